// The configuration: root of the engine's configuration objects.
//
// It owns every configuration collection and the built-in objects, hands out
// object IDs, carries the stream version and the modified flag, and writes
// and reads the configuration stream (the body of the configuration file;
// the file's header, encryption and locking belong to its file manager).
// One configuration exists per local session manager, which names it, sets
// its folder and SQL objects, attaches its events, fills the lists that are
// not stored (data types, collations, modules) and reloads it whenever the
// file changed: the reload is a merge-load, so objects keep their identity.
//
// Stream: Version (8 bytes), LastID, then the collection records of text
// filters, word generators, migrators (streams newer than 1.02), users,
// roles, databases, jobs and stores (streams of 2.00 and later). Built-in
// objects are not written, except the Administrator user, which is not a
// System object, so that a changed password survives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/vxlenv.h"
#include "model/vxlconfigobject.h"
#include "model/vxlconfigroot.h"
#include "model/vxldatabase.h"
#include "model/vxljob.h"
#include "model/vxlmodule.h"
#include "model/vxlstore.h"
#include "model/vxltextfilter.h"
#include "model/vxluser.h"

namespace vxl {

class TVXLExprParser;
class TVXLExprValidater;
class TVXLExprBuilder;
class TVXLExprToken;

class TVXLConfig : public TVXLConfigObject, public TVXLConfigRoot, public TVXLModuleRoot {
 public:
  using TDatabaseEvent = std::function<void(TVXLDatabaseContainer* Database)>;
  using TObjectEvent = std::function<void(TVXLConfigObject* Obj)>;

  // ID 1, LastID 2, Version 0; the collections, then the built-in objects:
  // word generator "Default", user "System" (number 1), roles
  // "Administrators" and "Public", user "Administrator" (number 2, holding
  // Administrators, password the engine's default Administrator password),
  // database entry "Configuration" (System and ReadOnly, the default grants
  // and Select for Public, kept apart per session).
  TVXLConfig();
  ~TVXLConfig() override;

  int32_t LastID() const { return LastID_; }
  int64_t Version() const { return Version_; }
  // Stores a different version and marks the configuration modified. The
  // engine sets its own version before every write.
  void SetVersion(int64_t Value);
  const std::string& ConfigPath() const { return ConfigPath_; }
  void SetConfigPath(const std::string& Value) { ConfigPath_ = Value; }

  TVXLWordGenerator* DefaultWordGenerator() const { return DefaultWordGenerator_; }
  TVXLUser* AdministratorUser() const { return AdministratorUser_; }
  TVXLDatabaseContainer* ConfigurationDatabase() const { return ConfigurationDatabase_; }
  TVXLDataTypes& DataTypes() const { return *DataTypes_; }
  TVXLCollations& Collations() const { return *Collations_; }
  TVXLTextFilters& TextFilters() const { return *TextFilters_; }
  TVXLWordGenerators& WordGenerators() const { return *WordGenerators_; }
  TVXLMigrators& Migrators() const { return *Migrators_; }
  TVXLDatabaseContainers& Databases() const { return *Databases_; }
  TVXLJobs& Jobs() const { return *Jobs_; }
  TVXLStores& Stores() const { return *Stores_; }

  // The SQL objects of the session, used to compile job bodies and catalog
  // expressions. Not owned.
  TVXLExprParser* Parser = nullptr;
  TVXLExprValidater* Validater = nullptr;
  TVXLExprBuilder* Builder = nullptr;
  // Fired when a compiled expression starts and stops using another
  // database, and for each object a merge-load drops (before it is freed).
  TDatabaseEvent OnDatabaseEntered;
  TDatabaseEvent OnDatabaseLeft;
  TObjectEvent OnObjectDropped;

