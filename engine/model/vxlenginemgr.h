// The engine manager: one per process. It carries the engine's version and
// build and owns the environment, the settings, the file managers of every
// kind and the registry of all sessions of the process.
//
// The engine component creates it, applies its properties to the settings
// and opens or closes it. Sessions register with it when they are created
// (AddSession gives their id) and unregister when they are freed; they take
// from it their file managers, their collation names and a copy of the
// settings. While the engine is active the settings refuse changes (408).
//
// Threads: the session registry is guarded by a re-entrant lock. Adding,
// removing, finding and freeing sessions hold it, and other layers hold it
// (LockSessions / UnlockSessions) while they walk the registry. Lock order:
// the registry lock before any session's request lock. Settings are changed
// only while the engine is inactive, so readers need no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/vxlcommon.h"
#include "foundation/vxlenv.h"
#include "foundation/vxlmemfilemgr.h"
#include "foundation/vxlosfilemgr.h"
#include "model/vxlsettings.h"

namespace vxl {

class TVXLDatabaseContainer;
class TVXLEngineManager;
class TVXLSessionManager;

// What a server knows of one of its sessions beyond the session itself.
struct TVXLServerSessionInfo {
  int64_t Created = 0;        // engine time stamps (milliseconds)
  int64_t LastConnected = 0;
  bool Connected = false;     // a connection is attached
  bool Encrypted = false;
  std::string IPAddress;
};

using TVXLServerSessionVisitor = std::function<void(TVXLSessionManager& Session, const TVXLServerSessionInfo& Info)>;

// The operating-system file manager of an engine: files of up to about 4 GB.
class TVXLEngineOSFileManager : public TVXLOSFileManager {
 public:
  TVXLEngineOSFileManager(void* Owner, TVXLEngineManager* EngineManager)
      : TVXLOSFileManager(Owner), EngineManager_(EngineManager) {}

  int64_t GetMaxFileSize() const override { return 4000000000LL; }
  TVXLEngineManager* EngineManager() const { return EngineManager_; }

 private:
  TVXLEngineManager* EngineManager_;
};

// The same for large files (the LargeFileSupport setting).
class TVXLEngineLargeOSFileManager : public TVXLEngineOSFileManager {
 public:
  using TVXLEngineOSFileManager::TVXLEngineOSFileManager;
  int64_t GetMaxFileSize() const override { return 128000000000LL; }
};

class TVXLEngineManager : public TVXLEngineState {
 public:
  // 2.02, as a fixed-point value with four decimals.
  static constexpr int64_t EngineVersion = 20200;
  static constexpr int32_t EngineBuild = 6;
  static constexpr int32_t InitialSessionCapacity = 128;
  static constexpr int32_t SessionCapacityIncrement = 64;

  // Inactive; the environment, the settings, the five file managers (each
  // with the environment as owner) and an empty registry.
  TVXLEngineManager();
  TVXLEngineManager(const TVXLEngineManager&) = delete;
  TVXLEngineManager& operator=(const TVXLEngineManager&) = delete;
  // Close, then frees any session still registered. A subclass that
  // overrides Stop calls Close in its own destructor, while its Stop can
  // still run.
  ~TVXLEngineManager() override;

  bool GetActive() const override { return Active_; }
  int64_t Version() const { return EngineVersion; }
  int32_t Build() const { return EngineBuild; }
  TVXLEnvironment& Environment() { return *Environment_; }
  TVXLEngineManagerSettings& Settings() { return *Settings_; }

  // Nothing in the base; the database server starts its listener here.
  virtual void Start();
  // Frees every registered session (FreeSessions).
  virtual void Stop();
  // When not active: Start, then active.
  virtual void Open();
  // When active: Stop, then inactive.
  virtual void Close();

  // Registers Session and answers its new id (1, 2, ...; after 2147483647
  // comes 1 again, skipping ids still in use), set on the session under the
  // registry's lock. The registry does not own a session until Stop frees it.
  // A session already registered keeps its id and is not added again; nil
  // answers 0.
  virtual int32_t AddSession(TVXLSessionManager* Session);
  // Unregisters Session (the later entries move down); False when it is not
  // registered.
  virtual bool RemoveSession(TVXLSessionManager* Session);
  // The first registered session with that id, or nil.
  TVXLSessionManager* FindSession(int32_t SessionID);
  // Frees the registered sessions from the last to the first, each taken out
  // of the registry before it is freed (its destructor's RemoveSession then
  // answers False), and leaves the registry empty. Sessions are freed
  // outside the registry lock; one marked FreedByOwner is only taken out.
  void FreeSessions();

  // The sessions a database server serves for its clients, in registry
  // order, each visited under the registry lock (so it stays registered and
  // alive meanwhile); nothing in an engine that is not a server. Sessions of
  // the server's own (jobs, private sessions of remote stores) are not
  // visited. A visitor takes no session's request lock.
  virtual void WalkServerSessions(const TVXLServerSessionVisitor& Visit);

  // Hold the registry while walking it with SessionCount and Session.
  void LockSessions() { SessionsLock_.Enter(); }
  void UnlockSessions() { SessionsLock_.Leave(); }
  TVXLCriticalSection& SessionsLock() { return SessionsLock_; }
  // Both also answer without the registry held (its lock is taken).
  int32_t SessionCount() const {
    std::lock_guard<TVXLCriticalSection> Guard(SessionsLock_);
    return static_cast<int32_t>(Sessions_.size());
  }
  // Slots reserved: 128 at first, then the next multiple of 64.
  int32_t SessionCapacity() const {
    std::lock_guard<TVXLCriticalSection> Guard(SessionsLock_);
    return static_cast<int32_t>(Sessions_.capacity());
  }
  TVXLSessionManager* Session(int32_t Index) const { return Sessions_.at(static_cast<size_t>(Index)); }
  int32_t LastSessionID() const { return LastSessionID_; }

  // The abbreviation of the collation's locale (the id without its flag
  // bits), then "_CI" for bit 20, "_AI" for 21, "_KI" for 22 and "_WI" for
  // 23, in this order.
  std::string GetCollationName(uint32_t Collation) const;

  // Temporary files: in memory when InMemory, else on disk (large or not).
  TVXLFileManager& GetTempFileManager(bool InMemory, bool Large);
  // A database kept in memory: the in-memory database files; the database
  // named "Configuration" (any case): the in-memory configuration files;
  // else on disk (large or not).
  TVXLFileManager& GetDatabaseFileManager(const TVXLDatabaseContainer& Database, bool Large);
  // Store files: on disk (large or not).
  TVXLFileManager& GetFileManager(bool Large);

 private:
  int32_t NewSessionID();
  int32_t IndexOfSession(int32_t SessionID) const;

  bool Active_ = false;
  // Freed in reverse: the lock, the registry, the file managers, the
  // settings, the environment.
  std::unique_ptr<TVXLEnvironment> Environment_;
  std::unique_ptr<TVXLEngineManagerSettings> Settings_;
  std::unique_ptr<TVXLMemoryFileManager> MemoryDatabaseFileManager_;
  std::unique_ptr<TVXLMemoryFileManager> ConfigurationFileManager_;
  std::unique_ptr<TVXLMemoryFileManager> MemoryTempFileManager_;
  std::unique_ptr<TVXLEngineOSFileManager> OSFileManager_;
  std::unique_ptr<TVXLEngineLargeOSFileManager> LargeOSFileManager_;
  std::vector<TVXLSessionManager*> Sessions_;
  int32_t LastSessionID_ = 0;
  mutable TVXLCriticalSection SessionsLock_;
};

}  // namespace vxl
