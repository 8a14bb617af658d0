// The server tables of the Configuration database as a server's clients
// read them: who is connected, what each session locks, and the block
// caches of its open tables; empty in a client engine, refused to an
// ordinary user.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cmath>
#include <sstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/vxlcursor.h"
#include "model/vxlstmtmgr.h"
#include "remote/vxlloopbacktest.h"
#include "remote/vxlremotestmt.h"

namespace vxl::loopback {
namespace servertables_test {
namespace {

// Both clients and their databases are members, not locals, so that TearDown still closes them
// when a failed ASSERT leaves a test early. A test that needs a second client assigns it to Other;
// Admin is connected in each test.
class ServerTables : public Loopback {
 protected:
  void SetUp() override {
    Loopback::SetUp();
    AddDatabaseDB1();
    Admin = AdminClient("Admin");
    AdminDB = Admin->OpenDatabase("DB1", ltShared);
    Run(AdminDB, "CREATE TABLE T (ID INTEGER NOT NULL, Note CLOB, PRIMARY KEY (ID))");
    // The tests rely on these IDs: rows 3 and 7 for the lock test, 1 to 8 and 11 to 18 for the two
    // worker threads.
    for (int I = 1; I <= 20; ++I) Run(AdminDB, "INSERT INTO T VALUES (" + std::to_string(I) + ", 'n')");
  }
  // Clients log out while the server still runs, so they go before the base fixture. Other is null
  // in a test that never made one, and Close then does nothing.
  void TearDown() override {
    Close(Other, OtherDB);
    Close(Admin, AdminDB);
    Loopback::TearDown();
  }
  // The database is closed before its session logs out, and C is reset so that a second call
  // returns at once.
  static void Close(std::unique_ptr<TVXLRemoteSessionManager>& C, TVXLDatabaseManager*& D) {
    if (!C) return;
    if (D) C->CloseDatabase(D);
    C->Logout();
    C.reset();
  }
  static void Run(TVXLDatabaseManager* D, const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> S(D->PrepareStatement(SQL));
    // Declared after the statement, so the cursor is destroyed before the statement that produced
    // it.
    std::unique_ptr<TVXLCursor> C(S->Execute());
  }
  // Every row of "SELECT <Columns> <Rest>", the columns joined by "|".
  static std::vector<std::string> Rows(TVXLDatabaseManager* D, const std::vector<std::string>& Columns,
                                       const std::string& Rest) {
    std::string SQL = "SELECT ";
    // Names are quoted because some, such as User, are also SQL words. Columns ID and User give
    // SELECT "ID", "User".
    for (size_t I = 0; I < Columns.size(); ++I) SQL += (I ? ", \"" : "\"") + Columns[I] + "\"";
    std::unique_ptr<TVXLStatementManager> S(D->PrepareStatement(SQL + " " + Rest));
    std::unique_ptr<TVXLCursor> C(S->Execute());
    std::vector<std::string> Result;
    // One row buffer serves the whole walk; its values are copied into Line before the next GetRow
    // overwrites them.
    auto Row = C->CreateRow();
    for (C->First(); !C->GetEof(); C->Next()) {
      C->GetRow(*Row);
      std::string Line;
      for (size_t I = 0; I < Columns.size(); ++I) {
        // The lookup result is used unchecked, so each requested name must be a column of the
        // result. A null value becomes the text NULL, which the lock test compares against.
        TVXLValue* V = Row->RowValues().GetValue(C->Columns().FindByName(Columns[I], true)->Index());
        if (I > 0) Line += "|";
        Line += V->GetIsNull() ? "NULL" : V->GetAsString();
      }
      Result.push_back(Line);
    }
    return Result;
  }

