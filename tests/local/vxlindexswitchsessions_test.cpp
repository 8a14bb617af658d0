// Sessions of one process on threads of their own writing single rows of a
// table while another session of the process creates and drops an index
// of it, over and over: each statement answers right or fails with a lock
// error, no session reaches past the keys of the definition it opened the
// table with, and afterwards the table opens, checks clean and answers,
// here and in another process, and can be repaired, optimized and have its
// index dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/vxlerror.h"
#include "local/storage/vxltablecheck.h"
#include "local/vxlsessiontest.h"
#include "local/vxlsqlrows.h"

namespace vxl::test {
namespace indexswitchsessions_test {
namespace {

constexpr int32_t Rows = 400;

bool IsLockError(int32_t Code) { return Code >= 300 && Code < 400; }

class IndexSwitchSessions : public SessionTest {
 protected:
  void SetUp() override {
    auto S = AdminSession();
    AddDatabase(*S, "Db", Folder.Path + "/db");
    auto& D = OpenDb(*S);
    RunSQL(D, "CREATE TABLE K (ID INTEGER PRIMARY KEY, A INTEGER, G INTEGER)");
    RunSQL(D, "CREATE INDEX KG ON K (G)");
    for (int32_t I = 1; I <= Rows; ++I) {
      const std::string N = std::to_string(I);
      RunSQL(D, "INSERT INTO K VALUES (" + N + ", " + N + ", " + std::to_string(I % 10) + ")");
    }
    TVXLDatabaseManager* P = &D;
    S->CloseDatabase(P);
  }

  static TVXLLocalDatabaseManager& OpenDb(TVXLLocalSessionManager& Session) {
    return *dynamic_cast<TVXLLocalDatabaseManager*>(Session.OpenDatabase("Db", ltShared));
  }

  // A switcher session creates and drops index KA on A until it has done
  // so Switches times (lock errors let it try again, a bounded number of
  // times), once Waiting other threads counted themselves in Started.
  // Answers the switches done; other errors go to Out.
  int32_t SwitchIndex(int32_t Switches, int32_t Waiting, const std::atomic<int32_t>& Started, std::ostream& Out) {
    int32_t Done = 0;
    try {
      auto Session = AdminSession("Switcher");
      TVXLLocalDatabaseManager& D = OpenDb(*Session);
      for (int32_t Bound = 0; Started < Waiting && Bound < 100000; ++Bound) std::this_thread::yield();
      for (int32_t I = 0; Done < Switches && I < 50 * Switches; ++I) {
        const std::string SQL = Done % 2 == 0 ? "CREATE INDEX KA ON K (A)" : "DROP INDEX KA FROM K";
        try {
          RunSQL(D, SQL);
          ++Done;
        } catch (const EVXLException& E) {
          if (!IsLockError(E.ErrorCode())) Out << SQL << ": " << E.ErrorCode() << " " << E.what() << "\n";
        }
      }
      TVXLDatabaseManager* P = &D;
      Session->CloseDatabase(P);
    } catch (const EVXLException& E) {
      Out << "switcher session: " << E.ErrorCode() << " " << E.what() << "\n";
    }
    if (Done == 0) Out << "no switch\n";
    return Done;
  }

  // The problems the check of K's files finds, one line each.
  static std::string CheckedTable(TVXLLocalDatabaseManager& D) {
    std::string All;
    TVXLTableManager& M = D.GetTableManager(D.FindTable("K"), false);
    for (const std::string& Problem : CheckTableFiles(M)) All += "check: " + Problem + "\n";
    M.Close(false);
    return All;
  }

