// A remote store whose server dies in the middle of a copy: the other
// server runs in a forked child and is killed with -9 between two pieces
// of a file copy to or from it; a server of this process then takes its
// address over. The copy fails, no piece is sent again, no target or
// temporary file is left, and the session opens the store once more.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "local/execution/vxlstmtmgr.h"
#include "local/management/vxlmixedsessionmgr.h"
#include "model/vxlcursor.h"
#include "remote/vxlloopbacktest.h"
#include "remote/vxlmixedtest.h"

namespace vxl::loopback {
namespace mixedkill_test {
namespace {

namespace fs = std::filesystem;

using mixedtest::Entries;
using mixedtest::RandomBytes;
using mixedtest::ReadAll;
using mixedtest::WriteAll;

// Settings every server of the test shares: the configuration folder, its
// encryption password, any client address.
void Configure(TVXLServerEngineManager& Server, const std::string& ConfigPath, uint16_t Port) {
  Server.Settings().SetConfigPath(ConfigPath);
  Server.Settings().SetEncryptionPassword("loopback secret");
  Server.ServerPort = Port;
  Server.ServerAuthorizedAddresses.Add("*");
  Server.ServerSessionTimeout = test::WaitLimitSeconds;
  Server.ServerDeadSessionInterval = 3600;
}

class MixedKilledServer : public test::SessionTest {
 protected:
  void SetUp() override {
    Engine.Settings().SetEncryptionPassword("loopback secret");
    Far = Folder.Path + "/far";
    Near = Folder.Path + "/near";
    fs::create_directories(Far);
    fs::create_directories(Near);
    // The other server's configuration: a database and its store Far.
    auto Setup = AdminSession("Setup");
    fs::create_directories(Folder.Path + "/db1");
    AddDatabase(*Setup, "DB1", Folder.Path + "/db1");
    auto* D = dynamic_cast<TVXLLocalDatabaseManager*>(Setup->OpenDatabase("DB1", ltShared));
    ASSERT_NE(D, nullptr);
    Run(*D, "CREATE STORE Far AS LOCAL PATH '" + Far + "'");
    TVXLDatabaseManager* Closing = D;
    Setup->CloseDatabase(Closing);
    Setup->Disconnect();
  }
  void TearDown() override {
    if (Child > 0) {
      ::kill(Child, SIGKILL);
      ::waitpid(Child, nullptr, 0);
    }
    if (DB) {
      TVXLDatabaseManager* D = DB;
      S->CloseDatabase(D);
    }
    S.reset();
    if (Back) Back->Close();
  }

  // The other server in a child process: its port, once it listens.
  void StartChildServer() {
    int Pipe[2];
    ASSERT_EQ(::pipe(Pipe), 0);
    Child = ::fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      ::close(Pipe[0]);
      uint16_t Listening = 0;
      try {
        static TVXLServerEngineManager Server;  // never freed: the child is killed
        Configure(Server, Folder.Path + "/config", 0);
        Server.Open();
        Listening = Server.ListeningPort();
      } catch (...) {
      }
      (void)!::write(Pipe[1], &Listening, sizeof Listening);
      for (;;) ::pause();
    }
    ::close(Pipe[1]);
    const bool Got = ::read(Pipe[0], &Port, sizeof Port) == static_cast<ssize_t>(sizeof Port);
    ::close(Pipe[0]);
    ASSERT_TRUE(Got && Port != 0);
  }
  void KillChildServer() {
    ::kill(Child, SIGKILL);
    ::waitpid(Child, nullptr, 0);
    Child = 0;
  }
  // A server of this process on the dead one's port and configuration.
  void BringServerBack() {
    Back = std::make_unique<TVXLServerEngineManager>();
    Configure(*Back, Folder.Path + "/config", Port);
    Back->Open();
  }