  std::unique_ptr<TVXLRemoteSessionManager> Admin, Other;
  TVXLDatabaseManager* AdminDB = nullptr;
  TVXLDatabaseManager* OtherDB = nullptr;
};

TEST_F(ServerTables, SessionsLocksAndCachesOfEveryClient) {
  // The other client: encrypted, a transaction with a row lock.
  Other = NewClient("Other", false);
  Other->SetRemoteEncryption(true);
  Other->Connect("client:2", "Other", "Second");
  Other->Login("Administrator", DefaultAdministratorPassword);
  OtherDB = Other->OpenDatabase("DB1", ltShared);
  // Left open until the Rollback at the end of the test, so the update's row lock is still held
  // when the lock table is read.
  OtherDB->StartTransaction({});
  Run(OtherDB, "UPDATE T SET Note = 'changed' WHERE ID = 7");
  // ... and a cursor on T that holds the lock of its third row.
  std::unique_ptr<TVXLCursor> Cursor(OtherDB->OpenTable("", "T", false, false));
  Cursor->First();
  Cursor->Next();
  Cursor->Next();
  auto Locked = Cursor->CreateRow();
  // First and two Next calls stand on the third row; passing true takes its lock, listed below as
  // number 3.
  Cursor->GetCurrentRow(*Locked, true);
  // A client that goes away without a word stays as a dead session.
  int32_t DeadID = 0;
  {
    TRawPeer Peer(Engine.Settings(), Port);
    TVXLWireReader C = Peer.Connect();
    TVXLConnectReply Reply;
    Reply.Read(C);
    DeadID = Reply.ServerSessionID;
    // The login matters: a session that has not logged in goes with its connection, while a
    // logged-in one stays behind as dead. Peer then closes at the end of the block with no logout.
    Peer.Request(rcLoginToSession, [](TVXLMemoryStream& S) {
      S.WriteString("Administrator");
      S.WriteString(DefaultAdministratorPassword);
    });
  }
  // The server notices the closed connection in its own time; reading earlier could still show the
  // session as connected.
  ASSERT_TRUE(WaitUntil([&] { return Server.DeadSessionCount() == 1; }));

  const std::string Own = std::to_string(Admin->ServerSessionID());
  const std::string Second = std::to_string(Other->ServerSessionID());
  const std::string Dead = std::to_string(DeadID);
  // Ordering by ID gives the order of connecting: Admin, Other, then the raw peer.
  EXPECT_EQ(Rows(AdminDB, {"ID", "Name", "User", "IPAddress", "Connected", "Encrypted"},
                 "FROM Configuration.ServerSessions ORDER BY ID"),
            (std::vector<std::string>{Own + "|Admin|Administrator|127.0.0.1|TRUE|FALSE",
                                      Second + "|Other|Administrator|127.0.0.1|TRUE|TRUE",
                                      Dead + "|Raw|Administrator|127.0.0.1|FALSE|FALSE"}));

  // The other session's locks: the database, the table and its transaction,
  // the updated row; a number only on the row.
  const std::vector<std::string> Locks =
      Rows(AdminDB, {"ObjectType", "ObjectName", "LockType", "Number"},
           "FROM Configuration.ServerSessionLocks WHERE SessionID = " + Second +
               " ORDER BY ObjectType, LockType");
  auto Has = [&](const std::string& Row) { return std::find(Locks.begin(), Locks.end(), Row) != Locks.end(); };
  EXPECT_TRUE(Has("Database|DB1|Shared|NULL")) << ::testing::PrintToString(Locks);
  EXPECT_TRUE(Has("Table|T|Transaction|NULL")) << ::testing::PrintToString(Locks);
  EXPECT_TRUE(Has("Table|T|Row|3")) << ::testing::PrintToString(Locks);
  EXPECT_TRUE(Has("Table|T|Row|7")) << "the updated row stays locked for the transaction";
  // Both sides must agree for each lock: "Table|T|Row|7" has a row type and ends in 7,
  // "Database|DB1|Shared|NULL" has neither.
  for (const std::string& L : Locks)
    EXPECT_EQ(L.find("|Row|") != std::string::npos, L.substr(L.rfind('|') + 1) != "NULL") << L;

  // Caches of the open table: rows, index pages and BLOB blocks, with the
  // hit ratio from the counters.
  const std::vector<std::string> Caches =
      Rows(AdminDB, {"BufferMgr", "Hits", "Misses", "HitRatio"},
           "FROM Configuration.ServerSessionStatistics WHERE SessionID = " + Second +
               " AND TableName = 'T' ORDER BY BufferMgr");
  // Fatal, because the loop indexes Kinds by the same position.
  ASSERT_EQ(Caches.size(), 3u) << ::testing::PrintToString(Caches);
  // In the order that ORDER BY BufferMgr returns them.
  const char* Kinds[] = {"BLOB block", "Index page", "Row"};
  for (size_t I = 0; I < Caches.size(); ++I) {
    std::stringstream Fields(Caches[I]);
    std::string Kind, Hits, Misses, Ratio;
    std::getline(Fields, Kind, '|');
    std::getline(Fields, Hits, '|');
    std::getline(Fields, Misses, '|');
    std::getline(Fields, Ratio, '|');
    EXPECT_EQ(Kind, Kinds[I]);
    const double H = std::stod(Hits), M = std::stod(Misses);
    // The ratio is rounded to two decimals: 2 hits and 1 miss give 0.67. A cache not used yet
    // counts as 0, which also avoids dividing zero by zero.
    const double Expected = H + M == 0 ? 0 : std::round(H / (H + M) * 100) / 100;
    EXPECT_DOUBLE_EQ(std::stod(Ratio), Expected) << Caches[I];
  }
  Cursor.reset();
  OtherDB->Rollback();
}

TEST_F(ServerTables, AClientEngineShowsNothingAndAnOrdinaryUserIsRefused) {
  // This session belongs to the client's engine, so its tables are empty even though Admin is
  // connected to the server at the time.
  auto Local = AdminSession("Local");
  auto* D = Local->OpenDatabase("DB1", ltShared);
  const std::pair<const char*, const char*> Tables[] = {
      {"ServerSessions", "ID"}, {"ServerSessionLocks", "SessionID"}, {"ServerSessionStatistics", "SessionID"}};
  for (const auto& [Table, Column] : Tables) {
    SCOPED_TRACE(Table);
    EXPECT_TRUE(Rows(D, {Column}, std::string("FROM Configuration.") + Table).empty());
  }
  Local->CloseDatabase(D);

  Run(AdminDB, "CREATE USER Plain PASSWORD 'plain-pw'");
  // With full rights on DB1 the user can open it, so the errors below come from the Configuration
  // tables and not from the database.
  Run(AdminDB, "GRANT ALL PRIVILEGES ON DATABASE DB1 TO Plain");
  Other = NewClient("Plain");
  Other->Login("Plain", "plain-pw");
  OtherDB = Other->OpenDatabase("DB1", ltShared);
  for (const auto& [Table, Column] : Tables) {
    SCOPED_TRACE(Table);
    EXPECT_NE(SessionErrorOf([&] { Rows(OtherDB, {Column}, std::string("FROM Configuration.") + Table); }).ErrorCode(),
              0);
  }
}

// Clients come and go and lock rows while an administrator reads the
// three tables: every walk meets whole sessions only.
TEST_F(ServerTables, ReadingWhileClientsComeAndGo) {
  std::atomic<bool> Failed{false};
  std::atomic<int> Done{0};
  std::mutex ErrorLock;
  std::string Error;  // the first failure of a worker or of the reader
  // Called from the workers and the reader, hence the lock. Only the first failure is kept, since
  // later ones may just follow from it.
  auto Keep = [&](const std::exception& E) {
    std::lock_guard<std::mutex> L(ErrorLock);
    if (Error.empty()) Error = E.what();
  };
  std::vector<std::thread> Workers;
  for (int W = 0; W < 2; ++W)
    Workers.emplace_back([&, W] {
      // An exception that left a thread's function would end the whole test program.
      try {
        for (int I = 0; I < 8; ++I) {
          auto C = NewClient("W" + std::to_string(W));
          C->Login("Administrator", DefaultAdministratorPassword);
          TVXLDatabaseManager* D = C->OpenDatabase("DB1", ltShared);
          D->StartTransaction({});
          // Worker 0 updates rows 1 to 8 and worker 1 rows 11 to 18, so neither waits for the
          // other's row lock.
          Run(D, "UPDATE T SET Note = 'w' WHERE ID = " + std::to_string(W * 10 + I + 1));
          D->Rollback();
          C->CloseDatabase(D);
          C->Logout();
        }
      } catch (const std::exception& E) {
        Keep(E);
        Failed = true;
      } catch (...) {
        // There is no text to keep here, so Failed is what reports it.
        Failed = true;
      }
      // Counted after a failure too; otherwise the reader's loop would never end.
      ++Done;
    });
  int Reads = 0;
  try {
    // The test is made after the body, so the tables are read at least once even if the workers
    // finish first.
    do {
      Rows(AdminDB, {"ID", "User"}, "FROM Configuration.ServerSessions");
      Rows(AdminDB, {"SessionID", "LockType"}, "FROM Configuration.ServerSessionLocks");
      Rows(AdminDB, {"SessionID", "HitRatio"}, "FROM Configuration.ServerSessionStatistics");
      ++Reads;
    } while (Done.load() < 2);
  } catch (const std::exception& E) {
    Keep(E);
    Failed = true;
  } catch (...) {
    Failed = true;
  }
  // Reached even when the reader failed, as its exceptions are caught above; destroying an
  // unjoined thread would end the program. After the joins Error can be read without its lock.
  for (auto& T : Workers) T.join();
  EXPECT_GT(Reads, 0);
  EXPECT_FALSE(Failed.load()) << Error;
  // Only Admin's session should remain; the wait lets the server finish removing the workers'
  // sessions.
  EXPECT_TRUE(WaitUntil([&] { return Server.ServerSessionCount() == 1; }));
  EXPECT_EQ(Rows(AdminDB, {"Name", "User"}, "FROM Configuration.ServerSessions"),
            (std::vector<std::string>{"Admin|Administrator"}));
}

}  // namespace
}  // namespace servertables_test
}  // namespace vxl::loopback
