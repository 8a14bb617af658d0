/*
 * Keeps one engine per process and lets up to two TVXLEngine components share it. The components
 * hold almost no state: their setters compare, check and store into the shared TVXLEngineInstance,
 * which owns the engine manager, the settings and the session registry. Settings are only
 * collected there while the engine is stopped; Start copies them into the manager in use and opens
 * it, which is why a changed value is refused while the engine runs. Stop disconnects the sessions
 * before it closes the manager. The last component to go frees the instance, and the sessions
 * still registered go with it.
 */
#include "components/vxlengine.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "components/vxlcomperror.h"
#include "components/vxlsessioncomp.h"
#include "foundation/vxldatetime.h"
#include "foundation/vxlstring.h"

namespace vxl {

// constinit sets both globals up before any dynamic initialization, so a static object built in
// another source file can already test them.
constinit TVXLComponentGlobal<TVXLEngine> Engine("Engine");
constinit TVXLComponentGlobal<TVXLSession> Session("Session");

void RaiseMissingComponentsGuard(const char* Name) {
  throw EVXLError(std::runtime_error(std::string("The global ") + Name +
                                     " does not exist: a TVXLComponentsGuard in main makes it"));
}

namespace {

// Made by the first TVXLEngine and freed by the last one; EngineComponents counts the components
// that decide this.
TVXLEngineInstance* TheInstance = nullptr;
int32_t EngineComponents = 0;

// "log" becomes ".log", ".log" stays as it is, and an empty value becomes ".".
std::string WithLeadingPoint(const std::string& Value) {
  return !Value.empty() && Value[0] == '.' ? Value : "." + Value;
}

}  // namespace

// The version number is split by decimal digits: 20500 gives 20500 / 10000 = 2 and 500 / 100 = 5,
// padded to "2.05". The last two digits are dropped.
std::string ComponentEngineVersion() {
  const int64_t V = TVXLEngineManager::EngineVersion;
  const int64_t Hundredths = V % 10000 / 100;
  return std::to_string(V / 10000) + "." + (Hundredths < 10 ? "0" : "") + std::to_string(Hundredths) + " Build " +
         std::to_string(TVXLEngineManager::EngineBuild);
}

// ================================================================ instance

TVXLEngineInstance::TVXLEngineInstance()
    : ClientManager_(std::make_unique<TVXLEngineManager>()),
      Settings_(std::make_unique<TVXLEngineManagerSettings>()) {
  // Direct edits of the address lists are refused while the engine runs,
  // as the setters are.
  ServerAuthorizedAddresses_.OnChanging = [this](TVXLTextList&) { CheckNotStarted(); };
  ServerBlockedAddresses_.OnChanging = [this](TVXLTextList&) { CheckNotStarted(); };
  // The lists are what the application edits, but Start hands ServerSettings_ to the server, so
  // each change is copied over here.
  ServerAuthorizedAddresses_.OnChange = [this](TVXLTextList& L) { ServerSettings_.ServerAuthorizedAddresses = L.Items(); };
  ServerBlockedAddresses_.OnChange = [this](TVXLTextList& L) { ServerSettings_.ServerBlockedAddresses = L.Items(); };
  SetDefaults();
}

// The stop comes first, while the sessions and event handlers still exist, so BeforeStop and
// AfterStop still fire for an engine that was running.
TVXLEngineInstance::~TVXLEngineInstance() {
  try {
    SetActive(false);
  } catch (...) {
    // The engine stops regardless: its manager is closed and freed below.
  }
  FreeSessions();
  // Events set by components that are gone must not fire from here on.
  BeforeStart = BeforeStop = AfterStart = AfterStop = {};
  OnServerSessionEvent = nullptr;
  OnServerWarning = nullptr;
  ServerEngine_.reset();
  ClientManager_.reset();
}

// One of the two managers exists at any time: the server engine's own or the client's.
// SetEngineType swaps them, so a reference taken here must not be kept across a change of type.
TVXLEngineManager& TVXLEngineInstance::EngineManager() const {
  return ServerEngine_ ? ServerEngine_->Manager() : *ClientManager_;
}

// Replaces the settings object itself, so a reference from Settings() taken earlier is no longer
// valid afterwards. It also drops the event handlers of both components.
void TVXLEngineInstance::SetDefaults() {
  Settings_ = std::make_unique<TVXLEngineManagerSettings>();
  ServerSettings_ = TVXLServerSettings();
  UseLocalSessionEngineSettings = false;
  // The lists' own events would refuse this while started; defaults are
  // set on a stopped engine only (creation, the designer).
  ServerAuthorizedAddresses_.Assign(ServerSettings_.ServerAuthorizedAddresses);
  ServerBlockedAddresses_.Assign(ServerSettings_.ServerBlockedAddresses);
  BeforeStart = BeforeStop = AfterStart = AfterStop = {};
  OnServerSessionEvent = nullptr;
  ServerSessionEventSender = nullptr;
  OnServerWarning = nullptr;
  ServerWarningSender = nullptr;
}

// Raises rather than answering, so setters call it before they store anything and a refused change
// leaves the old value in place.
void TVXLEngineInstance::CheckNotStarted() const {
  if (GetActive()) DatabaseError("Cannot perform this operation when the engine has been started");
}

// Asking for the state the engine is already in does nothing and fires no events.
void TVXLEngineInstance::SetActive(bool Value) {
  if (Value == GetActive()) return;
  if (Value)
    Start();
  else
    Stop();
}

// The instance keeps its own copy of the settings because the manager is replaced when the engine
// type changes; copying at each start gives the new manager the same values.
void TVXLEngineInstance::PushSettings(TVXLEngineManagerSettings& Target) {
  const TVXLEngineManagerSettings& S = *Settings_;
  Target.SetSignature(S.GetSignature());
  Target.SetEncryptionPassword(S.GetEncryptionPassword());
  Target.SetLargeFileSupport(S.GetLargeFileSupport());
  Target.SetConfigPath(S.GetConfigPath());
  Target.SetConfigName(S.GetConfigName());
  Target.SetConfigExtension(S.GetConfigExtension());
  Target.SetLockExtension(S.GetLockExtension());
  Target.SetLogExtension(S.GetLogExtension());
  Target.SetMaxLogFileSize(S.GetMaxLogFileSize());
  // The set is rebuilt from the three known categories, so any other bit in the stored value does
  // not reach the manager.
  uint32_t Categories = 0;
  for (int32_t Category : {lcInformation, lcWarning, lcError})
    if (InSet(S.GetLogCategories(), Category)) IncludeInSet(Categories, Category);
  Target.SetLogCategories(Categories);
  Target.SetCatalogName(S.GetCatalogName());
  Target.SetCatalogExtension(S.GetCatalogExtension());
  Target.SetBackupExtension(S.GetBackupExtension());
  Target.SetUpdateExtension(S.GetUpdateExtension());
  Target.SetTableExtension(S.GetTableExtension());
  Target.SetTableIndexExtension(S.GetTableIndexExtension());
  Target.SetTableBlobExtension(S.GetTableBlobExtension());
  Target.SetTablePublishExtension(S.GetTablePublishExtension());
  Target.SetTempTablesPath(S.GetTempTablesPath());
}

// BeforeStart fires outside the try block: a handler that raises there cancels the start with
// nothing opened and no stop events. From then on a failure, including one raised by an AfterStart
// handler, closes the manager and fires both stop events.
void TVXLEngineInstance::Start() {
  BeforeStart.Fire();
  try {
    StartEngineCall([&] {
      TVXLEngineManager& Manager = EngineManager();
      // Settings go in before Open, so handlers of BeforeStart can still change them for this
      // start.
      PushSettings(Manager.Settings());
      if (ServerEngine_) ServerEngine_->ApplyServerSettings(ServerSettings_);
      Manager.Open();
      AfterStart.Fire();
    });
  } catch (...) {
    // A failed start leaves the engine inactive.
    try {
      // Closing may fail as well on a half-opened engine; that second error is swallowed so that
      // the first one reaches the caller.
      EngineManager().Close();
    } catch (...) {
    }
    BeforeStop.Fire();
    AfterStop.Fire();
    throw;
  }
}

// A session that fails to disconnect does not keep the engine open: the error is held while the
// manager closes and AfterStop fires, then raised again.
void TVXLEngineInstance::Stop() {
  BeforeStop.Fire();
  std::exception_ptr Failure;
  try {
    DisconnectSessions();
  } catch (...) {
    Failure = std::current_exception();
  }
  EngineManager().Close();
  AfterStop.Fire();
  if (Failure) std::rethrow_exception(Failure);
}

void TVXLEngineInstance::SetEngineType(TVXLEngineType Value) {
  if (Value == EngineType_) return;
  // A host that ran SQL has started its engine on its own: the message
  // names the way out, since nothing in the host's code started it.
  if (GetActive())
    DatabaseError(
        "Cannot perform this operation when the engine has been started; stop it with SetActive(false) first, then "
        "set the engine type");
  // The new manager is built before the old one is released, so if creating it raises, the engine
  // keeps its present type and a working manager.
  if (Value == TVXLEngineType::etServer) {
    std::unique_ptr<TVXLServerEngine> Server = CreateServerEngine();
    // The handlers capture this instance, which owns the server engine and frees it in its
    // destructor, so they do not outlive what they point to.
    Server->SetSessionEventHandler([this](TVXLServerSessionEventType EventType, TVXLServerSessionSource& S) {
      DoServerSessionEvent(EventType, S);
    });
    Server->SetWarningHandler([this](const std::string& Msg) { DoServerWarning(Msg); });
    ClientManager_.reset();
    ServerEngine_ = std::move(Server);
  } else {
    auto Client = std::make_unique<TVXLEngineManager>();
    ServerEngine_.reset();
    ClientManager_ = std::move(Client);
  }
  EngineType_ = Value;
}

// ---------------------------------------------------------------- registry

void TVXLEngineInstance::AddSession(TVXLSession* S) {
  // The mark goes to a session added to an empty list; once all sessions are gone, the next one
  // added gets it again.
  std::lock_guard Guard(Lock_);
  if (Sessions_.empty()) S->SetFirstSession(true);
  // Capacity grows by whole steps of SessionCapacityStep instead of the vector's own growth: an
  // empty list reserves one step, and a list that has filled exactly one step reserves (1 + 1)
  // steps.
  if (Sessions_.size() == Sessions_.capacity())
    Sessions_.reserve((Sessions_.size() / SessionCapacityStep + 1) * SessionCapacityStep);
  Sessions_.push_back(S);
}

// A session that is not in the list is ignored, so removing one twice does no harm.
void TVXLEngineInstance::RemoveSession(TVXLSession* S) {
  std::lock_guard Guard(Lock_);
  auto It = std::find(Sessions_.begin(), Sessions_.end(), S);
  if (It != Sessions_.end()) Sessions_.erase(It);
}

// An empty name means the global default session, which may be nil; other names are compared
// without regard to case. GetSession turns a nil answer into an error.
TVXLSession* TVXLEngineInstance::FindSession(const std::string& Name) {
  if (Name.empty()) return vxl::Session;
  std::lock_guard Guard(Lock_);
  for (TVXLSession* S : Sessions_)
    if (SameText(S->SessionName(), Name)) return S;
  return nullptr;
}

TVXLSession* TVXLEngineInstance::GetSession(const std::string& Name) {
  TVXLSession* S = FindSession(Name);
  if (!S) DatabaseError("Session name '" + Name + "' is not valid");
  return S;
}

// Hands out the lowest free number, from 0: with 0, 1 and 2 taken and 1 given back, the next call
// answers 1. The list grows only when no number is free.
int32_t TVXLEngineInstance::NewSessionNumber() {
  std::lock_guard Guard(Lock_);
  size_t N = 0;
  while (N < SessionNumbers_.size() && SessionNumbers_[N]) ++N;
  if (N == SessionNumbers_.size()) SessionNumbers_.push_back(false);
  SessionNumbers_[N] = true;
  return static_cast<int32_t>(N);
}

void TVXLEngineInstance::FreeSessionNumber(int32_t Number) {
  // A negative number stands for no number taken, so a caller can pass it without a check.
  if (Number < 0) return;
  std::lock_guard Guard(Lock_);
  if (static_cast<size_t>(Number) < SessionNumbers_.size()) SessionNumbers_[static_cast<size_t>(Number)] = false;
}

// Goes through all sessions even if some fail, and raises only the first error at the end.
void TVXLEngineInstance::DisconnectSessions() {
  std::lock_guard Guard(Lock_);
  std::exception_ptr First;
  for (size_t I = Sessions_.size(); I-- > 0;) {
    // Disconnecting may remove sessions from the list. If index 2 of three sessions takes another
    // one with it, one is left: index 1 is skipped and index 0 is still handled.
    if (I >= Sessions_.size()) continue;
    try {
      Sessions_[I]->SetConnected(false);
    } catch (...) {
      if (!First) First = std::current_exception();
    }
  }
  if (First) std::rethrow_exception(First);
}

void TVXLEngineInstance::FreeSessions() {
  // The lock is held while sessions are deleted, and a session that removes itself takes it again
  // through RemoveSession, so Lock_ has to allow the same thread to lock it repeatedly.
  std::lock_guard Guard(Lock_);
  while (!Sessions_.empty()) {
    TVXLSession* S = Sessions_.back();
    delete S;  // removes itself
    // Drops an entry that the destructor left behind; without this the loop would delete the same
    // session again.
    if (!Sessions_.empty() && Sessions_.back() == S) Sessions_.pop_back();
  }
}

int32_t TVXLEngineInstance::SessionCount() {
  std::lock_guard Guard(Lock_);
  return static_cast<int32_t>(Sessions_.size());
}

int32_t TVXLEngineInstance::SessionCapacity() {
  std::lock_guard Guard(Lock_);
  return static_cast<int32_t>(Sessions_.capacity());
}

// An index outside the list raises std::out_of_range. The index is only good until sessions are
// added or removed, since the lock ends with the call.
TVXLSession* TVXLEngineInstance::SessionAt(int32_t Index) {
  std::lock_guard Guard(Lock_);
  return Sessions_.at(static_cast<size_t>(Index));
}

void TVXLEngineInstance::DoServerSessionEvent(TVXLServerSessionEventType EventType, TVXLServerSessionSource& S) {
  // Held until the handler returns, so session events from several server threads reach the
  // application one at a time. A slow handler therefore holds up the others.
  std::lock_guard Guard(ServerEventLock_);
  if (!OnServerSessionEvent) return;
  TVXLServerSession Record;
  Record.ID = S.SessionID();
  Record.Name = S.SessionName();
  Record.Description = S.SessionDescription();
  Record.Created = TimeStampToDateTime(S.Created());
  Record.LastConnected = TimeStampToDateTime(S.LastConnected());
  Record.Connected = S.IsConnected();
  Record.Encrypted = S.IsEncrypted();
  Record.IPAddress = S.IPAddress();
  Record.User = S.CurrentUserName();
  Record.Process = S.Process();
  void* UserObject = S.UserObject();
  // A copy: the handler may replace itself.
  const TVXLServerSessionEvent Handler = OnServerSessionEvent;
  Handler(ServerSessionEventSender, EventType, Record, UserObject);
  // What the handler leaves in UserObject is stored back in the session, so the application gets
  // it again with that session's next event.
  S.UserObject() = UserObject;
}

// Called when one component goes while the other keeps the instance alive: only handlers set
// through the leaving component are cleared, the other's stay.
void TVXLEngineInstance::ForgetSender(TVXLComponent* Component) {
  for (TEvent* E : {&BeforeStart, &BeforeStop, &AfterStart, &AfterStop})
    if (E->Sender == Component) *E = {};
  if (ServerSessionEventSender == Component) {
    // Waits for a session event being handled in another thread before the handler is taken away.
    std::lock_guard Guard(ServerEventLock_);
    OnServerSessionEvent = nullptr;
    ServerSessionEventSender = nullptr;
  }
  if (ServerWarningSender == Component) {
    OnServerWarning = nullptr;
    ServerWarningSender = nullptr;
  }
}

void TVXLEngineInstance::DoServerWarning(const std::string& Msg) {
  if (OnServerWarning) OnServerWarning(ServerWarningSender, Msg);
}

// ================================================================ component

TVXLEngineInstance* TVXLEngine::Instance() { return TheInstance; }

int32_t TVXLEngine::ComponentCount() { return EngineComponents; }

// Runs in the constructor's initializer list, before the count is raised, so a refused third
// component changes nothing: with a count of 1 a second is accepted, with 2 the call raises.
TVXLEngineInstance& TVXLEngine::AcquireInstance() {
  if (!TheInstance) {
    TheInstance = new TVXLEngineInstance();
  } else if (EngineComponents >= 2) {
    DatabaseError("An engine component already exists");
  }
  return *TheInstance;
}

TVXLEngine::TVXLEngine(TVXLComponent* Owner) : TVXLComponent(Owner), Instance_(AcquireInstance()) {
  ++EngineComponents;
}

TVXLEngine::~TVXLEngine() {
  BeginDestroy();
  if (--EngineComponents == 0) {
    // The last one: the engine stops with the events it was given.
    delete TheInstance;
    // Cleared only after the delete, so stop handlers and sessions being freed can still reach the
    // instance through Instance().
    TheInstance = nullptr;
  } else {
    Instance_.ForgetSender(this);
  }
  if (Engine == this) Engine = nullptr;
  ReleaseComponent();
}

void TVXLEngine::Loaded() {
  // The base call comes first: as long as Loading() answers True, SetActive would only store the
  // value again instead of starting the engine.
  TVXLComponent::Loaded();
  const bool Value = StreamedActive_;
  StreamedActive_ = false;
  SetActive(Value);
}

// While the component is being loaded the value is only remembered, because starting at once would
// make the settings read after it fail as changes to a running engine.
void TVXLEngine::SetActive(bool Value) {
  if (Loading()) {
    StreamedActive_ = Value;
    return;
  }
  Instance_.SetActive(Value);
}

void TVXLEngine::SetEngineType(TVXLEngineType Value) { Instance_.SetEngineType(Value); }

void TVXLEngine::SetUseLocalSessionEngineSettings(bool Value) { SetFlag(Instance_.UseLocalSessionEngineSettings, Value); }

// The comparison comes before the check, so setting the present value again is allowed while the
// engine runs. With CaseSensitive False, a value that differs only in case counts as unchanged and
// the stored spelling stays.
void TVXLEngine::SetText(const std::string& Current, const std::string& Value, bool CaseSensitive,
                         const std::function<void(const std::string&)>& Store) {
  if (CaseSensitive ? Current == Value : SameText(Current, Value)) return;
  Instance_.CheckNotStarted();
  Store(Value);
}

// The point is added before the comparison, so "LOG" against a stored ".log" is no change.
void TVXLEngine::SetExtension(const std::string& Current, const std::string& Value,
                              const std::function<void(const std::string&)>& Store) {
  SetText(Current, WithLeadingPoint(Value), false, Store);
}

// A value below Minimum is raised to it without an error, and before the comparison: a session
// timeout of 10 becomes 60, and if 60 is already stored this is no change even on a running
// engine.
void TVXLEngine::SetNumber(int32_t& Field, int32_t Value, int32_t Minimum) {
  Value = std::max(Value, Minimum);
  if (Field == Value) return;
  Instance_.CheckNotStarted();
  Field = Value;
}

void TVXLEngine::SetNumberInRange(int32_t& Field, int32_t Value, int32_t Minimum, const char* Name) {
  // Stored as given or refused: raising a value silently would let a dead
  // client's locks live far longer, or shorter, than the caller asked.
  if (Value < Minimum)
    DatabaseError(std::string(Name) + " must be from " + std::to_string(Minimum) + " to " +
                  std::to_string(INT32_MAX) + " seconds, not " + std::to_string(Value));
  if (Field == Value) return;
  Instance_.CheckNotStarted();
  Field = Value;
}

void TVXLEngine::SetFlag(bool& Field, bool Value) {
  if (Field == Value) return;
  Instance_.CheckNotStarted();
  Field = Value;
}

// Each use defines one setter. The lambda may hold S by reference because SetText calls it before
// returning and does not keep it.
#define VXL_SETTING_TEXT(Prop, CaseSensitive)                                                   \
  void TVXLEngine::Set##Prop(const std::string& Value) {                                        \
    TVXLEngineManagerSettings& S = Instance_.Settings();                                        \
    SetText(S.Get##Prop(), Value, CaseSensitive, [&](const std::string& V) { S.Set##Prop(V); }); \
  }
#define VXL_SETTING_EXTENSION(Prop)                                                     \
  void TVXLEngine::Set##Prop(const std::string& Value) {                                \
    TVXLEngineManagerSettings& S = Instance_.Settings();                                \
    SetExtension(S.Get##Prop(), Value, [&](const std::string& V) { S.Set##Prop(V); }); \
  }

VXL_SETTING_TEXT(Signature, true)
VXL_SETTING_TEXT(EncryptionPassword, true)
VXL_SETTING_TEXT(ConfigPath, false)
VXL_SETTING_TEXT(ConfigName, false)
VXL_SETTING_TEXT(CatalogName, false)
VXL_SETTING_TEXT(TempTablesPath, false)
VXL_SETTING_EXTENSION(ConfigExtension)
VXL_SETTING_EXTENSION(LockExtension)
VXL_SETTING_EXTENSION(LogExtension)
VXL_SETTING_EXTENSION(CatalogExtension)
VXL_SETTING_EXTENSION(BackupExtension)
VXL_SETTING_EXTENSION(UpdateExtension)
VXL_SETTING_EXTENSION(TableExtension)
VXL_SETTING_EXTENSION(TableIndexExtension)
VXL_SETTING_EXTENSION(TableBlobExtension)
VXL_SETTING_EXTENSION(TablePublishExtension)

#undef VXL_SETTING_TEXT
#undef VXL_SETTING_EXTENSION

void TVXLEngine::SetLargeFileSupport(bool Value) {
  if (LargeFileSupport() == Value) return;
  Instance_.CheckNotStarted();
  Instance_.Settings().SetLargeFileSupport(Value);
}

void TVXLEngine::SetMaxLogFileSize(int32_t Value) {
  // Raised to the smallest allowed size first, so the comparison is made with the value that would
  // be stored.
  Value = std::max(Value, TVXLEngineManagerSettings::MinLogFileSize);
  if (MaxLogFileSize() == Value) return;
  Instance_.CheckNotStarted();
  Instance_.Settings().SetMaxLogFileSize(Value);
}

void TVXLEngine::SetLogCategories(uint32_t Value) {
  // Unknown bits are removed first; a value that differs from the stored one only in such bits is
  // no change.
  Value &= AllLogCategories;
  if (LogCategories() == Value) return;
  Instance_.CheckNotStarted();
  Instance_.Settings().SetLogCategories(Value);
}

void TVXLEngine::SetServerName(const std::string& Value) {
  SetText(Server().ServerName, Value, true, [&](const std::string& V) { Instance_.ServerSettings().ServerName = V; });
}

void TVXLEngine::SetServerDescription(const std::string& Value) {
  SetText(Server().ServerDescription, Value, true,
          [&](const std::string& V) { Instance_.ServerSettings().ServerDescription = V; });
}

void TVXLEngine::SetServerAddress(const std::string& Value) {
  SetText(Server().ServerAddress, Value, true,
          [&](const std::string& V) { Instance_.ServerSettings().ServerAddress = V; });
}

void TVXLEngine::SetServerJobCategory(const std::string& Value) {
  SetText(Server().ServerJobCategory, Value, false,
          [&](const std::string& V) { Instance_.ServerSettings().ServerJobCategory = V; });
}

// INT32_MIN as the minimum means that no value is raised; the port is stored as given.
void TVXLEngine::SetServerPort(int32_t Value) { SetNumber(Instance_.ServerSettings().ServerPort, Value, INT32_MIN); }

void TVXLEngine::SetServerThreadCacheSize(int32_t Value) {
  SetNumber(Instance_.ServerSettings().ServerThreadCacheSize, Value, 1);
}

void TVXLEngine::SetServerSessionTimeout(int32_t Value) {
  SetNumber(Instance_.ServerSettings().ServerSessionTimeout, Value, 60);
}

void TVXLEngine::SetServerDeadSessionInterval(int32_t Value) {
  SetNumberInRange(Instance_.ServerSettings().ServerDeadSessionInterval, Value, 30, "ServerDeadSessionInterval");
}

void TVXLEngine::SetServerDeadSessionExpiration(int32_t Value) {
  SetNumberInRange(Instance_.ServerSettings().ServerDeadSessionExpiration, Value, 10, "ServerDeadSessionExpiration");
}

void TVXLEngine::SetServerMaxDeadSessions(int32_t Value) {
  SetNumber(Instance_.ServerSettings().ServerMaxDeadSessions, Value, 1);
}

void TVXLEngine::SetServerEncryptedOnly(bool Value) { SetFlag(Instance_.ServerSettings().ServerEncryptedOnly, Value); }

void TVXLEngine::SetServerRunJobs(bool Value) { SetFlag(Instance_.ServerSettings().ServerRunJobs, Value); }

void TVXLEngine::SetServerAuthorizedAddresses(const TVXLTextList& Value) {
  // Unlike the single-value setters there is no comparison first, so on a running engine even an
  // equal list is refused.
  Instance_.CheckNotStarted();
  Instance_.ServerAuthorizedAddresses().Assign(Value);
}

void TVXLEngine::SetServerBlockedAddresses(const TVXLTextList& Value) {
  Instance_.CheckNotStarted();
  Instance_.ServerBlockedAddresses().Assign(Value);
}

// Each event has one slot in the shared instance, so the component that sets it last replaces the
// other's handler. The sender stored with it lets ForgetSender find it when this component goes.
void TVXLEngine::SetBeforeStart(TVXLNotifyEvent Event) { Instance_.BeforeStart = {std::move(Event), this}; }
void TVXLEngine::SetBeforeStop(TVXLNotifyEvent Event) { Instance_.BeforeStop = {std::move(Event), this}; }
void TVXLEngine::SetAfterStart(TVXLNotifyEvent Event) { Instance_.AfterStart = {std::move(Event), this}; }
void TVXLEngine::SetAfterStop(TVXLNotifyEvent Event) { Instance_.AfterStop = {std::move(Event), this}; }

void TVXLEngine::SetOnServerSessionEvent(TVXLServerSessionEvent Event) {
  // Handler and sender change together under the lock that DoServerSessionEvent holds, so an event
  // never sees the new handler with the old sender.
  std::lock_guard Guard(Instance_.ServerEventLock());
  Instance_.OnServerSessionEvent = std::move(Event);
  Instance_.ServerSessionEventSender = this;
}

void TVXLEngine::SetOnServerWarning(TVXLServerWarningNotify Event) {
  Instance_.OnServerWarning = std::move(Event);
  Instance_.ServerWarningSender = this;
}

// ================================================================ globals

void InitializeVxlComps() {
  // A second call does nothing while the global engine exists.
  if (Engine) return;
  Engine = new TVXLEngine(nullptr);
  try {
    Session = new TVXLSession(nullptr);
    Session->SetSessionName("Default");
    Session->SetSessionDescription("Auto-Created Default Session");
  } catch (...) {
    // Without the default session the engine is taken down again, so a failed call leaves no
    // global engine and can be repeated.
    FinalizeVxlComps();
    throw;
  }
}

// The default session is not deleted here: the instance frees its registered sessions when the
// last engine component goes. If the application still has an engine component of its own, the
// instance stays until that one is freed.
void FinalizeVxlComps() {
  TVXLEngine* E = Engine;
  // Cleared before the delete, so code run by the shutdown finds no global engine rather than one
  // half destroyed.
  Engine = nullptr;
  delete E;
}

}  // namespace vxl
