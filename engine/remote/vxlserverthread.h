// The server's connection threads: one serves one client connection at a
// time. It receives a request frame, dispatches it by its code to a
// handler, and sends the handler's reply. While a handler works it can send
// callback frames to the client (login data, progress, status and log
// messages, script-debugger events) and wait for their answers, serving
// meanwhile the requests the client sends while it handles the callback.
//
// Every handler answers every failure of its work with an error reply; the
// connection stays usable. A connection ends when its client closes it,
// is silent for ServerSessionTimeout seconds, leaves a callback unanswered
// that long, has no logged-in session after ServerLoginTimeout seconds
// (wherever it is inside a frame) or fails three logins, or when a connect
// or reconnect is refused. A connection beyond ServerMaxConnections gets
// 1106 in answer to its first frame and is closed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "foundation/vxlcompressmgr.h"
#include "foundation/vxlsocketserver.h"
#include "remote/vxlcommsmgr.h"
#include "remote/vxlrequests.h"
#include "remote/vxlserversession.h"

namespace vxl {

class TVXLServerEngineManager;
class TVXLExprToken;

// The SQL text a cursor's description gives a computed item, built once for
// the item's tree (which the live cursors of one statement share) and the
// column names it was built with, instead of at every execution. The items
// of one description share one list of its column names.
struct TVXLItemText {
  std::weak_ptr<TVXLExprToken> Tree;
  std::shared_ptr<const std::string> Names;
  // Empty when the tree names a column the cursor does not have.
  std::string Text;
};
// The texts by their trees (a tree that is gone leaves its entry to the
// next sweep; a new tree at its address does not match it).
using TVXLItemTexts = std::unordered_multimap<const TVXLExprToken*, TVXLItemText>;
class TVXLServerThread;
class TVXLDatabaseManager;
class TVXLScriptManager;

// The comms manager of a connection: its events go to the thread.
// The longest text of a statement, procedure or script a client may prepare.
inline constexpr int32_t VXLMaxRequestTextSize = 16 * 1024 * 1024;

class TVXLServerCommsManager : public TVXLCommsManager {
 public:
  TVXLServerCommsManager(TVXLEnvironment* Environment, TVXLServerThread& Thread,
                         TVXLCompressionManager& CompressionManager, const TVXLEngineManagerSettings& Settings);

  bool DoTimeout(bool& StayConnected) override;
  void DoSendProgress(int32_t, int32_t) override {}
  void DoReceiveProgress(int32_t, int32_t) override {}
  // Raises 1102 "The client connection has been lost ('%s')".
  void DoError(const std::string& Msg) override;
  // Until the connection has logged in: the time left to its login deadline.
  int64_t WaitBudgetMs() override;
  // Only requests that carry texts, parameters, rows or file data may
  // expand beyond the size of a login frame.
  int32_t ExpandedBound(int32_t Code) override;
  // Handles are looked up before the body expands: a request whose handle
  // names nothing of the session (answered 1103 whatever follows) expands
  // no further than a login frame. What a large object may bring is
  // bounded by ServerMaxExpandedObjectSize (the "object bound"), once for
  // the whole request.
  // Prepares: the text's length as the body tells it, and never more than
  // VXLMaxRequestTextSize. Store file writes: the count of bytes the body
  // tells, up to the object bound, when the store has a write open (no
  // byte else). Executions of statements, procedures and scripts, and
  // script debugging: what the parameters of the handle's object can
  // carry, and the object bound when one of them is a large object, a text
  // of no declared size or of a type the client decides. Start
  // Transaction: as many table names as the body tells. Cursor requests:
  // what the cursor's rows, keys and column names can take (never less
  // than a login frame; and the object bound for a row of a cursor with
  // BLOB columns), a filter text as long as the body tells, a stream as
  // long as the body tells up to the object bound. A look-up that would
  // wait for another thread's hold on the session leaves the frame's
  // bound.
  int32_t ExpandedHeadSize(int32_t Code) override;
  int64_t ExpandedBodyBound(int32_t Code, const uint8_t* Head, int32_t Count) override;

 private:
  int64_t CursorRequestBound(int32_t Code, const uint8_t* Head, int32_t Count);
  int64_t StoreWriteBound(const uint8_t* Head, int32_t Count);
  int64_t ObjectBound() const;
  // Look's answer for the connection's session under its request lock; -1
  // (the frame's bound) when there is none or another thread holds it.
  int64_t UnderSessionLock(const std::function<int64_t(TVXLServerSessionManager&)>& Look);

  TVXLServerThread& Thread_;
};

class TVXLServerThread : public TVXLServerClientThread {
 public:
  // Created suspended; the server sets its priority and resumes it.
  TVXLServerThread(TVXLServerEngineManager& EngineManager, TVXLServerClientSocketWrapper* ClientSocket);
  ~TVXLServerThread() override;

  TVXLServerEngineManager& EngineManager() const { return EngineManager_; }
  TVXLServerCommsManager& CommsManager() { return *CommsManager_; }
  // The current connection as its session sees it.
  const std::shared_ptr<TVXLServerLink>& Link() const { return Link_; }

