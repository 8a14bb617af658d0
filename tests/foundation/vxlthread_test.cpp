#include "foundation/vxlthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "foundation/vxlerror.h"
#include "support/vxlthreadstate.h"
#include "support/vxlwaitlimit.h"

namespace vxl {
namespace thread_test {
namespace {

// A thread whose body is a callable; it records how often it ran.
class TTestThread : public TVXLThread {
 public:
  TTestThread(bool CreateSuspended, std::function<void(TTestThread*)> Body)
      : TVXLThread(CreateSuspended), Body_(std::move(Body)) {}
  ~TTestThread() override {
    TerminateAndWait();
    if (Destroyed) Destroyed->SetEvent();
  }

  std::atomic<int> Runs{0};
  TVXLEvent* Destroyed = nullptr;
  using TVXLThread::SetReturnValue;

 protected:
  void Execute() override {
    ++Runs;
    if (Body_) Body_(this);
  }

 private:
  std::function<void(TTestThread*)> Body_;
};

TEST(TVXLEvent, ManualResetAndTimedWaits) {
  TVXLEvent E;
  EXPECT_FALSE(E.WaitFor(0));  // created non-signalled; 0 only tests

  EXPECT_FALSE(E.WaitFor(30));  // runs out unsignalled

  // A timed wait sleeps until it is signalled: a signal sent once the
  // waiter is asleep in the system ends the wait with True. A wait that
  // returned before its time would answer False here.
  {
    std::atomic<pid_t> Waiter{0};
    std::atomic<bool> Got{false};
    std::thread W([&] {
      Waiter = test::CurrentThreadId();
      Got = E.WaitFor(600000);
    });
    // Bounded only so that a waiter that never sleeps cannot hang the test.
    for (int I = 0; I < 60000 && (Waiter.load() == 0 || test::ThreadState(Waiter.load()) != 'S'); ++I)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    E.SetEvent();
    W.join();
    EXPECT_TRUE(Got.load());
    E.ResetEvent();
  }

  E.SetEvent();
  EXPECT_TRUE(E.WaitFor(0));
  EXPECT_TRUE(E.WaitFor(VXLInfinite));  // manual reset: stays signalled
  E.ResetEvent();
  EXPECT_FALSE(E.WaitFor(0));

  // A signal from another thread ends a long wait early.
  std::thread Setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    E.SetEvent();
  });
  EXPECT_TRUE(E.WaitFor(VXLInfinite));
  Setter.join();
}

TEST(TVXLThread, SuspendedThreadRunsOnlyAfterResume) {
  TVXLEvent Ran;
  std::unique_ptr<TTestThread> T(
      TVXLThread::Create<TTestThread>(true, [&](TTestThread*) { Ran.SetEvent(); }));
  EXPECT_TRUE(T->Suspended());
  EXPECT_EQ(T->SuspendCount(), 1);
  EXPECT_FALSE(T->Started());
  EXPECT_EQ(T->Priority(), 3);
  EXPECT_FALSE(Ran.WaitFor(20));

  T->Resume();
  EXPECT_FALSE(T->Suspended());
  EXPECT_TRUE(T->Started());
  EXPECT_NE(T->ThreadID(), 0u);
  T->Resume();  // beyond the count: nothing
  EXPECT_TRUE(Ran.WaitFor(5000));
  T->WaitFor();
  EXPECT_TRUE(T->Finished());
  EXPECT_EQ(T->Runs.load(), 1);
}

TEST(TVXLThread, TerminateBeforeResumeSkipsExecuteButNotOnTerminate) {
  std::unique_ptr<TTestThread> T(TVXLThread::Create<TTestThread>(true, nullptr));
  std::atomic<bool> OnTerminateRan{false};
  std::atomic<uint32_t> OnTerminateThread{0};
  T->SetOnTerminate([&](TVXLThread* Sender) {
    OnTerminateRan = true;
    OnTerminateThread = Sender->ThreadID();
  });
  T->Terminate();
  T->Resume();
  T->WaitFor();
  EXPECT_EQ(T->Runs.load(), 0);
  EXPECT_TRUE(OnTerminateRan.load());
  EXPECT_EQ(OnTerminateThread.load(), T->ThreadID());
}

TEST(TVXLThread, ReturnValueAndWaitFor) {
  std::unique_ptr<TTestThread> T(
      TVXLThread::Create<TTestThread>(false, [](TTestThread* Self) { Self->SetReturnValue(42); }));
  EXPECT_EQ(T->WaitFor(), 42);
  EXPECT_EQ(T->WaitFor(), 42);  // again after the end: at once
  EXPECT_FALSE(T->FatalException());
}

TEST(TVXLThread, FreeingARunningThreadTerminatesAndWaits) {
  std::atomic<bool> Started{false}, Left{false};
  auto* T = TVXLThread::Create<TTestThread>(false, [&](TTestThread* Self) {
    Started = true;
    while (!Self->Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Left = true;
  });
  // Freed only once the body runs: a loaded machine may start it late.
  while (!Started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  delete T;
  EXPECT_TRUE(Left.load());
}

TEST(TVXLThread, ExceptionsInTheBodyAreKeptForTheOwner) {
  struct Case {
    std::function<void(TTestThread*)> Body;
    std::string Message;
  } Cases[] = {
      {[](TTestThread*) { RaiseVXLError(401, "The %s %s does not exist", {"table", "Job"}); },
       "Vexalon Error #401 The table Job does not exist"},
      {[](TTestThread*) { throw EVXLPlatformError("Socket error: x"); }, "Socket error: x"},
      {[](TTestThread*) { RaiseAbortException("Invalid update file"); }, "Invalid update file"},
      {[](TTestThread*) { throw 7; }, "Unknown exception"},
  };
  for (const auto& C : Cases) {
    std::atomic<bool> OnTerminateRan{false};
    std::unique_ptr<TTestThread> T(TVXLThread::Create<TTestThread>(true, C.Body));
    T->SetOnTerminate([&](TVXLThread*) { OnTerminateRan = true; });
    T->Resume();
    T->WaitFor();
    EXPECT_TRUE(OnTerminateRan.load()) << C.Message;
    ASSERT_TRUE(T->FatalException()) << C.Message;
    EXPECT_EQ(T->FatalMessage(), C.Message);
  }

  // The engine's own class comes back intact.
  std::unique_ptr<TTestThread> T(TVXLThread::Create<TTestThread>(
      false, [](TTestThread*) { RaiseVXLError(1200, "An error occurred while compressing data (%s)", {"x"}); }));
  T->WaitFor();
  try {
    std::rethrow_exception(T->FatalException());
  } catch (const EVXLException& E) {
    EXPECT_EQ(E.ErrorCode(), 1200);
  }
}

TEST(TVXLThread, FreeOnTerminateThreadFreesItselfEvenAfterAFailure) {
  for (bool Fails : {false, true}) {
    TVXLEvent Destroyed;
    auto* T = TVXLThread::Create<TTestThread>(true, [Fails](TTestThread*) {
      if (Fails) throw std::runtime_error("boom");
    });
    T->Destroyed = &Destroyed;
    T->SetFreeOnTerminate(true);
    T->Resume();  // from here on T may be gone
    EXPECT_TRUE(Destroyed.WaitFor(5000)) << Fails;
  }
}

TEST(TVXLThread, WaitForOnItsOwnThreadIsAnErrorNotAHang) {
  std::string Msg;
  std::unique_ptr<TTestThread> T(TVXLThread::Create<TTestThread>(false, [&](TTestThread* Self) {
    try {
      Self->WaitFor();
    } catch (const EVXLPlatformError& E) {
      Msg = E.what();
    }
  }));
  T->WaitFor();
  EXPECT_EQ(Msg.rfind("Thread error: ", 0), 0u) << Msg;
  EXPECT_NE(Msg.find("(" + std::to_string(EDEADLK) + ")"), std::string::npos) << Msg;
}

TEST(TVXLThread, PriorityIsKeptWhateverTheSystemAllows) {
  std::unique_ptr<TTestThread> T(TVXLThread::Create<TTestThread>(true, [](TTestThread* Self) {
    while (!Self->Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }));
  T->SetPriority(6);  // before the start: stored only
  EXPECT_EQ(T->Priority(), 6);
  T->Resume();
  T->SetPriority(0);
  EXPECT_EQ(T->Priority(), 0);
  T->SetPriority(5);  // raising again is usually refused: not an error
  EXPECT_EQ(T->Priority(), 5);
}

TEST(CheckThreadError, Wording) {
  EXPECT_NO_THROW(CheckThreadError(0));
  try {
    CheckThreadError(EAGAIN);
    FAIL();
  } catch (const EVXLPlatformError& E) {
    EXPECT_EQ(std::string(E.what()),
              "Thread error: " + SystemErrorMessage(EAGAIN) + " (" + std::to_string(EAGAIN) + ")");
  }
}

// Counts timer ticks; WaitTicks waits (bounded) until N ticks were seen.
struct TTickCounter {
  std::atomic<int> Ticks{0};
  std::atomic<uint32_t> CallbackThread{0};
  TVXLEvent Reached;
  std::atomic<int> Target{1 << 30};

  TVXLThreadTimer::TVXLTimerEvent Callback() {
    return [this](TVXLThreadTimer*) {
      CallbackThread = static_cast<uint32_t>(gettid());
      if (++Ticks >= Target.load()) Reached.SetEvent();
    };
  }
  bool WaitTicks(int N) {
    Target = N;
    if (Ticks.load() >= N) return true;
    return Reached.WaitFor(5000);
  }
};

TEST(TVXLThreadTimer, FiresOnItsOwnThreadWhileEnabled) {
  TTickCounter C;
  TVXLThreadTimer Timer;
  EXPECT_EQ(Timer.Interval(), 1000u);
  EXPECT_FALSE(Timer.Enabled());
  Timer.SetInterval(5);
  Timer.SetOnTimer(C.Callback());
  EXPECT_EQ(Timer.Thread(), nullptr);  // not enabled yet
  Timer.SetEnabled(true);
  ASSERT_NE(Timer.Thread(), nullptr);
  EXPECT_EQ(Timer.Thread()->Priority(), 2);
  EXPECT_FALSE(Timer.Thread()->FreeOnTerminate());
  EXPECT_TRUE(C.WaitTicks(3));
  EXPECT_NE(C.CallbackThread.load(), static_cast<uint32_t>(gettid()));

  Timer.SetEnabled(false);  // stops and waits: no tick after this
  EXPECT_EQ(Timer.Thread(), nullptr);
  const int Seen = C.Ticks.load();
  // A second timer of the same interval ticks a few times meanwhile.
  TTickCounter Other;
  TVXLThreadTimer Witness;
  Witness.SetInterval(5);
  Witness.SetOnTimer(Other.Callback());
  Witness.SetEnabled(true);
  EXPECT_TRUE(Other.WaitTicks(4));
  Witness.SetEnabled(false);
  EXPECT_EQ(C.Ticks.load(), Seen);
}

TEST(TVXLThreadTimer, StartsOnlyWithIntervalCallbackAndEnabled) {
  TTickCounter C;
  TVXLThreadTimer Timer;
  Timer.SetInterval(0);
  Timer.SetEnabled(true);
  EXPECT_EQ(Timer.Thread(), nullptr);  // interval 0
  Timer.SetInterval(5);
  EXPECT_EQ(Timer.Thread(), nullptr);  // no callback
  Timer.SetOnTimer(C.Callback());
  ASSERT_NE(Timer.Thread(), nullptr);
  EXPECT_TRUE(C.WaitTicks(1));

  // The same interval again keeps the thread; the callback again replaces it.
  TVXLTimerThread* First = Timer.Thread();
  const uint32_t FirstId = First->ThreadID();
  Timer.SetInterval(5);
  EXPECT_EQ(Timer.Thread(), First);
  EXPECT_EQ(Timer.Thread()->ThreadID(), FirstId);
  Timer.SetOnTimer(C.Callback());
  ASSERT_NE(Timer.Thread(), nullptr);
  EXPECT_NE(Timer.Thread()->ThreadID(), FirstId);
  Timer.SetInterval(0);
  EXPECT_EQ(Timer.Thread(), nullptr);
}

TEST(TVXLThreadTimer, SlowCallbacksNeverOverlapAndDestructionStopsALongWait) {
  std::atomic<int> Inside{0}, MaxInside{0}, Count{0};
  TVXLEvent Done;
  {
    TVXLThreadTimer Timer;
    Timer.SetInterval(1);
    Timer.SetOnTimer([&](TVXLThreadTimer*) {
      const int N = ++Inside;
      if (N > MaxInside.load()) MaxInside = N;
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      --Inside;
      if (++Count == 4) Done.SetEvent();
    });
    Timer.SetEnabled(true);
    EXPECT_TRUE(Done.WaitFor(5000));
  }
  EXPECT_EQ(MaxInside.load(), 1);

  // A timer whose interval outlasts the test's own time limit ends when it
  // is freed, without waiting for its tick.
  {
    TVXLThreadTimer Timer;
    Timer.SetInterval(3600000);
    Timer.SetOnTimer([](TVXLThreadTimer*) {});
    Timer.SetEnabled(true);
  }
}

TEST(TVXLThreadTimer, AFailingCallbackEndsItsThreadAndIsKept) {
  TVXLThreadTimer Timer;
  Timer.SetInterval(2);
  Timer.SetOnTimer([](TVXLThreadTimer*) { throw std::runtime_error("tick failed"); });
  Timer.SetEnabled(true);
  TVXLTimerThread* T = Timer.Thread();
  ASSERT_NE(T, nullptr);
  for (const auto Until = std::chrono::steady_clock::now() + test::WaitLimit;
       !T->Finished() && std::chrono::steady_clock::now() < Until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(T->Finished());
  EXPECT_EQ(T->FatalMessage(), "tick failed");
  Timer.SetEnabled(false);  // stopping an ended thread is fine
  EXPECT_EQ(Timer.Thread(), nullptr);
}

}  // namespace
}  // namespace thread_test
}  // namespace vxl
