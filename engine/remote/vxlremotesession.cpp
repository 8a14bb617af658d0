/*
 * Carries the client's session calls to the server as numbered request frames and turns the
 * answers back into values, managers or exceptions. A caller takes the session lock, opens a frame
 * with BeginRequest, writes its body and calls EndRequest, which sends it through Exchange and
 * yields a reader over the reply. While a reply is awaited, ReceiveReply also serves the server's
 * callbacks for login, progress, messages and debugging. A lost connection is restored with the
 * session id and token kept from connect and login, and the pending frame is sent again where that
 * is allowed. The database and store managers made here belong to the session and are addressed on
 * the server by their handles.
 */
#include "remote/vxlremotesession.h"

#include "remote/vxlremotecursor.h"
#include "remote/vxlremotescript.h"
#include "remote/vxlremotestmt.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "foundation/vxldatetime.h"
#include "foundation/vxlenv.h"
#include "foundation/vxlerror.h"
#include "model/vxlconfig.h"
#include "remote/vxlremotestore.h"
#include "sql/vxlbuilder.h"
#include "sql/vxlparser.h"
#include "sql/vxlvalidate.h"

namespace vxl {

// ---------------------------------------------------------------------------
// Computed items

std::shared_ptr<TVXLComputedDescription> TVXLComputedItems::Describe(std::string Layout) {
  // Cursors with the same layout text share one description. The map is keyed by the hash of that
  // text and holds weak pointers, so an entry may be dead, and two different layouts may fall
  // under one hash. That is why the text itself is compared before an entry is reused.
  const size_t Hash = std::hash<std::string>{}(Layout);
  const auto [From, To] = Descriptions_.equal_range(Hash);
  for (auto It = From; It != To; ++It)
    if (std::shared_ptr<TVXLComputedDescription> Held = It->second.lock(); Held && Held->Layout == Layout) return Held;
  auto Made = std::make_shared<TVXLComputedDescription>();
  Made->Layout = std::move(Layout);
  Descriptions_.emplace(Hash, Made);
  // Descriptions no cursor holds go once the list has doubled since the
  // last sweep, so that sweeping costs a bounded share of the work.
  if (Descriptions_.size() >= 2 * SweptSize_ + 16) {
    // With SweptSize_ at 0 the first sweep comes at 16 entries; if 10 of them are still held, the
    // next comes at 2 * 10 + 16 = 36. The new description survives the sweep because Made still
    // holds it.
    std::erase_if(Descriptions_, [](const auto& E) { return E.second.expired(); });
    SweptSize_ = Descriptions_.size();
  }
  return Made;
}

namespace {

constexpr const char* ReconnectCancelled = "The reconnection was cancelled";
constexpr int32_t LoginFailedReplyCode = 501;
constexpr const char* OutcomeUnknown = "The request was sent but its reply was lost; its outcome is unknown";

// The largest body Comms sends compressed: the expansion bound its server
// told (Bound), or for a server that does not tell (-1) what one of
// default settings expands.
void TakeExpansionBound(TVXLCommsManager& Comms, int32_t Bound) {
  // A bound of 0 is taken as told; only a negative one falls back to the default.
  Comms.MaxCompressedBodySize = Bound >= 0 ? Bound : VXLDefaultMaxExpandedObjectSize;
}

}  // namespace

// Exchange asks this when a request went out but its reply was lost: true lets it be sent a second
// time after reconnecting. A code left out of the list counts as not repeatable, so a new request
// code is treated cautiously until it is added. Add one only if running it twice does no harm.
bool IsRepeatableRequest(int32_t Code) {
  switch (Code) {
    case rcPingServer:
    case rcGetServerName:
    case rcGetServerDescription:
    case rcGetServerDateTime:
    case rcGetServerUTCDateTime:
    case rcListStoreFiles:
    case rcFreeStatement:
    case rcFreeProcedure:
    case rcFreeScript:
    // Cursor requests that only read or move: the next one's position puts
    // the server's cursor back on the client's row anyway.
    case rcRefreshCursor:
    case rcFlushCursor:
    case rcFreeCursor:
    case rcReadBLOB:
    case rcSetActiveIndex:
    case rcFirstRow:
    case rcLastRow:
    case rcNextRow:
    case rcPriorRow:
    case rcSetToSequenceNumber:
    case rcSetToRowNumber:
    case rcSetToRowValues:
    case rcSetToRowBookmark:
    case rcLocateRow:
    case rcFindRowByKey:
    case rcSetRange:
    case rcCancelRange:
    case rcActivateFilter:
    case rcDeactivateFilter:
    case rcUnlockRow:
    case rcUnlockAllRows:
    case rcInitializeRow:
    case rcSaveToStream:
      return true;
    default:
      return false;
  }
}

// ------------------------------------------------------------------ settings

void TVXLRemoteSessionEngineManagerSettings::CheckEngineNotActive(const std::string& Operation) {
  // Settings of this session's engine can be changed only while it is disconnected, since
  // StartEngineObjects reads them when it builds its objects.
  if (Session_.Connected()) RaiseEngineActiveError(Operation);
}

// ------------------------------------------------------ TVXLRemoteCommsManager

TVXLRemoteCommsManager::TVXLRemoteCommsManager(TVXLEnvironment* Environment, const TVXLEngineManagerSettings& Settings,
                                               TVXLCompressionManager& CompressionManager,
                                               TVXLRemoteSessionManager& Session)
    : TVXLCommsManager(Environment, Settings, CompressionManager, wsClient), Session_(Session) {}

// The application is not asked about a timeout during the connect or reconnect handshake; false
// reports it as not handled and leaves StayConnected as it was.
bool TVXLRemoteCommsManager::DoTimeout(bool& StayConnected) {
  if (Handshake) return false;
  return Session_.DoRemoteTimeout(StayConnected);
}

void TVXLRemoteCommsManager::DoSendProgress(int32_t NumBytes, int32_t PercentDone) {
  Session_.DoRemoteSendProgress(NumBytes, PercentDone);
}

void TVXLRemoteCommsManager::DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) {
  Session_.DoRemoteReceiveProgress(NumBytes, PercentDone);
}

