// The lock manager: one lock file per folder, session slots and object locks.
//
// Sessions of one process and of several processes that share a folder (the
// configuration folder, a database folder) coordinate through the byte-range
// locks of one lock file there. The file's only data are the change
// counters at its start (vxlchangecounters.h); the locked ranges do not
// depend on them:
//   - bytes 0 .. 4095 are the session slots: slot n is byte n - 1, held by a
//     session as long as its lock manager is open;
//   - above them each lockable object owns regions per lock kind (its
//     GetLockOffset and GetLockLength). A shared lock (ltShared, ltRead) is
//     the one byte Offset + Slot - 1 of its region, so every session can hold
//     it together; an exclusive lock (ltExclusive, ltWrite, ltTransaction) is
//     the whole region and succeeds only when no session holds a byte of it.
//
// The file layer arbitrates: between the sessions of one process by the
// file's own lock list (each manager has a stream of its own), between
// processes by the system's lock, so both conflict alike. A lock that is held
// elsewhere is waited for as long as the object's retries and the wait
// between them add up to; the waiter sleeps until the holder lets go (the
// file layer's LockRangeWait), so a lock released in the middle of a wait is
// taken at once, and a waiting session makes no attempts meanwhile. There is
// no deadlock detection: a lock not had within its wait raises the object's
// error 300.
//
// One manager serves one session and is used by one thread at a time (its
// session's request lock); it holds no lock of its own.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "foundation/vxlchangecounters.h"
#include "foundation/vxlfilemgr.h"
#include "foundation/vxllockable.h"

namespace vxl {

// The number of session slots of a lock file (slot n is byte n - 1).
inline constexpr int32_t MaxSessionSlots = 4096;

// Spends the waits of one lock request polling: pauses that start short
// (FirstPause) and double up to MaxPause, an attempt after each. A holder
// that lets go a little after the wait began is followed within about one
// pause instead of a whole wait, while a long wait costs a few thousand
// attempts a second at most. One object serves one request (the pause
// keeps growing across its waits); no allocation, no lock of its own.
class TVXLLockPoll {
 public:
  using TClock = std::chrono::steady_clock;
  static constexpr std::chrono::microseconds FirstPause{25};
  static constexpr std::chrono::microseconds MaxPause{1000};

  // Polls Attempt until it succeeds (True) or Period has passed (False);
  // the last attempt comes no later than the end of the period, and none
  // after it (the caller makes its own attempt then).
  template <typename TAttempt>
  bool Wait(std::chrono::microseconds Period, TAttempt Attempt) {
    const TClock::time_point End = TClock::now() + Period;
    for (;;) {
      const TClock::time_point Now = TClock::now();
      if (Now >= End) return false;
      std::this_thread::sleep_for(std::min<TClock::duration>(Pause_, End - Now));
      if (TClock::now() >= End) return false;
      if (Attempt()) return true;
      Pause_ = std::min(Pause_ * 2, MaxPause);
    }
  }

 private:
  std::chrono::microseconds Pause_ = FirstPause;
};

class TVXLLockManager {
 public:
  // Owner is the object whose folder the lock file serves (the configuration
  // or a database's catalog); it decides read-only and temporary mode and
  // is made read-only when the lock file cannot be written. Owner and
  // FileManager are not owned and must outlive the manager.
  TVXLLockManager(TVXLLockableObject& Owner, TVXLFileManager& FileManager);
  TVXLLockManager(const TVXLLockManager&) = delete;
  TVXLLockManager& operator=(const TVXLLockManager&) = delete;
  // Close. Virtual calls made from here reach this class's operations only:
  // a subclass that overrides the file or slot operations closes itself in
  // its own destructor.
  virtual ~TVXLLockManager();

