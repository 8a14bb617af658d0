// The engine instance and component: settings, start and stop of the
// server engine, engine types, the session registry, server session events
// and the guard.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "components/vxlcomptest.h"
#include "foundation/vxldatetime.h"
#include "foundation/vxlenv.h"
#include "model/vxldefaults.h"
#include "remote/vxlserverengine.h"

namespace vxl::test {
namespace engine_test {
namespace {

using EngineComponent = ComponentTest;

// The signature and the encryption password are compared with a freshly made settings object, not
// spelled out, so the test follows the built-in values. The other defaults are written as literals
// and must be changed together with the code that sets them.
TEST_F(EngineComponent, DefaultsComeFromTheEngineSettings) {
  TVXLEngineManagerSettings Fresh;
  EXPECT_EQ(Engine->Signature(), Fresh.GetSignature());
  EXPECT_EQ(Engine->Signature().size(), 13u);
  EXPECT_EQ(Engine->EncryptionPassword(), Fresh.GetEncryptionPassword());
  EXPECT_EQ(Engine->ConfigName(), "VXLConfig");
  EXPECT_EQ(Engine->ConfigExtension(), ".VXLCfg");
  EXPECT_EQ(Engine->MaxLogFileSize(), 1048576);
  EXPECT_EQ(Engine->LogCategories(), AllLogCategories);
  EXPECT_EQ(Engine->TempTablesPath(), TVXLEnvironment::GetTempPath());
  EXPECT_EQ(Engine->EngineVersion(), "2.02 Build 6");
  EXPECT_EQ(Engine->EngineType(), TVXLEngineType::etClient);
  EXPECT_EQ(Engine->ServerName(), "VXLSrvr");
  EXPECT_EQ(Engine->ServerDescription(), "Vexalon Server");
  EXPECT_EQ(Engine->ServerAddress(), "127.0.0.1") << "loopback unless the application says otherwise";
  EXPECT_EQ(Engine->ServerPort(), 12010);
  EXPECT_TRUE(Engine->ServerRunJobs());
  ASSERT_EQ(Engine->ServerAuthorizedAddresses().Count(), 1);
  EXPECT_EQ(Engine->ServerAuthorizedAddresses().Item(0), "*");
  EXPECT_EQ(Engine->ServerBlockedAddresses().Count(), 0);

  // An empty address is stored as given and not turned back into loopback. SetDefaults is then
  // called on the shared instance, and the component shows the result because it reads its
  // settings from there.
  Engine->SetServerAddress("");
  EXPECT_EQ(Engine->ServerAddress(), "") << "every interface when the application asks for it";
  TVXLEngine::Instance()->SetDefaults();
  EXPECT_EQ(Engine->ServerAddress(), "127.0.0.1");
}

// The dead-session settings store what they are given from their least
// value up and refuse a smaller one with an error that names the range,
// keeping what they held; nothing is raised silently.
TEST_F(EngineComponent, DeadSessionSettingsRefuseValuesBelowTheirRange) {
  TVXLEngine& E = *Engine;
  struct Case {
    const char* Title;
    std::function<void(int32_t)> Set;
    std::function<int32_t()> Get;
    // Smallest accepted value; the loop below also derives its accepted probes from it.
    int32_t Least;
    std::vector<int32_t> Refused;
    std::string Range;
  };
  const std::vector<Case> Cases = {
      {"interval", [&](int32_t V) { E.SetServerDeadSessionInterval(V); },
       [&] { return E.ServerDeadSessionInterval(); }, 30, {29, 1, 0, -5, INT32_MIN},
       "ServerDeadSessionInterval must be from 30 to 2147483647 seconds, not "},
      {"expiration", [&](int32_t V) { E.SetServerDeadSessionExpiration(V); },
       [&] { return E.ServerDeadSessionExpiration(); }, 10, {9, 0, -1, INT32_MIN},
       "ServerDeadSessionExpiration must be from 10 to 2147483647 seconds, not "},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Title);
    // Both ends of the range and two values inside it: for the interval 30, 31, 86400 and
    // 2147483647.
    for (const int32_t V : {C.Least, C.Least + 1, 86400, INT32_MAX}) {
      C.Set(V);
      EXPECT_EQ(C.Get(), V);
    }
    // Neither the least value nor one of the refused ones: 37 for the interval, 17 for the
    // expiration. A setter that fell back to its minimum on a refusal would store 30 or 10 and
    // fail the check after it.
    C.Set(C.Least + 7);
    for (const int32_t V : C.Refused) {
      EXPECT_EQ(DatabaseErrorOf([&] { C.Set(V); }), C.Range + std::to_string(V)) << V;
      EXPECT_EQ(C.Get(), C.Least + 7) << "kept after " << V;
    }
  }
}

// Each setting: what a value stores, and that the value stored is accepted
// while the engine runs and another one refused.
TEST_F(EngineComponent, SettersStoreClampPrefixAndRefuseChangesWhileStarted) {
  struct Case {
    const char* Title;
    std::function<void()> Set;
    // Checked twice: after Set on the stopped engine, and after SetStored on the running one. It
    // compares the exact spelling, so it also shows that SetStored left the first spelling in
    // place.
    std::function<bool()> Stored;
    std::function<void()> SetStored;  // the value already stored
  };
  TVXLEngine& E = *Engine;
  // SetStored often spells the value differently, to show that the setter normalizes before it
  // compares. "Cfg" is stored as ".Cfg", and ".cfg" then counts as the same because extensions
  // ignore case. A log size of 1000 is raised to 262144, and so is 5, which makes 5 no change
  // either.
  const std::vector<Case> Cases = {
      {"ConfigExtension without point", [&] { E.SetConfigExtension("Cfg"); },
       [&] { return E.ConfigExtension() == ".Cfg"; }, [&] { E.SetConfigExtension(".cfg"); }},
      {"LockExtension with point", [&] { E.SetLockExtension(".Lk"); }, [&] { return E.LockExtension() == ".Lk"; },
       [&] { E.SetLockExtension("Lk"); }},
      {"TableExtension", [&] { E.SetTableExtension("Tb"); }, [&] { return E.TableExtension() == ".Tb"; },
       [&] { E.SetTableExtension(".TB"); }},
      {"MaxLogFileSize 1000", [&] { E.SetMaxLogFileSize(1000); }, [&] { return E.MaxLogFileSize() == 262144; },
       [&] { E.SetMaxLogFileSize(5); }},
      {"ServerSessionTimeout 5", [&] { E.SetServerSessionTimeout(5); },
       [&] { return E.ServerSessionTimeout() == 60; }, [&] { E.SetServerSessionTimeout(60); }},
      {"ServerDeadSessionInterval 30", [&] { E.SetServerDeadSessionInterval(30); },
       [&] { return E.ServerDeadSessionInterval() == 30; }, [&] { E.SetServerDeadSessionInterval(30); }},
      {"ServerDeadSessionExpiration 10", [&] { E.SetServerDeadSessionExpiration(10); },
       [&] { return E.ServerDeadSessionExpiration() == 10; }, [&] { E.SetServerDeadSessionExpiration(10); }},
      {"ServerMaxDeadSessions 0", [&] { E.SetServerMaxDeadSessions(0); },
       [&] { return E.ServerMaxDeadSessions() == 1; }, [&] { E.SetServerMaxDeadSessions(-3); }},
      {"ServerThreadCacheSize 0", [&] { E.SetServerThreadCacheSize(0); },
       [&] { return E.ServerThreadCacheSize() == 1; }, [&] { E.SetServerThreadCacheSize(1); }},
      {"Signature with case", [&] { E.SetSignature("MySignature12"); },
       [&] { return E.Signature() == "MySignature12"; }, [&] { E.SetSignature("MySignature12"); }},
      {"ConfigName without case", [&] { E.SetConfigName("Conf"); }, [&] { return E.ConfigName() == "Conf"; },
       [&] { E.SetConfigName("CONF"); }},
      {"ServerName with case", [&] { E.SetServerName("Srv"); }, [&] { return E.ServerName() == "Srv"; },
       [&] { E.SetServerName("Srv"); }},
      {"ServerJobCategory without case", [&] { E.SetServerJobCategory("Nightly"); },
       [&] { return E.ServerJobCategory() == "Nightly"; }, [&] { E.SetServerJobCategory("NIGHTLY"); }},
      {"ServerRunJobs", [&] { E.SetServerRunJobs(false); }, [&] { return !E.ServerRunJobs(); },
       [&] { E.SetServerRunJobs(false); }},
      {"LogCategories", [&] { E.SetLogCategories(1u << lcError); },
       [&] { return E.LogCategories() == (1u << lcError); }, [&] { E.SetLogCategories(1u << lcError); }},
  };
  // All cases are applied to the one engine before it starts, so their values add up and are in
  // force together when the second loop runs. A new case must not disturb the value of another
  // one.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Title);
    C.Set();
    EXPECT_TRUE(C.Stored());
  }
  // The engine type is still client here, so the server settings are stored without a server being
  // opened.
  E.SetActive(true);
  ASSERT_TRUE(E.Active());
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Title);
    EXPECT_NO_THROW(C.SetStored());
    EXPECT_TRUE(C.Stored());
  }
  const std::string Started = "Cannot perform this operation when the engine has been started";
  EXPECT_EQ(DatabaseErrorOf([&] { E.SetConfigExtension("Other"); }), Started);
  // 300000 lies above the minimum of 262144, so it is not raised to the stored value and counts as
  // a real change.
  EXPECT_EQ(DatabaseErrorOf([&] { E.SetMaxLogFileSize(300000); }), Started);
  EXPECT_EQ(DatabaseErrorOf([&] { E.SetServerName("srv"); }), Started) << "compared with case";
  // The engine type's names the way out.
  EXPECT_EQ(DatabaseErrorOf([&] { E.SetEngineType(TVXLEngineType::etServer); }),
            Started + "; stop it with SetActive(false) first, then set the engine type");
  // The address lists refuse every change, even a direct edit.
  TVXLTextList Same;
  // Equal to the list the engine already holds. Unlike the single values above, a list is refused
  // even when it would change nothing.
  Same.Add("*");
  EXPECT_EQ(DatabaseErrorOf([&] { E.SetServerAuthorizedAddresses(Same); }), Started);
  // The accessor hands out the engine's own list, so the list itself has to refuse the edit. The
  // count after it shows that the refusal came before anything was added.
  EXPECT_EQ(DatabaseErrorOf([&] { E.ServerBlockedAddresses().Add("10.0.0.1"); }), Started);
  EXPECT_EQ(E.ServerBlockedAddresses().Count(), 0);
  // The same edit goes through once the engine is stopped: the refusal depends on the running
  // state, not on the list.
  E.SetActive(false);
  E.ServerBlockedAddresses().Add("10.0.0.1");
  EXPECT_EQ(E.ServerBlockedAddresses().Count(), 1);
}

