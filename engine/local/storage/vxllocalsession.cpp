/*
 * Implements the session state and the per-database transaction control that table managers rely
 * on. A session keeps the current user with a stack of saved users, nested progress reporting and
 * a list of logged errors. A database manager builds its lock manager, optional commit journal and
 * table managers, then runs transactions over a chosen set of tables. StartTransaction fixes that
 * set and locks it, Commit or Rollback finishes the work through the table managers, and
 * EndTransaction clears the shared state. Failures in these three are logged in the session and
 * rethrown.
 */
#include "local/storage/vxllocalsession.h"

#include <algorithm>

#include "foundation/vxlerror.h"
#include "local/storage/vxltablemgr.h"
#include "model/vxlcatalog.h"
#include "model/vxlconfig.h"
#include "model/vxlschema.h"
#include "model/vxltable.h"
#include "model/vxluser.h"

namespace vxl {

// ---------------------------------------------------------------------------
// Session

TVXLLocalSessionManager::TVXLLocalSessionManager(TVXLConfig& AConfig, TVXLFileManager& AFileManager)
    : Config_(AConfig), FileManager_(AFileManager) {
  SetSignature("VexalonEngine");
  // Copied while SignatureDigest still holds the built-in signature; later SetSignature calls
  // change only SignatureDigest, so this one keeps the built-in value.
  DefaultSignatureDigest.Assign(SignatureDigest);
  SetEncryptionPassword("plumqorvent");
}

TVXLLocalSessionManager::~TVXLLocalSessionManager() = default;

void TVXLLocalSessionManager::SetSignature(const std::string& Text) { SignatureDigest.DigestString(Text); }

void TVXLLocalSessionManager::SetEncryptionPassword(const std::string& Text) { PasswordDigest.DigestString(Text); }

TVXLUser* TVXLLocalSessionManager::GetSystemUser() const { return Config_.GetSystemUser(); }

TVXLUser* TVXLLocalSessionManager::GetCurrentUser() const {
  return CurrentUser_ ? CurrentUser_ : Config_.GetSystemUser();
}

void TVXLLocalSessionManager::SetCurrentUser(TVXLUser* User) { CurrentUser_ = User; }

void TVXLLocalSessionManager::PushCurrentUser(TVXLUser* User) {
  // A null current user is saved like any other, so the matching pop brings back the fallback to
  // the System user.
  UserStack_.push_back(CurrentUser_);
  CurrentUser_ = User;
}

void TVXLLocalSessionManager::PopCurrentUser() {
  if (UserStack_.empty()) return;
  CurrentUser_ = UserStack_.back();
  UserStack_.pop_back();
}

void TVXLLocalSessionManager::CheckPrivilege(TVXLPrivilegedConfigObject& Obj, TVXLPrivilegeType Privilege,
                                             const std::string& OperationText) {
  TVXLUser* User = GetCurrentUser();
  // GetCurrentUser has already replaced a null user with the System user, so work done without a
  // login is checked against that user's rights.
  if (Config_.IsAdministrator(User) || Obj.HasPrivilege(User, Privilege)) return;
  RaiseVXLError(503, "The current user does not have the proper privileges to perform this operation (%s)",
                {OperationText});
}

void TVXLLocalSessionManager::BeginProgress() {
  // Only the step from level 0 to 1 reports 0 percent, and the callback's answer is ignored here;
  // a stop request takes effect through UpdateProgress.
  if (ProgressLevel_++ == 0 && OnProgress) OnProgress(0);
}

bool TVXLLocalSessionManager::UpdateProgress(int32_t PercentDone) {
  // Inside a nested bracket the level is 2 or more, so the inner percentage is dropped and true
  // lets the work go on. Otherwise an inner task reaching 100 would make the outer one look
  // finished.
  if (ProgressLevel_ != 1 || !OnProgress) return true;
  return OnProgress(PercentDone);
}

void TVXLLocalSessionManager::EndProgress() {
  // The level never drops below zero, so an unmatched call does nothing; 100 is reported only when
  // the outermost bracket closes.
  if (ProgressLevel_ > 0 && --ProgressLevel_ == 0 && OnProgress) OnProgress(100);
}

void TVXLLocalSessionManager::LogException(int32_t RequestCode, const std::exception& Error) {
  const auto* E = dynamic_cast<const EVXLException*>(&Error);
  LoggedErrors.push_back({RequestCode, E ? E->ErrorCode() : 9999, Error.what()});
}

// ---------------------------------------------------------------------------
// Database

TVXLLocalDatabaseManager::TVXLLocalDatabaseManager(TVXLLocalSessionManager& ASession, TVXLCatalog& ACatalog,
                                                   std::string AName, std::string AFolder, bool AInMemory)
    : Session_(ASession), Catalog_(ACatalog), Name_(std::move(AName)), Folder_(std::move(AFolder)) {
  LockManager_ = std::make_unique<TVXLLockManager>(Catalog_, Session_.GetFileManager());
  LockManager_->SetLockFileName(Folder_ + Name_ + ".VXLLck");
  // Journal_ stays null for an in-memory database or file manager, so users of GetCommitJournal
  // must handle null.
  if (!AInMemory && !Session_.GetFileManager().IsInMemory())
    Journal_ = std::make_unique<TVXLCommitJournal>(Session_.GetFileManager(), Folder_ + Name_ + ".VXLJnl");
  // Built last because it receives this object, whose lock manager and journal are in place by
  // then.
  TableManagers_ = std::make_unique<TVXLTableManagers>(*this);
  TableManagers_->Init();
}

TVXLLocalDatabaseManager::~TVXLLocalDatabaseManager() {
  // Each step has its own handler, because an exception leaving a destructor ends the program and
  // one failed step must not skip the rest. The table managers are destroyed before the lock
  // manager is closed.
  try {
    if (InTransaction_) Rollback();
  } catch (...) {
  }
  try {
    TableManagers_->CloseAll();
  } catch (...) {
  }
  TableManagers_.reset();
  try {
    LockManager_->Close();
  } catch (...) {
  }
}

void TVXLLocalDatabaseManager::Open() { LockManager_->Open(); }

void TVXLLocalDatabaseManager::Close() {
  if (InTransaction_) Rollback();
  TableManagers_->CloseAll();
  LockManager_->Close();
}

TVXLFileManager& TVXLLocalDatabaseManager::GetSchemaFileManager(const std::string&) {
  return Session_.GetFileManager();
}

TVXLTableManager& TVXLLocalDatabaseManager::GetTableManager(TVXLBaseTable& Table, bool Exclusive) {
  return static_cast<TVXLTableManager&>(TableManagers_->Acquire(Table, Exclusive ? ltExclusive : ltShared));
}

void TVXLLocalDatabaseManager::ReleaseTableManager(TVXLTableManager& Manager) { Manager.Close(false); }

TVXLBaseTable& TVXLLocalDatabaseManager::FindTable(const std::string& Name) {
  return *static_cast<TVXLBaseTable*>(Catalog_.DefaultSchema()->BaseTables().FindByName(Name, true));
}

void TVXLLocalDatabaseManager::LockTransactionTables(TVXLLockType LockType) {
  size_t Done = 0;
  try {
    for (; Done < TransactionTables_.size(); ++Done) LockManager_->Lock(*TransactionTables_[Done], LockType);
  } catch (...) {
    // Done is the index of the table whose lock failed, so only those before it are released, in
    // reverse. If index 2 fails, 1 and then 0 are unlocked. The caller therefore holds either all
    // the locks or none from this call, and sees the original error.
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
  for (size_t I = TransactionTables_.size(); I > 0; --I) LockManager_->Unlock(*TransactionTables_[I - 1], LockType);
}

void TVXLLocalDatabaseManager::StartTransaction(const std::vector<std::string>& Tables) {
  const std::string Operation = FormatVXLMessage("START TRANSACTION ON %s", {Name_});
  try {
    if (InTransaction_)
      RaiseVXLError(402, "A transaction is already active for the %s %s (%s)", {"database", Name_, Operation});
    TransactionTables_.clear();
    TVXLBaseTables& All = Catalog_.DefaultSchema()->BaseTables();
    if (Tables.empty()) {
      for (int32_t I = 0; I < All.Count(); ++I) TransactionTables_.push_back(All.GetItem(I));
    } else {
      for (const std::string& Name : Tables)
        TransactionTables_.push_back(static_cast<TVXLBaseTable*>(
            All.FindByNameForUser(Name, Session_.GetCurrentUser(), true)));
    }
    // Sorting by table number makes sessions with overlapping sets lock in the same order, so they
    // cannot each wait for a table the other holds. It also puts repeats side by side for unique:
    // tables 7, 3, 7 become 3, 7, 7 and then 3, 7.
    std::sort(TransactionTables_.begin(), TransactionTables_.end(),
              [](const TVXLBaseTable* A, const TVXLBaseTable* B) { return A->TableNumber() < B->TableNumber(); });
    TransactionTables_.erase(std::unique(TransactionTables_.begin(), TransactionTables_.end()),
                             TransactionTables_.end());
    try {
      LockTransactionTables(ltTransaction);
      for (TVXLBaseTable* T : TransactionTables_) T->SetInTransaction();
      // Set only once the locks are held, so the handler below can tell the cases apart: while it
      // is false, LockTransactionTables has already released its own locks and only the list needs
      // clearing.
      InTransaction_ = true;
      StatementMarks_ = 0;
      TableManagers_->StartTransaction();
    } catch (...) {
      if (InTransaction_) {
        for (TVXLBaseTable* T : TransactionTables_) T->ClearInTransaction();
        InTransaction_ = false;
        UnlockTransactionTables(ltTransaction);
      }
      TransactionTables_.clear();
      throw;
    }
  } catch (const std::exception& E) {
    Session_.LogException(40, E);
    throw;
  }
}

void TVXLLocalDatabaseManager::EndTransaction() {
  // Runs while TransactionTables_ is still filled, since clearing the table states and unlocking
  // both walk that list; it is emptied last.
  for (TVXLBaseTable* T : TransactionTables_) T->ClearInTransaction();
  InTransaction_ = false;
  StatementMarks_ = 0;
  UnlockTransactionTables(ltTransaction);
  TableManagers_->CloseUnused();
  TransactionTables_.clear();
}

void TVXLLocalDatabaseManager::Commit(bool ForceFlush) {
  const std::string Operation = FormatVXLMessage("COMMIT ON %s", {Name_});
  try {
    if (!InTransaction_)
      RaiseVXLError(404, "A transaction is not active for the %s %s (%s)", {"database", Name_, Operation});
    // Write locks are taken on top of the transaction locks and held only while the changes are
    // written. If locking or writing fails, EndTransaction is not reached, so the transaction
    // stays active and the caller can still roll it back.
    LockTransactionTables(ltWrite);
    try {
      TableManagers_->CommitTransaction(ForceFlush || Session_.ForceBufferFlush);
    } catch (...) {
      UnlockTransactionTables(ltWrite);
      throw;
    }
    UnlockTransactionTables(ltWrite);
    EndTransaction();
  } catch (const std::exception& E) {
    Session_.LogException(41, E);
    throw;
  }
}

void TVXLLocalDatabaseManager::Rollback() {
  const std::string Operation = FormatVXLMessage("ROLLBACK ON %s", {Name_});
  try {
    if (!InTransaction_)
      RaiseVXLError(404, "A transaction is not active for the %s %s (%s)", {"database", Name_, Operation});
    try {
      TableManagers_->RollbackTransaction();
    } catch (...) {
      // Unlike a failed commit, a failed rollback still ends the transaction, so its locks are not
      // left held.
      EndTransaction();
      throw;
    }
    EndTransaction();
  } catch (const std::exception& E) {
    Session_.LogException(42, E);
    throw;
  }
}

void TVXLLocalDatabaseManager::MarkStatement() {
  if (!InTransaction_) return;
  TableManagers_->MarkTransaction();
  ++StatementMarks_;
}

void TVXLLocalDatabaseManager::RollbackStatement() {
  if (!InTransaction_ || StatementMarks_ == 0) return;
  // The count falls before the table managers are called, so a mark counts as used even if undoing
  // it throws. With two marks set, this undoes the newer one and leaves one.
  --StatementMarks_;
  TableManagers_->RollbackTransactionToMark();
}

void TVXLLocalDatabaseManager::ReleaseStatement() {
  if (!InTransaction_ || StatementMarks_ == 0) return;
  --StatementMarks_;
  TableManagers_->ReleaseTransactionMark();
}

}  // namespace vxl
