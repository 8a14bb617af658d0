#include "remote/vxlserverengine.h"

#include <chrono>
#include <thread>
#include <vector>

#include "foundation/vxldatetime.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlpattern.h"
#include "foundation/vxlstring.h"
#include "model/vxldefaults.h"
#include "remote/vxlserverthread.h"

namespace vxl {

namespace {

constexpr int32_t ReconnectPauseMs = 200;

[[noreturn]] void RaiseCannotStart(const std::string& Reason) {
  RaiseVXLError(VXLErrorCannotStart, "The %s %s cannot be started (%s)", {"Vexalon", "server", Reason});
}

}  // namespace

TVXLServerEngineManager::TVXLServerEngineManager()
    : ServerSocket_(std::make_unique<TVXLServerSocketWrapper>()),
      DeadSessionTimer_(std::make_unique<TVXLThreadTimer>()),
      JobScheduler_(std::make_unique<TVXLJobScheduler>(*this)) {}

TVXLServerEngineManager::~TVXLServerEngineManager() {
  try {
    Close();
  } catch (...) {
  }
}

void TVXLServerEngineManager::DoServerSessionEvent(TVXLServerSessionEventType EventType,
                                                   TVXLServerSessionManager* Session) {
  if (!OnServerSessionEvent) return;
  std::lock_guard<std::mutex> L(EventLock_);
  try {
    OnServerSessionEvent(EventType, Session);
  } catch (...) {
    // A host handler's failure must not undo the session's step.
  }
}

void TVXLServerEngineManager::Warn(const std::string& Msg) {
  // The log keeps it for whoever runs the server, whether or not its host
  // listens; a log that cannot take it does not stop the start.
  try {
    TVXLMixedSessionManager Session(*this);
    Session.Connect(ServerProcessIdent(), ServerName, ServerDescription);
    Session.LogEvent(lcWarning, rcNone, 0, Msg);
    Session.Disconnect();
  } catch (const std::exception&) {
  }
  if (OnServerWarning) OnServerWarning(Msg);
}

void TVXLServerEngineManager::Start() {
  TVXLEngineManager::Start();
  if (Settings().GetEncryptionPassword() == DefaultEncryptionPassword) {
    if (ServerEncryptedOnly)
      RaiseCannotStart("Encrypted connections need an encryption password other than the built-in one");
    Warn("The server uses the built-in encryption password: encrypted frames can be read by anyone who has it");
  }
  StartListening();
  DeadSessionTimer_->SetOnTimer([this](TVXLThreadTimer*) { SweepDeadSessions(); });
  DeadSessionTimer_->SetInterval(static_cast<uint32_t>(std::max(1, ServerDeadSessionInterval)) * 1000u);
  DeadSessionTimer_->SetEnabled(true);
  if (ServerRunJobs) {
    try {
      JobScheduler_->Category = ServerJobCategory;
      JobScheduler_->TickInterval = JobTickInterval;
      JobScheduler_->Start();
    } catch (...) {
      DeadSessionTimer_->SetEnabled(false);
      StopListening();
      throw;
    }
  }
}

void TVXLServerEngineManager::Stop() {
  // Requests running now are asked to stop first: closing the connections
  // below waits for their threads, and a query or procedure with no end of
  // its own would hold them for good. Nothing clears the request again:
  // the sessions are closed below.
  {
    std::lock_guard<TVXLCriticalSection> L(SessionsLock());
    for (auto& [ID, Session] : ServerSessions_) Session->RequestStop();
  }
  const std::vector<std::string> Stuck =
      JobScheduler_->Stop(static_cast<uint32_t>(std::max(0, ServerJobStopTimeout)) * 1000u);
  DeadSessionTimer_->SetEnabled(false);
  StopListening();
  std::map<int32_t, std::shared_ptr<TVXLServerSessionManager>> Sessions;
  {
    std::lock_guard<TVXLCriticalSection> L(SessionsLock());
    Sessions.swap(ServerSessions_);
  }
  for (auto& [ID, Session] : Sessions) {
    std::lock_guard<TVXLCriticalSection> L(Session->SessionLock());
    Session->Detach();
    CloseSession(*Session);
  }
  Sessions.clear();
  if (Stuck.empty()) {
    TVXLEngineManager::Stop();
    return;
  }
  // What the runaway jobs use stays: their sessions are not freed here.
  JobScheduler_->FreeSessionsButJobs();
  std::string Names;
  for (const std::string& Name : Stuck) Names += (Names.empty() ? "" : ", ") + Name;
  RaiseVXLError(VXLErrorCannotStart, "The %s %s cannot be stopped (%s)",
                {"Vexalon", "server", "jobs still running: " + Names});
}

void TVXLServerEngineManager::StartListening() {
  if (ServerSocket_->Open()) return;
  try {
    ServerSocket_->SetThreadCacheSize(ServerThreadCacheSize);
    ServerSocket_->SetOnGetThread(
        [this](TVXLServerSocketWrapper*, TVXLServerClientSocketWrapper* ClientSocket, TVXLServerClientThread*& Thread) {
          auto* T = TVXLThread::Create<TVXLServerThread>(*this, ClientSocket);
          T->SetPriority(2);
          Thread = T;
          T->Resume();
        });
    if (ServerPort < 0 || ServerPort > 65535) RaiseVXLError(VXLErrorCannotStart, "The port number is invalid");
    ServerSocket_->Listen("", ServerAddress, static_cast<uint16_t>(ServerPort), "");
  } catch (const EVXLException& E) {
    RaiseCannotStart(E.ErrorMessage());
  } catch (const std::exception& E) {
    RaiseCannotStart(E.what());
  }
}

void TVXLServerEngineManager::StopListening() {
  if (ServerSocket_->Open()) ServerSocket_->Close();
}

uint16_t TVXLServerEngineManager::ListeningPort() { return ServerSocket_->GetLocalPort(); }

bool TVXLServerEngineManager::IsAddressAllowed(const std::string& Address) const {
  bool Allowed = false;
  for (int32_t I = 0; I < ServerAuthorizedAddresses.Count() && !Allowed; ++I)
    Allowed = WildcardMatch(Address, ServerAuthorizedAddresses.Item(I), std::nullopt, false);
  for (int32_t I = 0; I < ServerBlockedAddresses.Count() && Allowed; ++I)
    if (WildcardMatch(Address, ServerBlockedAddresses.Item(I), std::nullopt, false)) Allowed = false;
  return Allowed;
}

bool TVXLServerEngineManager::BeginConnection() {
  if (Connections_.fetch_add(1) + 1 > ServerMaxConnections) {
    Connections_.fetch_sub(1);
    return false;
  }
  return true;
}

void TVXLServerEngineManager::EndConnection() { Connections_.fetch_sub(1); }

std::shared_ptr<TVXLServerSessionManager> TVXLServerEngineManager::FindServerSession(int32_t SessionID) {
  std::lock_guard<TVXLCriticalSection> L(SessionsLock());
  auto It = ServerSessions_.find(SessionID);
  return It == ServerSessions_.end() ? nullptr : It->second;
}

int32_t TVXLServerEngineManager::ServerSessionCount() {
  std::lock_guard<TVXLCriticalSection> L(SessionsLock());
  return static_cast<int32_t>(ServerSessions_.size());
}

int32_t TVXLServerEngineManager::DeadSessionCount() {
  std::lock_guard<TVXLCriticalSection> L(SessionsLock());
  int32_t Count = 0;
  for (auto& [ID, Session] : ServerSessions_)
    if (!Session->IsAttached()) ++Count;
  return Count;
}

void TVXLServerEngineManager::Forget(int32_t SessionID) {
  // The map's reference may be the last: it goes outside the lock, since
  // freeing a session may end its connections to other servers.
  std::shared_ptr<TVXLServerSessionManager> Last;
  std::lock_guard<TVXLCriticalSection> L(SessionsLock());
  auto It = ServerSessions_.find(SessionID);
  if (It == ServerSessions_.end()) return;
  Last = std::move(It->second);
  ServerSessions_.erase(It);
}

void TVXLServerEngineManager::CloseSession(TVXLServerSessionManager& Session) noexcept {
  try {
    Session.Logout();
  } catch (...) {
  }
  try {
    Session.Disconnect();
  } catch (...) {
  }
}

std::shared_ptr<TVXLServerSessionManager> TVXLServerEngineManager::CreateSession(TVXLServerThread& Thread,
                                                                                 const TVXLConnectRequest& Request) {
  // The session starts (files, slot, configuration) outside the registry
  // lock; it joins the map only once it is complete.
  auto Session = std::make_shared<TVXLServerSessionManager>(*this);
  try {
    std::lock_guard<TVXLCriticalSection> L(Session->SessionLock());
    Session->Connect(Thread.ClientIdent, Thread.SessionName, Thread.SessionDescription);
    Session->SetSessionEncrypted(Thread.Encrypted);
    Session->ServerCursors().MaxCursors = ServerMaxCursorsPerSession;
    Session->Attach(Thread);
    Session->KeepTablesOpen = Request.KeepTablesOpen;
    Session->RecordLockProtocol = Request.RecordLockProtocol;
    Session->RecordLockRetryCount = Request.RecordLockRetryCount;
    Session->RecordLockWaitTime = Request.RecordLockWaitTime;
    Session->RecordChangeDetection = Request.RecordChangeDetection;
    Session->ForceBufferFlush = Request.ForceBufferFlush;
    Session->SetProgressTimeInterval(Request.ProgressTimeInterval);
    // A first connect of a client does not send the option: the codec then
    // gives the default, never 0.
    Session->SetConnectOption(Request.ConnectOption);
  } catch (...) {
    std::lock_guard<TVXLCriticalSection> L(Session->SessionLock());
    Session->Detach();
    CloseSession(*Session);
    throw;
  }
  std::lock_guard<TVXLCriticalSection> L(SessionsLock());
  ServerSessions_[Session->SessionID()] = Session;
  return Session;
}

std::shared_ptr<TVXLServerSessionManager> TVXLServerEngineManager::AttachSession(TVXLServerThread& Thread,
                                                                                 const TVXLReconnectRequest& Request) {
  const auto Deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(std::max(1, ServerSessionTimeout));
  auto Session = FindServerSession(Request.ServerSessionID);
  if (!Session) return nullptr;
  if (!SameText(Session->ClientIdent(), Thread.ClientIdent) || !SameText(Session->SessionName(), Thread.SessionName) ||
      Session->ClientThreadID() != Thread.ClientThreadID)
    return nullptr;
  // The proof is checked before anything is done to the session. A
  // takeover that would change the session's encryption is refused like a
  // wrong token: an encrypted session never continues in clear.
  if (Request.Encrypted != Session->SessionEncrypted() || !Session->CheckReconnectProof(Request)) {
    // Logged only when the session is free: a refusal never waits for a
    // busy session.
    if (Session->SessionLock().TryEnter()) {
      std::lock_guard<TVXLCriticalSection> L(Session->SessionLock(), std::adopt_lock);
      try {
        Session->LogEvent(lcWarning, rcReconnectSession, VXLErrorSessionNotFound,
                          "A reconnect from " + Thread.PeerAddress + " carried a missing or wrong session token");
      } catch (...) {
      }
    }
    return nullptr;
  }
  for (;;) {
    if (Session->SessionLock().TryEnter()) {
      std::lock_guard<TVXLCriticalSection> L(Session->SessionLock(), std::adopt_lock);
      if (!Session->Connected() || !Session->IsLoggedIn()) return nullptr;
      // A later attempt of the same client was proven meanwhile: that one
      // takes the session.
      if (!Session->CommitReconnect(Request.Counter)) return nullptr;
      // An older connection that still holds the session (half-dead, its
      // client gone) is closed and the session taken from it.
      Session->Detach();
      Session->Attach(Thread);
      return Session;
    }
    // A request still runs on the session: closing its connection wakes it.
    Session->CloseAttachedConnection();
    if (std::chrono::steady_clock::now() >= Deadline || Thread.Terminated()) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(ReconnectPauseMs));
  }
}

