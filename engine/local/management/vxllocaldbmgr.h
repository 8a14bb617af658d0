// One open database of one local session.
//
// The session creates the manager when the database is first used and keeps
// it in its sorted list until it disconnects or the database is dropped.
// The manager owns the database's catalog object model, the catalog file
// manager and the database lock file, and answers the state checks every
// database operation starts with. Open and Close are reference counted: the
// catalog and lock files are open exactly while at least one Open is not
// matched by a Close (and during Drop).
//
// Files: the catalog file (CatalogName + CatalogExtension) and the lock file
// (CatalogName + LockExtension) lie in the database's Path; in memory they
// lie in ClientIdent/DatabaseName, and for the session's own Configuration
// database in ClientIdent/SessionID/SessionName/DatabaseName, so that
// in-memory databases are private to the process and the Configuration
// database to the session. The session uses the same slot number in the
// database lock file as in the configuration lock file.
//
// One thread at a time (the session's request lock). Between sessions and
// processes only the byte-range locks of the lock file guard the database.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <functional>

#include "foundation/vxllockmgr.h"
#include "local/storage/vxlcommitjournal.h"
#include "local/storage/vxltablemgr.h"
#include "model/vxlcatalog.h"
#include "model/vxlconfigmgr.h"
#include "model/vxldatabase.h"
#include "model/vxldbmgr.h"

namespace vxl {

class TVXLAuthorization;
class TVXLFunction;
class TVXLIndex;
class TVXLLocalDatabaseManager;
class TVXLLocalSessionManager;
class TVXLLocalStatementManager;
class TVXLProcedure;
class TVXLRoutineManager;
class TVXLTrigger;
class TVXLView;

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

// The kinds a privileged object's kind has (what GRANT ALL gives it).
bool PrivilegeAppliesTo(const TVXLPrivilegedConfigObject& Object, int32_t Kind);
// 401 "The privilege %s does not exist" (the word, else the number).
[[noreturn]] void RaiseUnknownPrivilege(int32_t Kind);
// GRANT (GrantIt) or REVOKE of Privilege on Object for Grantee, by the
// session's current user: All (11) for every kind of the object, any other
// kind must be one of them (401); the System user receives nothing (200).
void ApplyPrivilegeChange(TVXLLocalSessionManager& Session, TVXLPrivilegedConfigObject& Object,
                          TVXLAuthorization& Grantee, int32_t Privilege, bool GrantIt);

// SQL text as error and log texts show it: the contents of string literals
// replaced by "***" and the text cut to 80 characters.
std::string MaskStatementText(const std::string& SQL);

// The database lock file in the database's folder.
class TVXLDatabaseLockManager : public TVXLLockManager {
 public:
  TVXLDatabaseLockManager(TVXLDatabaseContainer& Owner, TVXLFileManager& FileManager,
                          TVXLLocalDatabaseManager& DatabaseManager)
      : TVXLLockManager(Owner, FileManager), DatabaseManager_(DatabaseManager) {}
  ~TVXLDatabaseLockManager() override;
  std::string GetLockFileName() override;
  TVXLLocalDatabaseManager& DatabaseManager() const { return DatabaseManager_; }

 private:
  TVXLLocalDatabaseManager& DatabaseManager_;
};

// The catalog file and its old copy, with the session's signature and
// password; enciphered when the database entry asks for it.
class TVXLCatalogManager : public TVXLConfigObjectManager {
 public:
  TVXLCatalogManager(TVXLCatalog& Catalog, TVXLLockManager& LockManager, TVXLFileManager& FileManager,
                     TVXLLocalDatabaseManager& DatabaseManager)
      : TVXLConfigObjectManager(Catalog, FileManager, LockManager), DatabaseManager_(DatabaseManager),
        Catalog_(Catalog) {}
  std::string GetFileName() override;
  std::string GetBackupFileName() override;
  TVXLDigest GetSignatureDigest() override;
  bool IsValidSignature(const TVXLDigest& Digest) override;
  bool GetEncrypted() override;
  TVXLDigest GetPasswordDigest() override;
  TVXLCatalog& Catalog() const { return Catalog_; }
  // Definition steps write the catalog's image through the commit journal,
  // which keeps it until its checkpoint and replays it at another session's
  // first open: a plain rewrite (GRANT, REVOKE, ...) checkpoints the journal
  // first, or that replay would bring the older catalog back.
  void BeforeWriteFile() override;

