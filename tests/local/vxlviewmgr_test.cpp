// Views through the database manager: OpenTable and the manager of a view,
// whose table operations are those of the view's result, and a view cursor
// that brings itself up to date.
#include <gtest/gtest.h>

#include "local/execution/vxlquerymgr.h"
#include "local/execution/vxlstmtmgr.h"
#include "local/execution/vxlviewmgr.h"
#include "local/vxlquerytest.h"
#include "local/vxlsessiontest.h"
#include "model/vxlcursor.h"

namespace vxl::test {
namespace viewmgr_test {
namespace {

// Each test starts from a table T of three rows and a view Counts that groups them by K, so the
// view reads a|1, b|2. The tests reach a view through OpenTable, through its manager, and through
// SQL given to Run or a prepared statement. Who still holds the view open matters: cursors are
// released before a statement that drops the view or changes its triggers is expected to succeed.
class Views : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the statements below would still run.
    if (HasFatalFailure()) return;
    Run("CREATE TABLE T (ID INTEGER PRIMARY KEY, K VARCHAR(10))");
    Run("INSERT INTO T VALUES (1, 'a')");
    Run("INSERT INTO T VALUES (2, 'b')");
    Run("INSERT INTO T VALUES (3, 'b')");
    Run("CREATE VIEW Counts AS SELECT K, COUNT(*) AS N FROM T GROUP BY K");
  }
  // C is declared after Stmt and so is freed first, before the statement that produced it.
  // Exceptions pass through to the caller, which the EXPECT_ANY_THROW checks rely on.
  void Run(const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> Stmt(DB->PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> C(Stmt->Execute());
  }
};

TEST_F(Views, OpenTableOfAViewGivesItsRowsReadOnlyUnderItsName) {
  std::unique_ptr<TVXLCursor> C(DB->OpenTable("", "Counts", false, false));
  ASSERT_NE(C, nullptr);
  EXPECT_EQ(C->Name(), "Counts");
  EXPECT_TRUE(C->ReadOnly());
  EXPECT_EQ(Sorted(CursorRows(*C)), (TRowTexts{"a|1", "b|2"}));
  // The view stays open while its cursor lives, and cannot be dropped.
  EXPECT_ANY_THROW(Run("DROP VIEW Counts"));
  // Releasing the cursor lets the same DROP succeed; the refused one must have left the view in
  // place.
  C.reset();
  Run("DROP VIEW Counts");
  EXPECT_ANY_THROW(DB->OpenTable("", "Counts", false, false));
}

TEST_F(Views, TheManagerOfAViewAnswersForItsResult) {
  TVXLVirtualTableManager& M = DB->GetVirtualTableManager("", "Counts", false);
  auto* View = dynamic_cast<TVXLViewManager*>(&M);
  ASSERT_NE(View, nullptr);
  ASSERT_NE(View->QueryManager(), nullptr);
  TVXLTableManager& Result = View->ResultManager();
  // The addresses are compared: the view hands out its result's own column object, not an equal
  // copy.
  EXPECT_EQ(&M.GetColumns(), &Result.GetColumns());
  EXPECT_EQ(M.GetColumns().Count(), 3);  // "__RowID", K, N
  std::unique_ptr<TVXLLocalCursor> C = View->CreateCursor("Mine", false);
  ASSERT_NE(C, nullptr);
  // Groups are counted, not rows of T: three rows give a and b.
  EXPECT_EQ(M.GetRowCount(), 2);
  EXPECT_EQ(M.GetRowCount(), Result.GetRowCount());
  EXPECT_EQ(M.GetChangeCount(), Result.GetChangeCount());
  EXPECT_EQ(C->RowWriter, View);
  // The cursor goes before the view is closed, as its RowWriter still points to the view's
  // manager.
  C.reset();
  View->Close(false);
  // A base table's manager is the table's own.
  TVXLVirtualTableManager& Table = DB->GetVirtualTableManager("", "T", false);
  EXPECT_NE(dynamic_cast<TVXLTableManager*>(&Table), nullptr);
  Table.Close(false);
}

TEST_F(Views, AViewsTriggersFireForItsWritesAndChangeOnlyWhileNobodyReadsIt) {
  Run("CREATE TABLE L (N INTEGER)");
  Run("CREATE VIEW Live AS SELECT ID, K FROM T");
  Run("CREATE TRIGGER Seen AFTER INSERT ON Live BEGIN DECLARE S STATEMENT; PREPARE S FROM 'INSERT INTO L VALUES (?)'; EXECUTE S USING NewRow.ID; END");
  Run("INSERT INTO Live VALUES (9, 'z')");
  // This row goes straight into T, so the view's trigger must not fire and 10 stays out of the
  // log.
  Run("INSERT INTO T VALUES (10, 'y')");
  auto Logged = [&] {
    std::unique_ptr<TVXLStatementManager> Stmt(DB->PrepareStatement("SELECT N FROM L"));
    std::unique_ptr<TVXLCursor> C(Stmt->Execute());
    return Sorted(CursorRows(*C));
  };
  EXPECT_EQ(Logged(), (TRowTexts{"9"}));
  {
    // A cursor reads the view: its triggers stay as they are.
    std::unique_ptr<TVXLCursor> C(DB->OpenTable("", "Live", false, false));
    ASSERT_NE(C, nullptr);
    EXPECT_ANY_THROW(Run("CREATE TRIGGER More AFTER INSERT ON Live BEGIN DECLARE S STATEMENT; PREPARE S FROM 'INSERT INTO L VALUES (?)'; EXECUTE S USING -NewRow.ID; END"));
    EXPECT_ANY_THROW(Run("DROP TRIGGER Seen FROM Live"));
  }
  Run("CREATE TRIGGER More AFTER INSERT ON Live BEGIN DECLARE S STATEMENT; PREPARE S FROM 'INSERT INTO L VALUES (?)'; EXECUTE S USING -NewRow.ID; END");
  Run("INSERT INTO Live VALUES (11, 'x')");
  // Both triggers fired for 11, one logging 11 and the other -11. The order is that of texts, so
  // "11" comes before "9".
  EXPECT_EQ(Logged(), (TRowTexts{"-11", "11", "9"}));
  Run("DROP TRIGGER Seen FROM Live");
  Run("INSERT INTO Live VALUES (12, 'w')");
  EXPECT_EQ(Logged(), (TRowTexts{"-11", "-12", "11", "9"}));
}

TEST_F(Views, AViewCursorRefreshedAfterItsTableChangedShowsTheNewRows) {
  std::unique_ptr<TVXLCursor> C(DB->OpenTable("", "Counts", true, false));
  ASSERT_NE(C, nullptr);
  EXPECT_EQ(Sorted(CursorRows(*C)), (TRowTexts{"a|1", "b|2"}));
  Run("INSERT INTO T VALUES (4, 'c')");
  Run("DELETE FROM T WHERE ID = 1");
  // Group a lost its only row and c gained one. The second Refresh below finds nothing new and
  // answers False.
  EXPECT_TRUE(C->Refresh());
  EXPECT_EQ(Sorted(CursorRows(*C)), (TRowTexts{"b|2", "c|1"}));
  EXPECT_FALSE(C->Refresh());
}

TEST_F(Views, APreparedQueryOverAViewReadsTheParameterValuesOfEachExecution) {
  std::unique_ptr<TVXLStatementManager> Stmt(DB->PrepareStatement("SELECT K FROM Counts WHERE N = ?"));
  ASSERT_EQ(Stmt->Params().GetCount(), 1);
  TVXLValue* Param = Stmt->Params().GetValue(0);
  // 3 matches no group and must give an empty result, not a null cursor; the repeated 1 shows that
  // no earlier value or result lingers.
  const std::vector<std::pair<int32_t, TRowTexts>> Cases = {{1, {"a"}}, {2, {"b"}}, {3, {}}, {1, {"a"}}};
  for (const auto& [Value, Expected] : Cases) {
    SCOPED_TRACE(Value);
    Param->SetAsInteger(Value);
    std::unique_ptr<TVXLCursor> C(Stmt->Execute());
    ASSERT_NE(C, nullptr);
    // Param is fetched once before the loop, so an execution that replaced the value object would
    // leave later SetAsInteger calls writing to the wrong one.
    EXPECT_EQ(Stmt->Params().GetValue(0), Param);
    EXPECT_EQ(Sorted(CursorRows(*C)), Expected);
  }
}

}  // namespace
}  // namespace viewmgr_test
}  // namespace vxl::test
