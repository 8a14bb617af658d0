#include "model/vxltable.h"

#include <algorithm>

#include "foundation/vxlcommon.h"
#include "foundation/vxlconvert.h"
#include "foundation/vxldatetime.h"
#include "foundation/vxlstring.h"
#include "model/vxlschema.h"

namespace vxl {

// ---------------------------------------------------------------------------
// TVXLVirtualTable

TVXLVirtualTable::TVXLVirtualTable(TVXLConfigObject* Root, TVXLCatalog* Catalog, TVXLUser* Creator)
    : TVXLPrivilegedSchemaObject(Root, Catalog, Creator) {}

void TVXLVirtualTable::Assign(const TVXLConfigObject& Source) {
  TVXLPrivilegedSchemaObject::Assign(Source);
  if (const auto* Src = dynamic_cast<const TVXLVirtualTable*>(&Source)) TableNumber_ = Src->TableNumber_;
}

bool TVXLVirtualTable::IsEqual(const TVXLConfigObject& Other) const {
  return TVXLPrivilegedSchemaObject::IsEqual(Other);
}

void TVXLVirtualTable::SaveParts(TVXLMemoryStream& Stream) { TVXLPrivilegedSchemaObject::SaveToStream(Stream); }

void TVXLVirtualTable::LoadParts(TVXLMemoryStream& Stream) { TVXLPrivilegedSchemaObject::LoadFromStream(Stream); }

void TVXLVirtualTable::SaveToStream(TVXLMemoryStream& Stream) {
  SaveParts(Stream);
  Stream.WriteInt32(TableNumber_);
}

void TVXLVirtualTable::LoadFromStream(TVXLMemoryStream& Stream) {
  LoadParts(Stream);
  int32_t Number = Stream.ReadInt32();
  CheckStreamedLockNumber(*this, Number);
  TableNumber_ = Number;
}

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
  if (!Cat || !Cat->DefaultSchema()) return;
  TVXLConfigObject* Referrer = nullptr;
  TVXLVirtualTables& All = Cat->DefaultSchema()->VirtualTables();
  for (int32_t I = 0; I < All.Count(); ++I) {
    TVXLConfigObject* Other = All.Item(I);
    if (Other != this && Other->References(this, Referrer)) RaiseStillReferenced(Other);
  }
}

// ---------------------------------------------------------------------------
// TVXLBaseTable

TVXLBaseTable::TVXLBaseTable(TVXLConfigObject* Root, TVXLCatalog* Catalog, TVXLUser* Creator)
    : TVXLVirtualTable(Root, Catalog, Creator) {}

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

void TVXLBaseTable::SetIndexPageSize(int32_t Value) { SetField(IndexPageSize_, RoundUpToMultiple(Value, 8)); }

void TVXLBaseTable::SetBlobBlockSize(int32_t Value) { SetField(BlobBlockSize_, RoundUpToMultiple(Value, 8)); }

void TVXLBaseTable::SetPublishBlockSize(int32_t Value) { SetField(PublishBlockSize_, RoundUpToMultiple(Value, 8)); }

void TVXLBaseTable::SetMaxRowBufferSize(int32_t Value) {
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

void TVXLBaseTable::Assign(const TVXLConfigObject& Source) {
  TVXLVirtualTable::Assign(Source);
  if (const auto* Src = dynamic_cast<const TVXLBaseTable*>(&Source)) {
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
         PublishBlockSize_ == O->PublishBlockSize_ && MaxRowBufferSize_ == O->MaxRowBufferSize_ &&
         MaxIndexBufferSize_ == O->MaxIndexBufferSize_ && MaxBlobBufferSize_ == O->MaxBlobBufferSize_;
}

void TVXLBaseTable::SaveToStream(TVXLMemoryStream& Stream) {
  TVXLVirtualTable::SaveToStream(Stream);
  Stream.WriteInt32(Revision_);
  Stream.WriteInt64(Version_);
  Stream.WriteBoolean(Encrypted_);
  Stream.WriteInt32(RowSize_);
  Stream.WriteInt32(IndexPageSize_);
  Stream.WriteInt32(BlobBlockSize_);
  Stream.WriteInt32(PublishBlockSize_);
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
  if (V >= 20000) PublishBlockSize_ = Stream.ReadInt32();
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
    if (C.NotMultiple && C.Value % 8 != 0) RaiseMetadataError(FormatVXLMessage(C.NotMultiple, {"8"}));
  }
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

TVXLPrivilegedConfigObject* TVXLBaseTables::NewPrivilegedItem(TVXLUser* Creator) {
  return new TVXLBaseTable(Root(), Catalog(), Creator);
}

void TVXLBaseTables::CheckOtherLists(TVXLConfigObject* Item, const TVXLConfigObjects* Except) {
  TVXLSchema* Schema = dynamic_cast<TVXLSchema*>(Parent());
  if (!Schema) return;
  TVXLConfigObjects* Lists[] = {&Schema->BaseTables(), &Schema->TemporaryTables(), &Schema->Views(),
                                &Schema->TemporaryViews()};
  for (TVXLConfigObjects* List : Lists)
    if (List != Except && List != this) List->CheckDuplicate(Item);
}

void TVXLBaseTables::CheckDuplicate(TVXLConfigObject* Item) {
  if (CheckingDuplicate_) return;
  CheckingDuplicate_ = true;
  try {
    TVXLPrivilegedCatalogObjects::CheckDuplicate(Item);
    CheckOtherLists(Item, this);
  } catch (...) {
    CheckingDuplicate_ = false;
    throw;
  }
  CheckingDuplicate_ = false;
}

void TVXLBaseTables::ItemsChanged() {
  if (auto* Schema = dynamic_cast<TVXLSchema*>(Parent())) Schema->RebuildVirtualTables();
}

void TVXLTemporaryTables::CheckDuplicate(TVXLConfigObject* Item) { TVXLBaseTables::CheckDuplicate(Item); }

void TVXLReferencedTables::SortByTableNumber() {
  Sort([](TVXLConfigObject* A, TVXLConfigObject* B) {
    int32_t NA = static_cast<TVXLVirtualTable*>(A)->TableNumber(), NB = static_cast<TVXLVirtualTable*>(B)->TableNumber();
    return NA < NB ? -1 : NA > NB ? 1 : 0;
  });
}

void TVXLReferencedTables::SortByObjectID() {
  Sort([](TVXLConfigObject* A, TVXLConfigObject* B) { return A->ID() < B->ID() ? -1 : A->ID() > B->ID() ? 1 : 0; });
}

void TVXLReferencedTables::RemoveDuplicates() {
  for (int32_t I = Count() - 1; I >= 1; --I)
    if (Item(I)->ID() == Item(I - 1)->ID()) Delete(I);
}

}  // namespace vxl