// Both calls throw. In a handshake the failure means that no connection could be made; afterwards
// it means that an established one broke, and ConnectionLost also closes the socket.
void TVXLRemoteCommsManager::DoError(const std::string& Msg) {
  if (Handshake) Session_.RaiseConnectError(Msg);
  Session_.ConnectionLost(Msg, false);
}

// ---------------------------------------------------- TVXLRemoteSessionManager

TVXLRemoteSessionManager::TVXLRemoteSessionManager(TVXLEngineManager& EngineManager) : EngineManager_(EngineManager) {
  EngineManager.AddSession(this);
  Settings_ = std::make_unique<TVXLRemoteSessionEngineManagerSettings>(EngineManager, *this);
  Settings_->Assign(&EngineManager.Settings());
}

TVXLRemoteSessionManager::~TVXLRemoteSessionManager() {
  try {
    // A destructor must not throw, so a failure while disconnecting is dropped and the session
    // still leaves the engine's list.
    Disconnect();
  } catch (...) {
  }
  EngineManager_.RemoveSession(this);
}

void TVXLRemoteSessionManager::SetRemoteEncryption(bool Value) {
  // Ignored without an error while connected, because the comms manager takes the value when it is
  // made and the handshake tells it to the server.
  if (!Connected()) RemoteEncryption_ = Value;
}

void TVXLRemoteSessionManager::SetRemoteCompression(int32_t Value) {
  // Values outside 0 to 9 are pulled to the nearest end, so 12 becomes 9 and -3 becomes 0. Unlike
  // encryption, this may change on a live connection.
  RemoteCompression_ = std::clamp(Value, 0, 9);
  if (CommsManager_) CommsManager_->Compression = RemoteCompression_;
}

void TVXLRemoteSessionManager::SetRemoteTimeout(int32_t Value) {
  RemoteTimeout_ = std::max(1, Value);
  if (CommsManager_) CommsManager_->Timeout = RemoteTimeout_;
}

void TVXLRemoteSessionManager::SetRemotePing(bool Value) {
  // Setting the same value again must not restart a running timer.
  if (Value == RemotePing_) return;
  RemotePing_ = Value;
  if (Value)
    StartPingTimer();
  else
    StopPingTimer();
}

void TVXLRemoteSessionManager::SetRemotePingInterval(int32_t Value) {
  RemotePingInterval_ = std::max(1, Value);
  // The property is multiplied by 1000 for the timer, so 60 becomes 60000. A timer that is not
  // running picks the new value up in StartPingTimer.
  if (PingTimer_ && PingTimer_->Enabled()) PingTimer_->SetInterval(static_cast<uint32_t>(RemotePingInterval_) * 1000u);
}

// UserName_ is filled before the login succeeds, so it is shown only once LoggedIn_ is set.
std::string TVXLRemoteSessionManager::GetCurrentUserName() { return LoggedIn_ ? UserName_ : std::string(); }

uint32_t TVXLRemoteSessionManager::GetTickCount() { return TVXLEnvironment::GetTickCount(); }

int32_t TVXLRemoteSessionManager::GetElapsedTime(uint32_t StartTime, uint32_t EndTime) {
  return static_cast<int32_t>(TVXLEnvironment::TickDifference(StartTime, EndTime));
}

std::string TVXLRemoteSessionManager::GetCollationName(uint32_t Collation) {
  return EngineManager_.GetCollationName(Collation);
}

// ------------------------------------------------------------ engine objects

void TVXLRemoteSessionManager::StartEngineObjects() {
  if (Started_) return;
  try {
    // This is the thread that connects, not the one that later sends a request; connect and
    // reconnect both send this stored id.
    ClientThreadID_ = static_cast<int32_t>(TVXLEnvironment::GetThreadId());
    Socket_ = std::make_unique<TVXLClientSocketWrapper>();
    CompressionManager_ = std::make_unique<TVXLCompressionManager>();
    // The comms manager is given the settings and the compression manager by reference, so the
    // compression manager is made before it and freed after it.
    CommsManager_ = std::make_unique<TVXLRemoteCommsManager>(&EngineManager_.Environment(), *Settings_,
                                                             *CompressionManager_, *this);
    CommsManager_->Encrypted = RemoteEncryption_;
    CommsManager_->Compression = RemoteCompression_;
    CommsManager_->Timeout = RemoteTimeout_;
    // Until the server tells its own bound (on connecting): what one of
    // default settings expands.
    CommsManager_->MaxCompressedBodySize = VXLDefaultMaxExpandedObjectSize;
    Parser_ = std::make_unique<TVXLExprParser>();
    // The client's own limit: a description nested deeper is refused.
    Parser_->SetMaxNestingDepth(Settings_->GetMaxNestingDepth());
    Validater_ = std::make_unique<TVXLExprValidater>();
    Builder_ = std::make_unique<TVXLExprBuilder>();
    SQLConfig_ = std::make_unique<TVXLConfig>();
    SQLConfig_->LoadCollations(EngineManager_.Environment().Locales());
    // The configuration is given plain pointers to the three SQL objects and does not own them,
    // which is why FreeEngineObjects drops it before them.
    SQLConfig_->Parser = Parser_.get();
    SQLConfig_->Validater = Validater_.get();
    SQLConfig_->Builder = Builder_.get();
    PingTimer_ = std::make_unique<TVXLThreadTimer>();
    // Set last, so that a session counts as started only when every object exists. A failure on
    // the way frees whatever was already made; resetting an empty pointer does nothing.
    Started_ = true;
  } catch (...) {
    FreeEngineObjects();
    throw;
  }
}

