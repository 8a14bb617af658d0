#include "local/execution/vxlstmtmgr.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "foundation/vxlerror.h"
#include "foundation/vxlfinally.h"
#include "foundation/vxllogmgr.h"
#include "local/execution/vxldmlmgr.h"
#include "local/execution/vxlquerymgr.h"
#include "local/execution/vxlroutinemgr.h"
#include "local/execution/vxlroutinevalue.h"
#include "local/execution/vxlstatementvalue.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "local/storage/vxllocalcursor.h"
#include "model/vxlprivilege.h"

namespace vxl {

std::string MaskSQLLiterals(const std::string& Text) {
  std::string Out;
  Out.reserve(Text.size());
  char Quote = 0;
  bool Masked = false;
  for (char C : Text) {
    if (Quote) {
      if (C == Quote) {
        Quote = 0;
        Out += C;
      } else if (!Masked) {
        Out += "***";
        Masked = true;
      }
      continue;
    }
    if (C == '\'') {
      Quote = C;
      Masked = false;
    }
    Out += C;
  }
  return Out;
}

void LogMaskedException(TVXLLocalSessionManager& Session, const std::exception& E, int32_t Function) noexcept {
  if (const auto* V = dynamic_cast<const EVXLException*>(&E)) {
    try {
      const EVXLException Masked(V->ErrorCode(), MaskSQLLiterals(V->ErrorMessage()), V->ErrorLine(),
                                 V->ErrorColumn());
      Session.LogException(Masked, Function);
      return;
    } catch (...) {
    }
  }
  Session.LogException(E, Function);
}

namespace {

// The forwarding of a routine's messages and progress to the session.
void ConnectContext(TVXLEvaluatorContext& Context, TVXLLocalDatabaseManager& Owner) {
  Context.SetDatabaseManager(&Owner);
  TVXLLocalSessionManager& Session = Owner.Session();
  Context.OnProgress = [&Session](int32_t Percent) { return Session.ReportProgress(Percent); };
  Context.OnStatusMessage = [&Session](const std::string& Text) { Session.StatusMessage(Text, true); };
  Context.OnLogMessage = [&Session](const std::string& Text) { Session.LogMessage(Text); };
  Context.CloseDatabase = [&Session](TVXLTableDatabase* DB) {
    TVXLDatabaseManager* Database = DB;
    Session.CloseDatabase(Database);
  };
}

bool IsDmlStatement(const TVXLExprToken* Root) {
  return Root && Root->Kind == TokenKind::Statement &&
         (Root->Code == StatementCode::Insert || Root->Code == StatementCode::Update ||
          Root->Code == StatementCode::Delete);
}

// The query token that holds a statement's dynamic parameter definitions.
TVXLExprToken* ParamQuery(TVXLExprToken* Root) {
  if (!Root) return nullptr;
  if (Root->Kind == TokenKind::Query) return Root;
  for (const auto& A : Root->Args())
    if (A && A->Kind == TokenKind::Query) return A.get();
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Statement manager

TVXLLocalStatementManager::TCompiled::TCompiled(TVXLLocalDatabaseManager& AOwner)
    : Owner(AOwner),
      Context(std::make_unique<TVXLEvaluatorContext>()),
      Statement(std::make_unique<TVXLDatabaseStatement>()) {
  ConnectContext(*Context, Owner);
  Statement->SetCatalog(&Owner.Catalog());
  Context->Compiled = Statement.get();
}

TVXLLocalStatementManager::TCompiled::~TCompiled() {
  // The statement's tables close one after another: their locks leave in
  // one release.
  TVXLLockManager::TUnlockBatch Batch(Owner.GetLockManager());
  Manager.reset();
  ReleaseValues();
  Statement.reset();
  Context.reset();
}

void TVXLLocalStatementManager::TCompiled::ReleaseValues() noexcept {
  // The values of the tree's nodes go while the nodes are still whole: a
  // sub-query's value lets go of the table references of its query.
  if (TVXLExprToken* Root = Statement ? Statement->Root() : nullptr) {
    try {
      Owner.Session().GetEvaluator().FreeTree(Root);
    } catch (...) {
    }
  }
}

TVXLLocalStatementManager::TVXLLocalStatementManager(TVXLLocalDatabaseManager& Owner)
    : TVXLStatementManager(std::make_unique<TVXLReferencedParamValues>()),
      Owner_(Owner),
      Compiled_(std::make_shared<TCompiled>(Owner)) {
  Owner_.Statements().Add(this);
}

TVXLLocalStatementManager::~TVXLLocalStatementManager() {
  Owner_.Statements().Remove(this);
  Params().Clear();
  // Freed here, or by the last live result cursor still reading it.
  Compiled_.reset();
}

TVXLLocalSessionManager& TVXLLocalStatementManager::Session() const { return Owner_.Session(); }

bool TVXLLocalStatementManager::IsReported() const {
  TVXLExprToken* Root = Compiled_->Statement->Root();
  return Root && (Root->Kind == TokenKind::Query || IsDmlStatement(Root));
}

void TVXLLocalStatementManager::BindParams() {
  Params().Clear();
  TVXLExprToken* Query = ParamQuery(Compiled_->Statement->Root());
  TVXLExprToken* Definitions = Query ? Query->Arg(QueryArg::Clause) : nullptr;
  if (!Definitions) return;
  TVXLLocalEvaluator& Evaluator = Session().GetEvaluator();
  for (const auto& D : Definitions->Args()) {
    if (!D || D->Kind != TokenKind::DynamicParamDefinition) continue;
    Evaluator.Evaluate(D.get());
    Params().Add(D->ResultValue);
  }
}

void TVXLLocalStatementManager::Prepare(const std::string& SQL, int32_t Line, int32_t Column) {
  RecompileDue_ = false;
  GivenParams_.clear();
  PrepareAttempts(SQL, Line, Column);
}

void TVXLLocalStatementManager::PrepareAttempts(const std::string& SQL, int32_t Line, int32_t Column) {
  for (int32_t Attempt = 1;; ++Attempt) {
    bool Stale = false;
    try {
      PrepareOnce(SQL, Line, Column, Attempt > 1, Stale);
      return;
    } catch (const EVXLException&) {
      if (!Stale || Attempt >= MaxPrepareAttempts) throw;
    }
  }
}

void TVXLLocalStatementManager::PrepareOnce(const std::string& SQL, int32_t Line, int32_t Column, bool Again,
                                            bool& Stale) {
  TVXLLocalSessionManager& S = Session();
  Params().Clear();
  if (Compiled_.use_count() > 1) {
    // A live result cursor still reads the old tree: it keeps that one.
    Compiled_ = std::make_shared<TCompiled>(Owner_);
  } else {
    Compiled_->Manager.reset();
    Compiled_->ReleaseValues();
  }
  Compiled_->Statement->ErrorLineOverride = Line;
  Compiled_->Statement->ErrorColumnOverride = Column;
  Compiled_->Statement->User = S.CurrentUser();
  Compiled_->Statement->SetText(SQL);
  TVXLCatalogManager& Catalog = Owner_.CatalogManager();
  Catalog.BeginRead();
  TVXLFinally EndRead{[&] { Catalog.EndRead(); }};
  // The same text keeps the tree compiled before, unless it was compiled
  // from definitions that have changed since, or by an attempt that met
  // another process's definition step (its bracket may have read the
  // definitions before they were replaced).
  if (Again || !Compiled_->Statement->DefinitionsCurrent()) Compiled_->Statement->UnprepareExpr();
  try {
    Compiled_->Statement->Prepare();
    // The databases its qualifiers named were entered for the compile
    // only: a catalog left entered is never read again, and every later
    // statement of the session would meet that database's tables with the
    // definitions of this compile.
    Compiled_->Statement->ValidateDependencies();
    TVXLContextSwap Swap(S.GetEvaluator(), *Compiled_->Context);
    TVXLExprToken* Root = Compiled_->Statement->Root();
    if (Root && (Root->Kind == TokenKind::Query || IsDmlStatement(Root))) {
      BindParams();
      if (Root->Kind == TokenKind::Query)
        Compiled_->Manager = std::make_unique<TVXLQueryManager>(S.GetEvaluator(), Root);
      else
        Compiled_->Manager = std::make_unique<TVXLDmlManager>(S.GetEvaluator(), Root);
      Compiled_->Manager->Prepare();
    }
  } catch (const EVXLException&) {
    // Only the outermost bracket reads the definitions again when it begins.
    // A table opened while preparing (another database's, whose catalog
    // the open read again) may also have met another definition than the
    // compile read.
    Stale = (Catalog.GetReadCount() == 1 && Catalog.ReadMayBeStale()) || Compiled_->Statement->MarkedStale();
    throw;
  }
}

bool TVXLLocalStatementManager::IsSensitive() {
  auto* Query = dynamic_cast<TVXLQueryManager*>(Compiled_->Manager.get());
  return Query && Query->IsSensitive();
}

std::string TVXLLocalStatementManager::GetPlan() {
  return Compiled_->Manager ? Compiled_->Manager->GetPlanText() : std::string();
}

int32_t TVXLLocalStatementManager::GetRowsAffected() {
  return Compiled_->Manager ? Compiled_->Manager->RowsAffected : 0;
}

int32_t TVXLLocalStatementManager::GetExecutionTime() {
  return Compiled_->Manager ? Compiled_->Manager->ExecutionTime : ExecutionTime_;
}

bool TVXLLocalStatementManager::DefinitionsCurrent() {
  TVXLDatabaseStatement& Statement = *Compiled_->Statement;
  if (!Statement.NotesDefinitions()) return true;
  TVXLCatalogManager& Catalog = Owner_.CatalogManager();
  Catalog.BeginRead();
  TVXLFinally EndRead{[&] { Catalog.EndRead(); }};
  return Statement.DefinitionsCurrent();
}

void TVXLLocalStatementManager::PrepareAgain() {
  TVXLDatabaseStatement& Statement = *Compiled_->Statement;
  // The values the caller gave the parameters go to the new tree's. A
  // compile that failed before (a table gone for a while) emptied the
  // parameters: the values it took are kept for the next attempt.
  if (!RecompileDue_) {
    GivenParams_.clear();
    for (int32_t I = 0; I < Params().GetCount(); ++I) {
      GivenParams_.push_back(std::make_unique<TVXLParamValue>());
      if (TVXLValue* V = Params().GetValue(I)) GivenParams_.back()->AssignValue(*V, true);
    }
  }
  const std::string SQL = Statement.SQLText();
  try {
    PrepareAttempts(SQL, Statement.ErrorLineOverride, Statement.ErrorColumnOverride);
  } catch (...) {
    RecompileDue_ = true;
    throw;
  }
  RecompileDue_ = false;
  for (int32_t I = 0; I < Params().GetCount() && I < static_cast<int32_t>(GivenParams_.size()); ++I)
    if (TVXLValue* V = Params().GetValue(I)) V->AssignValue(*GivenParams_[static_cast<size_t>(I)], true);
  GivenParams_.clear();
}

TVXLCursor* TVXLLocalStatementManager::Execute() {
  TVXLLocalSessionManager& S = Session();
  // A statement compiled from a definition another process has replaced
  // since (a table of a sub-query, which the statement does not hold open)
  // is compiled again first, its parameters keeping their values; so is
  // one whose compile again failed last time (its table was gone then).
  if (RecompileDue_ || !DefinitionsCurrent()) PrepareAgain();
  TVXLExprToken* Root = Compiled_->Statement->Root();
  if (!Root) TVXLLocalEvaluator::RaiseNotAvailable("statement");
  const bool Reported = IsReported();
  // Inside a transaction a failing INSERT, UPDATE or DELETE undoes its own
  // changes and leaves the transaction usable.
  const bool Marked = IsDmlStatement(Root) && Owner_.InTransaction();
  if (Reported) S.ReportExecutionStatus(ssStarting, *Compiled_->Statement, false, 0, false, 0);
  try {
    if (Marked) Owner_.MarkStatement();
    bool Completed = true;
    TVXLCursor* Cursor = nullptr;
    try {
      TVXLLocalEvaluator& Evaluator = S.GetEvaluator();
      TVXLContextSwap Swap(Evaluator, *Compiled_->Context);
      TVXLExecutionManager* Manager = Compiled_->Manager.get();
      if (auto* Query = Manager ? Manager->AsQuery() : nullptr) {
        Query->RequestSensitive = RequestSensitive;
        Query->Constrained = Constrained;
        Query->RequestPlan = RequestPlan;
        // Every live cursor handed out below holds the compiled tree.
        Query->CursorsKeepTree = true;
        std::unique_ptr<TVXLCursor> Result;
        bool Generated = false;
        Completed = Query->Execute(true, Name, false, Result, Generated, true);
        // A live cursor's filters read this statement's tree: it shares the
        // tree, so the statement may be freed first. (A result table's
        // cursor shares its table with the query instead.)
        if (Query->IsSensitive())
          if (auto* Live = dynamic_cast<TVXLLocalCursor*>(Result.get())) Live->HoldManagerOwner(Compiled_);
        Cursor = Result.release();
      } else if (auto* Dml = Manager ? Manager->AsDml() : nullptr) {
        Dml->RequestPlan = RequestPlan;
        Completed = Dml->Execute();
      } else {
        Evaluator.ExecuteStatement(Root);
        ExecutionTime_ = static_cast<int32_t>(S.GetLastExecutionTime());
        // A CALL answers with the procedure's result cursor, if it left one.
        if (Root->Kind == TokenKind::ProceduralStatement && Root->Code == ProcedureCode::Call && Root->Arg(0))
          if (auto* Call = dynamic_cast<TVXLRoutineValue*>(Root->Arg(0)->ResultValue); Call && Call->Cursor()) {
            Cursor = Call->Cursor();
            Call->CloseCursor(false);
          }
      }
    } catch (...) {
      if (Marked) Owner_.RollbackStatement();
      throw;
    }
    if (Marked) Owner_.ReleaseStatement();
    if (Reported)
      S.ReportExecutionStatus(Completed ? ssCompleted : ssFailed, *Compiled_->Statement, true, GetExecutionTime(),
                              true, GetRowsAffected());
    return Cursor;
  } catch (const std::exception& E) {
    if (Reported)
      S.ReportExecutionStatus(ssFailed, *Compiled_->Statement, true, GetExecutionTime(), true, GetRowsAffected());
    LogMaskedException(S, E, rcExecuteStatement);
    throw;
  }
}

void TVXLLocalStatementManager::CloseResult(TVXLCursor* Cursor) noexcept {
  std::unique_ptr<TVXLCursor> Result(Cursor);
  auto* Query = dynamic_cast<TVXLQueryManager*>(Compiled_->Manager.get());
  if (!Query) return;
  // A cursor the query keeps must not keep the statement's tree (that
  // holds the query): the next execution hands it out with the tree again.
  if (auto* Live = dynamic_cast<TVXLLocalCursor*>(Result.get()); Live && Query->IsSensitive())
    Live->HoldManagerOwner(nullptr);
  Query->KeepResultCursor(Result);
}

// ---------------------------------------------------------------------------
// Procedure manager

TVXLLocalProcedureManager::TVXLLocalProcedureManager(TVXLLocalDatabaseManager& Owner)
    : TVXLProcedureManager(std::make_unique<TVXLReferencedParamValues>()),
      Owner_(Owner),
      Context_(std::make_unique<TVXLEvaluatorContext>()) {
  ConnectContext(*Context_, Owner);
  Owner_.Procedures().Add(this);
}

TVXLLocalProcedureManager::~TVXLLocalProcedureManager() {
  Owner_.Procedures().Remove(this);
  Params().Clear();
  try {
    ReleaseRoutine();
  } catch (...) {
  }
  Context_.reset();
}

namespace {
// The routines whose bodies run in this thread, innermost last.
thread_local std::vector<TVXLRoutineManager*> RunningRoutines;

// The routine of Database whose body runs innermost, if any: a call prepared
// now is one of its body's.
TVXLRoutineManager* RunningRoutineOf(const TVXLLocalDatabaseManager& Database) {
  if (RunningRoutines.empty()) return nullptr;
  TVXLRoutineManager* R = RunningRoutines.back();
  return &R->GetDatabaseManager() == &Database ? R : nullptr;
}

void Unlist(std::vector<TVXLLocalProcedureManager*>& List, const TVXLLocalProcedureManager* P) {
  List.erase(std::remove(List.begin(), List.end(), P), List.end());
}
}  // namespace

void TVXLLocalProcedureManager::ReleaseRoutine() {
  if (Holder_) Unlist(Holder_->Calls, this);
  Holder_ = nullptr;
  TVXLRoutineManager* Previous = std::exchange(RoutineManager_, nullptr);
  Dropped_ = false;
  if (!Previous) return;
  if (std::exchange(Borrowed_, false))
    Unlist(Previous->Borrowers, this);
  else
    Previous->Close(false);
}

void TVXLLocalProcedureManager::LoseRoutine() noexcept {
  Params().Clear();
  RoutineManager_ = nullptr;
  Borrowed_ = false;
  Dropped_ = true;
}

void TVXLLocalProcedureManager::Prepare(const std::string& ProcedureName, bool Function, bool FromSQL) {
  Params().Clear();
  ReleaseRoutine();
  Function_ = Function;
  TVXLRoutineManager& Routine = Function ? Owner_.GetFunctionManager(std::string(), ProcedureName, FromSQL)
                                         : Owner_.GetProcedureManager(std::string(), ProcedureName, FromSQL);
  RoutineManager_ = &Routine;
  if (TVXLRoutineManager* Holder = RunningRoutineOf(Owner_)) {
    Holder_ = Holder;
    Holder->Calls.push_back(this);
    // A call that would close a ring of opens gives its open back; others
    // hold the routine open, so it stays compiled meanwhile.
    if (Routine.OpenCount > 1 && Routine.WouldReach(*Holder)) {
      Routine.Close(false);
      Borrowed_ = true;
      Routine.Borrowers.push_back(this);
    }
  }
  BindParams();
}

void TVXLLocalProcedureManager::BindParams() {
  Params().Clear();
  TVXLExprToken* Routine = RoutineManager_ ? RoutineManager_->RoutineToken() : nullptr;
  if (!Routine) return;
  TVXLLocalEvaluator& Evaluator = Owner_.Session().GetEvaluator();
  TVXLContextSwap Swap(Evaluator, *Context_);
  for (int32_t Part : {0, 2})
    if (TVXLExprToken* List = Routine->Arg(Part))
      for (const auto& P : List->Args())
        if (P && P->Kind == TokenKind::RoutineParamDefinition) {
          Evaluator.Evaluate(P.get());
          Params().Add(P->ResultValue);
        }
}

namespace {
// Routine calls running in this thread, outermost included.
thread_local int32_t RoutineNesting = 0;

class TRoutineNestingScope {
 public:
  explicit TRoutineNestingScope(const std::string& Name) {
    if (RoutineNesting >= MaxRoutineNesting)
      RaiseVXLError(RoutineNestingErrorCode, "An error occurred with the routine %s (%s)",
                    {Name, FormatVXLMessage("Routine calls cannot be nested more than %s levels deep",
                                            {std::to_string(MaxRoutineNesting)})});
    ++RoutineNesting;
  }
  ~TRoutineNestingScope() { --RoutineNesting; }
  TRoutineNestingScope(const TRoutineNestingScope&) = delete;
  TRoutineNestingScope& operator=(const TRoutineNestingScope&) = delete;
};
}  // namespace

TVXLCursor* TVXLLocalProcedureManager::Execute() {
  TVXLLocalSessionManager& S = Owner_.Session();
  if (!RoutineManager_) TVXLLocalEvaluator::RaiseNotAvailable("procedure");
  TVXLRoutine& Routine = RoutineManager_->Routine;
  TRoutineNestingScope Nesting(Routine.GetName());
  ExecutionTime_ = 0;
  S.ReportExecutionStatus(ssStarting, Routine.Body(), false, 0, false, 0);
  S.BeginProgress();
  std::unique_ptr<TVXLCursor> Result;
  try {
    RoutineManager_->CheckPrivilege(
        ptExecute, FormatVXLMessage(Function_ ? "EXECUTE FUNCTION %s" : "EXECUTE PROCEDURE %s", {Routine.GetName()}));
    {
      // The body runs as the caller; whatever it does to the current user is
      // undone on every path.
      TVXLUserScope User(S, S.CurrentUser());
      TVXLLocalEvaluator& Evaluator = S.GetEvaluator();
      TVXLContextSwap Swap(Evaluator, *Context_);
      Context_->Aborted = false;
      struct TActive {
        TVXLRoutineManager& R;
        explicit TActive(TVXLRoutineManager& Routine) : R(Routine) {
          RunningRoutines.push_back(&R);
          ++R.ActiveCalls;
        }
        ~TActive() {
          --R.ActiveCalls;
          RunningRoutines.pop_back();
        }
      };
      TVXLExprToken* Root = RoutineManager_->RoutineToken();
      TVXLExprToken* ResultDecl = Root && Root->ArgCount() > 3 ? Root->Arg(3) : nullptr;
      // A level inside another run of the routine keeps the outer level's
      // result cursor: its own goes with it. Only the outermost run hands
      // its result cursor to the caller.
      const bool Nested = CalledFromRoutine || RoutineManager_->ActiveCalls > 0;
      TActive Active(*RoutineManager_);
      if (Routine.Implementation() == riExternal) {
        Routine.CallExternal(Params());
      } else if (Root) {
        struct TUnbind {
          TVXLLocalEvaluator& E;
          TVXLExprToken* Decl;
          ~TUnbind() {
            if (Decl) E.UnbindValue(Decl);
          }
        } Unbind{Evaluator, nullptr};
        if (ResultDecl) {
          Evaluator.BindValue(ResultDecl, Nested);
          if (Nested) Unbind.Decl = ResultDecl;
        }
        Evaluator.ExecuteRoutineBody(Root);
        if (ResultDecl && !Nested)
          if (auto* Value = dynamic_cast<TVXLStatementValue*>(ResultDecl->ResultValue); Value && Value->Cursor()) {
            Result.reset(Value->Cursor());
            Value->CloseCursor(false);
          }
      }
    }
    S.EndProgress();
    ExecutionTime_ = static_cast<int32_t>(S.GetLastExecutionTime());
    // A run stopped on request did not complete, though nothing failed.
    S.ReportExecutionStatus(S.StopRequested() ? ssFailed : ssCompleted, Routine.Body(), true, ExecutionTime_,
                            false, 0);
    return Result.release();
  } catch (const std::exception& E) {
    try {
      S.EndProgress();
    } catch (...) {
    }
    ExecutionTime_ = static_cast<int32_t>(S.GetLastExecutionTime());
    S.ReportExecutionStatus(ssFailed, Routine.Body(), true, ExecutionTime_, false, 0);
    LogMaskedException(S, E, rcExecuteProcedure);
    throw;
  }
}

}  // namespace vxl
