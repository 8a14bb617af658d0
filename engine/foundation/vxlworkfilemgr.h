// Work files: the files of a session's query results and work tables.
//
// A work file lives in memory, in blocks like an in-memory file, while the
// memory of all the files of its manager stays within the manager's bound.
// The write (or size change) that would pass the bound moves the growing
// file to the disk, to a file of the system at the work file's own name
// (the name is a full path in the session's temporary-tables folder), where
// it stays until it is deleted. So a small query result costs no system
// call, and a large one costs no more memory than the bound.
//
// The manager answers as an in-memory one (files stay in its table while
// closed, an open of a name it does not hold is "not found", nothing is
// synced to the device): a work file needs no durability, and its name on
// disk matters only once it has moved. A file moved to the disk is held
// with an exclusive flock for as long as it exists, so that the start-up of
// another process can tell a work file of a live process from one left
// behind by a process that died (RemoveAbandonedWorkFiles).
//
// Not shared between sessions: one manager per session, used by its thread.
#pragma once

#include <algorithm>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vxlfilemgr.h"

namespace vxl {

class TVXLWorkFileManager;

// What the files of one manager share: the bound and the memory they hold.
// Kept apart from the manager so that files freed by the manager's base
// destructor still find it.
struct TVXLWorkMemory {
  int64_t Bound = 0;
  int64_t InUse = 0;
  int32_t Moves = 0;
};

class TVXLWorkFile : public TVXLFile {
 public:
  static constexpr int32_t BlockSize = 16384;

  explicit TVXLWorkFile(TVXLWorkFileManager& Manager);
  // Gives the blocks' memory back to the manager; a file on disk is closed
  // and removed.
  ~TVXLWorkFile() override;

  // In memory: blocks up to the new size (a smaller size keeps them). On
  // disk: the system file's size.
  void SetSize(int64_t Value) override;
  // Empties the file (its blocks are released, a file on disk is cut to 0).
  std::unique_ptr<TVXLFileStream> CreateStream() override;
  int32_t ReadRaw(TVXLFileStream& Stream, void* Buffer, int32_t Count) override;
  // A write that needs more blocks than the manager's bound allows moves
  // the file to the disk first. A failed write of a file on disk raises
  // the write error of its name (DiskFullErrorCode for a full disk).
  int32_t WriteRaw(TVXLFileStream& Stream, const void* Buffer, int32_t Count) override;
  // Releases the storage: the blocks, or the file on disk.
  void Delete() override;

  bool IsOnDisk() const { return Handle_ >= 0; }
  // Bytes held in memory, a multiple of BlockSize.
  int64_t GetAllocated() const { return static_cast<int64_t>(Blocks_.size()) * BlockSize; }

 private:
  // In memory: blocks for Size bytes; moves to the disk instead when the
  // new blocks would pass the bound. Size < 1 releases every block.
  void Reserve(int64_t Size);
  void ReleaseBlocks();
  // Writes the first Size_ bytes to a new system file at the file's name
  // and releases the blocks.
  void MoveToDisk();
  void CloseDiskFile(bool Remove) noexcept;
  // Calls Fn(block index, offset in the block, offset in the caller's
  // buffer, length) for each piece of the N bytes from file offset Start,
  // cut at block boundaries.
  template <typename F>
  static void ForEachPiece(int64_t Start, int32_t N, F&& Fn) {
    for (int32_t Done = 0; Done < N;) {
      const int64_t At = Start + Done;
      const auto InBlock = static_cast<int32_t>(At % BlockSize);
      const int32_t Piece = std::min(N - Done, BlockSize - InBlock);
      Fn(static_cast<size_t>(At / BlockSize), InBlock, Done, Piece);
      Done += Piece;
    }
  }

  std::shared_ptr<TVXLWorkMemory> Memory_;
  std::vector<std::unique_ptr<uint8_t[]>> Blocks_;
  int Handle_ = -1;
};

class TVXLWorkFileManager : public TVXLFileManager {
 public:
  // MemoryBound: the bytes the files may hold in memory together.
  explicit TVXLWorkFileManager(int64_t MemoryBound = DefaultMemoryBound, void* Owner = nullptr)
      : TVXLFileManager(Owner), Memory_(std::make_shared<TVXLWorkMemory>()) {
    SetMemoryBound(MemoryBound);
  }
  ~TVXLWorkFileManager() override;

  static constexpr int64_t DefaultMemoryBound = int64_t{64} * 1024 * 1024;

  bool IsInMemory() const override { return true; }
  std::unique_ptr<TVXLFile> CreateFileObject() override;

  // A file moved to the disk keeps its place there; a new bound applies to
  // later growth.
  void SetMemoryBound(int64_t Value) { Memory_->Bound = Value < 0 ? 0 : Value; }
  int64_t GetMemoryBound() const { return Memory_->Bound; }
  // The bytes the files hold in memory now.
  int64_t GetMemoryInUse() const { return Memory_->InUse; }
  // Files moved to the disk since the manager was made (tests, statistics).
  int32_t GetMoveCount() const { return Memory_->Moves; }

 private:
  friend class TVXLWorkFile;
  std::shared_ptr<TVXLWorkMemory> Memory_;
};

// Removes from Folder the work files that processes which are gone left
// behind: regular files whose name starts with Prefix followed by a process
// id and "_", whose extension is one of Extensions (compared ignoring
// case), whose process (on this computer) no longer runs and which no
// process holds open (an exclusive flock can be had). The files of this
// process are never touched. Answers the number of files removed; a folder
// that cannot be listed removes nothing. Never raises.
int32_t RemoveAbandonedWorkFiles(const std::string& Folder, const std::string& Prefix,
                                 const std::vector<std::string>& Extensions) noexcept;

// Removes from Folder the side files of other processes that no process
// holds open any more: regular files named "<name>.<pid>-<serial>" followed
// by Extension (compared ignoring case), which their process holds with an
// exclusive flock for as long as they are in use. The flock decides, not
// whether a process of that id runs: ids are reused, so a running process
// of the id may well be another one. A file system without flock keeps
// every such file. The files of this process are never touched. Answers
// the number of files removed. Never raises.
int32_t RemoveAbandonedSideFiles(const std::string& Folder, const std::string& Extension) noexcept;

}  // namespace vxl
