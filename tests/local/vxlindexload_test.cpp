// Index builds from sorted keys: the bottom-up tree against the one that
// inserting the same keys one at a time gives.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <limits>

#include "foundation/vxlerror.h"
#include "local/vxlindextest.h"
#include "support/vxlerrorcode.h"

namespace vxl::test {
namespace indexload_test {
namespace {

using TKey = std::vector<TKeyPart>;

// The row numbers and key values in key order, walking forward or backward.
std::vector<std::string> WalkEntries(TVXLIndexManager& M, int32_t IndexNo, bool Forward) {
  // First and Last return false on an empty index, so the result is an empty list and no current
  // key is read.
  TVXLIndexNavigator Nav(M, IndexNo);
  std::vector<std::string> Out;
  bool Restart = false;
  if (!(Forward ? Nav.First(Restart) : Nav.Last(Restart))) return Out;
  do {
    TVXLIndexKey* K = Nav.GetCurrentKey();
    // The row number leads each entry, so two indexes match only if rows with equal keys also come
    // in the same order. Row 1 with the single key 5 becomes "1:5,".
    std::string Text = std::to_string(Nav.GetRowNo()) + ":";
    for (int32_t I = 0; I < K->GetCount(); ++I)
      Text += (K->GetValue(I)->GetIsNull() ? std::string("null") : K->GetValue(I)->GetAsString()) + ",";
    Out.push_back(Text);
  } while (Forward ? Nav.Next(Restart) : Nav.Prior(Restart));
  // The walk also ends when a move fails because of a restart. This check tells that apart from
  // reaching the end, which would otherwise look like a short index.
  EXPECT_FALSE(Restart);
  return Out;
}

// One input for both ways of building: the test gives Index to the session twice and feeds Keys to
// each copy in this order, which need not be sorted.
struct TLoadCase {
  const char* Name;
  int32_t PageSize;
  TVXLIndexDesc Index;
  std::vector<TKey> Keys;  // row id and row number: position + 1
};

std::vector<TKey> Ints(const std::vector<int64_t>& Values) {
  std::vector<TKey> Keys;
  for (int64_t V : Values) Keys.push_back({{false, V, ""}});
  return Keys;
}

// Multiplying and wrapping gives unsorted but repeatable values. With 600, 37, 601 they are all
// distinct, as 601 is prime, which a primary key needs; with 700, 13, 7 there are seven values of
// 100 rows each.
std::vector<TKey> Scattered(int32_t Count, int32_t Step, int32_t Modulo) {
  std::vector<int64_t> V;
  for (int32_t I = 0; I < Count; ++I) V.push_back(static_cast<int64_t>(I) * Step % Modulo);
  return Ints(V);
}

std::vector<TKey> PairsWithNulls() {
  std::vector<TKey> Keys;
  for (int64_t I = 0; I < 300; ++I)
    Keys.push_back({{I % 11 == 0, I % 5, ""}, {I % 7 == 0, (I * 13) % 17, ""}});
  return Keys;
}

TVXLIndexColumnDesc TypedColumn(int32_t DataType, bool Descending = false) {
  TVXLIndexColumnDesc C = IntColumn(Descending);
  C.DataType = DataType;
  return C;
}

// Signed values across zero with the extremes of the type, duplicates and
// NULLs: NULL orders below the smallest value, which a sort that looks at
// the value's bits alone would confuse with it.
std::vector<TKey> SignedWithNulls(int64_t Smallest, int64_t Largest) {
  std::vector<TKey> Keys;
  for (int64_t I = 0; I < 400; ++I) {
    const int64_t Cycle = I % 9;
    // Values outside the first three steps of the cycle stay within -100 to 100: I = 3 gives 23757
    // % 201 - 100 = -61.
    const int64_t V = Cycle == 0 ? Smallest : Cycle == 1 ? Largest : Cycle == 2 ? Smallest + 1 : (I * 7919) % 201 - 100;
    // A NULL part still carries its value: I = 0 is NULL with Smallest behind it, and I = 9 is
    // Smallest itself. The two must not fall together.
    Keys.push_back({{I % 13 == 0, V, ""}});
  }
  return Keys;
}

// Texts with duplicates and NULLs; every fourth has trailing blanks (equal
// to the text without them), and with Mixed every third is in capitals (equal
// under a collation without case). Width pads them on the left past the
// bytes a sort prefix looks at, so that only the full compare tells them
// apart.
std::vector<TKey> TextsWithNulls(int32_t Count, bool Mixed, int32_t Width) {
  std::vector<TKey> Keys;
  for (int32_t I = 0; I < Count; ++I) {
    // V runs from 0 to 52, giving a letter and a digit: 27 becomes "b1" and 52 becomes "a2". More
    // than 53 rows therefore repeat texts.
    const int32_t V = (I * 7919) % 53;
    std::string T = std::string(1, static_cast<char>('a' + V % 26)) + std::to_string(V / 26);
    // Padding stops two short of Width to leave room for the trailing blanks below: for 150, 146
    // x's and "b1" make 148. Width must be 0 or at least 4, as the count is unsigned.
    if (Width > static_cast<int32_t>(T.size())) T = std::string(static_cast<size_t>(Width) - T.size() - 2, 'x') + T;
    if (Mixed && I % 3 == 1)
      for (char& Ch : T) Ch = static_cast<char>(std::toupper(static_cast<unsigned char>(Ch)));
    if (I % 4 == 2) T += "  ";
    Keys.push_back({{I % 13 == 0, 0, T}});
  }
  return Keys;
}

TVXLIndexColumnDesc LocaleTextColumn(int32_t Size, int32_t Locale, bool Descending) {
  TVXLIndexColumnDesc C = TextColumn(Size, false, Descending);
  C.Collation = Locale;
  return C;
}

TEST(IndexLoad, BuildsTheTreeThatInsertionsGive) {
  constexpr int64_t Min64 = std::numeric_limits<int64_t>::min(), Max64 = std::numeric_limits<int64_t>::max();
  // An 80-byte leaf holds (80 - 11) div 9 = 7 integer primary keys, so the seven-key case fills
  // one leaf exactly, and its descending input makes the loader sort.
  const std::vector<TLoadCase> Cases = {
      {"primary key, four levels", 80, MakeIndex("PK", true, {IntColumn()}), Scattered(600, 37, 601)},
      {"primary key, one key", 80, MakeIndex("PK", true, {IntColumn()}), Ints({5})},
      {"primary key, one leaf exactly full", 80, MakeIndex("PK", true, {IntColumn()}), Ints({7, 6, 5, 4, 3, 2, 1})},
      {"duplicates in few slots", 128, MakeIndex("B", false, {IntColumn()}), Scattered(700, 13, 7)},
      {"one key on many leaves", 128, MakeIndex("B", false, {IntColumn()}), Ints(std::vector<int64_t>(1000, 42))},
      {"descending pairs with NULLs", 128, MakeIndex("D", false, {IntColumn(true), IntColumn()}), PairsWithNulls()},
      {"big integers, extremes and NULLs", 128, MakeIndex("S", false, {TypedColumn(DataTypeBigInt)}),
       SignedWithNulls(Min64, Max64)},
      {"big integers descending, extremes and NULLs", 128, MakeIndex("S", false, {TypedColumn(DataTypeBigInt, true)}),
       SignedWithNulls(Min64, Max64)},
      {"small integers, extremes and NULLs", 128, MakeIndex("S", false, {TypedColumn(DataTypeSmallInt)}),
       SignedWithNulls(-32768, 32767)},
      {"integers then big integers, descending second", 128,
       MakeIndex("S", false, {IntColumn(), TypedColumn(DataTypeBigInt, true)}), [] {
         std::vector<TKey> Keys;
         for (int64_t I = 0; I < 300; ++I)
           Keys.push_back({{I % 17 == 0, I % 4 - 2, ""}, {I % 5 == 0, I % 3 == 0 ? Min64 : (I * 31) % 23 - 11, ""}});
         return Keys;
       }()},
      {"texts, duplicates, blanks and NULLs", 128, MakeIndex("T", false, {TextColumn(10)}),
       TextsWithNulls(500, false, 0)},
      {"texts without case: capitals share the slot of the first row", 128,
       MakeIndex("T", false, {TextColumn(10, true)}), TextsWithNulls(500, true, 0)},
      {"texts descending under a locale", 128, MakeIndex("T", false, {LocaleTextColumn(10, 1033, true)}),
       TextsWithNulls(400, true, 0)},
      {"long texts past the fixed key size", 1024, MakeIndex("T", false, {TextColumn(200, true, true)}),
       TextsWithNulls(300, true, 150)},
      {"text primary key", 128, MakeIndex("PK", true, {TextColumn(10)}), [] {
         std::vector<TKey> Keys;
         // 401 is prime, so the 400 texts are distinct. They order as text, with "k10" before
         // "k2".
         for (int64_t I = 0; I < 400; ++I) Keys.push_back({{false, 0, "k" + std::to_string((I * 37) % 401)}});
         return Keys;
       }()},
      {"integer then text, NULLs in both", 128, MakeIndex("M", false, {IntColumn(true), TextColumn(6, true)}), [] {
         std::vector<TKey> Keys;
         const std::vector<TKey> Texts = TextsWithNulls(300, true, 0);
         // Each text part keeps its own NULL flag, independent of the integer's. Texts must hold
         // at least as many rows as this loop runs.
         for (int64_t I = 0; I < 300; ++I)
           Keys.push_back({{I % 7 == 0, I % 3, ""}, Texts[static_cast<size_t>(I)].front()});
         return Keys;
       }()},
  };
  for (const TLoadCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TVXLMemoryFileManager FM;
    TIndexSession S(FM, C.PageSize, {C.Index, C.Index}, 16);
    S.Manager.CreateFile();
    TVXLIndexManager& M = S.Manager;
    {
      // Index 0 key by key, index 1 from the loader.
      TVXLIndexNavigator Nav(M, 0);
      TVXLContainedIndexKeyValues Key(Nav.GetIndex());
      TVXLIndexLoader Loader(M, 1);
      int32_t Row = 1;
      for (const TKey& K : C.Keys) {
        // A primary key is unique by its columns and takes row id 0. Elsewhere the row id
        // separates equal keys, so it must differ from row to row.
        SetKey(Key, K, C.Index.PrimaryKey ? 0 : Row);
        Nav.InsertKey(Key, Row);
        Loader.Add(Key, Row);
        ++Row;
      }
      // Load comes after the last Add, since it builds the tree from the collected keys.
      Loader.Load();
    }
    ASSERT_TRUE(IndexFileSound(M));
    EXPECT_EQ(WalkEntries(M, 1, true), WalkEntries(M, 0, true));
    EXPECT_EQ(WalkEntries(M, 1, false), WalkEntries(M, 0, false));
    EXPECT_EQ(M.GetHeaders()[1].LeafKeys, M.GetHeaders()[0].LeafKeys);
    // Splits can leave inserted leaves partly empty, so the loaded tree may need fewer leaves for
    // the same keys, but not more.
    EXPECT_LE(M.GetHeaders()[1].LeafPages, M.GetHeaders()[0].LeafPages);
    // The full pages take further inserts and deletes (splits and joins),
    // and what a flush writes is what another session reads.
    TVXLIndexNavigator Nav(M, 1);
    TVXLContainedIndexKeyValues Key(Nav.GetIndex());
    const int32_t Count = static_cast<int32_t>(C.Keys.size());
    for (int32_t I = 0; I < Count; I += 3) {
      // Row id and row number must repeat those of the first pass. Index 1 then ends with its
      // original entries and can still be compared with index 0, which these loops leave alone.
      SetKey(Key, C.Keys[static_cast<size_t>(I)], C.Index.PrimaryKey ? 0 : I + 1);
      Nav.DeleteKey(Key);
    }
    for (int32_t I = 0; I < Count; I += 3) {
      SetKey(Key, C.Keys[static_cast<size_t>(I)], C.Index.PrimaryKey ? 0 : I + 1);
      Nav.InsertKey(Key, I + 1);
    }
    M.Flush(false);
    ASSERT_TRUE(IndexFileSound(M));
    TIndexSession Other(FM, C.PageSize, {C.Index, C.Index}, 16);
    Other.Manager.OpenFile();
    EXPECT_EQ(WalkEntries(Other.Manager, 1, true), WalkEntries(M, 0, true));
    EXPECT_EQ(Other.Manager.GetHeaders()[1].LeafKeys, M.GetHeaders()[0].LeafKeys);
  }
}

TEST(IndexLoad, NothingOrADuplicatePrimaryKeyWritesNoPage) {
  TVXLMemoryFileManager FM;
  TIndexSession S(FM, 80, {MakeIndex("PK", true, {IntColumn()})});
  S.Manager.CreateFile();
  // Taken after CreateFile, so that a later difference could come only from the loader.
  const int32_t Blocks = S.Manager.GetLastBlockNumber();
  {
    TVXLIndexLoader Empty(S.Manager, 0);
    Empty.Load();
  }
  TVXLIndexLoader Loader(S.Manager, 0);
  TVXLContainedIndexKeyValues Key(S.Manager.GetIndex(0));
  // The second 9 arrives unsorted and apart from the first. Add accepts it, and the duplicate is
  // reported by Load.
  for (int64_t V : {3, 9, 1, 9, 4}) {
    SetKey(Key, {{false, V, ""}});
    Loader.Add(Key, static_cast<int32_t>(V));
  }
  EXPECT_EQ(ErrorCodeOf([&] { Loader.Load(); }), 601);
  // GetRoot and Header answer for the current index, so it is selected first. Root 0 and a default
  // header mean an empty tree.
  S.Manager.SetCurrentIndex(0);
  EXPECT_EQ(S.Manager.GetRoot(), 0);
  EXPECT_EQ(S.Manager.GetLastBlockNumber(), Blocks);
  EXPECT_EQ(S.Manager.Header(), TVXLIndexHeader{});
}

}  // namespace
}  // namespace indexload_test
}  // namespace vxl::test
