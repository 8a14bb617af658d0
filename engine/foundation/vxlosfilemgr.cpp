#include "foundation/vxlosfilemgr.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/vxldatetime.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlpattern.h"
#include "foundation/vxlstring.h"
#include "foundation/vxlstringlist.h"

namespace vxl {

static_assert(sizeof(off_t) == sizeof(int64_t), "file offsets and lock ranges need a 64-bit off_t");

namespace {

using Guard = std::lock_guard<TVXLCriticalSection>;

constexpr mode_t AnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;

// Closes a descriptor on scope exit unless released.
class TDescriptor {
 public:
  explicit TDescriptor(int Fd) : Fd_(Fd) {}
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  ~TDescriptor() {
    if (Fd_ >= 0) ::close(Fd_);
  }
  int Get() const { return Fd_; }
  int Release() {
    const int Fd = Fd_;
    Fd_ = -1;
    return Fd;
  }

 private:
  int Fd_;
};

// flock without waiting, repeated when a signal interrupts it; 0 or errno.
int TryFlock(int Fd, int Operation) {
  while (::flock(Fd, Operation | LOCK_NB) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

// Holds an exclusive flock on Path for its lifetime, so that no one opens
// the file between the probe and the operation that follows. Raises
// EVXLPlatformError with FileInUseMessage when another descriptor holds a
// flock on the file. A file that cannot be opened for the probe (missing, or
// not readable) is not probed: the operation then reports its own failure.
class TExclusiveProbe {
 public:
  explicit TExclusiveProbe(const std::string& Path)
      : Fd_(::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) {
    if (Fd_.Get() >= 0 && TryFlock(Fd_.Get(), LOCK_EX) == EWOULDBLOCK) throw EVXLPlatformError(FileInUseMessage);
  }

 private:
  TDescriptor Fd_;
};

// The birth time of a statx answer, or its modification time where the file
// system keeps no birth time.
int64_t CreationTimeStamp(const struct statx& X) {
  const struct statx_timestamp& T = (X.stx_mask & STATX_BTIME) != 0 ? X.stx_btime : X.stx_mtime;
  return SystemTimeToTimeStamp(T.tv_sec, T.tv_nsec, false);
}

// One byte-range request of the descriptor without waiting; 0 or errno.
int SetRangeLock(int Fd, short Type, int64_t Offset, int64_t Length) {
  struct flock Request {};
  Request.l_type = Type;
  Request.l_whence = SEEK_SET;
  Request.l_start = static_cast<off_t>(Offset);
  Request.l_len = static_cast<off_t>(Length);
  Request.l_pid = 0;  // required for open-file-description locks
  while (::fcntl(Fd, F_OFD_SETLK, &Request) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

}  // namespace

std::string OSErrorMessage(int ErrorCode) {
  char Buffer[256];
  // The GNU strerror_r: returns the text, in Buffer or a static string.
  return strerror_r(ErrorCode, Buffer, sizeof Buffer);
}

// ---- TVXLOSFile ----

namespace {

// The file's size and modification time: what a sleeping file is compared
// with when it wakes.
TVXLOSFile::TStamp StampOf(const struct stat& St) {
  return {static_cast<int64_t>(St.st_size), static_cast<int64_t>(St.st_mtim.tv_sec),
          static_cast<int64_t>(St.st_mtim.tv_nsec)};
}

}  // namespace


TVXLOSFile::~TVXLOSFile() {
  if (Handle_ >= 0) ::close(Handle_);
}

void TVXLOSFile::RaiseOSError(int ErrorCode) { throw EVXLPlatformError(OSErrorMessage(ErrorCode)); }

std::string TVXLOSFile::GetOSFileName(bool) const { return Name_; }

void TVXLOSFile::OpenHandle(bool CreateNew) {
  Guard G(CriticalSection_);
  DropHandle();
  const std::string Path = GetOSFileName(Hidden_);
  // Non-blocking, so that a FIFO of that name cannot hang the open; it is
  // refused below with every other file that is not a regular one.
  int Flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (OpenReadOnly_ ? O_RDONLY : O_RDWR);
  if (CreateNew) Flags |= O_CREAT;  // never O_TRUNC: the file is emptied once its flock is ours
  for (int32_t Attempt = 1;; ++Attempt) {
    TDescriptor Fd(::open(Path.c_str(), Flags, 0666));
    if (Fd.Get() < 0) RaiseOSError(errno);
    struct stat St {};
    if (::fstat(Fd.Get(), &St) != 0) RaiseOSError(errno);
    if (S_ISDIR(St.st_mode)) RaiseOSError(EISDIR);
    if (!S_ISREG(St.st_mode)) RaiseOSError(EINVAL);
    // A read-only file is not replaced, whatever the caller's privileges.
    if (CreateNew && (St.st_mode & AnyWriteBit) == 0) RaiseOSError(EACCES);
    // Sharing: a file system without flock offers none, and is used as it is.
    if (TryFlock(Fd.Get(), Exclusive_ ? LOCK_EX : LOCK_SH) == EWOULDBLOCK) throw EVXLPlatformError(FileInUseMessage);
    // A deleter probes for the exclusive flock and then unlinks; one that ran
    // between our open and our flock left us a file no later opener sees
    // (and a rename moves it away). With the flock held the name is stable:
    // when it no longer names our file, open again.
    if (!PathNamesFile(Path, St)) {
      if (Attempt < MaxOpenAttempts) continue;
      RaiseOSError(EAGAIN);
    }
    if (CreateNew && !KeepContent_ && St.st_size != 0 && ::ftruncate(Fd.Get(), 0) != 0) RaiseOSError(errno);
    ::posix_fadvise(Fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    Handle_ = Fd.Release();
    FlockHeld_ = true;
    FilePointer_ = 0;
    HandleDevice_ = St.st_dev;
    HandleInode_ = St.st_ino;
    // No stamp yet: the first sleep takes one.
    StampKnown_ = false;
    SharingSuspended_ = false;
    return;
  }
}

bool TVXLOSFile::PathNamesFile(const std::string& Path, const struct stat& Opened) {
  struct stat Named {};
  return ::stat(Path.c_str(), &Named) == 0 && Named.st_dev == Opened.st_dev && Named.st_ino == Opened.st_ino;
}

bool TVXLOSFile::PathNamesHandle() {
  Guard G(CriticalSection_);
  struct stat St {};
  return Handle_ >= 0 && ::fstat(Handle_, &St) == 0 && PathNamesFile(GetOSFileName(Hidden_), St);
}

bool TVXLOSFile::IsReadOnlyOnDisk() {
  Guard G(CriticalSection_);
  struct stat St {};
  if (::stat(GetOSFileName(Hidden_).c_str(), &St) != 0) RaiseOSError(errno);
  return (St.st_mode & AnyWriteBit) == 0;
}

void TVXLOSFile::DropHandle() {
  if (Handle_ < 0) return;
  ::close(Handle_);
  Handle_ = -1;
  FlockHeld_ = false;
  // The close released the descriptor's locks, held back ones included.
  PendingUnlocks_.clear();
  ClearLocks();
}

void TVXLOSFile::CloseHandle() {
  Guard G(CriticalSection_);
  if (Handle_ < 0) return;
  const int Fd = Handle_;
  Handle_ = -1;
  FlockHeld_ = false;
  FilePointer_ = 0;
  // Closing the descriptor releases its flock and every range it locked.
  ClearLocks();
  // The descriptor is released even when close reports an error.
  if (::close(Fd) != 0 && errno != EINTR) RaiseOSError(errno);
}

void TVXLOSFile::MoveOSFile(const std::string& NewName) {
  Guard G(CriticalSection_);
  const std::string OldPath = GetOSFileName(Hidden_);
  TExclusiveProbe Probe(OldPath);
  if (::renameat2(AT_FDCWD, OldPath.c_str(), AT_FDCWD, NewName.c_str(), RENAME_NOREPLACE) == 0) return;
  const int Error = errno;
  if (Error != EINVAL && Error != ENOSYS) RaiseOSError(Error);
  // A file system that cannot refuse to replace: check first, then rename.
  struct stat St {};
  if (::lstat(NewName.c_str(), &St) == 0) RaiseOSError(EEXIST);
  if (::rename(OldPath.c_str(), NewName.c_str()) != 0) RaiseOSError(errno);
}

void TVXLOSFile::DeleteOSFile() {
  Guard G(CriticalSection_);
  const std::string Path = GetOSFileName(Hidden_);
  TExclusiveProbe Probe(Path);
  struct stat St {};
  if (::lstat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode) && (St.st_mode & AnyWriteBit) == 0)
    RaiseOSError(EACCES);
  if (::unlink(Path.c_str()) != 0) RaiseOSError(errno);
}

void TVXLOSFile::FlushHandle() {
  Guard G(CriticalSection_);
  if (Handle_ >= 0 && ::fdatasync(Handle_) != 0) RaiseOSError(errno);
}

int64_t TVXLOSFile::SeekHandle(int32_t Origin, int64_t Offset) {
  Guard G(CriticalSection_);
  int64_t Base = 0;
  switch (Origin) {
    case SeekFromStart: Base = 0; break;
    case SeekFromCurrent: Base = FilePointer_; break;
    case SeekFromEnd: Base = GetSize(); break;
    default: return FilePointer_;
  }
  int64_t Target = 0;
  if (__builtin_add_overflow(Base, Offset, &Target) || Target < 0) return -1;
  FilePointer_ = Target;
  return Target;
}

namespace {

// Moves Count bytes at Offset with Transfer (pread or pwrite), going on after
// short transfers and interruptions. Returns the bytes moved, or -1 when the
// first attempt fails.
template <typename TPointer, typename TTransfer>
int32_t TransferAt(int Fd, TPointer Data, int32_t Count, int64_t Offset, TTransfer Transfer) {
  int32_t Done = 0;
  while (Done < Count) {
    const ssize_t N = Transfer(Fd, Data + Done, static_cast<size_t>(Count - Done), Offset + Done);
    if (N < 0) {
      if (errno == EINTR) continue;
      if (Done == 0) return -1;
      break;
    }
    if (N == 0) break;
    Done += static_cast<int32_t>(N);
  }
  return Done;
}

}  // namespace

int32_t TVXLOSFile::ReadHandle(void* Buffer, int32_t Count) {
  Guard G(CriticalSection_);
  if (Handle_ < 0) return -1;
  if (Count < 1) return 0;
  const int32_t Done = TransferAt(Handle_, static_cast<uint8_t*>(Buffer), Count, FilePointer_, ::pread);
  if (Done > 0) FilePointer_ += Done;
  return Done;
}

int32_t TVXLOSFile::WriteHandle(const void* Buffer, int32_t Count) {
  Guard G(CriticalSection_);
  if (Handle_ < 0) return -1;
  if (Count < 1) return 0;
  StampKnown_ = false;
  const int32_t Done = TransferAt(Handle_, static_cast<const uint8_t*>(Buffer), Count, FilePointer_, ::pwrite);
  if (Done > 0) FilePointer_ += Done;
  return Done;
}

void TVXLOSFile::SetHandleSize(int64_t Value) {
  Guard G(CriticalSection_);
  if (Handle_ < 0) RaiseOSError(EBADF);
  if (Value < 0) RaiseOSError(EINVAL);
  StampKnown_ = false;
  while (::ftruncate(Handle_, static_cast<off_t>(Value)) != 0)
    if (errno != EINTR) RaiseOSError(errno);
  FilePointer_ = Value;
}

bool TVXLOSFile::LockHandleRange(int64_t Offset, int64_t Length) {
  Guard G(CriticalSection_);
  ++HandleLockCalls_;
  return Handle_ >= 0 && SetRangeLock(Handle_, F_WRLCK, Offset, Length) == 0;
}

bool TVXLOSFile::UnlockHandleRange(int64_t Offset, int64_t Length) {
  Guard G(CriticalSection_);
  ++HandleLockCalls_;
  return Handle_ >= 0 && SetRangeLock(Handle_, F_UNLCK, Offset, Length) == 0;
}

int32_t TVXLOSFile::TestHandleRange(int64_t Offset, int64_t Length, int64_t& HeldFirst, int64_t& HeldLast) {
  Guard G(CriticalSection_);
  ++HandleLockCalls_;
  if (Handle_ < 0) return -1;
  struct flock Request {};
  Request.l_type = F_WRLCK;
  Request.l_whence = SEEK_SET;
  Request.l_start = static_cast<off_t>(Offset);
  Request.l_len = static_cast<off_t>(Length);
  Request.l_pid = 0;
  while (::fcntl(Handle_, F_OFD_GETLK, &Request) != 0)
    if (errno != EINTR) return -1;
  if (Request.l_type == F_UNLCK) return 0;
  HeldFirst = static_cast<int64_t>(Request.l_start);
  // A length of 0 reaches to the end of every possible offset.
  HeldLast = Request.l_len == 0 ? std::numeric_limits<int64_t>::max()
                                : HeldFirst + (static_cast<int64_t>(Request.l_len) - 1);
  return 1;
}

void TVXLOSFile::TakeFreeRange(int64_t First, int64_t Last, const TVXLFileStream* Owner,
                               std::vector<std::pair<int64_t, int64_t>>& Taken) {
  Guard G(CriticalSection_);
  // Parts still to try, the lowest on top. Each refusal names another
  // process's lock and splits the part around it, so the steps grow with
  // the locks held inside the range; the bound only matters when locks come
  // and go all the while (what is not taken stays free for the caller's own
  // per-byte locks).
  constexpr int32_t MaxSteps = 4096;
  std::vector<std::pair<int64_t, int64_t>> Parts{{First, Last}};
  int32_t Steps = 0;
  while (!Parts.empty() && ++Steps <= MaxSteps) {
    const auto [A, B] = Parts.back();
    Parts.pop_back();
    if (LockHandleRange(A, B - A + 1)) {
      InsertLock(A, B - A + 1, Owner);
      Taken.emplace_back(A, B - A + 1);
      continue;
    }
    int64_t HeldFirst = 0, HeldLast = 0;
    const int32_t Held = TestHandleRange(A, B - A + 1, HeldFirst, HeldLast);
    // Refused without a holder: a descriptor that grants no exclusive lock
    // (read-only), or a holder gone in between; either way the part stays.
    if (Held <= 0) continue;
    HeldFirst = std::max(HeldFirst, A);
    HeldLast = std::min(HeldLast, B);
    if (HeldLast < B) Parts.emplace_back(HeldLast + 1, B);
    if (HeldFirst > A) Parts.emplace_back(A, HeldFirst - 1);
  }
}

int64_t TVXLOSFile::GetSize() {
  Guard G(CriticalSection_);
  struct stat St {};
  const int Result = Handle_ >= 0 ? ::fstat(Handle_, &St) : ::stat(GetOSFileName(Hidden_).c_str(), &St);
  if (Result != 0) RaiseOSError(errno);
  return static_cast<int64_t>(St.st_size);
}

void TVXLOSFile::SetSize(int64_t Value) { SetHandleSize(Value); }

int64_t TVXLOSFile::GetCreatedOn() {
  Guard G(CriticalSection_);
  struct statx X {};
  const unsigned Mask = STATX_BTIME | STATX_MTIME;
  const int Result = Handle_ >= 0 ? ::statx(Handle_, "", AT_EMPTY_PATH, Mask, &X)
                                  : ::statx(AT_FDCWD, GetOSFileName(Hidden_).c_str(), 0, Mask, &X);
  return Result == 0 ? CreationTimeStamp(X) : 0;
}

std::unique_ptr<TVXLFileStream> TVXLOSFile::CreateStream() {
  Guard G(CriticalSection_);
  OpenReadOnly_ = false;
  ReadOnlyOnDisk_ = false;
  try {
    OpenHandle(true);
  } catch (const EVXLPlatformError& E) {
    RaiseCreateError(E.Message());
  }
  try {
    return TVXLFile::CreateStream();
  } catch (...) {
    if (OpenCount_ == 0) DropHandle();
    throw;
  }
}

std::unique_ptr<TVXLFileStream> TVXLOSFile::OpenStream(bool ReadOnly) {
  Guard G(CriticalSection_);
  if (OpenCount_ == 0 || Handle_ < 0) {
    OpenReadOnly_ = false;
    ReadOnlyOnDisk_ = false;
    try {
      if (IsReadOnlyOnDisk()) {
        OpenReadOnly_ = true;
        ReadOnlyOnDisk_ = true;
      }
    } catch (const EVXLPlatformError& E) {
      RaiseOpenError(E.Message());
    }
    // An existing file is always opened shared, whatever the caller asked.
    Exclusive_ = false;
    try {
      OpenHandle(false);
    } catch (const EVXLPlatformError& E) {
      if (OpenReadOnly_) RaiseOpenError(E.Message());
      // Fall back to reading only: every stream of the file is then
      // read-only (see TVXLFile::IsReadOnly).
      OpenReadOnly_ = true;
      try {
        OpenHandle(false);
      } catch (const EVXLPlatformError& Again) {
        RaiseOpenError(Again.Message());
      }
    }
  } else {
    // Awake under its first user's guard, which the new stream's user need
    // not hold: the file shares itself as any open one does.
    try {
      ShareAwake();
    } catch (const EVXLPlatformError& E) {
      RaiseOpenError(E.Message());
    }
  }
  try {
    return TVXLFile::OpenStream(ReadOnly);
  } catch (...) {
    if (OpenCount_ == 0) DropHandle();
    throw;
  }
}

void TVXLOSFile::CloseStream() {
  Guard G(CriticalSection_);
  TVXLFile::CloseStream();
  if (OpenCount_ == 0) CloseHandle();
}

void TVXLOSFile::Rename(const std::string& NewName) {
  Guard G(CriticalSection_);
  try {
    MoveOSFile(NewName);
  } catch (const EVXLPlatformError& E) {
    RaiseRenameError(NewName, E.Message());
  }
  TVXLFile::Rename(NewName);
}

void TVXLOSFile::Delete() {
  Guard G(CriticalSection_);
  try {
    DeleteOSFile();
  } catch (const EVXLPlatformError& E) {
    RaiseDeleteError(E.Message());
  }
}

void TVXLOSFile::Flush() { FlushHandle(); }


void TVXLOSFile::SuspendSharing() {
  Guard G(CriticalSection_);
  if (Handle_ < 0) return;
  // The stamp seen at the last wake still describes the file unless this
  // descriptor wrote since. A write of someone else made while the file was
  // awake is not in it: the next wake then sees a change and the file is
  // opened anew, which costs a reopen but never hides a change.
  if (!StampKnown_) {
    struct stat St {};
    ++SharingCalls_;
    StampKnown_ = ::fstat(Handle_, &St) == 0;
    if (StampKnown_) Stamp_ = StampOf(St);
  }
  if (FlockHeld_) {
    ++SharingCalls_;
    TryFlock(Handle_, LOCK_UN);
    FlockHeld_ = false;
  }
  SharingSuspended_ = true;
}

bool TVXLOSFile::ResumeSharing(const TVXLWakeCheck* Check) {
  Guard G(CriticalSection_);
  const bool Slept = SharingSuspended_ && StampKnown_;
  SharingSuspended_ = false;
  if (Handle_ < 0) return false;
  // Under a guard no one can delete, replace or take the file exclusively
  // while it is awake, and whoever did so before moved what the check
  // looks at: the flock would keep out nothing more. An exclusive file
  // keeps its flock, which also keeps out opens that take no such guard.
  if (Slept && Check && !Exclusive_ && Check->SharingGuarded() && Check->FileUnchanged()) return true;
  ++SharingCalls_;
  if (TryFlock(Handle_, Exclusive_ ? LOCK_EX : LOCK_SH) == EWOULDBLOCK) return false;
  FlockHeld_ = true;
  // Asked only now: whoever replaces or deletes the file probes for the
  // exclusive flock first, so a change the check cannot have seen yet is
  // one that the flock just taken keeps out.
  if (Slept && Check && Check->FileUnchanged()) return true;
  if (Slept) {
    // One look at the name serves both questions: while it leads to the
    // descriptor's file (same device and inode) its answer is that file's
    // size and modification time, to be compared with the stamp.
    struct stat Named {};
    ++SharingCalls_;
    if (::stat(GetOSFileName(Hidden_).c_str(), &Named) == 0 && Named.st_dev == HandleDevice_ &&
        Named.st_ino == HandleInode_) {
      const TStamp Now = StampOf(Named);
      if (Now.Size == Stamp_.Size && Now.ModifiedSeconds == Stamp_.ModifiedSeconds &&
          Now.ModifiedNanoseconds == Stamp_.ModifiedNanoseconds)
        return true;
    }
  }
  ++SharingCalls_;
  TryFlock(Handle_, LOCK_UN);
  FlockHeld_ = false;
  StampKnown_ = false;
  return false;
}

void TVXLOSFile::ShareAwake() {
  Guard G(CriticalSection_);
  if (Handle_ < 0 || FlockHeld_ || SharingSuspended_) return;
  ++SharingCalls_;
  if (TryFlock(Handle_, Exclusive_ ? LOCK_EX : LOCK_SH) == EWOULDBLOCK) throw EVXLPlatformError(FileInUseMessage);
  FlockHeld_ = true;
}

int32_t TVXLOSFile::ReadRaw(TVXLFileStream&, void* Buffer, int32_t Count) { return ReadHandle(Buffer, Count); }

int32_t TVXLOSFile::WriteRaw(TVXLFileStream&, const void* Buffer, int32_t Count) {
  return WriteHandle(Buffer, Count);
}

int64_t TVXLOSFile::Seek(TVXLFileStream&, int32_t Origin, int64_t Offset) { return SeekHandle(Origin, Offset); }

bool TVXLOSFile::LockRange(int64_t Offset, int64_t Length, const TVXLFileStream* Owner) {
  Guard G(CriticalSection_);
  if (!TVXLFile::LockRange(Offset, Length, Owner)) return false;
  if (LockHandleRange(Offset, Length)) return true;
  TVXLFile::UnlockRange(Offset, Length, Owner);
  return false;
}

bool TVXLOSFile::UnlockRange(int64_t Offset, int64_t Length, const TVXLFileStream* Owner) {
  Guard G(CriticalSection_);
  const TVXLFileLock* Held = LockAt(Offset, Owner);
  if (Held == nullptr) return false;
  if (Owner != nullptr && Owner->InUnlockBatch() && Handle_ >= 0) {
    PendingUnlocks_.push_back({Held->Offset, Held->LastByte, Owner});
    return TVXLFile::UnlockRange(Offset, Length, Owner);
  }
  if (!UnlockHandleRange(Held->Offset, Held->Length)) return false;
  return TVXLFile::UnlockRange(Offset, Length, Owner);
}

void TVXLOSFile::FlushUnlocks(const TVXLFileStream* Owner) {
  Guard G(CriticalSection_);
  // Scratch lists of the calling thread, kept from call to call: every
  // autocommit statement ends a batch, and two fresh lists cost more than
  // the work on them. (Nothing called from here flushes again.)
  thread_local std::vector<std::pair<int64_t, int64_t>> Due;
  thread_local std::vector<std::pair<int64_t, int64_t>> Free;
  Due.clear();
  Free.clear();
  for (const TPendingUnlock& P : PendingUnlocks_)
    if (P.Owner == Owner) Due.emplace_back(P.First, P.Last);
  std::erase_if(PendingUnlocks_, [Owner](const TPendingUnlock& P) { return P.Owner == Owner; });
  if (Due.empty() || Handle_ < 0) return;
  std::sort(Due.begin(), Due.end());
  // What is listed now belongs to a holder of this process (taken again
  // since, through this descriptor): those bytes stay held.
  for (const auto& [First, Last] : Due) AppendUnlisted(First, Last, Free);
  std::sort(Free.begin(), Free.end());
  size_t I = 0;
  while (I < Free.size()) {
    int64_t First = Free[I].first;
    int64_t Last = Free[I].second;
    for (++I; I < Free.size(); ++I) {
      if (Free[I].first <= Last + 1) {
        Last = std::max(Last, Free[I].second);
        continue;
      }
      if (AnyLockIn(Last + 1, Free[I].first - 1)) break;
      Last = std::max(Last, Free[I].second);
    }
    UnlockHandleRange(First, Last - First + 1);
  }
}

namespace {

// The signal that ends a blocking lock request at its deadline: a handler
// that does nothing, installed without SA_RESTART so that the request
// returns EINTR. 0 when the signal is used otherwise (ignored), and waits
// fall back to pauses.
int WakeSignal() {
  static const int Signal = [] {
    const int S = SIGRTMAX - 2;
    struct sigaction Current {};
    if (::sigaction(S, nullptr, &Current) != 0) return 0;
    if ((Current.sa_flags & SA_SIGINFO) == 0 && Current.sa_handler == SIG_IGN) return 0;
    if ((Current.sa_flags & SA_SIGINFO) == 0 && Current.sa_handler == SIG_DFL) {
      struct sigaction Wake {};
      Wake.sa_handler = [](int) {};
      sigemptyset(&Wake.sa_mask);
      Wake.sa_flags = 0;
      if (::sigaction(S, &Wake, nullptr) != 0) return 0;
    }
    return S;
  }();
  return Signal;
}

// Interrupts the constructing thread with Signal once Deadline has passed,
// again every 2 ms until the destructor runs (a signal that arrives just
// before the thread enters its blocking call is spent on nothing). The signal
// comes from a timer of the thread's own (made on its first wait, deleted when
// the thread ends), so a wait costs two timer calls instead of a helper
// thread. The thread takes the signal only between construction and
// destruction; afterwards it stays blocked in that thread, so a late one waits
// for the next wait instead of interrupting some other call.
class TWakeAtDeadline {
 public:
  TWakeAtDeadline(int Signal, TVXLFile::TWaitClock::time_point Deadline) : Signal_(Signal) {
    sigemptyset(&Set_);
    sigaddset(&Set_, Signal_);
    TThreadTimer& Timer = ThreadTimer(Signal_);
    if (!Timer.Made) return;
    // The steady clock is CLOCK_MONOTONIC: the deadline converts directly.
    const auto Since = Deadline.time_since_epoch();
    const auto Seconds = std::chrono::duration_cast<std::chrono::seconds>(Since);
    struct itimerspec When {};
    When.it_value.tv_sec = static_cast<time_t>(std::max<int64_t>(Seconds.count(), 0));
    When.it_value.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Since - Seconds).count());
    if (When.it_value.tv_sec == 0 && When.it_value.tv_nsec == 0) When.it_value.tv_nsec = 1;  // 0 disarms
    When.it_interval.tv_nsec = 2'000'000;
    if (::timer_settime(Timer.Id, TIMER_ABSTIME, &When, nullptr) != 0) return;
    Timer_ = &Timer;
    ::pthread_sigmask(SIG_UNBLOCK, &Set_, nullptr);
  }
  ~TWakeAtDeadline() {
    if (Timer_ == nullptr) return;
    ::pthread_sigmask(SIG_BLOCK, &Set_, nullptr);
    const struct itimerspec Off {};
    ::timer_settime(Timer_->Id, 0, &Off, nullptr);
  }
  TWakeAtDeadline(const TWakeAtDeadline&) = delete;
  TWakeAtDeadline& operator=(const TWakeAtDeadline&) = delete;
  bool Armed() const { return Timer_ != nullptr; }

 private:
  struct TThreadTimer {
    timer_t Id{};
    bool Made = false;
    ~TThreadTimer() {
      if (Made) ::timer_delete(Id);
    }
  };
  // The calling thread's timer, aimed at that thread alone; Made stays false
  // when the system refuses one (the wait then pauses instead).
  static TThreadTimer& ThreadTimer(int Signal) {
    thread_local TThreadTimer Timer;
    thread_local bool Tried = false;
    if (!Tried) {
      Tried = true;
      struct sigevent Event {};
      Event.sigev_notify = SIGEV_THREAD_ID;
      Event.sigev_signo = Signal;
      Event._sigev_un._tid = static_cast<pid_t>(::gettid());  // the thread the signal goes to
      Timer.Made = ::timer_create(CLOCK_MONOTONIC, &Event, &Timer.Id) == 0;
    }
    return Timer;
  }

  int Signal_;
  sigset_t Set_;
  TThreadTimer* Timer_ = nullptr;
};

}  // namespace

bool TVXLOSFile::WaitHandleRange(int Handle, int64_t Offset, int64_t Length, TWaitClock::time_point Deadline,
                                 const std::atomic<bool>* Stop) {
  if (Stop != nullptr) {
    for (;;) {
      if (Stop->load(std::memory_order_acquire)) return false;
      const TWaitClock::time_point Span = std::min(Deadline, TWaitClock::now() + StopPollInterval);
      if (WaitHandleRange(Handle, Offset, Length, Span, nullptr)) return true;
      if (Span >= Deadline) return false;
    }
  }
  const int Signal = WakeSignal();
  std::optional<TWakeAtDeadline> Wake;
  if (Signal != 0) Wake.emplace(Signal, Deadline);
  if (Wake && Wake->Armed()) {
    struct flock Request {};
    Request.l_type = F_WRLCK;
    Request.l_whence = SEEK_SET;
    Request.l_start = static_cast<off_t>(Offset);
    Request.l_len = static_cast<off_t>(Length);
    Request.l_pid = 0;
    for (;;) {
      if (TWaitClock::now() >= Deadline) return false;
      ++HandleLockCalls_;
      if (::fcntl(Handle, F_OFD_SETLKW, &Request) == 0) return true;
      if (errno != EINTR) return false;
    }
  }
  Wake.reset();
  for (auto Pause = std::chrono::microseconds(50);; Pause = std::min(Pause * 2, std::chrono::microseconds(2000))) {
    ++HandleLockCalls_;
    if (SetRangeLock(Handle, F_WRLCK, Offset, Length) == 0) return true;
    const auto Now = TWaitClock::now();
    if (Now >= Deadline) return false;
    std::this_thread::sleep_for(std::min<TWaitClock::duration>(Pause, Deadline - Now));
  }
}

bool TVXLOSFile::LockRangeWait(int64_t Offset, int64_t Length, const TVXLFileStream* Owner,
                               TWaitClock::time_point Deadline, const std::atomic<bool>* Stop) {
  if (Offset < 0 || Length < 1 || Offset > std::numeric_limits<int64_t>::max() - (Length - 1)) return false;
  TWaiter Counted(*this);
  for (;;) {
    const uint64_t Sequence = ReleaseSequence();
    int Handle = -1;
    {
      Guard G(CriticalSection_);
      if (TVXLFile::LockRange(Offset, Length, Owner)) {
        if (LockHandleRange(Offset, Length)) return true;
        Handle = Handle_;
        if (Handle < 0) {
          TVXLFile::UnlockRange(Offset, Length, Owner);
          return false;
        }
      }
    }
    if (Handle >= 0) {
      // Listed for Owner; the system's lock is held by another process.
      if (WaitHandleRange(Handle, Offset, Length, Deadline, Stop)) return true;
      Guard G(CriticalSection_);
      TVXLFile::UnlockRange(Offset, Length, Owner);
      return false;
    }
    // Held by a session of this process.
    if (!WaitForRelease(Sequence, Deadline, Stop)) return LockRange(Offset, Length, Owner);
  }
}

// ---- TVXLOSFileManager ----

std::unique_ptr<TVXLFile> TVXLOSFileManager::CreateFileObject() { return std::make_unique<TVXLOSFile>(*this); }

void TVXLOSFileManager::FindFiles(const std::string& Mask, bool IncludeExtension, TVXLStringsList& List) {
  const bool HasFolder = Mask.find(PathDelimiter) != std::string::npos;
  std::string Folder = HasFolder ? ExtractFileDir(Mask) : std::string(".");
  // One character appended, not a literal assigned: GCC 12 at -O2 takes the
  // assignment to an empty string for an overlapping copy (a false warning).
  if (Folder.empty()) Folder.push_back('/');
  const std::string Pattern = ExtractFileName(Mask);
  DIR* Dir = ::opendir(Folder.c_str());
  if (Dir == nullptr) return;
  const bool CaseSensitive = CaseSensitiveMasks();
  while (const dirent* Entry = ::readdir(Dir)) {
    const std::string Name = Entry->d_name;
    if (Name.empty() || Name[0] == '.') continue;
    bool Regular = Entry->d_type == DT_REG;
    if (Entry->d_type == DT_LNK || Entry->d_type == DT_UNKNOWN) {
      struct stat St {};
      Regular = ::fstatat(::dirfd(Dir), Entry->d_name, &St, 0) == 0 && S_ISREG(St.st_mode);
    }
    if (!Regular || !WildcardMatch(Name, Pattern, std::nullopt, CaseSensitive)) continue;
    List.Add(IncludeExtension ? Name : StripFileExtension(Name, std::string()));
  }
  ::closedir(Dir);
}

bool TVXLOSFileManager::FileExists(const std::string& FileName, bool Hidden) {
  if (TVXLFileManager::FileExists(FileName, Hidden)) return true;
  struct stat St {};
  return ::lstat(FileName.c_str(), &St) == 0;
}

int64_t TVXLOSFileManager::GetFileCreatedOn(const std::string& FileName) {
  struct statx X {};
  if (::statx(AT_FDCWD, FileName.c_str(), 0, STATX_TYPE | STATX_BTIME | STATX_MTIME, &X) != 0) return 0;
  if (S_ISDIR(X.stx_mode)) return 0;
  return CreationTimeStamp(X);
}

bool TVXLOSFileManager::IsDirectoryReadOnly(const std::string& Path) {
  const std::string Dir = Path.empty() ? std::string(".") : Path;
  if (::faccessat(AT_FDCWD, Dir.c_str(), W_OK, AT_EACCESS) == 0) return false;
  return errno == EROFS || errno == EACCES;
}

bool TVXLOSFileManager::DirectoryExists(const std::string& Path) {
  struct stat St {};
  return !Path.empty() && ::stat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

bool TVXLOSFileManager::ForceDirectories(const std::string& Path) {
  if (Path.empty()) return true;
  const std::string Dir = ExcludeTrailingBackslash(Path);
  if (Dir.empty()) return true;  // the root
  if (DirectoryExists(Dir)) return true;
  // A relative name of one level lies in the working folder.
  if (Dir.find(PathDelimiter) == std::string::npos) return CreateOSDirectory(Dir);
  return ForceDirectories(ExtractFileDir(Dir)) && CreateOSDirectory(Dir);
}

bool TVXLOSFileManager::CreateOSDirectory(const std::string& Path) {
  if (::mkdir(Path.c_str(), 0777) == 0) return true;
  // Another process may have made it meanwhile.
  return errno == EEXIST && DirectoryExists(Path);
}

}  // namespace vxl
