// Jobs: SQL bodies run on a schedule by a database server.
//
// A job carries its body, the user it runs as, a date range, a daily time
// window and a recurrence (once, hourly, daily, weekly, monthly, every so
// many hours, days or weeks). The server's scheduler asks IsDue of every job
// that is not running, runs the due ones and records each run in LastRun.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "model/vxlconfigobject.h"
#include "model/vxlcatalogexpr.h"

namespace vxl {

class TVXLUser;

using TVXLJobType = int32_t;
inline constexpr TVXLJobType jtOnce = 0;
inline constexpr TVXLJobType jtDaily = 1;
inline constexpr TVXLJobType jtWeekly = 2;
inline constexpr TVXLJobType jtMonthly = 3;
inline constexpr TVXLJobType jtEveryXDays = 4;
inline constexpr TVXLJobType jtEveryXWeeks = 5;
inline constexpr TVXLJobType jtHourly = 6;
inline constexpr TVXLJobType jtEveryXHours = 7;

// "Once", "Daily", ... "Every X Hours"; empty outside 0..7.
std::string GetJobTypeName(TVXLJobType Type);

using TVXLJobWeekOrdinal = int32_t;
inline constexpr TVXLJobWeekOrdinal woNone = 0;  // the day number decides
inline constexpr TVXLJobWeekOrdinal woFirst = 1;
inline constexpr TVXLJobWeekOrdinal woSecond = 2;
inline constexpr TVXLJobWeekOrdinal woThird = 3;
inline constexpr TVXLJobWeekOrdinal woFourth = 4;
inline constexpr TVXLJobWeekOrdinal woLast = 5;

// Record, after the object record: RunAsUserName, Category, ScheduleType,
// StartDate, EndDate, StartTime, EndTime, Interval, the 7 day flags (Monday
// first), DayNumber, WeekOrdinal, WeekDay, the 12 month flags, the body's
// text, LastRun (64-bit), JobNumber.
class TVXLJob : public TVXLConfigObject {
 public:
  explicit TVXLJob(TVXLConfigObject* Root);
  ~TVXLJob() override;

  const std::string& RunAsUserName() const { return RunAsUserName_; }
  const std::string& Category() const { return Category_; }
  TVXLJobType ScheduleType() const { return ScheduleType_; }
  int32_t StartDate() const { return StartDate_; }
  int32_t EndDate() const { return EndDate_; }
  int32_t StartTime() const { return StartTime_; }
  int32_t EndTime() const { return EndTime_; }
  int32_t Interval() const { return Interval_; }
  // Day 1 (Monday) .. 7, Month 1 (January) .. 12; False outside.
  bool Day(int32_t Day) const { return Day >= 1 && Day <= 7 && Days_[static_cast<size_t>(Day - 1)]; }
  bool Month(int32_t Month) const {
    return Month >= 1 && Month <= 12 && Months_[static_cast<size_t>(Month - 1)];
  }
  int32_t DayNumber() const { return DayNumber_; }
  TVXLJobWeekOrdinal WeekOrdinal() const { return WeekOrdinal_; }
  int32_t WeekDay() const { return WeekDay_; }
  // The SQL body (a job routine compiled against the Configuration
  // database's catalog); it streams as its text.
  TVXLJobRoutine& Body() const { return *Body_; }
  int64_t LastRun() const { return LastRun_; }
  int32_t JobNumber() const { return JobNumber_; }
  // Set by the scheduler while the job runs; not streamed.
  bool Running() const { return Running_; }
  void SetRunning(bool Value) { Running_ = Value; }

