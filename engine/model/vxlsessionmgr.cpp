/*
 * Carries a session's progress, status and log output between the running operation and the
 * owner's callbacks. An operation calls the session, which passes the call to its progress
 * reporter; the reporter's overrides lead back to the session's virtual Do methods, and these
 * invoke a callback only if one is set. The reporter also takes its clock from the session. The
 * base connect and close steps here are meant to be combined with an implementation's own work.
 */
#include "model/vxlsessionmgr.h"

#include "model/vxldbmgr.h"
#include "model/vxlstoremgr.h"

namespace vxl {

// --------------------------------------------------------- session progress

uint32_t TVXLSessionProgress::GetTickCount() { return SessionManager_.GetTickCount(); }

uint32_t TVXLSessionProgress::GetElapsedTime(uint32_t StartTime, uint32_t EndTime) {
  return static_cast<uint32_t>(SessionManager_.GetElapsedTime(StartTime, EndTime));
}

// Reads the figure that UpdateProgress or ReportProgress stored in the reporter beforehand.
bool TVXLSessionProgress::DoProgress() { return SessionManager_.DoProgress(ProgressInfo().PercentDone); }

void TVXLSessionProgress::DoStatusMessage(const std::string& Msg) { SessionManager_.DoStatusMessage(Msg); }

void TVXLSessionProgress::DoLogMessage(const std::string& Msg) { SessionManager_.DoLogMessage(Msg); }

// ---------------------------------------------------------- session manager

TVXLSessionManager::TVXLSessionManager() : Progress_(std::make_unique<TVXLSessionProgress>(*this)) {}

TVXLSessionManager::~TVXLSessionManager() = default;

// Continue is passed through without a starting value, so the caller must initialise it; without
// OnLogin it keeps what the caller put there.
bool TVXLSessionManager::DoLogin(std::string& UserName, std::string& Password, bool& Continue) {
  if (!OnLogin) return false;
  bool Result = false;
  OnLogin(Result, UserName, Password, Continue);
  return Result;
}

bool TVXLSessionManager::DoProgress(int32_t PercentDone) {
  bool Continue = true;
  if (OnProgress) OnProgress(PercentDone, Continue);
  return Continue;
}

void TVXLSessionManager::DoStatusMessage(const std::string& Msg) {
  if (OnStatusMessage) OnStatusMessage(Msg);
}

void TVXLSessionManager::DoLogMessage(const std::string& Msg) {
  if (OnLogMessage) OnLogMessage(Msg);
}

void TVXLSessionManager::Connect(const std::string& ClientIdent, const std::string& SessionName,
                                 const std::string& SessionDescription) {
  ClientIdent_ = ClientIdent;
  SessionName_ = SessionName;
  SessionDescription_ = SessionDescription;
  Connected_ = true;
}

// The three texts of the last Connect stay readable afterwards.
void TVXLSessionManager::Disconnect() { Connected_ = false; }

void TVXLSessionManager::CloseDatabase(TVXLDatabaseManager*& Database) {
  if (Database != nullptr) Database->Close(false);
}

void TVXLSessionManager::CloseStore(TVXLStoreManager*& Store) {
  if (Store != nullptr) Store->Close(false);
}

void TVXLSessionManager::BeginProgress() { Progress_->BeginProgress(); }

bool TVXLSessionManager::UpdateProgress(int32_t PercentDone) {
  Progress_->ProgressInfo().PercentDone = PercentDone;
  // Tested ahead of the reporter, which limits itself to one report per interval: a stop would
  // otherwise go unnoticed between two reports. The percentage is already stored by then, so it is
  // current even when the answer is False.
  if (StopRequested()) return false;
  return Progress_->UpdateProgress();
}

bool TVXLSessionManager::ReportProgress(int32_t PercentDone) {
  Progress_->ProgressInfo().PercentDone = PercentDone;
  if (StopRequested()) return false;
  return Progress_->ReportProgress();
}

void TVXLSessionManager::EndProgress() { Progress_->EndProgress(); }

void TVXLSessionManager::StatusMessage(const std::string& Msg, bool Force) { Progress_->StatusMessage(Msg, Force); }

void TVXLSessionManager::LogMessage(const std::string& Msg) { Progress_->LogMessage(Msg); }

void TVXLSessionManager::DoScriptDebugPause(int32_t Position, const std::exception* Error) {
  if (OnScriptDebugPause) OnScriptDebugPause(Position, Error);
}

void TVXLSessionManager::DoScriptDebugEnd(bool Aborted) {
  if (OnScriptDebugEnd) OnScriptDebugEnd(Aborted);
}

}  // namespace vxl
