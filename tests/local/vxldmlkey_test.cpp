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
};

TEST_F(DmlByKey, AKeyedConditionReadsOnlyItsKeyRange) {
  auto S = AdminSession();
  AddDatabase(*S, "Db", Folder.Path + "/db");
  TVXLLocalDatabaseManager* DB = Open(*S);
  ASSERT_NE(DB, nullptr);
  constexpr int32_t Rows = 2000;
  Run(*DB, "CREATE TABLE T (A INTEGER PRIMARY KEY, G INTEGER, B INTEGER, C VARCHAR(10))");
  Run(*DB, "CREATE INDEX ByG ON T (G)");
  {
    std::unique_ptr<TVXLStatementManager> Insert(DB->PrepareStatement("INSERT INTO T VALUES (?, ?, 0, 'r')"));
    DB->StartTransaction({});
    // Scattered key order, so that the key order is not the row order.
    for (int32_t I = 0; I < Rows; ++I) {
      const int32_t Key = (I * 7919) % Rows + 1;
      Insert->Params().GetValue(0)->SetAsInteger(Key);
      Insert->Params().GetValue(1)->SetAsInteger(Key % 10);
      Insert->Execute();
    }
    DB->Commit(true, false);
  }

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
