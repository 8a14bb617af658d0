// The published-updates file: a log of update records, each appended as a
// chain of fixed-size blocks like a BLOB value but without an owner.
//
// Header: the 54 common bytes rounded up to 56. Header area 16384 (1024 for
// a system table); block size = the table's PublishBlockSize.
//
// Block: 0 Int32 link (next block of the record, 0 = last), 4 Byte type
// (1 first, 0 continuation), first block only: 5 Int32 total length; then
// Int32 data length and the data (header 13 bytes first, 9 continuation).
//
// With an empty free chain a record's blocks are consecutive at the end of
// the file, so the next record begins after the last block of this one. The
// log is emptied as a whole, never block by block.
#pragma once

#include "local/storage/vxlblobfile.h"

namespace vxl {

using TVXLPublishedUpdatesBlock = TVXLChainBlock;

class TVXLPublishedUpdatesManager : public TVXLChainFileManager {
 public:
  explicit TVXLPublishedUpdatesManager(TVXLTableFileOwner& AOwner);

  int32_t GetHeaderAreaSize() const override { return Owner.IsSystemTable() ? 1024 : 16384; }
  std::string GetBlockKindName() const override { return "published updates log block"; }

  // Appends all of Source as one record.
  void WriteUpdates(TVXLMemoryStream& Source);
  // Reads the record whose first block is BlockNo; BlockNo becomes the block
  // after its last block. Beyond the last block Dest is empty (the end).
  void ReadUpdates(int32_t& BlockNo, TVXLMemoryStream& Dest);
};

}  // namespace vxl
