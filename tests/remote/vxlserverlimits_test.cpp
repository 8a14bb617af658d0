// What a server grants a peer before it has logged in, and what it grants a
// client that stops answering: connections, time, frame sizes; and the
// connect option a first connect leaves out.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "remote/vxlloopbacktest.h"

namespace vxl::loopback {
namespace serverlimits_test {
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

TEST_F(Loopback, ConnectionsBeyondTheCapAreRefusedAndClosed) {
  Restart([](TVXLServerEngineManager& S) { S.ServerMaxConnections = 1; });
  auto A = NewClient("A");
  {
    TRawPeer B(Engine.Settings(), Port);
    TVXLWireReader Reply = B.Connect();
    EXPECT_EQ(B.Code(), VXLErrorTooManyConnections);
    EXPECT_EQ(Reply.String(), "The server cannot accept more than 1 connections");
    EXPECT_TRUE(ConnectionClosed(B));
  }
  auto Refused = NewClient("B", false);
  EXPECT_EQ(SessionErrorOf([&] { Refused->Connect("client:1", "B", ""); }).ErrorCode(), VXLErrorTooManyConnections);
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
  // The session goes with the connection, and with it its slot; long
  // before the session's own time-out (the fixture's), which would close it
  // too.
  EXPECT_TRUE(WaitUntil([&] { return Server.ServerSessionCount() == 0 && Server.ConnectionCount() == 0; },
                        Server.ServerSessionTimeout / 2));
  EXPECT_TRUE(ConnectionClosed(Peer));
}

// A connection that sends a byte now and then, never a whole frame.
class TSlowSender {
 public:
  explicit TSlowSender(uint16_t Port) : Fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in To{};
    To.sin_family = AF_INET;
    To.sin_port = htons(Port);
    To.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Connected_ = Fd_ >= 0 && ::connect(Fd_, reinterpret_cast<sockaddr*>(&To), sizeof To) == 0;
  }
  ~TSlowSender() {
    if (Fd_ >= 0) ::close(Fd_);
  }
  TSlowSender(const TSlowSender&) = delete;
  TSlowSender& operator=(const TSlowSender&) = delete;
  // One more byte of a frame header; False once the server closed.
  bool SendByte() {
    if (!Connected_) return false;
    char Probe;
    const ssize_t Got = ::recv(Fd_, &Probe, 1, MSG_DONTWAIT);
    if (Got == 0 || (Got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) Connected_ = false;
    const char Byte = 'x';
    if (Connected_ && ::send(Fd_, &Byte, 1, MSG_NOSIGNAL) != 1) Connected_ = false;
    return Connected_;
  }

 private:
  int Fd_;
  bool Connected_ = false;
};

TEST_F(Loopback, SlowSendersLoseTheirSlotsAtTheLoginDeadline) {
  constexpr int32_t Slow = 255;
  constexpr uint32_t Start = 5000;
  // The deadline runs on a clock the test moves: each byte is a piece of a
  // frame that arrives well inside the piece time-out, so only the deadline
  // of the whole connection can end these senders, and it does so long
  // before a minute has passed in real time. (Static: the server may still
  // read it after the test's body.)
  static std::atomic<uint32_t> Now;
  Now = Start;
  Restart([](TVXLServerEngineManager& S) {
    S.ServerMaxConnections = Slow;
    S.ServerLoginTimeout = 60;
    S.LoginClock = [] { return Now.load(); };
  });
  std::vector<std::unique_ptr<TSlowSender>> Senders;
  for (int32_t I = 0; I < Slow; ++I) {
    Senders.push_back(std::make_unique<TSlowSender>(Port));
    ASSERT_TRUE(Senders.back()->SendByte());
  }
  const auto EverySenderSends = [&] {
    int32_t Sent = 0;
    for (auto& Sender : Senders) Sent += Sender->SendByte() ? 1 : 0;
    return Sent;
  };
  ASSERT_TRUE(WaitUntil([&] { return Server.ConnectionCount() == Slow; }));
  // Before the deadline they keep every slot, whatever they send: never a
  // whole header. (A wait inside a frame lasts at most the time left by this
  // clock, in real time: the steps leave seconds for the checks.)
  for (const uint32_t Spent : {10000u, 30000u}) {
    Now = Start + Spent;
    EXPECT_EQ(EverySenderSends(), Slow) << Spent;
    TRawPeer Refused(Engine.Settings(), Port);
    Refused.Connect();
    EXPECT_EQ(Refused.Code(), VXLErrorTooManyConnections) << Spent;
  }
  // At the deadline the next byte each sends finds its connection over.
  Now = Start + 60000;
  EverySenderSends();
  EXPECT_TRUE(WaitUntil([&] { return Server.ConnectionCount() == 0; }));
  auto C = AdminClient("Patient");
  EXPECT_EQ(C->GetServerName(), "VXLSrvr");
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
  EXPECT_TRUE(WaitUntil([&] { return Server.ServerSessionCount() == 0 && Server.ConnectionCount() == 0; }));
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
}  // namespace serverlimits_test
}  // namespace vxl::loopback
