// Whether a thread of this process is asleep in the system (blocked in a
// receive, a lock wait or a condition wait): a test waits for that instead
// of sleeping and hoping the other thread got there.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace vxl::test {

// The scheduler's state letter of thread Tid of this process ('S': asleep
// in the system); '?' when it cannot be read.
inline char ThreadState(pid_t Tid) {
  std::ifstream Stat("/proc/self/task/" + std::to_string(Tid) + "/stat");
  std::string Line;
  std::getline(Stat, Line);
  const size_t Close = Line.rfind(')');
  return Close != std::string::npos && Close + 2 < Line.size() ? Line[Close + 2] : '?';
}

// The calling thread's id, for ThreadState.
inline pid_t CurrentThreadId() { return ::gettid(); }

}  // namespace vxl::test
