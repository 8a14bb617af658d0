// Validation of routines and their bodies: parameters and function results,
// blocks with their declarations and duplicate rules, the result cursor of a
// procedure or script, and every procedural statement (calls, assignments,
// control flow, cursors, prepared statements, messages, USE).
//
// Every token visited gets its parent link before it is used, since the
// scope walks (variables, parameters, cursors, statements, labels) follow
// those links up to the block and the routine.
#include <algorithm>
#include <memory>
#include <string>

#include "foundation/vxlerror.h"
#include "foundation/vxlstring.h"
#include "sql/vxlcompiledexpr.h"
#include "sql/vxltreealgebra.h"
#include "sql/vxlvalidate.h"
#include "sql/vxlvalidateutil.h"

namespace vxl {

namespace {

constexpr const char* DuplicateVariable = "duplicate variable declaration %s found";
constexpr const char* DuplicateCursor = "duplicate cursor declaration %s found";
constexpr const char* DuplicateResultCursor = "duplicate result cursor declaration %s found";
constexpr const char* DuplicateStatement = "duplicate statement declaration %s found";
constexpr const char* ParameterCount = "invalid number of parameters specified";
constexpr const char* FetchCount = "the number of FETCH target variables does not match the number of columns";
constexpr const char* InsertCount = "the number of INSERT values does not match the number of columns";

// Calls Fn(Declare, Item) on every item of the DECLARE clauses of a block's
// declaration list, in order, until Fn answers true.
template <typename F>
void ForEachDeclaration(TVXLExprToken* Declarations, F&& Fn) {
  if (!Declarations) return;
  for (const auto& Declare : Declarations->Args()) {
    TVXLExprToken* Clause = Declare ? Declare->Arg(0) : nullptr;
    if (!Clause) continue;
    for (const auto& Item : Clause->Args())
      if (Item && Fn(Declare.get(), Item.get())) return;
  }
}

bool HasWithReturn(const TVXLExprToken* Cursor) { return Cursor->Arg(0) != nullptr; }

// The trigger codes whose body may assign the new row's columns.
bool AssignsNewRow(uint8_t TriggerCode) {
  return TriggerCode == ClauseCode::BeforeInsert || TriggerCode == ClauseCode::BeforeUpdate ||
         TriggerCode == ClauseCode::ErrorInsert || TriggerCode == ClauseCode::ErrorUpdate;
}

}  // namespace

// ---- Routines ----

void TVXLExprValidater::ValidateRoutine(TVXLExprToken* Routine, TVXLExprToken* Parent) {
  Routine->Parent = Parent;
  ValidateParameters(Routine->Arg(0), Routine);
  if (TVXLExprToken* Rows = Routine->Arg(1)) {
    Rows->Parent = Routine;
    for (const auto& Part : Rows->Args())
      if (Part) Part->Parent = Rows;
  }
  TVXLExprToken* Result = nullptr;
  if (TVXLExprToken* ResultClause = Routine->Arg(2)) {
    ResultClause->Parent = Routine;
    Result = ResultClause->Arg(0);
    if (Result) {
      Result->Parent = ResultClause;
      if (TVXLExprToken* Type = Result->Arg(0)) {
        Type->Parent = Result;
        ResolveDataType(Type);
        Result->AssignTypeAttributes(*Type);
      }
    }
  }
  if (Routine->Arg(4)) return;  // an external module: no body here
  TVXLExprToken* Body = Routine->Arg(5);
  if (!Body) return;
  ValidateBlock(Body, Routine);
  // Only the RETURN that closes the body's own block is held to the result
  // type; one closing a nested block has been validated like any statement.
  if (Result)
    if (TVXLExprToken* Return = Body->Arg(2))
      if (Return->Arg(0)) CheckAssignable(Return->Arg(0), Result);
}

void TVXLExprValidater::ValidateParameters(TVXLExprToken* Parameters, TVXLExprToken* Routine) {
  if (!Parameters) return;
  Parameters->Parent = Routine;
  for (const auto& P : Parameters->Args()) {
    if (!P) continue;
    P->Parent = Parameters;
    if (TVXLExprToken* Type = P->Arg(0)) {
      Type->Parent = P.get();
      ResolveDataType(Type);
      P->AssignTypeAttributes(*Type);
    }
    CheckDuplicateParameter(Parameters, P.get());
  }
}

TVXLExprToken* TVXLExprValidater::GetOwnParameter(const TVXLExprToken* Routine, int32_t Index) {
  const TVXLExprToken* Parameters = Routine ? Routine->Arg(0) : nullptr;
  return Parameters ? Parameters->Arg(Index) : nullptr;
}

// ---- Blocks and declarations ----

void TVXLExprValidater::ValidateBlock(TVXLExprToken* Block, TVXLExprToken* Parent) {
  if (!Block) return;
  Block->Parent = Parent;
  if (TVXLExprToken* Declarations = Block->Arg(0)) {
    Declarations->Parent = Block;
    ValidateDeclarations(Declarations);
  }
  if (TVXLExprToken* Statements = Block->Arg(1)) {
    Statements->Parent = Block;
    ValidateStatementList(Statements);
  }
  if (TVXLExprToken* Return = Block->Arg(2)) ValidateProceduralStatement(Return, Block);
  if (TVXLExprToken* Handlers = Block->Arg(3)) {
    Handlers->Parent = Block;
    ValidateStatementList(Handlers);
  }
}

void TVXLExprValidater::ValidateStatementList(TVXLExprToken* List) {
  for (const auto& S : List->Args()) {
    if (!S) continue;
    if (S->Kind == TokenKind::Block)
      ValidateBlock(S.get(), List);
    else
      ValidateProceduralStatement(S.get(), List);
  }
}

void TVXLExprValidater::ValidateDeclarations(TVXLExprToken* Declarations) {
  if (!Declarations) return;
  // Links and types.
  for (const auto& Declare : Declarations->Args()) {
    if (!Declare) continue;
    Declare->Parent = Declarations;
    TVXLExprToken* Clause = Declare->Arg(0);
    if (!Clause) continue;
    Clause->Parent = Declare.get();
    for (const auto& Item : Clause->Args()) {
      if (!Item) continue;
      Item->Parent = Clause;
      if (Item->Kind == TokenKind::CursorDeclaration)
        for (const auto& Part : Item->Args())
          if (Part) Part->Parent = Item.get();
    }
    TVXLExprToken* Type = Declare->Arg(1);
    if (!Type) continue;  // cursors and statement names have no type
    Type->Parent = Declare.get();
    ResolveDataType(Type);
    // The default is typed on its own; it is not held to the declared type.
    if (TVXLExprToken* Default = Declare->Arg(2)) ValidateToken(Default, Declare.get());
    for (const auto& Item : Clause->Args())
      if (Item) Item->AssignTypeAttributes(*Type);
  }
  // Duplicates and the result cursor.
  ForEachDeclaration(Declarations, [this, Declarations](TVXLExprToken*, TVXLExprToken* Item) {
    switch (Item->Kind) {
      case TokenKind::CursorDeclaration:
        CheckDuplicateCursor(Declarations, Item);
        CheckDuplicateResultCursor(Declarations, Item);
        if (Item->Arg(1)) CheckDuplicateStatement(Declarations, Item->Arg(1));
        if (HasWithReturn(Item)) RegisterResultCursor(Item);
        break;
      case TokenKind::StatementName:
        CheckDuplicateStatement(Declarations, Item);
        break;
      case TokenKind::VariableDeclaration:
        CheckDuplicateVariable(Declarations, Item);
        CheckDuplicateParameter(nullptr, Item);
        break;
      default:
        break;
    }
    return false;
  });
}

// The routine keeps a copy of its result cursor's statement name (position
// 3); the cursor's own statement name becomes a reference to that copy.
void TVXLExprValidater::RegisterResultCursor(TVXLExprToken* Cursor) {
  TVXLExprToken* Routine = FindEnclosingRoutine(Cursor);
  TVXLExprToken* Name = Cursor->Arg(1);
  if (!Routine || !Name) return;
  if (Routine->ArgCount() <= 3) Routine->SetArgCount(4);
  if (TVXLExprToken* Existing = Routine->Arg(3)) {
    // The same cursor met again when a tree is validated a second time.
    if (Name->Kind == TokenKind::StatementReference && Name->TableRef() == Existing) return;
    RaiseInvalidExpression(Cursor, FormatVXLMessage(DuplicateResultCursor, {Cursor->Name}));
  }
  std::unique_ptr<TVXLExprToken> Copy = CloneUnmarked(Name);
  Copy->Parent = Routine;
  Name->SetTableRef(Routine->SetArg(3, std::move(Copy)));
  Name->Kind = TokenKind::StatementReference;
}

// ---- Duplicate rules ----

void TVXLExprValidater::CheckDuplicateVariable(TVXLExprToken* Declarations, TVXLExprToken* Variable) {
  bool Clash = false;
  ForEachDeclaration(Declarations, [&](TVXLExprToken*, TVXLExprToken* Item) {
    if (Item == Variable) return true;
    Clash = Item->Kind == TokenKind::VariableDeclaration && SameText(Item->Name, Variable->Name);
    return Clash;
  });
  if (Clash) RaiseInvalidExpression(Variable, FormatVXLMessage(DuplicateVariable, {Variable->Name}));
}

void TVXLExprValidater::CheckDuplicateParameter(TVXLExprToken* List, TVXLExprToken* Token) {
  if (!List) {
    TVXLExprToken* Routine = FindEnclosingRoutine(Token);
    List = Routine ? Routine->Arg(0) : nullptr;
    if (!List) return;
  }
  for (const auto& P : List->Args()) {
    if (P.get() == Token) return;
    if (P && SameText(P->Name, Token->Name))
      RaiseInvalidExpression(Token, FormatVXLMessage(DuplicateVariable, {Token->Name}));
  }
}

void TVXLExprValidater::CheckDuplicateCursor(TVXLExprToken* Declarations, TVXLExprToken* Cursor) {
  bool Clash = false;
  ForEachDeclaration(Declarations, [&](TVXLExprToken*, TVXLExprToken* Item) {
    if (Item == Cursor) return true;
    Clash = Item->Kind == TokenKind::CursorDeclaration && SameText(Item->Name, Cursor->Name);
    return Clash;
  });
  if (Clash) RaiseInvalidExpression(Cursor, FormatVXLMessage(DuplicateCursor, {Cursor->Name}));
}

void TVXLExprValidater::CheckDuplicateResultCursor(TVXLExprToken* Declarations, TVXLExprToken* Cursor) {
  if (!HasWithReturn(Cursor)) return;
  bool Clash = false;
  ForEachDeclaration(Declarations, [&](TVXLExprToken*, TVXLExprToken* Item) {
    if (Item == Cursor) return true;
    Clash = Item->Kind == TokenKind::CursorDeclaration && HasWithReturn(Item);
    return Clash;
  });
  if (Clash) RaiseInvalidExpression(Cursor, FormatVXLMessage(DuplicateResultCursor, {Cursor->Name}));
}

void TVXLExprValidater::CheckDuplicateStatement(TVXLExprToken* Declarations, TVXLExprToken* StatementName) {
  bool Clash = false;
  ForEachDeclaration(Declarations, [&](TVXLExprToken*, TVXLExprToken* Item) {
    // A cursor declares the statement it runs.
    const TVXLExprToken* Name = Item->Kind == TokenKind::CursorDeclaration ? Item->Arg(1) : Item;
    if (Name == StatementName) return true;
    Clash = Name && (Item->Kind == TokenKind::CursorDeclaration || Item->Kind == TokenKind::StatementName) &&
            SameText(Name->Name, StatementName->Name);
    return Clash;
  });
  if (Clash)
    RaiseInvalidExpression(StatementName, FormatVXLMessage(DuplicateStatement, {StatementName->Name}));
}

// ---- Procedural statements ----

void TVXLExprValidater::ValidateProceduralStatement(TVXLExprToken* Statement, TVXLExprToken* Parent) {
  Statement->Parent = Parent;
  TVXLExprToken* First = Statement->Arg(0);
  switch (Statement->Code) {
    case ProcedureCode::Call:
      ValidateCall(Statement);
      break;
    case ProcedureCode::Case:
    case ProcedureCode::If:
      ValidateBranches(Statement);
      break;
    case ProcedureCode::Close:
    case ProcedureCode::Delete:
    case ProcedureCode::Refresh:
    case ProcedureCode::Unprepare:
    case ProcedureCode::Return:
      ValidateToken(First, Statement);
      break;
    case ProcedureCode::Execute:
    case ProcedureCode::Open:
      ValidateToken(First, Statement);
      if (TVXLExprToken* Using = Statement->Arg(1)) {
        Using->Parent = Statement;
        for (const auto& V : Using->Args()) ValidateToken(V.get(), Using);
      }
      break;
    case ProcedureCode::ExecuteImmediate:
      ValidateToken(First, Statement);
      CheckCharacter(First);
      break;
    case ProcedureCode::Fetch:
      ValidateFetch(Statement);
      break;
    case ProcedureCode::Insert:
    case ProcedureCode::Update:
      ValidateToken(First, Statement);
      if (TVXLExprToken* Items = Statement->Arg(1)) {
        Items->Parent = Statement;
        for (const auto& Item : Items->Args()) {
          if (!Item) continue;
          Item->Parent = Items;
          // Column names are the cursor's and are checked when it runs.
          if (!Item->Right) RaiseInvalidExpression(Item->Left ? Item->Left.get() : Item.get(), InsertCount);
          ValidateToken(Item->Right.get(), Item.get());
        }
      }
      break;
    case ProcedureCode::Iterate:
    case ProcedureCode::Leave:
    case ProcedureCode::Retry:
      ResolveLabel(Statement);
      break;
    case ProcedureCode::Loop:
      ValidateBlock(First, Statement);
      break;
    case ProcedureCode::Prepare:
      ValidateToken(First, Statement);
      ValidateToken(Statement->Arg(1), Statement);
      CheckCharacter(Statement->Arg(1));
      break;
    case ProcedureCode::Raise:
      if (!First) break;  // RAISE again in a handler
      ValidateToken(First, Statement);
      CheckInteger(First);
      ValidateToken(Statement->Arg(1), Statement);
      CheckCharacter(Statement->Arg(1));
      break;
    case ProcedureCode::Repeat:
      ValidateBlock(First, Statement);
      ValidateToken(Statement->Arg(1), Statement);
      CheckBooleanOrInteger(Statement->Arg(1));
      break;
    case ProcedureCode::Set:
      ValidateAssignments(Statement);
      break;
    case ProcedureCode::SetLogMessage:
    case ProcedureCode::SetStatusMessage:
      ValidateToken(First, Statement);
      CheckCharacterOrLOB(First);
      break;
    case ProcedureCode::SetProgress:
      ValidateToken(First, Statement);
      CheckNumeric(First);
      break;
    case ProcedureCode::Use:
      if (First) First->Parent = Statement;
      if (!Statement->DatabaseOpened()) {
        Expression->EnterUseDatabase(First);
        Statement->SetDatabaseOpened(true);
      }
      break;
    case ProcedureCode::While:
      ValidateToken(First, Statement);
      CheckBooleanOrInteger(First);
      ValidateBlock(Statement->Arg(1), Statement);
      break;
    default:  // ABORT, COMMIT, ROLLBACK, START TRANSACTION; DECLARE is done by its block
      break;
  }
}

// IF and CASE: each condition (the ELSE branch has none) and its statement
// list, in source order. Conditions are plain values here, not rewritten
// as in WHERE: a Boolean or an integer passes.
void TVXLExprValidater::ValidateBranches(TVXLExprToken* Statement) {
  TVXLExprToken* Conditions = Statement->Arg(0);
  TVXLExprToken* Lists = Statement->Arg(1);
  if (Conditions) Conditions->Parent = Statement;
  if (Lists) Lists->Parent = Statement;
  const int32_t Count = std::max(Conditions ? Conditions->ArgCount() : 0, Lists ? Lists->ArgCount() : 0);
  for (int32_t I = 0; I < Count; ++I) {
    if (TVXLExprToken* Condition = Conditions ? Conditions->Arg(I) : nullptr) {
      ValidateToken(Condition, Statement);
      CheckBooleanOrInteger(Condition);
    }
    if (Lists) ValidateBlock(Lists->Arg(I), Statement);
  }
}

void TVXLExprValidater::ValidateAssignments(TVXLExprToken* Statement) {
  for (const auto& Item : Statement->Args()) {
    if (!Item) continue;
    Item->Parent = Statement;
    TVXLExprToken* Target = Item->Left.get();
    TVXLExprToken* Value = Item->Right.get();
    ValidateToken(Target, Item.get());
    CheckAssignmentTarget(Target);
    ValidateToken(Value, Item.get());
    CheckAssignable(Value, Target);
  }
}

void TVXLExprValidater::ValidateFetch(TVXLExprToken* Statement) {
  if (TVXLExprToken* Orientation = Statement->Arg(0)) {
    Orientation->Parent = Statement;
    constexpr int32_t Absolute = 5;
    constexpr int32_t Relative = 6;
    if (Orientation->Aux() == Absolute || Orientation->Aux() == Relative)
      CheckConstantValue(Orientation->Arg(0), &TVXLExprValidater::CheckInteger);
  }
  ValidateToken(Statement->Arg(1), Statement);
  TVXLExprToken* Items = Statement->Arg(2);
  if (!Items) return;
  Items->Parent = Statement;
  for (const auto& Item : Items->Args()) {
    if (!Item) continue;
    Item->Parent = Items;
    TVXLExprToken* Variable = Item->Right.get();
    if (!Variable) RaiseInvalidExpression(Item->Left ? Item->Left.get() : Item.get(), FetchCount);
    ValidateToken(Variable, Item.get());
    CheckAssignmentTarget(Variable);
  }
}

void TVXLExprValidater::ValidateCall(TVXLExprToken* Statement) {
  TVXLExprToken* Call = Statement->Arg(0);
  if (!Call) return;
  Call->Parent = Statement;
  // A routine calling itself uses its own parameter list: it need not exist
  // in the catalog yet.
  TVXLExprToken* Routine = FindEnclosingRoutine(Statement);
  const bool Recursive = Routine && SameText(Routine->Name, Call->Name);
  if (!Recursive) {
    OpenDatabaseOnce(Call);
    CheckObjectReference(Call, TokenKind::RoutineCall);
  }
  for (const auto& A : Call->Args()) ValidateToken(A.get(), Call);

  // The parameter tokens of the hook are the caller's to free; the
  // routine's own ones stay in its tree.
  std::unique_ptr<TVXLExprToken> Fetched;
  auto Parameter = [&](int32_t Index) -> TVXLExprToken* {
    if (Recursive) return GetOwnParameter(Routine, Index);
    Fetched = Expression->GetProcedureParam(Call->Name, Index);
    return Fetched.get();
  };
  if (Call->ArgCount() == 0) {
    if (Parameter(0)) RaiseInvalidExpression(Statement, ParameterCount);
    return;
  }
  for (int32_t I = 0; I < Call->ArgCount(); ++I) {
    TVXLExprToken* Argument = Call->Arg(I);
    TVXLExprToken* P = Parameter(I);
    if (!P) RaiseInvalidExpression(Argument, ParameterCount);
    if (Argument) CheckAssignable(Argument, P);
  }
}

// ---- Literal clause values ----

void TVXLExprValidater::CheckConstantValue(TVXLExprToken* Value, void (TVXLExprValidater::*Check)(TVXLExprToken*)) {
  if (!Value) return;
  CheckKind(Value, {TokenKind::Constant});
  (this->*Check)(Value);
}

// ---- Assignment targets ----

void TVXLExprValidater::CheckAssignmentTarget(TVXLExprToken* Token) {
  if (!Token || (Token->Kind != TokenKind::ParamReference && Token->Kind != TokenKind::VariableReference &&
                 Token->Kind != TokenKind::RowColumnReference))
    RaiseExpected(Token, JoinDescribedNames({"parameter name", "variable name", "column name"}));
  if (Token->Kind == TokenKind::ParamReference) {
    const TVXLExprToken* P = Token->TableRef();
    if (!P || (P->Code != ParamCode::InOut && P->Code != ParamCode::Out))
      RaiseInvalidExpression(Token, "a value cannot be assigned to an INPUT parameter");
  } else if (Token->Kind == TokenKind::RowColumnReference) {
    // The new row, in a trigger that runs before (or instead of, on error)
    // the insert or update.
    const TVXLExprToken* Part = Token->TableRef();
    const TVXLExprToken* Rows = Part ? Part->Parent : nullptr;
    const TVXLExprToken* Trigger = Rows ? Rows->Parent : nullptr;
    if (!Part || Part->Aux() != 1 || !Trigger || Trigger->Kind != TokenKind::TriggerName ||
        !AssignsNewRow(Trigger->Code))
      RaiseInvalidExpression(Token, "a value cannot be assigned to this column reference");
  }
}

}  // namespace vxl
