// One session that works on local files.
//
// The local session starts its own engine objects when it connects: the
// compression manager, the SQL parser, validater and builder, the
// configuration object model with its file, its lock file and the log. It
// keeps the database managers it opened in a list sorted by database name,
// gives the session its private in-memory "Configuration" database, logs a
// user in and out, answers the state and privilege checks, builds the
// status texts of long operations and writes log events.
//
// No engine object of a session is shared with another session: two
// sessions of one process have separate configurations, caches and
// lock-file slots and meet only through the byte-range locks of the lock
// files, exactly as two processes do.
//
// Ownership: the session owns everything it starts (freed by Disconnect)
// and the database managers; the users it points at belong to its
// configuration. The engine manager and its file managers outlive it.
//
// Threads: one request at a time, under the session's request lock
// (TVXLSessionManager::Lock). The manager takes no lock of its own.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <functional>

#include "foundation/vxlcompressmgr.h"
#include "foundation/vxllogmgr.h"
#include "foundation/vxlworkfilemgr.h"
#include "local/execution/vxllocaleval.h"
#include "local/management/vxlsessionfiles.h"
#include "local/management/vxlsnapshot.h"
#include "local/storage/vxltablehost.h"
#include "model/vxlconfig.h"
#include "model/vxlenginemgr.h"
#include "model/vxlsessionmgr.h"
#include "model/vxlstoremgr.h"

namespace vxl {

class TVXLCompiledExpr;
class TVXLExprBuilder;
class TVXLExprParser;
class TVXLExprValidater;
class TVXLLocalDatabaseManager;
class TVXLAuthorization;
class TVXLJob;
class TVXLMigrator;
class TVXLTextFilter;
class TVXLWordGenerator;
class TVXLPrivilegedConfigObject;
class TVXLRole;
class TVXLSchema;
class TVXLStore;
class TVXLTableManager;
class TVXLUser;

// Record lock protocols.
inline constexpr uint8_t lpPessimistic = 0;
inline constexpr uint8_t lpOptimistic = 1;

// Error codes of the session.
inline constexpr int32_t NotLoggedInErrorCode = 500;
inline constexpr int32_t LoginFailedErrorCode = 501;
inline constexpr int32_t AdministratorRequiredErrorCode = 502;
inline constexpr int32_t NoPrivilegeErrorCode = 503;
inline constexpr int32_t ConfigurationErrorCode = 409;
// Logged for a failure that is not an engine error.
inline constexpr int32_t GeneralErrorCode = 9999;

// The login failure reasons.
inline constexpr const char* LoginIncorrectReason = "The user name or password is incorrect";
inline constexpr const char* LoginAttemptsReason = "The maximum number of login attempts has been exceeded";
inline constexpr const char* LoginAbortedReason = "Login aborted";

// The stages of a status message.
inline constexpr int32_t ssStarting = 0;
inline constexpr int32_t ssFailed = 1;
inline constexpr int32_t ssCompleted = 2;

class TVXLLocalSessionManager : public TVXLTableSession {
 public:
  static constexpr int32_t ManagerCapacityStep = 8;
  static constexpr int32_t MaxLoginAttempts = 3;

  // Registers with the engine (the session id) and copies its settings.
  // Nothing else is made and no file is touched.
  explicit TVXLLocalSessionManager(TVXLEngineManager& EngineManager);
  TVXLLocalSessionManager(const TVXLLocalSessionManager&) = delete;
  TVXLLocalSessionManager& operator=(const TVXLLocalSessionManager&) = delete;
  // Disconnect (never raising), then leaves the engine's registry.
  ~TVXLLocalSessionManager() override;

  TVXLEngineManager& EngineManager() const { return EngineManager_; }
  bool Started() const { return Started_; }
  TVXLLocalSessionEngineManagerSettings& Settings() const final { return *Settings_; }
  // The objects below exist only while Started.
  TVXLCompressionManager& CompressionManager() const { return *CompressionManager_; }
  TVXLExprParser& Parser() const { return *Parser_; }
  TVXLExprValidater& Validater() const { return *Validater_; }
  TVXLExprBuilder& Builder() const { return *Builder_; }
  TVXLConfig& Configuration() const { return *Configuration_; }
  TVXLConfigManager& ConfigManager() const { return *ConfigManager_; }
  TVXLConfigLockManager& ConfigLockManager() const { return *ConfigLockManager_; }
  TVXLLocalLogManager& LogManager() const { return *LogManager_; }
  TVXLFileManager& FileManager() const { return *FileManager_; }
  TVXLLocalDatabaseManager* ConfigurationDatabase() const { return ConfigurationDatabase_; }
  const TVXLLogEvent& LastLogEvent() const { return LogEvent_; }

