#include "foundation/vxlcollation.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/vxlcharclass.h"

namespace vxl {
namespace {

using namespace std::string_literals;

TEST(CollationNumber, LanguageAndLocaleIds) {
  static_assert(MakeLanguageId(7, 1) == 1031);  // German (Germany)
  static_assert(MakeLanguageId(9, 2) == 2057);  // English (United Kingdom)
  static_assert(MakeLocaleId(1031, 1) == 66567);
  static_assert(PrimaryLanguageId(66567) == 7 && SubLanguageId(66567) == 1);
  static_assert(PrimaryLanguageId(3082) == 10 && SubLanguageId(3082) == 3);
  // A collation number's flags do not leak into the sub-language.
  static_assert(SubLanguageId(0x00F00409u) == 1);
}

TEST(CollationNumber, BitHelpers) {
  uint32_t V = 0;
  SetBit(V, 20);
  SetBit(V, 23);
  EXPECT_EQ(V, 0x00900000u);
  EXPECT_TRUE(TestBit(V, 20));
  EXPECT_FALSE(TestBit(V, 21));
  ClearBit(V, 20);
  EXPECT_EQ(V, 0x00800000u);
  // N is taken modulo 32: bit 33 is bit 1, bit -1 is bit 31.
  SetBit(V, 33);
  EXPECT_TRUE(TestBit(V, 1));
  SetBit(V, -1);
  EXPECT_EQ(V, 0x80800002u);
  ClearBit(V, 63);
  EXPECT_FALSE(TestBit(V, 31));

  uint32_t C = 0x81F10407u;
  StripCollationFlags(C);
  EXPECT_EQ(C, 0x81010407u);
}

TEST(EngineCaseMap, UpperCaseChar) {
  for (int C = 0; C < 256; ++C) {
    const auto Ch = static_cast<unsigned char>(C);
    int Expected = LowerCaseChars.Contains(Ch) ? C - 32 : C;
    if (C == 154 || C == 156 || C == 158) Expected = C - 16;
    if (C == 255) Expected = 159;
    EXPECT_EQ(static_cast<unsigned char>(UpperCaseChar(static_cast<char>(C))), Expected) << C;
  }
}

TEST(EngineCaseMap, LowerCaseChar) {
  for (int C = 0; C < 256; ++C) {
    const auto Ch = static_cast<unsigned char>(C);
    int Expected = UpperCaseChars.Contains(Ch) ? C + 32 : C;
    if (C == 138 || C == 140 || C == 142) Expected = C + 16;
    if (C == 159) Expected = 255;
    EXPECT_EQ(static_cast<unsigned char>(LowerCaseChar(static_cast<char>(C))), Expected) << C;
  }
}

TEST(EngineCaseMap, TheTwoMapsAreInverseOnLetters) {
  for (int C = 0; C < 256; ++C) {
    const char Ch = static_cast<char>(C);
    if (UpperCaseChar(Ch) != Ch) {
      EXPECT_EQ(LowerCaseChar(UpperCaseChar(Ch)), Ch) << C;
    }
    if (LowerCaseChar(Ch) != Ch) {
      EXPECT_EQ(UpperCaseChar(LowerCaseChar(Ch)), Ch) << C;
    }
  }
}

TEST(EngineCaseMap, WholeTexts) {
  EXPECT_EQ(UpperCaseAnsi("Stra\xDF" "e \xE9t\xE9 \xFF\x9A\x9C\x9E 1!"), "STRA\xDF" "E \xC9T\xC9 \x9F\x8A\x8C\x8E 1!");
  EXPECT_EQ(LowerCaseAnsi("\xC9T\xC9 \x9F\x8A\xD7 ABC"), "\xE9t\xE9 \xFF\x9A\xD7 abc");
  EXPECT_EQ(UpperCaseAnsi("a\0b"s), "A\0B"s);
  EXPECT_EQ(UpperCaseAnsi(""), "");
}

TEST(CompareBinary, Table) {
  struct Case {
    std::string A, B;
    int32_t MaxLength;
    bool IgnoreCase;
    int32_t Expected;
  } Cases[] = {
      {"abc", "abc  ", 0, false, 0},
      {"abc", "abd", 0, false, -1},
      {"abd", "abc", 0, false, 1},
      {"ABC", "abc", 0, false, -1},
      {"ABC", "abc", 0, true, 0},
      {"abcX", "abcY", 3, false, 0},
      {"ab ", "ab", 5, false, 1},   // trailing blanks count once a length is given
      {"ab", "ab ", 5, false, -1},
      {"ab", "abc", 0, false, -1},  // a common prefix: the longer is greater
      {"", "   ", 0, false, 0},
      {"", "a", 0, false, -1},
      {"", "", 3, false, 0},
      {"a", "abc", 1, false, 0},    // N reached MaxLength
      {"a", "abc", 2, false, -1},   // the shorter ran out first
      {"\xE9", "e", 0, false, 1},   // bytes compare unsigned: 233 > 101
      {"\xE9", "\xC9", 0, true, 0},
      {"\xFF", "\x9F", 0, true, 0},
      {"Stra\xDF" "e", "STRASSE", 0, true, 1},  // only single characters are mapped
      {"a\tb", "a b", 0, false, -1},
      {"abc\t", "abc", 0, false, 1},           // only code 32 is a trailing blank
      {"a\0"s, "a"s, 0, false, 1},
      {"abc", "abd", -5, false, -1},            // a negative length is no limit
      {"abc", "abc   ", -1, false, 0},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(CompareBinary(C.A, C.B, C.MaxLength, C.IgnoreCase), C.Expected)
        << "'" << C.A << "' '" << C.B << "' " << C.MaxLength << " " << C.IgnoreCase;
    EXPECT_EQ(CompareBinary(C.B, C.A, C.MaxLength, C.IgnoreCase), -C.Expected)
        << "'" << C.B << "' '" << C.A << "' " << C.MaxLength << " " << C.IgnoreCase;
  }
}

}  // namespace
}  // namespace vxl
