// A host process running the database server through the engine component
// (engine type server): remote sessions of a client engine in the same
// process connect to it over 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "components/vxlcomptest.h"
#include "foundation/vxlfinally.h"
#include "model/vxldefaults.h"
#include "remote/vxlloopbacktest.h"
#include "remote/vxlremotesession.h"
#include "remote/vxlserverengine.h"
#include "support/vxlwaitlimit.h"

namespace vxl::test {
namespace enginehost_test {
namespace {

using loopback::WaitUntil;
using wiretest::TBackground;

// One event as the handler saw it.
struct SeenEvent {
  TVXLServerSessionEventType Type;
  TVXLServerSession Record;
  intptr_t UserObject;  // what the handler found left from the last event
};

class EngineHost : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    Engine->SetEngineType(TVXLEngineType::etServer);
    Engine->SetServerPort(0);
    Engine->SetServerSessionTimeout(test::WaitLimitSeconds);
    // The handler counts the events of each session in its user object.
    Engine->SetOnServerSessionEvent([this](TVXLComponent* Sender, TVXLServerSessionEventType Type,
                                           const TVXLServerSession& S, void*& UserObject) {
      if (Sender != Engine) ++WrongSender;
      if (Inside.fetch_add(1) != 0) ++Overlaps;
      // Long enough for events of other connections to pile up behind it.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      {
        std::lock_guard<std::mutex> L(Lock);
        Events.push_back({Type, S, reinterpret_cast<intptr_t>(UserObject)});
      }
      UserObject = reinterpret_cast<void*>(reinterpret_cast<intptr_t>(UserObject) + 1);
      Inside.fetch_sub(1);
    });
  }

  // The server's threads report events into this fixture: it stops first.
  void TearDown() override { Engine->SetActive(false); }

  void Start() {
    // The job manager's session would count among the sessions here.
    Engine->SetServerRunJobs(false);
    Engine->SetActive(true);
    Port = TVXLEngine::Instance()->ServerEngine()->ListeningPort();
    ASSERT_NE(Port, 0);
  }

  // A remote session of the test's client engine, connected.
  std::unique_ptr<TVXLRemoteSessionManager> NewClient(const std::string& Name, int32_t Ident) {
    auto C = std::make_unique<TVXLRemoteSessionManager>(ClientEngine);
    C->RemotePort = Port;
    C->SetRemotePing(false);
    C->SetRemoteTimeout(test::WaitLimitSeconds);
    C->Connect("client:" + std::to_string(Ident), Name, "Description of " + Name);
    return C;
  }

  std::vector<SeenEvent> TakeEvents() {
    std::lock_guard<std::mutex> L(Lock);
    return Events;
  }

  TVXLEngineManager ClientEngine;
  uint16_t Port = 0;
  std::mutex Lock;
  std::vector<SeenEvent> Events;
  std::atomic<int32_t> Inside{0};
  std::atomic<int32_t> Overlaps{0};
  std::atomic<int32_t> WrongSender{0};
};

TEST_F(EngineHost, SessionEventsArriveOneAtATimeEachWithItsOwnRecord) {
  Start();
  constexpr int32_t Clients = 4;
  std::vector<std::unique_ptr<TBackground>> Workers;
  for (int32_t I = 0; I < Clients; ++I)
    Workers.push_back(std::make_unique<TBackground>([this, I] {
      auto C = NewClient("E" + std::to_string(I), I);
      C->Login("Administrator", DefaultAdministratorPassword);
      C->Ping();
      C->Logout();
    }));
  for (auto& W : Workers) EXPECT_EQ(W->Join(), "");
  ASSERT_TRUE(WaitUntil([&] { return Engine->EngineManager().SessionCount() == 0; }));
  EXPECT_EQ(Overlaps.load(), 0);
  EXPECT_EQ(WrongSender.load(), 0);

  std::map<int32_t, std::vector<SeenEvent>> PerSession;
  for (const SeenEvent& E : TakeEvents()) PerSession[E.Record.ID].push_back(E);
  ASSERT_EQ(PerSession.size(), static_cast<size_t>(Clients));
  const std::vector<TVXLServerSessionEventType> Life{seOpen, seConnect, seLogin, seLogout, seDisconnect, seClose};
  for (auto& [ID, Seen] : PerSession) {
    ASSERT_EQ(Seen.size(), Life.size()) << "session " << ID;
    const std::string Name = Seen[0].Record.Name;
    ASSERT_EQ(Name.size(), 2u);
    const std::string Ident = "client:" + Name.substr(1);
    for (size_t I = 0; I < Seen.size(); ++I) {
      const SeenEvent& E = Seen[I];
      SCOPED_TRACE("session " + std::to_string(ID) + " event " + std::to_string(I));
      EXPECT_EQ(E.Type, Life[I]);
      // Each record is this session's, whatever ran on the other threads.
      EXPECT_EQ(E.Record.Name, Name);
      EXPECT_EQ(E.Record.Description, "Description of " + Name);
      EXPECT_EQ(E.Record.Process, Ident);
      EXPECT_FALSE(E.Record.Encrypted);
      EXPECT_GT(E.Record.Created, 0.0);
      EXPECT_EQ(E.UserObject, static_cast<intptr_t>(I)) << "the user object is kept between events";
    }
    // Connected while a connection is attached; the peer's address once one was.
    EXPECT_FALSE(Seen[0].Record.Connected);
    EXPECT_TRUE(Seen[1].Record.Connected);
    EXPECT_EQ(Seen[1].Record.IPAddress, "127.0.0.1");
    EXPECT_EQ(Seen[2].Record.User, "Administrator");
    EXPECT_FALSE(Seen[4].Record.Connected);
  }
}

