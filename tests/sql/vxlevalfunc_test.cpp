/*
 * Tests the evaluator's built-in functions, from RAND and the numeric, string and date functions
 * to the conditional ones and those answered by overridden virtual operations, and then the
 * handling of the token tree itself. Most cases build a function token, evaluate it and compare
 * the shown text; invalid arguments are expected to give NULL, a fixed default or an engine error,
 * depending on the function. RAND draws on one process-wide sequence and the date functions on one
 * shared clock, so tests that need exact values first reset the generator or fix the clock. The
 * tree tests at the end pin when result values are created, reused and freed, and in which order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/vxldatetime.h"
#include "sql/vxlcontainedvalue.h"
#include "sql/vxlevalarith.h"
#include "sql/vxltoken.h"
#include "vxlevaltest.h"

namespace vxl {
namespace evalfunc_test {
namespace {

// ---- RAND's generator ----

TEST(EvalRandomTest, SequenceStartsFromSeedZero) {
  // The seed is static and moves on with each draw anywhere in the process, so exact values need a
  // reset first.
  TVXLRandomGenerator::ResetForTests();
  // From seed 0 the first step is 0 * 134775813 + 1 = 1, and a float draw is the new seed divided
  // by 2^32.
  EXPECT_EQ(TVXLRandomGenerator::NextFloat(), 1.0 / 4294967296.0);
  TVXLRandomGenerator::ResetForTests();
  EXPECT_EQ(TVXLRandomGenerator::NextInteger(10), 0);
  // seed 1 -> 134775814: (134775814 * 10) >> 32 = 0; the next step is
  // 134775814 * 134775813 + 1 mod 2^32.
  const uint32_t Third = 134775814u * 134775813u + 1u;
  // Order matters: this draw uses up the second seed, so that the NextInteger call below lands on
  // Third.
  EXPECT_EQ(TVXLRandomGenerator::NextSeed(), 134775814u);
  // The seed is scaled as a fraction of 2^32, so the result lies between 0 and 999. The product
  // needs 64 bits, because in 32 bits its upper half, which is the answer, would be lost.
  EXPECT_EQ(TVXLRandomGenerator::NextInteger(1000),
            static_cast<int32_t>((uint64_t{Third} * 1000u) >> 32));
  // A bound of zero or less leaves no number to choose from, and the result is defined as 0.
  EXPECT_EQ(TVXLRandomGenerator::NextInteger(0), 0);
  EXPECT_EQ(TVXLRandomGenerator::NextInteger(-5), 0);
}

TEST(EvalRandomTest, ThreadsShareOneSequenceWithoutLosingSteps) {
  // Every draw is one step of the single sequence: draws from several
  // threads together are exactly the first N seeds, each seen once.
  TVXLRandomGenerator::ResetForTests();
  constexpr int Threads = 4;
  constexpr int PerThread = 5000;
  // Sized before the threads start, so each worker appends to its own vector and the outer one
  // does not move under them. The generator is the only thing they contend for.
  std::vector<std::vector<uint32_t>> Seen(Threads);
  std::vector<std::thread> Workers;
  for (int T = 0; T < Threads; ++T)
    Workers.emplace_back([&Seen, T] {
      for (int I = 0; I < PerThread; ++I) Seen[T].push_back(TVXLRandomGenerator::NextSeed());
    });
  // Reading Seen is valid only after the workers have ended.
  for (auto& W : Workers) W.join();
  // The sets ignore which thread drew which seed. The generator's period is far longer than 20000
  // steps, so the expected set holds 20000 different seeds; a step handed out twice would leave
  // one of them missing and the sets unequal.
  std::set<uint32_t> All;
  for (const auto& S : Seen) All.insert(S.begin(), S.end());
  std::set<uint32_t> Expected;
  uint32_t Seed = 0;
  // The seed is advanced before it is inserted, so the set starts with 1 and the initial 0 is not
  // in it.
  for (int I = 0; I < Threads * PerThread; ++I) Expected.insert(Seed = Seed * 134775813u + 1u);
  EXPECT_EQ(All, Expected);
}

// ---- RAND through the evaluator ----

using namespace test;
namespace F = FunctionCode;
namespace O = OperatorCode;

TEST(EvalRandomTest, RandFunction) {
  TVXLRandomGenerator::ResetForTests();
  // Without an argument RAND gives a fraction; with an Integer bound, as below, a whole number
  // under that bound.
  auto Rand = Fn(F::Rand, DataTypeFloat);
  TTestEvaluator E;
  E.Evaluate(Rand.get());
  EXPECT_EQ(Rand->ResultValue->GetAsFloat(), 1.0 / 4294967296.0);
  TVXLRandomGenerator::ResetForTests();
  // The first seed is 1, and 1 * 10 / 2^32 is cut to 0.
  EXPECT_EQ(EvalText(Fn(F::Rand, DataTypeInteger, Int(10))), "0");
  // The exact numbers do not matter here, only that zero is allowed and the bound itself is
  // excluded.
  for (int I = 0; I < 100; ++I) {
    const int32_t R = std::stoi(EvalText(Fn(F::Rand, DataTypeInteger, Int(6))));
    EXPECT_TRUE(R >= 0 && R < 6) << R;
  }
  // A NULL bound draws a number in [0, 1), stored in the Integer result.
  EXPECT_EQ(EvalText(Fn(F::Rand, DataTypeInteger, Null())), "0");
}

// ---- Numeric functions ----

TEST(EvalFunctionTest, NumericFunctions) {
  // Arguments outside a function's domain give NULL for ACOS, ASIN, LOG, LOG10 and COT, and so
  // does EXP when it overflows; SQRT and POWER report errors instead, as tested below. ROUND takes
  // ties away from zero, 2.5 to 3 and -2.5 to -3, unlike the ties-to-even of the RoundToInt64
  // kernel. ABS works in the argument's own width, so the smallest SmallInt stays -32768. TRUNCATE
  // cuts toward zero, while FLOOR takes -0.5 down to -1.
  RunCases({
      {"ABS(-5)", [] { return FnAsFirst(F::Abs, Int(-5)); }, "5"},
      {"ABS(-32768) SmallInt", [] { return FnAsFirst(F::Abs, Small(-32768)); }, "-32768"},
      {"ABS(-1.5)", [] { return FnAsFirst(F::Abs, Dec("-1.5")); }, "1.5"},
      {"ABS(-2.5E0)", [] { return FnAsFirst(F::Abs, Flt("-2.5")); }, "2.5"},
      {"ABS(INTERVAL '-3' DAY)", [] { return FnAsFirst(F::Abs, DT("-3", SubTypeDay)); }, "3"},
      {"ABS(NULL)", [] { return Fn(F::Abs, DataTypeInteger, Null()); }, "NULL"},
      {"ABS of a text", [] { return FnAsFirst(F::Abs, Str("x")); }, "NULL"},
      {"ACOS(2)", [] { return Fn(F::ACos, DataTypeFloat, Int(2)); }, "NULL"},
      {"ACOS(1)", [] { return Fn(F::ACos, DataTypeFloat, Int(1)); }, "0"},
      {"ASIN(-1.5)", [] { return Fn(F::ASin, DataTypeFloat, Dec("-1.5")); }, "NULL"},
      {"LOG(0)", [] { return Fn(F::Log, DataTypeFloat, Int(0)); }, "NULL"},
      {"LOG(-1)", [] { return Fn(F::Log, DataTypeFloat, Int(-1)); }, "NULL"},
      {"LOG10(1000)", [] { return Fn(F::Log10, DataTypeFloat, Int(1000)); }, "3"},
      {"LOG10(0)", [] { return Fn(F::Log10, DataTypeFloat, Int(0)); }, "NULL"},
      {"EXP(0)", [] { return Fn(F::Exp, DataTypeFloat, Int(0)); }, "1"},
      {"EXP(1000)", [] { return Fn(F::Exp, DataTypeFloat, Int(1000)); }, "NULL"},
      {"COT(0)", [] { return Fn(F::Cot, DataTypeFloat, Int(0)); }, "NULL"},
      {"SQRT(16)", [] { return Fn(F::Sqrt, DataTypeFloat, Int(16)); }, "4"},
      {"SQRT(NULL)", [] { return Fn(F::Sqrt, DataTypeFloat, Null()); }, "NULL"},
      {"POWER(2, 10)", [] { return Fn(F::Power, DataTypeFloat, Int(2), Int(10)); }, "1024"},
      {"POWER(2, NULL)", [] { return Fn(F::Power, DataTypeFloat, Int(2), Null()); }, "NULL"},
      {"DEGREES(0)", [] { return Fn(F::Degrees, DataTypeFloat, Int(0)); }, "0"},
      {"CEILING(-0.5)", [] { return Fn(F::Ceiling, DataTypeInteger, Dec("-0.5")); }, "0"},
      {"CEILING(2.0001)", [] { return Fn(F::Ceiling, DataTypeInteger, Dec("2.0001")); }, "3"},
      {"FLOOR(-0.5)", [] { return Fn(F::Floor, DataTypeInteger, Dec("-0.5")); }, "-1"},
      {"FLOOR(NULL)", [] { return Fn(F::Floor, DataTypeInteger, Null()); }, "NULL"},
      {"ROUND(2.5)", [] { return FnAsFirst(F::Round, Dec("2.5")); }, "3"},
      {"ROUND(-2.5)", [] { return FnAsFirst(F::Round, Dec("-2.5")); }, "-3"},
      {"ROUND(2.5E0)", [] { return FnAsFirst(F::Round, Flt("2.5")); }, "3"},
      {"ROUND(1.2345, 2)", [] { return FnAsFirst(F::Round, Dec("1.2345"), Int(2)); }, "1.23"},
      {"ROUND(2.345E0, 2)", [] { return FnAsFirst(F::Round, Flt("2.345"), Int(2)); }, "2.35"},
      {"ROUND(123, 1)", [] { return FnAsFirst(F::Round, Int(123), Int(1)); }, "123"},
      {"ROUND(1.5, NULL)", [] { return FnAsFirst(F::Round, Dec("1.5"), Null()); }, "NULL"},
      {"TRUNCATE(9.99E0, 1)", [] { return FnAsFirst(F::Truncate, Flt("9.99"), Int(1)); }, "9.9"},
      {"TRUNCATE(-9.99, 1)", [] { return FnAsFirst(F::Truncate, Dec("-9.99"), Int(1)); }, "-9.9"},
      {"SIGN(-3.5)", [] { return Fn(F::Sign, DataTypeInteger, Dec("-3.5")); }, "-1"},
      {"SIGN(0)", [] { return Fn(F::Sign, DataTypeInteger, Int(0)); }, "0"},
      {"SIGN(7)", [] { return Fn(F::Sign, DataTypeInteger, Int(7)); }, "1"},
      {"PI()", [] { return Fn(F::Pi, DataTypeFloat); }, "3.14159265358979"},
  });
  // Compared with a tolerance because the value passes through text, which shows 15 significant
  // digits, as the PI() case above does.
  const double Quarter = std::stod(EvalText(Fn(F::ATan2, DataTypeFloat, Int(1), Int(1))));
  EXPECT_NEAR(Quarter, M_PI / 4, 1e-14);
  // Fixes the argument order as y, then x: (1, 0) points straight up and gives half of pi, while
  // swapped arguments would give 0. It also shows that x = 0 is no error.
  const double Half = std::stod(EvalText(Fn(F::ATan2, DataTypeFloat, Int(1), Int(0))));
  EXPECT_NEAR(Half, M_PI / 2, 1e-14);
}

TEST(EvalFunctionTest, NumericFailuresAreEngineErrors) {
  const std::string Invalid = "Invalid floating point operation";
  // A negative root is an error with the argument in its detail, where LOG(-1) quietly gives NULL.
  EXPECT_EQ(ErrorOf([] { EvalText(Fn(F::Sqrt, DataTypeFloat, Int(-1))); }), ValueError("-1", Invalid));
  // 10^400 is beyond the largest double. With two arguments the detail lists both, separated by a
  // comma.
  EXPECT_EQ(ErrorOf([] { EvalText(Fn(F::Power, DataTypeFloat, Int(10), Int(400))); }),
            ValueError("10, 400", "Floating point overflow"));
  // A negative base with a fractional exponent has no real result, which counts as invalid and not
  // as an overflow.
  EXPECT_EQ(ErrorOf([] { EvalText(Fn(F::Power, DataTypeFloat, Int(-8), Flt("0.5"))); }),
            ValueError("-8, 0.5", Invalid));
  // CEILING and FLOOR beyond 32 bits: the Integer result refuses the value;
  // beyond 64 bits there is no integer at all.
  EXPECT_EQ(ErrorOf([] { EvalText(Fn(F::Ceiling, DataTypeInteger, Flt("3000000000.5"))); }),
            ValueError("3000000001", Range("Integer")));
  // The same size of number fits once the result is a BigInt, and the floor of a negative fraction
  // moves away from zero, to -3000000001.
  EXPECT_EQ(EvalText(Fn(F::Floor, DataTypeBigInt, Flt("-3000000000.5"))), "-3000000001");
  // The detail shows the argument itself, because no rounded integer exists to report.
  EXPECT_EQ(ErrorOf([] { EvalText(Fn(F::Floor, DataTypeInteger, Flt("1E30"))); }), ValueError("1E30", Invalid));
}

TEST(EvalFunctionTest, ExtremeArgumentsGiveAValueNullOrAnEngineError) {
  // A literal given as type and text, so that one list can mix the numeric types.
  struct TOperand {
    int32_t DataType;
    const char* Text;
  };
  // The edges of each type, plus 4.9E-324, the smallest positive double, and zero. They are the
  // values where negating, scaling or dividing is most likely to leave the range.
  const TOperand Operands[] = {
      {DataTypeSmallInt, "-32768"}, {DataTypeInteger, "-2147483648"}, {DataTypeBigInt, "-9223372036854775808"},
      {DataTypeBigInt, "9223372036854775807"}, {DataTypeFloat, "1.7976931348623157E308"},
      {DataTypeFloat, "-1.7976931348623157E308"}, {DataTypeFloat, "4.9E-324"}, {DataTypeFloat, "0"},
      {DataTypeDecimal, "-922337203685477.5808"}, {DataTypeDecimal, "922337203685477.5807"},
  };
  const uint8_t OneArgument[] = {F::Abs, F::ACos, F::ASin, F::ATan, F::Ceiling, F::Cos, F::Cot, F::Degrees,
                                 F::Exp, F::Floor, F::Log, F::Log10, F::Radians, F::Round, F::Sign, F::Sin,
                                 F::Sqrt, F::Tan, F::Truncate};
  // Place counts for ROUND and TRUNCATE. A power of ten with either extreme exponent cannot be
  // represented, and the smallest Integer cannot be negated in 32 bits.
  const int32_t Places[] = {-2147483647 - 1, -1, 2, 2147483647};
  // Accepts a value, NULL or error 1011. Another error code fails the check, and a different
  // exception type escapes and fails the test.
  auto Check = [](TToken T) {
    try {
      EvalText(std::move(T));
    } catch (const EVXLException& E) {
      EXPECT_EQ(E.ErrorCode(), 1011) << E.what();
    }
  };
  for (const auto& X : Operands) {
    SCOPED_TRACE(X.Text);
    for (uint8_t Code : OneArgument) Check(FnAsFirst(Code, Lit(X.DataType, X.Text)));
    for (int32_t D : Places) {
      Check(FnAsFirst(F::Round, Lit(X.DataType, X.Text), Int(D)));
      Check(FnAsFirst(F::Truncate, Lit(X.DataType, X.Text), Int(D)));
    }
    // Runs through all 100 ordered pairs, so each operand serves once as base and once as exponent
    // with each partner.
    for (const auto& Y : Operands) {
      Check(Fn(F::Power, DataTypeFloat, Lit(X.DataType, X.Text), Lit(Y.DataType, Y.Text)));
      Check(Fn(F::ATan2, DataTypeFloat, Lit(X.DataType, X.Text), Lit(Y.DataType, Y.Text)));
    }
  }
}

// ---- String functions ----

TEST(EvalFunctionTest, StringFunctions) {
  // NULL handling differs by function: CONCAT gives an empty text and does not evaluate what
  // follows a NULL, LENGTH, POSITION and OCCURS give 0, and LEFT, REPLACE, TRIM, UPPER and LOWER
  // give NULL. Positions count from 1, and a SUBSTRING start of 0 is treated as 1. Negative counts
  // give an empty text. Start 2 with length 2147483647 must yield 'bc', although their sum does
  // not fit 32 bits. An empty search text or trim character changes nothing.
  RunCases({
      {"CONCAT('ab', 'cd')", [] { return Fn(F::Concat, DataTypeCharacter, Str("ab"), Str("cd")); }, "abcd"},
      {"CONCAT('ab', NULL)", [] { return Fn(F::Concat, DataTypeCharacter, Str("ab"), Null()); }, ""},
      {"CONCAT(NULL, not evaluated)", [] { return Fn(F::Concat, DataTypeCharacter, Null(), Poison()); }, ""},
      {"LENGTH(NULL)", [] { return Fn(F::Length, DataTypeInteger, Null()); }, "0"},
      {"LENGTH('abc  ')", [] { return Fn(F::Length, DataTypeInteger, Str("abc  ")); }, "5"},
      {"LEFT('abcdef', 2)", [] { return FnAsFirst(F::Left, Str("abcdef"), Int(2)); }, "ab"},
      {"LEFT('abc', -1)", [] { return FnAsFirst(F::Left, Str("abc"), Int(-1)); }, ""},
      {"LEFT(NULL, 2)", [] { return Fn(F::Left, DataTypeCharacter, Null(), Int(2)); }, "NULL"},
      {"RIGHT('abcdef', 10)", [] { return FnAsFirst(F::Right, Str("abcdef"), Int(10)); }, "abcdef"},
      {"RIGHT('abcdef', 2)", [] { return FnAsFirst(F::Right, Str("abcdef"), Int(2)); }, "ef"},
      {"SUBSTRING('abcdef', 0, 2)", [] { return FnAsFirst(F::Substring, Str("abcdef"), Int(0), Int(2)); }, "ab"},
      {"SUBSTRING('abcdef', 3)", [] { return FnAsFirst(F::Substring, Str("abcdef"), Int(3)); }, "cdef"},
      {"SUBSTRING('abcdef', 2, 3)", [] { return FnAsFirst(F::Substring, Str("abcdef"), Int(2), Int(3)); }, "bcd"},
      {"SUBSTRING('abc', 2, -1)", [] { return FnAsFirst(F::Substring, Str("abc"), Int(2), Int(-1)); }, ""},
      {"SUBSTRING('abc', 5)", [] { return FnAsFirst(F::Substring, Str("abc"), Int(5)); }, ""},
      {"SUBSTRING('abc', 2, 2147483647)",
       [] { return FnAsFirst(F::Substring, Str("abc"), Int(2), Int(2147483647)); }, "bc"},
      {"SUBSTRING('abc', 2147483647)", [] { return FnAsFirst(F::Substring, Str("abc"), Int(2147483647)); }, ""},
      {"POSITION('c', 'abcabc')", [] { return Fn(F::Pos, DataTypeInteger, Str("c"), Str("abcabc")); }, "3"},
      {"POSITION('C', 'abc')", [] { return Fn(F::Pos, DataTypeInteger, Str("C"), Str("abc")); }, "0"},
      {"POSITION('x', NULL)", [] { return Fn(F::Pos, DataTypeInteger, Str("x"), Null()); }, "0"},
      {"OCCURS('ab', 'ababab')", [] { return Fn(F::Occurs, DataTypeInteger, Str("ab"), Str("ababab")); }, "3"},
      {"OCCURS(NULL, 'ab')", [] { return Fn(F::Occurs, DataTypeInteger, Null(), Str("ab")); }, "0"},
      {"REPLACE('a', 'b', 'banana')",
       [] { return Fn(F::Replace, DataTypeCharacter, Str("a"), Str("b"), Str("banana")); }, "bbnbnb"},
      {"REPLACE('', 'x', 'abc')", [] { return Fn(F::Replace, DataTypeCharacter, Str(""), Str("x"), Str("abc")); },
       "abc"},
      {"REPLACE('a', 'b', NULL)", [] { return Fn(F::Replace, DataTypeCharacter, Str("a"), Str("b"), Null()); },
       "NULL"},
      {"REPEAT('ab', 3)", [] { return FnAsFirst(F::Repeat, Str("ab"), Int(3)); }, "ababab"},
      {"REPEAT('ab', -1)", [] { return FnAsFirst(F::Repeat, Str("ab"), Int(-1)); }, ""},
      {"TRIM BOTH 'x' FROM 'xxaxx'", [] { return Fn(F::TrimBoth, DataTypeCharacter, Str("x"), Str("xxaxx")); }, "a"},
      {"TRIM LEADING 'x' FROM 'xxaxx'",
       [] { return Fn(F::TrimLeading, DataTypeCharacter, Str("x"), Str("xxaxx")); }, "axx"},
      {"TRIM TRAILING 'x' FROM 'xxaxx'",
       [] { return Fn(F::TrimTrailing, DataTypeCharacter, Str("x"), Str("xxaxx")); }, "xxa"},
      {"TRIM with an empty character", [] { return Fn(F::TrimBoth, DataTypeCharacter, Str(""), Str(" a ")); },
       " a "},
      {"TRIM 'x' FROM NULL", [] { return Fn(F::TrimBoth, DataTypeCharacter, Str("x"), Null()); }, "NULL"},
      {"UPPER('abc\xE9')", [] { return FnAsFirst(F::Upper, Str("abc\xE9")); }, "ABC\xC9"},
      {"LOWER('ABC')", [] { return FnAsFirst(F::Lower, Str("ABC")); }, "abc"},
      {"LOWER(NULL)", [] { return Fn(F::Lower, DataTypeCharacter, Null()); }, "NULL"},
  });
}

TEST(EvalFunctionTest, LengthOfFixedSizeTextIsItsDeclaredSize) {
  TTestEvaluator E;
  // A fixed-size column of 10 holding only two characters: LENGTH must answer from the declared
  // size, not from the text put in.
  TVXLContainedValue& Fixed = E.AddColumn(DataTypeCharacter, SubTypeChar);
  Fixed.SetSize(10);
  Fixed.SetAsString("ab");
  EXPECT_EQ(EvalText(E, *Fn(F::Length, DataTypeInteger, Col(0, DataTypeCharacter, SubTypeChar))), "10");
}

TEST(EvalFunctionTest, RepeatRefusesATextNoValueCanHold) {
  // Two characters repeated 2000000000 times make 4000000000, more than a signed 32-bit length can
  // count, so the size has to be worked out in a wider type before it is judged.
  EXPECT_EQ(ErrorOf([] { EvalText(FnAsFirst(F::Repeat, Str("ab"), Int(2000000000))); }),
            ValueError("ab, 2000000000", Range("VarChar")));
}

// ---- Date and time functions ----

TEST(EvalFunctionTest, Extract) {
  // 2021-01-03 is a Sunday and still belongs to ISO week 53 of 2020; days of the week start with
  // Monday as 1. MSECOND counts ten-thousandths of a second, so 1.0250 seconds give 250. The
  // leading field of an interval is not reduced, which is why HOUR of '25:30' is 25, whereas an
  // absent MINUTE field reads as 0. A field the type does not have, such as DAY of a TIME, gives
  // NULL.
  RunCases({
      {"EXTRACT(WEEK FROM 2021-01-03)", [] { return Fn(F::ExtractWeek, DataTypeInteger, Date("2021-01-03")); }, "53"},
      {"EXTRACT(DAYOFWEEK FROM 2024-05-13)",
       [] { return Fn(F::ExtractDayOfWeek, DataTypeInteger, Date("2024-05-13")); }, "1"},
      {"EXTRACT(DAYOFYEAR FROM 2024-12-31)",
       [] { return Fn(F::ExtractDayOfYear, DataTypeInteger, Ts("2024-12-31 12:00")); }, "366"},
      {"EXTRACT(DAY FROM TIMESTAMP)", [] { return Fn(F::ExtractDay, DataTypeInteger, Ts("2024-02-29 10:00")); }, "29"},
      {"EXTRACT(YEAR FROM DATE)", [] { return Fn(F::ExtractYear, DataTypeInteger, Date("0012-03-04")); }, "12"},
      {"EXTRACT(MONTH FROM INTERVAL '1-06' YEAR TO MONTH)",
       [] { return Fn(F::ExtractMonth, DataTypeInteger, YM("1-06", SubTypeYearToMonth)); }, "6"},
      {"EXTRACT(YEAR FROM INTERVAL '1-06' YEAR TO MONTH)",
       [] { return Fn(F::ExtractYear, DataTypeInteger, YM("1-06", SubTypeYearToMonth)); }, "1"},
      {"EXTRACT(HOUR FROM INTERVAL '25:30' HOUR TO MINUTE)",
       [] { return Fn(F::ExtractHour, DataTypeInteger, DT("25:30", SubTypeHourToMinute)); }, "25"},
      {"EXTRACT(DAY FROM INTERVAL '2 03' DAY TO HOUR)",
       [] { return Fn(F::ExtractDay, DataTypeInteger, DT("2 3", SubTypeDayToHour)); }, "2"},
      {"EXTRACT(MINUTE FROM INTERVAL '5' HOUR)",
       [] { return Fn(F::ExtractMinute, DataTypeInteger, DT("5", SubTypeHour)); }, "0"},
      {"EXTRACT(HOUR FROM TIME '13:45')", [] { return Fn(F::ExtractHour, DataTypeInteger, Time("13:45")); }, "13"},
      {"EXTRACT(SECOND FROM TIMESTAMP)",
       [] { return Fn(F::ExtractSecond, DataTypeInteger, Ts("2024-01-01 10:11:12.0130")); }, "12"},
      {"EXTRACT(MSECOND FROM TIME)",
       [] { return Fn(F::ExtractMSecond, DataTypeInteger, Time("00:00:01.0250")); }, "250"},
      {"EXTRACT(DAY FROM NULL)", [] { return Fn(F::ExtractDay, DataTypeInteger, Null()); }, "NULL"},
      {"EXTRACT(DAY FROM a time)", [] { return Fn(F::ExtractDay, DataTypeInteger, Time("13:45")); }, "NULL"},
  });
}

TEST(EvalFunctionTest, CurrentDateAndTimeReadTheClock) {
  // The two moments lie 11 hours apart on either side of midnight, so that the local and the UTC
  // date differ and cannot be mistaken for each other.
  int64_t Local = 0, UTC = 0;
  ASSERT_TRUE(EncodeTimeStamp({2024, 5, 13, 10, 20, 30, 0}, Local));
  ASSERT_TRUE(EncodeTimeStamp({2024, 5, 12, 23, 20, 30, 0}, UTC));
  // Fixed only after both ASSERTs have passed. They leave the test when they fail, and doing so
  // later would skip the Release and keep the clock frozen for the tests that follow.
  VXLClock().Fix(Local, UTC);
  EXPECT_EQ(EvalText(Fn(F::CurrentDate, DataTypeDate)), "2024-05-13");
  // The argument TRUE selects UTC; without it the local value is used.
  EXPECT_EQ(EvalText(Fn(F::CurrentDate, DataTypeDate, Bool(true))), "2024-05-12");
  EXPECT_EQ(EvalText(Fn(F::CurrentTime, DataTypeTime)), "10:20:30");
  EXPECT_EQ(EvalText(Fn(F::CurrentTimestamp, DataTypeTimestamp, Bool(true))), "2024-05-12 23:20:30");
  // The clock is shared, so it goes back to real time before the test ends. Failed EXPECTs above
  // do not prevent this, because they let the test run on.
  VXLClock().Release();
  const std::string GUID = EvalText(Fn(F::CurrentGUID, DataTypeCharacter));
  // 32 hexadecimal digits, 4 hyphens and the 2 braces make 38 characters.
  EXPECT_EQ(GUID.size(), 38u);
  EXPECT_EQ(GUID.front(), '{');
}

// ---- Conditional and conversion functions ----

// CASE WHEN Whens[i] THEN Thens[i] ...; an ELSE is the constant TRUE with
// the DEFAULT code, as the parser writes it.
TToken Else() {
  auto T = Bool(true);
  T->Code = ClauseCode::Default;
  return T;
}
TToken Case(int32_t DataType, std::vector<std::pair<TToken, TToken>> Entries) {
  // CASE is held as two parallel lists, and a condition belongs to the result at the same index.
  // Both lists must therefore grow together, as the loop below does.
  auto Whens = MakeToken(TokenKind::Function, ClauseCode::CaseWhen, DataTypeUnknown);
  auto Thens = MakeToken(TokenKind::Function, ClauseCode::CaseThen, DataType);
  for (auto& [When, Then] : Entries) {
    // The entries are moved out one by one, which is why the vector is taken by value and iterated
    // by reference.
    Whens->AddArg(std::move(When));
    Thens->AddArg(std::move(Then));
  }
  return Fn(F::Case, DataType, std::move(Whens), std::move(Thens));
}

TEST(EvalFunctionTest, ConditionalFunctions) {
  constexpr int32_t I = DataTypeInteger;
  constexpr int32_t V = DataTypeCharacter;
  // A NULL condition counts as not true in IF and CASE. IFNULL tests its first argument and
  // returns one of the other two: the second when it is NULL, the third otherwise, so IFNULL(5, 1,
  // 2) is 2. NULLIF returns NULL only when the comparison is true, so comparing 1 with NULL leaves
  // 1. The Poison() operands prove that COALESCE, IF and CASE stop at the branch they choose.
  RunCases({
      {"CAST('12' AS INTEGER)", [] { return Fn(F::Cast, I, Str("12")); }, "12"},
      {"CAST(NULL AS INTEGER)", [] { return Fn(F::Cast, I, Null()); }, "NULL"},
      {"CAST(1.5 AS VARCHAR)", [] { return Fn(F::Cast, V, Dec("1.5")); }, "1.5"},
      {"COALESCE(NULL, 2, not evaluated)", [] { return Fn(F::Coalesce, I, Null(), Int(2), Poison()); }, "2"},
      {"COALESCE(NULL, NULL)", [] { return Fn(F::Coalesce, I, Null(), Null()); }, "NULL"},
      {"NULLIF(1, 1)", [] { return Fn(F::NullIf, I, Int(1), Int(1)); }, "NULL"},
      {"NULLIF(1, 2)", [] { return Fn(F::NullIf, I, Int(1), Int(2)); }, "1"},
      {"NULLIF(1, NULL)", [] { return Fn(F::NullIf, I, Int(1), Null()); }, "1"},
      {"NULLIF(NULL, 1)", [] { return Fn(F::NullIf, I, Null(), Int(1)); }, "NULL"},
      {"IF(NULL, 1, 2)", [] { return Fn(F::If, I, Null(), Int(1), Int(2)); }, "2"},
      {"IF(TRUE, 1, not evaluated)", [] { return Fn(F::If, I, Bool(true), Int(1), Poison()); }, "1"},
      {"IF(1 = 1, NULL, 2)",
       [] { return Fn(F::If, I, Bin(O::Equal, Int(1), Int(1)), Null(), Int(2)); }, "NULL"},
      {"IFNULL(NULL, 1, 2)", [] { return Fn(F::IfNull, I, Null(), Int(1), Int(2)); }, "1"},
      {"IFNULL(5, 1, 2)", [] { return Fn(F::IfNull, I, Int(5), Int(1), Int(2)); }, "2"},
      {"CASE WHEN 1 = 2 THEN 'a' END",
       [] {
         // Filled by emplace_back because a braced list would copy its elements, while tokens are
         // handed on by move.
         std::vector<std::pair<TToken, TToken>> E;
         E.emplace_back(Bin(O::Equal, Int(1), Int(2)), Str("a"));
         // A CASE without ELSE still ends in an Else entry, with NULL as its result. That entry
         // supplies the NULL when no condition holds.
         E.emplace_back(Else(), Null());
         return Case(V, std::move(E));
       },
       "NULL"},
      {"CASE WHEN NULL THEN 'a' ELSE 'b' END",
       [] {
         std::vector<std::pair<TToken, TToken>> E;
         E.emplace_back(Null(), Str("a"));
         // The NULL condition is passed over, so the search reaches the constant TRUE and takes
         // 'b'.
         E.emplace_back(Else(), Str("b"));
         return Case(V, std::move(E));
       },
       "b"},
      {"CASE WHEN 1 THEN 'a' WHEN (not evaluated) ...",
       [] {
         std::vector<std::pair<TToken, TToken>> E;
         // A non-zero Integer counts as a true condition. Once it has matched, neither the later
         // conditions nor their results may be evaluated.
         E.emplace_back(Int(1), Str("a"));
         E.emplace_back(Poison(), Poison());
         E.emplace_back(Else(), Poison());
         return Case(V, std::move(E));
       },
       "a"},
  });
  // Text that is not a number makes CAST fail with a conversion error instead of giving NULL.
  EXPECT_EQ(ErrorOf([] { EvalText(Fn(F::Cast, I, Str("x"))); }), ValueError("x", Conversion));
}

// ---- Functions answered by the environment ----

TEST(EvalFunctionTest, EnvironmentFunctionsReachTheVirtualOperations) {
  // Answers the functions that depend on a session. The overrides write into Token->ResultValue
  // without a check, so the evaluator must have prepared that value before it calls them.
  struct TSessionEvaluator : TTestEvaluator {
    void EvaluateCurrentUser(TVXLExprToken* Token) override { Token->ResultValue->SetAsString("Administrator"); }
    void EvaluateCurrentDatabase(TVXLExprToken* Token) override { Token->ResultValue->SetAsString("UDFTest"); }
    // The raw scaled form: 20200 stands for 2.0200, which shows as 2.02 at the scale of 2 set
    // below.
    void EvaluateCurrentVersion(TVXLExprToken* Token) override { Token->ResultValue->SetAsDecimal(20200); }
    // One operation serves both ErrorCode and ErrorMsg, so it must look at the token's code to
    // choose between the number and the text.
    void EvaluateErrorInfo(TVXLExprToken* Token) override {
      if (Token->Code == FunctionCode::ErrorCode)
        Token->ResultValue->SetAsInteger(1011);
      else
        Token->ResultValue->SetAsString("failed");
    }
    void EvaluateFunctionCall(TVXLExprToken* Token) override {
      // A user-defined call evaluates its own arguments: Arg(0) has a current result only after
      // this line.
      Evaluate(Token->Arg(0));
      Token->ResultValue->SetAsString(Token->Name + "(" + Token->Arg(0)->ResultValue->GetAsString() + ")");
    }
    // Overridden for the EXISTS case below, whose argument is a Query token that the test
    // evaluator would otherwise answer by throwing.
    void EvaluateQuery(TVXLExprToken*) override {}
    void EvaluateExists(TVXLExprToken*, TVXLExprToken* Token) override { Token->ResultValue->SetAsBoolean(true); }
  } E;
  EXPECT_EQ(EvalText(E, *Fn(F::CurrentUser, DataTypeCharacter)), "Administrator");
  EXPECT_EQ(EvalText(E, *Fn(F::CurrentDatabase, DataTypeCharacter)), "UDFTest");
  auto Version = Fn(F::CurrentVersion, DataTypeDecimal);
  Version->SetScale(2);
  EXPECT_EQ(EvalText(E, *Version), "2.02");
  EXPECT_EQ(EvalText(E, *Fn(F::ErrorCode, DataTypeInteger)), "1011");
  EXPECT_EQ(EvalText(E, *Fn(F::ErrorMsg, DataTypeCharacter)), "failed");
  auto Call = Fn(F::UserDefined, DataTypeCharacter, Int(7));
  Call->Name = "Twice";
  EXPECT_EQ(EvalText(E, *Call), "Twice(7)");
  EXPECT_EQ(EvalText(E, *Fn(F::Exists, DataTypeBoolean, MakeToken(TokenKind::Query, 0, DataTypeInteger))), "TRUE");
  // The base evaluator answers ABORTED with False and leaves the others alone.
  EXPECT_EQ(EvalText(Fn(F::Aborted, DataTypeBoolean)), "FALSE");
  // Nobody writes a result here, and the outcome must be NULL, not a leftover or an error.
  EXPECT_EQ(EvalText(Fn(F::CurrentUser, DataTypeCharacter)), "NULL");
}

TEST(EvalTreeTest, PrepareEvaluateFreeKeepsResultsUntilFreed) {
  TTestEvaluator E;
  E.AddColumn(DataTypeInteger).SetAsInteger(2);
  auto Tree = Bin(O::Multiply, Col(0, DataTypeInteger), Int(3));
  E.PrepareTree(Tree.get());
  // Preparing a tree does not yet create its result values; they appear with the first evaluation.
  EXPECT_EQ(Tree->ResultValue, nullptr);
  EXPECT_EQ(EvalText(E, *Tree), "6");
  // Remembers the address of the result object, to show below that a second evaluation writes into
  // the same object instead of replacing it.
  TVXLValue* Kept = Tree->ResultValue;
  // Changes the row behind the tree, so that 15 proves the column was read again and not taken
  // from the earlier result.
  E.Row[0]->SetAsInteger(5);
  EXPECT_EQ(EvalText(E, *Tree), "15");
  EXPECT_EQ(Tree->ResultValue, Kept);
  // Drops the values of the whole tree and resets the pointers to null, but leaves the tokens.
  // That is why the last check can evaluate the same tree once more.
  E.FreeTree(Tree.get());
  EXPECT_EQ(Tree->ResultValue, nullptr);
  EXPECT_EQ(Tree->Left->ResultValue, nullptr);
  EXPECT_EQ(Tree->Right->ResultValue, nullptr);
  EXPECT_EQ(EvalText(E, *Tree), "15");
}

// A value that notes its name in a log when it goes.
class TNotedValue : public TVXLContainedValue {
 public:
  TNotedValue(std::vector<std::string>& Log, std::string Name) : Log_(Log), Name_(std::move(Name)) {}
  // The log entry is made on destruction, so the log lists the order in which values are freed.
  ~TNotedValue() override { Log_.push_back(Name_); }

 private:
  // Held by reference, so the log must outlive each value that points to it.
  std::vector<std::string>& Log_;
  std::string Name_;
};

// A sub-query (S) whose FROM reads a derived table (Z) over a derived
// table (Y) over a table (C), with a WHERE column (W): each named token
// bound to a noted value.
std::unique_ptr<TVXLExprToken> NestedDerivedSubQuery(std::vector<std::string>& Log) {
  auto Token = [](TVXLTokenKind Kind, uint8_t Code = 0) {
    auto T = std::make_unique<TVXLExprToken>();
    T->Kind = Kind;
    T->Code = Code;
    return T;
  };
  auto Noted = [&](std::unique_ptr<TVXLExprToken> T, const char* Name) {
    // The token takes over the value, which from then on goes when the token's values are freed.
    T->SetResultValue(std::make_unique<TNotedValue>(Log, Name));
    return T;
  };
  // Query(From(Ref)) with Ref the only table.
  auto QueryOver = [&](std::unique_ptr<TVXLExprToken> Ref) {
    auto From = Token(TokenKind::Clause);
    From->AddArg(std::move(Ref));
    auto Q = Token(TokenKind::Query);
    Q->AddArg(std::move(From));
    return Q;
  };
  // The value is bound to the table reference, not to the query inside it. Freeing the reference's
  // value first is what the ordering test checks.
  auto Derived = [&](std::unique_ptr<TVXLExprToken> Query, const char* Name) {
    auto Ref = Token(TokenKind::TableReference, ClauseCode::DerivedTable);
    Ref->AddArg(std::move(Query));
    return Noted(std::move(Ref), Name);
  };
  auto C = Noted(Token(TokenKind::TableReference), "C");
  // Built from the inside out: C lies in Y's query, and Y lies in the query of Z.
  auto Z = Derived(QueryOver(Derived(QueryOver(std::move(C)), "Y")), "Z");
  auto S = Noted(QueryOver(std::move(Z)), "S");
  // Added after the FROM clause, so W is visited once everything under FROM has gone.
  S->AddArg(Noted(Token(TokenKind::ColumnReference), "W"));
  return S;
}

TEST(EvalTreeTest, DerivedTableValuesGoBeforeTheirQueries) {
  // Children go before parents, but a derived table's value (whose cursor
  // holds the derived tables under it open) before everything inside it,
  // on both paths that free a tree's values.
  const std::vector<std::string> Expected = {"Z", "Y", "C", "W", "S"};
  // Declared before the tree and the owner, and so destroyed after them, because the noted values
  // write to it from their destructors.
  std::vector<std::string> Log;
  // Plain children-first freeing would log C, Y, Z, W, S. The rule for derived tables turns the
  // first three round into Z, Y, C, while S, an ordinary query, still goes last.
  auto Tree = NestedDerivedSubQuery(Log);
  TTestEvaluator E;
  E.FreeTree(Tree.get());
  EXPECT_EQ(Log, Expected);

  // Starts afresh for the second path, in which an expression owns the tree and frees the values
  // itself, without an evaluator.
  Log.clear();
  TVXLExpr Owner;
  Owner.AdoptRoot(NestedDerivedSubQuery(Log));
  Owner.FreeValues();
  EXPECT_EQ(Log, Expected);
}

TEST(EvalTreeTest, HandlerNumbers) {
  // Pins both ends of the three ranges: operators from 1 to 16, predicates from 17 to 26 and
  // functions from 27 to 106. A code inserted in the middle would shift the later numbers and show
  // up here.
  EXPECT_EQ(TVXLExprEvaluator::HandlerNumber(*Bin(O::Add, Int(1), Int(1))), 1);
  EXPECT_EQ(TVXLExprEvaluator::HandlerNumber(*Bin(O::DateDifference, Int(1), Int(1))), 16);
  // One operand is enough for a BETWEEN here, because the token is only numbered and not
  // evaluated.
  EXPECT_EQ(TVXLExprEvaluator::HandlerNumber(*Pred(PredicateCode::Between, Int(1))), 17);
  EXPECT_EQ(TVXLExprEvaluator::HandlerNumber(*Pred(PredicateCode::NotLike, Int(1))), 26);
  EXPECT_EQ(TVXLExprEvaluator::HandlerNumber(*Fn(F::Aborted, DataTypeBoolean)), 27);
  EXPECT_EQ(TVXLExprEvaluator::HandlerNumber(*Fn(F::Upper, DataTypeCharacter)), 106);
  // The CASE lists are function tokens without a handler of their own.
  EXPECT_EQ(TVXLExprEvaluator::HandlerNumber(*MakeToken(TokenKind::Function, ClauseCode::CaseWhen, 0)), 0);
  // A constant has no handler, so it gets 0 as well.
  EXPECT_EQ(TVXLExprEvaluator::HandlerNumber(*Int(1)), 0);
}

}  // namespace
}  // namespace evalfunc_test
}  // namespace vxl
