// Files held entirely in memory.
//
// A TVXLMemoryFileManager's table is the only place where its files exist:
// a file stays in the table with its content while it is closed, and loses
// it only when it is created again (emptied), deleted or the manager is
// freed. The engine uses such managers for in-memory databases, for the
// built-in configuration database and for in-memory temporary files.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/vxlfilemgr.h"

namespace vxl {

// A file in blocks of 16,384 bytes: byte p is byte p mod 16,384 of block
// p div 16,384. Blocks are added zero-filled as the file grows and never
// move. Each stream keeps its own position. The byte-range locks are the
// base's in-process lock list.
class TVXLMemoryFile : public TVXLFile {
 public:
  static constexpr int32_t BlockSize = 16384;

  explicit TVXLMemoryFile(TVXLFileManager& Manager) : TVXLFile(Manager) {}
  ~TVXLMemoryFile() override;

  // The base SetSize, then SetAllocated (Value): a smaller size keeps the
  // blocks and their bytes.
  void SetSize(int64_t Value) override;
  // Releases every block, then the base CreateStream (size 0).
  std::unique_ptr<TVXLFileStream> CreateStream() override;
  // Copies what the base bookkeeping allows from the blocks.
  int32_t ReadRaw(TVXLFileStream& Stream, void* Buffer, int32_t Count) override;
  // The base bookkeeping, blocks up to the new end when it passes the old
  // size, then the copy. Bytes between an old end and a write that starts
  // beyond it read as zero when their blocks are new, else as whatever the
  // blocks held.
  int32_t WriteRaw(TVXLFileStream& Stream, const void* Buffer, int32_t Count) override;

  // Size >= 1: blocks are appended, zero-filled, up to Size rounded up to a
  // whole block (never fewer than now). Size < 1: every block is released.
  void SetAllocated(int64_t Size);
  // Bytes held by the blocks, a multiple of BlockSize.
  int64_t GetAllocated();
  int32_t GetBlockCount();

 private:
  std::vector<std::unique_ptr<uint8_t[]>> Blocks_;
};

// The in-memory manager: the base manager's answers (in memory, masks with
// case distinctions, largest size 2,000,000,000, directories always there)
// with TVXLMemoryFile objects.
class TVXLMemoryFileManager : public TVXLFileManager {
 public:
  explicit TVXLMemoryFileManager(void* Owner = nullptr) : TVXLFileManager(Owner) {}
  std::unique_ptr<TVXLFile> CreateFileObject() override;
};

}  // namespace vxl
