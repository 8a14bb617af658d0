// The local cursor over a table: physical walks through the filter
// bitmaps, filters from text and from query conditions, writes with the row
// set kept up to date, constrained cursors, both record-lock protocols
// between two sessions, locate, refresh after another session's changes and
// the logging of failures.
#include "local/storage/vxllocalcursor.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/vxlmemfilemgr.h"
#include "foundation/vxlosfilemgr.h"
#include "local/storage/vxlindexedcursor.h"
#include "local/vxlstoragefixture.h"
#include "local/vxltablemgrtest.h"
#include "support/vxlthreadstate.h"

namespace vxl::test {
namespace localcursor_test {
namespace {

// One session's view of Items(ID primary key, Name, Qty indexed).
struct TSession {
  explicit TSession(TVXLFileManager& FM, const std::string& Folder = "") : Db(FM, Folder) {
    Items = &Db.AddTable("Items", 1,
                         {{"ID", DataTypeInteger}, {"Name", DataTypeCharacter, SubTypeVarChar, 20}, {"Qty", DataTypeInteger}});
    Db.AddKey(*Items, "ItemsPK", ctPrimaryKey, {"ID"});
    Db.AddIndex(*Items, "ItemsQty", itNormal, {"Qty"});
    Db.Finish(*Items);
    M = &Db.Open(*Items);
  }
  std::unique_ptr<TVXLLocalCursor> Cursor(bool ReadOnly = false) {
    return std::make_unique<TVXLLocalCursor>(*M, "C", ReadOnly, false);
  }
  TTestDatabase Db;
  TVXLBaseTable* Items;
  TVXLTableManager* M;
};

void Fill(TVXLCursorRow& Row, int32_t ID, const std::string& Name, int32_t Qty) {
  Row.RowValues().GetValue(1)->SetAsInteger(ID);
  if (Name == "<null>") Row.RowValues().GetValue(2)->SetNull(true);
  else Row.RowValues().GetValue(2)->SetAsString(Name);
  if (Qty < 0) Row.RowValues().GetValue(3)->SetNull(true);
  else Row.RowValues().GetValue(3)->SetAsInteger(Qty);
}

void Insert(TVXLLocalCursor& C, int32_t ID, const std::string& Name, int32_t Qty) {
  auto Row = C.CreateRow();
  C.InitializeRow(*Row);
  Fill(*Row, ID, Name, Qty);
  C.InsertRow(*Row);
}

// The IDs of the visible rows, walking forward from First (or backward from
// Last).
std::vector<int32_t> Walk(TVXLLocalCursor& C, bool Backward = false) {
  std::vector<int32_t> IDs;
  auto Row = C.CreateRow();
  if (Backward) C.Last();
  else C.First();
  while (!(Backward ? C.Bof() : C.Eof())) {
    C.GetRow(*Row);
    IDs.push_back(Row->RowValues().GetValue(1)->GetAsInteger());
    if (Backward) C.Prior();
    else C.Next();
    if (IDs.size() > 1000) break;
  }
  return IDs;
}

using TIDs = std::vector<int32_t>;

TEST(LocalCursor, EmptyTableLeavesBofAndEofAndGetRowGivesNulls) {
  TVXLMemoryFileManager FM;
  TSession S(FM);
  auto C = S.Cursor();
  C->First();
  EXPECT_TRUE(C->Bof());
  EXPECT_TRUE(C->Eof());
  EXPECT_EQ(C->GetRowCount(), 0);
  auto Row = C->CreateRow();
  Fill(*Row, 5, "x", 1);
  C->GetRow(*Row);
  EXPECT_TRUE(Row->RowValues().GetValue(1)->GetIsNull());
  EXPECT_EQ(Row->RowID, 0);
  EXPECT_EQ(Walk(*C), TIDs{});
}

TEST(LocalCursor, WalksPhysicalOrderBothWaysSkippingDeletedRows) {
  TVXLMemoryFileManager FM;
  TSession S(FM);
  auto C = S.Cursor();
  for (int32_t I = 1; I <= 5; ++I) Insert(*C, I * 10, "n" + std::to_string(I), I);
  EXPECT_EQ(Walk(*C), (TIDs{10, 20, 30, 40, 50}));
  EXPECT_EQ(Walk(*C, true), (TIDs{50, 40, 30, 20, 10}));
  // Delete the first, the middle and the last row through the cursor.
  auto Row = C->CreateRow();
  for (int32_t RowNo : {1, 3, 5}) {
    C->SetRowNo(RowNo);
    C->GetCurrentRow(*Row, false);
    C->DeleteRow(*Row);
  }
  EXPECT_EQ(Walk(*C), (TIDs{20, 40}));
  EXPECT_EQ(Walk(*C, true), (TIDs{40, 20}));
  EXPECT_EQ(C->GetRowCount(), 2);
  C->SetRowNo(3);
  EXPECT_EQ(C->GetRowNo(), 4) << "a deleted row's number moves on to the next live row";
  C->GetRow(*Row);
  EXPECT_EQ(Row->RowValues().GetValue(1)->GetAsInteger(), 40);
  EXPECT_EQ(Row->RowID, 4);
}

TEST(LocalCursor, FiltersFromTextRestrictTheRowSetAndCombine) {
  TVXLMemoryFileManager FM;
  TSession S(FM);
  auto C = S.Cursor();
  const char* Names[] = {"apple", "Avocado", "banana", "<null>", "apricot", "cherry"};
  for (int32_t I = 0; I < 6; ++I) Insert(*C, I + 1, Names[I], I < 3 ? 5 : 7);
  struct TCase {
    const char* Text;
    bool CaseInsensitive;
    bool NoPartial;
    TIDs Expected;
  } Cases[] = {
      {"Qty = 7", false, false, {4, 5, 6}},
      {"Qty > 100", false, false, {}},
      {"Name = 'a*'", false, false, {1, 5}},
      {"Name = 'a*'", true, false, {1, 2, 5}},
      {"Name = 'a*'", false, true, {}},
      {"Name IS NULL", false, false, {4}},
      {"Qty = 5 OR Name = 'cherry'", false, false, {1, 2, 3, 6}},
  };
  for (const TCase& K : Cases) {
    SCOPED_TRACE(K.Text);
    TVXLFilter* F = C->CreateFilter(K.Text, K.CaseInsensitive, K.NoPartial, false);
    C->ActivateFilter(F);
    EXPECT_TRUE(C->GetFiltered());
    EXPECT_EQ(Walk(*C), K.Expected);
    EXPECT_EQ(C->GetRowCount(), static_cast<int32_t>(K.Expected.size()));
    if (K.Expected.empty()) {
      EXPECT_TRUE(C->Bof());
      EXPECT_TRUE(C->Eof());
    }
    C->DropFilter(F);
  }
  EXPECT_FALSE(C->GetFiltered());
  // Two active filters: the AND of both.
  TVXLFilter* A = C->CreateFilter("Qty = 7", false, false, false);
  TVXLFilter* B = C->CreateFilter("Name <> 'cherry'", false, false, false);
  C->ActivateFilter(A);
  C->ActivateFilter(B);
  EXPECT_EQ(Walk(*C), (TIDs{5}));
  C->DeactivateFilter(A);
  EXPECT_EQ(Walk(*C), (TIDs{1, 2, 3, 5}));
  C->DeactivateFilter(B);
  EXPECT_FALSE(C->GetFiltered());
  EXPECT_EQ(Walk(*C).size(), 6u);
}

TEST(LocalCursor, FilterCountsLeaveOutDeletedRowsAndIndexServedFiltersReadNoRows) {
  TVXLMemoryFileManager FM;
  TSession S(FM);
  auto C = S.Cursor();
  for (int32_t I = 1; I <= 8; ++I) Insert(*C, I, I % 2 ? "odd" : "even", I);
  auto Row = C->CreateRow();
  for (int32_t RowNo : {2, 3}) {
    C->SetRowNo(RowNo);
    C->GetCurrentRow(*Row, false);
    C->DeleteRow(*Row);
  }
  struct TCase {
    const char* Text;
    TIDs Expected;
    bool Served;
  } Cases[] = {
      {"Qty <= 4", {1, 4}, true},
      {"Qty BETWEEN 2 AND 6 OR Qty = 8", {4, 5, 6, 8}, true},
      {"Name = 'odd'", {1, 5, 7}, false},
      {"1 = 1", {1, 4, 5, 6, 7, 8}, false},
      {"Qty > 1 AND Name = 'even'", {4, 6, 8}, false},
  };
  for (const TCase& K : Cases) {
    SCOPED_TRACE(K.Text);
    auto* F = static_cast<TVXLExprFilter*>(C->CreateFilter(K.Text, false, false, false));
    C->ActivateFilter(F);
    EXPECT_EQ(C->GetRowCount(), static_cast<int32_t>(K.Expected.size()));
    EXPECT_EQ(Walk(*C), K.Expected);
    if (K.Served) {
      EXPECT_EQ(F->OptimizeLevel, 2);
      EXPECT_EQ(F->RowReads(), 0) << "served by the index on Qty";
    }
    C->DropFilter(F);
  }
}

TEST(LocalCursor, FilterBitmapsOfAnEmptyTableAndRowsBeyondThem) {
  TVXLMemoryFileManager FM;
  TSession S(FM);
  auto C = S.Cursor();
  auto* F = static_cast<TVXLExprFilter*>(C->CreateFilter("Qty > 1", false, false, false));
  C->ActivateFilter(F);
  EXPECT_EQ(F->Bitmap.BitCount(), 0) << "no rows: an empty bitmap";
  EXPECT_EQ(C->GetRowCount(), 0);
  C->First();
  EXPECT_TRUE(C->Bof() && C->Eof());
  // A row evaluated beyond the bitmap grows it first.
  auto Row = C->CreateRow();
  Fill(*Row, 1, "a", 5);
  EXPECT_TRUE(F->EvaluateRow(7, *Row));
  EXPECT_EQ(F->Bitmap.BitCount(), 7);
  EXPECT_TRUE(F->Bitmap.GetBit(7));
  Fill(*Row, 1, "a", 0);
  EXPECT_FALSE(F->EvaluateRow(9, *Row));
  EXPECT_EQ(F->Bitmap.BitCount(), 9);
  EXPECT_FALSE(F->Bitmap.GetBit(9));
  F->ExcludeRow(7);
  EXPECT_FALSE(F->Bitmap.GetBit(7));
  // Rows inserted through the cursor join the filtered row set.
  C->DeactivateFilter(F);
  C->ActivateFilter(F);
  Insert(*C, 1, "a", 5);
  Insert(*C, 2, "b", 0);
  EXPECT_EQ(C->GetRowCount(), 1);
  EXPECT_EQ(Walk(*C), (TIDs{1}));
}

TEST(LocalCursor, FilterErrorsPassOnAndAreLogged) {
  TVXLMemoryFileManager FM;
  TSession S(FM);
  auto C = S.Cursor();
  auto Other = S.Cursor();
  const TVXLLogEvent& Logged = S.Db.Session.LastLogEvent();
  ExpectVXLError(401, "Nope", [&] { C->CreateFilter("Nope = 1", false, false, false); });
  EXPECT_EQ(Logged.Function, 222);
  EXPECT_EQ(Logged.ErrorCode, 401);
  ExpectVXLError(700, "filter expression", [&] { C->CreateFilter("Qty = = 1", false, false, false); });
  EXPECT_EQ(C->FilterCount(), 0) << "a failed filter is freed";
  TVXLFilter* F = Other->CreateFilter("Qty = 1", false, false, false);
  ExpectVXLError(1001, "A filter error occurred (Filter not found)", [&] { C->DropFilter(F); });
  EXPECT_EQ(Logged.Function, 223);
  EXPECT_EQ(Logged.ErrorCode, 1001);
  ExpectVXLError(1001, "Filter not found", [&] { C->ActivateFilter(F); });
  EXPECT_EQ(Logged.Function, 224);
}

TEST(LocalCursor, WritesKeepTheRowSetOfTheFilterUpToDate) {
  TVXLMemoryFileManager FM;
  TSession S(FM);
  auto C = S.Cursor();
  for (int32_t I = 1; I <= 4; ++I) Insert(*C, I, "r", I);
  TVXLFilter* F = C->CreateFilter("Qty >= 3", false, false, false);
  C->ActivateFilter(F);
  EXPECT_EQ(Walk(*C), (TIDs{3, 4}));
  // An insert that passes joins the row set, one that fails does not.
  Insert(*C, 5, "r", 9);
  Insert(*C, 6, "r", 1);
  EXPECT_EQ(C->GetRowCount(), 3);
  EXPECT_EQ(Walk(*C), (TIDs{3, 4, 5}));
  // Updating a row out of the filter drops it; into the filter adds it.
  auto Row = C->CreateRow();
  C->First();
  C->GetCurrentRow(*Row, true);
  Row->RowValues().GetValue(3)->SetAsInteger(0);
  C->UpdateRow(*Row);
  EXPECT_EQ(Walk(*C), (TIDs{4, 5}));
  C->DeactivateFilter(F);
  C->SetRowNo(1);
  C->GetCurrentRow(*Row, true);
  Row->RowValues().GetValue(3)->SetAsInteger(100);
  C->UpdateRow(*Row);
  C->ActivateFilter(F);
  EXPECT_EQ(Walk(*C), (TIDs{1, 4, 5}));
  EXPECT_EQ(C->GetRowCount(), 3);
}

TEST(LocalCursor, ConstrainedCursorRefusesRowsOutsideItsFilterAndWritesNothing) {
  TVXLMemoryFileManager FM;
  TSession S(FM);
  auto C = S.Cursor();
  Insert(*C, 1, "a", 5);
  C->ActivateFilter(C->CreateFilter("Qty < 10", false, false, false));
  C->Constrained = true;
  const int32_t Changes = S.M->GetChangeCount();
  ExpectVXLError(1009, "The cursor is constrained and this row violates the current cursor constraint condition(s)",
                 [&] { Insert(*C, 2, "b", 50); });
  auto Row = C->CreateRow();
  C->First();
  C->GetCurrentRow(*Row, true);
  Row->RowValues().GetValue(3)->SetAsInteger(11);
  ExpectVXLError(1009, "constrained", [&] { C->UpdateRow(*Row); });
  C->CancelRow(*Row);
  EXPECT_EQ(S.M->GetChangeCount(), Changes) << "nothing written";
  EXPECT_EQ(S.M->GetRowCount(), 1);
  EXPECT_EQ(ColumnValues(*S.M, "Qty"), std::vector<std::string>{"5"});
  Insert(*C, 3, "c", 9);
  EXPECT_EQ(Walk(*C), (TIDs{1, 3}));
  EXPECT_EQ(S.Db.Session.LastLogEvent().Function, 236);
}

TEST(LocalCursor, ReadOnlyCursorRefusesWrites) {
  TVXLMemoryFileManager FM;
  TSession S(FM);
  auto C = S.Cursor(true);
  ExpectVXLError(1000, "read-only", [&] { Insert(*C, 1, "a", 1); });
  ExpectVXLError(1000, "read-only", [&] { C->EmptyCursor(); });
}

TEST(LocalCursor, EditLocksConflictBetweenTwoSessionsOfOneProcess) {
  TVXLMemoryFileManager FM;
  TSession A(FM), B(FM);
  auto CA = A.Cursor();
  auto CB = B.Cursor();
  Insert(*CA, 1, "a", 1);
  auto RowA = CA->CreateRow();
  auto RowB = CB->CreateRow();
  CA->First();
  CB->First();
  // Pessimistic: GetCurrentRow with Lock takes the edit lock.
  CA->GetCurrentRow(*RowA, true);
  ExpectVXLError(1005, "Cannot lock the row in the table Items", [&] { CB->GetCurrentRow(*RowB, true); });
  EXPECT_EQ(B.Db.Session.LastLogEvent().Function, 234);
  // CancelRow releases the edit lock; B can then edit.
  CA->CancelRow(*RowA);
  CB->GetCurrentRow(*RowB, true);
  RowB->RowValues().GetValue(2)->SetAsString("by B");
  CB->UpdateRow(*RowB);
  // The edit lock went with the update: A can lock again.
  CA->GetCurrentRow(*RowA, true);
  EXPECT_EQ(RowA->RowValues().GetValue(2)->GetAsString(), "by B");
  CA->CancelRow(*RowA);
  // An explicit lock survives CancelRow and blocks the other session.
  CA->GetCurrentRow(*RowA, false);
  CA->LockRow(*RowA);
  EXPECT_TRUE(CA->IsRowLocked());
  CA->CancelRow(*RowA);
  ExpectVXLError(1005, "Cannot lock the row", [&] { CB->LockRow(*RowB); });
  CA->UnlockAllRows();
  EXPECT_FALSE(CA->IsRowLocked());
  CB->LockRow(*RowB);
  CB.reset();  // freeing the cursor releases its locks
  CA->LockRow(*RowA);
}

TEST(LocalCursor, OptimisticUpdateOfARowChangedElsewhereRaises1008) {
  TVXLMemoryFileManager FM;
  TSession A(FM), B(FM);
  A.Db.Session.RecordLockProtocol = lpOptimistic;
  B.Db.Session.RecordLockProtocol = lpOptimistic;
  auto CA = A.Cursor();
  auto CB = B.Cursor();
  Insert(*CA, 1, "a", 1);
  auto RowA = CA->CreateRow();
  auto RowB = CB->CreateRow();
  CA->First();
  CB->First();
  CA->GetCurrentRow(*RowA, true);
  CB->GetCurrentRow(*RowB, true) ;
  RowB->RowValues().GetValue(2)->SetAsString("by B");
  CB->UpdateRow(*RowB);
  RowA->RowValues().GetValue(2)->SetAsString("by A");
  ExpectVXLError(1008, "modified", [&] { CA->UpdateRow(*RowA); });
  EXPECT_EQ(A.Db.Session.LastLogEvent().Function, 236);
  EXPECT_EQ(A.Db.Session.LastLogEvent().ErrorCode, 1008);
  EXPECT_EQ(ColumnValues(*A.M, "Name"), std::vector<std::string>{"by B"});
  // Reading again gives the new version, which updates.
  CA->Refresh();
  CA->GetCurrentRow(*RowA, true);
  RowA->RowValues().GetValue(2)->SetAsString("by A");
  CA->UpdateRow(*RowA);
  EXPECT_EQ(ColumnValues(*B.M, "Name"), std::vector<std::string>{"by A"});
}

TEST(LocalCursor, AnotherSessionsInsertPassingTheFilterShowsOnTheNextMove) {
  TVXLMemoryFileManager FM;
  TSession A(FM), B(FM);
  auto CA = A.Cursor();
  auto CB = B.Cursor();
  Insert(*CA, 1, "a", 5);
  Insert(*CA, 2, "b", 50);
  CA->ActivateFilter(CA->CreateFilter("Qty > 10", false, false, false));
  EXPECT_EQ(Walk(*CA), (TIDs{2}));
  Insert(*CB, 3, "c", 70);
  Insert(*CB, 4, "d", 1);
  CA->First();
  EXPECT_EQ(CA->GetRowCount(), 2);
  EXPECT_EQ(Walk(*CA), (TIDs{2, 3}));
  // A deletion elsewhere disappears from the walk.
  auto Row = CB->CreateRow();
  CB->SetRowNo(2);
  CB->GetCurrentRow(*Row, false);
  CB->DeleteRow(*Row);
  EXPECT_TRUE(CA->Refresh());
  EXPECT_EQ(Walk(*CA), (TIDs{3}));
  EXPECT_FALSE(CA->Refresh());
}

TEST(LocalCursor, LocatePhysicalWithPartialLengthAndCase) {
  TVXLMemoryFileManager FM;
  TSession S(FM);
  auto C = S.Cursor();
  Insert(*C, 1, "Zebra", 1);
  Insert(*C, 2, "Applesauce", 2);
  Insert(*C, 3, "apple", 3);
  auto Cols = C->CreateMappedColumns("Name");
  TVXLContainedCursorColumnValues Values(*Cols);
  Values.GetValue(0)->SetAsString("app");
  EXPECT_TRUE(C->Locate(*Cols, Values, 3, false));
  EXPECT_EQ(C->GetRowNo(), 3);
  EXPECT_TRUE(C->Locate(*Cols, Values, 3, true));
  EXPECT_EQ(C->GetRowNo(), 2);
  Values.GetValue(0)->SetAsString("pear");
  EXPECT_FALSE(C->Locate(*Cols, Values, 0, true));
  EXPECT_EQ(C->GetRowNo(), 2) << "a failed search leaves the cursor where it was";
  EXPECT_FALSE(C->Eof());
  // While filtered only the row set is searched.
  C->ActivateFilter(C->CreateFilter("Qty <> 2", false, false, false));
  Values.GetValue(0)->SetAsString("APP");
  EXPECT_TRUE(C->Locate(*Cols, Values, 3, true));
  EXPECT_EQ(C->GetRowNo(), 3);
}

TEST(LocalCursor, FrozenRowSetIgnoresForeignChanges) {
  TVXLMemoryFileManager FM;
  TSession A(FM), B(FM);
  auto CA = A.Cursor();
  auto CB = B.Cursor();
  Insert(*CA, 1, "a", 1);
  Insert(*CA, 2, "b", 2);
  CA->FreezeRowSet(true);
  EXPECT_TRUE(CA->GetFiltered());
  EXPECT_EQ(CA->GetRowCount(), 2);
  Insert(*CB, 3, "c", 3);
  EXPECT_EQ(Walk(*CA), (TIDs{1, 2}));
  CA->FreezeRowSet(false);
  EXPECT_EQ(Walk(*CA), (TIDs{1, 2, 3}));
}

TEST(LocalCursor, QueryFilterThatDoesNotOwnItsTreeLeavesItAlone) {
  TVXLMemoryFileManager FM;
  TSession S(FM);
  auto C = S.Cursor();
  for (int32_t I = 1; I <= 4; ++I) Insert(*C, I, "r", I);
  // A condition tree kept by its owner (here another filter's expression).
  auto* Source = static_cast<TVXLExprFilter*>(C->CreateFilter("Qty > 2", false, false, false));
  TVXLQueryFilter* Q = C->AddQueryFilter(Source->Expr().Root(), false, nullptr, false, false, false);
  EXPECT_FALSE(Q->Active);
  EXPECT_EQ(&*Q->Expr().Root(), &*Source->Expr().Root()) << "referenced, not copied";
  C->ActivateFilter(Q);
  EXPECT_EQ(Walk(*C), (TIDs{3, 4}));
  EXPECT_EQ(C->GetFilterTime(), 0);
  C->DropFilter(Q);
  EXPECT_TRUE(Source->Expr().Root() != nullptr) << "the tree survives the query filter";
  C->ActivateFilter(Source);
  EXPECT_EQ(Walk(*C), (TIDs{3, 4}));
}

// Query filters set up together (ActivateFilters, DropFilters) leave the
// row set and every filter's bitmap as setting them up one at a time does,
// with a filter active before them as a view's own filter is, and combine
// each filter's bitmap a few times in all rather than once per filter
// before it.
TEST(LocalCursor, FiltersSetUpTogetherMatchOneAtATime) {
  TVXLMemoryFileManager FM;
  TSession S(FM);
  auto C = S.Cursor();
  for (int32_t I = 1; I <= 300; ++I) Insert(*C, I, "n" + std::to_string(I % 7), I % 13);
  // Conditions the index on Qty serves and conditions that read the rows.
  std::vector<TVXLExprFilter*> Sources;
  for (int32_t K = 0; K < 40; ++K) {
    const std::string Text = K % 4 == 0   ? "Qty <> " + std::to_string(K % 13)
                             : K % 4 == 1 ? "ID <> " + std::to_string(K * 7)
                             : K % 4 == 2 ? "Name <> 'n" + std::to_string(K % 3) + "'"
                                          : "ID < " + std::to_string(300 - K);
    Sources.push_back(static_cast<TVXLExprFilter*>(C->CreateFilter(Text, false, false, false)));
  }
  C->ActivateFilter(C->CreateFilter("ID <> 100", false, false, false));
  auto AddQueryFilters = [&] {
    std::vector<TVXLFilter*> Added;
    for (TVXLExprFilter* Source : Sources)
      Added.push_back(C->AddQueryFilter(Source->Expr().Root(), false, nullptr, false, false, false));
    return Added;
  };
  // The rows, then the set bits of every filter's bitmap (none for an
  // inactive one).
  using TState = std::vector<TIDs>;
  auto State = [&] {
    TState St{Walk(*C)};
    for (int32_t F = 0; F < C->FilterCount(); ++F) {
      TIDs Bits;
      const TVXLLocalFilter* Filter = C->Filter(F);
      for (int32_t N = 1; Filter->Active && N <= Filter->Bitmap.BitCount(); ++N)
        if (Filter->Bitmap.GetBit(N)) Bits.push_back(N);
      St.push_back(Bits);
    }
    return St;
  };
  auto Subset = [](const std::vector<TVXLFilter*>& Q, bool Dropped) {
    std::vector<TVXLFilter*> R;
    for (size_t I = 0; I < Q.size(); ++I)
      if ((I % 5 == 0 || I == 7 || I == 8) == Dropped) R.push_back(Q[I]);
    return R;
  };

  const std::vector<TVXLFilter*> One = AddQueryFilters();
  for (TVXLFilter* F : One) C->ActivateFilter(F);
  const TState Activated = State();
  for (TVXLFilter* F : Subset(One, true)) C->DropFilter(F);
  const TState PartlyDropped = State();
  for (TVXLFilter* F : Subset(One, false)) C->DropFilter(F);
  const TState Dropped = State();
  ASSERT_LT(PartlyDropped.front().size(), 300u);
  ASSERT_LT(Activated.front().size(), PartlyDropped.front().size());

  const int64_t Bound = 4 * (static_cast<int64_t>(Sources.size()) + 2);
  const std::vector<TVXLFilter*> Together = AddQueryFilters();
  int64_t Before = TVXLLocalCursor::FilterBitmapCombinations();
  C->ActivateFilters(Together);
  EXPECT_LE(TVXLLocalCursor::FilterBitmapCombinations() - Before, Bound);
  EXPECT_EQ(State(), Activated);
  Before = TVXLLocalCursor::FilterBitmapCombinations();
  C->DropFilters(Subset(Together, true));
  EXPECT_LE(TVXLLocalCursor::FilterBitmapCombinations() - Before, Bound);
  EXPECT_EQ(State(), PartlyDropped);
  C->DropFilters(Subset(Together, false));
  EXPECT_EQ(State(), Dropped);
  EXPECT_EQ(C->FilterCount(), static_cast<int32_t>(Sources.size()) + 1);
}

TEST(LocalCursor, RowStreamRoundTripCopiesTheVisibleRows) {
  TVXLMemoryFileManager FM, FM2;
  TSession S(FM), T(FM2);
  auto Source = S.Cursor();
  for (int32_t I = 1; I <= 5; ++I) Insert(*Source, I, "n" + std::to_string(I), I * 10);
  Source->ActivateFilter(Source->CreateFilter("Qty > 20", false, false, false));
  TVXLMemoryStream Stream;
  Source->SaveToStream(Stream);
  EXPECT_TRUE(Source->Eof());
  auto Target = T.Cursor();
  Stream.SetPosition(0);
  Target->LoadFromStream(Stream);
  EXPECT_EQ(Walk(*Target), (TIDs{3, 4, 5}));
  EXPECT_EQ(ColumnValues(*T.M, "Name"), (std::vector<std::string>{"n3", "n4", "n5"}));
  // A damaged stream raises 1003 and is logged as a load.
  TVXLMemoryStream Damaged;
  Damaged.WriteRaw(Stream.GetBuffer().data(), static_cast<int32_t>(Stream.GetSize()) - 3);
  Damaged.SetPosition(0);
  ExpectVXLError(1003, "", [&] { Target->LoadFromStream(Damaged); });
  EXPECT_EQ(T.Db.Session.LastLogEvent().Function, 240);
}

// A writer process inserts, updates and deletes while this process walks a
// filtered cursor and a ranged indexed cursor: the next move shows the
// change, no row comes twice and no deleted row comes at all.
// A filtered move reads ahead over the runs of set bits from its row and
// the short gaps between them, a word of the bitmap at a time; a move over
// a list of rows reads ahead over the same rows as over their bitmap.
TEST(LocalCursor, FilteredReadAheadSpansRunsOfSetBits) {
  struct TCase {
    const char* Bits;  // '1' set, '0' clear, from bit 1
    int32_t N;
    bool Forward;
    int32_t Max;
    int32_t Span;
  };
  const std::string Ones40(40, '1'), Ones70(70, '1');
  const std::string Gap8 = "1" + std::string(8, '0') + "1", Gap9 = "1" + std::string(9, '0') + "1";
  const std::string Across = std::string(30, '0') + "111" + std::string(5, '0') + "11" + std::string(60, '0');
  const TCase Cases[] = {
      {"1", 1, true, 100, 1},
      {"111", 1, true, 100, 3},
      {"111", 2, false, 100, 2},
      {Ones40.c_str(), 1, true, 100, 40},
      {Ones40.c_str(), 40, false, 100, 40},
      {Ones70.c_str(), 3, true, 100, 68},
      {Ones70.c_str(), 3, true, 10, 10},
      {Ones70.c_str(), 69, false, 50, 50},
      {Gap8.c_str(), 1, true, 100, 10},
      {Gap8.c_str(), 10, false, 100, 10},
      {Gap9.c_str(), 1, true, 100, 1},
      {Gap9.c_str(), 11, false, 100, 1},
      {"11000", 1, true, 100, 2},
      {"1010101", 1, true, 4, 3},
      {Across.c_str(), 31, true, 100, 10},
      {Across.c_str(), 40, false, 100, 10},
      {Across.c_str(), 32, true, 100, 9},
  };
  for (const TCase& C : Cases) {
    TVXLBitmap B;
    std::vector<int32_t> List;
    const std::string Bits = C.Bits;
    B.SetSize(static_cast<int32_t>(Bits.size()));
    for (size_t I = 0; I < Bits.size(); ++I)
      if (Bits[I] == '1') {
        B.SetBit(static_cast<int32_t>(I) + 1);
        List.push_back(static_cast<int32_t>(I) + 1);
      }
    EXPECT_EQ(ReadAheadSpan(B, C.N, C.Forward, C.Max), C.Span)
        << Bits << " from " << C.N << (C.Forward ? " forward" : " backward") << " max " << C.Max;
    const size_t At = static_cast<size_t>(std::find(List.begin(), List.end(), C.N) - List.begin());
    ASSERT_LT(At, List.size());
    EXPECT_EQ(ListReadAheadSpan(List, At, C.Forward, C.Max), C.Span)
        << "list of " << Bits << " from " << C.N << (C.Forward ? " forward" : " backward") << " max " << C.Max;
  }
}

// A walk holds the read lock: another session's write waits for its end
// (what the walk shows stays as it began), the cursor's own writes go
// through, and a change made between walks shows at the next move.
TEST(LocalCursor, WalkKeepsWritersOutUntilItEndsAndSeesTheirChangesAfter) {
  // Real files: the writer runs on a thread of its own.
  TempFolder Dir;
  TVXLOSFileManager FM;
  TSession A(FM, Dir.Folder()), B(FM, Dir.Folder());
  auto CA = A.Cursor();
  auto CB = B.Cursor();
  for (int32_t ID = 1; ID <= 3; ++ID) Insert(*CA, ID, "a", ID);
  CA->ActivateFilter(CA->CreateFilter("Qty > 1", false, false, false));
  Insert(*CB, 4, "b", 4);
  {
    TVXLCursorWalk Scope(*CA);
    EXPECT_TRUE(CA->InWalk());
    EXPECT_TRUE(A.M->HoldsLock(ltRead));
    EXPECT_EQ(Walk(*CA), (TIDs{2, 3, 4})) << "a change before the walk shows at its first move";
    std::atomic<bool> Inserted{false};
    std::atomic<pid_t> WriterTid{0};
    std::thread Writer([&] {
      WriterTid = CurrentThreadId();
      Insert(*CB, 5, "b", 5);
      Inserted = true;
    });
    // The writer is asleep (waiting for the walk's lock) or, wrongly, done.
    for (int32_t I = 0; I < 30000 && !Inserted && (WriterTid == 0 || ThreadState(WriterTid) != 'S'); ++I)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(Inserted) << "the writer waits for the walk";
    EXPECT_EQ(Walk(*CA), (TIDs{2, 3, 4}));
    // The cursor's own write lets the lock go for the write: the waiting
    // writer may slip in then, which the walk shows after the write.
    Insert(*CA, 6, "a", 6);
    EXPECT_TRUE(A.M->HoldsLock(ltRead)) << "the walk holds its lock again";
    const TIDs During = Walk(*CA);
    EXPECT_TRUE(During == (TIDs{2, 3, 4, 6}) || During == (TIDs{2, 3, 4, 5, 6}) || During == (TIDs{2, 3, 4, 6, 5}))
        << ::testing::PrintToString(During);
    CA->EndWalk();
    Writer.join();
    CA->BeginWalk();  // the scope's end closes this one
  }
  EXPECT_FALSE(CA->InWalk());
  EXPECT_FALSE(A.M->HoldsLock(ltRead));
  // Between walks the cached state goes with the lock: B's update of a row
  // A stands on shows at A's next move and in the next walk.
  CA->First();
  auto Row = CB->CreateRow();
  CB->SetRowNo(3);
  CB->GetCurrentRow(*Row, true);
  Row->RowValues().GetValue(3)->SetAsInteger(0);
  CB->UpdateRow(*Row);
  Insert(*CB, 7, "b", 7);
  CA->Next();
  auto Seen = CA->CreateRow();
  CA->GetRow(*Seen);
  EXPECT_EQ(Seen->RowValues().GetValue(1)->GetAsInteger(), 4) << "row 3 no longer passes";
  {
    TVXLCursorWalk Scope(*CA);
    const TIDs After = Walk(*CA);
    EXPECT_EQ(After.back(), 7);
    EXPECT_EQ(std::count(After.begin(), After.end(), 3), 0);
    EXPECT_EQ(static_cast<int32_t>(After.size()), CA->GetRowCount());
  }
  // A freed cursor ends its walk.
  CA->BeginWalk();
  EXPECT_TRUE(A.M->HoldsLock(ltRead));
  CA.reset();
  EXPECT_FALSE(A.M->HoldsLock(ltRead));
  Insert(*CB, 8, "b", 8);
}

// A statement's writes through a cursor inside a walk commit under the
// write lock, which the walk lets go meanwhile.
TEST(LocalCursor, StatementUpdateInsideAWalkCommits) {
  TVXLMemoryFileManager FM;
  TSession A(FM), B(FM);
  auto CA = A.Cursor();
  Insert(*CA, 1, "a", 1);
  {
    TVXLCursorWalk Scope(*CA);
    CA->BeginStatementUpdate();
    Insert(*CA, 2, "a", 2);
    CA->FlushStatementUpdate();
    Insert(*CA, 3, "a", 3);
    CA->EndStatementUpdate();
    EXPECT_TRUE(A.M->HoldsLock(ltRead));
    EXPECT_EQ(Walk(*CA), (TIDs{1, 2, 3}));
  }
  auto CB = B.Cursor();
  EXPECT_EQ(Walk(*CB), (TIDs{1, 2, 3}));
}

// A change check reads the row file's header and stops there when its
// counter has not moved, so every commit of any of the table's files moves
// it: a change of the index file alone is seen too.
TEST(LocalCursor, ChangeCheckSeesACommitOfTheIndexFileAlone) {
  TVXLMemoryFileManager FM;
  TSession A(FM), B(FM);
  auto CA = A.Cursor();
  Insert(*CA, 1, "a", 1);
  auto Changed = [](TVXLTableManager& M) {
    const bool Result = M.CheckForChanges(false);
    M.Unlock(ltRead);
    return Result;
  };
  Changed(*A.M);
  Changed(*B.M);
  EXPECT_FALSE(Changed(*A.M));
  const int32_t Rows = B.M->GetRowsetManager()->ChangeCounter;
  const int32_t Count = A.M->GetChangeCount();
  TVXLIndexManager& Index = *B.M->GetIndexManager();
  Index.MarkHeaderModified();
  Index.Flush(false);
  EXPECT_NE(B.M->GetRowsetManager()->ChangeCounter, Rows) << "the row file took part in the commit";
  EXPECT_TRUE(Changed(*A.M));
  EXPECT_NE(A.M->GetChangeCount(), Count);
  EXPECT_EQ(A.M->GetIndexManager()->ChangeCounter, Index.ChangeCounter);
  EXPECT_FALSE(Changed(*A.M));
}

// A jump to a row that is not cached reads its group of rows along while
// the cache has room and keeps it aside, so nearby jumps read nothing; the
// cache takes only the rows jumped to.
TEST(LocalCursor, JumpsReadTheRowGroupAlongAndCacheTheirRowAlone) {
  TVXLMemoryFileManager FM;
  TSession A(FM), B(FM);
  auto CB = B.Cursor();
  for (int32_t ID = 1; ID <= 20; ++ID) Insert(*CB, ID, "b", ID);
  TVXLRowsetManager& Rows = *A.M->GetRowsetManager();
  auto Row = A.M->NewRowBuffer();
  ASSERT_TRUE(A.M->ReadRow(7, *Row));
  EXPECT_EQ(Row->GetValue(1)->GetAsInteger(), 7);
  EXPECT_NE(Rows.PeekCached(7), nullptr);
  EXPECT_EQ(Rows.PeekCached(1), nullptr);
  EXPECT_EQ(Rows.PeekCached(20), nullptr);
  EXPECT_EQ(Rows.GetHeldGroupCount(), 1);
  const int64_t Reads = Rows.Reads;
  ASSERT_TRUE(A.M->ReadRow(15, *Row));
  EXPECT_EQ(Row->GetValue(1)->GetAsInteger(), 15);
  EXPECT_EQ(Rows.Reads, Reads) << "row 15 came with row 7's group";
  EXPECT_NE(Rows.PeekCached(15), nullptr);
}

// A forward walk reads the rows ahead of it in runs of its own, past the
// cache. Rows written meanwhile by the same session (through other cursors,
// each write flushed) must show when the walk reaches them, also once the
// written block has left the cache again; rows appended show at the end.
TEST(LocalCursor, AWalkSeesRowsWrittenAheadOfItAfterTheyLeftTheCache) {
  TVXLMemoryFileManager FM;
  TSession S(FM);
  auto Walker = S.Cursor(), Writer = S.Cursor(), Jumper = S.Cursor();
  constexpr int32_t Count = 1500;
  for (int32_t ID = 1; ID <= Count; ++ID) Insert(*Writer, ID, "r", ID);
  TVXLRowsetManager& Rows = *S.M->GetRowsetManager();
  ASSERT_LT(Rows.GetBufferCapacity(), Count / 2) << "the jumps below must be able to empty the cache";
  auto Row = Walker->CreateRow();
  std::vector<std::pair<int32_t, int32_t>> Seen;
  auto Take = [&] {
    Walker->GetRow(*Row);
    Seen.emplace_back(Row->RowValues().GetValue(1)->GetAsInteger(), Row->RowValues().GetValue(3)->GetAsInteger());
  };
  Walker->First();
  while (!Walker->Eof() && Walker->GetRowNo() < 200) {
    Take();
    Walker->Next();
  }
  // Rows ahead: one changed, one deleted, one appended.
  auto W = Writer->CreateRow();
  Writer->SetRowNo(300);
  Writer->GetCurrentRow(*W, true);
  W->RowValues().GetValue(3)->SetAsInteger(-300);
  Writer->UpdateRow(*W);
  Writer->SetRowNo(310);
  Writer->GetCurrentRow(*W, true);
  Writer->DeleteRow(*W);
  Insert(*Writer, Count + 1, "r", Count + 1);
  // Other reads push the written rows out of the cache.
  auto J = Jumper->CreateRow();
  for (int32_t RowNo = 600; RowNo <= Count; ++RowNo) {
    Jumper->SetRowNo(RowNo);
    Jumper->GetCurrentRow(*J, false);
  }
  ASSERT_EQ(Rows.PeekCached(300), nullptr);
  ASSERT_EQ(Rows.PeekCached(310), nullptr);
  while (!Walker->Eof()) {
    Take();
    Walker->Next();
  }
  // The appended row may take the deleted row's block: compared as a set.
  std::vector<std::pair<int32_t, int32_t>> Expected;
  for (int32_t ID = 1; ID <= Count + 1; ++ID)
    if (ID != 310) Expected.emplace_back(ID, ID == 300 ? -300 : ID);
  std::sort(Seen.begin(), Seen.end());
  EXPECT_EQ(Seen, Expected);
}

TEST(LocalCursorProcesses, ReaderSeesAWritersChangesOnItsNextMove) {
  TempFolder Dir;
  TVXLOSFileManager FM;
  TSession S(FM, Dir.Folder());
  auto Filtered = S.Cursor();
  for (int32_t ID = 1; ID <= 19; ID += 2) Insert(*Filtered, ID, "r", ID);
  int ToChild[2], ToParent[2];
  ASSERT_EQ(pipe(ToChild), 0);
  ASSERT_EQ(pipe(ToParent), 0);
  const pid_t Child = fork();
  if (Child == 0) {
    int Code = 0;
    try {
      char Go = 0;
      if (read(ToChild[0], &Go, 1) != 1) _exit(5);
      TVXLOSFileManager ChildFM;
      TSession W(ChildFM, Dir.Folder());
      auto C = W.Cursor();
      Insert(*C, 14, "new", 14);
      Insert(*C, 6, "new", 6);
      auto Row = C->CreateRow();
      C->First();
      while (!C->Eof()) {
        C->GetCurrentRow(*Row, true);
        const int32_t ID = Row->RowValues().GetValue(1)->GetAsInteger();
        if (ID == 15) {
          C->DeleteRow(*Row);
          continue;  // the cursor stands on the next row already
        } else if (ID == 17) {
          Row->RowValues().GetValue(3)->SetAsInteger(1);
          C->UpdateRow(*Row);
        } else {
          C->CancelRow(*Row);
        }
        C->Next();
      }
    } catch (...) {
      Code = 3;
    }
    const char Done = static_cast<char>(Code);
    if (write(ToParent[1], &Done, 1) != 1) Code = 6;
    _exit(Code);
  }
  Filtered->ActivateFilter(Filtered->CreateFilter("Qty >= 10", false, false, false));
  TVXLIndexedLocalCursor Ranged(*S.M, "R", true, false);
  TVXLContainedCursorKeyValues Lo(Ranged), Hi(Ranged);
  Lo.GetValue(0)->SetAsInteger(4);
  Hi.GetValue(0)->SetAsInteger(12);
  Ranged.SetRange(Lo, Hi);
  auto ID = [](TVXLCursor& C) {
    auto Row = C.CreateRow();
    C.GetRow(*Row);
    return Row->RowValues().GetValue(1)->GetAsInteger();
  };
  TIDs Seen, SeenRange;
  Filtered->First();
  Seen.push_back(ID(*Filtered));
  Filtered->Next();
  Seen.push_back(ID(*Filtered));
  Ranged.First();
  SeenRange.push_back(ID(Ranged));
  Ranged.Next();
  SeenRange.push_back(ID(Ranged));
  const char Go = 1;
  ASSERT_EQ(write(ToChild[1], &Go, 1), 1);
  char Done = 9;
  ASSERT_EQ(read(ToParent[0], &Done, 1), 1);
  int Status = 0;
  waitpid(Child, &Status, 0);
  ASSERT_TRUE(WIFEXITED(Status));
  ASSERT_EQ(WEXITSTATUS(Status), 0);
  for (Filtered->Next(); !Filtered->Eof(); Filtered->Next()) Seen.push_back(ID(*Filtered));
  for (Ranged.Next(); !Ranged.Eof(); Ranged.Next()) SeenRange.push_back(ID(Ranged));
  EXPECT_EQ(Seen, (TIDs{11, 13, 19, 14})) << "15 deleted, 17 updated out, 14 appended and passing";
  EXPECT_EQ(SeenRange, (TIDs{5, 7, 9, 11}));
  EXPECT_EQ(Walk(*Filtered), (TIDs{11, 13, 19, 14}));
  EXPECT_EQ(Filtered->GetRowCount(), 4);
  TIDs Full;
  for (Ranged.First(); !Ranged.Eof(); Ranged.Next()) Full.push_back(ID(Ranged));
  EXPECT_EQ(Full, (TIDs{5, 6, 7, 9, 11})) << "the new row 6 inside the range";
}

TEST(LocalCursorProcesses, EditLocksConflictBetweenProcesses) {
  TempFolder Dir;
  TVXLOSFileManager FM;
  TSession S(FM, Dir.Folder());
  auto C = S.Cursor();
  Insert(*C, 1, "a", 1);
  auto Row = C->CreateRow();
  C->First();
  C->GetCurrentRow(*Row, true);
  const pid_t Child = fork();
  if (Child == 0) {
    int Code = 1;
    try {
      TVXLOSFileManager ChildFM;
      TSession O(ChildFM, Dir.Folder());
      auto CO = O.Cursor();
      auto R = CO->CreateRow();
      CO->First();
      try {
        CO->GetCurrentRow(*R, true);
        Code = 2;
      } catch (const EVXLException& E) {
        Code = E.ErrorCode() == 1005 ? 0 : 4;
      }
    } catch (...) {
      Code = 3;
    }
    _exit(Code);
  }
  int Status = 0;
  waitpid(Child, &Status, 0);
  ASSERT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(WEXITSTATUS(Status), 0) << "the other process cannot take the edit lock";
  C->CancelRow(*Row);
}

}  // namespace
}  // namespace localcursor_test
}  // namespace vxl::test
