// The work joins and sub-queries do, counted: a joined table that no index
// serves is read once per execution, not once per outer row; the rows of a
// joined table's key come as a list, with no bitmap of the table built per
// outer row; a sub-query
// runs once per execution when uncorrelated, and once per run of equal
// outer values when correlated; a query or view holding sub-queries keeps
// its result until a table one of them reads changes; the work list of a
// correlated equality outlives its statement while the table is unchanged;
// a run of EXISTS stops at its first row; a correlated range on an indexed
// column reads the keys of its bounds, not the table.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "local/execution/vxlstmtmgr.h"
#include "local/execution/vxlviewmgr.h"
#include "local/storage/vxlfilterbuild.h"
#include "local/vxlquerytest.h"
#include "local/vxlsessiontest.h"

namespace vxl::test {
namespace joinwork_test {
namespace {

class JoinWork : public QueryTest {
 protected:
  void SetUp() override {
    // O: 40 rows, keys 0..9 four times each in a row, then one NULL.
    O = &Table("O", {"IA", "B"});
    for (int32_t I = 0; I < 40; ++I) InsertRow(*O, {{"IA", std::to_string(I / 4)}, {"B", "o" + std::to_string(I)}});
    InsertRow(*O, {{"IA", "<null>"}, {"B", "onull"}});
    // P: 60 rows, keys 0..14 four times each, scattered.
    P = &Table("P", {"IK", "V"});
    for (int32_t I = 0; I < 60; ++I) InsertRow(*P, {{"IK", std::to_string((I * 7) % 15)}, {"V", "p" + std::to_string(I)}});
  }
  TVXLLocalEvaluator& Evaluator() { return Db.Session.GetEvaluator(); }
  // R: 30 rows of distinct keys 0..29, so that no run of equal outer
  // values lets a kept answer stand in for a run of a sub-query.
  TVXLTableManager& DistinctKeys() {
    TVXLTableManager& R = Table("R", {"IA", "B"});
    for (int32_t I = 0; I < 30; ++I) InsertRow(R, {{"IA", std::to_string(I)}, {"B", "r" + std::to_string(I)}});
    return R;
  }
  TVXLTableManager* O = nullptr;
  TVXLTableManager* P = nullptr;
};

TEST_F(JoinWork, AJoinWithoutAnIndexReadsTheJoinedTableOncePerExecution) {
  TVXLQueryManager& Q = Query("SELECT O.B, P.V FROM O INNER JOIN P ON P.IK = O.IA");
  for (int32_t Execution = 1; Execution <= 2; ++Execution) {
    SCOPED_TRACE(Execution);
    // A row of P that matches nothing: the next execution generates anew.
    if (Execution > 1) InsertRow(*P, {{"IK", "99"}, {"V", "unmatched"}});
    const uint64_t Loads = Evaluator().JoinTableLoads;
    const uint64_t Reads = Evaluator().JoinRowReads;
    // Each of the 40 keyed rows of O meets the 4 rows of P of its key.
    EXPECT_EQ(Run(Q).size(), 160u);
    // The joined table is read whole once, or twice when the first read
    // came before the cursor took in the change; never per outer row.
    const uint64_t Loaded = Evaluator().JoinTableLoads - Loads;
    EXPECT_GE(Loaded, 1u);
    EXPECT_LE(Loaded, 2u);
    // Those reads (at most the 61 rows of P or the 41 of O, whichever the
    // optimizer joins) and about one read per matching pair, against 40 x 61
    // or more for a read of the joined table per outer row.
    EXPECT_LE(Evaluator().JoinRowReads - Reads, 2u * (61u + 160u));
  }
}

TEST_F(JoinWork, ATableJoinedOnAnotherTermOrAnIndexedColumnIsNotProbed) {
  // No equality term: the generic build reads the joined table.
  const uint64_t Loads = Evaluator().JoinTableLoads;
  EXPECT_EQ(Run("SELECT O.B, P.V FROM O INNER JOIN P ON P.IK > O.IA AND O.IA = 9").size(), 80u);
  EXPECT_EQ(Evaluator().JoinTableLoads, Loads);
}

TEST_F(JoinWork, ATextEqualityOfAJoinIsProbedWhereItIsTheLocaleZeroEquality) {
  // X: 31 rows, keys k0..k5 five times each and a NULL; Y: 41 rows, keys
  // k0..k7 five times each (one k0 as 'k0 ', which equals 'k0'; in the
  // case-insensitive SCI every k0 as 'K0') and a NULL. Every outer row's
  // key has at most 5 joined rows: tried one by one, 31 x 41 combinations.
  TVXLTableManager& X = Table("X", {"S", "B"});
  TVXLTableManager& Y = Table("Y", {"S", "SCI", "B"});
  for (int32_t I = 0; I < 30; ++I) InsertRow(X, {{"S", "k" + std::to_string(I % 6)}, {"B", "x" + std::to_string(I)}});
  InsertRow(X, {{"S", "<null>"}, {"B", "xnull"}});
  for (int32_t I = 0; I < 40; ++I) {
    const std::string Key = "k" + std::to_string(I % 8);
    InsertRow(Y, {{"S", I == 0 ? Key + " " : Key}, {"SCI", I % 8 == 0 ? "K0" : Key}, {"B", "y" + std::to_string(I)}});
  }
  InsertRow(Y, {{"S", "<null>"}, {"SCI", "<null>"}, {"B", "ynull"}});
  struct TCase {
    const char* SQL;
    size_t Rows;
    bool Probed;
  };
  const TCase Cases[] = {
      // 6 keys x 5 x 5; the NULL key matches nothing, an outer join keeps
      // it (and Y's 10 rows of k6, k7 and its NULL row).
      {"SELECT X.B, Y.B FROM X INNER JOIN Y ON Y.S = X.S", 150, true},
      {"SELECT X.B, Y.B FROM X LEFT OUTER JOIN Y ON Y.S = X.S", 151, true},
      {"SELECT X.B, Y.B FROM X RIGHT OUTER JOIN Y ON Y.S = X.S", 161, true},
      {"SELECT X.B, Y.B FROM X LEFT OUTER JOIN Y ON Y.S = X.S NOJOINOPTIMIZE", 151, true},
      {"SELECT X.B, Y.B FROM X LEFT OUTER JOIN Y ON Y.S = X.S AND Y.B <> 'y8'", 146, true},
      // Compared under the left operand's collation: case-insensitive, the
      // upper-cased K0 rows match; case-sensitive they do not.
      {"SELECT X.B, Y.B FROM X INNER JOIN Y ON Y.SCI = X.S", 150, true},
      {"SELECT X.B, Y.B FROM X INNER JOIN Y ON X.S = Y.SCI", 125, true},
      // A collation of a locale orders by its own rules: the generic build.
      {"SELECT X.B, Y.B FROM X INNER JOIN Y ON Y.S COLLATE DEU = X.S", 150, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.SQL);
    const uint64_t Builds = Evaluator().JoinFilterBuilds;
    const uint64_t Reads = Evaluator().JoinRowReads;
    const uint64_t Walked = Evaluator().JoinWalkRows;
    EXPECT_EQ(Run(C.SQL).size(), C.Rows);
    if (!C.Probed) {
      EXPECT_GT(Evaluator().JoinFilterBuilds, Builds);
      continue;
    }
    // No bitmap built per outer row; the joined table read once and the
    // rows of each outer key tested, against 31 x 41 combinations.
    EXPECT_EQ(Evaluator().JoinFilterBuilds, Builds);
    EXPECT_LE(Evaluator().JoinRowReads - Reads, 41u + 41u * 5u);
    EXPECT_LE(Evaluator().JoinWalkRows - Walked, 2u * (41u + C.Rows));
  }
}

TEST_F(JoinWork, EachOuterRowListsTheJoinedRowsOfItsKeyWithoutAFilterBitmap) {
  // Q: P's rows again, with an index on the key.
  TVXLTableManager& Q = Table("Q", {"IK", "V"}, {"IK"});
  for (int32_t I = 0; I < 60; ++I) InsertRow(Q, {{"IK", std::to_string((I * 7) % 15)}, {"V", "q" + std::to_string(I)}});
  struct TCase {
    const char* SQL;
    size_t Rows;
  };
  const TCase Cases[] = {
      // Indexed: the key's rows from the index; with a second term, tested
      // on those rows only.
      {"SELECT O.B, Q.V FROM O INNER JOIN Q ON Q.IK = O.IA", 160},
      {"SELECT O.B, Q.V FROM O INNER JOIN Q ON Q.IK = O.IA AND Q.V <> 'q0'", 156},
      // The NULL key of O joins nothing; an outer join keeps it.
      {"SELECT O.B, Q.V FROM O LEFT OUTER JOIN Q ON Q.IK = O.IA", 161},
      // Unindexed: the probe's rows of the value.
      {"SELECT O.B, P.V FROM O INNER JOIN P ON P.IK = O.IA", 160},
      {"SELECT O.B, P.V FROM O LEFT OUTER JOIN P ON P.IK = O.IA AND P.V <> 'p0'", 157},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.SQL);
    const uint64_t Lists = Evaluator().JoinRowLists;
    const uint64_t Builds = Evaluator().JoinFilterBuilds;
    EXPECT_EQ(Run(C.SQL).size(), C.Rows);
    // Whichever table the optimizer joins to the other, one list per row
    // of the outer table and no bitmap build.
    EXPECT_GE(Evaluator().JoinRowLists - Lists, 41u);
    EXPECT_EQ(Evaluator().JoinFilterBuilds, Builds);
  }
  // A range of an index is listed too; a comparison that neither an index
  // nor a probe serves builds the filter per outer row.
  const uint64_t Builds = Evaluator().JoinFilterBuilds;
  EXPECT_EQ(Run("SELECT O.B, Q.V FROM O INNER JOIN Q ON Q.IK < O.IA").size(), 4u * 4u * 45u);
  EXPECT_EQ(Evaluator().JoinFilterBuilds, Builds);
  EXPECT_EQ(Run("SELECT O.B, P.V FROM O INNER JOIN P ON P.IK < O.IA").size(), 4u * 4u * 45u);
  EXPECT_GT(Evaluator().JoinFilterBuilds, Builds);
}

TEST_F(JoinWork, AnOuterRowWithTheValuesOfAnEarlierOneTakesItsKeptList) {
  TVXLTableManager& Q = Table("Q", {"IK", "V"}, {"IK"});
  for (int32_t I = 0; I < 60; ++I) InsertRow(Q, {{"IK", std::to_string((I * 7) % 15)}, {"V", "q" + std::to_string(I)}});
  struct TCase {
    const char* SQL;
    size_t Rows;
    uint64_t Kept;  // per execution
  };
  const TCase Cases[] = {
      // O's 40 keyed rows hold 10 keys: each key is looked up once, its
      // other 3 rows take the kept list; the NULL key is looked up once.
      {"SELECT O.B, Q.V FROM O INNER JOIN Q ON Q.IK = O.IA", 160, 30},
      {"SELECT O.B, Q.V FROM O LEFT OUTER JOIN Q ON Q.IK = O.IA AND Q.V <> 'q0'", 157, 30},
      // The unindexed probe's lists are kept the same way.
      {"SELECT O.B, P.V FROM O INNER JOIN P ON P.IK = O.IA", 160, 30},
      // A second column of O in the condition is part of the key: every
      // row of O has its own B.
      {"SELECT O.B, Q.V FROM O INNER JOIN Q ON Q.IK = O.IA AND Q.V <> O.B", 160, 0},
      // A volatile function gives another value per row: nothing is kept.
      {"SELECT O.B, Q.V FROM O INNER JOIN Q ON Q.IK = O.IA AND Q.IK + RAND() >= O.IA", 160, 0},
      // A sub-query of the condition: what it reads of O is part of the
      // key, what it reads of Q is the row tested.
      {"SELECT O.B, Q.V FROM O INNER JOIN Q ON Q.IK = O.IA AND Q.V <> (SELECT MIN(V) FROM P WHERE P.IK = O.IA)", 160,
       30},
      {"SELECT O.B, Q.V FROM O INNER JOIN Q ON Q.IK = O.IA AND NOT EXISTS (SELECT * FROM P WHERE P.IK = O.IA + 10)", 80,
       30},
      {"SELECT O.B, Q.V FROM O INNER JOIN Q ON Q.IK = O.IA AND "
       "EXISTS (SELECT * FROM P WHERE P.IK = Q.IK AND P.V <> 'p0')",
       160, 30},
      {"SELECT O.B, Q.V FROM O INNER JOIN Q ON Q.IK = O.IA AND "
       "EXISTS (SELECT * FROM P WHERE P.IK = Q.IK AND P.V <> O.B)",
       160, 0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.SQL);
    const uint64_t Kept = Evaluator().JoinListsKept;
    EXPECT_EQ(Run(C.SQL).size(), C.Rows);
    EXPECT_EQ(Evaluator().JoinListsKept - Kept, C.Kept);
  }
  // A change of the joined table between two executions is seen: the
  // lists of the first are not taken.
  TVXLQueryManager& M = Query("SELECT O.B, Q.V FROM O INNER JOIN Q ON Q.IK = O.IA");
  EXPECT_EQ(Run(M).size(), 160u);
  InsertRow(Q, {{"IK", "3"}, {"V", "added"}});
  EXPECT_EQ(Run(M).size(), 164u);
}

TEST_F(JoinWork, SubQueriesRunOncePerExecutionOrPerRunOfEqualOuterValues) {
  struct TCase {
    const char* SQL;
    size_t Rows;
    uint64_t Runs;  // per execution
  };
  const TCase Cases[] = {
      // Uncorrelated: once.
      {"SELECT O.B FROM O WHERE O.IA < (SELECT MAX(IK) FROM P WHERE IK < 5)", 16, 1},
      // Correlated on O.IA: once per run of equal keys (10) and once for
      // the NULL key.
      {"SELECT O.B FROM O WHERE EXISTS (SELECT * FROM P WHERE P.IK = O.IA AND P.V <> 'p0')", 40, 11},
      {"SELECT O.B, (SELECT COUNT(*) FROM P WHERE P.IK = O.IA) FROM O", 41, 11},
      // Correlated on a value that differs on every row: once per row.
      {"SELECT O.B FROM O WHERE EXISTS (SELECT * FROM P WHERE P.V = O.B)", 0, 41},
      // An EXISTS correlated on P's 15 keys, which never repeat on
      // consecutive rows: once per key.
      {"SELECT P.V FROM P WHERE EXISTS (SELECT * FROM O WHERE O.IA = P.IK)", 40, 15},
      {"SELECT P.V FROM P WHERE NOT EXISTS (SELECT * FROM O WHERE O.IA = P.IK) AND P.V LIKE 'p%'", 20, 15},
      // A sub-query holding one of its own: the pair runs once.
      {"SELECT O.B FROM O WHERE O.IA < (SELECT MAX(IK) FROM P WHERE IK < (SELECT COUNT(*) FROM O))", 40, 2},
      // Correlated on O.IA, holding one correlated on its own rows: once
      // per run of equal keys (11), each with one run of the inner one for
      // a key P holds (10; every row of P of the key gives the inner one
      // the same binding), not once per row of O.
      {"SELECT O.B FROM O WHERE EXISTS (SELECT * FROM P WHERE P.IK = O.IA AND "
       "EXISTS (SELECT * FROM P P2 WHERE P2.IK = P.IK))",
       40, 21},
      {"SELECT O.B FROM O WHERE EXISTS (SELECT * FROM P WHERE P.IK = O.IA AND P.V = "
       "(SELECT MIN(V) FROM P P2 WHERE P2.IK = P.IK))",
       40, 21},
      // An IN list stands for the value it tests too, so it is not kept:
      // it runs for each row of P the 11 runs test, and a run of EXISTS
      // stops at its first row, which passes here: once for each of the 10
      // runs whose key P holds.
      {"SELECT O.B FROM O WHERE EXISTS (SELECT * FROM P WHERE P.IK = O.IA AND P.V IN "
       "(SELECT V FROM P P2 WHERE P2.IK = P.IK))",
       40, 21},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.SQL);
    TVXLQueryManager& Q = Query(C.SQL);
    // The second execution finds the tables as the first left them: the
    // result is kept and no sub-query runs. The third follows a change of
    // P that no row sees, on a key P holds: the result is generated anew,
    // with the same runs.
    for (int32_t Execution = 1; Execution <= 3; ++Execution) {
      SCOPED_TRACE(Execution);
      if (Execution == 3) InsertRow(*P, {{"IK", "14"}, {"V", "unmatched"}});
      const uint64_t Before = Evaluator().SubQueryRuns;
      EXPECT_EQ(Run(Q).size(), C.Rows);
      EXPECT_EQ(Evaluator().SubQueryRuns - Before, Execution == 2 ? 0u : C.Runs);
    }
  }
}

TEST_F(JoinWork, ACorrelatedEqualityOfASubQueryReadsItsTableOncePerExecution) {
  // R: 30 distinct keys 0..29, so that no run of equal outer values lets a
  // kept answer stand in for a run of the sub-query.
  DistinctKeys();
  struct TCase {
    const char* SQL;
    size_t Rows;
    uint64_t Loads;  // P read whole into the work list, per execution
  };
  const TCase Cases[] = {
      // P holds keys 0..14, four rows each; 'p0' is one row of key 0.
      {"SELECT R.B FROM R WHERE EXISTS (SELECT * FROM P WHERE P.IK = R.IA AND P.V <> 'p0')", 15, 1},
      {"SELECT R.B FROM R WHERE NOT EXISTS (SELECT * FROM P WHERE R.IA = P.IK)", 15, 1},
      {"SELECT R.B FROM R WHERE R.IA - 1 IN (SELECT IK FROM P WHERE P.IK = R.IA - 1)", 15, 1},
      // No equality with an outer value: the filter is built from P's rows.
      {"SELECT R.B FROM R WHERE EXISTS (SELECT * FROM P WHERE P.IK > R.IA)", 14, 0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.SQL);
    TVXLQueryManager& Q = Query(C.SQL);
    for (int32_t Execution = 1; Execution <= 2; ++Execution) {
      SCOPED_TRACE(Execution);
      // A change of P between executions: the work list is read again.
      if (Execution == 2) InsertRow(*P, {{"IK", "-5"}, {"V", "unmatched"}});
      const uint64_t Runs = Evaluator().SubQueryRuns;
      const uint64_t Loads = Evaluator().JoinTableLoads;
      const uint64_t Reused = Evaluator().JoinListsReused;
      const uint64_t Reads = Evaluator().JoinRowReads;
      EXPECT_EQ(Run(Q).size(), C.Rows);
      EXPECT_EQ(Evaluator().SubQueryRuns - Runs, 30u);
      // Read once, or twice when the first read came before the cursor
      // took in the change; never per run. An earlier query's list of the
      // same column and tests, kept with P, may stand in for the read.
      const uint64_t Loaded = Evaluator().JoinTableLoads - Loads + (Evaluator().JoinListsReused - Reused);
      EXPECT_GE(Loaded, C.Loads);
      EXPECT_LE(Loaded, 2u * C.Loads);
      // The loads (62 rows at most each) and the rows of each run's key,
      // against 30 x 61 for a read of P per run.
      if (C.Loads > 0) {
        EXPECT_LE(Evaluator().JoinRowReads - Reads, 2u * 62u + 30u * 4u);
      }
    }
  }
}

TEST_F(JoinWork, ASubQueryOfAnOuterJoinsConditionRunsOncePerRowOfTheTableItReads) {
  // R: 30 distinct keys 0..29. P.IK < O.IA joins by no equality: every
  // outer row tests every row of P. An EXISTS of the condition that reads
  // nothing of O runs once per execution when it reads nothing of P either,
  // else once per row of P at most; never once per combination of O and P.
  // So does a comparison with a scalar sub-query, which runs once per
  // distinct value it reads (P's 15 keys).
  TVXLTableManager& R = DistinctKeys();
  struct TCase {
    const char* SQL;
    size_t Rows;
    uint64_t MaxRuns;  // per execution
  };
  const TCase Cases[] = {
      {"SELECT O.B, P.V FROM O LEFT OUTER JOIN P ON P.IK < O.IA AND EXISTS (SELECT * FROM R WHERE R.IA > 100)", 41, 1},
      {"SELECT O.B, P.V FROM O LEFT OUTER JOIN P ON P.IK < O.IA AND EXISTS (SELECT * FROM R WHERE R.IA > 28)", 725, 1},
      {"SELECT O.B, P.V FROM O LEFT OUTER JOIN P ON P.IK < O.IA AND EXISTS (SELECT * FROM R WHERE R.IA = P.IK + 25)",
       565, 60},
      {"SELECT O.B, P.V FROM P RIGHT OUTER JOIN O ON P.IK < O.IA AND EXISTS (SELECT * FROM R WHERE R.IA = P.IK + 25)",
       565, 60},
      {"SELECT O.B, P.V FROM O INNER JOIN P ON P.IK < O.IA AND EXISTS (SELECT * FROM R WHERE R.IA = P.IK * 3)", 720, 60},
      // Joined by key: every key of P has 4 rows, so each of O's 40 keyed
      // rows meets 4; the NULL key meets none.
      {"SELECT O.B, P.V FROM P RIGHT OUTER JOIN O ON O.IA = P.IK AND "
       "4 = (SELECT COUNT(*) FROM P P2 WHERE P2.IK = P.IK)",
       161, 15},
      {"SELECT O.B, P.V FROM P RIGHT OUTER JOIN O ON O.IA = P.IK AND "
       "4 = (SELECT COUNT(*) FROM P P2 WHERE P2.IK = P.IK) NOJOINOPTIMIZE",
       161, 15},
      {"SELECT O.B, P.V FROM O LEFT OUTER JOIN P ON O.IA = P.IK AND 1 < (SELECT COUNT(*) FROM P P2 WHERE P2.IK = P.IK)",
       161, 15},
      {"SELECT O.B, P.V FROM O LEFT OUTER JOIN P ON O.IA = P.IK AND 1 < (SELECT COUNT(*) FROM P P2 WHERE P2.IK = P.IK) "
       "NOJOINOPTIMIZE",
       161, 15},
      // Joined by a range: every pair is tested. R holds 5 - IK keys of
      // IK + 25 or more: the rows of P's keys 0..2 pass; a NULL of MAX
      // (keys 5 and up) is kept as a value too.
      {"SELECT O.B, P.V FROM O LEFT OUTER JOIN P ON P.IK < O.IA AND "
       "2 < (SELECT COUNT(*) FROM R WHERE R.IA >= P.IK + 25)",
       389, 15},
      {"SELECT O.B, P.V FROM O LEFT OUTER JOIN P ON P.IK < O.IA AND "
       "(SELECT MAX(R.IA) FROM R WHERE R.IA > P.IK + 24) IS NOT NULL",
       565, 15},
      {"SELECT O.B, P.V FROM O LEFT OUTER JOIN P ON P.IK < O.IA AND 2 < (SELECT COUNT(*) FROM R WHERE R.IA > 26)", 725,
       1},
  };
  {
    // A scalar comparison that reads no column of O (its other term a
    // filter of P's own): the rows of P the first build passes serve every
    // other row of O, with no build and no run of the sub-query again.
    const uint64_t Builds = Evaluator().JoinFilterBuilds;
    const uint64_t Runs = Evaluator().SubQueryRuns;
    EXPECT_EQ(
        Run("SELECT O.B, P.V FROM O LEFT OUTER JOIN P ON P.IK < 2 AND 4 = (SELECT COUNT(*) FROM P P2 WHERE P2.IK = P.IK)")
            .size(),
        41u * 8u);
    EXPECT_LE(Evaluator().JoinFilterBuilds - Builds, 2u);
    EXPECT_LE(Evaluator().SubQueryRuns - Runs, 2u);
  }
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.SQL);
    TVXLQueryManager& Q = Query(C.SQL);
    for (int32_t Execution = 1; Execution <= 2; ++Execution) {
      SCOPED_TRACE(Execution);
      // A change of R and of P between executions, which no row sees: the
      // result is generated anew, no answer or value taken from the first.
      if (Execution == 2) {
        InsertRow(R, {{"IA", "-1"}, {"B", "unmatched"}});
        InsertRow(*P, {{"IK", "99"}, {"V", "unmatched"}});
      }
      const uint64_t Runs = Evaluator().SubQueryRuns;
      EXPECT_EQ(Run(Q).size(), C.Rows);
      EXPECT_GE(Evaluator().SubQueryRuns - Runs, 1u);
      // P's rows of key 99, which the second executions add, are one more
      // value a correlated one may read.
      EXPECT_LE(Evaluator().SubQueryRuns - Runs, C.MaxRuns + (C.MaxRuns > 1 ? 1u : 0u));
    }
  }
}

