// Triggers around row writes, and the evaluator context they run in.
#include <gtest/gtest.h>

#include "foundation/vxlmemfilemgr.h"
#include "local/vxltablemgrtest.h"
#include "sql/vxltokencodes.h"

namespace vxl::test {
namespace {

// T(ID primary key, Price, Qty); every trigger call is recorded as
// "name" and the body runs the test's action for that trigger.
struct TTriggerTable {
  explicit TTriggerTable(TVXLFileManager& FM) : Db(FM) {
    T = &Db.AddTable("T", 1, {{"ID", DataTypeInteger}, {"Price", DataTypeInteger}, {"Qty", DataTypeInteger}});
    Db.AddKey(*T, "TPK", ctPrimaryKey, {"ID"});
    Db.Session.RunTrigger = [this](TVXLTriggerCall& Call) {
      Calls.push_back(Call.Trigger.GetName());
      auto It = Actions.find(Call.Trigger.GetName());
      if (It != Actions.end()) It->second(Call);
    };
  }
  void Finish() { Db.Finish(*T); }
  TTestDatabase Db;
  TVXLBaseTable* T;
  std::vector<std::string> Calls;
  std::map<std::string, std::function<void(TVXLTriggerCall&)>> Actions;
};

TEST(TableTriggers, ColumnListsFireOnAssignedAndWrittenColumns) {
  TVXLMemoryFileManager FM;
  TTriggerTable X(FM);
  X.Db.AddTrigger(*X.T, "BeforePrice", atBefore, taUpdate, {"Price"});
  X.Db.AddTrigger(*X.T, "AfterPrice", atAfter, taUpdate, {"Price"});
  X.Db.AddTrigger(*X.T, "AfterAny", atAfter, taUpdate);
  X.Finish();
  TVXLTableManager& M = X.Db.Open(*X.T);
  TInserted R = InsertRow(M, {{"ID", "1"}, {"Price", "5"}, {"Qty", "1"}});
  std::unique_ptr<TVXLTableRow> Row = M.NewRowBuffer();
  ASSERT_TRUE(M.ReadRow(R.RowNo, *Row));
  int32_t Version = Row->GetVersion();

  M.UpdateRow(nullptr, *Row, R.RowNo, R.Stamp, Version);
  EXPECT_TRUE(X.Calls.empty()) << "an update that modifies nothing fires nothing";

  Row->GetValue(3)->SetAsInteger(2);  // Qty
  M.UpdateRow(nullptr, *Row, R.RowNo, R.Stamp, Version);
  EXPECT_EQ(X.Calls, std::vector<std::string>{"AfterAny"});

  X.Calls.clear();
  Row->GetValue(2)->SetAsInteger(6);  // Price
  M.UpdateRow(nullptr, *Row, R.RowNo, R.Stamp, Version);
  EXPECT_EQ(X.Calls, (std::vector<std::string>{"BeforePrice", "AfterPrice", "AfterAny"}));
}

TEST(TableTriggers, ErrorTriggersConsumeOrRetry) {
  struct TCase {
    const char* Label;
    bool Retry;            // the ERROR trigger asks for a retry after fixing the key
    int32_t RowsAfter;     // rows of T after the failing insert
    const char* NewID;     // ID stored by the retried insert
  };
  const TCase Cases[] = {
      {"consumed", false, 1, nullptr},
      {"retried with a new key", true, 2, "2"},
  };
  for (const TCase& Case : Cases) {
    TVXLMemoryFileManager FM;
    TTriggerTable X(FM);
    X.Db.AddTrigger(*X.T, "Before", atBefore, taInsert);
    X.Db.AddTrigger(*X.T, "OnError", atError, taInsert);
    X.Db.AddTrigger(*X.T, "After", atAfter, taInsert);
    X.Finish();
    TVXLTableManager& M = X.Db.Open(*X.T);
    InsertRow(M, {{"ID", "1"}});
    X.Calls.clear();
    int32_t SeenError = 0;
    X.Actions["OnError"] = [&](TVXLTriggerCall& Call) {
      SeenError = Call.Error ? Call.Error->ErrorCode() : -1;
      if (Case.Retry) {
        Call.NewRow->GetValue(1)->SetAsInteger(2);
        Call.Context.RetryRequested = true;
      }
    };
    EXPECT_NO_THROW(InsertRow(M, {{"ID", "1"}})) << Case.Label;
    EXPECT_EQ(SeenError, 1004) << Case.Label;
    EXPECT_EQ(M.GetRowCount(), Case.RowsAfter) << Case.Label;
    if (Case.Retry) {
      EXPECT_EQ(X.Calls, (std::vector<std::string>{"Before", "OnError", "After"}))
          << "BEFORE triggers run once; the retried write runs the AFTER triggers";
      EXPECT_EQ(ColumnValues(M, "ID"), (std::vector<std::string>{"1", Case.NewID}));
    } else {
      EXPECT_EQ(X.Calls, (std::vector<std::string>{"Before", "OnError"}));
    }
  }
}

TEST(TableTriggers, RetryAfterAFailedAfterTriggerRepeatsOnlyTheAfterTriggers) {
  TVXLMemoryFileManager FM;
  TTriggerTable X(FM);
  X.Db.AddTrigger(*X.T, "After", atAfter, taInsert);
  X.Db.AddTrigger(*X.T, "OnError", atError, taInsert);
  X.Finish();
  TVXLTableManager& M = X.Db.Open(*X.T);
  int32_t AfterCalls = 0;
  X.Actions["After"] = [&](TVXLTriggerCall&) {
    if (++AfterCalls == 1) RaiseVXLError(9000, "after trigger failed");
  };
  X.Actions["OnError"] = [](TVXLTriggerCall& Call) { Call.Context.RetryRequested = true; };
  InsertRow(M, {{"ID", "1"}});
  EXPECT_EQ(AfterCalls, 2);
  EXPECT_EQ(M.GetRowCount(), 1) << "the write is not repeated";
}

TEST(TableTriggers, EndlessRetriesStopWithTheLastError) {
  TVXLMemoryFileManager FM;
  TTriggerTable X(FM);
  X.Db.AddTrigger(*X.T, "OnError", atError, taInsert);
  X.Finish();
  TVXLTableManager& M = X.Db.Open(*X.T);
  InsertRow(M, {{"ID", "1"}});
  int32_t Calls = 0;
  X.Actions["OnError"] = [&](TVXLTriggerCall& Call) {
    ++Calls;
    Call.Context.RetryRequested = true;
  };
  ExpectVXLError(1004, "Duplicate key 1 found", [&] { InsertRow(M, {{"ID", "1"}}); });
  EXPECT_EQ(Calls, MaxTriggerRetries + 1);
}

TEST(TableTriggers, BeforeTriggerErrorsAndTriggerBodiesRunAsTheCaller) {
  TVXLMemoryFileManager FM;
  TTriggerTable X(FM);
  X.Db.AddTrigger(*X.T, "Before", atBefore, taInsert);
  X.Db.AddTrigger(*X.T, "OnError", atError, taInsert);
  X.Finish();
  TVXLTableManager& M = X.Db.Open(*X.T);
  TVXLUser* Seen = nullptr;
  X.Actions["Before"] = [&](TVXLTriggerCall& Call) {
    Seen = Call.Manager.GetSession().GetCurrentUser();
    RaiseVXLError(9001, "refused by trigger");
  };
  bool ErrorTriggerRan = false;
  X.Actions["OnError"] = [&](TVXLTriggerCall&) { ErrorTriggerRan = true; };
  TVXLUser* Caller = X.Db.Session.GetCurrentUser();
  ExpectVXLError(9001, "refused by trigger", [&] { InsertRow(M, {{"ID", "1"}}); });
  EXPECT_FALSE(ErrorTriggerRan) << "ERROR triggers handle only the write and AFTER triggers";
  EXPECT_EQ(Seen, Caller);
  EXPECT_EQ(X.Db.LastLoggedFunction(), rcExecuteTrigger);
  EXPECT_EQ(X.Db.Session.LastLogEvent().ErrorCode, 9001);
  EXPECT_EQ(M.GetRowCount(), 0);
}

TEST(TableTriggers, ErrorsOfAnUnsoundTablePassErrorTriggers) {
  TVXLMemoryFileManager FM;
  TTriggerTable X(FM);
  X.Db.AddTrigger(*X.T, "After", atAfter, taInsert);
  X.Db.AddTrigger(*X.T, "OnError", atError, taInsert);
  X.Finish();
  TVXLTableManager& M = X.Db.Open(*X.T);
  for (int32_t Code : {100, 600, 601}) {
    X.Actions["After"] = [Code](TVXLTriggerCall&) { RaiseVXLError(Code, "unsound"); };
    bool Handled = false;
    X.Actions["OnError"] = [&](TVXLTriggerCall&) { Handled = true; };
    ExpectVXLError(Code, "unsound", [&] { InsertRow(M, {{"ID", std::to_string(Code)}}); });
    EXPECT_FALSE(Handled) << Code;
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
  EXPECT_EQ(Node.ResultValue, nullptr);
  auto Inner = std::make_unique<TVXLVariableValue>();
  Inner->SetDataType(DataTypeInteger);
  Inner->SetAsInteger(2);
  Node.SetResultValue(std::move(Inner));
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
  ExpectVXLError(1011, "An error occurred with the variable Short (The value would result in truncation)",
                 [&] { V.RaiseTruncationError("abcdef", false); });
}

TEST(EvaluatorContext, SwapRestoresThePreviousContext) {
  TVXLLocalEvaluator E;
  TVXLEvaluatorContext A, B;
  E.SetContext(&A);
  {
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
}  // namespace vxl::test
