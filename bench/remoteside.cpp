// Vexalon over its client/server protocol against the same work through a
// local session: W2 (point SELECTs through one prepared statement), W3 (a
// scan through a table cursor fetching 1,000 rows a window), W5 (durable
// one-row commits) and W2 from 4 clients at once. The server runs in a
// forked child on 127.0.0.1 over the same database the local runs used;
// each pair runs one body over a TVXLDatabaseManager, local or remote.
//
// Printed: units per second of each side and the remote/local ratio.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "local/management/vxllocalsessionmgr.h"
#include "model/vxlconfig.h"
#include "model/vxlcursor.h"
#include "model/vxldefaults.h"
#include "model/vxlenginemgr.h"
#include "model/vxlstmtmgr.h"
#include "remote/vxlremotesession.h"
#include "remote/vxlserverengine.h"
#include "workload.h"

namespace vxl::bench {
namespace {

// Lookups per W2 client: every key up to this many (the round trip is the
// cost measured, not the key spread).
constexpr int64_t MaxLookups = 50000;
constexpr int32_t Clients = 4;
constexpr int32_t ScanFetch = 1000;

// The compression level the remote sessions ask for (the option
// --remote-compression; 0 by default: on the loopback it only costs).
int32_t RemoteCompression = 0;

const char* const CreateTable = "CREATE TABLE t (a INTEGER NOT NULL, b BIGINT, c VARCHAR(40), PRIMARY KEY (a))";

// One session, local or remote, logged in with "bench" open.
class TPairSession {
 public:
  // A Port of 0 selects a session in this process that reads the configuration under ConfigPath;
  // another value connects to the forked server, and ConfigPath goes unused. Both branches end in
  // the same base-class pointer, so login, opening and the timed bodies make the same calls on
  // either side.
  TPairSession(const std::string& ConfigPath, uint16_t Port) {
    if (Port == 0) {
      auto Local = std::make_unique<TVXLLocalSessionManager>(Engine_);
      Local->Settings().SetConfigPath(ConfigPath);
      Local->Connect("bench", "BenchLocal", "");
      Session_ = std::move(Local);
    } else {
      auto Remote = std::make_unique<TVXLRemoteSessionManager>(Engine_);
      Remote->RemotePort = Port;
      Remote->SetRemotePing(false);
      Remote->SetRemoteTimeout(600);
      Remote->SetRemoteCompression(RemoteCompression);
      Remote->Connect("bench", "BenchRemote", "");
      Session_ = std::move(Remote);
    }
    Session_->Login("Administrator", DefaultAdministratorPassword);
    DB_ = Session_->OpenDatabase("bench", ltShared);
  }
  ~TPairSession() {
    // An exception leaving a destructor would end the program, so errors from closing or logging
    // out are dropped.
    try {
      Session_->CloseDatabase(DB_);
      Session_->Logout();
    } catch (...) {
    }
  }
  TPairSession(const TPairSession&) = delete;
  TPairSession& operator=(const TPairSession&) = delete;

  TVXLDatabaseManager& DB() { return *DB_; }
  TVXLSessionManager& Session() { return *Session_; }

