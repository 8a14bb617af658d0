#include "remote/vxlserverthread.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "foundation/vxldatetime.h"
#include "foundation/vxlenv.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlstring.h"
#include "model/vxlconfigobject.h"
#include "model/vxldbmgr.h"
#include "model/vxlobjmgr.h"
#include "model/vxlprocmgr.h"
#include "model/vxlscriptmgr.h"
#include "model/vxlstmtmgr.h"
#include "model/vxlstoremgr.h"
#include "model/vxluser.h"
#include "sql/vxldatatype.h"
#include "sql/vxlparam.h"
#include "remote/vxlservercursor.h"
#include "remote/vxlserverengine.h"
#include "remote/vxlserverstore.h"
#include "local/management/vxllocalstoremgr.h"

namespace vxl {

namespace {

constexpr int32_t MaxFailedLogins = 3;
constexpr int32_t FailedLoginPauseMs = 1000;
constexpr int32_t FailedLoginPauseStepMs = 50;
// How long a connection refused at the cap waits for its first frame.
constexpr int64_t RefusalWaitMs = 5000;
constexpr const char* InvalidRequestText = "An invalid or unknown request was sent to the server";

}  // namespace

// ---------------------------------------------------- TVXLServerCommsManager

TVXLServerCommsManager::TVXLServerCommsManager(TVXLEnvironment* Environment, TVXLServerThread& Thread,
                                               TVXLCompressionManager& CompressionManager,
                                               const TVXLEngineManagerSettings& Settings)
    : TVXLCommsManager(Environment, Settings, CompressionManager, wsServer), Thread_(Thread) {}

bool TVXLServerCommsManager::DoTimeout(bool& StayConnected) {
  // A silent client ends the wait for its next frame.
  (void)Thread_;
  StayConnected = false;
  return true;
}

void TVXLServerCommsManager::DoError(const std::string& Msg) {
  RaiseVXLError(1102, "The client connection has been lost ('%s')", {Msg});
}

int64_t TVXLServerCommsManager::WaitBudgetMs() { return Thread_.LoginTimeLeftMs(); }

int32_t TVXLServerCommsManager::ExpandedBound(int32_t Code) {
  const bool Bulk = (Code >= rcRefreshCursor && Code <= rcSaveToStream) || Code == rcPrepareStatement ||
                    Code == rcExecuteStatement || Code == rcPrepareProcedure || Code == rcExecuteProcedure ||
                    Code == rcPrepareScript || Code == rcExecuteScript || Code == rcDebugScript ||
                    Code == rcWriteFileToStore || Code == rcStartTransaction;
  return Bulk ? FrameBound() : std::min(FrameBound(), VXLMaxLoginFrameSize);
}

namespace {

int32_t HeadInt32(const uint8_t* Head) {
  TVXLMemoryStream S;
  S.WriteRaw(Head, 4);
  S.SetPosition(0);
  return S.ReadInt32();
}

// The most the stream form of Params can take with any values they may
// hold, -1 when a parameter is missing. Values of no bound of their own
// (large objects, texts and bytes of no declared size, values of a type
// the client decides) count with their fixed parts here and set Unsized:
// what they bring is bounded once for the whole request.
int64_t ParamsBound(TVXLParamValues& Params, bool& Unsized) {
  // A value's fixed part: its NULL flag, the largest scalar form and the
  // length of a value of any size.
  constexpr int64_t ScalarBound = 1 + 32 + 4;
  // Type, name length, the five attributes.
  constexpr int64_t InfoBound = 4 + 4 + 5 * 4;
  int64_t Bound = 4;
  Unsized = false;
  for (int32_t I = 0; I < Params.GetCount(); ++I) {
    TVXLParamValue* Param = Params.GetParam(I);
    if (!Param) return -1;
    Bound += InfoBound + static_cast<int64_t>(Param->GetName().size()) + ScalarBound;
    const int64_t Declared = Param->GetDeclaredSize();
    switch (Param->GetDataType()) {
      case DataTypeCharacter:
        // Characters of up to four bytes each.
        if (Declared <= 0)
          Unsized = true;
        else
          Bound += 4 * Declared;
        break;
      case DataTypeBytes:
        if (Declared <= 0)
          Unsized = true;
        else
          Bound += Declared;
        break;
      case DataTypeLargeObject:
      case DataTypeUnknown:
        Unsized = true;
        break;
      default:
        break;
    }
  }
  return Bound;
}

}  // namespace

int32_t TVXLServerCommsManager::ExpandedHeadSize(int32_t Code) {
  if (Code == rcPrepareStatement || Code == rcPrepareProcedure || Code == rcPrepareScript) return 8;
  if (Code == rcWriteFileToStore || Code == rcStartTransaction || Code == rcLoadFromStream || Code == rcCreateFilter)
    return 8;
  if (Code >= rcRefreshCursor && Code <= rcSaveToStream) return 4;
  if (Code == rcExecuteStatement || Code == rcExecuteProcedure || Code == rcExecuteScript || Code == rcDebugScript)
    return 4;
  return 0;
}

int64_t TVXLServerCommsManager::ObjectBound() const {
  return std::max(0, Thread_.EngineManager().ServerMaxExpandedObjectSize);
}

int64_t TVXLServerCommsManager::UnderSessionLock(const std::function<int64_t(TVXLServerSessionManager&)>& Look) {
  auto Session = Thread_.Link_ ? Thread_.Link_->Session() : nullptr;
  if (!Session || !Session->SessionLock().TryEnter()) return -1;
  std::lock_guard<TVXLCriticalSection> L(Session->SessionLock(), std::adopt_lock);
  return Look(*Session);
}

int64_t TVXLServerCommsManager::ExpandedBodyBound(int32_t Code, const uint8_t* Head, int32_t Count) {
  if (Count < 4) return -1;
  if (Code == rcPrepareStatement || Code == rcPrepareProcedure || Code == rcPrepareScript) {
    if (Count < 8) return -1;
    // The handle, the text's length and the text.
    const int64_t Told = HeadInt32(Head + 4);
    return 8 + std::clamp<int64_t>(Told, 0, VXLMaxRequestTextSize);
  }
  if (Code == rcWriteFileToStore) return StoreWriteBound(Head, Count);
  if (Code == rcStartTransaction) {
    if (Count < 8) return -1;
    // The database's handle and the names of the tables: as many as the
    // body tells, each a name of at most MaxObjectNameLength bytes that a
    // schema's name may lead, with its length; no more than the longest
    // text of a request in all.
    constexpr int64_t NameBound = 4 + 2 * static_cast<int64_t>(MaxObjectNameLength) + 1;
    const int32_t Told = HeadInt32(Head + 4);
    if (Told < 0) return VXLMaxLoginFrameSize;
    return 8 + std::min<int64_t>(Told * NameBound, VXLMaxRequestTextSize);
  }
  if (Code >= rcRefreshCursor && Code <= rcSaveToStream) return CursorRequestBound(Code, Head, Count);
  // The handle, the flags and the parameters of the object it names.
  const int32_t Handle = HeadInt32(Head);
  return UnderSessionLock([&](TVXLServerSessionManager& Session) -> int64_t {
    TVXLParamValues* Params = nullptr;
    TVXLHandleTable& Handles = Thread_.EngineManager().Handles();
    if (Code == rcExecuteStatement) {
      if (auto* Statement = Handles.FindAs<TVXLStatementManager>(Handle, hkStatement, &Session))
        Params = &Statement->Params();
    } else if (Code == rcExecuteProcedure) {
      if (auto* Procedure = Handles.FindAs<TVXLProcedureManager>(Handle, hkProcedure, &Session))
        Params = &Procedure->Params();
    } else if (auto* Script = Handles.FindAs<TVXLScriptManager>(Handle, hkScript, &Session)) {
      Params = &Script->Params();
    }
    // An unknown handle is answered with 1103 whatever follows it.
    if (!Params) return VXLMaxLoginFrameSize;
    bool Unsized = false;
    const int64_t Need = ParamsBound(*Params, Unsized);
    if (Need < 0) return -1;
    // At most seven flags and a reserved field lead the parameters.
    return 4 + 16 + Need + (Unsized ? ObjectBound() : 0);
  });
}

int64_t TVXLServerCommsManager::StoreWriteBound(const uint8_t* Head, int32_t Count) {
  if (Count < 8) return -1;
  // The store's handle, the count of bytes and the bytes. An unknown
  // handle is answered with 1103, and a store with no write open takes no
  // byte, whatever follows; so is a negative count.
  const int32_t Handle = HeadInt32(Head);
  const int32_t Told = HeadInt32(Head + 4);
  if (Told < 0) return VXLMaxLoginFrameSize;
  return UnderSessionLock([&](TVXLServerSessionManager& Session) -> int64_t {
    auto* Store = Thread_.EngineManager().Handles().FindAs<TVXLStoreManager>(Handle, hkStore, &Session);
    if (!Store) return VXLMaxLoginFrameSize;
    const auto* Local = dynamic_cast<const TVXLLocalStoreManager*>(Store);
    if (Local && !Local->IsWritingFile()) return VXLMaxLoginFrameSize;
    return 8 + std::min<int64_t>(Told, ObjectBound());
  });
}

int64_t TVXLServerCommsManager::CursorRequestBound(int32_t Code, const uint8_t* Head, int32_t Count) {
  return UnderSessionLock([&](TVXLServerSessionManager& Session) -> int64_t {
    TVXLServerCursor* Record = Session.ServerCursors().Find(HeadInt32(Head));
    // An unknown handle is answered with 1103 whatever follows it.
    if (!Record) return VXLMaxLoginFrameSize;
    TVXLIndexedLocalCursor& C = Record->Cursor();
    const int64_t Values = std::max(C.Columns().Count(), C.CursorColumns().Count());
    const int64_t RowSize = C.Columns().RowSize();
    // The most one set of the cursor's values can take, as a row (header,
    // row bytes, a flag a value, an empty BLOB section) or as key or locate
    // values in stream form (a value's flag and length, its text at up to
    // four bytes a stored byte); and the names of its columns, which a
    // locate lists.
    const int64_t ValueSet = TVXLCursorRow::GetHeaderSize() + 5 * RowSize + 16 * Values + 16;
    const int64_t Names = Values * (4 + 4 * (2 * static_cast<int64_t>(MaxObjectNameLength) + 1) + 16);
    // Fetch counts, flags and the like.
    constexpr int64_t Fixed = 64;
    // At most three sets of values (a range's two keys and a position), the
    // column names of a locate: never less than a login frame may carry.
    const int64_t Values3 = std::max<int64_t>(VXLMaxLoginFrameSize, 4 + 3 * ValueSet + Names + Fixed);
    switch (Code) {
      case rcLoadFromStream: {
        if (Count < 8) return -1;
        // The bytes of the stream as the body tells their count, bounded
        // as a large object, then a position.
        const int32_t Told = HeadInt32(Head + 4);
        if (Told < 0) return VXLMaxLoginFrameSize;
        return 8 + std::min<int64_t>(Told, ObjectBound()) + ValueSet + Fixed;
      }
      case rcCreateFilter:
        if (Count < 8) return -1;
        // The filter's text and three flags.
        return 8 + std::clamp<int64_t>(HeadInt32(Head + 4), 0, VXLMaxRequestTextSize) + Fixed;
      case rcLockRow:
      case rcUnlockRow:
      case rcCancelRow:
      case rcGetCurrentRow:
      case rcDeleteRow:
      case rcInsertRow:
      case rcUpdateRow:
      case rcLocateRow:
        // A row's BLOB section brings the data of the BLOB values it
        // changed: bounded as large objects.
        if (Record->HasBlobColumns()) return Values3 + ObjectBound();
        return Values3;
      default:
        return Values3;
    }
  });
}

// ---------------------------------------------------------- TVXLServerThread

TVXLServerThread::TVXLServerThread(TVXLServerEngineManager& EngineManager, TVXLServerClientSocketWrapper* ClientSocket)
    : TVXLServerClientThread(true, ClientSocket),
      EngineManager_(EngineManager),
      CompressionManager_(std::make_unique<TVXLCompressionManager>()) {
  CommsManager_ = std::make_unique<TVXLServerCommsManager>(&EngineManager.Environment(), *this, *CompressionManager_,
                                                           EngineManager.Settings());
  CommsManager_->Timeout = EngineManager.ServerSessionTimeout;
  CommsManager_->AdoptCompression = true;
}

TVXLServerThread::~TVXLServerThread() { TerminateAndWait(); }

void TVXLServerThread::CloseConnection() {
  if (Link_) Link_->Close();
}

void TVXLServerThread::ClientExecute() {
  TVXLServerClientSocketWrapper* Socket = ClientSocket();
  if (Terminated() || Socket == nullptr || !Socket->Open()) return;
  try {
    BeginConnection();
    if (!Counted_) RefuseConnection();
    while (!Terminated() && Socket->Open() && CommsManager_->HasSocket()) {
      try {
        if (ReceiveRequest())
          ProcessRequest();
        else
          Socket->Close();
      } catch (...) {
        Socket->Close();
      }
    }
  } catch (...) {
  }
  try {
    EndConnection();
  } catch (...) {
  }
}

void TVXLServerThread::BeginConnection() {
  TVXLServerClientSocketWrapper* Socket = ClientSocket();
  Link_ = std::make_shared<TVXLServerLink>(Socket);
  CommsManager_->Handshake = true;
  CommsManager_->SetSocket(Socket);
  CommsManager_->LoggedIn = false;
  CommsManager_->Encrypted = false;
  CommsManager_->MaxFrameSize = EngineManager_.ServerMaxFrameSize;
  CommsManager_->Timeout = std::max(1, std::min(EngineManager_.ServerLoginTimeout, EngineManager_.ServerSessionTimeout));
  CloseAfterReply_ = false;
  DropReply_ = false;
  LoggedIn_ = false;
  FailedLogins_ = 0;
  ConnectionStart_ = LoginTicks();
  PeerAddress = Socket->GetRemoteAddress();
  ClientVersion = 0;
  ClientBuild = 0;
  ClientEdition.clear();
  ClientIdent.clear();
  SessionName.clear();
  SessionDescription.clear();
  ClientThreadID = 0;
  Encrypted = false;
  FetchCount = 0;
  HasLoginNonce_ = false;
  LoginQuestions_ = 0;
  LoginMarked_ = false;
  {
    std::lock_guard<std::mutex> L(DebugLock_);
    DebugScript_ = nullptr;
    ConnectionThread_ = std::this_thread::get_id();
  }
  Counted_ = EngineManager_.BeginConnection();
  LoginAllowanceMs_ = int64_t{std::max(1, EngineManager_.ServerLoginTimeout)} * 1000;
  // Beyond the cap a connection only waits briefly for its first frame.
  if (!Counted_) LoginAllowanceMs_ = std::min<int64_t>(LoginAllowanceMs_, RefusalWaitMs);
}

void TVXLServerThread::RefuseConnection() {
  // The client is told why, in answer to its first frame (a reply sent
  // before the request is read could be lost as the connection closes);
  // the connection takes no slot and no session.
  try {
    bool StayConnected = true;
    CommsManager_->Receive(StayConnected);
    if (StayConnected) {
      ReplyRefusal(VXLErrorTooManyConnections,
                   FormatVXLMessage("The server cannot accept more than %s connections",
                                    {std::to_string(EngineManager_.ServerMaxConnections)}));
      CommsManager_->PrepareSend();
      CommsManager_->Send();
    }
  } catch (...) {
  }
  ClientSocket()->Close();
}

void TVXLServerThread::EndConnection() {
  CommsManager_->Handshake = false;
  CloseAfterReply_ = false;
  if (auto Session = Link_ ? Link_->Session() : nullptr) EngineManager_.DetachSession(Session->SessionID(), Link_.get());
  if (Link_) Link_->Release();
  CommsManager_->ClearSocket();
  CommsManager_->ReceiveStream().Reset();
  CommsManager_->SendStream().Reset();
  if (Counted_) EngineManager_.EndConnection();
  Counted_ = false;
  Link_.reset();
}

uint32_t TVXLServerThread::LoginTicks() const {
  return EngineManager_.LoginClock ? EngineManager_.LoginClock() : TVXLEnvironment::GetTickCount();
}

int64_t TVXLServerThread::LoginTimeLeftMs() const {
  if (LoggedIn_) return -1;
  const int64_t Allowed = LoginAllowanceMs_;
  const int64_t Spent = TVXLEnvironment::TickDifference(ConnectionStart_, LoginTicks());
  return std::max<int64_t>(0, Allowed - Spent);
}

bool TVXLServerThread::ReceiveRequest() {
  // A connection without a logged-in session has a deadline of its own,
  // which also bounds every wait inside a frame (WaitBudgetMs): a client
  // that sends a byte now and then does not keep its slot.
  if (LoginTimeLeftMs() == 0) return false;
  bool StayConnected = true;
  CommsManager_->Receive(StayConnected);
  return StayConnected;
}

void TVXLServerThread::SendReply(int32_t Code) {
  TVXLServerClientSocketWrapper* Socket = ClientSocket();
  if (Terminated() || Socket == nullptr || !Socket->Open() || Code == rcPingServer || Code == rcLogoutFromSession) return;
  if (DropReply_) {
    DropReply_ = false;
    CloseConnection();
    return;
  }
  CommsManager_->PrepareSend();
  CommsManager_->Send();
  if (CloseAfterReply_) CloseConnection();
}

void TVXLServerThread::ProcessRequest() {
  try {
    CommsManager_->ProcessReceived();
  } catch (const EVXLException& E) {
    // A body that cannot be expanded (corrupt, or beyond what its kind may
    // carry) is refused; the connection goes on.
    ReplyError(E);
    const bool Handshake = CommsManager_->Handshake;
    SendReply(-1);
    CommsManager_->Handshake = Handshake;
    CommsManager_->ReceiveStream().Reset();
    return;
  }
  const int32_t Code = CommsManager_->CurrentStream().Code;
  int32_t Drop = Code;
  DropReply_ = Code != 0 && EngineManager_.DropNextReplyOf.compare_exchange_strong(Drop, 0);
  DispatchRequest(Code, false);
  SendReply(Code);
  CommsManager_->Handshake = false;
  CommsManager_->ReceiveStream().Reset();
}

void TVXLServerThread::DispatchRequest(int32_t Code, bool AlreadyLocked) {
  // While a callback waits, its request still works on the session: the
  // session cannot log in again or go away under it. A client that logs
  // out then loses the connection instead.
  if (AlreadyLocked && (Code == rcLogoutFromSession || Code == rcLoginToSession)) {
    if (Code == rcLogoutFromSession)
      CloseConnection();
    else
      ReplyInvalidRequest();
    return;
  }
  switch (Code) {
    case rcPingServer:
      return;
    case rcReconnectSession:
      if (!HandleReconnect()) CloseAfterReply_ = true;
      return;
    case rcConnectSession:
      if (!HandleConnect()) CloseAfterReply_ = true;
      return;
    case rcLogoutFromSession:
      if (auto Session = Link_->Session()) EngineManager_.RemoveServerSession(Session->SessionID());
      return;
    default:
      break;
  }
  auto Session = Link_->Session();
  if (!Session) {
    ReplyInvalidRequest();
    return;
  }
  if (AlreadyLocked) {
    DispatchSessionRequest(Code, *Session);
    return;
  }
  std::lock_guard<TVXLCriticalSection> L(Session->SessionLock());
  // The session may have been taken over while this request waited.
  if (!Session->IsAttachedTo(Link_.get())) {
    ReplyInvalidRequest();
    return;
  }
  DispatchSessionRequest(Code, *Session);
}

void TVXLServerThread::DispatchSessionRequest(int32_t Code, TVXLServerSessionManager& Session) {
  try {
    switch (Code) {
      case rcLoginToSession:
        HandleLogin(Session);
        return;
      case rcGetServerName:
        ReplySuccess();
        CommsManager_->CurrentStream().WriteString(EngineManager_.ServerName);
        return;
      case rcGetServerDescription:
        ReplySuccess();
        CommsManager_->CurrentStream().WriteString(EngineManager_.ServerDescription);
        return;
      case rcGetServerDateTime:
      case rcGetServerUTCDateTime:
        ReplySuccess();
        CommsManager_->CurrentStream().WriteFloat64(
            TimeStampToDateTime(CurrentTimeStamp(Code == rcGetServerUTCDateTime)));
        return;
      case rcOpenDatabase:
        HandleOpenDatabase(Session);
        return;
      case rcCloseDatabase:
        HandleCloseDatabase(Session);
        return;
      case rcOpenStore:
        HandleOpenStore(Session);
        return;
      case rcCloseStore:
        HandleCloseStore(Session);
        return;
      case rcStartTransaction:
      case rcCommitTransaction:
      case rcRollbackTransaction:
        HandleTransaction(Code, Session);
        return;
      case rcPrepareStatement:
      case rcPrepareProcedure:
      case rcPrepareScript:
        HandlePrepare(Code, Session);
        return;
      case rcFreeStatement:
      case rcFreeProcedure:
        HandleFree(Code, Session);
        return;
      case rcFreeScript:
      case rcExecuteScript:
      case rcDebugScript:
      case rcGetScriptCursor:
      case rcSetScriptBreakpoint:
      case rcScriptBreakpoint:
      case rcRemoveScriptBreakpoint:
      case rcPauseScript:
      case rcStepOverScript:
      case rcStepIntoScript:
      case rcResumeScript:
      case rcStopScript:
      case rcGetScriptVariableNames:
      case rcGetScriptVariableData:
        HandleScriptRequest(Code, Session);
        return;
      case rcOpenTable:
        HandleOpenTable(Session);
        return;
      case rcExecuteStatement:
      case rcExecuteProcedure:
        HandleExecute(Code, Session);
        return;
      case rcListStoreFiles:
      case rcBeginReadingFileFromStore:
      case rcReadFileFromStore:
      case rcCancelReadingFileFromStore:
      case rcEndReadingFileFromStore:
      case rcBeginWritingFileToStore:
      case rcWriteFileToStore:
      case rcCancelWritingFileToStore:
      case rcEndWritingFileToStore:
      case rcCopyFileInStore:
      case rcRenameFileInStore:
      case rcDeleteFileInStore:
        HandleStoreFile(Code, Session);
        return;
      default:
        if (Code >= rcRefreshCursor && Code <= rcSaveToStream) return HandleCursorRequest(Code, Session);
        ReplyInvalidRequest();
        return;
    }
  } catch (const EVXLAbortException& E) {
    ReplyError(E);
  } catch (const std::exception& E) {
    ReplyError(E);
  }
}

// ------------------------------------------------------------------ replies

void TVXLServerThread::ReplyInvalidRequest() {
  CommsManager_->BeginMessage(VXLErrorInvalidRequest);
  CommsManager_->CurrentStream().WriteString(InvalidRequestText);
}

void TVXLServerThread::ReplyError(const std::exception& E) {
  TVXLErrorReply Reply;
  if (const auto* V = dynamic_cast<const EVXLException*>(&E)) {
    Reply.Code = V->ErrorCode();
    Reply.Message = V->ErrorMessage();
    Reply.Line = V->ErrorLine();
    Reply.Column = V->ErrorColumn();
  } else {
    Reply.Message = E.what();
  }
  CommsManager_->BeginMessage(Reply.FrameCode());
  Reply.Write(CommsManager_->CurrentStream(), ClientVersion);
}

void TVXLServerThread::ReplyRefusal(int32_t Code, const std::string& Message) {
  CommsManager_->BeginMessage(Code);
  CommsManager_->CurrentStream().WriteString(Message);
}

// ------------------------------------------------------------ objects in use

TVXLServerThread::TInUse::TInUse(TVXLServerThread& Thread, std::initializer_list<const TVXLSignedObject*> Objects)
    : Thread_(Thread), Mark_(Thread.InUse_.size()) {
  Thread.InUse_.insert(Thread.InUse_.end(), Objects.begin(), Objects.end());
}

TVXLServerThread::TInUse::~TInUse() { Thread_.InUse_.resize(Mark_); }

bool TVXLServerThread::IsInUse(const TVXLSignedObject* Object) const {
  return Object && std::find(InUse_.begin(), InUse_.end(), Object) != InUse_.end();
}

void TVXLServerThread::CheckNotInUse(const TVXLSignedObject* Object, const char* Kind) const {
  if (IsInUse(Object))
    RaiseVXLError(VXLErrorObjectInUse, "The %s is in use by a request that waits for a callback answer", {Kind});
}

// ---------------------------------------------------------------- callbacks

bool TVXLServerThread::SendCallback() {
  CommsManager_->PrepareSend();
  CommsManager_->Send();
  ++CallbackDepth_;
  struct TDepth {
    int32_t& Depth;
    ~TDepth() { --Depth; }
  } Depth{CallbackDepth_};
  return WaitForCallbackResponse();
}

bool TVXLServerThread::WaitForCallbackResponse() {
  for (;;) {
    TVXLServerClientSocketWrapper* Socket = ClientSocket();
    if (Terminated() || Socket == nullptr || !Socket->Open()) return false;
    // A client that leaves the callback unanswered for ServerSessionTimeout
    // seconds loses its connection.
    if (!ReceiveRequest()) {
      CloseConnection();
      return false;
    }
    try {
      CommsManager_->ProcessReceived();
    } catch (const EVXLException& E) {
      // A frame that cannot be expanded is refused as outside a callback;
      // the callback still waits for its answer.
      ReplyError(E);
      SendReply(-1);
      continue;
    }
    const int32_t Code = CommsManager_->CurrentStream().Code;
    if (Code == rcLoginCallbackResponse || Code == rcGeneralCallbackResponse) return true;
    // A request the client sends while it handles the callback: served
    // under the lock the waiting request already holds.
    DispatchRequest(Code, true);
    SendReply(Code);
  }
}

void TVXLServerThread::LoginCallback(bool& Handled, std::string& UserName, std::string& Password, bool& Continue) {
  TVXLLoginCallback Message;
  Message.UserName = UserName;
  Message.Password = Password;
  Message.Continue = Continue;
  CommsManager_->BeginMessage(cbLogin);
  Message.Write(CommsManager_->CurrentStream(), false);
  Handled = false;
  const uint32_t Question = ++LoginQuestions_;
  if (!SendCallback()) return;
  TVXLWireReader Reader(CommsManager_->CurrentStream(), wsServer);
  Message.Read(Reader, true);
  // An answer counts only as the answer to this very question on this
  // connection: one captured elsewhere (or earlier) ends the login. A peer
  // that marked its login must prove its answers too; one that speaks the
  // plain form is still served.
  const bool Proven = Message.HasProof ? HasLoginNonce_ && SameSessionToken(Message.Proof,
                                                                            LoginCallbackProof(LoginNonce_, Question))
                                       : !LoginMarked_;
  if (!Proven) {
    Continue = false;
    return;
  }
  Handled = Message.Handled;
  UserName = Message.UserName;
  Password = Message.Password;
  Continue = Message.Continue;
}

void TVXLServerThread::ProgressCallback(int32_t PercentDone, bool& Continue) {
  // A debugged run's report that cannot be asked goes on.
  TCallbackAccess Access(*this);
  Continue = true;
  if (!Access.Allowed()) return;
  CommsManager_->BeginMessage(cbProgress);
  CommsManager_->CurrentStream().WriteInt32(PercentDone);
  Continue = false;
  if (!SendCallback()) return;
  Continue = CommsManager_->CurrentStream().ReadBoolean();
}

void TVXLServerThread::StatusCallback(const std::string& Msg) {
  TCallbackAccess Access(*this);
  if (!Access.Allowed()) return;
  CommsManager_->BeginMessage(cbStatusMessage);
  CommsManager_->CurrentStream().WriteString(Msg);
  SendCallback();
}

void TVXLServerThread::LogCallback(const std::string& Msg) {
  TCallbackAccess Access(*this);
  if (!Access.Allowed()) return;
  CommsManager_->BeginMessage(cbLogMessage);
  CommsManager_->CurrentStream().WriteString(Msg);
  SendCallback();
}

// ----------------------------------------------------------------- handlers

bool TVXLServerThread::HandleConnect() {
  try {
    // One session per connection.
    if (Link_->Session()) {
      ReplyInvalidRequest();
      return true;
    }
    TVXLConnectRequest Request;
    TVXLWireReader Reader(CommsManager_->CurrentStream(), wsServer);
    Request.Read(Reader);
    ClientVersion = Request.ClientVersion;
    ClientBuild = Request.Build;
    ClientEdition = Request.Edition;
    Encrypted = Request.Encrypted;
    ClientIdent = Request.ClientIdent;
    SessionName = Request.SessionName;
    SessionDescription = Request.SessionDescription;
    ClientThreadID = Request.ClientThreadID;
    CommsManager_->Encrypted = Encrypted;
    if (EngineManager_.ServerEncryptedOnly && !Encrypted) {
      ReplyRefusal(VXLErrorEncryptionRequired, "An encrypted connection is required");
      return false;
    }
    if (!EngineManager_.IsAddressAllowed(PeerAddress)) {
      ReplyRefusal(VXLErrorAddressBlocked, FormatVXLMessage("The IP address %s is blocked", {PeerAddress}));
      return false;
    }
    auto Session = EngineManager_.CreateSession(*this, Request);
    TVXLConnectReply Reply;
    Reply.ServerVersion = VXLProtocolVersion;
    Reply.ServerBuild = VXLProtocolBuild;
    Reply.ServerEdition = VXLProtocolEdition;
    Reply.ServerSessionID = Session->SessionID();
    Reply.HasNonce = true;
    Reply.Nonce = NewLoginNonce();
    Reply.MaxExpandedObjectSize = EngineManager_.ServerMaxExpandedObjectSize;
    ReplySuccess();
    Reply.Write(CommsManager_->CurrentStream());
    return true;
  } catch (const std::exception& E) {
    ReplyError(E);
    return false;
  }
}

bool TVXLServerThread::HandleReconnect() {
  try {
    if (Link_->Session()) {
      ReplyInvalidRequest();
      return true;
    }
    TVXLReconnectRequest Request;
    TVXLWireReader Reader(CommsManager_->CurrentStream(), wsServer);
    Request.Read(Reader);
    ClientVersion = Request.ClientVersion;
    ClientBuild = Request.Build;
    ClientEdition = Request.Edition;
    Encrypted = Request.Encrypted;
    ClientIdent = Request.ClientIdent;
    SessionName = Request.SessionName;
    ClientThreadID = Request.ClientThreadID;
    CommsManager_->Encrypted = Encrypted;
    if (EngineManager_.ServerEncryptedOnly && !Encrypted) {
      ReplyRefusal(VXLErrorEncryptionRequired, "An encrypted connection is required");
      return false;
    }
    if (!EngineManager_.IsAddressAllowed(PeerAddress)) {
      ReplyRefusal(VXLErrorAddressBlocked, FormatVXLMessage("The IP address %s is blocked", {PeerAddress}));
      return false;
    }
    auto Session = EngineManager_.AttachSession(*this, Request);
    if (!Session) {
      ReplyRefusal(VXLErrorSessionNotFound,
                   FormatVXLMessage("The session ID %s is no longer present on the server",
                                    {std::to_string(Request.ServerSessionID)}));
      return false;
    }
    SessionDescription = Session->SessionDescription();
    LoggedIn_ = true;
    CommsManager_->LoggedIn = true;
    CommsManager_->Timeout = EngineManager_.ServerSessionTimeout;
    // The token moved on at both ends; the reply carries only the new
    // connection's login nonce and the server's expansion bound.
    ReplySuccess();
    WriteSessionToken(CommsManager_->CurrentStream(), NewLoginNonce());
    WriteExpansionBound(CommsManager_->CurrentStream(), EngineManager_.ServerMaxExpandedObjectSize);
    return true;
  } catch (const std::exception& E) {
    ReplyError(E);
    return false;
  }
}

void TVXLServerThread::HandleLogin(TVXLServerSessionManager& Session) {
  TVXLLoginRequest Request;
  TVXLWireReader Reader(CommsManager_->CurrentStream(), wsServer);
  Request.Read(Reader);
  Session.OnLogin = [this](bool& Handled, std::string& U, std::string& P, bool& C) { LoginCallback(Handled, U, P, C); };
  LoginMarked_ = Request.HasNonce;
  try {
    // A marked login counts only with this connection's own nonce: a frame
    // captured elsewhere does not log in.
    if (Request.HasNonce && (!HasLoginNonce_ || !SameSessionToken(Request.Nonce, LoginNonce_)))
      Session.RaiseLoginFailed(LoginIncorrectReason);
    // A session already logged in stays as it is: only its own user's
    // credentials are answered as a success (with a new token).
    if (Session.IsLoggedIn())
      CheckCurrentCredentials(Session, Request.UserName, Request.Password);
    else
      Session.Login(Request.UserName, Request.Password);
  } catch (const EVXLException& E) {
    // Guessing is slow, and a connection gets three guesses.
    for (int32_t Waited = 0; Waited < FailedLoginPauseMs && !Terminated(); Waited += FailedLoginPauseStepMs) {
      if (EngineManager_.FailedLoginPauseStep)
        EngineManager_.FailedLoginPauseStep(FailedLoginPauseStepMs);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(FailedLoginPauseStepMs));
    }
    if (++FailedLogins_ >= MaxFailedLogins) CloseAfterReply_ = true;
    throw;
  }
  LoggedIn_ = true;
  CommsManager_->LoggedIn = true;
  CommsManager_->Timeout = EngineManager_.ServerSessionTimeout;
  // The token never travels in clear, even on a session whose frames do not.
  ReplySuccess();
  WriteSessionToken(CommsManager_->CurrentStream(),
                    SealSessionToken(Session.NewToken(), EngineManager_.Settings().GetPasswordDigest()));
}

