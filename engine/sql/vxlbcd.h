// The exact decimal record of the dataset components' native Decimal field
// buffers.
#pragma once

#include <cstdint>

#include "foundation/vxltype.h"

namespace vxl {

// Precision decimal digits, packed two to a byte (the high nibble first) from
// the most significant on; the last Places of them are decimals. Bit 7 of
// SignSpecialPlaces is the sign (set for a negative number), bits 0 to 5 the
// number of places. Nibbles beyond Precision are zero. 34 bytes, no padding.
struct TVXLBcd {
  uint8_t Precision = 0;
  uint8_t SignSpecialPlaces = 0;
  uint8_t Fraction[32] = {};
};
static_assert(sizeof(TVXLBcd) == 34);

inline constexpr int32_t BcdMaxDigits = 64;

// V (raw Decimal) rounded half away from zero to Decimals places (0 .. 4)
// with Precision digits in all (Decimals .. 64; 32 for the field buffers).
// The integer digits of a Decimal always fit a precision of 20 or more.
TVXLBcd CurrToBCD(Decimal V, int32_t Precision, int32_t Decimals);

// The record as a raw Decimal, rounded half away from zero to four places.
// False (and V 0) when the record is malformed (a precision above 64, more
// places than digits, a nibble above 9) or its value is beyond the Decimal
// range.
bool BCDToCurr(const TVXLBcd& Bcd, Decimal& V);

}  // namespace vxl