  // ---- What the table managers ask of their session ----
  TVXLConfig& GetConfig() const { return *Configuration_; }
  TVXLFileManager& GetFileManager() const { return *FileManager_; }
  // The files of this session's query results and work tables, in memory up
  // to the WorkTableMemory setting, then in TempTablesPath.
  // Deletes from TempTablesPath the files of temporary and work tables that
  // processes which are gone left behind (their process no longer runs and
  // nobody holds them open); answers how many. Connect calls it.
  int32_t RemoveAbandonedTemporaryFiles() noexcept;
  TVXLWorkFileManager& WorkFileManager() final {
    WorkFiles_->SetMemoryBound(Settings_->GetWorkTableMemory());
    return *WorkFiles_;
  }
  TVXLLocalEvaluator& GetEvaluator() final { return *Evaluator_; }
  TVXLEvaluatorContext& GetEvaluatorContext() { return *EvaluatorContext_; }
  // The current user; the System user while nobody is logged in.
  TVXLUser* GetCurrentUser() const;
  TVXLUser* GetSystemUser() const final { return Configuration_ ? Configuration_->GetSystemUser() : nullptr; }
  // Saves the current user and makes User current.
  void PushCurrentUser(TVXLUser* User) final;

  // ---- Session slots of the abstract session ----
  std::string GetCurrentUserName() override;
  uint32_t GetTickCount() override;
  int32_t GetElapsedTime(uint32_t StartTime, uint32_t EndTime) override;
  // Nothing when connected. Starts the engine objects, takes a slot in the
  // configuration lock file, reads (or creates) the configuration file,
  // opens the log and the Configuration database. A failure leaves the
  // session disconnected and stopped, and passes on.
  void Connect(const std::string& ClientIdent, const std::string& SessionName,
               const std::string& SessionDescription) override;
  // Nothing when not connected. Logs out, closes and frees every database
  // manager, closes the files (releasing the slot), deletes the files of
  // the session's own Configuration database and stops the engine
  // objects; it finishes even when the log cannot be written.
  void Disconnect() override;
  // Deletes the files of Folder (not its sub-folders) that are not open.
  static void DeleteFolderFiles(TVXLFileManager& Files, const std::string& Folder) noexcept;
  void Login(const std::string& UserName, const std::string& Password) override;
  void Logout() override;
  std::string GetCollationName(uint32_t Collation) override;
  // "OPEN DATABASE %s": logged in; the database the current user can see
  // (401 otherwise); its manager opened with LockType. Failures are logged
  // (33) and passed on.
  TVXLDatabaseManager* OpenDatabase(const std::string& Name, TVXLLockType LockType) override;
  void CloseDatabase(TVXLDatabaseManager*& Database) override;
  // "OPEN STORE %s": logged in; the store the current user can see; a
  // remote store as a local target raises. Failures are logged (38).
  // The lock kind is the store lock taken (ltNone: none).
  TVXLStoreManager* OpenStore(const std::string& Name, TVXLLockType LockType, bool AsLocalTarget) override;
  void CloseStore(TVXLStoreManager*& Store) override;

  // ---- Database managers, sorted by name (temporary entries first) ----
  // Found by binary search, else created closed and inserted.
  TVXLLocalDatabaseManager& GetDatabaseManager(TVXLDatabaseContainer& Database);
  // True with the position when found; else False with the insertion point.
  bool FindDatabaseManager(const TVXLDatabaseContainer& Database, int32_t& Index) const;
  void RemoveDatabaseManager(const TVXLDatabaseContainer& Database);
  int32_t DatabaseManagerCount() const { return static_cast<int32_t>(DatabaseManagers_.size()); }
  TVXLLocalDatabaseManager& DatabaseManagerAt(int32_t Index) const { return *DatabaseManagers_.at(size_t(Index)); }
  int32_t DatabaseManagerCapacity() const { return static_cast<int32_t>(DatabaseManagers_.capacity()); }
  void OpenConfigurationDatabase();
  void CloseConfigurationDatabase();

