// The session component: one engine session with its settings, the session
// manager it creates when it connects, and the database components that
// belong to it.
//
// A local session creates a local session manager; a remote one asks the
// remote-session factory (vxlcompseams.h). Session components are found by
// name through the engine instance; the global Session ("Default") stands
// for an empty name.
//
// Setters marked "inactive" raise the database error "Cannot perform this
// operation on an open session" while connected; every setter does nothing
// for the value already stored.
//
// Ownership: the session owns its session manager (while connected) and
// the temporary databases made by OpenDatabase (as their owner); the
// databases of its list that other components own only refer to it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/vxlcompseams.h"
#include "components/vxlframework.h"
#include "components/vxlframeworkconn.h"
#include "model/vxlsessionmgr.h"
#include "model/vxlsettings.h"

namespace vxl {

class TVXLDatabase;

enum class TVXLSessionType : uint8_t { stLocal, stRemote };

// One remote request as OnRemoteTrace shows it.
struct TVXLRemoteTrace {
  double TraceDateTime = 0;
  int32_t ElapsedTime = 0;
  int32_t Compression = 0;
  int32_t RequestCode = 0;
  std::string RequestName;
  int32_t ReplyCode = 0;
  int32_t MessageSize = 0;
};

using TVXLSessionLoginEvent =
    std::function<void(TVXLComponent* Sender, std::string& UserName, std::string& Password, bool& Continue)>;
using TVXLRemoteTimeoutEvent = std::function<void(TVXLComponent* Sender, bool& StayConnected)>;
using TVXLRemoteReconnectEvent = std::function<void(TVXLComponent* Sender, bool& Continue, bool& StopAsking)>;
using TVXLRemoteProgressEvent = std::function<void(TVXLComponent* Sender, int32_t NumBytes, int32_t PercentDone)>;
using TVXLRemoteTraceEvent = std::function<void(TVXLComponent* Sender, const TVXLRemoteTrace& Trace)>;
// The components' progress, status and log events.
using TVXLComponentProgressEvent = std::function<void(TVXLComponent* Sender, int32_t PercentDone, bool& Continue)>;
using TVXLStatusMessageEvent = std::function<void(TVXLComponent* Sender, const std::string& StatusMessage)>;
using TVXLLogMessageEvent = std::function<void(TVXLComponent* Sender, const std::string& LogMessage)>;

class TVXLSession : public TVXLComponent {
 public:
  static constexpr int32_t DatabaseCapacityStep = 8;

  // Registers with the engine instance (the database error "No engine
  // component exists" without one); the database error "This auto-session
  // already exists" when Owner holds an auto-named session. Local and
  // remote signature and password, and every Local* setting, start as the
  // engine's.
  explicit TVXLSession(TVXLComponent* Owner);
  // Disconnects (errors dropped), frees its session number and leaves the
  // registry.
  ~TVXLSession() override;

  // The auto-named session of Owner's components, or nil.
  static TVXLSession* AutoSessionOf(TVXLComponent* Owner);

  std::string EngineVersion() const;
  bool Connected() const { return Manager_ != nullptr; }
  // Loading: remembered. True connects (engine started when needed, the
  // manager made and set up, connect and login); False disconnects.
  void SetConnected(bool Value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }
  // Connects when needed; the session manager.
  TVXLSessionManager& GetSessionManager();
  // Nil while disconnected.
  TVXLSessionManager* SessionManager() const { return Manager_; }

  // ---- Names ----
  bool AutoSessionName() const { return AutoSessionName_; }
  void SetAutoSessionName(bool Value);
  const std::string& SessionName() const { return SessionName_; }
  void SetSessionName(const std::string& Value);
  const std::string& SessionDescription() const { return SessionDescription_; }
  void SetSessionDescription(const std::string& Value);
  // -1 when none.
  int32_t SessionNumber() const { return SessionNumber_; }
  bool FirstSession() const { return FirstSession_; }
  void SetFirstSession(bool Value) { FirstSession_ = Value; }
  // Gives this session's name to the databases of the owner whose session
  // name differs (ignoring case).
  void UpdateOwnerComponents();
  // Renames the session with an auto-session name.
  void SetName(const std::string& Value) override;

