// Query validation: grouping and aggregates, select-column binding with
// hidden columns, set operations, joins and pushed-down conditions, stars,
// subquery contexts and RANGE.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vxlvalidatetest.h"

namespace vxl {
namespace validate_query_test {
namespace {

using namespace validatetest;

// These accessors spell out the shape of a validated query. They return pointers into the tree
// owned by the TFixtureExpr, so a result must not outlive that object.
TVXLExprToken* SelectList(TVXLExprToken* Query) { return Query->Arg(QueryArg::SelectList); }
// FROM is a flat list: a joined table is an entry of its own, in the order written, so in "Emp
// LEFT OUTER JOIN Dept" Dept is at 1.
TVXLExprToken* FromTable(TVXLExprToken* Query, int32_t I) { return Query->Arg(QueryArg::From)->Arg(I); }
// Null for a table that received no conditions, so callers check it before they read its count.
TVXLExprToken* Filters(TVXLExprToken* Table) { return Table->Arg(TableRefArg::Conditions); }
// Unlike Filters, read without a null check: a table without joins is expected to have an empty
// list.
TVXLExprToken* Joins(TVXLExprToken* Table) { return Table->Arg(TableRefArg::Joins); }

// Repeated("ID", 3) gives "ID, ID, ID"; a count of 0 gives an empty string.
std::string Repeated(const std::string& Item, int32_t Count) {
  std::string S;
  for (int32_t I = 0; I < Count; ++I) S += (I > 0 ? ", " : "") + Item;
  return S;
}

TEST(ValidateQuery, Errors) {
  struct TCase {
    std::string Text;
    std::string Detail;
    int32_t Column;
  };
  // Errors point at the part to blame. A non-aggregated ID is found even below a unary minus, at
  // column 22. Too many sort items are reported at the first item, column 29, not at the 257th,
  // and a column count mismatch at the first column of the second query. The scalar subquery is
  // quoted in its validated form, with stars and aliases spelled out. In the last row B's ON reads
  // Emp, which is joined later, so it is not in scope yet.
  const std::vector<TCase> Cases = {
      {"SELECT ID, SUM(Small) FROM Emp", "Invalid expression \"ID\" found, the necessary GROUP BY clause is missing", 8},
      {"SELECT SUM(Small) + -ID FROM Emp", "Invalid expression \"ID\" found, non-aggregated column references not allowed",
       22},
      {"SELECT SUM(SUM(Small)) FROM Emp",
       "Invalid expression SUM(\"Small\") found, nested aggregate functions not allowed", 12},
      {"SELECT Dept FROM Emp HAVING COUNT(*) > 1",
       "Invalid expression COUNT(*) > 1 found, the necessary GROUP BY clause is missing", 29},
      {"SELECT COUNT(*) FROM Emp ORDER BY 1", "Invalid expression 1 found, ORDER BY clause not allowed", 35},
      {"SELECT ID FROM Emp GROUP BY " + Repeated("ID", 257),
       "Invalid expression \"ID\" found, the maximum number of GROUP BY columns (256) exceeded", 29},
      {"SELECT ID FROM Emp ORDER BY " + Repeated("ID", 257),
       "Invalid expression \"ID\" found, the maximum number of ORDER BY columns (256) exceeded", 29},
      {"SELECT NULL FROM Emp", "Invalid expression NULL found, a constant NULL value is not allowed as a SELECT expression", 8},
      {"SELECT DISTINCT Notes FROM Emp", "Expected Char, GUID, VarChar, Byte, VarByte, Boolean, SmallInt, Integer, "
       "BigInt, Float, Decimal, Date, Time, Timestamp, Interval Year, Interval Year To Month, Interval Month, Interval "
       "Day, Interval Day To Hour, Interval Day To Minute, Interval Day To Second, Interval Day To MSecond, Interval "
       "Hour, Interval Hour To Minute, Interval Hour To Second, Interval Hour To MSecond, Interval Minute, Interval "
       "Minute To Second, Interval Minute To MSecond, Interval Second, Interval Second To MSecond, or Interval MSecond "
       "expression but instead found \"Notes\"", 17},
      {"SELECT ID, Name FROM Emp UNION SELECT X, Y, X FROM A", "Invalid expression \"X\" found, column counts do not match",
       39},
      {"SELECT ID FROM Emp UNION SELECT Name FROM Emp",
       "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, Interval Day, "
       "Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead found \"Name\"", 33},
      {"SELECT ID FROM Emp WHERE ID = (SELECT X, Y FROM A)",
       "Invalid expression  (SELECT ALL \"X\" AS \"X\", \"Y\" AS \"Y\" FROM \"A\") found, a scalar query can only "
       "return a single value", 32},
      {"SELECT ID FROM Emp WHERE Name", "Expected Boolean expression but instead found \"Name\"", 26},
      {"SELECT ID FROM Emp RANGE 'a'", "Expected SmallInt, Integer, or BigInt expression but instead found 'a'", 26},
      {"SELECT ID FROM Emp RANGE 1 TO ID", "Expected constant value expression but instead found \"ID\"", 31},
      {"SELECT A.X FROM A INNER JOIN B ON B.X = Emp.ID INNER JOIN Emp ON Emp.ID = A.X",
       "Invalid expression \"B\".\"X\" = \"Emp\".\"ID\" found, this expression refers to a table or column that is "
       "not in scope yet", 35},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text.substr(0, 80));
    // Cut to 80 characters because the rows with 257 sort items run to over a thousand.
    auto E = Query(C.Text);
    const TError Error = PrepareError(*E);
    EXPECT_EQ(Error.Detail, C.Detail);
    EXPECT_EQ(Error.Column, C.Column);
  }
}

TEST(ValidateQuery, LobsInSetOperations) {
  // UNION has to compare rows to drop duplicates, which a CLOB does not allow, as with SELECT
  // DISTINCT. UNION ALL keeps all rows and compares nothing, so the same columns pass.
  auto E = Query("SELECT Notes FROM Emp UNION SELECT Notes FROM Emp");
  EXPECT_NE(PrepareError(*E).Detail.find("found \"Notes\""), std::string::npos);
  auto F = Query("SELECT Notes FROM Emp UNION ALL SELECT Notes FROM Emp");
  F->Prepare();
  // The first query's columns are widened by the others.
  auto G = Query("SELECT Code FROM Emp UNION ALL SELECT Name FROM Emp EXCEPT SELECT Small FROM Emp");
  // The mismatch is in the third query: each further query is checked against the first one's
  // columns, not just the second.
  EXPECT_NE(PrepareError(*G).Detail.find("instead found \"Small\""), std::string::npos);
  auto H = Query("SELECT Code, Small FROM Emp UNION ALL SELECT Name, Big FROM Emp");
  H->Prepare();
  // The root's select list is that of the first query, and it carries the result types: Char 10
  // with VarChar 30 becomes VarChar 30, and Small with Big becomes BigInt.
  const TVXLExprToken* List = SelectList(H->Root());
  EXPECT_EQ(List->Arg(0)->SubType, SubTypeVarChar);
  EXPECT_EQ(List->Arg(0)->Size, 30);
  EXPECT_EQ(List->Arg(1)->DataType, DataTypeBigInt);
}

TEST(ValidateQuery, SortLimitsAllowExactly256) {
  for (const char* Clause : {" GROUP BY ", " ORDER BY "}) {
    // The same column repeated still counts once per item; 256 pass here and 257 fail in the
    // Errors test, so the limit is inclusive.
    auto E = Query(std::string("SELECT ID FROM Emp") + Clause + Repeated("ID", 256));
    E->Prepare();
    EXPECT_TRUE(E->Prepared()) << Clause;
  }
}

TEST(ValidateQuery, GroupAndOrderItemsBindToSelectColumns) {
  // GROUP BY Name finds the column by its expression although its alias is N, and ORDER BY N finds
  // it by alias. Items that match no select column are appended as hidden ones, first those of
  // GROUP BY, then those of ORDER BY, which puts Code at 2 and ID at 3.
  auto E = Query("SELECT Name AS N, Dept FROM Emp GROUP BY Name, Dept, Code ORDER BY N, Dept DESC, ID");
  E->Prepare();
  TVXLExprToken* List = SelectList(E->Root());
  ASSERT_EQ(List->ArgCount(), 4);
  EXPECT_FALSE(List->Arg(1)->Hidden());
  // Code (GROUP BY) and ID (ORDER BY) were not selected: hidden columns.
  EXPECT_TRUE(List->Arg(2)->Hidden());
  EXPECT_EQ(List->Arg(2)->Alias(), "Code");
  EXPECT_EQ(List->Arg(2)->Size, 10);
  EXPECT_TRUE(List->Arg(3)->Hidden());
  EXPECT_EQ(List->Arg(3)->Alias(), "ID");
  // Code that hands rows to a caller needs this count, since ArgCount is 4 here with the hidden
  // columns included.
  EXPECT_EQ(TVXLExprValidater::VisibleColumnCount(List), 2);
  const TVXLExprToken* GroupBy = E->Root()->Arg(QueryArg::GroupBy);
  const TVXLExprToken* OrderBy = E->Root()->Arg(QueryArg::OrderBy);
  const TVXLExprToken* Expected[] = {List->Arg(0), List->Arg(1), List->Arg(2)};
  for (int32_t I = 0; I < 3; ++I) {
    // Each item wraps a reference that has replaced the original column expression. TableRef of a
    // SortColumn points at the select column, not at a table, and pointer equality proves that it
    // is the same node. The reference has no arguments of its own.
    const TVXLExprToken* Ref = GroupBy->Arg(I)->Arg(0);
    EXPECT_EQ(Ref->Kind, TokenKind::SortColumn);
    EXPECT_EQ(Ref->TableRef(), Expected[I]);
    EXPECT_EQ(Ref->ArgCount(), 0);
  }
  EXPECT_EQ(OrderBy->Arg(0)->Arg(0)->TableRef(), List->Arg(0));
  EXPECT_EQ(OrderBy->Arg(1)->Arg(0)->TableRef(), List->Arg(1));
  EXPECT_EQ(OrderBy->Arg(2)->Arg(0)->TableRef(), List->Arg(3));
  // The reference takes over the type of the column it points to, here the hidden ID.
  EXPECT_EQ(OrderBy->Arg(2)->Arg(0)->DataType, DataTypeInteger);
  ExpectParentLinks(E->Root());
  // The text shows only the visible columns.
  EXPECT_EQ(TextOf(*E),
            "SELECT ALL \"Name\" AS \"N\", \"Dept\" AS \"Dept\" FROM \"Emp\" GROUP BY \"Name\", \"Dept\", \"Code\" "
            "ORDER BY \"Name\", \"Dept\" DESC, \"ID\"");
}

// A qualified name names a table's column, not a select column that happens
// to carry the same name: E.Name must not sort, group or filter by D.Name.
TEST(ValidateQuery, QualifiedItemsBindToTheirTablesColumn) {
  // Both tables have a Name, but just Dept's is selected. E.Name occurs in GROUP BY, HAVING and
  // ORDER BY and must resolve each time to the same hidden column, so the list grows by one and
  // not by three.
  auto E = Query("SELECT D.Name FROM Emp E, Dept D GROUP BY D.Name, E.Name HAVING E.Name = 'x' ORDER BY E.Name, Name");
  E->Prepare();
  TVXLExprToken* List = SelectList(E->Root());
  ASSERT_EQ(List->ArgCount(), 2);
  TVXLExprToken* EmpName = List->Arg(1);
  EXPECT_TRUE(EmpName->Hidden());
  EXPECT_EQ(EmpName->Size, 30);
  const TVXLExprToken* GroupBy = E->Root()->Arg(QueryArg::GroupBy);
  const TVXLExprToken* OrderBy = E->Root()->Arg(QueryArg::OrderBy);
  EXPECT_EQ(GroupBy->Arg(0)->Arg(0)->TableRef(), List->Arg(0));
  EXPECT_EQ(GroupBy->Arg(1)->Arg(0)->TableRef(), EmpName);
  // HAVING holds the comparison directly, without an item wrapper as in GROUP BY, so the bound
  // reference is its left operand.
  EXPECT_EQ(E->Root()->Arg(QueryArg::Having)->Left->TableRef(), EmpName);
  EXPECT_EQ(OrderBy->Arg(0)->Arg(0)->TableRef(), EmpName);
  // Unqualified, the name is the select column's.
  EXPECT_EQ(OrderBy->Arg(1)->Arg(0)->TableRef(), List->Arg(0));
  EXPECT_EQ(TextOf(*E),
            "SELECT ALL \"D\".\"Name\" AS \"Name\" FROM \"Emp\" AS \"E\", \"Dept\" AS \"D\" GROUP BY \"D\".\"Name\", "
            "\"E\".\"Name\" HAVING \"E\".\"Name\" = 'x' ORDER BY \"E\".\"Name\", \"D\".\"Name\"");
}

TEST(ValidateQuery, LobSortItemsAreRefused) {
  // Notes is not selected, so it would need a hidden column; the ban on sorting by a CLOB applies
  // to it all the same.
  auto E = Query("SELECT ID FROM Emp ORDER BY Notes");
  EXPECT_NE(PrepareError(*E).Detail.find("but instead found \"Notes\""), std::string::npos);
}

TEST(ValidateQuery, AggregatesGainHiddenCompanions) {
  struct TCase {
    const char* Text;
    std::vector<const char*> Columns;  // aliases; hidden ones marked with a leading '-'
  };
  // AVG is worked out from SUM and COUNT, STDDEV from SUM, SUM SQUARES and COUNT, RUNSUM from SUM.
  // A part that is already selected is reused: with SUM(Small) present, AVG adds just the COUNT.
  // An aggregate inside an expression or in HAVING becomes a hidden column itself and then brings
  // its own parts, so AVG(Small) * 2 gains three.
  const std::vector<TCase> Cases = {
      {"SELECT AVG(Small) FROM Emp", {"AVG of Small", "-SUM of Small", "-COUNT of Small"}},
      {"SELECT SUM(Small), AVG(Small) FROM Emp", {"SUM of Small", "AVG of Small", "-COUNT of Small"}},
      {"SELECT STDDEV(Ratio) FROM Emp", {"STDDEV of Ratio", "-SUM of Ratio", "-SUM SQUARES of Ratio", "-COUNT of Ratio"}},
      {"SELECT RUNSUM(ID) FROM Emp", {"RUNSUM of ID", "-SUM of ID"}},
      {"SELECT SUM(Small) + 1 FROM Emp", {"Expression", "-SUM of Small"}},
      {"SELECT AVG(Small) * 2 FROM Emp", {"Expression", "-AVG of Small", "-SUM of Small", "-COUNT of Small"}},
      {"SELECT Dept FROM Emp GROUP BY Dept HAVING MAX(Ratio) > 1", {"Dept", "-MAX of Ratio"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    auto E = Query(C.Text);
    E->Prepare();
    const TVXLExprToken* List = SelectList(E->Root());
    // The exact count matters as much as the names, because a duplicated companion would show up
    // here. It also keeps the loop within C.Columns.
    ASSERT_EQ(List->ArgCount(), static_cast<int32_t>(C.Columns.size()));
    for (int32_t I = 0; I < List->ArgCount(); ++I) {
      const std::string Name = C.Columns[static_cast<size_t>(I)];
      // The mark is part of the test data, not of the alias, and is cut off before the comparison.
      const bool Hidden = Name[0] == '-';
      EXPECT_EQ(List->Arg(I)->Hidden(), Hidden) << I;
      EXPECT_EQ(List->Arg(I)->Alias(), Hidden ? Name.substr(1) : Name) << I;
    }
    ExpectParentLinks(E->Root());
  }
  // AVG reads its parts from the companion columns.
  auto E = Query("SELECT AVG(Small) FROM Emp");
  E->Prepare();
  const TVXLExprToken* List = SelectList(E->Root());
  // List->Arg(0) is the select column, and its Arg(0) is the AVG call.
  const TVXLExprToken* Avg = List->Arg(0)->Arg(0);
  // Two references follow the original argument: Arg(1) is the SUM and Arg(2) the COUNT. Their
  // order has to match what reads them. The SUM reference is Integer because SUM widens Small.
  ASSERT_EQ(Avg->ArgCount(), 3);
  EXPECT_EQ(Avg->Arg(1)->Kind, TokenKind::SortColumn);
  EXPECT_EQ(Avg->Arg(1)->TableRef(), List->Arg(1));
  EXPECT_EQ(Avg->Arg(1)->DataType, DataTypeInteger);
  EXPECT_EQ(Avg->Arg(2)->TableRef(), List->Arg(2));
}

// ---- Joins and conditions ----

TEST(ValidateQuery, WhereConditionsMoveToTheirTable) {
  // WHERE is split at its top-level ANDs and each term is placed by itself. Dept.Name IS NULL is
  // true for the row that the outer join makes up for an Emp without a Dept; applied to Dept
  // beforehand it would remove real rows and change the matches, so it must run after the join.
  auto E = Query(
      "SELECT Emp.ID FROM Emp LEFT OUTER JOIN Dept ON Emp.Dept = Dept.ID AND Dept.Budget > 5 "
      "WHERE Dept.Name IS NULL AND 1 < Emp.ID AND (Emp.Dept = Dept.ID OR Dept.ID IS NULL)");
  E->Prepare();
  TVXLExprToken* Emp = FromTable(E->Root(), 0);
  TVXLExprToken* Dept = FromTable(E->Root(), 1);
  // Emp's filter: the comparison turned round so that the column comes first.
  ASSERT_NE(Filters(Emp), nullptr);
  ASSERT_EQ(Filters(Emp)->ArgCount(), 1);
  EXPECT_EQ(TextOf(*E, Filters(Emp)->Arg(0)), "\"Emp\".\"ID\" > 1");
  // The ON condition that reads only the joined table is its filter.
  ASSERT_EQ(Filters(Dept)->ArgCount(), 1);
  EXPECT_EQ(TextOf(*E, Filters(Dept)->Arg(0)), "\"Dept\".\"Budget\" > 5");
  // The join hangs under Emp, the table its condition reads, and keeps just the term that links
  // the two tables.
  const TVXLExprToken* Join = Joins(Emp)->Arg(0);
  ASSERT_EQ(Join->ArgCount(), 1);
  EXPECT_EQ(TextOf(*E, Join->Arg(0)), "\"Emp\".\"Dept\" = \"Dept\".\"ID\"");
  // A condition on the inner side of the outer join that its NULL row
  // passes stays in WHERE, and so does one that compares two tables.
  EXPECT_EQ(Join->Code, JoinCode::LeftOuter);
  const TVXLExprToken* Where = E->Root()->Arg(QueryArg::Where);
  // The terms left behind are joined again with AND into one expression, so the count is 1 and not
  // 2.
  ASSERT_EQ(Where->ArgCount(), 1);
  EXPECT_EQ(TextOf(*E, Where->Arg(0)),
            "\"Dept\".\"Name\" IS NULL AND ((\"Emp\".\"Dept\" = \"Dept\".\"ID\") OR (\"Dept\".\"ID\" IS NULL))");
  ExpectParentLinks(E->Root());
}

// A WHERE term that the outer join's NULL row fails makes the join an inner
// one, whose table's terms then become its filters.
TEST(ValidateQuery, AnOuterJoinWhoseNullRowWhereRejectsIsInner) {
  // An Emp without a match gets NULL for Dept.Name; NULL = 'x' is not true, so WHERE would drop
  // that row anyway. An inner join gives the same result and lets the term filter Dept before the
  // join.
  auto E = Query(
      "SELECT Emp.ID FROM Emp LEFT OUTER JOIN Dept ON Emp.Dept = Dept.ID "
      "WHERE Dept.Name = 'x' AND 1 < Emp.ID");
  E->Prepare();
  TVXLExprToken* Emp = FromTable(E->Root(), 0);
  TVXLExprToken* Dept = FromTable(E->Root(), 1);
  // The Code is changed on the existing join entry; it stays in Emp's list.
  EXPECT_EQ(Joins(Emp)->Arg(0)->Code, JoinCode::Inner);
  ASSERT_NE(Filters(Dept), nullptr);
  ASSERT_EQ(Filters(Dept)->ArgCount(), 1);
  EXPECT_EQ(TextOf(*E, Filters(Dept)->Arg(0)), "\"Dept\".\"Name\" = 'x'");
  ExpectParentLinks(E->Root());
}

TEST(ValidateQuery, JoinConditionsThatBecomeFilters) {
  struct TCase {
    const char* Text;
    int32_t JoinsLeft;      // joins in Emp's list afterwards
    int32_t EmpFilters;
    int32_t DeptFilters;
  };
  // For an inner join it makes no difference whether a term is tested in ON or beforehand, so
  // terms on one table move out. A left join must return each Emp, so Emp.ID > 5 stays in ON: as a
  // filter it would remove rows that should appear with NULLs. Terms on Dept alone may move if a
  // linking term remains. Without one, as with Budget > 5 AND ID > 1, both stay, while the last
  // row moves two.
  const std::vector<TCase> Cases = {
      // An INNER join left without conditions is a plain product: a comma
      // join, which still brings its table into the walk.
      {"SELECT Emp.ID FROM Emp INNER JOIN Dept ON Dept.Budget > 5", 1, 0, 1},
      {"SELECT Emp.ID FROM Emp INNER JOIN Dept ON Emp.ID > 5", 1, 1, 0},
      {"SELECT Emp.ID FROM Emp INNER JOIN Dept ON Emp.ID > 5 AND Emp.Dept = Dept.ID", 1, 1, 0},
      // An outer join keeps a condition of its own, and never filters the
      // table it joins to: either would lose the rows it must keep.
      {"SELECT Emp.ID FROM Emp LEFT OUTER JOIN Dept ON Dept.Budget > 5", 1, 0, 0},
      {"SELECT Emp.ID FROM Emp LEFT OUTER JOIN Dept ON Dept.Budget > 5 AND Dept.ID > 1", 1, 0, 0},
      {"SELECT Emp.ID FROM Emp LEFT OUTER JOIN Dept ON Emp.ID > 5 AND Emp.Dept = Dept.ID", 1, 0, 0},
      {"SELECT Emp.ID FROM Emp LEFT OUTER JOIN Dept ON Emp.Dept = Dept.ID AND Dept.Budget > 5 AND Dept.ID > 1", 1, 0,
       2},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    auto E = Query(C.Text);
    E->Prepare();
    TVXLExprToken* Emp = FromTable(E->Root(), 0);
    TVXLExprToken* Dept = FromTable(E->Root(), 1);
    EXPECT_EQ(Joins(Emp)->ArgCount(), C.JoinsLeft);
    // A missing list and an empty one both count as no filters.
    EXPECT_EQ(Filters(Emp) ? Filters(Emp)->ArgCount() : 0, C.EmpFilters);
    EXPECT_EQ(Filters(Dept) ? Filters(Dept)->ArgCount() : 0, C.DeptFilters);
    for (const auto& J : Joins(Emp)->Args()) {
      EXPECT_EQ(J->JoinedTableRef(), Dept);
      // An equivalence: a join has no conditions exactly when its code is Comma. An inner join
      // that lost its last term must change its code, and an outer join must not end up empty.
      EXPECT_EQ(J->ArgCount() == 0, J->Code == JoinCode::Comma);
    }
  }
}

TEST(ValidateQuery, JoinsMoveToTheTableTheyRead) {
  // Dept is written after B, but its condition reads A.Y. The join therefore belongs to A, next to
  // the one that brings in B, and B's own list stays empty.
  auto E = Query("SELECT A.X FROM A INNER JOIN B ON A.X = B.X INNER JOIN Dept ON A.Y = Dept.ID");
  E->Prepare();
  TVXLExprToken* A = FromTable(E->Root(), 0);
  TVXLExprToken* B = FromTable(E->Root(), 1);
  ASSERT_EQ(Joins(A)->ArgCount(), 2);
  EXPECT_EQ(Joins(A)->Arg(1)->JoinedTableRef(), FromTable(E->Root(), 2));
  EXPECT_EQ(Joins(B)->ArgCount(), 0);
  ExpectParentLinks(E->Root());
}

TEST(ValidateQuery, ATableJoinedTwiceIsReRooted) {
  // A, B RIGHT JOIN Dept: B is brought in by the comma and by Dept's outer join.
  auto E = Query("SELECT A.X FROM A, B RIGHT OUTER JOIN Dept ON Dept.ID = B.X");
  E->Prepare();
  const TVXLExprToken* From = E->Root()->Arg(QueryArg::From);
  for (const auto& Target : From->Args()) {
    // Counts the joins, over the lists of all tables, that bring in this target. Tables are
    // compared by pointer, so two entries of the same name would not be mixed up.
    int32_t N = 0;
    for (const auto& T : From->Args())
      for (const auto& J : Joins(T.get())->Args()) N += J->JoinedTableRef() == Target.get() ? 1 : 0;
    // At most one, not exactly one, because the table where the walk starts is brought in by no
    // join. The test leaves open which table that is.
    EXPECT_LE(N, 1) << Target->Name;
  }
}

// ---- Select lists and subqueries ----

TEST(ValidateQuery, StarsExpandInFromOrder) {
  // The star gives the columns of A and then of B, and B.* gives B's once more. Repeated names get
  // a number to stay unique: B's X becomes X1 the first time and X2 the second.
  auto E = Query("SELECT *, B.* FROM A, B");
  E->Prepare();
  const TVXLExprToken* List = SelectList(E->Root());
  const std::vector<std::string> Names = {"X", "Y", "X1", "Y1", "X2", "Y2"};
  ASSERT_EQ(List->ArgCount(), 6);
  for (int32_t I = 0; I < 6; ++I) {
    EXPECT_EQ(List->Arg(I)->Alias(), Names[static_cast<size_t>(I)]);
    // Column numbers start at 0 and run on across both stars.
    EXPECT_EQ(List->Arg(I)->ColumnNo(), I);
    // The first two columns belong to A, the other four to B; X1 and X2 thus refer to the same
    // table entry, not to a copy of it.
    EXPECT_EQ(List->Arg(I)->Arg(0)->TableRef(), FromTable(E->Root(), I < 2 ? 0 : 1));
  }
  ExpectParentLinks(E->Root());
}

TEST(ValidateQuery, SelectExpressionsOfUnknownSizeGet60) {
  // VARCHAR without a length leaves the size unknown, and a select column needs one, so it gets
  // 60. Name has a known size and keeps its 30.
  auto E = Query("SELECT CAST(ID AS VARCHAR), Name FROM Emp");
  E->Prepare();
  EXPECT_EQ(SelectList(E->Root())->Arg(0)->Size, 60);
  EXPECT_EQ(SelectList(E->Root())->Arg(1)->Size, 30);
}

TEST(ValidateQuery, InSubqueriesAreOrderedUnlessTheyGiveOneRow) {
  // The two IN terms share an OR, so they stay one condition, which reads just Emp and is
  // therefore found among Emp's filters. An aggregate without GROUP BY gives one row, which needs
  // no order.
  auto E = Query("SELECT ID FROM Emp WHERE ID IN (SELECT X FROM A) OR Dept IN (SELECT MAX(X) FROM A)");
  E->Prepare();
  const TVXLExprToken* Or = E->Root()->Arg(QueryArg::From)->Arg(0)->Arg(TableRefArg::Conditions)->Arg(0);
  // Arg(0) of IN is the tested value and Arg(1) the subquery.
  const TVXLExprToken* Ordered = Or->Left->Arg(1);
  const TVXLExprToken* OrderBy = Ordered->Arg(QueryArg::OrderBy);
  ASSERT_NE(OrderBy, nullptr);
  ASSERT_EQ(OrderBy->ArgCount(), 1);
  // The added ORDER BY is bound like a written one, to the subquery's own select column and
  // without a hidden copy. The const_cast is there because SelectList takes a non-const pointer.
  EXPECT_EQ(OrderBy->Arg(0)->Arg(0)->TableRef(), SelectList(const_cast<TVXLExprToken*>(Ordered))->Arg(0));
  EXPECT_EQ(Or->Right->Arg(1)->Arg(QueryArg::OrderBy), nullptr);
  // The subquery as a whole has the type of its single column, which is what the tested value is
  // compared with.
  EXPECT_EQ(Ordered->DataType, DataTypeInteger);

  // Grouped, the aggregates give a row per group: they are ordered too.
  auto G = Query("SELECT ID FROM Emp WHERE Dept IN (SELECT MAX(X) FROM A GROUP BY Y)");
  G->Prepare();
  const TVXLExprToken* In = G->Root()->Arg(QueryArg::From)->Arg(0)->Arg(TableRefArg::Conditions)->Arg(0);
  // The condition is a single IN here, so the subquery is read straight from it, without the Left
  // and Right of an OR.
  const TVXLExprToken* GroupOrder = In->Arg(1)->Arg(QueryArg::OrderBy);
  ASSERT_NE(GroupOrder, nullptr);
  EXPECT_EQ(GroupOrder->ArgCount(), 1);
}

TEST(ValidateQuery, RangeBoundsAreIntegers) {
  auto E = Query("SELECT ID FROM Emp RANGE 2 TO ?");
  E->Prepare();
  // The literal 2 is not listed with the parameters, so Arg(0) is the ? although it is the second
  // bound.
  EXPECT_EQ(E->Root()->Arg(QueryArg::Clause)->Arg(0)->DataType, DataTypeInteger);
}

TEST(ValidateQuery, DerivedTablesAndTheirColumns) {
  // Total gets its type inside the derived table, where SUM(Salary) keeps Decimal with scale 2,
  // and the outer column must take over both. The derived query therefore has to be validated
  // before the outer select list.
  auto E = Query("SELECT D.Total, D.Dept FROM (SELECT Dept, SUM(Salary) AS Total FROM Emp GROUP BY Dept) D "
                 "WHERE D.Total > 10");
  E->Prepare();
  const TVXLExprToken* List = SelectList(E->Root());
  EXPECT_EQ(List->Arg(0)->DataType, DataTypeDecimal);
  EXPECT_EQ(List->Arg(0)->Scale, 2);
  const TVXLExprToken* Derived = FromTable(E->Root(), 0);
  // The derived query reads nothing from outside itself, so it is marked as uncorrelated.
  EXPECT_EQ(Derived->Arg(TableRefArg::DerivedQuery)->Code, ClauseCode::UncorrelatedQuery);
  // D.Total > 10 becomes a filter of the derived table entry, as for a base table. It is not
  // pushed into the inner query, where Total is an aggregate and WHERE would be too early to test
  // it.
  EXPECT_EQ(Filters(const_cast<TVXLExprToken*>(Derived))->ArgCount(), 1);
}

}  // namespace
}  // namespace validate_query_test
}  // namespace vxl
