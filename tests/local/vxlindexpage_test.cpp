// One index page: byte layout, key columns read in place, in-page search,
// insertion, deletion, split and join.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "local/vxlindextest.h"

namespace vxl::test {
namespace indexpage_test {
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

// A page copy emptied without clearing its bytes (a navigator between
// walks) reads as a new page: no slot, a root leaf, no link; keys taken in
// again over the old bytes are found in their order, and an old key that is
// not taken in again is not found.
TEST_F(IndexPageTest, AnEmptiedPageReadsAsNewAndTakesKeysAgainOverItsOldBytes) {
  PageOf P(FM, MakeIndex("X", true, {IntColumn()}), 4096);
  int32_t Row = 1;
  for (int32_t V : {40, 10, 30, 20, 50}) P.Add({false, V, ""}, 0, Row++);
  P.Page->Link = 7;
  ASSERT_EQ(P.Page->GetSlotCount(), 5);
  P.Page->MakeEmpty();
  EXPECT_EQ(P.Page->GetSlotCount(), 0);
  EXPECT_EQ(P.Page->GetPageType(), IndexPageRootLeaf);
  EXPECT_EQ(P.Page->Link, 0);
  EXPECT_FALSE(P.Page->Modified);
  for (int32_t V : {25, 15, 35}) P.Add({false, V, ""}, 0, Row++);
  ASSERT_EQ(P.Page->GetSlotCount(), 3);
  int32_t Slot = 0;
  for (int32_t V : {15, 25, 35}) {
    SetKey(P.Key, {{false, V, ""}});
    EXPECT_EQ(P.Page->FindKey(P.Key, 0, false, P.Insert, P.Found, false), 0) << V;
    EXPECT_EQ(P.Found.GetSlotNo(), Slot++) << V;
  }
  SetKey(P.Key, {{false, 40, ""}});
  EXPECT_NE(P.Page->FindKey(P.Key, 0, false, P.Insert, P.Found, false), 0);
}

// Keys of fixed-width columns compare byte by byte when the search key has
// the columns' own types, through the values otherwise: both must agree,
// NULLs first and descending columns reversed.
TEST_F(IndexPageTest, FixedWidthKeysCompareInPlaceAsTheirValuesDo) {
  auto Column = [](int32_t Type, bool Descending) {
    TVXLIndexColumnDesc C;
    C.DataType = Type;
    C.Descending = Descending;
    return C;
  };
  PageOf P(FM,
           MakeIndex("F", true,
                     {Column(DataTypeSmallInt, true), Column(DataTypeFloat, false), Column(DataTypeBoolean, true),
                      Column(DataTypeBigInt, false)}),
           4096);
  ASSERT_TRUE(P.Desc().FixedKey);
  std::mt19937 Random(3);
  // Few distinct values per column, so that later columns decide often.
  auto Fill = [&](TVXLContainedIndexKeyValues& K, bool Widened) {
    K.SetCount(4);
    // Widened: the small integer arrives as a big one (another type).
    K.Value(0).SetDataType(Widened ? DataTypeBigInt : DataTypeSmallInt);
    for (int32_t I = 0; I < 4; ++I) {
      TVXLContainedValue& V = K.Value(I);
      if (Random() % 6 == 0) {
        V.SetNull(true);
        continue;
      }
      const int32_t R = static_cast<int32_t>(Random() % 5) - 2;
      switch (I) {
        case 0: V.SetAsLargeInt(R * 1000); break;
        case 1: V.SetAsFloat(R * 0.5); break;
        case 2: V.SetAsBoolean(R > 0); break;
        default: V.SetAsLargeInt(static_cast<int64_t>(R) << 40); break;
      }
    }
    K.SetRowID(0);
  };
  TVXLContainedIndexKeyValues Wide(P.Desc());
  for (int32_t N = 0; N < 80; ++N) {
    Fill(P.Key, false);
    if (P.Page->GetSlotCount() == 0) {
      P.Insert.SetPage(P.Page.get());
      P.Insert.SetPosition({0, 0});
    } else if (P.Page->FindKey(P.Key, 0, false, P.Insert, P.Found, false) == 0) {
      continue;  // already there
    }
    P.Page->InsertKey(P.Key, N, P.Insert, P.Found);
  }
  ASSERT_GT(P.Page->GetSlotCount(), 20);
  // The slots are in the order the value comparison gives.
  TVXLIndexKey A(P.Desc()), B(P.Desc());
  A.SetPage(P.Page.get());
  B.SetPage(P.Page.get());
  for (int32_t S = 1; S < P.Page->GetSlotCount(); ++S) {
    A.SetSlot(S - 1);
    B.SetSlot(S);
    EXPECT_LT(A.Compare(B, 0, false), 0) << "slot " << S;
  }
  // Searches with the columns' own types and with a widened first column
  // find the same places.
  for (int32_t N = 0; N < 200; ++N) {
    const auto Saved = Random;
    Fill(P.Key, false);
    Random = Saved;
    Fill(Wide, true);
    const int32_t R1 = P.Page->FindKey(P.Key, 0, false, P.Insert, P.Found, false);
    const TVXLIndexPosition F1 = P.Found.GetPosition(), I1 = P.Insert.GetPosition();
    const int32_t R2 = P.Page->FindKey(Wide, 0, false, P.Insert, P.Found, false);
    EXPECT_EQ(R1, R2) << "search " << N;
    EXPECT_EQ(F1, P.Found.GetPosition()) << "search " << N;
    EXPECT_EQ(I1, P.Insert.GetPosition()) << "search " << N;
  }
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

// A page of the cache works in the room of its cache slot, twice its
// block. A page that grows past even that moves its copy to the heap with
// every byte kept, and nothing is ever written past the room.
TEST_F(IndexPageTest, WorkingCopyInItsRoomGrowsOntoTheHeapIntact) {
  PageOf Heap(FM, MakeIndex("B", false, {IntColumn()}), 128);
  constexpr size_t Guard = 32;
  constexpr size_t RoomSize = 2 * 128;
  std::vector<uint8_t> Room(RoomSize + Guard, 0xAB);
  TVXLIndexPage InRoom(Heap.S.Manager, nullptr, Heap.Desc(), Room.data(), RoomSize);
  InRoom.Counted = false;
  EXPECT_EQ(InRoom.PageBytes(), Room.data());
  TVXLIndexKey Found(Heap.Desc()), Insert(Heap.Desc());
  TVXLContainedIndexKeyValues Key(Heap.Desc());
  bool Moved = false;
  for (int32_t Row = 1; InRoom.GetUsedSize() <= static_cast<int32_t>(RoomSize) + 16; ++Row) {
    const TKeyPart Part{false, (Row * 7) % 5, ""};
    Heap.Add(Part, Row, Row * 10);
    SetKey(Key, {Part}, Row);
    if (InRoom.GetSlotCount() == 0) {
      Insert.SetPage(&InRoom);
      Insert.SetPosition({0, 0});
    } else {
      InRoom.FindKey(Key, 0, false, Insert, Found, false, true);
    }
    InRoom.InsertKey(Key, Row * 10, Insert, Found);
    ASSERT_EQ(InRoom.GetUsedSize(), Heap.Page->GetUsedSize());
    EXPECT_EQ(std::memcmp(InRoom.PageBytes(), Heap.Page->PageBytes(), static_cast<size_t>(InRoom.GetUsedSize())), 0)
        << "after row " << Row;
    if (InRoom.GetUsedSize() <= static_cast<int32_t>(RoomSize)) {
      EXPECT_EQ(InRoom.PageBytes(), Room.data());
    }
    Moved = Moved || InRoom.PageBytes() != Room.data();
  }
  EXPECT_TRUE(Moved);
  EXPECT_EQ(InRoom.GetEntryCount(), Heap.Page->GetEntryCount());
  // Every entry is still there, in key and then row-id order.
  std::vector<std::pair<int64_t, int32_t>> Expected;
  for (int32_t Row = 1; Row <= InRoom.GetEntryCount(); ++Row) Expected.emplace_back((Row * 7) % 5, Row);
  std::sort(Expected.begin(), Expected.end());
  std::vector<std::pair<int64_t, int32_t>> Got;
  TVXLIndexKey K(Heap.Desc());
  K.SetPage(&InRoom);
  K.First();
  do Got.emplace_back(K.GetValue(0)->GetAsInteger(), K.GetRowID());
  while (K.Next());
  EXPECT_EQ(Got, Expected);
  for (size_t I = RoomSize; I < Room.size(); ++I) ASSERT_EQ(Room[I], 0xAB) << "byte " << I << " past the room";
}

// The working copy's bytes behave as a vector's: growth zero-fills, within
// the room and past it, over whatever the room held before.
TEST_F(IndexPageTest, PageBytesGrowZeroFilledWithinAndPastTheirRoom) {
  struct TCase {
    size_t RoomSize, First, Second;
  };
  const TCase Cases[] = {{64, 16, 48}, {64, 16, 64}, {64, 16, 100}, {64, 80, 200}, {0, 8, 40}};
  for (const TCase& C : Cases) {
    std::vector<uint8_t> Room(64, 0xCD);
    TVXLPageBytes B(C.RoomSize ? Room.data() : nullptr, C.RoomSize);
    B.resize(C.First);
    for (size_t I = 0; I < C.First; ++I) B.data()[I] = static_cast<uint8_t>(I + 1);
    B.resize(C.Second);
    ASSERT_EQ(B.size(), C.Second);
    for (size_t I = 0; I < C.Second; ++I)
      ASSERT_EQ(B.data()[I], I < C.First ? static_cast<uint8_t>(I + 1) : 0)
          << "room " << C.RoomSize << ", " << C.First << " then " << C.Second << ", byte " << I;
    EXPECT_EQ(B.data() == Room.data(), C.RoomSize >= C.Second && C.RoomSize >= C.First);
    std::vector<uint8_t> Source(C.Second + 10, 0x5A);
    B.assign(Source.data(), Source.data() + Source.size());
    EXPECT_EQ(B.size(), Source.size());
    EXPECT_TRUE(std::equal(B.begin(), B.end(), Source.begin()));
  }
}

}  // namespace
}  // namespace indexpage_test
}  // namespace vxl::test
