// The commit journal: crash-consistent writing of table files.
//
// A flush writes table files in place. Without help a crash (or a failed
// write) in the middle leaves some files, or some blocks of one file, new and
// the others old. The journal closes that gap:
//
//   1. The after-images of everything a commit writes (block runs, headers,
//      truncations, whole-file images, deletions and renamings) are appended
//      to the journal file beside the database's files, each record with a
//      CRC-32, followed by a commit record. A forced flush syncs the journal
//      here: this is the commit point, and the only sync of the commit.
//   2. The write-in-progress flag is set in the header of every touched table
//      file, then the blocks, truncations and final headers are written in
//      place, then the extra file operations run; then a done record is
//      appended (not synced).
//   3. Every 256 commits or 64 MiB the journal is checkpointed: the files it
//      names are synced, then it is emptied (an empty journal is no journal).
//      Until then it holds every commit since the last checkpoint, so a power
//      loss that drops unsynced in-place writes loses nothing: recovery
//      replays the commits in order.
//
// A failure before the commit point leaves every file untouched and raises.
// After it the commit completes, now or by recovery, even when a later write
// fails.
//
// The writer holds a byte-range lock on the journal (VXLLockAreaBase) from
// before its first journal write until its done record. A journal that holds
// records and can be locked is hot. Recovery takes the lock (keeping writers
// and other recoverers out), replays its complete commits in order (redo:
// idempotent), drops a torn last one (nothing of it was written in place),
// syncs the files and empties the journal. It runs when a table file opens;
// when a header shows the write-in-progress flag or a writer takes the
// journal, only if the last commit lacks its done record (its writer died
// mid-way); never per block read.
//
// Journal file format (ours; table file formats are unchanged): the 8 bytes
// "VXLJNL01", then records: Byte type, Int32 payload length, payload, UInt32
// zlib crc32 of type, length and payload. Types: 1 file (Int32 number,
// string name), 2 write (Int32 file, Int64 offset, bytes), 3 size (Int32
// file, Int64 size), 4 whole image (Int32 file, bytes), 5 delete (string
// name), 6 rename (string old, string new), 7 flag header (Int32 file, bytes
// at offset 0, written before the commit's other records), 8 done (Int32
// 0), 9 commit (Int32 number of records before it, since the last commit).
// Strings are Int32 length + bytes.
//
// One journal object per session and database: each holds its own stream,
// so two sessions of one process exclude each other exactly as two
// processes do.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vxlfilemgr.h"
#include "foundation/vxltype.h"

namespace vxl {

class TVXLTableFileManager;
class TVXLFileCommit;

class TVXLCommitJournal {
 public:
  // The journal FileName (full name) on FileManager, which must be the file
  // manager of the table files it covers.
  TVXLCommitJournal(TVXLFileManager& AFileManager, std::string AFileName);
  TVXLCommitJournal(const TVXLCommitJournal&) = delete;
  TVXLCommitJournal& operator=(const TVXLCommitJournal&) = delete;
  // Closes the journal stream; deletes the empty journal file when no one
  // else holds it open.
  ~TVXLCommitJournal();

  const std::string& GetFileName() const { return FileName_; }
  TVXLFileManager& GetFileManager() const { return FileManager_; }

  // When a hot journal exists: replays it (complete) or discards it
  // (incomplete). True when a commit was replayed. A journal whose writer is
  // alive is left alone.
  bool RecoverIfHot();
  // Waits (up to TimeoutMs) until no writer holds the journal, then
  // recovers it when hot. Used when a header shows the write-in-progress
  // flag: the writer may be mid-commit. True when the journal was free.
  bool WaitAndRecover(int32_t TimeoutMs = 10000);

  // Runs Commit through the journal (see the file comment).
  void Execute(TVXLFileCommit& Commit, bool ForceOSFlush);

