// The session component: settings, names, connect and login, the local
// settings of its own, and the remote session: a real one reaching a server,
// and one made by a factory the test installs.
#include <gtest/gtest.h>

#include <filesystem>

#include "components/vxlcomptest.h"
#include "foundation/vxldatetime.h"
#include "remote/vxlloopbacktest.h"
#include "remote/vxlremotesession.h"
#include "remote/vxlserverengine.h"

namespace vxl::test {
namespace sessioncomp_test {
namespace {

using SessionComponent = ComponentTest;

// The table runs twice: on the closed session, where out-of-range values are stored at the nearest
// limit, and again once connected, where the same calls must pass because they leave the stored
// value as it is.
TEST_F(SessionComponent, SettersClampAndRefuseChangesWhileConnected) {
  struct Case {
    const char* Title;
    std::function<void(TVXLSession&)> Set;
    std::function<bool(TVXLSession&)> Stored;
    bool Inactive;  // refused while connected
  };
  // Each Set passes the raw value and Stored tests what is kept: compression 12 becomes 9 and -1
  // becomes 0, so the range is 0 to 9. A ping interval of 10 rises to the minimum of 30.
  const std::vector<Case> Cases = {
      {"RemoteCompression 12", [](TVXLSession& S) { S.SetRemoteCompression(12); },
       [](TVXLSession& S) { return S.RemoteCompression() == 9; }, false},
      {"RemoteCompression -1", [](TVXLSession& S) { S.SetRemoteCompression(-1); },
       [](TVXLSession& S) { return S.RemoteCompression() == 0; }, false},
      {"RemotePingInterval 10", [](TVXLSession& S) { S.SetRemotePingInterval(10); },
       [](TVXLSession& S) { return S.RemotePingInterval() == 30; }, false},
      {"RemoteTimeout 30", [](TVXLSession& S) { S.SetRemoteTimeout(30); },
       [](TVXLSession& S) { return S.RemoteTimeout() == 60; }, false},
      {"ProgressTimeInterval 50", [](TVXLSession& S) { S.SetProgressTimeInterval(50); },
       [](TVXLSession& S) { return S.ProgressTimeInterval() == 100; }, true},
      {"RecordLockRetryCount -5", [](TVXLSession& S) { S.SetRecordLockRetryCount(-5); },
       [](TVXLSession& S) { return S.RecordLockRetryCount() == 0; }, true},
      {"RecordLockWaitTime -1", [](TVXLSession& S) { S.SetRecordLockWaitTime(-1); },
       [](TVXLSession& S) { return S.RecordLockWaitTime() == 0; }, true},
      {"RemoteHost", [](TVXLSession& S) { S.SetRemoteHost("db.example"); },
       [](TVXLSession& S) { return S.RemoteHost() == "db.example"; }, true},
      {"LocalConfigName", [](TVXLSession& S) { S.SetLocalConfigName("Mine"); },
       [](TVXLSession& S) { return S.LocalSettings().GetConfigName() == "Mine"; }, true},
      {"LocalTableExtension, no point added", [](TVXLSession& S) { S.SetLocalTableExtension("Tb"); },
       [](TVXLSession& S) { return S.LocalSettings().GetTableExtension() == "Tb"; }, true},
      {"LocalMaxLogFileSize 1", [](TVXLSession& S) { S.SetLocalMaxLogFileSize(1); },
       [](TVXLSession& S) { return S.LocalSettings().GetMaxLogFileSize() == 262144; }, true},
  };
  TVXLSession& S = *Session;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Title);
    C.Set(S);
    EXPECT_TRUE(C.Stored(S));
  }
  S.Open();
  ASSERT_TRUE(S.Connected());
  // The raw value has to be brought into range before it is compared with the stored one.
  // ProgressTimeInterval 50 becomes 100, equals the stored 100 and passes; comparing 50 itself
  // would raise the open-session error.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Title);
    EXPECT_NO_THROW(C.Set(S)) << "the value stored is accepted while connected";
  }
  const std::string Open = "Cannot perform this operation on an open session";
  // 2000 is within range but differs from the stored 100, so this is a real change and is refused.
  EXPECT_EQ(DatabaseErrorOf([&] { S.SetProgressTimeInterval(2000); }), Open);
  EXPECT_EQ(DatabaseErrorOf([&] { S.SetLoginUser("administrator"); }), Open) << "compared with case";
  EXPECT_EQ(DatabaseErrorOf([&] { S.SetSessionType(TVXLSessionType::stRemote); }), Open);
  EXPECT_EQ(DatabaseErrorOf([&] { S.SetLocalConfigPath("/elsewhere"); }), Open);
  // Remote timing is exempt from the open-session check, so a value that differs from the stored
  // 60 is taken while connected.
  EXPECT_NO_THROW(S.SetRemoteTimeout(300)) << "remote timing applies at once";
  EXPECT_EQ(S.RemoteTimeout(), 300);
}

