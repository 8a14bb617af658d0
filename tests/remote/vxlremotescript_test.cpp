// Remote scripts and the script debugger against an in-process server.
//
// The server's side of a script here is a small scripted debugger that
// keeps the handshake of the engine's own (a thread that runs numbered
// statements, pauses at breakpoints, in step mode and on errors, and
// reports each pause and the end through the session's callbacks): it is
// put in the server's handle table and its database's script list, so that
// the requests, the callbacks over the connection, the connection's loss
// and the end of the session meet it exactly where they meet a prepared
// script.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/vxlerror.h"
#include "model/vxldbmgr.h"
#include "remote/vxlloopbacktest.h"
#include "remote/vxlremotescript.h"
#include "support/vxlerrorcode.h"

namespace vxl::loopback {
namespace remotescript_test {
namespace {

using test::ErrorCodeOf;

constexpr int32_t ScriptErrorCode = 100;

// Statements 1..Lines, one per line; an endless script starts over after
// the last. As the engine's debugger does, the run holds the session's
// request lock while it runs and lets go of it while it waits at a stop and
// at its end; a Stop lends it the lock its caller may hold.
class TScriptedDebugger : public TVXLScriptManager {
 public:
  TScriptedDebugger(TVXLDatabaseManager& Database, TVXLSessionManager& Session, int32_t Lines)
      : Database_(Database), Session_(Session), Lines_(Lines) {
    Database_.Scripts().Add(this);
  }
  ~TScriptedDebugger() override {
    EndThread();
    Database_.Scripts().Remove(this);
    Freed.store(true);
  }

  // Set before the run.
  int32_t ErrorLine = 0;
  bool Endless = false;
  bool BreakOnError = false;

  // What the run did.
  std::atomic<int32_t> StatementsRun{0};
  std::atomic<bool> RunEnded{false};
  static inline std::atomic<bool> Freed{false};

  int32_t GetExecutionTime() override { return 7; }
  TVXLCursor* Execute() override {
    for (int32_t Line = 1; Line <= Lines_; ++Line) StatementsRun.fetch_add(1);
    return nullptr;
  }
  bool SetBreakpoint(int32_t Line) override { return Mark(Line, true); }
  bool HasBreakpoint(int32_t Line) override {
    std::lock_guard<std::mutex> L(Lock_);
    return Breakpoints_.count(Line) != 0;
  }
  bool RemoveBreakpoint(int32_t Line) override { return Mark(Line, false); }
  void StartDebugging() override {
    EndThread();
    Stopped_.store(false);
    StepMode_.store(false);
    RunEnded.store(false);
    Thread_ = std::thread([this] { Run(); });
  }
  TVXLCursor* GetResultCursor() override { return nullptr; }
  void Pause() override {
    CheckActive();
    StepMode_.store(true);
  }
  void StepOver() override {
    CheckActive();
    Signal();
  }
  void StepInto() override { StepOver(); }
  void Resume() override {
    CheckActive();
    StepMode_.store(false);
    Signal();
  }
  void Stop() override {
    CheckActive();
    EndThread();
  }
  void GetVariableNames(std::vector<std::string>& List) override { List = {"Counter", "Rows"}; }
  void GetVariableData(const std::string& Name, TVXLVariableData& Data) override {
    if (Name != "Counter") return;
    Data.Name = Name;
    Data.Kind = vkVariable;
    Data.Line = 1;
    Data.Column = 9;
    Data.DataType = "INTEGER";
    Data.Value = std::to_string(StatementsRun.load());
  }

