// Cursors: the abstract handle through which every caller reads and changes
// rows, and the companion classes exchanged with it (rows, columns, indexes
// and key values).
//
// The local storage layer implements TVXLCursor in physical row order and
// ordered by an index, the client of a remote session by sending each
// operation to the server; the server drives local cursors for its clients.
// This file gives the shared state and the logic every implementation
// inherits: the column and index lists, the active index and bookmarks, key
// building, the row locks a cursor keeps, and the skipping of rows that the
// row-filter callback rejects.
//
// The column and index lists are catalog collections outside any catalog
// (neither root nor catalog); they resolve their columns against the
// cursor's Columns. A cursor is not synchronised: one thread uses it at a
// time (the session's thread, or the server connection thread holding the
// session's request lock); the row-filter callback runs on that thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/vxlcommon.h"
#include "foundation/vxlmemstream.h"
#include "model/vxlcatalog.h"
#include "model/vxlcolumn.h"
#include "model/vxlindex.h"
#include "model/vxlrow.h"
#include "model/vxlrowlocks.h"
#include "sql/vxlvalues.h"

namespace vxl {

class TVXLCursor;
class TVXLCursorRow;

inline constexpr int32_t CursorErrorCode = 1000;
inline constexpr int32_t FilterErrorCode = 1001;

// ---- Columns ----

// One visible column of a cursor: the ID of its source column in the
// cursor's Columns, resolved on first use and cached.
//
// Record: the object record (ID, Name, Description, Hidden, ReadOnly), then
// Int32 ColumnID.
class TVXLCursorColumn : public TVXLCatalogObject {
 public:
  TVXLCursorColumn() : TVXLCatalogObject(nullptr, nullptr) {}

  int32_t ColumnID() const { return ColumnID_; }
  // The cached column, else the column with ColumnID in the Columns of the
  // cursor that owns the item's parent list (401 when it is gone).
  TVXLColumn* GetSourceColumn();
  // Caches Column and takes its ID.
  void SetSourceColumn(TVXLColumn* Column);

  std::string GetObjectTypeName() const override { return "column"; }
  void Assign(const TVXLConfigObject& Source) override;
  bool IsEqual(const TVXLConfigObject& Other) const override;
  void ClearReferences() override { SourceColumn_ = nullptr; }
  void SaveToStream(TVXLMemoryStream& Stream) override;
  void LoadFromStream(TVXLMemoryStream& Stream) override;

 private:
  int32_t ColumnID_ = 0;
  TVXLColumn* SourceColumn_ = nullptr;
};

// The visible columns of a cursor; owns its items.
class TVXLCursorColumns : public TVXLCatalogObjects {
 public:
  explicit TVXLCursorColumns(TVXLCursor& Cursor) : TVXLCursorColumns(Cursor, true) {}

  TVXLCursor& Cursor() const { return Cursor_; }
  // The item at Index, 0 <= Index < Count.
  TVXLCursorColumn* GetColumn(int32_t Index) const { return static_cast<TVXLCursorColumn*>(Item(Index)); }

  std::string GetObjectTypeName() const override { return "column"; }
  TVXLConfigObject* NewItem() override { return new TVXLCursorColumn(); }
  void SetModified(bool) override {}

 protected:
  TVXLCursorColumns(TVXLCursor& Cursor, bool OwnsItems)
      : TVXLCatalogObjects(nullptr, nullptr, OwnsItems), Cursor_(Cursor) {}

 private:
  TVXLCursor& Cursor_;
};

// An ordered selection of the cursor's own column objects (the key columns
// of a locate). Owns nothing; the items keep their parent and position in
// the cursor's CursorColumns.
//
// Stream form: Int32 Count, then Count Int32 positions in the cursor's
// CursorColumns (0-based). Loading selects the cursor's own columns by
// position; a count beyond what the bytes left can hold or a position
// outside the cursor's columns raises 401 and leaves the list empty.
class TVXLMappedCursorColumns : public TVXLCursorColumns {
 public:
  explicit TVXLMappedCursorColumns(TVXLCursor& Cursor) : TVXLCursorColumns(Cursor, false) {}

