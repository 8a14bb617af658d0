// A small file system of a test's own, to meet a really full disk: a forked
// child enters a mount namespace of its own, mounts a temporary file system
// of a few kilobytes on an empty folder and runs the test's body there. The
// mount is seen by that child alone and ends with it. Where the machine
// refuses the namespace or the mount (no privilege, user namespaces turned
// off), the run answers Refused and the test skips.
//
// The temporary file system keeps its pages in memory and maps them shared,
// as a disk's file system does: a store into a mapped hole that finds it
// full is refused by a signal, as on a disk.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace vxl::test {

struct TSmallFsRun {
  bool Refused = false;  // no namespace or no mount here: skip
  int Signal = 0;        // the child was killed by this signal
  int ExitCode = -1;     // else its exit code (-1: it had to be stopped)
  bool Passed() const { return !Refused && Signal == 0 && ExitCode == 0; }
  std::string Describe() const {
    if (Refused) return "no small file system here";
    if (Signal != 0) return "killed by signal " + std::to_string(Signal) + " (" + strsignal(Signal) + ")";
    return "exit code " + std::to_string(ExitCode);
  }
};

namespace smallfs_detail {

inline bool WriteText(const char* Path, const std::string& Text) {
  const int Fd = ::open(Path, O_WRONLY | O_CLOEXEC);
  if (Fd < 0) return false;
  const bool Ok = ::write(Fd, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
  ::close(Fd);
  return Ok;
}

// A mount namespace of this process's own whose mounts reach no other: as
// root directly, else inside a user namespace that maps this user to root.
inline bool EnterPrivateMountNamespace() {
  if (::unshare(CLONE_NEWNS) != 0) {
    const uid_t Uid = ::geteuid();
    const gid_t Gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    WriteText("/proc/self/setgroups", "deny");
    if (!WriteText("/proc/self/uid_map", "0 " + std::to_string(Uid) + " 1") ||
        !WriteText("/proc/self/gid_map", "0 " + std::to_string(Gid) + " 1"))
      return false;
  }
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A user namespace without this user mapped mounts, but creates no file.
inline bool CanCreateFiles(const std::string& Dir) {
  const std::string Probe = Dir + "/probe";
  const int Fd = ::open(Probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (Fd < 0) return false;
  ::close(Fd);
  return ::unlink(Probe.c_str()) == 0;
}

}  // namespace smallfs_detail

// The child's exit code for a refused namespace or mount.
inline constexpr int SmallFsRefusedCode = 77;

// Runs Body in a forked child, with a temporary file system of SizeKB
// kilobytes mounted on the existing empty folder Dir for that child alone.
// Body's answer is the child's exit code (0 for success; 77 is taken); an
// exception is 101. A child that does not end within WaitSeconds is killed
// (exit code -1).
inline TSmallFsRun RunOnSmallFileSystem(const std::string& Dir, int SizeKB, const std::function<int()>& Body,
                                        int WaitSeconds = 300) {
  TSmallFsRun Run;
  std::fflush(nullptr);
  const pid_t Pid = ::fork();
  if (Pid < 0) return Run;
  if (Pid == 0) {
    int Code = SmallFsRefusedCode;
    if (smallfs_detail::EnterPrivateMountNamespace() &&
        ::mount("vxlsmall", Dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                ("size=" + std::to_string(SizeKB) + "k,mode=0755").c_str()) == 0 &&
        smallfs_detail::CanCreateFiles(Dir)) {
      try {
        Code = Body();
        if (Code == SmallFsRefusedCode) Code = 1;
      } catch (...) {
        Code = 101;
      }
    }
    std::fflush(nullptr);
    ::_exit(Code);
  }
  int Status = 0;
  const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(WaitSeconds);
  for (;;) {
    const pid_t R = ::waitpid(Pid, &Status, WNOHANG);
    if (R == Pid) break;
    if (R < 0 || std::chrono::steady_clock::now() >= End) {
      ::kill(Pid, SIGKILL);
      ::waitpid(Pid, nullptr, 0);
      return Run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFSIGNALED(Status)) {
    Run.Signal = WTERMSIG(Status);
  } else if (WIFEXITED(Status)) {
    Run.ExitCode = WEXITSTATUS(Status);
    Run.Refused = Run.ExitCode == SmallFsRefusedCode;
  }
  return Run;
}

// Fills the file system of the folder Dir to the last byte with the file
// "filler" there (Fill), and gives the room back (Free, and the
// destructor).
class TDiskFiller {
 public:
  explicit TDiskFiller(std::string Dir) : Path_(std::move(Dir) + "/filler") {}
  TDiskFiller(const TDiskFiller&) = delete;
  TDiskFiller& operator=(const TDiskFiller&) = delete;
  ~TDiskFiller() { Free(); }
  // Writes until the file system refuses; True when it refused for want of
  // space.
  bool Fill() {
    const int Fd = ::open(Path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (Fd < 0) return errno == ENOSPC;
    static const char Zeros[4096] = {};
    for (size_t Size = sizeof Zeros;;) {
      const ssize_t N = ::write(Fd, Zeros, Size);
      if (N > 0) continue;
      if (N < 0 && errno == ENOSPC && Size > 1) {
        Size /= 2;  // the last partial page
        continue;
      }
      const bool Full = N < 0 && errno == ENOSPC;
      ::close(Fd);
      return Full;
    }
  }
  void Free() { ::unlink(Path_.c_str()); }

 private:
  std::string Path_;
};

}  // namespace vxl::test
