// What a session may take of the server's memory: files left behind once it
// has gone, frames that expand beyond their kind, prepared statements.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "local/management/vxllocaldbmgr.h"
#include "model/vxldatabase.h"
#include "model/vxlstmtmgr.h"
#include "remote/vxlloopbacktest.h"
#include "remote/vxlserverthread.h"
#include "sql/vxldatatype.h"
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
  // Every session that leaves a file behind adds to the count: a few
  // hundred sessions show a leak of each session and a leak of only some
  // of them alike.
  for (int32_t I = 0; I < 250; ++I) Cycle();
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

namespace vxl::loopback {
namespace sessionmemory_test {
namespace {

// Four kinds of request bring large objects: a store-file write, a stream
// to load into a cursor, a row of a cursor with BLOB columns, an execution
// with a large-object parameter or one of no declared size. A small
// compressed frame whose head claims the most (a count at the 32-bit
// limit, a handle that names nothing, a store with no write open) expands
// no further than the object bound: the server's memory for the frame stays
// within a few times that bound, the request is refused and the connection
// serves on; what fits the bound still goes through.
class LargeObjectFrames : public SessionEnds {
 protected:
  static constexpr int32_t ObjectLimit = 1 << 20;

  void SetUp() override {
    SessionEnds::SetUp();
    Restart([](TVXLServerEngineManager& S) { S.ServerMaxExpandedObjectSize = ObjectLimit; });
    RunInDB1({"CREATE TABLE B (ID INTEGER NOT NULL, Data CLOB, PRIMARY KEY (ID))"});
    test::sfs::create_directories(Folder.Path + "/store");
    auto Local = AdminSession("Setup");
    AddStore(*Local, "Files", Folder.Path + "/store");
    Local->Disconnect();
  }