  void SaveToStream(TVXLMemoryStream& Stream) override;
  void LoadFromStream(TVXLMemoryStream& Stream) override;
};

// The indexes a cursor can order by; their table columns are the columns
// of the same description (the cursor's Columns).
class TVXLCursorIndexes : public TVXLIndexes {
 public:
  explicit TVXLCursorIndexes(TVXLColumns& Columns) : TVXLIndexes(nullptr, nullptr), Columns_(Columns) {}
  TVXLColumns* GetTableColumns() const override { return &Columns_; }
  void SetModified(bool) override {}

 private:
  TVXLColumns& Columns_;
};

// A cursor's columns (hidden ones included) and the indexes it can order
// by. A cursor makes a description of its own, which it may fill; a local
// cursor may instead take one that its table built once and hands to every
// cursor over the table: such a description is never changed after it was
// handed out, and a cursor holds the one it opened with for its whole life,
// whatever its table's definition becomes.
class TVXLCursorShape {
 public:
  TVXLCursorShape()
      : Columns(std::make_unique<TVXLColumns>(nullptr, nullptr)),
        Indexes(std::make_unique<TVXLCursorIndexes>(*Columns)) {}
  TVXLCursorShape(const TVXLCursorShape&) = delete;
  TVXLCursorShape& operator=(const TVXLCursorShape&) = delete;
  ~TVXLCursorShape() {
    Indexes.reset();
    Columns.reset();
  }
  std::unique_ptr<TVXLColumns> Columns;
  std::unique_ptr<TVXLCursorIndexes> Indexes;
};

// One column of the active index as bookmarks use it.
class TVXLBookmarkColumn : public TVXLIndexColumn {
 public:
  TVXLBookmarkColumn() : TVXLIndexColumn(nullptr, nullptr) {}
  // The column with the item's column ID in the list's Columns (401 when
  // missing), cached.
  TVXLColumn* GetColumn() override;
  // The index-column copy; from an index column also its resolved column.
  void Assign(const TVXLConfigObject& Source) override;
  void ClearReferences() override;
  std::string GetObjectTypeName() const override { return "bookmark column"; }

 private:
  TVXLColumn* Resolved_ = nullptr;
};

class TVXLBookmarkColumns : public TVXLIndexColumns {
 public:
  explicit TVXLBookmarkColumns(TVXLColumns& Columns) : TVXLIndexColumns(nullptr, nullptr), Columns_(Columns) {}
  TVXLColumns& Columns() const { return Columns_; }
  TVXLBookmarkColumn* GetItem(int32_t Index) const { return static_cast<TVXLBookmarkColumn*>(Item(Index)); }
  TVXLConfigObject* NewItem() override { return new TVXLBookmarkColumn(); }
  std::string GetObjectTypeName() const override { return "bookmark column"; }
  void SetModified(bool) override {}

 private:
  TVXLColumns& Columns_;
};

// ---- Row values and keys ----

// The values of one cursor row; BLOBs go through the cursor.
class TVXLCursorRowValues : public TVXLRowValues {
 public:
  TVXLCursorRowValues(TVXLCursorRow& CursorRow, TVXLMemoryStream& RowStream, int32_t Offset)
      : TVXLRowValues(RowStream, Offset), CursorRow_(CursorRow) {}
  TVXLCursorRow& CursorRow() const { return CursorRow_; }

  TVXLColumns& GetColumns() override;
  // The cursor's ReadBlob with the row's HeaderValue1 in front.
  void ReadBlob(int32_t Reference, TVXLMemoryStream& Stream, bool Compressed) override;
  // The cursor's WriteBlob with the five arguments unchanged (Flag as the
  // old reference; Reference comes in as the row's current one).
  void WriteBlob(int32_t Flag, int32_t& Reference, TVXLMemoryStream& Stream, int32_t CompressionLevel,
                 int32_t& Length) override;

 private:
  TVXLCursorRow& CursorRow_;
};

// Free-standing values, one per cursor column, typed like its source
// column.
class TVXLContainedCursorColumnValues : public TVXLValues {
 public:
  explicit TVXLContainedCursorColumnValues(TVXLCursorColumns& CursorColumns);
  TVXLValue* CreateValue(int32_t Index) override;

