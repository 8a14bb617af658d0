// The dataset part of the component framework: field and index
// definitions, fields, the record-buffer dataset with its states,
// navigation, editing and data events, data sources and data links
// (plain, master and detail).
//
// A dataset keeps a window of BufferCount record buffers (plus one spare)
// over the rows of its source: RecordCount of them are filled, ActiveRecord
// is the current one. A concrete dataset supplies the record operations
// (GetRecord, bookmarks, the Internal* steps) and the field data; this
// class runs the window, the state machine and the events to the data
// links, in the order the data-aware controls expect.
//
// Ownership: the dataset owns its field definitions, index definitions and
// default fields (made at open from the definitions, freed at close).
// Persistent fields are components of their own owner; they join a dataset
// with SetDataSet and leave it when freed. A data source refers to one
// dataset (free notification clears it); a data link refers to one data
// source and leaves it when freed.
//
// Threads: a dataset belongs to the application's main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/vxlframework.h"
#include "components/vxlframeworkconn.h"
#include "components/vxlframeworkerror.h"
#include "components/vxlframeworkfields.h"
#include "components/vxlframeworkparams.h"
#include "foundation/vxlmemstream.h"
#include "sql/vxlcontainedvalue.h"
#include "sql/vxlvariant.h"

namespace vxl {

class TVXLBaseDataSet;
class TVXLDataSource;
class TVXLField;

enum class TVXLDataSetState : uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening,
};

enum class TVXLGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum class TVXLGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum class TVXLBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum class TVXLDataEvent : uint8_t {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl,
};
enum class TVXLFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc };
enum class TVXLBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };

// Locate options and filter options (bit masks).
using TVXLLocateOptions = uint8_t;
inline constexpr TVXLLocateOptions loCaseInsensitive = 1;
inline constexpr TVXLLocateOptions loPartialKey = 2;
using TVXLFilterOptions = uint8_t;
inline constexpr TVXLFilterOptions foCaseInsensitive = 1;
inline constexpr TVXLFilterOptions foNoPartialCompare = 2;

// A bookmark: the encoded position of a record, with its size.
using TVXLBookmark = std::vector<uint8_t>;

// The bytes a field of that type takes in a record buffer (native format;
// character fields Size + 1 with the closing 0 byte; large objects 0).
int32_t FieldDataSize(TVXLFieldType DataType, int32_t Size);
// The display name of a field type ("String", "Integer", ...).
std::string FieldTypeName(TVXLFieldType DataType);

// ---- Definitions ----

inline constexpr uint8_t faReadonly = 1;
inline constexpr uint8_t faRequired = 2;

struct TVXLFieldDef {
  std::string Name;
  int32_t FieldNo = 0;  // 1-based
  TVXLFieldType DataType = TVXLFieldType::ftUnknown;
  int32_t Size = 0;
  uint8_t Attributes = 0;
  bool Required = false;
  // The engine type behind the definition (what field values are typed as).
  int32_t EngineType = 0;
  int32_t EngineSubType = 0;
  int32_t EngineScale = 0;
};

class TVXLFieldDefs {
 public:
  int32_t Count() const { return static_cast<int32_t>(Items_.size()); }
  const TVXLFieldDef& Item(int32_t Index) const { return Items_.at(static_cast<size_t>(Index)); }
  // Ignoring case; nil when none.
  const TVXLFieldDef* Find(const std::string& Name) const;
  void Add(TVXLFieldDef Def) { Items_.push_back(std::move(Def)); }
  void Clear() { Items_.clear(); }
  bool Updated = false;

 private:
  std::vector<TVXLFieldDef> Items_;
};

using TVXLIndexOptions = uint8_t;
inline constexpr TVXLIndexOptions ixPrimary = 1;
inline constexpr TVXLIndexOptions ixUnique = 2;
inline constexpr TVXLIndexOptions ixDescending = 4;
inline constexpr TVXLIndexOptions ixCaseInsensitive = 8;

struct TVXLIndexDef {
  std::string Name;
  std::string Fields;        // ";"-separated
  std::string DescFields;    // ";"-separated
  std::string CaseInsFields; // ";"-separated
  TVXLIndexOptions Options = 0;
};

