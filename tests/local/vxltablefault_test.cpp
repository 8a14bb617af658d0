// Failures and crashes during row writes and transaction commits: every
// injected failure or cut leaves each table wholly before or wholly after,
// and the table checker passes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>

#include "foundation/vxlmemfilemgr.h"
#include "foundation/vxlosfilemgr.h"
#include "local/storage/vxltablecheck.h"
#include "local/vxlstoragefixture.h"
#include "local/vxltablemgrtest.h"
#include "support/vxlfaultfilemgr.h"
#include "support/vxlspin.h"

namespace vxl::test {
namespace tablefault_test {
namespace {

// The table checker's problems, one a line; "" when the files are sound.
std::string CheckTable(TVXLTableManager& M) {
  std::string Out;
  for (const std::string& P : CheckTableFiles(M)) Out += P + "\n";
  return Out;
}

// Tables A, B and C(ID primary key, Name indexed) of one session; the first
// Opened of them open.
struct TThreeTables {
  explicit TThreeTables(TVXLFileManager& FM, const std::string& Folder = "", size_t Opened = 3) : Db(FM, Folder) {
    int32_t Number = 1;
    for (const char* Name : {"A", "B", "C"}) {
      TVXLBaseTable& T =
          Db.AddTable(Name, Number++, {{"ID", DataTypeInteger}, {"Name", DataTypeCharacter, SubTypeVarChar, 20}});
      Db.AddKey(T, std::string(Name) + "PK", ctPrimaryKey, {"ID"});
      Db.AddIndex(T, std::string(Name) + "Name", itNormal, {"Name"});
      Db.Finish(T);
      Bases.push_back(&T);
      if (Tables.size() < Opened) Tables.push_back(&Db.Open(T));
    }
  }
  TTestDatabase Db;
  std::vector<TVXLBaseTable*> Bases;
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

// A table first opened by a statement of a transaction joins the statement
// marks already set: a failing statement takes its rows back out of it too,
// at every level of nesting, and the transaction goes on. A table the
// transaction wrote before the statements gets its earlier changes back.
TEST(TableFaults, FailedStatementIsUndoneInATableOpenedAfterItsMark) {
  TVXLMemoryFileManager Disk;
  Prepare(Disk);
  {
    TVXLFaultFileManager Faults(Disk);
    TThreeTables X(Faults, "", 2);
    TVXLLocalDatabaseManager& DB = X.Db.DB;
    TVXLTableManager& A = *X.Tables[0];
    TVXLTableManager& B = *X.Tables[1];
    DB.StartTransaction({});
    InsertRow(A, {{"ID", "10"}, {"Name", "ten"}});
    InsertRow(B, {{"ID", "10"}, {"Name", "ten"}});
    DB.MarkStatement();  // outer
    InsertRow(A, {{"ID", "11"}, {"Name", "eleven"}});
    DB.MarkStatement();  // inner
    TVXLTableManager& C = X.Db.Open(*X.Bases[2]);
    InsertRow(C, {{"ID", "10"}, {"Name", "ten"}});
    // The inner statement fails on a duplicate key after one row went in.
    ExpectVXLError(1004, "Duplicate key 1", [&] { InsertRow(C, {{"ID", "1"}, {"Name", "one"}}); });
    DB.RollbackStatement();
    EXPECT_EQ(C.GetRowCount(), 3);
    EXPECT_EQ(A.GetRowCount(), 5);
    EXPECT_EQ(CheckTable(C), "");
    // The outer statement writes C again, then fails as a whole.
    InsertRow(C, {{"ID", "12"}, {"Name", "twelve"}});
    EXPECT_EQ(C.GetRowCount(), 4);
    DB.RollbackStatement();
    EXPECT_EQ(C.GetRowCount(), 3);
    EXPECT_EQ(A.GetRowCount(), 4);
    EXPECT_EQ(B.GetRowCount(), 4);
    EXPECT_EQ(CheckTable(A), "");
    EXPECT_EQ(CheckTable(C), "");
    // A later statement of the transaction marks C like the others.
    DB.MarkStatement();
    InsertRow(C, {{"ID", "13"}, {"Name", "thirteen"}});
    DB.ReleaseStatement();
    DB.Commit(true, false);
    X.Db.DB.ReleaseTableManager(C);
  }
  TVXLFaultFileManager Again(Disk);
  TThreeTables Check(Again);
  std::vector<int32_t> Counts;
  for (TVXLTableManager* M : Check.Tables) {
    EXPECT_EQ(CheckTable(*M), "");
    Counts.push_back(M->GetRowCount());
  }
  EXPECT_EQ(Counts, (std::vector<int32_t>{4, 4, 4}));
}

// A table of one session with a BLOB column: T(ID primary key, Name
// indexed, Doc).
struct TDocTable {
  explicit TDocTable(TVXLFileManager& FM, bool Exclusive) : Db(FM) {
    TVXLBaseTable& T = Db.AddTable("T", 1,
                                   {{"ID", DataTypeInteger},
                                    {"Name", DataTypeCharacter, SubTypeVarChar, 20},
                                    {"Doc", DataTypeLargeObject, SubTypeBLOB}});
    Db.AddKey(T, "TPK", ctPrimaryKey, {"ID"});
    Db.AddIndex(T, "TName", itNormal, {"Name"});
    Db.Finish(T);
    M = &Db.Open(T, Exclusive);
  }
  TTestDatabase Db;
  TVXLTableManager* M = nullptr;
};

// A document of Size bytes that differs for each ID.
std::string DocText(int32_t ID, size_t Size) {
  std::string Text;
  for (int32_t I = 0; Text.size() < Size; ++I) Text += std::to_string(ID) + ":" + std::to_string(I) + " ";
  Text.resize(Size);
  return Text;
}

void InsertDoc(TVXLTableManager& M, int32_t ID, const std::string& Doc) {
  std::unique_ptr<TVXLTableRow> Row = M.NewRowBuffer();
  SetValues(M, *Row, {{"ID", std::to_string(ID)}, {"Name", "n" + std::to_string(ID)}});
  TVXLMemoryStream* S = Row->GetRowValue(3)->GetBlobStream();
  S->WriteRaw(Doc.data(), static_cast<int32_t>(Doc.size()));
  TInserted R;
  M.InsertRow(*Row, R.RowNo, R.Stamp, R.Version, false);
}

// "ID:size:hash" of the document of every live row, by ID.
std::map<int32_t, std::string> Docs(TVXLTableManager& M) {
  std::map<int32_t, std::string> Out;
  std::unique_ptr<TVXLTableRow> Row = M.NewRowBuffer();
  for (int32_t No = 1; No <= M.GetLastRowNumber(); ++No) {
    if (!M.ReadRow(No, *Row) || Row->GetStatus() != rsLive) continue;
    TVXLMemoryStream* S = Row->GetRowValue(3)->GetBlobStream();
    std::string Text(static_cast<size_t>(S->GetSize()), '\0');
    S->SetPosition(0);
    S->ReadRaw(Text.data(), static_cast<int32_t>(Text.size()));
    const int32_t ID = Row->GetValue(1)->GetAsInteger();
    Out[ID] = std::to_string(Text.size()) + ":" + std::to_string(std::hash<std::string>()(Text));
  }
  return Out;
}

std::string DocSummary(int32_t ID, size_t Size) {
  const std::string Text = DocText(ID, Size);
  return std::to_string(Text.size()) + ":" + std::to_string(std::hash<std::string>()(Text));
}

// Sets the document of the row of that ID.
void UpdateDoc(TVXLTableManager& M, int32_t ID, const std::string& Doc) {
  std::unique_ptr<TVXLTableRow> Row = M.NewRowBuffer();
  Row->GetValue(1)->SetAsInteger(ID);
  ASSERT_TRUE(M.FindRowByKey(*Row, 0));
  TVXLMemoryStream* S = Row->GetRowValue(3)->GetBlobStream();
  S->SetSize(0);
  S->WriteRaw(Doc.data(), static_cast<int32_t>(Doc.size()));
  int32_t Version = Row->GetVersion();
  M.UpdateRow(nullptr, *Row, Row->GetRowNo(), Row->GetStamp(), Version);
}

void DeleteDoc(TVXLTableManager& M, int32_t ID) {
  std::unique_ptr<TVXLTableRow> Row = M.NewRowBuffer();
  Row->GetValue(1)->SetAsInteger(ID);
  ASSERT_TRUE(M.FindRowByKey(*Row, 0));
  int32_t Version = Row->GetVersion();
  M.DeleteRow(nullptr, *Row, Row->GetRowNo(), Row->GetStamp(), Version);
}

// Under an exclusive lock the files write only when a cache must make room.
// A document far larger than the BLOB cache (64 blocks of 512 bytes) makes
// one write put blocks out several times, over blocks that held data before
// the write: the freed blocks of a deleted document, or the blocks of the
// document an update replaces. A failure at any write of it, also one after
// earlier write-outs went through, must leave the table as it was before
// the write, with the changes of an earlier insert still waiting in the
// caches.
TEST(TableFaults, FailedWriteUnderExclusiveLockIsUndoneAfterBlocksWereWritten) {
  constexpr size_t Small = 700, Large = 100 * 1024;
  auto PrepareDocs = [](TVXLFileManager& Disk) {
    TVXLFaultFileManager Faults(Disk);
    TDocTable X(Faults, false);
    for (int32_t ID = 1; ID <= 3; ++ID) InsertDoc(*X.M, ID, DocText(ID, Small));
    InsertDoc(*X.M, 4, DocText(4, Large));
    InsertDoc(*X.M, 5, DocText(5, Large));
    DeleteDoc(*X.M, 4);
  };
  std::map<int32_t, std::string> Before;
  for (int32_t ID : {1, 2, 3, 15}) Before[ID] = DocSummary(ID, Small);
  Before[5] = DocSummary(5, Large);
  struct TCase {
    const char* Name;
    std::function<void(TVXLTableManager&)> Write;
    int32_t ID;  // the row written, and its document's text
    size_t Size;
  };
  const TCase Cases[] = {
      {"insert over freed blocks", [&](TVXLTableManager& M) { InsertDoc(M, 20, DocText(20, Large)); }, 20, Large},
      {"update of a large document",
       [&](TVXLTableManager& M) { UpdateDoc(M, 5, DocText(21, Large + Large / 4)); }, 5, Large + Large / 4},
  };
  for (const TCase& C : Cases) {
    std::map<int32_t, std::string> After = Before;
    After[C.ID] = DocSummary(C.ID == 5 ? 21 : C.ID, C.Size);
    int64_t Clean = 0;
    {
      TVXLMemoryFileManager Disk;
      PrepareDocs(Disk);
      TVXLFaultFileManager Faults(Disk);
      TDocTable X(Faults, true);
      InsertDoc(*X.M, 15, DocText(15, Small));
      Faults.Mark();
      C.Write(*X.M);
      Clean = Faults.GetCount(TVXLFaultOp::Write);
      EXPECT_EQ(Docs(*X.M), After) << C.Name;
    }
    ASSERT_GT(Clean, 8) << C.Name;
    int64_t Failures = 0;
    for (int64_t N = 1; N <= Clean; ++N) {
      const std::string Label = std::string(C.Name) + ", failure at write " + std::to_string(N);
      TVXLMemoryFileManager Disk;
      PrepareDocs(Disk);
      {
        TVXLFaultFileManager Faults(Disk);
        TDocTable X(Faults, true);
        TVXLTableManager& M = *X.M;
        InsertDoc(M, 15, DocText(15, Small));
        Faults.Mark();
        Faults.FailAt(TVXLFaultOp::Write, N);
        bool Failed = false;
        try {
          C.Write(M);
        } catch (const EVXLException&) {
          Failed = true;
        }
        Faults.ClearPlan();
        // A failure past a write-out's commit point is none: the journal
        // completes the write-out.
        if (Failed) {
          ++Failures;
          EXPECT_EQ(M.GetRowCount(), static_cast<int32_t>(Before.size())) << Label;
          EXPECT_EQ(CheckTable(M), "") << Label;
          EXPECT_EQ(Docs(M), Before) << Label;
          // The table works on: the same write goes through now.
          EXPECT_NO_THROW(C.Write(M)) << Label;
        }
        EXPECT_EQ(Docs(M), After) << Label;
      }
      // What the files hold once the table is closed.
      TVXLFaultFileManager Again(Disk);
      TDocTable Check(Again, false);
      EXPECT_EQ(CheckTable(*Check.M), "") << Label;
      EXPECT_EQ(Docs(*Check.M), After) << Label;
    }
    // Failures in every write-out of the write, the later ones included.
    EXPECT_GT(Failures, Clean / 3) << C.Name;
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
    // has acknowledged its first commit: after a busy loop of the parent
    // that grows by round (work, not time: some milliseconds to a few tens).
    int32_t ID = 0;
    std::vector<int32_t> IDs;
    if (read(Pipe[0], &ID, sizeof ID) == sizeof ID) IDs.push_back(ID);
    Spin(4000000 + static_cast<uint64_t>(Round) * 10000000);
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
}  // namespace tablefault_test
}  // namespace vxl::test