 private:
  TVXLLocalDatabaseManager& DatabaseManager_;
  TVXLCatalog& Catalog_;
};

class TVXLLocalDatabaseManager : public TVXLDatabaseManager {
 public:
  // Creates the catalog (named after the database, System and Temporary as
  // the entry; the entry's run-time catalog), the lock manager (the
  // session's slot) and the catalog manager with its callbacks. Nothing is
  // opened. Database and Session must outlive the manager; FileManager is
  // the engine's manager chosen for the database.
  TVXLLocalDatabaseManager(TVXLDatabaseContainer& Database, TVXLFileManager& FileManager,
                           TVXLLocalSessionManager& Session);
  TVXLLocalDatabaseManager(const TVXLLocalDatabaseManager&) = delete;
  TVXLLocalDatabaseManager& operator=(const TVXLLocalDatabaseManager&) = delete;
  // Close (True), then frees the managers and the catalog and clears the
  // entry's catalog reference. Never raises.
  ~TVXLLocalDatabaseManager() override;

  TVXLLocalSessionManager& Session() const { return Session_; }
  TVXLDatabaseContainer& Database() const { return Database_; }
  TVXLCatalog& Catalog() const { return *Catalog_; }
  TVXLCatalogManager& CatalogManager() const { return *CatalogManager_; }
  TVXLDatabaseLockManager& LockManager() const { return *LockManager_; }
  TVXLFileManager& FileManager() const { return FileManager_; }
  int32_t OpenCount() const { return OpenCount_; }
  bool InformationRegistered() const { return InformationRegistered_; }
  bool InTransaction() const { return Database_.IsStateBitSet(0); }

  // The folder of the catalog and lock files, ending in "/".
  std::string GetDatabaseFolder() const;

  // ---- Open, close, drop ----
  // Creates a missing folder, opens the lock and catalog files, takes
  // LockType on the database (ltNone: none) and counts. The first open
  // takes the catalog's read-only state and registers the Information
  // tables. A failure leaves the files closed when nothing else holds the
  // database open, and releases the lock it took.
  void Open(TVXLLockType LockType) override;
  // Not forced: one open fewer; closes at 0. Forced: closes at once. Closing
  // rolls back an active transaction, frees the registered objects, drops
  // the temporary tables, releases the database lock and closes the files.
  // Failures are logged (34) and passed on; the files are closed anyway.
  void Close(bool Force) override;
  // Proves with an exclusive lock that nobody else has the database open;
  // unless KeepContents, deletes every table's files, the catalog file and
  // the lock file. Nothing when the folder does not exist.
  virtual void Drop(bool KeepContents);

  // ltNone: False, nothing locked; else the lock manager's Lock of the
  // database entry.
  bool LockDatabase(TVXLLockType LockType);
  void UnlockDatabase(TVXLLockType LockType);

  // ---- State checks (raise before anything changes) ----
  void CheckOpen(const std::string& OperationText);
  void CheckNotReadOnly(const std::string& OperationText);
  void CheckNoTransaction(const std::string& OperationText);
  void CheckTransaction(const std::string& OperationText);

  // ---- Raisers: "%s %s" is "database" and the database's name ----
  [[noreturn]] virtual void RaiseNotOpen(const std::string& OperationText);
  [[noreturn]] virtual void RaiseReadOnly(const std::string& OperationText);
  [[noreturn]] virtual void RaiseTransactionError(const std::string& Message);
  [[noreturn]] virtual void RaiseInTransaction(const std::string& OperationText);
  [[noreturn]] virtual void RaiseNoTransaction(const std::string& OperationText);
  [[noreturn]] virtual void RaiseBackupError(const std::string& Detail);
  [[noreturn]] virtual void RaiseRestoreError(const std::string& Detail);
  [[noreturn]] virtual void RaiseSaveUpdatesError(const std::string& Detail);
  [[noreturn]] virtual void RaiseLoadUpdatesError(const std::string& Detail);
  [[noreturn]] void RaisePublishError(const std::string& Detail);
  [[noreturn]] void RaiseUnpublishError(const std::string& Detail);

  // ---- Transactions, tables and preparing (see vxldbtrans.cpp) ----
  TVXLCursor* OpenTable(const std::string& SchemaName, const std::string& TableName, bool ReadOnly,
                        bool Exclusive) override;
  // A cursor in physical order on a base table, shared (cursor variables
  // of routines); "OPEN TABLE %s", logged as request 123.
  TVXLCursor* OpenRoutineCursor(const std::string& SchemaName, const std::string& Name, bool ReadOnly);
  TVXLStatementManager* PrepareStatement(const std::string& SQL) override;
  TVXLProcedureManager* PrepareProcedure(const std::string& Name) override;
  TVXLScriptManager* PrepareScript(const std::string& Script) override;
  void StartTransaction(const std::vector<std::string>& Tables) override;
  void Commit(bool ForceFlush, bool KeepActive) override;
  void Rollback() override;

