// What a request works with while it waits for its client's callback
// answer: the client may send other requests meanwhile, and none of them
// may free, close or run again what the waiting request uses.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "local/management/vxllocaldbmgr.h"
#include "remote/vxlloopbacktest.h"
#include "sql/vxlparam.h"

namespace vxl::loopback {
namespace runningobjects_test {
namespace {

// The objects one raw peer holds: DB1 open, a statement and a procedure
// prepared, table T open as a cursor.
struct TObjects {
  int32_t Database = 0;
  int32_t Statement = 0;
  int32_t Procedure = 0;
  int32_t Cursor = 0;
};

bool IsCallback(int32_t Code) { return Code >= cbLogin && Code <= cbDebugEnd; }

class RunningObjects : public Loopback {
 protected:
  void SetUp() override {
    Loopback::SetUp();
    AddDatabaseDB1();
    std::vector<std::string> Setup = {"CREATE TABLE T (X INTEGER)"};
    // A row for each case that deletes one.
    for (int32_t I = 1; I <= 10; ++I) Setup.push_back("INSERT INTO T VALUES (" + std::to_string(I) + ")");
    Setup.push_back("CREATE TRIGGER Tell AFTER DELETE ON T BEGIN SET LOG MESSAGE TO 'gone'; END");
    Setup.push_back(
        "CREATE PROCEDURE Work () BEGIN SET PROGRESS TO 50; SET STATUS MESSAGE TO 'half'; SET LOG MESSAGE TO 'done'; "
        "END");
    RunInDB1(Setup);
  }

  static void Login(TRawPeer& Peer) {
    Peer.Connect();
    Peer.Request(rcLoginToSession,
                 [](TVXLMemoryStream& S) { TVXLLoginRequest{"Administrator", DefaultAdministratorPassword}.Write(S); });
    ASSERT_EQ(Peer.Code(), 0);
  }

  static TObjects Open(TRawPeer& Peer) {
    TObjects O;
    Login(Peer);
    O.Database = Peer.Request(rcOpenDatabase, [](TVXLMemoryStream& S) { TVXLOpenRequest{"DB1", 1}.Write(S); }).Int32();
    EXPECT_EQ(Peer.Code(), 0);
    auto Prepare = [&](int32_t Code, const char* Text) {
      TVXLWireReader R =
          Peer.Request(Code, [&](TVXLMemoryStream& S) { TVXLHandleTextRequest{O.Database, Text}.Write(S); });
      EXPECT_EQ(Peer.Code(), 0) << Text;
      return R.Int32();
    };
    O.Statement = Prepare(rcPrepareStatement, "SELECT * FROM T");
    O.Procedure = Prepare(rcPrepareProcedure, "Work");
    O.Cursor = Peer.Request(rcOpenTable, [&](TVXLMemoryStream& S) {
                     TVXLOpenTableRequest R;
                     R.Handle = O.Database;
                     R.TableName = "T";
                     R.Write(S);
                   }).Int32();
    EXPECT_EQ(Peer.Code(), 0);
    return O;
  }

  // Sends a request of Code and answers every callback it raises (to go
  // on) until its reply: that reply's code.
  static int32_t RunToEnd(TRawPeer& Peer, int32_t Code, const std::function<void(TVXLMemoryStream&)>& Write) {
    Peer.Request(Code, Write);
    return AnswerToEnd(Peer);
  }
  static int32_t AnswerToEnd(TRawPeer& Peer) {
    while (IsCallback(Peer.Code())) Answer(Peer, Peer.Code());
    return Peer.Code();
  }
  // The server asks a callback once: after the reply to a request sent in
  // the meantime, the callback Pending still waits for its answer.
  static int32_t AnswerPendingToEnd(TRawPeer& Peer, int32_t Pending) {
    Answer(Peer, Pending);
    return AnswerToEnd(Peer);
  }
  static void Answer(TRawPeer& Peer, int32_t Callback) {
    if (Callback == cbLogin) {
      Peer.Request(rcLoginCallbackResponse, [](TVXLMemoryStream& S) {
        TVXLLoginCallback{true, "Administrator", DefaultAdministratorPassword, true}.Write(S, true);
      });
    } else {
      Peer.Request(rcGeneralCallbackResponse, [](TVXLMemoryStream& S) { S.WriteBoolean(true); });
    }
  }

