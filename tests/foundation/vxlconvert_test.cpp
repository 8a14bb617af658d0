/*
 * Exercises the conversions between text and integers, hexadecimal, Booleans, floats, four-place
 * decimals, dates, times and intervals. The tests are mostly tables: a row holds a text, whether
 * it must be accepted and the value expected. The loops preset the output to a value the row does
 * not expect, call the reader, and check the result, the output and often the matching Is...
 * function. In these tables a rejected text must leave the output zero, false or empty. Round-trip
 * tests then send written text back through the reader, so writer and reader must change together.
 */
#include "foundation/vxlconvert.h"

#include <gtest/gtest.h>

#include "foundation/calendar_fixture.h"

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "foundation/vxlcharclass.h"
#include "foundation/vxlerror.h"

namespace vxl {
namespace convert_test {
namespace {

using fixture::D;
using fixture::T;

// These limits let the tables place rows exactly on a range's edge and one step beyond it, where
// an overflow check that is off by one shows up.
constexpr int64_t Int64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t Int64Min = std::numeric_limits<int64_t>::min();
constexpr int32_t Int32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t Int32Min = std::numeric_limits<int32_t>::min();



// ---- Integers ----

TEST(TryStrToInt64, AcceptsOnlyMinusAndDigits) {
  // The limits are tested by value, not by length: a long run of leading zeros before
  // 9223372036854775807 is still accepted, while 9223372036854775808 fails. The negative side
  // reaches one further, so -9223372036854775808 must be read without first building its positive
  // counterpart, which does not fit in 64 bits.
  const struct {
    const char* Text;
    bool Ok;
    int64_t Value;
  } Cases[] = {
      {"0", true, 0},
      {"-0", true, 0},
      {"007", true, 7},
      {"-42", true, -42},
      {"9223372036854775807", true, Int64Max},
      {"-9223372036854775808", true, Int64Min},
      {"00000000000000000000009223372036854775807", true, Int64Max},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"99999999999999999999999", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"+1", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"--1", false, 0},
      {"1-", false, 0},
      {"0x10", false, 0},
      {"$10", false, 0},
      {"1.0", false, 0},
      {"1e3", false, 0},
      {"\xB9", false, 0},  // superscript one
  };
  for (const auto& C : Cases) {
    // No row expects 99, so a reader that leaves its output untouched fails on accepted and
    // rejected texts alike. Rejected rows expect 0.
    int64_t V = 99;
    EXPECT_EQ(TryStrToInt64(C.Text, V), C.Ok) << C.Text;
    EXPECT_EQ(V, C.Value) << C.Text;
    // The check and the reader must agree on each row, so a caller may test a text first and then
    // rely on reading it.
    EXPECT_EQ(IsInt64(C.Text), C.Ok) << C.Text;
  }
}

TEST(IsInteger, FitsThirtyTwoBitsAndHonoursTheSign) {
  // The flag forbids negative values, not the minus character: "-0" passes with AllowNegative
  // false because its value is zero, whereas "-1" passes or fails with the flag. Being allowed a
  // sign does not widen the positive side, so 2147483648 fails even then.
  const struct {
    const char* Text;
    bool AllowNegative, Expected;
  } Cases[] = {
      {"2147483647", false, true},  {"2147483648", true, false}, {"-2147483648", true, true},
      {"-2147483649", true, false}, {"-1", false, false},        {"-1", true, true},
      {"-0", false, true},          {"", true, false},           {"+5", true, false},
      {"12a", true, false},
  };
  for (const auto& C : Cases) EXPECT_EQ(IsInteger(C.Text, C.AllowNegative), C.Expected) << C.Text;
}

TEST(IntToStr, WritesEveryValueThatReadsBack) {
  // Int64Min is the hard value here: its magnitude is one more than Int64Max, so a writer that
  // negates the number before taking its digits would overflow.
  for (int64_t V : {int64_t{0}, int64_t{-1}, int64_t{42}, int64_t{Int32Max}, int64_t{Int32Min}, Int64Max, Int64Min}) {
    int64_t Back = 0;
    // ASSERT ends the test at the first text that cannot be read, since comparing Back would then
    // tell nothing.
    ASSERT_TRUE(TryStrToInt64(Int64ToStr(V), Back)) << V;
    EXPECT_EQ(Back, V);
  }
  // Reading back would also accept "-0007" for -7, so these lines pin the exact text without
  // padding.
  EXPECT_EQ(IntToStr(Int32Min), "-2147483648");
  EXPECT_EQ(Int64ToStr(Int64Min), "-9223372036854775808");
  EXPECT_EQ(IntToStr(-7), "-7");
}

TEST(AppendInt, PadsTheDigitsNotTheSign) {
  // The initial "x" proves that the call appends and does not replace. The width counts digits: 5
  // at width 3 gives "005" and -5 gives "-005", four characters. It is a minimum, so 12345 at
  // width 2 is written whole.
  std::string S = "x";
  AppendInt(S, 5, 3);
  AppendInt(S, -5, 3);
  AppendInt(S, 12345, 2);
  AppendInt(S, Int64Min, 1);
  EXPECT_EQ(S, "x005-00512345-9223372036854775808");
}

TEST(StrToInt, PlatformFormAndItsErrors) {
  // This reader is more lenient than TryStrToInt64, which refuses "+1", " 1" and "1 ". Here
  // surrounding blanks and a plus sign are accepted.
  EXPECT_EQ(StrToInt("  +12 "), 12);
  EXPECT_EQ(StrToInt("-2147483648"), Int32Min);
  EXPECT_EQ(StrToInt64("-9223372036854775808"), Int64Min);
  // Leniency ends at the edges of the text: blanks alone, a blank between digits or two signs
  // still throw. 2147483648 is one above the 32-bit limit and throws the same exception type as
  // malformed text.
  for (const char* Bad : {"abc", "", " ", "-", "+-1", "1 2", "2147483648", "1.5"}) {
    EXPECT_THROW(StrToInt(Bad), EVXLPlatformError) << Bad;
  }
  EXPECT_THROW(StrToInt64("9223372036854775808"), EVXLPlatformError);
  try {
    // If no exception comes, FAIL() on the next line reports it and returns. The catch block
    // compares the whole message, including the quotes around the offending text, so rewording it
    // breaks this test.
    StrToInt("abc");
    FAIL();
  } catch (const EVXLPlatformError& E) {
    EXPECT_STREQ(E.what(), "'abc' is not a valid integer value");
  }
}

// ---- Hexadecimal, Booleans, character codes ----

TEST(Hex, Writers) {
  // The widths are fixed at two and eight upper-case digits, so zero keeps all its zeros.
  EXPECT_EQ(ByteToHex(0), "00");
  EXPECT_EQ(ByteToHex(0xAF), "AF");
  EXPECT_EQ(IntToHex8(0), "00000000");
  EXPECT_EQ(IntToHex8(0xDEADBEEF), "DEADBEEF");
  EXPECT_EQ(BytesToHex({}), "");
  // 0x0A keeps its leading zero, without which the digits could not be split into pairs again, and
  // the zero byte at the end is written like any other.
  EXPECT_EQ(BytesToHex({0x0A, 0xFF, 0x00}), "0AFF00");
}

TEST(HexToBytes, Table) {
  // Digits may be in either case but must come in pairs, so "ABC" fails. "0G" has a good first
  // digit and a bad second one; the expected buffer is still empty, so no partial result may
  // remain.
  const struct {
    const char* Text;
    bool Ok;
    TVXLBytes Bytes;
  } Cases[] = {
      {"", true, {}},   {"0aFF", true, {0x0A, 0xFF}}, {"00", true, {0}}, {"0G", false, {}},
      {"ABC", false, {}}, {"0 ", false, {}},           {" 0", false, {}}, {"-1", false, {}},
  };
  for (const auto& C : Cases) {
    // Three old bytes in the buffer show that the reader replaces its contents: the empty text
    // must succeed and leave nothing, and "00" must leave exactly one byte.
    TVXLBytes B = {1, 2, 3};
    EXPECT_EQ(HexToBytes(C.Text, B), C.Ok) << C.Text;
    EXPECT_EQ(B, C.Bytes) << C.Text;
  }
  // The 256 entries hold each byte value once, so the round trip covers every pair of hex digits.
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
  TVXLBytes All(256), Back;
  for (int I = 0; I < 256; ++I) All[static_cast<size_t>(I)] = static_cast<uint8_t>(I);
  ASSERT_TRUE(HexToBytes(BytesToHex(All), Back));
  EXPECT_EQ(Back, All);
}

TEST(StrToBool, Table) {
  // Case does not matter and trailing blanks are ignored, but a leading blank is not.
  // Abbreviations and numbers are refused, so "T" and "1" are not true.
  const struct {
    const char* Text;
    bool Ok, Value;
  } Cases[] = {
      {"TRUE", true, true},    {"true", true, true},  {"False", true, false}, {"TRUE   ", true, true},
      {" TRUE", false, false}, {"T", false, false},   {"1", false, false},    {"", false, false},
      {"TRUEX", false, false}, {"YES", false, false},
  };
  for (const auto& C : Cases) {
    // Starting from the opposite of the expected value proves that the output is written, also on
    // rejected rows, which must end as false.
    bool V = !C.Value;
    EXPECT_EQ(StrToBool(C.Text, V), C.Ok) << C.Text;
    EXPECT_EQ(V, C.Value) << C.Text;
  }
  for (bool B : {false, true}) {
    bool Back = !B;
    EXPECT_TRUE(StrToBool(BoolToStr(B), Back));
    EXPECT_EQ(Back, B);
  }
}

TEST(CharCodes, Table) {
  // The two functions accept different texts, hence two flags. "255" is a character code to
  // IsCharCode, yet StrToCharCode needs the "#". The other way round, "#-1" and "#321" are no
  // codes but can be read: -1 keeps its low eight bits as 255, and 321 - 256 gives 65.
  const struct {
    const char* Text;
    bool IsCode, Reads;
    uint8_t Value;
  } Cases[] = {
      {"#65", true, true, 65},   {"#255", true, true, 255}, {"#0", true, true, 0}, {"255", true, false, 0},
      {"256", false, false, 0},  {"65", true, false, 0},    {"#-1", false, true, 255},
      {"#321", false, true, 65},  // only the low 8 bits
      {"#", false, false, 0},    {"", false, false, 0},     {"#6 5", false, false, 0}, {"##65", false, false, 0},
  };
  for (const auto& C : Cases) {
    uint8_t V = 7;
    EXPECT_EQ(IsCharCode(C.Text), C.IsCode) << C.Text;
    EXPECT_EQ(StrToCharCode(C.Text, V), C.Reads) << C.Text;
    EXPECT_EQ(V, C.Value) << C.Text;
  }
}

// ---- Floating point ----

TEST(FloatToStr, GeneralFormWithFifteenDigits) {
  // Plain notation runs from 0.00001 up to fifteen digits before the point; 0.000001 and 1e15
  // switch to an exponent. The form has to be chosen after rounding: 999999999999999.9 has fifteen
  // whole digits, but rounded to fifteen it becomes 1E15. Negative zero loses its sign.
  const struct {
    double Value;
    const char* Text;
  } Cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.5, "1.5"},
      {-0.5, "-0.5"},
      {100, "100"},
      {1e20, "1E20"},
      {0.000001, "1E-6"},
      {0.00001, "0.00001"},
      {0.0001234, "0.0001234"},
      {123456789012345678.0, "1.23456789012346E17"},
      {999999999999999.0, "999999999999999"},
      {1e15, "1E15"},
      {999999999999999.9, "1E15"},  // rounding to 15 digits adds a digit
      {0.1, "0.1"},
      {1.0 / 3, "0.333333333333333"},
      {-2.0 / 3, "-0.666666666666667"},
      {123.456, "123.456"},
      {1.25e-7, "1.25E-7"},
      {-3e300, "-3E300"},
      {std::numeric_limits<double>::max(), "1.79769313486232E308"},
      {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
  };
  for (const auto& C : Cases) EXPECT_EQ(FloatToStr(C.Value), C.Text) << C.Text;
}

TEST(StrToFloat, StrictReader) {
  // One digit on either side of the point is enough, so ".5" and "5." pass while "." fails. The
  // two ends of the range differ: a value too small succeeds as zero, a value too large is
  // refused. An exponent needs digits after its optional sign.
  const struct {
    const char* Text;
    bool Ok;
    double Value;
  } Cases[] = {
      {"1e5", true, 100000},
      {"1E+5", true, 100000},
      {"1E-2", true, 0.01},
      {"-1.5", true, -1.5},
      {".5", true, 0.5},
      {"5.", true, 5},
      {"-.25", true, -0.25},
      {"007", true, 7},
      {"1e-400", true, 0},  // too small for a double: zero
      {"1E", false, 0},
      {"1e+", false, 0},
      {"-", false, 0},
      {".", false, 0},
      {"-.", false, 0},
      {"", false, 0},
      {"1.2.3", false, 0},
      {"+1", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"1,5", false, 0},
      {"1e5e", false, 0},
      {"1e+-5", false, 0},
      {"1e5-", false, 0},
      {"1-5", false, 0},
      {"--1", false, 0},
      {"e5", false, 0},
      {"inf", false, 0},
      {"nan", false, 0},
      {"0x10", false, 0},
      {"1e400", false, 0},  // beyond the double range
      {"-1e309", false, 0},
  };
  for (const auto& C : Cases) {
    double V = 99;
    EXPECT_EQ(StrToFloat(C.Text, V), C.Ok) << C.Text;
    // The comparison is exact, with no tolerance, so the reader must return the same double the
    // compiler makes of the literal, for example for 0.01.
    EXPECT_EQ(V, C.Value) << C.Text;
    EXPECT_EQ(IsFloat(C.Text), C.Ok) << C.Text;
  }
}

TEST(FloatToStr, FifteenDigitValuesReadBackExactly) {
  // The values have at most fifteen significant digits, which is what FloatToStr keeps. A value
  // such as 1.0 / 3 would not belong here: it is written as 0.333333333333333, which reads as a
  // different double. The last value lies just below the smallest normal double.
  for (double V : {0.1, -0.5, 123.456, 1e-7, 1.25e-7, 0.00001, 99999.99999, 123456789012345.0, 1e15, -2.5e300,
                   6.02214076e23, 1e-300, 2.2250738585072e-308}) {
    double Back = 0;
    ASSERT_TRUE(StrToFloat(FloatToStr(V), Back)) << FloatToStr(V);
    EXPECT_EQ(Back, V) << FloatToStr(V);
  }
}

TEST(FloatToStr, IgnoresTheGlobalLocale) {
  // Passing nullptr only asks for the current locale. The answer is copied into a string because a
  // later setlocale call may overwrite the returned storage.
  const std::string Before = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  double V = 0;
  // The locale is global to the process, so both conversions run first, the old locale is
  // restored, and only then are the results checked. German uses a decimal comma, so a conversion
  // that followed the locale would write "1,5" or stop reading at the point.
  const std::string Text = FloatToStr(1.5);
  const bool Read = StrToFloat("2.25", V);
  std::setlocale(LC_ALL, Before.c_str());
  EXPECT_EQ(Text, "1.5");
  EXPECT_TRUE(Read);
  EXPECT_EQ(V, 2.25);
}

// ---- DECIMAL ----

TEST(CurrencyToStr, ShortestFormWithAtMostFourPlaces) {
  // A Decimal counts ten-thousandths: 25000 is 2.5 and 1 is 0.0001. Trailing zeros are dropped
  // after the point only, so 100000 becomes "10" and 10010 becomes "1.001". The two limits show
  // that all 64 bits are usable.
  const struct {
    Decimal Value;
    const char* Text;
  } Cases[] = {
      {25000, "2.5"},     {30000, "3"},     {-100, "-0.01"}, {0, "0"},    {1, "0.0001"},
      {-1, "-0.0001"},    {123457, "12.3457"}, {100000, "10"}, {10010, "1.001"},
      {Int64Max, "922337203685477.5807"}, {Int64Min, "-922337203685477.5808"},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(CurrencyToStr(C.Value), C.Text) << C.Text;
    Decimal Back = 0;
    EXPECT_TRUE(StrToCurrency(C.Text, Back)) << C.Text;
    EXPECT_EQ(Back, C.Value) << C.Text;
  }
}

TEST(StrToCurrency, StrictReaderRoundsTiesToEven) {
  // Counted in ten-thousandths, 0.00005 is 0.5 and goes to 0, while 0.00015 is 1.5 and goes to 2.
  // A nonzero digit however far behind breaks the tie upwards. The range applies to the rounded
  // number: 922337203685477.58075 ends in 5807.5, ties to 5808 and fails, while
  // -922337203685477.58081 rounds back to the lowest value and passes.
  const struct {
    const char* Text;
    bool Ok;
    Decimal Value;
  } Cases[] = {
      {"12.34567", true, 123457},
      {"12.34564", true, 123456},
      {"-12.34567", true, -123457},
      {"0.00005", true, 0},  // a tie: to the even neighbour
      {"0.00015", true, 2},
      {"0.000051", true, 1},
      {"0.000050000000000000000001", true, 1},
      {".5", true, 5000},
      {"5.", true, 50000},
      {"-0", true, 0},
      {"922337203685477.5807", true, Int64Max},
      {"922337203685477.58074", true, Int64Max},
      {"922337203685477.58075", false, 0},  // rounds beyond the range
      {"922337203685477.5808", false, 0},
      {"-922337203685477.5808", true, Int64Min},
      {"-922337203685477.58081", true, Int64Min},
      {"-922337203685477.58086", false, 0},
      {"99999999999999999999", false, 0},
      {"1e3", false, 0},
      {"-", false, 0},
      {".", false, 0},
      {"", false, 0},
      {"1.2.3", false, 0},
      {"+1", false, 0},
      {" 1", false, 0},
      {"1,5", false, 0},
      {"--1", false, 0},
  };
  for (const auto& C : Cases) {
    Decimal V = 99;
    EXPECT_EQ(StrToCurrency(C.Text, V), C.Ok) << C.Text;
    EXPECT_EQ(V, C.Value) << C.Text;
  }
}

// The four places kept and the side of the exact value against them, from a
// text and from the decimal value a Float stands for.
TEST(StrToCurrency, TellsWhereTheExactValueLies) {
  const struct {
    const char* Text;
    Decimal Value;
    // The sign of the exact value minus the rounded one. 1.23499 is 12349.9 units, kept as 12350,
    // so the exact value lies below: -1. For -1.23499 the kept -12350 lies below the exact value:
    // 1. Zero means nothing was rounded away. With -0.000049 the kept value is 0 and Rest alone
    // shows that the number was negative.
    int32_t Rest;
  } Cases[] = {
      {"1.23499", 12350, -1}, {"-1.23499", -12350, 1}, {"1.23491", 12349, 1}, {"1.2349", 12349, 0},
      {"0.00005", 0, 1},      {"0.00015", 2, -1},      {"2.49995", 25000, -1}, {"-0.000049", 0, -1},
      {"7", 70000, 0},        {"0.00000", 0, 0},
  };
  for (const auto& C : Cases) {
    Decimal V = 99;
    int32_t Rest = 99;
    EXPECT_TRUE(StrToCurrencyRest(C.Text, V, Rest)) << C.Text;
    EXPECT_EQ(V, C.Value) << C.Text;
    EXPECT_EQ(Rest, C.Rest) << C.Text;
    // The same decimal value as a Float: its shortest digits are the text's.
    if (std::string(C.Text) == "0.00000") continue;
    // Both outputs are reset, as otherwise the Float call could pass on what the text call left
    // behind.
    V = 99;
    Rest = 99;
    EXPECT_TRUE(FloatToCurrencyRest(std::stod(C.Text), V, Rest)) << C.Text;
    EXPECT_EQ(V, C.Value) << C.Text << " as a Float";
    EXPECT_EQ(Rest, C.Rest) << C.Text << " as a Float";
  }
  Decimal V = 0;
  int32_t Rest = 0;
  EXPECT_TRUE(FloatToCurrencyRest(2.345, V, Rest));
  EXPECT_EQ(V, 23450);
  EXPECT_EQ(Rest, 0) << "the literal's value, not the double just below it";
  // The smallest positive double rounds to 0 but is not 0, and Rest has to say so.
  EXPECT_TRUE(FloatToCurrencyRest(5e-324, V, Rest));
  EXPECT_EQ(V, 0);
  EXPECT_EQ(Rest, 1);
  // 1e300 exceeds the Decimal range, and NaN and infinity have no decimal value. All three are
  // reported through the result, not by an exception.
  EXPECT_FALSE(FloatToCurrencyRest(1e300, V, Rest));
  EXPECT_FALSE(FloatToCurrencyRest(std::nan(""), V, Rest));
  EXPECT_FALSE(FloatToCurrencyRest(-std::numeric_limits<double>::infinity(), V, Rest));
}

// ---- Locale-dependent forms ----

TEST(SeparatedForms, WriteAndReadTheGivenSeparator) {
  // The separator is an argument, so these results do not depend on the machine's settings. A
  // number without a fraction, such as 1E-7, contains none.
  EXPECT_EQ(FloatToStrSeparated(',', 1.5), "1,5");
  EXPECT_EQ(FloatToStrSeparated(',', 1e-7), "1E-7");
  EXPECT_EQ(CurrencyToStrSeparated(',', -100), "-0,01");
  EXPECT_EQ(StrToFloatSeparated("2,25", ','), 2.25);
  // Like StrToInt, the separated readers accept outer blanks and a plus sign, which the strict
  // StrToFloat refuses.
  EXPECT_EQ(StrToFloatSeparated("  +1,5e3 ", ','), 1500);
  EXPECT_EQ(StrToFloatSeparated("-1,5", ','), -1.5);
  // Rounding works as in StrToCurrency: 12,34567 is 123456.7 units and becomes 123457.
  EXPECT_EQ(StrToCurrencySeparated("12,34567", ','), 123457);
  EXPECT_EQ(StrToCurrencySeparated(" -3 ", ','), -30000);
  EXPECT_EQ(StrToFloatSeparated("2.25", '.'), 2.25);

  // Only the given separator is a decimal point; no digit grouping.
  for (const char* Bad : {"2.25", "1,000,5", "abc", "", "+-1", "1 5", "inf", "1e400"})
    EXPECT_THROW(StrToFloatSeparated(Bad, ','), EVXLPlatformError) << Bad;
  // "1e3" stands here because the currency reader takes no exponent, although the Float reader
  // above accepts "1,5e3".
  for (const char* Bad : {"2.25", "1e3", "abc", "", "99999999999999999999"})
    EXPECT_THROW(StrToCurrencySeparated(Bad, ','), EVXLPlatformError) << Bad;
  try {
    StrToFloatSeparated("x1", ',');
    FAIL();
  } catch (const EVXLPlatformError& E) {
    EXPECT_STREQ(E.what(), "'x1' is not a valid floating point value");
  }
}

TEST(LocalForms, UseTheSystemSeparatorAndReadBack) {
  // The expected text is built from the separator the system reports, so the test holds under a
  // point as well as a comma.
  const char Sep = FloatDecimalSeparator()[0];
  EXPECT_EQ(FloatToStrLocal(1.5), std::string("1") + Sep + "5");
  EXPECT_EQ(StrToFloatLocal(FloatToStrLocal(-123.456)), -123.456);
  // Money has its own query, since a locale may define a different separator for currency than for
  // plain numbers.
  const char CurSep = CurrencyDecimalSeparator()[0];
  EXPECT_EQ(CurrencyToStrLocal(25000), std::string("2") + CurSep + "5");
  // Int64Min needs nineteen digits, more than a double can carry exactly with four places, so the
  // currency path must stay in integers to return it unchanged.
  EXPECT_EQ(StrToCurrencyLocal(CurrencyToStrLocal(Int64Min)), Int64Min);
  EXPECT_THROW(StrToFloatLocal("abc"), EVXLPlatformError);
  EXPECT_THROW(StrToCurrencyLocal("abc"), EVXLPlatformError);
}

// ---- Dates, times, timestamps ----

TEST(DateToStr, Table) {
  // Day 1 is the first day of year 1. Zero and negative numbers are no dates and yield the
  // all-zero text instead of an error.
  EXPECT_EQ(DateToStr(1), "0001-01-01");
  EXPECT_EQ(DateToStr(D(2024, 3, 5)), "2024-03-05");
  EXPECT_EQ(DateToStr(MaxDayNumber), "9999-12-31");
  EXPECT_EQ(DateToStr(0), "0000-00-00");
  EXPECT_EQ(DateToStr(-5), "0000-00-00");
}

TEST(StrToDate, Table) {
  // Field widths are free, so "1-1-1" and "02024-003-005" are dates, but the values must exist in
  // the calendar: 2023 has no 29 February. White space, including tabs and line ends, is skipped
  // around the text and refused inside it. Year 0 can mark invalid rows because no valid date has
  // it.
  const struct {
    const char* Text;
    int32_t Y, M, Dd;  // Y 0: invalid
  } Cases[] = {
      {"2024-02-29", 2024, 2, 29}, {" 2024-02-29 ", 2024, 2, 29}, {"\t2024-02-29\n", 2024, 2, 29},
      {"2024-3-5", 2024, 3, 5},    {"0001-01-01", 1, 1, 1},       {"1-1-1", 1, 1, 1},
      {"9999-12-31", 9999, 12, 31}, {"02024-003-005", 2024, 3, 5},
      {"2024-02-30", 0, 0, 0},     {"2023-02-29", 0, 0, 0},       {"2024-13-01", 0, 0, 0},
      {"2024-00-01", 0, 0, 0},     {"0000-01-01", 0, 0, 0},       {"10000-01-01", 0, 0, 0},
      {"2024 -02-29", 0, 0, 0},    {"2024-02- 29", 0, 0, 0},      {"2024-02", 0, 0, 0},
      {"2024", 0, 0, 0},           {"", 0, 0, 0},                 {"2024-02-29-1", 0, 0, 0},
      {"-2024-02-29", 0, 0, 0},    {"2024/02/29", 0, 0, 0},       {"2024-+2-29", 0, 0, 0},
      {"4294969320-02-29", 0, 0, 0},  // 2024 + 2^32 must not wrap to 2024
  };
  for (const auto& C : Cases) {
    int32_t V = 99;
    EXPECT_EQ(StrToDate(C.Text, V), C.Y != 0) << C.Text;
    // Invalid rows expect 0, the number that stands for no date, and so skip the computation of an
    // expected day.
    EXPECT_EQ(V, C.Y != 0 ? D(C.Y, C.M, C.Dd) : 0) << C.Text;
    EXPECT_EQ(IsDate(C.Text), C.Y != 0) << C.Text;
  }
}

TEST(DateToStr, EveryDateReadsBack) {
  // A step of 997 days samples over 3,600 dates from the whole calendar while varying day, month
  // and year.
  for (int32_t N = 1; N <= MaxDayNumber; N += 997) {
    int32_t Back = 0;
    ASSERT_TRUE(StrToDate(DateToStr(N), Back)) << DateToStr(N);
    EXPECT_EQ(Back, N);
  }
}

TEST(TimeToStr, Table) {
  // Seconds are left out only when seconds and milliseconds are both zero, so 250 ms after 09:05
  // still writes ":00". The part after the point is the millisecond count padded to four digits,
  // not a decimal fraction: 120 ms is ".0120".
  const struct {
    int32_t Time;
    const char* Text;
  } Cases[] = {
      {T(9, 5), "09:05"},
      {T(9, 5, 7), "09:05:07"},
      {T(9, 5, 7, 120), "09:05:07.0120"},
      {T(9, 5, 0, 250), "09:05:00.0250"},
      {T(23, 59, 59, 999), "23:59:59.0999"},
      {0, "00:00"},
      {T(0, 0, 0, 1), "00:00:00.0001"},
  };
  for (const auto& C : Cases) EXPECT_EQ(TimeToStr(C.Time), C.Text) << C.Text;
}

TEST(StrToTime, Table) {
  // With AM or PM the hour 12 counts as 0 before the half day is added: 12:00 AM is 0:00, 12:15 PM
  // stays 12:15 and 1:15 pm is 13:15. Exactly one blank may precede the marker. An empty text
  // succeeds as midnight, unlike in the date and number readers, so callers that need a time must
  // check for it. "-0:05" passes because its hour is zero.
  const struct {
    const char* Text;
    bool Ok;
    int32_t Time;
  } Cases[] = {
      {"23:59:59.0999", true, T(23, 59, 59, 999)},
      {"09:05:00.0250", true, T(9, 5, 0, 250)},
      {"1:2:3.5", true, T(1, 2, 3, 5)},  // milliseconds are a whole number
      {"12:00 AM", true, T(0, 0)},
      {"12:15 PM", true, T(12, 15)},
      {"1:15 pm", true, T(13, 15)},
      {"11:59:59 PM", true, T(23, 59, 59)},
      {"11:59:59.5 pm  ", true, T(23, 59, 59, 5)},
      {" 10:30 ", true, T(10, 30)},
      {"12", true, T(12, 0)},
      {"7:", true, T(7, 0)},
      {"-0:05", true, T(0, 5)},
      {"", true, 0},
      {"13:00 PM", false, 0},
      {"-5:00 PM", false, 0},
      {"24:00", false, 0},
      {"10:60", false, 0},
      {"10:00:60", false, 0},
      {"10:00:00.1000", false, 0},
      {"10:00 XM", false, 0},
      {"10:00 AMX", false, 0},
      {"10:00  AM", false, 0},
      {"3 PM", false, 0},  // the hour runs to the first ":"
      {"10:00:00:00", false, 0},
      {"1a:00", false, 0},
      {"+1:00", false, 0},
      {"-1:00", false, 0},
      {"4294967306:00", false, 0},  // 10 + 2^32 must not wrap to 10
  };
  for (const auto& C : Cases) {
    int32_t V = 99;
    EXPECT_EQ(StrToTime(C.Text, V), C.Ok) << C.Text;
    EXPECT_EQ(V, C.Time) << C.Text;
    EXPECT_EQ(IsTime(C.Text), C.Ok) << C.Text;
  }
}

TEST(TimeToStr, EveryTimeReadsBack) {
  for (int32_t N = 0; N < MSecsPerDay; N += 99991) {
    // The first time tested is 0, so Back starts at -1, which is no time of day; a start of 0
    // would hide a missing write.
    int32_t Back = -1;
    ASSERT_TRUE(StrToTime(TimeToStr(N), Back)) << TimeToStr(N);
    EXPECT_EQ(Back, N);
  }
}

TEST(TimeStamps, WriteAndRead) {
  // A timestamp is the date's start in milliseconds plus the time of day, so both parts can simply
  // be added.
  const int64_t Noonish = DateToTimeStamp(D(2024, 1, 5)) + T(12, 30, 15, 7);
  EXPECT_EQ(TimeStampToStr(Noonish), "2024-01-05 12:30:15.0007");
  EXPECT_EQ(TimeStampToStr(DateToTimeStamp(1)), "0001-01-01 00:00");

  // A date alone means midnight, but a time alone is refused. Several blanks may separate the two.
  // In "0:30:15.7 pm" the hour 0 moves to 12, and ".7" means seven milliseconds, giving the same
  // time as 12:30:15.0007.
  const struct {
    const char* Text;
    bool Ok;
    int64_t Value;
  } Cases[] = {
      {"2024-01-05", true, DateToTimeStamp(D(2024, 1, 5))},
      {" 2024-01-05 12:30:15.0007 ", true, Noonish},
      {"2024-01-05   12:30:15.0007", true, Noonish},
      {"2024-01-05 0:30:15.7 pm", true, DateToTimeStamp(D(2024, 1, 5)) + T(12, 30, 15, 7)},
      {"2024-01-05 12:30 AM", true, DateToTimeStamp(D(2024, 1, 5)) + T(0, 30)},
      {"", false, 0},
      {"12:30", false, 0},
      {"2024-02-30 12:00", false, 0},
      {"2024-01-05 25:00", false, 0},
      {"2024-01-05T12:00", false, 0},
  };
  for (const auto& C : Cases) {
    int64_t V = 99;
    EXPECT_EQ(StrToTimeStamp(C.Text, V), C.Ok) << C.Text;
    EXPECT_EQ(V, C.Value) << C.Text;
    EXPECT_EQ(IsTimeStamp(C.Text), C.Ok) << C.Text;
  }
  // The end is the day after the last one and is excluded, so the last day still counts. The step
  // is almost 143 days plus an uneven remainder, so the time of day changes along with the date.
  for (int64_t TS = DateToTimeStamp(1); TS < DateToTimeStamp(MaxDayNumber + 1); TS += 12345678901LL) {
    int64_t Back = 0;
    ASSERT_TRUE(StrToTimeStamp(TimeStampToStr(TS), Back)) << TimeStampToStr(TS);
    EXPECT_EQ(Back, TS);
  }
}

// ---- Intervals ----

TEST(YearMonthInterval, WriterBySubtype) {
  // Value counts months: 18 is one year and six months. The sign comes first even when the years
  // are zero, since "0-06" for -6 would read back as +6. The year subtype cuts towards zero, so 35
  // gives 2 and -27 gives -2. A subtype without years or months gives an empty text.
  const struct {
    int32_t Value;
    TVXLDataSubTypeCode SubType;
    const char* Text;
  } Cases[] = {
      {18, SubTypeYearToMonth, "1-06"}, {-27, SubTypeYearToMonth, "-2-03"}, {24, SubTypeYearToMonth, "2-00"},
      {-6, SubTypeYearToMonth, "-0-06"}, {0, SubTypeYearToMonth, "0-00"},  {-27, SubTypeMonth, "-27"},
      {-27, SubTypeYear, "-2"},         {35, SubTypeYear, "2"},            {18, SubTypeDay, ""},
      {18, 0, ""},
  };
  for (const auto& C : Cases) EXPECT_EQ(YearMonthIntervalToStr(C.Value, C.SubType), C.Text) << C.Text;
}

TEST(YearMonthInterval, Reader) {
  // The limit applies to the total in months: 178956970 years are 2147483640 months, so seven more
  // reach Int32Max and eight more fit only with a minus sign. The minus covers both fields, which
  // makes "-2-03" -27; a second sign before the months is refused.
  const struct {
    const char* Text;
    TVXLDataSubTypeCode SubType;
    bool Ok;
    int32_t Value;
  } Cases[] = {
      {"-2-03", SubTypeYearToMonth, true, -27},
      {" 1-06 ", SubTypeYearToMonth, true, 18},
      {"1-15", SubTypeYearToMonth, true, 27},  // months are not bounded by 12
      {"-0-06", SubTypeYearToMonth, true, -6},
      {"0-06", SubTypeYearToMonth, true, 6},
      {"1", SubTypeYearToMonth, false, 0},
      {"1-", SubTypeYearToMonth, false, 0},
      {"-1--3", SubTypeYearToMonth, false, 0},
      {"+1-03", SubTypeYearToMonth, false, 0},
      {"", SubTypeYearToMonth, false, 0},
      {"178956970-07", SubTypeYearToMonth, true, Int32Max},
      {"178956970-08", SubTypeYearToMonth, false, 0},
      {"-178956970-08", SubTypeYearToMonth, true, Int32Min},
      {"-27", SubTypeMonth, true, -27},
      {"-2147483648", SubTypeMonth, true, Int32Min},
      {"2147483648", SubTypeMonth, false, 0},
      {"-2", SubTypeYear, true, -24},
      {"178956971", SubTypeYear, false, 0},  // twelve times that leaves 32 bits
      {"", SubTypeMonth, false, 0},
      {"1-06", SubTypeMonth, false, 0},
      {"5", SubTypeDay, false, 0},
  };
  for (const auto& C : Cases) {
    int32_t V = 99;
    EXPECT_EQ(StrToYearMonthInterval(C.Text, C.SubType, V), C.Ok) << C.Text;
    EXPECT_EQ(V, C.Value) << C.Text;
    EXPECT_EQ(IsYearMonthInterval(C.Text, C.SubType), C.Ok) << C.Text;
  }
}

TEST(YearMonthInterval, EveryValueReadsBack) {
  for (TVXLDataSubTypeCode SubType : {SubTypeMonth, SubTypeYear, SubTypeYearToMonth}) {
    for (int32_t V : {0, 1, -1, 6, -6, 11, -11, 12, -12, 13, -27, 1000, Int32Max, Int32Min, Int32Min + 8}) {
      // Writing a year subtype drops the odd months, so the text cannot return V itself: 13 months
      // come back as 12. Decoding and encoding first gives the value that can survive.
      const int32_t Expected = EncodeYearMonthInterval(DecodeYearMonthInterval(V, SubType));
      int32_t Back = 99;
      ASSERT_TRUE(StrToYearMonthInterval(YearMonthIntervalToStr(V, SubType), SubType, Back))
          << SubType << " " << YearMonthIntervalToStr(V, SubType);
      EXPECT_EQ(Back, Expected) << SubType << " " << V;
    }
  }
}

TEST(DayTimeInterval, WriterBySubtype) {
  const int64_t V = 90061001;  // 1 day 1:01:01.001
  // The leading field takes up all larger units: one day and one hour are 25 in an hour subtype,
  // 1501 minutes or 90061 seconds. Units below the subtype's last field are dropped. Later minutes
  // and seconds have two digits, while the hour after a day is not padded.
  const struct {
    TVXLDataSubTypeCode SubType;
    int64_t Value;
    const char* Text;
  } Cases[] = {
      {SubTypeDayToMSecond, -V, "-1 1:01:01.0001"},
      {SubTypeDayToMSecond, V, "1 1:01:01.0001"},
      {SubTypeDay, V, "1"},
      {SubTypeDayToHour, V, "1 1"},
      {SubTypeDayToMinute, V, "1 1:01"},
      {SubTypeDayToSecond, V, "1 1:01:01"},
      {SubTypeHour, V, "25"},
      {SubTypeHourToMinute, V, "25:01"},
      {SubTypeHourToSecond, V, "25:01:01"},
      {SubTypeHourToMSecond, V, "25:01:01.0001"},
      {SubTypeMinute, V, "1501"},
      {SubTypeMinuteToSecond, V, "1501:01"},
      {SubTypeMinuteToMSecond, V, "1501:01.0001"},
      {SubTypeSecond, V, "90061"},
      {SubTypeSecondToMSecond, -V, "-90061.0001"},
      {SubTypeMSecond, V, "90061001"},
      {SubTypeHourToMinute, -30 * MSecsPerMinute, "-0:30"},  // the sign survives a zero leading field
      {SubTypeHour, -30 * MSecsPerMinute, "0"},               // below the subtype: dropped
      {SubTypeMSecond, Int64Min, "-9223372036854775808"},
      {SubTypeYear, V, ""},
      {SubTypeDay | SubTypeMinute, V, ""},  // not an unbroken run of fields
      {0, V, ""},
  };
  for (const auto& C : Cases) EXPECT_EQ(DayTimeIntervalToStr(C.SubType, C.Value), C.Text) << C.Text;
}

TEST(DayTimeInterval, Reader) {
  // Later fields may exceed their usual range, so "0 25:00" is 25 hours. 106751991167 days and
  // 7:12:55.0807 add up to exactly Int64Max; one millisecond more fails. The fields must match the
  // subtype exactly, neither fewer nor more. 2147483648 hours are refused although their
  // milliseconds would fit in 64 bits.
  const struct {
    const char* Text;
    TVXLDataSubTypeCode SubType;
    bool Ok;
    int64_t Value;
  } Cases[] = {
      {"-1 1:01:01.0001", SubTypeDayToMSecond, true, -90061001},
      {" 1 1:01:01.0001 ", SubTypeDayToMSecond, true, 90061001},
      {"0 25:00", SubTypeDayToMinute, true, 25 * int64_t{MSecsPerHour}},
      {"-0:30", SubTypeHourToMinute, true, -30 * int64_t{MSecsPerMinute}},
      {"1:5.5", SubTypeMinuteToMSecond, true, MSecsPerMinute + 5005},
      {"-9223372036854775808", SubTypeMSecond, true, Int64Min},
      {"106751991167 7:12:55.0807", SubTypeDayToMSecond, true, Int64Max},
      {"106751991167 7:12:55.0808", SubTypeDayToMSecond, false, 0},
      {"106751991168", SubTypeDay, false, 0},
      {"1 -1", SubTypeDayToHour, false, 0},
      {"1 +1", SubTypeDayToHour, false, 0},
      {"1  1", SubTypeDayToHour, false, 0},
      {"1:01", SubTypeDayToMinute, false, 0},
      {"1 1", SubTypeDayToMinute, false, 0},
      {"1 1:01:01", SubTypeDayToMinute, false, 0},
      {"1 2147483648", SubTypeDayToHour, false, 0},
      {"", SubTypeDay, false, 0},
      {"x", SubTypeDay, false, 0},
      {"1", SubTypeYear, false, 0},
      {"1", SubTypeDay | SubTypeMinute, false, 0},
  };
  for (const auto& C : Cases) {
    int64_t V = 99;
    EXPECT_EQ(StrToDayTimeInterval(C.Text, C.SubType, V), C.Ok) << C.Text;
    EXPECT_EQ(V, C.Value) << C.Text;
    EXPECT_EQ(IsDayTimeInterval(C.Text, C.SubType), C.Ok) << C.Text;
  }
}

TEST(DayTimeInterval, EveryValueReadsBack) {
  // These are all fifteen unbroken runs of fields from days to milliseconds. A new subtype in the
  // writer or reader needs a row here.
  const TVXLDataSubTypeCode SubTypes[] = {
      SubTypeDay,         SubTypeDayToHour,      SubTypeDayToMinute,     SubTypeDayToSecond, SubTypeDayToMSecond,
      SubTypeHour,        SubTypeHourToMinute,   SubTypeHourToSecond,    SubTypeHourToMSecond, SubTypeMinute,
      SubTypeMinuteToSecond, SubTypeMinuteToMSecond, SubTypeSecond,      SubTypeSecondToMSecond, SubTypeMSecond};
  const int64_t Values[] = {0, 1, -1, 999, -1001, 30 * MSecsPerMinute, -30 * MSecsPerMinute, 90061001, -90061001,
                            -int64_t{MSecsPerDay}, 123456789012345, Int64Max, Int64Min};
  for (TVXLDataSubTypeCode SubType : SubTypes) {
    for (int64_t V : Values) {
      // As with months, only the part the subtype can express returns. 90061001 written in hours
      // is "25" and comes back as 90000000; minus 30 minutes in hours is "0" and comes back as 0.
      const int64_t Expected = EncodeDayTimeInterval(DecodeDayTimeInterval(SubType, V));
      const std::string Text = DayTimeIntervalToStr(SubType, V);
      int64_t Back = 99;
      ASSERT_TRUE(StrToDayTimeInterval(Text, SubType, Back)) << SubType << " " << Text;
      EXPECT_EQ(Back, Expected) << SubType << " " << Text;
    }
  }
}

}  // namespace
}  // namespace convert_test
}  // namespace vxl