class TVXLIndexDefs {
 public:
  int32_t Count() const { return static_cast<int32_t>(Items_.size()); }
  const TVXLIndexDef& Item(int32_t Index) const { return Items_.at(static_cast<size_t>(Index)); }
  void Add(TVXLIndexDef Def) { Items_.push_back(std::move(Def)); }
  void Clear() { Items_.clear(); }
  // Ignoring case; nil when none.
  const TVXLIndexDef* Find(const std::string& Name) const;
  // The first definition whose fields start with Fields (ignoring case); nil.
  const TVXLIndexDef* GetIndexForFields(const std::string& Fields, bool CaseInsensitive) const;
  // GetIndexForFields, else the database error "No index for fields '%s'".
  const TVXLIndexDef& FindIndexForFields(const std::string& Fields) const;
  bool Updated = false;

 private:
  std::vector<TVXLIndexDef> Items_;
};

// Splits a ";"-separated field list (blanks around names dropped).
std::vector<std::string> SplitFieldNames(const std::string& Names);

// The definitions of Defs that have one of the options of Types (every
// definition when Types is empty), in order.
TVXLIndexDefs SelectIndexDefs(const TVXLIndexDefs& Defs, TVXLIndexOptions Types);

// ---- Fields ----

// One field of a dataset. A data field shows a source column (FieldNo at
// least 1); a calculated or lookup field (FieldNo below 1) keeps its value
// in the record buffer, set from OnCalcFields or from a lookup. Values are
// read through the dataset's current record of the state it is in.
class TVXLField : public TVXLComponent {
 public:
  // A persistent field: Owner owns it; SetDataSet joins a dataset.
  explicit TVXLField(TVXLComponent* Owner);
  ~TVXLField() override;

  TVXLBaseDataSet* DataSet() const { return DataSet_; }
  // Leaves the current dataset's list and joins the new one's (both must
  // be closed: the framework's "Cannot perform this operation on an open
  // dataset").
  void SetDataSet(TVXLBaseDataSet* Value);

  std::string FieldName;
  std::string DisplayLabel;
  std::string Origin;
  TVXLFieldType DataType = TVXLFieldType::ftUnknown;
  int32_t Size = 0;
  TVXLFieldKind FieldKind = TVXLFieldKind::fkData;
  bool ReadOnly = false;
  bool Required = false;
  // Lookup fields: the dataset searched, its key fields, the result field
  // and this dataset's key fields.
  TVXLBaseDataSet* LookupDataSet = nullptr;
  std::string LookupKeyFields;
  std::string LookupResultField;
  std::string KeyFields;
  // Called with the new value's buffer before a data field takes it.
  std::function<void(TVXLField& Sender)> OnValidate;
  std::function<void(TVXLField& Sender)> OnChange;

  int32_t FieldNo() const { return FieldNo_; }
  int32_t Offset() const { return Offset_; }
  int32_t DataSize() const { return FieldDataSize(DataType, Size); }
  bool Calculated() const { return FieldKind != TVXLFieldKind::fkData; }
  bool Lookup() const { return FieldKind == TVXLFieldKind::fkLookup; }
  bool IsBlob() const { return DataType == TVXLFieldType::ftBlob || DataType == TVXLFieldType::ftMemo; }
  const std::string& DisplayName() const { return DisplayLabel.empty() ? FieldName : DisplayLabel; }

  // ---- Values of the current record ----
  // The value the field shows now (the row's value, or for a calculated
  // field its buffer loaded into the field's own value); nil when there is
  // no record or a calculated field has no value.
  TVXLValue* CurrentValue();
  bool IsNull();
  std::string AsString();
  int32_t AsInteger();
  int64_t AsLargeInt();
  double AsFloat();
  bool AsBoolean();
  TVXLVariant AsVariant();
  // Sets the value in the current record (edit, insert, set-key, filter and
  // calculation states only); a BLOB field through a write stream.
  void SetAsString(const std::string& Value);
  void SetAsInteger(int32_t Value);
  void SetAsLargeInt(int64_t Value);
  void SetAsFloat(double Value);
  void SetAsBoolean(bool Value);
  void SetAsVariant(const TVXLVariant& Value);
  void Clear();
  // The value of Source's current record.
  void Assign(TVXLField& Source);
  // The value before the current edit (dsOldValue).
  TVXLVariant OldValue();
  // The native bytes of the value into Buffer (DataSize bytes); False when
  // NULL.
  bool GetData(void* Buffer);
  // Validates and stores native bytes (nil: NULL).
  void SetData(const void* Buffer);
  // Called by the dataset before a data field takes Buffer.
  void Validate(const void* Buffer);

