// The table component: one engine table opened by name (schema.table, or
// the table alone for the default schema), shown in the order of one of
// its indexes, with key ranges on the active index, master/detail through
// those ranges, and field and index definitions read from the engine
// without opening the table.
//
// Key buffers (lookup, range start, range end, current range start,
// current range end, save) each hold a Modified flag, the number of
// leading index fields given (0 = all) and a row slot whose cursor row
// carries the key values. SetRangeStart and SetRangeEnd put the table in
// set-key state on one of them: the index fields then read and write that
// key row; Post keeps the values, Cancel restores the previous ones.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/vxldataset.h"

namespace vxl {

class TVXLTable : public TVXLDBDataSet {
 public:
  explicit TVXLTable(TVXLComponent* Owner);
  ~TVXLTable() override;

  std::string EngineVersion() const;
  bool Exclusive() const { return Exclusive_; }
  void SetExclusive(bool Value);
  // Opening sets it to the cursor's read-only flag.
  bool ReadOnly() const { return ReadOnly_; }
  void SetReadOnly(bool Value);
  const std::string& TableName() const { return TableName_; }
  void SetTableName(const std::string& Value);
  // '' is the primary key.
  std::string IndexName() const { return IndexIsFieldNames_ ? std::string() : IndexText_; }
  void SetIndexName(const std::string& Value) { SetIndex(Value, false); }
  // ";"-separated; the first index whose columns start with them.
  std::string IndexFieldNames() const { return IndexIsFieldNames_ ? IndexText_ : std::string(); }
  void SetIndexFieldNames(const std::string& Value) { SetIndex(Value, !Value.empty()); }
  TVXLDataSource* MasterSource() const { return MasterLink_->DataSource(); }
  // "Circular data links are not allowed" for a source that leads back.
  void SetMasterSource(TVXLDataSource* Value);
  const std::string& MasterFields() const { return MasterLink_->FieldNames(); }
  void SetMasterFields(const std::string& Value) { MasterLink_->SetFieldNames(Value); }
  TVXLIndexDefs& IndexDefs() { return IndexDefs_; }
  // Reads the index definitions from the engine when they are not up to
  // date (the open cursor, else a read-only one opened for the purpose).
  void UpdateIndexDefs();
  bool StoreDefs = false;

  // ---- Index fields and ranges ----
  int32_t IndexFieldCount() const { return IndexFieldCount_; }
  // The field of the active index's column Index ("Field index out of
  // range", "Cannot access index field '%s'").
  TVXLField& GetIndexField(int32_t Index);
  bool GetIsIndexField(const TVXLField& Field);
  void SetRangeStart();
  void SetRangeEnd();
  void ApplyRange();
  void CancelRange();
  // The range from the first index fields' values (one value per field).
  void SetRange(const std::vector<TVXLVariant>& StartValues, const std::vector<TVXLVariant>& EndValues);
  // The number of leading index fields the key being edited uses (0 all).
  void SetKeyFieldCount(int32_t Value);
  void Post() override;
  void Cancel() override;
  TVXLDataSource* GetDataSource() override { return MasterSource(); }
  void GetDetailLinkFields(std::vector<TVXLField*>& MasterFields, std::vector<TVXLField*>& DetailFields);
  uint8_t* GetActiveRecordBuffer() override;
  void DataEvent(TVXLDataEvent Event, intptr_t Info = 0) override;

  // ---- Provider support ----
  const std::string& PSGetTableName() const { return TableName_; }
  void PSSetCommandText(const std::string& Text);
  std::string PSGetKeyFields();
  void PSSetParams(const TVXLParams& Params);
  // A copy of the definition of the index the table is shown in (IndexName,
  // else IndexFieldNames), else of its primary key, else of its first
  // unique index, each only when all its fields are fields of the table;
  // nil when none.
  std::unique_ptr<TVXLIndexDef> PSGetDefaultOrder();
  // The index definitions with one of the options of Types (all of them
  // when Types is empty).
  TVXLIndexDefs PSGetIndexDefs(TVXLIndexOptions Types);

  // The dataset's filter state, and besides: SaveFilterState keeps the
  // master link (source and fields) and the key buffers; ClearFilterState
  // leaves the master, empties the key buffers and cancels the range;
  // RestoreFilterState links the master again, puts the key buffers back
  // and applies the range that was applied when the state was saved. The
  // records shown are read again after a clear or a restore.
  void SaveFilterState() override;
  void ClearFilterState() override;
  void RestoreFilterState() override;

 protected:
  TVXLCursor* CreateHandle() override;
  void AfterOpenHook() override;
  void BeforeCloseHook() override;
  void InitFieldDefs() override;
  bool GetCanModify() override;
  void DoOnNewRecord() override;
  void Notification(TVXLComponent* Component, TVXLOperation Operation) override;

 private:
  void SetSavedMasterSource(TVXLDataSource* Source);
  enum : int32_t { kbLookup, kbRangeStart, kbRangeEnd, kbCurRangeStart, kbCurRangeEnd, kbSave, KeyBufferCount };
  TVXLCursor* OpenTableCursor(bool ReadOnly, bool Exclusive);
  void SplitTableName(std::string& Schema, std::string& Table) const;
  void FillIndexDefs(TVXLCursor& Cursor);
  std::string GetIndexName(const std::string& Text, bool IsFieldNames);
  void SetIndex(const std::string& Text, bool IsFieldNames);
  void SwitchToIndex(const std::string& Name);
  void AllocKeyBuffers();
  void FreeKeyBuffers();
  void CopyKeyBuffer(int32_t From, int32_t To);
  void ClearKeyBuffer(int32_t K);
  bool KeyBuffersEqual(int32_t A, int32_t B);
  void SetKeyBuffer(int32_t K, bool Clear);
  void PostKeyBuffer(bool Commit);
  bool ApplyRangeInternal();
  // The cursor's range from key buffers Start and End.
  void SetCursorRange(int32_t Start, int32_t End);
  bool CancelRangeInternal();
  // Whether the fields of a ";"-separated list are all fields of the table.
  bool HasFields(const std::string& Names);
  void SetLinkRanges(const std::vector<TVXLField*>& MasterFields);
  void MasterChanged();
  void MasterDisabled();
  void CheckMasterRange();
  void ApplyParamsToKey(const TVXLParams& Params);
  void UpdateIndexFieldCount();
  TVXLCursorRow& KeyRow(int32_t K) const;

  TVXLIndexDefs IndexDefs_;
  std::unique_ptr<TVXLMasterDataLink> MasterLink_;
  bool Exclusive_ = false;
  bool ReadOnly_ = false;
  bool IndexIsFieldNames_ = false;
  std::string IndexText_;
  std::string TableName_;
  // 9 bytes each: Modified, Int32 FieldCount, Int32 row slot.
  std::vector<uint8_t*> KeyBuffers_;
  int32_t CurrentKeyBuffer_ = -1;
  int32_t IndexFieldCount_ = 0;
  // What SaveFilterState keeps besides the dataset's state; the key
  // buffers go into their six save copies.
  struct TSavedLink {
    bool Saved = false;
    std::string MasterFields;
    TVXLDataSource* MasterSource = nullptr;
    bool KeysSaved = false;
    bool RangeActive = false;
  } SavedLink_;
};

}  // namespace vxl
