// Scripts and their debugger, through the database manager's PrepareScript:
// running a script (status texts, time, log, USE, the result cursor),
// breakpoint positions, stepping, pausing and stopping a run on its own
// thread, errors, the declared names and values, and the request lock a
// debugged run holds. The debugger's callbacks record what they receive;
// every wait has a time limit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/vxllogmgr.h"
#include "local/execution/vxlscriptmgr.h"
#include "local/vxlsessiontest.h"
#include "model/vxlcursor.h"
#include "model/vxlprocmgr.h"
#include "model/vxlstmtmgr.h"
#include "support/vxlwaitlimit.h"

namespace vxl::test {
namespace scriptmgr_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Lines joined with line breaks: line I of the script is Lines[I - 1].
std::string ScriptText(const std::vector<std::string>& Lines) {
  std::string Text;
  for (const std::string& L : Lines) Text += L + "\n";
  return Text;
}

// What the debugger's callbacks received, filled on the debug thread.
class TDebugRecord {
 public:
  struct TPause {
    int32_t Line;
    int32_t ErrorCode;  // 0: no error
  };

  void Attach(TVXLLocalSessionManager& S) {
    S.OnScriptDebugPause = [this](int32_t Line, const std::exception* Error) {
      int32_t Code = 0;
      if (Error) {
        const auto* E = dynamic_cast<const EVXLException*>(Error);
        Code = E ? E->ErrorCode() : -1;
      }
      std::function<void(int32_t)> Then;
      {
        std::lock_guard<std::mutex> G(M_);
        Pauses_.push_back({Line, Code});
        Then = OnPause;
      }
      C_.notify_all();
      if (Then) Then(Line);
    };
    S.OnScriptDebugEnd = [this](bool Stopped) {
      {
        std::lock_guard<std::mutex> G(M_);
        Ends_.push_back(Stopped);
      }
      C_.notify_all();
    };
  }
  // True when the N-th pause (1-based) arrived within Limit. The limits
  // only keep a broken run from hanging the test: they are wide because a
  // loaded machine (and the thread sanitizer) may be slow to schedule the
  // script's thread.
  bool WaitPause(size_t N, std::chrono::milliseconds Limit = test::WaitLimit) {
    std::unique_lock<std::mutex> G(M_);
    return C_.wait_for(G, Limit, [&] { return Pauses_.size() >= N; });
  }
  bool WaitEnd(std::chrono::milliseconds Limit = test::WaitLimit) {
    std::unique_lock<std::mutex> G(M_);
    return C_.wait_for(G, Limit, [&] { return !Ends_.empty(); });
  }
  std::vector<TPause> Pauses() {
    std::lock_guard<std::mutex> G(M_);
    return Pauses_;
  }
  std::vector<int32_t> PauseLines() {
    std::vector<int32_t> Lines;
    for (const TPause& P : Pauses()) Lines.push_back(P.Line);
    return Lines;
  }
  std::vector<bool> Ends() {
    std::lock_guard<std::mutex> G(M_);
    return Ends_;
  }
  // Forgets what was received (no run may be going on).
  void Reset() {
    std::lock_guard<std::mutex> G(M_);
    Pauses_.clear();
    Ends_.clear();
    OnPause = nullptr;
  }
  // Runs on the debug thread after each pause is recorded; set it before
  // the run starts.
  std::function<void(int32_t Line)> OnPause;

