/*
 * Drives a cursor over five in-memory rows through navigation, filtering, index selection, key
 * building, locking and streaming. Rows are created from the cursor's columns, and their key and
 * bookmark values refer to the row's own values as the active index dictates. Choosing an index
 * therefore changes what a row reports as its bookmark, while a key must be built by a separate
 * call. Positions passed to the cursor are 0-based, but row numbers read back are 1-based. Mapped
 * column lists and rows are also written to streams and loaded again to pin their byte layout.
 */
#include "model/vxlcursor.h"

#include <gtest/gtest.h>

#include "vxlcursorfixture.h"
#include "vxlmodeltest.h"

namespace vxl {
namespace cursor_test {
namespace {

using test::ExpectVXLError;
using test::TVectorCursor;

// Every test starts with a fresh cursor whose Qty runs from 1 to 5, so Qty equals the row number
// and a filter can name the rows it accepts.
class Cursor : public ::testing::Test {
 protected:
  void SetUp() override {
    C.AddRow("apple", "A1", 1);
    C.AddRow("Berry", "B2", 2);
    C.AddRow("cherry", "C3", 3);
    C.AddRow("date", "D4", 4);
    C.AddRow("elder", "E5", 5);
  }
  // Installs a callback that accepts the rows whose Qty is in Accepted.
  void Filter(std::vector<int32_t> Accepted) {
    // Assigning Row frees the row of an earlier call, so FilterRow must be pointed at the new one
    // straight away. The callback holds its own copy of Accepted and reads the candidate through
    // FilterRow.
    Row = C.CreateRow();
    C.FilterRow = Row.get();
    C.OnFilterRow = [this, Accepted](bool& Accept) {
      const int32_t Qty = C.FilterRow->RowValues().GetValue(3)->GetAsInteger();
      Accept = std::find(Accepted.begin(), Accepted.end(), Qty) != Accepted.end();
    };
  }
  TVectorCursor C;
  // Owns the row that FilterRow points to. Being declared after C, it is destroyed before the
  // cursor it was created from.
  std::unique_ptr<TVXLCursorRow> Row;
};

TEST_F(Cursor, CreationFillsTheListsAndState) {
  EXPECT_TRUE(IsValidSignedObject(static_cast<TVXLSignedObject*>(&C)));
  EXPECT_EQ(C.RowsPerFetch(), 1);
  // Zero rows per fetch is not accepted; the value stays at 1.
  C.SetRowsPerFetch(0);
  EXPECT_EQ(C.RowsPerFetch(), 1);
  ASSERT_EQ(C.CursorColumns().Count(), 3);  // __RowID is hidden
  EXPECT_EQ(C.CursorColumns().GetColumn(0)->Name(), "Name");
  // The hidden row ID column shifts the numbering: cursor column 2 is table column 3.
  EXPECT_EQ(C.CursorColumns().GetColumn(2)->GetSourceColumn(), C.Columns().GetItem(3));
  EXPECT_EQ(C.GetActiveIndex(), -1);
}

TEST_F(Cursor, SkipFilteredRows) {
  // Without a callback only the cached flags are refreshed.
  C.GoTo(2);
  C.SkipFilteredRows(1);
  EXPECT_EQ(C.GetRowNo(), 3);
  EXPECT_FALSE(C.Bof());
  EXPECT_FALSE(C.Eof());
  // With no filter there is nothing to decide, so no row may be read.
  EXPECT_EQ(C.RowReads, 0);

  // Start is 0-based and RowNo 1-based. Direction 1 searches forward and 2 backward. If that side
  // holds no accepted row, the search turns round and the flag of the exhausted end stays set.
  // With {1} from row 3, rows 3 to 5 are refused, row 1 is found and Eof is true. With nothing
  // accepted, both flags are set.
  struct Case {
    const char* What;
    std::vector<int32_t> Accepted;
    int32_t Start, Direction, RowNo;
    bool Bof, Eof;
  } Cases[] = {
      {"accepted where it stands", {3}, 2, 1, 3, false, false},
      {"forward to the next accepted", {1, 5}, 2, 1, 5, false, false},
      {"forward, then back", {1}, 2, 1, 1, false, true},
      {"backward to the previous accepted", {1, 5}, 2, 2, 1, false, false},
      {"backward, then forward", {5}, 2, 2, 5, true, false},
      {"nothing accepted", {}, 2, 1, 1, true, true},
  };
  for (const Case& K : Cases) {
    Filter(K.Accepted);
    C.GoTo(K.Start);
    C.SkipFilteredRows(K.Direction);
    EXPECT_EQ(C.GetRowNo(), K.RowNo) << K.What;
    EXPECT_EQ(C.Bof(), K.Bof) << K.What;
    EXPECT_EQ(C.Eof(), K.Eof) << K.What;
  }
  Filter({2, 4});
  // First and Last pass over refused rows at the ends too: with {2, 4} they stop at 2 and 4, not
  // at 1 and 5.
  C.First();
  EXPECT_EQ(C.GetRowNo(), 2);
  C.Next();
  EXPECT_EQ(C.GetRowNo(), 4);
  C.Last();
  EXPECT_EQ(C.GetRowNo(), 4);
  C.Prior();
  EXPECT_EQ(C.GetRowNo(), 2);
}

TEST_F(Cursor, ActiveIndexByPositionAndName) {
  C.SetActiveIndexName("BYNAME ");
  EXPECT_EQ(C.GetActiveIndex(), 1);
  EXPECT_EQ(C.ActiveIndexName(), "ByName");
  // The bookmark for ByName consists of the name column plus the row ID, which is kept apart from
  // the column list. That is why the list counts only one column.
  EXPECT_TRUE(C.BookmarkHasRowID());
  ASSERT_EQ(C.BookmarkColumns().Count(), 1);
  EXPECT_EQ(C.BookmarkColumns().GetItem(0)->GetColumn(), C.Columns().GetItem(1));

  // 1 is already active, while -1 and 4 are not usable positions. None of them may disturb the
  // current index or raise an error.
  for (int32_t Index : {1, -1, 4}) {
    C.SetActiveIndex(Index);
    EXPECT_EQ(C.GetActiveIndex(), 1) << Index;
    EXPECT_EQ(C.ActiveIndexName(), "ByName") << Index;
  }
  C.SetActiveIndexName("byname");
  EXPECT_EQ(C.GetActiveIndex(), 1);

  // The filter row's bookmark follows the active index.
  Filter({});
  C.SetActiveIndexName("");
  EXPECT_EQ(C.GetActiveIndex(), 0);
  EXPECT_FALSE(C.BookmarkHasRowID());
  ASSERT_EQ(Row->BookmarkValues().GetCount(), 1);
  // This compares pointers: the bookmark refers to the row's own value object and holds no copy.
  // The filter row was created under ByName, so switching the index must rebind it.
  EXPECT_EQ(Row->BookmarkValues().GetValue(0), Row->RowValues().GetValue(0));

  ExpectVXLError(NotFoundErrorCode, "The index Missing does not exist", [&] { C.SetActiveIndexName("Missing"); });
  // A failed lookup must leave the previous index active.
  EXPECT_EQ(C.GetActiveIndex(), 0);
}

TEST_F(Cursor, BuildKeyTakesTheRowsOwnValues) {
  auto R = C.CreateRow();
  // Without an active index the key is simply empty; that is not an error.
  C.BuildKey(*R, 1);
  EXPECT_EQ(R->KeyValues().GetCount(), 0);  // no active index
  C.SetActiveIndexName("ByCodeQty");
  struct Case {
    int32_t ColumnCount, Expected;
  } Cases[] = {{0, 0}, {1, 1}, {2, 2}, {5, 2}, {-1, 2}};
  // The requested count is capped at the two index columns, so 5 gives 2, and -1 asks for all of
  // them. 0 gives an empty key.
  for (const Case& K : Cases) {
    C.BuildKey(*R, K.ColumnCount);
    ASSERT_EQ(R->KeyValues().GetCount(), K.Expected) << K.ColumnCount;
  }
  // Key values are the row's own objects, compared here by pointer, so setting a column value also
  // changes the key.
  EXPECT_EQ(R->KeyValues().GetValue(0), R->RowValues().GetValue(2));
  EXPECT_EQ(R->KeyValues().GetValue(1), R->RowValues().GetValue(3));
}

TEST_F(Cursor, KeyColumnOutsideTheRowIsABindingError) {
  C.SetActiveIndexName("ByCodeQty");
  auto R = C.CreateRow();
  // The index now names a column the rows were not built with.
  test::AddColumn(C.Columns(), {"Extra", DataTypeInteger});
  // R was created with values 0 to 3. The index column now refers to column 4, for which the row
  // has no value to bind.
  C.Indexes().GetItem(3)->Columns().GetItem(1)->SetColumn(C.Columns().GetItem(4));
  C.Indexes().GetItem(3)->Columns().GetItem(1)->ClearReferences();
  ExpectVXLError(RowBindingErrorCode, "A row binding error occurred", [&] { C.BuildKey(*R, -1); });
  // A column ID that is gone: 401.
  std::unique_ptr<TVXLConfigObject> Gone(C.Columns().Item(4));
  C.Columns().Delete(4);
  C.Indexes().GetItem(3)->Columns().GetItem(1)->SetColumn(nullptr);
  ExpectVXLError(NotFoundErrorCode, "", [&] { C.BuildKey(*R, -1); });
}

TEST_F(Cursor, KeyRowIDByIndexType) {
  auto R = C.CreateRow();
  C.GoTo(1);
  C.GetRow(*R);
  C.SetActiveIndexName("");
  // The row is not touched between the two checks. The key's row ID is worked out from the active
  // index at the time of the call: 0 under index 0, and 2, the row's own ID, under ByName.
  EXPECT_EQ(R->KeyValues().GetRowID(), 0);
  C.SetActiveIndexName("ByName");
  EXPECT_EQ(R->KeyValues().GetRowID(), 2);
  EXPECT_EQ(R->KeyValues().GetColumnCollation(0), C.Columns().GetItem(1)->Collation());
  // A contained key has values of its own, typed after the active index, and needs no row. Its row
  // ID is therefore whatever is set on it.
  TVXLContainedCursorKeyValues Key(C);
  ASSERT_EQ(Key.GetCount(), 1);
  EXPECT_EQ(Key.GetValue(0)->GetDataType(), DataTypeCharacter);
  Key.SetRowID(9);
  EXPECT_EQ(Key.GetRowID(), 9);
  TVXLContainedCursorColumnValues Values(C.CursorColumns());
  ASSERT_EQ(Values.GetCount(), 3);
  EXPECT_EQ(Values.GetValue(2)->GetDataType(), DataTypeInteger);
}

TEST_F(Cursor, MappedColumns) {
  // Spaces around the separators are ignored, and the result keeps the order of the list, not that
  // of the cursor.
  auto Mapped = C.CreateMappedColumns("Qty ;  Name");
  ASSERT_EQ(Mapped->Count(), 2);
  EXPECT_EQ(Mapped->GetColumn(0)->Name(), "Qty");
  EXPECT_EQ(Mapped->GetColumn(1)->Name(), "Name");
  EXPECT_EQ(Mapped->GetColumn(0)->Parent(), &C.CursorColumns());  // parent kept
  ExpectVXLError(NotFoundErrorCode, "The column Nope does not exist", [&] { C.CreateMappedColumns("Name;Nope"); });
  // The row ID column exists in the table but is hidden from the cursor, so it cannot be mapped by
  // name.
  ExpectVXLError(NotFoundErrorCode, "", [&] { C.CreateMappedColumns("__RowID"); });

  // Stream: count, then 0-based positions.
  TVXLMemoryStream S;
  Mapped->SaveToStream(S);
  // Three int32 values: the count 2, then position 2 for Qty and 0 for Name.
  ASSERT_EQ(S.GetSize(), 12);
  S.SetPosition(0);
  EXPECT_EQ(S.ReadInt32(), 2);
  EXPECT_EQ(S.ReadInt32(), 2);
  EXPECT_EQ(S.ReadInt32(), 0);

  // Loaded on another cursor over the same columns: by position.
  TVectorCursor Other;
  TVXLMappedCursorColumns Loaded(Other);
  S.SetPosition(0);
  Loaded.LoadFromStream(S);
  ASSERT_EQ(Loaded.Count(), 2);
  EXPECT_EQ(Loaded.GetColumn(0), Other.CursorColumns().GetColumn(2));
  EXPECT_EQ(Loaded.GetColumn(1), Other.CursorColumns().GetColumn(0));

  // Damaged lists are refused and leave the list empty.
  struct Case {
    const char* What;
    std::vector<int32_t> Ints;
  } Cases[] = {{"position outside", {2, 0, 3}},
               {"negative position", {1, -1}},
               {"count beyond the bytes", {1000000, 0}},
               {"negative count", {-1}}};
  for (const Case& K : Cases) {
    TVXLMemoryStream D;
    for (int32_t I : K.Ints) D.WriteInt32(I);
    D.SetPosition(0);
    ExpectVXLError(NotFoundErrorCode, "", [&] { Loaded.LoadFromStream(D); });
    EXPECT_EQ(Loaded.Count(), 0) << K.What;
  }
}

TEST_F(Cursor, CursorColumnRecord) {
  TVXLCursorColumn* Column = C.CursorColumns().GetColumn(1);
  TVXLMemoryStream S;
  Column->SaveToStream(S);
  // ID, Name "Code", Description "", Hidden, ReadOnly, then the column ID.
  ASSERT_EQ(S.GetSize(), 4 + 4 + 4 + 4 + 1 + 1 + 4);
  // Skips the 4-byte ID to reach the name, which is stored as a length followed by its text. The
  // column ID is the last field, so it can be read from the end whatever the text lengths are.
  S.SetPosition(4);
  std::string Name;
  S.ReadString(Name);
  EXPECT_EQ(Name, "Code");
  S.SetPosition(S.GetSize() - 4);
  EXPECT_EQ(S.ReadInt32(), C.Columns().GetItem(2)->ID());
  TVXLCursorColumn Copy;
  S.SetPosition(0);
  Copy.LoadFromStream(S);
  EXPECT_EQ(Copy.ColumnID(), Column->ColumnID());
  EXPECT_TRUE(Copy.IsEqual(*Column));
}

TEST_F(Cursor, FindIndexForColumns) {
  // Name: "ByName" is case-insensitive like the column; the text index is
  // never chosen.
  auto Name = C.CreateMappedColumns("Name");
  EXPECT_EQ(C.FindIndexForColumns(*Name, true), C.Indexes().GetItem(1));
  // The second argument asks for case-insensitive matching and has to agree with the index, so a
  // case-sensitive request finds nothing on Name.
  EXPECT_EQ(C.FindIndexForColumns(*Name, false), nullptr);
  // Takes ownership first, because Delete drops the entry without freeing the index.
  std::unique_ptr<TVXLConfigObject> Removed(C.Indexes().Item(1));
  C.Indexes().Delete(1);
  EXPECT_EQ(C.FindIndexForColumns(*Name, true), nullptr);  // only the text index is left on Name
  auto Code = C.CreateMappedColumns("Code;Qty");
  EXPECT_EQ(C.FindIndexForColumns(*Code, false)->Name(), "ByCodeQty");
  auto Qty = C.CreateMappedColumns("Qty");
  // Qty is only the second column of ByCodeQty. An index qualifies by its leading columns, so it
  // is no use here.
  EXPECT_EQ(C.FindIndexForColumns(*Qty, false), nullptr);
}

TEST_F(Cursor, CopyCurrentRowAndLocks) {
  auto R = C.CreateRow();
  C.GoTo(2);
  C.CopyCurrentRow(*R);
  // A copy drops the identity of its source: row ID and version are 0, and the row ID column holds
  // 0 but is not null. HeaderValue1 and the ordinary values are carried over.
  EXPECT_EQ(R->RowID, 0);
  EXPECT_EQ(R->RowVersion, 0);
  EXPECT_EQ(R->HeaderValue1, 11);
  EXPECT_EQ(R->RowValues().GetValue(0)->GetAsInteger(), 0);
  EXPECT_FALSE(R->RowValues().GetValue(0)->GetIsNull());
  EXPECT_EQ(R->RowValues().GetValue(1)->GetAsString(), "cherry");

  C.GetCurrentRow(*R, true);
  EXPECT_TRUE(C.IsRowLocked());
  C.GoTo(3);
  // A lock belongs to the row, not to the cursor position. Moving on makes IsRowLocked false for
  // the new row while the earlier lock stays held, so locking this one too makes two.
  EXPECT_FALSE(C.IsRowLocked());
  C.GetCurrentRow(*R, true);
  EXPECT_EQ(C.RowLocks().Count(), 2);
  EXPECT_EQ(C.RowLocks().Lock(0).Owner, &C);
  // R now holds the second locked row, so only that lock goes; the first one remains until
  // UnlockAllRows.
  C.UnlockRow(*R);
  EXPECT_EQ(C.RowLocks().Count(), 1);
  C.UnlockAllRows();
  EXPECT_EQ(C.RowLocks().Count(), 0);
}

TEST_F(Cursor, ReadOnlyAndFilterErrors) {
  TVectorCursor ReadOnly(true);
  auto R = ReadOnly.CreateRow();
  ExpectVXLError(CursorErrorCode,
                 "An error occurred with the cursor Items (An attempt was made to update a read-only cursor)",
                 [&] { ReadOnly.InsertRow(*R); });
  // The same call on the writable cursor must go through, which shows that the refusal came from
  // the read-only switch.
  C.InsertRow(*R);
  ExpectVXLError(FilterErrorCode, "A filter error occurred (bad)", [&] { C.RaiseFilterError("bad"); });
}

TEST_F(Cursor, NewRowAndClear) {
  C.SetActiveIndexName("ByCodeQty");
  auto R = C.CreateRow();
  EXPECT_EQ(R->RowID, 0);
  EXPECT_EQ(R->Status, 0);
  // Combining the three header fields with a bitwise or gives 0 only if each of them is 0.
  EXPECT_EQ(R->HeaderValue1 | R->RowVersion | R->HeaderValue3, 0);
  for (int32_t I = 0; I < R->RowValues().GetCount(); ++I) EXPECT_TRUE(R->RowValues().GetValue(I)->GetIsNull());
  ASSERT_EQ(R->BookmarkValues().GetCount(), 2);
  EXPECT_EQ(R->BookmarkValues().GetValue(1), R->RowValues().GetValue(3));
  // The bookmark is bound as soon as the row is created, but the key stays empty until BuildKey is
  // called.
  EXPECT_EQ(R->KeyValues().GetCount(), 0);
  EXPECT_EQ(R->RowStream().GetSize(), TVXLCursorRow::GetHeaderSize() + C.Columns().RowSize());

  C.GoTo(0);
  C.GetRow(*R);
  // InitializeRow sets the values to null and leaves the header alone, so the row is still known
  // by its ID and version.
  C.InitializeRow(*R);
  EXPECT_EQ(R->RowID, 1);
  EXPECT_EQ(R->RowVersion, 3);
  EXPECT_TRUE(R->RowValues().GetValue(1)->GetIsNull());
}

TEST_F(Cursor, RowStreamIsByteExact) {
  auto R = C.CreateRow();
  C.GoTo(1);
  C.GetRow(*R);
  R->Status = 7;
  R->HeaderValue3 = -5;
  R->RowValues().GetValue(3)->SetAsInteger(42);  // modified

  TVXLMemoryStream S;
  R->SaveToStreamFlags(S, true);
  const int32_t RowBytes = C.Columns().RowSize();
  // The header takes 17 bytes: row ID 4, status 1, then three int32 fields. The row buffer
  // follows, then one modified flag for each of the four columns.
  ASSERT_EQ(S.GetSize(), 17 + RowBytes + 4);
  S.SetPosition(0);
  EXPECT_EQ(S.ReadInt32(), 2);
  EXPECT_EQ(S.ReadByte(), 7);
  EXPECT_EQ(S.ReadInt32(), 11);
  EXPECT_EQ(S.ReadInt32(), 3);
  EXPECT_EQ(S.ReadInt32(), -5);
  EXPECT_EQ(S.GetPosition(), 17);
  // The row buffer follows whole: Qty's flag and value at its row offset.
  const int32_t Qty = 17 + C.Columns().GetItem(3)->RowOffset();
  S.SetPosition(Qty);
  EXPECT_EQ(S.ReadByte(), 1);
  EXPECT_EQ(S.ReadInt32(), 42);
  S.SetPosition(17 + RowBytes);
  // The flags come in column order. Only Qty, the fourth column, was set after the row was read,
  // so only the last byte is 1.
  EXPECT_EQ(S.ReadByte(), 0);
  EXPECT_EQ(S.ReadByte(), 0);
  EXPECT_EQ(S.ReadByte(), 0);
  EXPECT_EQ(S.ReadByte(), 1);

  auto Loaded = C.CreateRow();
  S.SetPosition(0);
  Loaded->LoadFromStreamFlags(S, true);
  EXPECT_EQ(S.GetPosition(), S.GetSize());
  EXPECT_TRUE(Loaded->IsSameRow(*R));
  // Setting a value marks it as modified, and the flag must survive the round trip, or a receiver
  // could not tell which columns changed.
  EXPECT_TRUE(static_cast<TVXLRowValue*>(Loaded->RowValues().GetValue(3))->IsModified());
  // IsSameRow looks at the header as well as the values, so one differing header field is enough
  // to tell rows apart.
  Loaded->HeaderValue3 = 0;
  EXPECT_FALSE(Loaded->IsSameRow(*R));

  // Without flags.
  TVXLMemoryStream Plain;
  R->SaveToStream(Plain);
  EXPECT_EQ(Plain.GetSize(), 17 + RowBytes);
  auto Third = C.CreateRow();
  Plain.SetPosition(0);
  Third->LoadFromStream(Plain);
  EXPECT_TRUE(Third->IsSameRow(*R));
  Third->Clear();
  // Clear keeps the row ID but wipes content, so the rows no longer match until Assign copies
  // everything back.
  EXPECT_EQ(Third->RowID, 2);
  EXPECT_FALSE(Third->IsSameRow(*R));
  Third->Assign(*R);
  EXPECT_TRUE(Third->IsSameRow(*R));
}

}  // namespace
}  // namespace cursor_test
}  // namespace vxl