  // ---- Stores ----
  // A local store manager over the session's file manager; a remote store
  // raises 1306 until remote stores are served.
  virtual std::unique_ptr<TVXLStoreManager> CreateStoreManager(TVXLStore& Store);
  [[noreturn]] virtual void RaiseStoreError(TVXLStore& Store, const std::string& Message);
  [[noreturn]] virtual void RaiseRemoteStoreTarget(TVXLStore& Store);
  // 1306 "Error with the %s %s (%s)": Message, or the read/write wording.
  [[noreturn]] virtual void RaiseStoreFileError(TVXLStore& Store, const std::string& Message);
  [[noreturn]] virtual void RaiseFileReadError(TVXLStore& Store, const std::string& FileName);
  [[noreturn]] virtual void RaiseFileWriteError(TVXLStore& Store, const std::string& FileName);
  // The manager of Store: found, else created (closed) and kept.
  TVXLStoreManager& GetStoreManager(TVXLStore& Store);
  // Frees the manager of Store when there is one.
  void RemoveStoreManager(const TVXLStore& Store);
  int32_t StoreManagerCount() const { return static_cast<int32_t>(StoreManagers_.size()); }
  // OpenStore for a transfer: writing needs Create on the store, reading
  // Select (503), checked here once.
  TVXLStoreManager* OpenStoreForTransfer(const std::string& Name, bool Writing, bool AsLocalTarget);

  // ---- Configuration errors ----
  // 409 with Message as its whole text.
  [[noreturn]] virtual void RaiseConfigurationError(const std::string& Message);
  // 409 "The configuration path is empty".
  virtual void CheckConfigPath();
  // Server sessions answer these; False here, after the logged-in and
  // administrator checks (500, 502) that the overrides run first.
  virtual bool DisconnectSession(int32_t SessionID);
  virtual bool RemoveSession(int32_t SessionID);

  // ---- Login, current user and checks (vxlsessionlogin.cpp) ----
  bool IsLoggedIn() const { return CurrentUser_ != nullptr; }
  virtual void CheckLoggedIn(const std::string& OperationText);
  TVXLUser* CurrentUser() const { return CurrentUser_; }
  void SetCurrentUser(TVXLUser* User) { CurrentUser_ = User; }
  // Saves the current user (CurrentUser unchanged); Pop restores the last
  // saved one, nothing on an empty stack.
  void PushCurrentUser();
  void PopCurrentUser() final;
  int32_t UserStackCount() const { return UserStackCount_; }
  // The user saved last: the one the engine's own work acts for.
  TVXLUser* GetPushedUser() const;
  // User, or the current user for nil, is the System user / an
  // administrator; False without a user.
  bool IsSystemUser(const TVXLUser* User = nullptr) const;
  bool IsAdministrator(const TVXLUser* User = nullptr) const;
  void CheckAdministrator(const std::string& OperationText);
  void CheckConfigNotReadOnly(const std::string& OperationText);
  bool CheckPrivilege(TVXLPrivilegedConfigObject& Object, int32_t Privilege, const std::string& OperationText) final;
  [[noreturn]] virtual void RaiseLoginFailed(const std::string& Reason);
  [[noreturn]] virtual void RaiseNotLoggedIn(const std::string& OperationText);
  [[noreturn]] virtual void RaiseAdministratorRequired(const std::string& OperationText);
  [[noreturn]] virtual void RaiseConfigReadOnly(const std::string& OperationText);
  [[noreturn]] virtual void RaiseNoPrivilege(const std::string& OperationText);

