// Row locks and row state between sessions and processes; transactions,
// table-level updates and statement marks.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/vxlmemfilemgr.h"
#include "foundation/vxlosfilemgr.h"
#include "local/vxlstoragefixture.h"
#include "local/vxltablemgrtest.h"
#include "support/vxlthreadstate.h"

namespace vxl::test {
namespace tablelock_test {
namespace {

// One session's view of the shared table Items(ID primary key, Name).
struct TSession {
  TSession(TVXLFileManager& FM, const std::string& Folder = "") : Db(FM, Folder) {
    Items = &Db.AddTable("Items", 1, {{"ID", DataTypeInteger}, {"Name", DataTypeCharacter, SubTypeVarChar, 20}});
    Db.AddKey(*Items, "ItemsPK", ctPrimaryKey, {"ID"});
    Db.Finish(*Items);
    M = &Db.Open(*Items);
  }
  std::unique_ptr<TVXLTableRow> Find(int32_t ID) {
    std::unique_ptr<TVXLTableRow> Row = M->NewRowBuffer();
    Row->GetValue(1)->SetAsInteger(ID);
    return M->FindRowByKey(*Row, 0) ? std::move(Row) : nullptr;
  }
  TTestDatabase Db;
  TVXLBaseTable* Items;
  TVXLTableManager* M;
};

// In-memory files that log each wait for a byte range: how many, and the
// time each was given. A wait ends at once as if its time had passed, so
// that a wait of minutes costs nothing and a wait that should not happen
// shows in the count, not in the clock.
struct TWaitLog {
  int32_t Waits = 0;
  std::chrono::milliseconds LastTimeout{0};
};

class TWaitLoggingFile : public TVXLMemoryFile {
 public:
  TWaitLoggingFile(TVXLFileManager& Manager, TWaitLog& Log) : TVXLMemoryFile(Manager), Log_(Log) {}
  bool LockRangeWait(int64_t Offset, int64_t Length, const TVXLFileStream* Owner, TWaitClock::time_point Deadline,
                     const std::atomic<bool>*) override {
    ++Log_.Waits;
    Log_.LastTimeout = std::chrono::ceil<std::chrono::milliseconds>(Deadline - TWaitClock::now());
    return LockRange(Offset, Length, Owner);
  }

 private:
  TWaitLog& Log_;
};

class TWaitLoggingFileManager : public TVXLMemoryFileManager {
 public:
  std::unique_ptr<TVXLFile> CreateFileObject() override { return std::make_unique<TWaitLoggingFile>(*this, Log); }
  TWaitLog Log;
};

TEST(TableRowLocks, ConflictBetweenSessionsAfterTheRetriesAndAtOnceForAnotherOwner) {
  TWaitLoggingFileManager FM;
  TSession A(FM), B(FM);
  TInserted R = InsertRow(*A.M, {{"ID", "1"}});
  int Owner1 = 0, Owner2 = 0;
  EXPECT_TRUE(A.M->LockRow(&Owner1, R.RowNo, R.Stamp, R.Version, false, false, false));
  EXPECT_FALSE(A.M->LockRow(&Owner1, R.RowNo, R.Stamp, R.Version, false, false, false)) << "held already";

  // Retries of the same session would wait 10 x 10 minutes.
  A.Db.Session.RecordLockRetryCount = 10;
  A.Db.Session.RecordLockWaitTime = 600000;
  const int32_t WaitsBefore = FM.Log.Waits;
  ExpectVXLError(1005, "Cannot lock the row in the table Items", [&] {
    A.M->LockRow(&Owner2, R.RowNo, R.Stamp, R.Version, false, false, false);
  });
  EXPECT_EQ(FM.Log.Waits, WaitsBefore) << "same session: no retries";

  // Another session waits once, for its retries times their wait.
  B.Db.Session.RecordLockRetryCount = 4;
  B.Db.Session.RecordLockWaitTime = 600000;
  ExpectVXLError(1005, "Cannot lock the row", [&] {
    B.M->LockRow(&Owner1, R.RowNo, R.Stamp, R.Version, false, false, false);
  });
  EXPECT_EQ(FM.Log.Waits, WaitsBefore + 1);
  EXPECT_LE(FM.Log.LastTimeout, std::chrono::minutes(40)) << "4 retries of 10 minutes";
  EXPECT_GT(FM.Log.LastTimeout, std::chrono::minutes(39));
  EXPECT_FALSE(B.M->IsRowLocked(R.RowNo, true)) << "a failed lock leaves no entry";

  A.M->UnlockRow(R.RowNo);
  EXPECT_TRUE(B.M->LockRow(&Owner1, R.RowNo, R.Stamp, R.Version, false, false, false));
  B.M->UnlockAllRows();
}

// In-memory files whose waits for a byte range tell when they begin; the
// wait itself is the real one.
class TWaitSignallingFile : public TVXLMemoryFile {
 public:
  TWaitSignallingFile(TVXLFileManager& Manager, std::atomic<int32_t>& Begun) : TVXLMemoryFile(Manager), Begun_(Begun) {}
  bool LockRangeWait(int64_t Offset, int64_t Length, const TVXLFileStream* Owner, TWaitClock::time_point Deadline,
                     const std::atomic<bool>* Stop) override {
    ++Begun_;
    return TVXLMemoryFile::LockRangeWait(Offset, Length, Owner, Deadline, Stop);
  }