TEST_F(JoinWork, ARunOfExistsStopsAtItsFirstRow) {
  // R: 30 distinct keys 0..29; P keys 0..14 four rows each; QB: the same,
  // indexed on IK. A range of P's keys against each row of R: the whole
  // result of a run would be up to 60 rows, EXISTS needs one.
  DistinctKeys();
  TVXLTableManager& QB = Table("QB", {"IK", "V"}, {"IK"});
  for (int32_t I = 0; I < 60; ++I) InsertRow(QB, {{"IK", std::to_string((I * 7) % 15)}, {"V", "p" + std::to_string(I)}});
  struct TCase {
    const char* SQL;
    size_t Rows;
    uint64_t MaxResultRows;  // rows the runs put in their results, in all
  };
  const TCase Cases[] = {
      // One row a run at most (the runs that find none put none).
      {"SELECT R.B FROM R WHERE EXISTS (SELECT * FROM P WHERE P.IK >= R.IA)", 15, 30},
      {"SELECT R.B FROM R WHERE NOT EXISTS (SELECT P.V FROM P WHERE P.IK >= R.IA)", 15, 30},
      {"SELECT R.B FROM R WHERE EXISTS (SELECT * FROM QB WHERE QB.IK >= R.IA)", 15, 30},
      {"SELECT R.B FROM R WHERE EXISTS (SELECT DISTINCT P.IK FROM P WHERE P.IK > R.IA)", 14, 30},
      {"SELECT R.B FROM R WHERE EXISTS (SELECT P.V FROM P WHERE P.IK > R.IA ORDER BY P.V DESC)", 14, 30},
      // Shapes that need their other rows to decide: a set operation, a
      // range past the first row, grouping.
      {"SELECT R.B FROM R WHERE EXISTS (SELECT P.IK FROM P WHERE P.IK >= R.IA EXCEPT SELECT P.IK FROM P WHERE P.IK < 14)",
       15, 30 * 60},
      {"SELECT R.B FROM R WHERE EXISTS (SELECT P.IK FROM P WHERE P.IK >= R.IA ORDER BY P.IK RANGE 5 TO 6)", 14, 30 * 60},
      {"SELECT R.B FROM R WHERE EXISTS (SELECT P.IK FROM P WHERE P.IK >= R.IA GROUP BY P.IK HAVING COUNT(*) > 3)", 15,
       30 * 60},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.SQL);
    const uint64_t Rows = Evaluator().SubQueryResultRows;
    EXPECT_EQ(Run(C.SQL).size(), C.Rows);
    EXPECT_LE(Evaluator().SubQueryResultRows - Rows, C.MaxResultRows);
  }
}