 private:
  TVXLCursorColumns& CursorColumns_;
};

// The attributes of the cursor's active index that keys compare by.
class TVXLActiveIndexKey {
 protected:
  explicit TVXLActiveIndexKey(TVXLCursor& Cursor) : KeyCursor_(Cursor) {}
  // The active index's column at Index; nil without one.
  TVXLIndexColumn* ActiveIndexColumn(int32_t Index) const;
  TVXLIndex* ActiveIndex() const;
  TVXLCursor& KeyCursor_;
};

// The key of a cursor row in the active index: the row's own values (not
// owned).
class TVXLCursorKeyValues : public TVXLKeyValues, protected TVXLActiveIndexKey {
 public:
  explicit TVXLCursorKeyValues(TVXLCursorRow& CursorRow);
  TVXLCursorRow& CursorRow() const { return CursorRow_; }

  int32_t GetColumnCollation(int32_t Index) override;
  bool GetColumnDescending(int32_t Index) override;
  // Normal and foreign-key indexes: the row's row-id value; else 0.
  int32_t GetRowID() override;
  void SetRowID(int32_t) override {}

 private:
  TVXLCursorRow& CursorRow_;
};

class TVXLBookmarkValues : public TVXLCursorKeyValues {
 public:
  using TVXLCursorKeyValues::TVXLCursorKeyValues;
};

// A free-standing key typed like the active index (search keys, range
// bounds); owns its values.
class TVXLContainedCursorKeyValues : public TVXLKeyValues, protected TVXLActiveIndexKey {
 public:
  explicit TVXLContainedCursorKeyValues(TVXLCursor& Cursor);

  int32_t RowID = 0;

  // The type of the index column's source column, the collation of the
  // index column itself.
  TVXLValue* CreateValue(int32_t Index) override;
  // Takes Source's number of values (at most one per index column), then
  // its values and row id: a key of the leading columns stays that short,
  // so that it compares over those columns only instead of holding the
  // earlier values of the columns it leaves out.
  void Assign(TVXLValues& Source) override;
  int32_t GetColumnCollation(int32_t Index) override;
  bool GetColumnDescending(int32_t Index) override;
  int32_t GetRowID() override { return RowID; }
  void SetRowID(int32_t Value) override { RowID = Value; }

 private:
  // The values made by the constructor, one per index column.
  int32_t ColumnCount_ = 0;
};

class TVXLContainedBookmarkValues : public TVXLContainedCursorKeyValues {
 public:
  using TVXLContainedCursorKeyValues::TVXLContainedCursorKeyValues;
};

// ---- Rows ----

// One row as exchanged with a cursor. The five header fields live in the
// object. RowStream holds a header area of GetHeaderSize bytes (never read)
// and then the row buffer of the cursor's Columns (its own 17-byte header
// and the columns at their RowOffsets); the row values start at
// GetHeaderSize.
//
// Stream form: Int32 RowID at 0, Byte Status at 4, Int32 HeaderValue1,
// RowVersion and HeaderValue3 at 5, 9 and 13; from 17 the row bytes of the
// row values (the whole row buffer); with flags, one Boolean per value
// telling whether it was modified.
class TVXLCursorRow {
 public:
  // A row of Cursor: stream sized, values bound, bookmark built from the
  // cursor's bookmark columns, key values empty. Header fields 0, values
  // NULL.
  explicit TVXLCursorRow(TVXLCursor& Cursor);
  virtual ~TVXLCursorRow();
  TVXLCursorRow(const TVXLCursorRow&) = delete;
  TVXLCursorRow& operator=(const TVXLCursorRow&) = delete;

  static constexpr int32_t GetHeaderSize() { return 17; }

  TVXLCursor& Cursor() const { return Cursor_; }
  TVXLMemoryStream& RowStream() const { return *RowStream_; }
  TVXLCursorRowValues& RowValues() const { return *RowValues_; }
  TVXLBookmarkValues& BookmarkValues() const { return *BookmarkValues_; }
  TVXLCursorKeyValues& KeyValues() const { return *KeyValues_; }