 private:
  // Engine_ stands before Session_ because the session is built on it: members are destroyed in
  // reverse order, so the session goes first.
  TVXLEngineManager Engine_;
  std::unique_ptr<TVXLSessionManager> Session_;
  TVXLDatabaseManager* DB_ = nullptr;
};

void Exec(TVXLDatabaseManager& D, const std::string& SQL) {
  std::unique_ptr<TVXLStatementManager> S(D.PrepareStatement(SQL));
  std::unique_ptr<TVXLCursor> R(S->Execute());
}

// The database "bench" with t of Data's rows, made through a local session.
void MakeDatabase(const std::string& Folder, const TVXLBenchData& Data) {
  const std::string Config = Folder + "/config";
  std::filesystem::create_directories(Config);
  std::filesystem::create_directories(Folder + "/data");
  TVXLEngineManager Engine;
  TVXLLocalSessionManager Session(Engine);
  Session.Settings().SetConfigPath(Config);
  Session.Connect("bench", "BenchSetup", "");
  Session.Login("Administrator", DefaultAdministratorPassword);
  TVXLDatabaseManager* C = Session.OpenDatabase("Configuration", ltShared);
  Exec(*C, "CREATE DATABASE \"bench\" PATH '" + Folder + "/data'");
  Session.CloseDatabase(C);
  TVXLDatabaseManager* D = Session.OpenDatabase("bench", ltShared);
  Exec(*D, CreateTable);
  std::unique_ptr<TVXLStatementManager> Insert(D->PrepareStatement("INSERT INTO t (a, b, c) VALUES (?, ?, ?)"));
  TVXLParamValues& P = Insert->Params();
  std::string Text;
  // One transaction spans the whole load, so the rows share a single commit instead of paying for
  // one each.
  D->StartTransaction({});
  for (const int64_t Key : Data.InsertOrder()) {
    // Keys are narrowed to int32_t for the INTEGER column a, so Data's keys must stay within that
    // range, while b keeps its 64 bits.
    P.GetValue(0)->SetAsInteger(static_cast<int32_t>(Key));
    P.GetValue(1)->SetAsLargeInt(Data.B(Key));
    P.GetValue(2)->SetAsString(Data.C(Key, Text));
    std::unique_ptr<TVXLCursor> R(Insert->Execute());
  }
  D->Commit(true, false);
  // The statement goes before the database it was prepared on is closed; left to its scope it
  // would be destroyed after Logout.
  Insert.reset();
  Session.CloseDatabase(D);
  Session.Logout();
}

// ---- The bodies: units done and a check value ----

TVXLBenchResult PointQueries(TVXLDatabaseManager& D, const TVXLBenchData& Data, int64_t From, int64_t Count) {
  std::unique_ptr<TVXLStatementManager> Select(D.PrepareStatement("SELECT b FROM t WHERE a = ?"));
  TVXLValue* Key = Select->Params().GetValue(0);
  int64_t Sum = 0;
  const std::vector<int64_t>& Keys = Data.LookupOrder();
  for (int64_t I = 0; I < Count; ++I) {
    Key->SetAsInteger(static_cast<int32_t>(Keys[static_cast<size_t>((From + I) % Data.Rows())]));
    std::unique_ptr<TVXLCursor> C(Select->Execute());
    C->First();
    if (C->GetEof()) throw std::runtime_error("W2: a key was not found");
    auto Row = C->CreateRow();
    C->GetRow(*Row);
    Sum += Row->RowValues().GetValue(C->CursorColumns().GetColumn(0)->GetSourceColumn()->Index())->GetAsLargeInt();
  }
  return {Count, Sum};
}

TVXLBenchResult Scan(TVXLDatabaseManager& D) {
  std::unique_ptr<TVXLCursor> C(D.OpenTable("", "t", true, false));
  C->SetRowsPerFetch(ScanFetch);
  auto Row = C->CreateRow();
  const int32_t B = C->Columns().FindByName("b", true)->Index();
  const int32_t Text = C->Columns().FindByName("c", true)->Index();
  int64_t Rows = 0, Check = 0;
  for (C->First(); !C->GetEof(); C->Next()) {
    C->GetRow(*Row);
    Check += Row->RowValues().GetValue(B)->GetAsLargeInt();
    // Adding the length of c makes the check depend on both columns: a row with b = 7 and a c of
    // 12 bytes adds 19.
    Check += static_cast<int64_t>(Row->RowValues().GetValue(Text)->GetAsString().size());
    ++Rows;
  }
  return {Rows, Check};
}

TVXLBenchResult DurableCommits(TVXLDatabaseManager& D, const TVXLBenchData& Data) {
  std::unique_ptr<TVXLStatementManager> Update(D.PrepareStatement("UPDATE t SET b = b + 1 WHERE a = ?"));
  TVXLValue* Key = Update->Params().GetValue(0);
  for (int32_t I = 0; I < UpdateCount; ++I) {
    // Each update has its own transaction and commit, so one unit is one full commit. The check
    // comes back as 0, so for W5 the two sides are compared on speed alone.
    D.StartTransaction({"t"});
    Key->SetAsInteger(static_cast<int32_t>(Data.UpdateKey(I)));
    std::unique_ptr<TVXLCursor> R(Update->Execute());
    D.Commit(true, false);
  }
  return {UpdateCount, 0};
}

struct TPairMeasure {
  double PerSecond = 0;
  int64_t Check = 0;
};

// Sets up Sessions sessions (untimed), then times Body run on each of them
// at once; units are added up.
TPairMeasure Time(const std::string& Config, uint16_t Port, int32_t Sessions,
                  const std::function<TVXLBenchResult(TVXLDatabaseManager&, int32_t)>& Body) {
  std::vector<std::unique_ptr<TPairSession>> Open;
  // Sessions are opened one after another before the clock starts, so connecting and login stay
  // out of the figure; they are closed when Time returns, after the clock has been read.
  for (int32_t I = 0; I < Sessions; ++I) Open.push_back(std::make_unique<TPairSession>(Config, Port));
  std::vector<TVXLBenchResult> Results(static_cast<size_t>(Sessions));
  std::vector<std::string> Errors(static_cast<size_t>(Sessions));
  const auto Start = std::chrono::steady_clock::now();
  std::vector<std::thread> Threads;
  // Each thread writes just its own slot of Results and Errors, both sized beforehand, so no lock
  // is needed. An exception leaving a thread would end the program, hence its text is stored and
  // thrown again after the joins.
  for (int32_t I = 0; I < Sessions; ++I)
    Threads.emplace_back([&, I] {
      try {
        Results[static_cast<size_t>(I)] = Body(Open[static_cast<size_t>(I)]->DB(), I);
      } catch (const std::exception& E) {
        Errors[static_cast<size_t>(I)] = E.what();
      }
    });
  for (auto& T : Threads) T.join();
  const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  for (const std::string& E : Errors)
    if (!E.empty()) throw std::runtime_error(E);
  TPairMeasure M;
  int64_t Units = 0;
  for (const TVXLBenchResult& R : Results) {
    Units += R.Count;
    M.Check += R.Check;
  }
  // The units of all sessions are divided by the shared elapsed time: 4 clients with 50,000
  // lookups each in 2 seconds give 100,000 per second. The lower bound avoids a division by zero.
  M.PerSecond = static_cast<double>(Units) / std::max(Seconds, 1e-9);
  return M;
}

// The server over Config in a forked child; stops when the write end of
// its pipe closes.
class TForkedServer {
 public:
  explicit TForkedServer(const std::string& Config) {
    int Report[2], Stop[2];
    if (::pipe(Report) != 0) throw std::runtime_error("pipe failed");
    if (::pipe(Stop) != 0) {
      ::close(Report[0]);
      ::close(Report[1]);
      throw std::runtime_error("pipe failed");
    }
    Child_ = ::fork();
    // The child closes the pipe ends it does not use. Its copy of Stop's write end matters most:
    // were it left open, the read that waits for shutdown would never see end of file.
    if (Child_ == 0) {
      ::close(Report[0]);
      ::close(Stop[1]);
      int Code = 1;
      try {
        TVXLServerEngineManager Server;
        Server.Settings().SetConfigPath(Config);
        // Port 0 lets the system pick a free port, so the real number is known only after Open and
        // is sent to the parent through Report.
        Server.ServerPort = 0;
        Server.ServerAuthorizedAddresses.Add("127.0.0.1");
        Server.ServerSessionTimeout = 600;
        Server.Open();
        const uint16_t Port = Server.ListeningPort();
        if (::write(Report[1], &Port, sizeof Port) == sizeof Port) {
          char Byte = 0;
          while (::read(Stop[0], &Byte, 1) > 0) {
          }
          Code = 0;
        }
        Server.Close();
      } catch (const std::exception& E) {
        std::fprintf(stderr, "remote server: %s\n", E.what());
      }
      ::_exit(Code);
    }
    ::close(Report[1]);
    ::close(Stop[0]);
    StopWrite_ = Stop[1];
    // This read blocks until the server listens. If the child fails first, its exit closes the
    // last write end and the read returns 0 bytes, which counts as a failed start.
    if (Child_ < 0 || ::read(Report[0], &Port_, sizeof Port_) != static_cast<ssize_t>(sizeof Port_)) {
      ::close(Report[0]);
      // The destructor does not run for a constructor that throws, so the child has to be stopped
      // and reaped here.
      Finish();
      throw std::runtime_error("the server did not start");
    }
    ::close(Report[0]);
  }
  ~TForkedServer() { Finish(); }
  TForkedServer(const TForkedServer&) = delete;
  TForkedServer& operator=(const TForkedServer&) = delete;
  uint16_t Port() const { return Port_; }