TEST_F(JoinWork, ALaterRunOfACorrelatedExistsIsALookUpOfItsKeyWithoutGeneratingRows) {
  // R: 30 distinct keys 0..29; P keys 0..14 four rows each (one, 'p0', of
  // key 0). Q: P's rows again, indexed on IK, with 200 more rows of keys
  // 100..: R's 30 rows would cost more look-ups through the index than
  // reading Q's 260 rows (30 x 64 >= 260), so the first run reads the
  // list. QB: the same with 1,900 more rows, more than those look-ups
  // cost: the index serves every run.
  DistinctKeys();
  TVXLTableManager& Q = Table("Q", {"IK", "V"}, {"IK"});
  TVXLTableManager& QB = Table("QB", {"IK", "V"}, {"IK"});
  for (TVXLTableManager* T : {&Q, &QB})
    for (int32_t I = 0; I < 60; ++I)
      InsertRow(*T, {{"IK", std::to_string((I * 7) % 15)}, {"V", "p" + std::to_string(I)}});
  for (int32_t I = 0; I < 200; ++I) InsertRow(Q, {{"IK", std::to_string(100 + I)}, {"V", "q"}});
  for (int32_t I = 0; I < 1900; ++I) InsertRow(QB, {{"IK", std::to_string(100 + I)}, {"V", "q"}});
  struct TCase {
    const char* SQL;
    size_t Rows;
    uint64_t Generated;  // runs that generate rows, per execution
    uint64_t Regenerated;  // of the second execution, after a change
    uint64_t Listed;     // rows of the table read into the work list, at first
    bool RunsReadRows;   // a run reads the rows of its key
  };
  const TCase Cases[] = {
      // No index serves P's condition: the first run reads P into the
      // list (as its generation would have) and no run generates. The
      // other term tests P's row alone: it is tested as the list is read,
      // and a run reads no row.
      {"SELECT R.B FROM R WHERE EXISTS (SELECT * FROM P WHERE P.IK = R.IA AND P.V <> 'p0')", 15, 0, 0, 61, false},
      {"SELECT R.B FROM R WHERE NOT EXISTS (SELECT * FROM P WHERE R.IA = P.IK)", 15, 0, 0, 61, false},
      // A term reading the outer row too: a run tests the rows of its key.
      {"SELECT R.B FROM R WHERE EXISTS (SELECT * FROM P WHERE P.IK = R.IA AND P.V <> R.B)", 15, 0, 0, 61, true},
      // IN and NOT IN compare the selected value of the rows of the key.
      {"SELECT R.B FROM R WHERE R.IA IN (SELECT P.IK FROM P WHERE P.IK = R.IA AND P.V <> 'p0')", 15, 0, 0, 61, true},
      {"SELECT R.B FROM R WHERE R.IA NOT IN (SELECT P.IK FROM P WHERE R.IA = P.IK)", 15, 0, 0, 61, true},
      // Indexed, fewer rows than R's look-ups would cost: as without an
      // index, the first run reads the list and no run generates.
      {"SELECT R.B FROM R WHERE EXISTS (SELECT * FROM Q WHERE Q.IK = R.IA AND Q.V <> 'p0')", 15, 0, 0, 261, false},
      // Indexed, more rows than that: every run looks its key up in the
      // index, no list is read.
      {"SELECT R.B FROM R WHERE EXISTS (SELECT * FROM QB WHERE QB.IK = R.IA AND QB.V <> 'p0')", 15, 30, 30, 0, false},
      // A selected expression is left to the run: every run generates.
      {"SELECT R.B FROM R WHERE EXISTS (SELECT P.V || 'x' FROM P WHERE P.IK = R.IA)", 15, 30, 30, 61, true},
  };
  uint64_t Added = 0;  // rows added to P and Q since
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.SQL);
    TVXLQueryManager& M = Query(C.SQL);
    for (int32_t Execution = 1; Execution <= 2; ++Execution) {
      SCOPED_TRACE(Execution);
      // A change between executions (one more row): the list is read again.
      if (Execution == 2) {
        InsertRow(*P, {{"IK", "-5"}, {"V", "unmatched"}});
        InsertRow(Q, {{"IK", "-5"}, {"V", "unmatched"}});
        InsertRow(QB, {{"IK", "-5"}, {"V", "unmatched"}});
        ++Added;
      }
      const uint64_t Runs = Evaluator().SubQueryRuns;
      const uint64_t Direct = Evaluator().SubQueryDirectRuns;
      const uint64_t Reads = Evaluator().JoinRowReads;
      EXPECT_EQ(Run(M).size(), C.Rows);
      EXPECT_EQ(Evaluator().SubQueryRuns - Runs, 30u);
      EXPECT_EQ(Evaluator().SubQueryRuns - Runs - (Evaluator().SubQueryDirectRuns - Direct),
                Execution == 1 ? C.Generated : C.Regenerated);
      // The list read once (twice when the first read came before the
      // cursor took in the change), the rows of a key (4 at most, tested
      // once or twice) for each generating run, and for every run when one
      // reads them.
      const uint64_t Bound = 2 * (C.Listed + Added) + 8 * C.Generated + (C.RunsReadRows ? 4 * 30 : 0);
      EXPECT_LE(Evaluator().JoinRowReads - Reads, Bound);
    }
  }
}

