// The query manager: result kinds, the result table, reuse, RANGE and the
// execution entry.
#include "local/execution/vxlquerymgr.h"

#include <algorithm>
#include <climits>
#include <optional>

#include "foundation/vxlerror.h"
#include "foundation/vxlmemstream.h"
#include "foundation/vxlstring.h"
#include "local/execution/vxlcursorvalue.h"
#include "local/execution/vxlkeyrange.h"
#include "local/execution/vxlqueryvalue.h"
#include "local/execution/vxlviewmgr.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "local/storage/vxlindexedcursor.h"
#include "local/storage/vxllocalcursor.h"
#include "local/storage/vxltablemgr.h"
#include "model/vxlcatalog.h"
#include "model/vxlcolumn.h"
#include "model/vxlcursor.h"
#include "model/vxlindex.h"
#include "model/vxlschema.h"
#include "model/vxltable.h"
#include "model/vxluser.h"
#include "sql/vxltoken.h"
#include "sql/vxltokencodes.h"
#include "sql/vxltreealgebra.h"

namespace vxl {

namespace {

// Whether Token reads something that can differ between two executions
// with unchanged tables: dynamic parameters, routine parameters and
// variables, the clock, random numbers. A sub-query (or a derived table's
// query) is volatile through what its own tree reads, references to a row
// of the caller's context among them; its tables count with the query's
// own (see ForEachSubQuery), and a reference to a row of the query holding
// it is the same at each execution of that query. With SubQueries, any
// sub-query is volatile. Without Params, dynamic parameters do not count.
bool ReadsVolatile(const TVXLExprToken* Token, bool Params, bool SubQueries, bool InSubQuery = false) {
  // Down a chain's left spine in a loop (an operator itself reads nothing).
  for (; Token && Token->Kind == TokenKind::BinaryOperator; Token = Token->Left.get())
    if (ReadsVolatile(Token->Right.get(), Params, SubQueries, InSubQuery)) return true;
  if (!Token) return false;
  switch (Token->Kind) {
    case TokenKind::DynamicParamReference:
      if (!Params) return false;
      return true;
    case TokenKind::ParamReference:
    case TokenKind::VariableReference:
    case TokenKind::OuterColumnReference:
    case TokenKind::RoutineCall:
      return true;
    case TokenKind::RowColumnReference:
      if (InSubQuery) return true;
      break;
    case TokenKind::ColumnReference:
      // Without a table, a column of the caller's context row (the star of
      // COUNT(*) reads none).
      if (InSubQuery && !Token->TableRef() &&
          !(Token->Parent && Token->Parent->Kind == TokenKind::Function && Token->Parent->Code == FunctionCode::Count))
        return true;
      break;
    case TokenKind::Query:
      if (Token->Code == ClauseCode::CorrelatedQuery || Token->Code == ClauseCode::UncorrelatedQuery) {
        if (SubQueries) return true;
        InSubQuery = true;
      }
      break;
    case TokenKind::Function:
      if (IsVolatileFunctionCode(Token->Code)) return true;
      break;
    default:
      break;
  }
  if (ReadsVolatile(Token->Left.get(), Params, SubQueries, InSubQuery) ||
      ReadsVolatile(Token->Right.get(), Params, SubQueries, InSubQuery))
    return true;
  for (const auto& A : Token->Args())
    if (ReadsVolatile(A.get(), Params, SubQueries, InSubQuery)) return true;
  return false;
}

// Whether the tree under Token, its sub-queries included, calls a routine
// (IsRoutineCall).
bool CallsRoutine(const TVXLExprToken* Token) {
  for (; Token; Token = Token->Left.get()) {  // down a left spine in a loop
    if (IsRoutineCall(Token) || CallsRoutine(Token->Right.get())) return true;
    for (const auto& A : Token->Args())
      if (CallsRoutine(A.get())) return true;
  }
  return false;
}

// Whether a select item can be worked out from the row of the query's one
// table alone, as a computed column of its live cursor: the table's own
// columns, constants, operators and built-in functions that read nothing
// else (no session state, clock, random numbers, parameter, variable,
// outer row, routine or sub-query).
bool ComputableFromRow(const TVXLExprToken* Token, const TVXLExprToken* TableRef) {
  // Down a chain's left spine in a loop.
  for (; Token && Token->Kind == TokenKind::BinaryOperator; Token = Token->Left.get())
    if (!ComputableFromRow(Token->Right.get(), TableRef)) return false;
  if (!Token) return true;
  switch (Token->Kind) {
    case TokenKind::ColumnReference:
      if (Token->TableRef() != TableRef || Token->ColumnNo() < 0) return false;
      break;
    case TokenKind::Constant:
    case TokenKind::BinaryOperator:
    case TokenKind::UnaryOperator:
    case TokenKind::DataType:
    case TokenKind::Collation:
      break;
    case TokenKind::Clause:
      if (Token->Code != 0) return false;
      break;
    case TokenKind::Predicate:
      if (Token->Code == PredicateCode::Contains || Token->Code == PredicateCode::DoesNotContain) return false;
      break;
    case TokenKind::Function:
      if (IsVolatileFunctionCode(Token->Code)) return false;
      switch (Token->Code) {
        case FunctionCode::Aborted:
        case FunctionCode::Bof:
        case FunctionCode::Eof:
        case FunctionCode::RowCount:
        case FunctionCode::Sensitive:
        case FunctionCode::CurrentDatabase:
        case FunctionCode::CurrentDate:
        case FunctionCode::CurrentTime:
        case FunctionCode::CurrentTimestamp:
        case FunctionCode::CurrentGUID:
        case FunctionCode::CurrentUser:
        case FunctionCode::CurrentVersion:
        case FunctionCode::ErrorCode:
        case FunctionCode::ErrorMsg:
        case FunctionCode::LoadingUpdates:
        case FunctionCode::Rand:
        case FunctionCode::RowsAffected:
        case FunctionCode::RunSum:
          return false;
        default:
          break;
      }
      break;
    default:
      return false;
  }
  if (!ComputableFromRow(Token->Left.get(), TableRef) || !ComputableFromRow(Token->Right.get(), TableRef))
    return false;
  for (const auto& A : Token->Args())
    if (!ComputableFromRow(A.get(), TableRef)) return false;
  return true;
}

// A computed column's copy of an item's tree reads its row by position
// only: the references forget the query's table reference, which may go
// before the cursor does.
void ForgetTableReferences(TVXLExprToken* Token) {
  for (; Token; Token = Token->Left.get()) {  // down a left spine in a loop
    if (Token->Kind == TokenKind::ColumnReference) Token->SetTableRef(nullptr);
    ForgetTableReferences(Token->Right.get());
    for (const auto& A : Token->Args()) ForgetTableReferences(A.get());
  }
}

// Collects into SubQueries the sub-queries of the query Root that its own
// evaluations run: not those inside them (their managers hold them), nor
// a derived table's query or the operand of a set operation (their own
// managers run them; see ForEachSubQuery).
void CollectSubQueries(TVXLExprToken* Token, const TVXLExprToken* Root, std::vector<TVXLExprToken*>& SubQueries) {
  if (!Token) return;
  if (Token->Kind == TokenKind::BinaryOperator) {
    // A chain up its spine in a loop, in the order of the recursion.
    WalkChainUp(
        Token, [&](TVXLExprToken* First) { CollectSubQueries(First, Root, SubQueries); },
        [&](TVXLExprToken* T) {
          CollectSubQueries(T->Right.get(), Root, SubQueries);
          for (const auto& A : T->Args()) CollectSubQueries(A.get(), Root, SubQueries);
        });
    return;
  }
  if (Token->Kind == TokenKind::Query && Token != Root &&
      (Token->Code == ClauseCode::CorrelatedQuery || Token->Code == ClauseCode::UncorrelatedQuery)) {
    SubQueries.push_back(Token);
    return;
  }
  if (Token->Kind == TokenKind::TableReference && Token->Code == ClauseCode::DerivedTable) {
    for (int32_t I = 0; I < Token->ArgCount(); ++I)
      if (I != TableRefArg::DerivedQuery) CollectSubQueries(Token->Arg(I), Root, SubQueries);
    return;
  }
  CollectSubQueries(Token->Left.get(), Root, SubQueries);
  CollectSubQueries(Token->Right.get(), Root, SubQueries);
  for (int32_t I = 0; I < Token->ArgCount(); ++I)
    if (Token != Root || I != QueryArg::SetOperand) CollectSubQueries(Token->Arg(I), Root, SubQueries);
}

// Set while a query looks at its source tables for changes
// (SourceTablesChanged), cleared while a check runs a query. Session
// thread only.
thread_local int32_t ProbingSources = 0;

// Added once per sub-query manager found: a sum taken before a sub-query
// first ran (or after its value went) differs from one taken after.
constexpr uint32_t SubQueryPresent = 0x9E3779B9u;

// A reference to a select column reads that column of the result row: its
// position is the select column's.
void NumberSortColumns(TVXLExprToken* Token) {
  for (; Token; Token = Token->Left.get()) {  // down a left spine in a loop
    if (Token->Kind == TokenKind::Query && Token->Code != 0) return;  // a sub-query numbers its own
    if (Token->Kind == TokenKind::SortColumn && Token->TableRef() && Token->TableRef()->Kind == TokenKind::SelectColumn)
      Token->SetColumnNo(Token->TableRef()->ColumnNo());
    NumberSortColumns(Token->Right.get());
    for (const auto& A : Token->Args()) NumberSortColumns(A.get());
  }
}

const TVXLExprToken* FindOption(const TVXLExprToken* Query, uint8_t Code) {
  for (int32_t I = QueryArg::Options; I < Query->ArgCount(); ++I)
    if (const TVXLExprToken* O = Query->Arg(I); O && O->Code == Code) return O;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Result table manager

int32_t TVXLQueryResultTableManager::GetChangeCount() {
  const int32_t Own = TVXLTableManager::GetChangeCount();
  if (!Query_ || Query_->Generating()) return Own;
  // Both move the count: a new generation and a change of a source table.
  return static_cast<int32_t>(static_cast<uint32_t>(Own) + static_cast<uint32_t>(Query_->SourceChangeSum()));
}

bool TVXLQueryResultTableManager::CheckForChanges(bool Force) {
  bool Generated = false;
  // Every read checks unforced; only the explicit check (a cursor's
  // Refresh) runs the query, and never from inside its own run.
  if (Force && Query_ && !Query_->Generating() && !Checking_) {
    // The sources of a query are looked at before it decides whether to
    // generate: a result that every run generates anew has changed, and
    // is generated when the query's walk refreshes its cursor on it, once
    // per run rather than here as well.
    if (ProbingSources > 0 && Query_->RegeneratesEachRun()) {
      TVXLTableManager::CheckForChanges(Force);
      return true;
    }
    const int32_t Probing = std::exchange(ProbingSources, 0);
    struct TRestore {
      int32_t Value;
      ~TRestore() { ProbingSources = Value; }
    } Restore{Probing};
    Checking_ = true;
    // The generation writes the table: a read lock of the caller's would
    // meet the session's own write lock. The base check takes it again.
    if (HoldsLock(ltRead)) Unlock(ltRead);
    try {
      std::unique_ptr<TVXLCursor> None;
      Query_->Execute(false, std::string(), false, None, Generated, false);
    } catch (...) {
      Checking_ = false;
      throw;
    }
    Checking_ = false;
  }
  return TVXLTableManager::CheckForChanges(Force) || Generated;
}

// ---------------------------------------------------------------------------
// Query manager

TVXLQueryManager::TVXLQueryManager(TVXLLocalEvaluator& Evaluator, TVXLExprToken* QueryToken)
    : TVXLExecutionManager(Evaluator, QueryToken) {
  Correlated_ = QueryToken->Code == ClauseCode::CorrelatedQuery;
  OuterReferenced_ = Correlated_;
  LiveVolatile_ = ReadsVolatile(QueryToken, true, true);
  // A tree the live walk finds nothing in holds no sub-query, and then the
  // walk that enters sub-queries would test the same tokens again.
  Volatile_ = LiveVolatile_ && ReadsVolatile(QueryToken, true, false);
  VolatileBeyondParams_ = LiveVolatile_ && ReadsVolatile(QueryToken, false, true);
  CollectSubQueries(QueryToken, QueryToken, SubQueries_);
  CallsRoutine_ = LiveVolatile_ && CallsRoutine(QueryToken);
}

TVXLQueryManager::~TVXLQueryManager() {
  LeaveSpareCursorWithResult();
  DropSpareCursor();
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
    if (!TVXLCursorValue::Of(Ref)) Ref->SetResultValue(std::make_unique<TVXLCursorValue>(Evaluator_, Ref));
    TVXLCursorValue* V = TVXLCursorValue::Of(Ref);
    // Every run refreshes the tables (ExecuteInsensitive) or reads a view
    // through a cursor of its own (a live result).
    V->Open(true, true);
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

void TVXLQueryManager::Unprepare() {
  // Each execution starts from the parameter definitions' own values: a
  // definition whose value was released is bound again, so the references
  // of the tree read the values the caller set.
  TVXLExprToken* Definitions = Query()->Arg(QueryArg::Clause);
  if (!Definitions) return;
  TVXLContextSwap Swap(Evaluator_, *Context_);
  for (const auto& D : Definitions->Args())
    if (D && D->Kind == TokenKind::DynamicParamDefinition) Evaluator_.Evaluate(D.get());
}



std::vector<TVXLCursorValue*> TVXLQueryManager::SourceValues() const {
  std::vector<TVXLCursorValue*> Values;
  Values.reserve(Tables_.size());
  for (const TTableRef& T : Tables_) Values.push_back(T.Value);
  return Values;
}

void TVXLQueryManager::OpenResultManager() {
  Prepare();
  if (!ResultManager_) OpenResult(true);
}

void TVXLQueryManager::ReleaseResultTable() noexcept {
  DropSpareCursor();
  if (ResultManager_ && IsSensitive_) {
    try {
      ResultManager_->Close(false);
    } catch (...) {
    }
    ResultManager_ = nullptr;
  }
}

void TVXLQueryManager::CollectSources() {
  for (TTableRef& T : Tables_) {
    // A view's result table (its forced check brings it up to date) and
    // the tables the view reads.
    AddSourceTable(&T.Value->Cursor()->Manager);
    if (TVXLViewManager* View = T.Value->ViewManager())
      if (TVXLViewQueryManager* Q = View->QueryManager())
        for (TVXLTableManager* M : Q->SourceTables()) AddSourceTable(M);
  }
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

template <typename TVisit>
void TVXLQueryManager::ForEachSubQuery(const TVisit& Visit) const {
  for (const TVXLExprToken* T : SubQueries_)
    if (const auto* V = dynamic_cast<const TVXLQueryValue*>(T->ResultValue); V && V->Manager()) {
      Visit(*V->Manager());
      V->Manager()->ForEachSubQuery(Visit);
    }
  // A view's own tables are among this query's; the sub-queries of its
  // query are not. (An insensitive view's result counts them too, a live
  // one's base table does not.)
  for (const TTableRef& T : Tables_)
    if (const TVXLViewManager* View = T.Value->ViewManager())
      if (const TVXLViewQueryManager* Q = View->QueryManager()) Q->ForEachSubQuery(Visit);
  if (SetOperand_) SetOperand_->ForEachSubQuery(Visit);
}

int32_t TVXLQueryManager::SourceChangeSum() const {
  uint32_t Sum = 0;
  for (TVXLTableManager* M : SourceTables_) Sum += static_cast<uint32_t>(M->GetChangeCount());
  ForEachSubQuery([&Sum](const TVXLQueryManager& Sub) {
    Sum += SubQueryPresent;
    for (TVXLTableManager* M : Sub.SourceTables_) Sum += static_cast<uint32_t>(M->GetChangeCount());
  });
  return static_cast<int32_t>(Sum);
}

bool TVXLQueryManager::SourceTablesChanged() {
  struct TProbing {
    TProbing() { ++ProbingSources; }
    ~TProbing() { --ProbingSources; }
  } Probing;
  bool Changed = false;
  uint32_t Sum = 0;
  const auto Check = [&Changed, &Sum](const std::vector<TVXLTableManager*>& Tables) {
    for (TVXLTableManager* M : Tables) {
      if (!Changed) {
        // CheckForChanges leaves the read lock held; it is released at once
        // unless the caller's read bracket holds it (the bracket's own check
        // refreshed the files, and the change count below shows it).
        const bool Held = M->HoldsLock(ltRead);
        const bool Found = M->CheckForChanges(true);
        if (!Held) M->Unlock(ltRead);
        Changed = Found;
      }
      Sum += static_cast<uint32_t>(M->GetChangeCount());
    }
  };
  Check(SourceTables_);
  // The tables of the sub-queries that ran: another session's or process's
  // commit shows in their counts only once they are checked.
  ForEachSubQuery([&Check, &Sum](const TVXLQueryManager& Sub) {
    Sum += SubQueryPresent;
    Check(Sub.SourceTables_);
  });
  if (static_cast<int64_t>(static_cast<int32_t>(Sum)) != ChangeSum_) Changed = true;
  ChangeSum_ = static_cast<int32_t>(Sum);
  return Changed;
}

bool TVXLQueryManager::MustRegenerate() const {
  // A live cursor's filters read their sub-queries again only when they
  // are built again.
  if (Correlated_ || OuterReferenced_ || (IsSensitive_ ? LiveVolatile_ : Volatile_)) return true;
  // So does a query of a view whose rows every run makes anew: the view's
  // result changes with each run.
  for (const TTableRef& T : Tables_)
    if (const TVXLViewManager* View = T.Value ? T.Value->ViewManager() : nullptr)
      if (const TVXLViewQueryManager* Q = View->QueryManager(); Q && Q->RegeneratesEachRun()) return true;
  return false;
}

namespace {
constexpr int32_t ResultCacheSize = 4 * 1024 * 1024;
}  // namespace

void TVXLQueryManager::CreateResultTable() {
  TVXLLocalDatabaseManager* DB = Database();
  TVXLCatalog& Catalog = DB->Catalog();
  // A result of an encrypted source is itself encrypted: the flag is known
  // before the table is made.
  EncryptedSource_ = false;
  for (TTableRef& T : Tables_)
    if (T.Value->Cursor()->Manager.GetEncrypted()) EncryptedSource_ = true;
  const std::string Signature = ResultSignature();
  if (!Signature.empty() && ReuseResultTable(Signature)) return;
  TVXLBaseTable* Table = DB->BeginCreateTemporaryTable("", false);
  try {
    Table->SetEncrypted(EncryptedSource_);
    // Grouping, DISTINCT and ORDER BY probe the result through its indexes
    // once per input row: caches of the default size would re-read the
    // same pages over and over. A cache costs nothing until it fills.
    Table->SetMaxRowBufferSize(ResultCacheSize);
    Table->SetMaxIndexBufferSize(ResultCacheSize);
    if (BaseLayout)
      DefineBaseLayout(*Table);
    else
      Catalog.DefineResultTable(Query(), Table, true, true);
    DB->EndCreateTemporaryTable(Table);
  } catch (...) {
    DB->CancelCreateTemporaryTable(Table);
    throw;
  }
  ResultTable_ = Table;
  try {
    DB->GetTableManagers().Add(
        std::make_unique<TVXLQueryResultTableManager>(*DB, &DB->GetTableManagers(), *Table, *this));
    ResultManager_ = &DB->GetTableManager(*Table, true);
    Result_ = std::make_shared<TVXLQueryResult>(*DB, Table, *ResultManager_, Signature);
  } catch (...) {
    ResultManager_ = nullptr;
    DB->DropTemporaryTable(ResultTable_);
    ResultTable_ = nullptr;
    throw;
  }
}

std::string TVXLQueryManager::ResultDefinitionKey() {
  // Only a query whose result definition depends on its select list's
  // tokens alone: base tables (no view), no grouping, ordering, DISTINCT or
  // set operation (their indexes read the catalog), and no item that is a
  // plain column (its origin and key flags come from the source's
  // definition). Such a result has the row id, one column per item and the
  // row id's index and key, however many tables the query joins.
  const TVXLExprToken* Q = Query();
  if (Tables_.empty()) return std::string();
  for (const TTableRef& T : Tables_)
    if (T.Value->ViewManager()) return std::string();
  const TVXLExprToken* From = Q->Arg(QueryArg::From);
  if (!From || From->ArgCount() < 1) return std::string();
  if (Q->Arg(QueryArg::GroupBy) || Q->Arg(QueryArg::OrderBy) || Q->Arg(QueryArg::SetOperand)) return std::string();
  if (const TVXLExprToken* SetOp = Q->Arg(QueryArg::SetOperation); SetOp && SetOp->Code != 0) return std::string();
  const TVXLExprToken* List = Q->Arg(QueryArg::SelectList);
  if (!List || List->Code == ClauseCode::Distinct) return std::string();
  TVXLLocalDatabaseManager* DB = Database();
  TVXLMemoryStream Stream;
  Stream.WriteInt64(static_cast<int64_t>(reinterpret_cast<uintptr_t>(&DB->Catalog())));
  Stream.WriteInt64(DB->Catalog().Version());
  Stream.WriteBoolean(EncryptedSource_);
  const TVXLUser* User = Session() ? Session()->CurrentUser() : nullptr;
  Stream.WriteString(User ? User->Name() : std::string());
  Stream.WriteInt32(List->ArgCount());
  for (const auto& SC : List->Args()) {
    if (!SC) {
      Stream.WriteBoolean(false);
      continue;
    }
    const TVXLExprToken* E = SC->Arg(0);
    if (E && E->Kind == TokenKind::ColumnReference) return std::string();
    Stream.WriteBoolean(true);
    Stream.WriteInt32(SC->ColumnId());
    Stream.WriteString(SC->Alias());
    Stream.WriteInt32(SC->DataType);
    Stream.WriteInt32(SC->SubType);
    Stream.WriteInt32(SC->Size);
    Stream.WriteInt32(SC->Scale);
    Stream.WriteInt32(SC->Collation);
    Stream.WriteBoolean(SC->Hidden());
  }
  return std::string(reinterpret_cast<const char*>(Stream.GetBuffer().data()), static_cast<size_t>(Stream.GetSize()));
}

std::string TVXLQueryManager::ResultSignature() {
  if (BaseLayout) return std::string();
  TVXLLocalDatabaseManager* DB = Database();
  // A plain query of the same definition as the last one (statements
  // prepared per literal) takes the signature computed then.
  const std::string Key = ResultDefinitionKey();
  TVXLLocalDatabaseManager::TResultSignatureMemo& Memo = DB->ResultSignatureMemo();
  if (!Key.empty() && Key == Memo.Key) return Memo.Signature;
  TVXLTemporaryTables& Temporary = DB->Catalog().DefaultSchema()->TemporaryTables();
  // The table is defined as CreateResultTable defines it, but not named,
  // granted or added: only what it would be made of is compared.
  std::unique_ptr<TVXLBaseTable> Probe(static_cast<TVXLBaseTable*>(Temporary.CreatePrivilegedItem(nullptr)));
  Probe->SetTemporary(true);
  Probe->SetName("__Result");
  Probe->SetEncrypted(EncryptedSource_);
  Probe->SetMaxRowBufferSize(ResultCacheSize);
  Probe->SetMaxIndexBufferSize(ResultCacheSize);
  DB->Catalog().DefineResultTable(Query(), Probe.get(), true, true);
  TVXLMemoryStream Stream;
  Probe->Columns().SaveToStream(Stream);
  Probe->Indexes().SaveToStream(Stream);
  Probe->Constraints().SaveToStream(Stream);
  Stream.WriteBoolean(Probe->Encrypted());
  Stream.WriteInt32(Probe->RowSize());
  Stream.WriteInt32(Probe->IndexPageSize());
  // The table's grants name its creator.
  const TVXLUser* User = Session() ? Session()->CurrentUser() : nullptr;
  Stream.WriteString(User ? User->Name() : std::string());
  std::string Signature(reinterpret_cast<const char*>(Stream.GetBuffer().data()), static_cast<size_t>(Stream.GetSize()));
  if (!Key.empty()) Memo = {Key, Signature};
  return Signature;
}

bool TVXLQueryManager::ReuseResultTable(const std::string& Signature) {
  TVXLLocalDatabaseManager* DB = Database();
  TVXLTableManager* Manager = nullptr;
  TVXLBaseTable* Table = DB->TakeResultTable(Signature, Manager);
  if (!Table) return false;
  auto* Result = dynamic_cast<TVXLQueryResultTableManager*>(Manager);
  try {
    if (!Result) RaiseVXLError(NotFoundErrorCode, "The %s %s does not exist", {"table", Table->Name()});
    Result->Relink(*this);
    // The rows of its last query go now: a transaction rolled back since
    // may have brought some back.
    Manager->EmptyTable();
  } catch (...) {
    if (Result) Result->Unlink();
    try {
      Manager->Close(true);
    } catch (...) {
    }
    DB->DropTemporaryTable(Table);
    throw;
  }
  ResultTable_ = Table;
  ResultManager_ = Manager;
  Result_ = std::make_shared<TVXLQueryResult>(*DB, Table, *Manager, Signature);
  // The cursor the table's last query left: this query's spare, holding
  // this result as any cursor handed out on it does.
  if (Result->SpareCursor) {
    Spare_ = std::move(Result->SpareCursor);
    Spare_->HoldManagerOwner(Result_);
  }
  return true;
}

void TVXLQueryManager::DefineBaseLayout(TVXLBaseTable& Table) {
  // The source's columns (its own row id aside), hidden unless selected,
  // then one column per computed item.
  TVXLColumns& Source = Tables_.front().Value->Cursor()->Columns();
  const int32_t N = Source.Count();
  Table.AddRowIDColumn();
  TVXLColumns& Columns = Table.Columns();
  auto Add = [&](const std::string& Name, const auto& Of) {
    std::unique_ptr<TVXLColumn> Column(static_cast<TVXLColumn*>(Columns.CreateItem()));
    Column->SetName(Name);
    Of(*Column);
    return Columns.AddOwned(std::move(Column));
  };
  for (int32_t I = 1; I < N; ++I) {
    const TVXLColumn& C = *Source.GetItem(I);
    Add("__Base" + std::to_string(I), [&](TVXLColumn& Column) {
      Column.SetDataType(C.DataType());
      Column.SetSubType(C.SubType());
      Column.SetLength(C.Length());
      Column.SetScale(C.Scale());
      Column.SetCollation(C.Collation());
      Column.SetHidden(true);
    });
  }
  const TVXLExprToken* List = Query()->Arg(QueryArg::SelectList);
  ItemColumns_.assign(static_cast<size_t>(List ? List->ArgCount() : 0), -1);
  int32_t Next = N;
  for (int32_t I = 0; List && I < List->ArgCount(); ++I) {
    const TVXLExprToken* SC = List->Arg(I);
    if (!SC || SC->Hidden()) continue;
    const TVXLExprToken* E = SC->Arg(0);
    if (E && E->Kind == TokenKind::ColumnReference && E->ColumnNo() > 0 && E->ColumnNo() < N) {
      // The selected column shows under the item's name.
      TVXLColumn* C = Columns.GetItem(E->ColumnNo());
      C->SetName(SC->Alias());
      C->SetHidden(false);
      ItemColumns_[static_cast<size_t>(I)] = E->ColumnNo();
      continue;
    }
    Add(SC->Alias(), [&](TVXLColumn& Column) {
      Column.SetDataType(SC->DataType);
      Column.SetSubType(SC->SubType);
      Column.SetLength(SC->Size);
      Column.SetScale(SC->Scale);
      Column.SetCollation(SC->Collation);
    });
    ItemColumns_[static_cast<size_t>(I)] = Next++;
  }
  Table.AddPrimaryKeyOnRowID();
  Table.UpdateIndexPageSize();
  Table.Validate();
}

void TVXLQueryManager::DropResultTable() noexcept {
  DropSpareCursor();
  if (ResultManager_ && IsSensitive_) {
    try {
      ResultManager_->Close(false);
    } catch (...) {
    }
    ResultManager_ = nullptr;
    return;
  }
  if (ResultManager_)
    if (auto* R = dynamic_cast<TVXLQueryResultTableManager*>(ResultManager_)) R->Unlink();
  ResultManager_ = nullptr;
  ResultTable_ = nullptr;
  // The table goes now, or with the last cursor still reading it.
  Result_.reset();
}

void TVXLQueryManager::LeaveSpareCursorWithResult() noexcept {
  // Only while nothing but the spare cursor holds the result with this
  // manager: the table then goes to the database's pool (or is dropped)
  // as this manager lets go, and the cursor with it.
  if (!Spare_ || IsSensitive_ || !Result_ || Result_.use_count() != 2 || &Spare_->Manager != ResultManager_) return;
  auto* Table = dynamic_cast<TVXLQueryResultTableManager*>(ResultManager_);
  if (!Table || Table->SpareCursor) return;
  Spare_->HoldManagerOwner(nullptr);
  Table->SpareCursor = std::move(Spare_);
  HandedOut_ = nullptr;
}

TVXLQueryResultTableManager::TVXLQueryResultTableManager(TVXLLocalDatabaseManager& DatabaseManager,
                                                         TVXLSchemaObjectManagers* Managers, TVXLBaseTable& Table,
                                                         TVXLQueryManager& Query)
    : TVXLTableManager(DatabaseManager, Managers, Table), Query_(&Query) {}

TVXLQueryResultTableManager::~TVXLQueryResultTableManager() { SpareCursor.reset(); }

void TVXLQueryResultTableManager::Close(bool Force) {
  // Freed before the close counts down (the cursor's own close counts its
  // open down first).
  if (!Force && !InClose && SpareCursor) SpareCursor.reset();
  TVXLTableManager::Close(Force);
}

void TVXLQueryResultTableManager::DoClose() {
  SpareCursor.reset();
  TVXLTableManager::DoClose();
}

TVXLQueryResult::~TVXLQueryResult() {
  try {
    if (Database_.KeepResultTable(Table_, Manager_, Signature_)) return;
  } catch (...) {
  }
  try {
    Manager_.Close(true);
  } catch (...) {
  }
  try {
    Database_.DropTemporaryTable(Table_);
  } catch (...) {
  }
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
        Database_ = Database();
      }
      if (TVXLViewManager* View = Tables_.front().Value->ViewManager()) {
        // The view's base table, held once more while the result is.
        TVXLTableManager& Base = View->ResultManager();
        Base.Open();
        ResultManager_ = &Base;
        ResultView_ = View;
      } else {
        TVXLTableManager& Source = Tables_.front().Value->Cursor()->Manager;
        const bool Held = Source.HoldsLock(ltRead);
        ResultManager_ =
            &Database_->GetTableManager(Tables_.front().Token->SchemaName(), Tables_.front().Token->Name, false);
        // The look-up refreshed the table under a read lock it leaves held
        // (a lock held before, a walk's, stays).
        if (!(Held && ResultManager_ == &Source) && ResultManager_->HoldsLock(ltRead)) ResultManager_->Unlock(ltRead);
        // The live cursor reads the table's columns by the numbers of the
        // select items: the definition must be the one they were taken from.
        try {
          CheckCompiledDefinition(Context_.get(), ResultManager_->BaseTable);
        } catch (...) {
          TVXLTableManager* Opened = std::exchange(ResultManager_, nullptr);
          Opened->Close(false);
          throw;
        }
      }
      (void)Value;
      ChangeSum_ = -1;
      return true;
    }
    HasGroupBy_ = TVXLCatalog::QueryHasGroupBy(Query());
    HasOrderBy_ = TVXLCatalog::QueryHasOrderBy(Query());
    NeedsDistinct_ = TVXLCatalog::QueryNeedsDistinctRows(Query());
    HasSetOperation_ = TVXLCatalog::QueryHasSetOperation(Query());
    OnlyAggregates_ = !HasGroupBy_ && TVXLCatalog::QueryHasOnlyAggregates(Query());
    SingleRowShortcut_ = OnlyAggregates_ && Database()->Catalog().IsCountStarQuery(Query());
    HasRange_ = TVXLCatalog::HasSelectOption(Query());
    if (HasRange_) EvaluateRange();
    // An updateable query has no grouping; its DISTINCT and ORDER BY keep
    // the base table's rows as they are.
    if (BaseLayout) NeedsDistinct_ = HasOrderBy_ = HasSetOperation_ = false;
    if (!Database_) {
      Context_->DatabaseManager->Open(ltShared);
      Database_ = Database();
    }
    CreateResultTable();
    ChangeSum_ = -1;
    return true;
  }
  if (HasRange_) EvaluateRange();
  CacheBannerShown_ = true;
  const bool Changed = SourceTablesChanged();
  if (IsSensitive_) return MustRegenerate() || Changed;
  if (MustRegenerate() || (Refresh && !ResultValid_) || (ResultValid_ && Changed) || !ResultValid_ ||
      RegenerateDeferred_) {
    // A reader in the middle of the rows (a statement that reads this
    // result and, from inside that read, reads it again through a
    // sub-query) holds blocks of the table pinned: the rows it reads stay
    // until it lets go, and the next execution generates them anew.
    if (ResultValid_ && ResultManager_->BlocksPinned()) {
      RegenerateDeferred_ = true;
      return false;
    }
    RegenerateDeferred_ = false;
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

bool TVXLQueryManager::LiveFiltersVolatile() const {
  if (!IsSensitive_) return false;
  if (LiveVolatile_) return true;
  const TVXLViewQueryManager* Under = ResultView_ ? ResultView_->QueryManager() : nullptr;
  return Under && Under->LiveFiltersVolatile();
}

bool TVXLQueryManager::CanBeSensitive() {
  if (Tables_.size() != 1 || Correlated_) return false;
  // A live cursor re-reads volatile values whenever it filters again; only
  // a view's query (whose readers need the live rows) takes one for them.
  // The arguments of a prepared statement change only when the caller sets
  // them: its point and range look-ups run on the live cursor (re-filtered
  // with the arguments of the moment, as every live cursor is).
  if (VolatileBeyondParams_ && !ViewQuery_) return false;
  // Over a view the live cursor is the view's own (on its base table, or
  // read-only on its result table).
  if (TVXLViewManager* View = Tables_.front().Value->ViewManager())
    if (!View->QueryManager()) return false;
  int32_t Index = -1;
  if (!Database()->Catalog().IsUpdateableQuery(Query(), Index)) return false;
  // A live cursor shows the table's own columns, and computed columns for
  // the items worked out from its row alone (read-only).
  const TVXLExprToken* List = Query()->Arg(QueryArg::SelectList);
  for (int32_t I = 0; List && I < List->ArgCount(); ++I) {
    const TVXLExprToken* SC = List->Arg(I);
    if (!SC || SC->Hidden()) continue;
    const TVXLExprToken* E = SC->Arg(0);
    if (!E) return false;
    if (E->Kind == TokenKind::ColumnReference && E->ColumnNo() >= 0) continue;
    if (!ComputableFromRow(E, Tables_.front().Token)) return false;
  }
  SensitiveIndex_ = Index;
  return true;
}

std::unique_ptr<TVXLCursor> TVXLQueryManager::CreateResultCursor(const std::string& CursorName, bool ReadOnly) {
  if (!ResultManager_) return nullptr;
  if (!IsSensitive_) {
    // A view's result cursor may be extended by the live query over the
    // view with computed columns of its own (CreateResultCursor of that
    // query): it takes a description of its own, so that the columns added
    // stay with it rather than with every cursor of the result table.
    auto C = std::make_unique<TVXLIndexedLocalCursor>(*ResultManager_, CursorName, true, false,
                                                      ViewQuery_ ? cdOwn : cdShared);
    C->HoldManagerOwner(Result_);
    C->SetActiveIndex(ResultIndex_);
    return C;
  }
  std::unique_ptr<TVXLLocalCursor> C;
  const bool RO = ReadOnly || ResultManager_->Table.ReadOnly();
  if (ResultView_)
    // The view's live cursor, its own conditions active; this query's go on
    // top of them.
    C = ResultView_->CreateCursor(CursorName, RO, OpenOnly);
  else if (Correlated_)
    C = std::make_unique<TVXLLocalCursor>(*ResultManager_, CursorName, RO, false);
  else
    C = std::make_unique<TVXLIndexedLocalCursor>(*ResultManager_, CursorName, RO, false);
  if (!C) return nullptr;
  if (SensitiveIndex_ >= 0) C->SetActiveIndex(SensitiveIndex_);
  C->Constrained = Constrained;
  // A computed item becomes a computed column of the cursor's rows, after
  // the columns they carry already (the base table's, then those of the
  // live views between), in item order: the positions references to an
  // updateable view's computed items read.
  TVXLExprToken* List = Query()->Arg(QueryArg::SelectList);
  std::vector<int32_t> ItemColumns(static_cast<size_t>(List ? List->ArgCount() : 0), -1);
  // Each computed column takes an ID of its own past those of the columns
  // before it: the cursor's items, and a remote client's description of
  // them, find their columns by ID.
  int32_t LastID = 0;
  for (int32_t I = 0; I < C->Columns().Count(); ++I) LastID = std::max(LastID, C->Columns().GetItem(I)->ID());
  for (int32_t I = 0; List && I < List->ArgCount(); ++I) {
    const TVXLExprToken* SC = List->Arg(I);
    if (!SC || SC->Hidden()) continue;
    TVXLExprToken* E = SC->Arg(0);
    if (E->Kind == TokenKind::ColumnReference && E->ColumnNo() >= 0) {
      ItemColumns[static_cast<size_t>(I)] = E->ColumnNo();
      continue;
    }
    TVXLColumns& Own = C->Columns();
    std::unique_ptr<TVXLColumn> Column(static_cast<TVXLColumn*>(Own.CreateItem()));
    // The item's name, which a filter set on the cursor reads it by; one of
    // its own where a column of the row (or one a view between added)
    // already has that name.
    if (!SC->Alias().empty() && !Own.FindByName(SC->Alias(), false)) {
      Column->SetName(SC->Alias());
    } else {
      // Names stay unique: an expression of the description names its
      // columns.
      int32_t No = Own.Count();
      while (Own.FindByName("__Item" + std::to_string(No), false)) ++No;
      Column->SetName("__Item" + std::to_string(No));
    }
    Column->SetID(++LastID);
    Column->SetDataType(SC->DataType);
    Column->SetSubType(SC->SubType);
    Column->SetLength(SC->Size);
    Column->SetScale(SC->Scale);
    Column->SetCollation(SC->Collation);
    Column->SetComputed(true);
    if (ItemTrees_.size() < static_cast<size_t>(List->ArgCount()))
      ItemTrees_.resize(static_cast<size_t>(List->ArgCount()));
    TVXLSharedTree& Tree = ItemTrees_[static_cast<size_t>(I)];
    if (!Tree && CursorsKeepTree) {
      // The item itself: the statement's evaluator never evaluates the
      // select list of a live result (its rows are the table's), and each
      // evaluation binds the references to the row it reads, so the rows'
      // evaluators may share the item's tokens. Whoever holds the tree
      // frees it; the handle frees nothing.
      Tree = TVXLSharedTree(E, [](TVXLExprToken*) {});
    } else if (!Tree) {
      std::unique_ptr<TVXLExprToken> Copy = CloneTree(E);
      ForgetTableReferences(Copy.get());
      Tree = ShareTree(std::move(Copy));
    }
    Column->ComputedExpr().ShareRoot(Tree);
    ItemColumns[static_cast<size_t>(I)] = Own.AddOwned(std::move(Column))->Index();
  }
  // The cursor shows the select items, named as the query names them.
  TVXLCursorColumns& Columns = C->CursorColumns();
  Columns.Clear();
  for (int32_t I = 0; List && I < List->ArgCount(); ++I) {
    const TVXLExprToken* SC = List->Arg(I);
    if (!SC || SC->Hidden()) continue;
    TVXLColumn* Source = C->Columns().GetItem(ItemColumns[static_cast<size_t>(I)]);
    std::unique_ptr<TVXLCursorColumn> Item(static_cast<TVXLCursorColumn*>(Columns.CreateItem()));
    Item->SetSourceColumn(Source);
    Item->SetName(SC->Alias().empty() ? Source->Name() : SC->Alias());
    Item->SetReadOnly(Source->ReadOnly());
    Columns.AddOwned(std::move(Item));
  }
  return C;
}

void TVXLQueryManager::DropSpareCursor() noexcept {
  HandedOut_ = nullptr;
  Spare_.reset();
}

void TVXLQueryManager::KeepResultCursor(std::unique_ptr<TVXLCursor>& Cursor) noexcept {
  auto* C = dynamic_cast<TVXLIndexedLocalCursor*>(Cursor.get());
  if (!C || C != HandedOut_) return;
  HandedOut_ = nullptr;
  // Only a cursor exactly as this manager made it: its index, the two range
  // filters idle, the query's own filters and nothing else of its user's.
  // An insensitive result's cursor reads the result table, which the next
  // execution fills again; a view's result cursors are the view's.
  if (ResultView_ || ViewQuery_ || Correlated_ || HasRange_ || !ResultManager_ || &C->Manager != ResultManager_)
    return;
  if (!IsSensitive_ && !Result_) return;
  if (C->GetOwner() || C->InWalk() || C->ViewCount() > 0 || C->RowWriter || C->OnFilterRow || C->FilterRow ||
      C->FrozenRowSet())
    return;
  const int32_t Index = IsSensitive_ ? SensitiveIndex_ : ResultIndex_;
  if (Index >= 0 && C->GetActiveIndex() != Index) return;
  const size_t Own = IsSensitive_ ? SensitiveFilters_.size() : 0;
  if (C->FilterCount() != 2 + static_cast<int32_t>(Own) || C->RangeFilter().Active ||
      C->SequenceRangeFilter().Active)
    return;
  for (size_t I = 0; I < Own; ++I)
    if (C->Filter(static_cast<int32_t>(I) + 2) != SensitiveFilters_[I] || !SensitiveFilters_[I]->Active) return;
  try {
    C->UnlockAllRows();
    // A kept result cursor stands on no row: nothing of the result table
    // stays pinned, and the next execution may fill the table again.
    if (!IsSensitive_) C->GotoRowNumber(0);
  } catch (...) {
    return;
  }
  Spare_.reset(static_cast<TVXLIndexedLocalCursor*>(Cursor.release()));
}

std::unique_ptr<TVXLCursor> TVXLQueryManager::InsensitiveResultCursor(const std::string& CursorName) {
  std::unique_ptr<TVXLIndexedLocalCursor> Kept = std::move(Spare_);
  if (Kept && ResultManager_ && &Kept->Manager == ResultManager_ && Kept->Name() == CursorName &&
      Kept->GetActiveIndex() == ResultIndex_) {
    Kept->GotoRowNumber(0);
    return Kept;
  }
  Kept.reset();
  return CreateResultCursor(CursorName, true);
}

std::unique_ptr<TVXLCursor> TVXLQueryManager::LiveResultCursor(const std::string& CursorName, bool ReadOnly,
                                                               bool& Reused) {
  Reused = false;
  std::unique_ptr<TVXLIndexedLocalCursor> Kept = std::move(Spare_);
  if (Kept && !PlanRequested_ && &Kept->Manager == ResultManager_ && Kept->Name() == CursorName &&
      Kept->ReadOnly() == (ReadOnly || ResultManager_->Table.ReadOnly())) {
    Reused = true;
    Kept->Constrained = Constrained;
    // No row yet, as a new cursor: the filters' rebuild reads none.
    Kept->GotoRowNumber(0);
    return Kept;
  }
  Kept.reset();
  return CreateResultCursor(CursorName, ReadOnly);
}

bool TVXLQueryManager::ExecuteSensitive(TVXLCursor* Cursor, bool Reused) {
  auto* C = dynamic_cast<TVXLLocalCursor*>(Cursor);
  if (!C) return true;
  const bool P = PlanRequested_;
  const TVXLExprToken* Ref = Tables_.front().Token;
  if (P) {
    AddPlanLine(PlanTableLine(Ref->Name, Ref->Alias(), C->GetTotalRowCount()));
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
  // The filters of an earlier cursor belong to that cursor.
  if (!Reused) SensitiveFilters_.clear();
  // A reader being prepared activates the filters before each run (see
  // LiveFiltersVolatile): filters that call routines are built then, not
  // now.
  const bool Pending = OpenOnly && ViewQuery_ && LiveVolatile_ && CallsRoutine_;
  // Every condition of the table, and what is left of WHERE, is one filter
  // of the live cursor (the cursor passes the rows all of them accept).
  std::vector<TVXLExprToken*> Conditions;
  if (const TVXLExprToken* List = Ref->Arg(TableRefArg::Conditions))
    for (const auto& E : List->Args())
      if (E) Conditions.push_back(E.get());
  if (TVXLExprToken* Where = Query()->Arg(QueryArg::Where); Where && Where->Kind == TokenKind::Clause && Where->Arg(0))
    Conditions.push_back(Where->Arg(0));
  // A look-up of one key starts the cursor on that key: the cursor's moves
  // are bounded to the key's entries, which the condition's filter then
  // checks as before. The filter rejects every other row, so the bounds
  // need no range filter of their own (whose bitmap would be built again
  // for every execution).
  TVXLExprToken* Argument = nullptr;
  size_t KeyCondition = 0;
  auto* Indexed = dynamic_cast<TVXLIndexedLocalCursor*>(C);
  if (Indexed)
    for (size_t I = 0; I < Conditions.size() && !Argument; ++I)
      if ((Argument = KeyArgument(*Indexed, Conditions[I]))) KeyCondition = I;
  // The whole condition an equality on the whole primary key whose value
  // the key holds exactly: the cursor lists the key's row by its own seek
  // and starts its first move there, one seek in all.
  bool ExactKey = false;
  if (Indexed && Argument) {
    Evaluator_.Evaluate(Argument);
    // A NULL argument matches no row: its bounds (the NULL keys) keep the
    // walk short too.
    if (Argument->ResultValue) {
      TVXLContainedCursorKeyValues Key(*Indexed);
      Key.GetValue(0)->Assign(*Argument->ResultValue);
      Indexed->SetWalkRange(Key, Key);
      const int32_t Active = Indexed->GetActiveIndex();
      ExactKey = Conditions.size() == 1 && Indexed->Indexes().GetItem(Active)->IndexType() == itPrimaryKey &&
                 ExactKeyEquality(Conditions[KeyCondition], Argument, *Key.GetValue(0));
    } else {
      Indexed->ClearWalkRange();
    }
  } else if (Indexed && !HoldKeyWalkRange(*Indexed, Conditions, Evaluator_)) {
    // A kept cursor may hold the bounds of an earlier execution whose
    // values allowed them.
    Indexed->ClearWalkRange();
  }
  if (Indexed) Indexed->SetKeyFilter(nullptr);
  if (Reused) {
    if (ExactKey && KeyCondition < SensitiveFilters_.size()) Indexed->SetKeyFilter(SensitiveFilters_[KeyCondition]);
    // The kept cursor's filters take the arguments of this execution.
    for (TVXLQueryFilter* F : SensitiveFilters_) C->ActivateFilter(F);
    return true;
  }
  ShortLiveBuild_ = Argument != nullptr;
  if (!Conditions.empty() && P) AddPlanSection("Filtering");
  for (TVXLExprToken* Condition : Conditions) {
    TVXLQueryFilter* F = C->AddQueryFilter(Condition, false, Ref, false, false, false);
    SensitiveFilters_.push_back(F);
    if (ExactKey) Indexed->SetKeyFilter(F);
    if (F->OptimizeLevel != 2) ShortLiveBuild_ = false;
    if (P) {
      AddPlanLine("The following filter condition was applied to the " + C->Name() + " table:");
      AddPlanLine("");
      AddPlanLine(F->Expr().GetPlanText());
      AddPlanLine("");
    }
    if (!Pending) C->ActivateFilter(F);
  }
  return true;
}

bool TVXLQueryManager::Execute(bool Refresh, const std::string& CursorName, bool ReadOnly,
                               std::unique_ptr<TVXLCursor>& Cursor, bool& Generated, bool Timed) {
  bool Completed = true;
  if (Refresh) {
    TVXLExecutionManager::Execute();
    Cursor.reset();
    HandedOut_ = nullptr;
  }
  Generated = false;
  Prepare();
  TVXLLocalSessionManager* S = Session();
  // A live look-up by key: the look for other writers' commits, the filter
  // builds and the first move share one read bracket of the table (one
  // lock, one read of its header) instead of one each. Only when the builds
  // are short (index walks of a bounded key, no row reads): other writers
  // wait while the bracket lasts. A system table refilled on every forced
  // check is left to its own checks.
  std::optional<TVXLTableManager::TReadScope> Read;
  if (Refresh && IsSensitive_ && ShortLiveBuild_ && ResultManager_ && !ResultView_ && !ResultManager_->RefillOnRead)
    Read.emplace(*ResultManager_);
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
          bool Reused = false;
          Cursor = LiveResultCursor(CursorName, ReadOnly, Reused);
          Completed = ExecuteSensitive(Cursor.get(), Reused);
        } else if (Cursor) {
          if (auto* C = dynamic_cast<TVXLLocalCursor*>(Cursor.get()))
            for (TVXLQueryFilter* F : SensitiveFilters_) C->ActivateFilter(F);
        }
      } else if (Refresh && OpenOnly && MustRegenerate()) {
        Generated = false;
        Cursor = InsensitiveResultCursor(CursorName);
      } else {
        Generating_ = true;
        try {
          Completed = GenerateRows(Refresh);
        } catch (...) {
          Generating_ = false;
          throw;
        }
        Generating_ = false;
        if (Refresh) Cursor = InsensitiveResultCursor(CursorName);
      }
      if (Generated) ++GenerationCount_;
    } else {
      PlanRequested_ = false;
      if (Refresh && !CacheBannerShown_ && !PlanEmpty()) {
        InsertCachedPlanBanner();
        CacheBannerShown_ = true;
      }
      if (Refresh) {
        bool Reused = false;
        Cursor = IsSensitive_ ? LiveResultCursor(CursorName, ReadOnly, Reused) : InsensitiveResultCursor(CursorName);
        if (IsSensitive_) Completed = ExecuteSensitive(Cursor.get(), Reused);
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
    if (Refresh) HandedOut_ = Cursor.get();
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
  std::unique_ptr<TVXLCursor> Result =
      TVXLQueryManager::CreateResultCursor(IsSensitive() ? CursorName : ViewName_, ReadOnly || !IsSensitive());
  auto* C = dynamic_cast<TVXLLocalCursor*>(Result.get());
  if (!C || !Owner_) return Result;
  // The views the rows come from count as levels of this one (a live
  // cursor of an inner view holds them already).
  if (!IsSensitive())
    for (const TVXLCursorValue* Source : SourceValues())
      if (TVXLLocalCursor* SC = Source->Cursor())
        for (int32_t I = 0; I < SC->ViewCount(); ++I) C->AddReferencedView(SC->ReferencedView(I));
  C->AddReferencedView(Owner_);
  C->RowWriter = Owner_;
  return Result;
}

}  // namespace vxl
