// The client side of a session that runs on a database server.
//
// A remote session owns one TCP connection and its comms manager. It
// connects, logs in and out, keeps the connection alive with pings, answers
// the callbacks the server sends while it works on a request, and after a
// lost connection reconnects to the same server session with the one-time
// token of its last login or reconnect. The remote database manager (and
// later the statement, procedure, script, cursor and store managers) send
// their requests through it with the request pattern below.
//
// A request whose frame left whole but whose reply was lost is sent again
// after a reconnect only when it reads (ping, server information, a list, a
// free ...); any other raises 1101 "The request was sent but its reply was
// lost; its outcome is unknown", since the server may have carried it out.
// An exception of an application callback answers the callback as not
// handled, reads the request's reply, and then passes on; it never leads to
// a reconnect.
//
// Threads: every request, callback answer and ping runs under the session's
// request lock (re-entrant), so the ping timer's thread and the
// application's thread never interleave frames. Settings are changed only
// while not connected, except RemoteCompression and RemoteTimeout.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/vxlcompressmgr.h"
#include "foundation/vxlsocket.h"
#include "foundation/vxlthread.h"
#include "model/vxldbmgr.h"
#include "model/vxlenginemgr.h"
#include "model/vxlsessionmgr.h"
#include "remote/vxlcommsmgr.h"
#include "remote/vxlrequests.h"
#include "sql/vxltoken.h"

namespace vxl {

// What a remote cursor compiled for a computed column, for as long as a
// cursor holds the tree: the tree, the positions of the columns it reads
// (TVXLColumn::ReferencedColumns), whether it calls functions and the
// expression's text, which the cursors compiled alike hold together. The
// session's configuration compiles every text alike, so one description
// compiles each of its items to one tree.
struct TVXLComputedItem {
  std::weak_ptr<TVXLExprToken> Tree;
  std::weak_ptr<const std::string> Text;
  std::vector<int32_t> Reads;
  bool UsesFunctions = false;
};

// A cursor description that holds computed columns: its column list as it
// came (the bytes, which name every column and hold each item's text) and
// what was compiled for each item, by the item's place among the columns.
// The cursors of one description hold it together, so that a description
// of K items is held once, not once per item.
struct TVXLComputedDescription {
  std::string Layout;
  std::vector<TVXLComputedItem> Items;
};

class TVXLComputedItems {
 public:
  // The description whose column list is Layout, byte for byte, that a
  // cursor still holds; else a new one without items, found by the cursors
  // after it while one holds it. Descriptions no cursor holds leave the list
  // as it grows.
  std::shared_ptr<TVXLComputedDescription> Describe(std::string Layout);

 private:
  // By the hash of the layout; the layout itself is compared.
  std::unordered_multimap<size_t, std::weak_ptr<TVXLComputedDescription>> Descriptions_;
  size_t SweptSize_ = 0;
};

class TVXLRemoteSessionManager;
class TVXLRemoteDatabaseManager;
class TVXLRemoteStoreManager;
class TVXLConfig;
class TVXLExprParser;
class TVXLExprValidater;
class TVXLExprBuilder;

inline constexpr int32_t VXLErrorCannotConnect = 1100;

// The session's copy of the engine settings: its signature and encryption
// password are those of the connection. Refused (408) while the session is
// connected.
class TVXLRemoteSessionEngineManagerSettings : public TVXLEngineManagerSettings {
 public:
  TVXLRemoteSessionEngineManagerSettings(TVXLEngineManager& EngineManager, TVXLRemoteSessionManager& Session)
      : TVXLEngineManagerSettings(&EngineManager), Session_(Session) {}
  void CheckEngineNotActive(const std::string& Operation) override;

