// The record-buffer dataset, data sources and data links.
#include "components/vxlframeworkdataset.h"

#include <algorithm>

#include "foundation/vxlstring.h"

namespace vxl {

using enum TVXLDataSetState;
using enum TVXLDataEvent;
using enum TVXLGetMode;
using enum TVXLGetResult;
using enum TVXLBookmarkFlag;

namespace {

// dsSetKey is not counted here, so UpdateRecord, which accepts that state too, has to test for it
// separately.
bool EditMode(TVXLDataSetState S) { return S == dsEdit || S == dsInsert; }

}  // namespace

// ---------------------------------------------------------------- data source

TVXLDataSource::~TVXLDataSource() {
  // The loop ends because SetDataSource(nullptr) calls back into RemoveLink, which takes the link
  // out of Links_. The links leave while DataSet_ is still set, so each one hears that it has gone
  // inactive.
  BeginDestroy();
  while (!Links_.empty()) Links_.back()->SetDataSource(nullptr);
  SetDataSet(nullptr);
  ReleaseComponent();
}

void TVXLDataSource::SetDataSet(TVXLBaseDataSet* Value) {
  if (Value == DataSet_) return;
  // Refuses a dataset that is already driven, directly or through further details, by a link of
  // this source. If detail D follows this source, setting D as its dataset would make D its own
  // master.
  if (Value && Value->IsLinkedTo(this)) DatabaseError("Circular data links are not allowed");
  if (DataSet_) {
    DataSet_->RemoveDataSource(this);
    RemoveFreeNotification(DataSet_);
  }
  DataSet_ = Value;
  if (Value) {
    // The source must be in the dataset's list before UpdateBufferCount, which sizes the window
    // from the links of listed sources. UpdateState comes last, so links that become active
    // already find a window wide enough for them.
    Value->AddDataSource(this);
    FreeNotification(Value);
    Value->UpdateBufferCount();
  }
  UpdateState();
}

void TVXLDataSource::SetEnabled(bool Value) {
  if (Value == Enabled_) return;
  Enabled_ = Value;
  UpdateState();
}

bool TVXLDataSource::IsLinkedTo(TVXLBaseDataSet* DataSet) const {
  for (TVXLDataLink* L : Links_) {
    // Plain links answer nil and are passed over; only detail links lead to another dataset. The
    // search then goes down through the sources of that dataset, level by level.
    TVXLBaseDataSet* D = L->GetDetailDataSet();
    if (!D) continue;
    if (D == DataSet) return true;
    for (TVXLDataSource* S : D->DataSources())
      if (S->IsLinkedTo(DataSet)) return true;
  }
  return false;
}

void TVXLDataSource::Notification(TVXLComponent* Component, TVXLOperation Operation) {
  TVXLComponent::Notification(Component, Operation);
  if (Operation == TVXLOperation::opRemove && Component == DataSet_) {
    DataSet_->RemoveDataSource(this);
    DataSet_ = nullptr;
    UpdateState();
  }
}

void TVXLDataSource::AddLink(TVXLDataLink* Link) {
  Links_.push_back(Link);
  // A link that shows more records than the current window holds makes the dataset widen it at
  // once.
  if (DataSet_) DataSet_->UpdateBufferCount();
}

void TVXLDataSource::RemoveLink(TVXLDataLink* Link) {
  Links_.erase(std::remove(Links_.begin(), Links_.end(), Link), Links_.end());
  if (DataSet_) DataSet_->UpdateBufferCount();
}

void TVXLDataSource::UpdateState() {
  // State_ is a cached copy, so disabling the source looks to its links exactly like a closed
  // dataset. Links and OnStateChange hear of it only when the copy really changes.
  const TVXLDataSetState S = Enabled_ && DataSet_ ? DataSet_->State() : dsInactive;
  if (S == State_) return;
  // Stored before the links are told, because TVXLDataLink::UpdateState reads the state back from
  // the source to decide whether it is editing.
  State_ = S;
  NotifyLinks(deUpdateState, 0);
  if (OnStateChange) OnStateChange(*this);
}

void TVXLDataSource::NotifyLinks(TVXLDataEvent Event, intptr_t Info) {
  // A link may leave while the event runs: walked by index over the live
  // list (no copy: every scroll passes here).
  for (size_t I = 0; I < Links_.size(); ++I) {
    TVXLDataLink* L = Links_[I];
    L->DataEvent(Event, Info);
    if (I < Links_.size() && Links_[I] != L) --I;
  }
}

void TVXLDataSource::DataEvent(TVXLDataEvent Event, intptr_t Info) {
  // State events go through the cached state and are handled even while the source is inactive,
  // since that is how it becomes active again. Every other event is dropped until then.
  if (Event == deUpdateState) {
    UpdateState();
    return;
  }
  if (State_ == dsInactive) return;
  NotifyLinks(Event, Info);
  switch (Event) {
    case deFieldChange:
    case deRecordChange:
      // For these two events Info carries the changed field as a pointer, with 0 meaning the whole
      // record. The handler runs after the links have been told.
      if (OnDataChange) OnDataChange(*this, reinterpret_cast<TVXLField*>(Info));
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (OnDataChange) OnDataChange(*this, nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default: break;
  }
}

// ---------------------------------------------------------------- data links

TVXLDataLink::~TVXLDataLink() {
  // Leaves the source directly and not through SetDataSource, which could end in ActiveChanged: in
  // a destructor the overrides of derived links are no longer reached.
  if (DataSource_) DataSource_->RemoveLink(this);
  DataSource_ = nullptr;
}

void TVXLDataLink::SetDataSource(TVXLDataSource* Value) {
  if (Value == DataSource_) return;
  if (DataSource_) DataSource_->RemoveLink(this);
  DataSource_ = Value;
  if (Value) Value->AddLink(this);
  UpdateState();
}

TVXLBaseDataSet* TVXLDataLink::DataSet() const { return DataSource_ ? DataSource_->DataSet() : nullptr; }

void TVXLDataLink::SetBufferCount(int32_t Value) {
  Value = std::max(Value, 1);
  if (Value == BufferCount_) return;
  BufferCount_ = Value;
  // The dataset resizes its window first, because UpdateRange measures the link's part against the
  // dataset's BufferCount.
  if (TVXLBaseDataSet* D = DataSet()) D->UpdateBufferCount();
  if (Active_) UpdateRange();
}

int32_t TVXLDataLink::ActiveRecord() const {
  TVXLBaseDataSet* D = DataSet();
  // Translates the dataset's window index into the link's own: with the dataset on buffer 7 and
  // FirstRecord_ at 5, the link's record is 2. An inactive link answers 0.
  return D && Active_ ? std::max(D->ActiveRecord() - FirstRecord_, 0) : 0;
}

void TVXLDataLink::SetActiveRecord(int32_t Value) {
  TVXLBaseDataSet* D = DataSet();
  if (!D || !Active_) return;
  const int32_t Index = Value + FirstRecord_;
  // The lower bound of 1 lets index 0 through on an empty window; an index outside the range is
  // ignored silently.
  if (Index >= 0 && Index < std::max(D->RecordCount_, 1)) D->ActiveRecord_ = Index;
}

bool TVXLDataLink::Edit() {
  TVXLBaseDataSet* D = DataSet();
  if (!D || !Active_) return false;
  if (!EditMode(D->State())) D->Edit();
  return EditMode(D->State());
}

void TVXLDataLink::UpdateRecord() {
  if (TVXLBaseDataSet* D = DataSet()) D->UpdateRecord();
}

// Slides the link's part of the window just far enough to contain the active record. With a
// dataset window of 10, a link of 4 and active record 7, Min is 4 and Max is 6: a FirstRecord_ of
// 0 becomes 4, one of 8 becomes 6, and 5 stays.
void TVXLDataLink::UpdateRange() {
  TVXLBaseDataSet* D = DataSet();
  if (!D) return;
  const int32_t Min = std::max(D->ActiveRecord() - BufferCount_ + 1, 0);
  const int32_t Max = std::min(std::max(D->BufferCount() - BufferCount_, 0), D->ActiveRecord());
  if (FirstRecord_ < Min) FirstRecord_ = Min;
  if (FirstRecord_ > Max) FirstRecord_ = Max;
}

void TVXLDataLink::SetActive(bool Value) {
  if (Value == Active_) return;
  Active_ = Value;
  // The position is reset and brought into range before ActiveChanged, so an override can already
  // read ActiveRecord.
  FirstRecord_ = 0;
  if (Value) UpdateRange();
  ActiveChanged();
}

void TVXLDataLink::UpdateState() {
  TVXLBaseDataSet* D = DataSet();
  SetActive(DataSource_ && DataSource_->Enabled() && D && D->Active());
  // Worked out after SetActive, so a link that goes inactive also stops editing and reports both
  // changes, the active one first.
  const bool NowEditing = Active_ && DataSource_ && EditMode(DataSource_->State());
  if (NowEditing != Editing_) {
    Editing_ = NowEditing;
    EditingChanged();
  }
}

void TVXLDataLink::DataEvent(TVXLDataEvent Event, intptr_t Info) {
  if (Event == deUpdateState) {
    UpdateState();
    return;
  }
  if (!Active_) return;
  switch (Event) {
    case deFieldChange:
    case deRecordChange:
      // While this link writes its own value in UpdateData, the field change that results comes
      // back here; Updating_ keeps the link from reloading in the middle of its write.
      if (!Updating_) RecordChanged(reinterpret_cast<TVXLField*>(Info));
      break;
    case deDataSetScroll:
      // Info is how far the rows moved inside the dataset's window, negative when rows dropped off
      // the front. Adding it keeps the link on the same rows, then UpdateRange moves it only as
      // far as needed. With a window of 10, a link of 4 at 6 and active record 9, one step on
      // gives 5, which UpdateRange makes 6.
      FirstRecord_ += static_cast<int32_t>(Info);
      UpdateRange();
      DataSetScrolled(static_cast<int32_t>(Info));
      break;
    case deDataSetChange:
      UpdateRange();
      DataSetChanged();
      break;
    case deLayoutChange:
      UpdateRange();
      LayoutChanged();
      break;
    case deUpdateRecord:
      Updating_ = true;
      try {
        UpdateData();
      } catch (...) {
        // Must be reset on failure too, or the link would ignore record changes from then on.
        Updating_ = false;
        throw;
      }
      Updating_ = false;
      break;
    case deCheckBrowseMode: CheckBrowseMode(); break;
    default: break;
  }
}

void TVXLMasterDataLink::SetFieldNames(const std::string& Value) {
  if (Value == FieldNames_) return;
  FieldNames_ = Value;
  // Looks up the new names at once when active. An unknown name raises from GetFieldList, with
  // FieldNames_ already changed and Fields_ left empty.
  ActiveChanged();
}

void TVXLMasterDataLink::ActiveChanged() {
  // The list holds plain pointers to the master's fields, which may be freed when the master
  // closes, so it is emptied first on every change, including the one to inactive.
  Fields_.clear();
  if (Active()) {
    try {
      Fields_ = DataSet()->GetFieldList(FieldNames_);
    } catch (...) {
      Fields_.clear();
      throw;
    }
  }
  if (Detail_->Active() && !Detail_->Destroying()) {
    // An active master without field names counts as no master: the detail gets OnMasterDisable,
    // not OnMasterChange.
    if (Active() && !Fields_.empty()) {
      if (OnMasterChange) OnMasterChange();
    } else if (OnMasterDisable) {
      OnMasterDisable();
    }
  }
}

void TVXLMasterDataLink::CheckBrowseMode() {
  // Runs when the master is about to leave or post its record, so that a pending edit in the
  // detail is posted or cancelled while its master record is still current.
  if (Detail_->Active()) Detail_->CheckBrowseMode();
}

void TVXLMasterDataLink::RecordChanged(TVXLField* Field) {
  if (!DataSource() || DataSource()->State() == dsSetKey || !Detail_->Active() || Fields_.empty()) return;
  // A nil Field means the whole record changed and always passes. A change to a master field
  // outside the key list does not disturb the detail.
  if (Field && std::find(Fields_.begin(), Fields_.end(), Field) == Fields_.end()) return;
  if (OnMasterChange) OnMasterChange();
}

// ---------------------------------------------------------------- dataset

TVXLBaseDataSet::TVXLBaseDataSet(TVXLComponent* Owner) : TVXLComponent(Owner) {}

TVXLBaseDataSet::~TVXLBaseDataSet() {
  // A concrete dataset closes in its own destructor; what is left here is
  // the framework's part.
  BeginDestroy();
  while (!DataSources_.empty()) DataSources_.back()->SetDataSet(nullptr);
  for (uint8_t* B : Buffers_) delete[] B;
  Buffers_.clear();
  ReleaseComponent();
}

void TVXLBaseDataSet::CheckActive() const {
  if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset");
}

void TVXLBaseDataSet::CheckInactive() const {
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset");
}

void TVXLBaseDataSet::Loaded() {
  TVXLComponent::Loaded();
  if (StreamedActive_) {
    // Cleared before the open, so a failed open is not tried again by a later call. The error goes
    // to the component exception handler and is raised only if that does not take it.
    StreamedActive_ = false;
    try {
      SetActive(true);
    } catch (...) {
      if (!HandleComponentException(std::current_exception())) throw;
    }
  }
}

void TVXLBaseDataSet::Notification(TVXLComponent* Component, TVXLOperation Operation) {
  TVXLComponent::Notification(Component, Operation);
  if (Operation != TVXLOperation::opRemove) return;
  // A lookup field whose dataset goes away keeps its definition but loses the pointer;
  // CalculateFields skips such a field.
  for (int32_t I = 0; I < Fields_.Count(); ++I)
    if (Fields_.Item(I).LookupDataSet == Component) Fields_.Item(I).LookupDataSet = nullptr;
}

// ---- open and close

void TVXLBaseDataSet::SetActive(bool Value) {
  if (Loading()) {
    StreamedActive_ = Value;
    return;
  }
  if (Value == Active()) return;
  if (Value) {
    Fire(BeforeOpen);
    // Active() is false in this state, so nothing treats the dataset as open while its cursor and
    // buffers are still being made.
    State_ = dsOpening;
    InternalOpenComplete_ = false;
    try {
      OpenCursor(false);
    } catch (...) {
      // A failed open leaves nothing open behind it.
      State_ = dsInactive;
      // An error from the cleanup is dropped on purpose, so that the caller sees the error that
      // made the open fail.
      try {
        CloseCursor();
      } catch (...) {
      }
      throw;
    }
    // OpenCursor may return normally without having run DoInternalOpen. The dataset is then closed
    // again quietly, without AfterOpen.
    if (!InternalOpenComplete_) {
      State_ = dsInactive;
      CloseCursor();
      return;
    }
    State_ = dsInactive;
    SetState(dsBrowse);
    Fire(AfterOpen);
    if (!IsEmpty()) DoAfterScroll();
  } else {
    if (!Destroying()) DoBeforeClose();
    // The links go inactive while buffers and fields still exist; only then is the cursor closed.
    // An error from closing is kept until AfterClose has run, so the dataset ends up inactive
    // either way.
    SetState(dsInactive);
    std::exception_ptr Failure;
    try {
      CloseCursor();
    } catch (...) {
      Failure = std::current_exception();
    }
    if (!Destroying()) Fire(AfterClose);
    if (Failure) std::rethrow_exception(Failure);
  }
}

void TVXLBaseDataSet::OpenCursor(bool InfoQuery) {
  if (InfoQuery)
    InternalInitFieldDefs();
  else
    DoInternalOpen();
}

void TVXLBaseDataSet::CloseCursor() {
  InternalOpenComplete_ = false;
  ClearBuffers();
  // The buffers go back through FreeRecordBuffer before InternalClose, while the concrete dataset
  // still has its cursor.
  FreeBuffers();
  if (IsCursorOpen()) InternalClose();
}

// The window can be sized only once InternalOpen has opened the cursor. SetBufferCount does not
// fetch here, because the dataset is not yet Active, so the first rows are read explicitly.
void TVXLBaseDataSet::DoInternalOpen() {
  InternalOpen();
  InternalOpenComplete_ = true;
  UpdateBufferCount();
  ClearBuffers();
  GetNextRecords();
  // Fetching the first row cleared both flags in ActivateBuffers, so they are set afterwards: with
  // rows, Bof is true and Eof false; with none, both are true.
  Bof_ = true;
  Eof_ = RecordCount_ == 0;
}

void TVXLBaseDataSet::DoBeforeClose() { Fire(BeforeClose); }

void TVXLBaseDataSet::UpdateFieldDefs() {
  if (FieldDefs_.Updated) return;
  InitFieldDefs();
  // Set only after InitFieldDefs succeeds, so a failed attempt is repeated next time. A
  // dePropertyChange event clears it again.
  FieldDefs_.Updated = true;
}

void TVXLBaseDataSet::CreateFields() {
  for (int32_t I = 0; I < FieldDefs_.Count(); ++I) {
    const TVXLFieldDef& D = FieldDefs_.Item(I);
    auto* F = new TVXLField(nullptr);
    F->FieldName = D.Name;
    F->DataType = D.DataType;
    F->Size = D.Size;
    F->ReadOnly = (D.Attributes & faReadonly) != 0;
    F->Required = D.Required;
    F->DataSet_ = this;
    Fields_.Add(F);
  }
  // Marks the fields as owned by the dataset. DestroyFields frees nothing without this flag, so
  // persistent fields stay alive.
  DefaultFields_ = true;
}

void TVXLBaseDataSet::DestroyFields() {
  if (!DefaultFields_) return;
  // A copy is walked so that the list itself may change while its fields are freed.
  const std::vector<TVXLField*> Copy = Fields_.Items_;
  for (TVXLField* F : Copy) delete F;
  Fields_.Items_.clear();
  DefaultFields_ = false;
}

void TVXLBaseDataSet::CheckFieldCompatibility(TVXLField& Field, const TVXLFieldDef& Def) {
  using enum TVXLFieldType;
  // Integer and auto-increment fields may stand for each other; any other difference of type is an
  // error. Size is compared only for the types listed below.
  auto IntLike = [](TVXLFieldType T) { return T == ftInteger || T == ftAutoInc; };
  if (Field.DataType != Def.DataType && !(IntLike(Field.DataType) && IntLike(Def.DataType)))
    DatabaseError("Type mismatch for field '" + Field.DisplayName() + "', expecting: " +
                  FieldTypeName(Field.DataType) + " actual: " + FieldTypeName(Def.DataType));
  switch (Field.DataType) {
    case ftString:
    case ftFixedChar:
    case ftGuid:
    case ftBytes:
    case ftVarBytes:
    case ftBCD:
      if (Field.Size != Def.Size)
        DatabaseError("Size mismatch for field '" + Field.DisplayName() + "', expecting: " +
                      std::to_string(Field.Size) + " actual: " + std::to_string(Def.Size));
      break;
    default: break;
  }
}

void TVXLBaseDataSet::BindFields(bool Binding) {
  CalcFieldsSize_ = 0;
  for (int32_t I = 0; I < Fields_.Count(); ++I) {
    TVXLField& F = Fields_.Item(I);
    if (!Binding) {
      F.FieldNo_ = 0;
      continue;
    }
    if (F.Calculated()) {
      // Calculated fields, which here means every kind but fkData, get negative numbers and a
      // place in the calculated area, one byte longer than their data. Two of 4 and 21 bytes get
      // offsets 0 and 5, and CalcFieldsSize_ ends at 27.
      F.Bind(-(I + 1), CalcFieldsSize_, 0, 0, 0);
      CalcFieldsSize_ += F.DataSize() + 1;
      continue;
    }
    const TVXLFieldDef* D = FieldDefs_.Find(F.FieldName);
    if (!D) DatabaseError("Field '" + F.DisplayName() + "' not found");
    CheckFieldCompatibility(F, *D);
    F.Bind(D->FieldNo, 0, D->EngineType, D->EngineSubType, D->EngineScale);
  }
}

TVXLField& TVXLBaseDataSet::FieldByName(const std::string& Name) const {
  TVXLField* F = FindField(Name);
  if (!F) DatabaseError("Field '" + Name + "' not found");
  return *F;
}

std::vector<TVXLField*> TVXLBaseDataSet::GetFieldList(const std::string& Names) const {
  std::vector<TVXLField*> Result;
  for (const std::string& N : SplitFieldNames(Names)) Result.push_back(&FieldByName(N));
  return Result;
}

// ---- state and events

void TVXLBaseDataSet::SetState(TVXLDataSetState Value) {
  if (Value == State_) return;
  State_ = Value;
  // Every change of state starts unmodified, so a value set before SetState(dsEdit) would not
  // count as a change.
  Modified_ = false;
  DataEvent(deUpdateState, 0);
}

// Changes State_ without an event and raises DisableCount_, so work done in the temporary state
// does not reach the links. Each call needs its RestoreState, also when an exception passes, or
// the controls stay cut off.
TVXLDataSetState TVXLBaseDataSet::SetTempState(TVXLDataSetState Value) {
  const TVXLDataSetState Saved = State_;
  State_ = Value;
  ++DisableCount_;
  return Saved;
}

void TVXLBaseDataSet::RestoreState(TVXLDataSetState Saved) {
  State_ = Saved;
  if (DisableCount_ > 0) --DisableCount_;
}

void TVXLBaseDataSet::DataEvent(TVXLDataEvent Event, intptr_t Info) {
  switch (Event) {
    case deFieldChange: {
      auto* F = reinterpret_cast<TVXLField*>(Info);
      if (F && (F->FieldKind == TVXLFieldKind::fkData || F->FieldKind == TVXLFieldKind::fkInternalCalc))
        Modified_ = true;
      // A changed data field recalculates the dependent ones. This does not recurse: GetCalcFields
      // runs in dsCalcFields, which is not an edit state, and calculated fields are excluded as
      // well.
      if (F && EditMode(State_) && AutoCalcFields && CalcFieldsSize_ > 0 && !F->Calculated())
        GetCalcFields(ActiveBuffer());
      if (F && F->OnChange) F->OnChange(*F);
      break;
    }
    case dePropertyChange: FieldDefs_.Updated = false; break;
    default: break;
  }
  if (DisableCount_ == 0 && State_ != dsBlockRead) {
    for (size_t I = 0; I < DataSources_.size(); ++I) {
      TVXLDataSource* S = DataSources_[I];
      S->DataEvent(Event, Info);
      if (I < DataSources_.size() && DataSources_[I] != S) --I;
    }
  } else if (Event == deUpdateState || Event == deDataSetChange || Event == deLayoutChange ||
             Event == deDataSetScroll) {
    // Only the fact that something was missed is kept, not the events themselves; EnableControls
    // makes up for them with a single deDataSetChange.
    PendingChange_ = true;
  }
}

void TVXLBaseDataSet::DisableControls() {
  if (DisableCount_ == 0) {
    // Only the outermost call records the state, so nested pairs compare against the state the
    // links last saw.
    DisableState_ = State_;
    PendingChange_ = false;
  }
  ++DisableCount_;
}

void TVXLBaseDataSet::EnableControls() {
  if (DisableCount_ == 0) return;
  if (--DisableCount_ > 0) return;
  // The state goes first, so links are active before they are asked to redraw. A hundred moves
  // made while disabled end in one deDataSetChange, and a dataset closed meanwhile sends only the
  // state change.
  if (State_ != DisableState_) DataEvent(deUpdateState, 0);
  if (State_ != dsInactive && PendingChange_) DataEvent(deDataSetChange, 0);
  PendingChange_ = false;
}

// Climbs from DataSource through each master in turn and is true when it meets this dataset.
// Taking such a source as this dataset's master would close a loop.
bool TVXLBaseDataSet::IsLinkedTo(TVXLDataSource* DataSource) {
  while (DataSource) {
    TVXLBaseDataSet* D = DataSource->DataSet();
    if (!D) break;
    if (D == this) return true;
    DataSource = D->GetDataSource();
  }
  return false;
}

void TVXLBaseDataSet::AddDataSource(TVXLDataSource* Source) { DataSources_.push_back(Source); }

void TVXLBaseDataSet::RemoveDataSource(TVXLDataSource* Source) {
  DataSources_.erase(std::remove(DataSources_.begin(), DataSources_.end(), Source), DataSources_.end());
  UpdateBufferCount();
}

// ---- the buffer window

int32_t TVXLBaseDataSet::LinksBufferCount() const {
  // Starts at 1, so a dataset with no links still has a window of one record to navigate with.
  int32_t N = 1;
  for (TVXLDataSource* S : DataSources_)
    for (int32_t I = 0; I < S->LinkCount(); ++I) N = std::max(N, S->Link(I).BufferCount());
  return N;
}

void TVXLBaseDataSet::UpdateBufferCount() {
  if (!IsCursorOpen() || Destroying()) return;
  SetBufferCount(LinksBufferCount());
}

void TVXLBaseDataSet::FreeBuffers() {
  for (uint8_t*& B : Buffers_) FreeRecordBuffer(B);
  Buffers_.clear();
  BufferCount_ = 0;
}

void TVXLBaseDataSet::AllocBuffers(int32_t Count) {
  while (static_cast<int32_t>(Buffers_.size()) < Count + 1) Buffers_.push_back(AllocRecordBuffer());
  // Count + 1 buffers exist at this point: the extra one is the spare that the next fetch reads
  // into, so a failed read does not overwrite a shown record.
  BufferCount_ = Count;
}

void TVXLBaseDataSet::SetBufferCount(int32_t Value) {
  if (Value == BufferCount_ && static_cast<int32_t>(Buffers_.size()) == Value + 1) return;
  if (Value < BufferCount_ && RecordCount_ > 0) {
    // Keep the active record inside the smaller window: the records before
    // it go first.
    const int32_t Shift = std::max(ActiveRecord_ - Value + 1, 0);
    // Shrinking from 10 to 5 with the active record at 7 gives a Shift of 3: three buffers go to
    // the end, the active record becomes 4, and the 7 records left are cut to 5. The surplus
    // buffers are then freed from the back.
    for (int32_t I = 0; I < Shift; ++I) MoveBuffer(0, static_cast<int32_t>(Buffers_.size()) - 1);
    RecordCount_ -= Shift;
    ActiveRecord_ -= Shift;
    CursorPosChanged();
    if (RecordCount_ > Value) RecordCount_ = Value;
  }
  while (static_cast<int32_t>(Buffers_.size()) > Value + 1) {
    uint8_t* B = Buffers_.back();
    Buffers_.pop_back();
    FreeRecordBuffer(B);
  }
  const int32_t Old = BufferCount_;
  AllocBuffers(Value);
  if (Active() && Value > Old && RecordCount_ > 0) GetNextRecords();
}

// Moves the pointer only; no record is copied. NewIndex counts after the removal: from A B C D,
// moving 0 to 3 gives B C D A.
void TVXLBaseDataSet::MoveBuffer(int32_t CurIndex, int32_t NewIndex) {
  if (CurIndex == NewIndex) return;
  uint8_t* B = Buffers_[static_cast<size_t>(CurIndex)];
  Buffers_.erase(Buffers_.begin() + CurIndex);
  Buffers_.insert(Buffers_.begin() + NewIndex, B);
}

void TVXLBaseDataSet::ClearBuffers() {
  RecordCount_ = 0;
  ActiveRecord_ = 0;
  CurrentRecord_ = -1;
  Bof_ = true;
  Eof_ = true;
}

void TVXLBaseDataSet::ActivateBuffers() {
  RecordCount_ = 1;
  ActiveRecord_ = 0;
  CurrentRecord_ = 0;
  Bof_ = false;
  Eof_ = false;
}

// Puts the source's cursor on the row shown in buffer Index. CurrentRecord_ remembers where the
// cursor stands and saves repeated positioning, so code that reorders buffers or moves the cursor
// itself has to reset it with CursorPosChanged.
void TVXLBaseDataSet::SetCurrentRecord(int32_t Index) {
  if (CurrentRecord_ == Index) return;
  uint8_t* B = Buffers_[static_cast<size_t>(Index)];
  switch (GetBookmarkFlag(B)) {
    case bfCurrent:
    case bfInserted: InternalSetToRecord(B); break;
    case bfBOF: InternalFirst(); break;
    case bfEOF: InternalLast(); break;
  }
  CurrentRecord_ = Index;
}

void TVXLBaseDataSet::UpdateCursorPos() {
  if (RecordCount_ > 0) SetCurrentRecord(ActiveRecord_);
}

// Reads the row after the window's last one into the spare buffer at RecordCount_. If there is
// room, the count grows over it; if the window is full, the first buffer moves to the end and
// becomes the new spare. ActiveRecord_ is not adjusted for that shift, which is left to the
// caller.
bool TVXLBaseDataSet::GetNextRecord() {
  TVXLGetMode Mode = gmNext;
  if (RecordCount_ > 0) {
    SetCurrentRecord(RecordCount_ - 1);
    if (State_ == dsInsert && CurrentRecord_ == ActiveRecord_ && GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
      Mode = gmCurrent;
  }
  const bool Ok = GetRecord(Buffers_[static_cast<size_t>(RecordCount_)], Mode, true) == grOK;
  if (!Ok) {
    // After a failed read the cursor's position is unknown, so the next SetCurrentRecord must
    // position it afresh.
    CursorPosChanged();
    return false;
  }
  if (RecordCount_ == 0)
    ActivateBuffers();
  else if (RecordCount_ < BufferCount_)
    ++RecordCount_;
  else
    MoveBuffer(0, RecordCount_);
  CurrentRecord_ = RecordCount_ - 1;
  return true;
}

bool TVXLBaseDataSet::GetPriorRecord() {
  if (RecordCount_ > 0) SetCurrentRecord(0);
  const bool Ok = GetRecord(Buffers_[static_cast<size_t>(RecordCount_)], gmPrior, true) == grOK;
  if (!Ok) {
    CursorPosChanged();
    return false;
  }
  if (RecordCount_ == 0) {
    ActivateBuffers();
  } else {
    // The spare becomes the first buffer and every record moves down one. While the window grows,
    // ActiveRecord_ moves along to stay on the same row; in a full window the last record falls
    // into the spare place and ActiveRecord_ is left as it is.
    MoveBuffer(RecordCount_, 0);
    if (RecordCount_ < BufferCount_) {
      ++RecordCount_;
      ++ActiveRecord_;
    }
  }
  CurrentRecord_ = 0;
  return true;
}

int32_t TVXLBaseDataSet::GetNextRecords() {
  int32_t N = 0;
  while (RecordCount_ < BufferCount_ && GetNextRecord()) ++N;
  return N;
}

int32_t TVXLBaseDataSet::GetPriorRecords() {
  int32_t N = 0;
  while (RecordCount_ < BufferCount_ && GetPriorRecord()) ++N;
  return N;
}

// ---- navigation

void TVXLBaseDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode, 0);
  switch (State_) {
    case dsEdit:
    case dsInsert:
      // Has to come before the Modified_ test: the links write their pending values here, and that
      // may be what sets the flag. An edit or insert still unmodified is cancelled, not posted.
      UpdateRecord();
      if (Modified_)
        Post();
      else
        Cancel();
      break;
    case dsSetKey: Post(); break;
    default: break;
  }
}

void TVXLBaseDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  std::exception_ptr Failure;
  try {
    InternalFirst();
    if (GetNextRecord()) GetNextRecords();
  } catch (...) {
    Failure = std::current_exception();
  }
  // Set after the fetch, which cleared it. A read error is held back until the links have been
  // told, because the old window is already gone.
  Bof_ = true;
  DataEvent(deDataSetChange, 0);
  if (Failure) std::rethrow_exception(Failure);
  DoAfterScroll();
}

void TVXLBaseDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  std::exception_ptr Failure;
  try {
    InternalLast();
    // Each row fetched in front pushes ActiveRecord_ up by one, so it stays on the last row: a
    // full window of 5 ends with 4.
    if (GetPriorRecord()) GetPriorRecords();
  } catch (...) {
    Failure = std::current_exception();
  }
  Eof_ = true;
  DataEvent(deDataSetChange, 0);
  if (Failure) std::rethrow_exception(Failure);
  DoAfterScroll();
}

int32_t TVXLBaseDataSet::MoveBy(int32_t Distance) {
  CheckBrowseMode();
  int32_t Result = 0;
  DoBeforeScroll();
  // Eof_ becomes true only when a step past the last row fails, not on reaching that row; Bof_
  // works the same way. A move against a flag that is already set does nothing but fire
  // BeforeScroll.
  if ((Distance > 0 && !Eof_) || (Distance < 0 && !Bof_)) {
    Bof_ = false;
    Eof_ = false;
    int32_t ScrollCount = 0;
    std::exception_ptr Failure;
    try {
      while (Distance > 0) {
        if (ActiveRecord_ < RecordCount_ - 1) {
          ++ActiveRecord_;
        } else {
          // Taken before the fetch, which may change RecordCount_. Only a full window shifts its
          // rows: with 5 of 5 filled and the last active, MoveBy(3) with enough rows gives a
          // ScrollCount of -3 and leaves ActiveRecord_ at 4.
          const int32_t Shift = RecordCount_ < BufferCount_ ? 0 : 1;
          if (!GetNextRecord()) {
            Eof_ = true;
            break;
          }
          ScrollCount -= Shift;
          ActiveRecord_ = RecordCount_ - 1;
        }
        --Distance;
        ++Result;
      }
      while (Distance < 0) {
        if (ActiveRecord_ > 0) {
          --ActiveRecord_;
        } else {
          const int32_t Shift = RecordCount_ < BufferCount_ ? 0 : 1;
          if (!GetPriorRecord()) {
            Bof_ = true;
            break;
          }
          ScrollCount += Shift;
          ActiveRecord_ = 0;
        }
        ++Distance;
        --Result;
      }
    } catch (...) {
      Failure = std::current_exception();
    }
    DataEvent(deDataSetScroll, ScrollCount);
    if (Failure) std::rethrow_exception(Failure);
    DoAfterScroll();
  }
  return Result;
}

