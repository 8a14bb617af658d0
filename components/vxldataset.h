// The dataset over an engine cursor, its binding to a database component,
// and the stream over a BLOB field.
//
// TVXLDataSet shows the rows of one TVXLCursor (owned while open) as
// records: each record buffer names a row slot (a cursor row object of the
// dataset's own, reused) whose values the fields read; the buffer itself
// holds only the slot index, the calculated fields, a record-number word,
// the bookmark flag and the bookmark. The cursor keeps its own position on
// the row last read.
//
// Record buffer layout:
//   0                  Int32 row slot index
//   4                  calculated fields (per field a flag byte and data)
//   InfoOffset         Int32 record-number word (always 0)
//   InfoOffset + 4     bookmark flag
//   BookmarkOffset     the encoded bookmark (BookmarkSize bytes)
// A bookmark holds, per column of the active index, a NULL flag byte and
// the value's field data, then the row id when the index is not the
// primary key. A bookmark of another size (one taken before an index
// switch) is invalid and never decoded.
//
// TVXLDBDataSet adds the database it uses, found by SessionName and
// DatabaseName: the database is opened (through the session's
// OpenDatabase) while any of the dataset's database flags is set and
// released when the last one clears.
//
// Engine failures reach the application as EVXLError (vxlcomperror.h);
// the engine's abort as the silent abort or, where the operation may go
// on, not at all.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/vxlcomperror.h"
#include "components/vxlframeworkdataset.h"
#include "model/vxlcursor.h"

namespace vxl {

class TVXLDatabase;
class TVXLDataSet;
class TVXLSession;

// An update object of the provider path (no concrete one in this program).
class TVXLDataSetUpdateObject : public TVXLComponent {
 public:
  explicit TVXLDataSetUpdateObject(TVXLComponent* Owner) : TVXLComponent(Owner) {}
  virtual TVXLDataSet* GetDataSet() = 0;
  virtual void SetDataSet(TVXLDataSet* DataSet) = 0;
  virtual void Apply() = 0;
};

// uaFail 0, uaAbort 1, uaSkip 2, uaRetry 3, uaApplied 4.
using TVXLUpdateAction = int32_t;
enum class TVXLUpdateKind : uint8_t { ukModify, ukInsert, ukDelete };
using TVXLUpdateRecordEvent = std::function<void(TVXLDataSet& DataSet, TVXLUpdateKind Kind, TVXLUpdateAction& Action)>;

class TVXLDataSet : public TVXLBaseDataSet {
 public:
  explicit TVXLDataSet(TVXLComponent* Owner);
  ~TVXLDataSet() override;

  // The open cursor; nil while closed.
  TVXLCursor* Handle() const { return Handle_.get(); }
  int32_t BookmarkSize() const { return BookmarkSize_; }
  int32_t RecordBufferSize() const { return RecordBufferSize_; }
  // Seconds the engine reported for activating the current filters.
  double FilterTime() const { return FilterTime_; }
  bool CopyOnAppend = false;
  // Rows fetched from the cursor at a time (at least 1).
  int32_t RowFetchCount() const { return RowFetchCount_; }
  void SetBlockReadSize(int32_t Value);
  TVXLDataSetUpdateObject* UpdateObject() const { return UpdateObject_; }
  void SetUpdateObject(TVXLDataSetUpdateObject* Value);
  TVXLUpdateRecordEvent OnUpdateRecord;

  // ---- Framework operations ----
  bool BookmarkValid(const TVXLBookmark& Bookmark) override;
  int32_t CompareBookmarks(const TVXLBookmark& B1, const TVXLBookmark& B2) override;
  int32_t GetRecordCount() override;
  int32_t GetRecNo() override;
  void SetRecNo(int32_t Value) override;
  bool IsSequenced() override { return false; }
  bool FindRecord(bool Restart, bool GoForward) override;
  bool Locate(const std::string& KeyFields, const std::vector<TVXLVariant>& KeyValues,
              TVXLLocateOptions Options) override;
  std::vector<TVXLVariant> Lookup(const std::string& KeyFields, const std::vector<TVXLVariant>& KeyValues,
                                  const std::string& ResultFields) override;
  std::unique_ptr<TVXLStream> CreateBlobStream(TVXLField& Field, TVXLBlobStreamMode Mode) override;
  bool GetFieldData(TVXLField& Field, void* Buffer) override;
  void SetFieldData(TVXLField& Field, const void* Buffer) override;
  TVXLValue* GetFieldValue(TVXLField& Field) override;
  uint8_t* GetActiveRecordBuffer() override;
  void SetFiltered(bool Value) override;
  void SetFilterText(const std::string& Value) override;
  void SetFilterOptions(TVXLFilterOptions Value) override;
  void SetOnFilterRecord(TVXLFilterRecordEvent Value) override;
  // The current record's row read again from the cursor into Buffer's row
  // (a buffer of AllocRecordBuffer); False without a current record or
  // while the active record is a new one.
  bool GetCurrentRecord(uint8_t* Buffer) override;
  // A record buffer of the dataset's layout with a row slot of its own, for
  // GetCurrentRecord; freed with FreeRecordBuffer before the dataset closes.
  uint8_t* AllocRecordBuffer() override;
  void FreeRecordBuffer(uint8_t*& Buffer) override;
  // Commits the BLOB field's modified mark in the current record.
  void CloseBlob(TVXLField& Field);
  // The cursor row of a record buffer.
  TVXLCursorRow& BufferRow(const uint8_t* Buffer) const;
  // Provider support: an update handed to OnUpdateRecord; True when it
  // answered uaApplied.
  bool PSUpdateRecord(TVXLUpdateKind Kind);
  // The framework's reset, then the cursor's Refresh when open.
  void PSReset();
  bool PSIsSQLSupported() const { return true; }