  // Sends the compressed frame of Code that Write fills (built before the
  // count starts) and waits for its answer: the answer's code, and in
  // Peak the most the process held above what it held before the frame
  // went out.
  int32_t Measured(TRawPeer& Peer, int32_t Code, const std::function<void(TVXLMemoryStream&)>& Write,
                   int64_t& Peak) {
    Peer.Comms.Compression = 9;
    Peer.Comms.BeginMessage(Code);
    Write(Peer.Comms.CurrentStream());
    Peer.Comms.PrepareSend();
    Peak = wiretest::PeakGrowthDuring([&] {
      Peer.Comms.Send();
      Peer.Reply();
    });
    return Peer.Code();
  }
};

TEST_F(LargeObjectFrames, ExpandOnlyAsFarAsTheObjectBound) {
  TRawPeer Peer(Engine.Settings(), Port);
  const int32_t Database = OpenDB1(Peer);
  // Replies may carry the parameters back: frames of a logged-in peer.
  Peer.Comms.LoggedIn = true;
  TVXLWireReader Opened =
      Peer.Request(rcOpenStore, [](TVXLMemoryStream& S) { TVXLOpenRequest{"Files", 1}.Write(S); });
  ASSERT_EQ(Peer.Code(), 0);
  const int32_t Store = Opened.Int32();
  TVXLWireReader Table = Peer.Request(rcOpenTable, [&](TVXLMemoryStream& S) {
    TVXLOpenTableRequest Request;
    Request.Handle = Database;
    Request.TableName = "B";
    Request.Write(S);
  });
  ASSERT_EQ(Peer.Code(), 0);
  const int32_t ClobCursor = Table.Int32();
  const int32_t Cursor = OpenCursors(Peer, Database, 1).front();
  TVXLParamValues Insert;
  const int32_t Statement = Prepare(Peer, Database, "INSERT INTO B (ID, Data) VALUES (?, ?)", Insert);
  ASSERT_EQ(Insert.GetCount(), 2);
  ASSERT_EQ(Insert.GetParam(1)->GetDataType(), DataTypeLargeObject);
  TVXLParamValues Untyped;
  const int32_t Selection = Prepare(Peer, Database, "SELECT * FROM T WHERE Name = CAST(? AS VARCHAR)", Untyped);
  ASSERT_EQ(Untyped.GetCount(), 1);
  ASSERT_EQ(Untyped.GetParam(0)->GetDeclaredSize(), 0);

  // Eight times the bound of zero bytes: some 8 KB once compressed.
  const std::vector<uint8_t> Zeros(8 * static_cast<size_t>(ObjectLimit), 0);
  auto Claim = [&](TVXLMemoryStream& S, int32_t Handle, int32_t Count) {
    S.WriteInt32(Handle);
    S.WriteInt32(Count);
    S.WriteRaw(Zeros.data(), static_cast<int32_t>(Zeros.size()));
  };
  auto Execute = [&](TVXLMemoryStream& S, int32_t Handle, TVXLParamValues& Params) {
    TVXLExecuteStatementRequest R;
    R.Handle = Handle;
    R.Write(S, Params);
  };
  const std::string Huge(Zeros.size(), 'x');
  const std::string Fits(ObjectLimit / 2, 'y');
  auto BeginWriting = [&] {
    Peer.Comms.Compression = 0;
    Peer.Request(rcBeginWritingFileToStore, [&](TVXLMemoryStream& S) { TVXLHandleTextRequest{Store, "f.bin"}.Write(S); });
    return Peer.Code();
  };
  const struct {
    const char* Name;
    int32_t Code;
    std::function<void()> Before;
    std::function<void(TVXLMemoryStream&)> Write;
    int32_t Expected;
  } Cases[] = {
      {"store write, an unknown handle", rcWriteFileToStore, {},
       [&](TVXLMemoryStream& S) { Claim(S, Store + 1000, INT32_MAX); }, 1201},
      {"store write, no write open", rcWriteFileToStore, {},
       [&](TVXLMemoryStream& S) { Claim(S, Store, INT32_MAX); }, 1201},
      {"store write, open, a count at the limit", rcWriteFileToStore, [&] { ASSERT_EQ(BeginWriting(), 0); },
       [&](TVXLMemoryStream& S) { Claim(S, Store, INT32_MAX); }, 1201},
      {"store write, open, within the bound", rcWriteFileToStore, {},
       [&](TVXLMemoryStream& S) {
         S.WriteInt32(Store);
         WriteByteBlock(S, reinterpret_cast<const uint8_t*>(Fits.data()), static_cast<int32_t>(Fits.size()));
       },
       0},
      {"stream to load, a count at the limit", rcLoadFromStream, {},
       [&](TVXLMemoryStream& S) { Claim(S, Cursor, INT32_MAX); }, 1201},
      {"stream to load, an unknown cursor", rcLoadFromStream, {},
       [&](TVXLMemoryStream& S) { Claim(S, Cursor + 1000, INT32_MAX); }, 1201},
      {"row of a cursor with a CLOB column", rcInsertRow, {},
       [&](TVXLMemoryStream& S) { Claim(S, ClobCursor, INT32_MAX); }, 1201},
      {"row of an unknown cursor", rcInsertRow, {},
       [&](TVXLMemoryStream& S) { Claim(S, ClobCursor + 1000, INT32_MAX); }, 1201},
      {"execute, a large-object parameter beyond the bound", rcExecuteStatement,
       [&] {
         Insert.GetParam(0)->SetAsInteger(1);
         Insert.GetParam(1)->SetAsString(Huge);
       },
       [&](TVXLMemoryStream& S) { Execute(S, Statement, Insert); }, 1201},
      {"execute, a parameter of no declared size beyond the bound", rcExecuteStatement,
       [&] {
         // The client decides its type.
         Untyped.GetParam(0)->SetDataType(DataTypeCharacter);
         Untyped.GetParam(0)->SetAsString(Huge);
       },
       [&](TVXLMemoryStream& S) { Execute(S, Selection, Untyped); }, 1201},
      {"execute, an unknown statement", rcExecuteStatement, {},
       [&](TVXLMemoryStream& S) { Execute(S, Statement + 1000, Insert); }, 1201},
      // Had the refused insert run, this one would meet its key.
      {"execute, a large-object parameter within the bound", rcExecuteStatement,
       [&] { Insert.GetParam(1)->SetAsString(Fits); },
       [&](TVXLMemoryStream& S) { Execute(S, Statement, Insert); }, 0},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    if (Case.Before) Case.Before();
    int64_t Peak = 0;
    const int32_t Answer = Measured(Peer, Case.Code, Case.Write, Peak);
    EXPECT_EQ(Answer, Case.Expected);
    EXPECT_LT(Peak, 6 * int64_t{ObjectLimit});
    Peer.Comms.Compression = 0;
    TVXLWireReader R = Peer.Request(rcGetServerName);
    EXPECT_EQ(Peer.Code(), 0);
    EXPECT_EQ(R.String(), "VXLSrvr");
  }
  Peer.Request(rcEndWritingFileToStore, [&](TVXLMemoryStream& S) { S.WriteInt32(Store); });
  EXPECT_EQ(Peer.Code(), 0);
  EXPECT_EQ(test::sfs::file_size(Folder.Path + "/store/f.bin"), Fits.size());
}

// A remote session learns the server's bound as it connects: a row or a
// parameter whose large object would expand beyond it travels uncompressed
// and is taken, one within it still travels compressed; each reads back
// whole.
TEST_F(LargeObjectFrames, ARemoteSessionSendsUncompressedWhatTheServerWouldNotExpand) {
  auto Client = AdminClient();
  TVXLDatabaseManager* D = Client->OpenDatabase("DB1", ltShared);
  ASSERT_NE(D, nullptr);
  std::unique_ptr<TVXLCursor> Table(D->OpenTable("", "B", false, false));
  std::unique_ptr<TVXLStatementManager> Insert(D->PrepareStatement("INSERT INTO B (ID, Data) VALUES (?, ?)"));
  std::unique_ptr<TVXLStatementManager> Read(D->PrepareStatement("SELECT Data FROM B WHERE ID = ?"));
  // The request that carried the object: its size as sent, and whether
  // its body was compressed.
  std::vector<std::pair<int32_t, bool>> Sent;
  Client->RemoteTrace = true;
  Client->TraceCallback = [&](const TVXLRemoteSessionTrace& T) {
    if (T.ReplyCode < 0 && (T.RequestCode == rcInsertRow || T.RequestCode == rcExecuteStatement))
      Sent.emplace_back(T.MessageSize, CompressionUsedLevel(T.Compression) != 0);
  };
  const struct {
    const char* Name;
    int32_t Size;
    bool InARow;
    bool Compressed;
  } Cases[] = {
      {"a row within the bound", ObjectLimit / 2, true, true},
      {"a row of twice the bound", 2 * ObjectLimit, true, false},
      {"a parameter within the bound", ObjectLimit / 2, false, true},
      {"a parameter of twice the bound", 2 * ObjectLimit, false, false},
  };
  int32_t ID = 0;
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ++ID;
    // Text that compresses well, different for each row.
    std::string Data;
    while (Data.size() < static_cast<size_t>(Case.Size)) Data += "row " + std::to_string(ID) + " of many words; ";
    Data.resize(static_cast<size_t>(Case.Size));
    Sent.clear();
    if (Case.InARow) {
      auto Row = Table->CreateRow();
      Table->InitializeRow(*Row);
      Row->RowValues().GetValue(Table->Columns().FindByName("ID", true)->Index())->SetAsInteger(ID);
      Row->RowValues().GetValue(Table->Columns().FindByName("Data", true)->Index())->SetAsString(Data);
      Table->InsertRow(*Row);
    } else {
      Insert->Params().GetValue(0)->SetAsInteger(ID);
      Insert->Params().GetValue(1)->SetAsString(Data);
      std::unique_ptr<TVXLCursor> Done(Insert->Execute());
    }
    ASSERT_EQ(Sent.size(), 1u);
    EXPECT_EQ(Sent[0].second, Case.Compressed);
    if (Case.Compressed)
      EXPECT_LT(Sent[0].first, Case.Size / 10);
    else
      EXPECT_GT(Sent[0].first, Case.Size);
    Read->Params().GetValue(0)->SetAsInteger(ID);
    std::unique_ptr<TVXLCursor> Back(Read->Execute());
    Back->First();
    ASSERT_FALSE(Back->GetEof());
    auto Row = Back->CreateRow();
    Back->GetCurrentRow(*Row, false);
    EXPECT_TRUE(Row->RowValues().GetValue(Back->CursorColumns().GetColumn(0)->GetSourceColumn()->Index())->GetAsString() ==
                Data);
    Read->CloseResult(Back.release());
  }
  // The database frees what it holds as it closes.
  Table.reset();
  Insert.reset();
  Read.reset();
  Client->CloseDatabase(D);
}

}  // namespace
}  // namespace sessionmemory_test
}  // namespace vxl::loopback
