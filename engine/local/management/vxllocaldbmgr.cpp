#include "local/management/vxllocaldbmgr.h"

#include <cstdlib>

#include "foundation/vxlerror.h"
#include "foundation/vxlfilemgr.h"
#include "foundation/vxlstring.h"
#include "foundation/vxlstringlist.h"
#include "local/management/vxlinformation.h"
#include "local/management/vxllocalsessionmgr.h"
#include "model/vxlschema.h"
#include "model/vxlsystables.h"

namespace vxl {

// ------------------------------------------------------------ file managers

TVXLDatabaseLockManager::~TVXLDatabaseLockManager() {
  try {
    Close();
  } catch (...) {
  }
}

std::string TVXLDatabaseLockManager::GetLockFileName() {
  return DatabaseManager_.GetDatabaseFolder() + LockFileNameValue();
}

void TVXLCatalogManager::BeforeWriteFile() {
  if (TVXLCommitJournal* Journal = DatabaseManager_.GetCommitJournal()) Journal->Checkpoint();
}

bool TVXLCatalogManager::Refresh() {
  if (TVXLCommitJournal* Journal = DatabaseManager_.GetCommitJournal(); Journal && !Catalog_.Temporary())
    Journal->RecoverIfHot();
  return TVXLConfigObjectManager::Refresh();
}

std::string TVXLCatalogManager::GetFileName() { return DatabaseManager_.GetDatabaseFolder() + FileNameValue(); }

std::string TVXLCatalogManager::GetBackupFileName() {
  return IncludeTrailingBackslash(DatabaseManager_.Database().Path()) + BackupFileNameValue();
}

TVXLDigest TVXLCatalogManager::GetSignatureDigest() {
  return DatabaseManager_.Session().Settings().GetSignatureDigest();
}

bool TVXLCatalogManager::IsValidSignature(const TVXLDigest& Digest) {
  return DatabaseManager_.Session().Settings().IsValidSignature(Digest);
}

bool TVXLCatalogManager::GetEncrypted() { return DatabaseManager_.Database().EncryptedCatalog(); }

TVXLDigest TVXLCatalogManager::GetPasswordDigest() {
  return DatabaseManager_.Session().Settings().GetPasswordDigest();
}

// ------------------------------------------------------------ life cycle

TVXLLocalDatabaseManager::TVXLLocalDatabaseManager(TVXLDatabaseContainer& Database, TVXLFileManager& FileManager,
                                                   TVXLLocalSessionManager& Session)
    : TVXLTableDatabase(Session, FileManager), Session_(Session), Database_(Database), FileManager_(FileManager) {
  Catalog_ = std::make_unique<TVXLCatalog>(Database_.Root());
  Catalog_->SetName(Database_.Name());
  Catalog_->SetSystem(Database_.System());
  Catalog_->SetTemporary(Database_.Temporary());
  Catalog_->SetModified(false);
  // The entry passes the locks it takes (a transaction on the whole
  // database) to the tables of the transaction, so their own lock calls see
  // them held instead of colliding with the database's region.
  AttachCatalog(Database_, Catalog_.get());

  const auto& Settings = Session_.Settings();
  LockManager_ = std::make_unique<TVXLDatabaseLockManager>(Database_, FileManager_, *this);
  LockManager_->SetLockFileName(Settings.GetCatalogName() + Settings.GetLockExtension());
  LockManager_->SetSessionSlot(Session_.ConfigLockManager().GetSessionSlot());
  LockManager_->StopFlag = &Session_.StopFlag();
  TableLockManager_ = LockManager_.get();

  CatalogManager_ = std::make_unique<TVXLCatalogManager>(*Catalog_, *LockManager_, FileManager_, *this);
  CatalogManager_->InitHeader();
  const std::string CatalogFileName = Settings.GetCatalogName() + Settings.GetCatalogExtension();
  CatalogManager_->SetFileName(CatalogFileName);
  CatalogManager_->SetBackupFileName(CatalogFileName + Settings.GetBackupSuffix());
  if (!FileManager_.IsInMemory())
    Journal_ = std::make_unique<TVXLCommitJournal>(FileManager_, GetDatabaseFolder() + Settings.GetCatalogName() + ".VXLJnl");
  TableJournal_ = Journal_.get();
  if (Journal_) {
    // A replay may rewrite the catalog file from an image the journal keeps,
    // and rewrites table files under none of their locks: a reader that
    // refreshed its cache under the counter a dead writer announced, while
    // the files were still old, must not trust it once they change. Every
    // counter moves (the replay does not know which tables its files are).
    Journal_->OnReplay = [this] { LockManager_->BumpAllChangeCounters(); };
    // The journal's shared counter lives in the database's lock file, which
    // every session of every process that writes the journal has open.
    Journal_->AdvanceCounter = [this](uint64_t& Before, uint64_t& Epoch) {
      Epoch = LockManager_->GetLockFileGeneration();
      return LockManager_->IsOpened() &&
             LockManager_->BumpChangeCounter(TVXLChangeCounters::JournalNumber, Before);
    };
  }
  TableManagers_ = std::make_unique<TVXLTableManagers>(*this);
  TableManagers_->Init();
  FillSystemTable = [this](TVXLTableManager& Manager) { FillInformationTable(*this, Manager); };
  CatalogManager_->SetOnObjectChanged([this](TVXLConfigObject&) { InformationChanged(); });
  // Definitions read again may drop or alter a table that was kept warm:
  // the warm tables let their files go before the definitions change.
  CatalogManager_->SetOnBeforeLoad([this](TVXLConfigObject&) {
    if (TableManagers_) TableManagers_->CoolAll();
  });
  CatalogManager_->SetOnBeforeSave([this](TVXLConfigObject&) {
    const int64_t EngineVersion = Session_.EngineManager().Version();
    if (Catalog_->Version() < EngineVersion) Catalog_->SetVersion(EngineVersion);
  });
}

TVXLLocalDatabaseManager::~TVXLLocalDatabaseManager() {
  try {
    Close(true);
  } catch (...) {
  }
  TableManagers_.reset();
  InformationFiles_.reset();
  Journal_.reset();
  TableJournal_ = nullptr;
  CatalogManager_.reset();
  LockManager_.reset();
  TableLockManager_ = nullptr;
  if (Database_.Catalog() == Catalog_.get()) AttachCatalog(Database_, nullptr);
  Catalog_.reset();
}

std::string TVXLLocalDatabaseManager::GetDatabaseFolder() const {
  if (!FileManager_.IsInMemory()) return IncludeTrailingBackslash(Database_.Path());
  std::string Folder = IncludeTrailingBackslash(Session_.ClientIdent());
  if (&Database_ == Session_.Configuration().ConfigurationDatabase())
    Folder += IncludeTrailingBackslash(std::to_string(Session_.SessionID())) +
              IncludeTrailingBackslash(Session_.SessionName());
  return IncludeTrailingBackslash(Folder + Database_.Name());
}

void TVXLLocalDatabaseManager::CloseFiles() {
  try {
    CatalogManager_->Close();
  } catch (...) {
    LockManager_->Close();
    throw;
  }
  LockManager_->Close();
}

namespace {

// A folder that holds table files but no catalog file lost its catalog:
// opened, it would pass for an empty database, and a CREATE TABLE of an old
// name would meet that table's files. It is refused, its files untouched.
void CheckCatalogNotLost(TVXLFileManager& Files, const std::string& CatalogFile, const std::string& Folder,
                         const std::string& TableExtension, const std::string& DatabaseName) {
  if (Files.FileExists(CatalogFile, true)) return;
  TVXLStringsList Found;
  Files.FindFiles(Folder + "*" + TableExtension, true, Found);
  if (Found.Count() == 0) return;
  RaiseVXLError(MetadataErrorCode, "There is an error in the metadata for the %s %s (%s)",
                {"database", DatabaseName,
                 FormatVXLMessage("The catalog file %s is missing while the folder holds table files such as %s",
                                  {CatalogFile, Found.Item(0)})});
}

}  // namespace

void TVXLLocalDatabaseManager::Open(TVXLLockType LockType) {
  // An open database has its folder: a statement's open asks no more.
  if (OpenCount_ == 0) {
    const std::string Folder = GetDatabaseFolder();
    if (!FileManager_.DirectoryExists(Folder)) FileManager_.ForceDirectories(Folder);
  }
  LockManager_->Open();
  try {
    // A commit cut short by a crash (a definition change writes the catalog
    // file with the table files) is completed before the catalog is read.
    if (OpenCount_ == 0 && Journal_) Journal_->RecoverIfHot();
    // The session's own configuration database is made afresh for it.
    if (OpenCount_ == 0 && &Database_ != Session_.Configuration().ConfigurationDatabase())
      CheckCatalogNotLost(FileManager_, CatalogManager_->GetFileName(), GetFolder(),
                          Session_.Settings().GetTableExtension(), Database_.Name());
    CatalogManager_->Open();
  } catch (...) {
    // The lock file goes with the catalog that failed to open.
    if (OpenCount_ == 0) LockManager_->Close();
    throw;
  }
  try {
    const bool Locked = LockDatabase(LockType);
    if (OpenCount_ == 0) RemoveStaleSideFiles(Locked);
    if (!Opened_) {
      try {
        if (!Database_.ReadOnly()) Database_.SetReadOnly(Catalog_->ReadOnly());
        if (!InformationRegistered_) {
          RegisterInformationTables();
          InformationRegistered_ = true;
        }
        TVXLDatabaseManager::Open(LockType);
      } catch (...) {
        if (Locked) UnlockDatabase(LockType);
        throw;
      }
    }
    ++OpenCount_;
  } catch (...) {
    if (OpenCount_ == 0) {
      try {
        CloseFiles();
      } catch (...) {
      }
    }
    throw;
  }
}

namespace {
// How long a close waits for another session's commit before leaving the
// journal to the next checkpoint.
constexpr int32_t CloseCheckpointWaitMs = 1000;
}  // namespace

void TVXLLocalDatabaseManager::Close(bool Force) {
  if (Closing_) return;
  Closing_ = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } Reset{Closing_};
  if (!Opened_) return;
  try {
    if (!Force && OpenCount_ > 0) --OpenCount_;
    if (Force || OpenCount_ == 0) {
      std::exception_ptr Failure;
      try {
        if (InTransaction()) Rollback();
        CloseObjects();
        TVXLDatabaseManager::Close(false);
      } catch (...) {
        Failure = std::current_exception();
        Opened_ = false;
      }
      // A clean close brings the journal's commits into their files, so a
      // later first open has nothing to replay. The journal keeps them
      // until the files are synced, so a failure here loses nothing: the
      // journal simply stays hot for the next open, and a close does not
      // wait long for a writer of another session.
      // The journal then lets go of its alive byte: this session no longer
      // holds the files open.
      if (Journal_) Journal_->Close(!Failure && !Database_.ReadOnly(), CloseCheckpointWaitMs);
      try {
        if (LockManager_->IsOpened()) {
          if ((Database_.HeldLocks & LockTypeBit(ltExclusive)))
            UnlockDatabase(ltExclusive);
          else if ((Database_.HeldLocks & LockTypeBit(ltShared)))
            UnlockDatabase(ltShared);
        }
      } catch (...) {
        if (!Failure) Failure = std::current_exception();
      }
      try {
        CloseFiles();
      } catch (...) {
        if (!Failure) Failure = std::current_exception();
      }
      OpenCount_ = 0;
      if (Failure) std::rethrow_exception(Failure);
    }
  } catch (const std::exception& E) {
    Session_.LogException(E, rcCloseDatabase);
    throw;
  }
}

