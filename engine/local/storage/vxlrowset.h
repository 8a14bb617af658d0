// The row file: one table's rows, one row per block, in physical order.
//
// Header (after the 54 common bytes): 54 Int32 row count, 58 Int32 last row
// id, 62 Int32 last row stamp, 66 Byte reserved flag, 67 Int64 last-update
// time (ms), 75 Int32 identity counter per column; rounded up to 8. Header
// area 16384 (1024 for a system table); block size = the table's RowSize.
//
// Row block: 0 Int32 link word (next free block while deleted), 4 Byte
// status (0 live, 1 deleted), 5 Int32 stamp, 9 Int32 version, 13 Int32
// reserved, 17 the column data: per column a NULL-flag byte (0 = NULL)
// followed by its data; the first column is the row id (Int32 at 18).
//
// Row locks are one-byte range locks of the row file at VXLLockAreaBase +
// row number: the same offset for every session and process whatever its
// file manager, beyond any data.
#pragma once

#include <cstdint>
#include <memory>

#include "local/storage/vxltablefile.h"
#include "model/vxlcolumn.h"

namespace vxl {

class TVXLRowsetManager;

// RowHeaderSize (17) comes with the column layout.
inline constexpr uint8_t rsLive = 0;
inline constexpr uint8_t rsDeleted = 1;

class TVXLRowsetRow : public TVXLTableFileBuffer {
 public:
  explicit TVXLRowsetRow(TVXLRowsetManager& AOwner);

  int32_t GetHeaderSize() const override { return RowHeaderSize; }
  void WriteHeader() override;
  void ReadHeader() override;
  // Base InitNew, the four header fields 0, every value NULL (zero bytes).
  void InitNew() override;
  // The block (number, link, modified flag, bytes) and the header fields.
  void AssignRow(const TVXLRowsetRow& Source);
  // Becomes row N as read from the file: Bytes (GetSize() of them) copied
  // in, not modified, its header parsed.
  void PlaceRead(int32_t N, const uint8_t* Bytes);
  // Same block, header fields and column data.
  bool IsSameRow(const TVXLRowsetRow& Other) const;

  int32_t GetRowID() const;
  uint8_t GetStatus() const { return Status; }
  int32_t GetStamp() const { return Stamp; }
  int32_t GetVersion() const { return Version; }
  void SetStatus(uint8_t Value);
  void SetStamp(int32_t Value);
  void SetVersion(int32_t Value);
  // Version + 1, wrapping (2147483647 -> 1).
  void IncrementVersion();
  // The column data: GetSize() - 17 bytes at offset 17 of the block.
  uint8_t* GetValues() { return GetBytes() + RowHeaderSize; }
  const uint8_t* GetValues() const { return GetBytes() + RowHeaderSize; }
  int32_t GetValuesSize() const { return GetSize() - RowHeaderSize; }
  // Copies the column data from Values (GetValuesSize() bytes); Modified.
  void SetValues(const uint8_t* Values);

  uint8_t Status = rsLive;
  int32_t Stamp = 0;
  int32_t Version = 0;
  int32_t Reserved = 0;
};

class TVXLRowsetManager : public TVXLTableFileManager {
 public:
  explicit TVXLRowsetManager(TVXLTableFileOwner& AOwner);

  int32_t GetHeaderAreaSize() const override { return Owner.IsSystemTable() ? 1024 : 16384; }
  int32_t GetHeaderSize() const override;
  std::string GetBlockKindName() const override { return "row"; }
  std::unique_ptr<TVXLTableFileBuffer> CreateBuffer() override;
  TVXLTableFileBuffer* PlaceBuffer(void* At) override;
  size_t GetBufferObjectSize() const override { return sizeof(TVXLRowsetRow); }
  // max(MaxRowBufferSize div GetBufferCost, 256).
  int32_t GetCacheCapacity() const override;
  int32_t GetCacheGrowthStep() const override { return 128; }
  // The rows that AppendWorkingBytes of buffers hold, at least 256.
  int32_t GetAppendWorkingSet() const override;
  static constexpr int64_t AppendWorkingBytes = 1048576;
  int32_t GetProbeDepth() const override { return 8; }
  void InitHeader() override;
  void ReadHeaderFields(TVXLMemoryStream& Stream) override;
  void WriteHeaderFields(TVXLMemoryStream& Stream, bool IncrementCounter) override;
  void SaveMarkHeader(TVXLMarkHeader& Into) override;
  void RestoreMarkHeader(const TVXLMarkHeader& From) override;
  // From another row file: last row id, last stamp, reserved flag, and the
  // identity counters of columns copied from a source column whose
  // restart-identity flag is clear. Not the row count.
  void CopyHeaderFrom(TVXLTableFileManager& Source) override;
  // As the base, but the last row stamp survives.
  void Empty() override;

