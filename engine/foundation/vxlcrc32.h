// CRC-32 as zlib's crc32 computes it (the reflected polynomial 0xEDB88320,
// pre- and post-inverted), only faster on long inputs: where the processor
// has carry-less multiplication, 64-byte blocks are folded four lanes at a
// time and only the short tail goes through zlib's tables.
//
// Crc32(Crc32(0, A), B) equals the CRC of A followed by B, as with zlib.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vxl {

// The CRC of N bytes at P continuing Crc (0 to start). P may be unaligned;
// N may be 0 (the answer is then Crc).
uint32_t Crc32(uint32_t Crc, const uint8_t* P, size_t N);

// The same through zlib alone, for comparison in tests.
uint32_t Crc32Reference(uint32_t Crc, const uint8_t* P, size_t N);

}  // namespace vxl
