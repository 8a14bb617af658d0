// Load: a database server in a forked child on 127.0.0.1 and 8 clients,
// each running a bounded mix of prepared point queries, cursor walks and
// one-row updates with commits. Every update must be there afterwards, no
// request may fail, and the server's memory must settle after the first
// round.
//
// The commits are not flushed to disk unless VXL_LOAD_DURABLE is set: the
// writers take turns on the table, so durable commits would measure the
// disk's flush time (two flushes a commit) rather than the server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "remote/vxlloopbacktest.h"
#include "remote/vxlremoteload.h"

namespace vxl::loopback {
namespace remoteload_test {
namespace {

using load::Clients;
using load::TableRows;

// Requests per client: VXL_LOAD_REQUESTS, else a short round that can run
// beside the other tests. The full load (VXL_LOAD_REQUESTS=2000, about a
// minute under the sanitizers on two idle cores) runs as a test of its own,
// alone.
int32_t RequestsPerClient() {
  const char* V = std::getenv("VXL_LOAD_REQUESTS");
  return V ? std::max(24, std::atoi(V)) : 150;
}

// The server side, run in the child: a configuration with DB1 and table
// T (ID, Counter) of TableRows rows, then a server until the parent closes
// the pipe.
class TLoadServer : public test::SessionTest {
 public:
  void TestBody() override {}
  int Run(int ReportFd, int StopFd) {
    auto Local = AdminSession("Setup");
    test::sfs::create_directories(Folder.Path + "/db1");
    AddDatabase(*Local, "DB1", Folder.Path + "/db1");
    TVXLDatabaseManager* D = Local->OpenDatabase("DB1", ltShared);
    load::MakeTable(*D);
    Local->CloseDatabase(D);
    Local->Disconnect();
    TVXLServerEngineManager Server;
    Server.Settings().SetConfigPath(Folder.Path + "/config");
    Server.ServerPort = 0;
    Server.ServerAuthorizedAddresses.Add("*");
    Server.ServerSessionTimeout = test::WaitLimitSeconds;
    Server.Open();
    const uint16_t Port = Server.ListeningPort();
    if (::write(ReportFd, &Port, sizeof(Port)) != sizeof(Port)) return 1;
    char Byte = 0;
    // Serves until the parent closes its end.
    while (::read(StopFd, &Byte, 1) > 0) {
    }
    Server.Close();
    return 0;
  }
};

int64_t ResidentKiB(pid_t Pid) {
  std::ifstream F("/proc/" + std::to_string(Pid) + "/status");
  std::string Line;
  while (std::getline(F, Line))
    if (Line.rfind("VmRSS:", 0) == 0) return std::atoll(Line.c_str() + 6);
  return 0;
}

TEST(RemoteLoad, EightClientsOfMixedRequests) {
  int Report[2], Stop[2];
  ASSERT_EQ(::pipe(Report), 0);
  ASSERT_EQ(::pipe(Stop), 0);
  const pid_t Child = ::fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    ::close(Report[0]);
    ::close(Stop[1]);
    int Code = 1;
    try {
      TLoadServer Server;
      Code = Server.Run(Report[1], Stop[0]);
    } catch (...) {
    }
    ::_exit(Code);
  }
  ::close(Report[1]);
  ::close(Stop[0]);
  uint16_t Port = 0;
  ASSERT_EQ(::read(Report[0], &Port, sizeof(Port)), static_cast<ssize_t>(sizeof(Port)));
  ::close(Report[0]);

  TVXLEngineManager Engine;
  const int32_t Total = RequestsPerClient();
  const int32_t FirstRound = std::max(12, Total / 10);
  std::vector<std::atomic<int32_t>> Updates(TableRows + 1);
  std::atomic<int32_t> Failures{0};
  std::vector<std::unique_ptr<TVXLRemoteSessionManager>> Sessions(Clients);
  const auto Start = std::chrono::steady_clock::now();
  auto Round = [&](int32_t From, int32_t To) {
    std::vector<std::thread> Threads;
    for (int32_t C = 0; C < Clients; ++C)
      Threads.emplace_back([&, C] { load::RunClient(Engine, Port, C, From, To, Updates, Failures, Sessions[C]); });
    for (auto& T : Threads) T.join();
  };
  Round(0, FirstRound);
  const int64_t AfterFirst = ResidentKiB(Child);
  Round(FirstRound, Total);
  const int64_t AfterAll = ResidentKiB(Child);
  const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  std::printf("load: %d clients x %d requests in %.1f s; server memory %lld KiB after the first round, %lld after all\n",
              Clients, Total, Seconds, static_cast<long long>(AfterFirst), static_cast<long long>(AfterAll));
  EXPECT_EQ(Failures.load(), 0);
#if !defined(__SANITIZE_ADDRESS__)
  // The sanitizer's quarantine holds freed memory back: measured without it.
  EXPECT_LE(AfterAll, AfterFirst + AfterFirst / 10) << "the server's memory grows with the requests";
#endif

  // Every update is there.
  load::CheckUpdates(Engine, Port, Updates);
  for (auto& S : Sessions)
    if (S) S->Logout();
  Sessions.clear();
  ::close(Stop[1]);
  int Status = 0;
  ::waitpid(Child, &Status, 0);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
}

}  // namespace
}  // namespace remoteload_test
}  // namespace vxl::loopback
