/*
 * Converts dates, times, timestamps, numbers and Booleans to and from text under formats the user
 * supplies. For dates and times, a parser first splits the format string into a component array
 * and a template of literals and placeholders, and raises if a component is not acceptable.
 * Writers walk that template and append to a string, while readers match text against it and fill
 * a parts record that is encoded at the end. Components and placeholders are paired by order
 * alone, so both must come from the same parse.
 */
#include "foundation/vxlformat.h"

#include <string_view>

#include "foundation/vxlcharclass.h"
#include "foundation/vxlconvert.h"
#include "foundation/vxldatetime.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlstring.h"

namespace vxl {

namespace {

[[noreturn]] void RaiseFormatError(const std::string& Format, std::string_view Reason) {
  RaiseVXLError(FormatStringErrorCode, "Error in the format string %s (%s)", {Format, Reason});
}

// Splits Format into its components (runs of Letters, upper-cased) and the
// template; more than Components.size() runs raise with TooMany.
template <size_t N>
size_t ParseComponents(const std::string& Format, const TVXLCharSet& Letters, std::array<std::string, N>& Components,
                       std::string& Template, std::string_view TooMany) {
  size_t Count = 0;
  std::string Run;
  // Ends the current run, if there is one, and records it in both outputs, so "dd/mm/yyyy" yields
  // DD, MM, YYYY and the template "%D/%M/%Y". The count is tested before the store, which keeps
  // the index inside the array.
  auto CloseRun = [&] {
    if (Run.empty()) return;
    if (Count == N) RaiseFormatError(Format, TooMany);
    Components[Count++] = UpperCase(Run);
    Template += '%';
    Template += UpperCaseChar(Run[0]);
    Run.clear();
  };
  for (char C : Format) {
    if (Letters.Contains(C)) {
      Run += C;
      continue;
    }
    CloseRun();
    Template += C;
    if (C == '%') Template += '%';  // a literal "%" cannot be taken for a placeholder
  }
  // A run that reaches the end of the format has no literal after it to close it.
  CloseRun();
  return Count;
}

// Calls Visit(Component) at each placeholder of Template and Literal(C) for
// every other character, in order.
template <size_t N, typename ComponentFn, typename LiteralFn>
void WalkTemplate(const std::string& Template, const std::array<std::string, N>& Components, ComponentFn Visit,
                  LiteralFn Literal) {
  // K advances once per placeholder and picks the component; the letter after "%" is not
  // consulted, only whether it is a second "%".
  size_t K = 0;
  for (size_t I = 0; I < Template.size(); ++I) {
    if (Template[I] == '%' && I + 1 < Template.size()) {
      ++I;
      if (Template[I] == '%')
        Literal('%');
      else if (K < N)
        Visit(Components[K++]);
    } else {
      Literal(Template[I]);
    }
  }
}

bool IsYear(const std::string& C) { return C == "YY" || C == "YYY" || C == "YYYY"; }

// Reads a text against a template: literals must match exactly, and at each
// placeholder Field(Component, Position) consumes what it recognises and
// returns false when the text is invalid there. Stops at the end of either.
template <size_t N, typename FieldFn>
bool MatchTemplate(const std::string& Text, const std::string& Template, const std::array<std::string, N>& Components,
                   FieldFn Field) {
  // T walks the template, X the text and K the components. Field moves X itself, so the loop only
  // steps over the two-character placeholder. Text that ends early still counts as a match, which
  // leaves the caller's encode step to judge the fields that were never reached.
  size_t T = 0, X = 0, K = 0;
  while (T < Template.size() && X < Text.size()) {
    if (Template[T] == '%' && T + 1 < Template.size()) {
      if (Template[T + 1] == '%') {
        if (Text[X] != '%') return false;
        ++X;
      } else if (K < N && !Field(Components[K++], X)) {
        return false;
      }
      T += 2;
    } else {
      if (Template[T] != Text[X]) return false;
      ++T;
      ++X;
    }
  }
  return true;
}

// The longest run of digits at Position (at least one); values of a billion
// and more, which no field accepts, are held at a billion.
bool ReadDigits(const std::string& Text, size_t& Position, int32_t& Value) {
  constexpr int32_t Ceiling = 1000000000;
  const size_t Start = Position;
  Value = 0;
  // Below 100000000 another digit gives at most 999999999, so the multiplication cannot overflow.
  // From there on the value is held: "2147483648" reaches 214748364 after nine digits and the
  // tenth makes it 1000000000. The remaining digits are still consumed, so Position ends after the
  // whole run.
  for (; Position < Text.size() && IsDigitChar(Text[Position]); ++Position)
    Value = Value >= Ceiling / 10 ? Ceiling : Value * 10 + (Text[Position] - '0');
  return Position > Start;
}

// A two-digit year in the hundred years that start 50 years before now.
int32_t WindowedYear(int32_t TwoDigits) {
  // With 2024 as the current year, Base is 1974 and its century 1900: 74 gives 1974 at once, while
  // 30 gives 1930, which lies before Base and becomes 2030.
  const int32_t Base = CurrentYear() - 50;
  int32_t Year = TwoDigits + Base / 100 * 100;
  if (Year < Base) Year += 100;
  return Year;
}

}  // namespace

TVXLDateFormat ParseDateFormat(const std::string& Format) {
  TVXLDateFormat Fmt;
  const size_t Count =
      ParseComponents(Format, DateFormatChars, Fmt.Components, Fmt.Template, "Too many date components");
  // More than three runs have already raised, so past this check every entry is filled and has a
  // first letter to switch on.
  if (Count < Fmt.Components.size()) RaiseFormatError(Format, "Missing year (y), month (m), or day (d) component");
  for (const std::string& C : Fmt.Components) {
    switch (C[0]) {
      case 'D':
        if (C != "D" && C != "DD") RaiseFormatError(Format, "Invalid day (d) component");
        break;
      case 'M':
        if (C != "M" && C != "MM") RaiseFormatError(Format, "Invalid month (m) component");
        break;
      default:
        if (!IsYear(C)) RaiseFormatError(Format, "Invalid year (y) component");
        break;
    }
  }
  return Fmt;
}

TVXLTimeFormat ParseTimeFormat(const std::string& Format, const std::string& AMString, const std::string& PMString) {
  TVXLTimeFormat Fmt;
  const size_t Count =
      ParseComponents(Format, TimeFormatChars, Fmt.Components, Fmt.Template, "Too many time components");
  if (Count < 2) RaiseFormatError(Format, "Missing hour (h) or minute (m) component");
  // Only the first Count entries are checked: an absent component is an empty string, which would
  // fall to the default case and be rejected.
  for (size_t I = 0; I < Count; ++I) {
    const std::string& C = Fmt.Components[I];
    switch (C[0]) {
      case 'H':
        if (C != "H" && C != "HH") RaiseFormatError(Format, "Invalid hour (h) component");
        break;
      case 'M':
        if (C != "M" && C != "MM") RaiseFormatError(Format, "Invalid minute (m) component");
        break;
      case 'S':
        if (C != "S" && C != "SS") RaiseFormatError(Format, "Invalid second (s) component");
        break;
      case 'Z':
        if (C != "Z" && C != "ZZZ") RaiseFormatError(Format, "Invalid millisecond (z) component");
        break;
      default:
        if (C != "N") RaiseFormatError(Format, "Invalid 12-hour (a) component");
        break;
    }
  }
  Fmt.AMString = AMString;
  Fmt.PMString = PMString;
  return Fmt;
}

std::string DateToStrFmt(int32_t Date, const TVXLDateFormat& Fmt) {
  const TVXLDateParts P = DecodeDate(Date);
  std::string Out;
  WalkTemplate(
      Fmt.Template, Fmt.Components,
      [&](const std::string& C) {
        // "YY" must be tested before IsYear, which accepts it too and would write the full year.
        // For 2005 this branch writes "05".
        if (C == "YY")
          AppendInt(Out, P.Year % 100, 2);
        else if (IsYear(C))
          AppendInt(Out, P.Year);
        else
          AppendInt(Out, C[0] == 'M' ? P.Month : P.Day, static_cast<int32_t>(C.size()));
      },
      [&](char C) { Out += C; });
  return Out;
}

bool StrToDateFmt(const std::string& Text, const TVXLDateFormat& Fmt, int32_t& Date) {
  // Text that does not match leaves Date at 0, because EncodeDate is then not called.
  Date = 0;
  TVXLDateParts P;
  const bool Matched = MatchTemplate(Text, Fmt.Template, Fmt.Components, [&](const std::string& C, size_t& X) {
    int32_t Value = 0;
    if (!ReadDigits(Text, X, Value)) return false;
    if (C == "YY")
      P.Year = WindowedYear(Value);
    else if (IsYear(C))
      P.Year = Value;
    else
      (C[0] == 'M' ? P.Month : P.Day) = Value;
    return true;
  });
  return Matched && EncodeDate(P, Date);
}

std::string TimeToStrFmt(int32_t Time, const TVXLTimeFormat& Fmt) {
  const TVXLTimeParts P = DecodeTime(Time);
  bool TwelveHour = false;
  // The whole list is searched before anything is written, since the designator usually follows
  // the hour it affects.
  for (const std::string& C : Fmt.Components) TwelveHour = TwelveHour || C == "N";
  int32_t Hour = P.Hour;
  if (TwelveHour) {
    // Hour 0 becomes 12, 12 stays 12 and 13 becomes 1.
    Hour %= 12;
    if (Hour == 0) Hour = 12;
  }
  std::string Out;
  WalkTemplate(
      Fmt.Template, Fmt.Components,
      [&](const std::string& C) {
        const int32_t Digits = C.size() > 1 ? static_cast<int32_t>(C.size()) : 1;
        switch (C[0]) {
          case 'H':
            AppendInt(Out, Hour, Digits);
            break;
          case 'M':
            AppendInt(Out, P.Minute, Digits);
            break;
          case 'S':
            AppendInt(Out, P.Second, Digits);
            break;
          case 'Z':
            AppendInt(Out, P.MSecond, Digits);
            break;
          default:
            // Uses the decoded hour, not the reduced one: 13 is written as 1 but must still select
            // PMString.
            Out += P.Hour >= 12 ? Fmt.PMString : Fmt.AMString;
            break;
        }
      },
      [&](char C) { Out += C; });
  return Out;
}

bool StrToTimeFmt(const std::string& Text, const TVXLTimeFormat& Fmt, int32_t& Time) {
  Time = 0;
  TVXLTimeParts P;
  const bool Matched = MatchTemplate(Text, Fmt.Template, Fmt.Components, [&](const std::string& C, size_t& X) {
    if (C == "N") {
      const size_t Start = X;
      while (X < Text.size() && AmPmChars.Contains(Text[X])) ++X;
      if (X == Start) return false;
      const std::string_view Designator = std::string_view(Text).substr(Start, X - Start);
      if (SameText(Designator, Fmt.AMString)) {
        // 12 AM is midnight, hour 0.
        if (P.Hour == 12) P.Hour = 0;
      } else if (SameText(Designator, Fmt.PMString)) {
        // 3 PM becomes 15, while 12 PM is noon and stays 12.
        if (P.Hour < 12) P.Hour += 12;
      } else {
        return false;
      }
      return true;
    }
    int32_t Value = 0;
    if (!ReadDigits(Text, X, Value)) return false;
    switch (C[0]) {
      case 'H':
        P.Hour = Value;
        break;
      case 'M':
        P.Minute = Value;
        break;
      case 'S':
        P.Second = Value;
        break;
      // Only Z is left here: "N" returned above, and ParseTimeFormat admits no other letter.
      default:
        P.MSecond = Value;
        break;
    }
    return true;
  });
  return Matched && EncodeTime(P, Time);
}

std::string TimeStampToStrFmt(const TVXLDateFormat& DateFmt, const TVXLTimeFormat& TimeFmt, int64_t TimeStamp) {
  return DateToStrFmt(TimeStampToDate(TimeStamp), DateFmt) + ' ' + TimeToStrFmt(TimeStampToTime(TimeStamp), TimeFmt);
}

bool StrToTimeStampFmt(const std::string& Text, const TVXLDateFormat& DateFmt, const TVXLTimeFormat& TimeFmt,
                       int64_t& TimeStamp) {
  TimeStamp = 0;
  // Splitting at the first blank lets the time part hold blanks of its own, as in "3:05 PM", but
  // the date format must contain none.
  const size_t Blank = Text.find(' ');
  if (Blank == std::string::npos) return false;
  // Both halves go into locals, so TimeStamp stays 0 when either one fails.
  int32_t Date = 0, Time = 0;
  if (!StrToDateFmt(Text.substr(0, Blank), DateFmt, Date) || !StrToTimeFmt(Text.substr(Blank + 1), TimeFmt, Time))
    return false;
  TimeStamp = DateToTimeStamp(Date) + Time;
  return true;
}

std::string FloatToStrDec(char DecimalChar, double Value) { return FloatToStrSeparated(DecimalChar, Value); }

double StrToFloatDec(const std::string& Text, char DecimalChar) { return StrToFloatSeparated(Text, DecimalChar); }

std::string CurrencyToStrDec(char DecimalChar, Decimal Value) { return CurrencyToStrSeparated(DecimalChar, Value); }

Decimal StrToCurrencyDec(const std::string& Text, char DecimalChar) {
  return StrToCurrencySeparated(Text, DecimalChar);
}

std::string BoolToStrFmt(bool Value, const std::string& TrueString, const std::string& FalseString) {
  return Value ? TrueString : FalseString;
}

bool StrToBoolFmt(const std::string& Text, const std::string& TrueString) { return SameText(Text, TrueString); }

}  // namespace vxl
