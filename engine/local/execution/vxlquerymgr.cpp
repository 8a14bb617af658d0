// The query manager: result kinds, the result table, reuse, RANGE and the
// execution entry.
#include "local/execution/vxlquerymgr.h"

#include <algorithm>
#include <climits>

#include "foundation/vxlerror.h"
#include "local/execution/vxlcursorvalue.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "local/storage/vxlindexedcursor.h"
#include "local/storage/vxllocalcursor.h"
#include "local/storage/vxltablemgr.h"
#include "model/vxlcatalog.h"
#include "model/vxlcolumn.h"
#include "model/vxlcursor.h"
#include "model/vxlindex.h"
#include "model/vxltable.h"
#include "sql/vxltoken.h"
#include "sql/vxltokencodes.h"
#include "sql/vxltreealgebra.h"

namespace vxl {

namespace {

// Whether Token reads something that can differ between two executions
// with unchanged tables: dynamic parameters, routine parameters and
// variables, the clock, random numbers and sub-queries (whose own tables
// are counted, but whose correlation is not).
bool ReadsVolatile(const TVXLExprToken* Token) {
  if (!Token) return false;
  switch (Token->Kind) {
    case TokenKind::DynamicParamReference:
    case TokenKind::ParamReference:
    case TokenKind::VariableReference:
    case TokenKind::OuterColumnReference:
    case TokenKind::RoutineCall:
      return true;
    case TokenKind::Query:
      if (Token->Code == ClauseCode::CorrelatedQuery || Token->Code == ClauseCode::UncorrelatedQuery) return true;
      break;
    case TokenKind::Function:
      switch (Token->Code) {
        case FunctionCode::CurrentDate:
        case FunctionCode::CurrentTime:
        case FunctionCode::CurrentTimestamp:
        case FunctionCode::CurrentGUID:
        case FunctionCode::Rand:
        case FunctionCode::UserDefined:  // its body may read any table
          return true;
        default:
          break;
      }
      break;
    default:
      break;
  }
  if (ReadsVolatile(Token->Left.get()) || ReadsVolatile(Token->Right.get())) return true;
  for (const auto& A : Token->Args())
    if (ReadsVolatile(A.get())) return true;
  return false;
}

// A reference to a select column reads that column of the result row: its
// position is the select column's.
void NumberSortColumns(TVXLExprToken* Token) {
  if (!Token) return;
  if (Token->Kind == TokenKind::Query && Token->Code != 0) return;  // a sub-query numbers its own
  if (Token->Kind == TokenKind::SortColumn && Token->TableRef && Token->TableRef->Kind == TokenKind::SelectColumn)
    Token->ColumnNo = Token->TableRef->ColumnNo;
  NumberSortColumns(Token->Left.get());
  NumberSortColumns(Token->Right.get());
  for (const auto& A : Token->Args()) NumberSortColumns(A.get());
}

const TVXLExprToken* FindOption(const TVXLExprToken* Query, uint8_t Code) {
  for (int32_t I = QueryArg::Options; I < Query->ArgCount(); ++I)
    if (const TVXLExprToken* O = Query->Arg(I); O && O->Code == Code) return O;
  return nullptr;
}

}  // namespace

TVXLQueryManager::TVXLQueryManager(TVXLLocalEvaluator& Evaluator, TVXLExprToken* QueryToken)
    : TVXLExecutionManager(Evaluator, QueryToken) {
  Correlated_ = QueryToken->Code == ClauseCode::CorrelatedQuery;
  OuterReferenced_ = Correlated_;
  Volatile_ = ReadsVolatile(QueryToken);
}

TVXLQueryManager::~TVXLQueryManager() {
  SetOperand_.reset();
  DropResultTable();
  for (TTableRef& T : Tables_)
    if (T.Token && TVXLCursorValue::Of(T.Token)) T.Token->FreeResult();
  Tables_.clear();
  if (Database_) {
    try {
      Database_->Close(false);
    } catch (...) {
    }
  }
}

void TVXLQueryManager::AddSourceTable(TVXLTableManager* Manager) {
  if (!Manager) return;
  if (std::find(SourceTables_.begin(), SourceTables_.end(), Manager) == SourceTables_.end()) {
    if (SourceTables_.size() == SourceTables_.capacity()) SourceTables_.reserve(SourceTables_.size() + 16);
    SourceTables_.push_back(Manager);
  }
  if (Enclosing) Enclosing->AddSourceTable(Manager);
}

void TVXLQueryManager::Prepare() {
  if (Prepared_) return;
  TVXLContextSwap Swap(Evaluator_, *Context_);
  for (int32_t I = 0; I < Query()->ArgCount(); ++I)
    if (I != QueryArg::SetOperand) NumberSortColumns(Query()->Arg(I));
  TVXLExprToken* From = Query()->Arg(QueryArg::From);
  for (int32_t I = 0; From && I < From->ArgCount(); ++I) {
    TVXLExprToken* Ref = From->Arg(I);
    if (!Ref) continue;
    if (Ref->Arg(TableRefArg::DerivedQuery)) TVXLLocalEvaluator::RaiseNotAvailable("derived table " + Ref->Name);
    if (!TVXLCursorValue::Of(Ref)) Ref->SetResultValue(std::make_unique<TVXLCursorValue>(Evaluator_, Ref));
    TVXLCursorValue* V = TVXLCursorValue::Of(Ref);
    V->Open();
    Tables_.push_back({Ref, V, {}});
  }
  if (TVXLExprToken* Operand = Query()->Arg(QueryArg::SetOperand)) {
    SetOperand_ = std::make_unique<TVXLQueryManager>(Evaluator_, Operand);
    SetOperand_->Enclosing = this;
    SetOperand_->Prepare();
  }
  CollectSources();
  Prepared_ = true;
}

void TVXLQueryManager::Unprepare() {}



void TVXLQueryManager::CollectSources() {
  for (TTableRef& T : Tables_) AddSourceTable(&T.Value->Cursor()->Manager);
  if (SetOperand_)
    for (TVXLTableManager* M : SetOperand_->SourceTables()) AddSourceTable(M);
}

int32_t TVXLQueryManager::FindIndex(const char* Name) const {
  if (!ResultTable_) return -1;
  TVXLIndexes& Indexes = ResultTable_->Indexes();
  for (int32_t I = 0; I < Indexes.Count(); ++I)
    if (Indexes.GetItem(I)->Name() == Name) return I;
  return -1;
}

void TVXLQueryManager::EvaluateRange() {
  const TVXLExprToken* Range = FindOption(Query(), ClauseCode::Range);
  if (!Range) return;
  TVXLContextSwap Swap(Evaluator_, *Context_);
  auto Bound = [&](int32_t I, int32_t Default) {
    TVXLExprToken* B = Range->ArgCount() > I ? Range->Arg(I) : nullptr;
    if (!B) return Default;
    Evaluator_.Evaluate(B);
    return B->ResultValue && !B->ResultValue->GetIsNull() ? B->ResultValue->GetAsInteger() : Default;
  };
  RangeFirst_ = std::max(1, Bound(0, 1));
  RangeLast_ = Bound(1, -1);
}

void TVXLQueryManager::ApplyRange(TVXLCursor& Cursor) {
  if (!Correlated_ && !OuterReferenced_ && AppliedRangeFirst_ == RangeFirst_ && AppliedRangeLast_ == RangeLast_)
    return;
  Cursor.SetSequenceRange(RangeFirst_, RangeLast_ == -1 ? INT32_MAX : RangeLast_);
  AppliedRangeFirst_ = RangeFirst_;
  AppliedRangeLast_ = RangeLast_;
}

int32_t TVXLQueryManager::SourceChangeSum() {
  uint32_t Sum = 0;
  for (TVXLTableManager* M : SourceTables_) Sum += static_cast<uint32_t>(M->GetChangeCount());
  return static_cast<int32_t>(Sum);
}

bool TVXLQueryManager::SourceTablesChanged() {
  bool Changed = false;
  uint32_t Sum = 0;
  for (TVXLTableManager* M : SourceTables_) {
    if (!Changed) {
      // CheckForChanges leaves the read lock held; it is released at once.
      const bool Found = M->CheckForChanges(true);
      M->Unlock(ltRead);
      Changed = Found;
    }
    Sum += static_cast<uint32_t>(M->GetChangeCount());
  }
  if (static_cast<int64_t>(static_cast<int32_t>(Sum)) != ChangeSum_) Changed = true;
  ChangeSum_ = static_cast<int32_t>(Sum);
  return Changed;
}

bool TVXLQueryManager::MustRegenerate() const { return Correlated_ || OuterReferenced_ || Volatile_; }

void TVXLQueryManager::CreateResultTable() {
  TVXLLocalDatabaseManager* DB = Context_->DatabaseManager;
  TVXLCatalog& Catalog = DB->Catalog();
  // A result of an encrypted source is itself encrypted: the flag is known
  // before the table is made.
  EncryptedSource_ = false;
  for (TTableRef& T : Tables_)
    if (T.Value->Cursor()->Manager.GetEncrypted()) EncryptedSource_ = true;
  TVXLBaseTable* Table = DB->BeginCreateTemporaryTable("", false);
  try {
    Table->SetEncrypted(EncryptedSource_);
    Catalog.DefineResultTable(Query(), Table, true, true);
    DB->EndCreateTemporaryTable(Table);
  } catch (...) {
    DB->CancelCreateTemporaryTable(Table);
    throw;
  }
  ResultTable_ = Table;
  try {
    ResultManager_ = &DB->GetTableManager(*Table, true);
  } catch (...) {
    DB->DropTemporaryTable(ResultTable_);
    ResultTable_ = nullptr;
    throw;
  }
}

void TVXLQueryManager::DropResultTable() noexcept {
  TVXLLocalDatabaseManager* DB = Context_->DatabaseManager;
  if (ResultManager_ && IsSensitive_) {
    try {
      ResultManager_->Close(false);
    } catch (...) {
    }
    ResultManager_ = nullptr;
    return;
  }
  if (ResultManager_) {
    try {
      ResultManager_->Close(true);
    } catch (...) {
    }
    ResultManager_ = nullptr;
  }
  if (ResultTable_ && DB) {
    try {
      DB->DropTemporaryTable(ResultTable_);
    } catch (...) {
    }
  }
  ResultTable_ = nullptr;
}

bool TVXLQueryManager::OpenResult(bool Refresh) {
  ExtendRange_ = false;
  if (!ResultManager_) {
    IsSensitive_ = RequestSensitive && CanBeSensitive();
    if (IsSensitive_) {
      OnlyAggregates_ = false;
      HasRange_ = TVXLCatalog::HasSelectOption(Query());
      TVXLCursorValue* Value = Tables_.front().Value;
      if (!Database_) {
        Context_->DatabaseManager->Open(ltShared);
        Database_ = Context_->DatabaseManager;
      }
      ResultManager_ = &Database_->GetTableManager(Tables_.front().Token->SchemaName, Tables_.front().Token->Name, false);
      // The look-up refreshed the table under a read lock it leaves held.
      if (ResultManager_->HoldsLock(ltRead)) ResultManager_->Unlock(ltRead);
      (void)Value;
      ChangeSum_ = -1;
      return true;
    }
    HasGroupBy_ = TVXLCatalog::QueryHasGroupBy(Query());
    HasOrderBy_ = TVXLCatalog::QueryHasOrderBy(Query());
    NeedsDistinct_ = TVXLCatalog::QueryNeedsDistinctRows(Query());
    HasSetOperation_ = TVXLCatalog::QueryHasSetOperation(Query());
    OnlyAggregates_ = !HasGroupBy_ && TVXLCatalog::QueryHasOnlyAggregates(Query());
    SingleRowShortcut_ = OnlyAggregates_ && Context_->DatabaseManager->Catalog().IsCountStarQuery(Query());
    HasRange_ = TVXLCatalog::HasSelectOption(Query());
    if (HasRange_) EvaluateRange();
    if (!Database_) {
      Context_->DatabaseManager->Open(ltShared);
      Database_ = Context_->DatabaseManager;
    }
    CreateResultTable();
    ChangeSum_ = -1;
    return true;
  }
  if (HasRange_) EvaluateRange();
  CacheBannerShown_ = true;
  const bool Changed = SourceTablesChanged();
  if (IsSensitive_) return MustRegenerate() || Changed;
  if (MustRegenerate() || (Refresh && !ResultValid_) || (ResultValid_ && Changed) || !ResultValid_) {
    ResultManager_->EmptyTable();
    ResultValid_ = false;
    return true;
  }
  if (!HasGroupBy_ && !HasOrderBy_ && !NeedsDistinct_ && !HasSetOperation_ && !OnlyAggregates_ &&
      (RangeLast_ == -1 ? GeneratedRangeLast_ != -1 : RangeLast_ > GeneratedRangeLast_)) {
    ExtendRange_ = true;
    CacheBannerShown_ = false;
    return true;
  }
  return false;
}

bool TVXLQueryManager::CanBeSensitive() {
  if (Tables_.size() != 1 || Volatile_ || Correlated_) return false;
  int32_t Index = -1;
  if (!Context_->DatabaseManager->Catalog().IsUpdateableQuery(Query(), Index)) return false;
  // A live cursor shows the table's own columns: every item must be one,
  // and the whole condition must be one filter of the table.
  const TVXLExprToken* List = Query()->Arg(QueryArg::SelectList);
  for (int32_t I = 0; List && I < List->ArgCount(); ++I) {
    const TVXLExprToken* SC = List->Arg(I);
    if (!SC || SC->Hidden) continue;
    const TVXLExprToken* E = SC->Arg(0);
    if (!E || E->Kind != TokenKind::ColumnReference || E->ColumnNo < 0) return false;
  }
  const TVXLExprToken* Where = Query()->Arg(QueryArg::Where);
  if (Where && (Where->Kind != TokenKind::Clause || Where->Arg(0))) return false;
  const TVXLExprToken* Conditions = Tables_.front().Token->Arg(TableRefArg::Conditions);
  if (Conditions && Conditions->ArgCount() > 1) return false;
  SensitiveIndex_ = Index;
  return true;
}

std::unique_ptr<TVXLCursor> TVXLQueryManager::CreateResultCursor(const std::string& CursorName, bool ReadOnly) {
  if (!ResultManager_) return nullptr;
  if (!IsSensitive_) {
    auto C = std::make_unique<TVXLIndexedLocalCursor>(*ResultManager_, CursorName, true, false);
    C->SetActiveIndex(ResultIndex_);
    return C;
  }
  std::unique_ptr<TVXLLocalCursor> C;
  const bool RO = ReadOnly || ResultManager_->Table.ReadOnly();
  if (Correlated_)
    C = std::make_unique<TVXLLocalCursor>(*ResultManager_, CursorName, RO, false);
  else
    C = std::make_unique<TVXLIndexedLocalCursor>(*ResultManager_, CursorName, RO, false);
  if (SensitiveIndex_ >= 0) C->SetActiveIndex(SensitiveIndex_);
  C->Constrained = Constrained;
  // The cursor shows the select items, named as the query names them.
  TVXLCursorColumns& Columns = C->CursorColumns();
  Columns.Clear();
  const TVXLExprToken* List = Query()->Arg(QueryArg::SelectList);
  for (int32_t I = 0; List && I < List->ArgCount(); ++I) {
    const TVXLExprToken* SC = List->Arg(I);
    if (!SC || SC->Hidden) continue;
    TVXLColumn* Source = C->Columns().GetItem(SC->Arg(0)->ColumnNo);
    std::unique_ptr<TVXLCursorColumn> Item(static_cast<TVXLCursorColumn*>(Columns.CreateItem()));
    Item->SetSourceColumn(Source);
    Item->SetName(SC->Alias.empty() ? Source->Name() : SC->Alias);
    Item->SetReadOnly(Source->ReadOnly());
    Columns.AddOwned(std::move(Item));
  }
  return C;
}

bool TVXLQueryManager::ExecuteSensitive(TVXLCursor* Cursor) {
  auto* C = dynamic_cast<TVXLLocalCursor*>(Cursor);
  if (!C) return true;
  const bool P = PlanRequested_;
  const TVXLExprToken* Ref = Tables_.front().Token;
  if (P) {
    AddPlanLine(PlanTableLine(Ref->Name, Ref->Alias, C->GetTotalRowCount()));
    AddPlanLine("");
    AddPlanSection("Result Set");
    AddPlanLine("The result set was sensitive");
    AddPlanLine("The result set consisted of zero or more rows");
    const int32_t Active = C->GetActiveIndex();
    const std::string IndexName = Active >= 0 && Active < C->Indexes().Count() ? C->Indexes().GetItem(Active)->Name() : "";
    if (IndexName.empty() || IndexName == "__PrimaryKey" || IndexName == "__Distinct" || IndexName == "__GroupBy" ||
        IndexName == "__OrderBy")
      AddPlanLine("The result set was ordered using the table's natural order");
    else
      AddPlanLine("The result set was ordered using the index " + IndexName);
    AddPlanLine("");
  }
  // A filter of an earlier cursor belongs to that cursor.
  SensitiveFilter_ = nullptr;
  const TVXLExprToken* Conditions = Ref->Arg(TableRefArg::Conditions);
  TVXLExprToken* Condition = Conditions && Conditions->ArgCount() > 0 ? Conditions->Arg(0) : nullptr;
  if (Condition) {
    if (P) AddPlanSection("Filtering");
    SensitiveFilter_ = C->AddQueryFilter(Condition, false, Ref, false, false, false);
    if (P) {
      AddPlanLine("The following filter condition was applied to the " + C->Name() + " table:");
      AddPlanLine("");
      AddPlanLine(SensitiveFilter_->Expr().GetPlanText());
      AddPlanLine("");
    }
    C->ActivateFilter(SensitiveFilter_);
  }
  return true;
}

bool TVXLQueryManager::Execute(bool Refresh, const std::string& CursorName, bool ReadOnly,
                               std::unique_ptr<TVXLCursor>& Cursor, bool& Generated, bool Timed) {
  bool Completed = true;
  if (Refresh) {
    TVXLExecutionManager::Execute();
    Cursor.reset();
  }
  Generated = false;
  Prepare();
  TVXLLocalSessionManager* S = Session();
  if (Timed && S) S->BeginProgress();
  bool Fresh = false;
  try {
    if (OpenResult(Refresh)) {
      Fresh = true;
      PlanRequested_ = RequestPlan;
      if (Refresh) {
        if (PlanRequested_ && !ExtendRange_) {
          ClearPlan();
          AddPlanHeader("Query");
          AddPlanSection("Source Tables");
          CacheBannerShown_ = false;
        } else if (!CacheBannerShown_ && !PlanEmpty()) {
          InsertCachedPlanBanner();
          CacheBannerShown_ = true;
        }
      }
      Generated = true;
      if (IsSensitive_) {
        if (Refresh) {
          Cursor = CreateResultCursor(CursorName, ReadOnly);
          Completed = ExecuteSensitive(Cursor.get());
        } else if (Cursor && SensitiveFilter_) {
          if (auto* C = dynamic_cast<TVXLLocalCursor*>(Cursor.get())) C->ActivateFilter(SensitiveFilter_);
        }
      } else {
        Generating_ = true;
        try {
          Completed = GenerateRows(Refresh);
        } catch (...) {
          Generating_ = false;
          throw;
        }
        Generating_ = false;
        if (Refresh) Cursor = CreateResultCursor(CursorName, ReadOnly);
      }
      ++GenerationCount_;
    } else {
      PlanRequested_ = false;
      if (Refresh && !CacheBannerShown_ && !PlanEmpty()) {
        InsertCachedPlanBanner();
        CacheBannerShown_ = true;
      }
      if (Refresh) {
        Cursor = CreateResultCursor(CursorName, ReadOnly);
        if (IsSensitive_) Completed = ExecuteSensitive(Cursor.get());
      }
    }
    ChangeSum_ = SourceChangeSum();
    if (Cursor) {
      if (HasRange_) {
        AppliedRangeFirst_ = AppliedRangeLast_ = 0;
        ApplyRange(*Cursor);
      }
      Cursor->First();
      RowsAffected = Cursor->GetRowCount();
    } else if (ResultManager_) {
      RowsAffected = ResultManager_->GetRowCount();
    }
    ExecutedOnce_ = true;
  } catch (...) {
    Cursor.reset();
    if (Timed && S) {
      S->EndProgress();
      ExecutionTime = static_cast<int32_t>(S->GetLastExecutionTime());
    }
    throw;
  }
  if (Timed && S) {
    S->EndProgress();
    ExecutionTime = static_cast<int32_t>(S->GetLastExecutionTime());
  }
  if (Refresh && Fresh && PlanRequested_) AddPlanFooter("returned", Completed);
  return Completed;
}

std::unique_ptr<TVXLCursor> TVXLViewQueryManager::CreateResultCursor(const std::string& CursorName,
                                                                      bool ReadOnly) {
  return TVXLQueryManager::CreateResultCursor(IsSensitive() ? CursorName : ViewName_, ReadOnly);
}

}  // namespace vxl
