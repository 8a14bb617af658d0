/*
 * Presents an engine cursor as a dataset with record buffers, fields, filters, BLOB streams and
 * searches, and ties it to a database. A record buffer holds a slot number, calculated fields,
 * record info and a bookmark; the column values live in the cursor row of that slot. GetRecord
 * fills buffers, and bookmarks bring the cursor back to a buffer's row. PendingFirst_ and
 * PendingLast_ tell the next read that the row under the cursor is still unread; seeks clear them.
 * TVXLDBDataSet opens its database with its first use flag and releases it with its last.
 */
#include "components/vxldataset.h"

#include <algorithm>
#include <cstring>

#include "components/vxlcompcalls.h"
#include "components/vxldatabasecomp.h"
#include "components/vxlengine.h"
#include "components/vxlquerycomp.h"
#include "components/vxlsessioncomp.h"
#include "foundation/vxlstring.h"
#include "model/vxlrow.h"
#include "sql/vxldatatype.h"

namespace vxl {

using enum TVXLDataSetState;
using enum TVXLGetMode;
using enum TVXLGetResult;
using enum TVXLBookmarkFlag;
using enum TVXLDataEvent;

namespace {

// Copied bytewise because the numbers in a record buffer can lie at odd offsets, such as a row ID
// behind a bookmark's values.
int32_t ReadInt32(const uint8_t* P) {
  int32_t V;
  std::memcpy(&V, P, 4);
  return V;
}

void WriteInt32(uint8_t* P, int32_t V) { std::memcpy(P, &V, 4); }

// The states in which SetFieldData accepts a write. dsCalcFields passes here, but SetFieldData
// then limits it to calculated fields.
bool WriteState(TVXLDataSetState S) {
  return S == dsEdit || S == dsInsert || S == dsSetKey || S == dsCalcFields || S == dsFilter || S == dsNewValue ||
         S == dsInternalCalc;
}

}  // namespace

// ---------------------------------------------------------------- TVXLDataSet

TVXLDataSet::TVXLDataSet(TVXLComponent* Owner) : TVXLBaseDataSet(Owner) {}

TVXLDataSet::~TVXLDataSet() {
  BeginDestroy();
  try {
    Close();
  } catch (...) {
    // Whatever failed, the cursor is gone (CloseCursor frees it).
  }
  if (UpdateObject_) RemoveFreeNotification(UpdateObject_);
}

void TVXLDataSet::Notification(TVXLComponent* Component, TVXLOperation Operation) {
  TVXLBaseDataSet::Notification(Component, Operation);
  // The object is being freed, so the pointer is dropped without calling back into it.
  if (Operation == TVXLOperation::opRemove && Component == UpdateObject_) UpdateObject_ = nullptr;
}

void TVXLDataSet::SetUpdateObject(TVXLDataSetUpdateObject* Value) {
  if (Value == UpdateObject_) return;
  // The link has two ends, and each end's setter calls the other. Clearing UpdateObject_ before
  // telling the old object makes the nested call find nothing left to do, which ends the
  // recursion.
  if (UpdateObject_) {
    TVXLDataSetUpdateObject* Old = UpdateObject_;
    UpdateObject_ = nullptr;
    RemoveFreeNotification(Old);
    if (Old->GetDataSet() == this) Old->SetDataSet(nullptr);
  }
  if (Value) {
    // An update object serves one dataset at a time, so it is taken from its previous dataset
    // before it is linked here.
    if (TVXLDataSet* Other = Value->GetDataSet(); Other && Other != this) Other->SetUpdateObject(nullptr);
    UpdateObject_ = Value;
    FreeNotification(Value);
    if (Value->GetDataSet() != this) Value->SetDataSet(this);
  }
}

void TVXLDataSet::SetBlockReadSize(int32_t Value) {
  if (Value <= 0) return;
  // Kept even while closed: InternalOpen hands it to the new cursor.
  RowFetchCount_ = Value;
  if (Handle_) Handle_->SetRowsPerFetch(Value);
}

// ---- row slots

int32_t TVXLDataSet::AllocRowSlot() {
  // A freed slot is reused before the list grows, and entries are not erased while open, so the
  // slot number stored in a buffer stays valid. The reused row still holds its former values until
  // it is read or initialized again. When the list is full at 0 rows room is made for 16, at 16
  // rows for 32.
  for (size_t I = 0; I < SlotUsed_.size(); ++I)
    if (!SlotUsed_[I]) {
      SlotUsed_[I] = true;
      return static_cast<int32_t>(I);
    }
  // Grown by 16 at a time, so that a window rarely reallocates.
  if (RowSlots_.size() == RowSlots_.capacity()) RowSlots_.reserve((RowSlots_.size() / 16 + 1) * 16);
  RowSlots_.push_back(Handle_->CreateRow());
  SlotUsed_.push_back(true);
  return static_cast<int32_t>(RowSlots_.size() - 1);
}

void TVXLDataSet::FreeRowSlot(int32_t Slot) {
  // The row object stays in its slot for reuse. The range test matters for a buffer released after
  // InternalClose has emptied the lists: its number then no longer names a slot.
  if (Slot >= 0 && static_cast<size_t>(Slot) < SlotUsed_.size()) SlotUsed_[static_cast<size_t>(Slot)] = false;
}

int32_t TVXLDataSet::SlotOf(const uint8_t* Buffer) { return ReadInt32(Buffer); }

TVXLCursorRow& TVXLDataSet::BufferRow(const uint8_t* Buffer) const { return SlotRow(SlotOf(Buffer)); }

// RecordBufferSize_ must have been set by ComputeLayout. The buffer starts zeroed, so calculated
// fields read as null, and its first four bytes tie it to a row slot of its own until
// FreeRecordBuffer.
uint8_t* TVXLDataSet::AllocRecordBuffer() {
  auto* B = new uint8_t[static_cast<size_t>(RecordBufferSize_)]();
  WriteInt32(B, AllocRowSlot());
  return B;
}

void TVXLDataSet::FreeRecordBuffer(uint8_t*& Buffer) {
  if (!Buffer) return;
  FreeRowSlot(SlotOf(Buffer));
  delete[] Buffer;
  Buffer = nullptr;
}

void TVXLDataSet::RebuildSlotBookmarks() {
  for (auto& R : RowSlots_) R->BuildBookmark();
}

// ---- layout and bookmarks

int32_t TVXLDataSet::BookmarkStep(TVXLColumn& Column) const {
  // The bytes one column takes in a bookmark: a null flag and then the data. A field size of 21
  // gives 22 for SubTypeChar or SubTypeGUID, 20 for other character columns and 21 for other
  // types. ComputeLayout, EncodeBookmark and DecodeBookmark all step by this and must agree.
  int32_t Step = Column.GetFieldSize();
  if (Column.DataType() == DataTypeCharacter) {
    if (Column.SubType() == SubTypeChar || Column.SubType() == SubTypeGUID)
      ++Step;
    else
      --Step;
  }
  return Step;
}

// Two sets are needed because CompareBookmarks decodes both its bookmarks at once; the other
// methods use the first.
void TVXLDataSet::CreateBookmarkValues() {
  BookmarkValuesA_ = std::make_unique<TVXLContainedBookmarkValues>(*Handle_);
  BookmarkValuesB_ = std::make_unique<TVXLContainedBookmarkValues>(*Handle_);
}

void TVXLDataSet::ComputeLayout() {
  // Sets the buffer layout: 4 bytes of slot number, the calculated fields, a 4-byte sequence
  // number, a flag byte, then the bookmark. With 10 bytes of calculated fields, one bookmark
  // column of 5 bytes and a row ID, the bookmark takes 9 bytes, the info starts at 14, the
  // bookmark at 19, and the buffer is 28 bytes long.
  int32_t Size = 0;
  TVXLBookmarkColumns& Columns = Handle_->BookmarkColumns();
  for (int32_t I = 0; I < Columns.Count(); ++I) Size += BookmarkStep(*Columns.GetItem(I)->GetColumn());
  if (Handle_->BookmarkHasRowID()) Size += 4;
  BookmarkSize_ = Size;
  InfoOffset_ = CalcFieldsSize() + 4;
  BookmarkOffset_ = InfoOffset_ + 5;
  RecordBufferSize_ = BookmarkOffset_ + BookmarkSize_;
}

void TVXLDataSet::EncodeBookmark(TVXLCursorRow& Row, uint8_t* Out) {
  TVXLBookmarkColumns& Columns = Handle_->BookmarkColumns();
  TVXLBookmarkValues& Values = Row.BookmarkValues();
  int32_t Offset = 0;
  for (int32_t I = 0; I < Columns.Count(); ++I) {
    const int32_t Step = BookmarkStep(*Columns.GetItem(I)->GetColumn());
    // Buffers are refilled for other rows, so the whole step is cleared first; no bytes of an
    // earlier, longer value remain behind a shorter one.
    std::memset(Out + Offset, 0, static_cast<size_t>(Step));
    TVXLValue* V = Values.GetValue(I);
    // A flag of 1 means null here. In the calculated area it is the other way round: there 0 means
    // null.
    if (!V || V->GetIsNull())
      Out[Offset] = 1;
    else
      V->GetFieldData(Out + Offset + 1, Step - 1, false);
    Offset += Step;
  }
  if (Handle_->BookmarkHasRowID()) WriteInt32(Out + Offset, Values.GetRowID());
}

bool TVXLDataSet::DecodeBookmark(const uint8_t* Data, size_t Size, TVXLContainedBookmarkValues& Values) {
  // A bookmark made under a layout of another size is refused rather than read at wrong offsets.
  // With a zero bookmark size nothing can be decoded, so even an empty bookmark fails.
  if (!Data || Size != static_cast<size_t>(BookmarkSize_) || BookmarkSize_ == 0) return false;
  TVXLBookmarkColumns& Columns = Handle_->BookmarkColumns();
  int32_t Offset = 0;
  for (int32_t I = 0; I < Columns.Count(); ++I) {
    const int32_t Step = BookmarkStep(*Columns.GetItem(I)->GetColumn());
    TVXLValue* V = Values.GetValue(I);
    if (!V) return false;
    if (Data[Offset] != 0)
      V->SetNull(true);
    else
      V->SetFieldData(Data + Offset + 1, Step - 1, false);
    Offset += Step;
  }
  Values.RowID = Handle_->BookmarkHasRowID() ? ReadInt32(Data + Offset) : 0;
  return true;
}

void TVXLDataSet::GetBookmarkData(uint8_t* Buffer, TVXLBookmark& Data) {
  Data.assign(Buffer + BookmarkOffset_, Buffer + BookmarkOffset_ + BookmarkSize_);
}

void TVXLDataSet::SetBookmarkData(uint8_t* Buffer, const TVXLBookmark& Data) {
  // Data of any other size is ignored and the buffer keeps the bookmark it had.
  if (Data.size() == static_cast<size_t>(BookmarkSize_))
    std::memcpy(Buffer + BookmarkOffset_, Data.data(), Data.size());
}

TVXLBookmarkFlag TVXLDataSet::GetBookmarkFlag(uint8_t* Buffer) {
  return static_cast<TVXLBookmarkFlag>(Buffer[InfoOffset_ + 4]);
}

void TVXLDataSet::SetBookmarkFlag(uint8_t* Buffer, TVXLBookmarkFlag Value) {
  Buffer[InfoOffset_ + 4] = static_cast<uint8_t>(Value);
}

void TVXLDataSet::InternalGotoBookmark(const TVXLBookmark& Bookmark) {
  // Decoding comes before CursorMoved, so a bad bookmark raises with the cursor and the pending
  // flags untouched.
  if (!DecodeBookmark(Bookmark.data(), Bookmark.size(), *BookmarkValuesA_)) DatabaseError("Invalid bookmark");
  CursorMoved();
  QuietComponentCall([&] { Handle_->SetToBookmark(*BookmarkValuesA_); });
}

void TVXLDataSet::InternalSetToRecord(uint8_t* Buffer) {
  if (!DecodeBookmark(Buffer + BookmarkOffset_, static_cast<size_t>(BookmarkSize_), *BookmarkValuesA_))
    DatabaseError("Invalid bookmark");
  CursorMoved();
  QuietComponentCall([&] { Handle_->SetToBookmark(*BookmarkValuesA_); });
}

bool TVXLDataSet::BookmarkValid(const TVXLBookmark& Bookmark) {
  if (!Handle_) return false;
  // The test is a real seek: a valid bookmark leaves the cursor on its row, so the framework is
  // told first that the position no longer matches the active record. A seek that is aborted
  // leaves Result False.
  CursorPosChanged();
  if (!DecodeBookmark(Bookmark.data(), Bookmark.size(), *BookmarkValuesA_)) return false;
  bool Result = false;
  CursorMoved();
  QuietComponentCall([&] { Result = Handle_->SetToBookmark(*BookmarkValuesA_); });
  return Result;
}

int32_t TVXLDataSet::CompareBookmarks(const TVXLBookmark& B1, const TVXLBookmark& B2) {
  // An empty bookmark sorts after every real one, and two empty ones are equal.
  if (B1.empty() && B2.empty()) return 0;
  if (B1.empty()) return 1;
  if (B2.empty()) return -1;
  if (!Handle_ || !DecodeBookmark(B1.data(), B1.size(), *BookmarkValuesA_) ||
      !DecodeBookmark(B2.data(), B2.size(), *BookmarkValuesB_))
    DatabaseError("Invalid bookmark");
  const int32_t R = BookmarkValuesA_->Compare(*BookmarkValuesB_, 0, false);
  // The key values decide first. On a tie the row ID does, when bookmarks carry one: equal keys
  // with row IDs 7 and 9 give -1.
  if (R != 0 || !Handle_->BookmarkHasRowID()) return R < 0 ? -1 : R > 0 ? 1 : 0;
  const int32_t A = BookmarkValuesA_->RowID, B = BookmarkValuesB_->RowID;
  return A < B ? -1 : A > B ? 1 : 0;
}

// ---- open and close

void TVXLDataSet::OpenCursor(bool InfoQuery) {
  if (!Handle_) {
    // A handle given in advance is used once and then belongs to Handle_; a later open has to
    // create its own. The cursor must exist before the inherited open, because InternalOpen works
    // on it throughout.
    TVXLCursor* C = GivenHandle ? GivenHandle.release() : CreateHandle();
    if (!C) DatabaseError("Error creating table handle");
    Handle_.reset(C);
  }
  TVXLBaseDataSet::OpenCursor(InfoQuery);
}

void TVXLDataSet::CloseCursor() {
  std::exception_ptr Failure;
  try {
    TVXLBaseDataSet::CloseCursor();
  } catch (...) {
    Failure = std::current_exception();
  }
  // The cursor is freed even when the inherited close fails; that error is raised afterwards.
  DestroyHandle();
  if (Failure) std::rethrow_exception(Failure);
}

void TVXLDataSet::DestroyHandle() {
  // Bookmark values and rows were made from the cursor, so they are released before it.
  BookmarkValuesA_.reset();
  BookmarkValuesB_.reset();
  RowSlots_.clear();
  SlotUsed_.clear();
  Handle_.reset();
}

void TVXLDataSet::InternalInitFieldDefs() {
  FieldDefs().Clear();
  if (Handle_) FieldDefsFromCursor(*Handle_);
}

void TVXLDataSet::FieldDefsFromCursor(TVXLCursor& Cursor) {
  FieldDefs().Clear();
  BlobValueIndexes_.clear();
  // These are positions among the source columns, the same ones the row values use; ReadCurrentRow
  // needs them to drop old BLOB data.
  for (int32_t I = 0; I < Cursor.Columns().Count(); ++I)
    if (Cursor.Columns().GetItem(I)->DataType() == DataTypeLargeObject) BlobValueIndexes_.push_back(I);
  TVXLCursorColumns& Columns = Cursor.CursorColumns();
  ValueIndexes_.assign(static_cast<size_t>(Columns.Count()), -1);
  for (int32_t I = 0; I < Columns.Count(); ++I) {
    TVXLCursorColumn* CC = Columns.GetColumn(I);
    TVXLColumn* C = CC->GetSourceColumn();
    // Recorded for hidden columns too, because field numbers count them. With columns A, hidden B
    // and C, C gets field number 3, and ValueIndex reads entry 2 to find its value in the row.
    ValueIndexes_[static_cast<size_t>(I)] = C->Index();
    if (CC->Hidden()) continue;
    TVXLFieldDef D;
    D.Name = CC->Name();
    D.FieldNo = I + 1;
    D.DataType = FieldTypeOf(C->DataType(), C->SubType(), C->Identity());
    switch (C->DataType()) {
      case DataTypeCharacter: D.Size = C->Length(); break;
      case DataTypeBytes: D.Size = C->Length(); break;
      case DataTypeDecimal: D.Size = C->Scale(); break;
      default: D.Size = 0; break;
    }
    // Any one of these, on the source column or on the cursor's column, makes the field read-only.
    if (C->ReadOnly() || C->Generated() || C->Computed() || CC->ReadOnly()) D.Attributes |= faReadonly;
    D.EngineType = C->DataType();
    D.EngineSubType = C->SubType();
    D.EngineScale = C->Scale();
    FieldDefs().Add(std::move(D));
  }
}

void TVXLDataSet::SetFieldOrigins() {
  if (!Handle_) return;
  for (int32_t I = 0; I < Fields().Count(); ++I) {
    TVXLField& F = Fields().Item(I);
    // Fields without a cursor column, such as calculated ones, have no origin to take.
    if (F.FieldNo() < 1 || F.FieldNo() > Handle_->CursorColumns().Count()) continue;
    F.Origin = Handle_->CursorColumns().GetColumn(F.FieldNo() - 1)->GetSourceColumn()->Origin();
  }
}

void TVXLDataSet::AllocWorkBuffers() {
  // These go through the same allocator as record buffers, so each also owns a row slot. The first
  // holds the row being filtered, the second the values before an edit, the third a looked-up row
  // or the neighbour of a deleted one.
  FilterBuffer_ = AllocRecordBuffer();
  OldValueBuffer_ = AllocRecordBuffer();
  LookupBuffer_ = AllocRecordBuffer();
}

void TVXLDataSet::FreeWorkBuffers() {
  FreeRecordBuffer(FilterBuffer_);
  FreeRecordBuffer(OldValueBuffer_);
  FreeRecordBuffer(LookupBuffer_);
}

void TVXLDataSet::InternalOpen() {
  // The framework's checks (fields, bindings) raise as they are; the
  // engine's abort closes the dataset again and stops the open silently.
  const bool Completed = QuietComponentCall([&] {
    CreateBookmarkValues();
    CanModifyFlag_ = !Handle_->ReadOnly();
    FieldDefs().Updated = false;
    InternalInitFieldDefs();
    FieldDefs().Updated = true;
    if (Fields().Count() == 0) CreateFields();
    BindFields(true);
    SetFieldOrigins();
    // The order from here on matters: buffers are sized by the layout, the filter callback points
    // at the row of FilterBuffer_, and filters have to be active before First so that it lands on
    // a row that passes them.
    ComputeLayout();
    AllocWorkBuffers();
    Handle_->SetRowsPerFetch(RowFetchCount_);
    AfterOpenHook();
    if (Filtered()) ActivateFilters();
    Handle_->First();
    // The cursor already stands on its first row, so the first gmNext must return that row instead
    // of stepping past it.
    PendingFirst_ = true;
    PendingLast_ = false;
  });
  if (!Completed) SilentAbort();
}

void TVXLDataSet::InternalClose() {
  std::exception_ptr Failure;
  try {
    if (Handle_) {
      // The filters are detached while FilterBuffer_ still exists, because the cursor's FilterRow
      // points at its row. From here each step runs whatever failed before, and the first error is
      // raised at the end.
      DeactivateFilters();
      SetActiveFilter(nullptr);
    }
  } catch (...) {
    Failure = std::current_exception();
  }
  FilterObject_ = nullptr;
  try {
    BeforeCloseHook();
  } catch (...) {
    if (!Failure) Failure = std::current_exception();
  }
  FreeWorkBuffers();
  BindFields(false);
  DestroyFields();
  CanModifyFlag_ = false;
  RowSlots_.clear();
  SlotUsed_.clear();
  if (Failure) std::rethrow_exception(Failure);
}

// ---- records

void TVXLDataSet::ReadCurrentRow(TVXLCursorRow& Row, bool Lock) {
  // A row object is reused for other rows: BLOB data loaded for the row it
  // held before must not show through.
  for (int32_t I : BlobValueIndexes_)
    if (auto* V = dynamic_cast<TVXLRowValue*>(Row.RowValues().GetValue(I))) V->ReleaseBlob();
  // InternalEdit asks for the lock; the plain reads in this code pass False.
  Handle_->GetCurrentRow(Row, Lock);
}

void TVXLDataSet::FillBuffer(uint8_t* Buffer) {
  TVXLCursorRow& Row = BufferRow(Buffer);
  ReadCurrentRow(Row, false);
  // The row is read before this, since both the calculated fields and the bookmark are derived
  // from it. The number and flag are reset because the buffer may have held another record.
  WriteInt32(Buffer + InfoOffset_, 0);
  SetBookmarkFlag(Buffer, bfCurrent);
  GetCalcFields(Buffer);
  EncodeBookmark(Row, Buffer + BookmarkOffset_);
}

namespace {
// The row read is gone: deleted, or no longer visible, since it was read.
bool IsRowGoneError(const EVXLException& E) { return E.ErrorCode() == 1007 || E.ErrorCode() == 1010; }
}  // namespace

// Reads the current, next or prior row into Buffer and reports the start or end of the data
// instead when there is none. It relies on Bof and Eof meaning that a move ran off the data, and
// on the pending flags for a row that is under the cursor but not read yet.
TVXLGetResult TVXLDataSet::GetRecord(uint8_t* Buffer, TVXLGetMode GetMode, bool DoCheck) {
  // A cursor that went to its first (last) row stands on it, flagged Bof
  // (Eof) or not: after a filtered First the flag is clear. Either way the
  // row under it is the next (prior) one to read.
  const bool AtFirst = PendingFirst_, AtLast = PendingLast_;
  // The flags count for one read, whether it succeeds or not.
  PendingFirst_ = PendingLast_ = false;
  try {
    TVXLCursor& C = *Handle_;
    const bool Bof = C.Bof() || (AtFirst && !C.Eof());
    const bool Eof = C.Eof() || (AtLast && !C.Bof());
    switch (GetMode) {
      case gmCurrent:
        // With both flags set the cursor has no rows, and the answer is grError rather than either
        // end.
        if (!C.Bof() && !C.Eof()) {
          FillBuffer(Buffer);
          return grOK;
        }
        if (C.Bof() && !C.Eof()) return grBOF;
        if (C.Eof() && !C.Bof()) return grEOF;
        return grError;
      case gmNext:
        // The row under the cursor has not been read yet, so it is read without moving. Stepping
        // off and back then clears the Bof flag, or the next gmNext would return the same row
        // again. Over rows 1 to 3 this reads 1, goes to 2 and back to 1, so the next call moves on
        // to 2. With a single row the step runs into Eof and the bookmark brings the cursor back.
        if (Bof && !C.Eof()) {
          FillBuffer(Buffer);
          C.Next();
          if (!C.Eof())
            C.Prior();
          else
            C.SetToBookmark(BufferRow(Buffer).BookmarkValues());
          return grOK;
        }
        // An empty cursor, flagged both Bof and Eof, also ends up here.
        if (C.Eof()) return grEOF;
        C.Next();
        if (C.Eof()) return grEOF;
        FillBuffer(Buffer);
        return grOK;
      case gmPrior:
        // The same at the other end: over rows 1 to 3 after Last, this call reads 3 and the next
        // one 2.
        if (Eof && !C.Bof()) {
          FillBuffer(Buffer);
          C.Prior();
          if (!C.Bof())
            C.Next();
          else
            C.SetToBookmark(BufferRow(Buffer).BookmarkValues());
          return grOK;
        }
        if (C.Bof()) return grBOF;
        C.Prior();
        if (C.Bof()) return grBOF;
        FillBuffer(Buffer);
        return grOK;
    }
    return grError;
  } catch (const EVXLException& E) {
    // An unchecked read (the dataset looking for a record to stand on after
    // a move, a refresh or a post) passes over a row that another session
    // deleted or hid since it was read, as the framework expects of it.
    if (!DoCheck && IsRowGoneError(E)) return grError;
    // The bare throw raises the exception being handled again, inside the call wrapper, so it is
    // treated like a failure of any other engine call.
    AbortComponentCall([] { throw; });
    return grError;
  } catch (...) {
    // Any other failure is not the end of the data, nor a missing row: taken
    // for one, it would leave the dataset empty, or on another row than the
    // one a Locate, a Refresh or a Post reported.
    AbortComponentCall([] { throw; });
    return grError;
  }
}

int32_t TVXLDataSet::GetNextRecords() {
  if (!Handle_) return TVXLBaseDataSet::GetNextRecords();
  const int32_t Saved = Handle_->RowsPerFetch();
  // Fetches enough rows at once to fill the window: with 25 buffers and a fetch count of 1, 25
  // rows per fetch. The cursor's own setting returns on both the normal and the failing path.
  Handle_->SetRowsPerFetch(std::max(BufferCount(), RowFetchCount_));
  int32_t N = 0;
  try {
    N = TVXLBaseDataSet::GetNextRecords();
  } catch (...) {
    Handle_->SetRowsPerFetch(Saved);
    throw;
  }
  Handle_->SetRowsPerFetch(Saved);
  return N;
}

int32_t TVXLDataSet::GetPriorRecords() {
  if (!Handle_) return TVXLBaseDataSet::GetPriorRecords();
  const int32_t Saved = Handle_->RowsPerFetch();
  // As in GetNextRecords, the larger fetch applies to this one refill.
  Handle_->SetRowsPerFetch(std::max(BufferCount(), RowFetchCount_));
  int32_t N = 0;
  try {
    N = TVXLBaseDataSet::GetPriorRecords();
  } catch (...) {
    Handle_->SetRowsPerFetch(Saved);
    throw;
  }
  Handle_->SetRowsPerFetch(Saved);
  return N;
}

void TVXLDataSet::InternalFirst() {
  PendingLast_ = false;
  QuietComponentCall([&] { Handle_->First(); });
  // Set after the move, so the next gmNext returns the row First went to.
  PendingFirst_ = true;
}

void TVXLDataSet::InternalLast() {
  PendingFirst_ = false;
  QuietComponentCall([&] { Handle_->Last(); });
  PendingLast_ = true;
}

// Called before a seek or an edit. A pending flag left set would make the next GetRecord return
// the row under the cursor as unread instead of moving on from it.
void TVXLDataSet::CursorMoved() { PendingFirst_ = PendingLast_ = false; }

void TVXLDataSet::InternalInitRecord(uint8_t* Buffer) {
  AbortComponentCall([&] { Handle_->InitializeRow(BufferRow(Buffer)); });
}

void TVXLDataSet::InitRecord(uint8_t* Buffer) {
  TVXLBaseDataSet::InitRecord(Buffer);
  WriteInt32(Buffer + InfoOffset_, 0);
  // Marks the buffer as having no stored row behind it: GetCurrentRecord refuses such a record and
  // DoOnNewRecord does not copy from it.
  SetBookmarkFlag(Buffer, bfInserted);
}

void TVXLDataSet::ClearCalcFields(uint8_t* Buffer) {
  // Starts behind the slot number, which must survive or the buffer would lose its row.
  if (CalcFieldsSize() > 0) std::memset(Buffer + 4, 0, static_cast<size_t>(CalcFieldsSize()));
}

int32_t TVXLDataSet::GetRecordCount() {
  CheckActive();
  int32_t N = 0;
  AbortComponentCall([&] { N = Handle_->GetRowCount(); });
  return N;
}

int32_t TVXLDataSet::GetRecNo() {
  CheckActive();
  // While fields are being calculated, the record in question is the one in CalcBuffer, which need
  // not be the active one.
  uint8_t* B = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
  return B ? ReadInt32(B + InfoOffset_) : 0;
}

void TVXLDataSet::SetRecNo(int32_t Value) {
  CheckBrowseMode();
  // Asking for the number already shown does nothing, so no scroll events are raised.
  if (Value == GetRecNo()) return;
  DoBeforeScroll();
  CursorMoved();
  QuietComponentCall([&] { Handle_->SetToSequenceNo(Value); });
  Resync(false, false);
  DoAfterScroll();
}

uint8_t* TVXLDataSet::GetActiveRecordBuffer() {
  // The state decides which record field reads and writes reach, which is how filter handlers,
  // calculations and old values see their own row through the same field objects. An empty dataset
  // in browse state has no record, nor do the states not listed, dsSetKey among them.
  switch (State()) {
    case dsBrowse:
    case dsBlockRead: return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue: return Buffers_.empty() ? nullptr : Buffers_[static_cast<size_t>(ActiveRecord())];
    case dsCalcFields: return CalcBuffer();
    case dsFilter: return FilterBuffer_;
    case dsOldValue: return OldValueBuffer_;
    default: return nullptr;
  }
}

int32_t TVXLDataSet::ValueIndex(const TVXLField& Field) const {
  const int32_t N = Field.FieldNo();
  // Calculated fields have numbers below 1 and so get -1; so does a number beyond the cursor's
  // columns.
  if (N < 1 || static_cast<size_t>(N) > ValueIndexes_.size()) return -1;
  return ValueIndexes_[static_cast<size_t>(N - 1)];
}

TVXLValue* TVXLDataSet::GetFieldValue(TVXLField& Field) {
  uint8_t* B = GetActiveRecordBuffer();
  if (!B || Field.Calculated()) return nullptr;
  return BufferRow(B).RowValues().GetValue(ValueIndex(Field));
}

bool TVXLDataSet::GetFieldData(TVXLField& Field, void* Buffer) {
  if (Field.FieldNo() < 1) {
    // A key buffer has no calculated area.
    uint8_t* B = State() == dsSetKey ? nullptr : GetActiveRecordBuffer();
    if (!B) return false;
    // A calculated field lies behind the slot number at its own offset, as a flag byte followed by
    // the data. With a nil Buffer the call just tells whether there is a value.
    const uint8_t* P = B + 4 + Field.Offset();
    if (P[0] == 0) return false;
    if (Buffer) std::memcpy(Buffer, P + 1, static_cast<size_t>(Field.DataSize()));
    return true;
  }
  TVXLValue* V = GetFieldValue(Field);
  if (!V) return false;
  bool Result = false;
  AbortComponentCall([&] { Result = V->GetFieldData(Buffer, Field.DataSize(), true); });
  return Result;
}

void TVXLDataSet::SetFieldData(TVXLField& Field, const void* Buffer) {
  if (!WriteState(State())) DatabaseError("Table is not in edit or insert mode");
  if (Field.FieldNo() < 1) {
    uint8_t* B = State() == dsSetKey ? nullptr : GetActiveRecordBuffer();
    if (!B) return;
    uint8_t* P = B + 4 + Field.Offset();
    // A nil Buffer sets the field to null; the old data bytes stay but are not read while the flag
    // is 0.
    P[0] = Buffer ? 1 : 0;
    if (Buffer) std::memcpy(P + 1, Buffer, static_cast<size_t>(Field.DataSize()));
  } else {
    // An OnCalcFields handler may write calculated fields, not the stored columns of the row.
    if (State() == dsCalcFields) DatabaseError("Table is not in edit or insert mode");
    // Entering a search key or working on a filter row does not change the record, so a read-only
    // field accepts a value there.
    if (Field.ReadOnly && State() != dsSetKey && State() != dsFilter)
      DatabaseError("Field '" + Field.DisplayName() + "' cannot be modified");
    Field.Validate(Buffer);
    TVXLValue* V = GetFieldValue(Field);
    if (!V) return;
    AbortComponentCall([&] { V->SetFieldData(Buffer, Field.DataSize(), true); });
  }
  // Writes made while calculating, filtering or setting new values do not announce a field change;
  // edits, inserts and key entries do.
  if (State() != dsCalcFields && State() != dsFilter && State() != dsNewValue)
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(&Field));
}

