// The rows an uncorrelated IN or NOT IN reads of its query's result, counted:
// the result is kept for the outer rows and read whole once more to look
// their values up in, so that N outer rows over R result rows read some
// N + 2R rows, not N x R; the answers are those of testing each row. A long
// list of literals is sorted once a statement in the same way: N rows
// tested against L literals cost some N log L comparisons, not N x L.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "local/vxlquerytest.h"
#include "sql/vxleval.h"
#include "sql/vxlinlookup.h"

namespace vxl::test {
namespace inlookup_test {
namespace {

class InLookup : public QueryTest {
 protected:
  TVXLLocalEvaluator& Evaluator() { return Db.Session.GetEvaluator(); }
  // O: N rows, IX 0 .. N - 1 and V its text; S: R rows, IX the even
  // numbers 0 .. 2R - 2 and V their texts upper-cased ("E0" ...), then a
  // NULL when WithNull; U: one row, so that S joined with U is a query of
  // two tables whose result is generated.
  // The tables' names end in Suffix.
  void MakeTables(const std::string& Suffix, int32_t N, int32_t R, bool WithNull) {
    TVXLTableManager& O = Table("O" + Suffix, {"IX", "V"});
    for (int32_t I = 0; I < N; ++I) InsertRow(O, {{"IX", std::to_string(I)}, {"V", "e" + std::to_string(I)}});
    TVXLTableManager& S = Table("S" + Suffix, {"IX", "VCI"});
    for (int32_t I = 0; I < R; ++I)
      InsertRow(S, {{"IX", std::to_string(2 * I)}, {"VCI", "E" + std::to_string(2 * I)}});
    if (WithNull) InsertRow(S, {{"IX", "<null>"}, {"VCI", "<null>"}});
    TVXLTableManager& U = Table("U" + Suffix, {"IK"});
    InsertRow(U, {{"IK", "1"}});
  }
};

TEST_F(InLookup, OuterRowsReadTheKeptResultOnceMoreNotOnceEach) {
  struct TCase {
    int32_t N, R;
    bool WithNull;
  };
  const TCase Cases[] = {{50, 2000, false}, {400, 2000, true}, {400, 200, false}, {3, 1000, true}};
  int32_t Made = 0;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::to_string(C.N) + " outer rows over " + std::to_string(C.R) + (C.WithNull ? " and a NULL" : ""));
    const std::string X = std::to_string(++Made);
    MakeTables(X, C.N, C.R, C.WithNull);
    // The even values of O below 2R match; the odd ones match nothing,
    // which NOT IN counts unless the result holds a NULL. Texts compare
    // under the tested value's collation (case-sensitive), not the
    // result's.
    const int32_t Even = std::min(C.N, 2 * C.R);
    const int32_t Matches = (Even + 1) / 2;
    const int32_t Misses = C.N - Matches;
    struct TQuery {
      std::string SQL;
      int32_t Count;
    };
    const std::vector<TQuery> Queries = {
        {"SELECT COUNT(*) FROM O# WHERE O#.IX IN (SELECT S#.IX FROM S#, U#)", Matches},
        {"SELECT COUNT(*) FROM O# WHERE O#.IX NOT IN (SELECT S#.IX FROM S#, U#)", C.WithNull ? 0 : Misses},
        {"SELECT COUNT(*) FROM O# WHERE (O#.IX IN (SELECT S#.IX FROM S#, U#)) IS NULL", C.WithNull ? Misses : 0},
        {"SELECT COUNT(*) FROM O# WHERE O#.IX + 0.5 - 0.5 IN (SELECT S#.IX FROM S#, U#)", Matches},
        {"SELECT COUNT(*) FROM O# WHERE O#.V IN (SELECT S#.VCI FROM S#, U#)", 0},
        {"SELECT COUNT(*) FROM O# WHERE UPPER(O#.V) IN (SELECT S#.VCI FROM S#, U#)", Matches},
    };
    // The tables of this case for the marks "#".
    const auto Named = [&X](std::string SQL) {
      for (size_t At = 0; (At = SQL.find('#', At)) != std::string::npos;) SQL.replace(At, 1, X);
      return SQL;
    };
    for (const TQuery& Q : Queries) {
      const std::string SQL = Named(Q.SQL);
      SCOPED_TRACE(SQL);
      const uint64_t Runs = Evaluator().SubQueryRuns;
      const uint64_t Reads = Evaluator().SubQueryRowReads;
      EXPECT_EQ(Run(SQL), TRowTexts{std::to_string(Q.Count)});
      EXPECT_EQ(Evaluator().SubQueryRuns - Runs, 1u);
      // Each outer row reads the result's first row as the query is
      // evaluated; the first one walks the result, the second reads it
      // whole for the lookup: some N + 2R rows, where a walk for each
      // outer row would read up to N x R.
      const uint64_t Rows = static_cast<uint64_t>(C.R + (C.WithNull ? 1 : 0));
      EXPECT_LE(Evaluator().SubQueryRowReads - Reads, 2 * (static_cast<uint64_t>(C.N) + Rows));
    }
  }
}

// "V0, V1, ..." of the values Step * I for I in 0 .. Count - 1, in a
// scattered order, each literal made by Literal.
std::string ScatteredList(int32_t Count, int32_t Step, const std::function<std::string(int32_t)>& Literal) {
  std::string List;
  for (int32_t I = 0; I < Count; ++I) {
    const int32_t K = static_cast<int32_t>((int64_t{I} * 7919) % Count);
    List += (I == 0 ? "" : ", ") + Literal(K * Step);
  }
  return List;
}

TEST_F(InLookup, ALongListOfLiteralsCostsRowsTimesLogListComparisons) {
  constexpr int32_t N = 3000;
  TVXLTableManager& G = Table("G", {"IX", "VCI"});
  for (int32_t I = 0; I < N; ++I) InsertRow(G, {{"IX", std::to_string(I)}, {"VCI", "e" + std::to_string(I)}});
  const auto Number = [](int32_t V) { return std::to_string(V); };
  const auto Upper = [](int32_t V) { return "'E" + std::to_string(V) + "'"; };
  struct TCase {
    const char* Name;
    std::string SQL;
    int32_t Count;
    int32_t ListLength;
  };
  // L literals, the even values 0 .. 2L - 2: the rows below 2L whose IX is
  // even match.
  const auto Matches = [](int32_t L) { return std::min(L, (N + 1) / 2); };
  const std::vector<TCase> Cases = {
      {"numbers", "SELECT COUNT(*) FROM G WHERE IX IN (" + ScatteredList(1000, 2, Number) + ")", Matches(1000), 1000},
      {"numbers, NOT IN", "SELECT COUNT(*) FROM G WHERE IX NOT IN (" + ScatteredList(1000, 2, Number) + ")",
       N - Matches(1000), 1000},
      {"numbers and NULLs",
       "SELECT COUNT(*) FROM G WHERE IX IN (CAST(NULL AS INTEGER), " + ScatteredList(4000, 2, Number) +
           ", CAST(NULL AS INTEGER))",
       Matches(4000), 4002},
      {"negated numbers", "SELECT COUNT(*) FROM G WHERE 0 - IX IN (" +
                              ScatteredList(100, 2, [](int32_t V) { return "-" + std::to_string(V); }) + ")",
       Matches(100), 100},
      {"texts under the column's case-insensitive collation",
       "SELECT COUNT(*) FROM G WHERE VCI IN (" + ScatteredList(500, 2, Upper) + ")", Matches(500), 500},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const int64_t Compared = TVXLInLookup::Comparisons();
    const int64_t Evaluated = TVXLExprEvaluator::NodeEvaluations();
    EXPECT_EQ(Run(C.SQL), TRowTexts{std::to_string(C.Count)});
    // A sort of the list, then a binary search for each row.
    const auto Log = static_cast<int64_t>(std::ceil(std::log2(C.ListLength))) + 2;
    EXPECT_GT(TVXLInLookup::Comparisons() - Compared, int64_t{N});
    EXPECT_LE(TVXLInLookup::Comparisons() - Compared, int64_t{N} * Log + int64_t{C.ListLength} * Log * 2);
    // The items are evaluated once, not for every row.
    EXPECT_LE(TVXLExprEvaluator::NodeEvaluations() - Evaluated, int64_t{N} * 8 + int64_t{C.ListLength} * 3);
  }
  // A list mixing whole numbers with a Decimal is walked for each row, with
  // the same answer.
  const int64_t Compared = TVXLInLookup::Comparisons();
  EXPECT_EQ(Run("SELECT COUNT(*) FROM G WHERE IX IN (0.5, " + ScatteredList(100, 2, Number) + ")"),
            TRowTexts{std::to_string(Matches(100))});
  EXPECT_EQ(TVXLInLookup::Comparisons(), Compared);
}

}  // namespace
}  // namespace inlookup_test
}  // namespace vxl::test
