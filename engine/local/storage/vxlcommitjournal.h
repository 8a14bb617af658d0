// The commit journal: crash-consistent writing of table files.
//
// A flush writes table files in place. Without help a crash (or a failed
// write) in the middle leaves some files, or some blocks of one file, new and
// the others old. The journal closes that gap:
//
//   1. The blocks a commit adds past the end of a table file are written
//      there first ("ahead"): no header counts them before the commit
//      point, so they harm nothing if the commit never gets there. Blocks
//      a transaction spilled to their own place past the end (placed
//      blocks, vxltablefile.h) are there already and count as written
//      ahead.
//   2. The after-images of everything else a commit writes (block runs,
//      headers, truncations, whole-file images, deletions and renamings)
//      are written to the journal file beside the database's files, each
//      record with a CRC-32, followed by a commit record. A forced flush
//      syncs the journal here: this is the commit point. The blocks written
//      ahead join the records too, unless there are many of them: their
//      file is then synced before the records are written (the journal
//      first, see Execute), a second sync in place of a second copy.
//   3. The blocks, truncations and final headers are written in place
//      (each header once, after its file's blocks: the journal, not the
//      header's write-in-progress flag, tells a torn commit, see Execute),
//      then the extra file operations run; then a done record is written
//      (not synced). A write that fails there sets the flag in the headers
//      it can before the commit is replayed.
//   4. Every 1,024 commits or 4 MiB the journal is checkpointed: the journal
//      itself is synced (an unforced commit did not sync it), then the files
//      it names, then the journal is reset (it holds no commit). At every
//      instant either the journal or the table files hold each commit whole:
//      the table files are synced only once the journal that holds their
//      commits is durable, and the journal is emptied only after them.
//      Until then it holds every commit since the last checkpoint, so a power
//      loss that drops unsynced in-place writes loses nothing: recovery
//      replays the commits in order. A checkpoint learns the files to sync
//      from the records, or, when every commit of the generation was its
//      own object's, from the names that object kept as it wrote them.
//
// The journal file is reused in place: a reset does not cut the file but
// starts a new generation, a header with a fresh random salt, and the next
// commits overwrite the records of the old one. Every record's CRC covers
// the salt of its generation, so a record left over from an earlier one
// fails its check and ends the journal exactly as the end of the file
// would. The file grows (by zeros written ahead, so that the commits after
// it overwrite allocated bytes and their syncs change no file size) only
// when a generation outgrows it; a reset (every checkpoint, and so the last
// close) cuts it back to 64 KiB when it grew beyond, so a journal never
// keeps more than one generation's worth of space.
//
// A commit of any size is one commit: a transaction that outgrew its caches
// brings its spilled blocks in from the table files' spill stores
// (vxltablefile.h), read back in pieces, so the journal's generation may
// hold far more than 4 MiB until the checkpoint that follows it. Writing,
// recovery and checkpoints hold no more than one record's payload in
// memory at a time (a block run is at most about 1 MiB; a whole-file image
// is the size of its file), whatever the size of the commit.
//
// A failure before the commit point leaves every file untouched and raises:
// the commit's first record is overwritten so that it can never be
// replayed. After the commit point the commit completes, now or by
// recovery, even when a later write fails. A write refused for want of
// space raises the disk-full error (DiskFullErrorCode) naming the file.
//
// Files are named relative to the journal's folder (the database folder):
// the journal belongs to its folder, so a copy of the folder recovers the
// copy's files and never those of the folder it was copied from. A name of
// the earlier, absolute form is replayed only when it lies inside the
// journal's own folder; a commit naming any file outside it is not
// replayed (it belongs to another folder).
//
// Locks, all byte-range locks of the journal file:
//   - the writer lock, the byte VXLLockAreaBase: held by a writer from
//     before its first journal write until its done record, and by a
//     recoverer or checkpointer for its work;
//   - the alive bytes, VXLLockAreaBase + n for n from 1 to 4,096: each
//     journal object holds one of them from its first check until Close or
//     its destruction, whether it writes or only reads;
//   - the open lock, the byte VXLLockAreaBase + 4,097: held by every first
//     check while it decides whether anyone else is alive and takes its own
//     alive byte, and, when it found no one, until its replay is over.
// Every holder of the writer lock first advances a counter that all the
// journal's objects share (AdvanceCounter: the database's lock file keeps
// it), before it changes anything; an object that finds the counter where
// its own last hold left it knows the journal as it left it and reads none
// of it, so a writer alone pays no read per commit. A holder that dies at
// any point of its hold has moved the counter already.
// A writer is gone exactly when it holds no alive byte. Recovery replays
// the complete commits of the journal only when no other journal object is
// alive (it can lock every other alive byte): the commits were then possibly
// written in place by a process that lost them to a power loss. The rule
// for first opens: exactly one opener decides that no one else has the
// journal open, and it replays; every other opener waits for it on the open
// lock, then finds it alive and the commits in place. (Deciding before
// taking one's own alive byte, both under one lock, is what makes it one:
// two openers that each took their byte first and then looked would each
// see the other and neither replay.) While
// another object is alive every complete commit with its done record is in
// place already (its writer wrote it in this boot, and a power loss ends
// every holder), so an object that opens beside live writers reads and
// writes nothing of them: it recovers only a last commit that lacks its
// done record once the writer lock is free (its writer died mid-way), and
// replays that commit alone. An object takes its alive byte before it
// looks at the journal, and the replay of a lone recoverer runs under the
// writer lock and the open lock, so no object reads the table files while
// a replay rewrites them. The open lock is always taken before the writer
// lock, never the other way. Recovery runs when a table file opens (the
// object's first check);
// when a table's change counter moved (the table manager's check under its
// read lock), a header shows the write-in-progress flag or a writer takes
// the journal, only if the last commit lacks its done record; never per
// block read. An open with nothing to recover writes nothing.
//
// Journal file format (ours; table file formats are unchanged): a header of
// the 8 bytes "VXLJNL02", UInt64 salt and UInt32 zlib crc32 of those 16
// bytes; then records: Byte type, Int32 payload length, payload, UInt32 zlib
// crc32 of the salt's 8 bytes, type, length and payload. Types: 1 file
// (Int32 number, string name relative to the journal's folder), 2 write
// (Int32 file, Int64 offset, bytes), 3 size (Int32 file, Int64 size), 4
// whole image (Int32 file, bytes), 5 delete (string name), 6 rename (string
// old, string new), 7 flag header (Int32 file, bytes at offset 0, written
// before the commit's other records), 8 done (Int32 sequence of its
// commit), 9 commit (Int32 number of records before it since the last
// commit, Int32 sequence: 1 for the first commit of the generation, then
// one more for each). A commit record whose sequence is not the next ends
// the journal, and so does a done record not right after its commit.
// Strings are Int32 length + bytes. A journal of the earlier form
// ("VXLJNL01", no salt or sequences, records from offset 8) is still
// recovered.
//
// One journal object per session and database: each holds its own stream,
// so two sessions of one process exclude each other exactly as two
// processes do.
#pragma once