void TVXLLocalDatabaseManager::Drop(bool KeepContents) {
  const std::string Folder = GetDatabaseFolder();
  if (!FileManager_.DirectoryExists(Folder)) return;
  const bool WasOpen = OpenCount_ > 0;
  LockManager_->Open();
  try {
    CatalogManager_->Open();
    const bool Locked = LockDatabase(ltExclusive);
    try {
      if (!KeepContents) DropContents();
    } catch (...) {
      if (Locked) UnlockDatabase(ltExclusive);
      throw;
    }
    if (Locked) UnlockDatabase(ltExclusive);
    if (!KeepContents) {
      CatalogManager_->DeleteFile();
      LockManager_->DeleteLockFile();
    }
  } catch (...) {
    if (!WasOpen) {
      try {
        CloseFiles();
      } catch (...) {
      }
    }
    throw;
  }
  if (!WasOpen && KeepContents) CloseFiles();
}

bool TVXLLocalDatabaseManager::LockDatabase(TVXLLockType LockType) {
  if (LockType == ltNone) return false;
  return LockManager_->Lock(Database_, LockType);
}

void TVXLLocalDatabaseManager::UnlockDatabase(TVXLLockType LockType) {
  if (LockType == ltNone) return;
  LockManager_->Unlock(Database_, LockType);
}

