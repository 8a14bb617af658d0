// What a session may take of the server's memory: files left behind once it
// has gone, frames that expand beyond their kind, prepared statements.
#include <gtest/gtest.h>

#include "model/vxldatabase.h"
#include "remote/vxlloopbacktest.h"

namespace vxl::loopback {
namespace sessionmemory_test {
namespace {

// The server's in-memory files of the Configuration database.
TVXLFileManager& ConfigurationFiles(TVXLServerEngineManager& Server) {
  TVXLDatabaseContainer Configuration(nullptr);
  Configuration.SetName("Configuration");
  return Server.GetDatabaseFileManager(Configuration, false);
}

TEST_F(Loopback, SessionsLeaveNoConfigurationFilesBehind) {
  auto Cycle = [&] {
    auto C = AdminClient("Cycle");
    C->Logout();
    C->Disconnect();
    ASSERT_TRUE(WaitUntil([&] { return Server.ServerSessionCount() == 0; }));
  };
  Cycle();
  TVXLFileManager& Files = ConfigurationFiles(Server);
  const int32_t Start = Files.GetFileCount();
  for (int32_t I = 0; I < 1000; ++I) Cycle();
  EXPECT_EQ(Files.GetFileCount(), Start);
}

}  // namespace
}  // namespace sessionmemory_test
}  // namespace vxl::loopback

namespace vxl::loopback {
namespace sessionmemory_test {
namespace {

// A raw peer logged in as Administrator.
void RawLogin(TRawPeer& Peer) {
  Peer.Connect();
  Peer.Request(rcLoginToSession, [](TVXLMemoryStream& S) {
    TVXLLoginRequest{"Administrator", DefaultAdministratorPassword}.Write(S);
  });
  ASSERT_EQ(Peer.Code(), 0);
}

TEST_F(Loopback, ACompressedBombIsRefusedAndTheConnectionGoesOn) {
  TRawPeer Peer(Engine.Settings(), Port);
  RawLogin(Peer);
  // A megabyte of one character squeezes into a small frame; a request of
  // this kind carries nothing of that size.
  Peer.Comms.Compression = 9;
  Peer.Request(rcGetServerName, [](TVXLMemoryStream& S) { S.WriteString(std::string(1 << 20, 'x')); });
  EXPECT_EQ(Peer.Code(), 1201);
  Peer.Comms.Compression = 0;
  TVXLWireReader R = Peer.Request(rcGetServerName);
  EXPECT_EQ(Peer.Code(), 0);
  EXPECT_EQ(R.String(), "VXLSrvr");
}

TEST_F(Loopback, PreparedStatementsPerSessionAreBounded) {
  // 20,000 prepares in one session under the default limit: the first
  // thousand get handles, every one after is refused and costs nothing.
  const int32_t Limit = Server.ServerMaxStatementsPerSession;
  ASSERT_EQ(Limit, 1000);
  TRawPeer Peer(Engine.Settings(), Port);
  RawLogin(Peer);
  TVXLWireReader Opened =
      Peer.Request(rcOpenDatabase, [](TVXLMemoryStream& S) { TVXLOpenRequest{"Configuration", 1}.Write(S); });
  ASSERT_EQ(Peer.Code(), 0);
  const int32_t Database = Opened.Int32();
  auto Prepare = [&] {
    TVXLWireReader R = Peer.Request(rcPrepareStatement, [&](TVXLMemoryStream& S) {
      TVXLHandleTextRequest{Database, "SELECT * FROM Users"}.Write(S);
    });
    return Peer.Code() == 0 ? R.Int32() : -Peer.Code();
  };
  std::vector<int32_t> Handles;
  int32_t Refused = 0;
  for (int32_t I = 0; I < 20000; ++I) {
    const int32_t Got = Prepare();
    if (Got > 0) {
      Handles.push_back(Got);
    } else {
      ASSERT_EQ(Got, -VXLErrorSessionLimit) << "prepare " << I;
      ++Refused;
    }
  }
  EXPECT_EQ(static_cast<int32_t>(Handles.size()), Limit);
  EXPECT_EQ(Refused, 20000 - Limit);
  // Freeing one makes room again; the session works on.
  Peer.Request(rcFreeStatement, [&](TVXLMemoryStream& S) { S.WriteInt32(Handles.front()); });
  EXPECT_EQ(Peer.Code(), 0);
  EXPECT_GT(Prepare(), 0);
  EXPECT_EQ(Prepare(), -VXLErrorSessionLimit);
  Peer.Request(rcGetServerName);
  EXPECT_EQ(Peer.Code(), 0);
}

}  // namespace
}  // namespace sessionmemory_test
}  // namespace vxl::loopback
