// Where the components meet the client/server side: the server engine an
// engine component of type etServer runs, and the remote session manager a
// session component of type stRemote creates.
//
// Both are made through factories that the client/server layer installs.
// Until one is installed:
// - the engine type etServer gets a stand-in server engine that keeps the
//   server settings it is given and reports session events to its handler,
//   but whose start fails with the engine error 1012 "The server engine
//   manager is not available in this context";
// - connecting a remote session fails with the engine error 1012 "The
//   remote session manager is not available in this context".
//
// Factories are installed by the main thread before any engine or session
// component uses them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vxlcommon.h"
#include "model/vxlenginemgr.h"
#include "model/vxlsessionmgr.h"

namespace vxl {

// The error raised when a factory is missing.
inline constexpr int32_t NotAvailableErrorCode = 1012;
[[noreturn]] void RaiseNotAvailable(const std::string& What);

// ---------------------------------------------------------------- server

enum class TVXLServerSessionEventType : uint8_t { seOpen, seConnect, seLogin, seLogout, seDisconnect, seClose };

// The settings an engine component hands to its server engine at each
// start, with the component's defaults.
struct TVXLServerSettings {
  std::string ServerName = "VXLSrvr";
  std::string ServerDescription = "Vexalon Server";
  int32_t ServerSessionTimeout = 180;         // seconds
  int32_t ServerDeadSessionInterval = 30;     // seconds
  int32_t ServerDeadSessionExpiration = 300;  // seconds
  int32_t ServerMaxDeadSessions = 64;
  std::vector<std::string> ServerAuthorizedAddresses{"*"};
  std::vector<std::string> ServerBlockedAddresses;
  bool ServerRunJobs = true;
  std::string ServerJobCategory;
  // The loopback interface; an empty address listens on every interface.
  std::string ServerAddress = "127.0.0.1";
  int32_t ServerPort = 12010;
  int32_t ServerThreadCacheSize = 10;
  bool ServerEncryptedOnly = false;
};

// One server session as the server describes it when it reports an event.
// Valid for the duration of the report only.
class TVXLServerSessionSource {
 public:
  virtual ~TVXLServerSessionSource() = default;
  virtual int32_t SessionID() const = 0;
  virtual std::string SessionName() const = 0;
  virtual std::string SessionDescription() const = 0;
  // Engine time stamps (milliseconds).
  virtual int64_t Created() const = 0;
  virtual int64_t LastConnected() const = 0;
  virtual bool IsConnected() const = 0;
  virtual bool IsEncrypted() const = 0;
  virtual std::string IPAddress() const = 0;
  virtual std::string CurrentUserName() const = 0;
  // The client identification given at connect.
  virtual std::string Process() const = 0;
  // What the application's handler left with this session (nil at first).
  virtual void*& UserObject() = 0;
};

using TVXLServerSessionEventHandler =
    std::function<void(TVXLServerSessionEventType EventType, TVXLServerSessionSource& Session)>;

// What the engine component needs of a server engine. Servers may report
// events from several threads at once.
class TVXLServerEngine {
 public:
  virtual ~TVXLServerEngine() = default;
  // The engine manager that serves (owned by this object or this object).
  virtual TVXLEngineManager& Manager() = 0;
  // Takes the settings of the next start (called before every start).
  virtual void ApplyServerSettings(const TVXLServerSettings& Settings) = 0;
  virtual void SetSessionEventHandler(TVXLServerSessionEventHandler Handler) = 0;
};

using TVXLServerEngineFactory = std::function<std::unique_ptr<TVXLServerEngine>()>;
// An empty factory brings the stand-in back.
void SetServerEngineFactory(TVXLServerEngineFactory Factory);
// The installed factory's engine, or the stand-in.
std::unique_ptr<TVXLServerEngine> CreateServerEngine();

// The stand-in server engine.
class TVXLServerEngineStandIn : public TVXLEngineManager, public TVXLServerEngine {
 public:
  ~TVXLServerEngineStandIn() override;
  TVXLEngineManager& Manager() override { return *this; }
  void ApplyServerSettings(const TVXLServerSettings& Settings) override { ServerSettings_ = Settings; }
  void SetSessionEventHandler(TVXLServerSessionEventHandler Handler) override { Handler_ = std::move(Handler); }
  // 1012: there is no server to start.
  void Start() override;

  const TVXLServerSettings& ServerSettings() const { return ServerSettings_; }
  // Reports an event as a server does (from any thread).
  void DoSessionEvent(TVXLServerSessionEventType EventType, TVXLServerSessionSource& Session);

 private:
  TVXLServerSettings ServerSettings_;
  TVXLServerSessionEventHandler Handler_;
};

// ---------------------------------------------------------------- remote

// One request and reply of a remote session, as its trace reports it.
struct TVXLRemoteTraceEntry {
  int64_t TimeStamp = 0;  // engine time stamp (milliseconds)
  int32_t ElapsedTime = 0;
  int32_t Compression = 0;
  int32_t RequestCode = 0;
  std::string RequestName;
  int32_t ReplyCode = 0;
  int32_t MessageSize = 0;
};

// A remote session manager as the session component drives it.
class TVXLRemoteSessionControl {
 public:
  virtual ~TVXLRemoteSessionControl() = default;
  virtual TVXLSessionManager& Manager() = 0;
  // The session's copy of the engine settings (signature, password).
  virtual TVXLEngineManagerSettings& Settings() = 0;
  virtual void SetRemoteCompression(int32_t Level) = 0;
  virtual void SetRemoteEncryption(bool Value) = 0;
  virtual void SetRemoteHost(const std::string& Value) = 0;
  virtual void SetRemoteAddress(const std::string& Value) = 0;
  virtual void SetRemotePort(int32_t Value) = 0;
  virtual void SetRemoteService(const std::string& Value) = 0;
  virtual void SetRemoteTrace(bool Value) = 0;
  virtual void SetRemoteTimeout(int32_t Seconds) = 0;
  virtual void SetRemotePing(bool Value) = 0;
  virtual void SetRemotePingInterval(int32_t Seconds) = 0;

  // Set by the session component before Connect.
  std::function<void(bool& Handled, bool& StayConnected)> OnTimeout;
  std::function<void(bool& Handled, bool& Continue, bool& StopAsking)> OnReconnect;
  std::function<void(int32_t NumBytes, int32_t PercentDone)> OnSendProgress;
  std::function<void(int32_t NumBytes, int32_t PercentDone)> OnReceiveProgress;
  std::function<void(const TVXLRemoteTraceEntry& Entry)> OnTrace;
};

using TVXLRemoteSessionFactory =
    std::function<std::unique_ptr<TVXLRemoteSessionControl>(TVXLEngineManager& EngineManager)>;
void SetRemoteSessionFactory(TVXLRemoteSessionFactory Factory);
// The installed factory's session; 1012 without one.
std::unique_ptr<TVXLRemoteSessionControl> CreateRemoteSession(TVXLEngineManager& EngineManager);

// ---------------------------------------------------------------- local

class TVXLLocalSessionManager;
// The manager of a local session: a mixed session, which also reaches
// stores on other servers.
std::unique_ptr<TVXLLocalSessionManager> CreateLocalSession(TVXLEngineManager& EngineManager);

}  // namespace vxl
