// The sorted list of row locks that a cursor and a table manager keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vxl {

// One row lock, or a run of them: the rows RowID .. RowID + Count - 1, a
// flag the holder gives them and the object that holds them (not owned;
// only compared). Runs come only from AppendLock: a transaction that
// appends a million rows keeps a handful of entries, not one per row.
struct TVXLRowLock {
  int32_t RowID = 0;
  uint8_t Flag = 0;
  const void* Owner = nullptr;
  int32_t Count = 1;
  int32_t LastRowID() const { return RowID + (Count - 1); }
};

// Row locks sorted by row ID ascending, each row at most once, found by
// binary search. An entry holds one row (AddLock, InsertLock) or a run of
// neighbouring rows of one owner and flag (AppendLock). The array's
// capacity is a multiple of 128 entries; an insert into a full list
// doubles it. It keeps its capacity on Clear.
// One cursor or table manager uses it, one thread at a time.
class TVXLRowLocks {
 public:
  static constexpr int32_t Increment = 128;

  TVXLRowLocks() = default;

  // Entries (a run counts once).
  int32_t Count() const { return static_cast<int32_t>(Locks_.size()); }
  // Rows locked, every row of every run.
  int64_t RowCount() const { return Rows_; }
  int32_t Capacity() const { return static_cast<int32_t>(Locks_.capacity()); }
  // The lock at Index, 0 <= Index < Count.
  const TVXLRowLock& Lock(int32_t Index) const { return Locks_[static_cast<size_t>(Index)]; }

  // True with Index at the entry that holds RowID; else False with Index at
  // the insertion point (the first entry of a larger row ID, or Count).
  bool FindLock(int32_t RowID, int32_t& Index) const;
  // Locks RowID for Owner with Flag unless it is locked already (the
  // existing lock is then kept as it is). True in both cases.
  bool AddLock(const void* Owner, int32_t RowID, uint8_t Flag);
  // As AddLock, but a row that follows an entry of the same owner and flag
  // joins it as one run.
  void AppendLock(const void* Owner, int32_t RowID, uint8_t Flag);
  // Stores a new lock at Index (0 .. Count), moving the later ones up. The
  // caller keeps the order (Index from FindLock). The reference is valid
  // until the list changes.
  TVXLRowLock& InsertLock(int32_t Index, const void* Owner, uint8_t Flag, int32_t RowID);
  // Drops the entry at Index, every row of a run. Index outside
  // 0 .. Count - 1 changes nothing.
  void DeleteLock(int32_t Index);
  // Drops RowID's lock alone; a run it lies in keeps its other rows.
  void RemoveLock(int32_t RowID);
  void Clear() {
    Locks_.clear();
    Rows_ = 0;
  }
  // Capacity for at least Count locks, rounded up to a multiple of 128.
  void SetCapacity(int32_t Count);
  // One step of 128 more.
  void Grow() { SetCapacity(Capacity() + Increment); }

 private:
  std::vector<TVXLRowLock> Locks_;
  int64_t Rows_ = 0;
};

}  // namespace vxl
