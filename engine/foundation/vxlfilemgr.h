// Files and the file manager.
//
// Every file the engine touches is reached through a TVXLFileManager: a table
// of TVXLFile objects sorted by name and shared by every session of the
// process, so that a file opened twice in one process is one object with one
// open count, one list of byte-range locks and one critical section. Each open
// yields a TVXLFileStream; freeing the stream closes it.
//
// This module holds the path routines, the abstract file with its in-process
// byte-range lock list, the file stream and the manager's table. The storage
// itself comes from the subclasses: files held in memory (vxlmemfilemgr.h) and
// files of the operating system (vxlosfilemgr.h).
//
// Every file-manager error is EVXLException 600 "File manager error (%s)"
// with the filled wording of one of the raisers below in place of "%s".
//
// Lock order: a manager's critical section before a file's; a file's may be
// taken alone. Every file operation holds the file's critical section for its
// own duration. Operating-system files share one position among all their
// streams, so a caller that seeks and then reads or writes holds
// TVXLFileStream::Lock around both.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/vxlcommon.h"
#include "foundation/vxlmemstream.h"
#include "foundation/vxltype.h"

namespace vxl {

class TVXLFileManager;
class TVXLFileStream;
class TVXLStringsList;

// ---- Path routines ----
// The folder separator is "/" and the only one. Positions of "." and "/" are
// found from the end. Trimming removes leading and trailing characters of
// code 32 or below; extensions compare ignoring case and trailing blanks.

inline constexpr char PathDelimiter = '/';

// The text before the last "/"; the whole text when there is none.
std::string ExtractFileDir(const std::string& Path);
// The text after the last "/"; the whole text when there is none.
std::string ExtractFileName(const std::string& Path);
// The text from the last "." to the end, the dot included; empty without a
// dot. A dot inside a folder name counts ("a.b/c" gives ".b/c").
std::string ExtractFileExtension(const std::string& FileName);
// When the last "." lies after the last "/" and Extension is empty or equals
// the text from that dot on, the text before the dot; else FileName.
std::string StripFileExtension(const std::string& FileName, const std::string& Extension);
// The text before the last "." followed by NewExt; FileName without a dot.
std::string ChangeFileExtension(const std::string& FileName, const std::string& NewExt);
// When OldExt is not empty and is FileName's extension, the trimmed FileName
// with its extension changed to NewExt; else the trimmed FileName + NewExt.
std::string ReplaceFileExtension(const std::string& FileName, const std::string& OldExt,
                                 const std::string& NewExt);
// The trimmed Path followed by "/" unless it is empty or already ends in "/".
std::string IncludeTrailingBackslash(const std::string& Path);
// The trimmed Path without a last "/".
std::string ExcludeTrailingBackslash(const std::string& Path);

// ---- Write failures ----

// The engine's code for a write refused because the disk (or the user's
// quota, or the size the system allows a file) is full: a file error of its
// own beside the file manager's 600, so that callers and users can tell it
// from a damaged or missing file.
inline constexpr int32_t DiskFullErrorCode = 602;

// Raises the failure of a write to FileName whose system error is
// SystemError (errno as the write left it), always as an EVXLException:
// DiskFullErrorCode "The disk is full: cannot write to the file %s" for
// ENOSPC and EDQUOT, DiskFullErrorCode "The file size limit is reached:
// cannot write to the file %s" for EFBIG, else the file manager's error 600
// "File manager error (Cannot write to the file %s: <system text>)".
[[noreturn]] void RaiseWriteError(const std::string& FileName, int SystemError);

// ---- Read failures ----

// Raises the failure of a read of FileName whose system error is
// SystemError (errno as the read left it; 0 when the system gave none) as
// the file manager's error 600 "File manager error (Cannot read the file
// %s: <system text>)". A read that failed is never taken for the end of
// the file: what it did not read is unknown, not empty.
[[noreturn]] void RaiseReadError(const std::string& FileName, int SystemError);
// Raises a read of Wanted bytes at Offset of FileName that found only Got
// before the file's end, where the caller's header or block map says the
// bytes are: 600 "File manager error (Cannot read the file %s: the file
// ends after <Got> of the <Wanted> bytes at <Offset>)".
[[noreturn]] void RaiseShortRead(const std::string& FileName, int64_t Offset, int32_t Wanted, int32_t Got);

// ---- Byte-range locks ----

// One held byte range, Offset .. LastByte (Offset + Length - 1), and the
// stream that took it (nullptr when taken through the file itself).
struct TVXLFileLock {
  int64_t Offset = 0;
  int64_t LastByte = 0;
  int64_t Length = 0;
  const TVXLFileStream* Owner = nullptr;

