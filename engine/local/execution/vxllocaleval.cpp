/*
 * Gives every node of an expression tree a value object and answers the parts that need the local
 * engine: sub-queries, EXISTS, routine calls, error state and text search. Control enters through
 * PrepareResult, which hands each node to BindNode. Declarations get a value they own, while
 * references borrow the value of a declaration or of a row and are bound again on each evaluation.
 * The context carries the shared state (current row, result row, databases, current error, value
 * stack), so its rows must be set before a node that reads them is evaluated. The Evaluate methods
 * expect the operand tokens to be bound and evaluated already.
 */
#include "local/execution/vxllocaleval.h"

#include "foundation/vxlerror.h"
#include "foundation/vxlpattern.h"
#include "foundation/vxlstring.h"
#include "foundation/vxlwords.h"
#include "local/execution/vxlcursorvalue.h"
#include "local/execution/vxlqueryvalue.h"
#include "local/execution/vxlroutinevalue.h"
#include "local/execution/vxlstatementvalue.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/storage/vxllocalcursor.h"
#include "model/vxlcursor.h"
#include "model/vxlcolumn.h"
#include "model/vxlindex.h"
#include "model/vxlrow.h"
#include "model/vxltable.h"
#include "sql/vxldatatype.h"
#include "sql/vxlparam.h"
#include "sql/vxltokencodes.h"
#include "sql/vxltreealgebra.h"