// A session copies its starting values from the engine when it is created, so the engine is
// changed before NewSession is called.
TEST_F(SessionComponent, SettingsStartFromTheEngineAtCreation) {
  Engine->SetConfigName("Engines");
  Engine->SetSignature("OtherSignatur");
  std::unique_ptr<TVXLSession> S(NewSession(nullptr, "S"));
  EXPECT_EQ(S->LocalSettings().GetConfigName(), "Engines");
  EXPECT_EQ(S->LocalSettings().GetConfigPath(), ConfigPath());
  // The engine's one signature fills both the local settings and the remote signature, which can
  // be changed separately afterwards.
  EXPECT_EQ(S->LocalSettings().GetSignature(), "OtherSignatur");
  EXPECT_EQ(S->RemoteSignature(), "OtherSignatur");
  EXPECT_EQ(S->RemoteEncryptionPassword(), Engine->EncryptionPassword());
  EXPECT_EQ(S->RemoteAddress(), "127.0.0.1");
  EXPECT_EQ(S->RemotePort(), 12010);
  EXPECT_EQ(S->RemoteCompression(), 0);
  EXPECT_TRUE(S->RemotePing());
  EXPECT_EQ(S->RecordLockRetryCount(), 15);
  EXPECT_EQ(S->RecordLockWaitTime(), 100);
  EXPECT_EQ(S->ProgressTimeInterval(), 1000);
  EXPECT_TRUE(S->KeepConnections());
  // -1 means the session holds no automatic number; numbers in use start at 0.
  EXPECT_EQ(S->SessionNumber(), -1);
  EXPECT_EQ(S->EngineVersion(), "2.02 Build 6");
}

TEST_F(SessionComponent, ConnectStartsTheEngineAndSetsUpTheManager) {
  std::vector<std::string> Events;
  Session->BeforeConnect = [&](TVXLComponent* C) { Events.push_back(C == Session ? "before" : "?"); };
  Session->AfterConnect = [&](TVXLComponent*) { Events.push_back("after"); };
  Session->BeforeDisconnect = [&](TVXLComponent*) { Events.push_back("before disconnect"); };
  Session->AfterDisconnect = [&](TVXLComponent*) { Events.push_back("after disconnect"); };
  // These are set before the manager exists. Connecting must carry them over to it, which the
  // checks on M below confirm.
  Session->SetRecordLockRetryCount(3);
  Session->SetProgressTimeInterval(250);
  Session->SetSessionDescription("Mine");
  // There is no Open call here: asking for the manager connects the session, which in turn starts
  // the engine. The reference is good only until Close.
  TVXLSessionManager& M = Session->GetSessionManager();
  EXPECT_TRUE(Engine->Active());
  EXPECT_EQ(M.RecordLockRetryCount, 3);
  EXPECT_EQ(M.GetProgressTimeInterval(), 250u);
  EXPECT_EQ(M.SessionName(), "Default");
  EXPECT_EQ(M.SessionDescription(), "Mine");
  EXPECT_NE(M.ClientIdent().find(':'), std::string::npos);
  EXPECT_EQ(M.GetCurrentUserName(), "Administrator");
  EXPECT_NE(dynamic_cast<TVXLLocalSessionManager*>(&M), nullptr);
  Session->Close();
  // SessionManager only reports the current manager and gives null on a closed session, whereas
  // GetSessionManager would connect it again.
  EXPECT_EQ(Session->SessionManager(), nullptr);
  EXPECT_EQ(Events, (std::vector<std::string>{"before", "after", "before disconnect", "after disconnect"}));

  // Built directly instead of through NewSession, so it has no session name. Open must refuse it
  // and leave it disconnected.
  std::unique_ptr<TVXLSession> Nameless(new TVXLSession(nullptr));
  EXPECT_EQ(DatabaseErrorOf([&] { Nameless->Open(); }), "Session name is missing");
  EXPECT_FALSE(Nameless->Connected());
}

