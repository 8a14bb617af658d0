// The local session and database managers as the table managers see them.
//
// These two classes hold what the schema object and table managers call on
// their session and database: the file and lock managers, the session's
// record-lock and flush settings, compression, progress, the privilege
// check, the current user (with the System user pushed for the engine's own
// work), error logging, the system-table fill hooks and the database's
// transaction over a set of tables. The session and database layer replaces
// them with the full managers; until then they are deliberately small.
//
// Transactions: StartTransaction selects the tables, takes their
// transaction locks and sets their in-transaction state; Commit writes the
// buffered changes of every table of the transaction as ONE commit of the
// database's commit journal, so a crash leaves all of them before or all of
// them after. A statement mark (MarkStatement / RollbackStatement /
// ReleaseStatement) lets a failed statement inside a transaction be undone
// alone.
//
// Ownership: the session owns its evaluator, compression manager and
// settings; the database owns its lock manager, commit journal and table
// managers. The catalog and configuration are the caller's and must outlive
// them. One thread at a time (the session's request lock).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vxlcompressmgr.h"
#include "foundation/vxldigest.h"
#include "foundation/vxlfilemgr.h"
#include "foundation/vxllockmgr.h"
#include "local/execution/vxllocaleval.h"
#include "local/storage/vxlcommitjournal.h"
#include "local/storage/vxltablefile.h"
#include "model/vxlprivilege.h"

namespace vxl {

class TVXLBaseTable;
class TVXLCatalog;
class TVXLConfig;
class TVXLPrivilegedConfigObject;
class TVXLSchema;
class TVXLTableManager;
class TVXLTableManagers;
class TVXLUser;
struct TVXLTriggerCall;

// Record lock protocols.
inline constexpr uint8_t lpPessimistic = 0;
inline constexpr uint8_t lpOptimistic = 1;

// Request code logged for a failed trigger.
inline constexpr int32_t rcExecuteTrigger = 153;

class TVXLLocalSessionManager {
 public:
  // Config supplies the users (the System user); FileManager the files of
  // the session's databases. Both outlive the session.
  TVXLLocalSessionManager(TVXLConfig& AConfig, TVXLFileManager& AFileManager);
  TVXLLocalSessionManager(const TVXLLocalSessionManager&) = delete;
  TVXLLocalSessionManager& operator=(const TVXLLocalSessionManager&) = delete;
  virtual ~TVXLLocalSessionManager();

  TVXLConfig& GetConfig() const { return Config_; }
  TVXLFileManager& GetFileManager() const { return FileManager_; }
  TVXLLocalEvaluator& GetEvaluator() { return Evaluator_; }
  TVXLCompressionManager& GetCompressionManager() { return Compression_; }

  // ---- Settings ----
  bool KeepTablesOpen = false;
  uint8_t RecordLockProtocol = lpPessimistic;
  int32_t RecordLockRetryCount = 15;
  int32_t RecordLockWaitTime = 100;
  bool RecordChangeDetection = false;
  bool ForceBufferFlush = false;
  std::string TableExtension = ".VXLTbl";
  std::string TableIndexExtension = ".VXLIdx";
  std::string TableBlobExtension = ".VXLBlb";
  std::string TablePublishExtension = ".VXLPbl";
  // The digests of the engine signature (current and built-in) and of the
  // encryption password.
  TVXLDigest SignatureDigest;
  TVXLDigest DefaultSignatureDigest;
  TVXLDigest PasswordDigest;
  void SetSignature(const std::string& Text);
  void SetEncryptionPassword(const std::string& Text);

  // ---- Users and privileges ----
  // The logged-in user (nil: the System user).
  TVXLUser* GetCurrentUser() const;
  void SetCurrentUser(TVXLUser* User);
  // The engine's own work runs as another user (System) until the matching
  // Pop.
  void PushCurrentUser(TVXLUser* User);
  void PopCurrentUser();
  TVXLUser* GetSystemUser() const;
  // 503 "The current user does not have the proper privileges to perform
  // this operation (%s)" unless the current user is an administrator or
  // holds Privilege on Obj.
  virtual void CheckPrivilege(TVXLPrivilegedConfigObject& Obj, TVXLPrivilegeType Privilege,
                              const std::string& OperationText);

  // ---- Progress ----
  // Nested brackets; the callback is asked only at the outermost level and
  // answers False to stop.
  std::function<bool(int32_t PercentDone)> OnProgress;
  void BeginProgress();
  bool UpdateProgress(int32_t PercentDone);
  void EndProgress();
  int32_t GetProgressLevel() const { return ProgressLevel_; }

  // ---- Log ----
  // Records a failed operation (code and the error's code; 9999 for an error
  // that is not the engine's). The log manager takes over later.
  struct TLoggedError {
    int32_t RequestCode;
    int32_t ErrorCode;
    std::string Message;
  };
  virtual void LogException(int32_t RequestCode, const std::exception& Error);
  std::vector<TLoggedError> LoggedErrors;

