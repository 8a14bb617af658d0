// User-given formats for the text files that tables are imported from and
// exported to: date and time format strings, AM/PM designators, the decimal
// character and the Boolean words.
//
// A format string is checked once, when it is parsed (a bad one raises
// EVXLException 1400 "Error in the format string <format> (<reason>)"); the
// parsed record then converts values to and from text. Readers report text
// that does not match by their result flag; the number readers raise
// EVXLPlatformError on bad text.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "foundation/vxltype.h"

namespace vxl {

inline constexpr int32_t FormatStringErrorCode = 1400;

// Date formats use the letters d, m and y (either case); every other
// character is a literal. A component is a maximal run of format letters,
// so 'yyyymmdd' is a single (rejected) component.
struct TVXLDateFormat {
  // The components in order of appearance, upper-cased: "YYYY" (or "YYY"),
  // "YY", "MM", "M", "DD", "D".
  std::array<std::string, 3> Components;
  // The format with each component replaced by "%" and its letter ("%Y",
  // "%M", "%D"); a literal "%" is written "%%".
  std::string Template;
};

// Time formats use h (hour), m (minute), s (second), z (millisecond) and n
// (the AM/PM designator), in either case.
struct TVXLTimeFormat {
  // Up to five components in order of appearance: "HH", "H", "MM", "M",
  // "SS", "S", "ZZZ", "Z", "N"; absent ones are empty.
  std::array<std::string, 5> Components;
  std::string Template;  // "%H", "%M", "%S", "%Z", "%N"; "%%" for "%"
  std::string AMString;
  std::string PMString;
};

// Parse and check a format. All three date components must be present, each
// D or DD, M or MM, or two to four Y; the hour and minute components of a
// time must be present, each component H/HH, M/MM, S/SS, Z/ZZZ or N. Which
// component stands where is not checked. Raises 1400.
TVXLDateFormat ParseDateFormat(const std::string& Format);
TVXLTimeFormat ParseTimeFormat(const std::string& Format, const std::string& AMString,
                               const std::string& PMString);

// "YYYY" the year unpadded, "YY" its last two digits, "MM" and "DD" two
// digits, "M" and "D" unpadded. "YYY" stands for the full year, written and
// read as "YYYY", so that a format the check accepts also works.
std::string DateToStrFmt(int32_t Date, const TVXLDateFormat& Fmt);
// Literals must match exactly; each component reads the longest run of
// digits (at least one). "YY" places the year in the hundred years starting
// 50 years before the current one. The fields read must form a valid date;
// text beyond the template is ignored.
bool StrToDateFmt(const std::string& Text, const TVXLDateFormat& Fmt, int32_t& Date);

// With an "N" component the hour is on a 12-hour clock (0 is 12 AM, 12 is
// 12 PM) and "N" writes PMString or AMString. "HH", "MM", "SS" two digits,
// "ZZZ" three; "H", "M", "S", "Z" unpadded.
std::string TimeToStrFmt(int32_t Time, const TVXLTimeFormat& Fmt);
// As StrToDateFmt; "N" reads a run of the letters a, m, p that must equal
// AMString or PMString (any case, trailing blanks ignored) and adjusts the
// hour read before it. Fields the text stops short of are 0.
bool StrToTimeFmt(const std::string& Text, const TVXLTimeFormat& Fmt, int32_t& Time);

// Date text, one blank, time text.
std::string TimeStampToStrFmt(const TVXLDateFormat& DateFmt, const TVXLTimeFormat& TimeFmt, int64_t TimeStamp);
// The text up to the first blank by DateFmt, the rest by TimeFmt; both must
// succeed.
bool StrToTimeStampFmt(const std::string& Text, const TVXLDateFormat& DateFmt, const TVXLTimeFormat& TimeFmt,
                       int64_t& TimeStamp);

// Numbers with DecimalChar as the decimal point (no digit grouping). The
// readers take only DecimalChar as the point and raise EVXLPlatformError on
// bad text; DECIMAL values are rounded to four places.
std::string FloatToStrDec(char DecimalChar, double Value);
double StrToFloatDec(const std::string& Text, char DecimalChar);
std::string CurrencyToStrDec(char DecimalChar, Decimal Value);
Decimal StrToCurrencyDec(const std::string& Text, char DecimalChar);

std::string BoolToStrFmt(bool Value, const std::string& TrueString, const std::string& FalseString);
// True exactly when Text equals TrueString (any case, trailing blanks
// ignored); every other text is false.
bool StrToBoolFmt(const std::string& Text, const std::string& TrueString);

}  // namespace vxl