  // -1, 0 or 1: Offset of the lock against AOffset.
  int32_t CompareOffset(int64_t AOffset) const { return Offset < AOffset ? -1 : (Offset > AOffset ? 1 : 0); }
};

// ---- Waking a sleeping file ----

// Asked by a file that wakes (TVXLFileStream::Wake) once it shares itself
// again: True when its user knows by other means that no one deleted,
// renamed, replaced or wrote the file since it slept, so that the file need
// not look at its name. Called with the file's critical section held; it
// must not touch the file.
class TVXLWakeCheck {
 public:
  virtual bool FileUnchanged() const = 0;
  // True when everyone who could delete, rename, replace or take the file
  // exclusively must first take a lock that the caller holds now (elsewhere
  // than on the file), and keeps holding while the file is awake: the file
  // then need not share itself by the storage's means at all, and
  // FileUnchanged is asked at once. False here.
  virtual bool SharingGuarded() const { return false; }

 protected:
  ~TVXLWakeCheck() = default;
};

// ---- The file ----

// One file of a manager's table. The base keeps the size and the lock list
// in memory and stores no data; subclasses supply the storage. The manager
// creates file objects (CreateFileObject) and owns them; streams refer to
// them and must all be freed before their manager.
class TVXLFile {
 public:
  explicit TVXLFile(TVXLFileManager& Manager);
  TVXLFile(const TVXLFile&) = delete;
  TVXLFile& operator=(const TVXLFile&) = delete;
  virtual ~TVXLFile();

  // Size in bytes. A negative size raises EVXLPlatformError.
  virtual int64_t GetSize();
  virtual void SetSize(int64_t Value);
  // Creation timestamp in milliseconds (the calendar's timestamp encoding),
  // local time.
  virtual int64_t GetCreatedOn();

  // A new stream on the emptied file (size 0), not read-only, Exclusive as
  // the file's; the open count goes up by one.
  virtual std::unique_ptr<TVXLFileStream> CreateStream();
  // A new stream, read-only when ReadOnly is set or the file can only be
  // read (IsReadOnly); the open count goes up by one.
  virtual std::unique_ptr<TVXLFileStream> OpenStream(bool ReadOnly);
  // The open count goes down by one.
  virtual void CloseStream();
  // Name = NewName (subclasses also move the storage).
  virtual void Rename(const std::string& NewName);
  // Removes the file's storage (nothing here).
  virtual void Delete();
  // Writes buffered data through (nothing here).
  virtual void Flush();
  // The file whose storage this one is: itself, or the file a wrapping
  // file passes every operation to (a file shared through its system
  // handle, as the lock file's counters are, is looked for there).
  virtual const TVXLFile& GetStorageFile() const { return *this; }
  // Every stream of the file sleeps (see TVXLFileStream::Sleep): the file
  // stops sharing itself, so that it blocks no exclusive open, delete or
  // rename of another process (nothing here).
  virtual void SuspendSharing() {}
  // A stream wakes up, or a new one opens, while every stream slept: the
  // file shares itself again and answers whether it is still the file its
  // name names, reachable beside everyone else's (True here). False leaves
  // it unshared; the manager then detaches it. Check (when given) may
  // answer the second question instead of the storage (TVXLWakeCheck).
  virtual bool ResumeSharing(const TVXLWakeCheck* Check = nullptr) {
    (void)Check;
    return true;
  }
  // A file awake without sharing itself (it woke under its user's guard,
  // TVXLWakeCheck::SharingGuarded) shares itself as any open file does,
  // for a user about to give that guard up (nothing here).
  virtual void ShareAwake() {}