// ---- editing

void TVXLDataSet::InternalEdit() {
  uint8_t* B = ActiveBuffer();
  // The row is read again under a lock, so the edit starts from what is stored now and not from
  // what the window showed.
  AbortComponentCall([&] { ReadCurrentRow(BufferRow(B), true); });
  BufferRow(OldValueBuffer_).Assign(BufferRow(B));
  // Everything but the first four bytes is copied. Those hold the slot number, and copying them
  // would make two buffers share one row and lose the slot OldValueBuffer_ owns.
  std::memcpy(OldValueBuffer_ + 4, B + 4, static_cast<size_t>(RecordBufferSize_ - 4));
}

void TVXLDataSet::InternalPost() {
  TVXLBaseDataSet::InternalPost();
  TVXLCursorRow& Row = BufferRow(Buffers_[static_cast<size_t>(ActiveRecord())]);
  AbortComponentCall([&] {
    // The state picks the write; in any other state nothing is written and the cursor is just
    // positioned on the row.
    if (State() == dsEdit)
      Handle_->UpdateRow(Row);
    else if (State() == dsInsert)
      Handle_->InsertRow(Row);
    // The cursor is set on the written row through its key in the active
    // order, so that the rows read next are its neighbours there.
    CursorMoved();
    Handle_->SetToBookmark(Row.BookmarkValues());
  });
}