void TVXLServerThread::CheckCurrentCredentials(TVXLServerSessionManager& Session, const std::string& UserName,
                                               const std::string& Password) {
  bool Matches = false;
  Session.ConfigManager().BeginRead();
  try {
    TVXLUser* User = Session.CurrentUser();
    Matches = User && !Password.empty() && SameText(User->Name(), UserName) && User->CheckPassword(Password);
  } catch (...) {
    Session.ConfigManager().EndRead();
    throw;
  }
  Session.ConfigManager().EndRead();
  if (!Matches) Session.RaiseLoginFailed(LoginIncorrectReason);
}

const TVXLSessionToken& TVXLServerThread::NewLoginNonce() {
  LoginNonce_ = NewSessionToken();
  HasLoginNonce_ = true;
  LoginQuestions_ = 0;
  return LoginNonce_;
}

TVXLDatabaseManager* TVXLServerThread::ReadDatabase(TVXLWireReader& Reader, TVXLServerSessionManager& Session) {
  auto* Database = EngineManager_.Handles().FindAs<TVXLDatabaseManager>(Reader.Int32(), hkDatabase, &Session);
  if (!Database) ReplyInvalidRequest();
  return Database;
}

void TVXLServerThread::HandleOpenDatabase(TVXLServerSessionManager& Session) {
  TVXLOpenRequest Request;
  TVXLWireReader Reader(CommsManager_->CurrentStream(), wsServer);
  Request.Read(Reader);
  TVXLDatabaseManager* Database = Session.OpenDatabase(Request.Name, static_cast<TVXLLockType>(Request.LockType));
  int32_t Handle = 0;
  try {
    Handle = EngineManager_.Handles().Add(Database, hkDatabase, &Session);
  } catch (...) {
    Session.CloseDatabase(Database);
    throw;
  }
  ReplySuccess();
  CommsManager_->CurrentStream().WriteInt32(Handle);
}

