// Files of the operating system.
//
// A TVXLOSFile holds one descriptor from its first stream to its last; all
// streams of the process share it and one file position. The manager drops
// the object from its table when the last stream closes, so the next open
// looks at the file on disk again.
//
// Sharing between processes (and between managers of one process, which
// hold descriptors of their own):
//   - every open takes a shared flock on its descriptor, an exclusive create
//     an exclusive one; an open that cannot have its flock fails, so an
//     exclusively created file cannot be opened elsewhere, and a file open
//     elsewhere cannot be created exclusively;
//   - deleting or renaming first probes for an exclusive flock and refuses a
//     file that is open elsewhere;
//   - a rename never replaces an existing file.
//
// Byte-range locks: the file's own lock list decides between the sessions of
// one process (they share the file object), and an open-file-description
// lock (F_OFD_SETLK) on the descriptor decides between processes, so two
// sessions of one process conflict exactly as two processes do. Nothing ever
// waits for a lock: a range that is held fails at once and the caller
// retries.
//
// "Read-only" is the file's mode bits: a file without any write permission
// bit opens with read-only streams, cannot be created again and cannot be
// deleted. The hidden, system and temporary attributes have no meaning here.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vxlfilemgr.h"

namespace vxl {

// The system's text for an errno value.
std::string OSErrorMessage(int ErrorCode);

// The message of a file that another process (or another manager of this
// process) holds in a way that forbids the operation.
inline constexpr const char* FileInUseMessage = "The file is in use by another process";

class TVXLOSFile : public TVXLFile {
 public:
  explicit TVXLOSFile(TVXLFileManager& Manager) : TVXLFile(Manager) {}
  // Closes a descriptor that is still open, quietly.
  ~TVXLOSFile() override;

  // The size the system reports for the descriptor.
  int64_t GetSize() override;
  // SetHandleSize (Value).
  void SetSize(int64_t Value) override;
  // The file's birth time in local time, as a timestamp (its modification
  // time on a file system that keeps no birth time); 0 when it cannot be
  // had or converted.
  int64_t GetCreatedOn() override;
  // OpenHandle (CreateNew); a failure raises the create error.
  std::unique_ptr<TVXLFileStream> CreateStream() override;
  // At the first stream: reads the read-only state, clears Exclusive (an
  // existing file is always opened shared), opens for reading and writing
  // and, when that fails, for reading only (then every stream is
  // read-only); a failure raises the open error. A later stream of a file
  // that woke under a guard takes the flock the guard stood in for (its
  // user may hold no such guard).
  std::unique_ptr<TVXLFileStream> OpenStream(bool ReadOnly) override;
  // At the last stream the descriptor closes, releasing its locks.
  void CloseStream() override;
  // MoveOSFile; a failure raises the rename error.
  void Rename(const std::string& NewName) override;
  // DeleteOSFile; a failure raises the delete error.
  void Delete() override;
  // FlushHandle.
  void Flush() override;
  // Gives up the descriptor's flock (sleeping streams block no one). The
  // file's size and modification time are stamped then, from the last wake
  // when nothing was written through the descriptor since (no system call
  // but the unlock), otherwise from the descriptor. A file that woke under
  // a guard (below) holds no flock: no system call at all.
  void SuspendSharing() override;
  // Takes the flock again (exclusive for an exclusive file) without
  // waiting; False when another descriptor holds it exclusively, the name
  // no longer leads to the descriptor's file (it was deleted, renamed or
  // replaced meanwhile) or the file's size or modification time moved
  // since the stamp (written in place, here or elsewhere), with no flock
  // kept then. Two system calls when the file wakes: the flock and one stat
  // of the name, whose answer is kept as the stamp for the next sleep.
  // When Check, asked once the flock is held, vouches for the file, the
  // flock is the only call: the stamp, which nothing moved, stays. When
  // Check also guards the file (SharingGuarded) and vouches for it, a
  // shared file wakes without any system call and holds no flock while
  // awake; an exclusive one always takes its flock.
  bool ResumeSharing(const TVXLWakeCheck* Check = nullptr) override;
  // Takes the flock of a file awake under a guard; nothing for one that
  // holds it, sleeps or has no descriptor. Raises EVXLPlatformError with
  // FileInUseMessage when another descriptor holds it exclusively.
  void ShareAwake() override;
  // At the shared position; -1 when the system call fails.
  int32_t ReadRaw(TVXLFileStream& Stream, void* Buffer, int32_t Count) override;
  int32_t WriteRaw(TVXLFileStream& Stream, const void* Buffer, int32_t Count) override;
  // SeekHandle.
  int64_t Seek(TVXLFileStream& Stream, int32_t Origin, int64_t Offset) override;
  // The lock list first, then the system's lock; False when either refuses.
  bool LockRange(int64_t Offset, int64_t Length, const TVXLFileStream* Owner) override;
  // The system's unlock of Owner's listed range, then the list; False when
  // Owner holds no listed range that starts at Offset. Inside Owner's
  // unlock batch only the list, the system's unlock waiting for
  // FlushUnlocks.
  bool UnlockRange(int64_t Offset, int64_t Length, const TVXLFileStream* Owner) override;
  // The system's unlocks of the ranges Owner's batch let go: of each, the
  // bytes that no one has listed again meanwhile, and neighbours joined
  // over the bytes between them that no one lists (the descriptor holds
  // nothing there that must stay), so one call serves a run of them. A
  // system unlock never fails for a held range; were it to, the range would
  // stay held until the descriptor closes.
  void FlushUnlocks(const TVXLFileStream* Owner) override;
  // The lock list decides between the sessions of this process: while one
  // of them holds part of the range, the waiter sleeps until it lets go.
  // Free in the list, the range is listed for Owner at once, so that no
  // other session of the process asks the system for it meanwhile (the
  // system does not keep them apart), and the system's lock is awaited in
  // a blocking call that another thread interrupts at the deadline. A range
  // not had by then is unlisted again. A stop request is looked at between
  // blocking calls of at most StopPollInterval.
  bool LockRangeWait(int64_t Offset, int64_t Length, const TVXLFileStream* Owner,
                     TWaitClock::time_point Deadline, const std::atomic<bool>* Stop) override;
  // The parts of the range the system grants: a refusal is split around the
  // lock of another process that causes it (TestHandleRange), and the
  // parts on either side are tried in turn.
  void TakeFreeRange(int64_t First, int64_t Last, const TVXLFileStream* Owner,
                     std::vector<std::pair<int64_t, int64_t>>& Taken) override;

