// The engine of the process as the components see it.
//
// TVXLEngineInstance is the one engine object of the process. It owns the
// engine manager (a client engine manager, or for the engine type etServer
// the server engine of vxlcompseams.h), keeps the engine settings as the
// application edits them, pushes them into the engine manager when the
// engine starts, and keeps the registry of every session component.
//
// TVXLEngine is the component through which the application edits that one
// object: every property reads or writes the instance. The first engine
// component creates the instance and the last one freed frees it (with
// every session component still registered); a third one is refused.
//
// The globals Engine (an engine component) and Session (the default session
// component, "Default") exist between InitializeVxlComps and
// FinalizeVxlComps, which the program calls itself, in main, through a
// TVXLComponentsGuard: never in static initialization or destruction.
// Reaching through either global outside that time raises an EVXLError
// that names the guard.
//
// Defaults: the engine settings start from a fresh TVXLEngineManagerSettings
// (its signature, password, names and extensions); the server settings from
// TVXLServerSettings. The server listens on 127.0.0.1 unless the application
// sets another address; an empty address means every interface.
//
// Threads: the components belong to the main thread. The registry lock
// (re-entrant: a session freed while the registry is walked removes itself)
// guards the session list and the session numbers. Server session events
// come from the server's threads; they are handed to OnServerSessionEvent
// one at a time, each with a record of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/vxlcompseams.h"
#include "components/vxlframework.h"
#include "components/vxlframeworkconn.h"
#include "components/vxlframeworkstrings.h"
#include "foundation/vxlcommon.h"
#include "model/vxlenginemgr.h"
#include "model/vxlsettings.h"

namespace vxl {

class TVXLEngine;
class TVXLSession;

enum class TVXLEngineType : uint8_t { etClient, etServer };

// The version text every component shows, from the engine's version and
// build: "2.02 Build 6".
std::string ComponentEngineVersion();

// One server session, filled for one call of OnServerSessionEvent.
struct TVXLServerSession {
  int32_t ID = 0;
  std::string Name;
  std::string Description;
  double Created = 0;        // date-time (days since 1899-12-30)
  double LastConnected = 0;  // last attach or detach
  bool Connected = false;
  bool Encrypted = false;
  std::string IPAddress;
  std::string User;
  std::string Process;
};

// UserObject is what the handler left with the session at its previous
// event (nil at seOpen); what it leaves now is kept.
using TVXLServerSessionEvent = std::function<void(TVXLComponent* Sender, TVXLServerSessionEventType EventType,
                                                  const TVXLServerSession& Session, void*& UserObject)>;
// A warning of the server engine (its text is also in the server's log).
using TVXLServerWarningNotify = std::function<void(TVXLComponent* Sender, const std::string& Msg)>;

class TVXLEngineInstance {
 public:
  static constexpr int32_t SessionCapacityStep = 8;

  // A client engine manager, the lists and the defaults.
  TVXLEngineInstance();
  TVXLEngineInstance(const TVXLEngineInstance&) = delete;
  TVXLEngineInstance& operator=(const TVXLEngineInstance&) = delete;
  // Stops the engine (errors are dropped), frees every registered session
  // component, then the engine manager.
  ~TVXLEngineInstance();

  TVXLEngineManager& EngineManager() const;
  // The server engine while the engine type is etServer, else nil.
  TVXLServerEngine* ServerEngine() const { return ServerEngine_.get(); }
  TVXLEngineType EngineType() const { return EngineType_; }

  // Every default: the engine settings, the server settings, the address
  // lists ("*" authorized, none blocked); the events cleared.
  void SetDefaults();
  bool GetActive() const { return EngineManager().GetActive(); }
  // Start and stop (see TVXLEngine::SetActive).
  void SetActive(bool Value);
  void SetEngineType(TVXLEngineType Value);
  // Database error "Cannot perform this operation when the engine has been
  // started" while the engine manager is active.
  void CheckNotStarted() const;

  // ---- Session registry (each under the registry lock) ----
  void AddSession(TVXLSession* Session);
  void RemoveSession(TVXLSession* Session);
  // An empty name: the global Session; else the first registered session
  // of that name ignoring case, or nil.
  TVXLSession* FindSession(const std::string& Name);
  // FindSession, else the database error "Session name '<Name>' is not
  // valid".
  TVXLSession* GetSession(const std::string& Name);
  // The lowest number not in use, now taken.
  int32_t NewSessionNumber();
  // Frees Number; nothing for -1.
  void FreeSessionNumber(int32_t Number);
  // Disconnects every registered session, the last first. Every session is
  // disconnected even when one fails; the first failure then passes on.
  void DisconnectSessions();
  // Frees every registered session component, the last first.
  void FreeSessions();
  int32_t SessionCount();
  int32_t SessionCapacity();
  TVXLSession* SessionAt(int32_t Index);
  TVXLCriticalSection& Lock() { return Lock_; }
  // Held while a server session event is handed over or its handler set.
  TVXLCriticalSection& ServerEventLock() { return ServerEventLock_; }

