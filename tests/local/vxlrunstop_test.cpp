// The stop request of a session's run: asked from another thread, it ends
// whatever the session runs (a loop in a procedure, in a procedure it
// calls, in a function a query calls) within a bounded time, and stays
// until cleared.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "local/vxlsessiontest.h"
#include "model/vxlcursor.h"
#include "model/vxlprocmgr.h"
#include "model/vxlstmtmgr.h"
#include "support/vxlwaitlimit.h"

namespace vxl::test {
namespace runstop_test {
namespace {

using namespace std::chrono_literals;

class RunStop : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    DB->ExecuteStatement("CREATE TABLE One (X INTEGER)");
    DB->ExecuteStatement("INSERT INTO One VALUES (1)");
    DB->ExecuteStatement(
        "CREATE PROCEDURE Spin (OUT N INTEGER) BEGIN SET N = 0; WHILE TRUE DO SET N = N + 1; END WHILE; END");
    DB->ExecuteStatement("CREATE PROCEDURE Outer (OUT Done INTEGER) BEGIN DECLARE N INTEGER; CALL Spin(N); "
                         "SET Done = 1; END");
    DB->ExecuteStatement("CREATE FUNCTION SpinF () RETURNS INTEGER BEGIN DECLARE N INTEGER DEFAULT 0; "
                         "LOOP SET N = N + 1; END LOOP; RETURN N; END");
    S->OnStatusMessage = [this](const std::string& Text) { LastStatus = Text; };
  }

  // Runs Work on a thread of its own, asks the session to stop once it has
  // run a while, and waits for the run to end. Every run given here has no
  // end of its own, so its ending is the stop's doing. One that has not
  // ended within the wait limit never will: the test program is ended rather
  // than left hanging.
  void StopWhileRunning(const std::function<void()>& Work) {
    S->ClearStopRequest();
    std::packaged_task<void()> Task(Work);
    std::future<void> Done = Task.get_future();
    std::thread Runner(std::move(Task));
    EXPECT_EQ(Done.wait_for(300ms), std::future_status::timeout) << "the run ended before the stop";
    S->RequestStop();
    if (Done.wait_for(test::WaitLimit) != std::future_status::ready) {
      std::fprintf(stderr, "the stopped run did not end\n");
      std::abort();
    }
    Runner.join();
    Done.get();  // the run's own error, if any, fails the test here
  }

  std::string LastStatus;
};

TEST_F(RunStop, AStopFromAnotherThreadEndsEveryKindOfRun) {
  struct TCase {
    const char* What;
    std::function<void()> Run;
  };
  const TCase Cases[] = {
      {"a WHILE loop with no end in a procedure",
       [this] {
         std::unique_ptr<TVXLProcedureManager> P(DB->PrepareProcedure("Spin"));
         P->Execute();
         EXPECT_GT(P->Params().GetValue(0)->GetAsInteger(), 0);
       }},
      {"the loop of a procedure that another procedure calls",
       [this] {
         std::unique_ptr<TVXLProcedureManager> P(DB->PrepareProcedure("Outer"));
         P->Execute();
         // The caller's statement after the CALL never ran.
         EXPECT_TRUE(P->Params().GetValue(0)->GetIsNull());
       }},
      {"a LOOP in a function that a query calls",
       [this] {
         std::unique_ptr<TVXLStatementManager> St(DB->PrepareStatement("SELECT SpinF() FROM One"));
         std::unique_ptr<TVXLCursor> C(St->Execute());
       }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    StopWhileRunning(Case.Run);
  }
}

TEST_F(RunStop, AStoppedProcedureReportsThatItDidNotCompleteAndTheRequestStaysUntilCleared) {
  StopWhileRunning([&] {
    std::unique_ptr<TVXLProcedureManager> P(DB->PrepareProcedure("Spin"));
    P->Execute();
  });
  EXPECT_EQ(LastStatus.rfind("The execution of the procedure did not complete and was stopped at ", 0), 0u)
      << LastStatus;
  // Still requested: the next run stops before its first statement, and
  // the session's progress reports answer False.
  EXPECT_TRUE(S->StopRequested());
  EXPECT_FALSE(S->ReportProgress(10));
  DB->ExecuteStatement("CREATE PROCEDURE Once (OUT N INTEGER) BEGIN SET N = 7; END");
  std::unique_ptr<TVXLProcedureManager> P(DB->PrepareProcedure("Once"));
  P->Execute();
  EXPECT_TRUE(P->Params().GetValue(0)->GetIsNull());
  S->ClearStopRequest();
  EXPECT_TRUE(S->ReportProgress(10));
  P->Execute();
  EXPECT_EQ(P->Params().GetValue(0)->GetAsInteger(), 7);
}

}  // namespace
}  // namespace runstop_test
}  // namespace vxl::test