void TVXLRemoteSessionManager::FreeEngineObjects() noexcept {
  // The ping timer goes first: its thread takes the session lock.
  PingTimer_.reset();
  Stores_.clear();
  // The cursors of the databases hold expressions compiled with the SQL
  // objects: they go first.
  Databases_.clear();
  SQLConfig_.reset();
  Builder_.reset();
  Validater_.reset();
  Parser_.reset();
  // The comms manager works on the socket and the compression manager, so it goes before both.
  CommsManager_.reset();
  CompressionManager_.reset();
  Socket_.reset();
  Started_ = false;
}

// ---------------------------------------------------------------- connection

void TVXLRemoteSessionManager::Connect(const std::string& ClientIdent, const std::string& SessionName,
                                       const std::string& SessionDescription) {
  // Connecting twice is a no-op. If starting the objects or the handshake fails, both the base
  // session and the engine objects are undone before the error goes on, so that Connect can be
  // called again.
  if (Connected()) return;
  TVXLSessionManager::Connect(ClientIdent, SessionName, SessionDescription);
  try {
    StartEngineObjects();
    std::lock_guard<TVXLCriticalSection> L(SessionLock());
    ConnectToServer();
  } catch (...) {
    TVXLSessionManager::Disconnect();
    FreeEngineObjects();
    throw;
  }
}

void TVXLRemoteSessionManager::Disconnect() {
  // Either sign of life is enough to clean up, which also covers a session that is only half
  // connected.
  if (!Started_ && !Connected()) return;
  // The timer is stopped before the lock is taken: stopping waits for a running ping, and that
  // ping may itself be waiting for the lock.
  StopPingTimer();
  TVXLSessionManager::Disconnect();
  {
    std::lock_guard<TVXLCriticalSection> L(SessionLock());
    CloseConnection();
  }
  // The token belongs to the login that just ended and must not sign a reconnect for the next one.
  LoggedIn_ = false;
  HasToken_ = false;
  FreeEngineObjects();
}

void TVXLRemoteSessionManager::OpenSocket() {
  try {
    // Checked before the cast to 16 bits, which would turn 65536 into 0. The error is caught just
    // below and raised again as a connect error that names the server.
    if (RemotePort < 0 || RemotePort > 65535) RaiseVXLError(VXLErrorCannotConnect, "The port number is invalid");
    Socket_->Connect(RemoteHost, RemoteAddress, static_cast<uint16_t>(RemotePort), RemoteService);
  } catch (const EVXLException& E) {
    RaiseConnectError(E.ErrorMessage());
  } catch (const std::exception& E) {
    RaiseConnectError(E.what());
  }
  // Reached only when the socket is open; every later step relies on ConnectedToServer_ being set
  // together with the comms manager's socket.
  CommsManager_->SetSocket(Socket_.get());
  ConnectedToServer_ = true;
}

void TVXLRemoteSessionManager::ApplyFrameBound() {
  // The comms manager keeps its own copies of the login state and the frame limit, so this has to
  // run again after a login or a reconnect changes them.
  CommsManager_->LoggedIn = LoggedIn_;
  CommsManager_->MaxFrameSize = RemoteMaxFrameSize;
}

void TVXLRemoteSessionManager::ConnectToServer() {
  if (ConnectedToServer_) return;
  // A fresh connect forgets an earlier wish not to be asked about reconnecting and the id of the
  // previous server session.
  StopAsking_ = false;
  ServerSessionID_ = 0;
  OpenSocket();
  // While this is set, timeouts skip the application and errors are reported as failures to
  // connect. It has to be cleared on both ways out, or later errors would be reported wrongly.
  CommsManager_->Handshake = true;
  try {
    ApplyFrameBound();
    CommsManager_->BeginMessage(rcConnectSession);
    TVXLConnectRequest Request;
    Request.Encrypted = RemoteEncryption_;
    Request.ClientIdent = ClientIdent();
    Request.SessionName = SessionName();
    Request.SessionDescription = SessionDescription();
    Request.ClientThreadID = ClientThreadID_;
    Request.KeepTablesOpen = KeepTablesOpen;
    Request.RecordLockProtocol = RecordLockProtocol;
    Request.RecordLockRetryCount = RecordLockRetryCount;
    Request.RecordLockWaitTime = RecordLockWaitTime;
    Request.RecordChangeDetection = RecordChangeDetection;
    Request.ForceBufferFlush = ForceBufferFlush;
    Request.ProgressTimeInterval = GetProgressTimeInterval();
    Request.ConnectOption = ConnectOption();
    // The option goes only to a server known from an earlier connect.
    Request.Write(CommsManager_->CurrentStream(), ServerVersion_);
    CommsManager_->PrepareSend();
    SendRequest();
    ReceiveReply();
    if (CommsManager_->CurrentStream().Code != 0) RaiseErrorReply();
    TVXLWireReader Reader(CommsManager_->CurrentStream(), wsClient);
    TVXLConnectReply Reply;
    Reply.Read(Reader);
    // Kept beyond this connection: it decides how error replies and table replies are read, and
    // what a later connect request may contain.
    ServerVersion_ = Reply.ServerVersion;
    ServerBuild_ = Reply.ServerBuild;
    ServerEdition_ = Reply.ServerEdition;
    ServerSessionID_ = Reply.ServerSessionID;
    // Login sends this nonce back and answers to login callbacks prove it. It belongs to this one
    // connection, so Reconnect replaces it and starts the question count at 0 again.
    HasLoginNonce_ = Reply.HasNonce;
    LoginNonce_ = Reply.Nonce;
    TakeExpansionBound(*CommsManager_, Reply.MaxExpandedObjectSize);
    LoginQuestions_ = 0;
    CommsManager_->Handshake = false;
  } catch (...) {
    CommsManager_->Handshake = false;
    CloseConnection();
    throw;
  }
}