  int32_t NextRowID() const;
  int32_t NextRowStamp() const;
  int32_t NextIdentityValue(int32_t Column) const;
  void SetIdentityCounter(int32_t Column, int32_t Value);
  void SetLastRowID(int32_t Value);
  void SetLastRowStamp(int32_t Value);
  void IncRowCount();
  void DecRowCount();
  // Each identity column's counter := max(counter, its value in Row).
  void UpdateIdentityCounters(const TVXLRowsetRow& Row);

  // The row's lock byte; False when another session or process holds it.
  bool LockRowByte(int32_t RowNo);
  bool UnlockRowByte(int32_t RowNo);

  // A jump's row RowNo that the cache does not hold, from its row group
  // (the RowGroupBytes of the file it lies in): the group is read in one
  // read when no earlier jump read it, kept aside, and only the row asked
  // for goes into the cache. nullptr when the row is not served that way
  // (see GetRow), or with Restart set when the table changed.
  TVXLRowsetRow* TakeFromGroup(int32_t RowNo, bool& Restart);
  // Row groups kept aside and the bytes they hold (for tests).
  int32_t GetHeldGroupCount() const { return HeldGroups_; }
  size_t GetHeldGroupBytes() const { return GroupChunks_.size() * GroupChunkBytes_; }

  // A free-standing row block, owned by the caller.
  std::unique_ptr<TVXLRowsetRow> NewRow();
  // The cached row pinned. GetRow answers nullptr with Restart set when the
  // table changed; ReadRow retries after a Restart. A row read without
  // read-ahead (a jump) that is missing is taken from its row group, read
  // in one read and kept aside (TakeFromGroup), while the cache could hold
  // the whole file and has room for the groups' bytes, so that later jumps
  // near it read nothing; only the rows asked for take a buffer of the
  // cache. In a file larger than the cache a jump reads its one row.
  TVXLRowsetRow* GetRow(int32_t RowNo, bool ReadAhead, int32_t Direction, bool& Restart);
  // The same with a read-ahead of at most Count rows (the caller sizes it
  // from the rows it will want next).
  TVXLRowsetRow* GetRow(int32_t RowNo, bool ReadAhead, int32_t Direction, int32_t Count, bool& Restart);
  TVXLRowsetRow* ReadRow(int32_t RowNo, bool ReadAhead, int32_t Direction);
  // A block from the free chain, else a new one at the end; pinned, fresh.
  TVXLRowsetRow* AllocateRow();
  // How many rows were written into a block a deleted row had (the free
  // chain's): a row number that then stands for another row. Taken as a
  // mark, ReusedSince adds to Rows the numbers reused after it, or answers
  // False when its log no longer reaches back that far.
  uint32_t ReusedRows() const { return ReusedRows_; }
  bool ReusedSince(uint32_t Mark, std::vector<int32_t>& Rows) const;
  // Puts the row on the free chain (its link := the old head).
  void FreeRow(TVXLRowsetRow* Row);
  void ReleaseRow(TVXLRowsetRow* Row) { ReleaseBuffer(Row); }

  // The bytes of a row group: the rows one read brings along on a jump.
  static constexpr int32_t RowGroupBytes = 4096;

  int32_t RowCount = 0;
  int32_t LastRowID = 0;
  int32_t LastRowStamp = 0;
  uint8_t ReservedFlag = 0;
  int64_t LastUpdateTime = 0;
  std::vector<int32_t> IdentityCounters;

