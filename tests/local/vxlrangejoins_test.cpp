// Reads of a key range that meets a join, a view or an outer join, counted
// on a table many times larger than its row cache: a range joined to a
// small keyed table reads the range's rows whichever table the walk starts
// from, in a statement and inside a correlated sub-query; a range through
// a view or a derived table that passes its table's rows through reads
// them in batches as a range of the table itself does; a correlated
// sub-query whose WHERE requires the table of its LEFT JOIN does work
// linear in its outer rows.
#include <functional>
#include <string>
#include <vector>

#include "foundation/vxlosfilemgr.h"
#include "local/execution/vxllocaleval.h"
#include "local/storage/vxlrowset.h"
#include "local/vxlkeyedtable.h"
#include "local/vxlsqlrows.h"
#include "local/vxltablemgrtest.h"

namespace vxl::test {
namespace rangejoins_test {
namespace {

// T0: ID 1..Rows in key order, I2 = ID MOD 8, S0 its text; the row cache
// holds its fewest rows, so the table is many times the cache.
constexpr int32_t Rows = 12000;
// The range the statements read: 1,000 keys in the middle of the table.
constexpr int32_t Low = 5001;
constexpr int32_t High = 6000;

using TDb = TGrantedTestDatabase;

void CreateTables(TVXLLocalDatabaseManager& D) {
  CreateKeyedT0(D, Rows);
  // Two small keyed tables of the eight values, by text and by number.
  RunSQL(D, "CREATE TABLE T2 (S VARCHAR(10) NOT NULL, W INTEGER, PRIMARY KEY (S))");
  RunSQL(D, "CREATE TABLE Z (K INTEGER NOT NULL, W INTEGER, PRIMARY KEY (K))");
  for (int32_t I = 0; I < 8; ++I) {
    RunSQL(D, "INSERT INTO T2 (S, W) VALUES ('" + std::to_string(I) + "', " + std::to_string(I * 10) + ")");
    RunSQL(D, "INSERT INTO Z (K, W) VALUES (" + std::to_string(I) + ", " + std::to_string(I * 10) + ")");
  }
}

// SUM(I2 + W) over the keys Lo..Hi, each row joined to W = 10 * I2.
int64_t JoinedSum(int32_t Lo, int32_t Hi) {
  int64_t Sum = 0;
  for (int32_t Id = Lo; Id <= Hi; ++Id) Sum += 11 * (Id % 8);
  return Sum;
}
int64_t SumOfI2(int32_t Lo, int32_t Hi) {
  int64_t Sum = 0;
  for (int32_t Id = Lo; Id <= Hi; ++Id) Sum += Id % 8;
  return Sum;
}

TVXLRowsetManager& RowsOf(TVXLLocalDatabaseManager& D, const char* Name) {
  return *D.GetTableManager(D.FindTable(Name), false).GetRowsetManager();
}

// A (K, LO, HI): Ranges ranges of 1,000 keys of T0, their starts scattered
// (Stride coprime with Ranges) and none overlapping another; answers the
// sum of Sum over them.
int64_t MakeRanges(TVXLLocalDatabaseManager& D, int32_t Ranges, int32_t Stride, int64_t (*Sum)(int32_t, int32_t)) {
  RunSQL(D, "CREATE TABLE A (K INTEGER NOT NULL, LO INTEGER, HI INTEGER, PRIMARY KEY (K))");
  int64_t Total = 0;
  for (int32_t I = 0; I < Ranges; ++I) {
    const int32_t Lo = 1 + ((I * Stride) % Ranges) * (Rows / Ranges);
    RunSQL(D, "INSERT INTO A (K, LO, HI) VALUES (" + std::to_string(I + 1) + ", " + std::to_string(Lo) + ", " +
                  std::to_string(Lo + 999) + ")");
    Total += Sum(Lo, Lo + 999);
  }
  return Total;
}

struct RangeJoins : ::testing::Test {
  void SetUp() override {
    Folder = NewTestFolder("rangejoins");
    TVXLOSFileManager OS;
    TDb X(OS, Folder);
    CreateTables(X.DB);
  }
  std::string Folder;
};

// The reads of T0 a statement makes (on a cold cache when it is the first
// of its session); checks its answer.
int64_t ReadsOf(TVXLLocalDatabaseManager& D, const std::string& SQL, const std::string& Result) {
  TVXLRowsetManager& R = RowsOf(D, "T0");
  const int64_t Before = R.Reads;
  EXPECT_EQ(SQLRows(D, SQL), Result) << SQL;
  return R.Reads - Before;
}

// A range of T0 joined to a small keyed table reads about what the range
// alone reads, whichever table the FROM list or the join names first,
// whether the walk or the optimiser starts from the small table, by a
// text key or a number, as a comma join, JOIN ... ON or without the
// optimiser; never one read for each row of T0.
TEST_F(RangeJoins, ARangeJoinedToASmallKeyedTableReadsTheRange) {
  TVXLOSFileManager OS;
  TDb X(OS, Folder);
  const std::string Range = "q2.ID BETWEEN " + std::to_string(Low) + " AND " + std::to_string(High);
  const int64_t Own =
      ReadsOf(X.DB, "SELECT COUNT(*), SUM(q2.I2) FROM T0 q2 WHERE " + Range,
              std::to_string(High - Low + 1) + "|" + std::to_string(SumOfI2(Low, High)) + "\n");
  ASSERT_LE(Own, 10) << "the range alone reads blocks";
  const std::string Sum = std::to_string(JoinedSum(Low, High)) + "\n";
  const char* const Shapes[] = {
      "SELECT SUM(q2.I2 + w.W) FROM T0 q2, T2 w WHERE {R} AND w.S = q2.S0",
      "SELECT SUM(q2.I2 + w.W) FROM T2 w, T0 q2 WHERE {R} AND w.S = q2.S0",
      "SELECT SUM(q2.I2 + w.W) FROM T0 q2 JOIN T2 w ON w.S = q2.S0 WHERE {R}",
      "SELECT SUM(q2.I2 + w.W) FROM T2 w JOIN T0 q2 ON w.S = q2.S0 WHERE {R}",
      "SELECT SUM(q2.I2 + w.W) FROM T2 w JOIN T0 q2 ON w.S = q2.S0 AND {R}",
      "SELECT SUM(q2.I2 + w.W) FROM T2 w, T0 q2 WHERE {R} AND w.S = q2.S0 NOJOINOPTIMIZE",
      "SELECT SUM(q2.I2 + z.W) FROM T0 q2, Z z WHERE {R} AND z.K = q2.I2",
      "SELECT SUM(q2.I2 + z.W) FROM Z z, T0 q2 WHERE {R} AND z.K = q2.I2",
      "SELECT SUM(q2.I2 + z.W) FROM Z z JOIN T0 q2 ON z.K = q2.I2 WHERE {R}",
      "SELECT SUM(q2.I2 + z.W) FROM T0 q2 LEFT JOIN Z z ON z.K = q2.I2 WHERE {R}",
  };
  for (const char* Shape : Shapes) {
    std::string SQL = Shape;
    SQL.replace(SQL.find("{R}"), 3, Range);
    SCOPED_TRACE(SQL);
    // The first run of each shape reads what no earlier statement left.
    RunSQL(X.DB, "UPDATE T2 SET W = W");
    // The range's rows listed once, then the rows of each of the eight
    // keys walked in batches: a few times the range (a row a read: 1,000).
    EXPECT_LE(ReadsOf(X.DB, SQL, Sum), 8 * Own);
  }
}

// Inside a correlated sub-query each outer row's range is read, not the
// table: the reads grow with the ranges, whichever table the sub-query's
// walk starts from.
TEST_F(RangeJoins, ARangeJoinedInsideACorrelatedSubQueryReadsEachRange) {
  TVXLOSFileManager OS;
  TDb X(OS, Folder);
  constexpr int32_t Ranges = 5;
  const int64_t Sum = MakeRanges(X.DB, Ranges, 3, JoinedSum);
  const char* const Froms[] = {
      "T0 q2, T2 w WHERE q2.ID BETWEEN a.LO AND a.HI AND w.S = q2.S0",
      "T2 w, T0 q2 WHERE q2.ID BETWEEN a.LO AND a.HI AND w.S = q2.S0",
      "T2 w JOIN T0 q2 ON w.S = q2.S0 WHERE q2.ID BETWEEN a.LO AND a.HI",
  };
  for (const char* From : Froms) {
    SCOPED_TRACE(From);
    const std::string SQL = "SELECT SUM((SELECT SUM(q2.I2 + w.W) FROM " + std::string(From) + ")) FROM A a";
    // A range of 1,000 rows reads about eight blocks.
    EXPECT_LE(ReadsOf(X.DB, SQL, std::to_string(Sum) + "\n"), 3 * 10 * Ranges);
  }
}

// A correlated range through a view or a derived table that passes T0's
// rows through reads them as the range over T0 itself does: in batches,
// not a read for each row of each range.
TEST_F(RangeJoins, ACorrelatedRangeThroughAViewReadsInBatches) {
  TVXLOSFileManager OS;
  TDb X(OS, Folder);
  constexpr int32_t Ranges = 10;
  const int64_t Sum = MakeRanges(X.DB, Ranges, 7, SumOfI2);
  RunSQL(X.DB, "CREATE VIEW VT0 AS SELECT ID, I2, S0 FROM T0");
  RunSQL(X.DB, "CREATE VIEW VT1 AS SELECT * FROM VT0");
  const std::string Result = std::to_string(Sum) + "\n";
  const auto Scalar = [](const std::string& From, const std::string& Range) {
    return "SELECT SUM((SELECT SUM(q2.I2) FROM " + From + " q2 WHERE " + Range + ")) FROM A a0";
  };
  const std::string Between = "q2.ID BETWEEN a0.LO AND a0.HI";
  const int64_t Own = ReadsOf(X.DB, Scalar("T0", Between), Result);
  ASSERT_LE(Own, 10 * Ranges) << "the ranges of the table read blocks";
  const struct {
    const char* Name;
    std::string SQL;
  } Cases[] = {
      {"a view", Scalar("VT0", Between)},
      {"a view, two comparisons", Scalar("VT0", "q2.ID >= a0.LO AND q2.ID <= a0.HI")},
      {"a view of a view", Scalar("VT1", Between)},
      {"a derived table", Scalar("(SELECT ID, I2 FROM T0)", Between)},
      {"a derived table of all columns", Scalar("(SELECT * FROM T0)", Between)},
      {"a view, EXISTS",
       "SELECT COUNT(*) FROM A a0 WHERE EXISTS (SELECT * FROM VT0 q2 WHERE " + Between + " AND q2.I2 > 8)"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Expected = std::string(C.Name).find("EXISTS") != std::string::npos ? "0\n" : Result;
    EXPECT_LE(ReadsOf(X.DB, C.SQL, Expected), 3 * Own + Ranges);
  }
}

// A correlated sub-query that LEFT JOINs a table its WHERE then requires
// evaluates about as much for each outer row whatever the size of that
// table: the join is walked as an inner one, the table's row looked up by
// the outer row's key. The answers are the outer join's as written.
TEST_F(RangeJoins, ALeftJoinThatWhereRequiresCostsLinearInTheOuterRows) {
  TVXLOSFileManager OS;
  TDb X(OS, Folder);
  // O and Q of N rows (O.X = O.ID, Q.K = Q.ID MOD 50), P of 50 (P.M = P.K
  // MOD 50): O's rows 1..50 pass.
  const auto Make = [&](int32_t N) {
    for (const char* T : {"O", "P", "Q"})
      if (SQLRows(X.DB, std::string("SELECT COUNT(*) FROM Information.Tables WHERE Name = '") + T + "'") != "0\n")
        RunSQL(X.DB, std::string("DROP TABLE ") + T);
    RunSQL(X.DB, "CREATE TABLE O (ID INTEGER NOT NULL, X INTEGER, PRIMARY KEY (ID))");
    RunSQL(X.DB, "CREATE TABLE P (K INTEGER NOT NULL, M INTEGER, PRIMARY KEY (K))");
    RunSQL(X.DB, "CREATE TABLE Q (ID INTEGER NOT NULL, K INTEGER, PRIMARY KEY (ID))");
    const std::string Upto = " FROM T0 WHERE ID <= " + std::to_string(N);
    RunSQL(X.DB, "INSERT INTO O (ID, X) SELECT ID, ID" + Upto);
    RunSQL(X.DB, "INSERT INTO Q (ID, K) SELECT ID, ID MOD 50" + Upto);
    RunSQL(X.DB, "INSERT INTO P (K, M) SELECT ID, ID MOD 50 FROM T0 WHERE ID <= 50");
  };
  const char* const Shapes[] = {
      "SELECT COUNT(*), SUM(O.ID) FROM O WHERE O.ID IN (SELECT P.K FROM P LEFT JOIN Q ON Q.K = P.M WHERE Q.ID = O.X)",
      "SELECT COUNT(*), SUM(O.ID) FROM O WHERE O.ID IN (SELECT P.K FROM Q RIGHT JOIN P ON Q.K = P.M WHERE Q.ID = O.X)",
      "SELECT COUNT(*), SUM(O.ID) FROM O WHERE EXISTS (SELECT * FROM P LEFT JOIN Q ON Q.K = P.M WHERE Q.ID = O.X AND "
      "P.K = O.ID)",
  };
  for (const char* Shape : Shapes) {
    SCOPED_TRACE(Shape);
    double PerRow[2] = {};
    const int32_t Sizes[2] = {200, 800};
    for (int32_t I = 0; I < 2; ++I) {
      Make(Sizes[I]);
      const int64_t Before = TVXLExprEvaluator::NodeEvaluations();
      EXPECT_EQ(SQLRows(X.DB, Shape), "50|1275\n");
      PerRow[I] = static_cast<double>(TVXLExprEvaluator::NodeEvaluations() - Before) / Sizes[I];
    }
    // Walked as an outer join, each outer row tests every row of Q: four
    // times the rows, four times the work per outer row.
    EXPECT_LE(PerRow[1], 1.5 * PerRow[0]);
  }
}

}  // namespace
}  // namespace rangejoins_test
}  // namespace vxl::test
