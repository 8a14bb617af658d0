// A table that was created but never written has no files yet. Beside
// another process's (or session's) open transaction on the database, a
// read of such a table is the read of an empty table and answers at once;
// a write to it waits for the transaction, as writes to any table do.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/child_process.h"
#include "foundation/vxlerror.h"
#include "local/vxlsessiontest.h"
#include "local/vxlsqlrows.h"

namespace vxl::test {
namespace unwrittentable_test {
namespace {

class UnwrittenTable : public SessionTest {
 protected:
  void SetUp() override {
    S = AdminSession("Reader");
    AddDatabase(*S, "Db", Folder.Path + "/db");
    D = &Open(*S);
    RunSQL(*D, "CREATE TABLE T (ID INTEGER PRIMARY KEY, X INTEGER)");
    RunSQL(*D, "INSERT INTO T VALUES (1, 10)");
  }
  void TearDown() override {
    TVXLDatabaseManager* P = D;
    if (P) S->CloseDatabase(P);
  }

  static TVXLLocalDatabaseManager& Open(TVXLLocalSessionManager& Session) {
    return *dynamic_cast<TVXLLocalDatabaseManager*>(Session.OpenDatabase("Db", ltShared));
  }
  // The error code and message of SQL's run here (0 and a query's rows
  // when it ran).
  std::pair<int32_t, std::string> Run(const std::string& SQL) {
    try {
      if (SQL.rfind("SELECT", 0) != 0) {
        RunSQL(*D, SQL);
        return {0, ""};
      }
      return {0, SQLRows(*D, SQL)};
    } catch (const EVXLException& E) {
      return {E.ErrorCode(), E.what()};
    }
  }

  std::unique_ptr<TVXLLocalSessionManager> S;
  TVXLLocalDatabaseManager* D = nullptr;
};

// Holds a transaction with a changed row of T open elsewhere until the
// returned function is called, which commits it.
struct THolder {
  std::function<bool()> Hold;
  std::function<bool()> Commit;
};

TEST_F(UnwrittenTable, AReadBesideAnOpenTransactionElsewhereAnswersAtOnce) {
  std::unique_ptr<TChild> Child;
  std::unique_ptr<TVXLLocalSessionManager> Second;
  TVXLLocalDatabaseManager* SecondDb = nullptr;
  const std::string ConfigPath = Folder.Path + "/config";
  struct TSide {
    const char* Name;
    THolder Holder;
  };
  const std::vector<TSide> Sides = {
      {"another process",
       {[&] {
          Child = std::make_unique<TChild>([ConfigPath](TChild& C) {
            TVXLEngineManager Engine;
            TVXLLocalSessionManager Own(Engine);
            Own.Settings().SetConfigPath(ConfigPath);
            Own.Connect("child", "Holder", "");
            Own.Login("Administrator", DefaultAdministratorPassword);
            TVXLLocalDatabaseManager& Db = Open(Own);
            Db.StartTransaction({});
            RunSQL(Db, "UPDATE T SET X = X + 1 WHERE ID = 1");
            C.Send('h');
            if (!C.Receive('e')) return 1;
            Db.Commit(true, false);
            TVXLDatabaseManager* P = &Db;
            Own.CloseDatabase(P);
            return 0;
          });
          return Child->Started() && Child->Receive('h');
        },
        [&] {
          Child->Send('e');
          return Child->Wait() == 0;
        }}},
      {"a second session of this process",
       {[&] {
          Second = AdminSession("Holder");
          SecondDb = &Open(*Second);
          SecondDb->StartTransaction({});
          RunSQL(*SecondDb, "UPDATE T SET X = X + 1 WHERE ID = 1");
          return true;
        },
        [&] {
          SecondDb->Commit(true, false);
          TVXLDatabaseManager* P = SecondDb;
          Second->CloseDatabase(P);
          return true;
        }}},
  };
  // Whatever lock this session would wait for fails at once instead: a
  // read that waited for the transaction would fail, not stall.
  std::atomic<bool> NoWaiting{true};
  const std::atomic<bool>* SessionStop = D->GetLockManager().StopFlag;
  int32_t Round = 0;
  for (const TSide& Side : Sides) {
    SCOPED_TRACE(Side.Name);
    ++Round;
    const std::string U = "U" + std::to_string(Round), V = "V" + std::to_string(Round);
    // U: a key; V: a large-object column too (a third file).
    RunSQL(*D, "CREATE TABLE " + U + " (ID INTEGER PRIMARY KEY, A INTEGER)");
    RunSQL(*D, "CREATE TABLE " + V + " (ID INTEGER PRIMARY KEY, B CLOB)");
    ASSERT_TRUE(Side.Holder.Hold());
    D->GetLockManager().StopFlag = &NoWaiting;
    struct TCase {
      std::string SQL;
      std::string Rows;
    };
    const std::vector<TCase> Reads = {
        {"SELECT COUNT(*) FROM " + U, "0\n"},
        {"SELECT ID, A FROM " + U + " WHERE ID BETWEEN 1 AND 5", ""},
        {"SELECT ID FROM " + U + " WHERE ID = 1", ""},
        {"SELECT COUNT(*), COUNT(B) FROM " + V, "0|0\n"},
        {"SELECT T.ID, " + U + ".A FROM T LEFT JOIN " + U + " ON " + U + ".ID = T.ID", "1|NULL\n"},
    };
    for (const TCase& Read : Reads) EXPECT_EQ(Run(Read.SQL), std::make_pair(0, Read.Rows)) << Read.SQL;
    // A write waits for the transaction as it would on any table.
    const auto Write = Run("INSERT INTO " + U + " VALUES (1, 2)");
    EXPECT_EQ(Write.first, 300) << Write.second;
    EXPECT_NE(Write.second.find("Cannot lock the table " + U + " for transaction access"), std::string::npos)
        << Write.second;
    D->GetLockManager().StopFlag = SessionStop;
    ASSERT_TRUE(Side.Holder.Commit());
    EXPECT_EQ(Run("INSERT INTO " + U + " VALUES (1, 2)"), std::make_pair(0, std::string()));
    EXPECT_EQ(Run("SELECT ID, A FROM " + U + " WHERE ID BETWEEN 1 AND 5"), std::make_pair(0, std::string("1|2\n")));
    EXPECT_EQ(Run("SELECT X FROM T"), std::make_pair(0, std::to_string(10 + Round) + "\n"));
  }
}

}  // namespace
}  // namespace unwrittentable_test
}  // namespace vxl::test
