/*
 * Builds a schema's object lists and keeps the merged ones in step with their sources. Base
 * tables, views, procedures and functions are the content that is copied, compared, streamed,
 * validated and compiled. The merged lists of virtual tables and routines are derived from these
 * four, and here only the two rebuild methods refill them, so they must run after a source list
 * changes. AttachCatalog links a catalog to its database and hands over the default schema's
 * transaction tables.
 */
#include "model/vxlschema.h"

#include "model/vxldatabase.h"
#include "model/vxltable.h"

namespace vxl {

// ---------------------------------------------------------------------------
// TVXLSchema

TVXLSchema::TVXLSchema(TVXLConfigObject* Root, TVXLCatalog* Catalog, TVXLUser* Creator)
    : TVXLPrivilegedCatalogObject(Root, Catalog, Creator) {
  VirtualTables_ = std::make_unique<TVXLVirtualTables>(Root, Catalog);
  BaseTables_ = std::make_unique<TVXLBaseTables>(Root, Catalog);
  TemporaryTables_ = std::make_unique<TVXLTemporaryTables>(Root, Catalog);
  SelectedTables_ = std::make_unique<TVXLReferencedTables>(Root, Catalog);
  TransactionTables_ = std::make_unique<TVXLReferencedTables>(Root, Catalog);
  PublishTables_ = std::make_unique<TVXLReferencedTables>(Root, Catalog);
  Views_ = std::make_unique<TVXLViews>(Root, Catalog);
  TemporaryViews_ = std::make_unique<TVXLTemporaryViews>(Root, Catalog);
  Routines_ = std::make_unique<TVXLRoutines>(Root, Catalog);
  Procedures_ = std::make_unique<TVXLProcedures>(Root, Catalog);
  Functions_ = std::make_unique<TVXLFunctions>(Root, Catalog);
  // Parents are set only after all eleven lists exist, so a call that reached the schema from
  // SetParent would find no null list. The casts give the braced list a single element type.
  for (TVXLConfigObject* List :
       {static_cast<TVXLConfigObject*>(VirtualTables_.get()), static_cast<TVXLConfigObject*>(BaseTables_.get()),
        static_cast<TVXLConfigObject*>(TemporaryTables_.get()), static_cast<TVXLConfigObject*>(SelectedTables_.get()),
        static_cast<TVXLConfigObject*>(TransactionTables_.get()), static_cast<TVXLConfigObject*>(PublishTables_.get()),
        static_cast<TVXLConfigObject*>(Views_.get()), static_cast<TVXLConfigObject*>(TemporaryViews_.get()),
        static_cast<TVXLConfigObject*>(Routines_.get()), static_cast<TVXLConfigObject*>(Procedures_.get()),
        static_cast<TVXLConfigObject*>(Functions_.get())})
    List->SetParent(this);
}

// Defined where the list types are complete, because unique_ptr needs that to delete them.
TVXLSchema::~TVXLSchema() = default;

namespace {

// After a table, view or routine left its list, nothing of the catalog may
// keep a cached reference to it (its caller frees it next).
void ClearCachesAfterDrop(TVXLSchema& Schema, int32_t OldCount, int32_t NewCount) {
  // A drop is recognized by a smaller count: 5 entries before and 4 after clear the caches, 5
  // before and 6 after do not.
  if (NewCount < OldCount && Schema.Catalog()) Schema.Catalog()->ClearReferences();
}

}  // namespace

void TVXLSchema::RebuildVirtualTables() {
  // The count must be taken before Clear, or a drop could not be detected below.
  const int32_t OldCount = VirtualTables_->Count();
  VirtualTables_->Clear();
  for (int32_t I = 0; I < BaseTables_->Count(); ++I) VirtualTables_->Add(BaseTables_->Item(I));
  for (int32_t I = 0; I < Views_->Count(); ++I) VirtualTables_->Add(Views_->Item(I));
  ClearCachesAfterDrop(*this, OldCount, VirtualTables_->Count());
  // Reaching the limit already raises: with a maximum of 100, 99 entries pass and 100 do not. The
  // list is fully rebuilt by then, and the error does not undo it.
  if (VirtualTables_->Count() >= VirtualTables_->GetMaxCount()) VirtualTables_->RaiseMaxCountReached();
}

// Works as RebuildVirtualTables does, with functions added before procedures.
void TVXLSchema::RebuildRoutines() {
  const int32_t OldCount = Routines_->Count();
  Routines_->Clear();
  for (int32_t I = 0; I < Functions_->Count(); ++I) Routines_->Add(Functions_->Item(I));
  for (int32_t I = 0; I < Procedures_->Count(); ++I) Routines_->Add(Procedures_->Item(I));
  ClearCachesAfterDrop(*this, OldCount, Routines_->Count());
  if (Routines_->Count() >= Routines_->GetMaxCount()) Routines_->RaiseMaxCountReached();
}

void TVXLSchema::SetSystem(bool Value) {
  TVXLPrivilegedCatalogObject::SetSystem(Value);
  // One test covers the other lists too, since the constructor creates them all together.
  if (!BaseTables_) return;
  BaseTables_->SetSystem(Value);
  Views_->SetSystem(Value);
  Procedures_->SetSystem(Value);
  Functions_->SetSystem(Value);
}

void TVXLSchema::SetTemporary(bool Value) {
  TVXLPrivilegedCatalogObject::SetTemporary(Value);
  if (!BaseTables_) return;
  BaseTables_->SetTemporary(Value);
  Views_->SetTemporary(Value);
  Procedures_->SetTemporary(Value);
  Functions_->SetTemporary(Value);
}

void TVXLSchema::SetSessionTemporary(bool Value) {
  TVXLPrivilegedCatalogObject::SetSessionTemporary(Value);
  if (!BaseTables_) return;
  BaseTables_->SetSessionTemporary(Value);
  Views_->SetSessionTemporary(Value);
  Procedures_->SetSessionTemporary(Value);
  Functions_->SetSessionTemporary(Value);
}

// Unlike the flag setters, this also visits temporary tables and temporary views. The merged lists
// are left out because the rebuilds fill them from lists visited here.
void TVXLSchema::ClearReferences() {
  TVXLPrivilegedCatalogObject::ClearReferences();
  if (!BaseTables_) return;
  BaseTables_->ClearReferences();
  TemporaryTables_->ClearReferences();
  Views_->ClearReferences();
  TemporaryViews_->ClearReferences();
  Procedures_->ClearReferences();
  Functions_->ClearReferences();
}

void TVXLSchema::Assign(const TVXLConfigObject& Source) {
  TVXLPrivilegedCatalogObject::Assign(Source);
  // A source that is not a schema supplies only the base part. The merged lists are not rebuilt
  // here.
  if (const auto* Src = dynamic_cast<const TVXLSchema*>(&Source)) {
    BaseTables_->Assign(*Src->BaseTables_);
    Views_->Assign(*Src->Views_);
    Procedures_->Assign(*Src->Procedures_);
    Functions_->Assign(*Src->Functions_);
  }
}

bool TVXLSchema::IsEqual(const TVXLConfigObject& Other) const {
  if (!TVXLPrivilegedCatalogObject::IsEqual(Other)) return false;
  const auto* O = dynamic_cast<const TVXLSchema*>(&Other);
  if (!O) return true;
  return BaseTables_->IsEqual(*O->BaseTables_) && Views_->IsEqual(*O->Views_) &&
         Procedures_->IsEqual(*O->Procedures_) && Functions_->IsEqual(*O->Functions_);
}

// The order of these calls is the stream layout: base part, tables, views, procedures, functions.
// LoadFromStream must read in the same order, so a change to one needs the same change in the
// other.
void TVXLSchema::SaveToStream(TVXLMemoryStream& Stream) {
  TVXLPrivilegedCatalogObject::SaveToStream(Stream);
  BaseTables_->SaveToStream(Stream);
  Views_->SaveToStream(Stream);
  Procedures_->SaveToStream(Stream);
  Functions_->SaveToStream(Stream);
}

void TVXLSchema::LoadFromStream(TVXLMemoryStream& Stream) {
  TVXLPrivilegedCatalogObject::LoadFromStream(Stream);
  BaseTables_->LoadFromStream(Stream);
  Views_->LoadFromStream(Stream);
  Procedures_->LoadFromStream(Stream);
  Functions_->LoadFromStream(Stream);
}

void TVXLSchema::Validate() {
  TVXLPrivilegedCatalogObject::Validate();
  BaseTables_->Validate();
  Views_->Validate();
  Procedures_->Validate();
  Functions_->Validate();
}

void TVXLSchema::Compile() {
  BaseTables_->Compile();
  Views_->Compile();
  Procedures_->Compile();
  Functions_->Compile();
}

void TVXLSchema::Uncompile() {
  BaseTables_->Uncompile();
  Views_->Uncompile();
  Procedures_->Uncompile();
  Functions_->Uncompile();
}

// ---------------------------------------------------------------------------
// TVXLSchemas

TVXLConfigObject* TVXLSchemas::NewItem() { return new TVXLSchema(Root(), Catalog()); }

// The new schema is returned as a raw pointer and is not added to the list here.
TVXLPrivilegedConfigObject* TVXLSchemas::NewPrivilegedItem(TVXLUser* Creator) {
  return new TVXLSchema(Root(), Catalog(), Creator);
}

// ---------------------------------------------------------------------------

void AttachCatalog(TVXLDatabaseContainer& Database, TVXLCatalog* Catalog) {
  if (!Catalog) {
    // The old catalog must be fetched before SetCatalog clears it. Its parent is reset only if it
    // is still this database, so a catalog since attached elsewhere keeps its new parent.
    if (TVXLCatalog* Old = Database.Catalog(); Old && Old->Parent() == &Database) Old->SetParent(nullptr);
    Database.SetTransactionTables(nullptr);
    Database.SetCatalog(nullptr);
    return;
  }
  Catalog->SetParent(&Database);
  Database.SetCatalog(Catalog);
  // The address is that of a list the default schema owns, so it is good only while that schema
  // lives; detaching with a null catalog withdraws it.
  Database.SetTransactionTables(Catalog->DefaultSchema() ? &Catalog->DefaultSchema()->TransactionTables() : nullptr);
}

}  // namespace vxl
