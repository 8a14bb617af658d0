// UPDATE and DELETE find their rows through an index when the condition
// bounds its key: the rows read grow with the rows in the key range, not
// with the table.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "local/execution/vxldmlmgr.h"
#include "local/execution/vxlstmtmgr.h"
#include "local/storage/vxllocalcursor.h"
#include "local/storage/vxlrowset.h"
#include "local/storage/vxltablemgr.h"
#include "local/vxlsessiontest.h"
#include "model/vxlcursor.h"

namespace vxl::test {
namespace dmlkey_test {
namespace {

class DmlByKey : public SessionTest {
 protected:
  TVXLLocalDatabaseManager* Open(TVXLLocalSessionManager& Session) {
    return dynamic_cast<TVXLLocalDatabaseManager*>(Session.OpenDatabase("Db", ltShared));
  }
  static void Run(TVXLLocalDatabaseManager& DB, const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> S(DB.PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> C(S->Execute());
  }
  // Rows keys 1..Rows through Insert (key and key % 10 as its two
  // parameters), in a scattered key order, so that the key order is not
  // the row order.
  static void InsertScattered(TVXLLocalDatabaseManager& DB, const std::string& Insert, int32_t Rows) {
    std::unique_ptr<TVXLStatementManager> St(DB.PrepareStatement(Insert));
    DB.StartTransaction({});
    for (int32_t I = 0; I < Rows; ++I) {
      const int32_t Key = (I * 7919) % Rows + 1;
      St->Params().GetValue(0)->SetAsInteger(Key);
      St->Params().GetValue(1)->SetAsInteger(Key % 10);
      St->Execute();
    }
    DB.Commit(true, false);
  }
};

TEST_F(DmlByKey, AKeyedConditionReadsOnlyItsKeyRange) {
  auto S = AdminSession();
  AddDatabase(*S, "Db", Folder.Path + "/db");
  TVXLLocalDatabaseManager* DB = Open(*S);
  ASSERT_NE(DB, nullptr);
  constexpr int32_t Rows = 2000;
  Run(*DB, "CREATE TABLE T (A INTEGER PRIMARY KEY, G INTEGER, B INTEGER, C VARCHAR(10))");
  Run(*DB, "CREATE INDEX ByG ON T (G)");
  InsertScattered(*DB, "INSERT INTO T VALUES (?, ?, 0, 'r')", Rows);

  struct TCase {
    const char* SQL;
    std::vector<std::optional<int32_t>> Args;  // nullopt: a NULL argument
    int32_t Affected;
    int32_t Visited;
  };
  const TCase Cases[] = {
      {"UPDATE T SET B = B + 1 WHERE A = ?", {1234}, 1, 1},
      {"UPDATE T SET B = B + 1 WHERE A = ?", {Rows + 5}, 0, 0},
      {"UPDATE T SET B = B + 1 WHERE A = ?", {std::nullopt}, 0, 0},
      {"UPDATE T SET B = B + 1 WHERE ? = A AND B >= 0", {77}, 1, 1},
      {"UPDATE T SET B = B + 1 WHERE A BETWEEN ? AND ?", {101, 150}, 50, 50},
      {"UPDATE T SET B = B + 1 WHERE A > ? AND A < ?", {100, 151}, 50, 52},
      {"UPDATE T SET B = B + 1 WHERE A >= ?", {Rows - 9}, 10, 10},
      {"UPDATE T SET B = B + 1 WHERE G = ? AND A <= 100", {3}, 10, Rows / 10},
      {"DELETE FROM T WHERE G = ? AND A > ?", {4, Rows - 10}, 1, Rows / 10},
      // Nothing to start from: every row is read.
      {"UPDATE T SET B = B + 1 WHERE B = ?", {-1}, 0, Rows - 1},
      {"UPDATE T SET B = B + 1 WHERE A = ? OR A = 5", {6}, 2, Rows - 1},
      {"UPDATE T SET B = B + 1 WHERE A <> ?", {1}, Rows - 2, Rows - 1},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.SQL);
    std::unique_ptr<TVXLStatementManager> Statement(DB->PrepareStatement(Case.SQL));
    auto* Dml = dynamic_cast<TVXLDmlManager*>(static_cast<TVXLLocalStatementManager&>(*Statement).ExecutionManager());
    ASSERT_NE(Dml, nullptr);
    for (size_t I = 0; I < Case.Args.size(); ++I) {
      TVXLValue* P = Statement->Params().GetValue(static_cast<int32_t>(I));
      if (Case.Args[I]) P->SetAsInteger(*Case.Args[I]);
      else P->SetNull(true);
    }
    Statement->Execute();
    EXPECT_EQ(Statement->GetRowsAffected(), Case.Affected);
    EXPECT_EQ(Dml->RowsVisited, Case.Visited);
  }