TEST_F(SessionComponent, AFailedLoginLeavesNoManager) {
  Session->Open();  // makes the configuration
  Session->Close();
  std::unique_ptr<TVXLSession> S(NewSession(nullptr, "S"));
  // The configuration made above already holds the administrator, so the wrong password is what
  // makes Open fail, not a missing configuration.
  S->SetLoginPassword("wrong");
  std::vector<std::string> Events;
  S->AfterDisconnect = [&](TVXLComponent*) { Events.push_back("after disconnect"); };
  EXPECT_EQ(ComponentErrorCodeOf([&] { S->Open(); }), LoginFailedErrorCode);
  EXPECT_FALSE(S->Connected());
  EXPECT_EQ(S->SessionManager(), nullptr);
  // The count can be 0 only because the fixture's own session was closed above; a manager left
  // behind by the failed login would make it 1.
  EXPECT_EQ(Engine->EngineManager().SessionCount(), 0) << "no session manager is left registered";
  // AfterDisconnect fires although the session never got connected, so a failed login goes through
  // the disconnect steps too. Handlers must not assume that a connection came first.
  EXPECT_EQ(Events, std::vector<std::string>{"after disconnect"});
}

// With an empty password the session has to ask for credentials. OnLogin comes first, the dialog
// hook is used only without it, and with neither the login fails.
TEST_F(SessionComponent, LoginAsksOnLoginThenTheDialogHook) {
  Session->Open();
  Session->Close();
  struct Case {
    const char* Title;
    bool WithOnLogin, WithDialog, DialogAnswer;
    int32_t ExpectedCode;  // 0: logged in
  };
  // In the first case both are installed, and one question in total shows that OnLogin keeps the
  // dialog from being called. In the third the dialog fills in the right password but answers
  // false, so the answer decides and not the password.
  const std::vector<Case> Cases = {
      {"OnLogin supplies the password", true, true, true, 0},
      {"the dialog supplies it", false, true, true, 0},
      {"the dialog cancels", false, true, false, LoginFailedErrorCode},
      {"nobody asks", false, false, false, LoginFailedErrorCode},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Title);
    // A new session for each case, so credentials and handlers of the previous case cannot leak
    // into the next.
    std::unique_ptr<TVXLSession> S(NewSession(nullptr, "S"));
    S->SetLoginPassword("");
    int Asked = 0;
    if (C.WithOnLogin)
      S->OnLogin = [&](TVXLComponent* Sender, std::string& User, std::string& Password, bool& Continue) {
        EXPECT_EQ(Sender, S.get());
        ++Asked;
        User = "Administrator";
        Password = DefaultAdministratorPassword;
        Continue = true;
      };
    if (C.WithDialog)
      SetRemoteLoginDialog([&](std::string& User, std::string& Password) {
        ++Asked;
        EXPECT_EQ(User, "Administrator") << "the dialog starts from the credentials given";
        Password = DefaultAdministratorPassword;
        return C.DialogAnswer;
      });
    EXPECT_EQ(ComponentErrorCodeOf([&] { S->Open(); }), C.ExpectedCode);
    EXPECT_EQ(S->Connected(), C.ExpectedCode == 0);
    // The expected count is 1 even with both installed: a second question after OnLogin has
    // answered would make it 2.
    EXPECT_EQ(Asked, (C.WithOnLogin || C.WithDialog) ? 1 : 0);
    // The hook is shared by the whole process and its lambda refers to Asked, which ends with this
    // pass of the loop. Left installed, it would also answer in the case where nobody should.
    SetRemoteLoginDialog(nullptr);
  }
}