 private:
  friend class TVXLBaseDataSet;
  friend class TVXLFields;
  // The field's own typed value: sets go through it into the native
  // buffer, calculated fields are read through it.
  TVXLContainedValue& Scratch();
  void Bind(int32_t FieldNo, int32_t Offset, int32_t EngineType, int32_t EngineSubType, int32_t EngineScale);
  template <typename F>
  void SetThroughScratch(F&& Store);

  TVXLBaseDataSet* DataSet_ = nullptr;
  int32_t FieldNo_ = 0;
  int32_t Offset_ = 0;
  int32_t EngineType_ = 0;
  int32_t EngineSubType_ = 0;
  int32_t EngineScale_ = 0;
  std::unique_ptr<TVXLContainedValue> Scratch_;
  std::vector<uint8_t> Native_;
};

// The fields of a dataset, in order; owns only the default fields.
class TVXLFields {
 public:
  TVXLFields() = default;
  TVXLFields(const TVXLFields&) = delete;
  TVXLFields& operator=(const TVXLFields&) = delete;
  ~TVXLFields();

  int32_t Count() const { return static_cast<int32_t>(Items_.size()); }
  TVXLField& Item(int32_t Index) const { return *Items_.at(static_cast<size_t>(Index)); }
  // Ignoring case; nil when none.
  TVXLField* FindField(const std::string& Name) const;
  TVXLField* FieldByNumber(int32_t FieldNo) const;
  int32_t IndexOf(const TVXLField* Field) const;

 private:
  friend class TVXLField;
  friend class TVXLBaseDataSet;
  void Add(TVXLField* Field) { Items_.push_back(Field); }
  void Remove(TVXLField* Field);

  std::vector<TVXLField*> Items_;
};

// ---- Data sources and links ----

class TVXLDataLink;

using TVXLDataChangeEvent = std::function<void(TVXLDataSource& Sender, TVXLField* Field)>;

// Connects data links to one dataset and passes its events on.
class TVXLDataSource : public TVXLComponent {
 public:
  explicit TVXLDataSource(TVXLComponent* Owner) : TVXLComponent(Owner) {}
  ~TVXLDataSource() override;

  TVXLBaseDataSet* DataSet() const { return DataSet_; }
  void SetDataSet(TVXLBaseDataSet* Value);
  bool Enabled() const { return Enabled_; }
  void SetEnabled(bool Value);
  // The dataset's state; dsInactive without one or when disabled.
  TVXLDataSetState State() const { return State_; }
  // Whether a link of this source reaches Dataset through detail links
  // (a link back would make a cycle).
  bool IsLinkedTo(TVXLBaseDataSet* DataSet) const;
  int32_t LinkCount() const { return static_cast<int32_t>(Links_.size()); }
  TVXLDataLink& Link(int32_t Index) const { return *Links_.at(static_cast<size_t>(Index)); }

  TVXLDataChangeEvent OnDataChange;
  std::function<void(TVXLDataSource& Sender)> OnStateChange;
  std::function<void(TVXLDataSource& Sender)> OnUpdateData;

 protected:
  void Notification(TVXLComponent* Component, TVXLOperation Operation) override;

 private:
  friend class TVXLBaseDataSet;
  friend class TVXLDataLink;
  void AddLink(TVXLDataLink* Link);
  void RemoveLink(TVXLDataLink* Link);
  void DataEvent(TVXLDataEvent Event, intptr_t Info);
  void NotifyLinks(TVXLDataEvent Event, intptr_t Info);
  void UpdateState();

  TVXLBaseDataSet* DataSet_ = nullptr;
  bool Enabled_ = true;
  TVXLDataSetState State_ = TVXLDataSetState::dsInactive;
  std::vector<TVXLDataLink*> Links_;
};

