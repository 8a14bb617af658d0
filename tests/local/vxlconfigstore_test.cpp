// Jobs, store commands and the Configuration tables through the session's
// steps: job runs and their log, cross-store copies and their privileges,
// DROP STORE against open stores, and what the file tables list.
#include <gtest/gtest.h>


#include "local/execution/vxlstmtmgr.h"
#include "local/management/vxllocalstoremgr.h"
#include "local/vxlsessiontest.h"
#include "model/vxlcursor.h"
#include "model/vxljob.h"
#include "model/vxlstore.h"
#include "support/vxlfiletext.h"

namespace vxl::test {
namespace configstore_test {
namespace {

// Works on jobs, stores and the Configuration tables by two routes, SQL statements on DB and
// direct calls on session S, and checks the outcome in query results, in the log and on the disk.
// The stores are ordinary folders under the test's own folder, so a test can put a file into one,
// or look for one, without going through the session. Where another user or a foreign lock is
// needed, a second session is opened beside S.
class ConfigStore : public DatabaseTest {
 protected:
  // The cursor is taken only to be freed, and it may be null for a statement without a result. C
  // is declared after St, so it goes before the statement that made it.
  static void Run(TVXLLocalDatabaseManager& D, const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> St(D.PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> C(St->Execute());
  }
  // The first column of every row of SQL's result, as text.
  static std::vector<std::string> Rows(TVXLLocalDatabaseManager& D, const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> St(D.PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> C(St->Execute());
    std::vector<std::string> Result;
    // A statement that gives no cursor counts as one without rows.
    if (!C) return Result;
    std::unique_ptr<TVXLCursorRow> Row = C->CreateRow();
    TVXLCursorColumns& Visible = C->CursorColumns();
    // The visible columns need not stand where the row keeps its values, so the first visible one
    // is traced to the index of its source column. Without visible columns, position 1 is read.
    const int32_t Column = Visible.Count() > 0 ? Visible.GetColumn(0)->GetSourceColumn()->Index() : 1;
    for (C->First(); !C->GetEof(); C->Next()) {
      C->GetCurrentRow(*Row, false);
      TVXLValue* V = Row->RowValues().GetValue(Column);
      // Row is refilled for each record, so the value is turned into text before the cursor moves
      // on. A null becomes the word NULL, which a column holding that very word could not be told
      // from.
      Result.push_back(V->GetIsNull() ? "NULL" : V->GetAsString());
    }
    return Result;
  }

  // A job whose body is Body (a block), run as Administrator.
  void AddJob(const std::string& Name, const std::string& Body) {
    TVXLJob* Job = S->BeginCreateJob(Name);
    try {
      Job->SetRunAsUser(S->CurrentUser());
      // The text needs its heading line before the block: for Busy it is "JOB Busy", a line break
      // and "BEGIN END". No schedule is set here, as the tests start their jobs through
      // ExecuteJob.
      Job->Body().SetText("JOB " + Name + "\r\n" + Body);
      S->EndCreateJob(Job);
    } catch (...) {
      S->CancelCreateJob(Job);
      throw;
    }
  }
  // Takes the session because each one has its own Configuration, and with it its own object for
  // the job. The result is dereferenced at once, so the name must exist.
  TVXLJob& JobOf(TVXLLocalSessionManager& Session, const std::string& Name) {
    return *static_cast<TVXLJob*>(Session.Configuration().Jobs().FindByName(Name, true));
  }
  std::vector<int32_t> LoggedFunctions() {
    std::vector<int32_t> Result;
    for (const TVXLLogEvent& E : LogEvents(*S)) Result.push_back(E.Function);
    return Result;
  }

  void AddStore(const std::string& Name, const std::string& Path) {
    Run(*DB, "CREATE STORE " + Name + " AS LOCAL PATH '" + Path + "'");
  }
};

// ---------------------------------------------------------------- jobs

TEST_F(ConfigStore, AJobRunLogsStartAndEndAndRecordsItsRun) {
  AddJob("Fine", "BEGIN DECLARE X INTEGER; SET X = 1; END");
  // The log may hold earlier events, so the new ones are found by position: the start at Before,
  // the one that closes the run at Before + 1.
  const size_t Before = LoggedFunctions().size();
  S->ExecuteJob("Fine");
  const std::vector<int32_t> After = LoggedFunctions();
  ASSERT_EQ(After.size(), Before + 2);
  EXPECT_EQ(After[Before], rcJobExecutionStart);
  EXPECT_EQ(After[Before + 1], rcJobExecutionEnd);
  // AddJob sets no description, so the text stops after the second label and its space.
  EXPECT_EQ(LogEvents(*S).back().Description, "Job: Fine Description: ");
  EXPECT_NE(JobOf(*S, "Fine").LastRun(), 0);
  EXPECT_EQ(JobOf(*S, "Fine").HeldLocks, 0) << "the job's lock outlived its run";
}

TEST_F(ConfigStore, AFailingJobLogsTheErrorPassesItOnAndStillRecordsItsRun) {
  AddJob("Broken", "BEGIN RAISE ERROR CODE 9100 MESSAGE 'boom'; END");
  const size_t Before = LoggedFunctions().size();
  EXPECT_EQ(SessionErrorOf([&] { S->ExecuteJob("Broken"); }).ErrorCode(), 9100);
  const std::vector<TVXLLogEvent> Events = LogEvents(*S);
  ASSERT_EQ(Events.size(), Before + 2);
  EXPECT_EQ(Events[Before].Function, rcJobExecutionStart);
  // The error event takes the place of the end event, so a failing run adds two events just as a
  // good one does.
  EXPECT_EQ(Events[Before + 1].Function, rcExecuteJob);
  EXPECT_EQ(Events[Before + 1].ErrorCode, 9100);
  EXPECT_NE(JobOf(*S, "Broken").LastRun(), 0) << "a failing job would run again at once";
  EXPECT_EQ(JobOf(*S, "Broken").HeldLocks, 0);
}

TEST_F(ConfigStore, AMissingJobRunsNothingAndLogsNothing) {
  const size_t Before = LoggedFunctions().size();
  // No error is expected: a name that is not found makes ExecuteJob return quietly, without even a
  // start event.
  S->ExecuteJob("Nowhere");
  EXPECT_EQ(LoggedFunctions().size(), Before);
}

TEST_F(ConfigStore, AJobRunningElsewhereCannotBeRunAlteredOrDropped) {
  AddJob("Busy", "BEGIN END");
  auto Other = AdminSession("Other");
  TVXLJob& Theirs = JobOf(*Other, "Busy");
  // The lock held by Other plays the part of a run in progress there, so no job has to be kept
  // running during the checks.
  ASSERT_TRUE(Other->ConfigLockManager().Lock(Theirs, ltExclusive));
  EXPECT_EQ(SessionErrorOf([&] { S->ExecuteJob("Busy"); }).ErrorCode(), 300);
  EXPECT_EQ(SessionErrorOf([&] {
              Run(*DB, "ALTER JOB Busy RUN AS Administrator FROM DATE '2020-01-01' TO DATE '2020-01-02' ONCE "
                       "BETWEEN TIME '01:00' AND TIME '02:00' BEGIN END");
            }).ErrorCode(),
            300);
  EXPECT_EQ(SessionErrorOf([&] { Run(*DB, "DROP JOB Busy"); }).ErrorCode(), 300);
  Other->ConfigLockManager().Unlock(Theirs, ltExclusive);
  // The same statement passes once Other lets go, so the refused attempts left no lock of their
  // own in the way.
  Run(*DB, "DROP JOB Busy");
  EXPECT_EQ(S->Configuration().Jobs().FindByName("Busy", false), nullptr);
}

// ---------------------------------------------------------------- stores

TEST_F(ConfigStore, ACrossStoreCopyNeedsSelectOnTheSourceAndCreateOnTheTarget) {
  const std::string A = Folder.Path + "/a", B = Folder.Path + "/b";
  AddStore("A", A);
  AddStore("B", B);
  // Only the folder of A is made by the test, for the files written next. Nothing here makes the
  // one of B.
  sfs::create_directories(A);
  WriteAll(A + "/data.txt", std::string(150000, 'x'));
  WriteAll(A + "/empty.txt", "");
  AddUser(*S, "U", "pw");
  // U also has the role Public, so whatever Public may do on the stores goes first. Otherwise the
  // single grants to U would decide nothing.
  Run(*DB, "REVOKE ALL PRIVILEGES ON STORE A FROM Public");
  Run(*DB, "REVOKE ALL PRIVILEGES ON STORE B FROM Public");
  Run(*DB, "GRANT SELECT ON STORE A TO U");
  Run(*DB, "GRANT SELECT ON STORE B TO U");
  auto User = NewSession();
  User->Connect("host:1", "U", "");
  User->Login("U", "pw");
  // Select only on the target: no copy into it.
  EXPECT_EQ(SessionErrorOf([&] { User->CopyFile("A", "data.txt", "copy.txt", "B"); }).ErrorCode(), 503);
  // Turns the case round. After these three statements U has Create on both stores and Select on B
  // alone, so only the missing right to read from A can stop the copy.
  Run(*DB, "GRANT CREATE ON STORE B TO U");
  Run(*DB, "REVOKE SELECT ON STORE A FROM U");
  Run(*DB, "GRANT CREATE ON STORE A TO U");
  // Create but no Select on the source: nothing may be read from it (a store
  // without Select is not even visible to him).
  const int32_t NoSelect = SessionErrorOf([&] { User->CopyFile("A", "data.txt", "copy.txt", "B"); }).ErrorCode();
  EXPECT_TRUE(NoSelect == 503 || NoSelect == 401) << NoSelect;
  EXPECT_FALSE(sfs::exists(B + "/copy.txt"));
  // U now has Select on A and Create on B, and the copy goes through in a session that was logged
  // in before these grants were made.
  Run(*DB, "GRANT SELECT ON STORE A TO U");
  User->CopyFile("A", "data.txt", "copy.txt", "B");
  EXPECT_EQ(ReadAll(B + "/copy.txt"), ReadAll(A + "/data.txt"));
  // An empty source has no bytes to carry over, and the target must come into being all the same.
  User->CopyFile("A", "empty.txt", "empty.txt", "B");
  ASSERT_TRUE(sfs::exists(B + "/empty.txt"));
  EXPECT_EQ(sfs::file_size(B + "/empty.txt"), 0u);
}

TEST_F(ConfigStore, ACrossStoreCopyReportsItsStagesAndAStoppedOneLeavesNoTarget) {
  const std::string A = Folder.Path + "/a", B = Folder.Path + "/b";
  AddStore("A", A);
  AddStore("B", B);
  sfs::create_directories(A);
  WriteAll(A + "/data.txt", std::string(200000, 'y'));
  std::vector<std::string> Texts;
  std::vector<int32_t> Percents;
  // With a longer interval a copy this short could end before any report falls due.
  S->SetProgressTimeInterval(0);
  S->OnStatusMessage = [&](const std::string& Text) { Texts.push_back(Text); };
  S->OnProgress = [&](int32_t Percent, bool&) { Percents.push_back(Percent); };
  S->CopyFile("A", "data.txt", "copy.txt", "B");
  // One text for each stage of the copy. The stopped copy below gives two as well, but there the
  // second is the error's.
  ASSERT_EQ(Texts.size(), 2u);
  EXPECT_EQ(ReadAll(B + "/copy.txt"), ReadAll(A + "/data.txt"));
  ASSERT_FALSE(Percents.empty());
  EXPECT_EQ(Percents.back(), 100);
  // Stopped after the first piece: stage 1, the error, and no target.
  Texts.clear();
  // Continue is passed by reference, so the first report already stops the copy.
  S->OnProgress = [&](int32_t, bool& Continue) { Continue = false; };
  EXPECT_EQ(SessionErrorOf([&] { S->CopyFile("A", "data.txt", "stopped.txt", "B"); }).ErrorCode(), 1306);
  EXPECT_EQ(Texts.size(), 2u);
  EXPECT_FALSE(sfs::exists(B + "/stopped.txt"));
  // A search backwards from position 0 can match only at the start of the name, so this finds
  // names that begin with ~vxl. For copy.txt it gives npos.
  for (const auto& Entry : sfs::directory_iterator(B))
    EXPECT_EQ(Entry.path().filename().string().rfind("~vxl", 0), std::string::npos) << "a temporary file stayed";
  // The handlers refer to locals of this test, while S lives on into the teardown. A call made
  // then would reach vectors that are gone.
  S->OnProgress = nullptr;
  S->OnStatusMessage = nullptr;
}

TEST_F(ConfigStore, CopyingAFileOntoItselfThroughTwoStoresOverOneFolderFails) {
  const std::string A = Folder.Path + "/a";
  AddStore("A", A);
  sfs::create_directories(A);
  WriteAll(A + "/data.txt", "keep me");
  // A second store over the same folder, spelled another way.
  AddStore("Twin", A + "/../a");
  // The path a/../a leads back to a, so source and target are one file although the store names
  // differ. Comparing the names alone would let the copy through, and writing the target could
  // destroy the text still to be read.
  EXPECT_EQ(SessionErrorOf([&] { S->CopyFile("A", "data.txt", "data.txt", "Twin"); }).ErrorCode(), 1306);
  // No store is named for the target here, and the file still counts as its own target in A.
  EXPECT_EQ(SessionErrorOf([&] { Run(*DB, "COPY FILE \"data.txt\" IN STORE A TO \"data.txt\""); }).ErrorCode(), 1306);
  EXPECT_EQ(ReadAll(A + "/data.txt"), "keep me");
}

TEST_F(ConfigStore, DropStoreFailsWhileTheStoreIsOpenAnywhere) {
  const std::string A = Folder.Path + "/a";
  AddStore("A", A);
  sfs::create_directories(A);
  WriteAll(A + "/data.txt", "data");
  auto Other = AdminSession("Other");
  // A shared open is enough to hold off the drop.
  TVXLStoreManager* Open = Other->OpenStore("A", ltShared, false);
  EXPECT_EQ(SessionErrorOf([&] { Run(*DB, "DROP STORE A"); }).ErrorCode(), 300);
  Other->CloseStore(Open);
  // Open in this session: refused too.
  TVXLStoreManager* Mine = S->OpenStore("A", ltShared, false);
  EXPECT_EQ(SessionErrorOf([&] { Run(*DB, "DROP STORE A"); }).ErrorCode(), 300);
  S->CloseStore(Mine);
  // Neither of the refused drops may have deleted files before it met the lock.
  EXPECT_TRUE(sfs::exists(A + "/data.txt"));
  Run(*DB, "DROP STORE A");
  EXPECT_FALSE(sfs::exists(A + "/data.txt"));
  EXPECT_TRUE(sfs::exists(A)) << "the folder itself stays";
}

TEST_F(ConfigStore, FilesListsTheChosenStoreAtTheNextRead) {
  const std::string A = Folder.Path + "/a";
  AddStore("A", A);
  sfs::create_directories(A);
  WriteAll(A + "/one.txt", "1");
  WriteAll(A + "/two.dat", "22");
  // Before a store is chosen the table reads as empty and raises no error.
  EXPECT_TRUE(Rows(*DB, "SELECT Name FROM Configuration.Files").empty());
  Run(*DB, "SET FILES STORE TO A");
  // A folder lists its files in no fixed order, so the query sorts them for the comparison.
  std::vector<std::string> Names = Rows(*DB, "SELECT Name FROM Configuration.Files ORDER BY Name");
  EXPECT_EQ(Names, (std::vector<std::string>{"one.txt", "two.dat"}));
  // The file holds "22", two bytes, so its size reads as the text 2.
  EXPECT_EQ(Rows(*DB, "SELECT Size FROM Configuration.Files WHERE Name = 'two.dat'"),
            (std::vector<std::string>{"2"}));
  EXPECT_TRUE(Rows(*DB, "SELECT Name FROM Configuration.Backups").empty()) << "no backups store is set";
}

TEST_F(ConfigStore, LogEventsShowsTheLogOldestFirst) {
  S->LogEvent(lcInformation, rcNone, 7001, "first mark");
  S->LogEvent(lcWarning, rcNone, 7002, "second mark");
  // The bound keeps out events with lower codes that the log may already hold. There is no ORDER
  // BY, so the order checked is the table's own.
  const std::string Query = "SELECT \"ErrorCode\" FROM Configuration.LogEvents WHERE \"ErrorCode\" > 7000";
  EXPECT_EQ(Rows(*DB, Query), (std::vector<std::string>{"7001", "7002"}));
  S->LogEvent(lcError, rcNone, 7003, "third mark");
  EXPECT_EQ(Rows(*DB, Query), (std::vector<std::string>{"7001", "7002", "7003"}))
      << "new log records show at the next read";
}

}  // namespace
}  // namespace configstore_test
}  // namespace vxl::test
