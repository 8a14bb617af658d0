/*
 * Opens one engine table as a dataset and narrows it to key ranges on its active index. Opening
 * yields a cursor; the key buffers allocated after that live until the table closes, and the range
 * code works on them. A range goes from field values into a start and an end key buffer, then onto
 * the cursor, with a second pair recording what the cursor currently has. Master links and
 * provider parameters feed the same path, so they need an open table and an active index with
 * enough columns. Changing the index drops the range and rebuilds the row buffers, because both
 * depend on the index columns.
 */
#include "components/vxltablecomp.h"

#include <cstring>
#include <memory>

#include "components/vxlcompcalls.h"
#include "components/vxldatabasecomp.h"
#include "components/vxlengine.h"
#include "foundation/vxlstring.h"
#include "model/vxlindex.h"

namespace vxl {

using enum TVXLDataSetState;
using enum TVXLDataEvent;

namespace {

// Bit 20 of an index column's collation value, 1048576; FillIndexDefs tests it to fill
// CaseInsFields.
constexpr int32_t CaseInsensitiveBit = 1 << 20;

// Goes through memcpy because the integers sit at offsets 1 and 5 of a key buffer, where a direct
// int32_t access would be misaligned.
int32_t ReadKeyInt32(const uint8_t* P) {
  int32_t V;
  std::memcpy(&V, P, 4);
  return V;
}

void WriteKeyInt32(uint8_t* P, int32_t V) { std::memcpy(P, &V, 4); }

// The separator goes in only once R has text: A and B give "A;B", and an empty list gives an empty
// string.
std::string Joined(const std::vector<std::string>& Names) {
  std::string R;
  for (const std::string& N : Names) R += (R.empty() ? "" : ";") + N;
  return R;
}

}  // namespace

TVXLTable::TVXLTable(TVXLComponent* Owner) : TVXLDBDataSet(Owner) {
  // Both callbacks capture this, which holds because the table owns the link and destroys it in
  // its own destructor.
  MasterLink_ = std::make_unique<TVXLMasterDataLink>(this);
  MasterLink_->OnMasterChange = [this] { MasterChanged(); };
  MasterLink_->OnMasterDisable = [this] { MasterDisabled(); };
}

TVXLTable::~TVXLTable() {
  BeginDestroy();
  // Closing here, while the object is still a TVXLTable, lets virtual calls reach this class's
  // overrides, such as BeforeCloseHook. An exception must not leave a destructor, so it is
  // swallowed.
  try {
    Close();
  } catch (...) {
  }
  MasterLink_.reset();
}

std::string TVXLTable::EngineVersion() const { return ComponentEngineVersion(); }

void TVXLTable::SetExclusive(bool Value) {
  // The flag is handed to the engine only when CreateHandle opens the cursor, so it may change
  // only while the table is inactive.
  CheckInactive();
  Exclusive_ = Value;
}

void TVXLTable::SetReadOnly(bool Value) {
  CheckInactive();
  ReadOnly_ = Value;
}

void TVXLTable::SetTableName(const std::string& Value) {
  // During loading the name is stored as it comes, without the inactive check or the property
  // event.
  if (Loading()) {
    TableName_ = Value;
    return;
  }
  if (Value == TableName_) return;
  CheckInactive();
  TableName_ = Value;
  DataEvent(dePropertyChange, 0);
}

void TVXLTable::SetMasterSource(TVXLDataSource* Value) {
  // A null Value skips the circularity test and simply unlinks the master.
  if (Value && IsLinkedTo(Value)) DatabaseError("Circular data links are not allowed");
  MasterLink_->SetDataSource(Value);
}

bool TVXLTable::GetCanModify() { return TVXLDBDataSet::GetCanModify() && !ReadOnly_; }

void TVXLTable::DataEvent(TVXLDataEvent Event, intptr_t Info) {
  // The definitions are marked stale before the base class handles the event, so code reacting to
  // it reads them afresh.
  if (Event == dePropertyChange) IndexDefs_.Updated = false;
  TVXLDBDataSet::DataEvent(Event, Info);
}

// ---- opening

void TVXLTable::SplitTableName(std::string& Schema, std::string& Table) const {
  // Only the first dot splits: "sales.orders" gives "sales" and "orders", "orders" gives an empty
  // schema, and "a.b.c" gives "a" and "b.c".
  const size_t Dot = TableName_.find('.');
  if (Dot == std::string::npos) {
    Schema.clear();
    Table = TableName_;
  } else {
    Schema = TableName_.substr(0, Dot);
    Table = TableName_.substr(Dot + 1);
  }
}

// The caller owns the returned cursor; the callers here put it straight into a unique_ptr.
TVXLCursor* TVXLTable::OpenTableCursor(bool ReadOnly, bool Exclusive) {
  std::string Schema, Table;
  SplitTableName(Schema, Table);
  return Database()->DatabaseManager()->OpenTable(Schema, Table, ReadOnly, Exclusive);
}

TVXLCursor* TVXLTable::CreateHandle() {
  if (TableName_.empty()) DatabaseError("Missing table name");
  IndexDefs_.Updated = false;
  // Holds the new cursor until everything has succeeded, so a failure while choosing the index
  // still frees it. Ownership passes to the caller only through release().
  std::unique_ptr<TVXLCursor> Cursor;
  const bool Done = QuietComponentCall([&] {
    Cursor.reset(OpenTableCursor(ReadOnly_, Exclusive_));
    ReadOnly_ = Cursor->ReadOnly();
    if (!IndexText_.empty()) {
      // Reads the definitions from the cursor just opened. UpdateIndexDefs relies on Handle(),
      // which cannot be this cursor until it has been returned.
      FillIndexDefs(*Cursor);
      const std::string Name =
          IndexIsFieldNames_ ? IndexDefs_.FindIndexForFields(IndexText_).Name : IndexText_;
      // An empty name leaves the cursor on the index it opened with.
      if (!Name.empty()) Cursor->SetActiveIndexName(Name);
    }
  });
  return Done ? Cursor.release() : nullptr;
}

void TVXLTable::AfterOpenHook() {
  // The order matters: CheckMasterRange writes through GetIndexField, which needs the field count,
  // into key buffers that must already exist.
  UpdateIndexFieldCount();
  AllocKeyBuffers();
  GetIndexName(IndexText_, IndexIsFieldNames_);
  CheckMasterRange();
}

void TVXLTable::BeforeCloseHook() {
  FreeKeyBuffers();
  IndexFieldCount_ = 0;
}

void TVXLTable::UpdateIndexFieldCount() {
  TVXLCursor* C = Handle();
  // Without a cursor or an active index the count becomes 0, and GetIndexField then rejects every
  // index.
  const int32_t I = C ? C->GetActiveIndex() : -1;
  IndexFieldCount_ = I >= 0 ? C->Indexes().GetItem(I)->Columns().Count() : 0;
}

// ---- definitions

void TVXLTable::InitFieldDefs() {
  if (Handle()) {
    InternalInitFieldDefs();
    return;
  }
  // The flag must be cleared on the failing path as well, hence the catch that resets it and
  // rethrows.
  SetDBFlag(dbfFieldList, true);
  try {
    if (TableName_.empty()) DatabaseError("Missing table name");
    QuietComponentCall([&] {
      std::unique_ptr<TVXLCursor> C(OpenTableCursor(true, false));
      FieldDefsFromCursor(*C);
    });
  } catch (...) {
    SetDBFlag(dbfFieldList, false);
    throw;
  }
  SetDBFlag(dbfFieldList, false);
}

void TVXLTable::FillIndexDefs(TVXLCursor& Cursor) {
  IndexDefs_.Clear();
  TVXLCursorIndexes& Indexes = Cursor.Indexes();
  for (int32_t I = 0; I < Indexes.Count(); ++I) {
    TVXLIndex* X = Indexes.GetItem(I);
    // Hidden and text indexes get no definition, so the lookups by field and the provider methods
    // cannot pick them.
    if (X->Hidden() || X->IndexType() == itText) continue;
    TVXLIndexDef D;
    D.Name = X->Name();
    // The options are exclusive: a primary key gets ixPrimary without ixUnique, so code looking
    // for any unique key has to test both.
    D.Options = X->IndexType() == itPrimaryKey ? ixPrimary : X->IndexType() == itUnique ? ixUnique : 0;
    std::vector<std::string> Fields, Desc, CaseIns;
    for (int32_t J = 0; J < X->Columns().Count(); ++J) {
      TVXLIndexColumn* IC = X->Columns().GetItem(J);
      const std::string& Name = IC->GetColumn()->Name();
      Fields.push_back(Name);
      if (IC->Descending()) Desc.push_back(Name);
      if (IC->Collation() & CaseInsensitiveBit) CaseIns.push_back(Name);
    }
    // For an index on Name descending, then City, Fields is "Name;City" and DescFields is "Name".
    D.Fields = Joined(Fields);
    D.DescFields = Joined(Desc);
    D.CaseInsFields = Joined(CaseIns);
    IndexDefs_.Add(std::move(D));
  }
  // Set last, so an exception part way leaves the definitions marked stale and the next use reads
  // them again.
  IndexDefs_.Updated = true;
}

void TVXLTable::UpdateIndexDefs() {
  if (IndexDefs_.Updated) return;
  SetDBFlag(dbfIndexList, true);
  try {
    UpdateFieldDefs();
    QuietComponentCall([&] {
      if (Handle()) {
        FillIndexDefs(*Handle());
      } else {
        if (TableName_.empty()) DatabaseError("Missing table name");
        // A closed table is read through a temporary cursor, read-only and not exclusive whatever
        // the table's own settings are; it is freed when the block ends.
        std::unique_ptr<TVXLCursor> C(OpenTableCursor(true, false));
        FillIndexDefs(*C);
      }
    });
  } catch (...) {
    SetDBFlag(dbfIndexList, false);
    throw;
  }
  SetDBFlag(dbfIndexList, false);
}

// ---- index choice

std::string TVXLTable::GetIndexName(const std::string& Text, bool IsFieldNames) {
  // Empty text needs no lookup, so the definitions are not read for it.
  if (Text.empty()) return "";
  UpdateIndexDefs();
  return IsFieldNames ? IndexDefs_.FindIndexForFields(Text).Name : Text;
}

void TVXLTable::SetIndex(const std::string& Text, bool IsFieldNames) {
  if (Active()) CheckBrowseMode();
  if (Text == IndexText_ && IsFieldNames == IndexIsFieldNames_) return;
  if (Active()) {
    // The switch comes before the new text is stored, so an exception from it leaves the old index
    // setting in place. It also cancels the range, which is why the master's range is then built
    // again on the new index.
    SwitchToIndex(GetIndexName(Text, IsFieldNames));
    CheckMasterRange();
  }
  IndexText_ = Text;
  IndexIsFieldNames_ = IsFieldNames;
  if (Active()) Resync(false, false);
}

void TVXLTable::SwitchToIndex(const std::string& Name) {
  QuietComponentCall([&] {
    // The range goes first, since its keys were built from the old index's columns.
    CancelRangeInternal();
    UpdateCursorPos();
    Handle()->SetActiveIndexName(Name);
    CreateBookmarkValues();
    IndexFieldCount_ = 0;
    // Read before the buffers are freed, so that the same number can be allocated again at the
    // end.
    const int32_t Count = BufferCount();
    ClearBuffers();
    FreeBuffers();
    FreeWorkBuffers();
    // Bookmarks of the new index have another size: every buffer is made
    // again, every row's bookmark built for the new columns.
    ComputeLayout();
    RebuildSlotBookmarks();
    AllocWorkBuffers();
    if (Filtered() || FiltersTemporary()) InstallFilterCallback();
    AllocBuffers(Count);
    UpdateIndexFieldCount();
  });
}

// ---- key buffers

void TVXLTable::AllocKeyBuffers() {
  // Freeing first makes a repeated call harmless: the old row slots are returned before new ones
  // are taken.
  FreeKeyBuffers();
  // The six buffers and six save copies.
  for (int32_t I = 0; I < 2 * KeyBufferCount; ++I) {
    // The 9 bytes start zeroed, so the flag is off and the field count is 0. Buffers 0 to 5 are
    // the working ones, and buffer K has its save copy at K + 6.
    auto* B = new uint8_t[9]();
    WriteKeyInt32(B + 5, AllocRowSlot());
    KeyBuffers_.push_back(B);
  }
}

void TVXLTable::FreeKeyBuffers() {
  for (uint8_t* B : KeyBuffers_) {
    // The slot number is stored inside the buffer, so the slot has to be released before the bytes
    // are deleted.
    FreeRowSlot(ReadKeyInt32(B + 5));
    delete[] B;
  }
  KeyBuffers_.clear();
  CurrentKeyBuffer_ = -1;
}

// K may also name a save copy, 6 to 11. It is not range checked, and the buffers exist only while
// the table is open.
TVXLCursorRow& TVXLTable::KeyRow(int32_t K) const { return SlotRow(ReadKeyInt32(KeyBuffers_[static_cast<size_t>(K)] + 5)); }

void TVXLTable::CopyKeyBuffer(int32_t From, int32_t To) {
  // Only the flag and the field count are copied, 5 bytes. Copying the slot number too would make
  // two buffers share one row and free it twice; the key values travel through Assign instead.
  std::memcpy(KeyBuffers_[static_cast<size_t>(To)], KeyBuffers_[static_cast<size_t>(From)], 5);
  KeyRow(To).Assign(KeyRow(From));
}

void TVXLTable::ClearKeyBuffer(int32_t K) {
  // Bytes 5 to 8 stay untouched, so the buffer keeps its row slot.
  std::memset(KeyBuffers_[static_cast<size_t>(K)], 0, 5);
  KeyRow(K).Clear();
}

bool TVXLTable::KeyBuffersEqual(int32_t A, int32_t B) {
  // The flag and count take part in the comparison: equal values with counts 1 and 2 are different
  // keys.
  if (std::memcmp(KeyBuffers_[static_cast<size_t>(A)], KeyBuffers_[static_cast<size_t>(B)], 5) != 0) return false;
  return KeyRow(A).RowValues().TVXLValues::Compare(KeyRow(B).RowValues(), 0, false) == 0;
}

uint8_t* TVXLTable::GetActiveRecordBuffer() {
  // In set-key state the record buffer is the slot number inside the key buffer, which is how
  // field reads and writes land in the key row rather than in a record.
  if (State() == dsSetKey)
    return CurrentKeyBuffer_ >= 0 ? KeyBuffers_[static_cast<size_t>(CurrentKeyBuffer_)] + 5 : nullptr;
  return TVXLDBDataSet::GetActiveRecordBuffer();
}

void TVXLTable::SetKeyBuffer(int32_t K, bool Clear) {
  CheckBrowseMode();
  CurrentKeyBuffer_ = K;
  // The copy must precede the clearing, because Cancel restores from it. There is one kbSave for
  // all keys, so only one key can be under edit at a time.
  CopyKeyBuffer(K, kbSave);
  if (Clear) ClearKeyBuffer(K);
  SetState(dsSetKey);
  SetModified(KeyBuffers_[static_cast<size_t>(K)][0] != 0);
  DataEvent(deDataSetChange, 0);
}

void TVXLTable::PostKeyBuffer(bool Commit) {
  DataEvent(deCheckBrowseMode, 0);
  // Commit records whether anything was changed. Otherwise the values, flag and count from before
  // the edit all come back from kbSave.
  if (Commit)
    KeyBuffers_[static_cast<size_t>(CurrentKeyBuffer_)][0] = Modified() ? 1 : 0;
  else
    CopyKeyBuffer(kbSave, CurrentKeyBuffer_);
  SetState(dsBrowse);
  DataEvent(deDataSetChange, 0);
}

void TVXLTable::SetKeyFieldCount(int32_t Value) {
  if (State() != dsSetKey || CurrentKeyBuffer_ < 0) DatabaseError("Dataset not in edit or insert mode");
  WriteKeyInt32(KeyBuffers_[static_cast<size_t>(CurrentKeyBuffer_)] + 1, Value);
}

void TVXLTable::Post() {
  // The base method runs first in every state; the key buffer is finished only if the table is
  // still in set-key state afterwards.
  TVXLDBDataSet::Post();
  if (State() == dsSetKey) PostKeyBuffer(true);
}

void TVXLTable::Cancel() {
  TVXLDBDataSet::Cancel();
  if (State() == dsSetKey) PostKeyBuffer(false);
}

TVXLField& TVXLTable::GetIndexField(int32_t Index) {
  if (Index < 0 || Index >= IndexFieldCount_) DatabaseError("Field index out of range");
  TVXLCursor& C = *Handle();
  TVXLIndex* X = C.Indexes().GetItem(C.GetActiveIndex());
  TVXLColumn* Column = X->Columns().GetItem(Index)->GetColumn();
  TVXLCursorColumns& CC = C.CursorColumns();
  // Field numbers are the cursor column position plus one: a match at I = 2 gives field 3. 0 means
  // not found yet, which also ends the loop at the first match.
  int32_t FieldNo = 0;
  for (int32_t I = 0; I < CC.Count() && FieldNo == 0; ++I)
    if (CC.GetColumn(I)->GetSourceColumn() == Column) FieldNo = I + 1;
  TVXLField* F = Fields().FieldByNumber(FieldNo);
  if (!F) DatabaseError("Cannot access index field '" + Column->Name() + "'");
  return *F;
}

bool TVXLTable::GetIsIndexField(const TVXLField& Field) {
  // Numbers below 1 match no cursor column, so such a field cannot belong to the index.
  if (Field.FieldNo() < 1) return false;
  for (int32_t I = 0; I < IndexFieldCount_; ++I)
    if (&GetIndexField(I) == &Field) return true;
  return false;
}

// ---- ranges

bool TVXLTable::ApplyRangeInternal() {
  // kbRangeStart and kbRangeEnd hold the wanted range, the kbCur pair the one on the cursor. When
  // both pairs match, the cursor is left alone and false tells the caller not to move.
  if (KeyBuffersEqual(kbRangeStart, kbCurRangeStart) && KeyBuffersEqual(kbRangeEnd, kbCurRangeEnd)) return false;
  bool Changed = false;
  QuietComponentCall([&] {
    SetCursorRange(kbRangeStart, kbRangeEnd);
    // Recorded only after the cursor accepted the range, so a failed call does not pass for an
    // applied one.
    CopyKeyBuffer(kbRangeStart, kbCurRangeStart);
    CopyKeyBuffer(kbRangeEnd, kbCurRangeEnd);
    Changed = true;
  });
  return Changed;
}

void TVXLTable::SetCursorRange(int32_t Start, int32_t End) {
  auto Count = [&](int32_t K) {
    const int32_t N = ReadKeyInt32(KeyBuffers_[static_cast<size_t>(K)] + 1);
    // A stored 0, meaning all fields, is passed to BuildKey as -1; a stored 2 stays 2.
    return N == 0 ? -1 : N;
  };
  TVXLCursorRow& StartRow = KeyRow(Start);
  TVXLCursorRow& EndRow = KeyRow(End);
  Handle()->BuildKey(StartRow, Count(Start));
  Handle()->BuildKey(EndRow, Count(End));
  Handle()->SetRange(StartRow.KeyValues(), EndRow.KeyValues());
}

bool TVXLTable::CancelRangeInternal() {
  bool Cancelled = false;
  QuietComponentCall([&] {
    // This return leaves only the lambda, so the method then reports false.
    if (!Handle()->IsRangeActive()) return;
    Handle()->CancelRange();
    // Only the record of the applied range is emptied. The wanted keys stay, so a later ApplyRange
    // sees a difference and can set the range again.
    ClearKeyBuffer(kbCurRangeStart);
    ClearKeyBuffer(kbCurRangeEnd);
    Cancelled = true;
  });
  return Cancelled;
}

void TVXLTable::SetRangeStart() { SetKeyBuffer(kbRangeStart, true); }
void TVXLTable::SetRangeEnd() { SetKeyBuffer(kbRangeEnd, true); }

void TVXLTable::ApplyRange() {
  CheckBrowseMode();
  // Applying the same range again keeps the current record; only a changed range moves to the
  // first one.
  if (ApplyRangeInternal()) First();
}

void TVXLTable::CancelRange() {
  CheckBrowseMode();
  // Puts the cursor on the current record before the range goes, so that Resync can read the rows
  // around it.
  UpdateCursorPos();
  if (CancelRangeInternal()) Resync(false, false);
}

void TVXLTable::SetRange(const std::vector<TVXLVariant>& StartValues, const std::vector<TVXLVariant>& EndValues) {
  // With start {10} and end {20} on a two-column index, each key gets its first field and count 1,
  // so the second column does not limit the range. The start key is posted before the end key
  // begins because both edits use kbSave. More values than index fields raise "Field index out of
  // range".
  SetRangeStart();
  for (size_t I = 0; I < StartValues.size(); ++I) GetIndexField(static_cast<int32_t>(I)).SetAsVariant(StartValues[I]);
  SetKeyFieldCount(static_cast<int32_t>(StartValues.size()));
  Post();
  SetRangeEnd();
  for (size_t I = 0; I < EndValues.size(); ++I) GetIndexField(static_cast<int32_t>(I)).SetAsVariant(EndValues[I]);
  SetKeyFieldCount(static_cast<int32_t>(EndValues.size()));
  Post();
  ApplyRange();
}

// ---- master/detail

void TVXLTable::SetLinkRanges(const std::vector<TVXLField*>& MasterFields) {
  // The temporary state and current buffer route the index fields into the start key without a
  // visible set-key edit. Both are put back on success and on failure.
  const TVXLDataSetState Saved = SetTempState(dsSetKey);
  const int32_t SavedKey = CurrentKeyBuffer_;
  try {
    CurrentKeyBuffer_ = kbRangeStart;
    ClearKeyBuffer(kbRangeStart);
    for (size_t I = 0; I < MasterFields.size(); ++I) GetIndexField(static_cast<int32_t>(I)).Assign(*MasterFields[I]);
    uint8_t* K = KeyBuffers_[kbRangeStart];
    // There is no Post here to record the Modified flag, so it is set by hand.
    K[0] = 1;
    WriteKeyInt32(K + 1, static_cast<int32_t>(MasterFields.size()));
  } catch (...) {
    CurrentKeyBuffer_ = SavedKey;
    RestoreState(Saved);
    throw;
  }
  CurrentKeyBuffer_ = SavedKey;
  RestoreState(Saved);
  // Equal bounds select the matching detail rows: a master value of 7 in one field gives 7 as
  // start and end, both with count 1.
  CopyKeyBuffer(kbRangeStart, kbRangeEnd);
}

void TVXLTable::MasterChanged() {
  CheckBrowseMode();
  SetLinkRanges(MasterLink_->Fields());
  ApplyRange();
}

void TVXLTable::MasterDisabled() { CancelRange(); }

void TVXLTable::CheckMasterRange() {
  if (!MasterLink_->Active() || MasterLink_->Fields().empty()) return;
  SetLinkRanges(MasterLink_->Fields());
  // Does not go to the first record as ApplyRange would; SetIndex, for one, resyncs the rows
  // itself afterwards.
  ApplyRangeInternal();
}

void TVXLTable::DoOnNewRecord() {
  if (MasterLink_->Active() && !MasterLink_->Fields().empty()) {
    const std::vector<TVXLField*>& M = MasterLink_->Fields();
    // Copies the master values into the leading index fields in the same order as SetLinkRanges,
    // so a new record falls inside the master's range. This precedes the base call, which
    // therefore sees them filled in.
    for (size_t I = 0; I < M.size(); ++I) GetIndexField(static_cast<int32_t>(I)).Assign(*M[I]);
  }
  TVXLDBDataSet::DoOnNewRecord();
}

void TVXLTable::GetDetailLinkFields(std::vector<TVXLField*>& MasterFields, std::vector<TVXLField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
  TVXLDataSource* S = MasterSource();
  if (!S || !S->DataSet() || MasterLink_->FieldNames().empty()) return;
  MasterFields = S->DataSet()->GetFieldList(MasterLink_->FieldNames());
  UpdateIndexDefs();
  const TVXLIndexDef* D = nullptr;
  if (!IndexName().empty())
    D = IndexDefs_.Find(IndexName());
  else if (!IndexFieldNames().empty())
    D = IndexDefs_.GetIndexForFields(IndexFieldNames(), false);
  // The primary key also serves when a named index was not found. With no index at all,
  // DetailFields stays empty.
  for (int32_t I = 0; !D && I < IndexDefs_.Count(); ++I)
    if (IndexDefs_.Item(I).Options & ixPrimary) D = &IndexDefs_.Item(I);
  if (D) DetailFields = GetFieldList(D->Fields);
}

// ---- provider support

void TVXLTable::PSSetCommandText(const std::string& Text) {
  if (!Text.empty()) SetTableName(Text);
}

std::string TVXLTable::PSGetKeyFields() {
  UpdateIndexDefs();
  for (int32_t I = 0; I < IndexDefs_.Count(); ++I) {
    const TVXLIndexDef& D = IndexDefs_.Item(I);
    // Takes the first match in definition order, so a unique index listed before the primary key
    // wins if all its fields are present.
    if (!(D.Options & (ixUnique | ixPrimary))) continue;
    bool All = true;
    for (const std::string& N : SplitFieldNames(D.Fields)) All = All && FindField(N);
    if (All) return D.Fields;
  }
  return "";
}

bool TVXLTable::HasFields(const std::string& Names) {
  const std::vector<std::string> List = SplitFieldNames(Names);
  for (const std::string& N : List)
    if (!FindField(N) && !(Fields().Count() == 0 && FieldDefs().Find(N))) return false;
  return !List.empty();
}

std::unique_ptr<TVXLIndexDef> TVXLTable::PSGetDefaultOrder() {
  UpdateIndexDefs();
  const TVXLIndexDef* D = nullptr;
  if (!IndexName().empty())
    D = IndexDefs_.Find(IndexName());
  else if (!IndexFieldNames().empty())
    D = &IndexDefs_.FindIndexForFields(IndexFieldNames());
  if (D && !HasFields(D->Fields)) D = nullptr;
  // All primary keys are tried before any unique index, so a primary key listed second still beats
  // a unique index listed first. The !D test ends the search once one is found.
  for (TVXLIndexOptions Kind : {ixPrimary, ixUnique})
    for (int32_t I = 0; !D && I < IndexDefs_.Count(); ++I)
      if ((IndexDefs_.Item(I).Options & Kind) && HasFields(IndexDefs_.Item(I).Fields)) D = &IndexDefs_.Item(I);
  // Returned as a copy because IndexDefs_ is cleared and refilled when the definitions are read
  // again.
  return D ? std::make_unique<TVXLIndexDef>(*D) : nullptr;
}

TVXLIndexDefs TVXLTable::PSGetIndexDefs(TVXLIndexOptions Types) {
  UpdateIndexDefs();
  return SelectIndexDefs(IndexDefs_, Types);
}

// ---- filter state

void TVXLTable::SetSavedMasterSource(TVXLDataSource* Source) {
  if (Source == SavedLink_.MasterSource) return;
  // A source freed while saved is forgotten (Notification).
  if (SavedLink_.MasterSource) RemoveFreeNotification(SavedLink_.MasterSource);
  SavedLink_.MasterSource = Source;
  if (Source) FreeNotification(Source);
}

void TVXLTable::Notification(TVXLComponent* Component, TVXLOperation Operation) {
  TVXLDBDataSet::Notification(Component, Operation);
  // Cleared directly rather than through SetSavedMasterSource, which would call
  // RemoveFreeNotification on a component already being removed.
  if (Operation == TVXLOperation::opRemove && Component == SavedLink_.MasterSource) SavedLink_.MasterSource = nullptr;
}

void TVXLTable::SaveFilterState() {
  TVXLDBDataSet::SaveFilterState();
  SavedLink_.Saved = true;
  SavedLink_.MasterFields = MasterLink_->FieldNames();
  SetSavedMasterSource(MasterLink_->DataSource());
  // A closed table has no key buffers; this keeps RestoreFilterState from copying back keys that
  // were not saved.
  SavedLink_.KeysSaved = !KeyBuffers_.empty();
  SavedLink_.RangeActive = false;
  if (SavedLink_.KeysSaved) {
    for (int32_t K = 0; K < KeyBufferCount; ++K) CopyKeyBuffer(K, K + KeyBufferCount);
    QuietComponentCall([&] { SavedLink_.RangeActive = Handle()->IsRangeActive(); });
  }
}

void TVXLTable::ClearFilterState() {
  if (Active()) CheckBrowseMode();
  TVXLDBDataSet::ClearFilterState();
  // Leaving the master cancels the range it set (MasterDisabled).
  MasterLink_->SetDataSource(nullptr);
  MasterLink_->SetFieldNames("");
  if (KeyBuffers_.empty()) return;
  // Also covers a range set without a master, which unlinking does not cancel.
  CancelRangeInternal();
  // Clears the six working buffers but not their save copies, which RestoreFilterState still
  // needs.
  for (int32_t K = 0; K < KeyBufferCount; ++K) ClearKeyBuffer(K);
  Resync(false, false);
}

void TVXLTable::RestoreFilterState() {
  if (!SavedLink_.Saved) {
    TVXLDBDataSet::RestoreFilterState();
    return;
  }
  if (Active()) CheckBrowseMode();
  TVXLDBDataSet::RestoreFilterState();
  // A saved state is used once; another restore without a new save reaches only the base class.
  SavedLink_.Saved = false;
  // The fields first: the source going active applies the master's range.
  MasterLink_->SetFieldNames(SavedLink_.MasterFields);
  TVXLDataSource* Source = SavedLink_.MasterSource;
  // Drops the saved reference and its free notification; the local Source keeps the pointer for
  // the link below.
  SetSavedMasterSource(nullptr);
  MasterLink_->SetDataSource(Source);
  if (KeyBuffers_.empty() || !SavedLink_.KeysSaved) return;
  // Follows the relinking because that can write the master's keys into the range buffers; the
  // saved keys must win.
  for (int32_t K = 0; K < KeyBufferCount; ++K) CopyKeyBuffer(K + KeyBufferCount, K);
  QuietComponentCall([&] {
    if (SavedLink_.RangeActive)
      SetCursorRange(kbCurRangeStart, kbCurRangeEnd);
    else if (Handle()->IsRangeActive())
      Handle()->CancelRange();
  });
  CursorPosChanged();
  Resync(false, false);
}

void TVXLTable::ApplyParamsToKey(const TVXLParams& Params) {
  for (int32_t I = 0; I < Params.Count(); ++I) {
    const TVXLParam& P = Params.Item(I);
    // An unnamed parameter goes by its position in the whole list: the one at I = 1 sets index
    // field 1 even when the first is named.
    TVXLField& F = P.Name.empty() ? GetIndexField(I) : FieldByName(P.Name);
    F.SetAsVariant(P.Value);
  }
}

void TVXLTable::PSSetParams(const TVXLParams& Params) {
  if (Params.Count() == 0) {
    if (Active()) CancelRange();
  } else {
    // The key buffers exist only while the table is open, so opening has to come before the range
    // is edited.
    Open();
    SetRangeStart();
    ApplyParamsToKey(Params);
    Post();
    SetRangeEnd();
    // The same values go into both keys, so the range holds the records equal to the parameters.
    // The field count stays at the 0 left by clearing, meaning all index fields.
    ApplyParamsToKey(Params);
    Post();
    ApplyRange();
  }
  PSReset();
}

}  // namespace vxl
