// Paged table files and their block cache.
//
// Every stored table keeps up to four files (rows, indexes, BLOBs, published
// updates). All four have one shape: a header record at offset 0 inside a
// reserved header area, then fixed-size blocks numbered from 1 (0 means
// none). TVXLTableFileManager is their common base: the open file, the header
// and its validation, block addressing, the free chain, Blowfish encipherment
// of header and blocks, the three write modes, the flush, backup and restore
// of the whole file as a chunked stream, and a cache of the blocks it has
// read or written (TVXLTableFileBuffer, from which each file kind derives its
// block class).
//
// Header record (little-endian; subclasses append their own fields and the
// record is rounded up to a multiple of 8 bytes):
//    0 Int32 structure revision of the table
//    4 16    MD5 digest of the engine signature
//   20 Int32 character-set code, always 0
//   24 Byte  encrypted flag
//   25 16    MD5 digest of the encryption password
//   41 Int32 change counter
//   45 Int32 head of the free chain (0 = none)
//   49 Int32 next block number (1 for an empty file)
//   53 Byte  write-in-progress flag
// Block n lies at HeaderArea + (n - 1) * BlockSize and begins with its Int32
// link word (the next free block while the block is free).
//
// Ownership: a table manager owns the managers of its files; a manager owns
// its file stream, header, cache buffers and run buffers. The manager talks
// to its owner only through TVXLTableFileOwner, which the table manager
// implements (tests use a small stand-in).
//
// Writing. Released modified blocks queue for the next flush. A flush of one
// or several files (Flush, FlushFiles) goes through the database's commit
// journal when the owner gives one (vxlcommitjournal.h): the after-images
// are made safe there first, so a crash leaves every file set wholly before
// or wholly after the flush. In-memory and temporary tables have no journal
// and write in place directly.
//
// Cache. Look-up and insertion cost a hash probe by block number whatever
// the cache size; queued blocks are sorted only when written. Buffers are
// recycled through LRU ejection, so no block access allocates memory once
// the cache has reached its capacity; buffers a cache clear or a drop
// frees are kept as spares (up to the capacity, until the file closes), so
// refilling a cache after another session's commit allocates nothing
// either. A growing cache takes its buffers (object and block bytes
// together) from its pool (vxlblockpool.h), one mapping per chunk. The
// capacity is the configured bytes divided by what a buffer really costs
// (GetBufferCost), so the cache's memory is the memory it was given. A
// table's row cache may grow into the part of its index cache's setting
// that the index leaves unused, and the index cache then keeps out of what
// the rows took (TVXLTableFileOwner::GetCacheLoan): the two stay within
// their two settings together.
//
// Spill store. Blocks waiting for a flush cannot be ejected, so a
// transaction (or a long statement) that changes more blocks than the cache
// holds would keep them all in memory. Instead, when the cache is full and
// holds no clean buffer, the oldest queued unpinned blocks move to the
// manager's spill file (a private file beside the table file, deleted when
// the store empties or the file closes) and their buffers are reused. The
// cache's memory stays within its capacity whatever the number of changed
// blocks: what a spilled block costs in memory is one bit.
//   - A block is either cached or spilled, never both. A spilled block that
//     is asked for again comes back from the spill file (never from the
//     table file, which holds its committed state), queued as before; reads
//     past the cache (ReadBlocks, ReadPastCache, ReadUncached) take spilled
//     blocks from the spill file too.
//   - The spill file holds block n at (n - 1) * (block size + 32): the
//     bytes as the table file will hold them (enciphered when the table
//     is), then the block's mark bookkeeping, so a rollback to a mark
//     undoes spilled blocks exactly as cached ones.
//   - A flush writes the spilled blocks with the cached ones, read back from
//     the spill file in pieces of about 1 MiB (through the commit journal
//     like any other block), then empties the store. Spilled blocks past the
//     end of the file are read back once, when the commit writes them ahead
//     (SetPlanAhead). Discarding the changes (a rollback) empties it without
//     reading it.
//   - Placed blocks. A block past the end the stored header counts holds
//     nothing committed, and no reader looks there (the table's write lock
//     keeps other writers out meanwhile), so it spills to its own place in
//     the table file instead of the spill file: the commit then neither
//     reads it back nor writes it again, it only makes the file durable
//     before its commit point (or takes the blocks into its records, see
//     vxlcommitjournal.h). A crash before the commit point leaves them past
//     every header's count, unreachable, and the next blocks appended there
//     overwrite them; a rollback of the buffered changes cuts the file back
//     to the stored end. Their mark bookkeeping is not stored: a block is
//     placed only when it equals what its number and the marks' block
//     counts give back (PlacedDirtySeq), which is the case for the blocks a
//     transaction appends; any other goes to the spill file. No block is
//     placed while a cut of the file is pending.
//   - A failed spill write changes nothing and raises: the blocks stay
//     cached and queued.
//   - Files of in-memory managers and files in deferred mode never spill
//     (the former gain nothing, the latter write ejected blocks in place).
//   - A file kind may spill before its cache is full (GetAppendWorkingSet):
//     the row file does once a few thousand appended rows wait, so a long
//     run of inserts reuses a small set of buffers instead of touching new
//     memory for every row.
//
// Threads: a manager is used by one thread at a time. The file's critical
// section is held around each seek plus read or write.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vxldigest.h"
#include "foundation/vxlfilemgr.h"
#include "foundation/vxlmemstream.h"
#include "foundation/vxlrelaxed.h"
#include "local/storage/vxlblockpool.h"

namespace vxl {

// Appended to a table file's name for the file its header is first written
// to before it takes the file's name (CreateFile).
inline constexpr const char* NewTableFileSuffix = ".New";

class TVXLCommitJournal;
class TVXLTableFileManager;

// The four files of a table.
enum class TVXLTableFileKind : uint8_t { Rows = 0, Indexes = 1, Blobs = 2, PublishedUpdates = 3 };

// Write modes of a file manager.
inline constexpr uint8_t wmWriteThrough = 0;  // released blocks wait for the owner's flush
inline constexpr uint8_t wmDeferred = 1;      // exclusive use: written when ejecting, buffering or closing
inline constexpr uint8_t wmBuffered = 2;      // a transaction: written at commit, dropped at rollback

// Read-ahead directions of GetBuffer.
inline constexpr int32_t rdNone = 0;
inline constexpr int32_t rdForward = 1;
inline constexpr int32_t rdBackward = 2;

// Byte-range locks live above any data a file can hold: the largest maximum
// file size of any file manager. Row n of a row file is locked at
// VXLLockAreaBase + n, whatever the session's file manager; the commit
// journal's writer lock is the byte at VXLLockAreaBase of the journal.
inline constexpr int64_t VXLLockAreaBase = 4000000000LL;

// Size of one chunk of a file backup.
inline constexpr int32_t VXLBackupChunkSize = 65536;
// The longest chunk a backup holds: 64 KiB deflated at the worst (zlib's
// bound for incompressible data); a stored chunk is at most 64 KiB.
inline constexpr int32_t VXLBackupMaxChunkLength = VXLBackupChunkSize + VXLBackupChunkSize / 1000 * 2 + 64;
// Largest run of consecutive blocks written at once.
inline constexpr int32_t VXLMaxWriteRun = 1048576;
// A commit writes runs of changed blocks that lie within this many bytes of
// each other as one span read and written whole, when there are at least
// VXLGatheredWriteMinRuns of them: two system calls in place of one per run.
inline constexpr int32_t VXLGatheredWriteSpan = 65536;
inline constexpr size_t VXLGatheredWriteMinRuns = 4;

// One identity column of a table, as the row file needs it.
struct TVXLIdentityColumn {
  int32_t Column = 0;      // 0-based column number
  int32_t DataOffset = 0;  // offset of its NULL-flag byte in the row block (value follows)
  int32_t Width = 4;       // bytes of the stored integer: 2, 4 or 8
  int32_t Increment = 1;
};

// What the table files need of the table manager that owns them.
class TVXLTableFileOwner {
 public:
  virtual ~TVXLTableFileOwner() = default;

