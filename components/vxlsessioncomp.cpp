/*
 * Brings one engine session up and down and keeps its settings, its name and its list of
 * databases. Setters mostly store values in the component; connecting builds a local or remote
 * session manager, copies the stored values into it, then connects and logs in. Manager_ is the
 * shared state: non-null means connected, which locks most settings until disconnecting clears it.
 * Disconnecting runs the other way round, databases first, then logout, disconnect and release of
 * the manager. OpenDatabase connects on demand and counts users, so each successful call needs a
 * matching CloseDatabase.
 */
#include "components/vxlsessioncomp.h"

#include <algorithm>

#include "components/vxlcomperror.h"
#include "components/vxldatabasecomp.h"
#include "components/vxldataset.h"
#include "components/vxlengine.h"
#include "foundation/vxldatetime.h"
#include "foundation/vxlenv.h"
#include "foundation/vxlstring.h"
#include "local/management/vxllocalsessionmgr.h"

namespace vxl {

namespace {

TVXLEngineInstance& RequireInstance() {
  TVXLEngineInstance* I = TVXLEngine::Instance();
  if (!I) DatabaseError("No engine component exists");
  return *I;
}

// Called from the base-class initializer, so a missing engine raises before the base component is
// built with its owner.
TVXLComponent* CheckedSessionOwner(TVXLComponent* Owner) {
  RequireInstance();
  return Owner;
}

}  // namespace

TVXLSession::TVXLSession(TVXLComponent* Owner) : TVXLComponent(CheckedSessionOwner(Owner)) {
  // Passes over this session itself, so it makes no difference whether the base constructor has
  // already entered it in Owner's list.
  CheckAutoSession(Owner, false);
  TVXLEngineInstance& Instance = RequireInstance();
  const TVXLEngineManagerSettings& E = Instance.Settings();
  // A private copy: later changes to the engine's settings do not reach this session, and the
  // SetLocal* setters do not touch the engine.
  Local_ = std::make_unique<TVXLEngineManagerSettings>();
  Local_->Assign(&E);
  RemoteSignature_ = E.GetSignature();
  RemoteEncryptionPassword_ = E.GetEncryptionPassword();
  // Registration comes last because a constructor that raises never runs the destructor, and the
  // registry would be left holding a dead pointer.
  Instance.AddSession(this);
}

TVXLSession::~TVXLSession() {
  BeginDestroy();
  try {
    SetConnected(false);
  } catch (...) {
    // Destruction goes on: the manager is freed by DoDisconnect regardless.
  }
  if (TVXLEngineInstance* Instance = TVXLEngine::Instance()) {
    // Only an auto-named session holds a number; otherwise SessionNumber_ is -1 and there is
    // nothing to give back.
    if (AutoSessionName_) Instance->FreeSessionNumber(SessionNumber_);
    Instance->RemoveSession(this);
  }
  // Clears the global default when it is this session, so that nobody reaches a destroyed object
  // through it.
  if (vxl::Session == this) vxl::Session = nullptr;
  ReleaseComponent();
}

TVXLSession* TVXLSession::AutoSessionOf(TVXLComponent* Owner) {
  if (!Owner) return nullptr;
  for (int32_t I = 0; I < Owner->ComponentCount(); ++I)
    if (auto* S = dynamic_cast<TVXLSession*>(Owner->Component(I)); S && S->AutoSessionName_) return S;
  return nullptr;
}

std::string TVXLSession::EngineVersion() const { return ComponentEngineVersion(); }

void TVXLSession::CheckInactive() const {
  if (Connected()) DatabaseError("Cannot perform this operation on an open session");
}

// Equality is tested before the connection, so assigning the current value again to an open
// session raises nothing. Callers that limit a value do so first, and the comparison then sees the
// value as it would be stored.
template <typename T>
void TVXLSession::SetInactive(T& Field, const T& Value) {
  if (Field == Value) return;
  CheckInactive();
  Field = Value;
}

// ---------------------------------------------------------------- connect

void TVXLSession::SetConnected(bool Value) {
  // While properties are still being loaded the name, host or login may not be there yet, so the
  // wish is only noted and Loaded carries it out.
  if (Reading()) {
    StreamedConnected_ = Value;
    return;
  }
  if (Value == Connected()) return;
  if (Value)
    DoConnect();
  else
    DoDisconnect();
}

TVXLSessionManager& TVXLSession::GetSessionManager() {
  if (!Connected()) SetConnected(true);
  return *Manager_;
}

void TVXLSession::DoConnect() {
  TVXLEngineInstance& Instance = RequireInstance();
  if (Instance.EngineType() == TVXLEngineType::etServer && SessionType_ == TVXLSessionType::stRemote)
    DatabaseError("Cannot connect a remote session with the server engine");
  Instance.SetActive(true);
  DoBeforeConnect();
  // Tested after BeforeConnect on purpose or not, the order matters: the session is still
  // unconnected during that event, so a handler can set the missing name there.
  if (SessionName_.empty()) DatabaseError("Session name is missing");
  try {
    EngineCall([&] { SetUpManager(); });
  } catch (...) {
    // SetUpManager sets Manager_ before it connects and logs in, so a failure can leave a
    // half-built manager that already counts as connected. DoDisconnect removes it, which also
    // means the disconnect events can fire for a connect that failed. The inner catch is finished
    // when the rethrow runs, so the caller gets the original error.
    try {
      DoDisconnect();
    } catch (...) {
      // The connect failure is the one to report.
    }
    throw;
  }
  // Outside the try block: an error raised by an AfterConnect handler reaches the caller but
  // leaves the session connected.
  DoAfterConnect();
}

void TVXLSession::SetUpManager() {
  TVXLEngineInstance& Instance = RequireInstance();
  TVXLEngineManager& EngineManager = Instance.EngineManager();
  if (SessionType_ == TVXLSessionType::stLocal) {
    auto Local = CreateLocalSession(EngineManager);
    // The raw pointer is taken before the move, which empties Local.
    Manager_ = Local.get();
    LocalManager_ = std::move(Local);
  } else {
    Remote_ = CreateRemoteSession(EngineManager);
    // This manager belongs to the remote control, so Manager_ is valid only as long as Remote_
    // lives.
    Manager_ = &Remote_->Manager();
  }
  TVXLSessionManager& M = *Manager_;
  M.KeepTablesOpen = KeepTablesOpen_;
  M.RecordLockProtocol = RecordLockProtocol_;
  M.RecordLockRetryCount = RecordLockRetryCount_;
  M.RecordLockWaitTime = RecordLockWaitTime_;
  M.RecordChangeDetection = RecordChangeDetection_;
  M.ForceBufferFlush = ForceBufferFlush_;
  // The setter keeps the interval at 100 or more, so the cast to unsigned cannot wrap.
  M.SetProgressTimeInterval(static_cast<uint32_t>(ProgressTimeInterval_));
  if (SessionType_ == TVXLSessionType::stLocal) {
    if (Instance.UseLocalSessionEngineSettings) {
      // The cast relies on the manager having been made by the stLocal branch above. SessionType_
      // cannot change in between, because its setter refuses once Manager_ is set.
      TVXLEngineManagerSettings& S = static_cast<TVXLLocalSessionManager&>(M).Settings();
      const TVXLEngineManagerSettings& L = *Local_;
      S.SetSignature(L.GetSignature());
      S.SetEncryptionPassword(L.GetEncryptionPassword());
      S.SetLargeFileSupport(L.GetLargeFileSupport());
      S.SetConfigPath(L.GetConfigPath());
      S.SetConfigName(L.GetConfigName());
      S.SetConfigExtension(L.GetConfigExtension());
      S.SetLockExtension(L.GetLockExtension());
      S.SetLogExtension(L.GetLogExtension());
      S.SetMaxLogFileSize(L.GetMaxLogFileSize());
      S.SetLogCategories(L.GetLogCategories());
      S.SetCatalogName(L.GetCatalogName());
      S.SetCatalogExtension(L.GetCatalogExtension());
      S.SetBackupExtension(L.GetBackupExtension());
      S.SetUpdateExtension(L.GetUpdateExtension());
      S.SetTableExtension(L.GetTableExtension());
      S.SetTableIndexExtension(L.GetTableIndexExtension());
      S.SetTableBlobExtension(L.GetTableBlobExtension());
      S.SetTablePublishExtension(L.GetTablePublishExtension());
      S.SetTempTablesPath(L.GetTempTablesPath());
    }
  } else {
    TVXLRemoteSessionControl& R = *Remote_;
    R.SetRemoteCompression(RemoteCompression_);
    R.Settings().SetSignature(RemoteSignature_);
    R.SetRemoteEncryption(RemoteEncryption_);
    R.Settings().SetEncryptionPassword(RemoteEncryptionPassword_);
    R.SetRemoteHost(RemoteHost_);
    R.SetRemoteAddress(RemoteAddress_);
    R.SetRemotePort(RemotePort_);
    R.SetRemoteService(RemoteService_);
    R.SetRemoteTrace(RemoteTrace_);
    R.SetRemoteTimeout(RemoteTimeout_);
    R.SetRemotePing(RemotePing_);
    R.SetRemotePingInterval(RemotePingInterval_);
    // The callbacks capture this without owning it. That holds because the session owns the remote
    // control and DoDisconnect releases it. They go through the virtual Do methods, so a derived
    // session can step in.
    R.OnTimeout = [this](bool& Handled, bool& Stay) { DoRemoteTimeout(Handled, Stay); };
    R.OnSendProgress = [this](int32_t N, int32_t P) { DoRemoteSendProgress(N, P); };
    R.OnReceiveProgress = [this](int32_t N, int32_t P) { DoRemoteReceiveProgress(N, P); };
    R.OnTrace = [this](const TVXLRemoteTraceEntry& E) { DoRemoteTrace(E); };
    R.OnReconnect = [this](bool& Handled, bool& Continue, bool& Stop) { DoRemoteReconnect(Handled, Continue, Stop); };
  }
  // Identifies the client by machine and process: process 4120 on a computer named PC7 gives
  // "PC7:4120".
  const std::string ClientIdent =
      TVXLEnvironment::GetComputerName() + ":" + std::to_string(TVXLEnvironment::GetProcessId());
  M.Connect(ClientIdent, SessionName_, SessionDescription_);
  // Set before Login is called, so that a login request made during it reaches HandleLogin.
  M.OnLogin = [this](bool& Result, std::string& UserName, std::string& Password, bool& Continue) {
    Result = HandleLogin(UserName, Password, Continue);
  };
  M.Login(LoginUser_, LoginPassword_);
}

void TVXLSession::DoDisconnect() {
  DoBeforeDisconnect();
  std::exception_ptr First;
  // Runs backwards by index because closing or deleting a database may shrink the list. If five
  // entries drop to two after index 4 is handled, indexes 3 and 2 are skipped by the bounds test
  // and the loop goes on with 1.
  for (size_t I = Databases_.size(); I-- > 0;) {
    if (I >= Databases_.size()) continue;
    TVXLDatabase* D = Databases_[I];
    try {
      // Use counts are not consulted: temporary databases are deleted even if still in use, while
      // the others are only closed, since other components own them.
      if (D->Temporary())
        delete D;
      else
        D->Close();
    } catch (...) {
      // Only the first error is kept, so one failing database does not stop the rest from closing
      // or the manager from being released.
      if (!First) First = std::current_exception();
    }
  }
  if (Manager_) {
    try {
      QuietEngineCall([&] { Manager_->Logout(); });
      QuietEngineCall([&] { Manager_->Disconnect(); });
    } catch (...) {
      if (!First) First = std::current_exception();
    }
    // Freed whatever happened: the engine manager must never find it
    // registered after the component let it go.
    Manager_ = nullptr;
    LocalManager_.reset();
    Remote_.reset();
  }
  // Raised only now, when the manager is gone and Connected() is already false. AfterDisconnect
  // does not fire in that case.
  if (First) std::rethrow_exception(First);
  DoAfterDisconnect();
}

// The result says whether somebody answered the request, while Continue carries the answer's
// decision to go on. A cancelled dialog therefore returns true with Continue false. An OnLogin
// handler takes precedence, and the dialog is then not asked.
bool TVXLSession::HandleLogin(std::string& UserName, std::string& Password, bool& Continue) {
  if (OnLogin) {
    OnLogin(this, UserName, Password, Continue);
    return true;
  }
  if (const TVXLRemoteLoginDialog& Dialog = RemoteLoginDialog()) {
    Continue = Dialog(UserName, Password);
    return true;
  }
  return false;
}

void TVXLSession::DoBeforeConnect() {
  if (BeforeConnect) BeforeConnect(this);
}
void TVXLSession::DoAfterConnect() {
  if (AfterConnect) AfterConnect(this);
}
void TVXLSession::DoBeforeDisconnect() {
  if (BeforeDisconnect) BeforeDisconnect(this);
}
void TVXLSession::DoAfterDisconnect() {
  if (AfterDisconnect) AfterDisconnect(this);
}

// Handled reports whether a handler exists, not what it decided. Without one StayConnected keeps
// the value the caller passed in.
void TVXLSession::DoRemoteTimeout(bool& Handled, bool& StayConnected) {
  Handled = static_cast<bool>(OnRemoteTimeout);
  if (Handled) OnRemoteTimeout(this, StayConnected);
}

// Same scheme as DoRemoteTimeout: without a handler both decisions stay as the caller set them.
void TVXLSession::DoRemoteReconnect(bool& Handled, bool& Continue, bool& StopAsking) {
  Handled = static_cast<bool>(OnRemoteReconnect);
  if (Handled) OnRemoteReconnect(this, Continue, StopAsking);
}

void TVXLSession::DoRemoteSendProgress(int32_t NumBytes, int32_t PercentDone) {
  if (OnRemoteSendProgress) OnRemoteSendProgress(this, NumBytes, PercentDone);
}

void TVXLSession::DoRemoteReceiveProgress(int32_t NumBytes, int32_t PercentDone) {
  if (OnRemoteReceiveProgress) OnRemoteReceiveProgress(this, NumBytes, PercentDone);
}

// Trace_ is filled even when no handler is assigned, so Trace() still shows the latest entry. The
// handler gets a reference to this member, which the next entry overwrites.
void TVXLSession::DoRemoteTrace(const TVXLRemoteTraceEntry& Entry) {
  Trace_.TraceDateTime = TimeStampToDateTime(Entry.TimeStamp);
  Trace_.ElapsedTime = Entry.ElapsedTime;
  Trace_.Compression = Entry.Compression;
  Trace_.RequestCode = Entry.RequestCode;
  Trace_.RequestName = Entry.RequestName;
  Trace_.ReplyCode = Entry.ReplyCode;
  Trace_.MessageSize = Entry.MessageSize;
  if (OnRemoteTrace) OnRemoteTrace(this, Trace_);
}

void TVXLSession::Loaded() {
  TVXLComponent::Loaded();
  // The owner's components get the session name before the connection is made, so handlers that
  // run during connecting already find them attached to this session.
  if (AutoSessionName_) UpdateOwnerComponents();
  const bool Value = StreamedConnected_;
  // Cleared before connecting, so a failed attempt leaves no stale request behind.
  StreamedConnected_ = false;
  if (Value) SetConnected(true);
}

// ---------------------------------------------------------------- names

void TVXLSession::SetSessionName(const std::string& Value) {
  if (Value == SessionName_) return;
  // An auto-named session can be renamed only through MakeAutoSessionName, which raises
  // InternalNaming_ for the length of the call.
  if (AutoSessionName_ && !InternalNaming_) DatabaseError("Cannot perform this operation on the open auto-session");
  CheckInactive();
  // An empty name skips the duplicate test and is accepted here; DoConnect is where it is refused.
  if (!Value.empty()) {
    TVXLSession* Other = RequireInstance().FindSession(Value);
    if (Other && Other != this) DatabaseError("Session name '" + Value + "' already exists");
  }
  SessionName_ = Value;
}

// Turning the flag on takes a session number and derives the name from it, and a failure hands the
// number back. Turning it off returns the number but leaves SessionName_ as it is, and is allowed
// while connected.
void TVXLSession::SetAutoSessionName(bool Value) {
  if (Value == AutoSessionName_) return;
  if (Value) {
    CheckInactive();
    CheckAutoSession(Owner(), true);
    SessionNumber_ = RequireInstance().NewSessionNumber();
    AutoSessionName_ = true;
    try {
      MakeAutoSessionName();
    } catch (...) {
      // The name is taken: the session stays as it was.
      RequireInstance().FreeSessionNumber(SessionNumber_);
      SessionNumber_ = -1;
      AutoSessionName_ = false;
      throw;
    }
  } else {
    RequireInstance().FreeSessionNumber(SessionNumber_);
    SessionNumber_ = -1;
    AutoSessionName_ = false;
  }
}

void TVXLSession::MakeAutoSessionName() {
  InternalNaming_ = true;
  try {
    // A component named "Session1" with session number 0 becomes "Session1_1". InternalNaming_ is
    // reset on both the normal and the error path; left set, it would let outside callers rename
    // an auto-named session.
    SetSessionName(FormatVXLMessage("%s_%s", {Name(), std::to_string(SessionNumber_ + 1)}));
  } catch (...) {
    InternalNaming_ = false;
    throw;
  }
  InternalNaming_ = false;
  UpdateOwnerComponents();
}

// Keeps an auto-named session alone among its owner's direct components. Turning the flag on
// (Turning true) fails if any other session is there, connected or not; creating a session fails
// only if an auto-named one is there. Without an owner there are no siblings to check.
void TVXLSession::CheckAutoSession(TVXLComponent* Owner, bool Turning) {
  if (!Owner) return;
  for (int32_t I = 0; I < Owner->ComponentCount(); ++I) {
    auto* Other = dynamic_cast<TVXLSession*>(Owner->Component(I));
    if (!Other || Other == this) continue;
    if (Turning) DatabaseError("The open auto-session can be the only open session");
    if (Other->AutoSessionName_) DatabaseError("This auto-session already exists");
  }
}

void TVXLSession::SetName(const std::string& Value) {
  TVXLComponent::SetName(Value);
  if (AutoSessionName_) MakeAutoSessionName();
}

// Covers the owner's datasets as well as its databases. Components whose name already matches are
// left alone, because a change of SessionName has side effects, such as unpreparing a query.
void TVXLSession::UpdateOwnerComponents() {
  TVXLComponent* O = Owner();
  if (!O) return;
  for (int32_t I = 0; I < O->ComponentCount(); ++I) {
    if (auto* D = dynamic_cast<TVXLDatabase*>(O->Component(I)); D && !SameText(D->SessionName(), SessionName_))
      D->SetSessionName(SessionName_);
    else if (auto* S = dynamic_cast<TVXLDBDataSet*>(O->Component(I)); S && !SameText(S->SessionName(), SessionName_))
      S->SetSessionName(SessionName_);
  }
}

void TVXLSession::SetSessionDescription(const std::string& Value) { SetInactive(SessionDescription_, Value); }

// ---------------------------------------------------------------- settings

void TVXLSession::SetKeepTablesOpen(bool Value) { SetInactive(KeepTablesOpen_, Value); }
void TVXLSession::SetForceBufferFlush(bool Value) { SetInactive(ForceBufferFlush_, Value); }
void TVXLSession::SetRecordLockProtocol(TVXLRecordLockProtocol Value) { SetInactive(RecordLockProtocol_, Value); }
// Limited before the comparison: -5 becomes 0, and when 0 is already stored the call does nothing,
// even on an open session.
void TVXLSession::SetRecordLockRetryCount(int32_t Value) { SetInactive(RecordLockRetryCount_, std::max(Value, 0)); }
void TVXLSession::SetRecordLockWaitTime(int32_t Value) { SetInactive(RecordLockWaitTime_, std::max(Value, 0)); }
void TVXLSession::SetRecordChangeDetection(bool Value) { SetInactive(RecordChangeDetection_, Value); }
void TVXLSession::SetLoginUser(const std::string& Value) { SetInactive(LoginUser_, Value); }
void TVXLSession::SetLoginPassword(const std::string& Value) { SetInactive(LoginPassword_, Value); }
void TVXLSession::SetProgressTimeInterval(int32_t Value) { SetInactive(ProgressTimeInterval_, std::max(Value, 100)); }
void TVXLSession::SetSessionType(TVXLSessionType Value) { SetInactive(SessionType_, Value); }

// Current must be the present value of the same setting that Store writes. With CaseSensitive
// false, a value that differs only in case counts as equal and is not stored, so "Data" does not
// replace "DATA".
void TVXLSession::SetLocalText(const std::string& Current, const std::string& Value, bool CaseSensitive,
                               void (TVXLEngineManagerSettings::*Store)(const std::string&)) {
  if (CaseSensitive ? Current == Value : SameText(Current, Value)) return;
  CheckInactive();
  ((*Local_).*Store)(Value);
}

// Builds a setter by pasting Prop into the names: ConfigPath gives SetLocalConfigPath, which reads
// GetConfigPath and stores through SetConfigPath. A new text setting needs a line here, a
// declaration in the class and a copy line in SetUpManager.
#define VXL_LOCAL_TEXT(Prop, CaseSensitive)                                          \
  void TVXLSession::SetLocal##Prop(const std::string& Value) {                       \
    SetLocalText(Local_->Get##Prop(), Value, CaseSensitive, &TVXLEngineManagerSettings::Set##Prop); \
  }
VXL_LOCAL_TEXT(Signature, true)
VXL_LOCAL_TEXT(EncryptionPassword, true)
VXL_LOCAL_TEXT(ConfigPath, false)
VXL_LOCAL_TEXT(ConfigName, false)
VXL_LOCAL_TEXT(ConfigExtension, false)
VXL_LOCAL_TEXT(LockExtension, false)
VXL_LOCAL_TEXT(LogExtension, false)
VXL_LOCAL_TEXT(CatalogName, false)
VXL_LOCAL_TEXT(CatalogExtension, false)
VXL_LOCAL_TEXT(BackupExtension, false)
VXL_LOCAL_TEXT(UpdateExtension, false)
VXL_LOCAL_TEXT(TableExtension, false)
VXL_LOCAL_TEXT(TableIndexExtension, false)
VXL_LOCAL_TEXT(TableBlobExtension, false)
VXL_LOCAL_TEXT(TablePublishExtension, false)
VXL_LOCAL_TEXT(TempTablesPath, false)
#undef VXL_LOCAL_TEXT

void TVXLSession::SetLocalLargeFileSupport(bool Value) {
  if (Local_->GetLargeFileSupport() == Value) return;
  CheckInactive();
  Local_->SetLargeFileSupport(Value);
}

void TVXLSession::SetLocalMaxLogFileSize(int32_t Value) {
  // Raised to the minimum first, so a too small value equals a stored minimum and changes nothing.
  Value = std::max(Value, TVXLEngineManagerSettings::MinLogFileSize);
  if (Local_->GetMaxLogFileSize() == Value) return;
  CheckInactive();
  Local_->SetMaxLogFileSize(Value);
}

void TVXLSession::SetLocalLogCategories(uint32_t Value) {
  // Bits outside the known categories are dropped before the comparison, so they neither count as
  // a change nor get stored.
  Value &= AllLogCategories;
  if (Local_->GetLogCategories() == Value) return;
  CheckInactive();
  Local_->SetLogCategories(Value);
}

// Unlike the settings guarded by SetInactive, this one may change while connected. Remote_ exists
// only in a remote session that is connected or connecting; otherwise the value is just stored and
// SetUpManager passes it on at the next connect. A value of 12 is stored as 9. The trace, timeout
// and ping setters follow the same pattern.
void TVXLSession::SetRemoteCompression(int32_t Value) {
  Value = std::clamp(Value, 0, 9);
  if (Value == RemoteCompression_) return;
  RemoteCompression_ = Value;
  if (Remote_) Remote_->SetRemoteCompression(Value);
}

void TVXLSession::SetRemoteSignature(const std::string& Value) { SetInactive(RemoteSignature_, Value); }
void TVXLSession::SetRemoteEncryption(bool Value) { SetInactive(RemoteEncryption_, Value); }
void TVXLSession::SetRemoteEncryptionPassword(const std::string& Value) { SetInactive(RemoteEncryptionPassword_, Value); }
void TVXLSession::SetRemoteHost(const std::string& Value) { SetInactive(RemoteHost_, Value); }
void TVXLSession::SetRemoteAddress(const std::string& Value) { SetInactive(RemoteAddress_, Value); }
void TVXLSession::SetRemotePort(int32_t Value) { SetInactive(RemotePort_, Value); }
void TVXLSession::SetRemoteService(const std::string& Value) { SetInactive(RemoteService_, Value); }

void TVXLSession::SetRemoteTrace(bool Value) {
  if (Value == RemoteTrace_) return;
  RemoteTrace_ = Value;
  if (Remote_) Remote_->SetRemoteTrace(Value);
}

void TVXLSession::SetRemoteTimeout(int32_t Value) {
  // A request for 10 seconds is stored as 60, and repeating it then changes nothing.
  Value = std::max(Value, 60);
  if (Value == RemoteTimeout_) return;
  RemoteTimeout_ = Value;
  if (Remote_) Remote_->SetRemoteTimeout(Value);
}

void TVXLSession::SetRemotePing(bool Value) {
  if (Value == RemotePing_) return;
  RemotePing_ = Value;
  if (Remote_) Remote_->SetRemotePing(Value);
}

void TVXLSession::SetRemotePingInterval(int32_t Value) {
  Value = std::max(Value, 30);
  if (Value == RemotePingInterval_) return;
  RemotePingInterval_ = Value;
  if (Remote_) Remote_->SetRemotePingInterval(Value);
}

// ---------------------------------------------------------------- databases

TVXLDatabase* TVXLSession::FindDatabase(const std::string& DatabaseName) const {
  for (TVXLDatabase* D : Databases_)
    if (SameText(D->DatabaseName(), DatabaseName)) return D;
  return nullptr;
}

void TVXLSession::AddDatabase(TVXLDatabase* Database) {
  // The same pointer is listed once at most, so RemoveDatabase needs to erase only one entry.
  if (std::find(Databases_.begin(), Databases_.end(), Database) != Databases_.end()) return;
  // Grows the list in steps of DatabaseCapacityStep instead of leaving it to the vector: an empty
  // list reserves (0 / 8 + 1) * 8 = 8 places, a full list of 8 reserves 16.
  if (Databases_.size() == Databases_.capacity())
    Databases_.reserve((Databases_.size() / DatabaseCapacityStep + 1) * DatabaseCapacityStep);
  Databases_.push_back(Database);
}

void TVXLSession::RemoveDatabase(TVXLDatabase* Database) {
  auto It = std::find(Databases_.begin(), Databases_.end(), Database);
  if (It != Databases_.end()) Databases_.erase(It);
}

// The given name serves a newly made database both as its DatabaseName and as the database it
// opens. Such a database takes KeepConnection from the session, whose default is true, so it
// normally stays open until the session disconnects.
TVXLDatabase* TVXLSession::OpenDatabase(const std::string& DatabaseName) {
  SetConnected(true);
  TVXLDatabase* D = FindDatabase(DatabaseName);
  bool Made = false;
  if (!D) {
    D = new TVXLDatabase(this);
    Made = true;
    try {
      D->SetTemporary(true);
      D->SetDatabaseName(DatabaseName);
      D->SetDatabase(DatabaseName);
      D->SetKeepConnection(KeepConnections_);
    } catch (...) {
      delete D;
      throw;
    }
  }
  try {
    D->Open();
  } catch (...) {
    // Only a database made by this call is deleted; one that was found belongs to somebody else or
    // to earlier callers.
    if (Made) delete D;
    throw;
  }
  // Counted only after a successful open, so a caller that got an error must not call
  // CloseDatabase.
  D->UseCount_++;
  return D;
}

void TVXLSession::CloseDatabase(TVXLDatabase* Database) {
  if (!Database) return;
  // Stops at 0, so a surplus call cannot make the count negative; it still goes on to the closing
  // test below.
  if (Database->UseCount_ > 0) --Database->UseCount_;
  if (Database->UseCount_ == 0 && !Database->KeepConnection()) {
    // A temporary database already being destroyed is left alone, since its destructor may lead
    // back here and a second delete would free it twice.
    if (!Database->Temporary())
      Database->Close();
    else if (!Database->Destroying())
      delete Database;
  }
}

}  // namespace vxl
