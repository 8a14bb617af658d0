#include "foundation/vxlprogress.h"

namespace vxl {

TVXLProgressInfo& TVXLProgress::ProgressInfo() {
  // Made on first use rather than in the constructor, so that the subclass's
  // CreateProgressInfo is the one that runs.
  if (!ProgressInfo_) ProgressInfo_ = CreateProgressInfo();
  return *ProgressInfo_;
}

std::unique_ptr<TVXLProgressInfo> TVXLProgress::CreateProgressInfo() {
  return std::make_unique<TVXLProgressInfo>();
}

void TVXLProgress::BeginProgress() {
  ++Level_;
  if (Level_ != 1) return;
  StartTime_ = GetTickCount();
  EndTime_ = 0;
  HasEnded_ = false;
  LastTime_ = StartTime_;
  ProgressInfo().Start();
  DoProgress();  // the answer to the opening report is not used
}

bool TVXLProgress::UpdateProgress() {
  if (Level_ != 1) return true;
  CurrentTime_ = GetTickCount();
  if (GetElapsedTime(LastTime_, CurrentTime_) < Interval_) return true;
  const bool Result = DoProgress();
  LastTime_ = CurrentTime_;
  return Result;
}

bool TVXLProgress::ReportProgress() {
  if (Level_ != 1) return true;
  return DoProgress();
}

void TVXLProgress::EndProgress() {
  if (Level_ <= 0) return;
  --Level_;
  if (Level_ != 0) return;
  EndTime_ = GetTickCount();
  HasEnded_ = true;
  ProgressInfo().Finish();
  DoProgress();  // the answer to the closing report is not used
}

void TVXLProgress::StatusMessage(const std::string& Msg, bool Force) {
  if (Level_ == 0 || (Level_ == 1 && Force)) DoStatusMessage(Msg);
}

void TVXLProgress::LogMessage(const std::string& Msg) { DoLogMessage(Msg); }

uint32_t TVXLProgress::GetLastElapsedTime() {
  if (Level_ != 0 || !HasEnded_) return 0;
  return GetElapsedTime(StartTime_, EndTime_);
}

}  // namespace vxl
