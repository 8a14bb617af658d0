/*
 * Checks the text helpers: comparing, searching, trimming, building, splitting, qualified names
 * and line wrapping. Most tests walk a local table of inputs and expected results, so a new case
 * is one more row. Where two functions depend on each other, they are also checked together:
 * equality against ordering for every pair of characters, doubling against undoubling, and
 * building a name against splitting it. Characters above 127 are written as hex escapes, which
 * keeps the expected bytes independent of the source file's encoding.
 */
#include "foundation/vxlstring.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "foundation/vxlstrbuilder.h"

namespace vxl {
namespace string_test {
namespace {

using namespace std::string_literals;

// Case pairs do not follow from a fixed distance: \xE9 and \xC9 lie 0x20 apart and are the same
// letter, \xF7 and \xD7 lie as far apart and are not, and \xFF pairs with \x9F. Of the characters
// at the end only blanks are ignored; a tab or a zero counts.
TEST(SameText, CaseAndTrailingBlanks) {
  struct Case {
    std::string A, B;
    bool Same;
  } Cases[] = {
      {"abc", "ABC", true},          {"abc", "abc  ", true},     {"abc", " abc", false},
      {"abc", "abd", false},         {"", "   ", true},          {"ab", "abc", false},
      {"\xE9", "\xC9", true},        {"\xFF", "\x9F", true},     {"\x9A\x9C\x9E", "\x8A\x8C\x8E", true},
      {"Stra\xDF" "e", "STRASSE", false}, {"\xDF", "\xDF", true}, {"\xF7", "\xD7", false},
      {"abc\t", "abc", false},       {"a\0b"s, "A\0B"s, true},   {"a\0"s, "a"s, false},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(SameText(C.A, C.B), C.Same) << C.A << " / " << C.B;
    // Called with the arguments swapped too, because padding on either side must give the same
    // answer.
    EXPECT_EQ(SameText(C.B, C.A), C.Same) << C.B << " / " << C.A;
  }
}

// SameText answers what CompareText's order says for every pair of
// characters, with and without a trailing blank on one side.
TEST(SameText, AgreesWithCompareTextOnEveryPairOfCharacters) {
  for (int32_t A = 0; A < 256; ++A)
    for (int32_t B = 0; B < 256; ++B) {
      const std::string X(1, static_cast<char>(A)), Y(1, static_cast<char>(B));
      ASSERT_EQ(SameText(X, Y), CompareText(X, Y) == 0) << A << " / " << B;
      // The common first letter moves the pair away from the start, and the blank on one side adds
      // a difference in length that both functions must ignore.
      ASSERT_EQ(SameText("k" + X, "k" + Y + " "), CompareText("k" + X, "k" + Y + " ") == 0) << A << " / " << B;
    }
}

TEST(CompareStrAndText, Table) {
  struct Case {
    std::string A, B;
    // Str is the order with case, Text the order without. For "abc" and "ABD", "a" comes after
    // "A", giving 1, but without case "c" before "d" decides, giving -1. "a" sorts before "a\t" in
    // both, although a tab is lower than a blank: the padding rule covers blanks only.
    int32_t Str, Text;
  } Cases[] = {
      {"abc", "abc ", 0, 0},  {"ABC", "abc", -1, 0}, {"abc", "ABD", 1, -1},
      {"b", "A", 1, 1},       {"", "", 0, 0},        {"\xE9", "\xC9", 1, 0},
      {"a", "a\t", -1, -1},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(CompareStr(C.A, C.B), C.Str) << C.A << " / " << C.B;
    EXPECT_EQ(CompareText(C.A, C.B), C.Text) << C.A << " / " << C.B;
    EXPECT_EQ(SameStr(C.A, C.B), C.Str == 0) << C.A << " / " << C.B;
  }
}

TEST(UpperCase, TextAndFirstChar) {
  EXPECT_EQ(UpperCase("abc \xE9\xFF"), "ABC \xC9\x9F");
  EXPECT_EQ(UpperFirstChar("\xE9t\xE9"), "\xC9t\xE9");
  EXPECT_EQ(UpperFirstChar(""), "");
}

TEST(Searching, PositionsAndCounts) {
  struct Case {
    std::string Sub, S;
    // Positions count from 1, and 0 means not found, also for an empty Sub. Count takes matches
    // that do not overlap, while Last may overlap an earlier one: in "aaa", "aa" is last found at
    // 2 but counted once.
    int32_t Pos, Last, Count;
  } Cases[] = {
      {"ab", "abcab", 1, 4, 2}, {"aa", "aaaa", 1, 3, 2}, {"aa", "aaa", 1, 2, 1},
      {"x", "abc", 0, 0, 0},    {"", "abc", 0, 0, 0},    {"abc", "ab", 0, 0, 0},
      {"B", "abc", 0, 0, 0},    {"c", "abc", 3, 3, 1},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(PosText(C.Sub, C.S), C.Pos) << C.Sub << " in " << C.S;
    EXPECT_EQ(LastPos(C.Sub, C.S), C.Last) << C.Sub << " in " << C.S;
    EXPECT_EQ(CountOccurrences(C.Sub, C.S), C.Count) << C.Sub << " in " << C.S;
  }
  EXPECT_EQ(TextLength("abc "), 4);
  // Only blanks at the end are dropped. The tab stops the cut, so three letters, a blank and the
  // tab remain.
  EXPECT_EQ(TrimmedLength("abc \t  "), 5);
  EXPECT_EQ(TrimmedLength("   "), 0);
}

TEST(Trimming, TrimText) {
  const char* Cases[][2] = {
      {"   ", ""}, {"", ""}, {" \t a b \r\n", "a b"}, {"\x01x\x1F", "x"}, {"\xA0x\xA0", "\xA0x\xA0"},
  };
  // Blanks and control characters go from both ends; \xA0 stays, though it often looks like a
  // blank.
  for (const auto& C : Cases) EXPECT_EQ(TrimText(C[0]), C[1]) << C[0];
}

TEST(Trimming, TrimCharacter) {
  struct Case {
    std::string S;
    std::optional<char> C;
    std::string Left, Right, Both;
  } Cases[] = {
      {"xxaxx", 'x', "axx", "xxa", "a"},
      {"xxx", 'x', "", "", ""},
      {"", 'x', "", "", ""},
      {"axa", 'x', "axa", "axa", "axa"},
      {"  a  ", ' ', "a  ", "  a", "a"},
      {"\xE9\xE9z", '\xE9', "z", "\xE9\xE9z", "z"},
      // No trim character (an empty SQL argument): the text is left as it is.
      {"xxaxx", std::nullopt, "xxaxx", "xxaxx", "xxaxx"},
      {"xxaxx", FirstChar(""), "xxaxx", "xxaxx", "xxaxx"},
      {"xxaxx", FirstChar("xyz"), "axx", "xxa", "a"},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(TrimLeftChar(C.S, C.C), C.Left) << C.S;
    EXPECT_EQ(TrimRightChar(C.S, C.C), C.Right) << C.S;
    EXPECT_EQ(TrimChar(C.S, C.C), C.Both) << C.S;
  }
}

TEST(Trimming, ZerosAndPadding) {
  // A text of zeros keeps its last one, so a number never becomes empty, while "0a" loses its zero
  // because something follows it.
  const char* Zeros[][2] = {{"007", "7"}, {"0", "0"}, {"000", "0"}, {"", ""}, {"100", "100"}, {"0a", "a"}};
  for (const auto& C : Zeros) EXPECT_EQ(StripLeadingZeros(C[0]), C[1]) << C[0];

  EXPECT_EQ(PadLeft("ab", 5, '*'), "***ab");
  EXPECT_EQ(PadLeft("abcdef", 3, '*'), "abcdef");
  // The width is a minimum: a smaller or negative one leaves the text whole instead of cutting it.
  EXPECT_EQ(PadLeft("ab", -1, '*'), "ab");
  EXPECT_EQ(PadLeftZeros("42", 4), "0042");
  EXPECT_EQ(PadLeftZeros("", 2), "00");

  EXPECT_EQ(RightStr("abcdef", 2), "ef");
  EXPECT_EQ(RightStr("ab", 5), "ab");
  EXPECT_EQ(RightStr("ab", 0), "");
  EXPECT_EQ(RightStr("ab", -3), "");
}

TEST(Building, RepeatQuoteDouble) {
  EXPECT_EQ(RepeatText("ab", 3), "ababab");
  EXPECT_EQ(RepeatText("ab", 0), "");
  EXPECT_EQ(RepeatText("ab", -2), "");

  EXPECT_EQ(QuoteText("it's", '\''), "'it''s'");
  EXPECT_EQ(QuoteText("", '"'), "\"\"");
  // The quote inside is doubled and then enclosed, so one character becomes four.
  EXPECT_EQ(QuoteText("\"", '"'), "\"\"\"\"");

  EXPECT_EQ(DoubleChar('x', "axb"), "axxb");
  EXPECT_EQ(DoubleChar('"', "\"\""), "\"\"\"\"");
  EXPECT_EQ(DoubleChar('x', ""), "");
}

TEST(Building, UndoubleChar) {
  const char* Cases[][2] = {
      {"\"\"\"\"", "\"\""},      // four give two
      {"a\"\"\"b", "a\"\"b"},    // three give two
      {"\"\"\"\"\"", "\"\"\""},  // five give three
      {"a\"b", "a\"b"},          {"", ""}, {"\"\"x\"\"", "\"x\""},
  };
  // Pairs are taken from the left and an odd one left over stays: five quotes are two pairs and
  // one single, which gives three.
  for (const auto& C : Cases) EXPECT_EQ(UndoubleChar('"', C[0]), C[1]) << C[0];
  // Undoing a doubling gives the text back.
  for (const char* S : {"a\"b", "\"\"\"", "", "x\"\"y\""}) EXPECT_EQ(UndoubleChar('"', DoubleChar('"', S)), S) << S;
}

TEST(Building, ReplaceText) {
  struct Case {
    std::string S, Old, New;
    bool IgnoreCase;
    std::string Expected;
  } Cases[] = {
      {"aXbxc", "x", "-", false, "aXb-c"},
      {"aXbxc", "x", "-", true, "a-b-c"},
      {"aaa", "a", "aa", false, "aaaaaa"},   // replaced text is not scanned again
      {"aaaa", "aa", "b", false, "bb"},
      {"abc", "", "x", false, "abc"},
      {"abc", "abcd", "x", false, "abc"},
      {"\xE9T\xC9", "\xC9t\xE9", "x", true, "x"},
      {"abab", "ab", "", false, ""},
  };
  for (const auto& C : Cases) EXPECT_EQ(ReplaceText(C.S, C.Old, C.New, C.IgnoreCase), C.Expected) << C.S;
}

TEST(Building, AppendWithSeparatorAndJoinLines) {
  TVXLStringBuilder B;
  AppendWithSeparator("a", B, ", ");
  AppendWithSeparator("b", B, ", ");
  // The separator depends on whether the builder already holds something, not on the new text, so
  // an empty text still adds one.
  AppendWithSeparator("", B, ", ");
  EXPECT_EQ(B.ToString(), "a, b, ");

  const TVXLStringsArray Lines = {"one", "two", "three"};
  EXPECT_EQ(JoinLines(Lines, 2), "one\r\ntwo");
  EXPECT_EQ(JoinLines(Lines, 3), "one\r\ntwo\r\nthree");
  EXPECT_EQ(JoinLines(Lines, 10), "one\r\ntwo\r\nthree");
  EXPECT_EQ(JoinLines(Lines, 0), "");
}

TEST(Building, NewGUIDString) {
  std::set<std::string> Seen;
  for (int I = 0; I < 20; ++I) {
    const std::string G = NewGUIDString();
    // 32 hexadecimal digits, four hyphens and two braces make 38.
    ASSERT_EQ(G.size(), 38u) << G;
    EXPECT_EQ(G.front(), '{');
    EXPECT_EQ(G.back(), '}');
    for (size_t P = 1; P < 37; ++P) {
      if (P == 9 || P == 14 || P == 19 || P == 24) {
        EXPECT_EQ(G[P], '-') << G;
      } else {
        EXPECT_TRUE((G[P] >= '0' && G[P] <= '9') || (G[P] >= 'A' && G[P] <= 'F')) << G;
      }
    }
    EXPECT_EQ(G[15], '4') << G;                                   // version 4
    EXPECT_NE(std::string("89AB").find(G[20]), std::string::npos) << G;  // standard variant
    Seen.insert(G);
  }
  EXPECT_EQ(Seen.size(), 20u);
}

TEST(Splitting, SplitFirst) {
  struct Case {
    std::string S, Delimiter, Head, Rest;
  } Cases[] = {
      {"a.b.c", ".", "a", "b.c"}, {"abc", ".", "abc", ""},  {".x", ".", "", "x"},
      {"x.", ".", "x", ""},       {"a::b", "::", "a", "b"}, {"abc", "", "abc", ""},
      {"", ";", "", ""},
  };
  for (const auto& C : Cases) {
    // A copy, because SplitFirst cuts the head and the delimiter off its argument and leaves the
    // rest in it.
    std::string S = C.S;
    EXPECT_EQ(SplitFirst(S, C.Delimiter), C.Head) << C.S;
    EXPECT_EQ(S, C.Rest) << C.S;
  }
  // Repeated splitting ends, whatever the delimiter.
  for (const char* D : {";", ""}) {
    std::string S = "a;b;;c";
    int Steps = 0;
    // The limit turns a split that makes no progress into a failure instead of an endless loop.
    // With ";" the text takes four steps: a, b, an empty part and c.
    while (!S.empty() && Steps < 10) {
      SplitFirst(S, D);
      ++Steps;
    }
    EXPECT_TRUE(S.empty());
  }
}

TEST(QualifiedNames, Build) {
  struct Case {
    const char *A, *B, *C, *D, *Expected;
  } Cases[] = {
      {"DB", "", "T", "C", "DB.Default.T.C"}, {"", "S", "T", "C", "S.T.C"}, {"", "", "T", "C", "T.C"},
      {"DB", "S", "T", "C", "DB.S.T.C"},      {"", "", "T", "", "T."},       {"DB", "S", "T", "", "DB.S.T."},
  };
  // A missing second part is filled with the default only when the first is given; otherwise it is
  // left out with its dot. The dot before an empty last part stays, as in "T.".
  for (const auto& C : Cases) EXPECT_EQ(BuildQualifiedName(C.A, C.B, C.C, C.D, "Default"), C.Expected);
}

TEST(QualifiedNames, Split) {
  struct Case {
    // Parts are assigned from the right, so a single name lands in P4. With more than three dots
    // the surplus stays together in P1: "a.b.c.d.e" gives "a.b".
    const char *Name, *P1, *P2, *P3, *P4;
  } Cases[] = {
      {"Tbl", "", "", "", "Tbl"},      {"Sch.Tbl", "", "", "Sch", "Tbl"},     {"D.S.T.C", "D", "S", "T", "C"},
      {"S.T.C", "", "S", "T", "C"},    {"", "", "", "", ""},                  {"T.", "", "", "T", ""},
      {".C", "", "", "", "C"},         {"a.b.c.d.e", "a.b", "c", "d", "e"},   {"...", "", "", "", ""},
  };
  for (const auto& C : Cases) {
    // The old values show that every output is written, also those for which the name has no part.
    std::string P1 = "old", P2 = "old", P3 = "old", P4 = "old";
    SplitQualifiedName(C.Name, P1, P2, P3, P4);
    EXPECT_EQ(P1, C.P1) << C.Name;
    EXPECT_EQ(P2, C.P2) << C.Name;
    EXPECT_EQ(P3, C.P3) << C.Name;
    EXPECT_EQ(P4, C.P4) << C.Name;
  }
  // Building and splitting are inverse for four parts.
  std::string P1, P2, P3, P4;
  SplitQualifiedName(BuildQualifiedName("DB", "", "T", "C", "Default"), P1, P2, P3, P4);
  EXPECT_EQ(P1 + "|" + P2 + "|" + P3 + "|" + P4, "DB|Default|T|C");
}

// The plan text's form: CR LF inserted at a blank or comma after 80 columns.
std::string WrapPlanLine(const std::string& S) { return WrapText(S, "\r\n", " ,", 80, false); }

TEST(WrapText, PlanLines) {
  const std::string L79(79, 'x'), L80(80, 'x');
  EXPECT_EQ(WrapPlanLine(L79 + " yyy"), L79 + "\r\nyyy");
  EXPECT_EQ(WrapPlanLine(L80 + " yyy"), L80 + "\r\nyyy");

  std::string Hundred(100, 'a');
  Hundred[49] = ' ';
  Hundred[84] = ' ';
  std::string Expected = Hundred;
  Expected.replace(49, 1, "\r\n");
  // The line passes column 80 before the second blank, so the break goes to the remembered blank
  // at index 49. The 50 characters after it fit on one line, and the blank at index 84 stays.
  EXPECT_EQ(WrapPlanLine(Hundred), Expected);

  const std::string Long(200, 'z');
  // Without a break place and without Force, a line that is too long is left whole.
  EXPECT_EQ(WrapPlanLine(Long), Long);
  EXPECT_EQ(WrapPlanLine(""), "");
}

// Each line has 72 characters. If the count ran on over the line break, it would reach 146 and the
// text would be broken at a blank.
TEST(WrapText, LineBreaksResetTheCount) {
  const std::string L70(70, 'x');
  // Each line stays below 80 columns: nothing is broken.
  const std::string Text = L70 + " a\r\n" + L70 + " b";
  EXPECT_EQ(WrapPlanLine(Text), Text);
  // A comma is a break place too; it is replaced like a blank.
  EXPECT_EQ(WrapPlanLine(std::string(79, 'x') + ",yy"), std::string(79, 'x') + "\r\nyy");
}

// In the second case "c" is the fourth character, so the blank before it becomes the break. The
// new line then counts c, d, e, f, passes 3 at "f" and is cut after it, which is why the result
// ends with a break.
TEST(WrapText, Force) {
  // Without any break place the line is cut after MaxColumn characters.
  // The first line holds the character that crossed the column; the count of
  // the next line starts with it.
  EXPECT_EQ(WrapText("abcdefgh", "|", " ", 3, true), "abcd|efg|h");
  // A remembered break place is used first; then the cut falls after a
  // character again.
  EXPECT_EQ(WrapText("ab cdef", "|", " ", 3, true), "ab|cdef|");
}

}  // namespace
}  // namespace string_test
}  // namespace vxl
