#include "remote/vxljobscheduler.h"

#include <algorithm>
#include <chrono>

#include "foundation/vxlenv.h"
#include "foundation/vxlerror.h"
#include "foundation/vxllogmgr.h"
#include "foundation/vxlstring.h"
#include "model/vxlconfig.h"
#include "model/vxlconfigmgr.h"
#include "model/vxljob.h"
#include "model/vxluser.h"

namespace vxl {

std::string ServerProcessIdent() {
  return TVXLEnvironment::GetComputerName() + ":" + std::to_string(TVXLEnvironment::GetProcessId());
}

namespace {

// Holds a configuration read bracket of Session for a scope.
class TReadBracket {
 public:
  explicit TReadBracket(TVXLLocalSessionManager& Session) : Manager_(Session.ConfigManager()) { Manager_.BeginRead(); }
  ~TReadBracket() {
    try {
      Manager_.EndRead();
    } catch (...) {
    }
  }
  TReadBracket(const TReadBracket&) = delete;
  TReadBracket& operator=(const TReadBracket&) = delete;

 private:
  TVXLConfigManager& Manager_;
};

// Whether the session's last log event already records E as a job failure
// (a job's own errors are logged by the job run itself).
bool AlreadyLogged(const TVXLLocalSessionManager& Session, const std::exception& E) {
  const TVXLLogEvent& Last = Session.LastLogEvent();
  if (Last.Category != lcError || Last.Function != rcExecuteJob) return false;
  if (const auto* Engine = dynamic_cast<const EVXLException*>(&E))
    return Last.ErrorCode == Engine->ErrorCode() && Last.Description == Engine->ErrorMessage();
  return Last.ErrorCode == GeneralErrorCode && Last.Description == E.what();
}

}  // namespace

// ------------------------------------------------ TVXLServerJobSessionManager

TVXLServerJobSessionManager::TVXLServerJobSessionManager(TVXLEngineManager& EngineManager)
    : TVXLMixedSessionManager(EngineManager) {}

bool TVXLServerJobSessionManager::DoProgress(int32_t PercentDone) {
  if (StopRequested()) return false;
  return TVXLMixedSessionManager::DoProgress(PercentDone);
}

// -------------------------------------------------------- TVXLServerJobThread

TVXLServerJobThread::TVXLServerJobThread(TVXLJobScheduler& Scheduler, std::shared_ptr<TVXLJobRun> Run)
    : TVXLThread(true), Scheduler_(Scheduler), Run_(std::move(Run)) {}

TVXLServerJobThread::~TVXLServerJobThread() { TerminateAndWait(); }

void TVXLServerJobThread::Execute() {
  try {
    if (Scheduler_.OnJobThreadStart) Scheduler_.OnJobThreadStart(Run_->Name);
    // A run the server asked to stop before it began starts nothing: the
    // tick that made it may end just before Stop, and connecting and
    // running a job the server is waiting for would only delay it.
    std::unique_ptr<TVXLServerJobSessionManager> Session = Scheduler_.NewJobSession(*Run_);
    if (Session) {
      try {
        Session->Connect(ServerProcessIdent(), Run_->Name, Run_->Description);
        if (!Session->StopRequested()) RunJob(*Session);
      } catch (...) {
        // A session that cannot connect has no log to write to.
      }
      try {
        Session->Disconnect();
      } catch (...) {
      }
      Scheduler_.ForgetJobSession(*Run_);
      Session.reset();
    }
  } catch (...) {
  }
  Scheduler_.JobEnded(Run_);
}

void TVXLServerJobThread::RunJob(TVXLServerJobSessionManager& Session) {
  try {
    TVXLUser* User = nullptr;
    {
      TReadBracket Read(Session);
      auto* Job = static_cast<TVXLJob*>(Session.Configuration().Jobs().FindByName(Run_->Name, false));
      if (!Job) return;  // dropped since the tick
      // A job that names no user runs as System; a named user who no longer
      // exists stops the run (401).
      User = Job->RunAsUserName().empty() ? Session.GetSystemUser() : Job->GetRunAsUser();
      if (!User) User = Session.GetSystemUser();
      Session.SetCurrentUser(User);
    }
    Session.BeginProgress();
    struct TEndProgress {
      TVXLSessionManager& S;
      ~TEndProgress() {
        try {
          S.EndProgress();
        } catch (...) {
        }
      }
    } EndProgress{Session};
    if (Scheduler_.OnJobRun) Scheduler_.OnJobRun(Run_->Name);
    Session.ExecuteJob(Run_->Name);
  } catch (const std::exception& E) {
    // Failures before the job's body ran (its user, the administrator
    // check, its lock) are not logged by the run itself.
    if (!AlreadyLogged(Session, E)) Session.LogException(E, rcExecuteJob);
  } catch (...) {
  }
  Session.SetCurrentUser(nullptr);
}

// ---------------------------------------------------------- TVXLJobScheduler

TVXLJobScheduler::TVXLJobScheduler(TVXLEngineManager& EngineManager)
    : EngineManager_(EngineManager), Timer_(std::make_unique<TVXLThreadTimer>()) {}

TVXLJobScheduler::~TVXLJobScheduler() {
  Timer_.reset();
  {
    std::unique_lock<std::mutex> L(Lock_);
    Accepting_ = false;
    RequestStopAll();
    Ended_.wait(L, [&] { return Running_.empty(); });
  }
  ReapEnded();
  try {
    JobSession_.reset();
  } catch (...) {
  }
}

std::string TVXLJobScheduler::KeyOf(const std::string& Name) { return UpperCase(Name); }

void TVXLJobScheduler::Start() {
  if (JobSession_) return;
  auto Session = std::make_unique<TVXLServerJobSessionManager>(EngineManager_);
  Session->Connect(ServerProcessIdent(), "JobManager", "Job Manager Session");
  {
    TReadBracket Read(*Session);
    Session->SetCurrentUser(Session->GetSystemUser());
  }
  JobSession_ = std::move(Session);
  {
    std::lock_guard<std::mutex> L(Lock_);
    Accepting_ = true;
  }
  Timer_->SetOnTimer([this](TVXLThreadTimer*) {
    // A tick that raised would end the timer's thread: log and go on.
    try {
      RunDueJobs();
    } catch (const std::exception& E) {
      if (JobSession_) JobSession_->LogException(E, rcExecuteJob);
    } catch (...) {
    }
    ++Ticks_;
  });
  Timer_->SetInterval(std::max<uint32_t>(1, TickInterval));
  Timer_->SetEnabled(true);
}

std::vector<std::string> TVXLJobScheduler::Stop(uint32_t LimitMs) {
  Timer_->SetEnabled(false);
  std::vector<std::string> Stuck;
  {
    std::unique_lock<std::mutex> L(Lock_);
    Accepting_ = false;
    RequestStopAll();
    Ended_.wait_for(L, std::chrono::milliseconds(LimitMs), [&] { return Running_.empty(); });
    for (auto& [Key, Run] : Running_) Stuck.push_back(Run->Name);
  }
  ReapEnded();
  if (JobSession_) {
    if (!Stuck.empty()) {
      std::string Names;
      for (const std::string& Name : Stuck) Names += (Names.empty() ? "" : ", ") + Name;
      try {
        JobSession_->LogEvent(lcError, rcExecuteJob, 0, "Jobs still running when the server stopped: " + Names);
      } catch (...) {
      }
    }
    JobSession_->SetCurrentUser(nullptr);
    try {
      JobSession_.reset();
    } catch (...) {
    }
  }
  return Stuck;
}

void TVXLJobScheduler::RunDueJobs() {
  ReapEnded();
  if (!JobSession_) return;
  TVXLServerJobSessionManager& Session = *JobSession_;
  std::vector<std::shared_ptr<TVXLJobRun>> Due;
  {
    // Opening the bracket reads the configuration file again: jobs made,
    // altered or run elsewhere since the last tick are seen.
    TReadBracket Read(Session);
    TVXLJobs& Jobs = Session.Configuration().Jobs();
    for (int32_t I = 0; I < Jobs.Count(); ++I) {
      TVXLJob* Job = Jobs.GetItem(I);
      if (!Category.empty() && !SameText(Job->Category(), Category)) continue;
      {
        std::lock_guard<std::mutex> L(Lock_);
        if (!Accepting_) return;
        if (Running_.count(KeyOf(Job->Name()))) continue;
      }
      if (!Job->IsDue()) continue;
      auto Run = std::make_shared<TVXLJobRun>();
      Run->Name = Job->Name();
      Run->Description = Job->Description();
      Run->RunAsUserName = Job->RunAsUserName();
      Due.push_back(std::move(Run));
    }
  }
  for (auto& Run : Due) StartJobThread(std::move(Run));
}

void TVXLJobScheduler::StartJobThread(std::shared_ptr<TVXLJobRun> Run) {
  std::lock_guard<std::mutex> L(Lock_);
  const std::string Key = KeyOf(Run->Name);
  if (!Accepting_ || Running_.count(Key)) return;
  TVXLJobRun& R = *Run;
  R.Thread.reset(TVXLThread::Create<TVXLServerJobThread>(*this, Run));
  Running_[Key] = Run;
  R.Thread->SetPriority(2);
  R.Thread->Resume();
}

std::unique_ptr<TVXLServerJobSessionManager> TVXLJobScheduler::NewJobSession(TVXLJobRun& Run) {
  // Made (and registered with the engine) under the lock, so that a server
  // that stops while jobs still run can tell their sessions from others.
  std::lock_guard<std::mutex> L(Lock_);
  if (Run.StopRequested) return nullptr;
  auto Session = std::make_unique<TVXLServerJobSessionManager>(EngineManager_);
  Run.Session = Session.get();
  return Session;
}

void TVXLJobScheduler::ForgetJobSession(TVXLJobRun& Run) {
  std::lock_guard<std::mutex> L(Lock_);
  if (Run.Session) EngineManager_.RemoveSession(Run.Session);
  Run.Session = nullptr;
}

void TVXLJobScheduler::JobEnded(const std::shared_ptr<TVXLJobRun>& Run) {
  std::lock_guard<std::mutex> L(Lock_);
  auto It = Running_.find(KeyOf(Run->Name));
  if (It != Running_.end() && It->second == Run) Running_.erase(It);
  EndedRuns_.push_back(Run);
  Ended_.notify_all();
}

void TVXLJobScheduler::ReapEnded() {
  std::vector<std::shared_ptr<TVXLJobRun>> Ended;
  {
    std::lock_guard<std::mutex> L(Lock_);
    Ended.swap(EndedRuns_);
  }
  // Joins each thread, which has left the scheduler already.
  for (auto& Run : Ended) Run->Thread.reset();
}

void TVXLJobScheduler::RequestStopAll() {
  for (auto& [Key, Run] : Running_) {
    Run->StopRequested = true;
    if (Run->Session) Run->Session->RequestStop();
  }
}

bool TVXLJobScheduler::Accepting() {
  std::lock_guard<std::mutex> L(Lock_);
  return Accepting_;
}

std::vector<std::string> TVXLJobScheduler::RunningJobs() {
  std::vector<std::string> Names;
  {
    std::lock_guard<std::mutex> L(Lock_);
    for (auto& [Key, Run] : Running_) Names.push_back(Run->Name);
  }
  return Names;
}

void TVXLJobScheduler::FreeSessionsButJobs() {
  std::lock_guard<std::mutex> L(Lock_);
  std::lock_guard<TVXLCriticalSection> R(EngineManager_.SessionsLock());
  for (int32_t I = EngineManager_.SessionCount() - 1; I >= 0; --I) {
    TVXLSessionManager* Session = EngineManager_.Session(I);
    bool OfAJob = false;
    for (auto& [Key, Run] : Running_)
      if (Run->Session == Session) OfAJob = true;
    if (OfAJob) continue;
    EngineManager_.RemoveSession(Session);
    delete Session;
  }
}

}  // namespace vxl