  // The table's name and kind word ("table"), for file names and messages.
  virtual std::string GetTableName() const = 0;
  virtual std::string GetTableKindWord() const { return "table"; }
  // The name the table's files take (before their extension): the table's
  // name unless the owner says otherwise.
  virtual std::string GetFileBaseName() const { return GetTableName(); }

  // The file manager of the table's schema and the text placed in front of
  // each file name to form its full name (the table's folder with a trailing
  // "/", or the in-memory prefix). The session's extension settings.
  virtual TVXLFileManager& GetSchemaFileManager() = 0;
  virtual std::string GetFileFolder() const = 0;
  virtual std::string GetFileExtension(TVXLTableFileKind Kind) const = 0;
  virtual std::string GetOldCopySuffix() const { return ".Old"; }

  // The digests of the session's engine settings; IsValidSignature accepts
  // the current and the built-in default signature.
  virtual const TVXLDigest& GetSignatureDigest() const = 0;
  virtual bool IsValidSignature(const TVXLDigest& Digest) const = 0;
  virtual const TVXLDigest& GetPasswordDigest() const = 0;

  // The table object.
  virtual int32_t GetRevision() const = 0;
  virtual bool GetEncrypted() const = 0;
  virtual bool IsSystemTable() const = 0;
  virtual bool IsTemporary() const = 0;
  virtual bool IsSessionTemporary() const = 0;
  virtual bool IsReadOnly() const = 0;
  virtual void SetReadOnly(bool Value) = 0;
  virtual bool IsBeingRepaired() const = 0;
  // Block size of a file kind (RowSize, IndexPageSize, BlobBlockSize,
  // PublishBlockSize) and its cache bytes (MaxRowBufferSize, ...).
  virtual int32_t GetBlockSize(TVXLTableFileKind Kind) const = 0;
  virtual int32_t GetMaxBufferSize(TVXLTableFileKind Kind) const = 0;
  // The table's row and index caches share their two settings: bytes of
  // cache the file of that kind may hold beyond its own setting (positive:
  // the part of the other's setting the other leaves unused), or the bytes
  // the other took from this one's (negative). Asked whenever the cache
  // would grow, so that the two stay within their settings together. 0:
  // each keeps to its own.
  virtual int64_t GetCacheLoan(TVXLTableFileKind Kind) const { (void)Kind; return 0; }

  // Locks this session holds on the table.
  virtual bool HoldsExclusiveLock() const = 0;
  virtual bool HoldsTransactionLock() const = 0;

  // Called before a file reads a block it has not cached: True when another
  // session changed the table's files. The owner has then re-read their
  // headers and emptied the caches of ALL the table's files (see
  // TVXLTableFileManager::RefreshFiles), so the caller's pinned blocks are
  // gone and it starts over (Restart).
  virtual bool CheckForChanges(bool Force) = 0;
  // A block missing from the cache may be read from the files without a
  // lock when ReadWithoutLock answers True: no commit has begun since the
  // files were last checked, and every commit announces itself before it
  // writes. ReadStillCurrent, asked after the read, confirms that none began
  // meanwhile; when it answers False the block is dropped and read again
  // through CheckForChanges.
  virtual bool ReadWithoutLock() { return false; }
  virtual bool ReadStillCurrent() { return false; }
  // Called by a commit once before it writes any of the owner's files (the
  // change may fail later or never reach the files): readers of other
  // sessions must not trust their caches from here on.
  virtual void FilesChanging() {}

  // Error 100 "There is an error in the metadata for the %s %s (%s)" with
  // the mismatch or the incomplete-write detail.
  [[noreturn]] virtual void RaiseMetadataMismatch() = 0;
  [[noreturn]] virtual void RaiseIncompleteWrite() = 0;
  // The database manager's backup (1300) and restore (1301) errors.
  [[noreturn]] virtual void RaiseBackupError(const std::string& Detail) = 0;
  [[noreturn]] virtual void RaiseRestoreError(const std::string& Detail) = 0;
  // The session's progress; False asks to stop.
  virtual bool UpdateProgress(int32_t PercentDone) { (void)PercentDone; return true; }

  // The commit journal of the table's database; nullptr for none (in-memory
  // databases and temporary tables need none).
  virtual TVXLCommitJournal* GetCommitJournal() = 0;

  // The file every commit of the table's files includes, so that its
  // change counter moves whenever any of them changed: a change check that
  // finds it unchanged need not read the other headers. nullptr: none (each
  // file is checked on its own).
  virtual TVXLTableFileManager* GetLeadFile() { return nullptr; }

  // Row file: the table's column count, each column's identity seed, the
  // identity columns, the column a column was copied from during an
  // alteration (-1 for none) and its restart-identity flag.
  virtual int32_t GetColumnCount() const { return 0; }
  virtual int32_t GetIdentitySeed(int32_t Column) const { (void)Column; return 0; }
  virtual const std::vector<TVXLIdentityColumn>& GetIdentityColumns() const;
  virtual int32_t GetSourceColumn(int32_t Column) const { (void)Column; return -1; }
  virtual bool GetRestartIdentity(int32_t Column) const { (void)Column; return false; }
  // The identity counters moved: the table definition is marked modified.
  virtual void IdentityCountersChanged() {}
};

// One block of a table file, cached by its manager or free-standing (made by
// the subclasses' New... operations and owned by their user). A cached
// buffer lives in a slot of its manager's pool, its block bytes right after
// the object; a free-standing one owns its bytes.
// How deep the marks of a table file nest (see TVXLTableFileManager::SetMark),
// and a sequence number per level.
inline constexpr int32_t VXLMaxMarkLevels = 8;
using TVXLMarkSeqs = std::array<uint32_t, VXLMaxMarkLevels>;

class TVXLTableFileBuffer {
 public:
  explicit TVXLTableFileBuffer(TVXLTableFileManager& AManager);
  TVXLTableFileBuffer(const TVXLTableFileBuffer&) = delete;
  TVXLTableFileBuffer& operator=(const TVXLTableFileBuffer&) = delete;
  virtual ~TVXLTableFileBuffer();

