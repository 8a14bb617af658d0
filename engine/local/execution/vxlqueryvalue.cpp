#include "local/execution/vxlqueryvalue.h"

#include <algorithm>

#include "foundation/vxlerror.h"
#include "foundation/vxlmemstream.h"
#include "sql/vxlinlookup.h"
#include "local/execution/vxllocaleval.h"
#include "local/execution/vxlquerymgr.h"
#include "local/execution/vxlrowreads.h"
#include "local/storage/vxltablemgr.h"
#include "local/management/vxllocaldbmgr.h"
#include "model/vxlcolumn.h"
#include "model/vxlcursor.h"
#include "sql/vxlbuilder.h"
#include "sql/vxldatatype.h"
#include "sql/vxltokencodes.h"
#include "sql/vxltreealgebra.h"

namespace vxl {

TVXLQueryValue::TVXLQueryValue(TVXLLocalEvaluator& Evaluator, TVXLExprToken* QueryToken)
    : Evaluator_(Evaluator), QueryToken_(QueryToken) {}

TVXLQueryValue::~TVXLQueryValue() {
  SetReferencedValue(nullptr);
  Row_.reset();
  Cursor_.reset();
  Manager_.reset();
}

void TVXLQueryValue::RaiseNotScalarError() {
  TVXLExprBuilder Builder;
  const std::string SQL = MaskStatementText(Builder.BuildText(QueryToken_, false, false, false));
  RaiseVXLError(1011, "An error occurred with the %s %s (%s)",
                {"query", SQL, "A scalar query can only return a single value"});
}

namespace {
// The operand of IN, NOT IN, EXISTS or a derived table may have many rows.
bool MayHaveRows(const TVXLExprToken* Query) {
  const TVXLExprToken* P = Query->Parent;
  if (!P) return true;
  if (P->Kind == TokenKind::Predicate && (P->Code == PredicateCode::In || P->Code == PredicateCode::NotIn))
    return true;
  if (P->Kind == TokenKind::Function && P->Code == FunctionCode::Exists) return true;
  return P->Kind == TokenKind::TableReference;
}

// Collects into Outer the references of the tree under Root, the trees of
// the sub-queries it holds included, that read a row outside it; False when
// the tree reads anything else that may change between two evaluations of
// one row scope.
bool CollectOuter(const TVXLExprToken* Root, std::vector<TVXLExprToken*>& Outer) {
  return WalkRowReads(Root, true, [&](const TVXLExprToken* Token) {
    if (!Token->TableRef() || !IsWithin(Token->TableRef(), Root)) Outer.push_back(const_cast<TVXLExprToken*>(Token));
    return true;
  });
}
// Whether the tree under Root reads no row outside it and nothing that may
// change within one row scope, calls of routines and volatile functions
// aside: a query whose runs in one scope differ only by what those calls
// do. Such a query is run once per scope, as any query that reads no
// outer row is: its calls run once per row it produces, not once per row
// of the query that tests it.
bool ReadsNoOuterRowButCalls(const TVXLExprToken* Token, const TVXLExprToken* Root) {
  for (; Token; Token = Token->Left.get()) {  // down a left spine in a loop
    switch (Token->Kind) {
      case TokenKind::ColumnReference:
      case TokenKind::OuterColumnReference:
        if (!Token->TableRef()) {
          // COUNT(*) reads no column.
          const TVXLExprToken* P = Token->Parent;
          if (Token->Kind != TokenKind::ColumnReference || !P || P->Kind != TokenKind::Function ||
              P->Code != FunctionCode::Count)
            return false;
        } else if (!IsWithin(Token->TableRef(), Root)) {
          return false;
        }
        break;
      case TokenKind::ParamReference:
      case TokenKind::VariableReference:
      case TokenKind::RowColumnReference:
        return false;
      default:
        break;
    }
    if (!ReadsNoOuterRowButCalls(Token->Right.get(), Root)) return false;
    for (const auto& A : Token->Args())
      if (!ReadsNoOuterRowButCalls(A.get(), Root)) return false;
  }
  return true;
}
}  // namespace

void TVXLQueryValue::CollectBinding() {
  BindingCollected_ = true;
  const TVXLExprToken* P = QueryToken_->Parent;
  IsExistsOperand_ = P && P->Kind == TokenKind::Function && P->Code == FunctionCode::Exists;
  // The whole list of IN or NOT IN, after the tested value.
  IsInOperand_ = P && P->Kind == TokenKind::Predicate &&
                 (P->Code == PredicateCode::In || P->Code == PredicateCode::NotIn) && P->ArgCount() == 2 &&
                 P->Arg(1) == QueryToken_ && P->Arg(0);
  IsScalar_ = !MayHaveRows(QueryToken_);
  Outer_.clear();
  MayKeep_ = CollectOuter(QueryToken_, Outer_);
  if (!MayKeep_) {
    Outer_.clear();
    MayKeep_ = ReadsNoOuterRowButCalls(QueryToken_, QueryToken_);
  }
}

uint32_t TVXLQueryValue::ChangeSum() const { return static_cast<uint32_t>(Manager_->SourceChangeSum()); }

bool TVXLQueryValue::BindingKey(std::string& Key) {
  Key.clear();
  if (!Stream_) Stream_ = std::make_unique<TVXLMemoryStream>();
  TVXLMemoryStream& Stream = *Stream_;
  for (TVXLExprToken* T : Outer_) {
    // The value the reference reads now: its binding is that of the last
    // run, and the row it reads may since be another one (a join condition
    // tests the rows of its table in a row of its own).
    TVXLValue* V = QueryColumnValue(T);
    if (!V) V = T->ResultValue;
    if (!V) return false;
    // The type first: equal bytes of two types are not one value.
    const int32_t Type = V->GetDataType();
    Key.append(reinterpret_cast<const char*>(&Type), sizeof Type);
    Stream.Clear();
    // The value's own bytes: a computed column of a row (a view's computed
    // item) writes nothing in its row's stream form, yet is a value.
    V->TVXLValue::SaveToStream(Stream);
    const int64_t Size = Stream.GetSize();
    Key.append(reinterpret_cast<const char*>(Stream.GetBuffer().data()), static_cast<size_t>(Size));
  }
  return true;
}

void TVXLQueryValue::KeepBinding() {
  KeptScope_ = 0;
  if (!MayKeep_ || Evaluator_.RowScope() == 0 || !Manager_ || !BindingKey(KeptKey_)) {
    Answers_.clear();
    Values_.clear();
    return;
  }
  KeptChangeSum_ = ChangeSum();
  KeptEmpty_ = Cursor_->GetEof();
  KeptRows_ = true;
  KeptScope_ = Evaluator_.RowScope();
  if (IsScalar_) {
    if (ValuesScope_ != KeptScope_ || ValuesChangeSum_ != KeptChangeSum_ || Values_.size() >= MaxAnswers) {
      Values_.clear();
      ValuesScope_ = KeptScope_;
      ValuesChangeSum_ = KeptChangeSum_;
    }
    // A large object stays with its run: a copy of one may be as large as
    // the table it came from.
    TVXLValue* V = Row_->RowValues().GetValue(FirstColumn_);
    if (V && V->GetDataType() != DataTypeLargeObject) {
      auto Copy = std::make_unique<TVXLContainedValue>();
      Copy->AssignValue(*V, true);
      Values_[KeptKey_] = std::move(Copy);
    }
    return;
  }
  if (!IsExistsOperand_) return;
  if (AnswersScope_ != KeptScope_ || AnswersChangeSum_ != KeptChangeSum_ || Answers_.size() >= MaxAnswers) {
    Answers_.clear();
    AnswersScope_ = KeptScope_;
    AnswersChangeSum_ = KeptChangeSum_;
  }
  Answers_[KeptKey_] = !KeptEmpty_;
}

void TVXLQueryValue::KeepAnswer(bool HasRows) {
  // Only among the answers of the kept run's scope and tables, as they are.
  if (KeptScope_ == 0 || KeptScope_ != Evaluator_.RowScope() || AnswersScope_ != KeptScope_ ||
      AnswersChangeSum_ != KeptChangeSum_ || Answers_.size() >= MaxAnswers || ChangeSum() != KeptChangeSum_ ||
      (!ScratchIsBinding_ && !BindingKey(Scratch_)))
    return;
  Answers_[Scratch_] = HasRows;
}

bool TVXLQueryValue::KeptResultServes() {
  KnownAnswer_ = -1;
  KnownValue_ = nullptr;
  ScratchIsBinding_ = false;
  // Without a cursor (runs answered from a work list alone) the answers
  // serve.
  if (KeptScope_ == 0 || KeptScope_ != Evaluator_.RowScope() || !Manager_) return false;
  if (ChangeSum() != KeptChangeSum_) return false;
  if (!BindingKey(Scratch_)) return false;
  ScratchIsBinding_ = true;
  if (KeptRows_ && Cursor_ && Scratch_ == KeptKey_) return true;
  // A scalar's values were given in this scope over these tables, as the
  // answers below.
  if (IsScalar_ && ValuesScope_ == KeptScope_ && ValuesChangeSum_ == KeptChangeSum_)
    if (const auto It = Values_.find(Scratch_); It != Values_.end()) KnownValue_ = It->second.get();
  // The answers were given in this scope over these tables (KeepBinding
  // drops them otherwise).
  if (const auto It = Answers_.find(Scratch_); It != Answers_.end()) KnownAnswer_ = It->second ? 1 : 0;
  return false;
}

bool TVXLQueryValue::AnswerDirectly() {
  int8_t Answer = -1;
  if (IsExistsOperand_) {
    Answer = Manager_->AnswerExists();
  } else {
    const TVXLExprToken* P = QueryToken_->Parent;
    // The tested value only while the predicate reads it for the row read
    // now: run on its own, the query would read a value its row may have
    // freed since. It then runs as any other query.
    TVXLValue* Tested = Evaluator_.InPredicateRunning() == P ? P->Arg(0)->ResultValue : nullptr;
    // A NULL tested value gives NULL before the query is asked.
    if (Tested && !Tested->GetIsNull()) Answer = Manager_->AnswerIn(*Tested, P->PartialLength(), P->Arg(0)->Collation);
  }
  if (Answer < 0) return false;
  ++Evaluator_.SubQueryRuns;
  ++Evaluator_.SubQueryDirectRuns;
  KnownAnswer_ = Answer;
  // An answer of IN stands for the tested value too: it is not kept.
  if (!IsExistsOperand_) return true;
  // The first run of a scope answered so: the scope is kept for its
  // answers (the cursor's rows are an older run's, or there are none).
  if (KeptScope_ != Evaluator_.RowScope() && MayKeep_ && Evaluator_.RowScope() != 0) {
    KeptScope_ = Evaluator_.RowScope();
    KeptChangeSum_ = ChangeSum();
    KeptRows_ = false;
    Answers_.clear();
    AnswersScope_ = KeptScope_;
    AnswersChangeSum_ = KeptChangeSum_;
  }
  KeepAnswer(Answer == 1);
  return true;
}

void TVXLQueryValue::ExecuteQuery() {
  if (!BindingCollected_) CollectBinding();
  const bool Kept = KeptResultServes();
  // EXISTS reads the answer; the cursor keeps the rows of its last run.
  if (KnownAnswer_ >= 0) return;
  if (KnownValue_) {
    SetReferencedValue(KnownValue_);
    return;
  }
  if (Kept) {
    // No rows: nothing has read one into the row since the run cleared it.
    if (KeptEmpty_) return;
    // The rows are those of the last run; an IN walk may have moved the
    // cursor and overwritten the row since.
    Cursor_->First();
    if (Cursor_->GetEof()) {
      Row_->Clear();
    } else {
      Cursor_->GetCurrentRow(*Row_, false);
      ++Evaluator_.SubQueryRowReads;
    }
    SetReferencedValue(Row_->RowValues().GetValue(FirstColumn_));
    return;
  }
  // A run of EXISTS, IN or NOT IN over one table may be answered by
  // looking the outer value up in a work list of the table (kept by the
  // earlier runs of the scope, or by an earlier statement), the first run
  // as well: the result's rows (those of an earlier run, or none yet)
  // stay as they are.
  if (IsExistsOperand_ || IsInOperand_) {
    if (!Manager_) {
      Manager_ = std::make_unique<TVXLQueryManager>(Evaluator_, QueryToken_);
      Manager_->Prepare();
    }
    if (AnswerDirectly()) return;
  }
  KeptScope_ = 0;
  ++Evaluator_.SubQueryRuns;
  // The cursor's rows change: a lookup of the last run's values no longer
  // stands for them.
  ++Runs_;
  Lookup_.reset();
  bool Generated = false;
  if (!Manager_) {
    Manager_ = std::make_unique<TVXLQueryManager>(Evaluator_, QueryToken_);
    Manager_->Prepare();
  }
  Manager_->FirstRowEnough = IsExistsOperand_;
  if (!Cursor_) {
    std::unique_ptr<TVXLCursor> Result;
    Manager_->Execute(true, QueryToken_->Name.empty() ? "Query" : QueryToken_->Name.str(), true, Result, Generated, false);
    Cursor_ = std::move(Result);
    if (!Cursor_) {
      SetReferencedValue(nullptr);
      return;
    }
    Row_ = Cursor_->CreateRow();
    FirstColumn_ = -1;
    TVXLCursorColumns& Visible = Cursor_->CursorColumns();
    if (Visible.Count() > 0)
      if (TVXLColumn* C = Visible.GetColumn(0)->GetSourceColumn()) FirstColumn_ = C->Index();
    for (int32_t I = 0; FirstColumn_ < 0 && I < Cursor_->Columns().Count(); ++I) {
      auto* C = static_cast<TVXLColumn*>(Cursor_->Columns().Item(I));
      if (!C->Hidden() && C->GetName() != RowIDColumnName) FirstColumn_ = C->Index();
    }
    if (FirstColumn_ < 0) FirstColumn_ = 0;
  } else {
    std::unique_ptr<TVXLCursor> None;
    Manager_->Execute(false, std::string(), true, None, Generated, false);
    TVXLQueryResultTableManager::TJustRun Run(Manager_->ResultManager(), Manager_.get());
    Cursor_->Refresh();
    Manager_->RangeCursorAgain(*Cursor_);
  }
  if (TVXLTableManager* Result = Manager_->ResultManager())
    Evaluator_.SubQueryResultRows += static_cast<uint64_t>(std::max(0, Result->GetRowCount()));
  Cursor_->First();
  if (Cursor_->GetEof()) {
    Row_->Clear();
  } else {
    Cursor_->GetCurrentRow(*Row_, false);
    ++Evaluator_.SubQueryRowReads;
    if (!MayHaveRows(QueryToken_) && Cursor_->GetRowCount() > 1) RaiseNotScalarError();
  }
  SetReferencedValue(Row_->RowValues().GetValue(FirstColumn_));
  KeepBinding();
}

int8_t TVXLQueryValue::LookUpIn(TVXLValue& Tested, int32_t PartialLength, int32_t Collation) {
  if (!Cursor_ || !Row_ || KnownAnswer_ >= 0) return -1;
  if (LookupRun_ != Runs_) {
    LookupRun_ = Runs_;
    LookupTests_ = 0;
    LookupRefused_ = false;
    Lookup_.reset();
  }
  if (LookupRefused_ || ++LookupTests_ < 2) return -1;
  if (Lookup_ && !Lookup_->ComparesAs(PartialLength, Collation)) Lookup_.reset();
  if (!Lookup_) {
    auto Made = std::make_unique<TVXLInLookup>();
    Made->Begin(PartialLength, Collation);
    bool Kept = true;
    for (Cursor_->First(); Kept && !Cursor_->GetEof(); Cursor_->Next()) {
      Cursor_->GetCurrentRow(*Row_, false);
      ++Evaluator_.SubQueryRowReads;
      Kept = Made->Add(Row_->RowValues().GetValue(FirstColumn_));
    }
    if (!Kept) {
      LookupRefused_ = true;
      return -1;
    }
    Made->Finish();
    Lookup_ = std::move(Made);
  }
  return Lookup_->Find(Tested);
}

}  // namespace vxl
