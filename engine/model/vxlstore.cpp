/*
 * Keeps a store's settings in step across copying, streaming and validation, and maps its store
 * number to a lock region. The number is what ties these together: it is streamed last, checked by
 * Validate, turned into an offset by the lock methods and proposed by NextStoreNumber. Saving and
 * loading must list the same fields in the same order, because the stream carries no field names.
 */
#include "model/vxlstore.h"

#include "model/vxldefaults.h"
#include "model/vxluser.h"

namespace vxl {

std::string GetStoreTypeName(TVXLStoreType Type) {
  return Type == srLocal ? "Local" : Type == srRemote ? "Remote" : std::string();
}

// These texts add to the initializers in the class. StoreType_ and StoreNumber_ stay 0, so a new
// store has no type name and no lock region until they are set.
TVXLStore::TVXLStore(TVXLConfigObject* Root, TVXLUser* Creator)
    : TVXLPrivilegedConfigObject(Root, Creator, std::make_unique<TVXLStorePrivileges>(Root)),
      Address_("127.0.0.1"),
      Signature_(DefaultEngineSignature),
      EncryptionPassword_(DefaultEncryptionPassword) {}

void TVXLStore::GrantAll(TVXLUser* Grantor, TVXLAuthorization* Grantee) {
  GrantKinds(Grantor, Grantee, {ptSelect, ptCreate, ptAlter, ptDrop});
}

void TVXLStore::GrantBasic(TVXLUser* Grantor, TVXLAuthorization* Grantee) { Grant(Grantor, Grantee, ptSelect); }

void TVXLStore::Assign(const TVXLConfigObject& Source) {
  TVXLPrivilegedConfigObject::Assign(Source);
  // A source of another class passes on only the base part. StoreNumber_ is left out on purpose of
  // locking: two stores with one number would compute the same lock region.
  if (const auto* Src = dynamic_cast<const TVXLStore*>(&Source)) {
    StoreType_ = Src->StoreType_;
    Path_ = Src->Path_;
    PathOption_ = Src->PathOption_;
    Address_ = Src->Address_;
    Host_ = Src->Host_;
    Port_ = Src->Port_;
    Service_ = Src->Service_;
    Signature_ = Src->Signature_;
    Encrypted_ = Src->Encrypted_;
    EncryptionPassword_ = Src->EncryptionPassword_;
    Compression_ = Src->Compression_;
    Timeout_ = Src->Timeout_;
    Ping_ = Src->Ping_;
    PingInterval_ = Src->PingInterval_;
    UserName_ = Src->UserName_;
    Password_ = Src->Password_;
    RemoteStore_ = Src->RemoteStore_;
  }
}

void TVXLStore::SaveToStream(TVXLMemoryStream& Stream) {
  TVXLPrivilegedConfigObject::SaveToStream(Stream);
  Stream.WriteInt32(StoreType_);
  Stream.WriteString(Path_);
  Stream.WriteBoolean(PathOption_);
  Stream.WriteString(Address_);
  Stream.WriteString(Host_);
  Stream.WriteInt32(Port_);
  Stream.WriteString(Service_);
  Stream.WriteString(Signature_);
  Stream.WriteBoolean(Encrypted_);
  Stream.WriteString(EncryptionPassword_);
  Stream.WriteInt32(Compression_);
  Stream.WriteInt32(Timeout_);
  Stream.WriteBoolean(Ping_);
  Stream.WriteInt32(PingInterval_);
  Stream.WriteString(UserName_);
  Stream.WriteString(Password_);
  Stream.WriteString(RemoteStore_);
  Stream.WriteInt32(StoreNumber_);
}

void TVXLStore::LoadFromStream(TVXLMemoryStream& Stream) {
  TVXLPrivilegedConfigObject::LoadFromStream(Stream);
  // Fields are filled directly, not through the setters, so this part bypasses their change
  // marking.
  StoreType_ = Stream.ReadInt32();
  Stream.ReadString(Path_);
  PathOption_ = Stream.ReadBoolean();
  Stream.ReadString(Address_);
  Stream.ReadString(Host_);
  Port_ = Stream.ReadInt32();
  Stream.ReadString(Service_);
  Stream.ReadString(Signature_);
  Encrypted_ = Stream.ReadBoolean();
  Stream.ReadString(EncryptionPassword_);
  Compression_ = Stream.ReadInt32();
  Timeout_ = Stream.ReadInt32();
  Ping_ = Stream.ReadBoolean();
  PingInterval_ = Stream.ReadInt32();
  Stream.ReadString(UserName_);
  Stream.ReadString(Password_);
  Stream.ReadString(RemoteStore_);
  StoreNumber_ = Stream.ReadInt32();
}

void TVXLStore::Validate() {
  TVXLPrivilegedConfigObject::Validate();
  // Zero is accepted for a store that was not loaded, since it may not have its number yet. 4096
  // passes; -1 and 4097 raise in either case.
  if (StoreNumber_ < 0 || StoreNumber_ > static_cast<int32_t>(MaxLockObjectNumber) || (Loaded() && StoreNumber_ == 0))
    RaiseMetadataError("Store number must be between 1 and 4096", 0, 0);
}

// Uses the same test as GetLockLength, so both answer 0 together for another lock type or an unset
// number. Store 3 starts at 33566722 + 2 * 4096 = 33574914.
uint32_t TVXLStore::GetLockOffset(TVXLLockType LockType) const {
  if ((LockType == ltShared || LockType == ltExclusive) && IsValidLockObjectNumber(StoreNumber_))
    return NumberedLockOffset(StoreLockBase, StoreNumber_);
  return 0;
}

uint32_t TVXLStore::GetLockLength(TVXLLockType LockType) const {
  if ((LockType == ltShared || LockType == ltExclusive) && IsValidLockObjectNumber(StoreNumber_))
    return LockRegionSize;
  return 0;
}

int32_t TVXLStores::NextStoreNumber() {
  // The unchecked cast relies on the list holding only TVXLStore items, the type both of its
  // factory methods create.
  return NextFreeObjectNumber(
      *this, [](const TVXLConfigObject* Item) { return static_cast<const TVXLStore*>(Item)->StoreNumber(); });
}

}  // namespace vxl
