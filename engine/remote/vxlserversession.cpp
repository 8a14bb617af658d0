/*
 * Ties a server session to the client connection it currently runs on, and keeps the session
 * usable when that connection goes. The session and its link refer to each other: Attach sets both
 * directions, Detach undoes both. Threads that don't hold the request lock reach the attachment
 * and the token through LinkLock_, which is released before the link, the base class or the host's
 * event handler is called. Connect, Login, Logout and Disconnect run the base step first and raise
 * the session event last, so a step that throws raises none.
 */
#include "remote/vxlserversession.h"

#include "foundation/vxlconvert.h"
#include "foundation/vxldatetime.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlstring.h"
#include "foundation/vxlstringlist.h"
#include "model/vxldatabase.h"
#include "remote/vxlserverengine.h"
#include "remote/vxlserverthread.h"

namespace vxl {

// ------------------------------------------------------------ TVXLServerLink

void TVXLServerLink::Close() {
  // Held across the shutdown so that Release on another thread cannot clear the pointer, and let
  // the socket go, between the test and the call.
  std::lock_guard<std::mutex> L(Lock_);
  if (Socket_) Socket_->ShutdownSocket(Socket_->Socket());
}

void TVXLServerLink::Release() {
  std::lock_guard<std::mutex> L(Lock_);
  Socket_ = nullptr;
}

std::shared_ptr<TVXLServerSessionManager> TVXLServerLink::Session() {
  std::lock_guard<std::mutex> L(Lock_);
  return Session_;
}

void TVXLServerLink::SetSession(std::shared_ptr<TVXLServerSessionManager> Session) {
  std::shared_ptr<TVXLServerSessionManager> Old;
  {
    // Old starts empty, so the swap leaves Session_ null before the new reference moves in.
    // Destroying a session runs Disconnect and the host's events, which must not happen under this
    // lock.
    std::lock_guard<std::mutex> L(Lock_);
    Old.swap(Session_);
    Session_ = std::move(Session);
  }
  // Old is let go of outside the lock: it may be the last reference.
}

// ------------------------------------------------- TVXLServerSessionManager

TVXLServerSessionManager::TVXLServerSessionManager(TVXLServerEngineManager& EngineManager)
    : TVXLMixedSessionManager(EngineManager),
      ServerEngine_(EngineManager),
      Created_(CurrentTimeStamp(false)),
      LastConnected_(Created_),
      ServerCursors_(std::make_unique<TVXLServerCursors>(EngineManager.Handles(), this)) {}

// An exception that left a destructor would end the process, so it is swallowed here. After an
// explicit Disconnect the call returns at once.
TVXLServerSessionManager::~TVXLServerSessionManager() {
  try {
    Disconnect();
  } catch (...) {
  }
}

bool TVXLServerSessionManager::IsAttached() const {
  std::lock_guard<std::mutex> L(LinkLock_);
  return Link_ != nullptr;
}

// Returned as a copy made under the lock, because Attach may assign the string on another thread.
std::string TVXLServerSessionManager::IPAddress() const {
  std::lock_guard<std::mutex> L(LinkLock_);
  return IPAddress_;
}

int32_t TVXLServerSessionManager::ClientThreadID() const {
  std::lock_guard<std::mutex> L(LinkLock_);
  return ClientThreadID_;
}

bool TVXLServerSessionManager::Encrypted() const {
  std::lock_guard<std::mutex> L(LinkLock_);
  return Encrypted_;
}

void TVXLServerSessionManager::Connect(const std::string& ClientIdent, const std::string& SessionName,
                                       const std::string& SessionDescription) {
  if (Connected()) return;
  TVXLLocalSessionManager::Connect(ClientIdent, SessionName, SessionDescription);
  ServerEngine_.DoServerSessionEvent(seOpen, this);
}

void TVXLServerSessionManager::Disconnect() {
  if (!Connected()) return;
  // The cursors the client left open go while their databases are open.
  ServerCursors().FreeAll();
  ServerEngine_.Handles().RemoveSession(this);
  TVXLLocalSessionManager::Disconnect();
  ServerEngine_.DoServerSessionEvent(seClose, this);
}

void TVXLServerSessionManager::Login(const std::string& UserName, const std::string& Password) {
  // Read before the base call, which changes the answer: seLogin is raised only when the session
  // goes from logged out to logged in.
  const bool WasLoggedIn = IsLoggedIn();
  TVXLLocalSessionManager::Login(UserName, Password);
  if (!WasLoggedIn) ServerEngine_.DoServerSessionEvent(seLogin, this);
}

void TVXLServerSessionManager::Logout() {
  if (!IsLoggedIn()) return;
  {
    // The token is withdrawn before the base logout starts, so CheckReconnectProof and
    // CommitReconnect refuse from here on.
    std::lock_guard<std::mutex> L(LinkLock_);
    HasToken_ = false;
  }
  TVXLLocalSessionManager::Logout();
  ServerEngine_.DoServerSessionEvent(seLogout, this);
}

void TVXLServerSessionManager::PrepareLogEvent() {
  TVXLLocalSessionManager::PrepareLogEvent();
  TVXLLogEvent& Event = LogEventRecord();
  // Detach resets only Encrypted_, so an event recorded on a dead session still carries the
  // address and thread id of its last connection.
  std::lock_guard<std::mutex> L(LinkLock_);
  Event.ThreadID = ClientThreadID_;
  Event.IPAddress = IPAddress_;
  Event.Encrypted = Encrypted_;
}

bool TVXLServerSessionManager::DisconnectSession(int32_t SessionID) {
  // The session's own checks come first and are never bypassed.
  TVXLLocalSessionManager::DisconnectSession(SessionID);
  CheckAdministrator(FormatVXLMessage("DISCONNECT SESSION %s", {IntToStr(SessionID)}));
  // The parameter hides the method of the same name, hence this->. Refusals leave by exception, so
  // true is the only value returned.
  if (SessionID == this->SessionID()) RaiseCannotRemoveCurrent(SessionID);
  if (!ServerEngine_.DetachSession(SessionID)) RaiseSessionNotFound(SessionID);
  return true;
}

bool TVXLServerSessionManager::RemoveSession(int32_t SessionID) {
  TVXLLocalSessionManager::RemoveSession(SessionID);
  CheckAdministrator(FormatVXLMessage("REMOVE SESSION %s", {IntToStr(SessionID)}));
  if (SessionID == this->SessionID()) RaiseCannotRemoveCurrent(SessionID);
  if (!ServerEngine_.RemoveServerSession(SessionID)) RaiseSessionNotFound(SessionID);
  return true;
}

void TVXLServerSessionManager::RaiseSessionNotFound(int32_t SessionID) {
  RaiseVXLError(VXLErrorSessionNotFound, "The session ID %s is no longer present on the server",
                {IntToStr(SessionID)});
}

void TVXLServerSessionManager::RaiseCannotRemoveCurrent(int32_t SessionID) {
  RaiseVXLError(VXLErrorCannotRemoveCurrent, "The current session ID %s cannot be disconnected or removed",
                {IntToStr(SessionID)});
}

// The session must already be owned by a shared_ptr, or shared_from_this throws. Thread_ has to be
// set before RestoreCallbacks, which does nothing without it.
void TVXLServerSessionManager::Attach(TVXLServerThread& Thread) {
  {
    std::lock_guard<std::mutex> L(LinkLock_);
    Link_ = Thread.Link();
    Thread_ = &Thread;
    IPAddress_ = Thread.PeerAddress;
    ClientThreadID_ = Thread.ClientThreadID;
    Encrypted_ = Thread.Encrypted;
  }
  Thread.Link()->SetSession(shared_from_this());
  LastConnected_.store(CurrentTimeStamp(false));
  RestoreCallbacks();
  try {
    LogEvent(lcInformation, rcConnectSession, 0, std::string());
  } catch (...) {
  }
  ServerEngine_.DoServerSessionEvent(seConnect, this);
}

// A second call finds no link and returns without an event. The log entry is written while the
// connection's details are still in place. The callbacks are cleared before the thread is
// forgotten, because they hold a bare pointer to it. The local Link keeps the link alive until its
// reference back to the session is dropped, which breaks the ownership cycle.
void TVXLServerSessionManager::Detach() {
  std::shared_ptr<TVXLServerLink> Link;
  {
    std::lock_guard<std::mutex> L(LinkLock_);
    if (!Link_) return;
    Link = Link_;
  }
  try {
    LogEvent(lcInformation, rcDisconnectSession, 0, std::string());
  } catch (...) {
  }
  SaveCallbacks();
  Link->Close();
  LastConnected_.store(CurrentTimeStamp(false));
  {
    std::lock_guard<std::mutex> L(LinkLock_);
    Link_.reset();
    Thread_ = nullptr;
    Encrypted_ = false;
  }
  // The caller holds its own reference: this is never the last one.
  Link->SetSession(nullptr);
  ServerEngine_.DoServerSessionEvent(seDisconnect, this);
}

bool TVXLServerSessionManager::IsAttachedTo(const TVXLServerLink* Link) const {
  std::lock_guard<std::mutex> L(LinkLock_);
  return Link_ && Link_.get() == Link;
}

void TVXLServerSessionManager::CloseAttachedConnection() {
  std::shared_ptr<TVXLServerLink> Link;
  {
    std::lock_guard<std::mutex> L(LinkLock_);
    // Copied out so that the link outlives a concurrent Detach and the shutdown runs without
    // LinkLock_.
    Link = Link_;
  }
  if (Link) Link->Close();
}

TVXLSessionToken TVXLServerSessionManager::NewToken() {
  const TVXLSessionToken Token = NewSessionToken();
  std::lock_guard<std::mutex> L(LinkLock_);
  Token_ = Token;
  HasToken_ = true;
  // Counters must exceed this value, so the first attempt with a new token needs at least 1.
  ReconnectCounter_ = 0;
  return Token;
}

// With ReconnectCounter_ at 3, a request of 3 is refused; a proven 5 raises it to 5, after which 4
// is refused. The counter moves only after the proof matches, so a wrong proof with a high number
// uses nothing up.
bool TVXLServerSessionManager::CheckReconnectProof(const TVXLReconnectRequest& Request) {
  std::lock_guard<std::mutex> L(LinkLock_);
  if (!HasToken_ || !Request.HasProof || Request.Counter <= ReconnectCounter_) return false;
  if (!SameSessionToken(Request.ExpectedProof(Token_), Request.Proof)) return false;
  ReconnectCounter_ = Request.Counter;
  return true;
}

// If attempts 5 and 6 are both proven before either commits, 5 gets false and 6 moves the token.
// Call it once per proven attempt, since each success advances the token again.
bool TVXLServerSessionManager::CommitReconnect(uint32_t Counter) {
  std::lock_guard<std::mutex> L(LinkLock_);
  if (!HasToken_ || Counter != ReconnectCounter_) return false;
  Token_ = NextSessionToken(Token_, Counter);
  return true;
}

// Unlike Encrypted_, which describes the current connection, this value survives Detach.
bool TVXLServerSessionManager::SessionEncrypted() const {
  std::lock_guard<std::mutex> L(LinkLock_);
  return SessionEncrypted_;
}

void TVXLServerSessionManager::SetSessionEncrypted(bool Value) {
  std::lock_guard<std::mutex> L(LinkLock_);
  SessionEncrypted_ = Value;
}

// Installed login and log callbacks give 1 | 8 = 9. Bits are only added here, so one saved at an
// earlier detach stays set.
void TVXLServerSessionManager::SaveCallbacks() {
  if (OnLogin) CallbackFlags_ |= cfLogin;
  if (OnProgress) CallbackFlags_ |= cfProgress;
  if (OnStatusMessage) CallbackFlags_ |= cfStatus;
  if (OnLogMessage) CallbackFlags_ |= cfLog;
  if (OnScriptDebugPause) CallbackFlags_ |= cfDebugPause;
  if (OnScriptDebugEnd) CallbackFlags_ |= cfDebugEnd;
  OnLogin = nullptr;
  OnProgress = nullptr;
  OnStatusMessage = nullptr;
  OnLogMessage = nullptr;
  OnScriptDebugPause = nullptr;
  OnScriptDebugEnd = nullptr;
}

// Flags of 9 install OnLogin and OnLogMessage again, bound to the new thread. The lambdas hold
// that thread by bare pointer and are valid only until SaveCallbacks clears them.
void TVXLServerSessionManager::RestoreCallbacks() {
  TVXLServerThread* T = Thread_;
  if (!T) return;
  if (CallbackFlags_ & cfLogin)
    OnLogin = [T](bool& Handled, std::string& U, std::string& P, bool& C) { T->LoginCallback(Handled, U, P, C); };
  if (CallbackFlags_ & cfProgress) OnProgress = [T](int32_t Percent, bool& C) { T->ProgressCallback(Percent, C); };
  if (CallbackFlags_ & cfStatus) OnStatusMessage = [T](const std::string& M) { T->StatusCallback(M); };
  if (CallbackFlags_ & cfLog) OnLogMessage = [T](const std::string& M) { T->LogCallback(M); };
  if (CallbackFlags_ & cfDebugPause)
    OnScriptDebugPause = [T](int32_t Position, const std::exception* E) { T->DebugPauseCallback(Position, E); };
  if (CallbackFlags_ & cfDebugEnd) OnScriptDebugEnd = [T](bool Aborted) { T->DebugEndCallback(Aborted); };
}

void TVXLServerSessionManager::BeginDebuggerWait() {
  std::lock_guard<std::mutex> L(DebuggerWaitLock_);
  ++DebuggerWaits_;
}

void TVXLServerSessionManager::EndDebuggerWait() {
  {
    std::lock_guard<std::mutex> L(DebuggerWaitLock_);
    --DebuggerWaits_;
  }
  // Wakes every waiter; each checks the count again, so going from 2 to 1 lets none through.
  DebuggerWaitEnded_.notify_all();
}

bool TVXLServerSessionManager::DebuggerWaiting() const {
  std::lock_guard<std::mutex> L(DebuggerWaitLock_);
  return DebuggerWaits_ > 0;
}

// EndDebuggerWait is called under the request lock, so a caller that held that lock here would
// block the very call it waits for.
void TVXLServerSessionManager::WaitForDebuggerWaits() {
  std::unique_lock<std::mutex> L(DebuggerWaitLock_);
  DebuggerWaitEnded_.wait(L, [this] { return DebuggerWaits_ == 0; });
}

}  // namespace vxl