TEST_F(JoinWork, ACorrelatedRangeOnAnIndexedColumnReadsTheKeysOfItsBoundsOnly) {
  // R: 30 distinct keys 0..29 and a NULL one; QB: 2,000 rows of keys
  // 0..1999, indexed. A run that read its table, or walked the index from
  // its far end, would cost up to 2,000 keys; each run here costs the keys
  // of its bounds and the rows it needs to decide.
  TVXLTableManager& R = DistinctKeys();
  InsertRow(R, {{"IA", "<null>"}, {"B", "rnull"}});
  TVXLTableManager& QB = Table("QB", {"IK", "V"}, {"IK"});
  for (int32_t I = 0; I < 2000; ++I) InsertRow(QB, {{"IK", std::to_string(I)}, {"V", "q" + std::to_string(I % 5)}});
  struct TCase {
    const char* SQL;
    size_t Rows;
    uint64_t Runs;       // of the sub-query
    uint64_t Generated;  // runs that generate rows
    int64_t Steps;       // index moves of the statement, at most
  };
  const TCase Cases[] = {
      // EXISTS and NOT EXISTS take the first row of the range (a NULL bound
      // reads nothing): a seek, a step back for an upper bound.
      {"SELECT R.B FROM R WHERE NOT EXISTS (SELECT * FROM QB WHERE QB.IK >= R.IA)", 1, 31, 0, 31 * 2},
      {"SELECT R.B FROM R WHERE EXISTS (SELECT QB.V FROM QB WHERE QB.IK < R.IA)", 29, 31, 0, 31 * 3},
      {"SELECT R.B FROM R WHERE EXISTS (SELECT * FROM QB WHERE R.IA <= QB.IK)", 30, 31, 0, 31 * 2},
      {"SELECT R.B FROM R WHERE EXISTS (SELECT * FROM QB WHERE QB.IK BETWEEN R.IA + 3 AND R.IA + 1)", 0, 31, 0, 31 * 2},
      // Another term tests the rows of the range up to the first passing:
      // at most five of them.
      {"SELECT R.B FROM R WHERE EXISTS (SELECT * FROM QB WHERE QB.IK > R.IA * 10 AND QB.V = 'q3')", 30, 31, 0, 31 * 7},
      // IN reads the selected values from the bound up to an equal one; a
      // NULL tested value asks no run.
      {"SELECT R.B FROM R WHERE R.IA + 1 IN (SELECT QB.IK FROM QB WHERE QB.IK > R.IA)", 30, 30, 0, 31 * 3},
      {"SELECT R.B FROM R WHERE R.IA NOT IN (SELECT QB.IK FROM QB WHERE QB.IK <= R.IA + 3)", 0, 30, 0, 31 * 7},
      {"SELECT R.B FROM R WHERE EXISTS (SELECT DISTINCT QB.V FROM QB WHERE QB.IK >= R.IA)", 30, 31, 0, 31 * 2},
      {"SELECT R.B FROM R WHERE NOT EXISTS (SELECT QB.V FROM QB WHERE QB.IK > R.IA ORDER BY QB.V)", 1, 31, 0, 31 * 3},
      // A selected expression is left to a run: it stops at its first row
      // and reads that row alone. Grouping reads the range whole.
      {"SELECT R.B FROM R WHERE EXISTS (SELECT QB.V || 'x' FROM QB WHERE QB.IK >= R.IA)", 30, 31, 31, 31 * 2},
      {"SELECT R.B FROM R WHERE NOT EXISTS (SELECT QB.IK + 1 FROM QB WHERE QB.IK < R.IA)", 2, 31, 31, 31 * 3},
      {"SELECT R.B FROM R WHERE EXISTS (SELECT QB.V FROM QB WHERE QB.IK BETWEEN R.IA AND R.IA + 9 GROUP BY QB.V "
       "HAVING COUNT(*) > 1)",
       30, 31, 31, 31 * 14},
      // A count reads its range whole: each run generates.
      {"SELECT R.B, (SELECT COUNT(*) FROM QB WHERE QB.IK BETWEEN R.IA AND R.IA + 2) FROM R", 31, 31, 31, 31 * 8},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.SQL);
    TVXLQueryManager& M = Query(C.SQL);
    // The second execution follows a change of QB (a key past every
    // range): the runs read it again, as they did.
    for (int32_t Execution = 1; Execution <= 2; ++Execution) {
      SCOPED_TRACE(Execution);
      if (Execution == 2) InsertRow(QB, {{"IK", "5000"}, {"V", "unmatched"}});
      const uint64_t Runs = Evaluator().SubQueryRuns;
      const uint64_t Direct = Evaluator().SubQueryDirectRuns;
      const int64_t Steps = TVXLFilterBuilder::IndexSteps();
      EXPECT_EQ(Run(M).size(), C.Rows);
      EXPECT_EQ(Evaluator().SubQueryRuns - Runs, C.Runs);
      EXPECT_EQ(Evaluator().SubQueryRuns - Runs - (Evaluator().SubQueryDirectRuns - Direct), C.Generated);
      EXPECT_LE(TVXLFilterBuilder::IndexSteps() - Steps, C.Steps);
    }
  }
}

