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
class TVXLParamValues;
class TVXLProcedure;
class TVXLRoutineManager;
class TVXLTrigger;
class TVXLView;
class TVXLViewManager;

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
  // Completes a definition step whose writer died after its commit point
  // (its image of the catalog, its file switch) before the file is read:
  // read first, the old definitions would be taken over files that the
  // next replay replaces.
  bool Refresh() override;

 private:
  TVXLLocalDatabaseManager& DatabaseManager_;
  TVXLCatalog& Catalog_;
};

class TVXLLocalDatabaseManager : public TVXLTableDatabase {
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
  int32_t OpenCount() const { return OpenCount_; }
  bool InformationRegistered() const { return InformationRegistered_; }
  bool InTransaction() const { return Database_.IsStateBitSet(0); }

  // The folder of the catalog and lock files, ending in "/".
  std::string GetDatabaseFolder() const;

  // ---- Open, close, drop ----
  // Creates a missing folder, opens the lock and catalog files (100, files
  // untouched, for table files without a catalog), takes LockType on the
  // database (ltNone: none) and counts. The first open takes the catalog's
  // read-only state and registers the Information tables. A failure leaves
  // the files closed when no one else holds it open, and lets its lock go.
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
  [[noreturn]] void RaiseSaveUpdatesError(const std::string& Detail) final;
  [[noreturn]] void RaiseLoadUpdatesError(const std::string& Detail) final;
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
  // AnyUser: found whoever the current user is (a call compiled into a
  // routine's body, resolved when the body was compiled; the Execute check
  // of the call decides).
  TVXLRoutineManager& GetProcedureManager(const std::string& SchemaName, const std::string& Name,
                                          bool AnyUser = false);
  // The same for the function of that name (user function calls).
  TVXLRoutineManager& GetFunctionManager(const std::string& SchemaName, const std::string& Name,
                                         bool AnyUser = false);

  // The manager of a view, acquired with a shared lock and opened (its
  // query prepared, its result made); balance with its Close (False).
  TVXLViewManager& GetViewManager(TVXLView& View);
  // The manager of the table or view of that name visible to the current
  // user (401 otherwise), acquired as GetTableManager does; a view's is
  // opened as GetViewManager does. Balance with its Close (False).
  TVXLVirtualTableManager& GetVirtualTableManager(const std::string& SchemaName, const std::string& Name,
                                                  bool Exclusive);
  // Closes and removes the manager of a view that nobody uses (DROP VIEW);
  // False when the view is in use.
  bool ReleaseViewManager(TVXLView& View);
  // Before the triggers of a view change: its unused manager is released
  // (ReleaseViewManager); a view in use raises the exclusive-lock error.
  // Nothing for a table.
  void ReleaseTriggerView(TVXLVirtualTable& Table);

  // The schema of that name; the Default schema for an empty name; 401
  // when missing.
  TVXLSchema& ResolveSchema(const std::string& SchemaName);
  // Refreshed and acquired (ltExclusive when Exclusive, else ltShared) in
  // the table managers: the table of that name visible to the current user
  // (401 otherwise). A base table of a read-only database is read-only.
  TVXLTableManager& GetTableManager(const std::string& SchemaName, const std::string& Name, bool Exclusive);

