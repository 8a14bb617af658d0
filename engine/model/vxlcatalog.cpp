/*
 * Holds the catalog, the root of the schemas, together with the base classes that tie objects and
 * lists to it. Those classes keep no modified flag of their own: they pass changes up to the
 * catalog, ask it for new IDs, and let single objects take the stream version from it. The catalog
 * creates its two built-in schemas, hands out IDs and lock numbers, and streams itself as version,
 * last ID and schemas. Copying, loading, saving or clearing references raises a definition epoch.
 * Objects without a catalog still work, reporting themselves unmodified and drawing 0 as an ID.
 */
#include "model/vxlcatalog.h"

#include "foundation/vxlconvert.h"
#include "foundation/vxlmath.h"
#include "model/vxlschema.h"
#include "model/vxltable.h"
#include "sql/vxlcompiledexpr.h"

namespace vxl {

namespace {
TVXLCatalogExprFactory CatalogExprFactory = nullptr;
}  // namespace

// Should be called before catalogs are built: expressions made earlier stay plain TVXLCompiledExpr
// objects, which know neither their owner nor their catalog.
void SetCatalogExprFactory(TVXLCatalogExprFactory Factory) { CatalogExprFactory = Factory; }

std::unique_ptr<TVXLCompiledExpr> NewCatalogExpr(TVXLCatalogExprKind Kind, TVXLConfigObject* Owner,
                                                 TVXLCatalog* Catalog) {
  if (CatalogExprFactory) return CatalogExprFactory(Kind, Owner, Catalog);
  return std::make_unique<TVXLCompiledExpr>();
}

// ---------------------------------------------------------------------------
// TVXLCatalogObject

TVXLCatalogObject::TVXLCatalogObject(TVXLConfigObject* Root, TVXLCatalog* Catalog, bool HasName)
    : TVXLConfigObject(Root, HasName), Catalog_(Catalog) {}

// Answers for the whole catalog, so it can be true although this object itself was not changed.
bool TVXLCatalogObject::GetModified() const { return Catalog_ ? Catalog_->GetModified() : false; }

void TVXLCatalogObject::SetModified(bool Value) {
  // An object not yet placed under a parent marks nothing, so it can be filled in freely before it
  // is added. System and temporary objects leave the catalog's flag alone as well.
  if (Catalog_ && Parent() && !System() && !Temporary() && !SessionTemporary()) Catalog_->SetModified(Value);
}

void TVXLCatalogObject::AssignID() {
  // An ID already set is kept; 0 means none has been given yet. Drawing a new one marks the
  // catalog as modified.
  if (Catalog_ && ID() == 0) SetID(Catalog_->NextID());
}

int32_t TVXLCatalogObject::NextID() { return Catalog_ ? Catalog_->NextID() : 0; }

int64_t TVXLCatalogObject::GetStreamVersion() const {
  return Catalog_ ? Catalog_->Version() : CurrentStreamVersion;
}

// ---------------------------------------------------------------------------
// TVXLCatalogObjects

TVXLCatalogObjects::TVXLCatalogObjects(TVXLConfigObject* Root, TVXLCatalog* Catalog, bool OwnsItems)
    : TVXLConfigObjects(Root, OwnsItems), Catalog_(Catalog) {}

// A list without a catalog falls back on a version of its own, unlike a single object, which then
// uses the current stream version.
int64_t TVXLCatalogObjects::GetCatalogVersion() const { return Catalog_ ? Catalog_->Version() : OwnVersion_; }

bool TVXLCatalogObjects::GetModified() const { return Catalog_ ? Catalog_->GetModified() : false; }

void TVXLCatalogObjects::SetModified(bool Value) {
  if (Catalog_ && Parent() && !System() && !Temporary() && !SessionTemporary()) Catalog_->SetModified(Value);
}

int32_t TVXLCatalogObjects::NextID() { return Catalog_ ? Catalog_->NextID() : 0; }

void TVXLCatalogObjects::ClearReferences() {
  // A list that does not own its items leaves them alone; clearing them is up to the list that
  // does.
  if (!OwnsItems()) return;
  for (int32_t I = 0; I < Count(); ++I) Item(I)->ClearReferences();
}

void TVXLCatalogObjects::Add(TVXLConfigObject* Item) {
  // The base class is named in the call on purpose: a plain Add would find this method again and
  // recurse without end.
  PlaceOrTakeBack(*this, Item, [&] { TVXLConfigObjects::Add(Item); });
}

void TVXLCatalogObjects::Insert(int32_t Index, TVXLConfigObject* Item) {
  PlaceOrTakeBack(*this, Item, [&] { TVXLConfigObjects::Insert(Index, Item); });
}

// ---------------------------------------------------------------------------
// TVXLPrivilegedCatalogObject

TVXLPrivilegedCatalogObject::TVXLPrivilegedCatalogObject(TVXLConfigObject* Root, TVXLCatalog* Catalog,
                                                         TVXLUser* Creator,
                                                         std::unique_ptr<TVXLPrivileges> Privileges)
    : TVXLPrivilegedConfigObject(Root, Creator, std::move(Privileges)), Catalog_(Catalog) {}

bool TVXLPrivilegedCatalogObject::GetModified() const { return Catalog_ ? Catalog_->GetModified() : false; }

void TVXLPrivilegedCatalogObject::SetModified(bool Value) {
  if (Catalog_ && Parent() && !System() && !Temporary() && !SessionTemporary()) Catalog_->SetModified(Value);
}

void TVXLPrivilegedCatalogObject::AssignID() {
  // Without a catalog NextID gives 0, so the object stays without an ID and can still get one
  // later.
  if (ID() == 0) SetID(NextID());
}

int32_t TVXLPrivilegedCatalogObject::NextID() { return Catalog_ ? Catalog_->NextID() : 0; }

int64_t TVXLPrivilegedCatalogObject::GetStreamVersion() const {
  return Catalog_ ? Catalog_->Version() : CurrentStreamVersion;
}

// ---------------------------------------------------------------------------
// TVXLPrivilegedCatalogObjects

TVXLPrivilegedCatalogObjects::TVXLPrivilegedCatalogObjects(TVXLConfigObject* Root, TVXLCatalog* Catalog,
                                                           bool OwnsItems)
    : TVXLPrivilegedConfigObjects(Root, OwnsItems), Catalog_(Catalog) {}

bool TVXLPrivilegedCatalogObjects::GetModified() const { return Catalog_ ? Catalog_->GetModified() : false; }

void TVXLPrivilegedCatalogObjects::SetModified(bool Value) {
  if (Catalog_ && Parent() && !System() && !Temporary() && !SessionTemporary()) Catalog_->SetModified(Value);
}

int32_t TVXLPrivilegedCatalogObjects::NextID() { return Catalog_ ? Catalog_->NextID() : 0; }

int64_t TVXLPrivilegedCatalogObjects::GetStreamVersion() const {
  return Catalog_ ? Catalog_->Version() : CurrentStreamVersion;
}

void TVXLPrivilegedCatalogObjects::ClearReferences() {
  if (!OwnsItems()) return;
  for (int32_t I = 0; I < Count(); ++I) Item(I)->ClearReferences();
}

void TVXLPrivilegedCatalogObjects::Add(TVXLConfigObject* Item) {
  PlaceOrTakeBack(*this, Item, [&] { TVXLPrivilegedConfigObjects::Add(Item); });
}

void TVXLPrivilegedCatalogObjects::Insert(int32_t Index, TVXLConfigObject* Item) {
  PlaceOrTakeBack(*this, Item, [&] { TVXLPrivilegedConfigObjects::Insert(Index, Item); });
}

// ---------------------------------------------------------------------------

TVXLSchema* GetObjectSchema(const TVXLConfigObject* Obj) {
  // Relies on the nesting of object, list and schema: the parent is the list and the list's parent
  // is the schema. An object placed otherwise, or in no list, gives null.
  if (!Obj || !Obj->Parent()) return nullptr;
  return dynamic_cast<TVXLSchema*>(Obj->Parent()->Parent());
}

// Lock numbers decide which lock regions an object uses, so a number from a stream is refused here
// before it can point outside the range meant for objects.
void CheckStreamedLockNumber(TVXLConfigObject& Obj, int32_t Number) {
  if (!IsValidLockObjectNumber(Number))
    Obj.RaiseMetadataError("The object number " + IntToStr(Number) + " is outside the range of 1 to " +
                           IntToStr(static_cast<int32_t>(MaxLockObjectNumber)));
}

// ---------------------------------------------------------------------------
// TVXLCatalog

TVXLCatalog::TVXLCatalog(TVXLConfigObject* Root) : TVXLConfigObject(Root, false) {
  SetID(1);
  Schemas_ = std::make_unique<TVXLSchemas>(Root, this);
  Schemas_->SetParent(this);
  {
    // The cast relies on the schema list creating TVXLSchema items. AddOwned takes over the
    // ownership, and the member keeps only a plain pointer to the schema.
    std::unique_ptr<TVXLSchema> Schema(static_cast<TVXLSchema*>(Schemas_->CreateItem()));
    // Set before the schema joins the list, so that naming and adding it already count as changes
    // to a system object.
    Schema->SetSystem(true);
    Schema->SetName("Information");
    Schema->SetDescription("Information Schema");
    InformationSchema_ = Schemas_->AddOwned(std::move(Schema));
  }
  {
    std::unique_ptr<TVXLSchema> Schema(static_cast<TVXLSchema*>(Schemas_->CreateItem()));
    Schema->SetName("Default");
    Schema->SetDescription("Default Schema");
    DefaultSchema_ = Schemas_->AddOwned(std::move(Schema));
  }
  // A system schema's ID is drawn although it marks nothing: the catalog is
  // new and so has to be written.
  Modified_ = true;
}

// The flag is set in the body, which runs before the members are destroyed, so it is already true
// while the schemas are being torn down.
TVXLCatalog::~TVXLCatalog() { Destroying_ = true; }

void TVXLCatalog::SetVersion(int64_t Value) {
  if (Version_ != Value) {
    Version_ = Value;
    Modified_ = true;
  }
}

// The last ID is part of the stream, so drawing one makes the catalog need saving even if the ID
// is never used. The count wraps at the top of the integer range instead of overflowing.
int32_t TVXLCatalog::NextID() {
  LastID_ = AddWrapped(LastID_, 1);
  Modified_ = true;
  return LastID_;
}

// Finds the lowest lock number not in use, so numbers freed by dropped objects are given out
// again. With 2, 1 and 4 in the list, 1 is found taken, then 2, and 3 is returned.
int32_t TVXLCatalog::NextNumber(TVXLConfigObjects& List, int32_t Max) {
  int32_t Candidate = 1;
  for (int32_t I = 0; I < List.Count();) {
    if (static_cast<TVXLPrivilegedSchemaObject*>(List.Item(I))->GetLockNumber() == Candidate) {
      ++Candidate;
      // Starts over because an item already passed may hold the new candidate, as the list is not
      // sorted by number.
      I = 0;
    } else {
      ++I;
    }
  }
  // Beyond the last number the object's lock regions would be those of the
  // database itself.
  if (Candidate > Max) List.RaiseMaxCountReached();
  return Candidate;
}

// Only the tables of the default schema are searched, so the number is unique within that list.
int32_t TVXLCatalog::NextTableNumber() { return NextNumber(DefaultSchema_->VirtualTables(), MaxTableNumber); }

int32_t TVXLCatalog::NextRoutineNumber() { return NextNumber(DefaultSchema_->Routines(), MaxRoutineNumber); }

void TVXLCatalog::SetTemporary(bool Value) {
  TVXLConfigObject::SetTemporary(Value);
  Schemas_->SetTemporary(Value);
}

void TVXLCatalog::SetSessionTemporary(bool Value) {
  TVXLConfigObject::SetSessionTemporary(Value);
  Schemas_->SetSessionTemporary(Value);
}

void TVXLCatalog::ClearReferences() {
  ++DefinitionEpoch_;
  if (Schemas_) Schemas_->ClearReferences();
}

// The epoch rises at once, before a step that could fail, and again through ClearReferences. It
// therefore shows that something changed, not how many times. The last ID is copied too, so that
// new objects do not get IDs the copied ones already have.
void TVXLCatalog::Assign(const TVXLConfigObject& Source) {
  ++DefinitionEpoch_;
  TVXLConfigObject::Assign(Source);
  if (const auto* Src = dynamic_cast<const TVXLCatalog*>(&Source)) {
    Version_ = Src->Version_;
    LastID_ = Src->LastID_;
    Schemas_->Assign(*Src->Schemas_);
    ClearReferences();
  }
}

bool TVXLCatalog::IsEqual(const TVXLConfigObject& Other) const {
  if (!TVXLConfigObject::IsEqual(Other)) return false;
  const auto* O = dynamic_cast<const TVXLCatalog*>(&Other);
  // The last ID is not compared: catalogs that differ only in how many IDs were drawn count as
  // equal.
  return !O || (Version_ == O->Version_ && Schemas_->IsEqual(*O->Schemas_));
}

void TVXLCatalog::SaveToStream(TVXLMemoryStream& Stream) {
  ++DefinitionEpoch_;
  // The records are written in the current form whatever version the
  // catalog was read in: the stream names that version.
  Version_ = CurrentStreamVersion;
  // LoadFromStream reads the same three parts in the same order, so a change here needs its match
  // there.
  Stream.WriteInt64(Version_);
  Stream.WriteInt32(LastID_);
  Schemas_->SaveToStream(Stream);
  // Cleared last, so a save that fails part way leaves the catalog marked as still to be written.
  Modified_ = false;
}

void TVXLCatalog::LoadFromStream(TVXLMemoryStream& Stream) {
  ++DefinitionEpoch_;
  int64_t Version = Stream.ReadInt64();
  CheckStreamVersion(*this, Version);
  // Set before the schemas are read, because their objects ask the catalog for the stream version.
  // It is checked first, so a refused version leaves the old one in place.
  Version_ = Version;
  LastID_ = Stream.ReadInt32();
  Schemas_->LoadFromStream(Stream);
  // A merge-load may have dropped objects that others had cached.
  ClearReferences();
  // Comes after the load, since drawing IDs or changing objects during it can set the flag again.
  Modified_ = false;
}

void TVXLCatalog::Validate() {
  TVXLConfigObject::Validate();
  Schemas_->Validate();
}

// Read and write locks share one region, so that they can conflict with each other; the
// transaction lock has its own. Other lock types get 0 here and a length of 0 from GetLockLength,
// so the two switches must cover the same cases.
uint32_t TVXLCatalog::GetLockOffset(TVXLLockType LockType) const {
  switch (LockType) {
    case ltRead:
    case ltWrite:
      return CatalogReadWriteLockOffset;
    case ltTransaction:
      return CatalogTransactionLockOffset;
    default:
      return 0;
  }
}

uint32_t TVXLCatalog::GetLockLength(TVXLLockType LockType) const {
  switch (LockType) {
    case ltRead:
    case ltWrite:
      return CatalogReadWriteLockLength;
    case ltTransaction:
      return CatalogTransactionLockLength;
    default:
      return 0;
  }
}

}  // namespace vxl
