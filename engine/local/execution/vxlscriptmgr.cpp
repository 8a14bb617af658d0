/*
 * Compiles a SQL script of a local database, runs it, and serves a debugger's breakpoints and
 * variable queries. Prepare comes first: it builds the token tree, binds the parameters and
 * prepares the tree in the manager's own evaluator context. RunScript then executes that tree and
 * keeps a declared result cursor, which Execute or GetResultCursor hands over. Breakpoint flags
 * and the values of declared names hang on the tokens of this one tree, so the searches below walk
 * it in source order. DebugMutex_ guards the flags, while the variable queries rely on the run
 * standing still.
 */
#include "local/execution/vxlscriptmgr.h"

#include "foundation/vxlerror.h"
#include "foundation/vxlfinally.h"
#include "foundation/vxllogmgr.h"
#include "foundation/vxlstring.h"
#include "local/execution/vxlstatementvalue.h"
#include "local/execution/vxlstmtmgr.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "model/vxlcursor.h"
#include "sql/vxldatatype.h"
#include "sql/vxlparam.h"
#include "sql/vxltokencodes.h"

namespace vxl {

namespace {

// The body block of a compiled script: the script token's last block.
TVXLExprToken* ScriptBody(TVXLExprToken* Root) {
  if (!Root) return nullptr;
  for (int32_t I = Root->ArgCount() - 1; I >= 0; --I)
    if (TVXLExprToken* A = Root->Arg(I); A && A->Kind == TokenKind::Block) return A;
  return nullptr;
}

// Declared ahead because the two searches call each other: statements hold blocks and blocks hold
// statements.
TVXLExprToken* FindInBlock(TVXLExprToken* Block, int32_t Line);

// The first breakpoint position on Line within one statement: a nested
// block, the conditions and blocks of IF, CASE, WHILE and REPEAT, a LOOP's
// body, or the statement itself.
TVXLExprToken* FindInStatement(TVXLExprToken* S, int32_t Line) {
  if (!S) return nullptr;
  if (S->Kind == TokenKind::Block) return FindInBlock(S, Line);
  if (S->Kind == TokenKind::ProceduralStatement) {
    switch (S->Code) {
      case ProcedureCode::If:
      case ProcedureCode::Case: {
        TVXLExprToken* Conditions = S->Arg(0);
        TVXLExprToken* Blocks = S->Arg(1);
        if (!Blocks) return nullptr;
        for (int32_t I = 0; I < Blocks->ArgCount(); ++I) {
          TVXLExprToken* Condition = Conditions ? Conditions->Arg(I) : nullptr;
          if (Condition && Condition->Line == Line) return Condition;
          if (TVXLExprToken* Found = FindInBlock(Blocks->Arg(I), Line)) return Found;
        }
        return nullptr;
      }
      case ProcedureCode::While: {
        TVXLExprToken* Condition = S->Arg(0);
        if (Condition && Condition->Line == Line) return Condition;
        return FindInBlock(S->Arg(1), Line);
      }
      case ProcedureCode::Repeat: {
        // The body is searched before the condition, the reverse of WHILE, so on a shared line a
        // statement of the body wins.
        if (TVXLExprToken* Found = FindInBlock(S->Arg(0), Line)) return Found;
        TVXLExprToken* Condition = S->Arg(1);
        return Condition && Condition->Line == Line ? Condition : nullptr;
      }
      case ProcedureCode::Loop:
        return FindInBlock(S->Arg(0), Line);
      default:
        break;
    }
  }
  return S->Line == Line ? S : nullptr;
}

TVXLExprToken* FindInList(TVXLExprToken* List, int32_t Line) {
  if (!List) return nullptr;
  for (const auto& S : List->Args())
    if (TVXLExprToken* Found = FindInStatement(S.get(), Line)) return Found;
  return nullptr;
}

// The statements, then the RETURN clause, then the EXCEPTION part.
TVXLExprToken* FindInBlock(TVXLExprToken* Block, int32_t Line) {
  if (!Block) return nullptr;
  // A single statement may stand where a block is expected. FindInStatement comes back here only
  // for a Block, so the two cannot call each other endlessly on the same token.
  if (Block->Kind != TokenKind::Block) return FindInStatement(Block, Line);
  if (TVXLExprToken* Found = FindInList(Block->Arg(1), Line)) return Found;
  if (TVXLExprToken* Return = Block->Arg(2); Return && Return->Line == Line) return Return;
  // Arg(0), the declarations, is not searched, so a line that holds only a declaration has no
  // breakpoint position.
  return FindInList(Block->Arg(3), Line);
}

// Calls Visit(item) for every declared item of a block's declaration list,
// in declaration order.
template <typename F>
void ForEachDeclaredItem(TVXLExprToken* Block, F Visit) {
  TVXLExprToken* Declarations = Block ? Block->Arg(0) : nullptr;
  if (!Declarations) return;
  for (const auto& D : Declarations->Args()) {
    // The declared items sit one level down, in Arg(0) of each declaration statement. Nested
    // blocks are not entered, so their names are not visited.
    TVXLExprToken* Names = D && D->Kind == TokenKind::ProceduralStatement ? D->Arg(0) : nullptr;
    if (!Names) continue;
    for (const auto& Item : Names->Args())
      if (Item) Visit(Item.get());
  }
}

void FillStatementData(TVXLExprToken* Name, TVXLStatementValue* Value, TVXLVariableData& Data) {
  Data.Name = Name->Name;
  Data.Kind = vkStatement;
  Data.Line = Name->Line;
  Data.Column = Name->Column;
  // Data belongs to the caller and may still hold an earlier answer, so fields that mean nothing
  // for a statement are reset.
  Data.DataType.clear();
  Data.Count = 0;
  TVXLLocalStatementManager* Statement = Value ? Value->Statement() : nullptr;
  if (!Statement) {
    Data.Value = VariableNotPreparedText;
    return;
  }
  Data.Count = Statement->GetRowsAffected();
  Data.Value = TVXLVariableData::StatementValueText(Statement->Statement().SQLText());
}

}  // namespace

// ---------------------------------------------------------------------------
// Life cycle

TVXLLocalScriptManager::TVXLLocalScriptManager(TVXLLocalDatabaseManager& Owner)
    : TVXLScriptManager(std::make_unique<TVXLReferencedParamValues>()),
      Owner_(Owner),
      Context_(std::make_unique<TVXLEvaluatorContext>()),
      Script_(std::make_unique<TVXLDatabaseScript>()) {
  Context_->SetDatabaseManager(&Owner);
  TVXLLocalSessionManager& S = Owner.Session();
  // The callbacks keep a reference to the session, so it must outlive Context_.
  Context_->OnProgress = [&S](int32_t Percent) { return S.ReportProgress(Percent); };
  Context_->OnStatusMessage = [&S](const std::string& Text) { S.StatusMessage(Text, true); };
  Context_->OnLogMessage = [&S](const std::string& Text) { S.LogMessage(Text); };
  Context_->CloseDatabase = [&S](TVXLTableDatabase* DB) {
    TVXLDatabaseManager* Database = DB;
    S.CloseDatabase(Database);
  };
  Script_->SetCatalog(&Owner.Catalog());
  Script_->SetConfig(&S.Configuration());
  // Registration comes last, so the list receives a manager whose context and script are already
  // set up.
  Owner_.Scripts().Add(this);
}

TVXLLocalScriptManager::~TVXLLocalScriptManager() {
  // The debug thread uses the members freed below, so it has to be gone first.
  EndDebugThread(true);
  Owner_.Scripts().Remove(this);
  // Params refers to the values of the parameter tokens, so it is emptied before ReleaseValues
  // goes over the tree. That step in turn needs both Script_ and Context_, which go last.
  Params().Clear();
  ResultCursor_.reset();
  ReleaseValues();
  Script_.reset();
  Context_.reset();
}

TVXLLocalSessionManager& TVXLLocalScriptManager::Session() const { return Owner_.Session(); }

void TVXLLocalScriptManager::ReleaseValues() noexcept {
  if (TVXLExprToken* Root = Script_ ? Script_->Root() : nullptr) {
    // This runs during destruction and is noexcept, so an error while freeing is swallowed;
    // letting it out would end the process.
    try {
      TVXLLocalEvaluator& Evaluator = Session().GetEvaluator();
      TVXLContextSwap Swap(Evaluator, *Context_);
      Evaluator.FreeTree(Root);
    } catch (...) {
    }
  }
}

// ---------------------------------------------------------------------------
// Prepare and run

void TVXLLocalScriptManager::Prepare(const std::string& Text) {
  TVXLLocalSessionManager& S = Session();
  Params().Clear();
  ResultCursor_.reset();
  ReleaseValues();
  Script_->User = S.CurrentUser();
  Script_->SetText(Text);
  TVXLCatalogManager& Catalog = Owner_.CatalogManager();
  Catalog.BeginRead();
  // Ends the read section on every way out, including an exception and the early return for an
  // empty tree. Swap is declared later and so is undone first, while the catalog is still held for
  // reading.
  TVXLFinally EndRead{[&] { Catalog.EndRead(); }};
  Script_->Prepare();
  TVXLLocalEvaluator& Evaluator = S.GetEvaluator();
  TVXLContextSwap Swap(Evaluator, *Context_);
  TVXLExprToken* Root = Script_->Root();
  if (!Root) return;
  if (TVXLExprToken* List = Root->Arg(0))
    for (const auto& P : List->Args())
      if (P && P->Kind == TokenKind::RoutineParamDefinition) {
        // Evaluating the definition comes first because Params takes the ResultValue found on the
        // token afterwards.
        Evaluator.Evaluate(P.get());
        Params().Add(P->ResultValue);
      }
  Evaluator.PrepareTree(Root);
  // Must follow PrepareTree, since USE statements take effect while the tree is prepared.
  Context_->ResetCurrentDatabase();
}

int32_t TVXLLocalScriptManager::GetExecutionTime() { return ExecutionTime_; }

bool TVXLLocalScriptManager::RunScript(bool Debugged) {
  TVXLLocalSessionManager& S = Session();
  TVXLExprToken* Root = Script_->Root();
  if (!Root) TVXLLocalEvaluator::RaiseNotAvailable("script");
  ExecutionTime_ = 0;
  ResultCursor_.reset();
  S.ReportExecutionStatus(ssStarting, *Script_, false, 0, false, 0);
  S.BeginProgress();
  try {
    // The inner scope ends the context swap before the final progress and status calls, so those
    // run with the session evaluator's previous context.
    bool NotStopped = false;
    {
      TVXLLocalEvaluator& Evaluator = S.GetEvaluator();
      TVXLContextSwap Swap(Evaluator, *Context_);
      if (Debugged)
        Context_->OnStatement = [this](TVXLExprToken* Token, const std::exception* Error) { DebugHook(Token, Error); };
      else
        Context_->OnStatement = nullptr;
      // Context_ is reused from run to run, so an abort left by an earlier one must not carry
      // over.
      Context_->Aborted = false;
      TVXLExprToken* ResultDeclaration = Root->ArgCount() > 3 ? Root->Arg(3) : nullptr;
      // Bound before the body runs, because the cursor is taken from this declaration's value
      // afterwards.
      if (ResultDeclaration) Evaluator.BindValue(ResultDeclaration, false);
      try {
        Evaluator.ExecuteRoutineBody(Root);
      } catch (const EVXLAbortException&) {
        // A stop that cut a long step short ends the run as stopped.
        if (!Evaluator.IsStopped()) throw;
      }
      NotStopped = !Evaluator.IsStopped();
      // A stopped run leaves ResultCursor_ empty, as does a script without a result declaration.
      if (NotStopped && ResultDeclaration)
        if (auto* Value = dynamic_cast<TVXLStatementValue*>(ResultDeclaration->ResultValue))
          ResultCursor_ = Value->TakeCursor();
      Context_->OnStatement = nullptr;
    }
    S.EndProgress();
    ExecutionTime_ = static_cast<int32_t>(S.GetLastExecutionTime());
    // A stop is reported as ssFailed but raises nothing and logs nothing; the caller learns of it
    // from the False result.
    S.ReportExecutionStatus(NotStopped ? ssCompleted : ssFailed, *Script_, true, ExecutionTime_, false, 0);
    return NotStopped;
  } catch (const std::exception& E) {
    Context_->OnStatement = nullptr;
    // An error from EndProgress is dropped here so that it cannot replace E, which is logged and
    // passed on below.
    try {
      S.EndProgress();
    } catch (...) {
    }
    ExecutionTime_ = static_cast<int32_t>(S.GetLastExecutionTime());
    S.ReportExecutionStatus(ssFailed, *Script_, true, ExecutionTime_, false, 0);
    LogMaskedException(S, E, rcExecuteScript);
    throw;
  }
}

TVXLCursor* TVXLLocalScriptManager::Execute() {
  bool Busy = false;
  {
    std::lock_guard<std::mutex> Guard(DebugMutex_);
    // ThreadDone_ is tested rather than DebugState_, because the thread may still be reporting its
    // end. The answer is carried out in Busy so that the error is raised without the mutex.
    if (DebugThread_ && !ThreadDone_) Busy = true;
  }
  if (Busy) RaiseDebuggerError("The script is running");
  // A stop asked of an earlier request is no stop of this run.
  Session().ClearStopRequest();
  RunScript(false);
  // Ownership passes to the caller, so a later GetResultCursor answers null until another run
  // produces a cursor.
  return ResultCursor_.release();
}

// A cursor not fetched here is freed by the next Prepare or run.
TVXLCursor* TVXLLocalScriptManager::GetResultCursor() { return ResultCursor_.release(); }

// ---------------------------------------------------------------------------
// Breakpoints

TVXLExprToken* TVXLLocalScriptManager::FindBreakpoint(int32_t Line) const {
  // Takes no lock itself; the callers hold DebugMutex_, and std::mutex must not be locked twice by
  // one thread.
  return FindInBlock(ScriptBody(Script_->Root()), Line);
}

bool TVXLLocalScriptManager::SetBreakpoint(int32_t Line) {
  std::lock_guard<std::mutex> Guard(DebugMutex_);
  TVXLExprToken* Position = FindBreakpoint(Line);
  if (Position) Position->SetBreakpoint(true);
  return Position != nullptr;
}

bool TVXLLocalScriptManager::HasBreakpoint(int32_t Line) {
  std::lock_guard<std::mutex> Guard(DebugMutex_);
  TVXLExprToken* Position = FindBreakpoint(Line);
  // False covers both a line without a position and a position whose flag is off.
  return Position && Position->Breakpoint();
}

bool TVXLLocalScriptManager::RemoveBreakpoint(int32_t Line) {
  std::lock_guard<std::mutex> Guard(DebugMutex_);
  TVXLExprToken* Position = FindBreakpoint(Line);
  if (Position) Position->SetBreakpoint(false);
  return Position != nullptr;
}

// ---------------------------------------------------------------------------
// Variables

void TVXLLocalScriptManager::GetVariableNames(std::vector<std::string>& List) {
  CheckDebugger();
  CheckNotRunning();
  // Cleared only after both checks, so a refused call leaves the caller's list as it was.
  List.clear();
  ForEachDeclaredItem(ScriptBody(Script_->Root()), [&List](TVXLExprToken* Item) {
    List.push_back(Item->Name);
    // A cursor adds two names: DECLARE c CURSOR WITH RETURN FOR s lists c, then s.
    if (Item->Kind == TokenKind::CursorDeclaration)
      if (TVXLExprToken* Statement = Item->Arg(1)) List.push_back(Statement->Name);
  });
}

void TVXLLocalScriptManager::GetVariableData(const std::string& Name, TVXLVariableData& Data) {
  CheckDebugger();
  CheckNotRunning();
  // The walk does not stop at a match, so a later item of the same name overwrites Data. A name
  // that matches nothing leaves Data untouched.
  ForEachDeclaredItem(ScriptBody(Script_->Root()), [&](TVXLExprToken* Item) {
    switch (Item->Kind) {
      case TokenKind::VariableDeclaration:
        if (!SameText(Item->Name, Name)) return;
        Data.Name = Item->Name;
        Data.Kind = vkVariable;
        Data.Line = Item->Line;
        Data.Column = Item->Column;
        Data.DataType = DataTypeSQL(Item->DataType, Item->SubType, Item->Size, Item->Scale);
        Data.Count = 0;
        Data.Value = Item->ResultValue ? Item->ResultValue->GetAsString() : std::string();
        return;
      case TokenKind::CursorDeclaration: {
        // Null when the item has no statement value yet; both the cursor and its statement then
        // show as not prepared.
        auto* Value = dynamic_cast<TVXLStatementValue*>(Item->ResultValue);
        if (SameText(Item->Name, Name)) {
          Data.Name = Item->Name;
          Data.Kind = vkCursor;
          Data.Line = Item->Line;
          Data.Column = Item->Column;
          Data.DataType.clear();
          Data.Count = 0;
          // The checks follow the cursor's life: no statement means not prepared, no cursor means
          // not open, and only an open cursor is asked for its row count and position.
          if (!Value || !Value->Statement()) {
            Data.Value = VariableNotPreparedText;
          } else if (!Value->Cursor()) {
            Data.Value = VariableNotOpenText;
          } else {
            TVXLCursor& Cursor = *Value->Cursor();
            Data.Count = Cursor.GetRowCount();
            Data.Value =
                TVXLVariableData::CursorValueText(Value->Statement()->IsSensitive(), Cursor.GetBof(), Cursor.GetEof());
          }
        }
        // Tested even after the cursor matched, since the statement has a name of its own; if both
        // names are equal, the statement's data is what remains.
        if (TVXLExprToken* Statement = Item->Arg(1); Statement && SameText(Statement->Name, Name))
          FillStatementData(Statement, Value, Data);
        return;
      }
      case TokenKind::StatementName:
        if (SameText(Item->Name, Name))
          FillStatementData(Item, dynamic_cast<TVXLStatementValue*>(Item->ResultValue), Data);
        return;
      case TokenKind::TriggerPart:
        if (!SameText(Item->Name, Name)) return;
        Data.Name = Item->Name;
        Data.Kind = vkOther;
        Data.Line = Item->Line;
        Data.Column = Item->Column;
        Data.DataType.clear();
        Data.Count = 0;
        return;
      default:
        return;
    }
  });
}

// ---------------------------------------------------------------------------
// Errors

void TVXLLocalScriptManager::RaiseDebuggerError(const std::string& Message) {
  // Message fills the placeholder, so "The script is running" reads "Debugger error (The script is
  // running)".
  RaiseVXLError(DebuggerErrorCode, "Debugger error (%s)", {Message});
}

}  // namespace vxl