 private:
  std::mutex M_;
  std::condition_variable C_;
  std::vector<TPause> Pauses_;
  std::vector<bool> Ends_;
};

class Scripts : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    S->OnStatusMessage = [this](const std::string& Text) { Statuses.push_back(Text); };
  }
  void TearDown() override {
    Script.reset();
    DatabaseTest::TearDown();
  }

  TVXLLocalScriptManager& Prepare(const std::string& Text) {
    Script.reset();
    Script.reset(dynamic_cast<TVXLLocalScriptManager*>(DB->PrepareScript(Text)));
    EXPECT_NE(Script, nullptr);
    return *Script;
  }
  // Starts the debugger on the prepared script, with the recorder attached.
  void Debug() {
    Record.Attach(*S);
    Script->StartDebugging();
  }
  // The script's variable as text, read while the run waits.
  std::string ValueOf(const std::string& Name) {
    TVXLVariableData D;
    Script->GetVariableData(Name, D);
    return D.Value;
  }
  // A stop must end the run and report the end as stopped.
  // The scripts stopped here never end by themselves, so an end at all shows
  // the stop worked; the bound only keeps a broken stop from hanging the run,
  // and is wide because a loaded machine may be slow to schedule the thread.
  void ExpectStopEndsTheRun() {
    Script->Stop();
    ASSERT_TRUE(Record.WaitEnd());
    EXPECT_EQ(Record.Ends(), std::vector<bool>{true});
  }
  // Fails at once, rather than hanging, when a run does not pause.
  void AwaitPause(size_t N) {
    if (!Record.WaitPause(N)) {
      std::fprintf(stderr, "the debugged script did not pause (%zu)\n", N);
      std::abort();
    }
  }

  std::unique_ptr<TVXLLocalScriptManager> Script;
  std::vector<std::string> Statuses;
  TDebugRecord Record;
};

// ---------------------------------------------------------------------------
// Running without the debugger

TEST_F(Scripts, ExecuteReportsItsStagesAndTimeAndHandsOverTheResultCursor) {
  DB->ExecuteStatement("CREATE TABLE T (ID INTEGER PRIMARY KEY, A VARCHAR(10))");
  Prepare(ScriptText({"SCRIPT (IN N INTEGER)", "BEGIN", "  DECLARE I INTEGER DEFAULT 0;",
                      "  DECLARE C CURSOR WITH RETURN FOR St;",
                      "  WHILE I < N DO", "    SET I = I + 1;",
                      "    EXECUTE IMMEDIATE 'INSERT INTO T VALUES (' || CAST(I AS VARCHAR(5)) || ', ''r'')';",
                      "  END WHILE;", "  PREPARE St FROM 'SELECT * FROM T ORDER BY ID';", "  OPEN C;", "END"}));
  ASSERT_EQ(Script->Params().GetCount(), 1);
  Script->Params().GetValue(0)->SetAsInteger(3);
  Statuses.clear();
  std::unique_ptr<TVXLCursor> Result(Script->Execute());
  ASSERT_NE(Result, nullptr);
  EXPECT_EQ(Result->GetRowCount(), 3);
  EXPECT_EQ(Script->GetResultCursor(), nullptr) << "handed over once";
  ASSERT_GE(Statuses.size(), 2u);
  EXPECT_EQ(Statuses.front(), "Executing the script...");
  EXPECT_EQ(Statuses.back().rfind("The script was executed successfully in ", 0), 0u) << Statuses.back();
  EXPECT_GE(Script->GetExecutionTime(), 0);
  // Run again: a second cursor of its own.
  Script->Params().GetValue(0)->SetAsInteger(0);
  std::unique_ptr<TVXLCursor> Again(Script->Execute());
  ASSERT_NE(Again, nullptr);
  EXPECT_NE(Again.get(), Result.get());
  EXPECT_EQ(Again->GetRowCount(), 3);
}

TEST_F(Scripts, AFailingRunReportsTheStageAndLogsEvent361) {
  Prepare(ScriptText({"SCRIPT", "BEGIN", "  RAISE ERROR CODE 9300 MESSAGE 'no good';", "END"}));
  Statuses.clear();
  EXPECT_EQ(SessionErrorOf([&] { Script->Execute(); }).ErrorCode(), 9300);
  ASSERT_FALSE(Statuses.empty());
  EXPECT_EQ(Statuses.back().rfind("The execution of the script did not complete and was stopped at ", 0), 0u)
      << Statuses.back();
  EXPECT_EQ(S->LastLogEvent().Function, rcExecuteScript);
  EXPECT_EQ(S->LastLogEvent().ErrorCode, 9300);
}

