// Definition builders of tables: columns, constraints with their enforcing
// indexes and foreign-key targets, the LIKE clause, and collations.
//
// Every object a builder creates is held by a unique_ptr until its
// collection has taken it, so a failing step frees what it made and
// leaves the collection as it was before that object.
#include <memory>

#include "foundation/vxlcollation.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlstring.h"
#include "local/execution/vxllocaleval.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "model/vxlconfig.h"
#include "model/vxlschema.h"
#include "model/vxltable.h"
#include "sql/vxlcompiledexpr.h"
#include "sql/vxldatatype.h"
#include "sql/vxltoken.h"

namespace vxl {

namespace {

// Default constraint names.
constexpr const char* CheckPrefix = "Check_";
// A constraint written on a column appends the column's name, giving ForeignKey_City for a column
// City. A constraint written on the table passes the prefix to GetUniqueName instead. The primary
// key needs no suffix, as a table holds only one.
constexpr const char* ForeignKeyPrefix = "ForeignKey_";
constexpr const char* UniqueKeyPrefix = "UniqueKey_";
constexpr const char* PrimaryKeyName = "PrimaryKey";

// The cast is unchecked: T must be the very class that this list creates as its item.
template <typename T>
std::unique_ptr<T> NewItemOf(TVXLConfigObjects& List) {
  return std::unique_ptr<T>(static_cast<T*>(List.CreateItem()));
}

// Raises for an unknown name, so callers use the result without a null test.
TVXLColumn* ColumnNamed(TVXLBaseTable& Table, const std::string& Name) {
  return static_cast<TVXLColumn*>(Table.Columns().FindByName(Name, true));
}

// A missing node and an unlisted code both come out as no action.
TVXLReferentialAction ActionOf(const TVXLExprToken* Node) {
  if (!Node) return raNoAction;
  switch (Node->Code) {
    case ClauseCode::Cascade:
      return raCascade;
    case ClauseCode::SetNull:
      return raSetNull;
    case ClauseCode::SetDefault:
      return raSetDefault;
    case ClauseCode::Restrict:
      return raRestrict;
    default:
      return raNoAction;
  }
}

// The referential actions of a foreign key node ([3] ON UPDATE, [4] ON
// DELETE); an empty slot leaves the action as it is.
void SetActions(TVXLConstraint& Constraint, const TVXLExprToken* Node) {
  if (Node->Arg(3)) Constraint.SetUpdateAction(ActionOf(Node->Arg(3)));
  if (Node->Arg(4)) Constraint.SetDeleteAction(ActionOf(Node->Arg(4)));
}

void AddConstraintColumn(TVXLConstraint& Constraint, TVXLColumn* Column) {
  // The part is created by the collection that will take it, and the unique_ptr owns it in
  // between.
  auto Part = NewItemOf<TVXLConstraintColumn>(Constraint.Columns());
  Part->SetColumn(Column);
  Constraint.Columns().AddOwned(std::move(Part));
}

void AddIndexColumnFor(TVXLIndex& Index, TVXLColumn* Column) {
  auto Part = NewItemOf<TVXLIndexColumn>(Index.Columns());
  Part->SetColumn(Column);
  Index.Columns().AddOwned(std::move(Part));
}

// The target table's columns named by a list node, in order, into the
// constraint's target columns (the target table is set first: the target
// columns are looked up in it).
void SetTargetColumns(TVXLConstraint& Constraint, TVXLBaseTable& Target, const TVXLExprToken* Names) {
  // Cleared first, so an altered foreign key does not keep its former target columns. Without a
  // column list the method ends with the list empty, and the candidate key is then searched with
  // that empty list.
  Constraint.TargetColumns().Clear();
  if (!Names) return;
  for (const auto& Name : Names->Args()) {
    if (!Name) continue;
    auto Part = NewItemOf<TVXLTargetTableColumn>(Constraint.TargetColumns());
    Part->SetColumn(ColumnNamed(Target, Name->Name));
    Constraint.TargetColumns().AddOwned(std::move(Part));
  }
}

// Links a foreign key to the candidate key of its target: the key lists
// the foreign key among the constraints that reference it.
void LinkTargetConstraint(TVXLBaseTable& Table, TVXLConstraint& Constraint, TVXLBaseTable& Target) {
  // The target columns must be filled by now, since the key is chosen by them. The link runs both
  // ways, from the foreign key to the key and from the key back to its source; dropping or
  // altering the foreign key has to undo the second half through RemoveSourceConstraint.
  TVXLConstraint* Key = Target.FindCandidateKey(Constraint.TargetColumns());
  Constraint.SetTargetConstraint(Key);
  auto Source = NewItemOf<TVXLSourceConstraint>(Key->SourceConstraints());
  Source->SetTable(&Table);
  Source->SetConstraint(&Constraint);
  Key->SourceConstraints().AddOwned(std::move(Source));
}

// Both names are trimmed on the right before the comparison, so trailing padding does not make a
// table's reference to itself look like one to another table.
bool SameTableName(const std::string& A, const std::string& B) {
  return SameText(TrimRightChar(A, std::nullopt), TrimRightChar(B, std::nullopt));
}

}  // namespace

// ---------------------------------------------------------------------------
// Collations

void TVXLLocalEvaluator::ResolveCollation(TVXLExprToken* CollationNode) {
  // The written name combines a base name with the insensitivity options. Only the base name is
  // looked up, and an unknown one raises; the options are then set on the node. The caller reads
  // the outcome from the node's Collation.
  const TVXLCollationName Parsed = ParseCollationName(CollationNode->Name);
  TVXLConfig& Config = DefinitionSession().Configuration();
  CollationNode->Collation = Config.Collations().FindByName(Parsed.BaseName, true)->ID();
  CollationNode->SetCaseInsensitive(Parsed.CaseInsensitive);
  CollationNode->SetAccentInsensitive(Parsed.AccentInsensitive);
  CollationNode->SetKanaInsensitive(Parsed.KanaInsensitive);
  CollationNode->SetWidthInsensitive(Parsed.WidthInsensitive);
}

// ---------------------------------------------------------------------------
// Columns

namespace {
// The expressions of Column were written by the statement that runs: the
// types they declare are checked as the statement's own are. Stored ones
// keep compiling as they were stored.
void MarkTextsDeclared(TVXLColumn& Column) {
  Column.GeneratedExpr().MarkTextDeclared();
  Column.ComputedExpr().MarkTextDeclared();
  Column.DefaultExpr().MarkTextDeclared();
}
}  // namespace

// Expects a freshly created column: most properties are only switched on here and never off, so
// running it on a column in use would keep an old identity, default or NOT NULL. That is why
// AlterColumnDefinition fills a new work column first. The type attributes come from the column
// node, so PrepareColumnType must have run before.
void TVXLLocalEvaluator::DefineColumnAttributes(TVXLColumn& Column, TVXLExprToken* ColumnNode) {
  Column.SetName(ColumnNode->Name);
  Column.SetDataType(ColumnNode->DataType);
  Column.SetSubType(ColumnNode->SubType);
  Column.SetLength(ColumnNode->Size);
  Column.SetScale(ColumnNode->Scale);
  Column.SetCollation(ColumnNode->Collation);
  if (TVXLExprToken* Compression = ColumnNode->Arg(1))
    if (Compression->Arg(0)) Column.SetBlobCompression(EvaluateAsInteger(Compression->Arg(0)));
  // One slot holds the value clause, so a definition declares a computed expression, a default, an
  // identity or a generated expression, but no two of them.
  if (TVXLExprToken* Value = ColumnNode->Arg(2)) {
    switch (Value->Code) {
      case ClauseCode::ComputedAlways:
        Column.SetComputed(true);
        Column.ComputedExpr().SetText(Value->Text);
        Column.SetReadOnly(true);
        break;
      case ClauseCode::Default:
        Column.SetHasDefault(true);
        Column.DefaultExpr().SetText(Value->Text);
        break;
      case ClauseCode::IdentityByDefault:
      case ClauseCode::IdentityAlways:
        Column.SetIdentity(true);
        // ALWAYS makes the identity column read-only, while BY DEFAULT leaves it writable and
        // marks that instead. An omitted seed or increment keeps the new column's initial value.
        if (Value->Code == ClauseCode::IdentityAlways)
          Column.SetReadOnly(true);
        else
          Column.SetIdentityByDefault(true);
        if (Value->Arg(0)) Column.SetIdentitySeed(EvaluateAsInteger(Value->Arg(0)));
        if (Value->Arg(1)) Column.SetIdentityIncrement(EvaluateAsInteger(Value->Arg(1)));
        break;
      case ClauseCode::GeneratedAlways:
        Column.SetGenerated(true);
        Column.GeneratedExpr().SetText(Value->Text);
        Column.SetReadOnly(true);
        break;
      default:
        break;
    }
  }
  if (ColumnNode->Arg(3)) Column.SetNotNull(true);
  if (ColumnNode->Arg(5)) Column.SetDescription(EvaluateAsText(ColumnNode->Arg(5)));
  // Comes last because the expression texts must be set before they are marked.
  MarkTextsDeclared(Column);
}

namespace {
// A COLLATE clause of a character or CLOB type is resolved into the type
// node, whose type attributes the column node then takes.
void PrepareColumnType(TVXLLocalEvaluator& Eval, TVXLExprToken* ColumnNode) {
  TVXLExprToken* Type = ColumnNode->Arg(0);
  if (!Type) return;
  // Only text types compare by collation, so a COLLATE clause on any other type is not resolved
  // here.
  const bool Collatable = Type->DataType == DataTypeCharacter ||
                          (Type->DataType == DataTypeLargeObject && Type->SubType == SubTypeCLOB);
  if (Collatable && Type->Arg(1)) {
    Eval.ResolveCollation(Type->Arg(1));
    Type->Collation = Type->Arg(1)->Collation;
  }
  // Must follow the collation step, since the resolved collation is among the attributes the
  // column node takes over and DefineColumnAttributes later reads.
  ColumnNode->AssignTypeAttributes(*Type);
}
}  // namespace

void TVXLLocalEvaluator::AddColumnDefinition(TVXLBaseTable& Table, TVXLExprToken* ColumnNode) {
  PrepareColumnType(*this, ColumnNode);
  auto Column = NewItemOf<TVXLColumn>(Table.Columns());
  DefineColumnAttributes(*Column, ColumnNode);
  // Position 0 is the hidden row identifier's: a position below 1 is the
  // first after it, one past the end appends.
  const int32_t Count = Table.Columns().Count();
  int32_t Position = Count;
  // With four columns present, no position clause inserts at 4, the end; a position of 0 becomes 1
  // and a position of 9 becomes 4.
  if (ColumnNode->Arg(6)) {
    Position = EvaluateAsInteger(ColumnNode->Arg(6));
    if (Position < 1) Position = 1;
    if (Position > Count) Position = Count;
  }
  // A column added here has no source column, which -1 records; AlterColumnDefinition carries the
  // number of the existing column over instead.
  Column->SetSourceColumnNumber(-1);
  TVXLColumn* Added = Column.get();
  // Insert receives a plain pointer, and the unique_ptr lets go only afterwards. If Insert throws,
  // the column is still freed; releasing it first would leak it.
  Table.Columns().Insert(Position, Added);
  Column.release();
  // Needs the column in the table already: a foreign key that refers to this same table may look
  // it up there.
  DefineColumnConstraints(Table, *Added, ColumnNode);
}

// Builds the new definition in a separate column and then copies it into the existing one. The
// object keeps its address, so constraints and indexes that point to it stay valid, and an error
// while the attributes are evaluated leaves the column untouched.
void TVXLLocalEvaluator::AlterColumnDefinition(TVXLBaseTable& Table, TVXLColumn& Column, TVXLExprToken* ColumnNode) {
  PrepareColumnType(*this, ColumnNode);
  auto Work = NewItemOf<TVXLColumn>(Table.Columns());
  // The work column takes over the ID, index and source column number, so that the comparison and
  // the assignment below do not replace them with those of a new item.
  Work->SetID(Column.ID());
  Work->SetIndex(Column.Index());
  Work->SetSourceColumnNumber(Column.SourceColumnNumber());
  DefineColumnAttributes(*Work, ColumnNode);
  // The comparison has to come before Assign, after which the two would be equal. It is skipped
  // when the flag is already set.
  if (!Table.StructureChanged() && Work->DefinitionDiffers(Column)) Table.SetStructureChanged(true);
  Column.Assign(*Work);
  // The marks and the source column number are set again on the column itself, so they do not
  // depend on what Assign carries over.
  MarkTextsDeclared(Column);
  Column.SetSourceColumnNumber(Work->SourceColumnNumber());
  // Constraints written in the altered definition are added as new ones; those the table already
  // has are not replaced here.
  DefineColumnConstraints(Table, Column, ColumnNode);
}

void TVXLLocalEvaluator::DropColumnDefinition(TVXLBaseTable& Table, TVXLExprToken* NameNode) {
  TVXLColumn* Column = ColumnNamed(Table, NameNode->Name);
  // Both checks come before the removal, so a refused drop leaves the table as it was.
  Column->CheckNotSystem();
  Column->CheckNotReferenced();
  // Delete only unlinks the column, which is then freed by hand. The index has to be read while
  // the object still exists.
  Table.Columns().Delete(Column->Index());
  delete Column;
}

// Turns each constraint written on a column into a table constraint over that single column. Keys
// also get an enforcing index of the same name. A foreign key on City without a name becomes
// ForeignKey_City, with an index of type itForeignKey on City.
void TVXLLocalEvaluator::DefineColumnConstraints(TVXLBaseTable& Table, TVXLColumn& Column, TVXLExprToken* ColumnNode) {
  const TVXLExprToken* List = ColumnNode->Arg(4);
  if (!List) return;
  for (const auto& Node : List->Args()) {
    if (!Node) continue;
    auto Constraint = NewItemOf<TVXLConstraint>(Table.Constraints());
    Constraint->SetName(Node->Name);
    TVXLConstraintType Type = 0;
    TVXLIndexType IndexType = itNormal;
    const char* DefaultName = nullptr;
    switch (Node->Code) {
      case ClauseCode::Check:
        Type = ctCheck;
        break;
      case ClauseCode::ForeignKey:
        Type = ctForeignKey, IndexType = itForeignKey, DefaultName = ForeignKeyPrefix;
        break;
      case ClauseCode::PrimaryKey:
        Type = ctPrimaryKey, IndexType = itPrimaryKey;
        break;
      case ClauseCode::Unique:
        Type = ctUnique, IndexType = itUnique, DefaultName = UniqueKeyPrefix;
        break;
      default:
        // Goes on with the next node; the constraint just created has not been added and is freed
        // by its unique_ptr.
        continue;
    }
    Constraint->SetConstraintType(Type);
    // A check has an expression instead of key columns and needs no index, so it is finished here.
    if (Type == ctCheck) {
      if (Node->Name.empty()) Constraint->SetName(CheckPrefix + Column.Name());
      Constraint->CheckExpr().SetText(Node->Text);
      Constraint->CheckExpr().MarkTextDeclared();
      Table.Constraints().AddOwned(std::move(Constraint));
      continue;
    }
    if (Node->Name.empty()) Constraint->SetName(DefaultName ? DefaultName + Column.Name() : PrimaryKeyName);
    // A declared primary key replaces the hidden one on the row identifier
    // (a table holds one primary key).
    if (Type == ctPrimaryKey) Table.RemovePrimaryKeyOnRowID();
    AddConstraintColumn(*Constraint, &Column);
    // The constraint joins the table first because the index refers to it as its owner. Added
    // stays usable after ownership has moved to the collection.
    TVXLConstraint* Added = Table.Constraints().AddOwned(std::move(Constraint));

    auto Index = NewItemOf<TVXLIndex>(Table.Indexes());
    Index->SetName(Added->Name());
    Index->SetIndexType(IndexType);
    Index->SetOwnerConstraint(Added);
    AddIndexColumnFor(*Index, &Column);
    // Constraint and index now refer to each other; DropConstraintDefinition finds the index to
    // remove through this link.
    Added->SetEnforcingIndex(Table.Indexes().AddOwned(std::move(Index)));

    // An inline REFERENCES names its target as a table constraint does,
    // the table being defined among them.
    if (Type == ctForeignKey) DefineForeignKeyTarget(Table, *Added, Node.get());
  }
}

// ---------------------------------------------------------------------------
// Table constraints

void TVXLLocalEvaluator::DefineConstraintAttributes(TVXLBaseTable& Table, TVXLConstraint& Constraint,
                                                    TVXLExprToken* ConstraintNode) {
  TVXLConstraints& List = Table.Constraints();
  // A written name wins. Otherwise a prefix asks the list for a name not yet taken, and a null
  // prefix, passed for the primary key, gives the fixed name.
  auto Named = [&](const char* Prefix) {
    Constraint.SetName(!ConstraintNode->Name.empty() ? ConstraintNode->Name
                       : Prefix                     ? List.GetUniqueName(Prefix)
                                                    : std::string(PrimaryKeyName));
  };
  // Stays true only for foreign, primary and unique keys. A check and an unknown code leave the
  // constraint's columns alone.
  bool KeyColumns = true;
  switch (ConstraintNode->Code) {
    case ClauseCode::Check:
      Constraint.SetConstraintType(ctCheck);
      Named(CheckPrefix);
      Constraint.CheckExpr().SetText(ConstraintNode->Text);
      Constraint.CheckExpr().MarkTextDeclared();
      KeyColumns = false;
      break;
    case ClauseCode::ForeignKey:
      Constraint.SetConstraintType(ctForeignKey);
      Named(ForeignKeyPrefix);
      break;
    case ClauseCode::PrimaryKey:
      Constraint.SetConstraintType(ctPrimaryKey);
      Named(nullptr);
      break;
    case ClauseCode::Unique:
      Constraint.SetConstraintType(ctUnique);
      Named(UniqueKeyPrefix);
      break;
    default:
      KeyColumns = false;
      break;
  }
  if (KeyColumns && ConstraintNode->Arg(0)) {
    // Emptied before the named columns are appended, so the key holds exactly the columns of this
    // definition in their written order.
    Constraint.Columns().Clear();
    for (const auto& Name : ConstraintNode->Arg(0)->Args())
      if (Name) AddConstraintColumn(Constraint, ColumnNamed(Table, Name->Name));
  }
  if (ConstraintNode->Arg(5)) Constraint.SetDescription(EvaluateAsText(ConstraintNode->Arg(5)));
}

// Appends the key columns to the index without clearing it, so an index that is reused must be
// emptied by the caller, as AlterConstraintDefinition does. For a check or an unknown code the
// index is left untouched.
void TVXLLocalEvaluator::DefineEnforcingIndex(TVXLBaseTable& Table, TVXLConstraint& Constraint,
                                              TVXLExprToken* ConstraintNode, TVXLIndex& Index) {
  TVXLIndexType Type = itNormal;
  switch (ConstraintNode->Code) {
    case ClauseCode::ForeignKey:
      Type = itForeignKey;
      break;
    case ClauseCode::PrimaryKey:
      Type = itPrimaryKey;
      break;
    case ClauseCode::Unique:
      Type = itUnique;
      break;
    default:
      return;
  }
  Index.SetName(Constraint.Name());
  // The index normally shares the constraint's name. If a different index already has it, a unique
  // name is derived from it. When a constraint is altered, its own index is already in the list,
  // and finding that one is no clash.
  TVXLConfigObject* Other = Table.Indexes().FindByName(Constraint.Name(), false);
  if (Other && Other != &Index) Index.SetName(Table.Indexes().GetUniqueName(Constraint.Name()));
  Index.SetIndexType(Type);
  Index.SetOwnerConstraint(&Constraint);
  if (const TVXLExprToken* Names = ConstraintNode->Arg(0))
    for (const auto& Name : Names->Args())
      if (Name) AddIndexColumnFor(Index, ColumnNamed(Table, Name->Name));
}

// Resolves the target table, its columns and its candidate key, in that order, and then sets the
// referential actions. It is called for constraints on columns and on the table alike, and once
// more by DefineTable for the queued ones.
void TVXLLocalEvaluator::DefineForeignKeyTarget(TVXLBaseTable& Table, TVXLConstraint& Constraint,
                                                TVXLExprToken* ConstraintNode) {
  if (ConstraintNode->Code != ClauseCode::ForeignKey) return;
  const std::string TargetName = ConstraintNode->Arg(1) ? ConstraintNode->Arg(1)->Name : std::string();
  TVXLBaseTable* Target = &Table;
  // While CREATE TABLE collects its elements, a reference to the table itself is only queued. Once
  // the queue is closed, the same call passes this test and links the key with Target still
  // pointing to Table.
  if (SameTableName(TargetName, Table.Name()) && SelfKeys_) {
    SelfKeys_->emplace_back(&Constraint, ConstraintNode);
    return;
  }
  if (!SameTableName(TargetName, Table.Name())) {
    TVXLLocalSessionManager& Session = DefinitionSession();
    // The lookup is made for the current user and raises when it finds no such table, so Target is
    // not tested.
    Target = static_cast<TVXLBaseTable*>(Table.Catalog()->DefaultSchema()->BaseTables().FindByNameForUser(
        TargetName, Session.GetCurrentUser(), true));
  }
  Target->SetNewForeignKeyTarget(true);
  // The order matters: the columns are looked up in the target, the candidate key is chosen by
  // those columns, and linking needs the key.
  Constraint.SetTargetTable(Target);
  SetTargetColumns(Constraint, *Target, ConstraintNode->Arg(2));
  LinkTargetConstraint(Table, Constraint, *Target);
  SetActions(Constraint, ConstraintNode);
}

void TVXLLocalEvaluator::AddConstraintDefinition(TVXLBaseTable& Table, TVXLExprToken* ConstraintNode) {
  const uint8_t Code = ConstraintNode->Code;
  if (Code != ClauseCode::Check && Code != ClauseCode::ForeignKey && Code != ClauseCode::PrimaryKey &&
      Code != ClauseCode::Unique)
    return;
  // The hidden primary key on the row identifier makes room before the declared one is added, so
  // the table never holds two.
  if (Code == ClauseCode::PrimaryKey) Table.RemovePrimaryKeyOnRowID();
  auto Constraint = NewItemOf<TVXLConstraint>(Table.Constraints());
  DefineConstraintAttributes(Table, *Constraint, ConstraintNode);
  TVXLConstraint* Added = Table.Constraints().AddOwned(std::move(Constraint));
  if (Code == ClauseCode::Check) return;
  auto Index = NewItemOf<TVXLIndex>(Table.Indexes());
  // The index is completed before it joins the table's list, so the search for a name clash can
  // find only other indexes.
  DefineEnforcingIndex(Table, *Added, ConstraintNode, *Index);
  Added->SetEnforcingIndex(Table.Indexes().AddOwned(std::move(Index)));
  // Done last, when the constraint and its index are in place. If the target is missing, the error
  // leaves both in the table being defined.
  if (Code == ClauseCode::ForeignKey) DefineForeignKeyTarget(Table, *Added, ConstraintNode);
}

void TVXLLocalEvaluator::AlterConstraintDefinition(TVXLBaseTable& Table, TVXLConstraint& Constraint,
                                                   TVXLExprToken* ConstraintNode) {
  const uint8_t Code = ConstraintNode->Code;
  if (Code != ClauseCode::Check && Code != ClauseCode::ForeignKey && Code != ClauseCode::PrimaryKey &&
      Code != ClauseCode::Unique)
    return;
  const bool Key = Code != ClauseCode::Check;
  // The current target stops listing the foreign key; the new one is
  // linked once the definition is in place.
  if (Constraint.ConstraintType() == ctForeignKey && Code == ClauseCode::ForeignKey) {
    // Unlinking uses the old target and the old key, so it must come before Assign overwrites the
    // constraint. The old target is flagged as well, since its list of referencing constraints
    // changes.
    TVXLBaseTable* OldTarget = Constraint.GetTargetTable();
    OldTarget->SetNewForeignKeyTarget(true);
    Constraint.GetTargetConstraint()->RemoveSourceConstraint(&Constraint);
  }
  TVXLIndex* EnforcingIndex = nullptr;
  // Remembered now because the constraint is about to be overwritten; the same index object is
  // refilled below rather than replaced.
  if (Key && Constraint.EnforcingIndexID() != 0) EnforcingIndex = Constraint.GetEnforcingIndex();
  {
    // The new definition is built in a separate constraint that carries the old ID, index and
    // enforcing index. The comparison then shows real changes only, and the existing object keeps
    // its address for those that point to it.
    auto Work = NewItemOf<TVXLConstraint>(Table.Constraints());
    Work->SetID(Constraint.ID());
    Work->SetIndex(Constraint.Index());
    if (EnforcingIndex) Work->SetEnforcingIndex(EnforcingIndex);
    DefineConstraintAttributes(Table, *Work, ConstraintNode);
    if (!Table.StructureChanged() && Work->DefinitionDiffers(Constraint)) Table.SetStructureChanged(true);
    Constraint.Assign(*Work);
    Constraint.CheckExpr().MarkTextDeclared();
  }
  // A check is complete at this point. A key goes on only if it had an enforcing index to refill.
  if (!Key || !EnforcingIndex) return;
  Constraint.SetEnforcingIndex(EnforcingIndex);
  // DefineEnforcingIndex appends columns, so the old ones have to go first; otherwise a key
  // changed from A to B would be enforced on A and B.
  EnforcingIndex->Columns().Clear();
  DefineEnforcingIndex(Table, Constraint, ConstraintNode, *EnforcingIndex);
  // Links the foreign key to its new target, the counterpart of the unlinking at the top.
  if (Code == ClauseCode::ForeignKey) DefineForeignKeyTarget(Table, Constraint, ConstraintNode);
}

void TVXLLocalEvaluator::DropConstraintDefinition(TVXLBaseTable& Table, TVXLExprToken* NameNode) {
  auto* Constraint = static_cast<TVXLConstraint*>(Table.Constraints().FindByName(NameNode->Name, true));
  // Asked before anything is removed, so a key that foreign keys still refer to is refused with
  // the table intact.
  Constraint->CheckNotReferenced();
  if (Constraint->ConstraintType() != ctCheck && Constraint->EnforcingIndexID() != 0) {
    // The index goes while the constraint still exists, since it is reached through it. Delete
    // unlinks the index and the next line frees it.
    TVXLIndex* Index = Constraint->GetEnforcingIndex();
    Table.Indexes().Delete(Index->Index());
    delete Index;
  }
  if (Constraint->ConstraintType() == ctForeignKey) {
    TVXLBaseTable* Target = Constraint->GetTargetTable();
    Target->SetNewForeignKeyTarget(true);
    // The candidate key lists this foreign key as a source; leaving the entry would keep a pointer
    // to a constraint that is freed below.
    Constraint->GetTargetConstraint()->RemoveSourceConstraint(Constraint);
  }
  Table.Constraints().Delete(Constraint->Index());
  delete Constraint;
}

// ---------------------------------------------------------------------------
// LIKE

void TVXLLocalEvaluator::CopyLikeColumns(TVXLBaseTable& Table, TVXLExprToken* LikeNode) {
  // Only a table the current user can see is a source: its columns must
  // not reveal a table the user is not allowed to know of.
  TVXLLocalSessionManager& Session = DefinitionSession();
  auto* Source = static_cast<TVXLBaseTable*>(Table.Catalog()->DefaultSchema()->BaseTables().FindByNameForUser(
      LikeNode->Name, Session.GetCurrentUser(), true));
  // Each of the three options is a flag given by the presence of its node. Without it the column
  // is still copied, but loses that property.
  const bool WithIdentity = LikeNode->Arg(0) != nullptr;
  const bool WithDefaults = LikeNode->Arg(1) != nullptr;
  const bool WithGenerated = LikeNode->Arg(2) != nullptr;
  TVXLColumns& Columns = Source->Columns();
  for (int32_t I = 0; I < Columns.Count(); ++I) {
    TVXLColumn* From = Columns.GetItem(I);
    // The new table already got its own row identifier in DefineTable, so the hidden columns of
    // the source are not copied.
    if (From->Hidden()) continue;
    auto Column = NewItemOf<TVXLColumn>(Table.Columns());
    Column->Assign(*From);
    // Assign also copied the source column's ID and place. They are reset so that the copy enters
    // this table as a new column and not as one that already has a number.
    Column->SetID(0);
    Column->SetIndex(-1);
    // A column that stops being an identity or generated column becomes
    // writable again: nothing else would ever give it a value.
    if (From->Identity() && !WithIdentity) {
      Column->SetIdentity(false);
      Column->SetIdentityByDefault(false);
      Column->SetIdentitySeed(0);
      Column->SetIdentityIncrement(0);
      Column->SetReadOnly(false);
    } else if (From->HasDefault() && !WithDefaults) {
      // Only the default is removed; whether the column is writable does not depend on it, so the
      // read-only mark is not touched.
      Column->SetHasDefault(false);
      Column->DefaultExpr().SetText(std::string());
    } else if (From->Generated() && !WithGenerated) {
      Column->SetGenerated(false);
      Column->GeneratedExpr().SetText(std::string());
      Column->SetReadOnly(false);
    }
    // Appends in source order behind the columns defined so far: with A, LIKE T and B in the list,
    // the columns of T end up between A and B.
    Table.Columns().AddOwned(std::move(Column));
  }
}

}  // namespace vxl
