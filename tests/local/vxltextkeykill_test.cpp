// A writer process that moves the keys of a text index and dies at each of
// its file operations in turn, beside a session that keeps the table warm
// between statements. After each death the keeping session's look-ups and
// prefix ranges through the index (its keys compared with the pages' texts
// in place) find the rows a scan of an unindexed copy of the column finds:
// the whole of the writer's change or none of it. A join of the table
// whose result keeps the same definition from query to query answers the
// same as well, each query's cursor closed for the next one to take up.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "foundation/vxlosfilemgr.h"
#include "local/vxlsqlrows.h"
#include "local/vxltablemgrtest.h"
#include "model/vxlcursor.h"
#include "model/vxlstmtmgr.h"
#include "support/vxlfaultfilemgr.h"

namespace vxl::test {
namespace textkeykill_test {
namespace {

constexpr int32_t Rows = 200;
// The rows the writer moves.
constexpr int32_t Moved = 120;
// Each write moves rows 1..Moved to the keys "g<G>-<ID>", G counting the
// writes that took.
const char* const WriterStatement =
    "UPDATE T SET G = G + 1, S = 'g' || CAST(G + 1 AS VARCHAR(10)) || '-' || CAST(ID AS VARCHAR(10)), "
    "C = 'g' || CAST(G + 1 AS VARCHAR(10)) || '-' || CAST(ID AS VARCHAR(10)) WHERE ID <= 120";

std::string NewFolder() { return NewTestFolder("textkey"); }

using TDb = TGrantedTestDatabase;

// The first value of the query's first row (-1 without one), its cursor
// closed through the statement, as a reader done with a result closes it:
// the next statement of the same result definition takes it up again.
int64_t Value(TVXLLocalDatabaseManager& D, const std::string& SQL) {
  std::unique_ptr<TVXLStatementManager> St(D.PrepareStatement(SQL));
  TVXLCursor* C = St->Execute();
  int64_t Result = -1;
  if (!C->GetEof()) {
    std::unique_ptr<TVXLCursorRow> Row = C->CreateRow();
    C->GetCurrentRow(*Row, false);
    TVXLValue* V = Row->RowValues().GetValue(C->CursorColumns().GetColumn(0)->GetSourceColumn()->Index());
    if (!V->GetIsNull()) Result = V->GetAsLargeInt();
  }
  St->CloseResult(C);
  return Result;
}

void CreateTables(const std::string& Folder) {
  TVXLOSFileManager OS;
  TDb X(OS, Folder);
  RunSQL(X.DB, "CREATE TABLE T (ID INTEGER NOT NULL, G INTEGER, S VARCHAR(20), C VARCHAR(20), PRIMARY KEY (ID))");
  RunSQL(X.DB, "CREATE INDEX TS ON T (S)");
  RunSQL(X.DB, "CREATE TABLE U (ID INTEGER NOT NULL, PRIMARY KEY (ID))");
  X.DB.StartTransaction({});
  for (int32_t I = 1; I <= Rows; ++I) {
    const std::string Key = "'k-" + std::to_string(I) + "'";
    RunSQL(X.DB, "INSERT INTO T (ID, G, S, C) VALUES (" + std::to_string(I) + ", 0, " + Key + ", " + Key + ")");
  }
  for (int32_t I = 1; I <= 10; ++I) RunSQL(X.DB, "INSERT INTO U (ID) VALUES (" + std::to_string(I) + ")");
  X.DB.Commit(true, false);
}

// Runs the writer's statement in a process whose file operations stop at
// the Cut-th one after the statement began (as after a kill); answers the
// operations the statement made (all of them when the cut came later).
int64_t RunDeadWriter(const std::string& Folder, int64_t Cut) {
  int Pipe[2];
  if (::pipe(Pipe) != 0) return -1;
  const pid_t Child = ::fork();
  if (Child == 0) {
    ::close(Pipe[0]);
    const auto Report = [&](int64_t Count) {
      // Dies as a kill would end it: nothing closed, nothing checkpointed.
      ::_exit(::write(Pipe[1], &Count, sizeof Count) == sizeof Count ? 0 : 2);
    };
    try {
      TVXLOSFileManager OS;
      TVXLFaultFileManager Faults(OS);
      TDb X(Faults, Folder);
      Value(X.DB, "SELECT COUNT(*) FROM T WHERE S = 'k-1'");
      Faults.Mark();
      Faults.CutAt(TVXLFaultOp::Any, Cut, 0);
      try {
        RunSQL(X.DB, WriterStatement);
      } catch (...) {
      }
      Report(Faults.GetCount(TVXLFaultOp::Any));
    } catch (...) {
    }
    Report(-1);
  }
  ::close(Pipe[1]);
  int64_t Count = -1;
  if (::read(Pipe[0], &Count, sizeof Count) != sizeof Count) Count = -1;
  ::close(Pipe[0]);
  ::waitpid(Child, nullptr, 0);
  return Count;
}

TEST(TextKeyKill, IndexLookUpsBesideAWriterKilledAtEachOperation) {
  const std::string Folder = NewFolder();
  CreateTables(Folder);
  TVXLOSFileManager OS;
  TDb Keeper(OS, Folder);
  TVXLLocalDatabaseManager& D = Keeper.DB;
  // The rows G writes moved have keys "g<G>-<ID>"; the others keep theirs.
  const auto Prefix = [](int64_t G, const char* Column) {
    return "SELECT COUNT(*) FROM T WHERE " + std::string(Column) + " LIKE 'g" + std::to_string(G) + "-%'";
  };
  const std::string Join = "SELECT COUNT(*) FROM T, U WHERE T.ID = U.ID AND T.S LIKE 'g%'";
  ASSERT_EQ(Value(D, Prefix(0, "S")), 0);
  ASSERT_EQ(Value(D, Join), 0);
  int64_t G = 0;
  bool Whole = false;
  for (int64_t Cut = 1; !Whole && Cut <= 200; ++Cut) {
    SCOPED_TRACE("cut at operation " + std::to_string(Cut));
    const int64_t Made = RunDeadWriter(Folder, Cut);
    ASSERT_GT(Made, 0);
    Whole = Made < Cut;
    // The writer's change is all there or not at all, through the index as
    // through the scan.
    const int64_t Next = Value(D, Prefix(G + 1, "S"));
    ASSERT_TRUE(Next == 0 || Next == Moved) << "half a commit: " << Next;
    if (Next == Moved) ++G;
    EXPECT_EQ(Value(D, Prefix(G, "C")), G == 0 ? 0 : Moved);
    EXPECT_EQ(Value(D, Prefix(G, "S")), G == 0 ? 0 : Moved);
    EXPECT_EQ(Value(D, "SELECT COUNT(*) FROM T WHERE S >= 'k'"), Rows - (G == 0 ? 0 : Moved));
    EXPECT_EQ(Value(D, "SELECT G FROM T WHERE S = 'k-" + std::to_string(Rows) + "'"), 0);
    if (G > 0) {
      EXPECT_EQ(Value(D, "SELECT G FROM T WHERE S = 'g" + std::to_string(G) + "-7'"), G);
    }
    EXPECT_EQ(Value(D, Join), G == 0 ? 0 : 10);
  }
  EXPECT_TRUE(Whole) << "the writer's statement never ran whole";
  EXPECT_GT(G, 0);
}

}  // namespace
}  // namespace textkeykill_test
}  // namespace vxl::test
