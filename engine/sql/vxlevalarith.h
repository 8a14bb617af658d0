// The integer, DECIMAL and floating-point kernels of the expression
// evaluator, kept apart from values and tokens so that every handler (the
// operators, the aggregates and the functions) shares one definition of each
// computation.
//
// Integer results wrap in their width through unsigned arithmetic, as the
// SQL operators do; nothing here invokes undefined behaviour for any input.
// The DECIMAL kernels take and return raw scaled values (raw 12345 is
// 1.2345) and report through their Boolean result when the exact answer has
// no 64-bit scaled form, so that the caller can raise its range error.
#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>

#include "foundation/vxltype.h"

namespace vxl {

// Two's-complement arithmetic in the width of T (wrapping silently).
template <std::signed_integral T>
constexpr T WrapAdd(T A, T B) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(static_cast<U>(A) + static_cast<U>(B)));
}
template <std::signed_integral T>
constexpr T WrapSub(T A, T B) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(static_cast<U>(A) - static_cast<U>(B)));
}
template <std::signed_integral T>
constexpr T WrapMul(T A, T B) {
  using U = std::make_unsigned_t<T>;
  // Widened to at least unsigned int so that 16-bit operands never promote
  // to a signed int product.
  using W = std::conditional_t<(sizeof(U) < sizeof(unsigned)), unsigned, U>;
  return static_cast<T>(static_cast<U>(static_cast<W>(static_cast<U>(A)) * static_cast<W>(static_cast<U>(B))));
}
// Negation: the smallest value of the width is its own negation.
template <std::signed_integral T>
constexpr T WrapNeg(T A) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(U{0} - static_cast<U>(A)));
}
// Absolute value; the smallest value stays itself.
template <std::signed_integral T>
constexpr T WrapAbs(T A) {
  return A < 0 ? WrapNeg(A) : A;
}

// Remainder of truncating division (the sign of the dividend). B must not
// be 0. Any A MOD -1 is 0, the smallest value of the width included (whose
// quotient has no representation, so the hardware division would trap).
template <std::signed_integral T>
constexpr T TruncMod(T A, T B) {
  return B == -1 ? T{0} : static_cast<T>(A % B);
}

// X rounded to the nearest integer, ties to even. False (and R untouched)
// when X is not a number or the rounded value lies outside the 64-bit range.
bool RoundToInt64(Extended X, int64_t& R);

// X rounded toward negative / positive infinity. False when X is not a
// number or the result lies outside the 64-bit range.
bool FloorToInt64(Extended X, int64_t& R);
bool CeilToInt64(Extended X, int64_t& R);

// The value of a raw DECIMAL (scaled / 10,000) in extended precision.
constexpr Extended DecimalToExtended(Decimal V) { return static_cast<Extended>(V) / DecimalScale; }

// DECIMAL arithmetic on raw scaled values; every result is exact or rounded
// to the nearest raw unit, ties to even. False when the result has no 64-bit
// raw form (or, for a division, when the divisor is 0).
//   DecimalAdd / DecimalSub   A ± B, exact
//   DecimalMul                A × B ÷ 10,000
//   DecimalDiv                A ÷ B × 10,000
//   DecimalMulInt             A × N (N a plain integer)
//   DecimalDivInt             A ÷ N
//   IntDivDecimal             N ÷ A × 10^8 (N a plain integer)
//   IntToDecimal              N × 10,000
bool DecimalAdd(Decimal A, Decimal B, Decimal& R);
bool DecimalSub(Decimal A, Decimal B, Decimal& R);
// The rounding ones set Rest, when given, to the sign of the exact result
// less R (see TVXLValue::KeepDecimalRest); the exact ones leave it alone.
bool DecimalMul(Decimal A, Decimal B, Decimal& R, int32_t* Rest = nullptr);
bool DecimalDiv(Decimal A, Decimal B, Decimal& R, int32_t* Rest = nullptr);
bool DecimalMulInt(Decimal A, int64_t N, Decimal& R);
bool DecimalDivInt(Decimal A, int64_t N, Decimal& R, int32_t* Rest = nullptr);
bool IntDivDecimal(int64_t N, Decimal A, Decimal& R, int32_t* Rest = nullptr);
bool IntToDecimal(int64_t N, Decimal& R);

// The generator behind RAND: linear congruential, seed := seed × 134775813
// + 1 modulo 2^32, advanced before each draw; the seed starts at 0 when the
// process starts and is never reseeded. One generator serves the whole
// process; each draw advances it atomically, so sessions on several threads
// each get a distinct step of the one sequence.
class TVXLRandomGenerator {
 public:
  // The next seed of the sequence.
  static uint32_t NextSeed();
  // The next number in [0, 1): seed ÷ 2^32.
  static double NextFloat();
  // The next integer in [0, N): the upper 32 bits of seed × N, unsigned.
  // N below 1 gives 0 (the generator still advances).
  static int32_t NextInteger(int32_t N);
  // Puts the generator back to its start (seed 0). For tests only.
  static void ResetForTests();
};

}  // namespace vxl
