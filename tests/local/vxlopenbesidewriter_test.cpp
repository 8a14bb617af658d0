// Sessions that open a database and read it while another session of the
// same process commits transfers: the openers replay nothing and write
// nothing into a live writer's tables, the writer meets no corruption, and
// afterwards every acknowledged transfer is there, the balances add up, and
// each index read in order holds the rows of a full scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "foundation/vxlerror.h"
#include "local/vxlsessiontest.h"
#include "local/vxlsqlrows.h"
#include "support/vxlwaitlimit.h"

namespace vxl::test {
namespace openbesidewriter_test {
namespace {

// Memos long enough to take BLOB blocks of their own.
const std::string Tail(200, 'm');

constexpr int32_t Accounts = 20, Transfers = 150, Openers = 3, OpenRounds = 8;

class OpenBesideWriter : public SessionTest {
 protected:
  void SetUp() override {
    S = AdminSession();
    AddDatabase(*S, "Db", Folder.Path + "/db");
    auto& D = OpenDb(*S);
    for (const char* T : {"A", "B"}) {
      RunSQL(D, std::string("CREATE TABLE ") + T + " (ID INTEGER PRIMARY KEY, Bal INTEGER, Ver INTEGER, Memo CLOB)");
      RunSQL(D, std::string("CREATE INDEX ") + T + "Bal ON " + T + " (Bal)");
      for (int32_t I = 1; I <= Accounts; ++I)
        RunSQL(D, std::string("INSERT INTO ") + T + " VALUES (" + std::to_string(I) + ", 1000, 0, 'start')");
    }
    RunSQL(D, "CREATE TABLE L (ID INTEGER PRIMARY KEY, FromA INTEGER, ToB INTEGER, Amount INTEGER)");
    RunSQL(D, "CREATE INDEX LFrom ON L (FromA)");
    D.Close(true);
  }

  TVXLLocalDatabaseManager& OpenDb(TVXLLocalSessionManager& Session) {
    return *dynamic_cast<TVXLLocalDatabaseManager*>(Session.OpenDatabase("Db", ltShared));
  }