#include <cstdint>
#include <functional>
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

  // The first call (the object's first check, at its database's or table's
  // first open) takes an alive byte, then, when no other object is alive,
  // replays the complete commits the journal holds (they may predate a
  // power loss that dropped their unsynced in-place writes); beside live
  // objects, and on every later call, only a last commit whose writer died
  // before its done record is recovered. True when a commit was replayed.
  // Writes nothing when there is nothing to recover. A later call finds
  // the writer lock held by a live writer and answers False at once; with
  // WaitForWriter it waits for that writer (up to the lock timeout, then
  // raises 600) and recovers what it left: the check of a reader that
  // keeps the files of a table whose writers its lock keeps out, so that
  // no replay of them can begin while it reads them.
  bool RecoverIfHot(bool WaitForWriter = false);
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
  // The database's close: a checkpoint (when Checkpoint is set; a writer of
  // another object is waited for up to TimeoutMs, and a failure leaves the
  // journal hot for the next open), then the alive byte and the stream are
  // released. The next call of RecoverIfHot is a first check again. Never
  // raises.
  void Close(bool CheckpointFirst, int32_t TimeoutMs);
  // This object holds an alive byte (tests).
  bool IsAlive() const { return AliveSlot_ > 0; }

  // Milliseconds a writer waits for the journal before raising 600.
  void SetLockTimeout(int32_t Value) { LockTimeoutMs_ = Value; }
  // A checkpoint follows the commit that brings the journal's generation to
  // Commits commits or Bytes bytes (defaults 1,024 and 4 MiB).
  void SetCheckpointLimits(int32_t Commits, int64_t Bytes);
  // Number of commits replayed by this object (tests).
  int32_t GetReplayCount() const { return ReplayCount_; }
  // Reads of the journal file made by this object (tests).
  int64_t GetReadCount() const { return ReadCount_; }
  // The counter shared by every object of the journal, in every process
  // (the folder's lock file keeps it): advanced by each object at once when
  // it takes the writer lock, before it changes anything. An object that
  // finds the counter where it left it after its own last hold knows the
  // journal as it left it, and reads nothing of it. The hook advances the
  // counter and answers its value before (Before) and the counter's epoch
  // (Epoch: a new one whenever the counter may have started over); False
  // when there is no counter, and the object then reads the journal under
  // every lock. Either every object of a journal has the hook or none.
  std::function<bool(uint64_t& Before, uint64_t& Epoch)> AdvanceCounter;
  // Called before a replay writes anything in place: the owner tells the
  // readers that keep files cached that they may change.
  std::function<void()> OnReplay;
  // Complete commits the journal's current generation holds, replayed or
  // not (0 when there is no journal). Reads the file; for tests.
  int32_t CountCommits();

  // One record of a complete commit as recovery and checkpoints see it: its
  // type, and where its payload lies in the journal file (read when it is
  // used, so a commit of any size is replayed in bounded memory).
  struct TRecordAt {
    uint8_t Type;
    int64_t Pos;
    int32_t Length;
  };
  using TGroups = std::vector<std::vector<TRecordAt>>;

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
    // A record of the generation cuts, deletes or renames a file: a
    // replay may take away bytes that a later commit wrote ahead of its
    // records, so later commits keep their blocks in their records.
    bool Replaced = false;
  };

  // Opens the journal stream, creating the file when missing (without ever
  // emptying an existing one). False when the file does not exist and
  // Create is not set.
  bool OpenStream(bool Create, bool SyncFolder);
  bool TryLock();
  void Unlock();
  // Right after the writer lock was taken: advances the shared counter and
  // decides Untouched_.
  void NoteLocked();
  // The journal lock, waiting up to TimeoutMs asleep until its holder lets
  // go (TVXLFileStream::WaitRangeLock); False when it is still held then.
  bool LockWithTimeout(int32_t TimeoutMs);
  // Reads Count bytes at Offset into Out (fewer at the end of the file).
  int32_t ReadAt(int64_t Offset, uint8_t* Out, int32_t Count);
  // Reads the header and scans the records of its generation, from From
  // (with what Scan already holds) or from the first record.
  // Groups, when given, receives the records of each complete commit.
  void ScanFile(TScan& Scan, bool FromKnownEnd, TGroups* Groups = nullptr);
  // With the lock held: brings State_ up to date with the file: nothing to
  // read when the shared counter says that no one held the lock since this
  // object did; else cheaply when this object wrote last (a read of the
  // header and one of the bytes after the last known record).
  void Refresh();
  // With the lock held: replays or discards what the journal holds, then
  // syncs every file it names and resets it. True when a complete commit
  // was replayed. LastOnly: the last complete commit alone is replayed
  // (the earlier ones are in place: their writers are alive or finished
  // them in this boot).
  bool RecoverLocked(bool LastOnly = false);
  // The object's first check (see RecoverIfHot and the file comment): under
  // the open lock, whether others are alive, the alive byte, and a lone
  // recoverer's replay. Takes the writer lock itself (never call it with
  // the lock held). False when a lock could not be had within TimeoutMs;
  // Replayed tells whether a commit was replayed.
  bool FirstCheck(int32_t TimeoutMs, bool& Replayed);
  // Takes the first free alive byte; nothing when all are held.
  void TakeAlive();
  // Some other journal object holds an alive byte.
  bool OthersAlive();
  // A file of that name exists on disk now. The manager's table may still
  // list, asleep, a file of this process under a name that another process
  // renamed or deleted since: a replay asks the disk.
  bool ExistsOnDisk(const std::string& Name);
  // A file's name as the journal stores it, and back (empty: a name outside
  // the journal's folder, never touched).
  std::string StoredName(const std::string& FullName) const;
  std::string ReplayName(const std::string& Stored) const;
  // With the lock held: recovers the journal when its last commit lacks its
  // done record (its writer died mid-way). True when a commit was replayed.
  bool RecoverTornLocked();
  // With the lock held: a new generation (see the file comment).
  void ResetLocked();
  // With the lock held: syncs the journal, then every file it names, then
  // resets it.
  void CheckpointLocked();
  // Syncs the journal, then the files Groups name (those that exist).
  void SyncNamedFiles(const std::vector<std::string>& Names);
  // The payload of R read into Buffer_ (valid until the next read).
  const uint8_t* ReadPayload(const TRecordAt& R);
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
  // The journal holds every commit until a checkpoint syncs their files; a
  // few MiB keep the replay of a lone recoverer and the file's size small.
  int64_t CheckpointBytes_ = int64_t{4} << 20;
  int32_t CheckpointCommits_ = 1024;
  // Every complete commit of the current generation was written by this
  // object (it started the generation and has seen no other commit since);
  // OwnNames_ then holds the stored names of the files they wrote, and
  // OwnFolderChanged_ whether they created, deleted or renamed files.
  bool OwnGeneration_ = false;
  std::vector<std::string> OwnNames_;
  bool OwnFolderChanged_ = false;
  // The journal's folder with its "/" (empty for a bare name).
  std::string Folder_;
  // The alive byte held (1-based; 0: none).
  int32_t AliveSlot_ = 0;
  int32_t ReplayCount_ = 0;
  int64_t ReadCount_ = 0;
  // The shared counter as this object left it at its last hold of the
  // writer lock (CounterSeen_: there is one), and its epoch then.
  bool CounterSeen_ = false;
  uint64_t CounterValue_ = 0;
  uint64_t CounterEpoch_ = 0;
  // No other object took the writer lock between this object's last hold
  // and the current one (the shared counter stood still).
  bool Untouched_ = false;
  uint64_t SaltState_ = 0;
  TVXLBytes Buffer_;
  TVXLBytes Window_;
  // The sizes of a commit's files as the writing ahead found them, and
  // their names as the journal stores them.
  std::vector<int64_t> AheadSizes_;
  std::vector<std::string> CommitNames_;
  // The full names of the files the last replay wrote, renamed or deleted.
  std::vector<std::string> ReplayedNames_;
  // The generation and sequence of this object's last commit that it left
  // without its done record (a write failed after its commit point).
  uint64_t OwnTornSalt_ = 0;
  int32_t OwnTornSeq_ = -1;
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
  // Writes each file's plan in place: with Flagged, its header with the
  // write-in-progress flag first (the files then tell a torn write by
  // themselves, as those written without a journal must).
  void WriteInPlace(bool ForceOSFlush, bool Flagged);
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
