#include "model/vxlrowlocks.h"

#include <algorithm>

#include "foundation/vxlcommon.h"

namespace vxl {

bool TVXLRowLocks::FindLock(int32_t RowID, int32_t& Index) const {
  // Rows appended one after another (a transaction's inserts) come past the
  // last lock: no search through the list.
  if (Locks_.empty() || Locks_.back().LastRowID() < RowID) {
    Index = Count();
    return false;
  }
  // The first entry that starts past RowID; the one before it is the only
  // one that can hold RowID.
  int32_t Lo = 0;
  int32_t Hi = Count();
  while (Lo < Hi) {
    const int32_t Mid = Lo + (Hi - Lo) / 2;
    if (Locks_[static_cast<size_t>(Mid)].RowID <= RowID)
      Lo = Mid + 1;
    else
      Hi = Mid;
  }
  if (Lo > 0 && Locks_[static_cast<size_t>(Lo - 1)].LastRowID() >= RowID) {
    Index = Lo - 1;
    return true;
  }
  Index = Lo;
  return false;
}

bool TVXLRowLocks::AddLock(const void* Owner, int32_t RowID, uint8_t Flag) {
  int32_t Index = 0;
  if (!FindLock(RowID, Index)) InsertLock(Index, Owner, Flag, RowID);
  return true;
}

void TVXLRowLocks::AppendLock(const void* Owner, int32_t RowID, uint8_t Flag) {
  int32_t Index = 0;
  if (FindLock(RowID, Index)) return;
  if (Index > 0) {
    TVXLRowLock& Before = Locks_[static_cast<size_t>(Index - 1)];
    if (Before.Owner == Owner && Before.Flag == Flag && Before.LastRowID() == RowID - 1) {
      ++Before.Count;
      ++Rows_;
      return;
    }
  }
  InsertLock(Index, Owner, Flag, RowID);
}

TVXLRowLock& TVXLRowLocks::InsertLock(int32_t Index, const void* Owner, uint8_t Flag, int32_t RowID) {
  // Doubling keeps a transaction that locks a million new rows linear: a
  // fixed step would copy the whole list every 128 inserts.
  if (Count() + 1 > Capacity()) SetCapacity(std::max(Count() + 1, 2 * Capacity()));
  if (Index < 0) Index = 0;
  ++Rows_;
  if (Index >= Count()) return Locks_.emplace_back(TVXLRowLock{RowID, Flag, Owner});
  return *Locks_.insert(Locks_.begin() + Index, TVXLRowLock{RowID, Flag, Owner});
}

void TVXLRowLocks::DeleteLock(int32_t Index) {
  if (Index < 0 || Index >= Count()) return;
  Rows_ -= Locks_[static_cast<size_t>(Index)].Count;
  Locks_.erase(Locks_.begin() + Index);
}

void TVXLRowLocks::RemoveLock(int32_t RowID) {
  int32_t Index = 0;
  if (!FindLock(RowID, Index)) return;
  TVXLRowLock& Run = Locks_[static_cast<size_t>(Index)];
  if (Run.Count == 1) {
    DeleteLock(Index);
    return;
  }
  --Rows_;
  if (RowID == Run.RowID) {
    ++Run.RowID;
    --Run.Count;
  } else if (RowID == Run.LastRowID()) {
    --Run.Count;
  } else {
    // The rows after RowID become a run of their own.
    TVXLRowLock After = Run;
    After.RowID = RowID + 1;
    After.Count = Run.LastRowID() - RowID;
    Run.Count = RowID - Run.RowID;
    if (Count() + 1 > Capacity()) SetCapacity(std::max(Count() + 1, 2 * Capacity()));
    Locks_.insert(Locks_.begin() + Index + 1, After);
  }
}

void TVXLRowLocks::SetCapacity(int32_t Count) {
  if (Count < 0) Count = 0;
  const int32_t Wanted = RoundUpToMultiple(Count, Increment);
  if (Wanted > Capacity()) Locks_.reserve(static_cast<size_t>(Wanted));
}

}  // namespace vxl
