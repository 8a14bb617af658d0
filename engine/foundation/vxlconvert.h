// Text forms of the engine's values.
//
// Every value has one canonical text form, independent of the regional
// settings: "." as the decimal separator, dates 'YYYY-MM-DD', times
// 'HH:MM[:SS[.ZZZZ]]', "TRUE" and "FALSE". It is what a value yields when read
// as text, what SQL literals and converted strings are parsed from, and what
// the SQL text builder prints. Beside them stand a few forms that follow the
// operating system's decimal separator (the "Local" conversions).
//
// Nothing here reads or changes the process's global locale: numbers are
// converted with std::to_chars / std::from_chars.
//
// Canonical readers report bad text by returning false and leave their result
// 0 (or empty); they never raise. Only StrToInt, StrToInt64 and the
// locale-dependent readers raise, with EVXLPlatformError; callers that must
// not fail test the text first with the Is... functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/vxldatetime.h"
#include "foundation/vxltype.h"

namespace vxl {

// ---- Integers ----

// Value in decimal, "-" before negatives.
std::string IntToStr(int32_t Value);
std::string Int64ToStr(int64_t Value);

// Appends Value in decimal to Out, its digits padded with leading zeros to at
// least MinDigits ("-" before a negative value's digits). Allocates nothing
// beyond Out's growth.
void AppendInt(std::string& Out, int64_t Value, int32_t MinDigits = 1);

// The platform's integer conversion: optional blanks around the number, an
// optional "+" or "-", decimal digits. Raises EVXLPlatformError
// ("'<text>' is not a valid integer value") on any other text and on a value
// beyond the result's range.
int32_t StrToInt(const std::string& Text);
int64_t StrToInt64(const std::string& Text);

// Strict: a non-empty text of an optional leading "-" and decimal digits only
// (no blanks, no "+", no prefix) whose value fits 64 bits. Otherwise false and
// Value 0.
bool TryStrToInt64(std::string_view Text, int64_t& Value);

// TryStrToInt64 accepts Text.
bool IsInt64(std::string_view Text);
// TryStrToInt64 accepts Text, the value fits a signed 32-bit integer and is
// not negative unless AllowNegative ("-0" is not negative).
bool IsInteger(std::string_view Text, bool AllowNegative);

// ---- Hexadecimal, Booleans, character codes ----

std::string ByteToHex(uint8_t Value);    // two upper-case hex digits
std::string IntToHex8(uint32_t Value);   // eight upper-case hex digits
// Two upper-case hex digits per byte, no separator.
std::string BytesToHex(const TVXLBytes& Bytes);
// An even number of hex digits (either case), each pair one byte; the empty
// text gives no bytes. Otherwise false and Bytes empty.
bool HexToBytes(const std::string& Text, TVXLBytes& Bytes);

// "TRUE" or "FALSE".
std::string BoolToStr(bool Value);
// "TRUE" or "FALSE" in any case, trailing blanks ignored; anything else is
// false with Value false.
bool StrToBool(const std::string& Text, bool& Value);

// "#" followed by a text that TryStrToInt64 accepts; Value is the low 8 bits
// of the number ('#321' gives 65). Otherwise false and Value 0.
bool StrToCharCode(const std::string& Text, uint8_t& Value);
// "#" followed by a number from 0 to 255, or such a number alone.
bool IsCharCode(const std::string& Text);

// ---- Floating point and DECIMAL ----

// 15 significant digits. Fixed notation when the rounded value has at most
// 15 digits before the point and a magnitude of at least 0.00001 (and for
// zero, either sign, which gives '0'); otherwise one digit, the point, the
// other digits and "E" with the exponent ("-" for a negative one, no sign and
// no leading zeros otherwise). Trailing zeros after the point and a bare
// point are dropped: 1.5 '1.5', 100 '100', 1E20 '1E20', 0.000001 '1E-6',
// 123456789012345678 '1.23456789012346E17'. Infinities and NaN, which no
// engine value holds, give 'INF', '-INF' and 'NAN' (no reader accepts them).
std::string FloatToStr(double Value);

// Strict: an optional leading "-", then digits, at most one ".", at most one
// "E" or "e", and after it at most one "+" or "-"; the whole text must be a
// number ('1e5', '.5', '5.', '1E+5'; not '1E', '-', '+1', ' 1'). A value
// beyond the double range is false; one too small for it reads as zero.
bool StrToFloat(const std::string& Text, double& Value);
bool IsFloat(const std::string& Text);

// The shortest decimal form with at most four decimals: 2.5000 '2.5',
// 3.0000 '3', -0.0100 '-0.01'. Exact for every value.
std::string CurrencyToStr(Decimal Value);

// Strict: an optional leading "-", digits and at most one "." (no exponent),
// with at least one digit. The exact value is rounded to four places, ties to
// even ('12.34567' is 12.3457, '0.00005' is 0, '0.00015' is 0.0002); a
// value whose scaled form leaves the 64-bit range is false.
bool StrToCurrency(const std::string& Text, Decimal& Value);
// StrToCurrency that also tells where the exact value lies against the one
// kept: Rest is the sign of the exact value less Value (-1, 0 or 1), for a
// later rounding to fewer places to start from the exact value.
bool StrToCurrencyRest(const std::string& Text, Decimal& Value, int32_t& Rest);
// V as a DECIMAL from the decimal value it stands for (its shortest digits
// that read back as V: the double nearest 2.345 stands for 2.345), rounded
// to four places ties to even, with Rest as StrToCurrencyRest gives it;
// false for NaN, infinities and beyond the range.
bool FloatToCurrencyRest(double V, Decimal& Value, int32_t& Rest);

// ---- Locale-dependent number forms ----
// The canonical forms with the operating system's decimal separator
// (FloatDecimalSeparator / CurrencyDecimalSeparator) in place of ".". The
// readers take optional blanks around the number, an optional "+" or "-",
// digits and one separator (and for floats an exponent), and raise
// EVXLPlatformError on any other text and on values out of range.

std::string FloatToStrLocal(double Value);
std::string CurrencyToStrLocal(Decimal Value);
double StrToFloatLocal(const std::string& Text);
Decimal StrToCurrencyLocal(const std::string& Text);  // rounded as StrToCurrency

// The same forms with an explicit Separator (not a digit, sign, blank or "E"):
// only that character is taken as the decimal point.
std::string FloatToStrSeparated(char Separator, double Value);
std::string CurrencyToStrSeparated(char Separator, Decimal Value);
double StrToFloatSeparated(const std::string& Text, char Separator);
Decimal StrToCurrencySeparated(const std::string& Text, char Separator);

// ---- Dates, times and timestamps ----
// The readers first trim characters of codes up to 32 at both ends.

// 'YYYY-MM-DD', the year padded to at least four digits; a day number of 0
// or below gives '0000-00-00'.
std::string DateToStr(int32_t Date);
// Year, month and day split at the first two "-", each IsInteger without a
// sign, encoded by EncodeDate: '2024-3-5' is valid, '2024 -03-05' is not.
bool StrToDate(const std::string& Text, int32_t& Date);
bool IsDate(const std::string& Text);

// 'HH:MM', then ':SS' when the seconds or milliseconds are not 0, then
// '.ZZZZ' (milliseconds padded to four digits) when the milliseconds are not
// 0: 09:05:07.120 is '09:05:07.0120'. Time is 0 .. 86399999.
std::string TimeToStr(int32_t Time);
// 'H[:M[:S[.Z]]]' with an optional blank and "AM" or "PM" (any case) after
// the minutes or later fields. Each part is IsInteger allowing a sign, empty
// parts count 0 (the empty text is 00:00), the milliseconds are a whole
// number ('.5' is 5 ms, '.0250' 250 ms). PM adds 12 to hours other than 12,
// AM makes hour 12 0; the fields must then encode by EncodeTime.
bool StrToTime(const std::string& Text, int32_t& Time);
bool IsTime(const std::string& Text);

// The date form, one blank, the time form.
std::string TimeStampToStr(int64_t TimeStamp);
// A valid date up to the first blank, then optionally a valid time.
bool StrToTimeStamp(const std::string& Text, int64_t& TimeStamp);
bool IsTimeStamp(const std::string& Text);

// ---- Intervals ----
// A negative value is written with "-" before its leading field and the
// lower fields unsigned; that "-" makes the whole text negative when read, so
// that a negative value whose leading field is 0 keeps its sign ('-0-06',
// '-0:30'). Subtypes other than the interval subtypes give the empty text and
// read as false.

// MONTH: the months; YEAR: the whole years; YEAR TO MONTH: years, "-" and
// the months in two digits ('1-06', '-2-03').
std::string YearMonthIntervalToStr(int32_t Value, TVXLDataSubTypeCode SubType);
// MONTH and YEAR: one integer with an optional sign; YEAR TO MONTH: an
// optional "-", the years up to the next "-", then the months (unsigned; not
// bounded by 12). The value must fit 32 bits. The empty text is false.
bool StrToYearMonthInterval(const std::string& Text, TVXLDataSubTypeCode SubType, int32_t& Value);
bool IsYearMonthInterval(const std::string& Text, TVXLDataSubTypeCode SubType);

// The subtype's fields, leading field signed and unpadded, lower fields
// unsigned: a blank after the days, ":" before minutes and seconds, "."
// before milliseconds; hours after days unpadded, minutes and seconds two
// digits, milliseconds four. DAY TO MSECOND -90061001 is '-1 1:01:01.0001';
// HOUR TO MINUTE is 'H:MM', MSECOND 'Z'.
std::string DayTimeIntervalToStr(TVXLDataSubTypeCode SubType, int64_t Value);
// The text split by the same separators; the leading field an integer with an
// optional sign (64-bit), every lower field an unsigned 32-bit integer that
// may exceed its usual range ('0 25:00' is 25 hours). The value must fit 64
// bits.
bool StrToDayTimeInterval(const std::string& Text, TVXLDataSubTypeCode SubType, int64_t& Value);
bool IsDayTimeInterval(const std::string& Text, TVXLDataSubTypeCode SubType);

}  // namespace vxl