  // This side: a mixed session with the local store L and the remote R.
  void OpenThisSide() {
    fs::create_directories(Folder.Path + "/local");
    S = std::make_unique<TVXLMixedSessionManager>(Engine);
    S->Settings().SetConfigPath(Folder.Path + "/local");
    S->Connect("host:1", "M", "");
    S->Login("Administrator", DefaultAdministratorPassword);
    AddDatabase(*S, "Db", Folder.Path + "/db");
    DB = dynamic_cast<TVXLLocalDatabaseManager*>(S->OpenDatabase("Db", ltShared));
    ASSERT_NE(DB, nullptr);
    Run(*DB, "CREATE STORE L AS LOCAL PATH '" + Near + "'");
    Run(*DB, "CREATE STORE R AS REMOTE ADDRESS '127.0.0.1' PORT " + std::to_string(Port) +
                 " USER Administrator PASSWORD '" + DefaultAdministratorPassword + "' STORE Far TIMEOUT 10");
  }

  static void Run(TVXLLocalDatabaseManager& D, const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> St(D.PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> C(St->Execute());
  }

  std::string Far, Near;
  pid_t Child = 0;
  uint16_t Port = 0;
  std::unique_ptr<TVXLServerEngineManager> Back;
  std::unique_ptr<TVXLMixedSessionManager> S;
  TVXLLocalDatabaseManager* DB = nullptr;
};

TEST_F(MixedKilledServer, TheCopyFailsWithoutResendingAndLeavesNoFile) {
  struct TCase {
    const char* Name;
    bool ToRemote;
    int32_t Transfer;  // the request that moves the pieces
  };
  const TCase Cases[] = {
      {"to the remote store", true, rcWriteFileToStore},
      {"from the remote store", false, rcReadFileFromStore},
  };
  const std::string Data = RandomBytes(1 << 20);
  WriteAll(Near + "/src.dat", Data);
  WriteAll(Far + "/src.dat", Data);
  WriteAll(Far + "/old.dat", "the old contents");

  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    StartChildServer();
    if (::testing::Test::HasFatalFailure()) return;
    OpenThisSide();
    // The copy's start and every piece are reported; after the third piece
    // the other server dies and this process's server takes its address,
    // waiting to drop the first transfer that would reach it.
    S->SetProgressTimeInterval(0);
    int32_t Reports = 0;
    S->OnProgress = [&](int32_t, bool&) {
      if (++Reports != 4) return;
      KillChildServer();
      BringServerBack();
      Back->DropNextReplyOf = C.Transfer;
    };
    const EVXLException E = SessionErrorOf([&] {
      if (C.ToRemote)
        S->CopyFile("L", "src.dat", "old.dat", "R");
      else
        S->CopyFile("R", "src.dat", "got.dat", "L");
    });
    // Lost with the request sent (its outcome unknown), or before it left:
    // then the reconnect finds no such session on the server that took over.
    EXPECT_TRUE(E.ErrorCode() == VXLErrorConnectionLost || E.ErrorCode() == 1107) << E.what();
    EXPECT_GE(Reports, 4);
    S->OnProgress = nullptr;
    ASSERT_TRUE(Back);
    // Nothing of the copy reached the server that took over.
    EXPECT_EQ(Back->DropNextReplyOf.load(), C.Transfer);
    Back->DropNextReplyOf = 0;

    // The store opens again through the server that is back; the old
    // file is whole and neither side holds a target or a temporary file.
    TVXLStoreManager* M = S->OpenStore("R", ltShared, false);
    ASSERT_NE(M, nullptr);
    M->ListFiles("*");
    S->CloseStore(M);
    EXPECT_EQ(ReadAll(Far + "/old.dat"), "the old contents");
    EXPECT_EQ(Entries(Far), (std::vector<std::string>{"old.dat", "src.dat"}));
    EXPECT_EQ(Entries(Near), (std::vector<std::string>{"src.dat"}));
    EXPECT_TRUE(WaitUntil([&] { return Back->ServerSessionCount() == 0; }));

    TVXLDatabaseManager* D = DB;
    S->CloseDatabase(D);
    DB = nullptr;
    S.reset();
    Back->Close();
    Back.reset();
    fs::remove_all(Folder.Path + "/local");
    fs::remove_all(Folder.Path + "/db");
  }
}

}  // namespace
}  // namespace mixedkill_test
}  // namespace vxl::loopback
