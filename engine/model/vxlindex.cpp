/*
 * Holds the definitions of a table's indexes: the columns they key, the width of the key, and the
 * constraint or filter column they depend on. Links are stored as IDs; the pointers beside them
 * are caches that the getters fill on first use and ClearReferences drops. Lookups climb the
 * parent chain from index column to column list, index, index list and table, so they work only
 * while the objects are attached. Key sizes are derived values, recomputed on load and on
 * validation; a setter alone leaves them as they were.
 */
#include "model/vxlindex.h"

#include <algorithm>

#include "foundation/vxlcommon.h"
#include "foundation/vxlconvert.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlwords.h"
#include "model/vxlcolumn.h"
#include "model/vxlconstraint.h"
#include "model/vxltable.h"
#include "sql/vxldatatype.h"
#include "sql/vxltoken.h"

namespace vxl {

namespace {

// Decides both whether a column has a collation worth keeping and whether a text index may hold
// it. A large object counts only with the CLOB subtype.
bool IsCharacterOrClob(const TVXLColumn* Column) {
  return Column->DataType() == DataTypeCharacter ||
         (Column->DataType() == DataTypeLargeObject && Column->SubType() == SubTypeCLOB);
}

}  // namespace

// ---------------------------------------------------------------------------
// TVXLIndexColumn

TVXLIndex* TVXLIndexColumn::GetIndex() const {
  // The direct parent is the column list; the index is one level above it.
  return Parent() ? dynamic_cast<TVXLIndex*>(Parent()->Parent()) : nullptr;
}

TVXLColumn* TVXLIndexColumn::GetColumn() {
  if (Column_) return Column_;
  TVXLIndex* Index = GetIndex();
  TVXLColumns* Columns = Index ? Index->GetTableColumns() : nullptr;
  if (!Columns) RaiseVXLError(NotFoundErrorCode, "The %s %s does not exist", {"column", IntToStr(ColumnID_)});
  Column_ = static_cast<TVXLColumn*>(Columns->FindByID(ColumnID_, true));
  return Column_;
}

// A null column only empties the cache: ColumnID_ stays, and the next GetColumn looks it up again.
// A column with the same ID replaces the cached pointer without marking a change.
void TVXLIndexColumn::SetColumn(TVXLColumn* Column) {
  Column_ = Column;
  if (!Column || Column->ID() == ColumnID_) return;
  ColumnID_ = Column->ID();
  // For other data types Collation_ keeps its earlier value.
  if (IsCharacterOrClob(Column)) {
    Collation_ = Column->Collation();
    TVXLIndex* Index = GetIndex();
    // The case bit depends on the index type at this moment, so the type has to be set before the
    // columns are.
    if (Index && Index->IndexType() == itText) Collation_ |= CollationCaseInsensitive;
  }
  // Records that the collation came from the column. FindTextIndexForColumn relies on this to know
  // that the case bit may have been added here.
  UseColumnCollation_ = true;
  SetModified(true);
}

// The call is ignored for a column without collation. Passing the present value also changes
// nothing, so UseColumnCollation_ then stays as it is.
void TVXLIndexColumn::SetCollation(int32_t Value) {
  TVXLColumn* Column = GetColumn();
  if (!IsCharacterOrClob(Column) || Value == Collation_) return;
  Collation_ = Value;
  UseColumnCollation_ = false;
  SetModified(true);
}

void TVXLIndexColumn::RaiseBlobInIndex() { RaiseMetadataError("BLOB columns cannot be included in a non-text index"); }

void TVXLIndexColumn::RaiseNotTextColumn() {
  RaiseMetadataError("Columns that are not CHAR, VARCHAR, or CLOB columns cannot be included in a text index");
}

void TVXLIndexColumn::Assign(const TVXLConfigObject& Source) {
  TVXLCatalogObject::Assign(Source);
  if (const auto* Src = dynamic_cast<const TVXLIndexColumn*>(&Source)) {
    ColumnID_ = Src->ColumnID_;
    Collation_ = Src->Collation_;
    UseColumnCollation_ = Src->UseColumnCollation_;
    Descending_ = Src->Descending_;
  }
}

bool TVXLIndexColumn::IsEqual(const TVXLConfigObject& Other) const {
  const auto* O = dynamic_cast<const TVXLIndexColumn*>(&Other);
  return O && O->ColumnID_ == ColumnID_ && O->Collation_ == Collation_ &&
         O->UseColumnCollation_ == UseColumnCollation_ && O->Descending_ == Descending_;
}

void TVXLIndexColumn::SaveToStream(TVXLMemoryStream& Stream) {
  TVXLCatalogObject::SaveToStream(Stream);
  Stream.WriteInt32(ColumnID_);
  Stream.WriteInt32(Collation_);
  Stream.WriteBoolean(UseColumnCollation_);
  Stream.WriteBoolean(Descending_);
}

void TVXLIndexColumn::LoadFromStream(TVXLMemoryStream& Stream) {
  TVXLCatalogObject::LoadFromStream(Stream);
  ColumnID_ = Stream.ReadInt32();
  Collation_ = Stream.ReadInt32();
  UseColumnCollation_ = Stream.ReadBoolean();
  Descending_ = Stream.ReadBoolean();
  // The cached pointer may belong to the ID held before the load.
  Column_ = nullptr;
}

// GetColumn raises when the column is gone, so a dangling ID already fails here, before the type
// rules are applied. Without an index above it, the column is held to the non-text rule.
void TVXLIndexColumn::Validate() {
  TVXLCatalogObject::Validate();
  TVXLColumn* Column = GetColumn();
  TVXLIndex* Index = GetIndex();
  if (Index && Index->IndexType() == itText) {
    if (!IsCharacterOrClob(Column)) RaiseNotTextColumn();
  } else if (Column->DataType() == DataTypeLargeObject) {
    // Only the data type is tested, so a CLOB is refused here as well as a BLOB.
    RaiseBlobInIndex();
  }
}

// The class is tested along with the ID, as an object of another kind may carry the same number.
bool TVXLIndexColumn::References(TVXLConfigObject* Obj, TVXLConfigObject*& Referrer) {
  Referrer = nullptr;
  if (dynamic_cast<TVXLColumn*>(Obj) && Obj->ID() == ColumnID_) {
    Referrer = this;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// TVXLIndexColumns

void TVXLIndexColumns::ComputeKeySize() {
  auto* Index = dynamic_cast<TVXLIndex*>(Parent());
  // Summed in 64 bits, so that adding up wide columns cannot overflow before the clamp.
  int64_t Key = 0;
  if (Index && Index->IndexType() == itText) {
    Key = static_cast<int64_t>(Index->IndexedWordLength()) + 2;
  } else {
    for (int32_t I = 0; I < Count(); ++I) Key += GetItem(I)->GetColumn()->GetFieldSize();
  }
  // Word lengths and data sizes are checked by validation; until then no
  // number may wrap.
  Key = std::clamp<int64_t>(Key, 0, 1 << 24);
  // At the upper clamp of 16777216 the buffer size comes to 67108920, which still fits 32 bits.
  KeySize_ = static_cast<int32_t>(Key);
  // With the default word length of 30 a text index has a key size of 32, and (32 + 10) x 4 + 11 =
  // 179 is rounded up to 184. Two columns with field sizes 5 and 21 give 26, then 155, rounded up
  // to 160.
  KeyBufferSize_ = RoundUpToMultiple((KeySize_ + 2 + 8) * 4 + 11, 8);
}

// The sizes are copied, not computed, so no table column has to be looked up while assigning.
void TVXLIndexColumns::Assign(const TVXLConfigObject& Source) {
  TVXLCatalogObjects::Assign(Source);
  if (const auto* Src = dynamic_cast<const TVXLIndexColumns*>(&Source)) {
    KeySize_ = Src->KeySize_;
    KeyBufferSize_ = Src->KeyBufferSize_;
  }
}

void TVXLIndexColumns::LoadFromStream(TVXLMemoryStream& Stream) {
  TVXLCatalogObjects::LoadFromStream(Stream);
  // For a non-text index this resolves each column through the table, so the table's columns must
  // be loaded before its indexes.
  ComputeKeySize();
}

void TVXLIndexColumns::Validate() {
  TVXLCatalogObjects::Validate();
  // Refreshes the sizes before TVXLIndex::Validate compares the buffer size with the page size.
  ComputeKeySize();
}

// ---------------------------------------------------------------------------
// TVXLIndex

TVXLIndex::TVXLIndex(TVXLConfigObject* Root, TVXLCatalog* Catalog)
    : TVXLCatalogObject(Root, Catalog), Columns_(std::make_unique<TVXLIndexColumns>(Root, Catalog)) {
  // Gives the list the parent link that GetIndex and ComputeKeySize follow; without it a text
  // index would be sized as a normal one.
  Columns_->SetParent(this);
}

TVXLIndex::~TVXLIndex() = default;

TVXLColumns* TVXLIndex::GetTableColumns() const {
  auto* Indexes = dynamic_cast<TVXLIndexes*>(Parent());
  return Indexes ? Indexes->GetTableColumns() : nullptr;
}

TVXLConstraint* TVXLIndex::GetOwnerConstraint() {
  if (OwnerConstraint_) return OwnerConstraint_;
  // Constraints are searched in a base table only, while GetTableColumns is content with a virtual
  // table.
  auto* Table = Parent() ? dynamic_cast<TVXLBaseTable*>(Parent()->Parent()) : nullptr;
  if (!Table)
    RaiseVXLError(NotFoundErrorCode, "The %s %s does not exist", {"constraint", IntToStr(OwnerConstraintID_)});
  OwnerConstraint_ = static_cast<TVXLConstraint*>(Table->Constraints().FindByID(OwnerConstraintID_, true));
  return OwnerConstraint_;
}

// Null drops just the cached pointer. The stored ID remains, and GetOwnerConstraint will search
// for it again.
void TVXLIndex::SetOwnerConstraint(TVXLConstraint* Constraint) {
  OwnerConstraint_ = Constraint;
  if (Constraint) SetField(OwnerConstraintID_, Constraint->ID());
}

TVXLColumn* TVXLIndex::GetFilterTypeColumn() {
  // Tested before the cache, so an ID of 0 means no filter column whatever the pointer holds.
  if (FilterTypeColumnID_ == 0) return nullptr;
  if (FilterTypeColumn_) return FilterTypeColumn_;
  TVXLColumns* Columns = GetTableColumns();
  if (!Columns)
    RaiseVXLError(NotFoundErrorCode, "The %s %s does not exist", {"column", IntToStr(FilterTypeColumnID_)});
  FilterTypeColumn_ = static_cast<TVXLColumn*>(Columns->FindByID(FilterTypeColumnID_, true));
  return FilterTypeColumn_;
}

void TVXLIndex::SetFilterTypeColumn(TVXLColumn* Column) {
  FilterTypeColumn_ = Column;
  if (!Column) {
    FilterTypeColumnID_ = 0;
    SetModified(true);
  } else {
    SetField(FilterTypeColumnID_, Column->ID());
  }
}

std::string TVXLIndex::FilterText(const std::string&, const std::string& Text) {
  // The configuration registers no text filters yet: every text is taken
  // as it is.
  return Text;
}

// Words are taken one by one until GetNextWord returns an empty one. IndexedWordLength_ is not
// applied here, so the list can hold words longer than the key.
std::unique_ptr<TVXLWordList> TVXLIndex::GetIndexWords(const std::string& Text, bool AllowWildcards) {
  uint32_t Collation = 0;
  // An index without columns falls back to collation 0.
  if (Columns_->Count() > 0) Collation = static_cast<uint32_t>(Columns_->GetItem(0)->Collation());
  auto Words = std::make_unique<TVXLWordList>(Collation);
  int32_t Position = 1;
  for (;;) {
    std::string Word = GetNextWord(Collation, Text, Position, AllowWildcards);
    if (Word.empty()) break;
    Words->Add(Word);
  }
  return Words;
}

void TVXLIndex::RaiseWordSizeTooSmall() { RaiseMetadataError("The word size is below the minimum of 1"); }

void TVXLIndex::RaiseWordSizeTooLarge() { RaiseMetadataError("The word size is above the maximum of 1024"); }

void TVXLIndex::RaiseFilterTypeColumnNotChar() {
  RaiseMetadataError("The text filter type column must be a CHAR column");
}

// An unchanged value returns early and leaves the index unmodified. Unlike the three setters
// below, this one does not pass the value on to the column list.
void TVXLIndex::SetHidden(bool Value) {
  if (Value == Hidden()) return;
  TVXLCatalogObject::SetHidden(Value);
  SetModified(true);
}

// This flag and the two temporary flags are handed down, so that the column list agrees with its
// index.
void TVXLIndex::SetSystem(bool Value) {
  TVXLCatalogObject::SetSystem(Value);
  Columns_->SetSystem(Value);
}

void TVXLIndex::SetTemporary(bool Value) {
  TVXLCatalogObject::SetTemporary(Value);
  Columns_->SetTemporary(Value);
}

void TVXLIndex::SetSessionTemporary(bool Value) {
  TVXLCatalogObject::SetSessionTemporary(Value);
  Columns_->SetSessionTemporary(Value);
}

// The IDs are kept, so each getter can find its object again.
void TVXLIndex::ClearReferences() {
  OwnerConstraint_ = nullptr;
  FilterTypeColumn_ = nullptr;
  if (Columns_) Columns_->ClearReferences();
}

void TVXLIndex::Assign(const TVXLConfigObject& Source) {
  TVXLCatalogObject::Assign(Source);
  if (const auto* Src = dynamic_cast<const TVXLIndex*>(&Source)) {
    IndexType_ = Src->IndexType_;
    Columns_->Assign(*Src->Columns_);
    OwnerConstraintID_ = Src->OwnerConstraintID_;
    IndexedWordLength_ = Src->IndexedWordLength_;
    FilterTypeColumnID_ = Src->FilterTypeColumnID_;
    WordGeneratorID_ = Src->WordGeneratorID_;
    // The pointers cached here may belong to the IDs just overwritten.
    ClearReferences();
  }
}

bool TVXLIndex::IsEqual(const TVXLConfigObject& Other) const {
  if (!TVXLCatalogObject::IsEqual(Other)) return false;
  const auto* O = dynamic_cast<const TVXLIndex*>(&Other);
  if (!O) return true;
  return IndexType_ == O->IndexType_ && Columns_->IsEqual(*O->Columns_) &&
         OwnerConstraintID_ == O->OwnerConstraintID_ && IndexedWordLength_ == O->IndexedWordLength_ &&
         FilterTypeColumnID_ == O->FilterTypeColumnID_ && WordGeneratorID_ == O->WordGeneratorID_;
}

void TVXLIndex::SaveToStream(TVXLMemoryStream& Stream) {
  TVXLCatalogObject::SaveToStream(Stream);
  Stream.WriteInt32(IndexType_);
  Columns_->SaveToStream(Stream);
  // The range test rests on the key types being numbered 1 to 3 without a gap. LoadFromStream must
  // branch in the same way, or all later reads are shifted. A normal index writes nothing more.
  if (IndexType_ >= itPrimaryKey && IndexType_ <= itUnique) {
    Stream.WriteInt32(OwnerConstraintID_);
  } else if (IndexType_ == itText) {
    Stream.WriteInt32(IndexedWordLength_);
    Stream.WriteInt32(FilterTypeColumnID_);
    Stream.WriteInt32(WordGeneratorID_);
  }
}

void TVXLIndex::LoadFromStream(TVXLMemoryStream& Stream) {
  TVXLCatalogObject::LoadFromStream(Stream);
  // The type decides the key size computed when the columns are loaded.
  IndexType_ = Stream.ReadInt32();
  Columns_->LoadFromStream(Stream);
  if (IndexType_ >= itPrimaryKey && IndexType_ <= itUnique) {
    OwnerConstraintID_ = Stream.ReadInt32();
  } else if (IndexType_ == itText) {
    // The columns were sized with the word length held before this read. If that was 30 and the
    // record says 50, the key size moves from 32 to 52 and the buffer size from 184 to 264.
    IndexedWordLength_ = Stream.ReadInt32();
    FilterTypeColumnID_ = Stream.ReadInt32();
    WordGeneratorID_ = Stream.ReadInt32();
    // The word length follows the columns: the key size again.
    Columns_->ComputeKeySize();
  }
  ClearReferences();
}

void TVXLIndex::Validate() {
  TVXLCatalogObject::Validate();
  // Must come before the page size check, as it recomputes KeyBufferSize.
  Columns_->Validate();
  auto* Table = Parent() ? dynamic_cast<TVXLBaseTable*>(Parent()->Parent()) : nullptr;
  if (Table && Table->IndexPageSize() < KeyBufferSize())
    RaiseMetadataError(FormatVXLMessage("The index page size is below the required of %s", {IntToStr(KeyBufferSize())}));
  // Neither stored nor assigned: the flag follows the index type only once Validate has run.
  IsPrimaryIndex_ = IndexType_ == itPrimaryKey;
  // The page size check above already used the word length, so a length that is too large may be
  // reported as a page size error. The longest allowed word, 1024, needs a page of at least 4160.
  if (IndexType_ == itText) {
    if (IndexedWordLength_ < 1) RaiseWordSizeTooSmall();
    if (IndexedWordLength_ > MaxIndexedWordLength) RaiseWordSizeTooLarge();
    if (TVXLColumn* Column = GetFilterTypeColumn())
      if (Column->DataType() != DataTypeCharacter) RaiseFilterTypeColumnNotChar();
  }
}

// Normal and text indexes pass. If the owner constraint cannot be found, the lookup raises its own
// error, so a key index is refused either way.
void TVXLIndex::CheckNotReferenced() {
  if (IndexType_ >= itPrimaryKey && IndexType_ <= itUnique) RaiseStillReferenced(GetOwnerConstraint());
}

bool TVXLIndex::References(TVXLConfigObject* Obj, TVXLConfigObject*& Referrer) {
  Referrer = nullptr;
  bool Found = Columns_->References(Obj, Referrer);
  if (!Found && IndexType_ == itText && FilterTypeColumnID_ != 0 && dynamic_cast<TVXLColumn*>(Obj) &&
      Obj->ID() == FilterTypeColumnID_)
    Found = true;
  // Replaces the index column that the list may have reported, so the caller gets the index
  // itself.
  if (Found) Referrer = this;
  return Found;
}

// ---------------------------------------------------------------------------
// TVXLIndexes

TVXLColumns* TVXLIndexes::GetTableColumns() const {
  auto* Table = dynamic_cast<TVXLVirtualTable*>(Parent());
  return Table ? &Table->Columns() : nullptr;
}

// Only the leading column is compared, because a B-tree can be searched by a leading part of its
// key but not by a later column alone.
int32_t TVXLIndexes::FindBestIndexForColumn(int32_t ColumnID, int32_t Collation, bool AnyCollation) const {
  int32_t Best = -1;
  for (int32_t I = 0; I < Count(); ++I) {
    TVXLIndex* Index = GetItem(I);
    if (Index->IndexType() == itText || Index->Columns().Count() == 0) continue;
    TVXLIndexColumn* First = Index->Columns().GetItem(0);
    // The column is looked up only when the collations differ. A column that is not of character
    // type passes with any collation.
    if (!AnyCollation && First->Collation() != Collation && First->GetColumn()->DataType() == DataTypeCharacter)
      continue;
    if (First->ColumnID() != ColumnID) continue;
    // The strict comparison keeps the earlier index on a tie: key sizes 30, 12 and 12 give
    // position 1.
    if (Best < 0 || Index->KeySize() < GetItem(Best)->KeySize()) Best = I;
  }
  return Best;
}

int32_t TVXLIndexes::FindTextIndexForColumn(int32_t ColumnID, int32_t Collation, bool AnyCollation) const {
  for (int32_t I = 0; I < Count(); ++I) {
    TVXLIndex* Index = GetItem(I);
    if (Index->IndexType() != itText || Index->Columns().Count() == 0) continue;
    TVXLIndexColumn* First = Index->Columns().GetItem(0);
    int32_t C = First->Collation();
    // SetColumn may have added the case bit to the column's own collation, so a search with the
    // plain collation would miss without this. A collation set by SetCollation is compared whole.
    if (!AnyCollation && C != Collation && First->UseColumnCollation()) C &= ~CollationCaseInsensitive;
    if ((AnyCollation || C == Collation) && First->ColumnID() == ColumnID) return I;
  }
  return -1;
}

// Returns the first match in list order; further indexes of the same type are not seen.
int32_t TVXLIndexes::IndexOfType(TVXLIndexType Type) const {
  for (int32_t I = 0; I < Count(); ++I)
    if (GetItem(I)->IndexType() == Type) return I;
  return -1;
}

}  // namespace vxl