TEST_F(JoinWork, AnUncorrelatedExistsOfAnOnConditionRunsOncePerStatement) {
  // An empty range of constants: the EXISTS is False for every combination,
  // worked out once, whatever order the walk takes.
  TVXLTableManager& QB = Table("QB", {"IK", "V"}, {"IK"});
  for (int32_t I = 0; I < 40; ++I) InsertRow(QB, {{"IK", std::to_string(I)}, {"V", "q"}});
  for (const char* Tail : {"", " NOJOINOPTIMIZE"}) {
    const std::string SQL = std::string("SELECT O.B, P.V FROM O LEFT OUTER JOIN P ON O.IA = P.IK AND EXISTS "
                                        "(SELECT * FROM QB WHERE QB.IK BETWEEN 16 AND 1)") + Tail;
    SCOPED_TRACE(SQL);
    const uint64_t Runs = Evaluator().SubQueryRuns;
    const TRowTexts Rows = Run(SQL);
    EXPECT_EQ(Rows.size(), 41u);
    for (const std::string& R : Rows) EXPECT_EQ(R.substr(R.find('|')), "|NULL");
    EXPECT_EQ(Evaluator().SubQueryRuns - Runs, 1u);
  }
}

TEST_F(JoinWork, AKeptSubQueryResultGoesWhenItsTableChanges) {
  TVXLQueryManager& Q = Query("SELECT O.B FROM O WHERE EXISTS (SELECT * FROM P WHERE P.IK = O.IA AND P.V = 'new')");
  EXPECT_EQ(Run(Q).size(), 0u);
  InsertRow(*P, {{"IK", "3"}, {"V", "new"}});
  EXPECT_EQ(Run(Q).size(), 4u);
  // The same for the table of a sub-query the kept one holds.
  TVXLTableManager& N = Table("N", {"V"});
  TVXLQueryManager& Nested =
      Query("SELECT O.B FROM O WHERE EXISTS (SELECT * FROM P WHERE P.IK = O.IA AND P.V IN (SELECT V FROM N))");
  EXPECT_EQ(Run(Nested).size(), 0u);
  InsertRow(N, {{"V", "new"}});
  EXPECT_EQ(Run(Nested).size(), 4u);
}

TEST_F(JoinWork, TheWalkBuildsAboutTheCombinationsItGivesWhereTheWhereClauseJoins) {
  // Six tables of ten rows, C1 .. C6: IA the key 0..9, IB = (IA * 3 + 1) % 10,
  // a permutation, so that each row of one table matches one row of the
  // next through IB = IA. Only C4 has an index on IB.
  for (int32_t T = 1; T <= 6; ++T) {
    TVXLTableManager& M = T == 4 ? Table("C" + std::to_string(T), {"IA", "IB"}, {"IB"})
                                 : Table("C" + std::to_string(T), {"IA", "IB"});
    for (int32_t A = 0; A < 10; ++A)
      InsertRow(M, {{"IA", std::to_string(A)}, {"IB", std::to_string((A * 3 + 1) % 10)}});
  }
  struct TCase {
    const char* SQL;
    size_t Rows;
    uint64_t MaxWalkRows;  // rows the walk may place its tables on
  };
  const TCase Cases[] = {
      // A chain from one row: a handful of rows per table, against the
      // 10^5 combinations of the tables after C1 tested whole.
      {"SELECT C1.IA, C6.IA FROM C1, C2, C3, C4, C5, C6 WHERE C1.IA = 4 AND C2.IB = C1.IA AND C3.IB = C2.IA AND "
       "C4.IB = C3.IA AND C5.IB = C4.IA AND C6.IB = C5.IA",
       1, 6 * 2},
      // Listed backwards, every start: ten chains of six rows.
      {"SELECT C1.IA, C6.IA FROM C6, C5, C4, C3, C2, C1 WHERE C2.IB = C1.IA AND C3.IB = C2.IA AND C4.IB = C3.IA AND "
       "C5.IB = C4.IA AND C6.IB = C5.IA",
       10, 10 * 6 * 2},
      // No equality: a term comparing two tables is tested as soon as both
      // are walked, the third table read under the one pair that passes
      // (and put on its first row under the row of C1 that no row of C2
      // passes, its own term untested), against 2 x 10 x 10 combinations
      // tested whole.
      {"SELECT C1.IA FROM C1, C2, C3 WHERE C1.IA < 2 AND C1.IA + C2.IA = 10 AND C3.IA >= C2.IA", 1, 2 + 20 + 10 + 1},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.SQL);
    const uint64_t Before = Evaluator().JoinWalkRows;
    EXPECT_EQ(Run(C.SQL).size(), C.Rows);
    EXPECT_LE(Evaluator().JoinWalkRows - Before, C.MaxWalkRows);
  }
  // A correlated EXISTS reading the first table only is tested on that
  // table's rows: the pairs below the rows it rejects are never built.
  const uint64_t Before = Evaluator().JoinWalkRows;
  const uint64_t Runs = Evaluator().SubQueryRuns;
  EXPECT_EQ(Run("SELECT O.B, P.V FROM O INNER JOIN P ON P.IK = O.IA WHERE EXISTS "
                "(SELECT * FROM C1 WHERE C1.IA = O.IA AND C1.IB < 3)")
                .size(),
            3u * 4u * 4u);
  // O's 41 rows and the 4 rows of P of each of the 12 that pass (89), with
  // room for a few more; a test of every pair builds 41 + 40 x 4.
  EXPECT_LT(Evaluator().JoinWalkRows - Before, 100u);
  // Once per run of equal keys of O, not once per pair.
  EXPECT_LE(Evaluator().SubQueryRuns - Runs, 11u);
}

