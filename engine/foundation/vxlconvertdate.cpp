// Canonical text forms of dates, times, timestamps and intervals.
#include <string_view>

#include "foundation/vxlconvert.h"
#include "foundation/vxlstring.h"

namespace vxl {

namespace {

// Converts day numbers, times of day, timestamps and intervals to text and back. The writers break
// a value into fields and print them with AppendInt; the readers trim the text, cut it at its
// separators, check each piece as a strict integer and combine the pieces into one number.
// Timestamps are built from the date and time functions, split at the first blank. Day-time
// intervals run on constant tables indexed by field, which the writer and the reader share so that
// their separators agree. Each reader sets its result to 0 before parsing, and nothing is kept
// between calls.
constexpr size_t NotFound = std::string_view::npos;

// Part as a 32-bit integer when IsInteger accepts it.
bool ReadInteger(std::string_view Part, bool AllowNegative, int32_t& Value) {
  int64_t V = 0;
  // IsInteger has already confined the number to 32 bits, so the cast below loses nothing. On
  // failure Value keeps what it held.
  if (!IsInteger(Part, AllowNegative) || !TryStrToInt64(Part, V)) return false;
  Value = static_cast<int32_t>(V);
  return true;
}

// An empty part counts 0; any other must be an integer, a sign allowed.
bool ReadTimePart(std::string_view Part, int32_t& Value) {
  Value = 0;
  return Part.empty() || ReadInteger(Part, true, Value);
}

// The day-time fields from days (0) to milliseconds (4).
constexpr int FieldCount = 5;
// The tables here share one index, and neighbouring entries must be neighbouring units:
// DayTimeFields finds gaps by index alone.
constexpr TVXLDataSubTypeCode FieldBits[FieldCount] = {SubTypeDay, SubTypeHour, SubTypeMinute, SubTypeSecond,
                                                       SubTypeMSecond};
constexpr int64_t FieldUnits[FieldCount] = {MSecsPerDay, MSecsPerHour, MSecsPerMinute, MSecsPerSecond, 1};
// The separator written before a field that is not the leading one, and the
// digits it is padded to.
constexpr char FieldSeparators[FieldCount] = {'\0', ' ', ':', ':', '.'};
constexpr int32_t FieldDigits[FieldCount] = {1, 1, 2, 2, 4};

// The first and last field of a day-time subtype: an unbroken run of the
// field bits and no other bit. False for any other code.
bool DayTimeFields(TVXLDataSubTypeCode SubType, int& First, int& Last) {
  First = -1;
  Last = -1;
  TVXLDataSubTypeCode Covered = 0;
  for (int I = 0; I < FieldCount; ++I) {
    if (!(SubType & FieldBits[I])) continue;
    if (First < 0) First = I;
    if (Last >= 0 && Last != I - 1) return false;  // a gap in the run
    Last = I;
    Covered |= FieldBits[I];
  }
  // A code of 0 leaves First at -1; a code with a bit outside the table differs from Covered. Both
  // are refused.
  return First >= 0 && Covered == SubType;
}

int64_t Magnitude(int64_t V) { return V < 0 ? -V : V; }  // only for fields below the leading one

}  // namespace

// ---- Dates, times and timestamps ----

std::string DateToStr(int32_t Date) {
  if (Date <= 0) return "0000-00-00";
  const TVXLDateParts P = DecodeDate(Date);
  std::string Out;
  Out.reserve(10);
  AppendInt(Out, P.Year, 4);
  Out += '-';
  AppendInt(Out, P.Month, 2);
  Out += '-';
  AppendInt(Out, P.Day, 2);
  return Out;
}

bool StrToDate(const std::string& Text, int32_t& Date) {
  Date = 0;
  const std::string Trimmed = TrimText(Text);
  const std::string_view S = Trimmed;
  const size_t First = S.find('-');
  if (First == NotFound) return false;
  const size_t Second = S.find('-', First + 1);
  if (Second == NotFound) return false;
  TVXLDateParts P;
  // For '2024-3-5' the dashes are at 4 and 6, giving '2024', '3' and '5'. A leading dash leaves
  // the year empty and a third one stays in the day, so both texts fail.
  if (!ReadInteger(S.substr(0, First), false, P.Year) ||
      !ReadInteger(S.substr(First + 1, Second - First - 1), false, P.Month) ||
      !ReadInteger(S.substr(Second + 1), false, P.Day))
    return false;
  return EncodeDate(P, Date);
}

bool IsDate(const std::string& Text) {
  int32_t Date = 0;
  return StrToDate(Text, Date);
}

std::string TimeToStr(int32_t Time) {
  const TVXLTimeParts P = DecodeTime(Time);
  std::string Out;
  Out.reserve(13);
  AppendInt(Out, P.Hour, 2);
  Out += ':';
  AppendInt(Out, P.Minute, 2);
  // Milliseconds force the seconds out even when these are 0, because StrToTime looks for "." only
  // after a second ":".
  if (P.Second != 0 || P.MSecond != 0) {
    Out += ':';
    AppendInt(Out, P.Second, 2);
  }
  if (P.MSecond != 0) {
    Out += '.';
    AppendInt(Out, P.MSecond, 4);
  }
  return Out;
}

bool StrToTime(const std::string& Text, int32_t& Time) {
  Time = 0;
  const std::string Trimmed = TrimText(Text);
  const std::string_view S = Trimmed;
  // Without a ":" the whole text is the hour: '5' is 05:00, while '5 PM' fails as an integer.
  // Parts never assigned stay empty and count 0.
  std::string_view HourPart = S, MinutePart, SecondPart, MSecondPart, Designator;
  const size_t HourEnd = S.find(':');
  if (HourEnd != NotFound) {
    HourPart = S.substr(0, HourEnd);
    std::string_view Rest = S.substr(HourEnd + 1);
    const size_t MinuteEnd = Rest.find(':');
    if (MinuteEnd == NotFound) {
      // 'H:M' with an optional designator after the first blank.
      const size_t Blank = Rest.find(' ');
      MinutePart = Rest.substr(0, Blank);
      if (Blank != NotFound) Designator = Rest.substr(Blank + 1);
    } else {
      MinutePart = Rest.substr(0, MinuteEnd);
      Rest = Rest.substr(MinuteEnd + 1);
      size_t Blank = Rest.find(' ');
      const size_t Point = Rest.find('.');
      // NotFound is the largest size_t, so the comparison also holds when there is no blank. A
      // point after the blank is left in the designator.
      if (Point != NotFound && Point < Blank) {
        SecondPart = Rest.substr(0, Point);
        Rest = Rest.substr(Point + 1);
        // Rest now starts after the point, so the earlier blank position is stale. In
        // '1:02:03.0250 PM' Rest becomes '0250 PM' and the blank is at 4.
        Blank = Rest.find(' ');
        MSecondPart = Rest.substr(0, Blank);
      } else {
        SecondPart = Rest.substr(0, Blank);
      }
      if (Blank != NotFound) Designator = Rest.substr(Blank + 1);
    }
  }

  bool AM = false, PM = false;
  if (!Designator.empty()) {
    AM = SameText(Designator, "AM");
    PM = SameText(Designator, "PM");
    if (!AM && !PM) return false;
  }
  TVXLTimeParts P;
  if (!ReadTimePart(HourPart, P.Hour) || !ReadTimePart(MinutePart, P.Minute) ||
      !ReadTimePart(SecondPart, P.Second) || !ReadTimePart(MSecondPart, P.MSecond))
    return false;
  // 12 PM stays 12, and 0 to 11 become 12 to 23.
  if (PM && P.Hour != 12) {
    if (P.Hour < 0 || P.Hour > 11) return false;  // '-5:00 PM' is no 07:00
    P.Hour += 12;
  }
  if (AM && P.Hour == 12) P.Hour = 0;
  return EncodeTime(P, Time);
}

bool IsTime(const std::string& Text) {
  int32_t Time = 0;
  return StrToTime(Text, Time);
}

std::string TimeStampToStr(int64_t TimeStamp) {
  return DateToStr(TimeStampToDate(TimeStamp)) + ' ' + TimeToStr(TimeStampToTime(TimeStamp));
}

bool StrToTimeStamp(const std::string& Text, int64_t& TimeStamp) {
  TimeStamp = 0;
  const std::string S = TrimText(Text);
  const size_t Blank = S.find(' ');
  const std::string DatePart = S.substr(0, Blank);
  int32_t Date = 0, Time = 0;
  if (DatePart.empty() || !StrToDate(DatePart, Date)) return false;
  // Only the first blank splits, so an "AM" or "PM" stays with the time. StrToTime trims again,
  // which allows several blanks after the date. Without a blank, Time stays 0, midnight.
  if (Blank != std::string::npos && !StrToTime(S.substr(Blank + 1), Time)) return false;
  TimeStamp = DateToTimeStamp(Date) + Time;
  return true;
}

bool IsTimeStamp(const std::string& Text) {
  int64_t TimeStamp = 0;
  return StrToTimeStamp(Text, TimeStamp);
}

// ---- Year-month intervals ----

std::string YearMonthIntervalToStr(int32_t Value, TVXLDataSubTypeCode SubType) {
  std::string Out;
  switch (SubType) {
    case SubTypeMonth:
      AppendInt(Out, Value);
      break;
    case SubTypeYear:
      AppendInt(Out, Value / 12);
      break;
    case SubTypeYearToMonth: {
      // Division truncates toward zero and the remainder takes the value's sign: -30 gives -2 and
      // -6, written '-2-06'. For -6 the years are 0 and print no sign, so the next line adds it.
      const int32_t Years = Value / 12, Months = Value % 12;
      if (Years == 0 && Months < 0) Out += '-';
      AppendInt(Out, Years);
      Out += '-';
      AppendInt(Out, Months < 0 ? -Months : Months, 2);
      break;
    }
    default:
      break;
  }
  return Out;
}

bool StrToYearMonthInterval(const std::string& Text, TVXLDataSubTypeCode SubType, int32_t& Value) {
  Value = 0;
  const std::string Trimmed = TrimText(Text);
  std::string_view S = Trimmed;
  int32_t Number = 0;
  int64_t Months = 0;
  switch (SubType) {
    case SubTypeMonth:
    case SubTypeYear:
      if (!ReadInteger(S, true, Number)) return false;
      Months = SubType == SubTypeYear ? int64_t{Number} * 12 : Number;
      break;
    case SubTypeYearToMonth: {
      const bool Negative = !S.empty() && S.front() == '-';
      // The sign must go before the search, or it would be found as the separator. '-2-03' becomes
      // '2-03', then 2 * 12 + 3 = 27, negated to -27.
      if (Negative) S.remove_prefix(1);
      const size_t Dash = S.find('-');
      int32_t Years = 0;
      if (Dash == NotFound || !ReadInteger(S.substr(0, Dash), false, Years) ||
          !ReadInteger(S.substr(Dash + 1), false, Number))
        return false;
      Months = int64_t{Years} * 12 + Number;
      if (Negative) Months = -Months;
      break;
    }
    default:
      return false;
  }
  // The sum is kept in 64 bits up to this check, so '-178956970-08' still reads as -2147483648,
  // whose magnitude does not fit 32 bits.
  if (Months < INT32_MIN || Months > INT32_MAX) return false;
  Value = static_cast<int32_t>(Months);
  return true;
}

bool IsYearMonthInterval(const std::string& Text, TVXLDataSubTypeCode SubType) {
  int32_t Value = 0;
  return StrToYearMonthInterval(Text, SubType, Value);
}

// ---- Day-time intervals ----

std::string DayTimeIntervalToStr(TVXLDataSubTypeCode SubType, int64_t Value) {
  int First = 0, Last = 0;
  if (!DayTimeFields(SubType, First, Last)) return {};
  const TVXLDayTimeParts P = DecodeDayTimeInterval(SubType, Value);
  const int64_t Fields[FieldCount] = {P.Days, P.Hours, P.Minutes, P.Seconds, P.MSeconds};
  // The decoded fields all carry the value's sign; only a zero leading field
  // cannot show it.
  bool LowerNegative = false;
  for (int I = First + 1; I <= Last; ++I) LowerNegative = LowerNegative || Fields[I] < 0;
  std::string Out;
  // -30 minutes as HOUR TO MINUTE has fields 0 and -30: the sign is added here and the loop below
  // prints 30, giving '-0:30'. A nonzero leading field gets its sign from AppendInt.
  if (Fields[First] == 0 && LowerNegative) Out += '-';
  AppendInt(Out, Fields[First]);
  for (int I = First + 1; I <= Last; ++I) {
    Out += FieldSeparators[I];
    AppendInt(Out, Magnitude(Fields[I]), FieldDigits[I]);
  }
  return Out;
}

bool StrToDayTimeInterval(const std::string& Text, TVXLDataSubTypeCode SubType, int64_t& Value) {
  Value = 0;
  int First = 0, Last = 0;
  if (!DayTimeFields(SubType, First, Last)) return false;
  const std::string Trimmed = TrimText(Text);
  std::string_view Rest = Trimmed;
  int64_t Total = 0;
  bool Negative = false;
  for (int I = First; I <= Last; ++I) {
    std::string_view Part = Rest;
    // Each field but the last ends at the separator of the next one, and a missing separator
    // fails. The last takes all that remains, so a surplus ':4' makes it no integer.
    if (I < Last) {
      const size_t End = Rest.find(FieldSeparators[I + 1]);
      if (End == NotFound) return false;
      Part = Rest.substr(0, End);
      Rest = Rest.substr(End + 1);
    }
    int64_t Field = 0;
    if (I == First) {
      // The leading field in full width, so that every value written reads back.
      if (!TryStrToInt64(Part, Field)) return false;
      // The sign is taken from the text because '-0' parses to 0. Part is not empty here, since
      // TryStrToInt64 refuses empty text.
      Negative = Part.front() == '-';
      if (__builtin_mul_overflow(Field, FieldUnits[I], &Total)) return false;
    } else {
      int32_t Lower = 0;
      if (!ReadInteger(Part, false, Lower)) return false;
      Field = int64_t{Lower} * FieldUnits[I];  // below 2^31 * 3600000: no overflow
      // Lower fields move the total away from zero: '-1 1:01' is -86400000 - 3600000 - 60000 =
      // -90060000. A leading field that fits by itself can still overflow at this step.
      if (Negative ? __builtin_sub_overflow(Total, Field, &Total) : __builtin_add_overflow(Total, Field, &Total))
        return false;
    }
  }
  Value = Total;
  return true;
}

bool IsDayTimeInterval(const std::string& Text, TVXLDataSubTypeCode SubType) {
  int64_t Value = 0;
  return StrToDayTimeInterval(Text, SubType, Value);
}

}  // namespace vxl