// ------------------------------------------------------------ checks

void TVXLLocalDatabaseManager::CheckOpen(const std::string& OperationText) {
  if (!Opened_) RaiseNotOpen(OperationText);
}

void TVXLLocalDatabaseManager::CheckNotReadOnly(const std::string& OperationText) {
  if (Database_.ReadOnly()) RaiseReadOnly(OperationText);
}

void TVXLLocalDatabaseManager::CheckNoTransaction(const std::string& OperationText) {
  if (InTransaction()) RaiseInTransaction(OperationText);
}

void TVXLLocalDatabaseManager::CheckTransaction(const std::string& OperationText) {
  if (!InTransaction()) RaiseNoTransaction(OperationText);
}

// ------------------------------------------------------------ raisers

void TVXLLocalDatabaseManager::RaiseNotOpen(const std::string& OperationText) {
  RaiseVXLError(NotOpenErrorCode, "The %s %s must be open in order to perform this operation (%s)",
                {Database_.GetObjectTypeName(), Database_.Name(), OperationText});
}

void TVXLLocalDatabaseManager::RaiseReadOnly(const std::string& OperationText) {
  RaiseVXLError(ReadOnlyErrorCode, "The %s %s is read-only and this operation cannot be performed (%s)",
                {Database_.GetObjectTypeName(), Database_.Name(), OperationText});
}

