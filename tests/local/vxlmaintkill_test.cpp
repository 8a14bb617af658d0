// Maintenance statements in a process killed at a random moment: BACKUP
// DATABASE, RESTORE DATABASE and the file swap of REPAIR, OPTIMIZE and
// ALTER TABLE. After every kill the database opens, every table passes the
// table checker, and each table (and each backup) is wholly as it was before
// or after a statement, never in between.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "foundation/vxlosfilemgr.h"
#include "local/execution/vxlstmtmgr.h"
#include "local/storage/vxltablecheck.h"
#include "local/vxlsessiontest.h"
#include "local/vxlsqlrows.h"
#include "model/vxlcursor.h"
#include "model/vxlstore.h"
#include "support/vxlspin.h"

namespace vxl::test {
namespace maintkill_test {
namespace {

// Rounds of each loop (as many as the other kill loops run): each forks a
// process, kills it and checks.
constexpr int32_t KillRounds = 6;
// The longest busy loop before a kill (work, not time: the moment varies by
// seed alike on every machine), a good part of a statement.
constexpr uint32_t KillSpinSteps = 200000000;

// The checker's problems for every table of D, each named by its table.
std::string CheckAllTables(TVXLLocalDatabaseManager& D, const std::vector<std::string>& Tables) {
  std::string Out;
  for (const std::string& Name : Tables) {
    TVXLTableManager& M = D.GetTableManager(D.FindTable(Name), false);
    for (const std::string& P : CheckTableFiles(M)) Out += Name + ": " + P + "\n";
    M.Close(false);
  }
  return Out;
}

// A session of its own (own engine) on the fixture's configuration, for a
// forked process.
struct TOwnSession {
  explicit TOwnSession(const std::string& ConfigPath) : Session(Engine) {
    Session.Settings().SetConfigPath(ConfigPath);
    Session.Connect("child", "Killed", "");
    Session.Login("Administrator", DefaultAdministratorPassword);
  }
  TVXLEngineManager Engine;
  TVXLLocalSessionManager Session;
};

class MaintenanceKill : public SessionTest {
 protected:
  void SetUp() override {
    S = AdminSession();
    AddDatabase(*S, "Db", Folder.Path + "/db");
    const std::string Store = Folder.Path + "/store";
    std::filesystem::create_directories(Store);
    AddStore(*S, "Bk", Store);
  }

  TVXLLocalDatabaseManager& OpenDb(TVXLLocalSessionManager& Session, const std::string& Name) {
    return *dynamic_cast<TVXLLocalDatabaseManager*>(Session.OpenDatabase(Name, ltShared));
  }

  // T (a key, text and a CLOB, published) and U, with rows; the database
  // closed again.
  void CreateTables(const std::string& Database, int32_t Count) {
    TVXLLocalDatabaseManager& D = OpenDb(*S, Database);
    RunSQL(D, "CREATE TABLE T (ID INTEGER PRIMARY KEY, A VARCHAR(30), B CLOB) BLOB BLOCK SIZE 64");
    RunSQL(D, "CREATE INDEX TA ON T (A)");
    RunSQL(D, "CREATE TABLE U (ID INTEGER PRIMARY KEY, C VARCHAR(30))");
    for (int32_t I = 1; I <= Count; ++I) {
      const std::string N = std::to_string(I);
      RunSQL(D, "INSERT INTO T VALUES (" + N + ", 'a" + N + "', '" + std::string(100 + I, 'b') + "')");
      RunSQL(D, "INSERT INTO U VALUES (" + N + ", 'c" + N + "')");
    }
    RunSQL(D, "PUBLISH DATABASE " + Database + " TABLES T");
    RunSQL(D, "UPDATE T SET A = 'logged' WHERE ID <= 3");
    D.Close(true);
  }