  // Saved, cleared and restored filter state (for descendants).
  virtual void SaveFilterState();
  virtual void ClearFilterState();
  virtual void RestoreFilterState();

 protected:
  virtual TVXLCursor* CreateHandle() { return nullptr; }
  // Frees the bookmark values and the cursor.
  virtual void DestroyHandle();
  virtual void AfterOpenHook() {}
  virtual void BeforeCloseHook() {}
  // The field definitions (and the column map) of Cursor's visible columns.
  void FieldDefsFromCursor(TVXLCursor& Cursor);
  // Each data field's Origin from its cursor column.
  virtual void SetFieldOrigins();

  void OpenCursor(bool InfoQuery) override;
  void CloseCursor() override;
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  bool IsCursorOpen() override { return Handle_ != nullptr; }
  // A failure raises (as an EVXLError, or the silent abort for the engine's
  // abort), never taken for the end of the data; without DoCheck only a row
  // deleted or hidden since it was read gives grError.
  TVXLGetResult GetRecord(uint8_t* Buffer, TVXLGetMode GetMode, bool DoCheck) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalInitRecord(uint8_t* Buffer) override;
  void InitRecord(uint8_t* Buffer) override;
  void ClearCalcFields(uint8_t* Buffer) override;
  void GetBookmarkData(uint8_t* Buffer, TVXLBookmark& Data) override;
  void SetBookmarkData(uint8_t* Buffer, const TVXLBookmark& Data) override;
  TVXLBookmarkFlag GetBookmarkFlag(uint8_t* Buffer) override;
  void SetBookmarkFlag(uint8_t* Buffer, TVXLBookmarkFlag Value) override;
  void InternalGotoBookmark(const TVXLBookmark& Bookmark) override;
  void InternalSetToRecord(uint8_t* Buffer) override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalAddRecord(uint8_t* Buffer, bool Append) override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalRefresh() override;
  bool GetCanModify() override { return CanModifyFlag_; }
  void DoBeforeClose() override;
  void DoOnNewRecord() override;
  int32_t GetNextRecords() override;
  int32_t GetPriorRecords() override;
  void Notification(TVXLComponent* Component, TVXLOperation Operation) override;

  // ---- For descendants ----
  // Row slots: a free one (else a new one), its cursor row made by the
  // cursor.
  int32_t AllocRowSlot();
  void FreeRowSlot(int32_t Slot);
  TVXLCursorRow& SlotRow(int32_t Slot) const { return *RowSlots_[static_cast<size_t>(Slot)]; }
  static int32_t SlotOf(const uint8_t* Buffer);
  // The bookmark size of the cursor's active index and the buffer layout
  // from it; the bookmark values made for that index.
  void ComputeLayout();
  void CreateBookmarkValues();
  // Every row slot's bookmark rebuilt for the active index.
  void RebuildSlotBookmarks();
  // Frees and makes again FilterBuffer, OldValueBuffer and the lookup buffer.
  void FreeWorkBuffers();
  void AllocWorkBuffers();
  void InstallFilterCallback();
  // The cursor to use while it is being opened (given by the query's
  // execution instead of CreateHandle).
  std::unique_ptr<TVXLCursor> GivenHandle;
  bool FiltersTemporary() const { return FiltersTemporary_; }
  // The cursor moved to a row of its own choosing (not First or Last).
  void CursorMoved();

 private:
  void FillBuffer(uint8_t* Buffer);
  void ReadCurrentRow(TVXLCursorRow& Row, bool Lock);
  void EncodeBookmark(TVXLCursorRow& Row, uint8_t* Out);
  // False when the bookmark has another size.
  bool DecodeBookmark(const uint8_t* Data, size_t Size, TVXLContainedBookmarkValues& Values);
  int32_t BookmarkStep(TVXLColumn& Column) const;
  TVXLFilter* CreateFilter(const std::string& Text, TVXLFilterOptions Options);
  void ActivateFilters();
  void DeactivateFilters();
  void SetActiveFilter(TVXLFilter* Filter);
  void SetFiltersActive(bool Value);
  void ChangeFilter(const std::string& Text, TVXLFilterOptions Options);
  void FilterRecordCallback(bool& Accept);
  bool LocateRecord(const std::string& KeyFields, const std::vector<TVXLVariant>& KeyValues,
                    TVXLLocateOptions Options);
  int32_t ValueIndex(const TVXLField& Field) const;

