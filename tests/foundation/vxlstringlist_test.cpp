/*
 * Tests the string builder's edits and buffer growth, then the string list's quoting, comma text,
 * name and value splitting, change notifications and stream format. The list tests fill a list one
 * way and read it back through ItemsOf, which walks Count and Item. The stream tests write into a
 * memory stream and set its position back to 0 before loading, since reading goes on from where
 * the writing stopped.
 */
#include "foundation/vxlstringlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/vxlmemstream.h"
#include "foundation/vxlstrbuilder.h"

namespace vxl {
namespace stringlist_test {
namespace {

std::vector<std::string> ItemsOf(const TVXLStringsList& L) {
  std::vector<std::string> R;
  for (int32_t I = 0; I < L.Count(); ++I) R.push_back(L.Item(I));
  return R;
}

// Counts the change notifications.
class CountingList : public TVXLStringsList {
 public:
  void Changed() override { ++Changes; }
  int Changes = 0;
};

TEST(TVXLStringBuilder, CapacityRule) {
  TVXLStringBuilder B;
  EXPECT_EQ(B.Capacity(), 0);
  B.Append("12345");
  // The step is at least 32: an empty builder has 0 / 32 = 0, yet five characters make room for
  // 32.
  EXPECT_EQ(B.Capacity(), 32);

  // The step follows the length before the change: 2016 / 32 = 63.
  TVXLStringBuilder Big(std::string(2016, 'x'));
  EXPECT_EQ(Big.Capacity(), 2016);
  Big.AppendChar('y');
  EXPECT_EQ(Big.Capacity(), 2079);
  EXPECT_EQ(Big.Length(), 2017);

  // Shorter lengths keep the buffer; length 0 releases it.
  Big.SetLength(10);
  EXPECT_EQ(Big.Capacity(), 2079);
  Big.SetLength(0);
  EXPECT_EQ(Big.Capacity(), 0);
  EXPECT_EQ(Big.ToString(), "");
  Big.SetLength(-4);
  EXPECT_EQ(Big.Length(), 0);
}

TEST(TVXLStringBuilder, GrowthIsZeroFilled) {
  TVXLStringBuilder B("abc");
  B.SetLength(6);
  // The explicit size 6 keeps the zero bytes; built from the bare literal, the string would end
  // after abc.
  EXPECT_EQ(B.ToString(), std::string("abc\0\0\0", 6));
}

TEST(TVXLStringBuilder, EditTable) {
  // Positions are zero-based. Insert clamps them to 0..3, while Delete and SetChar ignore position
  // 3, and Delete shortens a count that runs past the end. The expected text with \xE9 is split
  // into two literals because a c right behind it would be read as another hex digit.
  struct Case {
    const char* Name;
    void (*Edit)(TVXLStringBuilder&);
    const char* Expected;
  } Cases[] = {
      {"append", [](TVXLStringBuilder& B) { B.Append("de"); }, "abcde"},
      {"insert front", [](TVXLStringBuilder& B) { B.Insert(0, "xy"); }, "xyabc"},
      {"insert middle", [](TVXLStringBuilder& B) { B.Insert(1, "xy"); }, "axybc"},
      {"insert end", [](TVXLStringBuilder& B) { B.Insert(3, "xy"); }, "abcxy"},
      {"insert empty", [](TVXLStringBuilder& B) { B.Insert(1, ""); }, "abc"},
      {"insert beyond clamps", [](TVXLStringBuilder& B) { B.Insert(99, "x"); }, "abcx"},
      {"insert before clamps", [](TVXLStringBuilder& B) { B.InsertChar(-5, 'x'); }, "xabc"},
      {"insert char", [](TVXLStringBuilder& B) { B.InsertChar(2, '\xE9'); }, "ab\xE9" "c"},
      {"delete middle", [](TVXLStringBuilder& B) { B.Delete(1, 1); }, "ac"},
      {"delete past end", [](TVXLStringBuilder& B) { B.Delete(1, 99); }, "a"},
      {"delete zero", [](TVXLStringBuilder& B) { B.Delete(1, 0); }, "abc"},
      {"delete negative", [](TVXLStringBuilder& B) { B.Delete(0, -1); }, "abc"},
      {"delete outside", [](TVXLStringBuilder& B) { B.Delete(3, 1); }, "abc"},
      {"set char", [](TVXLStringBuilder& B) { B.SetChar(1, 'X'); }, "aXc"},
      {"set char outside", [](TVXLStringBuilder& B) { B.SetChar(3, 'X'); B.SetChar(-1, 'X'); }, "abc"},
  };
  for (const auto& C : Cases) {
    TVXLStringBuilder B("abc");
    C.Edit(B);
    EXPECT_EQ(B.ToString(), C.Expected) << C.Name;
    EXPECT_EQ(B.Length(), static_cast<int32_t>(std::string(C.Expected).size())) << C.Name;
  }
  TVXLStringBuilder B("abc");
  EXPECT_EQ(B.GetChar(2), 'c');
  EXPECT_EQ(B.GetChar(3), '\0');
}

TEST(TVXLStringBuilder, InsertMovesALongTail) {
  // A tail longer than the inserted text must survive the overlapping move.
  std::string Expected = std::string(100, 'a') + "0123456789";
  TVXLStringBuilder B(Expected);
  // The 100 bytes behind position 10 move up by 3, so source and target share 97 bytes; copied
  // front to back, the tail would overwrite itself before it was read.
  B.Insert(10, "XYZ");
  Expected.insert(10, "XYZ");
  EXPECT_EQ(B.ToString(), Expected);
  B.Delete(5, 20);
  Expected.erase(5, 20);
  EXPECT_EQ(B.ToString(), Expected);
}

TEST(TVXLStringsList, QuoteItem) {
  const char* Cases[][2] = {
      {"a b", "\"a b\""}, {"x\"y", "\"x\"\"y\""}, {"abc", "abc"}, {"", ""},
      {"a,b", "\"a,b\""}, {"\t", "\"\t\""},       {"\xE9t\xE9", "\xE9t\xE9"}, {"a=b", "a=b"},
  };
  TVXLStringsList L;
  // A blank, tab, comma or double quote makes an item need quotes, and inner quotes are doubled.
  // \xE9 does not, although it is negative where char is signed and would pass for a control
  // character in a plain comparison with the blank.
  for (const auto& C : Cases) EXPECT_EQ(L.QuoteItem(C[0]), C[1]) << C[0];
}

TEST(TVXLStringsList, ExtractNameAndValue) {
  const char* Cases[][3] = {
      {"a=b=c", "a", "b=c"}, {"abc", "", ""}, {"=v", "", "v"}, {"n=", "n", ""}, {"", "", ""},
  };
  TVXLStringsList L;
  // The first equals sign splits, so a=b=c gives a and b=c. Without one both parts are empty,
  // which makes abc look the same as an empty string.
  for (const auto& C : Cases) {
    EXPECT_EQ(L.ExtractName(C[0]), C[1]) << C[0];
    EXPECT_EQ(L.ExtractValue(C[0]), C[2]) << C[0];
  }
}

TEST(TVXLStringsList, SetCommaText) {
  struct Case {
    std::string Text;
    std::vector<std::string> Items;
  } Cases[] = {
      {"a,\"b,c\",d", {"a", "b,c", "d"}},
      {"", {}},
      {",a", {"", "a"}},
      {"a,", {"a"}},
      {"a,,b", {"a", "", "b"}},
      {" a ,b", {" a ", "b"}},
      {"\"x\"\"y\"", {"x\"y"}},
      {"\"x\"\"\"\"y\"", {"x\"y"}},       // four quotes inside quotes read as one
      {"a\"\"b,c", {"a\"b", "c"}},        // doubled quotes collapse in plain items too
      {"\"a\"b,c", {"a", "b", "c"}},      // a character after the closing quote starts an item
      {"\"open,end", {"open,end"}},       // an unclosed quote runs to the end
      {"\"\",x", {"", "x"}},
      {"\"a b\" ,c", {"a b", " ", "c"}},
  };
  // A leading or doubled comma yields an empty item, but a trailing one yields nothing. Blanks
  // neither separate items nor get trimmed. After a closing quote a comma is swallowed, while
  // another character opens a new item, so the blank in "a b" ,c becomes an item of its own.
  for (const auto& C : Cases) {
    TVXLStringsList L;
    L.SetCommaText(C.Text);
    EXPECT_EQ(ItemsOf(L), C.Items) << C.Text;
  }
}

TEST(TVXLStringsList, QuotedItemsReadBack) {
  // Items without adjacent double quotes survive QuoteItem and SetCommaText.
  const std::vector<std::string> Items = {"plain", "with blank", "comma,inside", "say \"hi\"", "\xE9"};
  TVXLStringsList L;
  std::string Text;
  for (const auto& S : Items) Text += (Text.empty() ? "" : ",") + L.QuoteItem(S);
  L.SetCommaText(Text);
  EXPECT_EQ(ItemsOf(L), Items);
}

TEST(TVXLStringsList, AddIndexOfClear) {
  CountingList L;
  for (int I = 0; I < 17; ++I) L.Add("item" + std::to_string(I));
  EXPECT_EQ(L.Count(), 17);
  EXPECT_EQ(L.Capacity(), 32);  // grown in steps of 16
  EXPECT_EQ(L.Changes, 17);
  EXPECT_EQ(L.IndexOf("ITEM3  "), 3);  // case and trailing blanks ignored
  EXPECT_EQ(L.IndexOf(" item3"), -1);
  EXPECT_EQ(L.IndexOf("nothing"), -1);

  L.Clear();
  EXPECT_EQ(L.Count(), 0);
  EXPECT_EQ(L.Capacity(), 32);
  EXPECT_EQ(L.Changes, 18);
  // The 32 slots are still allocated; neither the search nor the range check may look past Count.
  EXPECT_EQ(L.IndexOf(""), -1);
  EXPECT_THROW(L.Item(0), std::out_of_range);
}

TEST(TVXLStringsList, AssignCopiesItems) {
  TVXLStringsList Src;
  Src.AssignStrings({"a", "b", "c"});
  EXPECT_EQ(ItemsOf(Src), (std::vector<std::string>{"a", "b", "c"}));
  TVXLStringsList Dst;
  Dst.Add("old");
  Dst.Assign(Src);
  EXPECT_EQ(ItemsOf(Dst), (std::vector<std::string>{"a", "b", "c"}));
  // Clearing the target before copying would empty the source as well, as both are the same list.
  Dst.Assign(Dst);
  EXPECT_EQ(Dst.Count(), 3);
}

TEST(TVXLStringsListStream, RoundTripAndBytes) {
  TVXLStringsList L;
  L.AssignStrings({"ab", "", "\xE9 x"});
  TVXLMemoryStream S;
  L.SaveToStream(S);
  // A little-endian 32-bit count, then for each item a 32-bit length and the raw bytes without a
  // terminator: 4 + (4 + 2) + (4 + 0) + (4 + 3) = 21 bytes.
  const TVXLBytes Expected = {3, 0, 0, 0, 2, 0, 0, 0, 'a', 'b', 0, 0, 0, 0, 3, 0, 0, 0, 0xE9, ' ', 'x'};
  ASSERT_EQ(S.GetSize(), static_cast<int64_t>(Expected.size()));
  EXPECT_EQ(TVXLBytes(S.GetBuffer().begin(), S.GetBuffer().begin() + S.GetSize()), Expected);

  // Loading reads over the first items without clearing or notifying.
  CountingList Back;
  Back.AssignStrings({"1", "2", "3", "4"});
  Back.Changes = 0;
  S.SetPosition(0);
  Back.LoadFromStream(S);
  EXPECT_EQ(ItemsOf(Back), (std::vector<std::string>{"ab", "", "\xE9 x"}));
  EXPECT_EQ(Back.Changes, 0);
  EXPECT_EQ(S.GetRemaining(), 0);
}

TEST(TVXLStringsListStream, CorruptCountIsBoundedByTheStream) {
  struct Case {
    const char* Name;
    int32_t Count;
    int32_t Strings;  // well-formed one-character strings that follow (5 bytes each)
    int32_t ExpectedCount;
  } Cases[] = {
      {"huge", INT32_MAX, 2, 2},       // 10 bytes back at most 2 items
      {"negative", -1, 2, 0},
      {"most negative", INT32_MIN, 0, 0},
      {"too many", 7, 3, 3},           // 15 bytes: at most 3 items
      {"fewer than stated bytes", 4, 0, 0},
      {"exact", 3, 3, 3},
  };
  // A string takes at least its 4-byte length, so the bytes left limit the stated count: 10 / 4 =
  // 2 for the huge one, 15 / 4 = 3 for seven. A negative count gives 0 even though strings follow.
  for (const auto& C : Cases) {
    TVXLMemoryStream S;
    S.WriteInt32(C.Count);
    for (int32_t I = 0; I < C.Strings; ++I) S.WriteString(std::string(1, static_cast<char>('a' + I)));
    S.SetPosition(0);
    TVXLStringsList L;
    L.LoadFromStream(S);
    EXPECT_EQ(L.Count(), C.ExpectedCount) << C.Name;
    EXPECT_LE(L.Capacity(), 16) << C.Name;  // nothing allocated for items the stream cannot hold
    for (int32_t I = 0; I < L.Count(); ++I) EXPECT_EQ(L.Item(I), std::string(1, static_cast<char>('a' + I))) << C.Name;
  }

  // A stream too short for the count itself gives an empty list.
  TVXLMemoryStream Short;
  Short.WriteInt16(5);
  Short.SetPosition(0);
  TVXLStringsList L;
  // Without an item here, a load that left the list untouched would pass too.
  L.Add("kept in storage");
  L.LoadFromStream(Short);
  EXPECT_EQ(L.Count(), 0);
}

TEST(TVXLStringsListStream, ItemsCutShortReadWhatRemains) {
  // A count backed by bytes whose strings are cut: the items read what is there.
  TVXLMemoryStream S;
  S.WriteInt32(2);
  S.WriteInt32(100);  // promises 100 bytes, 4 follow
  S.WriteFixedLengthString("wxyz", 4);
  S.SetPosition(0);
  TVXLStringsList L;
  // 8 bytes follow the count, enough for two length fields, so both items are accepted. The first
  // takes the 4 bytes behind its length; the second finds nothing and becomes empty.
  L.LoadFromStream(S);
  EXPECT_EQ(ItemsOf(L), (std::vector<std::string>{"wxyz", ""}));
}

}  // namespace
}  // namespace stringlist_test
}  // namespace vxl