  // ---- Status messages (vxlsessionstatus.cpp) ----
  // Each sends one text through StatusMessage (not forced); a stage other
  // than 0, 1 and 2 sends nothing. The execution reports are formatted only
  // while OnStatusMessage is set, the session's one way of delivering them
  // (they run around every statement).
  void ReportExecutionStatus(int32_t Stage, const TVXLCompiledExpr& Expr, bool WithTime, int32_t ExecutionTime,
                             bool WithRows, int32_t RowsAffected);
  // The same with the description word given (Expr's GetDescription).
  void ReportExecutionStatus(int32_t Stage, const std::string& Description, bool WithTime, int32_t ExecutionTime,
                             bool WithRows, int32_t RowsAffected);
  void ReportCreateStatus(int32_t Stage, const TVXLConfigObject& Object);
  void ReportAlterStatus(int32_t Stage, const TVXLConfigObject& Object);
  void ReportDropStatus(int32_t Stage, const TVXLConfigObject& Object);
  void ReportRepairStatus(int32_t Stage, const TVXLConfigObject& Object);
  void ReportOptimizeStatus(int32_t Stage, const TVXLConfigObject& Object);
  void ReportImportStatus(int32_t Stage, const TVXLConfigObject& Object);
  void ReportExportStatus(int32_t Stage, const TVXLConfigObject& Object);
  void ReportBackupStatus(int32_t Stage, const TVXLConfigObject& Object);
  void ReportRestoreStatus(int32_t Stage, const TVXLConfigObject& Object);
  void ReportMigrateStatus(int32_t Stage, const TVXLConfigObject& Object);
  void ReportPublishStatus(int32_t Stage, const TVXLConfigObject& Object);
  void ReportUnpublishStatus(int32_t Stage, const TVXLConfigObject& Object);
  void ReportSaveUpdatesStatus(int32_t Stage, const TVXLConfigObject& Object);
  void ReportLoadUpdatesStatus(int32_t Stage, const TVXLConfigObject& Object);
  void ReportCopyFileStatus(int32_t Stage, const TVXLConfigObject& Store, const std::string& FileName);
  void ReportRenameFileStatus(int32_t Stage, const TVXLConfigObject& Store, const std::string& FileName);
  void ReportDeleteFileStatus(int32_t Stage, const TVXLConfigObject& Store, const std::string& FileName);
  void ReportGrantPrivilegeStatus(int32_t Stage, const TVXLConfigObject& Object, const std::string& PrivilegeName);
  void ReportRevokePrivilegeStatus(int32_t Stage, const TVXLConfigObject& Object, const std::string& PrivilegeName);
  void ReportGrantRoleStatus(int32_t Stage, const TVXLConfigObject& User, const TVXLConfigObject& Role);
  void ReportRevokeRoleStatus(int32_t Stage, const TVXLConfigObject& User, const TVXLConfigObject& Role);
  // "The <What> setting was set successfully".
  void ReportSetStatus(const std::string& What);

  // ---- Log events (vxlsessionstatus.cpp) ----
  // 1008 and 1010 are written as warnings. Categories left out of the
  // LogCategories setting write nothing. Before the log is open (modules
  // loaded at start-up) the event is kept and written once it opens.
  // Errors of the log write pass to the caller.
  void LogEvent(int32_t Category, int32_t Function, int32_t ErrorCode, const std::string& Description) final;
  // The identity fields of the record.
  virtual void PrepareLogEvent();
  // An error event for E: its code and message without the number prefix,
  // 9999 and the message for a failure that is not an engine error. Never
  // raises: a log that cannot be written must not replace the error.
  void LogException(const std::exception& E, int32_t Function) noexcept final;
  void LogException(int32_t Function, const std::exception& E) noexcept { LogException(E, Function); }

  // ---- Configuration definition steps (vxlconfigddl.cpp) ----
  //
  // CREATE and ALTER of databases, users and roles run in three steps as
  // the database's definition steps do, with the configuration file in
  // place of the catalog: Begin (logged in, administrator, configuration
  // not read-only; the update begun; the object handed out), then End or
  // Cancel. DROP and the grants are single steps. A database folder serves
  // one definition only (400 for a folder in use; the same folder is the
  // same device and inode, never a name compared without case).

  TVXLDatabaseContainer* BeginCreateDatabase(const std::string& Name);
  void EndCreateDatabase(TVXLDatabaseContainer* Definition);
  void CancelCreateDatabase(TVXLDatabaseContainer* Definition);
  TVXLDatabaseContainer* BeginAlterDatabase(const std::string& Name);
  // Definition takes EditedCopy's settings; EditedCopy is freed and set to
  // nil. A new location must hold no catalog: the catalog and the table
  // files are copied there (a failed copy removes what it made) and the old
  // folder is left as it was.
  void EndAlterDatabase(TVXLDatabaseContainer* Definition, TVXLDatabaseContainer*& EditedCopy);
  void CancelAlterDatabase(TVXLDatabaseContainer* Definition, TVXLDatabaseContainer*& EditedCopy);
  void DropDatabase(const std::string& Name, bool KeepContents);

