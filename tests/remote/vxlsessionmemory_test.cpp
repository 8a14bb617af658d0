// What a session may take of the server's memory: files left behind once it
// has gone, frames that expand beyond their kind, prepared statements.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "local/management/vxllocaldbmgr.h"
#include "model/vxldatabase.h"
#include "remote/vxlloopbacktest.h"
#include "remote/vxlserverthread.h"
#include "sql/vxlparam.h"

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

namespace vxl::loopback {
namespace sessionmemory_test {
namespace {

class SessionEnds : public Loopback {
 protected:
  void SetUp() override {
    Loopback::SetUp();
    AddDatabaseDB1();
    auto Local = AdminSession("Setup");
    auto* L = dynamic_cast<TVXLLocalDatabaseManager*>(Local->OpenDatabase("DB1", ltShared));
    ASSERT_NE(L, nullptr);
    L->ExecuteStatement("CREATE TABLE T (Name VARCHAR(20))");
    for (const char* Name : {"a", "b", "c"}) L->ExecuteStatement(std::string("INSERT INTO T VALUES ('") + Name + "')");
    TVXLDatabaseManager* D = L;
    Local->CloseDatabase(D);
  }
  int32_t OpenDB1(TRawPeer& Peer) {
    RawLogin(Peer);
    TVXLWireReader R = Peer.Request(rcOpenDatabase, [](TVXLMemoryStream& S) { TVXLOpenRequest{"DB1", 1}.Write(S); });
    EXPECT_EQ(Peer.Code(), 0);
    return R.Int32();
  }
  int32_t Prepare(TRawPeer& Peer, int32_t Database, const std::string& Text, TVXLParamValues& Params) {
    TVXLWireReader R =
        Peer.Request(rcPrepareStatement, [&](TVXLMemoryStream& S) { TVXLHandleTextRequest{Database, Text}.Write(S); });
    EXPECT_EQ(Peer.Code(), 0);
    TVXLPrepareReply Reply;
    Reply.Read(R, Params);
    return Reply.Handle;
  }
  // Opens Cursors cursors (tables and query results, half each) and ends
  // the session with all of them open.
  void SessionWithCursors(int32_t Cursors) {
    TRawPeer Peer(Engine.Settings(), Port);
    const int32_t Database = OpenDB1(Peer);
    TVXLParamValues None;
    const int32_t Statement = Prepare(Peer, Database, "SELECT * FROM T", None);
    for (int32_t I = 0; I < Cursors; ++I) {
      if (I % 2 == 0) {
        Peer.Request(rcOpenTable, [&](TVXLMemoryStream& S) {
          TVXLOpenTableRequest R;
          R.Handle = Database;
          R.TableName = "T";
          R.Write(S);
        });
      } else {
        Peer.Request(rcExecuteStatement, [&](TVXLMemoryStream& S) {
          TVXLExecuteStatementRequest R;
          R.Handle = Statement;
          R.Write(S, None);
        });
      }
      ASSERT_EQ(Peer.Code(), 0);
    }
    Peer.Comms.BeginMessage(rcLogoutFromSession);
    Peer.Comms.PrepareSend();
    Peer.Comms.Send();
  }
};

TEST_F(SessionEnds, CursorsStillOpenAreFreedWithTheirSession) {
  auto Ended = [&] { return WaitUntil([&] { return Server.ServerSessionCount() == 0 && Server.ConnectionCount() == 0; }); };
  SessionWithCursors(2);
  ASSERT_TRUE(Ended());
  const int64_t Before = wiretest::CurrentBytes();
  // A cursor holds some 28 KB (its navigator, index pages and buffers):
  // 400 of them left behind would be megabytes.
  for (int32_t I = 0; I < 200; ++I) SessionWithCursors(2);
  ASSERT_TRUE(Ended());
  EXPECT_LT(wiretest::CurrentBytes() - Before, 1 << 20);
  SessionWithCursors(500);
  ASSERT_TRUE(Ended());
  EXPECT_LT(wiretest::CurrentBytes() - Before, 1 << 20);
}

// Prepare and Execute carry a text and parameters: a compressed body that
// expands beyond what those can need is refused (1201) as it expands, and
// the connection serves on.
TEST_F(SessionEnds, PrepareAndExecuteExpandOnlyToWhatTheyCanNeed) {
  TRawPeer Peer(Engine.Settings(), Port);
  const int32_t Database = OpenDB1(Peer);
  TVXLParamValues Params;
  const int32_t Statement = Prepare(Peer, Database, "SELECT * FROM T WHERE Name = ?", Params);
  ASSERT_EQ(Params.GetCount(), 1);
  Params.GetParam(0)->SetAsString("b");
  const std::vector<uint8_t> Junk(1 << 20, 0);
  auto WithJunk = [&](TVXLMemoryStream& S, bool Junked) {
    if (Junked) S.WriteRaw(Junk.data(), static_cast<int32_t>(Junk.size()));
  };
  const struct {
    const char* Name;
    int32_t Code;
    std::function<void(TVXLMemoryStream&)> Write;
    int32_t Expected;
  } Cases[] = {
      {"prepare", rcPrepareStatement,
       [&](TVXLMemoryStream& S) { TVXLHandleTextRequest{Database, "SELECT * FROM T"}.Write(S); }, 0},
      {"prepare, bytes past its text", rcPrepareStatement,
       [&](TVXLMemoryStream& S) {
         TVXLHandleTextRequest{Database, "SELECT * FROM T"}.Write(S);
         WithJunk(S, true);
       },
       1201},
      {"prepare, a text beyond the longest", rcPrepareStatement,
       [&](TVXLMemoryStream& S) { TVXLHandleTextRequest{Database, std::string(VXLMaxRequestTextSize + 1, ' ')}.Write(S); },
       1201},
      {"execute", rcExecuteStatement,
       [&](TVXLMemoryStream& S) {
         TVXLExecuteStatementRequest R;
         R.Handle = Statement;
         R.Write(S, Params);
       },
       0},
      {"execute, bytes past its parameters", rcExecuteStatement,
       [&](TVXLMemoryStream& S) {
         TVXLExecuteStatementRequest R;
         R.Handle = Statement;
         R.Write(S, Params);
         WithJunk(S, true);
       },
       1201},
      {"execute of an unknown handle", rcExecuteStatement,
       [&](TVXLMemoryStream& S) {
         TVXLExecuteStatementRequest R;
         R.Handle = Statement + 1000;
         R.Write(S, Params);
         WithJunk(S, true);
       },
       1201},
  };
  Peer.Comms.Compression = 9;
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Peer.Request(Case.Code, Case.Write);
    EXPECT_EQ(Peer.Code(), Case.Expected);
    TVXLWireReader R = Peer.Request(rcGetServerName);
    EXPECT_EQ(Peer.Code(), 0);
    EXPECT_EQ(R.String(), "VXLSrvr");
  }
}

}  // namespace
}  // namespace sessionmemory_test
}  // namespace vxl::loopback
