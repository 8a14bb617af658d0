/*
 * Checks that date, time, timestamp, number and Boolean text follows a caller's format. Most tests
 * walk a table of cases: a format string is parsed into components plus a template, and that
 * parsed form then drives both writing and reading. The readers report bad text through a false
 * result and a zeroed output, whereas a bad format string raises error 1400. Two-digit years
 * depend on the current date, so the tests that read them hold the clock fixed for their whole
 * scope.
 */
#include "foundation/vxlformat.h"

#include <gtest/gtest.h>

#include "foundation/calendar_fixture.h"

#include <string>

#include "foundation/vxldatetime.h"
#include "foundation/vxlerror.h"

namespace vxl {
namespace format_test {
namespace {

using fixture::D;
using fixture::T;



// Fixes the clock's local date for the two-digit year window.
class FixedClock {
 public:
  // The clock stays fixed until the destructor runs, so this must be a named local that outlives
  // each read depending on it; a temporary would release the clock at the end of its own
  // statement.
  explicit FixedClock(int32_t Date) { VXLClock().Fix(DateToTimeStamp(Date), DateToTimeStamp(Date)); }
  ~FixedClock() { VXLClock().Release(); }
};

// The reason in the message of error 1400 raised for Format, or "" when the
// format is accepted.
template <typename ParseFn>
std::string FormatError(const std::string& Format, ParseFn Parse) {
  try {
    Parse(Format);
  } catch (const EVXLException& E) {
    // The checks here are EXPECT rather than ASSERT because a fatal gtest assertion can only be
    // used in a function returning void.
    EXPECT_EQ(E.ErrorCode(), 1400) << Format;
    const std::string Prefix = "Error in the format string " + Format + " (";
    EXPECT_EQ(E.ErrorMessage().substr(0, Prefix.size()), Prefix);
    EXPECT_EQ(E.ErrorMessage().back(), ')');
    // The extra 1 drops the closing parenthesis, so "... yyyy/mm (Missing year ...)" yields just
    // the text between the parentheses.
    return E.ErrorMessage().substr(Prefix.size(), E.ErrorMessage().size() - Prefix.size() - 1);
  }
  return "";
}

// ---- Parsing ----

TEST(ParseDateFormat, ComponentsAndTemplate) {
  // A run of letters becomes one "%" mark in the template whatever its length, so "yyy" and "yyyy"
  // both give "%Y"; the length survives only in the upper-cased component. Other characters are
  // copied as literals.
  const struct {
    const char* Format;
    const char *C1, *C2, *C3, *Template;
  } Cases[] = {
      {"yyyy-mm-dd", "YYYY", "MM", "DD", "%Y-%M-%D"},
      {"DD.MM.YY", "DD", "MM", "YY", "%D.%M.%Y"},
      {"d/m/yyyy", "D", "M", "YYYY", "%D/%M/%Y"},
      {"[mm] dd, yyy!", "MM", "DD", "YYY", "[%M] %D, %Y!"},
      {"yyyy%mm%dd", "YYYY", "MM", "DD", "%Y%%%M%%%D"},  // a literal "%" is doubled
  };
  for (const auto& C : Cases) {
    const TVXLDateFormat F = ParseDateFormat(C.Format);
    // Components are stored in order of appearance, not by kind: "DD.MM.YY" puts the day in slot
    // 0, "yyyy-mm-dd" the year.
    EXPECT_EQ(F.Components[0], C.C1) << C.Format;
    EXPECT_EQ(F.Components[1], C.C2) << C.Format;
    EXPECT_EQ(F.Components[2], C.C3) << C.Format;
    EXPECT_EQ(F.Template, C.Template) << C.Format;
  }
}

TEST(ParseDateFormat, Errors) {
  // Accepted formats have an empty reason. Components are split only where a literal stands
  // between them, so "yyyymmdd" counts as a single component and is reported as missing the
  // others, not as an invalid year.
  const struct {
    const char* Format;
    const char* Reason;
  } Cases[] = {
      {"yyyy/mm", "Missing year (y), month (m), or day (d) component"},
      {"", "Missing year (y), month (m), or day (d) component"},
      {"yyyymmdd", "Missing year (y), month (m), or day (d) component"},  // one run
      {"yyyy-mm-dd-yy", "Too many date components"},
      {"yyyyy-mm-dd", "Invalid year (y) component"},
      {"y-mm-dd", "Invalid year (y) component"},
      {"ddd/mm/yyyy", "Invalid day (d) component"},
      {"dd/mmm/yyyy", "Invalid month (m) component"},
      {"dm/mm/yyyy", "Invalid day (d) component"},  // a mixed run: its first letter decides
      {"dd/dd/yyyy", ""},                            // positions are not checked
  };
  for (const auto& C : Cases)
    EXPECT_EQ(FormatError(C.Format, [](const std::string& F) { ParseDateFormat(F); }), C.Reason) << C.Format;

  // FormatError looks at ErrorMessage() alone; what() also carries the error number in front of
  // it, so the full text is pinned once here.
  try {
    ParseDateFormat("yyyy/mm");
    FAIL();
  } catch (const EVXLException& E) {
    EXPECT_STREQ(E.what(),
                 "Vexalon Error #1400 Error in the format string yyyy/mm (Missing year (y), month (m), or day (d) "
                 "component)");
  }
}

TEST(ParseTimeFormat, ComponentsTemplateAndDesignators) {
  // A time has up to five components, the last here being the AM/PM designator. The designator
  // texts come from the caller, not from the format string.
  const TVXLTimeFormat F = ParseTimeFormat("h:mm:ss.zzz N", "AM", "PM");
  EXPECT_EQ(F.Components[0], "H");
  EXPECT_EQ(F.Components[1], "MM");
  EXPECT_EQ(F.Components[2], "SS");
  EXPECT_EQ(F.Components[3], "ZZZ");
  EXPECT_EQ(F.Components[4], "N");
  EXPECT_EQ(F.Template, "%H:%M:%S.%Z %N");
  EXPECT_EQ(F.AMString, "AM");
  EXPECT_EQ(F.PMString, "PM");

  const TVXLTimeFormat Short = ParseTimeFormat("hh.mm", "", "");
  EXPECT_EQ(Short.Template, "%H.%M");
  // A component the format doesn't mention leaves its slot empty.
  EXPECT_EQ(Short.Components[2], "");
}

TEST(ParseTimeFormat, Errors) {
  // Only the hour and the minute are required, in either order. Milliseconds are accepted as "z"
  // or "zzz" but not "zz", and a sixth component is one too many.
  const struct {
    const char* Format;
    const char* Reason;
  } Cases[] = {
      {"hh:mm:ss.zz", "Invalid millisecond (z) component"},
      {"ss", "Missing hour (h) or minute (m) component"},
      {"", "Missing hour (h) or minute (m) component"},
      {"hhh:mm", "Invalid hour (h) component"},
      {"hh:mmm", "Invalid minute (m) component"},
      {"hh:mm:sss", "Invalid second (s) component"},
      {"hh:mm nn", "Invalid 12-hour (a) component"},
      {"hhmm", "Missing hour (h) or minute (m) component"},
      {"h:m:s.z n-h", "Too many time components"},
      {"mm:hh", ""},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(FormatError(C.Format, [](const std::string& F) { ParseTimeFormat(F, "AM", "PM"); }), C.Reason)
        << C.Format;
}

// ---- Dates ----

TEST(DateFormats, WriteByComponent) {
  // Day and month both have a single digit, so "d/m" (5/3) and "dd.mm" (05.03) give visibly
  // different text.
  const int32_t March5 = D(2024, 3, 5);
  const struct {
    const char* Format;
    int32_t Date;
    const char* Text;
  } Cases[] = {
      {"d/m/yyyy", March5, "5/3/2024"},       {"dd.mm.yyyy", March5, "05.03.2024"},
      {"yyyy-mm-dd", D(1, 1, 1), "1-01-01"},  // the year is not padded
      {"DD.MM.YY", D(2005, 1, 2), "02.01.05"}, {"mm/dd/yy", D(2000, 12, 31), "12/31/00"},
      {"yyy mm dd", March5, "2024 03 05"},     {"yyyy%mm%dd", March5, "2024%03%05"},
  };
  for (const auto& C : Cases) EXPECT_EQ(DateToStrFmt(C.Date, ParseDateFormat(C.Format)), C.Text) << C.Format;
}

TEST(DateFormats, Read) {
  // With 2026 as the current year, two-digit years fall in 1976 to 2075: 76 reads as 1976 and 75
  // as 2075. Without the fixed date these expectations would shift as the years pass.
  const FixedClock Clock(D(2026, 6, 1));
  // Text after the last component is ignored, but text that ends before all three are read is
  // refused. The twenty-digit year checks that an overflowing number is refused rather than
  // wrapped into a valid one.
  const struct {
    const char* Format;
    const char* Text;
    int32_t Y, M, Dd;  // Y 0: invalid
  } Cases[] = {
      {"d/m/yyyy", "5/3/2024", 2024, 3, 5},
      {"d/m/yyyy", "05/03/2024", 2024, 3, 5},
      {"dd/mm/yyyy", "5/3/2024", 2024, 3, 5},  // the width of a field is not checked
      {"d/m/yyyy", "5/3/2024 and more", 2024, 3, 5},
      {"DD.MM.YY", "01.01.76", 1976, 1, 1},
      {"DD.MM.YY", "01.01.75", 2075, 1, 1},
      {"DD.MM.YY", "31.12.00", 2000, 12, 31},
      {"yyyy%mm%dd", "2024%03%05", 2024, 3, 5},
      {"yyy mm dd", "2024 03 05", 2024, 3, 5},
      {"d/m/yyyy", "5-3-2024", 0, 0, 0},   // literal mismatch
      {"d/m/yyyy", "/3/2024", 0, 0, 0},    // a component without digits
      {"d/m/yyyy", "5/3/", 0, 0, 0},       // the year never read
      {"d/m/yyyy", "5/3", 0, 0, 0},
      {"d/m/yyyy", "", 0, 0, 0},
      {"d/m/yyyy", "30/2/2024", 0, 0, 0},
      {"d/m/yyyy", "5/3/10000", 0, 0, 0},
      {"d/m/yyyy", "5/3/99999999999999999999", 0, 0, 0},
      {"dd/dd/yyyy", "05/03/2024", 0, 0, 0},  // no month
      {"dd T mm T yyyy", "05 t 03 t 2024", 0, 0, 0},  // literals match case included
  };
  for (const auto& C : Cases) {
    // Starting from 99 proves that a failed read stores 0 instead of leaving the variable alone.
    int32_t V = 99;
    EXPECT_EQ(StrToDateFmt(C.Text, ParseDateFormat(C.Format), V), C.Y != 0) << C.Format << " " << C.Text;
    EXPECT_EQ(V, C.Y != 0 ? D(C.Y, C.M, C.Dd) : 0) << C.Format << " " << C.Text;
  }
}

TEST(DateFormats, EveryDateReadsBack) {
  for (const char* Format : {"yyyy-mm-dd", "d/m/yyyy", "mm/dd/yyyy", "dd.mm.yyyy", "yyyy%m%d"}) {
    const TVXLDateFormat F = ParseDateFormat(Format);
    // Dates are sampled: 1009 days is about two years and nine months, so the day, month and year
    // all change between samples.
    for (int32_t N = 1; N <= MaxDayNumber; N += 1009) {
      int32_t Back = 0;
      ASSERT_TRUE(StrToDateFmt(DateToStrFmt(N, F), F, Back)) << Format << " " << DateToStrFmt(N, F);
      EXPECT_EQ(Back, N);
    }
  }
  // Two-digit years read back inside their window.
  const FixedClock Clock(D(2026, 6, 1));
  const TVXLDateFormat F = ParseDateFormat("yy-mm-dd");
  // The loop stays within the window set by the clock. One day earlier, 1975-12-31 would be
  // written "75-12-31" and read back as 2075.
  for (int32_t N = D(1976, 1, 1); N <= D(2075, 12, 31); N += 101) {
    int32_t Back = 0;
    ASSERT_TRUE(StrToDateFmt(DateToStrFmt(N, F), F, Back)) << DateToStrFmt(N, F);
    EXPECT_EQ(Back, N);
  }
}

// ---- Times and timestamps ----

TEST(TimeFormats, Write) {
  // On the twelve-hour clock both hour 0 and hour 12 are written as 12, and 15 becomes 3; only the
  // designator tells the halves of the day apart.
  const TVXLTimeFormat TwelveHour = ParseTimeFormat("h:mm n", "AM", "PM");
  EXPECT_EQ(TimeToStrFmt(T(0, 5), TwelveHour), "12:05 AM");
  EXPECT_EQ(TimeToStrFmt(T(12, 30), TwelveHour), "12:30 PM");
  EXPECT_EQ(TimeToStrFmt(T(15, 0), TwelveHour), "3:00 PM");
  EXPECT_EQ(TimeToStrFmt(T(11, 59), TwelveHour), "11:59 AM");
  EXPECT_EQ(TimeToStrFmt(T(9, 5, 7, 45), ParseTimeFormat("hh:mm:ss.zzz", "", "")), "09:05:07.045");
  EXPECT_EQ(TimeToStrFmt(T(9, 5, 7, 45), ParseTimeFormat("h-m-s-z", "", "")), "9-5-7-45");
  // Without an "n" component the hour stays on the 24-hour clock, even though designators were
  // supplied.
  EXPECT_EQ(TimeToStrFmt(T(15, 0), ParseTimeFormat("hh:mm", "AM", "PM")), "15:00");
}

TEST(TimeFormats, Read) {
  // Designators match without regard to case. Text may stop before the designator, but a partial
  // one such as "A" is an error. PM adds 12 only to an hour below 12, so 12:30 PM and 13:00 PM
  // keep theirs.
  const struct {
    const char* Format;
    const char* Text;
    bool Ok;
    int32_t Time;
  } Cases[] = {
      {"h:mm n", "3:00 pm", true, T(15, 0)},
      {"h:mm n", "12:05 AM", true, T(0, 5)},
      {"h:mm n", "12:30 PM", true, T(12, 30)},
      {"h:mm n", "9:07 AM", true, T(9, 7)},
      {"h:mm n", "9:07", true, T(9, 7)},  // the text stops before the designator
      {"h:mm n", "9:07 XM", false, 0},
      {"h:mm n", "9:07 A", false, 0},
      {"h:mm n", "9:07 ", true, T(9, 7)},
      {"h:mm n", "13:00 PM", true, T(13, 0)},  // the hour is already past noon
      {"hh:mm:ss.zzz", "09:05:07.045", true, T(9, 5, 7, 45)},
      {"hh:mm:ss", "09:05", true, T(9, 5)},  // seconds the text stops short of are 0
      {"hh:mm:ss", "24:00:00", false, 0},
      {"hh:mm:ss", "10:60:00", false, 0},
      {"hh:mm:ss", "10::00", false, 0},
      {"hh:mm:ss", "10.00.00", false, 0},
      {"hh:mm:ss.zzz", "10:00:00.1000", false, 0},
      {"n h:mm", "PM 3:00", true, T(3, 0)},  // the designator only adjusts an hour read before it
  };
  for (const auto& C : Cases) {
    // A failed read gives 0, which is also midnight, so callers must rely on the returned flag.
    int32_t V = 99;
    EXPECT_EQ(StrToTimeFmt(C.Text, ParseTimeFormat(C.Format, "AM", "PM"), V), C.Ok) << C.Format << " " << C.Text;
    EXPECT_EQ(V, C.Time) << C.Format << " " << C.Text;
  }
}

TEST(TimeFormats, EveryTimeReadsBack) {
  // Each format includes milliseconds; one without them would lose part of most samples and
  // couldn't read back equal.
  for (const char* Format : {"hh:mm:ss.zzz", "h:m:s.z", "h:mm:ss.zzz n", "hh mm ss zzz n"}) {
    const TVXLTimeFormat Plain = ParseTimeFormat(Format, "AM", "PM");
    for (int32_t N = 0; N < MSecsPerDay; N += 86413) {
      // Starts at -1 because 0 is a valid time, the loop's first.
      int32_t Back = -1;
      ASSERT_TRUE(StrToTimeFmt(TimeToStrFmt(N, Plain), Plain, Back)) << Format << " " << TimeToStrFmt(N, Plain);
      EXPECT_EQ(Back, N);
    }
  }
}

TEST(TimeStampFormats, WriteAndRead) {
  const TVXLDateFormat DF = ParseDateFormat("dd.mm.yyyy");
  const TVXLTimeFormat TF = ParseTimeFormat("h:mm:ss n", "AM", "PM");
  // A timestamp is the date's midnight plus the time of day in milliseconds.
  const int64_t TS = DateToTimeStamp(D(2024, 3, 5)) + T(13, 45, 30);
  EXPECT_EQ(TimeStampToStrFmt(DF, TF, TS), "05.03.2024 1:45:30 PM");

  // The blank between date and time is required even when no time follows, and either half being
  // invalid fails the whole.
  const struct {
    const char* Text;
    bool Ok;
    int64_t Value;
  } Cases[] = {
      {"05.03.2024 1:45:30 PM", true, TS},
      {"05.03.2024 1:45", true, DateToTimeStamp(D(2024, 3, 5)) + T(1, 45)},
      {"05.03.2024", false, 0},  // no blank
      {"05.03.2024 ", true, DateToTimeStamp(D(2024, 3, 5))},  // an empty time is midnight
      {"05.03.2024 25:00:00", false, 0},
      {"30.02.2024 1:45:30 PM", false, 0},
  };
  for (const auto& C : Cases) {
    int64_t V = 99;
    EXPECT_EQ(StrToTimeStampFmt(C.Text, DF, TF, V), C.Ok) << C.Text;
    EXPECT_EQ(V, C.Value) << C.Text;
  }
}

// ---- Numbers and Booleans ----

TEST(NumberFormats, DecimalCharacter) {
  EXPECT_EQ(FloatToStrDec(',', 1.5), "1,5");
  EXPECT_EQ(StrToFloatDec("2,25", ','), 2.25);
  // Currency is an integer count of ten-thousandths, so 123457 stands for 12.3457.
  EXPECT_EQ(CurrencyToStrDec(',', 123457), "12,3457");
  // The fifth decimal is rounded: 12.34567 is 123456.7 ten-thousandths, giving 123457 where
  // truncation would give 123456.
  EXPECT_EQ(StrToCurrencyDec("12,34567", ','), 123457);
  EXPECT_EQ(FloatToStrDec('.', -0.5), "-0.5");
  // Once "," is the decimal character, "." is no longer accepted. Unlike the date and time
  // readers, these raise an error on bad text.
  EXPECT_THROW(StrToFloatDec("2.25", ','), EVXLPlatformError);
  EXPECT_THROW(StrToFloatDec("abc", ','), EVXLPlatformError);
  EXPECT_THROW(StrToCurrencyDec("1,2,3", ','), EVXLPlatformError);
  // Exact comparison is intended: the text must carry enough digits to restore the same double,
  // exponents included.
  for (double V : {0.1, -123.456, 1e-7, 6.02214076e23}) EXPECT_EQ(StrToFloatDec(FloatToStrDec(';', V), ';'), V);
}

TEST(BooleanFormats, ByTheGivenWords) {
  EXPECT_EQ(BoolToStrFmt(true, "Ja", "Nein"), "Ja");
  EXPECT_EQ(BoolToStrFmt(false, "Ja", "Nein"), "Nein");
  // Only the word for true is passed. Case and trailing blanks are ignored, leading blanks are
  // not, and whatever fails to match is false without an error.
  const struct {
    const char* Text;
    bool Value;
  } Cases[] = {{"Ja", true}, {"JA  ", true}, {"Nein", false}, {" ja", false}, {"", false}, {"jaa", false}};
  for (const auto& C : Cases) EXPECT_EQ(StrToBoolFmt(C.Text, "ja"), C.Value) << C.Text;
}

}  // namespace
}  // namespace format_test
}  // namespace vxl
