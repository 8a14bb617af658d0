// A short round of the load mix with the server on threads of this process
// (the load test itself forks its server, which the ThreadSanitizer
// program cannot follow): eight clients at once over one table, every
// update present afterwards, no request failing.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "remote/vxlloopbacktest.h"
#include "remote/vxlremoteload.h"

namespace vxl::loopback {
namespace remoteloadthreads_test {
namespace {

class RemoteLoadThreads : public Loopback {};

TEST_F(RemoteLoadThreads, ShortRoundOfMixedRequests) {
  AddDatabaseDB1();
  {
    auto Local = AdminSession("Setup");
    TVXLDatabaseManager* D = Local->OpenDatabase("DB1", ltShared);
    load::MakeTable(*D);
    Local->CloseDatabase(D);
    Local->Disconnect();
  }
  // Two rounds, so that the second runs on sessions that already served.
  constexpr int32_t PerRound = 12;
  std::vector<std::atomic<int32_t>> Updates(load::TableRows + 1);
  std::atomic<int32_t> Failures{0};
  std::vector<std::unique_ptr<TVXLRemoteSessionManager>> Sessions(load::Clients);
  for (int32_t From : {0, PerRound}) {
    std::vector<std::thread> Threads;
    for (int32_t C = 0; C < load::Clients; ++C)
      Threads.emplace_back(
          [&, C, From] { load::RunClient(Engine, Port, C, From, From + PerRound, Updates, Failures, Sessions[C]); });
    for (auto& T : Threads) T.join();
  }
  EXPECT_EQ(Failures.load(), 0);
  load::CheckUpdates(Engine, Port, Updates);
  for (auto& S : Sessions)
    if (S) S->Logout();
}

}  // namespace
}  // namespace remoteloadthreads_test
}  // namespace vxl::loopback