TEST_F(Scripts, UseInsideAScriptReachesTheOtherDatabaseAndComesBack) {
  AddDatabase(*S, "Other", Folder.Path + "/other");
  {
    auto* O = dynamic_cast<TVXLLocalDatabaseManager*>(S->OpenDatabase("Other", ltShared));
    ASSERT_NE(O, nullptr);
    O->ExecuteStatement("CREATE TABLE Far (X INTEGER)");
    TVXLDatabaseManager* D = O;
    S->CloseDatabase(D);
  }
  Prepare(ScriptText({"SCRIPT", "BEGIN", "  USE Other;", "  EXECUTE IMMEDIATE 'INSERT INTO Far VALUES (7)';", "END"}));
  Script->Execute();
  auto* O = dynamic_cast<TVXLLocalDatabaseManager*>(S->OpenDatabase("Other", ltShared));
  ASSERT_NE(O, nullptr);
  std::unique_ptr<TVXLStatementManager> St(O->PrepareStatement("SELECT X FROM Far"));
  std::unique_ptr<TVXLCursor> C(St->Execute());
  EXPECT_EQ(C->GetRowCount(), 1);
  C.reset();
  St.reset();
  TVXLDatabaseManager* D = O;
  S->CloseDatabase(D);
}

// ---------------------------------------------------------------------------
// Breakpoint positions

TEST_F(Scripts, BreakpointPositionsAreTheStatementsAndConditionsTheRunStopsAt) {
  Prepare(ScriptText({
      "SCRIPT",                                      // 1
      "BEGIN",                                       // 2
      "  DECLARE I INTEGER DEFAULT 0;",              // 3
      "  DECLARE S VARCHAR(20) DEFAULT 'a';",        // 4
      "  SET I = 1;",                                // 5
      "  IF I > 5",                                  // 6  IF condition
      "  THEN",                                      // 7  no statement
      "    SET S = 'big';",                          // 8
      "  END IF;",                                   // 9
      "  CASE WHEN I = 1 THEN",                      // 10 CASE condition
      "    SET S = 'one';",                          // 11
      "  END CASE;",                                 // 12
      "  WHILE I < 3 DO",                            // 13 WHILE condition
      "    SET I = I + 1;",                          // 14
      "  END WHILE;",                                // 15
      "  REPEAT",                                    // 16
      "    SET I = I - 1;",                          // 17
      "  UNTIL I <= 0 END REPEAT;",                  // 18 UNTIL condition
      "  L: LOOP",                                   // 19
      "    LEAVE L;",                                // 20 LOOP body
      "  END LOOP;",                                 // 21
      "  BEGIN",                                     // 22
      "    SET S = 'inner';",                        // 23 nested block
      "  END;",                                      // 24
      "  SET I = 10; SET S = 'x';",                  // 25 two statements
      "EXCEPTION",                                   // 26
      "  SET S = 'failed';",                         // 27 EXCEPTION part
      "END"}));                                      // 28
  struct TCase {
    int32_t Line;
    bool Position;
  };
  const TCase Cases[] = {{5, true},   {6, true},   {7, false},  {8, true},  {10, true}, {11, true},
                         {13, true},  {14, true},  {15, false}, {16, false}, {17, true}, {18, true},
                         {20, true},  {22, false}, {23, true},  {25, true}, {27, true}, {2, false},
                         {3, false},  {28, false}, {40, false}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE("line " + std::to_string(C.Line));
    EXPECT_FALSE(Script->HasBreakpoint(C.Line));
    EXPECT_EQ(Script->SetBreakpoint(C.Line), C.Position);
    EXPECT_EQ(Script->HasBreakpoint(C.Line), C.Position);
    EXPECT_EQ(Script->RemoveBreakpoint(C.Line), C.Position);
    EXPECT_FALSE(Script->HasBreakpoint(C.Line));
  }
  // The positions are where the run stops: every breakpoint the run passes
  // pauses it, in order (the IF and CASE conditions before their test, the
  // WHILE condition at each test, the first of two statements on a line).
  for (int32_t Line : {6, 10, 13, 18, 20, 23, 25}) ASSERT_TRUE(Script->SetBreakpoint(Line));
  Debug();
  const std::vector<int32_t> Expected = {6, 10, 13, 13, 13, 18, 18, 18, 20, 23, 25};
  for (size_t N = 1; N <= Expected.size(); ++N) {
    AwaitPause(N);
    if (N == 1) {
      EXPECT_EQ(ValueOf("I"), "1") << "stopped before the condition ran";
    }
    if (N == Expected.size()) {
      EXPECT_EQ(ValueOf("S"), "inner");
    }
    Script->Resume();
  }
  ASSERT_TRUE(Record.WaitEnd());
  EXPECT_EQ(Record.PauseLines(), Expected);
  EXPECT_EQ(Record.Ends(), std::vector<bool>{false});
}