TEST_F(JoinWork, CommaTablesAfterAnOuterJoinAreJoinedByTheirEqualities) {
  // L1: 8 rows, IA 0..7. L2: IA 4..23, so that half of L1 stands on L2's
  // NULL row. L3 .. L5: 200 rows, IA 0..199; L3.IB = IA % 8, L4.IB and
  // L5.IB = IA. Each row of L1 meets 25 rows of L3, each of those one row
  // of L4 and one of L5: 200 rows, against 8 x 200^3 combinations of a walk
  // that tests the WHERE clause on each.
  TVXLTableManager& L1 = Table("L1", {"IA", "IB"});
  for (int32_t I = 0; I < 8; ++I) InsertRow(L1, {{"IA", std::to_string(I)}, {"IB", std::to_string(I)}});
  TVXLTableManager& L2 = Table("L2", {"IA", "IB"});
  for (int32_t I = 0; I < 20; ++I) InsertRow(L2, {{"IA", std::to_string(I + 4)}, {"IB", std::to_string(I)}});
  for (const char* Name : {"L3", "L4", "L5"}) {
    TVXLTableManager& M = Table(Name, {"IA", "IB"});
    for (int32_t I = 0; I < 200; ++I)
      InsertRow(M, {{"IA", std::to_string(I)}, {"IB", std::to_string(Name[1] == '3' ? I % 8 : I)}});
  }
  struct TCase {
    const char* SQL;
    size_t Rows;
    uint64_t MaxWalkRows;  // rows the walk may place its tables on
  };
  // About one read per row of each table the walk reaches through its
  // equality (8 + 8 + 200 x 3), with room to spare.
  const TCase Cases[] = {
      {"SELECT L1.IA, L2.IB, L5.IA FROM L1 LEFT OUTER JOIN L2 ON L2.IA = L1.IA, L3, L4, L5 WHERE L3.IB = L1.IA AND "
       "L4.IB = L3.IA AND L5.IB = L4.IA",
       200, 1000},
      // The commas listed backwards: their equalities choose the order.
      {"SELECT L1.IA, L2.IB, L5.IA FROM L1 LEFT OUTER JOIN L2 ON L2.IA = L1.IA, L5, L4, L3 WHERE L3.IB = L1.IA AND "
       "L4.IB = L3.IA AND L5.IB = L4.IA",
       200, 1000},
      // A term reading the outer-joined table: its NULL row joins nothing.
      {"SELECT L1.IA, L2.IB, L5.IA FROM L1 LEFT OUTER JOIN L2 ON L2.IA = L1.IA, L3, L4, L5 WHERE L3.IB = L2.IA AND "
       "L4.IB = L3.IA AND L5.IB = L4.IA",
       100, 1000},
      // A comma before the outer join keeps its place, its equality its
      // join condition.
      {"SELECT L1.IA, L2.IB, L5.IA FROM L3, L1 LEFT OUTER JOIN L2 ON L2.IA = L1.IA, L4, L5 WHERE L1.IA = L3.IB AND "
       "L4.IB = L3.IA AND L5.IB = L4.IA",
       200, 1400},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.SQL);
    const uint64_t Before = Evaluator().JoinWalkRows;
    EXPECT_EQ(Run(C.SQL).size(), C.Rows);
    EXPECT_LE(Evaluator().JoinWalkRows - Before, C.MaxWalkRows);
  }
}

// Views whose query holds sub-queries, held open by a statement that reads
// them, in a database two sessions write.
class JoinWorkViews : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    Other = AdminSession("other");
    OtherDB = dynamic_cast<TVXLLocalDatabaseManager*>(Other->OpenDatabase("Db", ltShared));
    ASSERT_NE(OtherDB, nullptr);
    for (const char* SQL :
         {"CREATE TABLE T (ID INTEGER PRIMARY KEY, K VARCHAR(10))", "INSERT INTO T VALUES (1, 'a')",
          "INSERT INTO T VALUES (2, 'b')", "INSERT INTO T VALUES (3, 'b')", "INSERT INTO T VALUES (4, 'c')",
          "CREATE TABLE U (A INTEGER)", "INSERT INTO U VALUES (1)", "INSERT INTO U VALUES (2)",
          "CREATE TABLE W (A INTEGER)", "INSERT INTO W VALUES (2)",
          // Live: its rows are T's, filtered through the sub-query.
          "CREATE VIEW Live AS SELECT ID, K FROM T WHERE ID IN (SELECT A FROM U)"})
      Run(*DB, SQL);
  }
  void TearDown() override {
    TVXLDatabaseManager* D = OtherDB;
    if (D) Other->CloseDatabase(D);
    DatabaseTest::TearDown();
  }
  static void Run(TVXLLocalDatabaseManager& D, const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> Stmt(D.PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> C(Stmt->Execute());
  }
  std::unique_ptr<TVXLLocalSessionManager> Other;
  TVXLLocalDatabaseManager* OtherDB = nullptr;
};