  // Forks a process that opens Database and runs Body(D, I) for I = 0, 1,
  // ... until it is killed at a seeded moment (a busy loop of the parent's)
  // counted from when it has opened the database, or with AfterFirst from
  // when its first Body has completed (so that some kills fall in later
  // statements, over files the earlier ones rewrote). Answers the Bodies completed; fails the test when
  // the process ended on its own (Body failed).
  int32_t KillDuring(const std::string& Database, bool AfterFirst,
                     const std::function<void(TVXLLocalDatabaseManager&, int32_t)>& Body) {
    int Pipe[2];
    if (::pipe(Pipe) != 0) {
      ADD_FAILURE() << "no pipe";
      return 0;
    }
    const std::string ConfigPath = Folder.Path + "/config";
    const pid_t Child = ::fork();
    if (Child == 0) {
      ::close(Pipe[0]);
      try {
        TOwnSession Own(ConfigPath);
        TVXLLocalDatabaseManager& D = OpenDb(Own.Session, Database);
        const char Ready = 'r', Done = 'd';
        if (::write(Pipe[1], &Ready, 1) != 1) ::_exit(2);
        for (int32_t I = 0;; ++I) {
          Body(D, I);
          if (::write(Pipe[1], &Done, 1) != 1) ::_exit(2);
        }
      } catch (...) {
      }
      ::_exit(3);
    }
    ::close(Pipe[1]);
    int32_t Completed = 0;
    const auto Receive = [&](char Expected) {
      pollfd P{Pipe[0], POLLIN, 0};
      char C = 0;
      if (::poll(&P, 1, 30000) != 1 || ::read(Pipe[0], &C, 1) != 1 || C != Expected) return false;
      if (C == 'd') ++Completed;
      return true;
    };
    const bool Started = Receive('r') && (!AfterFirst || Receive('d'));
    if (Started) Spin(Random() % KillSpinSteps);
    ::kill(Child, SIGKILL);
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    ::fcntl(Pipe[0], F_SETFL, O_NONBLOCK);
    for (char C = 0; ::read(Pipe[0], &C, 1) == 1;) Completed += C == 'd' ? 1 : 0;
    ::close(Pipe[0]);
    EXPECT_TRUE(Started) << "the process did not open the database or complete a statement";
    EXPECT_TRUE(WIFSIGNALED(Status)) << "the process ended on its own with " << WEXITSTATUS(Status);
    return Completed;
  }

