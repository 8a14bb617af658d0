// Failures and crashes during row writes and transaction commits: every
// injected failure or cut leaves each table wholly before or wholly after,
// and the table checker passes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/vxlmemfilemgr.h"
#include "foundation/vxlosfilemgr.h"
#include "local/storage/vxltablecheck.h"
#include "local/vxlstoragefixture.h"
#include "local/vxltablemgrtest.h"
#include "support/vxlfaultfilemgr.h"

namespace vxl::test {
namespace {

// The table checker's problems, one a line; "" when the files are sound.
std::string CheckTable(TVXLTableManager& M) {
  std::string Out;
  for (const std::string& P : CheckTableFiles(M)) Out += P + "\n";
  return Out;
}

// Tables A, B and C(ID primary key, Name indexed) of one session.
struct TThreeTables {
  explicit TThreeTables(TVXLFileManager& FM, const std::string& Folder = "") : Db(FM, Folder) {
    int32_t Number = 1;
    for (const char* Name : {"A", "B", "C"}) {
      TVXLBaseTable& T =
          Db.AddTable(Name, Number++, {{"ID", DataTypeInteger}, {"Name", DataTypeCharacter, SubTypeVarChar, 20}});
      Db.AddKey(T, std::string(Name) + "PK", ctPrimaryKey, {"ID"});
      Db.AddIndex(T, std::string(Name) + "Name", itNormal, {"Name"});
      Db.Finish(T);
      Tables.push_back(&Db.Open(T));
    }
  }
  TTestDatabase Db;
  std::vector<TVXLTableManager*> Tables;
};

void Prepare(TVXLFileManager& Disk) {
  TVXLFaultFileManager Faults(Disk);
  TThreeTables X(Faults);
  for (TVXLTableManager* M : X.Tables)
    for (int32_t ID = 1; ID <= 3; ++ID) InsertRow(*M, {{"ID", std::to_string(ID)}, {"Name", "n" + std::to_string(ID)}});
}

void Transaction(TThreeTables& X) {
  X.Db.DB.StartTransaction({});
  for (TVXLTableManager* M : X.Tables) {
    InsertRow(*M, {{"ID", "10"}, {"Name", "ten"}});
    InsertRow(*M, {{"ID", "11"}, {"Name", "eleven"}});
  }
}

// 3 rows in every table (before) or 5 in every table (after).
void ExpectWhole(TVXLFileManager& Disk, const std::string& Label, int32_t& Before, int32_t& After) {
  TVXLFaultFileManager Again(Disk);
  std::unique_ptr<TThreeTables> X;
  try {
    X = std::make_unique<TThreeTables>(Again);
  } catch (const std::exception& E) {
    ADD_FAILURE() << Label << ": reopen failed: " << E.what();
    return;
  }
  std::vector<int32_t> Counts;
  for (TVXLTableManager* M : X->Tables) {
    EXPECT_EQ(CheckTable(*M), "") << Label;
    Counts.push_back(M->GetRowCount());
  }
  const bool IsBefore = Counts == std::vector<int32_t>{3, 3, 3};
  const bool IsAfter = Counts == std::vector<int32_t>{5, 5, 5};
  EXPECT_TRUE(IsBefore || IsAfter) << Label << ": " << Counts[0] << " " << Counts[1] << " " << Counts[2];
  (IsAfter ? After : Before)++;
}

TEST(TableFaults, ThreeTableCommitCutOrFailedAtEveryOperation) {
  int64_t Clean = 0;
  {
    TVXLMemoryFileManager Disk;
    Prepare(Disk);
    TVXLFaultFileManager Faults(Disk);
    TThreeTables X(Faults);
    Transaction(X);
    Faults.Mark();
    X.Db.DB.Commit(true, false);
    Clean = Faults.GetCount(TVXLFaultOp::Any);
  }
  ASSERT_GT(Clean, 6);
  for (TVXLFaultAction Action : {TVXLFaultAction::Cut, TVXLFaultAction::Fail}) {
    int32_t Before = 0, After = 0;
    for (int64_t N = 1; N <= Clean; ++N) {
      const std::string Label =
          std::string(Action == TVXLFaultAction::Cut ? "cut" : "fail") + " at operation " + std::to_string(N);
      TVXLMemoryFileManager Disk;
      Prepare(Disk);
      {
        TVXLFaultFileManager Faults(Disk);
        TThreeTables X(Faults);
        Transaction(X);
        Faults.Mark();
        if (Action == TVXLFaultAction::Cut)
          Faults.CutAt(TVXLFaultOp::Any, N);
        else
          Faults.FailAt(TVXLFaultOp::Any, N);
        try {
          X.Db.DB.Commit(true, false);
        } catch (const std::exception&) {
          try {
            if (X.Db.DB.InTransaction()) X.Db.DB.Rollback();
          } catch (...) {
          }
        }
        if (Action == TVXLFaultAction::Cut) Faults.Crash();
      }
      ExpectWhole(Disk, Label, Before, After);
    }
    EXPECT_GT(Before, 0);
    EXPECT_GT(After, 0);
  }
}

TEST(TableFaults, FailedRowWriteLeavesTheTableAsItWas) {
  for (bool InTransaction : {false, true}) {
    int64_t Clean = 0;
    {
      TVXLMemoryFileManager Disk;
      Prepare(Disk);
      TVXLFaultFileManager Faults(Disk);
      TThreeTables X(Faults);
      if (InTransaction) X.Db.DB.StartTransaction({});
      Faults.Mark();
      InsertRow(*X.Tables[0], {{"ID", "20"}, {"Name", "twenty"}});
      if (InTransaction) X.Db.DB.Commit(true, false);
      Clean = Faults.GetCount(TVXLFaultOp::Any);
    }
    ASSERT_GT(Clean, 0);
    for (int64_t N = 1; N <= Clean; ++N) {
      const std::string Label = std::string(InTransaction ? "transaction" : "single write") + ", failure " +
                                std::to_string(N);
      TVXLMemoryFileManager Disk;
      Prepare(Disk);
      TVXLFaultFileManager Faults(Disk);
      TThreeTables X(Faults);
      TVXLTableManager& M = *X.Tables[0];
      if (InTransaction) {
        X.Db.DB.StartTransaction({});
        InsertRow(M, {{"ID", "15"}, {"Name", "fifteen"}});
      }
      const int32_t Rows = M.GetRowCount();
      Faults.Mark();
      Faults.FailAt(TVXLFaultOp::Any, N);
      bool Failed = false;
      try {
        InsertRow(M, {{"ID", "20"}, {"Name", "twenty"}});
      } catch (const std::exception&) {
        Failed = true;
      }
      Faults.ClearPlan();
      if (Failed) {
        EXPECT_EQ(M.GetRowCount(), Rows) << Label;
        EXPECT_EQ(CheckTable(M), "") << Label;
        // The table works on: the same row goes in now.
        EXPECT_NO_THROW(InsertRow(M, {{"ID", "20"}, {"Name", "twenty"}})) << Label;
      }
      if (InTransaction) X.Db.DB.Commit(true, false);
      EXPECT_EQ(M.GetRowCount(), InTransaction ? 5 : 4) << Label;
      EXPECT_EQ(CheckTable(M), "") << Label;
    }
  }
}

// Children commit transactions over three tables in a loop and acknowledge
// each commit through a pipe; the parent kills them at random moments. Every
// acknowledged commit must be there and every table must check.
TEST(TableFaults, KilledWritersLoseNoAcknowledgedCommit) {
  TempFolder Dir;
  {
    TVXLOSFileManager FM;
    TThreeTables X(FM, Dir.Folder());
  }
  int32_t Acknowledged = 0;
  for (int32_t Round = 0; Round < 6; ++Round) {
    int Pipe[2];
    ASSERT_EQ(pipe(Pipe), 0);
    const pid_t Child = fork();
    if (Child == 0) {
      close(Pipe[0]);
      try {
        TVXLOSFileManager FM;
        TThreeTables X(FM, Dir.Folder());
        for (int32_t I = 0;; ++I) {
          const int32_t ID = 1000 * (Round + 1) + I;
          X.Db.DB.StartTransaction({});
          for (TVXLTableManager* M : X.Tables) InsertRow(*M, {{"ID", std::to_string(ID)}, {"Name", "k"}});
          X.Db.DB.Commit(true, false);
          if (write(Pipe[1], &ID, sizeof ID) != sizeof ID) _exit(2);
        }
      } catch (...) {
        _exit(3);
      }
    }
    close(Pipe[1]);
    // Kill the writer at a different moment of its loop each round, once it
    // has acknowledged its first commit.
    int32_t ID = 0;
    std::vector<int32_t> IDs;
    if (read(Pipe[0], &ID, sizeof ID) == sizeof ID) IDs.push_back(ID);
    usleep(static_cast<useconds_t>(3000 + Round * 7000));
    kill(Child, SIGKILL);
    int Status = 0;
    waitpid(Child, &Status, 0);
    EXPECT_TRUE(WIFSIGNALED(Status)) << "the writer failed on its own in round " << Round;
    while (read(Pipe[0], &ID, sizeof ID) == sizeof ID) IDs.push_back(ID);
    close(Pipe[0]);
    Acknowledged += static_cast<int32_t>(IDs.size());
    TVXLOSFileManager FM;
    TThreeTables Check(FM, Dir.Folder());
    std::vector<int32_t> Counts;
    for (TVXLTableManager* M : Check.Tables) {
      EXPECT_EQ(CheckTable(*M), "") << "round " << Round;
      Counts.push_back(M->GetRowCount());
      for (int32_t Got : IDs) {
        std::unique_ptr<TVXLTableRow> Row = M->NewRowBuffer();
        Row->GetValue(1)->SetAsInteger(Got);
        EXPECT_TRUE(M->FindRowByKey(*Row, 0)) << "acknowledged " << Got << " missing in round " << Round;
      }
    }
    EXPECT_EQ(Counts[0], Counts[1]);
    EXPECT_EQ(Counts[1], Counts[2]);
    EXPECT_GE(Counts[0], Acknowledged);
  }
  EXPECT_GT(Acknowledged, 0);
}

}  // namespace
}  // namespace vxl::test
