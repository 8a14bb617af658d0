#include "counters.h"

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define VXL_BENCH_CALLGRIND 1
#else
#define VXL_BENCH_CALLGRIND 0
#endif

namespace vxl::bench {
namespace {

bool UnderCallgrind() {
#if VXL_BENCH_CALLGRIND
  return RUNNING_ON_VALGRIND != 0;
#else
  return false;
#endif
}

int OpenCounter() {
  perf_event_attr Attr;
  std::memset(&Attr, 0, sizeof Attr);
  Attr.size = sizeof Attr;
  Attr.type = PERF_TYPE_HARDWARE;
  Attr.config = PERF_COUNT_HW_INSTRUCTIONS;
  Attr.disabled = 1;
  Attr.exclude_kernel = 1;
  Attr.exclude_hv = 1;
  return static_cast<int>(::syscall(SYS_perf_event_open, &Attr, 0, -1, -1, 0));
}

// The dumps this process has made so far (callgrind numbers them from 1).
int DumpCount = 0;

// The "summary:" line of this process's dump number N; -1 when not found.
int64_t ReadDump(int N) {
  std::ifstream In("callgrind.out." + std::to_string(::getpid()) + "." + std::to_string(N));
  std::string Line;
  while (std::getline(In, Line))
    if (Line.rfind("summary:", 0) == 0) return std::strtoll(Line.c_str() + 8, nullptr, 10);
  return -1;
}

}  // namespace

TVXLInstructionCount::TVXLInstructionCount() {
  if (!UnderCallgrind()) Fd_ = OpenCounter();
}

TVXLInstructionCount::~TVXLInstructionCount() {
  if (Fd_ >= 0) ::close(Fd_);
}

const char* TVXLInstructionCount::Source() {
  if (UnderCallgrind()) return "callgrind";
  const int Fd = OpenCounter();
  if (Fd < 0) return "none";
  ::close(Fd);
  return "perf";
}

void TVXLInstructionCount::Start(const std::string& Label) {
  Label_ = Label;
  if (Fd_ >= 0) {
    ::ioctl(Fd_, PERF_EVENT_IOC_RESET, 0);
    ::ioctl(Fd_, PERF_EVENT_IOC_ENABLE, 0);
  }
#if VXL_BENCH_CALLGRIND
  // A run started with --instr-atstart=no instruments the timed parts alone
  // (the loads before them run at full speed); otherwise a no-op.
  if (UnderCallgrind()) {
    CALLGRIND_START_INSTRUMENTATION;
    CALLGRIND_ZERO_STATS;
  }
#endif
}

int64_t TVXLInstructionCount::Stop() {
  if (Fd_ >= 0) {
    ::ioctl(Fd_, PERF_EVENT_IOC_DISABLE, 0);
    uint64_t Count = 0;
    if (::read(Fd_, &Count, sizeof Count) != sizeof Count) return -1;
    return static_cast<int64_t>(Count);
  }
#if VXL_BENCH_CALLGRIND
  if (UnderCallgrind()) {
    CALLGRIND_DUMP_STATS_AT(Label_.c_str());
    CALLGRIND_STOP_INSTRUMENTATION;
    return ReadDump(++DumpCount);
  }
#endif
  return -1;
}

}  // namespace vxl::bench
