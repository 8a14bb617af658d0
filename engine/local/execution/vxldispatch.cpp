// Statement dispatch: the handler table, blocks with their declarations and
// EXCEPTION part, the control-flow statements, the simple procedural and
// transaction statements, the run-time functions that read execution state
// and the run of a trigger's body.
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/vxlerror.h"
#include "foundation/vxlstring.h"
#include "local/execution/vxllocaleval.h"
#include "local/execution/vxlstatementvalue.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "sql/vxlcompiledexpr.h"
#include "model/vxltrigger.h"
#include "model/vxluser.h"
#include "sql/vxltokencodes.h"

namespace vxl {

namespace {

// RAISE without a current error.
constexpr int32_t NoErrorToRaiseCode = 900;

// The index is the object kind, so the order has to follow the ObjectKind numbers. Slot 0 stays
// empty because the offsets looked up in StatementCodeText start at 1.
const char* const ObjectKindWords[] = {"",          "DATABASE", "FUNCTION", "INDEX",      "JOB",
                                       "STORE",     "MIGRATOR", "PROCEDURE", "ROLE",      "TABLE",
                                       "TEXT FILTER", "TEXT INDEX", "TRIGGER", "USER",     "VIEW",
                                       "WORD GENERATOR"};

// Returns nullptr for a code that is not procedural, which tells StatementCodeText to try the next
// table.
const char* ProcedureWords(int32_t Code) {
  switch (Code) {
    case ProcedureCode::Abort: return "ABORT";
    case ProcedureCode::Call: return "CALL";
    case ProcedureCode::Case: return "CASE";
    case ProcedureCode::Close: return "CLOSE";
    case ProcedureCode::Commit: return "COMMIT";
    case ProcedureCode::Declare: return "DECLARE";
    case ProcedureCode::Delete: return "DELETE";
    case ProcedureCode::Execute: return "EXECUTE";
    case ProcedureCode::ExecuteImmediate: return "EXECUTE IMMEDIATE";
    case ProcedureCode::Fetch: return "FETCH";
    case ProcedureCode::Unused173: return "FOR";
    case ProcedureCode::If: return "IF";
    case ProcedureCode::Insert: return "INSERT";
    case ProcedureCode::Iterate: return "ITERATE";
    case ProcedureCode::Leave: return "LEAVE";
    case ProcedureCode::Loop: return "LOOP";
    case ProcedureCode::Open: return "OPEN";
    case ProcedureCode::Prepare: return "PREPARE";
    case ProcedureCode::Raise: return "RAISE";
    case ProcedureCode::Refresh: return "REFRESH";
    case ProcedureCode::Repeat: return "REPEAT";
    case ProcedureCode::Retry: return "RETRY";
    case ProcedureCode::Return: return "RETURN";
    case ProcedureCode::Rollback: return "ROLLBACK";
    case ProcedureCode::Set: return "SET";
    case ProcedureCode::SetLogMessage: return "SET LOG MESSAGE";
    case ProcedureCode::SetProgress: return "SET PROGRESS";
    case ProcedureCode::SetStatusMessage: return "SET STATUS MESSAGE";
    case ProcedureCode::StartTransaction: return "START TRANSACTION";
    case ProcedureCode::Unprepare: return "UNPREPARE";
    case ProcedureCode::Update: return "UPDATE";
    case ProcedureCode::Use: return "USE";
    case ProcedureCode::While: return "WHILE";
    default: return nullptr;
  }
}

// CREATE, ALTER and DROP appear here as the bare word, for a code that carries no object kind.
// With a kind added the code falls outside this switch and StatementCodeText builds the text from
// the base and the kind.
const char* StatementWords(int32_t Code) {
  switch (Code) {
    case StatementCode::Alter: return "ALTER";
    case StatementCode::BackupDatabase: return "BACKUP DATABASE";
    case StatementCode::SetBackupsStore: return "SET BACKUPS STORE";
    case StatementCode::CopyFile: return "COPY FILE";
    case StatementCode::Create: return "CREATE";
    case StatementCode::Delete: return "DELETE";
    case StatementCode::DeleteFile: return "DELETE FILE";
    case StatementCode::DisconnectServerSession: return "DISCONNECT SERVER SESSION";
    case StatementCode::Drop: return "DROP";
    case StatementCode::ExportTable: return "EXPORT TABLE";
    case StatementCode::SetFilesStore: return "SET FILES STORE";
    case StatementCode::GrantPrivileges: return "GRANT";
    case StatementCode::GrantRoles: return "GRANT ROLES";
    case StatementCode::ImportTable: return "IMPORT TABLE";
    case StatementCode::Insert: return "INSERT";
    case StatementCode::LoadUpdates: return "LOAD UPDATES";
    case StatementCode::MigrateDatabase: return "MIGRATE DATABASE";
    case StatementCode::OptimizeTable: return "OPTIMIZE TABLE";
    case StatementCode::PublishDatabase: return "PUBLISH DATABASE";
    case StatementCode::RemoveServerSession: return "REMOVE SERVER SESSION";
    case StatementCode::RenameFile: return "RENAME FILE";
    case StatementCode::RepairTable: return "REPAIR TABLE";
    case StatementCode::RestoreDatabase: return "RESTORE DATABASE";
    case StatementCode::RevokePrivileges: return "REVOKE";
    case StatementCode::RevokeRoles: return "REVOKE ROLES";
    case StatementCode::SaveUpdates: return "SAVE UPDATES";
    case StatementCode::UnpublishDatabase: return "UNPUBLISH DATABASE";
    case StatementCode::Update: return "UPDATE";
    case StatementCode::SetUpdatesStore: return "SET UPDATES STORE";
    default: return nullptr;
  }
}

// A control token names its target by pointer: it must refer to this very statement token. RAISE
// is ruled out first, so no loop or block takes it for its own LEAVE or ITERATE and it travels on
// until ExecuteBlock turns it into an exception.
bool Targets(const TVXLExprToken* Control, const TVXLExprToken* Statement) {
  return Control && Control->Code != ProcedureCode::Raise && Control->TableRef() == Statement;
}

}  // namespace

// Folds a definition statement and its object kind into one table index. A CREATE whose Aux() is 9
// gives CreateHandlerBase + 9, which StatementCodeText spells "CREATE TABLE". A kind out of range
// leaves the plain statement code, and the handlers of CREATE, ALTER and DROP test for exactly
// that.
int32_t StatementHandlerCode(const TVXLExprToken& Statement) {
  if (Statement.Kind == TokenKind::Statement && Statement.Aux() >= ObjectKind::First &&
      Statement.Aux() <= ObjectKind::Last) {
    switch (Statement.Code) {
      case StatementCode::Create: return CreateHandlerBase + Statement.Aux();
      case StatementCode::Alter: return AlterHandlerBase + Statement.Aux();
      case StatementCode::Drop: return DropHandlerBase + Statement.Aux();
      default: break;
    }
  }
  return Statement.Code;
}

// The inverse of StatementHandlerCode, for messages. The whole words are tried first, then the
// three ranges; each range excludes its base itself, since offset 0 has no word. An unknown code
// gives an empty string.
std::string StatementCodeText(int32_t Code) {
  if (const char* W = ProcedureWords(Code)) return W;
  if (const char* W = StatementWords(Code)) return W;
  const int32_t Last = ObjectKind::Last;
  if (Code > CreateHandlerBase && Code <= CreateHandlerBase + Last)
    return std::string("CREATE ") + ObjectKindWords[Code - CreateHandlerBase];
  if (Code > AlterHandlerBase && Code <= AlterHandlerBase + Last)
    return std::string("ALTER ") + ObjectKindWords[Code - AlterHandlerBase];
  if (Code > DropHandlerBase && Code <= DropHandlerBase + Last)
    return std::string("DROP ") + ObjectKindWords[Code - DropHandlerBase];
  return std::string();
}

// ---------------------------------------------------------------------------
// Dispatch

TVXLExprToken* TVXLLocalEvaluator::ExecuteStatement(TVXLExprToken* Statement) {
  // The lookup uses the plain code, so CREATE, ALTER and DROP first reach their general handler,
  // which looks up the one for the object kind.
  const TStatementHandler& Handler = GetStatementHandler(Statement->Code);
  if (!Handler) RaiseNotAvailable("statement " + StatementCodeText(StatementHandlerCode(*Statement)));
  return Handler(Statement);
}

// Runs one statement that is not a block and reports it to the statement hook, before it runs and
// again if it fails. CASE, IF and WHILE skip the hook here, as they evaluate their conditions
// through EvaluateCondition; LOOP and REPEAT do pass through it.
TVXLExprToken* TVXLLocalEvaluator::ExecuteProceduralStatement(TVXLExprToken* Statement) {
  switch (Statement->Code) {
    case ProcedureCode::Case:
    case ProcedureCode::If:
    case ProcedureCode::While:
      return ExecuteStatement(Statement);
    default:
      break;
  }
  if (IsStopped()) return nullptr;
  RunStatementHook(Statement, nullptr);
  // Asked a second time because the hook itself may have stopped the run; without this the
  // statement would still execute after the stop.
  if (IsStopped()) return nullptr;
  try {
    return ExecuteStatement(Statement);
  } catch (const std::exception& E) {
    // What a stop cut short is no error of the statement.
    if (!IsStopped()) RunStatementHook(Statement, &E);
    // The same exception goes on, so that the EXCEPTION part of an enclosing block can still
    // handle it.
    throw;
  }
}

// A missing token, a missing result and NULL all count as not true. A NULL condition therefore
// passes over an IF branch, ends a WHILE and lets a REPEAT go round again.
bool TVXLLocalEvaluator::IsTrue(TVXLExprToken* Token) {
  TVXLValue* V = Token ? Token->ResultValue : nullptr;
  return V && !V->GetIsNull() && V->GetAsBoolean();
}

// ---------------------------------------------------------------------------
// Blocks

void TVXLLocalEvaluator::BindValue(TVXLExprToken* Token, bool Push) {
  // If Evaluate throws, the push stays in place, so a caller that pushes must arrange for
  // UnbindValue on that path too.
  if (Push) Context_->PushValue(Token);
  Evaluate(Token);
}

void TVXLLocalEvaluator::UnbindValue(TVXLExprToken* Token) { Context_->PopValue(Token); }

namespace {
// The names of one declaration statement: the variables, statement names or
// the cursor of its first argument.
TVXLExprToken* DeclaredNames(TVXLExprToken* Declaration) {
  // Anything other than a procedural statement gives nullptr, which declaring, rolling back and
  // undeclaring all treat as nothing to do. They must agree on this, or pushes and pops would no
  // longer match.
  return Declaration && Declaration->Kind == TokenKind::ProceduralStatement ? Declaration->Arg(0) : nullptr;
}
}  // namespace

void TVXLLocalEvaluator::DeclareVariables(TVXLExprToken* Declarations) {
  if (!Declarations) return;
  // Declarations done so far are restored when a later one fails, so that
  // the block's caller never sees a half-declared block.
  int32_t Done = 0;
  // Failure is undone at two levels: the inner handler pops the names of the statement that
  // failed, the outer one pops the statements completed before it. If the third of three
  // declarations fails, Done is 2 and the outer handler undoes indexes 1 and 0.
  try {
    for (const auto& Declaration : Declarations->Args()) {
      TVXLExprToken* Names = DeclaredNames(Declaration.get());
      if (!Names) {
        // An entry without names is counted as well, because Done serves as an index into
        // Declarations during the rollback.
        ++Done;
        continue;
      }
      int32_t Pushed = 0;
      try {
        for (const auto& Name : Names->Args()) {
          if (!Name) continue;
          Context_->PushValue(Name.get());
          // Counted before PrepareResult, so that a name whose preparation fails is popped too.
          ++Pushed;
          PrepareResult(Name.get());
        }
        // Cursors and statement names take no initial value; the default applies to variables
        // alone.
        if (Names->Arg(0) && Names->Arg(0)->Kind == TokenKind::VariableDeclaration) {
          TVXLExprToken* Default = Declaration->Arg(2);
          // The default is evaluated once per declaration statement, after its names are pushed,
          // and its result is copied to each of them. Two variables declared together with a
          // default of 5 both start at 5; without a default they start as NULL.
          if (Default) Evaluate(Default);
          for (const auto& Name : Names->Args()) {
            if (!Name || !Name->ResultValue) continue;
            if (Default && Default->ResultValue)
              Name->ResultValue->AssignContent(*Default->ResultValue);
            else
              Name->ResultValue->SetNull(true);
          }
        }
      } catch (...) {
        // Pops run in the reverse order of the pushes.
        for (int32_t I = Pushed - 1; I >= 0; --I)
          if (TVXLExprToken* Name = Names->Arg(I)) Context_->PopValue(Name);
        throw;
      }
      // Reached only when the whole statement succeeded, so the outer handler does not pop names
      // that the inner one has already popped.
      ++Done;
    }
  } catch (...) {
    for (int32_t I = Done - 1; I >= 0; --I) {
      TVXLExprToken* Names = DeclaredNames(Declarations->Arg(I));
      if (!Names) continue;
      for (int32_t J = Names->ArgCount() - 1; J >= 0; --J)
        if (TVXLExprToken* Name = Names->Arg(J)) Context_->PopValue(Name);
    }
    throw;
  }
}

// The counterpart of a DeclareVariables that ran to its end, with statements and names taken in
// reverse. It runs from a destructor, possibly while an exception unwinds, so nothing may escape
// from it.
void TVXLLocalEvaluator::UndeclareVariables(TVXLExprToken* Declarations) noexcept {
  if (!Declarations || !Context_) return;
  for (int32_t I = Declarations->ArgCount() - 1; I >= 0; --I) {
    TVXLExprToken* Names = DeclaredNames(Declarations->Arg(I));
    if (!Names) continue;
    for (int32_t J = Names->ArgCount() - 1; J >= 0; --J)
      if (TVXLExprToken* Name = Names->Arg(J)) Context_->PopValue(Name);
  }
}

// Runs the statements in order until one hands back a control token. nullptr means that the list
// ran through or that the token was meant for Block and is used up here; any other token belongs
// to an outer statement and the caller must pass it on.
TVXLExprToken* TVXLLocalEvaluator::RunStatementList(TVXLExprToken* List, TVXLExprToken* Block) {
  TVXLExprToken* Result = nullptr;
  if (!List) return Result;
  for (const auto& S : List->Args()) {
    if (!S) continue;
    Result = S->Kind == TokenKind::Block ? ExecuteBlock(S.get()) : ExecuteProceduralStatement(S.get());
    // A stop leaves at once, before the token is matched against the block, so no RETRY is
    // recorded for a run that is ending.
    if (IsStopped()) return Result;
    if (Result) break;
  }
  if (Targets(Result, Block)) {
    // RETRY leaves its request as a flag in the context, since the token itself is consumed on the
    // next line. ExecuteRoutineBody clears the flag at the start of a run.
    if (Result->Code == ProcedureCode::Retry) Context_->RetryRequested = true;
    Result = nullptr;
  }
  return Result;
}

namespace {
// The block raises what its RAISE statement returned; the statement hook
// (a debugger) sees it at the RAISE, as it sees every failing statement.
[[noreturn]] void RaiseAtStatement(TVXLLocalEvaluator& Evaluator, TVXLExprToken* Raise, const EVXLException& Error) {
  // Thrown and caught on the spot so that the hook receives a live exception.
  // ExecuteProceduralStatement cannot report this one: the handler of RAISE just returns its token
  // and does not fail.
  try {
    throw Error;
  } catch (const EVXLException& Raised) {
    if (!Evaluator.IsStopped()) Evaluator.RunStatementHook(Raise, &Raised);
    throw;
  }
}
}  // namespace

// Never returns normally. A RAISE with arguments raises its own code and text, a bare RAISE
// repeats the error the context holds, and with no such error the fallback code is raised at the
// position of the RAISE.
void TVXLLocalEvaluator::RaiseStatementError(TVXLExprToken* Raise) {
  if (TVXLExprToken* Code = Raise->Arg(0)) {
    Evaluate(Code);
    TVXLExprToken* Message = Raise->Arg(1);
    Evaluate(Message);
    // A NULL code becomes 0 and a NULL or missing message becomes empty text, so the RAISE still
    // raises an error.
    const int32_t ErrorCode = Code->ResultValue->GetIsNull() ? 0 : Code->ResultValue->GetAsInteger();
    const std::string Text =
        Message && Message->ResultValue && !Message->ResultValue->GetIsNull() ? Message->ResultValue->GetAsString()
                                                                              : std::string();
    RaiseAtStatement(*this, Raise, EVXLException(ErrorCode, Text));
  }
  // The repeated error keeps the line and column where it first occurred, not those of the RAISE.
  if (const EVXLException* Current = Context_->CurrentError())
    RaiseAtStatement(*this, Raise,
                     EVXLException(Current->ErrorCode(), Current->ErrorMessage(), Current->ErrorLine(),
                                   Current->ErrorColumn()));
  // Nothing was ever caught here: the RAISE itself is the error.
  RaiseAtStatement(*this, Raise,
                   EVXLException(NoErrorToRaiseCode, "There is no error to raise", Raise->Line, Raise->Column));
}

// Arguments of a block: 0 declarations, 1 statements, 2 the closing RETURN, 3 the EXCEPTION part.
// The result is nullptr when the block ended normally, otherwise a control token for an enclosing
// statement.
TVXLExprToken* TVXLLocalEvaluator::ExecuteBlock(TVXLExprToken* Block) {
  TVXLExprToken* Declarations = Block->Arg(0);
  // Stands before both the guard and the try. A failing declaration has already undone itself, so
  // the guard must not pop again, and the error goes to the enclosing block, not to this block's
  // EXCEPTION part.
  DeclareVariables(Declarations);
  struct TUndeclare {
    TVXLLocalEvaluator& E;
    TVXLExprToken* D;
    // Runs on every way out, including a stop, a control token and an exception, so the pushes
    // stay balanced.
    ~TUndeclare() { E.UndeclareVariables(D); }
  } Undeclare{*this, Declarations};

  TVXLExprToken* Result = nullptr;
  try {
    Result = RunStatementList(Block->Arg(1), Block);
    if (IsStopped()) return Result;
    // Raised inside the try, so a RAISE among the statements can be handled by the EXCEPTION part
    // of the same block.
    if (Result && Result->Code == ProcedureCode::Raise) RaiseStatementError(Result);
    // The closing RETURN is evaluated when the statements ran through, and also after a LEAVE
    // aimed at this block, which RunStatementList has turned into nullptr. Any other control token
    // skips it.
    if (!Result) {
      if (TVXLExprToken* Return = Block->Arg(2)) {
        TVXLExprToken* Value = Return->Arg(0);
        Evaluate(Value);
        // The result declaration of the enclosing function definition.
        TVXLExprToken* Routine = Block->Parent;
        while (Routine && Routine->Kind != TokenKind::FunctionName) Routine = Routine->Parent;
        // Outside a function no FunctionName is found among the parents; the value is then
        // evaluated but stored nowhere.
        TVXLExprToken* ResultList = Routine ? Routine->Arg(2) : nullptr;
        TVXLExprToken* ResultDecl = ResultList ? ResultList->Arg(0) : nullptr;
        if (ResultDecl && ResultDecl->ResultValue && Value && Value->ResultValue)
          ResultDecl->ResultValue->AssignContent(*Value->ResultValue);
        // RETURN ends the function: the token travels out as a control
        // token that no block or loop targets, so every enclosing list
        // stops and no later RETURN overwrites the value.
        Result = Return;
      }
    }
  } catch (const EVXLException& E) {
    // Recorded before looking for handlers, so the context knows the error even when this block
    // just passes it on. Exceptions of other types are not caught here and only unwind the
    // declarations.
    Context_->SetCurrentError(&E);
    TVXLExprToken* Handlers = Block->Arg(3);
    if (!Handlers) throw;
    // The handlers run with the same Block, so a LEAVE or RETRY in them can target it. An error
    // raised here leaves the block, as its own try is already over. If they end without a token,
    // the error counts as handled and the closing RETURN is not evaluated.
    Result = RunStatementList(Handlers, Block);
    if (IsStopped()) return Result;
    if (Result && Result->Code == ProcedureCode::Raise) {
      // A bare RAISE rethrows the very exception being handled, even if a nested block in the
      // handlers has since caught another one and replaced the context's current error.
      if (!Result->Arg(0)) throw;
      RaiseStatementError(Result);
    }
  }
  return Result;
}

void TVXLLocalEvaluator::ExecuteRoutineBody(TVXLExprToken* Routine) {
  TRowScope Outside(*this, true);
  // Flags left by an earlier run must not end this one before its first statement.
  Context_->Stopped = false;
  Context_->RetryRequested = false;
  TVXLExprToken* Body = Routine;
  // Accepts either a block or a routine definition. In a definition the arguments are searched
  // from the end and the last block is the body; without one nothing runs.
  if (Routine->Kind != TokenKind::Block) {
    Body = nullptr;
    for (int32_t I = Routine->ArgCount() - 1; I >= 0 && !Body; --I)
      if (TVXLExprToken* A = Routine->Arg(I); A && A->Kind == TokenKind::Block) Body = A;
  }
  // Takes back the effect of a USE in the body however it ends. Errors are swallowed because an
  // exception leaving a destructor would terminate the program.
  struct TResetDatabase {
    TVXLEvaluatorContext* C;
    ~TResetDatabase() {
      try {
        C->ResetCurrentDatabase();
      } catch (...) {
      }
    }
  } Reset{Context_};
  if (Body) ExecuteBlock(Body);
}

// ---------------------------------------------------------------------------
// Control flow

TVXLExprToken* TVXLLocalEvaluator::ExecuteBranches(TVXLExprToken* Statement) {
  TVXLExprToken* Conditions = Statement->Arg(0);
  TVXLExprToken* Blocks = Statement->Arg(1);
  if (!Conditions || !Blocks) return nullptr;
  for (int32_t I = 0; I < Blocks->ArgCount(); ++I) {
    TVXLExprToken* Condition = Conditions->Arg(I);
    if (Condition) {
      EvaluateCondition(Condition);
      // A stop during the condition leaves a result that must not choose a branch.
      if (IsStopped()) return nullptr;
      if (!IsTrue(Condition)) continue;
    }
    // ELSE (no condition) is the last branch: its block's control token
    // travels on like that of any other branch.
    return ExecuteBlock(Blocks->Arg(I));
  }
  return nullptr;
}

// Has no condition of its own: it ends through a control token, a stop or an exception. Each pass
// is a full ExecuteBlock, so the block's variables are declared afresh every time.
TVXLExprToken* TVXLLocalEvaluator::ExecuteLoop(TVXLExprToken* Statement) {
  for (;;) {
    TVXLExprToken* Result = ExecuteBlock(Statement->Arg(0));
    if (IsStopped()) return Result;
    if (!Result) continue;
    // A RETURN, a RAISE or a LEAVE or ITERATE naming an outer loop goes up unchanged, which ends
    // this loop as well.
    if (!Targets(Result, Statement)) return Result;
    if (Result->Code == ProcedureCode::Iterate) continue;
    return nullptr;
  }
}

TVXLExprToken* TVXLLocalEvaluator::ExecuteWhile(TVXLExprToken* Statement) {
  TVXLExprToken* Condition = Statement->Arg(0);
  TVXLExprToken* Result = nullptr;
  EvaluateCondition(Condition);
  if (IsStopped()) return nullptr;
  while (IsTrue(Condition)) {
    Result = ExecuteBlock(Statement->Arg(1));
    if (IsStopped()) return Result;
    if (Result) {
      if (!Targets(Result, Statement)) return Result;
      // A LEAVE for this loop is used up here. ITERATE goes on to the evaluation below, so the
      // condition is tested again before the next pass.
      if (Result->Code != ProcedureCode::Iterate) return nullptr;
      Result = nullptr;
    }
    EvaluateCondition(Condition);
    if (IsStopped()) return nullptr;
  }
  return Result;
}

// The block is argument 0 and the condition argument 1, the other way round from WHILE. The block
// runs at least once, and a true condition ends the loop. ITERATE skips the rest of the block but
// not the test.
TVXLExprToken* TVXLLocalEvaluator::ExecuteRepeat(TVXLExprToken* Statement) {
  TVXLExprToken* Condition = Statement->Arg(1);
  for (;;) {
    TVXLExprToken* Result = ExecuteBlock(Statement->Arg(0));
    if (IsStopped()) return Result;
    if (Result) {
      if (!Targets(Result, Statement)) return Result;
      if (Result->Code != ProcedureCode::Iterate) return nullptr;
    }
    EvaluateCondition(Condition);
    if (IsStopped()) return nullptr;
    if (IsTrue(Condition)) return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Simple statements

TVXLExprToken* TVXLLocalEvaluator::ExecuteSet(TVXLExprToken* Statement) {
  // Each assignment is finished before the next item is evaluated. The left side is evaluated too,
  // so that it has a result value to assign into.
  for (const auto& Item : Statement->Args()) {
    if (!Item || !Item->Left || !Item->Right) continue;
    Evaluate(Item->Left.get());
    Evaluate(Item->Right.get());
    Item->Left->ResultValue->AssignContent(*Item->Right->ResultValue);
  }
  return nullptr;
}

TVXLExprToken* TVXLLocalEvaluator::ExecuteMessage(TVXLExprToken* Statement) {
  TVXLExprToken* Value = Statement->Arg(0);
  // Evaluated whether or not a callback is installed, so an error in the expression shows up in
  // either case.
  Evaluate(Value);
  TVXLValue* V = Value ? Value->ResultValue : nullptr;
  switch (Statement->Code) {
    case ProcedureCode::SetLogMessage:
      if (Context_->OnLogMessage) Context_->OnLogMessage(V ? V->GetAsString() : std::string());
      break;
    case ProcedureCode::SetStatusMessage:
      if (Context_->OnStatusMessage) Context_->OnStatusMessage(V ? V->GetAsString() : std::string());
      break;
    case ProcedureCode::SetProgress:
      if (Context_->OnProgress) {
        // NULL is reported as 0 percent.
        const int32_t Percent = V && !V->GetIsNull() ? V->GetAsInteger() : 0;
        // The callback answers whether to go on; false requests the abort.
        Context_->Aborted = !Context_->OnProgress(Percent);
      }
      break;
    default:
      break;
  }
  return nullptr;
}

// For callers that cannot work without a database: it raises where CurrentLocalDatabase would give
// nullptr.
TVXLLocalDatabaseManager& TVXLLocalEvaluator::CurrentDatabase() const {
  TVXLLocalDatabaseManager* DB = CurrentLocalDatabase(Context_);
  if (!DB) RaiseNotAvailable("database");
  return *DB;
}

TVXLExprToken* TVXLLocalEvaluator::ExecuteUse(TVXLExprToken* Statement) {
  TVXLLocalDatabaseManager* Own = OwnLocalDatabase(Context_);
  if (!Own) RaiseNotAvailable("database");
  TVXLLocalSessionManager& Session = Own->Session();
  // Installed once, before the first open, so that the context can give back a database that USE
  // opened. The session is captured by reference and has to outlive the callback.
  if (!Context_->CloseDatabase)
    Context_->CloseDatabase = [&Session](TVXLTableDatabase* DB) {
      TVXLDatabaseManager* Database = DB;
      Session.CloseDatabase(Database);
    };
  // Done before the open, so a failing USE does not leave the database of the previous USE
  // current.
  Context_->ResetCurrentDatabase();
  TVXLExprToken* Name = Statement->Arg(0);
  // USE without a name, or with the name of the own database, just returns to that one; it is not
  // opened a second time.
  if (!Name || Name->Name.empty() || SameText(Name->Name, Own->GetName())) return nullptr;
  TVXLDatabaseManager* Opened = Session.OpenDatabase(Name->Name, ltShared);
  auto* Local = dynamic_cast<TVXLLocalDatabaseManager*>(Opened);
  if (!Local) {
    // The context has not taken the database over yet, so it has to be closed here before raising.
    Session.CloseDatabase(Opened);
    RaiseNotAvailable("database " + Name->Name);
  }
  Context_->SetCurrentDatabase(Local);
  return nullptr;
}

TVXLExprToken* TVXLLocalEvaluator::ExecuteTransaction(TVXLExprToken* Statement) {
  // Takes the current database, so after a USE the transaction statements act on the database it
  // opened.
  TVXLLocalDatabaseManager& DB = CurrentDatabase();
  switch (Statement->Code) {
    case ProcedureCode::StartTransaction: {
      std::vector<std::string> Tables;
      // Without a table list the vector stays empty and is passed on like that.
      if (TVXLExprToken* List = Statement->Arg(0))
        for (const auto& T : List->Args())
          if (T) Tables.push_back(T->Name);
      DB.StartTransaction(Tables);
      break;
    }
    case ProcedureCode::Commit:
      // The first flag is true for a COMMIT without an argument and false for one that has it.
      DB.Commit(Statement->Arg(0) == nullptr, false);
      break;
    case ProcedureCode::Rollback:
      DB.Rollback();
      break;
    default:
      break;
  }
  return nullptr;
}

void TVXLLocalEvaluator::RegisterStatementHandlers() {
  // These statements do nothing themselves: returning their own token is the signal that
  // RunStatementList, the loops and ExecuteBlock act on.
  auto Own = [](TVXLExprToken* S) { return S; };
  SetStatementHandler(ProcedureCode::Abort, [this](TVXLExprToken*) -> TVXLExprToken* {
    Context_->Aborted = true;
    return nullptr;
  });
  SetStatementHandler(ProcedureCode::Case, [this](TVXLExprToken* S) { return ExecuteBranches(S); });
  SetStatementHandler(ProcedureCode::If, [this](TVXLExprToken* S) { return ExecuteBranches(S); });
  SetStatementHandler(ProcedureCode::Loop, [this](TVXLExprToken* S) { return ExecuteLoop(S); });
  SetStatementHandler(ProcedureCode::While, [this](TVXLExprToken* S) { return ExecuteWhile(S); });
  SetStatementHandler(ProcedureCode::Repeat, [this](TVXLExprToken* S) { return ExecuteRepeat(S); });
  for (int32_t Code : {ProcedureCode::Leave, ProcedureCode::Iterate, ProcedureCode::Raise, ProcedureCode::Retry})
    SetStatementHandler(Code, Own);
  SetStatementHandler(ProcedureCode::Unused173, [](TVXLExprToken*) -> TVXLExprToken* { return nullptr; });
  SetStatementHandler(ProcedureCode::Set, [this](TVXLExprToken* S) { return ExecuteSet(S); });
  for (int32_t Code : {ProcedureCode::SetLogMessage, ProcedureCode::SetStatusMessage, ProcedureCode::SetProgress})
    SetStatementHandler(Code, [this](TVXLExprToken* S) { return ExecuteMessage(S); });
  SetStatementHandler(ProcedureCode::Use, [this](TVXLExprToken* S) { return ExecuteUse(S); });
  for (int32_t Code : {ProcedureCode::StartTransaction, ProcedureCode::Commit, ProcedureCode::Rollback})
    SetStatementHandler(Code, [this](TVXLExprToken* S) { return ExecuteTransaction(S); });
  // CREATE, ALTER and DROP pass on to the handler of their object kind.
  for (int32_t Code : {StatementCode::Create, StatementCode::Alter, StatementCode::Drop})
    SetStatementHandler(Code, [this](TVXLExprToken* S) -> TVXLExprToken* {
      const int32_t Code = StatementHandlerCode(*S);
      const TStatementHandler& Handler = GetStatementHandler(Code);
      // An unchanged code means there is no valid object kind. Looking that up would find this
      // same handler and call it without end, so it is refused together with a kind that has no
      // handler. The lookup happens at run time, so the handlers of the kinds may be registered
      // later.
      if (Code == S->Code || !Handler) RaiseNotAvailable("statement " + StatementCodeText(Code));
      return Handler(S);
    });
}

// ---------------------------------------------------------------------------
// Run-time functions

void TVXLLocalEvaluator::EvaluateCursorFunction(TVXLExprToken* Token) { EvaluateCursorFunctionOf(*this, Token); }

void TVXLLocalEvaluator::EvaluateStatementFunction(TVXLExprToken* Token) { EvaluateRowsAffectedOf(*this, Token); }

// Follows USE, whereas EvaluateCurrentUser asks the session of the own database and so does not
// change with it.
void TVXLLocalEvaluator::EvaluateCurrentDatabase(TVXLExprToken* Token) {
  if (TVXLLocalDatabaseManager* DB = CurrentLocalDatabase(Context_)) Token->ResultValue->SetAsString(DB->GetName());
  else
    Token->ResultValue->SetNull(true);
}

void TVXLLocalEvaluator::EvaluateCurrentUser(TVXLExprToken* Token) {
  if (TVXLLocalDatabaseManager* DB = OwnLocalDatabase(Context_))
    Token->ResultValue->SetAsString(DB->Session().GetCurrentUserName());
  else
    Token->ResultValue->SetNull(true);
}

void TVXLLocalEvaluator::EvaluateCurrentVersion(TVXLExprToken* Token) {
  Token->ResultValue->SetAsDecimal(20200);  // 2.02, scaled by 10,000
}

// ---------------------------------------------------------------------------
// Trigger bodies

void TVXLLocalEvaluator::RunTriggerBody(TVXLTrigger& Trigger, TVXLRowValues* OldRow, TVXLRowValues* NewRow) {
  TRowScope Outside(*this, true);
  TVXLCompiledExpr& Body = Trigger.Body();
  // Compiled on the first run if that has not happened yet; later runs find the body prepared.
  if (!Body.Prepared()) Trigger.Compile();
  TVXLExprToken* Routine = Body.Root();
  if (!Routine) return;
  TVXLExprToken* Rows = Routine->Arg(1);
  TVXLExprToken* Parts[2] = {Rows ? Rows->Arg(0) : nullptr, Rows ? Rows->Arg(1) : nullptr};
  TVXLRowValues* Values[2] = {OldRow, NewRow};
  // Counts slots, not pushes: an undeclared row advances it too, so that it stays a valid index
  // into Parts. With just the second row declared it ends at 2; the guard then unbinds slot 1 and
  // skips slot 0.
  int32_t Bound = 0;
  struct TUnbind {
    TVXLLocalEvaluator& E;
    TVXLExprToken** P;
    int32_t& N;
    ~TUnbind() {
      while (N > 0) {
        --N;
        if (P[N]) E.UnbindValue(P[N]);
      }
    }
  } Unbind{*this, Parts, Bound};
  for (int32_t I = 0; I < 2; ++I) {
    if (Parts[I]) {
      Context_->PushValue(Parts[I]);
      // Counted before PrepareResult, so that the guard also pops a row whose preparation fails.
      ++Bound;
      PrepareResult(Parts[I]);
      if (auto* V = dynamic_cast<TVXLRowValuesValue*>(Parts[I]->ResultValue)) V->Rows = Values[I];
    } else {
      ++Bound;
    }
  }
  // Read after the body has been compiled and the rows are bound, so the condition can refer to
  // them. A condition that is not prepared counts as absent and the body runs.
  TVXLCompiledExpr& Condition = Trigger.Condition();
  if (TVXLExprToken* When = Condition.Prepared() ? Condition.Root() : nullptr) {
    // The WHEN clause holds its condition as the only argument.
    TVXLExprToken* Test = When->Kind == TokenKind::Clause && When->Arg(0) ? When->Arg(0) : When;
    Evaluate(Test);
    // A NULL condition skips the body just as a false one does.
    if (!IsTrue(Test)) return;
  }
  // The rows stay bound until the body has finished, because the guard declared above runs when
  // this method returns.
  ExecuteRoutineBody(Routine);
}

}  // namespace vxl
