// Two processes whose statements hold one table while a routine or trigger
// of theirs writes a table the other holds, outside a transaction: each
// statement ends, waiting for the other where that wait can end, and one
// statement of a pair that hold what the other waits for gives up with the
// lock error (300) after a short budget instead of the whole lock wait.
//   - A query whose condition calls a routine that updates the queried
//     table, beside updates of a row the query never reads: the query's
//     walk lets its read lock go while the routine waits for the table, so
//     the update (which commits under the write lock) goes through; every
//     statement of both succeeds.
//   - Inserts into T1 and T2 whose AFTER INSERT triggers update the other
//     table: a statement either goes through with its trigger's write or
//     leaves nothing, and the counters the triggers keep match the rows that
//     went in.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "foundation/child_process.h"
#include "foundation/vxlerror.h"
#include "foundation/vxllockmgr.h"
#include "foundation/vxlosfilemgr.h"
#include "local/vxlsqlrows.h"
#include "local/vxltablemgrtest.h"
#include "model/vxlconfigobject.h"

namespace vxl::test {
namespace nestedlockwait_test {
namespace {

// Statements each process of a pair runs.
constexpr int32_t Statements = 12;

int64_t Value(TVXLLocalDatabaseManager& D, const std::string& SQL) {
  const std::string Text = SQLRows(D, SQL);
  return Text.empty() || Text == "NULL\n" ? -1 : std::stoll(Text);
}

// Runs SQL Statements times in a process of its own over Folder (a query's
// rows all read; an SQL ending in "(" takes a key of its own and 0 for
// each row), once the parent has both processes ready, so that they run
// side by side. Its exit code: the statements refused with 300, each
// within the short budget of a nested wait (one that had the whole lock
// wait ends the process with 200); 100 + the code of another error.
int RunSide(TChild& Self, const std::string& Folder, const std::string& SQL, int32_t Side) {
  TVXLOSFileManager OS;
  TGrantedTestDatabase X(OS, Folder);
  Value(X.DB, "SELECT COUNT(*) FROM One");
  Self.Send('r');
  if (!Self.Receive('g')) return 201;
  int Refused = 0;
  for (int32_t I = 0; I < Statements; ++I) {
    try {
      if (SQL.back() == '(')
        RunSQL(X.DB, SQL + std::to_string(1000 * Side + I) + ", 0)");
      else if (SQL.rfind("SELECT", 0) == 0)
        SQLRows(X.DB, SQL);
      else
        RunSQL(X.DB, SQL);
    } catch (const EVXLException& E) {
      if (E.ErrorCode() != LockErrorCode) return 100 + E.ErrorCode() % 100;
      // The budget the refused wait had, not the time it took.
      if (X.DB.GetLockManager().GetLastWaitMs() > NestedStatementLockWaitMs(7)) return 200;
      ++Refused;
    }
  }
  return Refused;
}

// Both sides of a pair over Folder; their refusals out.
void RunPair(const std::string& Folder, const std::string& A, const std::string& B, int& RefusedA, int& RefusedB) {
  TChild SideA([&](TChild& Self) { return RunSide(Self, Folder, A, 1); });
  TChild SideB([&](TChild& Self) { return RunSide(Self, Folder, B, 2); });
  ASSERT_TRUE(SideA.Receive('r'));
  ASSERT_TRUE(SideB.Receive('r'));
  SideA.Send('g');
  SideB.Send('g');
  RefusedA = SideA.Wait();
  RefusedB = SideB.Wait();
  ASSERT_TRUE(RefusedA >= 0 && RefusedA <= Statements) << "side A ended with " << RefusedA;
  ASSERT_TRUE(RefusedB >= 0 && RefusedB <= Statements) << "side B ended with " << RefusedB;
}

void CreateOne(TVXLLocalDatabaseManager& D) {
  RunSQL(D, "CREATE TABLE One (X INTEGER)");
  RunSQL(D, "INSERT INTO One VALUES (1)");
}

TEST(NestedLockWait, AQueryWhoseRoutineUpdatesItsTableAndAnUpdateOfAnotherRowBothEnd) {
  const std::string Folder = NewTestFolder("nestedwait");
  {
    TVXLOSFileManager OS;
    TGrantedTestDatabase X(OS, Folder);
    CreateOne(X.DB);
    RunSQL(X.DB, "CREATE TABLE K (ID INTEGER PRIMARY KEY, G INTEGER, V INTEGER)");
    RunSQL(X.DB, "CREATE INDEX KG ON K (G)");
    X.DB.StartTransaction({});
    for (int32_t I = 1; I <= 120; ++I)
      RunSQL(X.DB, "INSERT INTO K VALUES (" + std::to_string(I) + ", " + std::to_string(I <= 60 ? I : 100) + ", 0)");
    X.DB.Commit(true, false);
    RunSQL(X.DB,
           "CREATE FUNCTION Slow (X INTEGER) RETURNS INTEGER BEGIN DECLARE S STATEMENT; PREPARE S FROM 'UPDATE K "
           "SET V = V + 1 WHERE ID = ?'; EXECUTE S USING X; RETURN 1; END");
  }
  int RefusedA = -1, RefusedB = -1;
  ASSERT_NO_FATAL_FAILURE(RunPair(Folder, "SELECT ID FROM K WHERE G BETWEEN 1 AND 60 AND Slow(ID) > 0",
                                  "UPDATE K SET V = V + 1 WHERE ID = 100", RefusedA, RefusedB));
  std::printf("[ mix ] query: %d ok, %d refused; update: %d ok, %d refused\n", Statements - RefusedA, RefusedA,
              Statements - RefusedB, RefusedB);
  // No wait of this pair closes a ring: every statement goes through.
  EXPECT_EQ(RefusedA, 0);
  EXPECT_EQ(RefusedB, 0);
  TVXLOSFileManager OS;
  TGrantedTestDatabase X(OS, Folder);
  // Each query calls Slow once per row at least (a row is tested again
  // when another process's commit has the walk build its rows again).
  EXPECT_GE(Value(X.DB, "SELECT SUM(V) FROM K WHERE ID <= 60"), 60 * Statements);
  EXPECT_EQ(Value(X.DB, "SELECT V FROM K WHERE ID = 100"), Statements);
}

TEST(NestedLockWait, InsertsWhoseTriggersWriteEachOthersTableBothEnd) {
  const std::string Folder = NewTestFolder("nestedwait");
  {
    TVXLOSFileManager OS;
    TGrantedTestDatabase X(OS, Folder);
    CreateOne(X.DB);
    for (const char* T : {"T1", "T2"}) {
      RunSQL(X.DB, std::string("CREATE TABLE ") + T + " (ID INTEGER PRIMARY KEY, N INTEGER)");
      RunSQL(X.DB, std::string("INSERT INTO ") + T + " VALUES (0, 0)");
    }
    RunSQL(X.DB,
           "CREATE TRIGGER T1AI AFTER INSERT ON T1 BEGIN EXECUTE IMMEDIATE 'UPDATE T2 SET N = N + 1 WHERE ID = 0'; "
           "END");
    RunSQL(X.DB,
           "CREATE TRIGGER T2AI AFTER INSERT ON T2 BEGIN EXECUTE IMMEDIATE 'UPDATE T1 SET N = N + 1 WHERE ID = 0'; "
           "END");
  }
  int RefusedA = -1, RefusedB = -1;
  ASSERT_NO_FATAL_FAILURE(RunPair(Folder, "INSERT INTO T1 VALUES (", "INSERT INTO T2 VALUES (", RefusedA, RefusedB));
  std::printf("[ mix ] into T1: %d ok, %d refused; into T2: %d ok, %d refused\n", Statements - RefusedA, RefusedA,
              Statements - RefusedB, RefusedB);
  // Of two statements that hold what the other waits for one gives up, so
  // at least one of every such pair goes through.
  EXPECT_LT(RefusedA + RefusedB, 2 * Statements);
  TVXLOSFileManager OS;
  TGrantedTestDatabase X(OS, Folder);
  // Each insert that went in, and only those, left its trigger's write.
  EXPECT_EQ(Value(X.DB, "SELECT COUNT(*) FROM T1 WHERE ID > 0"), Statements - RefusedA);
  EXPECT_EQ(Value(X.DB, "SELECT COUNT(*) FROM T2 WHERE ID > 0"), Statements - RefusedB);
  EXPECT_EQ(Value(X.DB, "SELECT N FROM T2 WHERE ID = 0"), Statements - RefusedA);
  EXPECT_EQ(Value(X.DB, "SELECT N FROM T1 WHERE ID = 0"), Statements - RefusedB);
}

}  // namespace
}  // namespace nestedlockwait_test
}  // namespace vxl::test
