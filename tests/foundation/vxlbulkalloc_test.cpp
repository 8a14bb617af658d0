/*
 * Tests block mapping against the kernel's own list of mappings: each block is mapped, checked for
 * alignment, zeros and writability, then unmapped and looked up again by address. A second test
 * grows a TVXLBulkVector to three times BulkHugeBytes and reads samples back.
 */
#include "foundation/vxlbulkalloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace vxl::test {
namespace bulkalloc_test {

// The process's mappings that cover Address, counted from /proc.
int MappingsCovering(const void* Address) {
  const uintptr_t A = reinterpret_cast<uintptr_t>(Address);
  std::ifstream Maps("/proc/self/maps");
  std::string Line;
  int Count = 0;
  while (std::getline(Maps, Line)) {
    std::istringstream In(Line);
    uintptr_t From = 0, To = 0;
    char Dash = 0;
    // A line starts like 7f00-7f20, so the hex read stops at the dash, Dash takes it and To gets
    // the end, which is exclusive.
    In >> std::hex >> From >> Dash >> To;
    if (A >= From && A < To) ++Count;
  }
  return Count;
}

TEST(BulkAlloc, MappedBlocksAreAlignedWritableAndGoneWhenFreed) {
  struct TCase {
    size_t Bytes;
  };
  const TCase Cases[] = {{1}, {BulkMapBytes}, {BulkHugeBytes - 1}, {BulkHugeBytes}, {BulkHugeBytes + 1},
                         {(size_t{33} << 20) + 5}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Bytes);
    auto* Block = static_cast<unsigned char*>(BulkMap(C.Bytes));
    ASSERT_NE(Block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Block) % BulkHugeBytes, 0u);
    // Fresh anonymous memory reads as zeros; every byte asked for is
    // writable, the first and the last included.
    EXPECT_EQ(Block[0], 0);
    EXPECT_EQ(Block[C.Bytes - 1], 0);
    std::memset(Block, 0x5A, C.Bytes);
    EXPECT_EQ(Block[C.Bytes - 1], 0x5A);
    EXPECT_EQ(MappingsCovering(Block), 1);
    BulkUnmap(Block, C.Bytes);
    // Only the numeric address is used from here on; Block must not be dereferenced after
    // BulkUnmap.
    EXPECT_EQ(MappingsCovering(Block), 0) << "the block stays mapped";
  }
}

TEST(BulkAlloc, AVectorGrowsThroughEverySizeAndKeepsItsElements) {
  TVXLBulkVector<uint64_t> V;
  const size_t Count = 3 * BulkHugeBytes / sizeof(uint64_t);
  for (size_t I = 0; I < Count; ++I) V.push_back(I * 7);
  // A step of 4099 elements is 32,792 bytes, 24 more than eight 4 KB pages, so samples fall at
  // shifting page offsets.
  for (size_t I = 0; I < Count; I += 4099) ASSERT_EQ(V[I], I * 7);
  EXPECT_EQ(V.back(), (Count - 1) * 7);
}

}  // namespace bulkalloc_test
}  // namespace vxl::test
