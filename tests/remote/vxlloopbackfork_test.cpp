// Client and server in two processes: a client in a forked child logs in
// and is killed with -9; its session waits, dead, for a reconnect that
// shows its token, until the sweep removes it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "remote/vxlloopbacktest.h"

namespace vxl::loopback {
namespace loopbackfork_test {
namespace {

// What the child reports of its session.
struct TChildSession {
  int32_t ServerSessionID = 0;
  int32_t ClientThreadID = 0;
  bool HasToken = false;
  TVXLSessionToken Token{};
};

bool ReadAll(int Fd, void* Data, size_t Count) {
  auto* P = static_cast<uint8_t*>(Data);
  while (Count > 0) {
    const ssize_t N = ::read(Fd, P, Count);
    if (N <= 0) return false;
    P += N;
    Count -= static_cast<size_t>(N);
  }
  return true;
}

int32_t Reconnect(const TVXLEngineManagerSettings& Settings, uint16_t Port, const TChildSession& Child,
                  const TVXLSessionToken* Token, uint32_t Counter = 1) {
  TRawPeer Peer(Settings, Port);
  Peer.Comms.Handshake = true;
  Peer.Request(rcReconnectSession, [&](TVXLMemoryStream& S) {
    TVXLReconnectRequest R;
    R.ClientIdent = "child:1";
    R.SessionName = "Child";
    R.ClientThreadID = Child.ClientThreadID;
    R.ServerSessionID = Child.ServerSessionID;
    if (Token) R.Sign(*Token, Counter);
    R.Write(S);
  });
  return Peer.Code();
}

TEST_F(Loopback, AKilledClientsSessionWaitsForItsToken) {
  int Pipe[2];
  ASSERT_EQ(::pipe(Pipe), 0);
  const pid_t Child = ::fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    ::close(Pipe[0]);
    TChildSession Report;
    try {
      TVXLEngineManager ChildEngine;
      ChildEngine.Settings().SetEncryptionPassword("loopback secret");
      TVXLRemoteSessionManager C(ChildEngine);
      C.RemotePort = Port;
      C.SetRemotePing(false);
      C.Connect("child:1", "Child", "");
      C.Login("Administrator", DefaultAdministratorPassword);
      Report.ServerSessionID = C.ServerSessionID();
      Report.ClientThreadID = C.ClientThreadID();
      Report.HasToken = C.GetSessionToken(Report.Token);
    } catch (...) {
      ::_exit(2);
    }
    // Reported while the session is still held; then wait to be killed.
    (void)!::write(Pipe[1], &Report, sizeof Report);
    for (;;) ::pause();
  }
  ::close(Pipe[1]);
  TChildSession Report;
  const bool Got = ReadAll(Pipe[0], &Report, sizeof Report);
  ::close(Pipe[0]);
  ::kill(Child, SIGKILL);
  int Status = 0;
  ::waitpid(Child, &Status, 0);
  ASSERT_TRUE(Got);
  ASSERT_TRUE(Report.HasToken);

  // The connection's end leaves the logged-in session as a dead session.
  ASSERT_TRUE(WaitUntil([&] { return Server.DeadSessionCount() == 1; }));
  const TVXLSessionToken Wrong = NewSessionToken();
  EXPECT_EQ(Reconnect(Engine.Settings(), Port, Report, nullptr), 1107);
  EXPECT_EQ(Reconnect(Engine.Settings(), Port, Report, &Wrong), 1107);
  EXPECT_EQ(Reconnect(Engine.Settings(), Port, Report, &Report.Token), 0);
  // A token works for one reconnect, whatever the counter.
  ASSERT_TRUE(WaitUntil([&] { return Server.DeadSessionCount() == 1; }));
  EXPECT_EQ(Reconnect(Engine.Settings(), Port, Report, &Report.Token), 1107);
  EXPECT_EQ(Reconnect(Engine.Settings(), Port, Report, &Report.Token, 2), 1107);

  // After expiry the session, and its slot, are gone.
  Server.ServerDeadSessionExpiration = 1;
  EXPECT_TRUE(WaitUntil([&] {
    Server.SweepDeadSessions();
    return Server.ServerSessionCount() == 0;
  }));
  EXPECT_EQ(Server.SessionCount(), 0);
}

}  // namespace
}  // namespace loopbackfork_test
}  // namespace vxl::loopback
