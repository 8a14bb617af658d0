#include "foundation/vxlpattern.h"

#include <gtest/gtest.h>

#include <string>

namespace vxl {
namespace {

using namespace std::string_literals;

TEST(WildcardMatch, Table) {
  struct Case {
    std::string Text, Pattern;
    std::optional<char> Escape;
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
  for (const auto& C : Cases)
    EXPECT_EQ(WildcardMatch(C.Text, C.Pattern, C.Escape, C.CaseSensitive), C.Expected)
        << "'" << C.Text << "' '" << C.Pattern << "'";
}

TEST(WildcardMatch, LongTextsEnd) {
  // The single resumption point keeps the walk to text length × pattern length.
  const std::string Text(2000, 'a');
  EXPECT_FALSE(WildcardMatch(Text, "*a*a*a*b", std::nullopt, true));
  EXPECT_TRUE(WildcardMatch(Text + "b", "*a*a*a*b", std::nullopt, true));
}

TEST(TrailingWildcard, Table) {
  struct Case {
    std::string Pattern;
    char Wildcard;
    std::optional<char> Escape;
    bool IsTrailing;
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
}  // namespace vxl
