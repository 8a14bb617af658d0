// Child processes that start a workload together (W6).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace vxl::bench {

class TVXLBenchProcesses {
 public:
  // Body (Process, Ready) runs in each of Count forked children: it sets
  // up (opens its database), calls Ready, which returns once every child is
  // ready and Go was called, does its work and answers success. The
  // constructor returns when every child is ready (or has ended).
  using TBody = std::function<bool(int32_t Process, const std::function<void()>& Ready)>;
  TVXLBenchProcesses(int32_t Count, const TBody& Body);
  TVXLBenchProcesses(const TVXLBenchProcesses&) = delete;
  TVXLBenchProcesses& operator=(const TVXLBenchProcesses&) = delete;
  // Kills and reaps children still running.
  ~TVXLBenchProcesses();

  // Releases the children and waits for all of them; True when every one
  // succeeded.
  bool Go();

 private:
  std::vector<pid_t> Children_;
  int GoWrite_ = -1;
};

}  // namespace vxl::bench
