/*
 * Implements a table's triggers: the columns an UPDATE trigger watches, the condition and body
 * expressions, and the lists of old-row and new-row columns these read. Compile empties the two
 * row lists and prepares the expressions again; ResolveRowToken ties a token to one of the row
 * declarations in the body's tree, and AddReferencedColumn uses that tie to choose the list.
 * References compiles first and then searches the results. TVXLTriggers sorts its triggers into
 * lists by action type and time, which RebuildTriggerLists must refresh after a change.
 */
#include "model/vxltrigger.h"

#include <algorithm>

#include "foundation/vxlconvert.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlstring.h"
#include "model/vxltable.h"
#include "sql/vxlcompiledexpr.h"
#include "sql/vxltoken.h"
#include "sql/vxltokencodes.h"

namespace vxl {

namespace {

// Climbs from the part to the list that holds it and on to the trigger. The result is null when
// either link is missing or leads to another kind of object.
TVXLTrigger* TriggerOf(const TVXLConfigObject* Part) {
  return Part->Parent() ? dynamic_cast<TVXLTrigger*>(Part->Parent()->Parent()) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// TVXLTriggerColumn

TVXLColumn* TVXLTriggerColumn::GetColumn() {
  if (Column_) return Column_;
  TVXLTrigger* Trigger = TriggerOf(this);
  TVXLVirtualTable* Table = Trigger ? Trigger->GetTable() : nullptr;
  // Only the ID is stored, so the message has to name the column by number.
  if (!Table) RaiseVXLError(NotFoundErrorCode, "The %s %s does not exist", {"column", IntToStr(ColumnID_)});
  Column_ = static_cast<TVXLColumn*>(Table->Columns().FindByID(ColumnID_, true));
  return Column_;
}

// A null Column empties the cache but keeps ColumnID_, so the next GetColumn finds the column
// again by its ID.
void TVXLTriggerColumn::SetColumn(TVXLColumn* Column) {
  Column_ = Column;
  if (Column) SetField(ColumnID_, Column->ID());
}

void TVXLTriggerColumn::Assign(const TVXLConfigObject& Source) {
  TVXLCatalogObject::Assign(Source);
  if (const auto* Src = dynamic_cast<const TVXLTriggerColumn*>(&Source)) ColumnID_ = Src->ColumnID_;
  // The ID may now mean a column of another table, so it is resolved afresh through this object's
  // own trigger.
  Column_ = nullptr;
}

bool TVXLTriggerColumn::IsEqual(const TVXLConfigObject& Other) const {
  const auto* O = dynamic_cast<const TVXLTriggerColumn*>(&Other);
  return O && O->ColumnID_ == ColumnID_;
}

void TVXLTriggerColumn::SaveToStream(TVXLMemoryStream& Stream) {
  TVXLCatalogObject::SaveToStream(Stream);
  Stream.WriteInt32(ColumnID_);
}

void TVXLTriggerColumn::LoadFromStream(TVXLMemoryStream& Stream) {
  TVXLCatalogObject::LoadFromStream(Stream);
  ColumnID_ = Stream.ReadInt32();
  Column_ = nullptr;
}

bool TVXLTriggerColumn::References(TVXLConfigObject* Obj, TVXLConfigObject*& Referrer) {
  Referrer = nullptr;
  // The class is tested along with the ID, so that an object of another kind with the same number
  // does not match.
  if (!dynamic_cast<TVXLColumn*>(Obj) || Obj->ID() != ColumnID_) return false;
  Referrer = this;
  return true;
}

// The items here are the table's columns themselves, so their own IDs are compared. Referrer
// receives the column, which TVXLTrigger::References then replaces with the trigger.
bool TVXLReferencedTriggerColumns::References(TVXLConfigObject* Obj, TVXLConfigObject*& Referrer) {
  Referrer = nullptr;
  if (!dynamic_cast<TVXLColumn*>(Obj)) return false;
  for (int32_t I = 0; I < Count(); ++I)
    if (Item(I)->ID() == Obj->ID()) {
      Referrer = Item(I);
      return true;
    }
  return false;
}

// ---------------------------------------------------------------------------
// TVXLTrigger

TVXLTrigger::TVXLTrigger(TVXLConfigObject* Root, TVXLCatalog* Catalog)
    : TVXLCatalogObject(Root, Catalog),
      TriggerColumns_(std::make_unique<TVXLTriggerColumns>(Root, Catalog)),
      Condition_(NewCatalogExpr(TVXLCatalogExprKind::TriggerCondition, this, Catalog)),
      Body_(NewCatalogExpr(TVXLCatalogExprKind::TriggerBody, this, Catalog)),
      OldRowColumns_(std::make_unique<TVXLReferencedTriggerColumns>(Root, Catalog)),
      NewRowColumns_(std::make_unique<TVXLReferencedTriggerColumns>(Root, Catalog)) {
  // TriggerOf climbs through this link; without it a trigger column finds neither its trigger nor
  // the table, and GetColumn raises an error.
  TriggerColumns_->SetParent(this);
}

TVXLTrigger::~TVXLTrigger() = default;

// The direct parent is the list of triggers and the table is that list's parent. A trigger outside
// a table's list gets null, which callers must expect.
TVXLVirtualTable* TVXLTrigger::GetTable() const {
  return Parent() ? dynamic_cast<TVXLVirtualTable*>(Parent()->Parent()) : nullptr;
}

void TVXLTrigger::ResolveRowToken(TVXLExprToken& Token) {
  Token.Kind = TokenKind::RowColumnReference;
  // 0 the old row, 1 the new row, -1 a row this kind of trigger lacks.
  int32_t Row = -1;
  const bool Old = SameText(Token.SchemaName(), "OldRow"), New = SameText(Token.SchemaName(), "NewRow");
  // In an INSERT trigger NewRow gives 1 while OldRow stays at -1; in an UPDATE trigger OldRow
  // gives 0 and NewRow gives 1. Any other qualifier stays at -1.
  switch (ActionType_) {
    case taInsert:
      if (New) Row = 1;
      break;
    case taUpdate:
      Row = Old ? 0 : New ? 1 : -1;
      break;
    case taDelete:
      if (Old) Row = 0;
      break;
    default:
      break;
  }
  // Cleared first, so a token resolved before does not keep its earlier row. A reference that
  // stays null marks an unresolved row, and AddReferencedColumn passes over such a token.
  Token.SetTableRef(nullptr);
  // The old-row and new-row declarations head the body's tree.
  TVXLExprToken* BodyRoot = Body_->Root();
  TVXLExprToken* Rows = BodyRoot ? BodyRoot->Arg(1) : nullptr;
  if (Row >= 0 && Rows) Token.SetTableRef(Rows->Arg(Row));
}

// A computed or generated column is replaced by the columns it reads: for a Total computed from
// Price and Quantity, those two are listed and Total is not. They are added as they are, without
// looking into them in turn. Repeats are allowed here, since Compile removes them.
void TVXLTrigger::AddRowColumn(TVXLReferencedTriggerColumns& List, TVXLColumn* Column) {
  if (Column->Computed() || Column->Generated()) {
    for (TVXLColumn* Read : Column->ReferencedColumns()) List.Add(Read);
  } else {
    List.Add(Column);
  }
}

void TVXLTrigger::AddReferencedColumn(const TVXLExprToken& Token) {
  if (Token.Kind != TokenKind::RowColumnReference || !Token.TableRef()) return;
  TVXLVirtualTable* Table = GetTable();
  if (!Table) return;
  TVXLColumns& Columns = Table->Columns();
  TVXLColumn* Column = nullptr;
  if (!dynamic_cast<TVXLBaseTable*>(Table)) {
    // A reference to a view's column holds the position of the row it
    // reads (the base table's, for an updateable view): the column is the
    // view's of that name.
    Column = static_cast<TVXLColumn*>(Columns.FindByName(Token.Name, true));
  } else {
    // The position comes from the token: never index outside the list.
    if (Token.ColumnNo() < 0 || Token.ColumnNo() >= Columns.Count()) Columns.RaiseNotFoundByName(Token.Name);
    Column = Columns.GetItem(Token.ColumnNo());
  }
  // Aux of the row declaration tells the rows apart: 0 selects the old-row list, any other value
  // the new-row list.
  AddRowColumn(Token.TableRef()->Aux() == 0 ? *OldRowColumns_ : *NewRowColumns_, Column);
}

void TVXLTrigger::RaiseInvalidActionTime() { RaiseMetadataError("The trigger action time is invalid"); }

void TVXLTrigger::RaiseInvalidActionType() { RaiseMetadataError("The trigger action type is invalid"); }

// The trigger columns carry the same state as their trigger, so this setter and the two below pass
// the value on to them.
void TVXLTrigger::SetSystem(bool Value) {
  TVXLCatalogObject::SetSystem(Value);
  TriggerColumns_->SetSystem(Value);
}

void TVXLTrigger::SetTemporary(bool Value) {
  TVXLCatalogObject::SetTemporary(Value);
  TriggerColumns_->SetTemporary(Value);
}

void TVXLTrigger::SetSessionTemporary(bool Value) {
  TVXLCatalogObject::SetSessionTemporary(Value);
  TriggerColumns_->SetSessionTemporary(Value);
}

std::string TVXLTrigger::GetObjectTypeName() const {
  switch (ActionType_) {
    case taInsert:
      return "INSERT trigger";
    case taUpdate:
      return "UPDATE trigger";
    case taDelete:
      return "DELETE trigger";
    // An action type outside the three gives an empty name here rather than an error; Validate is
    // where it is refused.
    default:
      return "";
  }
}

void TVXLTrigger::ClearReferences() {
  if (!TriggerColumns_) return;
  TriggerColumns_->ClearReferences();
  TVXLVirtualTable* Table = GetTable();
  // A table in a transaction keeps its triggers' row columns: its row
  // changes are still being run against them.
  if (!Table || (Table->StateBits() & 3u) == 0) {
    OldRowColumns_->Clear();
    NewRowColumns_->Clear();
  }
}

void TVXLTrigger::Assign(const TVXLConfigObject& Source) {
  TVXLCatalogObject::Assign(Source);
  if (const auto* Src = dynamic_cast<const TVXLTrigger*>(&Source)) {
    ActionTime_ = Src->ActionTime_;
    ActionType_ = Src->ActionType_;
    TriggerColumns_->Assign(*Src->TriggerColumns_);
    // Only the SQL text is copied, so the expressions have to be prepared against this trigger's
    // own table.
    Condition_->SetText(Src->Condition_->SQLText());
    Body_->SetText(Src->Body_->SQLText());
    // The source's row columns belong to its own table: found again by the
    // next Compile.
    OldRowColumns_->Clear();
    NewRowColumns_->Clear();
  }
}

bool TVXLTrigger::IsEqual(const TVXLConfigObject& Other) const {
  if (!TVXLCatalogObject::IsEqual(Other)) return false;
  const auto* O = dynamic_cast<const TVXLTrigger*>(&Other);
  if (!O) return true;
  return ActionTime_ == O->ActionTime_ && ActionType_ == O->ActionType_ &&
         TriggerColumns_->IsEqual(*O->TriggerColumns_) && SameText(Condition_->SQLText(), O->Condition_->SQLText()) &&
         SameText(Body_->SQLText(), O->Body_->SQLText());
}

void TVXLTrigger::SaveToStream(TVXLMemoryStream& Stream) {
  TVXLCatalogObject::SaveToStream(Stream);
  Stream.WriteInt32(ActionTime_);
  Stream.WriteInt32(ActionType_);
  // The column list is in the record of an UPDATE trigger only. The action type must come before
  // it, because LoadFromStream decides by that value whether there is a list to read.
  if (ActionType_ == taUpdate) TriggerColumns_->SaveToStream(Stream);
  Condition_->SaveToStream(Stream);
  Body_->SaveToStream(Stream);
}

void TVXLTrigger::LoadFromStream(TVXLMemoryStream& Stream) {
  TVXLCatalogObject::LoadFromStream(Stream);
  ActionTime_ = Stream.ReadInt32();
  ActionType_ = Stream.ReadInt32();
  if (ActionType_ == taUpdate) TriggerColumns_->LoadFromStream(Stream);
  Condition_->LoadFromStream(Stream);
  Body_->LoadFromStream(Stream);
}

void TVXLTrigger::Validate() {
  TVXLCatalogObject::Validate();
  // These ranges are also what TVXLTriggers relies on when it computes a list's position from type
  // and time.
  if (ActionTime_ < atBefore || ActionTime_ > atError) RaiseInvalidActionTime();
  if (ActionType_ < taInsert || ActionType_ > taDelete) RaiseInvalidActionType();
}

namespace {

// Only neighbours are compared, so the sort has to come first: IDs 5, 3, 5 become 3, 5, 5 and then
// 3, 5. Going from the end keeps a deletion from shifting items not yet visited.
void SortUniqueByID(TVXLReferencedTriggerColumns& List) {
  List.Sort([](TVXLConfigObject* A, TVXLConfigObject* B) { return A->ID() < B->ID() ? -1 : A->ID() > B->ID() ? 1 : 0; });
  for (int32_t I = List.Count() - 1; I >= 1; --I)
    if (List.Item(I)->ID() == List.Item(I - 1)->ID()) List.Delete(I);
}

}  // namespace

void TVXLTrigger::Compile() {
  OldRowColumns_->Clear();
  NewRowColumns_->Clear();
  // The body goes before the condition, because ResolveRowToken takes the row declarations from
  // the body's tree, for tokens of the condition too.
  Body_->Reprepare();
  if (!Condition_->SQLText().empty()) Condition_->Reprepare();
  // Done after both expressions, since body and condition may read the same column.
  SortUniqueByID(*OldRowColumns_);
  SortUniqueByID(*NewRowColumns_);
}

void TVXLTrigger::Uncompile() {
  OldRowColumns_->Clear();
  NewRowColumns_->Clear();
  Body_->UnprepareExpr();
  // An empty condition was never prepared by Compile, so there is nothing to undo.
  if (!Condition_->SQLText().empty()) Condition_->UnprepareExpr();
}

bool TVXLTrigger::References(TVXLConfigObject* Obj, TVXLConfigObject*& Referrer) {
  // Assign, Uncompile and ClearReferences can leave the row lists empty, so the answer is drawn
  // from fresh ones. Each call therefore costs a full compile and replaces the lists.
  Compile();
  Referrer = nullptr;
  bool Found = TriggerColumns_->References(Obj, Referrer) || OldRowColumns_->References(Obj, Referrer) ||
               NewRowColumns_->References(Obj, Referrer);
  // The searches report the column or trigger column that matched; the caller is given the trigger
  // as a whole.
  if (Found) Referrer = this;
  return Found;
}

// ---------------------------------------------------------------------------
// TVXLTriggers

TVXLTriggers::TVXLTriggers(TVXLConfigObject* Root, TVXLCatalog* Catalog) : TVXLCatalogObjects(Root, Catalog, true) {
  for (auto& List : Lists_) {
    List = std::make_unique<TVXLReferencedTriggers>(Root, Catalog);
    List->SetParent(this);
  }
}

TVXLTriggers::~TVXLTriggers() = default;

TVXLReferencedTriggers& TVXLTriggers::GetTriggers(TVXLTriggerActionType Type, TVXLTriggerActionTime Time) const {
  // Each type takes three places in a row, one per time: type 2 with time 3 gives 1 * 3 + 2 = 5.
  // Nothing is checked here, and type 1 with time 4 would give 3, the place of type 2 with time 1.
  return *Lists_[(Type - 1) * 3 + (Time - 1)];
}

void TVXLTriggers::RebuildTriggerLists() {
  // An empty first entry means the constructor has not built the lists yet, so there is nothing to
  // fill.
  if (!Lists_[0]) return;
  for (auto& List : Lists_) List->Clear();
  for (int32_t I = 0; I < Count(); ++I) {
    TVXLTrigger* Trigger = GetItem(I);
    // Triggers not yet validated can hold values out of range, which would lead GetTriggers to a
    // wrong list or past the array. They stay in the main list but in none of the sorted ones.
    if (Trigger->ActionType() < taInsert || Trigger->ActionType() > taDelete || Trigger->ActionTime() < atBefore ||
        Trigger->ActionTime() > atError)
      continue;
    GetTriggers(Trigger->ActionType(), Trigger->ActionTime()).Add(Trigger);
  }
}

}  // namespace vxl
