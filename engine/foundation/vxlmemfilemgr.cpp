/*
 * Stores file content in separately allocated blocks, while the base class decides positions,
 * sizes and how many bytes a call may transfer. Reads and writes note the stream position, let the
 * base advance it, then copy the granted bytes piece by piece between the blocks and the caller's
 * buffer. The file's lock must allow re-entry by the same thread, because SetSize, CreateStream
 * and WriteRaw call SetAllocated while holding it.
 */
#include "foundation/vxlmemfilemgr.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace vxl {

namespace {

using Guard = std::lock_guard<TVXLCriticalSection>;

// Calls Step (block, offset in block, piece length, bytes done) for each
// piece of Count bytes from Position on.
template <typename TStep>
void ForEachPiece(int64_t Position, int32_t Count, TStep Step) {
  // With Position 16,380 and Count 10, the first piece is 4 bytes at offset 16,380 of block 0 and
  // the second is 6 bytes at offset 0 of block 1. A Count below 1 makes no call.
  int32_t Done = 0;
  while (Done < Count) {
    const int64_t At = Position + Done;
    const auto Block = static_cast<size_t>(At / TVXLMemoryFile::BlockSize);
    const auto InBlock = static_cast<int32_t>(At % TVXLMemoryFile::BlockSize);
    const int32_t Piece = std::min(Count - Done, TVXLMemoryFile::BlockSize - InBlock);
    Step(Block, InBlock, Piece, Done);
    Done += Piece;
  }
}

}  // namespace

TVXLMemoryFile::~TVXLMemoryFile() = default;

void TVXLMemoryFile::SetAllocated(int64_t Size) {
  Guard G(CriticalSection_);
  if (Size < 1) {
    Blocks_.clear();
    Blocks_.shrink_to_fit();
    return;
  }
  // Subtracting first rounds up without overflowing for a huge Size: 16,384 needs one block,
  // 16,385 needs two.
  const auto Wanted = static_cast<size_t>((Size - 1) / BlockSize + 1);
  if (Wanted <= Blocks_.size()) return;
  Blocks_.reserve(Wanted);
  while (Blocks_.size() < Wanted) Blocks_.push_back(std::make_unique<uint8_t[]>(BlockSize));
}

int64_t TVXLMemoryFile::GetAllocated() {
  Guard G(CriticalSection_);
  return static_cast<int64_t>(Blocks_.size()) * BlockSize;
}

int32_t TVXLMemoryFile::GetBlockCount() {
  Guard G(CriticalSection_);
  return static_cast<int32_t>(Blocks_.size());
}

void TVXLMemoryFile::SetSize(int64_t Value) {
  Guard G(CriticalSection_);
  // Blocks first, so that a failed allocation leaves the size as it was; a
  // negative size is refused by the base and releases nothing.
  if (Value >= 0) SetAllocated(Value);
  TVXLFile::SetSize(Value);
}

std::unique_ptr<TVXLFileStream> TVXLMemoryFile::CreateStream() {
  Guard G(CriticalSection_);
  // Kept blocks are not cleared when a file grows again, so without this release old bytes could
  // reappear in the new file.
  SetAllocated(0);
  return TVXLFile::CreateStream();
}

int32_t TVXLMemoryFile::ReadRaw(TVXLFileStream& Stream, void* Buffer, int32_t Count) {
  Guard G(CriticalSection_);
  // Must be taken before the base call, which moves the position past the bytes it grants.
  const int64_t Start = StreamPosition(Stream);
  const int32_t N = TVXLFile::ReadRaw(Stream, Buffer, Count);
  auto* Dest = static_cast<uint8_t*>(Buffer);
  ForEachPiece(Start, N, [&](size_t Block, int32_t InBlock, int32_t Piece, int32_t Done) {
    std::memcpy(Dest + Done, Blocks_[Block].get() + InBlock, static_cast<size_t>(Piece));
  });
  return N;
}

int32_t TVXLMemoryFile::WriteRaw(TVXLFileStream& Stream, const void* Buffer, int32_t Count) {
  Guard G(CriticalSection_);
  const int64_t Start = StreamPosition(Stream);
  const int64_t OldSize = Size_;
  const int32_t N = TVXLFile::WriteRaw(Stream, Buffer, Count);
  if (N < 1) return N;
  const int64_t End = StreamPosition(Stream);
  // A write that ends inside the old size already has its blocks.
  if (End > OldSize) {
    try {
      SetAllocated(End);
    } catch (...) {
      // Out of memory: the write did not happen.
      Size_ = OldSize;
      StreamPosition(Stream) = Start;
      throw;
    }
  }
  const auto* Source = static_cast<const uint8_t*>(Buffer);
  ForEachPiece(Start, N, [&](size_t Block, int32_t InBlock, int32_t Piece, int32_t Done) {
    std::memcpy(Blocks_[Block].get() + InBlock, Source + Done, static_cast<size_t>(Piece));
  });
  return N;
}

std::unique_ptr<TVXLFile> TVXLMemoryFileManager::CreateFileObject() {
  return std::make_unique<TVXLMemoryFile>(*this);
}

}  // namespace vxl
