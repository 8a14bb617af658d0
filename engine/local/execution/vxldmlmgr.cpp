#include "local/execution/vxldmlmgr.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/vxlerror.h"
#include "local/execution/vxlcursorvalue.h"
#include "local/execution/vxlkeyrange.h"
#include "local/execution/vxlquerymgr.h"
#include "local/execution/vxlqueryvalue.h"
#include "local/management/vxllocalsessionmgr.h"
#include "local/storage/vxllocalcursor.h"
#include "local/storage/vxlrowset.h"
#include "local/storage/vxltablemgr.h"
#include "model/vxlcolumn.h"
#include "model/vxlcursor.h"
#include "sql/vxlcontainedvalue.h"
#include "sql/vxltokencodes.h"
#include "sql/vxltreealgebra.h"

namespace vxl {

namespace {

// Ends a statement-level update of a cursor on every path: End commits the
// statement's rows as one commit; a failure of the work or of that commit
// cancels every row of the statement, so that the session sees the table,
// and holds its locks, as before the statement. The row set is unfrozen in
// both cases.
class TStatementUpdate {
 public:
  explicit TStatementUpdate(TVXLLocalCursor& Cursor, bool Freeze) : Cursor_(Cursor), Frozen_(Freeze) {
    Cursor_.BeginStatementUpdate();
    if (Frozen_) Cursor_.FreezeRowSet(true);
  }
  void End() {
    Unfreeze();
    Cursor_.EndStatementUpdate();
    Ended_ = true;
  }
  ~TStatementUpdate() {
    if (Ended_) return;
    try {
      Unfreeze();
      Cursor_.Manager.CancelUpdate();
    } catch (...) {
    }
  }
  TStatementUpdate(const TStatementUpdate&) = delete;
  TStatementUpdate& operator=(const TStatementUpdate&) = delete;