void TVXLDataSet::InternalAddRecord(uint8_t* Buffer, bool /*Append*/) {
  // The cursor keeps its rows in index order: where the record was asked
  // for makes no difference.
  TVXLCursorRow& Row = BufferRow(Buffer);
  AbortComponentCall([&] {
    Handle_->InsertRow(Row);
    CursorMoved();
    Handle_->SetToBookmark(Row.BookmarkValues());
  });
}

bool TVXLDataSet::GetCurrentRecord(uint8_t* Buffer) {
  // A record being inserted is not flagged bfCurrent and has no stored row to read, so it is
  // refused.
  if (!Buffer || !Active() || RecordCount() == 0 || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
  UpdateCursorPos();
  bool Done = false;
  QuietComponentCall([&] {
    ReadCurrentRow(BufferRow(Buffer), false);
    // Reached when the read completes; an aborted read leaves the answer False.
    Done = true;
  });
  return Done;
}

void TVXLDataSet::InternalCancel() {
  // InternalEdit took a lock through the cursor, which CancelRow answers. A cancelled insert never
  // reached the cursor, so there is nothing to undo.
  if (State() != dsEdit) return;
  TVXLCursorRow& Row = BufferRow(ActiveBuffer());
  QuietComponentCall([&] { Handle_->CancelRow(Row); });
}

void TVXLDataSet::InternalDelete() {
  TVXLCursorRow& Row = BufferRow(ActiveBuffer());
  TVXLCursorRow& Neighbour = BufferRow(LookupBuffer_);
  AbortComponentCall([&] {
    // The record shown after a delete is the one that followed it, else
    // the last one: the cursor is set there explicitly, whatever position
    // its own delete leaves.
    CursorMoved();
    // Deleting row 2 of 3 reads row 3 into the lookup row, returns to 2, deletes it and goes to 3.
    // Deleting row 3 finds no next row and goes to the new last one, row 2.
    Handle_->Next();
    const bool HasNext = !Handle_->Eof();
    if (HasNext) ReadCurrentRow(Neighbour, false);
    Handle_->SetToBookmark(Row.BookmarkValues());
    Handle_->DeleteRow(Row);
    if (HasNext) {
      Handle_->SetToBookmark(Neighbour.BookmarkValues());
    } else {
      Handle_->Last();
      // The last row is under the cursor but unread; without the flag the next gmPrior would skip
      // it.
      PendingLast_ = true;
    }
  });
}

void TVXLDataSet::InternalRefresh() {
  CursorMoved();
  QuietComponentCall([&] { Handle_->Refresh(); });
}

void TVXLDataSet::DoBeforeClose() {
  // Closing throws away an unposted edit, insert or key entry; it does not post it.
  if (State() == dsEdit || State() == dsInsert || State() == dsSetKey) Cancel();
  TVXLBaseDataSet::DoBeforeClose();
}

void TVXLDataSet::DoOnNewRecord() {
  uint8_t* B = Buffers_[static_cast<size_t>(ActiveRecord())];
  uint8_t* Prior = nullptr;
  // The count includes the new record, so at least 2 are needed for there to be one to copy. A new
  // record at position 3 copies from 2, one at position 0 from 1.
  if (CopyOnAppend && RecordCount() > 1) {
    // The record the new one was inserted before (or after, when appended).
    const int32_t I = ActiveRecord() > 0 ? ActiveRecord() - 1 : ActiveRecord() + 1;
    if (I < RecordCount()) Prior = Buffers_[static_cast<size_t>(I)];
  }
  if (Prior && GetBookmarkFlag(Prior) == bfCurrent) {
    AbortComponentCall([&] {
      // The stored row is read again into the new buffer's own slot, replacing the initial values;
      // the copied record's buffer is left alone.
      InternalSetToRecord(Prior);
      CursorPosChanged();
      ReadCurrentRow(BufferRow(B), false);
    });
    BufferRow(OldValueBuffer_).Assign(BufferRow(B));
  } else {
    // Without a copy the old values are emptied, or they would still show the record edited last.
    BufferRow(OldValueBuffer_).Clear();
  }
  TVXLBaseDataSet::DoOnNewRecord();
}

bool TVXLDataSet::PSUpdateRecord(TVXLUpdateKind Kind) {
  if (!OnUpdateRecord) return false;
  // Starts at 0, so a handler that leaves it alone gives False, just as having no handler does.
  TVXLUpdateAction Action = 0;
  OnUpdateRecord(*this, Kind, Action);
  return Action == 4;
}

void TVXLDataSet::PSReset() {
  if (Handle_) QuietComponentCall([&] { Handle_->Refresh(); });
}

// ---- filters

TVXLFilter* TVXLDataSet::CreateFilter(const std::string& Text, TVXLFilterOptions Options) {
  return Handle_->CreateFilter(Text, (Options & foCaseInsensitive) != 0, (Options & foNoPartialCompare) != 0, true);
}

void TVXLDataSet::InstallFilterCallback() {
  if (!Handle_) return;
  if (OnFilterRecord()) {
    // The cursor puts the row it is testing here, and in dsFilter state GetActiveRecordBuffer
    // returns the same buffer, so the handler's field reads see that row. The pointer must be
    // cleared before the buffer is freed.
    Handle_->FilterRow = &BufferRow(FilterBuffer_);
    Handle_->OnFilterRow = [this](bool& Accept) { FilterRecordCallback(Accept); };
  } else {
    Handle_->OnFilterRow = nullptr;
    Handle_->FilterRow = nullptr;
  }
}

void TVXLDataSet::ActivateFilters() {
  FilterTime_ = 0;
  if (!Filter().empty()) {
    TVXLFilter* F = CreateFilter(Filter(), FilterOptions());
    // A filter object left from an earlier activation is dropped by this call, so repeated
    // activation does not pile them up.
    SetActiveFilter(F);
    FilterTime_ += Handle_->GetFilterTime();
  }
  InstallFilterCallback();
}

void TVXLDataSet::DeactivateFilters() {
  Handle_->OnFilterRow = nullptr;
  Handle_->FilterRow = nullptr;
  // The object is switched off but kept; the next SetActiveFilter with another one, or with nil,
  // drops it.
  if (FilterObject_) Handle_->DeactivateFilter(FilterObject_);
}

void TVXLDataSet::SetActiveFilter(TVXLFilter* Filter) {
  // While no filter applies, the object is merely remembered. FiltersTemporary_ counts as
  // applying, so FindRecord can filter a dataset whose Filtered is False.
  if (!Filtered() && !FiltersTemporary_) {
    if (FilterObject_ && FilterObject_ != Filter) Handle_->DropFilter(FilterObject_);
    FilterObject_ = Filter;
    return;
  }
  CursorPosChanged();
  if (FilterObject_ && FilterObject_ != Filter) Handle_->DropFilter(FilterObject_);
  FilterObject_ = Filter;
  if (Filter) Handle_->ActivateFilter(Filter);
}

void TVXLDataSet::SetFiltersActive(bool Value) {
  // Set before activation, because SetActiveFilter reads it to decide whether to activate the
  // object.
  FiltersTemporary_ = Value;
  if (Value)
    ActivateFilters();
  else
    DeactivateFilters();
}

void TVXLDataSet::FilterRecordCallback(bool& Accept) {
  // In this state field reads go to the filter row instead of the active record. The former state
  // is restored even when the handler throws.
  const TVXLDataSetState Saved = SetTempState(dsFilter);
  // A row passes unless the handler says otherwise.
  Accept = true;
  try {
    if (OnFilterRecord()) OnFilterRecord()(*this, Accept);
  } catch (...) {
    RestoreState(Saved);
    throw;
  }
  RestoreState(Saved);
}

void TVXLDataSet::SetFiltered(bool Value) {
  // While closed the value is just stored; InternalOpen activates the filters later.
  if (!Active()) {
    TVXLBaseDataSet::SetFiltered(Value);
    return;
  }
  CheckBrowseMode();
  if (Value == Filtered()) return;
  // Stored before the filters are activated, because SetActiveFilter looks at Filtered().
  TVXLBaseDataSet::SetFiltered(Value);
  QuietComponentCall([&] {
    if (Value)
      ActivateFilters();
    else
      DeactivateFilters();
  });
  First();
}

void TVXLDataSet::ChangeFilter(const std::string& Text, TVXLFilterOptions Options) {
  const bool Live = Active() && Filtered();
  if (Live) {
    CheckBrowseMode();
    if (Text != Filter() || Options != FilterOptions()) {
      QuietComponentCall([&] {
        // The new filter is built before the text is stored, so an error raised for a bad
        // expression leaves the old text, options and filter in place. Empty text gives nil, which
        // drops the current object.
        TVXLFilter* F = Text.empty() ? nullptr : CreateFilter(Text, Options);
        FilterTime_ = 0;
        SetActiveFilter(F);
        FilterTime_ = Handle_->GetFilterTime();
      });
    }
  }
  TVXLBaseDataSet::SetFilterText(Text);
  TVXLBaseDataSet::SetFilterOptions(Options);
  if (Live) First();
}

void TVXLDataSet::SetFilterText(const std::string& Value) { ChangeFilter(Value, FilterOptions()); }

void TVXLDataSet::SetFilterOptions(TVXLFilterOptions Value) { ChangeFilter(Filter(), Value); }

void TVXLDataSet::SetOnFilterRecord(TVXLFilterRecordEvent Value) {
  if (Active() && Filtered()) {
    CheckBrowseMode();
    TVXLBaseDataSet::SetOnFilterRecord(std::move(Value));
    InstallFilterCallback();
    First();
    return;
  }
  TVXLBaseDataSet::SetOnFilterRecord(std::move(Value));
}

void TVXLDataSet::SaveFilterState() {
  SavedFilter_ = {true, Filtered(), FiltersTemporary_, Filter(), FilterOptions(), FilterObject_, OnFilterRecord(),
                  FilterTime_};
}

void TVXLDataSet::ClearFilterState() {
  // Has to come before Filtered is set to False, which would hide that filters are still active in
  // the cursor.
  if (Active() && Filtered()) QuietComponentCall([&] { DeactivateFilters(); });
  TVXLBaseDataSet::SetFiltered(false);
  FiltersTemporary_ = false;
  TVXLBaseDataSet::SetFilterText("");
  TVXLBaseDataSet::SetFilterOptions(0);
  TVXLBaseDataSet::SetOnFilterRecord(nullptr);
  // The saved filter object stays alive for the restore.
  FilterObject_ = nullptr;
  FilterTime_ = 0;
}

void TVXLDataSet::RestoreFilterState() {
  if (!SavedFilter_.Saved) return;
  // A filter made since the state was saved would be lost once FilterObject_ is overwritten, so it
  // is dropped first.
  if (FilterObject_ && FilterObject_ != SavedFilter_.Object && Handle_) {
    Handle_->DropFilter(FilterObject_);
    FilterObject_ = nullptr;
  }
  // This class's own setters would build a new filter and go to the first row, so the inherited
  // ones are called and the saved object is activated again below.
  TVXLBaseDataSet::SetFiltered(SavedFilter_.Filtered);
  FiltersTemporary_ = SavedFilter_.FiltersTemporary;
  TVXLBaseDataSet::SetFilterText(SavedFilter_.Text);
  TVXLBaseDataSet::SetFilterOptions(SavedFilter_.Options);
  TVXLBaseDataSet::SetOnFilterRecord(SavedFilter_.OnFilterRecord);
  FilterObject_ = SavedFilter_.Object;
  FilterTime_ = SavedFilter_.Time;
  // A saved state is restored once; a second call does nothing.
  SavedFilter_.Saved = false;
  if (Active() && Filtered() && Handle_) {
    QuietComponentCall([&] {
      if (FilterObject_) Handle_->ActivateFilter(FilterObject_);
      InstallFilterCallback();
    });
  }
}

bool TVXLDataSet::FindRecord(bool Restart, bool GoForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  bool Found = false;
  CursorPosChanged();
  // Next and Prior start from where the cursor stands, so it is brought to the active record
  // first.
  UpdateCursorPos();
  // The search obeys the filter even when Filtered is False. The filters are then switched on for
  // this one move and off again before Resync, so the window fills with unfiltered neighbours of
  // the row found.
  const bool Temporary = !Filtered();
  CursorMoved();
  QuietComponentCall([&] {
    if (Temporary) SetFiltersActive(true);
    try {
      if (Restart && GoForward)
        Handle_->First();
      else if (GoForward)
        Handle_->Next();
      else if (Restart)
        Handle_->Last();
      else
        Handle_->Prior();
      Found = GoForward ? !Handle_->Eof() : !Handle_->Bof();
    } catch (...) {
      if (Temporary) SetFiltersActive(false);
      throw;
    }
    if (Temporary) SetFiltersActive(false);
  });
  // The cursor has moved but the window has not, so the position is marked as changed and the
  // active record stays as it was.
  if (!Found) {
    CursorPosChanged();
    return false;
  }
  Resync(false, false);
  DoAfterScroll();
  return true;
}

// ---- locate and lookup

bool TVXLDataSet::LocateRecord(const std::string& KeyFields, const std::vector<TVXLVariant>& KeyValues,
                               TVXLLocateOptions Options) {
  CheckBrowseMode();
  CursorPosChanged();
  if (KeyFields.empty()) DatabaseError("No fields specified for locate");
  bool Result = false;
  CursorMoved();
  QuietComponentCall([&] {
    std::unique_ptr<TVXLMappedCursorColumns> Columns = Handle_->CreateMappedColumns(KeyFields);
    TVXLContainedCursorColumnValues Values(*Columns);
    // Surplus key values are ignored. With fewer values than columns, just the first columns are
    // given a value.
    const size_t N = std::min(KeyValues.size(), static_cast<size_t>(Columns->Count()));
    for (size_t I = 0; I < N; ++I) Values.GetValue(static_cast<int32_t>(I))->SetAsVariant(KeyValues[I]);
    int32_t PartialLength = 0;
    // A partial match applies to the last value given, and just for character and CLOB columns. A
    // last key of "Smi" gives a length of 3; in other cases the length stays 0.
    if ((Options & loPartialKey) && N > 0) {
      TVXLColumn* Last = Columns->GetColumn(static_cast<int32_t>(N - 1))->GetSourceColumn();
      if (Last->DataType() == DataTypeCharacter ||
          (Last->DataType() == DataTypeLargeObject && Last->SubType() == SubTypeCLOB))
        PartialLength = Values.GetValue(static_cast<int32_t>(N - 1))->GetLength();
    }
    Result = Handle_->Locate(*Columns, Values, PartialLength, (Options & loCaseInsensitive) != 0);
  });
  return Result;
}

bool TVXLDataSet::Locate(const std::string& KeyFields, const std::vector<TVXLVariant>& KeyValues,
                         TVXLLocateOptions Options) {
  DoBeforeScroll();
  // On a miss the window is not refilled, so the active record stays; the before-scroll event has
  // been raised by then, the after-scroll event is not.
  if (!LocateRecord(KeyFields, KeyValues, Options)) return false;
  Resync(false, false);
  DoAfterScroll();
  return true;
}

std::vector<TVXLVariant> TVXLDataSet::Lookup(const std::string& KeyFields, const std::vector<TVXLVariant>& KeyValues,
                                             const std::string& ResultFields) {
  std::vector<TVXLField*> Results = GetFieldList(ResultFields);
  // A miss answers one null for each result field, not an empty list.
  std::vector<TVXLVariant> R(Results.size(), TVXLVariant::Null());
  if (!LocateRecord(KeyFields, KeyValues, 0)) return R;
  AbortComponentCall([&] { ReadCurrentRow(BufferRow(LookupBuffer_), false); });
  const TVXLDataSetState Saved = SetTempState(dsCalcFields);
  uint8_t* SavedCalc = CalcBuffer_;
  // The found row stands in as the calculation buffer, so both calculated and stored fields read
  // from it while the window stays where it is. Buffer and state are put back on either path.
  CalcBuffer_ = LookupBuffer_;
  try {
    ClearCalcFields(LookupBuffer_);
    CalculateFields(LookupBuffer_);
    for (size_t I = 0; I < Results.size(); ++I) R[I] = Results[I]->AsVariant();
  } catch (...) {
    CalcBuffer_ = SavedCalc;
    RestoreState(Saved);
    throw;
  }
  CalcBuffer_ = SavedCalc;
  RestoreState(Saved);
  return R;
}

// ---- BLOBs

std::unique_ptr<TVXLStream> TVXLDataSet::CreateBlobStream(TVXLField& Field, TVXLBlobStreamMode Mode) {
  return std::make_unique<TVXLBlobStream>(Field, Mode);
}

void TVXLDataSet::CloseBlob(TVXLField& Field) {
  if (auto* V = dynamic_cast<TVXLRowValue*>(GetFieldValue(Field))) V->CommitModified();
}

// ---------------------------------------------------------------- TVXLBlobStream

TVXLBlobStream::TVXLBlobStream(TVXLField& Field, TVXLBlobStreamMode Mode)
    : Field_(Field), DataSet_(dynamic_cast<TVXLDataSet*>(Field.DataSet())), Mode_(Mode) {
  // Without a dataset, an active record or a row value the stream stays unattached: sizes, reads
  // and writes then give 0 and raise nothing.
  if (!DataSet_) return;
  Buffer_ = DataSet_->GetActiveRecordBuffer();
  if (!Buffer_) return;
  auto* V = dynamic_cast<TVXLRowValue*>(DataSet_->GetFieldValue(Field));
  if (!V) return;
  const TVXLDataSetState S = DataSet_->State();
  if (Mode != TVXLBlobStreamMode::bmRead) {
    // A value already marked as modified may be opened for writing again without the checks; for
    // any other the field must be writable and the dataset in edit, insert or key state.
    const bool Marked = S != dsFilter && S != dsOldValue && V->IsModified();
    if (!Marked) {
      if (Field.ReadOnly) DatabaseError("Field '" + Field.DisplayName() + "' cannot be modified");
      if (S != dsEdit && S != dsInsert && S != dsSetKey) DatabaseError("Table is not in edit or insert mode");
    }
  }
  QuietComponentCall([&] {
    V->LoadBlob();
    // Set after the load, so a load that is aborted leaves the stream unattached and the
    // destructor does nothing.
    BlobValue_ = V;
    // The stream belongs to the value and keeps the position of its last user, so it is rewound.
    if (TVXLMemoryStream* D = V->GetBlobStream()) D->SetPosition(0);
    // Write mode starts from an empty, null value and counts as a change even if nothing is
    // written afterwards.
    if (Mode == TVXLBlobStreamMode::bmWrite) {
      if (TVXLMemoryStream* D = V->GetBlobStream()) D->SetSize(0);
      V->SetNull(true);
      Modified_ = true;
    }
  });
}

TVXLBlobStream::~TVXLBlobStream() {
  if (!DataSet_ || !BlobValue_) return;
  try {
    const TVXLDataSetState S = DataSet_->State();
    // A stream that wrote nothing leaves alone a value with changes pending from an earlier
    // stream, except in the filter and old-value states.
    if (Modified_ || Mode_ == TVXLBlobStreamMode::bmWrite) {
      BlobValue_->SetModified(true);
    } else if (S == dsFilter || S == dsOldValue || !BlobValue_->IsModified()) {
      BlobValue_->CommitModified();
    }
    // The change is announced once, when the stream goes, and not for each write.
    if (Modified_) DataSet_->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(&Field_));
  } catch (...) {
    // A destructor reports nothing; the record keeps what was written.
  }
}

