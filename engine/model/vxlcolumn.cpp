/*
 * Holds the definition of a table or view column and the ordered list that owns such columns. The
 * setters, the stream reader and the type rules keep type, length and data size in step, since the
 * list derives row offsets from them. Compile prepares the expressions and records which sibling
 * columns they read; the circle search at the end walks those records, so it depends on Compile or
 * ShareComputed having run. A view's column names its source as text, which is followed step by
 * step through catalogs and schemas when the source column is wanted. Validation of the list
 * rebuilds the side lists and offsets.
 */
#include "model/vxlcolumn.h"

#include <algorithm>
#include <limits>

#include "foundation/vxlconvert.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlstring.h"
#include "model/vxlcomputedcircle.h"
#include "model/vxlconfig.h"
#include "model/vxlconstraint.h"
#include "model/vxlschema.h"
#include "model/vxltable.h"
#include "model/vxlview.h"
#include "sql/vxlcompiledexpr.h"
#include "sql/vxldatatype.h"
#include "sql/vxltoken.h"

namespace vxl {

namespace {

// The types whose storage depends on a length as well as on the type code. Callers also exclude
// the GUID subtype, whose size comes from the subtype itself.
bool IsSizedType(int32_t DataType) {
  return DataType == DataTypeCharacter || DataType == DataTypeBytes || DataType == DataTypeLargeObject;
}

// The data size the type rules give a column of this type, subtype and
// length.
int32_t ExpectedDataSize(int32_t DataType, int32_t SubType, int32_t Length) {
  // Runs the same steps as SetDataType, SetSubType and NormalizeSize, but on local values, so the
  // result is the data size a column built through the setters would have. LoadFromStream compares
  // a stored size with it; a change to the setters' order must be made here too.
  int32_t DT = 0, ST = 0, Size = 0, Storage = 0, Scale = 0, Collation = 0;
  SetTypeAttributes(DataType, DT, ST, Size, Storage, Scale, Collation);
  SetTypeSubType(DataType, SubType, ST, Size, Storage, Scale, Collation);
  if (IsSizedType(DataType) && ST != SubTypeGUID) SetTypeSize(DataType, ST, Length, Size, Storage, true);
  return Storage;
}

}  // namespace

// ---------------------------------------------------------------------------
// TVXLColumn

TVXLColumn::TVXLColumn(TVXLConfigObject* Root, TVXLCatalog* Catalog)
    : TVXLCatalogObject(Root, Catalog),
      GeneratedExpr_(NewCatalogExpr(TVXLCatalogExprKind::GeneratedColumn, this, Catalog)),
      ComputedExpr_(NewCatalogExpr(TVXLCatalogExprKind::ComputedColumn, this, Catalog)),
      DefaultExpr_(NewCatalogExpr(TVXLCatalogExprKind::DefaultColumn, this, Catalog)) {}

TVXLColumn::~TVXLColumn() = default;

// Length_ goes in as the wanted length and comes back as the accepted one, with DataSize_ computed
// anew from it. It has to follow each change of type or subtype, or the data size would belong to
// the previous type.
void TVXLColumn::NormalizeSize() {
  if (IsSizedType(DataType_) && SubType_ != SubTypeGUID)
    SetTypeSize(DataType_, SubType_, Length_, Length_, DataSize_, true);
}

// The type rules may rewrite subtype, length, scale and collation along with the type. Set the
// type first, then the subtype, then the rest, or the values set earlier can be lost.
void TVXLColumn::SetDataType(int32_t Value) {
  if (Value == DataType_) return;
  SetTypeAttributes(Value, DataType_, SubType_, Length_, DataSize_, Scale_, Collation_);
  NormalizeSize();
  SetModified(true);
}

void TVXLColumn::SetSubType(int32_t Value) {
  if (Value == SubType_) return;
  SetTypeSubType(DataType_, Value, SubType_, Length_, DataSize_, Scale_, Collation_);
  NormalizeSize();
  SetModified(true);
}

void TVXLColumn::SetLength(int32_t Value) {
  if (Value == Length_) return;
  SetTypeSize(DataType_, SubType_, Value, Length_, DataSize_, true);
  SetModified(true);
}

void TVXLColumn::SetScale(int32_t Value) {
  if (Value == Scale_) return;
  SetTypeScale(DataType_, SubType_, Value, Scale_);
  SetModified(true);
}

void TVXLColumn::SetCollation(int32_t Value) {
  if (Value == Collation_) return;
  SetTypeCollation(DataType_, SubType_, Value, Collation_);
  SetModified(true);
  // Indexes of a base table carry collations for their columns, so they are brought along here.
  // The cast gives null for a view's column or one that is in no table yet, and then there is
  // nothing to update.
  if (auto* Table = dynamic_cast<TVXLBaseTable*>(GetTable())) Table->UpdateIndexCollations(this);
}

void TVXLColumn::SetCaseInsensitive(bool Value) {
  if (Value)
    Collation_ |= CollationCaseInsensitive;
  else
    Collation_ &= ~CollationCaseInsensitive;
  SetModified(true);
}

// Turning the flag off also clears the expression text. IsEqual compares the texts whatever the
// flag says, so text left behind would make two otherwise equal columns differ.
void TVXLColumn::SetGenerated(bool Value) {
  if (Value == Generated_) return;
  Generated_ = Value;
  if (Value)
    SetReadOnly(true);
  else
    GeneratedExpr_->SetText("");
  SetModified(true);
}

void TVXLColumn::SetComputed(bool Value) {
  if (Value == Computed_) return;
  Computed_ = Value;
  if (Value)
    SetReadOnly(true);
  else
    ComputedExpr_->SetText("");
  SetModified(true);
}

void TVXLColumn::SetHasDefault(bool Value) {
  if (Value == HasDefault_) return;
  HasDefault_ = Value;
  if (!Value) DefaultExpr_->SetText("");
  SetModified(true);
}

// Only switching the request on is refused for a column without identity, so Identity_ has to be
// set before it; switching off is accepted for every column. The flag is not copied by Assign,
// compared by IsEqual or written to the stream.
void TVXLColumn::SetRestartIdentity(bool Value) {
  if (Value != RestartIdentity_ && Value && !Identity_) RaiseNotIdentity();
  RestartIdentity_ = Value;
}

// The bytes the column takes in a row: one more than its data size, so a data size of 4 takes 5. A
// large object takes a fixed number, whatever its length.
int32_t TVXLColumn::GetRowSize() const { return DataType_ == DataTypeLargeObject ? BlobRowSize : 1 + DataSize_; }

TVXLColumns* TVXLColumn::GetColumns() const { return dynamic_cast<TVXLColumns*>(Parent()); }

// The table is two levels up: the parent is the column list and the list's parent is the table.
// The result is null for a column in no list, or in a list that belongs to something else, so
// callers test it.
TVXLVirtualTable* TVXLColumn::GetTable() const {
  return Parent() ? dynamic_cast<TVXLVirtualTable*>(Parent()->Parent()) : nullptr;
}

void TVXLColumn::AddReferencedColumn(const TVXLExprToken& Token) {
  TVXLColumns* Columns = GetColumns();
  if (!Columns) return;
  // The position comes from a token: never index outside the list.
  if (Token.ColumnNo() < 0 || Token.ColumnNo() >= Columns->Count()) Columns->RaiseNotFoundByName(Token.Name);
  // Once a column: an expression may name one column as often as its text
  // does, the list holds no more than the columns there are.
  TVXLColumn* Referenced = Columns->GetItem(Token.ColumnNo());
  // The list keeps the order of first mention until Compile sorts it: an expression reading A, B
  // and A again leaves A, B.
  if (std::find(ReferencedColumns_.begin(), ReferencedColumns_.end(), Referenced) == ReferencedColumns_.end())
    ReferencedColumns_.push_back(Referenced);
}

// Gives the column a computed expression that is already prepared, with the positions of the
// columns it reads, in place of compiling the text. The tree is taken over only after every
// position has been checked.
void TVXLColumn::ShareComputed(TVXLSharedTree Tree, const std::vector<int32_t>& Reads, bool UsesFunctions) {
  ClearDependencies();
  TVXLColumns* Columns = GetColumns();
  for (const int32_t At : Reads) {
    // A failure must not leave half a list behind. With three columns and the positions 0 and 5,
    // column 0 is recorded first, 5 is then refused, and the record of 0 is dropped before the
    // error is raised.
    if (!Columns || At < 0 || At >= Columns->Count()) {
      ClearDependencies();
      RaiseColumnError("The computed column " + Name() + " reads a column outside its list");
    }
    ReferencedColumns_.push_back(Columns->GetItem(At));
  }
  UsesFunctions_ = UsesFunctions;
  ComputedExpr_->SharePreparedRoot(std::move(Tree));
}

// ---- Origins ----

namespace {

// Whether TableName, in the origin of a column of Table, surely names a
// derived table: the column says so, or the view's definition lists one
// under that name in its FROM list. Any other origin names a table or view
// of the schema first, even where a derived table of some prepared
// statement holds the same name.
bool OriginIsDerived(const TVXLColumn& Column, TVXLVirtualTable* Table, const std::string& TableName) {
  if (Column.OriginDerived()) return true;
  auto* View = dynamic_cast<TVXLView*>(Table);
  if (!View) return false;
  const TVXLExprToken* Query = View->Definition().Root();
  // A definition without a tree, or whose root is not a query, offers no FROM list to look in. The
  // answer is then false, and FindOrigin still tries derived tables as its last choice.
  const TVXLExprToken* From = Query && Query->Kind == TokenKind::Query ? Query->Arg(QueryArg::From) : nullptr;
  if (!From) return false;
  for (const auto& Ref : From->Args())
    if (Ref && Ref->Kind == TokenKind::TableReference && Ref->Code == ClauseCode::DerivedTable &&
        SameText(Ref->Name, TableName))
      return true;
  return false;
}

}  // namespace

// Takes one step along the chain: splits Origin_ into its parts, finds the table or view named
// there and returns its column. Stop tells FollowOrigins that the returned column ends the chain
// even if it has an origin of its own. A missing database, schema, table or column raises an
// error, so the result is never null.
TVXLColumn* TVXLColumn::FindOrigin(bool& Stop, bool ThroughEveryView) {
  std::string DatabaseName, SchemaName, TableName, ColumnName;
  SplitQualifiedName(Origin_, DatabaseName, SchemaName, TableName, ColumnName);
  TVXLCatalog* Cat = Catalog();
  if (!Cat) RaiseColumnError("The origin " + Origin_ + " cannot be found without a catalog");
  // Another database of the configuration is reached through its catalog
  // while that is attached (the database open in this session).
  if (!DatabaseName.empty() && Cat->GetDatabase() && !SameText(DatabaseName, Cat->GetDatabase()->Name())) {
    TVXLCatalog* Other = nullptr;
    if (auto* Config = dynamic_cast<TVXLConfig*>(Cat->Root()))
      if (auto* D = dynamic_cast<TVXLDatabaseContainer*>(Config->Databases().FindByName(DatabaseName, false)))
        Other = D->Catalog();
    if (!Other) RaiseVXLError(NotFoundErrorCode, "The %s %s does not exist", {"database", DatabaseName});
    Cat = Other;
  }
  // The schema is looked up in the catalog chosen above. An origin that names another database but
  // no schema therefore means that database's default schema, not this one's.
  TVXLSchema* Schema = SchemaName.empty() ? Cat->DefaultSchema()
                                          : static_cast<TVXLSchema*>(Cat->Schemas().FindByName(SchemaName, true));
  const bool Derived = OriginIsDerived(*this, GetTable(), TableName);
  // A name may be held by several kinds of table at once, so the order decides. A derived origin
  // tries derived tables, then tables and views; any other origin tries temporary tables, then
  // tables and views, then derived tables.
  TVXLConfigObject* Found = Derived ? Schema->TemporaryViews().FindByName(TableName, false)
                                    : Schema->TemporaryTables().FindByName(TableName, false);
  if (!Found) Found = Schema->VirtualTables().FindByName(TableName, false);
  // Else a derived table, only where no table or view holds the name.
  if (!Found && !Derived) Found = Schema->TemporaryViews().FindByName(TableName, false);
  auto* Table = dynamic_cast<TVXLVirtualTable*>(Found);
  if (!Table) Schema->VirtualTables().RaiseNotFoundByName(TableName);
  auto* Column = static_cast<TVXLColumn*>(Table->Columns().FindByName(ColumnName, true));
  // A base table ends every chain. A view ends it only when the caller does not look through every
  // view and this one is not updateable; the column returned is then the view's own.
  Stop = dynamic_cast<TVXLBaseTable*>(Table) != nullptr || (!ThroughEveryView && !Table->IsUpdateableView());
  return Column;
}

TVXLColumn* TVXLColumn::FollowOrigins(bool ThroughEveryView) {
  // A damaged catalog may hold origins that lead in a circle: no chain is
  // longer than the number of tables and views.
  int32_t MaxDepth = 1;
  if (TVXLCatalog* Cat = Catalog())
    for (int32_t I = 0; I < Cat->Schemas().Count(); ++I) {
      TVXLSchema* Schema = Cat->Schemas().GetItem(I);
      MaxDepth += Schema->VirtualTables().Count() + Schema->TemporaryTables().Count() +
                  Schema->TemporaryViews().Count();
    }
  TVXLColumn* Current = this;
  // A column without an origin is its own answer. The limit allows MaxDepth steps: with two tables
  // and one view it is 4, so a fourth step is still taken and a fifth raises the error.
  for (int32_t Depth = 0; !Current->Origin_.empty(); ++Depth) {
    if (Depth >= MaxDepth) RaiseColumnError("The origin of the column leads in a circle");
    bool Stop = false;
    Current = Current->FindOrigin(Stop, ThroughEveryView);
    if (Stop) break;
  }
  return Current;
}

// Goes through updateable views only, so the result may be a column of a view that cannot be
// updated. Use GetOriginBaseColumn to look past such views as well.
TVXLColumn* TVXLColumn::GetOriginColumn() { return FollowOrigins(false); }

// Ends at a base table's column, or at a view's column that has no origin of its own. The caller
// has to check which of the two it got, as UpdateKeyFlags does.
TVXLColumn* TVXLColumn::GetOriginBaseColumn() { return FollowOrigins(true); }

void TVXLColumn::UpdateKeyFlags() {
  // Both flags are cleared first because the method leaves early when no base table stands behind
  // the column, and an old answer must not survive that.
  KeyColumn_ = false;
  SoleKeyColumn_ = false;
  TVXLColumn* Base = GetOriginBaseColumn();
  auto* Table = dynamic_cast<TVXLBaseTable*>(Base->GetTable());
  if (!Table) return;
  TVXLConstraints& Constraints = Table->Constraints();
  for (int32_t I = 0; I < Constraints.Count(); ++I) {
    TVXLConstraint* C = Constraints.GetItem(I);
    if (C->ConstraintType() != ctPrimaryKey && C->ConstraintType() != ctUnique) continue;
    for (int32_t J = 0; J < C->Columns().Count(); ++J) {
      if (C->Columns().GetItem(J)->ColumnID() == Base->ID()) {
        KeyColumn_ = true;
        // For a key over the columns A and B, A is a key column but not the sole one; for a key
        // over A alone it is both.
        SoleKeyColumn_ = C->Columns().Count() == 1;
        return;
      }
    }
  }
}

// Narrower than IsEqual: scale, identity and default settings and the expression texts are not
// looked at. A false result does not mean that the two columns are equal.
bool TVXLColumn::DefinitionDiffers(const TVXLColumn& Other) const {
  return DataType_ != Other.DataType_ || SubType_ != Other.SubType_ || Length_ != Other.Length_ ||
         DataSize_ != Other.DataSize_ || Collation_ != Other.Collation_ || NotNull_ != Other.NotNull_ ||
         Generated_ != Other.Generated_ || Computed_ != Other.Computed_ ||
         BlobCompression_ != Other.BlobCompression_;
}

// ---- Errors ----

void TVXLColumn::RaiseColumnError(const std::string& Detail) { RaiseMetadataError(Detail); }

// The message names the type the column holds now. LoadFromStream refuses a type before storing it
// and so formats its own message from the values it read.
void TVXLColumn::RaiseInvalidDataType() {
  RaiseColumnError(FormatVXLMessage("The data type %s is invalid", {DataTypeName(DataType_, SubType_)}));
}
void TVXLColumn::RaiseSizeTooSmall() { RaiseColumnError("The size is below the minimum of 1"); }
// The limits in these messages are plain text, while Validate tests MaxColumnLength and
// MaxDecimalScale. A change to either constant needs the matching message changed too.
void TVXLColumn::RaiseSizeTooLarge() { RaiseColumnError("The size is above the maximum of 1024"); }
void TVXLColumn::RaiseScaleTooSmall() { RaiseColumnError("The scale is below the minimum of 0"); }
void TVXLColumn::RaiseScaleTooLarge() { RaiseColumnError("The scale is above the maximum of 4"); }
void TVXLColumn::RaiseInvalidIdentityType() {
  RaiseColumnError(
      FormatVXLMessage("The data type %s is invalid for an identity column", {DataTypeName(DataType_, SubType_)}));
}
void TVXLColumn::RaiseIdentityDefault() {
  RaiseColumnError("Default expressions cannot be specified for identity columns");
}
void TVXLColumn::RaiseNotIdentity() { RaiseColumnError("Only identity columns can have their sequence restarted"); }
void TVXLColumn::RaiseInvalidCompression() {
  RaiseColumnError(FormatVXLMessage("The compression %s is invalid", {IntToStr(BlobCompression_)}));
}
void TVXLColumn::RaiseIdentityGenerated() { RaiseColumnError("Identity columns cannot be also generated columns"); }
void TVXLColumn::RaiseGeneratedDefault() {
  RaiseColumnError("Default expressions cannot be specified for generated columns");
}

// ---- Framework ----

void TVXLColumn::SetHidden(bool Value) {
  if (Value == Hidden()) return;
  TVXLCatalogObject::SetHidden(Value);
  SetModified(true);
}

void TVXLColumn::SetReadOnly(bool Value) {
  if (Value == ReadOnly()) return;
  TVXLCatalogObject::SetReadOnly(Value);
  SetModified(true);
}

void TVXLColumn::ClearDependencies() {
  UsesFunctions_ = false;
  ReferencedColumns_.clear();
}

void TVXLColumn::ClearReferences() {
  TVXLVirtualTable* Table = GetTable();
  constexpr uint8_t OpenLocks = 1u | 2u;  // shared, exclusive
  // While the table is held by a shared or exclusive lock the recorded columns stay. With
  // HeldLocks 2 the mask gives 2 and nothing is cleared; with 4 it gives 0 and the list is
  // dropped. A column without a table has no lock to respect.
  if (!Table || (Table->HeldLocks & OpenLocks) == 0) ClearDependencies();
}

void TVXLColumn::Assign(const TVXLConfigObject& Source) {
  TVXLCatalogObject::Assign(Source);
  const auto* Src = dynamic_cast<const TVXLColumn*>(&Source);
  if (!Src) return;
  // The fields are copied directly, not through the setters: SetDataType could rewrite the length,
  // scale and collation, so the result would depend on the order of the calls.
  DataType_ = Src->DataType_;
  SubType_ = Src->SubType_;
  Length_ = Src->Length_;
  DataSize_ = Src->DataSize_;
  Scale_ = Src->Scale_;
  Collation_ = Src->Collation_;
  NotNull_ = Src->NotNull_;
  Generated_ = Src->Generated_;
  GeneratedExpr_->SetText(Src->GeneratedExpr_->SQLText());
  Identity_ = Src->Identity_;
  IdentityByDefault_ = Src->IdentityByDefault_;
  IdentitySeed_ = Src->IdentitySeed_;
  IdentityIncrement_ = Src->IdentityIncrement_;
  Computed_ = Src->Computed_;
  ComputedExpr_->SetText(Src->ComputedExpr_->SQLText());
  UsesFunctions_ = Src->UsesFunctions_;
  // The source's dependencies are columns of its own list; they are found
  // again on the next Compile.
  ReferencedColumns_.clear();
  HasDefault_ = Src->HasDefault_;
  DefaultExpr_->SetText(Src->DefaultExpr_->SQLText());
  BlobCompression_ = Src->BlobCompression_;
  Origin_ = Src->Origin_;
  OriginDerived_ = Src->OriginDerived_;
  SoleKeyColumn_ = Src->SoleKeyColumn_;
  KeyColumn_ = Src->KeyColumn_;
  // Collation_ was written without SetCollation, so the indexes of this column's table are updated
  // here.
  if (auto* Table = dynamic_cast<TVXLBaseTable*>(GetTable())) Table->UpdateIndexCollations(this);
}

// The origin, the key flags and the referenced columns are left out, so a column that differs in
// those alone still counts as equal.
bool TVXLColumn::IsEqual(const TVXLConfigObject& Other) const {
  if (!TVXLCatalogObject::IsEqual(Other)) return false;
  const auto* O = dynamic_cast<const TVXLColumn*>(&Other);
  if (!O) return true;
  return DataType_ == O->DataType_ && SubType_ == O->SubType_ && Length_ == O->Length_ &&
         DataSize_ == O->DataSize_ && Scale_ == O->Scale_ && Collation_ == O->Collation_ &&
         NotNull_ == O->NotNull_ && Generated_ == O->Generated_ &&
         SameText(GeneratedExpr_->SQLText(), O->GeneratedExpr_->SQLText()) && Identity_ == O->Identity_ &&
         IdentityByDefault_ == O->IdentityByDefault_ && IdentitySeed_ == O->IdentitySeed_ &&
         IdentityIncrement_ == O->IdentityIncrement_ && Computed_ == O->Computed_ &&
         SameText(ComputedExpr_->SQLText(), O->ComputedExpr_->SQLText()) && HasDefault_ == O->HasDefault_ &&
         SameText(DefaultExpr_->SQLText(), O->DefaultExpr_->SQLText()) && BlobCompression_ == O->BlobCompression_;
}

void TVXLColumn::SaveToStream(TVXLMemoryStream& Stream) {
  TVXLCatalogObject::SaveToStream(Stream);
  const auto* List = dynamic_cast<TVXLCatalogObjects*>(Parent());
  // The owning list's catalog version decides the layout; a column outside such a list uses its
  // own stream version. LoadFromStream chooses in the same way, and both must agree on each
  // version test or every later field is read from the wrong place.
  const int64_t V = List ? List->GetCatalogVersion() : GetStreamVersion();
  for (int32_t Field : {DataType_, SubType_, Length_, DataSize_, Scale_, Collation_}) Stream.WriteInt32(Field);
  Stream.WriteBoolean(NotNull_);
  // Layouts by version: 10000 has neither the generated part nor the key flags, 10500 has the
  // generated part only, and 10700 has both. An expression is written only after a flag that is
  // true, which tells the reader whether one follows.
  if (V > 10000) {
    Stream.WriteBoolean(Generated_);
    if (Generated_) GeneratedExpr_->SaveToStream(Stream);
  }
  Stream.WriteBoolean(Identity_);
  Stream.WriteBoolean(IdentityByDefault_);
  Stream.WriteInt32(IdentitySeed_);
  Stream.WriteInt32(IdentityIncrement_);
  Stream.WriteBoolean(Computed_);
  if (Computed_) ComputedExpr_->SaveToStream(Stream);
  Stream.WriteBoolean(HasDefault_);
  if (HasDefault_) DefaultExpr_->SaveToStream(Stream);
  Stream.WriteInt32(BlobCompression_);
  Stream.WriteString(Origin_);
  if (V >= 10700) {
    Stream.WriteBoolean(SoleKeyColumn_);
    Stream.WriteBoolean(KeyColumn_);
  }
}

void TVXLColumn::LoadFromStream(TVXLMemoryStream& Stream) {
  TVXLCatalogObject::LoadFromStream(Stream);
  const auto* List = dynamic_cast<TVXLCatalogObjects*>(Parent());
  const int64_t V = List ? List->GetCatalogVersion() : GetStreamVersion();
  // Type, subtype, length and data size are read into locals and reach the fields only after all
  // the checks below have passed, so a refused stream does not leave a new type beside an old
  // size.
  int32_t DataType = Stream.ReadInt32(), SubType = Stream.ReadInt32(), Length = Stream.ReadInt32(),
          DataSize = Stream.ReadInt32(), Scale = Stream.ReadInt32();
  Collation_ = Stream.ReadInt32();
  // The tokens of a tree hold a type's code, subtype and scale in fields as
  // narrow as the types this engine has: a column beyond them (from a
  // damaged file, or a peer that lies) would be read as another type.
  constexpr int32_t MostSubType = std::numeric_limits<decltype(TVXLExprToken::SubType)>::max();
  // The limits are taken from the token's own field types, so they follow by themselves if those
  // fields are widened.
  constexpr int32_t MostScale = std::numeric_limits<decltype(TVXLExprToken::Scale)>::max();
  if (DataType < 0 || DataType > DataTypeMax || SubType < 0 || SubType > MostSubType || Scale < 0 ||
      Scale > MostScale)
    RaiseColumnError(FormatVXLMessage("The data type %s is invalid", {DataTypeName(DataType, SubType)}));
  Scale_ = Scale;
  // Row offsets are computed from the data size: it must be the one the
  // type gives, and a declared length must be one a column can have.
  if (IsSizedType(DataType) && DataType != DataTypeLargeObject && (Length < 0 || Length > MaxColumnLength))
    RaiseColumnError(FormatVXLMessage("The size %s is invalid", {IntToStr(Length)}));
  // Agreement alone is not enough. The length of a large object is not range-checked above, so a
  // negative data size is refused even where the type rules yield the same number.
  if (DataSize != ExpectedDataSize(DataType, SubType, Length) || DataSize < 0)
    RaiseColumnError(FormatVXLMessage("The data size %s does not agree with the data type %s",
                                      {IntToStr(DataSize), DataTypeName(DataType, SubType)}));
  DataType_ = DataType;
  SubType_ = SubType;
  Length_ = Length;
  DataSize_ = DataSize;
  NotNull_ = Stream.ReadBoolean();
  // Older streams hold no such flag. Clearing it first keeps a column that is loaded over an
  // earlier definition from staying generated, and the text is cleared below for the same reason.
  Generated_ = false;
  if (V > 10000) {
    Generated_ = Stream.ReadBoolean();
    if (Generated_) GeneratedExpr_->LoadFromStream(Stream);
  }
  if (!Generated_) GeneratedExpr_->SetText("");
  Identity_ = Stream.ReadBoolean();
  IdentityByDefault_ = Stream.ReadBoolean();
  IdentitySeed_ = Stream.ReadInt32();
  IdentityIncrement_ = Stream.ReadInt32();
  Computed_ = Stream.ReadBoolean();
  if (Computed_)
    ComputedExpr_->LoadFromStream(Stream);
  else
    ComputedExpr_->SetText("");
  HasDefault_ = Stream.ReadBoolean();
  if (HasDefault_)
    DefaultExpr_->LoadFromStream(Stream);
  else
    DefaultExpr_->SetText("");
  BlobCompression_ = Stream.ReadInt32();
  Stream.ReadString(Origin_);
  if (V >= 10700) {
    SoleKeyColumn_ = Stream.ReadBoolean();
    KeyColumn_ = Stream.ReadBoolean();
  }
}

void TVXLColumn::Validate() {
  TVXLCatalogObject::Validate();
  if (DataType_ <= DataTypeUnknown || DataType_ > DataTypeMax) RaiseInvalidDataType();
  // Only these two types have their length limited here; large objects are not tested for length,
  // and scale matters for decimals alone.
  if (DataType_ == DataTypeCharacter || DataType_ == DataTypeBytes) {
    if (Length_ < 1) RaiseSizeTooSmall();
    if (Length_ > MaxColumnLength) RaiseSizeTooLarge();
  } else if (DataType_ == DataTypeDecimal) {
    if (Scale_ < 0) RaiseScaleTooSmall();
    if (Scale_ > MaxDecimalScale) RaiseScaleTooLarge();
  }
  if (DataType_ == DataTypeLargeObject) {
    if (BlobCompression_ < 0 || BlobCompression_ > MaxBlobCompression) RaiseInvalidCompression();
  } else if (BlobCompression_ != 0) {
    // Compression belongs to large objects, so any value but 0 on another type is an error: an
    // integer column with compression 1 is refused.
    RaiseInvalidCompression();
  }
  if (Identity_) {
    if (DataType_ != DataTypeInteger) RaiseInvalidIdentityType();
    if (HasDefault_) RaiseIdentityDefault();
  }
  if (Generated_) {
    if (Identity_) RaiseIdentityGenerated();
    if (HasDefault_) RaiseGeneratedDefault();
  }
}

void TVXLColumn::Compile() {
  // Preparing the expressions records the columns they read, so the old list has to go first;
  // otherwise columns that the expression no longer reads would stay in it.
  ClearDependencies();
  if (Generated_) GeneratedExpr_->Reprepare();
  if (Computed_) ComputedExpr_->Reprepare();
  // Sorting by ID puts equal entries side by side, which the removal below needs, and makes the
  // order independent of the expression's wording: reads with the IDs 7 and 3 end as 3, 7.
  std::sort(ReferencedColumns_.begin(), ReferencedColumns_.end(),
            [](const TVXLColumn* A, const TVXLColumn* B) { return A->ID() < B->ID(); });
  ReferencedColumns_.erase(std::unique(ReferencedColumns_.begin(), ReferencedColumns_.end(),
                                       [](const TVXLColumn* A, const TVXLColumn* B) { return A->ID() == B->ID(); }),
                           ReferencedColumns_.end());
  if (HasDefault_) DefaultExpr_->Reprepare();
}

// Undoes Compile for all three expressions whatever the flags say, while Compile prepares only
// those whose flag is set. The flags stay, so Compile can be run again.
void TVXLColumn::Uncompile() {
  ClearDependencies();
  GeneratedExpr_->UnprepareExpr();
  ComputedExpr_->UnprepareExpr();
  DefaultExpr_->UnprepareExpr();
}

void TVXLColumn::CheckNotSystem() {
  // The row identifier is recognised by its name, before the general test, so it is protected
  // whether or not it is marked as a system object.
  if (SameText(Name(), RowIDColumnName)) RaiseSystemObjectError();
  TVXLCatalogObject::CheckNotSystem();
}

// Asks each table and view of the default schema whether it refers to this column and raises an
// error naming the first that does. A column without a catalog passes, as there is nothing to
// search.
void TVXLColumn::CheckNotReferenced() {
  TVXLCatalog* Cat = Catalog();
  if (!Cat || !Cat->DefaultSchema()) return;
  TVXLVirtualTables& All = Cat->DefaultSchema()->VirtualTables();
  TVXLConfigObject* Referrer = nullptr;
  for (int32_t I = 0; I < All.Count(); ++I)
    if (All.Item(I)->References(this, Referrer)) RaiseStillReferenced(All.Item(I));
}

// ---------------------------------------------------------------------------
// TVXLColumns

TVXLColumns::TVXLColumns(TVXLConfigObject* Root, TVXLCatalog* Catalog)
    : TVXLCatalogObjects(Root, Catalog, true),
      BlobColumns_(std::make_unique<TVXLSelectedColumns>(Root, Catalog)),
      NotNullColumns_(std::make_unique<TVXLSelectedColumns>(Root, Catalog)),
      GeneratedColumns_(std::make_unique<TVXLSelectedColumns>(Root, Catalog)),
      IdentityColumns_(std::make_unique<TVXLSelectedColumns>(Root, Catalog)),
      ComputedColumns_(std::make_unique<TVXLSelectedColumns>(Root, Catalog)),
      DefaultColumns_(std::make_unique<TVXLSelectedColumns>(Root, Catalog)),
      CalendarColumns_(std::make_unique<TVXLSelectedColumns>(Root, Catalog)) {}

TVXLColumns::~TVXLColumns() = default;

void TVXLColumns::RebuildColumnLists() {
  // One list stands for all seven, since the constructor creates them together.
  if (!BlobColumns_) return;
  TVXLSelectedColumns* Lists[] = {BlobColumns_.get(),     NotNullColumns_.get(),  GeneratedColumns_.get(),
                                  IdentityColumns_.get(), ComputedColumns_.get(), DefaultColumns_.get(),
                                  CalendarColumns_.get()};
  for (TVXLSelectedColumns* List : Lists) List->Clear();
  int64_t Size = RowHeaderSize;
  for (int32_t I = 0; I < Count(); ++I) {
    TVXLColumn* Column = GetItem(I);
    // Every column gets an offset, but only stored ones move it on. After a header of H bytes, an
    // integer column with data size 4, a computed column and another stored column lie at H, H+5
    // and H+5. Code that reads a row must not use a computed column's offset.
    Column->RowOffset_ = static_cast<int32_t>(Size);
    if (Column->DataType() == DataTypeLargeObject) BlobColumns_->Add(Column);
    if (Column->NotNull()) NotNullColumns_->Add(Column);
    if (Column->Generated()) GeneratedColumns_->Add(Column);
    if (Column->Identity()) IdentityColumns_->Add(Column);
    if (Column->Computed()) ComputedColumns_->Add(Column);
    if (Column->HasDefault()) DefaultColumns_->Add(Column);
    // Computed columns are left out of this list; the other six go by their own condition alone.
    if (!Column->Computed() && (Column->DataType() == DataTypeDate || Column->DataType() == DataTypeTime ||
                                Column->DataType() == DataTypeTimestamp))
      CalendarColumns_->Add(Column);
    // Sizes are checked when a column is validated or loaded; an unchecked
    // one still never wraps the offsets around.
    if (!Column->Computed())
      Size = std::min<int64_t>(Size + std::max(Column->GetRowSize(), 0), std::numeric_limits<int32_t>::max());
  }
  // The cap above keeps Size within 32 bits, so the conversion loses nothing. The total covers the
  // header and the stored columns.
  RowSize_ = static_cast<int32_t>(Size);
}

void TVXLColumns::Validate() {
  TVXLCatalogObjects::Validate();
  // Offsets and side lists are a snapshot of the columns. They are rebuilt after the base check,
  // so a change to a column's type or flags shows in them from here on.
  RebuildColumnLists();
}

// Returns the first circle found, in reading order: each column reads the next and the last reads
// the first. A column that reads itself comes back alone, and an empty result means there is no
// circle. The columns' dependency lists must be filled beforehand.
std::vector<TVXLColumn*> FindComputedCircle(const TVXLColumns& Columns) {
  // A walk from each computed column through the computed columns it reads,
  // without recursion (a list may chain thousands), meets the circle as a
  // column of its own path.
  enum TMark : uint8_t { Unvisited, OnPath, Finished };
  std::vector<TMark> Marks(static_cast<size_t>(Columns.Count()), Unvisited);
  struct TStep {
    TVXLColumn* Column;
    size_t NextRead;
  };
  std::vector<TStep> Path;
  auto MarkOf = [&](TVXLColumn* Column) -> TMark* {
    const int32_t At = Column->Index();
    // A recorded column may not belong to this list, and its index would then point at another
    // column's mark. Comparing the pointer at that position rules this out, and such a column is
    // not followed.
    if (At < 0 || At >= Columns.Count() || Columns.GetItem(At) != Column) return nullptr;
    return &Marks[static_cast<size_t>(At)];
  };
  for (int32_t Start = 0; Start < Columns.Count(); ++Start) {
    TVXLColumn* First = Columns.GetItem(Start);
    if (!First->Computed() || *MarkOf(First) != Unvisited) continue;
    *MarkOf(First) = OnPath;
    Path.push_back({First, 0});
    while (!Path.empty()) {
      TStep& Step = Path.back();
      const std::vector<TVXLColumn*>& Reads = Step.Column->ReferencedColumns();
      // All reads of this column have been followed without meeting a circle. Finished keeps later
      // walks from going through it again, so each column is expanded once.
      if (Step.NextRead == Reads.size()) {
        *MarkOf(Step.Column) = Finished;
        Path.pop_back();
        continue;
      }
      // The position moves on before the column is pushed. Step refers into Path, and push_back
      // may move its elements, so Step must not be used after the push below.
      TVXLColumn* Read = Reads[Step.NextRead++];
      TMark* Mark = Read->Computed() ? MarkOf(Read) : nullptr;
      if (!Mark || *Mark == Finished) continue;
      if (*Mark == OnPath) {
        // The path may have led into the circle from outside. If A reads B, B reads C and C reads
        // B, the path is A, B, C and the result is B, C.
        auto From = std::find_if(Path.begin(), Path.end(), [Read](const TStep& S) { return S.Column == Read; });
        std::vector<TVXLColumn*> Circle;
        for (auto It = From; It != Path.end(); ++It) Circle.push_back(It->Column);
        return Circle;
      }
      *Mark = OnPath;
      Path.push_back({Read, 0});
    }
  }
  return {};
}

}  // namespace vxl