// What a data-aware control (or a detail dataset) sees of a data source.
class TVXLDataLink {
 public:
  TVXLDataLink() = default;
  TVXLDataLink(const TVXLDataLink&) = delete;
  TVXLDataLink& operator=(const TVXLDataLink&) = delete;
  virtual ~TVXLDataLink();

  TVXLDataSource* DataSource() const { return DataSource_; }
  void SetDataSource(TVXLDataSource* Value);
  TVXLBaseDataSet* DataSet() const;
  bool Active() const { return Active_; }
  bool Editing() const { return Editing_; }
  // The records the link shows at once (a grid's rows); at least 1.
  int32_t BufferCount() const { return BufferCount_; }
  void SetBufferCount(int32_t Value);
  // The link's current record inside its window, 0-based.
  int32_t ActiveRecord() const;
  // Makes window record Value (0-based, below the dataset's record count)
  // the dataset's active record for reading, without moving the cursor or
  // telling anyone; a control that draws every record of its window sets
  // each in turn and the old one back.
  void SetActiveRecord(int32_t Value);
  // Puts the dataset in edit mode; False when it cannot.
  bool Edit();
  // The dataset's UpdateRecord (asks the links to write their values).
  void UpdateRecord();
  // The dataset a detail link drives; nil for other links.
  virtual TVXLBaseDataSet* GetDetailDataSet() { return nullptr; }

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int32_t) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TVXLField*) {}
  virtual void UpdateData() {}

 private:
  friend class TVXLDataSource;
  void DataEvent(TVXLDataEvent Event, intptr_t Info);
  void SetActive(bool Value);
  void UpdateState();
  void UpdateRange();

  TVXLDataSource* DataSource_ = nullptr;
  bool Active_ = false;
  bool Editing_ = false;
  bool Updating_ = false;
  int32_t BufferCount_ = 1;
  int32_t FirstRecord_ = 0;
};

// A detail dataset's link to its master data source.
class TVXLDetailDataLink : public TVXLDataLink {};

// A detail's link that follows the master's key fields (FieldNames,
// ";"-separated): OnMasterChange when the master moves or one of those
// fields changes, OnMasterDisable when the link goes inactive.
class TVXLMasterDataLink : public TVXLDetailDataLink {
 public:
  explicit TVXLMasterDataLink(TVXLBaseDataSet* DataSet) : Detail_(DataSet) {}
  const std::string& FieldNames() const { return FieldNames_; }
  void SetFieldNames(const std::string& Value);
  // The master fields of FieldNames (filled while active).
  const std::vector<TVXLField*>& Fields() const { return Fields_; }
  TVXLBaseDataSet* GetDetailDataSet() override { return Detail_; }

  std::function<void()> OnMasterChange;
  std::function<void()> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TVXLField* Field) override;

 private:
  TVXLBaseDataSet* Detail_;
  std::string FieldNames_;
  std::vector<TVXLField*> Fields_;
};

// ---- The dataset ----

using TVXLDataSetNotifyEvent = std::function<void(TVXLBaseDataSet& DataSet)>;
using TVXLFilterRecordEvent = std::function<void(TVXLBaseDataSet& DataSet, bool& Accept)>;
// Action: 0 fail (raise), 1 abort (silently), 2 retry.
using TVXLDataSetErrorEvent = std::function<void(TVXLBaseDataSet& DataSet, const std::exception& E, int32_t& Action)>;

class TVXLBaseDataSet : public TVXLComponent {
 public:
  explicit TVXLBaseDataSet(TVXLComponent* Owner);
  ~TVXLBaseDataSet() override;

  // ---- State ----
  TVXLDataSetState State() const { return State_; }
  bool Active() const { return State_ != TVXLDataSetState::dsInactive && State_ != TVXLDataSetState::dsOpening; }
  // Loading: remembered and applied by Loaded.
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool Bof() const { return Bof_; }
  bool Eof() const { return Eof_; }
  bool IsEmpty() const { return Active() && RecordCount_ == 0; }
  bool Modified() const { return Modified_; }
  void SetModified(bool Value) { Modified_ = Value; }
  // "Cannot perform this operation on a closed dataset".
  void CheckActive() const;
  // "Cannot perform this operation on an open dataset".
  void CheckInactive() const;
  // Posts an edit or insert (and ends set-key state) before browsing on.
  void CheckBrowseMode();