TEST_F(SessionComponent, AutoSessionNamesFollowTheComponentName) {
  // Sessions and databases created on the module belong to it and are freed with it, which is why
  // S and D below are plain pointers that the test does not delete.
  auto Module = std::make_unique<TVXLComponent>(nullptr);
  auto* S = new TVXLSession(Module.get());
  S->SetName("Session1");
  S->SetAutoSessionName(true);
  EXPECT_EQ(S->SessionNumber(), 0);
  // The automatic name is the component name, an underscore and the session number plus one:
  // number 0 gives Session1_1. Renaming the component rebuilds the name and keeps the number.
  EXPECT_EQ(S->SessionName(), "Session1_1");
  S->SetName("X");
  EXPECT_EQ(S->SessionName(), "X_1");
  // A name another session holds leaves the session as it was.
  std::unique_ptr<TVXLSession> Holder(NewSession(nullptr, "Y_3"));
  // Second has no owner, so the test deletes it itself.
  auto* Second = new TVXLSession(nullptr);
  Second->SetName("Y");
  TVXLEngine::Instance()->NewSessionNumber();  // 1 is taken: Second gets 2
  // Number 2 would give Y_3, the name Holder has. The refusal must undo the whole step: the flag
  // is off again and the number is back to -1.
  EXPECT_EQ(DatabaseErrorOf([&] { Second->SetAutoSessionName(true); }), "Session name 'Y_3' already exists");
  EXPECT_FALSE(Second->AutoSessionName());
  EXPECT_EQ(Second->SessionNumber(), -1);
  delete Second;
  EXPECT_EQ(DatabaseErrorOf([&] { S->SetSessionName("Y"); }), "Cannot perform this operation on the open auto-session");
  // The constructor itself throws, so there is no pointer to delete. The half-made session must
  // take itself off the module's list, or the count below would be 2 and the module would later
  // free a dead component.
  EXPECT_EQ(DatabaseErrorOf([&] { new TVXLSession(Module.get()); }), "This auto-session already exists");
  EXPECT_EQ(Module->ComponentCount(), 1) << "the refused session left the module";

  // A database made on the module joins the auto-named session.
  auto* D = new TVXLDatabase(Module.get());
  // No session name was given: the database finds S because both have the same owner and S is
  // automatically named.
  EXPECT_EQ(D->Session(), S);
  EXPECT_EQ(D->SessionName(), "X_1");
  S->SetName("Z");
  EXPECT_EQ(D->SessionName(), "Z_1") << "the owner's databases follow the new name";

  // Numbers are taken and given back.
  S->SetAutoSessionName(false);
  EXPECT_EQ(S->SessionNumber(), -1);
  // A second session on the module is possible only while S is not automatic. While it exists, S
  // cannot become automatic again; once it is deleted, S can.
  auto* Other = new TVXLSession(Module.get());
  EXPECT_EQ(DatabaseErrorOf([&] { S->SetAutoSessionName(true); }),
            "The open auto-session can be the only open session");
  delete Other;
  S->SetAutoSessionName(true);
  // S gave 0 back when the flag was cleared, so it gets 0 again and not a number after those
  // already handed out.
  EXPECT_EQ(S->SessionNumber(), 0);
}

