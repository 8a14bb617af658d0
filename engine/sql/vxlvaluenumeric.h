// Checked numeric steps shared by the value conversions and comparisons.
// Each answers whether the result is representable; none has undefined
// behaviour for any input (NaN and infinities included).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "foundation/vxltype.h"

namespace vxl {
class TVXLValue;
}

namespace vxl::numeric {

// Numeric types ranked as a comparison widens them: the integers 1, then
// Decimal 2, then Float 3; 0 for the others.
int32_t NumericRank(int32_t DataType);
// The value of an integer-typed value (SMALLINT, INTEGER or BIGINT).
int64_t RawInteger(TVXLValue& V);


inline constexpr Extended Two63 = 9223372036854775808.0L;

// X truncated toward zero, when it lies within the 64-bit range.
inline bool TruncToInt64(Extended X, int64_t& R) {
  if (!(X > -Two63 - 1.0L && X < Two63)) return false;  // NaN fails too
  R = static_cast<int64_t>(X);
  return true;
}

// X rounded to the nearest integer, ties to even, within the 64-bit range.
inline bool RoundToInt64(Extended X, int64_t& R) {
  const Extended Rounded = std::nearbyint(X);
  if (!(Rounded >= -Two63 && Rounded < Two63)) return false;
  R = static_cast<int64_t>(Rounded);
  return true;
}

template <typename T>
constexpr bool Fits(int64_t V) {
  return V >= std::numeric_limits<T>::min() && V <= std::numeric_limits<T>::max();
}

// V times Factor, when it fits 64 bits.
inline bool MulInt64(int64_t V, int64_t Factor, int64_t& R) { return !__builtin_mul_overflow(V, Factor, &R); }

// A Decimal as a Float: the scaled integer divided by 10,000 in extended
// precision, then rounded once to a double.
inline double DecimalToFloat(Decimal V) {
  return static_cast<double>(static_cast<Extended>(V) / static_cast<Extended>(DecimalScale));
}

// A Float as a Decimal: times 10,000, rounded ties to even; false beyond the
// Decimal range.
inline bool FloatToDecimal(double V, Decimal& R) {
  return RoundToInt64(static_cast<Extended>(V) * static_cast<Extended>(DecimalScale), R);
}

}  // namespace vxl::numeric
