/*
 * Drives a script that lives on the server, addressed by the handle each request carries. Every
 * operation is one exchange: take the session's request lock, begin a request, write its body, end
 * it and decode the reply before the lock is released. Running the script and fetching its result
 * cursor share one decoder, which may hand back a remote cursor; line requests and bare commands
 * go through two small helpers. The object stays in its database's script list from construction
 * to destruction, so the database must outlive it.
 */
#include "remote/vxlremotescript.h"

#include <mutex>

#include "remote/vxlremotecursor.h"

namespace vxl {

namespace {

// The session's progress bracket around an exchange, also on failure.
class TScriptProgressBracket {
 public:
  TScriptProgressBracket(TVXLSessionManager& Session, bool Active) : Session_(Session), Active_(Active) {
    // If this throws, the object was never constructed and its destructor does not run, so no
    // EndProgress follows a BeginProgress that failed.
    if (Active_) Session_.BeginProgress();
  }
  ~TScriptProgressBracket() {
    if (!Active_) return;
    // The destructor may run while an exchange's exception is unwinding; a second one escaping
    // here would end the process, so it is swallowed.
    try {
      Session_.EndProgress();
    } catch (...) {
    }
  }
  // A copy would call EndProgress a second time for one BeginProgress.
  TScriptProgressBracket(const TScriptProgressBracket&) = delete;
  TScriptProgressBracket& operator=(const TScriptProgressBracket&) = delete;

