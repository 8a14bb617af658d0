// Ranges read through a view, a view of a view or a derived table that
// passes its table's rows through, counted on two tables, one four times
// the other, each many times its caches: correlated ranges (a scalar SUM,
// EXISTS, the rows of an IN, groups), the rows of one range and its groups
// read the ranges' rows in batches, as the same statements over the table
// do, and step over no index entry outside the ranges, so that their work
// is the same at both sizes. Their answers are the table's, also after
// writes that leave the rows out of their keys' order, through statements
// kept prepared, and beside a writer process killed inside its commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/vxlosfilemgr.h"
#include "local/storage/vxlindexmgr.h"
#include "local/storage/vxlrowset.h"
#include "local/vxlkeyedtable.h"
#include "local/vxlkilledwriter.h"
#include "local/vxlsqlrows.h"
#include "local/vxltablemgrtest.h"

namespace vxl::test {
namespace viewranges_test {
namespace {

using TDb = TGrantedTestDatabase;

// A holds Ranges ranges of Width keys of T0, their starts scattered over
// the table; the statements of one range read Width keys in its middle.
constexpr int32_t Ranges = 10;
constexpr int32_t Width = 200;
constexpr int32_t OneWidth = 1000;

int32_t RangeLow(int32_t Rows, int32_t I) { return 1 + ((I * 7) % Ranges) * (Rows / Ranges); }

// T0 of Rows rows (CreateKeyedT0); A; the view VT0 of T0 and VT1 of VT0.
void MakeTables(TVXLLocalDatabaseManager& D, int32_t Rows) {
  CreateKeyedT0(D, Rows);
  RunSQL(D, "CREATE TABLE A (K INTEGER NOT NULL, LO INTEGER, HI INTEGER, PRIMARY KEY (K))");
  for (int32_t I = 0; I < Ranges; ++I)
    RunSQL(D, "INSERT INTO A (K, LO, HI) VALUES (" + std::to_string(I + 1) + ", " + std::to_string(RangeLow(Rows, I)) +
                  ", " + std::to_string(RangeLow(Rows, I) + Width - 1) + ")");
  RunSQL(D, "CREATE VIEW VT0 AS SELECT ID, I2, S0 FROM T0");
  RunSQL(D, "CREATE VIEW VT1 AS SELECT * FROM VT0");
}

// The work of a statement on T0: its row file's reads (the table file's and
// the spill store's), its index file's reads and the index entries its
// walks stepped over.
struct TWork {
  int64_t Reads = 0, IndexReads = 0, Steps = 0;
};
std::ostream& operator<<(std::ostream& Out, const TWork& W) {
  return Out << W.Reads << " row reads, " << W.IndexReads << " index reads, " << W.Steps << " steps";
}

TWork WorkOf(TVXLLocalDatabaseManager& D, const std::string& SQL, std::string& Result) {
  TVXLTableManager& M = D.GetTableManager(D.FindTable("T0"), false);
  TVXLRowsetManager& R = *M.GetRowsetManager();
  TVXLIndexManager& I = *M.GetIndexManager();
  const TWork Before{R.Reads + R.GetSpillReads(), I.Reads, I.Steps};
  Result = SQLRows(D, SQL);
  return {R.Reads + R.GetSpillReads() - Before.Reads, I.Reads - Before.IndexReads, I.Steps - Before.Steps};
}

// The lines of a result in order: rows that come in no asked order compare
// as a set of rows.
std::string Sorted(const std::string& Rows) {
  std::vector<std::string> Lines;
  std::istringstream In(Rows);
  for (std::string Line; std::getline(In, Line);) Lines.push_back(Line);
  std::sort(Lines.begin(), Lines.end());
  std::string Out;
  for (const std::string& L : Lines) Out += L + "\n";
  return Out;
}

std::string With(std::string Shape, const std::string& From, int32_t Rows) {
  const auto Put = [&](const std::string& Name, const std::string& Text) {
    for (size_t At; (At = Shape.find(Name)) != std::string::npos;) Shape.replace(At, Name.size(), Text);
  };
  Put("{T}", From);
  Put("{LO}", std::to_string(Rows / 2 - OneWidth / 2 + 1));
  Put("{HI}", std::to_string(Rows / 2 + OneWidth / 2));
  return Shape;
}

// The statements, {T} the table or what reads it, {LO} .. {HI} one range;
// the rows their ranges hold; whether each run stops at its first row.
struct TShape {
  const char* Name;
  const char* SQL;
  int32_t RangeRows;
  bool FirstRow = false;
};
const TShape Shapes[] = {
    {"a correlated scalar SUM",
     "SELECT SUM((SELECT SUM(q2.I2) FROM {T} q2 WHERE q2.ID BETWEEN a0.LO AND a0.HI)) FROM A a0", Ranges * Width},
    {"a correlated SUM of two comparisons",
     "SELECT SUM((SELECT SUM(q2.I2) FROM {T} q2 WHERE q2.ID >= a0.LO AND q2.ID <= a0.HI)) FROM A a0", Ranges * Width},
    {"a correlated EXISTS that finds no row",
     "SELECT COUNT(*) FROM A a0 WHERE EXISTS (SELECT * FROM {T} q2 WHERE q2.ID BETWEEN a0.LO AND a0.HI AND q2.I2 > 8)",
     Ranges * Width},
    {"a correlated EXISTS that finds a row",
     "SELECT COUNT(*), SUM(a0.K) FROM A a0 WHERE EXISTS (SELECT * FROM {T} q2 WHERE q2.ID BETWEEN a0.LO AND a0.HI "
     "AND q2.I2 = 7)",
     Ranges * Width, true},
    {"the rows of a correlated IN",
     "SELECT COUNT(*), SUM(a0.K) FROM A a0 WHERE a0.K IN (SELECT q2.I2 FROM {T} q2 WHERE q2.ID BETWEEN a0.LO AND a0.HI)",
     Ranges * Width},
    {"correlated groups",
     "SELECT SUM((SELECT COUNT(*) FROM {T} q2 WHERE q2.ID BETWEEN a0.LO AND a0.HI GROUP BY q2.I2 HAVING q2.I2 = 3)) "
     "FROM A a0",
     Ranges * Width},
    // Through a view a live cursor over the table, as over the table
    // itself; through a derived table a result the walk fills.
    {"the rows of a range", "SELECT q2.ID, q2.I2 + 1 FROM {T} q2 WHERE q2.ID BETWEEN {LO} AND {HI}", OneWidth},
    {"the rows of a range in another order",
     "SELECT q2.ID, q2.I2 FROM {T} q2 WHERE q2.ID BETWEEN {LO} AND {HI} ORDER BY q2.I2, q2.ID", OneWidth},
    {"the groups of a range",
     "SELECT q2.I2, COUNT(*), SUM(q2.ID) FROM {T} q2 WHERE q2.ID BETWEEN {LO} AND {HI} GROUP BY q2.I2", OneWidth},
};
const char* const Throughs[] = {"VT0", "VT1", "(SELECT ID, I2 FROM T0)", "(SELECT * FROM T0)"};

// Each shape through each view and derived table answers what it answers
// over T0, in about the reads it makes there and stepping over about the
// rows of its ranges; at four times the rows the same work. A view's
// cursor that walked its index from the table's start, or from the row it
// stood on, to the first row of each range, or read the rows of a
// row-returning or grouped statement one by one in its index's order,
// fails both.
TEST(ViewRanges, RangesThroughViewsAndDerivedTablesReadInBatchesWhateverTheTableSize) {
  constexpr int32_t Sizes[] = {4000, 16000};
  // [size][shape][through]
  std::vector<std::vector<std::vector<TWork>>> Work(2);
  for (int32_t S = 0; S < 2; ++S) {
    const int32_t Rows = Sizes[S];
    TVXLOSFileManager OS;
    TDb X(OS, NewTestFolder("viewranges"));
    MakeTables(X.DB, Rows);
    for (const TShape& Shape : Shapes) {
      SCOPED_TRACE(std::string(Shape.Name) + " at " + std::to_string(Rows) + " rows");
      std::string Own;
      const TWork Table = WorkOf(X.DB, With(Shape.SQL, "T0", Rows), Own);
      Work[S].emplace_back();
      for (const char* Through : Throughs) {
        SCOPED_TRACE(Through);
        std::string Got;
        const TWork W = WorkOf(X.DB, With(Shape.SQL, Through, Rows), Got);
        EXPECT_EQ(Sorted(Got), Sorted(Own));
        EXPECT_LE(W.Reads, 2 * Table.Reads + Ranges + 5) << W << "; over the table " << Table;
        EXPECT_LE(W.IndexReads, 2 * Table.IndexReads + Ranges + 5) << W << "; over the table " << Table;
        EXPECT_LE(W.Steps, std::max<int64_t>(Table.Steps, 2 * Shape.RangeRows) + 50) << W;
        // A run that stops at its first row reads up to that row, not its
        // whole range, through a view that passes every row as well.
        if (Shape.FirstRow) {
          EXPECT_LE(W.Steps, 2 * Table.Steps + 50) << W << "; over the table " << Table;
        }
        Work[S].back().push_back(W);
      }
    }
  }
  for (size_t I = 0; I < std::size(Shapes); ++I)
    for (size_t T = 0; T < std::size(Throughs); ++T) {
      SCOPED_TRACE(std::string(Shapes[I].Name) + " through " + Throughs[T]);
      const TWork& Small = Work[0][I][T];
      const TWork& Large = Work[1][I][T];
      // A long range's rows are listed up to a count that grows with the
      // table (then a bitmap is built), over the table as well: at most
      // the range's rows once more.
      EXPECT_LE(Large.Steps, Small.Steps + Shapes[I].RangeRows / 2) << Small << " then " << Large;
      EXPECT_LE(Large.Reads + Large.IndexReads, 2 * (Small.Reads + Small.IndexReads) + 2 * Ranges)
          << Small << " then " << Large;
    }
}

// Rows deleted and put back (where the deleted rows were or at the end:
// the file no longer holds the rows in key order), changed and added
// between two runs of statements kept prepared, and the statements made
// anew: through the views and derived tables they answer what they answer
// over T0.
TEST(ViewRanges, WritesBetweenRunsOfStatementsKeptPrepared) {
  constexpr int32_t Rows = 4000;
  TVXLOSFileManager OS;
  TDb X(OS, NewTestFolder("viewranges"));
  MakeTables(X.DB, Rows);
  struct TKept {
    std::string Table, Through;
    std::unique_ptr<TVXLStatementManager> Statement;
  };
  std::vector<TKept> Kept;
  for (const TShape& Shape : Shapes)
    for (const char* Through : {"VT1", "(SELECT ID, I2 FROM T0)"}) {
      TKept K{With(Shape.SQL, "T0", Rows), With(Shape.SQL, Through, Rows), nullptr};
      K.Statement.reset(X.DB.PrepareStatement(K.Through));
      Kept.push_back(std::move(K));
    }
  const auto Check = [&](const char* When) {
    for (TKept& K : Kept) {
      SCOPED_TRACE(std::string(When) + ": " + K.Through);
      const std::string Own = Sorted(SQLRows(X.DB, K.Table));
      TVXLCursor* C = K.Statement->Execute();
      EXPECT_EQ(Sorted(CursorText(*C)), Own);
      K.Statement->CloseResult(C);
      EXPECT_EQ(Sorted(SQLRows(X.DB, K.Through)), Own);
    }
  };
  Check("before the writes");
  const int32_t Lo = RangeLow(Rows, 1), Mid = Rows / 2;
  const std::string Writes[] = {
      // Keys of a correlated range and of the middle range gone, and put
      // back with other values after the rows of higher keys.
      "DELETE FROM T0 WHERE ID BETWEEN " + std::to_string(Lo + 10) + " AND " + std::to_string(Lo + 59),
      "DELETE FROM T0 WHERE ID BETWEEN " + std::to_string(Mid - 20) + " AND " + std::to_string(Mid + 19),
      "INSERT INTO T0 (ID, I2, S0) VALUES (" + std::to_string(Lo + 20) + ", 3, 'x')",
      "INSERT INTO T0 (ID, I2, S0) VALUES (" + std::to_string(Mid) + ", 7, 'y')",
      "INSERT INTO T0 (ID, I2, S0) VALUES (" + std::to_string(Mid - 7) + ", 3, 'z')",
      "UPDATE T0 SET I2 = I2 + 1 WHERE ID BETWEEN " + std::to_string(Lo + 100) + " AND " + std::to_string(Lo + 150),
      // Keys moved into the gap the delete left.
      "UPDATE T0 SET ID = ID - 120 WHERE ID BETWEEN " + std::to_string(Mid + 100) + " AND " +
          std::to_string(Mid + 104),
  };
  for (const std::string& W : Writes) {
    RunSQL(X.DB, W);
    Check(W.c_str());
  }
}

// The writer: I2 of the second correlated range raised by 8, in one
// commit, by a process of its own over the database in Folder.
constexpr int32_t KilledRows = 4000;
std::string WriterStatement() {
  const int32_t Lo = RangeLow(KilledRows, 1);
  return "UPDATE T0 SET I2 = I2 + 8 WHERE ID BETWEEN " + std::to_string(Lo) + " AND " + std::to_string(Lo + Width - 1);
}

// The writer is killed inside each of its file operations in turn while
// this process keeps statements through a view and a derived table
// prepared: each run finds the writer's commit whole or not at all, and
// answers what the same statement over T0 answers.
TEST(ViewRanges, RangesThroughAViewBesideAWriterKilledInsideItsCommit) {
  const std::string Folder = NewTestFolder("viewranges");
  TVXLOSFileManager OS;
  TDb Reader(OS, Folder);
  MakeTables(Reader.DB, KilledRows);
  const std::string Sum =
      "SELECT SUM((SELECT SUM(q2.I2) FROM {T} q2 WHERE q2.ID BETWEEN a0.LO AND a0.HI)) FROM A a0";
  const std::string Groups =
      "SELECT q2.I2, COUNT(*) FROM {T} q2 WHERE q2.ID BETWEEN 1 AND " + std::to_string(KilledRows) + " GROUP BY q2.I2";
  std::unique_ptr<TVXLStatementManager> ViewSum(Reader.DB.PrepareStatement(With(Sum, "VT0", KilledRows)));
  std::unique_ptr<TVXLStatementManager> DerivedGroups(
      Reader.DB.PrepareStatement(With(Groups, "(SELECT ID, I2 FROM T0)", KilledRows)));
  const auto Run = [](TVXLStatementManager& S) {
    TVXLCursor* C = S.Execute();
    std::string Out = CursorText(*C);
    S.CloseResult(C);
    return Out;
  };
  const int64_t Base = std::stoll(SQLRows(Reader.DB, With(Sum, "T0", KilledRows)));
  int64_t G = 0;
  bool Whole = false;
  for (int64_t Cut = 1; !Whole && Cut <= 300; ++Cut) {
    SCOPED_TRACE("killed at operation " + std::to_string(Cut));
    const int Ended = RunWriterKilledAt(Folder, Cut, WriterStatement(), [](TVXLLocalDatabaseManager& D) {
      SQLRows(D, "SELECT SUM(I2) FROM T0");
    });
    ASSERT_TRUE(Ended == 0 || Ended == -1) << "the writer failed: " << Ended;
    Whole = Ended == 0;
    const int64_t Seen = std::stoll(Run(*ViewSum));
    if (Seen == Base + (G + 1) * 8 * Width) ++G;
    ASSERT_EQ(Seen, Base + G * 8 * Width) << "a torn or lost commit";
    EXPECT_EQ(SQLRows(Reader.DB, With(Sum, "T0", KilledRows)), std::to_string(Seen) + "\n");
    EXPECT_EQ(Run(*DerivedGroups), SQLRows(Reader.DB, With(Groups, "T0", KilledRows)));
  }
  EXPECT_TRUE(Whole) << "the writer's statement never ran whole";
  EXPECT_GE(G, 1);
}

}  // namespace
}  // namespace viewranges_test
}  // namespace vxl::test
