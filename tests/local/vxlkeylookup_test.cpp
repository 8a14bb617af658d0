// A look-up of one row by its key reads the few blocks of its descent and
// its row, whatever the table's size: with the row cache smaller than the
// table (and room left in it), a look-up does not bring its row's
// neighbours along, and the blocks read per look-up stay flat from a table
// the cache could hold whole to one four times its size.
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
  TVXLLocalDatabaseManager* Build(TVXLLocalSessionManager& S, const std::string& Name, int32_t Rows) {
    AddDatabase(S, Name, Folder.Path + "/" + Name);
    auto* DB = dynamic_cast<TVXLLocalDatabaseManager*>(S.OpenDatabase(Name, ltShared));
    if (!DB) return nullptr;
    ExecuteIn(*DB,
              "CREATE TABLE T (A INTEGER PRIMARY KEY, B INTEGER, C VARCHAR(40)) "
              "MAX ROW BUFFER SIZE 1048576 MAX INDEX BUFFER SIZE 32768");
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
    EXPECT_LT(M.GetRowsetManager()->GetBufferCount(), M.GetRowsetManager()->GetBufferCapacity())
        << "the row cache was to keep room";
    return C;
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
  // The index's leaf and the row, each read on its own (upper index pages
  // stay cached); the smaller table, which the row cache can hold whole,
  // may bring a row's neighbours along in the same read.
  EXPECT_LE(CA.Reads, 3.0);
  EXPECT_LE(CB.Reads, 3.0);
  EXPECT_LE(CB.Blocks, 3.0) << "at " << Small << " rows: " << CA.Blocks << " blocks a look-up";
}

}  // namespace
}  // namespace keylookup_test
}  // namespace vxl::test
