// An in-memory cursor over a vector of rows in physical order, for the
// tests of the cursor's shared logic.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "model/vxlcursor.h"
#include "vxlrowfixture.h"

namespace vxl::test {

// Keeps each row as the bytes that TVXLCursorRow::SaveToStream writes and hands it back through
// LoadFromStream, so a row read here has passed through the row's own storage form. AddRow appends
// in physical order and leaves the position alone. The position is Cur together with AtBof and
// AtEof: NextRow and PriorRow move it by one stored row, while First, Next, Prior and Last move it
// and then let SkipFilteredRows pass over rows. A new cursor stands on no row, so First, Last or
// GoTo has to come before a read.
class TVectorCursor : public TVXLCursor {
 public:
  // Columns __RowID (hidden), Name VARCHAR(10) case-insensitive, Code
  // VARCHAR(10), Qty INTEGER; indexes "__PrimaryKey" (primary key on
  // __RowID), "ByName" (Name), "Words" (text index on Name), "ByCodeQty"
  // (Code, Qty).
  explicit TVectorCursor(bool ReadOnly = false) : TVXLCursor("Items", ReadOnly, false) {
    // The order of these calls fixes the positions used below and in AddRow: 0 for the row ID, 1
    // for Name, 2 for Code and 3 for Qty.
    AddColumn(Columns(), {RowIDColumnName, DataTypeInteger}, true);
    AddColumn(Columns(), {"Name", DataTypeCharacter, SubTypeVarChar, 10, true});
    AddColumn(Columns(), {"Code", DataTypeCharacter, SubTypeVarChar, 10});
    AddColumn(Columns(), {"Qty", DataTypeInteger});
    CreateCursorColumns();
    AddIndex("__PrimaryKey", itPrimaryKey, {0});
    AddIndex("ByName", itNormal, {1});
    AddIndex("Words", itText, {1});
    AddIndex("ByCodeQty", itNormal, {2, 3});
  }

  // Positions are 0-based into Columns(), and their order is the order of the index columns: {2,
  // 3} gives Code, then Qty. Index and Part are held by unique_ptr until AddOwned takes them, so
  // an exception on the way leaks neither.
  TVXLIndex* AddIndex(const std::string& Name, TVXLIndexType Type, std::initializer_list<int32_t> Positions) {
    std::unique_ptr<TVXLIndex> Index(static_cast<TVXLIndex*>(Indexes().CreateItem()));
    Index->SetName(Name);
    Index->SetIndexType(Type);
    for (int32_t Position : Positions) {
      std::unique_ptr<TVXLIndexColumn> Part(static_cast<TVXLIndexColumn*>(Index->Columns().CreateItem()));
      Part->SetColumn(Columns().GetItem(Position));
      Index->Columns().AddOwned(std::move(Part));
    }
    return Indexes().AddOwned(std::move(Index));
  }

  // Appends a stored row with the next row ID.
  void AddRow(const std::string& Name, const std::string& Code, int32_t Qty) {
    std::unique_ptr<TVXLCursorRow> Row = CreateRow();
    // IDs start at 1, so the row at index 2 has ID 3, the same number GetRowNo gives for it. It
    // must be set before the hidden column takes its value from it.
    Row->RowID = static_cast<int32_t>(Rows.size()) + 1;
    Row->RowVersion = 3;
    Row->HeaderValue1 = 11;
    Row->RowValues().GetValue(0)->SetAsInteger(Row->RowID);
    Row->RowValues().GetValue(1)->SetAsString(Name);
    Row->RowValues().GetValue(2)->SetAsString(Code);
    Row->RowValues().GetValue(3)->SetAsInteger(Qty);
    TVXLMemoryStream S;
    Row->SaveToStream(S);
    Rows.push_back(S.GetBuffer());
    // Cuts the copied buffer to the stream's size, since GetRow feeds back the whole vector.
    Rows.back().resize(static_cast<size_t>(S.GetSize()));
  }

  // Positions on the row at Index (0-based) without skipping.
  void GoTo(int32_t Index) {
    // The index is not checked: one outside the rows makes GetRowNo return 0 and GetRow return a
    // cleared row.
    Cur = Index;
    AtBof = AtEof = false;
  }

