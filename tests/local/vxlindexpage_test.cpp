// One index page: byte layout, key columns read in place, in-page search,
// insertion, deletion, split and join.
#include <gtest/gtest.h>

#include "local/vxlindextest.h"

namespace vxl::test {
namespace {

class IndexPageTest : public ::testing::Test {
 protected:
  TVXLMemoryFileManager FM;

  // A free-standing page of index 0 of a session with one index.
  struct PageOf {
    PageOf(TVXLMemoryFileManager& FM, TVXLIndexDesc D, int32_t PageSize)
        : S(FM, PageSize, {std::move(D)}), Page(S.Manager.NewPage()), Found(Desc()), Insert(Desc()), Key(Desc()) {
      Page->Counted = false;
    }
    const TVXLIndexDesc& Desc() { return S.Manager.GetIndex(0); }
    // Inserts Key (one column) with its row id where the search puts it.
    void Add(const TKeyPart& Part, int32_t RowID, int32_t Pointer) {
      SetKey(Key, {Part}, RowID);
      if (Page->GetSlotCount() == 0) {
        Insert.SetPage(Page.get());
        Insert.SetPosition({0, 0});
      } else {
        Page->FindKey(Key, 0, false, Insert, Found, false, true);
      }
      Page->InsertKey(Key, Pointer, Insert, Found);
    }
    TIndexSession S;
    std::unique_ptr<TVXLIndexPage> Page;
    TVXLIndexKey Found, Insert;
    TVXLContainedIndexKeyValues Key;
  };
};

TEST_F(IndexPageTest, LeafLayoutOfADuplicateIndex) {
  PageOf P(FM, MakeIndex("B", false, {IntColumn()}), 128);
  P.Add({false, 7, ""}, 20, 200);
  P.Add({false, 5, ""}, 30, 300);
  P.Add({false, 7, ""}, 10, 100);  // before row id 20 in the slot of 7
  P.Page->SetPriorLeaf(4);
  P.Page->SetLink(9);
  P.Page->WriteHeader();
  const uint8_t* B = P.Page->GetBytes();
  auto I32 = [&](int32_t O) { return ReadLE<int32_t>(B + O); };
  auto U16 = [&](int32_t O) { return ReadLE<uint16_t>(B + O); };
  EXPECT_EQ(I32(0), 9);
  EXPECT_EQ(B[4], IndexPageRootLeaf);
  EXPECT_EQ(I32(5), 4);
  EXPECT_EQ(U16(9), 2);
  // Slots of K + 2 = 7 bytes: has-value byte, Int32 key, UInt16 count.
  EXPECT_EQ(B[11], 1);
  EXPECT_EQ(I32(12), 5);
  EXPECT_EQ(U16(16), 1);
  EXPECT_EQ(I32(19), 7);
  EXPECT_EQ(U16(23), 2);
  // Entries after the slots: row id, row number; those of 7 by row id.
  const int32_t E = 11 + 2 * 7;
  EXPECT_EQ(I32(E), 30);
  EXPECT_EQ(I32(E + 4), 300);
  EXPECT_EQ(I32(E + 8), 10);
  EXPECT_EQ(I32(E + 12), 100);
  EXPECT_EQ(I32(E + 16), 20);
  EXPECT_EQ(I32(E + 20), 200);
  EXPECT_EQ(P.Page->GetUsedSize(), E + 24);
  EXPECT_EQ(P.Page->EntryStart(1), 1);
  // Deleting the only entry of a slot removes the slot: S + 8 fewer bytes.
  P.Page->DeleteKey({0, 0});
  EXPECT_EQ(P.Page->GetUsedSize(), E + 24 - 15);
  EXPECT_EQ(P.Page->GetSlotCount(), 1);
  // The page reads back from its bytes.
  TIndexSession Other(FM, 128, {MakeIndex("B", false, {IntColumn()})});
  auto Copy = Other.Manager.NewPage();
  P.Page->WriteHeader();
  std::memcpy(Copy->GetBytes(), P.Page->GetBytes(), 128);
  Copy->ReadHeader();
  EXPECT_EQ(Copy->GetEntryCount(), 2);
  EXPECT_EQ(Copy->GetPriorLeaf(), 4);
  EXPECT_EQ(Copy->GetLink(), 9);
}

TEST_F(IndexPageTest, KeyColumnsReadAndWriteInPlace) {
  TVXLIndexDesc D = MakeIndex("K", true, {TextColumn(6), TextColumn(3, false, false, SubTypeChar), IntColumn()});
  PageOf P(FM, D, 4096);
  P.Key.Value(0).SetAsString("abc");
  P.Key.Value(1).SetAsString("x");
  P.Key.Value(2).SetNull(true);
  P.Insert.SetPage(P.Page.get());
  P.Insert.SetPosition({0, 0});
  P.Page->InsertKey(P.Key, 77, P.Insert, P.Found);
  TVXLIndexKey& K = P.Found;
  EXPECT_EQ(K.GetValue(0)->GetAsString(), "abc");
  EXPECT_EQ(K.GetValue(1)->GetAsString(), "x  ");  // Char keeps its size
  EXPECT_TRUE(K.GetValue(2)->GetIsNull());
  EXPECT_EQ(K.GetPointer(), 77);
  // Field layout: has-value byte, UInt16 length and 6 bytes; then 1 + 3; then 1 + 4.
  const uint8_t* Slot = K.SlotData();
  EXPECT_EQ(Slot[0], 1);
  EXPECT_EQ(ReadLE<uint16_t>(Slot + 1), 3);
  EXPECT_EQ(Slot[9], 1);
  EXPECT_EQ(Slot[10], 'x');
  EXPECT_EQ(Slot[13], 0);
  EXPECT_EQ(ReadLE<int32_t>(Slot + 18), 77);
  // A text longer than the column is cut to its size.
  K.GetValue(0)->SetAsString("abcdefghij");
  EXPECT_EQ(K.GetValue(0)->GetAsString(), "abcdef");
}

// Comparison: collations, descending columns, NULL below every value and
// the partial length on the search key's last column.
TEST_F(IndexPageTest, FindKeyFollowsTheIndexOrder) {
  struct Case {
    const char* Name;
    TVXLIndexColumnDesc Column;
    std::vector<TKeyPart> Stored;  // in index order
  };
  const std::vector<Case> Cases = {
      {"ascending int", IntColumn(), {{true, 0, ""}, {false, -5, ""}, {false, 0, ""}, {false, 9, ""}}},
      {"descending int", IntColumn(true), {{false, 9, ""}, {false, 0, ""}, {false, -5, ""}, {true, 0, ""}}},
      {"case-insensitive text", TextColumn(5, true), {{true, 0, ""}, {false, 0, ""}, {false, 0, "abc"}, {false, 0, "ABD"}, {false, 0, "b"}}},
      {"binary text", TextColumn(5), {{false, 0, "ABD"}, {false, 0, "B"}, {false, 0, "abc"}}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    PageOf P(FM, MakeIndex("X", true, {C.Column}), 4096);
    int32_t Row = 1;
    for (auto It = C.Stored.rbegin(); It != C.Stored.rend(); ++It) P.Add(*It, 0, Row++);
    ASSERT_EQ(P.Page->GetSlotCount(), static_cast<int32_t>(C.Stored.size()));
    for (int32_t I = 0; I < static_cast<int32_t>(C.Stored.size()); ++I) {
      SetKey(P.Key, {C.Stored[static_cast<size_t>(I)]});
      EXPECT_EQ(P.Page->FindKey(P.Key, 0, false, P.Insert, P.Found, false), 0);
      EXPECT_EQ(P.Found.GetSlotNo(), I);
    }
  }
  // Partial keys: FoundPos on the first, InsertPos after the last match.
  PageOf P(FM, MakeIndex("X", false, {TextColumn(5, true)}), 4096);
  int32_t Row = 1;
  for (const char* W : {"a", "ba", "BB", "bc", "c"}) P.Add({false, 0, W}, Row, Row), ++Row;
  SetKey(P.Key, {{false, 0, "b"}});
  EXPECT_EQ(P.Page->FindKey(P.Key, 1, false, P.Insert, P.Found, false), 0);
  EXPECT_EQ(P.Found.GetSlotNo(), 1);
  EXPECT_EQ(P.Insert.GetSlotNo(), 4);
}

TEST_F(IndexPageTest, SplitOfOneKeysEntriesKeepsTheKeyInBothPages) {
  PageOf P(FM, MakeIndex("B", false, {IntColumn()}), 128);
  const int32_t Capacity = P.Page->GetCapacity();
  int32_t Row = 1;
  // One slot of key 3 until the page is over-full.
  while (!P.Page->IsOverfull()) P.Add({false, 3, ""}, Row, Row), ++Row;
  EXPECT_EQ(P.Page->GetSlotCount(), 1);
  EXPECT_GT(P.Page->GetEntryCount(), Capacity);
  auto Right = P.S.Manager.NewPage();
  Right->Counted = false;
  const int32_t E = P.Page->GetEntryCount();
  P.Page->Split(*Right);
  EXPECT_FALSE(P.Page->IsOverfull());
  EXPECT_FALSE(Right->IsOverfull());
  EXPECT_EQ(P.Page->GetSlotCount(), 1);
  EXPECT_EQ(Right->GetSlotCount(), 1);
  EXPECT_EQ(P.Page->SlotDupCount(0) + Right->SlotDupCount(0), E);
  EXPECT_EQ(P.Page->GetEntryCount(), E - E / 2);
  // Joining back restores one slot with every entry in row-id order.
  Right->Join(*P.Page, true);
  EXPECT_EQ(Right->GetSlotCount(), 0);
  EXPECT_EQ(P.Page->GetSlotCount(), 1);
  EXPECT_EQ(P.Page->SlotDupCount(0), E);
  TVXLIndexKey K(P.Desc());
  K.SetPage(P.Page.get());
  K.First();
  int32_t Expect = 1;
  do EXPECT_EQ(K.GetRowID(), Expect++);
  while (K.Next());
}

}  // namespace
}  // namespace vxl::test