TEST_F(JoinWorkViews, AViewHoldingSubQueriesIsGeneratedAgainOnlyWhenATableTheyReadChanges) {
  struct TCase {
    const char* View;
    const char* Query;
    // Of a table a sub-query reads, by this session; the other session's
    // Undo brings the rows back.
    const char* Change;
    const char* Undo;
    TRowTexts Before;
    TRowTexts After;
  };
  const char* AddU = "INSERT INTO U VALUES (3)";
  const char* DropU = "DELETE FROM U WHERE A = 3";
  const TCase Cases[] = {
      {"Uncorrelated", "SELECT K, COUNT(*) AS N FROM T WHERE ID IN (SELECT A FROM U) GROUP BY K", AddU, DropU,
       {"a|1", "b|1"}, {"a|1", "b|2"}},
      {"Correlated", "SELECT ID FROM T WHERE EXISTS (SELECT * FROM U WHERE U.A = T.ID)", AddU, DropU, {"1", "2"},
       {"1", "2", "3"}},
      {"Scalar", "SELECT ID, (SELECT COUNT(*) FROM U) AS N FROM T WHERE ID < 3", AddU, DropU, {"1|2", "2|2"},
       {"1|3", "2|3"}},
      // The change is to the table of the inner sub-query. DISTINCT over
      // more columns than the key keeps the view a generated result.
      {"Nested",
       "SELECT DISTINCT ID, ID * 10 AS D FROM T WHERE ID IN (SELECT A FROM U WHERE A NOT IN (SELECT A FROM W))",
       "DELETE FROM W", "INSERT INTO W VALUES (2)", {"1|10"}, {"1|10", "2|20"}},
      {"NestedCorrelated",
       "SELECT ID FROM T WHERE EXISTS (SELECT * FROM U WHERE U.A = T.ID AND EXISTS (SELECT * FROM W WHERE W.A = U.A))",
       "DELETE FROM W", "INSERT INTO W VALUES (2)", {"2"}, {}},
      // The sub-query is the live view's, whose rows are T's.
      {"OverLive", "SELECT K, COUNT(*) AS N FROM Live GROUP BY K", AddU, DropU, {"a|1", "b|1"}, {"a|1", "b|2"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.View);
    Run(*DB, std::string("CREATE VIEW ") + C.View + " AS " + C.Query);
    // The statement holds the view open from its first execution on.
    std::unique_ptr<TVXLStatementManager> Read(DB->PrepareStatement(std::string("SELECT * FROM ") + C.View));
    auto Rows = [&] {
      std::unique_ptr<TVXLCursor> Cursor(Read->Execute());
      return Cursor ? Sorted(CursorRows(*Cursor)) : TRowTexts{"no cursor"};
    };
    EXPECT_EQ(Rows(), C.Before);
    auto* View = dynamic_cast<TVXLViewManager*>(&DB->GetVirtualTableManager("", C.View, false));
    ASSERT_NE(View, nullptr);
    ASSERT_NE(View->QueryManager(), nullptr);
    const int32_t Generated = View->QueryManager()->GenerationCount();
    struct TStep {
      TVXLLocalDatabaseManager* Writer;
      const char* SQL;
      const TRowTexts& Rows;
      int32_t Generations;  // since the first read
    };
    const TStep Steps[] = {
        {nullptr, nullptr, C.Before, 0},
        {DB, C.Change, C.After, 1},
        {nullptr, nullptr, C.After, 1},
        {OtherDB, C.Undo, C.Before, 2},
        {nullptr, nullptr, C.Before, 2},
    };
    for (const TStep& Step : Steps) {
      SCOPED_TRACE(Step.SQL ? Step.SQL : "nothing changed");
      if (Step.Writer) Run(*Step.Writer, Step.SQL);
      EXPECT_EQ(Rows(), Step.Rows);
      EXPECT_EQ(View->QueryManager()->GenerationCount() - Generated, Step.Generations);
    }
    View->Close(false);
  }
}

TEST_F(JoinWorkViews, AWorkListOutlivesItsStatementWhileItsTableIsUnchanged) {
  // V: U's keys among 200 rows, indexed: T's 4 rows would cost more
  // look-ups through the index than reading V (4 x 64 >= 200), so a
  // statement that finds no list kept reads one at its first run.
  Run(*DB, "CREATE TABLE V (A INTEGER, F INTEGER DEFAULT 1)");
  Run(*DB, "CREATE INDEX VA ON V (A)");
  for (int32_t I = 0; I < 200; ++I)
    Run(*DB, "INSERT INTO V VALUES (" + std::to_string(I < 2 ? I + 1 : 100 + I) + ", " + (I == 0 ? "0" : "1") + ")");
  TVXLLocalEvaluator& E = S->GetEvaluator();
  struct TCase {
    const char* Table;
    const char* Query;  // prepared anew for every statement
    uint64_t Listed;    // rows of the table read into the list
    uint64_t RunReads;  // rows the runs read through a kept list, at most
  };
  const TCase Cases[] = {
      {"U", "SELECT ID FROM T WHERE EXISTS (SELECT * FROM U WHERE U.A = T.ID)", 2, 0},
      {"V", "SELECT ID FROM T WHERE EXISTS (SELECT * FROM V WHERE V.A = T.ID AND V.F >= 0)", 200, 0},
      // IN compares the selected value of the key's rows (one at most).
      {"U", "SELECT ID FROM T WHERE ID IN (SELECT A FROM U WHERE U.A = T.ID)", 2, 4},
      {"V", "SELECT ID FROM T WHERE ID IN (SELECT A FROM V WHERE V.A = T.ID AND V.F >= 0)", 200, 4},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Query);
    const std::string Table = C.Table;
    struct TStep {
      TVXLLocalDatabaseManager* Writer;  // or a transaction call
      std::string SQL;
      TRowTexts Rows;
      bool Reads;  // the statement reads the table into a new list
    };
    // The first statement reads the table into a list; it is kept from
    // the first statement that finds the table settled.
    for (int32_t I = 0; I < 2; ++I) {
      std::unique_ptr<TVXLStatementManager> Stmt(DB->PrepareStatement(C.Query));
      std::unique_ptr<TVXLCursor> Cursor(Stmt->Execute());
    }
    const TStep Steps[] = {
        {nullptr, "", {"1", "2"}, false},
        {nullptr, "", {"1", "2"}, false},
        // Another session's commit is seen.
        {OtherDB, "INSERT INTO " + Table + " (A) VALUES (3)", {"1", "2", "3"}, true},
        {nullptr, "", {"1", "2", "3"}, false},
        // A change of this session's transaction: the list read then is
        // not kept; after the rollback the committed list serves again.
        {DB, "start", {"1", "2", "3"}, false},
        {DB, "INSERT INTO " + Table + " (A) VALUES (4)", {"1", "2", "3", "4"}, true},
        {DB, "rollback", {"1", "2", "3"}, false},
        {DB, "DELETE FROM " + Table + " WHERE A = 3", {"1", "2"}, true},
        {nullptr, "", {"1", "2"}, false},
    };
    for (const TStep& Step : Steps) {
      SCOPED_TRACE(Step.SQL.empty() ? "nothing changed" : Step.SQL);
      if (Step.SQL == "start")
        DB->StartTransaction({});
      else if (Step.SQL == "rollback")
        DB->Rollback();
      else if (Step.Writer)
        Run(*Step.Writer, Step.SQL);
      const uint64_t Loads = E.JoinTableLoads, Reads = E.JoinRowReads, Reused = E.JoinListsReused;
      const uint64_t Runs = E.SubQueryRuns, Direct = E.SubQueryDirectRuns;
      std::unique_ptr<TVXLStatementManager> Stmt(DB->PrepareStatement(C.Query));
      std::unique_ptr<TVXLCursor> Cursor(Stmt->Execute());
      ASSERT_NE(Cursor, nullptr);
      EXPECT_EQ(Sorted(CursorRows(*Cursor)), Step.Rows);
      if (Step.Reads) {
        EXPECT_EQ(E.JoinTableLoads - Loads, 1u);
        EXPECT_GE(E.JoinRowReads - Reads, C.Listed);
      } else {
        // The kept list serves the statement: the table is not read, and
        // every run, the first one too, is answered from the list without
        // generating rows.
        EXPECT_EQ(E.JoinTableLoads - Loads, 0u);
        EXPECT_LE(E.JoinRowReads - Reads, C.RunReads);
        EXPECT_EQ(E.JoinListsReused - Reused, 1u);
        EXPECT_EQ(E.SubQueryRuns - Runs, 4u);
        EXPECT_EQ(E.SubQueryDirectRuns - Direct, 4u);
      }
    }
  }
}

TEST_F(JoinWorkViews, AFirstRunReadsAnIndexedTableIntoItsListWhereTheOuterRowsWouldCostMoreLookUps) {
  // In a session that has read nothing yet, so no list is kept. V: U's
  // keys among 200 rows; VB: among 300 rows; both indexed on A. T's 4 rows
  // cost 4 x 64 look-ups: more than reading V, fewer than reading VB.
  for (const char* Name : {"V", "VB"}) {
    const std::string N = Name;
    Run(*DB, "CREATE TABLE " + N + " (A INTEGER, F INTEGER DEFAULT 1)");
    Run(*DB, "CREATE INDEX " + N + "A ON " + N + " (A)");
    const int32_t Rows = N == "V" ? 200 : 300;
    for (int32_t I = 0; I < Rows; ++I)
      Run(*DB, "INSERT INTO " + N + " VALUES (" + std::to_string(I < 2 ? I + 1 : 100 + I) + ", 1)");
  }
  std::unique_ptr<TVXLLocalSessionManager> Fresh = AdminSession("fresh");
  auto* FreshDB = dynamic_cast<TVXLLocalDatabaseManager*>(Fresh->OpenDatabase("Db", ltShared));
  ASSERT_NE(FreshDB, nullptr);
  TVXLLocalEvaluator& E = Fresh->GetEvaluator();
  struct TCase {
    const char* Query;
    TRowTexts Rows;
    uint64_t Lists;      // tables read into a list
    uint64_t Listed;     // rows read into it, at least
    uint64_t Generated;  // runs that generated rows (looked the key up in the index)
  };
  const TCase Cases[] = {
      {"SELECT ID FROM T WHERE EXISTS (SELECT * FROM V WHERE V.A = T.ID AND V.F = 1)", {"1", "2"}, 1, 200, 0},
      {"SELECT ID FROM T WHERE ID IN (SELECT A FROM V WHERE V.A = T.ID AND V.F = 1)", {"1", "2"}, 0, 0, 0},
      {"SELECT ID FROM T WHERE NOT EXISTS (SELECT * FROM VB WHERE VB.A = T.ID AND VB.F = 1)", {"3", "4"}, 0, 0, 4},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Query);
    const uint64_t Loads = E.JoinTableLoads, Reads = E.JoinRowReads, Reused = E.JoinListsReused;
    const uint64_t Runs = E.SubQueryRuns, Direct = E.SubQueryDirectRuns;
    std::unique_ptr<TVXLStatementManager> Stmt(FreshDB->PrepareStatement(C.Query));
    std::unique_ptr<TVXLCursor> Cursor(Stmt->Execute());
    ASSERT_NE(Cursor, nullptr);
    EXPECT_EQ(Sorted(CursorRows(*Cursor)), C.Rows);
    EXPECT_EQ(E.JoinTableLoads - Loads, C.Lists);
    EXPECT_GE(E.JoinRowReads - Reads, C.Listed);
    EXPECT_EQ(E.SubQueryRuns - Runs - (E.SubQueryDirectRuns - Direct), C.Generated);
    // The IN query of V takes the list the EXISTS query before it kept.
    if (C.Lists == 0 && C.Generated == 0) {
      EXPECT_EQ(E.JoinListsReused - Reused, 1u);
    }
  }
  TVXLDatabaseManager* D = FreshDB;
  Fresh->CloseDatabase(D);
}