void TVXLServerThread::HandleCloseDatabase(TVXLServerSessionManager& Session) {
  TVXLWireReader Reader(CommsManager_->CurrentStream(), wsServer);
  const int32_t Handle = Reader.Int32();
  auto* Database = EngineManager_.Handles().FindAs<TVXLDatabaseManager>(Handle, hkDatabase, &Session);
  if (!Database) {
    ReplyInvalidRequest();
    return;
  }
  // The objects the database frees as it closes leave the table with it:
  // their handles must never reach freed memory.
  std::vector<const TVXLSignedObject*> Objects;
  auto Collect = [&Objects](TVXLDatabaseObjectsManager& List) {
    for (int32_t I = 0; I < List.Count(); ++I) Objects.push_back(List.Item(I));
  };
  Collect(Database->Scripts());
  Collect(Database->Procedures());
  Collect(Database->Statements());
  Collect(Database->Cursors());
  // Nor may a request that waits for a callback answer lose its objects,
  // the cursors handed out on the database's tables included.
  CheckNotInUse(Database, "database");
  for (const TVXLSignedObject* Object : Objects) CheckNotInUse(Object, "database");
  for (const TVXLSignedObject* Cursor : Session.ServerCursors().CursorsOf(*Database)) CheckNotInUse(Cursor, "database");
  // With the last handle that names it, the cursors handed out on the
  // database's tables go before it closes: a query's result is in none of
  // its lists and holds it open, so it would stay allocated, and the
  // database open, for the rest of the session.
  const bool LastHandle = EngineManager_.Handles().CountObject(Database) <= 1;
  if (LastHandle) {
    // A script under the debugger is freed only through its own request.
    std::lock_guard<std::mutex> L(DebugLock_);
    if (DebugScript_ && Database->Scripts().Contains(DebugScript_))
      RaiseVXLError(701, "Debugger error (%s)", {"The script is being debugged"});
  }
  EngineManager_.Handles().Remove(Handle);
  if (LastHandle) {
    // So do the scripts, procedures and statements prepared on it (in the
    // order the database frees them itself): each holds an open of the
    // database, which would otherwise never close.
    Session.ServerCursors().FreeOf(*Database);
    Database->Scripts().FreeAll();
    Database->Procedures().FreeAll();
    Database->Statements().FreeAll();
  }
  TVXLDatabaseManager* Closing = Database;
  try {
    Session.CloseDatabase(Closing);
  } catch (...) {
    ForgetFreedObjects(*Database, Objects);
    throw;
  }
  ForgetFreedObjects(*Database, Objects);
  ReplySuccess();
}

