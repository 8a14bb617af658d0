// Statements prepared and run beside another process that replaces a
// table's definition and files (ALTER TABLE ADD and DROP COLUMN, OPTIMIZE,
// REPAIR): remote clients of a server of this process and local sessions
// of forked processes prepare, run and walk queries of the table (live and
// insensitive results, every column and named ones, a join, a view, kept
// statements run again) while a third process switches the table. The
// server lives; each statement answers the rows it is due or fails with a
// lock error (the switch held the table), never with a damaged table, a
// column it does not know, or a reply the client cannot read.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/child_process.h"
#include "local/vxlsqlrows.h"
#include "support/vxlfiletext.h"
#include "model/vxlcursor.h"
#include "model/vxlstmtmgr.h"
#include "remote/vxlloopbacktest.h"

namespace vxl::loopback {
namespace definitionswitch_test {
namespace {

using test::TChild;

constexpr int32_t Rows = 600;
// Rows of group G: those whose ID leaves G over Groups.
constexpr int32_t Groups = 40;

// What the processes of one run share: the switcher's progress and the
// flag that ends the others' loops.
struct TShared {
  std::atomic<int32_t> Switches{0};
  std::atomic<bool> Stop{false};
};

// The statements that replace the table's files, in turn: each leaves the
// rows as they were (the added column is named by no reader).
const std::vector<std::string> SwitchStatements = {
    "ALTER TABLE KB ADD COLUMN X1 INTEGER",
    "ALTER TABLE KB DROP COLUMN X1",
    "OPTIMIZE TABLE KB",
    "ALTER TABLE KB ADD COLUMN X1 INTEGER",
    "REPAIR TABLE KB",
    "ALTER TABLE KB DROP COLUMN X1",
};

// One query the readers run and what it answers: its rows as text, each
// row's values joined by "|", NULL as "NULL". SELECT * names the columns
// of the definition the statement was prepared from: its check reads the
// columns by name.
struct TQuery {
  std::string SQL;
  bool Live;
  // The columns read from each row, by name.
  std::vector<std::string> Columns;
  std::string Want;
};

// The rows of group G as ID|A|G (A is 2 * ID), in ID order.
std::string GroupRows(int32_t G, bool WithGroup = true) {
  std::string Out;
  for (int32_t ID = 1; ID <= Rows; ++ID)
    if (ID % Groups == G)
      Out += std::to_string(ID) + "|" + std::to_string(2 * ID) + (WithGroup ? "|" + std::to_string(G) : "") + "\n";
  return Out;
}

std::vector<TQuery> Queries() {
  const std::vector<std::string> IAG{"ID", "A", "G"};
  return {
      {"SELECT * FROM KB WHERE G = 5 ORDER BY ID", false, IAG, GroupRows(5)},
      {"SELECT * FROM KB WHERE G = 7", true, IAG, GroupRows(7)},
      {"SELECT ID, A, G FROM KB WHERE G = 9", true, IAG, GroupRows(9)},
      {"SELECT ID, A, G FROM KB WHERE G = 11 ORDER BY ID", false, IAG, GroupRows(11)},
      {"SELECT KB.ID, KB.A, KG.G FROM KB, KG WHERE KB.G = KG.G AND KG.G = 13 ORDER BY KB.ID", false, IAG,
       GroupRows(13)},
      {"SELECT * FROM KBV WHERE G = 15", true, IAG, GroupRows(15)},
      {"SELECT ID, A FROM KBV WHERE G = 17 ORDER BY ID", false, {"ID", "A"}, GroupRows(17, false)},
  };
}

// The rows of a cursor as text, reading Columns by name.
std::string RowsOf(TVXLCursor& C, const std::vector<std::string>& Columns) {
  std::string Out;
  std::unique_ptr<TVXLCursorRow> Row = C.CreateRow();
  std::vector<int32_t> At;
  for (const std::string& Name : Columns) {
    auto* Column = static_cast<TVXLCursorColumn*>(C.CursorColumns().FindByName(Name, false));
    if (!Column) return "no column " + Name + "\n";
    At.push_back(Column->GetSourceColumn()->Index());
  }
  int32_t Count = 0;
  for (C.First(); !C.Eof() && Count <= Rows; C.Next(), ++Count) {
    C.GetCurrentRow(*Row, false);
    for (size_t I = 0; I < At.size(); ++I) {
      TVXLValue* V = Row->RowValues().GetValue(At[I]);
      Out += (I ? "|" : "") + (V->GetIsNull() ? std::string("NULL") : V->GetAsString());
    }
    Out += "\n";
  }
  return Out;
}

// Lock errors: the statement met the switch's lock within its retries.
bool IsLockError(int32_t Code) { return Code >= 300 && Code < 400; }

// What one reader saw: statements answered right, lock errors, and a line
// for each wrong answer or other error.
struct TTally {
  int32_t Right = 0;
  int32_t Locked = 0;
  std::vector<std::string> Wrong;
};

// A statement prepared some statements before it runs: its FROM table is
// KG, which it holds while it waits; the table switched meanwhile is read
// by its sub-query.
const TQuery Waiting = {"SELECT G, (SELECT COUNT(*) FROM KB WHERE KB.G = KG.G AND KB.A > 0) AS N FROM KG WHERE G = 19",
                        false,
                        {"G", "N"},
                        "19|" + std::to_string(Rows / Groups) + "\n"};

// Runs the statement St of Q and notes the answer in Tally.
void RunAndCheck(TVXLStatementManager& St, const TQuery& Q, TTally& Tally) {
  std::string Got;
  try {
    St.RequestSensitive = Q.Live;
    std::unique_ptr<TVXLCursor> C(St.Execute());
    Got = C ? RowsOf(*C, Q.Columns) : "no cursor\n";
  } catch (const EVXLException& E) {
    if (IsLockError(E.ErrorCode()))
      ++Tally.Locked;
    else
      Tally.Wrong.push_back(Q.SQL + ": error " + std::to_string(E.ErrorCode()) + " " + E.what());
    return;
  }
  if (Got == Q.Want)
    ++Tally.Right;
  else
    Tally.Wrong.push_back(Q.SQL + ": rows\n" + Got);
}

// Statements a reader runs between two switches: then it waits for the
// next one, so that the switch finds the table free once the statements
// begun beside it are done (a reader that never pauses would keep the
// switch from ever having the table to itself).
constexpr int32_t StatementsPerSwitch = 10;

// Runs the queries in turn on D, each prepared afresh, StatementsPerSwitch
// of them after each switch, until Stop; every fourth statement also
// prepares the Waiting one, which runs two statements later.
// Most: the most statements it runs in all. A reader whose parent is gone
// (the test died) stops.
void ReadBeside(TVXLDatabaseManager& D, const TShared& Shared, int32_t Most, TTally& Tally) {
  const std::vector<TQuery> All = Queries();
  const pid_t Parent = ::getppid();
  std::unique_ptr<TVXLStatementManager> Prepared;
  int32_t Seen = -1, Since = 0;
  for (int32_t I = 0; I < Most && !Shared.Stop;) {
    if (Shared.Switches != Seen) {
      Seen = Shared.Switches;
      Since = 0;
    }
    if (++Since > StatementsPerSwitch) {
      // Waits for the next switch, or the end.
      for (int32_t Naps = 0; Naps < 100000 && Shared.Switches == Seen && !Shared.Stop; ++Naps) {
        if (::getppid() != Parent) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      continue;
    }
    ++I;
    const TQuery& Q = All[static_cast<size_t>(I) % All.size()];
    try {
      if (I % 4 == 0) Prepared.reset(D.PrepareStatement(Waiting.SQL));
      std::unique_ptr<TVXLStatementManager> St(D.PrepareStatement(Q.SQL));
      RunAndCheck(*St, Q, Tally);
    } catch (const EVXLException& E) {
      if (IsLockError(E.ErrorCode()))
        ++Tally.Locked;
      else
        Tally.Wrong.push_back(Q.SQL + ": prepare error " + std::to_string(E.ErrorCode()) + " " + E.what());
    }
    if (I % 4 == 2 && Prepared) {
      RunAndCheck(*Prepared, Waiting, Tally);
      Prepared.reset();
    }
  }
}

class DefinitionSwitch : public Loopback {
 protected:
  void SetUp() override {
    Loopback::SetUp();
    Shared = static_cast<TShared*>(
        ::mmap(nullptr, sizeof(TShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(Shared, MAP_FAILED);
    new (Shared) TShared();
    AddDatabaseDB1();
    auto Local = AdminSession("Setup");
    TVXLDatabaseManager* D = Local->OpenDatabase("DB1", ltShared);
    ASSERT_NE(D, nullptr);
    const auto Run = [&](const std::string& SQL) {
      std::unique_ptr<TVXLStatementManager> St(D->PrepareStatement(SQL));
      std::unique_ptr<TVXLCursor> C(St->Execute());
    };
    Run("CREATE TABLE KB (ID INTEGER PRIMARY KEY, A INTEGER, G INTEGER, Pad VARCHAR(200))");
    Run("CREATE INDEX KBG ON KB (G)");
    Run("CREATE TABLE KG (G INTEGER PRIMARY KEY, Name VARCHAR(20))");
    Run("CREATE VIEW KBV AS SELECT ID, A, G FROM KB");
    D->StartTransaction({});
    for (int32_t ID = 1; ID <= Rows; ++ID)
      Run("INSERT INTO KB VALUES (" + std::to_string(ID) + ", " + std::to_string(2 * ID) + ", " +
          std::to_string(ID % Groups) + ", 'pad')");
    for (int32_t G = 0; G < Groups; ++G) Run("INSERT INTO KG VALUES (" + std::to_string(G) + ", 'g')");
    D->Commit(true, false);
    Local->CloseDatabase(D);
    Local->Disconnect();
  }
  void TearDown() override {
    if (Shared != MAP_FAILED && Shared != nullptr) ::munmap(Shared, sizeof(TShared));
    Loopback::TearDown();
  }

  std::string OutFile(const std::string& Name) const { return Folder.Path + "/" + Name + ".out"; }

  // A forked process with a local session of its own on the server's
  // configuration folder, running Body on DB1; Body's lines go to the file
  // of Name.
  std::unique_ptr<TChild> Start(const std::string& Name,
                                const std::function<void(TVXLDatabaseManager&, std::ostream&)>& Body) {
    const std::string Path = OutFile(Name), Config = Folder.Path + "/config";
    return std::make_unique<TChild>([Path, Config, Name, Body](TChild&) {
      std::ofstream Out(Path);
      try {
        TVXLEngineManager Own;
        Own.Settings().SetEncryptionPassword("loopback secret");
        TVXLLocalSessionManager S(Own);
        S.Settings().SetConfigPath(Config);
        S.Connect("child", Name, "");
        S.Login("Administrator", DefaultAdministratorPassword);
        TVXLDatabaseManager* D = S.OpenDatabase("DB1", ltShared);
        Body(*D, Out);
        S.CloseDatabase(D);
      } catch (const EVXLException& E) {
        Out << "session " << E.ErrorCode() << " " << E.what() << "\n";
        return 2;
      }
      return 0;
    });
  }

  std::vector<std::string> Lines(const std::string& Name) const { return test::ReadLines(OutFile(Name)); }

  TShared* Shared = nullptr;
};

TEST_F(DefinitionSwitch, StatementsBesideSwitchesAnswerOrMeetTheLock) {
  constexpr int32_t Switches = 12, LocalReaders = 2, RemoteReaders = 3;
  // A reader runs its statements after each switch, and after the last.
  constexpr int32_t MostStatements = (Switches + 1) * StatementsPerSwitch;
  std::vector<std::unique_ptr<TChild>> Children;
  for (int32_t R = 0; R < LocalReaders; ++R)
    Children.push_back(Start("Local" + std::to_string(R), [this](TVXLDatabaseManager& D, std::ostream& Out) {
      TTally Tally;
      ReadBeside(D, *Shared, MostStatements, Tally);
      for (const std::string& W : Tally.Wrong) Out << "wrong " << W << "\n";
      Out << "right " << Tally.Right << "\nlocked " << Tally.Locked << "\n";
    }));
  auto Switcher = Start("Switcher", [this](TVXLDatabaseManager& D, std::ostream& Out) {
    for (int32_t I = 0; Shared->Switches < Switches && I < 100 * Switches; ++I) {
      const std::string& SQL = SwitchStatements[static_cast<size_t>(Shared->Switches) % SwitchStatements.size()];
      try {
        std::unique_ptr<TVXLStatementManager> St(D.PrepareStatement(SQL));
        std::unique_ptr<TVXLCursor> C(St->Execute());
        ++Shared->Switches;
      } catch (const EVXLException& E) {
        // The table in use elsewhere: the exclusive open is refused.
        if (!IsLockError(E.ErrorCode())) Out << "error " << E.ErrorCode() << " " << E.what() << " in " << SQL << "\n";
      }
    }
  });
  ASSERT_TRUE(Switcher->Started());

  std::vector<TTally> Remote(RemoteReaders);
  std::vector<std::thread> Threads;
  for (int32_t R = 0; R < RemoteReaders; ++R)
    Threads.emplace_back([this, R, &Remote] {
      try {
        auto Client = AdminClient("Remote" + std::to_string(R));
        TVXLDatabaseManager* D = Client->OpenDatabase("DB1", ltShared);
        ReadBeside(*D, *Shared, MostStatements, Remote[static_cast<size_t>(R)]);
        Client->CloseDatabase(D);
        Client->Logout();
      } catch (const EVXLException& E) {
        Remote[static_cast<size_t>(R)].Wrong.push_back("session " + std::to_string(E.ErrorCode()) + " " + E.what());
      }
    });
  EXPECT_EQ(Switcher->Wait(), 0);
  Shared->Stop = true;
  for (auto& T : Threads) T.join();
  for (auto& C : Children) EXPECT_EQ(C->Wait(), 0);
  EXPECT_EQ(Shared->Switches.load(), Switches);
  for (const std::string& Line : Lines("Switcher")) ADD_FAILURE() << "Switcher: " << Line;

  int32_t Right = 0, Locked = 0;
  for (int32_t R = 0; R < RemoteReaders; ++R) {
    const TTally& T = Remote[static_cast<size_t>(R)];
    for (const std::string& W : T.Wrong) ADD_FAILURE() << "Remote" << R << ": " << W;
    EXPECT_GT(T.Right, 0) << "Remote" << R;
    Right += T.Right;
    Locked += T.Locked;
  }
  for (int32_t R = 0; R < LocalReaders; ++R) {
    const std::string Name = "Local" + std::to_string(R);
    int32_t Own = -1;
    for (const std::string& Line : Lines(Name)) {
      std::istringstream In(Line);
      std::string Word;
      int32_t N = 0;
      In >> Word;
      if (Word == "right" && In >> N) {
        Own = N;
        Right += N;
      } else if (Word == "locked" && In >> N) {
        Locked += N;
      } else {
        ADD_FAILURE() << Name << ": " << Line;
      }
    }
    EXPECT_GT(Own, 0) << Name << " answered no statement right";
  }
  // Figures for whoever reads the log.
  std::cout << "switches " << Shared->Switches << ", statements answered " << Right << ", lock errors " << Locked
            << "\n";

  // The server is whole: a client reads the table as it was.
  auto Client = AdminClient("After");
  TVXLDatabaseManager* D = Client->OpenDatabase("DB1", ltShared);
  std::unique_ptr<TVXLStatementManager> St(D->PrepareStatement("SELECT COUNT(*) AS N FROM KB"));
  std::unique_ptr<TVXLCursor> C(St->Execute());
  EXPECT_EQ(RowsOf(*C, {"N"}), std::to_string(Rows) + "\n");
  C.reset();
  St.reset();
  Client->CloseDatabase(D);
  Client->Logout();
}

}  // namespace
}  // namespace definitionswitch_test
}  // namespace vxl::loopback