  // ---- Session settings ----
  bool KeepConnections() const { return KeepConnections_; }
  void SetKeepConnections(bool Value) { KeepConnections_ = Value; }
  bool KeepTablesOpen() const { return KeepTablesOpen_; }
  void SetKeepTablesOpen(bool Value);
  bool ForceBufferFlush() const { return ForceBufferFlush_; }
  void SetForceBufferFlush(bool Value);
  TVXLRecordLockProtocol RecordLockProtocol() const { return RecordLockProtocol_; }
  void SetRecordLockProtocol(TVXLRecordLockProtocol Value);
  // Negative values become 0.
  int32_t RecordLockRetryCount() const { return RecordLockRetryCount_; }
  void SetRecordLockRetryCount(int32_t Value);
  int32_t RecordLockWaitTime() const { return RecordLockWaitTime_; }
  void SetRecordLockWaitTime(int32_t Value);
  bool RecordChangeDetection() const { return RecordChangeDetection_; }
  void SetRecordChangeDetection(bool Value);
  const std::string& LoginUser() const { return LoginUser_; }
  void SetLoginUser(const std::string& Value);
  const std::string& LoginPassword() const { return LoginPassword_; }
  void SetLoginPassword(const std::string& Value);
  // Milliseconds; values below 100 become 100.
  int32_t ProgressTimeInterval() const { return ProgressTimeInterval_; }
  void SetProgressTimeInterval(int32_t Value);
  TVXLSessionType SessionType() const { return SessionType_; }
  void SetSessionType(TVXLSessionType Value);

  // ---- Local settings, pushed into a local session's own settings when
  // the engine's UseLocalSessionEngineSettings is set. Signature and
  // password compare with case, the texts without; no "." is added. ----
  const TVXLEngineManagerSettings& LocalSettings() const { return *Local_; }
  void SetLocalSignature(const std::string& Value);
  void SetLocalEncryptionPassword(const std::string& Value);
  void SetLocalLargeFileSupport(bool Value);
  void SetLocalConfigPath(const std::string& Value);
  void SetLocalConfigName(const std::string& Value);
  void SetLocalConfigExtension(const std::string& Value);
  void SetLocalLockExtension(const std::string& Value);
  void SetLocalLogExtension(const std::string& Value);
  void SetLocalMaxLogFileSize(int32_t Value);
  void SetLocalLogCategories(uint32_t Value);
  void SetLocalCatalogName(const std::string& Value);
  void SetLocalCatalogExtension(const std::string& Value);
  void SetLocalBackupExtension(const std::string& Value);
  void SetLocalUpdateExtension(const std::string& Value);
  void SetLocalTableExtension(const std::string& Value);
  void SetLocalTableIndexExtension(const std::string& Value);
  void SetLocalTableBlobExtension(const std::string& Value);
  void SetLocalTablePublishExtension(const std::string& Value);
  void SetLocalTempTablesPath(const std::string& Value);

  // ---- Remote settings ----
  // 0 .. 9; applied at once to a connected remote session.
  int32_t RemoteCompression() const { return RemoteCompression_; }
  void SetRemoteCompression(int32_t Value);
  const std::string& RemoteSignature() const { return RemoteSignature_; }
  void SetRemoteSignature(const std::string& Value);
  bool RemoteEncryption() const { return RemoteEncryption_; }
  void SetRemoteEncryption(bool Value);
  const std::string& RemoteEncryptionPassword() const { return RemoteEncryptionPassword_; }
  void SetRemoteEncryptionPassword(const std::string& Value);
  const std::string& RemoteHost() const { return RemoteHost_; }
  void SetRemoteHost(const std::string& Value);
  const std::string& RemoteAddress() const { return RemoteAddress_; }
  void SetRemoteAddress(const std::string& Value);
  int32_t RemotePort() const { return RemotePort_; }
  void SetRemotePort(int32_t Value);
  const std::string& RemoteService() const { return RemoteService_; }
  void SetRemoteService(const std::string& Value);
  // Applied at once to a connected remote session.
  bool RemoteTrace() const { return RemoteTrace_; }
  void SetRemoteTrace(bool Value);
  // Seconds, at least 60; applied at once.
  int32_t RemoteTimeout() const { return RemoteTimeout_; }
  void SetRemoteTimeout(int32_t Value);
  bool RemotePing() const { return RemotePing_; }
  void SetRemotePing(bool Value);
  // Seconds, at least 30; applied at once.
  int32_t RemotePingInterval() const { return RemotePingInterval_; }
  void SetRemotePingInterval(int32_t Value);
  // The last trace entry handed to OnRemoteTrace.
  const TVXLRemoteTrace& Trace() const { return Trace_; }