bool TVXLServerEngineManager::DetachSession(int32_t SessionID, const TVXLServerLink* Link) {
  auto Session = FindServerSession(SessionID);
  if (!Session) return false;
  // A busy session's request ends once its connection is closed.
  if (!Link) Session->CloseAttachedConnection();
  bool Free = false;
  {
    std::lock_guard<TVXLCriticalSection> L(Session->SessionLock());
    if (Link && !Session->IsAttachedTo(Link)) return true;
    Session->Detach();
    if (!Session->IsLoggedIn()) {
      CloseSession(*Session);
      Free = true;
    }
  }
  if (Free) Forget(SessionID);
  return true;
}

bool TVXLServerEngineManager::RemoveServerSession(int32_t SessionID) {
  auto Session = FindServerSession(SessionID);
  if (!Session) return false;
  for (;;) {
    // A busy session's request ends once its connection is closed; one that
    // waits for a debugged script stops the script first, and the script
    // (freed with the session's databases) is freed only after that.
    Session->CloseAttachedConnection();
    Session->WaitForDebuggerWaits();
    std::lock_guard<TVXLCriticalSection> L(Session->SessionLock());
    // A reconnect may have started another debugged run meanwhile.
    if (Session->DebuggerWaiting()) continue;
    try {
      Session->Logout();
    } catch (...) {
    }
    Session->Detach();
    CloseSession(*Session);
    break;
  }
  Forget(SessionID);
  return true;
}

