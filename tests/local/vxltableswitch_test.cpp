// Statements of other processes beside a table whose files are switched
// (OPTIMIZE, REPAIR and ALTER TABLE replace them with a rebuilt copy):
// readers and writers wait for the switch or fail with a lock error, then
// go on with the new files; none of them reports the healthy table as
// damaged, and every write acknowledged is in the table afterwards.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/child_process.h"
#include "foundation/vxlerror.h"
#include "local/storage/vxltablecheck.h"
#include "local/vxlsessiontest.h"
#include "local/vxlsqlrows.h"
#include "support/vxlfiletext.h"

namespace vxl::test {
namespace tableswitch_test {
namespace {

constexpr int32_t Rows = 300;

// What the processes of one run share: the switcher's progress, its call
// for a gap and a flag that ends the others' loops.
struct TShared {
  std::atomic<int32_t> Switches{0};
  std::atomic<int32_t> SwitchRefusals{0};
  std::atomic<bool> SwitcherStarved{false};
  std::atomic<bool> Stop{false};
};

// The table lock keeps no queue: an exclusive open gets in only at a moment
// when no session holds the table, and four processes running statement
// after statement leave such a moment rarely (on an idle machine a switch
// could wait minutes). A switcher refused several times in a row asks the
// others for a gap; they pause between statements, a bounded while, until it
// got in. The switch itself still lands between their statements.
void LeaveGapForStarvedSwitcher(const TShared& Shared) {
  for (int32_t Waited = 0; Shared.SwitcherStarved && !Shared.Stop && Waited < 500; ++Waited) ::usleep(2000);
}

// A session of its own (own engine) on a configuration folder, for a
// forked process.
struct TOwnSession {
  TOwnSession(const std::string& ConfigPath, const std::string& Name) : Session(Engine) {
    Session.Settings().SetConfigPath(ConfigPath);
    Session.Connect("child", Name, "");
    Session.Login("Administrator", DefaultAdministratorPassword);
  }
  TVXLLocalDatabaseManager& Open() {
    return *dynamic_cast<TVXLLocalDatabaseManager*>(Session.OpenDatabase("Db", ltShared));
  }
  TVXLEngineManager Engine;
  TVXLLocalSessionManager Session;
};

// Lock errors: the statement met a lock it could not have within its
// retries (the switch's, or another writer's).
bool IsLockError(int32_t Code) { return Code >= 300 && Code < 400; }

// A failed statement of a reader or writer: a lock error counted in
// Locked, any other written to Out.
void NoteFailure(const EVXLException& E, std::ostream& Out, int32_t& Locked) {
  if (!IsLockError(E.ErrorCode()))
    Out << "error " << E.ErrorCode() << " " << E.what() << "\n";
  else
    ++Locked;
}

class TableSwitch : public SessionTest {
 protected:
  void SetUp() override {
    Shared = static_cast<TShared*>(
        ::mmap(nullptr, sizeof(TShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(Shared, MAP_FAILED);
    new (Shared) TShared();
    auto S = AdminSession();
    AddDatabase(*S, "Db", Folder.Path + "/db");
    auto& D = *dynamic_cast<TVXLLocalDatabaseManager*>(S->OpenDatabase("Db", ltShared));
    RunSQL(D, "CREATE TABLE K (ID INTEGER PRIMARY KEY, G INTEGER, V INTEGER)");
    RunSQL(D, "CREATE INDEX KG ON K (G)");
    for (int32_t I = 1; I <= Rows; ++I) {
      const std::string N = std::to_string(I);
      RunSQL(D, "INSERT INTO K VALUES (" + N + ", " + N + ", 1)");
    }
    TVXLDatabaseManager* P = &D;
    S->CloseDatabase(P);
  }
  void TearDown() override {
    if (Shared != MAP_FAILED && Shared != nullptr) ::munmap(Shared, sizeof(TShared));
  }

  std::string ConfigPath() const { return Folder.Path + "/config"; }
  std::string OutFile(const std::string& Name) const { return Folder.Path + "/" + Name + ".out"; }

  // Forks a process that opens the database and runs Body, whose lines
  // (one per finding) go to the file of Name; the process answers 0 unless
  // its session could not be had.
  std::unique_ptr<TChild> Start(const std::string& Name,
                                const std::function<void(TVXLLocalDatabaseManager&, std::ostream&)>& Body) {
    const std::string Path = OutFile(Name), Config = ConfigPath();
    auto Child = std::make_unique<TChild>([Path, Config, Name, Body](TChild&) {
      std::ofstream Out(Path);
      try {
        TOwnSession Own(Config, Name);
        TVXLLocalDatabaseManager& D = Own.Open();
        Body(D, Out);
        TVXLDatabaseManager* P = &D;
        Own.Session.CloseDatabase(P);
      } catch (const EVXLException& E) {
        Out << "session " << E.ErrorCode() << " " << E.what() << "\n";
        return 2;
      }
      return 0;
    });
    return Child;
  }

  std::vector<std::string> Lines(const std::string& Name) const { return ReadLines(OutFile(Name)); }

  TShared* Shared = nullptr;
};

// The statements that replace the table's files, in turn: each leaves the
// rows as they were (the ALTERs add and drop a column no reader names).
const std::vector<std::string> SwitchStatements = {
    "OPTIMIZE TABLE K",
    "REPAIR TABLE K",
    "ALTER TABLE K ADD COLUMN Extra INTEGER",
    "OPTIMIZE TABLE K USING KG",
    "ALTER TABLE K DROP COLUMN Extra",
};

TEST_F(TableSwitch, ReadersAndWritersBesideRepeatedSwitchesNeverSeeADamagedTable) {
  constexpr int32_t Switches = 20, Readers = 2, Writers = 2, OwnRows = 50;
  // The longest a reader or writer loops, in statements: the switcher
  // stops them long before.
  constexpr int32_t MostStatements = 200000;
  std::vector<std::unique_ptr<TChild>> Children;
  for (int32_t R = 0; R < Readers; ++R)
    Children.push_back(Start("Reader" + std::to_string(R), [this, R](TVXLLocalDatabaseManager& D, std::ostream& Out) {
      int32_t Done = 0, Locked = 0;
      for (int32_t I = 0; I < MostStatements && !Shared->Stop; ++I) {
        LeaveGapForStarvedSwitcher(*Shared);
        const int32_t Low = (I * 37 + R * 101) % Rows + 1;
        const std::vector<std::string> Queries = {
            "SELECT COUNT(*) FROM K WHERE ID <= " + std::to_string(Rows),
            "SELECT COUNT(*), SUM(V) FROM K WHERE G BETWEEN " + std::to_string(Low) + " AND " +
                std::to_string(Low + 40),
            "SELECT V FROM K WHERE ID = " + std::to_string(Low),
            "",  // the table opened by name, as a table component opens it
        };
        const std::string& Query = Queries[static_cast<size_t>(I) % Queries.size()];
        try {
          if (Query.empty()) {
            std::unique_ptr<TVXLCursor> Table(D.OpenTable("", "K", true, false));
            int32_t Count = 0;
            for (Table->First(); !Table->Eof() && Count <= 2 * Rows; Table->Next()) ++Count;
            // No row is ever deleted.
            if (Count < Rows) Out << "walked " << Count << "\n";
          } else {
            const std::string Got = SQLRows(D, Query);
            // The rows up to Rows are never deleted: the count is whole.
            if (I % Queries.size() == 0 && Got != std::to_string(Rows) + "\n") Out << "count " << Got;
          }
          ++Done;
        } catch (const EVXLException& E) {
          NoteFailure(E, Out, Locked);
        }
      }
      Out << "done " << Done << "\nlocked " << Locked << "\n";
    }));
  // Each writer adds rows of its own, then changes them: the table stays
  // small, so that a switch is short beside the statements around it.
  for (int32_t W = 0; W < Writers; ++W)
    Children.push_back(Start("Writer" + std::to_string(W), [this, W](TVXLLocalDatabaseManager& D, std::ostream& Out) {
      int32_t Done = 0, Added = 0, Locked = 0;
      for (int32_t I = 0; I < MostStatements && !Shared->Stop; ++I) {
        LeaveGapForStarvedSwitcher(*Shared);
        const std::string ID = std::to_string(Rows + 1 + (Added < OwnRows ? Added : I % OwnRows) * Writers + W);
        try {
          if (Added < OwnRows) {
            RunSQL(D, "INSERT INTO K (ID, G, V) VALUES (" + ID + ", " + ID + ", 1)");
            ++Added;
          } else {
            RunSQL(D, "UPDATE K SET V = V + 1 WHERE ID = " + ID);
          }
          Out << "ack " << ID << "\n";
          ++Done;
        } catch (const EVXLException& E) {
          NoteFailure(E, Out, Locked);
        }
      }
      Out << "done " << Done << "\nlocked " << Locked << "\n";
    }));
  auto Switcher = Start("Switcher", [this](TVXLLocalDatabaseManager& D, std::ostream& Out) {
    for (int32_t I = 0, RefusedInARow = 0; Shared->Switches < Switches && I < 50 * Switches; ++I) {
      const std::string& SQL = SwitchStatements[static_cast<size_t>(Shared->Switches) % SwitchStatements.size()];
      try {
        RunSQL(D, SQL);
        ++Shared->Switches;
        RefusedInARow = 0;
        Shared->SwitcherStarved = false;
      } catch (const EVXLException& E) {
        // The table in use elsewhere: the exclusive open is refused.
        if (IsLockError(E.ErrorCode())) {
          ++Shared->SwitchRefusals;
          if (++RefusedInARow >= 2) Shared->SwitcherStarved = true;
        } else {
          Out << "error " << E.ErrorCode() << " " << E.what() << " in " << SQL << "\n";
        }
      }
    }
  });
  ASSERT_TRUE(Switcher->Started());
  EXPECT_EQ(Switcher->Wait(), 0);
  Shared->Stop = true;
  for (auto& C : Children) EXPECT_EQ(C->Wait(), 0);
  EXPECT_GT(Shared->Switches.load(), 0);

  // Each acknowledged statement of a writer added 1 to V of its row.
  std::map<int32_t, int32_t> Acknowledged;
  int32_t LockErrors = 0;
  for (const std::string Name : {"Switcher", "Reader0", "Reader1", "Writer0", "Writer1"}) {
    int32_t Done = -1;
    for (const std::string& Line : Lines(Name)) {
      std::istringstream In(Line);
      std::string Word;
      In >> Word;
      if (Word == "ack") {
        int32_t ID = 0;
        In >> ID;
        ++Acknowledged[ID];
      } else if (Word == "done") {
        In >> Done;
      } else if (Word == "locked") {
        int32_t N = 0;
        In >> N;
        LockErrors += N;
      } else {
        ADD_FAILURE() << Name << ": " << Line;
      }
    }
    if (Name != "Switcher") {
      EXPECT_GT(Done, 0) << Name << " ran no statement whole";
    }
  }
  // Figures for whoever reads the log: statements that met a lock
  // within their retries are allowed, and counted.
  std::cout << "switches " << Shared->Switches << ", refused " << Shared->SwitchRefusals
            << ", statements that met a lock " << LockErrors << "\n";

  // Every acknowledged write is there, nothing else was added, and the
  // table passes the check.
  auto S = AdminSession();
  auto& D = *dynamic_cast<TVXLLocalDatabaseManager*>(S->OpenDatabase("Db", ltShared));
  std::string Want;
  for (const auto& [ID, Count] : Acknowledged) Want += std::to_string(ID) + "|" + std::to_string(Count) + "\n";
  EXPECT_EQ(SQLRows(D, "SELECT ID, V FROM K WHERE ID > " + std::to_string(Rows) + " ORDER BY ID"), Want);
  EXPECT_EQ(SQLRows(D, "SELECT COUNT(*) FROM K WHERE ID <= " + std::to_string(Rows)), std::to_string(Rows) + "\n");
  TVXLTableManager& M = D.GetTableManager(D.FindTable("K"), false);
  EXPECT_EQ(CheckTableFiles(M), std::vector<std::string>{});
  M.Close(false);
  TVXLDatabaseManager* P = &D;
  S->CloseDatabase(P);
}

// A statement prepared before another process alters a table it reads but
// does not hold open yet (a sub-query's table, opened when the statement
// first runs) runs with the table's new definition: it is compiled again
// before it runs, its parameter keeping its value. One that names a
// column the alteration dropped fails as a statement naming a missing
// column does, instead of reading another column in its place.
TEST_F(TableSwitch, AStatementPreparedBeforeAnotherProcessAltersItsTableIsCompiledAgain) {
  struct TCase {
    const char* Name;
    std::string SQL;  // one parameter, the G of KN's row
    std::vector<std::string> Alter;
    std::string Want;  // the rows, or the error code
  };
  const TCase Cases[] = {
      {"a column added to a sub-query's table",
       "SELECT G, (SELECT COUNT(*) FROM K WHERE K.G <= KN.G) AS N FROM KN WHERE G = ?",
       {"ALTER TABLE K ADD COLUMN Extra INTEGER"}, "2|2\n"},
      {"every column of a sub-query's table, one dropped before it",
       "SELECT G FROM KN WHERE EXISTS (SELECT * FROM K WHERE K.ID = KN.G AND K.V = 1) AND G >= ?",
       {"ALTER TABLE K ADD COLUMN Extra INTEGER", "UPDATE K SET Extra = ID", "ALTER TABLE K DROP COLUMN G"},
       "2\n3\n"},
      {"a column added before the one a sub-query reads",
       "SELECT (SELECT MAX(V) + MIN(ID) FROM K) + G AS N FROM KN WHERE G = ?",
       {"ALTER TABLE K DROP COLUMN V", "ALTER TABLE K ADD COLUMN Extra INTEGER", "ALTER TABLE K ADD COLUMN V INTEGER",
        "UPDATE K SET V = 5, Extra = 9"},
       "8\n"},
      {"the column a sub-query names dropped", "SELECT G, (SELECT MAX(V) FROM K) AS M FROM KN WHERE G = ?",
       {"ALTER TABLE K DROP COLUMN V"}, "error 401"},
  };
  auto S = AdminSession();
  auto& D = *dynamic_cast<TVXLLocalDatabaseManager*>(S->OpenDatabase("Db", ltShared));
  RunSQL(D, "CREATE TABLE KN (G INTEGER PRIMARY KEY)");
  for (const char* G : {"1", "2", "3"}) RunSQL(D, std::string("INSERT INTO KN VALUES (") + G + ")");
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    RunSQL(D, "DROP TABLE K");
    RunSQL(D, "CREATE TABLE K (ID INTEGER PRIMARY KEY, G INTEGER, V INTEGER)");
    for (const char* I : {"1", "2", "3", "4"}) RunSQL(D, std::string("INSERT INTO K VALUES (") + I + ", " + I + ", 1)");
    std::unique_ptr<TVXLStatementManager> St(D.PrepareStatement(C.SQL));
    auto& Local = dynamic_cast<TVXLLocalStatementManager&>(*St);
    const int32_t Parses = Local.Statement().ParseCount();
    St->Params().GetValue(0)->SetAsInteger(2);
    ASSERT_TRUE(CommitElsewhere(C.Alter));
    std::string Got;
    try {
      std::unique_ptr<TVXLCursor> Cur(St->Execute());
      Got = CursorText(*Cur);
    } catch (const EVXLException& E) {
      Got = "error " + std::to_string(E.ErrorCode());
    }
    EXPECT_EQ(Got, C.Want);
    EXPECT_GT(Local.Statement().ParseCount(), Parses);
  }
  TVXLDatabaseManager* P = &D;
  S->CloseDatabase(P);
}

}  // namespace
}  // namespace tableswitch_test
}  // namespace vxl::test