  // ---- Backup and restore (vxldbbackup.cpp) ----
  //
  // A table chosen for a backup, restore or update file, with its place
  // and size in the file (run-time only).
  struct TSelectedTable {
    TVXLBaseTable* Table = nullptr;
    int64_t Offset = 0;
    int64_t Size = 0;
  };
  // BACKUP DATABASE: the chosen tables (all when Tables is empty) of the
  // Default schema, with the catalog when IncludeCatalog, into the store
  // file BackupName + the BackupExtension setting. Holds the database's
  // transaction lock and the catalog's read bracket from the choice of the
  // tables to the end, so other sessions' writes and definition changes
  // wait (and meet their lock errors) while the files are copied; the
  // catalog is streamed once. False when stopped through the progress
  // callback; a stopped or failed backup leaves an earlier file of that name
  // as it was. Errors 503, 404, 401, 1300 and those of the store.
  bool Backup(const std::string& BackupName, const std::string& StoreName, const std::vector<std::string>& Tables,
              const std::string& Description, int32_t Compression, bool IncludeCatalog);
  // RESTORE DATABASE: every check (header bounds, signature, revisions,
  // named tables present in the backup) runs before any file is touched;
  // then every chosen table is read into side files, each checked as it is
  // read; then one journal commit makes the current files the ".Old" copies,
  // gives the side files their names and, with RestoreCatalog, writes the
  // restored catalog. A failure or a stop before that commit leaves the
  // database as it was and removes the side files. Needs the database for
  // this session alone (exclusive open lock). Errors 503, 404, 1301.
  bool Restore(const std::string& BackupName, const std::string& StoreName, const std::vector<std::string>& Tables,
               bool RestoreCatalog);
  // Fills SelectedTables with the named base tables of the Default schema
  // visible to the current user (401 for a missing one), or every base
  // table when Tables is empty; sorted by object ID, each once, sizes 0.
  void SelectTables(const std::vector<std::string>& Tables);
  std::vector<TSelectedTable>& SelectedTables() { return SelectedTables_; }
  // The full names of a table's files as its definition has them (rows,
  // index, BLOB with large-object columns, published updates when
  // published): the files a backup holds for it, in that order.
  std::vector<std::string> TableFileNames(TVXLBaseTable& Table);
  // Deletes the side files (".Restore") a restore left when its process
  // died before it could remove them. Safe only while this session's
  // database lock keeps every restore out (any open lock does: a restore
  // holds the exclusive one). Also deletes the working copies (table,
  // index, BLOB, log and spill files under a generated temporary name) that
  // a REPAIR, OPTIMIZE or ALTER TABLE left when its process died: only those
  // of a process of this computer that no longer runs and that no one holds
  // open, so a live process's copy stays. Runs after the journal's first
  // check, which completes a swap of files the dead process had committed.
  // Those only with Locked (this session holds a database lock); whatever
  // the lock, the spill stores of transactions whose process was killed,
  // which no one holds open either. Never raises.
  void RemoveStaleSideFiles(bool Locked) noexcept;

  // ---- Publishing and update files (vxldbupdates.cpp) ----
  //
  // PUBLISH / UNPUBLISH DATABASE: the chosen tables (all when empty) start
  // or stop recording their row writes. Each needs every chosen table for
  // this session alone; the tables' files and the catalog change in one
  // journal commit. Always True when they return.
  bool Publish(const std::vector<std::string>& Tables);
  bool Unpublish(const std::vector<std::string>& Tables);
  // SAVE UPDATES: the recorded changes of the chosen published tables into
  // the store file UpdateName + the UpdateExtension setting; the tables'
  // logs are emptied only once that file is complete, synced and in place
  // (a failure or stop keeps every record). Unpublished tables are skipped
  // when all tables are chosen; naming one raises 1304. False when stopped.
  bool SaveUpdates(const std::string& UpdateName, const std::string& StoreName,
                   const std::vector<std::string>& Tables, const std::string& Description, int32_t Compression);
  // LOAD UPDATES: applies the file's records to the chosen tables in one
  // transaction, committed only when every table was loaded; a failure or
  // stop rolls it back at once. False when stopped.
  bool LoadUpdates(const std::string& UpdateName, const std::string& StoreName,
                   const std::vector<std::string>& Tables, bool IgnoreMissing);

  // ---- Transactions ----
  bool TransactionOnDatabase() const { return TransactionOnDatabase_; }
  const std::vector<TVXLBaseTable*>& GetTransactionTables() const { return TransactionTables_; }
  // A statement inside a transaction: its changes can be undone alone.
  // Outside a transaction these do nothing (each row write is atomic).
  void MarkStatement();
  void RollbackStatement();
  void ReleaseStatement();
  // The statement marks set and not yet rolled back or released: a table
  // that joins the transaction later takes as many, so that a failing
  // statement also takes its changes back out of that table.
  int32_t GetStatementMarks() const final { return StatementMarks_; }
  bool MarkRowWrite() final;
  void EndRowWrite(bool Undo) final;

