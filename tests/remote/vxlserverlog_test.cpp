// What a server session writes to the log: the identity of its session, and
// where its client is (the client's thread id, the peer's address, and
// whether the connection is enciphered) in place of the server's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote/vxlloopbacktest.h"

namespace vxl::loopback {
namespace serverlog_test {
namespace {

TEST_F(Loopback, ServerSessionLogEventsSayWhereTheClientIs) {
  struct Case {
    const char* Name;
    bool Encrypted;
  };
  const std::vector<Case> Cases = {{"Plain", false}, {"Ciphered", true}};
  std::vector<int32_t> ThreadIDs;
  for (const Case& K : Cases) {
    auto C = NewClient(K.Name, false);
    C->SetRemoteEncryption(K.Encrypted);
    C->Connect("client:7", K.Name, "");
    C->Login("Administrator", DefaultAdministratorPassword);
    // A failing request logs an error event of its own.
    EXPECT_NE(SessionErrorOf([&] { C->OpenDatabase("NoSuchDatabase", ltShared); }).ErrorCode(), 0);
    ThreadIDs.push_back(C->ClientThreadID());
    C->Logout();
  }
  ASSERT_TRUE(WaitUntil([&] { return Server.ServerSessionCount() == 0; }));

  auto Reader = AdminSession("Reader");
  const std::vector<TVXLLogEvent> Log = LogEvents(*Reader);
  for (size_t I = 0; I < Cases.size(); ++I) {
    const Case& K = Cases[I];
    SCOPED_TRACE(K.Name);
    int32_t Connects = 0, Disconnects = 0, Errors = 0;
    for (const TVXLLogEvent& E : Log) {
      if (E.SessionName != K.Name) continue;
      EXPECT_EQ(E.Process, "client:7");
      EXPECT_EQ(E.ThreadID, ThreadIDs[I]) << E.Function;
      EXPECT_EQ(E.IPAddress, "127.0.0.1") << E.Function;
      EXPECT_EQ(E.Encrypted, K.Encrypted) << E.Function;
      if (E.Function == rcConnectSession) ++Connects;
      if (E.Function == rcDisconnectSession) ++Disconnects;
      if (E.Category == lcError && E.Function == rcOpenDatabase) ++Errors;
    }
    EXPECT_EQ(Connects, 1);
    EXPECT_EQ(Disconnects, 1);
    EXPECT_EQ(Errors, 1);
  }
  // A local session's events keep the local identity.
  Reader->LogEvent(lcInformation, rcConnectSession, 0, "local");
  const TVXLLogEvent& Local = Reader->LastLogEvent();
  EXPECT_EQ(Local.IPAddress, "");
  EXPECT_FALSE(Local.Encrypted);
}

}  // namespace
}  // namespace serverlog_test
}  // namespace vxl::loopback