  // The configuration's user named RunAsUserName; 401 when there is none:
  // a job never falls back to running with the System user's rights.
  TVXLUser* GetRunAsUser() const;
  void SetRunAsUser(TVXLUser* User);
  void SetCategory(const std::string& Value) { SetTextField(Category_, Value); }
  void SetScheduleType(TVXLJobType Value) { SetField(ScheduleType_, Value); }
  void SetStartDate(int32_t Value) { SetField(StartDate_, Value); }
  void SetEndDate(int32_t Value) { SetField(EndDate_, Value); }
  void SetStartTime(int32_t Value) { SetField(StartTime_, Value); }
  void SetEndTime(int32_t Value) { SetField(EndTime_, Value); }
  void SetInterval(int32_t Value) { SetField(Interval_, Value); }
  void SetDayNumber(int32_t Value) { SetField(DayNumber_, Value); }
  void SetWeekOrdinal(TVXLJobWeekOrdinal Value) { SetField(WeekOrdinal_, Value); }
  void SetWeekDay(int32_t Value) { SetField(WeekDay_, Value); }
  void SetJobNumber(int32_t Value) { SetField(JobNumber_, Value); }
  void SetLastRun(int64_t Value) { SetField(LastRun_, Value); }
  // Nothing for a day or month outside its range.
  void SetDay(int32_t Day, bool Value);
  void SetMonth(int32_t Month, bool Value);

  // "Mon, Fri"; "Jan, ..., Dec"; "First Mon".
  std::string GetDaysText() const;
  std::string GetMonthsText() const;
  std::string GetDayOfMonthText() const;

  // Whether the job is to run now, by the engine's clock: the rule of its
  // type holds, today lies in StartDate..EndDate and the time of day in
  // StartTime..EndTime. A monthly job is not due again on the day of its
  // last run, and a weekly job runs once on each of its days.
  bool IsDue() const;
  // The same at the local timestamp Now.
  bool IsDueAt(int64_t Now) const;

  // 100 "Day number for month must be between 1 and 31".
  [[noreturn]] virtual void RaiseInvalidDayNumber();

  std::string GetObjectTypeName() const override { return "job"; }
  // Copies every streamed field but JobNumber.
  void Assign(const TVXLConfigObject& Source) override;
  void SaveToStream(TVXLMemoryStream& Stream) override;
  void LoadFromStream(TVXLMemoryStream& Stream) override;
  // The base checks; the day number of a monthly job without week ordinal;
  // a job number read from a stream within 1..4096.
  void Validate() override;
  // Releases the body's compiled form.
  void Uncompile() override;
  // A user whose name is RunAsUserName.
  bool References(TVXLConfigObject* Obj, TVXLConfigObject*& Referrer) override;
  // Shared and exclusive: 16789506 + (JobNumber - 1) * 4096, length 4096.
  uint32_t GetLockOffset(TVXLLockType LockType) const override;
  uint32_t GetLockLength(TVXLLockType LockType) const override;

 private:
  std::string RunAsUserName_;
  std::string Category_;
  TVXLJobType ScheduleType_ = jtOnce;
  int32_t StartDate_ = 0;
  int32_t EndDate_ = 0;
  int32_t StartTime_ = 0;
  int32_t EndTime_ = 0;
  int32_t Interval_ = 0;
  std::array<bool, 7> Days_{};
  int32_t DayNumber_ = 0;
  TVXLJobWeekOrdinal WeekOrdinal_ = woNone;
  int32_t WeekDay_ = 0;
  std::array<bool, 12> Months_{};
  std::unique_ptr<TVXLJobRoutine> Body_;
  int64_t LastRun_ = 0;
  bool Running_ = false;
  int32_t JobNumber_ = 0;
};

// The jobs of the configuration (at most 4096: one lock region each).
class TVXLJobs : public TVXLConfigObjects {
 public:
  explicit TVXLJobs(TVXLConfigObject* Root) : TVXLConfigObjects(Root, true) {}
  TVXLJob* GetItem(int32_t Index) const { return static_cast<TVXLJob*>(Item(Index)); }
  TVXLConfigObject* NewItem() override { return new TVXLJob(Root()); }
  std::string GetObjectTypeName() const override { return "job"; }
  int32_t GetMaxCount() const override { return static_cast<int32_t>(MaxLockObjectNumber); }
  // The smallest positive number no job carries; 405 when all are taken.
  int32_t NextJobNumber();
  std::string GetInformationTableName() const { return "Jobs"; }
};

}  // namespace vxl
