// A query over a range of keys of a table many times larger than its row
// cache reads the range's rows a block of the file at a time, past the
// cache, while a look-up of one key reads its one row. What the range shows
// is what the table holds: this session's own uncommitted changes, and
// beside a writer process killed inside its commit or committing while the
// reader walks, always one whole commit, never an older one than the reader
// was told of, never half of one.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/child_process.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlosfilemgr.h"
#include "local/execution/vxllocaleval.h"
#include "local/storage/vxlfilterbuild.h"
#include "local/storage/vxlrowrun.h"
#include "local/storage/vxlrowset.h"
#include "local/vxlkilledwriter.h"
#include "local/vxlsqlrows.h"
#include "local/vxltablemgrtest.h"
#include "support/vxlfaultfilemgr.h"

namespace vxl::test {
namespace rangeread_test {
namespace {

// Rows of T: ID 1..Rows inserted in key order, X = ID, D = X as a float, S
// the text of ID + 100000 (indexed).
constexpr int32_t Rows = 12000;
// The row cache holds its fewest rows (256) and the index cache its fewest
// pages, so the table is many times the cache.
const char* const CreateT =
    "CREATE TABLE T (ID INTEGER NOT NULL, X INTEGER, D DOUBLE PRECISION, S VARCHAR(12), PRIMARY KEY (ID)) "
    "MAX ROW BUFFER SIZE 4096 MAX INDEX BUFFER SIZE 32768";

using TDb = TGrantedTestDatabase;

void CreateTable(TVXLLocalDatabaseManager& D) {
  RunSQL(D, CreateT);
  RunSQL(D, "CREATE INDEX TS ON T (S)");
  RunSQL(D, "INSERT INTO T (ID, X, D, S) VALUES (1, 1, 1, '100001')");
  // Doubling, each copy appended after the rows it copies: the file holds
  // the rows in key order.
  for (int32_t Step = 1; Step < Rows; Step *= 2) {
    const std::string K = std::to_string(Step);
    RunSQL(D, "INSERT INTO T (ID, X, D, S) SELECT ID + " + K + ", X + " + K + ", D + " + K + ", CAST(ID + " + K +
                  " + 100000 AS VARCHAR(12)) FROM T WHERE ID + " + K + " <= " + std::to_string(Rows));
  }
}

// "count|sum" of X over the keys Low..High, by the primary key.
std::string RangeSum(TVXLLocalDatabaseManager& D, int32_t Low, int32_t High) {
  return SQLRows(D, "SELECT COUNT(*), SUM(X) FROM T WHERE ID BETWEEN " + std::to_string(Low) + " AND " +
                        std::to_string(High));
}
// The same by a scan that no index serves.
std::string ScanSum(TVXLLocalDatabaseManager& D, int32_t Low, int32_t High) {
  return SQLRows(D, "SELECT COUNT(*), SUM(X) FROM T WHERE ID + 0 BETWEEN " + std::to_string(Low) + " AND " +
                        std::to_string(High));
}
std::string Expected(int64_t Count, int64_t Sum) { return std::to_string(Count) + "|" + std::to_string(Sum) + "\n"; }
int64_t SumOfKeys(int64_t Low, int64_t High) { return (Low + High) * (High - Low + 1) / 2; }

TVXLTableManager& Table(TVXLLocalDatabaseManager& D) { return D.GetTableManager(D.FindTable("T"), false); }

struct RangeRead : ::testing::Test {
  void SetUp() override {
    Folder = NewTestFolder("rangeread");
    TVXLOSFileManager OS;
    TDb X(OS, Folder);
    CreateTable(X.DB);
  }
  std::string Folder;
};

// Row reads of queries on a cold part of the table: a range of keys costs a
// few reads of up to 64 KB however many rows it holds, a key or a short
// prefix of the text index one read, and none of them grows the cache or
// leaves it holding the range's rows.
TEST_F(RangeRead, ARangeReadsBlocksAndAKeyReadsItsRow) {
  TVXLOSFileManager OS;
  TDb X(OS, Folder);
  TVXLTableManager& M = Table(X.DB);
  TVXLRowsetManager& R = *M.GetRowsetManager();
  ASSERT_EQ(RangeSum(X.DB, 1, Rows), Expected(Rows, SumOfKeys(1, Rows)));
  ASSERT_GT(R.GetLastBlockNumber(), 20 * R.GetBufferCapacity()) << "the table is to be many times the cache";
  struct TCase {
    const char* Name;
    std::string SQL;
    std::string Result;
    int64_t MaxReads;
  };
  const TCase Cases[] = {
      {"1,000 consecutive keys", "SELECT COUNT(*), SUM(X) FROM T WHERE ID BETWEEN 2001 AND 3000",
       Expected(1000, SumOfKeys(2001, 3000)), 8},
      {"the same range again", "SELECT COUNT(*), SUM(X) FROM T WHERE ID BETWEEN 2001 AND 3000",
       Expected(1000, SumOfKeys(2001, 3000)), 8},
      {"5,000 keys and a row filter", "SELECT COUNT(*), SUM(X) FROM T WHERE ID BETWEEN 4001 AND 9000 AND X <> 4500",
       Expected(4999, SumOfKeys(4001, 9000) - 4500), 20},
      {"a key", "SELECT COUNT(*), SUM(X) FROM T WHERE ID = 9777", Expected(1, 9777), 1},
      {"a prefix of ten keys of the text index", "SELECT COUNT(*), SUM(X) FROM T WHERE S LIKE '10123%'",
       Expected(10, SumOfKeys(1230, 1239)), 1},
      {"a prefix of 100 keys of the text index", "SELECT COUNT(*), SUM(X) FROM T WHERE S LIKE '1056%'",
       Expected(100, SumOfKeys(5600, 5699)), 4},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const int64_t Reads = R.Reads;
    EXPECT_EQ(SQLRows(X.DB, C.SQL), C.Result);
    EXPECT_GE(R.Reads - Reads, 1);
    EXPECT_LE(R.Reads - Reads, C.MaxReads);
    EXPECT_LE(R.GetBufferCount(), R.GetBufferCapacity());
  }
  M.Close(false);
}

// What a batch of rows read past the cache holds stays within a bound
// however scattered the rows: rows just close enough to be read with the
// gap between them would otherwise bring in 32 KB for each row.
TEST_F(RangeRead, ABatchOfScatteredRowsHoldsABoundedNumberOfBytes) {
  TVXLOSFileManager OS;
  TDb X(OS, Folder);
  TVXLTableManager& M = Table(X.DB);
  ASSERT_EQ(RangeSum(X.DB, 1, 1), Expected(1, 1));
  TVXLRowsetManager& R = *M.GetRowsetManager();
  TVXLRowRunReader Reader(R);
  ASSERT_TRUE(Reader.Usable());
  const int32_t Gap = TVXLRowRunReader::MaxGapBytes / R.GetBlockSize();
  std::vector<int32_t> Wanted;
  for (int32_t N = 1; N <= R.GetLastBlockNumber(); N += Gap) Wanted.push_back(N);
  // Read along with their gaps, a few of them fill a read of 64 KB.
  ASSERT_GE(Wanted.size(), size_t{12});
  Reader.ReadRows(Wanted);
  EXPECT_LE(Reader.HeldBytes(), size_t{TVXLRowRunReader::MaxHeldBytes});
  ASSERT_NE(Reader.Find(1), nullptr);
  EXPECT_EQ(Reader.Find(Wanted.back()), nullptr) << "the rows past the bound are left to the next batch";
  M.Close(false);
}

// ---- Ranges bounded by an outer row's values ----

// R: RangeCount ranges of RangeWidth keys of T (K, LO, HI), their starts
// scattered over T and none overlapping another.
constexpr int32_t RangeCount = 10;
constexpr int32_t RangeWidth = 1000;
int32_t RangeLow(int32_t I) { return ((I * 7) % RangeCount) * (Rows / RangeCount) + 1; }

void CreateRanges(TVXLLocalDatabaseManager& D) {
  RunSQL(D, "CREATE TABLE R (K INTEGER NOT NULL, LO INTEGER, HI INTEGER, PRIMARY KEY (K))");
  for (int32_t I = 0; I < RangeCount; ++I)
    RunSQL(D, "INSERT INTO R (K, LO, HI) VALUES (" + std::to_string(I + 1) + ", " + std::to_string(RangeLow(I)) +
                  ", " + std::to_string(RangeLow(I) + RangeWidth - 1) + ")");
}

int64_t SumOfRanges() {
  int64_t Sum = 0;
  for (int32_t I = 0; I < RangeCount; ++I) Sum += SumOfKeys(RangeLow(I), RangeLow(I) + RangeWidth - 1);
  return Sum;
}

// The keys of T that an outer row of R picks, written either way.
struct TRangeForm {
  const char* Name;
  const char* Range;
};
const TRangeForm RangeForms[] = {
    {"BETWEEN", "T.ID BETWEEN R.LO AND R.HI"},
    {"two comparisons", "T.ID >= R.LO AND T.ID <= R.HI"},
    {"two comparisons, operands reversed", "R.HI >= T.ID AND R.LO <= T.ID"},
    {"two strict comparisons", "T.ID > R.LO - 1 AND T.ID < R.HI + 1"},
    {"two comparisons and a third term", "T.ID <= R.HI AND T.X > 0 AND T.ID >= R.LO"},
};

// A statement over R whose sub-query or join reads the range of each outer
// row, and its answer. The sub-queries test a row condition that no row
// passes where a run would otherwise stop at the range's first row: each
// reads every row of every range.
struct TRangeShape {
  const char* Name;
  std::string (*SQL)(const std::string& Range);
  std::string Result;
};
const TRangeShape RangeShapes[] = {
    {"EXISTS",
     [](const std::string& Range) {
       return "SELECT COUNT(*) FROM R WHERE EXISTS (SELECT * FROM T WHERE " + Range + " AND T.X < 0)";
     },
     "0\n"},
    {"NOT EXISTS",
     [](const std::string& Range) {
       return "SELECT COUNT(*) FROM R WHERE NOT EXISTS (SELECT T.ID FROM T WHERE " + Range + " AND T.X < 0)";
     },
     std::to_string(RangeCount) + "\n"},
    {"IN",
     [](const std::string& Range) {
       return "SELECT COUNT(*) FROM R WHERE R.K + " + std::to_string(Rows) + " IN (SELECT T.X FROM T WHERE " + Range +
              ")";
     },
     "0\n"},
    {"scalar sub-query",
     [](const std::string& Range) {
       return "SELECT SUM(S) FROM (SELECT (SELECT SUM(T.X) FROM T WHERE " + Range + ") AS S FROM R) AS D";
     },
     std::to_string(SumOfRanges()) + "\n"},
    {"JOIN ON",
     [](const std::string& Range) { return "SELECT COUNT(*), SUM(T.X) FROM R JOIN T ON " + std::string(Range); },
     Expected(int64_t{RangeCount} * RangeWidth, SumOfRanges())},
};

// Row reads of the statements on a cold table: each range of each outer
// row costs a few times the reads a statement's own range of its keys
// costs, not a read for each row (nor one for each row up to the table's
// end),
// however its bounds are written; the answers are the same for each way.
TEST_F(RangeRead, ARangeBoundedByAnOuterRowReadsBlocksAsAStatementsOwnRangeDoes) {
  TVXLOSFileManager OS;
  TDb X(OS, Folder);
  CreateRanges(X.DB);
  TVXLRowsetManager& R = *Table(X.DB).GetRowsetManager();
  int64_t Own = R.Reads;
  for (int32_t I = 0; I < RangeCount; ++I)
    ASSERT_EQ(RangeSum(X.DB, RangeLow(I), RangeLow(I) + RangeWidth - 1),
              Expected(RangeWidth, SumOfKeys(RangeLow(I), RangeLow(I) + RangeWidth - 1)));
  Own = R.Reads - Own;
  ASSERT_LE(Own, 8 * RangeCount) << "a statement's own range reads blocks";
  for (const TRangeShape& S : RangeShapes)
    for (const TRangeForm& F : RangeForms) {
      SCOPED_TRACE(std::string(S.Name) + ", " + F.Name);
      const int64_t Before = R.Reads;
      EXPECT_EQ(SQLRows(X.DB, S.SQL(F.Range)), S.Result);
      // A term the keys cannot decide has the rows read to list them and
      // again as the join walks them.
      EXPECT_LE(R.Reads - Before, 3 * Own + RangeCount);
      EXPECT_LE(R.GetBufferCount(), R.GetBufferCapacity());
    }
}

// The keys a range of two comparisons reads are BETWEEN's: the walk of its
// index starts at one bound and ends past the other.
TEST_F(RangeRead, TwoComparisonsWalkAsManyKeysAsBetween) {
  TVXLOSFileManager OS;
  TDb X(OS, Folder);
  CreateRanges(X.DB);
  const auto Steps = [&](const std::string& SQL, const std::string& Result) {
    const int64_t Before = TVXLFilterBuilder::IndexSteps();
    EXPECT_EQ(SQLRows(X.DB, SQL), Result);
    return TVXLFilterBuilder::IndexSteps() - Before;
  };
  for (const TRangeShape& S : RangeShapes) {
    SCOPED_TRACE(S.Name);
    const int64_t Between = Steps(S.SQL(RangeForms[0].Range), S.Result);
    EXPECT_LE(Between, 4 * int64_t{RangeCount} * RangeWidth);
    EXPECT_EQ(Steps(S.SQL("T.ID >= R.LO AND T.ID <= R.HI"), S.Result), Between);
    EXPECT_EQ(Steps(S.SQL("R.HI >= T.ID AND T.ID >= R.LO"), S.Result), Between);
  }
}

// The rows a range's index walk gives are tested on the terms the walk
// does not decide only, not on the range again: the tokens evaluated for
// each row of each outer row's range stay a few, however the bounds are
// written, and none when the terms left compare stored numbers.
TEST_F(RangeRead, ARangesRowsAreTestedOnTheTermsItsWalkLeaves) {
  TVXLOSFileManager OS;
  TDb X(OS, Folder);
  CreateRanges(X.DB);
  for (const TRangeShape& S : RangeShapes)
    for (const TRangeForm& F : RangeForms) {
      SCOPED_TRACE(std::string(S.Name) + ", " + F.Name);
      const int64_t Before = TVXLExprEvaluator::NodeEvaluations();
      EXPECT_EQ(SQLRows(X.DB, S.SQL(F.Range)), S.Result);
      const int64_t Evaluated = TVXLExprEvaluator::NodeEvaluations() - Before;
      // The bounds tested again cost 8 to 15 a row.
      EXPECT_LE(Evaluated, 5 * int64_t{RangeCount} * RangeWidth);
      // EXISTS reads nothing else of a row, and its terms left (comparisons
      // of a stored number with a constant) are tested from the row's bytes.
      if (std::string(S.Name).find("EXISTS") != std::string::npos) {
        EXPECT_LE(Evaluated, int64_t{RangeCount} * RangeWidth / 10);
      }
    }
}

// Sums of a float column over a range are added up straight from the rows'
// bytes, as whole numbers are: no token is evaluated for a row.
TEST_F(RangeRead, SumsOfAFloatColumnTakeNoEvaluationPerRow) {
  TVXLOSFileManager OS;
  TDb X(OS, Folder);
  CreateRanges(X.DB);
  const struct {
    const char* Name;
    std::string SQL;
    int64_t Rows;
    std::string Result;
  } Cases[] = {
      {"the statement's own range", "SELECT COUNT(*), SUM(D) FROM T WHERE ID BETWEEN 2001 AND 3000", 1000,
       Expected(1000, SumOfKeys(2001, 3000))},
      {"a range of each outer row",
       "SELECT SUM(S) FROM (SELECT (SELECT SUM(T.D) FROM T WHERE T.ID BETWEEN R.LO AND R.HI) AS S FROM R) AS D",
       int64_t{RangeCount} * RangeWidth, std::to_string(SumOfRanges()) + "\n"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const int64_t Before = TVXLExprEvaluator::NodeEvaluations();
    EXPECT_EQ(SQLRows(X.DB, C.SQL), C.Result);
    // Evaluated, a sum costs 4 a row.
    EXPECT_LE(TVXLExprEvaluator::NodeEvaluations() - Before, C.Rows / 10);
  }
}

// A sub-query that answers from the rows of its outer row's range sets its
// filter up once for the statement, not once for each outer row: the
// bounds are read anew from each outer row. Its answers stay each outer
// row's own.
TEST_F(RangeRead, ARangeSubQuerySetsItsFilterUpOncePerStatement) {
  TVXLOSFileManager OS;
  TDb X(OS, Folder);
  CreateRanges(X.DB);
  TVXLLocalEvaluator& E = X.Session.GetEvaluator();
  const struct {
    const char* Name;
    std::string SQL;
    std::string Result;
  } Cases[] = {
      {"EXISTS, the first row of each range passing",
       "SELECT COUNT(*), SUM(R.K) FROM R WHERE EXISTS (SELECT * FROM T WHERE T.ID BETWEEN R.LO AND R.HI AND T.X > 0)",
       Expected(RangeCount, int64_t{RangeCount} * (RangeCount + 1) / 2)},
      {"EXISTS, the last row of the later ranges passing",
       "SELECT COUNT(*) FROM R WHERE EXISTS (SELECT * FROM T WHERE T.ID >= R.LO AND T.ID <= R.HI AND "
       "T.X = R.HI AND R.K > " + std::to_string(RangeCount / 2) + ")",
       std::to_string(RangeCount - RangeCount / 2) + "\n"},
      {"NOT EXISTS, one bound",
       "SELECT COUNT(*) FROM R WHERE NOT EXISTS (SELECT T.ID FROM T WHERE T.ID >= R.HI AND T.X < R.LO)",
       std::to_string(RangeCount) + "\n"},
      {"IN, a value of each range",
       "SELECT COUNT(*) FROM R WHERE R.LO + R.K IN (SELECT T.X FROM T WHERE R.HI >= T.ID AND R.LO <= T.ID)",
       std::to_string(RangeCount) + "\n"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    for (int32_t Run = 0; Run < 2; ++Run) {
      const uint64_t Setups = E.SubQueryFilterSetups;
      EXPECT_EQ(SQLRows(X.DB, C.SQL), C.Result);
      EXPECT_LE(E.SubQueryFilterSetups - Setups, 2u);
    }
  }
}

// A join on the ranges of outer rows copies the rows of a range only once
// a later outer row joins the same range again, and what its walk keeps
// stays within a bound however many rows it joins: ranges that never repeat
// have no row copied, and what is kept for them stops growing. Every outer
// row still joins its own range, inner or outer join, either form, and
// inside a transaction the rows as it changed them.
TEST_F(RangeRead, AJoinOnRangesKeepsRowsOnlyForRangesThatRepeat) {
  TVXLOSFileManager OS;
  TDb X(OS, Folder);
  TVXLLocalEvaluator& E = X.Session.GetEvaluator();
  // Q: Count overlapping ranges of RangeWidth keys, all of them again
  // Times times after the first; answers the join's count and sum.
  const auto MakeRanges = [&](int32_t Count, int32_t Times) {
    RunSQL(X.DB, "CREATE TABLE Q (K INTEGER NOT NULL, LO INTEGER, HI INTEGER, PRIMARY KEY (K))");
    int64_t Sum = 0;
    for (int32_t Time = 0; Time < Times; ++Time)
      for (int32_t I = 0; I < Count; ++I) {
        const int32_t Low = 1 + (I * 97) % (Rows - RangeWidth);
        RunSQL(X.DB, "INSERT INTO Q (K, LO, HI) VALUES (" + std::to_string(Time * Count + I) + ", " +
                         std::to_string(Low) + ", " + std::to_string(Low + RangeWidth - 1) + ")");
        Sum += SumOfKeys(Low, Low + RangeWidth - 1);
      }
    return std::make_pair(int64_t{Count} * Times * RangeWidth, Sum);
  };
  const struct {
    const char* Name;
    int32_t Count, Times;
    // The kept lists later outer rows take, and the rows copied for them
    // (-1: not checked); whether what the walk keeps stays within what it
    // kept for the first case.
    int64_t Taken, Copied;
    bool Bounded;
  } Cases[] = {
      {"100 ranges once", 100, 1, 0, 0, true},
      {"200 ranges once", 200, 1, 0, 0, true},
      // Each repeat takes its range's kept list; the rows are copied as the
      // first repeat walks them, and read from the copies after.
      {"10 ranges three times", 10, 3, 20, 10 * RangeWidth, false},
      // Repeats that come only after more ranges than the walk keeps.
      {"40 ranges twice", 40, 2, -1, -1, true},
  };
  const struct {
    const char* Join;
    const TRangeForm& Form;
    bool InTransaction;  // after an update of every row of T, rolled back after
  } Variants[] = {
      {"JOIN", RangeForms[0], false},
      {"JOIN", RangeForms[1], false},
      {"LEFT OUTER JOIN", RangeForms[0], false},
      {"LEFT OUTER JOIN", RangeForms[1], true},
  };
  uint64_t FirstPeak = 0;
  for (const auto& C : Cases) {
    const auto [Joined, Sum] = MakeRanges(C.Count, C.Times);
    for (const auto& V : Variants) {
      SCOPED_TRACE(std::string(C.Name) + ", " + V.Join + ", " + V.Form.Name + (V.InTransaction ? ", changed" : ""));
      if (V.InTransaction) {
        X.DB.StartTransaction({});
        RunSQL(X.DB, "UPDATE T SET X = X + 1");
      }
      const uint64_t Copied = E.JoinRowsCopied, Taken = E.JoinListsKept;
      E.JoinKeptBytesPeak = 0;
      EXPECT_EQ(SQLRows(X.DB, "SELECT COUNT(*), SUM(T.X) FROM Q R " + std::string(V.Join) + " T ON " + V.Form.Range),
                Expected(Joined, Sum + (V.InTransaction ? Joined : 0)));
      if (V.InTransaction) X.DB.Rollback();
      if (C.Taken >= 0) {
        EXPECT_EQ(int64_t(E.JoinListsKept - Taken), C.Taken);
      }
      if (C.Copied >= 0) {
        EXPECT_EQ(int64_t(E.JoinRowsCopied - Copied), C.Copied);
      }
      if (C.Times == 1) {
        // Less than the row numbers of the rows joined alone.
        EXPECT_LT(E.JoinKeptBytesPeak, uint64_t(Joined) * sizeof(int32_t));
        if (FirstPeak == 0) FirstPeak = E.JoinKeptBytesPeak;
      }
      if (C.Bounded) {
        EXPECT_LE(E.JoinKeptBytesPeak, FirstPeak);
      }
    }
    RunSQL(X.DB, "DROP TABLE Q");
  }
}

// Each outer row of R as "K|<value>" lines, in the order of K: what the
// per-row statements below give.
std::string PerRow(const std::function<std::string(int32_t I)>& Value) {
  std::string Out;
  for (int32_t I = 0; I < RangeCount; ++I) Out += std::to_string(I + 1) + "|" + Value(I) + "\n";
  return Out;
}
std::string RangeTotal(int32_t I) { return std::to_string(SumOfKeys(RangeLow(I), RangeLow(I) + RangeWidth - 1)); }

// A correlated sub-query that makes its rows for each outer row (a scalar
// aggregate, IN over an expression, grouping, DISTINCT, ORDER BY) sets
// its table's filters up a few times a statement, not once per outer row;
// each run builds them from its own outer row, so every row's answer is
// its own. Per case the setups a statement may make: a sub-query nested in
// another one's condition sets up once per run of the one that holds it.
TEST_F(RangeRead, AGeneratingRangeSubQuerySetsItsFiltersUpOncePerStatement) {
  TVXLOSFileManager OS;
  TDb X(OS, Folder);
  CreateRanges(X.DB);
  TVXLLocalEvaluator& E = X.Session.GetEvaluator();
  const std::string All = std::to_string(RangeCount) + "|" + std::to_string(RangeCount * (RangeCount + 1) / 2) + "\n";
  const struct {
    const char* Name;
    std::string SQL;
    std::string Result;
    uint64_t MaxSetups;
  } Cases[] = {
      {"scalar SUM over BETWEEN",
       "SELECT R.K, (SELECT SUM(T.X) FROM T WHERE T.ID BETWEEN R.LO AND R.HI) FROM R ORDER BY R.K",
       PerRow(RangeTotal), 2},
      {"scalar SUM over two comparisons",
       "SELECT R.K, (SELECT SUM(T.X) FROM T WHERE T.ID >= R.LO AND T.ID <= R.HI) FROM R ORDER BY R.K",
       PerRow(RangeTotal), 2},
      {"scalar COUNT with a term of the outer row alone",
       "SELECT R.K, (SELECT COUNT(*) FROM T WHERE T.ID BETWEEN R.LO AND R.HI AND R.K > 5) FROM R ORDER BY R.K",
       PerRow([](int32_t I) { return std::to_string(I + 1 > 5 ? RangeWidth : 0); }), 2},
      {"scalar MAX with a term no index serves",
       "SELECT R.K, (SELECT MAX(T.X) FROM T WHERE T.ID BETWEEN R.LO AND R.HI AND T.X + 0 < R.LO + R.K) "
       "FROM R ORDER BY R.K",
       PerRow([](int32_t I) { return std::to_string(RangeLow(I) + I); }), 2},
      {"IN over an expression",
       "SELECT COUNT(*), SUM(R.K) FROM R WHERE R.LO + R.K IN (SELECT T.X + 0 FROM T WHERE T.ID BETWEEN R.LO AND R.HI)",
       All, 2},
      {"NOT IN over an expression, ordered",
       "SELECT COUNT(*), SUM(R.K) FROM R WHERE R.HI + 1 NOT IN "
       "(SELECT T.X + 0 FROM T WHERE T.ID >= R.LO AND T.ID <= R.HI ORDER BY T.X DESC)",
       All, 2},
      {"IN over an expression, DISTINCT",
       "SELECT COUNT(*), SUM(R.K) FROM R WHERE R.HI IN "
       "(SELECT DISTINCT T.X + 0 FROM T WHERE T.ID BETWEEN R.LO AND R.HI)",
       All, 2},
      {"EXISTS, grouped",
       "SELECT COUNT(*), SUM(R.K) FROM R WHERE EXISTS (SELECT T.X FROM T WHERE T.ID BETWEEN R.LO AND R.HI "
       "GROUP BY T.X HAVING T.X = R.HI)",
       All, 2},
      {"in a JOIN's ON",
       "SELECT COUNT(*), SUM(R.K) FROM R JOIN R R2 ON R2.K = R.K AND "
       "(SELECT SUM(T.X) FROM T WHERE T.ID BETWEEN R2.LO AND R2.HI) > 0",
       All, 2},
      {"nested in a sub-query",
       "SELECT R.K, (SELECT COUNT(*) FROM R R2 WHERE R2.K <= R.K AND "
       "(SELECT SUM(T.X) FROM T WHERE T.ID BETWEEN R2.LO AND R2.HI) > 0) FROM R ORDER BY R.K",
       PerRow([](int32_t I) { return std::to_string(I + 1); }), RangeCount + 2},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    for (int32_t Run = 0; Run < 2; ++Run) {
      const uint64_t Setups = E.SubQueryFilterSetups;
      EXPECT_EQ(SQLRows(X.DB, C.SQL), C.Result);
      EXPECT_LE(E.SubQueryFilterSetups - Setups, C.MaxSetups);
    }
  }
}

// One statement prepared once and run after changes of either table, in
// and out of a transaction: each execution sets its sub-query's filters
// up again, and reads the tables and the outer rows as they are then.
TEST_F(RangeRead, AKeptSubQueryFilterFollowsTheTablesBetweenExecutions) {
  TVXLOSFileManager OS;
  TDb X(OS, Folder);
  CreateRanges(X.DB);
  TVXLLocalEvaluator& E = X.Session.GetEvaluator();
  std::unique_ptr<TVXLStatementManager> St(X.DB.PrepareStatement(
      "SELECT R.K, (SELECT SUM(T.X) FROM T WHERE T.ID >= R.LO AND T.ID <= R.HI) FROM R ORDER BY R.K"));
  const auto Run = [&] {
    const uint64_t Setups = E.SubQueryFilterSetups;
    TVXLCursor* C = St->Execute();
    const std::string Out = CursorText(*C);
    St->CloseResult(C);
    EXPECT_GE(E.SubQueryFilterSetups - Setups, 1u) << "each execution sets the filters up";
    EXPECT_LE(E.SubQueryFilterSetups - Setups, 2u);
    return Out;
  };
  std::vector<int64_t> Totals;
  for (int32_t I = 0; I < RangeCount; ++I) Totals.push_back(SumOfKeys(RangeLow(I), RangeLow(I) + RangeWidth - 1));
  const auto Now = [&](const std::string& Extra = std::string()) {
    return PerRow([&](int32_t I) { return std::to_string(Totals[static_cast<size_t>(I)]); }) + Extra;
  };
  ASSERT_EQ(Run(), Now());
  // A row of the fourth range changed, one of the sixth deleted.
  RunSQL(X.DB, "UPDATE T SET X = X + 1000 WHERE ID = " + std::to_string(RangeLow(3)));
  RunSQL(X.DB, "DELETE FROM T WHERE ID = " + std::to_string(RangeLow(5) + 1));
  Totals[3] += 1000;
  Totals[5] -= RangeLow(5) + 1;
  EXPECT_EQ(Run(), Now());
  // An outer row more, and one whose bounds moved.
  RunSQL(X.DB, "INSERT INTO R (K, LO, HI) VALUES (" + std::to_string(RangeCount + 1) + ", 1, 3)");
  EXPECT_EQ(Run(), Now(std::to_string(RangeCount + 1) + "|6\n"));
  X.DB.StartTransaction({});
  RunSQL(X.DB, "UPDATE R SET HI = LO WHERE K = 1");
  RunSQL(X.DB, "UPDATE T SET X = 0 WHERE ID BETWEEN 1 AND 3");
  const int64_t First = Totals[0];
  ASSERT_EQ(RangeLow(0), 1);
  Totals[0] = 0;  // the one key 1, its X now 0
  EXPECT_EQ(Run(), Now(std::to_string(RangeCount + 1) + "|0\n"));
  X.DB.Rollback();
  Totals[0] = First;
  EXPECT_EQ(Run(), Now(std::to_string(RangeCount + 1) + "|6\n"));
}

// A range inside a transaction shows the transaction's own changes: rows
// changed (more of them than the cache holds, so that most wait in the
// spill store), a row deleted and one inserted in the range; after the
// rollback the committed rows again. The primary key's range and a scan
// agree throughout.
TEST_F(RangeRead, ARangeShowsTheTransactionsOwnChanges) {
  TVXLOSFileManager OS;
  TDb X(OS, Folder);
  const int32_t Low = 3001, High = 6000;
  const std::string Before = Expected(High - Low + 1, SumOfKeys(Low, High));
  ASSERT_EQ(RangeSum(X.DB, Low, High), Before);
  X.DB.StartTransaction({});
  RunSQL(X.DB, "UPDATE T SET X = X + 1000000 WHERE ID BETWEEN 3501 AND 5500");
  RunSQL(X.DB, "DELETE FROM T WHERE ID = 4000");
  RunSQL(X.DB, "INSERT INTO T (ID, X, S) VALUES (" + std::to_string(Rows + 1) + ", 7, 'n')");
  RunSQL(X.DB, "DELETE FROM T WHERE ID = 5999");
  RunSQL(X.DB, "INSERT INTO T (ID, X, S) VALUES (5999, 42, 'm')");
  const std::string During =
      Expected(High - Low, SumOfKeys(Low, High) + int64_t{2000} * 1000000 - (4000 + 1000000) - 5999 + 42);
  EXPECT_EQ(RangeSum(X.DB, Low, High), During);
  EXPECT_EQ(ScanSum(X.DB, Low, High), During);
  X.DB.Rollback();
  EXPECT_EQ(RangeSum(X.DB, Low, High), Before);
  EXPECT_EQ(ScanSum(X.DB, Low, High), Before);
}

// The writer's statement: every row of the range gains 1, so a whole
// commit leaves them all equal.
constexpr int32_t WriterLow = 5001, WriterHigh = 6000;
const std::string WriterStatement =
    "UPDATE T SET X = X + 1, D = D + 1 WHERE ID BETWEEN " + std::to_string(WriterLow) + " AND " + std::to_string(WriterHigh);
// "count|sum|min|max" of X - ID over the writer's range, through the key.
std::string LiftsSQL(bool ByScan = false) {
  return std::string("SELECT COUNT(*), SUM(X - ID), MIN(X - ID), MAX(X - ID) FROM T WHERE ID") + (ByScan ? " + 0" : "") +
         " BETWEEN " + std::to_string(WriterLow) + " AND " + std::to_string(WriterHigh);
}
std::string Lifts(TVXLLocalDatabaseManager& D, bool ByScan = false) { return SQLRows(D, LiftsSQL(ByScan)); }
// The same through one statement prepared once and run again and again, as
// an application runs it: what it keeps from one run to the next must not
// stand for the table after another process's commit.
struct TPreparedLifts {
  explicit TPreparedLifts(TVXLLocalDatabaseManager& D) : Statement(D.PrepareStatement(LiftsSQL())) {}
  std::string operator()() {
    TVXLCursor* C = Statement->Execute();
    std::string Out;
    std::unique_ptr<TVXLCursorRow> Row = C->CreateRow();
    TVXLCursorColumns& Visible = C->CursorColumns();
    for (C->First(); !C->Eof(); C->Next()) {
      C->GetCurrentRow(*Row, false);
      for (int32_t I = 0; I < Visible.Count(); ++I)
        Out += (I > 0 ? "|" : "") + Row->RowValues().GetValue(Visible.GetColumn(I)->GetSourceColumn()->Index())->GetAsString();
      Out += "\n";
    }
    Row.reset();
    Statement->CloseResult(C);
    return Out;
  }
  std::unique_ptr<TVXLStatementManager> Statement;
};
// What Lifts answers, from the rows of a live (row-returning) query over the
// writer's range read one by one, forwards (First / Next) or backwards
// (Last / Prior), kept prepared when Statement is given; "out of order" when
// the keys do not come in the walk's order.
std::string LiveLifts(TVXLLocalDatabaseManager& D, bool Backward, TVXLStatementManager* Statement = nullptr) {
  std::unique_ptr<TVXLStatementManager> Own;
  if (!Statement) {
    Own.reset(D.PrepareStatement("SELECT ID, X FROM T WHERE ID BETWEEN " + std::to_string(WriterLow) + " AND " +
                                 std::to_string(WriterHigh)));
    Statement = Own.get();
  }
  TVXLCursor* C = Statement->Execute();
  std::unique_ptr<TVXLCursorRow> Row = C->CreateRow();
  const int32_t IDColumn = C->CursorColumns().GetColumn(0)->GetSourceColumn()->Index();
  const int32_t XColumn = C->CursorColumns().GetColumn(1)->GetSourceColumn()->Index();
  int64_t Count = 0, Sum = 0, Min = 0, Max = 0, Prior = 0;
  bool Ordered = true;
  for (Backward ? C->Last() : C->First(); !(Backward ? C->Bof() : C->Eof()); Backward ? C->Prior() : C->Next()) {
    C->GetCurrentRow(*Row, false);
    const int64_t ID = Row->RowValues().GetValue(IDColumn)->GetAsInteger();
    const int64_t Lift = Row->RowValues().GetValue(XColumn)->GetAsInteger() - ID;
    if (Count > 0 && (Backward ? ID >= Prior : ID <= Prior)) Ordered = false;
    Prior = ID;
    Min = Count == 0 ? Lift : std::min(Min, Lift);
    Max = Count == 0 ? Lift : std::max(Max, Lift);
    Sum += Lift;
    if (++Count > 2 * (WriterHigh - WriterLow + 1)) break;
  }
  Row.reset();
  Statement->CloseResult(C);
  if (!Ordered) return "out of order";
  return std::to_string(Count) + "|" + std::to_string(Sum) + "|" + std::to_string(Min) + "|" + std::to_string(Max) + "\n";
}
// What Lifts answers after G whole commits of the writer.
std::string LiftsAfter(int64_t G) {
  const int64_t N = WriterHigh - WriterLow + 1;
  return std::to_string(N) + "|" + std::to_string(N * G) + "|" + std::to_string(G) + "|" + std::to_string(G) + "\n";
}

// "count|rows" of the writer's range whose X - ID is not G, through a range
// whose walk leaves that term to test on each row: the statement's own
// range and one bounded by an outer row. A whole commit G: "0|0".
std::string OthersThan(TVXLLocalDatabaseManager& D, int64_t G) {
  const std::string Lift = std::to_string(G);
  const std::string Own = SQLRows(D, "SELECT COUNT(*) FROM T WHERE ID BETWEEN " + std::to_string(WriterLow) + " AND " +
                                         std::to_string(WriterHigh) + " AND X - ID <> " + Lift);
  const std::string Outer = SQLRows(
      D, "SELECT COUNT(*) FROM T T1 WHERE T1.ID = 1 AND EXISTS (SELECT * FROM T WHERE T.ID >= T1.ID + " +
             std::to_string(WriterLow - 1) + " AND T.ID <= T1.ID + " + std::to_string(WriterHigh - 1) +
             " AND T.X - T.ID <> " + Lift + ")");
  return Own.substr(0, Own.size() - 1) + "|" + Outer;
}

// The sum of D over the writer's range, added up from the rows' bytes.
double FloatSum(TVXLLocalDatabaseManager& D) {
  return std::stod(SQLRows(D, "SELECT SUM(D) FROM T WHERE ID BETWEEN " + std::to_string(WriterLow) + " AND " +
                                  std::to_string(WriterHigh)));
}

// Runs the writer's statement in a process of its own, killed inside its
// Cut-th file operation (RunWriterKilledAt).
int RunKilledWriter(const std::string& Folder, int64_t Cut) {
  return RunWriterKilledAt(Folder, Cut, WriterStatement, [](TVXLLocalDatabaseManager& D) { Lifts(D); });
}

// The writer is killed inside each of its file operations in turn while
// it changes the rows of the range that this process reads between the
// writer's lives, its table kept warm meanwhile. Each read finds the
// writer's commit whole or not at all, as a scan does, and never loses one
// it found before.
TEST_F(RangeRead, ARangeBesideAWriterKilledInsideItsCommit) {
  TVXLOSFileManager OS;
  TDb Reader(OS, Folder);
  TPreparedLifts Prepared(Reader.DB);
  // A live range kept prepared, its walk bounded to the range's keys.
  std::unique_ptr<TVXLStatementManager> Live(Reader.DB.PrepareStatement(
      "SELECT ID, X FROM T WHERE ID BETWEEN " + std::to_string(WriterLow) + " AND " + std::to_string(WriterHigh)));
  ASSERT_EQ(Lifts(Reader.DB), LiftsAfter(0));
  ASSERT_EQ(Prepared(), LiftsAfter(0));
  ASSERT_EQ(LiveLifts(Reader.DB, false, Live.get()), LiftsAfter(0));
  int64_t G = 0;
  bool Whole = false;
  for (int64_t Cut = 1; !Whole && Cut <= 300; ++Cut) {
    SCOPED_TRACE("killed at operation " + std::to_string(Cut));
    const int Ended = RunKilledWriter(Folder, Cut);
    ASSERT_TRUE(Ended == 0 || Ended == -1) << "the writer failed: " << Ended;
    Whole = Ended == 0;
    const std::string Seen = Lifts(Reader.DB);
    if (Seen == LiftsAfter(G + 1)) ++G;
    ASSERT_EQ(Seen, LiftsAfter(G)) << "a torn or lost commit";
    EXPECT_EQ(Prepared(), Seen);
    EXPECT_EQ(Lifts(Reader.DB, true), Seen);
    EXPECT_EQ(LiveLifts(Reader.DB, false, Live.get()), Seen);
    EXPECT_EQ(LiveLifts(Reader.DB, true), Seen);
    EXPECT_EQ(OthersThan(Reader.DB, G), "0|0\n");
    EXPECT_EQ(FloatSum(Reader.DB), static_cast<double>(SumOfKeys(WriterLow, WriterHigh) + G * (WriterHigh - WriterLow + 1)));
    // The rows of the range tested on terms read from their bytes.
    EXPECT_EQ(SQLRows(Reader.DB, "SELECT COUNT(*), SUM(X) FROM T WHERE ID BETWEEN " + std::to_string(WriterLow) +
                                     " AND " + std::to_string(WriterHigh) + " AND X > 0 AND D > 0"),
              Expected(WriterHigh - WriterLow + 1, SumOfKeys(WriterLow, WriterHigh) + G * (WriterHigh - WriterLow + 1)));
    EXPECT_EQ(RangeSum(Reader.DB, 1, Rows), Expected(Rows, SumOfKeys(1, Rows) + G * (WriterHigh - WriterLow + 1)));
  }
  EXPECT_TRUE(Whole) << "the writer's statement never ran whole";
  EXPECT_GT(G, 0);
}

// The writer's statements when it reads its own changes back: one
// transaction lifts X over the range (more rows than the row cache holds,
// so most of them wait in the spill store), notes in W the lifts it then
// reads over the range through the key, and lifts D. Each whole commit adds
// one row to W whose two lifts are the range's after that commit.
const std::vector<std::string> OwnChangesWriter = {
    "START TRANSACTION",
    "UPDATE T SET X = X + 1 WHERE ID BETWEEN " + std::to_string(WriterLow) + " AND " + std::to_string(WriterHigh),
    "INSERT INTO W (G, L) SELECT MIN(X - ID), MAX(X - ID) FROM T WHERE ID BETWEEN " + std::to_string(WriterLow) +
        " AND " + std::to_string(WriterHigh),
    "UPDATE T SET D = D + 1 WHERE ID BETWEEN " + std::to_string(WriterLow) + " AND " + std::to_string(WriterHigh),
    "COMMIT"};

// What W holds after G whole commits of OwnChangesWriter: its rows, the
// most and least of their two lifts' difference, and the last lift.
std::string NotedAfter(int64_t G) {
  if (G == 0) return "0|NULL|NULL|NULL\n";
  return std::to_string(G) + "|0|0|" + std::to_string(G) + "\n";
}

// The writer is killed inside each of its file operations in turn (then at
// growing strides) while it reads back the changes its transaction keeps in
// the spill store, and then commits them. The reader finds each commit
// whole or not at all, and each whole commit noted the lifts it had made:
// the rows it read back were its own changes, not the table's older ones.
TEST_F(RangeRead, AWriterReadingItsOwnSpilledChangesKilledAtEachStep) {
  TVXLOSFileManager OS;
  TDb Reader(OS, Folder);
  RunSQL(Reader.DB, "CREATE TABLE W (G INTEGER, L INTEGER)");
  const std::string Noted = "SELECT COUNT(*), MIN(G - L), MAX(G - L), MAX(G) FROM W";
  int64_t G = 0;
  bool Whole = false;
  for (int64_t Cut = 1; !Whole && Cut <= 20000; Cut += 1 + Cut / 16) {
    SCOPED_TRACE("killed at operation " + std::to_string(Cut));
    const int Ended = RunWriterKilledAt(Folder, Cut, OwnChangesWriter, [](TVXLLocalDatabaseManager& D) { Lifts(D); });
    ASSERT_TRUE(Ended == 0 || Ended == -1) << "the writer failed: " << Ended;
    Whole = Ended == 0;
    const std::string Seen = Lifts(Reader.DB);
    if (Seen == LiftsAfter(G + 1)) ++G;
    ASSERT_EQ(Seen, LiftsAfter(G)) << "a torn or lost commit";
    EXPECT_EQ(SQLRows(Reader.DB, Noted), NotedAfter(G));
    EXPECT_EQ(LiveLifts(Reader.DB, false), Seen);
    EXPECT_EQ(FloatSum(Reader.DB), static_cast<double>(SumOfKeys(WriterLow, WriterHigh) + G * (WriterHigh - WriterLow + 1)));
  }
  EXPECT_TRUE(Whole) << "the writer's statements never ran whole";
  // A writer killed after its commit point committed whole.
  EXPECT_GE(G, 1);
}

// A writer process commits the statement again and again while this
// process reads the range over and over. The writer publishes how many of
// its commits were acknowledged; every read shows all the rows of one
// commit, at least the one acknowledged before the read began.
TEST_F(RangeRead, ARangeBesideALiveWriter) {
  constexpr int64_t Commits = 25;
  auto* Acknowledged = static_cast<std::atomic<int64_t>*>(
      ::mmap(nullptr, sizeof(std::atomic<int64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(Acknowledged, MAP_FAILED);
  new (Acknowledged) std::atomic<int64_t>(0);
  const pid_t Child = ::fork();
  if (Child == 0) {
    int Code = 0;
    try {
      TVXLOSFileManager OS;
      TDb X(OS, Folder);
      // A statement that meets the reader's lock fails and is run again.
      for (int64_t Tries = 0; Acknowledged->load() < Commits && Tries < 100 * Commits; ++Tries) try {
          RunSQL(X.DB, WriterStatement);
          Acknowledged->fetch_add(1);
        } catch (const EVXLException&) {
        }
      if (Acknowledged->load() < Commits) Code = 1;
    } catch (...) {
      Code = 2;
    }
    ::_exit(Code);
  }
  ASSERT_GT(Child, 0);
  int Status = 0;
  bool Ended = false;
  {
    TVXLOSFileManager OS;
    TDb Reader(OS, Folder);
    TPreparedLifts Prepared(Reader.DB);
    int32_t Reads = 0;
    int64_t Last = 0;
    while (!Ended) {
      // One more read once the writer has ended.
      Ended = ::waitpid(Child, &Status, WNOHANG) == Child;
      const int64_t Before = Acknowledged->load();
      std::string Seen;
      try {
        // Every other read through the prepared statement.
        Seen = Reads % 2 == 0 ? Prepared() : Lifts(Reader.DB);
      } catch (const EVXLException&) {
        continue;  // the writer's lock
      }
      const int64_t After = Acknowledged->load();
      // A commit in place but not yet acknowledged may show.
      bool Whole = false;
      for (int64_t G = Before; G <= After + 1 && !Whole; ++G) Whole = Seen == LiftsAfter(G);
      ASSERT_TRUE(Whole) << "read " << Seen << " between commits " << Before << " and " << After;
      const int64_t Lift = std::stoll(Seen.substr(Seen.rfind('|') + 1));
      ASSERT_GE(Lift, Last) << "an older commit than one seen before";
      Last = Lift;
      ++Reads;
    }
    EXPECT_GT(Reads, 2);
    EXPECT_EQ(Lifts(Reader.DB), LiftsAfter(Commits));
    EXPECT_EQ(Prepared(), LiftsAfter(Commits));
    EXPECT_EQ(Lifts(Reader.DB, true), LiftsAfter(Commits));
  }
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
  ::munmap(Acknowledged, sizeof(std::atomic<int64_t>));
}

}  // namespace
}  // namespace rangeread_test
}  // namespace vxl::test
