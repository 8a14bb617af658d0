// Mixed sessions: a local session whose store R lives on another server (a
// server of this process on 127.0.0.1, its store Far a folder of its own).
// Files are listed, copied, renamed and deleted there; local targets refuse
// it; connections, failures, store changes, the engine's Stop and secrets.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <sstream>

#include "local/execution/vxlstmtmgr.h"
#include "local/management/vxlmixedsessionmgr.h"
#include "model/vxlcursor.h"
#include "model/vxlstore.h"
#include "model/vxlsystables.h"
#include "remote/vxlloopbacktest.h"
#include "remote/vxlmixedtest.h"
#include "remote/vxlremotesession.h"

namespace vxl::loopback {
namespace mixed_test {
namespace {

namespace fs = std::filesystem;

using mixedtest::Entries;
using mixedtest::RandomBytes;
using mixedtest::ReadAll;
using mixedtest::WriteAll;

class Mixed : public Loopback {
 protected:
  void SetUp() override {
    Loopback::SetUp();
    Far = Folder.Path + "/far";
    Near = Folder.Path + "/near";
    // The other server's store Far, defined in its configuration.
    AddDatabaseDB1();
    {
      auto Setup = AdminSession("Setup");
      auto* D = dynamic_cast<TVXLLocalDatabaseManager*>(Setup->OpenDatabase("DB1", ltShared));
      Run(*D, "CREATE STORE Far AS LOCAL PATH '" + Far + "'");
      // A store of the server's own that lives on the server itself.
      Run(*D, "CREATE STORE Loop AS REMOTE ADDRESS '127.0.0.1' PORT " + std::to_string(Port) +
                  " USER Administrator PASSWORD '" + DefaultAdministratorPassword + "' STORE Far");
      TVXLDatabaseManager* Closing = D;
      Setup->CloseDatabase(Closing);
    }
    fs::create_directories(Far);
    Server.OnServerSessionEvent = [this](auto EventType, auto*) {
      if (EventType == seOpen) ++Opens;
    };
    // This side: a configuration of its own, a database and two stores.
    S = NewMixed(Engine);
    AddDatabase(*S, "Db", Folder.Path + "/db");
    DB = dynamic_cast<TVXLLocalDatabaseManager*>(S->OpenDatabase("Db", ltShared));
    ASSERT_NE(DB, nullptr);
    Run(*DB, "CREATE STORE L AS LOCAL PATH '" + Near + "'");
    Run(*DB, "CREATE STORE R AS REMOTE ADDRESS '127.0.0.1' PORT " + std::to_string(Port) +
                 " USER Administrator PASSWORD '" + DefaultAdministratorPassword + "' STORE Far");
    fs::create_directories(Near);
  }
  void TearDown() override {
    if (DB) {
      TVXLDatabaseManager* D = DB;
      S->CloseDatabase(D);
    }
    S.reset();
    // The server's threads may still report the sessions that end now.
    Loopback::TearDown();
    Server.OnServerSessionEvent = nullptr;
  }

  // A logged-in mixed session of Engine on a configuration folder of its own.
  std::unique_ptr<TVXLMixedSessionManager> NewMixed(TVXLEngineManager& On) {
    fs::create_directories(Folder.Path + "/local");
    auto M = std::make_unique<TVXLMixedSessionManager>(On);
    M->Settings().SetConfigPath(Folder.Path + "/local");
    M->Connect("host:1", "M", "");
    M->Login("Administrator", DefaultAdministratorPassword);
    return M;
  }

