/*
 * Holds table definitions, the lists that keep them, and their stream form. A virtual table hands
 * most calls to its column, index and trigger lists; a base table usually runs that step first and
 * then adds its constraints. Validate settles foreign key IDs and the row size before judging the
 * storage parameters. The referenced tables are derived data: RebuildReferencedTables fills them
 * and ClearReferences empties them. Table lists check a name against their sibling lists in the
 * schema and report changes so the schema can rebuild its combined list. Loading must follow the
 * field order of saving, with the stream version deciding which fields are present.
 */
#include "model/vxltable.h"

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/vxlcommon.h"
#include "foundation/vxlconvert.h"
#include "foundation/vxldatetime.h"
#include "foundation/vxlstring.h"
#include "foundation/vxlerror.h"
#include "model/vxlcomputedcircle.h"
#include "model/vxlschema.h"
#include "sql/vxldatatype.h"

namespace vxl {

// ---------------------------------------------------------------------------
// TVXLVirtualTable

TVXLVirtualTable::TVXLVirtualTable(TVXLConfigObject* Root, TVXLCatalog* Catalog, TVXLUser* Creator,
                                   std::unique_ptr<TVXLPrivileges> Privileges)
    : TVXLPrivilegedSchemaObject(Root, Catalog, Creator, std::move(Privileges)),
      Columns_(std::make_unique<TVXLColumns>(Root, Catalog)),
      SelectedColumns_(std::make_unique<TVXLSelectedColumns>(Root, Catalog)),
      Indexes_(std::make_unique<TVXLIndexes>(Root, Catalog)),
      Triggers_(std::make_unique<TVXLTriggers>(Root, Catalog)) {
  // The list constructors take only the root and the catalog, so the link back to the owning table
  // has to be set here, before the parts are used.
  Columns_->SetParent(this);
  SelectedColumns_->SetParent(this);
  Indexes_->SetParent(this);
  Triggers_->SetParent(this);
}

TVXLVirtualTable::~TVXLVirtualTable() = default;

TVXLColumn* TVXLVirtualTable::AddRowIDColumn() {
  // The unique_ptr owns the column until AddOwned takes it over, so a setter that throws does not
  // leak it.
  std::unique_ptr<TVXLColumn> Column(static_cast<TVXLColumn*>(Columns_->CreateItem()));
  Column->SetHidden(true);
  Column->SetName(RowIDColumnName);
  Column->SetDataType(DataTypeInteger);
  return Columns_->AddOwned(std::move(Column));
}

// The flag goes to the base part first and then to the lists that belong to the stored definition.
// The selected columns are left out because they are working data of SQL execution. SetTemporary
// and SetSessionTemporary follow the same pattern.
void TVXLVirtualTable::SetSystem(bool Value) {
  TVXLPrivilegedSchemaObject::SetSystem(Value);
  Columns_->SetSystem(Value);
  Indexes_->SetSystem(Value);
  Triggers_->SetSystem(Value);
}

void TVXLVirtualTable::SetTemporary(bool Value) {
  TVXLPrivilegedSchemaObject::SetTemporary(Value);
  Columns_->SetTemporary(Value);
  Indexes_->SetTemporary(Value);
  Triggers_->SetTemporary(Value);
}

void TVXLVirtualTable::SetSessionTemporary(bool Value) {
  TVXLPrivilegedSchemaObject::SetSessionTemporary(Value);
  Columns_->SetSessionTemporary(Value);
  Indexes_->SetSessionTemporary(Value);
  Triggers_->SetSessionTemporary(Value);
}

void TVXLVirtualTable::ClearReferences() {
  TVXLPrivilegedSchemaObject::ClearReferences();
  // The calls below dereference the lists, so there is nothing to do when the table has none.
  if (!Columns_) return;
  Columns_->ClearReferences();
  Indexes_->ClearReferences();
  Triggers_->ClearReferences();
}

void TVXLVirtualTable::Validate() {
  TVXLPrivilegedSchemaObject::Validate();
  Columns_->Validate();
  Indexes_->Validate();
  Triggers_->Validate();
}

void TVXLVirtualTable::Compile() {
  // Columns are compiled before the circle search and before the triggers; an error in a column
  // therefore stops the work before any trigger is compiled.
  Columns_->Compile();
  // Computed columns that read one another in a circle have no value: the
  // definition is refused.
  const std::vector<TVXLColumn*> Circle = FindComputedCircle(*Columns_);
  if (!Circle.empty()) {
    std::string Through;
    // Starts at 1 because the first column is the one that raises the error. A circle of A, B and
    // C gives " through B, C" raised on A; a column that reads itself directly gives no suffix.
    for (size_t I = 1; I < Circle.size(); ++I) Through += (I == 1 ? " through " : ", ") + Circle[I]->Name();
    Circle.front()->RaiseMetadataError("The computed expression reads its own column" + Through);
  }
  Triggers_->Compile();
}

void TVXLVirtualTable::Uncompile() {
  Columns_->Uncompile();
  Triggers_->Uncompile();
}

bool TVXLVirtualTable::References(TVXLConfigObject* Obj, TVXLConfigObject*& Referrer) {
  // The lists are asked in turn and the first that answers yes ends the search, so Referrer comes
  // from that list and later ones are not asked.
  return Columns_->References(Obj, Referrer) || Indexes_->References(Obj, Referrer) ||
         Triggers_->References(Obj, Referrer);
}

void TVXLVirtualTable::Assign(const TVXLConfigObject& Source) {
  TVXLPrivilegedSchemaObject::Assign(Source);
  // A source of another class passes on only its base part. The table number is copied too, so the
  // copy computes the same lock regions as its source.
  if (const auto* Src = dynamic_cast<const TVXLVirtualTable*>(&Source)) {
    TableNumber_ = Src->TableNumber_;
    Columns_->Assign(*Src->Columns_);
    Indexes_->Assign(*Src->Indexes_);
    Triggers_->Assign(*Src->Triggers_);
  }
}

bool TVXLVirtualTable::IsEqual(const TVXLConfigObject& Other) const {
  if (!TVXLPrivilegedSchemaObject::IsEqual(Other)) return false;
  const auto* O = dynamic_cast<const TVXLVirtualTable*>(&Other);
  return !O || (Columns_->IsEqual(*O->Columns_) && Indexes_->IsEqual(*O->Indexes_) &&
                Triggers_->IsEqual(*O->Triggers_));
}

// The order written here is the stream format. LoadParts has to read the same parts in the same
// order.
void TVXLVirtualTable::SaveParts(TVXLMemoryStream& Stream) {
  TVXLPrivilegedSchemaObject::SaveToStream(Stream);
  Columns_->SaveToStream(Stream);
  Indexes_->SaveToStream(Stream);
  Triggers_->SaveToStream(Stream);
}

void TVXLVirtualTable::LoadParts(TVXLMemoryStream& Stream) {
  TVXLPrivilegedSchemaObject::LoadFromStream(Stream);
  Columns_->LoadFromStream(Stream);
  Indexes_->LoadFromStream(Stream);
  // Streams of version 10200 and below do not hold the triggers here; for those,
  // TVXLBaseTable::LoadFromStream reads them after the constraints. At 10300 they are read here
  // and not there.
  if (GetStreamVersion() > 10200) Triggers_->LoadFromStream(Stream);
}

void TVXLVirtualTable::SaveToStream(TVXLMemoryStream& Stream) {
  // The number follows whatever SaveParts writes. As SaveParts is virtual, a subclass can put
  // parts of its own before the number, provided it overrides LoadParts to match.
  SaveParts(Stream);
  Stream.WriteInt32(TableNumber_);
}

void TVXLVirtualTable::LoadFromStream(TVXLMemoryStream& Stream) {
  LoadParts(Stream);
  int32_t Number = Stream.ReadInt32();
  // Checked before it is stored, so a refused number leaves the old one in place. The columns,
  // indexes and triggers have already been loaded by then.
  CheckStreamedLockNumber(*this, Number);
  TableNumber_ = Number;
}

// Shared and exclusive locks use one region, and read and write locks another, so the two types of
// a pair meet on the same bytes while the pairs have bases of their own. GetLockLength must name
// the same lock types as this method: offset 0 with length 0 stands for no region.
uint32_t TVXLVirtualTable::GetLockOffset(TVXLLockType LockType) const {
  if (!IsValidLockObjectNumber(TableNumber_)) return 0;
  switch (LockType) {
    case ltShared:
    case ltExclusive:
      return NumberedLockOffset(TableSharedLockBase, TableNumber_);
    case ltRead:
    case ltWrite:
      return NumberedLockOffset(TableReadWriteLockBase, TableNumber_);
    case ltTransaction:
      // A transaction lock takes a single byte per table, so the number is added directly to the
      // base: table 3 locks the byte at base + 3. The other regions are LockRegionSize long and
      // need NumberedLockOffset.
      return TableTransactionLockBase + static_cast<uint32_t>(TableNumber_);
    default:
      return 0;
  }
}

uint32_t TVXLVirtualTable::GetLockLength(TVXLLockType LockType) const {
  if (!IsValidLockObjectNumber(TableNumber_)) return 0;
  switch (LockType) {
    case ltShared:
    case ltExclusive:
    case ltRead:
    case ltWrite:
      return LockRegionSize;
    case ltTransaction:
      return 1;
    default:
      return 0;
  }
}

void TVXLVirtualTable::CheckNotReferenced() {
  TVXLCatalog* Cat = Catalog();
  // Without a catalog or a default schema there is no list to search, and the check passes.
  if (!Cat || !Cat->DefaultSchema()) return;
  TVXLConfigObject* Referrer = nullptr;
  TVXLVirtualTables& All = Cat->DefaultSchema()->VirtualTables();
  for (int32_t I = 0; I < All.Count(); ++I) {
    TVXLConfigObject* Other = All.Item(I);
    // The table itself is skipped, so its own parts that refer to it do not block the operation.
    // The first other table or view with a reference raises the error.
    if (Other != this && Other->References(this, Referrer)) RaiseStillReferenced(Other);
  }
}

// ---------------------------------------------------------------------------
// TVXLBaseTable

TVXLBaseTable::TVXLBaseTable(TVXLConfigObject* Root, TVXLCatalog* Catalog, TVXLUser* Creator)
    : TVXLVirtualTable(Root, Catalog, Creator, std::make_unique<TVXLTablePrivileges>(Root)),
      Constraints_(std::make_unique<TVXLConstraints>(Root, Catalog)),
      ReferencedTables_(std::make_unique<TVXLReferencedTables>(Root, Catalog)) {
  Constraints_->SetParent(this);
  ReferencedTables_->SetParent(this);
  // The row size is kept as a multiple of 8, so columns that need 13 bytes give 16. Changing the
  // columns later does not update it; Validate computes it again.
  RowSize_ = RoundUpToMultiple(Columns().RowSize(), 8);
}

TVXLBaseTable::~TVXLBaseTable() = default;

std::string TVXLBaseTable::GetObjectTypeName() const {
  return Temporary() || SessionTemporary() ? "temporary table" : "table";
}

void TVXLBaseTable::SetVersion(int64_t Value) {
  if (Value > Version_) {
    Version_ = Value;
    SetModified(true);
  }
}

// Rounds up but does not enforce the minimum. A value of 1001 is stored as 1008 and is refused
// only by Validate, as it is below 1024. The two block size setters below work the same way.
void TVXLBaseTable::SetIndexPageSize(int32_t Value) { SetField(IndexPageSize_, RoundUpToMultiple(Value, 8)); }

void TVXLBaseTable::SetBlobBlockSize(int32_t Value) { SetField(BlobBlockSize_, RoundUpToMultiple(Value, 8)); }

void TVXLBaseTable::SetPublishBlockSize(int32_t Value) { SetField(PublishBlockSize_, RoundUpToMultiple(Value, 8)); }

void TVXLBaseTable::SetMaxRowBufferSize(int32_t Value) {
  // A buffer size under the minimum is raised without an error, so 1000 is stored as 4096. The
  // other buffer setters do the same with their own minimums.
  SetField(MaxRowBufferSize_, std::max(Value, MinRowBufferSize));
}

void TVXLBaseTable::SetMaxIndexBufferSize(int32_t Value) {
  SetField(MaxIndexBufferSize_, std::max(Value, MinIndexBufferSize));
}

void TVXLBaseTable::SetMaxBlobBufferSize(int32_t Value) {
  SetField(MaxBlobBufferSize_, std::max(Value, MinBlobBufferSize));
}

void TVXLBaseTable::SetMaxPublishBufferSize(int32_t Value) {
  SetField(MaxPublishBufferSize_, std::max(Value, MinPublishBufferSize));
}

void TVXLBaseTable::SetPublished(bool Value) {
  // Publishing a table that is already published keeps its timestamp and ID. Switching publishing
  // off and on again gives it new ones.
  if (Published_ == Value) return;
  Published_ = Value;
  if (Value) {
    PublishedOn_ = CurrentTimeStamp(false);
    PublishID_ = NewGUIDString();
  } else {
    PublishedOn_ = 0;
    PublishID_.clear();
  }
  SetModified(true);
}

void TVXLBaseTable::IncrementRevision() {
  ++Revision_;
  SetModified(true);
}

void TVXLBaseTable::ResetRuntimeState() {
  AlterInProgress_ = false;
  UseCount_ = 0;
}

void TVXLBaseTable::SetSystem(bool Value) {
  TVXLVirtualTable::SetSystem(Value);
  Constraints_->SetSystem(Value);
}

void TVXLBaseTable::SetTemporary(bool Value) {
  TVXLVirtualTable::SetTemporary(Value);
  Constraints_->SetTemporary(Value);
}

void TVXLBaseTable::SetSessionTemporary(bool Value) {
  TVXLVirtualTable::SetSessionTemporary(Value);
  Constraints_->SetSessionTemporary(Value);
}

void TVXLBaseTable::ClearReferences() {
  TVXLVirtualTable::ClearReferences();
  // The same guard as in the base method, for the lists this class adds.
  if (!Constraints_) return;
  Constraints_->ClearReferences();
  // The list points at other tables, which a drop or a reload may free.
  ReferencedTables_->Clear();
}

void TVXLBaseTable::Compile() {
  TVXLVirtualTable::Compile();
  Constraints_->Compile();
}

void TVXLBaseTable::Uncompile() {
  TVXLVirtualTable::Uncompile();
  Constraints_->Uncompile();
}

bool TVXLBaseTable::References(TVXLConfigObject* Obj, TVXLConfigObject*& Referrer) {
  // While ALTER TABLE runs, the definition that counts is the work copy, kept among the temporary
  // tables under the same ID. Without a schema there is no copy to ask, and the answer is no.
  if (AlterInProgress_) {
    TVXLSchema* Schema = GetObjectSchema(this);
    if (!Schema) return false;
    auto* Copy = static_cast<TVXLBaseTable*>(Schema->TemporaryTables().FindByID(ID(), true));
    // The comparison with this ends the recursion: when the work copy carries the flag as well, it
    // finds itself and goes on to its own lists.
    if (Copy != this) return Copy->References(Obj, Referrer);
  }
  if (Columns().References(Obj, Referrer) || Indexes().References(Obj, Referrer)) return true;
  // A foreign key that links the table to itself must not count as a reference to it, so the
  // constraints are left out when the table asks about itself.
  if (Obj != this && Constraints_->References(Obj, Referrer)) return true;
  return Triggers().References(Obj, Referrer);
}

void TVXLBaseTable::CompleteForeignKeyIDs() {
  for (int32_t I = 0; I < Constraints_->Count(); ++I) {
    TVXLConstraint* C = Constraints_->GetItem(I);
    if (C->ConstraintType() != ctForeignKey) continue;
    C->SetTargetTableID(ID());
    C->GetTargetTable()->CompleteSourceConstraintIDs(this);
  }
}

// The other end of CompleteForeignKeyIDs, called on the target table. It goes through the sources
// of each primary key and unique constraint, not just those of one key, and offers them the ID of
// the table that holds the foreign key.
void TVXLBaseTable::CompleteSourceConstraintIDs(TVXLBaseTable* Source) {
  for (int32_t I = 0; I < Constraints_->Count(); ++I) {
    TVXLConstraint* C = Constraints_->GetItem(I);
    if (C->ConstraintType() != ctPrimaryKey && C->ConstraintType() != ctUnique) continue;
    for (int32_t J = 0; J < C->SourceConstraints().Count(); ++J)
      C->SourceConstraints().GetItem(J)->SetTableIDIfNone(Source->ID());
  }
}

void TVXLBaseTable::RebuildReferencedTables() {
  // Ends circles of foreign keys. If A links to B and B links to A, rebuilding A rebuilds B, and
  // the call from B back to A returns here. B still lists A, because the target is added before
  // the recursive call.
  if (RebuildingReferences_) return;
  RebuildingReferences_ = true;
  try {
    IsReferenced_ = false;
    ReferencedTables_->Clear();
    for (int32_t I = 0; I < Constraints_->Count(); ++I) {
      TVXLConstraint* C = Constraints_->GetItem(I);
      // Clears what the constraint has cached before its target is asked for, so the list is not
      // built from tables found earlier.
      C->ClearReferences();
      if (C->ConstraintType() == ctForeignKey) {
        TVXLBaseTable* Target = C->GetTargetTable();
        ReferencedTables_->Add(Target);
        // The targets are rebuilt too, since this table's foreign keys decide what they list.
        // Tables that link to this one are only added below, not rebuilt.
        if (Target != this) Target->RebuildReferencedTables();
      } else if (C->ConstraintType() == ctPrimaryKey || C->ConstraintType() == ctUnique) {
        // One key with a source is enough; later keys cannot set the flag back to false.
        if (!IsReferenced_) IsReferenced_ = C->SourceConstraints().Count() > 0;
        for (int32_t J = 0; J < C->SourceConstraints().Count(); ++J) {
          TVXLSourceConstraint* Source = C->SourceConstraints().GetItem(J);
          Source->ClearReferences();
          ReferencedTables_->Add(Source->GetTable());
        }
      }
    }
    // Two foreign keys to the same target add it twice. RemoveDuplicates compares neighbours only,
    // so sorting has to come first to bring equal entries together.
    ReferencedTables_->SortByTableNumber();
    ReferencedTables_->RemoveDuplicates();
  } catch (...) {
    // Without this reset, a failed rebuild would make each later call return at once and leave the
    // list incomplete.
    RebuildingReferences_ = false;
    throw;
  }
  RebuildingReferences_ = false;
}

void TVXLBaseTable::UpdateIndexPageSize() {
  // The page size only grows here. A key buffer of 5000 bytes rounds up to 8192 and replaces a
  // page size of 4096, while smaller keys or dropped indexes never shrink it.
  for (int32_t I = 0; I < Indexes().Count(); ++I)
    IndexPageSize_ = std::max(IndexPageSize_, RoundUpToMultiple(Indexes().GetItem(I)->KeyBufferSize(), 4096));
}

void TVXLBaseTable::UpdateIndexCollations(TVXLColumn* Column) {
  for (int32_t I = 0; I < Indexes().Count(); ++I) {
    TVXLIndex* Index = Indexes().GetItem(I);
    // The range test depends on the order of the index type enumeration: types placed between
    // itPrimaryKey and itUnique are included. Indexes outside it keep their own collations.
    if (Index->IndexType() < itPrimaryKey || Index->IndexType() > itUnique) continue;
    for (int32_t J = 0; J < Index->Columns().Count(); ++J) {
      TVXLIndexColumn* IndexColumn = Index->Columns().GetItem(J);
      if (IndexColumn->ColumnID() == Column->ID()) IndexColumn->SetCollation(Column->Collation());
    }
  }
}

void TVXLBaseTable::AddPrimaryKeyOnRowID() {
  // The key is built on whatever column stands at position 0, so the row ID column must be in that
  // place before the call.
  TVXLColumn* First = Columns().GetItem(0);
  std::unique_ptr<TVXLConstraint> Constraint(static_cast<TVXLConstraint*>(Constraints_->CreateItem()));
  Constraint->SetHidden(true);
  Constraint->SetConstraintType(ctPrimaryKey);
  Constraint->SetName(PrimaryKeyOnRowIDName);
  {
    std::unique_ptr<TVXLConstraintColumn> Part(static_cast<TVXLConstraintColumn*>(Constraint->Columns().CreateItem()));
    Part->SetColumn(First);
    Constraint->Columns().AddOwned(std::move(Part));
  }
  TVXLConstraint* Key = Constraints_->AddOwned(std::move(Constraint));
  std::unique_ptr<TVXLIndex> Index(static_cast<TVXLIndex*>(Indexes().CreateItem()));
  Index->SetHidden(true);
  Index->SetName(PrimaryKeyOnRowIDName);
  Index->SetIndexType(itPrimaryKey);
  // Constraint and index point at each other: the index names its owner here, and the constraint
  // gets its enforcing index once the list has accepted it. The constraint therefore has to be
  // added first.
  Index->SetOwnerConstraint(Key);
  {
    std::unique_ptr<TVXLIndexColumn> Part(static_cast<TVXLIndexColumn*>(Index->Columns().CreateItem()));
    Part->SetColumn(First);
    Index->Columns().AddOwned(std::move(Part));
  }
  try {
    Key->SetEnforcingIndex(Indexes().AddOwned(std::move(Index)));
  } catch (...) {
    // If the index is refused, the constraint is taken out again, so no key stays behind without
    // an index to enforce it. Remove only detaches the item, hence the delete.
    Constraints_->Remove(Key);
    delete Key;
    throw;
  }
}

void TVXLBaseTable::RemovePrimaryKeyOnRowID() {
  for (int32_t I = 0; I < Constraints_->Count(); ++I) {
    TVXLConstraint* C = Constraints_->GetItem(I);
    // Both tests are needed: a visible constraint that happens to have the same name is not the
    // generated one and stays.
    if (!C->Hidden() || !SameText(C->Name(), PrimaryKeyOnRowIDName)) continue;
    // The index is found through the constraint, so it has to go while the constraint still
    // exists.
    if (TVXLConfigObject* Index = Indexes().FindByID(C->EnforcingIndexID(), false)) {
      Indexes().Remove(Index);
      delete Index;
    }
    Constraints_->Remove(C);
    delete C;
    // Leaves the loop at once, because C has been freed and the list has become shorter.
    return;
  }
}

TVXLConstraint* TVXLBaseTable::FindCandidateKey(TVXLTargetTableColumns& TargetColumns) {
  for (int32_t I = 0; I < Constraints_->Count(); ++I) {
    TVXLConstraint* C = Constraints_->GetItem(I);
    if (C->ConstraintType() != ctPrimaryKey && C->ConstraintType() != ctUnique) continue;
    // Equal counts also keep the index J below within both lists.
    if (C->Columns().Count() != TargetColumns.Count()) continue;
    bool Same = true;
    for (int32_t J = 0; J < TargetColumns.Count() && Same; ++J) {
      TVXLConstraintColumn* KeyColumn = C->Columns().GetItem(J);
      TVXLConstraintColumn* Target = TargetColumns.GetItem(J);
      // Columns are compared position by position, so a key on (A, B) does not match foreign key
      // targets (B, A). The types are looked at only when the IDs agree.
      Same = KeyColumn->ColumnID() == Target->ColumnID() &&
             KeyColumn->GetColumn()->DataType() == Target->GetColumn()->DataType();
    }
    if (Same) return C;
  }
  RaiseNoCandidateKey(TargetColumns);
  // Reached only if an override of RaiseNoCandidateKey returns instead of raising.
  return nullptr;
}

void TVXLBaseTable::RaiseNoCandidateKey(TVXLTargetTableColumns& TargetColumns) {
  std::string Names;
  for (int32_t I = 0; I < TargetColumns.Count(); ++I) {
    if (I > 0) Names += ",";
    Names += TargetColumns.GetItem(I)->GetColumn()->Name();
  }
  const std::string Detail =
      FormatVXLMessage("No candidate keys exist in the %s table for the foreign key columns [%s]", {Name(), Names});
  RaiseMetadataError(Detail);
}

void TVXLBaseTable::Assign(const TVXLConfigObject& Source) {
  TVXLVirtualTable::Assign(Source);
  if (const auto* Src = dynamic_cast<const TVXLBaseTable*>(&Source)) {
    Constraints_->Assign(*Src->Constraints_);
    // The fields are written directly, without the rounding, minimums and change marks of the
    // setters. The referenced tables and IsReferenced_ are not copied, as they are derived from
    // the constraints; RebuildReferencedTables fills them.
    Revision_ = Src->Revision_;
    Version_ = Src->Version_;
    Encrypted_ = Src->Encrypted_;
    RowSize_ = Src->RowSize_;
    IndexPageSize_ = Src->IndexPageSize_;
    BlobBlockSize_ = Src->BlobBlockSize_;
    PublishBlockSize_ = Src->PublishBlockSize_;
    MaxRowBufferSize_ = Src->MaxRowBufferSize_;
    MaxIndexBufferSize_ = Src->MaxIndexBufferSize_;
    MaxBlobBufferSize_ = Src->MaxBlobBufferSize_;
    MaxPublishBufferSize_ = Src->MaxPublishBufferSize_;
    PublishCompression_ = Src->PublishCompression_;
    Published_ = Src->Published_;
    PublishedOn_ = Src->PublishedOn_;
    PublishID_ = Src->PublishID_;
  }
}

bool TVXLBaseTable::IsEqual(const TVXLConfigObject& Other) const {
  if (!TVXLVirtualTable::IsEqual(Other)) return false;
  const auto* O = dynamic_cast<const TVXLBaseTable*>(&Other);
  if (!O) return true;
  return Revision_ == O->Revision_ && Version_ == O->Version_ && Encrypted_ == O->Encrypted_ &&
         RowSize_ == O->RowSize_ && IndexPageSize_ == O->IndexPageSize_ && BlobBlockSize_ == O->BlobBlockSize_ &&
         PublishBlockSize_ == O->PublishBlockSize_ && Constraints_->IsEqual(*O->Constraints_) &&
         MaxRowBufferSize_ == O->MaxRowBufferSize_ &&
         MaxIndexBufferSize_ == O->MaxIndexBufferSize_ && MaxBlobBufferSize_ == O->MaxBlobBufferSize_;
}

void TVXLBaseTable::SaveToStream(TVXLMemoryStream& Stream) {
  TVXLVirtualTable::SaveToStream(Stream);
  // New fields need a version test at the matching place in LoadFromStream, or older streams will
  // be read out of step.
  Stream.WriteInt32(Revision_);
  Stream.WriteInt64(Version_);
  Stream.WriteBoolean(Encrypted_);
  Stream.WriteInt32(RowSize_);
  Stream.WriteInt32(IndexPageSize_);
  Stream.WriteInt32(BlobBlockSize_);
  Stream.WriteInt32(PublishBlockSize_);
  Constraints_->SaveToStream(Stream);
  Stream.WriteInt32(MaxRowBufferSize_);
  Stream.WriteInt32(MaxIndexBufferSize_);
  Stream.WriteInt32(MaxBlobBufferSize_);
  Stream.WriteInt32(MaxPublishBufferSize_);
  Stream.WriteInt32(PublishCompression_);
  Stream.WriteBoolean(Published_);
  Stream.WriteInt64(PublishedOn_);
  Stream.WriteString(PublishID_);
}

void TVXLBaseTable::LoadFromStream(TVXLMemoryStream& Stream) {
  TVXLVirtualTable::LoadFromStream(Stream);
  const int64_t V = GetStreamVersion();
  Revision_ = Stream.ReadInt32();
  Version_ = Stream.ReadInt64();
  Encrypted_ = Stream.ReadBoolean();
  RowSize_ = Stream.ReadInt32();
  IndexPageSize_ = Stream.ReadInt32();
  BlobBlockSize_ = Stream.ReadInt32();
  // The field sits in the middle of the record, so the test must stay at this point: reading it
  // from an older stream would take bytes that belong to the constraints.
  if (V >= 20000) PublishBlockSize_ = Stream.ReadInt32();
  Constraints_->LoadFromStream(Stream);
  // Old streams keep the triggers after the constraints.
  if (V < 10300) Triggers().LoadFromStream(Stream);
  // Version 10400 itself does not hold these sizes. Fields missing from a stream keep the value
  // the object already had, which for a new table is the default.
  if (V > 10400) {
    MaxRowBufferSize_ = Stream.ReadInt32();
    MaxIndexBufferSize_ = Stream.ReadInt32();
    MaxBlobBufferSize_ = Stream.ReadInt32();
  }
  if (V >= 20000) {
    MaxPublishBufferSize_ = Stream.ReadInt32();
    PublishCompression_ = Stream.ReadInt32();
    Published_ = Stream.ReadBoolean();
    PublishedOn_ = Stream.ReadInt64();
    Stream.ReadString(PublishID_);
  }
}

void TVXLBaseTable::Validate() {
  TVXLVirtualTable::Validate();
  Constraints_->Validate();
  // Foreign key IDs are completed after the parts have passed their own checks, and the row size
  // is then taken from the validated columns.
  CompleteForeignKeyIDs();
  RowSize_ = RoundUpToMultiple(Columns().RowSize(), 8);
  // One row for each storage parameter, checked in table order, so the first that fails decides
  // the message. A null NotMultiple marks the buffer sizes, which have a minimum but need not be
  // multiples of 8.
  struct Check {
    int32_t Value;
    int32_t Minimum;
    const char* BelowMinimum;
    const char* NotMultiple;
  };
  const Check Checks[] = {
      {IndexPageSize_, MinIndexPageSize, "The index page size is below the minimum of %s",
       "The index page size must be a multiple of %s"},
      {BlobBlockSize_, MinBlobBlockSize, "The BLOB block size is below the minimum of %s",
       "The BLOB block size must be a multiple of %s"},
      {PublishBlockSize_, MinPublishBlockSize, "The published updates log block size is below the minimum of %s",
       "The published updates log block size must be a multiple of %s"},
      {MaxRowBufferSize_, MinRowBufferSize, "The row buffer size is below the minimum of %s", nullptr},
      {MaxIndexBufferSize_, MinIndexBufferSize, "The index buffer size is below the minimum of %s", nullptr},
      {MaxBlobBufferSize_, MinBlobBufferSize, "The BLOB buffer size is below the minimum of %s", nullptr},
      {MaxPublishBufferSize_, MinPublishBufferSize, "The published updates log buffer size is below the minimum of %s",
       nullptr},
  };
  for (const Check& C : Checks) {
    if (C.Value < C.Minimum) RaiseMetadataError(FormatVXLMessage(C.BelowMinimum, {IntToStr(C.Minimum)}));
    // The setters already round, but loaded and assigned values do not pass through them. An index
    // page size of 1028 clears the minimum of 1024 and fails here, as 1028 % 8 is 4.
    if (C.NotMultiple && C.Value % 8 != 0) RaiseMetadataError(FormatVXLMessage(C.NotMultiple, {"8"}));
  }
  // Compression runs from 0 to 9, both included. Its setter stores any value, so this is where a
  // wrong one is caught.
  if (PublishCompression_ < 0 || PublishCompression_ > 9) RaiseInvalidPublishCompression();
}

void TVXLBaseTable::GrantAll(TVXLUser* Grantor, TVXLAuthorization* Grantee) {
  GrantKinds(Grantor, Grantee, {ptSelect, ptInsert, ptUpdate, ptDelete, ptCreate, ptAlter, ptDrop});
}

void TVXLBaseTable::GrantBasic(TVXLUser* Grantor, TVXLAuthorization* Grantee) {
  GrantKinds(Grantor, Grantee, {ptSelect, ptInsert, ptUpdate, ptDelete});
}

void TVXLBaseTable::RaiseInvalidPublishCompression() {
  const std::string Detail = FormatVXLMessage("The compression %s is invalid", {IntToStr(PublishCompression_)});
  RaiseMetadataError(Detail);
}

// ---------------------------------------------------------------------------
// Table lists

TVXLConfigObject* TVXLBaseTables::NewItem() { return new TVXLBaseTable(Root(), Catalog()); }

// Unlike NewItem, which leaves the creator null, this passes the creating user on to the table.
TVXLPrivilegedConfigObject* TVXLBaseTables::NewPrivilegedItem(TVXLUser* Creator) {
  return new TVXLBaseTable(Root(), Catalog(), Creator);
}

void TVXLBaseTables::CheckOtherLists(TVXLConfigObject* Item, const TVXLConfigObjects* Except) {
  TVXLSchema* Schema = dynamic_cast<TVXLSchema*>(Parent());
  // A list whose parent is not a schema has no sibling lists to compare with.
  if (!Schema) return;
  // Not the derived tables: their names belong to their statements, and a
  // table may come under one while a prepared statement keeps it.
  TVXLConfigObjects* Lists[] = {&Schema->BaseTables(), &Schema->TemporaryTables(), &Schema->Views()};
  for (TVXLConfigObjects* List : Lists)
    if (List != Except && List != this) List->CheckDuplicate(Item);
}

void TVXLBaseTables::CheckDuplicate(TVXLConfigObject* Item) {
  // The lists check one another, so without this flag the check would never end: the tables ask
  // the temporary tables, whose own check asks the tables again and returns here.
  if (CheckingDuplicate_) return;
  CheckingDuplicate_ = true;
  try {
    // The list's own items are checked first, then the sibling lists in the same schema.
    TVXLPrivilegedCatalogObjects::CheckDuplicate(Item);
    CheckOtherLists(Item, this);
  } catch (...) {
    // The flag must be cleared on a duplicate error as well, or later checks on this list would be
    // skipped and duplicates accepted.
    CheckingDuplicate_ = false;
    throw;
  }
  CheckingDuplicate_ = false;
}

void TVXLBaseTables::ItemsChanged() {
  // Keeps the combined list of tables and views in step; CheckNotReferenced walks that list, so a
  // table missing from it would not be seen as a referrer. Temporary and referenced lists override
  // this to do nothing.
  if (auto* Schema = dynamic_cast<TVXLSchema*>(Parent())) Schema->RebuildVirtualTables();
}

void TVXLTemporaryTables::CheckDuplicate(TVXLConfigObject* Item) { TVXLBaseTables::CheckDuplicate(Item); }

void TVXLReferencedTables::SortByTableNumber() {
  // The items are cast without a check, so the list may hold only tables or views. Equal numbers
  // compare as 0.
  Sort([](TVXLConfigObject* A, TVXLConfigObject* B) {
    int32_t NA = static_cast<TVXLVirtualTable*>(A)->TableNumber(), NB = static_cast<TVXLVirtualTable*>(B)->TableNumber();
    return NA < NB ? -1 : NA > NB ? 1 : 0;
  });
}

// Brings equal IDs next to each other, which is the order RemoveDuplicates needs.
void TVXLReferencedTables::SortByObjectID() {
  Sort([](TVXLConfigObject* A, TVXLConfigObject* B) { return A->ID() < B->ID() ? -1 : A->ID() > B->ID() ? 1 : 0; });
}

void TVXLReferencedTables::RemoveDuplicates() {
  // Going backwards means a deletion moves only items already visited. IDs 5, 5, 7, 7, 7 lose
  // positions 4, 3 and 1 and leave 5, 7. Lists with fewer than two items skip the loop.
  for (int32_t I = Count() - 1; I >= 1; --I)
    if (Item(I)->ID() == Item(I - 1)->ID()) Delete(I);
}

}  // namespace vxl