  std::unique_ptr<TVXLCursor> Handle_;
  std::vector<std::unique_ptr<TVXLCursorRow>> RowSlots_;
  std::vector<bool> SlotUsed_;
  std::unique_ptr<TVXLContainedBookmarkValues> BookmarkValuesA_;
  std::unique_ptr<TVXLContainedBookmarkValues> BookmarkValuesB_;
  // Position in the row values of each cursor column (FieldNo - 1).
  std::vector<int32_t> ValueIndexes_;
  // Positions of the large-object values in a row.
  std::vector<int32_t> BlobValueIndexes_;
  bool FiltersTemporary_ = false;
  // The cursor was sent to its first (last) row and has not moved since.
  bool PendingFirst_ = false;
  bool PendingLast_ = false;
  TVXLFilter* FilterObject_ = nullptr;
  double FilterTime_ = 0;
  struct TSavedFilter {
    bool Saved = false;
    bool Filtered = false;
    bool FiltersTemporary = false;
    std::string Text;
    TVXLFilterOptions Options = 0;
    TVXLFilter* Object = nullptr;
    TVXLFilterRecordEvent OnFilterRecord;
    double Time = 0;
  } SavedFilter_;
  bool CanModifyFlag_ = false;
  uint8_t* FilterBuffer_ = nullptr;
  uint8_t* OldValueBuffer_ = nullptr;
  uint8_t* LookupBuffer_ = nullptr;
  int32_t BookmarkOffset_ = 0;
  int32_t InfoOffset_ = 0;
  int32_t RecordBufferSize_ = 0;
  int32_t BookmarkSize_ = 0;
  int32_t RowFetchCount_ = 10;
  TVXLDataSetUpdateObject* UpdateObject_ = nullptr;
};

class TVXLDBDataSet : public TVXLDataSet {
 public:
  // Database flags.
  static constexpr int32_t dbfOpened = 0;
  static constexpr int32_t dbfPrepared = 1;
  static constexpr int32_t dbfFieldList = 3;
  static constexpr int32_t dbfIndexList = 4;
  static constexpr int32_t dbfProvider = 5;

  explicit TVXLDBDataSet(TVXLComponent* Owner);
  ~TVXLDBDataSet() override;

  // The database while any flag is set; nil otherwise.
  TVXLDatabase* Database() const { return Database_; }
  const std::string& DatabaseName() const { return DatabaseName_; }
  void SetDatabaseName(const std::string& Value);
  const std::string& SessionName() const { return SessionName_; }
  void SetSessionName(const std::string& Value);
  // Stores the session name without the checks (an auto-named session
  // hands its name to the datasets of its module).
  void SetSessionNameDirect(const std::string& Value) { SessionName_ = Value; }
  uint32_t DBFlags() const { return DBFlags_; }

  // Closes the dataset (its database is disconnecting).
  virtual void CloseDataSet();
  // Clears every database flag (the database lets the dataset go).
  void ReleaseFlags();
  // Sets or clears a database flag; answers whether it was set.
  virtual bool SetDBFlag(int32_t Flag, bool Value);

  // ---- Provider support ----
  // Runs SQL on the database (with a result set: into a new query that the
  // caller owns); answers the rows affected.
  int32_t PSExecuteStatement(const std::string& SQL, TVXLParams* Params, std::unique_ptr<TVXLDataSet>* ResultSet);
  char PSGetQuoteChar() const { return '"'; }
  void PSStartTransaction();
  void PSEndTransaction(bool Commit);
  bool PSInTransaction() const;
  bool PSIsSQLBased() const { return false; }

 protected:
  void OpenCursor(bool InfoQuery) override;
  void CloseCursor() override;
  // Called when the dataset must drop its prepared state (a query).
  virtual void UnPrepareForChange() {}
  void Notification(TVXLComponent* Component, TVXLOperation Operation) override;

 private:
  uint32_t DBFlags_ = 0;
  TVXLDatabase* Database_ = nullptr;
  std::string DatabaseName_;
  std::string SessionName_;
};

// The stream over the BLOB field of the dataset's active record.
class TVXLBlobStream : public TVXLStream {
 public:
  TVXLBlobStream(TVXLField& Field, TVXLBlobStreamMode Mode);
  ~TVXLBlobStream() override;

  int64_t GetPosition() override;
  void SetPosition(int64_t Value) override;
  int64_t GetSize() override;
  void SetSize(int64_t Value) override;
  int64_t Seek(int64_t Offset, int32_t Origin) override;
  int32_t Read(TVXLBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t ReadRaw(void* Buffer, int32_t Count) override;
  int32_t Write(const TVXLBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t WriteRaw(const void* Buffer, int32_t Count) override;

 private:
  void CheckWritable();
  TVXLMemoryStream* Data();

  TVXLField& Field_;
  TVXLDataSet* DataSet_;
  uint8_t* Buffer_ = nullptr;
  TVXLBlobStreamMode Mode_;
  bool Modified_ = false;
  TVXLRowValue* BlobValue_ = nullptr;
};

}  // namespace vxl
