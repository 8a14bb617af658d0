// The abstract session: one user's connection to the engine.
//
// The local engine and the remote client implement it alike for their
// callers: the session component holds one per session, and the database
// server drives local sessions on behalf of its clients. This class keeps
// the session's identity and settings, its callbacks, its progress reporter
// and the request lock; the implementations connect, log in and open
// databases and stores.
//
// Threads: Lock / Unlock bracket one whole request on the session (a remote
// client around each request and reply, its ping timer too; a server
// connection thread around the dispatch of each request). The lock is
// re-entrant: the thread that holds it may take it again. Nothing else here
// is synchronised: the session is used by the thread that holds the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "foundation/vxlcommon.h"
#include "foundation/vxllockable.h"
#include "foundation/vxlprogress.h"

namespace vxl {

class TVXLDatabaseManager;
class TVXLStoreManager;
class TVXLSessionManager;

// How row locks are taken: before a row is edited, or when it is posted.
using TVXLRecordLockProtocol = uint8_t;
inline constexpr TVXLRecordLockProtocol rlPessimistic = 0;
inline constexpr TVXLRecordLockProtocol rlOptimistic = 1;

// Asked for credentials: sets Result when it supplied them; clearing
// Continue gives up.
using TVXLLoginEvent = std::function<void(bool& Result, std::string& UserName, std::string& Password, bool& Continue)>;
// Progress of a long operation; clearing Continue asks it to stop.
using TVXLProgressEvent = std::function<void(int32_t PercentDone, bool& Continue)>;
using TVXLMessageEvent = std::function<void(const std::string& Msg)>;
// The debugged script stopped at the statement of line Position; Error is
// nil, or the exception that stopped it (valid during the call only).
using TVXLScriptDebugPauseEvent = std::function<void(int32_t Position, const std::exception* Error)>;
using TVXLScriptDebugEndEvent = std::function<void(bool Aborted)>;

// The session's progress reporter: its clock and its three outputs are the
// session's.
class TVXLSessionProgress : public TVXLProgress {
 public:
  explicit TVXLSessionProgress(TVXLSessionManager& SessionManager) : SessionManager_(SessionManager) {}

  TVXLSessionManager& SessionManager() const { return SessionManager_; }

 protected:
  uint32_t GetTickCount() override;
  uint32_t GetElapsedTime(uint32_t StartTime, uint32_t EndTime) override;
  // The session's DoProgress with the current PercentDone.
  bool DoProgress() override;
  void DoStatusMessage(const std::string& Msg) override;
  void DoLogMessage(const std::string& Msg) override;

 private:
  TVXLSessionManager& SessionManager_;
};

class TVXLSessionManager : public TVXLSignedObject {
 public:
  static constexpr int32_t DefaultRecordLockRetryCount = 15;
  static constexpr int32_t DefaultRecordLockWaitTime = 100;
  static constexpr int32_t DefaultConnectOption = 3;

  // The request lock, the progress reporter (interval 1000 ms) and the
  // defaults: pessimistic row locks, 15 attempts 100 ms apart, connect
  // option 3; everything else empty, False or 0.
  TVXLSessionManager();
  // Frees the progress reporter, then the request lock.
  ~TVXLSessionManager() override;

  // ---- Identity and state ----
  // Given by the engine manager's session registry.
  int32_t SessionID() const { return SessionID_; }
  void SetSessionID(int32_t ID) { SessionID_ = ID; }
  bool Connected() const { return Connected_; }
  const std::string& SessionName() const { return SessionName_; }
  const std::string& SessionDescription() const { return SessionDescription_; }
  // The session component passes the computer name, ":" and its process id.
  const std::string& ClientIdent() const { return ClientIdent_; }
  // A setting a remote client sends at connect and the server stores; the
  // interfaces only carry it.
  int32_t ConnectOption() const { return ConnectOption_; }
  void SetConnectOption(int32_t Value) { ConnectOption_ = Value; }

  // Set by an object that owns this session and frees it itself (a store's
  // private session to another server): the engine's Stop then only takes
  // it out of the registry.
  bool FreedByOwner = false;

  // ---- Settings, copied from the session component before Connect ----
  // The local engine keeps a table's managers open after their last user
  // closes them.
  bool KeepTablesOpen = false;
  TVXLRecordLockProtocol RecordLockProtocol = rlPessimistic;
  // Attempts to take a row lock, and milliseconds between them.
  int32_t RecordLockRetryCount = DefaultRecordLockRetryCount;
  int32_t RecordLockWaitTime = DefaultRecordLockWaitTime;
  bool RecordChangeDetection = false;
  // Commits write table buffers to disk even when not asked to.
  bool ForceBufferFlush = false;

  // ---- Callbacks, set and cleared by the owner ----
  TVXLLoginEvent OnLogin;
  TVXLProgressEvent OnProgress;
  TVXLMessageEvent OnStatusMessage;
  TVXLMessageEvent OnLogMessage;
  TVXLScriptDebugPauseEvent OnScriptDebugPause;
  TVXLScriptDebugEndEvent OnScriptDebugEnd;

  // ---- The request lock ----
  void Lock() { SessionLock_.Enter(); }
  void Unlock() { SessionLock_.Leave(); }
  // For std::lock_guard and the like.
  TVXLCriticalSection& SessionLock() { return SessionLock_; }