// Rebuilds the window around the cursor's row. Exact insists on that very row and raises
// otherwise; without it the next row, then the prior one, may take its place, and if none can be
// read the window ends up empty.
void TVXLBaseDataSet::Resync(bool Exact, bool Center) {
  uint8_t* Spare = Buffers_[static_cast<size_t>(RecordCount_)];
  if (Exact) {
    CursorPosChanged();
    if (GetRecord(Spare, gmCurrent, true) != grOK) DatabaseError("Record not found");
  } else if (GetRecord(Spare, gmCurrent, false) != grOK && GetRecord(Spare, gmNext, false) != grOK &&
             GetRecord(Spare, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // The number of rows wanted above the current one, read before ActivateBuffers resets
  // ActiveRecord_. Centred in a window of 10 it is 4; otherwise the record keeps its old place on
  // screen where possible.
  int32_t Count = Center ? (BufferCount_ - 1) / 2 : ActiveRecord_;
  MoveBuffer(RecordCount_, 0);
  ActivateBuffers();
  std::exception_ptr Failure;
  try {
    while (Count > 0 && GetPriorRecord()) --Count;
    GetNextRecords();
    // Near the end of the data the rows below cannot fill the window, so more are taken from
    // above.
    GetPriorRecords();
  } catch (...) {
    Failure = std::current_exception();
  }
  DataEvent(deDataSetChange, 0);
  if (Failure) std::rethrow_exception(Failure);
}

void TVXLBaseDataSet::Refresh() {
  CheckBrowseMode();
  Fire(BeforeRefresh);
  // Resync starts from the cursor's row, so the cursor is first put on the record the user sees.
  UpdateCursorPos();
  InternalRefresh();
  Resync(false, false);
  Fire(AfterRefresh);
}

TVXLBookmark TVXLBaseDataSet::GetBookmark() {
  TVXLBookmark B;
  // A new record not yet posted, an empty window and a closed dataset all give an empty bookmark,
  // which GotoBookmark ignores.
  if (Active() && RecordCount_ > 0 && GetBookmarkFlag(ActiveBuffer()) == bfCurrent) GetBookmarkData(ActiveBuffer(), B);
  return B;
}

void TVXLBaseDataSet::GotoBookmark(const TVXLBookmark& Bookmark) {
  if (Bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(Bookmark);
  Resync(true, true);
  DoAfterScroll();
}

// ---- editing

void TVXLBaseDataSet::InitRecord(uint8_t* Buffer) {
  InternalInitRecord(Buffer);
  ClearCalcFields(Buffer);
  SetBookmarkFlag(Buffer, bfInserted);
}

void TVXLBaseDataSet::DoOnNewRecord() { Fire(OnNewRecord); }

void TVXLBaseDataSet::InternalPost() { CheckRequiredFields(); }

void TVXLBaseDataSet::CheckRequiredFields() {
  for (int32_t I = 0; I < Fields_.Count(); ++I) {
    TVXLField& F = Fields_.Item(I);
    // Read-only fields are passed over, since the user could not fill them in, and so are
    // calculated ones.
    if (F.Required && !F.ReadOnly && F.FieldKind == TVXLFieldKind::fkData && F.IsNull())
      DatabaseError("Field '" + F.DisplayName() + "' must have a value");
  }
}

void TVXLBaseDataSet::InternalHandleException() { HandleComponentException(std::current_exception()); }

void TVXLBaseDataSet::UpdateRecord() {
  if (!EditMode(State_) && State_ != dsSetKey) DatabaseError("Dataset not in edit or insert mode");
  DataEvent(deUpdateRecord, 0);
}

void TVXLBaseDataSet::Edit() {
  if (EditMode(State_)) return;
  // There is no record to edit in an empty dataset, so editing starts a new one, with the insert
  // events in place of the edit events.
  if (RecordCount_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset");
  Fire(BeforeEdit);
  CheckOperation([&] { InternalEdit(); }, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  Fire(AfterEdit);
}

void TVXLBaseDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset");
  Fire(BeforeInsert);
}

void TVXLBaseDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // A failing OnNewRecord undoes the insert: the cursor goes back to the row noted in the new
    // buffer and the window is read again without it.
    UpdateCursorPos();
    SetState(dsBrowse);
    Resync(false, false);
    throw;
  }
  // Values set by OnNewRecord do not count as changes, so CheckBrowseMode cancels a new record
  // that nobody has touched.
  Modified_ = false;
  DataEvent(deDataSetChange, 0);
  Fire(AfterInsert);
}

void TVXLBaseDataSet::Insert() {
  BeginInsertAppend();
  // Taken before the buffers move. The new record carries it, so UpdateCursorPos can find the old
  // row again on Cancel.
  const TVXLBookmark OldCurrent = GetBookmark();
  // The spare takes the active place and the old current record moves down one; in a full window
  // the last record becomes the spare.
  MoveBuffer(RecordCount_, ActiveRecord_);
  uint8_t* Buffer = Buffers_[static_cast<size_t>(ActiveRecord_)];
  InitRecord(Buffer);
  if (RecordCount_ == 0)
    SetBookmarkFlag(Buffer, bfBOF);
  else
    SetBookmarkData(Buffer, OldCurrent);
  if (RecordCount_ < BufferCount_) ++RecordCount_;
  CursorPosChanged();
  InternalInsert();
  EndInsertAppend();
}

void TVXLBaseDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  uint8_t* Buffer = Buffers_[0];
  InitRecord(Buffer);
  SetBookmarkFlag(Buffer, bfEOF);
  RecordCount_ = 1;
  Bof_ = false;
  // The records before the new one fill the window above it (the cursor
  // goes to the end first: the buffer's flag is bfEOF).
  CurrentRecord_ = -1;
  GetPriorRecords();
  InternalInsert();
  EndInsertAppend();
}

void TVXLBaseDataSet::AddRecord(const std::vector<TVXLVariant>& Values, bool Append) {
  if (Append)
    this->Append();
  else
    Insert();
  try {
    // Values beyond the number of fields are ignored.
    const int32_t Count = std::min(static_cast<int32_t>(Values.size()), Fields_.Count());
    for (int32_t I = 0; I < Count; ++I) {
      const TVXLVariant& V = Values[static_cast<size_t>(I)];
      if (V.IsEmpty()) continue;
      if (V.IsNull())
        Fields_.Item(I).Clear();
      else
        Fields_.Item(I).SetAsVariant(V);
    }
    UpdateRecord();
    DataEvent(deCheckBrowseMode, 0);
    Fire(BeforePost);
    CheckOperation(
        [&] {
          CheckRequiredFields();
          InternalAddRecord(ActiveBuffer(), Append);
        },
        OnPostError);
  } catch (...) {
    // Takes the dataset out of insert state and rereads the window before the error goes on to the
    // caller.
    Cancel();
    throw;
  }
  SetState(dsBrowse);
  Resync(false, false);
  Fire(AfterPost);
}

void TVXLBaseDataSet::Post() {
  UpdateRecord();
  // UpdateRecord has already raised for a browsing dataset, so what returns here is dsSetKey, for
  // which nothing is posted.
  if (!EditMode(State_)) return;
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforePost);
  CheckOperation([&] { InternalPost(); }, OnPostError);
  SetState(dsBrowse);
  Resync(false, false);
  Fire(AfterPost);
}

