/*
 * Creates the server engine, remote session and local session objects that the components work
 * through. For the first two, an installed factory takes precedence; otherwise an adapter defined
 * here is built. The server adapter is itself the engine manager and copies settings into its own
 * members, while the remote adapter owns a session manager and forwards to it. Events travel the
 * other way, from the manager through closures to the handlers the component has set.
 */
#include "components/vxlcompseams.h"

#include "foundation/vxlerror.h"
#include "local/management/vxlmixedsessionmgr.h"
#include "remote/vxlremotesession.h"
#include "remote/vxlserverengine.h"

namespace vxl {

namespace {

// One server session as the engine component's handler sees it, for the
// length of one event.
class TSessionSource : public TVXLServerSessionSource {
 public:
  // Keeps only a reference, so the session manager must outlive this object.
  explicit TSessionSource(TVXLServerSessionManager& Session) : Session_(Session) {}
  int32_t SessionID() const override { return Session_.SessionID(); }
  std::string SessionName() const override { return Session_.SessionName(); }
  std::string SessionDescription() const override { return Session_.SessionDescription(); }
  int64_t Created() const override { return Session_.Created(); }
  int64_t LastConnected() const override { return Session_.LastConnected(); }
  // Connected means a connection is attached, not that the session is.
  bool IsConnected() const override { return Session_.IsAttached(); }
  bool IsEncrypted() const override { return Session_.Encrypted(); }
  std::string IPAddress() const override { return Session_.IPAddress(); }
  std::string CurrentUserName() const override { return Session_.GetCurrentUserName(); }
  std::string Process() const override { return Session_.ClientIdent(); }
  // Returns a reference to the pointer held in the session itself, so what a handler stores here
  // is still there at that session's next event, although this wrapper is gone by then.
  void*& UserObject() override { return Session_.UserObject; }

 private:
  TVXLServerSessionManager& Session_;
};

// The server engine of an engine component: the server engine manager
// itself, taking the component's settings before each start.
class TComponentServerEngine : public TVXLServerEngineManager, public TVXLServerEngine {
 public:
  // Stopped here, while this object is whole: stopping reports events.
  ~TComponentServerEngine() override {
    // An exception leaving a destructor would end the program, so a failure to stop is dropped.
    try {
      Close();
    } catch (...) {
    }
  }

  TVXLEngineManager& Manager() override { return *this; }

  void ApplyServerSettings(const TVXLServerSettings& S) override {
    ServerName = S.ServerName;
    ServerDescription = S.ServerDescription;
    ServerSessionTimeout = S.ServerSessionTimeout;
    ServerDeadSessionInterval = S.ServerDeadSessionInterval;
    ServerDeadSessionExpiration = S.ServerDeadSessionExpiration;
    ServerMaxDeadSessions = S.ServerMaxDeadSessions;
    // Both address lists are emptied before filling, so an entry removed from the settings since
    // the last start does not linger: after A and B, settings with only B leave just B.
    ServerAuthorizedAddresses.Clear();
    for (const std::string& P : S.ServerAuthorizedAddresses) ServerAuthorizedAddresses.Add(P);
    ServerBlockedAddresses.Clear();
    for (const std::string& P : S.ServerBlockedAddresses) ServerBlockedAddresses.Add(P);
    ServerRunJobs = S.ServerRunJobs;
    ServerJobCategory = S.ServerJobCategory;
    ServerAddress = S.ServerAddress;
    ServerPort = S.ServerPort;
    ServerThreadCacheSize = S.ServerThreadCacheSize;
    ServerEncryptedOnly = S.ServerEncryptedOnly;
  }

  void SetSessionEventHandler(TVXLServerSessionEventHandler Handler) override {
    // An empty handler has to clear the event. Wrapped in the closure below, it would make the
    // event look set and then be called while empty.
    if (!Handler) {
      OnServerSessionEvent = nullptr;
      return;
    }
    // The manager hands events over one at a time.
    OnServerSessionEvent = [Handler = std::move(Handler)](TVXLServerSessionEventType EventType,
                                                         TVXLServerSessionManager* Session) {
      if (!Session) return;
      // Source lives on the stack of this call, so a handler must not keep a reference to it after
      // returning.
      TSessionSource Source(*Session);
      Handler(EventType, Source);
    };
  }

  void SetWarningHandler(std::function<void(const std::string& Msg)> Handler) override {
    OnServerWarning = std::move(Handler);
  }