TEST_F(EngineComponent, StartPushesTheSettingsIntoTheEngineManager) {
  Engine->SetConfigName("Other");
  Engine->SetTableExtension("Tx");
  Engine->SetLogCategories(1u << lcWarning);
  Engine->SetActive(true);
  // Read after the start, these are the settings the engine manager itself holds. The table
  // extension was given as "Tx" and arrives with its point.
  const TVXLEngineManagerSettings& S = Engine->EngineManager().Settings();
  EXPECT_EQ(S.GetConfigName(), "Other");
  EXPECT_EQ(S.GetTableExtension(), ".Tx");
  EXPECT_EQ(S.GetLogCategories(), 1u << lcWarning);
  EXPECT_EQ(S.GetConfigPath(), ConfigPath());
}

TEST_F(EngineComponent, AFailedServerStartFiresTheStopEventsAndStaysInactive) {
  // Another server holds the port.
  TVXLServerEngineManager Occupier;
  // It warns of the built-in password into its log: the fixture's.
  Occupier.Settings().SetConfigPath(ConfigPath());
  // Port 0 lets the system choose a free port; ListeningPort tells which one, and the engine is
  // then pointed at it.
  Occupier.ServerPort = 0;
  Occupier.Open();
  std::vector<std::string> Events;
  // Makes a handler that appends its own name, so that Events ends up holding the order of the
  // calls. Name is copied into the handler and points to a string literal, so it stays valid after
  // Record returns.
  auto Record = [&](const char* Name) {
    return [&Events, Name](TVXLComponent* Sender) {
      EXPECT_EQ(Sender, Engine);
      Events.push_back(Name);
    };
  };
  Engine->SetBeforeStart(Record("BeforeStart"));
  Engine->SetAfterStart(Record("AfterStart"));
  Engine->SetBeforeStop(Record("BeforeStop"));
  Engine->SetAfterStop(Record("AfterStop"));
  Engine->SetEngineType(TVXLEngineType::etServer);
  Engine->SetServerName("Srv");
  Engine->SetServerPort(Occupier.ListeningPort());
  Engine->SetServerRunJobs(false);
  try {
    Engine->SetActive(true);
    ADD_FAILURE() << "the port is in use";
  } catch (const EVXLError& E) {
    EXPECT_EQ(E.ErrorCode(), 505);
    // Only the beginning of the message is compared, because the rest carries the socket error.
    EXPECT_NE(E.ErrorMessage().find("The Vexalon server cannot be started (Socket error"), std::string::npos)
        << E.ErrorMessage();
  }
  // AfterStart is missing because the start never completed. The two stop events still come, so
  // whatever a handler set up in BeforeStart can be undone in the usual place.
  EXPECT_EQ(Events, (std::vector<std::string>{"BeforeStart", "BeforeStop", "AfterStop"}));
  EXPECT_FALSE(Engine->Active());
  // The server settings reached the server engine before it was opened.
  auto* Server = dynamic_cast<TVXLServerEngineManager*>(&Engine->EngineManager());
  // An assertion that ends the test, since the lines below dereference the pointer.
  ASSERT_NE(Server, nullptr);
  EXPECT_EQ(Server->ServerName, "Srv");
  EXPECT_EQ(Server->ServerAddress, "127.0.0.1");
  EXPECT_FALSE(Server->ServerRunJobs);
  ASSERT_EQ(Server->ServerAuthorizedAddresses.Count(), 1);
  EXPECT_EQ(Server->ServerAuthorizedAddresses.Item(0), "*");
  // No listener was opened, so there is no port to report, although the server engine itself still
  // exists.
  EXPECT_EQ(TVXLEngine::Instance()->ServerEngine()->ListeningPort(), 0);
  // A client session cannot use a remote session on a server engine.
  Session->SetSessionType(TVXLSessionType::stRemote);
  EXPECT_EQ(DatabaseErrorOf([&] { Session->Open(); }), "Cannot connect a remote session with the server engine");
}