// Works directly on the value's own stream, so what is written is in the record at once and there
// is no copy to hand back.
TVXLMemoryStream* TVXLBlobStream::Data() { return BlobValue_ ? BlobValue_->GetBlobStream() : nullptr; }

void TVXLBlobStream::CheckWritable() {
  if (Mode_ == TVXLBlobStreamMode::bmRead) DatabaseError("Field '" + Field_.DisplayName() + "' cannot be modified");
}

int64_t TVXLBlobStream::GetPosition() { return Data() ? Data()->GetPosition() : 0; }
void TVXLBlobStream::SetPosition(int64_t Value) {
  if (Data()) Data()->SetPosition(Value);
}
int64_t TVXLBlobStream::GetSize() { return Data() ? Data()->GetSize() : 0; }
void TVXLBlobStream::SetSize(int64_t Value) {
  if (!Data()) return;
  CheckWritable();
  Data()->SetSize(Value);
  Modified_ = true;
}
int64_t TVXLBlobStream::Seek(int64_t Offset, int32_t Origin) { return Data() ? Data()->Seek(Offset, Origin) : 0; }
int32_t TVXLBlobStream::Read(TVXLBytes& Buffer, int32_t Offset, int32_t Count) {
  return Data() ? Data()->Read(Buffer, Offset, Count) : 0;
}
int32_t TVXLBlobStream::ReadRaw(void* Buffer, int32_t Count) { return Data() ? Data()->ReadRaw(Buffer, Count) : 0; }
int32_t TVXLBlobStream::Write(const TVXLBytes& Buffer, int32_t Offset, int32_t Count) {
  if (!Data()) return 0;
  CheckWritable();
  // Set before the write, so a write that fails part way still marks the value as changed.
  Modified_ = true;
  return Data()->Write(Buffer, Offset, Count);
}
int32_t TVXLBlobStream::WriteRaw(const void* Buffer, int32_t Count) {
  if (!Data()) return 0;
  CheckWritable();
  Modified_ = true;
  return Data()->WriteRaw(Buffer, Count);
}