// Opens a new socket and asks the server to attach it to the session it already knows by
// ServerSessionID_. It does not log in again: a signature made from the token stands for the
// login. It overwrites the send buffer, so a caller with a pending frame must have saved it.
void TVXLRemoteSessionManager::Reconnect() {
  if (ConnectedToServer_) return;
  OpenSocket();
  CommsManager_->Handshake = true;
  try {
    // The new connection is not logged in until the server accepts it, even if the session is.
    // ApplyFrameBound puts the session's own state back at the end.
    CommsManager_->LoggedIn = false;
    CommsManager_->BeginMessage(rcReconnectSession);
    TVXLReconnectRequest Request;
    Request.Encrypted = RemoteEncryption_;
    Request.ClientIdent = ClientIdent();
    Request.SessionName = SessionName();
    Request.ClientThreadID = ClientThreadID_;
    Request.ServerSessionID = ServerSessionID_;
    // Every attempt takes a new counter, so that an attempt the server let
    // go (a busy session) can be made again with the same token.
    if (HasToken_) Request.Sign(Token_, ++ReconnectCounter_);
    Request.Write(CommsManager_->CurrentStream());
    CommsManager_->PrepareSend();
    SendRequest();
    ReceiveReply();
    if (CommsManager_->CurrentStream().Code != 0) RaiseErrorReply();
    // A token works for one successful reconnect: both ends move on to
    // the next one. The reply carries the new connection's login nonce
    // and the server's expansion bound.
    if (HasToken_) Token_ = NextSessionToken(Token_, ReconnectCounter_);
    TVXLWireReader Reader(CommsManager_->CurrentStream(), wsClient);
    // The expansion bound follows the nonce in the reply, so without a nonce it is not read and -1
    // selects the default.
    HasLoginNonce_ = ReadSessionToken(Reader, LoginNonce_);
    TakeExpansionBound(*CommsManager_, HasLoginNonce_ ? ReadExpansionBound(Reader) : -1);
    LoginQuestions_ = 0;
    CommsManager_->Handshake = false;
    ApplyFrameBound();
  } catch (...) {
    CommsManager_->Handshake = false;
    CloseConnection();
    throw;
  }
}

// Connects again if the link was lost, but never makes the first connection: before Connect has
// started the engine objects, this raises a connect error.
void TVXLRemoteSessionManager::EnsureConnected() {
  if (!Started_) RaiseConnectError("The session is not connected");
  if (!ConnectedToServer_) ReconnectOrFail();
}

void TVXLRemoteSessionManager::ReconnectOrFail() {
  // Once the application has asked not to be asked again, further requests end here with a quiet
  // abort and no new question. A ping ends here too, and swallows the abort.
  if (StopAsking_) ConnectionLost(ReconnectCancelled, true);
  bool Continue = true;
  // A ping does not ask and goes straight on to Reconnect. For other requests, no handler or an
  // unhandled event raises the lost-connection error; a handler that answers Continue = false gets
  // the quiet abort instead.
  if (!Pinging_.load() && !DoRemoteReconnect(Continue, StopAsking_)) ConnectionLost(ReconnectCancelled, false);
  if (!Continue) ConnectionLost(ReconnectCancelled, true);
  // The wish not to be asked lasts only with a refusal; a handler that continues is asked again at
  // the next loss.
  StopAsking_ = false;
  Reconnect();
}

void TVXLRemoteSessionManager::CloseConnection() noexcept {
  if (!ConnectedToServer_) return;
  try {
    // The comms manager lets go of the socket before it closes. The flag is cleared even if either
    // step throws, so the next request will try to reconnect.
    CommsManager_->ClearSocket();
    Socket_->Close();
  } catch (...) {
  }
  ConnectedToServer_ = false;
}

void TVXLRemoteSessionManager::RaiseConnectError(const std::string& Msg) {
  RaiseVXLError(VXLErrorCannotConnect, "A connection to the server at '%s' cannot be established ('%s')",
                {GetServerText(), Msg});
}

void TVXLRemoteSessionManager::ConnectionLost(const std::string& Msg, bool Quiet) {
  const std::string Text =
      FormatVXLMessage("The connection to the server at '%s' has been lost ('%s')", {GetServerText(), Msg});
  // The quiet form leaves the connection state untouched and throws the abort type, which lets
  // callers tell a cancelled reconnect from a broken link.
  if (Quiet) throw EVXLAbortException(Text);
  CloseConnection();
  throw EVXLException(VXLErrorConnectionLost, Text);
}

// ------------------------------------------------------------------ requests

TVXLMemoryStream& TVXLRemoteSessionManager::BeginRequest(int32_t Code) {
  // This must come before BeginMessage: a reconnect builds its own message in the same send buffer
  // and would wipe out a body already begun.
  EnsureConnected();
  CommsManager_->BeginMessage(Code);
  return CommsManager_->CurrentStream();
}

// Sends the message begun by BeginRequest and waits for its reply; a nonzero reply code is raised
// as the server's error. The reader works on the comms manager's current stream, so read the
// result under the same lock and before another request starts.
TVXLWireReader TVXLRemoteSessionManager::EndRequest() {
  const int32_t Code = CommsManager_->SendStream().Code;
  CommsManager_->PrepareSend();
  Exchange(Code);
  if (CommsManager_->CurrentStream().Code != 0) RaiseErrorReply();
  return TVXLWireReader(CommsManager_->CurrentStream(), wsClient);
}

