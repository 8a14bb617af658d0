// The BLOB file: the large-object values of a table, each a chain of
// fixed-size blocks. The row keeps the chain's first block; the first block
// records the owning row's stamp, so a reused chain reads as empty for a row
// that no longer owns it.
//
// Header: the 54 common bytes rounded up to 56. Header area 4096 (1024 for
// a system table); block size = the table's BlobBlockSize.
//
// Block: 0 Int32 link (next block of the chain, 0 = last; next free block
// while free), 4 Byte type (1 first, 0 continuation), first block only:
// 5 Int32 owner stamp, 9 Int32 total length; then Int32 data length and the
// data (header 17 bytes for a first block, 9 for a continuation block).
//
// Chains are only ever extended, never shortened or freed: the blocks behind
// a shrunken value's end stay linked and unread until the file is emptied.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "foundation/vxlmemstream.h"
#include "local/storage/vxltablefile.h"

namespace vxl {

class TVXLBlobManager;

// A block of a chained file (BLOB values and published-update records):
// type, for first blocks an optional owner stamp and the total length, then
// the data length. WithOwner decides the owner field.
class TVXLChainBlock : public TVXLTableFileBuffer {
 public:
  TVXLChainBlock(TVXLTableFileManager& AOwner, bool AWithOwner);

  int32_t GetHeaderSize() const override;
  void WriteHeader() override;
  void ReadHeader() override;
  // Base InitNew, type 1, the Int32 fields 0.
  void InitNew() override;
  void Assign(const TVXLTableFileBuffer& Source) override;

  void SetBlockType(uint8_t Value);
  void SetOwnerStamp(int32_t Value);
  void SetTotalLength(int32_t Value);
  void SetDataLength(int32_t Value);
  // Bytes of data the block can carry.
  int32_t GetCapacity() const { return GetSize() - GetHeaderSize(); }
  uint8_t* GetPayload() { return GetBytes() + GetHeaderSize(); }

  bool WithOwner;
  uint8_t BlockType = 1;
  int32_t OwnerStamp = 0;
  int32_t TotalLength = 0;
  int32_t DataLength = 0;
};

using TVXLBlobBlock = TVXLChainBlock;

// The operations common to the two chained files.
class TVXLChainFileManager : public TVXLTableFileManager {
 public:
  TVXLChainFileManager(TVXLTableFileOwner& AOwner, TVXLTableFileKind AKind, bool AWithOwner);

  int32_t GetHeaderSize() const override { return 56; }
  std::unique_ptr<TVXLTableFileBuffer> CreateBuffer() override;
  TVXLTableFileBuffer* PlaceBuffer(void* At) override;
  size_t GetBufferObjectSize() const override { return sizeof(TVXLChainBlock); }
  int32_t GetCacheGrowthStep() const override { return 32; }
  int32_t GetProbeDepth() const override { return 8; }
  int32_t GetCacheCapacity() const override;

  std::unique_ptr<TVXLChainBlock> NewBlock();
  // Forward read-ahead of Count blocks when ReadAhead.
  TVXLChainBlock* GetBlock(int32_t BlockNo, bool ReadAhead, int32_t Count, bool& Restart);
  // The same, retried after a Restart.
  TVXLChainBlock* ReadBlock(int32_t BlockNo, bool ReadAhead, int32_t Count);
  TVXLChainBlock* AllocateBlock();
  void FreeBlock(TVXLChainBlock* Block);
  void ReleaseBlock(TVXLChainBlock* Block) { ReleaseBuffer(Block); }

 protected:
  // Read-ahead for the bytes still missing: Max(1, Remaining div capacity),
  // capped at the cache's read-ahead count so long values cost one read per
  // run of blocks, not a read of everything left per miss.
  int32_t AheadFor(int32_t Remaining, int32_t Capacity) const;
  // A stored length beyond what the file's blocks can hold: 601.
  void CheckLength(int32_t Length, const char* Detail);
  // Reads the record whose chain starts at FirstBlock into Dest (position 0),
  // again from the start after every Restart. False, Dest empty, when
  // FirstBlock lies beyond the file or, with OwnerStamp, the chain belongs to
  // another owner now. True: LastBlock is the chain's last block read.
  // TypeDetail / LengthDetail: the corruption messages for a bad block and a
  // bad stored length.
  bool ReadChain(int32_t FirstBlock, std::optional<int32_t> OwnerStamp, const char* TypeDetail,
                 const char* LengthDetail, TVXLMemoryStream& Dest, int32_t& LastBlock);
  bool WithOwner;
};

class TVXLBlobManager : public TVXLChainFileManager {
 public:
  explicit TVXLBlobManager(TVXLTableFileOwner& AOwner);

  int32_t GetHeaderAreaSize() const override { return Owner.IsSystemTable() ? 1024 : 4096; }
  std::string GetBlockKindName() const override { return "BLOB block"; }

  // Dest becomes the value (empty when FirstBlock lies beyond the file or
  // the chain belongs to another row).
  void ReadBlob(int32_t OwnerStamp, int32_t FirstBlock, TVXLMemoryStream& Dest);
  // Stores all of Source; FirstBlock in: the current first block (< 1 for
  // none); out: the first block used.
  void WriteBlob(int32_t OwnerStamp, int32_t& FirstBlock, TVXLMemoryStream& Source);
};

}  // namespace vxl
