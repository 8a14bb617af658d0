#include "foundation/vxlthread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <system_error>

#include "foundation/vxlerror.h"

namespace vxl {

namespace {

// Nice values for the priority indexes idle .. time-critical.
constexpr int PriorityNice[7] = {19, 10, 5, 0, -5, -10, -20};

uint32_t CurrentThreadId() { return static_cast<uint32_t>(gettid()); }

}  // namespace

std::string SystemErrorMessage(int ErrorCode) {
  char Buffer[256];
  // The GNU form returns a pointer to the message (maybe a static string).
  const char* Msg = strerror_r(ErrorCode, Buffer, sizeof Buffer);
  return Msg ? std::string(Msg) : std::string();
}

void CheckThreadError(int ErrorCode) {
  if (ErrorCode == 0) return;
  throw EVXLPlatformError(FormatVXLMessage("Thread error: %s (%s)",
                                           {SystemErrorMessage(ErrorCode), std::to_string(ErrorCode)}));
}

// ---------------------------------------------------------------- TVXLThread

TVXLThread::TVXLThread(bool CreateSuspended)
    : CreateSuspended_(CreateSuspended),
      Suspended_(CreateSuspended),
      SuspendCount_(CreateSuspended ? 1 : 0) {}

TVXLThread::~TVXLThread() {
  TerminateAndWait();
  std::lock_guard<std::mutex> Join(JoinLock_);
  if (!Thread_.joinable()) return;
  try {
    if (Thread_.get_id() == std::this_thread::get_id())
      Thread_.detach();
    else
      Thread_.join();
  } catch (...) {
    // A destructor cannot report; the thread has ended or will end on its own.
  }
}

void TVXLThread::AfterConstruction() {
  if (!CreateSuspended_) StartThread();
}

void TVXLThread::StartThread() {
  // The new thread reports its start through a shared state of its own, not
  // through this object: a thread that frees itself may be gone before the
  // creator has left this function.
  std::promise<void> Published;
  std::future<void> WhenPublished = Published.get_future();
  {
    // Held while Thread_ is assigned: the new thread takes this lock first.
    std::unique_lock<std::mutex> L(StateLock_);
    try {
      Thread_ = std::thread(&TVXLThread::ThreadProc, this, std::move(Published));
    } catch (const std::system_error& E) {
      L.unlock();
      CheckThreadError(E.code().value() != 0 ? E.code().value() : EAGAIN);
    }
    Started_.store(true, std::memory_order_release);
  }
  WhenPublished.wait();
}

void TVXLThread::Resume() {
  if (SuspendCount_ <= 0) return;
  if (--SuspendCount_ > 0) return;
  // Cleared before the start: a thread that frees itself may be gone as soon
  // as it has started.
  Suspended_ = false;
  try {
    StartThread();
  } catch (...) {
    Suspended_ = true;
    SuspendCount_ = 1;
    throw;
  }
}

void TVXLThread::Terminate() { Terminated_.store(true, std::memory_order_release); }

bool TVXLThread::OnOwnThread() const {
  std::lock_guard<std::mutex> L(StateLock_);
  return IdPublished_ && !Finished_.load() && ThreadID_ == CurrentThreadId();
}

int32_t TVXLThread::WaitFor() {
  if (!Started()) return ReturnValue();
  if (OnOwnThread()) CheckThreadError(EDEADLK);
  {
    std::unique_lock<std::mutex> L(StateLock_);
    StateChanged_.wait(L, [this] { return Finished_.load(); });
  }
  std::lock_guard<std::mutex> Join(JoinLock_);
  if (Thread_.joinable()) {
    try {
      Thread_.join();
    } catch (const std::system_error& E) {
      CheckThreadError(E.code().value() != 0 ? E.code().value() : EINVAL);
    }
  }
  return ReturnValue();
}

void TVXLThread::TerminateAndWait() noexcept {
  if (!Started() || Finished() || OnOwnThread()) return;
  try {
    Terminate();
    WaitFor();
  } catch (...) {
    // Only reached when the system refuses the join; nothing more to do.
  }
}

uint8_t TVXLThread::Priority() const {
  std::lock_guard<std::mutex> L(StateLock_);
  return Priority_;
}

void TVXLThread::SetPriority(uint8_t Index) {
  std::lock_guard<std::mutex> L(StateLock_);
  Priority_ = Index > 6 ? 6 : Index;
  if (IdPublished_ && !Finished_.load()) ApplyPriorityLocked();
}

void TVXLThread::ApplyPriorityLocked() {
  // Best effort: an unprivileged process may lower a thread's priority but
  // usually not raise it, and the engine works either way.
  if (setpriority(PRIO_PROCESS, ThreadID_, PriorityNice[Priority_]) != 0) errno = 0;
}

uint32_t TVXLThread::ThreadID() const {
  std::lock_guard<std::mutex> L(StateLock_);
  return ThreadID_;
}

bool TVXLThread::FreeOnTerminate() const {
  std::lock_guard<std::mutex> L(StateLock_);
  return FreeOnTerminate_;
}

void TVXLThread::SetFreeOnTerminate(bool Value) {
  std::lock_guard<std::mutex> L(StateLock_);
  FreeOnTerminate_ = Value;
}

std::exception_ptr TVXLThread::FatalException() const {
  std::lock_guard<std::mutex> L(StateLock_);
  return FatalException_;
}

std::string TVXLThread::FatalMessage() const {
  std::lock_guard<std::mutex> L(StateLock_);
  return FatalMessage_;
}

void TVXLThread::KeepFailure(std::exception_ptr Failure) {
  std::string Msg;
  try {
    std::rethrow_exception(Failure);
  } catch (const std::exception& E) {
    Msg = E.what();
  } catch (...) {
    Msg = "Unknown exception";
  }
  std::lock_guard<std::mutex> L(StateLock_);
  if (FatalException_) return;
  FatalException_ = std::move(Failure);
  FatalMessage_ = std::move(Msg);
}

void TVXLThread::DoTerminate() {
  if (OnTerminate_) OnTerminate_(this);
}

void TVXLThread::ThreadProc(TVXLThread* Self, std::promise<void> Published) {
  {
    std::lock_guard<std::mutex> L(Self->StateLock_);
    Self->ThreadID_ = CurrentThreadId();
    Self->IdPublished_ = true;
  }
  // The creator waits for this: a lower priority taken first would make it
  // wait for a busy machine to get round to this thread (an accept loop
  // starting a thread per connection would slow to the scheduler's pace).
  Published.set_value();
  {
    std::lock_guard<std::mutex> L(Self->StateLock_);
    Self->ApplyPriorityLocked();
  }
  try {
    if (!Self->Terminated()) Self->Execute();
  } catch (...) {
    Self->KeepFailure(std::current_exception());
  }
  try {
    Self->DoTerminate();
  } catch (...) {
    Self->KeepFailure(std::current_exception());
  }
  // FreeOnTerminate is read after DoTerminate, under the same lock that sets
  // Finished: an owner that clears it while the thread is still listed
  // somewhere that DoTerminate leaves can safely wait for the thread instead.
  bool FreeSelf;
  {
    std::lock_guard<std::mutex> L(Self->StateLock_);
    FreeSelf = Self->FreeOnTerminate_;
    if (FreeSelf) Self->Thread_.detach();
    Self->Finished_.store(true, std::memory_order_release);
    Self->StateChanged_.notify_all();
  }
  if (FreeSelf) delete Self;
}

// ----------------------------------------------------------------- TVXLEvent

void TVXLEvent::SetEvent() {
  std::lock_guard<std::mutex> L(Lock_);
  Signalled_ = true;
  Changed_.notify_all();
}

void TVXLEvent::ResetEvent() {
  std::lock_guard<std::mutex> L(Lock_);
  Signalled_ = false;
}

bool TVXLEvent::WaitFor(uint32_t Timeout) {
  std::unique_lock<std::mutex> L(Lock_);
  if (Timeout == VXLInfinite) {
    Changed_.wait(L, [this] { return Signalled_; });
    return true;
  }
  return Changed_.wait_for(L, std::chrono::milliseconds(Timeout), [this] { return Signalled_; });
}

// ----------------------------------------------------------- TVXLTimerThread

TVXLTimerThread::TVXLTimerThread(bool CreateSuspended, TVXLThreadTimer* Timer, uint32_t Interval)
    : TVXLThread(CreateSuspended), Timer_(Timer), Interval_(Interval) {
  SetPriority(2);
  SetFreeOnTerminate(false);
}

TVXLTimerThread::~TVXLTimerThread() {
  if (Started() && !Finished()) Stop();
  TerminateAndWait();
}

void TVXLTimerThread::Stop() {
  // Terminated is set as well as the event: a signal that arrives between the
  // end of a wait and the reset of the event would otherwise be lost.
  TVXLThread::Terminate();
  while (Suspended()) Resume();
  Event_.SetEvent();
}

void TVXLTimerThread::Execute() {
  while (!Terminated()) {
    const bool Signalled = Event_.WaitFor(Interval_);
    Event_.ResetEvent();
    if (Terminated()) break;
    if (Signalled) {
      TVXLThread::Terminate();
      break;
    }
    if (Timer_) Timer_->DoTimer();
  }
}

// ----------------------------------------------------------- TVXLThreadTimer

TVXLThreadTimer::~TVXLThreadTimer() {
  Enabled_ = false;
  try {
    StopThread();
  } catch (...) {
    // Only a refused join can raise here; the thread ends on its own.
  }
}

void TVXLThreadTimer::SetEnabled(bool Value) {
  if (Value == Enabled_) return;
  Enabled_ = Value;
  UpdateTimer();
}

void TVXLThreadTimer::SetInterval(uint32_t Value) {
  if (Value == Interval_) return;
  Interval_ = Value;
  UpdateTimer();
}

void TVXLThreadTimer::SetOnTimer(TVXLTimerEvent Callback) {
  // The old thread may be inside the old callback: stop it before replacing.
  StopThread();
  OnTimer_ = std::move(Callback);
  UpdateTimer();
}

void TVXLThreadTimer::DoTimer() {
  if (OnTimer_) OnTimer_(this);
}

void TVXLThreadTimer::StopThread() {
  if (!Thread_) return;
  Thread_->Stop();
  Thread_->WaitFor();
  Thread_.reset();
}

void TVXLThreadTimer::UpdateTimer() {
  StopThread();
  if (Interval_ == 0 || !Enabled_ || !OnTimer_) return;
  Thread_.reset(TVXLThread::Create<TVXLTimerThread>(true, this, Interval_));
  Thread_->Resume();
}

}  // namespace vxl
