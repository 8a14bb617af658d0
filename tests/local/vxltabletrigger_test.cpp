// Triggers around row writes, and the evaluator context they run in.
#include <gtest/gtest.h>

#include "foundation/vxlmemfilemgr.h"
#include "local/vxltablemgrtest.h"
#include "sql/vxltokencodes.h"

namespace vxl::test {
namespace tabletrigger_test {
namespace {

// T(ID primary key, Price, Qty). Trigger bodies are SQL; each body reports
// itself with SET LOG MESSAGE, which the table manager's context records in
// Calls.
struct TTriggerTable {
  explicit TTriggerTable(TVXLFileManager& FM) : Db(FM) {
    // Column order matters to the tests: they reach values by number from 1, so GetValue(2) is
    // Price and GetValue(3) is Qty.
    T = &Db.AddTable("T", 1, {{"ID", DataTypeInteger}, {"Price", DataTypeInteger}, {"Qty", DataTypeInteger}});
    Db.AddKey(*T, "TPK", ctPrimaryKey, {"ID"});
  }
  // The report comes before Body, so a trigger that raises an error or retries still leaves its
  // name in Calls. An empty Body gives a trigger that does nothing but report.
  TVXLTrigger& Add(const std::string& Name, TVXLTriggerActionTime Time, TVXLTriggerActionType Type,
                   const std::string& Body, std::initializer_list<const char*> Columns = {}) {
    return Db.AddTrigger(*T, Name, Time, Type, Columns, "SET LOG MESSAGE TO '" + Name + "'; " + Body);
  }
  // The tests add their triggers first and call this once. The callback captures this, so the
  // struct must stay where it is and outlive its use by the table manager.
  TVXLTableManager& Open() {
    Db.Finish(*T);
    TVXLTableManager& M = Db.Open(*T);
    M.EvaluatorContext.OnLogMessage = [this](const std::string& Text) { Calls.push_back(Text); };
    return M;
  }
  TTestDatabase Db;
  TVXLBaseTable* T;
  std::vector<std::string> Calls;
};

TEST(TableTriggers, ColumnListsFireOnAssignedAndWrittenColumns) {
  TVXLMemoryFileManager FM;
  TTriggerTable X(FM);
  X.Add("BeforePrice", atBefore, taUpdate, "", {"Price"});
  X.Add("AfterPrice", atAfter, taUpdate, "", {"Price"});
  X.Add("AfterAny", atAfter, taUpdate, "");
  TVXLTableManager& M = X.Open();
  // The triggers are all for updates, so this insert leaves Calls empty for the first check below.
  TInserted R = InsertRow(M, {{"ID", "1"}, {"Price", "5"}, {"Qty", "1"}});
  std::unique_ptr<TVXLTableRow> Row = M.NewRowBuffer();
  ASSERT_TRUE(M.ReadRow(R.RowNo, *Row));
  int32_t Version = Row->GetVersion();

  // The row goes back exactly as it was read. Even AfterAny, which has no column list, must stay
  // silent.
  M.UpdateRow(nullptr, *Row, R.RowNo, R.Stamp, Version);
  EXPECT_TRUE(X.Calls.empty()) << "an update that modifies nothing fires nothing";

  // Qty goes from 1 to 2 while Price stays 5, so the two triggers listing Price are passed over.
  Row->GetValue(3)->SetAsInteger(2);  // Qty
  M.UpdateRow(nullptr, *Row, R.RowNo, R.Stamp, Version);
  EXPECT_EQ(X.Calls, std::vector<std::string>{"AfterAny"});

  X.Calls.clear();
  // Row still holds the Qty of 2 just written, so Price, from 5 to 6, is the one difference in
  // this update. The expected order is BEFORE first, then the AFTER triggers as they were added.
  Row->GetValue(2)->SetAsInteger(6);  // Price
  M.UpdateRow(nullptr, *Row, R.RowNo, R.Stamp, Version);
  EXPECT_EQ(X.Calls, (std::vector<std::string>{"BeforePrice", "AfterPrice", "AfterAny"}));
}

TEST(TableTriggers, ErrorTriggersConsumeOrRetry) {
  struct TCase {
    const char* Label;
    const char* ErrorBody;  // the ERROR trigger's statements after its report
    int32_t RowsAfter;      // rows of T after the failing insert
    // Null when the trigger consumes the error without a retry; the test branches on this.
    const char* NewID;      // ID stored by the retried insert
  };
  const TCase Cases[] = {
      {"consumed", "SET LOG MESSAGE TO CAST(ERRORCODE AS VARCHAR(10));", 1, nullptr},
      {"retried with a new key", "SET LOG MESSAGE TO CAST(ERRORCODE AS VARCHAR(10)); SET NewRow.ID = 2; RETRY;", 2,
       "2"},
  };
  for (const TCase& Case : Cases) {
    // A fresh file manager and table for each case keep the rows and calls of one from reaching
    // the next.
    TVXLMemoryFileManager FM;
    TTriggerTable X(FM);
    X.Add("Before", atBefore, taInsert, "");
    X.Add("OnError", atError, taInsert, Case.ErrorBody);
    X.Add("After", atAfter, taInsert, "");
    TVXLTableManager& M = X.Open();
    InsertRow(M, {{"ID", "1"}});
    // Drops the reports of the seeding insert, which succeeded and ran Before and After.
    X.Calls.clear();
    // The second ID 1 fails with 1004. In the retry case the trigger changes the ID to 2 and the
    // write then succeeds, giving two rows; in the other the error ends in the trigger and one row
    // remains.
    EXPECT_NO_THROW(InsertRow(M, {{"ID", "1"}})) << Case.Label;
    EXPECT_EQ(M.GetRowCount(), Case.RowsAfter) << Case.Label;
    if (Case.NewID) {
      EXPECT_EQ(X.Calls, (std::vector<std::string>{"Before", "OnError", "1004", "After"}))
          << "BEFORE triggers run once; the retried write runs the AFTER triggers";
      EXPECT_EQ(ColumnValues(M, "ID"), (std::vector<std::string>{"1", Case.NewID}));
    } else {
      // After is missing because no row was written for it to follow.
      EXPECT_EQ(X.Calls, (std::vector<std::string>{"Before", "OnError", "1004"})) << Case.Label;
    }
    EXPECT_EQ(M.EvaluatorContext.CurrentError(), nullptr) << "the handled error is the trigger's alone";
  }
}

TEST(TableTriggers, RetryAfterAFailedAfterTriggerRepeatsOnlyTheAfterTriggers) {
  TVXLMemoryFileManager FM;
  TTriggerTable X(FM);
  // The insert leaves Qty NULL, so the first run raises 9000. OnError sets Qty to 1 and retries,
  // and the second run finds a value and passes.
  X.Add("After", atAfter, taInsert,
        "IF NewRow.Qty IS NULL THEN RAISE ERROR CODE 9000 MESSAGE 'after trigger failed'; END IF;");
  X.Add("OnError", atError, taInsert, "SET NewRow.Qty = 1; RETRY;");
  TVXLTableManager& M = X.Open();
  InsertRow(M, {{"ID", "1"}});
  EXPECT_EQ(X.Calls, (std::vector<std::string>{"After", "OnError", "After"}));
  EXPECT_EQ(M.GetRowCount(), 1) << "the write is not repeated";
}

TEST(TableTriggers, EndlessRetriesStopWithTheLastError) {
  TVXLMemoryFileManager FM;
  TTriggerTable X(FM);
  X.Add("OnError", atError, taInsert, "RETRY;");
  TVXLTableManager& M = X.Open();
  // Takes key 1 without an error, so OnError has not reported yet when the failing insert starts.
  InsertRow(M, {{"ID", "1"}});
  ExpectVXLError(1004, "Duplicate key 1 found", [&] { InsertRow(M, {{"ID", "1"}}); });
  // OnError leaves the ID alone, so every retry meets the same duplicate. It reports once for the
  // first failure and once for each failed retry, hence the extra one.
  EXPECT_EQ(X.Calls.size(), size_t(MaxTriggerRetries + 1));
}

TEST(TableTriggers, BeforeTriggerErrorsAndTriggerBodiesRunAsTheCaller) {
  TVXLMemoryFileManager FM;
  TTriggerTable X(FM);
  X.Add("Before", atBefore, taInsert,
        "SET LOG MESSAGE TO CURRENT_USER; RAISE ERROR CODE 9001 MESSAGE 'refused by trigger';");
  // Present just to show that it stays out: its name must not appear in Calls when the BEFORE
  // trigger raises.
  X.Add("OnError", atError, taInsert, "");
  TVXLTableManager& M = X.Open();
  const std::string Caller = X.Db.Session.GetCurrentUserName();
  ExpectVXLError(9001, "refused by trigger", [&] { InsertRow(M, {{"ID", "1"}}); });
  EXPECT_EQ(X.Calls, (std::vector<std::string>{"Before", Caller}))
      << "ERROR triggers handle only the write and AFTER triggers; the body runs as the caller";
  EXPECT_EQ(X.Db.LastLoggedFunction(), rcExecuteTrigger);
  EXPECT_EQ(X.Db.Session.LastLogEvent().ErrorCode, 9001);
  EXPECT_EQ(M.GetRowCount(), 0);
}

TEST(TableTriggers, ErrorsOfAnUnsoundTablePassErrorTriggers) {
  TVXLMemoryFileManager FM;
  TTriggerTable X(FM);
  // The reference is kept so that the loop can replace the body after the table is open.
  TVXLTrigger& After = X.Add("After", atAfter, taInsert, "");
  X.Add("OnError", atError, taInsert, "");
  TVXLTableManager& M = X.Open();
  for (int32_t Code : {100, 600, 601}) {
    // The new text replaces the whole body, including the report that Add put in front. An entry
    // in Calls could then come just from OnError, so an empty list shows that it did not run.
    After.Body().SetText("TRIGGER After BEGIN RAISE ERROR CODE " + std::to_string(Code) +
                         " MESSAGE 'unsound'; END");
    X.Calls.clear();
    // Using the code as the ID gives each round its own key, so a duplicate key error cannot stand
    // in for the expected one.
    ExpectVXLError(Code, "unsound", [&] { InsertRow(M, {{"ID", std::to_string(Code)}}); });
    EXPECT_EQ(X.Calls, std::vector<std::string>{}) << Code;
  }
}

// ---- The evaluator context ----

TEST(EvaluatorContext, PushAndPopGiveEachLevelItsOwnValue) {
  TVXLEvaluatorContext Context;
  TVXLExprToken Node;
  auto Outer = std::make_unique<TVXLVariableValue>();
  Outer->SetDataType(DataTypeInteger);
  Outer->SetAsInteger(1);
  Node.SetResultValue(std::move(Outer));
  Context.PushValue(&Node);
  // Pushing takes the value off the node, leaving it free to receive the inner level's result.
  EXPECT_EQ(Node.ResultValue, nullptr);
  auto Inner = std::make_unique<TVXLVariableValue>();
  Inner->SetDataType(DataTypeInteger);
  Inner->SetAsInteger(2);
  Node.SetResultValue(std::move(Inner));
  // The pop drops the inner 2 and hands the outer 1 back to the node, together with its ownership.
  Context.PopValue(&Node);
  ASSERT_NE(Node.ResultValue, nullptr);
  EXPECT_EQ(Node.ResultValue->GetAsInteger(), 1);
  EXPECT_TRUE(Node.OwnsResult);
  EXPECT_EQ(Context.StackDepth(), 0);
}

TEST(EvaluatorContext, VariableErrorsNameTheVariable) {
  TVXLVariableValue V;
  V.Name = "Short";
  V.SetDataType(DataTypeCharacter);
  V.SetSubType(SubTypeVarChar);
  V.SetSize(3);
  // The error is raised directly, without an assignment; the variable's name has to be set
  // beforehand because it becomes part of the message.
  ExpectVXLError(1011, "An error occurred with the variable Short (The value would result in truncation)",
                 [&] { V.RaiseTruncationError("abcdef", false); });
}

TEST(EvaluatorContext, SwapRestoresThePreviousContext) {
  TVXLLocalEvaluator E;
  TVXLEvaluatorContext A, B;
  E.SetContext(&A);
  {
    // The previous context comes back when Swap is destroyed at the closing brace, so the check
    // for A has to stand after the block.
    TVXLContextSwap Swap(E, B);
    EXPECT_EQ(E.Context(), &B);
  }
  EXPECT_EQ(E.Context(), &A);
  // Sub-queries are not available in this build.
  TVXLExprToken Query;
  Query.Kind = TokenKind::Query;
  ExpectVXLError(1012, "not available", [&] { E.EvaluateQuery(&Query); });
}

}  // namespace
}  // namespace tabletrigger_test
}  // namespace vxl::test
