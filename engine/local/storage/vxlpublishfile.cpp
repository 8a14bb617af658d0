/*
 * Writes a stream as one record of linked blocks and reads it back by its first block number. The
 * writer holds one block at a time: it fills it, links it to the newly allocated one, then
 * releases it. After a successful read BlockNo stands behind the record, so repeated reads walk
 * the log.
 */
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
      // The end is tested after a block is filled, so an empty Source still leaves a record: one
      // block with data length 0.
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
  int32_t Last = 0;
  if (ReadChain(BlockNo, std::nullopt, "Invalid published updates log block type found",
                "Invalid published updates log record length found", Dest, Last))
    BlockNo = Last + 1;
}

}  // namespace vxl
