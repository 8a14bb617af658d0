// Publishing tables and the update files of their recorded changes.
//
// Update file: Int32 header length, then the header (signature digest,
// description, database name and path, update time, user name,
// compression, table entries of name, offset and size), then each table's
// records (Int32 length + record) at its entry's offset.
#include <algorithm>

#include "foundation/vxldatetime.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlfinally.h"
#include "foundation/vxlstring.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "local/management/vxllocalstoremgr.h"
#include "local/management/vxltransferheader.h"
#include "model/vxlschema.h"
#include "model/vxluser.h"

namespace vxl {

// ------------------------------------------------------------ publish

namespace {

bool ChangePublishing(TVXLLocalDatabaseManager& D, const std::vector<std::string>& Tables, bool Publishing,
                      const std::function<void()>& CancelCatalog) {
  TVXLLocalSessionManager& Session = D.Session();
  const std::string Text =
      FormatVXLMessage(Publishing ? "PUBLISH DATABASE %s" : "UNPUBLISH DATABASE %s", {D.GetName()});
  Session.CheckPrivilege(D.Database(), ptMaintain, Text);
  D.CheckNoTransaction(Text);
  D.Open(ltShared);
  TVXLFinally CloseDatabase{[&D] { D.Close(false); }};
  D.CatalogManager().BeginUpdate();
  std::vector<TVXLTableManager*> Managers;
  std::vector<std::string> Created, Removed;
  const auto ReleaseManagers = [&] {
    for (TVXLTableManager* M : Managers) {
      try {
        M->CancelUpdate();
      } catch (...) {
      }
      // Nothing of the step may reach the files when they close: the
      // headers (with the new revision) and blocks waiting go.
      try {
        if (Publishing) M->RemovePublishFile();
        for (TVXLTableFileManager* F : M->GetFiles()) F->DiscardChanges();
      } catch (...) {
      }
      try {
        TVXLBaseTable& T = M->BaseTable;
        M->ForceClose();
        D.GetTableManagers().Remove(T);
      } catch (...) {
      }
    }
    Managers.clear();
  };
  try {
    D.SelectTables(Tables);
    std::vector<TVXLBaseTable*> Chosen;
    for (auto& E : D.SelectedTables())
      if (E.Table->Published() != Publishing) Chosen.push_back(E.Table);
    // Every chosen table for this session alone (300 while open elsewhere),
    // taken before anything changes.
    for (TVXLBaseTable* T : Chosen) Managers.push_back(&D.GetTableManager(*T, true));
    // The log files are renamed outside the journal's replay order: nothing
    // older than this commit may be replayed into them.
    if (!Publishing && !Managers.empty()) D.CheckpointTableFiles();
    const std::string& OldSuffix = Session.Settings().GetBackupSuffix();
    TVXLFileManager& FM = D.FileManager();
    for (TVXLTableManager* M : Managers) {
      M->BeginUpdate();
      TVXLBaseTable& T = M->BaseTable;
      if (Publishing) {
        // Created (and flushed on its own) under the current revision: the
        // flush may carry the table's lead file, whose header must not take
        // the new revision before the catalog does.
        M->AddPublishFile();
        Created.push_back(M->GetPublishedUpdatesManager()->GetFullFileName());
      }
      T.SetPublished(Publishing);
      T.IncrementRevision();
      if (!Publishing) {
        const std::string Name = M->RemovePublishFile();
        if (!Name.empty()) {
          if (FM.FileExists(Name + OldSuffix, false)) FM.DeleteFile(Name + OldSuffix);
          Removed.push_back(Name);
        }
      }
      M->MarkFilesChanged();
    }
    // The files' new headers, the log files' renaming and the catalog: one
    // commit.
    D.CatalogManager().EndUpdate([&](const std::string& CatalogFile, const TVXLBytes* Image) {
      const auto AddExtras = [&](TVXLFileCommit& Commit) {
        for (size_t I = 1; I < Managers.size(); ++I)
          for (TVXLTableFileManager* F : Managers[I]->GetFiles()) Commit.AddFile(*F);
        for (const std::string& Name : Removed) Commit.AddRename(Name, Name + OldSuffix);
        if (Image) Commit.AddWholeFile(CatalogFile, *Image);
      };
      if (!Managers.empty()) {
        Managers[0]->EndUpdate(AddExtras);
      } else {
        TVXLFileCommit Commit(D.GetCommitJournal(), &FM);
        AddExtras(Commit);
        Commit.Execute(true);
      }
    });
    for (size_t I = 1; I < Managers.size(); ++I) Managers[I]->EndUpdate();
    // The next open follows the new definition.
    for (TVXLTableManager* M : Managers) {
      TVXLBaseTable& T = M->BaseTable;
      M->ForceClose();
      D.GetTableManagers().Remove(T);
    }
    Managers.clear();
  } catch (...) {
    ReleaseManagers();
    for (const std::string& Name : Created) {
      try {
        if (D.FileManager().FileExists(Name, false)) D.FileManager().DeleteFile(Name);
      } catch (...) {
      }
    }
    try {
      CancelCatalog();
    } catch (...) {
    }
    throw;
  }
  return true;
}

}  // namespace

bool TVXLLocalDatabaseManager::Publish(const std::vector<std::string>& Tables) {
  return ChangePublishing(*this, Tables, true, [this] { CancelCatalogUpdate(); });
}

bool TVXLLocalDatabaseManager::Unpublish(const std::vector<std::string>& Tables) {
  return ChangePublishing(*this, Tables, false, [this] { CancelCatalogUpdate(); });
}

// ------------------------------------------------------------ save updates

bool TVXLLocalDatabaseManager::SaveUpdates(const std::string& UpdateName, const std::string& StoreName,
                                           const std::vector<std::string>& Tables, const std::string& Description,
                                           int32_t Compression) {
  const std::string Text = FormatVXLMessage("SAVE UPDATES TO DATABASE %s", {Database_.Name()});
  Session_.CheckPrivilege(Database_, ptMaintain, Text);
  CheckNoTransaction(Text);
  Compression = std::clamp(Compression, 0, 9);
  Open(ltShared);
  TVXLFinally CloseDatabase{[this] { Close(false); }};
  // Closed after the transaction ended (committed or rolled back).
  std::vector<TVXLTableManager*> Managers;
  TVXLFinally CloseManagers{[&Managers] {
    for (TVXLTableManager* M : Managers) M->Close(false);
  }};
  StartTransaction(Tables);
  // Every way out but the commit below rolls back: the logs keep every
  // record.
  TVXLFinally EndTransaction{[this] {
    if (InTransaction()) Rollback();
  }};
  CatalogManager_->BeginRead();
  TVXLFinally EndRead{[this] { CatalogManager_->EndRead(); }};
  SelectTables(Tables);
  const int64_t UpdateTime = CurrentTimeStamp(false);
  int64_t Total = 0;
  for (TSelectedTable& Entry : SelectedTables_) {
    if (!Entry.Table->Published()) {
      // Named, an unpublished table is an error; among all tables it has
      // nothing to save.
      if (!Tables.empty())
        RaiseSaveUpdatesError(FormatVXLMessage("The %s %s is not published",
                                               {Entry.Table->GetObjectTypeName(), Entry.Table->GetName()}));
      Managers.push_back(nullptr);
      continue;
    }
    Managers.push_back(&GetTableManager(*Entry.Table, false));
    Entry.Size = Managers.back()->GetPublishedUpdatesSize();
    Total += Entry.Size;
  }
  std::erase(Managers, nullptr);

  TVXLStoreManager* Store = Session_.OpenStoreForTransfer(StoreName, true, true);
  TVXLFinally CloseStore{[this, &Store] { Session_.CloseStore(Store); }};
  auto* Local = dynamic_cast<TVXLLocalStoreManager*>(Store);
  if (!Local) RaiseSaveUpdatesError("The store is not a local store");
  Store->BeginWriteFile(TrimmedFileName(UpdateName) + Session_.Settings().GetUpdateExtension());
  bool Written = false;
  try {
    TVXLStream& File = *Local->GetFileStream();
    TVXLUser* User = Session_.CurrentUser();
    const auto BuildHeader = [&](TVXLMemoryStream& H) {
      WriteHeaderLead(H, Session_.Settings().GetSignatureDigest().Digest(), Description, Database_, UpdateTime, User,
                      Compression);
      H.WriteInt32(static_cast<int32_t>(SelectedTables_.size()));
      for (const TSelectedTable& Entry : SelectedTables_) {
        H.WriteString(Entry.Table->GetName());
        H.WriteInt64(Entry.Offset);
        H.WriteInt64(Entry.Size);
      }
    };
    const auto WriteHeader = [&](TVXLMemoryStream& H) {
      if (!WriteHeaderAt0(File, H)) RaiseSaveUpdatesError("Error writing the header to the update file");
    };
    TVXLMemoryStream Header;
    BuildHeader(Header);
    WriteHeader(Header);
    bool Completed = true;
    int64_t BytesDone = 0;
    Session_.BeginProgress();
    try {
      for (TSelectedTable& Entry : SelectedTables_) {
        if (!Entry.Table->Published()) continue;
        TVXLTableManager& M = static_cast<TVXLTableManager&>(TableManagers_->FindOrAdd(*Entry.Table));
        Entry.Offset = File.GetPosition();
        Completed = M.SaveUpdates(File, BytesDone, Compression, Total);
        Entry.Size = File.GetPosition() - Entry.Offset;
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
    WriteHeader(Header);
    // The file complete, synced and in place before any record leaves the
    // logs.
    Store->EndWriteFile();
    Written = true;
  } catch (...) {
    if (!Written) {
      try {
        Store->CancelWriteFile();
      } catch (...) {
      }
    }
    throw;
  }
  for (TVXLTableManager* M : Managers) M->ClearPublishedUpdates();
  Commit(true, false);
  return true;
}

// ------------------------------------------------------------ load updates

bool TVXLLocalDatabaseManager::LoadUpdates(const std::string& UpdateName, const std::string& StoreName,
                                           const std::vector<std::string>& Tables, bool IgnoreMissing) {
  const std::string Text = FormatVXLMessage("LOAD UPDATES FOR DATABASE %s", {Database_.Name()});
  Session_.CheckPrivilege(Database_, ptMaintain, Text);
  CheckNoTransaction(Text);
  Open(ltShared);
  TVXLFinally CloseDatabase{[this] { Close(false); }};
  // Closed after the transaction ended (committed or rolled back).
  std::vector<TVXLTableManager*> Managers;
  TVXLFinally CloseManagers{[&Managers] {
    for (TVXLTableManager* M : Managers) M->Close(false);
  }};
  StartTransaction(Tables);
  // A failure or a stop rolls back at once: nothing of the load stays.
  TVXLFinally EndTransaction{[this] {
    if (InTransaction()) Rollback();
  }};
  TVXLStoreManager* Store = Session_.OpenStoreForTransfer(StoreName, false, true);
  TVXLFinally CloseStore{[this, &Store] { Session_.CloseStore(Store); }};
  auto* Local = dynamic_cast<TVXLLocalStoreManager*>(Store);
  if (!Local) RaiseLoadUpdatesError("The store is not a local store");
  const int64_t FileSize = Store->BeginReadFile(TrimmedFileName(UpdateName) + Session_.Settings().GetUpdateExtension());
  TVXLFinally EndRead{[&Store] { Store->EndReadFile(); }};
  TVXLStream& File = *Local->GetFileStream();

  const char* HeaderError = "Error reading the header from the update file";
  TVXLBytes Bytes;
  if (!ReadHeaderAt0(File, FileSize, Bytes)) RaiseLoadUpdatesError(HeaderError);
  const int64_t HeaderLength = static_cast<int64_t>(Bytes.size());
  TVXLHeaderReader H(Bytes);
  int32_t Compression = 0;
  if (!ReadHeaderLead(H, Session_.Settings().GetSignatureDigest().Digest(), Compression))
    RaiseLoadUpdatesError("Invalid update file header signature");
  const int32_t TableCount = H.Int32();
  // An entry takes at least 20 bytes.
  if (!H.Ok || Compression < 0 || Compression > 9 || TableCount < 0 ||
      static_cast<size_t>(TableCount) > H.Remaining() / 20)
    RaiseLoadUpdatesError(HeaderError);

  CatalogManager_->BeginRead();
  TVXLFinally EndCatalogRead{[this] { CatalogManager_->EndRead(); }};
  SelectTables(Tables);
  int64_t Total = 0;
  for (int32_t I = 0; I < TableCount; ++I) {
    const std::string Name = H.String();
    const int64_t Offset = H.Int64();
    const int64_t Size = H.Int64();
    if (!H.Ok || Size < 0 || Offset < 0 || (Size > 0 && (Offset < HeaderLength + 4 ||
                                                         Offset > FileSize || Size > FileSize - Offset)))
      RaiseLoadUpdatesError(HeaderError);
    for (TSelectedTable& Entry : SelectedTables_)
      if (SameText(Entry.Table->GetName(), Name)) {
        Entry.Offset = Offset;
        Entry.Size = Size;
        Total += Size;
      }
  }
  bool Completed = true;
  int64_t BytesDone = 0;
  Session_.BeginProgress();
  try {
    for (TSelectedTable& Entry : SelectedTables_) {
      if (Entry.Size == 0) continue;
      Managers.push_back(&GetTableManager(*Entry.Table, false));
      File.Seek(Entry.Offset, SeekFromStart);
      Completed =
          Managers.back()->LoadUpdates(File, BytesDone, Total, Entry.Size, Compression, IgnoreMissing);
      if (!Completed) break;
    }
  } catch (...) {
    Session_.EndProgress();
    throw;
  }
  Session_.EndProgress();
  if (!Completed) return false;
  Commit(true, false);
  return true;
}

}  // namespace vxl