// ---------------------------------------------------------------- TVXLDBDataSet

TVXLDBDataSet::TVXLDBDataSet(TVXLComponent* Owner) : TVXLDataSet(Owner) {
  // A dataset made on a module with an auto-named session takes its name.
  if (TVXLSession* S = TVXLSession::AutoSessionOf(Owner)) SessionName_ = S->SessionName();
}

TVXLDBDataSet::~TVXLDBDataSet() {
  BeginDestroy();
  try {
    // Closed here because the inherited destructor would no longer reach this class's CloseCursor,
    // which gives up the dbfOpened flag.
    Close();
  } catch (...) {
  }
  // Whatever flag is left (a provider transaction) goes with the dataset.
  try {
    ReleaseFlags();
  } catch (...) {
  }
}

void TVXLDBDataSet::SetDatabaseName(const std::string& Value) {
  if (Loading()) {
    DatabaseName_ = Value;
    return;
  }
  if (Value == DatabaseName_) return;
  CheckInactive();
  UnPrepareForChange();
  // A closed dataset can still hold its database through another flag, such as that of a provider
  // transaction, so CheckInactive alone is not enough.
  if (Database_ && Database_->Connected()) DatabaseError("Cannot perform this operation on an open database");
  DatabaseName_ = Value;
  DataEvent(dePropertyChange, 0);
}

