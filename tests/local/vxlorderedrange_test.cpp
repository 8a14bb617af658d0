// A run that keeps the first rows of a key range in the key's order (ORDER
// BY the key with RANGE, or MIN or MAX of it) reads about those rows
// through the index, alone or as a correlated sub-query run once for each
// outer row: its index steps stay the same whatever the size of the table.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/vxlosfilemgr.h"
#include "local/storage/vxlindexmgr.h"
#include "local/vxlsqlrows.h"
#include "local/vxltablemgrtest.h"

namespace vxl::test {
namespace orderedrange_test {
namespace {

using TDb = TGrantedTestDatabase;

// T holds IDs 1 .. Rows and X = ID (indexed) but NULL on every 7th row;
// the caches hold their fewest rows and pages, so the table is many times
// the cache.
void Grow(TVXLLocalDatabaseManager& D, int32_t Rows) {
  for (int32_t Have = std::stoi(SQLRows(D, "SELECT COUNT(*) FROM T")); Have < Rows; Have *= 2)
    RunSQL(D, "INSERT INTO T (ID, X) SELECT ID + " + std::to_string(Have) + ", CASE WHEN CAST((ID + " + std::to_string(Have) +
                  ") / 7 AS INTEGER) * 7 = ID + " + std::to_string(Have) + " THEN NULL ELSE ID + " + std::to_string(Have) +
                  " END FROM T WHERE ID + " + std::to_string(Have) + " <= " + std::to_string(Rows));
}

// The index entries of T a body steps over.
int64_t StepsOf(TVXLLocalDatabaseManager& D, const std::function<void()>& Body) {
  TVXLTableManager& M = D.GetTableManager(D.FindTable("T"), false);
  const int64_t Before = M.GetIndexManager()->Steps;
  Body();
  return M.GetIndexManager()->Steps - Before;
}

struct OrderedRange : ::testing::Test {
  void SetUp() override {
    Folder = NewTestFolder("orderedrange");
    TVXLOSFileManager OS;
    TDb X(OS, Folder);
    RunSQL(X.DB, "CREATE TABLE T (ID INTEGER NOT NULL, X INTEGER, PRIMARY KEY (ID)) "
                 "MAX ROW BUFFER SIZE 4096 MAX INDEX BUFFER SIZE 32768");
    RunSQL(X.DB, "CREATE INDEX TX ON T (X)");
    RunSQL(X.DB, "INSERT INTO T (ID, X) VALUES (1, 1)");
    RunSQL(X.DB, "CREATE TABLE A (LO INTEGER)");
  }
  std::string Folder;
};

std::string Num(int64_t V) { return std::to_string(V); }
// X of key K (NULL on every 7th).
std::string XOf(int32_t K) { return K % 7 == 0 ? "NULL" : Num(K); }
// The smallest X at or above K, the largest at or below K, in 1..N.
std::string XUp(int32_t K, int32_t N) {
  for (; K <= N; ++K)
    if (K % 7 != 0) return Num(K);
  return "NULL";
}
std::string XDown(int32_t K, int32_t N) {
  for (K = std::min(K, N); K >= 1; --K)
    if (K % 7 != 0) return Num(K);
  return "NULL";
}

// Each shape at 2,000 and 16,000 rows: its answer, index steps within its
// rows' own, and the same steps at both sizes. The outer table A holds 20
// lower bounds spread over the table, one past its end.
TEST_F(OrderedRange, TheFirstRowsOfARangeInItsKeysOrderReadThoseRowsAlone) {
  TVXLOSFileManager OS;
  TDb X(OS, Folder);
  struct TCase {
    const char* Name;
    std::string SQL;
    // The answer at N rows for the outer bounds Los (or, alone, Lo = N / 2).
    std::function<std::string(int32_t N, const std::vector<int32_t>& Los)> Want;
    int64_t MaxSteps;
  };
  const auto PerOuter = [](const std::function<std::string(int32_t Lo, int32_t N)>& Each) {
    return [Each](int32_t N, const std::vector<int32_t>& Los) {
      std::string Out;
      for (const int32_t Lo : Los) Out += Num(Lo) + "|" + Each(Lo, N) + "\n";
      return Out;
    };
  };
  const auto Rows = [](int32_t From, int32_t To, int32_t Step) {
    std::string Out;
    for (int32_t K = From; Step > 0 ? K <= To : K >= To; K += Step) Out += Num(K) + "|" + XOf(K) + "\n";
    return Out;
  };
  const std::vector<TCase> Cases = {
      {"ORDER BY the key from a lower bound", "SELECT ID, X FROM T WHERE ID >= :M ORDER BY ID RANGE 1 TO 10",
       [&](int32_t N, const std::vector<int32_t>&) { return Rows(N / 2, N / 2 + 9, 1); }, 40},
      {"a middle part of BETWEEN", "SELECT ID, X FROM T WHERE ID BETWEEN :M AND :M + 500 ORDER BY ID RANGE 3 TO 7",
       [&](int32_t N, const std::vector<int32_t>&) { return Rows(N / 2 + 2, N / 2 + 6, 1); }, 40},
      {"descending from an upper bound", "SELECT ID, X FROM T WHERE ID < :M ORDER BY ID DESC RANGE 1 TO 5",
       [&](int32_t N, const std::vector<int32_t>&) { return Rows(N / 2 - 1, N / 2 - 5, -1); }, 40},
      {"correlated first key",
       "SELECT A.LO, (SELECT Q.ID FROM T Q WHERE Q.ID >= A.LO ORDER BY Q.ID RANGE 1 TO 1) FROM A ORDER BY A.LO",
       PerOuter([](int32_t Lo, int32_t N) { return Lo <= N ? Num(Lo) : std::string("NULL"); }), 20 * 8},
      {"correlated MIN of the key", "SELECT A.LO, (SELECT MIN(Q.ID) FROM T Q WHERE Q.ID >= A.LO) FROM A ORDER BY A.LO",
       PerOuter([](int32_t Lo, int32_t N) { return Lo <= N ? Num(Lo) : std::string("NULL"); }), 20 * 8},
      {"correlated MAX of the key", "SELECT A.LO, (SELECT MAX(Q.ID) FROM T Q WHERE Q.ID <= A.LO) FROM A ORDER BY A.LO",
       PerOuter([](int32_t Lo, int32_t N) { return Num(std::min(Lo, N)); }), 20 * 8},
      {"correlated MIN of an indexed column with NULLs",
       "SELECT A.LO, (SELECT MIN(Q.X) FROM T Q WHERE Q.X >= A.LO) FROM A ORDER BY A.LO",
       PerOuter([](int32_t Lo, int32_t N) { return XUp(Lo, N); }), 20 * 8},
      {"correlated MAX of an indexed column with NULLs",
       "SELECT A.LO, (SELECT MAX(Q.X) FROM T Q WHERE Q.X < A.LO) FROM A ORDER BY A.LO",
       PerOuter([](int32_t Lo, int32_t N) { return XDown(Lo - 1, N); }), 20 * 8},
  };
  std::vector<int64_t> AtSmall;
  for (const int32_t N : {2000, 16000}) {
    Grow(X.DB, N);
    RunSQL(X.DB, "DELETE FROM A");
    std::vector<int32_t> Los;
    for (int32_t I = 1; I <= 20; ++I) Los.push_back(I < 20 ? I * (N / 20) - 3 * I : N + 1);
    for (const int32_t Lo : Los) RunSQL(X.DB, "INSERT INTO A (LO) VALUES (" + Num(Lo) + ")");
    for (size_t I = 0; I < Cases.size(); ++I) {
      const TCase& C = Cases[I];
      SCOPED_TRACE(std::string(C.Name) + " at " + Num(N) + " rows");
      std::string SQL = C.SQL;
      for (size_t At; (At = SQL.find(":M")) != std::string::npos;) SQL.replace(At, 2, Num(N / 2));
      std::string Got;
      const int64_t Steps = StepsOf(X.DB, [&] { Got = SQLRows(X.DB, SQL); });
      EXPECT_EQ(Got, C.Want(N, Los));
      EXPECT_LE(Steps, C.MaxSteps);
      if (N == 2000)
        AtSmall.push_back(Steps);
      else
        EXPECT_LE(Steps, AtSmall[I] + 4) << "the steps grew with the table";
    }
  }
}

// Runs whose order the walk does not give (the other direction, an open
// end, MIN from an upper bound) read their range as before, and a range
// whose first keys were deleted starts past them: each answer checked.
TEST_F(OrderedRange, RunsTheWalkDoesNotDecideAndDeletedKeysAnswerRight) {
  TVXLOSFileManager OS;
  TDb X(OS, Folder);
  Grow(X.DB, 2000);
  RunSQL(X.DB, "DELETE FROM T WHERE ID BETWEEN 1000 AND 1004");
  const struct {
    const char* SQL;
    const char* Want;
  } Cases[] = {
      {"SELECT ID FROM T WHERE ID >= 990 ORDER BY ID DESC RANGE 1 TO 3", "2000\n1999\n1998\n"},
      {"SELECT ID FROM T WHERE ID <= 1010 ORDER BY ID RANGE 2 TO 3", "2\n3\n"},
      {"SELECT ID FROM T WHERE ID >= 1000 ORDER BY ID RANGE 1 TO 2", "1005\n1006\n"},
      {"SELECT ID FROM T WHERE ID >= 1000 ORDER BY ID RANGE 995 TO 1000", "1999\n2000\n"},
      {"SELECT ID FROM T WHERE ID > 2000 ORDER BY ID RANGE 1 TO 2", ""},
      {"SELECT MIN(ID) FROM T WHERE ID <= 1000", "1\n"},
      {"SELECT MAX(ID) FROM T WHERE ID >= 1000", "2000\n"},
      {"SELECT MIN(ID) FROM T WHERE ID >= 1000", "1005\n"},
      {"SELECT MAX(ID) FROM T WHERE ID BETWEEN 10 AND 1003", "999\n"},
      {"SELECT MIN(X) FROM T WHERE X > 2000", "NULL\n"},
  };
  for (const auto& C : Cases) EXPECT_EQ(SQLRows(X.DB, C.SQL), C.Want) << C.SQL;
}

}  // namespace
}  // namespace orderedrange_test
}  // namespace vxl::test