 private:
  // Closing the pipe comes first, as it is what ends the child; waiting before it would block for
  // ever. Both members fall back to -1, which makes a second call do nothing and keeps waitpid
  // from getting -1, which would mean any child.
  void Finish() {
    if (StopWrite_ >= 0) ::close(StopWrite_);
    StopWrite_ = -1;
    if (Child_ > 0) ::waitpid(Child_, nullptr, 0);
    Child_ = -1;
  }
  pid_t Child_ = -1;
  int StopWrite_ = -1;
  uint16_t Port_ = 0;
};

// Rounds to a whole number and groups the digits by three from the right: 1234567.8 becomes
// 1234568, and commas go in where 6 and 3 digits remain, giving 1,234,568.
std::string Figure(double PerSecond) {
  const std::string Digits = std::to_string(static_cast<long long>(PerSecond + 0.5));
  std::string Text;
  for (size_t I = 0; I < Digits.size(); ++I) {
    if (I > 0 && (Digits.size() - I) % 3 == 0) Text += ',';
    Text += Digits[I];
  }
  return Text;
}

}  // namespace

bool RunRemotePairs(const TVXLBenchData& Data, const std::string& Folder, const std::vector<std::string>& Chosen,
                    int32_t Compression, std::vector<std::string>& Notes) {
  RemoteCompression = Compression;
  struct TPair {
    const char* Id;
    const char* Title;
    const char* Unit;
    int32_t Sessions;
    std::function<TVXLBenchResult(TVXLDatabaseManager&, int32_t)> Body;
    TPairMeasure Local, Remote;
  };
  const int64_t Lookups = std::min(Data.Rows(), MaxLookups);
  std::vector<TPair> Pairs = {
      {"W2", "point SELECTs by one prepared statement", "lookups", 1,
       [&](TVXLDatabaseManager& D, int32_t) { return PointQueries(D, Data, 0, Lookups); }, {}, {}},
      {"W3", "scan through a table cursor, 1,000 rows a fetch", "rows", 1,
       [](TVXLDatabaseManager& D, int32_t) { return Scan(D); }, {}, {}},
      {"W2x4", "W2 from 4 clients at once", "lookups", Clients,
       [&](TVXLDatabaseManager& D, int32_t Client) { return PointQueries(D, Data, Client * Lookups, Lookups); }, {}, {}},
      {"W5", "durable one-row commits", "commits", 1,
       [&](TVXLDatabaseManager& D, int32_t) { return DurableCommits(D, Data); }, {}, {}},
  };
  // An empty list selects every pair; otherwise a prefix is enough, so W2 picks both W2 and W2x4,
  // while W2x4 picks that one alone.
  auto Wanted = [&](const TPair& P) {
    if (Chosen.empty()) return true;
    for (const std::string& W : Chosen)
      if (std::string_view(P.Id).starts_with(W)) return true;
    return false;
  };
  bool Any = false;
  for (const TPair& P : Pairs) Any = Any || Wanted(P);
  if (!Any) return true;

  const std::string Root = Folder + "/remote";
  const std::string Config = Root + "/config";
  std::printf("\nremote (server in a forked child on 127.0.0.1, compression %d) against local, the same work:\n",
              static_cast<int>(Compression));
  std::printf("%-5s %-48s %14s %14s %6s\n", "", "", "local", "remote", "ratio");
  std::fflush(stdout);
  bool Ok = true;
  try {
    MakeDatabase(Root, Data);
    // Local first, with no server holding the database; then the server
    // over the same table for the same work (W5 last: it changes b). Each
    // line is printed as its pair ends.
    for (TPair& P : Pairs) {
      if (!Wanted(P)) continue;
      P.Local = Time(Config, 0, P.Sessions, P.Body);
      {
        // The server lives for this block only. Time has closed its local sessions before the
        // fork, and it closes the remote ones before the server's destructor stops and reaps the
        // child.
        TForkedServer Server(Config);
        P.Remote = Time(Config, Server.Port(), P.Sessions, P.Body);
      }
      const std::string Title = std::string(P.Title) + " (" + P.Unit + "/s)";
      char Ratio[16];
      // Below 1 the remote side is slower: 5,000 remote against 20,000 local prints 0.25.
      std::snprintf(Ratio, sizeof Ratio, "%.2f", P.Remote.PerSecond / std::max(P.Local.PerSecond, 1e-9));
      std::printf("%-5s %-48s %14s %14s %6s\n", P.Id, Title.c_str(), Figure(P.Local.PerSecond).c_str(),
                  Figure(P.Remote.PerSecond).c_str(), Ratio);
      std::fflush(stdout);
      // A differing check fails the run yet lets the following pairs go on, whereas an exception
      // lands in the handler below and ends them all.
      if (P.Local.Check != P.Remote.Check) {
        Ok = false;
        Notes.push_back(std::string(P.Id) + " remote: check " + std::to_string(P.Remote.Check) +
                        " where local gives " + std::to_string(P.Local.Check));
      }
    }
  } catch (const std::exception& E) {
    Notes.push_back(std::string("remote pairs: ") + E.what());
    Ok = false;
  }
  std::fflush(stdout);
  return Ok;
}

}  // namespace vxl::bench
