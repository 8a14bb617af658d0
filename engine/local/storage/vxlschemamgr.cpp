// Schema object managers and their sorted lists.
#include <algorithm>
#include <atomic>

#include "foundation/vxlcommon.h"
#include "foundation/vxlstring.h"
#include "local/storage/vxltablemgr.h"
#include "model/vxlschema.h"

namespace vxl {

namespace {

// Another session's thread reads Opened for a lock or statistics snapshot
// (as one atomic load) while this session opens and closes.
void StoreOpened(bool& Opened, bool Value) { std::atomic_ref<bool>(Opened).store(Value, std::memory_order_relaxed); }

}  // namespace

// Orders by schema name first, then by object name; an object without a schema compares with an
// empty schema name. The managers' lists are sorted by this order and searched by it, so a change
// of either name while an object is listed would break Find.
int32_t CompareSchemaObjects(const TVXLConfigObject& A, const TVXLConfigObject& B) {
  const TVXLSchema* SA = GetObjectSchema(&A);
  const TVXLSchema* SB = GetObjectSchema(&B);
  const int32_t S = CompareText(SA ? SA->GetName() : std::string(), SB ? SB->GetName() : std::string());
  if (S != 0) return S;
  return CompareText(A.GetName(), B.GetName());
}

// ---------------------------------------------------------------------------
// Manager

TVXLSchemaObjectManager::TVXLSchemaObjectManager(TVXLTableDatabase& ADatabaseManager,
                                                 TVXLSchemaObjectManagers* AManagers,
                                                 TVXLPrivilegedSchemaObject& ASchemaObject)
    : DatabaseManager(ADatabaseManager),
      Managers(AManagers),
      SchemaObject(ASchemaObject),
      Evaluator(ADatabaseManager.GetSession().GetEvaluator()) {
  ADatabaseManager.SetContextDatabase(EvaluatorContext);
}

// The manager owns its schema object only while FreeObjectOnClose is set; otherwise the object
// outlives it.
TVXLSchemaObjectManager::~TVXLSchemaObjectManager() {
  if (FreeObjectOnClose) delete &SchemaObject;
}

TVXLTableSession& TVXLSchemaObjectManager::GetSession() const { return DatabaseManager.GetSession(); }

// With Force set, Close ignores both OpenCount and KeepOpen, so the object closes however many
// users are still counted.
void TVXLSchemaObjectManager::ForceClose() {
  KeepOpen = false;
  Close(true);
}

// Opens on first use and counts users after that. A call made from within DoOpen or DoReopen
// returns at once and is not counted. Open, Open, Close, Close takes OpenCount through 1, 2, 1, 0;
// if KeepOpen is set the object then stays opened, and the next Open outside a transaction runs
// DoReopen instead of DoOpen.
void TVXLSchemaObjectManager::Open() {
  if (InOpen) return;
  InOpen = true;
  try {
    if (!Opened) {
      try {
        DoOpen();
      } catch (...) {
        // DoClose clears up what a partial DoOpen left behind. Its own errors are swallowed so
        // that the caller gets the error that made the open fail.
        try {
          DoClose();
        } catch (...) {
        }
        StoreOpened(Opened, false);
        throw;
      }
      KeepOpen = GetKeepOpen();
      // Called before a transaction forces KeepOpen on, so that SaveKeepOpen sees the value
      // GetKeepOpen gave and not the forced one.
      SaveKeepOpen();
      if (InTransaction()) KeepOpen = true;
      StoreOpened(Opened, true);
    } else if (OpenCount == 0 && !InTransaction()) {
      DoReopen();
      KeepOpen = KeepOpen && !HoldsLock(ltExclusive);
      SaveKeepOpen();
    }
    ++OpenCount;
  } catch (...) {
    InOpen = false;
    throw;
  }
  InOpen = false;
}

void TVXLSchemaObjectManager::Unprepare() {
  if (Opened) DoUnprepare();
}

// Gives back one use, and closes the object when none is left and KeepOpen is clear. A kept object
// that falls to 0 outside a transaction is only unprepared.
void TVXLSchemaObjectManager::Close(bool Force) {
  if (InClose) return;
  InClose = true;
  {
  // The inner scope ends before the Remove below, so the guard resets InClose while this manager
  // still exists. Widening the scope would make it write to freed memory.
  struct TGuard {
    bool& Flag;
    ~TGuard() { Flag = false; }
  } Guard{InClose};
  if (Opened) {
    if (!Force && OpenCount > 0) --OpenCount;
    if (Force || (OpenCount == 0 && !KeepOpen)) {
      auto Finish = [this] {
        OpenCount = 0;
        StoreOpened(Opened, false);
      };
      try {
        DoUnprepare();
        // Set only while DoClose runs, and only for an unforced close; the guard clears it even
        // when DoClose raises.
        KeepWarmOnClose = !Force;
        struct TResetKeep {
          bool& Flag;
          ~TResetKeep() { Flag = false; }
        } ResetKeep{KeepWarmOnClose};
        DoClose();
        if (HoldsLock(ltExclusive))
          Unlock(ltExclusive);
        else
          Unlock(ltShared);
      } catch (...) {
        Finish();
        throw;
      }
      Finish();
    } else if (OpenCount == 0 && !InTransaction()) {
      DoUnprepare();
    }
  }
  }
  if (!Opened && FreeObjectOnClose && SchemaObject.IsStateBitSet(3) && Managers)
    Managers->Remove(SchemaObject);  // frees this manager and its object; nothing may follow
}

void TVXLSchemaObjectManager::CheckPrivilege(TVXLPrivilegeType Privilege, const std::string& OperationText) {
  GetSession().CheckPrivilege(SchemaObject, Privilege, OperationText);
}

// True is what Acquire takes as its sign to unlock again after a failed open, so ltNone answers
// False.
bool TVXLSchemaObjectManager::Lock(TVXLLockType LockType) {
  if (LockType == ltNone) return false;
  TVXLLockManager& LM = DatabaseManager.GetLockManager();
  // An unused object that is merely kept open may still hold its shared lock. That lock is given
  // up before the exclusive one is requested, and SharedLockLeaving runs while it is still held.
  if (LockType == ltExclusive && KeepOpen && OpenCount == 0 && HoldsLock(ltShared)) {
    SharedLockLeaving();
    LM.Unlock(SchemaObject, ltShared);
  }
  return LM.Lock(SchemaObject, LockType);
}

void TVXLSchemaObjectManager::Unlock(TVXLLockType LockType) {
  if (LockType == ltNone) return;
  DatabaseManager.GetLockManager().Unlock(SchemaObject, LockType);
}

// ---------------------------------------------------------------------------
// Lists

TVXLSchemaObjectManagers::TVXLSchemaObjectManagers(TVXLTableDatabase& ADatabaseManager)
    : DatabaseManager_(ADatabaseManager) {}

TVXLSchemaObjectManagers::~TVXLSchemaObjectManagers() {
  while (!Items_.empty()) Items_.pop_back();
}

// Grows in whole steps and never shrinks: with a step of 8, a request for 11 reserves 16. A step
// below 1 counts as 1.
void TVXLSchemaObjectManagers::SetCapacity(int32_t N) {
  const int32_t Rounded = RoundUpToMultiple(N, std::max(1, GetCapacityStep()));
  if (Rounded > Capacity_) {
    Capacity_ = Rounded;
    Items_.reserve(static_cast<size_t>(Capacity_));
  }
}

// Binary search. On a miss, Index is where the object must be inserted to keep the order. In A, C,
// E a search for D ends at E with Last > 0 and gives 2; a search for F ends at E with Last < 0 and
// gives 3. In an empty list Last keeps its initial 1 and Index is 0.
bool TVXLSchemaObjectManagers::Find(const TVXLConfigObject& Object, int32_t& Index) const {
  int32_t Low = 0, High = Count() - 1, Mid = 0, Last = 1;
  while (Low <= High) {
    Mid = (Low + High) / 2;
    Last = CompareSchemaObjects(Items_[static_cast<size_t>(Mid)]->SchemaObject, Object);
    if (Last == 0) {
      Index = Mid;
      return true;
    }
    if (Last > 0)
      High = Mid - 1;
    else
      Low = Mid + 1;
  }
  Index = Mid;
  if (Last < 0 && Mid < Count()) ++Index;
  return false;
}

TVXLSchemaObjectManager& TVXLSchemaObjectManagers::FindOrAdd(TVXLPrivilegedSchemaObject& Object) {
  int32_t Index = 0;
  if (Find(Object, Index)) return *Items_[static_cast<size_t>(Index)];
  std::unique_ptr<TVXLSchemaObjectManager> New = CreateManager(Object);
  SetCapacity(Count() + 1);
  TVXLSchemaObjectManager* Result = New.get();
  std::lock_guard<std::recursive_mutex> Guard(DatabaseManager_.GetSession().SnapshotLock());
  Items_.insert(Items_.begin() + Index, std::move(New));
  return *Result;
}

// Takes over the manager. If the list already has one for the same object, that one is returned
// and the manager passed in is destroyed, so callers must go on with the returned reference.
TVXLSchemaObjectManager& TVXLSchemaObjectManagers::Add(std::unique_ptr<TVXLSchemaObjectManager> Manager) {
  int32_t Index = 0;
  if (Find(Manager->SchemaObject, Index)) return *Items_[static_cast<size_t>(Index)];
  SetCapacity(Count() + 1);
  TVXLSchemaObjectManager* Result = Manager.get();
  Items_.insert(Items_.begin() + Index, std::move(Manager));
  return *Result;
}

// Locks first, then opens; each successful call needs a matching Close. A manager that is in the
// middle of opening is returned as it is, with no lock taken and no use counted.
TVXLSchemaObjectManager& TVXLSchemaObjectManagers::Acquire(TVXLPrivilegedSchemaObject& Object,
                                                           TVXLLockType OpenLockType) {
  TVXLSchemaObjectManager& M = FindOrAdd(Object);
  if (M.InOpen) return M;
  const bool Locked = M.Lock(OpenLockType);
  try {
    M.Open();
  } catch (...) {
    if (Locked) {
      try {
        M.Unlock(OpenLockType);
      } catch (...) {
      }
    }
    throw;
  }
  return M;
}

// The entry leaves the list before it is closed. ForceClose can call Remove for the same object
// again, and that call then finds nothing, which ends the recursion. Errors of the close are
// swallowed, and the manager is freed on return.
void TVXLSchemaObjectManagers::Delete(int32_t Index) {
  std::unique_ptr<TVXLSchemaObjectManager> M;
  {
    std::lock_guard<std::recursive_mutex> Guard(DatabaseManager_.GetSession().SnapshotLock());
    M = std::move(Items_[static_cast<size_t>(Index)]);
    Items_.erase(Items_.begin() + Index);
  }
  try {
    M->ForceClose();
  } catch (...) {
  }
}

void TVXLSchemaObjectManagers::Remove(const TVXLConfigObject& Object) {
  int32_t Index = 0;
  if (Find(Object, Index)) Delete(Index);
}

void TVXLSchemaObjectManagers::UnprepareAll() {
  for (auto& M : Items_) M->Unprepare();
}

void TVXLSchemaObjectManagers::CloseUnused() {
  // Walks by index because Close can remove the manager from Items_, which would invalidate an
  // iterator.
  for (size_t I = 0; I < Items_.size(); ++I) {
    TVXLSchemaObjectManager* M = Items_[I].get();
    if (!M->KeepOpen && M->OpenCount == 0) M->Close(false);
  }
}

void TVXLSchemaObjectManagers::CloseAll() {
  for (size_t I = 0; I < Items_.size(); ++I) {
    TVXLSchemaObjectManager* M = Items_[I].get();
    // Clearing KeepOpen lets the unforced Close go through at OpenCount 1 or 0. A manager with a
    // count of 2 drops to 1 and closes at its next Close.
    M->KeepOpen = false;
    M->Close(false);
  }
}

}  // namespace vxl
