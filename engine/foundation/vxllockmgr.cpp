#include "foundation/vxllockmgr.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "foundation/vxlerror.h"
#include "foundation/vxlosfilemgr.h"

namespace vxl {

namespace {

// Rounds of "exists? create : open" before a failure is final: a file that
// another session deletes or creates between the test and the call moves
// the decision to the other branch.
constexpr int32_t MaxOpenRounds = 4;

constexpr uint8_t SharedBit = LockTypeBit(ltShared);
constexpr uint8_t ExclusiveBit = LockTypeBit(ltExclusive);
constexpr uint8_t ReadBit = LockTypeBit(ltRead);
constexpr uint8_t WriteBit = LockTypeBit(ltWrite);
constexpr uint8_t TransactionBit = LockTypeBit(ltTransaction);

// The folder whose permissions decide whether a file named Name can be
// created: the part before the last "/" ("/" for a file in the root), or
// the working folder (empty) for a bare name.
std::string FolderOf(const std::string& Name) {
  if (Name.find(PathDelimiter) == std::string::npos) return std::string();
  const std::string Dir = ExtractFileDir(Name);
  return Dir.empty() ? std::string(1, PathDelimiter) : Dir;
}

}  // namespace

TVXLLockManager::TVXLLockManager(TVXLLockableObject& Owner, TVXLFileManager& FileManager)
    : Owner_(Owner), FileManager_(FileManager) {}

TVXLLockManager::~TVXLLockManager() {
  try {
    Close();
  } catch (const std::exception&) {
    // Closing frees the stream, which reports no failure; nothing can be
    // done about one here.
  }
}

std::string TVXLLockManager::GetLockFileName() { return LockFileName_; }

void TVXLLockManager::OpenLockFile() {
  if (Owner_.IsLockTemporary()) return;
  ++LockFileGeneration_;
  const std::string Name = GetLockFileName();
  for (int32_t Round = 1;; ++Round) {
    if (!FileManager_.FileExists(Name, true)) {
      try {
        // Another process may create the file between the test and this
        // call and map its counters at once: the file is never emptied.
        LockFile_ = FileManager_.CreateFile(Name, false, false, true, true);
        return;
      } catch (const EVXLException&) {
        // Only a folder that cannot be written means "work without locks";
        // any other failure must not pass for a lock that succeeds.
        if (FileManager_.IsDirectoryReadOnly(FolderOf(Name))) {
          Owner_.SetLockReadOnly(true);
          return;
        }
        if (Round >= MaxOpenRounds || !FileManager_.FileExists(Name, true)) throw;
        continue;
      }
    }
    try {
      LockFile_ = FileManager_.OpenFile(Name, false, false, true);
    } catch (const EVXLException&) {
      if (Round >= MaxOpenRounds || FileManager_.FileExists(Name, true)) throw;
      continue;
    }
    // A lock file that can only be read grants no locks: the folder is
    // used read-only.
    if (!Owner_.IsLockReadOnly() && LockFile_->IsReadOnly()) Owner_.SetLockReadOnly(true);
    return;
  }
}

void TVXLLockManager::CloseLockFile() {
  Counters_.reset();
  CounterFd_ = -1;
  LockFile_.reset();
  ++LockFileGeneration_;
}

TVXLLockManager::TUnlockBatch::TUnlockBatch(TVXLLockManager& Manager)
    : Manager_(Manager), Stream_(Manager.LockFile_.get()), Generation_(Manager.LockFileGeneration_) {
  if (Stream_) Stream_->BeginUnlockBatch();
}

TVXLLockManager::TUnlockBatch::~TUnlockBatch() {
  if (!Stream_ || Manager_.LockFileGeneration_ != Generation_ || Manager_.LockFile_.get() != Stream_) return;
  try {
    Stream_->EndUnlockBatch();
  } catch (...) {
  }
}

void TVXLLockManager::MapChangeCounters() {
  Counters_.reset();
  CounterFd_ = -1;
  if (!LockFile_ || OwnerSkipsLocks() || LockFile_->IsReadOnly()) return;
  const auto* OS = dynamic_cast<const TVXLOSFile*>(&LockFile_->GetFile().GetStorageFile());
  if (!OS || !OS->HasHandle()) return;
  CounterFd_ = OS->GetHandle();
  int NoRoom = 0;
  Counters_ = TVXLChangeCounters::Map(CounterFd_, &NoRoom);
  if (NoRoom != 0) RaiseWriteError(GetLockFileName(), NoRoom);
}

bool TVXLLockManager::BumpChangeCounter(int32_t Number, uint64_t& Before) {
  Before = 0;
  if (!TVXLChangeCounters::IsValidNumber(Number)) return false;
  if (Counters_) {
    Before = Counters_->Bump(Number);
    return true;
  }
  return TVXLChangeCounters::BumpInFile(CounterFd_, Number, Before);
}

void TVXLLockManager::BumpAllChangeCounters() {
  uint64_t Before = 0;
  if (!Counters_) {
    BumpChangeCounter(TVXLChangeCounters::OwnerNumber, Before);
    return;
  }
  for (int32_t Number = 1; Number <= TVXLChangeCounters::OwnerNumber; ++Number) Counters_->Bump(Number);
}

bool TVXLLockManager::SetRange(bool Locked, int64_t Offset, int64_t Length) {
  return LockFile_ != nullptr && LockFile_->SetRangeLock(Locked, Offset, Length);
}

bool TVXLLockManager::LockSessionSlot(int32_t Slot) {
  if (OwnerSkipsLocks()) return true;
  return SetRange(true, int64_t{Slot} - 1, 1);
}

bool TVXLLockManager::UnlockSessionSlot(int32_t Slot) {
  if (OwnerSkipsLocks()) return true;
  return SetRange(false, int64_t{Slot} - 1, 1);
}

bool TVXLLockManager::LockRangeRetrying(TVXLLockableObject& Obj, TVXLLockType LockType, int64_t Offset,
                                        int64_t Length) {
  // An object without a region for this kind cannot be locked: fail at once
  // rather than lock whatever bytes offset 0 names (the session slots) or
  // wait out the retries for nothing.
  if (Obj.GetLockLength(LockType) == 0) return false;
  if (SetRange(true, Offset, Length)) return true;
  if (LockFile_ == nullptr) return false;
  // The retries and their wait bound how long the request waits; it sleeps
  // until the holder lets go instead of trying again and again. Wide: a
  // count and wait near the top of their ranges must not wrap into a short
  // wait, and are held to a bound the clock can add.
  constexpr uint64_t LongestWaitMs = uint64_t{1} << 40;
  uint64_t WaitMs = std::min(
      LongestWaitMs, uint64_t{Obj.GetLockRetryCount(LockType)} * uint64_t{Obj.GetLockRetryWait(LockType)});
  if (WaitMs == 0) return false;
  if (WaitCapMs > 0 && WaitMs > WaitCapMs) WaitMs = WaitCapMs;
  LastWaitMs_ = WaitMs;
  return LockFile_->WaitRangeLock(Offset, Length, static_cast<int64_t>(WaitMs), StopFlag);
}

bool TVXLLockManager::LockShared(TVXLLockableObject& Obj, TVXLLockType LockType) {
  if (SkipsLocks(Obj)) return true;
  const int64_t Offset = int64_t{Obj.GetLockOffset(LockType)} + SessionSlot_ - 1;
  return LockRangeRetrying(Obj, LockType, Offset, 1);
}

bool TVXLLockManager::UnlockShared(TVXLLockableObject& Obj, TVXLLockType LockType) {
  if (SkipsLocks(Obj)) return true;
  return SetRange(false, int64_t{Obj.GetLockOffset(LockType)} + SessionSlot_ - 1, 1);
}

bool TVXLLockManager::LockExclusive(TVXLLockableObject& Obj, TVXLLockType LockType) {
  if (SkipsLocks(Obj)) return true;
  const int64_t Offset = Obj.GetLockOffset(LockType);
  const int64_t Length = Obj.GetLockLength(LockType);
  return LockRangeRetrying(Obj, LockType, Offset, Length);
}

bool TVXLLockManager::UnlockExclusive(TVXLLockableObject& Obj, TVXLLockType LockType) {
  if (SkipsLocks(Obj)) return true;
  return SetRange(false, Obj.GetLockOffset(LockType), Obj.GetLockLength(LockType));
}

void TVXLLockManager::AcquireSessionSlot() {
  for (int32_t Slot = 1; Slot <= MaxSessionSlots; ++Slot) {
    if (LockSessionSlot(Slot)) {
      SessionSlot_ = Slot;
      return;
    }
  }
  SessionSlot_ = 0;
  Owner_.RaiseLockError(ltShared);
}

void TVXLLockManager::Open() {
  if (Opened_) return;
  OpenLockFile();
  try {
    if (SessionSlot_ == 0)
      AcquireSessionSlot();
    else if (!LockSessionSlot(SessionSlot_))
      Owner_.RaiseLockError(ltShared);
    MapChangeCounters();
  } catch (...) {
    CloseLockFile();
    throw;
  }
  Opened_ = true;
}

void TVXLLockManager::Close() {
  if (!Opened_) return;
  UnlockSessionSlot(SessionSlot_);
  Counters_.reset();
  CounterFd_ = -1;
  CloseLockFile();
  Opened_ = false;
}

void TVXLLockManager::DeleteLockFile() {
  if (OwnerSkipsLocks()) return;
  try {
    Close();
    FileManager_.DeleteFile(GetLockFileName());
  } catch (const std::exception&) {
    // In use elsewhere, already gone or not deletable: the file stays.
  }
}

void TVXLLockManager::SetLockFileName(const std::string& Name) {
  if (!Opened_) LockFileName_ = Name;
}

void TVXLLockManager::SetSessionSlot(int32_t Slot) {
  if (!Opened_ && Slot >= 0 && Slot <= MaxSessionSlots) SessionSlot_ = Slot;
}

bool TVXLLockManager::Lock(TVXLLockableObject& Obj, TVXLLockType LockType) {
  const uint8_t Held = Obj.HeldLocks;
  switch (LockType) {
    case ltShared:
      if ((Held & SharedBit) != 0) return false;
      if ((Held & ExclusiveBit) != 0 || !LockShared(Obj, LockType)) Obj.RaiseLockError(LockType);
      break;
    case ltExclusive: {
      if ((Held & (ExclusiveBit | SharedBit)) != 0 || !LockExclusive(Obj, LockType)) Obj.RaiseLockError(LockType);
      // Advanced under the lock, so that every later reader of the counter
      // finds it moved (see GetChangeCounterNumber).
      uint64_t Before = 0;
      if (const int32_t Number = Obj.GetChangeCounterNumber(); Number != 0 && !SkipsLocks(Obj))
        BumpChangeCounter(Number, Before);
      break;
    }
    case ltRead:
      if ((Held & (ReadBit | WriteBit | TransactionBit | ExclusiveBit)) != 0 || Obj.IsLockReadOnly()) return false;
      if (!LockShared(Obj, LockType)) Obj.RaiseLockError(LockType);
      break;
    case ltWrite:
      if ((Held & (WriteBit | ExclusiveBit)) != 0 || Obj.IsLockReadOnly()) return false;
      if (!LockExclusive(Obj, LockType)) Obj.RaiseLockError(LockType);
      break;
    case ltTransaction: {
      // Every Lock (ltTransaction) has its saved entry, which the matching
      // Unlock drops; a lock that fails has no Unlock and drops it here.
      Obj.PushLockState();
      if ((Held & (TransactionBit | ExclusiveBit)) != 0 || Obj.IsLockReadOnly()) return false;
      bool Locked = false;
      try {
        Locked = LockExclusive(Obj, LockType);
      } catch (...) {
        Obj.PopLockState();
        throw;
      }
      if (!Locked) {
        Obj.PopLockState();
        Obj.RaiseLockError(LockType);
      }
      break;
    }
    default:
      return false;
  }
  Obj.SetLockHeld(LockType);
  return true;
}

void TVXLLockManager::Unlock(TVXLLockableObject& Obj, TVXLLockType LockType) {
  const uint8_t Held = Obj.HeldLocks;
  const bool Covered = (Held & ExclusiveBit) != 0 || Obj.IsLockReadOnly();
  switch (LockType) {
    case ltShared:
      if ((Held & SharedBit) == 0) return;
      if (!UnlockShared(Obj, LockType)) Obj.RaiseUnlockError(LockType);
      break;
    case ltExclusive:
      if ((Held & ExclusiveBit) == 0) return;
      if (!UnlockExclusive(Obj, LockType)) Obj.RaiseUnlockError(LockType);
      break;
    case ltRead:
      if ((Held & ReadBit) == 0 || Covered) return;
      if (!UnlockShared(Obj, LockType)) Obj.RaiseUnlockError(LockType);
      break;
    case ltWrite:
      if ((Held & WriteBit) == 0 || Covered) return;
      if (!UnlockExclusive(Obj, LockType)) Obj.RaiseUnlockError(LockType);
      break;
    case ltTransaction:
      // Only the outermost Unlock (its saved state lacks the bit) releases.
      if ((Obj.GetSavedLockState() & TransactionBit) == 0 && (Held & TransactionBit) != 0 && !Covered) {
        if (!UnlockExclusive(Obj, LockType)) Obj.RaiseUnlockError(LockType);
        Obj.ClearLockHeld(LockType);
      }
      Obj.PopLockState();
      return;
    default:
      return;
  }
  Obj.ClearLockHeld(LockType);
}

}  // namespace vxl
