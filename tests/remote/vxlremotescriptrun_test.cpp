// Scripts prepared on the server, run and debugged through a remote
// session: executions (a parameter and a result cursor, a write through
// the cursor, an output parameter, a raised error), a whole debugging
// session, errors with and without BreakOnError, a stop while paused, and a
// client killed with -9 during a pause.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/vxlerror.h"
#include "remote/vxlloopbacktest.h"
#include "remote/vxlremotecursor.h"
#include "remote/vxlremotescript.h"
#include "remote/vxlremotestmt.h"

namespace vxl::loopback {
namespace remotescriptrun_test {
namespace {

// Lines joined with line breaks: line I of the script is Lines[I - 1].
std::string ScriptText(const std::vector<std::string>& Lines) {
  std::string Text;
  for (const std::string& L : Lines) Text += L + "\n";
  return Text;
}

class RemoteScriptRuns : public Loopback {
 protected:
  void SetUp() override {
    Loopback::SetUp();
    AddDatabaseDB1();
    Client = AdminClient();
    DB = static_cast<TVXLRemoteDatabaseManager*>(Client->OpenDatabase("DB1", ltShared));
    Client->OnScriptDebugPause = [this](int32_t Line, const std::exception* Error) {
      std::string Event = "P" + std::to_string(Line);
      if (const auto* E = dynamic_cast<const EVXLException*>(Error)) Event += "E" + std::to_string(E->ErrorCode());
      Events.push_back(Event);
      if (OnPause) OnPause(Line);
    };
    Client->OnScriptDebugEnd = [this](bool Stopped) { Events.push_back(Stopped ? "E1" : "E0"); };
  }
  void TearDown() override {
    if (Client) {
      Script.reset();
      TVXLDatabaseManager* D = DB;
      Client->CloseDatabase(D);
      Client->Logout();
      Client.reset();
    }
    Loopback::TearDown();
  }
  void Run(const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> S(DB->PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> C(S->Execute());
  }
  TVXLRemoteScriptManager& Prepare(const std::vector<std::string>& Lines) {
    Script.reset();
    Script.reset(static_cast<TVXLRemoteScriptManager*>(DB->PrepareScript(ScriptText(Lines))));
    Script->HasDebugHandlers = true;
    return *Script;
  }
  std::string ValueOf(const std::string& Name) {
    TVXLVariableData D;
    Script->GetVariableData(Name, D);
    return D.Value;
  }

  std::unique_ptr<TVXLRemoteSessionManager> Client;
  TVXLRemoteDatabaseManager* DB = nullptr;
  std::unique_ptr<TVXLRemoteScriptManager> Script;
  std::vector<std::string> Events;
  std::function<void(int32_t)> OnPause;
};

const std::vector<std::string> FillScript = {
    "SCRIPT (IN N INTEGER)",                                   // 1
    "BEGIN",                                                   // 2
    "  DECLARE I INTEGER DEFAULT 0;",                          // 3
    "  DECLARE J INTEGER DEFAULT 0;",                          // 4
    "  DECLARE C CURSOR WITH RETURN FOR St;",                  // 5
    "  WHILE I < N DO",                                        // 6
    "    SET I = I + 1;",                                      // 7
    "    EXECUTE IMMEDIATE 'INSERT INTO T VALUES (' || CAST(I AS VARCHAR(5)) || ')';",  // 8
    "  END WHILE;",                                            // 9
    "  PREPARE St FROM 'SELECT * FROM T ORDER BY ID';",        // 10
    "  OPEN C;",                                               // 11
    "END"};                                                    // 12

TEST_F(RemoteScriptRuns, ExecuteTakesItsParameterAndHandsBackTheResultCursor) {
  Run("CREATE TABLE T (ID INTEGER PRIMARY KEY)");
  Prepare(FillScript);
  ASSERT_EQ(Script->Params().GetCount(), 1);
  Script->Params().GetValue(0)->SetAsInteger(3);
  std::unique_ptr<TVXLCursor> Result(Script->Execute());
  ASSERT_NE(Result, nullptr);
  EXPECT_EQ(Result->GetRowCount(), 3);
  EXPECT_GE(Script->GetExecutionTime(), 0);
  EXPECT_EQ(DB->Cursors().Count(), 1) << "the cursor is the database's";
}

// What a script may do besides its result cursor: write through its cursor
// (tables are otherwise written through EXECUTE IMMEDIATE), hand back an
// output parameter, and fail with an error of its own.
TEST_F(RemoteScriptRuns, ExecuteCarriesCursorWritesOutputParametersAndRaisedErrors) {
  Run("CREATE TABLE T (ID INTEGER PRIMARY KEY)");
  struct TCase {
    const char* What;
    std::vector<std::string> Lines;
    int32_t ResultRows;     // -1: no result cursor
    int32_t Output;         // the second parameter after the run; -1: none
    int32_t ErrorCode;      // 0: the run succeeds
    const char* ErrorText;  // part of the error's message
  };
  const TCase Cases[] = {
      {"an INSERT through the result cursor",
       {"SCRIPT (IN N INTEGER)", "BEGIN", "  DECLARE C CURSOR WITH RETURN FOR St;",
        "  PREPARE St FROM 'SELECT * FROM T';", "  OPEN C;", "  INSERT INTO C VALUES (N);", "END"},
       1, -1, 0, ""},
      {"an output parameter",
       {"SCRIPT (IN N INTEGER, OUT Twice INTEGER)", "BEGIN", "  SET Twice = N * 2;", "END"}, -1, 42, 0, ""},
      {"a RAISE", {"SCRIPT (IN N INTEGER)", "BEGIN", "  IF N > 0 THEN", "    RAISE ERROR CODE 1000 MESSAGE 'no more';",
                   "  END IF;", "END"},
       -1, -1, 1000, "no more"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    Prepare(C.Lines);
    Script->Params().GetValue(0)->SetAsInteger(21);
    std::unique_ptr<TVXLCursor> Result;
    int32_t Code = 0;
    std::string Message;
    try {
      Result.reset(Script->Execute());
    } catch (const EVXLException& E) {
      Code = E.ErrorCode();
      Message = E.ErrorMessage();
    }
    EXPECT_EQ(Code, C.ErrorCode);
    EXPECT_NE(Message.find(C.ErrorText), std::string::npos) << Message;
    if (C.ResultRows < 0) {
      EXPECT_EQ(Result, nullptr);
    } else {
      ASSERT_NE(Result, nullptr);
      EXPECT_EQ(Result->GetRowCount(), C.ResultRows);
    }
    if (C.Output >= 0) {
      ASSERT_EQ(Script->Params().GetCount(), 2);
      EXPECT_EQ(Script->Params().GetValue(1)->GetAsInteger(), C.Output);
    }
  }
  // The cursor's INSERT reached the table.
  std::unique_ptr<TVXLStatementManager> Count(DB->PrepareStatement("SELECT * FROM T WHERE ID = 21"));
  std::unique_ptr<TVXLCursor> Rows(Count->Execute());
  EXPECT_EQ(Rows->GetRowCount(), 1);
}

TEST_F(RemoteScriptRuns, ADebuggingSession) {
  Run("CREATE TABLE T (ID INTEGER PRIMARY KEY)");
  Prepare(FillScript);
  Script->Params().GetValue(0)->SetAsInteger(2);
  EXPECT_TRUE(Script->SetBreakpoint(7));
  EXPECT_FALSE(Script->SetBreakpoint(9)) << "no statement on the line";
  EXPECT_TRUE(Script->HasBreakpoint(7));
  std::vector<std::string> Names;
  TVXLVariableData I;
  OnPause = [&](int32_t Line) {
    if (Line != 7 || !Names.empty()) return;
    // Inside the pause: the declared names and a value, and a breakpoint.
    Script->GetVariableNames(Names);
    Script->GetVariableData("i", I);
    EXPECT_TRUE(Script->SetBreakpoint(10));
    EXPECT_TRUE(Script->RemoveBreakpoint(7));
  };
  Script->StartDebugging();
  EXPECT_EQ(Events, (std::vector<std::string>{"P7"}));
  EXPECT_EQ(Names, (std::vector<std::string>{"I", "J", "C", "St"}));
  EXPECT_EQ(I.Kind, vkVariable);
  EXPECT_EQ(I.Line, 3);
  EXPECT_EQ(I.DataType, "INTEGER");
  EXPECT_EQ(I.Value, "0");
  Script->StepOver();
  EXPECT_EQ(Events.back(), "P8");
  EXPECT_EQ(ValueOf("I"), "1");
  Script->StepInto();
  EXPECT_EQ(Events.back(), "P6");
  Script->Resume();
  EXPECT_EQ(Events.back(), "P10");
  Script->Resume();
  EXPECT_EQ(Events, (std::vector<std::string>{"P7", "P8", "P6", "P10", "E0"}));
  std::unique_ptr<TVXLCursor> Result(Script->GetResultCursor());
  ASSERT_NE(Result, nullptr);
  EXPECT_EQ(Result->GetRowCount(), 2);

}

// An error of a debugged run: with BreakOnError the run waits at the
// failing statement (callback 9004 with the error), where the client reads
// the variables and then resumes or stops it; without, the error is told
// and the run ends. Either way the end (9005) says aborted.
TEST_F(RemoteScriptRuns, AnErrorPausesTheRunWithBreakOnErrorOrIsToldAndEndsIt) {
  struct TCase {
    const char* What;
    const char* Failing;  // line 5
    const char* Pause;    // the pause told; nullptr: at any engine error
  };
  // Codes 0 and 9997 are what a pause without an error and a pause whose
  // code travels after the column carry in the code field.
  const TCase Cases[] = {
      {"a failing statement", "  EXECUTE IMMEDIATE 'INSERT INTO Missing VALUES (1)';", nullptr},
      {"a RAISE", "  RAISE ERROR CODE 1000 MESSAGE 'no more';", "P5E1000"},
      {"a RAISE in a nested block", "  BEGIN RAISE ERROR CODE 1001 MESSAGE 'deeper'; END;", "P5E1001"},
      {"a RAISE of code 0", "  RAISE ERROR CODE 0 MESSAGE 'zero';", "P5E0"},
      {"a RAISE of code 9997", "  RAISE ERROR CODE 9997 MESSAGE 'marker';", "P5E9997"},
  };
  enum TAfter { Resume, Stop };
  for (const TCase& C : Cases)
    for (const bool BreakOnError : {true, false})
      for (const TAfter After : {Resume, Stop}) {
        if (!BreakOnError && After == Stop) continue;
        SCOPED_TRACE(std::string(C.What) + (BreakOnError ? ", break on error" : ", no break") +
                     (After == Stop ? ", stopped" : ""));
        Events.clear();
        Prepare({"SCRIPT", "BEGIN", "  DECLARE I INTEGER DEFAULT 0;", "  SET I = 1;", C.Failing, "  SET I = 2;",
                 "END"});
        Script->BreakOnError = BreakOnError;
        std::string Value = "1";
        if (BreakOnError) OnPause = [&](int32_t) { Value = ValueOf("I"); };
        Script->StartDebugging();
        ASSERT_FALSE(Events.empty());
        const std::string Pause = Events[0];
        ASSERT_EQ(Pause.rfind("P5E", 0), 0u) << Pause;
        if (C.Pause) {
          EXPECT_EQ(Pause, C.Pause);
        }
        EXPECT_EQ(Value, "1") << "read inside the pause";
        if (BreakOnError) {
          EXPECT_EQ(Events, (std::vector<std::string>{Pause})) << "waits at the error";
          EXPECT_EQ(ValueOf("I"), "1");
          if (After == Resume)
            Script->Resume();
          else
            Script->Stop();
        }
        EXPECT_EQ(Events, (std::vector<std::string>{Pause, "E1"}));
        OnPause = nullptr;
      }
}

TEST_F(RemoteScriptRuns, StopWhilePausedEndsTheRun) {
  Prepare({"SCRIPT", "BEGIN", "  DECLARE I INTEGER DEFAULT 0;", "  WHILE TRUE DO", "    SET I = I + 1;",
           "  END WHILE;", "END"});
  ASSERT_TRUE(Script->SetBreakpoint(5));
  Script->StartDebugging();
  Script->Resume();
  EXPECT_EQ(ValueOf("I"), "1");
  // The loop has no end of its own: Stop returns only by ending the run.
  Script->Stop();
  EXPECT_EQ(Events, (std::vector<std::string>{"P5", "P5", "E1"}));
  // The session goes on, and the script can run again.
  Script->RemoveBreakpoint(5);
  Events.clear();
  Script->SetBreakpoint(5);
  Script->StartDebugging();
  Script->Stop();
  EXPECT_EQ(Events, (std::vector<std::string>{"P5", "E1"}));
}

// Another session removes the session of a client whose debugged script
// runs (its request waits for the script) or waits at a pause: the script
// is stopped and its thread ended before the session and its databases,
// which own the script, are freed.
TEST_F(RemoteScriptRuns, RemovingTheSessionOfARunningOrPausedScript) {
  for (const bool Paused : {false, true}) {
    SCOPED_TRACE(Paused ? "paused" : "running");
    auto Other = AdminClient("Other");
    auto* D = static_cast<TVXLRemoteDatabaseManager*>(Other->OpenDatabase("DB1", ltShared));
    std::unique_ptr<TVXLRemoteScriptManager> S(static_cast<TVXLRemoteScriptManager*>(D->PrepareScript(ScriptText(
        {"SCRIPT", "BEGIN", "  DECLARE I INTEGER DEFAULT 0;", "  WHILE TRUE DO", "    SET I = I + 1;",
         "  END WHILE;", "END"}))));
    S->HasDebugHandlers = true;
    S->HasStatusMessageHandler = true;
    std::atomic<bool> Started{false};
    std::atomic<bool> PausedOnce{false};
    Other->OnStatusMessage = [&](const std::string&) { Started.store(true); };
    Other->OnScriptDebugPause = [&](int32_t, const std::exception*) { PausedOnce.store(true); };
    Other->OnScriptDebugEnd = [](bool) {};
    if (Paused) {
      ASSERT_TRUE(S->SetBreakpoint(5));
    }
    std::thread Runner([&] {
      try {
        S->StartDebugging();
      } catch (...) {
      }
    });
    if (Paused) {
      Runner.join();
      ASSERT_TRUE(PausedOnce.load());
    } else {
      // (The removal below ends the run whether it was seen or not.)
      EXPECT_TRUE(WaitUntil([&] { return Started.load(); }));
    }
    const int32_t ID = Other->ServerSessionID();
    EXPECT_TRUE(Server.RemoveServerSession(ID));
    if (!Paused) Runner.join();
    EXPECT_EQ(Server.FindServerSession(ID), nullptr);
    S.reset();
    Other.reset();
    // The fixture's own session goes on.
    EXPECT_FALSE(Client->GetServerName().empty());
  }
}

TEST_F(RemoteScriptRuns, AClientKilledWhilePausedIsSweptWithItsScript) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a forked child of a threaded process cannot start threads under the thread sanitizer";
#endif
  int Pipe[2];
  ASSERT_EQ(::pipe(Pipe), 0);
  const pid_t Child = ::fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    ::close(Pipe[0]);
    try {
      TVXLEngineManager ChildEngine;
      ChildEngine.Settings().SetEncryptionPassword("loopback secret");
      TVXLRemoteSessionManager C(ChildEngine);
      C.RemotePort = Port;
      C.SetRemotePing(false);
      C.Connect("child:1", "Child", "");
      C.Login("Administrator", DefaultAdministratorPassword);
      auto* D = static_cast<TVXLRemoteDatabaseManager*>(C.OpenDatabase("DB1", ltShared));
      auto* S = static_cast<TVXLRemoteScriptManager*>(D->PrepareScript(ScriptText(
          {"SCRIPT", "BEGIN", "  DECLARE I INTEGER DEFAULT 0;", "  WHILE TRUE DO", "    SET I = I + 1;",
           "  END WHILE;", "END"})));
      S->HasDebugHandlers = true;
      C.OnScriptDebugPause = [&](int32_t, const std::exception*) {
        const char Paused = 'P';
        (void)!::write(Pipe[1], &Paused, 1);
        for (;;) ::pause();
      };
      S->SetBreakpoint(5);
      S->StartDebugging();
    } catch (...) {
    }
    ::_exit(2);
  }
  ::close(Pipe[1]);
  char Paused = 0;
  const bool GotPause = ::read(Pipe[0], &Paused, 1) == 1;
  ::kill(Child, SIGKILL);
  int Status = 0;
  ::waitpid(Child, &Status, 0);
  ::close(Pipe[0]);
  ASSERT_TRUE(GotPause);
  // The session is left dead, its script stopped; the sweep frees both.
  ASSERT_TRUE(WaitUntil([&] { return Server.DeadSessionCount() == 1; }));
  Server.ServerMaxDeadSessions = 0;
  Server.SweepDeadSessions();
  EXPECT_EQ(Server.DeadSessionCount(), 0);
  EXPECT_EQ(Server.ServerSessionCount(), 1) << "the fixture's own client";
}

}  // namespace
}  // namespace remotescriptrun_test
}  // namespace vxl::loopback
