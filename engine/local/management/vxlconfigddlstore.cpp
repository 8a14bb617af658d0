// Configuration definition steps of a local session for jobs, stores, text
// filters, word generators and migrators; running a job; choosing the
// stores the file tables list; copying, renaming and deleting store files.
//
// The steps follow those of databases, users and roles (vxlconfigddl.cpp):
// Begin checks and begins the configuration update, End saves, Cancel
// undoes; a drop is one step.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>

#include "foundation/vxldatetime.h"
#include "foundation/vxlerror.h"
#include "foundation/vxllogmgr.h"
#include "foundation/vxlstring.h"
#include "local/execution/vxllocaleval.h"
#include "local/management/vxlconfiglist.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "local/management/vxllocalstoremgr.h"
#include "model/vxljob.h"
#include "model/vxlstore.h"
#include "model/vxltextfilter.h"

namespace vxl {

namespace {

// Upper limit for one read and write of a file copy between two stores, in bytes.
constexpr int32_t CopyChunkSize = 65536;

// Runs before BeginUpdate in the shared steps below, so a refusal leaves no update open. It always
// asks for an administrator, unlike altering one's own user account.
void CheckStep(TVXLLocalSessionManager& S, const std::string& Text) {
  S.CheckLoggedIn(Text);
  S.CheckAdministrator(Text);
  S.CheckConfigNotReadOnly(Text);
}

// CancelUpdate, or a re-read after a bracket that a failed save ended.
void UndoUpdate(TVXLLocalSessionManager& S) {
  // Which way applies depends on where the step failed: a check that raised before the save leaves
  // the update open, while a save that raised may have closed it.
  TVXLConfigManager& Config = S.ConfigManager();
  if (Config.IsUpdating()) {
    Config.CancelUpdate();
    return;
  }
  Config.BeginRead();
  Config.EndRead();
}

// First half of a CREATE: makes the item, names it and lets Init fill in what its kind needs, such
// as a number. The item stays outside List, and the update open, until EndCreate or CancelCreate.
// Format holds one %s for the name.
template <typename T, typename F>
T* BeginCreate(TVXLLocalSessionManager& S, TVXLConfigObjects& List, const char* Format, const std::string& Name,
               F&& Init) {
  CheckStep(S, FormatVXLMessage(Format, {Name}));
  S.ConfigManager().BeginUpdate();
  T* Item = nullptr;
  try {
    Item = static_cast<T*>(List.CreateItem());
    Item->SetName(Name);
    Init(*Item);
    S.ReportCreateStatus(ssStarting, *Item);
  } catch (...) {
    // The item is not in the list yet, so it is freed here. It is null if CreateItem failed.
    delete Item;
    S.ConfigManager().CancelUpdate();
    throw;
  }
  return Item;
}

// Adds the item and saves. If the save fails the item is taken out again but not deleted, since
// CancelCreate still needs it for its report and frees it afterwards.
void EndCreate(TVXLLocalSessionManager& S, TVXLConfigObjects& List, TVXLConfigObject* Item) {
  List.Add(Item);
  try {
    S.ConfigManager().EndUpdate();
  } catch (...) {
    TakeOut(List, Item);
    throw;
  }
  S.ReportCreateStatus(ssCompleted, *Item);
}

void CancelCreate(TVXLLocalSessionManager& S, TVXLConfigObjects& List, TVXLConfigObject* Item) {
  if (!Item) return;
  S.ReportCreateStatus(ssFailed, *Item);
  // Membership decides ownership: the list keeps what it holds, and an item outside it is deleted.
  // A null item means BeginCreate failed and has already closed its update.
  if (!IsMember(List, Item)) delete Item;
  UndoUpdate(S);
}

// First half of an ALTER. The caller gets the live item of the list and changes it directly, so
// undoing rests on the configuration update that stays open. System items are not refused here.
template <typename T>
T* BeginAlter(TVXLLocalSessionManager& S, TVXLConfigObjects& List, const char* Format, const std::string& Name) {
  CheckStep(S, FormatVXLMessage(Format, {Name}));
  S.ConfigManager().BeginUpdate();
  T* Item = nullptr;
  try {
    Item = static_cast<T*>(List.FindByName(Name, true));
    S.ReportAlterStatus(ssStarting, *Item);
  } catch (...) {
    S.ConfigManager().CancelUpdate();
    throw;
  }
  return Item;
}

void EndAlter(TVXLLocalSessionManager& S, TVXLConfigObject* Item) {
  // Completed is reported only after the save has succeeded. If the save raises, the report is
  // skipped and CancelAlter reports the failure.
  S.ConfigManager().EndUpdate();
  S.ReportAlterStatus(ssCompleted, *Item);
}

void CancelAlter(TVXLLocalSessionManager& S, TVXLConfigObject* Item) {
  if (Item) S.ReportAlterStatus(ssFailed, *Item);
  UndoUpdate(S);
}

// AlwaysNotSystem: a system item cannot be dropped even by the System user.
template <typename F>
void DropItem(TVXLLocalSessionManager& S, TVXLConfigObjects& List, const char* Format, const std::string& Name,
              bool AlwaysNotSystem, F&& Extra) {
  CheckStep(S, FormatVXLMessage(Format, {Name}));
  // The whole drop is one bracket. Until the starting status is out, a failure only cancels the
  // update; after it, a failed status is reported too.
  S.ConfigManager().BeginUpdate();
  TVXLConfigObject* Item = nullptr;
  try {
    Item = List.FindByName(Name, true);
    S.ReportDropStatus(ssStarting, *Item);
  } catch (...) {
    S.ConfigManager().CancelUpdate();
    throw;
  }
  try {
    // Jobs and stores pass false, so the System user may drop their system items; text filters,
    // word generators and migrators pass true.
    if (AlwaysNotSystem || !S.IsSystemUser()) Item->CheckNotSystem();
    Item->CheckNotReferenced();
    // Extra holds the work special to the kind, such as the in-use check or deleting a store's
    // files. It runs while the item is still in the list, and raising from it stops the drop
    // before Remove.
    Extra(*Item);
    List.Remove(Item);
    S.ConfigManager().EndUpdate();
    S.ReportDropStatus(ssCompleted, *Item);
  } catch (...) {
    // The status comes before the possible delete, because the report takes the item by reference.
    S.ReportDropStatus(ssFailed, *Item);
    if (Item->IsStateBitSet(3)) {
      delete Item;
      Item = nullptr;
    }
    UndoUpdate(S);
    throw;
  }
  delete Item;
}

// The exclusive lock of a job or store taken and released at once: 300
// while any session (this one included) runs the job or has the store open.
void CheckNotInUse(TVXLLocalSessionManager& S, TVXLConfigObject& Object) {
  // Locks held by this session are found through the object itself; the request below is for those
  // of other sessions.
  if (Object.HeldLocks != 0) Object.RaiseLockError(ltExclusive);
  if (S.ConfigLockManager().Lock(Object, ltExclusive)) S.ConfigLockManager().Unlock(Object, ltExclusive);
}

// A path made absolute with its existing part resolved (links followed).
std::filesystem::path Resolved(const std::string& Path) {
  std::error_code Ec;
  std::filesystem::path P = std::filesystem::absolute(std::filesystem::path(TrimText(Path)), Ec);
  // Resolves links in the part that exists and normalises the rest, so a folder not yet made can
  // be compared as well. If that fails, the path is only normalised by its text.
  std::filesystem::path R = std::filesystem::weakly_canonical(P, Ec);
  if (Ec) R = P.lexically_normal();
  // A closing slash would give the path an empty last element, and "/data/a/" would then differ
  // from "/data/a" in the comparison by name. The root keeps its single slash.
  std::string Text = R.string();
  while (Text.size() > 1 && Text.back() == '/') Text.pop_back();
  return std::filesystem::path(Text);
}

// Inner is Outer or lies inside it: one of Inner's folders up to the root
// is Outer (the same device and inode when Outer exists, else the same
// resolved name).
bool LiesIn(const std::filesystem::path& Inner, const std::filesystem::path& Outer) {
  struct stat SO {};
  const bool OuterExists = ::stat(Outer.c_str(), &SO) == 0;
  // Climbs one folder at a time. For Inner /data/s/x and Outer /data/s the second step matches.
  // Whole folders are compared, not leading text, so /data/s2 does not lie in /data/s.
  for (std::filesystem::path P = Inner;; P = P.parent_path()) {
    struct stat SP {};
    // Identity on disk counts when both folders exist; otherwise the names decide. An Inner not
    // yet made is thus compared by name until the climb reaches a folder that exists.
    if (OuterExists && ::stat(P.c_str(), &SP) == 0) {
      if (SP.st_dev == SO.st_dev && SP.st_ino == SO.st_ino) return true;
    } else if (P == Outer) {
      return true;
    }
    // The root is its own parent, so this ends the climb there; the test for empty does so for a
    // path without a root.
    if (P == P.parent_path() || P.empty()) return false;
  }
}

// Tests both directions, since a folder inside the other is as much a clash as one around it.
// Equal folders satisfy the first test already.
bool FoldersOverlap(const std::string& A, const std::string& B) {
  const std::filesystem::path PA = Resolved(A), PB = Resolved(B);
  return LiesIn(PA, PB) || LiesIn(PB, PA);
}

// Builds one message for the different owners. With an owner the text reads "path (owner)"; the
// configuration folder has none and shows the path alone.
[[noreturn]] void RaiseFolderInUse(const std::string& What, const std::string& Path, const std::string& Owner) {
  RaiseVXLError(AlreadyExistsErrorCode, "The %s %s already exists",
                {What, Owner.empty() ? Path : Path + " (" + Owner + ")"});
}

// Closes a store opened for one command, in every case.
class TStoreOpen {
 public:
  TStoreOpen(TVXLLocalSessionManager& S, TVXLStoreManager* M) : S_(S), M_(M) {}
  // Also runs while another exception is unwinding, where an exception leaving the destructor
  // would end the program.
  ~TStoreOpen() {
    try {
      if (M_) S_.CloseStore(M_);
    } catch (...) {
      // Close logged it; the command's own outcome stands.
    }
  }
  // A copy would close the same store a second time.
  TStoreOpen(const TStoreOpen&) = delete;
  TStoreOpen& operator=(const TStoreOpen&) = delete;
  TVXLStoreManager& operator*() const { return *M_; }
  TVXLStoreManager* operator->() const { return M_; }

