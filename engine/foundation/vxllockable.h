// Lock kinds and the lockable-object interface.
//
// Sessions of one process and of several processes coordinate through byte
// ranges of one lock file per folder (see vxllockmgr.h). The objects that are
// locked there (the configuration, the log, users, jobs, stores, databases,
// catalogs, tables, views, routines) answer the questions below: which bytes
// each lock kind takes, how often and how long to retry, which kinds this
// process holds on the object, and how a failure is worded. The configuration
// and catalog objects implement it; the foundation never depends on them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace vxl {

enum TVXLLockType : uint8_t {
  ltNone = 0,
  ltShared = 1,
  ltExclusive = 2,
  ltRead = 3,
  ltWrite = 4,
  ltTransaction = 5,
};

// "none", "shared", "exclusive", "read", "write", "transaction"; "none" for
// any value outside the enumeration.
const char* GetLockTypeWord(TVXLLockType LockType);

// The bit of a lock kind in HeldLocks: 1 shared, 2 exclusive, 4 read,
// 8 write, 16 transaction; 0 for ltNone and anything else.
constexpr uint8_t LockTypeBit(TVXLLockType LockType) {
  return (LockType >= ltShared && LockType <= ltTransaction) ? uint8_t(1u << (LockType - 1)) : 0;
}

// What the lock manager asks of a locked object. HeldLocks and the lock-state
// stack record the locks the whole process holds on the object; they are not
// guarded here: one thread works on an object's locks at a time (its session's
// request lock serialises them).
class TVXLLockableObject {
 public:
  virtual ~TVXLLockableObject() = default;

  // First byte and length of the object's region for a lock kind; offset 0
  // and length 0 for kinds the object does not lock.
  virtual uint32_t GetLockOffset(TVXLLockType LockType) const = 0;
  virtual uint32_t GetLockLength(TVXLLockType LockType) const = 0;
  // Attempts after the first before a lock fails, and the wait between them.
  virtual uint32_t GetLockRetryCount(TVXLLockType LockType) const = 0;
  virtual uint32_t GetLockRetryWait(TVXLLockType LockType) const = 0;

  // Records that this process took or released a kind (kinds 1 to 5; other
  // values change nothing). Virtual so that an object can extend the record
  // to objects that share its locks.
  // The record is stored as one atomic byte (its one writer needs no
  // read-modify-write): another session's thread reads it for a lock
  // snapshot while this one works.
  virtual void SetLockHeld(TVXLLockType LockType) { StoreHeldLocks(HeldLocks | LockTypeBit(LockType)); }
  virtual void ClearLockHeld(TVXLLockType LockType) { StoreHeldLocks(HeldLocks & uint8_t(~LockTypeBit(LockType))); }

  // Saves HeldLocks on the lock-state stack; PopLockState drops the top entry
  // (nothing on an empty stack). Nested transaction locks rely on these: the
  // region is released only when the saved state lacks the transaction bit.
  // The stack grows as deep as the nesting goes.
  virtual void PushLockState() { LockStateStack.push_back(HeldLocks); }
  virtual void PopLockState() {
    if (!LockStateStack.empty()) LockStateStack.pop_back();
  }
  // The top entry of the stack; 0 when it is empty.
  uint8_t GetSavedLockState() const { return LockStateStack.empty() ? 0 : LockStateStack.back(); }
  int32_t GetLockStateDepth() const { return static_cast<int32_t>(LockStateStack.size()); }

  // Raise error 300 "Cannot lock the %s %s for %s access" and 301 "Cannot
  // unlock the %s %s for %s access" with the object's kind word, its name and
  // the lock kind's word. They never return.
  [[noreturn]] virtual void RaiseLockError(TVXLLockType LockType) = 0;
  [[noreturn]] virtual void RaiseUnlockError(TVXLLockType LockType) = 0;

  // The object's kind word and name, for the messages of those who lock it
  // (the log's "file is read-only" error). "object" and empty here.
  virtual std::string GetLockObjectKind() const { return "object"; }
  virtual std::string GetLockObjectName() const { return std::string(); }

  // A read-only object takes no read, write or transaction locks; temporary
  // and session-temporary objects take none at all. The lock manager makes
  // its owner read-only when the lock file cannot be written.
  virtual bool IsLockReadOnly() const = 0;
  virtual void SetLockReadOnly(bool Value) = 0;
  virtual bool IsLockTemporary() const = 0;
  virtual bool IsLockSessionTemporary() const = 0;
  // The object's change counter in its lock file (vxlchangecounters.h), 0
  // for none. The lock manager advances it whenever it takes the object's
  // exclusive lock: whatever the holder then does to the object's files
  // (replacing, renaming, writing them in place without a commit), a
  // session that kept them open unused finds the counter moved and looks
  // at them again.
  virtual int32_t GetChangeCounterNumber() const { return 0; }

  uint8_t HeldLocks = 0;

 protected:
  std::vector<uint8_t> LockStateStack;

 private:
  void StoreHeldLocks(uint8_t Value) { std::atomic_ref<uint8_t>(HeldLocks).store(Value, std::memory_order_relaxed); }
};

}  // namespace vxl