  // ---- Databases ----
  // Connects; the database of that name, else a temporary one made for it
  // (freed again when opening fails); opened, its use count raised.
  TVXLDatabase* OpenDatabase(const std::string& DatabaseName);
  // Lowers the use count; at 0 without KeepConnection a database component
  // is closed and a temporary one freed.
  void CloseDatabase(TVXLDatabase* Database);
  // The first database of the list with that name, ignoring case; nil.
  TVXLDatabase* FindDatabase(const std::string& DatabaseName) const;
  void AddDatabase(TVXLDatabase* Database);
  void RemoveDatabase(TVXLDatabase* Database);
  int32_t DatabaseCount() const { return static_cast<int32_t>(Databases_.size()); }
  int32_t DatabaseCapacity() const { return static_cast<int32_t>(Databases_.capacity()); }
  TVXLDatabase* Database(int32_t Index) const { return Databases_.at(static_cast<size_t>(Index)); }

  // ---- Events ----
  TVXLNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;
  TVXLSessionLoginEvent OnLogin;
  TVXLRemoteTimeoutEvent OnRemoteTimeout;
  TVXLRemoteReconnectEvent OnRemoteReconnect;
  TVXLRemoteProgressEvent OnRemoteSendProgress;
  TVXLRemoteProgressEvent OnRemoteReceiveProgress;
  TVXLRemoteTraceEvent OnRemoteTrace;
  // Kept for the datasets; the session fires none of them.
  TVXLComponentProgressEvent OnProgress;
  TVXLStatusMessageEvent OnStatusMessage;
  TVXLLogMessageEvent OnLogMessage;

 protected:
  virtual void DoBeforeConnect();
  virtual void DoAfterConnect();
  virtual void DoBeforeDisconnect();
  virtual void DoAfterDisconnect();
  virtual void DoRemoteTimeout(bool& Handled, bool& StayConnected);
  virtual void DoRemoteReconnect(bool& Handled, bool& Continue, bool& StopAsking);
  virtual void DoRemoteSendProgress(int32_t NumBytes, int32_t PercentDone);
  virtual void DoRemoteReceiveProgress(int32_t NumBytes, int32_t PercentDone);
  virtual void DoRemoteTrace(const TVXLRemoteTraceEntry& Entry);
  // Gives owner components the auto-session name; connects when Connected
  // was loaded as True.
  void Loaded() override;

 private:
  void DoConnect();
  void DoDisconnect();
  void SetUpManager();
  // Handles a login request of the session manager: OnLogin, else the
  // remote-login dialog; False when neither exists.
  bool HandleLogin(std::string& UserName, std::string& Password, bool& Continue);
  void CheckInactive() const;
  void CheckAutoSession(TVXLComponent* Owner, bool Turning);
  void MakeAutoSessionName();
  template <typename T>
  void SetInactive(T& Field, const T& Value);
  void SetLocalText(const std::string& Current, const std::string& Value, bool CaseSensitive,
                    void (TVXLEngineManagerSettings::*Store)(const std::string&));

  // Owned: the local manager, or the remote control (whose Manager is the
  // session manager); Manager_ points at the one in use.
  std::unique_ptr<TVXLSessionManager> LocalManager_;
  std::unique_ptr<TVXLRemoteSessionControl> Remote_;
  TVXLSessionManager* Manager_ = nullptr;
  std::vector<TVXLDatabase*> Databases_;
  bool StreamedConnected_ = false;
  bool KeepConnections_ = true;
  bool KeepTablesOpen_ = false;
  bool FirstSession_ = false;
  bool AutoSessionName_ = false;
  bool InternalNaming_ = false;
  std::string SessionName_;
  std::string SessionDescription_;
  int32_t SessionNumber_ = -1;
  int32_t ProgressTimeInterval_ = 1000;
  bool ForceBufferFlush_ = false;
  TVXLRecordLockProtocol RecordLockProtocol_ = rlPessimistic;
  int32_t RecordLockRetryCount_ = TVXLSessionManager::DefaultRecordLockRetryCount;
  int32_t RecordLockWaitTime_ = TVXLSessionManager::DefaultRecordLockWaitTime;
  bool RecordChangeDetection_ = false;
  std::string LoginUser_;
  std::string LoginPassword_;
  TVXLSessionType SessionType_ = TVXLSessionType::stLocal;
  std::unique_ptr<TVXLEngineManagerSettings> Local_;
  int32_t RemoteCompression_ = 0;
  std::string RemoteSignature_;
  bool RemoteEncryption_ = false;
  std::string RemoteEncryptionPassword_;
  std::string RemoteHost_;
  std::string RemoteAddress_ = "127.0.0.1";
  int32_t RemotePort_ = 12010;
  std::string RemoteService_;
  bool RemoteTrace_ = false;
  int32_t RemoteTimeout_ = 180;
  bool RemotePing_ = true;
  int32_t RemotePingInterval_ = 60;
  TVXLRemoteTrace Trace_;
};

}  // namespace vxl
