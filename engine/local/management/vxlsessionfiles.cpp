/*
 * Binds the generic lock, configuration and log managers to one session by answering their
 * questions about file names, signature and password. Every file name is the session's
 * configuration path plus a name, joined again on each call, and the digests are likewise fetched
 * from the session's settings each time, so nothing is cached here. The settings in turn refuse
 * changes while the session is connected, which keeps the answers steady while the files are in
 * use.
 */
#include "local/management/vxlsessionfiles.h"

#include "foundation/vxlfilemgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "model/vxlsessionmgr.h"

namespace vxl {

void TVXLLocalSessionEngineManagerSettings::CheckEngineNotActive(const std::string& Operation) {
  if (Session_.Connected()) RaiseEngineActiveError(Operation);
}

// Read and write locks map to one shared region, so they can meet each other there. A type that is
// neither of these nor ltTransaction gets offset 0 here and length 0 below.
uint32_t TVXLLog::GetLockOffset(TVXLLockType LockType) const {
  if (LockType == ltRead || LockType == ltWrite) return LogReadWriteLockOffset;
  return LockType == ltTransaction ? LogTransactionLockOffset : 0;
}

uint32_t TVXLLog::GetLockLength(TVXLLockType LockType) const {
  if (LockType == ltRead || LockType == ltWrite) return LogReadWriteLockLength;
  return LockType == ltTransaction ? LogTransactionLockLength : 0;
}

// Closing has to happen at this level, because a base destructor can no longer reach this class's
// GetLockFileName. The error is swallowed since an exception leaving a destructor ends the
// program.
TVXLConfigLockManager::~TVXLConfigLockManager() {
  try {
    Close();
  } catch (...) {
  }
}

std::string TVXLConfigLockManager::GetLockFileName() {
  return IncludeTrailingBackslash(Session_.Settings().GetConfigPath()) + LockFileNameValue();
}

std::string TVXLConfigManager::GetFileName() {
  return IncludeTrailingBackslash(Session_.Settings().GetConfigPath()) + FileNameValue();
}

std::string TVXLConfigManager::GetBackupFileName() {
  return IncludeTrailingBackslash(Session_.Settings().GetConfigPath()) + BackupFileNameValue();
}

TVXLDigest TVXLConfigManager::GetSignatureDigest() { return Session_.Settings().GetSignatureDigest(); }

bool TVXLConfigManager::IsValidSignature(const TVXLDigest& Digest) {
  return Session_.Settings().IsValidSignature(Digest);
}

TVXLDigest TVXLConfigManager::GetPasswordDigest() { return Session_.Settings().GetPasswordDigest(); }

TVXLLocalLogManager::~TVXLLocalLogManager() {
  try {
    Close();
  } catch (...) {
  }
}

std::string TVXLLocalLogManager::GetLogFileName() {
  return IncludeTrailingBackslash(Session_.Settings().GetConfigPath()) + GetLogFileNameSetting();
}

}  // namespace vxl
