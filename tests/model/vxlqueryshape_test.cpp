/*
 * Checks how the catalog judges a prepared query and what result table it defines for one. The
 * fixture builds table T with two indexes; Prepared turns SQL text into a query whose Root() token
 * goes either to the catalog's predicates or, through ResultOf, to DefineResultTable. Result
 * tables are compared mainly by the column lists of their indexes, which IndexColumns writes out
 * as text. Two tests add a primary key to T halfway, so queries before and after it see different
 * indexes.
 */
#include <gtest/gtest.h>

#include "model/vxlcatalogtest.h"

namespace vxl {
namespace queryshape_test {
namespace {

class QueryShapes : public catalogtest::TCatalogFixture {
 protected:
  QueryShapes() {
    T = catalogtest::AddTable(*MainCatalog, "T",
                              {{"A", DataTypeInteger},
                               {"B", DataTypeInteger},
                               {"C", DataTypeInteger},
                               {"D", DataTypeInteger},
                               {"E", DataTypeInteger}});
    // The order matters: ByBC becomes index 0 and ByA index 1, and the tests expect those
    // positions.
    catalogtest::AddIndex(*T, "ByBC", itNormal, {"B", "C"});
    catalogtest::AddIndex(*T, "ByA", itNormal, {"A"});
  }

  std::unique_ptr<TVXLCatalogQuery> Prepared(const std::string& Text) {
    auto Q = NewExpr<TVXLCatalogQuery>(Text);
    Q->Prepare();
    return Q;
  }

  // The result table of a query, defined as the query executor does.
  std::unique_ptr<TVXLBaseTable> ResultOf(const TVXLExprToken* Query) {
    auto R = std::make_unique<TVXLBaseTable>(&Config, MainCatalog.get());
    R->SetTemporary(true);
    R->SetName("Result");
    MainCatalog->DefineResultTable(Query, R.get(), true, true);
    return R;
  }

  static std::string IndexColumns(const TVXLVirtualTable& Table, const std::string& Index) {
    auto* I = static_cast<TVXLIndex*>(Table.Indexes().FindByName(Index, false));
    if (!I) return "none";
    std::string S;
    for (int32_t K = 0; K < I->Columns().Count(); ++K) {
      const TVXLIndexColumn* C = I->Columns().GetItem(K);
      S += static_cast<TVXLColumn*>(Table.Columns().FindByID(C->ColumnID(), true))->Name();
      if (C->Descending()) S += " DESC";
      S += K + 1 < I->Columns().Count() ? "," : "";
    }
    return S;
  }