void TVXLRemoteSessionManager::Exchange(int32_t Code) {
  // The prepared frame is kept: callback answers and a reconnect exchange
  // reuse the send buffer.
  TVXLCommsMemoryStream& Out = CommsManager_->SendStream();
  // The copy's storage is borrowed from the session and given back however
  // the exchange ends, so requests allocate nothing for it (a nested
  // exchange finds none to borrow and makes its own).
  struct TBorrowed {
    std::vector<uint8_t>& Home;
    std::vector<uint8_t> Frame;
    explicit TBorrowed(std::vector<uint8_t>& H) : Home(H), Frame(std::move(H)) {}
    ~TBorrowed() {
      // A large request does not keep its memory for the next.
      if (Frame.capacity() > static_cast<size_t>(VXLFramePieceSize)) Frame = {};
      Home = std::move(Frame);
    }
  } Borrowed(ResendFrame_);
  std::vector<uint8_t>& Frame = Borrowed.Frame;
  // The frame is copied after PrepareSend, so it can be sent again as it is, without being
  // prepared a second time.
  Frame.assign(Out.GetBuffer().begin(), Out.GetBuffer().begin() + Out.GetSize());
  const int32_t Compression = Out.Compression;
  CallbackFailure_ = nullptr;
  for (;;) {
    // Sent separates the two failures. If sending a commit fails, it is sent again after
    // reconnecting; if the commit went out and its reply was lost, the caller gets the
    // unknown-outcome error. A lost reply to rcNextRow is simply asked for again.
    bool Sent = false;
    try {
      SendRequest();
      Sent = true;
      ReceiveReply();
      break;
    } catch (const EVXLException& E) {
      CloseConnection();
      // The server may have carried out what it received whole.
      if (Sent && !IsRepeatableRequest(Code)) throw EVXLException(VXLErrorConnectionLost, OutcomeUnknown);
    }
    // Outside the catch, so a refused or failed reconnect leaves the loop with its own error.
    // There is no limit on the rounds: each further loss leads to another reconnect.
    ReconnectOrFail();
    TVXLCommsMemoryStream& S = CommsManager_->SendStream();
    // The reconnect left its own message in the send stream, so the size, bytes, code and
    // compression of the saved frame are all put back.
    S.SetSize(static_cast<int64_t>(Frame.size()));
    std::memcpy(S.GetBuffer().data(), Frame.data(), Frame.size());
    S.Code = Code;
    S.Compression = Compression;
  }
  // Raised only now, when the reply has been received and the connection is ready for the next
  // request. It comes before EndRequest looks at the reply code, so the application's own failure
  // wins over an error reply.
  if (CallbackFailure_) {
    std::exception_ptr Failure = CallbackFailure_;
    CallbackFailure_ = nullptr;
    std::rethrow_exception(Failure);
  }
}

void TVXLRemoteSessionManager::SendRequest() {
  CommsManager_->Send();
  // Traced after sending, when the send time is known. Callback answers and handshake messages
  // pass through here too.
  TraceSend();
}

void TVXLRemoteSessionManager::AnswerCallback(int32_t Code, bool Value) {
  CommsManager_->BeginMessage(Code);
  CommsManager_->CurrentStream().WriteBoolean(Value);
  CommsManager_->PrepareSend();
  SendRequest();
}

void TVXLRemoteSessionManager::ReceiveReply() {
  // An application callback that raises is answered as not handled; its
  // failure is kept and raised once the request's reply is in.
  auto Guard = [this](auto&& Call) {
    try {
      Call();
      return true;
    } catch (...) {
      // Only the first failure of a request is kept; later ones are dropped.
      if (!CallbackFailure_) CallbackFailure_ = std::current_exception();
      return false;
    }
  };
  // Any number of callbacks may arrive before the reply. Each is answered at once, because the
  // server waits for the answer, and the loop ends at the first code that is not a callback.
  for (;;) {
    bool StayConnected = true;
    CommsManager_->Receive(StayConnected);
    if (!StayConnected) ConnectionLost("Timed out while receiving stream", false);
    CommsManager_->ProcessReceived();
    TraceReceive();
    TVXLCommsMemoryStream& In = CommsManager_->CurrentStream();
    TVXLWireReader Reader(In, wsClient);
    switch (In.Code) {
      case cbLogin: {
        TVXLLoginCallback Message;
        Message.Read(Reader, false);
        bool Handled = false;
        if (!Guard([&] { Handled = DoLogin(Message.UserName, Message.Password, Message.Continue); })) {
          // A handler may have set Continue before it raised, so both answers are forced to no.
          Handled = false;
          Message.Continue = false;
        }
        Message.Handled = Handled;
        // The answer proves the connection's nonce and which question it
        // answers, so that it logs in nowhere else.
        ++LoginQuestions_;
        Message.HasProof = HasLoginNonce_;
        if (HasLoginNonce_) Message.Proof = LoginCallbackProof(LoginNonce_, LoginQuestions_);
        CommsManager_->BeginMessage(rcLoginCallbackResponse);
        Message.Write(CommsManager_->CurrentStream(), true);
        CommsManager_->PrepareSend();
        SendRequest();
        // Taken over only when the handler supplied the login, so that GetCurrentUserName shows
        // the name that was really sent.
        if (Handled) UserName_ = Message.UserName;
        break;
      }
      case cbProgress: {
        const int32_t PercentDone = Reader.Int32();
        // False is also the answer when the handler raises, so a failing progress handler asks the
        // server to stop the operation.
        bool Continue = false;
        if (!Guard([&] { Continue = DoProgress(PercentDone); })) Continue = false;
        AnswerCallback(rcGeneralCallbackResponse, Continue);
        break;
      }
      case cbStatusMessage:
      case cbLogMessage: {
        const std::string Text = Reader.String();
        const bool Status = In.Code == cbStatusMessage;
        Guard([&] { Status ? DoStatusMessage(Text) : DoLogMessage(Text); });
        AnswerCallback(rcGeneralCallbackResponse, true);
        break;
      }
      case cbDebugPause: {
        // Read completely before the handler runs: the handler may send requests of its own, and
        // those reuse the streams.
        TVXLDebugPauseCallback Message;
        Message.Read(Reader);
        Guard([&] {
          if (!Message.HasError()) {
            DoScriptDebugPause(Message.Position, nullptr);
          } else {
            // The error lives only for the duration of the call, so a handler must copy what it
            // wants to keep.
            EVXLException Error(Message.ErrorCode, Message.ErrorMessage, Message.ErrorLine, Message.ErrorColumn);
            DoScriptDebugPause(Message.Position, &Error);
          }
        });
        // The answer is sent even if the handler raised, and only after it returns, which keeps
        // the script paused meanwhile.
        AnswerCallback(rcGeneralCallbackResponse, true);
        break;
      }
      case cbDebugEnd: {
        const bool Aborted = Reader.Boolean();
        Guard([&] { DoScriptDebugEnd(Aborted); });
        AnswerCallback(rcGeneralCallbackResponse, true);
        break;
      }
      // The reply stays in the current stream for the caller, who checks its code and reads it.
      default:
        return;
    }
  }
}