 private:
  TVXLSessionManager& Session_;
  bool Active_;
};

}  // namespace

TVXLRemoteScriptManager::TVXLRemoteScriptManager(TVXLRemoteDatabaseManager& Database, int32_t Handle)
    : Database_(Database), Handle_(Handle) {
  Database_.Scripts().Add(this);
}

TVXLRemoteScriptManager::~TVXLRemoteScriptManager() {
  // Leaves the list first, so the list no longer holds this object even when the exchange below
  // fails.
  Database_.Scripts().Remove(this);
  try {
    TVXLRemoteSessionManager& Session = Database_.Session();
    std::lock_guard<TVXLCriticalSection> L(Session.SessionLock());
    Session.BeginRequest(rcFreeScript).WriteInt32(Handle_);
    Session.EndRequest();
  } catch (...) {
  }
}

// Expects the session lock to be held by the caller. Returns nullptr when the reply names cursor
// handle 0, that is, when there is no result cursor.
TVXLCursor* TVXLRemoteScriptManager::ReadResult(TVXLWireReader& Reader, bool AlwaysTime) {
  TVXLRemoteSessionManager& Session = Database_.Session();
  TVXLExecuteRoutineReply Reply;
  Reply.Read(Reader, Params(), Session.ServerVersion(), AlwaysTime);
  // Stored before the cursor is built, so it keeps the new time even if the cursor's description
  // proves malformed and raises.
  ExecutionTime_ = Reply.ExecutionTime;
  if (Reply.Result.CursorHandle == 0) return nullptr;
  // Reader now stands just past the routine reply, at the cursor's description, so nothing may be
  // read between the two.
  return TVXLRemoteCursor::CreateFromReply(Database_, Reader, Reply.Result.CursorHandle, Reply.Result.CursorName,
                                           Reply.Result.ReadOnly, Reply.Result.Exclusive, true);
}

TVXLCursor* TVXLRemoteScriptManager::Execute() {
  TVXLRemoteSessionManager& Session = Database_.Session();
  std::lock_guard<TVXLCriticalSection> L(Session.SessionLock());
  // Declared after the lock, hence destroyed before it: EndProgress still runs under the session
  // lock, after the result has been read.
  TScriptProgressBracket Progress(Session, HasProgressHandler);
  TVXLExecuteRoutineRequest Request;
  Request.Handle = Handle_;
  Request.HasProgressHandler = HasProgressHandler;
  Request.HasStatusHandler = HasStatusMessageHandler;
  Request.HasLogHandler = HasLogMessageHandler;
  Request.Write(Session.BeginRequest(rcExecuteScript), Params(), true);
  TVXLWireReader Reader = Session.EndRequest();
  return ReadResult(Reader, false);
}

void TVXLRemoteScriptManager::StartDebugging() {
  TVXLRemoteSessionManager& Session = Database_.Session();
  std::lock_guard<TVXLCriticalSection> L(Session.SessionLock());
  TScriptProgressBracket Progress(Session, HasProgressHandler);
  TVXLDebugScriptRequest Request;
  Request.Handle = Handle_;
  Request.HasProgressHandler = HasProgressHandler;
  Request.HasStatusHandler = HasStatusMessageHandler;
  Request.HasLogHandler = HasLogMessageHandler;
  Request.HasDebugHandlers = HasDebugHandlers;
  Request.BreakOnError = BreakOnError;
  Request.Write(Session.BeginRequest(rcDebugScript), Params(), Session.ServerVersion());
  // Nothing is read from this reply; a result cursor is fetched separately by GetResultCursor.
  Session.EndRequest();
}

TVXLCursor* TVXLRemoteScriptManager::GetResultCursor() {
  TVXLRemoteSessionManager& Session = Database_.Session();
  std::lock_guard<TVXLCriticalSection> L(Session.SessionLock());
  Session.BeginRequest(rcGetScriptCursor).WriteInt32(Handle_);
  TVXLWireReader Reader = Session.EndRequest();
  return ReadResult(Reader, true);
}

// Sends handle and line under Code and returns the reply's Boolean. SetBreakpoint(12), for
// example, sends rcSetScriptBreakpoint with the handle and 12; Line is not checked here.
bool TVXLRemoteScriptManager::SendLine(int32_t Code, int32_t Line) {
  TVXLRemoteSessionManager& Session = Database_.Session();
  std::lock_guard<TVXLCriticalSection> L(Session.SessionLock());
  TVXLHandleIntRequest Request;
  Request.Handle = Handle_;
  Request.Value = Line;
  Request.Write(Session.BeginRequest(Code));
  return Session.EndRequest().Boolean();
}

bool TVXLRemoteScriptManager::SetBreakpoint(int32_t Line) { return SendLine(rcSetScriptBreakpoint, Line); }
bool TVXLRemoteScriptManager::HasBreakpoint(int32_t Line) { return SendLine(rcScriptBreakpoint, Line); }
bool TVXLRemoteScriptManager::RemoveBreakpoint(int32_t Line) { return SendLine(rcRemoveScriptBreakpoint, Line); }

// For commands whose body is the handle alone and whose reply carries nothing used here; an error
// raised by the exchange reaches the caller.
void TVXLRemoteScriptManager::SendHandleOnly(int32_t Code) {
  TVXLRemoteSessionManager& Session = Database_.Session();
  std::lock_guard<TVXLCriticalSection> L(Session.SessionLock());
  Session.BeginRequest(Code).WriteInt32(Handle_);
  Session.EndRequest();
}

void TVXLRemoteScriptManager::Pause() { SendHandleOnly(rcPauseScript); }
void TVXLRemoteScriptManager::StepOver() { SendHandleOnly(rcStepOverScript); }
void TVXLRemoteScriptManager::StepInto() { SendHandleOnly(rcStepIntoScript); }
void TVXLRemoteScriptManager::Resume() { SendHandleOnly(rcResumeScript); }
void TVXLRemoteScriptManager::Stop() { SendHandleOnly(rcStopScript); }

void TVXLRemoteScriptManager::GetVariableNames(std::vector<std::string>& List) {
  TVXLRemoteSessionManager& Session = Database_.Session();
  std::lock_guard<TVXLCriticalSection> L(Session.SessionLock());
  Session.BeginRequest(rcGetScriptVariableNames).WriteInt32(Handle_);
  TVXLWireReader Reader = Session.EndRequest();
  // Read into a local list and swapped in at the end, so a failed read leaves List untouched and a
  // good one replaces its old contents.
  std::vector<std::string> Names;
  ReadStrings(Reader, Names);
  List.swap(Names);
}

void TVXLRemoteScriptManager::GetVariableData(const std::string& Name, TVXLVariableData& Data) {
  TVXLRemoteSessionManager& Session = Database_.Session();
  std::lock_guard<TVXLCriticalSection> L(Session.SessionLock());
  TVXLHandleTextRequest Request;
  Request.Handle = Handle_;
  Request.Text = Name;
  Request.Write(Session.BeginRequest(rcGetScriptVariableData));
  TVXLWireReader Reader = Session.EndRequest();
  // The whole reply is decoded before Data is changed, so a reply that fails to decode leaves the
  // caller's values as they were.
  TVXLVariableDataReply Reply;
  Reply.Read(Reader);
  Data.Name = std::move(Reply.Name);
  Data.Kind = Reply.Kind;
  Data.Line = Reply.Line;
  Data.Column = Reply.Column;
  Data.DataType = std::move(Reply.TypeText);
  Data.Count = Reply.Count;
  Data.Value = std::move(Reply.ValueText);
}

}  // namespace vxl