 private:
  TVXLRemoteSessionManager& Session_;
};

class TVXLRemoteCommsManager : public TVXLCommsManager {
 public:
  TVXLRemoteCommsManager(TVXLEnvironment* Environment, const TVXLEngineManagerSettings& Settings,
                         TVXLCompressionManager& CompressionManager, TVXLRemoteSessionManager& Session);
  bool DoTimeout(bool& StayConnected) override;
  void DoSendProgress(int32_t NumBytes, int32_t PercentDone) override;
  void DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) override;
  // 1100 during the connect or reconnect exchange, else the connection is
  // lost (1101).
  void DoError(const std::string& Msg) override;

 private:
  TVXLRemoteSessionManager& Session_;
};

// One traced frame.
struct TVXLRemoteSessionTrace {
  int64_t TraceTime = 0;
  int32_t ElapsedTime = 0;
  int32_t Compression = 0;
  int32_t RequestCode = 0;
  int32_t ReplyCode = -1;
  int32_t MessageSize = 0;
  std::string GetRequestName() const {
    std::string Name;
    GetRequestCodeName(RequestCode, Name);
    return Name;
  }
};

using TVXLRemoteTimeoutCallback = std::function<void(bool& Handled, bool& StayConnected)>;
using TVXLRemoteProgressCallback = std::function<void(int32_t NumBytes, int32_t PercentDone)>;
using TVXLRemoteTraceCallback = std::function<void(const TVXLRemoteSessionTrace& Trace)>;
using TVXLRemoteReconnectCallback = std::function<void(bool& Handled, bool& Continue, bool& StopAsking)>;

// True for requests that only read, so that sending them twice does no harm.
bool IsRepeatableRequest(int32_t Code);

class TVXLRemoteSessionManager : public TVXLSessionManager {
 public:
  // Registers with the engine manager (SessionID) and copies its settings.
  explicit TVXLRemoteSessionManager(TVXLEngineManager& EngineManager);
  // Disconnect, then leaves the engine's registry.
  ~TVXLRemoteSessionManager() override;

  TVXLEngineManager& EngineManager() const { return EngineManager_; }
  TVXLRemoteSessionEngineManagerSettings& Settings() { return *Settings_; }

  // ---- Settings ----
  std::string RemoteHost;
  std::string RemoteAddress = "127.0.0.1";
  int32_t RemotePort = 12010;
  std::string RemoteService;
  bool RemoteTrace = false;
  // The largest reply frame accepted once logged in.
  int32_t RemoteMaxFrameSize = VXLDefaultMaxFrameSize;
  bool GetRemoteEncryption() const { return RemoteEncryption_; }
  void SetRemoteEncryption(bool Value);  // no effect while connected
  int32_t GetRemoteCompression() const { return RemoteCompression_; }
  void SetRemoteCompression(int32_t Value);
  int32_t GetRemoteTimeout() const { return RemoteTimeout_; }
  void SetRemoteTimeout(int32_t Value);
  bool GetRemotePing() const { return RemotePing_; }
  void SetRemotePing(bool Value);
  int32_t GetRemotePingInterval() const { return RemotePingInterval_; }
  void SetRemotePingInterval(int32_t Value);

  // ---- Callbacks of the owner ----
  TVXLRemoteTimeoutCallback TimeoutCallback;
  TVXLRemoteProgressCallback SendProgressCallback;
  TVXLRemoteProgressCallback ReceiveProgressCallback;
  TVXLRemoteTraceCallback TraceCallback;
  TVXLRemoteReconnectCallback ReconnectCallback;

  // ---- State ----
  int32_t ClientThreadID() const { return ClientThreadID_; }
  int32_t ServerSessionID() const { return ServerSessionID_; }
  Decimal ServerVersion() const { return ServerVersion_; }
  int32_t ServerBuild() const { return ServerBuild_; }
  const std::string& ServerEdition() const { return ServerEdition_; }
  bool ConnectedToServer() const { return ConnectedToServer_; }
  bool LoggedIn() const { return LoggedIn_; }
  // The token of the last login or reconnect, which the next reconnect
  // must prove, and the counter of the last attempt; False when the
  // session holds none.
  bool GetSessionToken(TVXLSessionToken& Token) const {
    Token = Token_;
    return HasToken_;
  }
  uint32_t ReconnectCounter() const { return ReconnectCounter_; }
  // The server's text in messages: RemoteHost, else RemoteAddress.
  std::string GetServerText() const { return RemoteHost.empty() ? RemoteAddress : RemoteHost; }

