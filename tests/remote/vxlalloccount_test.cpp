// Counts the bytes the program holds through operator new, so that tests can
// show that a peer cannot make the receiver reserve what it announces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "remote/vxlwiretest.h"

namespace {

std::atomic<int64_t> Current{0};
std::atomic<int64_t> Peak{0};

// Each block carries its size in a prefix that keeps the default alignment.
constexpr size_t Prefix = alignof(std::max_align_t);

void* Allocate(size_t Size, bool Throw) {
  void* Block = std::malloc(Size + Prefix);
  if (Block == nullptr) {
    if (Throw) throw std::bad_alloc();
    return nullptr;
  }
  *static_cast<size_t*>(Block) = Size;
  const int64_t Now = Current.fetch_add(static_cast<int64_t>(Size)) + static_cast<int64_t>(Size);
  int64_t Seen = Peak.load();
  while (Now > Seen && !Peak.compare_exchange_weak(Seen, Now)) {
  }
  return static_cast<char*>(Block) + Prefix;
}

void Release(void* Memory) {
  if (Memory == nullptr) return;
  void* Block = static_cast<char*>(Memory) - Prefix;
  Current.fetch_sub(static_cast<int64_t>(*static_cast<size_t*>(Block)));
  std::free(Block);
}

}  // namespace

void* operator new(size_t Size) { return Allocate(Size, true); }
void* operator new[](size_t Size) { return Allocate(Size, true); }
void* operator new(size_t Size, const std::nothrow_t&) noexcept { return Allocate(Size, false); }
void* operator new[](size_t Size, const std::nothrow_t&) noexcept { return Allocate(Size, false); }
void operator delete(void* Memory) noexcept { Release(Memory); }
void operator delete[](void* Memory) noexcept { Release(Memory); }
void operator delete(void* Memory, size_t) noexcept { Release(Memory); }
void operator delete[](void* Memory, size_t) noexcept { Release(Memory); }
void operator delete(void* Memory, const std::nothrow_t&) noexcept { Release(Memory); }
void operator delete[](void* Memory, const std::nothrow_t&) noexcept { Release(Memory); }

namespace vxl::wiretest {

int64_t CurrentBytes() { return Current.load(); }
int64_t PeakBytes() { return Peak.load(); }
void ResetPeakBytes() { Peak.store(Current.load()); }

namespace alloccount_test {
namespace {

TEST(WireAllocationCounter, SeesAVectorOfOneMebibyte) {
  const int64_t Growth = PeakGrowthDuring([] {
    std::vector<uint8_t> Block(1 << 20);
    ASSERT_EQ(Block.size(), size_t{1} << 20);
  });
  EXPECT_GE(Growth, 1 << 20);
  EXPECT_LT(Growth, (1 << 20) + 4096);
}

}  // namespace
}  // namespace alloccount_test
}  // namespace vxl::wiretest
