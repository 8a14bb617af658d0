// Configuration definition steps of a local session: CREATE, ALTER and
// DROP of databases, users and roles, role grants, and privileges on
// databases and stores.
#include <sys/stat.h>

#include <filesystem>

#include "foundation/vxlerror.h"
#include "foundation/vxlstring.h"
#include "local/management/vxlconfiglist.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "model/vxlschema.h"
#include "model/vxlstore.h"
#include "model/vxluser.h"

namespace vxl {

namespace {

// One folder: the same device and inode when both exist; otherwise the
// same absolute path, letter case included (another case is another
// folder on this system).
bool SameFolder(const std::string& A, const std::string& B) {
  // An empty path counts as missing without asking the system. Since stat follows symbolic links,
  // a link and the folder it points to give the same device and inode, so they compare as one
  // folder.
  struct stat SA {}, SB {};
  const bool HasA = !A.empty() && ::stat(A.c_str(), &SA) == 0;
  const bool HasB = !B.empty() && ::stat(B.c_str(), &SB) == 0;
  if (HasA && HasB) return SA.st_dev == SB.st_dev && SA.st_ino == SB.st_ino;
  // A folder that exists cannot be one that does not, which leaves the comparison by name below
  // for the case where stat finds neither.
  if (HasA != HasB) return false;
  std::error_code Ignored;
  const auto Normal = [&](const std::string& P) {
    return std::filesystem::absolute(std::filesystem::path(P), Ignored).lexically_normal().string();
  };
  // Normalising resolves dot segments but keeps a closing slash, so the loops strip it:
  // "/data/x/../a/" becomes "/data/a/" and then "/data/a". The size test leaves the root "/" as it
  // is.
  std::string NA = Normal(A), NB = Normal(B);
  while (NA.size() > 1 && NA.back() == '/') NA.pop_back();
  while (NB.size() > 1 && NB.back() == '/') NB.pop_back();
  return NA == NB;
}

}  // namespace

// ------------------------------------------------------------ common

void TVXLLocalSessionManager::CheckConfigStep(const std::string& OperationText, bool AdministratorOnly) {
  // The steps below run these checks before BeginUpdate, so a refused statement has no update to
  // cancel. OperationText is the statement as the checks are told it.
  CheckLoggedIn(OperationText);
  if (AdministratorOnly) CheckAdministrator(OperationText);
  CheckConfigNotReadOnly(OperationText);
}

// Brings the configuration back after a failed step, whether or not the update is still open. An
// open update is cancelled; when a failed EndUpdate has already closed it, an empty read bracket
// takes its place, because CancelUpdate belongs to an open update.
void TVXLLocalSessionManager::CancelConfigUpdate() {
  if (ConfigManager_->IsUpdating()) {
    ConfigManager_->CancelUpdate();
    return;
  }
  ConfigManager_->BeginRead();
  ConfigManager_->EndRead();
}

// Raises when the folder of Definition is taken by a store or by another database on disk. Stores
// are tested for overlap in either direction, databases only for being the same folder, so /data/a
// and /data/a/b can be two databases, but a store at /data/a rules out a database at /data/a/b.
void TVXLLocalSessionManager::CheckFolderNotInUse(const TVXLDatabaseContainer& Definition) {
  if (Definition.InMemory()) return;
  CheckFolderNotInStore(Definition);
  TVXLDatabaseContainers& List = Configuration_->Databases();
  for (int32_t I = 0; I < List.Count(); ++I) {
    TVXLDatabaseContainer* Other = List.GetItem(I);
    // The copy edited by ALTER DATABASE is not in the list itself, so the pointer test does not
    // recognise its original; the comparison by name does. Without it an unchanged path would
    // clash with itself.
    if (Other == &Definition || Other->InMemory() || Other->System() || SameText(Other->Name(), Definition.Name()))
      continue;
    if (SameFolder(Other->Path(), Definition.Path()))
      RaiseVXLError(AlreadyExistsErrorCode, "The %s %s already exists",
                    {"database folder", Definition.Path() + " (" + Other->Name() + ")"});
  }
}

// ------------------------------------------------------------ databases

TVXLDatabaseContainer* TVXLLocalSessionManager::BeginCreateDatabase(const std::string& Name) {
  // Opens the update and hands back a definition that is not yet in the list. On success the
  // update stays open for EndCreateDatabase or CancelCreateDatabase to close; on failure this
  // method closes it itself.
  CheckConfigStep(FormatVXLMessage("CREATE DATABASE %s", {Name}));
  ConfigManager_->BeginUpdate();
  TVXLDatabaseContainer* Definition = nullptr;
  try {
    Definition = static_cast<TVXLDatabaseContainer*>(Configuration_->Databases().CreatePrivilegedItem(CurrentUser_));
    Definition->SetName(Name);
    Definition->GrantDefaultPrivileges();
    ReportCreateStatus(ssStarting, *Definition);
  } catch (...) {
    // The definition has not been added to the list, so nothing else would free it. Deleting null
    // is harmless when CreatePrivilegedItem itself failed.
    delete Definition;
    ConfigManager_->CancelUpdate();
    throw;
  }
  return Definition;
}

void TVXLLocalSessionManager::EndCreateDatabase(TVXLDatabaseContainer* Definition) {
  TVXLDatabaseContainers& List = Configuration_->Databases();
  // Added before the checks because EndUpdate saves the configuration with the new entry in it.
  // CheckFolderNotInUse skips the entry by its pointer.
  List.Add(Definition);
  try {
    CheckFolderNotInUse(*Definition);
    ConfigManager_->EndUpdate();
  } catch (...) {
    // Taking the definition out again is what lets CancelCreateDatabase see that it is no member
    // and delete it. The update may still be open here; that method deals with both cases.
    TakeOut(List, Definition);
    throw;
  }
  ReportCreateStatus(ssCompleted, *Definition);
}

void TVXLLocalSessionManager::CancelCreateDatabase(TVXLDatabaseContainer* Definition) {
  // Null means BeginCreateDatabase failed, and it has already cancelled its own update.
  if (!Definition) return;
  ReportCreateStatus(ssFailed, *Definition);
  // A definition that is in the list belongs to the list; only one outside it is freed here. The
  // status is reported first, since the report takes the object by reference.
  if (!IsMember(Configuration_->Databases(), Definition)) delete Definition;
  CancelConfigUpdate();
}

// Opens the update and returns the live definition, not a copy. The changes are meant for a
// separate EditedCopy, which EndAlterDatabase compares with this object to learn what has to be
// done on disk.
TVXLDatabaseContainer* TVXLLocalSessionManager::BeginAlterDatabase(const std::string& Name) {
  CheckConfigStep(FormatVXLMessage("ALTER DATABASE %s", {Name}));
  ConfigManager_->BeginUpdate();
  TVXLDatabaseContainer* Definition = nullptr;
  try {
    Definition = static_cast<TVXLDatabaseContainer*>(Configuration_->Databases().FindByName(Name, true));
    Definition->CheckNotSystem();
    ReportAlterStatus(ssStarting, *Definition);
  } catch (...) {
    ConfigManager_->CancelUpdate();
    throw;
  }
  return Definition;
}

// Copies the catalog and table files to the place EditedCopy names and applies a changed
// encryption setting there. The old manager must be open, since its catalog supplies the table
// names. Source files are only read, so the old folder stays complete when a step fails.
void TVXLLocalSessionManager::MoveDatabase(TVXLDatabaseContainer& Definition, TVXLDatabaseContainer& EditedCopy) {
  TVXLLocalDatabaseManager& Old = GetDatabaseManager(Definition);
  TVXLFileManager& OldFiles = Old.FileManager();
  TVXLFileManager& NewFiles = EngineManager_.GetDatabaseFileManager(EditedCopy, Settings_->GetLargeFileSupport());
  // The copied catalog is still in the old form, so the target must open it with the old
  // encryption setting. The wanted one is kept aside and applied once the files are in place.
  const bool WantEncrypted = EditedCopy.EncryptedCatalog();
  EditedCopy.SetEncryptedCatalog(Definition.EncryptedCatalog());
  auto Target = std::make_unique<TVXLLocalDatabaseManager>(EditedCopy, NewFiles, *this);
  const std::string From = Old.GetDatabaseFolder();
  const std::string To = Target->GetDatabaseFolder();
  const std::string CatalogFile = Settings_->GetCatalogName() + Settings_->GetCatalogExtension();
  // An existing catalog at the target means another database lives there. This is tested before
  // anything is written, so the cleanup below never deletes that database's files.
  if (NewFiles.FileExists(To + CatalogFile, false))
    RaiseVXLError(AlreadyExistsErrorCode, "The %s %s already exists", {"catalog", To + CatalogFile});

  // The catalog and every table's files, each copied whole; what was made
  // goes again when a copy fails.
  std::vector<std::string> Names{CatalogFile};
  // Four possible files for each table plus the catalog: three tables give 13 names. Not every
  // table has all four, so names without a file are skipped in the copy loop.
  TVXLSchema& Schema = *Old.Catalog().DefaultSchema();
  for (int32_t I = 0; I < Schema.BaseTables().Count(); ++I)
    for (const std::string& Ext : {Settings_->GetTableExtension(), Settings_->GetTableIndexExtension(),
                                   Settings_->GetTableBlobExtension(), Settings_->GetTablePublishExtension()})
      Names.push_back(Schema.BaseTables().GetItem(I)->Name() + Ext);
  std::vector<std::string> Made;
  const bool MadeFolder = !NewFiles.DirectoryExists(To);
  try {
    if (MadeFolder) NewFiles.ForceDirectories(To);
    TVXLBytes Buffer;
    for (const std::string& Name : Names) {
      if (!OldFiles.FileExists(From + Name, false)) continue;
      std::unique_ptr<TVXLFileStream> Source = OldFiles.OpenFile(From + Name, false, true, false);
      // Recorded before CreateFile, so that a file left by a create or copy that fails halfway is
      // also removed.
      Made.push_back(To + Name);
      std::unique_ptr<TVXLFileStream> Dest = NewFiles.CreateFile(To + Name, false, false, false);
      const int64_t Size = Source->GetSize();
      Source->SetPosition(0);
      Dest->SetPosition(0);
      for (int64_t Done = 0; Done < Size;) {
        // The last block is the remainder: 150000 bytes go as 65536, 65536 and 18928. An empty
        // file skips the loop but has still been created at the target.
        const int32_t Count = static_cast<int32_t>(std::min<int64_t>(Size - Done, 65536));
        Buffer.resize(static_cast<size_t>(Count));
        // A short read or write counts as a failure, because a partly copied file must not pass
        // for a whole one.
        if (Source->Read(Buffer, 0, Count) != Count || Dest->Write(Buffer, 0, Count) != Count)
          NewFiles.RaiseError("Cannot copy the file " + From + Name);
        Done += Count;
      }
      Dest->Flush();
    }
    // The copied catalog opens as it was written, then takes the new
    // encryption setting.
    Target->Open(ltExclusive);
    try {
      // Only a changed setting needs a catalog update. The setting is switched inside the update,
      // and the catalog is marked modified by hand because its contents did not change; InitHeader
      // then runs before EndUpdate writes.
      if (WantEncrypted != Definition.EncryptedCatalog()) {
        Target->CatalogManager().BeginUpdate();
        try {
          EditedCopy.SetEncryptedCatalog(WantEncrypted);
          Target->Catalog().SetModified(true);
          Target->CatalogManager().InitHeader();
          Target->CatalogManager().EndUpdate();
        } catch (...) {
          Target->CatalogManager().CancelUpdate();
          throw;
        }
      }
    } catch (...) {
      Target->Close(true);
      throw;
    }
    Target->Close(true);
  } catch (...) {
    // The caller's copy gets its wanted setting back on failure too, since it was changed only for
    // opening the target.
    EditedCopy.SetEncryptedCatalog(WantEncrypted);
    // The target manager works on the files about to be deleted, so it goes first.
    Target.reset();
    for (const std::string& Name : Made) {
      try {
        if (NewFiles.FileExists(Name, false)) NewFiles.DeleteFile(Name);
      } catch (...) {
      }
    }
    try {
      // The lock file is not among the copied names, so it needs its own removal. Errors during
      // the cleanup are swallowed to let the original one reach the caller.
      const std::string Lock = To + Settings_->GetCatalogName() + Settings_->GetLockExtension();
      if (NewFiles.FileExists(Lock, false)) NewFiles.DeleteFile(Lock);
    } catch (...) {
    }
    throw;
  }
  EditedCopy.SetEncryptedCatalog(WantEncrypted);
}

void TVXLLocalSessionManager::EndAlterDatabase(TVXLDatabaseContainer* Definition,
                                               TVXLDatabaseContainer*& EditedCopy) {
  TVXLLocalDatabaseManager& Manager = GetDatabaseManager(*Definition);
  // Carries the edited settings into the live definition, which keeps its address for those who
  // hold it. The list position is saved and put back, as Assign may bring the copy's own. It reads
  // EditedCopy, so it must not run after that is deleted.
  const auto TakeSettings = [&] {
    const int32_t Position = Definition->Index();
    Definition->Assign(*EditedCopy);
    Definition->SetIndex(Position);
  };
  // Tested before the definition or a file is touched, so a refused folder leaves only the open
  // update to cancel.
  CheckFolderNotInUse(*EditedCopy);
  bool Moved = false;
  // Without a folder there is no catalog to re-encrypt and no file to move, and the settings are
  // simply taken over in the else branch.
  if (Manager.FileManager().DirectoryExists(Manager.GetDatabaseFolder())) {
    Manager.Open(ltExclusive);
    try {
      // Work in place when both are in memory, or both on disk in the same folder: a path changed
      // from /data/a to /data/a/ moves nothing. A change between memory and disk goes to
      // MoveDatabase.
      if (Definition->InMemory() == EditedCopy->InMemory() &&
          (Definition->InMemory() || SameFolder(Definition->Path(), EditedCopy->Path()))) {
        if (Definition->EncryptedCatalog() == EditedCopy->EncryptedCatalog()) {
          TakeSettings();
        } else {
          TVXLCatalogManager& Catalog = Manager.CatalogManager();
          Catalog.BeginUpdate();
          try {
            // The catalog is written again at EndUpdate, so the new encryption setting has to be
            // in the definition before that.
            TakeSettings();
            Manager.Catalog().SetModified(true);
            Catalog.InitHeader();
            Catalog.EndUpdate();
          } catch (...) {
            Catalog.CancelUpdate();
            throw;
          }
        }
      } else {
        MoveDatabase(*Definition, *EditedCopy);
        // Only after the move, because MoveDatabase reads the old place and the old encryption
        // setting from Definition.
        TakeSettings();
        Moved = true;
      }
    } catch (...) {
      Manager.Close(false);
      throw;
    }
    Manager.Close(false);
  } else {
    TakeSettings();
  }
  // EditedCopy is a reference to the caller's pointer. Clearing it means that CancelAlterDatabase,
  // called after a failing EndUpdate, does not delete the copy twice.
  delete EditedCopy;
  EditedCopy = nullptr;
  // The manager's files lie in the old folder.
  if (Moved && Manager.OpenCount() == 0) RemoveDatabaseManager(*Definition);
  ConfigManager_->EndUpdate();
  ReportAlterStatus(ssCompleted, *Definition);
}

void TVXLLocalSessionManager::CancelAlterDatabase(TVXLDatabaseContainer* Definition,
                                                  TVXLDatabaseContainer*& EditedCopy) {
  // The copy is freed here in every case, while Definition stays with its list. Definition is null
  // when there is nothing to report on.
  delete EditedCopy;
  EditedCopy = nullptr;
  if (Definition) ReportAlterStatus(ssFailed, *Definition);
  CancelConfigUpdate();
}

void TVXLLocalSessionManager::DropDatabase(const std::string& Name, bool KeepContents) {
  CheckConfigStep(FormatVXLMessage("DROP DATABASE %s", {Name}));
  ConfigManager_->BeginUpdate();
  TVXLDatabaseContainer* Definition = nullptr;
  try {
    Definition = static_cast<TVXLDatabaseContainer*>(Configuration_->Databases().FindByName(Name, true));
    ReportDropStatus(ssStarting, *Definition);
  } catch (...) {
    ConfigManager_->CancelUpdate();
    throw;
  }
  // From here a starting status has been reported, so each failure is answered with a failed one.
  // The lookup above has its own handler because there is no object to report on when it fails.
  try {
    if (!IsSystemUser()) Definition->CheckNotSystem();
    // The contents go before the definition: if Drop raises, the entry is still in the list.
    GetDatabaseManager(*Definition).Drop(KeepContents);
    RemoveDatabaseManager(*Definition);
    Configuration_->Databases().Remove(Definition);
    ConfigManager_->EndUpdate();
    ReportDropStatus(ssCompleted, *Definition);
  } catch (...) {
    // The report takes the definition by reference, so it precedes the branch that may delete the
    // object.
    ReportDropStatus(ssFailed, *Definition);
    if (Definition->IsStateBitSet(3)) {
      delete Definition;
      Definition = nullptr;
    }
    CancelConfigUpdate();
    throw;
  }
  // Remove has taken the definition out of the list, which leaves this method to free it, after
  // the completed status has used it.
  delete Definition;
}

// ------------------------------------------------------------ users and roles

TVXLUser* TVXLLocalSessionManager::BeginCreateUser(const std::string& Name) {
  CheckConfigStep(FormatVXLMessage("CREATE USER %s", {Name}));
  ConfigManager_->BeginUpdate();
  TVXLUser* User = nullptr;
  try {
    User = static_cast<TVXLUser*>(Configuration_->GetUsers()->CreateItem());
    User->SetName(Name);
    // The number is drawn inside the update.
    User->SetUserNumber(Configuration_->NextUserNumber());
    ReportCreateStatus(ssStarting, *User);
  } catch (...) {
    delete User;
    ConfigManager_->CancelUpdate();
    throw;
  }
  return User;
}

void TVXLLocalSessionManager::EndCreateUser(TVXLUser* User) {
  TVXLUsers& Users = *Configuration_->GetUsers();
  Users.Add(User);
  try {
    // A new user is given the public role as part of the same update, so both are saved or neither
    // is.
    User->GrantRole(CurrentUser_, Configuration_->GetPublicRole());
    ConfigManager_->EndUpdate();
  } catch (...) {
    TakeOut(Users, User);
    // The user was already added when the save failed, so the authorizations are rebuilt from
    // lists that no longer hold it.
    Configuration_->RebuildAuthorizations();
    throw;
  }
  ReportCreateStatus(ssCompleted, *User);
}

void TVXLLocalSessionManager::CancelCreateUser(TVXLUser* User) {
  if (!User) return;
  ReportCreateStatus(ssFailed, *User);
  if (!IsMember(*Configuration_->GetUsers(), User)) delete User;
  CancelConfigUpdate();
}

TVXLUser* TVXLLocalSessionManager::BeginAlterUser(const std::string& Name) {
  const std::string Text = FormatVXLMessage("ALTER USER %s", {Name});
  // Users may alter their own account without being an administrator; for another name the
  // administrator check applies. The name is trimmed first, so blanks around one's own name make
  // no difference.
  CheckConfigStep(Text, !(CurrentUser_ && SameText(TrimText(Name), CurrentUser_->Name())));
  ConfigManager_->BeginUpdate();
  TVXLUser* User = nullptr;
  try {
    User = Configuration_->GetUsers()->FindUser(Name, true);
    User->CheckNotSystem();
    ReportAlterStatus(ssStarting, *User);
  } catch (...) {
    ConfigManager_->CancelUpdate();
    throw;
  }
  return User;
}

void TVXLLocalSessionManager::EndAlterUser(TVXLUser* User) {
  // Takes the exclusive lock and lets it go at once, as a test that nobody else holds the user.
  // The session's own user is left out, because its login holds a lock. This precedes EndUpdate so
  // that a refusal can still be cancelled.
  if (User != CurrentUser_ && ConfigLockManager_->Lock(*User, ltExclusive))
    ConfigLockManager_->Unlock(*User, ltExclusive);
  ConfigManager_->EndUpdate();
  ReportAlterStatus(ssCompleted, *User);
}

void TVXLLocalSessionManager::CancelAlterUser(TVXLUser* User) {
  if (User) ReportAlterStatus(ssFailed, *User);
  CancelConfigUpdate();
}

// Removes the traces of a user or role from the database definitions and then from the catalogs on
// disk. Roles and users share the revoking; only a user can be a creator, hence the cast, which
// gives null for a role.
void TVXLLocalSessionManager::DropAuthorizationFromDatabases(TVXLAuthorization& Authorization) {
  auto* User = dynamic_cast<TVXLUser*>(&Authorization);
  TVXLDatabaseContainers& List = Configuration_->Databases();
  const std::string CatalogFile = Settings_->GetCatalogName() + Settings_->GetCatalogExtension();
  for (int32_t I = 0; I < List.Count(); ++I) {
    TVXLDatabaseContainer* Definition = List.GetItem(I);
    // The definition's own privileges are cleared for system and temporary databases too; the test
    // below excludes these only from the work on their catalogs.
    Definition->RevokeAll(&Authorization);
    if (User) Definition->CreatorDropped(User);
    if (Definition->System() || Definition->Temporary()) continue;
    // A database never made on disk holds no grants; opening it would make
    // its folder.
    TVXLLocalDatabaseManager& Manager = GetDatabaseManager(*Definition);
    const std::string Folder = Manager.GetDatabaseFolder();
    if (!Manager.FileManager().DirectoryExists(Folder) || !Manager.FileManager().FileExists(Folder + CatalogFile, false))
      continue;
    Manager.DropAuthorizationPrivileges(Authorization);
  }
}

// Does for stores what the method above does for database definitions. Store privileges are held
// in the configuration alone, so no store is opened.
void TVXLLocalSessionManager::DropAuthorizationFromStores(TVXLAuthorization& Authorization) {
  auto* User = dynamic_cast<TVXLUser*>(&Authorization);
  TVXLStores& List = Configuration_->Stores();
  for (int32_t I = 0; I < List.Count(); ++I) {
    auto* Store = static_cast<TVXLPrivilegedConfigObject*>(List.Item(I));
    Store->RevokeAll(&Authorization);
    if (User) Store->CreatorDropped(User);
  }
}

void TVXLLocalSessionManager::RevokeRoleFromUsers(TVXLRole& Role) {
  TVXLUsers& Users = *Configuration_->GetUsers();
  for (int32_t I = 0; I < Users.Count(); ++I) Users.GetItem(I)->RevokeRole(&Role);
}

void TVXLLocalSessionManager::DropUser(const std::string& Name) {
  CheckConfigStep(FormatVXLMessage("DROP USER %s", {Name}));
  ConfigManager_->BeginUpdate();
  TVXLUser* User = nullptr;
  try {
    User = Configuration_->GetUsers()->FindUser(Name, true);
    ReportDropStatus(ssStarting, *User);
  } catch (...) {
    ConfigManager_->CancelUpdate();
    throw;
  }
  // Fetched after the lookup and used for the removal at the end. The references are checked
  // before the first grant is revoked.
  TVXLUsers& Users = *Configuration_->GetUsers();
  try {
    if (!IsSystemUser()) User->CheckNotSystem();
    User->CheckNotReferenced();
    // The session's own login holds the user too.
    if (User == CurrentUser_ || User == GetPushedUser()) User->RaiseLockError(ltExclusive);
    // Locked tells whether this call really took a lock; only then is there one to release. It is
    // held while grants are revoked, and let go while the user object still exists.
    const bool Locked = ConfigLockManager_->Lock(*User, ltExclusive);
    try {
      // The scope object covers both cleanup calls and ends with this block, before the lock is
      // released, also when one of them raises.
      TVXLSystemUserScope AsSystem(*this);
      DropAuthorizationFromDatabases(*User);
      DropAuthorizationFromStores(*User);
    } catch (...) {
      if (Locked) ConfigLockManager_->Unlock(*User, ltExclusive);
      throw;
    }
    if (Locked) ConfigLockManager_->Unlock(*User, ltExclusive);
    Users.Remove(User);
    ConfigManager_->EndUpdate();
    ReportDropStatus(ssCompleted, *User);
  } catch (...) {
    ReportDropStatus(ssFailed, *User);
    if (User->IsStateBitSet(3)) {
      delete User;
      User = nullptr;
    }
    CancelConfigUpdate();
    throw;
  }
  delete User;
}

TVXLRole* TVXLLocalSessionManager::BeginCreateRole(const std::string& Name) {
  CheckConfigStep(FormatVXLMessage("CREATE ROLE %s", {Name}));
  ConfigManager_->BeginUpdate();
  TVXLRole* Role = nullptr;
  try {
    Role = static_cast<TVXLRole*>(Configuration_->GetRoles()->CreateItem());
    Role->SetName(Name);
    ReportCreateStatus(ssStarting, *Role);
  } catch (...) {
    delete Role;
    ConfigManager_->CancelUpdate();
    throw;
  }
  return Role;
}

void TVXLLocalSessionManager::EndCreateRole(TVXLRole* Role) {
  TVXLRoles& Roles = *Configuration_->GetRoles();
  // The role is added before the save so that it is written with the rest. After a failed save the
  // handler takes it out again, which leaves CancelCreateRole to delete it.
  Roles.Add(Role);
  try {
    ConfigManager_->EndUpdate();
  } catch (...) {
    TakeOut(Roles, Role);
    Configuration_->RebuildAuthorizations();
    throw;
  }
  ReportCreateStatus(ssCompleted, *Role);
}

void TVXLLocalSessionManager::CancelCreateRole(TVXLRole* Role) {
  if (!Role) return;
  ReportCreateStatus(ssFailed, *Role);
  if (!IsMember(*Configuration_->GetRoles(), Role)) delete Role;
  CancelConfigUpdate();
}

TVXLRole* TVXLLocalSessionManager::BeginAlterRole(const std::string& Name) {
  CheckConfigStep(FormatVXLMessage("ALTER ROLE %s", {Name}));
  ConfigManager_->BeginUpdate();
  TVXLRole* Role = nullptr;
  try {
    // The returned role is the live object from the list, unlike a database's edited copy, so a
    // cancel relies on the configuration update to undo the changes.
    Role = Configuration_->GetRoles()->FindRole(Name, true);
    Role->CheckNotSystem();
    ReportAlterStatus(ssStarting, *Role);
  } catch (...) {
    ConfigManager_->CancelUpdate();
    throw;
  }
  return Role;
}

void TVXLLocalSessionManager::EndAlterRole(TVXLRole* Role) {
  ConfigManager_->EndUpdate();
  ReportAlterStatus(ssCompleted, *Role);
}

void TVXLLocalSessionManager::CancelAlterRole(TVXLRole* Role) {
  if (Role) ReportAlterStatus(ssFailed, *Role);
  CancelConfigUpdate();
}

void TVXLLocalSessionManager::DropRole(const std::string& Name) {
  CheckConfigStep(FormatVXLMessage("DROP ROLE %s", {Name}));
  ConfigManager_->BeginUpdate();
  TVXLRole* Role = nullptr;
  try {
    Role = Configuration_->GetRoles()->FindRole(Name, true);
    ReportDropStatus(ssStarting, *Role);
  } catch (...) {
    ConfigManager_->CancelUpdate();
    throw;
  }
  try {
    if (!IsSystemUser()) Role->CheckNotSystem();
    Role->CheckNotReferenced();
    {
      TVXLSystemUserScope AsSystem(*this);
      // Users lose the role first, then its privileges go from databases and stores. All of it
      // comes before Remove, while the role object is still in its list.
      RevokeRoleFromUsers(*Role);
      DropAuthorizationFromDatabases(*Role);
      DropAuthorizationFromStores(*Role);
    }
    Configuration_->GetRoles()->Remove(Role);
    ConfigManager_->EndUpdate();
    ReportDropStatus(ssCompleted, *Role);
  } catch (...) {
    ReportDropStatus(ssFailed, *Role);
    if (Role->IsStateBitSet(3)) {
      delete Role;
      Role = nullptr;
    }
    CancelConfigUpdate();
    throw;
  }
  delete Role;
}

// ------------------------------------------------------------ grants

namespace {

// Shared by GrantRoles and RevokeRoles, which differ only in the flag. Both lookups and the system
// check come before the starting status, so a wrong name or a protected user raises without a
// status being reported.
void ChangeRole(TVXLLocalSessionManager& S, const std::string& UserName, const std::string& RoleName, bool GrantIt) {
  const std::string Text = GrantIt ? FormatVXLMessage("GRANT %s TO %s", {RoleName, UserName})
                                   : FormatVXLMessage("REVOKE %s FROM %s", {RoleName, UserName});
  S.CheckLoggedIn(Text);
  S.CheckAdministrator(Text);
  S.CheckConfigNotReadOnly(Text);
  TVXLConfigManager& Config = S.ConfigManager();
  Config.BeginUpdate();
  TVXLUser* User = nullptr;
  TVXLRole* Role = nullptr;
  try {
    User = S.Configuration().GetUsers()->FindUser(UserName, true);
    if (!S.IsSystemUser()) User->CheckNotSystem();
    Role = S.Configuration().GetRoles()->FindRole(RoleName, true);
    if (GrantIt)
      S.ReportGrantRoleStatus(ssStarting, *User, *Role);
    else
      S.ReportRevokeRoleStatus(ssStarting, *User, *Role);
  } catch (...) {
    Config.CancelUpdate();
    throw;
  }
  try {
    if (GrantIt)
      User->GrantRole(S.GetCurrentUser(), Role);
    else
      User->RevokeRole(Role);
    Config.EndUpdate();
  } catch (...) {
    if (GrantIt)
      S.ReportGrantRoleStatus(ssFailed, *User, *Role);
    else
      S.ReportRevokeRoleStatus(ssFailed, *User, *Role);
    if (Config.IsUpdating()) Config.CancelUpdate();
    throw;
  }
  if (GrantIt)
    S.ReportGrantRoleStatus(ssCompleted, *User, *Role);
  else
    S.ReportRevokeRoleStatus(ssCompleted, *User, *Role);
}

// Shared by GrantPrivileges and RevokePrivileges. The privilege name goes into the statement text
// and the status reports alike, and the update is saved only after ApplyPrivilegeChange has
// returned.
void ChangeConfigPrivileges(TVXLLocalSessionManager& S, const std::string& Grantee, const std::string& ObjectName,
                            uint8_t ObjectKind, int32_t Privilege, bool GrantIt) {
  const std::string Word = GetPrivilegeName(Privilege);
  const std::string Text = GrantIt ? FormatVXLMessage("GRANT %s ON %s TO %s", {Word, ObjectName, Grantee})
                                   : FormatVXLMessage("REVOKE %s ON %s FROM %s", {Word, ObjectName, Grantee});
  S.CheckLoggedIn(Text);
  S.CheckAdministrator(Text);
  S.CheckConfigNotReadOnly(Text);
  const auto Report = [&](int32_t Stage, TVXLConfigObject& Object) {
    if (GrantIt)
      S.ReportGrantPrivilegeStatus(Stage, Object, Word);
    else
      S.ReportRevokePrivilegeStatus(Stage, Object, Word);
  };
  TVXLConfigManager& Config = S.ConfigManager();
  Config.BeginUpdate();
  TVXLAuthorization* Authorization = nullptr;
  TVXLPrivilegedConfigObject* Object = nullptr;
  try {
    // The grantee may be a user or a role; both are found in the one list of authorizations.
    Authorization = static_cast<TVXLAuthorization*>(S.Configuration().GetAuthorizations()->FindByName(Grantee, true));
    // A kind other than database or store raises here. Object would otherwise still be null when
    // the starting report dereferences it.
    if (ObjectKind == TVXLLocalSessionManager::okDatabase)
      Object = static_cast<TVXLPrivilegedConfigObject*>(S.Configuration().Databases().FindByName(ObjectName, true));
    else if (ObjectKind == TVXLLocalSessionManager::okStore)
      Object = static_cast<TVXLPrivilegedConfigObject*>(S.Configuration().Stores().FindByName(ObjectName, true));
    else
      RaiseVXLError(NotFoundErrorCode, "The %s %s does not exist", {"object", ObjectName});
    Report(ssStarting, *Object);
  } catch (...) {
    Config.CancelUpdate();
    throw;
  }
  try {
    if (!S.IsSystemUser()) Object->CheckNotSystem();
    ApplyPrivilegeChange(S, *Object, *Authorization, Privilege, GrantIt);
    Config.EndUpdate();
  } catch (...) {
    Report(ssFailed, *Object);
    if (Config.IsUpdating()) Config.CancelUpdate();
    throw;
  }
  Report(ssCompleted, *Object);
}

}  // namespace

void TVXLLocalSessionManager::GrantRoles(const std::string& UserName, const std::string& RoleName) {
  ChangeRole(*this, UserName, RoleName, true);
}

void TVXLLocalSessionManager::RevokeRoles(const std::string& UserName, const std::string& RoleName) {
  ChangeRole(*this, UserName, RoleName, false);
}

void TVXLLocalSessionManager::GrantPrivileges(const std::string& Grantee, const std::string& ObjectName,
                                              uint8_t ObjectKind, int32_t Privilege) {
  ChangeConfigPrivileges(*this, Grantee, ObjectName, ObjectKind, Privilege, true);
}

void TVXLLocalSessionManager::RevokePrivileges(const std::string& Grantee, const std::string& ObjectName,
                                               uint8_t ObjectKind, int32_t Privilege) {
  ChangeConfigPrivileges(*this, Grantee, ObjectName, ObjectKind, Privilege, false);
}

}  // namespace vxl
