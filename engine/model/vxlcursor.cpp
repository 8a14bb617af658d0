#include "model/vxlcursor.h"

#include <algorithm>

#include "foundation/vxlconvert.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlstring.h"
#include "sql/vxlcontainedvalue.h"

namespace vxl {

namespace {

constexpr int32_t CaseInsensitiveBit = 1 << 20;

}  // namespace

// -------------------------------------------------------- TVXLCursorColumn

TVXLColumn* TVXLCursorColumn::GetSourceColumn() {
  if (SourceColumn_) return SourceColumn_;
  auto* List = dynamic_cast<TVXLCursorColumns*>(Parent());
  if (!List) RaiseVXLError(NotFoundErrorCode, "The %s %s does not exist", {"column", IntToStr(ColumnID_)});
  SourceColumn_ = static_cast<TVXLColumn*>(List->Cursor().Columns().FindByID(ColumnID_, true));
  return SourceColumn_;
}

void TVXLCursorColumn::SetSourceColumn(TVXLColumn* Column) {
  SourceColumn_ = Column;
  ColumnID_ = Column ? Column->ID() : 0;
}

void TVXLCursorColumn::Assign(const TVXLConfigObject& Source) {
  TVXLCatalogObject::Assign(Source);
  if (const auto* Src = dynamic_cast<const TVXLCursorColumn*>(&Source)) ColumnID_ = Src->ColumnID_;
}

bool TVXLCursorColumn::IsEqual(const TVXLConfigObject& Other) const {
  if (!TVXLCatalogObject::IsEqual(Other)) return false;
  const auto* O = dynamic_cast<const TVXLCursorColumn*>(&Other);
  return !O || O->ColumnID_ == ColumnID_;
}

void TVXLCursorColumn::SaveToStream(TVXLMemoryStream& Stream) {
  TVXLCatalogObject::SaveToStream(Stream);
  Stream.WriteInt32(ColumnID_);
}

void TVXLCursorColumn::LoadFromStream(TVXLMemoryStream& Stream) {
  TVXLCatalogObject::LoadFromStream(Stream);
  ColumnID_ = Stream.ReadInt32();
}

// ------------------------------------------------- TVXLMappedCursorColumns

void TVXLMappedCursorColumns::SaveToStream(TVXLMemoryStream& Stream) {
  Stream.WriteInt32(Count());
  for (int32_t I = 0; I < Count(); ++I) Stream.WriteInt32(Item(I)->Index());
}

void TVXLMappedCursorColumns::LoadFromStream(TVXLMemoryStream& Stream) {
  Clear();
  // Count and positions come from outside: each must name one of the
  // cursor's own columns.
  const int32_t Stored = Stream.ReadInt32();
  if (Stored < 0 || Stored > Stream.GetRemaining() / 4) RaiseNotFoundByID(Stored);
  TVXLCursorColumns& Own = Cursor().CursorColumns();
  for (int32_t I = 0; I < Stored; ++I) {
    const int32_t Position = Stream.ReadInt32();
    if (Position < 0 || Position >= Own.Count()) {
      Clear();
      RaiseNotFoundByID(Position);
    }
    Add(Own.GetColumn(Position));
  }
}

// ------------------------------------------------------ TVXLBookmarkColumn

TVXLColumn* TVXLBookmarkColumn::GetColumn() {
  if (Resolved_) return Resolved_;
  auto* List = dynamic_cast<TVXLBookmarkColumns*>(Parent());
  if (!List) return TVXLIndexColumn::GetColumn();
  Resolved_ = static_cast<TVXLColumn*>(List->Columns().FindByID(ColumnID(), true));
  return Resolved_;
}

void TVXLBookmarkColumn::Assign(const TVXLConfigObject& Source) {
  TVXLIndexColumn::Assign(Source);
  Resolved_ = nullptr;
  if (auto* Src = dynamic_cast<const TVXLIndexColumn*>(&Source))
    Resolved_ = const_cast<TVXLIndexColumn*>(Src)->GetColumn();
}

void TVXLBookmarkColumn::ClearReferences() {
  TVXLIndexColumn::ClearReferences();
  Resolved_ = nullptr;
}

// ----------------------------------------------------- TVXLCursorRowValues

TVXLColumns& TVXLCursorRowValues::GetColumns() { return CursorRow_.Cursor().Columns(); }

void TVXLCursorRowValues::ReadBlob(int32_t Reference, TVXLMemoryStream& Stream, bool Compressed) {
  CursorRow_.Cursor().ReadBlob(CursorRow_.HeaderValue1, Reference, Stream, Compressed);
}

void TVXLCursorRowValues::WriteBlob(int32_t Flag, int32_t& Reference, TVXLMemoryStream& Stream,
                                    int32_t CompressionLevel, int32_t& Length) {
  CursorRow_.Cursor().WriteBlob(Flag, Reference, Stream, CompressionLevel, Length);
}

// ----------------------------------------- TVXLContainedCursorColumnValues

TVXLContainedCursorColumnValues::TVXLContainedCursorColumnValues(TVXLCursorColumns& CursorColumns)
    : TVXLValues(true), CursorColumns_(CursorColumns) {
  SetCapacity(CursorColumns.Count());
  for (int32_t I = 0; I < CursorColumns.Count(); ++I) Add(CreateValue(I));
}

TVXLValue* TVXLContainedCursorColumnValues::CreateValue(int32_t Index) {
  auto Value = std::make_unique<TVXLContainedValue>();
  if (Index >= 0 && Index < CursorColumns_.Count()) {
    TVXLColumn* Source = CursorColumns_.GetColumn(Index)->GetSourceColumn();
    Value->SetDataType(Source->DataType());
    Value->SetSubType(Source->SubType());
    Value->SetSize(Source->Length());
    Value->SetScale(Source->Scale());
    Value->SetCollation(Source->Collation());
  }
  return Value.release();
}

// ------------------------------------------------------------- key values

TVXLIndex* TVXLActiveIndexKey::ActiveIndex() const {
  const int32_t Active = KeyCursor_.GetActiveIndex();
  TVXLCursorIndexes& Indexes = KeyCursor_.Indexes();
  return Active >= 0 && Active < Indexes.Count() ? Indexes.GetItem(Active) : nullptr;
}

TVXLIndexColumn* TVXLActiveIndexKey::ActiveIndexColumn(int32_t Index) const {
  TVXLIndex* Active = ActiveIndex();
  if (!Active || Index < 0 || Index >= Active->Columns().Count()) return nullptr;
  return Active->Columns().GetItem(Index);
}

TVXLCursorKeyValues::TVXLCursorKeyValues(TVXLCursorRow& CursorRow)
    : TVXLKeyValues(false), TVXLActiveIndexKey(CursorRow.Cursor()), CursorRow_(CursorRow) {}

int32_t TVXLCursorKeyValues::GetColumnCollation(int32_t Index) {
  TVXLIndexColumn* Column = ActiveIndexColumn(Index);
  return Column ? Column->Collation() : 0;
}

bool TVXLCursorKeyValues::GetColumnDescending(int32_t Index) {
  TVXLIndexColumn* Column = ActiveIndexColumn(Index);
  return Column && Column->Descending();
}

int32_t TVXLCursorKeyValues::GetRowID() {
  TVXLIndex* Active = ActiveIndex();
  if (!Active || (Active->IndexType() != itNormal && Active->IndexType() != itForeignKey)) return 0;
  TVXLValue* RowIDValue = CursorRow_.RowValues().GetValue(0);
  return RowIDValue ? RowIDValue->GetAsInteger() : 0;
}

TVXLContainedCursorKeyValues::TVXLContainedCursorKeyValues(TVXLCursor& Cursor)
    : TVXLKeyValues(true), TVXLActiveIndexKey(Cursor) {
  TVXLIndex* Active = ActiveIndex();
  const int32_t Count = Active ? Active->Columns().Count() : 0;
  SetCapacity(Count);
  for (int32_t I = 0; I < Count; ++I) Add(CreateValue(I));
  ColumnCount_ = Count;
}

void TVXLContainedCursorKeyValues::Assign(TVXLValues& Source) {
  if (&Source == this) return;
  SetCount(std::min(Source.GetCount(), ColumnCount_));
  TVXLKeyValues::Assign(Source);
}

TVXLValue* TVXLContainedCursorKeyValues::CreateValue(int32_t Index) {
  auto Value = std::make_unique<TVXLContainedValue>();
  if (TVXLIndexColumn* Column = ActiveIndexColumn(Index)) {
    TVXLColumn* Source = Column->GetColumn();
    Value->SetDataType(Source->DataType());
    Value->SetSubType(Source->SubType());
    Value->SetSize(Source->Length());
    Value->SetScale(Source->Scale());
    Value->SetCollation(Column->Collation());
  }
  return Value.release();
}

int32_t TVXLContainedCursorKeyValues::GetColumnCollation(int32_t Index) {
  TVXLIndexColumn* Column = ActiveIndexColumn(Index);
  return Column ? Column->Collation() : 0;
}

bool TVXLContainedCursorKeyValues::GetColumnDescending(int32_t Index) {
  TVXLIndexColumn* Column = ActiveIndexColumn(Index);
  return Column && Column->Descending();
}

// ----------------------------------------------------------- TVXLCursorRow

TVXLCursorRow::TVXLCursorRow(TVXLCursor& Cursor) : Cursor_(Cursor), RowStream_(std::make_unique<TVXLMemoryStream>()) {
  RowStream_->SetSize(GetHeaderSize() + Cursor.Columns().RowSize());
  RowValues_ = std::make_unique<TVXLCursorRowValues>(*this, *RowStream_, GetHeaderSize());
  RowValues_->BindColumns();
  BookmarkValues_ = std::make_unique<TVXLBookmarkValues>(*this);
  BuildBookmark();
  KeyValues_ = std::make_unique<TVXLCursorKeyValues>(*this);
}

TVXLCursorRow::~TVXLCursorRow() {
  KeyValues_.reset();
  BookmarkValues_.reset();
  RowValues_.reset();
  RowStream_.reset();
}

void TVXLCursorRow::Assign(TVXLCursorRow& Source) {
  RowID = Source.RowID;
  Status = Source.Status;
  HeaderValue1 = Source.HeaderValue1;
  RowVersion = Source.RowVersion;
  HeaderValue3 = Source.HeaderValue3;
  // Value by value, as any list assigns.
  RowValues_->TVXLValues::Assign(Source.RowValues());
}

void TVXLCursorRow::SaveToStreamFlags(TVXLMemoryStream& Stream, bool WithFlags) {
  Stream.WriteInt32(RowID);
  Stream.WriteByte(Status);
  Stream.WriteInt32(HeaderValue1);
  Stream.WriteInt32(RowVersion);
  Stream.WriteInt32(HeaderValue3);
  RowValues_->SaveToStream(Stream, WithFlags);
}

void TVXLCursorRow::LoadFromStreamFlags(TVXLMemoryStream& Stream, bool WithFlags) {
  RowID = Stream.ReadInt32();
  Status = Stream.ReadByte();
  HeaderValue1 = Stream.ReadInt32();
  RowVersion = Stream.ReadInt32();
  HeaderValue3 = Stream.ReadInt32();
  RowValues_->LoadFromStream(Stream, WithFlags);
}

void TVXLCursorRow::BuildBookmark() {
  BookmarkValues_->Clear();
  TVXLBookmarkColumns& Columns = Cursor_.BookmarkColumns();
  for (int32_t I = 0; I < Columns.Count(); ++I) {
    // The position comes from the index's column: never outside the row.
    const int32_t Position = Columns.GetItem(I)->GetColumn()->Index();
    if (Position < 0 || Position >= RowValues_->GetCount()) RaiseRowBindingError();
    BookmarkValues_->Add(RowValues_->GetValue(Position));
  }
}

bool TVXLCursorRow::IsSameRow(TVXLCursorRow& Other) {
  return RowID == Other.RowID && Status == Other.Status && HeaderValue1 == Other.HeaderValue1 &&
         RowVersion == Other.RowVersion && HeaderValue3 == Other.HeaderValue3 &&
         RowValues_->TVXLValues::Compare(Other.RowValues(), 0, false) == 0;
}

void TVXLCursorRow::Clear() { RowValues_->SetAllNull(); }

// -------------------------------------------------------------- TVXLCursor

TVXLCursor::TVXLCursor(std::string Name, bool ReadOnly, bool Exclusive, std::shared_ptr<TVXLCursorShape> Shared)
    : Name_(std::move(Name)), ReadOnly_(ReadOnly), Exclusive_(Exclusive) {
  ShapeShared_ = Shared != nullptr;
  Shape_ = Shared ? std::move(Shared) : std::make_shared<TVXLCursorShape>();
  CursorColumns_ = std::make_unique<TVXLCursorColumns>(*this);
  BookmarkColumns_ = std::make_unique<TVXLBookmarkColumns>(*Shape_->Columns);
  RowLocks_.SetCapacity(0);
}

TVXLCursor::~TVXLCursor() {
  RowLocks_.Clear();
  BookmarkColumns_.reset();
  CursorColumns_.reset();
  Shape_.reset();
}

void TVXLCursor::SetActiveIndex(int32_t Index) {
  if (Index == GetActiveIndex() || Index < 0 || Index >= Indexes().Count()) return;
  TVXLIndex* Active = Indexes().GetItem(Index);
  BookmarkColumns_->Assign(Active->Columns());
  BookmarkHasRowID_ = Active->IndexType() != itPrimaryKey;
  ActiveIndexName_ = Active->Name();
  if (FilterRow) FilterRow->BuildBookmark();
}

void TVXLCursor::RaiseReadOnlyError() {
  RaiseVXLError(CursorErrorCode, "An error occurred with the cursor %s (%s)",
                {Name_, "An attempt was made to update a read-only cursor"});
}

void TVXLCursor::RaiseFilterError(const std::string& Msg) {
  RaiseVXLError(FilterErrorCode, "A filter error occurred (%s)", {Msg});
}

bool TVXLCursor::IsRowLocked() {
  int32_t Index = 0;
  return RowLocks_.FindLock(GetRowNo(), Index);
}

void TVXLCursor::LockRow(TVXLCursorRow& Row) { RowLocks_.AddLock(this, Row.RowID, 1); }

void TVXLCursor::UnlockRow(TVXLCursorRow& Row) { RowLocks_.RemoveLock(Row.RowID); }

void TVXLCursor::UnlockAllRows() {
  for (int32_t I = RowLocks_.Count() - 1; I >= 0; --I) RowLocks_.DeleteLock(I);
}

std::unique_ptr<TVXLCursorRow> TVXLCursor::CreateRow() { return std::make_unique<TVXLCursorRow>(*this); }

void TVXLCursor::InitializeRow(TVXLCursorRow& Row) { Row.Clear(); }

void TVXLCursor::CopyCurrentRow(TVXLCursorRow& Row) {
  GetCurrentRow(Row, false);
  Row.RowID = 0;
  Row.RowVersion = 0;
  if (TVXLValue* RowIDValue = Row.RowValues().GetValue(0)) RowIDValue->SetAsInteger(0);
}

void TVXLCursor::BuildKey(TVXLCursorRow& Row, int32_t ColumnCount) {
  TVXLCursorKeyValues& Key = Row.KeyValues();
  Key.Clear();
  const int32_t Active = GetActiveIndex();
  if (Active < 0 || Active >= Indexes().Count()) return;
  TVXLIndexColumns& IndexColumns = Indexes().GetItem(Active)->Columns();
  int32_t N = IndexColumns.Count();
  if (ColumnCount != -1) N = std::clamp(ColumnCount, 0, N);
  for (int32_t I = 0; I < N; ++I) {
    // The position comes from the index's column: never outside the row.
    const int32_t Position = IndexColumns.GetItem(I)->GetColumn()->Index();
    if (Position < 0 || Position >= Row.RowValues().GetCount()) RaiseRowBindingError();
    Key.Add(Row.RowValues().GetValue(Position));
  }
}

bool TVXLCursor::DoFilterRow() {
  bool Accept = true;
  if (OnFilterRow) OnFilterRow(Accept);
  return Accept;
}

void TVXLCursor::SkipFilteredRows(int32_t Direction) {
  UpdateBofEof();
  if (!OnFilterRow || !FilterRow || GetRowCount() < 1) return;
  auto Forward = [this]() {
    while (!Eof_) {
      GetRow(*FilterRow);
      if (DoFilterRow()) return true;
      NextRow();
      Eof_ = GetEof();
    }
    return false;
  };
  auto Backward = [this]() {
    while (!Bof_) {
      GetRow(*FilterRow);
      if (DoFilterRow()) return true;
      PriorRow();
      Bof_ = GetBof();
    }
    return false;
  };
  if (Direction < 2) {
    if (!Forward()) Backward();
  } else {
    if (!Backward()) Forward();
  }
}

void TVXLCursor::CreateCursorColumns() {
  for (int32_t I = 0; I < Columns().Count(); ++I) {
    TVXLColumn* Column = Columns().GetItem(I);
    if (Column->Hidden()) continue;
    std::unique_ptr<TVXLCursorColumn> Item(static_cast<TVXLCursorColumn*>(CursorColumns_->CreateItem()));
    Item->SetSourceColumn(Column);
    Item->SetName(Column->Name());
    Item->SetDescription(Column->Description());
    Item->SetReadOnly(Column->ReadOnly());
    CursorColumns_->AddOwned(std::move(Item));
  }
}

void TVXLCursor::SetActiveIndexName(const std::string& Name) {
  if (SameText(Name, ActiveIndexName_)) return;
  int32_t Position = -1;
  if (!Name.empty())
    Position = Indexes().FindByName(Name, true)->Index();
  else
    Position = Indexes().IndexOfType(itPrimaryKey);
  SetActiveIndex(Position);
}

std::unique_ptr<TVXLMappedCursorColumns> TVXLCursor::CreateMappedColumns(const std::string& ColumnNames) {
  auto Mapped = std::make_unique<TVXLMappedCursorColumns>(*this);
  std::string Rest = ColumnNames;
  while (!Rest.empty()) {
    const std::string Name = TrimLeftChar(SplitFirst(Rest, ";"), ' ');
    Mapped->Add(CursorColumns_->FindByName(Name, true));
  }
  return Mapped;
}

TVXLIndex* TVXLCursor::FindIndexForColumns(TVXLMappedCursorColumns& Columns, bool CaseInsensitive) {
  for (int32_t I = 0; I < Indexes().Count(); ++I) {
    TVXLIndex* Index = Indexes().GetItem(I);
    if (Index->IndexType() == itText || Index->Columns().Count() < Columns.Count()) continue;
    bool Matches = true;
    for (int32_t C = 0; C < Columns.Count() && Matches; ++C) {
      TVXLColumn* Source = Columns.GetColumn(C)->GetSourceColumn();
      TVXLIndexColumn* IndexColumn = Index->Columns().GetItem(C);
      if (IndexColumn->ColumnID() != Source->ID()) {
        Matches = false;
      } else if (Source->DataType() == DataTypeCharacter) {
        const bool IndexInsensitive = (IndexColumn->Collation() & CaseInsensitiveBit) != 0;
        Matches = IndexInsensitive == CaseInsensitive;
      }
    }
    if (Matches) return Index;
  }
  return nullptr;
}

}  // namespace vxl
