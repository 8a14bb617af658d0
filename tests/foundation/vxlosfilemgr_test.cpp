#include "foundation/vxlosfilemgr.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "foundation/child_process.h"
#include "foundation/vxldatetime.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlstringlist.h"

namespace vxl {
namespace osfilemgr_test {
namespace {

namespace fs = std::filesystem;

using test::TChild;

// The message of the file-manager error Action raises; empty when none.
std::string FileErrorOf(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EVXLException& E) {
    return E.ErrorCode() == 600 ? E.ErrorMessage() : "code " + std::to_string(E.ErrorCode());
  }
  return std::string();
}

std::string Wrapped(const std::string& Detail) { return "File manager error (" + Detail + ")"; }

TVXLBytes Pattern(int32_t Count, uint8_t Seed = 3) {
  TVXLBytes Bytes(static_cast<size_t>(Count));
  for (int32_t I = 0; I < Count; ++I) Bytes[static_cast<size_t>(I)] = static_cast<uint8_t>(I * 13 + Seed);
  return Bytes;
}

TVXLBytes ReadAll(TVXLFileStream& S) {
  TVXLBytes Bytes(static_cast<size_t>(S.GetSize()));
  S.SetPosition(0);
  EXPECT_EQ(S.Read(Bytes, 0, static_cast<int32_t>(Bytes.size())), static_cast<int32_t>(Bytes.size()));
  return Bytes;
}

std::vector<std::string> SortedItems(const TVXLStringsList& List) {
  std::vector<std::string> Result;
  for (int32_t I = 0; I < List.Count(); ++I) Result.push_back(List.Item(I));
  std::sort(Result.begin(), Result.end());
  return Result;
}

// A fresh folder per test, removed afterwards, and an OS file manager.
class OSFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* Base = std::getenv("VXL_TEST_TMP");
    const std::string Root = Base != nullptr && *Base != '\0' ? Base : fs::temp_directory_path().string();
    fs::create_directories(Root);
    std::string Template = Root + "/vxlfiles-XXXXXX";
    ASSERT_NE(::mkdtemp(Template.data()), nullptr);
    Dir = Template;
  }
  void TearDown() override {
    std::error_code Ignored;
    fs::remove_all(Dir, Ignored);
  }

  std::string Path(const std::string& Name) const { return Dir + "/" + Name; }