  // One prepared statement run again and again (one-row commits) reads one
  // row each time, and each run changes its own row.
  std::unique_ptr<TVXLStatementManager> Bump(DB->PrepareStatement("UPDATE T SET B = B + 100 WHERE A = ?"));
  auto* Dml = dynamic_cast<TVXLDmlManager*>(static_cast<TVXLLocalStatementManager&>(*Bump).ExecutionManager());
  ASSERT_NE(Dml, nullptr);
  for (int32_t Key : {10, 20, 10, 1999}) {
    SCOPED_TRACE(Key);
    DB->StartTransaction({});
    Bump->Params().GetValue(0)->SetAsInteger(Key);
    Bump->Execute();
    DB->Commit(true, false);
    EXPECT_EQ(Bump->GetRowsAffected(), 1);
    EXPECT_EQ(Dml->RowsVisited, 1);
  }
  std::unique_ptr<TVXLStatementManager> Check(DB->PrepareStatement("SELECT A, B FROM T WHERE A IN (10, 20, 1999)"));
  std::unique_ptr<TVXLCursor> C(Check->Execute());
  ASSERT_NE(C, nullptr);
  std::unique_ptr<TVXLCursorRow> Row = C->CreateRow();
  std::map<int32_t, int32_t> B;
  const int32_t ColA = C->CursorColumns().GetColumn(0)->GetSourceColumn()->Index();
  const int32_t ColB = C->CursorColumns().GetColumn(1)->GetSourceColumn()->Index();
  for (C->First(); !C->GetEof(); C->Next()) {
    C->GetCurrentRow(*Row, false);
    B[Row->RowValues().GetValue(ColA)->GetAsInteger()] = Row->RowValues().GetValue(ColB)->GetAsInteger();
  }
  // Each of them also took the +1 of the <> case, 1999 that of A >= ? too.
  EXPECT_EQ(B, (std::map<int32_t, int32_t>{{10, 201}, {20, 101}, {1999, 102}}));