  // ---- What the table managers ask of their database ----
  TVXLLocalSessionManager& GetSession() const { return Session_; }
  TVXLCatalog& GetCatalog() const { return *Catalog_; }
  const std::string& GetName() const { return Database_.Name(); }
  // The folder of the table files, ending in "/".
  std::string GetFolder() const final { return GetDatabaseFolder(); }
  // The Default schema (and nil or ""): the database's file manager;
  // "Information": in-memory files of this manager's own, so that the
  // rows of two sessions (of one process) never meet; any other schema:
  // raises 401.
  TVXLFileManager& GetSchemaFileManager(const std::string& SchemaName) final;
  // Nil for in-memory databases.
  void SetContextDatabase(TVXLEvaluatorContext& Context) final { Context.SetDatabaseManager(this); }
  // The journal names table files by their full names and replays every
  // commit it holds at the next open after a crash. So before table files
  // are copied whole, renamed, deleted or replaced outside the journal, the
  // commits it holds are made durable in their files and the journal is
  // emptied: afterwards the files alone hold every committed change and no
  // later replay can write old blocks into files that took their names.
  // The caller holds a lock that keeps the writers of those tables out (a
  // table's ltTransaction or exclusive open lock, or the database's
  // ltTransaction lock), so no commit can slip in before its own step.
  // Nothing for in-memory databases. Errors (600 when the journal cannot
  // be locked) pass on; the files are then as before.
  void CheckpointTableFiles();
  TVXLTableManagers& GetTableManagers() { return *TableManagers_; }
  // Nil until a routine was first used.
  TVXLSchemaObjectManagers* GetRoutineManagers() const { return RoutineManagers_.get(); }
  // Nil until a view was first used.
  TVXLSchemaObjectManagers* GetViewManagers() const { return ViewManagers_.get(); }
  // Called for each object a reload of the catalog drops (another process
  // dropped it) and for a view or routine this session drops, while the
  // object still exists: the managers of the object, or of every object of
  // a dropped schema, are closed and freed, so that no manager is left on
  // the freed object.
  void ForgetDroppedObject(const TVXLConfigObject& Object);
  // Acquired (locked, opened); balance with ReleaseTableManager.
  TVXLTableManager& GetTableManager(TVXLBaseTable& Table, bool Exclusive = false);
  void ReleaseTableManager(TVXLTableManager& Manager) { Manager.Close(false); }
  // The base table of the Default schema; 401 when missing.
  TVXLBaseTable& FindTable(const std::string& Name);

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

  // ---- Result tables kept for reuse ----
  // A query's result table whose last user let go is kept, open with its
  // manager, for a later query of this session whose result table has the
  // same definition (Signature: see the query manager), which empties and
  // fills it instead of making a table of its own. Only small results are
  // kept (at most KeptResultRows rows), at most KeptResultTables of them,
  // never while the database closes; the close drops them with the other
  // temporary tables. A kept table is out of the schema's temporary tables
  // until it is taken again. KeepResultTable answers False when the table
  // was not kept (the caller drops it); results moved to the disk are never
  // kept.
  static constexpr int32_t KeptResultTables = 4;
  static constexpr int32_t KeptResultRows = 1024;
  bool KeepResultTable(TVXLBaseTable* Table, TVXLTableManager& Manager, const std::string& Signature);
  // A kept table of that definition, taken out of the pool, with its
  // manager; nullptr when there is none.
  TVXLBaseTable* TakeResultTable(const std::string& Signature, TVXLTableManager*& Manager);
  int32_t KeptResultCount() const { return static_cast<int32_t>(KeptResults_.size()); }
  // The last result signature computed from a definition key (see the
  // query manager's ResultSignature): a query whose key equals Key takes
  // Signature without defining a table to compute it.
  struct TResultSignatureMemo {
    std::string Key;
    std::string Signature;
  };
  TResultSignatureMemo& ResultSignatureMemo() { return SignatureMemo_; }
  // Drops the kept tables now (a restore wants no table open).
  void DropKeptResultTables() noexcept;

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
  // Adds the table (400 for a name in use or one under which table files
  // exist: they are left alone) and saves the catalog.
  void EndCreateTable(TVXLBaseTable* Table);
  // Before End (or after a failed End): frees the table. After a successful
  // End (CREATE TABLE AS whose rows failed): drops the table and its files.
  void CancelCreateTable(TVXLBaseTable* Table);
  // The table visible to the current user, with its altering flag set.
  TVXLBaseTable* BeginAlterTable(const std::string& Name);
  // Table takes over WorkTable's definition (CreateTemporaryCopy, edited by
  // the caller, flags set). Identity changes restart the counters in the
  // row file. A structure change copies the rows into the working copy's
  // files, which replace the table's in one commit with the catalog (the
  // old files stay as ".Old" copies); a row that cannot be copied, or a
  // stop (EVXLAbortException), leaves files and definition unchanged.
  // WorkTable is dropped and set to nil on success.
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
  // What every generated name of this computer begins with; the process id
  // and "_" follow it.
  static std::string TemporaryNamePrefix();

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

