/*
 * Checks the session manager through a subclass whose clock moves only when a test changes it, so
 * intervals and durations come out exact. Callbacks record what they receive, and their reference
 * arguments carry the answer back to the session's caller. Progress calls belong between
 * BeginProgress and EndProgress, and the nesting of these brackets decides which status messages
 * get through. The last tests cover the session lock across threads and the closing of databases
 * and stores.
 */
#include "model/vxlsessionmgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/vxldbmgr.h"
#include "model/vxlstoremgr.h"

namespace vxl::test {
namespace sessionmgr_test {
namespace {

// A session with a clock the test sets.
class TTestSession : public TVXLSessionManager {
 public:
  // The clock in milliseconds, advanced by hand so that no test has to sleep.
  uint32_t Now = 1000;

  std::string GetCurrentUserName() override { return "Tester"; }
  uint32_t GetTickCount() override { return Now; }
  int32_t GetElapsedTime(uint32_t StartTime, uint32_t EndTime) override {
    // Unsigned subtraction wraps, so the difference holds when the counter passes its top: from
    // 0xFFFFFFFF to 1 gives 2.
    return static_cast<int32_t>(EndTime - StartTime);
  }
  void Login(const std::string&, const std::string&) override {}
  void Logout() override {}
  std::string GetCollationName(uint32_t) override { return "ANSI"; }
  TVXLDatabaseManager* OpenDatabase(const std::string&, TVXLLockType) override { return nullptr; }
  TVXLStoreManager* OpenStore(const std::string&, TVXLLockType, bool) override { return nullptr; }
};

TEST(SessionManager, Defaults) {
  TTestSession Session;
  EXPECT_EQ(Session.SessionID(), 0);
  EXPECT_FALSE(Session.Connected());
  EXPECT_EQ(Session.SessionName(), "");
  EXPECT_EQ(Session.ClientIdent(), "");
  EXPECT_FALSE(Session.KeepTablesOpen);
  EXPECT_EQ(Session.RecordLockProtocol, rlPessimistic);
  EXPECT_EQ(Session.RecordLockRetryCount, 15);
  EXPECT_EQ(Session.RecordLockWaitTime, 100);
  EXPECT_FALSE(Session.RecordChangeDetection);
  EXPECT_FALSE(Session.ForceBufferFlush);
  EXPECT_EQ(Session.ConnectOption(), 3);
  EXPECT_EQ(Session.GetProgressTimeInterval(), 1000u);
  EXPECT_EQ(&Session.Progress().SessionManager(), &Session);
  EXPECT_TRUE(Session.HasSignature());
}

TEST(SessionManager, ConnectStoresTheTextsAndDisconnectClearsTheFlag) {
  TTestSession Session;
  Session.SetSessionID(7);
  Session.SetConnectOption(1);
  Session.Connect("host:42", "Main", "The main session");
  EXPECT_TRUE(Session.Connected());
  EXPECT_EQ(Session.ClientIdent(), "host:42");
  EXPECT_EQ(Session.SessionName(), "Main");
  EXPECT_EQ(Session.SessionDescription(), "The main session");
  // Disconnecting drops only the connected state; the name, the ID and the connect option stay as
  // they were set.
  Session.Disconnect();
  EXPECT_FALSE(Session.Connected());
  EXPECT_EQ(Session.SessionName(), "Main");
  EXPECT_EQ(Session.SessionID(), 7);
  EXPECT_EQ(Session.ConnectOption(), 1);
}

TEST(SessionManager, LoginCallback) {
  TTestSession Session;
  std::string User = "u", Password = "p";
  bool Continue = true;
  // Without a callback: no credentials, nothing touched.
  EXPECT_FALSE(Session.DoLogin(User, Password, Continue));
  EXPECT_EQ(User, "u");
  EXPECT_EQ(Password, "p");
  EXPECT_TRUE(Continue);

  // Starts as true so that the later check proves the callback was handed a result flag already
  // set to false.
  bool ResultSeen = true;
  Session.OnLogin = [&](bool& Result, std::string& Name, std::string& Pass, bool&) {
    ResultSeen = Result;
    Name = "Admin";
    Pass = "secret";
  };
  // The callback that does not set the result flag gives no credentials.
  EXPECT_FALSE(Session.DoLogin(User, Password, Continue));
  EXPECT_FALSE(ResultSeen);
  // The name written by the callback reaches the caller's string even though DoLogin returned
  // false, so callers must go by the return value and not by changed strings.
  EXPECT_EQ(User, "Admin");

  Session.OnLogin = [](bool& Result, std::string&, std::string&, bool& Go) {
    Result = true;
    Go = false;
  };
  // Result and Continue are independent: credentials can be given while Continue comes back false.
  EXPECT_TRUE(Session.DoLogin(User, Password, Continue));
  EXPECT_FALSE(Continue);
}

TEST(SessionManager, ProgressCallbackAndStop) {
  TTestSession Session;
  // With no callback there is nobody to ask for a stop, so the answer is to go on.
  EXPECT_TRUE(Session.DoProgress(10));
  std::vector<int32_t> Reports;
  Session.OnProgress = [&](int32_t Percent, bool& Continue) {
    Reports.push_back(Percent);
    Continue = Percent < 50;
  };
  // The return value is what the callback left in Continue: 40 is below 50 and goes on, 60 stops.
  EXPECT_TRUE(Session.DoProgress(40));
  EXPECT_FALSE(Session.DoProgress(60));
  EXPECT_EQ(Reports, (std::vector<int32_t>{40, 60}));
}

TEST(SessionManager, UpdateProgressReportsOncePerIntervalReportProgressAtOnce) {
  TTestSession Session;
  std::vector<int32_t> Reports;
  // This callback leaves Continue alone, yet the calls below must return true, so the flag has to
  // arrive as true.
  Session.OnProgress = [&](int32_t Percent, bool&) { Reports.push_back(Percent); };
  Session.SetProgressTimeInterval(500);

  Session.BeginProgress();  // reports 0
  // The clock reaches 1400, only 400 ms after the report at 1000, so none of these four values is
  // reported, and each call still answers true.
  for (int32_t Percent = 1; Percent <= 4; ++Percent) {
    Session.Now += 100;  // all within one interval
    EXPECT_TRUE(Session.UpdateProgress(Percent));
  }
  Session.Now += 200;  // 600 ms since the opening report
  EXPECT_TRUE(Session.UpdateProgress(6));
  EXPECT_TRUE(Session.UpdateProgress(7));  // no time passed
  EXPECT_TRUE(Session.ReportProgress(8));  // at once
  Session.Now += 50;
  // The closing report does not wait for the interval; only 50 ms have passed since the last clock
  // change.
  Session.EndProgress();  // reports 100
  EXPECT_EQ(Reports, (std::vector<int32_t>{0, 6, 8, 100}));
  // The time runs from BeginProgress at 1000 to EndProgress at 1650.
  EXPECT_EQ(Session.GetLastExecutionTime(), 650u);
}

TEST(SessionManager, StopAskedThroughUpdateProgress) {
  TTestSession Session;
  Session.OnProgress = [](int32_t Percent, bool& Continue) { Continue = Percent != 30; };
  Session.BeginProgress();
  // Passes the default interval of 1000 ms; without this step UpdateProgress would not call the
  // callback and could not learn of the stop.
  Session.Now += 2000;
  EXPECT_FALSE(Session.UpdateProgress(30));
  Session.EndProgress();
}

TEST(SessionManager, MessagesOfNestedBrackets) {
  TTestSession Session;
  std::vector<std::string> Status, Log;
  Session.OnStatusMessage = [&](const std::string& Msg) { Status.push_back(Msg); };
  Session.OnLogMessage = [&](const std::string& Msg) { Log.push_back(Msg); };
  // Outside a bracket a message passes unforced. The clock stands still here, so in the first
  // bracket only the forced one gets through, and in the nested bracket not even that. Log
  // messages are not held back by nesting.
  Session.StatusMessage("outside", false);
  Session.BeginProgress();
  Session.StatusMessage("level 1", false);
  Session.StatusMessage("level 1 forced", true);
  Session.BeginProgress();
  Session.StatusMessage("level 2 forced", true);
  Session.LogMessage("logged in a nested bracket");
  Session.EndProgress();
  Session.EndProgress();
  EXPECT_EQ(Status, (std::vector<std::string>{"outside", "level 1 forced"}));
  EXPECT_EQ(Log, (std::vector<std::string>{"logged in a nested bracket"}));
}

TEST(SessionManager, ScriptDebugCallbacks) {
  TTestSession Session;
  Session.DoScriptDebugPause(3, nullptr);  // no callback: nothing happens
  Session.DoScriptDebugEnd(false);
  int32_t Line = 0;
  std::string Error;
  bool Aborted = false;
  Session.OnScriptDebugPause = [&](int32_t Position, const std::exception* E) {
    Line = Position;
    // The exception pointer is null for a pause without an error, so it is tested before use, and
    // the text is copied into Error.
    Error = E ? E->what() : "none";
  };
  Session.OnScriptDebugEnd = [&](bool A) { Aborted = A; };
  Session.DoScriptDebugPause(12, nullptr);
  EXPECT_EQ(Line, 12);
  EXPECT_EQ(Error, "none");
  const EVXLException Stop(700, "bad");
  Session.DoScriptDebugPause(14, &Stop);
  EXPECT_EQ(Error, Stop.what());
  Session.DoScriptDebugEnd(true);
  EXPECT_TRUE(Aborted);
}

TEST(SessionManager, RequestLockIsReentrantAndExcludesOtherThreads) {
  TTestSession Session;
  // The probe needs a thread of its own because the holder could simply enter again. TryEnter
  // returns at once, where a blocking call would leave the join waiting for a lock that the main
  // thread still holds. A lock that was obtained is released on the same thread.
  auto OtherThreadGetsIt = [&] {
    bool Got = false;
    std::thread T([&] {
      Got = Session.SessionLock().TryEnter();
      if (Got) Session.Unlock();
    });
    T.join();
    return Got;
  };
  Session.Lock();
  Session.Lock();  // the same thread enters again
  EXPECT_FALSE(OtherThreadGetsIt());
  Session.Unlock();
  // Two entries need two exits; after the first Unlock the lock is still held.
  EXPECT_FALSE(OtherThreadGetsIt());
  Session.Unlock();
  EXPECT_TRUE(OtherThreadGetsIt());
}

TEST(SessionManager, RequestsOfTwoThreadsDoNotInterleave) {
  TTestSession Session;
  std::atomic<int32_t> Inside{0};
  std::atomic<bool> Overlap{false};
  auto Requests = [&] {
    for (int32_t I = 0; I < 200; ++I) {
      std::lock_guard<TVXLCriticalSection> Guard(Session.SessionLock());
      // fetch_add returns the count before the addition, so anything but 0 means that the other
      // thread is inside too. The counters are atomic so that the check itself stays well defined
      // even if the lock lets both in.
      if (Inside.fetch_add(1) != 0) Overlap = true;
      // Offers the other thread a turn while the lock is held, which makes an overlap more likely
      // to show.
      std::this_thread::yield();
      Inside.fetch_sub(1);
    }
  };
  std::thread A(Requests), B(Requests);
  A.join();
  B.join();
  EXPECT_FALSE(Overlap);
}

// ---- Closing databases and stores through the session ----

class TCloseDatabase : public TVXLDatabaseManager {
 public:
  // Keeps the Force argument of each Close in call order, which shows both how often and how the
  // session closed it. The override then calls the base Close so that the opened state really
  // changes.
  std::vector<bool> Closes;
  void Close(bool Force) override {
    Closes.push_back(Force);
    TVXLDatabaseManager::Close(Force);
  }
  TVXLCursor* OpenTable(const std::string&, const std::string&, bool, bool) override { return nullptr; }
  TVXLStatementManager* PrepareStatement(const std::string&) override { return nullptr; }
  TVXLProcedureManager* PrepareProcedure(const std::string&) override { return nullptr; }
  TVXLScriptManager* PrepareScript(const std::string&) override { return nullptr; }
  void StartTransaction(const std::vector<std::string>&) override {}
  void Commit(bool, bool) override {}
  void Rollback() override {}
};

class TCloseStore : public TVXLStoreManager {
 public:
  std::vector<bool> Closes;
  void Close(bool Force) override {
    Closes.push_back(Force);
    TVXLStoreManager::Close(Force);
  }