 private:
  bool Mark(int32_t Line, bool On) {
    if (Line < 1 || Line > Lines_) return false;
    std::lock_guard<std::mutex> L(Lock_);
    if (On)
      Breakpoints_.insert(Line);
    else
      Breakpoints_.erase(Line);
    return true;
  }
  void CheckActive() {
    if (!Thread_.joinable()) RaiseVXLError(701, "Debugger error (%s)", {"Debugger not active"});
  }
  void Signal() {
    {
      std::lock_guard<std::mutex> L(Lock_);
      Event_ = true;
    }
    Changed_.notify_all();
  }
  void EndThread() {
    if (!Thread_.joinable()) return;
    Stopped_.store(true);
    StepMode_.store(true);
    LockLent_.store(true);
    Signal();
    Thread_.join();
    LockLent_.store(false);
  }
  void TakeLock() {
    while (!LockLent_.load()) {
      if (Session_.SessionLock().TryEnter()) {
        HoldsLock_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void LetGoOfLock() {
    if (HoldsLock_) Session_.SessionLock().Leave();
    HoldsLock_ = false;
  }
  // The hook before each statement: true when the run is stopped.
  bool Hook(int32_t Line, const std::exception* Error) {
    if (Stopped_.load() || !Session_.OnScriptDebugPause) return Stopped_.load();
    if (!StepMode_.load() && !HasBreakpoint(Line) && !Error) return false;
    StepMode_.store(Error ? BreakOnError : true);
    const bool Waits = StepMode_.load();
    if (Waits) LetGoOfLock();
    Session_.DoScriptDebugPause(Line, Error);
    if (Waits) {
      {
        std::unique_lock<std::mutex> L(Lock_);
        Changed_.wait(L, [this] { return Event_; });
        Event_ = false;
      }
      TakeLock();
    }
    return Stopped_.load();
  }
  void Run() {
    TakeLock();
    // Status messages come from the run's own thread, as the engine's do.
    Session_.DoStatusMessage("Executing the script...");
    bool Ended = false;
    for (int32_t Line = 1; !Ended; Line = Line == Lines_ ? 1 : Line + 1) {
      if (Hook(Line, nullptr)) break;
      if (Line == ErrorLine) {
        EVXLException Error(ScriptErrorCode, "The statement failed", Line, 3);
        Hook(Line, &Error);
        Stopped_.store(true);
        break;
      }
      StatementsRun.fetch_add(1);
      if (!Endless && Line == Lines_) Ended = true;
      if (Endless) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Session_.DoStatusMessage(Stopped_.load() ? "Stopped" : "Done");
    LetGoOfLock();
    RunEnded.store(true);
    Session_.DoScriptDebugEnd(Stopped_.load());
  }

  TVXLDatabaseManager& Database_;
  TVXLSessionManager& Session_;
  const int32_t Lines_;
  std::mutex Lock_;
  std::condition_variable Changed_;
  bool Event_ = false;
  std::set<int32_t> Breakpoints_;
  std::atomic<bool> StepMode_{false};
  std::atomic<bool> Stopped_{false};
  std::atomic<bool> LockLent_{false};
  bool HoldsLock_ = false;  // debug thread only
  std::thread Thread_;
};

class RemoteScripts : public Loopback {
 protected:
  void SetUp() override {
    Loopback::SetUp();
    AddDatabaseDB1();
    Client = AdminClient();
    DB = static_cast<TVXLRemoteDatabaseManager*>(Client->OpenDatabase("DB1", ltShared));
    TScriptedDebugger::Freed.store(false);
  }
  void TearDown() override {
    if (Client) {
      Script.reset();
      TVXLDatabaseManager* D = DB;
      try {
        Client->CloseDatabase(D);
        Client->Logout();
      } catch (...) {
      }
      Client.reset();
    }
    Loopback::TearDown();
  }

  // A scripted debugger of Lines statements in the server's copy of the
  // database that DatabaseHandle names for SessionID; its handle.
  TScriptedDebugger* Place(int32_t SessionID, int32_t DatabaseHandle, int32_t Lines, int32_t& Handle) {
    auto Session = Server.FindServerSession(SessionID);
    EXPECT_TRUE(Session);
    std::lock_guard<TVXLCriticalSection> L(Session->SessionLock());
    auto* Database = Server.Handles().FindAs<TVXLDatabaseManager>(DatabaseHandle, hkDatabase, Session.get());
    EXPECT_NE(Database, nullptr);
    auto* Fake = new TScriptedDebugger(*Database, *Session, Lines);
    Handle = Server.Handles().Add(Fake, hkScript, Session.get());
    return Fake;
  }
  // The same, with a client script manager for it.
  TScriptedDebugger* Place(int32_t Lines) {
    int32_t Handle = 0;
    TScriptedDebugger* Fake = Place(Client->ServerSessionID(), DB->Handle(), Lines, Handle);
    Script = std::make_unique<TVXLRemoteScriptManager>(*DB, Handle);
    return Fake;
  }

  // The callbacks the client received, in order: "P<line>", "P<line>E<code>", "E<aborted>".
  void Record() {
    Client->OnScriptDebugPause = [this](int32_t Position, const std::exception* Error) {
      std::string Event = "P" + std::to_string(Position);
      if (const auto* E = dynamic_cast<const EVXLException*>(Error)) Event += "E" + std::to_string(E->ErrorCode());
      Events.push_back(Event);
      if (OnPause) OnPause(Position);
    };
    Client->OnScriptDebugEnd = [this](bool Aborted) { Events.push_back(Aborted ? "E1" : "E0"); };
    Script->HasDebugHandlers = true;
  }

  std::unique_ptr<TVXLRemoteSessionManager> Client;
  TVXLRemoteDatabaseManager* DB = nullptr;
  std::unique_ptr<TVXLRemoteScriptManager> Script;
  std::vector<std::string> Events;
  std::function<void(int32_t)> OnPause;
};

TEST_F(RemoteScripts, ExecuteRunsTheScriptAndAnswersItsTime) {
  TScriptedDebugger* Fake = Place(4);
  EXPECT_EQ(Script->Execute(), nullptr);
  EXPECT_EQ(Fake->StatementsRun.load(), 4);
  EXPECT_EQ(Script->GetExecutionTime(), 7);
  // Freeing the client's manager frees the server's script.
  Script.reset();
  EXPECT_TRUE(TScriptedDebugger::Freed.load());
}

TEST_F(RemoteScripts, ADebuggingSessionPausesStepsAndReadsVariablesInsideThePause) {
  TScriptedDebugger* Fake = Place(6);
  Record();
  std::vector<std::string> Statuses;
  Client->OnStatusMessage = [&](const std::string& Text) { Statuses.push_back(Text); };
  Script->HasStatusMessageHandler = true;
  EXPECT_TRUE(Script->SetBreakpoint(2));
  EXPECT_FALSE(Script->SetBreakpoint(60));
  EXPECT_TRUE(Script->HasBreakpoint(2));
  EXPECT_FALSE(Script->HasBreakpoint(3));
  std::vector<std::string> Names;
  TVXLVariableData Counter;
  int32_t StepInsidePause = 0;
  OnPause = [&](int32_t Position) {
    if (Position != 2) return;
    // Served at once, inside the callback.
    Script->GetVariableNames(Names);
    Script->GetVariableData("Counter", Counter);
    EXPECT_TRUE(Script->SetBreakpoint(5));
    // Letting the script run from inside its own pause is refused.
    StepInsidePause = ErrorCodeOf([&] { Script->StepOver(); });
  };

  // Each request answers after the next pause or the end, whose callback
  // came first.
  Script->StartDebugging();
  EXPECT_EQ(Events, (std::vector<std::string>{"P2"}));
  EXPECT_EQ(Names, (std::vector<std::string>{"Counter", "Rows"}));
  EXPECT_EQ(Counter.Name, "Counter");
  EXPECT_EQ(Counter.DataType, "INTEGER");
  EXPECT_EQ(Counter.Column, 9);
  EXPECT_EQ(Counter.Value, "1");
  EXPECT_EQ(StepInsidePause, 701);
  Script->StepOver();
  EXPECT_EQ(Events.back(), "P3");
  Script->StepInto();
  EXPECT_EQ(Events.back(), "P4");
  // Pause leaves a paused script where it is.
  Script->Pause();
  EXPECT_EQ(Fake->StatementsRun.load(), 3);
  Script->Resume();
  EXPECT_EQ(Events.back(), "P5");
  EXPECT_TRUE(Script->RemoveBreakpoint(5));
  Script->Resume();
  EXPECT_EQ(Events, (std::vector<std::string>{"P2", "P3", "P4", "P5", "E0"}));
  EXPECT_EQ(Statuses, (std::vector<std::string>{"Executing the script...", "Done"}));
  EXPECT_EQ(Fake->StatementsRun.load(), 6);
  // After the end, stepping answers at once.
  Script->Resume();
  EXPECT_EQ(Events.size(), 5u);
}

TEST_F(RemoteScripts, AnErrorPausesOrEndsTheRunAsBreakOnErrorSays) {
  for (const bool BreakOnError : {true, false}) {
    SCOPED_TRACE(BreakOnError);
    Events.clear();
    TScriptedDebugger* Fake = Place(4);
    Fake->ErrorLine = 3;
    Fake->BreakOnError = BreakOnError;
    Record();
    Script->BreakOnError = BreakOnError;
    Script->StartDebugging();
    if (BreakOnError) {
      EXPECT_EQ(Events, (std::vector<std::string>{"P3E100"}));
      Script->Resume();
    }
    // Without BreakOnError the error is told and the run ends within the
    // same request.
    EXPECT_EQ(Events, (std::vector<std::string>{"P3E100", "E1"}));
    EXPECT_TRUE(Fake->RunEnded.load());
  }
}

TEST_F(RemoteScripts, StopWhilePausedEndsTheRun) {
  TScriptedDebugger* Fake = Place(5);
  Record();
  Script->SetBreakpoint(2);
  Script->StartDebugging();
  Script->Stop();
  EXPECT_EQ(Events, (std::vector<std::string>{"P2", "E1"}));
  EXPECT_TRUE(Fake->RunEnded.load());
  EXPECT_EQ(Fake->StatementsRun.load(), 1);
}

TEST_F(RemoteScripts, WithoutDebugHandlersTheRunGoesToItsEnd) {
  TScriptedDebugger* Fake = Place(5);
  Record();
  Script->HasDebugHandlers = false;
  Script->SetBreakpoint(2);
  Script->StartDebugging();
  EXPECT_TRUE(Events.empty());
  EXPECT_TRUE(Fake->RunEnded.load());
  EXPECT_EQ(Fake->StatementsRun.load(), 5);
}

TEST_F(RemoteScripts, AScriptFreedWhilePausedStopsFirst) {
  TScriptedDebugger* Fake = Place(5);
  Record();
  Script->SetBreakpoint(3);
  Script->StartDebugging();
  Script.reset();
  EXPECT_TRUE(TScriptedDebugger::Freed.load());
  (void)Fake;
  // The session goes on serving.
  EXPECT_FALSE(Client->GetServerName().empty());
}

// A raw client that starts a debugged run and then goes away: the server
// stops the script, ends its thread and frees the session in the sweep.
class RemoteScriptLoss : public RemoteScripts {
 protected:
  struct TRawDebugClient {
    std::unique_ptr<TRawPeer> Peer;
    int32_t SessionID = 0;
    int32_t Database = 0;
  };
  TRawDebugClient RawClient() {
    TRawDebugClient R;
    R.Peer = std::make_unique<TRawPeer>(Engine.Settings(), Port);
    TVXLWireReader Connected = R.Peer->Connect();
    TVXLConnectReply Reply;
    Reply.Read(Connected);
    R.SessionID = Reply.ServerSessionID;
    R.Peer->Request(rcLoginToSession, [](TVXLMemoryStream& S) {
      TVXLLoginRequest L;
      L.UserName = "Administrator";
      L.Password = DefaultAdministratorPassword;
      L.Write(S);
    });
    EXPECT_EQ(R.Peer->Code(), 0);
    R.Database = R.Peer
                     ->Request(rcOpenDatabase,
                               [](TVXLMemoryStream& S) {
                                 TVXLOpenRequest O;
                                 O.Name = "DB1";
                                 O.Write(S);
                               })
                     .Int32();
    return R;
  }
  static void SendDebugScript(TRawPeer& Peer, int32_t Handle) {
    Peer.Comms.BeginMessage(rcDebugScript);
    TVXLDebugScriptRequest D;
    D.Handle = Handle;
    D.HasDebugHandlers = true;
    TVXLParamValues None;
    D.Write(Peer.Comms.CurrentStream(), None, VXLProtocolVersion);
    Peer.Comms.PrepareSend();
    Peer.Comms.Send();
  }
};

TEST_F(RemoteScriptLoss, AClientThatGoesAwayDuringARunOrAPauseHasItsScriptStopped) {
  for (const bool DuringPause : {false, true}) {
    SCOPED_TRACE(DuringPause);
    TRawDebugClient R = RawClient();
    int32_t Handle = 0;
    TScriptedDebugger* Fake = Place(R.SessionID, R.Database, 3, Handle);
    Fake->Endless = true;
    if (DuringPause) Fake->SetBreakpoint(2);
    SendDebugScript(*R.Peer, Handle);
    if (DuringPause) {
      // The pause callback arrives and is never answered.
      R.Peer->Reply();
      EXPECT_EQ(R.Peer->Code(), cbDebugPause);
    } else {
      ASSERT_TRUE(WaitUntil([&] { return Fake->StatementsRun.load() > 20; }));
    }
    R.Peer->Socket.Close();
    // The request that waited for the debugger lets go of the session ...
    ASSERT_TRUE(WaitUntil([&] { return Server.DeadSessionCount() == 1; }));
    EXPECT_TRUE(Fake->RunEnded.load());
    // ... which the sweep then frees, with the script.
    Server.ServerMaxDeadSessions = 0;
    Server.SweepDeadSessions();
    Server.ServerMaxDeadSessions = 64;
    EXPECT_EQ(Server.DeadSessionCount(), 0);
    EXPECT_TRUE(TScriptedDebugger::Freed.load());
    TScriptedDebugger::Freed.store(false);
  }
}

TEST_F(RemoteScriptLoss, RemovingABusySessionOrStoppingTheServerStopsItsScript) {
  for (const bool StopServer : {false, true}) {
    SCOPED_TRACE(StopServer);
    TRawDebugClient R = RawClient();
    int32_t Handle = 0;
    TScriptedDebugger* Fake = Place(R.SessionID, R.Database, 3, Handle);
    Fake->Endless = true;
    SendDebugScript(*R.Peer, Handle);
    ASSERT_TRUE(WaitUntil([&] { return Fake->StatementsRun.load() > 20; }));
    if (StopServer) {
      // The fixture's own client goes first: its session ends with the server.
      Script.reset();
      Server.Close();
    } else {
      EXPECT_TRUE(Server.RemoveServerSession(R.SessionID));
    }
    EXPECT_TRUE(TScriptedDebugger::Freed.load());
    TScriptedDebugger::Freed.store(false);
  }
  Server.Open();
  Port = Server.ListeningPort();
  Client.reset();
}

TEST_F(RemoteScriptLoss, AClientKilledWhilePausedLeavesNothingBehind) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a forked child of a threaded process cannot start threads under the thread sanitizer";
#endif
  int ToParent[2];
  int ToChild[2];
  ASSERT_EQ(::pipe(ToParent), 0);
  ASSERT_EQ(::pipe(ToChild), 0);
  const pid_t Child = ::fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    ::close(ToParent[0]);
    ::close(ToChild[1]);
    try {
      TVXLEngineManager ChildEngine;
      ChildEngine.Settings().SetEncryptionPassword("loopback secret");
      TVXLRemoteSessionManager C(ChildEngine);
      C.RemotePort = Port;
      C.SetRemotePing(false);
      C.Connect("child:1", "Child", "");
      C.Login("Administrator", DefaultAdministratorPassword);
      auto* D = static_cast<TVXLRemoteDatabaseManager*>(C.OpenDatabase("DB1", ltShared));
      int32_t Ids[2] = {C.ServerSessionID(), D->Handle()};
      (void)!::write(ToParent[1], Ids, sizeof Ids);
      int32_t Handle = 0;
      if (::read(ToChild[0], &Handle, sizeof Handle) != sizeof Handle) ::_exit(3);
      auto* S = new TVXLRemoteScriptManager(*D, Handle);
      S->HasDebugHandlers = true;
      C.OnScriptDebugPause = [&](int32_t, const std::exception*) {
        const char Paused = 'P';
        (void)!::write(ToParent[1], &Paused, 1);
        for (;;) ::pause();
      };
      S->SetBreakpoint(2);
      S->StartDebugging();
    } catch (...) {
    }
    ::_exit(2);
  }
  ::close(ToParent[1]);
  ::close(ToChild[0]);
  int32_t Ids[2] = {0, 0};
  char Paused = 0;
  int32_t Handle = 0;
  const bool GotIds = ::read(ToParent[0], Ids, sizeof Ids) == sizeof Ids;
  TScriptedDebugger* Fake = GotIds ? Place(Ids[0], Ids[1], 4, Handle) : nullptr;
  if (Fake) (void)!::write(ToChild[1], &Handle, sizeof Handle);
  const bool GotPause = Fake && ::read(ToParent[0], &Paused, 1) == 1;
  ::kill(Child, SIGKILL);
  int Status = 0;
  ::waitpid(Child, &Status, 0);
  ::close(ToParent[0]);
  ::close(ToChild[1]);
  ASSERT_TRUE(GotPause);

  ASSERT_TRUE(WaitUntil([&] { return Server.DeadSessionCount() == 1; }));
  EXPECT_TRUE(Fake->RunEnded.load());
  Server.ServerMaxDeadSessions = 0;
  Server.SweepDeadSessions();
  EXPECT_EQ(Server.DeadSessionCount(), 0);
  EXPECT_TRUE(TScriptedDebugger::Freed.load());
}

}  // namespace
}  // namespace remotescript_test
}  // namespace vxl::loopback
