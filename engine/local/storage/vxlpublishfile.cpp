#include "local/storage/vxlpublishfile.h"

#include <algorithm>
#include <cstring>

namespace vxl {

TVXLPublishedUpdatesManager::TVXLPublishedUpdatesManager(TVXLTableFileOwner& AOwner)
    : TVXLChainFileManager(AOwner, TVXLTableFileKind::PublishedUpdates, false) {}

void TVXLPublishedUpdatesManager::WriteUpdates(TVXLMemoryStream& Source) {
  const int32_t Total = static_cast<int32_t>(Source.GetSize());
  const uint8_t* In = Source.GetBuffer().data();
  TVXLChainBlock* Block = AllocateBlock();
  try {
    Block->SetBlockType(1);
    Block->SetTotalLength(Total);
    Block->SetDataLength(0);
    int32_t Done = 0;
    for (;;) {
      const int32_t N = std::min(Block->GetCapacity(), Total - Done);
      if (N > 0) std::memcpy(Block->GetPayload(), In + Done, static_cast<size_t>(N));
      Block->SetDataLength(N);
      Block->Modified = true;
      Done += N;
      if (Done >= Total) break;
      TVXLChainBlock* Next = AllocateBlock();
      Next->SetBlockType(0);
      Block->SetLink(Next->GetBlockNumber());
      ReleaseBlock(Block);
      Block = Next;
    }
  } catch (...) {
    ReleaseBlock(Block);
    throw;
  }
  ReleaseBlock(Block);
}

void TVXLPublishedUpdatesManager::ReadUpdates(int32_t& BlockNo, TVXLMemoryStream& Dest) {
  for (;;) {  // again from the start after every Restart
    Dest.SetSize(0);
    Dest.SetPosition(0);
    if (BlockNo < 1 || BlockNo > GetLastBlockNumber()) return;
    bool Restart = false;
    TVXLChainBlock* Block = GetBlock(BlockNo, false, 0, Restart);
    if (Restart) continue;
    if (Block->BlockType != 1) {
      ReleaseBlock(Block);
      RaiseCorrupt("Invalid published updates log block type found");
    }
    const int32_t Total = Block->TotalLength;
    try {
      CheckLength(Total, "Invalid published updates log record length found");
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
      if (Block->DataLength < 0 || Block->DataLength > Block->GetCapacity() || Visited > GetLastBlockNumber()) {
        ReleaseBlock(Block);
        RaiseCorrupt("Invalid published updates log block type found");
      }
      const int32_t N = std::min(Block->DataLength, Total - Done);
      if (N > 0) std::memcpy(Out + Done, Block->GetPayload(), static_cast<size_t>(N));
      Done += N;
      if (Done >= Total || Block->GetLink() < 1) break;
      TVXLChainBlock* Next = GetBlock(Block->GetLink(), true, AheadFor(Total - Done, GetBlockSize() - 9), Restart);
      if (Restart) {
        Restarted = true;
        break;
      }
      ++Visited;
      if (Next->BlockType != 0) {
        ReleaseBlock(Next);
        ReleaseBlock(Block);
        RaiseCorrupt("Invalid published updates log block type found");
      }
      ReleaseBlock(Block);
      Block = Next;
    }
    if (Restarted) continue;
    const int32_t Last = Block->GetBlockNumber();
    ReleaseBlock(Block);
    if (Done < Total) RaiseCorrupt(KindDetail("Cannot find %s during retrieval from cache"));
    BlockNo = Last + 1;
    Dest.SetPosition(0);
    return;
  }
}

}  // namespace vxl
