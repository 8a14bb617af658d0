// Numeric helpers shared by the whole engine: minimum and maximum, the
// wrapping step of stored counters, the floating-point functions behind the
// SQL math functions, rounding and truncation of floating-point and DECIMAL
// values to a number of places, and integer powers.
//
// Floating-point helpers compute in 80-bit extended precision (Extended);
// the order of their operations is part of their results, since it decides
// values that lie close to a half. DECIMAL helpers take and return the raw
// scaled integer (raw 12345 is 1.2345). None of these helpers raises.
#pragma once

#include <cstdint>

#include "foundation/vxltype.h"

namespace vxl {

int32_t MinInteger(int32_t A, int32_t B);
int32_t MaxInteger(int32_t A, int32_t B);
int64_t MinInt64(int64_t A, int64_t B);
int64_t MaxInt64(int64_t A, int64_t B);

// The step of every counter the engine stores: A + B, where an A of exactly
// 2147483647 counts as 0, so a counter stepped by one goes from 2147483647 to
// 1 and never becomes negative. Any other sum outside the 32-bit range wraps
// in two's complement; no input overflows.
int32_t AddWrapped(int32_t A, int32_t B);

// The SQL math functions. Arguments outside a function's domain give NaN.
Extended ArcCosine(Extended X);              // atan2(sqrt((1 + X)(1 - X)), X)
Extended ArcSine(Extended X);                // atan2(X, sqrt(1 - X*X))
Extended ArcTangent2(Extended Y, Extended X);
Extended Tangent(Extended X);
Extended Cotangent(Extended X);              // cos X / sin X
Extended RadiansToDegrees(Extended X);       // X * (180 / pi)
Extended DegreesToRadians(Extended X);       // X * (pi / 180)
Extended Log10(Extended X);

// Base raised to Exponent. An integral Exponent of magnitude up to 2147483647
// is applied by binary exponentiation (the reciprocal for a negative one, 1
// for 0); otherwise a zero Base gives 0 and any other Base gives
// exp(Exponent * ln Base), NaN for a negative Base.
Extended Power(Extended Base, Extended Exponent);

// The smallest integer not below X, the largest not above X, as 32-bit
// integers. Results beyond the 32-bit range saturate at its ends; NaN gives 0.
int32_t CeilInt(Extended X);
int32_t FloorInt(Extended X);

// The integer part of X, truncated toward zero, as an extended value.
Extended IntFloat(Extended X);

// Base multiplied by itself |Exponent| times, one multiplication after the
// other, and for a negative Exponent the reciprocal of that. An Exponent of 0
// gives 1; a Base of 0 or NaN, or an Exponent of 1, gives Base.
Extended IntPower(int32_t Exponent, Extended Base);

// X truncated toward zero to Decimals places (at most 20; below 1, to an
// integer). 0 and NaN give 0. A value whose scaled magnitude reaches 2^63 has
// no digits left below the cut and is returned unchanged. A zero result is +0.
Extended TruncFloat(int32_t Decimals, Extended X);

// X rounded half away from zero to Decimals places (at most 20; below 1, to
// an integer: a negative count does not round to tens). The value is divided
// by 0.1 raised to Decimals in extended precision, so RoundFloat(2, 2.345) is
// 2.35. 0 and NaN give 0. A zero result is +0.
Extended RoundFloat(int32_t Decimals, Extended X);

// V (raw DECIMAL) truncated toward zero to Decimals places; 4 or more places
// keep V, fewer than 1 truncate to whole units. Exact for every V.
Decimal TruncCurrency(int32_t Decimals, Decimal V);

// V (raw DECIMAL) rounded half away from zero to Decimals places; 4 or more
// places keep V, fewer than 1 round to whole units. Exact for every V; where
// rounding away from zero would leave the 64-bit range, the value is
// truncated instead (the nearest representable result at those places).
Decimal RoundCurrency(int32_t Decimals, Decimal V);
// RoundCurrency of the exact value that V stands for when V is that value
// already rounded to four places: Rest is the sign of the exact value less
// V. A V halfway between two results whose exact value lies nearer zero
// than V goes toward zero, so that the value is rounded once, from its
// exact value (1.23499 kept as 1.2350 is 1.23 at two places, not 1.24).
Decimal RoundCurrency(int32_t Decimals, Decimal V, int32_t Rest);

// V (raw DECIMAL) truncated toward zero to a multiple of 10,000.
Decimal TruncCurrencyToUnits(Decimal V);

// Base (raw DECIMAL) raised to Exponent, each partial product rounded to
// four places (ties to even); for a negative Exponent the reciprocal, also
// rounded to four places. An Exponent of 0 gives 1.0000; a Base of 0 or an
// Exponent of 1 gives Base. Results beyond the 64-bit range saturate, and the
// reciprocal of a power that rounded to 0 is the largest value.
Decimal IntPowerCurrency(int32_t Exponent, Decimal Base);

}  // namespace vxl