void TVXLServerThread::ForgetFreedObjects(TVXLDatabaseManager& Database,
                                          const std::vector<const TVXLSignedObject*>& Objects) {
  auto Holds = [](TVXLDatabaseObjectsManager& List, const TVXLSignedObject* Object) { return List.Contains(Object); };
  for (const TVXLSignedObject* Signed : Objects) {
    if (!Holds(Database.Scripts(), Signed) && !Holds(Database.Procedures(), Signed) &&
        !Holds(Database.Statements(), Signed) && !Holds(Database.Cursors(), Signed))
      EngineManager_.Handles().RemoveObject(Signed);
  }
}

void TVXLServerThread::HandleFree(int32_t Code, TVXLServerSessionManager& Session) {
  TVXLWireReader Reader(CommsManager_->CurrentStream(), wsServer);
  const int32_t Handle = Reader.Int32();
  const TVXLHandleKind Kind =
      Code == rcFreeStatement ? hkStatement : Code == rcFreeProcedure ? hkProcedure : hkScript;
  TVXLSignedObject* Object = EngineManager_.Handles().Find(Handle, Kind, &Session);
  if (!Object) return ReplyInvalidRequest();
  CheckNotInUse(Object, Kind == hkStatement ? "statement" : Kind == hkProcedure ? "procedure" : "script");
  EngineManager_.Handles().RemoveObject(Object);
  // Freed by its user: it leaves its database's list as it goes.
  delete Object;
  ReplySuccess();
}