  // The trigger steps take the table or view the trigger belongs to.
  TVXLTrigger* BeginCreateTrigger(const std::string& TableName, TVXLVirtualTable*& Table,
                                  const std::string& TriggerName);
  void EndCreateTrigger(TVXLVirtualTable* Table, TVXLTrigger* Trigger);
  void CancelCreateTrigger(TVXLVirtualTable* Table, TVXLTrigger* Trigger);
  TVXLTrigger* BeginAlterTrigger(const std::string& TableName, TVXLVirtualTable*& Table,
                                 const std::string& TriggerName);
  void EndAlterTrigger(TVXLVirtualTable* Table, TVXLTrigger* Trigger);
  void CancelAlterTrigger(TVXLVirtualTable* Table, TVXLTrigger* Trigger);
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

  // ---- Repair and optimize (vxldbrepair.cpp) ----
  // REPAIR TABLE: every readable row of the table goes into new files
  // (rows that cannot be read or that break a key are left out and logged),
  // which then replace the table's files; the old ones stay as ".Old"
  // copies. OPTIMIZE TABLE: the rows in the order of IndexName (the primary
  // key when empty; 401 before any file is made when missing). Both need the
  // table for this session alone (the exclusive open lock, held until the
  // files are swapped) and Maintain on the database; 402, 403, 404 first.
  // A failed or stopped copy leaves the table's files untouched. False when
  // stopped through the progress callback.
  bool RepairTable(const std::string& Name);
  bool OptimizeTable(const std::string& Name, const std::string& IndexName);

  // ---- Migration (vxldbmigrate.cpp) ----
  // MIGRATE DATABASE FROM: the configuration's migrator of that name (401)
  // fills this database through ordinary statements: per table its CREATE
  // TABLE, with WithData its rows (one table-level update per table), then
  // its indexes and triggers; then the views, functions and procedures.
  // SetParams gives the module's parameters their values (the statement's
  // assignments) before they are handed back to the module. A stop through
  // the progress callback creates nothing further: stage 1, False. A
  // failure stops it with stage 1; what was created stays. 402, 403, 404.
  bool Migrate(const std::string& MigratorName, const std::function<void(TVXLParamValues& Params)>& SetParams,
               bool WithData);
  // Prepares SQL on this database, executes it and frees the statement.
  void ExecuteStatement(const std::string& SQL);