  std::unique_ptr<TVXLLocalSessionManager> S;
};

TEST_F(OpenBesideWriter, SessionsOpeningWhileTransfersCommitCorruptNothing) {
  for (bool Force : {true, false}) {
    SCOPED_TRACE(Force ? "forced" : "unforced");
    std::atomic<bool> Ready{false};
    std::atomic<int32_t> Acknowledged{0};
    std::string WriterError;
    // The writer's session and database stay open until the openers are done.
    auto WriterSession = AdminSession("Writer");
    TVXLLocalDatabaseManager& W = OpenDb(*WriterSession);
    const int32_t FirstID = std::stoi(SQLRows(W, "SELECT COUNT(*) FROM L")) + 1;
    std::thread Writer([&] {
      Ready = true;
      try {
        for (int32_t I = 0; I < Transfers; ++I) {
          const std::string From = std::to_string(I % Accounts + 1), To = std::to_string((I * 7) % Accounts + 1);
          const std::string ID = std::to_string(FirstID + I), Memo = "'transfer " + ID + Tail + "'";
          W.StartTransaction({});
          RunSQL(W, "UPDATE A SET Bal = Bal - 3, Ver = Ver + 1, Memo = " + Memo + " WHERE ID = " + From);
          RunSQL(W, "UPDATE B SET Bal = Bal + 3, Ver = Ver + 1, Memo = " + Memo + " WHERE ID = " + To);
          RunSQL(W, "INSERT INTO L VALUES (" + ID + ", " + From + ", " + To + ", 3)");
          W.Commit(Force, false);
          Acknowledged = I + 1;
        }
      } catch (const EVXLException& E) {
        WriterError = E.ErrorMessage();
        W.Rollback();
      }
    });
    for (const auto Until = std::chrono::steady_clock::now() + test::WaitLimit;
         !Ready && std::chrono::steady_clock::now() < Until;)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    // Each opener: a session of its own opening the database afresh and
    // reading every table through an index and by a scan. A read that
    // meets a commit may wait and fail on a lock; a corrupt page may not.
    std::vector<std::string> Corrupt(Openers);
    std::vector<int32_t> Reads(Openers, 0);
    std::vector<std::thread> Threads;
    for (int32_t N = 0; N < Openers; ++N)
      Threads.emplace_back([&, N] {
        for (int32_t Round = 0; Round < OpenRounds; ++Round) {
          try {
            auto Session = AdminSession("Opener" + std::to_string(N));
            TVXLLocalDatabaseManager& D = OpenDb(*Session);
            SQLRows(D, "SELECT ID, Bal FROM A WHERE Bal > -100000 ORDER BY Bal");
            SQLRows(D, "SELECT SUM(Bal) FROM B");
            SQLRows(D, "SELECT COUNT(*) FROM L WHERE FromA > 0");
            ++Reads[N];
            TVXLDatabaseManager* P = &D;
            Session->CloseDatabase(P);
          } catch (const EVXLException& E) {
            if (E.ErrorCode() == 100 || E.ErrorCode() == 601) Corrupt[N] += E.ErrorMessage() + "\n";
          }
        }
      });
    for (std::thread& T : Threads) T.join();
    Writer.join();
    TVXLDatabaseManager* P = &W;
    WriterSession->CloseDatabase(P);
    EXPECT_EQ(WriterError, "");
    EXPECT_EQ(Acknowledged.load(), Transfers);
    for (int32_t N = 0; N < Openers; ++N) {
      EXPECT_EQ(Corrupt[N], "") << "opener " << N;
      EXPECT_GT(Reads[N], 0) << "opener " << N;
    }

    // What a fresh session finds.
    TVXLLocalDatabaseManager& D = OpenDb(*S);
    EXPECT_EQ(SQLRows(D, "SELECT COUNT(*) FROM L WHERE ID >= " + std::to_string(FirstID)), std::to_string(Transfers) + "\n");
    EXPECT_EQ(SQLRows(D, "SELECT SUM(Bal) FROM A"), std::to_string(Accounts * 1000 - 3 * (FirstID - 1 + Transfers)) + "\n");
    EXPECT_EQ(SQLRows(D, "SELECT SUM(Bal) FROM B"), std::to_string(Accounts * 1000 + 3 * (FirstID - 1 + Transfers)) + "\n");
    // Each account's changes agree with the log, and its memo is the last
    // transfer's.
    EXPECT_EQ(SQLRows(D, "SELECT COUNT(*) FROM A WHERE Bal <> 1000 - 3 * (SELECT COUNT(*) FROM L WHERE L.FromA = A.ID) "
                      "OR Ver <> (SELECT COUNT(*) FROM L WHERE L.FromA = A.ID)"),
              "0\n");
    EXPECT_EQ(SQLRows(D, "SELECT COUNT(*) FROM A WHERE Ver > 0 AND Memo <> 'transfer ' || "
                      "CAST((SELECT MAX(ID) FROM L WHERE L.FromA = A.ID) AS VARCHAR(10)) || '" + Tail + "'"),
              "0\n");
    // Every index read in order holds the rows of a full scan.
    for (const char* T : {"A", "B"}) {
      const std::string Name(T);
      EXPECT_EQ(SQLRows(D, "SELECT ID, Bal FROM " + Name + " WHERE Bal > -100000 ORDER BY Bal, ID"),
                SQLRows(D, "SELECT ID, Bal FROM " + Name + " ORDER BY Bal + 0, ID"));
    }
    EXPECT_EQ(SQLRows(D, "SELECT ID FROM L WHERE FromA > 0 ORDER BY ID"), SQLRows(D, "SELECT ID FROM L ORDER BY ID"));
    TVXLDatabaseManager* Q = &D;
    S->CloseDatabase(Q);
  }
}

// The files of a folder by name.
std::map<std::string, std::string> ReadFiles(const std::string& Folder) {
  std::map<std::string, std::string> Files;
  for (const auto& Entry : std::filesystem::directory_iterator(Folder)) {
    std::ifstream In(Entry.path(), std::ios::binary);
    Files[Entry.path().filename().string()] =
        std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
  return Files;
}

// What a session that opens the database finds after Count transfers of 3
// (each one commit): "" when every one is there, the balances add up with
// the log, and every index read in order holds the rows of a full scan.
std::string CheckTransfers(TVXLLocalDatabaseManager& D, int32_t Count) {
  std::string Problems;
  const auto Expect = [&](const std::string& Query, const std::string& Want) {
    const std::string Got = SQLRows(D, Query);
    if (Got != Want) Problems += Query + ": " + Got + " for " + Want + "\n";
  };
  Expect("SELECT COUNT(*) FROM L", std::to_string(Count) + "\n");
  Expect("SELECT SUM(Bal) FROM A", std::to_string(Accounts * 1000 - 3 * Count) + "\n");
  Expect("SELECT SUM(Bal) FROM B", std::to_string(Accounts * 1000 + 3 * Count) + "\n");
  Expect("SELECT COUNT(*) FROM A WHERE Bal <> 1000 - 3 * (SELECT COUNT(*) FROM L WHERE L.FromA = A.ID)", "0\n");
  for (const char* T : {"A", "B"}) {
    const std::string Name(T);
    Expect("SELECT ID, Bal FROM " + Name + " WHERE Bal > -100000 ORDER BY Bal, ID",
           SQLRows(D, "SELECT ID, Bal FROM " + Name + " ORDER BY Bal + 0, ID"));
  }
  Expect("SELECT ID FROM L WHERE FromA > 0 ORDER BY ID", SQLRows(D, "SELECT ID FROM L ORDER BY ID"));
  return Problems;
}

// After a power loss the table files are as the last checkpoint left them
// and the journal holds every forced commit since. Two sessions of one
// process (as a server's clients reconnecting after a restart) open the
// database at the same moment: one replays, the other waits for it, and
// neither closes (checkpoints) table files that lack the commits. Rounds
// are counted.
TEST_F(OpenBesideWriter, SessionsOpeningTogetherAfterAPowerLossLoseNoCommit) {
  constexpr int32_t Committed = 30, Rounds = 6;
  const std::string DbFolder = Folder.Path + "/db/";
  // The last checkpoint: the database as its set-up closed it.
  std::map<std::string, std::string> Image = ReadFiles(DbFolder);
  {
    auto Writer = AdminSession("Writer");
    TVXLLocalDatabaseManager& W = OpenDb(*Writer);
    for (int32_t I = 1; I <= Committed; ++I) {
      const std::string ID = std::to_string(I), From = std::to_string(I % Accounts + 1);
      W.StartTransaction({});
      RunSQL(W, "UPDATE A SET Bal = Bal - 3, Ver = Ver + 1, Memo = 'transfer " + ID + Tail + "' WHERE ID = " + From);
      RunSQL(W, "UPDATE B SET Bal = Bal + 3 WHERE ID = " + From);
      RunSQL(W, "INSERT INTO L VALUES (" + ID + ", " + From + ", " + From + ", 3)");
      W.Commit(true, false);
    }
    // The journal as the power loss leaves it: every commit, synced.
    for (const auto& [Name, Bytes] : ReadFiles(DbFolder))
      if (Name.size() > 7 && Name.compare(Name.size() - 7, 7, ".VXLJnl") == 0) Image[Name] = Bytes;
    TVXLDatabaseManager* P = &W;
    Writer->CloseDatabase(P);
  }
  int32_t Bad = 0;
  for (int32_t Round = 0; Round < Rounds; ++Round) {
    for (const auto& [Name, Bytes] : Image) {
      std::ofstream Out(DbFolder + Name, std::ios::binary | std::ios::trunc);
      Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    }
    std::vector<std::unique_ptr<TVXLLocalSessionManager>> Sessions;
    for (const char* Name : {"First", "Second"}) Sessions.push_back(AdminSession(Name));
    std::atomic<bool> Go{false};
    std::vector<std::string> Problems(Sessions.size());
    std::vector<std::thread> Threads;
    for (size_t N = 0; N < Sessions.size(); ++N)
      Threads.emplace_back([&, N] {
        while (!Go) std::this_thread::yield();
        try {
          TVXLLocalDatabaseManager& D = OpenDb(*Sessions[N]);
          Problems[N] = CheckTransfers(D, Committed);
          TVXLDatabaseManager* P = &D;
          Sessions[N]->CloseDatabase(P);
        } catch (const EVXLException& E) {
          Problems[N] = E.ErrorMessage();
        }
      });
    Go = true;
    for (std::thread& T : Threads) T.join();
    // And what their closes left.
    TVXLLocalDatabaseManager& D = OpenDb(*S);
    Problems.push_back(CheckTransfers(D, Committed));
    TVXLDatabaseManager* P = &D;
    S->CloseDatabase(P);
    for (const std::string& Problem : Problems) EXPECT_EQ(Problem, "") << "round " << Round;
    Bad += std::any_of(Problems.begin(), Problems.end(), [](const std::string& P) { return !P.empty(); });
  }
  EXPECT_EQ(Bad, 0) << "bad rounds of " << Rounds;
}

}  // namespace
}  // namespace openbesidewriter_test
}  // namespace vxl::test