  // ---- Database maintenance (vxlsessionmaint.cpp) ----
  // Each finds the database by name (401) under a configuration read
  // bracket that ends once it is found (the database's own locks keep it
  // while the step runs), reports status stage 0, refuses a system
  // database (200), runs the database manager's step, and reports stage 2
  // when it returns True, stage 1 when it was stopped (False) or failed.
  // PUBLISH and UNPUBLISH also need a writable configuration.
  bool BackupDatabase(const std::string& Name, const std::string& BackupName, const std::string& StoreName,
                      const std::vector<std::string>& Tables, const std::string& Description, int32_t Compression,
                      bool IncludeCatalog);
  bool RestoreDatabase(const std::string& Name, const std::string& BackupName, const std::string& StoreName,
                       const std::vector<std::string>& Tables, bool RestoreCatalog);
  bool PublishDatabase(const std::string& Name, const std::vector<std::string>& Tables);
  bool UnpublishDatabase(const std::string& Name, const std::vector<std::string>& Tables);
  bool SaveUpdates(const std::string& Name, const std::string& UpdateName, const std::string& StoreName,
                   const std::vector<std::string>& Tables, const std::string& Description, int32_t Compression);
  bool LoadUpdates(const std::string& Name, const std::string& UpdateName, const std::string& StoreName,
                   const std::vector<std::string>& Tables, bool IgnoreMissing);

  TVXLUser* BeginCreateUser(const std::string& Name);
  // Adds the user and grants it the role Public (grantor: the current user).
  void EndCreateUser(TVXLUser* User);
  void CancelCreateUser(TVXLUser* User);
  // A user may alter himself without being an administrator.
  TVXLUser* BeginAlterUser(const std::string& Name);
  void EndAlterUser(TVXLUser* User);
  void CancelAlterUser(TVXLUser* User);
  // Refused (300) while anyone is logged in as the user. Every database,
  // store and object the user holds grants on or created forgets him, so a
  // later user of the name starts with nothing.
  void DropUser(const std::string& Name);
  TVXLRole* BeginCreateRole(const std::string& Name);
  void EndCreateRole(TVXLRole* Role);
  void CancelCreateRole(TVXLRole* Role);
  TVXLRole* BeginAlterRole(const std::string& Name);
  void EndAlterRole(TVXLRole* Role);
  void CancelAlterRole(TVXLRole* Role);
  void DropRole(const std::string& Name);
  void GrantRoles(const std::string& UserName, const std::string& RoleName);
  void RevokeRoles(const std::string& UserName, const std::string& RoleName);
  // Object kinds of the configuration's grants.
  static constexpr uint8_t okDatabase = 0;
  static constexpr uint8_t okStore = 1;
  void GrantPrivileges(const std::string& Grantee, const std::string& ObjectName, uint8_t ObjectKind,
                       int32_t Privilege);
  void RevokePrivileges(const std::string& Grantee, const std::string& ObjectName, uint8_t ObjectKind,
                        int32_t Privilege);
  // Inside a configuration update: the grants to Authorization (and, for a
  // user, its creator names) leave every database that exists on disk,
  // its catalog objects included, and every store.
  void DropAuthorizationFromDatabases(TVXLAuthorization& Authorization);
  void DropAuthorizationFromStores(TVXLAuthorization& Authorization);
  void RevokeRoleFromUsers(TVXLRole& Role);

