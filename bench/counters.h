// The instructions a timed part of the benchmark executes, beside its wall
// time. Two sources, whichever the run has: the process's own hardware
// counter (perf_event_open, user-space instructions of this thread, so
// available without privileges where the machine exposes the counter), or,
// when the program runs under callgrind, callgrind's own count: the part's
// statistics are zeroed when it starts and dumped when it ends, and the
// dump (callgrind.out.<pid>.<n> in the working folder, callgrind's default
// name) is read back. Neither: the count is unknown (-1).
#pragma once

#include <cstdint>
#include <string>

namespace vxl::bench {

class TVXLInstructionCount {
 public:
  TVXLInstructionCount();
  ~TVXLInstructionCount();
  TVXLInstructionCount(const TVXLInstructionCount&) = delete;
  TVXLInstructionCount& operator=(const TVXLInstructionCount&) = delete;

  // Starts counting the part named Label (the name of callgrind's dump).
  void Start(const std::string& Label);
  // Ends the part: its instructions, or -1 when no source counts them.
  int64_t Stop();
  // Where the count comes from: "perf", "callgrind" or "none".
  static const char* Source();

 private:
  int Fd_ = -1;
  std::string Label_;
};

}  // namespace vxl::bench