  // Milliseconds a writer waits for the journal before raising 600.
  void SetLockTimeout(int32_t Value) { LockTimeoutMs_ = Value; }
  // Number of commits replayed by this object (tests).
  int32_t GetReplayCount() const { return ReplayCount_; }

 private:
  // Opens the journal stream, creating the file when missing (without ever
  // emptying an existing one). False when the file does not exist and
  // Create is not set.
  bool OpenStream(bool Create, bool SyncFolder);
  bool TryLock();
  void Unlock();
  bool LockWithTimeout(int32_t TimeoutMs);
  // With the lock held: replays or discards what the journal holds. True
  // when a complete commit was replayed.
  bool RecoverLocked();
  void Empty();
  // Reads the whole journal into Buffer_; False when it cannot be held.
  bool ReadJournal(int64_t Size);
  // The journal ends with a done record.
  bool TailIsDone(int64_t Size);
  // Syncs every file the journal names, then empties it.
  void Checkpoint();
  // Adds Name to the files written since the journal was last empty.
  void NoteWritten(const std::string& Name);

  TVXLFileManager& FileManager_;
  std::string FileName_;
  std::unique_ptr<TVXLFileStream> Stream_;
  bool Locked_ = false;
  // The last emptying was not made durable (the next unforced commit syncs
  // it first, so an older commit can never resurface behind a newer one).
  bool EmptyPending_ = false;
  int32_t LockTimeoutMs_ = 10000;
  // Journal size after this object's last append (-1: unknown).
  int64_t KnownSize_ = -1;
  // A checkpoint costs a sync of every file it names, whatever they hold:
  // a writer whose cache overflows flushes a whole cache at a time, and a
  // small limit would sync after every other such flush.
  int64_t CheckpointBytes_ = int64_t{64} << 20;
  int32_t CheckpointCommits_ = 256;
  int32_t CommitsSinceCheckpoint_ = 0;
  int32_t ReplayCount_ = 0;
  TVXLBytes Buffer_;
  // The files this object's commits named since the journal was last
  // empty; valid while NamesKnown_ (no other writer appended meanwhile).
  std::vector<std::string> Written_;
  bool NamesKnown_ = false;
};

// One commit: a set of table file managers (of one or several tables of one
// database) with the flushes waiting in them, plus whole-file images,
// deletions and renamings carried out after them.
class TVXLFileCommit {
 public:
  // Journal nullptr writes in place directly; FileManager is then the one
  // the whole-file images, deletions and renamings act on.
  explicit TVXLFileCommit(TVXLCommitJournal* AJournal, TVXLFileManager* AFileManager = nullptr)
      : Journal_(AJournal), ExtrasManager_(AFileManager) {}

  // A file whose pending header and blocks the commit writes; files with
  // nothing to write are left out.
  void AddFile(TVXLTableFileManager& File);
  // Replaces the whole content of FullName (created when missing).
  void AddWholeFile(const std::string& FullName, const TVXLBytes& Content);
  void AddDelete(const std::string& FullName);
  void AddRename(const std::string& OldName, const std::string& NewName);

  // Writes everything, through the journal when there is one; else in
  // place directly. Nothing waits afterwards.
  void Execute(bool ForceOSFlush);

 private:
  friend class TVXLCommitJournal;
  struct TExtra {
    uint8_t Type;  // 4 image, 5 delete, 6 rename
    std::string Name;
    std::string NewName;
    TVXLBytes Content;
  };
  void WriteInPlace(bool ForceOSFlush);
  void ApplyExtras(bool ForceOSFlush);
  void Finish();

  TVXLCommitJournal* Journal_;
  std::vector<TVXLTableFileManager*> Files_;
  std::vector<TExtra> Extras_;
  TVXLFileManager* ExtrasManager_;
};

// Syncs the directory entry of a folder on an operating-system file manager
// (nothing for in-memory managers).
void SyncFolder(TVXLFileManager& FileManager, const std::string& Folder);

}  // namespace vxl
