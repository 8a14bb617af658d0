// The sorted list of row locks that a cursor and a table manager keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vxl {

// One row lock: the row, the object that holds the lock (not owned; only
// compared) and a flag the holder gives it.
struct TVXLRowLock {
  int32_t RowID = 0;
  const void* Owner = nullptr;
  uint8_t Flag = 0;
};

// Row locks sorted by row ID ascending, one per row, found by binary search.
// The array's capacity is a multiple of 128 entries; an insert into a full
// list doubles it. It keeps its capacity on Clear.
// One cursor or table manager uses it, one thread at a time.
class TVXLRowLocks {
 public:
  static constexpr int32_t Increment = 128;

  TVXLRowLocks() = default;

  int32_t Count() const { return static_cast<int32_t>(Locks_.size()); }
  int32_t Capacity() const { return static_cast<int32_t>(Locks_.capacity()); }
  // The lock at Index, 0 <= Index < Count.
  const TVXLRowLock& Lock(int32_t Index) const { return Locks_[static_cast<size_t>(Index)]; }

  // True with Index at the lock of RowID; else False with Index at the
  // insertion point (the first lock of a larger row ID, or Count).
  bool FindLock(int32_t RowID, int32_t& Index) const;
  // Locks RowID for Owner with Flag unless it is locked already (the
  // existing lock is then kept as it is). True in both cases.
  bool AddLock(const void* Owner, int32_t RowID, uint8_t Flag);
  // Stores a new lock at Index (0 .. Count), moving the later ones up. The
  // caller keeps the order (Index from FindLock). The reference is valid
  // until the list changes.
  TVXLRowLock& InsertLock(int32_t Index, const void* Owner, uint8_t Flag, int32_t RowID);
  // Index outside 0 .. Count - 1 changes nothing.
  void DeleteLock(int32_t Index);
  void RemoveLock(int32_t RowID);
  void Clear() { Locks_.clear(); }
  // Capacity for at least Count locks, rounded up to a multiple of 128.
  void SetCapacity(int32_t Count);
  // One step of 128 more.
  void Grow() { SetCapacity(Capacity() + Increment); }

 private:
  std::vector<TVXLRowLock> Locks_;
};

}  // namespace vxl
