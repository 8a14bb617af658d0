#include "local/execution/vxlroutinevalue.h"

#include <vector>

#include "foundation/vxlerror.h"
#include "local/execution/vxllocaleval.h"
#include "local/execution/vxlroutinemgr.h"
#include "local/execution/vxlstatementvalue.h"
#include "local/execution/vxlstmtmgr.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/storage/vxltablemgr.h"
#include "model/vxlcursor.h"
#include "sql/vxltokencodes.h"

namespace vxl {

namespace {
constexpr int32_t UnpreparedRoutineCode = 901;

bool IsFunctionCall(const TVXLExprToken* Call) {
  return Call->Kind == TokenKind::Function && Call->Code == FunctionCode::UserDefined;
}

// The parameter declarations of a routine, then its result declaration.
std::vector<TVXLExprToken*> Declarations(TVXLExprToken* Routine) {
  std::vector<TVXLExprToken*> Result;
  if (!Routine) return Result;
  for (int32_t Part : {0, 2})
    if (TVXLExprToken* List = Routine->Arg(Part))
      for (const auto& P : List->Args())
        if (P && P->Kind == TokenKind::RoutineParamDefinition) Result.push_back(P.get());
  return Result;
}
// The values bound in a routine's tree while one run of it is in progress,
// put back when a recursive call of it returns. The tree is shared by every
// level: the inner run rebinds references to its own variables (freed
// when it ends) and overwrites the results of operators and calls that the
// outer run has evaluated but not used yet (the left operand of
// "N * F(N - 1)", the first call of "F(N - 1) + F(N - 2)").
class TTreeSnapshot {
 public:
  explicit TTreeSnapshot(TVXLExprToken* Root) {
    if (Root) Take(Root);
  }
  ~TTreeSnapshot() {
    for (TEntry& E : Entries_) Restore(E);
  }
  TTreeSnapshot(const TTreeSnapshot&) = delete;
  TTreeSnapshot& operator=(const TTreeSnapshot&) = delete;

 private:
  struct TEntry {
    TVXLExprToken* Token;
    TVXLValue* Value;
    bool Owned;
    std::unique_ptr<TVXLContainedValue> Content;
  };

  static TVXLContainedValue* ContentOf(TVXLValue* V) {
    if (auto* R = dynamic_cast<TVXLRoutineValue*>(V)) return &R->ResultCopy();
    if (dynamic_cast<TVXLRowValuesValue*>(V)) return nullptr;
    return dynamic_cast<TVXLContainedValue*>(V);
  }

  void Take(TVXLExprToken* T) {
    for (; T; T = T->Left.get()) {  // down a left spine in a loop
      TEntry E{T, T->ResultValue, T->OwnsResult, nullptr};
      if (T->ResultValue && T->OwnsResult)
        if (TVXLContainedValue* C = ContentOf(T->ResultValue)) {
          E.Content = std::make_unique<TVXLContainedValue>(true);
          E.Content->AssignValue(*C, true);
        }
      Entries_.push_back(std::move(E));
      if (T->Right) Take(T->Right.get());
      for (const auto& A : T->Args())
        if (A) Take(A.get());
    }
  }

  static void Restore(TEntry& E) noexcept {
    TVXLExprToken* T = E.Token;
    if (!E.Owned || !E.Value) {
      // A borrowed (or absent) binding: whatever the inner run bound
      // here may be gone.
      if (T->ResultValue != E.Value || T->OwnsResult != E.Owned) {
        T->FreeResult();
        T->ResultValue = E.Value;
        T->OwnsResult = E.Owned;
      }
      return;
    }
    if (T->ResultValue != E.Value || !E.Content) return;
    try {
      if (TVXLContainedValue* C = ContentOf(T->ResultValue)) C->AssignValue(*E.Content, true);
    } catch (...) {
    }
  }