  // ---- Session ----
  std::string GetCurrentUserName() override;
  uint32_t GetTickCount() override;
  int32_t GetElapsedTime(uint32_t StartTime, uint32_t EndTime) override;
  // Connects to the server (request 2). On failure the session is left
  // disconnected and the error passes on.
  void Connect(const std::string& ClientIdent, const std::string& SessionName,
               const std::string& SessionDescription) override;
  // Closes the connection and frees the engine objects; sends nothing.
  void Disconnect() override;
  void Login(const std::string& UserName, const std::string& Password) override;
  // Request 4, without waiting for a reply; errors are ignored.
  void Logout() override;
  std::string GetCollationName(uint32_t Collation) override;
  TVXLDatabaseManager* OpenDatabase(const std::string& Name, TVXLLockType LockType) override;
  void CloseDatabase(TVXLDatabaseManager*& Database) override;
  // Request 38 (AsLocalTarget is not sent: a server's store is never the
  // local end of a copy); the manager is opened locally with LockType.
  TVXLStoreManager* OpenStore(const std::string& Name, TVXLLockType LockType, bool AsLocalTarget) override;
  // The base close, then request 39; errors are ignored.
  void CloseStore(TVXLStoreManager*& Store) override;

  // ---- Server information (requests 300, 301, 303, 304) ----
  std::string GetServerName();
  std::string GetServerDescription();
  double GetServerDateTime();
  double GetServerUTCDateTime();
  // Request 800: no reply. Reconnects a lost connection without asking.
  void Ping();

  // ---- The request pattern of the remote managers ----
  // Under the session lock: BeginRequest (connected again when needed),
  // the fields written into the stream it answers, then EndRequest, which
  // sends, waits for the reply (answering callbacks), raises an error
  // reply, and answers a reader at the reply's first field.
  TVXLMemoryStream& BeginRequest(int32_t Code);
  TVXLWireReader EndRequest();

  // ---- Connection events (from the comms manager) ----
  bool DoRemoteTimeout(bool& StayConnected);
  void DoRemoteSendProgress(int32_t NumBytes, int32_t PercentDone);
  void DoRemoteReceiveProgress(int32_t NumBytes, int32_t PercentDone);
  bool DoRemoteReconnect(bool& Continue, bool& StopAsking);
  [[noreturn]] void RaiseConnectError(const std::string& Msg);
  // Quiet: a silent abort with the text; else the connection is closed
  // and 1101 raised.
  [[noreturn]] void ConnectionLost(const std::string& Msg, bool Quiet);

  TVXLRemoteCommsManager* CommsManager() const { return CommsManager_.get(); }

  // The SQL objects (parser, validater, builder) that compile what a
  // cursor's description holds as text, lent to its expressions: a
  // configuration of no databases, so that only the columns of the
  // expression's own list resolve. Exists from Connect to Disconnect; used
  // under the session lock, one compilation at a time.
  TVXLConfig* SQLConfig() const { return SQLConfig_.get(); }

 private:
  friend class TVXLRemoteCommsManager;

  void StartEngineObjects();
  void FreeEngineObjects() noexcept;
  void OpenSocket();
  void ConnectToServer();
  void Reconnect();
  void EnsureConnected();
  void ReconnectOrFail();
  void CloseConnection() noexcept;
  // Sends the prepared frame and waits for its reply (Exchange).
  void Exchange(int32_t Code);
  void SendRequest();
  void ReceiveReply();
  void AnswerCallback(int32_t Code, bool Value);
  [[noreturn]] void RaiseErrorReply();
  void TraceSend();
  void TraceReceive();
  void StartPingTimer();
  void StopPingTimer();
  void ApplyFrameBound();

