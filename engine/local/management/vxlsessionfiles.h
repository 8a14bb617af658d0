// The configuration folder's files as one local session sees them.
//
// A local session keeps its configuration in the configuration file, meets
// the other sessions and processes in the configuration lock file and
// appends its events to the log file; all three lie in the folder of the
// ConfigPath setting. The classes here bind the generic lock, file and log
// managers to a session: they put the files in that folder and take the
// signature, encryption and log settings from the session's own copy of the
// engine settings. The session creates them at start-up, names the files
// (configuration name + extension) and owns them.
//
// The configuration file is always enciphered with the session's password
// digest, whatever any setting says: a file written under another password
// fails the header check (100).
#pragma once

#include <string>

#include "foundation/vxllockmgr.h"
#include "foundation/vxllogmgr.h"
#include "model/vxlconfig.h"
#include "model/vxlconfigmgr.h"
#include "model/vxlsettings.h"

namespace vxl {

class TVXLLocalSessionManager;
class TVXLSessionManager;

// A session's copy of the engine settings, taken when the session is
// created. It can be changed only while that session is disconnected.
class TVXLLocalSessionEngineManagerSettings : public TVXLEngineManagerSettings {
 public:
  // EngineState is the engine (not owned, may be nil); Session answers
  // whether the copy is locked.
  TVXLLocalSessionEngineManagerSettings(const TVXLEngineState* EngineState, const TVXLSessionManager& Session)
      : TVXLEngineManagerSettings(EngineState), Session_(Session) {}
  // 408 while the session is connected; the engine's state does not matter.
  void CheckEngineNotActive(const std::string& Operation) override;

 private:
  const TVXLSessionManager& Session_;
};

// The lockable object that stands for the log in the configuration lock
// file: its transaction byte and its read/write region. Kind word "log".
class TVXLLog : public TVXLConfigObject {
 public:
  explicit TVXLLog(TVXLConfigObject* Root) : TVXLConfigObject(Root) { SetName("Log"); }
  std::string GetObjectTypeName() const override { return "log"; }
  void AssignID() override {}
  uint32_t GetLockOffset(TVXLLockType LockType) const override;
  uint32_t GetLockLength(TVXLLockType LockType) const override;
};

// The configuration lock file: the configuration path, "/" and the lock
// file name.
class TVXLConfigLockManager : public TVXLLockManager {
 public:
  TVXLConfigLockManager(TVXLConfig& Owner, TVXLFileManager& FileManager, TVXLLocalSessionManager& Session)
      : TVXLLockManager(Owner, FileManager), Session_(Session) {}
  ~TVXLConfigLockManager() override;
  std::string GetLockFileName() override;
  TVXLLocalSessionManager& Session() const { return Session_; }

 private:
  TVXLLocalSessionManager& Session_;
};

// The configuration file and its old copy in the configuration path, with
// the session's signature and password.
class TVXLConfigManager : public TVXLConfigObjectManager {
 public:
  TVXLConfigManager(TVXLConfig& Config, TVXLLockManager& LockManager, TVXLFileManager& FileManager,
                    TVXLLocalSessionManager& Session)
      : TVXLConfigObjectManager(Config, FileManager, LockManager), Config_(Config), Session_(Session) {}
  std::string GetFileName() override;
  std::string GetBackupFileName() override;
  TVXLDigest GetSignatureDigest() override;
  bool IsValidSignature(const TVXLDigest& Digest) override;
  // Always True.
  bool GetEncrypted() override { return true; }
  TVXLDigest GetPasswordDigest() override;
  TVXLConfig& Config() const { return Config_; }

 private:
  TVXLConfig& Config_;
  TVXLLocalSessionManager& Session_;
};

// The log file in the configuration path.
class TVXLLocalLogManager : public TVXLLogManager {
 public:
  TVXLLocalLogManager(TVXLLog& Owner, TVXLLocalSessionManager& Session, TVXLFileManager& FileManager,
                      TVXLLockManager& LockManager)
      : TVXLLogManager(Owner, LockManager, FileManager), Session_(Session) {}
  ~TVXLLocalLogManager() override;
  std::string GetLogFileName() override;

 private:
  TVXLLocalSessionManager& Session_;
};

}  // namespace vxl
