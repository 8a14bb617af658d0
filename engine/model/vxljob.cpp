/*
 * Decides when a scheduled job is due and keeps the job's stored settings. A job must first be
 * inside its date range and daily time window; its schedule type then weighs the present moment
 * against the last run and the set days or months. The check only reads the last run, so until
 * that is advanced after a run, most schedule types keep reporting the job as due. Out-of-range
 * settings give empty text or "not due"; errors are left to Validate.
 */
#include "model/vxljob.h"

#include "foundation/vxldatetime.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlstring.h"
#include "model/vxlconfigroot.h"
#include "model/vxluser.h"

namespace vxl {

std::string GetJobTypeName(TVXLJobType Type) {
  // The type's value is the position in this table, so the order must not change.
  static const char* const Names[] = {"Once",         "Daily",         "Weekly", "Monthly",
                                      "Every X Days", "Every X Weeks", "Hourly", "Every X Hours"};
  return Type >= 0 && Type <= 7 ? Names[Type] : std::string();
}

TVXLJob::TVXLJob(TVXLConfigObject* Root) : TVXLConfigObject(Root), Body_(std::make_unique<TVXLJobRoutine>(this)) {}

TVXLJob::~TVXLJob() = default;

// The user is looked up by name on each call and not cached. Without a configuration root or user
// list the result is null.
TVXLUser* TVXLJob::GetRunAsUser() const {
  TVXLConfigRoot* Root = GetConfigRoot(this);
  if (!Root || !Root->GetUsers()) return nullptr;
  return Root->GetUsers()->FindUser(RunAsUserName_, true);
}

// Null does not clear the name, and a name that differs only in case is not taken over.
void TVXLJob::SetRunAsUser(TVXLUser* User) {
  if (User && !SameText(User->Name(), RunAsUserName_)) {
    RunAsUserName_ = User->Name();
    SetModified(true);
  }
}

// Days count from 1 and the array from 0; a day outside 1 to 7 is ignored, as is a month outside 1
// to 12 below.
void TVXLJob::SetDay(int32_t Day, bool Value) {
  if (Day >= 1 && Day <= 7) SetField(Days_[static_cast<size_t>(Day - 1)], Value);
}

void TVXLJob::SetMonth(int32_t Month, bool Value) {
  if (Month >= 1 && Month <= 12) SetField(Months_[static_cast<size_t>(Month - 1)], Value);
}

namespace {

// Words must have at least N entries, in the order of the flags.
template <size_t N>
std::string JoinSetWords(const std::array<bool, N>& Flags, const char* const* Words) {
  std::string Text;
  for (size_t I = 0; I < N; ++I)
    if (Flags[I]) {
      if (!Text.empty()) Text += ", ";
      Text += Words[I];
    }
  return Text;
}

}  // namespace

std::string TVXLJob::GetDaysText() const { return JoinSetWords(Days_, ShortDayWords); }

std::string TVXLJob::GetMonthsText() const { return JoinSetWords(Months_, ShortMonthWords); }

std::string TVXLJob::GetDayOfMonthText() const {
  std::string Text;
  if (WeekOrdinal_ >= woFirst && WeekOrdinal_ <= woLast) Text = OrdinalWords[WeekOrdinal_ - 1];
  // Added even when a part is missing, so the text is never empty: with neither ordinal nor
  // weekday it is a single space.
  Text += ' ';
  if (WeekDay_ >= 1 && WeekDay_ <= 7) Text += ShortDayWords[WeekDay_ - 1];
  return Text;
}

bool TVXLJob::IsDue() const { return IsDueAt(CurrentTimeStamp(false)); }

bool TVXLJob::IsDueAt(int64_t Now) const {
  // Time stamps count milliseconds from day 0: 2 x MSecsPerDay + 5 is day 2, time 5.
  const int32_t Today = static_cast<int32_t>(Now / MSecsPerDay);
  const int32_t TimeOfDay = static_cast<int32_t>(Now % MSecsPerDay);
  // Both ends of each range are included. A start time later than the end time matches nothing, so
  // a window cannot span midnight.
  if (Today < StartDate_ || Today > EndDate_ || TimeOfDay < StartTime_ || TimeOfDay > EndTime_) return false;
  const int64_t Since = Now - LastRun_;  // LastRun 0 makes it very large
  // Counts whole units since the moment of the last run, not calendar days: a daily job that ran
  // at 23:00 is not due before 23:00 on the next day.
  auto Elapsed = [Since](int64_t Unit) { return Since / Unit; };
  const int32_t LastRunDate = static_cast<int32_t>(LastRun_ / MSecsPerDay);
  const bool TodaySet = Day(DayOfWeek(Today));
  switch (ScheduleType_) {
    case jtOnce:
      return LastRun_ == 0;
    case jtDaily:
      return Elapsed(MSecsPerDay) >= 1;
    case jtWeekly:
      // Once on each set day: a job set for Monday and Thursday that ran on
      // Monday is due again on Thursday, not a week later.
      return TodaySet && LastRunDate < Today;
    case jtMonthly: {
      if (!Month(DecodeDate(Today).Month)) return false;
      // The monthly rule names a day, not a span since the last run: without
      // this the job would run on every tick of its day.
      if (LastRunDate == Today) return false;
      if (WeekOrdinal_ >= woFirst && WeekOrdinal_ <= woLast)
        return IsNthWeekdayOfMonth(Today, 31 + WeekOrdinal_, WeekDay_);
      // An unknown ordinal means never due, instead of falling back to the day number.
      if (WeekOrdinal_ != woNone) return false;
      const int32_t DayOfMonth = DecodeDate(Today).Day;
      const int32_t LastDay = LastDayOfMonth(Today);
      // A day number beyond the end of the month falls on its last day: 31 runs on 30 April.
      return DayOfMonth == DayNumber_ || (DayNumber_ > DecodeDate(LastDay).Day && Today == LastDay);
    }
    case jtEveryXDays:
      return Elapsed(MSecsPerDay) >= Interval_;
    case jtEveryXWeeks:
      // Unlike the weekly type, this waits full weeks even between set days. With Monday and
      // Thursday set and an interval of 1, a run on Monday rules out that week's Thursday.
      return Elapsed(int64_t(MSecsPerDay) * 7) >= Interval_ && TodaySet;
    case jtHourly:
      return Elapsed(MSecsPerHour) >= 1;
    case jtEveryXHours:
      return Elapsed(MSecsPerHour) >= Interval_;
    default:
      return false;
  }
}

void TVXLJob::RaiseInvalidDayNumber() {
  const std::string Detail = FormatVXLMessage("Day number for month must be between %s and %s", {"1", "31"});
  RaiseMetadataError(Detail, 0, 0);
  TVXLConfigObject::RaiseMetadataError(Detail, 0, 0);  // should an override return
}

void TVXLJob::Assign(const TVXLConfigObject& Source) {
  TVXLConfigObject::Assign(Source);
  if (const auto* Src = dynamic_cast<const TVXLJob*>(&Source)) {
    RunAsUserName_ = Src->RunAsUserName_;
    Category_ = Src->Category_;
    ScheduleType_ = Src->ScheduleType_;
    StartDate_ = Src->StartDate_;
    EndDate_ = Src->EndDate_;
    StartTime_ = Src->StartTime_;
    EndTime_ = Src->EndTime_;
    Interval_ = Src->Interval_;
    Days_ = Src->Days_;
    DayNumber_ = Src->DayNumber_;
    WeekOrdinal_ = Src->WeekOrdinal_;
    WeekDay_ = Src->WeekDay_;
    Months_ = Src->Months_;
    Body_->Assign(*Src->Body_);
    // The last run is copied but JobNumber_ is not: the target keeps its own number and with it
    // its own lock range.
    LastRun_ = Src->LastRun_;
  }
}

// LoadFromStream must read in exactly this order. The day and month flags are written without a
// count, so changing the length of either array changes the record.
void TVXLJob::SaveToStream(TVXLMemoryStream& Stream) {
  TVXLConfigObject::SaveToStream(Stream);
  Stream.WriteString(RunAsUserName_);
  Stream.WriteString(Category_);
  for (int32_t V : {ScheduleType_, StartDate_, EndDate_, StartTime_, EndTime_, Interval_}) Stream.WriteInt32(V);
  for (bool D : Days_) Stream.WriteBoolean(D);
  for (int32_t V : {DayNumber_, WeekOrdinal_, WeekDay_}) Stream.WriteInt32(V);
  for (bool M : Months_) Stream.WriteBoolean(M);
  Body_->SaveToStream(Stream);
  Stream.WriteInt64(LastRun_);
  Stream.WriteInt32(JobNumber_);
}

void TVXLJob::LoadFromStream(TVXLMemoryStream& Stream) {
  TVXLConfigObject::LoadFromStream(Stream);
  Stream.ReadString(RunAsUserName_);
  Stream.ReadString(Category_);
  for (int32_t* V : {&ScheduleType_, &StartDate_, &EndDate_, &StartTime_, &EndTime_, &Interval_})
    *V = Stream.ReadInt32();
  for (bool& D : Days_) D = Stream.ReadBoolean();
  for (int32_t* V : {&DayNumber_, &WeekOrdinal_, &WeekDay_}) *V = Stream.ReadInt32();
  for (bool& M : Months_) M = Stream.ReadBoolean();
  Body_->LoadFromStream(Stream);
  LastRun_ = Stream.ReadInt64();
  JobNumber_ = Stream.ReadInt32();
}

void TVXLJob::Validate() {
  TVXLConfigObject::Validate();
  // The day number matters only to a monthly job without an ordinal; otherwise it may hold
  // anything.
  if (ScheduleType_ == jtMonthly && WeekOrdinal_ == woNone && (DayNumber_ < 1 || DayNumber_ > 31))
    RaiseInvalidDayNumber();
  // 0 stands for a job not numbered yet and is accepted only until the job counts as loaded.
  if (JobNumber_ < 0 || JobNumber_ > static_cast<int32_t>(MaxLockObjectNumber) || (Loaded() && JobNumber_ == 0))
    RaiseMetadataError("Job number must be between 1 and 4096", 0, 0);
}

void TVXLJob::Uncompile() { Body_->UnprepareExpr(); }

// The link to the user is its name, compared without regard to case; IDs play no part.
bool TVXLJob::References(TVXLConfigObject* Obj, TVXLConfigObject*& Referrer) {
  if (dynamic_cast<TVXLUser*>(Obj) && SameText(Obj->Name(), RunAsUserName_)) {
    Referrer = this;
    return true;
  }
  Referrer = nullptr;
  return false;
}

// Must accept the same cases as GetLockLength, so that an offset of 0 for an unsupported lock type
// or invalid number comes with a length of 0.
uint32_t TVXLJob::GetLockOffset(TVXLLockType LockType) const {
  if ((LockType == ltShared || LockType == ltExclusive) && IsValidLockObjectNumber(JobNumber_))
    return NumberedLockOffset(JobLockBase, JobNumber_);
  return 0;
}

uint32_t TVXLJob::GetLockLength(TVXLLockType LockType) const {
  if ((LockType == ltShared || LockType == ltExclusive) && IsValidLockObjectNumber(JobNumber_)) return LockRegionSize;
  return 0;
}

int32_t TVXLJobs::NextJobNumber() {
  return NextFreeObjectNumber(
      *this, [](const TVXLConfigObject* Item) { return static_cast<const TVXLJob*>(Item)->JobNumber(); });
}

}  // namespace vxl