  // ---- Operations a subclass may replace.
  // The lock file's path: here the bare LockFileName; the session layer's
  // managers give the folder followed by "/" and LockFileName.
  virtual std::string GetLockFileName();
  // Opens the lock file, creating it when missing; nothing for a temporary
  // Owner. A file that cannot be created makes the Owner read-only (no lock
  // file, no locks) only when its folder is read-only; any other failure,
  // and a file that cannot be opened, raises 600. An Owner becomes
  // read-only also when the file exists but can only be read.
  virtual void OpenLockFile();
  // Frees the stream, which closes the file and releases every range it
  // still holds.
  virtual void CloseLockFile();
  // One attempt on byte Slot - 1; True at once for a read-only or temporary
  // Owner. False without a lock file.
  virtual bool LockSessionSlot(int32_t Slot);
  virtual bool UnlockSessionSlot(int32_t Slot);
  // The byte Offset + SessionSlot - 1 of Obj's region for LockType (locking
  // retries, unlocking makes one attempt), or the whole region. True at
  // once, touching nothing, when the Owner is read-only or temporary or Obj
  // is temporary or session-temporary.
  virtual bool LockShared(TVXLLockableObject& Obj, TVXLLockType LockType);
  virtual bool UnlockShared(TVXLLockableObject& Obj, TVXLLockType LockType);
  virtual bool LockExclusive(TVXLLockableObject& Obj, TVXLLockType LockType);
  virtual bool UnlockExclusive(TVXLLockableObject& Obj, TVXLLockType LockType);

  // ---- Life cycle.
  // When not open: opens the lock file, takes a slot (a free one from 1
  // up when SessionSlot is 0, else the kept or given one again) and maps the
  // change counters. When no slot can be had (all 4,096 held, or the kept
  // one is held elsewhere) the Owner's error 300 is raised; when the
  // counters find the disk full, the disk-full error. On any error the file
  // is closed again and the manager stays closed.
  void Open();
  // When open: releases the slot and closes the file. SessionSlot is kept,
  // so a later Open takes the same slot.
  void Close();
  // Closes the manager and deletes its lock file unless the Owner is
  // read-only or temporary. The file layer deletes only a file no one else
  // has open (it probes for the exclusive sharing lock first), so a lock
  // file another session or process still uses stays. Never raises.
  void DeleteLockFile();

  // ---- Object locks: the entry points of every other layer.
  // Takes LockType on Obj and records it in Obj's HeldLocks. True when this
  // call took the lock; False when nothing had to be done (the kind is
  // already covered, Obj is read-only for ltRead, ltWrite and
  // ltTransaction, or the kind is ltNone). A lock that cannot be had, or a
  // shared one asked while the exclusive one is held, raises Obj's error
  // 300 and records nothing. ltTransaction saves Obj's lock state first, so
  // that nested transaction locks take the region once; a failed one drops
  // that saved state again.
  bool Lock(TVXLLockableObject& Obj, TVXLLockType LockType);
  // Releases what Lock took. ltTransaction releases the region only when
  // the saved state lacks the transaction bit (the outermost Unlock) and
  // then drops the saved state. A release the file refuses raises Obj's
  // error 301 and leaves the bit set.
  void Unlock(TVXLLockableObject& Obj, TVXLLockType LockType);

  // ---- State.
  // Changes the lock file's name while the manager is closed (ignored
  // while open).
  void SetLockFileName(const std::string& Name);
  const std::string& LockFileNameValue() const { return LockFileName_; }
  // The slot held while open, kept after Close; 0 until one was taken. The
  // session layer gives its database lock managers the slot of the
  // configuration's before opening them (ignored while open).
  int32_t GetSessionSlot() const { return SessionSlot_; }
  void SetSessionSlot(int32_t Slot);
  bool IsOpened() const { return Opened_; }
  TVXLLockableObject& GetOwner() const { return Owner_; }
  // When set, a lock wait also ends (unsuccessful) soon after the flag is:
  // the owning session's stop request (see TVXLFile::LockRangeWait).
  const std::atomic<bool>* StopFlag = nullptr;
  TVXLFileManager& GetFileManager() const { return FileManager_; }
  // The open lock file; nullptr while closed, for a temporary Owner, or
  // when the Owner was made read-only for want of a lock file.
  TVXLFileStream* GetLockFile() const { return LockFile_.get(); }
  // The change counters of the lock file (vxlchangecounters.h) as this
  // session maps them; nullptr while closed, without a lock file, or where
  // they cannot be mapped (readers then check the files themselves).
  const TVXLChangeCounters* GetChangeCounters() const { return Counters_.get(); }
  // Changes every time the lock file is let go: counters seen before may
  // have started over since (the file deleted and made anew).
  uint64_t GetLockFileGeneration() const { return LockFileGeneration_; }
  // Advances counter Number (an object's lock number) before the object's
  // files change: through the mapping, or else through the file itself, so
  // that sessions with a mapping see the change all the same. The caller
  // holds the object's write lock. Before: the value before. False when
  // there is no lock file that could be written.
  bool BumpChangeCounter(int32_t Number, uint64_t& Before);
  // Advances the counter of every object and the owner's (not the
  // journal's, which its lock holder keeps): for a change made under none
  // of their locks that may touch any of their files (a replay of a dead
  // writer's commit). Without a mapping only the owner's moves: no reader
  // trusts a cache by an object's counter then.
  void BumpAllChangeCounters();
  // How long the last request that found its range held was allowed to
  // wait, in milliseconds (its retries times their wait, bounded); 0 before
  // any. A test checks the budget by it instead of by a clock.
  uint64_t GetLastWaitMs() const { return LastWaitMs_; }
  // When above 0, no request waits longer than this many milliseconds,
  // whatever its object's retries allow (a caller that must not wait long
  // sets it for one request).
  uint64_t WaitCapMs = 0;
  // Obj's LockType is held in the lock file itself, so that every other
  // session and process finds it there: recorded as held, and not one of
  // the locks that are granted without touching a file (read-only or
  // temporary Owner or Obj, no lock file).
  bool HoldsInLockFile(const TVXLLockableObject& Obj, TVXLLockType LockType) const {
    return LockFile_ != nullptr && !SkipsLocks(Obj) && (Obj.HeldLocks & LockTypeBit(LockType)) != 0;
  }