 private:
  // The row groups that jumps read, as the file held them: the bytes stand
  // for the file only while nothing has changed it or the cache since
  // (GroupsCurrent). GroupAt_[G] is 1 + the slot of group G (0: not held);
  // slot S lies in chunk S / GroupsPerChunk, each slot the bytes of
  // GroupRows_ rows. A chunk is taken uncleared: a slot is read whole
  // before it is used.
  bool GroupsCurrent() const;
  void DropGroups();
  static constexpr int32_t GroupsPerChunk = 16;
  std::vector<std::unique_ptr<uint8_t[]>> GroupChunks_;
  size_t GroupChunkBytes_ = 0;
  std::vector<int32_t> GroupAt_;
  int32_t HeldGroups_ = 0;
  uint32_t ReusedRows_ = 0;
  // The numbers of the last reuses, up to ReusedLogRows of them.
  static constexpr size_t ReusedLogRows = 4096;
  std::vector<int32_t> ReusedLog_;
  int32_t GroupRows_ = 0;
  int32_t GroupBlockSize_ = 0;
  int32_t GroupChangeCounter_ = 0;
  int32_t GroupNextBlock_ = 0;
  uint64_t GroupEpoch_ = 0;
  const TVXLFileStream* GroupFile_ = nullptr;
};

// Compares a row with a search key: -1, 0 or 1.
class TVXLRowKeyMatcher {
 public:
  virtual ~TVXLRowKeyMatcher() = default;
  virtual int32_t CompareRow(const TVXLRowsetRow& Row) = 0;
};

// Find modes of the row navigator.
inline constexpr int32_t rfmKey = 0;
inline constexpr int32_t rfmNearest = 1;
inline constexpr int32_t rfmFirst = 3;
inline constexpr int32_t rfmLast = 6;

// Walks the row file in physical order and writes row blocks. Deleted rows
// are not skipped by the moves: callers look at the current row's status.
// After a Restart the position is unchanged and the caller starts over.
class TVXLRowsetNavigator {
 public:
  explicit TVXLRowsetNavigator(TVXLRowsetManager& AManager);
  virtual ~TVXLRowsetNavigator() = default;

  int32_t GetRowCount() const { return Manager.RowCount; }
  void Reset();
  int32_t GetRowNo() const { return CurrentRow->GetBlockNumber(); }
  const TVXLRowsetRow& GetCurrentRow() const { return *CurrentRow; }
  bool GetBof() const { return Bof; }
  bool GetEof() const { return Eof; }

  bool GoToRowNo(int32_t RowNo, bool& Restart);
  bool GoToSequenceNo(int32_t SeqNo, bool& Restart) { return GoToRowNo(SeqNo, Restart); }
  bool Next(bool& Restart);
  bool Prior(bool& Restart);
  // 0 when positioned on a match (or on the first/last row), else 1.
  int32_t Find(int32_t Mode, TVXLRowKeyMatcher* Key, bool& Restart);

  // Row writes (the caller holds the locks and made the checks). Values is
  // the column data (RowSize - 17 bytes).
  void InsertRow(int32_t Stamp, const uint8_t* Values, int32_t& RowNo, int32_t& Version);
  void UpdateRow(const uint8_t* Values, int32_t RowNo, int32_t& Version);
  // False (nothing freed, nothing counted) when the block is already
  // deleted: the row is gone.
  bool DeleteRow(int32_t RowNo, int32_t& Version);

 protected:
  void MakeCurrent(TVXLRowsetRow* Row);

  TVXLRowsetManager& Manager;
  std::unique_ptr<TVXLRowsetRow> CurrentRow;
  bool Bof = true;
  bool Eof = true;

 private:
  // A forward walk reads its rows in runs of its own, past the cache,
  // whatever the cache holds: a scan neither evicts the cache's rows nor
  // pays a cache buffer or a cache probe per row. Only a row changed in the
  // cache and not yet written comes from the cache. False when RowNo is not
  // served that way (such a row, or no run could be read); Restart as for a
  // cache miss.
  bool NextFromRun(int32_t RowNo, bool& Restart);
  static constexpr int32_t RunBytes = 65536;
  TVXLBytes Run_;
  int32_t RunFirst_ = 0;
  int32_t RunCount_ = 0;
  int32_t RunBlockSize_ = 0;
  uint64_t RunEpoch_ = 0;
  // A run went stale under the walk: no more runs until the next jump.
  bool RunsOff_ = false;
};

}  // namespace vxl