  // PrepareStatement with the statement's position in its caller's text
  // (compile errors report it; 0: the text's own). The manager is
  // registered with Statements().
  TVXLLocalStatementManager* PrepareStatementWithContext(const std::string& SQL, int32_t Line, int32_t Column);
  // The routine manager of the procedure of that name (schema: Default when
  // empty) that the current user can see (401 otherwise), acquired with a
  // shared lock and opened; balance with its Close (False).
  TVXLRoutineManager& GetProcedureManager(const std::string& SchemaName, const std::string& Name);

  // The schema of that name; the Default schema for an empty name; 401
  // when missing.
  TVXLSchema& ResolveSchema(const std::string& SchemaName);
  // Refreshed and acquired (ltExclusive when Exclusive, else ltShared) in
  // the table managers: the table of that name visible to the current user
  // (401 otherwise). A base table of a read-only database is read-only.
  TVXLTableManager& GetTableManager(const std::string& SchemaName, const std::string& Name, bool Exclusive);

  // ---- Transactions ----
  bool TransactionOnDatabase() const { return TransactionOnDatabase_; }
  const std::vector<TVXLBaseTable*>& GetTransactionTables() const { return TransactionTables_; }
  // A statement inside a transaction: its changes can be undone alone.
  // Outside a transaction these do nothing (each row write is atomic).
  void MarkStatement();
  void RollbackStatement();
  void ReleaseStatement();

  // ---- What the table managers ask of their database ----
  TVXLLocalSessionManager& GetSession() const { return Session_; }
  TVXLCatalog& GetCatalog() const { return *Catalog_; }
  const std::string& GetName() const { return Database_.Name(); }
  // The folder of the table files, ending in "/".
  std::string GetFolder() const { return GetDatabaseFolder(); }
  TVXLLockManager& GetLockManager() { return *LockManager_; }
  // The Default schema (and nil or ""): the database's file manager;
  // "Information": in-memory files of this manager's own, so that the
  // rows of two sessions (of one process) never meet; any other schema:
  // raises 401.
  TVXLFileManager& GetSchemaFileManager(const std::string& SchemaName);
  // Nil for in-memory databases.
  TVXLCommitJournal* GetCommitJournal() { return Journal_.get(); }
  TVXLTableManagers& GetTableManagers() { return *TableManagers_; }
  // Acquired (locked, opened); balance with ReleaseTableManager.
  TVXLTableManager& GetTableManager(TVXLBaseTable& Table, bool Exclusive = false);
  void ReleaseTableManager(TVXLTableManager& Manager) { Manager.Close(false); }
  // The base table of the Default schema; 401 when missing.
  TVXLBaseTable& FindTable(const std::string& Name);
  // Fills an Information table; set by the constructor.
  std::function<void(TVXLTableManager& Manager)> FillSystemTable;

  // ---- Temporary tables (never saved, no checks) ----
  // A new table of the Default schema's temporary tables, not yet added:
  // session-temporary (CREATE TEMPORARY TABLE, reported) or an internal
  // work table. Its stored name is generated (identifier characters only)
  // and is its name when Name is empty.
  TVXLBaseTable* BeginCreateTemporaryTable(const std::string& Name, bool SessionTemporary);
  void EndCreateTemporaryTable(TVXLBaseTable* Table);
  // Frees a table not yet added; an added one is dropped with its files.
  void CancelCreateTemporaryTable(TVXLBaseTable* Table);
  // Takes it out of the temporary tables, deletes its files and frees it.
  void DropTemporaryTable(TVXLBaseTable*& Table);
  void DropTemporaryTables();
  void DropTemporaryViews();

  // ---- Definition steps and grants (vxldbddl.cpp) ----
  //
  // CREATE and ALTER run in three steps: Begin checks the state and the
  // privileges, starts the catalog update and hands out the object to fill
  // or edit; End stores it, or Cancel undoes everything (the caller calls
  // exactly one of them, Cancel also when End failed). DROP, GRANT and
  // REVOKE are single steps. Each step reports its status stages (0 started,
  // 1 did not complete, 2 done) and names its operation in its errors.
  //
  // Every step that changes table files (DROP TABLE, the index steps, an
  // identity restart) writes them together with the catalog file as one
  // commit of the commit journal, so a crash or a failed save leaves the
  // table and its definition wholly as before or wholly as after.

