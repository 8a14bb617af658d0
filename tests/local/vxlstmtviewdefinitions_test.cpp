// Statements prepared before another process or another session changes a
// table under a view or derived table that one of their sub-queries reads
// (a column dropped, added or moved), or drops and makes again that view or
// a sub-query's table: the statement is compiled again before it runs and
// answers from the definitions of the moment, its parameters keeping their
// values; it never reads the view's rows through the column numbers of the
// table's old definition (a wrong NULL, a row binding error, a crash).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "local/execution/vxlstmtmgr.h"
#include "local/vxlsessiontest.h"
#include "local/vxlsqlrows.h"
#include "model/vxlcursor.h"

namespace vxl::test {
namespace stmtviewdefinitions_test {
namespace {

class StatementViewDefinitions : public DatabaseTest {
 protected:
  // K: ID, A, G, X2; One: the groups 1 and 2; VG: an updateable view of
  // K without A; VN: a view of VG; VS: a grouped (not updateable) view.
  void MakeTables() {
    for (const char* SQL : {"DROP VIEW VN", "DROP VIEW VG", "DROP VIEW VS", "DROP TABLE K"}) {
      try {
        RunSQL(*DB, SQL);
      } catch (const EVXLException&) {
      }
    }
    RunSQL(*DB, "CREATE TABLE K (ID INTEGER PRIMARY KEY, A INTEGER, G INTEGER, X2 INTEGER)");
    for (const char* Row : {"1, 10, 1, 100", "2, 20, 1, 300", "3, 30, 2, 200"})
      RunSQL(*DB, std::string("INSERT INTO K VALUES (") + Row + ")");
    RunSQL(*DB, "CREATE VIEW VG AS SELECT ID, G, X2 FROM K");
    RunSQL(*DB, "CREATE VIEW VN AS SELECT ID, G, X2 FROM VG WHERE ID > 0");
    RunSQL(*DB, "CREATE VIEW VS AS SELECT G, MAX(X2) AS M FROM K GROUP BY G");
  }
  void SetUp() override {
    DatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    RunSQL(*DB, "CREATE TABLE One (X INTEGER PRIMARY KEY)");
    RunSQL(*DB, "INSERT INTO One VALUES (1)");
    RunSQL(*DB, "INSERT INTO One VALUES (2)");
  }
  // Runs St: its rows as CursorText gives them, "count <n>" for a
  // statement without rows, or "error <code>".
  static std::string Answer(TVXLStatementManager& St) {
    try {
      std::unique_ptr<TVXLCursor> C(St.Execute());
      return C ? CursorText(*C) : "count " + std::to_string(St.GetRowsAffected());
    } catch (const EVXLException& E) {
      return "error " + std::to_string(E.ErrorCode());
    }
  }
};

struct TCase {
  const char* Name;
  std::string SQL;  // one parameter: the lowest X of One to answer for
  std::vector<std::string> Change;
  std::string Want;
};

const TCase Cases[] = {
    {"a scalar sub-query of an updateable view, a column of its table dropped",
     "SELECT (SELECT MAX(X2) FROM VG WHERE G = o.X) FROM One o WHERE o.X >= ? ORDER BY o.X",
     {"ALTER TABLE K DROP COLUMN A"}, "300\n200\n"},
    {"IN over an updateable view, a column of its table dropped",
     "SELECT o.X FROM One o WHERE o.X >= ? AND o.X IN (SELECT G FROM VG WHERE X2 > 250)",
     {"ALTER TABLE K DROP COLUMN A"}, "1\n"},
    {"COUNT over an updateable view, a column moved before the ones it reads",
     "SELECT (SELECT COUNT(*) FROM VG WHERE X2 >= 200) FROM One o WHERE o.X = ?",
     {"ALTER TABLE K ALTER COLUMN X2 MOVE TO 1"}, "2\n"},
    {"a view of a view, a column added before the ones it reads",
     "SELECT (SELECT SUM(X2) FROM VN WHERE G = o.X) FROM One o WHERE o.X >= ? ORDER BY o.X",
     {"ALTER TABLE K DROP COLUMN X2", "ALTER TABLE K ADD COLUMN X2 INTEGER", "UPDATE K SET X2 = ID * 7",
      "DROP VIEW VN", "DROP VIEW VG", "CREATE VIEW VG AS SELECT ID, G, X2 FROM K",
      "CREATE VIEW VN AS SELECT ID, G, X2 FROM VG WHERE ID > 0"},
     "21\n21\n"},
    {"a grouped view in EXISTS, a column of its table dropped",
     "SELECT o.X FROM One o WHERE o.X >= ? AND EXISTS (SELECT * FROM VS WHERE VS.G = o.X AND VS.M > 250)",
     {"ALTER TABLE K DROP COLUMN A"}, "1\n"},
    {"a derived table in a scalar sub-query, a column of its table dropped",
     "SELECT (SELECT MAX(d.X2) FROM (SELECT G, X2 FROM K) d WHERE d.G = o.X) FROM One o WHERE o.X >= ? ORDER BY o.X",
     {"ALTER TABLE K DROP COLUMN A"}, "300\n200\n"},
    {"a view in a derived table in IN, a column moved",
     "SELECT o.X FROM One o WHERE o.X >= ? AND o.X IN (SELECT d.G FROM (SELECT G, X2 FROM VG) d WHERE d.X2 < 250)",
     {"ALTER TABLE K ALTER COLUMN G MOVE TO 1"}, "1\n2\n"},
    {"an UPDATE whose EXISTS reads an updateable view, a column dropped",
     "UPDATE One SET X = X WHERE X >= ? AND EXISTS (SELECT * FROM VG WHERE VG.G = One.X AND VG.X2 > 250)",
     {"ALTER TABLE K DROP COLUMN A"}, "count 1"},
    {"a DELETE whose IN reads a derived table, a column dropped",
     "DELETE FROM One WHERE X < ? AND X IN (SELECT d.G FROM (SELECT G, X2 FROM K) d WHERE d.X2 > 1000)",
     {"ALTER TABLE K DROP COLUMN A"}, "count 0"},
    {"the view dropped and made again with other columns",
     "SELECT (SELECT MAX(X2) FROM VG WHERE G = o.X) FROM One o WHERE o.X >= ? ORDER BY o.X",
     {"DROP VIEW VN", "DROP VIEW VG", "CREATE VIEW VG AS SELECT ID, ID AS G, G AS X2 FROM K"}, "1\n1\n"},
    {"the view made again over other rows, IN",
     "SELECT o.X FROM One o WHERE o.X >= ? AND o.X IN (SELECT G FROM VG)",
     {"DROP VIEW VN", "DROP VIEW VG", "CREATE VIEW VG AS SELECT ID, X2 AS G FROM K"}, ""},
};

TEST_F(StatementViewDefinitions, APreparedStatementReadsViewsAndDerivedTablesOfItsSubQueriesAsTheyStandNow) {
  for (const TSide& Side : Sides()) {
    for (const TCase& C : Cases) {
      SCOPED_TRACE(std::string(Side.Name) + ": " + C.Name);
      MakeTables();
      std::unique_ptr<TVXLStatementManager> St(DB->PrepareStatement(C.SQL));
      St->Params().GetValue(0)->SetAsInteger(1);
      ASSERT_TRUE(Side.Commit(C.Change));
      EXPECT_EQ(Answer(*St), C.Want);
      // Run again, it answers the same from the tree compiled the first time.
      EXPECT_EQ(Answer(*St), C.Want);
    }
  }
}

// A statement whose sub-query's table is dropped fails as one naming a
// missing table does; once the table is back it answers again, its
// parameter keeping the value it was given.
TEST_F(StatementViewDefinitions, AStatementWhoseSubQueryTableIsDroppedAnswersOnceTheTableIsBack) {
  for (const TSide& Side : Sides()) {
    SCOPED_TRACE(Side.Name);
    MakeTables();
    std::unique_ptr<TVXLStatementManager> St(DB->PrepareStatement(
        "SELECT o.X, (SELECT MAX(X2) FROM K WHERE K.G = o.X) FROM One o WHERE o.X >= ? ORDER BY o.X"));
    St->Params().GetValue(0)->SetAsInteger(2);
    EXPECT_EQ(Answer(*St), "2|200\n");
    St.reset(DB->PrepareStatement(
        "SELECT o.X, (SELECT MAX(X2) FROM K WHERE K.G = o.X) FROM One o WHERE o.X >= ? ORDER BY o.X"));
    St->Params().GetValue(0)->SetAsInteger(2);
    ASSERT_TRUE(Side.Commit({"DROP VIEW VN", "DROP VIEW VG", "DROP VIEW VS", "DROP TABLE K"}));
    EXPECT_EQ(Answer(*St), "error 401");
    EXPECT_EQ(Answer(*St), "error 401");
    ASSERT_TRUE(Side.Commit({"CREATE TABLE K (ID INTEGER PRIMARY KEY, X2 INTEGER, G INTEGER)",
                             "INSERT INTO K VALUES (1, 50, 2)", "INSERT INTO K VALUES (2, 60, 1)"}));
    EXPECT_EQ(Answer(*St), "2|50\n");
    ASSERT_EQ(St->Params().GetCount(), 1);
    St->Params().GetValue(0)->SetAsInteger(1);
    EXPECT_EQ(Answer(*St), "1|60\n2|50\n");
  }
}

}  // namespace
}  // namespace stmtviewdefinitions_test
}  // namespace vxl::test