  // Hands one server session event to OnServerSessionEvent: a record of its
  // own, filled from Session; events are serialized.
  void DoServerSessionEvent(TVXLServerSessionEventType EventType, TVXLServerSessionSource& Session);

  // ---- Settings, as edited (pushed into the engine manager at start) ----
  TVXLEngineManagerSettings& Settings() { return *Settings_; }
  TVXLServerSettings& ServerSettings() { return ServerSettings_; }
  TVXLTextList& ServerAuthorizedAddresses() { return ServerAuthorizedAddresses_; }
  TVXLTextList& ServerBlockedAddresses() { return ServerBlockedAddresses_; }
  bool UseLocalSessionEngineSettings = false;

  // Each event with the engine component through which it was set.
  struct TEvent {
    TVXLNotifyEvent Event;
    TVXLComponent* Sender = nullptr;
    void Fire() const {
      if (Event) Event(Sender);
    }
  };
  TEvent BeforeStart, BeforeStop, AfterStart, AfterStop;
  TVXLServerSessionEvent OnServerSessionEvent;
  TVXLComponent* ServerSessionEventSender = nullptr;
  // Warnings come on the thread that starts the engine.
  TVXLServerWarningNotify OnServerWarning;
  TVXLComponent* ServerWarningSender = nullptr;
  void DoServerWarning(const std::string& Msg);
  // Clears the events set through Component (which is being freed).
  void ForgetSender(TVXLComponent* Component);

 private:
  void Start();
  void Stop();
  void PushSettings(TVXLEngineManagerSettings& Target);
  void ServerListChanging();

  std::unique_ptr<TVXLEngineManager> ClientManager_;
  std::unique_ptr<TVXLServerEngine> ServerEngine_;
  TVXLEngineType EngineType_ = TVXLEngineType::etClient;
  std::unique_ptr<TVXLEngineManagerSettings> Settings_;
  TVXLServerSettings ServerSettings_;
  TVXLTextList ServerAuthorizedAddresses_;
  TVXLTextList ServerBlockedAddresses_;
  std::vector<TVXLSession*> Sessions_;
  std::vector<bool> SessionNumbers_;
  TVXLCriticalSection Lock_;
  TVXLCriticalSection ServerEventLock_;
};

// The engine component. Setters other than Active and the events do
// nothing for the value already stored (compared as each says) and are
// refused with CheckNotStarted otherwise; numbers below their minimum are
// raised to it.
class TVXLEngine : public TVXLComponent {
 public:
  // Makes the instance when there is none; the database error "An engine
  // component already exists" when two engine components exist already.
  explicit TVXLEngine(TVXLComponent* Owner);
  // The last engine component frees the instance.
  ~TVXLEngine() override;

  // The instance of the process, or nil before the first engine component.
  static TVXLEngineInstance* Instance();
  static int32_t ComponentCount();

  TVXLEngineManager& EngineManager() const { return Instance_.EngineManager(); }

  // Loading: remembered and applied in Loaded.
  bool Active() const { return Instance_.GetActive(); }
  void SetActive(bool Value);
  std::string EngineVersion() const { return ComponentEngineVersion(); }
  TVXLEngineType EngineType() const { return Instance_.EngineType(); }
  // Like every setting, refused while the engine is active, which it is as
  // soon as a session of the host has run anything: SetActive(false) first.
  void SetEngineType(TVXLEngineType Value);
  bool UseLocalSessionEngineSettings() const { return Instance_.UseLocalSessionEngineSettings; }
  void SetUseLocalSessionEngineSettings(bool Value);