  // ---- Stop request of the running request ----
  // RequestStop asks whatever this session runs now (a statement, a
  // procedure, a script or a job, with every procedure, function, trigger
  // and sub-query it enters) to stop: the run sees it at its next
  // statement, loop iteration, condition, row and progress report, and
  // ends as stopped (procedural code unwinds without running more; a row
  // loop ends incomplete; the session's progress reports answer False).
  // The request stays until ClearStopRequest: a stop asked while nothing
  // runs stops the next run. Whoever starts a request that may be stopped
  // (a server dispatching a client's request, a job scheduler starting a
  // job, the script manager starting a run) clears it first, on the thread
  // that will run the request, before it lets anyone stop that request.
  // All three are safe from any thread, take no lock and never wait.
  void RequestStop() noexcept { StopRequested_.store(true, std::memory_order_release); }
  void ClearStopRequest() noexcept { StopRequested_.store(false, std::memory_order_release); }
  bool StopRequested() const noexcept { return StopRequested_.load(std::memory_order_acquire); }
  // The flag itself, polled by the session's evaluator (lives as long as
  // the session).
  const std::atomic<bool>& StopFlag() const noexcept { return StopRequested_; }

  // ---- Progress ----
  TVXLSessionProgress& Progress() const { return *Progress_; }
  uint32_t GetProgressTimeInterval() const { return Progress_->Interval(); }
  void SetProgressTimeInterval(uint32_t Milliseconds) { Progress_->SetInterval(Milliseconds); }
  // Milliseconds of the last finished outermost progress bracket: the
  // execution time of the last statement, procedure or script.
  uint32_t GetLastExecutionTime() { return Progress_->GetLastElapsedTime(); }

  // ---- Callback dispatch ----
  // False without OnLogin (UserName and Password untouched); else OnLogin's
  // result flag, which starts False.
  virtual bool DoLogin(std::string& UserName, std::string& Password, bool& Continue);
  // True without OnProgress; else what OnProgress left in Continue (which
  // starts True).
  virtual bool DoProgress(int32_t PercentDone);
  virtual void DoStatusMessage(const std::string& Msg);
  virtual void DoLogMessage(const std::string& Msg);

  // ---- Abstract session services ----
  virtual std::string GetCurrentUserName() = 0;
  // 32-bit milliseconds that wrap.
  virtual uint32_t GetTickCount() = 0;
  virtual int32_t GetElapsedTime(uint32_t StartTime, uint32_t EndTime) = 0;

  // Base: stores the three texts and sets Connected; an implementation
  // connects first.
  virtual void Connect(const std::string& ClientIdent, const std::string& SessionName,
                       const std::string& SessionDescription);
  // Base: clears Connected.
  virtual void Disconnect();
  // Request 3.
  virtual void Login(const std::string& UserName, const std::string& Password) = 0;
  // Request 4.
  virtual void Logout() = 0;
  // The collation's locale abbreviation with its "_CI", "_AI", "_KI", "_WI"
  // suffixes.
  virtual std::string GetCollationName(uint32_t Collation) = 0;
  // Opens the named database with LockType (ltShared, or ltExclusive for
  // exclusive use); the session keeps the manager (request 33).
  virtual TVXLDatabaseManager* OpenDatabase(const std::string& Name, TVXLLockType LockType) = 0;
  // Base: the manager's Close (Force False), nothing for nil; an
  // implementation then releases it and sets Database to nil (request 34).
  virtual void CloseDatabase(TVXLDatabaseManager*& Database);
  // Opens the named store with LockType; AsLocalTarget opens a remote store
  // as the local end of a copy between stores (request 38).
  virtual TVXLStoreManager* OpenStore(const std::string& Name, TVXLLockType LockType, bool AsLocalTarget) = 0;
  // Base: the manager's Close (Force False), nothing for nil (request 39).
  virtual void CloseStore(TVXLStoreManager*& Store);

  // ---- Progress brackets of long operations ----
  virtual void BeginProgress();
  // Stores PercentDone, then reports at most once per interval; False asks
  // the operation to stop (at once, at any depth, when a stop is requested).
  virtual bool UpdateProgress(int32_t PercentDone);
  // Stores PercentDone, then reports at once; False when a stop is
  // requested.
  virtual bool ReportProgress(int32_t PercentDone);
  virtual void EndProgress();
  // Delivered outside any bracket, or in the outermost one when Force.
  virtual void StatusMessage(const std::string& Msg, bool Force);
  virtual void LogMessage(const std::string& Msg);

  // ---- Script debugger ----
  virtual void DoScriptDebugPause(int32_t Position, const std::exception* Error);
  virtual void DoScriptDebugEnd(bool Aborted);

 protected:
  // Set by Connect, cleared by Disconnect.
  bool Connected_ = false;

 private:
  int32_t SessionID_ = 0;
  // Declared before Progress_, so it is freed after it.
  TVXLCriticalSection SessionLock_;
  std::string SessionName_;
  std::string SessionDescription_;
  std::string ClientIdent_;
  int32_t ConnectOption_ = DefaultConnectOption;
  std::atomic<bool> StopRequested_{false};
  std::unique_ptr<TVXLSessionProgress> Progress_;
};

}  // namespace vxl