  std::unique_ptr<TVXLLocalSessionManager> S;
  std::mt19937 Random{47};
};

const std::string AllOfT = "SELECT ID, A, B FROM T ORDER BY ID";
const std::string AllOfU = "SELECT ID, C FROM U ORDER BY ID";

// A backup killed while it writes leaves the backup of that name as it was
// or wholly new: a restore of it gives the rows of one state of the
// database, and no half-written file stays in the store.
TEST_F(MaintenanceKill, AKilledBackupLeavesTheLastWholeBackup) {
  CreateTables("Db", 30);
  AddDatabase(*S, "Copy", Folder.Path + "/copy");
  std::set<std::string> States;
  {
    TVXLLocalDatabaseManager& D = OpenDb(*S, "Db");
    States.insert(SQLRows(D, AllOfT) + SQLRows(D, AllOfU));
    RunSQL(D, "BACKUP DATABASE Db AS b TO STORE Bk INCLUDE CATALOG");
    D.Close(true);
  }
  int32_t Completed = 0;
  for (int32_t Round = 0; Round < KillRounds; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round));
    Completed += KillDuring("Db", Round % 2 == 1, [](TVXLLocalDatabaseManager& D, int32_t) {
      RunSQL(D, "BACKUP DATABASE Db AS b TO STORE Bk COMPRESSION 1 INCLUDE CATALOG");
    });
    auto Check = AdminSession("check");
    TVXLLocalDatabaseManager& D = OpenDb(*Check, "Db");
    EXPECT_EQ(CheckAllTables(D, {"T", "U"}), "");
    // The next state for the next round's backups.
    const std::string N = std::to_string(100 + Round);
    RunSQL(D, "INSERT INTO T VALUES (" + N + ", 'round', 'blob of round " + N + "')");
    RunSQL(D, "DELETE FROM U WHERE ID = " + std::to_string(Round + 1));
    States.insert(SQLRows(D, AllOfT) + SQLRows(D, AllOfU));
    RunSQL(D, "RESTORE DATABASE Copy FROM b IN STORE Bk INCLUDE CATALOG");
    TVXLLocalDatabaseManager& C = OpenDb(*Check, "Copy");
    EXPECT_EQ(CheckAllTables(C, {"T", "U"}), "");
    const std::string Restored = SQLRows(C, AllOfT) + SQLRows(C, AllOfU);
    EXPECT_TRUE(States.count(Restored)) << Restored;
    for (const auto& E : std::filesystem::directory_iterator(Folder.Path + "/store"))
      EXPECT_EQ(E.path().filename().string(), "b.VXLBkp");
  }
  // Some kills fell in a statement after others had completed.
  EXPECT_GE(Completed, KillRounds / 2);
}

// A restore killed at any moment leaves the database wholly as one of the
// two backups it alternates between: both tables from the same one.
TEST_F(MaintenanceKill, AKilledRestoreLeavesTheDatabaseWhollyOneBackup) {
  CreateTables("Db", 30);
  std::string First, Second;
  {
    TVXLLocalDatabaseManager& D = OpenDb(*S, "Db");
    First = SQLRows(D, AllOfT) + SQLRows(D, AllOfU);
    RunSQL(D, "BACKUP DATABASE Db AS first TO STORE Bk INCLUDE CATALOG");
    RunSQL(D, "UPDATE T SET A = 'second', B = 'second blob'");
    RunSQL(D, "DELETE FROM U WHERE ID > 10");
    Second = SQLRows(D, AllOfT) + SQLRows(D, AllOfU);
    RunSQL(D, "BACKUP DATABASE Db AS second TO STORE Bk INCLUDE CATALOG");
    D.Close(true);
  }
  AddDatabase(*S, "Target", Folder.Path + "/target");
  int32_t Completed = 0;
  for (int32_t Round = 0; Round < KillRounds; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round));
    // The target holds the first backup's state for the first round.
    if (Round == 0) {
      auto Setup = AdminSession("setup");
      RunSQL(OpenDb(*Setup, "Db"), "RESTORE DATABASE Target FROM first IN STORE Bk INCLUDE CATALOG");
    }
    Completed += KillDuring("Target", Round % 2 == 1, [](TVXLLocalDatabaseManager& D, int32_t I) {
      RunSQL(D, std::string("RESTORE DATABASE Target FROM ") + (I % 2 == 0 ? "second" : "first") +
                    " IN STORE Bk INCLUDE CATALOG");
    });
    auto Check = AdminSession("check");
    TVXLLocalDatabaseManager& D = OpenDb(*Check, "Target");
    EXPECT_EQ(CheckAllTables(D, {"T", "U"}), "");
    const std::string Got = SQLRows(D, AllOfT) + SQLRows(D, AllOfU);
    EXPECT_TRUE(Got == First || Got == Second) << Got;
    for (const auto& E : std::filesystem::directory_iterator(Folder.Path + "/target"))
      EXPECT_EQ(E.path().string().find(".Restore"), std::string::npos) << E.path();
  }
  // Some kills fell in a statement after others had completed.
  EXPECT_GE(Completed, KillRounds / 2);
}

// REPAIR, OPTIMIZE and ALTER TABLE (a column added, then dropped again)
// killed at any moment, swap included: the table opens with all its rows,
// its definition and files agree (the added column either absent or in
// every row), and its published log is whole.
TEST_F(MaintenanceKill, AKilledRebuildLeavesTheTableWhollyOldOrNew) {
  CreateTables("Db", 40);
  std::string Before;
  int64_t LogSize = 0;
  {
    TVXLLocalDatabaseManager& D = OpenDb(*S, "Db");
    Before = SQLRows(D, AllOfT);
    TVXLTableManager& M = D.GetTableManager(D.FindTable("T"), false);
    LogSize = M.GetPublishedUpdatesSize();
    M.Close(false);
    D.Close(true);
  }
  ASSERT_GT(LogSize, 0);
  const std::vector<std::string> Statements = {"REPAIR TABLE T", "OPTIMIZE TABLE T",
                                               "ALTER TABLE T ADD COLUMN Extra INTEGER DEFAULT 7",
                                               "ALTER TABLE T DROP COLUMN Extra"};
  int32_t Completed = 0;
  for (int32_t Round = 0; Round < KillRounds; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round));
    Completed += KillDuring("Db", Round % 2 == 1, [&](TVXLLocalDatabaseManager& D, int32_t I) {
      // Each process begins where the column's presence allows.
      const bool HasExtra = D.FindTable("T").Columns().FindByName("Extra", false) != nullptr;
      const size_t At = static_cast<size_t>(I) % Statements.size();
      if (At == 3 && !HasExtra) return;
      if (At == 2 && HasExtra) return;
      RunSQL(D, Statements[At]);
    });
    auto Check = AdminSession("check");
    TVXLLocalDatabaseManager& D = OpenDb(*Check, "Db");
    EXPECT_EQ(CheckAllTables(D, {"T", "U"}), "");
    EXPECT_EQ(SQLRows(D, AllOfT), Before);
    if (D.FindTable("T").Columns().FindByName("Extra", false)) {
      EXPECT_EQ(SQLRows(D, "SELECT COUNT(*) FROM T WHERE Extra = 7"), "40\n");
    }
    TVXLTableManager& M = D.GetTableManager(D.FindTable("T"), false);
    EXPECT_EQ(M.GetPublishedUpdatesSize(), LogSize);
    M.Close(false);
  }
  // Some kills fell in a statement after others had completed.
  EXPECT_GE(Completed, KillRounds / 2);
}

