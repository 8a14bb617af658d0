// What a server grants a peer before it has logged in, and what it grants a
// client that stops answering: connections, time, frame sizes; and the
// connect option a first connect leaves out.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "remote/vxlloopbacktest.h"

namespace vxl::loopback {
namespace {

// True when the server answers nothing more on Peer's connection.
bool ConnectionClosed(TRawPeer& Peer) {
  try {
    Peer.Request(rcGetServerName);
  } catch (const std::exception&) {
    return true;
  }
  return false;
}

TEST_F(Loopback, ConnectionsBeyondTheCapAreClosed) {
  Restart([](TVXLServerEngineManager& S) { S.ServerMaxConnections = 1; });
  auto A = NewClient("A");
  {
    TRawPeer B(Engine.Settings(), Port);
    EXPECT_ANY_THROW(B.Connect());
  }
  EXPECT_EQ(Server.ServerSessionCount(), 1);
  A->Disconnect();
  ASSERT_TRUE(WaitUntil([&] { return Server.ConnectionCount() == 0; }));
  TRawPeer C(Engine.Settings(), Port);
  C.Connect();
  EXPECT_EQ(C.Code(), 0);
}

TEST_F(Loopback, ConnectionsThatDoNotLogInAreClosed) {
  Restart([](TVXLServerEngineManager& S) { S.ServerLoginTimeout = 1; });
  TRawPeer Peer(Engine.Settings(), Port);
  Peer.Connect();
  ASSERT_EQ(Peer.Code(), 0);
  EXPECT_EQ(Server.ServerSessionCount(), 1);
  // The session goes with the connection, and with it its slot.
  EXPECT_TRUE(WaitUntil([&] { return Server.ServerSessionCount() == 0 && Server.ConnectionCount() == 0; }, 5));
  EXPECT_TRUE(ConnectionClosed(Peer));
}

TEST_F(Loopback, AnUnansweredCallbackEndsTheConnection) {
  Restart([](TVXLServerEngineManager& S) { S.ServerSessionTimeout = 1; });
  auto Held = NewClient("Held");
  std::atomic<bool> Release{false};
  Held->OnLogin = [&](bool& Result, std::string&, std::string&, bool&) {
    while (!Release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Result = false;
  };
  wiretest::TBackground Login([&] { Held->Login("Administrator", "wrong"); });
  EXPECT_TRUE(WaitUntil([&] { return Server.ServerSessionCount() == 0 && Server.ConnectionCount() == 0; }, 5));
  Release = true;
  EXPECT_NE(Login.Join(), "");
}

TEST_F(Loopback, FramesBeforeLoginAreSmall) {
  const std::string Big(100 * 1024, 'x');
  auto BigRequest = [&](TRawPeer& Peer) {
    Peer.Comms.Compression = 0;
    return Peer.Request(rcGetServerName, [&](TVXLMemoryStream& S) { S.WriteString(Big); });
  };
  {
    TRawPeer Peer(Engine.Settings(), Port);
    Peer.Connect();
    EXPECT_ANY_THROW(BigRequest(Peer));
  }
  TRawPeer Peer(Engine.Settings(), Port);
  Peer.Connect();
  Peer.Request(rcLoginToSession, [](TVXLMemoryStream& S) {
    S.WriteString("Administrator");
    S.WriteString(DefaultAdministratorPassword);
  });
  ASSERT_EQ(Peer.Code(), 0);
  TVXLWireReader R = BigRequest(Peer);
  EXPECT_EQ(Peer.Code(), 0);
  EXPECT_EQ(R.String(), "VXLSrvr");
}

TEST_F(Loopback, AFirstConnectLeavesTheConnectOptionOut) {
  auto C = NewClient("R", false);
  C->SetConnectOption(7);
  for (int32_t Expected : {3, 7}) {
    C->Connect("client:1", "R", "");
    auto S = Server.FindServerSession(C->ServerSessionID());
    ASSERT_NE(S, nullptr);
    // A server that does not know the client yet is not sent the option:
    // the session takes the default, never 0.
    EXPECT_EQ(S->ConnectOption(), Expected);
    S.reset();
    C->Disconnect();
    ASSERT_TRUE(WaitUntil([&] { return Server.ServerSessionCount() == 0; }));
  }
}

}  // namespace
}  // namespace vxl::loopback