  // The smallest positive number no user (job, store) carries; 405 when
  // all 4096 are taken.
  int32_t NextUserNumber() { return Users_->NextUserNumber(); }
  int32_t NextJobNumber() { return Jobs_->NextJobNumber(); }
  int32_t NextStoreNumber() { return Stores_->NextStoreNumber(); }
  // The System user, or a user holding the Administrators role.
  bool IsAdministrator(const TVXLUser* User) const;
  void DoDatabaseEntered(TVXLDatabaseContainer* Database);
  void DoDatabaseLeft(TVXLDatabaseContainer* Database);
  // One collation per locale of the environment, numbered by the locale's
  // ID and named by its abbreviation: the collations every engine knows.
  void LoadCollations(const TVXLLocales& Locales);
  // Binds a collation token (a name with its insensitivity suffixes) to
  // the collation of that name; 401 when there is none.
  void ResolveCollation(TVXLExprToken* Token) const;

  // ---- Root services ----
  // LastID stepped (2147483647 is followed by 1); marks the configuration
  // modified.
  int32_t NextID() override;
  void DoObjectDropped(TVXLConfigObject* Obj) override;
  int64_t GetStreamVersion() const override { return Version_; }
  bool GetModified() const override { return Modified_; }
  void SetModified(bool Value) override { Modified_ = Value; }

  TVXLUser* GetSystemUser() const override { return SystemUser_; }
  TVXLRole* GetAdministratorsRole() const override { return AdministratorsRole_; }
  TVXLRole* GetPublicRole() const override { return PublicRole_; }
  TVXLUsers* GetUsers() const override { return Users_.get(); }
  TVXLRoles* GetRoles() const override { return Roles_.get(); }
  TVXLAuthorizations* GetAuthorizations() const override { return Authorizations_.get(); }
  TVXLConfigObjects* GetJobs() const override { return Jobs_.get(); }
  // Every user, then every role, in collection order.
  void RebuildAuthorizations() override;
  std::string GetModuleFolder() const override { return ConfigPath_; }
  TVXLModules* GetModules() const override { return Modules_.get(); }

  // ---- Object ----
  std::string GetObjectTypeName() const override { return "configuration"; }
  // The base fields; from a configuration also Version, LastID and the
  // stored collections.
  void Assign(const TVXLConfigObject& Source) override;
  // Writes the stream in the current version, which becomes Version (the
  // records are always in that version's form); the configuration is then
  // not modified.
  void SaveToStream(TVXLMemoryStream& Stream) override;
  // Merge-loads the stream; 100 for a stream newer than 2.02, with nothing
  // read after the version. The configuration is then not modified.
  void LoadFromStream(TVXLMemoryStream& Stream) override;
  // Users, roles, databases, jobs and stores, in that order.
  void Validate() override;
  // Configuration lock file: read and write 4097 / 4096, transaction
  // 4096 / 1.
  uint32_t GetLockOffset(TVXLLockType LockType) const override;
  uint32_t GetLockLength(TVXLLockType LockType) const override;

 private:
  template <typename T>
  std::unique_ptr<T> MakeCollection();

  int32_t LastID_ = 2;
  int64_t Version_ = 0;
  std::string ConfigPath_;
  bool Modified_ = false;
  // Declared in creation order; freed in the reverse order.
  std::unique_ptr<TVXLDataTypes> DataTypes_;
  std::unique_ptr<TVXLCollations> Collations_;
  std::unique_ptr<TVXLModules> Modules_;
  std::unique_ptr<TVXLTextFilters> TextFilters_;
  std::unique_ptr<TVXLWordGenerators> WordGenerators_;
  std::unique_ptr<TVXLMigrators> Migrators_;
  std::unique_ptr<TVXLAuthorizations> Authorizations_;
  std::unique_ptr<TVXLUsers> Users_;
  std::unique_ptr<TVXLRoles> Roles_;
  std::unique_ptr<TVXLDatabaseContainers> Databases_;
  std::unique_ptr<TVXLJobs> Jobs_;
  std::unique_ptr<TVXLStores> Stores_;
  TVXLWordGenerator* DefaultWordGenerator_ = nullptr;
  TVXLUser* SystemUser_ = nullptr;
  TVXLUser* AdministratorUser_ = nullptr;
  TVXLRole* AdministratorsRole_ = nullptr;
  TVXLRole* PublicRole_ = nullptr;
  TVXLDatabaseContainer* ConfigurationDatabase_ = nullptr;
};

}  // namespace vxl
