/*
 * Converts between calendar fields and plain counts, and does interval arithmetic on the counts. A
 * date is a day number with 0001-01-01 as 1, a time is milliseconds since midnight, and a
 * timestamp is the day number times the milliseconds of a day plus the time. Calendar work rests
 * on GeneralDayNumber and its inverse GeneralDecode. Intervals are split by their subtype, summed
 * in 128 bits, and then saturated, wrapped or answered with 0 when out of range. The Current
 * functions read one shared clock, whose mutex guards its cached second and its fixed values.
 */
#include "foundation/vxldatetime.h"

#include <time.h>

#include <cmath>
#include <limits>

namespace vxl {

namespace {

using Wide = __int128;  // intermediate sums of 64-bit fields never overflow it

// A 400-year cycle has 97 leap days (400 * 365 + 97), its first three centuries have 24 each, and
// a regular four-year span has one.
constexpr int32_t DaysPer400Years = 146097;
constexpr int32_t DaysPer100Years = 36524;
constexpr int32_t DaysPer4Years = 1461;

// C++ division truncates toward zero, which would put negative values in the wrong period: -1 / 12
// is 0, but FloorDiv(-1, 12) is -1.
int64_t FloorDiv(int64_t A, int64_t B) {  // B > 0
  const int64_t Q = A / B;
  return (A % B != 0 && A < 0) ? Q - 1 : Q;
}

// The result lies in 0..B-1 even for negative A: FloorMod(-1, 12) is 11.
int64_t FloorMod(int64_t A, int64_t B) { return A - FloorDiv(A, B) * B; }

Wide FloorDivWide(Wide A, int64_t B) {  // B > 0
  const Wide Q = A / B;
  return (A % B != 0 && A < 0) ? Q - 1 : Q;
}

int64_t SaturateInt64(Wide V) {
  if (V > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (V < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(V);
}

int32_t SaturateInt32(Wide V) {
  if (V > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (V < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(V);
}

bool LeapYear(int64_t Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

// Day number of Year-Month-Day for any year, month and day: the month is
// brought into 1..12 first and the day counts on from the month's start, so
// (2024, 2, 31) is the day number of 2024-03-02. Years before 1 count
// backward on the same calendar.
int64_t GeneralDayNumber(int64_t Year, int64_t Month, int64_t Day) {
  // Month 14 of 2023 becomes month 2 of 2024, and month 0 becomes December of the year before.
  // Year must be adjusted first, because the next line overwrites Month.
  Year += FloorDiv(Month - 1, 12);
  Month = FloorMod(Month - 1, 12) + 1;
  const int64_t Y = Year - 1;
  // Days of the Y full years before Year, with their leap days. For 2024, Y is 2023: 738395 + 505
  // - 20 + 5 = 738885, so 1 January 2024 is day 738886.
  int64_t N = Y * 365 + FloorDiv(Y, 4) - FloorDiv(Y, 100) + FloorDiv(Y, 400);
  // Chosen by the adjusted year, so a month carried into a leap year gets a 29-day February.
  const uint16_t* Lengths = MonthDays[LeapYear(Year) ? 1 : 0];
  for (int64_t M = 1; M < Month; ++M) N += Lengths[M - 1];
  return N + Day;
}

struct WideDate {
  int64_t Year, Month, Day;
};

// Any day number to its calendar date; day numbers below 1 give years
// below 1.
WideDate GeneralDecode(int64_t N) {
  // Counting from 0 makes the divisions below fall on period boundaries. Floor division leaves R
  // in 0..146096 even for days before year 1.
  int64_t R = N - 1;
  const int64_t Cycles = FloorDiv(R, DaysPer400Years);
  R -= Cycles * DaysPer400Years;
  int64_t Year = 1 + Cycles * 400;
  int64_t C = R / DaysPer100Years;
  R %= DaysPer100Years;
  // The last century of a cycle is one day longer than the others. On the cycle's last day R is
  // 146096, which divides to 4; that day belongs to the fourth century, so C goes back to 3 and R
  // becomes 36524.
  if (C == 4) {
    C = 3;
    R += DaysPer100Years;
  }
  Year += C * 100;
  // No correction is needed here: R is at most 36524, which gives 24.
  const int64_t F = R / DaysPer4Years;
  R %= DaysPer4Years;
  Year += F * 4;
  int64_t Y = R / 365;
  R %= 365;
  // The same for the leap day that ends a four-year span: R of 1460 divides to 4, and is put back
  // as day 365 (from 0) of the fourth year, 31 December.
  if (Y == 4) {
    Y = 3;
    R += 365;
  }
  Year += Y;
  const uint16_t* Lengths = MonthDays[LeapYear(Year) ? 1 : 0];
  int64_t Month = 1;
  // Ends within twelve months, since R is below the length of the year. R counts from 0, hence the
  // + 1 in the result.
  while (Lengths[Month - 1] <= R) {
    R -= Lengths[Month - 1];
    ++Month;
  }
  return {Year, Month, R + 1};
}

TVXLDateParts ToDateParts(const WideDate& D) {
  return {SaturateInt32(D.Year), static_cast<int32_t>(D.Month), static_cast<int32_t>(D.Day)};
}

// The value decoded at SubType and encoded again: what lies below the
// subtype's last field is dropped. Never larger in magnitude than Value.
int32_t ReencodeYearMonth(TVXLDataSubTypeCode SubType, int32_t Value) {
  return EncodeYearMonthInterval(DecodeYearMonthInterval(Value, SubType));
}

int64_t ReencodeDayTime(TVXLDataSubTypeCode SubType, int64_t Value) {
  return EncodeDayTimeInterval(DecodeDayTimeInterval(SubType, Value));
}

// Date moved by Sign times the year-month interval; a day beyond the end of
// the resulting month becomes its last day. 0 when the date is not valid or
// the result leaves years 1 to 9999.
int32_t ShiftDateByMonths(int32_t Date, int32_t Value, TVXLDataSubTypeCode SubType, int Sign) {
  if (!IsCalendarDay(Date)) return 0;
  const TVXLDateParts D = DecodeDate(Date);
  const TVXLYearMonthParts I = DecodeYearMonthInterval(Value, SubType);
  // The month counts from 0 here so that FloorDiv and FloorMod carry it into the year. January
  // minus one month gives -1, which is December of the previous year.
  int64_t Months = int64_t{D.Month} - 1 + Sign * int64_t{I.Months};
  const int64_t Year = D.Year + Sign * int64_t{I.Years} + FloorDiv(Months, 12);
  Months = FloorMod(Months, 12) + 1;
  // Tested before the year is narrowed to 32 bits below.
  if (Year < 1 || Year > 9999) return 0;
  const int32_t Length = DaysInMonth(static_cast<int32_t>(Year), static_cast<int32_t>(Months));
  // 31 January 2024 plus one month gives 29 February. Taking the month off again gives 29 January,
  // so the shift cannot be undone.
  const int32_t Day = D.Day > Length ? Length : D.Day;
  return static_cast<int32_t>(GeneralDayNumber(Year, Months, Day));
}

int64_t ShiftTimeStampByMonths(int64_t TimeStamp, int32_t Value, TVXLDataSubTypeCode SubType, int Sign) {
  if (!IsCalendarTimeStamp(TimeStamp)) return 0;
  const int32_t Date = ShiftDateByMonths(TimeStampToDate(TimeStamp), Value, SubType, Sign);
  // Without this test a failed shift would return a bare time of day instead of 0.
  if (Date == 0) return 0;
  return DateToTimeStamp(Date) + TimeStampToTime(TimeStamp);
}

// The milliseconds of the interval's hours, minutes, seconds and milliseconds.
Wide TimeOfInterval(const TVXLDayTimeParts& I) {
  // Days are left out on purpose: ShiftTime must ignore them, and the other callers add them
  // separately. Each factor is widened before it is multiplied.
  return Wide{I.Hours} * MSecsPerHour + Wide{I.Minutes} * MSecsPerMinute + Wide{I.Seconds} * MSecsPerSecond +
         I.MSeconds;
}

// Adding the interval's fields to the timestamp's and carrying them through
// the calendar comes to adding the milliseconds, as long as the result stays
// in years 1 to 9999.
int64_t ShiftTimeStamp(TVXLDataSubTypeCode SubType, int64_t Value, int64_t TimeStamp, int Sign) {
  if (!IsCalendarTimeStamp(TimeStamp)) return 0;
  const TVXLDayTimeParts I = DecodeDayTimeInterval(SubType, Value);
  const Wide Total = Wide{TimeStamp} + Sign * (Wide{I.Days} * MSecsPerDay + TimeOfInterval(I));
  // Tested on the 128-bit total, so the cast below cannot cut off a sum that left the 64-bit
  // range.
  if (FloorDivWide(Total, MSecsPerDay) < 1 || FloorDivWide(Total, MSecsPerDay) > MaxDayNumber) return 0;
  return static_cast<int64_t>(Total);
}

int32_t ShiftTime(int32_t Time, TVXLDataSubTypeCode SubType, int64_t Value, int Sign) {
  const Wide Total = Wide{Time} + Sign * TimeOfInterval(DecodeDayTimeInterval(SubType, Value));
  // Wraps around midnight in both directions: 23:30 plus one hour is 88200000 ms, which becomes
  // 1800000 or 00:30, and 00:30 minus one hour becomes 23:30.
  return static_cast<int32_t>(Total - FloorDivWide(Total, MSecsPerDay) * MSecsPerDay);
}

int64_t UnitsBetween(int64_t TimeStamp1, int64_t TimeStamp2, int64_t Unit) {
  // Counts whole units and drops the remainder toward zero: 1500 ms are 1 second and -1500 ms are
  // -1. The result is negative when TimeStamp2 is the earlier one.
  return static_cast<int64_t>((Wide{TimeStamp2} - TimeStamp1) / Unit);
}

}  // namespace

bool IsLeapYear(int32_t Year) { return LeapYear(Year); }

int32_t DaysInMonth(int32_t Year, int32_t Month) {
  if (Month < 1 || Month > 12) return 0;
  return MonthDays[LeapYear(Year) ? 1 : 0][Month - 1];
}

TVXLDateParts DecodeDate(int32_t DayNumber) {
  if (DayNumber < 1) return {};
  return ToDateParts(GeneralDecode(DayNumber));
}

bool EncodeDate(const TVXLDateParts& Parts, int32_t& DayNumber) {
  DayNumber = 0;
  // DaysInMonth answers 0 for a month outside 1..12, so the day test rejects bad months as well.
  if (Parts.Year < 1 || Parts.Year > 9999 || Parts.Day < 1 || Parts.Day > DaysInMonth(Parts.Year, Parts.Month))
    return false;
  DayNumber = static_cast<int32_t>(GeneralDayNumber(Parts.Year, Parts.Month, Parts.Day));
  return true;
}

// Expects 0 up to one day. 45296789 gives 12:34:56.789; a negative time gives negative fields, and
// a day or more gives an hour of 24 or above.
TVXLTimeParts DecodeTime(int32_t Time) {
  TVXLTimeParts P;
  P.Hour = Time / MSecsPerHour;
  Time %= MSecsPerHour;
  P.Minute = Time / MSecsPerMinute;
  Time %= MSecsPerMinute;
  P.Second = Time / MSecsPerSecond;
  P.MSecond = Time % MSecsPerSecond;
  return P;
}

bool EncodeTime(const TVXLTimeParts& Parts, int32_t& Time) {
  // Cleared first, so a rejected time leaves 0 behind, not the caller's old value.
  Time = 0;
  if (Parts.Hour < 0 || Parts.Hour >= 24 || Parts.Minute < 0 || Parts.Minute >= 60 || Parts.Second < 0 ||
      Parts.Second >= 60 || Parts.MSecond < 0 || Parts.MSecond >= 1000)
    return false;
  Time = Parts.Hour * MSecsPerHour + Parts.Minute * MSecsPerMinute + Parts.Second * MSecsPerSecond + Parts.MSecond;
  return true;
}

TVXLTimeStampParts DecodeTimeStamp(int64_t TimeStamp) {
  const TVXLDateParts D = DecodeDate(TimeStampToDate(TimeStamp));
  const TVXLTimeParts T = DecodeTime(TimeStampToTime(TimeStamp));
  return {D.Year, D.Month, D.Day, T.Hour, T.Minute, T.Second, T.MSecond};
}

bool EncodeTimeStamp(const TVXLTimeStampParts& Parts, int64_t& TimeStamp) {
  TimeStamp = 0;
  int32_t Date = 0, Time = 0;
  // TimeStamp is written only after both halves are valid, so it stays 0 on failure.
  if (!EncodeDate({Parts.Year, Parts.Month, Parts.Day}, Date)) return false;
  if (!EncodeTime({Parts.Hour, Parts.Minute, Parts.Second, Parts.MSecond}, Time)) return false;
  TimeStamp = DateToTimeStamp(Date) + Time;
  return true;
}

TVXLYearMonthParts DecodeYearMonthInterval(int32_t Value, TVXLDataSubTypeCode SubType) {
  TVXLYearMonthParts P;
  // With both fields 14 months split into 1 year and 2 months. Month alone keeps all 14, and year
  // alone keeps 1 year and loses the 2 months. Negative values give fields that are negative or 0.
  if (SubType & SubTypeYear) {
    P.Years = Value / 12;
    Value %= 12;
  }
  if (SubType & SubTypeMonth) P.Months = Value;
  return P;
}

int32_t EncodeYearMonthInterval(const TVXLYearMonthParts& Parts) {
  return SaturateInt32(Wide{Parts.Years} * 12 + Parts.Months);
}

TVXLDayTimeParts DecodeDayTimeInterval(TVXLDataSubTypeCode SubType, int64_t Value) {
  TVXLDayTimeParts P;
  int64_t Rest = Value;
  // Each field of the subtype takes the quotient of what the fields above it
  // left; a field outside the subtype takes nothing.
  auto Take = [&](TVXLDataSubTypeCode Bit, int64_t Unit, int64_t& Field) {
    if (!(SubType & Bit)) return;
    Field = Rest / Unit;
    Rest %= Unit;
  };
  // The order must run from the largest unit down, as each call works on the remainder of the one
  // before. For 90061001 ms with just hours and minutes this gives 25 hours and 1 minute, and the
  // last 1001 ms are dropped.
  Take(SubTypeDay, MSecsPerDay, P.Days);
  Take(SubTypeHour, MSecsPerHour, P.Hours);
  Take(SubTypeMinute, MSecsPerMinute, P.Minutes);
  Take(SubTypeSecond, MSecsPerSecond, P.Seconds);
  Take(SubTypeMSecond, 1, P.MSeconds);
  return P;
}

int64_t EncodeDayTimeInterval(const TVXLDayTimeParts& Parts) {
  return SaturateInt64(Wide{Parts.Days} * MSecsPerDay + TimeOfInterval(Parts));
}

int64_t DateToTimeStamp(int32_t Date) { return int64_t{Date} * MSecsPerDay; }
// Quotient and remainder both truncate toward zero, so a negative timestamp gives a negative or
// zero time. The quotient can exceed 32 bits and is then clamped.
int32_t TimeStampToDate(int64_t TimeStamp) { return SaturateInt32(TimeStamp / MSecsPerDay); }
int32_t TimeStampToTime(int64_t TimeStamp) { return static_cast<int32_t>(TimeStamp % MSecsPerDay); }
int64_t TimeToInt64(int32_t Time) { return Time; }

int32_t DateToMonthCount(int32_t Date) {
  const TVXLDateParts D = DecodeDate(Date);
  // March 2024 gives 2024 * 12 + 2 = 24290. The day does not count, so the result serves for
  // differences between months.
  return D.Year * 12 + D.Month - 1;
}

void NormalizeTimeParts(TVXLTimeParts& Parts) {
  const int64_t Total = int64_t{Parts.Hour} * MSecsPerHour + int64_t{Parts.Minute} * MSecsPerMinute +
                        int64_t{Parts.Second} * MSecsPerSecond + Parts.MSecond;
  // Floor arithmetic borrows from the hour: hour 0 with minute -1 becomes hour -1, minute 59. The
  // hour is not wrapped at 24; NormalizeTimeStampParts carries that into the day.
  const int64_t InHour = FloorMod(Total, MSecsPerHour);
  Parts.Hour = SaturateInt32(FloorDiv(Total, MSecsPerHour));
  Parts.Minute = static_cast<int32_t>(InHour / MSecsPerMinute);
  Parts.Second = static_cast<int32_t>(InHour % MSecsPerMinute / MSecsPerSecond);
  Parts.MSecond = static_cast<int32_t>(InHour % MSecsPerSecond);
}

void NormalizeDateParts(TVXLDateParts& Parts) {
  // Day 0 stands for the last day of the month before: (2024, 3, 0) becomes 2024-02-29.
  Parts = ToDateParts(GeneralDecode(GeneralDayNumber(Parts.Year, Parts.Month, Parts.Day)));
}

void NormalizeTimeStampParts(TVXLTimeStampParts& Parts) {
  const int64_t Total = int64_t{Parts.Hour} * MSecsPerHour + int64_t{Parts.Minute} * MSecsPerMinute +
                        int64_t{Parts.Second} * MSecsPerSecond + Parts.MSecond;
  const TVXLTimeParts T = DecodeTime(static_cast<int32_t>(FloorMod(Total, MSecsPerDay)));
  // Whole days in the time fields move to the day before the calendar is applied, so hour 25 on 31
  // December ends at 01:00 on 1 January.
  const int64_t Day = int64_t{Parts.Day} + FloorDiv(Total, MSecsPerDay);
  const TVXLDateParts D = ToDateParts(GeneralDecode(GeneralDayNumber(Parts.Year, Parts.Month, Day)));
  Parts = {D.Year, D.Month, D.Day, T.Hour, T.Minute, T.Second, T.MSecond};
}

int32_t AddYearMonthIntervalToDate(int32_t Date, int32_t Value, TVXLDataSubTypeCode SubType) {
  return ShiftDateByMonths(Date, Value, SubType, 1);
}

int32_t SubtractYearMonthIntervalFromDate(int32_t Date, int32_t Value, TVXLDataSubTypeCode SubType) {
  return ShiftDateByMonths(Date, Value, SubType, -1);
}

int64_t AddYearMonthIntervalToTimeStamp(int32_t Value, TVXLDataSubTypeCode SubType, int64_t TimeStamp) {
  return ShiftTimeStampByMonths(TimeStamp, Value, SubType, 1);
}

int64_t SubtractYearMonthIntervalFromTimeStamp(int32_t Value, TVXLDataSubTypeCode SubType, int64_t TimeStamp) {
  return ShiftTimeStampByMonths(TimeStamp, Value, SubType, -1);
}

// Value and TimeStamp are both 64-bit counts, so swapped arguments would compile.
int64_t AddDayTimeIntervalToTimeStamp(TVXLDataSubTypeCode SubType, int64_t Value, int64_t TimeStamp) {
  return ShiftTimeStamp(SubType, Value, TimeStamp, 1);
}

int64_t SubtractDayTimeIntervalFromTimeStamp(TVXLDataSubTypeCode SubType, int64_t Value, int64_t TimeStamp) {
  return ShiftTimeStamp(SubType, Value, TimeStamp, -1);
}

int32_t AddDayTimeIntervalToTime(int32_t Time, TVXLDataSubTypeCode SubType, int64_t Value) {
  return ShiftTime(Time, SubType, Value, 1);
}

int32_t SubtractDayTimeIntervalFromTime(int32_t Time, TVXLDataSubTypeCode SubType, int64_t Value) {
  return ShiftTime(Time, SubType, Value, -1);
}

int64_t SubtractDates(int32_t Date1, int32_t Date2, TVXLDataSubTypeCode SubType) {
  // The result stays in milliseconds whatever the subtype. Fields outside it are not lost to a
  // smaller one: two days under an hour subtype are 48 hours.
  return ReencodeDayTime(SubType, (int64_t{Date1} - Date2) * MSecsPerDay);
}

int32_t SubtractDatesYearMonth(int32_t Date1, int32_t Date2, TVXLDataSubTypeCode SubType) {
  // Compares months, not elapsed days: 1 February minus 31 January is one month.
  return ReencodeYearMonth(SubType, SaturateInt32(Wide{DateToMonthCount(Date1)} - DateToMonthCount(Date2)));
}

int64_t SubtractTimes(int32_t Time1, int32_t Time2, TVXLDataSubTypeCode SubType) {
  return ReencodeDayTime(SubType, int64_t{Time1} - Time2);
}

int64_t SubtractTimeStamps(TVXLDataSubTypeCode SubType, int64_t TimeStamp1, int64_t TimeStamp2) {
  return ReencodeDayTime(SubType, SaturateInt64(Wide{TimeStamp1} - TimeStamp2));
}

int32_t MultiplyYearMonthInterval(int32_t Value, TVXLDataSubTypeCode SubType, int64_t Factor) {
  // Trimmed to the subtype before and after. For a year-only interval 18 months count as 12, so
  // twice that is 24 months and not 36.
  return ReencodeYearMonth(SubType, SaturateInt32(Wide{ReencodeYearMonth(SubType, Value)} * Factor));
}

int32_t DivideYearMonthInterval(int32_t Value, TVXLDataSubTypeCode SubType, int64_t Divisor) {
  // Division by zero is answered with 0, not an error.
  if (Divisor == 0) return 0;
  // Dividing in 128 bits lets the smallest value over -1 saturate at the largest one instead of
  // overflowing.
  return ReencodeYearMonth(SubType, SaturateInt32(Wide{ReencodeYearMonth(SubType, Value)} / Divisor));
}

int64_t MultiplyDayTimeInterval(TVXLDataSubTypeCode SubType, int64_t Value, int64_t Factor) {
  // Also trimmed on both sides, so milliseconds below the subtype's last field cannot add up to a
  // whole unit through the factor.
  return ReencodeDayTime(SubType, SaturateInt64(Wide{ReencodeDayTime(SubType, Value)} * Factor));
}

int64_t DivideDayTimeInterval(TVXLDataSubTypeCode SubType, int64_t Value, int64_t Divisor) {
  if (Divisor == 0) return 0;
  return ReencodeDayTime(SubType, SaturateInt64(Wide{ReencodeDayTime(SubType, Value)} / Divisor));
}

int64_t SecondsBetween(int64_t TimeStamp1, int64_t TimeStamp2) {
  return UnitsBetween(TimeStamp1, TimeStamp2, MSecsPerSecond);
}
int64_t HoursBetween(int64_t TimeStamp1, int64_t TimeStamp2) {
  return UnitsBetween(TimeStamp1, TimeStamp2, MSecsPerHour);
}
int64_t DaysBetween(int64_t TimeStamp1, int64_t TimeStamp2) {
  return UnitsBetween(TimeStamp1, TimeStamp2, MSecsPerDay);
}
int64_t WeeksBetween(int64_t TimeStamp1, int64_t TimeStamp2) {
  // Full spans of seven days, not calendar weeks: 13 days give 1.
  return UnitsBetween(TimeStamp1, TimeStamp2, int64_t{7} * MSecsPerDay);
}

// Day 1 is a Monday, so from there on the result runs from 1 for Monday to 7 for Sunday.
int32_t DayOfWeek(int32_t Date) { return static_cast<int32_t>((int64_t{Date} - 1) % 7 + 1); }

int32_t DayOfYear(int32_t Date) {
  if (Date < 1) return 0;
  return static_cast<int32_t>(Date - GeneralDayNumber(DecodeDate(Date).Year, 1, 1) + 1);
}

int32_t StartOfISOWeekYear(int32_t Year) {
  const int64_t FirstOfJanuary = GeneralDayNumber(Year, 1, 1);
  const int64_t Weekday = FloorMod(FirstOfJanuary - 1, 7) + 1;  // 1 Monday .. 7 Sunday
  // First Monday on or after 1 January. The ISO year starts with the week that holds 4 January, so
  // a Monday later than the 4th moves back a week. In 2021 1 January is a Friday and the start is
  // 4 January; in 2020 it is a Wednesday, so 6 January moves back to 30 December 2019.
  int64_t Monday = FirstOfJanuary + (8 - Weekday) % 7;
  if (Monday > FirstOfJanuary + 3) Monday -= 7;
  return SaturateInt32(Monday);
}

int32_t WeekOfYear(int32_t Date) {
  if (Date < 1) return 0;
  const int32_t Year = DecodeDate(Date).Year;
  const int32_t Next = StartOfISOWeekYear(Year + 1);
  const int32_t This = StartOfISOWeekYear(Year);
  // Days near New Year may belong to a neighbouring ISO year. 30 December 2024 is already in week
  // 1 of 2025, while 1 January 2021 is day 369 counted from the start of 2020, hence week 53.
  const int64_t Base = Date >= Next ? Next : Date >= This ? This : StartOfISOWeekYear(Year - 1);
  const int64_t N = Date - Base + 1;
  return static_cast<int32_t>((N + 6) / 7);
}

int32_t LastDayOfMonth(int32_t Date) {
  if (Date < 1) return 0;
  const TVXLDateParts D = DecodeDate(Date);
  // In December the month becomes 13, which GeneralDayNumber carries into January of the next
  // year.
  return SaturateInt32(GeneralDayNumber(D.Year, int64_t{D.Month} + 1, 1) - 1);
}

bool IsNthWeekdayOfMonth(int32_t Date, int32_t Which, int32_t Weekday) {
  if (Date < 1 || DayOfWeek(Date) != Weekday) return false;
  const int32_t Day = DecodeDate(Date).Day;
  // Codes 32 to 35 ask for the first to fourth such weekday: days 8 to 14 give 1 and match 33.
  if (Which >= 32 && Which <= 35) return (Day - 1) / 7 == Which - 32;
  // Code 36 asks for the last one: a week later is already past the month. This can be the same
  // day that matches 35.
  if (Which == 36) return Date + 7 > LastDayOfMonth(Date);
  return false;
}

int64_t SystemTimeToTimeStamp(int64_t Seconds, int64_t NanoSeconds, bool UTC) {
  const auto Time = static_cast<time_t>(Seconds);
  tm Broken{};
  if ((UTC ? gmtime_r(&Time, &Broken) : localtime_r(&Time, &Broken)) == nullptr) return 0;
  TVXLTimeStampParts P;
  P.Year = Broken.tm_year + 1900;
  P.Month = Broken.tm_mon + 1;
  P.Day = Broken.tm_mday;
  P.Hour = Broken.tm_hour;
  P.Minute = Broken.tm_min;
  // The C library may report second 60 for a leap second, which EncodeTime would reject.
  P.Second = Broken.tm_sec > 59 ? 59 : Broken.tm_sec;
  P.MSecond = static_cast<int32_t>(NanoSeconds / 1000000);
  int64_t TimeStamp = 0;
  return EncodeTimeStamp(P, TimeStamp) ? TimeStamp : 0;
}

int64_t TVXLClock::Now(bool UTC) {
  std::lock_guard<std::mutex> Guard(Lock_);
  if (Fixed_) return UTC ? FixedUTC_ : FixedLocal_;
  timespec Spec{};
  clock_gettime(CLOCK_REALTIME, &Spec);
  const int K = UTC ? 1 : 0;
  // The calendar conversion is kept for the current second, separately for local time and UTC, and
  // later calls within it just add milliseconds. Negative seconds are converted every time,
  // because -1 marks an empty slot.
  if (Spec.tv_sec != Second_[K] || Spec.tv_sec < 0) {
    // A failed conversion is not kept: 0 is answered again next time.
    SecondStamp_[K] = SystemTimeToTimeStamp(Spec.tv_sec, 0, UTC);
    Second_[K] = SecondStamp_[K] != 0 ? static_cast<int64_t>(Spec.tv_sec) : -1;
    if (SecondStamp_[K] == 0) return 0;
  }
  return SecondStamp_[K] + Spec.tv_nsec / 1000000;
}

void TVXLClock::Fix(int64_t LocalTimeStamp, int64_t UTCTimeStamp) {
  std::lock_guard<std::mutex> Guard(Lock_);
  Fixed_ = true;
  // Both values change under the lock, so Now cannot see a mix of old and new ones.
  FixedLocal_ = LocalTimeStamp;
  FixedUTC_ = UTCTimeStamp;
}

void TVXLClock::Release() {
  std::lock_guard<std::mutex> Guard(Lock_);
  Fixed_ = false;
}

TVXLClock& VXLClock() {
  static TVXLClock* Clock = new TVXLClock;  // never freed: used until the process ends
  return *Clock;
}

// Date and time read the clock separately, so a pair of calls around midnight may not fit
// together. Split one CurrentTimeStamp when both are needed.
int32_t CurrentDate(bool UTC) { return TimeStampToDate(VXLClock().Now(UTC)); }
int32_t CurrentTime(bool UTC) { return TimeStampToTime(VXLClock().Now(UTC)); }
int64_t CurrentTimeStamp(bool UTC) { return VXLClock().Now(UTC); }
int32_t CurrentYear() { return DecodeDate(CurrentDate(false)).Year; }

int64_t DateTimeToTimeStamp(double DateTime) {
  if (!std::isfinite(DateTime)) return 0;
  // Rounded to milliseconds before the split, so a fraction just short of a full day carries into
  // the next day instead of giving a time of 24:00.
  const long double Ms = std::nearbyint(std::fabs(static_cast<long double>(DateTime)) * MSecsPerDay);
  if (Ms > static_cast<long double>(MaxDayNumber) * MSecsPerDay) return 0;  // beyond any valid day
  const int64_t Total = static_cast<int64_t>(Ms);
  const int64_t Days = Total / MSecsPerDay;
  // The fraction is a time of day counted forward even for negative values: -1.25 is the day
  // before the base day at 06:00, not 18:00 two days before.
  const int64_t Date = DateTime < 0 ? DateTimeDayDelta - Days : DateTimeDayDelta + Days;
  if (!IsCalendarDay(Date)) return 0;
  return Date * MSecsPerDay + Total % MSecsPerDay;
}

int32_t DateTimeToDate(double DateTime) { return TimeStampToDate(DateTimeToTimeStamp(DateTime)); }
int32_t DateTimeToTime(double DateTime) { return TimeStampToTime(DateTimeToTimeStamp(DateTime)); }

double TimeStampToDateTime(int64_t TimeStamp) {
  int64_t Date = TimeStamp / MSecsPerDay;
  const int64_t Time = TimeStamp % MSecsPerDay;
  // A timestamp without a date is a bare time and goes on the base day, so 06:00 alone gives 0.25.
  if (Date == 0) Date = DateTimeDayDelta;
  const long double Days = static_cast<long double>(Date - DateTimeDayDelta);
  const long double Fraction = static_cast<long double>(Time < 0 ? -Time : Time) / MSecsPerDay;
  // Before the base day the fraction is subtracted, matching DateTimeToTimeStamp: one day before
  // at 06:00 gives -1.25.
  return static_cast<double>(Days >= 0 ? Days + Fraction : Days - Fraction);
}

double DateToDateTime(int32_t Date) { return static_cast<double>(int64_t{Date} - DateTimeDayDelta); }
double TimeToDateTime(int32_t Time) { return static_cast<double>(static_cast<long double>(Time) / MSecsPerDay); }

}  // namespace vxl
