/*
 * Binds text filters, word generators and migrators to a module by name, streams their records and
 * passes a migrator's requests on to its module. Calls to the module go through GetModule, which
 * looks the name up once and then answers from the cached pointer. A migrator also shares one
 * session handle among its methods: LoadParams opens the session, the forwarding calls hand the
 * handle over unchecked, and CloseModule ends it.
 */
#include "model/vxltextfilter.h"

#include "foundation/vxlerror.h"
#include "foundation/vxlstring.h"

namespace vxl {

// ------------------------------------------------------------ module user

void TVXLModuleUser::SetModuleName(const std::string& Value) {
  // A change of letter case alone counts as no change: with "Import" stored, "IMPORT" leaves the
  // name, the cache and the modified state as they were.
  if (SameText(Value, ModuleName_)) return;
  ModuleName_ = Value;
  // GetModule tests the pointer before it looks at the name, so a pointer kept here would go on
  // answering with the module of the old name.
  Module_ = nullptr;
  SetModified(true);
}

TVXLModule* TVXLModuleUser::GetModule() {
  if (Module_) return Module_;
  TVXLModuleRoot* ModuleRoot = GetModuleRoot(this);
  TVXLModules* Modules = ModuleRoot ? ModuleRoot->GetModules() : nullptr;
  // Covers an object without a module root and a root without a module list, where there is
  // nothing to search.
  if (!Modules) RaiseVXLError(NotFoundErrorCode, "The %s %s does not exist", {"module", ModuleName_});
  Module_ = static_cast<TVXLModule*>(Modules->FindByName(ModuleName_, true));
  return Module_;
}

void TVXLModuleUser::SetModule(TVXLModule* Module) {
  // A null Module only empties the cache: the name stays, and the next GetModule looks it up
  // again.
  Module_ = Module;
  if (Module && !SameText(Module->Name(), ModuleName_)) {
    ModuleName_ = Module->Name();
    SetModified(true);
  }
}

// Unlike SetModuleName, this takes the name exactly as read, even when only its case differs, and
// does not mark the object modified.
void TVXLModuleUser::LoadModuleName(TVXLMemoryStream& Stream) {
  Stream.ReadString(ModuleName_);
  Module_ = nullptr;
}

void TVXLModuleUser::Assign(const TVXLConfigObject& Source) {
  TVXLConfigObject::Assign(Source);
  if (const auto* S = dynamic_cast<const TVXLModuleUser*>(&Source)) ModuleName_ = S->ModuleName_;
}

// Compares the names without resolving them, so it also works for modules that do not exist. An
// object that uses no module is never the same.
bool TVXLModuleUser::SameModule(const TVXLConfigObject& Other) const {
  const auto* O = dynamic_cast<const TVXLModuleUser*>(&Other);
  return O && SameText(ModuleName_, O->ModuleName_);
}

// ------------------------------------------------------------ text filter

void TVXLTextFilter::Assign(const TVXLConfigObject& Source) {
  TVXLModuleUser::Assign(Source);
  if (const auto* S = dynamic_cast<const TVXLTextFilter*>(&Source)) FilterType_ = S->FilterType_;
}

bool TVXLTextFilter::IsEqual(const TVXLConfigObject& Other) const {
  const auto* O = dynamic_cast<const TVXLTextFilter*>(&Other);
  return O && FilterType_ == O->FilterType_ && SameModule(Other);
}

// FilterType goes before the module name, and LoadFromStream must read in that order: both are
// plain strings, so a swap on one side would exchange the two values without an error.
void TVXLTextFilter::SaveToStream(TVXLMemoryStream& Stream) {
  TVXLConfigObject::SaveToStream(Stream);
  Stream.WriteString(FilterType_);
  SaveModuleName(Stream);
}

void TVXLTextFilter::LoadFromStream(TVXLMemoryStream& Stream) {
  TVXLConfigObject::LoadFromStream(Stream);
  Stream.ReadString(FilterType_);
  LoadModuleName(Stream);
}

// Looser than IsEqual on the filter type: "HTML" and "html" under one name are duplicates,
// although IsEqual tells them apart.
bool TVXLTextFilters::IsDuplicate(const TVXLConfigObject* A, const TVXLConfigObject* B) const {
  const auto* FA = dynamic_cast<const TVXLTextFilter*>(A);
  const auto* FB = dynamic_cast<const TVXLTextFilter*>(B);
  if (!FA || !FB) return TVXLConfigObjects::IsDuplicate(A, B);
  return SameText(FA->GetName(), FB->GetName()) && SameText(FA->FilterType(), FB->FilterType());
}

// Filters with different names may share a type, so the order of the list decides which of them is
// found.
TVXLTextFilter* TVXLTextFilters::FindByFilterType(const std::string& FilterType) const {
  for (int32_t I = 0; I < Count(); ++I)
    if (SameText(GetItem(I)->FilterType(), FilterType)) return GetItem(I);
  return nullptr;
}

// --------------------------------------------------------- word generator

void TVXLWordGenerator::SaveToStream(TVXLMemoryStream& Stream) {
  TVXLConfigObject::SaveToStream(Stream);
  SaveModuleName(Stream);
}

void TVXLWordGenerator::LoadFromStream(TVXLMemoryStream& Stream) {
  TVXLConfigObject::LoadFromStream(Stream);
  LoadModuleName(Stream);
}

// --------------------------------------------------------------- migrator

TVXLMigrator::TVXLMigrator(TVXLConfigObject* Root)
    : TVXLModuleUser(Root), Params_(std::make_unique<TVXLParamValues>()) {}

// An exception that leaves a destructor ends the program, and CloseModule can raise one while
// resolving the module. A migrator with an open session must be destroyed before its module, which
// is still called here.
TVXLMigrator::~TVXLMigrator() {
  try {
    CloseModule();
  } catch (const EVXLException&) {
    // A module that cannot close its session leaves nothing to do here.
  }
}

void TVXLMigrator::SaveToStream(TVXLMemoryStream& Stream) {
  TVXLConfigObject::SaveToStream(Stream);
  SaveModuleName(Stream);
}

void TVXLMigrator::LoadFromStream(TVXLMemoryStream& Stream) {
  TVXLConfigObject::LoadFromStream(Stream);
  LoadModuleName(Stream);
}

void TVXLMigrator::LoadParams(bool KeepOpen) {
  TVXLModule* Module = GetModule();
  Module->Load(mtMigrator);
  // Remembers whether this call opened the session: one left open by an earlier LoadParams(true)
  // survives a later LoadParams(false).
  bool Opened = false;
  if (ModuleHandle_ == 0) {
    ModuleHandle_ = Module->OpenModule();
    Opened = true;
  }
  try {
    // The old values go before the new ones are fetched, so a failed refill does not bring them
    // back.
    Params_->FreeValues();
    Module->GetParams(ModuleHandle_, *Params_);
  } catch (...) {
    // With KeepOpen set, a failure leaves the session open, and closing it is up to the caller.
    if (Opened && !KeepOpen) {
      try {
        CloseModule();
      } catch (const EVXLException&) {
        // The error that stopped the load is the one to report.
      }
    }
    throw;
  }
  // Stands outside the try block, so an error from this close reaches the caller without a second
  // attempt to close.
  if (Opened && !KeepOpen) CloseModule();
}

void TVXLMigrator::StoreParams() { GetModule()->SetParams(ModuleHandle_, *Params_); }

void TVXLMigrator::CloseModule() {
  // Makes a repeated close harmless and spares a migrator without a session the module lookup,
  // which could fail.
  if (ModuleHandle_ == 0) return;
  // The module is resolved before the handle is given up, so that a failed
  // resolution leaves the session to a later close.
  TVXLModule* Module = GetModule();
  Module->CloseModule(ModuleHandle_);
}

// This and the forwarding calls below need a session kept open by LoadParams(true); without one
// they pass on a handle of 0.
void TVXLMigrator::GetTableNames(TVXLStringsList& List) { GetModule()->GetTableNames(ModuleHandle_, List); }

void TVXLMigrator::GetCreateTableStatement(const std::string& TableName, std::string& Statement) {
  GetModule()->GetCreateTableStatement(ModuleHandle_, TableName, Statement);
}

void TVXLMigrator::GetIndexNames(const std::string& TableName, TVXLStringsList& List) {
  GetModule()->GetIndexNames(ModuleHandle_, TableName, List);
}

void TVXLMigrator::GetCreateIndexStatement(const std::string& TableName, const std::string& IndexName,
                                           std::string& Statement) {
  GetModule()->GetCreateIndexStatement(ModuleHandle_, TableName, IndexName, Statement);
}

void TVXLMigrator::GetTriggerNames(const std::string& TableName, TVXLStringsList& List) {
  GetModule()->GetTriggerNames(ModuleHandle_, TableName, List);
}

void TVXLMigrator::GetCreateTriggerStatement(const std::string& TableName, const std::string& TriggerName,
                                             std::string& Statement) {
  GetModule()->GetCreateTriggerStatement(ModuleHandle_, TableName, TriggerName, Statement);
}

void TVXLMigrator::GetViewNames(TVXLStringsList& List) { GetModule()->GetViewNames(ModuleHandle_, List); }

void TVXLMigrator::GetCreateViewStatement(const std::string& ViewName, std::string& Statement) {
  GetModule()->GetCreateViewStatement(ModuleHandle_, ViewName, Statement);
}

void TVXLMigrator::GetFunctionNames(TVXLStringsList& List) { GetModule()->GetFunctionNames(ModuleHandle_, List); }

void TVXLMigrator::GetCreateFunctionStatement(const std::string& FunctionName, std::string& Statement) {
  GetModule()->GetCreateFunctionStatement(ModuleHandle_, FunctionName, Statement);
}

void TVXLMigrator::GetProcedureNames(TVXLStringsList& List) { GetModule()->GetProcedureNames(ModuleHandle_, List); }

void TVXLMigrator::GetCreateProcedureStatement(const std::string& ProcedureName, std::string& Statement) {
  GetModule()->GetCreateProcedureStatement(ModuleHandle_, ProcedureName, Statement);
}

void TVXLMigrator::GetRowsToInsert(const std::string& TableName, int32_t& RowCount) {
  GetModule()->GetRowsToInsert(ModuleHandle_, TableName, RowCount);
}

void TVXLMigrator::GetInsertStatement(const std::string& TableName, std::string& Statement) {
  GetModule()->GetInsertStatement(ModuleHandle_, TableName, Statement);
}

}  // namespace vxl
