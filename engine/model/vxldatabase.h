// Database entries of the configuration.
//
// Every database the engine knows is an entry: its name, the folder of its
// files, whether it lives in memory and whether its catalog file is
// encrypted, its creator and the grants on it. While the database is open the
// entry holds its catalog and is the lockable object of database-wide locks
// (open shared or exclusive; read, write and transaction locks covering all
// its tables). A write or transaction lock on the entry is recorded on every
// table of the current transaction as well.
#pragma once

#include <cstdint>
#include <string>

#include "model/vxlprivilege.h"
#include "model/vxlsystabledefiner.h"

namespace vxl {

class TVXLCatalog;

class TVXLDatabasePrivileges : public TVXLPrivileges {
 public:
  using TVXLPrivileges::TVXLPrivileges;
  std::string GetInformationTableName() const override { return InformationTableOf<TVXLDatabasePrivileges>(); }
};

// Record: the privileged object record, Path, InMemory, EncryptedCatalog
// (read only from streams newer than 1.06), the reserved field (4096).
class TVXLDatabaseContainer : public TVXLPrivilegedConfigObject {
 public:
  explicit TVXLDatabaseContainer(TVXLConfigObject* Root, TVXLUser* Creator = nullptr);

  const std::string& Path() const { return Path_; }
  bool InMemory() const { return InMemory_; }
  bool EncryptedCatalog() const { return EncryptedCatalog_; }
  int32_t Reserved4096() const { return Reserved4096_; }
  // A path that differs only in letter case is the same path.
  void SetPath(const std::string& Value) { SetTextField(Path_, Value); }
  void SetInMemory(bool Value) { SetField(InMemory_, Value); }
  void SetEncryptedCatalog(bool Value) { SetField(EncryptedCatalog_, Value); }

  // The catalog while the database is open; nil otherwise. Not owned.
  TVXLCatalog* Catalog() const { return Catalog_; }
  void SetCatalog(TVXLCatalog* Value) { Catalog_ = Value; }
  // The in-memory files are kept apart per session (built-in entry only).
  bool SessionSpecific() const { return SessionSpecific_; }
  void SetSessionSpecific(bool Value) { SessionSpecific_ = Value; }
  // The tables of the current transaction, to which the entry passes its
  // lock state (set by the database manager from the catalog's default
  // schema while the database is open); nil when none. Not owned.
  TVXLConfigObjects* TransactionTables() const { return TransactionTables_; }
  void SetTransactionTables(TVXLConfigObjects* Value) { TransactionTables_ = Value; }

  // 100 "The catalog was not read properly".
  [[noreturn]] virtual void RaiseCatalogNotRead();

  std::string GetObjectTypeName() const override { return "database"; }
  // Select, Create, Alter, Drop, Maintain, Backup, Restore / Select.
  void GrantAll(TVXLUser* Grantor, TVXLAuthorization* Grantee) override;
  void GrantBasic(TVXLUser* Grantor, TVXLAuthorization* Grantee) override;
  void Assign(const TVXLConfigObject& Source) override;
  void SaveToStream(TVXLMemoryStream& Stream) override;
  void LoadFromStream(TVXLMemoryStream& Stream) override;

  // Database lock file: shared and exclusive 4096 / 4096, read and write
  // 16793601 / 16777216, transaction 16789505 / 4096.
  uint32_t GetLockOffset(TVXLLockType LockType) const override;
  uint32_t GetLockLength(TVXLLockType LockType) const override;
  // The entry's own, then each transaction table's.
  void PushLockState() override;
  void PopLockState() override;
  // Write and transaction bits also on each transaction table.
  void SetLockHeld(TVXLLockType LockType) override;
  void ClearLockHeld(TVXLLockType LockType) override;
  void SetInTransaction() override;
  // The tables' bits first, then the entry's.
  void ClearInTransaction() override;

 private:
  template <typename F>
  void ForEachTransactionTable(F&& Body) {
    if (TransactionTables_)
      for (int32_t I = 0; I < TransactionTables_->Count(); ++I) Body(TransactionTables_->Item(I));
  }

  std::string Path_;
  bool InMemory_ = false;
  bool EncryptedCatalog_ = false;
  int32_t Reserved4096_ = 4096;
  TVXLCatalog* Catalog_ = nullptr;
  bool SessionSpecific_ = false;
  TVXLConfigObjects* TransactionTables_ = nullptr;
};

class TVXLDatabaseContainers : public TVXLPrivilegedConfigObjects {
 public:
  explicit TVXLDatabaseContainers(TVXLConfigObject* Root) : TVXLPrivilegedConfigObjects(Root) {}
  TVXLDatabaseContainer* GetItem(int32_t Index) const { return static_cast<TVXLDatabaseContainer*>(Item(Index)); }
  TVXLConfigObject* NewItem() override { return new TVXLDatabaseContainer(Root()); }
  TVXLPrivilegedConfigObject* NewPrivilegedItem(TVXLUser* Creator) override {
    return new TVXLDatabaseContainer(Root(), Creator);
  }
  std::string GetObjectTypeName() const override { return "database"; }
  std::string GetInformationTableName() const override { return InformationTableOf<TVXLDatabaseContainers>(); }
};

}  // namespace vxl
