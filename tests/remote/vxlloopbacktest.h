// The loopback fixture: a database server on 127.0.0.1 (a free port, its
// connection threads in this process) over a fresh configuration folder,
// remote sessions of a client engine connecting to it, and a raw peer that
// speaks frames by hand.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "local/vxlsessiontest.h"
#include "remote/vxlremotesession.h"
#include "remote/vxlserverengine.h"
#include "remote/vxlwiretest.h"
#include "support/vxlwaitlimit.h"

namespace vxl::loopback {

using test::SessionErrorOf;

// Waits up to Seconds for Condition; its last answer. The conditions are
// ones the server reaches by itself (see test::WaitLimit).
inline bool WaitUntil(const std::function<bool()>& Condition, int Seconds = test::WaitLimitSeconds) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
  while (!Condition()) {
    if (std::chrono::steady_clock::now() > Deadline) return false;
    // A short nap: loops of a thousand cycles wait here once a cycle.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A peer that writes and reads frames by hand over its own connection.
class TRawPeer {
 public:
  TRawPeer(const TVXLEngineManagerSettings& Settings, uint16_t Port) : Comms(Settings, wsClient) {
    Socket.Connect("", "127.0.0.1", Port, "");
    Comms.Timeout = test::WaitLimitSeconds;
    Comms.SetSocket(&Socket);
  }
  // Sends a frame of Code with the body Write puts in; then, unless Code
  // is one that gets no reply, receives the reply.
  TVXLWireReader Request(int32_t Code, const std::function<void(TVXLMemoryStream&)>& Write = {}) {
    Comms.BeginMessage(Code);
    if (Write) Write(Comms.CurrentStream());
    Comms.PrepareSend();
    Comms.Send();
    return Reply();
  }
  TVXLWireReader Reply() {
    bool Stay = true;
    Comms.Receive(Stay);
    if (!Stay) throw EVXLPlatformError("no reply");
    Comms.ProcessReceived();
    return TVXLWireReader(Comms.CurrentStream(), wsClient);
  }
  int32_t Code() { return Comms.CurrentStream().Code; }
  // A connect request as a client of Version sends it.
  TVXLWireReader Connect(Decimal Version = VXLProtocolVersion, bool Encrypted = false) {
    Comms.Handshake = true;
    TVXLWireReader R = Request(rcConnectSession, [&](TVXLMemoryStream& S) {
      TVXLConnectRequest C;
      C.ClientVersion = Version;
      C.Encrypted = Encrypted;
      C.ClientIdent = "raw:1";
      C.SessionName = "Raw";
      C.Write(S, 0);
    });
    Comms.Handshake = false;
    Comms.Encrypted = Encrypted;
    return R;
  }

  TVXLClientSocketWrapper Socket;
  wiretest::TTestCommsManager Comms;
};

class Loopback : public test::SessionTest {
 protected:
  void SetUp() override {
    Server.Settings().SetConfigPath(Folder.Path + "/config");
    Server.Settings().SetEncryptionPassword("loopback secret");
    Engine.Settings().SetEncryptionPassword("loopback secret");
    Server.ServerPort = 0;
    Server.ServerAuthorizedAddresses.Add("*");
    // Each end waits for the other as long as a loaded machine may need
    // for the heaviest request (test::WaitLimit).
    Server.ServerSessionTimeout = test::WaitLimitSeconds;
    Server.ServerDeadSessionInterval = 3600;
    Server.Open();
    Port = Server.ListeningPort();
    ASSERT_NE(Port, 0);
  }
  void TearDown() override { Server.Close(); }

  // Stops the server, lets Configure change its settings, starts it again.
  void Restart(const std::function<void(TVXLServerEngineManager&)>& Configure) {
    Server.Close();
    Configure(Server);
    Server.Open();
    Port = Server.ListeningPort();
  }

  // A remote session connected to the server (not logged in).
  std::unique_ptr<TVXLRemoteSessionManager> NewClient(const std::string& Name = "R", bool Connect = true) {
    auto C = std::make_unique<TVXLRemoteSessionManager>(Engine);
    C->RemotePort = Port;
    C->SetRemotePing(false);
    C->SetRemoteTimeout(test::WaitLimitSeconds);
    if (Connect) C->Connect("client:1", Name, "A remote session");
    return C;
  }
  std::unique_ptr<TVXLRemoteSessionManager> AdminClient(const std::string& Name = "R") {
    auto C = NewClient(Name);
    C->Login("Administrator", DefaultAdministratorPassword);
    return C;
  }
  // A database entry DB1 in the server's configuration, made through a
  // local session of the client engine on the same folder.
  void AddDatabaseDB1() {
    auto Local = AdminSession("Setup");
    test::sfs::create_directories(Folder.Path + "/db1");
    AddDatabase(*Local, "DB1", Folder.Path + "/db1");
    Local->Disconnect();
  }
  // Runs Statements in DB1 through a local session on the same folder.
  void RunInDB1(const std::vector<std::string>& Statements) {
    auto Local = AdminSession("Setup");
    TVXLDatabaseManager* D = Local->OpenDatabase("DB1", ltShared);
    ASSERT_NE(D, nullptr);
    for (const std::string& SQL : Statements) {
      std::unique_ptr<TVXLStatementManager> S(D->PrepareStatement(SQL));
      std::unique_ptr<TVXLCursor> R(S->Execute());
    }
    Local->CloseDatabase(D);
    Local->Disconnect();
  }

  TVXLServerEngineManager Server;
  uint16_t Port = 0;
};

}  // namespace vxl::loopback
