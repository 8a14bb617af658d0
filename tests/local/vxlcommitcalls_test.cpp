// What an autocommit INSERT costs at its commit, counted: the commit journal
// is not read while no other session or process took it since this
// session's last commit (the lock file's journal counter says so), and the
// table's write and transaction locks leave the lock file in one release.
// A commit made elsewhere in between is read, and written after. An
// autocommit UPDATE by key reads no table header at its start while the
// table's counter stood still, and its commit needs no look at the size
// of the files; a commit made elsewhere is read and seen.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/vxllockmgr.h"
#include "foundation/vxlosfilemgr.h"
#include "local/storage/vxlcommitjournal.h"
#include "local/storage/vxltablemgr.h"
#include "model/vxlcolumn.h"
#include "model/vxlcursor.h"
#include "model/vxlstmtmgr.h"
#include "sql/vxldatatype.h"
#include "vxlsessiontest.h"

namespace vxl::test {
namespace commitcalls_test {
namespace {

class CommitCalls : public SessionTest {
 protected:
  void SetUp() override {
    S = AdminSession("A");
    AddDatabase(*S, "Db", Folder.Path + "/db");
    D = static_cast<TVXLLocalDatabaseManager*>(S->OpenDatabase("Db", ltShared));
    Exec(*D, "CREATE TABLE T (ID INTEGER NOT NULL, B INTEGER, PRIMARY KEY (ID))");
    Insert.reset(D->PrepareStatement("INSERT INTO T (ID, B) VALUES (?, ?)"));
  }
  void TearDown() override {
    Insert.reset();
    if (D) {
      TVXLDatabaseManager* Db = D;
      S->CloseDatabase(Db);
    }
  }