  // ---- Engine settings ----
  // Signature and EncryptionPassword compare with case, the other texts
  // without; every extension gets a leading "." when it has none.
  const std::string& Signature() const { return Instance_.Settings().GetSignature(); }
  void SetSignature(const std::string& Value);
  const std::string& EncryptionPassword() const { return Instance_.Settings().GetEncryptionPassword(); }
  void SetEncryptionPassword(const std::string& Value);
  bool LargeFileSupport() const { return Instance_.Settings().GetLargeFileSupport(); }
  void SetLargeFileSupport(bool Value);
  const std::string& ConfigPath() const { return Instance_.Settings().GetConfigPath(); }
  void SetConfigPath(const std::string& Value);
  const std::string& ConfigName() const { return Instance_.Settings().GetConfigName(); }
  void SetConfigName(const std::string& Value);
  const std::string& ConfigExtension() const { return Instance_.Settings().GetConfigExtension(); }
  void SetConfigExtension(const std::string& Value);
  const std::string& LockExtension() const { return Instance_.Settings().GetLockExtension(); }
  void SetLockExtension(const std::string& Value);
  const std::string& LogExtension() const { return Instance_.Settings().GetLogExtension(); }
  void SetLogExtension(const std::string& Value);
  // Minimum 262144.
  int32_t MaxLogFileSize() const { return Instance_.Settings().GetMaxLogFileSize(); }
  void SetMaxLogFileSize(int32_t Value);
  // Bits lcInformation, lcWarning, lcError.
  uint32_t LogCategories() const { return Instance_.Settings().GetLogCategories(); }
  void SetLogCategories(uint32_t Value);
  const std::string& CatalogName() const { return Instance_.Settings().GetCatalogName(); }
  void SetCatalogName(const std::string& Value);
  const std::string& CatalogExtension() const { return Instance_.Settings().GetCatalogExtension(); }
  void SetCatalogExtension(const std::string& Value);
  const std::string& BackupExtension() const { return Instance_.Settings().GetBackupExtension(); }
  void SetBackupExtension(const std::string& Value);
  const std::string& UpdateExtension() const { return Instance_.Settings().GetUpdateExtension(); }
  void SetUpdateExtension(const std::string& Value);
  const std::string& TableExtension() const { return Instance_.Settings().GetTableExtension(); }
  void SetTableExtension(const std::string& Value);
  const std::string& TableIndexExtension() const { return Instance_.Settings().GetTableIndexExtension(); }
  void SetTableIndexExtension(const std::string& Value);
  const std::string& TableBlobExtension() const { return Instance_.Settings().GetTableBlobExtension(); }
  void SetTableBlobExtension(const std::string& Value);
  const std::string& TablePublishExtension() const { return Instance_.Settings().GetTablePublishExtension(); }
  void SetTablePublishExtension(const std::string& Value);
  const std::string& TempTablesPath() const { return Instance_.Settings().GetTempTablesPath(); }
  void SetTempTablesPath(const std::string& Value);

  // ---- Server settings ----
  // Name, description and address compare with case, the job category
  // without.
  const std::string& ServerName() const { return Server().ServerName; }
  void SetServerName(const std::string& Value);
  const std::string& ServerDescription() const { return Server().ServerDescription; }
  void SetServerDescription(const std::string& Value);
  const std::string& ServerAddress() const { return Server().ServerAddress; }
  void SetServerAddress(const std::string& Value);
  int32_t ServerPort() const { return Server().ServerPort; }
  void SetServerPort(int32_t Value);
  // Minimum 1.
  int32_t ServerThreadCacheSize() const { return Server().ServerThreadCacheSize; }
  void SetServerThreadCacheSize(int32_t Value);
  bool ServerEncryptedOnly() const { return Server().ServerEncryptedOnly; }
  void SetServerEncryptedOnly(bool Value);
  // Seconds, minimum 60.
  int32_t ServerSessionTimeout() const { return Server().ServerSessionTimeout; }
  void SetServerSessionTimeout(int32_t Value);
  // Seconds, 30 or more; a smaller value is refused (the error names the
  // range) and the setting kept.
  int32_t ServerDeadSessionInterval() const { return Server().ServerDeadSessionInterval; }
  void SetServerDeadSessionInterval(int32_t Value);
  // Seconds, 10 or more; a smaller value (0 too) is refused (the error
  // names the range) and the setting kept. Removal never by age is the
  // bare server manager's alone (its field at 0 or less).
  int32_t ServerDeadSessionExpiration() const { return Server().ServerDeadSessionExpiration; }
  void SetServerDeadSessionExpiration(int32_t Value);
  // Minimum 1.
  int32_t ServerMaxDeadSessions() const { return Server().ServerMaxDeadSessions; }
  void SetServerMaxDeadSessions(int32_t Value);
  // The lists refuse every change while the engine is started.
  TVXLTextList& ServerAuthorizedAddresses() const { return Instance_.ServerAuthorizedAddresses(); }
  void SetServerAuthorizedAddresses(const TVXLTextList& Value);
  TVXLTextList& ServerBlockedAddresses() const { return Instance_.ServerBlockedAddresses(); }
  void SetServerBlockedAddresses(const TVXLTextList& Value);
  bool ServerRunJobs() const { return Server().ServerRunJobs; }
  void SetServerRunJobs(bool Value);
  const std::string& ServerJobCategory() const { return Server().ServerJobCategory; }
  void SetServerJobCategory(const std::string& Value);

