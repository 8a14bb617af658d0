// SQL scripts of a local database and their debugger.
//
// A script is a parameterised block of procedural statements that is
// compiled (Prepare) and run (Execute) without being stored in the catalog.
// It may declare one result cursor (DECLARE c CURSOR WITH RETURN FOR s),
// whose cursor the run hands to the caller.
//
// The debugger runs the script on a thread of its own (StartDebugging). The
// run stops at breakpoints (flags on the statement tokens, set by line), at
// every statement in step mode and, with BreakOnError, on errors; each stop
// is reported through the session's DoScriptDebugPause(line, error) and the
// end of the run through DoScriptDebugEnd(stopped). While the run waits the
// caller inspects the declared names (GetVariableNames, GetVariableData) and
// goes on with StepOver (one statement or condition), Resume (to the next
// breakpoint or error), Pause (stop at the next statement) or Stop.
//
// Threads and locks:
// - Prepare, Execute, GetResultCursor, StartDebugging and destruction run on
//   a thread that holds the session's request lock (TVXLSessionManager::
//   Lock), like every other request of the session.
// - The debug thread takes the session's request lock for the whole run and
//   lets go of it only while the run waits at a stop and at its end; so a
//   second request of the same session waits until the next stop. A server
//   must therefore dispatch Pause, StepOver, StepInto, Resume, Stop and the
//   breakpoint calls WITHOUT taking the session's request lock: they take
//   only the debugger's own mutex, never wait for the request lock, and are
//   safe from any thread. The variable queries also take no request lock;
//   they answer only while the run waits at a stop or has ended (701 "The
//   script is running" otherwise), when nothing else touches the values.
// - The pause callback (DoScriptDebugPause) runs on the debug thread without
//   the debugger's mutex and, when the run waits, without the request lock;
//   it may call every operation here, Stop included (it marks the run
//   stopped and returns), but must not free the manager: the run goes on
//   using it when the callback returns.
// - The session's OnScriptDebugPause and OnScriptDebugEnd are read while the
//   run holds the request lock (or a Stop lent it) and called from that
//   copy, so a thread that holds the lock may replace them at any time (a
//   server's reconnect does), even while the run waits or ends.
// - A Stop, or the destruction, from a thread that holds the request lock
//   (or finds it free) lends the lock to the run while it waits for the run
//   to unwind, so neither waits for the other.
//
// Errors: 701 "Debugger error (%s)" ("Debugger not active" for a debugger
// call before StartDebugging). No exception leaves the debug thread: the
// run's error goes to the pause callback and DoScriptDebugEnd(True), and is
// kept for the owner (DebugError).
//
// Ownership: the database manager's script list owns the manager (it
// registers itself when made and leaves the list when freed); the manager
// owns its compiled script, evaluator context, debug thread and result
// cursor until the cursor is handed over.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/vxlthread.h"
#include "local/execution/vxllocaleval.h"
#include "model/vxlcatalogexpr.h"
#include "model/vxlscriptmgr.h"

namespace vxl {

class TVXLCursor;
class TVXLLocalDatabaseManager;
class TVXLLocalSessionManager;
class TVXLLocalScriptManager;

// The compiled script: the script grammar with result cursors, table and
// schema qualifiers and database operations (USE).
class TVXLDatabaseScript : public TVXLScriptRoutine {
 public:
  using TVXLScriptRoutine::TVXLScriptRoutine;

 protected:
  TGrammarEntry GetGrammarEntry() const override { return TGrammarEntry::Script; }
  TVXLParseFlags GetParseFlags() const override { return ParseFlags::Script; }
};

// 701, the debugger's error code.
inline constexpr int32_t DebuggerErrorCode = 701;
// How long Stop waits for the run to end (milliseconds). A run that needs
// the request lock back from the thread that calls Stop cannot end before
// that thread lets go of it: Stop then returns at this limit and the run
// ends, reporting DoScriptDebugEnd(True), as soon as the lock is free.
inline constexpr uint32_t ScriptStopWaitLimit = 5000;

// The thread that runs a debugged script. Made and driven by its script
// manager only; the debugger's state lives in the manager, under its mutex.
class TVXLScriptDebugThread : public TVXLThread {
 public:
  // Suspended, priority 2 (lower); StartDebugging starts it.
  explicit TVXLScriptDebugThread(TVXLLocalScriptManager& ScriptManager);
  ~TVXLScriptDebugThread() override;

 protected:
  // Takes the request lock, runs the script, lets go of the lock, then
  // reports DoScriptDebugEnd(stopped). Catches everything.
  void Execute() override;

 private:
  friend class TVXLLocalScriptManager;
  // The request lock for the run: taken, or lent by a Stop that holds it
  // and waits for this run to end. Called with the manager's lock held.
  void AcquireRequestLock(std::unique_lock<std::mutex>& Guard);

  TVXLLocalScriptManager& ScriptManager_;
  // The run holds the session's request lock now (debug thread only).
  bool HoldsRequestLock_ = false;
  // The error last reported to the pause callback (debug thread only).
  std::exception_ptr ReportedError_;
};

class TVXLLocalScriptManager : public TVXLScriptManager {
 public:
  // The run states of the debugger. Running: statements run; Paused: the
  // run waits at a stop; Stopping: Stop was asked, the run unwinds; Ended:
  // the run is over (also before the first StartDebugging).
  enum class TDebugState { Running, Paused, Stopping, Ended };

