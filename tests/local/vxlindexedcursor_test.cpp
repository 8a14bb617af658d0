// The indexed local cursor: index order with the physical position in step,
// exact, nearest and partial key search, key and sequence ranges,
// bookmarks, locate through an index, and filters and ranges together.
#include "local/storage/vxlindexedcursor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/vxlmemfilemgr.h"
#include "local/vxltablemgrtest.h"

namespace vxl::test {
namespace indexedcursor_test {
namespace {

using TIDs = std::vector<int32_t>;

// Items(ID primary key, Name indexed, Qty indexed); index 0 the primary
// key, 1 Qty, 2 Name.
struct TIndexedTable {
  explicit TIndexedTable(TVXLFileManager& FM) : Db(FM) {
    Items = &Db.AddTable("Items", 1,
                         {{"ID", DataTypeInteger}, {"Name", DataTypeCharacter, SubTypeVarChar, 20}, {"Qty", DataTypeInteger}});
    // The order of these three calls gives the numbers SetActiveIndex takes, so swapping the last
    // two would turn every walk by name into a walk by quantity.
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
    // Row values are counted from 1 for the first declared column, while the key values used in
    // the tests below are counted from 0.
    Row->RowValues().GetValue(1)->SetAsInteger(ID);
    Row->RowValues().GetValue(2)->SetAsString(Name);
    Row->RowValues().GetValue(3)->SetAsInteger(Qty);
    C->InsertRow(*Row);
  }
  // Returns 0 when the row read has a null ID, which is how a cursor that shows nothing is
  // recognised; no test row may therefore use ID 0.
  int32_t CurrentID() {
    auto Row = C->CreateRow();
    C->GetRow(*Row);
    return Row->RowValues().GetValue(1)->GetIsNull() ? 0 : Row->RowValues().GetValue(1)->GetAsInteger();
  }
  // Moves the cursor to one end and on to the other, so the caller loses its position. The limit
  // of 100 stops a cursor that never reports its end; no table here comes near it.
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
  // Members are destroyed in reverse order, so the cursor, declared last, goes before the database
  // whose table manager it reads.
  TTestDatabase Db;
  TVXLBaseTable* Items;
  TVXLTableManager* M;
  std::unique_ptr<TVXLIndexedLocalCursor> C;
};

// IDs inserted out of order; Qty descending with the ID, names in another
// order again.
void FillSix(TIndexedTable& T) {
  // The place in this list is the physical row number: ID 30 is row 1, 10 is row 2, 60 is row 3,
  // 20 is row 4, 50 is row 5 and 40 is row 6. Expectations about row numbers and physical scans
  // depend on it.
  const struct {
    int32_t ID;
    const char* Name;
  } Rows[] = {{30, "delta"}, {10, "bravo"}, {60, "alpha"}, {20, "echo"}, {50, "charlie"}, {40, "alpine"}};
  // Qty runs from 40 for ID 60 to 90 for ID 10, so a filter on Qty cuts the ID order at one point:
  // Qty < 75 keeps 30 to 60, and Qty > 55 keeps 10 to 40.
  for (const auto& R : Rows) T.Insert(R.ID, R.Name, 100 - R.ID);
}

TEST(IndexedCursor, WalksInTheOrderOfTheActiveIndexBothWays) {
  TVXLMemoryFileManager FM;
  TIndexedTable T(FM);
  // With no rows there is nothing to stand on, so First has to report both ends at once.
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
  // The names in order are alpha, alpine, bravo, charlie, delta and echo, which belong to IDs 60,
  // 40, 10, 50, 30 and 20.
  EXPECT_EQ(T.Walk(), (TIDs{60, 40, 10, 50, 30, 20}));
  // The physical row under the key is the one read.
  T.C->First();
  // Alpha was the third row inserted, so the first key of the name index must lead to physical row
  // 3, in the cursor and in its navigator alike.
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
  // No row has ID 35. The exact search must say so, while the nearest one goes up to 40 and counts
  // as found.
  Key.GetValue(0)->SetAsInteger(35);
  EXPECT_FALSE(T.C->FindKey(Key, false, false));
  EXPECT_TRUE(T.C->FindKey(Key, true, false)) << "nearest: the next key";
  EXPECT_EQ(T.CurrentID(), 40);
  T.C->SetActiveIndex(2);
  // Made after the switch to index 2, so that its value 0 stands for Name; the key above was made
  // for the ID index.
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
  // Bravo has Qty 90 and passes the filter, so the exact search reaches it.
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
  // Both bounds belong to the range, but a bound need not be an existing key: 20 is shown, and 45
  // simply ends the range after 40.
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
  // The six rows of FillSix and the two inserted above, 25 and 99, are all back once the range is
  // cancelled.
  EXPECT_EQ(T.Walk().size(), 8u);
}

// Books(ID primary key, Author, Published) with two indexes over (Author,
// Published): index 1 both ascending, index 2 Published descending.
struct TBooksTable {
  explicit TBooksTable(TVXLFileManager& FM) : Db(FM) {
    Books = &Db.AddTable("Books", 1, {{"ID", DataTypeInteger}, {"Author", DataTypeInteger}, {"Published", DataTypeInteger}});
    Db.AddKey(*Books, "BooksPK", ctPrimaryKey, {"ID"});
    Db.AddIndex(*Books, "BooksByAuthor", itNormal, {"Author", "Published"});
    Db.AddIndex(*Books, "BooksByAuthorLatest", itNormal, {"Author", "Published"})
        .Columns()
        .GetItem(1)
        ->SetDescending(true);
    Db.Finish(*Books);
    C = std::make_unique<TVXLIndexedLocalCursor>(Db.Open(*Books), "C", false, false);
    // Each row is ID, Author, Published. Author 2 has books 3, 5 and 2 from oldest to latest, so
    // index 1 gives 3, 5, 2 and index 2 gives 2, 5, 3.
    const int32_t Rows[][3] = {{1, 1, 2000}, {2, 2, 2003}, {3, 2, 2001}, {4, 3, 2002}, {5, 2, 2002}, {6, 1, 2005}};
    for (const auto& R : Rows) {
      auto Row = C->CreateRow();
      C->InitializeRow(*Row);
      for (int32_t I = 0; I < 3; ++I) Row->RowValues().GetValue(I + 1)->SetAsInteger(R[I]);
      C->InsertRow(*Row);
    }
  }
  // The key of the leading Values.size() index columns, built as the
  // dataset builds its range keys.
  TVXLCursorRow& Key(std::unique_ptr<TVXLCursorRow>& Row, const std::vector<int32_t>& Values) {
    // The row is left in the caller's pointer because the returned reference, and the key values
    // taken from it, belong to that row. The two bounds of a range need a pointer each.
    Row = C->CreateRow();
    C->InitializeRow(*Row);
    // Value 1 is the ID, so the index columns start at value 2: Author, then Published. This works
    // because the table declares them side by side in index order.
    for (size_t I = 0; I < Values.size(); ++I) Row->RowValues().GetValue(static_cast<int32_t>(I) + 2)->SetAsInteger(Values[I]);
    C->BuildKey(*Row, static_cast<int32_t>(Values.size()));
    return *Row;
  }
  TIDs Walk(bool Backward = false) {
    TIDs IDs;
    if (Backward) C->Last();
    else C->First();
    while (!(Backward ? C->Bof() : C->Eof()) && IDs.size() < 100) {
      auto Row = C->CreateRow();
      C->GetRow(*Row);
      IDs.push_back(Row->RowValues().GetValue(1)->GetAsInteger());
      if (Backward) C->Prior();
      else C->Next();
    }
    return IDs;
  }
  TTestDatabase Db;
  TVXLBaseTable* Books;
  std::unique_ptr<TVXLIndexedLocalCursor> C;
};

// A bound with fewer values than the index has columns covers every key
// that starts with them, whatever range the cursor had before.
TEST(IndexedCursor, RangeOnTheLeadingColumnsOfATwoColumnIndex) {
  TVXLMemoryFileManager FM;
  TBooksTable T(FM);
  // Bounds follow the order of the index. In index 2 the years fall, so a range from {2, 2003} to
  // {2, 2002} is the right way round and gives books 2 and 5. In index 1, {2, 2002} to {3} starts
  // inside author 2 with books 5 and 2, then takes all of author 3, which is book 4.
  const struct {
    int32_t Index;
    std::vector<int32_t> Start, End;
    TIDs Expected;
  } Cases[] = {
      {1, {2, 2001}, {2, 2002}, {3, 5}},
      {1, {2}, {2}, {3, 5, 2}},
      {1, {1}, {2}, {1, 6, 3, 5, 2}},
      {1, {2, 2002}, {3}, {5, 2, 4}},
      {1, {4}, {4}, {}},
      {2, {2, 2003}, {2, 2002}, {2, 5}},
      {2, {2}, {2}, {2, 5, 3}},
      {2, {1}, {2}, {6, 1, 2, 5, 3}},
  };
  for (const auto& K : Cases) {
    SCOPED_TRACE(::testing::Message() << "index " << K.Index << ", " << K.Start.size() << " and " << K.End.size()
                                      << " values");
    // The index is switched before the keys are built, since a key and a range belong to the
    // active index.
    T.C->SetActiveIndex(K.Index);
    std::unique_ptr<TVXLCursorRow> S, E;
    T.C->SetRange(T.Key(S, K.Start).KeyValues(), T.Key(E, K.End).KeyValues());
    EXPECT_EQ(T.Walk(), K.Expected);
    EXPECT_EQ(T.Walk(true), TIDs(K.Expected.rbegin(), K.Expected.rend()));
    EXPECT_EQ(T.C->GetRowCount(), static_cast<int32_t>(K.Expected.size()));
    // The range remembers how many values its start was given: {2} counts as one value although
    // the index has two columns.
    EXPECT_EQ(T.C->GetRangeStart()->GetCount(), static_cast<int32_t>(K.Start.size()));
  }
}

TEST(IndexedCursor, SequenceRangeBecomesAKeyRange) {
  TVXLMemoryFileManager FM;
  TIndexedTable T(FM);
  FillSix(T);
  // Positions are counted from 1 in the active index, so 3 to 5 among the IDs 10 to 60 are 30, 40
  // and 50.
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
  // DeleteRow is given the row the cursor stands on, so it is read first. ID 50 goes, and the same
  // bookmark then has nothing to lead to.
  T.C->GetCurrentRow(*Row, false);
  T.C->DeleteRow(*Row);
  EXPECT_FALSE(T.C->SetToBookmark(Bookmark)) << "a deleted row";
  // Locate through the Name index and by the physical scan (Qty) agree.
  auto Names = T.C->CreateMappedColumns("Name");
  TVXLContainedCursorColumnValues V(*Names);
  // The 3 passed to Locate is the number of characters compared, so both alpha and alpine match.
  // Alpha comes first by name and also physically, as row 3 before row 6, so either way of
  // searching must give ID 60.
  V.GetValue(0)->SetAsString("ALP");
  EXPECT_TRUE(T.C->Locate(*Names, V, 3, true)) << "no case-insensitive index: the physical scan";
  EXPECT_EQ(T.CurrentID(), 60);
  // Moves away to ID 10, so that finding ID 60 again shows that the second Locate really moved the
  // cursor.
  T.C->First();
  V.GetValue(0)->SetAsString("alp");
  EXPECT_TRUE(T.C->Locate(*Names, V, 3, false));
  EXPECT_EQ(T.CurrentID(), 60);
  auto Qtys = T.C->CreateMappedColumns("Qty");
  TVXLContainedCursorColumnValues Q(*Qtys);
  // Qty 80 belongs to ID 20, since each Qty is 100 less the ID.
  Q.GetValue(0)->SetAsInteger(80);
  EXPECT_TRUE(T.C->Locate(*Qtys, Q, 0, false));
  EXPECT_EQ(T.CurrentID(), 20);
  T.C->SetActiveIndex(2);
  EXPECT_TRUE(T.C->Locate(*Names, V, 3, false));
  EXPECT_EQ(T.CurrentID(), 60);
  // After alpha the name index goes on to alpine, ID 40. In ID order nothing would follow 60.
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
  // Dropping the filter while it is active leaves the range in force: bravo, ID 10, comes back,
  // but alpha, alpine, delta and echo stay outside.
  T.C->DropFilter(F);
  EXPECT_EQ(T.Walk(), (TIDs{10, 50}));
  T.C->CancelRange();
  // A key position fixes Bof / Eof once, until the flag is cleared again.
  TVXLContainedCursorKeyValues Key(*T.C);
  Key.GetValue(0)->SetAsString("alpha");
  // GotoKeyPosition acts only while this flag is false and sets it itself. That is why the second
  // call, for echo, does not go to ID 20.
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
  // Both fixtures work on the same memory files, each through its own database and cursor, so what
  // A inserts has to reach B through the files.
  TIndexedTable A(FM), B(FM);
  FillSix(A);
  // This walk makes B read the index before A changes it, so the later moves must notice the new
  // key by themselves.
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
  // The holder is declared before the table, so it still exists whenever the cursor calls back. It
  // compares addresses so as to clear its pointer only for its own cursor.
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
  // A second work row takes the place of the first as the one WorkRow returns; First is not used
  // after this.
  TVXLCursorRow& Work = T.C->CreateWorkRow();
  EXPECT_EQ(T.C->WorkRow(), &Work);
  T.C->First();
  T.C->GetRow(Work);
  EXPECT_EQ(Work.RowValues().GetValue(1)->GetAsInteger(), 10);
  T.C->LockRow(Work);
  Holder.Cursor = T.C.get();
  T.C->SetOwner(&Holder);
  EXPECT_EQ(T.C->GetOwner(), &Holder);
  // Freeing the cursor calls CursorFreed, exactly once. The fixture's Walk, Insert and CurrentID
  // cannot be used from here on, as they go through C.
  T.C.reset();
  EXPECT_EQ(Holder.Cursor, nullptr);
  EXPECT_EQ(Holder.Calls, 1);
  // The cursor's row lock went with it: the manager can lock the row again.
  EXPECT_FALSE(T.M->IsRowLocked(1, false));
}

// After a search that fails, a move that runs into the end of what a filter
// or range shows, or a physical locate, the row the cursor reads, the row
// number it reports and the row its next move starts from must all be one
// row: a later Next or Prior goes on from the row read.
TEST(IndexedCursor, ReadRowRowNumberAndNextMoveAgreeAfterEveryOperation) {
  struct TCase {
    const char* Name;
    std::function<void(TIndexedTable&)> Act;
    int32_t Shown;  // the row read after Act
    // Neither this list nor the next includes the row shown itself, because both loops move before
    // they read.
    TIDs After;     // Next from there to the end
    TIDs Before;    // Prior from there to the start
  };
  auto FindID = [](TIndexedTable& T, int32_t ID, bool Nearest) {
    TVXLContainedCursorKeyValues Key(*T.C);
    Key.GetValue(0)->SetAsInteger(ID);
    return T.C->FindKey(Key, Nearest, false);
  };
  auto LocateName = [](TIndexedTable& T, const char* Name, bool CaseInsensitive) {
    auto Names = T.C->CreateMappedColumns("Name");
    TVXLContainedCursorColumnValues V(*Names);
    V.GetValue(0)->SetAsString(Name);
    return T.C->Locate(*Names, V, 0, CaseInsensitive);
  };
  auto Range = [](TIndexedTable& T, int32_t Lo, int32_t Hi) {
    // The two bounds end with this lambda while the range is walked afterwards, so the cases need
    // a range that does not depend on them once it is set.
    TVXLContainedCursorKeyValues L(*T.C), H(*T.C);
    L.GetValue(0)->SetAsInteger(Lo);
    H.GetValue(0)->SetAsInteger(Hi);
    T.C->SetRange(L, H);
  };
  auto Filter = [](TIndexedTable& T, const char* Expr) {
    T.C->ActivateFilter(T.C->CreateFilter(Expr, false, false, false));
  };
  const TCase Cases[] = {
      {"a failed exact FindKey stays put",
       [&](TIndexedTable& T) {
         // Standing on the second row, 20, tells staying put apart from falling back to the first
         // row or going to the nearest key, 40.
         T.C->First();
         T.C->Next();
         EXPECT_FALSE(FindID(T, 35, false));
       },
       20, {30, 40, 50, 60}, {10}},
      {"a failed exact FindKey of a row a filter hides stays put",
       [&](TIndexedTable& T) {
         // ID 10 has Qty 90 and is hidden. The key is in the index, so the search can come upon it
         // and must still return to 60.
         Filter(T, "Qty < 75");
         T.C->Last();
         EXPECT_FALSE(FindID(T, 10, false));
       },
       60, {}, {50, 40, 30}},
      {"a nearest FindKey past the last key stands on the last row",
       [&](TIndexedTable& T) {
         T.C->First();
         EXPECT_TRUE(FindID(T, 99, true));
       },
       60, {}, {50, 40, 30, 20, 10}},
      {"a Locate through another index of a row outside the range stays put",
       [&](TIndexedTable& T) {
         // Alpha is ID 60, beyond the range end of 45. The Name index knows nothing of a range on
         // ID, so the row found has to be checked against it and refused.
         Range(T, 20, 45);
         T.C->First();
         T.C->Next();
         EXPECT_FALSE(LocateName(T, "alpha", false));
       },
       30, {40}, {20}},
      {"a physical Locate moves the index order with it",
       [&](TIndexedTable& T) {
         // Ignoring case leads to the physical scan, which stops at row 4, ID 20. The next
         // physical row is ID 50, but Next must give 30, so the index position has to be moved to
         // the row found.
         T.C->First();
         EXPECT_TRUE(LocateName(T, "ECHO", true));
       },
       20, {30, 40, 50, 60}, {10}},
      {"a physical Locate that finds nothing stays put",
       [&](TIndexedTable& T) {
         T.C->Last();
         EXPECT_FALSE(LocateName(T, "ZULU", true));
       },
       60, {}, {50, 40, 30, 20, 10}},
      {"Prior at the first row a filter shows",
       [&](TIndexedTable& T) {
         // Prior passes the hidden rows 20 and 10 before it meets the start. The cursor must then
         // stand on 30 again, with Bof set, and not on a row the filter hides.
         Filter(T, "Qty < 75");
         T.C->First();
         T.C->Prior();
         EXPECT_TRUE(T.C->Bof());
       },
       30, {40, 50, 60}, {}},
      {"Next at the last row a filter shows",
       [&](TIndexedTable& T) {
         // The same at the other end: Next passes 50 and 60, both hidden, and has to come back to
         // 40.
         Filter(T, "Qty > 55");
         T.C->Last();
         T.C->Next();
         EXPECT_TRUE(T.C->Eof());
       },
       40, {}, {30, 20, 10}},
      {"an emptied cursor shows nothing and a move ends at once",
       [&](TIndexedTable& T) {
         // With no row to read, CurrentID gives 0, which is the value this case expects as shown.
         T.C->Last();
         T.C->EmptyCursor();
         EXPECT_TRUE(T.C->Bof() && T.C->Eof());
       },
       0, {}, {}},
      {"Prior at the first row of a range",
       [&](TIndexedTable& T) {
         // ID 10 lies before the range in the index, so Prior must stop at 20 without showing it.
         Range(T, 20, 45);
         T.C->First();
         T.C->Prior();
         EXPECT_TRUE(T.C->Bof());
       },
       20, {30, 40}, {}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Each case gets new files and a new table, because filters, ranges and an emptied cursor
    // would otherwise carry over into the next one.
    TVXLMemoryFileManager FM;
    TIndexedTable T(FM);
    FillSix(T);
    Case.Act(T);
    EXPECT_EQ(T.CurrentID(), Case.Shown);
    EXPECT_EQ(T.C->Navigator().GetRowNo(), T.C->GetRowNo()) << "the row read and the row number";
    // Kept before the forward walk, which moves the cursor to the end; the backward walk has to
    // start from the same row.
    const int32_t RowNo = T.C->GetRowNo();
    TIDs After, Before;
    for (T.C->Next(); !T.C->Eof() && After.size() < 10; T.C->Next()) After.push_back(T.CurrentID());
    EXPECT_EQ(After, Case.After);
    // Going back by row number must bring the index position along too, or the Prior calls below
    // would start from where the forward walk ended.
    T.C->SetRowNo(RowNo);
    EXPECT_EQ(T.CurrentID(), Case.Shown) << "back by the row number";
    for (T.C->Prior(); !T.C->Bof() && Before.size() < 10; T.C->Prior()) Before.push_back(T.CurrentID());
    EXPECT_EQ(Before, Case.Before);
  }
}

}  // namespace
}  // namespace indexedcursor_test
}  // namespace vxl::test