// The working-copy files in a database folder: their names begin with the
// generated temporary names' prefix.
std::vector<std::string> WorkCopyFiles(const std::string& DbFolder) {
  std::vector<std::string> Names;
  const std::string Prefix = TVXLLocalDatabaseManager::TemporaryNamePrefix();
  std::error_code Error;
  for (const auto& E : std::filesystem::directory_iterator(DbFolder, Error)) {
    const std::string Name = E.path().filename().string();
    if (Name.compare(0, Prefix.size(), Prefix) == 0) Names.push_back(Name);
  }
  return Names;
}

// REPAIR, OPTIMIZE and ALTER TABLE each killed while their working copy
// exists (the process is watched until the copy's files appear): the next
// open of the database removes the copy and finds the table whole. A copy
// whose process still runs stays, through opens of other processes and of
// other sessions, until that process is gone.
// A suite of its own: ctest runs it beside the other kill loops.
class WorkCopyKill : public MaintenanceKill {};

TEST_F(WorkCopyKill, AKilledRebuildsWorkingCopyGoesAtTheNextOpen) {
  CreateTables("Db", 40);
  const std::string DbFolder = Folder.Path + "/db";
  std::string Before;
  {
    TVXLLocalDatabaseManager& D = OpenDb(*S, "Db");
    Before = SQLRows(D, AllOfT);
    D.Close(true);
  }
  const std::string ConfigPath = Folder.Path + "/config";
  for (const char* Statement :
       {"REPAIR TABLE T", "OPTIMIZE TABLE T", "ALTER TABLE T ADD COLUMN Extra INTEGER DEFAULT 7"}) {
    SCOPED_TRACE(Statement);
    bool Left = false;
    // A kill can miss the copy only when the statement ends between the
    // look and the kill: a few tries.
    for (int32_t Try = 0; Try < 5 && !Left; ++Try) {
      const pid_t Child = ::fork();
      if (Child == 0) {
        try {
          TOwnSession Own(ConfigPath);
          TVXLLocalDatabaseManager& D = OpenDb(Own.Session, "Db");
          for (;;) {
            RunSQL(D, Statement);
            if (D.FindTable("T").Columns().FindByName("Extra", false)) RunSQL(D, "ALTER TABLE T DROP COLUMN Extra");
          }
        } catch (...) {
        }
        ::_exit(3);
      }
      for (int32_t Look = 0; Look < 300000 && WorkCopyFiles(DbFolder).empty(); ++Look)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      ::kill(Child, SIGKILL);
      int Status = 0;
      ::waitpid(Child, &Status, 0);
      ASSERT_TRUE(WIFSIGNALED(Status)) << "the process ended on its own";
      Left = !WorkCopyFiles(DbFolder).empty();
      auto Check = AdminSession("check");
      TVXLLocalDatabaseManager& D = OpenDb(*Check, "Db");
      EXPECT_EQ(WorkCopyFiles(DbFolder), std::vector<std::string>());
      EXPECT_EQ(CheckAllTables(D, {"T", "U"}), "");
      EXPECT_EQ(SQLRows(D, AllOfT), Before);
      if (D.FindTable("T").Columns().FindByName("Extra", false)) RunSQL(D, "ALTER TABLE T DROP COLUMN Extra");
    }
    EXPECT_TRUE(Left) << "no kill fell while the copy existed";
  }

  // A copy of a process that still runs (its files made here under its
  // process id) stays; once that process is gone, the next open removes it.
  int Hold[2];
  ASSERT_EQ(::pipe(Hold), 0);
  const pid_t Live = ::fork();
  if (Live == 0) {
    ::close(Hold[1]);
    char C = 0;
    (void)!::read(Hold[0], &C, 1);
    ::_exit(0);
  }
  ::close(Hold[0]);
  const std::string Base = TVXLLocalDatabaseManager::TemporaryNamePrefix() + std::to_string(Live) + "_1_DB_1";
  for (const char* Ext : {".VXLTbl", ".VXLIdx", ".VXLBlb"}) {
    std::ofstream Out(DbFolder + "/" + Base + Ext);
    Out << "copy";
  }
  {
    auto Other = AdminSession("other");
    OpenDb(*Other, "Db").Close(true);
  }
  EXPECT_EQ(WorkCopyFiles(DbFolder).size(), 3u);
  ::close(Hold[1]);
  ::waitpid(Live, nullptr, 0);
  auto After = AdminSession("after");
  OpenDb(*After, "Db");
  EXPECT_EQ(WorkCopyFiles(DbFolder), std::vector<std::string>());
}