  // Reads up to Count bytes at Stream's position into Buffer[Offset..] (cut
  // to what Buffer holds) through ReadRaw; returns the count read.
  virtual int32_t Read(TVXLFileStream& Stream, TVXLBytes& Buffer, int32_t Offset, int32_t Count);
  // Reads up to Count bytes into plain memory. Here only the position
  // bookkeeping: a position that is negative or beyond the size gives 0;
  // otherwise the count is cut to what remains and the position advances.
  virtual int32_t ReadRaw(TVXLFileStream& Stream, void* Buffer, int32_t Count);
  // Writes Count bytes from Buffer[Offset..] (cut to what Buffer holds)
  // through WriteRaw; returns the count written, -1 on failure.
  virtual int32_t Write(TVXLFileStream& Stream, const TVXLBytes& Buffer, int32_t Offset, int32_t Count);
  // Here only the bookkeeping: the size grows to position + Count and the
  // position advances; returns Count (0 for Count < 1). A negative position,
  // or one where the write would pass the largest 64-bit size, gives -1.
  virtual int32_t WriteRaw(TVXLFileStream& Stream, const void* Buffer, int32_t Count);
  // The stream's new position: Offset from the start (origin 0), the current
  // position (1) or the end (2); not clamped. Another origin moves nothing.
  virtual int64_t Seek(TVXLFileStream& Stream, int32_t Origin, int64_t Offset);

  // Takes the range Offset .. Offset + Length - 1 for Owner; False when it
  // overlaps a range already held through this file object, whoever holds
  // it (a second lock of the same range by the same owner fails too: there
  // is no counting), or when the range is empty, negative or passes the
  // largest 64-bit offset.
  virtual bool LockRange(int64_t Offset, int64_t Length, const TVXLFileStream* Owner);
  // Releases the range that starts at Offset when Owner holds it (Length is
  // not compared); False when Owner holds none starting there.
  virtual bool UnlockRange(int64_t Offset, int64_t Length, const TVXLFileStream* Owner);
  // Releases every range that Owner holds (a stream that closes gives up
  // its locks, as a process that closes its file does).
  void ReleaseLocks(const TVXLFileStream* Owner);
  // Hands the storage the releases that Owner's unlock batch held back (see
  // TVXLFileStream::BeginUnlockBatch); nothing here, where the lock list is
  // all there is.
  virtual void FlushUnlocks(const TVXLFileStream* /*Owner*/) {}
  // LockRange, waiting for the range to come free until Deadline: the
  // waiter sleeps until a holder lets a range go (or the deadline passes)
  // instead of trying again and again. False when the range is invalid or
  // still held at the deadline. With Stop, the wait also ends (False, but
  // for a range that comes free meanwhile) once Stop is set: it looks at
  // it at least every StopPollInterval, so a stop request ends even a wait
  // of hours promptly while the wait stays one call. The caller holds no
  // critical section of this file.
  using TWaitClock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds StopPollInterval{100};
  virtual bool LockRangeWait(int64_t Offset, int64_t Length, const TVXLFileStream* Owner,
                             TWaitClock::time_point Deadline, const std::atomic<bool>* Stop);
  // Takes for Owner every byte of Offset .. Offset + Length - 1 that no one
  // holds, in as few ranges as the holders leave room for: the ranges held
  // through this file object (Owner's own included) are skipped, and so are
  // the parts the storage refuses (held by another process). Each range
  // taken is appended to Taken as (offset, length) and is released like any
  // other (UnlockRange by its offset). The cost grows with the number of
  // ranges held in the span, not with its length. Nothing for an empty or
  // negative range.
  void LockFreeRanges(int64_t Offset, int64_t Length, const TVXLFileStream* Owner,
                      std::vector<std::pair<int64_t, int64_t>>& Taken);