  // The table made by the last successful EndCreateTable (nil after a drop).
  TVXLBaseTable* LastCreatedTable = nullptr;

  TVXLBaseTable* BeginCreateTable(const std::string& Name);
  // Adds the table (400 for a name in use), deletes files left under its
  // name and saves the catalog.
  void EndCreateTable(TVXLBaseTable* Table);
  // Before End (or after a failed End): frees the table. After a successful
  // End (CREATE TABLE AS whose rows failed): drops the table and its files.
  void CancelCreateTable(TVXLBaseTable* Table);
  // The table visible to the current user, with its altering flag set.
  TVXLBaseTable* BeginAlterTable(const std::string& Name);
  // Table takes over WorkTable's definition (CreateTemporaryCopy, edited by
  // the caller, flags set). Identity changes restart the counters in the
  // row file; a structure change (rows to copy) is refused with 1012 before
  // any file is touched. WorkTable is dropped and set to nil on success.
  void EndAlterTable(TVXLBaseTable* Table, TVXLBaseTable*& WorkTable);
  void CancelAlterTable(TVXLBaseTable* Table, TVXLBaseTable*& WorkTable);
  void DropTable(const std::string& Name);
  // A session-temporary internal copy of Table's definition among the
  // temporary tables, under a generated name: each column knows its source
  // position, no column restarts its identity; with AddRowIDKey a unique key
  // "__RowID" on the row id (index "UniqueKey___RowID").
  TVXLBaseTable* CreateTemporaryCopy(TVXLBaseTable& Table, bool AddRowIDKey);
  // A unique generated stored name for a temporary table (identifier
  // characters only, whatever the host is called).
  std::string NewTemporaryTableName();

  TVXLView* BeginCreateView(const std::string& Name);
  void EndCreateView(TVXLView* View);
  void CancelCreateView(TVXLView* View);
  TVXLView* BeginAlterView(const std::string& Name);
  void EndAlterView(TVXLView* View);
  void CancelAlterView(TVXLView* View);
  void DropView(const std::string& Name);

  // Table is set to the table the index belongs to.
  TVXLIndex* BeginCreateIndex(const std::string& TableName, TVXLBaseTable*& Table, const std::string& IndexName);
  // Builds the index. Stopped through the progress callback: nothing of it
  // stays and EVXLAbortException is raised (the caller then cancels).
  void EndCreateIndex(TVXLBaseTable* Table, TVXLIndex* Index);
  void CancelCreateIndex(TVXLBaseTable* Table, TVXLIndex* Index);
  TVXLIndex* BeginAlterIndex(const std::string& TableName, TVXLBaseTable*& Table, const std::string& IndexName);
  void EndAlterIndex(TVXLBaseTable* Table, TVXLIndex* Index);
  void CancelAlterIndex(TVXLBaseTable* Table, TVXLIndex* Index);
  void DropIndex(const std::string& TableName, const std::string& IndexName);

  TVXLTrigger* BeginCreateTrigger(const std::string& TableName, TVXLBaseTable*& Table,
                                  const std::string& TriggerName);
  void EndCreateTrigger(TVXLBaseTable* Table, TVXLTrigger* Trigger);
  void CancelCreateTrigger(TVXLBaseTable* Table, TVXLTrigger* Trigger);
  TVXLTrigger* BeginAlterTrigger(const std::string& TableName, TVXLBaseTable*& Table,
                                 const std::string& TriggerName);
  void EndAlterTrigger(TVXLBaseTable* Table, TVXLTrigger* Trigger);
  void CancelAlterTrigger(TVXLBaseTable* Table, TVXLTrigger* Trigger);
  void DropTrigger(const std::string& TableName, const std::string& TriggerName);

  TVXLFunction* BeginCreateFunction(const std::string& Name);
  void EndCreateFunction(TVXLFunction* Function);
  void CancelCreateFunction(TVXLFunction* Function);
  TVXLFunction* BeginAlterFunction(const std::string& Name);
  void EndAlterFunction(TVXLFunction* Function);
  void CancelAlterFunction(TVXLFunction* Function);
  void DropFunction(const std::string& Name);
  TVXLProcedure* BeginCreateProcedure(const std::string& Name);
  void EndCreateProcedure(TVXLProcedure* Procedure);
  void CancelCreateProcedure(TVXLProcedure* Procedure);
  TVXLProcedure* BeginAlterProcedure(const std::string& Name);
  void EndAlterProcedure(TVXLProcedure* Procedure);
  void CancelAlterProcedure(TVXLProcedure* Procedure);
  void DropProcedure(const std::string& Name);

