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

#include "model/vxlstmtmgr.h"
#include "remote/vxlloopbacktest.h"

namespace vxl::loopback {
namespace {

constexpr int32_t Clients = 8;
constexpr int32_t TableRows = 600;

// Requests per client: VXL_LOAD_REQUESTS, else a round that fits the
// sanitizer build's test time on two cores (the full load is
// VXL_LOAD_REQUESTS=2000: about 25 s in an optimised build, several
// minutes under the sanitizers).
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
    auto Exec = [&](const std::string& SQL) {
      std::unique_ptr<TVXLStatementManager> S(D->PrepareStatement(SQL));
      std::unique_ptr<TVXLCursor> C(S->Execute());
    };
    Exec("CREATE TABLE T (ID INTEGER NOT NULL, Counter INTEGER, PRIMARY KEY (ID))");
    D->StartTransaction({});
    for (int32_t I = 1; I <= TableRows; ++I) Exec("INSERT INTO T VALUES (" + std::to_string(I) + ", 0)");
    D->Commit(true, false);
    Local->CloseDatabase(D);
    Local->Disconnect();
    TVXLServerEngineManager Server;
    Server.Settings().SetConfigPath(Folder.Path + "/config");
    Server.ServerPort = 0;
    Server.ServerAuthorizedAddresses.Add("*");
    Server.ServerSessionTimeout = 60;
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

// One client's mix: a prepared point SELECT (Execute, First, free), a walk
// of 500 rows, and a one-row UPDATE with a COMMIT, in turn. Counts its own
// updates per row into Updates.
void RunClient(TVXLEngineManager& Engine, uint16_t Port, int32_t Index, int32_t From, int32_t To,
               std::vector<std::atomic<int32_t>>& Updates, std::atomic<int32_t>& Failures,
               std::unique_ptr<TVXLRemoteSessionManager>& Session) {
  try {
    if (!Session) {
      Session = std::make_unique<TVXLRemoteSessionManager>(Engine);
      Session->RemotePort = Port;
      Session->SetRemotePing(false);
      Session->SetRemoteTimeout(60);
      Session->Connect("load:" + std::to_string(Index), "Load", "");
      Session->Login("Administrator", DefaultAdministratorPassword);
    }
    TVXLDatabaseManager* D = Session->OpenDatabase("DB1", ltShared);
    std::unique_ptr<TVXLStatementManager> Point(D->PrepareStatement("SELECT Counter FROM T WHERE ID = ?"));
    std::unique_ptr<TVXLStatementManager> Update(D->PrepareStatement("UPDATE T SET Counter = Counter + 1 WHERE ID = ?"));
    for (int32_t I = From; I < To; ++I) {
      const int32_t Row = 1 + (Index * 7919 + I * 104729) % TableRows;
      switch (I % 3) {
        case 0: {
          Point->Params().GetValue(0)->SetAsInteger(Row);
          std::unique_ptr<TVXLCursor> C(Point->Execute());
          C->First();
          if (C->GetEof()) ++Failures;
          break;
        }
        case 1: {
          std::unique_ptr<TVXLCursor> C(D->OpenTable("", "T", true, false));
          C->SetRowsPerFetch(100);
          int32_t N = 0;
          for (C->First(); !C->GetEof() && N < 500; C->Next()) ++N;
          if (N != 500) ++Failures;
          break;
        }
        default: {
          D->StartTransaction({"T"});
          Update->Params().GetValue(0)->SetAsInteger(Row);
          std::unique_ptr<TVXLCursor> C(Update->Execute());
          D->Commit(std::getenv("VXL_LOAD_DURABLE") != nullptr, false);
          if (Update->GetRowsAffected() == 1)
            ++Updates[static_cast<size_t>(Row)];
          else
            ++Failures;
        }
      }
    }
    Point.reset();
    Update.reset();
    Session->CloseDatabase(D);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "client %d: %s\n", Index, E.what());
    ++Failures;
  }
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
      Threads.emplace_back([&, C] { RunClient(Engine, Port, C, From, To, Updates, Failures, Sessions[C]); });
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
  EXPECT_LT(Seconds, 120.0);
#if !defined(__SANITIZE_ADDRESS__)
  // The sanitizer's quarantine holds freed memory back: measured without it.
  EXPECT_LE(AfterAll, AfterFirst + AfterFirst / 10) << "the server's memory grows with the requests";
#endif

  // Every update is there.
  {
    auto S = std::make_unique<TVXLRemoteSessionManager>(Engine);
    S->RemotePort = Port;
    S->SetRemotePing(false);
    S->SetRemoteTimeout(60);
    S->Connect("load:check", "Check", "");
    S->Login("Administrator", DefaultAdministratorPassword);
    TVXLDatabaseManager* D = S->OpenDatabase("DB1", ltShared);
    std::unique_ptr<TVXLCursor> C(D->OpenTable("", "T", true, false));
    C->SetRowsPerFetch(1000);
    auto Row = C->CreateRow();
    const int32_t IDAt = C->Columns().FindByName("ID", true)->Index();
    const int32_t CounterAt = C->Columns().FindByName("Counter", true)->Index();
    int32_t Rows = 0;
    for (C->First(); !C->GetEof(); C->Next()) {
      C->GetRow(*Row);
      const int32_t ID = Row->RowValues().GetValue(IDAt)->GetAsInteger();
      EXPECT_EQ(Row->RowValues().GetValue(CounterAt)->GetAsInteger(), Updates[static_cast<size_t>(ID)].load())
          << "row " << ID;
      ++Rows;
    }
    EXPECT_EQ(Rows, TableRows);
    C.reset();
    S->CloseDatabase(D);
    S->Logout();
  }
  for (auto& S : Sessions)
    if (S) S->Logout();
  Sessions.clear();
  ::close(Stop[1]);
  int Status = 0;
  ::waitpid(Child, &Status, 0);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
}

}  // namespace
}  // namespace vxl::loopback
