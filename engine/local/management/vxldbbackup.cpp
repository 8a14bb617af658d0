// Backup and restore of a database into a store file, and the checkpoint
// that makes the table files whole before they are copied or replaced.
//
// Backup file: Int32 header length, then the header (signature digest,
// description, database name and path, backup time, user name,
// compression, catalog flag, catalog size and bytes, table entries of name,
// revision, offset and size), then each table's files as backup chunks at
// its entry's offset.
#include <algorithm>

#include "foundation/vxldatetime.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlfinally.h"
#include "foundation/vxlstring.h"
#include "foundation/vxlstringlist.h"
#include "foundation/vxlworkfilemgr.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "local/management/vxllocalstoremgr.h"
#include "local/management/vxltransferheader.h"
#include "model/vxlenginemgr.h"
#include "model/vxlschema.h"
#include "model/vxluser.h"

namespace vxl {

namespace {

constexpr const char* HeaderReadError = "Error reading the header from the backup";

}  // namespace

void TVXLLocalDatabaseManager::CheckpointTableFiles() {
  if (Journal_) Journal_->Checkpoint();
}

std::vector<std::string> TVXLLocalDatabaseManager::TableFileNames(TVXLBaseTable& Table) {
  const auto& Settings = Session_.Settings();
  const std::string Base = GetFolder() + Table.GetName();
  std::vector<std::string> Names{Base + Settings.GetTableExtension(), Base + Settings.GetTableIndexExtension()};
  if (Table.Columns().BlobColumns().Count() > 0) Names.push_back(Base + Settings.GetTableBlobExtension());
  if (Table.Published()) Names.push_back(Base + Settings.GetTablePublishExtension());
  return Names;
}

void TVXLLocalDatabaseManager::RemoveStaleSideFiles(bool Locked) noexcept {
  try {
    if (FileManager_.IsInMemory()) return;
    // The spill store of a transaction whose process was killed: its
    // blocks belong to no commit (a commit that reached its journal holds
    // them in its records, or wrote them in place before its commit point).
    RemoveAbandonedSideFiles(GetFolder(), TVXLTableFileManager::SpillExtension);
    if (!Locked) return;
    // A rebuild's working copy exists only while its statement runs; one
    // whose process was killed is a whole copy of a table that nothing
    // names any more. Its name tells the process that made it.
    const auto& Settings = Session_.Settings();
    RemoveAbandonedWorkFiles(GetFolder(), TemporaryNamePrefix(),
                             {Settings.GetTableExtension(), Settings.GetTableIndexExtension(),
                              Settings.GetTableBlobExtension(), Settings.GetTablePublishExtension(),
                              TVXLTableFileManager::SpillExtension});
    TVXLStringsList Names;
    FileManager_.FindFiles(GetFolder() + "*.Restore", true, Names);
    for (int32_t I = 0; I < Names.Count(); ++I) {
      try {
        FileManager_.DeleteFile(GetFolder() + Names.Item(I));
      } catch (...) {
      }
    }
  } catch (...) {
  }
}

void TVXLLocalDatabaseManager::SelectTables(const std::vector<std::string>& Tables) {
  SelectedTables_.clear();
  TVXLSchema& Schema = *Catalog_->DefaultSchema();
  std::vector<TVXLBaseTable*> Chosen;
  if (Tables.empty()) {
    for (int32_t I = 0; I < Schema.BaseTables().Count(); ++I) Chosen.push_back(Schema.BaseTables().GetItem(I));
  } else {
    for (const std::string& Name : Tables)
      Chosen.push_back(Catalog_->FindTable(&Schema, Name, false, true, Session_.CurrentUser()));
  }
  std::sort(Chosen.begin(), Chosen.end(), [](TVXLBaseTable* A, TVXLBaseTable* B) { return A->ID() < B->ID(); });
  Chosen.erase(std::unique(Chosen.begin(), Chosen.end()), Chosen.end());
  for (TVXLBaseTable* T : Chosen) SelectedTables_.push_back({T, 0, 0});
}

// ------------------------------------------------------------ backup

bool TVXLLocalDatabaseManager::Backup(const std::string& BackupName, const std::string& StoreName,
                                      const std::vector<std::string>& Tables, const std::string& Description,
                                      int32_t Compression, bool IncludeCatalog) {
  const std::string Text = FormatVXLMessage("BACKUP DATABASE %s", {Database_.Name()});
  Session_.CheckPrivilege(Database_, ptBackup, Text);
  CheckNoTransaction(Text);
  Compression = std::clamp(Compression, 0, 9);
  Open(ltShared);
  TVXLFinally CloseDatabase{[this] { Close(false); }};
  // Writers of every table wait from here to the end.
  LockDatabase(ltTransaction);
  TVXLFinally Unlock{[this] { UnlockDatabase(ltTransaction); }};
  // Definition changes wait too: the catalog and the tables' files stay
  // one revision for the whole copy.
  CatalogManager_->BeginRead();
  TVXLFinally EndRead{[this] { CatalogManager_->EndRead(); }};
  SelectTables(Tables);
  // The database-wide transaction lock covers every table's: the tables
  // count as holding theirs, so opening one does not ask for it again.
  for (TSelectedTable& Entry : SelectedTables_) Entry.Table->SetLockHeld(ltTransaction);
  TVXLFinally ClearHeld{[this] {
    for (TSelectedTable& Entry : SelectedTables_) Entry.Table->ClearLockHeld(ltTransaction);
  }};
  const int64_t BackupTime = CurrentTimeStamp(false);
  // Every committed change in the files themselves before they are copied.
  CheckpointTableFiles();

  TVXLStoreManager* Store = Session_.OpenStoreForTransfer(StoreName, true, true);
  TVXLFinally CloseStore{[this, &Store] { Session_.CloseStore(Store); }};
  auto* Local = dynamic_cast<TVXLLocalStoreManager*>(Store);
  if (!Local) RaiseBackupError("The store is not a local store");
  const std::string FileName = TrimmedFileName(BackupName) + Session_.Settings().GetBackupExtension();
  Store->BeginWriteFile(FileName);
  bool Done = false;
  try {
    TVXLStream& File = *Local->GetFileStream();
    TVXLBytes Catalog;
    if (IncludeCatalog) {
      TVXLMemoryStream CatalogStream;
      Catalog_->SaveToStream(CatalogStream);
      Catalog.assign(CatalogStream.GetBuffer().begin(), CatalogStream.GetBuffer().begin() + CatalogStream.GetSize());
    }
    int64_t Total = 0;
    for (TSelectedTable& Entry : SelectedTables_) {
      TVXLTableManager& M = GetTableManager(*Entry.Table, false);
      try {
        Entry.Size = M.GetTotalFileSize();
      } catch (...) {
        M.Close(false);
        throw;
      }
      M.Close(false);
      Total += Entry.Size;
    }
    TVXLUser* User = Session_.CurrentUser();
    const auto BuildHeader = [&](TVXLMemoryStream& H) {
      WriteHeaderLead(H, Session_.Settings().GetSignatureDigest().Digest(), Description, Database_, BackupTime, User,
                      Compression);
      H.WriteBoolean(IncludeCatalog);
      H.WriteInt32(static_cast<int32_t>(Catalog.size()));
      if (!Catalog.empty()) H.WriteRaw(Catalog.data(), static_cast<int32_t>(Catalog.size()));
      H.WriteInt32(static_cast<int32_t>(SelectedTables_.size()));
      for (const TSelectedTable& Entry : SelectedTables_) {
        H.WriteString(Entry.Table->GetName());
        H.WriteInt32(Entry.Table->Revision());
        H.WriteInt64(Entry.Offset);
        H.WriteInt64(Entry.Size);
      }
    };
    const auto WriteHeader = [&](TVXLMemoryStream& H) {
      if (!WriteHeaderAt0(File, H)) RaiseBackupError("Error writing the header to the backup");
    };
    TVXLMemoryStream Header;
    BuildHeader(Header);
    const int64_t HeaderLength = Header.GetSize();
    WriteHeader(Header);

    bool Completed = true;
    int64_t BytesDone = 0;
    Session_.BeginProgress();
    try {
      for (TSelectedTable& Entry : SelectedTables_) {
        TVXLTableManager& M = GetTableManager(*Entry.Table, false);
        try {
          Entry.Offset = File.GetPosition();
          Completed = M.BackupFiles(File, BytesDone, Compression, Total);
        } catch (...) {
          M.Close(false);
          throw;
        }
        M.Close(false);
        if (!Completed) break;
      }
    } catch (...) {
      Session_.EndProgress();
      throw;
    }
    Session_.EndProgress();
    if (!Completed) {
      Store->CancelWriteFile();
      return false;
    }
    BuildHeader(Header);
    // The catalog bytes are the same and the numbers have fixed widths: a
    // header of another length would overwrite the table data.
    if (Header.GetSize() != HeaderLength) RaiseBackupError("The backup header changed its length");
    WriteHeader(Header);
    Store->EndWriteFile();
    Done = true;
  } catch (...) {
    if (!Done) {
      try {
        Store->CancelWriteFile();
      } catch (...) {
      }
    }
    throw;
  }
  return true;
}

// ------------------------------------------------------------ restore

bool TVXLLocalDatabaseManager::Restore(const std::string& BackupName, const std::string& StoreName,
                                       const std::vector<std::string>& Tables, bool RestoreCatalog) {
  const std::string Text = FormatVXLMessage("RESTORE DATABASE %s", {Database_.Name()});
  Session_.CheckPrivilege(Database_, ptRestore, Text);
  CheckNoTransaction(Text);
  if (!Tables.empty() && RestoreCatalog)
    RaiseRestoreError("Restoration of individual tables is not permitted when also restoring the database catalog");
  // The database for this session alone: a fresh open takes the exclusive
  // lock; over this session's own shared open the shared lock is swapped
  // for the exclusive one for the time of the restore.
  const bool Swap = OpenCount_ > 0 && (Database_.HeldLocks & LockTypeBit(ltShared)) != 0 &&
                    (Database_.HeldLocks & LockTypeBit(ltExclusive)) == 0;
  Open(Swap ? ltNone : ltExclusive);
  if (Swap) {
    UnlockDatabase(ltShared);
    try {
      LockDatabase(ltExclusive);
    } catch (...) {
      try {
        LockDatabase(ltShared);
      } catch (...) {
      }
      Close(false);
      throw;
    }
  }
  TVXLFinally CloseDatabase{[this, Swap] {
    if (Swap) {
      UnlockDatabase(ltExclusive);
      LockDatabase(ltShared);
    }
    Close(false);
  }};

  TVXLStoreManager* Store = Session_.OpenStoreForTransfer(StoreName, false, true);
  TVXLFinally CloseStore{[this, &Store] { Session_.CloseStore(Store); }};
  auto* Local = dynamic_cast<TVXLLocalStoreManager*>(Store);
  if (!Local) RaiseRestoreError("The store is not a local store");
  const std::string FileName = TrimmedFileName(BackupName) + Session_.Settings().GetBackupExtension();
  const int64_t FileSize = Store->BeginReadFile(FileName);
  TVXLFinally EndReadFile{[&Store] { Store->EndReadFile(); }};
  TVXLStream& File = *Local->GetFileStream();

  // ---- The header, every bound checked before anything is allocated.
  TVXLBytes HeaderBytes;
  if (!ReadHeaderAt0(File, FileSize, HeaderBytes)) RaiseRestoreError(HeaderReadError);
  const int64_t HeaderLength = static_cast<int64_t>(HeaderBytes.size());
  TVXLHeaderReader H(HeaderBytes);
  int32_t Compression = 0;
  if (!ReadHeaderLead(H, Session_.Settings().GetSignatureDigest().Digest(), Compression))
    RaiseRestoreError("Invalid backup header signature");
  const bool IncludesCatalog = H.Boolean();
  const int32_t CatalogSize = H.Int32();
  if (!H.Ok || Compression < 0 || Compression > 9 || CatalogSize < 0 ||
      static_cast<size_t>(CatalogSize) > H.Remaining() || (CatalogSize > 0 && !IncludesCatalog))
    RaiseRestoreError(HeaderReadError);
  const uint8_t* CatalogBytes = H.Raw(static_cast<size_t>(CatalogSize));
  const int32_t TableCount = H.Int32();
  // An entry takes at least 24 bytes.
  if (!H.Ok || TableCount < 0 || static_cast<size_t>(TableCount) > H.Remaining() / 24)
    RaiseRestoreError(HeaderReadError);
  struct TEntry {
    std::string Name;
    int32_t Revision;
    int64_t Offset;
    int64_t Size;
  };
  std::vector<TEntry> Entries;
  Entries.reserve(static_cast<size_t>(TableCount));
  for (int32_t I = 0; I < TableCount; ++I) {
    TEntry E;
    E.Name = H.String();
    E.Revision = H.Int32();
    E.Offset = H.Int64();
    E.Size = H.Int64();
    if (!H.Ok) RaiseRestoreError(HeaderReadError);
    if (E.Size < 0 || E.Offset < HeaderLength + 4 || E.Offset >= FileSize)
      RaiseRestoreError(FormatVXLMessage("The entry of the %s %s lies outside the backup", {"table", E.Name}));
    Entries.push_back(std::move(E));
  }
  const auto FindEntry = [&](const std::string& Name) -> const TEntry* {
    for (const TEntry& E : Entries)
      if (SameText(E.Name, Name)) return &E;
    return nullptr;
  };
  if (RestoreCatalog && !IncludesCatalog)
    RaiseRestoreError("Cannot restore the catalog, the backup does not contain a catalog");
  // Named tables must all be in the backup.
  for (const std::string& Name : Tables)
    if (!FindEntry(Name))
      RaiseRestoreError(FormatVXLMessage("The %s %s is not in the backup", {"table", Name}));

  // ---- This session's run-time objects of the tables go: their files or
  // definitions are about to change.
  DropKeptResultTables();
  for (int32_t I = TableManagers_->Count() - 1; I >= 0; --I)
    if (TableManagers_->Item(I)->OpenCount > 0)
      RaiseRestoreError(FormatVXLMessage("The %s %s is in use", {"table", TableManagers_->Item(I)->SchemaObject.GetName()}));

  std::vector<std::string> SideFiles;
  const auto RemoveSideFiles = [&] {
    for (const std::string& Side : SideFiles) {
      try {
        if (FileManager_.FileExists(Side, false)) FileManager_.DeleteFile(Side);
      } catch (...) {
      }
    }
  };
  const auto DropManagers = [&] {
    for (int32_t I = TableManagers_->Count() - 1; I >= 0; --I) {
      TableManagers_->Item(I)->ForceClose();
      TableManagers_->Delete(I);
    }
  };

  bool CatalogUpdating = false;
  try {
    DropManagers();
    if (RestoreCatalog) {
      CatalogManager_->BeginUpdate();
      CatalogUpdating = true;
      TVXLMemoryStream CatalogStream;
      CatalogStream.WriteRaw(CatalogBytes, CatalogSize);
      CatalogStream.SetPosition(0);
      Catalog_->LoadFromStream(CatalogStream);
      Catalog_->Validate();
      Catalog_->SetModified(true);
    }
    SelectTables(Tables);
    // With the catalog every one of its tables must be in the backup:
    // anything else would leave tables whose files do not match it.
    int64_t Total = 0;
    for (TSelectedTable& Entry : SelectedTables_) {
      const TEntry* E = FindEntry(Entry.Table->GetName());
      if (!E) {
        if (RestoreCatalog || !Tables.empty())
          RaiseRestoreError(FormatVXLMessage("The %s %s is not in the backup", {"table", Entry.Table->GetName()}));
        continue;
      }
      if (E->Revision != Entry.Table->Revision())
        RaiseRestoreError(
            FormatVXLMessage("The %s %s version in the backup does not match the version in the database catalog",
                             {Entry.Table->GetObjectTypeName(), Entry.Table->GetName()}));
      Entry.Offset = E->Offset;
      Entry.Size = E->Size;
      Total += E->Size;
    }

    // ---- Every table into side files, each checked as it is read.
    bool Completed = true;
    int64_t BytesDone = 0;
    const std::string SideSuffix = ".Restore";
    Session_.BeginProgress();
    try {
      for (TSelectedTable& Entry : SelectedTables_) {
        if (Entry.Size == 0 && !FindEntry(Entry.Table->GetName())) continue;
        File.Seek(Entry.Offset, SeekFromStart);
        for (const std::string& Name : TableFileNames(*Entry.Table)) {
          const std::string Side = Name + SideSuffix;
          SideFiles.push_back(Side);
          std::unique_ptr<TVXLFileStream> Out = FileManager_.CreateFile(Side, true, false, false);
          Completed = CopyBackupChunks(
              File, *Out, Compression, BytesDone, Total, Name,
              [this](int32_t Percent) { return Session_.UpdateProgress(Percent); },
              [this, &Entry](const std::string& Detail) {
                RaiseVXLError(RestoreErrorCode, "Error restoring the %s %s (%s)",
                              {Entry.Table->GetObjectTypeName(), Entry.Table->GetName(), Detail});
              });
          if (Completed) Out->Flush();
          if (!Completed) break;
        }
        if (!Completed) break;
      }
    } catch (...) {
      Session_.EndProgress();
      throw;
    }
    Session_.EndProgress();
    if (!Completed) {
      RemoveSideFiles();
      if (CatalogUpdating) CancelCatalogUpdate();
      return false;
    }

    // ---- The switch: one journal commit. Replays go by file name, so the
    // journal must hold nothing older that could land in the new files.
    CheckpointTableFiles();
    const std::string& OldSuffix = Session_.Settings().GetBackupSuffix();
    std::vector<std::pair<std::string, std::string>> Renames;
    for (const std::string& Side : SideFiles) {
      const std::string Name = Side.substr(0, Side.size() - SideSuffix.size());
      const std::string Old = Name + OldSuffix;
      // An earlier ".Old" copy goes first, outside the commit: a rename is
      // replayed only while its source exists and its target is missing,
      // so the commit stays safe to replay once done. A file that does not
      // exist now has no old copy to make (a replay would otherwise take
      // the restored file for it).
      if (FileManager_.FileExists(Old, false)) FileManager_.DeleteFile(Old);
      if (FileManager_.FileExists(Name, false)) Renames.emplace_back(Name, Old);
      Renames.emplace_back(Side, Name);
    }
    const auto AddRenames = [&](TVXLFileCommit& Commit) {
      for (const auto& [From, To] : Renames) Commit.AddRename(From, To);
    };
    if (RestoreCatalog) {
      CatalogManager_->EndUpdate([&](const std::string& CatalogFile, const TVXLBytes* Image) {
        TVXLFileCommit Commit(Journal_.get(), &FileManager_);
        AddRenames(Commit);
        if (Image) Commit.AddWholeFile(CatalogFile, *Image);
        Commit.Execute(true);
      });
      CatalogUpdating = false;
    } else {
      TVXLFileCommit Commit(Journal_.get(), &FileManager_);
      AddRenames(Commit);
      Commit.Execute(true);
    }
    if (!FileManager_.IsInMemory()) SyncFolder(FileManager_, GetFolder());
    SideFiles.clear();
    // The switch is durable; emptied, the journal never replays it.
    try {
      CheckpointTableFiles();
    } catch (...) {
    }
  } catch (...) {
    RemoveSideFiles();
    if (CatalogUpdating) {
      try {
        CancelCatalogUpdate();
      } catch (...) {
      }
    }
    throw;
  }
  return true;
}

}  // namespace vxl