  // ---- What the connect or reconnect request told ----
  Decimal ClientVersion = 0;
  int32_t ClientBuild = 0;
  std::string ClientEdition;
  std::string PeerAddress;
  std::string ClientIdent;
  std::string SessionName;
  std::string SessionDescription;
  int32_t ClientThreadID = 0;
  bool Encrypted = false;
  int32_t FetchCount = 0;

  // ---- Callbacks to the client (installed on the attached session) ----
  void LoginCallback(bool& Handled, std::string& UserName, std::string& Password, bool& Continue);
  void ProgressCallback(int32_t PercentDone, bool& Continue);
  void StatusCallback(const std::string& Msg);
  void LogCallback(const std::string& Msg);
  void DebugPauseCallback(int32_t Position, const std::exception* Error);
  void DebugEndCallback(bool Aborted);

  // Shuts the connection down (a wait on it wakes); the request loop then
  // ends the connection.
  void CloseConnection();

 protected:
  void ClientExecute() override;

 private:
  friend class TVXLServerCommsManager;

  void BeginConnection();
  void EndConnection();
  // A connection beyond the cap: its first frame is answered with 1106,
  // then it is closed.
  void RefuseConnection();
  bool ReceiveRequest();
  // Milliseconds left until the login deadline; -1 once logged in.
  int64_t LoginTimeLeftMs() const;
  // The tick count the login deadline is measured by (the engine's test
  // clock when set).
  uint32_t LoginTicks() const;
  void ProcessRequest();
  void DispatchRequest(int32_t Code, bool AlreadyLocked);
  void DispatchSessionRequest(int32_t Code, TVXLServerSessionManager& Session);
  // Sends the reply built in the send stream (none for 800 and 4).
  void SendReply(int32_t Code);
  // Sends the callback frame built in the send stream and waits for its
  // answer; False when none came (the connection is then closed).
  bool SendCallback();
  bool WaitForCallbackResponse();

  void ReplyInvalidRequest();
  void ReplyError(const std::exception& E);
  void ReplySuccess() { CommsManager_->BeginMessage(0); }

  // ---- Handlers ----
  bool HandleConnect();
  bool HandleReconnect();
  void HandleLogin(TVXLServerSessionManager& Session);
  // Login failure (Session's own error) unless UserName and Password are
  // those of Session's current user.
  void CheckCurrentCredentials(TVXLServerSessionManager& Session, const std::string& UserName,
                               const std::string& Password);
  // A fresh nonce for the logins of this connection.
  const TVXLSessionToken& NewLoginNonce();
  void HandleOpenDatabase(TVXLServerSessionManager& Session);
  void HandleCloseDatabase(TVXLServerSessionManager& Session);
  void HandleOpenStore(TVXLServerSessionManager& Session);
  void HandleCloseStore(TVXLServerSessionManager& Session);
  void HandleTransaction(int32_t Code, TVXLServerSessionManager& Session);
  void HandlePrepare(int32_t Code, TVXLServerSessionManager& Session);
  void HandleStoreFile(int32_t Code, TVXLServerSessionManager& Session);
  void HandleFree(int32_t Code, TVXLServerSessionManager& Session);
  // Open Table, the executions of statements and procedures, and the
  // cursor requests (vxlservercursorhandlers.cpp).
  void HandleOpenTable(TVXLServerSessionManager& Session);
  void HandleExecute(int32_t Code, TVXLServerSessionManager& Session);
  void HandleCursorRequest(int32_t Code, TVXLServerSessionManager& Session);
  void InstallHandlerCallbacks(TVXLServerSessionManager& Session, bool Progress, bool Status, bool Log);
  // Scripts and the script debugger, 361 to 374 and the free of a script
  // (vxlserverscripthandlers.cpp).
  void HandleScriptRequest(int32_t Code, TVXLServerSessionManager& Session);
  void HandleDebugStep(int32_t Code, TVXLServerSessionManager& Session, TVXLScriptManager& Script);
  // Runs Step (which lets the debugger run) with the connection lent to
  // the debugger's thread; with Wait, then waits until the debugger has
  // paused or ended and the client has answered that callback, without
  // the session's request lock (the run takes it while it runs). A
  // connection that closes, or a server that stops, meanwhile stops the
  // script.
  void RunDebugger(TVXLServerSessionManager& Session, TVXLScriptManager& Script, const std::function<void()>& Step,
                   bool Wait);
  // A debugged run of Script has not ended.
  bool DebugRunActive(TVXLScriptManager& Script);
  // The request lock for a callback's wait, unless the thread that lent
  // the connection holds it; Taken tells whether it was taken here. False
  // when the connection went away meanwhile.
  bool TakeCallbackLock(TVXLServerSessionManager& Session, bool& Taken);
  // The debugger's thread takes the lent connection for one callback; False
  // when the connection is not lent (the callback then goes unanswered).
  // Ending: the run has ended (whether or not the connection is lent).
  bool BeginDebugCallback(bool Ending);
  void EndDebugCallback(bool Signal);
  // The end of a debugged run; Send: told to the client (9005).
  void DebugEnded(bool Aborted, bool Send);
  bool ConnectionGone();
  // The connection for one callback of the calling thread: the connection
  // thread's own, a debugger's callback under way on that thread, or a lent
  // connection taken for it. Not Allowed for another thread while the
  // connection is not lent to it: that callback goes unasked.
  class TCallbackAccess {
   public:
    explicit TCallbackAccess(TVXLServerThread& Thread);
    ~TCallbackAccess();
    TCallbackAccess(const TCallbackAccess&) = delete;
    TCallbackAccess& operator=(const TCallbackAccess&) = delete;
    bool Allowed() const { return Kind_ != 0; }

