// The database server: an engine manager that also listens on a TCP port,
// serves every accepted connection on a connection thread of its own, keeps
// the server sessions that those connections create, re-attach and leave,
// filters peers by address, sweeps away sessions whose client has gone for
// good and tells its host about sessions through session events.
//
// A host process runs the server through this manager: set the settings,
// Open (which starts listening), Close (which stops). There is no server
// program of its own.
//
// Registry and locks: server sessions are registered with the engine like
// every session and kept here by shared reference, under the engine's
// session registry lock. That lock is only ever held for short look-ups:
// nothing waits for a session's request lock under it, so one slow request
// never stalls the connects, detaches and sweeps of other sessions. A busy
// session's connection is closed to wake its request instead.
//
// Settings are read by the connection threads; change them only while the
// server is not active.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/vxlsocketserver.h"
#include "foundation/vxlstringlist.h"
#include "foundation/vxlthread.h"
#include "model/vxlenginemgr.h"
#include "remote/vxlhandles.h"
#include "remote/vxljobscheduler.h"
#include "remote/vxlserversession.h"

namespace vxl {

class TVXLServerThread;

using TVXLServerSessionEventCallback = std::function<void(TVXLServerSessionEventType EventType, TVXLServerSessionManager* Session)>;
using TVXLServerWarningEvent = std::function<void(const std::string& Msg)>;

// The error of a server that cannot start.
inline constexpr int32_t VXLErrorCannotStart = 505;
inline constexpr int32_t VXLErrorAddressBlocked = 1104;
inline constexpr int32_t VXLErrorEncryptionRequired = 1105;
inline constexpr int32_t VXLErrorTooManyConnections = 1106;
inline constexpr int32_t VXLErrorSessionLimit = 1109;
inline constexpr int32_t VXLErrorSessionNotFound = 1107;
inline constexpr int32_t VXLErrorCannotRemoveCurrent = 1108;
// A request that would free, close or run again an object that a request
// of the same connection uses while it waits for a callback answer.
inline constexpr int32_t VXLErrorObjectInUse = 1110;

class TVXLServerEngineManager : public TVXLEngineManager {
 public:
  TVXLServerEngineManager();
  // Close (Stop while it can still run here), then the owned objects.
  ~TVXLServerEngineManager() override;

  // ---- Settings ----
  std::string ServerName = "VXLSrvr";
  std::string ServerDescription = "Vexalon Server";
  // The local address to listen on; empty: every interface.
  std::string ServerAddress = "127.0.0.1";
  // 0: a free port, readable through ListeningPort after Start.
  int32_t ServerPort = 12010;
  int32_t ServerThreadCacheSize = 10;
  // Seconds a connection waits for its client's next frame, and a
  // reconnect for a busy session.
  int32_t ServerSessionTimeout = 180;
  int32_t ServerDeadSessionInterval = 30;
  // Seconds after which a dead session is removed; 0 or less: never by age.
  int32_t ServerDeadSessionExpiration = 300;
  int32_t ServerMaxDeadSessions = 64;
  // Address patterns allowed to connect; patterns refused even so.
  TVXLStringsList ServerAuthorizedAddresses;
  TVXLStringsList ServerBlockedAddresses;
  // Refuse connections that do not ask for encryption (1105).
  bool ServerEncryptedOnly = false;
  // Run the configuration's jobs while active (the host pushes its own
  // value before Start).
  bool ServerRunJobs = false;
  // Only jobs of this category run (compared without case); empty: all.
  std::string ServerJobCategory;
  // Seconds Stop waits for running jobs after asking them to stop.
  int32_t ServerJobStopTimeout = 30;
  // Connections served at once; a further one gets 1106 "The server cannot
  // accept more than %s connections" and is closed. Every connect takes one
  // of the configuration folder's session slots.
  int32_t ServerMaxConnections = 256;
  // Seconds a connection may stay without a logged-in session.
  int32_t ServerLoginTimeout = 60;
  // The largest frame accepted from a logged-in client.
  int32_t ServerMaxFrameSize = VXLDefaultMaxFrameSize;
  // The most bytes that the large objects of one compressed request may
  // expand to, all of them together: the BLOB data of a row, the
  // large-object parameters and texts of no declared size of an execution,
  // a stream to load into a cursor, the bytes of a store-file write. A body
  // that expands beyond it is refused (1201). Frames sent uncompressed are
  // bounded by ServerMaxFrameSize only: their bytes arrive as they are.
  int32_t ServerMaxExpandedObjectSize = VXLDefaultMaxExpandedObjectSize;
  // Prepared statements, procedures and scripts one session may hold at
  // once, and cursors handed out to it; a further prepare or cursor gets
  // 1109 "The session cannot hold more than %s %s". 0 or less: no limit.
  int32_t ServerMaxStatementsPerSession = 1000;
  int32_t ServerMaxCursorsPerSession = 1000;

  // ---- Host events ----
  // Session events, one call at a time whatever the thread.
  TVXLServerSessionEventCallback OnServerSessionEvent;
  // Warnings of Start (a built-in encryption password), called on the
  // thread that starts the server; each is also written to the server's
  // log (a warning event).
  TVXLServerWarningEvent OnServerWarning;
  void DoServerSessionEvent(TVXLServerSessionEventType EventType, TVXLServerSessionManager* Session);