// ---------------------------------------------------------------------------
// Stepping, pausing and stopping

TEST_F(Scripts, StepOverRunsOneStatementAndResumeRunsToTheNextBreakpoint) {
  Prepare(ScriptText({"SCRIPT", "BEGIN", "  DECLARE I INTEGER DEFAULT 0;",
                      "  SET I = 1;",          // 4
                      "  SET I = 2;",          // 5
                      "  IF I = 2 THEN",       // 6
                      "    SET I = 3;",        // 7
                      "  END IF;",
                      "  SET I = 4;",          // 9
                      "  SET I = 5;",          // 10
                      "  SET I = 6;",          // 11
                      "END"}));
  ASSERT_TRUE(Script->SetBreakpoint(4));
  ASSERT_TRUE(Script->SetBreakpoint(10));
  Debug();
  AwaitPause(1);
  EXPECT_EQ(ValueOf("I"), "0");
  Script->StepOver();
  AwaitPause(2);
  EXPECT_EQ(ValueOf("I"), "1") << "exactly one statement ran";
  Script->StepOver();
  AwaitPause(3);  // the IF condition
  Script->StepOver();
  AwaitPause(4);
  EXPECT_EQ(ValueOf("I"), "2");
  Script->Resume();
  AwaitPause(5);
  EXPECT_EQ(ValueOf("I"), "4");
  Script->Resume();
  ASSERT_TRUE(Record.WaitEnd());
  EXPECT_EQ(Record.PauseLines(), (std::vector<int32_t>{4, 5, 6, 7, 10}));
  EXPECT_EQ(Record.Ends(), std::vector<bool>{false});
}

TEST_F(Scripts, PauseStopsASpinningScriptAtTheNextStatement) {
  Prepare(ScriptText({"SCRIPT", "BEGIN", "  DECLARE I INTEGER DEFAULT 0;", "  WHILE TRUE DO",
                      "    SET I = I + 1;", "  END WHILE;", "END"}));
  // Set spinning from a breakpoint on its first SET, which then goes: it
  // has run at least that SET wherever the pause finds it.
  ASSERT_TRUE(Script->SetBreakpoint(5));
  Debug();
  AwaitPause(1);
  ASSERT_TRUE(Script->RemoveBreakpoint(5));
  Script->Resume();
  EXPECT_THROW(Script->GetVariableNames(*std::make_unique<std::vector<std::string>>()), EVXLException)
      << "a query while the script runs";
  Script->Pause();
  AwaitPause(2);
  const int32_t Line = Record.Pauses()[1].Line;
  EXPECT_TRUE(Line == 4 || Line == 5) << Line;
  EXPECT_GT(std::stoi(ValueOf("I")), 0);
  ExpectStopEndsTheRun();
}