  static std::function<void(TVXLMemoryStream&)> ExecuteStatement(int32_t Handle, bool Progress, bool Status,
                                                                  bool Log) {
    return [=](TVXLMemoryStream& S) {
      TVXLParamValues None;
      TVXLExecuteStatementRequest R;
      R.Handle = Handle;
      R.HasProgressHandler = Progress;
      R.HasStatusHandler = Status;
      R.HasLogHandler = Log;
      R.Write(S, None);
    };
  }
  static std::function<void(TVXLMemoryStream&)> ExecuteProcedure(int32_t Handle, bool Progress, bool Status,
                                                                  bool Log) {
    return [=](TVXLMemoryStream& S) {
      TVXLParamValues None;
      TVXLExecuteRoutineRequest R;
      R.Handle = Handle;
      R.HasProgressHandler = Progress;
      R.HasStatusHandler = Status;
      R.HasLogHandler = Log;
      R.Write(S, None, true);
    };
  }
  static std::function<void(TVXLMemoryStream&)> Handle(int32_t Value) {
    return [=](TVXLMemoryStream& S) { S.WriteInt32(Value); };
  }
  // The first row of the cursor as a row request carries it: header and
  // row bytes as the window sent them, and an empty BLOB section.
  static std::vector<uint8_t> FirstRow(TRawPeer& Peer, int32_t Cursor) {
    TVXLWireReader R = Peer.Request(rcFirstRow, [&](TVXLMemoryStream& S) {
      S.WriteInt32(Cursor);
      S.WriteInt32(1);
    });
    EXPECT_EQ(Peer.Code(), 0);
    TVXLMemoryStream& In = R.Stream();
    // The cursor's state, Bof and Eof, then the window: its size, the row
    // number and the row.
    In.Seek(4 + 1 + 8 + 1 + 4 + 4 + 1 + 1, SeekFromCurrent);
    const int32_t Size = In.ReadInt32();
    EXPECT_GT(Size, 4);
    In.Seek(4, SeekFromCurrent);
    std::vector<uint8_t> Row(static_cast<size_t>(Size - 4));
    In.ReadRaw(Row.data(), Size - 4);
    return Row;
  }
  static std::function<void(TVXLMemoryStream&)> DeleteRow(int32_t Cursor, const std::vector<uint8_t>& Row) {
    return [=](TVXLMemoryStream& S) {
      S.WriteInt32(Cursor);
      S.WriteRaw(Row.data(), static_cast<int32_t>(Row.size()));
      S.WriteInt32(0);
      // No position (the client saw none), one row.
      S.WriteInt32(0);
      S.WriteBoolean(true);
      S.WriteBoolean(true);
      S.WriteInt32(1);
    };
  }
};

// Each running request waits at its first callback; the request sent then
// is refused with 1110 (the object is untouched: the running request ends
// well, and the same request succeeds once it has).
TEST_F(RunningObjects, NothingARequestUsesGoesWhileItWaitsForACallback) {
  enum TRunning { rnStatementProgress, rnStatementStatus, rnProcedureProgress, rnProcedureLog, rnCursorDeleteLog };
  enum TFreeing { fgFreeStatement, fgFreeProcedure, fgFreeCursor, fgCloseDatabase, fgExecuteStatement,
                  fgExecuteProcedure, fgCursorRequest };
  const struct {
    TRunning Running;
    TFreeing Freeing;
  } Cases[] = {
      {rnStatementProgress, fgFreeStatement},   {rnStatementProgress, fgCloseDatabase},
      {rnStatementProgress, fgExecuteStatement}, {rnStatementStatus, fgFreeStatement},
      {rnStatementStatus, fgCloseDatabase},     {rnProcedureProgress, fgFreeProcedure},
      {rnProcedureProgress, fgCloseDatabase},   {rnProcedureProgress, fgExecuteProcedure},
      {rnProcedureLog, fgFreeProcedure},        {rnProcedureLog, fgCloseDatabase},
      {rnCursorDeleteLog, fgFreeCursor},        {rnCursorDeleteLog, fgCloseDatabase},
      {rnCursorDeleteLog, fgCursorRequest},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(testing::Message() << "running " << Case.Running << ", freeing " << Case.Freeing);
    TRawPeer Peer(Engine.Settings(), Port);
    const TObjects O = Open(Peer);
    std::function<void(TVXLMemoryStream&)> Freeing;
    int32_t FreeingCode = 0;
    switch (Case.Freeing) {
      case fgFreeStatement: FreeingCode = rcFreeStatement; Freeing = Handle(O.Statement); break;
      case fgFreeProcedure: FreeingCode = rcFreeProcedure; Freeing = Handle(O.Procedure); break;
      case fgFreeCursor: FreeingCode = rcFreeCursor; Freeing = Handle(O.Cursor); break;
      case fgCloseDatabase: FreeingCode = rcCloseDatabase; Freeing = Handle(O.Database); break;
      case fgExecuteStatement:
        FreeingCode = rcExecuteStatement;
        Freeing = ExecuteStatement(O.Statement, false, false, false);
        break;
      case fgExecuteProcedure:
        FreeingCode = rcExecuteProcedure;
        Freeing = ExecuteProcedure(O.Procedure, false, false, false);
        break;
      case fgCursorRequest:
        FreeingCode = rcLastRow;
        Freeing = [&](TVXLMemoryStream& S) {
          S.WriteInt32(O.Cursor);
          S.WriteInt32(1);
        };
        break;
    }
    switch (Case.Running) {
      case rnStatementProgress: Peer.Request(rcExecuteStatement, ExecuteStatement(O.Statement, true, false, false)); break;
      case rnStatementStatus: Peer.Request(rcExecuteStatement, ExecuteStatement(O.Statement, false, true, false)); break;
      case rnProcedureProgress: Peer.Request(rcExecuteProcedure, ExecuteProcedure(O.Procedure, true, false, false)); break;
      case rnProcedureLog: Peer.Request(rcExecuteProcedure, ExecuteProcedure(O.Procedure, false, false, true)); break;
      case rnCursorDeleteLog: {
        // The trigger's log message reaches the client through the handler
        // the last execution installed.
        ASSERT_EQ(RunToEnd(Peer, rcExecuteStatement, ExecuteStatement(O.Statement, false, false, true)), 0);
        const std::vector<uint8_t> Row = FirstRow(Peer, O.Cursor);
        Peer.Request(rcDeleteRow, DeleteRow(O.Cursor, Row));
        break;
      }
    }
    ASSERT_TRUE(IsCallback(Peer.Code())) << Peer.Code();
    const int32_t Pending = Peer.Code();
    Peer.Request(FreeingCode, Freeing);
    EXPECT_EQ(Peer.Code(), VXLErrorObjectInUse);
    // The running request goes on and ends well.
    EXPECT_EQ(AnswerPendingToEnd(Peer, Pending), 0);
    // Once it has, the same request is served.
    EXPECT_EQ(RunToEnd(Peer, FreeingCode, Freeing), 0);
  }
}

// Objects the waiting request does not use may go meanwhile. A logout
// sent meanwhile ends the connection, not the session under the waiting
// request: once that has unwound, a logged-in session stays (dead, for its
// client to reconnect) and one still logging in goes.
TEST_F(RunningObjects, WhatTheWaitingRequestDoesNotUseStillGoes) {
  {
    TRawPeer Peer(Engine.Settings(), Port);
    const TObjects O = Open(Peer);
    Peer.Request(rcExecuteProcedure, ExecuteProcedure(O.Procedure, true, false, false));
    ASSERT_TRUE(IsCallback(Peer.Code()));
    const int32_t Pending = Peer.Code();
    EXPECT_EQ(RunToEnd(Peer, rcFreeStatement, Handle(O.Statement)), 0);
    EXPECT_EQ(RunToEnd(Peer, rcFreeCursor, Handle(O.Cursor)), 0);
    EXPECT_EQ(AnswerPendingToEnd(Peer, Pending), 0);
    EXPECT_EQ(RunToEnd(Peer, rcCloseDatabase, Handle(O.Database)), 0);
  }
  // Logouts inside an execution's progress callback and inside a login's
  // own callback.
  for (bool InLogin : {false, true}) {
    SCOPED_TRACE(InLogin);
    const int32_t Sessions = Server.ServerSessionCount();
    {
      TRawPeer Peer(Engine.Settings(), Port);
      if (InLogin) {
        Peer.Connect();
        Peer.Request(rcLoginToSession, [](TVXLMemoryStream& S) { TVXLLoginRequest{"", ""}.Write(S); });
      } else {
        const TObjects O = Open(Peer);
        Peer.Request(rcExecuteStatement, ExecuteStatement(O.Statement, true, false, false));
      }
      ASSERT_TRUE(IsCallback(Peer.Code()));
      Peer.Comms.BeginMessage(rcLogoutFromSession);
      Peer.Comms.PrepareSend();
      Peer.Comms.Send();
      // The server closes the connection: no reply and no further callback.
      EXPECT_ANY_THROW(Peer.Reply());
    }
    const int32_t Left = InLogin ? Sessions : Sessions + 1;
    ASSERT_TRUE(WaitUntil([&] { return Server.ServerSessionCount() == Left && Server.ConnectionCount() == 0; }))
        << Server.ServerSessionCount() << " sessions, " << Server.ConnectionCount() << " connections";
    TRawPeer Next(Engine.Settings(), Port);
    Open(Next);
    EXPECT_EQ(Next.Code(), 0);
  }
}

// A login callback's answer counts on its own connection, for its own
// question: captured and replayed on another connection it logs nothing in.
TEST_F(RunningObjects, AReplayedLoginAnswerLogsNothingIn) {
  // The login asks for credentials (none given); the engine's client answers
  // with the proof of its connection's nonce.
  auto C = NewClient("Asked");
  int32_t Asked = 0;
  C->OnLogin = [&](bool& Result, std::string& User, std::string& Password, bool& Continue) {
    ++Asked;
    User = "Administrator";
    Password = DefaultAdministratorPassword;
    Continue = true;
    Result = true;
  };
  C->Login("", "");
  EXPECT_EQ(Asked, 1);
  EXPECT_EQ(C->GetServerName(), "VXLSrvr");

  // A raw peer's answer as an observer sees it: enciphered under the fixed
  // login key, the same on every connection but for its proof.
  for (bool Marked : {false, true}) {
    SCOPED_TRACE(Marked);
    std::vector<uint8_t> Captured;
    {
      TRawPeer First(Engine.Settings(), Port);
      TVXLWireReader ConnectReply = First.Connect();
      TVXLConnectReply Connected;
      Connected.Read(ConnectReply);
      First.Request(rcLoginToSession, [&](TVXLMemoryStream& S) {
        TVXLLoginRequest{"", "", Marked, Connected.Nonce}.Write(S);
      });
      ASSERT_EQ(First.Code(), cbLogin);
      First.Comms.BeginMessage(rcLoginCallbackResponse);
      TVXLLoginCallback Answer{true, "Administrator", DefaultAdministratorPassword, true};
      Answer.HasProof = Marked;
      Answer.Proof = LoginCallbackProof(Connected.Nonce, 1);
      Answer.Write(First.Comms.CurrentStream(), true);
      First.Comms.PrepareSend();
      TVXLMemoryStream& Out = First.Comms.SendStream();
      Captured.assign(Out.GetBuffer().begin(), Out.GetBuffer().begin() + Out.GetSize());
      First.Comms.Send();
      First.Reply();
      ASSERT_EQ(First.Code(), 0) << "the answer to its own question logs in";
    }
    if (!Marked) continue;
    // Replayed on a new connection, marked login or not: refused.
    for (bool SecondMarked : {false, true}) {
      TRawPeer Second(Engine.Settings(), Port);
      TVXLWireReader ConnectReply = Second.Connect();
      TVXLConnectReply Connected;
      Connected.Read(ConnectReply);
      Second.Request(rcLoginToSession, [&](TVXLMemoryStream& S) {
        TVXLLoginRequest{"", "", SecondMarked, Connected.Nonce}.Write(S);
      });
      ASSERT_EQ(Second.Code(), cbLogin);
      TVXLMemoryStream Replay;
      Replay.WriteRaw(Captured.data(), static_cast<int32_t>(Captured.size()));
      Replay.SetPosition(0);
      ASSERT_EQ(Second.Socket.Send(Replay, static_cast<int32_t>(Captured.size())), static_cast<int32_t>(Captured.size()));
      Second.Reply();
      EXPECT_EQ(Second.Code(), LoginFailedErrorCode);
    }
  }
}

}  // namespace
}  // namespace runningobjects_test
}  // namespace vxl::loopback