  // Writer sessions insert, update and delete rows of their own (each
  // statement one row) while a switcher session creates and drops index
  // KA on A Switches times; Update chooses UPDATE over DELETE as a row's
  // last step. Answers what went wrong, one line each.
  std::string RunMix(int32_t Writers, int32_t Switches, bool Update) {
    constexpr int32_t OwnRows = 40;
    // The most statements a writer runs: the switcher stops them first.
    constexpr int32_t MostStatements = 100000;
    std::atomic<bool> Stop{false};
    std::atomic<int32_t> Started{0};
    std::vector<std::string> Wrong(static_cast<size_t>(Writers) + 1);
    // Each writer's rows as acknowledged: ID -> A, absent when deleted.
    std::vector<std::map<int32_t, int32_t>> Acked(static_cast<size_t>(Writers));
    {
      // The rows an earlier run's writers left.
      auto S = AdminSession("Before");
      auto& D = OpenDb(*S);
      RunSQL(D, "DELETE FROM K WHERE ID > " + std::to_string(Rows));
      TVXLDatabaseManager* P = &D;
      S->CloseDatabase(P);
    }
    std::vector<std::thread> Threads;
    for (int32_t W = 0; W < Writers; ++W)
      Threads.emplace_back([&, W] {
        std::ostringstream Out;
        auto& Mine = Acked[static_cast<size_t>(W)];
        try {
          auto Session = AdminSession("Writer" + std::to_string(W));
          TVXLLocalDatabaseManager& D = OpenDb(*Session);
          ++Started;
          for (int32_t I = 0; I < MostStatements && !Stop; ++I) {
            // Row N of the writer goes in, is changed, goes again: three
            // steps a row, the rows in turn.
            const int32_t Step = I % 3, ID = Rows + 1 + ((I / 3) % OwnRows) * Writers + W;
            const std::string Id = std::to_string(ID), A = std::to_string(I);
            try {
              if (Step == 0 && Mine.count(ID) == 0) {
                RunSQL(D, "INSERT INTO K (ID, A, G) VALUES (" + Id + ", " + A + ", " + std::to_string(ID % 10) + ")");
                Mine[ID] = I;
              } else if (Step == 1 || (Step == 2 && Update)) {
                RunSQL(D, "UPDATE K SET A = " + A + " WHERE ID = " + Id);
                if (Mine.count(ID) != 0) Mine[ID] = I;
              } else if (Step == 2) {
                RunSQL(D, "DELETE FROM K WHERE ID = " + Id);
                Mine.erase(ID);
              }
            } catch (const EVXLException& E) {
              if (!IsLockError(E.ErrorCode())) Out << "writer " << W << ": " << E.ErrorCode() << " " << E.what() << "\n";
            }
          }
          TVXLDatabaseManager* P = &D;
          Session->CloseDatabase(P);
        } catch (const EVXLException& E) {
          ++Started;
          Out << "writer " << W << " session: " << E.ErrorCode() << " " << E.what() << "\n";
        }
        Wrong[static_cast<size_t>(W)] = Out.str();
      });
    std::ostringstream Out;
    SwitchIndex(Switches, Writers, Started, Out);
    Stop = true;
    for (std::thread& T : Threads) T.join();
    Wrong[static_cast<size_t>(Writers)] = Out.str();
    std::string All;
    for (const std::string& W : Wrong) All += W;
    if (!All.empty()) return All;

    // The table as the acknowledged writes left it, in a new session.
    std::string Want;
    std::map<int32_t, int32_t> Rest;
    for (const auto& Mine : Acked) Rest.insert(Mine.begin(), Mine.end());
    for (const auto& [ID, A] : Rest) Want += std::to_string(ID) + "|" + std::to_string(A) + "\n";
    auto S = AdminSession("After");
    auto& D = OpenDb(*S);
    const std::string Got = SQLRows(D, "SELECT ID, A FROM K WHERE ID > " + std::to_string(Rows) + " ORDER BY ID");
    if (Got != Want) All += "rows after:\n" + Got + "due:\n" + Want;
    if (SQLRows(D, "SELECT COUNT(*) FROM K WHERE ID <= " + std::to_string(Rows)) != std::to_string(Rows) + "\n")
      All += "first rows lost\n";
    All += CheckedTable(D);
    TVXLDatabaseManager* P = &D;
    S->CloseDatabase(P);
    return All;
  }
};

TEST_F(IndexSwitchSessions, WritersBesideAnIndexSwitchedByAnotherSessionLeaveASoundTable) {
  struct TCase {
    const char* Name;
    int32_t Writers;
    bool Update;
  };
  const TCase Cases[] = {
      {"three writers inserting and deleting", 3, false},
      {"one writer inserting, updating and deleting", 1, false},
      {"two writers inserting and updating", 2, true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(RunMix(C.Writers, 16, C.Update), "");
    // Whatever the last switch left, another process opens the table and
    // maintains it; the index the switcher may have left goes too.
    EXPECT_TRUE(InChildProcess("Later", [](TVXLDatabaseManager& Db) {
      if (SQLRows(Db, "SELECT COUNT(*) FROM K WHERE ID <= " + std::to_string(Rows)) != std::to_string(Rows) + "\n")
        return 4;
      ExecuteIn(Db, "REPAIR TABLE K");
      ExecuteIn(Db, "OPTIMIZE TABLE K");
      ExecuteIn(Db, "CREATE INDEX KB ON K (A)");
      ExecuteIn(Db, "DROP INDEX KB FROM K");
      return 0;
    }));
    auto S = AdminSession("Tidy");
    auto& D = OpenDb(*S);
    try {
      RunSQL(D, "DROP INDEX KA FROM K");
    } catch (const EVXLException& E) {
      // The switcher ended with the index dropped.
      EXPECT_EQ(E.ErrorCode(), 401) << E.what();
    }
    TVXLDatabaseManager* P = &D;
    S->CloseDatabase(P);
  }
}

}  // namespace
}  // namespace indexswitchsessions_test
}  // namespace vxl::test

namespace vxl::test {
namespace indexswitchsessions_test {
namespace {

// The race the loops above run into, laid out step by step: session A
// has read the definitions (a read bracket that found them current) and
// has K warm from its last statement; session B then changes K's indexes;
// A's next statement, inside that same bracket, still has the old
// definition. It answers right or with a lock error (never working on the
// new files with keys of the old definition), and afterwards every session
// and process opens K, checks it clean and finds every acknowledged row.
TEST_F(IndexSwitchSessions, AStatementWithTheDefinitionReadBeforeAnotherSessionsIndexStepLeavesTheTableSound) {
  struct TCase {
    const char* Name;
    std::string Step;       // B's step
    std::string Statement;  // A's, on the definition read before it
    int32_t Count;          // K's rows after A's statement, when it answered
  };
  const TCase Cases[] = {
      {"an insert beside an index created", "CREATE INDEX KA ON K (A)",
       "INSERT INTO K (ID, A, G) VALUES (1001, 5, 5)", Rows + 1},
      {"an update beside an index created", "CREATE INDEX KA ON K (A)", "UPDATE K SET A = 77 WHERE ID = 7", Rows},
      {"a delete beside an index created", "CREATE INDEX KA ON K (A)", "DELETE FROM K WHERE ID = 9", Rows - 1},
      {"an insert beside an index dropped", "DROP INDEX KG FROM K",
       "INSERT INTO K (ID, A, G) VALUES (1001, 5, 5)", Rows + 1},
      {"an update of the dropped index's column", "DROP INDEX KG FROM K", "UPDATE K SET G = 3 WHERE ID = 7", Rows},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // K as SetUp left it, with index KG alone besides its key.
    auto Reset = AdminSession("Reset");
    auto& R = OpenDb(*Reset);
    RunSQL(R, "DELETE FROM K WHERE ID = 9 OR ID > " + std::to_string(Rows));
    for (const char* Drop : {"DROP INDEX KA FROM K", "DROP INDEX KG FROM K"}) try {
        RunSQL(R, Drop);
      } catch (const EVXLException&) {
      }
    RunSQL(R, "CREATE INDEX KG ON K (G)");
    RunSQL(R, "INSERT INTO K VALUES (9, 9, 9)");
    TVXLDatabaseManager* P = &R;
    Reset->CloseDatabase(P);

    auto A = AdminSession("A");
    auto& DA = OpenDb(*A);
    EXPECT_EQ(SQLRows(DA, "SELECT COUNT(*) FROM K"), std::to_string(Rows) + "\n");
    auto B = AdminSession("B");
    auto& DB = OpenDb(*B);
    int32_t Code = 0;
    DA.CatalogManager().BeginRead();
    try {
      RunSQL(DB, C.Step);
      try {
        RunSQL(DA, C.Statement);
      } catch (const EVXLException& E) {
        Code = E.ErrorCode();
      }
    } catch (...) {
      DA.CatalogManager().EndRead();
      throw;
    }
    DA.CatalogManager().EndRead();
    EXPECT_TRUE(Code == 0 || IsLockError(Code)) << Code;
    const int32_t Count = Code == 0 ? C.Count : Rows;
    // A's next statement reads the new definition; B sees what A wrote.
    EXPECT_EQ(SQLRows(DA, "SELECT COUNT(*) FROM K WHERE A >= 0"), std::to_string(Count) + "\n");
    EXPECT_EQ(SQLRows(DB, "SELECT COUNT(*) FROM K WHERE G >= 0"), std::to_string(Count) + "\n");
    EXPECT_EQ(CheckedTable(DB), "");
    P = &DA;
    A->CloseDatabase(P);
    P = &DB;
    B->CloseDatabase(P);
    EXPECT_TRUE(InChildProcess("Later", [Count](TVXLDatabaseManager& Db) {
      if (SQLRows(Db, "SELECT COUNT(*) FROM K") != std::to_string(Count) + "\n") return 4;
      ExecuteIn(Db, "REPAIR TABLE K");
      ExecuteIn(Db, "OPTIMIZE TABLE K");
      return 0;
    }));
  }
}

// REPAIR and OPTIMIZE beside the switches, in another session of the
// process: each succeeds or meets the switch as a lock error, never as
// damaged metadata of the sound table.
TEST_F(IndexSwitchSessions, MaintenanceBesideAnIndexSwitchedByAnotherSessionMeetsALock) {
  constexpr int32_t Steps = 16;
  std::atomic<int32_t> Started{0};
  std::atomic<bool> Stop{false};
  std::ostringstream Wrong;
  int32_t Done = 0, Locked = 0;
  std::thread Maintainer([&] {
    try {
      auto Session = AdminSession("Maintainer");
      TVXLLocalDatabaseManager& D = OpenDb(*Session);
      ++Started;
      for (int32_t I = 0; I < 10 * Steps && Done < Steps && !Stop; ++I) {
        const std::string SQL = I % 2 == 0 ? "REPAIR TABLE K" : "OPTIMIZE TABLE K";
        try {
          RunSQL(D, SQL);
          ++Done;
        } catch (const EVXLException& E) {
          if (IsLockError(E.ErrorCode()))
            ++Locked;
          else
            Wrong << SQL << ": " << E.ErrorCode() << " " << E.what() << "\n";
        }
      }
      TVXLDatabaseManager* P = &D;
      Session->CloseDatabase(P);
    } catch (const EVXLException& E) {
      ++Started;
      Wrong << "maintainer session: " << E.ErrorCode() << " " << E.what() << "\n";
    }
  });
  std::ostringstream Switcher;
  SwitchIndex(Steps, 1, Started, Switcher);
  Stop = true;
  Maintainer.join();
  EXPECT_EQ(Wrong.str(), "");
  EXPECT_EQ(Switcher.str(), "");
  EXPECT_GT(Done, 0) << Locked << " met a lock";
  auto S = AdminSession("After");
  auto& D = OpenDb(*S);
  EXPECT_EQ(SQLRows(D, "SELECT COUNT(*) FROM K"), std::to_string(Rows) + "\n");
  EXPECT_EQ(CheckedTable(D), "");
  TVXLDatabaseManager* P = &D;
  S->CloseDatabase(P);
}

}  // namespace
}  // namespace indexswitchsessions_test
}  // namespace vxl::test
