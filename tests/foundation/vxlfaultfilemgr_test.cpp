/*
 * Tests a file manager that wraps another one and injects faults: it fails or cuts a chosen
 * operation, spoils reads, or simulates a crash with loss of unsynced writes. The tests run once
 * over memory and once over real files. They act through the wrapper and then read the outcome
 * through the wrapped manager, which still works after a simulated crash. Counting starts at Mark,
 * so a test prepares its files, marks, sets a plan and then runs its operations. Tests that need
 * fresh storage for each round call TearDown and SetUp themselves.
 */
#include "support/vxlfaultfilemgr.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/vxlerror.h"
#include "foundation/vxlmemfilemgr.h"
#include "foundation/vxlosfilemgr.h"
#include "support/vxlerrorcode.h"

namespace vxl {
namespace faultfilemgr_test {
namespace {

namespace fs = std::filesystem;
using test::ErrorCodeOf;

TVXLBytes Bytes(const std::string& Text) { return TVXLBytes(Text.begin(), Text.end()); }

// One call makes one counted write. The position is set each time, so a call does not depend on
// where an earlier or failed one left the stream. An injected error passes through to the caller
// as an exception.
void Put(TVXLFileStream& S, int64_t At, const std::string& Text) {
  S.SetPosition(At);
  const TVXLBytes B = Bytes(Text);
  ASSERT_EQ(S.Write(B, 0, static_cast<int32_t>(B.size())), static_cast<int32_t>(B.size()));
}

// The wrapped storage: in memory, or files of the system in a folder of
// their own.
class FaultFiles : public ::testing::TestWithParam<bool> {
 protected:
  // Also called by hand inside loops, after TearDown, to start a round with empty storage. In
  // memory Dir stays empty, so Path gives the bare name.
  void SetUp() override {
    if (!GetParam()) {
      Disk = std::make_unique<TVXLMemoryFileManager>();
      return;
    }
    const char* Base = std::getenv("VXL_TEST_TMP");
    // An empty variable counts as unset and falls back to the system's temporary folder.
    const std::string Root = Base != nullptr && *Base != '\0' ? Base : fs::temp_directory_path().string();
    fs::create_directories(Root);
    std::string Template = Root + "/vxlfault-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and Template
    // holds the real folder name afterwards.
    ASSERT_NE(::mkdtemp(Template.data()), nullptr);
    Dir = Template + "/";
    Disk = std::make_unique<TVXLOSFileManager>();
  }
  void TearDown() override {
    // The manager goes first, so that it is gone before its folder is removed. The error_code
    // overload keeps a failed removal from throwing during cleanup.
    Disk.reset();
    if (!Dir.empty()) {
      std::error_code Ignored;
      fs::remove_all(Dir, Ignored);
    }
  }

  std::string Path(const std::string& Name) const { return Dir + Name; }

  // What a reopen through the wrapped manager sees; nothing for a missing file.
  std::optional<std::string> Contents(const std::string& Name) {
    if (!Disk->FileExists(Path(Name), false)) return std::nullopt;
    auto S = Disk->OpenFile(Path(Name), false, true, false);
    std::string Text(static_cast<size_t>(S->GetSize()), '\0');
    S->SetPosition(0);
    S->ReadRaw(Text.data(), static_cast<int32_t>(Text.size()));
    return Text;
  }

  // Writes through the wrapped manager, so a fault manager neither counts these operations nor
  // treats them as unsynced. Creating over an existing file replaces its contents, which lets
  // loops seed the same name again.
  void Seed(const std::string& Name, const std::string& Text) {
    auto S = Disk->CreateFile(Path(Name), false, false, false);
    Put(*S, 0, Text);
  }