  int32_t RowID = 0;
  uint8_t Status = 0;
  int32_t HeaderValue1 = 0;
  int32_t RowVersion = 0;
  int32_t HeaderValue3 = 0;

  // Header fields, then the values value by value.
  virtual void Assign(TVXLCursorRow& Source);
  virtual void SaveToStream(TVXLMemoryStream& Stream) { SaveToStreamFlags(Stream, false); }
  virtual void LoadFromStream(TVXLMemoryStream& Stream) { LoadFromStreamFlags(Stream, false); }
  virtual void SaveToStreamFlags(TVXLMemoryStream& Stream, bool WithFlags);
  virtual void LoadFromStreamFlags(TVXLMemoryStream& Stream, bool WithFlags);

  // The bookmark again from the cursor's bookmark columns: the row's own
  // value objects. A column outside the row raises 800.
  void BuildBookmark();
  // Same header fields and values that compare equal (case-sensitive).
  bool IsSameRow(TVXLCursorRow& Other);
  // Every value NULL; the header fields stay.
  void Clear();

 private:
  TVXLCursor& Cursor_;
  std::unique_ptr<TVXLMemoryStream> RowStream_;
  std::unique_ptr<TVXLCursorRowValues> RowValues_;
  std::unique_ptr<TVXLBookmarkValues> BookmarkValues_;
  std::unique_ptr<TVXLCursorKeyValues> KeyValues_;
};

// ---- Filters and cursors ----

// The handle of one filter of a cursor; created, activated, deactivated and
// dropped only through its cursor.
class TVXLFilter : public TVXLSignedObject {};

// Decides whether the row in the cursor's FilterRow is visible.
using TVXLFilterRowEvent = std::function<void(bool& Accept)>;

// The abstract cursor. Request codes in the comments name the operation in
// the client/server protocol and in log events.
//
// Every implementation's operation that moves the cursor or changes its
// visible rows ends with SkipFilteredRows: 1 after First and Next, 2 after
// Prior and Last, 0 after all others; GetCurrentRow with Lock ends with
// UpdateBofEof instead, so that the locked row stays current.
class TVXLCursor : public TVXLSignedObject {
 public:
  // Empty column and index lists of its own; with Shared, Shared's lists
  // instead (ShapeShared), held as long as the cursor lives and never
  // changed through it. RowsPerFetch 1.
  TVXLCursor(std::string Name, bool ReadOnly, bool Exclusive, std::shared_ptr<TVXLCursorShape> Shared = nullptr);
  ~TVXLCursor() override;

  // ---- State ----
  const std::string& Name() const { return Name_; }
  bool ReadOnly() const { return ReadOnly_; }
  bool Exclusive() const { return Exclusive_; }
  // The cached results of GetBof and GetEof.
  bool Bof() const { return Bof_; }
  bool Eof() const { return Eof_; }
  int32_t RowsPerFetch() const { return RowsPerFetch_; }
  // Only positive values are taken.
  void SetRowsPerFetch(int32_t Value) {
    if (Value > 0) RowsPerFetch_ = Value;
  }
  const std::string& ActiveIndexName() const { return ActiveIndexName_; }
  // All columns, hidden ones included; their row size is a row buffer's.
  // Changed only by the cursor's maker, and only while the cursor has a
  // description of its own (not ShapeShared).
  TVXLColumns& Columns() const { return *Shape_->Columns; }
  TVXLCursorColumns& CursorColumns() const { return *CursorColumns_; }
  TVXLBookmarkColumns& BookmarkColumns() const { return *BookmarkColumns_; }
  // The active index is not the primary key: bookmarks carry the row id.
  bool BookmarkHasRowID() const { return BookmarkHasRowID_; }
  TVXLCursorIndexes& Indexes() const { return *Shape_->Indexes; }
  // The description is one the cursor shares (see the constructor).
  bool ShapeShared() const { return ShapeShared_; }
  TVXLRowLocks& RowLocks() { return RowLocks_; }