TEST_F(EngineComponent, ServerTypeAndBackLeavesAClientManagerWithTheSettings) {
  // Set before the type changes twice. The name has to survive the replaced engine manager and
  // reach the client manager's settings at the start, which the last checks confirm.
  Engine->SetConfigName("Kept");
  Engine->SetEngineType(TVXLEngineType::etServer);
  EXPECT_NE(TVXLEngine::Instance()->ServerEngine(), nullptr);
  Engine->SetEngineType(TVXLEngineType::etClient);
  EXPECT_EQ(TVXLEngine::Instance()->ServerEngine(), nullptr);
  EXPECT_EQ(dynamic_cast<TVXLServerEngineManager*>(&Engine->EngineManager()), nullptr);
  EXPECT_EQ(Engine->ConfigName(), "Kept");
  Engine->SetActive(true);
  EXPECT_TRUE(Engine->Active());
  EXPECT_EQ(Engine->EngineManager().Settings().GetConfigName(), "Kept");
  Engine->SetActive(false);
  EXPECT_FALSE(Engine->Active());
}

TEST_F(EngineComponent, AThirdEngineComponentIsRefusedAndTheInstanceIsShared) {
  // Two components may exist at once, and they share one engine manager and one set of settings:
  // what is set through either is seen through the other.
  auto Second = std::make_unique<TVXLEngine>(nullptr);
  EXPECT_EQ(&Second->EngineManager(), &Engine->EngineManager());
  Second->SetConfigName("Shared");
  EXPECT_EQ(Engine->ConfigName(), "Shared");
  // The constructor raises, so the third component never comes to exist and the count stays at
  // two.
  EXPECT_EQ(DatabaseErrorOf([] { TVXLEngine Third(nullptr); }), "An engine component already exists");
  EXPECT_EQ(TVXLEngine::ComponentCount(), 2);
  // Events set through a component go with it.
  bool Fired = false;
  Second->SetBeforeStart([&](TVXLComponent*) { Fired = true; });
  // Freeing the component takes its BeforeStart handler with it, so the start below must leave
  // Fired false. The shared instance stays, because the first component still uses it.
  Second.reset();
  Engine->SetActive(true);
  EXPECT_FALSE(Fired);
  EXPECT_NE(TVXLEngine::Instance(), nullptr);
}

