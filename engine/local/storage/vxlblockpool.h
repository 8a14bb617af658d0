// Memory for the buffers of one block cache.
//
// A cache that grows by one buffer per block would make a heap allocation
// (or two: the object and its bytes) for every block it takes in, and pay
// a heap header on each. The pool hands out slots of one size carved from
// chunks that grow geometrically up to MaxChunkBytes, so a growing cache
// allocates once per chunk, a small cache (a system table's) stays small,
// and a buffer costs exactly its slot. A slot given back is handed out again
// by the next Take of the same size; slots of another size (the block size
// changed) are not reused until Release. Chunks come from the system
// already mapped in (one call per chunk instead of a page fault per page the
// cache first touches) when they are large; small ones from the heap.
//
// One thread at a time, like the cache that owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vxl {

class TVXLBlockPool {
 public:
  // Slots are multiples of SlotAlign bytes and start at such a boundary.
  static constexpr size_t SlotAlign = 16;
  static constexpr size_t MaxChunkBytes = 1024 * 1024;
  // Chunks of at least this many bytes are mapped from the system, already
  // paged in; smaller ones (a cache that has just started to grow) come from
  // the heap. malloc's alignment covers SlotAlign.
  static constexpr size_t MappedChunkBytes = 256 * 1024;

  TVXLBlockPool() = default;
  ~TVXLBlockPool() { Release(); }
  TVXLBlockPool(const TVXLBlockPool&) = delete;
  TVXLBlockPool& operator=(const TVXLBlockPool&) = delete;

  static constexpr size_t RoundUp(size_t Bytes) { return (Bytes + SlotAlign - 1) / SlotAlign * SlotAlign; }

  // A slot of Size bytes (a multiple of SlotAlign), its contents undefined.
  // A new chunk holds no more than Wanted slots (the most the caller will
  // take, at least one), so that the pool does not map memory its cache
  // may never use.
  void* Take(size_t Size, size_t Wanted = SIZE_MAX);
  // Slot (of Size bytes, from Take) back to the pool; Reuse False keeps it
  // out of every later Take (a buffer that a caller may still point to).
  void Give(void* Slot, size_t Size, bool Reuse = true);
  // Frees every chunk. Only when no slot is taken (GetTaken() == 0).
  void Release();

  size_t GetTaken() const { return Taken_; }
  // Bytes of all chunks held.
  size_t GetChunkBytes() const { return ChunkBytes_; }

 private:
  struct TChunk {
    std::byte* Memory;
    size_t Bytes;
    bool Mapped;
  };
  std::vector<TChunk> Chunks_;
  std::byte* Next_ = nullptr;  // uncarved rest of the newest chunk
  std::byte* End_ = nullptr;
  size_t SlotSize_ = 0;  // size of the slots on Free_
  std::vector<void*> Free_;
  size_t Taken_ = 0;
  size_t ChunkBytes_ = 0;
};

}  // namespace vxl