TEST_F(SessionComponent, UseLocalSessionEngineSettingsGivesEachSessionItsOwnConfiguration) {
  const std::string PathA = Folder.Path + "/configA", PathB = Folder.Path + "/configB";
  std::filesystem::create_directories(PathA);
  std::filesystem::create_directories(PathB);
  std::unique_ptr<TVXLSession> A(NewSession(nullptr, "A")), B(NewSession(nullptr, "B"));
  // The local settings can be changed only while the session is closed, so both sessions are
  // prepared before either is opened.
  A->SetLocalConfigPath(PathA);
  B->SetLocalConfigPath(PathB);
  B->SetLocalConfigName("Other");

  // Without the engine's flag the Local settings do nothing.
  A->Open();
  EXPECT_EQ(LocalManager(*A).Settings().GetConfigPath(), ConfigPath());
  EXPECT_TRUE(std::filesystem::exists(ConfigPath() + "/VXLConfig.VXLCfg"));
  EXPECT_FALSE(std::filesystem::exists(PathA + "/VXLConfig.VXLCfg"));
  A->Close();

  // A is closed and the engine stopped before the flag changes; the next Open starts the engine
  // again, now with separate settings for each session.
  Engine->SetActive(false);
  Engine->SetUseLocalSessionEngineSettings(true);
  A->Open();
  B->Open();
  EXPECT_EQ(LocalManager(*A).Settings().GetConfigPath(), PathA);
  EXPECT_TRUE(std::filesystem::exists(PathA + "/VXLConfig.VXLCfg"));
  // The file name is the configuration name plus the extension, so B, named Other, gets its own
  // file, while A keeps the default name in its own folder.
  EXPECT_TRUE(std::filesystem::exists(PathB + "/Other.VXLCfg"));
  EXPECT_EQ(Engine->EngineManager().Settings().GetConfigPath(), ConfigPath()) << "the engine keeps its own";
}

// A remote session that works locally, recording what the component sets.
class FakeRemote : public TVXLRemoteSessionControl {
 public:
  // Local is a complete local manager on the engine that is passed in, so login and settings work
  // without a server.
  explicit FakeRemote(TVXLEngineManager& E) : Local(E) {}
  TVXLSessionManager& Manager() override { return Local; }
  TVXLEngineManagerSettings& Settings() override { return Local.Settings(); }
  // The setters that follow only store what the component passes on, for the test to compare; the
  // service and ping setters drop their value.
  void SetRemoteCompression(int32_t V) override { Compression = V; }
  void SetRemoteEncryption(bool V) override { Encryption = V; }
  void SetRemoteHost(const std::string& V) override { Host = V; }
  void SetRemoteAddress(const std::string& V) override { Address = V; }
  void SetRemotePort(int32_t V) override { Port = V; }
  void SetRemoteService(const std::string&) override {}
  void SetRemoteTrace(bool V) override { Trace = V; }
  void SetRemoteTimeout(int32_t V) override { Timeout = V; }
  void SetRemotePing(bool) override {}
  void SetRemotePingInterval(int32_t) override {}

  TVXLLocalSessionManager Local;
  // The starting values differ from what the test expects, so a setter that is not called shows
  // up. Compression starts at -1 because 0 is a valid setting.
  int32_t Compression = -1, Port = 0, Timeout = 0;
  bool Encryption = false, Trace = false;
  std::string Host, Address;
};

TEST_F(SessionComponent, ARemoteSessionReachesAServer) {
  // A server of its own in this process, on the test's folder.
  TVXLServerEngineManager Server;
  Server.Settings().SetConfigPath(ConfigPath());
  // Port 0 lets the system choose a free port, which avoids clashes with other processes. The real
  // number can be read from ListeningPort only after Open.
  Server.ServerPort = 0;
  Server.ServerAuthorizedAddresses.Add("*");
  Server.Open();
  std::unique_ptr<TVXLSession> S(NewSession(nullptr, "R"));
  S->SetSessionType(TVXLSessionType::stRemote);
  S->SetRemotePort(Server.ListeningPort());
  S->SetRemotePing(false);
  S->SetRemoteTrace(true);
  std::vector<std::string> Traced;
  S->OnRemoteTrace = [&](TVXLComponent* Sender, const TVXLRemoteTrace& T) {
    EXPECT_EQ(Sender, S.get());
    Traced.push_back(T.RequestName);
  };
  S->Open();
  EXPECT_TRUE(S->Connected());
  auto* Remote = dynamic_cast<TVXLRemoteSessionManager*>(&S->GetSessionManager());
  ASSERT_NE(Remote, nullptr);
  EXPECT_TRUE(Remote->LoggedIn());
  EXPECT_EQ(Remote->GetServerName(), "VXLSrvr");
  EXPECT_EQ(Server.ServerSessionCount(), 1);
  // Only that something was traced is checked, so the test does not depend on which requests a
  // login sends.
  EXPECT_FALSE(Traced.empty());
  S->Close();
  EXPECT_FALSE(S->Connected());
  // The server notices the end of the connection in its own time, after Close has returned, so the
  // count is polled instead of compared at once.
  EXPECT_TRUE(loopback::WaitUntil([&] { return Server.ServerSessionCount() == 0; }));
  // Nothing listens on the port once the server is closed.
  Server.Close();
  // S still has the old port number, so this Open meets a closed port and must report a connection
  // error rather than a failed login.
  EXPECT_EQ(ComponentErrorCodeOf([&] { S->Open(); }), VXLErrorCannotConnect);
  EXPECT_FALSE(S->Connected());
}