 private:
  TVXLLocalSessionManager& S_;
  TVXLStoreManager* M_;
};

// The lookup is asked to raise for an unknown name, which is why the result is dereferenced
// without a test.
TVXLStore& StoreOf(TVXLLocalSessionManager& S, const std::string& Name) {
  return *static_cast<TVXLStore*>(S.Configuration().Stores().FindByName(Name, true));
}

// Setting becomes StoreName, the store that the file table Table lists: it
// must be a store the current user can see.
void SetListedStore(TVXLLocalSessionManager& S, std::string& Setting, const std::string& StoreName,
                    const char* Table, const char* What) {
  TVXLConfigManager& Config = S.ConfigManager();
  // The store is looked up inside a read bracket, which is closed on both ways out. The setting is
  // assigned only afterwards, so an unknown or hidden store leaves the previous choice standing.
  Config.BeginRead();
  try {
    S.Configuration().Stores().FindByNameForUser(StoreName, S.CurrentUser(), true);
  } catch (...) {
    Config.EndRead();
    throw;
  }
  Config.EndRead();
  // Only the name is kept, not a pointer to the store. The file table is then marked as changed,
  // since it now lists another store.
  Setting = StoreName;
  S.ConfigTablesChanged(Table);
  S.ReportSetStatus(What);
}

}  // namespace

// ------------------------------------------------------------ folders

void TVXLLocalSessionManager::CheckStoreFolderFree(const TVXLStore& Store) {
  // Only a local store has a folder to compare. It may neither contain nor lie inside the
  // configuration folder or the folder of a database on disk. Other stores are not compared, so
  // two stores can share a folder.
  if (Store.StoreType() != srLocal) return;
  const std::string ConfigFolder = Settings_->GetConfigPath();
  // A blank configuration path is skipped, as there is no folder to protect; made absolute, it
  // would not stand for one.
  if (!TrimText(ConfigFolder).empty() && FoldersOverlap(Store.Path(), ConfigFolder))
    RaiseFolderInUse("configuration folder", ConfigFolder, std::string());
  TVXLDatabaseContainers& List = Configuration_->Databases();
  for (int32_t I = 0; I < List.Count(); ++I) {
    TVXLDatabaseContainer* Database = List.GetItem(I);
    // In-memory and system databases are left out of the comparison.
    if (Database->InMemory() || Database->System()) continue;
    if (FoldersOverlap(Store.Path(), Database->Path()))
      RaiseFolderInUse("database folder", Database->Path(), Database->Name());
  }
}

// The counterpart of CheckStoreFolderFree, called when a database is created or altered. Together
// they keep the rule from both sides: a store at /data would expose a database at /data/db as
// files of the store, so either order of creation is refused.
void TVXLLocalSessionManager::CheckFolderNotInStore(const TVXLDatabaseContainer& Definition) {
  if (Definition.InMemory()) return;
  TVXLStores& List = Configuration_->Stores();
  for (int32_t I = 0; I < List.Count(); ++I) {
    TVXLStore* Store = List.GetItem(I);
    if (Store->StoreType() == srLocal && FoldersOverlap(Store->Path(), Definition.Path()))
      RaiseFolderInUse("store folder", Store->Path(), Store->Name());
  }
}

// ------------------------------------------------------------ jobs

TVXLJob* TVXLLocalSessionManager::BeginCreateJob(const std::string& Name) {
  // The job number is drawn inside the open update, before the starting status is reported.
  return BeginCreate<TVXLJob>(*this, Configuration_->Jobs(), "CREATE JOB %s", Name,
                              [&](TVXLJob& Job) { Job.SetJobNumber(Configuration_->NextJobNumber()); });
}

void TVXLLocalSessionManager::EndCreateJob(TVXLJob* Job) { EndCreate(*this, Configuration_->Jobs(), Job); }

void TVXLLocalSessionManager::CancelCreateJob(TVXLJob* Job) { CancelCreate(*this, Configuration_->Jobs(), Job); }

TVXLJob* TVXLLocalSessionManager::BeginAlterJob(const std::string& Name) {
  return BeginAlter<TVXLJob>(*this, Configuration_->Jobs(), "ALTER JOB %s", Name);
}

void TVXLLocalSessionManager::EndAlterJob(TVXLJob* Job) {
  // Comes before the save, so a job that is running leaves the update open for CancelAlterJob to
  // undo.
  CheckNotInUse(*this, *Job);
  EndAlter(*this, Job);
}

void TVXLLocalSessionManager::CancelAlterJob(TVXLJob* Job) { CancelAlter(*this, Job); }

void TVXLLocalSessionManager::DropJob(const std::string& Name) {
  // A running job holds its exclusive lock, so the check stops the drop before the job leaves the
  // list.
  DropItem(*this, Configuration_->Jobs(), "DROP JOB %s", Name, false,
           [&](TVXLConfigObject& Job) { CheckNotInUse(*this, Job); });
}

void TVXLLocalSessionManager::ExecuteJob(const std::string& Name) {
  const std::string Text = FormatVXLMessage("EXECUTE JOB %s", {Name});
  CheckLoggedIn(Text);
  CheckAdministrator(Text);
  TVXLJob* Job = nullptr;
  bool Locked = false;
  ConfigManager_->BeginRead();
  try {
    // The lookup does not raise for an unknown name: the method then closes the read and returns
    // without running or logging anything.
    Job = static_cast<TVXLJob*>(Configuration_->Jobs().FindByName(Name, false));
    if (Job) {
      // The body is prepared before the lock is taken, so a job that does not compile never gets
      // locked. If the lock is refused, the handler undoes the preparation.
      Job->Body().Prepare();
      try {
        // A job this session runs already holds its lock.
        if (Job->HeldLocks & LockTypeBit(ltExclusive)) Job->RaiseLockError(ltExclusive);
        Locked = ConfigLockManager_->Lock(*Job, ltExclusive);
      } catch (...) {
        Job->Uncompile();
        throw;
      }
    }
  } catch (...) {
    ConfigManager_->EndRead();
    throw;
  }
  // The read ends before the job runs, so the configuration is not held for the length of the job.
  // From here the lock on the job stands in for it.
  ConfigManager_->EndRead();
  if (!Job) return;

  // Name and description are copied now, because Job may point to another object after the
  // configuration is read again.
  const std::string JobName = Job->Name();
  const std::string Description = FormatVXLMessage("Job: %s Description: %s", {JobName, Job->Description()});
  // A failure is kept instead of thrown on, so that the last run, the compiled body and the lock
  // are still dealt with before it reaches the caller.
  std::exception_ptr Failure;
  try {
    LogEvent(lcInformation, rcJobExecutionStart, 0, Description);
    {
      // The swap lives in its own block and so has ended before the end event is logged.
      TVXLContextSwap Swap(*Evaluator_, *EvaluatorContext_);
      EvaluatorContext_->SetDatabaseManager(ConfigurationDatabase_);
      // Cleared so that an abort of an earlier run does not carry over into this one.
      EvaluatorContext_->Aborted = false;
      if (TVXLExprToken* Root = Job->Body().Root()) {
        // Frees the expression tree when the block is left, also by an exception. It is declared
        // after the swap and therefore goes first, while the swapped context is still in place.
        struct TFree {
          TVXLLocalEvaluator& E;
          TVXLExprToken* Root;
          ~TFree() {
            try {
              E.FreeTree(Root);
            } catch (...) {
            }
          }
        } Free{*Evaluator_, Root};
        Evaluator_->PrepareTreeIfAssigned(Root);
        Evaluator_->ExecuteRoutineBody(Root);
      }
    }
    LogEvent(lcInformation, rcJobExecutionEnd, 0, Description);
  } catch (const EVXLAbortException&) {
    // An abort is passed on like a failure but is not logged as one.
    Failure = std::current_exception();
  } catch (const std::exception& E) {
    LogException(E, rcExecuteJob);
    Failure = std::current_exception();
  }
  // Every attempt counts as a run, so a failing job waits for its next
  // turn like any other. The job is found by name again: the one locked
  // cannot have been dropped, but the configuration may have been re-read.
  std::exception_ptr SaveFailure;
  try {
    // A short update of its own records the run. Should the job have vanished from the list, the
    // update closes without a change.
    ConfigManager_->BeginUpdate();
    try {
      if (auto* Current = static_cast<TVXLJob*>(Configuration_->Jobs().FindByName(JobName, false)))
        Current->SetLastRun(CurrentTimeStamp(false));
      ConfigManager_->EndUpdate();
    } catch (...) {
      if (ConfigManager_->IsUpdating()) ConfigManager_->CancelUpdate();
      throw;
    }
  } catch (...) {
    SaveFailure = std::current_exception();
  }
  // The update may have replaced the objects in the list. The body and the lock are released on
  // the current one; the old pointer serves only if the name is no longer found.
  if (auto* Current = static_cast<TVXLJob*>(Configuration_->Jobs().FindByName(JobName, false))) Job = Current;
  Job->Uncompile();
  if (Locked) {
    try {
      ConfigLockManager_->Unlock(*Job, ltExclusive);
    } catch (...) {
      // An unlock error is kept only when nothing failed earlier, so it does not hide the first
      // cause.
      if (!Failure && !SaveFailure) SaveFailure = std::current_exception();
    }
  }
  // The job's own failure goes first; an error in saving the run shows only when the job itself
  // succeeded.
  if (Failure) std::rethrow_exception(Failure);
  if (SaveFailure) std::rethrow_exception(SaveFailure);
}

// ------------------------------------------------------------ stores

TVXLStore* TVXLLocalSessionManager::BeginCreateStore(const std::string& Name) {
  return BeginCreate<TVXLStore>(*this, Configuration_->Stores(), "CREATE STORE %s", Name, [&](TVXLStore& Store) {
    Store.SetStoreNumber(Configuration_->NextStoreNumber());
    // Runs while the store is still outside the list, so the default privileges are saved together
    // with it.
    Store.GrantDefaultPrivileges();
  });
}

void TVXLLocalSessionManager::EndCreateStore(TVXLStore* Store) {
  // Checked before the store is added, so after a refusal it is still outside the list and
  // CancelCreateStore deletes it.
  CheckStoreFolderFree(*Store);
  EndCreate(*this, Configuration_->Stores(), Store);
}

void TVXLLocalSessionManager::CancelCreateStore(TVXLStore* Store) {
  CancelCreate(*this, Configuration_->Stores(), Store);
}

TVXLStore* TVXLLocalSessionManager::BeginAlterStore(const std::string& Name) {
  return BeginAlter<TVXLStore>(*this, Configuration_->Stores(), "ALTER STORE %s", Name);
}

void TVXLLocalSessionManager::EndAlterStore(TVXLStore* Store) {
  // Both tests precede the save. The folder is tested again because an ALTER may have changed the
  // path; the second test refuses a store that is open.
  CheckStoreFolderFree(*Store);
  CheckNotInUse(*this, *Store);
  EndAlter(*this, Store);
}

void TVXLLocalSessionManager::CancelAlterStore(TVXLStore* Store) { CancelAlter(*this, Store); }

void TVXLLocalSessionManager::DropStore(const std::string& Name, bool KeepContents) {
  DropItem(*this, Configuration_->Stores(), "DROP STORE %s", Name, false, [&](TVXLConfigObject& Object) {
    auto& Store = static_cast<TVXLStore&>(Object);
    CheckNotInUse(*this, Store);
    // Only a local store has contents to drop. The manager is removed after that, because it is
    // what deletes the files; for other kinds only the manager goes.
    if (Store.StoreType() == srLocal) {
      if (auto* Local = dynamic_cast<TVXLLocalStoreManager*>(&GetStoreManager(Store))) Local->Drop(KeepContents);
    }
    RemoveStoreManager(Store);
  });
}

void TVXLLocalSessionManager::SetBackupsStore(const std::string& StoreName) {
  // The choice belongs to the session: no configuration update is opened and no administrator is
  // asked for, only sight of the store. The same holds for the two setters below.
  SetListedStore(*this, BackupsStoreName_, StoreName, "Backups", "backups store");
}

void TVXLLocalSessionManager::SetUpdatesStore(const std::string& StoreName) {
  SetListedStore(*this, UpdatesStoreName_, StoreName, "Updates", "updates store");
}

void TVXLLocalSessionManager::SetFilesStore(const std::string& StoreName) {
  SetListedStore(*this, FilesStoreName_, StoreName, "Files", "files store");
}

// ------------------------------------------------------------ files

void TVXLLocalSessionManager::CopyFile(const std::string& FromStore, const std::string& FromFile,
                                       const std::string& ToFile, const std::string& ToStore) {
  // Opened first and closed by its destructor, so the early return and each error below release
  // it. The target is closed before the source.
  TStoreOpen Source(*this, OpenStore(FromStore, ltShared, false));
  const std::string Text = FormatVXLMessage("COPY FILE %s TO %s", {FromFile, ToFile});
  TVXLStore& SourceStore = StoreOf(*this, FromStore);
  // A blank target store, or the source's own name, means a copy within one store. Its manager
  // does that itself, and the only privilege asked for here is Create on that store.
  if (TrimText(ToStore).empty() || SameText(TrimText(ToStore), TrimText(FromStore))) {
    CheckPrivilege(SourceStore, ptCreate, Text);
    Source->CopyFile(FromFile, ToFile);
    return;
  }
  TStoreOpen Target(*this, OpenStore(ToStore, ltShared, false));
  TVXLStore& TargetStore = StoreOf(*this, ToStore);
  CheckPrivilege(TargetStore, ptCreate, Text);
  // The source is read for the copy: reading a store needs Select on it.
  CheckPrivilege(SourceStore, ptSelect, Text);
  TVXLStoreManager::CheckFileName(FromFile);
  TVXLStoreManager::CheckFileName(ToFile);
  // Two stores over one folder: the same file on disk.
  auto* LocalSource = dynamic_cast<TVXLLocalStoreManager*>(&*Source);
  auto* LocalTarget = dynamic_cast<TVXLLocalStoreManager*>(&*Target);
  // Paths can be compared only when both managers serve folders on this machine.
  if (LocalSource && LocalTarget && LocalSource->ServedStoreType() == srLocal &&
      LocalTarget->ServedStoreType() == srLocal) {
    std::error_code Ec;
    // True for the same file under two names, links included. A target that does not exist yet
    // gives false with an error code instead of an exception, so a new file passes.
    if (std::filesystem::equivalent(LocalSource->GetFolder() + FromFile, LocalTarget->GetFolder() + ToFile, Ec))
      RaiseStoreFileError(TargetStore, FormatVXLMessage("The file %s cannot be copied onto itself", {FromFile}));
  }
  ReportCopyFileStatus(ssStarting, SourceStore, FromFile);
  try {
    BeginProgress();
    try {
      TVXLMemoryStream Buffer;
      Buffer.SetSize(CopyChunkSize);
      Buffer.Clear();
      const int64_t Size = Source->BeginReadFile(FromFile);
      try {
        // Reading begins before writing, and the handlers close them in reverse: the write is
        // cancelled first, then the read. Errors of the cancelling are swallowed so that the first
        // one is thrown on.
        Target->BeginWriteFile(ToFile);
        try {
          for (int64_t Done = 0; Done < Size;) {
            Buffer.Clear();
            const int32_t Wanted = static_cast<int32_t>(std::min<int64_t>(CopyChunkSize, Size - Done));
            const int32_t Read = Source->ReadFile(Buffer, Wanted);
            // A read may return less than was wanted, and the loop goes on from there. Nothing at
            // all before Size is reached must raise, or the loop would never end.
            if (Read <= 0) RaiseFileReadError(SourceStore, FromFile);
            Done += Read;
            // Percentage rounded to the nearest whole: of 100000 bytes, the first 65536 give 66
            // and the remaining 34464 give 100. Size is above zero inside the loop, so the
            // division is defined.
            const bool Continue =
                UpdateProgress(static_cast<int32_t>(std::llround(static_cast<double>(Done) * 100.0 / double(Size))));
            // Reading filled the buffer and moved its position; the write has to start from the
            // front again.
            Buffer.SetPosition(0);
            if (Target->WriteFile(Buffer, Read) != Read) RaiseFileWriteError(TargetStore, ToFile);
            // A stop is honoured after the block is written, even the last one. Raising takes the
            // same way out as an error, so the target write is cancelled.
            if (!Continue) RaiseStoreFileError(TargetStore, "The copy was stopped");
          }
          // Stands inside the try so that a failure to finish the file also cancels the write.
          Target->EndWriteFile();
        } catch (...) {
          try {
            Target->CancelWriteFile();
          } catch (...) {
          }
          throw;
        }
        Source->EndReadFile();
      } catch (...) {
        try {
          Source->CancelReadFile();
        } catch (...) {
        }
        throw;
      }
    } catch (...) {
      try {
        // Progress is ended on failure as well, before the failed status is reported.
        EndProgress();
      } catch (...) {
      }
      throw;
    }
    EndProgress();
  } catch (...) {
    ReportCopyFileStatus(ssFailed, SourceStore, FromFile);
    throw;
  }
  ReportCopyFileStatus(ssCompleted, SourceStore, FromFile);
}

void TVXLLocalSessionManager::RenameFile(const std::string& StoreName, const std::string& FromFile,
                                         const std::string& ToFile) {
  TStoreOpen Store(*this, OpenStore(StoreName, ltShared, false));
  TVXLStore& Definition = StoreOf(*this, StoreName);
  // Needs Alter on the store, not Create. The check comes before the starting status, so a refusal
  // is not reported as a failed rename, while the open store is still closed by its guard.
  CheckPrivilege(Definition, ptAlter, FormatVXLMessage("RENAME FILE %s TO %s", {FromFile, ToFile}));
  ReportRenameFileStatus(ssStarting, Definition, FromFile);
  try {
    Store->RenameFile(FromFile, ToFile);
  } catch (...) {
    ReportRenameFileStatus(ssFailed, Definition, FromFile);
    throw;
  }
  ReportRenameFileStatus(ssCompleted, Definition, FromFile);
}

void TVXLLocalSessionManager::DeleteFile(const std::string& StoreName, const std::string& FileName) {
  TStoreOpen Store(*this, OpenStore(StoreName, ltShared, false));
  TVXLStore& Definition = StoreOf(*this, StoreName);
  // Deleting a file asks for Drop on the store. The definition is looked up by name once the store
  // is open.
  CheckPrivilege(Definition, ptDrop, FormatVXLMessage("DELETE FILE %s", {FileName}));
  ReportDeleteFileStatus(ssStarting, Definition, FileName);
  try {
    Store->DeleteFile(FileName);
  } catch (...) {
    ReportDeleteFileStatus(ssFailed, Definition, FileName);
    throw;
  }
  ReportDeleteFileStatus(ssCompleted, Definition, FileName);
}

// ------------------------------------------------------------ module objects

TVXLTextFilter* TVXLLocalSessionManager::BeginCreateTextFilter(const std::string& Name) {
  // Text filters need nothing beyond a name at this point, hence the empty step; the same goes for
  // word generators and migrators below.
  return BeginCreate<TVXLTextFilter>(*this, Configuration_->TextFilters(), "CREATE TEXT FILTER %s", Name,
                                     [](TVXLTextFilter&) {});
}

void TVXLLocalSessionManager::EndCreateTextFilter(TVXLTextFilter* Filter) {
  EndCreate(*this, Configuration_->TextFilters(), Filter);
}

void TVXLLocalSessionManager::CancelCreateTextFilter(TVXLTextFilter* Filter) {
  CancelCreate(*this, Configuration_->TextFilters(), Filter);
}

TVXLTextFilter* TVXLLocalSessionManager::BeginAlterTextFilter(const std::string& Name) {
  return BeginAlter<TVXLTextFilter>(*this, Configuration_->TextFilters(), "ALTER TEXT FILTER %s", Name);
}

// No in-use test here, unlike jobs and stores: the change is saved at once.
void TVXLLocalSessionManager::EndAlterTextFilter(TVXLTextFilter* Filter) { EndAlter(*this, Filter); }

void TVXLLocalSessionManager::CancelAlterTextFilter(TVXLTextFilter* Filter) { CancelAlter(*this, Filter); }

void TVXLLocalSessionManager::DropTextFilter(const std::string& Name) {
  // With true, a system text filter is refused even to the System user. There is no extra work, so
  // the drop consists of the reference check, the removal and the save.
  DropItem(*this, Configuration_->TextFilters(), "DROP TEXT FILTER %s", Name, true, [](TVXLConfigObject&) {});
}

TVXLWordGenerator* TVXLLocalSessionManager::BeginCreateWordGenerator(const std::string& Name) {
  return BeginCreate<TVXLWordGenerator>(*this, Configuration_->WordGenerators(), "CREATE WORD GENERATOR %s", Name,
                                        [](TVXLWordGenerator&) {});
}

void TVXLLocalSessionManager::EndCreateWordGenerator(TVXLWordGenerator* Generator) {
  EndCreate(*this, Configuration_->WordGenerators(), Generator);
}

void TVXLLocalSessionManager::CancelCreateWordGenerator(TVXLWordGenerator* Generator) {
  CancelCreate(*this, Configuration_->WordGenerators(), Generator);
}

TVXLWordGenerator* TVXLLocalSessionManager::BeginAlterWordGenerator(const std::string& Name) {
  return BeginAlter<TVXLWordGenerator>(*this, Configuration_->WordGenerators(), "ALTER WORD GENERATOR %s", Name);
}

void TVXLLocalSessionManager::EndAlterWordGenerator(TVXLWordGenerator* Generator) { EndAlter(*this, Generator); }

void TVXLLocalSessionManager::CancelAlterWordGenerator(TVXLWordGenerator* Generator) {
  CancelAlter(*this, Generator);
}

void TVXLLocalSessionManager::DropWordGenerator(const std::string& Name) {
  // System word generators are protected from the System user as well.
  DropItem(*this, Configuration_->WordGenerators(), "DROP WORD GENERATOR %s", Name, true, [](TVXLConfigObject&) {});
}

TVXLMigrator* TVXLLocalSessionManager::BeginCreateMigrator(const std::string& Name) {
  return BeginCreate<TVXLMigrator>(*this, Configuration_->Migrators(), "CREATE MIGRATOR %s", Name,
                                   [](TVXLMigrator&) {});
}

void TVXLLocalSessionManager::EndCreateMigrator(TVXLMigrator* Migrator) {
  EndCreate(*this, Configuration_->Migrators(), Migrator);
}

void TVXLLocalSessionManager::CancelCreateMigrator(TVXLMigrator* Migrator) {
  CancelCreate(*this, Configuration_->Migrators(), Migrator);
}

TVXLMigrator* TVXLLocalSessionManager::BeginAlterMigrator(const std::string& Name) {
  return BeginAlter<TVXLMigrator>(*this, Configuration_->Migrators(), "ALTER MIGRATOR %s", Name);
}

void TVXLLocalSessionManager::EndAlterMigrator(TVXLMigrator* Migrator) { EndAlter(*this, Migrator); }

void TVXLLocalSessionManager::CancelAlterMigrator(TVXLMigrator* Migrator) { CancelAlter(*this, Migrator); }

void TVXLLocalSessionManager::DropMigrator(const std::string& Name) {
  // As with the other two kinds above, a system migrator cannot be dropped, whoever asks.
  DropItem(*this, Configuration_->Migrators(), "DROP MIGRATOR %s", Name, true, [](TVXLConfigObject&) {});
}

}  // namespace vxl
