// An in-memory cursor over a vector of stored rows, with its large objects
// in a map: the stand-in target and source of the row stream tests.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/vxlcursor.h"
#include "model/vxlrowfixture.h"

namespace vxl::test {

// Keeps each row as the bytes that Row.SaveToStream wrote, so inserting and reading both pass
// through the row's own stream format. InsertRow appends to Rows, the navigation methods move Cur
// and the two end flags, and GetRow rebuilds a row from the bytes at Cur. Large objects sit apart
// in Blobs, under numbers taken from NextBlob. Inserting moves neither Cur nor the flags, so a
// reader has to position the cursor first, for example with First.
class TMemoryCursor : public TVXLCursor {
 public:
  // The hidden "__RowID" column, then Specs.
  explicit TMemoryCursor(std::initializer_list<TColumnSpec> Specs, bool ReadOnly = false)
      : TVXLCursor("Mem", ReadOnly, false) {
    // The row ID column goes in first so that it takes index 0, the slot InsertRow fills; the
    // first of Specs then has index 1.
    AddColumn(Columns(), {RowIDColumnName, DataTypeInteger}, true);
    for (const TColumnSpec& S : Specs) AddColumn(Columns(), S);
    CreateCursorColumns();
  }

  // Called with each row before it is stored; may raise.
  std::function<void(TVXLCursorRow&)> BeforeInsert;

  std::vector<TVXLBytes> Rows;
  std::map<int32_t, TVXLBytes> Blobs;
  int32_t NextBlob = 1;
  int32_t Cur = -1;
  bool AtBof = true, AtEof = true;

  int32_t Count() const { return static_cast<int32_t>(Rows.size()); }

  bool GetBof() override { return AtBof; }
  bool GetEof() override { return AtEof; }
  // Cur counts from 0 and row numbers from 1: Cur 2 of 3 rows gives 3. The result 0 means no
  // current row, both for -1 and for a Cur past the end, which SetRowNo can leave because it
  // checks no bounds.
  int32_t GetRowNo() override { return Cur >= 0 && Cur < Count() ? Cur + 1 : 0; }
  int32_t GetRowCount() override { return Count(); }
  int32_t GetTotalRowCount() override { return Count(); }
  void GetRow(TVXLCursorRow& Row) override {
    if (GetRowNo() == 0) {
      Row.Clear();
      return;
    }
    TVXLMemoryStream S;
    const TVXLBytes& B = Rows[static_cast<size_t>(Cur)];
    S.WriteRaw(B.data(), static_cast<int32_t>(B.size()));
    S.SetPosition(0);
    Row.LoadFromStream(S);
  }
  void NextRow() override {
    // On the last row Cur stays put and only AtEof changes: with 3 rows and Cur 2, GetRow still
    // loads the third row afterwards.
    if (Cur < Count() - 1) ++Cur, AtBof = false;
    else AtEof = true;
  }
  void PriorRow() override {
    if (Cur > 0) --Cur, AtEof = false;
    else AtBof = true;
  }
  void First() override {
    Cur = Count() > 0 ? 0 : -1;
    AtBof = true;
    AtEof = Count() == 0;
    UpdateBofEof();
  }
  void Next() override {
    NextRow();
    UpdateBofEof();
  }
  void Prior() override {
    PriorRow();
    UpdateBofEof();
  }
  void Last() override {
    Cur = Count() - 1;
    AtEof = true;
    AtBof = Count() == 0;
    UpdateBofEof();
  }
  void GetCurrentRow(TVXLCursorRow& Row, bool) override { GetRow(Row); }
  void ReadBlob(int32_t, int32_t Reference, TVXLMemoryStream& Stream, bool) override {
    // The map's operator[] adds an empty entry for an unknown Reference, so the caller gets an
    // empty stream and no error.
    const TVXLBytes& Data = Blobs[Reference];
    Stream.SetSize(static_cast<int64_t>(Data.size()));
    Stream.SetPosition(0);
    if (!Data.empty()) Stream.WriteRaw(Data.data(), static_cast<int32_t>(Data.size()));
    Stream.SetPosition(0);
  }
  void WriteBlob(int32_t, int32_t& Reference, TVXLMemoryStream& Stream, int32_t, int32_t& Size) override {
    // Each call takes a new number, whatever Reference held before; an earlier entry stays in
    // Blobs.
    Reference = NextBlob++;
    Blobs[Reference].assign(Stream.GetBuffer().begin(), Stream.GetBuffer().begin() + Stream.GetSize());
    Size = static_cast<int32_t>(Stream.GetSize());
  }
  void InsertRow(TVXLCursorRow& Row) override {
    CheckNotReadOnly();
    // Runs before anything is stored, so a raise here leaves no row, blob or used-up number
    // behind.
    if (BeforeInsert) BeforeInsert(Row);
    Row.RowID = Count() + 1;
    Row.RowValues().GetValue(0)->SetAsInteger(Row.RowID);
    // Has to precede SaveToStream, so that the stored bytes show the row as SaveBlobs leaves it.
    Row.RowValues().SaveBlobs(0);
    TVXLMemoryStream S;
    Row.SaveToStream(S);
    TVXLBytes B(S.GetBuffer().begin(), S.GetBuffer().begin() + S.GetSize());
    Rows.push_back(std::move(B));
  }

  bool IsRangeActive() override { return false; }
  TVXLValues* GetRangeStart() override { return nullptr; }
  TVXLValues* GetRangeEnd() override { return nullptr; }
  bool GetFiltered() override { return false; }
  double GetFilterTime() override { return 0; }
  void SetRowNo(int32_t RowNo) override { Cur = RowNo - 1; }
  bool Refresh() override { return false; }
  // Updates and deletes are accepted without an error and leave Rows as it was.
  void UpdateRow(TVXLCursorRow&) override {}
  void DeleteRow(TVXLCursorRow&) override {}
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
  void LoadFromStream(TVXLMemoryStream&) override {}
  void SaveToStream(TVXLMemoryStream&) override {}
  void ApplyRowFilter() override {}
  void EmptyCursor() override {}
};

}  // namespace vxl::test