  // ---- Jobs, stores, files and module objects (vxlconfigddlstore.cpp) ----
  //
  // The same three steps for jobs, stores, text filters, word generators
  // and migrators. A job or store being run or open anywhere cannot be
  // altered or dropped (300). A local store's folder must not be, hold or
  // lie inside the configuration folder or a database folder (400).
  TVXLJob* BeginCreateJob(const std::string& Name);
  void EndCreateJob(TVXLJob* Job);
  void CancelCreateJob(TVXLJob* Job);
  TVXLJob* BeginAlterJob(const std::string& Name);
  void EndAlterJob(TVXLJob* Job);
  void CancelAlterJob(TVXLJob* Job);
  void DropJob(const std::string& Name);
  // Runs the job's body in the session's own context under the job's
  // exclusive lock (300 while it runs anywhere). Nothing for a job that
  // does not exist. Every run sets LastRun; a failing body is logged (93)
  // and its error passes on.
  void ExecuteJob(const std::string& Name);
  TVXLStore* BeginCreateStore(const std::string& Name);
  void EndCreateStore(TVXLStore* Store);
  void CancelCreateStore(TVXLStore* Store);
  TVXLStore* BeginAlterStore(const std::string& Name);
  void EndAlterStore(TVXLStore* Store);
  void CancelAlterStore(TVXLStore* Store);
  void DropStore(const std::string& Name, bool KeepContents);
  // The store the "Backups", "Updates" or "Files" table lists (401 for a
  // store the current user cannot see).
  void SetBackupsStore(const std::string& StoreName);
  void SetUpdatesStore(const std::string& StoreName);
  void SetFilesStore(const std::string& StoreName);
  const std::string& BackupsStoreName() const { return BackupsStoreName_; }
  const std::string& UpdatesStoreName() const { return UpdatesStoreName_; }
  const std::string& FilesStoreName() const { return FilesStoreName_; }
  // Within one store (ToStore empty or the same) needs Create on it; across
  // two, Select on the source and Create on the target. Copying a file
  // onto itself fails (1306) and leaves it whole.
  void CopyFile(const std::string& FromStore, const std::string& FromFile, const std::string& ToFile,
                const std::string& ToStore);
  void RenameFile(const std::string& StoreName, const std::string& FromFile, const std::string& ToFile);
  void DeleteFile(const std::string& StoreName, const std::string& FileName);
  TVXLTextFilter* BeginCreateTextFilter(const std::string& Name);
  void EndCreateTextFilter(TVXLTextFilter* Filter);
  void CancelCreateTextFilter(TVXLTextFilter* Filter);
  TVXLTextFilter* BeginAlterTextFilter(const std::string& Name);
  void EndAlterTextFilter(TVXLTextFilter* Filter);
  void CancelAlterTextFilter(TVXLTextFilter* Filter);
  void DropTextFilter(const std::string& Name);
  TVXLWordGenerator* BeginCreateWordGenerator(const std::string& Name);
  void EndCreateWordGenerator(TVXLWordGenerator* Generator);
  void CancelCreateWordGenerator(TVXLWordGenerator* Generator);
  TVXLWordGenerator* BeginAlterWordGenerator(const std::string& Name);
  void EndAlterWordGenerator(TVXLWordGenerator* Generator);
  void CancelAlterWordGenerator(TVXLWordGenerator* Generator);
  void DropWordGenerator(const std::string& Name);
  TVXLMigrator* BeginCreateMigrator(const std::string& Name);
  void EndCreateMigrator(TVXLMigrator* Migrator);
  void CancelCreateMigrator(TVXLMigrator* Migrator);
  TVXLMigrator* BeginAlterMigrator(const std::string& Name);
  void EndAlterMigrator(TVXLMigrator* Migrator);
  void CancelAlterMigrator(TVXLMigrator* Migrator);
  void DropMigrator(const std::string& Name);
  // 400 when Folder is, holds or lies inside the configuration folder or
  // the folder of a database on disk.
  void CheckStoreFolderFree(const TVXLStore& Store);
  // 400 when Definition's folder is, holds or lies inside a local store's
  // folder (nothing for a database in memory).
  void CheckFolderNotInStore(const TVXLDatabaseContainer& Definition);

  // ---- Configuration system tables (vxlconfigtables.cpp) ----
  // The 22 tables of the Configuration database, made at Connect and
  // dropped at Disconnect; each is filled on first read and again after
  // the configuration changed (the file, log and server tables at every
  // forced read).
  void CreateConfigSystemTables();
  void DropConfigSystemTables() noexcept;
  // Marks the table named Name not filled (every table for an empty name).
  void ConfigTablesChanged(const std::string& Name = std::string());

  // ---- Snapshots (vxlsnapshot.cpp) ----
  //
  // Called from another session's thread on the session described: each
  // Take appends records (one per lock held; one per block cache of an open
  // table), the matching Free drops them all. Records of the Configuration
  // database, Information tables and temporary tables are left out.
  //
  // Only a whole session is described: one that has finished Connect and
  // not begun Disconnect or its destructor (the mark is set last in
  // Connect and cleared first in those two, under the snapshot lock). The
  // Take operations answer False and take nothing from any other session.
  bool TakeLockSnapshot();
  void FreeLockSnapshot();
  bool TakeStatisticsSnapshot();
  void FreeStatisticsSnapshot();
  // The session's id, name, description, client ident and the name it
  // logged in with (a copy kept for this, since the current user changes
  // while the session works and is System while it fills its own tables).
  bool TakeIdentitySnapshot(TVXLSessionIdentity& Identity) const;
  const std::vector<TVXLLock>& LockSnapshot() const { return Locks_; }
  const std::vector<TVXLStatistics>& StatisticsSnapshot() const { return Statistics_; }

