/*
 * Stores byte values as chains of linked fixed-size blocks and reads them back through the block
 * cache of the table file manager. The block class maps header bytes to fields, the chain manager
 * hands out, fetches and walks blocks, and the BLOB manager adds the writing. A fetched block is
 * held until ReleaseBlock, on error paths too, and a changed one must have Modified set. When a
 * fetch reports Restart, the blocks held before it are gone and must not be released.
 */
#include "local/storage/vxlblobfile.h"

#include <algorithm>
#include <cstring>

namespace vxl {

// ---------------------------------------------------------------------------
// TVXLChainBlock

TVXLChainBlock::TVXLChainBlock(TVXLTableFileManager& AOwner, bool AWithOwner)
    : TVXLTableFileBuffer(AOwner), WithOwner(AWithOwner) {}

// Link, type and data length take 4 + 1 + 4 = 9 bytes; a first block adds 4 for the total length
// and 4 more for an owner. Capacity and payload address follow from this, so the block type must
// be set before data is copied in.
int32_t TVXLChainBlock::GetHeaderSize() const {
  if (BlockType != 1) return 9;
  return WithOwner ? 17 : 13;
}

void TVXLChainBlock::WriteHeader() {
  TVXLTableFileBuffer::WriteHeader();
  int32_t At = 4;
  WriteField(At++, 1, BlockType);
  if (BlockType == 1) {
    // The comma keeps both actions under the condition, so the position moves on only when the
    // owner field exists. ReadHeader must step through the fields in the same order.
    if (WithOwner) WriteField(At, 4, static_cast<uint32_t>(OwnerStamp)), At += 4;
    WriteField(At, 4, static_cast<uint32_t>(TotalLength));
    At += 4;
  }
  WriteField(At, 4, static_cast<uint32_t>(DataLength));
}

void TVXLChainBlock::ReadHeader() {
  TVXLTableFileBuffer::ReadHeader();
  int32_t At = 4;
  BlockType = static_cast<uint8_t>(ReadField(At++, 1));
  // Continuation blocks store neither field, so values left from a block this object held earlier
  // are cleared.
  OwnerStamp = TotalLength = 0;
  if (BlockType == 1) {
    if (WithOwner) OwnerStamp = static_cast<int32_t>(ReadField(At, 4)), At += 4;
    TotalLength = static_cast<int32_t>(ReadField(At, 4));
    At += 4;
  }
  DataLength = static_cast<int32_t>(ReadField(At, 4));
}

void TVXLChainBlock::InitNew() {
  TVXLTableFileBuffer::InitNew();
  BlockType = 1;
  OwnerStamp = TotalLength = DataLength = 0;
}

void TVXLChainBlock::Assign(const TVXLTableFileBuffer& Source) {
  TVXLTableFileBuffer::Assign(Source);
  // A source of another buffer class passes on only what the base class copies.
  if (const auto* S = dynamic_cast<const TVXLChainBlock*>(&Source)) {
    BlockType = S->BlockType;
    OwnerStamp = S->OwnerStamp;
    TotalLength = S->TotalLength;
    DataLength = S->DataLength;
  }
}

// Like the other setters, marks the block as modified only on a real change. ReadHeader and
// InitNew assign the fields directly and so do not mark it.
void TVXLChainBlock::SetBlockType(uint8_t Value) {
  if (Value != BlockType) {
    BlockType = Value;
    Modified = true;
  }
}

void TVXLChainBlock::SetOwnerStamp(int32_t Value) {
  if (Value != OwnerStamp) {
    OwnerStamp = Value;
    Modified = true;
  }
}

void TVXLChainBlock::SetTotalLength(int32_t Value) {
  if (Value != TotalLength) {
    TotalLength = Value;
    Modified = true;
  }
}

void TVXLChainBlock::SetDataLength(int32_t Value) {
  if (Value != DataLength) {
    DataLength = Value;
    Modified = true;
  }
}

// ---------------------------------------------------------------------------
// TVXLChainFileManager

TVXLChainFileManager::TVXLChainFileManager(TVXLTableFileOwner& AOwner, TVXLTableFileKind AKind, bool AWithOwner)
    : TVXLTableFileManager(AOwner, AKind), WithOwner(AWithOwner) {}

std::unique_ptr<TVXLTableFileBuffer> TVXLChainFileManager::CreateBuffer() {
  return std::make_unique<TVXLChainBlock>(*this, WithOwner);
}

TVXLTableFileBuffer* TVXLChainFileManager::PlaceBuffer(void* At) { return new (At) TVXLChainBlock(*this, WithOwner); }

int32_t TVXLChainFileManager::GetCacheCapacity() const {
  // At least 64 blocks are allowed, even when the configured buffer size would pay for fewer.
  return static_cast<int32_t>(std::max<int64_t>(Owner.GetMaxBufferSize(Kind) / GetBufferCost(), 64));
}

std::unique_ptr<TVXLChainBlock> TVXLChainFileManager::NewBlock() {
  auto Block = std::make_unique<TVXLChainBlock>(*this, WithOwner);
  Block->InitNew();
  return Block;
}

TVXLChainBlock* TVXLChainFileManager::GetBlock(int32_t BlockNo, bool ReadAhead, int32_t Count, bool& Restart) {
  return static_cast<TVXLChainBlock*>(GetBuffer(BlockNo, ReadAhead, rdForward, Count, Restart));
}

TVXLChainBlock* TVXLChainFileManager::ReadBlock(int32_t BlockNo, bool ReadAhead, int32_t Count) {
  for (;;) {
    bool Restart = false;
    TVXLChainBlock* Block = GetBlock(BlockNo, ReadAhead, Count, Restart);
    if (!Restart) return Block;
  }
}

TVXLChainBlock* TVXLChainFileManager::AllocateBlock() {
  TVXLChainBlock* Block = ReadBlock(TakeFreeBlockNumber(), false, 0);
  // A free block's link names the next free one, so it must become the new head before InitNew
  // resets the block. If block 7 links to 9, block 9 is handed out next.
  SetFreeChainHead(Block->GetLink());
  Block->InitNew();
  Block->Modified = true;
  return Block;
}

void TVXLChainFileManager::FreeBlock(TVXLChainBlock* Block) {
  // Puts the block in front of the free chain, so the last one freed is the first reused. The old
  // head has to be read before it is replaced.
  Block->SetLink(TakeFreeBlockNumber());
  SetFreeChainHead(Block->GetBlockNumber());
}

int32_t TVXLChainFileManager::AheadFor(int32_t Remaining, int32_t Capacity) const {
  // With 10000 bytes missing and 4087 per block this wants 2 blocks, then applies the cap. The
  // result is at least 1, and a capacity of 0 cannot cause a division by zero.
  const int32_t Wanted = std::max(1, Remaining / std::max(1, Capacity));
  return std::max(1, std::min(Wanted, GetReadAheadCount()));
}

void TVXLChainFileManager::CheckLength(int32_t Length, const char* Detail) {
  // Counts every block with the smaller 9-byte header, so the limit is slightly generous: 10
  // blocks of 4096 allow 40870 bytes. The product is formed in 64 bits because it can exceed an
  // Int32.
  const int64_t Room = static_cast<int64_t>(std::max(0, GetLastBlockNumber())) * (GetBlockSize() - 9);
  if (Length < 0 || Length > Room) RaiseCorrupt(Detail);
}

bool TVXLChainFileManager::ReadChain(int32_t FirstBlock, std::optional<int32_t> OwnerStamp, const char* TypeDetail,
                                     const char* LengthDetail, TVXLMemoryStream& Dest, int32_t& LastBlock) {
  for (;;) {  // again from the start after every Restart
    Dest.SetSize(0);
    Dest.SetPosition(0);
    if (FirstBlock < 1 || GetLastBlockNumber() < FirstBlock) return false;
    bool Restart = false;
    TVXLChainBlock* Block = GetBlock(FirstBlock, false, 0, Restart);
    if (Restart) continue;
    if (Block->BlockType != 1) {
      ReleaseBlock(Block);
      RaiseCorrupt(TypeDetail);
    }
    if (OwnerStamp && Block->OwnerStamp != *OwnerStamp) {
      // The chain belongs to another owner now.
      ReleaseBlock(Block);
      return false;
    }
    const int32_t Total = Block->TotalLength;
    try {
      // Must precede SetSize, which would otherwise allocate whatever a damaged block claims.
      CheckLength(Total, LengthDetail);
    } catch (...) {
      ReleaseBlock(Block);
      throw;
    }
    Dest.SetSize(Total);
    uint8_t* Out = Dest.GetBuffer().data();
    int32_t Done = 0;
    int32_t Visited = 1;
    bool Restarted = false;
    for (;;) {
      const int32_t N = std::min(Block->DataLength, Total - Done);
      // A chain cannot have more blocks than the file, so the Visited test ends a chain whose
      // links form a circle, even if its blocks carry no data.
      if (Block->DataLength < 0 || Block->DataLength > Block->GetCapacity() || Visited > GetLastBlockNumber()) {
        ReleaseBlock(Block);
        RaiseCorrupt(TypeDetail);
      }
      if (N > 0) std::memcpy(Out + Done, Block->GetPayload(), static_cast<size_t>(N));
      Done += N;
      if (Done >= Total || Block->GetLink() < 1) break;
      TVXLChainBlock* Next = GetBlock(Block->GetLink(), true, AheadFor(Total - Done, GetBlockSize() - 9), Restart);
      if (Restart) {
        Restarted = true;  // the caches were emptied: Block is gone
        break;
      }
      ++Visited;
      // Only the first block has type 1, so meeting another type here means the link leads outside
      // this chain.
      if (Next->BlockType != 0) {
        ReleaseBlock(Next);
        ReleaseBlock(Block);
        RaiseCorrupt(TypeDetail);
      }
      ReleaseBlock(Block);
      Block = Next;
    }
    // The flag is needed because a continue inside the inner loop would not reach the outer one.
    if (Restarted) continue;
    LastBlock = Block->GetBlockNumber();
    ReleaseBlock(Block);
    if (Done < Total) RaiseCorrupt(KindDetail("Cannot find %s during retrieval from cache"));
    Dest.SetPosition(0);
    return true;
  }
}

// ---------------------------------------------------------------------------
// TVXLBlobManager

TVXLBlobManager::TVXLBlobManager(TVXLTableFileOwner& AOwner)
    : TVXLChainFileManager(AOwner, TVXLTableFileKind::Blobs, true) {}

// The result of ReadChain can be ignored, since it leaves Dest empty when it returns false.
void TVXLBlobManager::ReadBlob(int32_t OwnerStamp, int32_t FirstBlock, TVXLMemoryStream& Dest) {
  int32_t LastBlock = 0;
  ReadChain(FirstBlock, OwnerStamp, "Invalid BLOB block type found", "Invalid BLOB length found", Dest, LastBlock);
}

void TVXLBlobManager::WriteBlob(int32_t OwnerStamp, int32_t& FirstBlock, TVXLMemoryStream& Source) {
  const int32_t Total = static_cast<int32_t>(Source.GetSize());
  const uint8_t* In = Source.GetBuffer().data();
  TVXLChainBlock* Block = nullptr;
  if (FirstBlock < 1) {
    Block = AllocateBlock();
  } else {
    Block = ReadBlock(FirstBlock, false, 0);
    if (Block->BlockType != 1) {
      ReleaseBlock(Block);
      RaiseCorrupt("Invalid BLOB block type found");
    }
  }
  try {
    Block->SetBlockType(1);
    Block->SetOwnerStamp(OwnerStamp);
    Block->SetTotalLength(Total);
    Block->SetDataLength(0);
    // Set before the data is copied, so the caller's number is already updated if a later step
    // raises.
    FirstBlock = Block->GetBlockNumber();
    int32_t Done = 0;
    for (;;) {
      // With 4096-byte blocks a first block takes 4079 bytes and the others 4087, so 10000 bytes
      // are split into 4079, 4087 and 1834.
      const int32_t N = std::min(Block->GetCapacity(), Total - Done);
      if (N > 0) std::memcpy(Block->GetPayload(), In + Done, static_cast<size_t>(N));
      Block->SetDataLength(N);
      // Needed because memcpy bypasses the setters: new data of the same length would otherwise
      // leave the block unmarked.
      Block->Modified = true;
      Done += N;
      if (Done >= Total) break;
      TVXLChainBlock* Next = nullptr;
      if (Block->GetLink() >= 1) {
        Next = ReadBlock(Block->GetLink(), true, AheadFor(Total - Done, GetBlockSize() - 9));
        if (Next->BlockType != 0) {
          ReleaseBlock(Next);
          // Only Next is released before this, as the handler below releases Block.
          RaiseCorrupt("Invalid BLOB block type found");
        }
      } else {
        Next = AllocateBlock();
        // AllocateBlock returns a type 1 block. Changing the type here shortens the header from 17
        // to 9 bytes before the next pass asks for capacity and payload.
        Next->SetBlockType(0);
        Block->SetLink(Next->GetBlockNumber());
      }
      ReleaseBlock(Block);
      Block = Next;
    }
  } catch (...) {
    ReleaseBlock(Block);
    throw;
  }
  ReleaseBlock(Block);
}

}  // namespace vxl