void TVXLDBDataSet::SetSessionName(const std::string& Value) {
  if (Value == SessionName_) return;
  CheckInactive();
  UnPrepareForChange();
  SessionName_ = Value;
  DataEvent(dePropertyChange, 0);
}

void TVXLDBDataSet::OpenCursor(bool InfoQuery) {
  // The flag comes first: setting it opens the database that the cursor is then created on.
  SetDBFlag(dbfOpened, true);
  TVXLDataSet::OpenCursor(InfoQuery);
}

void TVXLDBDataSet::CloseCursor() {
  std::exception_ptr Failure;
  try {
    TVXLDataSet::CloseCursor();
  } catch (...) {
    Failure = std::current_exception();
  }
  // The database use is given up after the cursor is gone and even when closing it failed.
  SetDBFlag(dbfOpened, false);
  if (Failure) std::rethrow_exception(Failure);
}

void TVXLDBDataSet::CloseDataSet() { Close(); }

void TVXLDBDataSet::ReleaseFlags() {
  std::exception_ptr Failure;
  for (int32_t Flag = 0; Flag < 32 && DBFlags_ != 0; ++Flag) {
    if (!(DBFlags_ & (1u << Flag))) continue;
    try {
      SetDBFlag(Flag, false);
    } catch (...) {
      if (!Failure) Failure = std::current_exception();
      // The bit is cleared by hand after a failure, so the flag cannot keep the dataset
      // registered; the remaining flags are still released.
      DBFlags_ &= ~(1u << Flag);
    }
  }
  // Normally clearing the last flag has already let go of the database; this covers the case where
  // that failed or was cut short.
  if (DBFlags_ == 0 && Database_) {
    Database_->UnRegisterClient(this);
    RemoveFreeNotification(Database_);
    Database_ = nullptr;
  }
  if (Failure) std::rethrow_exception(Failure);
}