  // ---- Triggers ----
  // Runs a trigger's body (the statement layer supplies it; tests supply
  // their own). The body may write, raise, or ask for a retry through the
  // call's context. Without a runner a trigger body raises 1012.
  std::function<void(TVXLTriggerCall& Call)> RunTrigger;

  // ---- System tables ----
  // Fills a table of the session's Configuration database; nil: nothing to
  // fill.
  std::function<void(TVXLTableManager& Manager)> FillConfigSystemTable;
  // The schema of the session's Configuration database (nil: none).
  TVXLSchema* ConfigurationSchema = nullptr;

 private:
  TVXLConfig& Config_;
  TVXLFileManager& FileManager_;
  TVXLLocalEvaluator Evaluator_;
  TVXLCompressionManager Compression_;
  TVXLUser* CurrentUser_ = nullptr;
  std::vector<TVXLUser*> UserStack_;
  int32_t ProgressLevel_ = 0;
};

// Pushes a user for a scope.
class TVXLUserScope {
 public:
  TVXLUserScope(TVXLLocalSessionManager& Session, TVXLUser* User) : Session_(Session) { Session_.PushCurrentUser(User); }
  ~TVXLUserScope() { Session_.PopCurrentUser(); }
  TVXLUserScope(const TVXLUserScope&) = delete;
  TVXLUserScope& operator=(const TVXLUserScope&) = delete;

 private:
  TVXLLocalSessionManager& Session_;
};

class TVXLLocalDatabaseManager {
 public:
  // The database in Folder (ending in "/", or "" for the working folder) of
  // the session's file manager, described by Catalog (not owned). InMemory:
  // no commit journal. The lock file is Folder + Name + ".VXLLck".
  TVXLLocalDatabaseManager(TVXLLocalSessionManager& ASession, TVXLCatalog& ACatalog, std::string AName,
                           std::string AFolder, bool AInMemory = false);
  TVXLLocalDatabaseManager(const TVXLLocalDatabaseManager&) = delete;
  TVXLLocalDatabaseManager& operator=(const TVXLLocalDatabaseManager&) = delete;
  // Rolls an open transaction back, closes every manager and the lock file.
  virtual ~TVXLLocalDatabaseManager();

  // Takes a session slot in the database's lock file.
  void Open();
  void Close();

  TVXLLocalSessionManager& GetSession() const { return Session_; }
  TVXLCatalog& GetCatalog() const { return Catalog_; }
  const std::string& GetName() const { return Name_; }
  const std::string& GetFolder() const { return Folder_; }
  TVXLLockManager& GetLockManager() { return *LockManager_; }
  // Every schema's files live in the database folder.
  TVXLFileManager& GetSchemaFileManager(const std::string& SchemaName);
  TVXLCommitJournal* GetCommitJournal() { return Journal_.get(); }
  TVXLTableManagers& GetTableManagers() { return *TableManagers_; }

  // The manager of Table, acquired (locked ltShared or ltExclusive, opened);
  // the caller balances it with ReleaseTableManager.
  TVXLTableManager& GetTableManager(TVXLBaseTable& Table, bool Exclusive = false);
  void ReleaseTableManager(TVXLTableManager& Manager);
  // The base table Name of the default schema; 401 when missing.
  TVXLBaseTable& FindTable(const std::string& Name);

  // ---- Transactions ----
  // Tables empty: every base table of the default schema. 402 / 404 texts
  // for a transaction already active or missing.
  void StartTransaction(const std::vector<std::string>& Tables);
  void Commit(bool ForceFlush);
  void Rollback();
  bool InTransaction() const { return InTransaction_; }
  const std::vector<TVXLBaseTable*>& GetTransactionTables() const { return TransactionTables_; }
  // A statement inside a transaction: its changes can be undone alone.
  // Outside a transaction these do nothing (each row write is atomic there).
  void MarkStatement();
  void RollbackStatement();
  void ReleaseStatement();

  // Fills a table of the database's Information schema; nil: nothing.
  std::function<void(TVXLTableManager& Manager)> FillSystemTable;

 private:
  void LockTransactionTables(TVXLLockType LockType);
  void UnlockTransactionTables(TVXLLockType LockType);
  void EndTransaction();

  TVXLLocalSessionManager& Session_;
  TVXLCatalog& Catalog_;
  std::string Name_;
  std::string Folder_;
  std::unique_ptr<TVXLLockManager> LockManager_;
  std::unique_ptr<TVXLCommitJournal> Journal_;
  std::unique_ptr<TVXLTableManagers> TableManagers_;
  std::vector<TVXLBaseTable*> TransactionTables_;
  bool InTransaction_ = false;
  int32_t StatementMarks_ = 0;
};

}  // namespace vxl
