/*
 * Copies, streams and locks a database's configuration entry. Each override runs the base class's
 * version as well and then handles the entry's own four stored fields, or repeats the lock call on
 * the tables in TransactionTables_. With no such list, a lock call affects the entry alone.
 */
#include "model/vxldatabase.h"

namespace vxl {

TVXLDatabaseContainer::TVXLDatabaseContainer(TVXLConfigObject* Root, TVXLUser* Creator)
    : TVXLPrivilegedConfigObject(Root, Creator, std::make_unique<TVXLDatabasePrivileges>(Root)) {}

void TVXLDatabaseContainer::RaiseCatalogNotRead() {
  RaiseMetadataError("The catalog was not read properly", 0, 0);
  // The qualified name bypasses virtual dispatch, and the method is declared noreturn, so control
  // must not reach its end.
  TVXLConfigObject::RaiseMetadataError("The catalog was not read properly", 0, 0);  // should an override return
}

void TVXLDatabaseContainer::GrantAll(TVXLUser* Grantor, TVXLAuthorization* Grantee) {
  GrantKinds(Grantor, Grantee, {ptSelect, ptCreate, ptAlter, ptDrop, ptMaintain, ptBackup, ptRestore});
}

void TVXLDatabaseContainer::GrantBasic(TVXLUser* Grantor, TVXLAuthorization* Grantee) {
  Grant(Grantor, Grantee, ptSelect);
}

void TVXLDatabaseContainer::Assign(const TVXLConfigObject& Source) {
  TVXLPrivilegedConfigObject::Assign(Source);
  // A source of another type contributes only its base part. The catalog pointer, the session flag
  // and the transaction tables describe an open database and are not copied.
  if (const auto* Src = dynamic_cast<const TVXLDatabaseContainer*>(&Source)) {
    Path_ = Src->Path_;
    InMemory_ = Src->InMemory_;
    EncryptedCatalog_ = Src->EncryptedCatalog_;
    Reserved4096_ = Src->Reserved4096_;
  }
}

// LoadFromStream reads in this same order, so a new field has to be added to both.
void TVXLDatabaseContainer::SaveToStream(TVXLMemoryStream& Stream) {
  TVXLPrivilegedConfigObject::SaveToStream(Stream);
  Stream.WriteString(Path_);
  Stream.WriteBoolean(InMemory_);
  Stream.WriteBoolean(EncryptedCatalog_);
  Stream.WriteInt32(Reserved4096_);
}

void TVXLDatabaseContainer::LoadFromStream(TVXLMemoryStream& Stream) {
  TVXLPrivilegedConfigObject::LoadFromStream(Stream);
  Stream.ReadString(Path_);
  InMemory_ = Stream.ReadBoolean();
  // An older stream has no such field: reading it anyway would take bytes of the integer that
  // follows. The member then keeps its value, false in a new entry.
  if (GetStreamVersion() > StreamVersion106) EncryptedCatalog_ = Stream.ReadBoolean();
  Reserved4096_ = Stream.ReadInt32();
}

// Paired with GetLockLength, case by case. The transaction range ends where the read/write range
// starts: 16789505 + 4096 = 16793601, so the two never overlap.
uint32_t TVXLDatabaseContainer::GetLockOffset(TVXLLockType LockType) const {
  switch (LockType) {
    case ltShared:
    case ltExclusive:
      return DatabaseSharedLockOffset;
    case ltRead:
    case ltWrite:
      return DatabaseReadWriteLockOffset;
    case ltTransaction:
      return DatabaseTransactionLockOffset;
    default:
      return 0;
  }
}

uint32_t TVXLDatabaseContainer::GetLockLength(TVXLLockType LockType) const {
  switch (LockType) {
    case ltShared:
    case ltExclusive:
      return DatabaseSharedLockLength;
    case ltRead:
    case ltWrite:
      return DatabaseReadWriteLockLength;
    case ltTransaction:
      return DatabaseTransactionLockLength;
    // Any other lock type gets offset 0 and length 0, an empty range.
    default:
      return 0;
  }
}

void TVXLDatabaseContainer::PushLockState() {
  TVXLPrivilegedConfigObject::PushLockState();
  ForEachTransactionTable([](TVXLConfigObject* T) { T->PushLockState(); });
}

// The table list should be the one PushLockState saw, or a table gets a pop without its push.
void TVXLDatabaseContainer::PopLockState() {
  TVXLPrivilegedConfigObject::PopLockState();
  ForEachTransactionTable([](TVXLConfigObject* T) { T->PopLockState(); });
}

void TVXLDatabaseContainer::SetLockHeld(TVXLLockType LockType) {
  TVXLPrivilegedConfigObject::SetLockHeld(LockType);
  // Shared, exclusive and read locks stay on the entry alone.
  if (LockType == ltWrite || LockType == ltTransaction)
    ForEachTransactionTable([LockType](TVXLConfigObject* T) { T->SetLockHeld(LockType); });
}

void TVXLDatabaseContainer::ClearLockHeld(TVXLLockType LockType) {
  TVXLPrivilegedConfigObject::ClearLockHeld(LockType);
  if (LockType == ltWrite || LockType == ltTransaction)
    ForEachTransactionTable([LockType](TVXLConfigObject* T) { T->ClearLockHeld(LockType); });
}

void TVXLDatabaseContainer::SetInTransaction() {
  TVXLPrivilegedConfigObject::SetInTransaction();
  ForEachTransactionTable([](TVXLConfigObject* T) { T->SetInTransaction(); });
}

void TVXLDatabaseContainer::ClearInTransaction() {
  // Reverse order of SetInTransaction: the entry's own state is cleared last.
  ForEachTransactionTable([](TVXLConfigObject* T) { T->ClearInTransaction(); });
  TVXLPrivilegedConfigObject::ClearInTransaction();
}

}  // namespace vxl