TEST_F(EngineComponent, SessionNumbersAndNames) {
  TVXLEngineInstance& I = *TVXLEngine::Instance();
  // Declarators in one declaration are initialized from left to right, so A, B and C receive their
  // numbers in that order.
  const int32_t A = I.NewSessionNumber(), B = I.NewSessionNumber(), C = I.NewSessionNumber();
  EXPECT_EQ(std::vector<int32_t>({A, B, C}), std::vector<int32_t>({0, 1, 2}));
  // Number 1 becomes free again, while -1 was never given out and is ignored. With 0 and 2 still
  // taken, the next request gets 1 and the one after it 3.
  I.FreeSessionNumber(1);
  I.FreeSessionNumber(-1);
  EXPECT_EQ(I.NewSessionNumber(), 1);
  EXPECT_EQ(I.NewSessionNumber(), 3);

  // An empty name stands for the default session, and names are compared without case.
  EXPECT_EQ(Engine->FindSession(""), Session);
  EXPECT_EQ(Engine->FindSession("default"), Session);
  EXPECT_TRUE(Session->FirstSession());
  std::unique_ptr<TVXLSession> Other(NewSession(nullptr, "Other"));
  EXPECT_FALSE(Other->FirstSession());
  EXPECT_EQ(Engine->GetSession("OTHER"), Other.get());
  EXPECT_EQ(Engine->FindSession("none"), nullptr);
  // GetSession raises for an unknown name where FindSession returns null.
  EXPECT_EQ(DatabaseErrorOf([] { Engine->GetSession("none"); }), "Session name 'none' is not valid");
  EXPECT_EQ(DatabaseErrorOf([&] { Other->SetSessionName("DEFAULT"); }), "Session name 'DEFAULT' already exists");
  // The registry's room comes in multiples of eight, whatever the number of sessions; two are
  // registered at this point.
  EXPECT_EQ(I.SessionCapacity() % 8, 0);
  // Destroying a session also takes it out of the registry, which leaves only the default one.
  Other.reset();
  EXPECT_EQ(I.SessionCount(), 1);
}