// A host that runs the server with the built-in encryption password hears
// of it through the engine component, once a start, and finds it in the
// server's log.
TEST_F(EngineHost, TheBuiltInPasswordWarningReachesTheHostAndTheLog) {
  ASSERT_EQ(Engine->EncryptionPassword(), DefaultEncryptionPassword);
  std::vector<std::string> Warnings;
  int32_t FromOthers = 0;
  Engine->SetOnServerWarning([&](TVXLComponent* Sender, const std::string& Msg) {
    if (Sender != Engine) ++FromOthers;
    Warnings.push_back(Msg);
  });
  Start();
  ASSERT_EQ(Warnings.size(), 1u);
  EXPECT_EQ(FromOthers, 0);
  EXPECT_NE(Warnings[0].find("built-in encryption password"), std::string::npos) << Warnings[0];

  Session->Open();
  int32_t Logged = 0;
  for (const TVXLLogEvent& E : LocalModel::LogEvents(LocalManager(*Session)))
    if (E.Category == lcWarning && E.Description == Warnings[0]) ++Logged;
  EXPECT_EQ(Logged, 1);
  Session->Close();

  // A password of the host's own: no warning.
  Engine->SetActive(false);
  Engine->SetEncryptionPassword("the host's own secret");
  Start();
  EXPECT_EQ(Warnings.size(), 1u);
}

TEST_F(EngineHost, StopFreesEverySessionWhileACallbackIsHeld) {
  Start();
  auto Idle = NewClient("Idle", 1);
  Idle->Login("Administrator", DefaultAdministratorPassword);
  auto Held = NewClient("Held", 2);
  std::promise<void> Entered;
  std::atomic<bool> Release{false};
  Held->OnLogin = [&](bool& Result, std::string&, std::string&, bool&) {
    Entered.set_value();
    while (!Release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Result = false;
  };
  TBackground Login([&] { Held->Login("Administrator", "wrong"); });
  // A failed check must not leave the held callback, and the join, waiting.
  TVXLFinally ReleaseOnExit([&] { Release = true; });
  ASSERT_EQ(Entered.get_future().wait_for(test::WaitLimit), std::future_status::ready);
  ASSERT_EQ(Engine->EngineManager().SessionCount(), 2);

  // The held callback is released only once this returns: it cannot have
  // waited for it.
  Engine->SetActive(false);
  EXPECT_FALSE(Engine->Active());
  EXPECT_EQ(Engine->EngineManager().SessionCount(), 0);
  // Both sessions were closed, each once.
  std::map<int32_t, int32_t> Closed;
  for (const SeenEvent& E : TakeEvents())
    if (E.Type == seClose) ++Closed[E.Record.ID];
  EXPECT_EQ(Closed.size(), 2u);
  for (auto& [ID, Count] : Closed) EXPECT_EQ(Count, 1) << ID;
  Release = true;
  EXPECT_NE(Login.Join(), "") << "the held login ends with the lost connection";
}

TEST_F(EngineHost, APortInUseFailsTheStartWith505AndTheSocketsMessage) {
  TVXLServerEngineManager Occupier;
  // It warns of the built-in password into its log: the fixture's.
  Occupier.Settings().SetConfigPath(ConfigPath());
  Occupier.ServerPort = 0;
  Occupier.Open();
  Engine->SetServerPort(Occupier.ListeningPort());
  try {
    Engine->SetActive(true);
    ADD_FAILURE() << "the port is in use";
  } catch (const EVXLError& E) {
    EXPECT_EQ(E.ErrorCode(), 505);
    EXPECT_NE(E.ErrorMessage().find("The Vexalon server cannot be started (Socket error"), std::string::npos)
        << E.ErrorMessage();
    EXPECT_NE(E.ErrorMessage().find("in use"), std::string::npos) << E.ErrorMessage();
  }
  EXPECT_FALSE(Engine->Active());
  // On a free port the same engine starts.
  Engine->SetServerPort(0);
  Start();
  auto C = NewClient("After", 1);
  C->Login("Administrator", DefaultAdministratorPassword);
  EXPECT_EQ(C->GetServerName(), "VXLSrvr");
}

}  // namespace
}  // namespace enginehost_test
}  // namespace vxl::test
