/*
 * Tests the calendar, clock and interval arithmetic. Dates are day numbers starting at 1, times
 * are milliseconds since midnight, and timestamps and day-time intervals are 64-bit millisecond
 * counts; year-month intervals count months. Tables check encoding, normalizing, adding and
 * subtracting at the edges, where results become 0, wrap at midnight or saturate, depending on the
 * type. Whole ranges of days are also compared with the C++ and C library calendars. The clock
 * tests share one process-wide clock, which must be released after it has been fixed.
 */
#include "foundation/vxldatetime.h"

#include <gtest/gtest.h>

#include "foundation/calendar_fixture.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

namespace vxl {
namespace datetime_test {
namespace {

using fixture::D;
using fixture::TS;

constexpr int64_t Int64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t Int64Min = std::numeric_limits<int64_t>::min();
constexpr int32_t Int32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t Int32Min = std::numeric_limits<int32_t>::min();
// These are 64-bit on purpose: products such as 10000 * Day are far beyond 32 bits and would
// overflow in int arithmetic.
constexpr int64_t Hour = MSecsPerHour, Minute = MSecsPerMinute, Day = MSecsPerDay;



// Joins the raw fields without padding or checking, so one comparison covers all of them and a
// failure can also print impossible parts such as 2024-13-1.
std::string Text(const TVXLDateParts& P) {
  return std::to_string(P.Year) + "-" + std::to_string(P.Month) + "-" + std::to_string(P.Day);
}

// Milliseconds are unpadded too: 250 appears as ".250" but 0 as ".0" and 7 would be ".7". Expected
// texts in the tables must follow this form.
std::string Text(const TVXLTimeStampParts& P) {
  return Text(TVXLDateParts{P.Year, P.Month, P.Day}) + " " + std::to_string(P.Hour) + ":" + std::to_string(P.Minute) +
         ":" + std::to_string(P.Second) + "." + std::to_string(P.MSecond);
}

TEST(Calendar, KnownDayNumbers) {
  // The rows sit on the edges of the leap-year cycles: 1461 days are four years, 36524 a century
  // whose last year is no leap year, and 146097 the full 400 years, after which the pattern
  // repeats. 693594 is the day that DateTime value 0.0 stands for further down.
  const struct {
    int32_t DayNumber, Y, M, Dd;
  } Cases[] = {
      {1, 1, 1, 1},           {730120, 2000, 1, 1},    {146097, 400, 12, 31}, {146098, 401, 1, 1},
      {3652059, 9999, 12, 31}, {693594, 1899, 12, 30}, {719163, 1970, 1, 1},  {36524, 100, 12, 31},
      {36525, 101, 1, 1},      {1461, 4, 12, 31},       {738945, 2024, 2, 29},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(Text(DecodeDate(C.DayNumber)), Text(TVXLDateParts{C.Y, C.M, C.Dd})) << C.DayNumber;
    EXPECT_EQ(D(C.Y, C.M, C.Dd), C.DayNumber);
  }
}

TEST(Calendar, EncodeDateRejectsInvalidDates) {
  // 1900 fails on 29 February because a century is a leap year only when divisible by 400; 2000
  // passes below. 31 December of year 0 is the day just before day 1 and already outside the
  // calendar.
  const TVXLDateParts Bad[] = {{10000, 1, 1}, {0, 12, 31}, {2023, 2, 29}, {1900, 2, 29}, {2024, 13, 1},
                               {2024, 0, 1},  {2024, 4, 31}, {2024, 1, 0}, {-1, 1, 1}};
  for (const auto& P : Bad) {
    // A start value of 77 shows that a refused date sets the number to 0 and does not merely leave
    // it alone.
    int32_t N = 77;
    EXPECT_FALSE(EncodeDate(P, N)) << Text(P);
    EXPECT_EQ(N, 0);
  }
  int32_t N = 0;
  EXPECT_TRUE(EncodeDate({2024, 2, 29}, N));
  EXPECT_TRUE(EncodeDate({2000, 2, 29}, N));
  for (int32_t NoDate : {0, -1, Int32Min}) EXPECT_EQ(Text(DecodeDate(NoDate)), "0-0-0");
}

// Every day of the calendar against the standard library's civil calendar.
TEST(Calendar, EveryDayMatchesCivilCalendar) {
  using namespace std::chrono;
  // Day number 1 is 1 January of year 1, so day N lies N - 1 days after this point.
  const sys_days First = sys_days{year{1} / January / 1};
  // The loop visits about 3.65 million days. Plain comparisons with FAIL() stop at the first wrong
  // day, where EXPECT would print a message for each day after a shift.
  for (int32_t N = 1; N <= MaxDayNumber; ++N) {
    const year_month_day Civil{First + days{N - 1}};
    const TVXLDateParts P = DecodeDate(N);
    if (P.Year != int(Civil.year()) || P.Month != int(unsigned(Civil.month())) ||
        P.Day != int(unsigned(Civil.day()))) {
      FAIL() << "day " << N << " decodes to " << Text(P);
    }
    int32_t Back = 0;
    if (!EncodeDate(P, Back) || Back != N) FAIL() << "day " << N << " encodes back to " << Back;
    // Weekdays follow ISO numbering, Monday 1 to Sunday 7.
    if (DayOfWeek(N) != int(weekday{First + days{N - 1}}.iso_encoding())) FAIL() << "weekday of " << N;
  }
}

TEST(Calendar, TimesAndTimeStamps) {
  int32_t T = 0;
  EXPECT_TRUE(EncodeTime({23, 59, 59, 999}, T));
  EXPECT_EQ(T, Day - 1);
  // Each entry breaks a single field, either one past its maximum or one below zero, so a missing
  // check on any one bound is caught.
  for (const TVXLTimeParts& Bad : {TVXLTimeParts{24, 0, 0, 0}, TVXLTimeParts{0, 60, 0, 0},
                                   TVXLTimeParts{0, 0, 60, 0}, TVXLTimeParts{0, 0, 0, 1000},
                                   TVXLTimeParts{-1, 0, 0, 0}, TVXLTimeParts{0, 0, 0, -1}}) {
    T = 5;
    EXPECT_FALSE(EncodeTime(Bad, T));
    EXPECT_EQ(T, 0);
  }
  // 61001 ms are one minute, one second and one millisecond.
  const TVXLTimeParts Long = DecodeTime(static_cast<int32_t>(26 * Hour + 61001));
  EXPECT_EQ(Long.Hour, 26);  // not reduced modulo 24
  EXPECT_EQ(Long.Minute, 1);
  EXPECT_EQ(Long.Second, 1);
  EXPECT_EQ(Long.MSecond, 1);

  const int64_t Stamp = TS(2024, 12, 31, 23, 30, 15, 250);
  EXPECT_EQ(Stamp, DateToTimeStamp(D(2024, 12, 31)) + 23 * Hour + 30 * Minute + 15250);
  EXPECT_EQ(Text(DecodeTimeStamp(Stamp)), "2024-12-31 23:30:15.250");
  EXPECT_EQ(TimeStampToDate(Stamp), D(2024, 12, 31));
  EXPECT_EQ(TimeStampToTime(Stamp), 23 * Hour + 30 * Minute + 15250);
  EXPECT_EQ(TimeToInt64(T), T);
  int64_t Out = 9;
  // A timestamp is refused as a whole when either part is bad: first a date that does not exist,
  // then the hour 24 on a good date.
  EXPECT_FALSE(EncodeTimeStamp({2024, 2, 30, 0, 0, 0, 0}, Out));
  EXPECT_EQ(Out, 0);
  EXPECT_FALSE(EncodeTimeStamp({2024, 2, 3, 24, 0, 0, 0}, Out));
  // Months are counted from zero within the year, so March adds 2. This makes the difference of
  // two counts a number of months, also across years.
  EXPECT_EQ(DateToMonthCount(D(2024, 3, 15)), 2024 * 12 + 2);
}

TEST(Normalize, DateParts) {
  // Months are carried into the year first, then days are counted from that month: 31 February
  // 2024 is two days past the 29th, so 2 March. Zero means one before the first, so day 0 of March
  // is 29 February and month 0 is December of the year before; month -13 is thus November 2022.
  const struct {
    TVXLDateParts In;
    const char* Out;
  } Cases[] = {
      {{2024, 2, 31}, "2024-3-2"},   {{2023, 14, 1}, "2024-2-1"},   {{2024, 3, 0}, "2024-2-29"},
      {{2024, 1, 0}, "2023-12-31"},  {{2024, 0, 1}, "2023-12-1"},   {{2024, -13, 1}, "2022-11-1"},
      {{2023, 1, 365}, "2023-12-31"}, {{2024, 1, 366}, "2024-12-31"}, {{2024, 1, -365}, "2022-12-31"},
      {{2000, 1, 146097 + 1}, "2400-1-1"},
  };
  for (const auto& C : Cases) {
    // Normalizing changes the parts in place, so a copy is used and the original stays available
    // for the message.
    TVXLDateParts P = C.In;
    NormalizeDateParts(P);
    EXPECT_EQ(Text(P), C.Out) << Text(C.In);
  }
}

TEST(Normalize, TimeAndTimeStampParts) {
  TVXLTimeParts T{1, -1, 0, -1};
  NormalizeTimeParts(T);  // 01:00 minus a minute minus a millisecond
  EXPECT_EQ(T.Hour, 0);
  EXPECT_EQ(T.Minute, 58);
  EXPECT_EQ(T.Second, 59);
  EXPECT_EQ(T.MSecond, 999);
  // The extra 1001 ms carry through second, minute and hour and leave one millisecond, which is
  // all that the sum below finds.
  T = {23, 59, 59, 1001};
  NormalizeTimeParts(T);  // the hour is not bounded
  EXPECT_EQ(T.Hour, 24);
  EXPECT_EQ(T.Minute + T.Second + T.MSecond, 1);

  // Here the hour does carry into the date, unlike in NormalizeTimeParts: 23:75 on 31 December
  // becomes 0:15 on 1 January. In the last row both parts overflow at once, and 31 February is
  // resolved together with the 60 seconds.
  const struct {
    TVXLTimeStampParts In;
    const char* Out;
  } Cases[] = {
      {{2024, 12, 31, 23, 75, 0, 0}, "2025-1-1 0:15:0.0"},
      {{2024, 3, 1, -1, 0, 0, 0}, "2024-2-29 23:0:0.0"},
      {{2024, 1, 1, 0, 0, 0, -1}, "2023-12-31 23:59:59.999"},
      {{2024, 1, 31, 48, 0, 0, 0}, "2024-2-2 0:0:0.0"},
      {{2024, 2, 31, 0, 0, 60, 0}, "2024-3-2 0:1:0.0"},
  };
  for (const auto& C : Cases) {
    TVXLTimeStampParts P = C.In;
    NormalizeTimeStampParts(P);
    EXPECT_EQ(Text(P), C.Out) << Text(C.In);
  }
}

TEST(Intervals, DayTimeDecodeAndEncode) {
  // The first field of the subtype absorbs the larger units and smaller ones are dropped. A
  // negative interval has the sign in each nonzero field, so -90061001 in days and hours is -1 and
  // -1. Encoding can then add up the fields without treating the sign separately.
  const struct {
    TVXLDataSubTypeCode SubType;
    int64_t Value;
    TVXLDayTimeParts Parts;
  } Cases[] = {
      {SubTypeDayToMSecond, 90061001, {1, 1, 1, 1, 1}},
      {SubTypeHourToMinute, 90061001, {0, 25, 1, 0, 0}},
      {SubTypeMinute, 90061001, {0, 0, 1501, 0, 0}},
      {SubTypeSecondToMSecond, 90061001, {0, 0, 0, 90061, 1}},
      {SubTypeMSecond, 90061001, {0, 0, 0, 0, 90061001}},
      {SubTypeDayToHour, -90061001, {-1, -1, 0, 0, 0}},
      {SubTypeDay, Int64Max, {106751991167, 0, 0, 0, 0}},  // days beyond 32 bits
      {SubTypeMinuteToSecond, -61001, {0, 0, -1, -1, 0}},
  };
  for (const auto& C : Cases) {
    const TVXLDayTimeParts P = DecodeDayTimeInterval(C.SubType, C.Value);
    EXPECT_EQ(P.Days, C.Parts.Days) << C.SubType;
    EXPECT_EQ(P.Hours, C.Parts.Hours) << C.SubType;
    EXPECT_EQ(P.Minutes, C.Parts.Minutes) << C.SubType;
    EXPECT_EQ(P.Seconds, C.Parts.Seconds) << C.SubType;
    EXPECT_EQ(P.MSeconds, C.Parts.MSeconds) << C.SubType;
  }
  EXPECT_EQ(EncodeDayTimeInterval({1, 1, 1, 1, 1}), 90061001);
  EXPECT_EQ(EncodeDayTimeInterval({Int64Max, 0, 0, 0, 0}), Int64Max);  // saturates
  // Int64Min hours saturate downwards; wrapping would give some unrelated value.
  EXPECT_EQ(EncodeDayTimeInterval({0, Int64Min, 0, 0, 0}), Int64Min);
}

TEST(Intervals, YearMonthDecodeAndEncode) {
  const struct {
    TVXLDataSubTypeCode SubType;
    int32_t Value, Years, Months;
  } Cases[] = {
      {SubTypeMonth, 30, 0, 30},       {SubTypeYear, 30, 2, 0},        {SubTypeYearToMonth, 30, 2, 6},
      {SubTypeYearToMonth, -30, -2, -6},
  };
  for (const auto& C : Cases) {
    const TVXLYearMonthParts P = DecodeYearMonthInterval(C.Value, C.SubType);
    EXPECT_EQ(P.Years, C.Years) << C.SubType << " " << C.Value;
    EXPECT_EQ(P.Months, C.Months) << C.SubType << " " << C.Value;
  }
  EXPECT_EQ(EncodeYearMonthInterval({2, 6}), 30);
  // Twelve times Int32Max does not fit in 32 bits, so the month count stops at the limit.
  EXPECT_EQ(EncodeYearMonthInterval({Int32Max, 0}), Int32Max);
}

TEST(Arithmetic, YearMonthOnDates) {
  // The sum is made in whole months: December 2023 plus 14 passes two year ends and lands in
  // February 2025. The row subtracting Int32Min needs care, because its negation does not fit in
  // 32 bits; the answer is 0 since the result leaves the calendar.
  const struct {
    int32_t Date, Value;
    TVXLDataSubTypeCode SubType;
    // Sign only selects the function to call. Value goes in unchanged, so adding -2 months in the
    // table moves the date back.
    int Sign;
    int32_t Expected;
  } Cases[] = {
      {D(2023, 12, 15), 14, SubTypeMonth, 1, D(2025, 2, 15)},
      {D(2024, 1, 15), 13, SubTypeMonth, -1, D(2022, 12, 15)},
      {D(2024, 1, 15), 13, SubTypeYearToMonth, -1, D(2022, 12, 15)},
      {D(2024, 1, 15), 18, SubTypeYear, 1, D(2025, 1, 15)},  // the year subtype drops the months
      {D(2024, 1, 15), -2, SubTypeMonth, 1, D(2023, 11, 15)},
      // A day beyond the end of the resulting month is the month's last day.
      {D(2024, 1, 31), 1, SubTypeMonth, 1, D(2024, 2, 29)},
      {D(2024, 3, 31), 1, SubTypeMonth, -1, D(2024, 2, 29)},
      {D(2024, 2, 29), 12, SubTypeYear, 1, D(2025, 2, 28)},
      {D(2024, 5, 31), 1, SubTypeMonth, 1, D(2024, 6, 30)},
      // Outside years 1 to 9999, or no valid date to start from: 0.
      {D(9999, 12, 1), 1, SubTypeMonth, 1, 0},
      {D(1, 1, 1), 1, SubTypeMonth, -1, 0},
      {D(2024, 1, 1), Int32Max, SubTypeMonth, 1, 0},
      {D(2024, 1, 1), Int32Min, SubTypeMonth, -1, 0},
      {0, 12, SubTypeMonth, 1, 0},
  };
  for (const auto& C : Cases) {
    const int32_t R = C.Sign > 0 ? AddYearMonthIntervalToDate(C.Date, C.Value, C.SubType)
                                 : SubtractYearMonthIntervalFromDate(C.Date, C.Value, C.SubType);
    EXPECT_EQ(R, C.Expected) << Text(DecodeDate(C.Date)) << (C.Sign > 0 ? " + " : " - ") << C.Value << " -> "
                             << Text(DecodeDate(R));
  }
  const int64_t Stamp = TS(2024, 1, 31, 13, 14, 15, 16);
  // The day is cut from the 31st to the 29th, while the time of day passes through to the
  // millisecond.
  EXPECT_EQ(AddYearMonthIntervalToTimeStamp(1, SubTypeMonth, Stamp), TS(2024, 2, 29, 13, 14, 15, 16));
  EXPECT_EQ(SubtractYearMonthIntervalFromTimeStamp(24, SubTypeYear, Stamp), TS(2022, 1, 31, 13, 14, 15, 16));
  EXPECT_EQ(AddYearMonthIntervalToTimeStamp(1, SubTypeMonth, 5 * Hour), 0);  // a pure time has no date
}

TEST(Arithmetic, DayTimeOnTimeStamps) {
  // The interval is first reduced to its subtype, then added in 64 bits. 4294967296000 ms are 2^32
  // seconds, a count that would become 0 if held in 32 bits. Subtracting Int64Min must not negate
  // it, as no positive counterpart exists. The last row starts before day 1, so it gives 0
  // although the interval itself is ordinary.
  const struct {
    TVXLDataSubTypeCode SubType;
    int64_t Value, Stamp;
    int Sign;
    int64_t Expected;
  } Cases[] = {
      {SubTypeMinute, 45 * Minute, TS(2024, 12, 31, 23, 30), 1, TS(2025, 1, 1, 0, 15)},
      {SubTypeMinute, 45 * Minute, TS(2025, 1, 1, 0, 15), -1, TS(2024, 12, 31, 23, 30)},
      {SubTypeDayToHour, 30 * Hour, TS(2023, 2, 28, 12), 1, TS(2023, 3, 1, 18)},
      {SubTypeHour, 90 * Minute, TS(2024, 2, 28, 12), 1, TS(2024, 2, 28, 13)},  // taken at HOUR: 1 hour
      // Fields far beyond 32 bits: 10,000 days written in milliseconds, hours.
      {SubTypeMSecond, 10000 * Day, TS(2000, 1, 1), 1, TS(2027, 5, 19)},
      {SubTypeHour, 10000 * Day, TS(2027, 5, 19, 7), -1, TS(2000, 1, 1, 7)},
      {SubTypeSecond, 4294967296000, TS(2000, 1, 1), 1, TS(2136, 2, 7, 6, 28, 16)},
      // Leaving years 1 to 9999, or no valid date to start from: 0.
      {SubTypeDay, Day, TS(9999, 12, 31, 12), 1, 0},
      {SubTypeMSecond, 1, TS(1, 1, 1), -1, 0},
      {SubTypeMSecond, Int64Max, TS(2024, 1, 1), 1, 0},
      {SubTypeMSecond, Int64Min, TS(2024, 1, 1), -1, 0},
      {SubTypeDay, Day, -Day, 1, 0},
  };
  for (const auto& C : Cases) {
    const int64_t R = C.Sign > 0 ? AddDayTimeIntervalToTimeStamp(C.SubType, C.Value, C.Stamp)
                                 : SubtractDayTimeIntervalFromTimeStamp(C.SubType, C.Value, C.Stamp);
    EXPECT_EQ(R, C.Expected) << Text(DecodeTimeStamp(C.Stamp)) << (C.Sign > 0 ? " + " : " - ") << C.Value
                             << " -> " << Text(DecodeTimeStamp(R));
  }
}

TEST(Arithmetic, DayTimeOnTimesWrapsAroundMidnight) {
  const int32_t T2330 = static_cast<int32_t>(23 * Hour + 30 * Minute);
  const int32_t T0015 = static_cast<int32_t>(15 * Minute);
  // Times have no date to carry into, so 23:30 plus 45 minutes is 0:15 and 0:15 minus 45 minutes
  // is 23:30. The last two rows compute their expectation with care: % keeps the sign of a
  // negative number, hence the added Day, and minus Int64Min equals Int64Max + 1, hence the 1
  // added after the remainder.
  const struct {
    int32_t Time;
    TVXLDataSubTypeCode SubType;
    int64_t Value;
    int Sign;
    int32_t Expected;
  } Cases[] = {
      {T2330, SubTypeMinute, 45 * Minute, 1, T0015},
      {T0015, SubTypeMinute, 45 * Minute, -1, T2330},
      {T0015, SubTypeDayToHour, 3 * Day + 2 * Hour, 1, static_cast<int32_t>(2 * Hour + 15 * Minute)},  // days: no effect
      {T0015, SubTypeHourToSecond, 10 * Minute + 1500, 1, static_cast<int32_t>(25 * Minute + 1000)},
      {T0015, SubTypeMSecond, 5000000 * Day + 1, 1, T0015 + 1},  // far beyond 32 bits
      {0, SubTypeMSecond, Int64Min, 1, static_cast<int32_t>(((Int64Min % Day) + Day) % Day)},
      {0, SubTypeMSecond, Int64Min, -1, static_cast<int32_t>((Int64Max % Day) + 1)},
  };
  for (const auto& C : Cases) {
    const int32_t R = C.Sign > 0 ? AddDayTimeIntervalToTime(C.Time, C.SubType, C.Value)
                                 : SubtractDayTimeIntervalFromTime(C.Time, C.SubType, C.Value);
    EXPECT_EQ(R, C.Expected) << C.Time << (C.Sign > 0 ? " + " : " - ") << C.Value;
  }
}

TEST(Arithmetic, Differences) {
  EXPECT_EQ(SubtractDates(D(2024, 3, 1), D(2024, 2, 1), SubTypeDay), 29 * Day);
  EXPECT_EQ(SubtractDates(D(2024, 2, 1), D(2024, 3, 1), SubTypeHour), -29 * Day);
  EXPECT_EQ(SubtractDates(D(9999, 12, 31), D(1, 1, 1), SubTypeDay), int64_t{MaxDayNumber - 1} * Day);
  // Only the months are compared, not the days: from 31 December to 1 March counts as 3 although
  // little more than two months have passed. At the year subtype the 27 months are cut to 24.
  EXPECT_EQ(SubtractDatesYearMonth(D(2024, 3, 1), D(2023, 12, 31), SubTypeMonth), 3);
  EXPECT_EQ(SubtractDatesYearMonth(D(2024, 3, 1), D(2021, 12, 31), SubTypeYear), 24);
  EXPECT_EQ(SubtractDatesYearMonth(D(2021, 12, 31), D(2024, 3, 1), SubTypeYearToMonth), -27);
  // The difference of 90 minutes is cut to the subtype, one hour here; the same difference in
  // minutes stays whole.
  EXPECT_EQ(SubtractTimes(static_cast<int32_t>(3 * Hour), static_cast<int32_t>(90 * Minute), SubTypeHour), Hour);
  EXPECT_EQ(SubtractTimes(static_cast<int32_t>(3 * Hour), static_cast<int32_t>(90 * Minute), SubTypeMinute),
            90 * Minute);
  EXPECT_EQ(SubtractTimeStamps(SubTypeDayToSecond, TS(2024, 1, 2, 0, 0, 1, 500), TS(2024, 1, 1)), Day + 1000);
  EXPECT_EQ(SubtractTimeStamps(SubTypeMSecond, Int64Max, -1), Int64Max);  // saturates
}

TEST(Arithmetic, MultiplyAndDivideIntervals) {
  EXPECT_EQ(MultiplyDayTimeInterval(SubTypeHour, 2 * Hour, 3), 6 * Hour);
  // Division drops the remainder towards zero, so 7 gives 3 and -7 gives -3, not -4.
  EXPECT_EQ(DivideYearMonthInterval(7, SubTypeMonth, 2), 3);
  EXPECT_EQ(DivideYearMonthInterval(-7, SubTypeMonth, 2), -3);
  EXPECT_EQ(MultiplyYearMonthInterval(36, SubTypeYear, 2), 72);
  EXPECT_EQ(DivideYearMonthInterval(36, SubTypeYear, 2), 12);  // 3 years div 2 is 1 year
  EXPECT_EQ(DivideDayTimeInterval(SubTypeDay, 3 * Day, 2), Day);
  // Multi-field subtypes scale the whole value.
  EXPECT_EQ(MultiplyYearMonthInterval(14, SubTypeYearToMonth, 3), 42);
  // Half of 25 hours is 12:30. The day-to-hour subtype can only keep 12 hours, while the next line
  // has room for the half hour.
  EXPECT_EQ(DivideDayTimeInterval(SubTypeDayToHour, 25 * Hour, 2), 12 * Hour);
  EXPECT_EQ(DivideDayTimeInterval(SubTypeHourToMSecond, 25 * Hour, 2), 12 * Hour + 30 * Minute);

  // Factors and values beyond 32 bits work in full width and saturate at the
  // interval's width instead of wrapping around to a small wrong value.
  const int64_t Big = (int64_t{1} << 32) + 1;
  EXPECT_EQ(MultiplyDayTimeInterval(SubTypeMSecond, 1000, Big), 1000 * Big);
  EXPECT_EQ(MultiplyDayTimeInterval(SubTypeHour, 2 * Hour, Big), 2 * Hour * Big);
  // The product saturates first and is then cut to whole days, so the result is the largest
  // multiple of Day and not Int64Max itself.
  EXPECT_EQ(MultiplyDayTimeInterval(SubTypeDay, 10 * Day, Int64Max), Int64Max / Day * Day);
  EXPECT_EQ(MultiplyDayTimeInterval(SubTypeMSecond, -2, Int64Max), Int64Min);
  EXPECT_EQ(DivideDayTimeInterval(SubTypeHour, (int64_t{1} << 33) * Hour, 2), (int64_t{1} << 32) * Hour);
  // The exact quotient would be 2^63, which int64_t cannot hold; plain C++ division of these
  // operands is undefined, so the case needs separate handling.
  EXPECT_EQ(DivideDayTimeInterval(SubTypeMSecond, Int64Min, -1), Int64Max);
  // Cut to 32 bits the factor would be 2 and the result a plausible 14. The division by Big below
  // guards the same point: there the cut divisor would be 1 and the answer 7 instead of 0.
  EXPECT_EQ(MultiplyYearMonthInterval(7, SubTypeMonth, Big + 1), Int32Max);
  EXPECT_EQ(MultiplyYearMonthInterval(-24, SubTypeYear, Big), Int32Min / 12 * 12);
  EXPECT_EQ(DivideYearMonthInterval(Int32Min, SubTypeMonth, -1), Int32Max);
  EXPECT_EQ(DivideYearMonthInterval(7, SubTypeMonth, Big), 0);
  // A zero divisor is the caller's to refuse; here it only stays defined.
  EXPECT_EQ(DivideYearMonthInterval(7, SubTypeMonth, 0), 0);
  EXPECT_EQ(DivideDayTimeInterval(SubTypeHour, Hour, 0), 0);
}

TEST(Arithmetic, WholeUnitsBetween) {
  // The result is positive when the second argument is later, and partial units are cut towards
  // zero: 90 minutes give 1 or -1 hour, and 47 hours 59 minutes give one day.
  const int64_t A = TS(2024, 5, 1, 12);
  EXPECT_EQ(HoursBetween(A, A - 90 * Minute), -1);
  EXPECT_EQ(HoursBetween(A, A + 90 * Minute), 1);
  EXPECT_EQ(SecondsBetween(A, A + 1999), 1);
  EXPECT_EQ(DaysBetween(A, TS(2024, 5, 3, 11, 59)), 1);
  EXPECT_EQ(WeeksBetween(TS(2024, 5, 15), A), -1);  // -13.5 days
  // The distance is 2^64 - 1 ms, too large for int64_t, yet the count of seconds is exact and not
  // saturated. Int64Max / 500 is the same number, written without an overflowing expression.
  EXPECT_EQ(SecondsBetween(Int64Min, Int64Max), Int64Max / 500);
}

TEST(CalendarQueries, WeeksAndDays) {
  EXPECT_EQ(DayOfWeek(D(2000, 1, 1)), 6);
  EXPECT_EQ(DayOfWeek(1), 1);
  EXPECT_EQ(DayOfYear(D(2024, 12, 31)), 366);
  EXPECT_EQ(DayOfYear(D(2023, 3, 1)), 60);
  EXPECT_EQ(DayOfYear(0), 0);
  // An ISO year starts on the Monday of its first week, which may fall on either side of 1
  // January: 4 January for 2021, but 30 December 2019 for 2020.
  EXPECT_EQ(StartOfISOWeekYear(2021), D(2021, 1, 4));
  EXPECT_EQ(StartOfISOWeekYear(2020), D(2019, 12, 30));
  EXPECT_EQ(StartOfISOWeekYear(1), 1);

  // Days near the turn of the year can belong to the neighbouring year's weeks: 3 January 2021 is
  // still in week 53, and 30 December 2024 is already in week 1. No date gives week 0.
  const struct {
    int32_t Date, Week;
  } Weeks[] = {
      {D(2021, 1, 3), 53}, {D(2021, 1, 4), 1},   {D(2019, 12, 30), 1}, {D(2020, 12, 31), 53},
      {D(2024, 12, 30), 1}, {D(2024, 6, 15), 24}, {D(1, 1, 1), 1},      {D(9999, 12, 31), 52},
      {0, 0},
  };
  for (const auto& W : Weeks) EXPECT_EQ(WeekOfYear(W.Date), W.Week) << Text(DecodeDate(W.Date));
}

// ISO weeks against the C library's %V over several decades.
TEST(CalendarQueries, WeekOfYearMatchesCLibrary) {
  for (int32_t N = D(1990, 1, 1); N <= D(2040, 12, 31); ++N) {
    // The cast stands before the multiplication because the seconds pass the 32-bit limit in 2038,
    // within the tested range. The conversion uses gmtime_r, as a local zone could move midnight
    // to the previous day.
    const time_t Seconds = static_cast<time_t>(N - D(1970, 1, 1)) * 86400;
    tm Broken{};
    ASSERT_NE(gmtime_r(&Seconds, &Broken), nullptr);
    char Buffer[8];
    strftime(Buffer, sizeof Buffer, "%V", &Broken);
    // %V writes two digits, so "01" is turned into a number before comparing.
    if (WeekOfYear(N) != std::atoi(Buffer)) FAIL() << Text(DecodeDate(N)) << " is week " << Buffer;
  }
}

TEST(CalendarQueries, MonthHelpersOfTheScheduler) {
  // December 9999 has no following month in the calendar, so its last day cannot be found by
  // stepping back from the next month's first.
  const struct {
    int32_t Date, Last;
  } Lasts[] = {
      {D(2024, 2, 10), D(2024, 2, 29)}, {D(2023, 2, 10), D(2023, 2, 28)}, {D(2023, 12, 5), D(2023, 12, 31)},
      {D(9999, 12, 5), MaxDayNumber},   {0, 0},
  };
  for (const auto& L : Lasts) EXPECT_EQ(LastDayOfMonth(L.Date), L.Last) << Text(DecodeDate(L.Date));

  // The rows tie Which to May 2024: 32 accepts the first Tuesday, 33 the second and 35 the fourth,
  // while 36 accepts the last one in the month. 28 May is both fourth and last, so it passes with
  // 35 and 36; 31 May is a fifth Friday and passes with 36. An unknown code such as 37 and the
  // missing date give false.
  const struct {
    int32_t Date, Which, Weekday;
    bool Expected;
  } Nths[] = {
      {D(2024, 5, 14), 33, 2, true},  {D(2024, 5, 7), 33, 2, false}, {D(2024, 5, 7), 32, 2, true},
      {D(2024, 5, 28), 36, 2, true},  {D(2024, 5, 21), 36, 2, false}, {D(2024, 5, 28), 35, 2, true},
      {D(2024, 5, 31), 36, 5, true},  {D(2024, 5, 14), 33, 3, false}, {D(2024, 5, 14), 37, 2, false},
      {D(2024, 2, 29), 36, 4, true},  {0, 32, 1, false},
  };
  for (const auto& N : Nths)
    EXPECT_EQ(IsNthWeekdayOfMonth(N.Date, N.Which, N.Weekday), N.Expected)
        << Text(DecodeDate(N.Date)) << " " << N.Which << " " << N.Weekday;
}

TEST(DateTimeValue, ConversionsBothWays) {
  // The whole part counts days from 30 December 1899 and the fraction is the time of day. For
  // negative values the two are taken apart: -1.25 is one day back, then a quarter day forward, so
  // 06:00 on the 29th and not 18:00 on the 28th.
  const struct {
    double DateTime;
    int64_t Stamp;
  } Cases[] = {
      {0.0, TS(1899, 12, 30)},
      {2.5, TS(1900, 1, 1, 12)},
      {-1.25, TS(1899, 12, 29, 6)},  // before day 0 the fraction still counts forward
      {45292.75, TS(2024, 1, 1, 18)},
      {-693593.0, TS(1, 1, 1)},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(DateTimeToTimeStamp(C.DateTime), C.Stamp) << C.DateTime;
    EXPECT_DOUBLE_EQ(TimeStampToDateTime(C.Stamp), C.DateTime);
  }
  EXPECT_EQ(DateTimeToDate(2.5), D(1900, 1, 1));
  EXPECT_EQ(DateTimeToTime(2.5), 12 * Hour);
  EXPECT_EQ(DateTimeToTimeStamp(1.0 / 86400000 * 0.6), TS(1899, 12, 30, 0, 0, 0, 1));  // rounded to a millisecond
  EXPECT_DOUBLE_EQ(TimeStampToDateTime(6 * Hour), 0.25);  // a pure time lies on day 0
  EXPECT_DOUBLE_EQ(DateToDateTime(D(2024, 1, 1)), 45292.0);
  EXPECT_DOUBLE_EQ(TimeToDateTime(static_cast<int32_t>(18 * Hour)), 0.75);
  // The first two values are one day before day 1 and one day after the last day. NaN and infinity
  // must be caught before any cast to an integer, which would be undefined for them.
  for (double Bad : {-693594.0, 2958466.0, 1e300, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity()})
    EXPECT_EQ(DateTimeToTimeStamp(Bad), 0) << Bad;
}

class ClockTest : public ::testing::Test {
 protected:
  // The clock outlives the test, so it is released here, also when an ASSERT has ended the test
  // early. Otherwise later tests would read a frozen time.
  void TearDown() override { VXLClock().Release(); }
};

TEST_F(ClockTest, FixedClockAnswersEveryQuery) {
  // The first argument is the local time, the second UTC. They lie on both sides of New Year, so
  // mixing them up changes the date and the year as well as the hour.
  VXLClock().Fix(TS(2024, 12, 31, 23, 30), TS(2025, 1, 1, 4, 30));
  EXPECT_EQ(CurrentTimeStamp(false), TS(2024, 12, 31, 23, 30));
  EXPECT_EQ(CurrentTimeStamp(true), TS(2025, 1, 1, 4, 30));
  EXPECT_EQ(CurrentDate(false), D(2024, 12, 31));
  EXPECT_EQ(CurrentDate(true), D(2025, 1, 1));
  EXPECT_EQ(CurrentTime(true), 4 * Hour + 30 * Minute);
  EXPECT_EQ(CurrentYear(), 2024);  // the year of the local date
}

TEST_F(ClockTest, SystemClockAfterRelease) {
  // A stamp of 1 is far from the present, so a clock that stayed fixed would fail the bounds
  // below.
  VXLClock().Fix(1, 1);
  VXLClock().Release();
  // The released clock reads the system's: its answer lies between two
  // readings of the system clock taken around it.
  const auto SystemMs = [] {
    const auto SinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return DateToTimeStamp(D(1970, 1, 1)) + std::chrono::duration_cast<std::chrono::milliseconds>(SinceEpoch).count();
  };
  // Time moves on between calls, so equality cannot be expected. Reading before and after gives
  // bounds that hold however long the calls take, as long as the system clock is not set back.
  const int64_t Before = SystemMs();
  const int64_t Utc = CurrentTimeStamp(true);
  const int64_t After = SystemMs();
  EXPECT_LE(Before, Utc);
  EXPECT_LE(Utc, After);

  // Local time is UTC moved by the zone's offset: taken back by the offset,
  // it lies between two UTC readings around it.
  const time_t Seconds = time(nullptr);
  tm Zone{};
  localtime_r(&Seconds, &Zone);
  const int64_t UtcBefore = CurrentTimeStamp(true);
  const int64_t Local = CurrentTimeStamp(false);
  const int64_t UtcAfter = CurrentTimeStamp(true);
  // tm_gmtoff is in seconds east of UTC, hence the factor 1000 before it is taken off the local
  // stamp.
  EXPECT_LE(UtcBefore, Local - Zone.tm_gmtoff * 1000);
  EXPECT_LE(Local - Zone.tm_gmtoff * 1000, UtcAfter);
  EXPECT_GE(CurrentYear(), 2024);
}

TEST_F(ClockTest, RepeatedReadingsFollowTheSystemClock) {
  // Readings within one second reuse that second's conversion: each still
  // lies between the system readings around it, local and UTC alike, and
  // a fixed clock in between neither leaks into them nor is shadowed.
  const auto Reading = [](bool UTC) {
    timespec Spec{};
    // The bounds come from the same real-time clock and are converted directly from seconds and
    // nanoseconds, so they do not pass through CurrentTimeStamp, the function under test.
    clock_gettime(CLOCK_REALTIME, &Spec);
    return SystemTimeToTimeStamp(Spec.tv_sec, Spec.tv_nsec, UTC);
  };
  // Three rounds make the clock go from released to fixed and back repeatedly, so readings after a
  // release are tested too. Within a round, local and UTC calls alternate quickly, many in the
  // same second, which would expose one kind being answered with the other's stored conversion.
  for (int32_t Round = 0; Round < 3; ++Round) {
    for (int32_t I = 0; I < 500; ++I)
      for (bool UTC : {false, true}) {
        const int64_t Before = Reading(UTC);
        const int64_t Now = CurrentTimeStamp(UTC);
        const int64_t After = Reading(UTC);
        ASSERT_LE(Before, Now) << "UTC " << UTC << ", reading " << I;
        ASSERT_LE(Now, After) << "UTC " << UTC << ", reading " << I;
      }
    VXLClock().Fix(TS(2024, 2, 29, 12, 0), TS(2024, 2, 29, 11, 0));
    EXPECT_EQ(CurrentTimeStamp(false), TS(2024, 2, 29, 12, 0));
    EXPECT_EQ(CurrentTimeStamp(true), TS(2024, 2, 29, 11, 0));
    // Without this release the next round would compare the fixed stamp of 2024 with the running
    // system clock and fail.
    VXLClock().Release();
  }
}

}  // namespace
}  // namespace datetime_test
}  // namespace vxl