TEST_F(EngineComponent, StoppingDisconnectsEverySession) {
  AddDatabaseEntry("Db");
  std::unique_ptr<TVXLSession> Other(NewSession(nullptr, "Other"));
  Other->Open();
  // The test itself opens only Other. This makes sure the default session is connected as well,
  // since otherwise its check after the stop would prove nothing.
  ASSERT_TRUE(Session->Connected());
  Engine->SetActive(false);
  EXPECT_FALSE(Session->Connected());
  EXPECT_FALSE(Other->Connected());
  EXPECT_EQ(Engine->EngineManager().SessionCount(), 0);
}

// A server session as a server reports it.
class FakeServerSession : public TVXLServerSessionSource {
 public:
  explicit FakeServerSession(int32_t ID) : ID_(ID) {}
  int32_t SessionID() const override { return ID_; }
  std::string SessionName() const override { return "S" + std::to_string(ID_); }
  std::string SessionDescription() const override { return "D" + std::to_string(ID_); }
  // Differs from LastConnected, so that a record with the two times swapped would fail the
  // comparison.
  int64_t Created() const override { return 86400000LL * 2; }
  int64_t LastConnected() const override { return 86400000LL * 3; }
  bool IsConnected() const override { return true; }
  bool IsEncrypted() const override { return ID_ % 2 == 0; }
  std::string IPAddress() const override { return "10.0.0." + std::to_string(ID_); }
  std::string CurrentUserName() const override { return "U" + std::to_string(ID_); }
  std::string Process() const override { return "host:" + std::to_string(ID_); }
  // Returns a reference to the stored pointer, so what a handler writes stays with this session
  // and is found again at its next event.
  void*& UserObject() override { return UserObject_; }