  // The file's critical section (re-entrant).
  void Lock() { CriticalSection_.Enter(); }
  void Unlock() { CriticalSection_.Leave(); }

  // -1, 0 or 1: the file's Name against AName ignoring case and trailing
  // blanks.
  int32_t CompareName(const std::string& AName) const;

  TVXLFileManager& GetManager() const { return Manager_; }
  const std::string& GetName() const { return Name_; }
  int32_t GetOpenCount() const { return OpenCount_; }
  // Streams asleep; the file left the manager's table (Detached) when it
  // was deleted, renamed, replaced or opened exclusively by name while all
  // its streams slept.
  int32_t GetDormantCount() const { return DormantCount_; }
  bool IsDetached() const { return Detached_; }
  bool IsExclusive() const { return Exclusive_; }
  bool IsTemporary() const { return Temporary_; }
  bool IsHidden() const { return Hidden_; }
  // The storage could be opened for reading only.
  bool GetOpenReadOnly() const { return OpenReadOnly_; }
  // The file carries the read-only attribute.
  bool GetReadOnlyOnDisk() const { return ReadOnlyOnDisk_; }
  // Streams on the file cannot write: the file carries the read-only
  // attribute or its storage could be opened for reading only.
  bool IsReadOnly() const { return ReadOnlyOnDisk_ || OpenReadOnly_; }
  int32_t GetLockCount() const { return static_cast<int32_t>(Locks_.size()); }
  int32_t GetLockCapacity() const { return static_cast<int32_t>(Locks_.capacity()); }

  // Raise the manager's errors of the same names.
  [[noreturn]] void RaiseCreateError(const std::string& OSMessage);
  [[noreturn]] void RaiseOpenError(const std::string& OSMessage);
  [[noreturn]] void RaiseAccessDenied();
  [[noreturn]] void RaiseRenameError(const std::string& NewName, const std::string& OSMessage);
  [[noreturn]] void RaiseDeleteError(const std::string& OSMessage);

 protected:
  friend class TVXLFileManager;
  friend class TVXLFileStream;

  // Binary search of the lock list; on failure Index is the insertion point.
  bool FindLock(int64_t Offset, int32_t& Index) const;
  // The lock that starts at Offset and belongs to Owner, or nullptr.
  const TVXLFileLock* LockAt(int64_t Offset, const TVXLFileStream* Owner) const;
  // A new stream on this file (no open-count change).
  std::unique_ptr<TVXLFileStream> NewStream(bool ReadOnly);
  // Stream's own position, used by files that keep positions per stream.
  static int64_t& StreamPosition(TVXLFileStream& Stream);
  // Forgets every held range (the storage released them).
  void ClearLocks() {
    Locks_.clear();
    NoteRelease();
  }
  // Takes the bytes First .. Last, which no range of the lock list touches,
  // for Owner: here the whole of it, listed; subclasses take what their
  // storage grants. Every part taken is listed (InsertLock) and appended to
  // Taken.
  virtual void TakeFreeRange(int64_t First, int64_t Last, const TVXLFileStream* Owner,
                             std::vector<std::pair<int64_t, int64_t>>& Taken);
  // Lists a range that overlaps no listed one, in its sorted place.
  void InsertLock(int64_t Offset, int64_t Length, const TVXLFileStream* Owner);
  // Whether a listed range touches a byte of First .. Last.
  bool AnyLockIn(int64_t First, int64_t Last) const;
  // Appends the parts of First .. Last that no listed range touches, in
  // ascending order, as (first byte, last byte).
  void AppendUnlisted(int64_t First, int64_t Last, std::vector<std::pair<int64_t, int64_t>>& Parts) const;
  // The count of releases so far, read before an attempt so that a release
  // between the attempt and the wait is not missed.
  uint64_t ReleaseSequence();
  // Sleeps until a release after Sequence, until Deadline or until Stop
  // (when given) is set; False at the deadline or the stop. A waiter counts
  // itself in (TWaiter) so that releases wake only when someone sleeps.
  bool WaitForRelease(uint64_t Sequence, TWaitClock::time_point Deadline, const std::atomic<bool>* Stop);
  void NoteRelease();
  class TWaiter {
   public:
    explicit TWaiter(TVXLFile& F) : F_(F) { F_.Waiters_.fetch_add(1); }
    ~TWaiter() { F_.Waiters_.fetch_sub(1); }
    TWaiter(const TWaiter&) = delete;
    TWaiter& operator=(const TWaiter&) = delete;

