// The server's job scheduler with a short tick: which jobs a server of a
// category starts, a running job never started twice, a job run in its own
// session as its run-as user, refused runs logged, and Stop: waiting for a
// running job, stopping one through its progress, and giving up on a
// runaway within its limit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "foundation/vxldatetime.h"
#include "foundation/vxllogmgr.h"
#include "local/vxlsessiontest.h"
#include "model/vxljob.h"
#include "remote/vxlserverengine.h"
#include "support/vxlwaitlimit.h"

namespace vxl::test {
namespace jobscheduler_test {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for a condition the server reaches by itself (see test::WaitLimit).
bool WaitUntil(const std::function<bool()>& Condition, int Milliseconds = test::WaitLimitSeconds * 1000) {
  const auto Deadline = Clock::now() + std::chrono::milliseconds(Milliseconds);
  while (!Condition()) {
    if (Clock::now() > Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A gate a job thread can be held at until the test opens it.
class TGate {
 public:
  void Open() {
    std::lock_guard<std::mutex> L(Lock_);
    Open_ = true;
    Changed_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> L(Lock_);
    Changed_.wait(L, [&] { return Open_; });
  }

 private:
  std::mutex Lock_;
  std::condition_variable Changed_;
  bool Open_ = false;
};

constexpr uint32_t Tick = 50;  // ms

class JobScheduler : public SessionTest {
 protected:
  void SetUp() override {
    Admin = AdminSession("Setup");
    Server.Settings().SetConfigPath(Folder.Path + "/config");
    Server.ServerPort = 0;
    Server.ServerAuthorizedAddresses.Add("*");
    Server.ServerDeadSessionInterval = 3600;
    Server.ServerRunJobs = true;
    // Stop returns as soon as its jobs end; the limit only bounds a job
    // that never does, so a loaded machine must not reach it.
    Server.ServerJobStopTimeout = 120;
    Server.JobTickInterval = Tick;
    Server.JobScheduler().OnJobRun = [this](const std::string& Name) {
      {
        std::lock_guard<std::mutex> L(StartsLock);
        ++Starts[Name];
      }
      if (OnStart) OnStart(Name);
    };
  }
  void TearDown() override {
    try {
      Server.Close();
    } catch (...) {
    }
  }

  // A job due at once (hourly, never run) whose body is Body, run as
  // RunAs (naming no user when empty).
  void AddJob(const std::string& Name, const std::string& Body, const std::string& Category = "",
              const std::string& RunAs = "Administrator") {
    TVXLJob* Job = Admin->BeginCreateJob(Name);
    try {
      if (!RunAs.empty()) Job->SetRunAsUser(Admin->Configuration().GetUsers()->FindUser(RunAs, true));
      Job->SetCategory(Category);
      Job->SetScheduleType(jtHourly);
      Job->SetStartDate(0);
      Job->SetEndDate(INT32_MAX);
      Job->SetStartTime(0);
      Job->SetEndTime(MSecsPerDay);
      Job->Body().SetText("JOB " + Name + "\r\n" + Body);
      Admin->EndCreateJob(Job);
    } catch (...) {
      Admin->CancelCreateJob(Job);
      throw;
    }
  }
  int StartsOf(const std::string& Name) {
    std::lock_guard<std::mutex> L(StartsLock);
    auto It = Starts.find(Name);
    return It == Starts.end() ? 0 : It->second;
  }
  std::set<std::string> Started() {
    std::lock_guard<std::mutex> L(StartsLock);
    std::set<std::string> Names;
    for (auto& [Name, Count] : Starts) Names.insert(Name);
    return Names;
  }
  // The log's events of function Function, oldest first.
  std::vector<TVXLLogEvent> Logged(int32_t Function) {
    std::vector<TVXLLogEvent> Result;
    for (const TVXLLogEvent& E : LogEvents(*Admin))
      if (E.Function == Function) Result.push_back(E);
    return Result;
  }
  // Waits until N whole ticks have run from now (counted, not timed): the
  // ticks a job wrongly started again would have needed.
  bool TicksPass(int64_t N) {
    const int64_t From = Server.JobScheduler().TickCount();
    return WaitUntil([&] { return Server.JobScheduler().TickCount() > From + N; });
  }
  bool RanToEnd(const std::string& Name) {
    for (const TVXLLogEvent& E : Logged(rcJobExecutionEnd))
      if (E.Description == "Job: " + Name + " Description: ") return true;
    return false;
  }

  std::unique_ptr<TVXLLocalSessionManager> Admin;
  TVXLServerEngineManager Server;
  std::mutex StartsLock;
  std::map<std::string, int> Starts;
  std::function<void(const std::string&)> OnStart;
};

// A run held in the hook stands for a job still running; one refused there
// stands for a job that ran nothing (and stays due).
[[noreturn]] void Refuse(const std::string&) { throw std::runtime_error("not run by this test"); }

TEST_F(JobScheduler, OnlyJobsOfTheServersCategoryStart) {
  AddJob("Nightly", "BEGIN END", "nightly");
  AddJob("Weekly", "BEGIN END", "Weekly");
  AddJob("Plain", "BEGIN END");
  OnStart = Refuse;
  struct TCase {
    std::string Category;
    std::set<std::string> Expected;
  };
  const TCase Cases[] = {
      {"NIGHTLY", {"Nightly"}},
      {"weekly", {"Weekly"}},
      {"monthly", {}},
      {"", {"Nightly", "Weekly", "Plain"}},
  };
  for (const TCase& C : Cases) {
    {
      std::lock_guard<std::mutex> L(StartsLock);
      Starts.clear();
    }
    Server.ServerJobCategory = C.Category;
    Server.Open();
    ASSERT_TRUE(WaitUntil([&] { return Started() == C.Expected; })) << "category '" << C.Category << "'";
    EXPECT_TRUE(TicksPass(4)) << "category '" << C.Category << "'";  // a few more ticks
    Server.Close();
    EXPECT_EQ(Started(), C.Expected) << "category '" << C.Category << "'";
  }
}

// The last tick may start a run just before the server stops: Stop's
// request reaches it before it has a session, and it must end without
// connecting or running (the server would otherwise wait for a whole run).
TEST_F(JobScheduler, ARunAskedToStopBeforeItBeganEndsWithoutRunning) {
  AddJob("Plain", "BEGIN END");
  TGate Gate;
  std::atomic<int> AtGate{0};
  Server.JobScheduler().OnJobThreadStart = [&](const std::string&) {
    ++AtGate;
    Gate.Wait();
  };
  Server.Open();
  ASSERT_TRUE(WaitUntil([&] { return AtGate.load() > 0; }));
  std::exception_ptr Failure;
  std::thread Closer([&] {
    try {
      Server.Close();
    } catch (...) {
      Failure = std::current_exception();
    }
  });
  const bool Asked = WaitUntil([&] { return !Server.JobScheduler().Accepting(); });
  Gate.Open();
  Closer.join();
  ASSERT_TRUE(Asked);
  EXPECT_FALSE(Failure) << "the server stopped cleanly";
  EXPECT_EQ(AtGate.load(), 1);
  EXPECT_EQ(StartsOf("Plain"), 0);
  EXPECT_TRUE(Logged(rcJobExecutionStart).empty());
}

TEST_F(JobScheduler, NothingRunsWithServerRunJobsOff) {
  AddJob("Plain", "BEGIN END");
  Server.ServerRunJobs = false;
  Server.Open();
  EXPECT_EQ(Server.JobScheduler().JobSession(), nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(6 * Tick));
  Server.Close();
  EXPECT_EQ(StartsOf("Plain"), 0);
  EXPECT_FALSE(RanToEnd("Plain"));
}

TEST_F(JobScheduler, AJobRunsInItsOwnSessionAsItsUserAndOnlyOnceAnHour) {
  struct TCase {
    std::string Job, RunAs, LoggedUser;
  };
  const TCase Cases[] = {{"Fine", "Administrator", "Administrator"}, {"Unnamed", "", "System"}};
  for (const TCase& C : Cases) AddJob(C.Job, "BEGIN DECLARE X INTEGER; SET X = 1; END", "", C.RunAs);
  Server.Open();
  ASSERT_NE(Server.JobScheduler().JobSession(), nullptr);
  EXPECT_EQ(Server.JobScheduler().JobSession()->SessionName(), "JobManager");
  EXPECT_TRUE(Server.JobScheduler().JobSession()->IsSystemUser());
  ASSERT_TRUE(WaitUntil([&] { return RanToEnd("Fine") && RanToEnd("Unnamed"); }));
  EXPECT_TRUE(TicksPass(6));
  Server.Close();
  std::map<std::string, TVXLLogEvent> Starts;
  for (const TVXLLogEvent& E : Logged(rcJobExecutionStart)) Starts[E.SessionName] = E;
  Admin->ConfigManager().BeginRead();
  for (const TCase& C : Cases) {
    EXPECT_EQ(StartsOf(C.Job), 1) << C.Job << ": an hourly job that ran is not due again";
    EXPECT_EQ(Starts[C.Job].User, C.LoggedUser) << C.Job;
    EXPECT_NE(static_cast<TVXLJob*>(Admin->Configuration().Jobs().FindByName(C.Job, true))->LastRun(), 0) << C.Job;
  }
  Admin->ConfigManager().EndRead();
  EXPECT_EQ(Logged(rcJobExecutionStart).size(), 2u);
}

TEST_F(JobScheduler, AJobLongerThanATickIsNotStartedTwice) {
  AddJob("Long", "BEGIN END");
  TGate Gate;
  OnStart = [&](const std::string&) { Gate.Wait(); };
  Server.Open();
  ASSERT_TRUE(WaitUntil([&] { return StartsOf("Long") == 1; }));
  EXPECT_TRUE(TicksPass(8));
  EXPECT_EQ(StartsOf("Long"), 1);
  EXPECT_EQ(Server.JobScheduler().RunningJobs(), std::vector<std::string>{"Long"});
  Gate.Open();
  ASSERT_TRUE(WaitUntil([&] { return RanToEnd("Long"); }));
  EXPECT_TRUE(WaitUntil([&] { return Server.JobScheduler().RunningJobs().empty(); }));
  Server.Close();
  EXPECT_EQ(StartsOf("Long"), 1);
}

TEST_F(JobScheduler, StopWaitsForARunningJob) {
  AddJob("Slow", "BEGIN END");
  std::atomic<bool> Finished{false};
  OnStart = [&](const std::string&) {
    // Ignores the stop request: Stop must wait for it all the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    Finished = true;
  };
  Server.Open();
  ASSERT_TRUE(WaitUntil([&] { return StartsOf("Slow") == 1; }));
  EXPECT_NO_THROW(Server.Close());
  EXPECT_TRUE(Finished) << "Stop returned while the job still ran";
  EXPECT_TRUE(Server.JobScheduler().RunningJobs().empty());
  EXPECT_EQ(Server.JobScheduler().JobSession(), nullptr);
}

TEST_F(JobScheduler, StopEndsJobsThatWouldNeverEnd) {
  // One that ends once its progress answers False, one loop with no end.
  AddJob("Polite", "BEGIN WHILE NOT ABORTED DO SET PROGRESS TO 1; END WHILE; END");
  AddJob("Endless", "BEGIN DECLARE I INTEGER DEFAULT 0; WHILE 1 = 1 DO SET I = 1 - I; END WHILE; END");
  // A limit beyond the test's own timeout: had Stop waited for the endless
  // loop to end by itself, the test would never finish.
  Server.ServerJobStopTimeout = 3600;
  Server.Open();
  ASSERT_TRUE(WaitUntil([&] { return Logged(rcJobExecutionStart).size() == 2; }));
  EXPECT_NO_THROW(Server.Close());
  EXPECT_TRUE(Server.JobScheduler().RunningJobs().empty());
}

TEST_F(JobScheduler, ARunawayJobFailsStopWithinTheLimitAndAnotherStopFinishes) {
  AddJob("Runaway", "BEGIN END");
  TGate Gate;
  OnStart = [&](const std::string&) { Gate.Wait(); };
  Server.ServerJobStopTimeout = 1;
  Server.Open();
  new TVXLLocalSessionManager(Server);  // another session of the server's engine: Stop frees it
  ASSERT_TRUE(WaitUntil([&] { return StartsOf("Runaway") == 1; }));
  // The gate stays shut until Close has answered: it cannot have waited for
  // the job to end.
  const EVXLException E = SessionErrorOf([&] { Server.Close(); });
  EXPECT_EQ(E.ErrorCode(), 505);
  EXPECT_EQ(E.ErrorMessage(), "The Vexalon server cannot be stopped (jobs still running: Runaway)");
  bool LoggedRunaway = false;
  for (const TVXLLogEvent& L : Logged(rcExecuteJob))
    if (L.Category == lcError && L.Description.find("Runaway") != std::string::npos) LoggedRunaway = true;
  EXPECT_TRUE(LoggedRunaway);
  EXPECT_EQ(Server.JobScheduler().JobSession(), nullptr);
  EXPECT_EQ(Server.JobScheduler().RunningJobs(), std::vector<std::string>{"Runaway"});
  EXPECT_EQ(Server.SessionCount(), 1) << "only the runaway job's own session stays";
  Gate.Open();
  ASSERT_TRUE(WaitUntil([&] { return Server.JobScheduler().RunningJobs().empty(); }));
  EXPECT_NO_THROW(Server.Close());
  EXPECT_FALSE(Server.GetActive());
  EXPECT_EQ(StartsOf("Runaway"), 1);
  EXPECT_EQ(Server.SessionCount(), 0);
}

TEST_F(JobScheduler, RefusedRunsAreLoggedAndRunNothing) {
  AddUser(*Admin, "Clerk", "secret");
  AddUser(*Admin, "Leaver", "secret");
  AddJob("AsClerk", "BEGIN END", "", "Clerk");
  AddJob("AsLeaver", "BEGIN END", "", "Leaver");
  // The user goes without the reference check (an older engine's edit).
  Admin->ConfigManager().BeginUpdate();
  TVXLUser* Leaver = Admin->Configuration().GetUsers()->FindUser("Leaver", true);
  Admin->Configuration().GetUsers()->Remove(Leaver);
  delete Leaver;
  Admin->ConfigManager().EndUpdate();

  // A refused job stays due and is refused again at a later tick: one of
  // them may be logged twice before the other's thread has run at all, so
  // the wait is for a refusal of each.
  std::map<std::string, TVXLLogEvent> BySession;
  auto Refusals = [&] {
    BySession.clear();
    for (const TVXLLogEvent& L : Logged(rcExecuteJob)) BySession[L.SessionName] = L;
    return BySession.count("AsClerk") == 1 && BySession.count("AsLeaver") == 1;
  };
  Server.Open();
  ASSERT_TRUE(WaitUntil(Refusals));
  Server.Close();
  Refusals();
  ASSERT_EQ(BySession.count("AsClerk"), 1u);
  ASSERT_EQ(BySession.count("AsLeaver"), 1u);
  EXPECT_EQ(BySession["AsClerk"].ErrorCode, 502);
  EXPECT_EQ(BySession["AsClerk"].Category, lcError);
  EXPECT_EQ(BySession["AsLeaver"].ErrorCode, 401);
  EXPECT_EQ(BySession["AsLeaver"].Description, "The user Leaver does not exist");
  EXPECT_TRUE(Logged(rcJobExecutionStart).empty()) << "a refused job ran";
}

}  // namespace
}  // namespace jobscheduler_test
}  // namespace vxl::test
