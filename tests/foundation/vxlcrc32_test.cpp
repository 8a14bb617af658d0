// The fast CRC-32 gives zlib's answer for every length, alignment and
// starting value, and chains as zlib's does.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "foundation/vxlcrc32.h"

namespace vxl::test {
namespace crc32_test {
namespace {

TEST(Crc32Test, MatchesZlibOverLengthsAlignmentsAndStartValues) {
  std::mt19937 Random(7);
  std::vector<uint8_t> Bytes(9000);
  for (uint8_t& B : Bytes) B = static_cast<uint8_t>(Random());
  // The check value of the standard test string.
  const char* Nine = "123456789";
  EXPECT_EQ(Crc32(0, reinterpret_cast<const uint8_t*>(Nine), 9), 0xCBF43926u);
  for (size_t N : {0, 1, 15, 16, 63, 64, 65, 79, 80, 127, 128, 129, 4096, 4105, 8191, 8960}) {
    for (size_t Offset : {0, 1, 7, 13}) {
      for (uint32_t Start : {0u, 1u, 0xFFFFFFFFu, 0x12345678u}) {
        EXPECT_EQ(Crc32(Start, Bytes.data() + Offset, N), Crc32Reference(Start, Bytes.data() + Offset, N))
            << "length " << N << " offset " << Offset << " start " << Start;
      }
    }
  }
  // Many random lengths, and chaining two parts.
  for (int I = 0; I < 500; ++I) {
    const size_t N = Random() % 8000;
    const size_t Offset = Random() % 64;
    const size_t Cut = N > 0 ? Random() % N : 0;
    const uint32_t Whole = Crc32(0, Bytes.data() + Offset, N);
    ASSERT_EQ(Whole, Crc32Reference(0, Bytes.data() + Offset, N)) << "length " << N;
    EXPECT_EQ(Crc32(Crc32(0, Bytes.data() + Offset, Cut), Bytes.data() + Offset + Cut, N - Cut), Whole);
  }
}

}  // namespace
}  // namespace crc32_test
}  // namespace vxl::test