 private:
  int32_t ID_;
  void* UserObject_ = nullptr;
};

// A server engine that reports events when told to, from any thread.
class FakeServerEngine : public TVXLEngineManager, public TVXLServerEngine {
 public:
  // Closes while Handler_ still exists: members are destroyed only after the destructor's body has
  // run.
  ~FakeServerEngine() override { Close(); }
  // One object plays both roles, the engine manager and the server engine around it.
  TVXLEngineManager& Manager() override { return *this; }
  void ApplyServerSettings(const TVXLServerSettings&) override {}
  void SetSessionEventHandler(TVXLServerSessionEventHandler Handler) override { Handler_ = std::move(Handler); }
  uint16_t ListeningPort() override { return 0; }
  // Runs the handler on the calling thread and takes no lock. Events that come one at a time
  // therefore owe this to the installed handler, not to the fake. Without a handler the event is
  // dropped.
  void DoSessionEvent(TVXLServerSessionEventType EventType, TVXLServerSessionSource& Session) {
    if (Handler_) Handler_(EventType, Session);
  }

 private:
  TVXLServerSessionEventHandler Handler_;
};

// Installs a factory for the length of a test.
class ServerFactoryGuard {
 public:
  explicit ServerFactoryGuard(TVXLServerEngineFactory Factory) { SetServerEngineFactory(std::move(Factory)); }
  // The factory is global, so it is cleared when the scope ends, also when a failed assertion
  // leaves the test early.
  ~ServerFactoryGuard() { SetServerEngineFactory(nullptr); }
};

