/*
 * Tests how text is cut into search words, how stop words are recognised, and how a word list
 * stays sorted and free of duplicates. One collation value runs through all three: it decides
 * whether case and accents count in the stop word lookup, in the order of the list and in what is
 * a duplicate. GetNextWord leaves out stop words itself, so its results change with the collation
 * too.
 */
#include "foundation/vxlwords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/vxlcollation.h"

namespace vxl {
namespace words_test {
namespace {

constexpr uint32_t CI = 1u << CollationCaseInsensitiveBit;
constexpr uint32_t AI = 1u << CollationAccentInsensitiveBit;
constexpr uint32_t ENU = 1033;

// Pos is 1-based and moved on by each call. An empty word ends the loop, so GetNextWord must skip
// the words it rejects rather than return them empty.
std::vector<std::string> AllWords(uint32_t Collation, const std::string& Text, bool AllowWildcards) {
  std::vector<std::string> Words;
  int32_t Pos = 1;
  for (std::string W = GetNextWord(Collation, Text, Pos, AllowWildcards); !W.empty();
       W = GetNextWord(Collation, Text, Pos, AllowWildcards))
    Words.push_back(W);
  return Words;
}

TEST(StopWords, SortedAndFound) {
  for (size_t I = 1; I < StopWords.size(); ++I)
    EXPECT_LT(StopWords[I - 1], StopWords[I]) << StopWords[I];  // ascending, no duplicates
  // Every stop word is found, also under locales whose alphabet does not
  // follow the codes (Lithuanian sorts Y beside I; traditional Spanish treats
  // CH and LL as letters of their own).
  for (uint32_t Collation : {0u, CI, ENU, ENU | CI, ENU | AI, 1063u /* Lithuanian */, 1034u /* Spanish, traditional */})
    for (std::string_view W : StopWords) EXPECT_TRUE(IsStopWord(Collation, W)) << Collation << " " << W;
}

TEST(StopWords, Table) {
  struct Case {
    uint32_t Collation;
    const char* Word;
    bool Stop;
  } Cases[] = {
      {0, "HERS", true},    {0, "HEREBY", true},   {0, "ABOUT", true},  {0, "YOURS", true},
      {0, "The", false},    {CI, "The", true},     {CI, "hereby", true}, {0, "THE  ", true},
      {0, "DATA", false},   {0, "A", false},       {0, "", false},       {0, "ZZZZ", false},
      {ENU, "the", false},  {ENU | CI, "the", true}, {ENU | CI, "wHoSe", true},
      {ENU | AI, "TH\xC9", true},   // accent-insensitive...
      {ENU | AI, "th\xE9", false},  // ...but case-sensitive: the stop words are upper case
      {ENU | AI | CI, "th\xE9", true},
      {0x12345 | CI, "these", true},  // an unknown locale: the engine's order
  };
  // The stop words are upper case, so The matches only when case is ignored; trailing blanks do
  // not count. A is no stop word, but GetNextWord drops it anyway for its length.
  for (const auto& C : Cases) EXPECT_EQ(IsStopWord(C.Collation, C.Word), C.Stop) << C.Collation << " " << C.Word;
}

TEST(GetNextWord, Splitting) {
  using V = std::vector<std::string>;
  // Under collation 0 The differs from the stop word THE and stays. Digits are dropped without
  // ending a word, so 2nd becomes nd, which like in is too short.
  EXPECT_EQ(AllWords(0, "The 2nd data-base, in SQL!", false), (V{"The", "data", "base", "SQL"}));
  EXPECT_EQ(AllWords(CI, "The 2nd data-base, in SQL!", false), (V{"data", "base", "SQL"}));
  EXPECT_EQ(AllWords(0, "abc123def", false), (V{"abcdef"}));
  EXPECT_EQ(AllWords(0, "", false), V{});
  EXPECT_EQ(AllWords(0, "  ,,  ", false), V{});
  EXPECT_EQ(AllWords(0, "caf\xE9 cr\xE8me \xBF" "qu\xE9?", false), (V{"caf\xE9", "cr\xE8me", "qu\xE9"}));
  // Without wildcards "*" is a delimiter.
  EXPECT_EQ(AllWords(0, "data*base", false), (V{"data", "base"}));
}

TEST(GetNextWord, Wildcards) {
  using V = std::vector<std::string>;
  EXPECT_EQ(AllWords(0, "da* x", true), (V{"da*"}));             // short, but a wildcard word
  EXPECT_EQ(AllWords(CI, "the* the", true), (V{"the*"}));        // a stop word, but a wildcard word
  EXPECT_EQ(AllWords(0, "d*ta dat*base", true), (V{"d*ta", "dat*base"}));
  EXPECT_EQ(AllWords(0, "**", true), (V{"**"}));
}

TEST(GetNextWord, LengthLimits) {
  const std::string L30(30, 'k'), L31(31, 'k');
  using V = std::vector<std::string>;
  // Words of 3 to 30 characters pass. The one of 31 is dropped whole, not cut, or L30 would appear
  // twice.
  EXPECT_EQ(AllWords(0, L31 + " " + L30 + " ab abc", false), (V{L30, "abc"}));
}

TEST(GetNextWord, PositionAdvances) {
  int32_t Pos = 1;
  EXPECT_EQ(GetNextWord(0, "abc def", Pos, false), "abc");
  EXPECT_EQ(Pos, 5);  // past the delimiter
  EXPECT_EQ(GetNextWord(0, "abc def", Pos, false), "def");
  // No delimiter follows def, so the position stops at 8, one past the 7 characters.
  EXPECT_EQ(Pos, 8);
  EXPECT_EQ(GetNextWord(0, "abc def", Pos, false), "");
  Pos = 0;  // a position before the text starts at its beginning
  EXPECT_EQ(GetNextWord(0, "abc", Pos, false), "abc");
  Pos = 100;
  EXPECT_EQ(GetNextWord(0, "abc", Pos, false), "");
}

TEST(TVXLWord, Marks) {
  struct Case {
    const char* Text;
    int32_t PrefixLength;
    bool IsWildcard;
  } Cases[] = {
      {"data*", 4, false}, {"data**", 4, false}, {"d*ta", 0, true}, {"da*ta", 0, true}, {"d*ta*", 0, true},
      {"data", 0, false},  {"*", 0, false},      {"*data", 0, true}, {"**x*", 0, true},
  };
  // Trailing stars mark a prefix word, and PrefixLength counts the characters before them: 4 for
  // data**. A star with another character somewhere after it makes a wildcard word, whose prefix
  // length is 0 even if a star also ends it, as in d*ta*. A lone star is neither.
  for (const auto& C : Cases) {
    TVXLWord W;
    W.SetText(C.Text);
    EXPECT_EQ(W.Text(), C.Text);
    EXPECT_EQ(W.PrefixLength(), C.PrefixLength) << C.Text;
    EXPECT_EQ(W.IsWildcard(), C.IsWildcard) << C.Text;
  }
  // Setting a new text derives the marks again.
  TVXLWord W("d*ta");
  W.SetText("data*");
  EXPECT_FALSE(W.IsWildcard());
  EXPECT_EQ(W.PrefixLength(), 4);
}

std::vector<std::string> Texts(const TVXLWordList& L) {
  std::vector<std::string> R;
  for (int32_t I = 0; I < L.Count(); ++I) R.push_back(L.Item(I).Text());
  return R;
}

TEST(TVXLWordList, SortedWithoutDuplicates) {
  using V = std::vector<std::string>;
  TVXLWordList L(0);
  for (const char* W : {"delta", "alpha", "charlie", "bravo", "alpha", "Alpha"}) L.Add(W);
  EXPECT_EQ(Texts(L), (V{"Alpha", "alpha", "bravo", "charlie", "delta"}));

  TVXLWordList LI(CI);
  for (const char* W : {"delta", "Alpha", "ALPHA", "alpha", "DELTA"}) LI.Add(W);
  EXPECT_EQ(Texts(LI), (V{"Alpha", "delta"}));  // the first spelling stays

  TVXLWordList LE(ENU | CI | AI);
  for (const char* W : {"resume", "R\xC9SUM\xC9", "Zebra", "apple"}) LE.Add(W);
  // Case and accents are ignored, so the accented spelling is a duplicate of resume; by plain
  // codes Zebra would come first.
  EXPECT_EQ(Texts(LE), (V{"apple", "resume", "Zebra"}));
}

TEST(TVXLWordList, Find) {
  TVXLWordList L(0);
  int32_t Index = -1;
  EXPECT_EQ(L.Find("x", 0, Index), 1);
  EXPECT_EQ(Index, 0);
  for (const char* W : {"bb", "dd", "ff"}) L.Add(W);
  struct Case {
    const char* Key;
    int32_t Length;
    int32_t Result, Index;
  } Cases[] = {
      {"bb", 0, 0, 0}, {"dd", 0, 0, 1}, {"ff", 0, 0, 2}, {"aa", 0, 1, 0},  {"cc", 0, -1, 1},
      {"ee", 0, 1, 2}, {"gg", 0, -1, 3}, {"dd  ", 0, 0, 1}, {"dx", 1, 0, 1},  // a prefix search
      {"d", 1, 0, 1},
  };
  // Only 0 means found. On a miss Index is where the key belongs, and the sign fits a binary
  // search reporting its last probe against the key. For cc the probes are dd, then bb, which is
  // smaller, hence -1 with index 1; for ee the last is ff, hence 1 with index 2. Length 0 compares
  // whole words, while dx with length 1 compares only d and hits dd.
  for (const auto& C : Cases) {
    EXPECT_EQ(L.Find(C.Key, C.Length, Index), C.Result) << C.Key;
    EXPECT_EQ(Index, C.Index) << C.Key;
    EXPECT_EQ(L.Contains(C.Key, C.Length), C.Result == 0) << C.Key;
  }
}

TEST(TVXLWordList, CapacityAndClear) {
  TVXLWordList L(0);
  EXPECT_EQ(L.Capacity(), 0);
  L.Add("aaa");
  EXPECT_EQ(L.Capacity(), 64);
  // One word is already in, so the last of these 64 distinct words is the 65th and needs a second
  // step of 64 slots.
  for (int I = 0; I < 64; ++I) L.Add("w" + std::to_string(1000 + I));
  EXPECT_EQ(L.Count(), 65);
  EXPECT_EQ(L.Capacity(), 128);
  L.Clear();
  EXPECT_EQ(L.Count(), 0);
  EXPECT_EQ(L.Capacity(), 128);  // the slots are kept
  EXPECT_FALSE(L.Contains("aaa", 0));
}

TEST(TVXLWordList, WildcardsAndDifference) {
  using V = std::vector<std::string>;
  TVXLWordList A(CI), B(CI);
  for (const char* W : {"one", "two", "three", "four"}) A.Add(W);
  for (const char* W : {"TWO", "four", "five"}) B.Add(W);
  EXPECT_FALSE(A.HasWildcards());
  A.Add("data*");
  EXPECT_FALSE(A.HasWildcards());  // a prefix word is no wildcard word
  A.Add("d*ta");
  EXPECT_TRUE(A.HasWildcards());

  // Both lists ignore case, so TWO removes two; five, found only in B, has no effect. The star
  // sorts before letters, which puts d*ta ahead of data*.
  const auto D = A.Difference(B);
  EXPECT_EQ(D->Collation(), CI);
  EXPECT_EQ(Texts(*D), (V{"d*ta", "data*", "one", "three"}));
  EXPECT_EQ(Texts(*B.Difference(B)), V{});
}

TEST(TVXLWordList, SearchEndsUnderAnUnknownLocale) {
  // The comparison falls back to the engine's order; the list stays sorted
  // and every search ends.
  TVXLWordList L(0x12345);
  for (const char* W : {"pear", "apple", "fig", "apple", "kiwi"}) L.Add(W);
  EXPECT_EQ(L.Count(), 4);
  EXPECT_TRUE(L.Contains("fig", 0));
  // plum belongs behind pear, the last word, so this search has to run off the end of the list and
  // still stop.
  EXPECT_FALSE(L.Contains("plum", 0));
}

}  // namespace
}  // namespace words_test
}  // namespace vxl