   private:
    TVXLServerThread& Thread_;
    int32_t Kind_ = 0;  // 0 refused, 1 own, 2 lent and taken here
  };
  // Hands out an execution's result cursor (nil: none) into Head; a cursor
  // that cannot be handed out is freed and the error passes on.
  int32_t HandOutResult(TVXLServerSessionManager& Session, TVXLCursor* Cursor, TVXLResultHead& Head);
  void WriteResultDescription(TVXLCursor* Cursor);
  void WriteCursorState(TVXLCursor& Cursor);
  // Direction 0 forward from the current row, 2 backward ending on it; the
  // first row read with a lock when Lock.
  void WriteRowWindow(TVXLServerCursor& Record, int32_t Direction, bool Lock);
  // ---- Objects in use ----
  // The objects (session, database, store, statement, procedure, script,
  // cursor) that the requests under way on this connection work with, for
  // as long as each runs. While one waits for a callback answer, the client
  // may send other requests; those that would free, close or run again an
  // object in use are refused, so that nothing is freed under a request.
  class TInUse {
   public:
    TInUse(TVXLServerThread& Thread, std::initializer_list<const TVXLSignedObject*> Objects);
    ~TInUse();
    TInUse(const TInUse&) = delete;
    TInUse& operator=(const TInUse&) = delete;

   private:
    TVXLServerThread& Thread_;
    size_t Mark_;
  };
  bool IsInUse(const TVXLSignedObject* Object) const;
  // Raises VXLErrorObjectInUse naming Kind when Object is in use.
  void CheckNotInUse(const TVXLSignedObject* Object, const char* Kind) const;
  // Drops the handles of those of Objects that Database no longer holds.
  void ForgetFreedObjects(TVXLDatabaseManager& Database, const std::vector<const TVXLSignedObject*>& Objects);
  // Refusals of connect and reconnect: the message only.
  void ReplyRefusal(int32_t Code, const std::string& Message);
  // The database of the handle at the reader's position, or nil after a
  // 1103 reply.
  TVXLDatabaseManager* ReadDatabase(TVXLWireReader& Reader, TVXLServerSessionManager& Session);

  TVXLServerEngineManager& EngineManager_;
  std::unique_ptr<TVXLCompressionManager> CompressionManager_;
  std::unique_ptr<TVXLServerCommsManager> CommsManager_;
  // The texts of the computed items this thread described lately; those of
  // trees no longer held go as the list is searched.
  TVXLItemTexts ItemTexts_;
  std::shared_ptr<TVXLServerLink> Link_;
  bool CloseAfterReply_ = false;
  bool DropReply_ = false;
  bool Counted_ = false;  // the connection counts against the cap
  bool LoggedIn_ = false;
  int32_t FailedLogins_ = 0;
  uint32_t ConnectionStart_ = 0;
  int64_t LoginAllowanceMs_ = 0;  // from ConnectionStart_ to the login deadline
  // The nonce the connect or reconnect reply gave the client.
  bool HasLoginNonce_ = false;
  TVXLSessionToken LoginNonce_{};
  // Login questions (9000) asked since the nonce was given, and whether the
  // login under way came marked with it (its answers must then carry their
  // proof).
  uint32_t LoginQuestions_ = 0;
  bool LoginMarked_ = false;
  // The rows of a window as they are read (kept: no allocation per window).
  TVXLMemoryStream WindowStream_;
  // Callbacks being waited for on this connection; requests that would run
  // the debugger are refused inside one.
  int32_t CallbackDepth_ = 0;
  // The objects of the requests under way (TInUse), innermost last.
  std::vector<const TVXLSignedObject*> InUse_;
  // The script debugger's hold on the connection: the connection thread
  // lends it while it waits for the debugger, the debugger's thread takes
  // it for one callback at a time, and the event tells of a pause or end.
  std::mutex DebugLock_;
  std::condition_variable DebugChanged_;
  bool DebugLent_ = false;
  bool DebugInCallback_ = false;
  bool DebugEvent_ = false;
  // The connection thread holds the session's request lock while it lends
  // the connection.
  bool DebugLockHeld_ = false;
  // The thread of the callback under way, and the connection thread.
  std::thread::id DebugCallbackThread_;
  std::thread::id ConnectionThread_;
  // The script whose debugged run was started here and has not ended; the
  // pause that an error reports without stopping the run (BreakOnError
  // off) is not an event.
  TVXLScriptManager* DebugScript_ = nullptr;
  bool DebugBreakOnError_ = false;
};

}  // namespace vxl
