#include "sql/vxlevalarith.h"

#include <atomic>
#include <cmath>
#include <limits>

namespace vxl {

namespace {

using Wide = __int128;

constexpr Extended Two63 = 9223372036854775808.0L;  // 2^63, exact in extended precision

// A wide integer to 64 bits; false when it does not fit.
bool NarrowWide(Wide V, int64_t& R) {
  if (V > std::numeric_limits<int64_t>::max() || V < std::numeric_limits<int64_t>::min()) return false;
  R = static_cast<int64_t>(V);
  return true;
}

// An already integral extended value to 64 bits; false outside the range.
bool IntegralToInt64(Extended X, int64_t& R) {
  if (std::isnan(X) || X >= Two63 || X < -Two63) return false;
  R = static_cast<int64_t>(X);
  return true;
}

std::atomic<uint32_t> RandomSeed{0};

}  // namespace

bool RoundToInt64(Extended X, int64_t& R) {
  // The default rounding mode is to nearest, ties to even.
  return IntegralToInt64(std::nearbyint(X), R);
}

bool FloorToInt64(Extended X, int64_t& R) { return IntegralToInt64(std::floor(X), R); }

bool CeilToInt64(Extended X, int64_t& R) { return IntegralToInt64(std::ceil(X), R); }

bool DecimalAdd(Decimal A, Decimal B, Decimal& R) { return NarrowWide(Wide{A} + B, R); }

bool DecimalSub(Decimal A, Decimal B, Decimal& R) { return NarrowWide(Wide{A} - B, R); }

// Products and quotients are formed in extended precision and rounded, as the
// engine has always computed them; the order of the operations is part of
// the result.
// The exact result is Numerator ÷ Denominator (Denominator not 0), R its
// rounding: Rest the sign of the exact result less R, from whole numbers
// (every operand below 2^63 and 10^8 keeps the products below 2^127).
static void SetRest(int32_t* Rest, Wide Numerator, Wide Denominator, int64_t R) {
  if (!Rest) return;
  const Wide Difference = Numerator - Wide{R} * Denominator;
  const int32_t Sign = Difference > 0 ? 1 : (Difference < 0 ? -1 : 0);
  *Rest = Denominator < 0 ? -Sign : Sign;
}

bool DecimalMul(Decimal A, Decimal B, Decimal& R, int32_t* Rest) {
  if (!RoundToInt64(static_cast<Extended>(A) * static_cast<Extended>(B) / DecimalScale, R)) return false;
  SetRest(Rest, Wide{A} * B, DecimalScale, R);
  return true;
}

bool DecimalDiv(Decimal A, Decimal B, Decimal& R, int32_t* Rest) {
  if (B == 0) return false;
  if (!RoundToInt64(static_cast<Extended>(A) / static_cast<Extended>(B) * DecimalScale, R)) return false;
  SetRest(Rest, Wide{A} * DecimalScale, B, R);
  return true;
}

bool DecimalMulInt(Decimal A, int64_t N, Decimal& R) { return NarrowWide(Wide{A} * N, R); }

bool DecimalDivInt(Decimal A, int64_t N, Decimal& R, int32_t* Rest) {
  if (N == 0) return false;
  if (!RoundToInt64(static_cast<Extended>(A) / static_cast<Extended>(N), R)) return false;
  SetRest(Rest, A, N, R);
  return true;
}

bool IntDivDecimal(int64_t N, Decimal A, Decimal& R, int32_t* Rest) {
  if (A == 0) return false;
  if (!RoundToInt64(static_cast<Extended>(N) / static_cast<Extended>(A) * 100000000.0L, R)) return false;
  SetRest(Rest, Wide{N} * 100000000, A, R);
  return true;
}

bool IntToDecimal(int64_t N, Decimal& R) { return NarrowWide(Wide{N} * DecimalScale, R); }

uint32_t TVXLRandomGenerator::NextSeed() {
  uint32_t Seed = RandomSeed.load(std::memory_order_relaxed);
  uint32_t Next;
  do {
    Next = Seed * 134775813u + 1u;
  } while (!RandomSeed.compare_exchange_weak(Seed, Next, std::memory_order_relaxed));
  return Next;
}

double TVXLRandomGenerator::NextFloat() { return static_cast<double>(NextSeed()) / 4294967296.0; }

int32_t TVXLRandomGenerator::NextInteger(int32_t N) {
  const uint64_t Seed = NextSeed();
  if (N < 1) return 0;
  return static_cast<int32_t>((Seed * static_cast<uint64_t>(N)) >> 32);
}

void TVXLRandomGenerator::ResetForTests() { RandomSeed.store(0, std::memory_order_relaxed); }

}  // namespace vxl
