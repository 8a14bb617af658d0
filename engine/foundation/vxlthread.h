// The engine's worker threads, manual-reset events and timer threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace vxl {

// A time-out that never ends.
inline constexpr uint32_t VXLInfinite = 0xFFFFFFFFu;

// The operating system's message for an errno value.
std::string SystemErrorMessage(int ErrorCode);

// Raises EVXLPlatformError "Thread error: <system message> (<code>)" when
// ErrorCode (an errno value) is not 0; does nothing for 0.
void CheckThreadError(int ErrorCode);

// A worker thread object. A subclass supplies Execute, which polls Terminated.
//
// Construction and start: thread objects are made with TVXLThread::Create<T>
// (args...), which constructs the object completely and then, unless it was
// created suspended, starts its thread; a suspended thread starts at its first
// Resume. (A thread started from inside a base constructor could reach a
// half-built object.)
//
// Ownership: the creator owns the object and frees it with delete, which
// terminates the thread and waits for it when it still runs; or the thread
// frees itself after Execute when FreeOnTerminate is set, in which case nobody
// may touch the object once it has started, except a holder that can prove it
// is still alive (for example through a list the thread leaves in DoTerminate:
// FreeOnTerminate is read only after DoTerminate).
//
// Failures: an exception that escapes Execute or OnTerminate ends the thread,
// never the process; the first one is kept in FatalException for the owner.
//
// A subclass whose Execute uses members of its own calls TerminateAndWait at
// the start of its destructor, before those members go.
class TVXLThread {
 public:
  using TVXLThreadNotify = std::function<void(TVXLThread* Sender)>;

  // Constructs a T from Args, then starts it unless it was created suspended.
  // The result belongs to the caller unless FreeOnTerminate is set.
  template <typename T, typename... A>
  static T* Create(A&&... Args) {
    T* Thread = new T(std::forward<A>(Args)...);
    try {
      static_cast<TVXLThread*>(Thread)->AfterConstruction();
    } catch (...) {
      delete Thread;
      throw;
    }
    return Thread;
  }

  explicit TVXLThread(bool CreateSuspended);
  TVXLThread(const TVXLThread&) = delete;
  TVXLThread& operator=(const TVXLThread&) = delete;
  virtual ~TVXLThread();

  // Decreases the suspend count; on reaching 0 the thread starts. Calls
  // beyond that do nothing. Called by the controlling thread only.
  void Resume();

  // Sets Terminated; nothing else (no signal, no wait).
  virtual void Terminate();

  // Waits without time-out until the thread has ended and returns its
  // ReturnValue; at once for a thread that never started. Raises "Thread
  // error" when called on the thread itself.
  int32_t WaitFor();

  // Priority index 0 (idle) .. 6 (time-critical), 3 (normal) by default.
  // Applied to the running thread as far as the system allows (lowering
  // needs no privilege, raising usually does); a refusal is not an error.
  uint8_t Priority() const;
  void SetPriority(uint8_t Index);

  bool CreateSuspended() const { return CreateSuspended_; }
  bool Suspended() const { return Suspended_; }
  int32_t SuspendCount() const { return SuspendCount_; }
  bool Terminated() const { return Terminated_.load(std::memory_order_acquire); }
  bool Started() const { return Started_.load(std::memory_order_acquire); }
  bool Finished() const { return Finished_.load(std::memory_order_acquire); }
  uint32_t ThreadID() const;  // the system thread id; 0 before the start

  bool FreeOnTerminate() const;
  void SetFreeOnTerminate(bool Value);

  int32_t ReturnValue() const { return ReturnValue_.load(); }

  // Called on the ending thread after Execute; set it before the start.
  void SetOnTerminate(TVXLThreadNotify Callback) { OnTerminate_ = std::move(Callback); }

  // The first exception that escaped Execute or OnTerminate (null when none)
  // and its message; read them after WaitFor.
  std::exception_ptr FatalException() const;
  std::string FatalMessage() const;

 protected:
  virtual void Execute() = 0;
  // Calls OnTerminate (Self) when assigned; runs on the ending thread.
  virtual void DoTerminate();

  void SetReturnValue(int32_t Value) { ReturnValue_.store(Value); }

