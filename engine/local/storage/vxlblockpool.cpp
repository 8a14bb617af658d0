#include "local/storage/vxlblockpool.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace vxl {

void* TVXLBlockPool::Take(size_t Size, size_t Wanted) {
  if (Size != SlotSize_) {
    // Slots of the old size stay in their chunks until Release.
    Free_.clear();
    SlotSize_ = Size;
  }
  if (!Free_.empty()) {
    void* Slot = Free_.back();
    Free_.pop_back();
    ++Taken_;
    return Slot;
  }
  if (static_cast<size_t>(End_ - Next_) < Size) {
    // Each chunk as large as all before it (at least 8 slots), up to
    // MaxChunkBytes and the slots wanted, but never less than one slot;
    // whole pages.
    const size_t Page = 4096;
    Wanted = std::max<size_t>(Wanted, 1);
    const size_t Most = Wanted > MaxChunkBytes / Size ? MaxChunkBytes : Wanted * Size;
    const size_t Bytes =
        (std::max(std::min({std::max(ChunkBytes_, Size * 8), MaxChunkBytes, Most}), Size) + Page - 1) / Page * Page;
    Chunks_.reserve(Chunks_.size() + 1);
    // Small chunks come from the heap: a table opened for one statement
    // (the files of every table a statement reads) would otherwise pay a
    // mapping and an unmapping, with its flush of every thread's address
    // translations, for a few blocks.
    const bool Mapped = Bytes >= MappedChunkBytes;
    void* Memory = Mapped ? ::mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0)
                          : std::malloc(Bytes);
    if (Memory == (Mapped ? MAP_FAILED : nullptr)) throw std::bad_alloc();
    Chunks_.push_back({static_cast<std::byte*>(Memory), Bytes, Mapped});
    ChunkBytes_ += Bytes;
    Next_ = Chunks_.back().Memory;
    End_ = Next_ + Bytes;
  }
  void* Slot = Next_;
  Next_ += Size;
  ++Taken_;
  return Slot;
}

void TVXLBlockPool::Give(void* Slot, size_t Size, bool Reuse) {
  --Taken_;
  if (Reuse && Size == SlotSize_) Free_.push_back(Slot);
}

void TVXLBlockPool::Release() {
  Free_.clear();
  for (const TChunk& C : Chunks_) {
    if (C.Mapped)
      ::munmap(C.Memory, C.Bytes);
    else
      std::free(C.Memory);
  }
  Chunks_.clear();
  Next_ = End_ = nullptr;
  ChunkBytes_ = 0;
}

}  // namespace vxl