void TVXLRemoteSessionManager::RaiseErrorReply() {
  TVXLCommsMemoryStream& In = CommsManager_->CurrentStream();
  const int32_t Code = In.Code;
  // A failed login on an encrypted session gets a fixed text, and the body of the reply is not
  // read.
  if (Code == LoginFailedReplyCode && RemoteEncryption_)
    RaiseVXLError(Code, "Login failed (%s)", {"The user name or password is incorrect"});
  TVXLWireReader Reader(In, wsClient);
  TVXLErrorReply Reply;
  Reply.Read(Reader, ServerVersion_, Code);
  throw EVXLException(Reply.Code, Reply.Message, Reply.Line, Reply.Column);
}

// --------------------------------------------------------------------- trace

void TVXLRemoteSessionManager::TraceSend() {
  if (!RemoteTrace || !TraceCallback) return;
  TVXLCommsMemoryStream& S = CommsManager_->SendStream();
  Trace_.TraceTime = CurrentTimeStamp(false);
  Trace_.ElapsedTime = static_cast<int32_t>(CommsManager_->GetSendTime());
  Trace_.Compression = S.Compression;
  Trace_.RequestCode = S.Code;
  // -1 marks a record of a message sent. Trace_ is shared by both directions, so a receive record
  // keeps the request code of the last message sent; after a callback, that is the code of its
  // answer.
  Trace_.ReplyCode = -1;
  Trace_.MessageSize = static_cast<int32_t>(S.GetSize());
  TraceCallback(Trace_);
}

void TVXLRemoteSessionManager::TraceReceive() {
  if (!RemoteTrace || !TraceCallback) return;
  TVXLCommsMemoryStream& S = CommsManager_->ReceiveStream();
  Trace_.TraceTime = CurrentTimeStamp(false);
  Trace_.ElapsedTime = static_cast<int32_t>(CommsManager_->GetReceiveTime());
  Trace_.Compression = S.Compression;
  Trace_.ReplyCode = S.Code;
  Trace_.MessageSize = static_cast<int32_t>(S.GetSize());
  TraceCallback(Trace_);
}

// ---------------------------------------------------------------- callbacks

bool TVXLRemoteSessionManager::DoRemoteTimeout(bool& StayConnected) {
  // Without a handler the timeout counts as not handled, and StayConnected keeps the caller's
  // value.
  bool Handled = false;
  if (TimeoutCallback) TimeoutCallback(Handled, StayConnected);
  return Handled;
}

void TVXLRemoteSessionManager::DoRemoteSendProgress(int32_t NumBytes, int32_t PercentDone) {
  // Pings run on the timer's thread, so their traffic does not reach the application's progress
  // handlers.
  if (!Pinging_.load() && SendProgressCallback) SendProgressCallback(NumBytes, PercentDone);
}

void TVXLRemoteSessionManager::DoRemoteReceiveProgress(int32_t NumBytes, int32_t PercentDone) {
  if (!Pinging_.load() && ReceiveProgressCallback) ReceiveProgressCallback(NumBytes, PercentDone);
}

bool TVXLRemoteSessionManager::DoRemoteReconnect(bool& Continue, bool& StopAsking) {
  bool Handled = false;
  // With no handler the result is false, which ReconnectOrFail turns into a lost-connection error.
  if (ReconnectCallback) ReconnectCallback(Handled, Continue, StopAsking);
  return Handled;
}

// ------------------------------------------------------------ session steps

void TVXLRemoteSessionManager::Login(const std::string& UserName, const std::string& Password) {
  {
    std::lock_guard<TVXLCriticalSection> L(SessionLock());
    // Set before the request, because a login callback inside it may replace the name with the one
    // finally used.
    UserName_ = UserName;
    TVXLLoginRequest Request;
    Request.UserName = UserName;
    Request.Password = Password;
    // Connected first: the nonce is the one of the connection that carries
    // the login.
    TVXLMemoryStream& Body = BeginRequest(rcLoginToSession);
    Request.HasNonce = HasLoginNonce_;
    Request.Nonce = LoginNonce_;
    Request.Write(Body);
    TVXLWireReader Reader = EndRequest();
    TVXLSessionToken Sealed{};
    HasToken_ = ReadSessionToken(Reader, Sealed);
    // The token arrives sealed and is opened with the digest of the session's password setting.
    // Both ends must hold the same one, or later reconnect signatures will not match.
    if (HasToken_) Token_ = OpenSessionToken(Sealed, Settings_->GetPasswordDigest());
    // Counting starts anew with each token; Reconnect raises the counter first, so the first
    // attempt signs with 1.
    ReconnectCounter_ = 0;
    // Set before ApplyFrameBound, which copies it, and before StartPingTimer, which does nothing
    // without it.
    LoggedIn_ = true;
    ApplyFrameBound();
  }
  // Outside the lock: restarting the timer waits for a ping that may be
  // waiting for the lock.
  StartPingTimer();
}

