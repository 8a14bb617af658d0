/*
 * Exercises the integer, rounding and decimal kernels by direct calls, and the SQL expression
 * evaluator through small token trees built by the helpers of vxlevaltest.h. Most evaluator tests
 * build a tree, evaluate it and compare the result as text, so type, scale and interval formatting
 * are checked along with the value. Failures are compared through the error's detail text, and
 * Poison() operands show that a branch was skipped, because evaluating one throws. The aggregate
 * tests evaluate one token repeatedly over a changing column, so its running state lives from row
 * to row.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "sql/vxlevalarith.h"
#include "vxlevaltest.h"

namespace vxl {
namespace eval_test {
namespace {

// Named limits, because C++ reads -2147483648 as a negated 2147483648, which does not fit an int.
// The case tables write Int(-2147483647 - 1) for the same reason.
constexpr int32_t MinInt32 = std::numeric_limits<int32_t>::min();
constexpr int64_t MinInt64 = std::numeric_limits<int64_t>::min();
constexpr int64_t MaxInt64 = std::numeric_limits<int64_t>::max();

// ---- Kernels ----

TEST(EvalArithTest, IntegerKernelsWrapAndNeverTrap) {
  // One past the largest 32-bit value comes round to the smallest, and the next line goes the
  // other way. Plain signed arithmetic would be undefined behaviour here, which is why the kernels
  // exist.
  EXPECT_EQ(WrapAdd<int32_t>(2147483647, 1), MinInt32);
  EXPECT_EQ(WrapSub<int32_t>(MinInt32, 1), 2147483647);
  // 65536 * 65536 is 2^32, whose low 32 bits are all zero.
  EXPECT_EQ(WrapMul<int32_t>(65536, 65536), 0);
  // The full product is 2^30, so the 16 bits that are kept are zero.
  EXPECT_EQ(WrapMul<int16_t>(-32768, -32768), 0);
  EXPECT_EQ(WrapAdd<int64_t>(MaxInt64, 1), MinInt64);
  // The smallest value of a two's complement type has no positive counterpart: 32768 does not fit
  // 16 bits and reads back as -32768. The next two lines pin the same rule for the wider types and
  // for WrapAbs.
  EXPECT_EQ(WrapNeg<int16_t>(-32768), -32768);
  EXPECT_EQ(WrapNeg<int32_t>(MinInt32), MinInt32);
  EXPECT_EQ(WrapAbs<int64_t>(MinInt64), MinInt64);
  EXPECT_EQ(WrapAbs<int32_t>(-5), 5);
  // The remainder has the sign of the dividend; MOD -1 is 0 even for the
  // smallest value, whose hardware division would trap.
  EXPECT_EQ(TruncMod<int32_t>(-7, 3), -1);
  // The quotient is cut toward zero: 7 / -3 gives -2, and 7 - (-2 * -3) leaves 1. A floored
  // quotient of -3 would leave -2 instead.
  EXPECT_EQ(TruncMod<int32_t>(7, -3), 1);
  EXPECT_EQ(TruncMod<int32_t>(MinInt32, -1), 0);
  EXPECT_EQ(TruncMod<int64_t>(MinInt64, -1), 0);
}

TEST(EvalArithTest, RoundingToInt64TiesToEvenAndRefusesWhatDoesNotFit) {
  int64_t R = 7;
  // A tie goes to the even neighbour, so 2.5 becomes 2 while -3.5 becomes -4. Rounding half away
  // from zero would give 3 for the first.
  EXPECT_TRUE(RoundToInt64(2.5L, R));
  EXPECT_EQ(R, 2);
  EXPECT_TRUE(RoundToInt64(-3.5L, R));
  EXPECT_EQ(R, -4);
  // -2^63 is the lowest value that fits and is accepted. Its positive twin 2^63, tried below, is
  // one more than the largest 64-bit integer and is refused.
  EXPECT_TRUE(RoundToInt64(-9223372036854775808.0L, R));
  EXPECT_EQ(R, MinInt64);
  // Plants a known value before the three refusals, so that the check for 7 after them proves a
  // refused conversion leaves the output alone.
  R = 7;
  EXPECT_FALSE(RoundToInt64(9223372036854775808.0L, R));
  EXPECT_FALSE(RoundToInt64(std::numeric_limits<Extended>::quiet_NaN(), R));
  EXPECT_FALSE(CeilToInt64(1e30L, R));
  EXPECT_EQ(R, 7);
  // The ceiling of -0.5 is 0 and its floor is -1, so the two kernels must differ for a negative
  // fraction, where cutting toward zero would give 0 for both.
  EXPECT_TRUE(CeilToInt64(-0.5L, R));
  EXPECT_EQ(R, 0);
  EXPECT_TRUE(FloorToInt64(-0.5L, R));
  EXPECT_EQ(R, -1);
}

// A Decimal is a 64-bit integer scaled by 10000, so 12500 stands for 1.25. Decimal by Decimal
// operations must rescale, while multiplying or dividing by a plain integer needs no rescaling.
// The kernels return false instead of wrapping when the result does not fit or the divisor is
// zero.
TEST(EvalArithTest, DecimalKernels) {
  Decimal R = 0;
  // 12500 * 20000 is 250000000, and dividing one factor of 10000 back out leaves 25000. That raw
  // product can pass 64 bits even where the final result fits.
  EXPECT_TRUE(DecimalMul(12500, 20000, R));  // 1.25 * 2 = 2.5
  EXPECT_EQ(R, 25000);
  EXPECT_TRUE(DecimalDiv(10000, 30000, R));  // 1 / 3
  EXPECT_EQ(R, 3333);
  // The scaled quotient is 5 * 10000 / 20000 = 2.5, which rounds to the even 2.
  EXPECT_TRUE(DecimalDiv(5, 20000, R));  // 0.0005 / 2 = 0.00025: a tie, to even
  EXPECT_EQ(R, 2);
  EXPECT_TRUE(DecimalDivInt(10000, 3, R));
  EXPECT_EQ(R, 3333);
  // The integer dividend has no scale, so it needs the factor 10000 twice: 1 * 10000 * 10000 /
  // 30000 = 3333.33, stored as 3333.
  EXPECT_TRUE(IntDivDecimal(1, 30000, R));  // 1 / 3.0000
  EXPECT_EQ(R, 3333);
  EXPECT_TRUE(DecimalMulInt(-15000, 3, R));
  EXPECT_EQ(R, -45000);
  EXPECT_FALSE(DecimalAdd(MaxInt64, 1, R));
  EXPECT_FALSE(DecimalSub(MinInt64, 1, R));
  // MaxInt64 / 1000 is about 9.2E15; scaled by 10000 it becomes about 9.2E19, ten times what 64
  // bits hold.
  EXPECT_FALSE(IntToDecimal(MaxInt64 / 1000, R));
  // Still far out of range after the factor of 10000 is taken out again, so a wide intermediate
  // product does not rescue it.
  EXPECT_FALSE(DecimalMul(MaxInt64, MaxInt64, R));
  EXPECT_FALSE(DecimalDiv(1, 0, R));
  EXPECT_FALSE(DecimalDivInt(1, 0, R));
  EXPECT_FALSE(DecimalDivInt(MinInt64, -1, R));  // the quotient has no 64-bit form
}

// ---- Three-valued logic ----

using namespace test;
namespace O = OperatorCode;
namespace P = PredicateCode;
namespace F = FunctionCode;

// T, F or N (NULL) as a Boolean operand.
TToken Logical(char C) { return C == 'N' ? Null() : Bool(C == 'T'); }

// The nine rows cover each pairing of TRUE, FALSE and NULL. FALSE decides AND and TRUE decides OR
// whatever the other side is, which gives the rows "FNFN" and "NTNT"; a NULL beside an undecided
// side stays NULL.
TEST(EvalLogicTest, AndOrNotTruthTables) {
  // Rows: left, right, AND, OR.
  const char* Table[] = {"TTTT", "TFFT", "TNNT", "FTFT", "FFFF", "FNFN", "NTNT", "NFFN", "NNNN"};
  // Cuts the shown text down to the letter used in the table. Text other than NULL and TRUE counts
  // as F.
  auto Show3 = [](const std::string& S) { return S == "NULL" ? 'N' : (S == "TRUE" ? 'T' : 'F'); };
  for (const char* Row : Table) {
    SCOPED_TRACE(Row);
    EXPECT_EQ(Show3(EvalText(Bin(O::And, Logical(Row[0]), Logical(Row[1]), DataTypeBoolean))), Row[2]);
    EXPECT_EQ(Show3(EvalText(Bin(O::Or, Logical(Row[0]), Logical(Row[1]), DataTypeBoolean))), Row[3]);
  }
  EXPECT_EQ(EvalText(Unary(O::Not, Bool(true))), "FALSE");
  EXPECT_EQ(EvalText(Unary(O::Not, Null())), "NULL");
}

// Poison() throws when evaluated, so a returned result proves that the right operand was not
// touched.
TEST(EvalLogicTest, DecidedLeftSideLeavesTheRightUnevaluated) {
  EXPECT_EQ(EvalText(Bin(O::And, Bool(false), Poison(), DataTypeBoolean)), "FALSE");
  EXPECT_EQ(EvalText(Bin(O::Or, Bool(true), Poison(), DataTypeBoolean)), "TRUE");
  // NULL does not decide AND: the answer is FALSE if the right side is FALSE and NULL otherwise.
  // The right side must therefore be evaluated, which shows here as the std::logic_error.
  EXPECT_THROW(EvalText(Bin(O::And, Null(), Poison(), DataTypeBoolean)), std::logic_error);
}

// ---- Comparisons ----

TEST(EvalCompareTest, Comparisons) {
  // Each case is a label, a lambda that builds the tree and the text the result must show. The
  // mixed pairs pin the conversions: an Integer meets a Decimal, a Float or a numeric text as a
  // number, and a DATE meets a TIMESTAMP as midnight, so 00:01 on the same day is greater. A
  // case-insensitive collation on the left operand governs the comparison even though the right
  // one has none.
  RunCases({
      {"1 = 1", [] { return Bin(O::Equal, Int(1), Int(1)); }, "TRUE"},
      {"1 <> 1", [] { return Bin(O::NotEqual, Int(1), Int(1)); }, "FALSE"},
      {"2 > 1.5", [] { return Bin(O::Greater, Int(2), Dec("1.5")); }, "TRUE"},
      {"2 >= 2.0E0", [] { return Bin(O::GreaterOrEqual, Int(2), Flt("2")); }, "TRUE"},
      {"'abc' < 'abd'", [] { return Bin(O::Less, Str("abc"), Str("abd")); }, "TRUE"},
      {"'abc' <= 'abc  '", [] { return Bin(O::LessOrEqual, Str("abc"), Str("abc  ")); }, "TRUE"},
      {"NULL = 1", [] { return Bin(O::Equal, Null(), Int(1), DataTypeBoolean); }, "NULL"},
      {"1 < NULL", [] { return Bin(O::Less, Int(1), Null(), DataTypeBoolean); }, "NULL"},
      {"5 = '5' (the text is read as a number)", [] { return Bin(O::Equal, Int(5), Str("5")); }, "TRUE"},
      {"'ABC' = 'abc' under collation 0", [] { return Bin(O::Equal, Str("ABC"), Str("abc")); }, "FALSE"},
      {"'ABC' = 'abc', case-insensitive left operand",
       [] { return Bin(O::Equal, Str("ABC", CollationCaseInsensitive), Str("abc")); }, "TRUE"},
      {"TIMESTAMP '2024-01-01 00:01' > DATE '2024-01-01'",
       [] { return Bin(O::Greater, Ts("2024-01-01 00:01"), Date("2024-01-01")); }, "TRUE"},
  });
}

TEST(EvalCompareTest, PartialLengthComparesLeadingCharacters) {
  // The texts differ in the fourth character, so they are equal only if the comparison stops after
  // the three set below.
  auto T = Bin(O::Equal, Str("abcd"), Str("abcx"));
  T->SetPartialLength(3);
  EXPECT_EQ(EvalText(std::move(T)), "TRUE");
}

// ---- The arithmetic matrix ----

TEST(EvalArithmeticTest, NumericMatrix) {
  // Dividing two integers keeps the fraction, so 7 / 2 is 3.5. SmallInt operands are computed in
  // 32 bits, which is why 32767 + 1 gives 32768 although the 16-bit kernel would wrap; unary minus
  // stays in the operand's width and leaves -32768 as it is. A zero divisor gives NULL for Divide
  // in the Integer, Float and Decimal cases and for Integer Mod. Decimal quotients are rounded to
  // four places, so 2 / 3 is 0.6667. Adding a text and a number joins them as text.
  RunCases({
      // Integer and SmallInt: 32 bits, wrapping before the store.
      {"7 / 2", [] { return Bin(O::Divide, Int(7), Int(2)); }, "3.5"},
      {"2147483647 + 1", [] { return Bin(O::Add, Int(2147483647), Int(1)); }, "-2147483648"},
      {"-2147483648 - 1", [] { return Bin(O::Subtract, Int(-2147483647 - 1), Int(1)); }, "2147483647"},
      {"32767 + 1 (SmallInt)", [] { return Bin(O::Add, Small(32767), Small(1)); }, "32768"},
      {"65536 * 65536", [] { return Bin(O::Multiply, Int(65536), Int(65536)); }, "0"},
      {"-7 MOD 3", [] { return Bin(O::Mod, Int(-7), Int(3)); }, "-1"},
      {"7 MOD -3", [] { return Bin(O::Mod, Int(7), Int(-3)); }, "1"},
      {"-2147483648 MOD -1", [] { return Bin(O::Mod, Int(-2147483647 - 1), Int(-1)); }, "0"},
      {"10 / 0", [] { return Bin(O::Divide, Int(10), Int(0)); }, "NULL"},
      {"10 MOD 0", [] { return Bin(O::Mod, Int(10), Int(0)); }, "NULL"},
      // BigInt: 64 bits.
      {"BigInt max + 1", [] { return Bin(O::Add, Big("9223372036854775807"), Int(1)); }, "-9223372036854775808"},
      {"BigInt min MOD -1", [] { return Bin(O::Mod, Big("-9223372036854775808"), Int(-1)); }, "0"},
      {"BigInt 7 / 2", [] { return Bin(O::Divide, Big("7"), Int(2)); }, "3.5"},
      {"BigInt 3000000000 * 2", [] { return Bin(O::Multiply, Big("3000000000"), Int(2)); }, "6000000000"},
      // Float.
      {"10.5 / 0.0", [] { return Bin(O::Divide, Flt("10.5"), Flt("0")); }, "NULL"},
      {"1.5 + 2 (Float)", [] { return Bin(O::Add, Flt("1.5"), Int(2)); }, "3.5"},
      {"Decimal 1.5 / Float 0.5", [] { return Bin(O::Divide, Dec("1.5"), Flt("0.5")); }, "3"},
      {"Float 3 / Decimal 1.5", [] { return Bin(O::Divide, Flt("3"), Dec("1.5")); }, "2"},
      {"Float 1 / Decimal 0", [] { return Bin(O::Divide, Flt("1"), Dec("0")); }, "NULL"},
      // Decimal.
      {"1.2500 * 2.0000", [] { return Bin(O::Multiply, Dec("1.25"), Dec("2")); }, "2.5"},
      {"1.0000 / 3.0000", [] { return Bin(O::Divide, Dec("1"), Dec("3")); }, "0.3333"},
      {"2.0000 / 3.0000 rounds", [] { return Bin(O::Divide, Dec("2"), Dec("3")); }, "0.6667"},
      {"Decimal 1.5 / 0", [] { return Bin(O::Divide, Dec("1.5"), Dec("0")); }, "NULL"},
      {"5 + 1.5", [] { return Bin(O::Add, Int(5), Dec("1.5")); }, "6.5"},
      {"5 - 1.5", [] { return Bin(O::Subtract, Int(5), Dec("1.5")); }, "3.5"},
      {"1.5 - 5", [] { return Bin(O::Subtract, Dec("1.5"), Int(5)); }, "-3.5"},
      {"1.5 * 3", [] { return Bin(O::Multiply, Dec("1.5"), Int(3)); }, "4.5"},
      {"10 / 4.0000", [] { return Bin(O::Divide, Int(10), Dec("4")); }, "2.5"},
      {"1 / 3.0000", [] { return Bin(O::Divide, Int(1), Dec("3")); }, "0.3333"},
      {"10.0000 / 4", [] { return Bin(O::Divide, Dec("10"), Int(4)); }, "2.5"},
      {"1.0000 / 0", [] { return Bin(O::Divide, Dec("1"), Int(0)); }, "NULL"},
      // Text and bytes.
      {"'ab' + 'cd'", [] { return Bin(O::Add, Str("ab"), Str("cd")); }, "abcd"},
      {"'ab' + NULL", [] { return Bin(O::Add, Str("ab"), Null(), DataTypeCharacter); }, "NULL"},
      {"'ab' + 12", [] { return Bin(O::Add, Str("ab"), Int(12), DataTypeCharacter); }, "ab12"},
      {"X'01' + X'FF'",
       [] { return Bin(O::Add, Lit(DataTypeBytes, "01"), Lit(DataTypeBytes, "FF"), DataTypeBytes); }, "01FF"},
      // Unary minus in the operand's own width.
      {"-(-32768) SmallInt", [] { return Unary(O::Negate, Small(-32768)); }, "-32768"},
      {"-(-2147483648)", [] { return Unary(O::Negate, Int(-2147483647 - 1)); }, "-2147483648"},
      {"-(1.5)", [] { return Unary(O::Negate, Dec("1.5")); }, "-1.5"},
      {"-(2.5E0)", [] { return Unary(O::Negate, Flt("2.5")); }, "-2.5"},
      {"-NULL", [] { return Unary(O::Negate, Null()); }, "NULL"},
  });
}

TEST(EvalArithmeticTest, OverflowsWithoutARepresentationAreErrors) {
  // 1E309 lies beyond the largest double, about 1.8E308. The error detail spells out both operands
  // and the operator, so the way operands are shown is part of what is checked.
  const std::string Detail = ErrorOf([] { EvalText(Bin(O::Multiply, Flt("1E308"), Int(10))); });
  EXPECT_EQ(Detail, ValueError("1E308 * 10", "Floating point overflow"));
  // A DECIMAL product beyond the 64-bit scaled range.
  EXPECT_EQ(ErrorOf([] { EvalText(Bin(O::Multiply, Dec("900000000000000"), Int(100))); }),
            ValueError("900000000000000 * 100", Range("Decimal")));
  // Each operand fits, since the largest Decimal is 922337203685477.5807, but their sum of 1.8E15
  // does not. Decimals report an error where integers would wrap.
  EXPECT_EQ(ErrorOf([] { EvalText(Bin(O::Add, Dec("900000000000000"), Dec("900000000000000"))); }),
            ValueError("900000000000000 + 900000000000000", Range("Decimal")));
  // The wrapped Integer sum is stored; the result type's range is checked
  // only when a value is stored outside it.
  EXPECT_EQ(ErrorOf([] { EvalText(Bin(O::Add, Int(40000), Int(1), DataTypeSmallInt)); }),
            ValueError("40001", Range("SmallInt")));
}

// Covers operand types for which the evaluator defines no operation: Boolean addition, MOD on a
// Float and multiplying a DATE.
TEST(EvalArithmeticTest, OperandsWithoutAComputationGiveNull) {
  // TRUE + TRUE has no computation: the result is NULL, not whatever the
  // value held from an earlier evaluation.
  TTestEvaluator E;
  auto T = Bin(O::Add, Bool(true), Bool(true), DataTypeInteger);
  // The result value has to exist before evaluation so that the 42 below can be planted in it. A
  // handler that simply returned would then show 42 instead of NULL.
  E.PrepareResult(T.get());
  T->ResultValue->SetAsInteger(42);
  EXPECT_EQ(EvalText(E, *T), "NULL");
  EXPECT_EQ(EvalText(Bin(O::Mod, Flt("7"), Int(2), DataTypeFloat)), "NULL");
  EXPECT_EQ(EvalText(Bin(O::Multiply, Date("2024-01-01"), Int(2), DataTypeDate)), "NULL");
}

// ---- Dates, times and intervals ----

TEST(EvalArithmeticTest, DateTimeAndIntervalMatrix) {
  constexpr int32_t YMT = DataTypeYearMonthInterval;
  constexpr int32_t DTT = DataTypeDayTimeInterval;
  // Adding months keeps the day where it exists and otherwise takes the last day of the month:
  // 2024-01-31 plus one month is 2024-02-29. TIME results wrap at midnight, so 23:30 plus 45
  // minutes is 00:15. The trailing subtype picks the units of an interval result: the same 30
  // hours show as "1 6" for DAY TO HOUR and as "30" for HOUR. Dividing an interval drops the
  // fraction, so 7 days / 2 is 3, and a zero divisor gives NULL.
  RunCases({
      {"DATE '2024-01-31' + INTERVAL '1' MONTH",
       [] { return Bin(O::Add, Date("2024-01-31"), YM("1", SubTypeMonth), DataTypeDate); }, "2024-02-29"},
      {"INTERVAL '1' MONTH + DATE '2024-01-31'",
       [] { return Bin(O::Add, YM("1", SubTypeMonth), Date("2024-01-31"), DataTypeDate); }, "2024-02-29"},
      {"DATE + INTERVAL '1-06' YEAR TO MONTH",
       [] { return Bin(O::Add, Date("2023-08-15"), YM("1-06", SubTypeYearToMonth), DataTypeDate); }, "2025-02-15"},
      {"DATE + INTERVAL '36' HOUR",
       [] { return Bin(O::Add, Date("2024-01-01"), DT("36", SubTypeHour), DataTypeTimestamp); },
       "2024-01-02 12:00"},
      {"TIME '23:30' + INTERVAL '45' MINUTE",
       [] { return Bin(O::Add, Time("23:30"), DT("45", SubTypeMinute), DataTypeTime); }, "00:15"},
      {"TIMESTAMP + INTERVAL '1' YEAR",
       [] { return Bin(O::Add, Ts("2024-02-29 10:00"), YM("1", SubTypeYear), DataTypeTimestamp); },
       "2025-02-28 10:00"},
      {"TIMESTAMP + INTERVAL '1 2:00' DAY TO MINUTE",
       [] { return Bin(O::Add, Ts("2024-12-31 23:00"), DT("1 2:00", SubTypeDayToMinute), DataTypeTimestamp); },
       "2025-01-02 01:00"},
      {"INTERVAL '2' YEAR + INTERVAL '3' MONTH",
       [] { return Bin(O::Add, YM("2", SubTypeYear), YM("3", SubTypeMonth), YMT, SubTypeYearToMonth); }, "2-03"},
      {"INTERVAL '3' DAY + 2", [] { return Bin(O::Add, DT("3", SubTypeDay), Int(2), DTT, SubTypeDay); }, "5"},
      {"2 + INTERVAL '3' DAY", [] { return Bin(O::Add, Int(2), DT("3", SubTypeDay), DTT, SubTypeDay); }, "5"},
      {"DATE '2024-03-01' - DATE '2024-02-01'",
       [] { return Bin(O::Subtract, Date("2024-03-01"), Date("2024-02-01"), DTT, SubTypeDay); }, "29"},
      {"DATE - INTERVAL '1' MONTH",
       [] { return Bin(O::Subtract, Date("2024-03-31"), YM("1", SubTypeMonth), DataTypeDate); }, "2024-02-29"},
      {"DATE - INTERVAL '1' DAY",
       [] { return Bin(O::Subtract, Date("2024-03-01"), DT("1", SubTypeDay), DataTypeTimestamp); },
       "2024-02-29 00:00"},
      {"TIME - TIME",
       [] { return Bin(O::Subtract, Time("10:30"), Time("08:00"), DTT, SubTypeHourToMSecond); }, "2:30:00.0000"},
      {"TIME '00:10' - INTERVAL '20' MINUTE",
       [] { return Bin(O::Subtract, Time("00:10"), DT("20", SubTypeMinute), DataTypeTime); }, "23:50"},
      {"TIMESTAMP - TIMESTAMP",
       [] { return Bin(O::Subtract, Ts("2024-01-02 06:00"), Ts("2024-01-01 00:00"), DTT, SubTypeDayToHour); },
       "1 6"},
      {"TIMESTAMP - DATE",
       [] { return Bin(O::Subtract, Ts("2024-01-02 06:00"), Date("2024-01-01"), DTT, SubTypeHour); }, "30"},
      {"TIMESTAMP - INTERVAL '1' MONTH",
       [] { return Bin(O::Subtract, Ts("2024-03-31 08:00"), YM("1", SubTypeMonth), DataTypeTimestamp); },
       "2024-02-29 08:00"},
      {"INTERVAL '5' DAY - INTERVAL '7' DAY",
       [] { return Bin(O::Subtract, DT("5", SubTypeDay), DT("7", SubTypeDay), DTT, SubTypeDay); }, "-2"},
      {"(DATE - DATE) YEAR TO MONTH",
       [] {
         // Year-month differences count calendar months and ignore the day: 2025-03 less 2023-12
         // is 15 months, shown as 1-03, although only 14 full months have passed. In the same way
         // May less February 28 gives 3 further down.
         return Bin(O::DateDifference, Date("2025-03-01"), Date("2023-12-31"), YMT, SubTypeYearToMonth);
       },
       "1-03"},
      {"(DATE - DATE) DAY",
       [] { return Bin(O::DateDifference, Date("2024-03-01"), Date("2024-02-01"), DTT, SubTypeDay); }, "29"},
      {"(TIMESTAMP - TIMESTAMP) MONTH",
       [] { return Bin(O::DateDifference, Ts("2024-05-01 00:00"), Ts("2024-02-28 23:00"), YMT, SubTypeMonth); },
       "3"},
      {"(TIMESTAMP - TIMESTAMP) MINUTE",
       [] { return Bin(O::DateDifference, Ts("2024-01-01 01:00"), Ts("2024-01-01 00:00"), DTT, SubTypeMinute); },
       "60"},
      {"(TIME - TIME) SECOND",
       [] { return Bin(O::DateDifference, Time("00:01"), Time("00:00"), DTT, SubTypeSecond); }, "60"},
      {"INTERVAL '3' MONTH * 4",
       [] { return Bin(O::Multiply, YM("3", SubTypeMonth), Int(4), YMT, SubTypeMonth); }, "12"},
      {"4 * INTERVAL '3' MONTH",
       [] { return Bin(O::Multiply, Int(4), YM("3", SubTypeMonth), YMT, SubTypeMonth); }, "12"},
      {"INTERVAL '7' DAY / 2", [] { return Bin(O::Divide, DT("7", SubTypeDay), Int(2), DTT, SubTypeDay); }, "3"},
      {"INTERVAL '6' MONTH / 0",
       [] { return Bin(O::Divide, YM("6", SubTypeMonth), Int(0), YMT, SubTypeMonth); }, "NULL"},
      {"INTERVAL '7' MONTH MOD INTERVAL '3' MONTH",
       [] { return Bin(O::Mod, YM("7", SubTypeMonth), YM("3", SubTypeMonth), YMT, SubTypeMonth); }, "1"},
      {"INTERVAL '7' DAY MOD INTERVAL '0' DAY",
       [] { return Bin(O::Mod, DT("7", SubTypeDay), DT("0", SubTypeDay), DTT, SubTypeDay); }, "NULL"},
      {"INTERVAL '7' DAY MOD 3", [] { return Bin(O::Mod, DT("7", SubTypeDay), Int(3), DTT, SubTypeDay); }, "1"},
      {"-INTERVAL '1-06' YEAR TO MONTH", [] { return Unary(O::Negate, YM("1-06", SubTypeYearToMonth)); }, "-1-06"},
      {"DATE + NULL", [] { return Bin(O::Add, Date("2024-01-01"), Null(), DataTypeDate); }, "NULL"},
  });
}

TEST(EvalArithmeticTest, ExtremeIntervalsNeverTrap) {
  // The smallest day-time interval divided by -1 (and MOD -1) has no 64-bit
  // quotient; the result is defined instead of a hardware trap.
  TTestEvaluator E;
  // The columns hold the smallest stored values directly, one 64-bit and one 32-bit, and the trees
  // below read them by position as columns 0 and 1.
  E.AddColumn(DataTypeDayTimeInterval, SubTypeMSecond).SetAsDayTimeInterval(INT64_MIN);
  E.AddColumn(DataTypeYearMonthInterval, SubTypeMonth).SetAsYearMonthInterval(INT32_MIN);
  auto Divide = Bin(O::Divide, Col(0, DataTypeDayTimeInterval, SubTypeMSecond), Int(-1), DataTypeDayTimeInterval,
                    SubTypeMSecond);
  // The true quotient 2^63 is one too large, so the result is held at the largest value. Negation
  // below treats the same number differently and wraps back to the smallest.
  EXPECT_EQ(EvalText(E, *Divide), "9223372036854775807");
  auto Mod = Bin(O::Mod, Col(0, DataTypeDayTimeInterval, SubTypeMSecond), Int(-1), DataTypeDayTimeInterval,
                 SubTypeMSecond);
  // A remainder by -1 is zero for any dividend, so the answer needs no division.
  EXPECT_EQ(EvalText(E, *Mod), "0");
  // The 32-bit counterpart, with an interval of -1 month as the divisor instead of an integer.
  auto ModSelf = Bin(O::Mod, Col(1, DataTypeYearMonthInterval, SubTypeMonth),
                     YM("-1", SubTypeMonth), DataTypeYearMonthInterval, SubTypeMonth);
  EXPECT_EQ(EvalText(E, *ModSelf), "0");
  auto Negate = Unary(O::Negate, Col(0, DataTypeDayTimeInterval, SubTypeMSecond));
  EXPECT_EQ(EvalText(E, *Negate), "-9223372036854775808");
}

TEST(EvalArithmeticTest, ExtremeOperandsGiveAValueNullOrAnEngineError) {
  // Every operator over pairs of extreme operands: a result, NULL or error
  // 1011, never a trap (the sanitizer build aborts on undefined behaviour).
  struct TOperand {
    int32_t DataType;
    const char* Text;
  };
  const TOperand Operands[] = {
      {DataTypeSmallInt, "-32768"}, {DataTypeSmallInt, "-1"}, {DataTypeInteger, "-2147483648"},
      {DataTypeInteger, "2147483647"}, {DataTypeInteger, "0"}, {DataTypeInteger, "-1"},
      {DataTypeBigInt, "-9223372036854775808"}, {DataTypeBigInt, "9223372036854775807"},
      {DataTypeFloat, "1.7976931348623157E308"}, {DataTypeFloat, "-1E-300"}, {DataTypeFloat, "0"},
      {DataTypeDecimal, "-922337203685477.5808"}, {DataTypeDecimal, "922337203685477.5807"},
      {DataTypeDecimal, "0.0001"}, {DataTypeDecimal, "0"},
  };
  // With 15 operands on either side, these five operators make 1125 trees, covering mixed types
  // and both operand orders.
  const uint8_t Codes[] = {O::Add, O::Subtract, O::Multiply, O::Divide, O::Mod};
  // Counts the trees that gave a value or NULL. Without the check on it after the loops, an
  // evaluator that answered each tree with error 1011 would pass.
  int32_t Evaluated = 0;
  for (const auto& L : Operands)
    for (const auto& R : Operands)
      for (uint8_t Code : Codes) {
        // Names the failing combination; the operator appears as its numeric code.
        SCOPED_TRACE(std::string(L.Text) + " op " + std::to_string(Code) + " " + R.Text);
        auto T = Bin(Code, Lit(L.DataType, L.Text), Lit(R.DataType, R.Text));
        try {
          EvalText(std::move(T));
          ++Evaluated;
        } catch (const EVXLException& E) {
          // Other engine errors fail here, and an exception of another type is not caught at all
          // and ends the test as a failure.
          EXPECT_EQ(E.ErrorCode(), 1011) << E.what();
        }
      }
  EXPECT_GT(Evaluated, 0);
  for (const auto& X : Operands) {
    SCOPED_TRACE(X.Text);
    // Negation is held to a stricter rule than the binary operators: it may not raise even error
    // 1011, not for the smallest value of a type either.
    EXPECT_NO_THROW(EvalText(Unary(O::Negate, Lit(X.DataType, X.Text))));
  }
}

// ---- Predicates ----

TEST(EvalPredicateTest, Predicates) {
  // The first operand of Pred is the tested value, the rest are bounds, list items, or pattern and
  // escape. In BETWEEN a False comparison decides even beside a NULL bound: 5 BETWEEN NULL AND 4
  // is FALSE because 5 <= 4 fails. IN passes over NULL items, so 2 IN (1, NULL) is FALSE and 2 NOT
  // IN (1, NULL) is TRUE, yet NOT IN over nothing but NULLs is FALSE. With an empty escape the
  // backslash is an ordinary character. IS NULL carries a second operand that plays no part.
  RunCases({
      {"5 BETWEEN 1 AND 9", [] { return Pred(P::Between, Int(5), Int(1), Int(9)); }, "TRUE"},
      {"5 BETWEEN 5 AND 5", [] { return Pred(P::Between, Int(5), Int(5), Int(5)); }, "TRUE"},
      {"5 NOT BETWEEN 1 AND 4", [] { return Pred(P::NotBetween, Int(5), Int(1), Int(4)); }, "TRUE"},
      {"5 BETWEEN 1 AND NULL", [] { return Pred(P::Between, Int(5), Int(1), Null()); }, "NULL"},
      // A NULL bound decides nothing where the other comparison is False.
      {"5 NOT BETWEEN NULL AND 4", [] { return Pred(P::NotBetween, Int(5), Null(), Int(4)); }, "TRUE"},
      {"5 BETWEEN NULL AND 4", [] { return Pred(P::Between, Int(5), Null(), Int(4)); }, "FALSE"},
      {"5 BETWEEN 6 AND NULL", [] { return Pred(P::Between, Int(5), Int(6), Null()); }, "FALSE"},
      {"5 NOT BETWEEN NULL AND 6", [] { return Pred(P::NotBetween, Int(5), Null(), Int(6)); }, "NULL"},
      {"NULL BETWEEN 1 AND (not evaluated)", [] { return Pred(P::Between, Null(), Poison(), Poison()); }, "NULL"},
      {"2 IN (1, 2)", [] { return Pred(P::In, Int(2), Int(1), Int(2)); }, "TRUE"},
      {"2 IN (2, not evaluated)", [] { return Pred(P::In, Int(2), Int(2), Poison()); }, "TRUE"},
      {"2 IN (1, NULL)", [] { return Pred(P::In, Int(2), Int(1), Null()); }, "FALSE"},
      {"NULL IN (1, 2)", [] { return Pred(P::In, Null(), Int(1), Int(2)); }, "NULL"},
      {"2 NOT IN (1, NULL)", [] { return Pred(P::NotIn, Int(2), Int(1), Null()); }, "TRUE"},
      {"2 NOT IN (NULL, NULL)", [] { return Pred(P::NotIn, Int(2), Null(), Null()); }, "FALSE"},
      {"2 NOT IN (NULL, 2)", [] { return Pred(P::NotIn, Int(2), Null(), Int(2)); }, "FALSE"},
      {"NULL NOT IN (1)", [] { return Pred(P::NotIn, Null(), Int(1)); }, "NULL"},
      {"'abc' LIKE 'a%'", [] { return Pred(P::Like, Str("abc"), Str("a%")); }, "TRUE"},
      {"'abc' NOT LIKE 'a_c'", [] { return Pred(P::NotLike, Str("abc"), Str("a_c")); }, "FALSE"},
      {"NULL LIKE 'a%'", [] { return Pred(P::Like, Null(), Str("a%")); }, "NULL"},
      {"'abc' LIKE NULL", [] { return Pred(P::Like, Str("abc"), Null()); }, "NULL"},
      {"'a%c' LIKE 'a\\%c' ESCAPE '\\'", [] { return Pred(P::Like, Str("a%c"), Str("a\\%c"), Str("\\")); }, "TRUE"},
      {"'abc' LIKE 'a\\%c' ESCAPE '\\'", [] { return Pred(P::Like, Str("abc"), Str("a\\%c"), Str("\\")); }, "FALSE"},
      {"an empty escape is no escape", [] { return Pred(P::Like, Str("a\\bc"), Str("a\\%"), Str("")); }, "TRUE"},
      {"'ABC' LIKE 'a%', case-insensitive",
       [] { return Pred(P::Like, Str("ABC", CollationCaseInsensitive), Str("a%")); }, "TRUE"},
      {"NULL IS NULL", [] { return Pred(P::IsNull, Null(), Null()); }, "TRUE"},
      {"1 IS NULL", [] { return Pred(P::IsNull, Int(1), Null()); }, "FALSE"},
      {"NULL IS NOT NULL", [] { return Pred(P::IsNotNull, Null(), Null()); }, "FALSE"},
  });
}

TEST(EvalPredicateTest, InWithASubqueryAsksTheEnvironment) {
  TTestEvaluator E;
  // The test evaluator's query tokens throw; a subquery gets one that does not.
  struct TQueryEvaluator : TTestEvaluator {
    // Does nothing, so a Query token can be evaluated without throwing. The membership answer
    // comes from InQueryAnswer instead.
    void EvaluateQuery(TVXLExprToken*) override {}
  } Q;
  // One answer serves both trees: IN returns it as it is and NOT IN returns its opposite.
  Q.InQueryAnswer = true;
  auto In = Pred(P::In, Int(1), MakeToken(TokenKind::Query, 0, DataTypeInteger));
  auto NotIn = Pred(P::NotIn, Int(1), MakeToken(TokenKind::Query, 0, DataTypeInteger));
  EXPECT_EQ(EvalText(Q, *In), "TRUE");
  EXPECT_EQ(EvalText(Q, *NotIn), "FALSE");
  // A NULL on the left settles the result before the right side is looked at, so the throwing
  // operand is harmless here.
  auto NullIn = Pred(P::In, Null(), Poison());
  EXPECT_EQ(EvalText(E, *NullIn), "NULL");
}

// ---- Aggregates ----

// Evaluates the aggregate Agg once per row, column 0 of the fixture row
// holding each of Rows in turn ("NULL" for NULL), and shows the result.
std::string Aggregate(TToken Agg, int32_t ColumnType, const std::vector<std::string>& Rows, int32_t SubType = 0) {
  TTestEvaluator E;
  // A reference to the live column value: overwriting it is what moves the fixture to the next
  // row.
  TVXLContainedValue& C = E.AddColumn(ColumnType, SubType);
  for (const auto& R : Rows) {
    if (R == "NULL")
      C.SetNull(true);
    else
      C.SetAsString(R);
    // The same token is evaluated for each row, so the aggregate adds to the state of the earlier
    // rows. There is no closing call; the result must be right after whichever row comes last.
    E.Evaluate(Agg.get());
  }
  // With an empty Rows the loop does not run and no result value is created, hence the separate
  // text instead of a null dereference.
  return Agg->ResultValue ? Show(*Agg->ResultValue) : "never evaluated";
}

TEST(EvalAggregateTest, CountSumMinMaxList) {
  constexpr int32_t I = DataTypeInteger;
  constexpr int32_t V = DataTypeCharacter;
  // COUNT(*) counts the NULL row too and gives 3, while COUNT over the column below skips it and
  // gives 2.
  EXPECT_EQ(Aggregate(Count(Star()), I, {"1", "NULL", "3"}), "3");
  EXPECT_EQ(Aggregate(Count(Col(0, I)), I, {"1", "NULL", "3"}), "2");
  // With nothing but NULLs COUNT is 0, whereas SUM, MIN and MAX have no value and give NULL.
  EXPECT_EQ(Aggregate(Count(Col(0, I)), I, {"NULL", "NULL", "NULL"}), "0");
  EXPECT_EQ(Aggregate(Sum(Col(0, I)), I, {"NULL", "NULL"}), "NULL");
  // The total is about twice the largest Integer, so it shows both that the NULL is skipped and
  // that SUM yields more than 32 bits.
  EXPECT_EQ(Aggregate(Sum(Col(0, I)), I, {"2147483647", "NULL", "2147483647"}), "4294967294");
  EXPECT_EQ(Aggregate(Sum(Col(0, DataTypeDecimal)), DataTypeDecimal, {"1.25", "2.5"}), "3.75");
  EXPECT_EQ(Aggregate(Sum(Col(0, DataTypeFloat)), DataTypeFloat, {"0.5", "0.25"}), "0.75");
  // 1.5 squared plus 2 squared is 2.25 + 4 = 6.25.
  EXPECT_EQ(Aggregate(Fn(F::SumSquare, DataTypeFloat, Col(0, DataTypeDecimal)), DataTypeDecimal, {"1.5", "2"}),
            "6.25");
  // Without a case-insensitive collation capitals sort before small letters, so the order is A, a,
  // b. That makes b the maximum and A the minimum.
  EXPECT_EQ(Aggregate(FnAsFirst(F::Max, Col(0, V)), V, {"b", "A", "a"}), "b");
  EXPECT_EQ(Aggregate(FnAsFirst(F::Min, Col(0, V)), V, {"b", "NULL", "A", "a"}), "A");
  EXPECT_EQ(Aggregate(FnAsFirst(F::Min, Col(0, I)), I, {"NULL", "NULL"}), "NULL");
  EXPECT_EQ(Aggregate(FnAsFirst(F::Max, Col(0, I)), I, {"-5", "12", "7"}), "12");
  auto List = [](TToken Separator) {
    auto T = Fn(F::List, DataTypeLargeObject, Col(0, V), std::move(Separator));
    T->SetSubType(SubTypeCLOB);
    // A null separator still takes an argument slot in Fn, so the count is cut back to one. LIST
    // then sees no separator argument and falls back to the comma.
    if (!T->Arg(1)) T->SetArgCount(1);
    return T;
  };
  EXPECT_EQ(Aggregate(List(nullptr), V, {"a", "NULL", "b"}), "a,b");
  // A skipped NULL leaves no separator behind: the result is a; b; c and not a; ; b; c.
  EXPECT_EQ(Aggregate(List(Str("; ")), V, {"a", "NULL", "b", "c"}), "a; b; c");
  EXPECT_EQ(Aggregate(List(nullptr), V, {"NULL"}), "NULL");
}

TEST(EvalAggregateTest, SumsAreRangeCheckedNotWrapped) {
  // A SUM typed Integer (as SUM of SmallInt is) accumulates in 64 bits and
  // reports a total its type cannot hold instead of wrapping it.
  auto IntegerSum = [] {
    // Narrows the result type on purpose, so that a total just above 2147483647 is computed
    // correctly but cannot be stored.
    auto T = Sum(Col(0, DataTypeInteger));
    T->SetDataType(DataTypeInteger);
    return T;
  };
  EXPECT_EQ(ErrorOf([&] { Aggregate(IntegerSum(), DataTypeInteger, {"2147483647", "1"}); }),
            ValueError("2147483648", Range("Integer")));
  // Left with the type Sum gives it, a SmallInt column may total 65533, well past the 32767 a
  // SmallInt can hold.
  EXPECT_EQ(Aggregate(Sum(Col(0, DataTypeSmallInt)), DataTypeSmallInt, {"32767", "32767", "-1"}), "65533");
  // The detail must show the exact total, 9223372036854775808, which is itself one too large for a
  // BigInt. A sum that had wrapped would print a negative number.
  EXPECT_EQ(ErrorOf([] {
              Aggregate(Sum(Col(0, DataTypeBigInt)), DataTypeBigInt, {"9223372036854775807", "1"});
            }),
            ValueError("9223372036854775808", Range("BigInt")));
  EXPECT_EQ(ErrorOf([] {
              Aggregate(Sum(Col(0, DataTypeDecimal)), DataTypeDecimal, {"900000000000000", "900000000000000"});
            }),
            ValueError("1800000000000000", Range("Decimal")));
}

TEST(EvalAggregateTest, AvgStdDevRunSum) {
  // An Integer average drops the fraction, so 1.5 becomes 1; over a Float or Decimal column the
  // same rows give 1.5.
  EXPECT_EQ(Aggregate(Avg(Col(0, DataTypeInteger)), DataTypeInteger, {"1", "2"}), "1");
  EXPECT_EQ(Aggregate(Avg(Col(0, DataTypeFloat)), DataTypeFloat, {"1", "2"}), "1.5");
  // The NULL row is left out of the divisor as well as the sum: 3 / 2 is 1.5, where counting it
  // would give 1.
  EXPECT_EQ(Aggregate(Avg(Col(0, DataTypeDecimal)), DataTypeDecimal, {"1", "NULL", "2"}), "1.5");
  EXPECT_EQ(Aggregate(Avg(Col(0, DataTypeDecimal)), DataTypeDecimal, {"1", "1", "2"}), "1.3333");
  EXPECT_EQ(Aggregate(Avg(Col(0, DataTypeInteger)), DataTypeInteger, {"NULL"}), "NULL");
  // The average is an hour and a half, but the HOUR subtype shows whole hours.
  EXPECT_EQ(Aggregate(Avg(Col(0, DataTypeDayTimeInterval, SubTypeHour)), DataTypeDayTimeInterval, {"1", "2"},
                      SubTypeHour),
            "1");

  // The mean is 5 and the squared deviations add up to 32. Dividing by 7, one less than the row
  // count, gives 4.5714 and a root of 2.13809; dividing by 8 would give exactly 2.
  const std::string Deviation = Aggregate(StdDev(Col(0, DataTypeInteger)), DataTypeInteger,
                                          {"2", "4", "4", "4", "5", "5", "7", "9"});
  EXPECT_NEAR(std::stod(Deviation), 2.13809, 1e-5);
  // A single row would make the divisor n - 1 zero, so the result is defined as 0. Without a
  // non-NULL row there is no deviation and the result is NULL.
  EXPECT_EQ(Aggregate(StdDev(Col(0, DataTypeInteger)), DataTypeInteger, {"5"}), "0");
  EXPECT_EQ(Aggregate(StdDev(Col(0, DataTypeInteger)), DataTypeInteger, {"NULL", "NULL"}), "NULL");
  // Equal values whose squares round: the variance never goes below zero.
  EXPECT_EQ(Aggregate(StdDev(Col(0, DataTypeFloat)), DataTypeFloat, {"0.1", "0.1", "0.1"}), "0");

  // RUNSUM adds the running SUM at each row: 1, 1 + 3, 4 + 6.
  EXPECT_EQ(Aggregate(RunSum(Col(0, DataTypeInteger)), DataTypeInteger, {"1", "2", "3"}), "10");
}

}  // namespace
}  // namespace eval_test
}  // namespace vxl