// ---- File switches killed beside a process that keeps the table

// A forked writer's file manager counts the steps of a file switch: every
// sync, rename and deletion, and every write or size change of the journal
// and the catalog file (a switch writes no table file in place). At the
// planned step (of all of them, or of the renames alone) the process ends
// at once, before the step, as a kill there would end it.
struct TKillPlan {
  bool Counting = false;
  bool RenamesOnly = false;
  int64_t At = 0;  // 0: never
  int64_t Steps = 0;
  int64_t Renames = 0;
};
TKillPlan KillPlan;  // the forked writer's own copy
constexpr int KilledCode = 77;

class TKillFile final : public TVXLOSFile {
 public:
  using TVXLOSFile::TVXLOSFile;
  int32_t WriteRaw(TVXLFileStream& Stream, const void* Buffer, int32_t Count) override {
    if (Logged()) Step(false);
    return TVXLOSFile::WriteRaw(Stream, Buffer, Count);
  }
  void SetSize(int64_t Value) override {
    if (Logged()) Step(false);
    TVXLOSFile::SetSize(Value);
  }
  void Flush() override {
    Step(false);
    TVXLOSFile::Flush();
  }
  void Rename(const std::string& NewName) override {
    Step(true);
    TVXLOSFile::Rename(NewName);
  }
  void Delete() override {
    Step(false);
    TVXLOSFile::Delete();
  }

 private:
  bool Logged() const {
    const std::string& N = GetName();
    const auto EndsWith = [&N](const std::string& Ext) {
      return N.size() >= Ext.size() && N.compare(N.size() - Ext.size(), Ext.size(), Ext) == 0;
    };
    return EndsWith(".VXLJnl") || EndsWith(".VXLCat");
  }
  static void Step(bool Rename) {
    TKillPlan& P = KillPlan;
    if (!P.Counting) return;
    ++P.Steps;
    if (Rename) ++P.Renames;
    if (P.At > 0 && (P.RenamesOnly ? (Rename && P.Renames == P.At) : P.Steps == P.At)) ::_exit(KilledCode);
  }
};

class TKillFileManager final : public TVXLOSFileManager {
 public:
  std::unique_ptr<TVXLFile> CreateFileObject() override { return std::make_unique<TKillFile>(*this); }
};

// How the holding process has the table when it reads and writes after a
// kill: warm from its last statement, inside a transaction, or through an
// open table cursor.
enum class THold { Warm, Transaction, Cursor };
const char* HoldName(THold Hold) {
  return Hold == THold::Warm ? "warm" : Hold == THold::Transaction ? "in a transaction" : "through a cursor";
}

// The rows acknowledged to the holding process (ID to V), as every reader
// must see them: the rows in key order, then the count and sum of a scan,
// of a range of the index on V and of one of the primary key.
std::string ExpectedView(const std::map<int32_t, int32_t>& Rows) {
  std::string Out;
  int64_t Sum = 0;
  for (const auto& [ID, V] : Rows) {
    Out += std::to_string(ID) + "|" + std::to_string(V) + "\n";
    Sum += V;
  }
  const std::string Totals = std::to_string(Rows.size()) + "|" + std::to_string(Sum) + "\n";
  return Out + Totals + Totals + Totals;
}
std::string ReadView(TVXLLocalDatabaseManager& D) {
  return SQLRows(D, "SELECT ID, V FROM T ORDER BY ID") + SQLRows(D, "SELECT COUNT(*), SUM(V) FROM T") +
         SQLRows(D, "SELECT COUNT(*), SUM(V) FROM T WHERE V >= 0") +
         SQLRows(D, "SELECT COUNT(*), SUM(V) FROM T WHERE ID >= 0");
}

