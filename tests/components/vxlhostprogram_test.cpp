// What a host program does as the README tells it, done the same way here:
// sessions of their own on threads of their own, a database folder given as
// a relative PATH, the server's listening port and a remote session to it,
// the values of BLOB and DATE parameters and fields, and a script run
// through the database manager with its errors.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <latch>
#include <thread>
#include <vector>

#include "components/vexalon.h"
#include "components/vxlcomptest.h"
#include "model/vxlprocmgr.h"
#include "model/vxlscriptmgr.h"
#include "model/vxlstmtmgr.h"
#include "remote/vxlremotesession.h"
#include "remote/vxlserverengine.h"

namespace vxl::test {
namespace hostprogram_test {
namespace {

class HostProgram : public ComponentTest {
 protected:
  // The README's way to make a database: SQL run in Configuration.
  void CreateDatabase(const std::string& Name, const std::string& Path) {
    TVXLDatabase Config(nullptr);
    Config.SetDatabaseName("Config");
    Config.SetDatabase("Configuration");
    Config.Execute("CREATE DATABASE " + Name + " PATH '" + Path + "'");
  }
  // A database component of the session named SessionName.
  static std::unique_ptr<TVXLDatabase> NewDatabase(const std::string& SessionName, const std::string& Name) {
    auto D = std::make_unique<TVXLDatabase>(nullptr);
    D->SetSessionName(SessionName);
    D->SetDatabaseName(Name);
    D->SetDatabase(Name);
    return D;
  }
  // The count a query of D's session and name answers as N.
  static int32_t CountOf(TVXLDatabase& D, const std::string& SQL) {
    TVXLQuery Q(nullptr);
    Q.SetSessionName(D.SessionName());
    Q.SetDatabaseName(D.DatabaseName());
    Q.SetSQL(SQL);
    Q.Open();
    return Q.FieldByName("N").AsInteger();
  }
};

// Two threads, each with a session, database and query of its own made,
// used and freed on that thread, write the same table side by side in
// transactions; the database is known by the same name in each session.
TEST_F(HostProgram, SessionsOnThreadsOfTheirOwnShareTheEngine) {
  CreateDatabase("Shop", Folder.Path + "/Shop");
  auto Main = NewDatabase("", "Shop");
  Main->Execute("CREATE TABLE Item (ID INTEGER PRIMARY KEY, Worker INTEGER)");

  constexpr int32_t Rows = 60, PerTransaction = 6;
  std::vector<std::string> Failures(2);
  std::latch Connected(2);  // both sessions are connected before either writes
  auto Work = [&](int32_t Worker) {
    bool Arrived = false;
    try {
      const std::string Name = "Worker" + std::to_string(Worker);
      TVXLSession S(nullptr);
      S.SetSessionName(Name);
      S.SetLoginUser("Administrator");
      S.SetLoginPassword(DefaultAdministratorPassword);
      auto Shop = NewDatabase(Name, "Shop");
      Shop->Open();
      Arrived = true;
      Connected.arrive_and_wait();
      TVXLQuery Insert(nullptr);
      Insert.SetSessionName(Name);
      Insert.SetDatabaseName("Shop");
      Insert.SetSQL("INSERT INTO Item (ID, Worker) VALUES (:ID, :Worker)");
      for (int32_t Row = 0; Row < Rows; ++Row) {
        if (Row % PerTransaction == 0) Shop->StartTransaction();
        Insert.ParamByName("ID").Value = TVXLVariant::Integer(Worker * 1000 + Row);
        Insert.ParamByName("Worker").Value = TVXLVariant::Integer(Worker);
        Insert.ExecSQL();
        if (Row % PerTransaction == PerTransaction - 1) Shop->Commit();
      }
      if (CountOf(*Shop, "SELECT COUNT(*) AS N FROM Item WHERE Worker = " + std::to_string(Worker)) != Rows)
        Failures[Worker] = "the thread's own rows are not all there";
    } catch (const std::exception& E) {
      Failures[Worker] = E.what();
    }
    if (!Arrived) Connected.count_down();
  };
  std::thread First(Work, 0), Second(Work, 1);
  First.join();
  Second.join();
  EXPECT_EQ(Failures, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(CountOf(*Main, "SELECT COUNT(*) AS N FROM Item"), 2 * Rows);
  EXPECT_EQ(TVXLEngine::Instance()->FindSession("Worker0"), nullptr) << "the thread freed its session";
}

// The working folder while it lives, restored when it ends.
class TWorkingFolder {
 public:
  explicit TWorkingFolder(const std::filesystem::path& Path) : Before_(std::filesystem::current_path()) {
    std::filesystem::create_directories(Path);
    std::filesystem::current_path(Path);
  }
  ~TWorkingFolder() { std::filesystem::current_path(Before_); }
  TWorkingFolder(const TWorkingFolder&) = delete;
  TWorkingFolder& operator=(const TWorkingFolder&) = delete;

 private:
  std::filesystem::path Before_;
};

// A relative PATH is kept as written and taken from the working folder of
// the process each time the database is opened, not from the
// configuration folder.
TEST_F(HostProgram, ARelativeDatabasePathIsTakenFromTheWorkingFolder) {
  const std::filesystem::path Here = std::filesystem::path(Folder.Path) / "here";
  const std::filesystem::path Elsewhere = std::filesystem::path(Folder.Path) / "elsewhere";
  {
    TWorkingFolder Cwd(Here);
    CreateDatabase("Rel", "reldata");
    auto Rel = NewDatabase("", "Rel");
    Rel->Execute("CREATE TABLE T (ID INTEGER PRIMARY KEY)");
    Rel->Execute("INSERT INTO T VALUES (1)");
    EXPECT_EQ(CountOf(*Rel, "SELECT COUNT(*) AS N FROM T"), 1);
    EXPECT_EQ(CountOf(*Rel, "SELECT COUNT(*) AS N FROM Configuration.Databases WHERE Name = 'Rel' AND "
                            "Path = 'reldata'"),
              1)
        << "the entry keeps the folder as written";
  }
  Session->Close();
  EXPECT_TRUE(std::filesystem::is_directory(Here / "reldata"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(ConfigPath()) / "reldata"));
  {
    // Another working folder: the same entry names another folder, which
    // the open makes, with no table T in it.
    TWorkingFolder Cwd(Elsewhere);
    auto Rel = NewDatabase("", "Rel");
    EXPECT_NE(ComponentErrorCodeOf([&] { CountOf(*Rel, "SELECT COUNT(*) AS N FROM T"); }), 0);
    EXPECT_TRUE(std::filesystem::is_directory(Elsewhere / "reldata")) << "opened as a new, empty database";
  }
  Session->Close();
  {
    TWorkingFolder Cwd(Here);
    auto Rel = NewDatabase("", "Rel");
    EXPECT_EQ(CountOf(*Rel, "SELECT COUNT(*) AS N FROM T"), 1);
  }
}

// The engine component as a server on a free port: the port is read back
// through the server engine, which exists only while the engine type is
// etServer.
TEST_F(HostProgram, TheServersListeningPort) {
  EXPECT_EQ(TVXLEngine::Instance()->ServerEngine(), nullptr);
  Engine->SetEngineType(TVXLEngineType::etServer);
  ASSERT_NE(TVXLEngine::Instance()->ServerEngine(), nullptr);
  Engine->SetServerPort(0);
  Engine->SetServerRunJobs(false);
  EXPECT_EQ(TVXLEngine::Instance()->ServerEngine()->ListeningPort(), 0) << "not listening yet";
  Engine->SetActive(true);
  const uint16_t Port = TVXLEngine::Instance()->ServerEngine()->ListeningPort();
  EXPECT_NE(Port, 0);
  // Another server on the same port cannot start: the port is the one in use.
  TVXLServerEngineManager Other;
  Other.Settings().SetConfigPath(ConfigPath());
  Other.ServerPort = Port;
  EXPECT_THROW(Other.Open(), EVXLException);
  Engine->SetActive(false);
  Engine->SetEngineType(TVXLEngineType::etClient);
  EXPECT_EQ(TVXLEngine::Instance()->ServerEngine(), nullptr);
}

// A host whose own sessions ran SQL has started its engine, as a client: the
// engine type changes only once the engine is stopped, as the README says,
// and then the same engine serves the host's database to a remote client.
TEST_F(HostProgram, AHostThatRanSQLBecomesAServerOnceItsEngineIsStopped) {
  CreateDatabase("Shop", Folder.Path + "/Shop");
  NewDatabase("", "Shop")->Execute("CREATE TABLE Item (ID INTEGER PRIMARY KEY)");
  ASSERT_TRUE(Engine->Active());
  EXPECT_EQ(DatabaseErrorOf([&] { Engine->SetEngineType(TVXLEngineType::etServer); }),
            "Cannot perform this operation when the engine has been started; stop it with SetActive(false) first, "
            "then set the engine type");
  EXPECT_EQ(Engine->EngineType(), TVXLEngineType::etClient);
  Engine->SetActive(false);
  Engine->SetEngineType(TVXLEngineType::etServer);
  Engine->SetServerPort(0);
  Engine->SetServerRunJobs(false);
  Engine->SetActive(true);
  {
    TVXLEngineManager ClientEngine;
    TVXLRemoteSessionManager Client(ClientEngine);
    Client.RemotePort = TVXLEngine::Instance()->ServerEngine()->ListeningPort();
    Client.SetRemotePing(false);
    Client.Connect("client:1", "Remote", "");
    Client.Login("Administrator", DefaultAdministratorPassword);
    TVXLDatabaseManager* D = Client.OpenDatabase("Shop", ltShared);
    ASSERT_NE(D, nullptr);
    std::unique_ptr<TVXLStatementManager> Insert(D->PrepareStatement("INSERT INTO Item VALUES (7)"));
    std::unique_ptr<TVXLCursor> Done(Insert->Execute());
    Done.reset();
    Insert.reset();
    Client.CloseDatabase(D);
    Client.Disconnect();
  }
  Engine->SetActive(false);
  Engine->SetEngineType(TVXLEngineType::etClient);
  EXPECT_EQ(CountOf(*NewDatabase("", "Shop"), "SELECT COUNT(*) AS N FROM Item WHERE ID = 7"), 1);
}

// A client's session component of type remote, set up as the README shows,
// works on the server's database by the server's name for it.
TEST_F(HostProgram, ARemoteSessionComponentUsesTheServersDatabase) {
  CreateDatabase("Shop", Folder.Path + "/Shop");
  NewDatabase("", "Shop")->Execute("CREATE TABLE Item (ID INTEGER PRIMARY KEY)");
  Session->Close();
  // The server of another process, here a bare manager on the same folder.
  TVXLServerEngineManager Server;
  Server.Settings().SetConfigPath(ConfigPath());
  Server.ServerPort = 0;
  Server.ServerAuthorizedAddresses.Add("*");
  Server.Open();

  TVXLSession Remote(nullptr);
  Remote.SetSessionName("Remote");
  Remote.SetSessionType(TVXLSessionType::stRemote);
  Remote.SetRemoteAddress("127.0.0.1");
  Remote.SetRemotePort(Server.ListeningPort());
  Remote.SetRemotePing(false);
  Remote.SetLoginUser("Administrator");
  Remote.SetLoginPassword(DefaultAdministratorPassword);
  {
    auto Shop = NewDatabase("Remote", "Shop");
    Shop->Execute("INSERT INTO Item VALUES (7)");
    EXPECT_TRUE(Remote.Connected()) << "the session connects when a component first needs it";
    EXPECT_EQ(CountOf(*Shop, "SELECT COUNT(*) AS N FROM Item"), 1);
  }
  EXPECT_EQ(Server.ServerSessionCount(), 1);
  EXPECT_EQ(Engine->EngineType(), TVXLEngineType::etClient);
  Remote.Close();
  Server.Close();
  EXPECT_EQ(CountOf(*NewDatabase("", "Shop"), "SELECT COUNT(*) AS N FROM Item WHERE ID = 7"), 1);
}

// A BLOB reads back as a string variant of its bytes, NUL bytes included,
// and is set the same way; a DATE is days since 1899-12-30, a TIMESTAMP
// adds the time of day as the fraction.
TEST_F(HostProgram, BlobAndDateValues) {
  CreateDatabase("Shop", Folder.Path + "/Shop");
  auto Shop = NewDatabase("", "Shop");
  Shop->Execute("CREATE TABLE V (ID INTEGER PRIMARY KEY, Data BLOB, Day DATE, At TIMESTAMP)");
  const std::string Bytes("a\0b\xff\0", 5);
  TVXLQuery Insert(nullptr);
  Insert.SetDatabaseName("Shop");
  Insert.SetSQL("INSERT INTO V (ID, Data, Day, At) VALUES (1, :Data, :Day, :At)");
  Insert.ParamByName("Data").Value = TVXLVariant::String(Bytes);
  Insert.ParamByName("Day").Value = TVXLVariant::DateTime(45717);
  Insert.ParamByName("At").Value = TVXLVariant::DateTime(45717.5);
  Insert.ExecSQL();

  EXPECT_EQ(CountOf(*Shop, "SELECT COUNT(*) AS N FROM V WHERE Day = DATE '2025-03-01' AND "
                           "At = TIMESTAMP '2025-03-01 12:00:00'"),
            1);
  TVXLQuery Select(nullptr);
  Select.SetDatabaseName("Shop");
  Select.SetSQL("SELECT Data, Day, At FROM V");
  Select.Open();
  const TVXLVariant Data = Select.FieldByName("Data").AsVariant();
  EXPECT_EQ(Data.VarType, varString);
  EXPECT_EQ(Data.Str, Bytes);
  EXPECT_EQ(Select.FieldByName("Data").AsString(), Bytes);
  const TVXLVariant Day = Select.FieldByName("Day").AsVariant();
  EXPECT_EQ(Day.VarType, varDate);
  EXPECT_DOUBLE_EQ(Day.Float, 45717);
  EXPECT_DOUBLE_EQ(Select.FieldByName("At").AsVariant().Float, 45717.5);
}

// A date-time parameter off the calendar (after 9999-12-31, before
// 0001-01-01, not a number) fails with the engine's range error (1011, as
// the component's error), as an integer beyond its column's type does, and
// stores nothing; the calendar's own last day still stores.
TEST_F(HostProgram, DateValuesOffTheCalendarAreRefused) {
  CreateDatabase("Shop", Folder.Path + "/Shop");
  auto Shop = NewDatabase("", "Shop");
  Shop->Execute("CREATE TABLE V (ID INTEGER PRIMARY KEY, Day DATE, At TIMESTAMP)");
  struct TCase {
    const char* What;
    double Day, At;
    bool Stored;
  };
  const double Last = 2958465.0;  // 9999-12-31
  const TCase Cases[] = {
      {"past 9999", 1e12, 45717, false},
      {"before 0001", 45717, -1e7, false},
      {"not a number", std::nan(""), 45717, false},
      {"one day past the last", Last + 1, 45717, false},
      {"the last day's last moment", Last, Last + 0.99, true},
  };
  int32_t Id = 0;
  int32_t Stored = 0;
  for (const TCase& C : Cases) {
    TVXLQuery Insert(nullptr);
    Insert.SetDatabaseName("Shop");
    Insert.SetSQL("INSERT INTO V (ID, Day, At) VALUES (" + std::to_string(++Id) + ", :Day, :At)");
    Insert.ParamByName("Day").Value = TVXLVariant::DateTime(C.Day);
    Insert.ParamByName("At").Value = TVXLVariant::DateTime(C.At);
    int32_t Code = 0;
    try {
      Insert.ExecSQL();
    } catch (const EVXLError& E) {
      Code = E.ErrorCode();
    }
    EXPECT_EQ(Code, C.Stored ? 0 : 1011) << C.What;
    if (C.Stored) ++Stored;
  }
  EXPECT_EQ(CountOf(*Shop, "SELECT COUNT(*) AS N FROM V"), Stored);
  EXPECT_EQ(CountOf(*Shop, "SELECT COUNT(*) AS N FROM V WHERE Day = DATE '9999-12-31' AND "
                           "At > TIMESTAMP '9999-12-31 23:00:00'"),
            Stored);
}

// A script runs through the manager a connected database component gives
// (nil before it connects); its errors are the engine's EVXLException, not
// the components' EVXLError.
TEST_F(HostProgram, AScriptThroughTheDatabaseManager) {
  CreateDatabase("Shop", Folder.Path + "/Shop");
  auto Shop = NewDatabase("", "Shop");
  EXPECT_EQ(Shop->DatabaseManager(), nullptr);
  Shop->Open();
  ASSERT_NE(Shop->DatabaseManager(), nullptr);
  Shop->Execute("CREATE TABLE Item (ID INTEGER PRIMARY KEY)");
  {
    // SQL statements run in a script through a statement variable (or
    // EXECUTE IMMEDIATE): a bare INSERT there is the insert through a
    // cursor.
    std::unique_ptr<TVXLScriptManager> Script(Shop->DatabaseManager()->PrepareScript(
        "SCRIPT (IN N INTEGER) BEGIN DECLARE S STATEMENT; "
        "PREPARE S FROM 'INSERT INTO Item (ID) VALUES (?)'; EXECUTE S USING N; END"));
    Script->Params().ParamByName("N")->SetAsInteger(4);
    std::unique_ptr<TVXLCursor> Rows(Script->Execute());
    EXPECT_EQ(Rows, nullptr) << "a script that answers no rows";
  }
  EXPECT_EQ(CountOf(*Shop, "SELECT COUNT(*) AS N FROM Item WHERE ID = 4"), 1);
  {
    // A procedure's parameters are set by name and hold its output after.
    Shop->Execute("CREATE PROCEDURE Bump (IN N INTEGER, OUT M INTEGER) BEGIN SET M = N + 1; END");
    std::unique_ptr<TVXLProcedureManager> Bump(Shop->DatabaseManager()->PrepareProcedure("Bump"));
    Bump->Params().ParamByName("N")->SetAsInteger(41);
    std::unique_ptr<TVXLCursor>(Bump->Execute());
    EXPECT_EQ(Bump->Params().ParamByName("M")->GetAsInteger(), 42);
  }

  struct TCase {
    const char* Script;
    bool AtPrepare;  // else when it runs
    int32_t Code;
  };
  const TCase Cases[] = {
      {"SCRIPT BEGIN INSERT INTO Item (ID) VALUES (5); END", true, 700},  // no cursor Item
      {"SCRIPT BEGIN EXECUTE IMMEDIATE 'INSERT INTO Item (ID) VALUES (4)'; END", false, 0},  // the key is taken
      {"SCRIPT BEGIN EXECUTE IMMEDIATE 'INSERT INTO Missing (ID) VALUES (1)'; END", false, 0},
  };
  for (const TCase& C : Cases) {
    bool Prepared = false;
    int32_t Code = -1;
    try {
      std::unique_ptr<TVXLScriptManager> Script(Shop->DatabaseManager()->PrepareScript(C.Script));
      Prepared = true;
      std::unique_ptr<TVXLCursor>(Script->Execute());
    } catch (const EVXLError& E) {
      ADD_FAILURE() << "a component error: " << E.ErrorMessage();
    } catch (const EVXLException& E) {
      Code = E.ErrorCode();
    }
    EXPECT_EQ(Prepared, !C.AtPrepare) << C.Script;
    if (C.Code != 0) EXPECT_EQ(Code, C.Code) << C.Script;
    else EXPECT_GT(Code, 0) << C.Script;
  }
  EXPECT_EQ(CountOf(*Shop, "SELECT COUNT(*) AS N FROM Item"), 1);
}

}  // namespace
}  // namespace hostprogram_test
}  // namespace vxl::test