void TVXLLocalDatabaseManager::RaiseTransactionError(const std::string& Message) {
  RaiseVXLError(TransactionErrorCode, "Transaction error: %s", {Message});
}

void TVXLLocalDatabaseManager::RaiseInTransaction(const std::string& OperationText) {
  RaiseTransactionError(
      FormatVXLMessage("This operation cannot be performed while the %s %s has an active transaction (%s)",
                       {Database_.GetObjectTypeName(), Database_.Name(), OperationText}));
  std::abort();  // an override that returns breaks its contract
}

void TVXLLocalDatabaseManager::RaiseNoTransaction(const std::string& OperationText) {
  RaiseTransactionError(
      FormatVXLMessage("This operation cannot be performed without an active transaction on the %s %s (%s)",
                       {Database_.GetObjectTypeName(), Database_.Name(), OperationText}));
  std::abort();  // an override that returns breaks its contract
}

#define VXL_DATABASE_RAISER(Raiser, Code, Wording)                                        \
  void TVXLLocalDatabaseManager::Raiser(const std::string& Detail) {                      \
    RaiseVXLError(Code, Wording, {Database_.GetObjectTypeName(), Database_.Name(), Detail}); \
  }

VXL_DATABASE_RAISER(RaiseBackupError, BackupErrorCode, "Error backing up the %s %s (%s)")
VXL_DATABASE_RAISER(RaiseRestoreError, RestoreErrorCode, "Error restoring the %s %s (%s)")
VXL_DATABASE_RAISER(RaisePublishError, PublishErrorCode, "Error publishing the %s %s (%s)")
VXL_DATABASE_RAISER(RaiseUnpublishError, UnpublishErrorCode, "Error unpublishing the %s %s (%s)")
VXL_DATABASE_RAISER(RaiseSaveUpdatesError, SaveUpdatesErrorCode, "Error saving updates for the %s %s (%s)")
VXL_DATABASE_RAISER(RaiseLoadUpdatesError, LoadUpdatesErrorCode, "Error loading the updates for the %s %s (%s)")