TEST_F(JoinWorkViews, AWorkListIsSharedWithTheSessionsOfTheProcessWhileItsTableIsUnchanged) {
  // X: keys 1 and 2 of T among 100 rows. Each step runs the query in a new
  // session of this process, which has kept nothing of its own.
  Run(*DB, "CREATE TABLE X (A INTEGER, F INTEGER DEFAULT 1, TAG VARCHAR(5) DEFAULT 'x')");
  const auto Fill = [this](int32_t First) {
    for (int32_t I = 0; I < 100; ++I)
      Run(*DB, "INSERT INTO X (A) VALUES (" + std::to_string(I < 2 ? First + I : 100 + I) + ")");
  };
  Fill(1);
  struct TRun {
    TRowTexts Rows;
    uint64_t Loads = 0;   // tables read into a list
    uint64_t Shared = 0;  // lists found left by another session
  };
  const auto InNewSession = [this](const std::string& SQL) {
    std::unique_ptr<TVXLLocalSessionManager> Fresh = AdminSession("fresh");
    auto* FreshDB = dynamic_cast<TVXLLocalDatabaseManager*>(Fresh->OpenDatabase("Db", ltShared));
    TRun R;
    if (!FreshDB) return R;
    {
      std::unique_ptr<TVXLStatementManager> Stmt(FreshDB->PrepareStatement(SQL));
      std::unique_ptr<TVXLCursor> Cursor(Stmt->Execute());
      R.Rows = Cursor ? Sorted(CursorRows(*Cursor)) : TRowTexts{"no cursor"};
    }
    R.Loads = Fresh->GetEvaluator().JoinTableLoads;
    R.Shared = FreshDB->GetTableManagers().SharedWorkFound;
    TVXLDatabaseManager* D = FreshDB;
    Fresh->CloseDatabase(D);
    return R;
  };
  const std::string Exists = "SELECT ID FROM T WHERE EXISTS (SELECT * FROM X WHERE X.A = T.ID AND X.F = 1)";
  const std::string In = "SELECT ID FROM T WHERE ID IN (SELECT A FROM X WHERE X.A = T.ID AND X.F = 1)";
  const auto Here = [this](const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> Stmt(DB->PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> Cursor(Stmt->Execute());
    return Cursor ? Sorted(CursorRows(*Cursor)) : TRowTexts{"no cursor"};
  };
  struct TStep {
    const char* What;
    std::function<void()> Change;
    TRowTexts Rows;  // committed: what a new session finds
    TRowTexts Own;   // what this session finds
    // Whether a new session finds a list left by another one, before this
    // session runs the query after the change and after it; -1: either,
    // as long as the rows are right.
    int32_t SharedBefore;
    int32_t SharedAfter;
  };
  const TStep Steps[] = {
      {"this session's first run", [] {}, {"1", "2"}, {"1", "2"}, 0, 1},
      {"nothing changed", [] {}, {"1", "2"}, {"1", "2"}, 1, 1},
      {"another session's commit", [this] { Run(*OtherDB, "INSERT INTO X (A) VALUES (3)"); }, {"1", "2", "3"}, {"1", "2", "3"}, 0, 1},
      {"another process's commit", [this] { ASSERT_TRUE(CommitElsewhere({"DELETE FROM X WHERE A = 1"})); },
       {"2", "3"}, {"2", "3"}, 0, 1},
      // This session's transaction: its list is neither left nor taken
      // (a new session sees the committed rows), nor after the rollback.
      {"a change in a transaction",
       [&] {
         DB->StartTransaction({});
         Run(*DB, "INSERT INTO X (A) VALUES (4)");
       },
       {"2", "3"}, {"2", "3", "4"}, -1, -1},
      {"the rollback", [this] { DB->Rollback(); }, {"2", "3"}, {"2", "3"}, -1, 1},
      // The same rows of other keys under the same name: another table.
      {"dropped and made again",
       [&] {
         Run(*DB, "DROP TABLE X");
         Run(*DB, "CREATE TABLE X (A INTEGER, F INTEGER DEFAULT 1, TAG VARCHAR(5) DEFAULT 'x')");
         Fill(3);
       },
       {"3", "4"}, {"3", "4"}, 0, 1},
  };
  const auto Check = [](const TRun& R, const TRowTexts& Rows, int32_t Shared) {
    EXPECT_EQ(R.Rows, Rows);
    if (Shared < 0) return;
    EXPECT_EQ(R.Shared, static_cast<uint64_t>(Shared));
    EXPECT_EQ(R.Loads, 1u - static_cast<uint64_t>(Shared));
  };
  for (const TStep& Step : Steps) {
    SCOPED_TRACE(Step.What);
    Step.Change();
    Check(InNewSession(Exists), Step.Rows, Step.SharedBefore);
    // This session reads (or takes) the list and leaves it.
    EXPECT_EQ(Here(Exists), Step.Own);
    Check(InNewSession(Exists), Step.Rows, Step.SharedAfter);
    // The IN query's list is the same one.
    Check(InNewSession(In), Step.Rows, Step.SharedAfter);
  }
  // A list whose row test reads text is the session's own.
  const std::string Text = "SELECT ID FROM T WHERE EXISTS (SELECT * FROM X WHERE X.A = T.ID AND X.TAG = 'x')";
  EXPECT_EQ(Here(Text), (TRowTexts{"3", "4"}));
  const TRun R = InNewSession(Text);
  EXPECT_EQ(R.Rows, (TRowTexts{"3", "4"}));
  EXPECT_EQ(R.Shared, 0u);
  EXPECT_EQ(R.Loads, 1u);
}

TEST_F(JoinWorkViews, TheKeptWorkListsOfTheTablesStayWithinTheirBudget) {
  TVXLTableManagers& Tables = DB->GetTableManagers();
  TVXLLocalEvaluator& E = S->GetEvaluator();
  auto Query = [&](int32_t N) {
    const uint64_t Loads = E.JoinTableLoads;
    const std::string X = "X" + std::to_string(N);
    std::unique_ptr<TVXLStatementManager> Stmt(
        DB->PrepareStatement("SELECT ID FROM T WHERE EXISTS (SELECT * FROM " + X + " WHERE " + X + ".A = T.ID)"));
    std::unique_ptr<TVXLCursor> Cursor(Stmt->Execute());
    EXPECT_EQ(Sorted(CursorRows(*Cursor)), (TRowTexts{"1", "2", "3", "4"}));
    return E.JoinTableLoads - Loads;
  };
  // Eight tables of 100 rows, their lists read once each.
  for (int32_t N = 0; N < 8; ++N) {
    const std::string X = "X" + std::to_string(N);
    Run(*DB, "CREATE TABLE " + X + " (A INTEGER)");
    for (int32_t I = 0; I < 100; ++I) Run(*DB, "INSERT INTO " + X + " VALUES (" + std::to_string(I % 50) + ")");
    EXPECT_EQ(Query(N), 1u);
  }
  const size_t All = Tables.KeptWorkBytes();
  EXPECT_GE(All, 8u * 100 * sizeof(std::pair<double, int32_t>));
  // Room for about three lists: the ones used longest ago go.
  Tables.MaxKeptWorkBytes = All * 3 / 8 + 8;
  Tables.TrimKeptWork(Tables.MaxKeptWorkBytes);
  // The lists the sessions of the process share are bounded on their own
  // (their own test): let go here, so that this session's budget decides.
  TVXLSharedTableWork::Clear();
  EXPECT_LE(Tables.KeptWorkBytes(), Tables.MaxKeptWorkBytes);
  EXPECT_EQ(Query(7), 0u);
  EXPECT_EQ(Query(6), 0u);
  EXPECT_EQ(Query(0), 1u);  // dropped, read again and kept, pushing out another
  EXPECT_LE(Tables.KeptWorkBytes(), Tables.MaxKeptWorkBytes);
  EXPECT_EQ(Query(0), 0u);
  EXPECT_EQ(Query(7), 0u);
  // A list larger than the whole budget is not kept.
  Tables.MaxKeptWorkBytes = 64;
  Tables.TrimKeptWork(Tables.MaxKeptWorkBytes);
  TVXLSharedTableWork::Clear();
  EXPECT_EQ(Query(1), 1u);
  EXPECT_EQ(Query(1), 1u);
  EXPECT_EQ(Tables.KeptWorkBytes(), 0u);
}

TEST_F(JoinWorkViews, AParameterASubQueryReadsGivesTheRowsOfEachArgument) {
  struct TCase {
    const char* SQL;
    std::vector<std::pair<int32_t, TRowTexts>> Executions;
  };
  const TCase Cases[] = {
      {"SELECT ID FROM T WHERE ID IN (SELECT A FROM U WHERE A > ?)",
       {{0, {"1", "2"}}, {1, {"2"}}, {1, {"2"}}, {2, {}}, {0, {"1", "2"}}}},
      // In the inner sub-query of a correlated one.
      {"SELECT ID FROM T WHERE EXISTS (SELECT * FROM U WHERE U.A = T.ID AND U.A IN (SELECT A FROM W WHERE A >= ?))",
       {{0, {"2"}}, {3, {}}, {2, {"2"}}}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.SQL);
    std::unique_ptr<TVXLStatementManager> Stmt(DB->PrepareStatement(C.SQL));
    for (const auto& [Argument, Rows] : C.Executions) {
      SCOPED_TRACE(Argument);
      Stmt->Params().GetValue(0)->SetAsInteger(Argument);
      std::unique_ptr<TVXLCursor> Cursor(Stmt->Execute());
      ASSERT_NE(Cursor, nullptr);
      EXPECT_EQ(Sorted(CursorRows(*Cursor)), Rows);
    }
  }
}

}  // namespace
}  // namespace joinwork_test
}  // namespace vxl::test