  // For its lifetime, the unlocks of this manager reach the lock file's
  // storage together when the scope ends (TVXLFileStream::BeginUnlockBatch):
  // the locks a statement or a walk lets go at one moment, one table after
  // another, cost one system call rather than one each. Within the process
  // each unlock takes effect at once; other processes find the ranges held
  // until the scope ends, so it spans a run of unlocks and nothing else
  // (no wait, no user code). Nothing without a lock file; a lock file
  // closed meanwhile has released everything already.
  class TUnlockBatch {
   public:
    explicit TUnlockBatch(TVXLLockManager& Manager);
    ~TUnlockBatch();
    TUnlockBatch(const TUnlockBatch&) = delete;
    TUnlockBatch& operator=(const TUnlockBatch&) = delete;

   private:
    TVXLLockManager& Manager_;
    TVXLFileStream* Stream_;
    uint64_t Generation_;
  };

 protected:
  // The Owner takes no locks at all: read-only or temporary.
  bool OwnerSkipsLocks() const { return Owner_.IsLockReadOnly() || Owner_.IsLockTemporary(); }
  // The four object operations do nothing for such Obj.
  bool SkipsLocks(const TVXLLockableObject& Obj) const {
    return OwnerSkipsLocks() || Obj.IsLockTemporary() || Obj.IsLockSessionTemporary();
  }
  // Locks the range at once or, held elsewhere, waits for it as long as
  // Obj's retries for LockType and the wait between them add up to,
  // sleeping until a holder lets go (TVXLFileStream::WaitRangeLock).
  bool LockRangeRetrying(TVXLLockableObject& Obj, TVXLLockType LockType, int64_t Offset, int64_t Length);
  // Takes the first slot from 1 whose byte can be locked; raises the
  // Owner's error 300 when none of the 4,096 can (SessionSlot is 0 then).
  void AcquireSessionSlot();
  bool SetRange(bool Locked, int64_t Offset, int64_t Length);
  // Maps the lock file's change counters when it can (after OpenLockFile).
  // Raises the disk-full error, naming the lock file, when the counters'
  // room cannot be reserved because the disk (or the quota) is full: mapped
  // without it, a counter's first store could kill the process instead.
  void MapChangeCounters();

 private:
  TVXLLockableObject& Owner_;
  TVXLFileManager& FileManager_;
  std::string LockFileName_ = "vxl.lock";
  std::unique_ptr<TVXLFileStream> LockFile_;
  // Counts the lock files closed, so that a batch begun on one never ends
  // on a later one.
  uint64_t LockFileGeneration_ = 0;
  std::unique_ptr<TVXLChangeCounters> Counters_;
  // The lock file's descriptor when it is a file of the system (-1 else).
  int CounterFd_ = -1;
  int32_t SessionSlot_ = 0;
  uint64_t LastWaitMs_ = 0;
  bool Opened_ = false;
};

}  // namespace vxl
