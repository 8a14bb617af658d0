// A forked child process for tests of locks and sharing between processes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "support/vxlwaitlimit.h"

namespace vxl::test {

constexpr int TimeoutMs = WaitLimitSeconds * 1000;

// A forked child process that runs Body and exits with its answer (0 for
// success, else the number of the step that failed). Parent and child talk
// through one byte at a time; every wait is bounded, and a child that does
// not end in time is killed.
class TChild {
 public:
  explicit TChild(const std::function<int(TChild&)>& Body) {
    if (::pipe2(ToChild_, O_CLOEXEC) != 0 || ::pipe2(ToParent_, O_CLOEXEC) != 0) return;
    Pid_ = ::fork();
    if (Pid_ == 0) {
      IsChild_ = true;
      ::close(ToChild_[1]);
      ::close(ToParent_[0]);
      int Result = 100;
      try {
        Result = Body(*this);
      } catch (...) {
        Result = 101;
      }
      ::_exit(Result);
    }
    ::close(ToChild_[0]);
    ::close(ToParent_[1]);
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;
  ~TChild() {
    if (Pid_ > 0 && !Waited_) {
      ::kill(Pid_, SIGKILL);
      ::waitpid(Pid_, nullptr, 0);
    }
    ::close(IsChild_ ? ToParent_[1] : ToChild_[1]);
    ::close(IsChild_ ? ToChild_[0] : ToParent_[0]);
  }

  bool Started() const { return Pid_ > 0; }
  // Sends one byte to the other side.
  void Send(char C) { [[maybe_unused]] auto N = ::write(IsChild_ ? ToParent_[1] : ToChild_[1], &C, 1); }
  // True when the other side sent Expected within the timeout.
  bool Receive(char Expected) {
    pollfd P{IsChild_ ? ToChild_[0] : ToParent_[0], POLLIN, 0};
    char C = 0;
    return ::poll(&P, 1, TimeoutMs) == 1 && ::read(P.fd, &C, 1) == 1 && C == Expected;
  }
  // The child's exit code; -1 when it had to be killed or died otherwise.
  int Wait() {
    Waited_ = true;
    int Status = 0;
    for (int Waited = 0; Waited < TimeoutMs; Waited += 10) {
      const pid_t R = ::waitpid(Pid_, &Status, WNOHANG);
      if (R == Pid_) return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
      if (R < 0) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(Pid_, SIGKILL);
    ::waitpid(Pid_, nullptr, 0);
    return -1;
  }

 private:
  int ToChild_[2] = {-1, -1};
  int ToParent_[2] = {-1, -1};
  pid_t Pid_ = -1;
  bool IsChild_ = false;
  bool Waited_ = false;
};

}  // namespace vxl::test
