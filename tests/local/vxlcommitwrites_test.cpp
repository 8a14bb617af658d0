// What an autocommit INSERT writes, counted through the fault-injecting
// file manager: each table file's header once per commit, after the file's
// blocks (the journal tells a torn commit, not the header's flag). A write
// of the commit that fails, each one in turn, loses no acknowledged row: the
// session, another process and the table checker then see the row wholly
// there or, when the statement failed, wholly not. The same holds when the
// disk refuses every write from one of the commit on, for good: whatever
// the statement answers is what everyone finds.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "local/storage/vxltablecheck.h"
#include "local/storage/vxltablemgr.h"
#include "local/vxlfaultsessiontest.h"
#include "local/vxlsqlrows.h"
#include "model/vxlstmtmgr.h"
#include "support/vxlfaultfilemgr.h"

namespace vxl::test {
namespace commitwrites_test {
namespace {

class CommitWrites : public FaultSessionTest {
 protected:
  // T(ID primary key, B indexed): a row file and an index file of two
  // indexes; one row so that the table is open and its caches warm.
  void SetUp() override {
    OpenThroughFaults([](TVXLDatabaseManager& D) {
      ExecuteIn(D, "CREATE TABLE T (ID INTEGER NOT NULL, B INTEGER, PRIMARY KEY (ID))");
      ExecuteIn(D, "CREATE INDEX TB ON T (B)");
    });
    Insert.reset(DB->PrepareStatement("INSERT INTO T (ID, B) VALUES (?, ?)"));
    InsertRow(1);
  }
  void TearDown() override {
    Insert.reset();
    FaultSessionTest::TearDown();
  }
  void InsertRow(int32_t ID) {
    Insert->Params().GetValue(0)->SetAsInteger(ID);
    Insert->Params().GetValue(1)->SetAsInteger(ID * 10);
    std::unique_ptr<TVXLCursor> R(Insert->Execute());
  }
  // The rows by a scan, by the primary key and by the index on B.
  static std::string View(TVXLDatabaseManager& Db) {
    auto& D = dynamic_cast<TVXLLocalDatabaseManager&>(Db);
    return SQLRows(D, "SELECT COUNT(*), SUM(ID), SUM(B) FROM T") +
           SQLRows(D, "SELECT COUNT(*), SUM(ID) FROM T WHERE ID > -1000000") +
           SQLRows(D, "SELECT COUNT(*), SUM(ID) FROM T WHERE B > -1000000");
  }
  // Another process sees Expected, and the table checker finds the files
  // sound.
  bool OtherProcessSees(const std::string& Expected) {
    return InChildProcess("Other", [&](TVXLDatabaseManager& Db) {
      if (View(Db) != Expected) return 10;
      auto& D = dynamic_cast<TVXLLocalDatabaseManager&>(Db);
      TVXLTableManager& Other = D.GetTableManager(D.FindTable("T"), false);
      const bool Sound = CheckTableFiles(Other).empty();
      Other.Close(false);
      return Sound ? 0 : 11;
    });
  }
  static std::string ViewOf(int64_t Count, int64_t Sum) {
    const std::string Both = std::to_string(Count) + "|" + std::to_string(Sum);
    return Both + "|" + std::to_string(Sum * 10) + "\n" + Both + "\n" + Both + "\n";
  }

