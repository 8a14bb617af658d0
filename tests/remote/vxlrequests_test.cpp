// The request catalogue: what each side writes, what the other reads back,
// the version rules, and the bodies a receiver refuses as malformed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/vxlerror.h"
#include "foundation/vxllogmgr.h"
#include "model/vxlstoremgr.h"
#include "remote/vxlrequests.h"
#include "remote/vxlwiretest.h"
#include "sql/vxldatatype.h"

namespace vxl::wiretest {
namespace requests_test {
namespace {

// A body written by Write, read back from the start by Read.
template <typename TWrite, typename TRead>
void RoundTrip(TWrite Write, TRead Read, TVXLWireSide Side = wsServer) {
  // The write leaves the position at the end of the body, so the rewind has to come before the
  // reader takes its first field. Side tells the reader which end it stands for, and with that
  // which error code a malformed body raises. Nothing is caught here, so a refused body fails the
  // calling test.
  TVXLMemoryStream S;
  Write(S);
  S.SetPosition(0);
  TVXLWireReader R(S, Side);
  Read(R);
  // The field checks in the callers cannot notice a reader that stops early; bytes left over can.
  EXPECT_EQ(R.Remaining(), 0) << "every field written is read";
}

// The list is given the raw pointer and nothing here deletes it. The same pointer goes back to the
// caller, which sets the value through it, after the data type is already in place.
TVXLParamValue* AddParam(TVXLParamValues& Params, const std::string& Name, int32_t Type, int32_t ParamType) {
  auto* P = new TVXLParamValue();
  P->SetName(Name);
  P->SetDataType(Type);
  P->SetParamType(ParamType);
  Params.Add(P);
  return P;
}

// A code without a name returns false and leaves the string as it was, so a caller may put a
// fallback text in Name before the call.
TEST(WireRequests, RequestCodeNamesComeFromTheLog) {
  std::string Name = "unchanged";
  EXPECT_FALSE(GetRequestCodeName(cbLogin, Name));
  EXPECT_EQ(Name, "unchanged");
  EXPECT_TRUE(GetRequestCodeName(rcGeneralCallbackResponse, Name));
  EXPECT_EQ(Name, "General Callback Response");
}

TEST(WireRequests, ConnectOptionTravelsOnlyToServersThatKnowIt) {
  // Write is told the server's version but Read is told none, so Read has to see from the body
  // whether an option was sent. For 20000, below VXLVersion201, the 7 is left out and the default
  // is read. The last row shows that a 0 that was really sent stays 0 and is not replaced by the
  // default.
  struct TCase {
    Decimal KnownServerVersion;
    int32_t Option;
    int32_t Read;
  } Cases[] = {
      {0, 7, VXLDefaultConnectOption},  // a first connect: the server takes 3, not 0
      {20000, 7, VXLDefaultConnectOption},
      {VXLVersion201, 7, 7},
      {VXLVersion202, 0, 0},
  };
  for (const TCase& C : Cases) {
    TVXLConnectRequest Out;
    Out.ClientIdent = "host:42";
    Out.SessionName = "S";
    Out.RecordLockProtocol = 1;
    // The value is above 2147483647, the largest signed 32-bit number, so handling it as signed
    // anywhere on the way would make it negative.
    Out.ProgressTimeInterval = 4000000000u;
    Out.ConnectOption = C.Option;
    TVXLConnectRequest In;
    RoundTrip([&](TVXLMemoryStream& S) { Out.Write(S, C.KnownServerVersion); },
              [&](TVXLWireReader& R) { In.Read(R); });
    EXPECT_EQ(In.ConnectOption, C.Read);
    // The test sets neither the version nor the edition; these are the values a request supplies
    // by itself.
    EXPECT_EQ(In.ClientVersion, 20200);
    EXPECT_EQ(In.Edition, "VXLVCLSTD");
    EXPECT_EQ(In.ClientIdent, "host:42");
    EXPECT_EQ(In.RecordLockProtocol, 1);
    EXPECT_EQ(In.ProgressTimeInterval, 4000000000u);
  }
}

TEST(WireRequests, LoginCredentialsBeyondFortyCharactersAreNotRead) {
  // Forty characters is the last accepted length. The two 41-character rows put the excess in one
  // field at a time, because either one alone must cause both to be dropped.
  struct TCase {
    std::string User;
    std::string Password;
    bool Read;
  } Cases[] = {
      {"Administrator", "secret", true},
      {std::string(40, 'u'), "", true},
      {std::string(41, 'u'), "secret", false},
      {"Administrator", std::string(41, 'p'), false},
  };
  for (const TCase& C : Cases) {
    TVXLLoginRequest In;
    TVXLMemoryStream S;
    TVXLLoginRequest{C.User, C.Password}.Write(S);
    S.SetPosition(0);
    // An overlong credential raises nothing: Read returns normally and the outcome shows only in
    // the two fields.
    TVXLWireReader R(S, wsServer);
    In.Read(R);
    if (C.Read) {
      EXPECT_EQ(In.UserName, C.User);
      EXPECT_EQ(In.Password, C.Password);
    } else {
      // A GUID has 32 hex digits and 4 hyphens, and the braces make it 38. Both fields get the
      // same string, so the user name that was sent is lost even when just the password was too
      // long.
      EXPECT_EQ(In.UserName.size(), 38u) << "a GUID string in braces";
      EXPECT_EQ(In.Password, In.UserName);
    }
  }
}

TEST(WireRequests, SessionTokenIsATrailingField) {
  TVXLReconnectRequest Out;
  Out.ServerSessionID = 17;
  // The same object takes both reads below, so HasProof has to go from false to true by what the
  // second body holds.
  TVXLReconnectRequest In;
  // A reconnect without a token reads as one without.
  RoundTrip([&](TVXLMemoryStream& S) { Out.Write(S); }, [&](TVXLWireReader& R) { In.Read(R); });
  EXPECT_FALSE(In.HasProof);
  EXPECT_EQ(In.ServerSessionID, 17);

  const TVXLSessionToken Token = NewSessionToken();
  // Sign fills in the proof and the counter, here 5. The receiver needs its own copy of the token
  // to check them, as the next expectations do.
  Out.Sign(Token, 5);
  RoundTrip([&](TVXLMemoryStream& S) { Out.Write(S); }, [&](TVXLWireReader& R) { In.Read(R); });
  EXPECT_TRUE(In.HasProof);
  EXPECT_EQ(In.Counter, 5u);
  EXPECT_TRUE(SameSessionToken(In.Proof, Out.Proof));
  // The proof is worked out again on the received request from the token passed in and compared
  // with the one that arrived. A freshly made token gives another proof, so a match ties the
  // request to this token.
  EXPECT_TRUE(SameSessionToken(In.ExpectedProof(Token), In.Proof));
  EXPECT_FALSE(SameSessionToken(In.ExpectedProof(NewSessionToken()), In.Proof));

  // A token of the wrong length is no token.
  TVXLMemoryStream S;
  // A token has sixteen bytes, and this is one fewer. ReadSessionToken answers false here instead
  // of raising a malformed-body error, so its callers must look at the result before using the
  // token.
  S.WriteBytes(TVXLBytes(15, 1));
  S.SetPosition(0);
  TVXLWireReader R(S, wsServer);
  TVXLSessionToken Read;
  EXPECT_FALSE(ReadSessionToken(R, Read));
}

TEST(WireRequests, SessionMacAndTokenSealing) {
  // The published HMAC-MD5 vector of key 16 x 0x0b and "Hi There".
  TVXLSessionToken Key{};
  Key.fill(0x0b);
  const std::string Data = "Hi There";
  // The length is that of the text without a terminating null; counting the null in would give a
  // different MAC.
  const TVXLSessionToken Mac = SessionMac(Key, reinterpret_cast<const uint8_t*>(Data.data()), Data.size());
  const uint8_t Expected[16] = {0x92, 0x94, 0x72, 0x7a, 0x36, 0x38, 0xbb, 0x1c,
                                0x13, 0xf4, 0x8e, 0xf8, 0x15, 0x8b, 0xfc, 0x9d};
  // With three iterators std::equal takes the length from Mac, so Expected must hold at least as
  // many bytes as a token, which is sixteen.
  EXPECT_TRUE(std::equal(Mac.begin(), Mac.end(), Expected));

  // A sealed token shows none of its bytes and opens only with its key.
  TVXLDigest Frames, Other;
  // The digests serve as two different sealing keys: the first seals and opens, the second stands
  // for a peer with another key.
  Frames.DigestString("frames");
  Other.DigestString("other");
  const TVXLSessionToken Token = NewSessionToken();
  const TVXLSessionToken Sealed = SealSessionToken(Token, Frames);
  EXPECT_FALSE(SameSessionToken(Sealed, Token));
  EXPECT_TRUE(SameSessionToken(OpenSessionToken(Sealed, Frames), Token));
  // Opening with the wrong key still returns a token, just not the right one. The call itself
  // gives no sign of failure, so a caller learns of it only when the token does not match.
  EXPECT_FALSE(SameSessionToken(OpenSessionToken(Sealed, Other), Token));
  // The next token depends on the attempt.
  EXPECT_FALSE(SameSessionToken(NextSessionToken(Token, 1), NextSessionToken(Token, 2)));
  // Attempt 1 already moves away from the current token, so the first renewal never hands back the
  // token it started from.
  EXPECT_FALSE(SameSessionToken(NextSessionToken(Token, 1), Token));
}

TEST(WireRequests, LoginNonceLeadsTheCredentials) {
  TVXLLoginRequest Out;
  Out.UserName = "Administrator";
  Out.Password = "secret";
  // Without a nonce: the plain form that every server reads.
  TVXLLoginRequest In;
  // HasNonce was not set on Out, so this also fixes the default: a login carries no nonce unless
  // asked to.
  RoundTrip([&](TVXLMemoryStream& S) { Out.Write(S); }, [&](TVXLWireReader& R) { In.Read(R); });
  EXPECT_FALSE(In.HasNonce);
  EXPECT_EQ(In.UserName, "Administrator");
  EXPECT_EQ(In.Password, "secret");
  // With one: the mark and the nonce come first, the credentials after.
  Out.HasNonce = true;
  Out.Nonce = NewSessionToken();
  TVXLMemoryStream Body;
  Out.Write(Body);
  Body.SetPosition(0);
  // Read gets neither a version nor a flag, so this leading Int32 is what tells it which of the
  // two forms follows. Moving the mark behind the credentials would break that.
  EXPECT_EQ(Body.ReadInt32(), VXLLoginNonceMark);
  RoundTrip([&](TVXLMemoryStream& S) { Out.Write(S); }, [&](TVXLWireReader& R) { In.Read(R); });
  EXPECT_TRUE(In.HasNonce);
  EXPECT_TRUE(SameSessionToken(In.Nonce, Out.Nonce));
  EXPECT_EQ(In.UserName, "Administrator");
  EXPECT_EQ(In.Password, "secret");
}

TEST(WireRequests, ErrorRepliesCarryLineAndColumnFrom109On) {
  // Line is the expected line, and 0 there also means that column 0 is expected. In the last row a
  // 1.08 writer meets a reader that is told 2.02: the body ends after the message, and the reader
  // must settle for zeros instead of refusing it.
  struct TCase {
    Decimal Writer;
    Decimal Reader;
    int32_t Line;
  } Cases[] = {{VXLVersion109, VXLVersion109, 3}, {10800, 10800, 0}, {10800, VXLVersion202, 0}};
  for (const TCase& C : Cases) {
    TVXLErrorReply Out{"Vexalon went wrong", 3, 9};
    TVXLErrorReply In;
    TVXLMemoryStream S;
    Out.Write(S, C.Writer);
    S.SetPosition(0);
    TVXLWireReader R(S, wsClient);
    // The code normally travels in the frame and not in the body, so the reader has to be handed
    // it. No code was given to Out, which makes it VXLErrorGeneral.
    In.Read(R, C.Reader, Out.FrameCode());
    EXPECT_EQ(In.Message, "Vexalon went wrong");
    EXPECT_EQ(In.Line, C.Line);
    EXPECT_EQ(In.Column, C.Line == 0 ? 0 : 9);
    EXPECT_EQ(In.Code, VXLErrorGeneral);
  }
}

// A code that the frame's code would turn into success or a callback (or
// the code that marks such a reply) travels in the body, with line and
// column even to a peer older than 1.09; every other code is the frame's.
TEST(WireRequests, ErrorRepliesCarryEveryCodeAsRaised) {
  // FrameCode is the expected code in the frame. Callback requests such as cbLogin are moved into
  // the body, while the response code rcLoginCallbackResponse and the negative -5 stay in the
  // frame unchanged.
  struct TCase {
    int32_t Code;
    int32_t FrameCode;
  } Cases[] = {{0, VXLErrorCodeInBody},    {cbLogin, VXLErrorCodeInBody},  {cbProgress, VXLErrorCodeInBody},
               {cbStatusMessage, VXLErrorCodeInBody}, {cbLogMessage, VXLErrorCodeInBody},
               {cbDebugPause, VXLErrorCodeInBody},    {cbDebugEnd, VXLErrorCodeInBody},
               {VXLErrorCodeInBody, VXLErrorCodeInBody}, {1, 1}, {8999, 8999}, {9006, 9006},
               {rcLoginCallbackResponse, rcLoginCallbackResponse}, {VXLErrorGeneral, VXLErrorGeneral}, {-5, -5}};
  for (const TCase& C : Cases) {
    // Decimal{10800} is spelled out because the elements of the braced list must share one type.
    for (const Decimal Version : {Decimal{10800}, VXLVersion202}) {
      SCOPED_TRACE(testing::Message() << "code " << C.Code << ", peer " << Version);
      const TVXLErrorReply Out{"boom", 3, 9, C.Code};
      EXPECT_EQ(Out.FrameCode(), C.FrameCode);
      TVXLMemoryStream S;
      Out.Write(S, Version);
      S.SetPosition(0);
      TVXLWireReader R(S, wsClient);
      TVXLErrorReply In;
      // When the frame code is VXLErrorCodeInBody, Read takes the real code from the body;
      // otherwise the frame code is the answer.
      In.Read(R, Version, Out.FrameCode());
      EXPECT_EQ(In.Code, C.Code);
      EXPECT_EQ(In.Message, "boom");
      const bool LineSent = Version >= VXLVersion109 || C.FrameCode == VXLErrorCodeInBody;
      EXPECT_EQ(In.Line, LineSent ? 3 : 0);
      EXPECT_EQ(In.Column, LineSent ? 9 : 0);
      EXPECT_EQ(R.Remaining(), 0);
    }
  }
}

// A debugger's pause tells an error of any code, 0 included, apart from a
// pause without an error.
TEST(WireRequests, DebugPausesTellEveryErrorCodeFromNoError) {
  // The first two rows both have code 0; the last member, true in the second, marks that one as an
  // error and puts the marker in the code field. The marker's own value must be sent the same way,
  // or the reader would take it for a notice that a code follows. cbDebugPause goes as it is,
  // unlike in an error reply, because this field lies inside the body and cannot be mistaken for
  // the frame's code.
  struct TCase {
    TVXLDebugPauseCallback Out;
    int32_t CodeField;  // the Int32 after the position
  } Cases[] = {{{7, 0, "", 0, 0, false}, 0},
               {{7, 0, "zero", 2, 4, true}, VXLErrorCodeInBody},
               {{7, VXLErrorCodeInBody, "marker", 2, 4, false}, VXLErrorCodeInBody},
               {{7, 500, "bad", 2, 4, false}, 500},
               {{7, cbDebugPause, "pause", 2, 4, false}, cbDebugPause}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << "code " << C.Out.ErrorCode << ", error " << C.Out.HasError());
    TVXLMemoryStream S;
    C.Out.Write(S);
    // The position is an Int32 in bytes 0 to 3, so the code field starts at byte 4.
    S.SetPosition(4);
    EXPECT_EQ(S.ReadInt32(), C.CodeField);
    S.SetPosition(0);
    TVXLWireReader R(S, wsClient);
    TVXLDebugPauseCallback In;
    In.Read(R);
    EXPECT_EQ(In.Position, 7);
    EXPECT_EQ(In.HasError(), C.Out.HasError());
    EXPECT_EQ(In.ErrorCode, C.Out.ErrorCode);
    EXPECT_EQ(In.ErrorMessage, C.Out.ErrorMessage);
    EXPECT_EQ(In.ErrorColumn, C.Out.ErrorColumn);
    EXPECT_EQ(R.Remaining(), 0);
  }
}

TEST(WireRequests, StartTransactionWithoutTablesIsHandleAndZero) {
  TVXLMemoryStream S;
  TVXLStartTransactionRequest{5, {}}.Write(S);
  // Four bytes hold the handle and four the count of 0. The count is written even for an empty
  // list, so Read can rely on finding it.
  EXPECT_EQ(S.GetSize(), 8);
  TVXLStartTransactionRequest In;
  RoundTrip([](TVXLMemoryStream& W) { TVXLStartTransactionRequest{5, {"Job", "JobFields"}}.Write(W); },
            [&](TVXLWireReader& R) { In.Read(R); });
  EXPECT_EQ(In.Tables, (std::vector<std::string>{"Job", "JobFields"}));
}

TEST(WireRequests, ProcedureRequestAndReplyFollowTheServerVersion) {
  TVXLParamValues Params;
  AddParam(Params, "A", DataTypeInteger, ptInput)->SetAsInteger(7);
  AddParam(Params, "B", DataTypeCharacter, ptOutput)->SetAsString("out");
  // A RequestSize of -1 means that the size is not checked, as it then depends on the parameters.
  // Server 10100 is older than 1.02 and gets the handle alone, 4 bytes.
  struct TCase {
    Decimal Server;
    int32_t RequestSize;  // the handle alone before 1.02
    bool Time;
  } Cases[] = {{10100, 4, false}, {VXLVersion102, -1, false}, {VXLVersion106, -1, true}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Server);
    TVXLMemoryStream S;
    TVXLExecuteRoutineRequest Out{9, true, false, true};
    // Writer and reader must be given the same answer on whether parameters are included; the body
    // is not asked to say so itself.
    Out.Write(S, Params, C.Server >= VXLVersion102);
    if (C.RequestSize >= 0) {
      EXPECT_EQ(S.GetSize(), C.RequestSize);
    }
    S.SetPosition(0);
    TVXLWireReader R(S, wsServer);
    TVXLParamValues Received;
    TVXLExecuteRoutineRequest In;
    In.Read(R, Received, C.Server >= VXLVersion102);
    EXPECT_EQ(In.Handle, 9);
    EXPECT_EQ(Received.GetCount(), C.Server >= VXLVersion102 ? 2 : 0);

    TVXLExecuteRoutineReply Reply;
    Reply.ExecutionTime = 1234;
    Reply.Result = {77, "Result", true, false};
    TVXLExecuteRoutineReply Back;
    // The reply is read into a list the client already has. B starts without a value here, so the
    // "out" found below can only have come from the reply, and it arrives from the oldest server
    // too.
    TVXLParamValues Mine;
    AddParam(Mine, "A", DataTypeInteger, ptInput);
    AddParam(Mine, "B", DataTypeCharacter, ptOutput);
    RoundTrip([&](TVXLMemoryStream& W) { Reply.Write(W, Params, C.Server); },
              [&](TVXLWireReader& Rd) { Back.Read(Rd, Mine, C.Server); }, wsClient);
    // Servers before 1.06 send no execution time, and the field then stays 0 instead of taking
    // bytes that belong to the result.
    EXPECT_EQ(Back.ExecutionTime, C.Time ? 1234 : 0);
    EXPECT_EQ(Back.Result.CursorHandle, 77);
    EXPECT_EQ(Back.Result.CursorName, "Result");
    EXPECT_EQ(Mine.GetParam(1)->GetAsString(), "out");
  }
}

TEST(WireRequests, MessagesReadBackAsWritten) {
  TVXLParamValues Params;
  AddParam(Params, "Id", DataTypeInteger, ptInput)->SetAsInteger(8005);
  TVXLParamValue* Text = AddParam(Params, "Text", DataTypeCharacter, ptInput);
  // The declared size of 4000 leaves room for the 3000 characters set next.
  Text->SetSize(4000);
  Text->SetAsString(std::string(3000, 'L'));
  AddParam(Params, "Cost", DataTypeDecimal, ptInputOutput)->SetAsDecimal(12345);

  // The lambdas that capture by reference use Params, which outlives the table. Each ReadAndCheck
  // must read its whole body, because RoundTrip fails on bytes left over.
  struct TCase {
    const char* Name;
    std::function<void(TVXLMemoryStream&)> Write;
    std::function<void(TVXLWireReader&)> ReadAndCheck;
  } Cases[] = {
      {"commit", [](TVXLMemoryStream& S) { TVXLCommitRequest{3, true, true}.Write(S); },
       [](TVXLWireReader& R) {
         TVXLCommitRequest C;
         C.Read(R);
         EXPECT_TRUE(C.ForceFlush && C.KeepTransaction);
       }},
      {"open table", [](TVXLMemoryStream& S) { TVXLOpenTableRequest{3, "dbo", "Job", true, false}.Write(S); },
       [](TVXLWireReader& R) {
         TVXLOpenTableRequest O;
         O.Read(R);
         EXPECT_EQ(O.TableName, "Job");
         EXPECT_TRUE(O.ReadOnly);
       }},
      {"execute statement",
       [&](TVXLMemoryStream& S) { TVXLExecuteStatementRequest{4, true, false, true, false, true, false}.Write(S, Params); },
       [](TVXLWireReader& R) {
         TVXLParamValues P;
         TVXLExecuteStatementRequest E;
         E.Read(R, P);
         // The flags were written alternately true and false, so a reader that is off by one flag
         // gets the opposite of what is expected here.
         EXPECT_TRUE(E.RequestPlan && E.HasStatusHandler && !E.HasLogHandler);
         // ASSERT_EQ leaves just this lambda. That keeps the lines below from asking for
         // parameters the list lacks, and the loop still goes on to the next row.
         ASSERT_EQ(P.GetCount(), 3);
         EXPECT_EQ(P.GetParam(0)->GetAsInteger(), 8005);
         EXPECT_EQ(P.GetParam(1)->GetAsString().size(), 3000u);
         EXPECT_EQ(P.GetParam(2)->GetName(), "Cost");
       }},
      {"debug script to 2.02",
       [&](TVXLMemoryStream& S) { TVXLDebugScriptRequest{6, false, false, false, true, true}.Write(S, Params, VXLVersion202); },
       [](TVXLWireReader& R) {
         TVXLParamValues P;
         TVXLDebugScriptRequest D;
         D.Read(R, P, VXLVersion202);
         EXPECT_TRUE(D.HasDebugHandlers && D.BreakOnError);
       }},
      {"prepare reply", [&](TVXLMemoryStream& S) { TVXLPrepareReply{11}.Write(S, Params); },
       [](TVXLWireReader& R) {
         TVXLParamValues P;
         TVXLPrepareReply Reply;
         Reply.Read(R, P);
         EXPECT_EQ(Reply.Handle, 11);
         EXPECT_EQ(P.GetCount(), 3);
       }},
      {"variable data",
       [](TVXLMemoryStream& S) { TVXLVariableDataReply{"X", 1, 2, 3, "INTEGER", 1, "42"}.Write(S); },
       [](TVXLWireReader& R) {
         TVXLVariableDataReply V;
         V.Read(R);
         EXPECT_EQ(V.ValueText, "42");
         EXPECT_EQ(V.Column, 3);
       }},
      {"debug pause with error",
       [](TVXLMemoryStream& S) { TVXLDebugPauseCallback{10, 500, "bad", 2, 4}.Write(S); },
       [](TVXLWireReader& R) {
         TVXLDebugPauseCallback D;
         D.Read(R);
         EXPECT_EQ(D.ErrorMessage, "bad");
         EXPECT_EQ(D.ErrorColumn, 4);
       }},
      {"login answer", [](TVXLMemoryStream& S) { TVXLLoginCallback{true, "u", "p", true}.Write(S, true); },
       [](TVXLWireReader& R) {
         TVXLLoginCallback L;
         L.Read(R, true);
         EXPECT_TRUE(L.Handled && L.Continue);
         EXPECT_EQ(L.Password, "p");
       }},
      {"store files",
       [](TVXLMemoryStream& S) {
         TVXLStoreFilesList List;
         auto F = std::make_unique<TVXLStoreFile>();
         F->Kind = sfBackup;
         F->Name = "Nightly.VXLBkp";
         // The slots must exist before TableName(1) can be set. Slot 0 is left unset, so the check
         // on the reading side also shows that an empty name keeps its place.
         F->SetTableCount(2);
         F->TableName(1) = "Job";
         // The list takes over the file here and F is empty afterwards, so its fields have to be
         // filled in before this line.
         List.Add(std::move(F));
         List.SaveToStream(S);
       },
       [](TVXLWireReader& R) {
         TVXLStoreFilesList List;
         ReadStoreFilesList(R, List);
         ASSERT_EQ(List.Count(), 1);
         EXPECT_EQ(List.Item(0).TableName(1), "Job");
       }},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    RoundTrip(C.Write, C.ReadAndCheck);
  }
}

// Bodies whose counts or lengths promise more than they hold.
TEST(WireRequests, CountsAndLengthsBeyondTheBodyAreMalformed) {
  struct TCase {
    const char* Name;
    std::function<void(TVXLMemoryStream&)> Write;
    std::function<void(TVXLWireReader&)> Read;
  } Cases[] = {
      {"table count 2^31",
       [](TVXLMemoryStream& S) {
         S.WriteInt32(1);
         // Read as a signed Int32 this is -2147483648, which is below any upper limit; the count
         // must be checked for its sign as well.
         S.WriteUInt32(0x80000000u);
       },
       [](TVXLWireReader& R) { TVXLStartTransactionRequest().Read(R); }},
      {"table count 2^31 - 1",
       [](TVXLMemoryStream& S) {
         S.WriteInt32(1);
         // The largest positive count, with a single name of three characters behind it. Reading
         // names one by one until the body ends would also fail, but reserving space for the count
         // first must not happen.
         S.WriteInt32(0x7FFFFFFF);
         S.WriteString("Job");
       },
       [](TVXLWireReader& R) { TVXLStartTransactionRequest().Read(R); }},
      {"string length 2^31 - 1",
       [](TVXLMemoryStream& S) {
         S.WriteInt32(0x7FFFFFFF);
         // WriteRaw adds no length of its own, so exactly three bytes stand behind the promised
         // 2147483647.
         S.WriteRaw("UDF", 3);
       },
       [](TVXLWireReader& R) { TVXLOpenRequest().Read(R); }},
      {"negative string length",
       [](TVXLMemoryStream& S) {
         S.WriteInt32(1);
         // -5 is less than the number of bytes left, so a comparison with the remainder alone
         // would let it pass.
         S.WriteInt32(-5);
       },
       [](TVXLWireReader& R) { TVXLHandleTextRequest().Read(R); }},
      {"write block of 2^31 - 1 bytes",
       [](TVXLMemoryStream& S) {
         S.WriteInt32(1);
         S.WriteInt32(0x7FFFFFFF);
         S.WriteInt32(0);
       },
       [](TVXLWireReader& R) {
         (void)R.Int32();
         (void)ReadByteBlockCount(R);
       }},
      {"param count 2^31",
       [](TVXLMemoryStream& S) {
         S.WriteInt32(1);
         S.WriteUInt32(0x80000000u);
       },
       [](TVXLWireReader& R) {
         TVXLParamValues P;
         TVXLPrepareReply().Read(R, P);
       }},
      {"param count beyond the records",
       [](TVXLMemoryStream& S) {
         S.WriteInt32(1);
         // A count that looks harmless by itself. With 200 bytes for 1000 records there is not
         // even one byte for each, so it can be refused before any record is read.
         S.WriteInt32(1000);
         S.WriteRaw(std::string(200, '\0').data(), 200);
       },
       [](TVXLWireReader& R) {
         TVXLParamValues P;
         TVXLPrepareReply().Read(R, P);
       }},
      {"param of an unknown type",
       [](TVXLMemoryStream& S) {
         S.WriteInt32(1);
         S.WriteInt32(1);
         S.WriteInt32(ptInput);
         S.WriteString("A");
         S.WriteInt32(99);
         // Bytes still follow the type 99, so the body does not simply end at the field under
         // test.
         S.WriteRaw(std::string(17, '\0').data(), 17);
       },
       [](TVXLWireReader& R) {
         TVXLParamValues P;
         TVXLPrepareReply().Read(R, P);
       }},
      {"param value longer than the body",
       [](TVXLMemoryStream& S) {
         TVXLParamValues P;
         AddParam(P, "A", DataTypeCharacter, ptInput)->SetAsString("abc");
         S.WriteInt32(1);
         P.SaveToStream(S);
         // The list was saved correctly and then loses its last byte, so the length of "abc" now
         // promises one byte more than is there.
         S.SetSize(S.GetSize() - 1);
       },
       [](TVXLWireReader& R) {
         TVXLParamValues P;
         TVXLPrepareReply().Read(R, P);
       }},
      {"store file count 2^31 - 1",
       [](TVXLMemoryStream& S) { S.WriteInt32(0x7FFFFFFF); },
       [](TVXLWireReader& R) {
         TVXLStoreFilesList List;
         ReadStoreFilesList(R, List);
       }},
      {"variable names 2^31",
       [](TVXLMemoryStream& S) { S.WriteUInt32(0x80000000u); },
       [](TVXLWireReader& R) {
         std::vector<std::string> Names;
         ReadStrings(R, Names);
       }},
  };
  // The same bytes are refused on both sides but under different codes: 1103 for a request the
  // server reads, 1101 for a reply the client reads.
  struct TSide {
    TVXLWireSide Side;
    int32_t Code;
  } Sides[] = {{wsServer, 1103}, {wsClient, 1101}};
  for (const TCase& C : Cases) {
    for (const TSide& Side : Sides) {
      SCOPED_TRACE(testing::Message() << C.Name << (Side.Side == wsServer ? " on the server" : " on the client"));
      TVXLMemoryStream S;
      C.Write(S);
      S.SetPosition(0);
      TVXLWireReader R(S, Side.Side);
      // A body that is accepted leaves this at 0, which matches neither side's code, so a missing
      // exception fails the check as well.
      int32_t Code = 0;
      // The exception is caught inside the measured call, so PeakGrowthDuring returns normally and
      // gives a figure for refused bodies too.
      const int64_t Growth = PeakGrowthDuring([&] {
        try {
          C.Read(R);
        } catch (const EVXLException& E) {
          Code = E.ErrorCode();
        }
      });
      EXPECT_EQ(Code, Side.Code);
      // Space for 2147483647 entries would take at least 2 GiB, far beyond this limit, while 64
      // KiB leaves room for small objects and the error itself.
      EXPECT_LT(Growth, 64 * 1024) << "nothing is reserved for what the count promises";
    }
  }
}

TEST(WireRequests, MalformedMessagesNameTheirSide) {
  try {
    RaiseMalformedFrame(wsServer, "detail");
  } catch (const EVXLException& E) {
    // The server's text leaves out the detail it was given; the client's text below puts it in
    // parentheses.
    EXPECT_EQ(E.ErrorMessage(), "An invalid or unknown request was sent to the server");
  }
  try {
    RaiseMalformedFrame(wsClient, "A count exceeds the bytes left");
  } catch (const EVXLException& E) {
    EXPECT_EQ(E.ErrorMessage(), "The reply received from the server is malformed (A count exceeds the bytes left)");
  }
}

}  // namespace
}  // namespace requests_test
}  // namespace vxl::wiretest