  // Bytes of the block header (4 here: the link word).
  virtual int32_t GetHeaderSize() const { return 4; }
  // Modified flag, block number, link word and the bytes of the block.
  virtual void Assign(const TVXLTableFileBuffer& Source);
  // Same block number and link word.
  virtual bool IsSame(const TVXLTableFileBuffer& Other) const;
  // Writes the block header fields into the block bytes / parses them from
  // there (subclasses add their fields after calling these).
  virtual void WriteHeader();
  virtual void ReadHeader();
  // A fresh block: link 0, not modified, not queued, header parsed.
  virtual void InitNew();
  // Whether the cache should pass over this clean block when it makes room
  // (a block on the way to many others, read again far more often than the
  // blocks around it in the LRU order).
  virtual bool KeepLonger() const { return false; }
  // How many leading bytes of the block (its header written) hold anything:
  // the bytes past them are all zero. A copy kept to put the block back
  // needs only these.
  virtual int32_t GetImageSize() const { return BlockSize; }

  int32_t GetLink() const { return Link; }
  void SetLink(int32_t Value) {
    if (Value != Link) { Link = Value; Modified = true; }
  }
  int32_t GetBlockNumber() const { return BlockNumber; }
  void SetBlockNumber(int32_t Value) { BlockNumber = Value; }
  // The block's bytes: exactly the block size. Callers may read and change
  // them in place (and set Modified); never resize.
  uint8_t* GetBytes() { return Bytes_; }
  const uint8_t* GetBytes() const { return Bytes_; }
  int32_t GetSize() const { return BlockSize; }
  TVXLTableFileManager& GetManager() const { return Manager; }

  // The flags side by side and the words after them: a cache holds one
  // object per block (a row file one per row), so padding costs rows.
  TVXLTableFileManager& Manager;
  bool Modified = false;
  bool Queued = false;
  bool SkipNextLoad = false;
  bool HeaderRead = false;
  int32_t PinCount = 0;
  int32_t BlockNumber = 0;
  int32_t Link = 0;

 protected:
  // Little-endian header fields at byte At of the block; a field that does
  // not fit in the block reads as 0 and is not written.
  // Inline: a scan parses a header per row.
  uint32_t ReadField(int32_t At, int32_t Width) const {
    uint32_t Value = 0;
    if (At >= 0 && Width <= 4 && At + Width <= BlockSize) std::memcpy(&Value, Bytes_ + At, static_cast<size_t>(Width));
    return Value;
  }
  void WriteField(int32_t At, int32_t Width, uint32_t Value) {
    if (At >= 0 && Width <= 4 && At + Width <= BlockSize) std::memcpy(Bytes_ + At, &Value, static_cast<size_t>(Width));
  }

 private:
  friend class TVXLTableFileManager;
  friend struct TVXLPooledBufferDelete;
  uint8_t* Bytes_;
  std::unique_ptr<uint8_t[]> OwnBytes_;  // a free-standing buffer's bytes
  int32_t BlockSize;
  // The size of its pool slot; 0 for a buffer on the heap.
  uint32_t SlotSize_ = 0;
  // Marks: the mark sequence number when the block was queued, and per mark
  // level the sequence number of the mark its image was saved for.
  uint32_t DirtySeq_ = 0;
  TVXLMarkSeqs SavedFor_{};
  // Cache bookkeeping.
  int32_t PoolIndex = -1;
  TVXLTableFileBuffer* NextOlder = nullptr;
  TVXLTableFileBuffer* NextNewer = nullptr;
  bool Cached = false;
  // In the LRU list; modified or pinned buffers met by an ejection are
  // parked outside it until they are clean and free again.
  bool InLru_ = false;
};

// Deletes a cache buffer: a pooled one is destroyed and its slot given
// back to its manager's pool (not for reuse while the buffer is pinned: a
// caller may still hold it); one on the heap is deleted.
struct TVXLPooledBufferDelete {
  void operator()(TVXLTableFileBuffer* Buffer) const;
};
using TVXLCachedBuffer = std::unique_ptr<TVXLTableFileBuffer, TVXLPooledBufferDelete>;

// Reads the chunks of one file (TVXLTableFileManager::BackupToStream) from
// Source's position and writes their plain bytes to Out from offset 0 on.
// Every bound is checked before anything is allocated or written: a
// missing or negative length, a chunk longer than VXLBackupMaxChunkLength
// (VXLBackupChunkSize when stored), a short chunk, one that inflates beyond
// VXLBackupChunkSize or does not inflate, and a short write raise through
// Raise (which must not return) with the file layer's detail texts naming
// FullName. BytesDone grows by the plain bytes; Progress(percent of
// TotalBytes) answering False stops the copy: the result is then False.
bool CopyBackupChunks(TVXLStream& Source, TVXLStream& Out, int32_t Compression, int64_t& BytesDone,
                      int64_t TotalBytes, const std::string& FullName, const std::function<bool(int32_t)>& Progress,
                      const std::function<void(const std::string&)>& Raise);

// The fields of the header record every file kind shares (see the file
// comment for their layout), as values. The file manager holds them as its
// own members; a mark keeps a copy.
struct TVXLFileHeaderFields {
  TVXLFileHeaderFields() = default;
  TVXLFileHeaderFields(const TVXLFileHeaderFields&) = default;
  // Takes the digests' bytes alone (their hashing state is scratch): a
  // statement's mark copies the header this way.
  TVXLFileHeaderFields& operator=(const TVXLFileHeaderFields& Other);

  int32_t Revision = 1;
  TVXLDigest SignatureDigest;
  int32_t CharacterSet = 0;
  bool Encrypted = false;
  TVXLDigest PasswordDigest;
  int32_t NextBlock = 1;
  int32_t FreeChainHead = 0;
  int32_t ChangeCounter = 0;
  bool WriteInProgress = false;
};

// A file's header as a mark keeps it (TVXLTableFileManager::SaveMarkHeader):
// every field the header carries, as values rather than in the file's byte
// layout, so that a statement's mark copies a few words. A subclass keeps
// its own fields in Words and Wide.
struct TVXLMarkHeader {
  TVXLFileHeaderFields Fields;
  std::vector<int32_t> Words;  // storage reused from mark to mark
  int64_t Wide = 0;
};

// The common base of the four file managers. The shared header fields are
// its members through TVXLFileHeaderFields.
class TVXLTableFileManager : public TVXLFileHeaderFields {
 public:
  TVXLTableFileManager(TVXLTableFileOwner& AOwner, TVXLTableFileKind AKind);
  TVXLTableFileManager(const TVXLTableFileManager&) = delete;
  TVXLTableFileManager& operator=(const TVXLTableFileManager&) = delete;
  // Frees the cache and closes the file without flushing.
  virtual ~TVXLTableFileManager();

  // The spill store of a transaction larger than its caches lies beside its
  // table file as "<file>.<process id>-<serial>" and this extension, held
  // open (with an exclusive flock) by its process until the transaction
  // ends, and deleted then; a killed process leaves it behind.
  static constexpr const char* SpillExtension = ".Spill";