  // The row-filter callback and the row buffer it reads (not owned),
  // installed and removed together by the caller.
  TVXLFilterRowEvent OnFilterRow;
  TVXLCursorRow* FilterRow = nullptr;

  // ---- Virtual operations ----
  // Position of the active index in Indexes; -1 here.
  virtual int32_t GetActiveIndex() { return -1; }
  // Index equal to GetActiveIndex or outside the list: nothing. Else the
  // index's columns become the bookmark columns, BookmarkHasRowID and
  // ActiveIndexName are set and FilterRow's bookmark rebuilt.
  // Implementations call this first, then switch their order. Request 200.
  virtual void SetActiveIndex(int32_t Index);
  virtual bool IsRangeActive() = 0;
  virtual TVXLValues* GetRangeStart() = 0;
  virtual TVXLValues* GetRangeEnd() = 0;
  // 1000 "An error occurred with the cursor <Name> (An attempt was made to
  // update a read-only cursor)".
  [[noreturn]] virtual void RaiseReadOnlyError();
  virtual bool GetBof() { return Bof_; }
  virtual bool GetEof() { return Eof_; }
  // 1001 "A filter error occurred (<Msg>)".
  [[noreturn]] virtual void RaiseFilterError(const std::string& Msg);
  virtual bool GetFiltered() = 0;
  virtual double GetFilterTime() = 0;
  virtual int32_t GetRowNo() = 0;
  virtual void SetRowNo(int32_t RowNo) = 0;  // request 215
  // RowLocks holds a lock for GetRowNo.
  virtual bool IsRowLocked();
  virtual int32_t GetRowCount() = 0;
  virtual int32_t GetTotalRowCount() = 0;
  // The current row's header fields and values into Row; without a current
  // row every value NULL and the header fields 0.
  virtual void GetRow(TVXLCursorRow& Row) = 0;
  // Moves without consulting the row-filter callback. Requests 212, 213.
  virtual void NextRow() = 0;
  virtual void PriorRow() = 0;
  // Loads the BLOB data of Reference into Stream. Request 190.
  virtual void ReadBlob(int32_t HeaderValue1, int32_t Reference, TVXLMemoryStream& Stream, bool Compressed) = 0;
  // Stores Stream in place of OldRef's data; answers the new reference and
  // the size.
  virtual void WriteBlob(int32_t OldRef, int32_t& NewRef, TVXLMemoryStream& Stream, int32_t Compression,
                         int32_t& Size) = 0;
  virtual void First() = 0;  // request 210
  virtual void Next() = 0;
  virtual void Prior() = 0;
  virtual void Last() = 0;  // request 211
  // True when the source had changed. Request 180.
  virtual bool Refresh() = 0;
  // Records a lock for Row's ID (owner this cursor, flag 1); implementations
  // lock first. Request 230.
  virtual void LockRow(TVXLCursorRow& Row);
  virtual void UnlockRow(TVXLCursorRow& Row);  // request 231
  // Every entry, last first. Request 232.
  virtual void UnlockAllRows();
  // A new row of this cursor; the caller owns it.
  virtual std::unique_ptr<TVXLCursorRow> CreateRow();
  // Every value NULL; local cursors add column defaults. Request 233.
  virtual void InitializeRow(TVXLCursorRow& Row);
  virtual void GetCurrentRow(TVXLCursorRow& Row, bool Lock) = 0;  // request 234
  // GetCurrentRow without lock; then row ID, version and the row-id value
  // 0: a copy ready to be inserted.
  virtual void CopyCurrentRow(TVXLCursorRow& Row);
  virtual void InsertRow(TVXLCursorRow& Row) = 0;  // request 235
  virtual void UpdateRow(TVXLCursorRow& Row) = 0;  // request 236
  virtual void DeleteRow(TVXLCursorRow& Row) = 0;  // request 237
  virtual void CancelRow(TVXLCursorRow& Row) = 0;  // request 238
  virtual void Flush() = 0;                        // request 181
  virtual bool SetToBookmark(TVXLValues& Bookmark) = 0;  // request 217
  virtual void SetToSequenceNo(int32_t SeqNo) = 0;       // request 214
  virtual void SetToRowValues(TVXLValues& Values) = 0;   // request 216
  virtual bool Locate(TVXLMappedCursorColumns& Columns, TVXLValues& Values, int32_t PartialLength,
                      bool CaseInsensitive) = 0;  // request 218
  // Row's key values := the row's own values of the first ColumnCount
  // columns of the active index (all of them for -1 or a larger count);
  // empty without an active index. A column outside the row raises 800.
  virtual void BuildKey(TVXLCursorRow& Row, int32_t ColumnCount);
  virtual bool FindKey(TVXLValues& Key, bool Nearest, bool CaseInsensitive) = 0;  // request 219
  virtual void SetRange(TVXLValues& StartKey, TVXLValues& EndKey) = 0;           // request 220
  virtual void CancelRange() = 0;                                                 // request 221
  virtual bool RowInRange(TVXLCursorRow& Row) = 0;
  virtual void SetSequenceRange(int32_t StartSeqNo, int32_t EndSeqNo) = 0;  // request 226
  virtual void CancelSequenceRange() = 0;                                   // request 227
  // The filter belongs to the cursor until DropFilter frees it.
  virtual TVXLFilter* CreateFilter(const std::string& Expression, bool CaseInsensitive, bool NoPartialCompare,
                                   bool WithCosts) = 0;       // request 222
  virtual void DropFilter(TVXLFilter* Filter) = 0;        // request 223
  virtual void ActivateFilter(TVXLFilter* Filter) = 0;    // request 224
  virtual void DeactivateFilter(TVXLFilter* Filter) = 0;  // request 225
  virtual void LoadFromStream(TVXLMemoryStream& Stream) = 0;  // request 240
  virtual void SaveToStream(TVXLMemoryStream& Stream) = 0;    // request 241
  virtual void ApplyRowFilter() = 0;
  virtual void EmptyCursor() = 0;  // request 183

