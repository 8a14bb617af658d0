// The server's script requests (361 to 374, and the free of a script, 362)
// and the script debugger's callbacks to the client (9004, 9005).
//
// A debugged script runs on a thread of its own. The connection has one
// user at a time: the connection thread lends it to the debugger's thread
// only while it waits for the debugger (a request that lets the script run:
// Debug Script, Step Over, Resume, Stop, and the free of a script), and the
// debugger's thread takes it for one callback at a time. The request then
// answers once the debugger has paused or ended and the client has
// answered that callback. A callback raised while the connection is not
// lent (a script freed by the close of its database, by the end of its
// session) goes unanswered without touching the connection.
//
// While the connection thread waits, it watches the connection: a client
// that goes away, or a server that stops, stops the script, so that a
// script in an endless loop never holds its session. A client that goes
// away while it handles a pause ends that callback as unanswered, and the
// script is then stopped the same way.
//
// Requests that would let the script run (or free it) are refused (701)
// while the connection waits for a callback: inside the pause callback they
// would be served by the debugger's own thread.
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "foundation/vxlerror.h"
#include "local/execution/vxlscriptmgr.h"
#include "local/storage/vxlindexedcursor.h"
#include "model/vxlcursor.h"
#include "model/vxlscriptmgr.h"
#include "remote/vxlserverengine.h"
#include "remote/vxlserverthread.h"

