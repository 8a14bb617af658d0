/*
 * Compiles SQL text at run time, runs it with arguments and keeps the result cursor for later
 * statements. Binding attaches a TVXLStatementValue to a statement name or cursor declaration
 * token, and references find it again through StatementValueOf. Prepare has to come before
 * Execute, which drops the previous cursor, copies arguments into the parameters, runs the
 * statement manager, passes outputs back and leaves a result cursor with one row read. Teardown
 * runs opposite to setup: cursor, statement, then the database that was held open.
 */
#include "local/execution/vxlstatementvalue.h"

#include <algorithm>

#include "foundation/vxlerror.h"
#include "local/execution/vxllocaleval.h"
#include "local/execution/vxlroutinevalue.h"
#include "local/execution/vxlstmtmgr.h"
#include "local/management/vxllocaldbmgr.h"
#include "model/vxlcursor.h"
#include "sql/vxlparam.h"
#include "sql/vxltokencodes.h"

namespace vxl {

namespace {

constexpr int32_t StatementCursorError = 1000;
constexpr int32_t UnpreparedStatementCode = 900;

[[noreturn]] void RaiseCursorError(const std::string& Name, const std::string& Detail) {
  RaiseVXLError(StatementCursorError, "An error occurred with the cursor %s (%s)", {Name, Detail});
}

}  // namespace

[[noreturn]] void RaiseWrappedError(const EVXLException& E, const char* What, int32_t Line, int32_t Column) {
  throw EVXLException(E.ErrorCode(),
                      FormatVXLMessage("An error occurred with the %s at line %s and column %s (%s)",
                                       {What, std::to_string(Line), std::to_string(Column), E.ErrorMessage()}),
                      Line, Column);
}

void ReadCursorRow(TVXLCursor& Cursor, TVXLCursorRow& Row) { Cursor.GetCurrentRow(Row, false); }

// On success the database stays open and the caller has to close it again, which
// TVXLStatementValue does through ReleaseDatabase.
TVXLLocalDatabaseManager& OpenForPrepare(TVXLLocalEvaluator& Evaluator,
                                         const std::function<void(TVXLLocalDatabaseManager&)>& Prepare) {
  TVXLEvaluatorContext* Context = Evaluator.Context();
  TVXLLocalDatabaseManager* Database = CurrentLocalDatabase(Context);
  if (!Database) TVXLLocalEvaluator::RaiseNotAvailable("database");
  Database->Open(ltNone);
  try {
    Prepare(*Database);
  } catch (...) {
    // A second failure while closing is swallowed, so that the throw below passes on the error
    // Prepare raised.
    try {
      Database->Close(false);
    } catch (...) {
    }
    throw;
  }
  return *Database;
}

void ReleaseDatabase(TVXLLocalDatabaseManager*& Database) noexcept {
  if (!Database) return;
  TVXLLocalDatabaseManager* Held = Database;
  // The holder's pointer is emptied before the close, so a repeated call, or one reached from
  // within Close, finds nothing to close twice.
  Database = nullptr;
  try {
    Held->Close(false);
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// Statement value

TVXLStatementValue::TVXLStatementValue(TVXLLocalEvaluator& Evaluator, TVXLExprToken* Declaration)
    : Evaluator_(Evaluator), Declaration_(Declaration) {}

TVXLStatementValue::~TVXLStatementValue() { Unprepare(); }

const std::string& TVXLStatementValue::Name() const {
  static const std::string None;
  if (CursorDeclaration) return CursorDeclaration->Name;
  return Declaration_ ? Declaration_->Name : None;
}

bool TVXLStatementValue::IsCursor() const { return CursorDeclaration != nullptr; }

void TVXLStatementValue::Prepare(const std::string& SQL, int32_t Line, int32_t Column) {
  // Assigning Database_ over one still held would lose the pointer needed to close it. Starting
  // clean also means that a compile that throws leaves Statement_ and Database_ null, since both
  // are set after their step has succeeded.
  Unprepare();
  // A statement that does not compile holds nothing open.
  Database_ = &OpenForPrepare(Evaluator_, [&](TVXLLocalDatabaseManager& Database) {
    Statement_ = Database.PrepareStatementWithContext(SQL, Line, Column);
  });
}

// The order matters: the cursor goes first, as it came from the statement, then the statement
// while Database_ can still be asked whether it is registered, and the database last.
void TVXLStatementValue::Unprepare() noexcept {
  CloseCursor(true);
  if (Statement_) {
    // A database closed at once frees its statements itself.
    if (Database_ && Database_->Statements().Contains(Statement_)) delete Statement_;
    Statement_ = nullptr;
  }
  ReleaseDatabase(Database_);
}

void TVXLStatementValue::CheckPrepared(int32_t Line, int32_t Column) {
  // Declaration_ is asked before Name() so that a cursor over a statement s reports s as
  // unprepared, not the cursor's own name.
  if (!Statement_) RaiseUnprepared(Declaration_ ? Declaration_->Name : Name(), Line, Column);
}

void TVXLStatementValue::Execute(TVXLExprToken* Arguments, int32_t Line, int32_t Column) {
  CloseCursor(true);
  // Stands outside the try block: this error already has the statement's wording and position and
  // would otherwise be wrapped a second time.
  CheckPrepared(Line, Column);
  try {
    Statement_->RequestSensitive = RequestSensitive;
    TVXLArgumentTransfer Transfer(Evaluator_, Arguments);
    Transfer.TakeInputs(Statement_->Params());
    Transfer.GiveInputs(Statement_->Params());
    if (IsCursor()) Statement_->Name = Name();
    // The raw pointer gets an owner at once, so the cursor is freed if passing outputs back or
    // reading the first row throws. Cursor_ and Row_ are set after both have succeeded.
    std::unique_ptr<TVXLCursor> Result(Statement_->Execute());
    Transfer.TakeOutputs(Statement_->Params());
    Transfer.GiveOutputs();
    if (Result) {
      std::unique_ptr<TVXLCursorRow> Row = Result->CreateRow();
      ReadCursorRow(*Result, *Row);
      Cursor_ = std::move(Result);
      Row_ = std::move(Row);
    }
  } catch (const EVXLException& E) {
    RaiseWrappedError(E, "statement", Line, Column);
  }
}

// With Free false the caller must already hold the pointer from Cursor(), as
// TVXLLocalProcedureManager::Execute does; otherwise nothing would free the cursor. The row buffer
// goes in both cases.
void TVXLStatementValue::CloseCursor(bool Free) noexcept {
  Row_.reset();
  if (Free)
    Cursor_.reset();
  else
    (void)Cursor_.release();
}

std::unique_ptr<TVXLCursor> TVXLStatementValue::TakeCursor() noexcept {
  Row_.reset();
  return std::move(Cursor_);
}

void TVXLStatementValue::CheckOpen(const std::string& Name) {
  if (!Cursor_) RaiseCursorClosed(Name);
}

// A closed cursor is reported here as having no active row; a caller that wants the closed-cursor
// error calls CheckOpen first.
void TVXLStatementValue::CheckActiveRow(const std::string& Name) {
  // An empty result has no row to stand on, wherever its navigator is.
  if (!Cursor_ || Cursor_->GetRowNo() == 0 || (Cursor_->GetEof() && Cursor_->GetRowCount() == 0))
    RaiseNoActiveRow(Name);
}

void TVXLStatementValue::RaiseCursorClosed(const std::string& Name) {
  RaiseCursorError(Name, "An attempt was made to access a closed cursor");
}

void TVXLStatementValue::RaiseNoActiveRow(const std::string& Name) {
  RaiseCursorError(Name, "The cursor has no active row");
}

void TVXLStatementValue::RaiseColumnCountMismatch(const std::string& Name, const std::string& Operation) {
  RaiseCursorError(Name, FormatVXLMessage("The number of columns in the cursor does not match the source or "
                                          "target values for the %s",
                                          {Operation}));
}

void TVXLStatementValue::RaiseUnprepared(const std::string& Name, int32_t Line, int32_t Column) {
  throw EVXLException(
      UnpreparedStatementCode,
      FormatVXLMessage("An error occurred with the statement at line %s and column %s (%s)",
                       {std::to_string(Line), std::to_string(Column),
                        FormatVXLMessage("An attempt was made to execute the unprepared statement %s", {Name})}),
      Line, Column);
}

// ---------------------------------------------------------------------------
// Arguments and parameters

TVXLArgumentTransfer::TVXLArgumentTransfer(TVXLLocalEvaluator& Evaluator, TVXLExprToken* Arguments)
    : Evaluator_(Evaluator), Arguments_(Arguments) {}

TVXLArgumentTransfer::~TVXLArgumentTransfer() = default;

namespace {
bool IsInput(TVXLParamType T) { return T == ptInput || T == ptInputOutput; }

// Only a reference can take an output value: a constant or an expression
// argument keeps its own.
bool IsAssignable(const TVXLExprToken* A) {
  switch (A->Kind) {
    case TokenKind::VariableReference:
    case TokenKind::ParamReference:
    case TokenKind::DynamicParamReference:
    case TokenKind::RowColumnReference:
      return true;
    default:
      return false;
  }
}
}  // namespace

void TVXLArgumentTransfer::TakeInputs(TVXLParamValues& Params) {
  Inputs_.clear();
  if (!Arguments_) return;
  // Surplus entries on either side are ignored: three arguments against two parameters pair up
  // indexes 0 and 1.
  const int32_t N = std::min(Arguments_->ArgCount(), Params.GetCount());
  for (int32_t I = 0; I < N; ++I) {
    TVXLParamValue* P = Params.GetParam(I);
    TVXLExprToken* A = Arguments_->Arg(I);
    if (!P || !A || !IsInput(P->GetParamType())) continue;
    Evaluator_.Evaluate(A);
    TVXLValue* V = A->ResultValue;
    if (!V) continue;
    // Type 0 means the value has no type yet. The type is set on the argument's own value, so the
    // argument has it too and not just the copy.
    if (V->GetDataType() == 0) {
      // An untyped dynamic parameter takes the type of what it feeds.
      V->SetDataType(P->GetDataType());
      V->SetSubType(P->GetSubType());
      if (P->GetDeclaredSize() > 0) V->SetSize(P->GetDeclaredSize());
      V->SetScale(P->GetScale());
      V->SetCollation(P->GetCollation());
    }
    auto Copy = std::make_unique<TVXLContainedValue>();
    Copy->AssignValue(*V, true);
    // The index is stored because skipped parameters leave gaps: with input, output, input the
    // list holds indexes 0 and 2.
    Inputs_.push_back({I, std::move(Copy)});
  }
}

void TVXLArgumentTransfer::GiveInputs(TVXLParamValues& Params) {
  for (TCopy& C : Inputs_) {
    TVXLParamValue* P = Params.GetParam(C.Index);
    if (!P) continue;
    if (P->GetDataType() == 0)
      P->AssignValue(*C.Value, true);
    else
      P->Assign(*C.Value);
  }
}

void TVXLArgumentTransfer::TakeOutputs(TVXLParamValues& Params) {
  Outputs_.clear();
  if (!Arguments_) return;
  const int32_t N = std::min(Arguments_->ArgCount(), Params.GetCount());
  for (int32_t I = 0; I < N; ++I) {
    TVXLParamValue* P = Params.GetParam(I);
    TVXLExprToken* A = Arguments_->Arg(I);
    // An output whose argument is a constant or an expression is dropped without an error.
    if (!P || !A || !IsOutputParamType(P->GetParamType()) || !IsAssignable(A)) continue;
    auto Copy = std::make_unique<TVXLContainedValue>();
    Copy->AssignValue(*P, true);
    Outputs_.push_back({I, std::move(Copy)});
  }
}

void TVXLArgumentTransfer::GiveOutputs() {
  for (TCopy& C : Outputs_) {
    TVXLExprToken* A = Arguments_->Arg(C.Index);
    // Evaluated anew so that ResultValue is what the reference reaches now, which may differ from
    // what it reached when the inputs were taken.
    Evaluator_.Evaluate(A);
    if (A->ResultValue) A->ResultValue->AssignContent(*C.Value);
  }
}

// ---------------------------------------------------------------------------
// Binding

namespace {
// The cursor declaration whose statement Name is, or nil.
TVXLExprToken* OwningCursor(TVXLExprToken* Name) {
  return Name && Name->Kind == TokenKind::StatementName && Name->Parent &&
                 Name->Parent->Kind == TokenKind::CursorDeclaration && Name->Parent->Arg(1) == Name
             ? Name->Parent
             : nullptr;
}

TVXLStatementValue* BindStatementName(TVXLLocalEvaluator& Evaluator, TVXLExprToken* Name) {
  // A value already bound is reused, so binding the same name again keeps its prepared statement
  // and open cursor.
  if (auto* V = dynamic_cast<TVXLStatementValue*>(Name->ResultValue)) return V;
  auto Value = std::make_unique<TVXLStatementValue>(Evaluator, Name);
  TVXLStatementValue* Result = Value.get();
  Name->SetResultValue(std::move(Value));
  return Result;
}
}  // namespace

bool BindDynamicSQLNode(TVXLLocalEvaluator& Evaluator, TVXLExprToken* Node) {
  switch (Node->Kind) {
    case TokenKind::CursorDeclaration: {
      TVXLExprToken* Statement = Node->Arg(1);
      TVXLStatementValue* Value = nullptr;
      if (Statement && Statement->Kind == TokenKind::StatementReference && Statement->TableRef()) {
        // A result cursor runs the routine's own copy of its statement.
        Value = BindStatementName(Evaluator, Statement->TableRef());
        // The statement name's token owns the value and the declaration merely refers to it,
        // unlike the branch below, where SetResultValue hands ownership to the declaration.
        Node->BindResultValue(nullptr);
        Node->BindResultValue(Value);
      } else {
        // A second binding keeps the value with whatever it has prepared or opened;
        // CursorDeclaration and RequestSensitive were set the first time.
        if (Node->ResultValue && Node->OwnsResult) return true;
        auto Own = std::make_unique<TVXLStatementValue>(Evaluator, Statement ? Statement : Node);
        Value = Own.get();
        Node->SetResultValue(std::move(Own));
      }
      Value->CursorDeclaration = Node;
      Value->RequestSensitive = Node->Aux() != CursorSensitivity::Insensitive;
      return true;
    }
    case TokenKind::StatementName:
      if (TVXLExprToken* Cursor = OwningCursor(Node)) {
        // The declaration's branch does the binding and does not come back here, so the recursion
        // is one level deep.
        BindDynamicSQLNode(Evaluator, Cursor);
        return true;
      }
      BindStatementName(Evaluator, Node);
      return true;
    case TokenKind::RoutineCall:
      BindRoutineCall(Evaluator, Node);
      return true;
    case TokenKind::Function:
      if (Node->Code != FunctionCode::UserDefined) return false;
      BindRoutineCall(Evaluator, Node);
      return true;
    default:
      return false;
  }
}

TVXLStatementValue* StatementValueOf(TVXLExprToken* Reference) {
  TVXLExprToken* Declaration = Reference ? Reference->TableRef() : nullptr;
  if (!Declaration) return nullptr;
  if (TVXLExprToken* Cursor = OwningCursor(Declaration)) Declaration = Cursor;
  // Also nil when the token holds a value of another kind; the cast passes a null ResultValue
  // through.
  return dynamic_cast<TVXLStatementValue*>(Declaration->ResultValue);
}

// ---------------------------------------------------------------------------
// Cursor and statement functions

void EvaluateCursorFunctionOf(TVXLLocalEvaluator&, TVXLExprToken* Token) {
  TVXLExprToken* Ref = Token->Arg(0);
  TVXLStatementValue* Value = StatementValueOf(Ref);
  const std::string Name = Ref ? Ref->Name : std::string();
  if (!Value) TVXLLocalEvaluator::RaiseNotAvailable("cursor " + Name);
  // Checked ahead of the switch, so SENSITIVE too needs an open cursor, although it asks the
  // statement.
  Value->CheckOpen(Name);
  TVXLCursor& Cursor = *Value->Cursor();
  switch (Token->Code) {
    case FunctionCode::Bof:
      Token->ResultValue->SetAsBoolean(Cursor.GetBof());
      break;
    case FunctionCode::Eof:
      Token->ResultValue->SetAsBoolean(Cursor.GetEof());
      break;
    case FunctionCode::RowCount:
      Token->ResultValue->SetAsInteger(Cursor.GetRowCount());
      break;
    case FunctionCode::Sensitive:
      // Reports what the prepared query turned out to be, not what RequestSensitive asked for; a
      // statement without a query manager answers False.
      Token->ResultValue->SetAsBoolean(Value->Statement() && Value->Statement()->IsSensitive());
      break;
    default:
      break;
  }
}

void EvaluateRowsAffectedOf(TVXLLocalEvaluator&, TVXLExprToken* Token) {
  TVXLExprToken* Ref = Token->Arg(0);
  TVXLStatementValue* Value = StatementValueOf(Ref);
  const std::string Name = Ref ? Ref->Name : std::string();
  if (!Value) TVXLLocalEvaluator::RaiseNotAvailable("statement " + Name);
  // Ref cannot be null here, since StatementValueOf returns nil for a null reference. Being
  // prepared is enough: no cursor has to be open.
  Value->CheckPrepared(Ref->Line, Ref->Column);
  // The count comes from the query or DML manager; a statement with neither, such as a CALL, gives
  // 0.
  Token->ResultValue->SetAsInteger(Value->Statement()->GetRowsAffected());
}

}  // namespace vxl