#undef VXL_DATABASE_RAISER

// ------------------------------------------------------------ schemas

TVXLSchema& TVXLLocalDatabaseManager::ResolveSchema(const std::string& SchemaName) {
  if (TrimText(SchemaName).empty()) return *Catalog_->DefaultSchema();
  return *static_cast<TVXLSchema*>(Catalog_->Schemas().FindByName(SchemaName, true));
}

// ------------------------------------------------------------ Information

void TVXLLocalDatabaseManager::InformationChanged() {
  if (!TableManagers_) return;
  TVXLSchema* Information = Catalog_->InformationSchema();
  for (int32_t I = 0; I < TableManagers_->Count(); ++I) {
    TVXLTableManager* Manager = TableManagers_->TableItem(I);
    if (Manager && GetObjectSchema(&Manager->BaseTable) == Information) Manager->Filled = false;
  }
}

void TVXLLocalDatabaseManager::ForgetDroppedObject(const TVXLConfigObject& Object) {
  // Managers are matched by address, not looked up by name: the list is
  // ordered by names, and a manager further on may belong to an object whose
  // name the same reload changed.
  const bool WholeSchema = dynamic_cast<const TVXLSchema*>(&Object) != nullptr;
  for (TVXLSchemaObjectManagers* Managers : {static_cast<TVXLSchemaObjectManagers*>(TableManagers_.get()),
                                             ViewManagers_.get(), RoutineManagers_.get()}) {
    if (!Managers) continue;
    for (int32_t I = Managers->Count() - 1; I >= 0; --I) {
      const TVXLPrivilegedSchemaObject& Held = Managers->Item(I)->SchemaObject;
      if (&Held == &Object || (WholeSchema && GetObjectSchema(&Held) == &Object)) Managers->Delete(I);
    }
  }
}

void TVXLLocalDatabaseManager::RegisterInformationTables() {
  TVXLSchema& Information = *Catalog_->InformationSchema();
  TVXLConfig& Config = Session_.Configuration();
  for (const TVXLTableDefiner& Definer : InformationTables()) {
    auto* Table = static_cast<TVXLBaseTable*>(Information.BaseTables().CreatePrivilegedItem(Config.GetSystemUser()));
    try {
      Table->SetSystem(true);
      Table->SetTemporary(true);
      Table->SetReadOnly(true);
      const std::string Name = Definer.GetInformationTableName();
      Table->SetName(Name);
      Table->SetOldName(Name);
      Table->AddRowIDColumn();
      Table->AddPrimaryKeyOnRowID();
      Table->GrantDefaultPrivileges();
      Table->Grant(Config.GetSystemUser(), Config.GetPublicRole(), ptSelect);
      Definer.DefineInformationTable(Catalog_.get(), *Table);
      Information.BaseTables().Add(Table);
    } catch (...) {
      delete Table;
      throw;
    }
  }
}

}  // namespace vxl