   private:
    TVXLFile& F_;
  };

  TVXLFileManager& Manager_;
  TVXLCriticalSection CriticalSection_;
  bool Exclusive_ = false;
  // The create in progress keeps the file's content (CreateFile).
  bool KeepContent_ = false;
  bool OpenReadOnly_ = false;
  bool ReadOnlyOnDisk_ = false;
  bool Temporary_ = false;
  bool Hidden_ = false;
  std::string Name_;
  int64_t Size_ = 0;
  int64_t CreatedOn_ = 0;
  int32_t OpenCount_ = 0;
  int32_t DormantCount_ = 0;
  bool Detached_ = false;

 private:
  // Sorted by Offset, never overlapping; capacity grows in steps of 1,024
  // entries from 2,048 and never shrinks.
  std::vector<TVXLFileLock> Locks_;
  // Waiters for a range sleep on WaitChanged_; every release counts up
  // Releases_ (both under WaitMutex_, taken after the critical section,
  // never before it).
  std::mutex WaitMutex_;
  std::condition_variable WaitChanged_;
  uint64_t Releases_ = 0;
  std::atomic<int32_t> Waiters_{0};
};

// ---- The stream ----

// A stream on one file. Made by the file (CreateStream, OpenStream) through
// the manager's CreateFile and OpenFile, owned by the caller; its destructor
// closes the file through the manager. Operations run under the file's
// critical section; each is one step, so a seek and the following access
// belong together only under Lock.
//
// A read-only stream refuses to change the file: Write, WriteRaw and SetSize
// raise 600 "Access denied to the file %s" and change nothing.
class TVXLFileStream : public TVXLStream {
 public:
  // Use the file's CreateStream or OpenStream.
  TVXLFileStream(TVXLFile& AFile, bool ReadOnly);
  // Releases the ranges this stream still holds, then closes the file
  // through its manager (CloseFile). Failures while closing (a system close,
  // or deleting a temporary file) cannot leave a destructor and are dropped;
  // the file leaves the table all the same. The manager's critical section
  // is taken, so a thread must not free a stream while it holds a file's
  // critical section (the lock order is manager, then file).
  ~TVXLFileStream() override;

