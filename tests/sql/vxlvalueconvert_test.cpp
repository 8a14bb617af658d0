/*
 * Checks the conversions between a value's own type and each representation it can be read as or
 * stored from, including the errors. Two large tables cover the reading and the storing side, with
 * results turned into text so that a value and an error message fit the same column. Readers start
 * from data placed by raw setters, which keeps a storing conversion from hiding a reading one.
 * Further tests cover failed stores, times that need today's date, variants, and Assign, which
 * joins both sides by reading from one value and storing into another of its own type.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "foundation/vxlconvert.h"
#include "foundation/vxldatetime.h"
#include "sql/vxlcontainedvalue.h"
#include "sql/vxlvalue.h"
#include "vxlvaluetest.h"

namespace vxl {
namespace valueconvert_test {
namespace {

using test::Conversion;
using test::MakeValue;
using test::Range;
using test::ValueError;

using TFill = std::function<void(TVXLValue&)>;
using TRead = std::function<std::string(TVXLValue&)>;

// A non-NULL value of the type, filled by Fill; Scale applies to Decimals.
std::unique_ptr<TVXLContainedValue> Filled(int32_t DataType, int32_t SubType, const TFill& Fill, int32_t Size = 0,
                                           int32_t Scale = 4) {
  auto V = MakeValue(DataType, SubType, Size);
  V->SetScale(Scale);
  V->SetNull(false);
  // An empty Fill is allowed and gives a non-NULL value without content, as the case of unknown
  // type needs.
  if (Fill) Fill(*V);
  return V;
}

// What Action yields as text, or "error: " and the message it raises.
std::string Outcome(const std::function<std::string()>& Action) {
  try {
    return Action();
  } catch (const EVXLException& E) {
    // The code goes in front of the message, as in "error 1011: ...", so a case pins both at once.
    return "error " + std::to_string(E.ErrorCode()) + ": " + E.ErrorMessage();
  }
}

// Conversion and range errors share the code 1011 and differ only in the detail passed here.
std::string Err(const std::string& Text, const std::string& Detail) { return "error 1011: " + ValueError(Text, Detail); }

int32_t Date(int32_t Y, int32_t M, int32_t D) {
  int32_t R = 0;
  // A date that cannot be encoded fails the running test here, so a mistyped fixture is not taken
  // for a conversion error.
  EXPECT_TRUE(EncodeDate({Y, M, D}, R));
  return R;
}

template <typename T>
std::string Num(T V) {
  return std::to_string(V);
}

// The text is captured by value, since the returned function outlives this call and its parameter.
TFill Str(std::string S) {
  return [S](TVXLValue& V) { V.SetRawString(S); };
}
// Serves the types held in 32 bits: besides Integer these are dates as day numbers, times as
// milliseconds since midnight, and year-month intervals as months.
TFill Int(int32_t I) {
  return [I](TVXLValue& V) { V.SetRawInteger(I); };
}
// Serves the types held in 64 bits: besides BigInt these are timestamps and day-time intervals,
// both in milliseconds.
TFill Big(int64_t I) {
  return [I](TVXLValue& V) { V.SetRawLargeInt(I); };
}
TFill Flt(double F) {
  return [F](TVXLValue& V) { V.SetRawFloat(F); };
}
// Takes units of 1/10000, so 25000 stands for 2.5 and 1234567 for 123.4567.
TFill Dec(Decimal D) {
  return [D](TVXLValue& V) { V.SetRawDecimal(D); };
}

// Readers turn their result into text, which lets one Expected column serve both results and
// errors.
const TRead AsString = [](TVXLValue& V) { return V.GetAsString(); };
const TRead AsSmallInt = [](TVXLValue& V) { return Num(V.GetAsSmallInt()); };
const TRead AsInteger = [](TVXLValue& V) { return Num(V.GetAsInteger()); };
const TRead AsLargeInt = [](TVXLValue& V) { return Num(V.GetAsLargeInt()); };
const TRead AsDecimal = [](TVXLValue& V) { return CurrencyToStr(V.GetAsDecimal()); };
const TRead AsFloat = [](TVXLValue& V) { return FloatToStr(V.GetAsFloat()); };
const TRead AsBoolean = [](TVXLValue& V) { return BoolToStr(V.GetAsBoolean()); };
const TRead AsBytes = [](TVXLValue& V) { return BytesToHex(V.GetAsBytes()); };
const TRead AsDate = [](TVXLValue& V) { return DateToStr(V.GetAsDate()); };
const TRead AsTime = [](TVXLValue& V) { return TimeToStr(V.GetAsTime()); };
// Timestamps and intervals are printed as plain numbers, so the expected text shows the stored
// milliseconds or months and does not depend on how they are formatted.
const TRead AsTimestamp = [](TVXLValue& V) { return Num(V.GetAsTimestamp()); };
const TRead AsYearMonth = [](TVXLValue& V) { return Num(V.GetAsYearMonthInterval()); };
const TRead AsDayTime = [](TVXLValue& V) { return Num(V.GetAsDayTimeInterval()); };
// Sub is the interval field in which a plain number is counted: an Integer 3 read in years gives
// 36 months, while AsYearMonth takes the number as months.
TRead AsYearMonthIn(int32_t Sub) {
  return [Sub](TVXLValue& V) { return Num(V.GetAsYearMonthIntervalIn(Sub)); };
}
TRead AsDayTimeIn(int32_t Sub) {
  return [Sub](TVXLValue& V) { return Num(V.GetAsDayTimeIntervalIn(Sub)); };
}

// A range error on the reading side names the type the value has, not the type asked for: BigInt
// 2147483648 read as Integer reports the range of BigInt. A conversion error means that the pair
// of types does not fit or the text cannot be parsed.
TEST(ValueConversion, ReadingAsEveryRepresentation) {
  // The cast comes first because the product, about 6.4e13 milliseconds, does not fit into 32
  // bits.
  const int64_t Noon = int64_t{Date(2024, 1, 5)} * MSecsPerDay + 12 * MSecsPerHour;
  struct Case {
    const char* What;
    // The subtype shapes the text of an interval. With 13/6, -27 months is 2 years and 3 months,
    // written "-2-03". With 14/248, -90061001 splits into 86400000 + 3600000 + 60000 + 1000 + 1
    // and is written "-1 1:01:01.0001", the milliseconds taking four digits.
    int32_t DataType, SubType;
    // Integer readers drop the fraction toward zero, so 2.9 gives 2 and -2.9 gives -2. The Float
    // -2^63 is exactly the lowest BigInt and passes, while 1e19 and NaN are refused. The bytes 01
    // 02 are taken low byte first as 0x0201, which is 513.
    TFill Fill;
    // Reading as Decimal rounds where reading as Integer truncates: 1.23456 becomes 1.2346 and
    // 0.00005 becomes 0.0001. The largest Decimal is 922337203685477.5807, so 10^15 is refused
    // from Float and BigInt alike.
    TRead Read;
    // An interval read in one field keeps the whole units of that field: 30 months in years gives
    // 24, and 90 minutes in hours gives one hour. A plain number needs a single field, so "day to
    // hour" is a conversion error, and 200000000 years is refused because its 2400000000 months
    // exceed 32 bits.
    std::string Expected;
  } Cases[] = {
      // Text forms of every type.
      {"varchar", 1, 0, Str("x y"), AsString, "x y"},
      {"varbyte", 2, 0, [](TVXLValue& V) { V.SetRawBytes({0xAB, 0x01}); }, AsString, "AB01"},
      {"blob", 3, 0, [](TVXLValue& V) { V.SetRawBytes({0x0F}); }, AsString, "0F"},
      {"boolean", 4, 0, [](TVXLValue& V) { V.SetRawBoolean(true); }, AsString, "TRUE"},
      {"smallint", 5, 0, [](TVXLValue& V) { V.SetRawSmallInt(-7); }, AsString, "-7"},
      {"float", 8, 0, Flt(1.5), AsString, "1.5"},
      {"decimal", 9, 0, Dec(25000), AsString, "2.5"},
      {"date", 10, 0, Int(1), AsString, "0001-01-01"},
      {"time", 11, 0, Int(13 * MSecsPerHour + 5 * MSecsPerMinute), AsString, "13:05"},
      {"timestamp", 12, 0, Big(Noon), AsString, "2024-01-05 12:00"},
      {"year to month", 13, 6, Int(-27), AsString, "-2-03"},
      {"day to msecond", 14, 248, Big(-90061001), AsString, "-1 1:01:01.0001"},
      {"unknown", 0, 0, nullptr, AsString, Err("", Conversion)},

      // Integers: truncation toward zero, range checks naming the source type.
      {"float 2.9", 8, 0, Flt(2.9), AsInteger, "2"},
      {"float -2.9", 8, 0, Flt(-2.9), AsInteger, "-2"},
      {"decimal -1.5", 9, 0, Dec(-15000), AsInteger, "-1"},
      {"text 42", 1, 0, Str("42"), AsInteger, "42"},
      {"text blank 42", 1, 0, Str(" 42"), AsInteger, Err(" 42", Conversion)},
      {"text 2^31", 1, 0, Str("2147483648"), AsInteger, Err("2147483648", Range("VarChar"))},
      {"boolean", 4, 0, [](TVXLValue& V) { V.SetRawBoolean(true); }, AsInteger, "1"},
      {"bigint 2^31", 7, 0, Big(2147483648LL), AsInteger, Err("2147483648", Range("BigInt"))},
      {"float 1e300", 8, 0, Flt(1e300), AsInteger, Err("1E300", Range("Float"))},
      {"date", 10, 0, Int(738000), AsInteger, "738000"},
      {"timestamp", 12, 0, Big(5), AsInteger, Err("0000-00-00 00:00:00.0005", Conversion)},
      {"integer 40000", 6, 0, Int(40000), AsSmallInt, Err("40000", Range("Integer"))},
      {"decimal 3.99", 9, 0, Dec(39900), AsSmallInt, "3"},
      {"float 1e19", 8, 0, Flt(1e19), AsLargeInt, Err("1E19", Range("Float"))},
      {"float nan", 8, 0, Flt(std::nan("")), AsLargeInt, Err("NAN", Range("Float"))},
      {"float -2^63", 8, 0, Flt(-9223372036854775808.0), AsLargeInt, "-9223372036854775808"},
      {"decimal", 9, 0, Dec(1234567), AsLargeInt, "123"},
      {"date", 10, 0, Int(5), AsLargeInt, Err("0001-01-05", Conversion)},
      {"varbyte image", 2, 0, [](TVXLValue& V) { V.SetRawBytes({0x01, 0x02}); }, AsLargeInt, "513"},

      // Decimal and Float.
      {"float 1.23456", 8, 0, Flt(1.23456), AsDecimal, "1.2346"},
      {"float 0.00005", 8, 0, Flt(0.00005), AsDecimal, "0.0001"},
      {"float 1e15", 8, 0, Flt(1e15), AsDecimal, Err("1E15", Range("Float"))},
      {"bigint 10^15", 7, 0, Big(1000000000000000LL), AsDecimal, Err("1000000000000000", Range("BigInt"))},
      {"integer", 6, 0, Int(-3), AsDecimal, "-3"},
      {"text", 1, 0, Str("12.34567"), AsDecimal, "12.3457"},
      {"boolean", 4, 0, [](TVXLValue& V) { V.SetRawBoolean(true); }, AsDecimal, "1"},
      {"decimal", 9, 0, Dec(12346), AsFloat, "1.2346"},
      {"bigint", 7, 0, Big(-3), AsFloat, "-3"},
      {"text", 1, 0, Str("1e5"), AsFloat, "100000"},
      {"date", 10, 0, Int(1), AsFloat, Err("0001-01-01", Conversion)},

      // Booleans and bytes.
      {"text true", 1, 0, Str("true  "), AsBoolean, "TRUE"},
      {"text yes", 1, 0, Str("yes"), AsBoolean, Err("yes", Conversion)},
      {"float", 8, 0, Flt(0.5), AsBoolean, "TRUE"},
      {"date", 10, 0, Int(1), AsBoolean, Err("0001-01-01", Conversion)},
      {"integer", 6, 0, Int(5), AsBytes, "05000000"},
      {"text", 1, 0, Str("ab"), AsBytes, "6162"},
      {"decimal", 9, 0, Dec(1), AsBytes, "0100000000000000"},

      // Dates, times and timestamps.
      {"timestamp to date", 12, 0, Big(Noon), AsDate, "2024-01-05"},
      {"text to date", 1, 0, Str("2024-02-30"), AsDate, Err("2024-02-30", Conversion)},
      {"timestamp to time", 12, 0, Big(Noon), AsTime, "12:00"},
      {"text to time", 1, 0, Str("1:15 pm"), AsTime, "13:15"},
      {"date to timestamp", 10, 0, Int(2), AsTimestamp, Num(2LL * MSecsPerDay)},
      {"time to timestamp", 11, 0, Int(13 * MSecsPerHour), AsTimestamp, Num(13LL * MSecsPerHour)},
      {"text to timestamp", 1, 0, Str("0001-01-02"), AsTimestamp, Num(2LL * MSecsPerDay)},

      // Intervals.
      {"integer 30 months", 6, 0, Int(30), AsYearMonth, "30"},
      {"text year to month", 1, 0, Str("1-06"), AsYearMonth, "18"},
      {"integer 3 years", 6, 0, Int(3), AsYearMonthIn(SubTypeYear), "36"},
      {"integer years overflow", 6, 0, Int(200000000), AsYearMonthIn(SubTypeYear), Err("200000000", Range("Integer"))},
      {"integer year to month", 6, 0, Int(3), AsYearMonthIn(SubTypeYearToMonth), Err("3", Conversion)},
      {"30 months as years", 13, 2, Int(30), AsYearMonthIn(SubTypeYear), "24"},
      {"integer 2 days", 6, 0, Int(2), AsDayTime, Num(2LL * MSecsPerDay)},
      {"integer 2 hours", 6, 0, Int(2), AsDayTimeIn(SubTypeHour), Num(2LL * MSecsPerHour)},
      {"bigint hours overflow", 7, 0, Big(int64_t{1} << 60), AsDayTimeIn(SubTypeHour),
       Err("1152921504606846976", Range("BigInt"))},
      {"integer day to hour", 6, 0, Int(2), AsDayTimeIn(SubTypeDayToHour), Err("2", Conversion)},
      {"90 minutes as hours", 14, 32, Big(90 * MSecsPerMinute), AsDayTimeIn(SubTypeHour), Num(MSecsPerHour)},
      {"text minute", 1, 0, Str("90"), AsDayTimeIn(SubTypeMinute), Num(90LL * MSecsPerMinute)},
  };
  for (const Case& C : Cases) {
    auto V = Filled(C.DataType, C.SubType, C.Fill);
    // Conversion happens inside the lambda so that an exception becomes the text to compare and
    // the remaining cases still run.
    EXPECT_EQ(Outcome([&] { return C.Read(*V); }), C.Expected) << C.What;
  }
}

// On this side a range error names the type being stored into, so 2147483648 into an Integer
// reports the range of Integer. The quoted text is the value as it was offered, after truncation
// where that applies: the Decimal 400000000 appears as 40000.
TEST(ValueConversion, StoringEveryRepresentation) {
  using TStore = std::function<void(TVXLValue&)>;
  struct Case {
    const char* What;
    // Scale matters to the Decimal cases, where a store rounds half away from zero: 12.345 at
    // scale 2 becomes 12.35, -12.345 becomes -12.35, and the Float 0.25 at scale 1 becomes 0.3.
    int32_t DataType, SubType, Size, Scale;
    // A date-time counts days from 1899-12-30, with the time as the fraction, so 1.25 is
    // 1899-12-31 06:00. The calendar's ends are -693593 for 0001-01-01 and 2958465 for 9999-12-31.
    // Intervals stored with a From call turn into the number of whole units of the named field: 30
    // months from years gives 2.
    TStore Store;
    std::string Expected;  // the value's text afterwards, or the error
  } Cases[] = {
      {"text 40000 smallint", 5, 0, 0, 0, [](TVXLValue& V) { V.SetAsString("40000"); }, Err("40000", Range("SmallInt"))},
      {"text x integer", 6, 0, 0, 0, [](TVXLValue& V) { V.SetAsString("x"); }, Err("x", Conversion)},
      {"text bigint", 7, 0, 0, 0, [](TVXLValue& V) { V.SetAsString("-9223372036854775808"); }, "-9223372036854775808"},
      {"text decimal scale 2", 9, 0, 0, 2, [](TVXLValue& V) { V.SetAsString("12.345"); }, "12.35"},
      {"decimal -12.345 scale 2", 9, 0, 0, 2, [](TVXLValue& V) { V.SetAsDecimal(-123450); }, "-12.35"},
      {"text hex varbyte", 2, 0, 4, 0, [](TVXLValue& V) { V.SetAsString("0aFF"); }, "0AFF"},
      {"text hex odd", 2, 0, 4, 0, [](TVXLValue& V) { V.SetAsString("ABC"); }, Err("ABC", Conversion)},
      {"text date", 10, 0, 0, 0, [](TVXLValue& V) { V.SetAsString(" 2024-02-29 "); }, "2024-02-29"},
      {"text interval", 14, 240, 0, 0, [](TVXLValue& V) { V.SetAsString("1 2:03:04"); }, "1 2:03:04"},
      {"bytes to varchar", 1, 0, 10, 0, [](TVXLValue& V) { V.SetAsBytes({0x61, 0x62}); }, "ab"},
      {"short bytes to integer", 6, 0, 0, 0, [](TVXLValue& V) { V.SetAsBytes({0x01}); }, "1"},
      {"bytes to unknown", 0, 0, 0, 0, [](TVXLValue& V) { V.SetAsBytes({0x01}); }, Err("01", Conversion)},
      {"boolean to text", 1, 0, 10, 0, [](TVXLValue& V) { V.SetAsBoolean(false); }, "FALSE"},
      {"boolean to decimal", 9, 0, 0, 0, [](TVXLValue& V) { V.SetAsBoolean(true); }, "1"},
      {"boolean to date", 10, 0, 0, 0, [](TVXLValue& V) { V.SetAsBoolean(true); }, Err("TRUE", Conversion)},
      {"integer to smallint", 5, 0, 0, 0, [](TVXLValue& V) { V.SetAsInteger(-32769); }, Err("-32769", Range("SmallInt"))},
      {"integer to decimal", 9, 0, 0, 0, [](TVXLValue& V) { V.SetAsInteger(-2147483647 - 1); }, "-2147483648"},
      {"largeint to decimal", 9, 0, 0, 0, [](TVXLValue& V) { V.SetAsLargeInt(1000000000000000LL); },
       Err("1000000000000000", Range("Decimal"))},
      {"largeint to integer", 6, 0, 0, 0, [](TVXLValue& V) { V.SetAsLargeInt(1LL << 31); },
       Err("2147483648", Range("Integer"))},
      {"decimal to integer", 6, 0, 0, 0, [](TVXLValue& V) { V.SetAsDecimal(-19999); }, "-1"},
      {"decimal to smallint", 5, 0, 0, 0, [](TVXLValue& V) { V.SetAsDecimal(400000000); }, Err("40000", Range("SmallInt"))},
      {"float to bigint", 7, 0, 0, 0, [](TVXLValue& V) { V.SetAsFloat(1e19); }, Err("1E19", Range("BigInt"))},
      {"float nan to integer", 6, 0, 0, 0, [](TVXLValue& V) { V.SetAsFloat(std::nan("")); }, Err("NAN", Range("Integer"))},
      {"float to integer", 6, 0, 0, 0, [](TVXLValue& V) { V.SetAsFloat(-2.9); }, "-2"},
      {"float to decimal scale 1", 9, 0, 0, 1, [](TVXLValue& V) { V.SetAsFloat(0.25); }, "0.3"},
      {"float to decimal overflow", 9, 0, 0, 4, [](TVXLValue& V) { V.SetAsFloat(-1e16); }, Err("-1E16", Range("Decimal"))},
      {"date to text", 1, 0, 12, 0, [](TVXLValue& V) { V.SetAsDate(1); }, "0001-01-01"},
      {"date to timestamp", 12, 0, 0, 0, [](TVXLValue& V) { V.SetAsDate(2); }, "0001-01-02 00:00"},
      {"timestamp to date", 10, 0, 0, 0, [](TVXLValue& V) { V.SetAsTimestamp(2LL * MSecsPerDay + 5); }, "0001-01-02"},
      {"timestamp to time", 11, 0, 0, 0, [](TVXLValue& V) { V.SetAsTimestamp(2LL * MSecsPerDay + 5); }, "00:00:00.0005"},
      {"datetime to timestamp", 12, 0, 0, 0, [](TVXLValue& V) { V.SetAsDateTime(1.25); }, "1899-12-31 06:00"},
      {"datetime to integer", 6, 0, 0, 0, [](TVXLValue& V) { V.SetAsDateTime(1.25); },
       Err("1899-12-31 06:00", Conversion)},
      // A date-time off the calendar is refused, never stored as a date
      // that is no date; the calendar's own ends still store.
      {"datetime past 9999 to timestamp", 12, 0, 0, 0, [](TVXLValue& V) { V.SetAsDateTime(1e12); },
       Err("1000000000000", Range("Timestamp"))},
      {"datetime before 0001 to date", 10, 0, 0, 0, [](TVXLValue& V) { V.SetAsDateTime(-1e7); },
       Err("-10000000", Range("Date"))},
      {"datetime nan to date", 10, 0, 0, 0, [](TVXLValue& V) { V.SetAsDateTime(std::nan("")); },
       Err("NAN", Range("Date"))},
      {"datetime infinite to time", 11, 0, 0, 0,
       [](TVXLValue& V) { V.SetAsDateTime(std::numeric_limits<double>::infinity()); }, Err("INF", Range("Time"))},
      {"datetime past 9999 to text", 1, 0, 30, 0, [](TVXLValue& V) { V.SetAsDateTime(1e12); },
       Err("1000000000000", Range("VarChar"))},
      {"datetime of 9999-12-31", 10, 0, 0, 0, [](TVXLValue& V) { V.SetAsDateTime(2958465.0); }, "9999-12-31"},
      {"datetime of 0001-01-01", 10, 0, 0, 0, [](TVXLValue& V) { V.SetAsDateTime(-693593.0); }, "0001-01-01"},
      // Plain numbers into intervals count in the interval's single field.
      {"integer 3 to year", 13, 4, 0, 0, [](TVXLValue& V) { V.SetAsInteger(3); }, "3"},
      {"integer 3 to month", 13, 2, 0, 0, [](TVXLValue& V) { V.SetAsInteger(3); }, "3"},
      {"integer 5 to year to month", 13, 6, 0, 0, [](TVXLValue& V) { V.SetAsInteger(5); }, Err("5", Conversion)},
      {"years overflow", 13, 4, 0, 0, [](TVXLValue& V) { V.SetAsInteger(2147483647); }, Err("2147483647", Range("Interval Year"))},
      {"integer 3 to day", 14, 128, 0, 0, [](TVXLValue& V) { V.SetAsInteger(3); }, "3"},
      {"day count wraps at 32 bits", 14, 128, 0, 0, [](TVXLValue& V) { V.SetAsLargeInt((1LL << 32) + 2); }, "2"},
      {"hours overflow", 14, 64, 0, 0, [](TVXLValue& V) { V.SetAsLargeInt(1LL << 60); },
       Err("1152921504606846976", Range("Interval Hour"))},
      {"largeint to composite", 14, 240, 0, 0, [](TVXLValue& V) { V.SetAsLargeInt(7); }, Err("7", Conversion)},
      {"interval from year to integer", 6, 0, 0, 0, [](TVXLValue& V) { V.SetAsYearMonthIntervalFrom(30, SubTypeYear); }, "2"},
      {"interval from month to integer", 6, 0, 0, 0, [](TVXLValue& V) { V.SetAsYearMonthIntervalFrom(30, SubTypeMonth); }, "30"},
      {"interval from year to month", 6, 0, 0, 0,
       [](TVXLValue& V) { V.SetAsYearMonthIntervalFrom(30, SubTypeYearToMonth); }, Err("2-06", Conversion)},
      {"interval from minute to bigint", 7, 0, 0, 0,
       [](TVXLValue& V) { V.SetAsDayTimeIntervalFrom(90 * MSecsPerMinute, SubTypeMinute); }, "90"},
      {"interval from day to text", 1, 0, 20, 0,
       [](TVXLValue& V) { V.SetAsDayTimeIntervalFrom(3LL * MSecsPerDay, SubTypeDay); }, "3"},
      {"interval from day to date", 10, 0, 0, 0,
       [](TVXLValue& V) { V.SetAsDayTimeIntervalFrom(3LL * MSecsPerDay, SubTypeDay); }, Err("3", Conversion)},
      {"year month to day time", 14, 248, 0, 0, [](TVXLValue& V) { V.SetAsYearMonthInterval(3); }, Err("0-03", Conversion)},
  };
  for (const Case& C : Cases) {
    auto V = MakeValue(C.DataType, C.SubType, C.Size);
    // Set before the store, because the rounding of a Decimal takes place while storing.
    V->SetScale(C.Scale);
    EXPECT_EQ(Outcome([&] {
                C.Store(*V);
                // Reading back as text checks the stored content through the type's own format; an
                // Interval Year holding 36 months reads as "3".
                return V->GetAsString();
              }),
              C.Expected)
        << C.What;
  }
}

// A store makes the value non-NULL before it converts, and writes data only once the conversion
// has succeeded. A caller that catches the error therefore finds a non-NULL value with the data it
// had before.
TEST(ValueConversion, FailedStoreLeavesTheValueNonNullWithItsData) {
  auto V = MakeValue(6);
  V->SetAsInteger(12);
  // Going to NULL resets the 12 to 0, which is why the failed store below leaves 0 behind and not
  // 12.
  V->SetNull(true);
  EXPECT_THROW(V->SetAsString("x"), EVXLException);
  EXPECT_FALSE(V->GetIsNull());
  EXPECT_EQ(V->GetRawInteger(), 0);

  V->SetAsInteger(12);
  // Here the text is a proper number but too large for the type; the value was not NULL before, so
  // the 12 is still there.
  EXPECT_THROW(V->SetAsString("99999999999"), EVXLException);
  EXPECT_EQ(V->GetRawInteger(), 12);
}

TEST(ValueConversion, TimesIntoTimestampsAndBinaryImages) {
  const int32_t Today = Date(2024, 6, 1);
  // A time has no date of its own, and storing it into a timestamp takes the current day from the
  // clock. The clock is fixed to make that day known, and to 5 milliseconds past midnight to show
  // that just the date part is used.
  VXLClock().Fix(int64_t{Today} * MSecsPerDay + 5, 0);
  auto TS = MakeValue(12);
  TS->SetAsTime(13 * MSecsPerHour);
  // Released before the checks, so that the fixed time does not carry over into other tests.
  VXLClock().Release();
  EXPECT_EQ(TS->GetRawLargeInt(), int64_t{Today} * MSecsPerDay + 13 * MSecsPerHour);

  // A timestamp's 8 bytes round-trip through bytes, and a Byte(8) holds them all.
  const TVXLBytes Image = TS->GetAsBytes();
  // A wrong size ends the test here, because the steps below rely on a full 8-byte image.
  ASSERT_EQ(Image.size(), 8u);
  auto Other = MakeValue(12);
  Other->SetAsBytes(Image);
  EXPECT_EQ(Other->GetAsBytes(), Image);
  // Byte(8) is exactly as wide as the timestamp, so the image is neither padded nor cut and reads
  // back as the same instant.
  auto Byte8 = MakeValue(2, 130, 8);
  Byte8->SetAsTimestamp(TS->GetRawLargeInt());
  EXPECT_EQ(Byte8->RawBytes(), Image);
  EXPECT_EQ(Byte8->GetAsTimestamp(), TS->GetRawLargeInt());
}

// NULL and the empty variant correspond to each other: a NULL value reads as a NULL variant, and
// storing an empty variant makes the value NULL. Other variants go through the conversion for
// their kind, so the string "12" becomes 12 and the double 7.9 becomes 7.
TEST(ValueConversion, Variants) {
  auto Int = MakeValue(6);
  EXPECT_EQ(Int->GetAsVariant(), TVXLVariant::Null());
  Int->SetAsVariant(TVXLVariant::String("12"));
  EXPECT_EQ(Int->GetAsVariant(), TVXLVariant::Integer(12));
  Int->SetAsVariant(TVXLVariant());
  EXPECT_TRUE(Int->GetIsNull());
  Int->SetAsVariant(TVXLVariant::Double(7.9));
  EXPECT_EQ(Int->GetRawInteger(), 7);
  // Filled in by field to get an unsigned 32-bit kind. 4000000000 fits that kind but exceeds
  // 2147483647, so the Integer refuses it with a range error.
  TVXLVariant Word;
  Word.VarType = varLongWord;
  Word.Int = 4000000000LL;
  EXPECT_EQ(Outcome([&] {
              Int->SetAsVariant(Word);
              return std::string();
            }),
            Err("4000000000", Range("Integer")));
  // This kind is refused outright, although its value 1 would fit, and the error carries an empty
  // text.
  TVXLVariant Short;
  Short.VarType = varShortInt;
  Short.Int = 1;
  EXPECT_EQ(Outcome([&] {
              Int->SetAsVariant(Short);
              return std::string();
            }),
            Err("", Conversion));
  // A byte array variant is refused by an Integer, whereas SetAsBytes accepts bytes for the same
  // type. The message shows the bytes as hex digits.
  EXPECT_EQ(Outcome([&] {
              Int->SetAsVariant(TVXLVariant::ByteArray({1, 2}));
              return std::string();
            }),
            Err("0102", Conversion));

  auto Bytes = MakeValue(2, 0, 10);
  // A string variant stores its characters as bytes, 0x61 and 0x62. SetAsString on a VarByte would
  // read the text as hex digits instead.
  Bytes->SetAsVariant(TVXLVariant::String("ab"));
  EXPECT_EQ(Bytes->RawBytes(), (TVXLBytes{0x61, 0x62}));
  EXPECT_EQ(Bytes->GetAsVariant(), TVXLVariant::ByteArray({0x61, 0x62}));
  Bytes->SetAsVariant(TVXLVariant::ByteArray({9}));
  EXPECT_EQ(Bytes->RawBytes(), TVXLBytes{9});

  auto Dec = MakeValue(9);
  Dec->SetScale(2);
  // 1.2345 is rounded to the scale of 2 on the way in, so 1.23 comes back, which is 12300 units.
  Dec->SetAsVariant(TVXLVariant::Currency(12345));
  EXPECT_EQ(Dec->GetAsVariant(), TVXLVariant::Currency(12300));

  auto Small = MakeValue(5);
  Small->SetAsInteger(3);
  // A SmallInt comes back as an Integer variant.
  EXPECT_EQ(Small->GetAsVariant(), TVXLVariant::Integer(3));
  auto DT = MakeValue(12);
  DT->SetAsDateTime(2.5);
  EXPECT_EQ(DT->GetAsVariant(), TVXLVariant::DateTime(2.5));
  auto Interval = MakeValue(14, 128);
  Interval->SetAsInteger(1);
  // An interval reads as its raw count, so one day appears as 86400000 milliseconds and not as 1.
  EXPECT_EQ(Interval->GetAsVariant(), TVXLVariant::LargeInt(MSecsPerDay));
}

// Assign converts the content and keeps the target's type, unlike AssignValue, which takes over
// the source's type. Intervals into numbers or text count in the source's own field: 36 months
// held as years gives 3, and two hours gives "2". Between two interval types the amount itself is
// kept, so the same 36 months reads as "36" in a month interval.
TEST(ValueConversion, AssignConvertsIntoTheOwnType) {
  struct Case {
    const char* What;
    int32_t FromType, FromSub;
    TFill Fill;
    int32_t ToType, ToSub, ToSize;
    std::string Expected;
  } Cases[] = {
      {"integer to varchar", 6, 0, Int(-5), 1, 0, 10, "-5"},
      {"varchar to integer", 1, 0, Str("12"), 6, 0, 0, "12"},
      {"varchar to char", 1, 0, Str("ab"), 1, 130, 4, "ab  "},
      {"float to integer", 8, 0, Flt(7.5), 6, 0, 0, "7"},
      {"decimal to float", 9, 0, Dec(5), 8, 0, 0, "0.0005"},
      {"interval year to integer", 13, 4, Int(36), 6, 0, 0, "3"},
      {"interval year to month", 13, 4, Int(36), 13, 2, 0, "36"},
      {"interval hours to text", 14, 64, Big(2 * MSecsPerHour), 1, 0, 10, "2"},
      {"timestamp to date", 12, 0, Big(3LL * MSecsPerDay + 1), 10, 0, 0, "0001-01-03"},
      {"blob to varbyte", 3, 0, [](TVXLValue& V) { V.SetRawBytes({1, 2, 3}); }, 2, 0, 8, "010203"},
      {"blob to clob", 3, 0, [](TVXLValue& V) { V.SetRawBytes({0x61, 0x62}); }, 3, 150, 0, "ab"},
      {"clob to varchar", 3, 150, Str("text"), 1, 0, 10, "text"},
      {"text to date fails", 1, 0, Str("soon"), 10, 0, 0, Err("soon", Conversion)},
  };
  for (const Case& C : Cases) {
    auto From = Filled(C.FromType, C.FromSub, C.Fill);
    auto To = MakeValue(C.ToType, C.ToSub, C.ToSize);
    EXPECT_EQ(Outcome([&] {
                // Both the assignment and the reading run inside Outcome, so the case with the
                // text "soon" yields its error text like any other result.
                To->Assign(*From);
                return To->GetAsString();
              }),
              C.Expected)
        << C.What;
    // Checked for the failing case as well: an error must not leave the target with another type.
    EXPECT_EQ(To->GetDataType(), C.ToType) << C.What;
  }

  auto Null = MakeValue(6);
  auto Target = Filled(1, 0, Str("x"), 5);
  // A NULL source makes the target NULL, but the target remains a VarChar.
  Target->Assign(*Null);
  EXPECT_TRUE(Target->GetIsNull());
  EXPECT_EQ(Target->GetDataType(), 1);
}

}  // namespace
}  // namespace valueconvert_test
}  // namespace vxl