  // The name given to the system: the file's Name unchanged.
  std::string GetOSFileName(bool Hidden) const;
  // Opens the descriptor for reading only when OpenReadOnly is set, else for
  // reading and writing; CreateNew creates the file or empties an existing
  // one, once its flock is held. A directory, or for CreateNew a file
  // without write permission bits, is refused. Once the flock is held the
  // name must still lead to the opened file (a delete or rename may have
  // come between the open and the flock); otherwise the open is repeated,
  // up to MaxOpenAttempts times. Raises EVXLPlatformError.
  void OpenHandle(bool CreateNew);
  // The file's name still leads to the open descriptor's file (same device
  // and inode); False without a descriptor.
  bool PathNamesHandle();
  // The file has no write permission bit. Raises EVXLPlatformError when its
  // attributes cannot be read (for a missing file, "No such file...").
  bool IsReadOnlyOnDisk();
  // Closes the descriptor when one is open. Raises EVXLPlatformError when
  // the system reports a failure (the descriptor is gone all the same).
  void CloseHandle();
  // Probes that no one else has the file open, then renames it; never
  // replaces an existing file. Raises EVXLPlatformError.
  void MoveOSFile(const std::string& NewName);
  // Probes that no one else has the file open and that it is not read-only,
  // then removes it. Raises EVXLPlatformError.
  void DeleteOSFile();
  // Writes the file's data through to the device. Raises EVXLPlatformError.
  void FlushHandle();
  // Moves the shared position: origin 0 from the start, 1 from the current
  // position, 2 from the end; returns the new position. A target before the
  // start (or past the 64-bit range) moves nothing and gives -1.
  int64_t SeekHandle(int32_t Origin, int64_t Offset);
  // At the shared position, which advances by the count; -1 when the system
  // call fails (nothing is raised).
  int32_t ReadHandle(void* Buffer, int32_t Count);
  int32_t WriteHandle(const void* Buffer, int32_t Count);
  // Sets the end of the file at Value and moves the position there. Raises
  // EVXLPlatformError.
  void SetHandleSize(int64_t Value);
  // The system's byte-range lock of the descriptor (an exclusive
  // open-file-description lock); never waits. False without a descriptor,
  // and on a descriptor open for reading only, where the system grants no
  // exclusive lock.
  bool LockHandleRange(int64_t Offset, int64_t Length);
  bool UnlockHandleRange(int64_t Offset, int64_t Length);
  // The system's lock of the range, waiting for it until Deadline: the
  // blocking call, interrupted at the deadline by a signal that a helper
  // thread sends to the waiting thread (repeated until it has left the
  // call). Where no helper can be had the request is repeated after short
  // pauses instead. With Stop, the wait goes in spans of StopPollInterval
  // and ends (False) once Stop is set. Called without the critical section.
  bool WaitHandleRange(int Handle, int64_t Offset, int64_t Length, TWaitClock::time_point Deadline,
                       const std::atomic<bool>* Stop);
  // Asks the system which lock of another open file description stands in
  // the way of an exclusive lock of the range: 1 with its first and last
  // byte, 0 when none does, -1 when the question cannot be asked.
  int32_t TestHandleRange(int64_t Offset, int64_t Length, int64_t& HeldFirst, int64_t& HeldLast);
  // The byte-range calls made on the descriptor so far (lock, unlock and
  // test), so that the work a caller's locking costs can be counted.
  int64_t GetHandleLockCalls() const { return HandleLockCalls_; }
  // The system calls that sleeping and waking have made so far (flock,
  // stat and fstat of SuspendSharing and ResumeSharing).
  int64_t GetSharingCalls() const { return SharingCalls_; }
  // The descriptor holds its flock now.
  bool HoldsFlock() const { return FlockHeld_; }

