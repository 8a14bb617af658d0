#include <gtest/gtest.h>

#include "sql/vxlparser.h"
#include "vxlparsertest.h"

namespace vxl {
namespace parsequery_test {
namespace {

using namespace parsertest;

constexpr TVXLParseFlags View = ParseFlags::ViewQuery;           // queries, schema and table qualifiers
constexpr TVXLParseFlags Client = ParseFlags::ClientStatement;   // the same and dynamic parameters
constexpr TVXLParseFlags AllQualifiers = Client | ParseFlag::DatabaseQualifier;

// Pieces of expected trees.
constexpr const char* Empty2 = "clause, clause";
std::string Table(const std::string& Fields, const std::string& Joins = "") {
  return "table{" + Fields + "}(-, clause, clause" + (Joins.empty() ? "" : "(" + Joins + ")") + ")";
}
std::string Select(const std::string& Columns, const std::string& Code = "107") {
  return "clause:" + Code + "(" + Columns + ")";
}

struct ShapeCase {
  const char* Text;
  TVXLParseFlags Flags;
  std::string Tree;
};

void ExpectQueries(const std::vector<ShapeCase>& Cases) {
  for (const ShapeCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(ParseAndDump(C.Text, C.Flags, TEntry::Query), C.Tree);
  }
}

TEST(ParserQueryTest, SelectListAndPositions) {
  const std::string FromT = "clause(" + Table("n=t") + ")";
  ExpectQueries({
      // Positions 0 to 9, with 5 to 9 empty and no position 10.
      {"SELECT a FROM t", View,
       std::string("query(") + Empty2 + ", " + Select("selcol(col{n=a})") + ", -, " + FromT + ", -, -, -, -, -)"},
      {"SELECT DISTINCT a FROM t", View,
       std::string("query(") + Empty2 + ", " + Select("selcol(col{n=a})", "114") + ", -, " + FromT +
           ", -, -, -, -, -)"},
      {"SELECT ALL a FROM t", View,
       std::string("query(") + Empty2 + ", " + Select("selcol(col{n=a})") + ", -, " + FromT + ", -, -, -, -, -)"},
      // Aliases with and without AS; FROM is never an alias; a quoted word is.
      {"SELECT a x, b AS y, c \"from\" FROM t", View,
       std::string("query(") + Empty2 + ", " +
           Select("selcol{a=x}(col{n=a}), selcol{a=y}(col{n=b}), selcol{a=from}(col{n=c})") + ", -, " + FromT +
           ", -, -, -, -, -)"},
      // Stars, aggregates and sub-queries in the select list.
      {"SELECT *, t.*, COUNT(*) n, (SELECT MAX(b) FROM u) FROM t", View,
       std::string("query(") + Empty2 + ", " +
           Select("selcol{t='*'}(col{n=*}), selcol{t='*'}(col{n=* s=t}), selcol{a=n}(fn:31(col{n=*})), "
                  "selcol(query{()}(clause, clause, clause:107(selcol(fn:66(col{n=b}))), -, clause(" +
                  Table("n=u") + "), -, -, -, -, -))") +
           ", -, " + FromT + ", -, -, -, -, -)"},
      {"TABLE t", View,
       std::string("query(") + Empty2 + ", " + Select("selcol{t='*'}(col{n=*})") + ", -, " + FromT +
           ", -, -, -, -, -)"},
      {"TABLE s.t x", View,
       std::string("query(") + Empty2 + ", " + Select("selcol{t='*'}(col{n=*})") + ", -, clause(" +
           Table("n=t d=s a=x") + "), -, -, -, -, -)"},
  });
}

TEST(ParserQueryTest, ClausesInTheirPositions) {
  const std::string Head = std::string("query(") + Empty2 + ", " + Select("selcol(col{n=a})") + ", -, clause(" +
                           Table("n=t") + "), ";
  ExpectQueries({
      {"SELECT a FROM t WHERE a CONTAINS 'x'", View,
       Head + "clause(pred:98{dt=4}(col{n=a}, const{t='x' dt=1 sz=1})), -, -, -, -)"},
      {"SELECT a FROM t GROUP BY a, t.b COLLATE DEU HAVING SUM(b) > 1", View,
       Head + "-, clause(sort(col{n=a}), sort(col{n=b s=t}, clause:109(collation{n=DEU}))), "
              "op:6{dt=4}[fn:88(col{n=b}), const{t='1' dt=6}], -, -)"},
      {"SELECT a FROM t ORDER BY a ASC, 2 DESCENDING, b COLLATE X DESC, c", View,
       Head + "-, -, -, -, clause(sort(col{n=a}, clause:108), sort(const{t='2' dt=6}, clause:113), "
              "sort(col{n=b}, clause:109(collation{n=X}), clause:113), sort(col{n=c})))"},
      {"SELECT a FROM t RANGE 1 TO ? NOJOINOPTIMIZE JOINOPTIMIZECOSTS", View,
       Head + "-, -, -, -, -, clause:123(const{t='1' dt=6}, param), clause:122, clause:120)"},
      {"SELECT a FROM t RANGE 5", View, Head + "-, -, -, -, -, clause:123(const{t='5' dt=6}, -))"},
      {"SELECT a FROM t JOINOPTIMIZECOSTS", View, Head + "-, -, -, -, -, clause:120)"},
  });
}

TEST(ParserQueryTest, JoinsAndTheFromList) {
  ExpectQueries({
      // A comma join hangs off the table before it.
      {"SELECT * FROM t, u x WHERE a = 1", View,
       std::string("query(") + Empty2 + ", " + Select("selcol{t='*'}(col{n=*})") + ", -, clause(" +
           Table("n=t", "join:111{->u}") + ", " + Table("n=u a=x") +
           "), clause(op:4{dt=4}[col{n=a}, const{t='1' dt=6}]), -, -, -, -)"},
      // A chain stores A's join to B and B's join to C.
      {"SELECT a FROM a JOIN b ON x INNER JOIN c ON y LEFT OUTER JOIN d ON z LEFT JOIN e ON w", View,
       std::string("query(") + Empty2 + ", " + Select("selcol(col{n=a})") + ", -, clause(" +
           Table("n=a", "join:117{->b}(col{n=x})") + ", " + Table("n=b", "join:117{->c}(col{n=y})") + ", " +
           Table("n=c", "join:121{->d}(col{n=z})") + ", " + Table("n=d", "join:121{->e}(col{n=w})") + ", " +
           Table("n=e") + "), -, -, -, -, -)"},
      // A RIGHT JOIN B is B LEFT OUTER JOIN A, B first; the chain goes on from A.
      {"SELECT a FROM a RIGHT JOIN b ON x JOIN c ON y", View,
       std::string("query(") + Empty2 + ", " + Select("selcol(col{n=a})") + ", -, clause(" +
           Table("n=b", "join:121{->a}(col{n=x})") + ", " + Table("n=a", "join:117{->c}(col{n=y})") + ", " +
           Table("n=c") + "), -, -, -, -, -)"},
      // The comma brings in the item's root, which the RIGHT JOIN made B.
      {"SELECT a FROM p, a RIGHT OUTER JOIN b ON x", View,
       std::string("query(") + Empty2 + ", " + Select("selcol(col{n=a})") + ", -, clause(" +
           Table("n=p", "join:111{->b}") + ", " + Table("n=b", "join:121{->a}(col{n=x})") + ", " + Table("n=a") +
           "), -, -, -, -, -)"},
      // After a join the RIGHT JOIN's table joins the item's root (a join
      // of the whole item, see below), goes before it, and the chain goes
      // on from it.
      {"SELECT a FROM p, a JOIN b ON x RIGHT JOIN c ON y JOIN d ON z", View,
       std::string("query(") + Empty2 + ", " + Select("selcol(col{n=a})") + ", -, clause(" +
           Table("n=p", "join:111{->c}") + ", " + Table("n=c", "join:121{() ->a}(col{n=y}), join:117{->d}(col{n=z})") +
           ", " + Table("n=a", "join:117{->b}(col{n=x})") + ", " + Table("n=b") + ", " + Table("n=d") +
           "), -, -, -, -, -)"},
      // Qualified names: Default and Information are schemas, anything else
      // a database.
      {"SELECT a FROM Default.t, information.u, d.v, d.s.w", AllQualifiers,
       std::string("query(") + Empty2 + ", " + Select("selcol(col{n=a})") + ", -, clause(" +
           Table("n=t s=Default", "join:111{->u}") + ", " + Table("n=u s=information", "join:111{->v}") + ", " +
           Table("n=v d=d", "join:111{->w}") + ", " + Table("n=w s=s d=d") + "), -, -, -, -, -)"},
      {"SELECT a FROM \"My Table\" AS \"x y\"", View,
       std::string("query(") + Empty2 + ", " + Select("selcol(col{n=a})") + ", -, clause(" +
           Table("n=My Table a=x y") + "), -, -, -, -, -)"},
  });
}

// A RIGHT JOIN after a join of its item joins that whole item: its join is
// marked parenthesized. After one table alone it joins that table only,
// and a LEFT JOIN is never marked.
TEST(ParserQueryTest, RightJoinsMarkTheJoinOfAWholeItem) {
  struct Case {
    const char* Text;
    std::vector<bool> Marks;  // of the LEFT OUTER joins, in FROM order
  };
  const Case Cases[] = {
      {"SELECT a FROM a RIGHT JOIN b ON x", {false}},
      {"SELECT a FROM p, a RIGHT JOIN b ON x", {false}},
      {"SELECT a FROM a JOIN b ON x RIGHT JOIN c ON y", {true}},
      {"SELECT a FROM a LEFT JOIN b ON x RIGHT JOIN c ON y", {true, false}},
      {"SELECT a FROM a RIGHT JOIN b ON x RIGHT JOIN c ON y", {true, false}},
      {"SELECT a FROM a JOIN b ON x, c RIGHT JOIN d ON y, e JOIN f ON z RIGHT JOIN g ON w", {false, true}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Text);
    auto Query = Parse(C.Text, View, TEntry::Query);
    std::vector<bool> Marks;
    for (const auto& T : Query->Arg(QueryArg::From)->Args())
      for (const auto& J : T->Arg(TableRefArg::Joins)->Args())
        if (J->Code == JoinCode::LeftOuter) Marks.push_back(J->Parenthesized);
    EXPECT_EQ(Marks, C.Marks);
  }
}

TEST(ParserQueryTest, DerivedTables) {
  // The derived query may order its rows; its parameters are not allowed.
  ExpectQueries({
      {"SELECT a FROM (SELECT b FROM u ORDER BY b) AS d", View,
       std::string("query(") + Empty2 + ", " + Select("selcol(col{n=a})") +
           ", -, clause(table:112{n=d a=d ()}(query(clause, clause, clause:107(selcol(col{n=b})), -, clause(" +
           Table("n=u") + "), -, -, -, -, clause(sort(col{n=b}))), clause, clause)), -, -, -, -, -)"},
  });
  EXPECT_EQ(ParseError("SELECT a FROM (SELECT ? FROM u) d", Client, TEntry::Query).Message,
            "Invalid expression ? found, dynamic parameter references not allowed");
}

TEST(ParserQueryTest, SetOperationsChainThroughPosition8) {
  // q1 UNION q2 EXCEPT ALL (q3): each right-hand query carries the code of
  // the operator before it; the ORDER BY belongs to the first query.
  const std::string Q2Tail = ", -, clause(" + Table("n=u") + "), -, -, -, ";
  ExpectQueries({
      {"SELECT a FROM t UNION SELECT b FROM u EXCEPT ALL (SELECT c FROM v) ORDER BY 1", View,
       std::string("query(") + Empty2 + ", " + Select("selcol(col{n=a})") + ", -, clause(" + Table("n=t") +
           "), -, -, -, query(clause, clause:125, " + Select("selcol(col{n=b})") + Q2Tail +
           "query{()}(clause, clause:116, " + Select("selcol(col{n=c})") + ", -, clause(" + Table("n=v") +
           "), -, -, -, -, -), -), clause(sort(const{t='1' dt=6})))"},
      {"SELECT a FROM t INTERSECT TABLE u", View,
       std::string("query(") + Empty2 + ", " + Select("selcol(col{n=a})") + ", -, clause(" + Table("n=t") +
           "), -, -, -, query(clause, clause:118, " + Select("selcol{t='*'}(col{n=*})") + Q2Tail +
           "-, -), -)"},
  });
  for (const auto& [Text, Code] : {std::pair{"UNION ALL", 126}, std::pair{"EXCEPT", 115},
                                   std::pair{"INTERSECT ALL", 119}}) {
    const auto Root = Parse(std::string("SELECT a FROM t ") + Text + " SELECT b FROM u", View, TEntry::Query);
    EXPECT_EQ(Root->Arg(QueryArg::SetOperand)->Arg(QueryArg::SetOperation)->Code, Code) << Text;
  }
}

// The three queries of the test application: a LEFT OUTER JOIN to a derived
// table (twice, with one blank of difference) and to a plain table, and the
// two texts its third button sets, five lines each.
TEST(ParserQueryTest, TheTestApplicationQueries) {
  const std::string Head = "SELECT *\r\n  FROM UserDefinedFields\r\n";
  const std::string Tail =
      "\r\n        ON T1.UserFieldID = UserDefinedFields.ID   \r\n"
      "  WHERE UserDefinedFields.ClientType = 2\r\n"
      "  ORDER BY Sequence";
  const std::string SqlA = Head + "     LEFT OUTER JOIN (SELECT * FROM JobFields WHERE JobID = 8004)  T1" + Tail;
  const std::string SqlB = Head + "     LEFT OUTER JOIN JobFields T1" + Tail;
  const std::string SqlC = Head + "     LEFT OUTER JOIN (SELECT * FROM JobFields WHERE JobID = 8004) T1" + Tail;
  const std::string Swap1 =
      "SELECT *  FROM UserDefinedFields LEFT OUTER JOIN \r\nJobFields T1 \r\n"
      "ON T1.UserFieldID = UserDefinedFields.ID \r\nWHERE UserDefinedFields.ClientType = 2 \r\nORDER BY Sequence";
  const std::string Swap2 =
      "SELECT *  FROM UserDefinedFields LEFT OUTER JOIN \r\n(SELECT * FROM JobFields WHERE JobID = 8004) T1 \r\n"
      "ON T1.UserFieldID = UserDefinedFields.ID \r\nWHERE UserDefinedFields.ClientType = 2 \r\nORDER BY Sequence";

  const std::string Star = Select("selcol{t='*'}(col{n=*})");
  // The dump names a join's table reference by its name: T1 for the derived
  // table, JobFields for the plain one.
  auto Join = [](const std::string& Joined) {
    return "join:121{->" + Joined + "}(op:4{dt=4}[col{n=UserFieldID s=T1}, col{n=ID s=UserDefinedFields}])";
  };
  const std::string Rest =
      ", clause(op:4{dt=4}[col{n=ClientType s=UserDefinedFields}, const{t='2' dt=6}]), -, -, -, "
      "clause(sort(col{n=Sequence})))";
  const std::string Derived =
      "table:112{n=T1 a=T1 ()}(query(clause, clause, " + Star + ", -, clause(" + Table("n=JobFields") +
      "), clause(op:4{dt=4}[col{n=JobID}, const{t='8004' dt=6}]), -, -, -, -), clause, clause)";
  const std::string WithDerived = std::string("query(") + Empty2 + ", " + Star + ", -, clause(" +
                                  Table("n=UserDefinedFields", Join("T1")) + ", " + Derived + ")" + Rest;
  const std::string WithTable = std::string("query(") + Empty2 + ", " + Star + ", -, clause(" +
                                Table("n=UserDefinedFields", Join("JobFields")) + ", " +
                                Table("n=JobFields a=T1") + ")" + Rest;

  for (const std::string* Text : {&SqlA, &SqlC, &Swap2})
    EXPECT_EQ(ParseAndDump(*Text, Client, TEntry::Query), WithDerived);
  for (const std::string* Text : {&SqlB, &Swap1}) EXPECT_EQ(ParseAndDump(*Text, Client, TEntry::Query), WithTable);

  // Positions in the multi-line text: the join at LEFT, the derived table
  // at its parenthesis, the ORDER BY item on the last line.
  const auto Root = Parse(SqlA, Client, TEntry::Query);
  const TVXLExprToken* From = Root->Arg(QueryArg::From);
  const TVXLExprToken* JoinToken = From->Arg(0)->Arg(TableRefArg::Joins)->Arg(0);
  EXPECT_EQ(JoinToken->Line, 3);
  EXPECT_EQ(JoinToken->Column, 6);
  EXPECT_EQ(JoinToken->JoinedTableRef(), From->Arg(1));
  EXPECT_EQ(From->Arg(1)->Line, 3);
  EXPECT_EQ(From->Arg(1)->Column, 22);
  const TVXLExprToken* Sort = Root->Arg(QueryArg::OrderBy)->Arg(0)->Arg(0);
  EXPECT_EQ(Sort->Line, 6);
  EXPECT_EQ(Sort->Column, 12);
}

TEST(ParserQueryTest, ErrorMessagesWithLineAndColumn) {
  struct Case {
    const char* Text;
    TVXLParseFlags Flags;
    const char* Message;
    int32_t Line;
    int32_t Column;
  };
  const Case Cases[] = {
      {"SELECT a", View, "Missing FROM", 1, 8},
      {"SELECT a 'x' FROM t", View, "Expected FROM but instead found 'x'", 1, 10},
      {"UPDATE t", View, "Expected SELECT, TABLE but instead found UPDATE", 1, 1},
      {"", View, "Missing SELECT, TABLE", 1, 1},
      {"SELECT a FROM", View, "Missing table name", 1, 13},
      {"SELECT a FROM 1", View, "Expected table name but instead found 1", 1, 15},
      {"SELECT a FROM t x y", View, "Expected end of expression but instead found y", 1, 19},
      {"SELECT a AS 1 FROM t", View, "Expected column correlation name but instead found 1", 1, 13},
      {"SELECT * AS x FROM t", View, "Invalid expression AS found, columns wildcard (*) not allowed", 1, 10},
      {"SELECT ? FROM t", Client, "Invalid expression ? found, dynamic parameter references not allowed", 1, 8},
      {"SELECT a FROM t WHERE a = ? OR b = 1 +", Client, "Missing expression", 1, 38},
      {"SELECT a FROM t GROUP BY SUM(a)", View, "Invalid expression SUM found, aggregate functions not allowed", 1,
       26},
      {"SELECT a FROM t GROUP a", View, "Expected BY but instead found a", 1, 23},
      {"SELECT a FROM t ORDER BY (SELECT b FROM u)", View,
       "Invalid expression SELECT found, query expression not allowed", 1, 27},
      {"SELECT a FROM t WHERE SUM(a) > 1", View, "Invalid expression SUM found, aggregate functions not allowed", 1,
       23},
      {"SELECT a FROM (SELECT b FROM u)", View, "Missing table or query correlation name", 1, 31},
      {"SELECT a FROM (SELECT b FROM u) WHERE b = 1", View,
       "Expected table or query correlation name but instead found WHERE", 1, 33},
      {"SELECT a FROM t AS 'x'", View, "Expected table or query correlation name but instead found 'x'", 1, 20},
      {"SELECT a FROM (t) x", View, "Expected SELECT but instead found t", 1, 16},
      {"SELECT a FROM (SELECT b FROM u) x", ParseFlags::CatalogExpression,
       "Invalid expression SELECT found, query expression not allowed", 1, 16},
      {"SELECT a FROM a FULL OUTER JOIN b ON c", View, "Expected end of expression but instead found OUTER", 1, 22},
      {"SELECT a FROM a x FULL OUTER JOIN b ON c", View,
       "Invalid expression FULL found, FULL OUTER JOINs not supported", 1, 19},
      {"SELECT a FROM a JOIN b", View, "Missing ON", 1, 22},
      {"SELECT a FROM a LEFT b", View, "Expected JOIN but instead found b", 1, 22},
      {"SELECT a FROM s.t", ParseFlag::Queries, "Invalid expression . found, schema qualifier not allowed", 1, 16},
      {"SELECT a FROM d.s.t", View, "Invalid expression . found, database qualifier not allowed", 1, 18},
      {"SELECT a FROM t UNION (SELECT b FROM u ORDER BY b)", View, "Expected ) but instead found ORDER", 1, 40},
      {"SELECT a FROM t UNION SELECT b FROM u RANGE", View, "Missing expression", 1, 43},
      // A line and column in a multi-line text, and the partly built query
      // with its derived table, joins and conditions freed on the way out.
      {"SELECT a, b\n  FROM t JOIN (SELECT c FROM u WHERE c IN (1, 2)) d ON d.c = t.a\n"
       "  WHERE t.b = 1\n  ORDER BY a,",
       View, "Missing expression", 4, 13},
      {"SELECT a\r\n  FROM t\r\n  WHERE (a = 1\r\n    AND b = 2\r\n  ORDER BY a", View,
       "Expected ) but instead found ORDER", 5, 3},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Text);
    const TParseError E = ParseError(C.Text, C.Flags, TEntry::Query);
    EXPECT_EQ(E.Message, C.Message);
    EXPECT_EQ(E.Line, C.Line);
    EXPECT_EQ(E.Column, C.Column);
  }
}

}  // namespace
}  // namespace parsequery_test
}  // namespace vxl
