// The script debugger: the debug thread, its statement hook and the calls
// that drive it. The handshake between the caller's threads and the debug
// thread is one state (Running, Paused, Stopping, Ended) and the step mode
// under the manager's mutex, with one condition variable: a call that
// changes the state wakes whoever waits for it, so no signal is lost
// whatever the order in which the two threads get there.
#include <chrono>

#include "local/execution/vxlscriptmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "sql/vxltoken.h"

namespace vxl {

namespace {
// How often a run that waits for the session's request lock looks again.
constexpr std::chrono::milliseconds RequestLockPoll{2};
}  // namespace

// ---------------------------------------------------------------------------
// The debug thread

TVXLScriptDebugThread::TVXLScriptDebugThread(TVXLLocalScriptManager& ScriptManager)
    : TVXLThread(true), ScriptManager_(ScriptManager) {
  SetPriority(2);
}

TVXLScriptDebugThread::~TVXLScriptDebugThread() { TerminateAndWait(); }

void TVXLScriptDebugThread::AcquireRequestLock(std::unique_lock<std::mutex>& Guard) {
  TVXLLocalScriptManager& M = ScriptManager_;
  TVXLCriticalSection& Lock = M.Session().SessionLock();
  for (;;) {
    if (M.LockLent_) return;
    if (Lock.TryEnter()) {
      HoldsRequestLock_ = true;
      return;
    }
    M.DebugChanged_.wait_for(Guard, RequestLockPoll);
  }
}

void TVXLScriptDebugThread::Execute() {
  TVXLLocalScriptManager& M = ScriptManager_;
  TVXLLocalSessionManager& S = M.Session();
  bool Stopped = true;
  std::exception_ptr Error;
  try {
    bool Run = false;
    {
      std::unique_lock<std::mutex> Guard(M.DebugMutex_);
      M.DebugThreadId_ = std::this_thread::get_id();
      AcquireRequestLock(Guard);
      Run = M.DebugState_ != TVXLLocalScriptManager::TDebugState::Stopping;
      // A stop asked of an earlier request is no stop of this run.
      if (Run) S.ClearStopRequest();
    }
    if (Run) Stopped = !M.RunScript(true);
  } catch (...) {
    Error = std::current_exception();
    Stopped = true;
  }
  // The end is reported outside the request lock, while a reconnect may
  // install the session's callbacks: the callback is read under the lock
  // (held, or lent by a Stop that holds it).
  TVXLScriptDebugEndEvent OnEnd;
  try {
    OnEnd = S.OnScriptDebugEnd;
  } catch (...) {
  }
  if (HoldsRequestLock_) {
    HoldsRequestLock_ = false;
    S.Unlock();
  }
  bool StoppedByDebugger = false;
  {
    std::lock_guard<std::mutex> Guard(M.DebugMutex_);
    StoppedByDebugger = M.DebugState_ == TVXLLocalScriptManager::TDebugState::Stopping;
    M.DebugState_ = TVXLLocalScriptManager::TDebugState::Ended;
    M.DebugError_ = Error;
  }
  // The debugger's own stop ends here; a stop asked by someone else stays.
  if (StoppedByDebugger) S.ClearStopRequest();
  try {
    if (OnEnd) OnEnd(Stopped);
  } catch (...) {
  }
  {
    std::lock_guard<std::mutex> Guard(M.DebugMutex_);
    M.ThreadDone_ = true;
  }
  M.DebugChanged_.notify_all();
}

// ---------------------------------------------------------------------------
// The statement hook of a debugged run

void TVXLLocalScriptManager::DebugHook(TVXLExprToken* Token, const std::exception* Error) {
  TVXLLocalSessionManager& S = Session();
  TVXLScriptDebugThread* Thread = nullptr;
  bool Wait = false;
  // Called outside the request lock when the run waits, while a reconnect
  // may install the session's callbacks: read here, under the lock the run
  // holds (or a Stop lent it).
  TVXLScriptDebugPauseEvent OnPause;
  {
    std::lock_guard<std::mutex> Guard(DebugMutex_);
    Thread = DebugThread_.get();
    if (!Thread || DebugState_ != TDebugState::Running) return;
    if (!S.OnScriptDebugPause) return;
    if (Error) {
      // One error passes the guards of every statement that encloses the
      // failing one (a LOOP, a REPEAT): it is reported once, where it failed.
      std::exception_ptr Current = std::current_exception();
      if (Current && Current == Thread->ReportedError_) return;
      Thread->ReportedError_ = Current;
    }
    if (!StepMode_ && !Token->Breakpoint() && !Error) return;
    OnPause = S.OnScriptDebugPause;
    StepMode_ = Error ? BreakOnError.load() : true;
    Wait = StepMode_;
    // Paused before the callback runs: a Resume or Stop made from the
    // callback, or by another thread right after it, finds the run paused.
    if (Wait) DebugState_ = TDebugState::Paused;
  }
  if (Wait && Thread->HoldsRequestLock_) {
    Thread->HoldsRequestLock_ = false;
    S.Unlock();
  }
  try {
    OnPause(Token->Line, Error);
  } catch (...) {
    // The callback's own failure is no failure of the script.
  }
  if (Wait) {
    std::unique_lock<std::mutex> Guard(DebugMutex_);
    DebugChanged_.wait(Guard, [this] { return DebugState_ != TDebugState::Paused; });
    Thread->AcquireRequestLock(Guard);
  }
  // Calls made while paused may have left another context current.
  S.GetEvaluator().SetContext(Context_.get());
}

// ---------------------------------------------------------------------------
// The calls that drive the debugger

TVXLLocalScriptManager::TDebugState TVXLLocalScriptManager::DebugState() const {
  std::lock_guard<std::mutex> Guard(DebugMutex_);
  return DebugState_;
}

std::exception_ptr TVXLLocalScriptManager::DebugError() const {
  std::lock_guard<std::mutex> Guard(DebugMutex_);
  return DebugError_;
}

bool TVXLLocalScriptManager::OnDebugThread() const {
  std::lock_guard<std::mutex> Guard(DebugMutex_);
  return DebugThread_ && !ThreadDone_ && DebugThreadId_ == std::this_thread::get_id();
}

void TVXLLocalScriptManager::CheckDebugger() {
  bool Active;
  {
    std::lock_guard<std::mutex> Guard(DebugMutex_);
    Active = DebugThread_ != nullptr;
  }
  if (!Active) RaiseDebuggerError("Debugger not active");
}

void TVXLLocalScriptManager::CheckNotRunning() {
  TDebugState State;
  {
    std::lock_guard<std::mutex> Guard(DebugMutex_);
    State = DebugState_;
  }
  if (State != TDebugState::Paused && State != TDebugState::Ended) RaiseDebuggerError("The script is running");
}

void TVXLLocalScriptManager::StartDebugging() {
  bool Busy = false;
  std::unique_ptr<TVXLScriptDebugThread> Previous;
  {
    std::unique_lock<std::mutex> Guard(DebugMutex_);
    // A run that has ended, past its request lock, is only reporting its
    // end: wait for that, so that a caller told of the end may start again
    // at once (unless called from that report, on the run's own thread).
    if (DebugThread_ && !ThreadDone_ && DebugState_ == TDebugState::Ended &&
        DebugThreadId_ != std::this_thread::get_id())
      DebugChanged_.wait(Guard, [this] { return ThreadDone_; });
    // A run that has not ended needs Stop first: ending it here could wait
    // for the request lock this caller holds.
    if (DebugThread_ && !ThreadDone_) {
      Busy = true;
    } else {
      Previous = std::move(DebugThread_);
      DebugState_ = TDebugState::Running;
      StepMode_ = false;
      DebugError_ = nullptr;
      ThreadDone_ = false;
      LockLent_ = false;
    }
  }
  if (Busy) RaiseDebuggerError("The script is running");
  if (Previous) Previous->WaitFor();
  Previous.reset();
  std::unique_ptr<TVXLScriptDebugThread> Thread;
  try {
    Thread.reset(TVXLThread::Create<TVXLScriptDebugThread>(*this));
  } catch (...) {
    std::lock_guard<std::mutex> Guard(DebugMutex_);
    DebugState_ = TDebugState::Ended;
    ThreadDone_ = true;
    throw;
  }
  TVXLScriptDebugThread* Started = Thread.get();
  {
    std::lock_guard<std::mutex> Guard(DebugMutex_);
    DebugThread_ = std::move(Thread);
  }
  Started->Resume();
}

void TVXLLocalScriptManager::Pause() {
  CheckDebugger();
  std::lock_guard<std::mutex> Guard(DebugMutex_);
  StepMode_ = true;
}

void TVXLLocalScriptManager::StepOver() {
  CheckDebugger();
  {
    std::lock_guard<std::mutex> Guard(DebugMutex_);
    if (DebugState_ != TDebugState::Paused) return;
    DebugState_ = TDebugState::Running;
  }
  DebugChanged_.notify_all();
}

void TVXLLocalScriptManager::StepInto() { StepOver(); }

void TVXLLocalScriptManager::Resume() {
  CheckDebugger();
  {
    std::lock_guard<std::mutex> Guard(DebugMutex_);
    StepMode_ = false;
    if (DebugState_ != TDebugState::Paused) return;
    DebugState_ = TDebugState::Running;
  }
  DebugChanged_.notify_all();
}

void TVXLLocalScriptManager::Stop() {
  CheckDebugger();
  EndDebugThread(false);
}

void TVXLLocalScriptManager::MarkStoppingLocked() {
  if (DebugState_ == TDebugState::Ended) return;
  DebugState_ = TDebugState::Stopping;
  StepMode_ = false;
  // The run's own stop request: seen by every statement, loop, row loop and
  // progress report of the run, in whatever context it is.
  Session().RequestStop();
}

void TVXLLocalScriptManager::EndDebugThread(bool WaitWithoutLimit) {
  {
    std::lock_guard<std::mutex> Guard(DebugMutex_);
    if (!DebugThread_) return;
    MarkStoppingLocked();
  }
  DebugChanged_.notify_all();
  if (OnDebugThread()) return;  // the run ends when the pause callback returns
  // A caller that holds the request lock (or takes it now, free) lends it to
  // the run, which then unwinds without it while the caller waits here.
  TVXLCriticalSection& Lock = Session().SessionLock();
  const bool Lent = Lock.TryEnter();
  std::unique_lock<std::mutex> Guard(DebugMutex_);
  if (Lent) {
    LockLent_ = true;
    DebugChanged_.notify_all();
  }
  const auto Done = [this] { return ThreadDone_; };
  if (Lent || WaitWithoutLimit)
    DebugChanged_.wait(Guard, Done);
  else
    DebugChanged_.wait_for(Guard, std::chrono::milliseconds(ScriptStopWaitLimit), Done);
  LockLent_ = false;
  const bool Ended = ThreadDone_;
  std::unique_ptr<TVXLScriptDebugThread> Thread;
  if (Ended) Thread = std::move(DebugThread_);
  Guard.unlock();
  if (Lent) Lock.Leave();
  if (Thread) Thread->WaitFor();
}

}  // namespace vxl
