// Progress reporting of long operations: nested brackets of which only the
// outermost reports, throttled reports, the duration of the outermost
// operation, and a receiver that may ask the operation to stop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vxl {

// The progress value handed to the receiver. The operation sets PercentDone
// before it asks for a report; subclasses may carry more (a byte count).
class TVXLProgressInfo {
 public:
  virtual ~TVXLProgressInfo() = default;

  virtual void Start() { PercentDone = 0; }
  virtual void Finish() { PercentDone = 100; }

  int32_t PercentDone = 0;
};

// Abstract reporter: a subclass supplies the tick source, the elapsed-time
// rule and the three outputs. One reporter belongs to one session and is used
// by one thread at a time. Nothing here raises.
//
// Usage: every BeginProgress is paired with an EndProgress (an RAII guard or
// try/catch); UpdateProgress or ReportProgress answer False when the receiver
// asks the operation to stop, which then decides how to stop.
class TVXLProgress {
 public:
  TVXLProgress() = default;
  TVXLProgress(const TVXLProgress&) = delete;
  TVXLProgress& operator=(const TVXLProgress&) = delete;
  virtual ~TVXLProgress() = default;

  // Minimum milliseconds between two reports of UpdateProgress (1000).
  uint32_t Interval() const { return Interval_; }
  void SetInterval(uint32_t Value) { Interval_ = Value; }
  int32_t Level() const { return Level_; }

  // The owned progress value, made by CreateProgressInfo on first use.
  TVXLProgressInfo& ProgressInfo();

  // Opens a bracket; the outermost one starts the clock and reports 0 %.
  virtual void BeginProgress();
  // At level 1, reports when at least Interval ms passed since the last
  // report and answers the receiver; otherwise True without a report.
  virtual bool UpdateProgress();
  // At level 1, reports at once (no throttling); otherwise True.
  virtual bool ReportProgress();
  // Closes a bracket; the outermost one stops the clock and reports 100 %.
  // Ignored without an open bracket.
  virtual void EndProgress();
  // Delivered at level 0, or at level 1 when Force is set; never from a
  // nested bracket.
  virtual void StatusMessage(const std::string& Msg, bool Force);
  // Always delivered.
  virtual void LogMessage(const std::string& Msg);

  // Duration of the last outermost bracket; 0 while a bracket is open or
  // before any has ended.
  uint32_t GetLastElapsedTime();

 protected:
  virtual std::unique_ptr<TVXLProgressInfo> CreateProgressInfo();
  // 32-bit milliseconds that wrap.
  virtual uint32_t GetTickCount() = 0;
  // EndTime - StartTime in wrapping 32-bit arithmetic.
  virtual uint32_t GetElapsedTime(uint32_t StartTime, uint32_t EndTime) = 0;
  // Delivers ProgressInfo; False asks the operation to stop.
  virtual bool DoProgress() = 0;
  virtual void DoStatusMessage(const std::string& Msg) = 0;
  virtual void DoLogMessage(const std::string& Msg) = 0;

 private:
  uint32_t Interval_ = 1000;
  int32_t Level_ = 0;
  uint32_t StartTime_ = 0;
  uint32_t LastTime_ = 0;
  uint32_t CurrentTime_ = 0;
  uint32_t EndTime_ = 0;
  bool HasEnded_ = false;  // an end tick may itself be 0 after a wrap
  std::unique_ptr<TVXLProgressInfo> ProgressInfo_;
};

}  // namespace vxl
