// Where the components meet the client/server side: the server engine an
// engine component of type etServer runs, and the remote session manager a
// session component of type stRemote creates.
//
// Both are made through factories. The built-in ones make the real thing:
// - the server engine is a TVXLServerEngineManager (engine/remote) that
//   takes the component's server settings at every start and reports its
//   session events, one at a time, and its warnings to the handlers the
//   engine instance installs;
// - the remote session is a TVXLRemoteSessionManager (engine/remote) whose
//   connection events reach the session component's handlers.
// A host or a test may install factories of its own; an empty factory
// brings the built-in one back. Factories are installed by the main thread
// before any engine or session component uses them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vxlcommon.h"
#include "model/vxlenginemgr.h"
#include "model/vxlsessionmgr.h"
#include "remote/vxlsessionevent.h"

namespace vxl {

// ---------------------------------------------------------------- server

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
  // Takes the handler of the server's warnings (called on the thread that
  // starts the engine, such as for a start with the built-in encryption
  // password). An engine that never warns may ignore it.
  virtual void SetWarningHandler(std::function<void(const std::string& Msg)> Handler) { (void)Handler; }
  // The port the server listens on while started (a free one when the
  // settings asked for port 0); 0 while stopped.
  virtual uint16_t ListeningPort() = 0;
};

using TVXLServerEngineFactory = std::function<std::unique_ptr<TVXLServerEngine>()>;
// An empty factory brings the built-in one back.
void SetServerEngineFactory(TVXLServerEngineFactory Factory);
// The installed factory's engine, else a TVXLServerEngineManager.
std::unique_ptr<TVXLServerEngine> CreateServerEngine();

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
// An empty factory brings the built-in one back.
void SetRemoteSessionFactory(TVXLRemoteSessionFactory Factory);
// The installed factory's session, else a TVXLRemoteSessionManager of
// EngineManager.
std::unique_ptr<TVXLRemoteSessionControl> CreateRemoteSession(TVXLEngineManager& EngineManager);

// ---------------------------------------------------------------- local

class TVXLLocalSessionManager;
// The manager of a local session: a mixed session, which also reaches
// stores on other servers.
std::unique_ptr<TVXLLocalSessionManager> CreateLocalSession(TVXLEngineManager& EngineManager);

}  // namespace vxl