 private:
  std::atomic<int32_t>& Begun_;
};

class TWaitSignallingFileManager : public TVXLMemoryFileManager {
 public:
  std::unique_ptr<TVXLFile> CreateFileObject() override { return std::make_unique<TWaitSignallingFile>(*this, Begun); }
  std::atomic<int32_t> Begun{0};
};

// A wait for a row held by a session that never lets it go (its client has
// gone) ends at the waiting session's stop request, asked while it waits or
// before, with 1005 as when the retries run out; those add up to days here,
// so the wait ending at all shows it (nothing is timed).
TEST(TableRowLocks, AWaitForARowEndsAtItsSessionsStopRequest) {
  for (bool AskedBefore : {false, true}) {
    SCOPED_TRACE(AskedBefore);
    TWaitSignallingFileManager FM;
    TSession A(FM), B(FM);
    TInserted R = InsertRow(*A.M, {{"ID", "1"}});
    int Owner = 0;
    ASSERT_TRUE(A.M->LockRow(&Owner, R.RowNo, R.Stamp, R.Version, false, false, false));
    B.Db.Session.RecordLockRetryCount = 1000000;
    B.Db.Session.RecordLockWaitTime = 1000;
    if (AskedBefore) B.Db.Session.RequestStop();
    const int32_t Before = FM.Begun.load();
    int32_t Code = -1;
    std::thread Waiter([&] {
      try {
        B.M->LockRow(&Owner, R.RowNo, R.Stamp, R.Version, false, false, false);
        Code = 0;
      } catch (const EVXLException& E) {
        Code = E.ErrorCode();
      }
    });
    if (!AskedBefore) {
      while (FM.Begun.load() == Before) std::this_thread::yield();
      B.Db.Session.RequestStop();
    }
    Waiter.join();
    EXPECT_EQ(Code, 1005);
    EXPECT_EQ(FM.Begun.load(), AskedBefore ? Before : Before + 1) << "a stop asked before waits for nothing";
    EXPECT_FALSE(B.M->IsRowLocked(R.RowNo, true));
    // Once the request is withdrawn, the row is had as soon as it is free.
    B.Db.Session.ClearStopRequest();
    A.M->UnlockRow(R.RowNo);
    EXPECT_TRUE(B.M->LockRow(&Owner, R.RowNo, R.Stamp, R.Version, false, false, false));
    B.M->UnlockAllRows();
  }
}

// A row let go while another session waits for it is taken at the release,
// not only when the wait between two retries has passed: here ten minutes,
// which only the release can end before the test's time limit.
TEST(TableRowLocks, AWaiterTakesARowSoonAfterItsRelease) {
  TVXLMemoryFileManager FM;
  TSession A(FM), B(FM);
  TInserted R = InsertRow(*A.M, {{"ID", "1"}});
  int Owner = 0;
  ASSERT_TRUE(A.M->LockRow(&Owner, R.RowNo, R.Stamp, R.Version, false, false, false));
  B.Db.Session.RecordLockRetryCount = 2;
  B.Db.Session.RecordLockWaitTime = 600000;
  // Let go once the waiter is asleep in its wait (the bound only keeps a
  // waiter that never sleeps from hanging the test).
  const pid_t Waiter = CurrentThreadId();
  std::thread Releaser([&] {
    for (int32_t I = 0; I < 30000 && ThreadState(Waiter) != 'S'; ++I)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    A.M->UnlockRow(R.RowNo);
  });
  bool Locked = false;
  try {
    Locked = B.M->LockRow(&Owner, R.RowNo, R.Stamp, R.Version, false, false, false);
  } catch (...) {
    Releaser.join();
    throw;
  }
  Releaser.join();
  EXPECT_TRUE(Locked);
  B.M->UnlockAllRows();
}

TEST(TableRowLocks, DeletedSlotReusedGives1007AndChangesGive1008WithDetection) {
  TVXLMemoryFileManager FM;
  TSession A(FM), B(FM);
  TInserted R = InsertRow(*A.M, {{"ID", "1"}});
  // B caches the row; A updates it.
  std::unique_ptr<TVXLTableRow> Cached = B.Find(1);
  ASSERT_TRUE(Cached);
  std::unique_ptr<TVXLTableRow> Row = A.Find(1);
  Row->GetValue(2)->SetAsString("changed");
  int32_t Version = Row->GetVersion();
  A.M->UpdateRow(nullptr, *Row, R.RowNo, R.Stamp, Version);

  EXPECT_NO_THROW(B.M->CheckRow(R.RowNo, Cached->GetStamp(), Cached->GetVersion(), false, false))
      << "without change detection only the stamp counts";
  B.Db.Session.RecordChangeDetection = true;
  ExpectVXLError(1008, "The row has been modified since last cached for the table Items",
                 [&] { B.M->CheckRow(R.RowNo, Cached->GetStamp(), Cached->GetVersion(), false, false); });
  int Owner = 0;
  ExpectVXLError(1008, "", [&] {
    B.M->LockRow(&Owner, R.RowNo, Cached->GetStamp(), Cached->GetVersion(), false, false, false);
  });
  EXPECT_FALSE(B.M->IsRowLocked(R.RowNo, true)) << "the lock taken before 1008 is released";

  // A deletes the row and a new insert takes its slot.
  A.M->DeleteRow(nullptr, *Row, R.RowNo, R.Stamp, Version);
  TInserted Again = InsertRow(*A.M, {{"ID", "2"}});
  ASSERT_EQ(Again.RowNo, R.RowNo) << "the slot is reused";
  ExpectVXLError(1007, "The row has been deleted since last cached for the table Items",
                 [&] { B.M->CheckRow(R.RowNo, Cached->GetStamp(), Cached->GetVersion(), false, false); });
}

TEST(TableRowLocks, OptimisticUpdateOfAChangedRowFailsEvenWithoutDetection) {
  TVXLMemoryFileManager FM;
  TSession A(FM), B(FM);
  TInserted R = InsertRow(*A.M, {{"ID", "1"}});
  std::unique_ptr<TVXLTableRow> Cached = B.Find(1);
  std::unique_ptr<TVXLTableRow> Row = A.Find(1);
  Row->GetValue(2)->SetAsString("first");
  int32_t Version = Row->GetVersion();
  A.M->UpdateRow(nullptr, *Row, R.RowNo, R.Stamp, Version);
  B.Db.Session.RecordLockProtocol = lpOptimistic;
  Cached->GetValue(2)->SetAsString("second");
  int32_t Old = Cached->GetVersion();
  ExpectVXLError(1008, "", [&] { B.M->UpdateRow(nullptr, *Cached, R.RowNo, R.Stamp, Old); });
  EXPECT_EQ(ColumnValues(*B.M, "Name"), std::vector<std::string>{"first"});
}

// An update without an edit lock of its own (an SQL UPDATE) waits for a row
// another session is editing, and is refused when the edit outlasts the
// retries; the edit then keeps its row.
TEST(TableRowLocks, PessimisticUpdateWithoutAnEditLockRespectsAnotherSessionsLock) {
  TVXLMemoryFileManager FM;
  TSession A(FM), B(FM);
  TInserted R = InsertRow(*A.M, {{"ID", "1"}});
  int Editor = 0;
  ASSERT_TRUE(A.M->LockRow(&Editor, R.RowNo, R.Stamp, R.Version, false, false, false));
  ASSERT_EQ(B.Db.Session.RecordLockProtocol, lpPessimistic);
  B.Db.Session.RecordLockRetryCount = 3;
  B.Db.Session.RecordLockWaitTime = 10;
  std::unique_ptr<TVXLTableRow> Row = B.Find(1);
  Row->GetValue(2)->SetAsString("from B");
  int32_t Version = Row->GetVersion();
  ExpectVXLError(1005, "Cannot lock the row", [&] { B.M->UpdateRow(nullptr, *Row, R.RowNo, R.Stamp, Version); });
  EXPECT_EQ(ColumnValues(*A.M, "Name"), std::vector<std::string>{"<null>"});
  A.M->UnlockRow(R.RowNo);
  Version = Row->GetVersion();
  B.M->UpdateRow(nullptr, *Row, R.RowNo, R.Stamp, Version);
  EXPECT_EQ(ColumnValues(*A.M, "Name"), std::vector<std::string>{"from B"});
  EXPECT_FALSE(B.M->IsRowLocked(R.RowNo, true)) << "the update's own lock is gone with it";
}

TEST(TableTransactions, RowsWrittenInATransactionStayLockedAndCommitTogether) {
  TVXLMemoryFileManager FM;
  TSession A(FM), B(FM);
  A.Db.DB.StartTransaction({});
  TInserted R = InsertRow(*A.M, {{"ID", "1"}});
  EXPECT_TRUE(A.M->IsRowLocked(R.RowNo, true));
  int Owner = 0;
  ExpectVXLError(1005, "", [&] { B.M->LockRow(&Owner, R.RowNo, R.Stamp, R.Version, false, false, false); });
  EXPECT_EQ(B.Find(1), nullptr) << "not committed yet";
  A.Db.DB.Commit(false, false);
  EXPECT_NE(B.Find(1), nullptr) << "the other session sees the committed row through the change counter";
  EXPECT_TRUE(B.M->LockRow(&Owner, R.RowNo, R.Stamp, R.Version, false, false, false));
  B.M->UnlockAllRows();
}

TEST(TableTransactions, RollbackAndStatementMarks) {
  TVXLMemoryFileManager FM;
  TSession A(FM);
  InsertRow(*A.M, {{"ID", "1"}});
  A.Db.DB.StartTransaction({});
  InsertRow(*A.M, {{"ID", "2"}});
  A.Db.DB.MarkStatement();
  InsertRow(*A.M, {{"ID", "3"}});
  std::unique_ptr<TVXLTableRow> One = A.Find(1);
  int32_t Version = One->GetVersion();
  One->GetValue(2)->SetAsString("gone");
  A.M->UpdateRow(nullptr, *One, One->GetRowNo(), One->GetStamp(), Version);
  A.Db.DB.RollbackStatement();
  EXPECT_EQ(ColumnValues(*A.M, "ID"), (std::vector<std::string>{"1", "2"})) << "the statement alone is undone";
  EXPECT_EQ(ColumnValues(*A.M, "Name"), (std::vector<std::string>{"<null>", "<null>"}));
  EXPECT_EQ(A.Find(3), nullptr) << "its keys too";
  InsertRow(*A.M, {{"ID", "4"}});
  A.Db.DB.Commit(false, false);
  EXPECT_EQ(ColumnValues(*A.M, "ID"), (std::vector<std::string>{"1", "2", "4"}));
  A.Db.DB.StartTransaction({});
  InsertRow(*A.M, {{"ID", "5"}});
  A.Db.DB.Rollback();
  EXPECT_EQ(ColumnValues(*A.M, "ID"), (std::vector<std::string>{"1", "2", "4"}));
}

// The rows a transaction appends are listed as runs: another session is
// refused every one of them, also one that the transaction edited on its
// own (taken out of the run and put back), and rows appended again after a
// statement was undone; the commit frees them all.
TEST(TableTransactions, AppendedRowsStayLockedAsARunThroughEditsAndStatementRollback) {
  TVXLMemoryFileManager FM;
  TSession A(FM), B(FM);
  A.Db.DB.StartTransaction({});
  std::vector<TInserted> Rows;
  for (int32_t ID = 1; ID <= 40; ++ID) Rows.push_back(InsertRow(*A.M, {{"ID", std::to_string(ID)}}));
  A.Db.DB.MarkStatement();
  for (int32_t ID = 41; ID <= 60; ++ID) InsertRow(*A.M, {{"ID", std::to_string(ID)}});
  A.Db.DB.RollbackStatement();
  for (int32_t ID = 61; ID <= 70; ++ID) Rows.push_back(InsertRow(*A.M, {{"ID", std::to_string(ID)}}));
  EXPECT_LT(A.M->TransactionRowLocks.Count(), 8) << "runs, not an entry per row";

  // An edit of a row inside the run by the transaction itself.
  int Editor = 0;
  const TInserted& Middle = Rows[19];
  // Held by the transaction already: the edit takes that lock over (True:
  // the edit holds it now and must let go of it), and gives it back when it
  // lets go.
  EXPECT_TRUE(A.M->LockRow(&Editor, Middle.RowNo, Middle.Stamp, Middle.Version, false, false, true));
  EXPECT_TRUE(A.M->RowLocks.Count() == 1 && A.M->RowLocks.Lock(0).RowID == Middle.RowNo);
  A.M->UnlockRow(Middle.RowNo);
  EXPECT_EQ(A.M->RowLocks.Count(), 0);

  int Owner = 0;
  for (const TInserted& R : Rows) {
    EXPECT_TRUE(A.M->IsRowLocked(R.RowNo, true)) << R.RowNo;
    ExpectVXLError(1005, "", [&] { B.M->LockRow(&Owner, R.RowNo, R.Stamp, R.Version, false, false, false); });
  }
  A.Db.DB.Commit(false, false);
  EXPECT_EQ(A.M->TransactionRowLocks.RowCount(), 0);
  for (const int32_t ID : {1, 20, 70}) {
    std::unique_ptr<TVXLTableRow> Now = B.Find(ID);
    ASSERT_TRUE(Now) << ID;
    EXPECT_TRUE(B.M->LockRow(&Owner, Now->GetRowNo(), Now->GetStamp(), Now->GetVersion(), false, false, false));
  }
  B.M->UnlockAllRows();
}

TEST(TableTransactions, TableLevelUpdate) {
  TVXLMemoryFileManager FM;
  TSession A(FM), B(FM);
  A.M->EndUpdate();  // without BeginUpdate: nothing
  A.M->BeginUpdate();
  InsertRow(*A.M, {{"ID", "1"}});
  InsertRow(*A.M, {{"ID", "2"}});
  EXPECT_EQ(B.Find(1), nullptr);
  A.M->EndUpdate();
  EXPECT_NE(B.Find(2), nullptr);
  A.M->BeginUpdate();
  InsertRow(*A.M, {{"ID", "3"}});
  A.M->CancelUpdate();
  EXPECT_EQ(ColumnValues(*A.M, "ID"), (std::vector<std::string>{"1", "2"}));
}

TEST(TableTransactions, SecondProcessSeesCommittedRow) {
  TempFolder Dir;
  TVXLOSFileManager FM;
  TSession A(FM, Dir.Folder());
  InsertRow(*A.M, {{"ID", "1"}});
  const pid_t Child = fork();
  if (Child == 0) {
    int Code = 1;
    try {
      TVXLOSFileManager ChildFM;
      TSession C(ChildFM, Dir.Folder());
      InsertRow(*C.M, {{"ID", "2"}});
      Code = C.Find(1) ? 0 : 2;
    } catch (...) {
      Code = 3;
    }
    _exit(Code);
  }
  int Status = 0;
  waitpid(Child, &Status, 0);
  ASSERT_TRUE(WIFEXITED(Status));
  ASSERT_EQ(WEXITSTATUS(Status), 0);
  EXPECT_NE(A.Find(2), nullptr);
  EXPECT_EQ(A.M->GetRowCount(), 2);
}

// The system's byte-range calls on the row file and the ranges held there
// while one transaction updates Count rows: every row's lock kept to the
// end, then released by the commit.
struct TRowLockWork {
  int64_t Calls = 0;        // lock, unlock and test calls, commit included
  int32_t HeldRanges = 0;   // on the row file before the commit
  int32_t HeldAfterCommit = 0;
};

TRowLockWork UpdateInOneTransaction(TSession& S, int32_t Count) {
  auto& File = dynamic_cast<TVXLOSFile&>(S.M->RowsetManager->GetFile()->GetFile());
  const int64_t Before = File.GetHandleLockCalls();
  S.Db.DB.StartTransaction({});
  std::unique_ptr<TVXLTableRow> Row = S.M->NewRowBuffer();
  for (int32_t RowNo = 1; RowNo <= Count; ++RowNo) {
    EXPECT_TRUE(S.M->ReadRow(RowNo, *Row));
    Row->GetValue(2)->SetAsString("u");
    int32_t Version = Row->GetVersion();
    S.M->UpdateRow(nullptr, *Row, RowNo, Row->GetStamp(), Version);
  }
  TRowLockWork W;
  W.HeldRanges = File.GetLockCount();
  S.Db.DB.Commit(false, false);
  W.Calls = File.GetHandleLockCalls() - Before;
  W.HeldAfterCommit = File.GetLockCount();
  return W;
}

void InsertRows(TSession& S, int32_t Count) {
  S.Db.DB.StartTransaction({});
  for (int32_t ID = 1; ID <= Count; ++ID) InsertRow(*S.M, {{"ID", std::to_string(ID)}});
  S.Db.DB.Commit(false, false);
}

// Each byte-range call costs the system a walk over the ranges held on the
// file: a transaction's row locks must neither add a range per row nor make
// a call per row beyond a fixed number, or n row locks cost n^2.
TEST(TableRowLocks, ATransactionsRowLocksCostLinearWorkAndFewRanges) {
  TempFolder Dir;
  TVXLOSFileManager FM;
  TSession S(FM, Dir.Folder());
  InsertRows(S, 4000);
  const TRowLockWork Small = UpdateInOneTransaction(S, 1000);
  const TRowLockWork Large = UpdateInOneTransaction(S, 4000);
  EXPECT_LE(Large.Calls, 4 * Small.Calls) << "at most linear in the rows locked";
  EXPECT_LE(Large.Calls, Small.Calls + 64) << "the rows past the first few cost no call";
  EXPECT_LE(Large.HeldRanges, Small.HeldRanges + 8) << "the held ranges do not grow with the rows";
  EXPECT_LT(Large.HeldRanges, 1000);
  EXPECT_EQ(Small.HeldAfterCommit, Large.HeldAfterCommit) << "the commit releases them all";
}

// Another session's edit lock inside the span a big transaction holds stays
// its own: the transaction stops at that row, and the other rows it holds
// stop the other session in turn until it commits.
TEST(TableRowLocks, ABigTransactionStillMeetsAnotherSessionsEditLock) {
  TempFolder Dir;
  TVXLOSFileManager FM;
  TSession A(FM, Dir.Folder()), B(FM, Dir.Folder());
  InsertRows(A, 1200);
  int Editor = 0;
  std::unique_ptr<TVXLTableRow> Edited = B.Find(900);
  ASSERT_TRUE(Edited);
  const int32_t EditedRow = Edited->GetRowNo();
  ASSERT_TRUE(B.M->LockRow(&Editor, EditedRow, Edited->GetStamp(), Edited->GetVersion(), false, false, false));
  A.Db.DB.StartTransaction({});
  std::unique_ptr<TVXLTableRow> Row = A.M->NewRowBuffer();
  int32_t Failed = 0;
  for (int32_t RowNo = 1; RowNo <= 1200; ++RowNo) {
    ASSERT_TRUE(A.M->ReadRow(RowNo, *Row));
    Row->GetValue(2)->SetAsString("a");
    int32_t Version = Row->GetVersion();
    try {
      A.M->UpdateRow(nullptr, *Row, RowNo, Row->GetStamp(), Version);
    } catch (const EVXLException& E) {
      EXPECT_EQ(E.ErrorCode(), 1005);
      Failed = RowNo;
    }
  }
  EXPECT_EQ(Failed, EditedRow) << "only the edited row is refused";
  std::unique_ptr<TVXLTableRow> Other = B.Find(100);
  int Owner = 0;
  ExpectVXLError(1005, "", [&] {
    B.M->LockRow(&Owner, Other->GetRowNo(), Other->GetStamp(), Other->GetVersion(), false, false, false);
  });
  A.Db.DB.Commit(false, false);
  Other = B.Find(100);
  EXPECT_TRUE(B.M->LockRow(&Owner, Other->GetRowNo(), Other->GetStamp(), Other->GetVersion(), false, false, false));
  B.M->UnlockAllRows();
}

// The same between processes, at the size of a big statement: one row of a
// 100,000-row update that another process edits stops the update there.
TEST(TableRowLocks, OneRowOfAHundredThousandRowUpdateConflictsWithAnotherProcessesEditLock) {
  constexpr int32_t Rows = 100000;
  constexpr int32_t EditedID = 77777;
  TempFolder Dir;
  {
    TVXLOSFileManager LoadFM;
    TSession Load(LoadFM, Dir.Folder());
    InsertRows(Load, Rows);
  }
  int Ready[2], Done[2];
  ASSERT_EQ(pipe(Ready), 0);
  ASSERT_EQ(pipe(Done), 0);
  const pid_t Child = fork();
  if (Child == 0) {
    char Byte = 1;
    try {
      TVXLOSFileManager ChildFM;
      TSession B(ChildFM, Dir.Folder());
      std::unique_ptr<TVXLTableRow> Row = B.Find(EditedID);
      int Editor = 0;
      if (!Row || !B.M->LockRow(&Editor, Row->GetRowNo(), Row->GetStamp(), Row->GetVersion(), false, false, false))
        Byte = 2;
      // The edit lock is held (the session open) until the parent is done.
      if (write(Ready[1], &Byte, 1) != 1) _exit(4);
      if (read(Done[0], &Byte, 1) != 1) _exit(5);
    } catch (...) {
      Byte = 3;
      if (write(Ready[1], &Byte, 1) != 1) _exit(4);
    }
    _exit(0);
  }
  char Byte = 0;
  ASSERT_EQ(read(Ready[0], &Byte, 1), 1);
  ASSERT_EQ(Byte, 1) << "the child took its edit lock";
  TVXLOSFileManager FM;
  TSession A(FM, Dir.Folder());
  const int32_t EditedRow = A.Find(EditedID)->GetRowNo();
  A.Db.DB.StartTransaction({});
  std::unique_ptr<TVXLTableRow> Row = A.M->NewRowBuffer();
  std::vector<int32_t> Refused;
  for (int32_t RowNo = 1; RowNo <= Rows; ++RowNo) {
    if (!A.M->ReadRow(RowNo, *Row)) break;
    Row->GetValue(2)->SetAsString("a");
    int32_t Version = Row->GetVersion();
    try {
      A.M->UpdateRow(nullptr, *Row, RowNo, Row->GetStamp(), Version);
    } catch (const EVXLException& E) {
      if (E.ErrorCode() != 1005) throw;
      Refused.push_back(RowNo);
    }
  }
  A.Db.DB.Commit(false, false);
  Byte = 0;
  EXPECT_EQ(write(Done[1], &Byte, 1), 1);
  int Status = 0;
  waitpid(Child, &Status, 0);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
  EXPECT_EQ(Refused, std::vector<int32_t>{EditedRow});
  std::unique_ptr<TVXLTableRow> Kept = A.Find(EditedID);
  EXPECT_TRUE(Kept->GetValue(2)->GetIsNull()) << "the edited row was not written";
}

}  // namespace
}  // namespace tablelock_test
}  // namespace vxl::test
