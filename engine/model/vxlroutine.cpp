/*
 * Ties a routine's definition text to what is derived from it, and carries both through copying,
 * comparison and streaming. BuildParams, BuildResult and BindModule read the body's token tree, so
 * the body has to be prepared before they run. An external routine is then run through OpenModule,
 * CallExternal and CloseModule, which share one stored module handle. Construction takes two
 * steps: the base sets up parameters and result, then the procedure or function constructor
 * supplies the body. The procedure and function lists check names against each other and ask their
 * schema to rebuild its combined list when they change.
 */
#include "model/vxlroutine.h"

#include "foundation/vxlerror.h"
#include "foundation/vxlstring.h"
#include "model/vxlconfig.h"
#include "model/vxlmodule.h"
#include "model/vxlschema.h"
#include "model/vxltable.h"
#include "sql/vxldatatype.h"
#include "sql/vxltoken.h"

namespace vxl {

// ---------------------------------------------------------------------------
// TVXLRoutineParam

template <typename F>
void TVXLRoutineParam::ChangeType(F&& Change) {
  // A single Change can alter several of these fields, so all six are compared before and after.
  // If they end up as they were, the parameter is not marked modified.
  const int32_t Before[6] = {DataType_, SubType_, Length_, DataSize_, Scale_, Collation_};
  Change();
  const int32_t After[6] = {DataType_, SubType_, Length_, DataSize_, Scale_, Collation_};
  for (int I = 0; I < 6; ++I)
    if (Before[I] != After[I]) {
      SetModified(true);
      return;
    }
}

void TVXLRoutineParam::SetDataType(int32_t Value) {
  // An equal value returns before the type rules run, so setting the current type again does not
  // reset the attributes that depend on it.
  if (Value == DataType_) return;
  ChangeType([&] { SetTypeAttributes(Value, DataType_, SubType_, Length_, DataSize_, Scale_, Collation_); });
}

void TVXLRoutineParam::SetSubType(int32_t Value) {
  if (Value == SubType_) return;
  ChangeType([&] { SetTypeSubType(DataType_, Value, SubType_, Length_, DataSize_, Scale_, Collation_); });
}

void TVXLRoutineParam::SetLength(int32_t Value) {
  if (Value == Length_) return;
  ChangeType([&] { SetTypeSize(DataType_, SubType_, Value, Length_, DataSize_, false); });
}

void TVXLRoutineParam::SetScale(int32_t Value) {
  if (Value == Scale_) return;
  ChangeType([&] { SetTypeScale(DataType_, SubType_, Value, Scale_); });
}

void TVXLRoutineParam::SetCollation(int32_t Value) {
  if (Value == Collation_) return;
  ChangeType([&] { SetTypeCollation(DataType_, SubType_, Value, Collation_); });
}

void TVXLRoutineParam::SetTypeFrom(const TVXLExprToken& Token) {
  // The type goes first because a new type resets its dependent attributes; set last, it could
  // wipe the length or scale just taken from Token. DataSize is not taken from Token but left to
  // the type rules.
  SetDataType(Token.DataType);
  SetSubType(Token.SubType);
  SetLength(Token.Size);
  SetScale(Token.Scale);
  SetCollation(Token.Collation);
}

void TVXLRoutineParam::Assign(const TVXLConfigObject& Source) {
  TVXLCatalogObject::Assign(Source);
  // A source of another class contributes its base part alone. The fields are copied directly,
  // past the setters, so no type rule can adjust a combination that the source already holds.
  if (const auto* S = dynamic_cast<const TVXLRoutineParam*>(&Source)) {
    ParamType_ = S->ParamType_;
    DataType_ = S->DataType_;
    SubType_ = S->SubType_;
    Length_ = S->Length_;
    DataSize_ = S->DataSize_;
    Scale_ = S->Scale_;
    Collation_ = S->Collation_;
  }
}

bool TVXLRoutineParam::IsEqual(const TVXLConfigObject& Other) const {
  const auto* O = dynamic_cast<const TVXLRoutineParam*>(&Other);
  return O && ParamType_ == O->ParamType_ && DataType_ == O->DataType_ && SubType_ == O->SubType_ &&
         Length_ == O->Length_ && DataSize_ == O->DataSize_ && Scale_ == O->Scale_ && Collation_ == O->Collation_;
}

void TVXLRoutineParam::SaveToStream(TVXLMemoryStream& Stream) {
  TVXLCatalogObject::SaveToStream(Stream);
  for (int32_t V : {ParamType_, DataType_, SubType_, Length_, DataSize_, Scale_, Collation_}) Stream.WriteInt32(V);
}

void TVXLRoutineParam::LoadFromStream(TVXLMemoryStream& Stream) {
  TVXLCatalogObject::LoadFromStream(Stream);
  // The order must match the list in SaveToStream, since the record has no field tags to tell the
  // values apart.
  for (int32_t* V : {&ParamType_, &DataType_, &SubType_, &Length_, &DataSize_, &Scale_, &Collation_})
    *V = Stream.ReadInt32();
}

// ---------------------------------------------------------------------------
// TVXLRoutine

TVXLRoutine::TVXLRoutine(TVXLConfigObject* Root, TVXLCatalog* Catalog, TVXLUser* Creator,
                         std::unique_ptr<TVXLPrivileges> Privileges, std::unique_ptr<TVXLRoutineParams> Params)
    : TVXLPrivilegedSchemaObject(Root, Catalog, Creator, std::move(Privileges)),
      Params_(std::move(Params)),
      Result_(std::make_unique<TVXLRoutineParam>(Root, Catalog)) {
  // Body_ is still null here. Methods that use it without a check, such as BuildParams, Assign and
  // SaveToStream, depend on the derived constructor calling SetBody.
  Params_->SetParent(this);
  Result_->SetParent(this);
}

TVXLRoutine::~TVXLRoutine() {
  // The body refers to the routine as its owner: it goes first.
  Body_.reset();
}

void TVXLRoutine::SetBody(std::unique_ptr<TVXLCatalogRoutine> Body) {
  Body_ = std::move(Body);
  Body_->SetCatalog(Catalog());
}

TVXLModule* TVXLRoutine::GetModule() {
  // The lookup by name runs on first use and again after Module_ has been cleared, as
  // ClearReferences, Assign and LoadFromStream do.
  if (!Module_) {
    auto* Config = dynamic_cast<TVXLConfig*>(Root());
    if (!Config) RaiseVXLError(NotFoundErrorCode, "The %s %s does not exist", {"module", ModuleName_});
    Module_ = static_cast<TVXLModule*>(Config->GetModules()->FindByName(ModuleName_, true));
  }
  return Module_;
}

void TVXLRoutine::SetModule(TVXLModule* Module) {
  Module_ = Module;
  // Names that differ in case alone count as the same, so the stored spelling stays. A null Module
  // drops the cached pointer but keeps the name, and GetModule can look it up again.
  if (Module && !SameText(Module->Name(), ModuleName_)) {
    ModuleName_ = Module->Name();
    SetModified(true);
  }
}

void TVXLRoutine::BuildParams() {
  // Clearing first keeps a repeated build from adding the parameters twice. It also means that an
  // unprepared body, or one without a parameter list, leaves the collection empty.
  Params_->Clear();
  const TVXLExprToken* Root = Body_->Root();
  const TVXLExprToken* List = Root ? Root->Arg(0) : nullptr;
  if (!List) return;
  for (const auto& Def : List->Args()) {
    if (!Def) continue;
    // P owns the new item until AddOwned takes it over, so an exception from one of the setters
    // below does not leak it.
    std::unique_ptr<TVXLRoutineParam> P(static_cast<TVXLRoutineParam*>(Params_->CreateItem()));
    switch (Def->Code) {
      case ParamCode::In:
        P->SetParamType(ptInput);
        break;
      case ParamCode::Out:
        P->SetParamType(ptOutput);
        break;
      case ParamCode::InOut:
        P->SetParamType(ptInputOutput);
        break;
      default:
        break;
    }
    P->SetName(Def->Name);
    // The validater gives the definition its declared type; an unvalidated
    // one still carries it in its data-type token.
    const TVXLExprToken* Type = Def->DataType != 0 ? Def.get() : Def->Arg(0);
    if (Type) P->SetTypeFrom(*Type);
    if (const TVXLExprToken* Description = Def->Arg(1)) P->SetDescription(Description->Text);
    Params_->AddOwned(std::move(P));
  }
}

void TVXLRoutine::BuildResult() {
  const TVXLExprToken* Root = Body_->Root();
  const TVXLExprToken* Clause = Root ? Root->Arg(2) : nullptr;
  const TVXLExprToken* Def = Clause ? Clause->Arg(0) : nullptr;
  // Result_ lives as long as the routine, so values left by an earlier definition must be reset
  // here. A procedure, having no result clause, ends up with ptUnknown.
  if (!Def) {
    Result_->SetParamType(ptUnknown);
    Result_->SetName("");
    Result_->SetDataType(0);
    Result_->SetSubType(0);
    Result_->SetLength(0);
    Result_->SetScale(0);
    Result_->SetCollation(0);
    return;
  }
  Result_->SetParamType(ptResult);
  Result_->SetName("Result");
  const TVXLExprToken* Type = Def->DataType != 0 ? Def : Def->Arg(0);
  if (Type) Result_->SetTypeFrom(*Type);
}

void TVXLRoutine::BindModule() {
  const TVXLExprToken* Root = Body_->Root();
  const TVXLExprToken* Clause = Root ? Root->Arg(4) : nullptr;
  if (!Clause) {
    SetImplementation(riSQL);
    return;
  }
  SetImplementation(riExternal);
  // The local Root is the token tree's root and hides the method of that name, hence the explicit
  // this.
  auto* Config = dynamic_cast<TVXLConfig*>(this->Root());
  if (!Config) RaiseVXLError(NotFoundErrorCode, "The %s %s does not exist", {"module", Clause->Name});
  auto* Module = static_cast<TVXLModule*>(Config->GetModules()->FindByName(Clause->Name, true));
  SetModule(Module);
  Module->CheckModuleType(mtExternalRoutines);
}

void TVXLRoutine::OpenModule() {
  // SQL routines fall through without effect, so callers need not test the implementation. The
  // module is loaded before it is opened, and a second open before CloseModule would replace the
  // stored handle.
  if (Implementation_ != riExternal) return;
  TVXLModule* Module = GetModule();
  Module->Load(mtExternalRoutines);
  ModuleHandle_ = Module->OpenModule();
}

void TVXLRoutine::CloseModule() {
  if (Implementation_ != riExternal) return;
  GetModule()->CloseModule(ModuleHandle_);
}

// Unlike OpenModule and CloseModule, this does not test the implementation. It relies on
// OpenModule having stored the handle; until then the handle is 0.
void TVXLRoutine::CallExternal(TVXLParamValues& Params) { GetModule()->CallRoutine(ModuleHandle_, Name(), Params); }

void TVXLRoutine::SetSystem(bool Value) {
  // Parameters and result are separate objects with flags of their own, so this setter and the
  // next two pass the value on to keep them in step with the routine.
  TVXLPrivilegedSchemaObject::SetSystem(Value);
  Params_->SetSystem(Value);
  Result_->SetSystem(Value);
}

void TVXLRoutine::SetTemporary(bool Value) {
  TVXLPrivilegedSchemaObject::SetTemporary(Value);
  Params_->SetTemporary(Value);
  Result_->SetTemporary(Value);
}

void TVXLRoutine::SetSessionTemporary(bool Value) {
  TVXLPrivilegedSchemaObject::SetSessionTemporary(Value);
  Params_->SetSessionTemporary(Value);
  Result_->SetSessionTemporary(Value);
}

void TVXLRoutine::ClearReferences() {
  TVXLPrivilegedSchemaObject::ClearReferences();
  // The module is not owned here. ModuleName_ stays, which lets GetModule find it again.
  Module_ = nullptr;
}

void TVXLRoutine::Assign(const TVXLConfigObject& Source) {
  TVXLPrivilegedSchemaObject::Assign(Source);
  if (const auto* S = dynamic_cast<const TVXLRoutine*>(&Source)) {
    Implementation_ = S->Implementation_;
    Reserved_ = S->Reserved_;
    // The definition is copied as text, while parameters and result are copied ready-made below.
    // RoutineNumber_ is not copied, because two routines with one number would share a lock
    // region.
    Body_->SetText(S->Body_->SQLText());
    ModuleName_ = S->ModuleName_;
    Module_ = nullptr;
    Params_->Assign(*S->Params_);
    Result_->Assign(*S->Result_);
  }
}

bool TVXLRoutine::IsEqual(const TVXLConfigObject& Other) const {
  const auto* O = dynamic_cast<const TVXLRoutine*>(&Other);
  // The routine number and the module handle are left out as well, so copies with different lock
  // regions can compare equal.
  return O && Implementation_ == O->Implementation_ && Reserved_ == O->Reserved_ &&
         SameText(Body_->SQLText(), O->Body_->SQLText()) && SameText(ModuleName_, O->ModuleName_) &&
         Params_->IsEqual(*O->Params_) && Result_->IsEqual(*O->Result_);
}

void TVXLRoutine::SaveToStream(TVXLMemoryStream& Stream) {
  TVXLPrivilegedSchemaObject::SaveToStream(Stream);
  Stream.WriteInt32(Implementation_);
  Stream.WriteInt32(Reserved_);
  Body_->SaveToStream(Stream);
  Stream.WriteString(ModuleName_);
  Params_->SaveToStream(Stream);
  Result_->SaveToStream(Stream);
  Stream.WriteInt32(RoutineNumber_);
}

void TVXLRoutine::LoadFromStream(TVXLMemoryStream& Stream) {
  TVXLPrivilegedSchemaObject::LoadFromStream(Stream);
  Implementation_ = Stream.ReadInt32();
  Reserved_ = Stream.ReadInt32();
  Body_->LoadFromStream(Stream);
  Stream.ReadString(ModuleName_);
  // The cached pointer may belong to the name held before the load.
  Module_ = nullptr;
  Params_->LoadFromStream(Stream);
  Result_->LoadFromStream(Stream);
  // The number is read into a local first: 4097, for example, raises in the check and never
  // reaches RoutineNumber_.
  const int32_t Number = Stream.ReadInt32();
  // Beyond 4096 the routine's region would lie outside the routines' part
  // of the lock file.
  CheckStreamedLockNumber(*this, Number);
  RoutineNumber_ = Number;
}

void TVXLRoutine::Compile() { Body_->Reprepare(); }

void TVXLRoutine::Uncompile() { Body_->UnprepareExpr(); }

uint32_t TVXLRoutine::GetLockOffset(TVXLLockType LockType) const {
  // Offset 0 goes with length 0 from GetLockLength, which tests the same two conditions. The two
  // methods must change together, or a region could be given a length at the wrong place.
  if (!IsValidLockObjectNumber(RoutineNumber_)) return 0;
  return LockType == ltShared || LockType == ltExclusive ? NumberedLockOffset(RoutineLockBase, RoutineNumber_) : 0;
}

uint32_t TVXLRoutine::GetLockLength(TVXLLockType LockType) const {
  if (!IsValidLockObjectNumber(RoutineNumber_)) return 0;
  return LockType == ltShared || LockType == ltExclusive ? LockRegionSize : 0;
}

void TVXLRoutine::CheckNotReferenced() {
  TVXLCatalog* Cat = Catalog();
  // Without a catalog or a Default schema there are no tables to search, so the check passes.
  if (!Cat || !Cat->DefaultSchema()) return;
  TVXLVirtualTables& All = Cat->DefaultSchema()->VirtualTables();
  for (int32_t I = 0; I < All.Count(); ++I) {
    // The error names the table or view that holds the reference; Referrer is needed for the call
    // but not used afterwards. The first hit ends the search.
    TVXLConfigObject* Referrer = nullptr;
    if (All.Item(I)->References(this, Referrer)) RaiseStillReferenced(All.Item(I));
  }
}

void TVXLRoutine::GrantAll(TVXLUser* Grantor, TVXLAuthorization* Grantee) {
  GrantKinds(Grantor, Grantee, {ptExecute});
}

void TVXLRoutine::GrantBasic(TVXLUser* Grantor, TVXLAuthorization* Grantee) {
  GrantKinds(Grantor, Grantee, {ptExecute});
}

TVXLProcedure::TVXLProcedure(TVXLConfigObject* Root, TVXLCatalog* Catalog, TVXLUser* Creator)
    : TVXLRoutine(Root, Catalog, Creator, std::make_unique<TVXLProcedurePrivileges>(Root),
                  std::make_unique<TVXLProcedureParams>(Root, Catalog)) {
  // The body receives this routine as its owner, so it is created once the base part exists.
  SetBody(std::make_unique<TVXLProcedureRoutine>(this));
}

TVXLFunction::TVXLFunction(TVXLConfigObject* Root, TVXLCatalog* Catalog, TVXLUser* Creator)
    : TVXLRoutine(Root, Catalog, Creator, std::make_unique<TVXLFunctionPrivileges>(Root),
                  std::make_unique<TVXLFunctionParams>(Root, Catalog)) {
  SetBody(std::make_unique<TVXLFunctionRoutine>(this));
}

// ---------------------------------------------------------------------------
// Collections

namespace {

// Item's name against the other routine list of its schema; Checking guards
// against the call coming back.
template <typename TList>
void CheckRoutineDuplicate(TVXLPrivilegedCatalogObjects& Self, bool& Checking, TVXLConfigObject* Item,
                           TList* (*Other)(TVXLSchema&)) {
  // Adding a procedure checks the procedures, then calls the functions' CheckDuplicate, which
  // checks its own list and calls back here. Checking is true by then, so the call returns and
  // each list is searched once.
  if (Checking) return;
  Checking = true;
  try {
    // The qualified name bypasses the virtual override, which would return at once because
    // Checking is already set.
    Self.TVXLPrivilegedCatalogObjects::CheckDuplicate(Item);
    if (auto* Schema = dynamic_cast<TVXLSchema*>(Self.Parent())) Other(*Schema)->CheckDuplicate(Item);
  } catch (...) {
    // A duplicate is reported by an exception. If the flag stayed set, later checks on this list
    // would return at once and let duplicates through.
    Checking = false;
    throw;
  }
  Checking = false;
}

}  // namespace

void TVXLProcedures::CheckDuplicate(TVXLConfigObject* Item) {
  CheckRoutineDuplicate<TVXLFunctions>(*this, Checking_, Item, [](TVXLSchema& S) { return &S.Functions(); });
}

void TVXLFunctions::CheckDuplicate(TVXLConfigObject* Item) {
  CheckRoutineDuplicate<TVXLProcedures>(*this, Checking_, Item, [](TVXLSchema& S) { return &S.Procedures(); });
}

void TVXLProcedures::ItemsChanged() {
  // The combined list owns nothing and holds pointers to these items, so it has to be rebuilt when
  // they change. A list whose parent is not a schema has none to update.
  if (auto* Schema = dynamic_cast<TVXLSchema*>(Parent())) Schema->RebuildRoutines();
}

void TVXLFunctions::ItemsChanged() {
  if (auto* Schema = dynamic_cast<TVXLSchema*>(Parent())) Schema->RebuildRoutines();
}

}  // namespace vxl
