// Server sessions: the server-side twin of every remote session of a
// client. A server session is a full local session that also knows the
// connection it is attached to, where its client is and when it was last
// connected, and that tells the server's host about its life through
// session events.
//
// A session survives the loss of its connection as a dead session until its
// client reconnects (with the one-time token of its last login or
// reconnect) or the server sweeps it away.
//
// Lifetime: the server engine manager keeps every server session by shared
// reference; a connection thread holds another while it serves a request,
// so a session is freed by whoever lets go of it last, never while a
// request runs on it.
//
// Threads: the session's request lock (TVXLSessionManager::Lock) guards the
// session's work, as for every session. The link to the attached
// connection, the attachment fields and the token sit under a small lock of
// their own, so that another thread can close the connection of a busy
// session (which wakes its request) without waiting for the request lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "local/management/vxlmixedsessionmgr.h"
#include "remote/vxlrequests.h"
#include "remote/vxlservercursor.h"
#include "remote/vxlsessionevent.h"

namespace vxl {

class TVXLServerEngineManager;
class TVXLServerSessionManager;
class TVXLServerThread;

// One client connection as a session sees it. The connection thread makes
// it when the connection starts and releases it (Release) before the
// connection's socket goes away; after that Close does nothing.
class TVXLServerLink {
 public:
  explicit TVXLServerLink(TVXLSocketWrapper* Socket) : Socket_(Socket) {}

  // Shuts the connection down: a request blocked on it wakes and fails, and
  // the thread then ends the connection.
  void Close();
  void Release();
  std::shared_ptr<TVXLServerSessionManager> Session();
  void SetSession(std::shared_ptr<TVXLServerSessionManager> Session);

 private:
  std::mutex Lock_;
  TVXLSocketWrapper* Socket_;
  std::shared_ptr<TVXLServerSessionManager> Session_;
};

class TVXLServerSessionManager : public TVXLMixedSessionManager,
                                 public std::enable_shared_from_this<TVXLServerSessionManager> {
 public:
  // The six callbacks a connection installs on its session.
  enum TCallbackFlag : uint32_t {
    cfLogin = 1,
    cfProgress = 2,
    cfStatus = 4,
    cfLog = 8,
    cfDebugPause = 16,
    cfDebugEnd = 32,
  };

  explicit TVXLServerSessionManager(TVXLServerEngineManager& EngineManager);
  ~TVXLServerSessionManager() override;

  TVXLServerEngineManager& ServerEngine() const { return ServerEngine_; }
  int64_t Created() const { return Created_; }
  int64_t LastConnected() const { return LastConnected_.load(); }
  bool IsAttached() const;
  std::string IPAddress() const;
  int32_t ClientThreadID() const;
  bool Encrypted() const;
  // Kept between events of this session for the host's handler.
  void* UserObject = nullptr;
  uint32_t CallbackFlags() const { return CallbackFlags_; }

  // ---- Session steps that the host hears of ----
  // Connect (seOpen), Disconnect (seClose; the session's handles leave the
  // server's table first), Login (seLogin; a new token), Logout (seLogout).
  void Connect(const std::string& ClientIdent, const std::string& SessionName,
               const std::string& SessionDescription) override;
  void Disconnect() override;
  void Login(const std::string& UserName, const std::string& Password) override;
  void Logout() override;
  // The local session's identity fields, then where the client is: its
  // thread id, its address and whether its connection is enciphered.
  void PrepareLogEvent() override;

  // Detaches another session (it stays as a dead session when logged in)
  // or removes it. Administrators only; the calling session itself is
  // refused (1108), an id that names no server session too (1107).
  bool DisconnectSession(int32_t SessionID) override;
  bool RemoveSession(int32_t SessionID) override;
  [[noreturn]] virtual void RaiseSessionNotFound(int32_t SessionID);
  [[noreturn]] virtual void RaiseCannotRemoveCurrent(int32_t SessionID);

  // ---- Connections (under the request lock) ----
  // Attaches Thread's connection: the session becomes the connection's,
  // the callbacks saved at the last detach are installed again for it, a
  // log event and seConnect.
  void Attach(TVXLServerThread& Thread);
  // Only when attached: a log event, the callbacks saved and cleared, the
  // connection closed and forgotten, seDisconnect.
  void Detach();
  // True when attached to the connection of Link.
  bool IsAttachedTo(const TVXLServerLink* Link) const;
  // Closes the attached connection without the request lock: a request
  // that waits on it wakes. Nothing when not attached.
  void CloseAttachedConnection();

  // ---- Reconnect token (without the request lock) ----
  // A fresh random token, which the login reply carries; the attempt
  // counter starts again.
  TVXLSessionToken NewToken();
  // True when Request proves the current token with a counter above every
  // one proven before (the MAC compared in constant time). The counter is
  // then used up, whatever becomes of the attempt; the token is not.
  bool CheckReconnectProof(const TVXLReconnectRequest& Request);
  // The attach of the attempt of Counter succeeded: the token moves on
  // (NextSessionToken). False, with nothing changed, when a later attempt
  // was proven meanwhile or the token was withdrawn.
  bool CommitReconnect(uint32_t Counter);
  // Whether the session's frames are enciphered, as its connect asked; a
  // reconnect must ask the same.
  bool SessionEncrypted() const;
  void SetSessionEncrypted(bool Value);

  void SaveCallbacks();
  void RestoreCallbacks();

  // ---- Requests that wait for a debugged script ----
  // A request that lets the session's debugged script run waits for it
  // without the request lock; the script, its database and the connection
  // that waits must stay until that request has stopped or left the
  // script. Begin and End are called under the request lock, so that a
  // thread that holds the lock reads a stable DebuggerWaiting.
  void BeginDebuggerWait();
  void EndDebuggerWait();
  bool DebuggerWaiting() const;
  // Without the request lock: waits until no request waits for a debugged
  // script. Each such request stops its script once its connection is
  // closed (close it first), within the bound the debugger gives a stop.
  void WaitForDebuggerWaits();

  // The cursors handed to the client (under the request lock).
  TVXLServerCursors& ServerCursors() { return *ServerCursors_; }

 private:
  TVXLServerEngineManager& ServerEngine_;
  const int64_t Created_;
  std::atomic<int64_t> LastConnected_;
  mutable std::mutex LinkLock_;
  std::shared_ptr<TVXLServerLink> Link_;
  TVXLServerThread* Thread_ = nullptr;  // used only by the attached thread itself
  std::string IPAddress_;
  int32_t ClientThreadID_ = 0;
  bool Encrypted_ = false;
  bool SessionEncrypted_ = false;
  bool HasToken_ = false;
  TVXLSessionToken Token_{};
  uint32_t ReconnectCounter_ = 0;  // the highest attempt proven
  uint32_t CallbackFlags_ = 0;
  std::unique_ptr<TVXLServerCursors> ServerCursors_;
  mutable std::mutex DebuggerWaitLock_;
  std::condition_variable DebuggerWaitEnded_;
  int32_t DebuggerWaits_ = 0;
};

}  // namespace vxl