  // A file's size and modification time, as the system reports them.
  struct TStamp {
    int64_t Size;
    int64_t ModifiedSeconds;
    int64_t ModifiedNanoseconds;
  };

  bool HasHandle() const { return Handle_ >= 0; }
  // The open descriptor, -1 without one (for mapping the file).
  int GetHandle() const { return Handle_; }

 protected:
  // Raises EVXLPlatformError with the system's text for ErrorCode.
  [[noreturn]] static void RaiseOSError(int ErrorCode);
  // Path leads to the file described by Opened (same device and inode).
  static bool PathNamesFile(const std::string& Path, const struct stat& Opened);

  static constexpr int32_t MaxOpenAttempts = 8;

 private:
  // Closes the descriptor, if any, without reporting failures.
  void DropHandle();

  int Handle_ = -1;
  // The descriptor's file (device and inode), read when it opened.
  dev_t HandleDevice_ = 0;
  ino_t HandleInode_ = 0;
  // The file's stamp as last seen: valid (StampKnown_) from a wake or a
  // sleep until the descriptor writes or changes the size.
  TStamp Stamp_{};
  bool StampKnown_ = false;
  // SuspendSharing gave up the flock, and no ResumeSharing followed yet.
  bool SharingSuspended_ = false;
  // The descriptor holds its flock (taken at the open or a wake, not given
  // up since): False while asleep and while awake under a guard.
  bool FlockHeld_ = false;
  std::atomic<int64_t> HandleLockCalls_{0};
  // Ranges unlisted in an unlock batch whose system unlock is still due:
  // first byte, last byte and the batching stream.
  struct TPendingUnlock {
    int64_t First;
    int64_t Last;
    const TVXLFileStream* Owner;
  };
  std::vector<TPendingUnlock> PendingUnlocks_;
  std::atomic<int64_t> SharingCalls_{0};
  int64_t FilePointer_ = 0;
};

// The operating-system manager: files on the file system, directories that
// exist on disk.
class TVXLOSFileManager : public TVXLFileManager {
 public:
  explicit TVXLOSFileManager(void* Owner = nullptr) : TVXLFileManager(Owner) {}

  bool IsInMemory() const override { return false; }
  bool CaseSensitiveMasks() const override { return true; }
  std::unique_ptr<TVXLFile> CreateFileObject() override;

  // Mask is a path whose last part holds "*" wildcards (a mask without a
  // folder looks in the working folder). Adds the name of each regular file
  // of that folder that matches, in the order the system lists them, or
  // without IncludeExtension the name without its extension. Directories
  // and names beginning with "." are left out.
  void FindFiles(const std::string& Mask, bool IncludeExtension, TVXLStringsList& List) override;
  // In the table, or any entry of that name on disk (a directory counts).
  bool FileExists(const std::string& FileName, bool Hidden) override;
  // From the disk, not the table: the creation timestamp of a file; 0 for a
  // directory or a missing name.
  int64_t GetFileCreatedOn(const std::string& FileName) override;
  // This process may not create files in the directory Path (the working
  // folder for an empty path): its file system is mounted read-only or its
  // permissions refuse writing (EROFS, EACCES). Any other answer (a missing
  // directory, for one) is not "read-only".
  bool IsDirectoryReadOnly(const std::string& Path) override;
  // Path names a directory.
  bool DirectoryExists(const std::string& Path) override;
  // Creates the directories of Path that are missing, parents first; True
  // when all exist afterwards, False at the first level that cannot be
  // made. An empty path and the root give True and create nothing; a
  // relative name lies in the working folder, its first level included (a
  // bare name without "/" is created there).
  bool ForceDirectories(const std::string& Path) override;
  // Creates one directory level; True when it exists afterwards.
  virtual bool CreateOSDirectory(const std::string& Path);
};

}  // namespace vxl