void TVXLRemoteSessionManager::Logout() {
  if (!LoggedIn_) return;
  StopPingTimer();
  {
    std::lock_guard<TVXLCriticalSection> L(SessionLock());
    try {
      BeginRequest(rcLogoutFromSession);
      // Sent without EndRequest, since no reply is awaited: the connection is closed right after.
      // Failures are dropped, and the client is logged out locally whatever happens.
      CommsManager_->PrepareSend();
      SendRequest();
    } catch (...) {
    }
    LoggedIn_ = false;
    HasToken_ = false;
    CloseConnection();
  }
}

void TVXLRemoteSessionManager::Ping() {
  // Pinging is set only once the ping holds the lock: a request that holds
  // it meanwhile must not reconnect unasked.
  std::lock_guard<TVXLCriticalSection> L(SessionLock());
  Pinging_.store(true);
  try {
    // A ping may find the link lost and restore it without asking. It reads no reply, and a
    // failure is swallowed here, so the next real request is the one to report a broken
    // connection.
    EnsureConnected();
    CommsManager_->BeginMessage(rcPingServer);
    CommsManager_->PrepareSend();
    SendRequest();
  } catch (...) {
  }
  Pinging_.store(false);
}

void TVXLRemoteSessionManager::StartPingTimer() {
  // Called after each login and whenever pinging is switched on; it does nothing until the session
  // is logged in, pinging is wanted and the timer exists.
  if (!LoggedIn_ || !RemotePing_ || !PingTimer_) return;
  PingTimer_->SetOnTimer([this](TVXLThreadTimer*) { Ping(); });
  PingTimer_->SetInterval(static_cast<uint32_t>(RemotePingInterval_) * 1000u);
  PingTimer_->SetEnabled(true);
}

void TVXLRemoteSessionManager::StopPingTimer() {
  if (PingTimer_) PingTimer_->SetEnabled(false);
}

std::string TVXLRemoteSessionManager::GetServerName() {
  std::lock_guard<TVXLCriticalSection> L(SessionLock());
  BeginRequest(rcGetServerName);
  // The value is read from the reply before the lock is released, since the returned reader still
  // points into the shared stream.
  return EndRequest().String();
}

std::string TVXLRemoteSessionManager::GetServerDescription() {
  std::lock_guard<TVXLCriticalSection> L(SessionLock());
  BeginRequest(rcGetServerDescription);
  return EndRequest().String();
}

double TVXLRemoteSessionManager::GetServerDateTime() {
  std::lock_guard<TVXLCriticalSection> L(SessionLock());
  BeginRequest(rcGetServerDateTime);
  return EndRequest().Float64();
}

double TVXLRemoteSessionManager::GetServerUTCDateTime() {
  std::lock_guard<TVXLCriticalSection> L(SessionLock());
  BeginRequest(rcGetServerUTCDateTime);
  return EndRequest().Float64();
}

TVXLDatabaseManager* TVXLRemoteSessionManager::OpenDatabase(const std::string& Name, TVXLLockType LockType) {
  std::lock_guard<TVXLCriticalSection> L(SessionLock());
  TVXLOpenRequest Request;
  Request.Name = Name;
  Request.LockType = static_cast<uint8_t>(LockType);
  Request.Write(BeginRequest(rcOpenDatabase));
  const int32_t Handle = EndRequest().Int32();
  auto Database = std::make_unique<TVXLRemoteDatabaseManager>(*this, Handle);
  // The manager joins the list only once it is open; if opening throws, it is destroyed here. The
  // returned pointer is borrowed: the session owns the manager until CloseDatabase or
  // FreeEngineObjects.
  Database->Open(LockType);
  Databases_.push_back(std::move(Database));
  return Databases_.back().get();
}

void TVXLRemoteSessionManager::CloseDatabase(TVXLDatabaseManager*& Database) {
  auto It = std::find_if(Databases_.begin(), Databases_.end(),
                         [Database](const auto& D) { return D.get() == Database; });
  // A null pointer, or one that is not in this session's list, is ignored and left unchanged.
  if (Database == nullptr || It == Databases_.end()) return;
  try {
    TVXLSessionManager::CloseDatabase(Database);
  } catch (...) {
  }
  // The client's and the server's side are closed in separate steps, so a failure in one does not
  // skip the other. The handle comes from the list entry, as the caller's pointer was handed to
  // the base by reference.
  try {
    std::lock_guard<TVXLCriticalSection> L(SessionLock());
    BeginRequest(rcCloseDatabase).WriteInt32((*It)->Handle());
    EndRequest();
  } catch (...) {
  }
  // Destroys the manager, so every pointer to it is dead afterwards; only the caller's own
  // variable is cleared.
  Databases_.erase(It);
  Database = nullptr;
}

TVXLStoreManager* TVXLRemoteSessionManager::OpenStore(const std::string& Name, TVXLLockType LockType, bool) {
  std::lock_guard<TVXLCriticalSection> L(SessionLock());
  TVXLOpenRequest Request;
  Request.Name = Name;
  Request.LockType = static_cast<uint8_t>(LockType);
  Request.Write(BeginRequest(rcOpenStore));
  const int32_t Handle = EndRequest().Int32();
  auto Store = std::make_unique<TVXLRemoteStoreManager>(*this, Handle);
  // The server gets the full lock type, while the local manager is told only whether the store is
  // exclusive.
  Store->Open(LockType == ltExclusive);
  Stores_.push_back(std::move(Store));
  return Stores_.back().get();
}