class SwitchKill : public MaintenanceKill {
 protected:
  void SetUp() override {
    MaintenanceKill::SetUp();
    TVXLLocalDatabaseManager& D = OpenDb(*S, "Db");
    RunSQL(D, "CREATE TABLE T (ID INTEGER PRIMARY KEY, V INTEGER, W VARCHAR(20))");
    RunSQL(D, "CREATE INDEX TV ON T (V)");
    for (int32_t ID = 1; ID <= 15; ++ID) Insert(D, ID);
    Second = AdminSession("second");
    Holders = {&D, &OpenDb(*Second, "Db")};
    for (TVXLLocalDatabaseManager* H : Holders) Warm(*H);
  }

  void Insert(TVXLLocalDatabaseManager& D, int32_t ID) {
    RunSQL(D, "INSERT INTO T (ID, V, W) VALUES (" + std::to_string(ID) + ", " + std::to_string(ID * 10) + ", 'w')");
    Rows[ID] = ID * 10;
  }
  // A statement that leaves T warm in D (its files asleep, its cache kept).
  void Warm(TVXLLocalDatabaseManager& D) {
    EXPECT_EQ(ReadView(D), ExpectedView(Rows));
    EXPECT_TRUE(OpenTableManager(D, "T").IsWarm());
  }

  // Forks a writer that runs Statement on Db through a killing file
  // manager, planned at At (of the renames alone with RenamesOnly; 0:
  // never); "ALTER" adds the column Extra, or drops it when T has it. True
  // when the writer was killed, False when it completed the statement.
  bool RunWriter(const std::string& Statement, bool RenamesOnly, int64_t At) {
    const std::string ConfigPath = Folder.Path + "/config";
    const pid_t Child = ::fork();
    if (Child == 0) {
      int Code = 3;
      try {
        TOwnSession Own(ConfigPath);
        TKillFileManager Files;
        auto* Entry = static_cast<TVXLDatabaseContainer*>(Own.Session.Configuration().Databases().FindByName("Db", true));
        TVXLLocalDatabaseManager D(*Entry, Files, Own.Session);
        D.Open(ltShared);
        std::string SQL = Statement;
        if (SQL == "ALTER")
          SQL = D.FindTable("T").Columns().FindByName("Extra", false) ? "ALTER TABLE T DROP COLUMN Extra"
                                                                       : "ALTER TABLE T ADD COLUMN Extra INTEGER DEFAULT 7";
        Own.Session.ForceBufferFlush = Force;
        KillPlan = {true, RenamesOnly, At, 0, 0};
        RunSQL(D, SQL);
        Code = 0;
      } catch (...) {
      }
      ::_exit(Code);
    }
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    const int Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    EXPECT_TRUE(Code == 0 || Code == KilledCode) << Statement << ": the writer failed (" << Code << ")";
    return Code == KilledCode;
  }

