// The client's script manager: a proxy of a script prepared on the server,
// known by its handle, that also drives the server's script debugger.
//
// Execute and GetResultCursor bring back the output parameters, the
// execution time and, when the script answers one, the description of the
// server's result cursor, from which a remote cursor is built; that cursor
// belongs to the database (its cursor list), not to the manager.
//
// Debugging: StartDebugging (363) and the stepping requests Pause, StepOver,
// StepInto, Resume and Stop (368-372) answer only once the server's
// debugger has paused again or ended; the pause and the end arrive first,
// inside that request, as callbacks 9004 and 9005, which the session hands
// to its OnScriptDebugPause and OnScriptDebugEnd. While it handles 9004 the
// application may read variables (373, 374) and change breakpoints
// (365-367) through this manager: those are served at once, inside the
// callback. A stepping request sent from inside the callback is refused by
// the server (701): the script moves on once the callback returns and the
// next stepping request is sent.
//
// The manager registers with its database's list of scripts when created
// and leaves it when freed; its free request (362) never raises.
//
// Threads: every request runs under the session's request lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/vxlscriptmgr.h"
#include "remote/vxlremotesession.h"

namespace vxl {

class TVXLRemoteScriptManager : public TVXLScriptManager {
 public:
  TVXLRemoteScriptManager(TVXLRemoteDatabaseManager& Database, int32_t Handle);
  ~TVXLRemoteScriptManager() override;

  TVXLRemoteDatabaseManager& Database() const { return Database_; }
  int32_t Handle() const { return Handle_; }

  // Set by the owner before Execute or StartDebugging: whether the
  // application handles progress, status and log messages (callbacks 9001
  // to 9003) and the debugger's pause and end (9004, 9005); with
  // HasProgressHandler the exchange sits in the session's progress bracket.
  bool HasProgressHandler = false;
  bool HasStatusMessageHandler = false;
  bool HasLogMessageHandler = false;
  bool HasDebugHandlers = false;
  // The debugger pauses on a failing statement instead of ending the run.
  // Sent only to servers of 2.02 and later.
  bool BreakOnError = false;

  int32_t GetExecutionTime() override { return ExecutionTime_; }
  // Request 361.
  TVXLCursor* Execute() override;
  // Requests 365, 366, 367: the server's answer.
  bool SetBreakpoint(int32_t Line) override;
  bool HasBreakpoint(int32_t Line) override;
  bool RemoveBreakpoint(int32_t Line) override;
  // Request 363.
  void StartDebugging() override;
  // Request 364: the result of the last debugged run.
  TVXLCursor* GetResultCursor() override;
  // Requests 368 to 372.
  void Pause() override;
  void StepOver() override;
  void StepInto() override;
  void Resume() override;
  void Stop() override;
  // Request 373: List is replaced by the server's names.
  void GetVariableNames(std::vector<std::string>& List) override;
  // Request 374: Data is filled from the reply.
  void GetVariableData(const std::string& Name, TVXLVariableData& Data) override;

 private:
  TVXLCursor* ReadResult(TVXLWireReader& Reader, bool AlwaysTime);
  void SendHandleOnly(int32_t Code);
  bool SendLine(int32_t Code, int32_t Line);

  TVXLRemoteDatabaseManager& Database_;
  const int32_t Handle_;
  int32_t ExecutionTime_ = 0;
};

}  // namespace vxl