  // ---- Events: setting one records this component as its Sender ----
  void SetBeforeStart(TVXLNotifyEvent Event);
  void SetBeforeStop(TVXLNotifyEvent Event);
  void SetAfterStart(TVXLNotifyEvent Event);
  void SetAfterStop(TVXLNotifyEvent Event);
  void SetOnServerSessionEvent(TVXLServerSessionEvent Event);
  // The server's warnings, such as a start with the built-in encryption
  // password.
  void SetOnServerWarning(TVXLServerWarningNotify Event);

  // ---- The registry, for the session and database components ----
  void AddSession(TVXLSession* Session) { Instance_.AddSession(Session); }
  void RemoveSession(TVXLSession* Session) { Instance_.RemoveSession(Session); }
  TVXLSession* FindSession(const std::string& Name) { return Instance_.FindSession(Name); }
  TVXLSession* GetSession(const std::string& Name) { return Instance_.GetSession(Name); }
  int32_t NewSessionNumber() { return Instance_.NewSessionNumber(); }
  void FreeSessionNumber(int32_t Number) { Instance_.FreeSessionNumber(Number); }

 protected:
  // Applies the Active value read while loading.
  void Loaded() override;

 private:
  static TVXLEngineInstance& AcquireInstance();
  const TVXLServerSettings& Server() const { return Instance_.ServerSettings(); }
  // Stores Value through Store unless Same(Current, Value); else checks the
  // engine is not started first.
  void SetText(const std::string& Current, const std::string& Value, bool CaseSensitive,
               const std::function<void(const std::string&)>& Store);
  void SetExtension(const std::string& Current, const std::string& Value,
                    const std::function<void(const std::string&)>& Store);
  void SetNumber(int32_t& Field, int32_t Value, int32_t Minimum);
  // Value from Minimum up, else the error that names Name and the range.
  void SetNumberInRange(int32_t& Field, int32_t Value, int32_t Minimum, const char* Name);
  void SetFlag(bool& Field, bool Value);

  TVXLEngineInstance& Instance_;
  bool StreamedActive_ = false;
};

// ---- The globals ----

// Raises an EVXLError saying that the global Name does not exist and that a
// TVXLComponentsGuard in main makes it.
[[noreturn]] void RaiseMissingComponentsGuard(const char* Name);

// One of the two globals: a plain pointer (compared, tested, converted and
// assigned as one) whose -> and * raise RaiseMissingComponentsGuard's
// error when it is nil, so a program without the guard gets a message
// that names it instead of a crash. Constant-initialised.
template <typename T>
class TVXLComponentGlobal {
 public:
  explicit constexpr TVXLComponentGlobal(const char* Name) noexcept : Name_(Name) {}
  TVXLComponentGlobal(const TVXLComponentGlobal&) = delete;
  TVXLComponentGlobal& operator=(const TVXLComponentGlobal&) = delete;

  TVXLComponentGlobal& operator=(T* Value) noexcept {
    Value_ = Value;
    return *this;
  }
  operator T*() const noexcept { return Value_; }
  T* get() const noexcept { return Value_; }
  T* operator->() const { return &operator*(); }
  T& operator*() const {
    if (!Value_) RaiseMissingComponentsGuard(Name_);
    return *Value_;
  }

 private:
  T* Value_ = nullptr;
  const char* Name_;
};

// The engine component and the default session between InitializeVxlComps
// and FinalizeVxlComps; nil otherwise.
extern TVXLComponentGlobal<TVXLEngine> Engine;
extern TVXLComponentGlobal<TVXLSession> Session;

// Makes Engine, then Session (no owner, SessionName "Default", description
// "Auto-Created Default Session"). Nothing when they exist.
void InitializeVxlComps();
// Frees Engine; when it is the last engine component, the instance and
// every session component registered, Session included, go with it.
void FinalizeVxlComps();

// Calls InitializeVxlComps when made and FinalizeVxlComps when it goes out
// of scope; one lives at the top of main. A guard made while the globals
// exist leaves them to the guard that made them.
class TVXLComponentsGuard {
 public:
  TVXLComponentsGuard() : Owns_(Engine == nullptr) {
    if (Owns_) InitializeVxlComps();
  }
  ~TVXLComponentsGuard() {
    if (Owns_) FinalizeVxlComps();
  }
  TVXLComponentsGuard(const TVXLComponentsGuard&) = delete;
  TVXLComponentsGuard& operator=(const TVXLComponentsGuard&) = delete;

 private:
  bool Owns_;
};

}  // namespace vxl