  // The qualified name reaches the manager's own method; unqualified, this override would call
  // itself. The port is 0 while the engine is not active.
  uint16_t ListeningPort() override { return GetActive() ? TVXLServerEngineManager::ListeningPort() : 0; }
};

// The remote session of a session component.
class TComponentRemoteSession : public TVXLRemoteSessionControl {
 public:
  // The closures set here capture this, so they hold good only while the adapter stays at its
  // address. They live in the manager that the adapter owns.
  explicit TComponentRemoteSession(TVXLEngineManager& EngineManager)
      : Session_(std::make_unique<TVXLRemoteSessionManager>(EngineManager)) {
    TVXLRemoteSessionManager& S = *Session_;
    // The component sets its handlers after this object exists: each call
    // looks them up when it happens.
    S.TimeoutCallback = [this](bool& Handled, bool& StayConnected) {
      // Without a handler both flags keep the values the manager passed in. With one, its changes
      // reach the manager directly, since they are references.
      if (OnTimeout) OnTimeout(Handled, StayConnected);
    };
    S.ReconnectCallback = [this](bool& Handled, bool& Continue, bool& StopAsking) {
      if (OnReconnect) OnReconnect(Handled, Continue, StopAsking);
    };
    S.SendProgressCallback = [this](int32_t NumBytes, int32_t PercentDone) {
      if (OnSendProgress) OnSendProgress(NumBytes, PercentDone);
    };
    S.ReceiveProgressCallback = [this](int32_t NumBytes, int32_t PercentDone) {
      if (OnReceiveProgress) OnReceiveProgress(NumBytes, PercentDone);
    };
    S.TraceCallback = [this](const TVXLRemoteSessionTrace& T) {
      // Tested before the entry is built, so tracing with no handler costs no copying.
      if (!OnTrace) return;
      TVXLRemoteTraceEntry Entry;
      Entry.TimeStamp = T.TraceTime;
      Entry.ElapsedTime = T.ElapsedTime;
      Entry.Compression = T.Compression;
      Entry.RequestCode = T.RequestCode;
      Entry.RequestName = T.GetRequestName();
      Entry.ReplyCode = T.ReplyCode;
      Entry.MessageSize = T.MessageSize;
      OnTrace(Entry);
    };
  }
  TVXLSessionManager& Manager() override { return *Session_; }
  TVXLEngineManagerSettings& Settings() override { return Session_->Settings(); }
  void SetRemoteCompression(int32_t Level) override { Session_->SetRemoteCompression(Level); }
  void SetRemoteEncryption(bool Value) override { Session_->SetRemoteEncryption(Value); }
  void SetRemoteHost(const std::string& Value) override { Session_->RemoteHost = Value; }
  void SetRemoteAddress(const std::string& Value) override { Session_->RemoteAddress = Value; }
  void SetRemotePort(int32_t Value) override { Session_->RemotePort = Value; }
  void SetRemoteService(const std::string& Value) override { Session_->RemoteService = Value; }
  void SetRemoteTrace(bool Value) override { Session_->RemoteTrace = Value; }
  void SetRemoteTimeout(int32_t Seconds) override { Session_->SetRemoteTimeout(Seconds); }
  void SetRemotePing(bool Value) override { Session_->SetRemotePing(Value); }
  void SetRemotePingInterval(int32_t Seconds) override { Session_->SetRemotePingInterval(Seconds); }

 private:
  // Destroyed before the inherited handler members, so a callback made while the manager shuts
  // down still finds them intact.
  std::unique_ptr<TVXLRemoteSessionManager> Session_;
};

// A static inside a function is built on first use, so a factory can be installed even during
// another source file's static initialization.
TVXLServerEngineFactory& ServerFactory() {
  static TVXLServerEngineFactory Factory;
  return Factory;
}

TVXLRemoteSessionFactory& RemoteFactory() {
  static TVXLRemoteSessionFactory Factory;
  return Factory;
}

}  // namespace

// Affects only engines created afterwards. Passing an empty factory brings back the built-in
// engine.
void SetServerEngineFactory(TVXLServerEngineFactory Factory) { ServerFactory() = std::move(Factory); }

std::unique_ptr<TVXLServerEngine> CreateServerEngine() {
  // The first pair of parentheses fetches the stored factory, the second calls it.
  if (ServerFactory()) return ServerFactory()();
  return std::make_unique<TComponentServerEngine>();
}

void SetRemoteSessionFactory(TVXLRemoteSessionFactory Factory) { RemoteFactory() = std::move(Factory); }

std::unique_ptr<TVXLRemoteSessionControl> CreateRemoteSession(TVXLEngineManager& EngineManager) {
  // An installed factory receives the same engine manager that the built-in session would get.
  if (RemoteFactory()) return RemoteFactory()(EngineManager);
  return std::make_unique<TComponentRemoteSession>(EngineManager);
}

// Has no factory to consult: a local session is always a TVXLMixedSessionManager, handed out
// through its TVXLLocalSessionManager base.
std::unique_ptr<TVXLLocalSessionManager> CreateLocalSession(TVXLEngineManager& EngineManager) {
  return std::make_unique<TVXLMixedSessionManager>(EngineManager);
}

}  // namespace vxl
