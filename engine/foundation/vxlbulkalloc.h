// Memory for the large arrays of one bulk operation (an index build keeps
// every key, its row number and its place in the sort order at once).
//
// Touching fresh memory takes a page fault per 4 KB page, and a fault costs
// microseconds (more under virtualisation): filling 10 MB that way can cost
// more than the work done on it. Blocks of BulkMapBytes or more are mapped
// on their own in whole huge pages, aligned to one and advised as huge
// pages, so that the kernel may back them with one fault per 2 MB; smaller
// blocks come from the heap. Where the kernel gives no huge pages, the block is an ordinary
// mapping. Builds with the address sanitizer take every block from the heap,
// where its checks apply.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace vxl {

// The size of a huge page, and from which a block is mapped on its own.
inline constexpr size_t BulkHugeBytes = size_t{2} << 20;
inline constexpr size_t BulkMapBytes = size_t{256} << 10;

// Bytes (nonzero) of uninitialised memory aligned for any type; throws
// std::bad_alloc when none is left.
void* BulkAllocate(size_t Bytes);
// Gives back a block of BulkAllocate with the size it was asked with.
void BulkFree(void* Block, size_t Bytes) noexcept;

// The mapped form that BulkAllocate takes for large blocks outside
// sanitizer builds, callable on its own so that it can be tested there
// too: a block of Bytes (nonzero) rounded up to whole huge pages, starting
// on a huge-page boundary; BulkUnmap gives it back with the same Bytes.
void* BulkMap(size_t Bytes);
void BulkUnmap(void* Block, size_t Bytes) noexcept;

template <typename T>
struct TVXLBulkAllocator {
  using value_type = T;
  TVXLBulkAllocator() noexcept = default;
  template <typename U>
  TVXLBulkAllocator(const TVXLBulkAllocator<U>&) noexcept {}
  T* allocate(size_t N) {
    if (N > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(BulkAllocate(N * sizeof(T)));
  }
  void deallocate(T* P, size_t N) noexcept { BulkFree(P, N * sizeof(T)); }
  template <typename U>
  bool operator==(const TVXLBulkAllocator<U>&) const noexcept {
    return true;
  }
};

template <typename T>
using TVXLBulkVector = std::vector<T, TVXLBulkAllocator<T>>;

}  // namespace vxl
