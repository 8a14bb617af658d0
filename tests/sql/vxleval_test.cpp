#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "sql/vxlevalarith.h"

namespace vxl {
namespace {

constexpr int32_t MinInt32 = std::numeric_limits<int32_t>::min();
constexpr int64_t MinInt64 = std::numeric_limits<int64_t>::min();
constexpr int64_t MaxInt64 = std::numeric_limits<int64_t>::max();

// ---- Kernels ----

TEST(EvalArithTest, IntegerKernelsWrapAndNeverTrap) {
  EXPECT_EQ(WrapAdd32(2147483647, 1), MinInt32);
  EXPECT_EQ(WrapSub32(MinInt32, 1), 2147483647);
  EXPECT_EQ(WrapMul32(65536, 65536), 0);
  EXPECT_EQ(WrapAdd64(MaxInt64, 1), MinInt64);
  EXPECT_EQ(WrapNeg16(-32768), -32768);
  EXPECT_EQ(WrapNeg32(MinInt32), MinInt32);
  EXPECT_EQ(WrapAbs64(MinInt64), MinInt64);
  EXPECT_EQ(WrapAbs32(-5), 5);
  // The remainder has the sign of the dividend; MOD -1 is 0 even for the
  // smallest value, whose hardware division would trap.
  EXPECT_EQ(TruncMod32(-7, 3), -1);
  EXPECT_EQ(TruncMod32(7, -3), 1);
  EXPECT_EQ(TruncMod32(MinInt32, -1), 0);
  EXPECT_EQ(TruncMod64(MinInt64, -1), 0);
}

TEST(EvalArithTest, RoundingToInt64TiesToEvenAndRefusesWhatDoesNotFit) {
  int64_t R = 7;
  EXPECT_TRUE(RoundToInt64(2.5L, R));
  EXPECT_EQ(R, 2);
  EXPECT_TRUE(RoundToInt64(-3.5L, R));
  EXPECT_EQ(R, -4);
  EXPECT_TRUE(RoundToInt64(-9223372036854775808.0L, R));
  EXPECT_EQ(R, MinInt64);
  R = 7;
  EXPECT_FALSE(RoundToInt64(9223372036854775808.0L, R));
  EXPECT_FALSE(RoundToInt64(std::numeric_limits<Extended>::quiet_NaN(), R));
  EXPECT_FALSE(CeilToInt64(1e30L, R));
  EXPECT_EQ(R, 7);
  EXPECT_TRUE(CeilToInt64(-0.5L, R));
  EXPECT_EQ(R, 0);
  EXPECT_TRUE(FloorToInt64(-0.5L, R));
  EXPECT_EQ(R, -1);
}

TEST(EvalArithTest, DecimalKernels) {
  Decimal R = 0;
  EXPECT_TRUE(DecimalMul(12500, 20000, R));  // 1.25 * 2 = 2.5
  EXPECT_EQ(R, 25000);
  EXPECT_TRUE(DecimalDiv(10000, 30000, R));  // 1 / 3
  EXPECT_EQ(R, 3333);
  EXPECT_TRUE(DecimalDiv(5, 20000, R));  // 0.0005 / 2 = 0.00025: a tie, to even
  EXPECT_EQ(R, 2);
  EXPECT_TRUE(DecimalDivInt(10000, 3, R));
  EXPECT_EQ(R, 3333);
  EXPECT_TRUE(IntDivDecimal(1, 30000, R));  // 1 / 3.0000
  EXPECT_EQ(R, 3333);
  EXPECT_TRUE(DecimalMulInt(-15000, 3, R));
  EXPECT_EQ(R, -45000);
  EXPECT_FALSE(DecimalAdd(MaxInt64, 1, R));
  EXPECT_FALSE(DecimalSub(MinInt64, 1, R));
  EXPECT_FALSE(IntToDecimal(MaxInt64 / 1000, R));
  EXPECT_FALSE(DecimalMul(MaxInt64, MaxInt64, R));
  EXPECT_FALSE(DecimalDiv(1, 0, R));
  EXPECT_FALSE(DecimalDivInt(1, 0, R));
  EXPECT_FALSE(DecimalDivInt(MinInt64, -1, R));  // the quotient has no 64-bit form
}

}  // namespace
}  // namespace vxl
