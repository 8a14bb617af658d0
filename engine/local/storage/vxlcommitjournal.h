// The commit journal: crash-consistent writing of table files.
//
// A flush writes table files in place. Without help a crash (or a failed
// write) in the middle leaves some files, or some blocks of one file, new and
// the others old. The journal closes that gap:
//
//   1. The after-images of everything a commit writes (block runs, headers,
//      truncations, whole-file images, deletions and renamings) are written
//      to the journal file beside the database's files, each record with a
//      CRC-32, followed by a commit record. A forced flush syncs the journal
//      here: this is the commit point, and the only sync of the commit.
//   2. The write-in-progress flag is set in the header of every touched table
//      file, then the blocks, truncations and final headers are written in
//      place, then the extra file operations run; then a done record is
//      written (not synced).
//   3. Every 256 commits or 4 MiB the journal is checkpointed: the files it
//      names are synced, then the journal is reset (it holds no commit).
//      Until then it holds every commit since the last checkpoint, so a power
//      loss that drops unsynced in-place writes loses nothing: recovery
//      replays the commits in order.
//
// The journal file is reused in place: a reset does not cut the file but
// starts a new generation, a header with a fresh random salt, and the next
// commits overwrite the records of the old one. Every record's CRC covers
// the salt of its generation, so a record left over from an earlier one
// fails its check and ends the journal exactly as the end of the file
// would. The file grows (by zeros written ahead, so that the commits after
// it overwrite allocated bytes and their syncs change no file size) only
// when a generation outgrows it, and shrinks only at a reset. So a durable
// commit costs one data sync of the journal and no metadata write.
//
// A failure before the commit point leaves every file untouched and raises:
// the commit's first record is overwritten so that it can never be
// replayed. After the commit point the commit completes, now or by
// recovery, even when a later write fails.
//
// The writer holds a byte-range lock on the journal (VXLLockAreaBase) from
// before its first journal write until its done record. A journal that holds
// records of its generation and can be locked is hot. Recovery takes the
// lock (keeping writers and other recoverers out), replays its complete
// commits in order (redo: idempotent), drops a torn last one (nothing of it
// was written in place), syncs the files and resets the journal. It runs
// when a table file opens; when a header shows the write-in-progress flag or
// a writer takes the journal, only if the last commit lacks its done record
// (its writer died mid-way); never per block read.
//
// Journal file format (ours; table file formats are unchanged): a header of
// the 8 bytes "VXLJNL02", UInt64 salt and UInt32 zlib crc32 of those 16
// bytes; then records: Byte type, Int32 payload length, payload, UInt32 zlib
// crc32 of the salt's 8 bytes, type, length and payload. Types: 1 file
// (Int32 number, string name), 2 write (Int32 file, Int64 offset, bytes), 3
// size (Int32 file, Int64 size), 4 whole image (Int32 file, bytes), 5 delete
// (string name), 6 rename (string old, string new), 7 flag header (Int32
// file, bytes at offset 0, written before the commit's other records), 8
// done (Int32 sequence of its commit), 9 commit (Int32 number of records
// before it since the last commit, Int32 sequence: 1 for the first commit
// of the generation, then one more for each). A commit record whose
// sequence is not the next ends the journal, and so does a done record not
// right after its commit. Strings are Int32 length + bytes. A journal of the
// earlier form ("VXLJNL01", no salt or sequences, records from offset 8) is
// still recovered.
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
  // Releases the lock and closes the journal stream. The file stays: deleting
  // it could race with a writer of another process that has just opened it.
  ~TVXLCommitJournal();

  const std::string& GetFileName() const { return FileName_; }
  TVXLFileManager& GetFileManager() const { return FileManager_; }

  // When a hot journal exists: replays it (complete) or discards it
  // (incomplete). True when a commit was replayed. A journal whose writer is
  // alive is left alone. Only this object's first check (its database's or
  // table's first open) replays complete commits: they may predate a power
  // loss that dropped their unsynced in-place writes. Every commit after
  // that check was written in place in this boot by its live writer, so
  // later calls recover only a commit whose writer died mid-way.
  bool RecoverIfHot();
  // Waits (up to TimeoutMs) until no writer holds the journal, then
  // recovers it when its last commit lacks its done record. Used when a
  // header shows the write-in-progress flag: the writer may be mid-commit.
  // True when the journal was free.
  bool WaitAndRecover(int32_t TimeoutMs = 10000);
  // Waits for the journal like a writer, then makes the commits it holds
  // durable in their files and resets it (recovering it first when its last
  // commit lacks its done record). For a database's close, and tests.
  // TimeoutMs < 0: the writers' lock timeout.
  void Checkpoint(int32_t TimeoutMs = -1);

  // Runs Commit through the journal (see the file comment).
  void Execute(TVXLFileCommit& Commit, bool ForceOSFlush);

  // Milliseconds a writer waits for the journal before raising 600.
  void SetLockTimeout(int32_t Value) { LockTimeoutMs_ = Value; }
  // A checkpoint follows the commit that brings the journal's generation to
  // Commits commits or Bytes bytes (defaults 256 and 4 MiB).
  void SetCheckpointLimits(int32_t Commits, int64_t Bytes);
  // Number of commits replayed by this object (tests).
  int32_t GetReplayCount() const { return ReplayCount_; }
  // Complete commits the journal's current generation holds, replayed or
  // not (0 when there is no journal). Reads the file; for tests.
  int32_t CountCommits();

 private:
  // Where the records of a journal image end, as far as they are valid.
  struct TScan {
    int32_t Format = 0;     // 2 current, 1 the earlier form, 0 no journal
    uint64_t Salt = 0;
    uint32_t Seed = 0;      // crc32 of the salt: the start of each record's CRC
    int64_t Start = 0;      // the first record
    int64_t End = 0;        // after the last complete commit (and its done record)
    int32_t Seq = 0;        // complete commits
    bool LastDone = true;   // the last complete commit has its done record
    int32_t Records = 0;    // valid records, those of a torn last commit included
  };

  // Opens the journal stream, creating the file when missing (without ever
  // emptying an existing one). False when the file does not exist and
  // Create is not set.
  bool OpenStream(bool Create, bool SyncFolder);
  bool TryLock();
  void Unlock();
  bool LockWithTimeout(int32_t TimeoutMs);
  // Reads Count bytes at Offset into Out (fewer at the end of the file).
  int32_t ReadAt(int64_t Offset, uint8_t* Out, int32_t Count);
  // Reads the header and scans the records of its generation, from From
  // (with what Scan already holds) or from the first record.
  void ScanFile(TScan& Scan, bool FromKnownEnd);
  // With the lock held: brings State_ up to date with the file, cheaply when
  // this object wrote last (a read of the header and one of the bytes after
  // the last known record).
  void Refresh();
  // With the lock held: replays or discards what the journal holds, then
  // resets it. True when a complete commit was replayed.
  bool RecoverLocked();
  // With the lock held: recovers the journal when its last commit lacks its
  // done record (its writer died mid-way). True when a commit was replayed.
  bool RecoverTornLocked();
  // With the lock held: a new generation (see the file comment).
  void ResetLocked();
  // With the lock held: syncs every file the journal names, then resets it.
  void CheckpointLocked();
  // Reads the first Size bytes of the journal into Buffer_; False when they
  // cannot be held.
  bool ReadJournal(int64_t Size);
  // Grows the file, ahead of need, so that Size bytes fit: zeros written
  // from From (or the end of the file) on.
  void Reserve(int64_t From, int64_t Size);

  TVXLFileManager& FileManager_;
  std::string FileName_;
  std::unique_ptr<TVXLFileStream> Stream_;
  bool Locked_ = false;
  // The last reset was not made durable (the next unforced commit syncs it
  // first, so an older commit can never resurface behind a newer one).
  bool EmptyPending_ = false;
  int32_t LockTimeoutMs_ = 10000;
  // What this object last knew of the file under the lock; Known_ False:
  // nothing (scan it from its header).
  TScan State_;
  bool Known_ = false;
  // The first check of RecoverIfHot has been made (see there).
  bool Checked_ = false;
  // The file size as last seen or made by this object (the file never
  // shrinks but at a reset, which changes the salt).
  int64_t FileSize_ = 0;
  // A commit that failed before its commit point but whose first record
  // could not be overwritten: done at the next chance, if the generation is
  // still the same (-1: none).
  int64_t DeadCommitAt_ = -1;
  uint64_t DeadCommitSalt_ = 0;
  // Large enough that a small cache flushing often does not sync its files
  // at every other flush; the journal holds every commit until then.
  int64_t CheckpointBytes_ = int64_t{64} << 20;
  int32_t CheckpointCommits_ = 256;
  int32_t ReplayCount_ = 0;
  uint64_t SaltState_ = 0;
  TVXLBytes Buffer_;
  TVXLBytes Window_;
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
  bool HasExtras() const { return !Extras_.empty(); }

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
