// The order in which statements, their result cursors, views and derived
// tables are freed: every order is safe, a result cursor reads its rows
// whether its statement is still there or not, and whatever a query made
// (result tables, derived tables) is gone once its last user is.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "local/execution/vxlstmtmgr.h"
#include "local/vxlsessiontest.h"
#include "model/vxlcursor.h"
#include "model/vxlschema.h"
#include "model/vxlview.h"

namespace vxl::test {
namespace freeorder_test {
namespace {

class FreeOrder : public SessionTest {
 protected:
  void SetUp() override {
    S = AdminSession();
    AddDatabase(*S, "Db", Folder.Path + "/db");
    DB = OpenDb();
    ASSERT_NE(DB, nullptr);
    Run("CREATE TABLE T (ID INTEGER PRIMARY KEY, A INTEGER)");
    Run("CREATE TABLE U (ID INTEGER PRIMARY KEY, B INTEGER)");
    for (int32_t I = 1; I <= 4; ++I)
      Run("INSERT INTO T VALUES (" + std::to_string(I) + ", " + std::to_string(I * 10) + ")");
    Run("INSERT INTO U VALUES (1, 20)");
    Run("INSERT INTO U VALUES (2, 40)");
  }
  void TearDown() override {
    if (DB) CloseDb();
  }
  TVXLLocalDatabaseManager* OpenDb() {
    return dynamic_cast<TVXLLocalDatabaseManager*>(S->OpenDatabase("Db", ltShared));
  }
  void CloseDb() {
    TVXLDatabaseManager* D = DB;
    S->CloseDatabase(D);
    DB = nullptr;
  }
  void Run(const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> St(DB->PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> C(St->Execute());
  }
  std::unique_ptr<TVXLStatementManager> Prepare(const std::string& SQL, bool Sensitive = false) {
    std::unique_ptr<TVXLStatementManager> St(DB->PrepareStatement(SQL));
    St->RequestSensitive = Sensitive;
    return St;
  }
  // The first visible column of every row, as text, sorted.
  static std::vector<std::string> Rows(TVXLCursor& C) {
    std::vector<std::string> Result;
    std::unique_ptr<TVXLCursorRow> Row = C.CreateRow();
    const int32_t Column = C.CursorColumns().GetColumn(0)->GetSourceColumn()->Index();
    for (C.First(); !C.Eof() && Result.size() < 100; C.Next()) {
      C.GetCurrentRow(*Row, false);
      TVXLValue* V = Row->RowValues().GetValue(Column);
      Result.push_back(V->GetIsNull() ? "NULL" : V->GetAsString());
    }
    std::sort(Result.begin(), Result.end());
    return Result;
  }
  std::vector<std::string> Query(const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> St = Prepare(SQL);
    std::unique_ptr<TVXLCursor> C(St->Execute());
    return C ? Rows(*C) : std::vector<std::string>{};
  }
  int32_t TemporaryTables() const { return DB->Catalog().DefaultSchema()->TemporaryTables().Count(); }
  int32_t DerivedTables() const { return DB->Catalog().DefaultSchema()->TemporaryViews().Count(); }

  std::unique_ptr<TVXLLocalSessionManager> S;
  TVXLLocalDatabaseManager* DB = nullptr;
};

using TRows = std::vector<std::string>;

// The statement goes first; the cursor it answered goes on reading its rows
// (moving, going back, reading again) and takes the result table with it.
TEST_F(FreeOrder, AResultCursorReadsItsRowsAfterItsStatementWasFreed) {
  Run("CREATE VIEW VS AS SELECT X.A AS R FROM T X WHERE X.ID IN (SELECT Y.ID FROM U Y)");
  struct TCase {
    const char* SQL;
    bool Sensitive;
    TRows Expected;
  };
  const TCase Cases[] = {
      {"SELECT A FROM T ORDER BY A", false, {"10", "20", "30", "40"}},
      {"SELECT A FROM T WHERE A > 15", true, {"20", "30", "40"}},
      {"SELECT MAX(A) FROM T GROUP BY ID", false, {"10", "20", "30", "40"}},
      {"SELECT A FROM T WHERE A IN (SELECT B FROM U)", false, {"20", "40"}},
      {"SELECT A FROM T X WHERE EXISTS (SELECT B FROM U WHERE B = X.A)", false, {"20", "40"}},
      {"SELECT T1.A FROM (SELECT A FROM T WHERE A < 30) T1", false, {"10", "20"}},
      {"SELECT W.R FROM VS W", false, {"10", "20"}},
      // Sub-queries over derived tables nested in derived tables.
      {"SELECT A FROM T X WHERE EXISTS (SELECT 1 FROM (SELECT B FROM (SELECT B FROM U) Y) Z WHERE Z.B = X.A)",
       false,
       {"20", "40"}},
      {"SELECT A FROM T WHERE A IN (SELECT Z.B FROM (SELECT B FROM (SELECT B FROM (SELECT B FROM U) W) Y) Z)",
       false,
       {"20", "40"}},
      {"SELECT (SELECT MAX(Z.B) FROM (SELECT B FROM (SELECT B FROM U) Y) Z WHERE Z.B > X.A) FROM T X WHERE X.ID < 3",
       false,
       {"40", "40"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.SQL);
    std::unique_ptr<TVXLStatementManager> St = Prepare(C.SQL, C.Sensitive);
    std::unique_ptr<TVXLCursor> Cursor(St->Execute());
    ASSERT_NE(Cursor, nullptr);
    St.reset();
    EXPECT_EQ(Rows(*Cursor), C.Expected);
    Cursor->Last();
    Cursor->Prior();
    EXPECT_FALSE(Cursor->Bof());
    EXPECT_EQ(Rows(*Cursor), C.Expected);
    Cursor.reset();
    EXPECT_EQ(TemporaryTables(), 0);
    EXPECT_EQ(DerivedTables(), 0);
  }
}

// The same results freed the usual way round, and a statement executed
// again while its earlier cursor still reads: each cursor keeps the rows it
// was given out with until it goes.
TEST_F(FreeOrder, CursorsOfEarlierExecutionsLiveOnBesideTheStatement) {
  std::unique_ptr<TVXLStatementManager> St = Prepare("SELECT A FROM T WHERE A IN (SELECT B FROM U) ORDER BY A");
  std::unique_ptr<TVXLCursor> First(St->Execute());
  std::unique_ptr<TVXLCursor> Second(St->Execute());
  ASSERT_NE(First, nullptr);
  ASSERT_NE(Second, nullptr);
  EXPECT_EQ(Rows(*First), (TRows{"20", "40"}));
  Second.reset();
  EXPECT_EQ(Rows(*First), (TRows{"20", "40"}));
  St.reset();
  EXPECT_EQ(Rows(*First), (TRows{"20", "40"}));
  First.reset();
  EXPECT_EQ(TemporaryTables(), 0);
}

// A live result cursor filters the table with its statement's conditions
// each time the table changes: it keeps that statement's tree whether the
// statement is freed, prepared again or handed the cursor back and run
// again.
TEST_F(FreeOrder, ALiveCursorFiltersAgainAfterItsStatementWent) {
  const std::string SQL = "SELECT A FROM T WHERE A > ?";
  auto Execute = [&](TVXLStatementManager& St, int32_t Bound) {
    St.Params().GetValue(0)->SetAsInteger(Bound);
    std::unique_ptr<TVXLCursor> C(St.Execute());
    EXPECT_TRUE(St.IsSensitive());
    return C;
  };
  std::unique_ptr<TVXLStatementManager> Freed = Prepare(SQL, true);
  std::unique_ptr<TVXLCursor> C1 = Execute(*Freed, 15);
  Freed.reset();

  std::unique_ptr<TVXLStatementManager> Again = Prepare(SQL, true);
  std::unique_ptr<TVXLCursor> C2 = Execute(*Again, 25);
  static_cast<TVXLLocalStatementManager&>(*Again).Prepare("SELECT A FROM T WHERE A < 25");

  std::unique_ptr<TVXLStatementManager> Kept = Prepare(SQL, true);
  Kept->CloseResult(Execute(*Kept, 35).release());
  std::unique_ptr<TVXLCursor> C3 = Execute(*Kept, 35);
  Kept.reset();

  Run("INSERT INTO T VALUES (5, 50)");
  Run("DELETE FROM T WHERE ID = 3");
  EXPECT_EQ(Rows(*C1), (TRows{"20", "40", "50"}));
  EXPECT_EQ(Rows(*C2), (TRows{"40", "50"}));
  EXPECT_EQ(Rows(*C3), (TRows{"40", "50"}));
  std::unique_ptr<TVXLCursor> Other(Again->Execute());
  EXPECT_EQ(Rows(*Other), (TRows{"10", "20"}));
}

// A view whose query holds a sub-query (uncorrelated, correlated, EXISTS,
// scalar) closes with the database: its query's managers go while the
// view's tree is whole. Opened again, it answers as before.
TEST_F(FreeOrder, AViewWhoseQueryHoldsASubQueryClosesAndOpensAgain) {
  struct TCase {
    const char* Name;
    const char* Definition;
    TRows Expected;
  };
  const TCase Cases[] = {
      {"V1", "SELECT A0.A AS R0 FROM T A0 WHERE A0.ID IN (SELECT Q1.ID FROM U Q1)", {"10", "20"}},
      {"V2", "SELECT A0.A AS R0 FROM T A0 WHERE A0.A IN (SELECT Q1.B FROM U Q1 WHERE Q1.B = A0.A)", {"20", "40"}},
      {"V3", "SELECT A0.A AS R0 FROM T A0 WHERE EXISTS (SELECT Q1.ID FROM U Q1 WHERE Q1.B = A0.A)", {"20", "40"}},
      {"V4", "SELECT A0.A AS R0 FROM T A0 WHERE A0.A NOT IN (SELECT Q1.B FROM U Q1)", {"10", "30"}},
      {"V5", "SELECT A0.A AS R0 FROM T A0 WHERE A0.A > (SELECT MIN(Q1.B) FROM U Q1)", {"30", "40"}},
  };
  for (const TCase& C : Cases) Run(std::string("CREATE VIEW ") + C.Name + " AS " + C.Definition);
  for (int32_t Round = 0; Round < 2; ++Round) {
    SCOPED_TRACE(Round);
    for (const TCase& C : Cases) {
      SCOPED_TRACE(C.Name);
      EXPECT_EQ(Query(std::string("SELECT W.R0 FROM ") + C.Name + " W"), C.Expected);
    }
    CloseDb();
    DB = OpenDb();
    ASSERT_NE(DB, nullptr);
  }
}

// Statements whose derived tables share the name T1 each read their own
// query's rows whichever of the others has gone, and what they made goes
// with the last of them.
TEST_F(FreeOrder, ADerivedTableSharedByName) {
  const std::vector<std::pair<std::string, TRows>> Statements = {
      {"SELECT T1.A FROM (SELECT A FROM T) T1 WHERE T1.A > 25", {"30", "40"}},
      {"SELECT T1.A FROM (SELECT A FROM T WHERE A < 25) T1", {"10", "20"}},
      {"SELECT T1.A FROM (SELECT A FROM T WHERE A = 30) T1", {"30"}},
  };
  std::vector<int32_t> Order = {0, 1, 2};
  do {
    SCOPED_TRACE(::testing::PrintToString(Order));
    std::vector<std::unique_ptr<TVXLStatementManager>> Live;
    for (const auto& [SQL, Expected] : Statements) Live.push_back(Prepare(SQL));
    for (int32_t Gone : Order) {
      Live[static_cast<size_t>(Gone)].reset();
      for (size_t I = 0; I < Live.size(); ++I) {
        if (!Live[I]) continue;
        std::unique_ptr<TVXLCursor> C(Live[I]->Execute());
        ASSERT_NE(C, nullptr);
        EXPECT_EQ(Rows(*C), Statements[I].second) << Statements[I].first;
      }
    }
    EXPECT_EQ(DerivedTables(), 0);
  } while (std::next_permutation(Order.begin(), Order.end()));

  // One statement stays while another of the same derived table name is
  // prepared, run and freed again and again (the allocator may give each
  // new one the place of the one before).
  std::unique_ptr<TVXLStatementManager> Kept = Prepare(Statements[0].first);
  for (int32_t Round = 0; Round < 5; ++Round) {
    std::unique_ptr<TVXLStatementManager> Other = Prepare(Statements[1].first);
    std::unique_ptr<TVXLCursor> C(Other->Execute());
    ASSERT_NE(C, nullptr);
    EXPECT_EQ(Rows(*C), Statements[1].second);
  }
  std::unique_ptr<TVXLCursor> C(Kept->Execute());
  ASSERT_NE(C, nullptr);
  EXPECT_EQ(Rows(*C), Statements[0].second);
  Kept.reset();
  C.reset();
  EXPECT_EQ(DerivedTables(), 0);
}

// Statements open at once with derived tables of one name: a table is
// shared only by statements of the same query; one of another query (other
// rows, other column types or names) reads its own rows.
TEST_F(FreeOrder, DerivedTablesOfOneNameAreSharedOnlyForTheSameQuery) {
  const std::vector<std::pair<std::string, TRows>> Statements = {
      {"SELECT T1.A FROM (SELECT A FROM T) T1", {"10", "20", "30", "40"}},
      {"SELECT T1.A FROM (SELECT ID AS A FROM T WHERE ID < 3) T1", {"1", "2"}},
      {"SELECT T1.K FROM (SELECT ID AS K FROM T WHERE ID > 3) T1", {"4"}},
      {"SELECT t1.a FROM (SELECT A FROM T) t1", {"10", "20", "30", "40"}},
  };
  std::vector<std::unique_ptr<TVXLStatementManager>> Live;
  std::vector<std::unique_ptr<TVXLCursor>> Open;
  for (const auto& [SQL, Expected] : Statements) {
    SCOPED_TRACE(SQL);
    Live.push_back(Prepare(SQL));
    Open.emplace_back(Live.back()->Execute());
    ASSERT_NE(Open.back(), nullptr);
    EXPECT_EQ(Rows(*Open.back()), Expected);
  }
  // The first and the last share one table.
  EXPECT_EQ(DerivedTables(), 3);
  for (size_t I = 0; I < Open.size(); ++I) EXPECT_EQ(Rows(*Open[I]), Statements[I].second) << Statements[I].first;
  Open.clear();
  Live.clear();
  EXPECT_EQ(DerivedTables(), 0);
}

}  // namespace
}  // namespace freeorder_test
}  // namespace vxl::test