  Bump.reset();
  Check.reset();
  C.reset();
  TVXLDatabaseManager* D = DB;
  S->CloseDatabase(D);
}

// A list of keys, written out or given by a query that reads no row of the
// statement's table, finds its rows by looking each key up: the rows read
// are the same at both table sizes. The answers are checked after each
// statement, NULLs, duplicates, absent keys and rows the update moves
// included.
TEST_F(DmlByKey, AKeyListOrKeyQueryLooksUpEachKey) {
  for (const int32_t Rows : {1000, 4000}) {
    SCOPED_TRACE(Rows);
    auto S = AdminSession();
    const std::string Name = "Db" + std::to_string(Rows);
    AddDatabase(*S, Name, Folder.Path + "/" + Name);
    auto* DB = dynamic_cast<TVXLLocalDatabaseManager*>(S->OpenDatabase(Name, ltShared));
    ASSERT_NE(DB, nullptr);
    Run(*DB, "CREATE TABLE T (A INTEGER PRIMARY KEY, G INTEGER, B INTEGER)");
    Run(*DB, "CREATE INDEX ByG ON T (G)");
    Run(*DB, "CREATE TABLE KS (K INTEGER)");
    InsertScattered(*DB, "INSERT INTO T VALUES (?, ?, 0)", Rows);
    // 20 to 29, twice, a NULL and two keys no row has.
    for (int32_t K = 20; K < 30; ++K)
      for (int32_t Twice = 0; Twice < 2; ++Twice) Run(*DB, "INSERT INTO KS VALUES (" + std::to_string(K) + ")");
    for (const std::string& K : {std::string("NULL"), std::string("-1"), std::to_string(Rows + 1)}) Run(*DB, "INSERT INTO KS VALUES (" + K + ")");
    const auto Count = [&](const std::string& Where) {
      std::unique_ptr<TVXLStatementManager> Q(DB->PrepareStatement("SELECT COUNT(*) FROM T WHERE " + Where));
      std::unique_ptr<TVXLCursor> C(Q->Execute());
      std::unique_ptr<TVXLCursorRow> Row = C->CreateRow();
      C->GetCurrentRow(*Row, false);
      const int32_t Col = C->CursorColumns().GetColumn(0)->GetSourceColumn()->Index();
      return Row->RowValues().GetValue(Col)->GetAsInteger();
    };

    struct TCase {
      const char* SQL;
      std::optional<int32_t> Arg;  // the one parameter, if any
      int32_t Affected;
      int32_t Visited;     // -1: every row of the table
      const char* After;   // the rows that meet it afterwards number Expect
      int32_t Expect;
    };
    const TCase Cases[] = {
        {"UPDATE T SET B = B + 1 WHERE A IN (5, 7, 5, -3, 9)", {}, 3, 3, "B = 1", 3},
        // A fraction finds no whole-number key.
        {"UPDATE T SET B = B + 1 WHERE A IN (2.5, 13)", {}, 1, 1, "B = 1 AND A IN (2, 3, 13)", 1},
        {"UPDATE T SET B = B + 1 WHERE A IN (?, 7, 8)", {7}, 2, 2, "B = 2 AND A = 7", 1},
        {"UPDATE T SET B = B + 1 WHERE A IN (?, 11)", {std::nullopt}, 1, 1, "B = 1 AND A = 11", 1},
        {"UPDATE T SET B = B + 10 WHERE A IN (SELECT K FROM KS)", {}, 10, 10, "B = 10", 10},
        {"UPDATE T SET B = B + 1 WHERE A IN (SELECT K FROM KS) AND G = 3", {}, 1, -10, "B = 11", 1},
        {"UPDATE T SET B = B + 1 WHERE A IN (SELECT K FROM KS) AND B = 10", {}, 9, 10, "B = 11", 10},
        // The update moves its rows to keys past the table's end: each
        // is changed once.
        {"UPDATE T SET A = A + 100000 WHERE A IN (SELECT K FROM KS WHERE K < 25)", {}, 5, 5, "A > 100000", 5},
        // Read row by row: a query that reads the row under test, NOT IN.
        {"UPDATE T SET B = B + 1 WHERE A IN (SELECT K FROM KS WHERE KS.K = T.A)", {}, 5, -1, "B = 12", 5},
        {"UPDATE T SET B = B + 1 WHERE A NOT IN (SELECT K FROM KS WHERE K IS NOT NULL) AND B = 12", {}, 0, -1,
         "B = 13", 0},
        // A bound with no equality: its range, the list not being looked up.
        {"DELETE FROM T WHERE A NOT IN (SELECT K FROM KS WHERE K IS NOT NULL) AND A < 20", {}, 19, 19, "A < 20", 0},
        {"DELETE FROM T WHERE A IN (SELECT K FROM KS WHERE K > 25)", {}, 4, 4, "A BETWEEN 26 AND 29", 0},
        {"DELETE FROM T WHERE A IN (SELECT K FROM KS WHERE K > 1000000)", {}, 0, 0, "A > 0", Rows - 23},
    };
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(Case.SQL);
      std::unique_ptr<TVXLStatementManager> Statement(DB->PrepareStatement(Case.SQL));
      auto* Dml =
          dynamic_cast<TVXLDmlManager*>(static_cast<TVXLLocalStatementManager&>(*Statement).ExecutionManager());
      ASSERT_NE(Dml, nullptr);
      if (Statement->Params().GetCount() > 0) {
        if (Case.Arg) Statement->Params().GetValue(0)->SetAsInteger(*Case.Arg);
        else Statement->Params().GetValue(0)->SetNull(true);
      }
      const int32_t Before = Count("A > 0");
      Statement->Execute();
      EXPECT_EQ(Statement->GetRowsAffected(), Case.Affected);
      const int32_t Visited = Case.Visited == -1 ? Before : Case.Visited < 0 ? Rows / -Case.Visited : Case.Visited;
      EXPECT_EQ(Dml->RowsVisited, Visited);
      EXPECT_EQ(Count(Case.After), Case.Expect);
    }
    TVXLDatabaseManager* D = DB;
    S->CloseDatabase(D);
  }
}

// A condition no index bounds reads the whole table: past the row cache in
// runs, so that the cache keeps only the rows the statement changes, which
// come in with a few reads rather than one each. (The cache emptied before
// each statement stands for a table larger than the cache.)
TEST_F(DmlByKey, AScanCachesOnlyTheRowsItChangesAndReadsThemInRuns) {
  auto S = AdminSession();
  AddDatabase(*S, "Db", Folder.Path + "/db");
  TVXLLocalDatabaseManager* DB = Open(*S);
  ASSERT_NE(DB, nullptr);
  constexpr int32_t Rows = 4000;
  Run(*DB, "CREATE TABLE W (A INTEGER PRIMARY KEY, G INTEGER, X DOUBLE PRECISION, V VARCHAR(20)) MAX ROW BUFFER SIZE 4194304");
  {
    std::unique_ptr<TVXLStatementManager> Insert(DB->PrepareStatement("INSERT INTO W VALUES (?, ?, 0, 'row')"));
    DB->StartTransaction({});
    for (int32_t A = 1; A <= Rows; ++A) {
      Insert->Params().GetValue(0)->SetAsInteger(A);
      // A tenth of the rows have G <= 10, scattered through the table.
      Insert->Params().GetValue(1)->SetAsInteger((A * 7919) % 100 + 1);
      Insert->Execute();
    }
    DB->Commit(true, false);
  }
  const auto Count = [&](const std::string& Where) {
    std::unique_ptr<TVXLStatementManager> Q(DB->PrepareStatement("SELECT COUNT(*) FROM W WHERE " + Where));
    std::unique_ptr<TVXLCursor> C(Q->Execute());
    std::unique_ptr<TVXLCursorRow> Row = C->CreateRow();
    C->GetCurrentRow(*Row, false);
    const int32_t Col = C->CursorColumns().GetColumn(0)->GetSourceColumn()->Index();
    return Row->RowValues().GetValue(Col)->GetAsInteger();
  };
  constexpr int32_t Tenth = Rows / 10;
  ASSERT_EQ(Count("G <= 10"), Tenth);

  struct TCase {
    const char* SQL;
    const char* After;  // a condition every row meets afterwards
  };
  const TCase Cases[] = {
      {"UPDATE W SET X = X + 1 WHERE G <= 10", "X = CASE WHEN G <= 10 THEN 1 ELSE 0 END"},
      {"UPDATE W SET G = G + 100, V = 'moved' WHERE G <= 10", "(G > 100 AND V = 'moved') OR (G <= 100 AND V = 'row')"},
      {"DELETE FROM W WHERE G > 100", "G <= 100"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.SQL);
    std::unique_ptr<TVXLStatementManager> Statement(DB->PrepareStatement(Case.SQL));
    auto* Dml = dynamic_cast<TVXLDmlManager*>(static_cast<TVXLLocalStatementManager&>(*Statement).ExecutionManager());
    ASSERT_NE(Dml, nullptr);
    ASSERT_NE(Dml->TargetCursor(), nullptr);
    TVXLRowsetManager& Cache = *Dml->TargetCursor()->Manager.GetRowsetManager();
    ASSERT_GT(Cache.GetBufferCapacity(), Rows);
    Cache.ClearCache(false);
    Cache.ResetStatistics();
    Statement->Execute();
    EXPECT_EQ(Statement->GetRowsAffected(), Tenth);
    EXPECT_EQ(Dml->RowsVisited, Rows);
    // Cached one by one, or the whole table walked through the cache,
    // would hold every row or cost a read per changed row.
    EXPECT_LE(Cache.GetBufferCount(), Tenth + Tenth / 4);
    EXPECT_LT(static_cast<int64_t>(Cache.Reads), Tenth / 8);
    EXPECT_EQ(Count("NOT (" + std::string(Case.After) + ")"), 0);
  }
  EXPECT_EQ(Count("A > 0"), Rows - Tenth);

  TVXLDatabaseManager* D = DB;
  S->CloseDatabase(D);
}

}  // namespace
}  // namespace dmlkey_test
}  // namespace vxl::test
