// A look-up of one row by its key reads the few blocks of its descent and
// its row, whatever the table's size: with the row cache smaller than the
// table (and room left in it), a look-up does not bring its row's
// neighbours along, and the blocks read per look-up stay flat from a table
// the cache could hold whole to one four times its size. A row cache whose
// own setting is too small for the table grows into the room the index's
// setting leaves unused, the two within their settings together.
#include <gtest/gtest.h>

#include "local/execution/vxlstmtmgr.h"
#include "local/storage/vxltablemgr.h"
#include "local/vxlsessiontest.h"
#include "model/vxlcursor.h"

namespace vxl::test {
namespace keylookup_test {
namespace {

class KeyLookup : public SessionTest {
 protected:
  struct TCost {
    double Blocks = 0;  // blocks read from the table's files, per look-up
    double Reads = 0;   // reads of the files, per look-up
  };

  // A table of Rows rows (keys 1..Rows inserted in a scattered order) in a
  // database of its own: a row cache of about 3,700 rows, an index cache of
  // a few pages.
  TVXLLocalDatabaseManager* Build(TVXLLocalSessionManager& S, const std::string& Name, int32_t Rows,
                                  const std::string& Settings = "MAX ROW BUFFER SIZE 1048576 MAX INDEX BUFFER SIZE 32768") {
    AddDatabase(S, Name, Folder.Path + "/" + Name);
    auto* DB = dynamic_cast<TVXLLocalDatabaseManager*>(S.OpenDatabase(Name, ltShared));
    if (!DB) return nullptr;
    ExecuteIn(*DB, "CREATE TABLE T (A INTEGER PRIMARY KEY, B INTEGER, C VARCHAR(200)) " + Settings);
    std::unique_ptr<TVXLStatementManager> Insert(DB->PrepareStatement("INSERT INTO T VALUES (?, ?, 'a row')"));
    DB->StartTransaction({});
    for (int32_t I = 0; I < Rows; ++I) {
      const int32_t Key = static_cast<int32_t>((static_cast<int64_t>(I) * 7919) % Rows) + 1;
      Insert->Params().GetValue(0)->SetAsInteger(Key);
      Insert->Params().GetValue(1)->SetAsInteger(Key * 2);
      Insert->Execute();
    }
    DB->Commit(true, false);
    return DB;
  }

  // Looks up Lookups keys spread over the table, each checked, twice: the
  // cost of the second round, the caches warmed by the first and emptied of
  // the insert's blocks before it.
  TCost LookupCost(TVXLLocalDatabaseManager& DB, int32_t Rows, int32_t Lookups) {
    std::unique_ptr<TVXLStatementManager> Select(DB.PrepareStatement("SELECT B FROM T WHERE A = ?"));
    TVXLTableManager& M = OpenTableManager(DB, "T");
    for (TVXLTableFileManager* F : M.GetFiles())
      if (F) F->ClearCache(false);
    auto Round = [&](int32_t From) {
      for (int32_t I = From; I < From + Lookups; ++I) {
        const int32_t Key = static_cast<int32_t>((static_cast<int64_t>(I) * 104729) % Rows) + 1;
        Select->Params().GetValue(0)->SetAsInteger(Key);
        EXPECT_EQ(FirstInteger(*Select), Key * 2) << "key " << Key;
      }
    };
    Round(0);
    for (TVXLTableFileManager* F : M.GetFiles())
      if (F) F->ResetStatistics();
    Round(Lookups);
    TCost C;
    for (TVXLTableFileManager* F : M.GetFiles()) {
      if (!F || F->GetBlockSize() <= 0) continue;
      C.Blocks += static_cast<double>(F->BytesRead) / F->GetBlockSize() / Lookups;
      C.Reads += static_cast<double>(F->Reads) / Lookups;
    }
    return C;
  }