TEST_F(Scripts, StopEndsTheRunWithinTwoSecondsWhereverItIs) {
  DB->ExecuteStatement("CREATE TABLE Big (X INTEGER)");
  DB->ExecuteStatement("CREATE PROCEDURE Fill () BEGIN DECLARE I INTEGER DEFAULT 0; WHILE I < 200 DO "
                       "SET I = I + 1; EXECUTE IMMEDIATE 'INSERT INTO Big VALUES (' || CAST(I AS VARCHAR(5)) || ')'; "
                       "END WHILE; END");
  std::unique_ptr<TVXLProcedureManager>(DB->PrepareProcedure("Fill"))->Execute();
  DB->ExecuteStatement("CREATE PROCEDURE Spin () BEGIN DECLARE N INTEGER DEFAULT 0; WHILE TRUE DO "
                       "SET N = N + 1; END WHILE; END");
  DB->ExecuteStatement("CREATE FUNCTION Slow (X INTEGER) RETURNS INTEGER BEGIN DECLARE N INTEGER DEFAULT 0; "
                       "WHILE N < 20000 DO SET N = N + 1; END WHILE; RETURN X; END");
  struct TCase {
    const char* What;
    std::vector<std::string> Lines;
    int32_t Breakpoint;  // 0: stop while running
  };
  const TCase Cases[] = {
      {"while paused", {"SCRIPT", "BEGIN", "  DECLARE I INTEGER DEFAULT 0;", "  SET I = 1;", "END"}, 4},
      {"while spinning in a WHILE",
       {"SCRIPT", "BEGIN", "  DECLARE I INTEGER DEFAULT 0;", "  WHILE TRUE DO SET I = I + 1; END WHILE;", "END"},
       0},
      {"inside a loop of a called procedure", {"SCRIPT", "BEGIN", "  CALL Spin();", "  CALL Spin();", "END"}, 0},
      {"during a long SELECT",
       {"SCRIPT", "BEGIN", "  DECLARE C CURSOR FOR Q;",
        "  PREPARE Q FROM 'SELECT COUNT(*) FROM Big a, Big b WHERE Slow(a.X) = b.X';", "  OPEN C;", "END"},
       0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    Record.Reset();
    Prepare(ScriptText(C.Lines));
    if (C.Breakpoint) {
      ASSERT_TRUE(Script->SetBreakpoint(C.Breakpoint));
    }
    Debug();
    if (C.Breakpoint)
      AwaitPause(1);
    else
      std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(Record.Ends().empty()) << "ended before the stop";
    ExpectStopEndsTheRun();
    EXPECT_THROW(Script->Pause(), EVXLException) << "the thread is gone";
    EXPECT_FALSE(S->StopRequested()) << "the debugger's stop ends with its run";
  }
}

TEST_F(Scripts, StopFromThePauseCallbackMarksTheRunStoppedAndReturns) {
  Prepare(ScriptText({"SCRIPT", "BEGIN", "  DECLARE I INTEGER DEFAULT 0;", "  SET I = 1;", "  SET I = 2;", "END"}));
  ASSERT_TRUE(Script->SetBreakpoint(4));
  Record.OnPause = [this](int32_t) { Script->Stop(); };
  Debug();
  ASSERT_TRUE(Record.WaitEnd());
  EXPECT_EQ(Record.Ends(), std::vector<bool>{true});
  EXPECT_EQ(Record.PauseLines(), std::vector<int32_t>{4});
  EXPECT_EQ(Script->DebugError(), nullptr);
  EXPECT_FALSE(S->StopRequested());
}

TEST_F(Scripts, DestroyingTheManagerWhilePausedEndsTheThread) {
  Prepare(ScriptText({"SCRIPT", "BEGIN", "  DECLARE I INTEGER DEFAULT 0;", "  SET I = 1;", "END"}));
  ASSERT_TRUE(Script->SetBreakpoint(4));
  Debug();
  AwaitPause(1);
  Script.reset();
  ASSERT_TRUE(Record.WaitEnd(0ms)) << "the manager's destruction waits for its thread";
  EXPECT_EQ(Record.Ends(), std::vector<bool>{true});
}

TEST_F(Scripts, BreakOnErrorPausesOnTheFailingStatementOrReportsItAndEnds) {
  DB->ExecuteStatement("CREATE PROCEDURE Fail () BEGIN RAISE ERROR CODE 9400 MESSAGE 'inner'; END");
  struct TCase {
    const char* What;
    const char* Failing;
    int32_t Code;
  };
  // Code 0: any engine error.
  const TCase Cases[] = {{"in the script", "  SET I = CAST('abc' AS INTEGER);", 0},
                         {"in a called procedure", "  CALL Fail();", 9400},
                         {"raised by the script", "  RAISE ERROR CODE 9401 MESSAGE 'own';", 9401},
                         {"raised in a nested block", "  BEGIN RAISE ERROR CODE 9402 MESSAGE 'deep'; END;", 9402},
                         // Reported once, not again by the LOOP it leaves.
                         {"in a loop", "  LOOP SET I = CAST('abc' AS INTEGER); END LOOP;", 0}};
  for (const TCase& C : Cases)
    for (bool BreakOnError : {true, false}) {
      SCOPED_TRACE(std::string(C.What) + (BreakOnError ? ", break on error" : ", no break"));
      Record.Reset();
      Prepare(ScriptText({"SCRIPT", "BEGIN", "  DECLARE I INTEGER DEFAULT 0;", "  SET I = 1;", C.Failing,
                          "  SET I = 2;", "END"}));
      Script->BreakOnError = BreakOnError;
      Debug();
      AwaitPause(1);
      if (BreakOnError) {
        EXPECT_TRUE(Record.Ends().empty()) << "waits on the error";
        EXPECT_EQ(ValueOf("I"), "1");
        Script->Resume();
      }
      ASSERT_TRUE(Record.WaitEnd());
      ASSERT_EQ(Record.Pauses().size(), 1u);
      EXPECT_EQ(Record.Pauses()[0].Line, 5);
      const int32_t Code = Record.Pauses()[0].ErrorCode;
      EXPECT_GT(Code, 0);
      if (C.Code) {
        EXPECT_EQ(Code, C.Code);
      }
      EXPECT_EQ(Record.Ends(), std::vector<bool>{true});
      ASSERT_NE(Script->DebugError(), nullptr);
      try {
        std::rethrow_exception(Script->DebugError());
      } catch (const EVXLException& E) {
        EXPECT_EQ(E.ErrorCode(), Code) << "the error kept for the owner";
      }
    }
}

TEST_F(Scripts, AThousandPauseAndStepCyclesFromAnotherThreadLoseNoWakeUp) {
  Prepare(ScriptText({"SCRIPT", "BEGIN", "  DECLARE I INTEGER DEFAULT 0;", "  WHILE I < 1000 DO",
                      "    SET I = I + 1;", "  END WHILE;", "END"}));
  ASSERT_TRUE(Script->SetBreakpoint(5));
  Debug();
  std::thread Driver([this] {
    for (size_t N = 1; N <= 1000; ++N) {
      AwaitPause(N);
      // Alternate the ways on: a step, and a pause asked before a resume.
      if (N % 2) {
        Script->StepOver();
      } else {
        Script->Pause();
        Script->Resume();
      }
    }
  });
  Driver.join();
  // The remaining iterations run to the end without the breakpoint; a run
  // that reached it before it went is woken by the resume.
  Script->RemoveBreakpoint(5);
  Script->Resume();
  ASSERT_TRUE(Record.WaitEnd());
  EXPECT_EQ(Record.Ends(), std::vector<bool>{false});
  EXPECT_EQ(Script->DebugError(), nullptr);
}

// ---------------------------------------------------------------------------
// Declared names and values

TEST_F(Scripts, VariableNamesAndDataOfEveryKind) {
  DB->ExecuteStatement("CREATE TABLE T (ID INTEGER PRIMARY KEY)");
  for (int I = 1; I <= 3; ++I) DB->ExecuteStatement("INSERT INTO T VALUES (" + std::to_string(I) + ")");
  Prepare(ScriptText({"SCRIPT", "BEGIN",
                      "  DECLARE I INTEGER DEFAULT 42;",                    // 3
                      "  DECLARE V VARCHAR(20) DEFAULT 'hello';",           // 4
                      "  DECLARE D DECIMAL(10,2) DEFAULT 1.5;",             // 5
                      "  DECLARE B BOOLEAN DEFAULT TRUE;",                  // 6
                      "  DECLARE St STATEMENT;",                            // 7
                      "  DECLARE Unused STATEMENT;",                        // 8
                      "  DECLARE C SENSITIVE CURSOR FOR Q;",                // 9
                      "  DECLARE Closed CURSOR FOR Q2;",                    // 10
                      "  DECLARE V2 INTEGER DEFAULT 7;",                    // 11
                      "  PREPARE St FROM 'SELECT *\r\nFROM T';",            // 12, 13: a CR LF
                      "  PREPARE Q FROM 'SELECT * FROM T';",                // 14
                      "  PREPARE Q2 FROM 'SELECT * FROM T';",               // 15
                      "  OPEN C;",                                          // 16
                      "  SET I = 43;",                                      // 17
                      "END"}));
  EXPECT_EQ(Script->SetBreakpoint(17), true);
  Debug();
  AwaitPause(1);
  std::vector<std::string> Names{"stale"};
  Script->GetVariableNames(Names);
  EXPECT_EQ(Names, (std::vector<std::string>{"I", "V", "D", "B", "St", "Unused", "C", "Q", "Closed", "Q2", "V2"}));

  struct TCase {
    const char* Name;
    int32_t Kind;
    int32_t Line;
    const char* DataType;
    int32_t Count;
    const char* Value;
  };
  const TCase Cases[] = {
      {"I", vkVariable, 3, "INTEGER", 0, "42"},
      {"v", vkVariable, 4, "VARCHAR(20)", 0, "hello"},
      {"D", vkVariable, 5, "DECIMAL(0,2)", 0, "1.5"},
      {"B", vkVariable, 6, "BOOLEAN", 0, "TRUE"},
      {"St", vkStatement, 7, "", 0, "SELECT * FROM T"},
      {"Unused", vkStatement, 8, "", 0, "Not Prepared"},
      // Opened: on its first row, which the engine's cursors count as BOF.
      {"C", vkCursor, 9, "", 3, "Sensitive=TRUE, BOF=TRUE, EOF=FALSE"},
      {"Q", vkStatement, 9, "", 3, "SELECT * FROM T"},
      {"Closed", vkCursor, 10, "", 0, "Not Open"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TVXLVariableData D;
    Script->GetVariableData(C.Name, D);
    EXPECT_EQ(D.Kind, C.Kind);
    EXPECT_EQ(D.Line, C.Line);
    EXPECT_GT(D.Column, 0);
    EXPECT_EQ(D.DataType, C.DataType);
    EXPECT_EQ(D.Count, C.Count);
    EXPECT_EQ(D.Value, C.Value);
  }
  // An unknown name leaves the record as it was.
  TVXLVariableData Kept;
  Kept.Value = "mine";
  Script->GetVariableData("Nothing", Kept);
  EXPECT_EQ(Kept.Value, "mine");
  ExpectStopEndsTheRun();
}

TEST_F(Scripts, TheLastMatchingDeclarationWins) {
  // A cursor's statement and a variable may share a name only across kinds.
  Prepare(ScriptText({"SCRIPT", "BEGIN", "  DECLARE X STATEMENT;", "  DECLARE X INTEGER DEFAULT 5;",
                      "  SET X = 6;", "END"}));
  ASSERT_TRUE(Script->SetBreakpoint(5));
  Debug();
  AwaitPause(1);
  TVXLVariableData D;
  Script->GetVariableData("x", D);
  EXPECT_EQ(D.Kind, vkVariable);
  EXPECT_EQ(D.Line, 4);
  EXPECT_EQ(D.Value, "5");
  ExpectStopEndsTheRun();
}

TEST_F(Scripts, EveryDebuggerCallWithoutStartDebuggingRaises701) {
  Prepare(ScriptText({"SCRIPT", "BEGIN", "  DECLARE I INTEGER;", "  SET I = 1;", "END"}));
  std::vector<std::string> Names;
  TVXLVariableData Data;
  const std::function<void()> Calls[] = {
      [&] { Script->Pause(); },  [&] { Script->StepOver(); },
      [&] { Script->StepInto(); }, [&] { Script->Resume(); },
      [&] { Script->Stop(); },   [&] { Script->GetVariableNames(Names); },
      [&] { Script->GetVariableData("I", Data); }};
  for (const auto& Call : Calls) {
    const EVXLException E = SessionErrorOf(Call);
    EXPECT_EQ(E.ErrorCode(), 701);
    EXPECT_EQ(E.ErrorMessage(), "Debugger error (Debugger not active)");
  }
}

// A caller told of a run's end may start the next run at once, even while the
// end report is still on its way back to the run's thread.
TEST_F(Scripts, ARunMayStartAgainAsSoonAsItsEndIsReported) {
  Prepare(ScriptText({"SCRIPT", "BEGIN", "  DECLARE I INTEGER DEFAULT 0;", "  SET I = 1;", "END"}));
  std::promise<void> Reported;
  std::future<void> Told = Reported.get_future();
  S->OnScriptDebugEnd = [&Reported](bool) {
    Reported.set_value();
    // Keeps the report going while the caller starts again: without waiting
    // for it, the start would find the run still busy.
    std::this_thread::sleep_for(50ms);
  };
  Script->StartDebugging();
  ASSERT_EQ(Told.wait_for(test::WaitLimit), std::future_status::ready);
  Debug();
  ASSERT_TRUE(Record.WaitEnd());
  EXPECT_EQ(Record.Ends(), std::vector<bool>{false});
}

// ---------------------------------------------------------------------------
// The request lock

TEST_F(Scripts, ASecondRequestOfTheSessionWaitsUntilTheDebuggedRunPauses) {
  Prepare(ScriptText({"SCRIPT", "BEGIN", "  DECLARE I INTEGER DEFAULT 0;", "  WHILE I < 3000 DO",
                      "    SET I = I + 1;", "  END WHILE;", "  SET I = -1;", "END"}));
  ASSERT_TRUE(Script->SetBreakpoint(7));
  // The run's first status message comes while it holds the request lock.
  struct TStarted {
    std::promise<void> Promise;
    std::once_flag Once;
  };
  auto Started = std::make_shared<TStarted>();
  std::future<void> Running = Started->Promise.get_future();
  S->OnStatusMessage = [Started](const std::string&) {
    std::call_once(Started->Once, [&] { Started->Promise.set_value(); });
  };
  Debug();
  ASSERT_EQ(Running.wait_for(test::WaitLimit), std::future_status::ready);
  // Waits for the request lock: it comes free only at the pause.
  S->Lock();
  // (The pause callback itself may still be on its way.)
  EXPECT_EQ(Script->DebugState(), TVXLLocalScriptManager::TDebugState::Paused)
      << "the lock came free before the run paused";
  EXPECT_EQ(ValueOf("I"), "3000");
  S->Unlock();
  Script->Resume();
  ASSERT_TRUE(Record.WaitEnd());
  EXPECT_EQ(Record.Ends(), std::vector<bool>{false});
}

// A server's reconnect installs the session's callbacks under the request
// lock while the run may be at a pause or reporting its end, both outside
// that lock: the run must call what it read under the lock.
TEST_F(Scripts, TheDebuggerCallbacksMayBeReplacedUnderTheRequestLockAtAnyTime) {
  Prepare(ScriptText({"SCRIPT", "BEGIN", "  DECLARE I INTEGER DEFAULT 0;", "  WHILE I < 20 DO", "    SET I = I + 1;",
                      "  END WHILE;", "END"}));
  ASSERT_TRUE(Script->SetBreakpoint(5));
  for (int Round = 0; Round < 10; ++Round) {
    Record.Reset();
    // Each pause goes on at once, from the callback.
    Record.OnPause = [this](int32_t) { Script->Resume(); };
    std::atomic<bool> Done{false};
    Debug();
    std::thread Installer([&] {
      while (!Done.load()) {
        S->Lock();
        Record.Attach(*S);
        S->Unlock();
        std::this_thread::sleep_for(100us);
      }
    });
    const bool Ended = Record.WaitEnd();
    Done.store(true);
    Installer.join();
    ASSERT_TRUE(Ended);
    EXPECT_EQ(Record.Pauses().size(), 20u);
    EXPECT_EQ(Record.Ends(), std::vector<bool>{false});
  }
}

}  // namespace
}  // namespace scriptmgr_test
}  // namespace vxl::test
