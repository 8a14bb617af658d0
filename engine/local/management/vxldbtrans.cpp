// Transactions, table managers, opening tables and temporary tables of a
// local database.
#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "foundation/vxlenv.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlmemfilemgr.h"
#include "foundation/vxlstring.h"
#include "foundation/vxlworkfilemgr.h"
#include "local/execution/vxlroutinemgr.h"
#include "local/execution/vxlscriptmgr.h"
#include "local/execution/vxlstmtmgr.h"
#include "local/execution/vxlviewmgr.h"
#include "local/management/vxldbcursor.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "model/vxlschema.h"
#include "model/vxlview.h"

namespace vxl {

// ------------------------------------------------------------ schemas, tables

TVXLFileManager& TVXLLocalDatabaseManager::GetSchemaFileManager(const std::string& SchemaName) {
  if (TrimText(SchemaName).empty() || SameText(SchemaName, "Default")) return FileManager_;
  if (SameText(SchemaName, "Information")) {
    // Not the engine's shared in-memory files: two sessions of one process
    // would fill the same file names.
    if (!InformationFiles_) InformationFiles_ = std::make_unique<TVXLMemoryFileManager>();
    return *InformationFiles_;
  }
  RaiseVXLError(NotFoundErrorCode, "The %s %s does not exist", {"schema", SchemaName});
}

TVXLBaseTable& TVXLLocalDatabaseManager::FindTable(const std::string& Name) {
  return *static_cast<TVXLBaseTable*>(Catalog_->DefaultSchema()->BaseTables().FindByName(Name, true));
}

TVXLTableManager& TVXLLocalDatabaseManager::GetTableManager(TVXLBaseTable& Table, bool Exclusive) {
  const TVXLLockType OpenLock = Exclusive ? ltExclusive : ltShared;
  try {
    return static_cast<TVXLTableManager&>(TableManagers_->Acquire(Table, OpenLock));
  } catch (const EVXLException& E) {
    // Files that do not match the definition read for them, while another
    // process committed a definition step since it was read (an ALTER
    // TABLE switched the table to files of its new definition): the table
    // is sound, only this definition is old. The caller meets the switch
    // as a lock it could not have; a statement prepares again with the new
    // definition (TVXLLocalStatementManager::Prepare).
    if (E.ErrorCode() != 100 || !CatalogManager_->ReadMayBeStale()) throw;
    Table.RaiseLockError(OpenLock);
    throw;  // not reached: the lock error raises
  }
}

TVXLTableManager& TVXLLocalDatabaseManager::GetTableManager(const std::string& SchemaName, const std::string& Name,
                                                            bool Exclusive) {
  TVXLTableManager* Manager = nullptr;
  // A definition replaced elsewhere while it was read is read again (as a
  // statement's prepare does), a bounded number of times.
  for (int32_t Attempt = 1; !Manager; ++Attempt) {
    CatalogManager_->BeginRead();
    try {
      TVXLSchema& Schema = ResolveSchema(SchemaName);
      TVXLBaseTable* Table = Catalog_->FindTable(&Schema, Name, true, true, Session_.CurrentUser());
      if (!Table->ReadOnly() && Database_.ReadOnly()) Table->SetReadOnly(true);
      Manager = &GetTableManager(*Table, Exclusive);
    } catch (const EVXLException&) {
      const bool Stale = CatalogManager_->GetReadCount() == 1 && CatalogManager_->ReadMayBeStale();
      CatalogManager_->EndRead();
      if (!Stale || Attempt >= TVXLLocalStatementManager::MaxPrepareAttempts) throw;
      continue;
    } catch (...) {
      CatalogManager_->EndRead();
      throw;
    }
    CatalogManager_->EndRead();
  }
  const bool ReadHeld = Manager->HoldsLock(ltRead);
  try {
    Manager->CheckForChanges(true);
    // The refresh's read lock is not kept: it would hold off the writers of
    // other sessions for as long as the caller keeps the manager.
    if (!ReadHeld && Manager->HoldsLock(ltRead)) Manager->Unlock(ltRead);
  } catch (...) {
    try {
      if (!ReadHeld && Manager->HoldsLock(ltRead)) Manager->Unlock(ltRead);
    } catch (...) {
    }
    Manager->Close(false);
    throw;
  }
  return *Manager;
}

namespace {

// The cursor on a refreshed manager of the table; the cursor holds its own
// reference on the manager, the one GetTableManager took is given back.
template <class TCursor>
TVXLCursor* OpenCursor(TVXLLocalDatabaseManager& Database, TVXLTableManager& Manager, const std::string& Name,
                       bool ReadOnly, bool Exclusive) {
  std::unique_ptr<TCursor> Cursor;
  try {
    // The caller reads the effective flag back: a read-only table (or a
    // table of a read-only database) gives a read-only cursor.
    Cursor = std::make_unique<TCursor>(Database, Manager, Name, ReadOnly || Manager.BaseTable.ReadOnly(), Exclusive);
  } catch (...) {
    Manager.Close(false);
    throw;
  }
  Manager.Close(false);
  return Cursor.release();
}

}  // namespace

TVXLCursor* TVXLLocalDatabaseManager::OpenTable(const std::string& SchemaName, const std::string& TableName,
                                                bool ReadOnly, bool Exclusive) {
  try {
    CheckOpen(FormatVXLMessage("OPEN TABLE %s", {TableName}));
    TVXLVirtualTableManager& Found = GetVirtualTableManager(SchemaName, TableName, Exclusive);
    if (auto* View = dynamic_cast<TVXLViewManager*>(&Found)) {
      // The cursor holds the view open; the acquisition's open is given
      // back.
      std::unique_ptr<TVXLLocalCursor> Cursor;
      try {
        Cursor = View->CreateCursor(TableName, ReadOnly);
      } catch (...) {
        View->Close(false);
        throw;
      }
      View->Close(false);
      return Cursor.release();
    }
    TVXLTableManager& Manager = static_cast<TVXLTableManager&>(Found);
    return OpenCursor<TVXLDatabaseIndexedCursor>(*this, Manager, TableName, ReadOnly, Exclusive);
  } catch (const std::exception& E) {
    Session_.LogException(E, rcOpenTable);
    throw;
  }
}

TVXLCursor* TVXLLocalDatabaseManager::OpenRoutineCursor(const std::string& SchemaName, const std::string& Name,
                                                        bool ReadOnly) {
  try {
    CheckOpen(FormatVXLMessage("OPEN TABLE %s", {Name}));
    TVXLTableManager& Manager = GetTableManager(SchemaName, Name, false);
    return OpenCursor<TVXLDatabasePhysicalCursor>(*this, Manager, Name, ReadOnly, false);
  } catch (const std::exception& E) {
    Session_.LogException(E, rcOpenTable);
    throw;
  }
}

namespace {

// Statement texts in errors and the log: the contents of string literals
// masked, at most 80 characters, so that passwords in the SQL are neither
// shown nor stored.
std::string MaskedSQLText(const std::string& SQL) {
  std::string Out = MaskSQLLiterals(SQL);
  if (Out.size() > 80) {
    Out.resize(77);
    Out += "...";
  }
  return Out;
}

}  // namespace

std::string MaskStatementText(const std::string& SQL) { return MaskedSQLText(SQL); }

TVXLStatementManager* TVXLLocalDatabaseManager::PrepareStatement(const std::string& SQL) {
  return PrepareStatementWithContext(SQL, 0, 0);
}

TVXLLocalStatementManager* TVXLLocalDatabaseManager::PrepareStatementWithContext(const std::string& SQL,
                                                                                int32_t Line, int32_t Column) {
  try {
    // The operation's text only for the error: masking and formatting it
    // on every prepare cost more than the test.
    if (!Opened_) RaiseNotOpen(FormatVXLMessage("PREPARE STATEMENT %s", {MaskedSQLText(SQL)}));
    // Registered with Statements() from here on; a failed Prepare frees it
    // (and so unregisters it) again.
    auto Statement = std::make_unique<TVXLLocalStatementManager>(*this);
    Statement->Prepare(SQL, Line, Column);
    return Statement.release();
  } catch (const std::exception& E) {
    LogMaskedException(Session_, E, rcPrepareStatement);
    throw;
  }
}

TVXLProcedureManager* TVXLLocalDatabaseManager::PrepareProcedure(const std::string& Name) {
  try {
    CheckOpen(FormatVXLMessage("PREPARE PROCEDURE %s", {Name}));
    auto Procedure = std::make_unique<TVXLLocalProcedureManager>(*this);
    Procedure->Prepare(Name);
    return Procedure.release();
  } catch (const std::exception& E) {
    Session_.LogException(E, rcPrepareProcedure);
    throw;
  }
}

TVXLRoutineManager& TVXLLocalDatabaseManager::GetProcedureManager(const std::string& SchemaName,
                                                                  const std::string& Name, bool AnyUser) {
  return AcquireRoutineManager(SchemaName, Name, false, AnyUser);
}

TVXLRoutineManager& TVXLLocalDatabaseManager::GetFunctionManager(const std::string& SchemaName,
                                                                 const std::string& Name, bool AnyUser) {
  return AcquireRoutineManager(SchemaName, Name, true, AnyUser);
}

TVXLRoutineManager& TVXLLocalDatabaseManager::AcquireRoutineManager(const std::string& SchemaName,
                                                                    const std::string& Name, bool Function,
                                                                    bool AnyUser) {
  CatalogManager_->BeginRead();
  TVXLSchemaObjectManager* Manager = nullptr;
  try {
    TVXLSchema& Schema = ResolveSchema(SchemaName);
    TVXLPrivilegedConfigObjects& Routines = Function ? static_cast<TVXLPrivilegedConfigObjects&>(Schema.Functions())
                                                     : static_cast<TVXLPrivilegedConfigObjects&>(Schema.Procedures());
    auto* Procedure = static_cast<TVXLRoutine*>(AnyUser ? Routines.FindByName(Name, true)
                                                        : Routines.FindByNameForUser(Name, Session_.CurrentUser(), true));
    if (!RoutineManagers_) {
      auto Made = std::make_unique<TVXLRoutineManagers>(*this);
      std::lock_guard<std::recursive_mutex> Guard(Session_.SnapshotLock());  // a snapshot walks the list
      RoutineManagers_ = std::move(Made);
    }
    Manager = &RoutineManagers_->Acquire(*Procedure, ltShared);
  } catch (...) {
    CatalogManager_->EndRead();
    throw;
  }
  CatalogManager_->EndRead();
  return static_cast<TVXLRoutineManager&>(*Manager);
}

TVXLViewManager& TVXLLocalDatabaseManager::GetViewManager(TVXLView& View) {
  if (!ViewManagers_) {
    auto Made = std::make_unique<TVXLViewManagers>(*this);
    std::lock_guard<std::recursive_mutex> Guard(Session_.SnapshotLock());  // a snapshot walks the list
    ViewManagers_ = std::move(Made);
  }
  return static_cast<TVXLViewManager&>(ViewManagers_->Acquire(View, ltShared));
}

bool TVXLLocalDatabaseManager::ReleaseViewManager(TVXLView& View) {
  if (!ViewManagers_) return true;
  int32_t Index = 0;
  if (!ViewManagers_->Find(View, Index)) return true;
  TVXLSchemaObjectManager* Manager = ViewManagers_->Item(Index);
  if (Manager->OpenCount > 0) return false;
  try {
    Manager->ForceClose();
  } catch (...) {
  }
  ViewManagers_->Remove(View);
  return true;
}

TVXLVirtualTableManager& TVXLLocalDatabaseManager::GetVirtualTableManager(const std::string& SchemaName,
                                                                          const std::string& Name, bool Exclusive) {
  CatalogManager_->BeginRead();
  TVXLView* View = nullptr;
  try {
    TVXLSchema& Schema = ResolveSchema(SchemaName);
    if (!Schema.TemporaryTables().FindByName(Name, false))
      View = dynamic_cast<TVXLView*>(Catalog_->FindTableOrView(&Schema, Name, false, false, Session_.CurrentUser()));
  } catch (...) {
    CatalogManager_->EndRead();
    throw;
  }
  CatalogManager_->EndRead();
  if (View) return GetViewManager(*View);
  return GetTableManager(SchemaName, Name, Exclusive);
}

TVXLScriptManager* TVXLLocalDatabaseManager::PrepareScript(const std::string& Script) {
  try {
    CheckOpen(FormatVXLMessage("PREPARE SCRIPT %s", {MaskedSQLText(Script)}));
    // Registered with Scripts() from here on; a failed Prepare frees it.
    auto Manager = std::make_unique<TVXLLocalScriptManager>(*this);
    Manager->Prepare(Script);
    return Manager.release();
  } catch (const std::exception& E) {
    Session_.LogException(E, rcPrepareScript);
    throw;
  }
}

// ------------------------------------------------------------ transactions

void TVXLLocalDatabaseManager::SelectTransactionTables(const std::vector<std::string>& Tables) {
  TransactionTables_.clear();
  TVXLBaseTables& All = Catalog_->DefaultSchema()->BaseTables();
  if (Tables.empty()) {
    for (int32_t I = 0; I < All.Count(); ++I) TransactionTables_.push_back(All.GetItem(I));
  } else {
    for (const std::string& Name : Tables)
      TransactionTables_.push_back(
          static_cast<TVXLBaseTable*>(All.FindByNameForUser(Name, Session_.CurrentUser(), true)));
  }
  std::stable_sort(TransactionTables_.begin(), TransactionTables_.end(),
                   [](const TVXLBaseTable* A, const TVXLBaseTable* B) { return A->TableNumber() < B->TableNumber(); });
  TransactionTables_.erase(std::unique(TransactionTables_.begin(), TransactionTables_.end()),
                           TransactionTables_.end());
  // The choice between the database entry and the tables is made here,
  // once: a table another session creates later does not change it.
  TransactionOnDatabase_ = static_cast<int32_t>(TransactionTables_.size()) == All.Count();
  TVXLReferencedTables& Set = Catalog_->DefaultSchema()->TransactionTables();
  Set.Clear();
  for (TVXLBaseTable* Table : TransactionTables_) Set.Add(Table);
}

void TVXLLocalDatabaseManager::ClearTransactionTables() {
  TransactionTables_.clear();
  Catalog_->DefaultSchema()->TransactionTables().Clear();
  TransactionOnDatabase_ = false;
}

void TVXLLocalDatabaseManager::LockTransactionTables(TVXLLockType LockType) {
  if (TransactionOnDatabase_) {
    LockDatabase(LockType);
    return;
  }
  size_t Done = 0;
  try {
    for (; Done < TransactionTables_.size(); ++Done) LockManager_->Lock(*TransactionTables_[Done], LockType);
  } catch (...) {
    while (Done > 0) {
      try {
        LockManager_->Unlock(*TransactionTables_[--Done], LockType);
      } catch (...) {
      }
    }
    throw;
  }
}

void TVXLLocalDatabaseManager::UnlockTransactionTables(TVXLLockType LockType) {
  if (TransactionOnDatabase_) {
    UnlockDatabase(LockType);
    return;
  }
  for (size_t I = TransactionTables_.size(); I > 0; --I) LockManager_->Unlock(*TransactionTables_[I - 1], LockType);
}

void TVXLLocalDatabaseManager::StartTransaction(const std::vector<std::string>& Tables) {
  try {
    CheckNoTransaction(FormatVXLMessage("START TRANSACTION ON %s", {Database_.Name()}));
    CatalogManager_->BeginRead();
    try {
      SelectTransactionTables(Tables);
      try {
        LockTransactionTables(ltTransaction);
        Database_.SetInTransaction();
        StatementMarks_ = 0;
        RowWriteMarked_ = false;
        try {
          TableManagers_->StartTransaction();
        } catch (...) {
          Database_.ClearInTransaction();
          UnlockTransactionTables(ltTransaction);
          throw;
        }
      } catch (...) {
        ClearTransactionTables();
        throw;
      }
    } catch (...) {
      CatalogManager_->EndRead();
      throw;
    }
    CatalogManager_->EndRead();
  } catch (const std::exception& E) {
    Session_.LogException(E, rcStartTransaction);
    throw;
  }
}

void TVXLLocalDatabaseManager::EndTransaction() {
  Database_.ClearInTransaction();
  StatementMarks_ = 0;
  RowWriteMarked_ = false;
  std::exception_ptr Failure;
  try {
    UnlockTransactionTables(ltTransaction);
  } catch (...) {
    Failure = std::current_exception();
  }
  try {
    TableManagers_->CloseUnused();
    if (ViewManagers_) ViewManagers_->CloseUnused();
  } catch (...) {
    if (!Failure) Failure = std::current_exception();
  }
  ClearTransactionTables();
  if (Failure) std::rethrow_exception(Failure);
}

void TVXLLocalDatabaseManager::Commit(bool ForceFlush, bool KeepActive) {
  try {
    CheckTransaction(FormatVXLMessage("COMMIT ON %s", {Database_.Name()}));
    LockTransactionTables(ltWrite);
    try {
      // One journal commit for every table: a failure before the commit
      // record is durable leaves none of the changes and the transaction
      // active, so that COMMIT can be asked again.
      TableManagers_->CommitTransaction(ForceFlush || Session_.ForceBufferFlush);
    } catch (...) {
      try {
        UnlockTransactionTables(ltWrite);
      } catch (...) {
      }
      throw;
    }
    UnlockTransactionTables(ltWrite);
    if (!KeepActive) EndTransaction();
  } catch (const std::exception& E) {
    Session_.LogException(E, rcCommitTransaction);
    throw;
  }
}

void TVXLLocalDatabaseManager::Rollback() {
  try {
    CheckTransaction(FormatVXLMessage("ROLLBACK ON %s", {Database_.Name()}));
    std::exception_ptr Failure;
    try {
      TableManagers_->RollbackTransaction();
    } catch (...) {
      Failure = std::current_exception();
    }
    try {
      EndTransaction();
    } catch (...) {
      if (!Failure) Failure = std::current_exception();
    }
    if (Failure) std::rethrow_exception(Failure);
  } catch (const std::exception& E) {
    Session_.LogException(E, rcRollbackTransaction);
    throw;
  }
}

void TVXLLocalDatabaseManager::MarkStatement() {
  if (!InTransaction()) return;
  TableManagers_->MarkTransaction();
  ++StatementMarks_;
}

void TVXLLocalDatabaseManager::RollbackStatement() {
  if (!InTransaction() || StatementMarks_ == 0) return;
  --StatementMarks_;
  TableManagers_->RollbackTransactionToMark();
}

void TVXLLocalDatabaseManager::ReleaseStatement() {
  if (!InTransaction() || StatementMarks_ == 0) return;
  --StatementMarks_;
  TableManagers_->ReleaseTransactionMark();
}

bool TVXLLocalDatabaseManager::MarkRowWrite() {
  if (!InTransaction() || RowWriteMarked_) return false;
  MarkStatement();
  RowWriteMarked_ = true;
  return true;
}

void TVXLLocalDatabaseManager::EndRowWrite(bool Undo) {
  if (!RowWriteMarked_) return;
  RowWriteMarked_ = false;
  if (Undo)
    RollbackStatement();
  else
    ReleaseStatement();
}

// ------------------------------------------------------------ close, drop

void TVXLLocalDatabaseManager::CloseObjects() {
  // Statements and procedures hold table and routine managers: they go
  // first.
  FreeObjects();
  // Kept result tables go back among the temporary tables and are dropped
  // with them below (Closing_ keeps the results freed from now on out of
  // the pool).
  ReturnKeptResultTables();
  if (RoutineManagers_) {
    RoutineManagers_->CloseAll();
    std::lock_guard<std::recursive_mutex> Guard(Session_.SnapshotLock());
    RoutineManagers_.reset();
  }
  // A view's query holds its result table and reads other tables.
  if (ViewManagers_) {
    ViewManagers_->CloseAll();
    std::lock_guard<std::recursive_mutex> Guard(Session_.SnapshotLock());
    ViewManagers_.reset();
  }
  TableManagers_->UnprepareAll();
  DropTemporaryViews();
  TableManagers_->CloseAll();
  TableManagers_->CoolAll();
  DropTemporaryTables();
}

void TVXLLocalDatabaseManager::DropContents() {
  TVXLSchema& Schema = *Catalog_->DefaultSchema();
  TVXLBaseTables& Tables = Schema.BaseTables();
  for (int32_t I = Tables.Count() - 1; I >= 0; --I) {
    TVXLBaseTable* Table = Tables.GetItem(I);
    {
      // The exclusive open proves nobody uses the table; its files are
      // deleted once closed (an open manager deletes nothing).
      TVXLTableManager& Manager = GetTableManager(*Table, true);
      Manager.ForceClose();
      Manager.DeleteFiles();
    }
    TableManagers_->Remove(*Table);
    Tables.Delete(I);
    delete Table;
  }
  TVXLViews& Views = Schema.Views();
  for (int32_t I = Views.Count() - 1; I >= 0; --I) {
    TVXLConfigObject* View = Views.Item(I);
    Views.Delete(I);
    delete View;
  }
  TVXLProcedures& Procedures = Schema.Procedures();
  for (int32_t I = Procedures.Count() - 1; I >= 0; --I) {
    TVXLConfigObject* Routine = Procedures.Item(I);
    Procedures.Delete(I);
    delete Routine;
  }
  TVXLFunctions& Functions = Schema.Functions();
  for (int32_t I = Functions.Count() - 1; I >= 0; --I) {
    TVXLConfigObject* Routine = Functions.Item(I);
    Functions.Delete(I);
    delete Routine;
  }
}

// ------------------------------------------------------------ temporary tables

TVXLBaseTable* TVXLLocalDatabaseManager::BeginCreateTemporaryTable(const std::string& Name, bool SessionTemporary) {
  TVXLTemporaryTables& Temporary = Catalog_->DefaultSchema()->TemporaryTables();
  auto* Table = static_cast<TVXLBaseTable*>(Temporary.CreatePrivilegedItem(Session_.CurrentUser()));
  try {
    if (SessionTemporary)
      Table->SetSessionTemporary(true);
    else
      Table->SetTemporary(true);
    const std::string StoredName = NewTemporaryTableName();
    Table->SetName(Name.empty() ? StoredName : Name);
    Table->SetOldName(StoredName);
    Table->GrantDefaultPrivileges();
    if (SessionTemporary) Session_.ReportCreateStatus(ssStarting, *Table);
  } catch (...) {
    delete Table;
    throw;
  }
  return Table;
}

void TVXLLocalDatabaseManager::EndCreateTemporaryTable(TVXLBaseTable* Table) {
  Catalog_->DefaultSchema()->TemporaryTables().Add(Table);
  if (Table->SessionTemporary()) Session_.ReportCreateStatus(ssCompleted, *Table);
}

void TVXLLocalDatabaseManager::CancelCreateTemporaryTable(TVXLBaseTable* Table) {
  if (!Table) return;
  if (Table->SessionTemporary()) Session_.ReportCreateStatus(ssFailed, *Table);
  TVXLTemporaryTables& Temporary = Catalog_->DefaultSchema()->TemporaryTables();
  const int32_t Index = Table->Index();
  if (Index < 0 || Index >= Temporary.Count() || Temporary.Item(Index) != Table) {
    delete Table;
    return;
  }
  // Cancelled after End (rows of CREATE TABLE AS failed): the table and its
  // files go.
  DropTemporaryTable(Table);
}

bool TVXLLocalDatabaseManager::KeepResultTable(TVXLBaseTable* Table, TVXLTableManager& Manager,
                                               const std::string& Signature) {
  if (Closing_ || !Opened_ || !Table || Signature.empty() ||
      static_cast<int32_t>(KeptResults_.size()) >= KeptResultTables)
    return false;
  if (!Table->Temporary() || Table->SessionTemporary() || !Manager.Opened || Manager.BlocksPinned() ||
      Manager.GetRowCount() > KeptResultRows)
    return false;
  // Only results held in memory: a file moved to the disk goes with its
  // table, as the result's last user lets go.
  for (TVXLTableFileManager* F : Manager.GetFiles())
    if (F && F->GetFile())
      if (const auto* Work = dynamic_cast<const TVXLWorkFile*>(&F->GetFile()->GetFile()); Work && Work->IsOnDisk())
        return false;
  TVXLTemporaryTables& Temporary = Catalog_->DefaultSchema()->TemporaryTables();
  const int32_t Index = Table->Index();
  if (Index < 0 || Index >= Temporary.Count() || Temporary.Item(Index) != Table) return false;
  // While kept the table is no temporary table of the schema: nothing finds
  // it by name, and it counts for none.
  KeptResults_.push_back({Table, &Manager, Signature});
  Temporary.Delete(Index);
  return true;
}

TVXLBaseTable* TVXLLocalDatabaseManager::TakeResultTable(const std::string& Signature, TVXLTableManager*& Manager) {
  Manager = nullptr;
  for (size_t I = KeptResults_.size(); I-- > 0;) {
    if (KeptResults_[I].Signature != Signature) continue;
    const TKeptResult Kept = KeptResults_[I];
    KeptResults_.erase(KeptResults_.begin() + static_cast<std::ptrdiff_t>(I));
    if (!ReturnKeptResultTable(Kept)) return nullptr;
    // Emptied, its files keep their memory: past a bound lowered since, the
    // new result must start in files of its own, which move to the disk.
    TVXLWorkFileManager& Work = Session_.WorkFileManager();
    if (Work.GetMemoryInUse() > Work.GetMemoryBound()) {
      try {
        Kept.Manager->Close(true);
      } catch (...) {
      }
      TVXLBaseTable* Table = Kept.Table;
      DropTemporaryTable(Table);
      return nullptr;
    }
    Manager = Kept.Manager;
    return Kept.Table;
  }
  return nullptr;
}

bool TVXLLocalDatabaseManager::ReturnKeptResultTable(const TKeptResult& Kept) noexcept {
  try {
    // Validated when it was made; nothing changed its definition since.
    Catalog_->DefaultSchema()->TemporaryTables().AddBack(Kept.Table);
    return true;
  } catch (...) {
  }
  // Its name was taken meanwhile (names are never given twice, so this
  // does not happen): the table goes without its list.
  try {
    Kept.Manager->Close(true);
  } catch (...) {
  }
  TableManagers_->Remove(*Kept.Table);
  delete Kept.Table;
  return false;
}

void TVXLLocalDatabaseManager::DropKeptResultTables() noexcept {
  std::vector<TKeptResult> Kept;
  Kept.swap(KeptResults_);
  for (const TKeptResult& K : Kept) {
    if (!ReturnKeptResultTable(K)) continue;
    try {
      K.Manager->Close(true);
    } catch (...) {
    }
    TVXLBaseTable* Table = K.Table;
    try {
      DropTemporaryTable(Table);
    } catch (...) {
    }
  }
}

void TVXLLocalDatabaseManager::ReturnKeptResultTables() noexcept {
  std::vector<TKeptResult> Kept;
  Kept.swap(KeptResults_);
  for (const TKeptResult& K : Kept) ReturnKeptResultTable(K);
}

void TVXLLocalDatabaseManager::DropTemporaryTable(TVXLBaseTable*& Table) {
  if (!Table) return;
  // A kept result table dropped by other means leaves the pool first.
  for (size_t I = 0; I < KeptResults_.size(); ++I)
    if (KeptResults_[I].Table == Table) {
      KeptResults_.erase(KeptResults_.begin() + static_cast<std::ptrdiff_t>(I));
      break;
    }
  TVXLTemporaryTables& Temporary = Catalog_->DefaultSchema()->TemporaryTables();
  const int32_t Index = Table->Index();
  if (Index >= 0 && Index < Temporary.Count() && Temporary.Item(Index) == Table) {
    std::exception_ptr Failure;
    try {
      TVXLTableManager& Manager = GetTableManager(*Table, true);
      try {
        Manager.DeleteFiles();
      } catch (...) {
        Failure = std::current_exception();
      }
      Manager.Close(true);
    } catch (...) {
      if (!Failure) Failure = std::current_exception();
    }
    TableManagers_->Remove(*Table);
    Temporary.Delete(Index);
    delete Table;
    Table = nullptr;
    if (Failure) std::rethrow_exception(Failure);
    return;
  }
  delete Table;
  Table = nullptr;
}

void TVXLLocalDatabaseManager::DropTemporaryTables() {
  TVXLTemporaryTables& Temporary = Catalog_->DefaultSchema()->TemporaryTables();
  std::exception_ptr Failure;
  for (int32_t I = Temporary.Count() - 1; I >= 0; --I) {
    TVXLBaseTable* Table = Temporary.GetItem(I);
    try {
      DropTemporaryTable(Table);
    } catch (...) {
      if (!Failure) Failure = std::current_exception();
    }
  }
  if (Failure) std::rethrow_exception(Failure);
}

void TVXLLocalDatabaseManager::DropTemporaryViews() {
  TVXLTemporaryViews& Views = Catalog_->DefaultSchema()->TemporaryViews();
  for (int32_t I = Views.Count() - 1; I >= 0; --I) {
    TVXLConfigObject* View = Views.Item(I);
    Views.Delete(I);
    delete View;
  }
}

}  // namespace vxl
