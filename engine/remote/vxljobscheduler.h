// The database server's job scheduler: a timer that, on every tick,
// refreshes the configuration and starts a job thread for each due job of
// the server's category, each job running in a session of its own logged in
// as the job's run-as user.
//
// Running jobs: the scheduler keeps the names of the running jobs (compared
// without case) under its own lock; a job is not started again while its
// name is there. A job thread works from copies of its job's name,
// description and run-as name, never from the configuration's objects,
// which the next tick may replace.
//
// Stopping: Stop starts no new job, asks every running job to stop (its
// session's stop request, seen by every statement, loop iteration and row
// loop, and its session's progress answering False; a run asked before its
// session exists ends without one, and one asked while it connected ends
// without running), waits
// up to a limit and answers the jobs still running. Those keep their
// thread and their session; the scheduler keeps them until they end, and
// its destructor waits for them without limit (nothing a job uses may be
// freed under it).
//
// Ownership: the scheduler owns the job manager session (between Start and
// Stop) and every job thread object; a thread frees its own session.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/vxlthread.h"
#include "local/management/vxlmixedsessionmgr.h"

namespace vxl {

class TVXLJobScheduler;
class TVXLServerJobThread;

// The client identity of the server's own sessions (the job manager's, a
// job run's, the one that logs the server's warnings): the computer's name
// and the process id.
std::string ServerProcessIdent();

// The session of the job manager and of every job thread. The server asks
// a job to stop through the session's stop request (RequestStop), which the
// job's statements, loops and row loops see; its progress then answers
// False, also to a report made straight through the session's reporter. A
// job session is made fresh for its run; a run asked to stop before that
// gets no session at all.
class TVXLServerJobSessionManager : public TVXLMixedSessionManager {
 public:
  explicit TVXLServerJobSessionManager(TVXLEngineManager& EngineManager);

  bool DoProgress(int32_t PercentDone) override;
};

// One run of a job: what its thread needs, copied from the configuration.
struct TVXLJobRun {
  std::string Name;
  std::string Description;
  std::string RunAsUserName;
  // Under the scheduler's lock: the run's session while it exists, and
  // whether the server asked the run to stop.
  TVXLServerJobSessionManager* Session = nullptr;
  bool StopRequested = false;
  std::unique_ptr<TVXLServerJobThread> Thread;
};

// Runs one job in a session of its own, then tells the scheduler.
class TVXLServerJobThread : public TVXLThread {
 public:
  TVXLServerJobThread(TVXLJobScheduler& Scheduler, std::shared_ptr<TVXLJobRun> Run);
  ~TVXLServerJobThread() override;

 protected:
  void Execute() override;

 private:
  // The session's steps: the run-as user, the job, the user cleared.
  void RunJob(TVXLServerJobSessionManager& Session);

  TVXLJobScheduler& Scheduler_;
  std::shared_ptr<TVXLJobRun> Run_;
};

class TVXLJobScheduler {
 public:
  static constexpr uint32_t DefaultTickInterval = 60000;

  explicit TVXLJobScheduler(TVXLEngineManager& EngineManager);
  // Stops the timer, asks the running jobs to stop and waits for every job
  // thread, without limit.
  ~TVXLJobScheduler();
  TVXLJobScheduler(const TVXLJobScheduler&) = delete;
  TVXLJobScheduler& operator=(const TVXLJobScheduler&) = delete;

  // Jobs of this category only (compared without case); empty: every job.
  // Read by the ticks; set it while stopped.
  std::string Category;
  // Milliseconds between ticks.
  uint32_t TickInterval = DefaultTickInterval;

  // Connects the job manager session ("JobManager", "Job Manager Session")
  // as the System user and starts the ticks. A failure leaves it stopped.
  void Start();
  // No tick, no new job; every running job asked to stop; waits up to
  // LimitMs for them. The jobs still running are logged (93) and answered
  // by name; the job manager session is freed either way.
  std::vector<std::string> Stop(uint32_t LimitMs);
  bool Started() const { return JobSession_ != nullptr; }

  // One tick: the configuration refreshed, then a thread started for every
  // due job of the category that is not running.
  void RunDueJobs();
  // The names of the running jobs, sorted without case.
  std::vector<std::string> RunningJobs();
  // Whether ticks may start jobs: from Start until Stop asks the running
  // jobs to stop.
  bool Accepting();
  // Frees every registered session of the engine except those of running
  // jobs (a server's last step of Stop while jobs still run).
  void FreeSessionsButJobs();

  TVXLServerJobSessionManager* JobSession() const { return JobSession_.get(); }
  // Ticks of the timer done since construction (one that raised included):
  // a caller waits for ticks to have passed by counting them.
  int64_t TickCount() const { return Ticks_.load(); }
  TVXLEngineManager& EngineManager() const { return EngineManager_; }

  // Test hook: called on the job thread with the job's name once its
  // session is connected and logged in as the run-as user, just before the
  // job runs; an exception it raises is the run's failure.
  std::function<void(const std::string& Name)> OnJobRun;
  // Test hook: called on the job thread with the job's name first of all,
  // before its session exists.
  std::function<void(const std::string& Name)> OnJobThreadStart;

 private:
  friend class TVXLServerJobThread;
  // Thread side (under Lock_). Nil for a run asked to stop already.
  std::unique_ptr<TVXLServerJobSessionManager> NewJobSession(TVXLJobRun& Run);
  void ForgetJobSession(TVXLJobRun& Run);
  void JobEnded(const std::shared_ptr<TVXLJobRun>& Run);

  void StartJobThread(std::shared_ptr<TVXLJobRun> Run);
  // Frees the thread objects of ended runs (joining them).
  void ReapEnded();
  void RequestStopAll();
  static std::string KeyOf(const std::string& Name);

  TVXLEngineManager& EngineManager_;
  std::unique_ptr<TVXLThreadTimer> Timer_;
  std::atomic<int64_t> Ticks_{0};
  std::unique_ptr<TVXLServerJobSessionManager> JobSession_;
  std::mutex Lock_;
  std::condition_variable Ended_;
  bool Accepting_ = false;                                     // under Lock_
  std::map<std::string, std::shared_ptr<TVXLJobRun>> Running_;  // by upper-case name, under Lock_
  std::vector<std::shared_ptr<TVXLJobRun>> EndedRuns_;          // under Lock_
};

}  // namespace vxl