  // Both sessions of this process read and write T, each holding it as
  // its way in Holds says: the cursors opened first (one session writes
  // while the other's cursor is open), then each session in turn reads,
  // writes (a transaction begins after the kill: a live one would have kept
  // the writer out) and reads again; at the end each cursor walks the rows
  // both wrote. Every read sees exactly the acknowledged rows (the scan
  // and every index agree), and every write is acknowledged.
  void ReadAndWrite(const std::vector<THold>& Holds) {
    std::vector<std::unique_ptr<TVXLCursor>> Cursors(Holders.size());
    const auto Walk = [&](size_t I) {
      int32_t Count = 0;
      for (Cursors[I]->First(); !Cursors[I]->Eof(); Cursors[I]->Next()) ++Count;
      EXPECT_EQ(Count, static_cast<int32_t>(Rows.size())) << "the cursor of session " << I;
    };
    for (size_t I = 0; I < Holders.size(); ++I)
      if (Holds[I] == THold::Cursor) {
        Cursors[I].reset(Holders[I]->OpenTable("", "T", false, false));
        Walk(I);
      }
    for (size_t I = 0; I < Holders.size(); ++I) {
      TVXLLocalDatabaseManager* D = Holders[I];
      SCOPED_TRACE("session " + std::to_string(I) + " " + HoldName(Holds[I]));
      try {
        if (Holds[I] == THold::Transaction) D->StartTransaction({});
        EXPECT_EQ(ReadView(*D), ExpectedView(Rows));
        const int32_t ID = Rows.rbegin()->first + 1;
        RunSQL(*D, "INSERT INTO T (ID, V, W) VALUES (" + std::to_string(ID) + ", " + std::to_string(ID * 10) + ", 'n')");
        RunSQL(*D, "UPDATE T SET V = V + 1, W = 'u' WHERE ID = " + std::to_string(Rows.begin()->first));
        if (Holds[I] == THold::Transaction) D->Commit(true, false);
        Rows[ID] = ID * 10;
        ++Rows.begin()->second;
        EXPECT_EQ(ReadView(*D), ExpectedView(Rows));
      } catch (const EVXLException& E) {
        ADD_FAILURE() << E.what();
        try {
          if (Holds[I] == THold::Transaction && D->InTransaction()) D->Rollback();
        } catch (...) {
        }
      }
    }
    for (size_t I = 0; I < Holders.size(); ++I)
      if (Cursors[I]) Walk(I);
  }

  // A fresh process finds every acknowledged row, nothing else, the
  // indexes in agreement and T's files sound.
  void ExpectFreshView() {
    int Pipe[2];
    ASSERT_EQ(::pipe(Pipe), 0);
    const bool Ran = InChildProcess("check", [&](TVXLDatabaseManager& Db) {
      auto& D = static_cast<TVXLLocalDatabaseManager&>(Db);
      const std::string Got = CheckAllTables(D, {"T"}) + ReadView(D);
      return ::write(Pipe[1], Got.data(), Got.size()) == static_cast<ssize_t>(Got.size()) ? 0 : 4;
    });
    ::close(Pipe[1]);
    std::string Got;
    char Buffer[4096];
    for (ssize_t N; (N = ::read(Pipe[0], Buffer, sizeof Buffer)) > 0;) Got.append(Buffer, static_cast<size_t>(N));
    ::close(Pipe[0]);
    EXPECT_TRUE(Ran) << "the checking process failed";
    EXPECT_EQ(Got, ExpectedView(Rows));
  }

  std::unique_ptr<TVXLLocalSessionManager> Second;
  std::vector<TVXLLocalDatabaseManager*> Holders;
  // The flush mode of the writer and of both sessions.
  bool Force = false;
  std::map<int32_t, int32_t> Rows;
};

// A rebuild killed after its switch's commit record (before its first
// rename) or between its renames (the table's row file already aside, its
// index file not yet): two sessions that keep the table warm complete the
// switch as they wake, then read the new files and write to them; a fresh
// process finds every row they were told was written.
TEST_F(SwitchKill, ASwitchCutBeforeOrBetweenItsRenamesIsCompletedByTheNextUser) {
  struct TCase {
    const char* Statement;
    int64_t Rename;  // the rename the writer dies before
  };
  const TCase Cases[] = {{"OPTIMIZE TABLE T", 1}, {"REPAIR TABLE T", 1}, {"OPTIMIZE TABLE T", 2},
                         {"REPAIR TABLE T", 2},   {"ALTER", 1},          {"ALTER", 3}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(std::string(Case.Statement) + " killed before rename " + std::to_string(Case.Rename));
    ASSERT_TRUE(RunWriter(Case.Statement, true, Case.Rename)) << "the writer was not killed";
    ReadAndWrite({THold::Warm, THold::Warm});
    ExpectFreshView();
  }
}

// A table whose row file is missing beside its index file, with the old
// copy a switch would leave, and no journal to complete it: the open
// refuses it with an engine error and makes no empty file in its place.
TEST_F(SwitchKill, AHalfSwitchedTableIsRefusedNeverEmptied) {
  for (TVXLLocalDatabaseManager* D : Holders) {
    TVXLDatabaseManager* Db = D;
    D->Session().CloseDatabase(Db);
  }
  Holders.clear();
  const std::string Table = Folder.Path + "/db/T.VXLTbl";
  std::filesystem::rename(Table, Table + ".Old");
  {
    auto Other = AdminSession("other");
    TVXLLocalDatabaseManager& D = OpenDb(*Other, "Db");
    EXPECT_EQ(SessionErrorOf([&] { SQLRows(D, "SELECT COUNT(*) FROM T"); }).ErrorCode(), 100);
    EXPECT_FALSE(std::filesystem::exists(Table));
  }
  std::filesystem::rename(Table + ".Old", Table);
  auto Again = AdminSession("again");
  EXPECT_EQ(SQLRows(OpenDb(*Again, "Db"), "SELECT COUNT(*) FROM T"), "15\n");
}

