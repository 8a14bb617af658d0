#include "local/storage/vxlcommitjournal.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "foundation/vxlmemfilemgr.h"
#include "foundation/vxlosfilemgr.h"
#include "local/storage/vxlblobfile.h"
#include "local/storage/vxlrowset.h"
#include "local/vxlstoragefixture.h"
#include "support/vxlfaultfilemgr.h"

namespace vxl::test {
namespace {

// One table (row file + BLOB file) of one session over a file manager, with
// the database's journal. Row k holds row id k and owns a BLOB value whose
// bytes depend on k and the value's generation.
class TTable {
 public:
  TTable(TVXLFileManager& FM, const std::string& Folder, bool Create)
      : Journal(FM, Folder + "Commit.VXLJnl"), Owner(FM, Folder, "T", &Journal), Rows(Owner), Blobs(Owner),
        Nav(Rows) {
    Owner.Seeds = {0, 0};
    Owner.Files = {&Rows, &Blobs};
    if (Create) {
      Rows.CreateFile();
      Blobs.CreateFile();
    } else {
      Rows.OpenFile();
      Blobs.OpenFile();
    }
  }

  static void Value(TVXLMemoryStream& S, int32_t RowID, int32_t Generation) {
    const int32_t Size = 300 + (RowID * 131 + Generation * 17) % 900;
    S.SetSize(Size);
    for (int32_t I = 0; I < Size; ++I)
      S.GetBuffer()[static_cast<size_t>(I)] = static_cast<uint8_t>(RowID * 7 + Generation * 3 + I);
    S.SetPosition(0);
  }
  // Inserts row RowID with its BLOB (first block kept at data offset 6).
  void Insert(int32_t RowID) {
    TVXLMemoryStream S;
    Value(S, RowID, 0);
    int32_t First = 0;
    const int32_t Stamp = Rows.NextRowStamp();
    Blobs.WriteBlob(Stamp, First, S);
    std::vector<uint8_t> V(64 - 17, 0);
    V[0] = 1;
    std::memcpy(&V[1], &RowID, 4);
    V[5] = 1;
    std::memcpy(&V[6], &First, 4);
    int32_t RowNo = 0, Version = 0;
    Nav.InsertRow(Stamp, V.data(), RowNo, Version);
  }
  // Rewrites the BLOB of the row at RowNo (generation 1) and bumps its
  // version.
  void Update(int32_t RowNo) {
    TVXLRowsetRow* Row = Rows.ReadRow(RowNo, false, rdNone);
    int32_t First = 0;
    std::memcpy(&First, Row->GetValues() + 6, 4);
    const int32_t Stamp = Row->GetStamp();
    std::vector<uint8_t> V(Row->GetValues(), Row->GetValues() + Row->GetValuesSize());
    Rows.ReleaseRow(Row);
    TVXLMemoryStream S;
    Value(S, RowNo, 1);
    Blobs.WriteBlob(Stamp, First, S);
    int32_t Version = 0;
    Nav.UpdateRow(V.data(), RowNo, Version);
  }
  void Commit(bool Force) { TVXLTableFileManager::FlushFiles({&Rows, &Blobs}, Force); }

  // Every live row: its id and its BLOB as some generation; the row count.
  // Returns "" when consistent, else what is wrong.
  std::string Check(int32_t& Count, int32_t& Updated) {
    Count = 0;
    Updated = 0;
    for (int32_t No = 1; No <= Rows.GetLastBlockNumber(); ++No) {
      TVXLRowsetRow* Row = Rows.ReadRow(No, false, rdNone);
      const bool Live = Row->GetStatus() == rsLive;
      const int32_t ID = Row->GetRowID(), Stamp = Row->GetStamp();
      int32_t First = 0;
      std::memcpy(&First, Row->GetValues() + 6, 4);
      const int32_t Version = Row->GetVersion();
      Rows.ReleaseRow(Row);
      if (!Live) continue;
      ++Count;
      if (ID != No) return "row " + std::to_string(No) + " holds id " + std::to_string(ID);
      TVXLMemoryStream Got, Want;
      Blobs.ReadBlob(Stamp, First, Got);
      const int32_t Generation = Version > 1 ? 1 : 0;
      Updated += Generation;
      Value(Want, ID, Generation);
      if (Got.GetSize() != Want.GetSize() ||
          !std::equal(Got.GetBuffer().begin(), Got.GetBuffer().begin() + Got.GetSize(), Want.GetBuffer().begin()))
        return "BLOB of row " + std::to_string(No) + " is wrong";
    }
    if (Count != Rows.RowCount) return "row count " + std::to_string(Rows.RowCount) + " for " + std::to_string(Count);
    return "";
  }