  // ---- Shared logic ----
  void CheckNotReadOnly() {
    if (ReadOnly_) RaiseReadOnlyError();
  }
  // The callback's verdict on FilterRow (True without a callback).
  bool DoFilterRow();
  void UpdateBofEof() {
    Bof_ = GetBof();
    Eof_ = GetEof();
  }
  // Refreshes the cached flags; with a callback and rows, moves to the
  // nearest accepted row, first in Direction (below 2 forward), then the
  // other way. With no accepted row the cursor ends on the last row tried
  // with both cached flags True. Reuses FilterRow for every candidate.
  void SkipFilteredRows(int32_t Direction);
  // One cursor column per visible column of Columns; called once by the
  // cursor's creator after it filled Columns.
  void CreateCursorColumns();
  // Same name ignoring case and trailing blanks: nothing. "" activates the
  // first primary-key index; an unknown name raises 401.
  void SetActiveIndexName(const std::string& Name);
  // The visible columns named in ColumnNames, separated by ";" (blanks
  // after a ";" ignored); an unknown name raises 401. The caller owns the
  // list.
  std::unique_ptr<TVXLMappedCursorColumns> CreateMappedColumns(const std::string& ColumnNames);
  // The first index (not a text index) whose first columns are Columns',
  // in order, character columns with the requested case sensitivity; nil
  // when none.
  TVXLIndex* FindIndexForColumns(TVXLMappedCursorColumns& Columns, bool CaseInsensitive);

 protected:
  bool Bof_ = false;
  bool Eof_ = false;

 private:
  std::string Name_;
  bool ReadOnly_;
  bool Exclusive_;
  int32_t RowsPerFetch_ = 1;
  std::string ActiveIndexName_;
  bool BookmarkHasRowID_ = false;
  bool ShapeShared_ = false;
  // Freed in reverse order: row locks, bookmark columns, cursor columns,
  // the description (indexes, then columns).
  std::shared_ptr<TVXLCursorShape> Shape_;
  std::unique_ptr<TVXLCursorColumns> CursorColumns_;
  std::unique_ptr<TVXLBookmarkColumns> BookmarkColumns_;
  TVXLRowLocks RowLocks_;
};

}  // namespace vxl