void TVXLDBDataSet::Notification(TVXLComponent* Component, TVXLOperation Operation) {
  TVXLDataSet::Notification(Component, Operation);
  if (Operation == TVXLOperation::opRemove && Component == Database_) {
    Database_ = nullptr;
    // The database is going away, so the uses are forgotten without closing it through the
    // session.
    DBFlags_ = 0;
  }
}

// Sets or clears one use of the database and answers whether the flag was set before. With
// dbfOpened and then dbfProvider set, the database is opened once; clearing one keeps it, clearing
// the other unregisters the dataset and returns the use to the session.
bool TVXLDBDataSet::SetDBFlag(int32_t Flag, bool Value) {
  const uint32_t Bit = 1u << Flag;
  const bool Previous = (DBFlags_ & Bit) != 0;
  if (Value) {
    if (Previous) return true;
    if (DBFlags_ == 0) {
      TVXLEngineInstance* Instance = TVXLEngine::Instance();
      if (!Instance) DatabaseError("No engine component exists");
      TVXLSession* S = Instance->GetSession(SessionName_);
      // A database component that sits in the default session but names
      // this dataset's session moves there first.
      if (vxl::Session && S != vxl::Session) {
        if (TVXLDatabase* D = vxl::Session->FindDatabase(DatabaseName_);
            D && !D->Temporary() && SameText(D->SessionName(), S->SessionName()) && !D->Connected())
          D->BindSession(false);
      }
      TVXLDatabase* D = S->OpenDatabase(DatabaseName_);
      Database_ = D;
      D->RegisterClient(this);
      FreeNotification(D);
    }
    // Set last, so a failure to open the database leaves no flag behind.
    DBFlags_ |= Bit;
    return false;
  }
  if (!Previous) return false;
  DBFlags_ &= ~Bit;
  if (DBFlags_ == 0 && Database_) {
    TVXLDatabase* D = Database_;
    // This dataset lets go of the database completely before the session closes it, since a
    // temporary database may be freed by then.
    Database_ = nullptr;
    D->UnRegisterClient(this);
    RemoveFreeNotification(D);
    if (TVXLSession* S = D->Session()) S->CloseDatabase(D);
  }
  return true;
}

