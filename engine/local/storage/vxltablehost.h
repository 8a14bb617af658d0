// What the table managers ask of the session and of the database they
// serve.
//
// The table, view and routine managers, their cursors and their files sit
// below the session and database managers of the local engine: they reach
// them only through these two classes, which the local session manager and
// the local database manager implement. Each holds exactly what the
// managers use. What the managers reach on every row, read or write is
// kept here as plain data that the implementing manager hands over once
// (the database's session, file manager, lock manager and commit journal,
// the session's snapshot lock and compression manager, the system table
// fillers), so that no row pays for a virtual call; the virtual members are
// asked per open, statement or error.
//
// Used by the session's thread only (the snapshot lock excepted), like the
// managers that implement them.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>

#include "foundation/vxllockmgr.h"
#include "foundation/vxllogmgr.h"
#include "foundation/vxlworkfilemgr.h"
#include "model/vxldbmgr.h"
#include "model/vxlsessionmgr.h"
#include "model/vxlsettings.h"

namespace vxl {

class TVXLCommitJournal;
class TVXLCompressionManager;
class TVXLEvaluatorContext;
class TVXLFileManager;
class TVXLPrivilegedConfigObject;
class TVXLSchema;
class TVXLTableEvaluator;
class TVXLTableManager;
class TVXLUser;

// Error codes of database state and maintenance.
inline constexpr int32_t NotOpenErrorCode = 402;
inline constexpr int32_t ReadOnlyErrorCode = 403;
inline constexpr int32_t TransactionErrorCode = 404;
inline constexpr int32_t BackupErrorCode = 1300;
inline constexpr int32_t RestoreErrorCode = 1301;
inline constexpr int32_t PublishErrorCode = 1302;
inline constexpr int32_t UnpublishErrorCode = 1303;
inline constexpr int32_t SaveUpdatesErrorCode = 1304;
inline constexpr int32_t LoadUpdatesErrorCode = 1305;

// The session of a local database as its table managers see it.
class TVXLTableSession : public TVXLSessionManager {
 public:
  // The session's settings (file extensions, folders, digests).
  virtual TVXLEngineManagerSettings& Settings() const = 0;
  // The files of query results and work tables, in memory up to the
  // WorkTableMemory setting, then in TempTablesPath.
  virtual TVXLWorkFileManager& WorkFileManager() = 0;
  virtual TVXLTableEvaluator& GetEvaluator() = 0;
  // The System user (nil while there is no configuration).
  virtual TVXLUser* GetSystemUser() const = 0;
  // Saves the current user and makes User current; Pop restores the last
  // saved one.
  virtual void PushCurrentUser(TVXLUser* User) = 0;
  virtual void PopCurrentUser() = 0;
  // 503 unless the current user holds Privilege on Object.
  virtual bool CheckPrivilege(TVXLPrivilegedConfigObject& Object, int32_t Privilege,
                              const std::string& OperationText) = 0;
  // A log event; errors of the log write pass on.
  virtual void LogEvent(int32_t Category, int32_t Function, int32_t ErrorCode, const std::string& Description) = 0;
  // An error event for E; never raises.
  virtual void LogException(const std::exception& E, int32_t Function) noexcept = 0;
  void LogException(int32_t Function, const std::exception& E) noexcept { LogException(E, Function); }

  // Held while a list that another session's snapshot walks changes size
  // (the database managers, their table and routine managers, the tables'
  // row locks), and by the snapshot itself. Never the request lock.
  std::recursive_mutex& SnapshotLock() const { return SnapshotLock_; }
  // The default schema of the session's Configuration database while it is
  // open, and what fills its tables (nil: nothing).
  TVXLSchema* ConfigSchema() const { return ConfigurationSchema; }
  const std::function<void(TVXLTableManager& Manager)>& ConfigTableFiller() const { return FillConfigSystemTable; }
  // The session's compression manager, while the session is started.
  TVXLCompressionManager& GetCompressionManager() { return *TableCompression_; }
  // Statement updates open in the session now, over all its databases
  // (TVXLTableManager::BeginUpdate outside a transaction): each holds its
  // table's transaction lock until the statement ends.
  int32_t OpenStatementUpdates = 0;

 protected:
  // Set by the implementing session when it starts and stops its engine
  // objects.
  TVXLCompressionManager* TableCompression_ = nullptr;
  // A member of the base, so that it outlives every list it guards.
  mutable std::recursive_mutex SnapshotLock_;
  std::function<void(TVXLTableManager& Manager)> FillConfigSystemTable;
  TVXLSchema* ConfigurationSchema = nullptr;
};

// An open local database as its table managers see it.
class TVXLTableDatabase : public TVXLDatabaseManager {
 public:
  // Session and FileManager (the database's) outlive the database.
  TVXLTableDatabase(TVXLTableSession& Session, TVXLFileManager& FileManager)
      : TableSession_(Session), TableFileManager_(FileManager) {}

  TVXLTableSession& GetSession() const { return TableSession_; }
  TVXLFileManager& FileManager() const { return TableFileManager_; }
  // What fills the database's Information tables (nil: nothing); the local
  // database sets it when it is made.
  const std::function<void(TVXLTableManager& Manager)>& SystemTableFiller() const { return FillSystemTable; }

  // The database's lock manager and, on disk, its commit journal (nil in
  // memory): both made with the database and kept for its life.
  TVXLLockManager& GetLockManager() { return *TableLockManager_; }
  TVXLCommitJournal* GetCommitJournal() { return TableJournal_; }

  // The folder of the table files, ending in "/".
  virtual std::string GetFolder() const = 0;
  // The file manager of the schema's tables; raises 401 for a schema that
  // has no files of this database.
  virtual TVXLFileManager& GetSchemaFileManager(const std::string& SchemaName) = 0;
  // The statement marks of the transaction not yet rolled back or released.
  virtual int32_t GetStatementMarks() const = 0;
  // A savepoint of the transaction around one row write and the AFTER
  // triggers it fires, set as a statement's mark is. Only one at a time is
  // set (the writes of those triggers are undone with it): False when the
  // database is in no transaction or one is set already.
  virtual bool MarkRowWrite() = 0;
  // Ends the savepoint MarkRowWrite set; Undo takes every table of the
  // transaction back to it.
  virtual void EndRowWrite(bool Undo) = 0;
  // Makes this database the context's own and current one.
  virtual void SetContextDatabase(TVXLEvaluatorContext& Context) = 0;
  [[noreturn]] virtual void RaiseSaveUpdatesError(const std::string& Detail) = 0;
  [[noreturn]] virtual void RaiseLoadUpdatesError(const std::string& Detail) = 0;

 protected:
  std::function<void(TVXLTableManager& Manager)> FillSystemTable;
  // Set by the implementing database when it makes them and cleared when
  // it frees them.
  TVXLLockManager* TableLockManager_ = nullptr;
  TVXLCommitJournal* TableJournal_ = nullptr;

 private:
  TVXLTableSession& TableSession_;
  TVXLFileManager& TableFileManager_;
};

// Runs work as User for a scope (push, set; pop in the destructor).
class TVXLUserScope {
 public:
  TVXLUserScope(TVXLTableSession& Session, TVXLUser* User) : Session_(Session) { Session_.PushCurrentUser(User); }
  ~TVXLUserScope() { Session_.PopCurrentUser(); }
  TVXLUserScope(const TVXLUserScope&) = delete;
  TVXLUserScope& operator=(const TVXLUserScope&) = delete;

 private:
  TVXLTableSession& Session_;
};

}  // namespace vxl