  // ---- What the file kinds say.
  virtual int32_t GetHeaderAreaSize() const = 0;
  // The header record's size (multiple of 8); 56 here.
  virtual int32_t GetHeaderSize() const { return 56; }
  // "row", "index page", "BLOB block", "published updates log block".
  virtual std::string GetBlockKindName() const = 0;
  // A new block object of the file's kind.
  virtual std::unique_ptr<TVXLTableFileBuffer> CreateBuffer() = 0;
  // The same constructed at At (GetBufferObjectSize() bytes, aligned for
  // any buffer): the cache's buffers live in its pool. A kind that answers
  // nullptr (and object size 0) has its cache buffers made by CreateBuffer.
  virtual TVXLTableFileBuffer* PlaceBuffer(void* At) { (void)At; return nullptr; }
  virtual size_t GetBufferObjectSize() const { return 0; }
  // Bytes a placed buffer keeps for its own use in its slot, after the
  // block's bytes: at At + RoundUp(GetBufferObjectSize()) + RoundUp(block
  // size). They come and go with the slot, and count in GetBufferCost.
  virtual size_t GetBufferRoomSize() const { return 0; }
  // The memory one cached block costs: its object and bytes, what the kind
  // keeps beside them (GetBufferExtraCost) and the cache's bookkeeping per
  // buffer. The kinds' GetCacheCapacity divide the cache bytes by it, so a
  // cache takes the memory it was given and not a multiple of it.
  int64_t GetBufferCost() const;
  virtual int64_t GetBufferExtraCost() const { return 0; }
  // Blocks the cache holds: max(cache bytes div GetBufferCost, a minimum).
  virtual int32_t GetCacheCapacity() const = 0;
  virtual int32_t GetCacheGrowthStep() const { return 32; }
  // Blocks waiting for a flush beyond which appending a block first moves
  // the older half of them to the spill store, even with room in the
  // cache (0: only a full cache spills). For files that grow by many small
  // blocks written once: their memory is reused instead of growing.
  virtual int32_t GetAppendWorkingSet() const { return 0; }
  // Kept for the callers that size probes; the hash look-up needs none.
  virtual int32_t GetProbeDepth() const { return 8; }
  int32_t GetBlockSize() const { return Owner.GetBlockSize(Kind); }
  int32_t GetBufferSize() const { return GetBlockSize(); }
  std::string GetFileExtension() const { return Owner.GetFileExtension(Kind); }

  // ---- Header.
  // Back to a new file's header (see the class comment); the change counter
  // and write-in-progress flag keep their values. Subclasses clear their own
  // fields after calling it.
  virtual void InitHeader();
  // Reads and parses the header; with Check a header that fails
  // IsHeaderValid raises the owner's metadata mismatch. A set
  // write-in-progress flag first lets the commit journal recover; a flag
  // that stays raises the owner's incomplete-write error (not while the
  // table is being repaired).
  void ReadHeader(bool Check);
  virtual void ReadHeaderFields(TVXLMemoryStream& Stream);
  virtual bool IsHeaderValid() const;
  // Takes the table's current revision; with IncrementCounter the change
  // counter advances (wrapping, 2147483647 -> 1). Writes the fields at the
  // stream's position.
  virtual void WriteHeaderFields(TVXLMemoryStream& Stream, bool IncrementCounter);
  // The header's fields into a mark (as WriteHeaderFields, the revision
  // taken from the table, fields stamped on each write such as the row
  // file's last-update time left as they are) and back from it at a
  // rollback (as ReadHeaderFields). A subclass adds its own fields after
  // calling the base.
  virtual void SaveMarkHeader(TVXLMarkHeader& Into);
  virtual void RestoreMarkHeader(const TVXLMarkHeader& From);
  virtual void CopyHeaderFrom(TVXLTableFileManager& Source) { (void)Source; }
  // Advances the change counter in memory when anything waits for a flush.
  void TouchChangeCounter();
  void IncrementNextBlock();
  int32_t GetLastBlockNumber() const { return NextBlock - 1; }
  int32_t TakeFreeBlockNumber() const { return FreeChainHead != 0 ? FreeChainHead : NextBlock; }
  void SetFreeChainHead(int32_t BlockNo);
  void MarkHeaderModified() { HeaderModified = true; }

  // ---- Writing.
  // Writes the header and queued blocks when anything waits (through the
  // commit journal when there is one); ForceOSFlush makes it durable.
  void Flush(bool ForceOSFlush);
  // The same for several files at once, atomically when journalled (the
  // files may belong to several tables of one database). A file with
  // changes brings its owner's lead file into the commit with a new change
  // counter.
  static void FlushFiles(const std::vector<TVXLTableFileManager*>& Files, bool ForceOSFlush);
  // Re-reads the header and drops the modified blocks.
  void DiscardChanges();
  // Something waits for a flush.
  bool NeedsFlush() const { return HeaderModified || !Dirty_.empty() || SpillCount_ > 0 || TruncatePending; }
  // An undo (rollback, discarded changes) could not read the stored header
  // back: the fields in memory are not the file's, and the next access
  // reads them (and empties the cache) whatever the change counters say.
  bool IsHeaderStale() const { return HeaderStale_; }
  // The file is too large to take another block: 407.
  virtual void CheckFileFull();

  // ---- Marks.
  // A mark remembers the file as it is (header fields and the images of the
  // blocks waiting for a flush, saved lazily when such a block is next
  // pinned); RollbackToMark puts the cache and header back to that state and
  // drops the mark, ReleaseMark drops it keeping the changes. Marks nest up
  // to MaxMarkLevels deep; they serve a failed row write and a failed
  // statement inside a transaction. Committing, rolling back or discarding
  // the buffered changes drops every mark. In deferred mode a cache that
  // must make room writes blocks out while a mark exists: the file's bytes
  // of those blocks are saved for the mark first, and a rollback queues
  // them and the mark's header again, so the next flush writes the state of
  // the mark back.
  // A mark set while the file shows no change since the innermost one
  // stands for the same state: it is counted on that mark (a repeat) and
  // takes no level of its own, so statements nested in one another's
  // triggers take a level only for a file they changed in between. A mark
  // past MaxMarkLevels levels is refused with 1000 (a plain error that
  // names the limit); the file and its marks stay as they were.
  static constexpr int32_t MaxMarkLevels = VXLMaxMarkLevels;
  void SetMark();
  void RollbackToMark();
  void ReleaseMark();
  void ReleaseAllMarks();
  // The marks set and not yet rolled back or released, repeats included.
  int32_t GetMarkLevels() const { return MarkLevels_ + MarkRepeats_; }
  // The sequence number of the innermost mark (0 without one): it names
  // that mark alone, even after marks were dropped and set again.
  uint32_t GetTopMarkSeq() const { return MarkLevels_ > 0 ? Marks_[static_cast<size_t>(MarkLevels_ - 1)].Seq : 0; }
  // True when the innermost mark is the one of sequence number Seq and the
  // file shows no change since it was set: no block saved for it, none
  // queued, the block counters and header flags as they were. A write that
  // begins then may roll back to that mark instead of setting its own.
  bool UnchangedSinceMark(uint32_t Seq) const;
  // Set while blocks are pinned only to be read and released unchanged
  // (key lookups): their images need not be saved then, since a block the
  // write changes is pinned again for that, and saved before it changes.
  bool ReadOnlyPins = false;
  // Buffer, pinned while ReadOnlyPins was set, is about to change: its image
  // is saved now for every mark that needs it, as a pin would have done.
  // Cheap when it is already saved or needs no image.
  void PrepareChange(TVXLTableFileBuffer* Buffer) {
    if (MarkLevels_ > 0 && Buffer->Queued) SaveForMarks(Buffer);
  }

