#include "model/vxlenginemgr.h"

#include <algorithm>
#include <mutex>

#include "foundation/vxlcollation.h"
#include "foundation/vxlmath.h"
#include "foundation/vxlstring.h"
#include "model/vxldatabase.h"
#include "model/vxlsessionmgr.h"

namespace vxl {

TVXLEngineManager::TVXLEngineManager()
    : Environment_(std::make_unique<TVXLEnvironment>()),
      Settings_(std::make_unique<TVXLEngineManagerSettings>(this)),
      MemoryDatabaseFileManager_(std::make_unique<TVXLMemoryFileManager>(Environment_.get())),
      ConfigurationFileManager_(std::make_unique<TVXLMemoryFileManager>(Environment_.get())),
      MemoryTempFileManager_(std::make_unique<TVXLMemoryFileManager>(Environment_.get())),
      OSFileManager_(std::make_unique<TVXLEngineOSFileManager>(Environment_.get(), this)),
      LargeOSFileManager_(std::make_unique<TVXLEngineLargeOSFileManager>(Environment_.get(), this)) {
  Sessions_.reserve(InitialSessionCapacity);
}

TVXLEngineManager::~TVXLEngineManager() {
  Close();
  // A session registered with an engine that was never opened would
  // otherwise outlive its registry and unregister from freed memory.
  FreeSessions();
}

void TVXLEngineManager::Start() {}

void TVXLEngineManager::Stop() { FreeSessions(); }

void TVXLEngineManager::Open() {
  if (Active_) return;
  Start();
  Active_ = true;
}

void TVXLEngineManager::Close() {
  if (!Active_) return;
  Stop();
  Active_ = false;
}

int32_t TVXLEngineManager::IndexOfSession(int32_t SessionID) const {
  for (size_t I = 0; I < Sessions_.size(); ++I) {
    if (Sessions_[I]->SessionID() == SessionID) return static_cast<int32_t>(I);
  }
  return -1;
}

int32_t TVXLEngineManager::NewSessionID() {
  // At most one id per registered session is in use, so the loop ends.
  do {
    LastSessionID_ = AddWrapped(LastSessionID_, 1);
  } while (IndexOfSession(LastSessionID_) >= 0);
  return LastSessionID_;
}

int32_t TVXLEngineManager::AddSession(TVXLSessionManager* Session) {
  if (Session == nullptr) return 0;
  std::lock_guard<TVXLCriticalSection> Guard(SessionsLock_);
  // Registered twice, a session would be freed twice by Stop.
  if (std::find(Sessions_.begin(), Sessions_.end(), Session) != Sessions_.end()) return Session->SessionID();
  const int32_t ID = NewSessionID();
  if (Sessions_.size() == Sessions_.capacity()) {
    Sessions_.reserve(static_cast<size_t>(
        RoundUpToMultiple(static_cast<int32_t>(Sessions_.size()) + 1, SessionCapacityIncrement)));
  }
  // Set under the lock: another thread's id search reads every registered
  // session's id.
  Session->SetSessionID(ID);
  Sessions_.push_back(Session);
  return ID;
}

bool TVXLEngineManager::RemoveSession(TVXLSessionManager* Session) {
  std::lock_guard<TVXLCriticalSection> Guard(SessionsLock_);
  const auto It = std::find(Sessions_.begin(), Sessions_.end(), Session);
  if (Session == nullptr || It == Sessions_.end()) return false;
  Sessions_.erase(It);
  return true;
}

TVXLSessionManager* TVXLEngineManager::FindSession(int32_t SessionID) {
  std::lock_guard<TVXLCriticalSection> Guard(SessionsLock_);
  const int32_t Index = IndexOfSession(SessionID);
  return Index < 0 ? nullptr : Sessions_[static_cast<size_t>(Index)];
}

void TVXLEngineManager::FreeSessions() {
  // Each session is taken out under the lock and freed outside it: freeing
  // a session may end its connections to other servers, which must not hold
  // up the registry. A session that its owner frees (a store's private
  // session) is only taken out; its owner frees it when it goes itself.
  for (;;) {
    TVXLSessionManager* Session = nullptr;
    {
      std::lock_guard<TVXLCriticalSection> Guard(SessionsLock_);
      if (Sessions_.empty()) break;
      Session = Sessions_.back();
      Sessions_.pop_back();
    }
    if (!Session->FreedByOwner) delete Session;
  }
}

void TVXLEngineManager::WalkServerSessions(const TVXLServerSessionVisitor& /*Visit*/) {}

std::string TVXLEngineManager::GetCollationName(uint32_t Collation) const {
  uint32_t LocaleID = Collation;
  StripCollationFlags(LocaleID);
  std::string Name = Environment_->FindLocaleAbbreviation(LocaleID);
  if (TestBit(Collation, CollationCaseInsensitiveBit)) Name += "_CI";
  if (TestBit(Collation, CollationAccentInsensitiveBit)) Name += "_AI";
  if (TestBit(Collation, CollationKanaInsensitiveBit)) Name += "_KI";
  if (TestBit(Collation, CollationWidthInsensitiveBit)) Name += "_WI";
  return Name;
}

TVXLFileManager& TVXLEngineManager::GetTempFileManager(bool InMemory, bool Large) {
  if (InMemory) return *MemoryTempFileManager_;
  return GetFileManager(Large);
}

TVXLFileManager& TVXLEngineManager::GetDatabaseFileManager(const TVXLDatabaseContainer& Database, bool Large) {
  if (Database.InMemory()) return *MemoryDatabaseFileManager_;
  if (SameText(Database.GetName(), "Configuration")) return *ConfigurationFileManager_;
  return GetFileManager(Large);
}

TVXLFileManager& TVXLEngineManager::GetFileManager(bool Large) {
  if (Large) return *LargeOSFileManager_;
  return *OSFileManager_;
}

}  // namespace vxl