  TVXLCommitJournal Journal;
  TTestTableOwner Owner;
  TVXLRowsetManager Rows;
  TVXLBlobManager Blobs;
  TVXLRowsetNavigator Nav;
};

// The commit under test: 3 rows updated (their BLOBs rewritten, growing some
// chains) and 4 rows inserted, over two files.
void BigCommit(TTable& T) {
  for (int32_t No : {2, 5, 9}) T.Update(No);
  for (int32_t ID = 11; ID <= 14; ++ID) T.Insert(ID);
}

void Prepare(TVXLFileManager& Disk) {
  TVXLFaultFileManager Faults(Disk);
  TTable T(Faults, "", true);
  for (int32_t ID = 1; ID <= 10; ++ID) T.Insert(ID);
  T.Commit(true);
}

int64_t CleanCount() {
  TVXLMemoryFileManager Disk;
  Prepare(Disk);
  TVXLFaultFileManager Faults(Disk);
  TTable T(Faults, "", false);
  BigCommit(T);
  Faults.Mark();
  T.Commit(true);
  return Faults.GetCount(TVXLFaultOp::Any);
}

// After a fault and a reopen, the table is wholly before (10 rows, none
// updated) or wholly after the commit (14 rows, 3 updated), and the journal
// holds no commit.
void ExpectWhole(TVXLFileManager& Disk, const std::string& Label, bool* After = nullptr) {
  TVXLFaultFileManager Again(Disk);
  std::unique_ptr<TTable> T;
  try {
    T = std::make_unique<TTable>(Again, "", false);
  } catch (const std::exception& E) {
    ADD_FAILURE() << Label << ": reopen failed: " << E.what();
    return;
  }
  int32_t Count = 0, Updated = 0;
  const std::string Problem = T->Check(Count, Updated);
  EXPECT_EQ(Problem, "") << Label;
  const bool IsBefore = Count == 10 && Updated == 0;
  const bool IsAfter = Count == 14 && Updated == 3;
  EXPECT_TRUE(IsBefore || IsAfter) << Label << ": " << Count << " rows, " << Updated << " updated";
  EXPECT_FALSE(T->Rows.WriteInProgress) << Label;
  EXPECT_EQ(T->Journal.CountCommits(), 0) << Label;
  if (After) *After = IsAfter;
}

TEST(CommitJournal, EveryCutOrFailedWriteLeavesTheFilesWhollyBeforeOrAfter) {
  const int64_t Clean = CleanCount();
  ASSERT_GT(Clean, 6);
  for (TVXLFaultAction Action : {TVXLFaultAction::Cut, TVXLFaultAction::Fail}) {
    int32_t Before = 0, After = 0;
    for (int64_t N = 1; N <= Clean; ++N) {
      const std::string Label =
          std::string(Action == TVXLFaultAction::Cut ? "cut" : "fail") + " at operation " + std::to_string(N);
      TVXLMemoryFileManager Disk;
      Prepare(Disk);
      bool Raised = false;
      {
        TVXLFaultFileManager Faults(Disk);
        TTable T(Faults, "", false);
        BigCommit(T);
        Faults.Mark();
        if (Action == TVXLFaultAction::Cut)
          Faults.CutAt(TVXLFaultOp::Any, N);
        else
          Faults.FailAt(TVXLFaultOp::Any, N);
        try {
          T.Commit(true);
        } catch (const EVXLException&) {
          Raised = true;
        } catch (const EVXLPlatformError&) {
          Raised = true;
        }
        if (Raised && Action == TVXLFaultAction::Fail) {
          // A failure before the commit point changed nothing: the session
          // still holds its changes and commits them on a second try.
          T.Commit(true);
        }
      }
      bool IsAfter = false;
      ExpectWhole(Disk, Label, &IsAfter);
      if (Action == TVXLFaultAction::Fail) {
        EXPECT_TRUE(IsAfter) << Label;
      }
      (IsAfter ? After : Before)++;
    }
    if (Action == TVXLFaultAction::Cut) {
      EXPECT_GT(Before, 0);
      EXPECT_GT(After, 0);
    }
  }
}

TEST(CommitJournal, PowerLossLosesNoAcknowledgedCommit) {
  for (uint64_t Seed = 1; Seed <= 6; ++Seed) {
    for (int64_t N = 1; N <= 60; N += 3) {
      TVXLMemoryFileManager Disk;
      Prepare(Disk);
      int32_t Acknowledged = 10;
      {
        TVXLFaultFileManager Faults(Disk);
        TTable T(Faults, "", false);
        Faults.SetPowerLoss(true, Seed * 1000 + static_cast<uint64_t>(N));
        Faults.Mark();
        Faults.CutAt(TVXLFaultOp::Any, N);
        try {
          for (int32_t ID = 11; ID <= 30; ++ID) {
            T.Insert(ID);
            T.Commit(true);
            if (Faults.IsCrashed()) break;  // completed by recovery, not acknowledged
            Acknowledged = ID;
          }
        } catch (const std::exception&) {
        }
      }
      TVXLFaultFileManager Again(Disk);
      TTable T(Again, "", false);
      int32_t Count = 0, Updated = 0;
      EXPECT_EQ(T.Check(Count, Updated), "") << Seed << "/" << N;
      EXPECT_GE(Count, Acknowledged) << Seed << "/" << N;
      EXPECT_LE(Count, Acknowledged + 1) << Seed << "/" << N;
    }
  }
}

TEST(CommitJournal, FlagWithoutAHotJournalStillNeedsRepair) {
  TVXLMemoryFileManager Disk;
  Prepare(Disk);
  {
    // No journal to recover from (as after a checkpoint).
    Disk.OpenFile("Commit.VXLJnl", false, false, false)->SetSize(0);
    std::unique_ptr<TVXLFileStream> S = Disk.OpenFile("T.VXLTbl", false, false, false);
    const uint8_t One = 1;
    S->Seek(53, SeekFromStart);
    S->WriteRaw(&One, 1);
  }
  TVXLFaultFileManager Again(Disk);
  try {
    TTable T(Again, "", false);
    ADD_FAILURE() << "opened";
  } catch (const EVXLException& E) {
    EXPECT_EQ(E.ErrorCode(), 100);
    EXPECT_NE(E.ErrorMessage().find("A write operation did not complete"), std::string::npos);
  }
}

// ---- Several processes

class ProcessTest : public ::testing::Test {
 protected:
  TempFolder Dir;
  TVXLOSFileManager FM;
};

// Runs Body in a forked child; its result is the exit code (0 = success).
pid_t Fork(const std::function<int()>& Body) {
  const pid_t Pid = ::fork();
  if (Pid == 0) {
    int Result = 99;
    try {
      Result = Body();
    } catch (...) {
      Result = 98;
    }
    ::_exit(Result);
  }
  return Pid;
}

int Wait(pid_t Pid) {
  int Status = 0;
  ::waitpid(Pid, &Status, 0);
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 100 + WTERMSIG(Status);
}

bool ReadByte(int Fd, uint8_t& B, int TimeoutMs = 10000) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (std::chrono::steady_clock::now() < Deadline) {
    const ssize_t N = ::read(Fd, &B, 1);
    if (N == 1) return true;
    if (N == 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST_F(ProcessTest, ASecondProcessSeesACommittedBlockThroughTheChangeCounter) {
  {
    TTable T(FM, Dir.Folder(), true);
    for (int32_t ID = 1; ID <= 3; ++ID) T.Insert(ID);
    T.Commit(true);
  }
  int ToChild[2], ToParent[2];
  ASSERT_EQ(::pipe(ToChild), 0);
  ASSERT_EQ(::pipe(ToParent), 0);
  const pid_t Child = Fork([&] {
    TVXLOSFileManager Own;
    TTable T(Own, Dir.Folder(), false);
    TVXLRowsetRow* Row = T.Rows.ReadRow(2, false, rdNone);
    const int32_t Before = Row->GetVersion();
    T.Rows.ReleaseRow(Row);
    uint8_t B = 1;
    if (::write(ToParent[1], &B, 1) != 1) return 1;
    if (::read(ToChild[0], &B, 1) != 1) return 2;
    // Block 2 is cached here; the parent's commit moved the counter. A miss
    // asks the table: Restart and an emptied cache; then the new block.
    bool Restart = false;
    if (T.Rows.GetRow(3, false, rdNone, Restart) != nullptr || !Restart) return 3;
    if (T.Rows.PeekCached(2) != nullptr) return 4;
    Row = T.Rows.ReadRow(2, false, rdNone);
    const bool Moved = Row->GetVersion() == Before + 1;
    T.Rows.ReleaseRow(Row);
    return Moved ? 0 : 5;
  });
  uint8_t B = 0;
  ASSERT_TRUE(ReadByte(ToParent[0], B));
  {
    TTable T(FM, Dir.Folder(), false);
    T.Update(2);
    T.Commit(true);
  }
  ASSERT_EQ(::write(ToChild[1], &B, 1), 1);
  EXPECT_EQ(Wait(Child), 0);
  for (int Fd : {ToChild[0], ToChild[1], ToParent[0], ToParent[1]}) ::close(Fd);
}

TEST_F(ProcessTest, RowLockBytesConflictBetweenProcesses) {
  TTable T(FM, Dir.Folder(), true);
  T.Insert(1);
  T.Commit(true);
  ASSERT_TRUE(T.Rows.LockRowByte(1));
  const pid_t Child = Fork([&] {
    TVXLOSFileManager Own;
    TTable Other(Own, Dir.Folder(), false);
    if (Other.Rows.LockRowByte(1)) return 1;
    if (!Other.Rows.LockRowByte(2)) return 2;
    return 0;
  });
  EXPECT_EQ(Wait(Child), 0);
  EXPECT_TRUE(T.Rows.UnlockRowByte(1));
  const pid_t Second = Fork([&] {
    TVXLOSFileManager Own;
    TTable Other(Own, Dir.Folder(), false);
    return Other.Rows.LockRowByte(1) ? 0 : 1;
  });
  EXPECT_EQ(Wait(Second), 0);
}

// A writer process commits one row (and its BLOB) per durable commit and
// reports each acknowledged row; it is killed at a random moment. The files
// then open with every acknowledged row present and nothing corrupt.
TEST_F(ProcessTest, KilledWritersLoseNoAcknowledgedCommit) {
  const char* Soak = std::getenv("VXL_SOAK_SECONDS");
  const double Budget = Soak ? std::atof(Soak) : 40.0;
  const int32_t MaxRounds = Soak ? 1000000 : 300;
  {
    TTable T(FM, Dir.Folder(), true);
    T.Commit(true);
  }
  std::mt19937 Random(12345);
  const auto Start = std::chrono::steady_clock::now();
  int32_t Rounds = 0, Acknowledged = 0;
  while (Rounds < MaxRounds &&
         std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count() < Budget) {
    ++Rounds;
    int Pipe[2];
    ASSERT_EQ(::pipe(Pipe), 0);
    const pid_t Child = Fork([&] {
      ::close(Pipe[0]);
      TVXLOSFileManager Own;
      TTable T(Own, Dir.Folder(), false);
      for (;;) {
        const int32_t ID = T.Rows.RowCount + 1;
        T.Insert(ID);
        if (ID > 3) T.Update(ID - 2);
        T.Commit(true);
        if (::write(Pipe[1], &ID, 4) != 4) return 1;
      }
    });
    ::close(Pipe[1]);
    ::fcntl(Pipe[0], F_SETFL, O_NONBLOCK);
    std::this_thread::sleep_for(std::chrono::microseconds(Random() % 150000));
    ::kill(Child, SIGKILL);
    ASSERT_EQ(Wait(Child), 100 + SIGKILL) << "round " << Rounds;
    int32_t ID = 0;
    while (::read(Pipe[0], &ID, 4) == 4) Acknowledged = std::max(Acknowledged, ID);
    ::close(Pipe[0]);
    TTable T(FM, Dir.Folder(), false);
    int32_t Count = 0, Updated = 0;
    ASSERT_EQ(T.Check(Count, Updated), "") << "round " << Rounds;
    ASSERT_GE(Count, Acknowledged) << "round " << Rounds;
    ASSERT_LE(Count, Acknowledged + 1) << "round " << Rounds;
    Acknowledged = Count;
  }
  EXPECT_GT(Rounds, 10);
  EXPECT_GT(Acknowledged, 10);
}

}  // namespace
}  // namespace vxl::test
