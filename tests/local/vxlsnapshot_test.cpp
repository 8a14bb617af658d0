// Lock and cache snapshots of a session: what they show, what they leave
// out, and a snapshot taken by another thread while the session works.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "local/execution/vxlstmtmgr.h"
#include "local/storage/vxltablefile.h"
#include "local/storage/vxltablemgr.h"
#include "local/vxlsessiontest.h"
#include "model/vxlcursor.h"

namespace vxl::test {
namespace snapshot_test {
namespace {

// Fixture with one table T of two rows, so that row numbers 1 and 2 exist for the tests that lock
// rows.
class Snapshot : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // A fatal failure in the base's SetUp leaves only that function. Without this check the lines
    // below would go on to use DB although it may never have been opened.
    if (HasFatalFailure()) return;
    Table = AddTable(*DB, "T");
    Run("INSERT INTO T (A, B) VALUES (1, 2)");
    Run("INSERT INTO T (A, B) VALUES (3, 4)");
  }
  // The cursor is declared after the statement and so is freed before it. A statement that returns
  // no cursor leaves C null, which is harmless.
  void Run(const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> St(DB->PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> C(St->Execute());
  }

  TVXLBaseTable* Table = nullptr;
};

TEST_F(Snapshot, ADatabaseLockAndARowLockShow) {
  TVXLTableManager& M = DB->GetTableManager(*Table);
  ASSERT_TRUE(M.LockRowWithRetry(this, 2, false));
  S->TakeLockSnapshot();
  // The snapshot may hold other locks as well, so the loop searches for the two wanted ones and
  // the flags are checked after it.
  bool SharedDatabase = false, Row = false;
  for (const TVXLLock& L : S->LockSnapshot()) {
    if (L.ObjectType == "Database" && L.ObjectName == "Db" && L.LockType == 1) SharedDatabase = true;
    if (L.LockType == 6) {
      Row = true;
      EXPECT_EQ(L.ObjectName, "T");
      EXPECT_EQ(L.Number, 2);
      EXPECT_EQ(L.ObjectType, "Table");
      EXPECT_EQ(GetSnapshotLockTypeName(L.LockType), "Row");
    }
    EXPECT_NE(L.DatabaseName, "Configuration");
  }
  EXPECT_TRUE(SharedDatabase);
  EXPECT_TRUE(Row);
  S->FreeLockSnapshot();
  EXPECT_TRUE(S->LockSnapshot().empty());
  M.UnlockRow(2);
  DB->ReleaseTableManager(M);
}

TEST_F(Snapshot, HitRatioRoundsToHundredthsAndIsZeroWithoutRequests) {
  TVXLTableManager& M = DB->GetTableManager(*Table);
  struct TCase {
    int64_t Hits, Misses, Ratio;
  };
  // The ratio is a fraction rounded to two decimals and scaled by 10000. 3 hits of 4 requests give
  // 0.75, so 7500; 2 of 3 give 0.667, rounded to 0.67, so 6700. Without requests the result is 0
  // instead of a division by zero.
  for (const TCase& C : {TCase{3, 1, 7500}, TCase{0, 0, 0}, TCase{2, 1, 6700}, TCase{1, 2, 3300}}) {
    TVXLTableFileManager& Rows = *M.GetRowsetManager();
    // The counters are overwritten, so the requests SetUp made don't count. This has to come
    // before the snapshot that reads them.
    Rows.Hits = C.Hits;
    Rows.Misses = C.Misses;
    S->TakeStatisticsSnapshot();
    // Without this flag the test would also pass on a snapshot that has no row entry for T.
    bool Found = false;
    for (const TVXLStatistics& St : S->StatisticsSnapshot()) {
      if (St.TableName != "T" || St.BufferMgr != "Row") continue;
      Found = true;
      EXPECT_EQ(St.HitRatio, C.Ratio) << C.Hits << " hits, " << C.Misses << " misses";
      EXPECT_EQ(St.Hits, C.Hits);
    }
    EXPECT_TRUE(Found);
    S->FreeStatisticsSnapshot();
  }
  DB->ReleaseTableManager(M);
}

TEST_F(Snapshot, TemporaryAndInformationTablesAreLeftOut) {
  Run("CREATE TEMPORARY TABLE Scratch (X INTEGER)");
  Run("INSERT INTO Scratch VALUES (1)");
  Run("SELECT * FROM Information.Tables");
  TVXLTableManager& M = DB->GetTableManager(*Table);
  S->TakeStatisticsSnapshot();
  // Shows that the snapshot had entries, so that the two absences checked in the loop mean
  // something.
  bool SawT = false;
  for (const TVXLStatistics& St : S->StatisticsSnapshot()) {
    EXPECT_NE(St.TableName, "Scratch");
    EXPECT_NE(St.TableName, "Tables");
    if (St.TableName == "T") SawT = true;
  }
  EXPECT_TRUE(SawT);
  S->FreeStatisticsSnapshot();
  DB->ReleaseTableManager(M);
}

// Another thread snapshots the session again and again while the session
// inserts rows and locks and unlocks them; the sanitizers watch.
TEST_F(Snapshot, ASnapshotFromAnotherThreadMeetsAWorkingSession) {
  std::atomic<bool> Done{false};
  // Counts finished rounds, raised only after both snapshots are freed. The main thread waits for
  // the first one for at most 30000 sleeps of 1 ms, so a reader that never starts can't hang the
  // test.
  std::atomic<int32_t> Taken{0};
  std::thread Reader([&] {
    while (!Done.load()) {
      S->TakeLockSnapshot();
      S->TakeStatisticsSnapshot();
      S->FreeLockSnapshot();
      S->FreeStatisticsSnapshot();
      ++Taken;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  // The session works only once the reader is under way, however late its
  // thread starts.
  for (int32_t I = 0; I < 30000 && Taken.load() == 0; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (int32_t I = 0; I < 100; ++I) {
    Run("INSERT INTO T (A, B) VALUES (" + std::to_string(I) + ", 0)");
    TVXLTableManager& M = DB->GetTableManager(*Table);
    for (int32_t Row = 1; Row <= 2; ++Row) M.LockRowWithRetry(this, Row, false);
    for (int32_t Row = 1; Row <= 2; ++Row) M.UnlockRow(Row);
    DB->ReleaseTableManager(M);
  }
  Done = true;
  // The reader uses S and the two atomics by reference, so it must have ended before this function
  // returns.
  Reader.join();
  EXPECT_GT(Taken.load(), 0);
}

// Only a whole session is described: not before Connect has finished, not
// once Disconnect has begun. The user is the name it logged in with.
TEST_F(Snapshot, OnlyAWholeSessionIsDescribed) {
  auto N = NewSession();
  TVXLSessionIdentity Id;
  EXPECT_FALSE(N->TakeIdentitySnapshot(Id));
  EXPECT_FALSE(N->TakeLockSnapshot());
  EXPECT_FALSE(N->TakeStatisticsSnapshot());
  N->Connect("host:7", "Whole", "A session");
  ASSERT_TRUE(N->TakeIdentitySnapshot(Id));
  EXPECT_EQ(Id.ID, N->SessionID());
  EXPECT_EQ(Id.Name, "Whole");
  EXPECT_EQ(Id.Description, "A session");
  EXPECT_EQ(Id.Process, "host:7");
  EXPECT_EQ(Id.User, "");
  N->Login("Administrator", DefaultAdministratorPassword);
  ASSERT_TRUE(N->TakeIdentitySnapshot(Id));
  EXPECT_EQ(Id.User, "Administrator");
  // Logging out ends the login but not the connection: the session is still described, with an
  // empty user.
  N->Logout();
  ASSERT_TRUE(N->TakeIdentitySnapshot(Id));
  EXPECT_EQ(Id.User, "");
  N->Disconnect();
  EXPECT_FALSE(N->TakeIdentitySnapshot(Id));
  EXPECT_FALSE(N->TakeLockSnapshot());
  // The take before it was refused, so this free has to cope with a session that holds no
  // snapshot.
  N->FreeLockSnapshot();
}

// A view in use shows its lock beside its table's.
TEST_F(Snapshot, AViewInUseShowsItsLock) {
  Run("CREATE VIEW V AS SELECT A FROM T");
  // Statement and cursor stay open until the end of the test, which keeps the view in use while
  // the snapshot is taken.
  std::unique_ptr<TVXLStatementManager> St(DB->PrepareStatement("SELECT * FROM V"));
  std::unique_ptr<TVXLCursor> C(St->Execute());
  ASSERT_TRUE(S->TakeLockSnapshot());
  bool View = false;
  for (const TVXLLock& L : S->LockSnapshot())
    if (L.ObjectType == "View" && L.ObjectName == "V" && L.LockType == 1) View = true;
  S->FreeLockSnapshot();
  EXPECT_TRUE(View);
}

}  // namespace
}  // namespace snapshot_test
}  // namespace vxl::test