  // ---- Lifecycle.
  // Creates the file (an existing file of a table that is not temporary is
  // opened instead, also one that the journal's replay of a dead writer's
  // file switch brought under the name just now) with a new header. A
  // temporary table's file is made in place; any other is made whole
  // beside its name and renamed to it once durable (CreateFileWhole), so
  // that a creation cut short leaves no file under the name, never one
  // without its header; then it is opened.
  void CreateFile();
  // Opens the file shared (read-only when the table or the file is), lets
  // the journal recover, InitHeader, ReadHeader(True).
  void OpenFile();
  // Re-reads the header; when the change counter moved, empties the cache
  // and answers True.
  bool RefreshIfChanged();
  // Refreshes each file and, when any changed, empties the caches of ALL of
  // them (so no block pinned by a caller outlives the Restart it receives).
  // When the first file is its owner's lead file, without changes of its
  // own waiting, and its stored change counter has not moved, nothing else
  // is read: one header read per check.
  static bool RefreshFiles(const std::vector<TVXLTableFileManager*>& Files);
  // In deferred mode flushes first; closes the file and frees the cache.
  void CloseFile();
  // Kept between uses: the file stays open with its cache while its table
  // is not in use, blocking no one meanwhile (TVXLFileStream::Sleep). Only
  // a file without changes waiting, marks or buffering may sleep
  // (CanSleep). Wake answers whether the file may be used as it is: False
  // when it was deleted, renamed, replaced or taken exclusively meanwhile
  // (the caller closes it and opens it anew). Check, when given, may vouch
  // for the file instead of a look at its name (TVXLFileStream::Wake).
  bool CanSleep() const {
    return File && !NeedsFlush() && MarkLevels_ == 0 && WriteMode == wmWriteThrough && !AnyPinned();
  }
  void Sleep();
  bool Wake(const TVXLWakeCheck* Check = nullptr);
  bool FileExists();
  // The file's old copy (its name and the owner's old-copy suffix), which a
  // file switch leaves behind, exists.
  bool OldCopyExists();
  // Write-through mode: RefreshIfChanged.
  void BeforeAccess();
  // Into buffered mode: a deferred file flushes first, a write-through one
  // is refreshed (RefreshIfChanged) unless Refresh is False because the
  // caller has just checked all the table's files at once (RefreshFiles).
  void BeginBuffering(bool Refresh = true);
  void CommitBuffering(bool ForceFlush);
  void RollbackBuffering();
  void ResetWriteMode();
  void RenameFile(const std::string& NewName);
  void SaveOldCopy();
  void RestoreOldCopy();
  void DeleteFile();
  // Back to a new file: cache freed, InitHeader, the file cut back to its
  // header area at the next write.
  virtual void Empty();
  // Chunks of at most 64 KiB (deflated at Compression > 0), each Int32
  // length + bytes, then Int32 0. False when progress asked to stop.
  bool BackupToStream(TVXLStream& Dest, int64_t& BytesDone, int32_t Compression, int64_t TotalBytes);
  // Reads such chunks into a side file (the full file name + ".Restore")
  // that replaces the file only once the whole stream was read; False (file
  // unchanged, no side file) when progress asked to stop. With KeepSideFile
  // the complete side file is synced and left for the caller to switch in
  // (a database restore switches every table at once); the file is not
  // touched.
  bool RestoreFromStream(TVXLStream& Source, int64_t& BytesDone, int32_t Compression, int64_t TotalBytes,
                         bool KeepSideFile = false);

  // ---- Cache.
  // The block BlockNo pinned, header parsed. BlockNo = NextBlock appends a
  // new block without reading. A miss first asks the owner's change check:
  // on a change it returns nullptr with Restart set. Direction rdForward /
  // rdBackward with ReadAhead reads up to Count neighbours in the same read.
  TVXLTableFileBuffer* GetBuffer(int32_t BlockNo, bool ReadAhead, int32_t Direction, int32_t Count,
                                 bool& Restart);
  // The block BlockNo pinned exactly as GetBuffer hands out a cached one,
  // found with a single probe of the cache; nullptr, and nothing changed,
  // when the cache does not hold it (or BlockNo is the next block to
  // append). For a read of one known block, which tries this before it
  // decides how to read a missing one.
  TVXLTableFileBuffer* TakeCached(int32_t BlockNo);
  // Block BlockNo, which the cache does not hold, placed in a buffer of the
  // cache from Bytes (the block as the file holds it, deciphered) and
  // pinned as GetBuffer hands it out: for a reader that has the block's
  // bytes from a read past the cache. nullptr, nothing changed, when the
  // cache holds the block, it is spilled or it is the next one to append.
  TVXLTableFileBuffer* PlaceBlock(int32_t BlockNo, const uint8_t* Bytes);
  // Unpins; a modified buffer is queued for the next flush.
  void ReleaseBuffer(TVXLTableFileBuffer* Buffer);
  // Reads block BlockNo (1 .. last block) as the file holds it into Target,
  // a free-standing buffer of this file's kind, and parses its header;
  // nothing is cached or ejected and no change check is made. For checkers
  // that walk a whole file without disturbing the cache: a block that is
  // cached (PeekCached) may be newer than the file and is taken from there;
  // a cached block whose bytes a rollback put back and nobody has parsed
  // yet is taken from the cache here.
  void ReadUncached(int32_t BlockNo, TVXLTableFileBuffer& Target);
  // Brings the blocks BlockNos (ascending, no repeats) that the cache does
  // not hold into it, for a walk that knows which blocks it visits next:
  // neighbours whose gap is at most LoadGapBytes come in one read of at
  // most LoadReadBytes, and only the blocks asked for are cached (the gaps
  // are read along and dropped). Stops before the cache would pass its
  // capacity: the rest are read when asked for. The owner's change check
  // comes first, as for a miss: on a change nothing is read and Restart is
  // set. Nothing is pinned.
  void LoadBlocks(const std::vector<int32_t>& BlockNos, bool& Restart);
  static constexpr int32_t LoadGapBytes = 4096;
  static constexpr int32_t LoadReadBytes = 65536;
  // Frees every buffer (pinned or not), or only the modified ones.
  void ClearCache(bool ModifiedOnly);
  // Whether a reader holds a block of the cache pinned (it is in the middle
  // of reading it: emptying the file now would free the block under it).
  // Kept as a count of the cache's pinned buffers, so that the question
  // costs nothing whatever the cache holds (every close of a table asks).
  bool AnyPinned() const { return PinnedInPool_ > 0; }
  int32_t GetReadAheadCount() const { return BufferCapacity / 4; }
  void ResetStatistics();
  // ---- Scans past the cache.
  // Reads up to Count blocks from First on (1 .. the last block) as the file
  // holds them into Out, deciphered; nothing is cached or ejected. The
  // owner's change check comes first, as for a cache miss: on a change
  // nothing is read, Restart is set and 0 answered. Answers the whole blocks
  // read (a block the file does not hold yet lives in the cache only).
  // The bytes stand for a block only while GetContentEpoch is unchanged and
  // the block is not cached (a cached block may be newer than the file).
  int32_t ReadPastCache(int32_t First, int32_t Count, TVXLBytes& Out, bool& Restart);
  // The read of ReadPastCache without the change check, for a caller that
  // has made it (a walk under the table's lock): up to Count blocks from
  // First on into Out from offset At (Out grown to fit), deciphered.
  // Answers the whole blocks read; Out's size is left as grown.
  int32_t ReadBlocks(int32_t First, int32_t Count, TVXLBytes& Out, size_t At);
  // The same into Dest, which has room for Count blocks.
  int32_t ReadBlocksTo(int32_t First, int32_t Count, uint8_t* Dest);
  // Advances whenever a block read from the file earlier may differ from
  // what the file and the cache hold now, once the block is not cached: the
  // file written, the cache cleared (another writer's commit), a buffer
  // dropped or rolled back, the header reset. A block changed in the cache
  // stays cached until it is written, so a change alone need not advance it.
  uint64_t GetContentEpoch() const { return ContentEpoch_; }

