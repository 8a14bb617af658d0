/*
 * Resolves, copies, stores and checks the constraints of base tables. References to columns,
 * tables, indexes and other constraints are held as an ID, which is copied and streamed, plus a
 * non-owning pointer that the getters fill on first use. Lookups climb the parent chain from item
 * to list to constraint to table to schema, so an object must be attached to its parents before
 * its references can be resolved. Assign and LoadFromStream take over IDs only and drop the cached
 * pointers, so the next getter searches the object's own surroundings again.
 */
#include "model/vxlconstraint.h"

#include "foundation/vxlconvert.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlstring.h"
#include "model/vxlcolumn.h"
#include "model/vxlindex.h"
#include "model/vxlschema.h"
#include "model/vxltable.h"
#include "sql/vxlcompiledexpr.h"
#include "sql/vxldatatype.h"

namespace vxl {

namespace {

// Names the object by ID because there is nothing to take a name from when a lookup has no place
// to search. Being noreturn, it lets callers use the tested pointer straight after the check.
[[noreturn]] void RaiseMissing(const char* Kind, int32_t ID) {
  RaiseVXLError(NotFoundErrorCode, "The %s %s does not exist", {Kind, IntToStr(ID)});
}

}  // namespace

// ---------------------------------------------------------------------------
// TVXLConstraintColumn

TVXLConstraint* TVXLConstraintColumn::GetConstraint() const {
  // The direct parent is the column list and the list's parent is the constraint, hence the two
  // steps up. The result is null while either link is absent.
  return Parent() ? dynamic_cast<TVXLConstraint*>(Parent()->Parent()) : nullptr;
}

// GetColumn searches whatever list this virtual method returns, so a derived column class changes
// the table searched by overriding this alone.
TVXLColumns* TVXLConstraintColumn::GetColumnList() const {
  TVXLConstraint* Constraint = GetConstraint();
  TVXLBaseTable* Table = Constraint ? Constraint->GetTable() : nullptr;
  return Table ? &Table->Columns() : nullptr;
}

// Uses the constraint's target table instead of its own. GetTargetTable may itself look the table
// up, so this call can raise as well as return null.
TVXLColumns* TVXLTargetTableColumn::GetColumnList() const {
  TVXLConstraint* Constraint = GetConstraint();
  TVXLBaseTable* Table = Constraint ? Constraint->GetTargetTable() : nullptr;
  return Table ? &Table->Columns() : nullptr;
}

// A cached pointer is returned without comparing it with ColumnID_, so whoever changes the ID must
// also reset or replace Column_, as SetColumn, Assign and LoadFromStream do.
TVXLColumn* TVXLConstraintColumn::GetColumn() {
  if (Column_) return Column_;
  TVXLColumns* Columns = GetColumnList();
  if (!Columns) RaiseMissing("column", ColumnID_);
  Column_ = static_cast<TVXLColumn*>(Columns->FindByID(ColumnID_, true));
  return Column_;
}

// Passing null only forgets the cached pointer; ColumnID_ stays, and the next GetColumn searches
// by it again.
void TVXLConstraintColumn::SetColumn(TVXLColumn* Column) {
  Column_ = Column;
  if (Column) SetField(ColumnID_, Column->ID());
}

// Falls back to the numeric ID when no column is cached, so that building the message never starts
// a lookup that could raise a different error.
void TVXLConstraintColumn::RaiseBlobInForeignKey() {
  std::string Name = Column_ ? Column_->Name() : IntToStr(ColumnID_);
  RaiseMetadataError(FormatVXLMessage("The BLOB column %s cannot be used in a foreign key constraint", {Name}));
}

// The cache is dropped because the copy may sit under another table, where the same ID has to be
// resolved to that table's own column.
void TVXLConstraintColumn::Assign(const TVXLConfigObject& Source) {
  TVXLCatalogObject::Assign(Source);
  if (const auto* Src = dynamic_cast<const TVXLConstraintColumn*>(&Source)) ColumnID_ = Src->ColumnID_;
  Column_ = nullptr;
}

// Compares the column ID alone; the base record and the cached pointer play no part.
bool TVXLConstraintColumn::IsEqual(const TVXLConfigObject& Other) const {
  const auto* O = dynamic_cast<const TVXLConstraintColumn*>(&Other);
  return O && O->ColumnID_ == ColumnID_;
}

void TVXLConstraintColumn::SaveToStream(TVXLMemoryStream& Stream) {
  TVXLCatalogObject::SaveToStream(Stream);
  Stream.WriteInt32(ColumnID_);
}

void TVXLConstraintColumn::LoadFromStream(TVXLMemoryStream& Stream) {
  TVXLCatalogObject::LoadFromStream(Stream);
  ColumnID_ = Stream.ReadInt32();
  Column_ = nullptr;
}

// GetColumn raises if the ID cannot be resolved, so this also proves that the column exists. It
// leaves the column cached, which lets the BLOB error give its name.
void TVXLConstraintColumn::Validate() {
  TVXLCatalogObject::Validate();
  if (GetColumn()->DataType() == DataTypeLargeObject) RaiseBlobInForeignKey();
}

bool TVXLConstraintColumn::References(TVXLConfigObject* Obj, TVXLConfigObject*& Referrer) {
  Referrer = nullptr;
  // The type test comes with the ID test so that some other kind of object carrying the same
  // number does not match.
  if (dynamic_cast<TVXLColumn*>(Obj) && Obj->ID() == ColumnID_) {
    Referrer = this;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// TVXLSourceConstraint

TVXLSchema* TVXLSourceConstraint::GetSchema() const {
  // Climbs from this entry through its list to the key constraint that owns it. The foreign key's
  // table is therefore sought in the schema of the referenced key.
  auto* Key = Parent() ? dynamic_cast<TVXLConstraint*>(Parent()->Parent()) : nullptr;
  return Key ? Key->GetSchema() : nullptr;
}

TVXLBaseTable* TVXLSourceConstraint::GetTable() {
  if (Table_) return Table_;
  TVXLSchema* Schema = GetSchema();
  if (!Schema) RaiseMissing("table", TableID_);
  auto* Table = static_cast<TVXLBaseTable*>(Schema->BaseTables().FindByID(TableID_, true));
  // ALTER TABLE works on a copy among the temporary tables under the same ID.
  if (Table->AlterInProgress())
    Table = static_cast<TVXLBaseTable*>(Schema->TemporaryTables().FindByID(TableID_, true));
  // Whichever table was chosen, base table or work copy, is returned from now on without testing
  // AlterInProgress again, until SetTable or ClearReferences replaces or drops it.
  Table_ = Table;
  return Table_;
}

void TVXLSourceConstraint::SetTable(TVXLBaseTable* Table) {
  Table_ = Table;
  if (Table) SetField(TableID_, Table->ID());
}

// Zero means that no table has been set. Called with 7 and then 9 on a new entry, it stores 7 and
// ignores 9.
void TVXLSourceConstraint::SetTableIDIfNone(int32_t ID) {
  if (TableID_ == 0) SetField(TableID_, ID);
}

// The search goes through GetTable, so while that table is being altered the constraint found is
// the one in the work copy.
TVXLConstraint* TVXLSourceConstraint::GetConstraint() {
  if (Constraint_) return Constraint_;
  Constraint_ = static_cast<TVXLConstraint*>(GetTable()->Constraints().FindByID(ConstraintID_, true));
  return Constraint_;
}

void TVXLSourceConstraint::SetConstraint(TVXLConstraint* Constraint) {
  Constraint_ = Constraint;
  if (Constraint) SetField(ConstraintID_, Constraint->ID());
}

// Both pointers go together because Constraint_ was found inside Table_; keeping one without the
// other could pair a constraint with the wrong table.
void TVXLSourceConstraint::ClearReferences() {
  Table_ = nullptr;
  Constraint_ = nullptr;
}

void TVXLSourceConstraint::Assign(const TVXLConfigObject& Source) {
  TVXLCatalogObject::Assign(Source);
  if (const auto* Src = dynamic_cast<const TVXLSourceConstraint*>(&Source)) {
    TableID_ = Src->TableID_;
    ConstraintID_ = Src->ConstraintID_;
  }
  ClearReferences();
}

bool TVXLSourceConstraint::IsEqual(const TVXLConfigObject& Other) const {
  const auto* O = dynamic_cast<const TVXLSourceConstraint*>(&Other);
  return O && O->TableID_ == TableID_ && O->ConstraintID_ == ConstraintID_;
}

void TVXLSourceConstraint::SaveToStream(TVXLMemoryStream& Stream) {
  TVXLCatalogObject::SaveToStream(Stream);
  Stream.WriteInt32(TableID_);
  Stream.WriteInt32(ConstraintID_);
}

void TVXLSourceConstraint::LoadFromStream(TVXLMemoryStream& Stream) {
  TVXLCatalogObject::LoadFromStream(Stream);
  TableID_ = Stream.ReadInt32();
  ConstraintID_ = Stream.ReadInt32();
  ClearReferences();
}

// Matches only the foreign key's table, not the foreign key itself. The owning constraint's
// References does not consult these entries.
bool TVXLSourceConstraint::References(TVXLConfigObject* Obj, TVXLConfigObject*& Referrer) {
  Referrer = nullptr;
  if (dynamic_cast<TVXLBaseTable*>(Obj) && Obj->ID() == TableID_) {
    Referrer = this;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// TVXLConstraint

TVXLConstraint::TVXLConstraint(TVXLConfigObject* Root, TVXLCatalog* Catalog)
    : TVXLCatalogObject(Root, Catalog),
      Columns_(std::make_unique<TVXLConstraintColumns>(Root, Catalog, "constraint column")),
      TargetColumns_(std::make_unique<TVXLTargetTableColumns>(Root, Catalog, "constraint column")),
      SourceConstraints_(std::make_unique<TVXLSourceConstraints>(Root, Catalog, "source constraint")),
      CheckExpr_(NewCatalogExpr(TVXLCatalogExprKind::Check, this, Catalog)) {
  // The items find their constraint through their list's parent, so without these calls
  // GetConstraint and GetSchema would return null for them.
  Columns_->SetParent(this);
  TargetColumns_->SetParent(this);
  SourceConstraints_->SetParent(this);
}

// Defined here because the header only forward-declares TVXLCompiledExpr, and unique_ptr needs the
// complete type to destroy it.
TVXLConstraint::~TVXLConstraint() = default;

TVXLBaseTable* TVXLConstraint::GetTable() const {
  return Parent() ? dynamic_cast<TVXLBaseTable*>(Parent()->Parent()) : nullptr;
}

TVXLSchema* TVXLConstraint::GetSchema() const { return GetObjectSchema(GetTable()); }

// An enforcing index always belongs to the constraint's own table, so a detached constraint raises
// here unless the index is already cached.
TVXLIndex* TVXLConstraint::GetEnforcingIndex() {
  if (EnforcingIndex_) return EnforcingIndex_;
  TVXLBaseTable* Table = GetTable();
  if (!Table) RaiseMissing("index", EnforcingIndexID_);
  EnforcingIndex_ = static_cast<TVXLIndex*>(Table->Indexes().FindByID(EnforcingIndexID_, true));
  return EnforcingIndex_;
}

void TVXLConstraint::SetEnforcingIndex(TVXLIndex* Index) {
  EnforcingIndex_ = Index;
  if (Index) SetField(EnforcingIndexID_, Index->ID());
}

// Searches the base tables of the constraint's own schema, so a foreign key and its target share
// one schema.
TVXLBaseTable* TVXLConstraint::GetTargetTable() {
  if (TargetTable_) return TargetTable_;
  TVXLSchema* Schema = GetSchema();
  if (!Schema) RaiseMissing("table", TargetTableID_);
  TargetTable_ = static_cast<TVXLBaseTable*>(Schema->BaseTables().FindByID(TargetTableID_, true));
  return TargetTable_;
}

void TVXLConstraint::SetTargetTable(TVXLBaseTable* Table) {
  TargetTable_ = Table;
  if (Table) SetField(TargetTableID_, Table->ID());
}

void TVXLConstraint::SetTargetTableID(int32_t ID) {
  if (TargetTableID_ == 0) SetField(TargetTableID_, ID);
}

// Resolves the target table first, so TargetTableID_ or a cached table must be in place before the
// target constraint can be found.
TVXLConstraint* TVXLConstraint::GetTargetConstraint() {
  if (TargetConstraint_) return TargetConstraint_;
  TargetConstraint_ =
      static_cast<TVXLConstraint*>(GetTargetTable()->Constraints().FindByID(TargetConstraintID_, true));
  return TargetConstraint_;
}

void TVXLConstraint::SetTargetConstraint(TVXLConstraint* Constraint) {
  TargetConstraint_ = Constraint;
  if (Constraint) SetField(TargetConstraintID_, Constraint->ID());
}

void TVXLConstraint::RemoveSourceConstraint(TVXLConstraint* ForeignKey) {
  if (!ForeignKey) return;
  for (int32_t I = 0; I < SourceConstraints_->Count(); ++I) {
    TVXLSourceConstraint* Source = SourceConstraints_->GetItem(I);
    if (Source->ConstraintID() == ForeignKey->ID()) {
      SourceConstraints_->Delete(I);
      delete Source;
      return;
    }
  }
}

// Leaves out the base record and the enforcing index, which IsEqual does compare. Two otherwise
// identical foreign keys with index IDs 3 and 5 are unequal to IsEqual but do not differ here.
bool TVXLConstraint::DefinitionDiffers(const TVXLConstraint& Other) const {
  return ConstraintType_ != Other.ConstraintType_ || !Columns_->IsEqual(*Other.Columns_) ||
         TargetTableID_ != Other.TargetTableID_ || !TargetColumns_->IsEqual(*Other.TargetColumns_) ||
         TargetConstraintID_ != Other.TargetConstraintID_ || UpdateAction_ != Other.UpdateAction_ ||
         DeleteAction_ != Other.DeleteAction_ || !SameText(CheckExpr_->SQLText(), Other.CheckExpr_->SQLText());
}

void TVXLConstraint::RaiseInvalidType() { RaiseMetadataError("The constraint type is invalid"); }

void TVXLConstraint::RaiseInvalidAction() {
  RaiseMetadataError("The constraint update or delete action is invalid or not supported");
}

void TVXLConstraint::SetHidden(bool Value) {
  // Setting the same value again must not mark the constraint as modified.
  if (Value == Hidden()) return;
  TVXLCatalogObject::SetHidden(Value);
  SetModified(true);
}

// The three lists carry their own flag, so it is passed on to keep them in step with the
// constraint.
void TVXLConstraint::SetSystem(bool Value) {
  TVXLCatalogObject::SetSystem(Value);
  Columns_->SetSystem(Value);
  TargetColumns_->SetSystem(Value);
  SourceConstraints_->SetSystem(Value);
}

void TVXLConstraint::SetTemporary(bool Value) {
  TVXLCatalogObject::SetTemporary(Value);
  Columns_->SetTemporary(Value);
  TargetColumns_->SetTemporary(Value);
  SourceConstraints_->SetTemporary(Value);
}

void TVXLConstraint::SetSessionTemporary(bool Value) {
  TVXLCatalogObject::SetSessionTemporary(Value);
  Columns_->SetSessionTemporary(Value);
  TargetColumns_->SetSessionTemporary(Value);
  SourceConstraints_->SetSessionTemporary(Value);
}

std::string TVXLConstraint::GetObjectTypeName() const {
  switch (ConstraintType_) {
    case ctPrimaryKey:
      return "primary key constraint";
    case ctForeignKey:
      return "foreign key constraint";
    case ctUnique:
      return "unique constraint";
    case ctCheck:
      return "check constraint";
    default:
      return "";
  }
}

void TVXLConstraint::ClearReferences() {
  EnforcingIndex_ = nullptr;
  TargetTable_ = nullptr;
  TargetConstraint_ = nullptr;
  if (!Columns_) return;
  Columns_->ClearReferences();
  TargetColumns_->ClearReferences();
  SourceConstraints_->ClearReferences();
}

// Lists are copied item by item and the check condition as text, so the copy keeps its own
// expression object and shares nothing through these members.
void TVXLConstraint::Assign(const TVXLConfigObject& Source) {
  TVXLCatalogObject::Assign(Source);
  if (const auto* Src = dynamic_cast<const TVXLConstraint*>(&Source)) {
    ConstraintType_ = Src->ConstraintType_;
    Columns_->Assign(*Src->Columns_);
    EnforcingIndexID_ = Src->EnforcingIndexID_;
    TargetTableID_ = Src->TargetTableID_;
    TargetColumns_->Assign(*Src->TargetColumns_);
    TargetConstraintID_ = Src->TargetConstraintID_;
    SourceConstraints_->Assign(*Src->SourceConstraints_);
    UpdateAction_ = Src->UpdateAction_;
    DeleteAction_ = Src->DeleteAction_;
    CheckExpr_->SetText(Src->CheckExpr_->SQLText());
  }
  ClearReferences();
}

bool TVXLConstraint::IsEqual(const TVXLConfigObject& Other) const {
  if (!TVXLCatalogObject::IsEqual(Other)) return false;
  const auto* O = dynamic_cast<const TVXLConstraint*>(&Other);
  if (!O) return true;
  // Source constraints are not compared, so a key stays equal when foreign keys elsewhere start or
  // stop referring to it.
  return ConstraintType_ == O->ConstraintType_ && Columns_->IsEqual(*O->Columns_) &&
         EnforcingIndexID_ == O->EnforcingIndexID_ && TargetTableID_ == O->TargetTableID_ &&
         TargetColumns_->IsEqual(*O->TargetColumns_) && TargetConstraintID_ == O->TargetConstraintID_ &&
         UpdateAction_ == O->UpdateAction_ && DeleteAction_ == O->DeleteAction_ &&
         SameText(CheckExpr_->SQLText(), O->CheckExpr_->SQLText());
}

void TVXLConstraint::SaveToStream(TVXLMemoryStream& Stream) {
  TVXLCatalogObject::SaveToStream(Stream);
  // The type goes first because LoadFromStream needs it to know which fields follow. A check
  // constraint, for instance, writes 4 and then only its condition.
  Stream.WriteInt32(ConstraintType_);
  switch (ConstraintType_) {
    case ctPrimaryKey:
    case ctUnique:
      Columns_->SaveToStream(Stream);
      Stream.WriteInt32(EnforcingIndexID_);
      SourceConstraints_->SaveToStream(Stream);
      break;
    case ctForeignKey:
      Columns_->SaveToStream(Stream);
      Stream.WriteInt32(EnforcingIndexID_);
      Stream.WriteInt32(TargetTableID_);
      TargetColumns_->SaveToStream(Stream);
      Stream.WriteInt32(TargetConstraintID_);
      Stream.WriteInt32(UpdateAction_);
      Stream.WriteInt32(DeleteAction_);
      break;
    case ctCheck:
      CheckExpr_->SaveToStream(Stream);
      break;
    default:
      break;
  }
}

// Must read in exactly the order SaveToStream writes, or every later value shifts. Fields that the
// type does not store keep the values they had before loading.
void TVXLConstraint::LoadFromStream(TVXLMemoryStream& Stream) {
  TVXLCatalogObject::LoadFromStream(Stream);
  ConstraintType_ = Stream.ReadInt32();
  switch (ConstraintType_) {
    case ctPrimaryKey:
    case ctUnique:
      Columns_->LoadFromStream(Stream);
      EnforcingIndexID_ = Stream.ReadInt32();
      SourceConstraints_->LoadFromStream(Stream);
      break;
    case ctForeignKey:
      Columns_->LoadFromStream(Stream);
      EnforcingIndexID_ = Stream.ReadInt32();
      TargetTableID_ = Stream.ReadInt32();
      TargetColumns_->LoadFromStream(Stream);
      TargetConstraintID_ = Stream.ReadInt32();
      UpdateAction_ = Stream.ReadInt32();
      DeleteAction_ = Stream.ReadInt32();
      break;
    case ctCheck:
      CheckExpr_->LoadFromStream(Stream);
      break;
    default:
      break;
  }
  ClearReferences();
}

void TVXLConstraint::Validate() {
  TVXLCatalogObject::Validate();
  // Accepts 1 to 4, so a constraint whose type was never set, still 0, is refused.
  if (ConstraintType_ < ctPrimaryKey || ConstraintType_ > ctCheck) RaiseInvalidType();
  if (ConstraintType_ == ctForeignKey) {
    // Only raNoAction (0) and raRestrict (4) pass. With an update action of 0 and a delete action
    // of 1, the first round passes and the second raises.
    for (TVXLReferentialAction Action : {UpdateAction_, DeleteAction_})
      if (Action != raNoAction && Action != raRestrict) RaiseInvalidAction();
  }
}

// Other constraint types also own an expression object, but it holds no condition of theirs, so
// only check constraints prepare it.
void TVXLConstraint::Compile() {
  if (ConstraintType_ == ctCheck) CheckExpr_->Reprepare();
}

void TVXLConstraint::Uncompile() {
  if (ConstraintType_ == ctCheck) CheckExpr_->UnprepareExpr();
}

void TVXLConstraint::CheckNotReferenced() {
  TVXLCatalog* Cat = Catalog();
  // Without a catalog or a default schema there are no tables to search, and the check passes.
  if (!Cat || !Cat->DefaultSchema()) return;
  TVXLVirtualTables& All = Cat->DefaultSchema()->VirtualTables();
  TVXLConfigObject* Referrer = nullptr;
  // The first table that reports a reference ends the scan with an error naming that table; the
  // finer detail in Referrer is not used.
  for (int32_t I = 0; I < All.Count(); ++I)
    if (All.Item(I)->References(this, Referrer)) RaiseStillReferenced(All.Item(I));
}

bool TVXLConstraint::References(TVXLConfigObject* Obj, TVXLConfigObject*& Referrer) {
  Referrer = nullptr;
  bool Found = false;
  switch (ConstraintType_) {
    case ctPrimaryKey:
    case ctUnique:
      // The source constraints only point back at the foreign keys of other
      // tables that name this key: the reference is theirs (their table's
      // foreign key names this table), not this table's. A table whose
      // foreign key names this key can still be dropped, its key with it.
      Found = Columns_->References(Obj, Referrer);
      break;
    case ctForeignKey:
      // Stops at the first match among own columns, target table, target key and target columns.
      // With TargetTableID_ 7, a base table with ID 7 matches at the second test.
      Found = Columns_->References(Obj, Referrer) ||
              (dynamic_cast<TVXLBaseTable*>(Obj) && Obj->ID() == TargetTableID_) ||
              (dynamic_cast<TVXLConstraint*>(Obj) && Obj->ID() == TargetConstraintID_) ||
              TargetColumns_->References(Obj, Referrer);
      break;
    default:
      break;
  }
  // A matching column has put itself in Referrer; it is replaced so that the caller is given the
  // constraint as a whole.
  if (Found) Referrer = this;
  return Found;
}

// ---------------------------------------------------------------------------
// TVXLConstraints

bool TVXLConstraints::IsDuplicate(const TVXLConfigObject* A, const TVXLConfigObject* B) const {
  if (TVXLCatalogObjects::IsDuplicate(A, B)) return true;
  const auto* CA = static_cast<const TVXLConstraint*>(A);
  const auto* CB = static_cast<const TVXLConstraint*>(B);
  // Two primary keys clash even under different names, which limits a table to one. Types 1 and 1
  // give true; 1 and 3 clash only if the base rule above says so.
  return CA->ConstraintType() == ctPrimaryKey && CB->ConstraintType() == ctPrimaryKey;
}

}  // namespace vxl