  static void Run(TVXLLocalDatabaseManager& D, const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> St(D.PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> C(St->Execute());
  }
  void Run(const std::string& SQL) { Run(*DB, SQL); }
  // Every row of SQL's result, its columns joined by "|".
  std::vector<std::string> Rows(const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> St(DB->PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> C(St->Execute());
    std::vector<std::string> Result;
    if (!C) return Result;
    std::unique_ptr<TVXLCursorRow> Row = C->CreateRow();
    TVXLCursorColumns& Visible = C->CursorColumns();
    for (C->First(); !C->GetEof(); C->Next()) {
      C->GetCurrentRow(*Row, false);
      std::string Line;
      for (int32_t I = 0; I < Visible.Count(); ++I) {
        TVXLValue* V = Row->RowValues().GetValue(Visible.GetColumn(I)->GetSourceColumn()->Index());
        if (I > 0) Line += "|";
        Line += V->GetIsNull() ? "NULL" : V->GetAsString();
      }
      Result.push_back(Line);
    }
    return Result;
  }
  int32_t ErrorOf(const std::string& SQL) {
    return SessionErrorOf([&] { Run(SQL); }).ErrorCode();
  }
  TVXLStore& StoreR() { return *static_cast<TVXLStore*>(S->Configuration().Stores().FindByName("R", true)); }

  std::string Far, Near;
  std::atomic<int32_t> Opens{0};
  std::unique_ptr<TVXLMixedSessionManager> S;
  TVXLLocalDatabaseManager* DB = nullptr;
};

// ---------------------------------------------------------------- files

TEST_F(Mixed, FilesOfTheRemoteStoreAreListedCopiedRenamedAndDeleted) {
  const std::string Big = RandomBytes(1 << 20);
  WriteAll(Near + "/zero.dat", "");
  WriteAll(Near + "/big.dat", Big);
  for (const char* Name : {"zero.dat", "big.dat"}) {
    SCOPED_TRACE(Name);
    const std::string N = Name;
    Run("COPY FILE \"" + N + "\" IN STORE L TO \"" + N + "\" IN STORE R");
    EXPECT_TRUE(ReadAll(Far + "/" + N) == ReadAll(Near + "/" + N));
    Run("COPY FILE \"" + N + "\" IN STORE R TO \"back-" + N + "\" IN STORE L");
    EXPECT_TRUE(ReadAll(Near + "/back-" + N) == ReadAll(Near + "/" + N));
  }
  EXPECT_EQ(ReadAll(Far + "/big.dat").size(), Big.size());
  // Within the remote store the other server copies, renames and deletes.
  Run("COPY FILE \"big.dat\" IN STORE R TO \"twin.dat\"");
  EXPECT_TRUE(ReadAll(Far + "/twin.dat") == Big);
  Run("RENAME FILE \"twin.dat\" IN STORE R TO \"moved.dat\"");
  EXPECT_EQ(Entries(Far), (std::vector<std::string>{"big.dat", "moved.dat", "zero.dat"}));
  Run("DELETE FILE \"moved.dat\" FROM STORE R");
  EXPECT_EQ(Entries(Far), (std::vector<std::string>{"big.dat", "zero.dat"}));

  // The three file tables list what the other server reports, backup and
  // update headers included.
  Run("CREATE TABLE T (A INTEGER)");
  Run("INSERT INTO T VALUES (1)");
  Run("BACKUP DATABASE Db AS bk TO STORE L");
  Run("PUBLISH DATABASE Db TABLES T");
  Run("INSERT INTO T VALUES (2)");
  Run("SAVE UPDATES FOR DATABASE Db AS up TO STORE L");
  for (const std::string& N : Entries(Near))
    if (N.find(".VXL") != std::string::npos) Run("COPY FILE \"" + N + "\" IN STORE L TO \"" + N + "\" IN STORE R");
  struct TCase {
    const char* Table;
    const char* Set;
    std::vector<std::string> Names;
  };
  const TCase Cases[] = {
      {"Files", "FILES", {"big.dat", "bk.VXLBkp", "up.VXLUpd", "zero.dat"}},
      {"Backups", "BACKUPS", {"bk|Db"}},
      {"Updates", "UPDATES", {"up|Db"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Table);
    Run(std::string("SET ") + C.Set + " STORE TO R");
    const std::string Columns = std::string(C.Table) == "Files" ? "Name" : "Name, DatabaseName";
    EXPECT_EQ(Rows("SELECT " + Columns + " FROM Configuration." + C.Table + " ORDER BY Name"), C.Names);
  }
  // Nothing stays connected between uses.
  EXPECT_TRUE(WaitUntil([&] { return Server.ServerSessionCount() == 0; }));
}

// Every name passes the plain-name check before anything is sent: the
// request the server would meet first is still waiting to be dropped.
TEST_F(Mixed, BadNamesAreRefusedBeforeAnyRequest) {
  WriteAll(Far + "/a.dat", "a");
  WriteAll(Near + "/a.dat", "a");
  struct TCase {
    std::string SQL;
    int32_t FirstRequest;
  };
  const TCase Cases[] = {
      {"DELETE FILE \"../a.dat\" FROM STORE R", rcDeleteFileInStore},
      {"RENAME FILE \"a.dat\" IN STORE R TO \"sub/b.dat\"", rcRenameFileInStore},
      {"RENAME FILE \"../a.dat\" IN STORE R TO \"b.dat\"", rcRenameFileInStore},
      {"COPY FILE \"a.dat\" IN STORE R TO \"/tmp/b.dat\"", rcCopyFileInStore},
      {"COPY FILE \"a.dat\" IN STORE L TO \"../b.dat\" IN STORE R", rcBeginWritingFileToStore},
      {"COPY FILE \"../a.dat\" IN STORE R TO \"b.dat\" IN STORE L", rcBeginReadingFileFromStore},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.SQL);
    Server.DropNextReplyOf = C.FirstRequest;
    EXPECT_EQ(ErrorOf(C.SQL), 600);
    EXPECT_EQ(Server.DropNextReplyOf.load(), C.FirstRequest);
  }
  Server.DropNextReplyOf = 0;
  // A mask with a folder part lists nothing.
  TVXLStoreManager* M = S->OpenStore("R", ltShared, false);
  EXPECT_EQ(SessionErrorOf([&] { M->ListFiles("../*"); }).ErrorCode(), 600);
  S->CloseStore(M);
  EXPECT_EQ(Entries(Far), (std::vector<std::string>{"a.dat"}));
}

// ------------------------------------------------------------ local targets

TEST_F(Mixed, LocalOperationsRefuseTheRemoteStoreWithoutConnecting) {
  Run("CREATE TABLE T (A INTEGER)");
  const char* Statements[] = {
      "BACKUP DATABASE Db AS b TO STORE R",
      "RESTORE DATABASE Db FROM b IN STORE R",
      "SAVE UPDATES FOR DATABASE Db AS u TO STORE R",
      "LOAD UPDATES FOR DATABASE Db FROM u IN STORE R",
      "IMPORT TABLE T FROM f IN STORE R",
      "EXPORT TABLE T TO f IN STORE R",
  };
  for (const char* SQL : Statements) {
    SCOPED_TRACE(SQL);
    EXPECT_EQ(ErrorOf(SQL), 1306);
  }
  EXPECT_EQ(Opens.load(), 0);

  // A backup taken here travels there and back and restores.
  for (int I = 1; I <= 50; ++I) Run("INSERT INTO T VALUES (" + std::to_string(I) + ")");
  const std::vector<std::string> Before = Rows("SELECT A FROM T ORDER BY A");
  Run("BACKUP DATABASE Db AS trip TO STORE L");
  Run("COPY FILE \"trip.VXLBkp\" IN STORE L TO \"trip.VXLBkp\" IN STORE R");
  Run("DELETE FILE \"trip.VXLBkp\" FROM STORE L");
  Run("DELETE FROM T WHERE A > 10");
  Run("COPY FILE \"trip.VXLBkp\" IN STORE R TO \"trip.VXLBkp\" IN STORE L");
  Run("RESTORE DATABASE Db FROM trip IN STORE L");
  EXPECT_EQ(Rows("SELECT A FROM T ORDER BY A"), Before);
}

// ------------------------------------------------------------ connections

TEST_F(Mixed, TwoOpensShareOneConnectionThatEndsAtTheLastClose) {
  TVXLStoreManager* A = S->OpenStore("R", ltShared, false);
  TVXLStoreManager* B = S->OpenStore("R", ltShared, false);
  EXPECT_EQ(A, B);
  EXPECT_EQ(Opens.load(), 1);
  EXPECT_EQ(Server.ServerSessionCount(), 1);
  S->CloseStore(A);
  EXPECT_EQ(Server.ServerSessionCount(), 1);
  EXPECT_TRUE(StoreR().HeldLocks != 0);
  S->CloseStore(B);
  EXPECT_TRUE(WaitUntil([&] { return Server.ServerSessionCount() == 0; }));
  EXPECT_EQ(StoreR().HeldLocks, 0);
}

TEST_F(Mixed, AFailedLoginFreesTheStoreLockAndALaterOpenConnects) {
  const std::string Wrong = "Wrong-Secret-4711";
  const std::string Alter = "ALTER STORE R AS REMOTE ADDRESS '127.0.0.1' PORT " + std::to_string(Port) +
                            " USER Administrator PASSWORD '";
  Run(Alter + Wrong + "' STORE Far");
  const EVXLException E = SessionErrorOf([&] { S->OpenStore("R", ltShared, false); });
  EXPECT_NE(E.ErrorCode(), 0);
  EXPECT_EQ(std::string(E.what()).find(Wrong), std::string::npos) << E.what();
  EXPECT_EQ(StoreR().HeldLocks, 0);
  EXPECT_TRUE(WaitUntil([&] { return Server.ServerSessionCount() == 0; }));
  // The signature of the store's own, when it has one, is the connection's.
  Run(Alter + DefaultAdministratorPassword + "' STORE Far SIGNATURE 'not the server''s'");
  EXPECT_NE(SessionErrorOf([&] { S->OpenStore("R", ltShared, false); }).ErrorCode(), 0);
  EXPECT_EQ(StoreR().HeldLocks, 0);
  // Without one, the session's own signature.
  Run(Alter + DefaultAdministratorPassword + "' STORE Far");
  TVXLStoreManager* M = S->OpenStore("R", ltShared, false);
  ASSERT_NE(M, nullptr);
  S->CloseStore(M);
}

TEST_F(Mixed, AStoreAlteredToRemoteAndBackReachesWhatItNamesNow) {
  WriteAll(Near + "/near.dat", "n");
  WriteAll(Far + "/far.dat", "f");
  Run("CREATE STORE X AS LOCAL PATH '" + Folder.Path + "/x'");
  Run("SET FILES STORE TO X");
  fs::create_directories(Folder.Path + "/x");
  WriteAll(Folder.Path + "/x/x.dat", "x");
  EXPECT_EQ(Rows("SELECT Name FROM Configuration.Files"), (std::vector<std::string>{"x.dat"}));
  Run("ALTER STORE X AS REMOTE ADDRESS '127.0.0.1' PORT " + std::to_string(Port) + " USER Administrator PASSWORD '" +
      DefaultAdministratorPassword + "' STORE Far");
  Run("SET FILES STORE TO X");
  EXPECT_EQ(Rows("SELECT Name FROM Configuration.Files"), (std::vector<std::string>{"far.dat"}));
  Run("ALTER STORE X AS LOCAL PATH '" + Folder.Path + "/x'");
  Run("SET FILES STORE TO X");
  EXPECT_EQ(Rows("SELECT Name FROM Configuration.Files"), (std::vector<std::string>{"x.dat"}));
}

TEST_F(Mixed, DroppingTheRemoteStoreLeavesItsFiles) {
  WriteAll(Far + "/kept.dat", "k");
  Run("DROP STORE R");
  EXPECT_EQ(Entries(Far), (std::vector<std::string>{"kept.dat"}));
  EXPECT_EQ(Opens.load(), 0);
}

// ------------------------------------------------------------ failures

// A lost reply on a read or a write fails the copy: nothing is sent twice,
// no target is left on either side and the old remote file stays.
TEST_F(Mixed, ALostReplyFailsTheCopyAndLeavesNoTarget) {
  const std::string Big = RandomBytes(300000);
  WriteAll(Far + "/src.dat", Big);
  Server.DropNextReplyOf = rcReadFileFromStore;
  EXPECT_NE(ErrorOf("COPY FILE \"src.dat\" IN STORE R TO \"got.dat\" IN STORE L"), 0);
  EXPECT_TRUE(Entries(Near).empty());

  WriteAll(Far + "/old.dat", "the old contents");
  WriteAll(Near + "/old.dat", Big);
  Server.DropNextReplyOf = rcWriteFileToStore;
  EXPECT_NE(ErrorOf("COPY FILE \"old.dat\" IN STORE L TO \"old.dat\" IN STORE R"), 0);
  EXPECT_TRUE(WaitUntil([&] { return Entries(Far, "~vxl").empty(); })) << ::testing::PrintToString(Entries(Far, "~vxl"));
  EXPECT_EQ(ReadAll(Far + "/old.dat"), "the old contents");
  EXPECT_TRUE(WaitUntil([&] { return Server.ServerSessionCount() == 0; }));
}

// A forced close while a write is open cancels it on the other server.
TEST_F(Mixed, AForcedCloseCancelsAnOpenWrite) {
  WriteAll(Far + "/old.dat", "the old contents");
  TVXLStoreManager* M = S->OpenStore("R", ltShared, false);
  M->BeginWriteFile("old.dat");
  TVXLMemoryStream Data;
  Data.WriteRaw("new", 3);
  Data.SetPosition(0);
  M->WriteFile(Data, 3);
  EXPECT_FALSE(Entries(Far, "~vxl").empty());
  M->Close(true);
  EXPECT_TRUE(WaitUntil([&] { return Entries(Far, "~vxl").empty(); }));
  EXPECT_EQ(ReadAll(Far + "/old.dat"), "the old contents");
  EXPECT_TRUE(WaitUntil([&] { return Server.ServerSessionCount() == 0; }));
}

// The engine frees every registered session at Stop; a store's private
// session goes with its store manager, once (ASan).
TEST_F(Mixed, EngineStopFreesAPrivateSessionOnce) {
  WriteAll(Far + "/a.dat", "a");
  {
    TVXLEngineManager Other;
    Other.Settings().SetEncryptionPassword("loopback secret");
    TVXLMixedSessionManager* Owned = NewMixed(Other).release();  // the registry's now
    Owned->OpenStore("R", ltShared, false)->ListFiles("*");
    EXPECT_EQ(Other.SessionCount(), 2);
    Other.Open();
    Other.Close();
    EXPECT_EQ(Other.SessionCount(), 0);
  }
  EXPECT_TRUE(WaitUntil([&] { return Server.ServerSessionCount() == 0; }));
}

// ------------------------------------------------------------ secrets

// Neither the store's password nor a wrong one shows in any Configuration
// table, in either log or in an error.
TEST_F(Mixed, NoPasswordShowsAnywhere) {
  const std::string Wrong = "Wrong-Secret-4711";
  const std::string Alter = "ALTER STORE R AS REMOTE ADDRESS '127.0.0.1' PORT " + std::to_string(Port) +
                            " USER Administrator PASSWORD '";
  Run(Alter + Wrong + "' STORE Far ENCRYPTED WITH PASSWORD 'loopback secret'");
  const EVXLException E = SessionErrorOf([&] { Run("COPY FILE \"a\" IN STORE R TO \"b\""); });
  EXPECT_NE(E.ErrorCode(), 0);
  Run(Alter + DefaultAdministratorPassword + "' STORE Far");
  WriteAll(Far + "/a.dat", "a");
  Run("COPY FILE \"a.dat\" IN STORE R TO \"b.dat\" IN STORE L");
  for (const std::string& Secret : {Wrong, std::string(DefaultAdministratorPassword), std::string("loopback secret")})
    EXPECT_EQ(std::string(E.what()).find(Secret), std::string::npos) << E.what();
  for (const TVXLConfigSystemTable& T : ConfigSystemTables()) {
    const std::string Name = T.Definer.GetInformationTableName();
    SCOPED_TRACE(Name);
    for (const std::string& Row : Rows("SELECT * FROM Configuration.\"" + Name + "\"")) {
      EXPECT_EQ(Row.find(Wrong), std::string::npos) << Row;
      EXPECT_EQ(Row.find(DefaultAdministratorPassword), std::string::npos) << Row;
    }
  }
  auto ServerSide = AdminSession("Check");
  for (TVXLLocalSessionManager* On : {static_cast<TVXLLocalSessionManager*>(S.get()), ServerSide.get()})
    for (const TVXLLogEvent& L : LogEvents(*On)) {
      EXPECT_EQ(L.Description.find(Wrong), std::string::npos) << L.Description;
      EXPECT_EQ(L.Description.find(DefaultAdministratorPassword), std::string::npos) << L.Description;
    }
}

// ------------------------------------------------------------ threads

// The private session pings every second while a copy runs through it.
TEST_F(Mixed, ACopyWhileThePrivateSessionPings) {
  const std::string Big = RandomBytes(1 << 20);
  WriteAll(Near + "/big.dat", Big);
  Run("ALTER STORE R AS REMOTE ADDRESS '127.0.0.1' PORT " + std::to_string(Port) + " USER Administrator PASSWORD '" +
      DefaultAdministratorPassword + "' STORE Far PING 1");
  TVXLStoreManager* M = S->OpenStore("R", ltShared, false);
  for (int I = 0; I < 3; ++I) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Run("COPY FILE \"big.dat\" IN STORE L TO \"big" + std::to_string(I) + ".dat\" IN STORE R");
    EXPECT_TRUE(ReadAll(Far + "/big" + std::to_string(I) + ".dat") == Big);
  }
  S->CloseStore(M);
  EXPECT_TRUE(WaitUntil([&] { return Server.ServerSessionCount() == 0; }));
}

// A server session whose client is gone holds a remote store open (on the
// server itself): the sweep ends it, and the store's own connection with
// it, while other clients connect.
TEST_F(Mixed, ASweptDeadSessionEndsItsRemoteStoreWhileOthersConnect) {
  auto Client = AdminClient("Gone");
  TVXLStoreManager* Loop = Client->OpenStore("Loop", ltShared, false);
  ASSERT_NE(Loop, nullptr);
  ASSERT_EQ(Server.ServerSessionCount(), 2);  // the client's and its store's
  ASSERT_TRUE(Server.DetachSession(Client->ServerSessionID()));
  Server.ServerMaxDeadSessions = 0;
  std::atomic<bool> Failed{false};
  std::thread Others([&] {
    try {
      for (int I = 0; I < 5; ++I) {
        auto C = AdminClient("Other");
        C->Logout();
      }
    } catch (...) {
      Failed = true;
    }
  });
  Server.SweepDeadSessions();
  Others.join();
  EXPECT_FALSE(Failed.load());
  EXPECT_TRUE(WaitUntil([&] { return Server.ServerSessionCount() == 0; })) << Server.ServerSessionCount();
}

}  // namespace
}  // namespace mixed_test
}  // namespace vxl::loopback