void TVXLServerThread::HandleOpenStore(TVXLServerSessionManager& Session) {
  TVXLOpenRequest Request;
  TVXLWireReader Reader(CommsManager_->CurrentStream(), wsServer);
  Request.Read(Reader);
  TVXLStoreManager* Store = Session.OpenStore(Request.Name, static_cast<TVXLLockType>(Request.LockType), false);
  int32_t Handle = 0;
  try {
    Handle = EngineManager_.Handles().Add(Store, hkStore, &Session);
  } catch (...) {
    Session.CloseStore(Store);
    throw;
  }
  ReplySuccess();
  CommsManager_->CurrentStream().WriteInt32(Handle);
}

void TVXLServerThread::HandleCloseStore(TVXLServerSessionManager& Session) {
  TVXLWireReader Reader(CommsManager_->CurrentStream(), wsServer);
  const int32_t Handle = Reader.Int32();
  auto* Store = EngineManager_.Handles().FindAs<TVXLStoreManager>(Handle, hkStore, &Session);
  if (!Store) {
    ReplyInvalidRequest();
    return;
  }
  CheckNotInUse(Store, "store");
  EngineManager_.Handles().Remove(Handle);
  Session.CloseStore(Store);
  ReplySuccess();
}

void TVXLServerThread::HandleTransaction(int32_t Code, TVXLServerSessionManager& Session) {
  TVXLWireReader Reader(CommsManager_->CurrentStream(), wsServer);
  if (Code == rcStartTransaction) {
    TVXLStartTransactionRequest Request;
    Request.Read(Reader);
    auto* Database = EngineManager_.Handles().FindAs<TVXLDatabaseManager>(Request.Handle, hkDatabase, &Session);
    if (!Database) return ReplyInvalidRequest();
    TInUse Use(*this, {Database});
    Database->StartTransaction(Request.Tables);
  } else if (Code == rcCommitTransaction) {
    TVXLCommitRequest Request;
    Request.Read(Reader);
    auto* Database = EngineManager_.Handles().FindAs<TVXLDatabaseManager>(Request.Handle, hkDatabase, &Session);
    if (!Database) return ReplyInvalidRequest();
    TInUse Use(*this, {Database});
    // The client's two flags are honoured, as a local session does.
    Database->Commit(Request.ForceFlush, Request.KeepTransaction);
  } else {
    TVXLDatabaseManager* Database = ReadDatabase(Reader, Session);
    if (!Database) return;
    TInUse Use(*this, {Database});
    Database->Rollback();
  }
  ReplySuccess();
}

