// Statements of one database that read a table of another database by
// qualification (Other.K), while another process or another session of this
// process changes that table's definition (columns added, dropped or moved,
// an index made): the session reads the other database's new definition
// and answers from it, or fails with a lock error while the change holds the
// table; it never stays locked out of the table for good.
#include <memory>
#include <string>
#include <vector>

#include "foundation/vxlerror.h"
#include "local/vxlsessiontest.h"
#include "local/vxlsqlrows.h"

namespace vxl::test {
namespace otherdatabase_test {
namespace {

class OtherDatabase : public SessionTest {
 protected:
  void SetUp() override {
    auto S = AdminSession("Setup");
    AddDatabase(*S, "Db", Folder.Path + "/db");
    AddDatabase(*S, "Other", Folder.Path + "/other");
    auto& O = *dynamic_cast<TVXLLocalDatabaseManager*>(S->OpenDatabase("Other", ltShared));
    RunSQL(O, "CREATE TABLE K (ID INTEGER PRIMARY KEY, A INTEGER, G INTEGER)");
    for (const char* I : {"1", "2", "3"})
      RunSQL(O, std::string("INSERT INTO K VALUES (") + I + ", " + I + "0, " + I + ")");
    TVXLDatabaseManager* P = &O;
    S->CloseDatabase(P);
    auto& D = *dynamic_cast<TVXLLocalDatabaseManager*>(S->OpenDatabase("Db", ltShared));
    RunSQL(D, "CREATE TABLE One (X INTEGER PRIMARY KEY)");
    RunSQL(D, "INSERT INTO One VALUES (2)");
    P = &D;
    S->CloseDatabase(P);
  }
};

// The answer of SQL on D as rows, or "error <code>".
std::string Answer(TVXLLocalDatabaseManager& D, const std::string& SQL) {
  try {
    return SQLRows(D, SQL);
  } catch (const EVXLException& E) {
    return "error " + std::to_string(E.ErrorCode());
  }
}

// The answer of St run again (its rows, or its rows affected), or "error
// <code>".
std::string RunAgain(TVXLStatementManager& St) {
  try {
    std::unique_ptr<TVXLCursor> C(St.Execute());
    return C ? CursorText(*C) : "rows " + std::to_string(St.GetRowsAffected()) + "\n";
  } catch (const EVXLException& E) {
    return "error " + std::to_string(E.ErrorCode());
  }
}

// Each change of K's definition, from another process or another session of
// this one, beside statements of every kind that read K through its
// qualifier: prepared afresh after the change, or kept prepared from before
// it when K is read by a sub-query only (it is opened when the statement
// first runs; a FROM table a kept statement holds keeps the change out). A
// statement answers from the new definition; one that names a column the
// change dropped fails as a statement naming a missing column does.
TEST_F(OtherDatabase, StatementsReadTheDefinitionAnotherSessionLeft) {
  struct TCase {
    const char* Name;
    std::string SQL;
    std::vector<std::string> Change;
    std::string Before, After;
    // K is read by a sub-query only: a statement kept prepared does not
    // hold it open (a FROM table it holds keeps the change out).
    bool KeepsTableFree;
  };
  const TCase Cases[] = {
      {"a column added", "SELECT ID, A FROM Other.K WHERE ID = 2", {"ALTER TABLE K ADD COLUMN Z INTEGER"}, "2|20\n",
       "2|20\n", false},
      {"every column, one added", "SELECT * FROM Other.K WHERE ID = 2",
       {"ALTER TABLE K ADD COLUMN Z INTEGER", "UPDATE K SET Z = 7"}, "2|20|2\n", "2|20|2|7\n", false},
      {"a column moved", "SELECT * FROM Other.K WHERE ID = 3", {"ALTER TABLE K ALTER COLUMN G MOVE TO 0"},
       "3|30|3\n", "3|3|30\n", false},
      {"an index made on the column searched", "SELECT ID FROM Other.K WHERE A = 30", {"CREATE INDEX KA ON K (A)"},
       "3\n", "3\n", false},
      {"a live result", "SELECT ID, A, G FROM Other.K WHERE G >= 2", {"ALTER TABLE K ADD COLUMN Z INTEGER"},
       "2|20|2\n3|30|3\n", "2|20|2\n3|30|3\n", false},
      {"a join with a table of the own database", "SELECT o.X, k.A FROM One o, Other.K k WHERE k.ID = o.X",
       {"ALTER TABLE K ADD COLUMN Z INTEGER", "ALTER TABLE K DROP COLUMN G"}, "2|20\n", "2|20\n", false},
      {"an update", "UPDATE Other.K SET A = A + 1 WHERE G = 1", {"ALTER TABLE K ALTER COLUMN A MOVE TO 2"},
       "rows 1\n", "rows 1\n", false},
      {"the column named dropped", "SELECT G FROM Other.K WHERE ID = 1", {"ALTER TABLE K DROP COLUMN G"}, "1\n",
       "error 401", false},
      {"a scalar sub-query, a column moved before the one it reads",
       "SELECT X, (SELECT A FROM Other.K WHERE K.G = o.X) AS A FROM One o", {"ALTER TABLE K ALTER COLUMN G MOVE TO 0"},
       "2|20\n", "2|20\n", true},
      {"an EXISTS sub-query, a column added before the ones it reads",
       "SELECT X FROM One o WHERE EXISTS (SELECT * FROM Other.K WHERE K.A = o.X * 10 AND K.G = 2)",
       {"ALTER TABLE K ADD COLUMN Z INTEGER", "UPDATE K SET Z = ID", "ALTER TABLE K ALTER COLUMN Z MOVE TO 1"}, "2\n", "2\n",
       true},
      {"an IN sub-query, an index made", "SELECT X FROM One WHERE X IN (SELECT G FROM Other.K WHERE A >= 20)",
       {"CREATE INDEX KA ON K (A)"}, "2\n", "2\n", true},
      {"the column a sub-query names dropped", "SELECT X, (SELECT MAX(G) FROM Other.K) AS M FROM One",
       {"ALTER TABLE K DROP COLUMN G"}, "2|3\n", "error 401", true},
  };
  const TSide OtherSides[] = {
      {"another process", [this](const std::vector<std::string>& SQL) { return CommitElsewhere(SQL, "Other"); }},
      {"a second session", [this](const std::vector<std::string>& SQL) { return CommitInSecondSession(SQL, "Other"); }},
  };
  for (const TSide& Side : OtherSides)
    for (const TCase& C : Cases)
      for (const bool Kept : {false, true}) {
        if (Kept && !C.KeepsTableFree) continue;
        SCOPED_TRACE(std::string(Side.Name) + ", " + C.Name + (Kept ? ", kept" : ", fresh"));
        // K made again as it began, in this process (the quicker way).
        ASSERT_TRUE(CommitInSecondSession(
            {"DROP TABLE K", "CREATE TABLE K (ID INTEGER PRIMARY KEY, A INTEGER, G INTEGER)",
             "INSERT INTO K VALUES (1, 10, 1)", "INSERT INTO K VALUES (2, 20, 2)", "INSERT INTO K VALUES (3, 30, 3)"},
            "Other"));
        auto S = AdminSession();
        auto& D = *dynamic_cast<TVXLLocalDatabaseManager*>(S->OpenDatabase("Db", ltShared));
        std::unique_ptr<TVXLStatementManager> St(D.PrepareStatement(C.SQL));
        EXPECT_EQ(RunAgain(*St), C.Before);
        // A statement that ran holds its tables until it is freed; the kept
        // one is prepared afresh and not run before the change.
        St.reset();
        if (Kept) St.reset(D.PrepareStatement(C.SQL));
        ASSERT_TRUE(Side.Commit(C.Change));
        if (!Kept) {
          try {
            St.reset(D.PrepareStatement(C.SQL));
          } catch (const EVXLException& E) {
            EXPECT_EQ("error " + std::to_string(E.ErrorCode()), C.After);
            TVXLDatabaseManager* P = &D;
            S->CloseDatabase(P);
            continue;
          }
        }
        EXPECT_EQ(RunAgain(*St), C.After);
        // Once more: nothing of the change is left to meet.
        if (C.After.rfind("error", 0) != 0) {
          EXPECT_EQ(RunAgain(*St), C.After);
        }
        St.reset();
        TVXLDatabaseManager* P = &D;
        S->CloseDatabase(P);
      }
}

// The changes one after another while one session keeps reading: each
// statement after a change answers from the new definition, also once the
// session closed and opened its own database in between.
TEST_F(OtherDatabase, ASessionFollowsChangeAfterChange) {
  const std::vector<std::string> Changes = {
      "ALTER TABLE K ADD COLUMN Z INTEGER",
      "ALTER TABLE K ALTER COLUMN A MOVE TO 0",
      "CREATE INDEX KA ON K (A)",
      "ALTER TABLE K DROP COLUMN Z",
      "DROP INDEX KA FROM K",
  };
  const TSide OtherSides[] = {
      {"another process", [this](const std::vector<std::string>& SQL) { return CommitElsewhere(SQL, "Other"); }},
      {"a second session", [this](const std::vector<std::string>& SQL) { return CommitInSecondSession(SQL, "Other"); }},
  };
  for (const TSide& Side : OtherSides) {
    SCOPED_TRACE(Side.Name);
    auto S = AdminSession();
    auto* D = dynamic_cast<TVXLLocalDatabaseManager*>(S->OpenDatabase("Db", ltShared));
    const std::string SQL = "SELECT ID, A FROM Other.K WHERE ID = 2";
    EXPECT_EQ(Answer(*D, SQL), "2|20\n");
    for (size_t I = 0; I < Changes.size(); ++I) {
      SCOPED_TRACE(Changes[I]);
      ASSERT_TRUE(Side.Commit({Changes[I]}));
      if (I % 2 == 1) {
        TVXLDatabaseManager* P = D;
        S->CloseDatabase(P);
        D = dynamic_cast<TVXLLocalDatabaseManager*>(S->OpenDatabase("Db", ltShared));
      }
      EXPECT_EQ(Answer(*D, SQL), "2|20\n");
    }
    TVXLDatabaseManager* P = D;
    S->CloseDatabase(P);
  }
}

}  // namespace
}  // namespace otherdatabase_test
}  // namespace vxl::test