  // ---- Errors.
  // 601 "The %s %s is corrupt (%s)".
  [[noreturn]] virtual void RaiseCorrupt(const std::string& Detail);
  // Detail with the kind name in place of "%s".
  std::string KindDetail(const char* Format) const;

  // ---- State.
  TVXLTableFileOwner& GetOwner() const { return Owner; }
  TVXLTableFileKind GetKind() const { return Kind; }
  const std::string& GetFileName() const { return FileName; }
  std::string GetFullFileName() const;
  TVXLFileStream* GetFile() const { return File.get(); }
  bool IsOpen() const { return File != nullptr; }
  uint8_t GetWriteMode() const { return WriteMode; }
  bool UsesJournal();
  // Blocks waiting for a flush, cached or spilled.
  int32_t GetDirtyCount() const { return static_cast<int32_t>(Dirty_.size()) + SpillCount_; }
  // Blocks in the spill store now; spill batches written and blocks read
  // back from it since the file opened (tests, and readers past the cache
  // that must notice a block leaving the cache for the spill store).
  int32_t GetSpilledCount() const { return SpillCount_; }
  int64_t GetSpillBatches() const { return SpillBatches_; }
  int64_t GetSpillReads() const { return SpillReads_; }
  int32_t GetBufferCount() const { return BufferCount; }
  // Memory the cache's pool holds for its buffers.
  size_t GetPoolBytes() const { return BlockPool_.GetChunkBytes(); }
  int32_t GetBufferCapacity() const { return BufferCapacity; }
  // The cache's own work since the last ResetStatistics: hash slots that
  // look-ups, insertions and removals visited, and buffers that ejections
  // walked past. A look-up costs a few steps whatever the cache's size.
  int64_t GetCacheSteps() const { return CacheSteps_; }

  // Header state (the header's fields are those of TVXLFileHeaderFields).
  bool HeaderModified = false;
  bool TruncatePending = false;
  // Statistics since the last InitHeader (read by other sessions' threads
  // for the server's statistics rows).
  TVXLRelaxed<int64_t> Hits = 0, Misses = 0, Reads = 0, BytesRead = 0, Writes = 0, BytesWritten = 0;
  // Reads of the stored header (opens and change checks).
  TVXLRelaxed<int64_t> HeaderReads = 0;
  // Buffers visited by walks over the whole cache (clears, rollbacks to a
  // mark): work that grows with the cache rather than with the request.
  TVXLRelaxed<int64_t> PoolWalkSteps = 0;

 protected:
  TVXLTableFileOwner& Owner;
  TVXLTableFileKind Kind;
  std::string FileName;
  std::string FileExtension;
  std::unique_ptr<TVXLFileStream> File;
  uint8_t WriteMode = wmWriteThrough;
  TVXLRelaxed<int32_t> BufferCount = 0;  // both read by the statistics rows
  TVXLRelaxed<int32_t> BufferCapacity = 0;
  // The capacity the file's own setting gives (SizeCache), before any loan
  // (TVXLTableFileOwner::GetCacheLoan) or growth past it.
  int32_t OwnCapacity_ = 0;
  // Buffers the cache may still add before it must eject: what the last
  // TakeFreeBuffer found, for the size of a new pool chunk.
  int32_t GrowRoom_ = 1;
  uint64_t ContentEpoch_ = 0;
  // The file manager's largest file size as last asked (0: not yet since
  // the file was opened or created).
  int64_t MaxFileSizeSeen_ = 0;

 private:
  friend class TVXLCommitJournal;
  friend class TVXLFileCommit;
  friend class TVXLTableFileBuffer;
  friend struct TVXLPooledBufferDelete;

  // The plan's two headers as written (enciphered when the table is): the
  // final one in PlanHeader_, and in PlanFlaggedHeader_ the same fields
  // with the write-in-progress flag set. The fields are written once: the
  // two differ in the flag's byte alone (before enciphering).
  void BuildPlanHeaders();
  // Reads the stored header into HeaderStream_ (deciphered).
  void LoadHeaderBytes();
  // A new file of the table made whole (CreateFile): its header written and
  // made durable under the name with NewTableFileSuffix, then renamed to
  // the file's name and the folder synced. Not opened here.
  void CreateFileWhole(TVXLFileManager& FM);
  // ReadHeader(False) after an undo: a failure leaves the header stale
  // (IsHeaderStale) and is not raised, so that the undo completes.
  void ReadHeaderAfterUndo();
  void EncipherBlocks(TVXLBytes& Bytes, int32_t Offset, int32_t Count, bool Encrypting);
  // The same for the Count bytes at Bytes (through CipherScratch_).
  void EncipherBlocks(uint8_t* Bytes, int32_t Count, bool Encrypting);
  // Positioned I/O under the file's lock. ReadAt answers the bytes read,
  // fewer than Count only where the file ends; a read the system failed
  // raises 600 with its message (RaiseReadError). WriteAt raises
  // RaiseWriteError on a short write.
  int32_t ReadAt(int64_t Offset, uint8_t* Buffer, int32_t Count);
  // The Span bytes at Offset into PlanSpan_ for a gathered write: False
  // when they cannot all be read, the read's failure included.
  bool ReadSpanForWrite(int64_t Offset, int32_t Span);
  void WriteAt(int64_t Offset, const uint8_t* Buffer, int32_t Count);

