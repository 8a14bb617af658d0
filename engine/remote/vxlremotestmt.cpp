/*
 * Runs a prepared statement or procedure call on the server and turns the reply into stored
 * results and, where there is one, a cursor. An execution holds the session lock from writing the
 * request until the cursor is built. One reader passes through the reply in order: the execution's
 * results first, then the cursor description. Destroying a manager frees its handle on the server.
 */
#include "remote/vxlremotestmt.h"

#include "foundation/vxlerror.h"
#include "remote/vxlremotecursor.h"

namespace vxl {

namespace {

// The session's progress bracket around an exchange, also on failure.
class TProgressBracket {
 public:
  // When BeginProgress throws, the destructor does not run, so EndProgress only follows a bracket
  // that was opened.
  TProgressBracket(TVXLSessionManager& Session, bool Active) : Session_(Session), Active_(Active) {
    if (Active_) Session_.BeginProgress();
  }
  ~TProgressBracket() {
    if (!Active_) return;
    // An exception leaving a destructor would end the program, so it is dropped; an error of the
    // exchange itself still passes on.
    try {
      Session_.EndProgress();
    } catch (...) {
    }
  }
  TProgressBracket(const TProgressBracket&) = delete;
  TProgressBracket& operator=(const TProgressBracket&) = delete;

 private:
  TVXLSessionManager& Session_;
  bool Active_;
};

// Called from destructors, so taking the lock is inside the try as well.
void SendFree(TVXLRemoteSessionManager& Session, int32_t Code, int32_t Handle) {
  try {
    std::lock_guard<TVXLCriticalSection> L(Session.SessionLock());
    Session.BeginRequest(Code).WriteInt32(Handle);
    Session.EndRequest();
  } catch (...) {
  }
}

// Reader must stand just behind the fields Reply.Read took. Handle 0 means the execution gave no
// cursor, and the answer is null.
TVXLCursor* ReadResult(TVXLRemoteDatabaseManager& Database, TVXLWireReader& Reader, const TVXLResultHead& Head) {
  if (Head.CursorHandle == 0) return nullptr;
  return TVXLRemoteCursor::CreateFromReply(Database, Reader, Head.CursorHandle, Head.CursorName, Head.ReadOnly,
                                           Head.Exclusive, true);
}

}  // namespace

// ------------------------------------------------ TVXLRemoteStatementManager

TVXLRemoteStatementManager::TVXLRemoteStatementManager(TVXLRemoteDatabaseManager& Database, int32_t Handle)
    : Database_(Database), Handle_(Handle) {
  Database_.Statements().Add(this);
}

TVXLRemoteStatementManager::~TVXLRemoteStatementManager() {
  // Leaves the list first, so that it does not hold a half-destroyed manager while the free
  // request waits for its reply.
  Database_.Statements().Remove(this);
  SendFree(Database_.Session(), rcFreeStatement, Handle_);
}

TVXLCursor* TVXLRemoteStatementManager::Execute() {
  TVXLRemoteSessionManager& Session = Database_.Session();
  std::lock_guard<TVXLCriticalSection> L(Session.SessionLock());
  // Declared after the lock and so destroyed before it: EndProgress runs with the lock still held.
  TProgressBracket Progress(Session, HasProgressHandler);
  TVXLExecuteStatementRequest Request;
  Request.Handle = Handle_;
  Request.RequestSensitive = RequestSensitive;
  Request.Constrained = Constrained;
  Request.RequestPlan = RequestPlan;
  Request.HasProgressHandler = HasProgressHandler;
  Request.HasStatusHandler = HasStatusMessageHandler;
  Request.HasLogHandler = HasLogMessageHandler;
  Request.Write(Session.BeginRequest(rcExecuteStatement), Params());
  TVXLWireReader Reader = Session.EndRequest();
  TVXLExecuteStatementReply Reply;
  Reply.Read(Reader, Params(), Session.ServerVersion());
  // Set only after Reply.Read has succeeded, so a failed exchange leaves the values of the
  // previous execution in place.
  Sensitive_ = Reply.Sensitive;
  Plan_ = Reply.Plan;
  RowsAffected_ = Reply.RowsAffected;
  ExecutionTime_ = Reply.ExecutionTime;
  return ReadResult(Database_, Reader, Reply.Result);
}

// ------------------------------------------------ TVXLRemoteProcedureManager

TVXLRemoteProcedureManager::TVXLRemoteProcedureManager(TVXLRemoteDatabaseManager& Database, int32_t Handle)
    : Database_(Database), Handle_(Handle) {
  Database_.Procedures().Add(this);
}

TVXLRemoteProcedureManager::~TVXLRemoteProcedureManager() {
  Database_.Procedures().Remove(this);
  SendFree(Database_.Session(), rcFreeProcedure, Handle_);
}

TVXLCursor* TVXLRemoteProcedureManager::Execute() {
  TVXLRemoteSessionManager& Session = Database_.Session();
  std::lock_guard<TVXLCriticalSection> L(Session.SessionLock());
  // Depends on the client's flag alone: the bracket opens whatever the server's version.
  TProgressBracket Progress(Session, HasProgressHandler);
  TVXLExecuteRoutineRequest Request;
  Request.Handle = Handle_;
  Request.HasProgressHandler = HasProgressHandler;
  Request.HasStatusHandler = HasStatusMessageHandler;
  Request.HasLogHandler = HasLogMessageHandler;
  Request.Write(Session.BeginRequest(rcExecuteProcedure), Params(), Session.ServerVersion() >= VXLVersion102);
  TVXLWireReader Reader = Session.EndRequest();
  TVXLExecuteRoutineReply Reply;
  Reply.Read(Reader, Params(), Session.ServerVersion());
  ExecutionTime_ = Reply.ExecutionTime;
  return ReadResult(Database_, Reader, Reply.Result);
}

}  // namespace vxl
