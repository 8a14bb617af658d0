// The mixed session: a local session that also reaches stores living on
// another database server.
//
// A store of type srRemote is served by a TVXLMixedStoreManager: a local
// store manager (the same open count and store lock in this configuration's
// lock file) whose files are those of a store on the other server, reached
// through a private client session that the manager owns. The first open
// connects and logs in to that server and opens its store with a shared
// lock; the last close (or a forced one) closes it there, logs out and
// disconnects. Nothing stays connected between uses.
//
// A remote store is never the local end of a backup, update file, import or
// export: the session refuses it before this class is involved (1306).
//
// This module is a library of its own above the local engine and the
// remote client, so that the local engine never depends on the remote one.
//
// Secrets: the store's Password and EncryptionPassword go only into the
// private session's login and settings; no error, log event, status message
// or trace of this class holds them.
//
// Threads: the managers belong to their session and are used by the thread
// that runs it. The private session runs its own ping timer while logged in
// and takes its own request lock for every request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "local/management/vxllocalsessionmgr.h"
#include "local/management/vxllocalstoremgr.h"

namespace vxl {

class TVXLRemoteSessionManager;

class TVXLMixedStoreManager : public TVXLLocalStoreManager {
 public:
  // The inherited manager and a private remote session made with the
  // owning session's engine manager. The private session is registered
  // with that engine but freed only by this manager (FreedByOwner).
  TVXLMixedStoreManager(TVXLStore& Store, TVXLFileManager& FileManager, TVXLLocalSessionManager& Session);
  // A forced close (which ends the remote connection), then the private
  // session.
  ~TVXLMixedStoreManager() override;

  TVXLStoreType ServedStoreType() const override { return srRemote; }
  TVXLRemoteSessionManager& GetRemoteSession() const { return *RemoteSession_; }
  // The other server's store manager while open; nil while closed.
  TVXLStoreManager* GetRemoteStoreManager() const { return RemoteStoreManager_; }

 protected:
  // The first open: connects and logs in, then opens the remote store
  // (shared). A failure disconnects the private session and passes on
  // unchanged; the inherited open then releases the store lock.
  void EnsureFolder() override;
  // The last or a forced close: a read or write still open is cancelled on
  // the other server first (its old file stays, no partial file is left),
  // then the remote store is closed, and the private session logs out and
  // disconnects. Never raises.
  void FreeFileStream() noexcept override;

  // Forwarded to the other server's store; 402 while not open.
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

 private:
  // Sets the private session up from the owning session and Store, then
  // connects and logs in; on failure disconnects and passes the error on.
  void ConnectRemote(TVXLStore& Store);
  // Logout and Disconnect of the private session; never raises.
  void EndRemote() noexcept;
  TVXLStoreManager& Remote(const char* Op);

  std::unique_ptr<TVXLRemoteSessionManager> RemoteSession_;
  TVXLStoreManager* RemoteStoreManager_ = nullptr;  // owned by RemoteSession_
  bool RemoteReading_ = false;
  bool RemoteWriting_ = false;
};

// The local session manager that also serves remote stores. The session
// component makes one for every local session; the server's sessions
// derive from it.
class TVXLMixedSessionManager : public TVXLLocalSessionManager {
 public:
  using TVXLLocalSessionManager::TVXLLocalSessionManager;

  // A TVXLMixedStoreManager for a remote store (type srRemote), over the
  // engine's operating-system file manager; the inherited manager for any
  // other type.
  std::unique_ptr<TVXLStoreManager> CreateStoreManager(TVXLStore& Store) override;
};

}  // namespace vxl
