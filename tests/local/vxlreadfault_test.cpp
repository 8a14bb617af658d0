// Reads that fail (EIO) or come short while a statement runs: the statement
// either answers as it would have or raises the file error naming the file
// and the system's message, and the table stays as it was (after an error)
// or as the statement left it (after an answer). A failed read is never
// taken for an empty table, a missing row or a missing key.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/vxlmemfilemgr.h"
#include "local/execution/vxlstmtmgr.h"
#include "local/storage/vxltablecheck.h"
#include "local/vxlsqlrows.h"
#include "local/vxltablemgrtest.h"
#include "support/vxlfaultfilemgr.h"

namespace vxl::test {
namespace readfault_test {
namespace {

// T (ID primary key, X indexed) with three rows, and U, empty or (Filled)
// with two rows, one of them matching a row of T; the view TV of T.
void Prepare(TVXLLocalDatabaseManager& D, bool Filled) {
  RunSQL(D, "CREATE TABLE T (ID INTEGER PRIMARY KEY, X INTEGER)");
  RunSQL(D, "CREATE INDEX TX ON T (X)");
  RunSQL(D, "CREATE TABLE U (ID INTEGER PRIMARY KEY, X INTEGER)");
  for (const char* Row : {"1, 10", "2, 20", "3, 30"}) RunSQL(D, std::string("INSERT INTO T VALUES (") + Row + ")");
  if (Filled)
    for (const char* Row : {"2, 20", "4, 40"}) RunSQL(D, std::string("INSERT INTO U VALUES (") + Row + ")");
  RunSQL(D, "CREATE VIEW TV AS SELECT ID, X FROM T WHERE X >= 20");
}

// What Statement answers: a query's rows, "ok N" (rows affected) for the
// others, or "error <code>: <message>".
std::string Answer(TVXLLocalDatabaseManager& D, const std::string& Statement) {
  try {
    if (Statement.rfind("SELECT", 0) == 0) return SQLRows(D, Statement);
    std::unique_ptr<TVXLStatementManager> St(D.PrepareStatement(Statement));
    std::unique_ptr<TVXLCursor> C(St->Execute());
    return "ok " + std::to_string(St->GetRowsAffected());
  } catch (const EVXLException& E) {
    return "error " + std::to_string(E.ErrorCode()) + ": " + E.what();
  }
}

// The rows of T and U, by a scan and through each index, and the table
// checker's findings.
std::string Contents(TVXLLocalDatabaseManager& D) {
  std::string Out = Answer(D, "SELECT ID, X FROM T ORDER BY ID") + "by key " +
                    Answer(D, "SELECT COUNT(*), SUM(X) FROM T WHERE ID >= 0") + "by X " +
                    Answer(D, "SELECT COUNT(*), SUM(ID) FROM T WHERE X >= 0") + "U " +
                    Answer(D, "SELECT COUNT(*), SUM(X) FROM U") + "U by key " +
                    Answer(D, "SELECT COUNT(*), SUM(X) FROM U WHERE ID >= 0");
  for (const char* Name : {"T", "U"}) {
    TVXLTableManager& M = D.GetTableManager(D.FindTable(Name), false);
    for (const std::string& P : CheckTableFiles(M)) Out += std::string(Name) + ": " + P + "\n";
    M.Close(false);
  }
  return Out;
}

struct TStatement {
  const char* Name;
  std::string SQL;
};

const std::vector<TStatement> Statements = {
    {"a count", "SELECT COUNT(*), SUM(X) FROM T"},
    {"a look-up by key", "SELECT X FROM T WHERE ID = 2"},
    {"a look-up through the index", "SELECT ID FROM T WHERE X = 20"},
    {"an update of every row", "UPDATE T SET X = X + 1"},
    {"an update by key", "UPDATE T SET X = X + 1 WHERE ID = 2"},
    {"a delete by key", "DELETE FROM T WHERE ID = 2"},
    {"an insert", "INSERT INTO T VALUES (4, 40)"},
    {"INSERT ... SELECT", "INSERT INTO U SELECT ID, X FROM T"},
};

// Statements that read through joins, sub-queries, views, derived tables,
// groups and sorts, over T and the filled U.
const std::vector<TStatement> Shapes = {
    {"a join by key", "SELECT T.ID, U.X FROM T JOIN U ON U.ID = T.ID"},
    {"an outer join through the index", "SELECT U.ID, T.ID FROM U LEFT OUTER JOIN T ON T.X = U.X"},
    {"a correlated EXISTS", "SELECT ID FROM T WHERE EXISTS (SELECT * FROM U WHERE U.X = T.X)"},
    {"NOT IN", "SELECT ID FROM T WHERE X NOT IN (SELECT X FROM U)"},
    {"a correlated scalar sub-query", "SELECT ID, (SELECT MAX(X) FROM U WHERE U.ID >= T.ID) FROM T"},
    {"a view", "SELECT ID FROM TV WHERE X < 30"},
    {"a view joined", "SELECT TV.ID, U.ID FROM TV JOIN U ON U.X = TV.X"},
    {"a DISTINCT derived table joined", "SELECT x.ID FROM T x JOIN (SELECT DISTINCT X FROM U) d ON d.X = x.X"},
    {"GROUP BY", "SELECT X / 20, COUNT(*) FROM T GROUP BY X / 20"},
    {"DISTINCT", "SELECT DISTINCT X / 20 FROM T"},
    {"ORDER BY through the index", "SELECT ID FROM T ORDER BY X DESC"},
    {"an UPDATE with a sub-query", "UPDATE T SET X = X + 1 WHERE EXISTS (SELECT * FROM U WHERE U.ID = T.ID)"},
    {"an UPDATE from a correlated sub-query", "UPDATE T SET X = (SELECT MAX(X) FROM U WHERE U.ID > T.ID) WHERE ID > 1"},
    {"a DELETE with a sub-query", "DELETE FROM T WHERE X IN (SELECT X FROM U)"},
};

// How the reads fail: from the Nth on, Count of them (0: every later one),
// with EIO or short.
struct TFault {
  const char* Name;
  int64_t Count;
  bool Short;
};

const std::vector<TFault> Faults = {
    {"one failing read", 1, false},
    {"three failing reads", 3, false},
    {"every read failing", 0, false},
    {"every read short", 0, true},
};

// The files whose reads fail, by the end of their names.
const std::vector<std::string> FaultedFiles = {".VXLTbl", ".VXLIdx", ""};

// A database in memory, reached through a fault manager, made and T and U
// read once (so that the statement re-reads what it needs, as a warm
// session does).
struct TOpened {
  explicit TOpened(bool Filled) : Faults(Disk), X(Faults, "") {
    Prepare(X.DB, Filled);
    Answer(X.DB, "SELECT COUNT(*) FROM T");
    Answer(X.DB, "SELECT COUNT(*) FROM U");
  }
  TVXLMemoryFileManager Disk;
  TVXLFaultFileManager Faults;
  TGrantedTestDatabase X;
};

// Each statement with the reads of the table files failing or coming short
// from each of the reads of its clean run on: it answers as the clean run
// did, or with the file error; the tables are then as after the clean run,
// or as before it; the same statement then goes through.
void AnswersRightOrFails(const std::vector<TStatement>& List, bool Filled, const std::vector<TFault>& Kinds,
                         const std::vector<std::string>& FileSets) {
  for (const TStatement& S : List)
    for (const std::string& Files : FileSets) {
      SCOPED_TRACE(std::string(S.Name) + ", reads of " + (Files.empty() ? "every file" : Files));
      std::string Before, CleanAnswer, After;
      int64_t Reads = 0;
      {
        TOpened O(Filled);
        Before = Contents(O.X.DB);
        O.Faults.Mark();
        O.Faults.FailReadsAt(0, 0, false, Files);
        CleanAnswer = Answer(O.X.DB, S.SQL);
        Reads = O.Faults.GetReads();
        After = Contents(O.X.DB);
      }
      ASSERT_EQ(CleanAnswer.rfind("error", 0), std::string::npos) << CleanAnswer;
      for (const TFault& F : Kinds) {
        int32_t Failed = 0;
        for (int64_t N = 1; N <= Reads; ++N) {
          const std::string Label = std::string(F.Name) + " from read " + std::to_string(N);
          TOpened O(Filled);
          O.Faults.Mark();
          O.Faults.FailReadsAt(N, F.Count, F.Short, Files);
          const std::string Got = Answer(O.X.DB, S.SQL);
          const bool Faulted = O.Faults.GetFaultedReads() > 0;
          O.Faults.ClearPlan();
          if (Got.rfind("error", 0) == 0) {
            ++Failed;
            EXPECT_TRUE(Faulted) << Label;
            EXPECT_NE(Got.find("error 600: Vexalon Error #600 File manager error (Cannot read the file "), std::string::npos)
                << Label << ": " << Got;
            EXPECT_NE(Got.find(Files), std::string::npos) << Label << ": " << Got;
            EXPECT_EQ(Contents(O.X.DB), Before) << Label;
            EXPECT_EQ(Answer(O.X.DB, S.SQL), CleanAnswer) << Label;
          } else {
            EXPECT_EQ(Got, CleanAnswer) << Label;
          }
          EXPECT_EQ(Contents(O.X.DB), After) << Label;
        }
        // A fault may fall on a read the statement can do without (a short
        // read of bytes past those it asks for), but not every one does.
        if (Reads > 0) {
          EXPECT_GT(Failed, 0) << F.Name;
        }
      }
    }
}

TEST(ReadFaults, AStatementAnswersRightOrFailsWithTheFileError) {
  AnswersRightOrFails(Statements, false, Faults, FaultedFiles);
}

// Reads that fail under a join's walk, a sub-query's, a view's or a derived
// table's, or a group's or sort's work table, are never taken for a row that
// does not match, a sub-query with no rows or the end of a walk.
TEST(ReadFaultsUnderJoins, JoinsSubQueriesViewsAndGroupsAnswerRightOrFail) {
  AnswersRightOrFails(Shapes, true, {{"one failing read", 1, false}, {"every read short", 0, true}}, {""});
}

}  // namespace
}  // namespace readfault_test
}  // namespace vxl::test