void TVXLServerThread::HandlePrepare(int32_t Code, TVXLServerSessionManager& Session) {
  TVXLHandleTextRequest Request;
  TVXLWireReader Reader(CommsManager_->CurrentStream(), wsServer);
  Request.Read(Reader);
  auto* Database = EngineManager_.Handles().FindAs<TVXLDatabaseManager>(Request.Handle, hkDatabase, &Session);
  if (!Database) return ReplyInvalidRequest();
  TInUse Use(*this, {Database});
  // Prepared objects live until their client frees them: a session's share
  // is bounded so that one client cannot exhaust the server's memory.
  const int32_t MaxStatements = EngineManager_.ServerMaxStatementsPerSession;
  if (MaxStatements > 0 && EngineManager_.Handles().CountOf(&Session, hkStatement) +
                                   EngineManager_.Handles().CountOf(&Session, hkProcedure) +
                                   EngineManager_.Handles().CountOf(&Session, hkScript) >=
                               MaxStatements)
    RaiseVXLError(VXLErrorSessionLimit, "The session cannot hold more than %s %s",
                  {std::to_string(MaxStatements), "prepared statements, procedures and scripts"});
  TVXLPrepareReply Reply;
  TVXLParamValues* Params = nullptr;
  if (Code == rcPrepareStatement) {
    TVXLStatementManager* Statement = Database->PrepareStatement(Request.Text);
    Reply.Handle = EngineManager_.Handles().Add(Statement, hkStatement, &Session);
    Params = &Statement->Params();
  } else if (Code == rcPrepareProcedure) {
    TVXLProcedureManager* Procedure = Database->PrepareProcedure(Request.Text);
    Reply.Handle = EngineManager_.Handles().Add(Procedure, hkProcedure, &Session);
    Params = &Procedure->Params();
  } else {
    TVXLScriptManager* Script = Database->PrepareScript(Request.Text);
    Reply.Handle = EngineManager_.Handles().Add(Script, hkScript, &Session);
    Params = &Script->Params();
  }
  ReplySuccess();
  Reply.Write(CommsManager_->CurrentStream(), *Params);
}