int32_t TVXLDBDataSet::PSExecuteStatement(const std::string& SQL, TVXLParams* Params,
                                          std::unique_ptr<TVXLDataSet>* ResultSet) {
  // The former flag is put back afterwards: inside a provider transaction it stays set, otherwise
  // the database is released again.
  const bool Had = SetDBFlag(dbfProvider, true);
  int32_t Rows = 0;
  try {
    if (Params) DefaultParamTypes(*Params);
    TVXLQuery* Q = nullptr;
    if (ResultSet) {
      auto NewQuery = std::make_unique<TVXLQuery>(nullptr);
      // The plain pointer stays valid when ownership passes to the caller's ResultSet, which then
      // holds the query even if the statement fails.
      Q = NewQuery.get();
      *ResultSet = std::move(NewQuery);
    }
    Rows = Database_->Execute(SQL, Params, Q);
  } catch (...) {
    SetDBFlag(dbfProvider, Had);
    throw;
  }
  SetDBFlag(dbfProvider, Had);
  return Rows;
}

void TVXLDBDataSet::PSStartTransaction() {
  // The flag stays set until PSEndTransaction, so the database is held open for the whole
  // transaction even if the dataset itself is closed.
  SetDBFlag(dbfProvider, true);
  Database_->StartTransaction({});
}

void TVXLDBDataSet::PSEndTransaction(bool Commit) {
  std::exception_ptr Failure;
  if (Database_) {
    try {
      if (Commit)
        Database_->Commit(true);
      else
        Database_->Rollback();
    } catch (...) {
      Failure = std::current_exception();
    }
  }
  // Cleared after the commit or rollback, because giving up the last use may close the database.
  // It is cleared even when that call failed, and the error follows.
  SetDBFlag(dbfProvider, false);
  if (Failure) std::rethrow_exception(Failure);
}

bool TVXLDBDataSet::PSInTransaction() const {
  TVXLEngineInstance* Instance = TVXLEngine::Instance();
  // Looked up by name instead of through Database_, which is nil while this dataset holds no flag
  // although the database may be in a transaction. A name that finds nothing gives False.
  TVXLSession* S = Instance ? Instance->FindSession(SessionName_) : nullptr;
  TVXLDatabase* D = S ? S->FindDatabase(DatabaseName_) : nullptr;
  return D && D->InTransaction();
}

}  // namespace vxl