// Every step of a file switch killed in turn, the table held by two
// sessions of this process, each in one of the ways (warm through the kill,
// through a cursor opened after it, or inside a transaction begun after it:
// either would keep the writer out), every pair of ways in turn: after each
// kill both read the acknowledged rows, scan and indexes alike, and write;
// a fresh process finds all of it. One case a statement, flush mode (of the
// writer and of both sessions) and half of the steps (the odd or the even
// ones), so that they run side by side.
struct TStepsCase {
  const char* Name;
  const char* Statement;  // "ALTER": adds the column Extra or drops it
  bool Dropping;          // T has Extra before the first step
  bool Forced;
  int64_t FirstStep;  // 1 or 2: every other step from it
};
const TStepsCase StepsCases[] = {
    {"OptimizeOdd", "OPTIMIZE TABLE T", false, false, 1},
    {"OptimizeEven", "OPTIMIZE TABLE T", false, false, 2},
    {"OptimizeForcedOdd", "OPTIMIZE TABLE T", false, true, 1},
    {"OptimizeForcedEven", "OPTIMIZE TABLE T", false, true, 2},
    {"RepairOdd", "REPAIR TABLE T", false, false, 1},
    {"RepairEven", "REPAIR TABLE T", false, false, 2},
    {"RepairForcedOdd", "REPAIR TABLE T", false, true, 1},
    {"RepairForcedEven", "REPAIR TABLE T", false, true, 2},
    {"AlterAddingAColumnOdd", "ALTER", false, false, 1},
    {"AlterAddingAColumnEven", "ALTER", false, false, 2},
    {"AlterAddingAColumnForcedOdd", "ALTER", false, true, 1},
    {"AlterAddingAColumnForcedEven", "ALTER", false, true, 2},
    {"AlterDroppingAColumnOdd", "ALTER", true, false, 1},
    {"AlterDroppingAColumnEven", "ALTER", true, false, 2},
    {"AlterDroppingAColumnForcedOdd", "ALTER", true, true, 1},
    {"AlterDroppingAColumnForcedEven", "ALTER", true, true, 2},
};

class SwitchKillSteps : public SwitchKill, public ::testing::WithParamInterface<TStepsCase> {};

TEST_P(SwitchKillSteps, KilledAtEveryStep) {
  const TStepsCase& Case = GetParam();
  if (Case.Dropping) RunSQL(*Holders.front(), "ALTER TABLE T ADD COLUMN Extra INTEGER DEFAULT 7");
  Force = Case.Forced;
  S->ForceBufferFlush = Second->ForceBufferFlush = Case.Forced;
  const THold Ways[] = {THold::Warm, THold::Cursor, THold::Transaction};
  int32_t Kills = 0;
  bool Killed = true;
  // Until the writer completes its statement: the steps after are none.
  for (int64_t Step = Case.FirstStep; Killed; Step += 2) {
    // Every pair of ways over nine steps of each half.
    const int64_t Round = Step / 2;
    const THold First = Ways[Round % 3], Other = Ways[(Round + Round / 3) % 3];
    SCOPED_TRACE(std::string(Case.Statement) + " killed at step " + std::to_string(Step) + ", held " +
                 HoldName(First) + " and " + HoldName(Other));
    Killed = RunWriter(Case.Statement, false, Step);
    Kills += Killed ? 1 : 0;
    ReadAndWrite({First, Other});
    ExpectFreshView();
    if (HasFailure()) return;
  }
  EXPECT_GT(Kills, 2);
}

INSTANTIATE_TEST_SUITE_P(Steps, SwitchKillSteps, ::testing::ValuesIn(StepsCases),
                         [](const ::testing::TestParamInfo<TStepsCase>& Info) { return std::string(Info.param.Name); });
}  // namespace
}  // namespace maintkill_test
}  // namespace vxl::test