namespace vxl {

namespace {

constexpr int32_t DebuggerErrorCode = 701;
constexpr auto DebugPollInterval = std::chrono::milliseconds(50);

[[noreturn]] void RaiseDebuggerBusy(const char* Reason) {
  RaiseVXLError(DebuggerErrorCode, "Debugger error (%s)", {Reason});
}

void SetScriptBreakOnError(TVXLScriptManager& Script, bool Value) {
  if (auto* Local = dynamic_cast<TVXLLocalScriptManager*>(&Script)) Local->BreakOnError.store(Value);
}

// The engine's own script knows whether its debugged run goes on (for a
// session that a reconnect attached to this connection).
bool LocalRunGoesOn(TVXLScriptManager& Script) {
  auto* Local = dynamic_cast<TVXLLocalScriptManager*>(&Script);
  return Local && Local->DebugState() != TVXLLocalScriptManager::TDebugState::Ended;
}

}  // namespace

// ------------------------------------------------------- connection lending

bool TVXLServerThread::ConnectionGone() {
  TVXLServerClientSocketWrapper* Socket = ClientSocket();
  if (Socket == nullptr || !Socket->Open() || !CommsManager_->HasSocket()) return true;
  // Looks without taking anything: the end of the stream (the client went
  // away, or the connection was shut down) reads as 0.
  char Byte = 0;
  const ssize_t N = ::recv(Socket->Socket(), &Byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (N == 0) return true;
  return N < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

bool TVXLServerThread::BeginDebugCallback(bool Ending) {
  std::lock_guard<std::mutex> L(DebugLock_);
  if (Ending) DebugScript_ = nullptr;
  if (!DebugLent_ || DebugInCallback_) return false;
  DebugInCallback_ = true;
  DebugCallbackThread_ = std::this_thread::get_id();
  return true;
}

TVXLServerThread::TCallbackAccess::TCallbackAccess(TVXLServerThread& Thread) : Thread_(Thread) {
  const std::thread::id Me = std::this_thread::get_id();
  std::lock_guard<std::mutex> L(Thread_.DebugLock_);
  if (Me == Thread_.ConnectionThread_ || (Thread_.DebugInCallback_ && Thread_.DebugCallbackThread_ == Me)) {
    Kind_ = 1;
  } else if (Thread_.DebugLent_ && !Thread_.DebugInCallback_) {
    Thread_.DebugInCallback_ = true;
    Thread_.DebugCallbackThread_ = Me;
    Kind_ = 2;
  }
}

TVXLServerThread::TCallbackAccess::~TCallbackAccess() {
  if (Kind_ == 2) Thread_.EndDebugCallback(false);
}

void TVXLServerThread::EndDebugCallback(bool Signal) {
  {
    std::lock_guard<std::mutex> L(DebugLock_);
    DebugInCallback_ = false;
    DebugCallbackThread_ = std::thread::id();
    if (Signal) DebugEvent_ = true;
  }
  DebugChanged_.notify_all();
}

bool TVXLServerThread::DebugRunActive(TVXLScriptManager& Script) {
  const bool Local = LocalRunGoesOn(Script);
  std::lock_guard<std::mutex> L(DebugLock_);
  if (Local && !DebugScript_) DebugScript_ = &Script;
  return DebugScript_ == &Script;
}

bool TVXLServerThread::TakeCallbackLock(TVXLServerSessionManager& Session, bool& Taken) {
  Taken = false;
  {
    std::lock_guard<std::mutex> L(DebugLock_);
    if (DebugLockHeld_) return true;
  }
  // Whoever else holds the lock (a reconnect, a removal) has closed the
  // connection first.
  for (;;) {
    if (Session.SessionLock().TryEnter()) {
      Taken = true;
      return true;
    }
    if (Terminated() || ConnectionGone()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void TVXLServerThread::RunDebugger(TVXLServerSessionManager& Session, TVXLScriptManager& Script,
                                   const std::function<void()>& Step, bool Wait) {
  {
    std::lock_guard<std::mutex> L(DebugLock_);
    DebugLent_ = true;
    DebugEvent_ = false;
    DebugLockHeld_ = true;
  }
  std::exception_ptr Failure;
  try {
    Step();
  } catch (...) {
    Failure = std::current_exception();
  }
  bool Released = false;
  if (Wait && !Failure) {
    // The run takes the request lock while it runs; this request holds it
    // again once the debugger has paused or ended.
    {
      std::lock_guard<std::mutex> L(DebugLock_);
      DebugLockHeld_ = false;
    }
    // Whoever frees the session waits until this request is done with the
    // script (it stops the script first when the connection closes).
    Session.BeginDebuggerWait();
    Session.SessionLock().Leave();
    Released = true;
    bool Gone = false;
    {
      std::unique_lock<std::mutex> L(DebugLock_);
      while (!DebugEvent_ && DebugScript_ == &Script) {
        // The connection is looked at only while no callback uses it.
        if (!DebugInCallback_ && (Terminated() || ConnectionGone())) {
          Gone = true;
          break;
        }
        DebugChanged_.wait_for(L, DebugPollInterval);
      }
    }
    // A pause callback left unanswered by a client that went away.
    if (!Gone) Gone = Terminated() || ConnectionGone();
    if (Gone && DebugRunActive(Script)) {
      try {
        Script.Stop();
      } catch (...) {
      }
      std::lock_guard<std::mutex> L(DebugLock_);
      if (DebugScript_ == &Script) DebugScript_ = nullptr;
    }
  }
  {
    // A callback under way finishes before the connection is taken back.
    std::unique_lock<std::mutex> L(DebugLock_);
    DebugChanged_.wait(L, [this] { return !DebugInCallback_; });
    DebugLent_ = false;
    DebugEvent_ = false;
    DebugLockHeld_ = false;
  }
  if (Released) {
    Session.SessionLock().Enter();
    Session.EndDebuggerWait();
  }
  if (Failure) std::rethrow_exception(Failure);
}

// ---------------------------------------------------------------- callbacks

void TVXLServerThread::DebugPauseCallback(int32_t Position, const std::exception* Error) {
  TVXLDebugPauseCallback Message;
  Message.Position = Position;
  if (Error) {
    if (const auto* V = dynamic_cast<const EVXLException*>(Error)) {
      Message.ErrorCode = V->ErrorCode();
      Message.ErrorOfCodeZero = V->ErrorCode() == 0;
      Message.ErrorMessage = V->ErrorMessage();
      Message.ErrorLine = V->ErrorLine();
      Message.ErrorColumn = V->ErrorColumn();
    } else {
      Message.ErrorCode = VXLErrorGeneral;
      Message.ErrorMessage = Error->what();
    }
  }
  if (!BeginDebugCallback(false)) return;
  bool Answered = false;
  bool BreakOnError = false;
  {
    std::lock_guard<std::mutex> L(DebugLock_);
    BreakOnError = DebugBreakOnError_;
  }
  try {
    // The requests served during the pause run under the request lock and
    // send no callbacks of their own.
    std::shared_ptr<TVXLServerSessionManager> Session = Link_ ? Link_->Session() : nullptr;
    bool Taken = false;
    if (!Session || !TakeCallbackLock(*Session, Taken)) {
      EndDebugCallback(true);
      return;
    }
    TVXLLoginEvent Login;
    TVXLProgressEvent Progress;
    TVXLMessageEvent Status;
    TVXLMessageEvent Log;
    {
      Login.swap(Session->OnLogin);
      Progress.swap(Session->OnProgress);
      Status.swap(Session->OnStatusMessage);
      Log.swap(Session->OnLogMessage);
    }
    try {
      CommsManager_->BeginMessage(cbDebugPause);
      Message.Write(CommsManager_->CurrentStream());
      Answered = SendCallback();
    } catch (...) {
    }
    {
      Session->OnLogin.swap(Login);
      Session->OnProgress.swap(Progress);
      Session->OnStatusMessage.swap(Status);
      Session->OnLogMessage.swap(Log);
    }
    if (Taken) Session->SessionLock().Leave();
  } catch (...) {
  }
  // An error that does not pause the run (BreakOnError off) ends it: the
  // end that follows is the event the waiting request answers after.
  EndDebugCallback(!Error || BreakOnError || !Answered);
}

void TVXLServerThread::DebugEndCallback(bool Aborted) { DebugEnded(Aborted, true); }

void TVXLServerThread::DebugEnded(bool Aborted, bool Send) {
  if (!BeginDebugCallback(true)) {
    DebugChanged_.notify_all();
    return;
  }
  if (Send) {
    try {
      std::shared_ptr<TVXLServerSessionManager> Session = Link_ ? Link_->Session() : nullptr;
      bool Taken = false;
      if (Session && TakeCallbackLock(*Session, Taken)) {
        try {
          CommsManager_->BeginMessage(cbDebugEnd);
          CommsManager_->CurrentStream().WriteBoolean(Aborted);
          SendCallback();
        } catch (...) {
        }
        if (Taken) Session->SessionLock().Leave();
      }
    } catch (...) {
    }
  }
  EndDebugCallback(true);
}

// ----------------------------------------------------------------- requests

void TVXLServerThread::HandleScriptRequest(int32_t Code, TVXLServerSessionManager& Session) {
  TVXLWireReader Reader(CommsManager_->CurrentStream(), wsServer);
  const int64_t Start = Reader.Stream().GetPosition();
  auto* Script = EngineManager_.Handles().FindAs<TVXLScriptManager>(Reader.Int32(), hkScript, &Session);
  if (!Script) return ReplyInvalidRequest();
  auto IsDebugged = [this, Script] {
    std::lock_guard<std::mutex> L(DebugLock_);
    return DebugScript_ == Script;
  };
  auto ForgetDebugged = [this, Script] {
    std::lock_guard<std::mutex> L(DebugLock_);
    if (DebugScript_ == Script) DebugScript_ = nullptr;
  };
  // Letting the script run, or freeing it, from inside a callback would
  // have the debugger's thread wait for itself.
  auto CheckNotInCallback = [this] {
    if (CallbackDepth_ > 0) RaiseDebuggerBusy("The script cannot run, stop or be freed inside a callback");
  };
  switch (Code) {
    case rcFreeScript: {
      CheckNotInCallback();
      EngineManager_.Handles().RemoveObject(Script);
      ForgetDebugged();
      // A debugged script stops as it goes; its end callback may still
      // reach the client.
      RunDebugger(Session, *Script, [Script] { delete Script; }, false);
      ReplySuccess();
      return;
    }
    case rcExecuteScript: {
      if (IsDebugged()) RaiseDebuggerBusy("The script is being debugged");
      CheckNotInUse(Script, "script");
      TInUse Use(*this, {Script});
      Reader.Stream().SetPosition(Start);
      TVXLExecuteRoutineRequest Request;
      Request.Read(Reader, Script->Params(), true);
      InstallHandlerCallbacks(Session, Request.HasProgressHandler, Request.HasStatusHandler, Request.HasLogHandler);
      TVXLCursor* Cursor = Script->Execute();
      TVXLExecuteRoutineReply Reply;
      HandOutResult(Session, Cursor, Reply.Result);
      Reply.ExecutionTime = Script->GetExecutionTime();
      ReplySuccess();
      Reply.Write(CommsManager_->CurrentStream(), Script->Params(), ClientVersion);
      WriteResultDescription(Cursor);
      return;
    }
    case rcDebugScript: {
      Reader.Stream().SetPosition(Start);
      TVXLDebugScriptRequest Request;
      Request.Read(Reader, Script->Params(), ClientVersion);
      CheckNotInCallback();
      if (IsDebugged()) RaiseDebuggerBusy("The script is being debugged");
      InstallHandlerCallbacks(Session, Request.HasProgressHandler, Request.HasStatusHandler, Request.HasLogHandler);
      if (Request.HasDebugHandlers) {
        Session.OnScriptDebugPause = [this](int32_t Position, const std::exception* E) { DebugPauseCallback(Position, E); };
        Session.OnScriptDebugEnd = [this](bool Aborted) { DebugEndCallback(Aborted); };
      } else {
        // The debugger does not pause; its end still wakes the request.
        Session.OnScriptDebugPause = nullptr;
        Session.OnScriptDebugEnd = [this](bool Aborted) { DebugEnded(Aborted, false); };
      }
      SetScriptBreakOnError(*Script, Request.BreakOnError);
      {
        std::lock_guard<std::mutex> L(DebugLock_);
        DebugScript_ = Script;
        DebugBreakOnError_ = Request.BreakOnError;
      }
      try {
        RunDebugger(Session, *Script, [Script] { Script->StartDebugging(); }, true);
      } catch (...) {
        ForgetDebugged();
        throw;
      }
      ReplySuccess();
      return;
    }
    case rcGetScriptCursor: {
      TVXLCursor* Cursor = Script->GetResultCursor();
      TVXLExecuteRoutineReply Reply;
      // A second request for the same result names the cursor handed out
      // the first time.
      auto* Local = dynamic_cast<TVXLIndexedLocalCursor*>(Cursor);
      auto* Record = Local ? dynamic_cast<TVXLServerCursor*>(Local->GetOwner()) : nullptr;
      if (Record && Session.ServerCursors().Find(Record->Handle()) == Record) {
        Reply.Result.CursorHandle = Record->Handle();
        Reply.Result.CursorName = Cursor->Name();
        Reply.Result.ReadOnly = Cursor->ReadOnly();
        Reply.Result.Exclusive = Cursor->Exclusive();
      } else {
        HandOutResult(Session, Cursor, Reply.Result);
      }
      Reply.ExecutionTime = Script->GetExecutionTime();
      ReplySuccess();
      Reply.Write(CommsManager_->CurrentStream(), Script->Params(), ClientVersion, true);
      WriteResultDescription(Cursor);
      return;
    }
    case rcSetScriptBreakpoint:
    case rcScriptBreakpoint:
    case rcRemoveScriptBreakpoint: {
      const int32_t Line = Reader.Int32();
      const bool Result = Code == rcSetScriptBreakpoint ? Script->SetBreakpoint(Line)
                          : Code == rcScriptBreakpoint  ? Script->HasBreakpoint(Line)
                                                        : Script->RemoveBreakpoint(Line);
      ReplySuccess();
      CommsManager_->CurrentStream().WriteBoolean(Result);
      return;
    }
    case rcPauseScript:
    case rcStepOverScript:
    case rcStepIntoScript:
    case rcResumeScript:
    case rcStopScript:
      CheckNotInCallback();
      HandleDebugStep(Code, Session, *Script);
      ReplySuccess();
      return;
    case rcGetScriptVariableNames: {
      std::vector<std::string> Names;
      Script->GetVariableNames(Names);
      ReplySuccess();
      WriteStrings(CommsManager_->CurrentStream(), Names);
      return;
    }
    case rcGetScriptVariableData: {
      const std::string Name = Reader.String();
      TVXLVariableData Data;
      Script->GetVariableData(Name, Data);
      TVXLVariableDataReply Reply;
      Reply.Name = std::move(Data.Name);
      Reply.Kind = Data.Kind;
      Reply.Line = Data.Line;
      Reply.Column = Data.Column;
      Reply.TypeText = std::move(Data.DataType);
      Reply.Count = Data.Count;
      Reply.ValueText = std::move(Data.Value);
      ReplySuccess();
      Reply.Write(CommsManager_->CurrentStream());
      return;
    }
    default:
      ReplyInvalidRequest();
      return;
  }
}

void TVXLServerThread::HandleDebugStep(int32_t Code, TVXLServerSessionManager& Session, TVXLScriptManager& Script) {
  const bool Debugged = DebugRunActive(Script);
  switch (Code) {
    case rcPauseScript:
      // The script runs only while a request waits for it: when the client
      // can ask, it is paused already (or has ended); the next statement it
      // runs stops it again.
      Script.Pause();
      return;
    case rcStepOverScript:
    case rcStepIntoScript:
    case rcResumeScript:
      RunDebugger(
          Session, Script,
          [&Script, Code] {
            if (Code == rcResumeScript)
              Script.Resume();
            else if (Code == rcStepOverScript)
              Script.StepOver();
            else
              Script.StepInto();
          },
          Debugged);
      return;
    default:
      // Stop waits for the debugger's thread to end; its end callback
      // reaches the client meanwhile.
      RunDebugger(Session, Script, [&Script] { Script.Stop(); }, false);
      {
        std::lock_guard<std::mutex> L(DebugLock_);
        if (DebugScript_ == &Script) DebugScript_ = nullptr;
      }
      return;
  }
}

}  // namespace vxl
