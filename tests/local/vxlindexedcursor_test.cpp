// The indexed local cursor: index order with the physical position in step,
// exact, nearest and partial key search, key and sequence ranges,
// bookmarks, locate through an index, and filters and ranges together.
#include "local/storage/vxlindexedcursor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/vxlmemfilemgr.h"
#include "local/vxltablemgrtest.h"

namespace vxl::test {
namespace {

using TIDs = std::vector<int32_t>;

// Items(ID primary key, Name indexed, Qty indexed); index 0 the primary
// key, 1 Qty, 2 Name.
struct TIndexedTable {
  explicit TIndexedTable(TVXLFileManager& FM) : Db(FM) {
    Items = &Db.AddTable("Items", 1,
                         {{"ID", DataTypeInteger}, {"Name", DataTypeCharacter, SubTypeVarChar, 20}, {"Qty", DataTypeInteger}});
    Db.AddKey(*Items, "ItemsPK", ctPrimaryKey, {"ID"});
    Db.AddIndex(*Items, "ItemsQty", itNormal, {"Qty"});
    Db.AddIndex(*Items, "ItemsName", itNormal, {"Name"});
    Db.Finish(*Items);
    M = &Db.Open(*Items);
    C = std::make_unique<TVXLIndexedLocalCursor>(*M, "C", false, false);
  }
  void Insert(int32_t ID, const std::string& Name, int32_t Qty) {
    auto Row = C->CreateRow();
    C->InitializeRow(*Row);
    Row->RowValues().GetValue(1)->SetAsInteger(ID);
    Row->RowValues().GetValue(2)->SetAsString(Name);
    Row->RowValues().GetValue(3)->SetAsInteger(Qty);
    C->InsertRow(*Row);
  }
  int32_t CurrentID() {
    auto Row = C->CreateRow();
    C->GetRow(*Row);
    return Row->RowValues().GetValue(1)->GetIsNull() ? 0 : Row->RowValues().GetValue(1)->GetAsInteger();
  }
  TIDs Walk(bool Backward = false) {
    TIDs IDs;
    if (Backward) C->Last();
    else C->First();
    while (!(Backward ? C->Bof() : C->Eof()) && IDs.size() < 100) {
      IDs.push_back(CurrentID());
      if (Backward) C->Prior();
      else C->Next();
    }
    return IDs;
  }
  TTestDatabase Db;
  TVXLBaseTable* Items;
  TVXLTableManager* M;
  std::unique_ptr<TVXLIndexedLocalCursor> C;
};

// IDs inserted out of order; Qty descending with the ID, names in another
// order again.
void FillSix(TIndexedTable& T) {
  const struct {
    int32_t ID;
    const char* Name;
  } Rows[] = {{30, "delta"}, {10, "bravo"}, {60, "alpha"}, {20, "echo"}, {50, "charlie"}, {40, "alpine"}};
  for (const auto& R : Rows) T.Insert(R.ID, R.Name, 100 - R.ID);
}

TEST(IndexedCursor, WalksInTheOrderOfTheActiveIndexBothWays) {
  TVXLMemoryFileManager FM;
  TIndexedTable T(FM);
  T.C->First();
  EXPECT_TRUE(T.C->Bof());
  EXPECT_TRUE(T.C->Eof());
  FillSix(T);
  EXPECT_EQ(T.C->GetActiveIndex(), 0);
  EXPECT_EQ(T.Walk(), (TIDs{10, 20, 30, 40, 50, 60}));
  EXPECT_EQ(T.Walk(true), (TIDs{60, 50, 40, 30, 20, 10}));
  T.C->SetActiveIndex(1);
  EXPECT_EQ(T.Walk(), (TIDs{60, 50, 40, 30, 20, 10}));
  T.C->SetActiveIndex(2);
  EXPECT_EQ(T.Walk(), (TIDs{60, 40, 10, 50, 30, 20}));
  // The physical row under the key is the one read.
  T.C->First();
  EXPECT_EQ(T.C->GetRowNo(), 3);
  EXPECT_EQ(T.C->Navigator().GetRowNo(), 3);
}

TEST(IndexedCursor, FindKeyExactNearestAndPartial) {
  TVXLMemoryFileManager FM;
  TIndexedTable T(FM);
  FillSix(T);
  TVXLContainedCursorKeyValues Key(*T.C);
  Key.GetValue(0)->SetAsInteger(40);
  EXPECT_TRUE(T.C->FindKey(Key, false, false));
  EXPECT_EQ(T.CurrentID(), 40);
  Key.GetValue(0)->SetAsInteger(35);
  EXPECT_FALSE(T.C->FindKey(Key, false, false));
  EXPECT_TRUE(T.C->FindKey(Key, true, false)) << "nearest: the next key";
  EXPECT_EQ(T.CurrentID(), 40);
  T.C->SetActiveIndex(2);
  TVXLContainedCursorKeyValues NameKey(*T.C);
  NameKey.GetValue(0)->SetAsString("alp");
  EXPECT_TRUE(T.C->FindKey(NameKey, true, false)) << "a partial character key";
  EXPECT_EQ(T.CurrentID(), 60) << "alpha, the first that starts with it";
  NameKey.GetValue(0)->SetAsString("c");
  EXPECT_TRUE(T.C->FindKey(NameKey, true, false));
  EXPECT_EQ(T.CurrentID(), 50);
  // A key whose row a filter hides is not found.
  T.C->ActivateFilter(T.C->CreateFilter("Qty > 55", false, false, false));
  EXPECT_FALSE(T.C->FindKey(NameKey, false, false));
  NameKey.GetValue(0)->SetAsString("bravo");
  EXPECT_TRUE(T.C->FindKey(NameKey, false, false));
  EXPECT_EQ(T.CurrentID(), 10);
}

TEST(IndexedCursor, KeyRangeShowsOnlyItsRows) {
  TVXLMemoryFileManager FM;
  TIndexedTable T(FM);
  FillSix(T);
  TVXLContainedCursorKeyValues Lo(*T.C), Hi(*T.C);
  Lo.GetValue(0)->SetAsInteger(20);
  Hi.GetValue(0)->SetAsInteger(45);
  T.C->SetRange(Lo, Hi);
  EXPECT_TRUE(T.C->IsRangeActive());
  EXPECT_EQ(T.Walk(), (TIDs{20, 30, 40}));
  EXPECT_EQ(T.Walk(true), (TIDs{40, 30, 20}));
  EXPECT_EQ(T.C->GetRowCount(), 3);
  // A row inserted inside the range joins; one outside stays out.
  T.Insert(25, "x", 1);
  T.Insert(99, "y", 1);
  EXPECT_EQ(T.Walk(), (TIDs{20, 25, 30, 40}));
  // A range beyond every key marks no row.
  Lo.GetValue(0)->SetAsInteger(500);
  Hi.GetValue(0)->SetAsInteger(600);
  T.C->SetRange(Lo, Hi);
  EXPECT_EQ(T.Walk(), TIDs{});
  EXPECT_EQ(T.C->GetRowCount(), 0);
  T.C->CancelRange();
  EXPECT_FALSE(T.C->IsRangeActive());
  EXPECT_EQ(T.Walk().size(), 8u);
}

TEST(IndexedCursor, SequenceRangeBecomesAKeyRange) {
  TVXLMemoryFileManager FM;
  TIndexedTable T(FM);
  FillSix(T);
  T.C->SetSequenceRange(3, 5);
  EXPECT_EQ(T.Walk(), (TIDs{30, 40, 50}));
  EXPECT_TRUE(T.C->IsRangeActive());
  T.C->CancelSequenceRange();
  EXPECT_FALSE(T.C->IsRangeActive());
  EXPECT_EQ(T.Walk().size(), 6u);
  T.C->SetSequenceRange(5, 50);
  EXPECT_EQ(T.Walk(), (TIDs{50, 60})) << "past the last position: up to the last key";
  T.C->CancelSequenceRange();
}

TEST(IndexedCursor, BookmarksAndLocate) {
  TVXLMemoryFileManager FM;
  TIndexedTable T(FM);
  FillSix(T);
  TVXLContainedCursorKeyValues Bookmark(*T.C);
  Bookmark.GetValue(0)->SetAsInteger(50);
  EXPECT_TRUE(T.C->SetToBookmark(Bookmark));
  EXPECT_EQ(T.CurrentID(), 50);
  auto Row = T.C->CreateRow();
  T.C->GetCurrentRow(*Row, false);
  T.C->DeleteRow(*Row);
  EXPECT_FALSE(T.C->SetToBookmark(Bookmark)) << "a deleted row";
  // Locate through the Name index and by the physical scan (Qty) agree.
  auto Names = T.C->CreateMappedColumns("Name");
  TVXLContainedCursorColumnValues V(*Names);
  V.GetValue(0)->SetAsString("ALP");
  EXPECT_TRUE(T.C->Locate(*Names, V, 3, true)) << "no case-insensitive index: the physical scan";
  EXPECT_EQ(T.CurrentID(), 60);
  T.C->First();
  V.GetValue(0)->SetAsString("alp");
  EXPECT_TRUE(T.C->Locate(*Names, V, 3, false));
  EXPECT_EQ(T.CurrentID(), 60);
  auto Qtys = T.C->CreateMappedColumns("Qty");
  TVXLContainedCursorColumnValues Q(*Qtys);
  Q.GetValue(0)->SetAsInteger(80);
  EXPECT_TRUE(T.C->Locate(*Qtys, Q, 0, false));
  EXPECT_EQ(T.CurrentID(), 20);
  T.C->SetActiveIndex(2);
  EXPECT_TRUE(T.C->Locate(*Names, V, 3, false));
  EXPECT_EQ(T.CurrentID(), 60);
  T.C->Next();
  EXPECT_EQ(T.CurrentID(), 40) << "the index order goes on from the located row";
}

TEST(IndexedCursor, FiltersAndRangesTogetherAndAKeyPosition) {
  TVXLMemoryFileManager FM;
  TIndexedTable T(FM);
  FillSix(T);
  T.C->SetActiveIndex(2);
  TVXLFilter* F = T.C->CreateFilter("Qty < 75", false, false, false);
  T.C->ActivateFilter(F);
  EXPECT_EQ(T.Walk(), (TIDs{60, 40, 50, 30})) << "name order, rows of the filter only";
  TVXLContainedCursorKeyValues Lo(*T.C), Hi(*T.C);
  Lo.GetValue(0)->SetAsString("b");
  Hi.GetValue(0)->SetAsString("d");
  T.C->SetRange(Lo, Hi);
  EXPECT_EQ(T.Walk(), (TIDs{50})) << "bravo is outside the filter, delta after the range end";
  EXPECT_EQ(T.C->GetRowCount(), 1);
  T.C->DropFilter(F);
  EXPECT_EQ(T.Walk(), (TIDs{10, 50}));
  T.C->CancelRange();
  // A key position fixes Bof / Eof once, until the flag is cleared again.
  TVXLContainedCursorKeyValues Key(*T.C);
  Key.GetValue(0)->SetAsString("alpha");
  T.C->KeyPositionDone = false;
  T.C->GotoKeyPosition(Key, true, true);
  EXPECT_TRUE(T.C->KeyPositionDone);
  EXPECT_EQ(T.CurrentID(), 60);
  EXPECT_TRUE(T.C->GetBof()) << "alpha is the first key";
  EXPECT_FALSE(T.C->GetEof());
  Key.GetValue(0)->SetAsString("echo");
  T.C->GotoKeyPosition(Key, true, true);
  EXPECT_EQ(T.CurrentID(), 60) << "done already: no move";
}

TEST(IndexedCursor, AnotherSessionsRowsShowInIndexOrder) {
  TVXLMemoryFileManager FM;
  TIndexedTable A(FM), B(FM);
  FillSix(A);
  EXPECT_EQ(B.Walk(), (TIDs{10, 20, 30, 40, 50, 60}));
  A.Insert(35, "foxtrot", 1);
  B.C->First();
  B.C->Next();
  B.C->Next();
  EXPECT_EQ(B.CurrentID(), 30);
  B.C->Next();
  EXPECT_EQ(B.CurrentID(), 35) << "the next move shows the new key";
  TVXLContainedCursorKeyValues Key(*B.C);
  Key.GetValue(0)->SetAsInteger(35);
  EXPECT_TRUE(B.C->SetToBookmark(Key));
}

// The holder of a cursor drops its reference when the cursor goes; the
// work row of the server's requests belongs to the cursor.
TEST(IndexedCursor, OwnerIsToldWhenFreedAndTheWorkRowBelongsToTheCursor) {
  struct THolder : TVXLLocalCursorOwner {
    TVXLLocalCursor* Cursor = nullptr;
    int32_t Calls = 0;
    void CursorFreed(TVXLLocalCursor& C) noexcept override {
      if (&C == Cursor) Cursor = nullptr;
      ++Calls;
    }
  } Holder;
  TVXLMemoryFileManager FM;
  TIndexedTable T(FM);
  FillSix(T);
  EXPECT_EQ(T.C->WorkRow(), nullptr);
  TVXLCursorRow& First = T.C->CreateWorkRow();
  EXPECT_EQ(T.C->WorkRow(), &First);
  TVXLCursorRow& Work = T.C->CreateWorkRow();
  EXPECT_EQ(T.C->WorkRow(), &Work);
  T.C->First();
  T.C->GetRow(Work);
  EXPECT_EQ(Work.RowValues().GetValue(1)->GetAsInteger(), 10);
  T.C->LockRow(Work);
  Holder.Cursor = T.C.get();
  T.C->SetOwner(&Holder);
  EXPECT_EQ(T.C->GetOwner(), &Holder);
  T.C.reset();
  EXPECT_EQ(Holder.Cursor, nullptr);
  EXPECT_EQ(Holder.Calls, 1);
  // The cursor's row lock went with it: the manager can lock the row again.
  EXPECT_FALSE(T.M->IsRowLocked(1, false));
}

}  // namespace
}  // namespace vxl::test
