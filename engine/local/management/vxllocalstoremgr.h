// The local store manager: one store (a folder of files) opened by one
// session.
//
// Every name reaches the folder only after the base class's plain-name check
// (600), and every file is reached as the folder followed by that name. A
// name that is a link or a folder in the store is refused (600) before the
// file layer opens it, so no operation follows a link out of the folder or
// works inside a subfolder; listings skip both.
//
// Writing never destroys the old file before the new one is whole:
// BeginWriteFile writes to a temporary file of a reserved name ("~vxlnew-"
// followed by a unique part), EndWriteFile syncs it and only then moves it
// over the old file (the old one is parked as "~vxlold-<name>" during the
// move and deleted after it; a file that someone has open is not replaced),
// then syncs the folder. CancelWriteFile deletes only the temporary file.
// Opening the store puts a parked old file back when the move was cut
// before the new file took its place. Names with the reserved prefix "~vxl"
// are left out of listings and refused by every operation.
//
// Locks: the store object's lock in the configuration lock file, shared
// while a session has it open, exclusive for Drop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/vxlfilemgr.h"
#include "foundation/vxllockable.h"
#include "model/vxlstore.h"
#include "model/vxlstoremgr.h"

namespace vxl {

class TVXLLocalSessionManager;

// The prefix of the store's own working files.
inline constexpr const char* StoreWorkPrefix = "~vxl";

class TVXLLocalStoreManager : public TVXLStoreManager {
 public:
  // Store and Session must outlive the manager; FileManager is the
  // session's operating-system file manager (or a test's).
  TVXLLocalStoreManager(TVXLStore& Store, TVXLFileManager& FileManager, TVXLLocalSessionManager& Session);
  ~TVXLLocalStoreManager() override;

  // Takes LockType on the store object (ltNone: nothing), creates the
  // folder and opens; each Open is matched by one Close.
  void OpenLocked(TVXLLockType LockType);
  void Open(bool Exclusive) override { OpenLocked(Exclusive ? ltExclusive : ltShared); }
  // Without Force counts down; at 0 (or with Force) frees the file being
  // read or written (a write is cancelled) and releases the store lock.
  // Failures are logged (39) and passed on.
  void Close(bool Force) override;
  // DROP STORE: the exclusive lock (300 while the store is open anywhere);
  // unless KeepContents every regular file of the folder is deleted. Links
  // and subfolders stay, and so does the folder. Nothing for a remote
  // store; a missing folder is only locked.
  virtual void Drop(bool KeepContents);

  TVXLStore& GetStore() const { return Store_; }
  TVXLLocalSessionManager& GetSession() const { return Session_; }
  // The store type this manager serves (srLocal: a folder of this machine).
  virtual TVXLStoreType ServedStoreType() const { return srLocal; }
  int32_t GetOpenCount() const { return OpenCount_; }
  // The file being read or written (the temporary file while writing);
  // nullptr when none.
  TVXLFileStream* GetFileStream() const { return FileStream_.get(); }
  // A write begun by BeginWriteFile is open (WriteFile takes bytes).
  bool IsWritingFile() const { return Writing_ && FileStream_ != nullptr; }
  // The folder with a trailing "/".
  std::string GetFolder() const;

  [[noreturn]] void RaiseNotOpen(const std::string& Op);
  [[noreturn]] void RaiseReadOnly(const std::string& Op);

 protected:
  void DoListFiles(const std::string& Mask) override;
  int64_t DoBeginReadFile(const std::string& Name) override;
  int32_t DoReadFile(TVXLMemoryStream& Stream, int32_t Count) override;
  void DoCancelReadFile() override;
  void DoEndReadFile() override;
  void DoBeginWriteFile(const std::string& Name) override;
  int32_t DoWriteFile(TVXLMemoryStream& Stream, int32_t Count) override;
  void DoCancelWriteFile() override;
  void DoEndWriteFile() override;
  void DoCopyFile(const std::string& FromName, const std::string& ToName) override;
  void DoRenameFile(const std::string& FromName, const std::string& ToName) override;
  void DoDeleteFile(const std::string& Name) override;

  // The first open's preparation: the folder made when missing and parked
  // files put back. A subclass that keeps its files elsewhere connects here.
  virtual void EnsureFolder();
  // Frees the stream; a write in progress is cancelled (its temporary file
  // deleted). Never raises. Called by Close on the last or a forced close;
  // the destructor of a subclass closes before its own members go.
  virtual void FreeFileStream() noexcept;
  bool LockStore(TVXLLockType LockType);
  void UnlockStore(TVXLLockType LockType);
  // Fills Entry from the open file; a foreign or damaged header leaves a
  // plain entry (kind 0).
  bool ReadFileInfo(TVXLStoreFile& Entry, TVXLFileStream& Stream);

 private:
  // The full name of a store file after the link and folder check.
  std::string FileName(const std::string& Name) const;
  // 600 for a reserved name, a link or a folder (nothing when Name does not
  // exist yet).
  void CheckRegular(const std::string& Name) const;
  void CheckOpen(const std::string& Op);
  // Puts back parked old files whose new file never took their place, drops
  // parked files that were replaced, and deletes new files that no one has
  // open (their writer is gone).
  void RecoverParkedFiles();
  bool ParseHeader(TVXLStoreFile& Entry, TVXLFileStream& Stream, bool Backup);
  void SyncFolder() const;

  TVXLLocalSessionManager& Session_;
  TVXLStore& Store_;
  int32_t OpenCount_ = 0;
  bool Closing_ = false;
  TVXLFileManager& FileManager_;
  std::unique_ptr<TVXLFileStream> FileStream_;
  // While writing: the target's name and the temporary file's name.
  bool Writing_ = false;
  std::string WriteName_;
  std::string TempName_;
};

}  // namespace vxl