  static void Exec(TVXLDatabaseManager& Db, const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> St(Db.PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> R(St->Execute());
  }
  int64_t Count() {
    std::unique_ptr<TVXLStatementManager> St(D->PrepareStatement("SELECT COUNT(*) FROM T"));
    std::unique_ptr<TVXLCursor> R(St->Execute());
    if (R->GetEof()) return -1;
    auto Row = R->CreateRow();
    R->GetCurrentRow(*Row, false);
    TVXLValue* V = Row->RowValues().GetValue(R->CursorColumns().GetColumn(0)->GetSourceColumn()->Index());
    const int64_t Result = V->GetIsNull() ? -2 : V->GetAsLargeInt();
    St->CloseResult(R.release());
    return Result;
  }
  // One autocommit INSERT of the prepared statement.
  void InsertRow(int32_t ID) {
    Insert->Params().GetValue(0)->SetAsInteger(ID);
    Insert->Params().GetValue(1)->SetAsInteger(ID * 10);
    std::unique_ptr<TVXLCursor> R(Insert->Execute());
  }

  TVXLTableManager& Manager() { return OpenTableManager(*D, "T"); }
  int64_t HeaderReads() { return HeaderReadsOf(Manager()); }
  int32_t ValueOf(int32_t ID) {
    std::unique_ptr<TVXLStatementManager> St(D->PrepareStatement("SELECT B FROM T WHERE ID = " + std::to_string(ID)));
    return FirstInteger(*St);
  }

  std::unique_ptr<TVXLLocalSessionManager> S;
  TVXLLocalDatabaseManager* D = nullptr;
  std::unique_ptr<TVXLStatementManager> Insert;
};

TEST_F(CommitCalls, AnAutocommitInsertReadsNoJournalAndReleasesItsTableLocksOnce) {
  ASSERT_NE(D->GetLockManager().GetChangeCounters(), nullptr) << "the test folder keeps no shared mapping";
  TVXLCommitJournal* Journal = D->GetCommitJournal();
  ASSERT_NE(Journal, nullptr);
  auto& LockFile = static_cast<TVXLOSFile&>(D->GetLockManager().GetLockFile()->GetFile());
  InsertRow(1);
  for (bool Force : {false, true}) {
    S->ForceBufferFlush = Force;
    for (int32_t ID = 2; ID <= 4; ++ID) {
      const int64_t ID64 = ID + (Force ? 10 : 0);
      const int64_t Reads = Journal->GetReadCount();
      const int64_t Locks = LockFile.GetHandleLockCalls();
      InsertRow(static_cast<int32_t>(ID64));
      EXPECT_EQ(Journal->GetReadCount() - Reads, 0) << (Force ? "forced" : "unforced") << ", row " << ID64;
      // The transaction lock and the write lock taken, one release of both.
      EXPECT_LE(LockFile.GetHandleLockCalls() - Locks, 3) << (Force ? "forced" : "unforced") << ", row " << ID64;
    }
  }
  S->ForceBufferFlush = false;
  EXPECT_EQ(Count(), 7);
}

TEST_F(CommitCalls, ACommitMadeElsewhereIsReadAndKept) {
  TVXLCommitJournal* Journal = D->GetCommitJournal();
  ASSERT_NE(Journal, nullptr);
  InsertRow(1);
  int32_t ID = 1, Rows = 1;
  for (const TSide& Side : Sides()) {
    ASSERT_TRUE(Side.Commit({"INSERT INTO T (ID, B) VALUES (" + std::to_string(100 + Rows) + ", 0)"})) << Side.Name;
    ++Rows;
    int64_t Reads = Journal->GetReadCount();
    InsertRow(++ID);
    ++Rows;
    EXPECT_GT(Journal->GetReadCount() - Reads, 0) << Side.Name;
    Reads = Journal->GetReadCount();
    InsertRow(++ID);
    ++Rows;
    EXPECT_EQ(Journal->GetReadCount() - Reads, 0) << Side.Name << ", alone again";
    // The other session's close emptied the journal under a new salt: the
    // two commits since went after its new header, not where this session
    // last wrote.
    EXPECT_EQ(Journal->CountCommits(), 2) << Side.Name;
    EXPECT_EQ(Count(), Rows) << Side.Name;
  }
}

TEST_F(CommitCalls, AnAutocommitUpdateByKeyReadsNoHeaderWhileNothingElseWasCommitted) {
  ASSERT_NE(D->GetLockManager().GetChangeCounters(), nullptr) << "the test folder keeps no shared mapping";
  for (int32_t ID = 1; ID <= 3; ++ID) InsertRow(ID);
  std::unique_ptr<TVXLStatementManager> Update(D->PrepareStatement("UPDATE T SET B = B + 1 WHERE ID = ?"));
  const auto UpdateRow = [&](int32_t ID) {
    Update->Params().GetValue(0)->SetAsInteger(ID);
    std::unique_ptr<TVXLCursor> R(Update->Execute());
  };
  UpdateRow(1);
  TVXLTableFileManager* Lead = Manager().GetFiles().front();
  ASSERT_NE(Lead, nullptr);
  for (bool Force : {false, true}) {
    S->ForceBufferFlush = Force;
    for (int32_t ID = 1; ID <= 3; ++ID) {
      const int64_t Reads = HeaderReads();
      UpdateRow(ID);
      EXPECT_EQ(HeaderReads() - Reads, 0) << (Force ? "forced" : "unforced") << ", row " << ID;
      // The size the commit left stands for the next one's.
      EXPECT_GE(Lead->GetKnownSize(), 0) << (Force ? "forced" : "unforced") << ", row " << ID;
    }
  }
  S->ForceBufferFlush = false;
  EXPECT_EQ(ValueOf(1), 13);
  EXPECT_EQ(ValueOf(2), 22);
  // Another session's commit moves the counter: the next update reads the
  // files and builds on that commit.
  for (const TSide& Side : Sides()) {
    ASSERT_TRUE(Side.Commit({"UPDATE T SET B = 100 WHERE ID = 2"})) << Side.Name;
    const int64_t Reads = HeaderReads();
    UpdateRow(2);
    EXPECT_GT(HeaderReads() - Reads, 0) << Side.Name;
    EXPECT_EQ(ValueOf(2), 101) << Side.Name;
    const int64_t Again = HeaderReads();
    UpdateRow(3);
    EXPECT_EQ(HeaderReads() - Again, 0) << Side.Name << ", alone again";
  }
  EXPECT_EQ(ValueOf(3), 32 + static_cast<int32_t>(Sides().size()));
}

// Freeing a statement asks whether the table can stay open for the next one
// (no block of its cache pinned): the answer must not cost a walk over the
// cache, whose size has nothing to do with the statement.
TEST_F(CommitCalls, FreeingAStatementWalksNoCachedBuffer) {
  D->StartTransaction({});
  for (int32_t ID = 1; ID <= 3000; ++ID) InsertRow(ID);
  D->Commit(true, false);
  EXPECT_EQ(Count(), 3000);  // every block of the table read into the cache
  auto Walked = [&] {
    int64_t N = 0;
    for (TVXLTableFileManager* F : Manager().GetFiles())
      if (F) N += F->PoolWalkSteps;
    return N;
  };
  const int64_t Before = Walked();
  for (int32_t I = 1; I <= 20; ++I) EXPECT_EQ(ValueOf(I * 7), I * 70);
  EXPECT_EQ(Walked() - Before, 0);
}

}  // namespace
}  // namespace commitcalls_test
}  // namespace vxl::test