  // Cache internals.
  TVXLTableFileBuffer* FindCached(int32_t BlockNo) const;
 public:
  // The cached block of that number, or nullptr (no pin, no read).
  TVXLTableFileBuffer* PeekCached(int32_t BlockNo) const { return FindCached(BlockNo); }
 private:
  // The bookkeeping of a cache hit: counted, made most recent, its image
  // saved for the marks that need it.
  void UseCached(TVXLTableFileBuffer* B);
  void HashInsert(TVXLTableFileBuffer* Buffer);
  void HashRemove(TVXLTableFileBuffer* Buffer);
  void HashResize(int32_t MinEntries);
  void LinkMostRecent(TVXLTableFileBuffer* Buffer);
  void Unlink(TVXLTableFileBuffer* Buffer);
  void TouchMostRecent(TVXLTableFileBuffer* Buffer);
  // The number of buffers the cache may hold now: its capacity, grown by
  // a loan of the other cache's setting or cut by what the other borrowed.
  int32_t CacheLimit();
  // A buffer for BlockNo: a new one below the limit, else an ejected one,
  // else a new one past the limit. Inserted in the hash and the LRU list.
  // Fresh: InitNew; else the caller fills all its bytes and leaves the
  // header to be parsed (HeaderRead False).
  TVXLTableFileBuffer* TakeFreeBuffer(int32_t BlockNo, bool Fresh = true);
  // A new cache buffer: in a slot of BlockPool_ when the kind places them.
  TVXLCachedBuffer NewCachedBuffer();
  TVXLTableFileBuffer* EjectBuffer();
  // Out of the cache; its memory kept in Spare_ for the next TakeFreeBuffer
  // (see KeepSpare).
  void FreeBuffer(TVXLTableFileBuffer* Buffer);
  // Keeps an unpinned buffer of the current block size as a spare, up to
  // the cache's capacity; any other is freed.
  void KeepSpare(TVXLCachedBuffer Buffer);
  void SizeCache();
  // ---- Spill store (see the file comment).
  // Spilling is possible for this file now.
  bool CanSpill() const;
  // Moves the oldest queued unpinned blocks (up to Most, or a quarter of
  // the capacity when Most is 0) to the spill file and frees their buffers.
  // False when there was none to move. Raises when a write fails (nothing
  // moved then).
  bool SpillDirty(int32_t Most = 0);
  bool IsSpilled(int32_t BlockNo) const {
    const size_t Word = static_cast<size_t>(BlockNo) >> 6;
    return SpillCount_ > 0 && Word < SpillBits_.size() && ((SpillBits_[Word] >> (BlockNo & 63)) & 1u) != 0;
  }
  // Placed blocks (see the file comment) are spilled blocks whose slot is
  // their own place in the table file.
  bool IsPlaced(int32_t BlockNo) const {
    const size_t Word = static_cast<size_t>(BlockNo) >> 6;
    return PlacedCount_ > 0 && Word < PlacedBits_.size() && ((PlacedBits_[Word] >> (BlockNo & 63)) & 1u) != 0;
  }
  // Clearing a block's bit clears its placed bit too.
  void SetSpilled(int32_t BlockNo, bool Value, bool Placed = false);
  // Whether the queued block B may be spilled to its own place: it lies
  // past the end the stored header counts, no cut is pending, and its mark
  // bookkeeping is what PlacedDirtySeq gives back for it (new since exactly
  // the marks whose block count it lies past, its image saved for none).
  bool CanPlace(const TVXLTableFileBuffer& B) const;
  // The mark sequence number a placed block comes back with: that of the
  // innermost mark it lies past the block count of (0: none).
  uint32_t PlacedDirtySeq(int32_t BlockNo) const;
  // After a rollback of the buffered changes: the room placed blocks took
  // past the stored end is given back (nothing counts it).
  void CutPlacedRoom();
  // The spilled block BlockNo back in the cache, queued, header parsed.
  TVXLTableFileBuffer* LoadSpilled(int32_t BlockNo);
  // Reads the slot of spilled block BlockNo: its bytes deciphered into
  // Bytes (block size), its bookkeeping into DirtySeq / SavedFor.
  void ReadSpillSlot(int32_t BlockNo, uint8_t* Bytes, uint32_t& DirtySeq, TVXLMarkSeqs& SavedFor);
  // The spilled blocks among First .. First + Count - 1 over their bytes in
  // Dest (the run read from the table file), deciphered: their slots lie in
  // block order, so the span from the first to the last is one read (in
  // pieces of about 1 MiB).
  void ReadSpilledOver(int32_t First, int32_t Count, uint8_t* Dest);
  // Reads up to Want bytes of the spill file from Offset into Dest under the
  // file's lock (one spill read counted); answers the bytes read.
  int64_t ReadSpillBytes(int64_t Offset, uint8_t* Dest, int64_t Want);
  // Empties the store and gives its disk space back.
  void DropSpill();
  // Calls Fn(first block, count) for each run of consecutive spilled blocks,
  // in block order, runs cut at MaxCount blocks.
  // Which: spAll, spInSpillFile or spPlaced.
  template <typename F>
  void ForEachSpilledRun(int32_t MaxCount, F&& Fn, int Which = 0) const;
  static constexpr int spAll = 0, spInSpillFile = 1, spPlaced = 2;
  int64_t SpillSlotSize() const { return static_cast<int64_t>(GetBlockSize()) + SpillMetaSize; }
  // The block number, DirtySeq_ and SavedFor_ of the block, zero-padded.
  static constexpr int32_t SpillMetaWords = 2 + VXLMaxMarkLevels;
  static constexpr int32_t SpillMetaSize = (SpillMetaWords * 4 + 15) / 16 * 16;
 public:
  // Calls Fn(file offset, bytes, length) for every run of the prepared
  // flush plan: the cached blocks' runs, then the spilled blocks read back
  // in pieces (bytes valid during the call only). WithAhead False leaves
  // out the blocks written ahead (SetPlanAhead).
  void ForEachPlanRun(const std::function<void(int64_t, const uint8_t*, int32_t)>& Fn, bool WithAhead = true);
  // The spilled blocks' part of ForEachPlanRun: blocks From to To - 1.
  // WithPlaced: placed blocks too, read back from the table file (they are
  // in place already, so only a commit's records want them).
  void ForEachSpilledPlanRun(const std::function<void(int64_t, const uint8_t*, int32_t)>& Fn, int32_t From = 1,
                             int32_t To = INT32_MAX, bool WithPlaced = false);
  // Spilled blocks that lie at their own place in the table file, and
  // their bytes: a commit makes them durable before its commit point (or
  // takes them into its records) instead of writing them.
  int32_t GetPlacedCount() const { return PlacedCount_; }
  int64_t GetPlacedBytes() const { return static_cast<int64_t>(PlacedCount_) * GetBlockSize(); }
  // Placing writes since the file opened (tests).
  int64_t GetPlaceBatches() const { return PlaceBatches_; }
  // Writing ahead. The blocks a plan holds past the end of the file hold
  // nothing any header counts yet: a commit writes them in place before
  // its commit point (instead of reserving their room with zeros), and its
  // writes after the commit point (WritePlanBody) leave them out.
  // SetPlanAhead marks the plan's blocks from the one holding byte Size on
  // as ahead (Size: the file's size now); a plan that cuts the file has
  // none. Runs are split at that block.
  void SetPlanAhead(int64_t Size);
  // Bytes of the blocks marked ahead.
  int64_t GetPlanAheadBytes() const { return PlanAheadBytes_; }
  // Writes the blocks marked ahead in place, and zeros in every gap between
  // them from Size on, so that the file holds every byte up to the plan's
  // end: the writes after the commit point only overwrite. Raises when a
  // write fails (a full disk among them).
  void WritePlanAhead(int64_t Size);
  // The end of the last block the prepared plan writes (0: none).
  int64_t GetPlanEnd() const;
  // The size the file is known to have at least (-1: unknown): set by the
  // commit that made room for its plan, forgotten whenever the header is
  // read again or the table's change counter sends it to be (another
  // session's commit, replay or rollback may have cut the file: a rollback
  // that cuts moves the counter, not the header) or the file closes, so
  // that a commit within it needs no look at the file's size.
  int64_t GetKnownSize() const { return KnownSize_; }
  void SetKnownSize(int64_t Size) { KnownSize_ = Size; }
 private:
  // Wanted (Count entries, or nullptr for all): the blocks of the run that
  // the cache takes in when it does not hold them.
  void ReadRun(int32_t First, int32_t Count, int32_t BlockNo, int32_t Direction,
               const std::vector<uint8_t>* Wanted = nullptr);
  // A miss without read-ahead: the block read straight into a cache buffer.
  TVXLTableFileBuffer* ReadOne(int32_t BlockNo);
  // ReadOne without a lock (see TVXLTableFileOwner::ReadWithoutLock);
  // nullptr when a commit began meanwhile, the block dropped again.
  TVXLTableFileBuffer* ReadOneWithoutLock(int32_t BlockNo);
  // Pins B for a reader, counting it when it is one of the cache's.
  void Pin(TVXLTableFileBuffer* B);
  // B leaves Pool_ (freed or kept as a spare): no longer counted as pinned.
  void LeavePool(TVXLTableFileBuffer* B);