  // ---- Fields ----
  TVXLFieldDefs& FieldDefs() { return FieldDefs_; }
  TVXLFields& Fields() { return Fields_; }
  // Whether the fields were made from the definitions at open.
  bool DefaultFields() const { return DefaultFields_; }
  TVXLField* FindField(const std::string& Name) const { return Fields_.FindField(Name); }
  // FindField, else the database error "Field '%s' not found".
  TVXLField& FieldByName(const std::string& Name) const;
  // The fields of a ";"-separated list (FieldByName for each).
  std::vector<TVXLField*> GetFieldList(const std::string& Names) const;
  // The definitions brought up to date (InitFieldDefs when not updated).
  void UpdateFieldDefs();
  int32_t CalcFieldsSize() const { return CalcFieldsSize_; }
  bool AutoCalcFields = true;

  // ---- Navigation ----
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves Distance records; answers how far it got.
  int32_t MoveBy(int32_t Distance);
  // Re-reads the records around the current one.
  void Refresh();
  void Resync(bool Exact, bool Center);
  TVXLBookmark GetBookmark();
  void GotoBookmark(const TVXLBookmark& Bookmark);
  virtual bool BookmarkValid(const TVXLBookmark& Bookmark) = 0;
  // -1, 0, 1; an empty bookmark sorts after every other.
  virtual int32_t CompareBookmarks(const TVXLBookmark& B1, const TVXLBookmark& B2) = 0;
  virtual int32_t GetRecordCount() = 0;
  virtual int32_t GetRecNo() { return -1; }
  virtual void SetRecNo(int32_t) {}
  virtual bool IsSequenced() { return false; }
  bool FindFirst() { return FindRecord(true, true); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool FindLast() { return FindRecord(true, false); }
  virtual bool FindRecord(bool Restart, bool GoForward) = 0;
  virtual bool Locate(const std::string& KeyFields, const std::vector<TVXLVariant>& KeyValues,
                      TVXLLocateOptions Options) = 0;
  // The values of ResultFields (";"-separated) of the record found; Null
  // each when none.
  virtual std::vector<TVXLVariant> Lookup(const std::string& KeyFields, const std::vector<TVXLVariant>& KeyValues,
                                          const std::string& ResultFields) = 0;

  // ---- Editing ----
  void Edit();
  void Insert();
  void Append();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // A new record with Values, one per field in field order, posted at once:
  // an empty (unassigned) value leaves its field as a new record has it,
  // Null clears it; fields past the values keep their new-record values.
  // The record is added by InternalAddRecord; a failure cancels it and
  // passes on. Insert puts it before the current record, Append after the
  // last; a dataset kept in index order shows it in its place either way.
  void InsertRecord(const std::vector<TVXLVariant>& Values) { AddRecord(Values, false); }
  void AppendRecord(const std::vector<TVXLVariant>& Values) { AddRecord(Values, true); }
  // Reads the current record into Buffer, a record buffer of this dataset
  // (AllocRecordBuffer); False when there is none.
  virtual bool GetCurrentRecord(uint8_t*) { return false; }
  // Asks the links to write their values (deUpdateRecord).
  void UpdateRecord();
  bool CanModify() { return GetCanModify(); }

  // ---- Filters ----
  bool Filtered() const { return Filtered_; }
  virtual void SetFiltered(bool Value) { Filtered_ = Value; }
  const std::string& Filter() const { return FilterText_; }
  virtual void SetFilterText(const std::string& Value) { FilterText_ = Value; }
  TVXLFilterOptions FilterOptions() const { return FilterOptions_; }
  virtual void SetFilterOptions(TVXLFilterOptions Value) { FilterOptions_ = Value; }
  const TVXLFilterRecordEvent& OnFilterRecord() const { return OnFilterRecord_; }
  virtual void SetOnFilterRecord(TVXLFilterRecordEvent Value) { OnFilterRecord_ = std::move(Value); }

  // ---- Controls ----
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return DisableCount_ > 0; }
  int32_t BufferCount() const { return BufferCount_; }
  int32_t ActiveRecord() const { return ActiveRecord_; }
  // The records filled in the window of buffers (at most BufferCount), not
  // the rows of the dataset: those are GetRecordCount.
  int32_t RecordCount() const { return RecordCount_; }
  // The data source of a detail dataset's master; nil here.
  virtual TVXLDataSource* GetDataSource() { return nullptr; }
  // Whether this dataset's master chain reaches DataSet.
  bool IsLinkedTo(TVXLDataSource* DataSource);
  // Sends Event to the data sources (and runs the dataset's own reaction).
  virtual void DataEvent(TVXLDataEvent Event, intptr_t Info = 0);

