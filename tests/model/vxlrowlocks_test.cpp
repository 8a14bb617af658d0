/*
 * Checks a list of locked rows kept in row order, where an entry holds one row or, when rows come
 * through AppendLock, a run of neighbouring rows with one owner and flag. Lookups return both a
 * result and an index, and the index is checked for misses too. Removal is tested on single
 * entries and on runs, where it may shorten or split one.
 */
#include "model/vxlrowlocks.h"

#include <gtest/gtest.h>

#include <vector>

namespace vxl {
namespace rowlocks_test {
namespace {

std::vector<int32_t> RowIDs(const TVXLRowLocks& Locks) {
  std::vector<int32_t> R;
  for (int32_t I = 0; I < Locks.Count(); ++I) R.push_back(Locks.Lock(I).RowID);
  return R;
}

TEST(RowLocks, KeptSortedAndFoundByBinarySearch) {
  TVXLRowLocks Locks;
  int32_t Index = -1;
  EXPECT_FALSE(Locks.FindLock(4, Index));
  EXPECT_EQ(Index, 0);

  int Owner = 0;
  for (int32_t Row : {9, 3, 5}) EXPECT_TRUE(Locks.AddLock(&Owner, Row, 1));
  EXPECT_EQ(RowIDs(Locks), (std::vector<int32_t>{3, 5, 9}));

  // For a row that is not held, Index is the place where it would be inserted: with 3, 5 and 9
  // held, row 4 gives 1 and row 10 gives 3, the entry count.
  struct Case {
    int32_t RowID;
    bool Found;
    int32_t Index;
  } Cases[] = {{4, false, 1}, {1, false, 0}, {10, false, 3}, {3, true, 0}, {5, true, 1}, {9, true, 2}};
  for (const Case& C : Cases) {
    EXPECT_EQ(Locks.FindLock(C.RowID, Index), C.Found) << C.RowID;
    EXPECT_EQ(Index, C.Index) << C.RowID;
  }
}

TEST(RowLocks, ExistingLockKeepsItsOwnerAndFlag) {
  TVXLRowLocks Locks;
  int First = 0, Second = 0;
  Locks.AddLock(&First, 7, 1);
  // True here means only that the row is locked, since the entry still belongs to First.
  EXPECT_TRUE(Locks.AddLock(&Second, 7, 2));
  ASSERT_EQ(Locks.Count(), 1);
  EXPECT_EQ(Locks.Lock(0).Owner, &First);
  EXPECT_EQ(Locks.Lock(0).Flag, 1);
}

TEST(RowLocks, RemoveDeleteClearAndCapacity) {
  TVXLRowLocks Locks;
  for (int32_t Row = 200; Row >= 1; --Row) Locks.AddLock(nullptr, Row, 0);
  EXPECT_EQ(Locks.Count(), 200);
  EXPECT_EQ(Locks.Capacity() % TVXLRowLocks::Increment, 0);
  EXPECT_GE(Locks.Capacity(), 256);
  Locks.RemoveLock(100);
  Locks.RemoveLock(1000);  // not locked: nothing changes
  EXPECT_EQ(Locks.Count(), 199);
  int32_t Index = 0;
  EXPECT_FALSE(Locks.FindLock(100, Index));
  // Rows 1 to 99 fill indexes 0 to 98, so the missing row 100 would go in at 99.
  EXPECT_EQ(Index, 99);
  Locks.DeleteLock(-1);
  Locks.DeleteLock(199);
  EXPECT_EQ(Locks.Count(), 199);
  const int32_t Capacity = Locks.Capacity();
  Locks.Clear();
  EXPECT_EQ(Locks.Count(), 0);
  EXPECT_EQ(Locks.Capacity(), Capacity);
}

// Rows appended one after another make one entry; every row of it is
// found, and a row taken out of it leaves the others locked.
TEST(RowLocks, AppendedRowsMakeRunsThatKeepEachRow) {
  TVXLRowLocks Locks;
  int Owner = 0, Other = 0;
  for (int32_t Row = 10; Row <= 19; ++Row) Locks.AppendLock(&Owner, Row, 1);
  Locks.AppendLock(&Owner, 15, 1);  // held already: nothing changes
  Locks.AppendLock(&Other, 20, 1);  // another owner: an entry of its own
  Locks.AppendLock(&Other, 21, 0);  // another flag too
  ASSERT_EQ(Locks.Count(), 3);
  // RowCount adds up the run lengths, 10 + 1 + 1, while Count gives the entries.
  EXPECT_EQ(Locks.RowCount(), 12);
  EXPECT_EQ(Locks.Lock(0).Count, 10);

  struct Case {
    int32_t RowID;
    bool Found;
    int32_t Index;
  } Finds[] = {{9, false, 0}, {10, true, 0}, {14, true, 0}, {19, true, 0}, {20, true, 1}, {21, true, 2}, {22, false, 3}};
  int32_t Index = -1;
  for (const Case& C : Finds) {
    EXPECT_EQ(Locks.FindLock(C.RowID, Index), C.Found) << C.RowID;
    EXPECT_EQ(Index, C.Index) << C.RowID;
  }

  // Out of the run: its first row, its last, one inside (which splits it).
  Locks.RemoveLock(10);
  Locks.RemoveLock(19);
  // The run is 11 to 18 by now, so taking out 14 leaves 11 to 13 and 15 to 18.
  Locks.RemoveLock(14);
  EXPECT_EQ(Locks.RowCount(), 9);
  EXPECT_EQ(RowIDs(Locks), (std::vector<int32_t>{11, 15, 20, 21}));
  for (int32_t Row = 9; Row <= 22; ++Row) {
    const bool Locked = Row >= 11 && Row <= 21 && Row != 14 && Row != 19;
    EXPECT_EQ(Locks.FindLock(Row, Index), Locked) << Row;
  }
  // AddLock does not merge: 14 gets its own entry although both neighbouring runs have the same
  // owner and flag.
  EXPECT_TRUE(Locks.AddLock(&Owner, 14, 1));
  EXPECT_EQ(RowIDs(Locks), (std::vector<int32_t>{11, 14, 15, 20, 21}));
  Locks.DeleteLock(0);  // the whole run 11 .. 13
  EXPECT_EQ(Locks.RowCount(), 7);
  EXPECT_FALSE(Locks.FindLock(12, Index));
  Locks.Clear();
  EXPECT_EQ(Locks.RowCount(), 0);
}

}  // namespace
}  // namespace rowlocks_test
}  // namespace vxl
