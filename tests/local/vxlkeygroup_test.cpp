// A look-up of one key in a table that its row cache could hold reads the
// row group its row lies in (a few kilobytes of the file) in one read and
// keeps it aside: the cache takes only the row asked for, a later look-up
// of a row of the same group reads nothing, and the work of a look-up does
// not grow with the table. In a table larger than its cache a look-up
// reads its one row. The groups kept stand for the table only until it
// changes: beside a writer process killed inside its commit, a look-up
// finds that commit whole or not at all.
#include <algorithm>
#include <set>
#include <string>

#include "foundation/vxlosfilemgr.h"
#include "local/storage/vxlrowset.h"
#include "local/vxlkilledwriter.h"
#include "local/vxlsqlrows.h"
#include "local/vxltablemgrtest.h"

namespace vxl::test {
namespace keygroup_test {
namespace {

using TDb = TGrantedTestDatabase;

// A row cache that holds every table of the tests.
const char* const LargeCache = " MAX ROW BUFFER SIZE 8388608";

// Table T of Rows rows, ID 1..Rows in key order in the file, X = ID.
void CreateTable(TVXLLocalDatabaseManager& D, int32_t Rows, const std::string& Options = LargeCache) {
  RunSQL(D, "CREATE TABLE T (ID INTEGER NOT NULL, X INTEGER, PRIMARY KEY (ID))" + Options);
  RunSQL(D, "INSERT INTO T (ID, X) VALUES (1, 1)");
  for (int32_t Step = 1; Step < Rows; Step *= 2) {
    const std::string K = std::to_string(Step);
    RunSQL(D, "INSERT INTO T (ID, X) SELECT ID + " + K + ", X + " + K + " FROM T WHERE ID + " + K +
                  " <= " + std::to_string(Rows));
  }
}

std::string LookUp(TVXLLocalDatabaseManager& D, int64_t Key) {
  return SQLRows(D, "SELECT X FROM T WHERE ID = " + std::to_string(Key));
}

TVXLRowsetManager& Rowset(TVXLLocalDatabaseManager& D) {
  return *D.GetTableManager(D.FindTable("T"), false).GetRowsetManager();
}

// What the look-ups of a session on a cold cache cost in the row file.
struct TLookUpCost {
  int64_t MostReads = 0;      // of one look-up
  int64_t MostBytes = 0;      // read by one look-up
  int64_t MostBuffers = 0;    // the cache gained by one look-up
  int64_t Reads = 0;          // of all of them
  int64_t GroupsTouched = 0;  // distinct row groups of the keys
  int32_t GroupsHeld = 0;     // after the look-ups
  int32_t BlockSize = 0;
};

// Looks up Count keys spread over the table, each once, in a session of
// its own; the table's cache is cold at the first.
TLookUpCost LookUpCold(const std::string& Folder, int32_t Rows, int32_t Count) {
  TVXLOSFileManager OS;
  TDb X(OS, Folder);
  TLookUpCost Cost;
  std::set<int64_t> Groups;
  for (int32_t I = 0; I < Count; ++I) {
    const int64_t Key = (int64_t{I} * 7919) % Rows + 1;
    // The first look-up opens the table.
    TVXLRowsetManager* R = I > 0 ? &Rowset(X.DB) : nullptr;
    const int64_t Reads = R ? static_cast<int64_t>(R->Reads) : 0, Bytes = R ? static_cast<int64_t>(R->BytesRead) : 0;
    const int64_t Buffers = R ? R->GetBufferCount() : 0;
    EXPECT_EQ(LookUp(X.DB, Key), std::to_string(Key) + "\n");
    if (!R) continue;
    Cost.MostReads = std::max<int64_t>(Cost.MostReads, R->Reads - Reads);
    Cost.MostBytes = std::max<int64_t>(Cost.MostBytes, R->BytesRead - Bytes);
    Cost.MostBuffers = std::max<int64_t>(Cost.MostBuffers, R->GetBufferCount() - Buffers);
    Cost.Reads += R->Reads - Reads;
    Cost.BlockSize = R->GetBlockSize();
    Groups.insert((Key - 1) / (TVXLRowsetManager::RowGroupBytes / Cost.BlockSize));
  }
  Cost.GroupsTouched = static_cast<int64_t>(Groups.size());
  Cost.GroupsHeld = Rowset(X.DB).GetHeldGroupCount();
  return Cost;
}

// Tables of three sizes, each within its cache, looked up cold at 300 keys
// spread over the table: every look-up reads at most one group and the
// cache gains one row for it, whatever the size; a key whose group an
// earlier look-up read costs no read. A table many times its cache reads
// one row a look-up.
TEST(KeyGroup, ALookUpReadsOneGroupAndBuffersOneRow) {
  struct TCase {
    int32_t Rows;
    const char* Options;
    bool Fits;
  };
  const TCase Cases[] = {
      {1500, LargeCache, true},
      {4500, LargeCache, true},
      {13500, LargeCache, true},
      {13500, " MAX ROW BUFFER SIZE 4096", false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Rows) + " rows" + C.Options);
    const std::string Folder = NewTestFolder("keygroup");
    {
      TVXLOSFileManager OS;
      TDb X(OS, Folder);
      CreateTable(X.DB, C.Rows, C.Options);
    }
    const TLookUpCost Cost = LookUpCold(Folder, C.Rows, 300);
    EXPECT_EQ(Cost.MostReads, 1);
    EXPECT_EQ(Cost.MostBuffers, 1) << "only the row asked for enters the cache";
    if (C.Fits) {
      EXPECT_LE(Cost.MostBytes, TVXLRowsetManager::RowGroupBytes);
      EXPECT_GT(Cost.MostBytes, Cost.BlockSize) << "the row's group comes in the read";
      EXPECT_LE(Cost.Reads, Cost.GroupsTouched) << "a group is read once";
      EXPECT_GT(Cost.GroupsHeld, 0);
    } else {
      EXPECT_EQ(Cost.MostBytes, Cost.BlockSize);
      EXPECT_EQ(Cost.GroupsHeld, 0);
    }
  }
}

// The writer's statement: each row of the range gains 1.
constexpr int32_t TableRows = 3000;
constexpr int32_t WriterLow = 1001, WriterHigh = 1800;
const std::string WriterStatement =
    "UPDATE T SET X = X + 1 WHERE ID BETWEEN " + std::to_string(WriterLow) + " AND " + std::to_string(WriterHigh);

// Runs the writer's statement in a process of its own, killed inside its
// Cut-th file operation (RunWriterKilledAt).
int RunKilledWriter(const std::string& Folder, int64_t Cut) {
  return RunWriterKilledAt(Folder, Cut, WriterStatement, [](TVXLLocalDatabaseManager& D) { LookUp(D, WriterLow); });
}

// Before each life of the writer this process looks up a key of the range,
// which keeps that key's group aside; after it, a key of the same group
// that was never looked up. It shows the writer's commit whole or not at
// all, as a scan does, never the group's bytes from before the commit.
TEST(KeyGroup, LookUpsBesideAWriterKilledInsideItsCommit) {
  const std::string Folder = NewTestFolder("keygroup");
  {
    TVXLOSFileManager OS;
    TDb X(OS, Folder);
    CreateTable(X.DB, TableRows);
  }
  TVXLOSFileManager OS;
  TDb Reader(OS, Folder);
  const auto Lifts = [&] {
    return SQLRows(Reader.DB, "SELECT MIN(X - ID), MAX(X - ID) FROM T WHERE ID + 0 BETWEEN " +
                                  std::to_string(WriterLow) + " AND " + std::to_string(WriterHigh));
  };
  int64_t G = 0;
  bool Whole = false;
  int64_t Key = WriterLow;
  bool GroupsUsed = false;
  for (int64_t Cut = 1; !Whole && Cut <= 300 && Key + 1 <= WriterHigh; ++Cut, Key += 2) {
    SCOPED_TRACE("killed at operation " + std::to_string(Cut));
    ASSERT_EQ(LookUp(Reader.DB, Key), std::to_string(Key + G) + "\n");
    GroupsUsed = GroupsUsed || Rowset(Reader.DB).GetHeldGroupCount() > 0;
    const int Ended = RunKilledWriter(Folder, Cut);
    ASSERT_TRUE(Ended == 0 || Ended == -1) << "the writer failed: " << Ended;
    Whole = Ended == 0;
    const std::string Seen = LookUp(Reader.DB, Key + 1);
    if (Seen == std::to_string(Key + 1 + G + 1) + "\n") ++G;
    ASSERT_EQ(Seen, std::to_string(Key + 1 + G) + "\n") << "a stale or torn row";
    EXPECT_EQ(Lifts(), std::to_string(G) + "|" + std::to_string(G) + "\n");
    EXPECT_EQ(LookUp(Reader.DB, Key), std::to_string(Key + G) + "\n");
  }
  EXPECT_TRUE(Whole) << "the writer's statement never ran whole";
  EXPECT_GT(G, 0);
  EXPECT_TRUE(GroupsUsed) << "the look-ups kept no group aside";
}

}  // namespace
}  // namespace keygroup_test
}  // namespace vxl::test