  // Object kinds of GRANT and REVOKE.
  static constexpr uint8_t okTable = 0;
  static constexpr uint8_t okView = 1;
  static constexpr uint8_t okProcedure = 2;
  static constexpr uint8_t okFunction = 3;
  // Administrators only. Privilege 11 (All) grants (revokes) every kind of
  // the object's kind; any other kind must be one of those (401). The
  // System user can be given nothing (200).
  void GrantPrivileges(const std::string& Grantee, const std::string& ObjectName, uint8_t ObjectKind,
                       int32_t Privilege);
  void RevokePrivileges(const std::string& Grantee, const std::string& ObjectName, uint8_t ObjectKind,
                        int32_t Privilege);
  // DROP USER and DROP ROLE: every table, view, procedure and function of
  // the Default schema, the schema and the database entry lose the grants
  // to Authorization; objects a dropped user created get System as
  // creator. Opens the database for the time (shared).
  void DropAuthorizationPrivileges(TVXLAuthorization& Authorization);

 protected:
  // Marks every Information table not filled (after each catalog load or
  // save).
  void InformationChanged();
  // Creates the Information tables once per manager.
  virtual void RegisterInformationTables();

 private:
  // Definition steps (vxldbddl.cpp).
  // EndUpdate of the catalog; the pending changes of Manager's files (in a
  // table-level update) and the deletion of Deletes go in the same commit.
  void SaveCatalog(TVXLTableManager* Manager, const std::vector<std::string>& Deletes);
  // Ends the catalog bracket of a cancelled step: CancelUpdate, or after a
  // bracket that a failed save ended, a reload of the catalog file.
  void CancelCatalogUpdate();
  // The four file names of a table, those that exist.
  std::vector<std::string> ExistingTableFiles(const std::string& TableName);
  void ResetRuntimeStates();
  // Proves with an exclusive open lock that no other session uses Object.
  void ProveExclusive(TVXLPrivilegedSchemaObject& Object);
  // The ends shared by the CREATE and ALTER steps of views and routines:
  // End adds Object to List and saves (a failed save takes it out again);
  // Cancel frees an Object that never reached List and ends the bracket.
  void EndCreateSchemaObject(TVXLConfigObjects& List, TVXLConfigObject* Object);
  void CancelCreateSchemaObject(TVXLConfigObjects& List, TVXLConfigObject* Object);
  void EndAlterSchemaObject(TVXLPrivilegedSchemaObject& Object);
  void CancelAlterSchemaObject(TVXLConfigObject* Object);
  // DROP TABLE's work once the checks passed (Table out of its list, files
  // gone, catalog saved).
  void DropBaseTable(TVXLBaseTable* Table);
  void DiscardWorkCopy(TVXLBaseTable*& Work);
  void CloseFiles();
  // Close's release of the run-time objects and managers.
  void CloseObjects();
  // Drop's removal of every table (with its files), view and routine.
  void DropContents();
  void SelectTransactionTables(const std::vector<std::string>& Tables);
  void ClearTransactionTables();
  void LockTransactionTables(TVXLLockType LockType);
  void UnlockTransactionTables(TVXLLockType LockType);
  void EndTransaction();

  TVXLLocalSessionManager& Session_;
  TVXLDatabaseContainer& Database_;
  TVXLFileManager& FileManager_;
  // Freed in reverse: the catalog manager and lock manager before the
  // catalog.
  std::unique_ptr<TVXLCatalog> Catalog_;
  std::unique_ptr<TVXLDatabaseLockManager> LockManager_;
  std::unique_ptr<TVXLCatalogManager> CatalogManager_;
  int32_t OpenCount_ = 0;
  bool Closing_ = false;
  bool InformationRegistered_ = false;
  std::unique_ptr<TVXLCommitJournal> Journal_;
  std::unique_ptr<TVXLTableManagers> TableManagers_;
  // Made on first use; closed and freed with the other run-time objects.
  std::unique_ptr<TVXLSchemaObjectManagers> RoutineManagers_;
  std::vector<TVXLBaseTable*> TransactionTables_;
  // Decided once at StartTransaction: the transaction's locks are taken on
  // the database entry (every table) or on each table of the set.
  bool TransactionOnDatabase_ = false;
  int32_t StatementMarks_ = 0;
  TVXLTableManager* FillingTable_ = nullptr;
  // The in-memory files of the Information tables (made on first use).
  std::unique_ptr<TVXLFileManager> InformationFiles_;
};

}  // namespace vxl
