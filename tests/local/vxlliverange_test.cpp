// A live (row-returning) query over a range of its cursor's index walks the
// range's own entries: it seeks the first key and stops after the last,
// forwards and backwards, however large the table and wherever the range
// lies, and it stays right after writes made while it is open. Inside a
// transaction, ranges and joins read the rows the transaction changed as
// cheaply as the table's own: what they read does not grow with the number
// of rows the transaction changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vxlosfilemgr.h"
#include "local/storage/vxlindexmgr.h"
#include "local/storage/vxlrowset.h"
#include "local/vxlsqlrows.h"
#include "local/vxltablemgrtest.h"

namespace vxl::test {
namespace liverange_test {
namespace {

using TDb = TGrantedTestDatabase;

// T holds IDs 1 .. Rows, X = ID; the caches hold their fewest rows and
// pages, so the table is many times the cache.
void Grow(TVXLLocalDatabaseManager& D, int32_t Rows) {
  // Doubling, each copy appended after the rows it copies.
  for (int32_t Have = std::stoi(SQLRows(D, "SELECT COUNT(*) FROM T")); Have < Rows; Have *= 2)
    RunSQL(D, "INSERT INTO T (ID, X) SELECT ID + " + std::to_string(Have) + ", X + " + std::to_string(Have) +
                  " FROM T WHERE ID + " + std::to_string(Have) + " <= " + std::to_string(Rows));
}

TVXLTableManager& Table(TVXLLocalDatabaseManager& D) { return D.GetTableManager(D.FindTable("T"), false); }

// The work of a statement on T: index entries stepped over and reads of the
// row file (the table file's and the spill store's).
struct TWork {
  int64_t Steps = 0, Reads = 0;
};
TWork WorkOf(TVXLLocalDatabaseManager& D, const std::function<void()>& Body) {
  TVXLTableManager& M = Table(D);
  const int64_t Steps = M.GetIndexManager()->Steps;
  const int64_t Reads = M.GetRowsetManager()->Reads + M.GetRowsetManager()->GetSpillReads();
  Body();
  return {M.GetIndexManager()->Steps - Steps, M.GetRowsetManager()->Reads + M.GetRowsetManager()->GetSpillReads() - Reads};
}

// The IDs of a live query's rows, read one by one through its cursor,
// forwards or backwards; Between (may be empty) runs after each fetch with
// the count fetched.
std::vector<int32_t> LiveIDs(TVXLLocalDatabaseManager& D, const std::string& SQL, bool Backward,
                             const std::function<void(size_t)>& Between = {}) {
  std::unique_ptr<TVXLStatementManager> St(D.PrepareStatement(SQL));
  TVXLCursor* C = St->Execute();
  std::vector<int32_t> IDs;
  std::unique_ptr<TVXLCursorRow> Row = C->CreateRow();
  const int32_t Column = C->CursorColumns().GetColumn(0)->GetSourceColumn()->Index();
  for (Backward ? C->Last() : C->First(); !(Backward ? C->Bof() : C->Eof()); Backward ? C->Prior() : C->Next()) {
    C->GetCurrentRow(*Row, false);
    IDs.push_back(Row->RowValues().GetValue(Column)->GetAsInteger());
    if (IDs.size() > 100000) break;  // a walk that never ends
    if (Between) Between(IDs.size());
  }
  Row.reset();
  St->CloseResult(C);
  return IDs;
}

std::vector<int32_t> Keys(int32_t From, int32_t To, bool Backward) {
  std::vector<int32_t> Out;
  for (int32_t K = From; K <= To; ++K) Out.push_back(K);
  if (Backward) std::reverse(Out.begin(), Out.end());
  return Out;
}

struct LiveRange : ::testing::Test {
  void SetUp() override {
    Folder = NewTestFolder("liverange");
    TVXLOSFileManager OS;
    TDb X(OS, Folder);
    RunSQL(X.DB, "CREATE TABLE T (ID INTEGER NOT NULL, X INTEGER, PRIMARY KEY (ID)) "
                 "MAX ROW BUFFER SIZE 4096 MAX INDEX BUFFER SIZE 32768");
    RunSQL(X.DB, "INSERT INTO T (ID, X) VALUES (1, 1)");
  }
  std::string Folder;
};

// A hundred keys at the start, the middle and the end of the table, by
// BETWEEN, by two comparisons and open on one side, read forwards and
// backwards, at 2,000 and at 16,000 rows: the walk steps over about the
// range's own entries (its filter's walk and the cursor's), the same number
// at both sizes, where it stepped over every entry of the table before.
TEST_F(LiveRange, AWalkStepsOverTheRangesOwnEntriesWhateverTheTablesSize) {
  TVXLOSFileManager OS;
  TDb X(OS, Folder);
  struct TCase {
    const char* Name;
    // The condition for the hundred keys from Low of a table of N rows.
    std::function<std::string(int32_t Low, int32_t N)> Where;
    // Where the range lies in a table of N rows.
    std::function<int32_t(int32_t N)> Low;
  };
  const auto At = [](int32_t Part) { return [Part](int32_t N) { return Part == 0 ? 1 : Part == 1 ? N / 2 : N - 99; }; };
  const auto Between = [](int32_t Low, int32_t) {
    return "ID BETWEEN " + std::to_string(Low) + " AND " + std::to_string(Low + 99);
  };
  const std::vector<TCase> Cases = {
      {"BETWEEN at the start", Between, At(0)},
      {"BETWEEN in the middle", Between, At(1)},
      {"BETWEEN at the end", Between, At(2)},
      {"two comparisons, one strict",
       [](int32_t Low, int32_t) {
         return "ID >= " + std::to_string(Low) + " AND ID < " + std::to_string(Low + 100);
       },
       At(1)},
      {"open above", [](int32_t Low, int32_t) { return "ID > " + std::to_string(Low - 1); }, At(2)},
      {"open below", [](int32_t Low, int32_t) { return "ID <= " + std::to_string(Low + 99); }, At(0)},
      {"a row filter beside the range",
       [](int32_t Low, int32_t) {
         return "X > 0 AND ID BETWEEN " + std::to_string(Low) + " AND " + std::to_string(Low + 99);
       },
       At(1)},
  };
  std::vector<TWork> AtSmall;
  for (const int32_t N : {2000, 16000}) {
    Grow(X.DB, N);
    size_t Measured = 0;
    for (const bool Backward : {false, true})
      for (size_t I = 0; I < Cases.size(); ++I, ++Measured) {
        const TCase& C = Cases[I];
        const int32_t Low = C.Low(N);
        SCOPED_TRACE(std::string(C.Name) + (Backward ? ", backwards" : "") + " at " + std::to_string(N) + " rows");
        const std::string SQL = "SELECT ID, X FROM T WHERE " + C.Where(Low, N);
        std::vector<int32_t> Got;
        const TWork W = WorkOf(X.DB, [&] { Got = LiveIDs(X.DB, SQL, Backward); });
        EXPECT_EQ(Got, Keys(Low, Low + 99, Backward));
        EXPECT_LE(W.Steps, 3 * 100 + 20);
        EXPECT_LE(W.Reads, 100 + 20);
        if (N == 2000) {
          AtSmall.push_back(W);
        } else {
          EXPECT_LE(W.Steps, AtSmall[Measured].Steps + 8) << "the steps grew with the table";
        }
      }
  }
}

// A key of two columns: ranges of its first column, of the second under an
// equal first, and open on either side, walked forwards and backwards, the
// bounds shorter than the key on one side or both. Each gives its rows in
// key order and steps over about its own entries only.
TEST_F(LiveRange, RangesOfAKeysLeadingColumnsInBothDirections) {
  TVXLOSFileManager OS;
  TDb X(OS, Folder);
  RunSQL(X.DB, "CREATE TABLE P (A INTEGER NOT NULL, B INTEGER NOT NULL, PRIMARY KEY (A, B)) "
               "MAX ROW BUFFER SIZE 4096 MAX INDEX BUFFER SIZE 32768");
  // A 1 .. 50, B 1 .. 40.
  RunSQL(X.DB, "INSERT INTO P (A, B) VALUES (1, 1)");
  for (int32_t Have = 1; Have < 40; Have *= 2)
    RunSQL(X.DB, "INSERT INTO P (A, B) SELECT A, B + " + std::to_string(Have) + " FROM P WHERE B + " +
                     std::to_string(Have) + " <= 40");
  for (int32_t Have = 1; Have < 50; Have *= 2)
    RunSQL(X.DB, "INSERT INTO P (A, B) SELECT A + " + std::to_string(Have) + ", B FROM P WHERE A + " +
                     std::to_string(Have) + " <= 50");
  ASSERT_EQ(SQLRows(X.DB, "SELECT COUNT(*) FROM P"), "2000\n");
  struct TCase {
    const char* Where;
    int32_t FromA, FromB, ToA, ToB;  // the first and last key, in key order
    // The entries of the values of A the condition bounds, taken inclusively
    // (a strict bound keeps its boundary's entries for the filter).
    int64_t Entries;
  };
  const TCase Cases[] = {
      {"A = 25", 25, 1, 25, 40, 40},
      {"A = 25 AND B >= 10", 25, 10, 25, 40, 40},
      {"A = 25 AND B < 31", 25, 1, 25, 30, 40},
      {"B BETWEEN 5 AND 6 AND A = 25", 25, 5, 25, 6, 40},
      {"A BETWEEN 24 AND 26", 24, 1, 26, 40, 120},
      {"A > 48", 49, 1, 50, 40, 120},
      {"A <= 2", 1, 1, 2, 40, 80},
  };
  const auto Rows = [](const TCase& C, bool Backward) {
    std::vector<std::string> Out;
    for (int32_t A = C.FromA; A <= C.ToA; ++A)
      for (int32_t B = (A == C.FromA ? C.FromB : 1); B <= (A == C.ToA ? C.ToB : 40); ++B)
        Out.push_back(std::to_string(A) + "|" + std::to_string(B));
    if (Backward) std::reverse(Out.begin(), Out.end());
    return Out;
  };
  for (const bool Backward : {false, true})
    for (const TCase& C : Cases) {
      SCOPED_TRACE(std::string(C.Where) + (Backward ? ", backwards" : ""));
      std::vector<std::string> Got;
      TVXLTableManager& M = X.DB.GetTableManager(X.DB.FindTable("P"), false);
      const int64_t Steps = M.GetIndexManager()->Steps;
      {
        std::unique_ptr<TVXLStatementManager> St(X.DB.PrepareStatement("SELECT A, B FROM P WHERE " + std::string(C.Where)));
        TVXLCursor* Cur = St->Execute();
        std::unique_ptr<TVXLCursorRow> Row = Cur->CreateRow();
        const int32_t AColumn = Cur->CursorColumns().GetColumn(0)->GetSourceColumn()->Index();
        const int32_t BColumn = Cur->CursorColumns().GetColumn(1)->GetSourceColumn()->Index();
        for (Backward ? Cur->Last() : Cur->First(); !(Backward ? Cur->Bof() : Cur->Eof()) && Got.size() <= 2000;
             Backward ? Cur->Prior() : Cur->Next()) {
          Cur->GetCurrentRow(*Row, false);
          Got.push_back(Row->RowValues().GetValue(AColumn)->GetAsString() + "|" +
                        Row->RowValues().GetValue(BColumn)->GetAsString());
        }
        Row.reset();
        St->CloseResult(Cur);
      }
      const std::vector<std::string> Want = Rows(C, Backward);
      EXPECT_EQ(Got, Want);
      EXPECT_LE(M.GetIndexManager()->Steps - Steps, 3 * C.Entries + 20);
    }
}

// The same walk through one statement prepared once and run again and
// again, and after the session's own writes: a row deleted and one inserted
// inside the range and rows outside it, between runs and while a cursor
// stands in the middle of the range. Every row of the range comes once, and
// the walk stays within the range's entries.
TEST_F(LiveRange, AWalkStaysRightAndShortAfterWrites) {
  TVXLOSFileManager OS;
  TDb X(OS, Folder);
  Grow(X.DB, 16000);
  const std::string SQL = "SELECT ID, X FROM T WHERE ID BETWEEN 8001 AND 8100";
  // Rows of the range the walk shows after its 50th fetch (Ahead) and
  // before it (Behind), by direction.
  const auto Ahead = [](bool Backward) { return std::to_string(Backward ? 8025 : 8075); };
  const auto Behind = [](bool Backward) { return std::to_string(Backward ? 8075 : 8025); };
  struct TCase {
    const char* Name;
    // Run before the walk, and after its 50th fetch.
    std::function<std::string(bool Backward)> Before, During;
    // The rows of the range the walk is not to show; each is put back after.
    std::function<std::vector<int32_t>(bool Backward)> Gone;
  };
  const auto None = [](bool) { return std::string(); };
  const auto NoneGone = [](bool) { return std::vector<int32_t>(); };
  const std::vector<TCase> Cases = {
      {"nothing changed", None, None, NoneGone},
      {"a row of the range deleted before", [](bool) { return std::string("DELETE FROM T WHERE ID = 8020"); }, None,
       [](bool) { return std::vector<int32_t>{8020}; }},
      {"rows outside the range inserted and deleted before",
       [](bool) {
         return std::string("DELETE FROM T WHERE ID = 20000; INSERT INTO T (ID, X) VALUES (20000, 1); "
                            "DELETE FROM T WHERE ID = 3");
       },
       None, NoneGone},
      {"a row ahead deleted during the walk", None,
       [&](bool Backward) { return "DELETE FROM T WHERE ID = " + Ahead(Backward); },
       [&](bool Backward) { return std::vector<int32_t>{std::stoi(Ahead(Backward))}; }},
      {"a row behind deleted, one ahead updated and one outside inserted during the walk", None,
       [&](bool Backward) {
         return "DELETE FROM T WHERE ID = " + Behind(Backward) + "; UPDATE T SET X = X + 1 WHERE ID = " +
                Ahead(Backward) + "; DELETE FROM T WHERE ID = 20001; INSERT INTO T (ID, X) VALUES (20001, 1)";
       },
       NoneGone},
  };
  const auto Run = [&](const std::string& Script) {
    for (size_t At = 0; At < Script.size();) {
      size_t End = Script.find("; ", At);
      if (End == std::string::npos) End = Script.size();
      RunSQL(X.DB, Script.substr(At, End - At));
      At = End + 2;
    }
  };
  for (const bool Backward : {false, true})
    for (const TCase& C : Cases) {
      SCOPED_TRACE(std::string(C.Name) + (Backward ? ", backwards" : ""));
      Run(C.Before(Backward));
      std::vector<int32_t> Got;
      const TWork W = WorkOf(X.DB, [&] {
        Got = LiveIDs(X.DB, SQL, Backward, [&](size_t Fetched) {
          if (Fetched == 50) Run(C.During(Backward));
        });
      });
      const std::vector<int32_t> Gone = C.Gone(Backward);
      std::vector<int32_t> Want;
      for (int32_t K : Keys(8001, 8100, Backward))
        if (std::find(Gone.begin(), Gone.end(), K) == Gone.end()) Want.push_back(K);
      EXPECT_EQ(Got, Want);
      EXPECT_LE(W.Steps, 3 * 100 + 40);
      // Every row of the range back for the next case.
      RunSQL(X.DB, "UPDATE T SET X = ID WHERE ID BETWEEN 8001 AND 8100");
      for (int32_t K = 8001; K <= 8100; ++K)
        if (SQLRows(X.DB, "SELECT COUNT(*) FROM T WHERE ID = " + std::to_string(K)) == "0\n")
          RunSQL(X.DB, "INSERT INTO T (ID, X) VALUES (" + std::to_string(K) + ", " + std::to_string(K) + ")");
    }
}

// Ranges of ten rows of r, 1,000 keys each, over T of 12,000 rows, read
// inside a transaction that has changed the first U rows of T (most of them
// waiting in the spill store: the row cache holds a few hundred) through a
// join, the same join walked as written, a correlated sum, an EXISTS that
// finds nothing, an aggregate over a range and a live range. What each
// reads and steps over stays near what it does when the transaction has
// changed a hundred rows, where it read one row of the spill store per row
// before.
TEST_F(LiveRange, ReadsInsideATransactionDoNotGrowWithItsChanges) {
  TVXLOSFileManager OS;
  TDb X(OS, Folder);
  constexpr int32_t Rows = 12000;
  Grow(X.DB, Rows);
  RunSQL(X.DB, "CREATE TABLE R (K INTEGER NOT NULL, LO INTEGER, HI INTEGER, PRIMARY KEY (K))");
  std::vector<int32_t> Lows;
  for (int32_t I = 0; I < 10; ++I) {
    Lows.push_back(1 + 1100 * I);
    RunSQL(X.DB, "INSERT INTO R (K, LO, HI) VALUES (" + std::to_string(I + 1) + ", " + std::to_string(Lows.back()) +
                     ", " + std::to_string(Lows.back() + 999) + ")");
  }
  // Sum of X over the ranges once the first U rows gained 1.
  // Whether key K gained 1 (U as the loop below takes it).
  const auto Changed = [](int32_t K, int32_t U) { return U <= Rows ? K <= U : K % 10 == 0; };
  const auto RangeSum = [&](int32_t U) {
    int64_t Sum = 0;
    for (int32_t Low : Lows)
      for (int32_t K = Low; K <= Low + 999; ++K) Sum += K + (Changed(K, U) ? 1 : 0);
    return std::to_string(Sum);
  };
  struct TCase {
    const char* Name;
    std::string SQL;
    std::function<std::string(int32_t U)> Result;
  };
  const std::vector<TCase> Cases = {
      {"join", "SELECT COUNT(*), SUM(q.X) FROM R x JOIN T q ON q.ID BETWEEN x.LO AND x.HI",
       [&](int32_t U) { return "10000|" + RangeSum(U) + "\n"; }},
      {"join walked as written", "SELECT COUNT(*), SUM(q.X) FROM R x JOIN T q ON q.ID BETWEEN x.LO AND x.HI NOJOINOPTIMIZE",
       [&](int32_t U) { return "10000|" + RangeSum(U) + "\n"; }},
      {"correlated sum", "SELECT SUM((SELECT SUM(q.X) FROM T q WHERE q.ID BETWEEN x.LO AND x.HI)) FROM R x",
       [&](int32_t U) { return RangeSum(U) + "\n"; }},
      {"EXISTS finding nothing",
       "SELECT COUNT(*) FROM R x WHERE EXISTS (SELECT * FROM T q WHERE q.ID BETWEEN x.LO AND x.HI AND q.X < 0)",
       [](int32_t) { return std::string("0\n"); }},
      {"aggregate over a range", "SELECT COUNT(*), SUM(X - ID) FROM T WHERE ID BETWEEN 2001 AND 5000",
       [&](int32_t U) {
         int32_t Lifted = 0;
         for (int32_t K = 2001; K <= 5000; ++K) Lifted += Changed(K, U) ? 1 : 0;
         return "3000|" + std::to_string(Lifted) + "\n";
       }},
      {"live range", "SELECT ID, X - ID FROM T WHERE ID BETWEEN 4001 AND 4100",
       [&](int32_t U) {
         std::string Out;
         for (int32_t K = 4001; K <= 4100; ++K) Out += std::to_string(K) + (Changed(K, U) ? "|1\n" : "|0\n");
         return Out;
       }},
  };
  std::vector<TWork> Few;
  // The first U rows changed, then every tenth row of the table (Rows + 1:
  // changes scattered over every range).
  for (const int32_t U : {100, 3000, Rows, Rows + 1}) {
    X.DB.StartTransaction({});
    if (U <= Rows) {
      RunSQL(X.DB, "UPDATE T SET X = X + 1 WHERE ID <= " + std::to_string(U));
    } else {
      std::unique_ptr<TVXLStatementManager> Lift(X.DB.PrepareStatement("UPDATE T SET X = X + 1 WHERE ID = ?"));
      for (int32_t K = 10; K <= Rows; K += 10) {
        Lift->Params().GetValue(0)->SetAsInteger(K);
        std::unique_ptr<TVXLCursor> R(Lift->Execute());
      }
    }
    if (U == Rows) {
      EXPECT_GT(Table(X.DB).GetRowsetManager()->GetSpilledCount(), 0) << "the changes are to spill";
    }
    for (size_t I = 0; I < Cases.size(); ++I) {
      const TCase& C = Cases[I];
      SCOPED_TRACE(std::string(C.Name) + ", " + (U <= Rows ? std::to_string(U) : std::string("every tenth of the")) +
                   " rows changed");
      std::string Got;
      const TWork W = WorkOf(X.DB, [&] { Got = SQLRows(X.DB, C.SQL); });
      EXPECT_EQ(Got, C.Result(U));
      if (U == 100) {
        Few.push_back(W);
      } else {
        EXPECT_LE(W.Reads, 2 * Few[I].Reads + 20) << "the reads grew with the transaction's changes";
        EXPECT_LE(W.Steps, Few[I].Steps + 20) << "the steps grew with the transaction's changes";
      }
    }
    X.DB.Rollback();
  }
}

}  // namespace
}  // namespace liverange_test
}  // namespace vxl::test