void TVXLRemoteSessionManager::CloseStore(TVXLStoreManager*& Store) {
  auto It = std::find_if(Stores_.begin(), Stores_.end(), [Store](const auto& S) { return S.get() == Store; });
  if (Store == nullptr || It == Stores_.end()) return;
  try {
    TVXLSessionManager::CloseStore(Store);
  } catch (...) {
  }
  try {
    std::lock_guard<TVXLCriticalSection> L(SessionLock());
    BeginRequest(rcCloseStore).WriteInt32((*It)->Handle());
    EndRequest();
  } catch (...) {
  }
  // As with databases, the entry goes even if the server could not be told.
  Stores_.erase(It);
  Store = nullptr;
}

// --------------------------------------------------- TVXLRemoteDatabaseManager

TVXLRemoteDatabaseManager::~TVXLRemoteDatabaseManager() {
  try {
    // Closing may fail, for instance on a lost connection, and must not throw out of the
    // destructor.
    Close(true);
  } catch (...) {
  }
}

TVXLCursor* TVXLRemoteDatabaseManager::OpenTable(const std::string& SchemaName, const std::string& TableName,
                                                 bool ReadOnly, bool Exclusive) {
  std::lock_guard<TVXLCriticalSection> L(Session_.SessionLock());
  TVXLOpenTableRequest Request;
  Request.Handle = Handle_;
  Request.SchemaName = SchemaName;
  Request.TableName = TableName;
  Request.ReadOnly = ReadOnly;
  Request.Exclusive = Exclusive;
  Request.Write(Session_.BeginRequest(rcOpenTable));
  TVXLWireReader Reader = Session_.EndRequest();
  TVXLOpenTableReply Reply;
  // Reads only the head of the reply, in the form that the server's version uses. The same reader
  // is then handed on, standing at the part that describes the cursor, so nothing may be read in
  // between.
  Reply.Read(Reader, Session_.ServerVersion());
  // The cursor's read-only state is the server's answer.
  return TVXLRemoteCursor::CreateFromReply(*this, Reader, Reply.CursorHandle, TableName, Reply.ReadOnly, Exclusive,
                                           false);
}

namespace {

// Reads a prepare reply into a new manager of the handle; a parameter list
// that does not decode frees the client's manager, which frees the server's.
template <typename TManager>
TManager* ReadPrepared(TVXLRemoteDatabaseManager& Database, TVXLWireReader& Reader) {
  // The handle is read ahead because the manager needs it on creation, before its parameters can
  // be decoded into it. The stream is then set back, so that TVXLPrepareReply reads the reply from
  // its start, handle included.
  const int64_t At = Reader.Stream().GetPosition();
  const int32_t Handle = Reader.Int32();
  auto Manager = std::make_unique<TManager>(Database, Handle);
  Reader.Stream().SetPosition(At);
  TVXLPrepareReply Reply;
  Reply.Read(Reader, Manager->Params());
  // Ownership passes to the caller only once the parameters are complete.
  return Manager.release();
}

}  // namespace

TVXLStatementManager* TVXLRemoteDatabaseManager::PrepareStatement(const std::string& SQL) {
  std::lock_guard<TVXLCriticalSection> L(Session_.SessionLock());
  TVXLHandleTextRequest Request;
  Request.Handle = Handle_;
  Request.Text = SQL;
  Request.Write(Session_.BeginRequest(rcPrepareStatement));
  // An error reply, such as one for a text the server refuses, is raised here, before any manager
  // exists on the client.
  TVXLWireReader Reader = Session_.EndRequest();
  return ReadPrepared<TVXLRemoteStatementManager>(*this, Reader);
}

TVXLProcedureManager* TVXLRemoteDatabaseManager::PrepareProcedure(const std::string& Name) {
  std::lock_guard<TVXLCriticalSection> L(Session_.SessionLock());
  TVXLHandleTextRequest Request;
  Request.Handle = Handle_;
  Request.Text = Name;
  Request.Write(Session_.BeginRequest(rcPrepareProcedure));
  TVXLWireReader Reader = Session_.EndRequest();
  return ReadPrepared<TVXLRemoteProcedureManager>(*this, Reader);
}

TVXLScriptManager* TVXLRemoteDatabaseManager::PrepareScript(const std::string& Script) {
  std::lock_guard<TVXLCriticalSection> L(Session_.SessionLock());
  TVXLHandleTextRequest Request;
  Request.Handle = Handle_;
  Request.Text = Script;
  Request.Write(Session_.BeginRequest(rcPrepareScript));
  TVXLWireReader Reader = Session_.EndRequest();
  return ReadPrepared<TVXLRemoteScriptManager>(*this, Reader);
}

void TVXLRemoteDatabaseManager::StartTransaction(const std::vector<std::string>& Tables) {
  std::lock_guard<TVXLCriticalSection> L(Session_.SessionLock());
  TVXLStartTransactionRequest Request;
  Request.Handle = Handle_;
  Request.Tables = Tables;
  Request.Write(Session_.BeginRequest(rcStartTransaction));
  // The reply has no value to return, but waiting for it is what brings the server's error back to
  // the caller.
  Session_.EndRequest();
}

void TVXLRemoteDatabaseManager::Commit(bool ForceFlush, bool KeepActive) {
  std::lock_guard<TVXLCriticalSection> L(Session_.SessionLock());
  TVXLCommitRequest Request;
  Request.Handle = Handle_;
  Request.ForceFlush = ForceFlush;
  Request.KeepTransaction = KeepActive;
  Request.Write(Session_.BeginRequest(rcCommitTransaction));
  // A commit is not repeatable: if its reply is lost, the caller gets the unknown-outcome error
  // and must check whether the changes were stored.
  Session_.EndRequest();
}

void TVXLRemoteDatabaseManager::Rollback() {
  std::lock_guard<TVXLCriticalSection> L(Session_.SessionLock());
  // Like the commit, this is not sent again once it went out and its reply was lost.
  Session_.BeginRequest(rcRollbackTransaction).WriteInt32(Handle_);
  Session_.EndRequest();
}

}  // namespace vxl