  void WriteDisk(const std::string& Name, const TVXLBytes& Bytes) const {
    std::ofstream Out(Path(Name), std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  }
  TVXLBytes ReadDisk(const std::string& Name) const {
    std::ifstream In(Path(Name), std::ios::binary);
    return TVXLBytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
  bool OnDisk(const std::string& Name) const { return fs::exists(fs::symlink_status(Path(Name))); }

  std::string Dir;
  TVXLOSFileManager Manager;
};

TEST_F(OSFiles, WrittenBytesReachTheDiskAndReadBack) {
  const TVXLBytes Data = Pattern(40000);
  {
    auto S = Manager.CreateFile(Path("t.vxt"), false, false, false);
    EXPECT_EQ(S->Write(Data, 0, 40000), 40000);
    S->Flush();
    EXPECT_EQ(S->GetSize(), 40000);
  }
  EXPECT_EQ(Manager.GetFileCount(), 0);  // dropped from the table at its last close
  EXPECT_EQ(ReadDisk("t.vxt"), Data);
  auto S = Manager.OpenFile(Path("t.vxt"), false, false, false);
  EXPECT_FALSE(S->IsReadOnly());
  EXPECT_EQ(ReadAll(*S), Data);
  // Creating an existing file empties it.
  S.reset();
  Manager.CreateFile(Path("t.vxt"), false, false, false).reset();
  EXPECT_TRUE(ReadDisk("t.vxt").empty());
}

// An open checks, once it holds its flock, that the name still leads to the
// file it opened: a file deleted or renamed meanwhile is opened again.
TEST_F(OSFiles, HandleIsCheckedAgainstTheName) {
  auto S = Manager.CreateFile(Path("f"), false, false, false);
  auto& File = static_cast<TVXLOSFile&>(S->GetFile());
  EXPECT_TRUE(File.PathNamesHandle());
  fs::rename(Path("f"), Path("g"));
  EXPECT_FALSE(File.PathNamesHandle());
  WriteDisk("f", Pattern(3));
  EXPECT_FALSE(File.PathNamesHandle());
  S.reset();
  auto T = Manager.OpenFile(Path("f"), false, false, false);
  EXPECT_TRUE(static_cast<TVXLOSFile&>(T->GetFile()).PathNamesHandle());
  EXPECT_EQ(T->GetSize(), 3);
}

TEST_F(OSFiles, StreamsShareOnePosition) {
  auto A = Manager.CreateFile(Path("f"), false, false, false);
  auto B = Manager.OpenFile(Path("f"), false, false, false);
  EXPECT_EQ(&A->GetFile(), &B->GetFile());
  A->WriteLongInt(1);
  A->WriteLongInt(2);
  EXPECT_EQ(B->GetPosition(), 8);
  B->SetPosition(4);
  int32_t Value = 0;
  EXPECT_EQ(A->ReadLongInt(Value), 4);
  EXPECT_EQ(Value, 2);
}

TEST_F(OSFiles, SizeAndSeek) {
  auto S = Manager.CreateFile(Path("f"), false, false, false);
  S->Write(Pattern(100), 0, 100);
  S->SetPosition(10);
  S->SetSize(5);
  EXPECT_EQ(fs::file_size(Path("f")), 5u);
  EXPECT_EQ(S->GetPosition(), 5);
  S->SetSize(70000);
  EXPECT_EQ(fs::file_size(Path("f")), 70000u);
  EXPECT_EQ(S->Seek(-10, SeekFromEnd), 69990);
  EXPECT_EQ(S->Seek(-1, SeekFromStart), -1);  // before the start: nothing moves
  EXPECT_EQ(S->GetPosition(), 69990);
  TVXLBytes Buffer(20);
  EXPECT_EQ(S->Read(Buffer, 0, 20), 10);
  EXPECT_EQ(Buffer[0], 0);
}

TEST_F(OSFiles, ExclusiveOpensWithinTheProcess) {
  {
    auto X = Manager.CreateFile(Path("x"), true, false, false);
    EXPECT_EQ(FileErrorOf([&] { Manager.OpenFile(Path("x"), false, false, false); }),
              Wrapped("Access denied to the file " + Path("x")));
  }
  // An existing file is always opened shared: a later plain open succeeds.
  auto A = Manager.OpenFile(Path("x"), true, false, false);
  EXPECT_FALSE(A->GetExclusive());
  auto B = Manager.OpenFile(Path("x"), false, false, false);
  EXPECT_EQ(A->GetFile().GetOpenCount(), 2);
}

TEST_F(OSFiles, SystemFailuresBecomeFileManagerErrors) {
  const std::string Missing = Path("missing");
  const std::string NoFolder = Path("nofolder/f");
  WriteDisk("a", Pattern(3));
  WriteDisk("b", Pattern(4));
  struct Case {
    std::function<void()> Action;
    std::string Expected;
  } Cases[] = {
      {[&] { Manager.OpenFile(Missing, false, false, false); },
       "Cannot open file " + Missing + " (OS Error: No such file or directory)"},
      {[&] { Manager.CreateFile(NoFolder, false, false, false); },
       "Cannot create file " + NoFolder + " (OS Error: No such file or directory)"},
      {[&] { Manager.OpenFile(Dir, false, false, false); }, "Cannot open file " + Dir + " (OS Error: Is a directory)"},
      {[&] { Manager.RenameFile(Missing, Path("c")); },
       "Cannot rename the file " + Missing + " to " + Path("c") + " (OS Error: No such file or directory)"},
      {[&] { Manager.RenameFile(Path("a"), Path("b")); },
       "Cannot rename the file " + Path("a") + " to " + Path("b") + " (OS Error: File exists)"},
      {[&] { Manager.DeleteFile(Missing); }, "Cannot delete the file " + Missing + " (OS Error: No such file or directory)"},
  };
  for (const auto& C : Cases) EXPECT_EQ(FileErrorOf(C.Action), Wrapped(C.Expected));
  EXPECT_EQ(Manager.GetFileCount(), 0);
  EXPECT_EQ(ReadDisk("a"), Pattern(3));  // a refused rename replaces nothing
  EXPECT_EQ(ReadDisk("b"), Pattern(4));
}

TEST_F(OSFiles, RenameAndDelete) {
  WriteDisk("a", Pattern(3));
  {
    auto Open = Manager.OpenFile(Path("a"), false, false, false);
    EXPECT_EQ(FileErrorOf([&] { Manager.RenameFile(Path("a"), Path("b")); }),
              Wrapped("Access denied to the file " + Path("a")));
    EXPECT_EQ(FileErrorOf([&] { Manager.DeleteFile(Path("a")); }), Wrapped("Access denied to the file " + Path("a")));
    WriteDisk("c", {});
    EXPECT_EQ(FileErrorOf([&] { Manager.RenameFile(Path("c"), Path("a")); }),
              Wrapped("Access denied to the file " + Path("a")));
  }
  Manager.RenameFile(Path("a"), Path("b"));
  EXPECT_FALSE(OnDisk("a"));
  EXPECT_EQ(ReadDisk("b"), Pattern(3));
  Manager.DeleteFile(Path("b"));
  EXPECT_FALSE(OnDisk("b"));
}

TEST_F(OSFiles, TemporaryFileIsDeletedAtItsLastClose) {
  auto A = Manager.CreateFile(Path("tmp"), false, true, false);
  auto B = Manager.OpenFile(Path("tmp"), false, false, false);
  A.reset();
  EXPECT_TRUE(OnDisk("tmp"));
  B.reset();
  EXPECT_FALSE(OnDisk("tmp"));
  EXPECT_EQ(Manager.GetFileCount(), 0);
}

TEST_F(OSFiles, FileWithoutWritePermissionIsReadOnly) {
  WriteDisk("ro", Pattern(8));
  fs::permissions(Path("ro"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  {
    auto S = Manager.OpenFile(Path("ro"), false, false, false);
    EXPECT_TRUE(S->IsReadOnly());
    EXPECT_TRUE(S->GetReadOnly());
    EXPECT_TRUE(S->GetFile().GetReadOnlyOnDisk());
    EXPECT_EQ(ReadAll(*S), Pattern(8));
    EXPECT_EQ(FileErrorOf([&] { S->WriteLongInt(7); }), Wrapped("Access denied to the file " + Path("ro")));
    // A descriptor open for reading only gets no exclusive range lock.
    EXPECT_FALSE(S->SetRangeLock(true, 0, 1));
  }
  EXPECT_EQ(FileErrorOf([&] { Manager.CreateFile(Path("ro"), false, false, false); }),
            Wrapped("Cannot create file " + Path("ro") + " (OS Error: Permission denied)"));
  EXPECT_EQ(FileErrorOf([&] { Manager.DeleteFile(Path("ro")); }),
            Wrapped("Cannot delete the file " + Path("ro") + " (OS Error: Permission denied)"));
  EXPECT_EQ(ReadDisk("ro"), Pattern(8));
}

// A file the process may read but not write, although its mode has write
// bits: the open falls back to reading only, and its streams must refuse
// writes with an error rather than fail silently.
TEST_F(OSFiles, FallbackToReadingOnlyGivesReadOnlyStreams) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a file owned by another user";
  WriteDisk("owned", Pattern(6));
  fs::permissions(Dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(Path("owned"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                     fs::perms::others_read);
  const std::string Name = Path("owned");
  TChild Child([&](TChild&) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 1;
    TVXLOSFileManager Other;
    auto S = Other.OpenFile(Name, false, false, false);
    if (S->GetFile().GetReadOnlyOnDisk() || !S->GetFile().GetOpenReadOnly()) return 2;
    if (!S->IsReadOnly() || !S->GetReadOnly()) return 3;
    if (ReadAll(*S) != Pattern(6)) return 4;
    if (FileErrorOf([&] { S->WriteLongInt(1); }) != Wrapped("Access denied to the file " + Name)) return 5;
    if (FileErrorOf([&] { S->SetSize(0); }) != Wrapped("Access denied to the file " + Name)) return 6;
    // A later stream of the same file is read-only as well.
    auto T = Other.OpenFile(Name, false, false, false);
    if (!T->GetReadOnly()) return 7;
    return 0;
  });
  ASSERT_TRUE(Child.Started());
  EXPECT_EQ(Child.Wait(), 0);
  EXPECT_EQ(ReadDisk("owned"), Pattern(6));
}

TEST_F(OSFiles, FileOpenInAnotherProcessCannotBeMovedOrReplaced) {
  WriteDisk("shared", Pattern(10));
  const std::string Name = Path("shared");
  TChild Child([&](TChild& Self) {
    TVXLOSFileManager Other;
    auto S = Other.OpenFile(Name, false, false, false);
    Self.Send('o');
    return Self.Receive('q') ? 0 : 1;
  });
  ASSERT_TRUE(Child.Started());
  ASSERT_TRUE(Child.Receive('o'));
  const std::string InUse = std::string(" (OS Error: ") + FileInUseMessage + ")";
  EXPECT_EQ(FileErrorOf([&] { Manager.DeleteFile(Name); }), Wrapped("Cannot delete the file " + Name + InUse));
  EXPECT_EQ(FileErrorOf([&] { Manager.RenameFile(Name, Path("moved")); }),
            Wrapped("Cannot rename the file " + Name + " to " + Path("moved") + InUse));
  EXPECT_EQ(FileErrorOf([&] { Manager.CreateFile(Name, true, false, false); }),
            Wrapped("Cannot create file " + Name + InUse));
  EXPECT_EQ(ReadDisk("shared"), Pattern(10));  // the refused create emptied nothing
  // Shared opens live side by side.
  Manager.OpenFile(Name, false, false, false).reset();
  Child.Send('q');
  EXPECT_EQ(Child.Wait(), 0);
  Manager.DeleteFile(Name);
  EXPECT_FALSE(OnDisk("shared"));
}

TEST_F(OSFiles, ExclusiveFileCannotBeOpenedByAnotherProcess) {
  const std::string Name = Path("excl");
  auto X = Manager.CreateFile(Name, true, false, false);
  X->Write(Pattern(12), 0, 12);
  TChild Child([&](TChild&) {
    TVXLOSFileManager Other;
    const std::string InUse = std::string(" (OS Error: ") + FileInUseMessage + ")";
    if (FileErrorOf([&] { Other.OpenFile(Name, false, false, false); }) != Wrapped("Cannot open file " + Name + InUse))
      return 1;
    if (FileErrorOf([&] { Other.CreateFile(Name, false, false, false); }) !=
        Wrapped("Cannot create file " + Name + InUse))
      return 2;
    return 0;
  });
  ASSERT_TRUE(Child.Started());
  EXPECT_EQ(Child.Wait(), 0);
  EXPECT_EQ(X->GetSize(), 12);  // the refused create did not empty it
}

// A sleeping stream stands in nobody's way: this process or another may
// delete, rename, re-create, write or exclusively take the file meanwhile,
// and the stream then refuses to wake (its user opens the name anew). Left
// alone, or shared by a new stream meanwhile, it wakes and reads on.
TEST_F(OSFiles, SleepingStreamsStandInNobodysWay) {
  const std::string Name = Path("kept");
  const auto InChild = [&](const std::function<void(TVXLOSFileManager&)>& Step) {
    TChild Child([&](TChild&) {
      TVXLOSFileManager Other;
      Step(Other);
      return 0;
    });
    return Child.Started() && Child.Wait() == 0;
  };
  struct TCase {
    const char* Name;
    std::function<bool()> Meanwhile;  // False when the step failed
    bool Wakes;
    int32_t Bytes;  // what the woken stream reads
  };
  std::unique_ptr<TVXLFileStream> Second;
  const TCase Cases[] = {
      {"left alone", [] { return true; }, true, 16},
      {"opened again here", [&] { Second = Manager.OpenFile(Name, false, false, false); return true; }, true, 16},
      {"deleted here", [&] { Manager.DeleteFile(Name); return !OnDisk("kept"); }, false, 0},
      {"renamed here", [&] { Manager.RenameFile(Name, Path("moved")); return OnDisk("moved"); }, false, 0},
      {"created anew here", [&] { Manager.CreateFile(Name, true, false, false).reset(); return true; }, false, 0},
      {"deleted elsewhere", [&] { return InChild([&](TVXLOSFileManager& O) { O.DeleteFile(Name); }); }, false, 0},
      {"renamed elsewhere",
       [&] { return InChild([&](TVXLOSFileManager& O) { O.RenameFile(Name, Path("moved")); }); }, false, 0},
      // Written in place: a cache kept beside the stream would be stale.
      {"emptied elsewhere",
       [&] { return InChild([&](TVXLOSFileManager& O) { O.CreateFile(Name, true, false, false).reset(); }); },
       false, 0},
      {"written elsewhere", [&] {
         return InChild([&](TVXLOSFileManager& O) {
           auto W = O.OpenFile(Name, false, false, false);
           W->Write(Pattern(4, 9), 0, 4);
         });
       }, false, 0},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::error_code Ignored;
    fs::remove(Path("moved"), Ignored);
    WriteDisk("kept", Pattern(16));
    auto S = Manager.OpenFile(Name, false, false, false);
    S->Sleep();
    ASSERT_TRUE(Case.Meanwhile()) << "the sleeping stream stood in the way";
    EXPECT_EQ(S->Wake(), Case.Wakes);
    if (Case.Wakes) {
      EXPECT_EQ(ReadAll(*S), Pattern(Case.Bytes));
    }
    EXPECT_EQ(Manager.GetDetachedCount(), Case.Wakes ? 0 : 1);
    S.reset();
    Second.reset();
    EXPECT_EQ(Manager.GetDetachedCount(), 0);
    EXPECT_EQ(Manager.GetFileCount(), 0);
  }
  // Taken exclusively elsewhere while it sleeps: no wake until let go.
  WriteDisk("kept", Pattern(16));
  auto S = Manager.OpenFile(Name, false, false, false);
  S->Sleep();
  TChild Holder([&](TChild& Self) {
    TVXLOSFileManager Other;
    auto X = Other.CreateFile(Name, true, false, false, true);
    Self.Send('x');
    return Self.Receive('q') ? 0 : 1;
  });
  ASSERT_TRUE(Holder.Started());
  ASSERT_TRUE(Holder.Receive('x'));
  EXPECT_FALSE(S->Wake());
  Holder.Send('q');
  EXPECT_EQ(Holder.Wait(), 0);
  // Awake, the stream shares the file again: another process cannot
  // delete it.
  S.reset();
  S = Manager.OpenFile(Name, false, false, false);
  S->Sleep();
  ASSERT_TRUE(S->Wake());
  EXPECT_FALSE(InChild([&](TVXLOSFileManager& O) { O.DeleteFile(Name); }));
  EXPECT_TRUE(OnDisk("kept"));
}

// Sleeping and waking a file that nobody writes costs three system calls
// (the unlock; the flock and one stat of the name), so that a table kept
// between statements is cheap to take up again. The stamp a sleep keeps
// comes from the last wake unless this descriptor wrote since; a write of
// another process while the file was awake then shows at the next wake.
TEST_F(OSFiles, SleepAndWakeCountTheirSystemCalls) {
  const std::string Name = Path("counted");
  const auto WriteElsewhere = [&] {
    TChild Child([&](TChild&) {
      TVXLOSFileManager Other;
      auto W = Other.OpenFile(Name, false, false, false);
      // Past the end, so that the size moves whatever the clock's grain.
      W->SetPosition(20);
      W->Write(Pattern(4, 9), 0, 4);
      return 0;
    });
    return Child.Started() && Child.Wait() == 0;
  };
  struct TCase {
    const char* Name;
    std::function<bool(TVXLFileStream&)> WhileAwake;  // False when the step failed
    int64_t SleepCalls;
    bool Wakes;
  };
  const TCase Cases[] = {
      {"nothing written", [](TVXLFileStream&) { return true; }, 1, true},
      {"read here", [](TVXLFileStream& S) { return ReadAll(S) == Pattern(16); }, 1, true},
      {"written here", [](TVXLFileStream& S) { S.SetPosition(16); return S.Write(Pattern(4), 0, 4) == 4; }, 2, true},
      {"resized here", [](TVXLFileStream& S) { S.SetSize(8); return true; }, 2, true},
      {"written elsewhere", [&](TVXLFileStream&) { return WriteElsewhere(); }, 1, false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    WriteDisk("counted", Pattern(16));
    auto S = Manager.OpenFile(Name, false, false, false);
    auto& File = dynamic_cast<TVXLOSFile&>(S->GetFile());
    // The first sleep stamps the file from its descriptor.
    int64_t Before = File.GetSharingCalls();
    S->Sleep();
    EXPECT_EQ(File.GetSharingCalls() - Before, 2);
    Before = File.GetSharingCalls();
    ASSERT_TRUE(S->Wake());
    EXPECT_EQ(File.GetSharingCalls() - Before, 2);
    ASSERT_TRUE(Case.WhileAwake(*S));
    Before = File.GetSharingCalls();
    S->Sleep();
    EXPECT_EQ(File.GetSharingCalls() - Before, Case.SleepCalls);
    EXPECT_EQ(S->Wake(), Case.Wakes);
    S.reset();
    EXPECT_EQ(Manager.GetFileCount(), 0);
  }
}

// A caller that knows by other means that nobody touched a sleeping file
// spares its wake the look at the name: the flock is the only call. The
// check is asked only once the flock is held, and never overrules what
// the flock or this process's own file table already tell.
TEST_F(OSFiles, AWakeVouchedForByItsCallerTakesOnlyTheFlock) {
  const std::string Name = Path("vouched");
  struct TCheck final : TVXLWakeCheck {
    bool Answer = true;
    mutable int32_t Asked = 0;
    bool FileUnchanged() const override {
      ++Asked;
      return Answer;
    }
  };
  struct TCase {
    const char* Name;
    bool Answer;
    std::function<void()> Meanwhile;
    bool Wakes;
    int64_t WakeCalls;  // flock, stat of the name, unlock of a refused wake
    int32_t Asked;
  };
  std::unique_ptr<TChild> Holder;
  const TCase Cases[] = {
      {"vouched for", true, [] {}, true, 1, 1},
      {"not vouched for", false, [] {}, true, 2, 1},
      // This process's own file table knows better than any caller.
      {"deleted here", true, [&] { Manager.DeleteFile(Name); }, false, 0, 0},
      {"held exclusively elsewhere", true,
       [&] {
         Holder = std::make_unique<TChild>([&](TChild& Self) {
           TVXLOSFileManager Other;
           auto X = Other.CreateFile(Name, true, false, false, true);
           Self.Send('x');
           return Self.Receive('q') ? 0 : 1;
         });
         ASSERT_TRUE(Holder->Started());
         ASSERT_TRUE(Holder->Receive('x'));
       },
       false, 1, 0},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    WriteDisk("vouched", Pattern(16));
    auto S = Manager.OpenFile(Name, false, false, false);
    auto& File = dynamic_cast<TVXLOSFile&>(S->GetFile());
    S->Sleep();
    TCheck Check;
    Check.Answer = Case.Answer;
    Case.Meanwhile();
    const int64_t Before = File.GetSharingCalls();
    EXPECT_EQ(S->Wake(&Check), Case.Wakes);
    EXPECT_EQ(File.GetSharingCalls() - Before, Case.WakeCalls);
    EXPECT_EQ(Check.Asked, Case.Asked);
    if (Case.Wakes) {
      EXPECT_EQ(ReadAll(*S), Pattern(16));
    }
    if (Holder) {
      Holder->Send('q');
      EXPECT_EQ(Holder->Wait(), 0);
      Holder.reset();
    }
    S.reset();
    EXPECT_EQ(Manager.GetFileCount(), 0);
  }
}

// A caller whose own lock keeps out everyone who could delete, replace or
// take the file exclusively wakes a shared file it vouches for without any
// system call, and the file holds no flock while awake, so its next sleep
// costs none either. Not vouched for, or exclusive, the file takes its
// flock as before. A second stream opened on a file awake under a guard
// takes the flock, since its user may hold no such lock.
TEST_F(OSFiles, AWakeUnderTheCallersGuardTakesNoFlock) {
  const std::string Name = Path("guarded");
  struct TCheck final : TVXLWakeCheck {
    bool Answer = true;
    bool FileUnchanged() const override { return Answer; }
    bool SharingGuarded() const override { return true; }
  };
  struct TCase {
    const char* Name;
    bool Exclusive;
    bool Answer;
    int64_t WakeCalls;  // flock, stat of the name
    bool HoldsFlock;    // while awake
    int64_t SleepCalls;
  };
  const TCase Cases[] = {
      {"vouched for", false, true, 0, false, 0},
      {"not vouched for", false, false, 2, true, 1},
      {"exclusive", true, true, 1, true, 1},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    WriteDisk("guarded", Pattern(16));
    auto S = Case.Exclusive ? Manager.CreateFile(Name, true, false, false, true)
                            : Manager.OpenFile(Name, false, false, false);
    auto& File = dynamic_cast<TVXLOSFile&>(S->GetFile());
    EXPECT_TRUE(File.HoldsFlock());
    S->Sleep();
    EXPECT_FALSE(File.HoldsFlock());
    TCheck Check;
    Check.Answer = Case.Answer;
    int64_t Before = File.GetSharingCalls();
    ASSERT_TRUE(S->Wake(&Check));
    EXPECT_EQ(File.GetSharingCalls() - Before, Case.WakeCalls);
    EXPECT_EQ(File.HoldsFlock(), Case.HoldsFlock);
    EXPECT_EQ(ReadAll(*S), Pattern(16));
    Before = File.GetSharingCalls();
    S->Sleep();
    EXPECT_EQ(File.GetSharingCalls() - Before, Case.SleepCalls);
    ASSERT_TRUE(S->Wake(&Check));
    S.reset();
    EXPECT_EQ(Manager.GetFileCount(), 0);
  }
  // The second stream's user is kept safe by the flock again: a delete by
  // another manager (as by another process) is refused while it is open.
  WriteDisk("guarded", Pattern(16));
  auto First = Manager.OpenFile(Name, false, false, false);
  auto& File = dynamic_cast<TVXLOSFile&>(First->GetFile());
  First->Sleep();
  TCheck Check;
  ASSERT_TRUE(First->Wake(&Check));
  ASSERT_FALSE(File.HoldsFlock());
  auto Second = Manager.OpenFile(Name, false, false, false);
  EXPECT_TRUE(File.HoldsFlock());
  First->Sleep();
  TVXLOSFileManager Other;
  EXPECT_EQ(FileErrorOf([&] { Other.DeleteFile(Name); }),
            Wrapped("Cannot delete the file " + Name + " (OS Error: " + FileInUseMessage + ")"));
  Second.reset();
  First.reset();
  EXPECT_EQ(Manager.GetFileCount(), 0);
}

TEST_F(OSFiles, SessionsOfOneProcessConflictLikeProcesses) {
  const std::string Name = Path("vxl.lock");
  const int64_t RowLock = 128000000000LL + 42;  // beyond any data
  auto A = Manager.CreateFile(Name, false, false, true);
  auto B = Manager.OpenFile(Name, false, false, true);
  EXPECT_TRUE(A->SetRangeLock(true, 4096, 4096));
  EXPECT_TRUE(A->SetRangeLock(true, RowLock, 1));
  EXPECT_FALSE(B->SetRangeLock(true, 5000, 1));
  EXPECT_FALSE(B->SetRangeLock(true, RowLock, 1));
  EXPECT_FALSE(B->SetRangeLock(false, 4096, 4096));  // not B's to release
  EXPECT_TRUE(B->SetRangeLock(true, 0, 1));
  EXPECT_FALSE(A->SetRangeLock(true, 0, 1));
  // A second manager holds a descriptor of its own: the system's lock
  // decides, as for another process.
  TVXLOSFileManager Other;
  auto C = Other.OpenFile(Name, false, false, true);
  EXPECT_FALSE(C->SetRangeLock(true, 5000, 1));
  EXPECT_FALSE(C->SetRangeLock(true, RowLock, 1));
  EXPECT_TRUE(C->SetRangeLock(true, 1, 1));
  EXPECT_TRUE(A->SetRangeLock(false, 4096, 1));
  EXPECT_TRUE(B->SetRangeLock(true, 5000, 1));
  EXPECT_FALSE(C->SetRangeLock(true, 5000, 1));
  B.reset();  // B's locks go with it
  EXPECT_TRUE(C->SetRangeLock(true, 5000, 1));
  EXPECT_TRUE(C->SetRangeLock(true, 0, 1));
}

// Ranges let go inside an unlock batch are free to the sessions of this
// process at once, stay held against other descriptors until the batch
// ends, and then leave in as few system calls as the ranges that others of
// the process hold (or took again meanwhile) allow.
TEST_F(OSFiles, UnlockBatchesReleaseTogether) {
  const std::string Name = Path("vxl.lock");
  auto A = Manager.CreateFile(Name, false, false, true);
  auto B = Manager.OpenFile(Name, false, false, true);
  auto& File = static_cast<TVXLOSFile&>(A->GetFile());
  TVXLOSFileManager Other;  // a descriptor of its own, as another process
  auto C = Other.OpenFile(Name, false, false, true);
  for (const int64_t Offset : {4096, 8192, 12288, 16384, 20480}) ASSERT_TRUE(A->SetRangeLock(true, Offset, 1));
  ASSERT_TRUE(A->SetRangeLock(true, 30000, 100));
  ASSERT_TRUE(B->SetRangeLock(true, 14000, 1));  // between A's ranges
  const int64_t Before = File.GetHandleLockCalls();
  A->BeginUnlockBatch();
  A->BeginUnlockBatch();  // nested: only the outer end releases
  for (const int64_t Offset : {4096, 8192, 12288, 16384, 20480, 30000}) EXPECT_TRUE(A->SetRangeLock(false, Offset, 1));
  EXPECT_FALSE(A->SetRangeLock(false, 4096, 1));  // no longer A's
  EXPECT_EQ(File.GetHandleLockCalls(), Before);
  EXPECT_TRUE(B->SetRangeLock(true, 20480, 1));   // this process: free at once
  EXPECT_FALSE(C->SetRangeLock(true, 4096, 1));   // elsewhere: still held
  A->EndUnlockBatch();
  EXPECT_FALSE(C->SetRangeLock(true, 8192, 1));
  const int64_t AtEnd = File.GetHandleLockCalls();
  A->EndUnlockBatch();
  // 4096 .. 12288 in one call; B's 14000 splits off 16384, and B's 20480
  // (taken again) 30000.
  EXPECT_EQ(File.GetHandleLockCalls() - AtEnd, 3);
  for (const int64_t Offset : {4096, 8192, 12288, 16384, 30050}) EXPECT_TRUE(C->SetRangeLock(true, Offset, 1)) << Offset;
  for (const int64_t Offset : {14000, 20480}) EXPECT_FALSE(C->SetRangeLock(true, Offset, 1)) << Offset;
  // A stream about to wait for a range first releases what it let go.
  ASSERT_TRUE(A->SetRangeLock(true, 40000, 1));
  A->BeginUnlockBatch();
  EXPECT_TRUE(A->SetRangeLock(false, 40000, 1));
  EXPECT_TRUE(A->WaitRangeLock(40100, 1, 0));
  EXPECT_TRUE(C->SetRangeLock(true, 40000, 1));
  A->EndUnlockBatch();
  // A stream freed inside its batch releases what it let go.
  ASSERT_TRUE(B->SetRangeLock(true, 50000, 1));
  B->BeginUnlockBatch();
  EXPECT_TRUE(B->SetRangeLock(false, 50000, 1));
  EXPECT_FALSE(C->SetRangeLock(true, 50000, 1));
  B.reset();
  EXPECT_TRUE(C->SetRangeLock(true, 50000, 1));
  EXPECT_TRUE(C->SetRangeLock(true, 20480, 1));
}

TEST_F(OSFiles, ByteRangeLocksBetweenProcesses) {
  const std::string Name = Path("vxl.lock");
  const int64_t RowLock = 4000000000LL + 5;
  auto A = Manager.CreateFile(Name, false, false, true);
  auto Keep = Manager.OpenFile(Name, false, false, true);
  ASSERT_TRUE(A->SetRangeLock(true, 100, 10));
  ASSERT_TRUE(A->SetRangeLock(true, RowLock, 1));
  TChild Child([&](TChild& Self) {
    TVXLOSFileManager Other;
    auto S = Other.OpenFile(Name, false, false, true);
    if (S->SetRangeLock(true, 105, 1)) return 1;
    if (S->SetRangeLock(true, RowLock, 1)) return 2;
    if (!S->SetRangeLock(true, 110, 1)) return 3;
    if (S->SetRangeLock(false, 100, 10)) return 4;  // holds nothing there
    Self.Send('l');
    if (!Self.Receive('u')) return 5;
    if (!S->SetRangeLock(true, 105, 1)) return 6;     // released by unlock
    if (!S->SetRangeLock(true, RowLock, 1)) return 7;  // released by closing A
    return 0;
  });
  ASSERT_TRUE(Child.Started());
  ASSERT_TRUE(Child.Receive('l'));
  EXPECT_FALSE(Keep->SetRangeLock(true, 110, 1));  // the child holds it
  EXPECT_TRUE(A->SetRangeLock(false, 100, 10));
  A.reset();  // the file stays open through Keep; A's row lock goes
  Child.Send('u');
  EXPECT_EQ(Child.Wait(), 0);
  // The child's locks ended with it.
  EXPECT_TRUE(Keep->SetRangeLock(true, 100, 20));
  EXPECT_TRUE(Keep->SetRangeLock(true, RowLock, 1));
}

TEST_F(OSFiles, ThreadsAppendRecordsUnderTheStreamLock) {
  constexpr int Threads = 4;
  constexpr int Records = 200;
  Manager.CreateFile(Path("log"), false, false, false).reset();
  std::vector<std::thread> Workers;
  for (int T = 0; T < Threads; ++T) {
    Workers.emplace_back([this, T] {
      auto S = Manager.OpenFile(Path("log"), false, false, false);
      for (int R = 0; R < Records; ++R) {
        const TVXLBytes Record(16, static_cast<uint8_t>(T * Records + R));
        S->Lock();
        S->Seek(0, SeekFromEnd);
        S->Write(Record, 0, 16);
        S->Unlock();
      }
    });
  }
  for (auto& W : Workers) W.join();
  const TVXLBytes All = ReadDisk("log");
  ASSERT_EQ(All.size(), static_cast<size_t>(Threads * Records * 16));
  for (size_t At = 0; At < All.size(); At += 16)
    EXPECT_EQ(TVXLBytes(All.begin() + At, All.begin() + At + 16), TVXLBytes(16, All[At])) << At;
}

TEST_F(OSFiles, FindFilesListsMatchingRegularFiles) {
  for (const char* Name : {"a.vxt", "b.vxt", "c.dat", ".h.vxt"}) WriteDisk(Name, {});
  fs::create_directory(Path("d.vxt"));
  fs::create_symlink(Path("a.vxt"), Path("l.vxt"));
  fs::create_symlink(Path("gone"), Path("m.vxt"));
  struct Case {
    std::string Mask;
    bool IncludeExtension;
    std::vector<std::string> Expected;
  } Cases[] = {
      {Path("*.vxt"), true, {"a.vxt", "b.vxt", "l.vxt"}},
      {Path("*.vxt"), false, {"a", "b", "l"}},
      {Path("*"), true, {"a.vxt", "b.vxt", "c.dat", "l.vxt"}},
      {Path("*.VXT"), true, {}},
      {Path("nofolder/*"), true, {}},
  };
  for (const auto& C : Cases) {
    TVXLStringsList List;
    Manager.FindFiles(C.Mask, C.IncludeExtension, List);
    EXPECT_EQ(SortedItems(List), C.Expected) << C.Mask;
  }
}

TEST_F(OSFiles, ExistenceAndCreationTimes) {
  WriteDisk("f", Pattern(1));
  fs::create_directory(Path("d"));
  EXPECT_TRUE(Manager.FileExists(Path("f"), false));
  EXPECT_TRUE(Manager.FileExists(Path("d"), true));
  EXPECT_FALSE(Manager.FileExists(Path("none"), false));
  EXPECT_TRUE(Manager.DirectoryExists(Path("d")));
  EXPECT_FALSE(Manager.DirectoryExists(Path("f")));
  EXPECT_FALSE(Manager.DirectoryExists(Path("none")));
  EXPECT_EQ(Manager.GetFileCreatedOn(Path("d")), 0);
  EXPECT_EQ(Manager.GetFileCreatedOn(Path("none")), 0);
  const int64_t Now = CurrentTimeStamp(false);
  const int64_t Created = Manager.GetFileCreatedOn(Path("f"));
  EXPECT_LT(std::llabs(Created - Now), 120000) << Created << " " << Now;
  auto S = Manager.OpenFile(Path("f"), false, false, false);
  EXPECT_EQ(S->GetCreatedOn(), Created);
}

TEST_F(OSFiles, ForceDirectoriesCreatesParentsFirst) {
  EXPECT_TRUE(Manager.ForceDirectories(Path("A/B/C/")));
  EXPECT_TRUE(fs::is_directory(Path("A/B/C")));
  EXPECT_TRUE(Manager.ForceDirectories(Path("A/B")));
  EXPECT_TRUE(Manager.ForceDirectories(""));
  EXPECT_TRUE(Manager.ForceDirectories("/"));
  WriteDisk("file", {});
  EXPECT_FALSE(Manager.ForceDirectories(Path("file/sub")));
  // Relative names lie in the working folder, their first level included.
  const fs::path Saved = fs::current_path();
  fs::current_path(Dir);
  const bool Relative = Manager.ForceDirectories("rel/sub");
  const bool Bare = Manager.ForceDirectories("bare");
  fs::current_path(Saved);
  EXPECT_TRUE(Relative);
  EXPECT_TRUE(Bare);
  EXPECT_TRUE(fs::is_directory(Path("rel/sub")));
  EXPECT_TRUE(fs::is_directory(Path("bare")));
}

TEST(TVXLOSFileManager, AnswersOfTheOperatingSystemKind) {
  TVXLOSFileManager Manager;
  EXPECT_FALSE(Manager.IsInMemory());
  EXPECT_TRUE(Manager.CaseSensitiveMasks());
  EXPECT_EQ(Manager.GetMaxFileSize(), 2000000000);
}

}  // namespace
}  // namespace osfilemgr_test
}  // namespace vxl
