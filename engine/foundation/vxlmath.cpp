#include "foundation/vxlmath.h"

#include <cmath>
#include <limits>

namespace vxl {

namespace {

constexpr Extended TwoTo63 = 9223372036854775808.0L;
constexpr Extended RadiansPerDegree = 0.0174532925199432957692369076848861271L;
constexpr Extended DegreesPerRadian = 57.2957795130823208767981548141051703L;

// Equal values with the same sign: tells +0 from -0 and +inf from -inf.
bool SameValue(Extended A, Extended B) { return A == B && std::signbit(A) == std::signbit(B); }

// X rounded to the nearest integer, ties to even (the default rounding mode),
// saturated at the ends of the 64-bit range; NaN gives 0.
int64_t RoundToInt64(Extended X) {
  if (std::isnan(X)) return 0;
  const Extended R = std::nearbyint(X);
  if (R >= TwoTo63) return std::numeric_limits<int64_t>::max();
  if (R < -TwoTo63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(R);
}

int32_t SaturateToInt32(Extended Integral) {
  if (std::isnan(Integral)) return 0;
  if (Integral >= 2147483647.0L) return std::numeric_limits<int32_t>::max();
  if (Integral <= -2147483648.0L) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(Integral);
}

// 10 raised to 0..4, the DECIMAL units per place.
constexpr int64_t PowersOfTen[] = {1, 10, 100, 1000, 10000};

}  // namespace

int32_t MinInteger(int32_t A, int32_t B) { return A < B ? A : B; }
int32_t MaxInteger(int32_t A, int32_t B) { return A > B ? A : B; }
int64_t MinInt64(int64_t A, int64_t B) { return A < B ? A : B; }
int64_t MaxInt64(int64_t A, int64_t B) { return A > B ? A : B; }

int32_t AddWrapped(int32_t A, int32_t B) {
  const uint32_t Start = A == std::numeric_limits<int32_t>::max() ? 0u : static_cast<uint32_t>(A);
  return static_cast<int32_t>(Start + static_cast<uint32_t>(B));
}

Extended ArcCosine(Extended X) { return std::atan2(std::sqrt((1.0L + X) * (1.0L - X)), X); }
Extended ArcSine(Extended X) { return std::atan2(X, std::sqrt(1.0L - X * X)); }
Extended ArcTangent2(Extended Y, Extended X) { return std::atan2(Y, X); }
Extended Tangent(Extended X) { return std::tan(X); }
Extended Cotangent(Extended X) { return std::cos(X) / std::sin(X); }
Extended RadiansToDegrees(Extended X) { return X * DegreesPerRadian; }
Extended DegreesToRadians(Extended X) { return X * RadiansPerDegree; }
Extended Log10(Extended X) { return std::log10(X); }

Extended Power(Extended Base, Extended Exponent) {
  if (std::fabs(Exponent) <= 2147483647.0L && std::trunc(Exponent) == Exponent) {
    uint32_t N = static_cast<uint32_t>(std::fabs(Exponent));
    Extended Result = 1.0L;
    Extended Square = Base;
    while (N != 0) {
      if (N & 1u) Result *= Square;
      N >>= 1;
      if (N != 0) Square *= Square;
    }
    return Exponent < 0 ? 1.0L / Result : Result;
  }
  if (Base == 0.0L) return 0.0L;
  return std::exp(Exponent * std::log(Base));
}

int32_t CeilInt(Extended X) { return SaturateToInt32(std::ceil(X)); }
int32_t FloorInt(Extended X) { return SaturateToInt32(std::floor(X)); }

Extended IntFloat(Extended X) { return std::trunc(X); }

Extended IntPower(int32_t Exponent, Extended Base) {
  if (Exponent == 0) return 1.0L;
  if (Base == 0.0L || std::isnan(Base) || Exponent == 1) return Base;
  const int64_t Count = Exponent < 0 ? -static_cast<int64_t>(Exponent) : Exponent;
  // Once the accumulator repeats the value of two steps before (it sticks at
  // +-1, 0 or infinity, perhaps changing sign each step) the rest of the
  // sequence is known, which spares a long loop for a large exponent.
  Extended Before = std::numeric_limits<Extended>::quiet_NaN();
  Extended Previous = 1.0L;
  Extended Acc = 1.0L;
  for (int64_t I = 1; I <= Count; ++I) {
    Acc = Previous * Base;
    if (SameValue(Acc, Before)) {
      if ((Count - I) % 2 != 0) Acc = Previous;
      break;
    }
    Before = Previous;
    Previous = Acc;
  }
  return Exponent > 0 ? Acc : 1.0L / Acc;
}

Extended TruncFloat(int32_t Decimals, Extended X) {
  if (X == 0.0L || std::isnan(X)) return 0.0L;
  if (Decimals > 20) Decimals = 20;
  if (Decimals < 1) {
    if (!(std::fabs(X) < TwoTo63)) return X;  // already integral
    return static_cast<Extended>(static_cast<int64_t>(X)) + 0.0L;
  }
  const Extended Scale = IntPower(Decimals, 10.0L);
  const Extended Scaled = X * Scale;
  if (!(std::fabs(Scaled) < TwoTo63)) return X;  // nothing below the cut
  return static_cast<Extended>(static_cast<int64_t>(Scaled)) / Scale + 0.0L;
}

Extended RoundFloat(int32_t Decimals, Extended X) {
  if (X == 0.0L || std::isnan(X)) return 0.0L;
  if (Decimals > 20) Decimals = 20;
  const Extended Half = X > 0.0L ? 0.5L : -0.5L;
  if (Decimals < 1) return IntFloat(X + Half) + 0.0L;
  const Extended Step = IntPower(Decimals, 0.1L);
  const Extended Quotient = X / Step;
  if (std::isinf(Quotient)) return X;  // too large to have digits below the step
  return IntFloat(Quotient + Half) * Step + 0.0L;
}

// The DECIMAL helpers below work on the raw integers directly: truncating or
// rounding to D places is truncating to a multiple of 10^(4 - D) raw units,
// which is exact for every 64-bit value, where a product formed in extended
// precision would lose low digits of large values.

Decimal TruncCurrency(int32_t Decimals, Decimal V) {
  if (V == 0 || Decimals >= 4) return V;
  const int64_t Unit = PowersOfTen[4 - (Decimals < 1 ? 0 : Decimals)];
  return V / Unit * Unit;
}

Decimal RoundCurrency(int32_t Decimals, Decimal V) {
  if (V == 0 || Decimals >= 4) return V;
  const int64_t Unit = PowersOfTen[4 - (Decimals < 1 ? 0 : Decimals)];
  const int64_t Truncated = V / Unit * Unit;
  const int64_t Rest = V - Truncated;  // same sign as V, |Rest| < Unit
  if ((Rest < 0 ? -Rest : Rest) * 2 < Unit) return Truncated;
  if (V > 0) {
    if (Truncated > std::numeric_limits<int64_t>::max() - Unit) return Truncated;
    return Truncated + Unit;
  }
  if (Truncated < std::numeric_limits<int64_t>::min() + Unit) return Truncated;
  return Truncated - Unit;
}

Decimal RoundCurrency(int32_t Decimals, Decimal V, int32_t Rest) {
  if (V == 0 || Decimals >= 4 || Rest == 0 || (Rest > 0) == (V > 0)) return RoundCurrency(Decimals, V);
  // The exact value lies nearer zero than V: only a V on the halfway point
  // rounds otherwise, as the exact value is below that point. (A V that is
  // not on it rounds as its exact value does: a halfway point has four
  // places, so the rounding to four places never carried the exact value
  // across it.)
  const int64_t Unit = PowersOfTen[4 - (Decimals < 1 ? 0 : Decimals)];
  const int64_t Truncated = V / Unit * Unit;
  const int64_t Rest4 = V - Truncated;
  if ((Rest4 < 0 ? -Rest4 : Rest4) * 2 == Unit) return Truncated;
  return RoundCurrency(Decimals, V);
}

Decimal TruncCurrencyToUnits(Decimal V) { return V / DecimalScale * DecimalScale; }

Decimal IntPowerCurrency(int32_t Exponent, Decimal Base) {
  if (Exponent == 0) return DecimalScale;
  if (Base == 0 || Exponent == 1) return Base;
  const int64_t Count = Exponent < 0 ? -static_cast<int64_t>(Exponent) : Exponent;
  const Extended B = static_cast<Extended>(Base);
  // As in IntPower: a value repeating the one of two steps before settles the
  // rest of the sequence.
  int64_t Before = 0;
  bool HaveBefore = false;
  int64_t Previous = DecimalScale;
  int64_t Acc = DecimalScale;
  for (int64_t I = 1; I <= Count; ++I) {
    Acc = RoundToInt64(static_cast<Extended>(Previous) * B / static_cast<Extended>(DecimalScale));
    if (HaveBefore && Acc == Before) {
      if ((Count - I) % 2 != 0) Acc = Previous;
      break;
    }
    Before = Previous;
    HaveBefore = true;
    Previous = Acc;
  }
  if (Exponent > 0) return Acc;
  if (Acc == 0) return std::numeric_limits<int64_t>::max();
  return RoundToInt64(100000000.0L / static_cast<Extended>(Acc));
}

}  // namespace vxl