 private:
  void Unfreeze() {
    if (!Frozen_) return;
    Frozen_ = false;
    Cursor_.FreezeRowSet(false);
  }
  TVXLLocalCursor& Cursor_;
  bool Frozen_;
  bool Ended_ = false;
};

// Frees a row-set freeze of a source cursor on every path.
struct TFrozenSource {
  TVXLLocalCursor* Cursor;
  explicit TFrozenSource(TVXLLocalCursor* C) : Cursor(C) {
    if (Cursor) Cursor->FreezeRowSet(true);
  }
  ~TFrozenSource() {
    if (!Cursor) return;
    try {
      Cursor->FreezeRowSet(false);
    } catch (...) {
    }
  }
};

// The row positions of a cursor's visible columns, in order.
std::vector<int32_t> VisibleColumns(TVXLCursor& Cursor) {
  std::vector<int32_t> Out;
  TVXLCursorColumns& Visible = Cursor.CursorColumns();
  for (int32_t I = 0; I < Visible.Count(); ++I)
    if (TVXLColumn* C = Visible.GetColumn(I)->GetSourceColumn()) Out.push_back(C->Index());
  if (Out.empty())
    for (int32_t I = 0; I < Cursor.Columns().Count(); ++I) {
      auto* C = static_cast<TVXLColumn*>(Cursor.Columns().Item(I));
      if (!C->Hidden() && C->GetName() != RowIDColumnName) Out.push_back(C->Index());
    }
  return Out;
}

// The row positions of a table cursor's own columns, in order, without the
// row identifier.
std::vector<int32_t> TableColumns(TVXLCursor& Cursor) {
  std::vector<int32_t> Out;
  for (int32_t I = 0; I < Cursor.Columns().Count(); ++I) {
    auto* C = static_cast<TVXLColumn*>(Cursor.Columns().Item(I));
    if (!C->Hidden() && C->GetName() != RowIDColumnName) Out.push_back(C->Index());
  }
  return Out;
}

// Whether Target holds exactly Source's value in Source's type, so that
// assigning Source to it would change nothing: same type attributes, same
// NULL state, the same bits of a number, the same bytes of a varying text.
// Other types answer False (the assignment decides).
bool HoldsSame(TVXLValue& Target, TVXLValue& Source) {
  const int32_t Type = Source.GetDataType();
  if (Target.GetDataType() != Type || Target.GetSubType() != Source.GetSubType() ||
      Target.GetScale() != Source.GetScale())
    return false;
  const bool Null = Source.GetIsNull();
  if (Target.GetIsNull() != Null) return false;
  if (Null) return true;
  switch (Type) {
    case DataTypeBoolean: return Target.GetRawBoolean() == Source.GetRawBoolean();
    case DataTypeSmallInt: return Target.GetRawSmallInt() == Source.GetRawSmallInt();
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeYearMonthInterval: return Target.GetRawInteger() == Source.GetRawInteger();
    case DataTypeBigInt:
    case DataTypeTimestamp:
    case DataTypeDayTimeInterval: return Target.GetRawLargeInt() == Source.GetRawLargeInt();
    case DataTypeDecimal: return Target.GetRawDecimal() == Source.GetRawDecimal();
    case DataTypeFloat: {
      const double A = Target.GetRawFloat(), B = Source.GetRawFloat();
      return std::memcmp(&A, &B, sizeof A) == 0;
    }
    case DataTypeCharacter: {
      if (IsFixedTextType(Type, Source.GetSubType())) return false;
      std::string ScratchA, ScratchB;
      return Target.GetRawTextView(ScratchA) == Source.GetRawTextView(ScratchB);
    }
    default: return false;
  }
}

}  // namespace

TVXLDmlManager::TVXLDmlManager(TVXLLocalEvaluator& Evaluator, TVXLExprToken* Statement)
    : TVXLExecutionManager(Evaluator, Statement) {
  Query_ = Statement ? Statement->Arg(0) : nullptr;
  TVXLExprToken* From = Query_ ? Query_->Arg(QueryArg::From) : nullptr;
  Target_ = From ? From->Arg(0) : nullptr;
}

TVXLDmlManager::~TVXLDmlManager() = default;

TVXLLocalCursor* TVXLDmlManager::TargetCursor() const { return Value_ ? Value_->Cursor() : nullptr; }

const char* TVXLDmlManager::Verb() const {
  switch (Statement_->Code) {
    case StatementCode::Insert: return "inserted";
    case StatementCode::Update: return "updated";
    default: return "deleted";
  }
}

void TVXLDmlManager::Prepare() {
  if (!Target_) TVXLLocalEvaluator::RaiseNotAvailable("target table");
  TVXLContextSwap Swap(Evaluator_, *Context_);
  if (!TVXLCursorValue::Of(Target_)) Target_->SetResultValue(std::make_unique<TVXLCursorValue>(Evaluator_, Target_));
  Value_ = TVXLCursorValue::Of(Target_);
  Value_->Open();
  // A computed column (of the table, or a computed item of the view) takes
  // no value: INSERT and UPDATE that name one are refused before any row.
  if (Statement_->Code == StatementCode::Insert || Statement_->Code == StatementCode::Update)
    if (TVXLExprToken* Items = Query_->Arg(QueryArg::SelectList)) {
      TVXLLocalCursor& Cursor = *Value_->Cursor();
      for (const auto& Item : Items->Args()) {
        if (!Item || !Item->Left || Item->Left->ColumnNo() < 0 || Item->Left->ColumnNo() >= Cursor.Columns().Count())
          continue;
        if (static_cast<TVXLColumn*>(Cursor.Columns().Item(Item->Left->ColumnNo()))->Computed())
          RaiseVXLError(CursorErrorCode, "An error occurred with the cursor %s (%s)",
                        {Cursor.Name(), "The computed column " + Item->Left->Name + " cannot be written"});
      }
    }
  if (Statement_->Code == StatementCode::Insert)
    if (TVXLExprToken* Source = Query_->Arg(QueryArg::InsertSource)) {
      Source_ = std::make_unique<TVXLQueryManager>(Evaluator_, Source);
      Source_->RequestSensitive = true;
      Source_->Prepare();
    }
}

bool TVXLDmlManager::RowPasses() {
  if (Quick_.Ready()) {
    ++RowsTestedDirectly;
    return Quick_.Passes();
  }
  std::vector<TVXLExprToken*> Conditions;
  bool Passes = true;
  for (int32_t Part : {-1, QueryArg::Where}) {
    TVXLExprToken* List = Part < 0 ? Target_->Arg(TableRefArg::Conditions) : Query_->Arg(Part);
    if (!List) continue;
    for (const auto& C : List->Args()) {
      if (!C) continue;
      if (!QuickTried_) Conditions.push_back(C.get());
      if (!Passes) continue;
      Evaluator_.Evaluate(C.get());
      if (!TVXLLocalEvaluator::IsTrue(C.get())) Passes = false;
    }
  }
  // The first row, evaluated the long way, has bound every operand the
  // quick test reads; the later rows of this execution take the quick test
  // when the condition has its shape.
  if (!QuickTried_) {
    QuickTried_ = true;
    if (!Conditions.empty()) Quick_.Build(Conditions, Evaluator_, Value_->Row()->RowValues());
  }
  return Passes;
}

namespace {

// The IN predicates among the conjuncts of Condition (ANDs walked).
void CollectInConjuncts(TVXLExprToken* Condition, std::vector<TVXLExprToken*>& Found) {
  for (; Condition && Condition->Kind == TokenKind::BinaryOperator && Condition->Code == OperatorCode::And;
       Condition = Condition->Left.get())
    CollectInConjuncts(Condition->Right.get(), Found);
  if (Condition && Condition->Kind == TokenKind::Predicate && Condition->Code == PredicateCode::In &&
      Condition->PartialLength() == 0 && Condition->ArgCount() >= 2 && Condition->Arg(0) &&
      Condition->Arg(0)->Kind == TokenKind::ColumnReference && Condition->Arg(0)->ColumnNo() >= 0)
    Found.push_back(Condition);
}

// A value known before any row is read: a constant or a dynamic parameter,
// negated or not.
bool IsKnownValue(const TVXLExprToken* T) {
  if (T && T->Kind == TokenKind::UnaryOperator && T->Code == OperatorCode::Negate && !T->Right) T = T->Left.get();
  return T && (T->Kind == TokenKind::Constant || T->Kind == TokenKind::DynamicParamReference);
}

}  // namespace

bool TVXLDmlManager::KeyListRows(TVXLLocalCursor& Cursor, const std::vector<TVXLExprToken*>& Conditions,
                                 std::vector<int32_t>& Rows) {
  std::vector<TVXLExprToken*> Ins;
  for (TVXLExprToken* C : Conditions) CollectInConjuncts(C, Ins);
  for (TVXLExprToken* In : Ins) {
    TVXLExprToken* Column = In->Arg(0);
    const TVXLKeyRange Range = ChooseKeyRange(Cursor, {TVXLKeyTerm{Column, OperatorCode::Equal, Column}});
    if (!Range.Usable() || Range.Equal.empty()) continue;
    std::vector<TVXLValue*> Keys;
    // The sub-query's values are copied: its row is read over for each.
    std::vector<std::unique_ptr<TVXLContainedValue>> Copies;
    TVXLExprToken* Query = In->Arg(1);
    if (In->ArgCount() == 2 && Query && Query->Kind == TokenKind::Query) {
      // A query that reads the row under test gives other keys for each.
      if (Query->Code == ClauseCode::CorrelatedQuery) continue;
      Evaluator_.Evaluate(Query);
      auto* Value = dynamic_cast<TVXLQueryValue*>(Query->ResultValue);
      TVXLCursor* Result = Value ? Value->Cursor() : nullptr;
      if (!Value || Value->KnownAnswer() >= 0 || !Result || !Value->Row()) continue;
      TVXLCursorRow& Row = *Value->Row();
      for (Result->First(); !Result->GetEof(); Result->Next()) {
        Result->GetCurrentRow(Row, false);
        ++Evaluator_.SubQueryRowReads;
        TVXLValue* V = Row.RowValues().GetValue(Value->FirstColumn());
        if (!V || V->GetIsNull()) continue;
        Copies.push_back(std::make_unique<TVXLContainedValue>());
        Copies.back()->AssignValue(*V, true);
        Keys.push_back(Copies.back().get());
      }
    } else {
      bool Known = true;
      for (int32_t I = 1; I < In->ArgCount() && Known; ++I) Known = IsKnownValue(In->Arg(I));
      if (!Known) continue;
      for (int32_t I = 1; I < In->ArgCount(); ++I) {
        Evaluator_.Evaluate(In->Arg(I));
        Keys.push_back(In->Arg(I)->ResultValue);
      }
    }
    if (CollectKeyListRows(Cursor, Range.IndexNo, Keys, Rows)) return true;
  }
  return false;
}

bool TVXLDmlManager::KeyRangeRows(TVXLLocalCursor& Cursor, std::vector<int32_t>& Rows) {
  std::vector<TVXLKeyTerm> Terms;
  std::vector<TVXLExprToken*> Conditions;
  for (int32_t Part : {-1, QueryArg::Where}) {
    TVXLExprToken* List = Part < 0 ? Target_->Arg(TableRefArg::Conditions) : Query_->Arg(Part);
    if (!List) continue;
    for (const auto& C : List->Args()) {
      CollectKeyTerms(C.get(), Terms);
      if (C) Conditions.push_back(C.get());
    }
  }
  // An equality on a leading key column narrows at least as well as a list
  // of keys; a bound alone may take in far more rows than the list names.
  const TVXLKeyRange Range = Terms.empty() ? TVXLKeyRange{} : ChooseKeyRange(Cursor, Terms);
  if (Range.Usable() && !Range.Equal.empty()) return CollectKeyRangeRows(Cursor, Range, Evaluator_, Rows);
  // An empty table has no row to test: the list's query is not run for it,
  // as the row-by-row test would not run it.
  if (Cursor.GetRowCount() > 0 && KeyListRows(Cursor, Conditions, Rows)) return true;
  return Range.Usable() && CollectKeyRangeRows(Cursor, Range, Evaluator_, Rows);
}

bool TVXLDmlManager::Execute() {
  TVXLExecutionManager::Execute();
  ClearPlan();
  TVXLLocalSessionManager* S = Session();
  TVXLContextSwap Swap(Evaluator_, *Context_);
  TVXLLocalEvaluator::TRowScope Scope(Evaluator_);
  if (S) S->BeginProgress();
  struct TEndProgress {
    TVXLLocalSessionManager* S;
    ~TEndProgress() {
      try {
        if (S) S->EndProgress();
      } catch (...) {
      }
    }
  } End{S};
  if (RequestPlan) {
    AddPlanHeader(Statement_->Code == StatementCode::Insert   ? "Insert"
                  : Statement_->Code == StatementCode::Update ? "Update"
                                                              : "Delete");
    AddPlanSection("Target Table");
    AddPlanLine(PlanTableLine(Target_->Name, Target_->Alias(), Value_->Cursor()->GetRowCount()));
    AddPlanLine("");
  }
  bool Completed = false;
  switch (Statement_->Code) {
    case StatementCode::Insert:
      Completed = Source_ ? ExecuteInsertQuery() : ExecuteInsertValues();
      break;
    case StatementCode::Update:
      Completed = ExecuteUpdateOrDelete(true);
      break;
    default:
      Completed = ExecuteUpdateOrDelete(false);
      break;
  }
  End.S = nullptr;
  if (S) {
    S->EndProgress();
    ExecutionTime = static_cast<int32_t>(S->GetLastExecutionTime());
  }
  if (RequestPlan) AddPlanFooter(Verb(), Completed);
  return Completed;
}

bool TVXLDmlManager::ExecuteInsertValues() {
  TVXLLocalCursor& Cursor = *Value_->Cursor();
  TVXLCursorRow* Row = &Value_->InsertRow();
  Cursor.InitializeRow(*Row);
  TVXLExprToken* Items = Query_->Arg(QueryArg::SelectList);
  for (const auto& Item : Items->Args()) {
    if (!Item || !Item->Left || !Item->Right) continue;
    Evaluator_.Evaluate(Item->Right.get());
    Row->RowValues().GetValue(Item->Left->ColumnNo())->Assign(*Item->Right->ResultValue);
  }
  Cursor.InsertRow(*Row);
  // Output parameters take the values as inserted (a generated identity).
  // Most come back as they went in: those are left alone, which a prepared
  // INSERT run for every row notices.
  for (const auto& Item : Items->Args()) {
    if (!Item || !Item->Left || !Item->Right || Item->Right->Kind != TokenKind::DynamicParamReference) continue;
    TVXLParamValue* P = Item->Right->ResultValue ? Item->Right->ResultValue->AsParam() : nullptr;
    if (!P || (P->GetParamType() != ptOutput && P->GetParamType() != ptInputOutput)) continue;
    TVXLValue& Inserted = *Row->RowValues().GetValue(Item->Left->ColumnNo());
    if (!HoldsSame(*P, Inserted)) P->Assign(Inserted);
  }
  RowsAffected = 1;
  return true;
}

bool TVXLDmlManager::ExecuteInsertQuery() {
  std::unique_ptr<TVXLCursor> Source;
  bool Generated = false;
  if (!Source_->Execute(true, "Query", true, Source, Generated, false) || !Source) return false;
  TVXLExprToken* Items = Query_->Arg(QueryArg::SelectList);
  std::vector<int32_t> TargetColumns;
  for (int32_t I = 0; I < Items->ArgCount(); ++I) {
    TVXLExprToken* Item = Items->Arg(I);
    TargetColumns.push_back(Item && Item->Left ? Item->Left->ColumnNo() : -1);
  }
  return InsertCursorRows(*Source, *Value_->Cursor(), TargetColumns, Session(), RowsAffected);
}

bool InsertCursorRows(TVXLCursor& Source, TVXLLocalCursor& Target, const std::vector<int32_t>& Into,
                      TVXLLocalSessionManager* Session, int32_t& RowsInserted) {
  const std::vector<int32_t> TargetColumns = Into.empty() ? TableColumns(Target) : Into;
  std::unique_ptr<TVXLCursorRow> Row = Target.CreateRow();
  std::unique_ptr<TVXLCursorRow> SourceRow = Source.CreateRow();
  const std::vector<int32_t> SourceColumns = VisibleColumns(Source);
  const int32_t Columns = static_cast<int32_t>(std::min(TargetColumns.size(), SourceColumns.size()));
  const int32_t Total = Source.GetRowCount();
  TStatementUpdate Update(Target, false);
  // Rows inserted into a table that is also the source are not read back.
  TFrozenSource Frozen(dynamic_cast<TVXLLocalCursor*>(&Source));
  int32_t Count = 0;
  bool Completed = true;
  for (Source.First(); !Source.GetEof(); Source.Next()) {
    Source.GetCurrentRow(*SourceRow, false);
    Target.InitializeRow(*Row);
    for (int32_t I = 0; I < Columns; ++I)
      if (TargetColumns[I] >= 0)
        Row->RowValues().GetValue(TargetColumns[I])->Assign(*SourceRow->RowValues().GetValue(SourceColumns[I]));
    Target.InsertRow(*Row);
    ++Count;
    if (Session && Total > 0 && !Session->UpdateProgress(static_cast<int32_t>(int64_t(Count) * 100 / Total))) {
      Completed = false;
      break;
    }
  }
  Update.End();
  RowsInserted = Count;
  return Completed;
}

bool TVXLDmlManager::ExecuteUpdateOrDelete(bool IsUpdate) {
  TVXLLocalCursor& Cursor = *Value_->Cursor();
  TVXLCursorRow& Row = *Value_->Row();
  TVXLExprToken* Items = IsUpdate ? Query_->Arg(QueryArg::SelectList) : nullptr;
  // The SET values of one row, all computed before any is assigned.
  std::vector<std::unique_ptr<TVXLValue>> NewValues;
  if (Items) NewValues.resize(size_t(Items->ArgCount()));
  const int32_t ItemCount = Items ? Items->ArgCount() : 0;
  // A SET value that reads more than its row (a sub-query, a routine) may
  // read the changed table: all of them are then worked out during the
  // search, before any row changes, so that every row sees the table as it
  // was before the statement, as the condition does. The others read their
  // own row only and are worked out as each row is changed.
  bool ValuesFirst = false;
  for (int32_t I = 0; I < ItemCount; ++I) {
    const TVXLExprToken* Item = Items->Arg(I);
    if (Item && Item->Right && (ContainsQuery(Item->Right.get()) || ContainsUserFunction(Item->Right.get())))
      ValuesFirst = true;
  }
  // With ValuesFirst: the SET values of the I-th passing row at
  // [I * ItemCount, (I + 1) * ItemCount).
  std::vector<std::unique_ptr<TVXLValue>> FirstValues;
  const auto ComputeValues = [&](std::unique_ptr<TVXLValue>* Into) {
    for (int32_t I = 0; I < ItemCount; ++I) {
      TVXLExprToken* Item = Items->Arg(I);
      if (!Item || !Item->Left || !Item->Right) continue;
      Evaluator_.Evaluate(Item->Right.get());
      if (!Into[I]) Into[I] = Evaluator_.CreateResultValue();
      Into[I]->AssignValue(*Item->Right->ResultValue, true);
    }
  };
  TStatementUpdate Update(Cursor, true);
  Cursor.Refresh();
  // The rows that pass are found first and then changed one by one, so that
  // a change never moves a row into the part of the walk still to come and
  // a delete never moves the walk past a row.
  // A condition that bounds an index's key reads only the rows of that key
  // range (in row order, as the walk would); the whole condition still
  // decides each row.
  std::vector<int32_t> Passing;
  std::vector<int32_t> Candidates;
  RowsVisited = 0;
  RowsTestedDirectly = 0;
  // Built again for each execution, on the definition read for it.
  Quick_.Reset();
  QuickTried_ = false;
  const auto Consider = [&] {
    Cursor.GetCurrentRow(Row, false);
    ++RowsVisited;
    if (!RowPasses()) return;
    Passing.push_back(Cursor.GetRowNo());
    if (!ValuesFirst) return;
    FirstValues.resize(FirstValues.size() + size_t(ItemCount));
    ComputeValues(FirstValues.data() + FirstValues.size() - size_t(ItemCount));
  };
  {
    // The search only reads: one read lock for all of it, and rows read
    // past the cache in batches rather than each one put into the cache.
    TVXLCursorWalk Walk(Cursor);
    if (KeyRangeRows(Cursor, Candidates)) {
      for (int32_t RowNo : Candidates) {
        Cursor.SetRowNo(RowNo);
        if (Cursor.GetRowNo() == RowNo) Consider();
      }
    } else {
      for (Cursor.First(); !Cursor.GetEof(); Cursor.Next()) Consider();
    }
    // The rows to change come into the cache in a few reads, not one each.
    bool Restart = false;
    if (TVXLRowsetManager* Rows = Cursor.Manager.GetRowsetManager()) Rows->LoadBlocks(Passing, Restart);
  }
  const int32_t Total = static_cast<int32_t>(Passing.size());
  int32_t Count = 0;
  bool Completed = true;
  for (size_t P = 0; P < Passing.size(); ++P) {
    Cursor.SetRowNo(Passing[P]);
    Cursor.GetCurrentRow(Row, false);
    if (IsUpdate) {
      std::unique_ptr<TVXLValue>* Values = NewValues.data();
      if (ValuesFirst)
        Values = FirstValues.data() + P * size_t(ItemCount);
      else
        ComputeValues(Values);
      for (int32_t I = 0; I < ItemCount; ++I) {
        TVXLExprToken* Item = Items->Arg(I);
        if (!Item || !Item->Left || !Item->Right) continue;
        Row.RowValues().GetValue(Item->Left->ColumnNo())->Assign(*Values[I]);
        // A value is assigned once; its memory goes as the walk goes on.
        if (ValuesFirst) Values[I].reset();
      }
      Cursor.UpdateRow(Row);
    } else {
      Cursor.DeleteRow(Row);
    }
    ++Count;
    TVXLLocalSessionManager* S = Session();
    if (S && Total > 0 && !S->UpdateProgress(static_cast<int32_t>(int64_t(Count) * 100 / Total))) {
      Completed = false;
      break;
    }
  }
  Update.End();
  RowsAffected = Count;
  return Completed;
}

}  // namespace vxl
