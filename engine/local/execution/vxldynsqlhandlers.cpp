// The statements over STATEMENT, CURSOR and routine variables: PREPARE,
// UNPREPARE, EXECUTE, EXECUTE IMMEDIATE, OPEN, CLOSE, REFRESH, FETCH, the
// cursor forms of INSERT, UPDATE and DELETE, and CALL. Each answers the
// control token nullptr.
#include <algorithm>
#include <memory>
#include <string>

#include "foundation/vxlerror.h"
#include "local/execution/vxllocaleval.h"
#include "local/execution/vxlroutinevalue.h"
#include "local/execution/vxlstatementvalue.h"
#include "local/execution/vxlstmtmgr.h"
#include "local/management/vxllocaldbmgr.h"
#include "model/vxlcolumn.h"
#include "model/vxlcursor.h"
#include "sql/vxltokencodes.h"

namespace vxl {

namespace {

// FETCH orientations as the parser numbers them.
enum TFetchOrientation : int32_t {
  foNone = 0,
  foNext = 1,
  foPrior = 2,
  foFirst = 3,
  foLast = 4,
  foAbsolute = 5,
  foRelative = 6
};

constexpr int32_t CursorErrorCode = 1000;

// The token of Expression that stands first in the text: the position
// reported for the SQL an expression yields.
const TVXLExprToken* FirstTokenInText(const TVXLExprToken* Expression) {
  if (!Expression) return nullptr;
  auto Consider = [](const TVXLExprToken*& Best, const TVXLExprToken* T) {
    if (!T) return;
    if (!Best || T->Line < Best->Line || (T->Line == Best->Line && T->Column < Best->Column)) Best = T;
  };
  // Up a chain's spine in a loop: Below is the answer for the part left of
  // each link.
  const TVXLExprToken* Below = nullptr;
  // An operator's token stands after its left operand, so the root is often not the first: in A ||
  // B with A at 1:15 and || at 1:17 the answer is A. Only the chain's first token, the right
  // operands and the arguments recurse, so a long chain of operators does not deepen the stack.
  WalkChainUp(
      Expression, [&Below](const TVXLExprToken* First) { Below = FirstTokenInText(First); },
      [&](const TVXLExprToken* T) {
        // A token whose Line is not above 0 has no place in the text and is passed over, though
        // its operands still count.
        const TVXLExprToken* Best = T->Line > 0 ? T : nullptr;
        Consider(Best, Below);
        Consider(Best, FirstTokenInText(T->Right.get()));
        for (const auto& A : T->Args()) Consider(Best, FirstTokenInText(A.get()));
        Below = Best;
      });
  // Stays nullptr when no token has a position; the handlers then fall back on the statement's own
  // line and column.
  return Below;
}

// Raises rather than answering nullptr, so the handlers use the reference without a test.
TVXLStatementValue& VariableOf(TVXLExprToken* Reference) {
  TVXLStatementValue* Value = StatementValueOf(Reference);
  if (!Value) TVXLLocalEvaluator::RaiseNotAvailable("variable " + (Reference ? Reference->Name : std::string()));
  return *Value;
}

// The row value of the cursor's column named Name, or of its Position-th
// visible column when Name is empty.
TVXLValue* CursorColumnValue(TVXLStatementValue& Value, const std::string& CursorName, const std::string& Name,
                             int32_t Position, const char* Operation) {
  // The cursor must be open: Cursor() and Row() are dereferenced without a test, so the handlers
  // call CheckOpen before they come here.
  TVXLCursor& Cursor = *Value.Cursor();
  TVXLCursorColumns& Columns = Cursor.CursorColumns();
  TVXLCursorColumn* Column = nullptr;
  if (!Name.empty()) {
    Column = static_cast<TVXLCursorColumn*>(Columns.FindByName(Name, false));
    if (!Column)
      RaiseVXLError(CursorErrorCode, "An error occurred with the cursor %s (%s)",
                    {CursorName, FormatVXLMessage("The column %s does not exist", {Name})});
  } else {
    // Position counts from 0: with three visible columns 0 to 2 pass and 3 raises the mismatch.
    if (Position >= Columns.Count()) Value.RaiseColumnCountMismatch(CursorName, Operation);
    Column = Columns.GetColumn(Position);
  }
  // The row buffer is laid out by source column, so the value is picked by the source's Index and
  // not by the place in the cursor. If the first visible column comes from source column 4,
  // Position 0 reads value 4. A column without a source raises.
  TVXLColumn* Source = Column->GetSourceColumn();
  TVXLValue* Result = Source ? Value.Row()->RowValues().GetValue(Source->Index()) : nullptr;
  if (!Result) RaiseRowBindingError();
  return Result;
}

// An item's Left token carries the column name and its Right token the value or target. An empty
// answer makes CursorColumnValue go by position.
std::string ItemColumnName(const TVXLExprToken* Item) { return Item && Item->Left ? Item->Left->Name : std::string(); }

// A missing or NULL text is prepared as an empty string. The position passed on is that of the
// text's first token, not of the PREPARE itself.
TVXLExprToken* Prepare(TVXLLocalEvaluator& E, TVXLExprToken* S) {
  TVXLStatementValue& Value = VariableOf(S->Arg(0));
  TVXLExprToken* Text = S->Arg(1);
  const TVXLExprToken* First = FirstTokenInText(Text);
  E.Evaluate(Text);
  TVXLValue* V = Text ? Text->ResultValue : nullptr;
  Value.Prepare(V && !V->GetIsNull() ? V->GetAsString() : std::string(), First ? First->Line : S->Line,
                First ? First->Column : S->Column);
  return nullptr;
}

TVXLExprToken* Unprepare(TVXLLocalEvaluator&, TVXLExprToken* S) {
  VariableOf(S->Arg(0)).Unprepare();
  return nullptr;
}

// EXECUTE and OPEN: the position reported is the variable's name.
TVXLExprToken* Execute(TVXLLocalEvaluator&, TVXLExprToken* S) {
  TVXLExprToken* Name = S->Arg(0);
  // The second argument goes on as a token; it is not evaluated here.
  VariableOf(Name).Execute(S->Arg(1), Name->Line, Name->Column);
  return nullptr;
}

TVXLExprToken* Close(TVXLLocalEvaluator&, TVXLExprToken* S) {
  VariableOf(S->Arg(0)).CloseCursor(true);
  return nullptr;
}

TVXLExprToken* Refresh(TVXLLocalEvaluator&, TVXLExprToken* S) {
  TVXLExprToken* Name = S->Arg(0);
  TVXLStatementValue& Value = VariableOf(Name);
  // Comes first because the cursor is dereferenced right after it.
  Value.CheckOpen(Name->Name);
  Value.Cursor()->Refresh();
  return nullptr;
}

// A missing or NULL count becomes 0: FETCH ABSOLUTE then refuses it, as 0 is below 1, and FETCH
// RELATIVE stays where it is.
int32_t EvaluateCount(TVXLLocalEvaluator& E, TVXLExprToken* Token) {
  E.Evaluate(Token);
  TVXLValue* V = Token ? Token->ResultValue : nullptr;
  return V && !V->GetIsNull() ? V->GetAsInteger() : 0;
}

// Works in a fixed order: move the cursor, read its row into the variable's buffer, copy from the
// buffer to the targets. Without an orientation nothing moves and the present row is read again.
TVXLExprToken* Fetch(TVXLLocalEvaluator& E, TVXLExprToken* S) {
  TVXLExprToken* Orientation = S->Arg(0);
  TVXLExprToken* Name = S->Arg(1);
  TVXLStatementValue& Value = VariableOf(Name);
  Value.CheckOpen(Name->Name);
  TVXLCursor& Cursor = *Value.Cursor();
  switch (Orientation ? Orientation->Aux() : foNone) {
    case foNext: Cursor.Next(); break;
    case foPrior: Cursor.Prior(); break;
    case foFirst: Cursor.First(); break;
    case foLast: Cursor.Last(); break;
    case foAbsolute: {
      // A row number outside the rows would leave the cursor off its rows
      // with the targets silently NULL: refused, the position unchanged.
      const int32_t N = EvaluateCount(E, Orientation->Arg(0));
      const int32_t Count = Cursor.GetRowCount();
      // With 10 rows 1 and 10 pass while 0 and 11 raise. An empty cursor refuses every number,
      // since N would have to be at least 1 and at most 0.
      if (N < 1 || N > Count)
        RaiseVXLError(CursorErrorCode, "An error occurred with the cursor %s (%s)",
                      {Name->Name, FormatVXLMessage("The row number %s is outside the rows of the cursor (1 to %s)",
                                                    {std::to_string(N), std::to_string(Count)})});
      Cursor.SetToSequenceNo(N);
      break;
    }
    case foRelative: {
      const int32_t N = EvaluateCount(E, Orientation->Arg(0));
      if (N < 0) {
        // N is widened before it is negated, because the negative of the smallest int32_t does not
        // fit its own type. Both loops go row by row and stop at the end of the rows, so a count
        // that is too large raises nothing here.
        for (int32_t I = 0; I < -static_cast<int64_t>(N) && !Cursor.GetBof(); ++I) Cursor.Prior();
      } else {
        for (int32_t I = 0; I < N && !Cursor.GetEof(); ++I) Cursor.Next();
      }
      break;
    }
    default:
      break;
  }
  // The targets are filled from this buffer, not from the cursor, so it has to be read again after
  // every move.
  ReadCursorRow(Cursor, *Value.Row());
  TVXLExprToken* Items = S->Arg(2);
  if (!Items) return nullptr;
  for (int32_t I = 0; I < Items->ArgCount(); ++I) {
    TVXLExprToken* Item = Items->Arg(I);
    TVXLExprToken* Target = Item ? Item->Right.get() : nullptr;
    if (!Target) Value.RaiseColumnCountMismatch(Name->Name, "FETCH");
    // Evaluated for its ResultValue, the value object that the column's content is then written
    // into.
    E.Evaluate(Target);
    TVXLValue* Source = CursorColumnValue(Value, Name->Name, ItemColumnName(Item), I, "FETCH");
    Target->ResultValue->AssignContent(*Source);
  }
  return nullptr;
}

TVXLExprToken* CursorInsert(TVXLLocalEvaluator& E, TVXLExprToken* S) {
  TVXLExprToken* Name = S->Arg(0);
  TVXLStatementValue& Value = VariableOf(Name);
  Value.CheckOpen(Name->Name);
  TVXLCursor& Cursor = *Value.Cursor();
  TVXLCursorRow& Row = *Value.Row();
  // Cleared first, so that columns the statement does not list carry nothing over from the row
  // read last.
  Row.Clear();
  if (TVXLExprToken* Items = S->Arg(1)) {
    for (int32_t I = 0; I < Items->ArgCount(); ++I) {
      TVXLExprToken* Item = Items->Arg(I);
      TVXLExprToken* Source = Item ? Item->Right.get() : nullptr;
      if (!Source) Value.RaiseColumnCountMismatch(Name->Name, "INSERT");
      E.Evaluate(Source);
      CursorColumnValue(Value, Name->Name, ItemColumnName(Item), I, "INSERT")->Assign(*Source->ResultValue);
    }
  }
  try {
    Cursor.InsertRow(Row);
  } catch (...) {
    // The buffer shows the cursor's row again, not the refused one.
    try {
      // An error while rereading is swallowed, so that the one rethrown is the insert's own.
      ReadCursorRow(Cursor, Row);
    } catch (...) {
    }
    throw;
  }
  ReadCursorRow(Cursor, Row);
  return nullptr;
}

TVXLExprToken* CursorUpdate(TVXLLocalEvaluator& E, TVXLExprToken* S) {
  TVXLExprToken* Name = S->Arg(0);
  TVXLStatementValue& Value = VariableOf(Name);
  Value.CheckOpen(Name->Name);
  Value.CheckActiveRow(Name->Name);
  TVXLCursor& Cursor = *Value.Cursor();
  TVXLCursorRow& Row = *Value.Row();
  // From here on the row has to end in UpdateRow or CancelRow, so everything after it that can
  // raise, the evaluation of the items included, stands inside the try.
  Cursor.GetCurrentRow(Row, true);
  try {
    if (TVXLExprToken* Items = S->Arg(1))
      for (const auto& Item : Items->Args()) {
        if (!Item || !Item->Right) continue;
        E.Evaluate(Item->Right.get());
        CursorColumnValue(Value, Name->Name, ItemColumnName(Item.get()), 0, "UPDATE")
            ->Assign(*Item->Right->ResultValue);
      }
    Cursor.UpdateRow(Row);
  } catch (...) {
    // The row is left unlocked and the buffer shows it unchanged.
    try {
      // Cancelling and rereading have a try each: a failure of the first must not skip the second,
      // and neither may replace the error rethrown below.
      Cursor.CancelRow(Row);
    } catch (...) {
    }
    try {
      ReadCursorRow(Cursor, Row);
    } catch (...) {
    }
    throw;
  }
  ReadCursorRow(Cursor, Row);
  return nullptr;
}

TVXLExprToken* CursorDelete(TVXLLocalEvaluator&, TVXLExprToken* S) {
  TVXLExprToken* Name = S->Arg(0);
  TVXLStatementValue& Value = VariableOf(Name);
  Value.CheckOpen(Name->Name);
  Value.CheckActiveRow(Name->Name);
  TVXLCursor& Cursor = *Value.Cursor();
  Cursor.DeleteRow(*Value.Row());
  // The buffer still shows the deleted row, so it is filled again from wherever the cursor now
  // stands.
  ReadCursorRow(Cursor, *Value.Row());
  return nullptr;
}

TVXLExprToken* Call(TVXLLocalEvaluator& E, TVXLExprToken* S) {
  TVXLExprToken* Call = S->Arg(0);
  if (!Call) return nullptr;
  E.PrepareResult(Call);
  // The cast answers nullptr for a missing value as well as for one of another class, so both end
  // in the same error.
  auto* Value = dynamic_cast<TVXLRoutineValue*>(Call->ResultValue);
  if (!Value) TVXLLocalEvaluator::RaiseNotAvailable("procedure " + Call->Name);
  // A CALL that is a statement of its own (a client's, or one prepared
  // dynamically) hands the procedure's result cursor to its statement
  // manager; one inside a routine body keeps none.
  const bool Own = S->Parent == nullptr;
  // Has to be set before Execute for the run to see it.
  if (TVXLLocalProcedureManager* Procedure = Value->Procedure()) Procedure->CalledFromRoutine = !Own;
  Value->Execute(Call);
  if (!Own) Value->CloseCursor(true);
  return nullptr;
}

TVXLExprToken* ExecuteImmediate(TVXLLocalEvaluator& E, TVXLExprToken* S) {
  TVXLExprToken* Text = S->Arg(0);
  const TVXLExprToken* First = FirstTokenInText(Text);
  const int32_t Line = First ? First->Line : S->Line;
  const int32_t Column = First ? First->Column : S->Column;
  E.Evaluate(Text);
  TVXLValue* V = Text ? Text->ResultValue : nullptr;
  const std::string SQL = V && !V->GetIsNull() ? V->GetAsString() : std::string();
  TVXLEvaluatorContext* Context = E.Context();
  TVXLLocalDatabaseManager* Database = CurrentLocalDatabase(Context);
  // Tested outside the try, so this error goes up as it is, while an EVXLException from preparing
  // or running the SQL is wrapped with the position of its text.
  if (!Database) TVXLLocalEvaluator::RaiseNotAvailable("database");
  try {
    TVXLLocalStatementManager* Statement = Database->PrepareStatementWithContext(SQL, Line, Column);
    struct TFree {
      TVXLLocalDatabaseManager& D;
      TVXLLocalStatementManager* S;
      ~TFree() {
        // Deletes the statement only while the database still lists it, so one already freed
        // during its run is not freed twice.
        if (D.Statements().Contains(S)) delete S;
      }
    } Free{*Database, Statement};
    // Declared after Free and so destroyed before it: the cursor goes before its statement, on a
    // normal end and on an error alike. Any result rows are dropped with it.
    std::unique_ptr<TVXLCursor> Cursor(Statement->Execute());
  } catch (const EVXLException& Error) {
    RaiseWrappedError(Error, "statement", Line, Column);
  }
  return nullptr;
}

}  // namespace

void RegisterDynamicSQLHandlers(TVXLLocalEvaluator& Evaluator) {
  using THandler = TVXLExprToken* (*)(TVXLLocalEvaluator&, TVXLExprToken*);
  const std::pair<int32_t, THandler> Table[] = {
      {ProcedureCode::Prepare, Prepare},          {ProcedureCode::Unprepare, Unprepare},
      {ProcedureCode::Execute, Execute},          {ProcedureCode::Open, Execute},
      {ProcedureCode::Close, Close},              {ProcedureCode::Refresh, Refresh},
      {ProcedureCode::Fetch, Fetch},              {ProcedureCode::Insert, CursorInsert},
      {ProcedureCode::Update, CursorUpdate},      {ProcedureCode::Delete, CursorDelete},
      {ProcedureCode::Call, Call},                {ProcedureCode::ExecuteImmediate, ExecuteImmediate}};
  // The registered lambdas keep this plain pointer, so the evaluator must stay at its address for
  // as long as they can be called. Open and Execute share one handler.
  TVXLLocalEvaluator* E = &Evaluator;
  for (const auto& [Code, Handler] : Table)
    Evaluator.SetStatementHandler(Code, [E, Handler](TVXLExprToken* S) { return Handler(*E, S); });
}

}  // namespace vxl
