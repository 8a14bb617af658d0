#include "local/storage/vxlrowset.h"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/vxlmemfilemgr.h"
#include "local/vxlstoragefixture.h"

namespace vxl::test {
namespace rowset_test {
namespace {

// Rows of 64 bytes: two columns, an Integer row id (flag 17, data 18) and an
// Integer identity column (flag 22, data 23) with seed 10.
class RowFileTest : public ::testing::Test {
 protected:
  TVXLMemoryFileManager FM;
  TTestTableOwner Owner{FM, "db/", "T"};
  std::unique_ptr<TVXLRowsetManager> Rows;
  std::unique_ptr<TVXLRowsetNavigator> Nav;

  void SetUp() override {
    Owner.Seeds = {0, 10};
    Owner.Identity = {{1, 22, 4, 1}};
    Rows = std::make_unique<TVXLRowsetManager>(Owner);
    Owner.Files = {Rows.get()};
    Rows->CreateFile();
    Nav = std::make_unique<TVXLRowsetNavigator>(*Rows);
  }

  std::vector<uint8_t> Values(int32_t RowID, int32_t Identity = 0, bool IdentityNull = true) {
    std::vector<uint8_t> V(64 - 17, 0);
    V[0] = 1;
    std::memcpy(&V[1], &RowID, 4);
    if (!IdentityNull) {
      V[5] = 1;
      std::memcpy(&V[6], &Identity, 4);
    }
    return V;
  }
  int32_t Insert(int32_t RowID, int32_t Stamp = 0, int32_t* Version = nullptr) {
    int32_t RowNo = 0, V = 0;
    Nav->InsertRow(Stamp ? Stamp : Rows->NextRowStamp(), Values(RowID).data(), RowNo, V);
    if (Version) *Version = V;
    Rows->Flush(false);
    return RowNo;
  }
  void Delete(int32_t RowNo) {
    int32_t V = 0;
    EXPECT_TRUE(Nav->DeleteRow(RowNo, V));
    Rows->Flush(false);
  }
  TVXLBytes File() {
    std::unique_ptr<TVXLFileStream> S = FM.OpenFile("db/T.VXLTbl", false, true, false);
    TVXLBytes B(static_cast<size_t>(S->GetSize()));
    S->Seek(0, SeekFromStart);
    S->ReadRaw(B.data(), static_cast<int32_t>(B.size()));
    return B;
  }
};

TEST_F(RowFileTest, HeaderAndRowBlockLayoutByteForByte) {
  EXPECT_EQ(Rows->GetHeaderSize(), 88);  // 54 + 21 + 2 * 4 rounded to 8
  int32_t RowNo = 0, Version = 0;
  Nav->InsertRow(Rows->NextRowStamp(), Values(7, 25, false).data(), RowNo, Version);
  Rows->Flush(false);
  const TVXLBytes B = File();
  ASSERT_EQ(B.size(), 16384u + 64u);
  EXPECT_EQ(Int32At(B, 54), 1);   // row count
  EXPECT_EQ(Int32At(B, 58), 7);   // last row id
  EXPECT_EQ(Int32At(B, 62), 1);   // last stamp
  EXPECT_EQ(B[66], 0);            // reserved flag
  EXPECT_GT(Int64At(B, 67), 0);   // last-update time
  EXPECT_EQ(Int32At(B, 75), 0);   // counter of the row id column
  EXPECT_EQ(Int32At(B, 79), 25);  // identity counter raised to the value
  for (size_t I = 83; I < 16384; ++I) ASSERT_EQ(B[I], 0) << I;
  const size_t R = 16384;
  EXPECT_EQ(Int32At(B, R + 0), 0);  // link
  EXPECT_EQ(B[R + 4], 0);           // live
  EXPECT_EQ(Int32At(B, R + 5), 1);  // stamp
  EXPECT_EQ(Int32At(B, R + 9), 1);  // version
  EXPECT_EQ(Int32At(B, R + 13), 0);
  EXPECT_EQ(B[R + 17], 1);
  EXPECT_EQ(Int32At(B, R + 18), 7);
  EXPECT_GT(Owner.IdentityMarks, 0);
  // Read back from a fresh manager.
  TVXLRowsetManager Again(Owner);
  Again.OpenFile();
  EXPECT_EQ(Again.RowCount, 1);
  EXPECT_EQ(Again.IdentityCounters, (std::vector<int32_t>{0, 25}));
  TVXLRowsetRow* Row = Again.ReadRow(1, false, rdNone);
  EXPECT_EQ(Row->GetRowID(), 7);
  EXPECT_EQ(Row->GetVersion(), 1);
  Again.ReleaseRow(Row);
}

TEST_F(RowFileTest, FirstInsertIntoAnEmptyTable) {
  int32_t Version = 0;
  EXPECT_EQ(Insert(42, 0, &Version), 1);
  EXPECT_EQ(Version, 1);
  EXPECT_EQ(Rows->LastRowID, 42);
  EXPECT_EQ(Rows->RowCount, 1);
}

TEST_F(RowFileTest, DeletedBlocksAreReusedBeforeTheFileGrows) {
  for (int32_t I = 1; I <= 10; ++I) Insert(I);
  Delete(5);
  const size_t Size = File().size();
  int32_t Version = 0;
  EXPECT_EQ(Insert(11, 0, &Version), 5);
  EXPECT_EQ(Version, 1);
  EXPECT_EQ(File().size(), Size);

  // Deleting 3 and then 7 makes 7 the head with link 3.
  Delete(3);
  Delete(7);
  EXPECT_EQ(Rows->FreeChainHead, 7);
  TVXLRowsetRow* Row = Rows->ReadRow(7, false, rdNone);
  EXPECT_EQ(Row->GetLink(), 3);
  EXPECT_EQ(Row->GetStatus(), rsDeleted);
  Rows->ReleaseRow(Row);
  EXPECT_EQ(Insert(12), 7);
  EXPECT_EQ(Insert(13), 3);
  EXPECT_EQ(Insert(14), 11);
  EXPECT_EQ(Rows->RowCount, 11);
}

TEST_F(RowFileTest, DeletingADeletedRowFreesNothing) {
  for (int32_t I = 1; I <= 3; ++I) Insert(I);
  Delete(2);
  int32_t Version = 0;
  EXPECT_FALSE(Nav->DeleteRow(2, Version));
  Rows->Flush(false);
  EXPECT_EQ(Rows->RowCount, 2);
  EXPECT_EQ(Rows->FreeChainHead, 2);
  EXPECT_EQ(Insert(4), 2);
  EXPECT_EQ(Insert(5), 4);  // the chain did not loop back to 2
}

TEST_F(RowFileTest, MovesStopAtTheEndsAndKeepTheRow) {
  for (int32_t I = 1; I <= 3; ++I) Insert(I);
  bool Restart = false;
  EXPECT_TRUE(Nav->GoToRowNo(3, Restart));
  EXPECT_FALSE(Nav->Next(Restart));
  EXPECT_TRUE(Nav->GetEof());
  EXPECT_FALSE(Nav->GetBof());
  EXPECT_EQ(Nav->GetRowNo(), 3);
  EXPECT_TRUE(Nav->GoToRowNo(1, Restart));
  EXPECT_FALSE(Nav->Prior(Restart));
  EXPECT_TRUE(Nav->GetBof());
  EXPECT_EQ(Nav->GetRowNo(), 1);
  EXPECT_TRUE(Nav->Next(Restart));
  EXPECT_EQ(Nav->GetCurrentRow().GetRowID(), 2);
  // Deleted rows are not skipped.
  Delete(3);
  EXPECT_TRUE(Nav->Next(Restart));
  EXPECT_EQ(Nav->GetCurrentRow().GetStatus(), rsDeleted);
}

TEST_F(RowFileTest, FindSkipsDeletedRows) {
  struct TMatch : TVXLRowKeyMatcher {
    int32_t Wanted;
    int32_t CompareRow(const TVXLRowsetRow& Row) override { return Row.GetRowID() == Wanted ? 0 : 1; }
  } Key;
  for (int32_t I = 1; I <= 4; ++I) Insert(I);
  bool Restart = false;
  Key.Wanted = 3;
  EXPECT_EQ(Nav->Find(rfmKey, &Key, Restart), 0);
  EXPECT_EQ(Nav->GetRowNo(), 3);
  Delete(3);
  Nav->Reset();
  EXPECT_EQ(Nav->Find(rfmKey, &Key, Restart), 1);
  EXPECT_EQ(Nav->GetRowNo(), 4);  // the live last row, Eof
  EXPECT_TRUE(Nav->GetEof());
  EXPECT_EQ(Nav->Find(rfmFirst, nullptr, Restart), 0);
  EXPECT_TRUE(Nav->GetBof());
  EXPECT_EQ(Nav->Find(rfmLast, nullptr, Restart), 0);
  EXPECT_TRUE(Nav->GetEof());
  EXPECT_EQ(Nav->Find(2, nullptr, Restart), 1);
}

TEST_F(RowFileTest, EmptyKeepsTheLastStamp) {
  Insert(1, 40);
  EXPECT_EQ(Rows->LastRowStamp, 40);
  Rows->IdentityCounters[1] = 99;
  Rows->Empty();
  Rows->Flush(false);
  EXPECT_EQ(Rows->LastRowStamp, 40);
  EXPECT_EQ(Rows->RowCount, 0);
  EXPECT_EQ(Rows->LastRowID, 0);
  EXPECT_EQ(Rows->IdentityCounters[1], 10);
  EXPECT_EQ(File().size(), 16384u);
  EXPECT_EQ(Rows->NextRowStamp(), 41);
}

TEST_F(RowFileTest, VersionWrapsToOne) {
  Insert(1);
  TVXLRowsetRow* Row = Rows->ReadRow(1, false, rdNone);
  Row->SetVersion(2147483647);
  Rows->ReleaseRow(Row);
  int32_t Version = 0;
  Nav->UpdateRow(Values(1).data(), 1, Version);
  EXPECT_EQ(Version, 1);
}

TEST_F(RowFileTest, CopyHeaderTakesCountersFromSourceColumns) {
  Insert(5, 30);
  Rows->IdentityCounters[1] = 77;
  TTestTableOwner Copy(FM, "db/", "C");
  Copy.Seeds = {0, 0, 1};
  Copy.Sources = {0, 1, -1};
  TVXLRowsetManager Target(Copy);
  Target.CreateFile();
  Target.CopyHeaderFrom(*Rows);
  EXPECT_EQ(Target.LastRowID, 5);
  EXPECT_EQ(Target.LastRowStamp, 30);
  EXPECT_EQ(Target.RowCount, 0);
  EXPECT_EQ(Target.IdentityCounters, (std::vector<int32_t>{0, 77, 1}));
  Copy.Restart = {false, true, false};
  Target.IdentityCounters = {0, 0, 1};
  Target.CopyHeaderFrom(*Rows);
  EXPECT_EQ(Target.IdentityCounters[1], 0);
}

TEST_F(RowFileTest, RowLockBytesConflictBetweenSessionsOfOneProcess) {
  Insert(1);
  TTestTableOwner Other(FM, "db/", "T");
  Other.Seeds = Owner.Seeds;
  TVXLRowsetManager Second(Other);
  Second.OpenFile();
  EXPECT_TRUE(Rows->LockRowByte(1));
  EXPECT_FALSE(Second.LockRowByte(1));
  EXPECT_TRUE(Second.LockRowByte(2));
  EXPECT_TRUE(Rows->UnlockRowByte(1));
  EXPECT_TRUE(Second.LockRowByte(1));
}

// The cache's memory is what it was given: a buffer counts with its object
// and bookkeeping, not with its block bytes alone (64-byte rows would
// otherwise let it take several times its bytes).
TEST_F(RowFileTest, CacheMemoryStaysWithinItsConfiguredBytes) {
  constexpr int32_t Budget = 256 * 1024;
  TTestTableOwner O(FM, "db/", "M");
  O.Seeds = Owner.Seeds;
  O.MaxBuffers[0] = Budget;
  TVXLRowsetManager R(O);
  O.Files = {&R};
  R.CreateFile();
  TVXLRowsetNavigator N(R);
  // Ten times the rows the budget would hold at 64 bytes each, flushed as
  // they go so that the cache recycles its clean buffers.
  for (int32_t I = 1; I <= 10 * Budget / 64; ++I) {
    int32_t RowNo = 0, Version = 0;
    N.InsertRow(R.NextRowStamp(), Values(I).data(), RowNo, Version);
    if (I % 256 == 0) R.Flush(false);
  }
  R.Flush(false);
  EXPECT_LE(R.GetPoolBytes(), static_cast<size_t>(Budget));
  EXPECT_GT(R.GetPoolBytes(), static_cast<size_t>(Budget / 2)) << "the cache uses what it was given";
}

// A forward walk reads its rows in runs past the cache whatever the cache
// holds: a cache that other readers filled costs the walk no probe per
// row. A row changed in the cache and not yet written is still the one the
// walk sees, before and after it is written.
TEST_F(RowFileTest, AWalkReadsRunsBesideAFullCacheAndSeesUnwrittenChanges) {
  constexpr int32_t Count = 2000;
  for (int32_t I = 1; I <= Count; ++I) {
    int32_t RowNo = 0, Version = 0;
    Nav->InsertRow(Rows->NextRowStamp(), Values(I).data(), RowNo, Version);
  }
  Rows->Flush(false);
  const auto Walk = [&](std::vector<int32_t>& IDs) {
    IDs.clear();
    Rows->ResetStatistics();
    bool Restart = false;
    ASSERT_TRUE(Nav->GoToRowNo(1, Restart));
    do IDs.push_back(Nav->GetCurrentRow().GetRowID());
    while (Nav->Next(Restart));
    ASSERT_FALSE(Restart);
  };
  // Another reader fills the cache with rows spread over the whole file.
  auto Reader = std::make_unique<TVXLRowsetNavigator>(*Rows);
  bool Restart = false;
  for (int32_t RowNo = 1; RowNo <= Count; RowNo += 3) ASSERT_TRUE(Reader->GoToRowNo(RowNo, Restart));
  ASSERT_GT(Rows->GetBufferCount(), 100);
  std::vector<int32_t> IDs;
  Walk(IDs);
  ASSERT_EQ(static_cast<int32_t>(IDs.size()), Count);
  for (int32_t I = 0; I < Count; ++I) ASSERT_EQ(IDs[static_cast<size_t>(I)], I + 1);
  EXPECT_LT(Rows->GetCacheSteps(), Count / 10) << "the walk probed the cache row by row";

  // One row changed and waiting in the cache: the walk takes it from there.
  int32_t Version = 0;
  Nav->UpdateRow(Values(-500).data(), 500, Version);
  ASSERT_GT(Rows->GetDirtyCount(), 0);
  for (const bool Written : {false, true}) {
    SCOPED_TRACE(Written ? "written" : "waiting");
    if (Written) Rows->Flush(false);
    Walk(IDs);
    ASSERT_EQ(static_cast<int32_t>(IDs.size()), Count);
    EXPECT_EQ(IDs[499], -500);
    EXPECT_EQ(IDs[498], 499);
    EXPECT_EQ(IDs[500], 501);
  }
}

// A buffer freed while a caller still holds it pinned (a cache emptied for
// another session's commit) is never handed out for another block: the
// caller, told to start over, must not find other bytes where it looked.
TEST_F(RowFileTest, APinnedBufferFreedByAClearIsNeverReused) {
  for (int32_t I = 1; I <= 8; ++I) Insert(I);
  bool Restart = false;
  TVXLRowsetRow* Held = Rows->GetRow(3, false, rdNone, Restart);
  ASSERT_NE(Held, nullptr);
  const void* Where = Held;
  Rows->ClearCache(false);
  for (int32_t I = 9; I <= 600; ++I) Insert(I);
  for (int32_t RowNo = 1; RowNo <= 600; ++RowNo) {
    TVXLRowsetRow* Row = Rows->GetRow(RowNo, false, rdNone, Restart);
    ASSERT_NE(Row, nullptr);
    EXPECT_NE(static_cast<const void*>(Row), Where) << "row " << RowNo;
    Rows->ReleaseRow(Row);
  }
}

}  // namespace
}  // namespace rowset_test
}  // namespace vxl::test