  TVXLBaseTable* T = nullptr;
};

// An ORDER BY must be met by an index for the query to stay updateable: B leads ByBC (0) and A is
// ByA (1), whereas C comes second in ByBC and B DESC runs against it. A join, grouping, aggregate,
// union or a subquery tied to the outer row rules it out too.
TEST_F(QueryShapes, UpdateableQueriesAndTheirIndex) {
  struct TCase {
    const char* Text;
    bool Updateable;
    int32_t Index;
  } Cases[] = {
      {"SELECT * FROM T", true, 0},
      {"SELECT * FROM T ORDER BY B", true, 0},
      {"SELECT * FROM T ORDER BY A", true, 1},
      {"SELECT * FROM T ORDER BY B DESC", false, -1},
      {"SELECT * FROM T ORDER BY C", false, -1},
      {"SELECT A, B + 1 AS X FROM T WHERE C > 2", true, 0},
      {"SELECT * FROM T, Emp", false, -1},
      {"SELECT B FROM T GROUP BY B", false, -1},
      {"SELECT COUNT(*) AS N FROM T", false, -1},
      {"SELECT A FROM T UNION SELECT ID FROM Emp", false, -1},
      {"SELECT * FROM T WHERE A IN (SELECT ID FROM Emp WHERE Emp.Dept = T.B)", false, -1},
      {"SELECT * FROM Dept", true, 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    auto Q = Prepared(C.Text);
    // No case expects 7, so a call that left the index unset would fail. For queries that are not
    // updateable the index is not compared.
    int32_t Index = 7;
    EXPECT_EQ(MainCatalog->IsUpdateableQuery(Q->Root(), Index), C.Updateable);
    if (C.Updateable) {
      EXPECT_EQ(Index, C.Index);
    }
  }
  // A primary key is the index of an unordered query.
  catalogtest::AddIndex(*T, "Key", itPrimaryKey, {"E"});
  auto Q = Prepared("SELECT * FROM T");
  int32_t Index = -1;
  EXPECT_TRUE(MainCatalog->IsUpdateableQuery(Q->Root(), Index));
  // Key was added after ByBC and ByA, hence position 2; before it existed, the same query gave 0.
  EXPECT_EQ(Index, 2);
}

// CountStar goes beyond COUNT(*): MAX(A) qualifies as well, A having the index ByA, while MAX(D),
// on a column without one, and a list with a second item do not. A constant beside an aggregate
// still passes as only aggregates; a grouped query does not.
TEST_F(QueryShapes, PredicatesOfTheQueryExecutor) {
  struct TCase {
    const char* Text;
    bool Distinct, OnlyAggregates, CountStar;
  } Cases[] = {
      {"SELECT DISTINCT A FROM T", true, false, false},
      {"SELECT A FROM T UNION SELECT ID FROM Emp", true, false, false},
      {"SELECT A FROM T UNION ALL SELECT ID FROM Emp", false, false, false},
      {"SELECT COUNT(*) AS N FROM T", false, true, true},
      {"SELECT MAX(A) AS M, 1 AS K FROM T", false, true, false},
      {"SELECT MAX(A) AS M FROM T", false, true, true},
      {"SELECT MAX(D) AS M FROM T", false, true, false},
      {"SELECT MAX(A) AS M, B FROM T GROUP BY B", false, false, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    auto Q = Prepared(C.Text);
    EXPECT_EQ(TVXLCatalog::QueryNeedsDistinctRows(Q->Root()), C.Distinct);
    EXPECT_EQ(TVXLCatalog::QueryHasOnlyAggregates(Q->Root()), C.OnlyAggregates);
    EXPECT_EQ(MainCatalog->IsCountStarQuery(Q->Root()), C.CountStar);
  }
}

TEST_F(QueryShapes, ResultTablesGetTheirColumnsAndIndexes) {
  {
    auto Q = Prepared("SELECT DISTINCT A, B, C, D, E FROM T");
    auto R = ResultOf(Q->Root());
    // Five selected columns plus __RowID in front.
    EXPECT_EQ(R->Columns().Count(), 6);
    EXPECT_EQ(R->Columns().GetItem(0)->Name(), "__RowID");
    EXPECT_EQ(catalogtest::ColumnOf(*R, "B")->Origin(), "T.B");
    // Five columns are selected but the index holds the first four, so equal keys do not prove
    // equal rows: (1,2,3,4,5) and (1,2,3,4,6) share one.
    EXPECT_EQ(IndexColumns(*R, "__Distinct"), "A,B,C,D");
    EXPECT_NE(R->Indexes().FindByName("__PrimaryKey", false), nullptr);
  }
  {
    auto Q = Prepared("SELECT B, COUNT(*) AS N FROM T GROUP BY B ORDER BY N DESC");
    auto R = ResultOf(Q->Root());
    EXPECT_EQ(IndexColumns(*R, "__GroupBy"), "B");
    EXPECT_EQ(IndexColumns(*R, "__OrderBy"), "N DESC");
    int32_t Index = -1;
    EXPECT_FALSE(MainCatalog->IsUpdateableQuery(Q->Root(), Index));
  }
  {
    // Without ORDER BY the result keeps the base table's key order; a
    // select list without key columns orders by "__RowID".
    catalogtest::AddIndex(*T, "Key", itPrimaryKey, {"C", "A"}, {false, true});
    auto Q = Prepared("SELECT A, B, C FROM T");
    // The key is C, A DESC. Its columns appear here in the order of the select list, A before C,
    // each keeping its own direction.
    EXPECT_EQ(IndexColumns(*ResultOf(Q->Root()), "__OrderBy"), "A DESC,C");
    auto Q2 = Prepared("SELECT B, D FROM T");
    EXPECT_EQ(IndexColumns(*ResultOf(Q2->Root()), "__OrderBy"), "__RowID");
    // The one row of aggregates without grouping keeps the same two indexes
    // as any other unordered result: clients list a result's indexes.
    auto Q3 = Prepared("SELECT COUNT(*) AS N, MAX(B) AS M FROM T");
    auto R3 = ResultOf(Q3->Root());
    EXPECT_EQ(IndexColumns(*R3, "__OrderBy"), "__RowID");
    EXPECT_EQ(IndexColumns(*R3, "__PrimaryKey"), "__RowID");
    auto Q4 = Prepared("SELECT DISTINCT COUNT(*) AS N FROM T");
    EXPECT_EQ(IndexColumns(*ResultOf(Q4->Root()), "__OrderBy"), "__RowID");
  }
}

}  // namespace
}  // namespace queryshape_test
}  // namespace vxl