TEST_F(SessionComponent, RemoteSessionsGoThroughTheFactory) {
  Session->Open();  // the configuration
  Session->Close();
  std::unique_ptr<TVXLSession> S(NewSession(nullptr, "R"));
  S->SetSessionType(TVXLSessionType::stRemote);
  // Made only looks at the object; the unique pointer the factory returns passes ownership on. It
  // is used below only while S is connected.
  FakeRemote* Made = nullptr;
  const std::string Path = ConfigPath();
  // While a factory is installed, a remote session gets its control object from it and needs no
  // network. The fake is pointed at the configuration made above so that the login can succeed.
  SetRemoteSessionFactory([&](TVXLEngineManager& E) {
    auto R = std::make_unique<FakeRemote>(E);
    R->Local.Settings().SetConfigPath(Path);
    Made = R.get();
    return R;
  });
  S->SetRemoteCompression(4);
  S->SetRemoteHost("db.example");
  S->SetRemoteSignature("RemoteSignat1");
  S->Open();
  ASSERT_NE(Made, nullptr);
  EXPECT_EQ(Made->Compression, 4);
  EXPECT_EQ(Made->Host, "db.example");
  // Address, port and timeout were not set by the test, so these show that the component passes on
  // its defaults as well as the changed values.
  EXPECT_EQ(Made->Address, "127.0.0.1");
  EXPECT_EQ(Made->Port, 12010);
  EXPECT_EQ(Made->Timeout, 180);
  EXPECT_EQ(Made->Local.Settings().GetSignature(), "RemoteSignat1");
  S->SetRemoteCompression(12);
  // The running session receives the value after it was brought into range: 12 arrives as 9.
  EXPECT_EQ(Made->Compression, 9) << "applied at once";
  S->SetRemoteTrace(true);
  EXPECT_TRUE(Made->Trace);
  EXPECT_EQ(DatabaseErrorOf([&] { S->SetRemoteHost("other"); }), "Cannot perform this operation on an open session");

  TVXLRemoteTrace Seen;
  S->OnRemoteTrace = [&](TVXLComponent*, const TVXLRemoteTrace& T) { Seen = T; };
  TVXLRemoteTraceEntry Entry;
  Entry.TimeStamp = 86400000LL * 5;
  Entry.RequestCode = 33;
  Entry.RequestName = "Open Database";
  Entry.MessageSize = 120;
  // Calling the callback by hand stands for a traced request. The component has to turn the entry
  // into its own trace record and convert the time stamp to a date and time.
  Made->OnTrace(Entry);
  EXPECT_EQ(Seen.RequestName, "Open Database");
  EXPECT_EQ(Seen.MessageSize, 120);
  EXPECT_DOUBLE_EQ(Seen.TraceDateTime, TimeStampToDateTime(Entry.TimeStamp));
  bool Handled = false, Stay = false;
  // Without a handler the callback leaves Handled false, which tells the caller that nobody
  // decided. With one, Handled becomes true and the handler's StayConnected comes back in Stay.
  Made->OnTimeout(Handled, Stay);
  EXPECT_FALSE(Handled) << "no OnRemoteTimeout";
  S->OnRemoteTimeout = [](TVXLComponent*, bool& StayConnected) { StayConnected = true; };
  Made->OnTimeout(Handled, Stay);
  EXPECT_TRUE(Handled);
  EXPECT_TRUE(Stay);
  S->Close();
  // The factory is shared by the whole process and its lambda refers to locals of this test, so it
  // must be removed before they go; other tests then get the real remote session again.
  SetRemoteSessionFactory(nullptr);
}

}  // namespace
}  // namespace sessioncomp_test
}  // namespace vxl::test