  TVXLEngineManager& EngineManager_;
  std::unique_ptr<TVXLRemoteSessionEngineManagerSettings> Settings_;
  bool RemoteEncryption_ = false;
  int32_t RemoteCompression_ = 6;
  int32_t RemoteTimeout_ = 180;
  bool RemotePing_ = true;
  int32_t RemotePingInterval_ = 60;

  bool Started_ = false;
  int32_t ClientThreadID_ = 0;
  int32_t ServerSessionID_ = 0;
  Decimal ServerVersion_ = 0;
  int32_t ServerBuild_ = 0;
  std::string ServerEdition_;
  bool ConnectedToServer_ = false;
  bool LoggedIn_ = false;
  bool StopAsking_ = false;
  std::atomic<bool> Pinging_{false};
  std::string UserName_;
  bool HasToken_ = false;
  TVXLSessionToken Token_{};
  uint32_t ReconnectCounter_ = 0;  // the last reconnect attempt's counter
  // The login nonce of the current connection (from its connect or
  // reconnect reply; none from servers that give none).
  bool HasLoginNonce_ = false;
  TVXLSessionToken LoginNonce_{};
  // Login questions (9000) answered since the nonce came.
  uint32_t LoginQuestions_ = 0;
  std::exception_ptr CallbackFailure_;
  TVXLRemoteSessionTrace Trace_;
  // The request frame being exchanged, for a resend after a reconnect.
  std::vector<uint8_t> ResendFrame_;

  std::unique_ptr<TVXLClientSocketWrapper> Socket_;
  std::unique_ptr<TVXLCompressionManager> CompressionManager_;
  std::unique_ptr<TVXLRemoteCommsManager> CommsManager_;
  std::unique_ptr<TVXLThreadTimer> PingTimer_;
  std::unique_ptr<TVXLExprParser> Parser_;
  std::unique_ptr<TVXLExprValidater> Validater_;
  std::unique_ptr<TVXLExprBuilder> Builder_;
  std::unique_ptr<TVXLConfig> SQLConfig_;
  std::vector<std::unique_ptr<TVXLRemoteDatabaseManager>> Databases_;
  std::vector<std::unique_ptr<TVXLRemoteStoreManager>> Stores_;
};

// An open database on the server, known by its handle.
class TVXLRemoteDatabaseManager : public TVXLDatabaseManager {
 public:
  TVXLRemoteDatabaseManager(TVXLRemoteSessionManager& Session, int32_t Handle) : Session_(Session), Handle_(Handle) {}
  ~TVXLRemoteDatabaseManager() override;

  TVXLRemoteSessionManager& Session() const { return Session_; }
  int32_t Handle() const { return Handle_; }

  // Request 123: a remote cursor (its read-only state the server's
  // answer), registered with this database.
  TVXLCursor* OpenTable(const std::string& SchemaName, const std::string& TableName, bool ReadOnly,
                        bool Exclusive) override;
  TVXLStatementManager* PrepareStatement(const std::string& SQL) override;
  TVXLProcedureManager* PrepareProcedure(const std::string& Name) override;
  TVXLScriptManager* PrepareScript(const std::string& Script) override;
  // Requests 40, 41 and 42.
  void StartTransaction(const std::vector<std::string>& Tables) override;
  void Commit(bool ForceFlush, bool KeepActive) override;
  void Rollback() override;

  // The computed columns the cursors of this database compiled from their
  // descriptions: each further cursor of the same description takes the
  // tree the first compiled, without compiling the text again (its rows
  // hold no copy either).
  TVXLComputedItems& ComputedItems() { return ComputedItems_; }

 private:
  TVXLRemoteSessionManager& Session_;
  const int32_t Handle_;
  TVXLComputedItems ComputedItems_;
};

}  // namespace vxl
