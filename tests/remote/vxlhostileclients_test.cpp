// The server against clients that read other clients' traffic, replay it,
// or try to take their sessions over.
#include <gtest/gtest.h>

#include <vector>

#include "remote/vxlloopbacktest.h"

namespace vxl::loopback {
namespace hostileclients_test {
namespace {

// The bytes of one frame as they went over the wire.
using TCapture = std::vector<uint8_t>;

// Sends a login of Administrator on Peer (with Nonce when given) and
// returns the frame's bytes as an observer saw them.
TCapture SendLogin(TRawPeer& Peer, const TVXLSessionToken* Nonce) {
  Peer.Comms.BeginMessage(rcLoginToSession);
  TVXLLoginRequest Login;
  Login.UserName = "Administrator";
  Login.Password = DefaultAdministratorPassword;
  Login.HasNonce = Nonce != nullptr;
  if (Nonce) Login.Nonce = *Nonce;
  Login.Write(Peer.Comms.CurrentStream());
  Peer.Comms.PrepareSend();
  TVXLMemoryStream& S = Peer.Comms.SendStream();
  TCapture Frame(S.GetBuffer().begin(), S.GetBuffer().begin() + S.GetSize());
  Peer.Comms.Send();
  return Frame;
}

// Sends captured frame bytes as they stand and reads the reply.
TVXLWireReader Replay(TRawPeer& Peer, const TCapture& Frame) {
  TVXLMemoryStream S;
  S.WriteRaw(Frame.data(), static_cast<int32_t>(Frame.size()));
  S.SetPosition(0);
  EXPECT_EQ(Peer.Socket.Send(S, static_cast<int32_t>(Frame.size())), static_cast<int32_t>(Frame.size()));
  return Peer.Reply();
}

TVXLSessionToken NonceOf(TVXLWireReader Reader) {
  TVXLConnectReply Reply;
  Reply.Read(Reader);
  EXPECT_TRUE(Reply.HasNonce);
  return Reply.Nonce;
}

class Observers : public Loopback {
 protected:
  // A raw reconnect of the raw peers' session SessionID.
  int32_t Reconnect(int32_t SessionID, bool Encrypted, const TVXLSessionToken& Token, uint32_t Counter) {
    TRawPeer Peer(Engine.Settings(), Port);
    Peer.Comms.Handshake = true;
    Peer.Request(rcReconnectSession, [&](TVXLMemoryStream& S) {
      TVXLReconnectRequest R;
      R.Encrypted = Encrypted;
      R.ClientIdent = "raw:1";
      R.SessionName = "Raw";
      R.ServerSessionID = SessionID;
      R.Sign(Token, Counter);
      R.Write(S);
    });
    return Peer.Code();
  }
};

TEST_F(Observers, ACapturedLoginDoesNotLogInAgain) {
  for (bool Encrypted : {false, true}) {
    SCOPED_TRACE(Encrypted);
    TRawPeer First(Engine.Settings(), Port);
    const TVXLSessionToken Nonce = NonceOf(First.Connect(VXLProtocolVersion, Encrypted));
    const TCapture Captured = SendLogin(First, &Nonce);
    First.Reply();
    ASSERT_EQ(First.Code(), 0);

    // The same frame on new connections, whether they speak of nonces or not.
    TRawPeer Second(Engine.Settings(), Port);
    Second.Connect(VXLProtocolVersion, Encrypted);
    Replay(Second, Captured);
    EXPECT_EQ(Second.Code(), LoginFailedErrorCode);
    TRawPeer Old(Engine.Settings(), Port);
    Old.Connect(VXLVersion109, Encrypted);
    Replay(Old, Captured);
    EXPECT_EQ(Old.Code(), LoginFailedErrorCode);

    // Two logins of the same credentials do not look alike.
    TRawPeer Third(Engine.Settings(), Port);
    const TVXLSessionToken ThirdNonce = NonceOf(Third.Connect(VXLProtocolVersion, Encrypted));
    EXPECT_NE(SendLogin(Third, &ThirdNonce), Captured);
    Third.Reply();
    EXPECT_EQ(Third.Code(), 0);
  }
}

TEST_F(Observers, PeersWithoutTheNonceStillLogIn) {
  TRawPeer Peer(Engine.Settings(), Port);
  Peer.Connect(VXLVersion109);
  SendLogin(Peer, nullptr);
  Peer.Reply();
  EXPECT_EQ(Peer.Code(), 0);
}

TEST_F(Observers, TheTokenAnObserverSeesReconnectsNothing) {
  for (bool Encrypted : {false, true}) {
    SCOPED_TRACE(Encrypted);
    TRawPeer Peer(Engine.Settings(), Port);
    TVXLWireReader ConnectReply = Peer.Connect(VXLProtocolVersion, Encrypted);
    TVXLConnectReply Connected;
    Connected.Read(ConnectReply);
    SendLogin(Peer, &Connected.Nonce);
    TVXLWireReader LoginReply = Peer.Reply();
    ASSERT_EQ(Peer.Code(), 0);
    // What travels (in clear on a session that is not encrypted) is the
    // sealed token; only the frames' key opens it.
    TVXLSessionToken Sealed{};
    ASSERT_TRUE(ReadSessionToken(LoginReply, Sealed));
    const TVXLSessionToken Token = OpenSessionToken(Sealed, Engine.Settings().GetPasswordDigest());
    const int32_t ID = Connected.ServerSessionID;

    EXPECT_EQ(Reconnect(ID, Encrypted, Sealed, 1), VXLErrorSessionNotFound);
    // A takeover that asks for other encryption than the session's.
    EXPECT_EQ(Reconnect(ID, !Encrypted, Token, 2), VXLErrorSessionNotFound);
    EXPECT_EQ(Reconnect(ID, Encrypted, Token, 3), 0);
    // A captured reconnect (its counter already taken) is refused, and so
    // is the token once it has served.
    EXPECT_EQ(Reconnect(ID, Encrypted, Token, 3), VXLErrorSessionNotFound);
    EXPECT_EQ(Reconnect(ID, Encrypted, Token, 4), VXLErrorSessionNotFound);
    EXPECT_EQ(Reconnect(ID, Encrypted, NextSessionToken(Token, 3), 5), 0);
    Server.RemoveServerSession(ID);
  }
}

TEST_F(Observers, AReconnectingClientKeepsItsEncryptedSession) {
  auto C = NewClient("E", false);
  C->SetRemoteEncryption(true);
  C->ReconnectCallback = [](bool& Handled, bool& Continue, bool&) { Handled = Continue = true; };
  C->Connect("client:1", "E", "");
  C->Login("Administrator", DefaultAdministratorPassword);
  auto S = Server.FindServerSession(C->ServerSessionID());
  ASSERT_NE(S, nullptr);
  EXPECT_TRUE(S->SessionEncrypted());
  // Lost connections reconnect with the session's own encryption, each
  // with the next token.
  for (int I = 0; I < 3; ++I) {
    S->CloseAttachedConnection();
    ASSERT_TRUE(WaitUntil([&] { return !S->IsAttached(); }));
    EXPECT_EQ(C->GetServerName(), "VXLSrvr");
    EXPECT_TRUE(S->IsAttached());
  }
  EXPECT_EQ(C->ReconnectCounter(), 3u);
  S.reset();
}

TEST_F(Observers, ASecondLoginWithWrongCredentialsChangesNothing) {
  TRawPeer Peer(Engine.Settings(), Port);
  TVXLWireReader ConnectReply = Peer.Connect();
  TVXLConnectReply Connected;
  Connected.Read(ConnectReply);
  SendLogin(Peer, &Connected.Nonce);
  TVXLWireReader LoginReply = Peer.Reply();
  ASSERT_EQ(Peer.Code(), 0);
  TVXLSessionToken Sealed{};
  ASSERT_TRUE(ReadSessionToken(LoginReply, Sealed));
  // Two wrong guesses: a third would end the connection.
  for (const char* User : {"Administrator", "Nobody"}) {
    SCOPED_TRACE(User);
    Peer.Request(rcLoginToSession, [&](TVXLMemoryStream& Body) {
      TVXLLoginRequest{User, "wrong", true, Connected.Nonce}.Write(Body);
    });
    EXPECT_EQ(Peer.Code(), LoginFailedErrorCode);
  }
  auto S = Server.FindServerSession(Connected.ServerSessionID);
  ASSERT_NE(S, nullptr);
  EXPECT_TRUE(S->IsLoggedIn());
  EXPECT_EQ(S->GetCurrentUserName(), "Administrator");
  S.reset();
  // The token of the first login still works.
  EXPECT_EQ(Reconnect(Connected.ServerSessionID, false, OpenSessionToken(Sealed, Engine.Settings().GetPasswordDigest()), 1),
            0);
}

}  // namespace
}  // namespace hostileclients_test
}  // namespace vxl::loopback
