// Client and server in one process over 127.0.0.1: sessions, server
// information, databases and transactions, refusals, raw peers of older
// versions, and reconnects.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "local/management/vxllocaldbmgr.h"
#include "model/vxlcursor.h"
#include "model/vxlprocmgr.h"
#include "model/vxlstmtmgr.h"
#include "remote/vxlloopbacktest.h"

namespace vxl::loopback {
namespace loopback_test {
namespace {

TEST_F(Loopback, ConnectLoginPingAndLogout) {
  auto C = NewClient();
  EXPECT_TRUE(C->ConnectedToServer());
  EXPECT_EQ(C->ServerVersion(), 20200);
  EXPECT_EQ(C->ServerBuild(), 6);
  EXPECT_EQ(C->ServerEdition(), "VXLVCLSTD");
  EXPECT_NE(C->ServerSessionID(), 0);
  EXPECT_EQ(Server.ServerSessionCount(), 1);

  C->Login("Administrator", DefaultAdministratorPassword);
  EXPECT_TRUE(C->LoggedIn());
  EXPECT_EQ(C->GetCurrentUserName(), "Administrator");
  C->Ping();
  EXPECT_EQ(C->GetServerName(), "VXLSrvr");
  EXPECT_EQ(C->GetServerDescription(), "Vexalon Server");
  const double Now = C->GetServerDateTime();
  EXPECT_GT(Now, 40000.0);  // a date after 2009
  EXPECT_NEAR(C->GetServerUTCDateTime(), Now, 1.0);

  C->Logout();
  EXPECT_FALSE(C->LoggedIn());
  EXPECT_FALSE(C->ConnectedToServer());
  EXPECT_TRUE(WaitUntil([&] { return Server.ServerSessionCount() == 0 && Server.ConnectionCount() == 0; }));
  C->Disconnect();
}

TEST_F(Loopback, ConnectionThatEndsBeforeLoginLeavesNothing) {
  auto C = NewClient();
  EXPECT_EQ(Server.ServerSessionCount(), 1);
  C->Disconnect();
  EXPECT_TRUE(WaitUntil([&] { return Server.ServerSessionCount() == 0 && Server.ConnectionCount() == 0; }));
}

TEST_F(Loopback, FailedLoginsArePacedAndTheThirdClosesTheConnection) {
  // The pause is recorded instead of slept: each failed login has asked for
  // a second of it by the time its refusal arrives.
  std::atomic<int32_t> PausedMs{0};
  Restart([&](TVXLServerEngineManager& S) { S.FailedLoginPauseStep = [&](int32_t Ms) { PausedMs += Ms; }; });
  auto C = NewClient();
  for (int32_t Attempt = 1; Attempt <= 3; ++Attempt) {
    EXPECT_EQ(SessionErrorOf([&] { C->Login("Administrator", "wrong"); }).ErrorCode(), 501) << Attempt;
    EXPECT_EQ(PausedMs.load(), 1000 * Attempt);
  }
  EXPECT_TRUE(WaitUntil([&] { return Server.ServerSessionCount() == 0; }));
  // No reconnect handler: the next request finds the connection closed.
  EXPECT_EQ(SessionErrorOf([&] { C->GetServerName(); }).ErrorCode(), 1101);
  Server.Close();  // before PausedMs goes
}

TEST_F(Loopback, ConnectRefusals) {
  struct Case {
    const char* Name;
    std::function<void(TVXLServerEngineManager&)> Configure;
    bool Encrypted;
    int32_t Code;
    const char* Message;
  };
  const std::vector<Case> Cases = {
      {"blocked", [](TVXLServerEngineManager& S) { S.ServerBlockedAddresses.Add("127.0.*"); }, false, 1104,
       "The IP address 127.0.0.1 is blocked"},
      {"not authorized", [](TVXLServerEngineManager& S) { S.ServerAuthorizedAddresses.Clear(); }, false, 1104,
       "The IP address 127.0.0.1 is blocked"},
      {"encryption required (also when blocked)",
       [](TVXLServerEngineManager& S) {
         S.ServerEncryptedOnly = true;
         S.ServerBlockedAddresses.Add("*");
       },
       false, 1105, "An encrypted connection is required"},
  };
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Name);
    Server.Close();
    Server.ServerBlockedAddresses.Clear();
    Server.ServerAuthorizedAddresses.Clear();
    Server.ServerAuthorizedAddresses.Add("*");
    Server.ServerEncryptedOnly = false;
    K.Configure(Server);
    Server.Open();
    Port = Server.ListeningPort();
    auto C = NewClient("R", false);
    C->SetRemoteEncryption(K.Encrypted);
    const EVXLException E = SessionErrorOf([&] { C->Connect("client:1", "R", ""); });
    EXPECT_EQ(E.ErrorCode(), K.Code);
    EXPECT_EQ(E.ErrorMessage(), K.Message);
    EXPECT_FALSE(C->Connected());
    EXPECT_TRUE(WaitUntil([&] { return Server.ConnectionCount() == 0; }));
    EXPECT_EQ(Server.ServerSessionCount(), 0);
  }
}

TEST_F(Loopback, AddressFilter) {
  struct Case {
    std::vector<const char*> Authorized, Blocked;
    const char* Address;
    bool Allowed;
  };
  const std::vector<Case> Cases = {
      {{"*"}, {"10.0.0.*"}, "10.0.0.7", false},
      {{"*"}, {"10.0.0.*"}, "192.168.1.2", true},
      {{}, {}, "192.168.1.2", false},
      {{"192.168.1.2"}, {}, "192.168.1.2", true},
      {{"192.168.1.2"}, {}, "192.168.1.20", false},
  };
  for (const Case& K : Cases) {
    TVXLServerEngineManager S;
    for (const char* P : K.Authorized) S.ServerAuthorizedAddresses.Add(P);
    for (const char* P : K.Blocked) S.ServerBlockedAddresses.Add(P);
    EXPECT_EQ(S.IsAddressAllowed(K.Address), K.Allowed) << K.Address;
  }
}

TEST_F(Loopback, StartRefusals) {
  // A port in use: 505 naming the socket's own message.
  TVXLServerEngineManager Second;
  Second.ServerPort = Port;
  const EVXLException InUse = SessionErrorOf([&] { Second.Open(); });
  EXPECT_EQ(InUse.ErrorCode(), 505);
  EXPECT_NE(InUse.ErrorMessage().find("The Vexalon server cannot be started (Socket error"), std::string::npos)
      << InUse.ErrorMessage();
  EXPECT_FALSE(Second.GetActive());

  // Encrypted-only mode with the built-in password is refused; without it
  // the built-in password only warns.
  TVXLServerEngineManager Third;
  // It warns of the built-in password into its log: the fixture's.
  Third.Settings().SetConfigPath(Folder.Path + "/config");
  Third.ServerPort = 0;
  Third.ServerEncryptedOnly = true;
  EXPECT_EQ(SessionErrorOf([&] { Third.Open(); }).ErrorCode(), 505);
  Third.ServerEncryptedOnly = false;
  std::vector<std::string> Warnings;
  Third.OnServerWarning = [&](const std::string& W) { Warnings.push_back(W); };
  Third.Open();
  EXPECT_EQ(Warnings.size(), 1u);
  Third.Close();
}

TEST_F(Loopback, DatabasesAndTransactions) {
  AddDatabaseDB1();
  auto C = AdminClient();
  TVXLDatabaseManager* D = C->OpenDatabase("DB1", ltShared);
  ASSERT_NE(D, nullptr);
  EXPECT_TRUE(D->Opened());
  EXPECT_EQ(Server.Handles().Count(), 1);

  D->StartTransaction({});
  EXPECT_EQ(SessionErrorOf([&] { D->StartTransaction({}); }).ErrorCode(), 404);
  // KeepTransaction: the transaction stays active after the commit.
  D->Commit(true, true);
  EXPECT_EQ(SessionErrorOf([&] { D->StartTransaction({}); }).ErrorCode(), 404);
  D->Commit(false, false);
  EXPECT_EQ(SessionErrorOf([&] { D->Rollback(); }).ErrorCode(), 404);
  D->StartTransaction({});
  D->Rollback();

  EXPECT_EQ(SessionErrorOf([&] { C->OpenDatabase("Nope", ltShared); }).ErrorCode(), 401);
  EXPECT_EQ(SessionErrorOf([&] { C->OpenStore("Nope", ltShared, false); }).ErrorCode(), 401);
  C->CloseDatabase(D);
  EXPECT_EQ(D, nullptr);
  EXPECT_EQ(Server.Handles().Count(), 0);
  C->Logout();
}

TEST_F(Loopback, HandlesAreCheckedByKindAndSession) {
  AddDatabaseDB1();
  auto A = AdminClient("A");
  auto B = AdminClient("B");
  auto* D = static_cast<TVXLRemoteDatabaseManager*>(A->OpenDatabase("DB1", ltShared));
  // A's handle in B's session, an unknown one and 0: each an invalid request.
  for (int32_t Handle : {D->Handle(), D->Handle() + 1000, 0}) {
    TVXLRemoteDatabaseManager Forged(*B, Handle);
    const EVXLException E = SessionErrorOf([&] { Forged.StartTransaction({}); });
    EXPECT_EQ(E.ErrorCode(), 1103);
    EXPECT_EQ(E.ErrorMessage(), "An invalid or unknown request was sent to the server");
  }
  // Still A's, untouched.
  D->StartTransaction({});
  D->Rollback();
  TVXLDatabaseManager* P = D;
  A->CloseDatabase(P);
  // A closed handle is never given out again, nor accepted.
  TVXLRemoteDatabaseManager Closed(*A, D == nullptr ? 0 : 1);
  EXPECT_EQ(SessionErrorOf([&] { Closed.Rollback(); }).ErrorCode(), 1103);
}

TEST_F(Loopback, PreparesPassTheEnginesErrorBack) {
  AddDatabaseDB1();
  auto C = AdminClient();
  auto* D = static_cast<TVXLRemoteDatabaseManager*>(C->OpenDatabase("DB1", ltShared));
  TRawPeer Peer(Engine.Settings(), Port);
  Peer.Connect();
  Peer.Request(rcLoginToSession, [](TVXLMemoryStream& S) {
    S.WriteString("Administrator");
    S.WriteString(DefaultAdministratorPassword);
  });
  ASSERT_EQ(Peer.Code(), 0);
  TVXLWireReader R = Peer.Request(rcOpenDatabase, [](TVXLMemoryStream& S) {
    S.WriteString("DB1");
    S.WriteByte(ltShared);
  });
  ASSERT_EQ(Peer.Code(), 0);
  const int32_t Handle = R.Int32();
  // The engine's own error comes back: a missing table or procedure, and
  // a script that does not compile.
  const struct {
    int32_t Code;
    const char* Text;
    int32_t Error;
  } Cases[] = {{rcPrepareStatement, "SELECT * FROM Missing", 401},
               {rcPrepareProcedure, "Missing", 401},
               {rcPrepareScript, "SELECT 1", 700}};
  for (const auto& C : Cases) {
    Peer.Request(C.Code, [&](TVXLMemoryStream& S) {
      S.WriteInt32(Handle);
      S.WriteString(C.Text);
    });
    EXPECT_EQ(Peer.Code(), C.Error) << C.Text;
  }
  // Through the remote managers, the same errors.
  EXPECT_EQ(SessionErrorOf([&] { D->PrepareStatement("SELECT * FROM Missing"); }).ErrorCode(), 401);
  EXPECT_EQ(SessionErrorOf([&] { D->PrepareProcedure("Missing"); }).ErrorCode(), 401);
  EXPECT_EQ(SessionErrorOf([&] { D->PrepareScript("SELECT 1"); }).ErrorCode(), 700);
  EXPECT_EQ(D->Statements().Count(), 0) << "an error reply creates no object";
}

TEST_F(Loopback, ErrorRepliesFollowThePeersVersion) {
  struct Case {
    Decimal Version;
    bool LineAndColumn;
  };
  for (const Case& K : {Case{10800, false}, Case{10900, true}}) {
    TRawPeer Peer(Engine.Settings(), Port);
    Peer.Connect(K.Version);
    ASSERT_EQ(Peer.Code(), 0);
    // Not logged in: the engine's own refusal (500).
    TVXLWireReader R = Peer.Request(rcOpenDatabase, [](TVXLMemoryStream& S) {
      S.WriteString("DB1");
      S.WriteByte(ltShared);
    });
    EXPECT_EQ(Peer.Code(), 500);
    EXPECT_FALSE(R.String().empty());
    EXPECT_EQ(R.Remaining(), K.LineAndColumn ? 8 : 0) << K.Version;
    // An unknown code: 1103, the message only.
    TVXLWireReader U = Peer.Request(182);
    EXPECT_EQ(Peer.Code(), 1103);
    EXPECT_EQ(U.String(), "An invalid or unknown request was sent to the server");
    EXPECT_EQ(U.Remaining(), 0);
  }
}

TEST_F(Loopback, RequestsBeforeConnectAreInvalid) {
  TRawPeer Peer(Engine.Settings(), Port);
  Peer.Comms.Handshake = true;
  TVXLWireReader R = Peer.Request(210);
  EXPECT_EQ(Peer.Code(), 1103);
  EXPECT_EQ(R.String(), "An invalid or unknown request was sent to the server");
}

TEST_F(Loopback, LoginFramesAreEncipheredOnPlainSessions) {
  for (bool Enciphered : {true, false}) {
    TRawPeer Peer(Engine.Settings(), Port);
    Peer.Connect();
    ASSERT_EQ(Peer.Code(), 0);
    ASSERT_TRUE(Peer.Comms.IsEnciphered(rcLoginToSession));
    // Handshake set: the frame goes out plain, which the server must not
    // take for credentials.
    Peer.Comms.Handshake = !Enciphered;
    Peer.Request(rcLoginToSession, [](TVXLMemoryStream& S) {
      S.WriteString("Administrator");
      S.WriteString(DefaultAdministratorPassword);
    });
    Peer.Comms.Handshake = false;
    if (Enciphered)
      EXPECT_EQ(Peer.Code(), 0);
    else
      EXPECT_NE(Peer.Code(), 0);
  }
}

TEST_F(Loopback, EncryptedSessions) {
  auto C = NewClient("R", false);
  C->SetRemoteEncryption(true);
  C->Connect("client:1", "R", "");
  C->Login("Administrator", DefaultAdministratorPassword);
  EXPECT_EQ(C->GetServerName(), "VXLSrvr");
  auto Server1 = Server.FindServerSession(C->ServerSessionID());
  ASSERT_NE(Server1, nullptr);
  EXPECT_TRUE(Server1->Encrypted());
  Server1.reset();
  // A wrong login on an encrypted session always reads as incorrect.
  auto W = NewClient("W", false);
  W->SetRemoteEncryption(true);
  W->Connect("client:1", "W", "");
  const EVXLException E = SessionErrorOf([&] { W->Login("Nobody", "x"); });
  EXPECT_EQ(E.ErrorCode(), 501);
  EXPECT_EQ(E.ErrorMessage(), "Login failed (The user name or password is incorrect)");
}

// ---- Reconnects

class Reconnects : public Loopback {
 protected:
  // A logged-in client whose reconnect handler always goes on.
  std::unique_ptr<TVXLRemoteSessionManager> ReconnectingClient(const std::string& Name = "R") {
    auto C = AdminClient(Name);
    C->ReconnectCallback = [this](bool& Handled, bool& Continue, bool&) {
      ++ReconnectAsks;
      Handled = true;
      Continue = true;
    };
    return C;
  }
  std::atomic<int32_t> ReconnectAsks{0};
};

TEST_F(Reconnects, ALostReadIsSentAgain) {
  auto C = ReconnectingClient();
  const int32_t ID = C->ServerSessionID();
  Server.DropNextReplyOf = rcGetServerName;
  EXPECT_EQ(C->GetServerName(), "VXLSrvr");
  EXPECT_EQ(ReconnectAsks.load(), 1);
  EXPECT_EQ(C->ServerSessionID(), ID);
  EXPECT_EQ(Server.ServerSessionCount(), 1);
}

TEST_F(Reconnects, ALostCommitHasAnUnknownOutcomeAndRunsOnce) {
  AddDatabaseDB1();
  auto C = ReconnectingClient();
  TVXLDatabaseManager* D = C->OpenDatabase("DB1", ltShared);
  D->StartTransaction({});
  Server.DropNextReplyOf = rcCommitTransaction;
  const EVXLException E = SessionErrorOf([&] { D->Commit(false, false); });
  EXPECT_EQ(E.ErrorCode(), 1101);
  EXPECT_EQ(E.ErrorMessage(), "The request was sent but its reply was lost; its outcome is unknown");
  EXPECT_EQ(ReconnectAsks.load(), 0);
  // It ran once: the transaction is over, and the next request reconnects.
  D->StartTransaction({});
  EXPECT_EQ(ReconnectAsks.load(), 1);
  D->Rollback();
}

TEST_F(Reconnects, WithoutAHandlerTheReconnectionIsCancelled) {
  auto C = AdminClient();
  Server.DropNextReplyOf = rcGetServerName;
  const EVXLException E = SessionErrorOf([&] { C->GetServerName(); });
  EXPECT_EQ(E.ErrorCode(), 1101);
  EXPECT_NE(E.ErrorMessage().find("The reconnection was cancelled"), std::string::npos);
  EXPECT_FALSE(C->ConnectedToServer());
  // A ping reconnects without asking.
  C->Ping();
  EXPECT_TRUE(C->ConnectedToServer());
  EXPECT_EQ(C->GetServerName(), "VXLSrvr");
}

// A raw reconnect for the session of C, with or without its token.
// Sent, when given, is set once the request is on its way.
int32_t RawReconnect(const TVXLEngineManagerSettings& Settings, uint16_t Port, TVXLRemoteSessionManager& C,
                     const TVXLSessionToken* Token, uint32_t Counter = 1, std::atomic<bool>* Sent = nullptr) {
  TRawPeer Peer(Settings, Port);
  Peer.Comms.Handshake = true;
  Peer.Comms.BeginMessage(rcReconnectSession);
  TVXLReconnectRequest R;
  R.ClientIdent = "client:1";
  R.SessionName = C.SessionName();
  R.ClientThreadID = C.ClientThreadID();
  R.ServerSessionID = C.ServerSessionID();
  if (Token) R.Sign(*Token, Counter);
  R.Write(Peer.Comms.CurrentStream());
  Peer.Comms.PrepareSend();
  Peer.Comms.Send();
  if (Sent) *Sent = true;
  Peer.Reply();
  return Peer.Code();
}

TEST_F(Reconnects, TakingOverASessionNeedsItsToken) {
  auto C = AdminClient();
  const TVXLSessionToken Wrong = NewSessionToken();
  for (const TVXLSessionToken* Token : {static_cast<const TVXLSessionToken*>(nullptr), &Wrong})
    EXPECT_EQ(RawReconnect(Engine.Settings(), Port, *C, Token), 1107);
  // The session was not touched: C still works on its connection.
  EXPECT_EQ(C->GetServerName(), "VXLSrvr");
  auto S = Server.FindServerSession(C->ServerSessionID());
  ASSERT_NE(S, nullptr);
  EXPECT_TRUE(S->IsAttached());
  S.reset();
  C->Ping();
}

// The session is held busy until the test lets go: once the reconnect and
// another client's visit went by (a wait of a minute, which only the release
// ends), or only after the reconnect has given up (a wait of a second).
TEST_F(Reconnects, AReconnectWaitsForABusySessionWithoutStallingOthers) {
  for (bool ReleasedWhileWaiting : {true, false}) {
    SCOPED_TRACE(ReleasedWhileWaiting ? "released while it waits" : "busy beyond its wait");
    Restart([&](TVXLServerEngineManager& S) { S.ServerSessionTimeout = ReleasedWhileWaiting ? 60 : 1; });
    auto C = AdminClient();
    TVXLSessionToken Token{};
    ASSERT_TRUE(C->GetSessionToken(Token));
    auto S = Server.FindServerSession(C->ServerSessionID());
    ASSERT_NE(S, nullptr);
    // A request that runs long holds the session's lock.
    std::promise<void> Holding, Release;
    std::shared_future<void> Released = Release.get_future().share();
    wiretest::TBackground Busy([&] {
      std::lock_guard<TVXLCriticalSection> L(S->SessionLock());
      Holding.set_value();
      Released.wait();
    });
    Holding.get_future().wait();
    std::atomic<bool> Sent{false};
    std::future<int32_t> Reconnected = std::async(std::launch::async, [&] {
      return RawReconnect(Engine.Settings(), Port, *C, &Token, 1, &Sent);
    });
    ASSERT_TRUE(WaitUntil([&] { return Sent.load(); }));
    // Meanwhile other clients connect, log in and leave.
    auto Other = AdminClient("Other");
    Other->Ping();
    Other->Logout();
    int32_t Code = -1;
    if (ReleasedWhileWaiting) {
      Release.set_value();
      Code = Reconnected.get();
    } else {
      Code = Reconnected.get();
      Release.set_value();
    }
    EXPECT_EQ(Code, ReleasedWhileWaiting ? 0 : 1107);
    EXPECT_EQ(Busy.Join(), "");
    // A reconnect that gave up on the busy session left the token usable
    // (with a new attempt counter); one that succeeded moved it on.
    EXPECT_EQ(RawReconnect(Engine.Settings(), Port, *C, &Token, 2), ReleasedWhileWaiting ? 1107 : 0);
    S.reset();
  }
}

TEST_F(Reconnects, DeadSessionsAreSweptByCountAndAge) {
  std::vector<std::unique_ptr<TVXLRemoteSessionManager>> Clients;
  for (const char* Name : {"D1", "D2", "D3"}) Clients.push_back(AdminClient(Name));
  std::vector<int32_t> IDs;
  for (auto& C : Clients) IDs.push_back(C->ServerSessionID());
  // Each connection breaks after its login: the sessions stay, dead.
  for (int32_t ID : IDs) Server.FindServerSession(ID)->CloseAttachedConnection();
  ASSERT_TRUE(WaitUntil([&] { return Server.DeadSessionCount() == 3; }));
  Server.ServerMaxDeadSessions = 1;
  Server.ServerDeadSessionExpiration = 0;
  Server.SweepDeadSessions();
  EXPECT_EQ(Server.ServerSessionCount(), 1);
  EXPECT_NE(Server.FindServerSession(IDs[0]), nullptr);
  Server.ServerMaxDeadSessions = 64;
  Server.ServerDeadSessionExpiration = 1;
  // Swept once they have aged past the second.
  EXPECT_TRUE(WaitUntil([&] {
    Server.SweepDeadSessions();
    return Server.ServerSessionCount() == 0;
  }));
  // The first client's session is gone: its reconnect is refused.
  Clients[0]->ReconnectCallback = [](bool& Handled, bool& Continue, bool&) { Handled = Continue = true; };
  EXPECT_EQ(SessionErrorOf([&] { Clients[0]->GetServerName(); }).ErrorCode(), 1107);
}

TEST_F(Reconnects, DisconnectAndRemoveOtherSessions) {
  auto Admin = AdminClient("Admin");
  auto Other = ReconnectingClient("Other");
  auto S = Server.FindServerSession(Admin->ServerSessionID());
  ASSERT_NE(S, nullptr);
  {
    std::lock_guard<TVXLCriticalSection> L(S->SessionLock());
    EXPECT_EQ(SessionErrorOf([&] { S->DisconnectSession(S->SessionID()); }).ErrorCode(), 1108);
    EXPECT_EQ(SessionErrorOf([&] { S->RemoveSession(987654); }).ErrorCode(), 1107);
    EXPECT_TRUE(S->DisconnectSession(Other->ServerSessionID()));
  }
  // Detached, not removed: the client reconnects to it.
  EXPECT_EQ(Other->GetServerName(), "VXLSrvr");
  EXPECT_EQ(ReconnectAsks.load(), 1);
  {
    std::lock_guard<TVXLCriticalSection> L(S->SessionLock());
    EXPECT_TRUE(S->RemoveSession(Other->ServerSessionID()));
  }
  EXPECT_EQ(SessionErrorOf([&] { Other->GetServerName(); }).ErrorCode(), 1107);
}

// The first column of every row of SQL's result, as text.
std::vector<std::string> ColumnOf(TVXLDatabaseManager& D, const std::string& SQL) {
  std::unique_ptr<TVXLStatementManager> S(D.PrepareStatement(SQL));
  std::unique_ptr<TVXLCursor> C(S->Execute());
  std::vector<std::string> Values;
  if (!C) return Values;
  std::unique_ptr<TVXLCursorRow> Row = C->CreateRow();
  const int32_t Column = C->CursorColumns().GetColumn(0)->GetSourceColumn()->Index();
  for (C->First(); !C->GetEof(); C->Next()) {
    C->GetCurrentRow(*Row, false);
    Values.push_back(Row->RowValues().GetValue(Column)->GetAsString());
  }
  return Values;
}

// A client whose connection ends inside a transaction leaves its session on
// the server, listed as not connected, with the transaction and its lock
// on the table, until an administrator removes it or the sweep does after
// its expiry: then its write is rolled back and another session writes the
// same row at once (a lock still held would make that write fail with 300
// after its wait).
TEST_F(Reconnects, ADeadSessionKeepsItsTransactionUntilItIsRemoved) {
  AddDatabaseDB1();
  RunInDB1({"CREATE TABLE T (ID INTEGER PRIMARY KEY)", "INSERT INTO T VALUES (1)"});
  auto Admin = AdminClient("Admin");
  TVXLDatabaseManager* AD = Admin->OpenDatabase("DB1", ltShared);
  for (const bool Swept : {false, true}) {
    SCOPED_TRACE(Swept ? "swept after its expiry" : "removed by an administrator");
    auto Dying = AdminClient("Dying");
    TVXLDatabaseManager* DD = Dying->OpenDatabase("DB1", ltShared);
    DD->StartTransaction({});
    std::unique_ptr<TVXLStatementManager>(DD->PrepareStatement("INSERT INTO T VALUES (2)"))->Execute();
    const std::string ID = std::to_string(Dying->ServerSessionID());
    Server.FindServerSession(Dying->ServerSessionID())->CloseAttachedConnection();
    ASSERT_TRUE(WaitUntil([&] { return Server.DeadSessionCount() == 1; }));

    EXPECT_EQ(ColumnOf(*AD, "SELECT \"Connected\" FROM Configuration.ServerSessions WHERE ID = " + ID),
              std::vector<std::string>{"FALSE"});
    const std::vector<std::string> Locks = ColumnOf(
        *AD, "SELECT \"LockType\" FROM Configuration.ServerSessionLocks WHERE \"SessionID\" = " + ID +
                 " AND \"ObjectName\" = 'T'");
    EXPECT_NE(std::find(Locks.begin(), Locks.end(), "Transaction"), Locks.end()) << testing::PrintToString(Locks);
    EXPECT_EQ(ColumnOf(*AD, "SELECT COUNT(*) FROM T"), std::vector<std::string>{"1"});

    if (Swept) {
      Server.ServerDeadSessionExpiration = 1;
      EXPECT_TRUE(WaitUntil([&] {
        Server.SweepDeadSessions();
        return Server.DeadSessionCount() == 0;
      }));
      Server.ServerDeadSessionExpiration = 300;
    } else {
      std::unique_ptr<TVXLStatementManager>(AD->PrepareStatement("REMOVE SERVER SESSION " + ID))->Execute();
    }
    EXPECT_EQ(Server.FindServerSession(std::stoi(ID)), nullptr);
    std::unique_ptr<TVXLStatementManager>(AD->PrepareStatement("INSERT INTO T VALUES (2)"))->Execute();
    EXPECT_EQ(ColumnOf(*AD, "SELECT COUNT(*) FROM T"), std::vector<std::string>{"2"});
    std::unique_ptr<TVXLStatementManager>(AD->PrepareStatement("DELETE FROM T WHERE ID = 2"))->Execute();
    Dying->CloseDatabase(DD);
  }
  Admin->CloseDatabase(AD);
  Admin->Logout();
}

// ---- Threads

TEST_F(Loopback, AHeldCallbackDoesNotStallOtherSessions) {
  auto Held = NewClient("Held");
  std::promise<void> Entered, Release;
  std::shared_future<void> Released = Release.get_future().share();
  Held->OnLogin = [&](bool& Result, std::string&, std::string&, bool& Continue) {
    Entered.set_value();
    Released.wait();
    Result = false;
    Continue = false;
  };
  wiretest::TBackground Login([&] { Held->Login("Administrator", "wrong"); });
  Entered.get_future().wait();

  auto Other = AdminClient("Other");
  Other->Ping();
  EXPECT_EQ(Other->GetServerName(), "VXLSrvr");
  Other->Logout();
  Release.set_value();
  EXPECT_NE(Login.Join(), "");
}

TEST_F(Loopback, RequestsSentDuringACallbackAreServedUnderItsLock) {
  auto C = NewClient();
  std::string Name;
  int32_t NestedLogin = 0;
  C->OnLogin = [&](bool& Result, std::string& User, std::string& Password, bool& Continue) {
    Name = C->GetServerName();
    // The session cannot log in again while its login waits.
    NestedLogin = SessionErrorOf([&] { C->Login("Administrator", DefaultAdministratorPassword); }).ErrorCode();
    User = "Administrator";
    Password = DefaultAdministratorPassword;
    Result = Continue = true;
  };
  C->Login("Administrator", "wrong");
  EXPECT_EQ(Name, "VXLSrvr");
  EXPECT_EQ(NestedLogin, 1103);
  EXPECT_TRUE(C->LoggedIn());
  EXPECT_EQ(C->GetCurrentUserName(), "Administrator");
}

TEST_F(Loopback, AnExceptionInACallbackEndsTheRequestWithoutReconnecting) {
  auto C = NewClient();
  int32_t Asked = 0;
  C->ReconnectCallback = [&](bool& Handled, bool& Continue, bool&) {
    ++Asked;
    Handled = Continue = true;
  };
  C->OnLogin = [](bool&, std::string&, std::string&, bool&) { throw std::runtime_error("application failure"); };
  try {
    C->Login("Administrator", "wrong");
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& E) {
    EXPECT_STREQ(E.what(), "application failure");
  }
  EXPECT_EQ(Asked, 0);
  EXPECT_TRUE(C->ConnectedToServer());
  C->Login("Administrator", DefaultAdministratorPassword);
  EXPECT_EQ(C->GetServerName(), "VXLSrvr");
}

TEST_F(Loopback, SessionEventsArriveOneAtATime) {
  Server.Close();
  std::mutex Lock;
  std::vector<std::pair<int32_t, TVXLServerSessionEventType>> Events;
  std::atomic<int32_t> Inside{0};
  std::atomic<bool> Overlap{false};
  Server.OnServerSessionEvent = [&](TVXLServerSessionEventType Type, TVXLServerSessionManager* S) {
    if (Inside.fetch_add(1) != 0) Overlap = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    {
      std::lock_guard<std::mutex> L(Lock);
      Events.emplace_back(S->SessionID(), Type);
    }
    Inside.fetch_sub(1);
  };
  Server.Open();
  Port = Server.ListeningPort();
  std::vector<std::unique_ptr<wiretest::TBackground>> Workers;
  for (int I = 0; I < 4; ++I)
    Workers.push_back(std::make_unique<wiretest::TBackground>([&, I] {
      auto C = AdminClient("E" + std::to_string(I));
      C->Ping();
      C->Logout();
    }));
  for (auto& W : Workers) EXPECT_EQ(W->Join(), "");
  ASSERT_TRUE(WaitUntil([&] { return Server.ServerSessionCount() == 0; }));
  EXPECT_FALSE(Overlap.load());
  std::lock_guard<std::mutex> L(Lock);
  // Each session: open, connect, login, logout, disconnect, close.
  EXPECT_EQ(Events.size(), 4u * 6u);
  std::map<int32_t, std::vector<TVXLServerSessionEventType>> PerSession;
  for (auto& [ID, Type] : Events) PerSession[ID].push_back(Type);
  for (auto& [ID, Types] : PerSession)
    EXPECT_EQ(Types, (std::vector<TVXLServerSessionEventType>{seOpen, seConnect, seLogin, seLogout, seDisconnect,
                                                               seClose}));
}

TEST_F(Loopback, StopFreesEverySessionWhileACallbackIsHeld) {
  auto Idle = AdminClient("Idle");
  auto Held = NewClient("Held");
  std::promise<void> Entered;
  std::atomic<bool> Release{false};
  Held->OnLogin = [&](bool& Result, std::string&, std::string&, bool&) {
    Entered.set_value();
    while (!Release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Result = false;
  };
  wiretest::TBackground Login([&] { Held->Login("Administrator", "wrong"); });
  Entered.get_future().wait();
  // The held callback is released only once Close returns: it cannot have
  // waited for it.
  Server.Close();
  EXPECT_EQ(Server.ServerSessionCount(), 0);
  EXPECT_EQ(Server.SessionCount(), 0);
  Release = true;
  EXPECT_NE(Login.Join(), "");
}

// A request with no end of its own (a procedure looping for good) does not
// hold the server's Close: Close asks it to stop, as a debugger's Stop
// does, and the client's call ends. A Close that still waited
// for it after the wait limit never would end: the test program is ended
// rather than left hanging.
TEST_F(Loopback, CloseStopsARequestThatWouldNeverEnd) {
  AddDatabaseDB1();
  auto Local = AdminSession("Setup");
  auto* L = dynamic_cast<TVXLLocalDatabaseManager*>(Local->OpenDatabase("DB1", ltShared));
  ASSERT_NE(L, nullptr);
  L->ExecuteStatement("CREATE TABLE Began (X INTEGER)");
  L->ExecuteStatement(
      "CREATE PROCEDURE Spin () BEGIN DECLARE N INTEGER DEFAULT 0; EXECUTE IMMEDIATE 'INSERT INTO Began VALUES (1)'; "
      "WHILE TRUE DO SET N = N + 1; END WHILE; END");
  auto C = AdminClient();
  TVXLDatabaseManager* D = C->OpenDatabase("DB1", ltShared);
  ASSERT_NE(D, nullptr);
  wiretest::TBackground Run([&] {
    std::unique_ptr<TVXLProcedureManager> P(D->PrepareProcedure("Spin"));
    P->Execute();
  });
  // The procedure's row is in once the server runs its loop.
  const auto Began = [&] {
    std::unique_ptr<TVXLStatementManager> St(L->PrepareStatement("SELECT COUNT(*) FROM Began"));
    std::unique_ptr<TVXLCursor> Cursor(St->Execute());
    std::unique_ptr<TVXLCursorRow> Row = Cursor->CreateRow();
    Cursor->First();
    Cursor->GetCurrentRow(*Row, false);
    return Row->RowValues().GetValue(Cursor->CursorColumns().GetColumn(0)->GetSourceColumn()->Index())->GetAsInteger() > 0;
  };
  ASSERT_TRUE(WaitUntil(Began));
  std::packaged_task<void()> Task([&] { Server.Close(); });
  std::future<void> Closed = Task.get_future();
  std::thread Closer(std::move(Task));
  if (Closed.wait_for(test::WaitLimit) != std::future_status::ready) {
    std::fprintf(stderr, "Close waited for a request that does not end\n");
    std::abort();
  }
  Closer.join();
  Closed.get();
  EXPECT_EQ(Server.ServerSessionCount(), 0);
  // The client's call has ended too (a stopped procedure returns as one
  // that did not complete, or the closed connection fails the call).
  Run.Join();
  TVXLDatabaseManager* LD = L;
  Local->CloseDatabase(LD);
}

// A request that waits for a row lock held by a session whose client has
// gone (the lock stays until that session is swept away) ends at Close's
// stop request: its retries, set to add up to days, are not sat out.
// Close returning at all shows it; nothing is timed.
TEST_F(Loopback, CloseEndsARowLockWait) {
  AddDatabaseDB1();
  RunInDB1({"CREATE TABLE T (X INTEGER)", "INSERT INTO T VALUES (1)"});
  auto Holder = AdminClient("Holder");
  TVXLDatabaseManager* HD = Holder->OpenDatabase("DB1", ltShared);
  std::unique_ptr<TVXLCursor> HC(HD->OpenTable("", "T", false, false));
  auto HRow = HC->CreateRow();
  HC->First();
  HC->GetCurrentRow(*HRow, true);
  // The holder's client goes away: its session stays, dead, with the lock.
  auto Dead = Server.FindServerSession(Holder->ServerSessionID());
  ASSERT_NE(Dead, nullptr);
  Dead->CloseAttachedConnection();
  ASSERT_TRUE(WaitUntil([&] { return !Dead->IsAttached(); }));

  auto Waiter = NewClient("Waiter", false);
  Waiter->RecordLockRetryCount = 1000000;
  Waiter->RecordLockWaitTime = 1000;
  Waiter->Connect("client:1", "Waiter", "");
  Waiter->Login("Administrator", DefaultAdministratorPassword);
  TVXLDatabaseManager* WD = Waiter->OpenDatabase("DB1", ltShared);
  std::unique_ptr<TVXLCursor> WC(WD->OpenTable("", "T", false, false));
  auto WRow = WC->CreateRow();
  WC->First();
  auto Busy = Server.FindServerSession(Waiter->ServerSessionID());
  ASSERT_NE(Busy, nullptr);
  std::atomic<int32_t> Failed{-1};
  wiretest::TBackground Wait([&] { Failed = SessionErrorOf([&] { WC->GetCurrentRow(*WRow, true); }).ErrorCode(); });
  // The request runs (holding its session) once the lock is waited for.
  ASSERT_TRUE(WaitUntil([&] {
    if (!Busy->SessionLock().TryEnter()) return true;
    Busy->SessionLock().Leave();
    return false;
  }));
  Busy.reset();
  Dead.reset();
  Server.Close();
  EXPECT_EQ(Server.ServerSessionCount(), 0);
  EXPECT_EQ(Wait.Join(), "");
  EXPECT_NE(Failed.load(), 0) << "the row was never had";
  WC.reset();
  HC.reset();
}

}  // namespace
}  // namespace loopback_test
}  // namespace vxl::loopback
