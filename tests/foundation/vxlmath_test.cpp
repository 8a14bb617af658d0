#include "foundation/vxlmath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vxl {
namespace math_test {
namespace {

constexpr int32_t Int32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t Int32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t Int64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t Int64Min = std::numeric_limits<int64_t>::min();
const Extended NaN = std::numeric_limits<Extended>::quiet_NaN();
const Extended Inf = std::numeric_limits<Extended>::infinity();

TEST(MinMax, Table) {
  EXPECT_EQ(MinInteger(-3, 2), -3);
  EXPECT_EQ(MaxInteger(-3, 2), 2);
  EXPECT_EQ(MinInt64(Int64Min, Int64Max), Int64Min);
  EXPECT_EQ(MaxInt64(Int64Min, Int64Max), Int64Max);
}

TEST(AddWrapped, CountersNeverTurnNegativeAndNothingOverflows) {
  const int32_t Cases[][3] = {
      {Int32Max, 1, 1},              // the counter's step past the top
      {Int32Max - 1, 1, Int32Max},
      {0, 1, 1},
      {Int32Max, -1, -1},            // the top counts as 0 for any addend
      {Int32Max - 1, 5, Int32Min + 3},  // other sums wrap in two's complement
      {Int32Min, -1, Int32Max},
      {Int32Min, Int32Min, 0},
  };
  for (const auto& C : Cases) EXPECT_EQ(AddWrapped(C[0], C[1]), C[2]) << C[0] << " + " << C[1];
}

TEST(RoundFloat, HalfAwayFromZeroInExtendedPrecision) {
  struct Case {
    int32_t Decimals;
    Extended X;
    double Expected;
  } Cases[] = {
      {0, -2.5L, -3},
      {0, 2.5L, 3},
      {0, 0.49999999999999994, 0},  // the largest double below one half
      {1, 0.25L, 0.3},
      {1, -0.25L, -0.3},
      {2, 2.345, 2.35},             // the double 2.345 lies just below 2.345
      {2, -2.345, -2.35},
      {-1, 1234.5L, 1235},          // a negative count rounds to an integer, not to tens
      {-5, 1234.4L, 1234},
      {3, 1.0006L, 1.001},
      {4, -123456.78916L, -123456.7892},
  };
  for (const auto& C : Cases)
    EXPECT_DOUBLE_EQ(static_cast<double>(RoundFloat(C.Decimals, C.X)), C.Expected)
        << C.Decimals << ", " << static_cast<double>(C.X);
}

TEST(RoundFloat, LimitsAndSpecialValues) {
  for (Extended X : {1.23456789012345678901234L, -9.87654321098765432109876L, 1e-21L})
    EXPECT_EQ(RoundFloat(25, X), RoundFloat(20, X));
  EXPECT_EQ(RoundFloat(2, NaN), 0);
  EXPECT_EQ(RoundFloat(2, 0), 0);
  const Extended Zero = RoundFloat(0, -0.3L);
  EXPECT_EQ(Zero, 0);
  EXPECT_FALSE(std::signbit(Zero));  // no "-0" reaches the text of a result
  // Too large to have digits at the step: the value itself.
  EXPECT_EQ(RoundFloat(20, 1e4930L), 1e4930L);
  EXPECT_EQ(RoundFloat(0, -1e300L), -1e300L);
  EXPECT_EQ(RoundFloat(3, Inf), Inf);
}

TEST(TruncFloat, TowardZero) {
  struct Case {
    int32_t Decimals;
    Extended X;
    double Expected;
  } Cases[] = {
      {0, -7.9L, -7}, {1, 7.99L, 7.9}, {-3, 7.99L, 7}, {2, -1.239L, -1.23}, {3, 0.0009L, 0},
  };
  for (const auto& C : Cases)
    EXPECT_DOUBLE_EQ(static_cast<double>(TruncFloat(C.Decimals, C.X)), C.Expected)
        << C.Decimals << ", " << static_cast<double>(C.X);
  EXPECT_EQ(TruncFloat(25, 1.23456789L), TruncFloat(20, 1.23456789L));
  EXPECT_EQ(TruncFloat(1, NaN), 0);
  EXPECT_FALSE(std::signbit(TruncFloat(0, -0.5L)));
}

TEST(TruncFloat, BeyondSixtyFourBitsKeepsTheValue) {
  // The scaled value reaches 2^63: it has no digits below the cut, and no
  // out-of-range conversion to a 64-bit integer happens.
  EXPECT_EQ(TruncFloat(0, 1e19L), 1e19L);
  EXPECT_EQ(TruncFloat(0, -9.3e18L), -9.3e18L);
  EXPECT_EQ(TruncFloat(2, 1e18L), 1e18L);
  EXPECT_EQ(TruncFloat(20, 1e4930L), 1e4930L);
  EXPECT_EQ(TruncFloat(0, -Inf), -Inf);
  // Just inside the range it still truncates.
  EXPECT_EQ(TruncFloat(0, 9.2e18L + 0.5L), 9.2e18L);
}

TEST(CeilFloor, ResultsAndSaturation) {
  struct Case {
    Extended X;
    int32_t Ceil, Floor;
  } Cases[] = {
      {-0.5L, 0, -1},
      {0.5L, 1, 0},
      {-3, -3, -3},
      {2147483646.5L, Int32Max, 2147483646},
      {2147483647.5L, Int32Max, Int32Max},    // ceiling beyond the range saturates
      {-2147483648.5L, Int32Min, Int32Min},  // floor beyond the range saturates
      {1e30L, Int32Max, Int32Max},
      {-Inf, Int32Min, Int32Min},
      {NaN, 0, 0},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(CeilInt(C.X), C.Ceil) << static_cast<double>(C.X);
    EXPECT_EQ(FloorInt(C.X), C.Floor) << static_cast<double>(C.X);
  }
}

TEST(IntFloat, TruncatesTowardZero) {
  EXPECT_EQ(IntFloat(-7.9L), -7);
  EXPECT_EQ(IntFloat(7.9L), 7);
  EXPECT_EQ(IntFloat(1e30L), 1e30L);
}

TEST(IntPower, RepeatedMultiplication) {
  struct Case {
    int32_t Exponent;
    Extended Base, Expected;
  } Cases[] = {
      {0, 5, 1},      {3, 0, 0},       {-2, 4, 0.0625L}, {1, -7.5L, -7.5L}, {3, -2, -8},
      {-3, -2, -0.125L}, {10, 10, 1e10L},
      // Long runs settle without looping two billion times.
      {2000000000, 1, 1},       {2000000001, -1, -1},     {2000000000, -1, 1},
      {Int32Max, 0.5L, 0},      {Int32Max, -2, -Inf},     {Int32Max - 1, -2, Inf},
      {Int32Min, 2, 0},         {-2147483647, -2, -0.0L},
  };
  for (const auto& C : Cases) {
    const Extended R = IntPower(C.Exponent, C.Base);
    EXPECT_EQ(R, C.Expected) << C.Exponent << ", " << static_cast<double>(C.Base);
    EXPECT_EQ(std::signbit(R), std::signbit(C.Expected)) << C.Exponent << ", " << static_cast<double>(C.Base);
  }
  EXPECT_TRUE(std::isnan(IntPower(3, NaN)));
  // One multiplication after the other, each rounded in extended precision.
  Extended Acc = 1;
  for (int I = 0; I < 7; ++I) Acc *= 0.1L;
  EXPECT_EQ(IntPower(7, 0.1L), Acc);
}

TEST(Power, IntegralAndGeneralExponents) {
  struct Case {
    Extended Base, Exponent, Expected;
  } Cases[] = {
      {2, 10, 1024}, {2, -2, 0.25L}, {0, 0, 1}, {7, 0, 1}, {-2, 3, -8},
      {0, 0.5L, 0},  {4, 0.5L, 2},   {0, -1.5L, 0},
  };
  for (const auto& C : Cases)
    EXPECT_NEAR(static_cast<double>(Power(C.Base, C.Exponent)), static_cast<double>(C.Expected), 1e-15)
        << static_cast<double>(C.Base) << " ^ " << static_cast<double>(C.Exponent);
  EXPECT_TRUE(std::isnan(Power(-8, 1.0L / 3)));
  EXPECT_EQ(Power(2, 3e9L), Inf);  // too large for the integral path, through exp
  EXPECT_EQ(Power(1.5L, 2147483647.0L), Inf);
}

TEST(MathWrappers, Values) {
  const Extended Pi = 3.14159265358979323846264338327950288L;
  EXPECT_NEAR(static_cast<double>(ArcCosine(1)), 0, 1e-18);
  EXPECT_NEAR(static_cast<double>(ArcCosine(-1)), static_cast<double>(Pi), 1e-15);
  EXPECT_NEAR(static_cast<double>(ArcSine(1)), static_cast<double>(Pi / 2), 1e-15);
  EXPECT_NEAR(static_cast<double>(ArcSine(-0.5L)), static_cast<double>(-Pi / 6), 1e-15);
  EXPECT_TRUE(std::isnan(ArcSine(2)));
  EXPECT_TRUE(std::isnan(ArcCosine(-1.5L)));
  EXPECT_NEAR(static_cast<double>(ArcTangent2(1, -1)), static_cast<double>(3 * Pi / 4), 1e-15);
  EXPECT_NEAR(static_cast<double>(Tangent(Pi / 4)), 1, 1e-15);
  EXPECT_NEAR(static_cast<double>(Cotangent(Pi / 4)), 1, 1e-15);
  EXPECT_NEAR(static_cast<double>(RadiansToDegrees(Pi)), 180, 1e-13);
  EXPECT_NEAR(static_cast<double>(DegreesToRadians(180)), static_cast<double>(Pi), 1e-15);
  EXPECT_NEAR(static_cast<double>(Log10(1000)), 3, 1e-15);
}

TEST(RoundCurrency, HalfAwayFromZero) {
  const Decimal Cases[][3] = {
      {2, 12350, 12400},         // 1.2350 -> 1.24
      {2, -12350, -12400},
      {2, 12349, 12300},
      {0, 25000, 30000},         // 2.5 -> 3
      {0, -25000, -30000},
      {0, 24999, 20000},
      {4, 12345, 12345},
      {7, -12345, -12345},
      {-3, 76000, 80000},        // fewer than one place rounds to units
      {1, 5, 0},
      {3, 5, 10},
      {1, 0, 0},
      // Exact for large values, which an extended-precision product would not keep.
      {2, 900000000000012350, 900000000000012400},
      {3, -922337203685477575, -922337203685477580},
  };
  for (const auto& C : Cases) EXPECT_EQ(RoundCurrency(int32_t(C[0]), C[1]), C[2]) << C[0] << ", " << C[1];
}

// With the side of the exact value that V was rounded from: only a V on the
// halfway point whose exact value lies nearer zero rounds toward zero.
TEST(RoundCurrency, FromTheExactValueBehindFourPlaces) {
  const Decimal Cases[][4] = {
      // places, V, side of the exact value, result
      {2, 12350, -1, 12300},   // 1.23499 kept as 1.2350 -> 1.23
      {2, 12350, 1, 12400},    // 1.23501 -> 1.24
      {2, 12350, 0, 12400},    // 1.235 itself, away from zero
      {2, -12350, 1, -12300},  // -1.23499
      {2, -12350, -1, -12400},
      {2, 50, -1, 0},          // 0.00499 kept as 0.0050 -> 0.00
      {0, 25000, -1, 20000},   // 2.49995 kept as 2.5000 -> 2
      {0, -25000, 1, -20000},
      {3, 12345, -1, 12340},
      {2, 12351, -1, 12400},   // beyond the halfway point either way
      {2, 12349, 1, 12300},
      {4, 12345, -1, 12345},   // four places keep V
      {1, 0, 1, 0},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(RoundCurrency(int32_t(C[0]), C[1], int32_t(C[2])), C[3]) << C[0] << ", " << C[1] << ", " << C[2];
}

TEST(RoundCurrency, AtTheEndsOfTheRange) {
  // Rounding away from zero would leave the 64-bit range: the value is cut.
  EXPECT_EQ(RoundCurrency(3, Int64Max), 9223372036854775800);
  EXPECT_EQ(RoundCurrency(0, Int64Max), 9223372036854770000);
  EXPECT_EQ(RoundCurrency(2, Int64Min), -9223372036854775800);
  EXPECT_EQ(RoundCurrency(1, Int64Min), -9223372036854775000);
}

TEST(TruncCurrency, TowardZero) {
  const Decimal Cases[][3] = {
      {1, -34567, -34000},  {2, 34567, 34500},    {3, 34567, 34560}, {0, -34567, -30000},
      {-2, 99999, 90000},   {6, 34567, 34567},    {4, -1, -1},
      {2, Int64Max, 9223372036854775800},         {3, Int64Min, -9223372036854775800},
      {2, 123456789012345600, 123456789012345600},  // already at two places stays unchanged
  };
  for (const auto& C : Cases) EXPECT_EQ(TruncCurrency(int32_t(C[0]), C[1]), C[2]) << C[0] << ", " << C[1];
  EXPECT_EQ(TruncCurrencyToUnits(-19999), -10000);
  EXPECT_EQ(TruncCurrencyToUnits(Int64Min), -9223372036854770000);
}

TEST(IntPowerCurrency, PartialProductsRoundToFourPlaces) {
  const Decimal Cases[][3] = {
      {-1, 30000, 3333},     // 1 / 3.0000 = 0.3333
      {0, 12345, 10000},
      {1, -12345, -12345},
      {5, 0, 0},
      {3, 15000, 33750},     // 1.5^3
      {2, 10005, 10010},     // 1.0005^2 = 1.00100025
      {2, 15, 0},            // 0.0015^2 rounds to 0.0000
      {5, 25000, 976562},    // 2.5^5 = 97.65625: the tie goes to the even 97.6562
      {-2, 20000, 2500},     // 1 / 4.0000
      {-2, 15, Int64Max},    // the reciprocal of a power that rounded to 0
      {5, 100000000, Int64Max},         // 10000^5 saturates
      {5, -100000000, Int64Min},
      {2000000000, 10000, 10000},       // long runs settle quickly
      {2000000001, -10000, -10000},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(IntPowerCurrency(int32_t(C[0]), C[1]), C[2]) << C[0] << ", " << C[1];
}

}  // namespace
}  // namespace math_test
}  // namespace vxl