TEST_F(EngineComponent, ServerSessionEventsComeOneAtATimeEachWithItsOwnRecord) {
  // Must come before the engine type is set, since that is when the factory is asked for the
  // server engine.
  ServerFactoryGuard Factory([] { return std::make_unique<FakeServerEngine>(); });
  Engine->SetEngineType(TVXLEngineType::etServer);
  auto* Server = dynamic_cast<FakeServerEngine*>(TVXLEngine::Instance()->ServerEngine());
  ASSERT_NE(Server, nullptr);
  std::atomic<int32_t> Inside{0};
  std::atomic<int32_t> Overlaps{0}, Mismatches{0}, Calls{0};
  // Runs on the worker threads, so it only touches atomics, the record it was given and the
  // session's own user object. It counts what goes wrong, and the checks follow after the join.
  Engine->SetOnServerSessionEvent([&](TVXLComponent* Sender, TVXLServerSessionEventType, const TVXLServerSession& S,
                                      void*& UserObject) {
    if (Sender != Engine) ++Mismatches;
    // fetch_add returns the count before the increment, so anything but 0 means another call is
    // still inside.
    if (Inside.fetch_add(1) != 0) ++Overlaps;
    const std::string Id = std::to_string(S.ID);
    // Gives the other threads a chance to enter in the middle of a call, which makes missing
    // serialization or a shared record likely to show.
    std::this_thread::yield();
    if (S.Name != "S" + Id || S.IPAddress != "10.0.0." + Id || S.User != "U" + Id || S.Process != "host:" + Id)
      ++Mismatches;
    // The handler keeps a count per session in its user object.
    UserObject = static_cast<char*>(UserObject) + 1;
    ++Calls;
    Inside.fetch_sub(1);
  });
  constexpr int32_t Threads = 4, Events = 200;
  std::vector<std::unique_ptr<FakeServerSession>> Sessions;
  // IDs run from 1 to 4, one session for each thread, so each user object gets its events from a
  // single thread.
  for (int32_t T = 0; T < Threads; ++T) Sessions.push_back(std::make_unique<FakeServerSession>(T + 1));
  std::vector<std::thread> Workers;
  // T is captured by value because the loop goes on changing it while the threads run; the rest is
  // captured by reference and lives until after the join.
  for (int32_t T = 0; T < Threads; ++T)
    Workers.emplace_back([&, T] {
      for (int32_t N = 0; N < Events; ++N) Server->DoSessionEvent(TVXLServerSessionEventType::seConnect, *Sessions[T]);
    });
  // The counters and the user objects are read only after every worker has ended.
  for (std::thread& W : Workers) W.join();
  // 4 threads with 200 events each make 800 calls; a lost event would show here.
  EXPECT_EQ(Calls, Threads * Events);
  EXPECT_EQ(Overlaps, 0);
  EXPECT_EQ(Mismatches, 0);
  // The pointer serves as a plain counter and is never dereferenced: 200 events move it 200 steps
  // from null.
  for (const auto& S : Sessions) EXPECT_EQ(S->UserObject(), static_cast<char*>(nullptr) + Events);

  TVXLServerSession Seen;
  // Replaces the counting handler. The record is copied, because it is examined after the call has
  // returned.
  Engine->SetOnServerSessionEvent([&](TVXLComponent*, TVXLServerSessionEventType, const TVXLServerSession& S,
                                      void*&) { Seen = S; });
  // Sessions[1] has ID 2, hence the expected description "D2" and the encrypted flag. The times
  // must arrive converted from the source's time stamps to date-time values.
  Server->DoSessionEvent(TVXLServerSessionEventType::seOpen, *Sessions[1]);
  EXPECT_EQ(Seen.ID, 2);
  EXPECT_EQ(Seen.Description, "D2");
  EXPECT_DOUBLE_EQ(Seen.Created, TimeStampToDateTime(86400000LL * 2));
  EXPECT_DOUBLE_EQ(Seen.LastConnected, TimeStampToDateTime(86400000LL * 3));
  EXPECT_TRUE(Seen.Connected);
  EXPECT_TRUE(Seen.Encrypted);
}

