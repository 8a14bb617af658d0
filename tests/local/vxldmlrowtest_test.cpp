// UPDATE and DELETE whose condition only compares columns with constants or
// parameters decide the rows after the first without the evaluator; any
// other condition keeps the evaluator for every row. What the quick test
// reads follows the table's definition of each execution: an UPDATE run
// again after another process moved and retyped the compared column still
// finds the same rows.
#include <gtest/gtest.h>
#include <optional>

#include "local/execution/vxldmlmgr.h"
#include "local/execution/vxlstmtmgr.h"
#include "local/vxlsessiontest.h"
#include "local/vxlsqlrows.h"
#include "model/vxlcursor.h"

namespace vxl::test {
namespace dmlrowtest_test {
namespace {

class DmlRowTest : public SessionTest {
 protected:
  TVXLLocalDatabaseManager* Open(TVXLLocalSessionManager& Session) {
    return dynamic_cast<TVXLLocalDatabaseManager*>(Session.OpenDatabase("Db", ltShared));
  }
  static TVXLDmlManager* DmlOf(TVXLStatementManager& Statement) {
    return dynamic_cast<TVXLDmlManager*>(static_cast<TVXLLocalStatementManager&>(Statement).ExecutionManager());
  }
  // T (ID, G = ID MOD 20, B = 0, V) with Rows rows.
  static void Fill(TVXLLocalDatabaseManager& DB, int32_t Rows) {
    RunSQL(DB, "CREATE TABLE T (ID INTEGER, G INTEGER, B INTEGER, V VARCHAR(10))");
    std::unique_ptr<TVXLStatementManager> Insert(DB.PrepareStatement("INSERT INTO T VALUES (?, ?, 0, ?)"));
    DB.StartTransaction({});
    for (int32_t I = 1; I <= Rows; ++I) {
      Insert->Params().GetValue(0)->SetAsInteger(I);
      Insert->Params().GetValue(1)->SetAsInteger(I % 20);
      Insert->Params().GetValue(2)->SetAsString(I % 2 ? "odd" : "even");
      Insert->Execute();
    }
    DB.Commit(true, false);
  }
};

TEST_F(DmlRowTest, OnlyPlainComparisonsSkipTheEvaluator) {
  auto S = AdminSession();
  AddDatabase(*S, "Db", Folder.Path + "/db");
  TVXLLocalDatabaseManager* DB = Open(*S);
  ASSERT_NE(DB, nullptr);
  constexpr int32_t Rows = 200;
  Fill(*DB, Rows);
  struct TCase {
    const char* SQL;
    std::optional<int32_t> Arg;  // the parameter, when the statement has one
    int32_t Affected;
    int32_t Direct;  // rows the quick test decided
  };
  const TCase Cases[] = {
      {"UPDATE T SET B = B + 1 WHERE G <= 4", std::nullopt, 50, Rows - 1},
      {"UPDATE T SET B = B + 1 WHERE 4 >= G AND V = 'odd'", std::nullopt, 20, Rows - 1},
      {"UPDATE T SET B = B + 1 WHERE G = ?", 7, 10, Rows - 1},
      {"UPDATE T SET B = B + 1 WHERE G > 2.5", std::nullopt, 170, Rows - 1},
      // A NULL parameter or constant, arithmetic, OR: the evaluator.
      {"UPDATE T SET B = B + 1 WHERE G = ?", std::nullopt, 0, 0},
      {"UPDATE T SET B = B + 1 WHERE G <= CAST(NULL AS INTEGER)", std::nullopt, 0, 0},
      {"UPDATE T SET B = B + 1 WHERE G + 0 <= 4", std::nullopt, 50, 0},
      {"UPDATE T SET B = B + 1 WHERE G = 1 OR G = 2", std::nullopt, 20, 0},
      {"DELETE FROM T WHERE G = 19", std::nullopt, 10, Rows - 1},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.SQL);
    std::unique_ptr<TVXLStatementManager> Statement(DB->PrepareStatement(Case.SQL));
    TVXLDmlManager* Dml = DmlOf(*Statement);
    ASSERT_NE(Dml, nullptr);
    if (Statement->Params().GetCount() > 0) {
      TVXLValue* P = Statement->Params().GetValue(0);
      if (Case.Arg)
        P->SetAsInteger(*Case.Arg);
      else
        P->SetNull(true);
    }
    Statement->Execute();
    EXPECT_EQ(Statement->GetRowsAffected(), Case.Affected);
    EXPECT_EQ(Dml->RowsTestedDirectly, Case.Direct);
  }
}

TEST_F(DmlRowTest, AnUpdateFollowsAnotherProcesssAlter) {
  auto S = AdminSession();
  AddDatabase(*S, "Db", Folder.Path + "/db");
  TVXLLocalDatabaseManager* DB = Open(*S);
  ASSERT_NE(DB, nullptr);
  Fill(*DB, 40);
  const char* const SQL = "UPDATE T SET B = B + 1 WHERE G <= 2";
  const std::vector<std::string> Alter = {"ALTER TABLE T ADD COLUMN N VARCHAR(30) DEFAULT 'before g' AT 1",
                                          "ALTER TABLE T ALTER COLUMN G AS BIGINT",
                                          "UPDATE T SET G = G + 10000000000 WHERE ID = 40"};
  std::unique_ptr<TVXLStatementManager> Update(DB->PrepareStatement(SQL));
  Update->Execute();
  EXPECT_EQ(Update->GetRowsAffected(), 6);
  // While the prepared statement holds the table, another process cannot
  // change its definition; once it is freed, G moves and widens there, and
  // the same statement prepared again reads it at its new place.
  EXPECT_FALSE(CommitElsewhere(Alter));
  Update.reset();
  ASSERT_TRUE(CommitElsewhere(Alter));
  Update.reset(DB->PrepareStatement(SQL));
  Update->Execute();
  EXPECT_EQ(Update->GetRowsAffected(), 5);
  EXPECT_EQ(DmlOf(*Update)->RowsTestedDirectly, 39);
  EXPECT_EQ(SQLRows(*DB, "SELECT B, COUNT(*) FROM T GROUP BY B ORDER BY B"), "0|34\n1|1\n2|5\n");
}

}  // namespace
}  // namespace dmlrowtest_test
}  // namespace vxl::test
