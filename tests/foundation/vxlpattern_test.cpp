/*
 * Checks SQL LIKE matching, matching with the single wildcard "*", and the search for a run of
 * wildcards at the end of a pattern. Apart from one test on long texts, the cases sit in local
 * tables that a loop feeds to the function under test, printing the row's texts when an
 * expectation fails. The rows share no state, so their order is free and a new case is one more
 * line. The escape travels as an optional character, which keeps "no escape" distinct from every
 * character.
 */
#include "foundation/vxlpattern.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/vxlstring.h"

namespace vxl {
namespace pattern_test {
namespace {

using namespace std::string_literals;

// "%" stands for any run, also an empty one, and "_" for exactly one character. "mississippi" fits
// "m%iss%pi" as m, nothing, iss, issip, pi. An escape before an ordinary character just drops out,
// so "a\b" matches "ab".
TEST(Like, Table) {
  struct Case {
    std::string Text, Pattern;
    std::optional<char> Escape;
    bool Expected;
  } Cases[] = {
      {"abc", "a%", std::nullopt, true},
      {"abc", "a_c", std::nullopt, true},
      {"abc", "ab_", std::nullopt, true},
      {"ab", "ab%%", std::nullopt, true},
      {"", "", std::nullopt, true},
      {"", "%", std::nullopt, true},
      {"x", "", std::nullopt, false},
      {"", "_", std::nullopt, false},
      {"abc", "a%b", std::nullopt, false},
      {"a%c", "a\\%c", '\\', true},
      {"abc", "a\\%c", '\\', false},
      {"ab", "a\\b", '\\', true},
      {"a_c", "a\\_c", '\\', true},
      {"abc", "a\\_c", '\\', false},
      {"a\\", "a\\", '\\', true},           // an escape at the end is an ordinary character
      {"a\\\\", "a\\\\\\\\", '\\', true},   // an escaped escape
      {"abcabd", "%abd", std::nullopt, true},  // the "%" takes more after a mismatch
      {"abcab", "%ab_", std::nullopt, false},
      {"mississippi", "m%iss%pi", std::nullopt, true},
      {"mississippi", "m%iss%pix", std::nullopt, false},
      {"abc", "%%%", std::nullopt, true},
      {"abc", "___", std::nullopt, true},
      {"abc", "____", std::nullopt, false},
      {"a*c", "a*c", std::nullopt, true},       // "*" is a literal in LIKE
      {"abc", "a*c", std::nullopt, false},
      {"ABC", "a%", std::nullopt, false},        // collation 0 is case-sensitive
      {"a b", "a_b", std::nullopt, true},
      {"ab ", "ab", std::nullopt, false},         // trailing blanks are characters here
      {"abc", "abc", FirstChar(""), true},        // an empty escape argument: none
      {"a%c", "a\\%c", FirstChar(""), false},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(Like(0, C.Text, C.Pattern, C.Escape), C.Expected) << "'" << C.Text << "' '" << C.Pattern << "'";
}

TEST(Like, UnderCollations) {
  // The two flags are single bits above the locale number, so they combine with "|" without
  // touching it: 1033 needs 11 bits and 0x12345 needs 17, while the flags sit at bits 20 and 21.
  constexpr uint32_t CI = 1u << 20, AI = 1u << 21, ENU = 1033;
  struct Case {
    uint32_t Collation;
    std::string Text, Pattern;
    bool Expected;
  } Cases[] = {
      {CI, "ABC", "a%", true},       {0, "ABC", "a%", false},
      {CI, "\xC9T\xC9", "\xE9t\xE9", true},
      {ENU | CI, "ABC", "a%", true}, {ENU, "ABC", "a%", false},
      {ENU | AI, "r\xE9sum\xE9", "resum_", true},
      {ENU | AI, "R\xE9sum\xE9", "r%", false},   // accents ignored, case kept
      {ENU | AI | CI, "R\xC9SUM\xC9", "r%e", true},
      {ENU, "r\xE9sum\xE9", "resum%", false},
      {0x12345 | CI, "ABC", "a_c", true},           // unknown locale: the engine's order
  };
  // The collation is printed in hexadecimal so that flags and locale can be read apart: ENU | CI
  // shows as 100409.
  for (const auto& C : Cases)
    EXPECT_EQ(Like(C.Collation, C.Text, C.Pattern, std::nullopt), C.Expected)
        << std::hex << C.Collation << " '" << C.Text << "' '" << C.Pattern << "'";
}

TEST(WildcardMatch, Table) {
  struct Case {
    std::string Text, Pattern;
    std::optional<char> Escape;
    // With CaseSensitive false, letters above 127 must fold as well, as the row with \xC9 and \xE9
    // demands.
    bool CaseSensitive, Expected;
  } Cases[] = {
      {"data.vxt", "*.vxt", std::nullopt, true, true},
      {"data.vxt", "*.VXT", std::nullopt, true, false},
      {"data.vxt", "*.VXT", std::nullopt, false, true},
      {"abc", "abc", std::nullopt, true, true},
      {"abc", "a*", std::nullopt, true, true},
      {"abc", "a*d", std::nullopt, true, false},
      {"a_c", "a_c", std::nullopt, true, true},
      {"abc", "a_c", std::nullopt, true, false},  // "_" is a literal here
      {"abc", "a%", std::nullopt, true, false},   // and so is "%"
      {"abc", "a?c", std::nullopt, true, false},
      {"ABC", "abc", std::nullopt, false, true},
      {"\xC9T\xC9", "\xE9t\xE9", std::nullopt, false, true},
      {"", "", std::nullopt, true, true},
      {"", "*", std::nullopt, true, true},
      {"", "**", std::nullopt, true, true},
      {"x", "", std::nullopt, true, false},
      {"abcbd", "a*b*d", std::nullopt, true, true},
      {"abcbc", "*bc", std::nullopt, true, true},   // the wildcard takes more on a later mismatch
      {"abcbcx", "*bc", std::nullopt, true, false},
      {"192.168.1.7", "192.168.*", std::nullopt, false, true},
      {"10.0.0.1", "192.168.*", std::nullopt, false, false},
      {"a*c", "a\\*c", '\\', true, true},
      {"abc", "a\\*c", '\\', true, false},
      {"a\\", "a\\", '\\', true, true},   // an escape at the end is an ordinary character
      {"ab", "a\\b", '\\', true, true},
      {"ab", "a\\b", std::nullopt, true, false},
      {"a\0c"s, "a*"s, std::nullopt, true, true},
  };
  // Some rows share text and pattern and differ only in the escape or the case flag, such as "ab"
  // with "a\b". The message leaves both out, so tell such rows apart by the expected value.
  for (const auto& C : Cases)
    EXPECT_EQ(WildcardMatch(C.Text, C.Pattern, C.Escape, C.CaseSensitive), C.Expected)
        << "'" << C.Text << "' '" << C.Pattern << "'";
}

TEST(WildcardMatch, LongTextsEnd) {
  // The single resumption point keeps the walk to text length × pattern length.
  const std::string Text(2000, 'a');
  // There is no "b" to find, so a matcher that tried every placement of the three "a"s would go
  // through about 1.3 billion of them. The bound above gives 2000 × 8 = 16,000 steps.
  EXPECT_FALSE(WildcardMatch(Text, "*a*a*a*b", std::nullopt, true));
  // The same walk must still succeed when the last character fits, so the quick failure above
  // cannot come from giving up early.
  EXPECT_TRUE(WildcardMatch(Text + "b", "*a*a*a*b", std::nullopt, true));
}

TEST(TrailingWildcard, Table) {
  struct Case {
    std::string Pattern;
    char Wildcard;
    std::optional<char> Escape;
    bool IsTrailing;
    // The length is that of the text before the final run of wildcards, and it is reported even
    // when IsTrailing is false: "a*c*" gives 3. Zero is ambiguous, since "*" has an empty prefix
    // and "abc" has no run at all; only IsTrailing separates the two.
    int32_t PrefixLength;
  } Cases[] = {
      {"abc*", '*', std::nullopt, true, 3},
      {"abc**", '*', std::nullopt, true, 3},
      {"a*c*", '*', std::nullopt, false, 3},
      {"a*c**", '*', std::nullopt, false, 3},
      {"*", '*', std::nullopt, true, 0},
      {"***", '*', std::nullopt, true, 0},
      {"abc", '*', std::nullopt, false, 0},
      {"", '*', std::nullopt, false, 0},
      {"ab%", '%', '\\', true, 2},
      {"ab\\%", '%', '\\', false, 3},   // the run starts with an escaped, literal wildcard
      {"ab\\%%", '%', '\\', false, 3},
      {"ab\\%", '%', std::nullopt, true, 3},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(IsTrailingWildcardPattern(C.Pattern, C.Wildcard, C.Escape), C.IsTrailing) << C.Pattern;
    EXPECT_EQ(TrailingWildcardPrefixLength(C.Pattern, C.Wildcard, C.Escape), C.PrefixLength) << C.Pattern;
  }
}

}  // namespace
}  // namespace pattern_test
}  // namespace vxl
