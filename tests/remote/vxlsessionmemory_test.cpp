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
    RunInDB1({"CREATE TABLE T (Name VARCHAR(20))", "INSERT INTO T VALUES ('a')", "INSERT INTO T VALUES ('b')",
              "INSERT INTO T VALUES ('c')"});
  }
  int32_t OpenDB1(TRawPeer& Peer) {
    RawLogin(Peer);
    TVXLWireReader R = Peer.Request(rcOpenDatabase, [](TVXLMemoryStream& S) { TVXLOpenRequest{"DB1", 1}.Write(S); });
    EXPECT_EQ(Peer.Code(), 0);
    return R.Int32();
  }
  int32_t Prepare(TRawPeer& Peer, int32_t Database, const std::string& Text, TVXLParamValues& Params,
                  int32_t Code = rcPrepareStatement) {
    TVXLWireReader R =
        Peer.Request(Code, [&](TVXLMemoryStream& S) { TVXLHandleTextRequest{Database, Text}.Write(S); });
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
    OpenCursors(Peer, Database, Cursors);
    Peer.Comms.BeginMessage(rcLogoutFromSession);
    Peer.Comms.PrepareSend();
    Peer.Comms.Send();
  }
  // The handles of Cursors cursors opened on Database: tables and query
  // results, half each.
  std::vector<int32_t> OpenCursors(TRawPeer& Peer, int32_t Database, int32_t Cursors) {
    std::vector<int32_t> Handles;
    TVXLParamValues None;
    const int32_t Statement = Prepare(Peer, Database, "SELECT * FROM T", None);
    for (int32_t I = 0; I < Cursors; ++I) {
      if (I % 2 == 0) {
        TVXLWireReader R = Peer.Request(rcOpenTable, [&](TVXLMemoryStream& S) {
          TVXLOpenTableRequest Request;
          Request.Handle = Database;
          Request.TableName = "T";
          Request.Write(S);
        });
        EXPECT_EQ(Peer.Code(), 0);
        Handles.push_back(R.Int32());
      } else {
        TVXLWireReader R = Peer.Request(rcExecuteStatement, [&](TVXLMemoryStream& S) {
          TVXLExecuteStatementRequest Request;
          Request.Handle = Statement;
          Request.Write(S, None);
        });
        EXPECT_EQ(Peer.Code(), 0);
        TVXLExecuteStatementReply Reply;
        Reply.Read(R, None, VXLProtocolVersion);
        EXPECT_NE(Reply.Result.CursorHandle, 0);
        Handles.push_back(Reply.Result.CursorHandle);
      }
    }
    return Handles;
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

// A database that closes takes the cursors handed out on its tables with
// it, the results of its queries too (they are in none of its lists), and
// the statements prepared on it (each holds the database open): the
// session's memory and the server's handles are back where they were, and
// the cursors' handles name nothing. A database opened twice keeps them
// until its last close.
TEST_F(SessionEnds, CursorsStillOpenAreFreedWithTheirDatabase) {
  TRawPeer Peer(Engine.Settings(), Port);
  RawLogin(Peer);
  auto Open = [&] {
    TVXLWireReader R = Peer.Request(rcOpenDatabase, [](TVXLMemoryStream& S) { TVXLOpenRequest{"DB1", 1}.Write(S); });
    EXPECT_EQ(Peer.Code(), 0);
    return R.Int32();
  };
  auto Close = [&](int32_t Database) {
    Peer.Request(rcCloseDatabase, [&](TVXLMemoryStream& S) { S.WriteInt32(Database); });
    return Peer.Code();
  };
  auto FirstRow = [&](int32_t Cursor) {
    Peer.Request(rcFirstRow, [&](TVXLMemoryStream& S) {
      S.WriteInt32(Cursor);
      S.WriteInt32(1);
    });
    return Peer.Code();
  };
  auto Cycle = [&](int32_t Cursors) {
    const int32_t Database = Open();
    const std::vector<int32_t> Handles = OpenCursors(Peer, Database, Cursors);
    EXPECT_EQ(Close(Database), 0);
    return Handles;
  };
  Cycle(2);
  const int64_t Before = wiretest::CurrentBytes();
  const int32_t HandlesBefore = Server.Handles().Count();
  // Some 28 KB a cursor: 400 left behind would be megabytes.
  for (int32_t I = 0; I < 200; ++I) Cycle(2);
  const std::vector<int32_t> Last = Cycle(100);
  EXPECT_LT(wiretest::CurrentBytes() - Before, 1 << 20);
  EXPECT_EQ(Server.Handles().Count(), HandlesBefore);
  for (int32_t Cursor : {Last.front(), Last.back()}) EXPECT_EQ(FirstRow(Cursor), VXLErrorInvalidRequest);

  // Opened twice: the first close leaves the cursors readable.
  const int32_t First = Open();
  const int32_t Second = Open();
  ASSERT_NE(First, Second);
  const std::vector<int32_t> Kept = OpenCursors(Peer, First, 2);
  EXPECT_EQ(Close(Second), 0);
  for (int32_t Cursor : Kept) EXPECT_EQ(FirstRow(Cursor), 0);
  EXPECT_EQ(Close(First), 0);
  for (int32_t Cursor : Kept) EXPECT_EQ(FirstRow(Cursor), VXLErrorInvalidRequest);
}

// Prepares and executions carry a text and parameters, a transaction's
// start table names, a cursor request rows, keys, a stream or a filter's
// text: a compressed body that expands beyond what those can need is
// refused (1201) as it expands, and the connection serves on.
TEST_F(SessionEnds, BulkRequestsExpandOnlyToWhatTheyCanNeed) {
  TRawPeer Peer(Engine.Settings(), Port);
  const int32_t Database = OpenDB1(Peer);
  TVXLParamValues Params;
  const int32_t Statement = Prepare(Peer, Database, "SELECT * FROM T WHERE Name = ?", Params);
  ASSERT_EQ(Params.GetCount(), 1);
  Params.GetParam(0)->SetAsString("b");
  TVXLParamValues ScriptParams;
  const int32_t Script = Prepare(Peer, Database, "SCRIPT\nBEGIN\nEND\n", ScriptParams, rcPrepareScript);
  auto ExecuteScript = [&](TVXLMemoryStream& S) {
    TVXLExecuteRoutineRequest R;
    R.Handle = Script;
    R.Write(S, ScriptParams, true);
  };
  auto DebugScript = [&](TVXLMemoryStream& S) {
    TVXLDebugScriptRequest R;
    R.Handle = Script;
    R.Write(S, ScriptParams, VXLProtocolVersion);
  };
  const int32_t Cursor = OpenCursors(Peer, Database, 1).front();
  auto FirstRow = [&](TVXLMemoryStream& S) {
    S.WriteInt32(Cursor);
    S.WriteInt32(1);
  };
  auto StartTransaction = [&](TVXLMemoryStream& S) { TVXLStartTransactionRequest{Database, {"T"}}.Write(S); };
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
      {"script", rcExecuteScript, ExecuteScript, 0},
      {"script, bytes past its parameters", rcExecuteScript,
       [&](TVXLMemoryStream& S) {
         ExecuteScript(S);
         WithJunk(S, true);
       },
       1201},
      {"script debugging, bytes past its parameters", rcDebugScript,
       [&](TVXLMemoryStream& S) {
         DebugScript(S);
         WithJunk(S, true);
       },
       1201},
      {"cursor request", rcFirstRow, FirstRow, 0},
      {"cursor request, bytes past its fetch count", rcFirstRow,
       [&](TVXLMemoryStream& S) {
         FirstRow(S);
         WithJunk(S, true);
       },
       1201},
      {"a stream to load, bytes past it", rcLoadFromStream,
       [&](TVXLMemoryStream& S) {
         S.WriteInt32(Cursor);
         S.WriteInt32(0);
         WithJunk(S, true);
       },
       1201},
      {"a filter, bytes past its text", rcCreateFilter,
       [&](TVXLMemoryStream& S) {
         S.WriteInt32(Cursor);
         S.WriteString("Name = 'b'");
         WithJunk(S, true);
       },
       1201},
      {"transaction, bytes past its table names", rcStartTransaction,
       [&](TVXLMemoryStream& S) {
         StartTransaction(S);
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
  Peer.Request(rcStartTransaction, StartTransaction);
  EXPECT_EQ(Peer.Code(), 0);
  Peer.Request(rcRollbackTransaction, [&](TVXLMemoryStream& S) { S.WriteInt32(Database); });
  EXPECT_EQ(Peer.Code(), 0);
}

}  // namespace
}  // namespace sessionmemory_test
}  // namespace vxl::loopback