  std::vector<TEntry> Entries_;
};

}  // namespace

TVXLRoutineValue::TVXLRoutineValue(TVXLLocalEvaluator& Evaluator, TVXLExprToken* CallToken)
    : Evaluator_(Evaluator), CallToken_(CallToken), Result_(std::make_unique<TVXLContainedValue>()) {
  for (TVXLValue* V : {static_cast<TVXLValue*>(this), static_cast<TVXLValue*>(Result_.get())}) {
    V->SetDataType(CallToken->DataType);
    V->SetSubType(CallToken->SubType);
    V->SetSize(CallToken->Size);
    V->SetScale(CallToken->Scale);
  }
}

TVXLRoutineValue::~TVXLRoutineValue() { Unprepare(); }

void TVXLRoutineValue::Prepare(const std::string& RoutineName) {
  Unprepare();
  Database_ = &OpenForPrepare(Evaluator_, [&](TVXLLocalDatabaseManager& Database) {
    auto Procedure = std::make_unique<TVXLLocalProcedureManager>(Database);
    Procedure->Prepare(RoutineName, IsFunctionCall(CallToken_), true);
    // Parameters and the result cursor are saved around each run, so that
    // the routine may call itself.
    Procedure->CalledFromRoutine = true;
    Procedure_ = Procedure.release();
  });
}

void TVXLRoutineValue::Unprepare() noexcept {
  CloseCursor(true);
  SetReferencedValue(nullptr);
  if (Procedure_) {
    // A database closed at once frees its procedures itself.
    if (Database_ && Database_->Procedures().Contains(Procedure_)) delete Procedure_;
    Procedure_ = nullptr;
  }
  ReleaseDatabase(Database_);
}

void TVXLRoutineValue::CloseCursor(bool Free) noexcept {
  Row_.reset();
  if (Free)
    Cursor_.reset();
  else
    (void)Cursor_.release();
}

void TVXLRoutineValue::Execute(TVXLExprToken* CallToken) {
  CloseCursor(true);
  // A call that borrowed its routine lost it when the routine closed.
  if (Procedure_ && Procedure_->Dropped()) {
    const bool FromRoutine = Procedure_->CalledFromRoutine;
    Prepare(CallToken->Name);
    Procedure_->CalledFromRoutine = FromRoutine;
  }
  if (!Procedure_) RaiseUnprepared(CallToken->Name);
  // What the call writes is the calling statement's own routine write (a
  // cursor of the statement whose filter calls routines keeps what it
  // found through those): the statement is named by its tree's root.
  const TVXLExprToken* Statement = CallToken;
  while (Statement->Parent) Statement = Statement->Parent;
  TVXLRoutineCallers::TScope Caller(Statement);
  try {
    TVXLLocalProcedureManager& Procedure = *Procedure_;
    TVXLRoutineManager* Manager = Procedure.RoutineManager();
    const std::vector<TVXLExprToken*> Decls = Declarations(Manager ? Manager->RoutineToken() : nullptr);
    TVXLEvaluatorContext& Context = Procedure.Context();
    // Another call of the routine may have left the list on values that
    // are gone.
    Procedure.BindParams();
    TVXLArgumentTransfer Transfer(Evaluator_, CallToken);
    // The arguments are read before this level's parameters exist: an
    // argument may read the caller's own parameter of the same routine.
    Transfer.TakeInputs(Procedure.Params());
    std::unique_ptr<TVXLCursor> Result;
    std::unique_ptr<TVXLContainedValue> Returned;
    {
      // Put back last, after the parameters of this level are gone.
      std::unique_ptr<TTreeSnapshot> Outer;
      if (Manager && Manager->ActiveCalls > 0) Outer = std::make_unique<TTreeSnapshot>(Manager->RoutineToken());
      size_t Pushed = 0;
      struct TRestore {
        TVXLEvaluatorContext& C;
        const std::vector<TVXLExprToken*>& D;
        size_t& N;
        TVXLLocalProcedureManager& P;
        ~TRestore() {
          while (N > 0) C.PopValue(D[--N]);
          try {
            P.BindParams();
          } catch (...) {
          }
        }
      } Restore{Context, Decls, Pushed, Procedure};
      {
        TVXLContextSwap Swap(Evaluator_, Context);
        for (TVXLExprToken* D : Decls) {
          Context.PushValue(D);
          ++Pushed;
          Evaluator_.Evaluate(D);
          if (D->Code == ParamCode::Result && D->ResultValue) D->ResultValue->SetNull(true);
        }
      }
      Procedure.BindParams();
      Transfer.GiveInputs(Procedure.Params());
      Result.reset(Procedure.Execute());
      // A call of the routine from another call token inside this run
      // (A calls B calls A) bound this list to values of its own level,
      // gone by now: back to this level's values before they are read.
      Procedure.BindParams();
      Transfer.TakeOutputs(Procedure.Params());
      if (IsFunctionCall(CallToken)) {
        Returned = std::make_unique<TVXLContainedValue>();
        for (TVXLExprToken* D : Decls)
          if (D->Code == ParamCode::Result && D->ResultValue) Returned->AssignValue(*D->ResultValue, true);
      }
    }
    // After the outer run's values are back: this call's own result is
    // among them.
    if (Returned) {
      Result_->Assign(*Returned);
      SetReferencedValue(Result_.get());
    }
    // The caller's own values are back: outputs may go to them now.
    Transfer.GiveOutputs();
    if (Result) {
      std::unique_ptr<TVXLCursorRow> Row = Result->CreateRow();
      ReadCursorRow(*Result, *Row);
      Cursor_ = std::move(Result);
      Row_ = std::move(Row);
    }
  } catch (const EVXLException& E) {
    RaiseWrappedError(E, "procedure", CallToken->Line, CallToken->Column);
  }
}

void TVXLRoutineValue::RaiseCursorClosed(const std::string& Name) {
  RaiseVXLError(1000, "An error occurred with the cursor %s (%s)",
                {Name, "An attempt was made to access a closed cursor"});
}

void TVXLRoutineValue::RaiseUnprepared(const std::string& Name) {
  const int32_t Line = CallToken_->Line;
  const int32_t Column = CallToken_->Column;
  throw EVXLException(
      UnpreparedRoutineCode,
      FormatVXLMessage("An error occurred with the procedure at line %s and column %s (%s)",
                       {std::to_string(Line), std::to_string(Column),
                        FormatVXLMessage("An attempt was made to execute the unprepared procedure %s", {Name})}),
      Line, Column);
}

void BindRoutineCall(TVXLLocalEvaluator& Evaluator, TVXLExprToken* Node) {
  if (auto* V = dynamic_cast<TVXLRoutineValue*>(Node->ResultValue); V && V->Procedure()) return;
  auto Value = std::make_unique<TVXLRoutineValue>(Evaluator, Node);
  Value->Prepare(Node->Name);
  Node->SetResultValue(std::move(Value));
}

}  // namespace vxl