 protected:
  void DoListFiles(const std::string&) override {}
  int64_t DoBeginReadFile(const std::string&) override { return 0; }
  int32_t DoReadFile(TVXLMemoryStream&, int32_t) override { return 0; }
  void DoCancelReadFile() override {}
  void DoEndReadFile() override {}
  void DoBeginWriteFile(const std::string&) override {}
  int32_t DoWriteFile(TVXLMemoryStream&, int32_t) override { return 0; }
  void DoCancelWriteFile() override {}
  void DoEndWriteFile() override {}
  void DoCopyFile(const std::string&, const std::string&) override {}
  void DoRenameFile(const std::string&, const std::string&) override {}
  void DoDeleteFile(const std::string&) override {}
};

TEST(SessionManager, CloseDatabaseAndCloseStoreCloseWithoutForce) {
  TTestSession Session;
  TCloseDatabase Database;
  Database.Open(ltShared);
  TVXLDatabaseManager* DbRef = &Database;
  Session.CloseDatabase(DbRef);
  EXPECT_EQ(Database.Closes, (std::vector<bool>{false}));
  EXPECT_FALSE(Database.Opened());

  TCloseStore Store;
  Store.Open(false);
  TVXLStoreManager* StoreRef = &Store;
  Session.CloseStore(StoreRef);
  EXPECT_EQ(Store.Closes, (std::vector<bool>{false}));
  EXPECT_FALSE(Store.GetOpened());

  // Null pointers are accepted; the two calls pass by returning.
  TVXLDatabaseManager* NoDb = nullptr;
  TVXLStoreManager* NoStore = nullptr;
  Session.CloseDatabase(NoDb);
  Session.CloseStore(NoStore);
}

}  // namespace
}  // namespace sessionmgr_test
}  // namespace vxl::test