  // The memory both caches of T hold.
  static int64_t CacheBytes(TVXLTableManager& M) {
    return static_cast<int64_t>(M.GetRowsetManager()->GetPoolBytes() + M.GetIndexManager()->GetPoolBytes());
  }
};

TEST_F(KeyLookup, ReadsABoundedNumberOfBlocksWhateverTheTableSize) {
  auto S = AdminSession();
  constexpr int32_t Small = 2000, Large = 8000, Lookups = 40;
  TVXLLocalDatabaseManager* A = Build(*S, "Small", Small);
  TVXLLocalDatabaseManager* B = Build(*S, "Large", Large);
  ASSERT_NE(A, nullptr);
  ASSERT_NE(B, nullptr);
  const TCost CA = LookupCost(*A, Small, Lookups);
  const TCost CB = LookupCost(*B, Large, Lookups);
  for (TVXLLocalDatabaseManager* D : {A, B}) {
    TVXLRowsetManager* Rows = OpenTableManager(*D, "T").GetRowsetManager();
    EXPECT_LT(Rows->GetBufferCount(), Rows->GetBufferCapacity()) << "the row cache was to keep room";
  }
  // The index's leaf and the row, each read on its own (upper index pages
  // stay cached); the smaller table, which the row cache can hold whole,
  // may bring a row's neighbours along in the same read.
  EXPECT_LE(CA.Reads, 3.0);
  EXPECT_LE(CB.Reads, 3.0);
  EXPECT_LE(CB.Blocks, 3.0) << "at " << Small << " rows: " << CA.Blocks << " blocks a look-up";
}

// Rows whose own cache setting holds a tenth of them, beside an index
// whose setting its pages leave mostly unused: the row cache grows into the
// index's unused room, so that once warm a look-up reads nothing, and the
// two caches together stay within their two settings. When the index then
// grows (its keys made long), the rows keep what they took and the index
// keeps to what they left it.
TEST_F(KeyLookup, RowsUseTheRoomTheIndexLeavesWithinBothSettings) {
  auto S = AdminSession();
  constexpr int32_t Rows = 8000, Lookups = 200;
  constexpr int64_t RowSetting = 262144, IndexSetting = 4194304;
  TVXLLocalDatabaseManager* D = Build(*S, "Loan", Rows,
                                      "MAX ROW BUFFER SIZE " + std::to_string(RowSetting) +
                                          " MAX INDEX BUFFER SIZE " + std::to_string(IndexSetting));
  ASSERT_NE(D, nullptr);
  ExecuteIn(*D, "CREATE INDEX CI ON T (C)");
  // The prepared look-up keeps the table open: its files and caches stay.
  std::unique_ptr<TVXLStatementManager> Select(D->PrepareStatement("SELECT B FROM T WHERE A = ?"));
  TVXLTableManager& M = OpenTableManager(*D, "T");
  TVXLRowsetManager* RowFile = M.GetRowsetManager();
  ASSERT_NE(RowFile, nullptr);
  ASSERT_LT(RowFile->GetCacheCapacity(), Rows / 4) << "the row setting was to hold a small part of the table";
  auto Round = [&](int32_t Count) {
    for (int32_t I = 0; I < Count; ++I) {
      const int32_t Key = static_cast<int32_t>((static_cast<int64_t>(I) * 104729) % Rows) + 1;
      Select->Params().GetValue(0)->SetAsInteger(Key);
      EXPECT_EQ(FirstInteger(*Select), Key * 2) << "key " << Key;
    }
  };
  // Every row once, then look-ups spread over the table read nothing.
  Round(Rows);
  EXPECT_EQ(RowFile->GetBufferCount(), Rows) << "the rows were to stay cached in the index's room";
  for (TVXLTableFileManager* F : M.GetFiles())
    if (F) F->ResetStatistics();
  Round(Lookups);
  for (TVXLTableFileManager* F : M.GetFiles()) {
    if (F) {
      EXPECT_EQ(F->Reads, 0) << F->GetBlockKindName();
    }
  }
  EXPECT_LE(CacheBytes(M), RowSetting + IndexSetting);
  // The index outgrows what the rows left it: it keeps within that.
  const int64_t RowBytes = static_cast<int64_t>(RowFile->GetPoolBytes());
  ExecuteIn(*D, "UPDATE T SET C = CAST(A AS VARCHAR(10)) || '" + std::string(180, 'x') + "'");
  EXPECT_GT(int64_t{M.GetIndexManager()->GetLastBlockNumber()} * M.GetIndexManager()->GetBufferCost(),
            IndexSetting + RowSetting - RowBytes)
      << "the index was to outgrow the room the rows left it";
  EXPECT_LE(CacheBytes(M), RowSetting + IndexSetting);
  Round(Lookups);
  std::unique_ptr<TVXLStatementManager> Count(D->PrepareStatement("SELECT COUNT(*) FROM T WHERE C LIKE '1%'"));
  EXPECT_EQ(FirstInteger(*Count), 1111);
}

}  // namespace
}  // namespace keylookup_test
}  // namespace vxl::test