void TVXLServerEngineManager::SweepDeadSessions() {
  std::vector<std::shared_ptr<TVXLServerSessionManager>> Chosen;
  {
    std::lock_guard<TVXLCriticalSection> L(SessionsLock());
    const int64_t Now = CurrentTimeStamp(false);
    int32_t Dead = 0;
    for (auto& [ID, Session] : ServerSessions_) {
      if (Session->IsAttached()) continue;
      ++Dead;
      if (Dead > ServerMaxDeadSessions ||
          (ServerDeadSessionExpiration > 0 &&
           SecondsBetween(Session->LastConnected(), Now) > ServerDeadSessionExpiration))
        Chosen.push_back(Session);
    }
  }
  for (auto& Session : Chosen) {
    // A session a request holds (a reconnect attaching it) is left for the
    // next sweep rather than waited for.
    if (!Session->SessionLock().TryEnter()) continue;
    bool Removed = false;
    {
      std::lock_guard<TVXLCriticalSection> L(Session->SessionLock(), std::adopt_lock);
      // A request of an earlier connection that still waits for its
      // debugged script keeps the session until the next sweep.
      if (!Session->IsAttached() && !Session->DebuggerWaiting()) {
        CloseSession(*Session);
        Removed = true;
      }
    }
    if (Removed) Forget(Session->SessionID());
  }
}

}  // namespace vxl