  // Registers with Owner's scripts; the script compiles against Owner's
  // catalog and the session's configuration.
  explicit TVXLLocalScriptManager(TVXLLocalDatabaseManager& Owner);
  // Stops a debugged run and waits for its thread (without limit: the
  // thread uses this manager), frees the result cursor not handed over, the
  // script and the context, and leaves Owner's list.
  ~TVXLLocalScriptManager() override;

  // Compiles Script under the catalog's read lock, binds its parameters
  // into Params and prepares the whole tree in the own context (USE
  // statements take effect here).
  void Prepare(const std::string& Script);

  int32_t GetExecutionTime() override;
  // Runs the script on this thread (701 "The script is running" while a
  // debugged run has not ended); hands its result cursor (nil when it
  // declares none or the run was stopped) to the caller, who frees it.
  // Status stages 0 and 2 (1 when stopped); a failure: stage 1 and log
  // event 361, then the error passes on.
  TVXLCursor* Execute() override;
  // The flag of the first breakpoint position on Line: Set and Remove
  // answer whether there is one, Has whether its flag is set.
  bool SetBreakpoint(int32_t Line) override;
  bool HasBreakpoint(int32_t Line) override;
  bool RemoveBreakpoint(int32_t Line) override;
  // Starts a new debug thread (the previous one, ended, is freed); 701
  // "The script is running" while a debugged run has not ended (Stop it
  // first).
  void StartDebugging() override;
  // The result cursor of the last run, handed to the caller (nil when none
  // or already handed over).
  TVXLCursor* GetResultCursor() override;
  void Pause() override;
  void StepOver() override;
  // As StepOver: called routines run at full speed.
  void StepInto() override;
  void Resume() override;
  // Stops the run and waits for it to end (ScriptStopWaitLimit); on the
  // debug thread itself (from the pause callback) only marks the run
  // stopped. The run's end reports DoScriptDebugEnd(True).
  void Stop() override;
  void GetVariableNames(std::vector<std::string>& List) override;
  void GetVariableData(const std::string& Name, TVXLVariableData& Data) override;

  // The debugger stops on errors (step mode stays on after the stop); off:
  // an error is reported through the pause callback without waiting and
  // ends the run. Any thread, at any time.
  std::atomic<bool> BreakOnError{false};

  // 701 "Debugger error (<Message>)".
  [[noreturn]] virtual void RaiseDebuggerError(const std::string& Message);

  TVXLLocalDatabaseManager& Owner() const { return Owner_; }
  TVXLDatabaseScript& Script() const { return *Script_; }
  TVXLEvaluatorContext& Context() const { return *Context_; }
  // The debugger's run state (any thread).
  TDebugState DebugState() const;
  // The error that ended the last debugged run (null when none); read it
  // after DoScriptDebugEnd.
  std::exception_ptr DebugError() const;

 private:
  friend class TVXLScriptDebugThread;

  TVXLLocalSessionManager& Session() const;
  // Runs the script on the calling thread, with the debug hook when
  // Debugged (the debug thread); False when it was stopped.
  bool RunScript(bool Debugged);
  // The statement hook of a debugged run (debug thread).
  void DebugHook(TVXLExprToken* Token, const std::exception* Error);
  // 701 "Debugger not active" without a debug thread.
  void CheckDebugger();
  // 701 "The script is running" unless the run waits or has ended.
  void CheckNotRunning();
  // The first breakpoint position on Line in the script's body; nil when
  // none.
  TVXLExprToken* FindBreakpoint(int32_t Line) const;
  // Marks the run stopping and wakes it; the session's stop request goes
  // out. Under DebugMutex_.
  void MarkStoppingLocked();
  // Stop, then the thread waited for (Limit, or without limit) and freed
  // when it ended. Nothing on the debug thread itself.
  void EndDebugThread(bool WaitWithoutLimit);
  void ReleaseValues() noexcept;
  bool OnDebugThread() const;

  TVXLLocalDatabaseManager& Owner_;
  std::unique_ptr<TVXLEvaluatorContext> Context_;
  std::unique_ptr<TVXLDatabaseScript> Script_;
  std::unique_ptr<TVXLCursor> ResultCursor_;
  int32_t ExecutionTime_ = 0;

  // The debugger's state: DebugState_, StepMode_, the breakpoint flags of
  // the script's tokens and DebugError_ are read and written only under
  // DebugMutex_; DebugChanged_ wakes the waiting run and the waiting Stop.
  mutable std::mutex DebugMutex_;
  std::condition_variable DebugChanged_;
  TDebugState DebugState_ = TDebugState::Ended;
  bool StepMode_ = false;
  std::exception_ptr DebugError_;
  // The debug thread has returned from its work (its end reported).
  bool ThreadDone_ = true;
  // A Stop that holds the request lock waits for the run: the run goes on
  // without taking the lock (it only unwinds) until it ends.
  bool LockLent_ = false;
  std::thread::id DebugThreadId_;
  std::unique_ptr<TVXLScriptDebugThread> DebugThread_;
};

}  // namespace vxl