namespace vxl {

// ---------------------------------------------------------------------------
// Context

TVXLEvaluatorContext::TVXLEvaluatorContext() = default;

TVXLEvaluatorContext::~TVXLEvaluatorContext() {
  // Values still stacked when the context goes away are freed here, but only those whose node
  // owned them; a borrowed value belongs to its row or declaration.
  for (TStackedValue& E : ValueStack)
    if (E.Owned) delete E.Value;
}

void TVXLEvaluatorContext::SetCurrentError(const EVXLException* Error) {
  // The error is copied, so the context does not depend on the lifetime of the caught exception.
  // Null clears it.
  CurrentError_ = Error ? std::make_unique<EVXLException>(*Error) : nullptr;
}

TVXLCurrentErrorScope::TVXLCurrentErrorScope(TVXLEvaluatorContext& Context, const EVXLException* Error)
    : Context_(Context) {
  // The copy must be taken before SetCurrentError, which destroys the context's own error object.
  // Saved_ stays null when there was no error.
  if (const EVXLException* Current = Context.CurrentError()) Saved_ = std::make_unique<EVXLException>(*Current);
  Context.SetCurrentError(Error);
}

// Puts back the outer error, or none when Saved_ is null, so nested scopes unwind in reverse order
// even when an exception leaves them.
TVXLCurrentErrorScope::~TVXLCurrentErrorScope() { Context_.SetCurrentError(Saved_.get()); }

TVXLLocalDatabaseManager* OwnLocalDatabase(const TVXLEvaluatorContext* Context) {
  // The cast is unchecked: the context must hold a local database manager here. A null context
  // gives null, which callers have to handle.
  return Context ? static_cast<TVXLLocalDatabaseManager*>(Context->DatabaseManager) : nullptr;
}

TVXLLocalDatabaseManager* CurrentLocalDatabase(const TVXLEvaluatorContext* Context) {
  // Differs from OwnLocalDatabase while the context has another database selected;
  // ResetCurrentDatabase makes the two agree again.
  return Context ? static_cast<TVXLLocalDatabaseManager*>(Context->CurrentDatabaseManager) : nullptr;
}

void TVXLEvaluatorContext::ResetCurrentDatabase() {
  // The context's own manager is never passed to CloseDatabase, only a different one that was made
  // current. Without a CloseDatabase callback the pointer is just replaced.
  if (CurrentDatabaseManager != DatabaseManager && CurrentDatabaseManager && CloseDatabase)
    CloseDatabase(CurrentDatabaseManager);
  CurrentDatabaseManager = DatabaseManager;
}

void TVXLEvaluatorContext::PushValue(TVXLExprToken* Node) {
  // Ownership moves to the stack together with the pointer. The node is left empty with OwnsResult
  // true, so the next binding gives it a fresh value and cannot overwrite the saved one.
  ValueStack.push_back({Node->ResultValue, Node->OwnsResult});
  Node->ResultValue = nullptr;
  Node->OwnsResult = true;
}

void TVXLEvaluatorContext::PopValue(TVXLExprToken* Node) {
  // The inner value is released before the saved one returns. Pushes and pops must pair up in
  // last-in, first-out order, because the stack does not record which node an entry came from; on
  // an empty stack the node simply ends without a value.
  Node->FreeResult();
  if (ValueStack.empty()) return;
  const TStackedValue E = ValueStack.back();
  ValueStack.pop_back();
  Node->ResultValue = E.Value;
  Node->OwnsResult = E.Owned;
}

// ---------------------------------------------------------------------------
// Variable values

namespace {
[[noreturn]] void RaiseVariableError(const std::string& Name, const std::string& Detail) {
  RaiseVXLError(1011, "An error occurred with the %s %s (%s)", {"variable", Name, Detail});
}
}  // namespace

void TVXLVariableValue::RaiseTruncationError(const std::string& ValueText, bool ShowValue) {
  // With ShowValue the base class reports first, with the value's text; the error that names the
  // variable is raised only if that call returns. The range and conversion variants follow the
  // same order.
  if (ShowValue) TVXLContainedValue::RaiseTruncationError(ValueText, ShowValue);
  RaiseVariableError(Name, "The value would result in truncation");
}

void TVXLVariableValue::RaiseRangeError(const std::string& ValueText, bool ShowValue) {
  if (ShowValue) TVXLContainedValue::RaiseRangeError(ValueText, ShowValue);
  RaiseVariableError(Name, FormatVXLMessage("The value is out of the range of permissible values for the %s type",
                                            {DataTypeName(GetDataType(), GetSubType())}));
}

void TVXLVariableValue::RaiseConversionError(const std::string& ValueText, bool ShowValue) {
  if (ShowValue) TVXLContainedValue::RaiseConversionError(ValueText, ShowValue);
  RaiseVariableError(Name, "A conversion error occurred");
}

// ---------------------------------------------------------------------------
// Evaluator

TVXLLocalEvaluator::TVXLLocalEvaluator() {
  // The handler tables are filled once per evaluator, before any statement can be looked up.
  RegisterStatementHandlers();
  RegisterDefinitionHandlers();
  RegisterDynamicSQLHandlers(*this);
}

const TVXLLocalEvaluator::TStatementHandler& TVXLLocalEvaluator::GetStatementHandler(int32_t Code) const {
  // A shared empty handler stands for codes outside the table, so a reference can always be
  // returned. Callers must test the handler before calling it, since a slot inside the table may
  // be empty as well.
  static const TStatementHandler None;
  const int32_t I = Code - FirstStatementHandlerCode;
  if (I < 0 || I >= StatementHandlerCount) return None;
  return StatementHandlers_[static_cast<size_t>(I)];
}

void TVXLLocalEvaluator::SetStatementHandler(int32_t Code, TStatementHandler Handler) {
  const int32_t I = Code - FirstStatementHandlerCode;
  // A code outside the table is ignored without an error, and its handler is dropped.
  if (I >= 0 && I < StatementHandlerCount) StatementHandlers_[static_cast<size_t>(I)] = std::move(Handler);
}

void TVXLLocalEvaluator::RunStatementHook(TVXLExprToken* Token, const std::exception* Error) {
  if (Context_ && Context_->OnStatement) Context_->OnStatement(Token, Error);
}

void TVXLLocalEvaluator::EvaluateCondition(TVXLExprToken* Token) {
  // The stop state is tested twice because the statement hook runs in between and may itself stop
  // execution; the condition must not be evaluated after that.
  if (IsStopped()) return;
  RunStatementHook(Token, nullptr);
  if (IsStopped()) return;
  try {
    Evaluate(Token);
  } catch (const std::exception& E) {
    // The hook sees the failure while the exception is still alive, then the same exception goes
    // on to the caller.
    RunStatementHook(Token, &E);
    throw;
  }
}

void TVXLLocalEvaluator::EvaluateIn(TVXLEvaluatorContext& Context, TVXLExprToken* Token) {
  // The swap is a scoped object, so it covers exactly this evaluation and ends whether Evaluate
  // returns or throws.
  TVXLContextSwap Swap(*this, Context);
  Evaluate(Token);
}

void TVXLLocalEvaluator::RaiseNotAvailable(const std::string& What) {
  RaiseVXLError(1012, "The %s is not available in this context", {What});
}

namespace {
// Whether a reference names its own collation (a COLLATE clause): it then
// reads the value under that collation, else under the value's own.
bool HasCollateClause(const TVXLExprToken* Node) {
  for (const auto& A : Node->Args())
    if (A && A->Kind == TokenKind::Clause && A->Code == ClauseCode::Collate) return true;
  return false;
}
}  // namespace

void TVXLLocalEvaluator::BindReferenced(TVXLExprToken* Node, TVXLValue* Value) {
  // The node borrows Value from its declaration or row. Other references may share the same
  // object, so the collation is set on every binding: what one reference's COLLATE clause left
  // behind must not leak into the next.
  if (!Value) RaiseRowBindingError();
  Node->BindResultValue(Value);
  if (HasCollateClause(Node)) {
    Value->SetCollation(Node->Collation);
  } else {
    // Every evaluation binds again (a parameter of a prepared statement is
    // read row after row): a virtual call, not a search of the class
    // hierarchy.
    Value->RestoreOwnCollation();
  }
}

// ---- Query execution: columns of the table references of a query ----
TVXLRowValue* QueryColumnValue(const TVXLExprToken* Node) {
  // Null means the node does not read a query's table, or that the table has no row yet; BindNode
  // then tries the context's current row. A row that exists but lacks the column raises an error
  // instead.
  const TVXLExprToken* Ref = Node->TableRef();
  if (!Ref) return nullptr;
  if (Ref->Kind == TokenKind::SelectColumn) {
    // A group's value, read by a sub-query of HAVING: the result row the
    // query holding the select column is at.
    const TVXLExprToken* Query = FindEnclosingQuery(Ref);
    auto* Row = Query ? static_cast<TVXLRowValues*>(Query->BoundObject()) : nullptr;
    if (!Row) RaiseRowBindingError();
    // Select columns sit one place further on in the result row: select column 0 is read at
    // position 1, and column 2 at position 3.
    const int32_t Position = Ref->ColumnNo() + 1;
    if (Position < 0 || Position >= Row->GetCount()) RaiseRowBindingError();
    return Row->GetRowValue(Position);
  }
  if (Ref->Kind != TokenKind::TableReference) return nullptr;
  TVXLCursorValue* Value = TVXLCursorValue::Of(Ref);
  if (!Value) return nullptr;
  // While a filter of the table (a join condition) tests a row, the row it
  // tests is the table's row for everything the condition evaluates.
  TVXLRowValues* Row = nullptr;
  // The tested row wins over the table's current row. Reading the current row during a filter
  // would evaluate the condition against a row other than the candidate.
  if (TVXLLocalCursor* C = Value->Cursor()) Row = C->TestedRow();
  if (!Row && Value->Row()) Row = &Value->Row()->RowValues();
  if (!Row) return nullptr;
  if (Node->ColumnNo() < 0 || Node->ColumnNo() >= Row->GetCount()) RaiseRowBindingError();
  return Row->GetRowValue(Node->ColumnNo());
}
// ---- end of query execution block ----

namespace {

TVXLRowValue* RowValueAt(TVXLRowValues* Row, int32_t Position) {
  // A missing row and a position outside it raise the same binding error, so a returned position
  // is always within the row.
  if (!Row || Position < 0 || Position >= Row->GetCount()) RaiseRowBindingError();
  return Row->GetRowValue(Position);
}

// A column reference (or an aggregate's result column) is bound again before
// every evaluation, since the row it reads may have changed; row after row
// of a scan it is the same value object. Binding then costs nothing but the
// collation the reference reads the column under (another reference to the
// column may have set its own).
void BindRowColumn(TVXLExprToken* Node, TVXLRowValue* Value) {
  if (!Value) RaiseRowBindingError();
  // Rebinding is skipped only when the node already borrows this very object. A node that owns its
  // result must go through BindResultValue to become a borrower.
  if (Node->ResultValue != Value || Node->OwnsResult) Node->BindResultValue(Value);
  if (HasCollateClause(Node)) {
    Value->SetCollation(Node->Collation);
  } else {
    // Undoes a collation that another reference to the same column may have set on the shared
    // value.
    Value->ResetCollation();
  }
}

// An aggregate or sort item bound to its column of the result row.
void BindResultColumn(TVXLExprToken* Node, TVXLRowValues* Row, int32_t Position) {
  TVXLRowValue* Value = nullptr;
  try {
    Value = RowValueAt(Row, Position);
  } catch (...) {
    // A failed lookup clears the old binding first, otherwise the node would keep pointing into an
    // earlier result row.
    if (Node->ResultValue) Node->BindResultValue(nullptr);
    throw;
  }
  if (Node->ResultValue != Value || Node->OwnsResult) Node->BindResultValue(Value);
}
}  // namespace

void TVXLLocalEvaluator::BindNode(TVXLExprToken* Node) {
  // A node that owns its value is finished, which is how variables and parameters keep their
  // contents between evaluations. Borrowed values fall through and are bound again, since the row
  // behind them may have changed.
  if (Node->ResultValue && Node->OwnsResult) return;
  switch (Node->Kind) {
    case TokenKind::ColumnReference:
    case TokenKind::OuterColumnReference: {
      // A reference bound earlier follows the context's current row: a
      // column of another table of a query reads that table's current row,
      // a column of the context's own row reads that row.
      TVXLRowValue* V = nullptr;
      try {
        // An outer reference always looks in the query's tables first. A plain column reference
        // does so only when the context has no current row; with one, it reads that row directly.
        // Whatever the query lookup leaves unanswered falls back to the current row below.
        if (Node->Kind == TokenKind::OuterColumnReference || !Context_ || !Context_->CurrentRow)
          V = QueryColumnValue(Node);
        if (!V && Context_ && Context_->CurrentRow) V = RowValueAt(Context_->CurrentRow, Node->ColumnNo());
        if (!V) RaiseNotAvailable("table reference");
      } catch (...) {
        // No binding to a row it may no longer read is left behind.
        if (Node->ResultValue) Node->BindResultValue(nullptr);
        throw;
      }
      BindRowColumn(Node, V);
      return;
    }
    case TokenKind::RowColumnReference: {
      // Cleared first, so that a missing row set raises an error without leaving the node on the
      // value of an earlier row.
      Node->BindResultValue(nullptr);
      TVXLExprToken* Decl = Node->TableRef();
      auto* RowsValue = Decl ? dynamic_cast<TVXLRowValuesValue*>(Decl->ResultValue) : nullptr;
      if (!RowsValue || !RowsValue->Rows) RaiseRowBindingError();
      BindReferenced(Node, RowValueAt(RowsValue->Rows, Node->ColumnNo()));
      return;
    }
    case TokenKind::DynamicParamDefinition:
    case TokenKind::RoutineParamDefinition: {
      auto P = std::make_unique<TVXLParamValue>();
      P->SetName(Node->Name);
      switch (Node->Code) {
        case ParamCode::In: P->SetParamType(ptInput); break;
        case ParamCode::Out: P->SetParamType(ptOutput); break;
        case ParamCode::InOut: P->SetParamType(ptInputOutput); break;
        case ParamCode::Result: P->SetParamType(ptResult); break;
        default: break;
      }
      P->SetDataType(Node->DataType);
      P->SetSubType(Node->SubType);
      P->SetSize(Node->Size);
      P->SetScale(Node->Scale);
      P->SetCollation(Node->Collation);
      // The collation is stored twice: as the active one, which a reference with a COLLATE clause
      // may overwrite, and as the declared one.
      P->SetDeclaredCollation(Node->Collation);
      Node->SetResultValue(std::move(P));
      return;
    }
    case TokenKind::CursorName:
    case TokenKind::StatementReference: {
      // Statement and cursor variables (and a cursor's statement) live on
      // their declarations.
      TVXLStatementValue* Value = StatementValueOf(Node);
      // The declaration may not have been bound yet, so it is bound on first use and looked up
      // again; a second miss is an error.
      if (!Value && Node->TableRef()) {
        BindDynamicSQLNode(*this, Node->TableRef());
        Value = StatementValueOf(Node);
      }
      if (!Value) RaiseNotAvailable("reference " + Node->Name);
      Node->BindResultValue(nullptr);
      Node->BindResultValue(Value);
      return;
    }
    case TokenKind::CursorDeclaration:
    case TokenKind::StatementName:
    case TokenKind::RoutineCall:
      BindDynamicSQLNode(*this, Node);
      return;
    case TokenKind::DynamicParamReference:
    case TokenKind::ParamReference:
    case TokenKind::VariableReference: {
      TVXLExprToken* Decl = Node->TableRef();
      // The declaration creates and owns the value on first use. Later references find it there,
      // so all of them read and write one shared object.
      if (Decl && !Decl->ResultValue) BindNode(Decl);
      if (!Decl || !Decl->ResultValue) RaiseNotAvailable("reference " + Node->Name);
      BindReferenced(Node, Decl->ResultValue);
      return;
    }
    case TokenKind::VariableDeclaration: {
      auto V = std::make_unique<TVXLVariableValue>();
      V->Name = Node->Name;
      V->SetDataType(Node->DataType);
      V->SetSubType(Node->SubType);
      V->SetSize(Node->Size);
      V->SetScale(Node->Scale);
      V->SetCollation(Node->Collation);
      V->DeclaredCollation = Node->Collation;
      Node->SetResultValue(std::move(V));
      return;
    }
    case TokenKind::TriggerPart:
      // Only the holder is made here. Its Rows must be set before a row column reference reads
      // through it, or that reference raises a binding error.
      Node->SetResultValue(std::make_unique<TVXLRowValuesValue>());
      return;
    case TokenKind::Query:
      // A sub-query: the value runs it and refers to its first column.
      if (Node->Code == ClauseCode::CorrelatedQuery || Node->Code == ClauseCode::UncorrelatedQuery) {
        // An existing sub-query value is kept, because it carries the cursor and any answers
        // already found. Other query nodes take the base class's result below.
        if (!dynamic_cast<TVXLQueryValue*>(Node->ResultValue))
          Node->SetResultValue(std::make_unique<TVXLQueryValue>(*this, Node));
        return;
      }
      TVXLExprEvaluator::PrepareResult(Node);
      return;
    case TokenKind::Function:
      switch (Node->Code) {
        case FunctionCode::UserDefined:
          BindDynamicSQLNode(*this, Node);
          return;
        case FunctionCode::Avg:
        case FunctionCode::Count:
        case FunctionCode::Max:
        case FunctionCode::Min:
        case FunctionCode::List:
        case FunctionCode::StdDev:
        case FunctionCode::Sum:
        case FunctionCode::SumSquare:
          if (Context_ && Context_->ResultRow) {
            // Inside a result row an aggregate is read rather than computed. The climb finds the
            // select column that contains it: under select column 2 it reads position 3. With no
            // select column above it, position 1 is used.
            const TVXLExprToken* Select = Node->Parent;
            while (Select && Select->Kind != TokenKind::SelectColumn) Select = Select->Parent;
            BindResultColumn(Node, Context_->ResultRow, (Select ? Select->ColumnNo() : 0) + 1);
            return;
          }
          break;
        default:
          break;
      }
      TVXLExprEvaluator::PrepareResult(Node);
      return;
    case TokenKind::SortColumn:
      if (Context_ && Context_->ResultRow) {
        // The same shift by one applies: sort column 0 reads position 1 of the result row.
        BindResultColumn(Node, Context_->ResultRow, Node->ColumnNo() + 1);
        return;
      }
      TVXLExprEvaluator::PrepareResult(Node);
      return;
    default:
      TVXLExprEvaluator::PrepareResult(Node);
      return;
  }
}

// BindNode calls the base class's PrepareResult by its qualified name; an unqualified call there
// would come back here and recurse without end.
void TVXLLocalEvaluator::PrepareResult(TVXLExprToken* Token) { BindNode(Token); }

void TVXLLocalEvaluator::PrepareTokenValue(TVXLExprToken* Token) {
  // Only these kinds are prepared here; every other kind is left untouched.
  switch (Token->Kind) {
    case TokenKind::DynamicParamReference:
      BindNode(Token);
      return;
    case TokenKind::RoutineCall:
    case TokenKind::Query:
      PrepareResult(Token);
      return;
    default:
      return;
  }
}

void TVXLLocalEvaluator::EvaluateQuery(TVXLExprToken* Token) {
  auto* Value = dynamic_cast<TVXLQueryValue*>(Token->ResultValue);
  // The value must have been installed by BindNode beforehand; a result of another class cannot
  // run the query.
  if (!Value) RaiseNotAvailable("sub-query");
  Value->ExecuteQuery();
}
// A table reference has no single value, so evaluating one as an expression is always an error.
void TVXLLocalEvaluator::EvaluateTableReference(TVXLExprToken*) { RaiseNotAvailable("table reference"); }
void TVXLLocalEvaluator::EvaluateFunctionCall(TVXLExprToken* Token) {
  auto* Value = dynamic_cast<TVXLRoutineValue*>(Token->ResultValue);
  if (!Value) {
    // A result that is not a routine value is released and the call bound anew. Value must be
    // fetched again afterwards, since the old pointer is null.
    Token->FreeResult();
    BindDynamicSQLNode(*this, Token);
    Value = dynamic_cast<TVXLRoutineValue*>(Token->ResultValue);
    if (!Value) RaiseNotAvailable("function " + Token->Name);
  }
  Value->Execute(Token);
}
// Three-valued: a match gives True; no match gives NULL when the sub-query
// returned a NULL, else False (NOT IN negates a non-NULL result).
void TVXLLocalEvaluator::EvaluateInQuery(TVXLExprToken* ValueToken, int32_t PartialLength, TVXLExprToken* QueryToken,
                                         TVXLExprToken* Token) {
  auto* Value = dynamic_cast<TVXLQueryValue*>(QueryToken->ResultValue);
  if (!Value) RaiseNotAvailable("sub-query");
  bool Found = false;
  bool SawNull = false;
  // Answered from a work list of the query's table (1 a match, 2 a NULL).
  if (const int8_t Known = Value->KnownAnswer(); Known >= 0) {
    // A negative answer means nothing is known and the cursor has to be consulted; 0 means neither
    // a match nor a NULL was found.
    Found = Known == 1;
    SawNull = Known == 2;
  } else if (TVXLCursor* Cursor = Value->Cursor(); Cursor && ValueToken->ResultValue) {
    TVXLValue& Left = *ValueToken->ResultValue;
    // A result tested again and again (an uncorrelated query's, kept for
    // the outer rows) is looked up in its sorted values rather than walked.
    const int8_t Looked = Value->LookUpIn(Left, PartialLength, ValueToken->Collation);
    Found = Looked == 1;
    SawNull = Looked == 2;
    TVXLCursorRow& Row = *Value->Row();
    if (Looked < 0) Cursor->First();
    for (; Looked < 0 && !Cursor->GetEof() && !Found; Cursor->Next()) {
      Cursor->GetCurrentRow(Row, false);
      ++SubQueryRowReads;
      TVXLValue* Right = Row.RowValues().GetValue(Value->FirstColumn());
      if (!Right || Right->GetIsNull()) {
        // A NULL does not end the walk, as a later row may still match: 5 IN (3, NULL, 5) is True,
        // while 5 IN (3, NULL) is NULL.
        SawNull = true;
        continue;
      }
      Found = CompareValues(Left, *Right, PartialLength, false, ValueToken->Collation) == 0;
    }
  }
  // A match must be tested before SawNull, because it decides the result even when NULLs were seen
  // on the way.
  if (Found)
    Token->ResultValue->SetAsBoolean(true);
  else if (SawNull)
    Token->ResultValue->SetNull(true);
  else
    Token->ResultValue->SetAsBoolean(false);
}
void TVXLLocalEvaluator::EvaluateExists(TVXLExprToken* QueryToken, TVXLExprToken* Token) {
  auto* Value = dynamic_cast<TVXLQueryValue*>(QueryToken->ResultValue);
  if (!Value) RaiseNotAvailable("sub-query");
  // The query ran when its token was evaluated, or an earlier run of the
  // same outer values answers.
  if (const int8_t Known = Value->KnownAnswer(); Known >= 0) {
    Token->ResultValue->SetAsBoolean(Known == 1);
    return;
  }
  TVXLCursor* Cursor = Value->Cursor();
  if (Cursor) Cursor->First();
  Token->ResultValue->SetAsBoolean(Cursor && !Cursor->GetEof());
}

void TVXLLocalEvaluator::EvaluateErrorInfo(TVXLExprToken* Token) {
  // Without a context or a current error the code is 0 and the message is empty, so both functions
  // can be called outside an error handler.
  const EVXLException* E = Context_ ? Context_->CurrentError() : nullptr;
  if (Token->Code == FunctionCode::ErrorCode)
    Token->ResultValue->SetAsInteger(E ? E->ErrorCode() : 0);
  else
    Token->ResultValue->SetAsString(E ? E->ErrorMessage() : std::string());
}

void TVXLLocalEvaluator::EvaluateAborted(TVXLExprToken* Token) {
  // No context counts as not aborted.
  Token->ResultValue->SetAsBoolean(Context_ && Context_->Aborted);
}

void TVXLLocalEvaluator::EvaluateLoadingUpdates(TVXLExprToken* Token) {
  Token->ResultValue->SetAsBoolean(Context_ && Context_->LoadingUpdates);
}

void TVXLLocalEvaluator::EvaluateContains(TVXLExprToken* ColumnToken, TVXLExprToken* PatternToken,
                                          TVXLExprToken* Token) {
  // False is set first, so each early return below means no match: no base table, no text index,
  // no words in the pattern, or one word not found.
  Token->ResultValue->SetAsBoolean(false);
  auto* RowValue = dynamic_cast<TVXLRowValue*>(ColumnToken->ResultValue);
  TVXLColumn* Column = RowValue ? RowValue->GetColumn() : nullptr;
  // The index belongs to the base table, so a column that reaches the query through another one is
  // traced back to its origin before the search.
  if (Column) Column = Column->GetOriginBaseColumn();
  auto* Table = Column ? dynamic_cast<TVXLBaseTable*>(Column->GetTable()) : nullptr;
  if (!Table) return;
  const int32_t IndexNo = Table->Indexes().FindTextIndexForColumn(Column->ID(), ColumnToken->Collation, false);
  if (IndexNo < 0) return;
  TVXLIndex* Index = Table->Indexes().GetItem(IndexNo);
  const std::string Text = ColumnToken->ResultValue->GetAsString();
  const std::string Pattern = PatternToken->ResultValue->GetAsString();
  // Pattern and text are split by the same index, so both follow the same word rules. The flag
  // marks the pattern, as opposed to the text further down.
  std::unique_ptr<TVXLWordList> Words = Index->GetIndexWords(Pattern, true);
  if (Words->Count() == 0) return;
  if (Words->HasWildcards()) {
    // Wildcard words are matched against the whole text instead of its word list, so case handling
    // has to be taken from the column's collation here.
    const bool CaseSensitive = (Column->Collation() & CollationCaseInsensitive) == 0;
    for (int32_t I = 0; I < Words->Count(); ++I)
      if (!WildcardMatch(Text, Words->Item(I).Text(), std::nullopt, CaseSensitive)) return;
  } else {
    std::unique_ptr<TVXLWordList> TextWords = Index->GetIndexWords(Text, false);
    for (int32_t I = 0; I < Words->Count(); ++I) {
      const TVXLWord& W = Words->Item(I);
      // All words must be present: a pattern of two words fails as soon as one is missing from the
      // text. The prefix length goes along so that a word can be matched by its leading
      // characters.
      if (!TextWords->Contains(W.Text(), W.PrefixLength())) return;
    }
  }
  Token->ResultValue->SetAsBoolean(true);
}

}  // namespace vxl
