// Basic scalar and array types shared by every layer of the engine.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

static_assert(std::numeric_limits<long double>::digits == 64,
              "Vexalon needs the x87 80-bit extended precision long double");

namespace vxl {

// Extended precision: every step that must be computed beyond double uses it.
using Extended = long double;

// Fixed-point DECIMAL: a 64-bit integer scaled by 10,000 (raw 12345 is 1.2345).
using Decimal = int64_t;
inline constexpr int64_t DecimalScale = 10000;
// The places DecimalScale holds: the largest scale a DECIMAL can declare.
inline constexpr int32_t MaxDecimalScale = 4;

// Growable arrays. An empty array has length 0 and no storage.
using TVXLBytes = std::vector<uint8_t>;
using TVXLWords = std::vector<uint16_t>;
using TVXLLongWords = std::vector<uint32_t>;
using TVXLIntegers = std::vector<int32_t>;
using TVXLLargeInts = std::vector<int64_t>;
using TVXLLargeIntsArray = std::vector<TVXLLargeInts>;
using TVXLChars = std::vector<char>;
using TVXLStringsArray = std::vector<std::string>;

}  // namespace vxl
