// The session's database maintenance steps: BACKUP, RESTORE, PUBLISH,
// UNPUBLISH, SAVE UPDATES and LOAD UPDATES of a database of the
// configuration.
#include "foundation/vxlerror.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "model/vxldatabase.h"

namespace vxl {

namespace {

using TReporter = void (TVXLLocalSessionManager::*)(int32_t, const TVXLConfigObject&);

// The frame every maintenance step shares (see the header).
template <typename F>
bool RunMaintenance(TVXLLocalSessionManager& S, const std::string& Format, const std::string& Name,
                    bool NeedsWritableConfig, TReporter Report, F&& Step) {
  // Names the operation in the errors of the checks below: the format "BACKUP DATABASE %s" with
  // the name Sales gives "BACKUP DATABASE Sales".
  const std::string Text = FormatVXLMessage(Format, {Name});
  // These checks and the lookup run before the first report, so a refused call or a failed lookup
  // raises without any status message.
  S.CheckLoggedIn(Text);
  if (NeedsWritableConfig) S.CheckConfigNotReadOnly(Text);
  TVXLDatabaseContainer* Definition = nullptr;
  S.ConfigManager().BeginRead();
  try {
    // The result is dereferenced below without a null test, so this relies on the second argument,
    // true, to make an unknown name raise. Login passes false and tests for null itself.
    Definition = static_cast<TVXLDatabaseContainer*>(S.Configuration().Databases().FindByName(Name, true));
  } catch (...) {
    // The bracket must be closed on this path too, or it would stay open after the error has left.
    S.ConfigManager().EndRead();
    throw;
  }
  // Held for the whole step, the read bracket would stall every other
  // session's configuration change for as long as a backup runs.
  S.ConfigManager().EndRead();
  (S.*Report)(ssStarting, *Definition);
  bool Result = false;
  try {
    // Placed inside the try so that a refused system database is reported as failed, closing the
    // "starting" message already sent.
    Definition->CheckNotSystem();
    // A step can fail in two ways. If it returns false, the failed status is reported and false
    // goes back to the caller; if it raises, the same status is reported and the exception travels
    // on.
    Result = Step(S.GetDatabaseManager(*Definition));
  } catch (...) {
    (S.*Report)(ssFailed, *Definition);
    // Rethrown unchanged, so the caller sees the step's own error code and message.
    throw;
  }
  (S.*Report)(Result ? ssCompleted : ssFailed, *Definition);
  return Result;
}

}  // namespace

bool TVXLLocalSessionManager::BackupDatabase(const std::string& Name, const std::string& BackupName,
                                             const std::string& StoreName, const std::vector<std::string>& Tables,
                                             const std::string& Description, int32_t Compression, bool IncludeCatalog) {
  // The lambda captures the parameters by reference, which holds because RunMaintenance calls it
  // before returning and does not keep it. The false says that a backup may run while the
  // configuration is read-only.
  return RunMaintenance(*this, "BACKUP DATABASE %s", Name, false, &TVXLLocalSessionManager::ReportBackupStatus,
                        [&](TVXLLocalDatabaseManager& D) {
                          return D.Backup(BackupName, StoreName, Tables, Description, Compression, IncludeCatalog);
                        });
}

bool TVXLLocalSessionManager::RestoreDatabase(const std::string& Name, const std::string& BackupName,
                                              const std::string& StoreName, const std::vector<std::string>& Tables,
                                              bool RestoreCatalog) {
  // The writable check is skipped here as well, whatever RestoreCatalog says; that flag only
  // travels on to the database manager.
  return RunMaintenance(*this, "RESTORE DATABASE %s", Name, false, &TVXLLocalSessionManager::ReportRestoreStatus,
                        [&](TVXLLocalDatabaseManager& D) {
                          return D.Restore(BackupName, StoreName, Tables, RestoreCatalog);
                        });
}

bool TVXLLocalSessionManager::PublishDatabase(const std::string& Name, const std::vector<std::string>& Tables) {
  // Passes true, so a read-only configuration refuses the call with error 403 before the database
  // is even looked up.
  return RunMaintenance(*this, "PUBLISH DATABASE %s", Name, true, &TVXLLocalSessionManager::ReportPublishStatus,
                        [&](TVXLLocalDatabaseManager& D) { return D.Publish(Tables); });
}

bool TVXLLocalSessionManager::UnpublishDatabase(const std::string& Name, const std::vector<std::string>& Tables) {
  // Needs a writable configuration for the same reason as PublishDatabase: both steps go through
  // the check that the other four skip.
  return RunMaintenance(*this, "UNPUBLISH DATABASE %s", Name, true, &TVXLLocalSessionManager::ReportUnpublishStatus,
                        [&](TVXLLocalDatabaseManager& D) { return D.Unpublish(Tables); });
}

bool TVXLLocalSessionManager::SaveUpdates(const std::string& Name, const std::string& UpdateName,
                                          const std::string& StoreName, const std::vector<std::string>& Tables,
                                          const std::string& Description, int32_t Compression) {
  // The name formatted into the text is that of the database; UpdateName and StoreName reach only
  // the step, so neither appears in the status messages made here.
  return RunMaintenance(*this, "SAVE UPDATES TO DATABASE %s", Name, false,
                        &TVXLLocalSessionManager::ReportSaveUpdatesStatus, [&](TVXLLocalDatabaseManager& D) {
                          return D.SaveUpdates(UpdateName, StoreName, Tables, Description, Compression);
                        });
}

bool TVXLLocalSessionManager::LoadUpdates(const std::string& Name, const std::string& UpdateName,
                                          const std::string& StoreName, const std::vector<std::string>& Tables,
                                          bool IgnoreMissing) {
  // IgnoreMissing is handed through untouched; a step that returns false for whatever cause is
  // still reported as failed.
  return RunMaintenance(*this, "LOAD UPDATES FOR DATABASE %s", Name, false,
                        &TVXLLocalSessionManager::ReportLoadUpdatesStatus, [&](TVXLLocalDatabaseManager& D) {
                          return D.LoadUpdates(UpdateName, StoreName, Tables, IgnoreMissing);
                        });
}

}  // namespace vxl
