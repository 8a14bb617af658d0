#include "model/vxlrowlocks.h"

#include <algorithm>

#include "foundation/vxlcommon.h"

namespace vxl {

bool TVXLRowLocks::FindLock(int32_t RowID, int32_t& Index) const {
  // Rows appended one after another (a transaction's inserts) come past the
  // last lock: no search through the list.
  if (Locks_.empty() || Locks_.back().RowID < RowID) {
    Index = Count();
    return false;
  }
  int32_t Lo = 0;
  int32_t Hi = Count() - 1;
  while (Lo <= Hi) {
    const int32_t Mid = Lo + (Hi - Lo) / 2;
    const int32_t Found = Locks_[static_cast<size_t>(Mid)].RowID;
    if (Found == RowID) {
      Index = Mid;
      return true;
    }
    if (Found < RowID)
      Lo = Mid + 1;
    else
      Hi = Mid - 1;
  }
  Index = Lo;
  return false;
}

bool TVXLRowLocks::AddLock(const void* Owner, int32_t RowID, uint8_t Flag) {
  int32_t Index = 0;
  if (!FindLock(RowID, Index)) InsertLock(Index, Owner, Flag, RowID);
  return true;
}

TVXLRowLock& TVXLRowLocks::InsertLock(int32_t Index, const void* Owner, uint8_t Flag, int32_t RowID) {
  // Doubling keeps a transaction that locks a million new rows linear: a
  // fixed step would copy the whole list every 128 inserts.
  if (Count() + 1 > Capacity()) SetCapacity(std::max(Count() + 1, 2 * Capacity()));
  if (Index < 0) Index = 0;
  if (Index > Count()) Index = Count();
  return *Locks_.insert(Locks_.begin() + Index, TVXLRowLock{RowID, Owner, Flag});
}

void TVXLRowLocks::DeleteLock(int32_t Index) {
  if (Index < 0 || Index >= Count()) return;
  Locks_.erase(Locks_.begin() + Index);
}

void TVXLRowLocks::RemoveLock(int32_t RowID) {
  int32_t Index = 0;
  if (FindLock(RowID, Index)) DeleteLock(Index);
}

void TVXLRowLocks::SetCapacity(int32_t Count) {
  if (Count < 0) Count = 0;
  const int32_t Wanted = RoundUpToMultiple(Count, Increment);
  if (Wanted > Capacity()) Locks_.reserve(static_cast<size_t>(Wanted));
}

}  // namespace vxl