  std::string Dir;
  std::unique_ptr<TVXLFileManager> Disk;
};

INSTANTIATE_TEST_SUITE_P(Storage, FaultFiles, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "OnDisk" : "InMemory"; });

TEST_P(FaultFiles, PassesOperationsThroughUnchanged) {
  TVXLFaultFileManager Faults(*Disk);
  {
    auto A = Faults.CreateFile(Path("a"), false, false, false);
    Put(*A, 0, "hello world");
    auto B = Faults.OpenFile(Path("a"), false, true, false);
    EXPECT_TRUE(B->GetReadOnly());
    EXPECT_EQ(B->GetSize(), 11);
    char Got[5] = {};
    B->SetPosition(6);
    EXPECT_EQ(B->ReadRaw(Got, 5), 5);
    EXPECT_EQ(std::string(Got, 5), "world");
    // The stream was opened read-only, so the refusal comes from its mode and not from an injected
    // fault.
    EXPECT_EQ(ErrorCodeOf([&] { B->WriteRaw("x", 1); }), 600);
    // Positions: per stream over memory, shared over the system's files.
    A->SetPosition(1);
    B->SetPosition(3);
    EXPECT_EQ(A->GetPosition(), GetParam() ? 3 : 1);
    A->SetSize(5);
    EXPECT_EQ(B->GetSize(), 5);
    // Sharing as the wrapped manager decides it.
    EXPECT_EQ(ErrorCodeOf([&] { Faults.CreateFile(Path("a"), false, false, false); }), 600);
    EXPECT_EQ(ErrorCodeOf([&] { Faults.OpenFile(Path("a"), true, false, false); }), 600);
    EXPECT_TRUE(Faults.FileExists(Path("a"), false));
    EXPECT_FALSE(Faults.FileExists(Path("none"), false));
  }
  // The block above has closed both streams. SetSize(5) cut "hello world" to its first five bytes.
  EXPECT_EQ(Contents("a"), "hello");
  Faults.RenameFile(Path("a"), Path("b"));
  EXPECT_EQ(Contents("b"), "hello");
  EXPECT_FALSE(Contents("a"));
  Faults.DeleteFile(Path("b"));
  EXPECT_FALSE(Contents("b"));
  EXPECT_EQ(ErrorCodeOf([&] { Faults.OpenFile(Path("b"), false, false, false); }), 600);
}

TEST_P(FaultFiles, RangeLocksConflictAsOnTheWrappedFile) {
  TVXLFaultFileManager Faults(*Disk);
  Seed("l", "0123456789");
  auto A = Faults.OpenFile(Path("l"), false, false, false);
  auto B = Faults.OpenFile(Path("l"), false, false, false);
  // A now holds bytes 0 to 3. B's request for 2 to 5 overlaps them and fails, B cannot release a
  // range that A took, and 4 to 7 only touches A's range and succeeds.
  EXPECT_TRUE(A->SetRangeLock(true, 0, 4));
  EXPECT_FALSE(B->SetRangeLock(true, 2, 4));
  EXPECT_FALSE(B->SetRangeLock(false, 0, 4));
  EXPECT_TRUE(B->SetRangeLock(true, 4, 4));
  // The wrapped file holds the ranges too: its own streams are refused.
  auto Direct = Disk->OpenFile(Path("l"), false, false, false);
  EXPECT_FALSE(Direct->SetRangeLock(true, 1, 1));
  EXPECT_TRUE(Direct->SetRangeLock(true, 8, 1));
  A.reset();  // a closing stream gives its ranges up
  EXPECT_TRUE(Direct->SetRangeLock(true, 1, 1));
}

// One run of every counted kind: writes 1-3, sync 1, truncate 1, rename 1,
// delete 1 (7 operations in all).
void Script(TVXLFileManager& M, const std::string& Dir) {
  {
    auto A = M.CreateFile(Dir + "a", false, false, false);
    Put(*A, 0, "AAAA");
    Put(*A, 4, "BBBB");
    A->Flush();
    // Cuts "AAAABBBB" to "AAAABB", the contents that the later steps carry over to "b". Counted
    // over all kinds this is operation 4, after two writes and the sync.
    A->SetSize(6);
  }
  // The stream is closed by the end of the block, as the base manager denies the renaming of an
  // open file. The delete below is prepared the same way.
  M.RenameFile(Dir + "a", Dir + "b");
  {
    auto C = M.CreateFile(Dir + "c", false, false, false);
    Put(*C, 0, "CC");
  }
  M.DeleteFile(Dir + "c");
}

// One planned fault and the files it must leave behind. Fail leaves the operation undone and the
// manager usable. Cut carries out the operation, or the first part of a write, and then crashes: a
// cut rename has moved the file, while a failed one has not.
struct TFaultCase {
  TVXLFaultOp Op;
  // Counted from 1 within the kind, starting at the mark.
  int64_t N;
  TVXLFaultAction Action;
  // How many bytes of a cut write still reach the file. With -1 half of the four bytes arrive: the
  // cut second write leaves "AAAA" plus "BB".
  int32_t KeepBytes;
  // The files afterwards; "-" for a missing one.
  const char* A;
  const char* B;
  const char* C;
};

constexpr TVXLFaultAction Fail = TVXLFaultAction::Fail;
constexpr TVXLFaultAction Cut = TVXLFaultAction::Cut;

const TFaultCase FaultCases[] = {
    {TVXLFaultOp::Write, 1, Fail, -1, "", "-", "-"},
    {TVXLFaultOp::Write, 1, Cut, 2, "AA", "-", "-"},
    {TVXLFaultOp::Write, 2, Fail, -1, "AAAA", "-", "-"},
    {TVXLFaultOp::Write, 2, Cut, -1, "AAAABB", "-", "-"},
    {TVXLFaultOp::Write, 3, Fail, -1, "-", "AAAABB", ""},
    {TVXLFaultOp::Write, 3, Cut, 0, "-", "AAAABB", ""},
    {TVXLFaultOp::Sync, 1, Fail, -1, "AAAABBBB", "-", "-"},
    {TVXLFaultOp::Sync, 1, Cut, -1, "AAAABBBB", "-", "-"},
    {TVXLFaultOp::Truncate, 1, Fail, -1, "AAAABBBB", "-", "-"},
    {TVXLFaultOp::Truncate, 1, Cut, -1, "AAAABB", "-", "-"},
    {TVXLFaultOp::Rename, 1, Fail, -1, "AAAABB", "-", "-"},
    {TVXLFaultOp::Rename, 1, Cut, -1, "-", "AAAABB", "-"},
    {TVXLFaultOp::Delete, 1, Fail, -1, "-", "AAAABB", "CC"},
    {TVXLFaultOp::Delete, 1, Cut, -1, "-", "AAAABB", "-"},
    {TVXLFaultOp::Any, 4, Cut, -1, "AAAABB", "-", "-"},  // the truncate
    {TVXLFaultOp::Any, 6, Fail, -1, "-", "AAAABB", ""},  // the third write
    {TVXLFaultOp::Write, 4, Cut, -1, "-", "AAAABB", "-"},  // never reached
};

TEST_P(FaultFiles, FailsOrCutsTheNthOperationOfAKind) {
  for (const TFaultCase& Case : FaultCases) {
    SCOPED_TRACE(::testing::Message() << "op " << static_cast<int>(Case.Op) << " n " << Case.N << " cut "
                                      << (Case.Action == Cut));
    // Each case needs empty storage, because the files of the previous case would change both the
    // counts and the expected contents.
    TearDown();
    SetUp();
    TVXLFaultFileManager Faults(*Disk);
    // The stream is a temporary and closes at the end of the statement, so the file can be opened
    // again after the crash. Its nine bytes are the size checked at the end of the loop.
    Put(*Faults.CreateFile(Path("x"), false, false, false), 0, "unrelated");
    Faults.Mark();  // operations before the mark do not count
    if (Case.Action == Cut)
      Faults.CutAt(Case.Op, Case.N, Case.KeepBytes);
    else
      Faults.FailAt(Case.Op, Case.N);
    // The script makes three writes, so a plan for the fourth never fires and the script runs to
    // its end with error code 0.
    const bool Reached = Case.Op != TVXLFaultOp::Write || Case.N <= 3;
    EXPECT_EQ(ErrorCodeOf([&] { Script(Faults, Dir); }), Reached ? 600 : 0);
    EXPECT_EQ(Faults.HasFired(), Reached);
    EXPECT_EQ(Faults.IsCrashed(), Reached && Case.Action == Cut);
    // Read through the wrapped manager, since a crashed fault manager would raise on the open.
    EXPECT_EQ(Contents("a").value_or("-"), Case.A);
    EXPECT_EQ(Contents("b").value_or("-"), Case.B);
    EXPECT_EQ(Contents("c").value_or("-"), Case.C);
    if (!Faults.IsCrashed()) continue;
    // A crashed process does nothing more, until a new life.
    EXPECT_EQ(ErrorCodeOf([&] { Faults.FileExists(Path("x"), false); }), 600);
    EXPECT_EQ(ErrorCodeOf([&] { Faults.OpenFile(Path("x"), false, false, false); }), 600);
    Faults.Reset();
    EXPECT_EQ(Faults.OpenFile(Path("x"), false, false, false)->GetSize(), 9);
  }
}

// Failing from the Nth operation of a kind on: that one and every later
// one of the kind fail, the other kinds go on, and nothing crashes; a
// cleared plan lets them through again.
TEST_P(FaultFiles, FailingFromTheNthFailsEveryLaterOneOfItsKindAlone) {
  TVXLFaultFileManager Faults(*Disk);
  auto A = Faults.CreateFile(Path("a"), false, false, false);
  Faults.Mark();
  Faults.FailFrom(TVXLFaultOp::Write, 2);
  Put(*A, 0, "AA");
  EXPECT_EQ(ErrorCodeOf([&] { Put(*A, 2, "BB"); }), 600);
  // This is write number 3. It fails like number 2, so the plan stays in force after it has first
  // fired.
  EXPECT_EQ(ErrorCodeOf([&] { Put(*A, 2, "BB"); }), 600);
  A->Flush();
  A.reset();
  Faults.RenameFile(Path("a"), Path("b"));
  EXPECT_TRUE(Faults.HasFired());
  EXPECT_FALSE(Faults.IsCrashed());
  Faults.ClearPlan();
  Put(*Faults.OpenFile(Path("b"), false, false, false), 2, "BB");
  EXPECT_EQ(Contents("b").value_or("-"), "AABB");
}

// Read faults: from the Nth read of the files named by the suffix on, a
// window of reads (or every later one) fails with EIO or comes short; reads
// of other files, and reads outside the window, pass whole; nothing is
// written or crashed.
TEST_P(FaultFiles, ReadFaultsFailOrShortenAWindowOfReadsOfTheNamedFiles) {
  struct TCase {
    const char* Name;
    // The window is counted in reads, from 1. At 3 with Count 2 spoils reads 3 and 4; a Count of 0
    // leaves the window open, so At 2 spoils reads 2 to 5.
    int64_t At, Count;
    bool Short;
    // What each of five reads of "r.dat" gives: the bytes read, -1 for EIO.
    std::vector<int32_t> Got;
  };
  const std::vector<TCase> Cases = {
      {"one failing read", 2, 1, false, {4, -1, 4, 4, 4}},
      {"a passing fault of two", 3, 2, false, {4, 4, -1, -1, 4}},
      {"a device gone bad", 2, 0, false, {4, -1, -1, -1, -1}},
      {"short reads", 4, 0, true, {4, 4, 4, 2, 2}},
  };
  Seed("r.dat", "0123456789");
  Seed("o.txt", "other");
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TVXLFaultFileManager Faults(*Disk);
    auto R = Faults.OpenFile(Path("r.dat"), false, true, false);
    auto O = Faults.OpenFile(Path("o.txt"), false, true, false);
    Faults.Mark();
    // The suffix is matched without regard to case: ".DAT" selects "r.dat" and leaves "o.txt"
    // alone.
    Faults.FailReadsAt(C.At, C.Count, C.Short, ".DAT");
    std::vector<int32_t> Got;
    for (int I = 0; I < 5; ++I) {
      char Buffer[4] = {};
      char Other[5] = {};
      O->SetPosition(0);
      EXPECT_EQ(O->ReadRaw(Other, 5), 5);
      R->SetPosition(2);
      // Cleared first, so that an EIO found below comes from this read and not from an earlier
      // round.
      errno = 0;
      const int32_t N = R->ReadRaw(Buffer, 4);
      Got.push_back(N);
      if (N < 0) {
        EXPECT_EQ(errno, EIO);
      }
      if (N > 0) {
        // A short read returns the true start of the data: two of the four bytes wanted at
        // position 2 are "23".
        EXPECT_EQ(std::string(Buffer, static_cast<size_t>(N)), std::string("2345").substr(0, N));
      }
    }
    EXPECT_EQ(Got, C.Got);
    // Ten reads were made, five on each file. The count is 5, so reads of files that do not match
    // the suffix do not move the window.
    EXPECT_EQ(Faults.GetReads(), 5);
    EXPECT_EQ(Faults.GetFaultedReads(), std::count_if(C.Got.begin(), C.Got.end(), [](int32_t N) { return N != 4; }));
    EXPECT_FALSE(Faults.IsCrashed());
    Faults.ClearPlan();
    char Buffer[4] = {};
    R->SetPosition(2);
    EXPECT_EQ(R->ReadRaw(Buffer, 4), 4);
  }
  EXPECT_EQ(Contents("r.dat"), "0123456789");
}

TEST_P(FaultFiles, AnOpenStreamRaisesAfterTheCrashAndStillCloses) {
  TVXLFaultFileManager Faults(*Disk);
  auto A = Faults.CreateFile(Path("a"), false, false, false);
  EXPECT_TRUE(A->SetRangeLock(true, 0, 1));
  Faults.Crash();
  char C = 0;
  EXPECT_EQ(ErrorCodeOf([&] { A->ReadRaw(&C, 1); }), 600);
  EXPECT_EQ(ErrorCodeOf([&] { A->GetSize(); }), 600);
  EXPECT_EQ(ErrorCodeOf([&] { A->Flush(); }), 600);
  // Closing after the crash must still release the wrapped stream and its lock. The exclusive open
  // and the new lock on the same byte below would be refused otherwise.
  A.reset();
  auto Direct = Disk->OpenFile(Path("a"), true, false, false);
  EXPECT_TRUE(Direct->SetRangeLock(true, 0, 1));
}

TEST_P(FaultFiles, CountsGiveTheLoopItsBound) {
  int64_t Total = 0;
  {
    TVXLFaultFileManager Faults(*Disk);
    Faults.Mark();
    Script(Faults, Dir);
    const std::vector<int64_t> Counts = {
        Faults.GetCount(TVXLFaultOp::Write),  Faults.GetCount(TVXLFaultOp::Sync),
        Faults.GetCount(TVXLFaultOp::Truncate), Faults.GetCount(TVXLFaultOp::Rename),
        Faults.GetCount(TVXLFaultOp::Delete), Faults.GetCount(TVXLFaultOp::Any)};
    EXPECT_EQ(Counts, (std::vector<int64_t>{3, 1, 1, 1, 1, 7}));
    // The fault-free run gives the number of places to cut, here 3 + 1 + 1 + 1 + 1 = 7. A step
    // added to the script is then covered by the loop below without changing its bound.
    Total = Counts[5];
    // Creating a file that exists counts as a truncate.
    Faults.Mark();
    Faults.CreateFile(Path("b"), false, false, false).reset();
    EXPECT_EQ(Faults.GetCount(TVXLFaultOp::Truncate), 1);
  }
  for (int64_t N = 1; N <= Total; ++N) {
    TearDown();
    SetUp();
    TVXLFaultFileManager Each(*Disk);
    Each.Mark();
    Each.CutAt(TVXLFaultOp::Any, N);
    EXPECT_EQ(ErrorCodeOf([&] { Script(Each, Dir); }), 600) << N;
    EXPECT_TRUE(Each.IsCrashed()) << N;
    // The cut operation itself is counted and nothing after it is, so the total stops exactly at
    // N.
    EXPECT_EQ(Each.GetCount(TVXLFaultOp::Any), N);
  }
}

// ---- Power loss ----

struct TChangeModel {
  int64_t Offset;  // a write's position, or a size change's new size
  std::string Data;
  // A size change is told apart by having no data, so a model write must carry at least one byte.
  bool IsWrite() const { return !Data.empty(); }
};

// Every file a crash may leave: the synced Base, then each subset of the
// writes with every size change.
std::set<std::string> Outcomes(const std::string& Base, const std::vector<TChangeModel>& Changes) {
  std::set<std::string> Result;
  size_t Writes = 0;
  for (const auto& C : Changes) Writes += C.IsWrite() ? 1 : 0;
  // Each bit of the mask says whether one write survives. Three writes give 8 masks, and outcomes
  // that come out equal collapse in the set.
  for (uint32_t Mask = 0; Mask < (1u << Writes); ++Mask) {
    std::string File = Base;
    size_t W = 0;
    for (const auto& C : Changes) {
      if (!C.IsWrite()) {
        // Applied at its place in the sequence and under every mask. With "pp" at 2, a cut to 5
        // and "q" at 1, keeping both writes gives "0qpp4" and dropping both gives "01234".
        File.resize(static_cast<size_t>(C.Offset), '\0');
        continue;
      }
      // W moves on for dropped writes too, or the later bits would belong to the wrong writes.
      if ((Mask & (1u << W++)) == 0) continue;
      const auto End = static_cast<size_t>(C.Offset) + C.Data.size();
      // A kept write past the end fills the gap with zeros: "zz" at 14 on the ten-byte base gives
      // 16 bytes, with zeros at 10 to 13.
      if (File.size() < End) File.resize(End, '\0');
      File.replace(static_cast<size_t>(C.Offset), C.Data.size(), C.Data);
    }
    Result.insert(File);
  }
  return Result;
}

struct TPowerCase {
  const char* Name;
  std::vector<TChangeModel> Changes;
  // Closing is not a sync: the writes of a closed file are still at risk in the crash.
  bool CloseFirst;  // the file is closed before the crash
};

// Order matters where writes overlap. With all three kept, "ab" at 1, "cde" at 2 and "f" at 0 turn
// the base into "facde56789"; without the second write it is "fab3456789".
const TPowerCase PowerCases[] = {
    {"disjoint overwrites and an append", {{0, "11"}, {4, "22"}, {10, "3333"}}, false},
    {"overlapping writes", {{1, "ab"}, {2, "cde"}, {0, "f"}}, false},
    {"a write past the end", {{14, "zz"}, {3, "y"}}, true},
    {"a shrink between writes", {{2, "pp"}, {5, ""}, {1, "q"}}, false},
    {"a growth then a write in it", {{12, ""}, {11, "rr"}}, true},
};

TEST_P(FaultFiles, PowerLossDropsARandomSubsetOfTheUnsyncedWrites) {
  const std::string Base = "0123456789";
  for (const TPowerCase& Case : PowerCases) {
    SCOPED_TRACE(Case.Name);
    const std::set<std::string> Allowed = Outcomes(Base, Case.Changes);
    std::set<std::string> Seen;
    for (uint64_t SeedValue = 1; SeedValue <= 24; ++SeedValue) {
      TearDown();
      SetUp();
      TVXLFaultFileManager Faults(*Disk);
      Faults.SetPowerLoss(true, SeedValue);
      auto S = Faults.CreateFile(Path("f"), false, false, false);
      Put(*S, 0, Base);
      // Makes the base durable. Without this sync the write of the base would be pending too, and
      // outcomes outside the allowed set could appear.
      S->Flush();
      int64_t Writes = 0;
      for (const auto& C : Case.Changes) {
        if (C.IsWrite()) {
          Put(*S, C.Offset, C.Data);
          ++Writes;
        } else {
          S->SetSize(C.Offset);
        }
      }
      // Size changes are not part of this count, which is why only the write branch above raises
      // Writes.
      EXPECT_EQ(Faults.GetPendingWrites(), Writes);
      if (Case.CloseFirst) S.reset();
      Faults.Crash();
      S.reset();
      // The crash settles each pending write as either dropped or kept, with none left over.
      EXPECT_EQ(Faults.GetDroppedWrites() + Faults.GetKeptWrites(), Writes);
      const std::string After = Contents("f").value_or("-");
      EXPECT_TRUE(Allowed.count(After)) << After;
      Seen.insert(After);
    }
    // The draw is not stuck on one outcome.
    EXPECT_GT(Seen.size(), 1u);
  }
}

TEST_P(FaultFiles, PowerLossSparesSyncedFilesAndFollowsRenames) {
  // Twice with one seed: the same seed draws the same outcome.
  std::vector<std::string> Outcome;
  for (int Run = 0; Run < 2; ++Run) {
    TearDown();
    SetUp();
    TVXLFaultFileManager Faults(*Disk);
    Faults.SetPowerLoss(true, 7);
    {
      auto Synced = Faults.CreateFile(Path("s"), false, false, false);
      Put(*Synced, 0, "kept");
      Synced->Flush();
      auto Moved = Faults.CreateFile(Path("m"), false, false, false);
      // Sixteen separate one-byte writes give the draw enough items for this seed to drop some and
      // keep others, as checked below.
      for (int I = 0; I < 16; ++I) Put(*Moved, I, "x");
    }
    Faults.RenameFile(Path("m"), Path("n"));
    // The synced write to "s" is no longer pending, and the sixteen writes to "m" stay pending
    // under the new name.
    EXPECT_EQ(Faults.GetPendingWrites(), 16);
    Faults.Crash();
    EXPECT_EQ(Contents("s"), "kept");
    EXPECT_FALSE(Contents("m"));
    EXPECT_GT(Faults.GetDroppedWrites(), 0);
    EXPECT_GT(Faults.GetKeptWrites(), 0);
    EXPECT_EQ(Faults.GetPendingWrites(), 0);
    Outcome.push_back(Contents("n").value_or("-"));
  }
  EXPECT_EQ(Outcome[0], Outcome[1]);
  EXPECT_NE(Outcome[0], std::string(16, 'x'));
}

TEST_P(FaultFiles, PowerLossCanUndoTheWritesAfterACreateThatEmptiedAFile) {
  Seed("e", "old contents");
  std::set<std::string> Seen;
  for (uint64_t SeedValue = 1; SeedValue <= 8; ++SeedValue) {
    TVXLFaultFileManager Faults(*Disk);
    Faults.SetPowerLoss(true, SeedValue);
    auto S = Faults.CreateFile(Path("e"), false, false, false);
    Put(*S, 0, "new");
    Faults.Crash();
    S.reset();
    const std::string After = Contents("e").value_or("-");
    // "old contents" is not an accepted result: the emptying by the create stands, and only the
    // write after it is at risk.
    EXPECT_TRUE(After == "" || After == "new") << After;
    Seen.insert(After);
    // Storage is kept between the rounds here, so the old contents must be put back for the next
    // create to empty.
    Seed("e", "old contents");
  }
  EXPECT_EQ(Seen.size(), 2u);
}

TEST_P(FaultFiles, ACutWriteUnderPowerLossMayLoseItsPrefix) {
  std::set<std::string> Seen;
  for (uint64_t SeedValue = 1; SeedValue <= 8; ++SeedValue) {
    TearDown();
    SetUp();
    TVXLFaultFileManager Faults(*Disk);
    Faults.SetPowerLoss(true, SeedValue);
    auto S = Faults.CreateFile(Path("w"), false, false, false);
    Put(*S, 0, "base");
    S->Flush();
    Faults.Mark();
    // Two bytes of "tail" reach the file before the crash, making "baseta". They were never
    // synced, so the power loss may take them again and leave the flushed "base". The cut is
    // itself the crash, so no call to Crash follows.
    Faults.CutAt(TVXLFaultOp::Write, 1, 2);
    EXPECT_EQ(ErrorCodeOf([&] { Put(*S, 4, "tail"); }), 600);
    S.reset();
    Seen.insert(Contents("w").value_or("-"));
  }
  EXPECT_EQ(Seen, (std::set<std::string>{"base", "baseta"}));
}

// Sizes first: a truncate made after a write to the same file survives the
// power loss while the write is lost, also when the truncate is the cut
// operation; a synced write stays. A journal that writes its header and
// then cuts its file finds the old header over the cut file.
TEST_P(FaultFiles, PowerLossSizesFirstKeepsATruncateAndLosesTheWriteBeforeIt) {
  const std::string Old = "OLDHEAD-records-of-the-old-kind";
  for (bool CutAtTruncate : {false, true}) {
    SCOPED_TRACE(CutAtTruncate ? "cut at the truncate" : "crash after it");
    Seed("j", Old);
    TVXLFaultFileManager Faults(*Disk);
    // In this order the outcome is fixed and not drawn: size changes stay and unsynced writes go,
    // as the counts of one dropped and none kept show.
    Faults.SetPowerLoss(true, 0, TVXLPowerLossOrder::SizesFirst);
    auto S = Faults.OpenFile(Path("j"), false, false, false);
    Put(*S, 0, "NEWHEAD");
    Faults.Mark();
    if (CutAtTruncate) Faults.CutAt(TVXLFaultOp::Truncate, 1);
    EXPECT_EQ(ErrorCodeOf([&] { S->SetSize(12); }), CutAtTruncate ? 600 : 0);
    Faults.Crash();
    S.reset();
    // The first 12 bytes of the old text, "OLDHEAD-reco": the cut to 12 survived and the new
    // header did not.
    EXPECT_EQ(Contents("j"), Old.substr(0, 12));
    EXPECT_EQ(Faults.GetDroppedWrites(), 1);
    EXPECT_EQ(Faults.GetKeptWrites(), 0);
  }
  // Synced before the cut, the header stays; a growth reads as zeros.
  Seed("k", Old);
  TVXLFaultFileManager Faults(*Disk);
  Faults.SetPowerLoss(true, 0, TVXLPowerLossOrder::SizesFirst);
  auto S = Faults.OpenFile(Path("k"), false, false, false);
  Put(*S, 0, "NEWHEAD");
  S->Flush();
  S->SetSize(9);
  Put(*S, 9, "lost");
  // With "lost" in place this would cut 13 bytes to 11. Once that write is dropped, the same size
  // change grows the file from 9 to 11, and the two added bytes read as zeros.
  S->SetSize(11);
  Faults.Crash();
  S.reset();
  EXPECT_EQ(Contents("k"), std::string("NEWHEAD-r") + std::string(2, '\0'));
}

}  // namespace
}  // namespace faultfilemgr_test
}  // namespace vxl
