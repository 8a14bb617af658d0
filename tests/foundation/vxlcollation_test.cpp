#include "foundation/vxlcollation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/vxlcharclass.h"

namespace vxl {
namespace collation_test {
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

// Collation numbers of the tests: locale ids with the flags.
constexpr uint32_t CI = 1u << CollationCaseInsensitiveBit;
constexpr uint32_t AI = 1u << CollationAccentInsensitiveBit;
constexpr uint32_t KI = 1u << CollationKanaInsensitiveBit;
constexpr uint32_t WI = 1u << CollationWidthInsensitiveBit;
constexpr uint32_t ENU = 1033, DEU = 1031, DEP = 66567, SVE = 1053, TRK = 1055;

TEST(CompareCollated, LocaleZero) {
  struct Case {
    uint32_t Collation;
    std::string A, B;
    int32_t MaxLength;
    bool IgnoreCase;
    int32_t Expected;
  } Cases[] = {
      {0, "abc", "abc  ", 0, false, 0},
      {0, "ABC", "abc", 0, false, -1},
      {0, "ABC", "abc", 0, true, 0},
      // A collation of locale 0 with the case flag ignores case...
      {CI, "ABC", "abc", 0, false, 0},
      {CI, "\xE9", "\xC9", 0, false, 0},
      // ...by single characters only.
      {CI, "Stra\xDF" "e", "STRASSE", 0, false, 1},
      // The accent, kana and width flags do nothing there.
      {AI | KI | WI, "e", "\xE9", 0, false, -1},
      {AI, "abcX", "abcY", 3, false, 0},
      // Bits above the flags are not part of the locale.
      {0x01000000u, "ABC", "abc", 0, false, -1},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(CompareCollated(C.Collation, C.A, C.B, C.MaxLength, C.IgnoreCase), C.Expected)
        << std::hex << C.Collation << " '" << C.A << "' '" << C.B << "'";
}

TEST(CompareCollated, UnderLocales) {
  struct Case {
    uint32_t Collation;
    std::string A, B;
    int32_t MaxLength;
    bool IgnoreCase;
    int32_t Expected;
  } Cases[] = {
      // Letters sort by the alphabet, not by code: 'a' (97) before 'B' (66).
      {ENU, "a", "B", 0, false, -1},
      {ENU, "\xE9", "f", 0, false, -1},   // e-acute (233) sorts beside e
      {ENU, "resume", "r\xE9sum\xE9", 0, false, -1},
      {ENU | AI, "resume", "r\xE9sum\xE9", 0, false, 0},
      {ENU | AI, "Resume", "r\xE9sum\xE9", 0, false, 1},   // case still counts
      {ENU | AI | CI, "Resume", "R\xC9SUM\xC9", 0, false, 0},
      {ENU, "ABC", "abc", 0, false, 1},
      {ENU, "ABC", "abc", 0, true, 0},
      {ENU | CI, "ABC", "abc", 0, false, 0},
      {ENU | CI, "r\xE9sum\xE9", "RESUME", 0, false, 1},  // accents still count
      {ENU | CI, "\x9A", "\x8A", 0, false, 0},           // s-caron in both cases
      {ENU, "abc", "abc   ", 0, false, 0},  // trailing blanks do not count
      {ENU, "abc ", "abc", 5, false, 1},    // unless a length is given
      {ENU, "abcX", "abcY", 3, false, 0},
      // A string sort: punctuation counts.
      {ENU, "co-op", "coop", 0, false, -1},
      {ENU, "it's", "its", 0, false, -1},
      // The locale's own rules.
      {SVE, "\xE4", "z", 0, false, 1},     // a-umlaut after z in Swedish
      {DEU, "\xE4", "z", 0, false, -1},    // beside a in German
      {DEP, "M\xFCller", "Muf", 0, false, -1},  // phone book: u-umlaut as ue
      {DEU, "M\xFCller", "Muf", 0, false, 1},
      {ENU, "\x80", "\x80", 0, false, 0},  // the euro sign
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(CompareCollated(C.Collation, C.A, C.B, C.MaxLength, C.IgnoreCase), C.Expected)
        << std::hex << C.Collation << " '" << C.A << "' '" << C.B << "'";
    EXPECT_EQ(CompareCollated(C.Collation, C.B, C.A, C.MaxLength, C.IgnoreCase), -C.Expected)
        << std::hex << C.Collation << " '" << C.B << "' '" << C.A << "'";
  }
}

TEST(CompareCollated, LongTextsUnderALocale) {
  // Beyond the converter's stack buffer.
  const std::string A(1000, 'a'), B = std::string(999, 'a') + "b";
  EXPECT_EQ(CompareCollated(ENU, A, B, 0, false), -1);
  EXPECT_EQ(CompareCollated(ENU | CI, A, std::string(1000, 'A'), 0, false), 0);
}

TEST(CompareCollated, AnUnknownLocaleStillOrders) {
  // No locale has this id: the comparison falls back to the engine's order
  // and still answers -1, 0 or 1, so searches over it end.
  constexpr uint32_t Unknown = 0x12345;
  EXPECT_EQ(CompareCollated(Unknown, "abc", "abd", 0, false), -1);
  EXPECT_EQ(CompareCollated(Unknown, "abd", "abc", 0, false), 1);
  EXPECT_EQ(CompareCollated(Unknown, "abc", "abc  ", 0, false), 0);
  EXPECT_EQ(CompareCollated(Unknown, "ABC", "abc", 0, false), -1);
  EXPECT_EQ(CompareCollated(Unknown | CI, "ABC", "abc", 0, false), 0);
  EXPECT_EQ(CompareCollated(Unknown, "ABC", "abc", 0, true), 0);
  EXPECT_EQ(CompareCollated(Unknown, "abcX", "abcY", 3, false), 0);
}

TEST(CompareCollated, SameAnswersFromManyThreads) {
  // Collators are made once and shared: concurrent first uses of several
  // collations must all see a ready collator.
  const uint32_t Collations[] = {ENU, ENU | CI, ENU | AI, DEU, DEP, SVE, TRK | CI, 2057 | AI | CI};
  std::vector<std::thread> Threads;
  std::atomic<int> Wrong{0};
  for (int T = 0; T < 8; ++T) {
    Threads.emplace_back([&, T] {
      for (int I = 0; I < 200; ++I) {
        const uint32_t C = Collations[(T + I) % std::size(Collations)];
        if (CompareCollated(C, "resume", "zebra", 0, false) != -1) ++Wrong;
        if (CompareCollated(C, "Abc", "abc", 0, true) != 0) ++Wrong;
      }
    });
  }
  for (auto& T : Threads) T.join();
  EXPECT_EQ(Wrong.load(), 0);
}

TEST(CaseCollated, LocaleZeroIsTheEngineMap) {
  EXPECT_EQ(UpperCaseCollated(0, "stra\xDF" "e \xE9\xFF"), "STRA\xDF" "E \xC9\x9F");
  EXPECT_EQ(UpperCaseCollated(CI | AI, "abc"), "ABC");  // flags play no part
  EXPECT_EQ(LowerCaseCollated(0, "\xC9\x9F\x8A"), "\xE9\xFF\x9A");
}

TEST(CaseCollated, UnderLocales) {
  struct Case {
    uint32_t Collation;
    std::string S, Upper, Lower;
  } Cases[] = {
      {ENU, "Caf\xE9 \xC0 la Cr\xE8me", "CAF\xC9 \xC0 LA CR\xC8ME", "caf\xE9 \xE0 la cr\xE8me"},
      // Windows-1252 letters outside Latin-1: s/z-caron, oe, y-diaeresis.
      {ENU, "\x9A\x9E\x9C\xFF", "\x8A\x8E\x8C\x9F", "\x9A\x9E\x9C\xFF"},
      {ENU | CI, "\x8A\x8E\x8C\x9F", "\x8A\x8E\x8C\x9F", "\x9A\x9E\x9C\xFF"},
      // No single-character upper form: sharp s and micro stay; the length
      // is kept.
      {DEU, "stra\xDF" "e \xB5", "STRA\xDF" "E \xB5", "stra\xDF" "e \xB5"},
      // Turkish dotted and dotless i have no Windows-1252 form: kept as they
      // are rather than changed into another letter.
      {TRK, "i I", "i I", "i I"},
      {ENU, "i I", "I I", "i i"},
      {ENU, "123 ,.-\x80", "123 ,.-\x80", "123 ,.-\x80"},
      // An unknown locale maps as locale 0.
      {0x12345, "\xE9" "a\xFF", "\xC9" "A\x9F", "\xE9" "a\xFF"},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(UpperCaseCollated(C.Collation, C.S), C.Upper) << C.Collation << " " << C.S;
    EXPECT_EQ(LowerCaseCollated(C.Collation, C.S), C.Lower) << C.Collation << " " << C.S;
  }
}

TEST(CaseCollated, EveryByteKeepsOneByte) {
  std::string All(256, '\0');
  for (int C = 0; C < 256; ++C) All[static_cast<size_t>(C)] = static_cast<char>(C);
  for (uint32_t Collation : {ENU, DEU, TRK, SVE, DEP}) {
    EXPECT_EQ(UpperCaseCollated(Collation, All).size(), 256u);
    EXPECT_EQ(LowerCaseCollated(Collation, All).size(), 256u);
    // On the letters both maps share, the locale agrees with the engine.
    for (const char* Letters : {"abcxyz", "\xE0\xE9\xF6\xFE"})
      EXPECT_EQ(UpperCaseCollated(Collation, Letters), UpperCaseAnsi(Letters)) << Collation;
  }
}

TEST(ParseCollationName, Table) {
  struct Case {
    const char* Name;
    const char* Base;
    bool CI, AI, KI, WI;
  } Cases[] = {
      {"DEU_CI", "DEU", true, false, false, false},
      {"ANSI", "ANSI", false, false, false, false},
      {"ENU_ai_CI", "ENU", true, true, false, false},
      {"ENU_CI_AI_KI_WI", "ENU", true, true, true, true},
      {"ENU_WI_KI", "ENU", false, false, true, true},
      {"EN_CIU", "ENU", true, false, false, false},  // found inside the name too
      {"ANSI_CI_CI", "ANSI", true, false, false, false},
      {"", "", false, false, false, false},
      {"_ci", "", true, false, false, false},
  };
  for (const auto& C : Cases) {
    const TVXLCollationName R = ParseCollationName(C.Name);
    EXPECT_EQ(R.BaseName, C.Base) << C.Name;
    EXPECT_EQ(R.CaseInsensitive, C.CI) << C.Name;
    EXPECT_EQ(R.AccentInsensitive, C.AI) << C.Name;
    EXPECT_EQ(R.KanaInsensitive, C.KI) << C.Name;
    EXPECT_EQ(R.WidthInsensitive, C.WI) << C.Name;
  }
}

}  // namespace
}  // namespace collation_test
}  // namespace vxl
