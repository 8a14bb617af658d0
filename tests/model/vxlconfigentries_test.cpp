// Database entries, jobs and stores.
#include <gtest/gtest.h>

#include "foundation/vxldatetime.h"
#include "model/vxldatabase.h"
#include "model/vxljob.h"
#include "model/vxlmodeltest.h"
#include "model/vxlstore.h"

namespace vxl::test {
namespace configentries_test {
namespace {

// Day number of a calendar date. A date that cannot be encoded fails the running test, but the
// helper still returns N, so the caller goes on with that value.
int32_t Date(int32_t Y, int32_t M, int32_t D) {
  int32_t N = 0;
  EXPECT_TRUE(EncodeDate({Y, M, D}, N));
  return N;
}
// Time stamp in milliseconds: whole days plus the time within the day, noon when no time is given.
// Each factor is widened to 64 bits before it is multiplied, as 25 days of 86400000 ms already
// exceed a 32-bit integer.
int64_t At(int32_t Y, int32_t M, int32_t D, int32_t Hour = 12, int32_t Minute = 0) {
  return int64_t(Date(Y, M, D)) * MSecsPerDay + int64_t(Hour) * MSecsPerHour + int64_t(Minute) * MSecsPerMinute;
}

// Writes Obj and reads it into a fresh object made by Make; the whole
// record must be read back.
template <typename T, typename Make>
std::unique_ptr<T> RoundTrip(T& Obj, Make&& MakeNew) {
  TVXLMemoryStream S;
  Obj.SaveToStream(S);
  // Saving leaves the position behind the record, so without the rewind the load would start at
  // the end of the stream.
  S.SetPosition(0);
  std::unique_ptr<T> Back(MakeNew());
  Back->LoadFromStream(S);
  // A field that is saved but not loaded would leave bytes over and show up here, even if no
  // getter is compared for it.
  EXPECT_EQ(S.GetPosition(), S.GetSize());
  return Back;
}

// ---- Database entries ----

TEST(DatabaseEntryTest, RecordVersionsAndPath) {
  TTestRoot Root;
  TVXLDatabaseContainers Databases(&Root);
  Databases.SetParent(&Root);
  std::unique_ptr<TVXLPrivilegedConfigObject> Item(Databases.CreatePrivilegedItem(Root.Administrator));
  // Db stays usable after Item is moved into the container below: only the ownership changes
  // hands, the object remains where it is.
  auto* Db = static_cast<TVXLDatabaseContainer*>(Item.get());
  Db->SetName("UDFTest");
  Db->SetPath("/data/udf");
  Db->SetEncryptedCatalog(true);
  Databases.AddOwned(std::move(Item));
  Db->GrantDefaultPrivileges();
  // 7 * 3 + 1 is 22 entries, so index 21 below is the last one, the Select granted to Public.
  EXPECT_EQ(Db->Privileges().Count(), 7 * 3 + 1);
  EXPECT_EQ(Db->Privileges().GetItem(21)->GetName(), "Select");
  EXPECT_EQ(Db->Privileges().GetItem(21)->GranteeName(), "Public");

  // The setters and grants above may have set the flag, so it is cleared first. A path that
  // differs only in case counts as no change: the flag stays clear and the old spelling is kept.
  Root.Modified = false;
  Db->SetPath("/DATA/UDF");
  EXPECT_FALSE(Root.Modified);
  EXPECT_EQ(Db->Path(), "/data/udf");

  auto Back = RoundTrip(*Db, [&] { return new TVXLDatabaseContainer(&Root); });
  EXPECT_EQ(Back->Path(), "/data/udf");
  EXPECT_TRUE(Back->EncryptedCatalog());
  EXPECT_EQ(Back->Reserved4096(), 4096);
  EXPECT_EQ(Back->CreatorName(), "Administrator");
  EXPECT_TRUE(Back->IsEqual(*Db));

  // Version 1.06 streams carry no encrypted-catalog flag.
  Root.Version = 10600;
  // The old record is put together by hand, since SaveToStream of the container is not what is
  // tested here. The fields must be written in the order in which LoadFromStream takes them for
  // the version set in Root.
  TVXLMemoryStream Old;
  TVXLDatabaseContainer Plain(&Root);
  Plain.SetName("Old");
  Plain.SetEncryptedCatalog(true);
  // The qualified call bypasses the container's own override and writes just the base class part;
  // the container's fields follow one by one.
  Plain.TVXLPrivilegedConfigObject::SaveToStream(Old);
  Old.WriteString("/old");
  Old.WriteBoolean(false);
  Old.WriteInt32(4096);
  Old.SetPosition(0);
  TVXLDatabaseContainer Read(&Root);
  Read.LoadFromStream(Old);
  // Plain had the flag set, but it was never written to the stream, so the reader has to end up
  // with False and must not look for another byte.
  EXPECT_FALSE(Read.EncryptedCatalog());
  EXPECT_EQ(Read.Path(), "/old");
  EXPECT_EQ(Old.GetPosition(), Old.GetSize());

  ExpectVXLError(100, "There is an error in the metadata for the database Old (The catalog was not read properly)",
                 [&] { Plain.RaiseCatalogNotRead(); });
}

TEST(DatabaseEntryTest, LockStatePassesToTransactionTables) {
  TVXLDatabaseContainer Db(nullptr);
  TTestItems Tables(nullptr);
  Tables.AddNamed("A");
  Tables.AddNamed("B");
  Db.SetTransactionTables(&Tables);
  EXPECT_EQ(Db.GetLockOffset(ltShared), 4096u);
  EXPECT_EQ(Db.GetLockLength(ltWrite), 16777216u);
  EXPECT_EQ(Db.GetLockOffset(ltTransaction), 16789505u);
  Db.SetLockHeld(ltShared);
  Db.SetLockHeld(ltWrite);
  // The database itself holds both bits, 1 for the shared and 8 for the write lock, together 9.
  // The tables are given the write lock alone, hence the plain 8 on the next line.
  EXPECT_EQ(Db.HeldLocks, 1 | 8);
  EXPECT_EQ(Tables.Item(1)->HeldLocks, 8);
  // Push and pop reach the tables too: each saves its own held locks, here 8, and is back at depth
  // 0 after the pop.
  Db.PushLockState();
  EXPECT_EQ(Tables.Item(0)->GetSavedLockState(), 8);
  Db.PopLockState();
  EXPECT_EQ(Tables.Item(0)->GetLockStateDepth(), 0);
  Db.ClearLockHeld(ltWrite);
  EXPECT_EQ(Tables.Item(0)->HeldLocks, 0);
  Db.SetInTransaction();
  // Bit 0 of a table's state follows the transaction of its database, set and cleared with it.
  EXPECT_TRUE(Tables.Item(1)->IsStateBitSet(0));
  Db.ClearInTransaction();
  EXPECT_FALSE(Tables.Item(1)->IsStateBitSet(0));
}

// ---- Jobs ----

struct DueCase {
  const char* What;
  TVXLJobType Type;
  // 0 stands for a job that has never run.
  int64_t LastRun;
  int64_t Now;
  bool Due;
  // Applied after the common settings of the loop, so that a case can override them, such as the
  // end date; null when those settings are enough.
  std::function<void(TVXLJob&)> Setup;
};

TEST(JobTest, IsDueTable) {
  // Noon, as At fills in the hour. The cases that subtract from it are exact to the minute:
  // 86340000 ms is 23 h 59 min, one minute short of a day.
  const int64_t Mar29 = At(2024, 3, 29);  // a Friday
  const DueCase Cases[] = {
      {"once, never run", jtOnce, 0, Mar29, true, nullptr},
      {"once, has run", jtOnce, At(2020, 1, 1), Mar29, false, nullptr},
      {"daily after 23:59", jtDaily, Mar29 - 86340000, Mar29, false, nullptr},
      {"daily after 24 h", jtDaily, Mar29 - 86400000, Mar29, true, nullptr},
      {"hourly after 59 min", jtHourly, Mar29 - 59 * 60000, Mar29, false, nullptr},
      {"every 3 hours after 3 h", jtEveryXHours, Mar29 - 3 * 3600000, Mar29, true,
       [](TVXLJob& J) { J.SetInterval(3); }},
      {"every 2 days after 1 day", jtEveryXDays, Mar29 - 86400000, Mar29, false,
       [](TVXLJob& J) { J.SetInterval(2); }},
      {"weekly Monday, on Monday", jtWeekly, At(2024, 3, 18), At(2024, 3, 25), true,
       [](TVXLJob& J) { J.SetDay(1, true); }},
      {"weekly Monday, on Tuesday", jtWeekly, 0, At(2024, 3, 26), false, [](TVXLJob& J) { J.SetDay(1, true); }},
      {"weekly Mon+Thu, Thursday after Monday's run", jtWeekly, At(2024, 3, 25, 9), At(2024, 3, 28), true,
       [](TVXLJob& J) {
         // Both days are set, so Monday's run at 9:00 does not use up the week: Thursday is due on
         // its own.
         J.SetDay(1, true);
         J.SetDay(4, true);
       }},
      {"weekly Monday, ran this morning", jtWeekly, At(2024, 3, 25, 8), At(2024, 3, 25, 12), false,
       [](TVXLJob& J) { J.SetDay(1, true); }},
      {"every 2 weeks Friday after 1 week", jtEveryXWeeks, At(2024, 3, 22), Mar29, false,
       [](TVXLJob& J) {
         // The weekday matches, but only 7 of the 14 days have passed since the run on 22 March.
         J.SetInterval(2);
         J.SetDay(5, true);
       }},
      {"monthly day 31 on 30 April", jtMonthly, 0, At(2024, 4, 30), true,
       [](TVXLJob& J) {
         J.SetMonth(4, true);
         // April has 30 days, so a day number beyond the end of the month falls on its last day.
         J.SetDayNumber(31);
       }},
      {"monthly day 15 on 16 April", jtMonthly, 0, At(2024, 4, 16), false,
       [](TVXLJob& J) {
         J.SetMonth(4, true);
         // A day that was missed is not made up for: on the 16th the job waits for the next month
         // that is set.
         J.SetDayNumber(15);
       }},
      {"monthly day 15, already ran that day", jtMonthly, At(2024, 4, 15, 8), At(2024, 4, 15, 12), false,
       [](TVXLJob& J) {
         J.SetMonth(4, true);
         // The run at 8:00 counts for the whole day, so noon of the same day is not due again.
         J.SetDayNumber(15);
       }},
      {"monthly day 15, ran last month", jtMonthly, At(2024, 3, 15), At(2024, 4, 15), true,
       [](TVXLJob& J) {
         J.SetMonth(4, true);
         J.SetDayNumber(15);
       }},
      {"monthly last Friday of March", jtMonthly, 0, Mar29, true,
       [](TVXLJob& J) {
         J.SetMonth(3, true);
         // March 2024 has five Fridays: 1, 8, 15, 22 and 29. The last is therefore not the fourth,
         // and the two cases after this one tell them apart.
         J.SetWeekOrdinal(woLast);
         J.SetWeekDay(5);
       }},
      {"monthly fourth Friday on the last", jtMonthly, 0, Mar29, false,
       [](TVXLJob& J) {
         J.SetMonth(3, true);
         J.SetWeekOrdinal(woFourth);
         J.SetWeekDay(5);
       }},
      {"monthly fourth Friday", jtMonthly, 0, At(2024, 3, 22), true,
       [](TVXLJob& J) {
         J.SetMonth(3, true);
         J.SetWeekOrdinal(woFourth);
         J.SetWeekDay(5);
       }},
      {"month not set", jtMonthly, 0, At(2024, 5, 15), false,
       [](TVXLJob& J) {
         // The day number fits 15 May, but April is the one month that is set.
         J.SetMonth(4, true);
         J.SetDayNumber(15);
       }},
      {"end date in the past", jtDaily, 0, Mar29, false, [](TVXLJob& J) { J.SetEndDate(Date(2024, 3, 28)); }},
      {"before the time window", jtDaily, 0, At(2024, 3, 29, 7), false,
       [](TVXLJob& J) { J.SetStartTime(8 * MSecsPerHour); }},
      {"unknown type", 8, 0, Mar29, false, nullptr},
  };
  for (const DueCase& C : Cases) {
    TVXLJob Job(nullptr);
    Job.SetScheduleType(C.Type);
    // A wide date range and a window over the whole day, from 0 to the last millisecond, keep
    // these limits out of the result unless the case narrows them.
    Job.SetStartDate(Date(2000, 1, 1));
    Job.SetEndDate(Date(2099, 12, 31));
    Job.SetStartTime(0);
    Job.SetEndTime(MSecsPerDay - 1);
    Job.SetLastRun(C.LastRun);
    if (C.Setup) C.Setup(Job);
    EXPECT_EQ(Job.IsDueAt(C.Now), C.Due) << C.What;
  }
}

TEST(JobTest, TextsValidationAndRunAsUser) {
  TTestRoot Root;
  TVXLJobs Jobs(&Root);
  Jobs.SetParent(&Root);
  Root.Jobs = &Jobs;
  std::unique_ptr<TVXLJob> Item(static_cast<TVXLJob*>(Jobs.CreateItem()));
  TVXLJob* Job = Item.get();
  Job->SetName("Nightly");
  Job->SetDay(1, true);
  Job->SetDay(5, true);
  EXPECT_EQ(Job->GetDaysText(), "Mon, Fri");
  for (int32_t M = 1; M <= 12; ++M) Job->SetMonth(M, true);
  EXPECT_EQ(Job->GetMonthsText(), "Jan, Feb, Mar, Apr, May, Jun, Jul, Aug, Sep, Oct, Nov, Dec");
  Job->SetWeekOrdinal(woFirst);
  Job->SetWeekDay(1);
  EXPECT_EQ(Job->GetDayOfMonthText(), "First Mon");

  Job->SetScheduleType(jtMonthly);
  // With a week ordinal set the day is found by weekday, so the day number, still unset here, is
  // not checked. Going back to woNone makes it count again, and the same job then fails to
  // validate.
  Job->SetWeekOrdinal(woSecond);
  EXPECT_NO_THROW(Job->Validate());  // the day number is not used
  Job->SetWeekOrdinal(woNone);
  ExpectVXLError(100, "There is an error in the metadata for the job Nightly (Day number for month must be between 1 and 31)",
                 [&] { Job->Validate(); });
  Job->SetDayNumber(31);
  // The number is drawn while the collection is still empty, which gives the 1 that is expected
  // after reading back.
  Job->SetJobNumber(Jobs.NextJobNumber());
  Job->SetRunAsUser(Root.Administrator);
  Job->Body().SetText("UPDATE T SET X = 1");
  Job->SetLastRun(At(2024, 1, 1));
  Jobs.AddOwned(std::move(Item));
  EXPECT_EQ(Job->GetLockOffset(ltExclusive), 16789506u);
  EXPECT_EQ(Job->GetLockLength(ltRead), 0u);

  auto Back = RoundTrip(*Job, [&] { return new TVXLJob(&Root); });
  EXPECT_EQ(Back->RunAsUserName(), "Administrator");
  EXPECT_EQ(Back->Body().SQLText(), "UPDATE T SET X = 1");
  EXPECT_EQ(Back->GetMonthsText(), Job->GetMonthsText());
  EXPECT_EQ(Back->LastRun(), At(2024, 1, 1));
  EXPECT_EQ(Back->DayNumber(), 31);
  EXPECT_EQ(Back->JobNumber(), 1);
  TVXLJob Copy(&Root);
  Copy.Assign(*Job);
  // Assign copies the definition but not the number, which stays 0; a stream, in contrast, brings
  // the number back.
  EXPECT_EQ(Copy.JobNumber(), 0);
  EXPECT_EQ(Copy.Body().SQLText(), "UPDATE T SET X = 1");

  // The run-as user cannot be dropped; a missing one is an error, never
  // the System user.
  EXPECT_EQ(Job->GetRunAsUser(), Root.Administrator);
  ExpectVXLError(201, "The user Administrator cannot be dropped because it is still referenced by the job Nightly",
                 [&] { Root.Administrator->CheckNotReferenced(); });
  TVXLUser* Other = Root.AddUser("Other");
  Job->SetRunAsUser(Other);
  // Remove only takes the user out of the list, so the test has to delete it. The job still knows
  // the name, which is how the error can name a user that no longer exists.
  Root.Users.Remove(Other);
  delete Other;
  ExpectVXLError(401, "The user Other does not exist", [&] { Job->GetRunAsUser(); });
}

// ---- Stores ----

TEST(StoreTest, DefaultsSettersAndRecord) {
  TTestRoot Root;
  TVXLStores Stores(&Root);
  Stores.SetParent(&Root);
  std::unique_ptr<TVXLPrivilegedConfigObject> Item(Stores.CreatePrivilegedItem(nullptr));
  auto* Store = static_cast<TVXLStore*>(Item.get());
  EXPECT_EQ(Store->Port(), 12010);
  EXPECT_EQ(Store->Compression(), 6);
  EXPECT_EQ(Store->Timeout(), 180);
  EXPECT_TRUE(Store->Ping());
  EXPECT_EQ(Store->PingInterval(), 60);
  EXPECT_FALSE(Store->Encrypted());
  EXPECT_EQ(Store->Address(), "127.0.0.1");
  EXPECT_EQ(Store->EncryptionPassword().size(), 11u);
  Store->SetName("Backups");
  Store->SetStoreType(srRemote);
  Store->SetPath("/stores/b");
  Store->SetPathOption(true);
  Store->SetPassword("Pw");
  // First number of an empty collection, 1, as checked after the round trip.
  Store->SetStoreNumber(Stores.NextStoreNumber());
  Stores.AddOwned(std::move(Item));
  Store->GrantDefaultPrivileges();
  EXPECT_EQ(Store->Privileges().Count(), 4 * 2 + 1);  // System is the creator
  EXPECT_EQ(Store->GetLockOffset(ltShared), 33566722u);

  Root.Modified = false;
  Store->SetPath("/STORES/B");
  EXPECT_FALSE(Root.Modified);
  // Unlike the path, a password is compared with its case: "Pw" to "pw" is a change. The flag was
  // still clear after SetPath, so only this call can have set it.
  Store->SetPassword("pw");
  EXPECT_TRUE(Root.Modified);
  EXPECT_EQ(Store->Password(), "pw");

  auto Back = RoundTrip(*Store, [&] { return new TVXLStore(&Root); });
  EXPECT_EQ(Back->StoreType(), srRemote);
  EXPECT_TRUE(Back->PathOption());
  EXPECT_EQ(Back->Path(), "/stores/b");
  EXPECT_EQ(Back->Password(), "pw");
  EXPECT_EQ(Back->Signature(), Store->Signature());
  EXPECT_EQ(Back->StoreNumber(), 1);
  EXPECT_TRUE(Back->IsEqual(*Store));
  EXPECT_EQ(GetStoreTypeName(srRemote), "Remote");
}

}  // namespace
}  // namespace configentries_test
}  // namespace vxl::test
