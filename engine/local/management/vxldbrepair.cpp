// REPAIR TABLE, OPTIMIZE TABLE and the row copy of ALTER TABLE: a table's
// rows are copied into the files of a working copy, which then take the
// place of the table's files.
//
// The table is held with its exclusive open lock from before the copy until
// after the swap (and, for ALTER, the catalog save): its files are closed
// for the renames, but no other session can open it in between and write a
// row the copy has not seen.
//
// The swap is one commit of the commit journal: the table's files become
// their ".Old" copies, the working copy's files take the table's names and,
// for ALTER, the catalog file gets its new image. A crash leaves the table
// wholly old or wholly new, never without files. A switch whose renames
// fail after its commit point is completed by the journal (at once when it
// can, else at the next check of this process or the next open of
// another): the working copy's files still under their own name are the
// table's new files then, and stay for it (DiscardWorkCopy). Before the
// commit, the journal is checkpointed, so that no commit it held for the
// old files can be replayed into the new ones, and the new files are
// synced. Earlier ".Old" copies are deleted before the commit: a replay
// must never delete the copies it has just made. A published table's log
// is swapped with the other files: the copy carried its records over into
// the working copy's log, written for the table's new definition
// (revision, block size, compression).
#include <string>
#include <vector>

#include "foundation/vxlerror.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "local/storage/vxlcommitjournal.h"
#include "model/vxlindex.h"
#include "model/vxlprivilege.h"
#include "model/vxlschema.h"

