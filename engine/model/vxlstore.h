// Stores: named places for files outside the databases (backups, update
// files, exported tables). A local store is a folder of this machine; a
// remote store is a store of another engine, reached with the connection
// settings kept here.
#pragma once

#include <cstdint>
#include <string>

#include "model/vxlprivilege.h"
#include "model/vxlsystabledefiner.h"

namespace vxl {

using TVXLStoreType = int32_t;
inline constexpr TVXLStoreType srLocal = 1;
inline constexpr TVXLStoreType srRemote = 2;

// "Local", "Remote"; empty for anything else.
std::string GetStoreTypeName(TVXLStoreType Type);

class TVXLStorePrivileges : public TVXLPrivileges {
 public:
  using TVXLPrivileges::TVXLPrivileges;
  std::string GetInformationTableName() const override { return InformationTableOf<TVXLStorePrivileges>(); }
};

// Record, after the privileged object record: StoreType, Path, PathOption,
// Address, Host, Port, Service, Signature, Encrypted, EncryptionPassword,
// Compression, Timeout, Ping, PingInterval, UserName, Password, RemoteStore,
// StoreNumber. Passwords are kept as given; the configuration file as a
// whole is encrypted.
class TVXLStore : public TVXLPrivilegedConfigObject {
 public:
  // A new store: port 12010, compression 6, timeout 180 s, pings every 60 s,
  // not encrypted, the built-in signature and encryption password.
  explicit TVXLStore(TVXLConfigObject* Root, TVXLUser* Creator = nullptr);

  TVXLStoreType StoreType() const { return StoreType_; }
  const std::string& Path() const { return Path_; }
  bool PathOption() const { return PathOption_; }
  const std::string& Address() const { return Address_; }
  const std::string& Host() const { return Host_; }
  int32_t Port() const { return Port_; }
  const std::string& Service() const { return Service_; }
  const std::string& Signature() const { return Signature_; }
  bool Encrypted() const { return Encrypted_; }
  const std::string& EncryptionPassword() const { return EncryptionPassword_; }
  int32_t Compression() const { return Compression_; }
  int32_t Timeout() const { return Timeout_; }
  bool Ping() const { return Ping_; }
  int32_t PingInterval() const { return PingInterval_; }
  const std::string& UserName() const { return UserName_; }
  const std::string& Password() const { return Password_; }
  const std::string& RemoteStore() const { return RemoteStore_; }
  int32_t StoreNumber() const { return StoreNumber_; }

  // Each stores a value that differs and marks the store modified. Texts
  // are compared ignoring case, except the password, the signature and the
  // encryption password, where any change counts.
  void SetStoreType(TVXLStoreType Value) { SetField(StoreType_, Value); }
  void SetPath(const std::string& Value) { SetTextField(Path_, Value); }
  void SetPathOption(bool Value) { SetField(PathOption_, Value); }
  void SetAddress(const std::string& Value) { SetTextField(Address_, Value); }
  void SetHost(const std::string& Value) { SetTextField(Host_, Value); }
  void SetPort(int32_t Value) { SetField(Port_, Value); }
  void SetService(const std::string& Value) { SetTextField(Service_, Value); }
  void SetSignature(const std::string& Value) { SetField(Signature_, Value); }
  void SetEncrypted(bool Value) { SetField(Encrypted_, Value); }
  void SetEncryptionPassword(const std::string& Value) { SetField(EncryptionPassword_, Value); }
  void SetCompression(int32_t Value) { SetField(Compression_, Value); }
  void SetTimeout(int32_t Value) { SetField(Timeout_, Value); }
  void SetPing(bool Value) { SetField(Ping_, Value); }
  void SetPingInterval(int32_t Value) { SetField(PingInterval_, Value); }
  void SetUserName(const std::string& Value) { SetTextField(UserName_, Value); }
  void SetPassword(const std::string& Value) { SetField(Password_, Value); }
  void SetRemoteStore(const std::string& Value) { SetTextField(RemoteStore_, Value); }
  void SetStoreNumber(int32_t Value) { SetField(StoreNumber_, Value); }

  std::string GetObjectTypeName() const override { return "store"; }
  // Select, Create, Alter, Drop / Select.
  void GrantAll(TVXLUser* Grantor, TVXLAuthorization* Grantee) override;
  void GrantBasic(TVXLUser* Grantor, TVXLAuthorization* Grantee) override;
  // Every streamed field but StoreNumber.
  void Assign(const TVXLConfigObject& Source) override;
  void SaveToStream(TVXLMemoryStream& Stream) override;
  void LoadFromStream(TVXLMemoryStream& Stream) override;
  // The privileged object's checks; a store number read from a stream
  // within 1..4096.
  void Validate() override;
  // Shared and exclusive: 33566722 + (StoreNumber - 1) * 4096, length 4096.
  uint32_t GetLockOffset(TVXLLockType LockType) const override;
  uint32_t GetLockLength(TVXLLockType LockType) const override;

 private:
  TVXLStoreType StoreType_ = 0;
  std::string Path_;
  bool PathOption_ = false;
  std::string Address_;
  std::string Host_;
  int32_t Port_ = 12010;
  std::string Service_;
  std::string Signature_;
  bool Encrypted_ = false;
  std::string EncryptionPassword_;
  int32_t Compression_ = 6;
  int32_t Timeout_ = 180;
  bool Ping_ = true;
  int32_t PingInterval_ = 60;
  std::string UserName_;
  std::string Password_;
  std::string RemoteStore_;
  int32_t StoreNumber_ = 0;
};

// The stores of the configuration (at most 4096: one lock region each).
class TVXLStores : public TVXLPrivilegedConfigObjects {
 public:
  explicit TVXLStores(TVXLConfigObject* Root) : TVXLPrivilegedConfigObjects(Root) {}
  TVXLStore* GetItem(int32_t Index) const { return static_cast<TVXLStore*>(Item(Index)); }
  TVXLConfigObject* NewItem() override { return new TVXLStore(Root()); }
  TVXLPrivilegedConfigObject* NewPrivilegedItem(TVXLUser* Creator) override { return new TVXLStore(Root(), Creator); }
  std::string GetObjectTypeName() const override { return "store"; }
  int32_t GetMaxCount() const override { return static_cast<int32_t>(MaxLockObjectNumber); }
  // The smallest positive number no store carries; 405 when all are taken.
  int32_t NextStoreNumber();
  std::string GetInformationTableName() const override { return InformationTableOf<TVXLStores>(); }
};

// Holds no items: it names the system table listing the files of a store.
class TVXLStoreFiles : public TVXLPrivilegedConfigObjects {
 public:
  explicit TVXLStoreFiles(TVXLConfigObject* Root) : TVXLPrivilegedConfigObjects(Root) {}
  std::string GetInformationTableName() const override { return InformationTableOf<TVXLStoreFiles>(); }
};

}  // namespace vxl
