/*
 * Pins down the character sets, the predicates and identifier helpers that go with them, and the
 * lookup of decimal separators. The set tests walk through all 256 codes and state how one set
 * follows from another, so a change to WordChars also shows up in the identifier and alphanumeric
 * checks. Tables then fix single codes at the edges of ranges. The separator tests compare the
 * captured values with direct lookups and check that the process locale stays as it was.
 */
#include "foundation/vxlcharclass.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale.h>
#include <string>


namespace vxl {
namespace charclass_test {
namespace {

// The classes are built at compile time: no code runs before they are ready.
static_assert(DigitChars.Contains('7') && !DigitChars.Contains('a'));
static_assert(IdentifierStartChars.Contains('_') && !IdentifierStartChars.Contains('1'));

TEST(TVXLCharSet, HoldsExactlyWhatWasPut) {
  TVXLCharSet S;
  S.Include(0).Include(255).IncludeRange(100, 102).IncludeRange(50, 40);  // Low > High adds nothing
  for (int C = 0; C < 256; ++C) {
    const bool Expected = C == 0 || C == 255 || (C >= 100 && C <= 102);
    EXPECT_EQ(S.Contains(static_cast<unsigned char>(C)), Expected) << C;
  }
  EXPECT_TRUE(S.Contains('\xFF'));  // a negative char is the same code
}

TEST(CharClasses, WordClassesPartitionTheCodes) {
  // Every code is exactly one of: word character, word delimiter, digit.
  for (int C = 0; C < 256; ++C) {
    const auto Ch = static_cast<unsigned char>(C);
    // Each Contains adds 0 or 1, so a sum of 0 reveals a code that no class claims and 2 reveals
    // an overlap.
    const int Kinds = WordChars.Contains(Ch) + WordDelimiterChars.Contains(Ch) + DigitChars.Contains(Ch);
    EXPECT_EQ(Kinds, 1) << C;
  }
}

TEST(CharClasses, IdentifierClassesBuildOnWordChars) {
  for (int C = 0; C < 256; ++C) {
    const auto Ch = static_cast<unsigned char>(C);
    EXPECT_EQ(IdentifierStartChars.Contains(Ch), WordChars.Contains(Ch) || C == '_') << C;
    EXPECT_EQ(IdentifierChars.Contains(Ch),
              IdentifierStartChars.Contains(Ch) || DigitChars.Contains(Ch) || C == ' ' || C == '-')
        << C;
    // The limit of 128 keeps accented letters out: 233 is a word character but not an alphanumeric
    // one.
    EXPECT_EQ(AlphaNumericChars.Contains(Ch), (C < 128 && WordChars.Contains(Ch)) || DigitChars.Contains(Ch))
        << C;
  }
}

// Codes 215 and 247 are the multiplication and division signs, holes inside the letter ranges.
// Code 223 is a word character without being lower case, and 255 is excluded from lower case too,
// since neither has an upper partner 32 codes below: 255 - 32 is 223, which is no capital.
TEST(CharClasses, MembersAtTheBorders) {
  struct Case {
    const TVXLCharSet& Set;
    const char* Name;
    unsigned char C;
    bool In;
  } Cases[] = {
      {WordChars, "Word", 131, true},        {WordChars, "Word", 159, true},
      {WordChars, "Word", 215, false},       {WordChars, "Word", 247, false},
      {WordChars, "Word", 223, true},        {WordChars, "Word", 160, false},
      {LowerCaseChars, "Lower", 255, false}, {LowerCaseChars, "Lower", 223, false},
      {LowerCaseChars, "Lower", 254, true},  {UpperCaseChars, "Upper", 222, true},
      {UpperCaseChars, "Upper", 215, false}, {PrintableChars, "Printable", 32, false},
      {PrintableChars, "Printable", 33, true}, {PrintableChars, "Printable", 255, true},
      {CommaQuotingChars, "CommaQuoting", 32, true}, {CommaQuotingChars, "CommaQuoting", ',', true},
      {CommaQuotingChars, "CommaQuoting", '"', false}, {TimeFormatChars, "TimeFormat", 'n', true},
      {DateFormatChars, "DateFormat", 'h', false},    {AmPmChars, "AmPm", 'P', true},
      {QuoteChars, "Quote", '\'', true},              {FormatSpecifierChars, "FormatSpecifier", 'S', true},
  };
  for (const auto& C : Cases) EXPECT_EQ(C.Set.Contains(C.C), C.In) << C.Name << " " << int(C.C);
}

// Checking both directions makes each set the exact image of the other: 254 needs 222 and 222
// needs 254. Adding a letter to only one set fails here.
TEST(CharClasses, CaseHalvesAreThirtyTwoApart) {
  for (int C = 0; C < 256; ++C) {
    const auto Ch = static_cast<unsigned char>(C);
    if (LowerCaseChars.Contains(Ch)) {
      EXPECT_TRUE(UpperCaseChars.Contains(static_cast<unsigned char>(C - 32))) << C;
    }
    if (UpperCaseChars.Contains(Ch)) {
      EXPECT_TRUE(LowerCaseChars.Contains(static_cast<unsigned char>(C + 32))) << C;
    }
  }
}

// Where char is signed, '\xE9' and '\xD7' arrive as negative values, so their rows also check that
// the predicates go by the unsigned code. '\xD7' is printable yet cannot start an identifier.
TEST(CharPredicates, Table) {
  struct Case {
    char C;
    bool Start, Digit, Printable, LineBreak, Sign, Exponent;
  } Cases[] = {
      {'a', true, false, true, false, false, false},   {'_', true, false, true, false, false, false},
      {'7', false, true, true, false, false, false},   {'E', true, false, true, false, false, true},
      {'+', false, false, true, false, true, false},   {'-', false, false, true, false, true, false},
      {'\n', false, false, false, true, false, false}, {'\r', false, false, false, true, false, false},
      {' ', false, false, false, false, false, false}, {'\xE9', true, false, true, false, false, false},
      {'\xD7', false, false, true, false, false, false},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(IsIdentifierStartChar(C.C), C.Start) << int(C.C);
    EXPECT_EQ(IsDigitChar(C.C), C.Digit) << int(C.C);
    EXPECT_EQ(IsIdentifierStartOrDigitChar(C.C), C.Start || C.Digit) << int(C.C);
    EXPECT_EQ(IsPrintableChar(C.C), C.Printable) << int(C.C);
    EXPECT_EQ(IsLineBreakChar(C.C), C.LineBreak) << int(C.C);
    EXPECT_EQ(IsSignChar(C.C), C.Sign) << int(C.C);
    EXPECT_EQ(IsExponentChar(C.C), C.Exponent) << int(C.C);
  }
}

// The first character is held to a stricter set than the rest: a blank or hyphen is fine later on
// ("a ", "my-table") but not in front (" a", "-a"). The literal "a\xD7" "b" is split because a hex
// escape would otherwise swallow the b as another digit.
TEST(IsValidIdentifier, Table) {
  struct Case {
    std::string S;
    bool Valid;
  } Cases[] = {
      {"Order Details", true}, {"my-table", true}, {"1abc", false},     {"abc.def", false},
      {"_x1", true},           {"\xC9t\xE9", true}, {"a\xD7" "b", false}, {"-a", false},
      {" a", false},           {"a ", true},        {"", false},          {"\x83", true},
  };
  for (const auto& C : Cases) EXPECT_EQ(IsValidIdentifier(C.S), C.Valid) << C.S;
}

// Characters that do not fit become underscores one for one, so the length stays the same. In
// "1a.b" the 1 is replaced only because it comes first, and the dot because it is allowed nowhere;
// in "_9" the digit stays.
TEST(MakeValidIdentifier, Table) {
  const char* Cases[][2] = {
      {"1a.b", "_a_b"}, {"", ""}, {"ok name", "ok name"}, {"-x", "_x"},
      {"a\xF7" "b\n", "a_b_"}, {"9", "_"}, {"_9", "_9"},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(MakeValidIdentifier(C[0]), C[1]) << C[0];
    // An empty name stays empty, and IsValidIdentifier rejects that, so the second check applies
    // only to results with characters in them.
    if (C[1][0] != '\0') {
      EXPECT_TRUE(IsValidIdentifier(MakeValidIdentifier(C[0]))) << C[0];
    }
  }
}

TEST(DecimalSeparators, CapturedWithoutTouchingTheGlobalLocale) {
  // A null locale argument only queries. The answer is copied into a string because a later
  // setlocale call may overwrite the storage it points to.
  const std::string Before = std::setlocale(LC_ALL, nullptr);
  EXPECT_EQ(FloatDecimalSeparator(), LocaleDecimalSeparator("", false));
  EXPECT_EQ(CurrencyDecimalSeparator(), LocaleDecimalSeparator("", true));
  EXPECT_EQ(FloatDecimalSeparator().size(), 1u);
  EXPECT_EQ(CurrencyDecimalSeparator().size(), 1u);
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), Before);

  // The C locale has no currency separator: the number separator stands in.
  EXPECT_EQ(LocaleDecimalSeparator("C", false), ".");
  EXPECT_EQ(LocaleDecimalSeparator("C", true), ".");
  // An unknown locale falls back to ".".
  EXPECT_EQ(LocaleDecimalSeparator("xx_NOWHERE.UTF-8", false), ".");
}

TEST(DecimalSeparators, CommaLocaleWhereInstalled) {
  locale_t Probe = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
  // Without this skip the lookups below would get the "." that stands in for an unknown locale,
  // and the test would fail on machines that merely lack the locale.
  if (Probe == static_cast<locale_t>(0)) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  freelocale(Probe);
  EXPECT_EQ(LocaleDecimalSeparator("de_DE.UTF-8", false), ",");
  EXPECT_EQ(LocaleDecimalSeparator("de_DE.UTF-8", true), ",");
}

}  // namespace
}  // namespace charclass_test
}  // namespace vxl