 protected:
  virtual void StartEngine();
  virtual void StopEngine();
  // The record the next log event is written from, for PrepareLogEvent.
  TVXLLogEvent& LogEventRecord() { return LogEvent_; }

 private:
  void LoadDataTypes();
  void LoadCollations();
  void LoadModules();
  void WritePendingLogEvents();
  // Connect's and Disconnect's common end: every database manager closed
  // (forced) and freed, files closed; never raises.
  void FreeDatabaseManagers() noexcept;
  void CloseFiles() noexcept;
  void ReportObjectStatus(int32_t Stage, const TVXLConfigObject& Object, const char* Verb, const char* Noun,
                          const char* Participle);
  void ReportFileStatus(int32_t Stage, const TVXLConfigObject& Store, const std::string& FileName, const char* Verb,
                        const char* Noun, const char* Participle);
  // Configuration definition steps (vxlconfigddl.cpp).
  void CheckConfigStep(const std::string& OperationText, bool AdministratorOnly = true);
  // CancelUpdate, or a reload after a bracket that a failed save ended.
  void CancelConfigUpdate();
  // 400 when another definition's folder is Definition's folder.
  void CheckFolderNotInUse(const TVXLDatabaseContainer& Definition);
  void MoveDatabase(TVXLDatabaseContainer& Definition, TVXLDatabaseContainer& EditedCopy);

  // Sets or clears the whole mark under the snapshot lock.
  void SetWhole(bool Value);

  TVXLEngineManager& EngineManager_;
  // Under the snapshot lock: the whole mark and the login name's copy.
  bool Whole_ = false;
  std::string LoginName_;
  bool Started_ = false;
  std::unique_ptr<TVXLLocalSessionEngineManagerSettings> Settings_;
  std::unique_ptr<TVXLLocalEvaluator> Evaluator_;
  std::unique_ptr<TVXLEvaluatorContext> EvaluatorContext_;
  std::unique_ptr<TVXLCompressionManager> CompressionManager_;
  std::unique_ptr<TVXLExprParser> Parser_;
  std::unique_ptr<TVXLExprValidater> Validater_;
  std::unique_ptr<TVXLExprBuilder> Builder_;
  std::unique_ptr<TVXLConfig> Configuration_;
  TVXLFileManager* FileManager_ = nullptr;
  // Before the database managers, whose work tables' files it holds.
  std::unique_ptr<TVXLWorkFileManager> WorkFiles_ = std::make_unique<TVXLWorkFileManager>();
  std::unique_ptr<TVXLConfigLockManager> ConfigLockManager_;
  std::unique_ptr<TVXLConfigManager> ConfigManager_;
  std::unique_ptr<TVXLLog> Log_;
  std::unique_ptr<TVXLLocalLogManager> LogManager_;
  std::vector<std::unique_ptr<TVXLLocalDatabaseManager>> DatabaseManagers_;
  std::vector<std::unique_ptr<TVXLStoreManager>> StoreManagers_;
  std::vector<TVXLStore*> StoreDefinitions_;
  TVXLUser* CurrentUser_ = nullptr;
  std::vector<TVXLUser*> UserStack_;
  int32_t UserStackCount_ = 0;
  TVXLLocalDatabaseManager* ConfigurationDatabase_ = nullptr;
  TVXLLogEvent LogEvent_;
  // Events raised before the log was open.
  std::vector<TVXLLogEvent> PendingLogEvents_;
  std::string BackupsStoreName_;
  std::string UpdatesStoreName_;
  std::string FilesStoreName_;
  bool CreatingSystemTables_ = false;
  bool FillingSystemTable_ = false;
  std::vector<TVXLLock> Locks_;
  std::vector<TVXLStatistics> Statistics_;
};

// Runs the engine's own work as the System user for a scope: pushes the
// current user, makes System current, and pops in the destructor.
class TVXLSystemUserScope {
 public:
  explicit TVXLSystemUserScope(TVXLLocalSessionManager& Session);
  ~TVXLSystemUserScope() { Session_.PopCurrentUser(); }
  TVXLSystemUserScope(const TVXLSystemUserScope&) = delete;
  TVXLSystemUserScope& operator=(const TVXLSystemUserScope&) = delete;

 private:
  TVXLLocalSessionManager& Session_;
};

}  // namespace vxl
