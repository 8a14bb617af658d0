// The local session: connect and disconnect, login and the checks, status
// texts and log events.
#include "vxlsessiontest.h"

#include "foundation/vxlconvert.h"
#include "foundation/vxlfilemgr.h"
#include "model/vxldatabase.h"
#include "model/vxlmodule.h"

namespace vxl::test {
namespace session_test {
namespace {

using LocalSession = SessionTest;

// The fixture makes only an empty config folder, so the three files and the built-in objects
// checked here must come from Connect itself.
TEST_F(LocalSession, ConnectCreatesTheConfigurationWithItsBuiltInObjects) {
  auto S = NewSession();
  S->Connect("host:1", "S", "");
  S->Connect("host:1", "S", "");  // a second Connect does nothing
  ASSERT_TRUE(S->Connected());
  EXPECT_TRUE(sfs::exists(Folder.Path + "/config/VXLConfig.VXLCfg"));
  EXPECT_TRUE(sfs::exists(Folder.Path + "/config/VXLConfig.VXLLck"));
  EXPECT_TRUE(sfs::exists(Folder.Path + "/config/VXLConfig.VXLLog"));
  TVXLConfig& C = S->Configuration();
  EXPECT_NE(C.GetUsers()->FindByName("System", false), nullptr);
  EXPECT_NE(C.GetUsers()->FindByName("Administrator", false), nullptr);
  EXPECT_NE(C.GetRoles()->FindByName("Administrators", false), nullptr);
  EXPECT_NE(C.GetRoles()->FindByName("Public", false), nullptr);
  EXPECT_NE(C.WordGenerators().FindByName("Default", false), nullptr);
  EXPECT_NE(C.Databases().FindByName("Configuration", false), nullptr);
  EXPECT_EQ(C.DataTypes().Count(), 34);
  // The number of collations depends on the locales the engine's environment offers, so it is
  // compared with that count instead of a fixed number like the 34 data types above.
  EXPECT_EQ(C.Collations().Count(), Engine.Environment().LocaleCount());
  ASSERT_NE(S->ConfigurationDatabase(), nullptr);
  EXPECT_TRUE(S->ConfigurationDatabase()->Opened());
  EXPECT_EQ(S->DatabaseManagerCapacity() % 8, 0);

  S->Disconnect();
  S->Disconnect();  // nothing when not connected
  EXPECT_FALSE(S->Connected());
  EXPECT_FALSE(S->Started());
  EXPECT_EQ(S->DatabaseManagerCount(), 0);

  // Connect again starts from the files.
  S->Connect("host:1", "S", "");
  // The count was 0 after Disconnect and no OpenDatabase call follows, so the one manager here is
  // opened by Connect itself.
  EXPECT_EQ(S->DatabaseManagerCount(), 1);
}

TEST_F(LocalSession, EmptyConfigPathFailsWith409AndStartsNothing) {
  // Built directly and not through NewSession, because that helper sets the configuration path and
  // this test needs it left unset.
  auto S = std::make_unique<TVXLLocalSessionManager>(Engine);
  const EVXLException E = SessionErrorOf([&] { S->Connect("host:1", "S", ""); });
  EXPECT_EQ(E.ErrorCode(), 409);
  EXPECT_EQ(E.ErrorMessage(), "The configuration path is empty");
  // The error must come before any state changes: a session that failed to connect may look
  // neither started nor connected.
  EXPECT_FALSE(S->Started());
  EXPECT_FALSE(S->Connected());
}

TEST_F(LocalSession, SettingsOfAConnectedSessionRefuseChanges) {
  auto S = NewSession();
  S->Connect("host:1", "S", "");
  // SessionErrorOf answers code 0 when nothing is thrown, so a change that was silently accepted
  // would show up here as 0 instead of 408.
  EXPECT_EQ(SessionErrorOf([&] { S->Settings().SetConfigName("Other"); }).ErrorCode(), 408);
  S->Disconnect();
  S->Settings().SetConfigName("Other");
  EXPECT_EQ(S->Settings().GetConfigName(), "Other");
}

// The first session exists only to write the configuration with the default password. It is a
// temporary, destroyed at the end of its own statement, so its files are already released when the
// second session tries to read them with a different password.
TEST_F(LocalSession, ConfigurationWrittenUnderAnotherPasswordIsRefused) {
  { AdminSession(); }
  auto S = NewSession();
  S->Settings().SetEncryptionPassword("another secret");
  const EVXLException E = SessionErrorOf([&] { S->Connect("host:1", "S", ""); });
  EXPECT_EQ(E.ErrorCode(), 100);
  EXPECT_FALSE(S->Connected());
  EXPECT_FALSE(S->Started());
  // Nothing is left open: a good session still connects.
  auto Good = AdminSession();
  EXPECT_TRUE(Good->IsLoggedIn());
}

// Both sessions are alive at once on one engine, with the same name and the same configuration
// folder, so none of these can be what keeps their databases apart.
TEST_F(LocalSession, TwoSessionsOfOneNameGetDistinctConfigurationDatabases) {
  auto A = AdminSession("Same");
  auto B = AdminSession("Same");
  EXPECT_NE(A->SessionID(), B->SessionID());
  EXPECT_NE(A->ConfigurationDatabase()->GetDatabaseFolder(), B->ConfigurationDatabase()->GetDatabaseFolder());
  // The folder of the opened database and the path kept in the configuration entry are separate
  // values, and both must differ between the sessions.
  EXPECT_NE(A->Configuration().ConfigurationDatabase()->Path(), B->Configuration().ConfigurationDatabase()->Path());
}

// Each session's own Configuration database lives among the engine's
// in-memory files, which keep a closed file for ever unless it is deleted:
// a long-lived process must not grow with every session it has had.
TEST_F(LocalSession, SessionsLeaveNoConfigurationFilesBehind) {
  auto Cycle = [&] {
    auto S = AdminSession("Cycle");
    S->Disconnect();
  };
  // One full cycle runs before the baseline is taken, so whatever the first session leaves once
  // for the whole engine is already counted in Start and is not mistaken for growth.
  Cycle();
  // This container belongs to no session. It only carries the name by which the engine is asked
  // for the file manager whose files are counted.
  TVXLDatabaseContainer Configuration(nullptr);
  Configuration.SetName("Configuration");
  TVXLFileManager& Files = Engine.GetDatabaseFileManager(Configuration, false);
  const int32_t Start = Files.GetFileCount();
  // The many rounds make a small leak plain: a single file left by each cycle would end at Start +
  // 1000.
  for (int32_t I = 0; I < 1000; ++I) Cycle();
  EXPECT_EQ(Files.GetFileCount(), Start);
  // A session that is only freed (its destructor disconnects) leaves none
  // either, and one still connected keeps its own.
  auto Kept = AdminSession("Kept");
  const int32_t WithKept = Files.GetFileCount();
  // This also proves that the counter sees session files at all. If Files were a manager that
  // sessions do not use, the equal counts around it would hold without meaning anything.
  EXPECT_GT(WithKept, Start);
  { auto Freed = AdminSession("Freed"); }
  EXPECT_EQ(Files.GetFileCount(), WithKept);
  Kept.reset();
  EXPECT_EQ(Files.GetFileCount(), Start);
}

TEST_F(LocalSession, AFileThatIsNoModuleIsLeftOutAndLoggedAfterTheLogOpens) {
  sfs::create_directories(Folder.Path + "/config");
  {
    // The file has to be in place before the session is made below, since modules are looked for
    // while the session starts.
    std::FILE* F = std::fopen((Folder.Path + "/config/broken.so").c_str(), "wb");
    std::fputs("not a library", F);
    std::fclose(F);
  }
  auto S = AdminSession();
  EXPECT_EQ(S->Configuration().GetModules()->Count(), 0);
  bool Found = false;
  // The whole log is searched, not just its last event, because AdminSession goes on to log in
  // after the module was rejected and that login is logged too.
  for (const TVXLLogEvent& E : LogEvents(*S))
    if (E.Function == rcOpenSession && E.Category == lcError) Found = true;
  EXPECT_TRUE(Found);
}

// ---------------------------------------------------------------- login

TEST_F(LocalSession, LoginFailuresGive501WithTheirReasonsAndAreLogged) {
  // One row per way to fail. Empty Answers means that no callback is installed, so User and
  // Password are the only attempt; Calls is how often the callback is expected to run.
  struct Case {
    const char* Title;
    std::vector<std::pair<std::string, std::string>> Answers;  // callback answers
    bool AbortAtCall;
    std::string User, Password;
    std::string Reason;
    int32_t Calls;
  };
  const std::vector<Case> Cases = {
      {"empty, no callback", {}, false, "", "", LoginIncorrectReason, 0},
      {"wrong, no callback", {}, false, "Administrator", "wrong", LoginIncorrectReason, 0},
      {"password case", {}, false, "Administrator", "trumkesvol", LoginIncorrectReason, 0},
      {"System never logs in", {}, false, "System", "x", LoginIncorrectReason, 0},
      {"three wrong answers", {{"a", "b"}, {"c", "d"}, {"e", "f"}}, false, "", "", LoginAttemptsReason, 3},
      {"aborted", {{"a", "b"}}, true, "", "", LoginAbortedReason, 1},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Title);
    auto S = NewSession();
    S->Connect("host:1", "S", "");
    int32_t Calls = 0;
    if (!C.Answers.empty())
      S->OnLogin = [&](bool& Result, std::string& User, std::string& Password, bool& Continue) {
        // The index wraps around, so a callback that is asked too often does not read past the
        // end. With three answers a fourth call would reuse answer 0, and the check of Calls would
        // then report 4 instead of 3.
        const auto& A = C.Answers[size_t(Calls++) % C.Answers.size()];
        User = A.first;
        Password = A.second;
        // Result stays true even in the aborted row, so it is Continue alone that ends the
        // attempts there, after one call.
        Continue = !C.AbortAtCall;
        Result = true;
      };
    const EVXLException E = SessionErrorOf([&] { S->Login(C.User, C.Password); });
    EXPECT_EQ(E.ErrorCode(), 501);
    EXPECT_EQ(E.ErrorMessage(), "Login failed (" + C.Reason + ")");
    EXPECT_EQ(Calls, C.Calls);
    EXPECT_FALSE(S->IsLoggedIn());
    const auto Events = LogEvents(*S);
    // ASSERT and not EXPECT, because back() on an empty vector is undefined.
    ASSERT_FALSE(Events.empty());
    EXPECT_EQ(Events.back().Function, rcLoginToSession);
    EXPECT_EQ(Events.back().ErrorCode, 501);
    EXPECT_EQ(Events.back().Category, lcError);
    // The failed login leaves no user lock: another session can lock it.
    S->Disconnect();
  }
}

TEST_F(LocalSession, UserNamesMatchIgnoringCaseAndLoginLogoutAreLogged) {
  auto S = NewSession();
  S->Connect("host:7", "Name", "Desc");
  S->Login("administrator", DefaultAdministratorPassword);
  ASSERT_TRUE(S->IsLoggedIn());
  // The name is the one stored in the configuration, not the lower-case spelling typed at login.
  EXPECT_EQ(S->GetCurrentUserName(), "Administrator");
  // These credentials are wrong, so if they were checked at all the call would throw and fail the
  // test.
  S->Login("x", "y");  // already logged in: nothing
  S->Logout();
  EXPECT_FALSE(S->IsLoggedIn());
  const auto Events = LogEvents(*S);
  ASSERT_GE(Events.size(), 2u);
  // Logout is the last event and the login comes right before it, which also shows that the
  // ignored second Login logged nothing in between.
  const TVXLLogEvent& In = Events[Events.size() - 2];
  EXPECT_EQ(In.Function, rcLoginToSession);
  EXPECT_EQ(In.Category, lcInformation);
  EXPECT_EQ(In.User, "Administrator");
  EXPECT_EQ(In.Process, "host:7");
  EXPECT_EQ(In.SessionName, "Name");
  EXPECT_EQ(In.SessionID, S->SessionID());
  EXPECT_EQ(In.Version, 20200);
  EXPECT_EQ(In.Build, 6);
  EXPECT_EQ(In.ProductType, "VXLVCLSTD");
  EXPECT_EQ(Events.back().Function, rcLogoutFromSession);
}

TEST_F(LocalSession, ErrorsOnlyCategoryKeepsLoginsOutButNotFailures) {
  auto S = NewSession();
  // The setting is a bit mask with one bit per category, so this value lets only errors through.
  S->Settings().SetLogCategories(1u << lcError);
  S->Connect("host:1", "S", "");
  S->Login("Administrator", DefaultAdministratorPassword);
  S->Logout();
  EXPECT_TRUE(LogEvents(*S).empty());
  SessionErrorOf([&] { S->Login("Administrator", "bad"); });
  const auto Events = LogEvents(*S);
  // Exactly one event: the successful login and logout before it were filtered out, and the failed
  // login is logged once.
  ASSERT_EQ(Events.size(), 1u);
  EXPECT_EQ(Events[0].ErrorCode, 501);
}

TEST_F(LocalSession, LogEventTurns1008And1010IntoWarningsAndLogException9999) {
  auto S = AdminSession();
  S->LogEvent(lcError, rcExecuteStatement, 1008, "d1");
  S->LogEvent(lcError, rcExecuteStatement, 1010, "d2");
  S->LogException(std::runtime_error("plain"), rcOpenTable);
  S->LogException(EVXLException(402, "inner text"), rcOpenTable);
  const auto Events = LogEvents(*S);
  ASSERT_GE(Events.size(), 4u);
  // Counting from the end skips the events that AdminSession logged earlier: N - 4 is the first
  // call above and N - 1 the last.
  const size_t N = Events.size();
  EXPECT_EQ(Events[N - 4].Category, lcWarning);
  EXPECT_EQ(Events[N - 3].Category, lcWarning);
  // A plain std::runtime_error carries no engine code, so 9999 stands in for it, while an
  // EVXLException keeps its own code, here 402.
  EXPECT_EQ(Events[N - 2].ErrorCode, 9999);
  EXPECT_EQ(Events[N - 2].Description, "plain");
  EXPECT_EQ(Events[N - 1].ErrorCode, 402);
  EXPECT_EQ(Events[N - 1].Description, "inner text");  // without the number prefix
}

TEST_F(LocalSession, LogExceptionNeverRaisesAndLogoutFinishesWithAnUnwritableLog) {
  auto S = AdminSession();
  S->LogManager().Close();  // the log cannot be written any more: events are kept back
  // The permissions change while the log is closed, because a file that is already open for
  // writing would stay writable.
  sfs::permissions(Folder.Path + "/config/VXLConfig.VXLLog", sfs::perms::owner_read);
  S->LogManager().Open();   // read-only now
  EXPECT_NO_THROW(S->LogException(EVXLException(402, "x"), rcOpenTable));
  EXPECT_NO_THROW(S->Logout());
  EXPECT_FALSE(S->IsLoggedIn());
  EXPECT_NO_THROW(S->Disconnect());
  EXPECT_FALSE(S->Connected());
}

TEST_F(LocalSession, CurrentUserNameDuringSystemWorkAndTheUserStack) {
  auto S = AdminSession();
  TVXLUser* Admin = S->CurrentUser();
  S->PopCurrentUser();  // empty stack: unchanged
  EXPECT_EQ(S->CurrentUser(), Admin);
  {
    // The scope makes the system user current and pushes the logged-in user. The reported name
    // still comes from the pushed user, so work done as the system is shown under the person who
    // started it.
    TVXLSystemUserScope AsSystem(*S);
    EXPECT_TRUE(S->IsSystemUser());
    EXPECT_EQ(S->GetPushedUser(), Admin);
    EXPECT_EQ(S->GetCurrentUserName(), "Administrator");
    // A system scope now lies beneath this one, yet the name must still be that of the logged-in
    // user.
    TVXLSystemUserScope Nested(*S);
    EXPECT_EQ(S->GetCurrentUserName(), "Administrator");
  }
  // Both scopes have ended, in reverse order of their creation, so the original user is current
  // again and the stack is empty.
  EXPECT_EQ(S->CurrentUser(), Admin);
  EXPECT_EQ(S->UserStackCount(), 0);
}

TEST_F(LocalSession, ChecksRaiseTheirCodesWithTheOperationText) {
  auto S = NewSession();
  S->Connect("host:1", "S", "");
  // Database X does not exist either, but the missing login is reported first; the unknown name
  // gives 401 only once a user is logged in, as checked further down.
  EXPECT_EQ(SessionErrorOf([&] { S->OpenDatabase("X", ltShared); }).ErrorMessage(),
            "A user must be logged in in order to perform this operation (OPEN DATABASE X)");
  // AddUser edits the configuration model directly, so it works here although nobody is logged in
  // yet.
  AddUser(*S, "Plain", "pw");
  S->Login("Plain", "pw");
  EXPECT_FALSE(S->IsAdministrator());
  const EVXLException E = SessionErrorOf([&] { S->CheckAdministrator("CREATE USER Y"); });
  EXPECT_EQ(E.ErrorCode(), 502);
  EXPECT_EQ(E.ErrorMessage(), "Administrator privileges are required to perform this operation (CREATE USER Y)");
  const EVXLException P = SessionErrorOf(
      [&] { S->CheckPrivilege(*S->Configuration().ConfigurationDatabase(), ptCreate, "CREATE TABLE T"); });
  EXPECT_EQ(P.ErrorCode(), 503);
  EXPECT_EQ(P.ErrorMessage(),
            "The current user does not have the proper privileges to perform this operation (CREATE TABLE T)");
  EXPECT_EQ(SessionErrorOf([&] { S->OpenDatabase("Nope", ltShared); }).ErrorCode(), 401);
  S->Configuration().SetReadOnly(true);
  const EVXLException R = SessionErrorOf([&] { S->CheckConfigNotReadOnly("CREATE USER Y"); });
  EXPECT_EQ(R.ErrorCode(), 403);
  EXPECT_EQ(R.ErrorMessage(),
            "The configuration VXLConfig is read-only and this operation cannot be performed (CREATE USER Y)");
  // Set back before the session is destroyed at the end of the test, so that its disconnect runs
  // on a writable configuration.
  S->Configuration().SetReadOnly(false);
}

TEST_F(LocalSession, ALoginWhoseUserLockIsRefusedLeavesTheSessionLoggedOut) {
  auto A = AdminSession();
  auto* User = static_cast<TVXLUser*>(A->Configuration().AdministratorUser());
  auto B = NewSession();
  B->Connect("host:1", "B", "");
  // Another session holds the user exclusively (as ALTER USER would).
  A->Logout();
  // A has logged out first, so this exclusive lock is not taken on top of a login of its own. B's
  // login needs the same user and is refused with 300 although its password is right.
  A->ConfigLockManager().Lock(*User, ltExclusive);
  const EVXLException E = SessionErrorOf([&] { B->Login("Administrator", DefaultAdministratorPassword); });
  EXPECT_EQ(E.ErrorCode(), 300);
  EXPECT_FALSE(B->IsLoggedIn());
  A->ConfigLockManager().Unlock(*User, ltExclusive);
}

// ---------------------------------------------------------------- status

TEST_F(LocalSession, StatusTextsOfEveryFamilyAndStage) {
  auto S = AdminSession();
  std::vector<std::string> Texts;
  // Installed after AdminSession has returned, so messages from connecting and logging in are not
  // collected.
  S->OnStatusMessage = [&](const std::string& Msg) { Texts.push_back(Msg); };
  TVXLDatabaseContainer& Db = *S->Configuration().ConfigurationDatabase();
  TVXLUser& User = *S->Configuration().AdministratorUser();
  TVXLConfigObject& Role = *S->Configuration().GetPublicRole();
  struct Case {
    std::function<void(int32_t)> Report;
    std::vector<std::string> Expected;  // stages 0, 1, 2
  };
  // In the execution rows the first flag turns on the time and the second the row count. The time
  // is passed in milliseconds: 1500 becomes 1.5 seconds, formatted by FloatToStrLocal so that the
  // expected text follows the local decimal separator. With the flag set, a time of 0 is still
  // reported as 0 seconds.
  const std::vector<Case> Cases = {
      {[&](int32_t St) { S->ReportCreateStatus(St, Db); },
       {"Creating the database Configuration...", "The creation of the database Configuration did not complete",
        "The database Configuration was created successfully"}},
      {[&](int32_t St) { S->ReportBackupStatus(St, Db); },
       {"Backing up the database Configuration...", "The back up of the database Configuration did not complete",
        "The database Configuration was backed up successfully"}},
      {[&](int32_t St) { S->ReportSaveUpdatesStatus(St, Db); },
       {"Saving updates for the database Configuration...",
        "The updates save of the database Configuration did not complete",
        "The database Configuration was saved successfully"}},
      {[&](int32_t St) { S->ReportOptimizeStatus(St, Db); },
       {"Optimizing the database Configuration...", "The optimization of the database Configuration did not complete",
        "The database Configuration was optimized successfully"}},
      {[&](int32_t St) { S->ReportDeleteFileStatus(St, Db, "f.txt"); },
       {"Deleting the file f.txt in the database Configuration...",
        "The deletion of the file f.txt in the database Configuration did not complete",
        "The file f.txt in the database Configuration was deleted successfully"}},
      {[&](int32_t St) { S->ReportGrantPrivilegeStatus(St, Db, "Select"); },
       {"Granting the privilege Select on the database Configuration...",
        "The grant of the privilege Select on the database Configuration did not complete",
        "The privilege Select was granted successfully on the database Configuration"}},
      {[&](int32_t St) { S->ReportRevokeRoleStatus(St, User, Role); },
       {"Revoking the role Public on the user Administrator...",
        "The revoke of the role Public on the user Administrator did not complete",
        "The role Public was revoked successfully on the user Administrator"}},
      {[&](int32_t St) { S->ReportExecutionStatus(St, "statement", false, 0, false, 0); },
       {"Executing the statement...", "The execution of the statement did not complete",
        "The statement was executed successfully"}},
      {[&](int32_t St) { S->ReportExecutionStatus(St, "script", true, 1500, true, 12); },
       {"Executing the script...",
        "The execution of the script did not complete, 12 rows were affected in " + FloatToStrLocal(1.5) +
            " seconds",
        "The script was executed successfully, 12 rows were affected in " + FloatToStrLocal(1.5) + " seconds"}},
      {[&](int32_t St) { S->ReportExecutionStatus(St, "procedure", true, 0, false, 0); },
       {"Executing the procedure...", "The execution of the procedure did not complete and was stopped at 0 seconds",
        "The procedure was executed successfully in 0 seconds"}},
  };
  for (const Case& C : Cases) {
    // Stage 0 announces the work, stage 1 says it did not complete and stage 2 that it succeeded.
    for (int32_t Stage = 0; Stage <= 2; ++Stage) {
      Texts.clear();
      C.Report(Stage);
      ASSERT_EQ(Texts.size(), 1u);
      EXPECT_EQ(Texts[0], C.Expected[size_t(Stage)]);
    }
    // Numbers just outside the range, 3 and -1, must be ignored without a message and without an
    // error.
    Texts.clear();
    C.Report(3);
    C.Report(-1);
    EXPECT_TRUE(Texts.empty());
  }
  Texts.clear();
  // Setting a value has no stages, so it gives just the success text.
  S->ReportSetStatus("backups store");
  ASSERT_EQ(Texts.size(), 1u);
  EXPECT_EQ(Texts[0], "The backups store setting was set successfully");
}

}  // namespace
}  // namespace session_test
}  // namespace vxl::test
