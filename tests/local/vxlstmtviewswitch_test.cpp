// Statements whose sub-queries read views (a view of a view, a grouped
// one) and derived tables of a table K, kept and prepared afresh, reads
// and writes, run by two processes while another process and another
// session of one of them add, drop and move K's columns and drop and make
// the views again: each statement answers what it answered before any
// change or fails with a lock error (a view may be missing between its
// DROP and CREATE), no process dies, and every table answers after.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/child_process.h"
#include "local/execution/vxlstmtmgr.h"
#include "local/vxlsessiontest.h"
#include "local/vxlsqlrows.h"
#include "model/vxlcursor.h"
#include "support/vxlfiletext.h"

namespace vxl::test {
namespace stmtviewswitch_test {
namespace {

constexpr int32_t Rows = 40;
// Changes each switcher makes; the readers' statements at most.
constexpr int32_t SwitchesEach = 12;
constexpr int32_t MostStatements = 20000;
// Kept statements run this many times before they are prepared again.
constexpr int32_t KeptRuns = 3;
// A switcher's tries of one statement while readers hold the table.
constexpr int32_t MostRefusals = 3000;

struct TShared {
  std::atomic<int32_t> Switches{0};
  std::atomic<int32_t> Refusals{0};
  std::atomic<bool> SwitcherStarved{false};
  std::atomic<bool> Stop{false};
  std::atomic<int32_t> SwitchersLeft{2};
};

// A kept statement holds its tables between its runs, and the table lock
// keeps no queue: a switcher refused twice in a row asks the readers for a
// gap between their batches, a bounded while.
void LeaveGap(const TShared& Shared) {
  for (int32_t Waited = 0; Shared.SwitcherStarved && !Shared.Stop && Waited < 500; ++Waited) ::usleep(2000);
}

// Each change leaves every value a reader names where its name is. The
// two switchers change columns and views of their own, so that neither
// undoes the other's.
using TChanges = std::vector<std::vector<std::string>>;
const TChanges ProcessChanges = {
    {"ALTER TABLE K ADD COLUMN Z1 INTEGER"},
    {"ALTER TABLE K ALTER COLUMN X2 MOVE TO 1"},
    {"DROP VIEW VN", "DROP VIEW VG", "CREATE VIEW VG AS SELECT ID, X2, G FROM K",
     "CREATE VIEW VN AS SELECT ID, G, X2 FROM VG WHERE ID > 0"},
    {"ALTER TABLE K DROP COLUMN Z1"},
    {"ALTER TABLE K ALTER COLUMN G MOVE TO 1"},
    {"DROP VIEW VN", "DROP VIEW VG", "CREATE VIEW VG AS SELECT ID, G, X2 FROM K",
     "CREATE VIEW VN AS SELECT ID, G, X2 FROM VG WHERE ID > 0"},
};
const TChanges SessionChanges = {
    {"ALTER TABLE K DROP COLUMN A"},
    {"DROP VIEW VS", "CREATE VIEW VS AS SELECT G, MAX(X2) AS M FROM K GROUP BY G"},
    {"ALTER TABLE K ADD COLUMN Z2 INTEGER"},
    {"ALTER TABLE K ADD COLUMN A INTEGER"},
    {"ALTER TABLE K DROP COLUMN Z2"},
};

struct TShape {
  std::string SQL;
  bool ReadsView;  // a view it reads may be missing for a moment
};

const std::vector<TShape> Shapes = {
    {"SELECT o.X, (SELECT MAX(X2) FROM VG WHERE G = o.X) FROM One o ORDER BY o.X", true},
    {"SELECT o.X FROM One o WHERE o.X IN (SELECT G FROM VG WHERE X2 > 300) ORDER BY o.X", true},
    {"SELECT (SELECT COUNT(*) FROM VN WHERE X2 >= 100) FROM One o WHERE o.X = 1", true},
    {"SELECT o.X FROM One o WHERE EXISTS (SELECT * FROM VS WHERE VS.G = o.X AND VS.M > 380) ORDER BY o.X", true},
    {"SELECT o.X, (SELECT SUM(d.X2) FROM (SELECT G, X2 FROM K) d WHERE d.G = o.X) FROM One o ORDER BY o.X", false},
    {"SELECT o.X FROM One o WHERE o.X IN (SELECT d.G FROM (SELECT G, X2 FROM VG) d WHERE d.X2 < 50) ORDER BY o.X",
     true},
    {"UPDATE One SET X = X WHERE EXISTS (SELECT * FROM VG WHERE VG.G = One.X AND VG.X2 > 200)", true},
    {"DELETE FROM One WHERE X IN (SELECT d.G FROM (SELECT G, X2 FROM K) d WHERE d.X2 < 0)", false},
};

// St's rows as CursorText gives them, "count <n>" for a statement without
// rows, "error <code>" for a failure.
std::string Answer(TVXLStatementManager& St) {
  try {
    std::unique_ptr<TVXLCursor> C(St.Execute());
    return C ? CursorText(*C) : "count " + std::to_string(St.GetRowsAffected());
  } catch (const EVXLException& E) {
    return "error " + std::to_string(E.ErrorCode());
  }
}

std::string Answer(TVXLDatabaseManager& D, const std::string& SQL) {
  try {
    std::unique_ptr<TVXLStatementManager> St(D.PrepareStatement(SQL));
    return Answer(*St);
  } catch (const EVXLException& E) {
    return "error " + std::to_string(E.ErrorCode());
  }
}

class StatementViewSwitch : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    Shared = static_cast<TShared*>(
        ::mmap(nullptr, sizeof(TShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(Shared, MAP_FAILED);
    new (Shared) TShared();
    RunSQL(*DB, "CREATE TABLE K (ID INTEGER PRIMARY KEY, A INTEGER, G INTEGER, X2 INTEGER)");
    for (int32_t I = 1; I <= Rows; ++I) {
      const std::string N = std::to_string(I);
      RunSQL(*DB, "INSERT INTO K VALUES (" + N + ", " + N + ", " + std::to_string(I % 4 + 1) + ", " +
                      std::to_string(I * 10) + ")");
    }
    RunSQL(*DB, "CREATE TABLE One (X INTEGER PRIMARY KEY)");
    for (const char* X : {"1", "2", "3", "4"}) RunSQL(*DB, std::string("INSERT INTO One VALUES (") + X + ")");
    RunSQL(*DB, "CREATE VIEW VG AS SELECT ID, G, X2 FROM K");
    RunSQL(*DB, "CREATE VIEW VN AS SELECT ID, G, X2 FROM VG WHERE ID > 0");
    RunSQL(*DB, "CREATE VIEW VS AS SELECT G, MAX(X2) AS M FROM K GROUP BY G");
    for (const TShape& Shape : Shapes) Want.push_back(Answer(*DB, Shape.SQL));
    // The test's own session lets the others have the tables.
    TVXLDatabaseManager* D = std::exchange(DB, nullptr);
    this->S->CloseDatabase(D);
  }
  void TearDown() override {
    if (Shared != MAP_FAILED && Shared != nullptr) ::munmap(Shared, sizeof(TShared));
    DatabaseTest::TearDown();
  }

  std::string OutFile(const std::string& Name) const { return Folder.Path + "/" + Name + ".out"; }

  // Runs Body with a session of its own on Engine and the database open.
  void WithSession(TVXLEngineManager& Engine, const std::string& Name,
                   const std::function<void(TVXLDatabaseManager&)>& Body) {
    TVXLLocalSessionManager Own(Engine);
    Own.Settings().SetConfigPath(Folder.Path + "/config");
    Own.Connect("child", Name, "");
    Own.Login("Administrator", DefaultAdministratorPassword);
    TVXLDatabaseManager* D = Own.OpenDatabase("Db", ltShared);
    Body(*D);
    Own.CloseDatabase(D);
  }

  // Makes the changes in turn until SwitchesEach of them landed; each
  // statement refused with a lock error is tried again (bounded), so that a
  // view is missing only for a moment.
  void Switch(TVXLDatabaseManager& D, const TChanges& Changes, std::ostream& Out) {
    for (int32_t Landed = 0; Landed < SwitchesEach;) {
      for (const std::string& SQL : Changes[static_cast<size_t>(Landed) % Changes.size()]) {
        int32_t Refused = 0;
        for (; Refused < MostRefusals; ++Refused) {
          try {
            RunSQL(D, SQL);
            break;
          } catch (const EVXLException& E) {
            if (E.ErrorCode() < 300 || E.ErrorCode() >= 400) {
              Out << "switch error " << E.ErrorCode() << " " << E.what() << " in " << SQL << "\n";
              return;
            }
            ++Shared->Refusals;
            if (Refused >= 1) Shared->SwitcherStarved = true;
            ::usleep(2000);
          }
        }
        Shared->SwitcherStarved = false;
        if (Refused == MostRefusals) {
          Out << "switch starved in " << SQL << "\n";
          return;
        }
      }
      ++Landed;
      ++Shared->Switches;
    }
  }

  // Runs the shapes, kept (prepared once a batch, run KeptRuns times) and
  // afresh, until the switchers are done: every answer that is neither the
  // one before any change nor a lock error (a missing view for a shape that
  // reads one) is written to Out.
  void Read(TVXLDatabaseManager& D, std::ostream& Out) {
    int32_t Done = 0, Locked = 0, Missing = 0;
    auto Check = [&](size_t I, const std::string& Got) {
      if (Got == Want[I]) {
        ++Done;
      } else if (Got.starts_with("error 3")) {
        ++Locked;
      } else if (Got == "error 401" && Shapes[I].ReadsView) {
        ++Missing;
      } else {
        Out << "wrong: " << Shapes[I].SQL << " answered " << Got << " instead of " << Want[I] << "\n";
      }
    };
    for (int32_t N = 0; N < MostStatements && (Shared->SwitchersLeft > 0 || N < 4 * static_cast<int32_t>(Shapes.size()));) {
      LeaveGap(*Shared);
      std::vector<std::unique_ptr<TVXLStatementManager>> Kept(Shapes.size());
      for (size_t I = 0; I < Shapes.size(); ++I) {
        try {
          Kept[I].reset(D.PrepareStatement(Shapes[I].SQL));
        } catch (const EVXLException& E) {
          Check(I, "error " + std::to_string(E.ErrorCode()));
        }
      }
      for (int32_t Run = 0; Run < KeptRuns; ++Run)
        for (size_t I = 0; I < Shapes.size(); ++I, ++N) {
          if (Kept[I]) Check(I, Answer(*Kept[I]));
          Check(I, Answer(D, Shapes[I].SQL));
        }
    }
    Out << "done " << Done << "\nlocked " << Locked << "\nmissing " << Missing << "\n";
  }

  TShared* Shared = nullptr;
  std::vector<std::string> Want;
};

TEST_F(StatementViewSwitch, StatementsOverViewsAndDerivedTablesBesideColumnAndViewChangesAnswerRightOrMeetALock) {
  std::vector<std::unique_ptr<TChild>> Children;
  // A reader whose process also holds the second switcher, a session of
  // its own in another thread.
  Children.push_back(std::make_unique<TChild>([this](TChild&) {
    std::ofstream Out(OutFile("Reader0"));
    TVXLEngineManager Engine;
    std::ostringstream SwitchOut;
    std::thread Switcher([&] {
      try {
        WithSession(Engine, "SessionSwitcher", [&](TVXLDatabaseManager& D) { Switch(D, SessionChanges, SwitchOut); });
      } catch (const EVXLException& E) {
        SwitchOut << "session " << E.ErrorCode() << " " << E.what() << "\n";
      }
      --Shared->SwitchersLeft;
    });
    try {
      WithSession(Engine, "Reader0", [&](TVXLDatabaseManager& D) { Read(D, Out); });
    } catch (const EVXLException& E) {
      Out << "session " << E.ErrorCode() << " " << E.what() << "\n";
    }
    Switcher.join();
    Out << SwitchOut.str();
    return 0;
  }));
  Children.push_back(std::make_unique<TChild>([this](TChild&) {
    std::ofstream Out(OutFile("Reader1"));
    TVXLEngineManager Engine;
    try {
      WithSession(Engine, "Reader1", [&](TVXLDatabaseManager& D) { Read(D, Out); });
    } catch (const EVXLException& E) {
      Out << "session " << E.ErrorCode() << " " << E.what() << "\n";
    }
    return 0;
  }));
  Children.push_back(std::make_unique<TChild>([this](TChild&) {
    std::ofstream Out(OutFile("Switcher"));
    TVXLEngineManager Engine;
    try {
      WithSession(Engine, "Switcher", [&](TVXLDatabaseManager& D) { Switch(D, ProcessChanges, Out); });
    } catch (const EVXLException& E) {
      Out << "session " << E.ErrorCode() << " " << E.what() << "\n";
    }
    --Shared->SwitchersLeft;
    return 0;
  }));
  for (auto& C : Children) ASSERT_TRUE(C->Started());
  const char* Names[] = {"Reader0", "Reader1", "Switcher"};
  for (size_t I = 0; I < Children.size(); ++I) EXPECT_EQ(Children[I]->Wait(), 0) << Names[I] << " died";
  Shared->Stop = true;

  int32_t Done = 0, Locked = 0, Missing = 0;
  for (const char* Name : Names)
    for (const std::string& Line : ReadLines(OutFile(Name))) {
      std::istringstream In(Line);
      std::string Word;
      In >> Word;
      int32_t N = 0;
      if (Word == "done" && In >> N) {
        Done += N;
        EXPECT_GT(N, 0) << Name << " had no statement answer right";
      } else if (Word == "locked" && In >> N) {
        Locked += N;
      } else if (Word == "missing" && In >> N) {
        Missing += N;
      } else {
        ADD_FAILURE() << Name << ": " << Line;
      }
    }
  EXPECT_EQ(Shared->Switches.load(), 2 * SwitchesEach);
  std::cout << "changes " << Shared->Switches << ", refused " << Shared->Refusals << "; statements right " << Done
            << ", met a lock " << Locked << ", met a missing view " << Missing << "\n";

  // Every table and view opens and answers as before.
  auto Session = AdminSession("After");
  TVXLDatabaseManager* D = Session->OpenDatabase("Db", ltShared);
  for (size_t I = 0; I < Shapes.size(); ++I) EXPECT_EQ(Answer(*D, Shapes[I].SQL), Want[I]) << Shapes[I].SQL;
  EXPECT_EQ(SQLRows(*D, "SELECT COUNT(*), SUM(X2) FROM K"), std::to_string(Rows) + "|8200\n");
  Session->CloseDatabase(D);
}

}  // namespace
}  // namespace stmtviewswitch_test
}  // namespace vxl::test