  int64_t GetPosition() override;                // Seek (0, from the current position)
  void SetPosition(int64_t Value) override;      // Seek (Value, from the start)
  int64_t GetSize() override;
  // The file's new size; a position beyond it moves back to it.
  void SetSize(int64_t Value) override;
  int64_t Seek(int64_t Offset, int32_t Origin) override;
  int32_t Read(TVXLBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t ReadRaw(void* Buffer, int32_t Count) override;
  int32_t Write(const TVXLBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t WriteRaw(const void* Buffer, int32_t Count) override;

  std::string GetFileName();
  // The file can only be read (see TVXLFile::IsReadOnly).
  bool IsReadOnly();
  // This stream was opened for reading only.
  bool GetReadOnly() const { return ReadOnly_; }
  bool GetExclusive() const { return Exclusive_; }
  int64_t GetCreatedOn();
  // Locks (Locked) or unlocks a byte range of the file for this stream;
  // False when it cannot be had, or when this stream holds no range that
  // starts at Offset (see TVXLFile::LockRange and UnlockRange). The ranges
  // still held when the stream is freed are released then.
  bool SetRangeLock(bool Locked, int64_t Offset, int64_t Length);
  // Locks the range for this stream, waiting up to TimeoutMs for it to come
  // free, or until Stop (when given) is set (see TVXLFile::LockRangeWait);
  // False when it is still held then.
  bool WaitRangeLock(int64_t Offset, int64_t Length, int64_t TimeoutMs, const std::atomic<bool>* Stop = nullptr);
  // Takes every free byte of the range for this stream (see
  // TVXLFile::LockFreeRanges); the ranges taken are appended to Taken.
  void LockFreeRanges(int64_t Offset, int64_t Length, std::vector<std::pair<int64_t, int64_t>>& Taken);
  void Flush();
  // The file's critical section.
  void Lock();
  void Unlock();
  TVXLFile& GetFile() const { return *File_; }

  // A stream kept open for later use, with nobody using it now, sleeps:
  // it gives up its byte ranges as a close would, and while every
  // stream of its file sleeps, the file blocks no one (SuspendSharing): a
  // delete, rename, exclusive open or re-creation by name, in this process
  // or another, goes ahead, and the sleeping file leaves the table (the
  // manager detaches it). Wake answers True when the stream may be used
  // again: its file is still the one its name names (ResumeSharing), and
  // shared again. False: the caller frees the stream and opens the name
  // anew. Neither may be called while the caller holds a file's critical
  // section (the lock order is manager, then file). Check is handed to
  // ResumeSharing.
  void Sleep();
  bool Wake(const TVXLWakeCheck* Check = nullptr);
  bool IsDormant() const { return Dormant_; }

  // Between BeginUnlockBatch and the matching EndUnlockBatch (pairs nest)
  // the ranges this stream unlocks leave the lock list at once, so the
  // sessions of this process may take them straight away, while the
  // storage's releases wait for the outermost EndUnlockBatch and go out
  // together, merged over the bytes between them that no one holds through
  // this file object: several ranges let go at one moment cost one system
  // call. Other processes find the ranges held until then. A stream freed
  // inside a batch hands its releases over first, and so does a stream
  // about to wait for a range (WaitRangeLock), so that no one waits on it
  // while it waits.
  void BeginUnlockBatch() { ++UnlockBatch_; }
  void EndUnlockBatch();
  bool InUnlockBatch() const { return UnlockBatch_ > 0; }

 private:
  friend class TVXLFile;
  void CheckWritable();

  TVXLFile* File_;
  int64_t Position_ = 0;
  bool Exclusive_;
  bool ReadOnly_;
  bool Dormant_ = false;
  int32_t UnlockBatch_ = 0;
};

// ---- The manager ----

// The table of files of one kind of storage. The base is the in-memory
// model: the table is the only place where files exist.
class TVXLFileManager {
 public:
  // Owner is the object that created the manager; it is not owned and not
  // used here.
  explicit TVXLFileManager(void* Owner = nullptr);
  TVXLFileManager(const TVXLFileManager&) = delete;
  TVXLFileManager& operator=(const TVXLFileManager&) = delete;
  // Frees every file object. Every stream must have been freed before.
  virtual ~TVXLFileManager();

  // True: the table is the only place where files exist.
  virtual bool IsInMemory() const { return true; }
  // True: FindFiles matches masks with case distinctions.
  virtual bool CaseSensitiveMasks() const { return true; }
  virtual int64_t GetMaxFileSize() const { return 2000000000; }
  // A new file object of this manager's kind.
  virtual std::unique_ptr<TVXLFile> CreateFileObject();

  // Raises EVXLException 600 "File manager error (%s)" with Msg. The other
  // raisers fill their wording and pass it here, so a subclass can word or
  // wrap every error in one place. Every raiser raises; an override must
  // raise too.
  [[noreturn]] virtual void RaiseError(const std::string& Msg);
  [[noreturn]] virtual void RaiseCreateError(const std::string& FileName, const std::string& OSMessage);
  [[noreturn]] virtual void RaiseOpenError(const std::string& FileName, const std::string& OSMessage);
  [[noreturn]] virtual void RaiseAccessDenied(const std::string& FileName);
  [[noreturn]] virtual void RaiseNotFound(const std::string& FileName);
  [[noreturn]] virtual void RaiseRenameError(const std::string& OldName, const std::string& NewName,
                                             const std::string& OSMessage);
  [[noreturn]] virtual void RaiseDeleteError(const std::string& FileName, const std::string& OSMessage);

  // Adds to List the name part of every file whose name matches Mask (the
  // "*" wildcard, no escape; case-sensitive when CaseSensitiveMasks), in
  // table order; without IncludeExtension the name without its extension.
  virtual void FindFiles(const std::string& Mask, bool IncludeExtension, TVXLStringsList& List);
  // The name is in the table.
  virtual bool FileExists(const std::string& FileName, bool Hidden);
  // The creation timestamp of the file in the table; 0 when it is not there.
  virtual int64_t GetFileCreatedOn(const std::string& FileName);
  virtual bool DirectoryExists(const std::string& Path);
  virtual bool ForceDirectories(const std::string& Path);
  // No file can be created in the directory Path because it is read-only
  // (not for any other reason); False here: a table in memory is never
  // read-only.
  virtual bool IsDirectoryReadOnly(const std::string& Path);

  // Binary search of the table; on failure Index is the insertion point.
  bool FindFile(const std::string& FileName, int32_t& Index);
  // Creates (or empties) FileName and returns a stream on it. A file open in
  // this process is refused with access denied.
  // With KeepContent a file that exists on disk (another process may have
  // created it since the caller looked) is opened as it is, not emptied.
  std::unique_ptr<TVXLFileStream> CreateFile(const std::string& FileName, bool Exclusive, bool Temporary,
                                             bool Hidden, bool KeepContent = false);
  // Opens FileName. A file already open here is shared unless it or this
  // open is exclusive (access denied). A name missing from the table of an
  // in-memory manager raises not found.
  std::unique_ptr<TVXLFileStream> OpenFile(const std::string& FileName, bool Exclusive, bool ReadOnly,
                                           bool Hidden);
  // Called by the stream's destructor only: closes one stream of AFile; at
  // its last stream a temporary file is deleted and dropped from the table,
  // any other file is dropped unless the manager is in memory. AFile becomes
  // nullptr when the object was freed. A failure of the close or of the
  // delete is raised after the table has been put in order.
  void CloseFile(TVXLFile*& AFile);
  // Renames a file that is not open; NewName must not be in the table.
  void RenameFile(const std::string& OldName, const std::string& NewName);
  // Deletes a file that is not open.
  void DeleteFile(const std::string& FileName);

  void Lock() { CriticalSection_.Enter(); }
  void Unlock() { CriticalSection_.Leave(); }

  void* GetOwner() const { return Owner_; }
  // Files that left the table while their streams slept, until the last of
  // those streams is freed.
  int32_t GetDetachedCount();
  int32_t GetFileCount();
  int32_t GetFileCapacity();

 private:
  // Room for one more entry: capacity in steps of 128 from 512.
  void ReserveEntry();
  void Remove(int32_t Index);
  friend class TVXLFileStream;
  // The file at Index when every one of its streams sleeps: with Keep, it
  // is kept when it can share itself again (ResumeSharing); otherwise it
  // leaves the table for the detached list and True is answered (the name
  // is then free for the caller). Files held in memory are never detached:
  // their storage is the object.
  bool DetachIfDormant(int32_t Index, bool Keep);
  void Detach(TVXLFile& File);

  std::vector<std::unique_ptr<TVXLFile>> Detached_;

  void* Owner_;
  std::vector<std::unique_ptr<TVXLFile>> Files_;
  TVXLCriticalSection CriticalSection_;
};

}  // namespace vxl