  // ---- Import and export of tables (vxldbtransfer.cpp) ----
  // IMPORT TABLE: the file FileName of the store StoreName (opened shared,
  // Select on the store) into the table of the Default schema (SchemaName
  // is not used). 403 for a read-only table or database and 200 for a
  // system table before the file is read; settings that cannot describe a
  // file (904) before the store is opened. Inside a transaction a failed
  // import undoes its rows; outside one the rows inserted before the
  // failure stay. False when stopped through the progress callback.
  bool ImportTable(const std::string& SchemaName, const std::string& TableName, const std::string& FileName,
                   const std::string& StoreName, const std::vector<std::string>& ColumnNames,
                   const TVXLTextFileOptions& Options);
  // EXPORT TABLE: the table's rows into FileName of the store (Create on
  // the store; Select on the table). A failed or stopped export leaves the
  // store as it was (an existing file keeps its content).
  bool ExportTable(const std::string& SchemaName, const std::string& TableName, const std::string& FileName,
                   const std::string& StoreName, const std::vector<std::string>& ColumnNames,
                   const TVXLTextFileOptions& Options);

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
  // GetProcedureManager and GetFunctionManager.
  TVXLRoutineManager& AcquireRoutineManager(const std::string& SchemaName, const std::string& Name, bool Function,
                                            bool AnyUser);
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
  // Drops a rebuild's working copy: its table object, its manager and the
  // files still under its name, unless a switch the journal committed
  // still needs them (see SwitchNeedsWorkFiles): then they stay for the
  // switch's completion, and only the object and its manager go.
  void DiscardWorkCopy(TVXLBaseTable*& Work);
  // Whether files found under a working copy's name are the new files of a
  // switch past its commit point whose renames failed and could not be
  // completed now either: the journal renames them at the next check of
  // this process or the next open of another. A switch left so is
  // completed here first when the journal lets it; a copy whose switch
  // never reached its commit point (its commit is cancelled) needs
  // nothing. Never raises: a journal that cannot be looked at keeps them.
  bool SwitchNeedsWorkFiles() noexcept;
  // Table copies (vxldbrepair.cpp).
  static constexpr int32_t rkRepair = 0;
  static constexpr int32_t rkOptimize = 1;
  // The table's manager with the exclusive open lock; for a repair, a hot
  // journal is replayed first and the table then marked as being repaired,
  // so its files open even with the write-in-progress flag set.
  TVXLTableManager& AcquireForRebuild(TVXLBaseTable& Table, bool Repairing);
  bool RebuildTable(TVXLBaseTable& Table, int32_t Kind, int32_t IndexNo);
  // Closes the manager's files but keeps its exclusive open lock (the
  // manager then counts as closed).
  void CloseFilesKeepLock(TVXLTableManager& Manager);
  // Closes the table's manager, releases its exclusive lock and forgets it.
  void ReleaseHeldTable(TVXLBaseTable& Table);
  // One commit: the table's files (rows, index, BLOB, published log) to
  // ".Old", the working copy's to the table's names, and with WithCatalog
  // the catalog image (ending the catalog's update bracket).
  void SwapTableFiles(const std::string& TableName, const std::string& WorkName, bool WithCatalog);
  // ALTER TABLE's row copy into WorkTable's files; on success the table's
  // files are closed with the exclusive lock still held (the caller swaps
  // and releases). A stop raises EVXLAbortException.
  bool AlterTableRows(TVXLBaseTable& Table, TVXLBaseTable& WorkTable);
  // EndAlterTable when the structure changed.
  void EndAlterTableWithRows(TVXLBaseTable* Table, TVXLBaseTable*& WorkTable);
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
  std::unique_ptr<TVXLSchemaObjectManagers> ViewManagers_;
  std::vector<TVXLBaseTable*> TransactionTables_;
  std::vector<TSelectedTable> SelectedTables_;
  // Decided once at StartTransaction: the transaction's locks are taken on
  // the database entry (every table) or on each table of the set.
  bool TransactionOnDatabase_ = false;
  int32_t StatementMarks_ = 0;
  // A savepoint of MarkRowWrite is set.
  bool RowWriteMarked_ = false;
  TVXLTableManager* FillingTable_ = nullptr;
  // The in-memory files of the Information tables (made on first use).
  std::unique_ptr<TVXLFileManager> InformationFiles_;
  struct TKeptResult {
    TVXLBaseTable* Table;
    TVXLTableManager* Manager;
    std::string Signature;
  };
  std::vector<TKeptResult> KeptResults_;
  TResultSignatureMemo SignatureMemo_;
  // Puts a kept table back among the temporary tables; False when that
  // failed and the table was dropped instead.
  bool ReturnKeptResultTable(const TKeptResult& Kept) noexcept;
  void ReturnKeptResultTables() noexcept;
};

}  // namespace vxl
