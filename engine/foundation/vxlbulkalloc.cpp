/*
 * Serves small blocks with malloc and large ones with their own mmap, chosen by size alone.
 * Nothing is recorded in the block, so freeing repeats the same choice and rounding from the size
 * the caller passes, which must be the one it asked for.
 */
#include "foundation/vxlbulkalloc.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace vxl {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool BulkMaps = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test is nested because a compiler without __has_feature could not parse its call in the
// condition above.
constexpr bool BulkMaps = false;
#else
constexpr bool BulkMaps = true;
#endif
#else
constexpr bool BulkMaps = true;
#endif

// Rounds up to whole 2 MB units: 3 MB becomes 4 MB, and a 300 KB block takes 2 MB.
size_t BulkMappedSize(size_t Bytes) { return (Bytes + BulkHugeBytes - 1) / BulkHugeBytes * BulkHugeBytes; }

}  // namespace

void* BulkAllocate(size_t Bytes) {
  if (!BulkMaps || Bytes < BulkMapBytes) {
    void* P = std::malloc(Bytes);
    if (!P) throw std::bad_alloc();
    return P;
  }
  return BulkMap(Bytes);
}

void* BulkMap(size_t Bytes) {
  const size_t Size = BulkMappedSize(Bytes);
  // Map one huge page more than needed and cut the ends, so that the block
  // starts on a huge-page boundary.
  void* Raw = mmap(nullptr, Size + BulkHugeBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Raw == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t Start = reinterpret_cast<uintptr_t>(Raw);
  // If a 4 MB block's raw mapping starts at 5 MB, it ends at 11 MB; Aligned is 6 MB, and the
  // pieces 5 to 6 and 10 to 11 are unmapped.
  const uintptr_t Aligned = (Start + BulkHugeBytes - 1) / BulkHugeBytes * BulkHugeBytes;
  if (Aligned > Start) munmap(Raw, Aligned - Start);
  const uintptr_t End = Start + Size + BulkHugeBytes;
  if (End > Aligned + Size) munmap(reinterpret_cast<void*>(Aligned + Size), End - (Aligned + Size));
  void* Block = reinterpret_cast<void*>(Aligned);
#ifdef MADV_HUGEPAGE
  // Advice only: without huge pages the block is ordinary memory.
  madvise(Block, Size, MADV_HUGEPAGE);
#endif
  return Block;
}

void BulkFree(void* Block, size_t Bytes) noexcept {
  if (!Block) return;
  if (!BulkMaps || Bytes < BulkMapBytes) {
    std::free(Block);
    return;
  }
  BulkUnmap(Block, Bytes);
}

// BulkMap has already cut both ends, so the rounded size covers exactly what is still mapped.
void BulkUnmap(void* Block, size_t Bytes) noexcept {
  if (Block) munmap(Block, BulkMappedSize(Bytes));
}

}  // namespace vxl