  // When the thread runs: Terminate, then WaitFor. Nothing when called on the
  // thread itself or when the thread never started. Never raises.
  void TerminateAndWait() noexcept;

  // Keeps Failure as FatalException unless one is kept already; for a
  // subclass that catches a failure and goes on.
  void KeepFailure(std::exception_ptr Failure);

 private:
  void AfterConstruction();
  void StartThread();
  void ApplyPriorityLocked();
  bool OnOwnThread() const;
  static void ThreadProc(TVXLThread* Self, std::promise<void> Published);

  mutable std::mutex StateLock_;  // guards the id, priority, flags and fatal state
  std::condition_variable StateChanged_;
  std::mutex JoinLock_;
  std::thread Thread_;
  uint32_t ThreadID_ = 0;
  bool IdPublished_ = false;
  uint8_t Priority_ = 3;
  const bool CreateSuspended_;
  bool Suspended_;
  int32_t SuspendCount_;
  std::atomic<bool> Terminated_{false};
  bool FreeOnTerminate_ = false;
  std::atomic<bool> Started_{false};
  std::atomic<bool> Finished_{false};
  std::atomic<int32_t> ReturnValue_{0};
  TVXLThreadNotify OnTerminate_;
  std::exception_ptr FatalException_;
  std::string FatalMessage_;
};

// A manual-reset event, created non-signalled. Any thread may set, reset or
// wait on it.
class TVXLEvent {
 public:
  TVXLEvent() = default;
  TVXLEvent(const TVXLEvent&) = delete;
  TVXLEvent& operator=(const TVXLEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  // True only when the event is (or becomes) signalled within Timeout
  // milliseconds; VXLInfinite waits without limit; 0 only tests.
  bool WaitFor(uint32_t Timeout);

 private:
  std::mutex Lock_;
  std::condition_variable Changed_;
  bool Signalled_ = false;
};

class TVXLThreadTimer;

// The thread of a TVXLThreadTimer: waits Interval milliseconds on its event
// and fires the timer at each time-out, until stopped. Priority 2 (lower).
class TVXLTimerThread : public TVXLThread {
 public:
  TVXLTimerThread(bool CreateSuspended, TVXLThreadTimer* Timer, uint32_t Interval);
  ~TVXLTimerThread() override;

  // Ends the loop: starts the thread when still suspended, then sets
  // Terminated and signals the event. The caller then waits for it.
  void Stop();

  TVXLThreadTimer* Timer() const { return Timer_; }
  uint32_t Interval() const { return Interval_; }

 protected:
  void Execute() override;

 private:
  TVXLEvent Event_;
  TVXLThreadTimer* const Timer_;
  const uint32_t Interval_;
};

// Fires OnTimer every Interval milliseconds on a thread of its own while
// Enabled, with a callback and a non-zero interval. The interval runs from
// the end of one callback, so callbacks never overlap. Every effective change
// replaces the running thread by a new one; the setters and the destructor
// wait for the old thread to end and so must not be called from OnTimer.
class TVXLThreadTimer {
 public:
  using TVXLTimerEvent = std::function<void(TVXLThreadTimer* Sender)>;

  TVXLThreadTimer() = default;
  TVXLThreadTimer(const TVXLThreadTimer&) = delete;
  TVXLThreadTimer& operator=(const TVXLThreadTimer&) = delete;
  ~TVXLThreadTimer();

  bool Enabled() const { return Enabled_; }
  void SetEnabled(bool Value);        // restarts only when the value changes
  uint32_t Interval() const { return Interval_; }
  void SetInterval(uint32_t Value);   // restarts only when the value changes
  void SetOnTimer(TVXLTimerEvent Callback);  // always restarts

  // The running timer thread or null. A callback that raised ends its thread
  // (Finished, with the failure in FatalException) until the next restart.
  TVXLTimerThread* Thread() const { return Thread_.get(); }

  // Calls OnTimer (Self) when assigned; runs on the timer thread.
  void DoTimer();

 private:
  void StopThread();
  void UpdateTimer();

  uint32_t Interval_ = 1000;
  std::unique_ptr<TVXLTimerThread> Thread_;
  TVXLTimerEvent OnTimer_;
  bool Enabled_ = false;
};

}  // namespace vxl
