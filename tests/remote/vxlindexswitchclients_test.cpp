// Clients of a server of this process writing single rows of a table while
// another client's session creates and drops an index of it, over and
// over: the server's sessions share its process, each with its own
// reading of the table's definition. The server lives, each statement
// answers right or fails with a lock error, and afterwards the table
// checks clean and answers, here and in another process. Some writers keep
// their tables open between statements.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/child_process.h"
#include "local/storage/vxltablecheck.h"
#include "local/vxlsqlrows.h"
#include "model/vxlcursor.h"
#include "model/vxlstmtmgr.h"
#include "remote/vxlloopbacktest.h"

namespace vxl::loopback {
namespace indexswitchclients_test {
namespace {

constexpr int32_t Rows = 300;

bool IsLockError(int32_t Code) { return Code >= 300 && Code < 400; }

class IndexSwitchClients : public Loopback {
 protected:
  void SetUp() override {
    Loopback::SetUp();
    AddDatabaseDB1();
    std::vector<std::string> Setup = {"CREATE TABLE K (ID INTEGER PRIMARY KEY, A INTEGER, G INTEGER)",
                                      "CREATE INDEX KG ON K (G)"};
    for (int32_t I = 1; I <= Rows; ++I)
      Setup.push_back("INSERT INTO K VALUES (" + std::to_string(I) + ", " + std::to_string(I) + ", " +
                      std::to_string(I % 10) + ")");
    RunInDB1(Setup);
  }
};

TEST_F(IndexSwitchClients, WritersBesideAnIndexSwitchedByAnotherClientKeepTheServerAndTheTable) {
  constexpr int32_t Writers = 3, Switches = 16, OwnRows = 30, MostStatements = 100000;
  std::atomic<bool> Stop{false};
  std::atomic<int32_t> Started{0};
  std::vector<std::string> Wrong(Writers);
  std::vector<std::map<int32_t, int32_t>> Acked(Writers);
  std::vector<std::thread> Threads;
  for (int32_t W = 0; W < Writers; ++W)
    Threads.emplace_back([&, W] {
      std::ostringstream Out;
      auto& Mine = Acked[static_cast<size_t>(W)];
      try {
        auto Client = AdminClient("Writer" + std::to_string(W));
        // The first writer's session keeps its tables open between
        // statements.
        Client->KeepTablesOpen = W == 0;
        TVXLDatabaseManager* D = Client->OpenDatabase("DB1", ltShared);
        ++Started;
        for (int32_t I = 0; I < MostStatements && !Stop; ++I) {
          // Each row of the writer goes in, is changed and goes again.
          const int32_t Step = I % 3, ID = Rows + 1 + ((I / 3) % OwnRows) * Writers + W;
          const std::string Id = std::to_string(ID), A = std::to_string(I);
          try {
            if (Step == 0 && Mine.count(ID) == 0) {
              test::RunSQL(*D, "INSERT INTO K (ID, A, G) VALUES (" + Id + ", " + A + ", " + std::to_string(ID % 10) + ")");
              Mine[ID] = I;
            } else if (Step == 1) {
              test::RunSQL(*D, "UPDATE K SET A = " + A + " WHERE ID = " + Id);
              if (Mine.count(ID) != 0) Mine[ID] = I;
            } else if (Step == 2) {
              test::RunSQL(*D, "DELETE FROM K WHERE ID = " + Id);
              Mine.erase(ID);
            }
          } catch (const EVXLException& E) {
            if (!IsLockError(E.ErrorCode())) Out << "writer " << W << ": " << E.ErrorCode() << " " << E.what() << "\n";
          }
        }
        Client->CloseDatabase(D);
        Client->Logout();
      } catch (const EVXLException& E) {
        ++Started;
        Out << "writer " << W << " session: " << E.ErrorCode() << " " << E.what() << "\n";
      }
      Wrong[static_cast<size_t>(W)] = Out.str();
    });
  int32_t Done = 0;
  try {
    auto Client = AdminClient("Switcher");
    TVXLDatabaseManager* D = Client->OpenDatabase("DB1", ltShared);
    for (int32_t Bound = 0; Started < Writers && Bound < 100000; ++Bound) std::this_thread::yield();
    for (int32_t I = 0; Done < Switches && I < 50 * Switches; ++I) {
      const std::string SQL = Done % 2 == 0 ? "CREATE INDEX KA ON K (A)" : "DROP INDEX KA FROM K";
      try {
        test::RunSQL(*D, SQL);
        ++Done;
      } catch (const EVXLException& E) {
        if (!IsLockError(E.ErrorCode())) ADD_FAILURE() << SQL << ": " << E.ErrorCode() << " " << E.what();
      }
    }
    Client->CloseDatabase(D);
    Client->Logout();
  } catch (const EVXLException& E) {
    ADD_FAILURE() << "switcher session: " << E.ErrorCode() << " " << E.what();
  }
  Stop = true;
  for (std::thread& T : Threads) T.join();
  EXPECT_GT(Done, 0);
  for (const std::string& W : Wrong) EXPECT_EQ(W, "");

  // The server answers, with every acknowledged write.
  std::string Want;
  std::map<int32_t, int32_t> Rest;
  for (const auto& Mine : Acked) Rest.insert(Mine.begin(), Mine.end());
  for (const auto& [ID, A] : Rest) Want += std::to_string(ID) + "|" + std::to_string(A) + "\n";
  {
    auto Client = AdminClient("After");
    TVXLDatabaseManager* D = Client->OpenDatabase("DB1", ltShared);
    EXPECT_EQ(test::SQLRows(*D, "SELECT ID, A FROM K WHERE ID > " + std::to_string(Rows) + " ORDER BY ID"), Want);
    Client->CloseDatabase(D);
    Client->Logout();
  }
  // The files check clean, and another process opens and maintains them.
  auto Local = AdminSession("Check");
  auto& D = *dynamic_cast<TVXLLocalDatabaseManager*>(Local->OpenDatabase("DB1", ltShared));
  TVXLTableManager& M = D.GetTableManager(D.FindTable("K"), false);
  EXPECT_EQ(CheckTableFiles(M), std::vector<std::string>{});
  M.Close(false);
  TVXLDatabaseManager* P = &D;
  Local->CloseDatabase(P);
  const std::string Config = Folder.Path + "/config";
  test::TChild Later([Config](test::TChild&) {
    try {
      TVXLEngineManager Own;
      Own.Settings().SetEncryptionPassword("loopback secret");
      TVXLLocalSessionManager S(Own);
      S.Settings().SetConfigPath(Config);
      S.Connect("child", "Later", "");
      S.Login("Administrator", DefaultAdministratorPassword);
      TVXLDatabaseManager* Db = S.OpenDatabase("DB1", ltShared);
      if (test::SQLRows(*Db, "SELECT COUNT(*) FROM K WHERE ID <= " + std::to_string(Rows)) !=
          std::to_string(Rows) + "\n")
        return 4;
      for (const char* SQL : {"REPAIR TABLE K", "CREATE INDEX KB ON K (A)", "DROP INDEX KB FROM K"})
        test::RunSQL(*Db, SQL);
      S.CloseDatabase(Db);
    } catch (const EVXLException& E) {
      std::cerr << "later: " << E.ErrorCode() << " " << E.what() << "\n";
      return 3;
    }
    return 0;
  });
  EXPECT_EQ(Later.Wait(), 0);
}

}  // namespace
}  // namespace indexswitchclients_test
}  // namespace vxl::loopback