void TVXLBaseDataSet::Cancel() {
  if (!EditMode(State_)) return;
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforeCancel);
  // Must run before the state changes and the window is reread: it uses the bookmark in the edited
  // or new buffer to give Resync its starting row.
  UpdateCursorPos();
  if (State_ == dsEdit) InternalCancel();
  SetState(dsBrowse);
  Resync(false, false);
  Fire(AfterCancel);
}

void TVXLBaseDataSet::Delete() {
  CheckActive();
  // A record not yet posted has nothing to delete in the source, so it is only cancelled, without
  // the delete events.
  if (State_ == dsInsert || State_ == dsSetKey) {
    Cancel();
    return;
  }
  if (RecordCount_ == 0) DatabaseError("Cannot perform this operation on an empty dataset");
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforeDelete);
  DoBeforeScroll();
  CheckOperation([&] { InternalDelete(); }, OnDeleteError);
  SetState(dsBrowse);
  // With the deleted row gone, Resync can settle on the one after it or, failing that, the one
  // before; deleting the only row leaves an empty window.
  Resync(false, false);
  Fire(AfterDelete);
  DoAfterScroll();
}

// ---- calculated fields

void TVXLBaseDataSet::GetCalcFields(uint8_t* Buffer) {
  if (CalcFieldsSize_ == 0 || !Buffer) return;
  const TVXLDataSetState Saved = SetTempState(dsCalcFields);
  // Kept because calculations can nest; the outer one gets its buffer back, also after an
  // exception.
  uint8_t* SavedBuffer = CalcBuffer_;
  CalcBuffer_ = Buffer;
  try {
    ClearCalcFields(Buffer);
    CalculateFields(Buffer);
  } catch (...) {
    CalcBuffer_ = SavedBuffer;
    RestoreState(Saved);
    throw;
  }
  CalcBuffer_ = SavedBuffer;
  RestoreState(Saved);
}

void TVXLBaseDataSet::CalculateFields(uint8_t*) {
  for (int32_t I = 0; I < Fields_.Count(); ++I) {
    TVXLField& F = Fields_.Item(I);
    // A skipped lookup keeps what ClearCalcFields left in the buffer. The same goes for a NULL key
    // or a search without result.
    if (!F.Lookup() || !F.LookupDataSet || !F.LookupDataSet->Active()) continue;
    std::vector<TVXLVariant> Keys;
    bool AnyNull = false;
    for (TVXLField* K : GetFieldList(F.KeyFields)) {
      Keys.push_back(K->AsVariant());
      AnyNull = AnyNull || Keys.back().IsNull();
    }
    if (AnyNull || Keys.empty()) continue;
    std::vector<TVXLVariant> R = F.LookupDataSet->Lookup(F.LookupKeyFields, Keys, F.LookupResultField);
    if (!R.empty() && !R[0].IsNull()) F.SetAsVariant(R[0]);
  }
  // Runs after the lookups, so the handler can use their results.
  if (OnCalcFields) OnCalcFields(*this);
}

}  // namespace vxl