namespace vxl {

namespace {

void CheckMaintenanceState(TVXLLocalDatabaseManager& D, const std::string& Text) {
  D.CheckOpen(Text);
  D.CheckNotReadOnly(Text);
  D.CheckNoTransaction(Text);
}

// REPAIR and OPTIMIZE TABLE (Format names the step): Rebuild runs on the
// table Name under a catalog read, once the state, the privilege and that
// it is no system table are checked.
template <typename RebuildFn>
bool WithMaintainedTable(TVXLLocalDatabaseManager& D, const char* Format, const std::string& Name,
                         RebuildFn Rebuild) {
  CheckMaintenanceState(D, FormatVXLMessage(Format, {Name}));
  TVXLCatalogManager& Catalog = D.CatalogManager();
  Catalog.BeginRead();
  struct TEndRead {
    TVXLCatalogManager& M;
    ~TEndRead() {
      try {
        M.EndRead();
      } catch (...) {
      }
    }
  } EndRead{Catalog};
  TVXLLocalSessionManager& Session = D.Session();
  TVXLBaseTable* Table =
      D.Catalog().FindTable(D.Catalog().DefaultSchema(), Name, false, true, Session.CurrentUser());
  Session.CheckPrivilege(D.Database(), ptMaintain, FormatVXLMessage(Format, {Table->Name()}));
  if (!Session.IsSystemUser()) Table->CheckNotSystem();
  return Rebuild(*Table);
}

// A completed switch moves the table's counter as a commit does (its
// exclusive lock moved it before the commit point too): every cache kept of
// the table, in any process, is checked against the new files.
void AnnounceSwitch(TVXLLockManager& Locks, const TVXLBaseTable& Table) {
  uint64_t Before = 0;
  if (const int32_t Number = Table.GetChangeCounterNumber(); Number != 0) Locks.BumpChangeCounter(Number, Before);
}

}  // namespace

void TVXLLocalDatabaseManager::CloseFilesKeepLock(TVXLTableManager& Manager) {
  if (!Manager.Opened) return;
  try {
    Manager.DoUnprepare();
    Manager.DoClose();
  } catch (...) {
    Manager.Opened = false;
    Manager.OpenCount = 0;
    throw;
  }
  Manager.Opened = false;
  Manager.OpenCount = 0;
}

void TVXLLocalDatabaseManager::ReleaseHeldTable(TVXLBaseTable& Table) {
  int32_t Index = 0;
  if (!TableManagers_->Find(Table, Index)) return;
  TVXLTableManager& M = *TableManagers_->TableItem(Index);
  try {
    if (M.Opened) M.Close(true);
    if (M.HoldsLock(ltExclusive)) M.Unlock(ltExclusive);
  } catch (...) {
  }
  TableManagers_->Remove(Table);
}

void TVXLLocalDatabaseManager::SwapTableFiles(const std::string& TableName, const std::string& WorkName,
                                              bool WithCatalog) {
  const auto& Settings = Session_.Settings();
  const std::vector<std::string> Extensions{Settings.GetTableExtension(), Settings.GetTableIndexExtension(),
                                            Settings.GetTableBlobExtension(), Settings.GetTablePublishExtension()};
  const std::string Folder = GetFolder();
  // Every commit the journal holds reaches its files now: none of them can
  // be replayed later into the files that take the table's names.
  if (Journal_) Journal_->Checkpoint();
  for (const std::string& Ext : Extensions) {
    const std::string Old = Folder + TableName + Ext + ".Old";
    if (FileManager_.FileExists(Old, false)) FileManager_.DeleteFile(Old);
  }
  const auto AddRenames = [&](TVXLFileCommit& Commit) {
    for (const std::string& Ext : Extensions) {
      const std::string Current = Folder + TableName + Ext;
      if (FileManager_.FileExists(Current, false)) Commit.AddRename(Current, Current + ".Old");
    }
    for (const std::string& Ext : Extensions) {
      const std::string Work = Folder + WorkName + Ext;
      if (FileManager_.FileExists(Work, false)) Commit.AddRename(Work, Folder + TableName + Ext);
    }
  };
  if (!WithCatalog) {
    TVXLFileCommit Commit(Journal_.get(), &FileManager_);
    AddRenames(Commit);
    Commit.Execute(true);
    return;
  }
  CatalogManager_->EndUpdate([&](const std::string& FileName, const TVXLBytes* Image) {
    TVXLFileCommit Commit(Journal_.get(), &FileManager_);
    AddRenames(Commit);
    if (Image) Commit.AddWholeFile(FileName, *Image);
    Commit.Execute(true);
  });
}

TVXLTableManager& TVXLLocalDatabaseManager::AcquireForRebuild(TVXLBaseTable& Table, bool Repairing) {
  if (!Repairing) return GetTableManager(Table, true);
  auto& M = static_cast<TVXLTableManager&>(TableManagers_->FindOrAdd(Table));
  // A manager kept open with the old definition or without the mark must
  // reopen the files.
  if (M.Opened && M.OpenCount == 0) M.ForceClose();
  const bool Locked = M.Lock(ltExclusive);
  try {
    // Committed rows that a hot journal still holds go into the files
    // before the mark makes the open ignore the write-in-progress flag.
    if (Journal_) Journal_->RecoverIfHot();
    Table.SetStateBit2();
    M.Open();
  } catch (const EVXLException& E) {
    Table.ClearStateBit2();
    if (Locked) {
      try {
        M.Unlock(ltExclusive);
      } catch (...) {
      }
    }
    // Files of a definition another session or process committed while
    // this one was read (a switch beside the repair): the table is sound,
    // the definition read is old; met as the lock the switch held, as any
    // open meets it (GetTableManager).
    if (E.ErrorCode() == 100 && CatalogManager_->ReadMayBeStale()) Table.RaiseLockError(ltExclusive);
    throw;
  } catch (...) {
    Table.ClearStateBit2();
    if (Locked) {
      try {
        M.Unlock(ltExclusive);
      } catch (...) {
      }
    }
    throw;
  }
  return M;
}

bool TVXLLocalDatabaseManager::RebuildTable(TVXLBaseTable& Table, int32_t Kind, int32_t IndexNo) {
  const auto Report = [&](int32_t Stage) {
    if (Kind == rkRepair)
      Session_.ReportRepairStatus(Stage, Table);
    else
      Session_.ReportOptimizeStatus(Stage, Table);
  };
  TVXLTableManager& Old = AcquireForRebuild(Table, Kind == rkRepair);
  TVXLBaseTable* Work = nullptr;
  bool Done = false;
  std::exception_ptr Failure;
  try {
    Work = CreateTemporaryCopy(Table, Kind == rkRepair);
    TVXLTableManager& New = GetTableManager(*Work, true);
    Report(0);
    try {
      Done = Kind == rkRepair ? Old.Repair(New) : Old.Optimize(New, IndexNo);
      if (Kind == rkRepair) {
        // The row-id key only kept damaged duplicates out: it goes before
        // the files take the table's place (it was added last).
        TVXLIndexes& Indexes = Work->Indexes();
        for (int32_t I = Indexes.Count() - 1; I >= 0; --I)
          if (Indexes.GetItem(I)->GetName() == "UniqueKey___RowID") {
            New.DropIndex(I);
            break;
          }
      }
      New.FlushFiles(true);
      New.Close(false);
      if (Done) {
        CloseFilesKeepLock(Old);
        SwapTableFiles(Table.OldName(), Work->OldName(), false);
        AnnounceSwitch(*LockManager_, Table);
      }
    } catch (...) {
      if (New.Opened) New.Close(true);
      throw;
    }
    Report(Done ? 2 : 1);
  } catch (...) {
    Failure = std::current_exception();
    try {
      Report(1);
    } catch (...) {
    }
  }
  // The working copy goes with whatever files are still under its name,
  // unless they are a committed switch's new files (DiscardWorkCopy); the
  // table's manager (its files old or new) is closed and forgotten so that
  // the next open reads the files as they now are (and completes such a
  // switch first).
  try {
    DiscardWorkCopy(Work);
  } catch (...) {
  }
  Table.ClearStateBit2();
  ReleaseHeldTable(Table);
  if (Failure) std::rethrow_exception(Failure);
  return Done;
}

bool TVXLLocalDatabaseManager::RepairTable(const std::string& Name) {
  return WithMaintainedTable(*this, "REPAIR TABLE %s", Name,
                             [&](TVXLBaseTable& Table) { return RebuildTable(Table, rkRepair, -1); });
}

bool TVXLLocalDatabaseManager::OptimizeTable(const std::string& Name, const std::string& IndexName) {
  return WithMaintainedTable(*this, "OPTIMIZE TABLE %s", Name, [&](TVXLBaseTable& Table) {
    // The ordering index is found before any file is made (401).
    TVXLIndexes& Indexes = Table.Indexes();
    TVXLIndex* Index = nullptr;
    if (IndexName.empty()) {
      for (int32_t I = 0; I < Indexes.Count() && !Index; ++I)
        if (Indexes.GetItem(I)->IndexType() == itPrimaryKey) Index = Indexes.GetItem(I);
      if (!Index) RaiseVXLError(NotFoundErrorCode, "The %s %s does not exist", {"primary key", Table.Name()});
    } else {
      Index = static_cast<TVXLIndex*>(Indexes.FindByName(IndexName, true));
    }
    return RebuildTable(Table, rkOptimize, Index->Index());
  });
}

bool TVXLLocalDatabaseManager::AlterTableRows(TVXLBaseTable& Table, TVXLBaseTable& WorkTable) {
  WorkTable.IncrementRevision();
  TVXLTableManager& Old = GetTableManager(Table, true);
  bool Copied = false;
  try {
    TVXLTableManager& New = GetTableManager(WorkTable, true);
    try {
      Copied = Old.AlterTable(New);
      if (Copied) New.FlushFiles(true);
      New.Close(false);
    } catch (...) {
      if (New.Opened) New.Close(true);
      throw;
    }
    // The working copy's manager stays (closed) until the copy is
    // discarded: freeing it deletes the files still under its name.
    if (!Copied) RaiseAbortException("The alteration was stopped");
    CloseFilesKeepLock(Old);
  } catch (...) {
    ReleaseHeldTable(Table);
    throw;
  }
  return Copied;
}

void TVXLLocalDatabaseManager::EndAlterTableWithRows(TVXLBaseTable* Table, TVXLBaseTable*& WorkTable) {
  AlterTableRows(*Table, *WorkTable);
  const int32_t Position = Table->Index();
  const std::string Name = Table->Name();
  const std::string StoredName = Table->OldName();
  const std::string WorkName = WorkTable->OldName();
  try {
    Table->Assign(*WorkTable);
    Table->SetIndex(Position);
    Table->SetName(Name);
    Table->SetOldName(StoredName);
    TVXLColumns& Columns = Table->Columns();
    for (int32_t I = 0; I < Columns.Count(); ++I)
      if (Columns.GetItem(I)->RestartIdentity()) Columns.GetItem(I)->SetRestartIdentity(false);
    Table->Validate();
    SwapTableFiles(StoredName, WorkName, true);
    AnnounceSwitch(*LockManager_, *Table);
  } catch (...) {
    ReleaseHeldTable(*Table);
    throw;
  }
  ReleaseHeldTable(*Table);
  try {
    DiscardWorkCopy(WorkTable);
  } catch (...) {
    // The table is altered; what is left of the copy goes with the session.
  }
  WorkTable = nullptr;
  Session_.ReportAlterStatus(ssCompleted, *Table);
  ResetRuntimeStates();
  Table->RebuildReferencedTables();
}

}  // namespace vxl
