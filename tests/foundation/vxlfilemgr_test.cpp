/*
 * Tests the helpers that split and change file paths, and the base file manager with its files and
 * streams. The manager keeps a sorted table of files, hands out streams that share one file object
 * per name, and decides which opens conflict. The base classes keep sizes, positions and locks
 * without storing data, so these tests need no disk. Small derived classes replace the creation of
 * files or the raising of errors, to show that the manager goes through those hooks. Most refusals
 * are checked by their code and full text.
 */
#include "foundation/vxlfilemgr.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vxldatetime.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlstringlist.h"

namespace vxl {
namespace filemgr_test {
namespace {

std::vector<std::string> Items(const TVXLStringsList& List) {
  std::vector<std::string> Result;
  for (int32_t I = 0; I < List.Count(); ++I) Result.push_back(List.Item(I));
  return Result;
}

// Runs Action and returns the file-manager error it raised.
EVXLException FileError(const std::function<void()>& Action) {
  // Returns a copy, so the caller can inspect the error after the handler has ended. If nothing
  // was raised, the test is marked as failed and a dummy error lets the caller go on; exceptions
  // of other types pass through.
  try {
    Action();
  } catch (const EVXLException& E) {
    return E;
  }
  ADD_FAILURE() << "no error was raised";
  return EVXLException(0, "");
}

void ExpectFileError(const std::function<void()>& Action, const std::string& Detail) {
  const EVXLException E = FileError(Action);
  // The base manager wraps each detail text in the same frame under code 600, so callers pass just
  // the part in parentheses.
  EXPECT_EQ(E.ErrorCode(), 600);
  EXPECT_EQ(E.ErrorMessage(), "File manager error (" + Detail + ")");
}

// The extension runs from the last dot of the whole path, even a dot in a folder name:
// "/Rel1.2/Orders" gives ".2/Orders". Stripping does respect the folder and leaves that path
// whole. Replacing removes the old extension only when it matches and then appends the new one, so
// "Orders.old" with old ".bak" becomes "Orders.old.new".
TEST(FilePaths, SplittingAndExtensions) {
  struct Case {
    const char* Name;
    std::string Result;
    std::string Expected;
  } Cases[] = {
      {"dir of path", ExtractFileDir("/Data/Orders.dat"), "/Data"},
      {"dir of bare name", ExtractFileDir("Orders.dat"), "Orders.dat"},
      {"dir of root file", ExtractFileDir("/Orders.dat"), ""},
      {"name of path", ExtractFileName("/Data/Orders.dat"), "Orders.dat"},
      {"name of bare name", ExtractFileName("Orders.dat"), "Orders.dat"},
      {"name of folder", ExtractFileName("/Data/"), ""},
      {"extension", ExtractFileExtension("/Data/Orders.dat"), ".dat"},
      {"extension from folder dot", ExtractFileExtension("/Rel1.2/Orders"), ".2/Orders"},
      {"no extension", ExtractFileExtension("/Data/Orders"), ""},
      {"strip any", StripFileExtension("/Data/Orders.dat", ""), "/Data/Orders"},
      {"strip matching ignoring case", StripFileExtension("Orders.DAT", ".dat"), "Orders"},
      {"strip matching trailing blanks", StripFileExtension("Orders.dat", ".dat  "), "Orders"},
      {"strip other", StripFileExtension("Orders.dat", ".bak"), "Orders.dat"},
      {"strip folder dot", StripFileExtension("/Rel1.2/Orders", ""), "/Rel1.2/Orders"},
      {"change", ChangeFileExtension("/Data/Orders.dat", ".bak"), "/Data/Orders.bak"},
      {"change without dot", ChangeFileExtension("Orders", ".bak"), "Orders"},
      {"replace matching", ReplaceFileExtension("Orders.old", ".OLD", ".new"), "Orders.new"},
      {"replace other", ReplaceFileExtension("Orders.old", ".bak", ".new"), "Orders.old.new"},
      {"replace without old", ReplaceFileExtension(" Orders.old ", "", ".new"), "Orders.old.new"},
      {"replace trims", ReplaceFileExtension(" Orders.old ", ".old", ".new"), "Orders.new"},
      {"include", IncludeTrailingBackslash("/Data"), "/Data/"},
      {"include present", IncludeTrailingBackslash("/Data/"), "/Data/"},
      {"include empty", IncludeTrailingBackslash(""), ""},
      {"include blanks only", IncludeTrailingBackslash("   "), ""},
      {"exclude trims", ExcludeTrailingBackslash(" /Data/ "), "/Data"},
      {"exclude absent", ExcludeTrailingBackslash("/Data"), "/Data"},
      {"exclude root", ExcludeTrailingBackslash("/"), ""},
  };
  for (const auto& C : Cases) EXPECT_EQ(C.Result, C.Expected) << C.Name;
}

// A base manager with one open stream on file "f".
struct LockFixture {
  // Declared first so that it is destroyed last: the stream, which refers to a file of this
  // manager, must close before the manager goes.
  TVXLFileManager Manager;
  std::unique_ptr<TVXLFileStream> Stream = Manager.CreateFile("f", false, false, false);
  TVXLFile& File = Stream->GetFile();
};

TEST(TVXLFile, LockRangesNeverOverlap) {
  LockFixture F;
  auto& S = *F.Stream;
  EXPECT_TRUE(S.SetRangeLock(true, 100, 10));   // 100..109
  EXPECT_FALSE(S.SetRangeLock(true, 109, 1));   // last byte
  EXPECT_FALSE(S.SetRangeLock(true, 100, 10));  // the same range again
  EXPECT_FALSE(S.SetRangeLock(true, 95, 6));    // 95..100 reaches into it
  EXPECT_FALSE(S.SetRangeLock(true, 90, 30));   // covers it
  EXPECT_TRUE(S.SetRangeLock(true, 110, 1));
  EXPECT_TRUE(S.SetRangeLock(true, 90, 10));    // 90..99 ends just before
  // Just the accepted ranges are counted, those that start at 90, 100 and 110.
  EXPECT_EQ(F.File.GetLockCount(), 3);
  // The length of an unlock is not compared; the start must match.
  EXPECT_FALSE(S.SetRangeLock(false, 101, 1));
  EXPECT_TRUE(S.SetRangeLock(false, 100, 99));
  EXPECT_FALSE(S.SetRangeLock(false, 100, 10));
  // Byte 105 lay inside the range 100 to 109, so this shows that the unlock freed all of it
  // although it was given a length of 99.
  EXPECT_TRUE(S.SetRangeLock(true, 105, 1));
}

TEST(TVXLFile, LockRangesOutsideTheSigned64BitRangeFail) {
  LockFixture F;
  const int64_t Max = std::numeric_limits<int64_t>::max();
  EXPECT_FALSE(F.Stream->SetRangeLock(true, 10, 0));
  EXPECT_FALSE(F.Stream->SetRangeLock(true, 10, -5));
  EXPECT_FALSE(F.Stream->SetRangeLock(true, -1, 2));
  // Three bytes from Max - 1 would end at Max + 1, which does not fit in 64 bits. Two bytes end
  // exactly at Max and are accepted.
  EXPECT_FALSE(F.Stream->SetRangeLock(true, Max - 1, 3));
  EXPECT_TRUE(F.Stream->SetRangeLock(true, Max - 1, 2));
  // Row locks lie beyond any data: maximum file size plus row number.
  EXPECT_TRUE(F.Stream->SetRangeLock(true, 128000000000LL + 7, 1));
  EXPECT_EQ(F.File.GetLockCount(), 2);
}

// Doubling keeps a transaction that locks a million rows linear; the list
// keeps its capacity when the locks go.
TEST(TVXLFile, LockListGrowsByDoubling) {
  LockFixture F;
  EXPECT_EQ(F.File.GetLockCapacity(), 2048);
  // Offsets go down from 4096 to 0 in steps of 2, so the ranges never overlap and each new one
  // lies before those already held. The 2049th is one more than the initial capacity and doubles
  // it to 4096.
  for (int64_t I = 0; I < 2049; ++I) ASSERT_TRUE(F.Stream->SetRangeLock(true, (2048 - I) * 2, 1));
  EXPECT_EQ(F.File.GetLockCount(), 2049);
  EXPECT_EQ(F.File.GetLockCapacity(), 4096);
  for (int64_t I = 0; I < 2049; ++I) ASSERT_TRUE(F.Stream->SetRangeLock(false, I * 2, 1));
  EXPECT_EQ(F.File.GetLockCapacity(), 4096);
}

TEST(TVXLFile, StreamsOfOneFileConflictAndOwnTheirLocks) {
  TVXLFileManager Manager;
  auto A = Manager.CreateFile("f", false, false, false);
  auto B = Manager.OpenFile("f", false, false, false);
  // The reference stays valid after A is closed, because B still holds the same file open.
  TVXLFile& File = A->GetFile();
  ASSERT_EQ(&File, &B->GetFile());
  EXPECT_TRUE(A->SetRangeLock(true, 100, 10));
  EXPECT_TRUE(A->SetRangeLock(true, 200, 1));
  EXPECT_FALSE(B->SetRangeLock(true, 105, 1));
  // B cannot release what A holds.
  EXPECT_FALSE(B->SetRangeLock(false, 100, 10));
  EXPECT_TRUE(B->SetRangeLock(true, 300, 1));
  // Freeing A gives up its ranges, as closing a file does.
  A.reset();
  // The one lock left is B's own at 300. A's ranges at 100 and 200 are gone and can be taken by B.
  EXPECT_EQ(File.GetLockCount(), 1);
  EXPECT_TRUE(B->SetRangeLock(true, 105, 1));
  EXPECT_TRUE(B->SetRangeLock(true, 200, 1));
}

TEST(TVXLFileManager, SharedAndExclusiveOpens) {
  TVXLFileManager Manager;
  Manager.CreateFile("Orders.dat", false, false, false).reset();
  auto S1 = Manager.OpenFile("Orders.dat", false, false, false);
  auto S2 = Manager.OpenFile("Orders.dat", false, false, false);
  EXPECT_EQ(&S1->GetFile(), &S2->GetFile());
  EXPECT_EQ(S1->GetFile().GetOpenCount(), 2);
  // An exclusive open needs the file to be closed everywhere, and creating over an open file is
  // refused in the same way.
  ExpectFileError([&] { Manager.OpenFile("Orders.dat", true, false, false); },
                  "Access denied to the file Orders.dat");
  ExpectFileError([&] { Manager.CreateFile("Orders.dat", false, false, false); },
                  "Access denied to the file Orders.dat");
  S1.reset();
  S2.reset();
  EXPECT_EQ(Manager.GetFileCount(), 1);  // in memory: kept while closed

  auto X = Manager.OpenFile("Orders.dat", true, false, false);
  EXPECT_TRUE(X->GetExclusive());
  ExpectFileError([&] { Manager.OpenFile("Orders.dat", false, false, false); },
                  "Access denied to the file Orders.dat");
}

TEST(TVXLFileManager, NamesIgnoreCaseAndTrailingBlanks) {
  TVXLFileManager Manager;
  auto S1 = Manager.CreateFile("Orders.dat", false, false, false);
  auto S2 = Manager.OpenFile("ORDERS.DAT  ", false, false, false);
  EXPECT_EQ(&S1->GetFile(), &S2->GetFile());
  EXPECT_EQ(Manager.GetFileCount(), 1);
  EXPECT_TRUE(Manager.FileExists("orders.dat", false));
  // The file keeps the spelling it was created with, whatever spelling a later open uses.
  EXPECT_EQ(S2->GetFileName(), "Orders.dat");
}

TEST(TVXLFileManager, MissingFilesOfAnInMemoryManager) {
  TVXLFileManager Manager;
  ExpectFileError([&] { Manager.OpenFile("x", false, false, false); }, "File x not found");
  ExpectFileError([&] { Manager.RenameFile("x", "y"); }, "File x not found");
  ExpectFileError([&] { Manager.DeleteFile("x"); }, "File x not found");
  // Failed opens, renames and deletes must not leave a table entry behind.
  EXPECT_EQ(Manager.GetFileCount(), 0);
  const EVXLException E = FileError([&] { Manager.OpenFile("x", false, false, false); });
  EXPECT_STREQ(E.what(), "Vexalon Error #600 File manager error (File x not found)");
}

TEST(TVXLFileManager, RenameAndDelete) {
  TVXLFileManager Manager;
  Manager.CreateFile("b", false, false, false).reset();
  Manager.CreateFile("c", false, false, false).reset();
  // "C" is the existing file "c", since names ignore case. The refusal names the target, while the
  // ones below name the open source.
  ExpectFileError([&] { Manager.RenameFile("b", "C"); }, "Access denied to the file C");
  {
    auto Open = Manager.OpenFile("b", false, false, false);
    ExpectFileError([&] { Manager.RenameFile("b", "d"); }, "Access denied to the file b");
    ExpectFileError([&] { Manager.DeleteFile("b"); }, "Access denied to the file b");
  }
  // The two renames swap the order of the entries: "b" moves to the end as "z" and "c" to the
  // front as "a". The table must be put in order again, or lookups by name would go wrong.
  Manager.RenameFile("b", "z");
  Manager.RenameFile("c", "a");
  TVXLStringsList List;
  Manager.FindFiles("*", true, List);
  EXPECT_EQ(Items(List), (std::vector<std::string>{"a", "z"}));  // still sorted
  int32_t Index = -1;
  EXPECT_TRUE(Manager.FindFile("z", Index));
  EXPECT_EQ(Index, 1);
  Manager.DeleteFile("a");
  EXPECT_FALSE(Manager.FileExists("a", false));
  EXPECT_EQ(Manager.GetFileCount(), 1);
}

TEST(TVXLFileManager, TemporaryFileGoesAtItsLastClose) {
  TVXLFileManager Manager;
  // The second flag of CreateFile marks the file as temporary; in OpenFile the second flag means
  // read-only. The mark belongs to the file, so it holds although S2 was opened without any flag.
  auto S1 = Manager.CreateFile("tmp", false, true, false);
  auto S2 = Manager.OpenFile("tmp", false, false, false);
  S1.reset();
  EXPECT_TRUE(Manager.FileExists("tmp", false));
  S2.reset();
  EXPECT_FALSE(Manager.FileExists("tmp", false));
  EXPECT_EQ(Manager.GetFileCount(), 0);
}

TEST(TVXLFileManager, FindFilesMatchesWholeNamesInTableOrder) {
  TVXLFileManager Manager;
  // Sorted without regard to case, the table holds t1.idx, T1.vxt and t2.vxt of "/db", then the
  // file of "/other". The results below follow this order and not the order of creation.
  for (const char* Name : {"/db/t2.vxt", "/db/T1.vxt", "/db/t1.idx", "/other/t3.vxt"})
    Manager.CreateFile(Name, false, false, false).reset();
  struct Case {
    const char* Mask;
    bool IncludeExtension;
    std::vector<std::string> Expected;
  } Cases[] = {
      {"/db/*.vxt", true, {"T1.vxt", "t2.vxt"}},
      {"/db/*.vxt", false, {"T1", "t2"}},
      {"/db/t*", true, {"t1.idx", "t2.vxt"}},  // masks keep case distinctions
      {"*.vxt", true, {"T1.vxt", "t2.vxt", "t3.vxt"}},
      {"/db/*.VXT", true, {}},
  };
  for (const auto& C : Cases) {
    TVXLStringsList List;
    Manager.FindFiles(C.Mask, C.IncludeExtension, List);
    EXPECT_EQ(Items(List), C.Expected) << C.Mask;
  }
}

TEST(TVXLFileManager, TableGrowsInSteps) {
  TVXLFileManager Manager;
  EXPECT_EQ(Manager.GetFileCapacity(), 512);
  // The streams are closed at once, but the files stay in the table. The 513th no longer fits in
  // 512 entries, and the table grows by 128 to 640.
  for (int I = 0; I < 513; ++I) Manager.CreateFile("f" + std::to_string(I), false, false, false).reset();
  EXPECT_EQ(Manager.GetFileCapacity(), 640);
}

TEST(TVXLFileManager, CreatedOnComesFromTheClock) {
  const int64_t Stamp = 63000000000000LL;
  // The fixed time stays in force until Release, so it is released before the checks and later
  // tests see the running clock again. The file keeps the stamp taken at its creation.
  VXLClock().Fix(Stamp, Stamp);
  TVXLFileManager Manager;
  auto S = Manager.CreateFile("f", false, false, false);
  VXLClock().Release();
  EXPECT_EQ(S->GetCreatedOn(), Stamp);
  EXPECT_EQ(Manager.GetFileCreatedOn("F"), Stamp);
  // A missing file gives 0 here and not an error, unlike opening, renaming or deleting one.
  EXPECT_EQ(Manager.GetFileCreatedOn("missing"), 0);
}

// A file whose storage cannot be created.
class TFailingFile : public TVXLFile {
 public:
  using TVXLFile::TVXLFile;
  std::unique_ptr<TVXLFileStream> CreateStream() override { throw EVXLPlatformError("no room"); }
};

class TFailingManager : public TVXLFileManager {
 public:
  // The manager gets its file objects from this method, so overriding it is enough to bring in a
  // file type of one's own.
  std::unique_ptr<TVXLFile> CreateFileObject() override { return std::make_unique<TFailingFile>(*this); }
};

TEST(TVXLFileManager, FailedCreateLeavesNoEntry) {
  TFailingManager Manager;
  EXPECT_THROW(Manager.CreateFile("f", false, false, false), EVXLPlatformError);
  // The error from the storage reaches the caller unchanged, and the entry for the new file must
  // not survive it. A leftover entry would make the name look like an existing file.
  EXPECT_EQ(Manager.GetFileCount(), 0);
  EXPECT_FALSE(Manager.FileExists("f", false));
}

// A manager that words every error its own way through the one raiser.
class TWordingManager : public TVXLFileManager {
 public:
  // An override must throw and not return, as the noreturn attribute promises this to callers.
  [[noreturn]] void RaiseError(const std::string& Msg) override { throw EVXLException(9999, "store: " + Msg); }
};

TEST(TVXLFileManager, EveryErrorPassesThroughRaiseError) {
  TWordingManager Manager;
  const EVXLException E = FileError([&] { Manager.DeleteFile("gone"); });
  EXPECT_EQ(E.ErrorCode(), 9999);
  // The override receives the plain detail text. The "File manager error" frame is therefore added
  // by the base version of RaiseError and not by the code that calls it.
  EXPECT_EQ(E.ErrorMessage(), "store: File gone not found");
}

TEST(TVXLFileStream, PositionBookkeepingOfTheBaseFile) {
  TVXLFileManager Manager;
  auto S = Manager.CreateFile("f", false, false, false);
  // The base file stores no bytes, so a null pointer will do here; the write just moves the
  // position and the size to 10.
  EXPECT_EQ(S->WriteRaw(nullptr, 10), 10);
  EXPECT_EQ(S->GetSize(), 10);
  // Three back from the end of 10 bytes is position 7, which leaves 3 bytes for the read of 8
  // below.
  EXPECT_EQ(S->Seek(-3, SeekFromEnd), 7);
  uint8_t Buffer[8];
  EXPECT_EQ(S->ReadRaw(Buffer, 8), 3);  // cut to the size
  EXPECT_EQ(S->GetPosition(), 10);
  EXPECT_EQ(S->ReadRaw(Buffer, 8), 0);
  S->SetPosition(-1);  // not clamped
  EXPECT_EQ(S->GetPosition(), -1);
  EXPECT_EQ(S->ReadRaw(Buffer, 1), 0);
  // Reported by the return value and not raised, so callers of WriteRaw must compare the result
  // with the length they asked for.
  EXPECT_EQ(S->WriteRaw(Buffer, 1), -1);  // nothing is written before the start
  EXPECT_EQ(S->GetSize(), 10);
  S->SetPosition(8);
  S->SetSize(4);  // a position beyond the new size moves back to it
  EXPECT_EQ(S->GetPosition(), 4);
  EXPECT_THROW(S->SetSize(-1), EVXLPlatformError);
}

TEST(TVXLFileStream, ReadOnlyStreamRefusesChanges) {
  TVXLFileManager Manager;
  // The temporary stream closes at the end of the statement and leaves a file of 4 bytes behind.
  Manager.CreateFile("f", false, false, false)->WriteRaw(nullptr, 4);
  auto S = Manager.OpenFile("f", false, true, false);
  EXPECT_TRUE(S->GetReadOnly());
  const TVXLBytes Data{1, 2};
  ExpectFileError([&] { S->Write(Data, 0, 2); }, "Access denied to the file f");
  ExpectFileError([&] { S->WriteRaw(Data.data(), 2); }, "Access denied to the file f");
  ExpectFileError([&] { S->WriteLongInt(5); }, "Access denied to the file f");
  ExpectFileError([&] { S->SetSize(0); }, "Access denied to the file f");
  // The refusals come before any effect: neither the size nor the position has moved.
  EXPECT_EQ(S->GetSize(), 4);
  EXPECT_EQ(S->GetPosition(), 0);
}

}  // namespace
}  // namespace filemgr_test
}  // namespace vxl