  int32_t GetActiveIndex() override { return Active; }
  void SetActiveIndex(int32_t Index) override {
    // The base class goes first, so if it throws, Active is unchanged. An index out of range also
    // leaves Active as it was.
    TVXLCursor::SetActiveIndex(Index);
    if (Index >= 0 && Index < Indexes().Count()) Active = Index;
  }
  bool GetBof() override { return AtBof; }
  bool GetEof() override { return AtEof; }
  // Row numbers are 1-based, and 0 means that the cursor is on no row.
  int32_t GetRowNo() override { return Cur >= 0 && Cur < Count() ? Cur + 1 : 0; }
  int32_t GetRowCount() override { return Count(); }
  int32_t GetTotalRowCount() override { return Count(); }
  void GetRow(TVXLCursorRow& Row) override {
    // Counted before the test for a current row, so reads that find no row count too.
    ++RowReads;
    if (GetRowNo() == 0) {
      Row.Clear();
      Row.RowID = Row.HeaderValue1 = Row.RowVersion = Row.HeaderValue3 = 0;
      Row.Status = 0;
      return;
    }
    TVXLMemoryStream S;
    S.WriteRaw(Rows[static_cast<size_t>(Cur)].data(), static_cast<int32_t>(Rows[static_cast<size_t>(Cur)].size()));
    // Back to the first byte, because loading starts at the stream's position.
    S.SetPosition(0);
    Row.LoadFromStream(S);
  }
  // The end is noticed only by trying to pass it: with 3 rows, the step from Cur 1 to 2 leaves
  // AtEof false, and the next call keeps Cur at 2 and sets it.
  void NextRow() override {
    if (Cur < Count() - 1) {
      ++Cur;
      AtBof = false;
    } else {
      AtEof = true;
    }
  }
  void PriorRow() override {
    if (Cur > 0) {
      --Cur;
      AtEof = false;
    } else {
      AtBof = true;
    }
  }
  void First() override {
    // With no rows Cur becomes -1 and both flags are set. Last reaches the same state through
    // Count() - 1.
    Cur = Count() > 0 ? 0 : -1;
    AtBof = true;
    AtEof = Count() == 0;
    SkipFilteredRows(1);
  }
  void Next() override {
    NextRow();
    SkipFilteredRows(1);
  }
  void Prior() override {
    PriorRow();
    SkipFilteredRows(2);
  }
  void Last() override {
    Cur = Count() - 1;
    AtEof = true;
    AtBof = Count() == 0;
    SkipFilteredRows(2);
  }
  void GetCurrentRow(TVXLCursorRow& Row, bool Lock) override {
    GetRow(Row);
    // Locking comes after the read, as LockRow is given the row just filled.
    if (Lock) LockRow(Row);
  }

  // Nothing else is needed by the tests.
  bool IsRangeActive() override { return false; }
  TVXLValues* GetRangeStart() override { return nullptr; }
  TVXLValues* GetRangeEnd() override { return nullptr; }
  bool GetFiltered() override { return false; }
  double GetFilterTime() override { return 0; }
  void SetRowNo(int32_t RowNo) override { GoTo(RowNo - 1); }
  void ReadBlob(int32_t, int32_t, TVXLMemoryStream&, bool) override {}
  void WriteBlob(int32_t, int32_t&, TVXLMemoryStream&, int32_t, int32_t&) override {}
  bool Refresh() override { return false; }
  // Inserts, updates and deletes stop at the read-only check and leave Rows as it is.
  void InsertRow(TVXLCursorRow&) override { CheckNotReadOnly(); }
  void UpdateRow(TVXLCursorRow&) override { CheckNotReadOnly(); }
  void DeleteRow(TVXLCursorRow&) override { CheckNotReadOnly(); }
  void CancelRow(TVXLCursorRow&) override {}
  void Flush() override {}
  bool SetToBookmark(TVXLValues&) override { return false; }
  void SetToSequenceNo(int32_t) override {}
  void SetToRowValues(TVXLValues&) override {}
  bool Locate(TVXLMappedCursorColumns&, TVXLValues&, int32_t, bool) override { return false; }
  bool FindKey(TVXLValues&, bool, bool) override { return false; }
  void SetRange(TVXLValues&, TVXLValues&) override {}
  void CancelRange() override {}
  bool RowInRange(TVXLCursorRow&) override { return false; }
  void SetSequenceRange(int32_t, int32_t) override {}
  void CancelSequenceRange() override {}
  TVXLFilter* CreateFilter(const std::string&, bool, bool, bool) override { return nullptr; }
  void DropFilter(TVXLFilter*) override {}
  void ActivateFilter(TVXLFilter*) override {}
  void DeactivateFilter(TVXLFilter*) override {}
  void LoadFromStream(TVXLMemoryStream&) override { CheckNotReadOnly(); }
  void SaveToStream(TVXLMemoryStream&) override {}
  // No move comes before this call, and it passes 0 where the forward moves pass 1 and the
  // backward moves 2.
  void ApplyRowFilter() override { SkipFilteredRows(0); }
  void EmptyCursor() override { CheckNotReadOnly(); }

  int32_t Count() const { return static_cast<int32_t>(Rows.size()); }

  std::vector<TVXLBytes> Rows;
  int32_t Cur = -1;
  bool AtBof = true;
  bool AtEof = true;
  int32_t Active = -1;
  int32_t RowReads = 0;
};

}  // namespace vxl::test