void TVXLServerThread::HandleStoreFile(int32_t Code, TVXLServerSessionManager& Session) {
  TVXLWireReader Reader(CommsManager_->CurrentStream(), wsServer);
  auto* Store = EngineManager_.Handles().FindAs<TVXLStoreManager>(Reader.Int32(), hkStore, &Session);
  if (!Store) return ReplyInvalidRequest();
  TInUse Use(*this, {Store});
  switch (Code) {
    case rcListStoreFiles: {
      const std::string Mask = Reader.String();
      Store->ListFiles(Mask);
      ReplySuccess();
      Store->GetFiles().SaveToStream(CommsManager_->CurrentStream());
      return;
    }
    case rcBeginReadingFileFromStore: {
      const std::string Name = Reader.String();
      const int64_t Size = Store->BeginReadFile(Name);
      ReplySuccess();
      CommsManager_->CurrentStream().WriteInt64(Size);
      return;
    }
    case rcReadFileFromStore: {
      // The count asked is cut to what one reply frame may carry.
      const int32_t Asked = Reader.Int32();
      if (Asked < 0) return ReplyInvalidRequest();
      const int32_t Count = std::min(Asked, std::max(0, CommsManager_->FrameBound() - 1024));
      ReplySuccess();
      TVXLMemoryStream& Out = CommsManager_->CurrentStream();
      const int64_t At = Out.GetPosition();
      Out.WriteInt32(0);
      const int32_t N = ReadStoreFileIntoReply(*Store, Out, Count);
      const int64_t End = Out.GetPosition();
      Out.SetPosition(At);
      Out.WriteInt32(N);
      Out.SetPosition(End);
      Out.SetSize(End);
      return;
    }
    case rcCancelReadingFileFromStore:
      Store->CancelReadFile();
      break;
    case rcEndReadingFileFromStore:
      Store->EndReadFile();
      break;
    case rcBeginWritingFileToStore: {
      const std::string Name = Reader.String();
      Store->BeginWriteFile(Name);
      break;
    }
    case rcWriteFileToStore: {
      const int32_t Count = ReadByteBlockCount(Reader);
      const int32_t Written = Store->WriteFile(Reader.Stream(), Count);
      ReplySuccess();
      CommsManager_->CurrentStream().WriteInt32(Written);
      return;
    }
    case rcCancelWritingFileToStore:
      Store->CancelWriteFile();
      break;
    case rcEndWritingFileToStore:
      Store->EndWriteFile();
      break;
    case rcCopyFileInStore:
    case rcRenameFileInStore: {
      const std::string FromName = Reader.String();
      const std::string ToName = Reader.String();
      if (Code == rcCopyFileInStore)
        Store->CopyFile(FromName, ToName);
      else
        Store->RenameFile(FromName, ToName);
      break;
    }
    case rcDeleteFileInStore: {
      const std::string Name = Reader.String();
      Store->DeleteFile(Name);
      break;
    }
    default:
      return ReplyInvalidRequest();
  }
  ReplySuccess();
}

}  // namespace vxl