  // Flush plan: the images a flush writes, built before anything is written
  // so that a failure before the commit point changes nothing.
  // A run of consecutive planned blocks: its file offset, its first block
  // in PlanBuffers_ and its bytes. The plan holds no copy of the blocks:
  // ForEachPlanRun gathers (and enciphers) each run when it is written, so a
  // commit costs no second image of its changes in memory.
  struct TRun {
    int64_t Offset;
    int32_t Start;  // in PlanBuffers_
    int32_t Length;
  };
  // Copies the run's blocks (enciphered when the file is) to Dest.
  void GatherPlanRun(const TRun& R, uint8_t* Dest);
  // Builds the plan (counter advanced in the header images only); returns
  // False when nothing waits.
  bool PreparePlan(bool ForceOSFlush);
  // The flush succeeded: queued buffers clean, counter and flags taken over.
  void FinishPlan();
  // Writes the plan in place: flagged header, truncation, runs, final header.
  void WriteFlaggedHeader();
  void WritePlanBody();
  void WriteFinalHeader();
  void SyncFile();

  // Saves the image of a queued block for every mark that needs it.
  void SaveForMarks(TVXLTableFileBuffer* Buffer);
  // Before a flush that writes while marks exist (a cache making room in
  // deferred mode): the file's bytes of each planned block that the marks
  // do not hold otherwise are saved as their images, so that a rollback can
  // put them back.
  void SaveFileImagesForMarks();
  struct TMarkImage {
    int32_t BlockNo = 0;
    TVXLBytes Bytes;
  };
  struct TMark {
    uint32_t Seq = 0;
    TVXLMarkHeader Header;
    bool HeaderModified = false;
    bool TruncatePending = false;
    int32_t ChangeCounter = 0;
    // What UnchangedSinceMark compares with.
    size_t DirtyCount = 0;
    int32_t NextBlock = 0;
    int32_t FreeChainHead = 0;
    int32_t ImageCount = 0;
    std::vector<TMarkImage> Images;  // entries reused; ImageCount in use
    // A flush wrote blocks or the header since the mark: the file no longer
    // holds the mark's state of the blocks changed after it.
    bool Written = false;
  };
  bool HasMarkImage(const TMark& Mark, int32_t BlockNo) const;
  std::array<TMark, MaxMarkLevels> Marks_;
  std::vector<TVXLTableFileBuffer*> DropScratch_;
  int32_t MarkLevels_ = 0;
  // Repeats of the marks of each level (see SetMark), and their sum.
  std::array<int32_t, MaxMarkLevels> Repeats_{};
  int32_t MarkRepeats_ = 0;
  // Rolls the cache and header back to the innermost level's mark and drops
  // that level.
  void RollbackLevel();
  // Sets a mark of a level of its own (no repeat).
  void PushMarkLevel();
  uint32_t MarkSeq_ = 0;

  TVXLMemoryStream HeaderStream_;
  // Where WriteHeaderFields last wrote the write-in-progress flag.
  int64_t HeaderFlagAt_ = -1;
  TVXLBlowfish Cipher_;
  TVXLBytes CipherScratch_;
  bool CipherKeyed_ = false;

  // LRU list, ends; buffers owned through Pool_, their memory from
  // BlockPool_ (declared first: freed after them).
  // The bytes a buffer being placed takes (read by its constructor).
  uint8_t* PlacingBytes_ = nullptr;
  TVXLBlockPool BlockPool_;
  TVXLTableFileBuffer* MostRecent_ = nullptr;
  TVXLTableFileBuffer* LeastRecent_ = nullptr;
  std::vector<TVXLCachedBuffer> Pool_;
  // How many buffers of Pool_ have a PinCount above 0: moved by Pin,
  // ReleaseBuffer and LeavePool alone.
  int32_t PinnedInPool_ = 0;
  // Buffers out of the cache kept for reuse (no list, no hash, no block).
  std::vector<TVXLCachedBuffer> Spare_;
  // Open-addressing hash by block number (power-of-two size, linear probing).
  std::vector<TVXLTableFileBuffer*> Hash_;
  uint32_t HashMask_ = 0;
  // The highest block number inserted since the hash was last emptied: no
  // block above it is cached.
  int32_t HashTop_ = 0;
  mutable int64_t CacheSteps_ = 0;
  // Queued buffers in queue order; sorted when written.
  std::vector<TVXLTableFileBuffer*> Dirty_;
  // Run being read (for SkipNextLoad) and the read buffer.
  int32_t ReadRunFirst_ = 0;
  int32_t ReadRunLast_ = 0;
  TVXLBytes RunBytes_;
  std::vector<uint8_t> RunSkip_;

  // Flush plan; PlanBytes_ is the scratch a run is gathered in, only ever
  // grown (its bytes past the run are stale and never read).
  TVXLBytes PlanBytes_;
  // Scratch for a span of nearby runs written as one (see WritePlanBody).
  TVXLBytes PlanSpan_;
  std::vector<TRun> PlanRuns_;
  std::vector<TVXLTableFileBuffer*> PlanBuffers_;
  TVXLBytes PlanHeader_;
  TVXLBytes PlanFlaggedHeader_;
  int64_t PlanTruncateTo_ = -1;
  // The blocks written ahead: the first of them, the first run of
  // PlanRuns_ that holds them (all runs after it do), and their bytes.
  int32_t PlanAheadBlock_ = INT32_MAX;
  size_t PlanAheadRun_ = 0;
  int64_t PlanAheadBytes_ = 0;
  // See IsHeaderStale.
  bool HeaderStale_ = false;
  int64_t KnownSize_ = -1;
  int32_t PlanCounter_ = 0;
  bool PlanForce_ = false;

  // Spill store: the file, one bit per block number, the count of bits set,
  // and the scratch bytes of its reads and writes.
  std::unique_ptr<TVXLFileStream> Spill_;
  std::string SpillName_;
  std::vector<uint64_t> SpillBits_;
  int32_t SpillCount_ = 0;
  int64_t SpillBatches_ = 0;
  int64_t SpillReads_ = 0;
  TVXLBytes SpillIo_;
  TVXLBytes SpillRun_;
  std::vector<TVXLTableFileBuffer*> SpillVictims_;
  std::vector<uint8_t> SpillPlace_;
  // Placed blocks: one bit per block number (a subset of SpillBits_), their
  // count, and the end of the furthest one written since the stored header
  // was last read or written (0: none).
  std::vector<uint64_t> PlacedBits_;
  int32_t PlacedCount_ = 0;
  int64_t PlacedEnd_ = 0;
  int64_t PlaceBatches_ = 0;
  // The next block number as the file's stored header holds it, known from
  // the last read or write of that header; INT32_MAX while unknown (after
  // InitHeader), so that no block is placed before it is known.
  int32_t StoredNext_ = INT32_MAX;
};

}  // namespace vxl
