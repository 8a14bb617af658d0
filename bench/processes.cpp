/*
 * Forks worker processes and lets them start work at one moment by means of two pipes. A child
 * reports on the ready pipe, then blocks on the go pipe, where no byte is ever written: closing
 * the parent's write end frees them together. Go then gathers the exit codes, and the destructor
 * kills what Go did not collect.
 */
#include "processes.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vxl::bench {

TVXLBenchProcesses::TVXLBenchProcesses(int32_t Count, const TBody& Body) {
  int ReadyPipe[2];
  int GoPipe[2];
  if (::pipe(ReadyPipe) != 0) return;
  if (::pipe(GoPipe) != 0) {
    ::close(ReadyPipe[0]);
    ::close(ReadyPipe[1]);
    return;
  }
  for (int32_t P = 0; P < Count; ++P) {
    const pid_t Pid = ::fork();
    // A child drops its copy of the go pipe's write end, or its own read would never end.
    if (Pid == 0) {
      ::close(ReadyPipe[0]);
      ::close(GoPipe[1]);
      const auto Ready = [&] {
        char Byte = 1;
        (void)!::write(ReadyPipe[1], &Byte, 1);
        // The parent closes its end to release every child at once.
        while (::read(GoPipe[0], &Byte, 1) > 0) {
        }
      };
      bool Ok = false;
      try {
        Ok = Body(P, Ready);
      } catch (...) {
      }
      ::_exit(Ok ? 0 : 1);
    }
    if (Pid > 0) Children_.push_back(Pid);
  }
  ::close(ReadyPipe[1]);
  ::close(GoPipe[0]);
  GoWrite_ = GoPipe[1];
  // One byte per ready child; end of file once every child is ready or
  // has ended.
  char Byte = 0;
  for (size_t Seen = 0; Seen < Children_.size() && ::read(ReadyPipe[0], &Byte, 1) == 1;) ++Seen;
  ::close(ReadyPipe[0]);
}

TVXLBenchProcesses::~TVXLBenchProcesses() {
  if (GoWrite_ >= 0) ::close(GoWrite_);
  for (const pid_t Pid : Children_) {
    ::kill(Pid, SIGKILL);
    ::waitpid(Pid, nullptr, 0);
  }
}

bool TVXLBenchProcesses::Go() {
  if (GoWrite_ >= 0) ::close(GoWrite_);
  GoWrite_ = -1;
  bool Ok = !Children_.empty();
  for (const pid_t Pid : Children_) {
    int Status = 0;
    if (::waitpid(Pid, &Status, 0) != Pid || !WIFEXITED(Status) || WEXITSTATUS(Status) != 0) Ok = false;
  }
  // Emptied so that the destructor cannot signal ids already reaped.
  Children_.clear();
  return Ok;
}

}  // namespace vxl::bench