// The guard of main: after it, nothing of the components is left (the
// sanitizers check the rest at exit).
TEST(ComponentsGuard, FreesEngineAndSessionWithEverySessionComponent) {
  // This test uses no fixture and needs to start without the globals, so that the guard below is
  // the one that makes them.
  ASSERT_EQ(Engine, nullptr);
  // Declared outside the guard's block, so the folder outlives the engine that keeps its
  // configuration there. Module is out here too, because it is examined after the guard has gone.
  SessionFolder Folder;
  TVXLComponent* Module = nullptr;
  {
    TVXLComponentsGuard Guard;
    ASSERT_NE(Engine, nullptr);
    ASSERT_NE(Session, nullptr);
    EXPECT_EQ(Session->SessionName(), "Default");
    EXPECT_EQ(Session->SessionDescription(), "Auto-Created Default Session");
    // Set before any session is opened, so that the engine works in the test's folder.
    Engine->SetConfigPath(Folder.Path + "/config");
    // A connected session that nobody frees, and a module's session.
    auto* Left = new TVXLSession(nullptr);
    Left->SetSessionName("Left");
    Left->SetLoginUser("Administrator");
    Left->SetLoginPassword(DefaultAdministratorPassword);
    // Left connected on purpose: the guard has to free an open session too, not just idle ones.
    Left->Open();
    EXPECT_TRUE(Left->Connected());
    Module = new TVXLComponent(nullptr);
    // This session has two ties, its owner Module and the engine's registry. The engine goes first
    // here, so freeing the session must also remove it from its owner.
    auto* Owned = new TVXLSession(Module);
    Owned->SetSessionName("Owned");
    EXPECT_EQ(Module->ComponentCount(), 1);
    // The default session, "Left" and "Owned".
    EXPECT_EQ(TVXLEngine::Instance()->SessionCount(), 3);
    {
      TVXLComponentsGuard Again;  // leaves the globals to the outer guard
    }
    // The inner guard has ended by now, and the engine still answers with its sessions in place.
    EXPECT_EQ(Engine->FindSession("Owned"), Owned);
  }
  EXPECT_EQ(Module->ComponentCount(), 0) << "the owned session left its module when the engine freed it";
  // Module no longer lists the session, so deleting it does not free the session a second time.
  delete Module;
  EXPECT_EQ(Engine, nullptr);
  EXPECT_EQ(Session, nullptr);
  EXPECT_EQ(TVXLEngine::Instance(), nullptr);
}

// Without the guard, reaching through either global raises the components'
// error, and its message tells what is missing; after the guard has gone,
// the same holds again.
TEST(ComponentsGuard, MissingGuardRaisesAnErrorNamingIt) {
  // Runs an action and returns the message of the error it raised, after checking the error code.
  // If nothing is raised, a marker text comes back, so both outcomes can be checked by comparing
  // strings.
  const auto MessageOf = [](const std::function<void()>& Action) -> std::string {
    try {
      Action();
    } catch (const EVXLError& E) {
      EXPECT_EQ(E.ErrorCode(), NonEngineErrorCode);
      return E.ErrorMessage();
    }
    return "(nothing raised)";
  };
  for (int Round = 0; Round < 2; ++Round) {
    SCOPED_TRACE(Round == 0 ? "before any guard" : "after a guard");
    ASSERT_EQ(Engine, nullptr);
    ASSERT_EQ(Session, nullptr);
    // The two checks reach the globals in different ways, Engine through the arrow and Session
    // through the star, and each has to raise the error.
    EXPECT_EQ(MessageOf([] { Engine->SetConfigPath("x"); }),
              "The global Engine does not exist: a TVXLComponentsGuard in main makes it");
    EXPECT_EQ(MessageOf([] { (*Session).SetLoginUser("Administrator"); }),
              "The global Session does not exist: a TVXLComponentsGuard in main makes it");
    // Lives until the end of the loop's body, so the second round starts with the guard already
    // gone and repeats the checks in that state.
    TVXLComponentsGuard Guard;
    // Stores the value already held, so it changes nothing and only shows that the global can be
    // reached again.
    EXPECT_EQ(MessageOf([] { Engine->SetLogCategories(Engine->LogCategories()); }), "(nothing raised)");
  }
}

}  // namespace
}  // namespace engine_test
}  // namespace vxl::test