  std::unique_ptr<TVXLStatementManager> Insert;
};

TEST_F(CommitWrites, AnAutocommitInsertWritesEachTableFileHeaderOnce) {
  TVXLTableManager& M = OpenTableManager(*DB, "T");
  const std::string RowFile = M.GetRowsetManager()->GetFullFileName();
  const std::string IndexFile = M.GetIndexManager()->GetFullFileName();
  int32_t ID = 1;
  for (const bool Force : {false, true}) {
    SCOPED_TRACE(Force ? "forced" : "unforced");
    S->ForceBufferFlush = Force;
    for (int32_t I = 0; I < 3; ++I) {
      Faults->Mark();
      InsertRow(++ID);
      EXPECT_EQ(Faults->GetWritesAt(RowFile, 0), 1) << "row " << ID;
      EXPECT_EQ(Faults->GetWritesAt(IndexFile, 0), 1) << "row " << ID;
      // The row ahead of the records, the records, the index page and the
      // two headers in place, the done record.
      EXPECT_EQ(Faults->GetCount(TVXLFaultOp::Write), 6) << "row " << ID;
    }
  }
  S->ForceBufferFlush = false;
  EXPECT_EQ(View(*DB), ViewOf(ID, int64_t{ID} * (ID + 1) / 2));
}

// Each write of the commit fails in turn (the disk refuses it once): a
// failure before the commit point fails the statement and leaves nothing;
// one in place is completed from the journal, the statement acknowledged.
// Either way the headers end without their write-in-progress flag, and this
// session, another process and the checker agree on what is there.
TEST_F(CommitWrites, AWriteThatFailsLeavesTheRowWhollyThereOrWhollyNot) {
  int32_t Next = 1;
  int64_t Count = 1, Sum = 1;
  for (const bool Force : {false, true}) {
    S->ForceBufferFlush = Force;
    int32_t Failed = 0, Completed = 0;
    for (int64_t N = 1; N <= 7; ++N) {
      SCOPED_TRACE(std::string(Force ? "forced" : "unforced") + ", write " + std::to_string(N) + " fails");
      const int32_t ID = ++Next;
      Faults->Mark();
      Faults->FailAt(TVXLFaultOp::Write, N);
      bool Acknowledged = true;
      try {
        InsertRow(ID);
      } catch (const EVXLException&) {
        Acknowledged = false;
      }
      if (Faults->HasFired()) ++(Acknowledged ? Completed : Failed);
      Faults->ClearPlan();
      if (Acknowledged) {
        ++Count;
        Sum += ID;
      }
      const std::string Expected = ViewOf(Count, Sum);
      ASSERT_EQ(View(*DB), Expected) << (Acknowledged ? "acknowledged" : "failed");
      TVXLTableManager& M = OpenTableManager(*DB, "T");
      EXPECT_FALSE(M.GetRowsetManager()->WriteInProgress);
      EXPECT_FALSE(M.GetIndexManager()->WriteInProgress);
      EXPECT_TRUE(OtherProcessSees(Expected));
    }
    // Both sides of the commit point were hit.
    EXPECT_GT(Failed, 0);
    EXPECT_GT(Completed, 0);
  }
}

// The rows of T the test expects, by ID, with their B.
using TRows = std::map<int32_t, int32_t>;

std::string ViewOfRows(const TRows& Rows) {
  int64_t SumID = 0, SumB = 0;
  for (const auto& [ID, B] : Rows) {
    SumID += ID;
    SumB += B;
  }
  const std::string Both = std::to_string(Rows.size()) + "|" + std::to_string(SumID);
  return Both + "|" + std::to_string(SumB) + "\n" + Both + "\n" + Both + "\n";
}

// Every write from the Nth of a commit on fails, for good (a device gone
// bad), for each N of each kind of write: a statement that reports failure
// leaves nothing, one that reports success is there, for this session once
// the disk writes again, for another process and for the table checker.
// While the disk still refuses writes a read gives the right rows or an
// error, never other rows. A transaction whose COMMIT failed is still open
// and is rolled back.
TEST_F(CommitWrites, WritesThatFailForGoodLeaveTheStatementWhollyThereOrWhollyNot) {
  struct TCase {
    const char* Name;
    // Runs the statement on row ID (raises when it fails); Apply makes the
    // same change to the expected rows.
    std::function<void(int32_t ID)> Run;
    std::function<void(TRows&, int32_t ID)> Apply;
    bool NeedsRow = false;  // row ID is inserted before the statement
  };
  const TCase Cases[] = {
      {"a prepared INSERT", [this](int32_t ID) { InsertRow(ID); },
       [](TRows& R, int32_t ID) { R[ID] = ID * 10; }},
      {"an INSERT of constants",
       [this](int32_t ID) {
         RunSQL(*DB, "INSERT INTO T VALUES (" + std::to_string(ID) + ", " + std::to_string(ID * 10) + ")");
       },
       [](TRows& R, int32_t ID) { R[ID] = ID * 10; }},
      {"an UPDATE of the indexed column",
       [this](int32_t) { RunSQL(*DB, "UPDATE T SET B = B + 1 WHERE ID = 1"); },
       [](TRows& R, int32_t) { ++R[1]; }},
      {"a DELETE",
       [this](int32_t ID) { RunSQL(*DB, "DELETE FROM T WHERE ID = " + std::to_string(ID)); },
       [](TRows& R, int32_t ID) { R.erase(ID); }, true},
      {"a transaction of an INSERT and an UPDATE",
       [this](int32_t ID) {
         DB->StartTransaction({});
         InsertRow(ID);
         RunSQL(*DB, "UPDATE T SET B = B + 1 WHERE ID = 1");
         DB->Commit(true, false);
       },
       [](TRows& R, int32_t ID) {
         R[ID] = ID * 10;
         ++R[1];
       }},
  };
  TRows Rows{{1, 10}};
  int32_t Next = 1;
  for (const bool Force : {false, true}) {
    S->ForceBufferFlush = Force;
    for (const TCase& C : Cases) {
      int32_t Failed = 0, Completed = 0;
      bool Fired = true;
      for (int64_t N = 1; Fired; ++N) {
        SCOPED_TRACE(std::string(C.Name) + (Force ? ", forced" : ", unforced") + ", writes fail from the " +
                     std::to_string(N) + "th on");
        ASSERT_LE(N, 40) << "the statement never ends its writes";
        const int32_t ID = ++Next;
        if (C.NeedsRow) {
          InsertRow(ID);
          Rows[ID] = ID * 10;
        }
        Faults->Mark();
        Faults->FailFrom(TVXLFaultOp::Write, N);
        bool Acknowledged = true;
        try {
          C.Run(ID);
        } catch (const EVXLException&) {
          Acknowledged = false;
        }
        Fired = Faults->HasFired();
        if (Fired) ++(Acknowledged ? Completed : Failed);
        TRows Changed = Rows;
        C.Apply(Changed, ID);
        const std::string Expected = ViewOfRows(Acknowledged ? Changed : Rows);
        // The transaction of a failed COMMIT sees its own changes.
        const bool Kept = DB->InTransaction();
        EXPECT_FALSE(Kept && Acknowledged);
        try {
          EXPECT_EQ(View(*DB), Kept ? ViewOfRows(Changed) : Expected) << "read while the disk refuses writes";
        } catch (const EVXLException&) {
        }
        Faults->ClearPlan();
        if (Kept) DB->Rollback();
        if (Acknowledged) Rows = Changed;
        ASSERT_EQ(View(*DB), Expected) << (Acknowledged ? "acknowledged" : "failed");
        EXPECT_TRUE(OtherProcessSees(Expected));
      }
      SCOPED_TRACE(std::string(C.Name) + (Force ? ", forced" : ", unforced"));
      // Both sides of the commit point were hit.
      EXPECT_GT(Failed, 0);
      EXPECT_GT(Completed, 0);
    }
  }
}

}  // namespace
}  // namespace commitwrites_test
}  // namespace vxl::test
