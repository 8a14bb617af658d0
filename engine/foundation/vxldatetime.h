// Calendar and interval arithmetic on the engine's integer encodings of
// dates, times, timestamps and intervals. The calendar is the engine's own:
// proleptic Gregorian, years 1 to 9999.
//
//   date                 int32 day number, 0001-01-01 is day 1 (a Monday);
//                        0 and below mean no valid date
//   time                 int32 milliseconds since midnight, 0 .. 86399999
//   timestamp            int64 day number * 86400000 + milliseconds of the day
//   year-month interval  int32 count of months
//   day-time interval    int64 count of milliseconds
//
// All div and mod of signed values truncate toward zero, the remainder taking
// the sign of the dividend. Nothing here raises: an operation whose result
// falls outside years 1 to 9999 yields 0, and interval results beyond their
// integer width saturate at its ends.
#pragma once

#include <cstdint>
#include <mutex>

namespace vxl {

// Interval subtypes. Year-month: bit 4 YEAR, bit 2 MONTH. Day-time: a run of
// the bits DAY 128, HOUR 64, MINUTE 32, SECOND 16, MSECOND 8.
using TVXLDataSubTypeCode = int32_t;

inline constexpr TVXLDataSubTypeCode SubTypeMonth = 2;
inline constexpr TVXLDataSubTypeCode SubTypeYear = 4;
inline constexpr TVXLDataSubTypeCode SubTypeYearToMonth = 6;

inline constexpr TVXLDataSubTypeCode SubTypeMSecond = 8;
inline constexpr TVXLDataSubTypeCode SubTypeSecond = 16;
inline constexpr TVXLDataSubTypeCode SubTypeSecondToMSecond = 24;
inline constexpr TVXLDataSubTypeCode SubTypeMinute = 32;
inline constexpr TVXLDataSubTypeCode SubTypeMinuteToSecond = 48;
inline constexpr TVXLDataSubTypeCode SubTypeMinuteToMSecond = 56;
inline constexpr TVXLDataSubTypeCode SubTypeHour = 64;
inline constexpr TVXLDataSubTypeCode SubTypeHourToMinute = 96;
inline constexpr TVXLDataSubTypeCode SubTypeHourToSecond = 112;
inline constexpr TVXLDataSubTypeCode SubTypeHourToMSecond = 120;
inline constexpr TVXLDataSubTypeCode SubTypeDay = 128;
inline constexpr TVXLDataSubTypeCode SubTypeDayToHour = 192;
inline constexpr TVXLDataSubTypeCode SubTypeDayToMinute = 224;
inline constexpr TVXLDataSubTypeCode SubTypeDayToSecond = 240;
inline constexpr TVXLDataSubTypeCode SubTypeDayToMSecond = 248;

inline constexpr int32_t MSecsPerSecond = 1000;
inline constexpr int32_t MSecsPerMinute = 60000;
inline constexpr int32_t MSecsPerHour = 3600000;
inline constexpr int32_t MSecsPerDay = 86400000;
inline constexpr int32_t MaxDayNumber = 3652059;  // 9999-12-31
// Day number of 1899-12-30, day 0 of the dataset layer's date-time value.
inline constexpr int32_t DateTimeDayDelta = 693594;

// A day number of the calendar, 0001-01-01 (day 1) to 9999-12-31.
inline constexpr bool IsCalendarDay(int64_t Day) { return Day >= 1 && Day <= MaxDayNumber; }
// A timestamp (milliseconds from the start of day 0) on a calendar day.
inline constexpr bool IsCalendarTimeStamp(int64_t TimeStamp) { return IsCalendarDay(TimeStamp / MSecsPerDay); }
// A time of day: milliseconds from midnight, 00:00:00.000 to 23:59:59.999.
inline constexpr bool IsTimeOfDay(int64_t Time) { return Time >= 0 && Time < MSecsPerDay; }

struct TVXLDateParts {
  int32_t Year = 0, Month = 0, Day = 0;
};

struct TVXLTimeParts {
  int32_t Hour = 0, Minute = 0, Second = 0, MSecond = 0;
};

struct TVXLTimeStampParts {
  int32_t Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, MSecond = 0;
};

struct TVXLYearMonthParts {
  int32_t Years = 0, Months = 0;
};

// Days is 64-bit like the other fields, so that any 64-bit interval decodes
// at subtype DAY without loss.
struct TVXLDayTimeParts {
  int64_t Days = 0, Hours = 0, Minutes = 0, Seconds = 0, MSeconds = 0;
};

// Month lengths: row 0 common years, row 1 leap years.
inline constexpr uint16_t MonthDays[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// Divisible by 4 and not by 100, or divisible by 400.
bool IsLeapYear(int32_t Year);
// Month 1..12; 0 for any other month.
int32_t DaysInMonth(int32_t Year, int32_t Month);

// ---- Encoding and decoding ----

// Day number 1 and above to year, month, day; 0 or below gives 0, 0, 0.
TVXLDateParts DecodeDate(int32_t DayNumber);
// False (and DayNumber 0) unless 1 <= Year <= 9999, 1 <= Month <= 12 and
// 1 <= Day <= the month's length.
bool EncodeDate(const TVXLDateParts& Parts, int32_t& DayNumber);

// Hour = Time div 3600000, not reduced modulo 24.
TVXLTimeParts DecodeTime(int32_t Time);
// False (and Time 0) unless 0 <= Hour < 24, Minute and Second < 60 and
// MSecond < 1000, none negative.
bool EncodeTime(const TVXLTimeParts& Parts, int32_t& Time);

TVXLTimeStampParts DecodeTimeStamp(int64_t TimeStamp);
// False (and TimeStamp 0) unless both the date and the time encode.
bool EncodeTimeStamp(const TVXLTimeStampParts& Parts, int64_t& TimeStamp);

// The fields of the subtype: YEAR takes Value div 12, MONTH what remains (all
// of Value when YEAR is absent); fields outside the subtype are 0.
TVXLYearMonthParts DecodeYearMonthInterval(int32_t Value, TVXLDataSubTypeCode SubType);
// Years * 12 + Months.
int32_t EncodeYearMonthInterval(const TVXLYearMonthParts& Parts);

// The leading field of the subtype takes the whole quotient, each further
// field of the subtype the quotient of what remains; what lies below the
// subtype's last field is dropped and fields outside it are 0. A negative
// value gives negative fields throughout. 90061001 ms at DAY TO MSECOND is
// 1 day 1:01:01.001, at HOUR TO MINUTE 25 hours 1 minute, at MINUTE 1501.
TVXLDayTimeParts DecodeDayTimeInterval(TVXLDataSubTypeCode SubType, int64_t Value);
// Days * 86400000 + Hours * 3600000 + Minutes * 60000 + Seconds * 1000 + MSeconds.
int64_t EncodeDayTimeInterval(const TVXLDayTimeParts& Parts);

int64_t DateToTimeStamp(int32_t Date);
int32_t TimeStampToDate(int64_t TimeStamp);  // TimeStamp div 86400000
int32_t TimeStampToTime(int64_t TimeStamp);  // TimeStamp mod 86400000
int64_t TimeToInt64(int32_t Time);
// Year * 12 + Month - 1 of the decoded date.
int32_t DateToMonthCount(int32_t Date);

// ---- Normalisation ----
// Each carries overflowing fields into the next larger one and borrows for
// negative ones, exactly as stepping one unit at a time would.

// MSecond 0..999, Second and Minute 0..59; Hour is not bounded.
void NormalizeTimeParts(TVXLTimeParts& Parts);
// Month 1..12, then Day into the month's length, stepping through the months
// (so (2024, 2, 31) becomes 2024-03-02 and (2024, 3, 0) 2024-02-29).
void NormalizeDateParts(TVXLDateParts& Parts);
// The time fields with Hour 0..23 (whole days carry into Day), then the date.
void NormalizeTimeStampParts(TVXLTimeStampParts& Parts);

// ---- Arithmetic ----
// Moving a date or timestamp that holds no valid date gives 0.

// Years and months added to the date. A day beyond the end of the resulting
// month becomes the month's last day (2024-01-31 plus one month is 2024-02-29).
int32_t AddYearMonthIntervalToDate(int32_t Date, int32_t Value, TVXLDataSubTypeCode SubType);
int32_t SubtractYearMonthIntervalFromDate(int32_t Date, int32_t Value, TVXLDataSubTypeCode SubType);
// As for a date; the time of day is unchanged.
int64_t AddYearMonthIntervalToTimeStamp(int32_t Value, TVXLDataSubTypeCode SubType, int64_t TimeStamp);
int64_t SubtractYearMonthIntervalFromTimeStamp(int32_t Value, TVXLDataSubTypeCode SubType, int64_t TimeStamp);

// The interval's fields (as decoded at SubType) added to the timestamp's,
// carried through the calendar; every field in full width.
int64_t AddDayTimeIntervalToTimeStamp(TVXLDataSubTypeCode SubType, int64_t Value, int64_t TimeStamp);
int64_t SubtractDayTimeIntervalFromTimeStamp(TVXLDataSubTypeCode SubType, int64_t Value, int64_t TimeStamp);

// The interval's hours, minutes, seconds and milliseconds added to the time;
// the result wraps around midnight (23:30 plus 45 minutes is 00:15), so the
// interval's days have no effect.
int32_t AddDayTimeIntervalToTime(int32_t Time, TVXLDataSubTypeCode SubType, int64_t Value);
int32_t SubtractDayTimeIntervalFromTime(int32_t Time, TVXLDataSubTypeCode SubType, int64_t Value);

// Differences, each re-encoded at SubType: decoded with the subtype's fields
// (dropping what lies below its last field) and encoded again, so 90 minutes
// taken at HOUR give 1 hour.
int64_t SubtractDates(int32_t Date1, int32_t Date2, TVXLDataSubTypeCode SubType);
// Whole months between the months of the dates (their days play no part).
int32_t SubtractDatesYearMonth(int32_t Date1, int32_t Date2, TVXLDataSubTypeCode SubType);
int64_t SubtractTimes(int32_t Time1, int32_t Time2, TVXLDataSubTypeCode SubType);
int64_t SubtractTimeStamps(TVXLDataSubTypeCode SubType, int64_t TimeStamp1, int64_t TimeStamp2);

// The interval, taken at SubType, multiplied by Factor or divided (toward
// zero) by Divisor, and re-encoded at SubType. For the single-field subtypes
// this is the field times Factor (or div Divisor); a multi-field subtype
// scales the whole value (DAY TO HOUR 25 hours div 2 is 12 hours). A zero
// Divisor gives 0 (callers guard it; this only keeps the call defined).
int32_t MultiplyYearMonthInterval(int32_t Value, TVXLDataSubTypeCode SubType, int64_t Factor);
int32_t DivideYearMonthInterval(int32_t Value, TVXLDataSubTypeCode SubType, int64_t Divisor);
int64_t MultiplyDayTimeInterval(TVXLDataSubTypeCode SubType, int64_t Value, int64_t Factor);
int64_t DivideDayTimeInterval(TVXLDataSubTypeCode SubType, int64_t Value, int64_t Divisor);

// (TimeStamp2 - TimeStamp1) div the unit, in whole units.
int64_t SecondsBetween(int64_t TimeStamp1, int64_t TimeStamp2);
int64_t HoursBetween(int64_t TimeStamp1, int64_t TimeStamp2);
int64_t DaysBetween(int64_t TimeStamp1, int64_t TimeStamp2);
int64_t WeeksBetween(int64_t TimeStamp1, int64_t TimeStamp2);

// ---- Calendar queries ----

// Monday 1 to Sunday 7.
int32_t DayOfWeek(int32_t Date);
// 1 for 1 January; 0 for no valid date.
int32_t DayOfYear(int32_t Date);
// Day number of the Monday that starts ISO week 1 of Year (the Monday on or
// before 4 January); may lie in the year before. Defined for any year, so the
// neighbours of years 1 and 9999 answer too.
int32_t StartOfISOWeekYear(int32_t Year);
// ISO 8601 week number, 1 to 53; 0 for no valid date.
int32_t WeekOfYear(int32_t Date);
// The last day of Date's month; 0 for no valid date.
int32_t LastDayOfMonth(int32_t Date);
// Which 32, 33, 34, 35: Date is the first, second, third or fourth day of its
// month falling on Weekday (1 Monday to 7 Sunday); 36: the last such day.
// Any other Which gives false.
bool IsNthWeekdayOfMonth(int32_t Date, int32_t Which, int32_t Weekday);

// ---- Current date and time ----

// The local (or UTC) timestamp of a system time given in seconds and
// nanoseconds since the Unix epoch; 0 when it falls outside years 1 to 9999.
// A leap second stays in its minute.
int64_t SystemTimeToTimeStamp(int64_t Seconds, int64_t NanoSeconds, bool UTC);

// The process's source of the current time. It reads the system clock
// (clock_gettime, broken down by localtime_r or gmtime_r) unless a test has
// fixed it. Safe to use from any thread.
class TVXLClock {
 public:
  // The current local or UTC timestamp; 0 when the system's date is outside
  // years 1 to 9999.
  int64_t Now(bool UTC);
  // Fixes the answers of Now until Release.
  void Fix(int64_t LocalTimeStamp, int64_t UTCTimeStamp);
  void Release();

 private:
  std::mutex Lock_;
  bool Fixed_ = false;
  int64_t FixedLocal_ = 0;
  int64_t FixedUTC_ = 0;
  // The timestamp of the start of the second last converted, local and
  // UTC (Second_ -1: none): a call within the same second adds its
  // milliseconds instead of breaking the time down again.
  int64_t Second_[2] = {-1, -1};
  int64_t SecondStamp_[2] = {0, 0};
};

// The one clock of the process.
TVXLClock& VXLClock();

int32_t CurrentDate(bool UTC);
int32_t CurrentTime(bool UTC);
int64_t CurrentTimeStamp(bool UTC);
// The year of the local date.
int32_t CurrentYear();

// ---- The dataset layer's date-time value ----
// A double counting days since 1899-12-30; the fraction is the time of day,
// taken by its absolute value for days before 1899-12-30 (-1.25 is
// 1899-12-29 06:00). Conversions to it never fail; conversions from it give
// 0 for a value outside years 1 to 9999 or not a number.

int64_t DateTimeToTimeStamp(double DateTime);
int32_t DateTimeToDate(double DateTime);
int32_t DateTimeToTime(double DateTime);
// A timestamp with day part 0 (a pure time) is placed on 1899-12-30.
double TimeStampToDateTime(int64_t TimeStamp);
double DateToDateTime(int32_t Date);
double TimeToDateTime(int32_t Time);

}  // namespace vxl