  // ---- BLOBs ----
  virtual std::unique_ptr<TVXLStream> CreateBlobStream(TVXLField& Field, TVXLBlobStreamMode Mode) = 0;

  // ---- Field data (the record of the current state) ----
  // Native bytes of Field into Buffer (nil: only whether it is not NULL).
  virtual bool GetFieldData(TVXLField& Field, void* Buffer) = 0;
  virtual void SetFieldData(TVXLField& Field, const void* Buffer) = 0;
  // The data field's value object in the record of the current state; nil
  // without one.
  virtual TVXLValue* GetFieldValue(TVXLField& Field) = 0;
  // The record buffer of the current state; nil without one.
  virtual uint8_t* GetActiveRecordBuffer() = 0;
  // The buffer the framework shows as current (ActiveRecord's).
  uint8_t* ActiveBuffer() const { return RecordCount_ > 0 || State_ == TVXLDataSetState::dsInsert
                                            ? Buffers_[static_cast<size_t>(ActiveRecord_)] : nullptr; }
  uint8_t* CalcBuffer() const { return CalcBuffer_; }

  // ---- Events ----
  TVXLDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert, BeforeEdit,
      AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete, BeforeScroll,
      AfterScroll, BeforeRefresh, AfterRefresh, OnCalcFields, OnNewRecord;
  TVXLDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

 protected:
  // ---- What a concrete dataset supplies ----
  virtual uint8_t* AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(uint8_t*& Buffer) = 0;
  virtual TVXLGetResult GetRecord(uint8_t* Buffer, TVXLGetMode GetMode, bool DoCheck) = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual bool IsCursorOpen() = 0;
  virtual void OpenCursor(bool InfoQuery);
  // Empties the window and runs InternalClose when the cursor is open.
  virtual void CloseCursor();
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalInitRecord(uint8_t* Buffer) = 0;
  virtual void InitRecord(uint8_t* Buffer);
  virtual void ClearCalcFields(uint8_t*) {}
  virtual void GetBookmarkData(uint8_t* Buffer, TVXLBookmark& Data) = 0;
  virtual void SetBookmarkData(uint8_t* Buffer, const TVXLBookmark& Data) = 0;
  virtual TVXLBookmarkFlag GetBookmarkFlag(uint8_t* Buffer) = 0;
  virtual void SetBookmarkFlag(uint8_t* Buffer, TVXLBookmarkFlag Value) = 0;
  virtual void InternalGotoBookmark(const TVXLBookmark& Bookmark) = 0;
  virtual void InternalSetToRecord(uint8_t* Buffer) = 0;
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalPost();
  // Adds the record in Buffer (the one InsertRecord or AppendRecord made);
  // here it is posted as an insert.
  virtual void InternalAddRecord(uint8_t*, bool) { InternalPost(); }
  // "Field '%s' must have a value" for a required data field left NULL.
  void CheckRequiredFields();
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;
  virtual void InternalRefresh() = 0;
  virtual void InternalHandleException();
  virtual bool GetCanModify() { return true; }
  virtual void DoBeforeClose();
  virtual void DoOnNewRecord();
  // The definitions: InternalInitFieldDefs here.
  virtual void InitFieldDefs() { InternalInitFieldDefs(); }
  virtual void Loaded() override;
  void Notification(TVXLComponent* Component, TVXLOperation Operation) override;
  // Multi-record fetches; a dataset may widen its own fetch size around them.
  virtual int32_t GetNextRecords();
  virtual int32_t GetPriorRecords();
  virtual void SetBufferCount(int32_t Value);
  virtual void CheckFieldCompatibility(TVXLField& Field, const TVXLFieldDef& Def);

