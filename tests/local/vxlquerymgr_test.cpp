// SELECT execution from parsed queries over fixture tables: filters, joins,
// ordering, grouping, aggregates over empty input, DISTINCT under
// collations, set operations with multiplicity, RANGE and result reuse.
#include "local/vxlquerytest.h"

namespace vxl::test {
namespace querymgr_test {
namespace {

// Builds two small tables for each test, runs SQL text against them and compares the rows a cursor
// shows, written as texts such as 2|y. Many tests go through the inherited Query, which compiles
// the text and keeps the manager, and Run, which executes that manager and reads its cursor to the
// end. Tests that need the cursor itself call Execute directly. Tables must exist before a query
// naming them is compiled, and RequestPlan and RequestSensitive are set before execution.
// GoogleTest creates a new fixture per test, so rows inserted by one test do not reach another.
class QueryManager : public QueryTest {
 protected:
  void SetUp() override {
    // IA holds 2 twice and B holds one null, so four rows are enough to show duplicates, grouping
    // and null skipping.
    T1 = &Table("T1", {"IA", "B"});
    Rows(*T1, {{{"IA", "1"}, {"B", "x"}}, {{"IA", "2"}, {"B", "y"}}, {{"IA", "3"}, {"B", "<null>"}},
               {{"IA", "2"}, {"B", "z"}}});
    T2 = &Table("T2", {"IK", "V"});
    // Key 1 of T1 has no partner here and key 3 has two. An inner join on the keys therefore gives
    // four rows: each of the two T1 rows with IA 2 meets one row, and the row with IA 3 meets two.
    Rows(*T2, {{{"IK", "2"}, {"V", "two"}}, {{"IK", "3"}, {"V", "three"}}, {{"IK", "3"}, {"V", "drei"}}});
  }
  TVXLTableManager* T1 = nullptr;
  TVXLTableManager* T2 = nullptr;
};

// Ordered matters only to ResultsOfQueryShapes; the other tests using this type compare single
// rows or sort both sides.
struct TCase {
  const char* SQL;
  TRowTexts Expected;
  bool Ordered = false;
};

TEST_F(QueryManager, ResultsOfQueryShapes) {
  // COUNT(B) gives 3 where COUNT(*) gives 4, because the null is skipped. The outer join keeps the
  // row with IA 1 as x|NULL, since T2 has no key 1.
  const std::vector<TCase> Cases = {
      {"SELECT IA, B FROM T1 WHERE IA > 1", {"2|y", "2|z", "3|NULL"}},
      {"SELECT IA FROM T1 ORDER BY IA DESC", {"3", "2", "2", "1"}, true},
      {"SELECT IA, COUNT(*) FROM T1 GROUP BY IA", {"1|1", "2|2", "3|1"}},
      {"SELECT IA, COUNT(*) FROM T1 GROUP BY IA HAVING COUNT(*) > 1", {"2|2"}},
      {"SELECT COUNT(*), MAX(IA), MIN(B) FROM T1", {"4|3|x"}},
      {"SELECT COUNT(B) FROM T1", {"3"}},
      {"SELECT DISTINCT IA FROM T1", {"1", "2", "3"}},
      {"SELECT T1.IA, V FROM T1 INNER JOIN T2 ON T1.IA = T2.IK", {"2|two", "2|two", "3|three", "3|drei"}},
      {"SELECT T1.B, V FROM T1 LEFT OUTER JOIN T2 ON T1.IA = T2.IK WHERE T1.IA < 3", {"x|NULL", "y|two", "z|two"}},
      {"SELECT T1.IA, T2.IK FROM T1, T2 WHERE T1.IA = 1", {"1|2", "1|3", "1|3"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.SQL);
    const TRowTexts Rows = Run(C.SQL);
    // SQL promises no row order without ORDER BY, so both sides are sorted unless the case is
    // about the order itself.
    EXPECT_EQ(C.Ordered ? Rows : Sorted(Rows), C.Ordered ? C.Expected : Sorted(C.Expected));
  }
}

// The null in IX must not surface as the smallest key: MIN gives 2, yet COUNT(*) still counts that
// row. With IY < 3 the remaining keys are null and 4, so the largest key of the whole index, 9,
// would be a wrong answer.
TEST_F(QueryManager, SingleRowShortcutsOverAnIndexedColumn) {
  TVXLTableManager& N = Table("N", {"IX", "IY"}, {"IX"});
  Rows(N, {{{"IX", "<null>"}, {"IY", "1"}}, {{"IX", "4"}, {"IY", "2"}}, {{"IX", "9"}, {"IY", "3"}},
           {{"IX", "2"}, {"IY", "4"}}});
  const std::vector<TCase> Cases = {
      {"SELECT MAX(IX) FROM N", {"9"}},
      {"SELECT MIN(IX) FROM N", {"2"}},
      {"SELECT COUNT(*) FROM N", {"4"}},
      {"SELECT COUNT(*) FROM N WHERE IX > 3", {"2"}},
      {"SELECT MAX(IX) FROM N WHERE IY < 3", {"4"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.SQL);
    EXPECT_EQ(Run(C.SQL), C.Expected);
  }
}

// An aggregate query without GROUP BY returns one row even when no row passes. COUNT is then 0 and
// SUM and MAX are null, and expressions are worked out from those values: COUNT(*) + 1 gives 1 and
// COALESCE turns the null sum into 0.
TEST_F(QueryManager, AggregatesOverEmptyInputEvaluateEveryItem) {
  const std::vector<TCase> Cases = {
      {"SELECT COUNT(*), COUNT(IA), SUM(IA), MAX(B) FROM T1 WHERE IA > 100", {"0|0|NULL|NULL"}},
      {"SELECT COUNT(*) + 1, COALESCE(SUM(IA), 0) FROM T1 WHERE IA > 100", {"1|0"}},
      {"SELECT COUNT(*) FROM T1 INNER JOIN T2 ON T1.IA = T2.IK WHERE T2.IK > 100", {"0"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.SQL);
    EXPECT_EQ(Run(C.SQL), C.Expected);
  }
}

// For a value held m times on the left and n times on the right, EXCEPT ALL keeps m - n copies, or
// none if that is negative, and INTERSECT ALL keeps the smaller count. Value 1 stands 3 against 1,
// so A EXCEPT ALL B keeps two copies and INTERSECT ALL one. Without ALL a value shows at most
// once, and plain EXCEPT drops 1 altogether.
TEST_F(QueryManager, SetOperationsKeepMultiplicity) {
  TVXLTableManager& A = Table("A", {"IX"});
  TVXLTableManager& B = Table("B", {"IX"});
  // A: 1 1 1 2 3   B: 1 3 3 4
  Rows(A, {{{"IX", "1"}}, {{"IX", "1"}}, {{"IX", "1"}}, {{"IX", "2"}}, {{"IX", "3"}}});
  Rows(B, {{{"IX", "1"}}, {{"IX", "3"}}, {{"IX", "3"}}, {{"IX", "4"}}});
  const std::vector<TCase> Cases = {
      {"SELECT IX FROM A UNION SELECT IX FROM B", {"1", "2", "3", "4"}},
      {"SELECT IX FROM A UNION ALL SELECT IX FROM B", {"1", "1", "1", "1", "2", "3", "3", "3", "4"}},
      {"SELECT IX FROM A EXCEPT SELECT IX FROM B", {"2"}},
      {"SELECT IX FROM A EXCEPT ALL SELECT IX FROM B", {"1", "1", "2"}},
      {"SELECT IX FROM A INTERSECT SELECT IX FROM B", {"1", "3"}},
      {"SELECT IX FROM A INTERSECT ALL SELECT IX FROM B", {"1", "3"}},
      // 4 sorts after every row of A: no match at the end of the other rows.
      {"SELECT IX FROM B INTERSECT ALL SELECT IX FROM A", {"1", "3"}},
      {"SELECT IX FROM B EXCEPT ALL SELECT IX FROM A", {"3", "4"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.SQL);
    EXPECT_EQ(Sorted(Run(C.SQL)), Sorted(C.Expected));
  }
}

TEST_F(QueryManager, DistinctAndSetOperationsCompareEveryColumnUnderItsCollation) {
  TVXLTableManager& W = Table("W", {"CCI", "D", "E", "F", "GCI"});
  Rows(W, {{{"CCI", "a"}, {"D", "d"}, {"E", "e"}, {"F", "f"}, {"GCI", "g"}},
           {{"CCI", "A"}, {"D", "d"}, {"E", "e"}, {"F", "f"}, {"GCI", "G"}},   // equal under CI
           {{"CCI", "a"}, {"D", "d"}, {"E", "e"}, {"F", "f"}, {"GCI", "h"}},   // differs in the fifth
           {{"CCI", "a"}, {"D", "D"}, {"E", "e"}, {"F", "f"}, {"GCI", "g"}}}); // D is case-sensitive
  EXPECT_EQ(Run("SELECT DISTINCT CCI, D, E, F, GCI FROM W").size(), 3u);
  // The left side has the pairs a/g, A/G and a/h. GCI = 'G' also matches g, so the right side
  // removes the first two and only a/h remains.
  EXPECT_EQ(Run("SELECT CCI, GCI FROM W WHERE D = 'd' EXCEPT SELECT CCI, GCI FROM W WHERE GCI = 'G'").size(), 1u);
  EXPECT_EQ(Run("SELECT GCI FROM W UNION SELECT GCI FROM W").size(), 2u);
}

// GenerationCount tells a reused result from a regenerated one, which the rows alone could not
// show.
TEST_F(QueryManager, AnUnchangedResultIsReusedAndAChangeRegeneratesIt) {
  TVXLQueryManager& Q = Query("SELECT IA FROM T1 WHERE IA >= 2");
  EXPECT_EQ(Run(Q).size(), 3u);
  EXPECT_EQ(Q.GenerationCount(), 1);
  EXPECT_EQ(Run(Q).size(), 3u);
  EXPECT_EQ(Q.GenerationCount(), 1);
  // The new row passes IA >= 2, so an outdated result would be caught by its row count, 3 instead
  // of 4.
  InsertRow(*T1, {{"IA", "5"}, {"B", "n"}});
  EXPECT_EQ(Run(Q).size(), 4u);
  EXPECT_EQ(Q.GenerationCount(), 2);
  // A query reading the clock is never served from an earlier result.
  TVXLQueryManager& Clock = Query("SELECT IA, CURRENT_TIMESTAMP FROM T1");
  Run(Clock);
  Run(Clock);
  EXPECT_EQ(Clock.GenerationCount(), 2);
}

// Row positions count from 1 and both bounds are included. Of the four rows, 0 TO 3 therefore
// gives three, as position 0 holds none, and RANGE 3 without an end gives the third and fourth.
TEST_F(QueryManager, RangeLimitsAndExtendsAPlainResult) {
  TVXLQueryManager& Q = Query("SELECT IA FROM T1 RANGE 1 TO 2");
  EXPECT_EQ(Run(Q), (TRowTexts{"1", "2"}));
  EXPECT_EQ(Run("SELECT IA FROM T1 RANGE 0 TO 3").size(), 3u);
  EXPECT_EQ(Run("SELECT IA FROM T1 RANGE 3").size(), 2u);
}

TEST_F(QueryManager, PlanTextHasItsSectionsAndAFooter) {
  TVXLQueryManager& Q = Query("SELECT T1.IA, V FROM T1 INNER JOIN T2 ON T1.IA = T2.IK WHERE T1.IA > 1");
  Q.RequestPlan = true;
  Run(Q);
  const std::string Plan = Q.GetPlanText();
  for (const char* Part : {"SQL Query (Executed by Vexalon 2.02 Build 6)", "Source Tables\r\n-------------",
                           "T1: 4 rows", "Result Set\r\n----------", "The result set was insensitive and read-only",
                           "Filtering\r\n---------", "Joins\r\n-----", "The driver table was the ",
                           "row(s) returned in "})
    EXPECT_NE(Plan.find(Part), std::string::npos) << Part << "\n" << Plan;
  EXPECT_EQ(Plan.substr(Plan.size() - 2), "\r\n");
  // Reuse keeps the plan unchanged.
  Run(Q);
  EXPECT_EQ(Q.GetPlanText(), Plan);
}

// RequestSensitive is only a request: grouping, a subquery or a second table still yields an
// insensitive result, which IsSensitive reports after the execution.
TEST_F(QueryManager, SensitiveResultIsALiveCursorOnTheTable) {
  struct TShape {
    const char* SQL;
    bool Sensitive;
    TRowTexts Expected;
  };
  const std::vector<TShape> Shapes = {
      {"SELECT B, IA FROM T1 WHERE IA >= 2", true, {"y|2", "NULL|3", "z|2"}},
      {"SELECT IA, COUNT(*) FROM T1 GROUP BY IA", false, {"1|1", "2|2", "3|1"}},
      // An item worked out from the row alone is a read-only computed
      // column of the live cursor; one that reads a table is not.
      {"SELECT IA + 1 FROM T1 WHERE IA = 1", true, {"2"}},
      {"SELECT IA, (SELECT COUNT(*) FROM T2) FROM T1 WHERE IA = 1", false, {"1|3"}},
      {"SELECT T1.IA FROM T1, T2 WHERE T1.IA = 1 AND T2.IK = 2", false, {"1"}},
  };
  for (const TShape& S : Shapes) {
    SCOPED_TRACE(S.SQL);
    TVXLQueryManager& Q = Query(S.SQL);
    Q.RequestSensitive = true;
    EXPECT_EQ(Sorted(Run(Q)), Sorted(S.Expected));
    EXPECT_EQ(Q.IsSensitive(), S.Sensitive);
  }
  // Rows written to the table show in the live cursor.
  TVXLQueryManager& Q = Query("SELECT IA FROM T1 WHERE IA > 2");
  Q.RequestSensitive = true;
  std::unique_ptr<TVXLCursor> Cursor;
  bool Generated = false;
  Q.Execute(true, "Live", false, Cursor, Generated, false);
  ASSERT_TRUE(Q.IsSensitive());
  EXPECT_EQ(CursorRows(*Cursor), (TRowTexts{"3"}));
  // Only 7 passes the filter IA > 2. The same cursor is walked again without another Execute, so 7
  // can appear only if the cursor reads the table itself.
  InsertRow(*T1, {{"IA", "7"}, {"B", "n"}});
  InsertRow(*T1, {{"IA", "0"}, {"B", "n"}});
  EXPECT_EQ(Sorted(CursorRows(*Cursor)), (TRowTexts{"3", "7"}));
}

TEST_F(QueryManager, AViewQueryNamesItsInsensitiveCursorAfterTheView) {
  auto Q = std::make_unique<TVXLCatalogQuery>();
  Q->SetConfig(&Db.Config);
  Q->SetCatalog(&Db.Catalog);
  Q->SetText("SELECT IA, COUNT(*) FROM T1 GROUP BY IA");
  Q->Prepare();
  // Q is declared before View and so destroyed after it, which keeps the query tree alive while
  // View is built on it.
  TVXLViewQueryManager View(Db.Session.GetEvaluator(), Q->Root(), "Totals");
  std::unique_ptr<TVXLCursor> Cursor;
  bool Generated = false;
  // The name passed here differs from the view's name, so the check below shows which of the two
  // wins.
  View.Execute(true, "Asked", true, Cursor, Generated, false);
  ASSERT_NE(Cursor, nullptr);
  EXPECT_EQ(Cursor->Name(), "Totals");
  EXPECT_EQ(Sorted(CursorRows(*Cursor)), (TRowTexts{"1|1", "2|2", "3|1"}));
}

TEST_F(QueryManager, ARefusedProgressReportEndsTheGenerationWithTheRowsSoFar) {
  TVXLTableManager& Many = Table("Many", {"IX"});
  for (int I = 0; I < 20; ++I) InsertRow(Many, {{"IX", std::to_string(I)}});
  int32_t Reports = 0;
  // The first four reports let the query go on and the fifth refuses, so the generation stops part
  // way through the 20 rows.
  Db.Session.OnProgress = [&](int32_t, bool& Continue) { Continue = ++Reports < 5; };
  TVXLQueryManager& Q = Query("SELECT IX FROM Many");
  Q.RequestPlan = true;
  std::unique_ptr<TVXLCursor> Cursor;
  bool Generated = false;
  EXPECT_FALSE(Q.Execute(true, "Q", true, Cursor, Generated, true));
  ASSERT_NE(Cursor, nullptr);
  const int32_t Rows = Cursor->GetRowCount();
  EXPECT_GT(Rows, 0);
  EXPECT_LT(Rows, 20);
  EXPECT_NE(Q.GetPlanText().find("The execution was aborted, " + std::to_string(Rows) + " row(s) returned in "),
            std::string::npos)
      << Q.GetPlanText();
  // The next execution generates the result again, in full.
  Db.Session.OnProgress = nullptr;
  // The handler had to be removed first: Reports is already past the limit, so it would refuse the
  // very next report.
  EXPECT_EQ(Run(Q).size(), 20u);
}

TEST_F(QueryManager, AResultCursorRefreshesItselfAfterItsSourceChanged) {
  TVXLQueryManager& Q = Query("SELECT IA, COUNT(*) FROM T1 GROUP BY IA");
  std::unique_ptr<TVXLCursor> Cursor;
  bool Generated = false;
  Q.Execute(true, "Q", true, Cursor, Generated, false);
  ASSERT_NE(Cursor, nullptr);
  ASSERT_NE(dynamic_cast<TVXLQueryResultTableManager*>(Q.ResultManager()), nullptr);
  const int32_t Before = Q.ResultManager()->GetChangeCount();
  // Nothing changed: the refresh keeps the result.
  EXPECT_FALSE(Cursor->Refresh());
  EXPECT_EQ(Q.GenerationCount(), 1);
  // 5 opens a new group and 1 joins an existing one, so the refreshed result must both gain a row
  // and change a count from 1 to 2.
  InsertRow(*T1, {{"IA", "5"}, {"B", "n"}});
  InsertRow(*T1, {{"IA", "1"}, {"B", "n"}});
  // The result's change count moves with its source; the rows stay until
  // the cursor refreshes.
  EXPECT_NE(Q.ResultManager()->GetChangeCount(), Before);
  EXPECT_EQ(Sorted(CursorRows(*Cursor)), (TRowTexts{"1|1", "2|2", "3|1"}));
  EXPECT_TRUE(Cursor->Refresh());
  EXPECT_EQ(Q.GenerationCount(), 2);
  EXPECT_EQ(Sorted(CursorRows(*Cursor)), (TRowTexts{"1|2", "2|2", "3|1", "5|1"}));
}

TEST_F(QueryManager, AnAggregateTestsAConditionNoIndexServesAsItReadsTheRows) {
  TVXLTableManager& W = Table("W", {"IX", "B"});
  for (int I = 0; I < 2000; ++I) InsertRow(W, {{"IX", std::to_string(I)}, {"B", "b" + std::to_string(I % 97)}});
  TVXLRowsetManager& Rows = *W.GetRowsetManager();
  // Returns the growth of the row file's read counter over one query, and checks the query's rows
  // on the way. Expected must be listed in sorted order, as only the actual rows are sorted here.
  auto BytesRead = [&](const std::string& SQL, const TRowTexts& Expected) {
    SCOPED_TRACE(SQL);
    const int64_t Before = Rows.BytesRead;
    EXPECT_EQ(Sorted(Run(SQL)), Expected);
    return Rows.BytesRead - Before;
  };
  // The table is larger than its cache: a walk over every row reads the
  // whole row file once.
  const int64_t Whole = BytesRead("SELECT SUM(IX), MAX(B) FROM W", {"1999000|b96"});
  // If nothing had been read from the file, the limit below would be zero and prove nothing.
  ASSERT_GT(Whole, 0);
  struct TCase {
    const char* SQL;
    TRowTexts Expected;
  };
  // For the second case, IX > 1000 leaves 999 rows and 10 of them hold b3, giving 989. In the
  // third, b96 occurs at 96, 193 and so on up to 1939, which is 20 rows. A second pass over the
  // table would read about twice Whole, well above the quarter allowed as slack.
  const TCase Cases[] = {
      {"SELECT SUM(IX), MAX(B) FROM W WHERE IX >= 0", {"1999000|b96"}},
      {"SELECT COUNT(B), MIN(B) FROM W WHERE IX > 1000 AND B <> 'b3'", {"989|b0"}},
      {"SELECT B, COUNT(*) FROM W WHERE IX < 3 OR B = 'b96' GROUP BY B", {"b0|1", "b1|1", "b2|1", "b96|20"}},
  };
  // Each row is read once and tested as the aggregate takes it, not once
  // for the condition and again for the aggregate.
  for (const TCase& C : Cases) EXPECT_LE(BytesRead(C.SQL, C.Expected), Whole + Whole / 4) << C.SQL;
}

TEST_F(QueryManager, AConditionFailingOnALaterRowRaisesItsErrorBeforeAnAggregateFailingEarlier) {
  // Both the condition and the summed value fail to read a text as a
  // number: the value on the first row ('y'), the condition on the third
  // ('x').
  TVXLTableManager& E = Table("E", {"IG", "B", "C"});
  Rows(E, {{{"IG", "1"}, {"B", "5"}, {"C", "y"}}, {{"IG", "1"}, {"B", "6"}, {"C", "1"}},
           {{"IG", "1"}, {"B", "x"}, {"C", "1"}}});
  // Turns the outcome into text so that errors can be compared; a query that succeeds gives a text
  // the checks below rule out.
  auto Message = [&](const std::string& SQL) -> std::string {
    try {
      Run(SQL);
    } catch (const std::exception& Error) {
      return Error.what();
    }
    return "no error";
  };
  const std::string ValueError = Message("SELECT SUM(CAST(C AS INTEGER)) FROM E WHERE IG = 1");
  const std::string ConditionError = Message("SELECT COUNT(*) FROM E WHERE CAST(B AS INTEGER) > 0");
  ASSERT_NE(ValueError, "no error");
  ASSERT_NE(ConditionError, "no error");
  // The two messages must differ, or the comparisons below could not tell which error was raised.
  ASSERT_NE(ValueError, ConditionError);
  // The condition's error, as when the passing rows are picked before any
  // value is added, whether or not the rows are grouped.
  for (const char* SQL : {"SELECT SUM(CAST(C AS INTEGER)) FROM E WHERE CAST(B AS INTEGER) > 0",
                          "SELECT MAX(B), SUM(CAST(C AS INTEGER)) FROM E WHERE CAST(B AS INTEGER) > 0",
                          "SELECT IG, SUM(CAST(C AS INTEGER)) FROM E WHERE CAST(B AS INTEGER) > 0 GROUP BY IG"})
    EXPECT_EQ(Message(SQL), ConditionError) << SQL;
  // Without the failing row the value's own error stays.
  EXPECT_EQ(Message("SELECT SUM(CAST(C AS INTEGER)) FROM E WHERE B <> 'x' AND CAST(B AS INTEGER) > 0"), ValueError);
}

}  // namespace
}  // namespace querymgr_test
}  // namespace vxl::test