  // ---- Engine steps ----
  // Listens (505 "The Vexalon server cannot be started (...)" with the
  // socket's message when it cannot), starts the dead-session sweep.
  // Encrypted-only mode with the built-in encryption password is refused
  // (505); otherwise that password gives a warning.
  void Start() override;
  // Asks every session's running request to stop (as a debugger's Stop
  // does: a query or procedure ends at its next row or statement), starts
  // no new job and asks the running ones to stop; stops the sweep,
  // closes every connection and waits for its thread, frees every server
  // session, then the inherited Stop. Jobs still running after
  // ServerJobStopTimeout are logged and keep their sessions; everything
  // else is stopped, then 505 "The Vexalon server cannot be stopped (...)"
  // names them. Stop may be called again; the destructor waits for them.
  void Stop() override;

  uint16_t ListeningPort();
  // The authorized patterns, then the blocked ones (case-insensitive
  // wildcards); an empty authorized list admits nobody.
  bool IsAddressAllowed(const std::string& Address) const;

  // ---- Sessions (used by the connection threads) ----
  // A new session for Thread's connect request: connected, attached, with
  // the session settings of Request. The half-made session is freed on
  // failure.
  std::shared_ptr<TVXLServerSessionManager> CreateSession(TVXLServerThread& Thread, const TVXLConnectRequest& Request);
  // Attaches the session Request names to Thread when its client ident,
  // session name and client thread id are Thread's, Request asks for the
  // session's own encryption and proves its token with a fresh counter. A
  // session still attached to an older connection has that connection
  // closed; a busy one is waited for up to ServerSessionTimeout. Nil when
  // there is no such session, the proof fails, or the wait ran out; the
  // token moves on only when the attach succeeds, so the client can try
  // again with a higher counter.
  std::shared_ptr<TVXLServerSessionManager> AttachSession(TVXLServerThread& Thread,
                                                          const TVXLReconnectRequest& Request);
  // Detaches the session (only from Link's connection when Link is given):
  // a logged-in session stays as a dead session, another is disconnected
  // and freed. False when there is no such server session.
  bool DetachSession(int32_t SessionID, const TVXLServerLink* Link = nullptr);
  // Logs the session out, detaches, disconnects and frees it.
  bool RemoveServerSession(int32_t SessionID);
  // Removes dead sessions beyond ServerMaxDeadSessions and those older than
  // ServerDeadSessionExpiration. Busy sessions are left for the next sweep.
  void SweepDeadSessions();

  std::shared_ptr<TVXLServerSessionManager> FindServerSession(int32_t SessionID);
  // The server sessions of clients in registry order, under the registry
  // lock (vxlserverwalk.cpp).
  void WalkServerSessions(const TVXLServerSessionVisitor& Visit) override;
  int32_t ServerSessionCount();
  int32_t DeadSessionCount();
  TVXLHandleTable& Handles() { return Handles_; }

  // Connections being served (the cap counts these).
  bool BeginConnection();
  void EndConnection();
  int32_t ConnectionCount() const { return Connections_.load(); }

  // Test hook: the next reply to a request of this code is not sent; the
  // connection is closed instead, after the request was carried out.
  std::atomic<int32_t> DropNextReplyOf{0};
  // Test hook: milliseconds between job ticks, read by Start.
  uint32_t JobTickInterval = TVXLJobScheduler::DefaultTickInterval;
  // Test hook: waits out one step of the pause after a failed login, Ms
  // milliseconds (the pause is taken in short steps so that a closing
  // connection leaves it early). Empty: the connection thread sleeps. A test
  // records the steps and returns at once. Called from any connection
  // thread, so it must be safe to call from several at a time; set it only
  // while the server is not active.
  std::function<void(int32_t Ms)> FailedLoginPauseStep;
  // Test hook: the millisecond tick count a connection's login deadline is
  // measured by. Empty: the system's tick count. Called from any connection
  // thread, so it must be safe to call from several at a time; set it only
  // while the server is not active.
  std::function<uint32_t()> LoginClock;
  TVXLJobScheduler& JobScheduler() { return *JobScheduler_; }

 private:
  friend class TVXLServerSessionManager;
  void StartListening();
  void StopListening();
  void Warn(const std::string& Msg);
  // Takes the session out of the registry map; the caller frees it by
  // letting go of its reference.
  void Forget(int32_t SessionID);
  // Logs out and disconnects a session whose request lock the caller holds;
  // never raises.
  static void CloseSession(TVXLServerSessionManager& Session) noexcept;

  std::unique_ptr<TVXLServerSocketWrapper> ServerSocket_;
  std::unique_ptr<TVXLThreadTimer> DeadSessionTimer_;
  std::map<int32_t, std::shared_ptr<TVXLServerSessionManager>> ServerSessions_;  // under SessionsLock
  TVXLHandleTable Handles_;
  std::mutex EventLock_;
  std::atomic<int32_t> Connections_{0};
  // Last, so that it goes first: it waits for the job threads, whose
  // sessions use the engine.
  std::unique_ptr<TVXLJobScheduler> JobScheduler_;
};

}  // namespace vxl