  // ---- Helpers for concrete datasets ----
  void SetState(TVXLDataSetState Value);
  // Enters a temporary state (calculation, filter, old value ...) and
  // answers the state to restore.
  TVXLDataSetState SetTempState(TVXLDataSetState Value);
  void RestoreState(TVXLDataSetState Saved);
  void CreateFields();
  void DestroyFields();
  // Binding: each field finds its definition (data fields) or gets its
  // place in the calculated area.
  void BindFields(bool Binding);
  void GetCalcFields(uint8_t* Buffer);
  void CalculateFields(uint8_t* Buffer);
  void UpdateCursorPos();
  void CursorPosChanged() { CurrentRecord_ = -1; }
  void ClearBuffers();
  void ActivateBuffers();
  bool GetNextRecord();
  bool GetPriorRecord();
  void SetCurrentRecord(int32_t Index);
  // Drops every buffer of the window (a layout change) and makes
  // Count + 1 new ones.
  void FreeBuffers();
  void AllocBuffers(int32_t Count);
  int32_t BuffersAllocated() const { return static_cast<int32_t>(Buffers_.size()); }
  void DoBeforeScroll() { Fire(BeforeScroll); }
  void DoAfterScroll() { Fire(AfterScroll); }
  void Fire(const TVXLDataSetNotifyEvent& Event) {
    if (Event) Event(*this);
  }
  // Runs an editing step with its error event (retry, abort, fail).
  template <typename F>
  void CheckOperation(F&& Operation, const TVXLDataSetErrorEvent& ErrorEvent);
  void SetBof(bool Value) { Bof_ = Value; }
  void SetEof(bool Value) { Eof_ = Value; }
  void UpdateBufferCount();
  // The links' largest buffer count.
  int32_t LinksBufferCount() const;
  void AddDataSource(TVXLDataSource* Source);
  void RemoveDataSource(TVXLDataSource* Source);
  const std::vector<TVXLDataSource*>& DataSources() const { return DataSources_; }
  bool InternalOpenComplete() const { return InternalOpenComplete_; }

  std::vector<uint8_t*> Buffers_;
  uint8_t* CalcBuffer_ = nullptr;
  TVXLDataSetState ActiveState_ = TVXLDataSetState::dsInactive;

 private:
  friend class TVXLDataSource;
  friend class TVXLDataLink;
  friend class TVXLField;
  void DoInternalOpen();
  void MoveBuffer(int32_t CurIndex, int32_t NewIndex);
  void BeginInsertAppend();
  void EndInsertAppend();
  void AddRecord(const std::vector<TVXLVariant>& Values, bool Append);

  TVXLDataSetState State_ = TVXLDataSetState::dsInactive;
  bool StreamedActive_ = false;
  bool Bof_ = true;
  bool Eof_ = true;
  bool Modified_ = false;
  bool DefaultFields_ = false;
  bool InternalOpenComplete_ = false;
  bool Filtered_ = false;
  std::string FilterText_;
  TVXLFilterOptions FilterOptions_ = 0;
  TVXLFilterRecordEvent OnFilterRecord_;
  int32_t BufferCount_ = 0;
  int32_t RecordCount_ = 0;
  int32_t ActiveRecord_ = 0;
  int32_t CurrentRecord_ = -1;
  int32_t CalcFieldsSize_ = 0;
  int32_t DisableCount_ = 0;
  bool PendingChange_ = false;
  TVXLDataSetState DisableState_ = TVXLDataSetState::dsInactive;
  TVXLFieldDefs FieldDefs_;
  TVXLFields Fields_;
  std::vector<TVXLDataSource*> DataSources_;
};

template <typename F>
void TVXLBaseDataSet::CheckOperation(F&& Operation, const TVXLDataSetErrorEvent& ErrorEvent) {
  for (;;) {
    try {
      UpdateCursorPos();
      Operation();
      return;
    } catch (const std::exception& E) {
      int32_t Action = 0;
      if (ErrorEvent) ErrorEvent(*this, E, Action);
      if (Action == 0) throw;
      if (Action == 1) SilentAbort();
    }
  }
}

}  // namespace vxl
