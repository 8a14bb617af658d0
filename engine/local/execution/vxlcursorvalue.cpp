#include "local/execution/vxlcursorvalue.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <typeinfo>

#include "local/execution/vxljoinprobe.h"
#include "local/execution/vxllocaleval.h"
#include "local/execution/vxlquerymgr.h"
#include "local/execution/vxlqueryvalue.h"
#include "local/execution/vxlrowreads.h"
#include "local/execution/vxlvaluekey.h"
#include "local/execution/vxlviewmgr.h"
#include "model/vxlcatalogexpr.h"
#include "model/vxlschema.h"
#include "model/vxlview.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "local/storage/vxllocalcursor.h"
#include "local/storage/vxlrowset.h"
#include "sql/vxltoken.h"
#include "sql/vxltokencodes.h"
#include "sql/vxltreealgebra.h"
#include "sql/vxldatatype.h"

namespace vxl {

TVXLCursorValue::TVXLCursorValue(TVXLLocalEvaluator& Evaluator, TVXLExprToken* TableReference)
    : Evaluator_(Evaluator), TableReference_(TableReference) {}

TVXLCursorValue::~TVXLCursorValue() {
  SetReferencedValue(nullptr);
  InsertRow_.reset();
  Row_.reset();
  KeptProbe_.reset();
  Cursor_.reset();
  if (DerivedView_) {
    try {
      DerivedView_->Close(true);
    } catch (...) {
    }
    DerivedView_.reset();
  }
  View_ = nullptr;
  if (DatabaseManager_) {
    try {
      DatabaseManager_->Close(false);
    } catch (...) {
    }
  }
}

TVXLCursorValue* TVXLCursorValue::Of(const TVXLExprToken* TableReference) {
  TVXLValue* Value = TableReference ? TableReference->ResultValue : nullptr;
  if (!Value) return nullptr;
  // Asked for every column reference of every row: the exact type is
  // checked first, the cast only for anything else.
  if (typeid(*Value) == typeid(TVXLCursorValue)) return static_cast<TVXLCursorValue*>(Value);
  return dynamic_cast<TVXLCursorValue*>(Value);
}

void CheckCompiledDefinition(TVXLEvaluatorContext* Context, TVXLBaseTable& Table) {
  if (!Context || !Context->Compiled || Context->Compiled->CompiledFrom(Table)) return;
  Context->Compiled->MarkStale();
  Table.RaiseLockError(ltShared);
}

void CheckCompiledDefinition(TVXLEvaluatorContext* Context, TVXLView& View) {
  if (!Context || !Context->Compiled || Context->Compiled->CompiledFrom(View)) return;
  Context->Compiled->MarkStale();
  View.RaiseLockError(ltShared);
}

void TVXLCursorValue::Open(bool Position, bool Preparing) {
  // Unplaced, a cursor's refresh and the filter builds after it read no
  // row: a cursor in an index's order (a view's) that stood on a row of
  // an earlier run would otherwise walk the index from there to a row of
  // the new filters, however far that lies.
  if (!Position && Cursor_) Cursor_->Unposition();
  if (Cursor_) {
    Cursor_->Refresh();
  } else {
    TVXLEvaluatorContext* Context = Evaluator_.Context();
    TVXLLocalDatabaseManager* DB = nullptr;
    if (!TableReference_->DatabaseName().empty()) {
      TVXLLocalDatabaseManager* Current = CurrentLocalDatabase(Context);
      if (!Current) TVXLLocalEvaluator::RaiseNotAvailable("database " + TableReference_->DatabaseName());
      DB = static_cast<TVXLLocalDatabaseManager*>(
          Current->Session().OpenDatabase(TableReference_->DatabaseName(), ltShared));
    } else {
      DB = CurrentLocalDatabase(Context);
      if (!DB) TVXLLocalEvaluator::RaiseNotAvailable("table reference " + TableReference_->Name);
      DB->Open(ltShared);
    }
    DatabaseManager_ = DB;
    std::unique_ptr<TVXLLocalCursor> C;
    // Opening a view compiles its definition and opens what it reads, each
    // of which may read the catalog again: one bracket from the look-up to
    // the open view keeps the catalog from being loaded again meanwhile (a
    // view another process dropped or made again before this session locked
    // it would be freed while its open reads its definition). What the
    // view reads is read as the catalog stood when the bracket began; a
    // table changed since fails its open with its lock error. A view is
    // trusted only when the catalog was not rewritten before its lock was
    // had: otherwise it is let go before the catalog is read again (which
    // would free it under the open cursor) and looked up afresh, a bounded
    // number of times; inside an enclosing bracket, which reads nothing
    // again, the open fails with the view's lock error at once.
    TVXLView* View = nullptr;
    TVXLCatalogManager& Catalog = DB->CatalogManager();
    for (int32_t Attempt = 1;; ++Attempt) {
      Catalog.BeginRead();
      bool Again = false;
      try {
        View = FindView(*DB);
        if (View) C = OpenView(*DB, *View, Preparing);
        if (View && TableReference_->Code != ClauseCode::DerivedTable && Catalog.ReadMayBeStale()) {
          C.reset();
          View_ = nullptr;
          if (Catalog.GetReadCount() > 1 || Attempt >= MaxViewOpenAttempts) View->RaiseLockError(ltShared);
          Again = true;
        }
      } catch (...) {
        C.reset();
        Catalog.EndRead();
        throw;
      }
      Catalog.EndRead();
      if (!Again) break;
    }
    if (!View) {
      TVXLTableManager& Manager = DB->GetTableManager(TableReference_->SchemaName(), TableReference_->Name, false);
      // The look-up refreshed the table under a read lock it leaves held.
      if (Manager.HoldsLock(ltRead)) Manager.Unlock(ltRead);
      try {
        CheckCompiledDefinition(Context, Manager.BaseTable);
        C = std::make_unique<TVXLLocalCursor>(
            Manager, TableReference_->Alias().empty() ? TableReference_->Name : TableReference_->Alias(), false, false,
            cdShared);
      } catch (...) {
        DB->ReleaseTableManager(Manager);
        throw;
      }
      DB->ReleaseTableManager(Manager);
    }
    Attach(std::move(C));
  }
  if (!Position) {
    Cursor_->Unposition();
    AtEnd_ = Cursor_->Eof();
    return;
  }
  Cursor_->First();
  ReadCurrent();
}

TVXLView* TVXLCursorValue::FindView(TVXLLocalDatabaseManager& DB) const {
  DB.CatalogManager().BeginRead();
  TVXLView* Found = nullptr;
  try {
    TVXLSchema& Schema = DB.ResolveSchema(TableReference_->SchemaName());
    if (TableReference_->Code == ClauseCode::DerivedTable) {
      // The derived table made for this reference's query (shared with
      // other statements of the same query).
      const TVXLExprToken* Query = TableReference_->Arg(TableRefArg::DerivedQuery);
      TVXLTemporaryViews& Derived = Schema.TemporaryViews();
      for (int32_t I = 0; !Found && I < Derived.Count(); ++I)
        if (Derived.GetItem(I)->Definition().Root() == Query) Found = Derived.GetItem(I);
      if (!Found) Found = static_cast<TVXLView*>(Derived.FindByName(TableReference_->Name, false));
      if (!Found)
        TVXLLocalEvaluator::RaiseNotAvailable(
            "derived table " + (TableReference_->Alias().empty() ? TableReference_->Name : TableReference_->Alias()));
    } else if (!Schema.TemporaryTables().FindByName(TableReference_->Name, false)) {
      Found = dynamic_cast<TVXLView*>(DB.Catalog().FindTableOrView(&Schema, TableReference_->Name, false, false,
                                                                   DB.Session().CurrentUser()));
    }
  } catch (...) {
    DB.CatalogManager().EndRead();
    throw;
  }
  DB.CatalogManager().EndRead();
  return Found;
}

std::unique_ptr<TVXLLocalCursor> TVXLCursorValue::OpenView(TVXLLocalDatabaseManager& DB, TVXLView& View,
                                                            bool Preparing) {
  const std::string Name = TableReference_->Alias().empty() ? TableReference_->Name : TableReference_->Alias();
  if (TableReference_->Code == ClauseCode::DerivedTable) {
    DerivedView_ = std::make_unique<TVXLViewManager>(DB, nullptr, View,
                                                     TableReference_->Arg(TableRefArg::DerivedQuery));
    // The derived table's query is part of the statement's tree: its tables
    // are checked against the definitions the statement was compiled from.
    if (TVXLEvaluatorContext* Context = Evaluator_.Context()) DerivedView_->EvaluatorContext.Compiled = Context->Compiled;
    try {
      DerivedView_->Open();
      View_ = DerivedView_.get();
      return View_->CreateCursor(Name, false, Preparing);
    } catch (...) {
      View_ = nullptr;
      try {
        DerivedView_->Close(true);
      } catch (...) {
      }
      DerivedView_.reset();
      throw;
    }
  }
  // The cursor holds the view open; the acquisition's open is given back.
  TVXLViewManager& Manager = DB.GetViewManager(View);
  try {
    // The statement reads the view's rows through the column numbers of the
    // definitions it was compiled from (an updateable view's are those of
    // its base table): the open view must have been compiled from the same.
    CheckCompiledDefinition(Evaluator_.Context(), View);
    std::unique_ptr<TVXLLocalCursor> C = Manager.CreateCursor(Name, false, Preparing);
    View_ = &Manager;
    Manager.Close(false);
    return C;
  } catch (...) {
    Manager.Close(false);
    throw;
  }
}

void TVXLCursorValue::Attach(std::unique_ptr<TVXLLocalCursor> Cursor) {
  SetReferencedValue(nullptr);
  InsertRow_.reset();
  Row_.reset();
  KeptProbe_.reset();
  KeptProbeCondition_ = nullptr;
  IndexedRunsCondition_ = nullptr;
  ListLookScope_ = 0;
  KeptRangeFilter_ = nullptr;
  KeptRangeCondition_ = nullptr;
  Cursor_ = std::move(Cursor);
  InRowOrder_ = 0;
  Row_ = Cursor_->CreateRow();
  SetReferencedValue(Row_->RowValues().GetValue(0));
}

TVXLCursorRow& TVXLCursorValue::InsertRow() {
  if (!InsertRow_) InsertRow_ = Cursor_->CreateRow();
  return *InsertRow_;
}

TVXLJoinProbe* TVXLCursorValue::KeptProbe(TVXLExprToken* Condition, bool Indexed) {
  // Filters are set up inside the sub-query's own scope, a new one each
  // run; the list lives for the scope of the outer rows that run it.
  const uint64_t Scope = Evaluator_.EnclosingRowScope();
  if (Scope == 0 || Evaluator_.RowScope() == 0 || !Cursor_) return nullptr;
  if (KeptProbeCondition_ != Condition || KeptProbeScope_ != Scope) {
    if (Indexed) {
      if (IndexedRunsCondition_ != Condition || IndexedRunsScope_ != Scope) {
        IndexedRunsCondition_ = Condition;
        IndexedRunsScope_ = Scope;
        IndexedRuns_ = 0;
        IndexedExpected_ = ExpectedRuns(Condition);
      }
      ++IndexedRuns_;
      // A list an earlier statement left with the table costs no read: it
      // is taken at the first run (a later one would not find it otherwise).
      if (!ListPaysFor(std::max(IndexedRuns_, IndexedExpected_)))
        return IndexedRuns_ == 1 ? RenewProbe(Condition, Scope, true) : nullptr;
    }
    return RenewProbe(Condition, Scope, false);
  }
  return KeptProbe_.get();
}

int64_t TVXLCursorValue::ExpectedRuns(const TVXLExprToken* Condition) const {
  int64_t Runs = 0;
  const std::function<void(const TVXLExprToken*)> Visit = [&](const TVXLExprToken* T) {
    // A nested sub-query's references are its own runs' business.
    for (; T && T->Kind != TokenKind::Query; T = T->Left.get()) {  // down a left spine in a loop
      if (T->Kind == TokenKind::OuterColumnReference) {
        const TVXLCursorValue* Outer = Of(T->TableRef());
        if (Outer && Outer != this && Outer->Cursor_) Runs = std::max<int64_t>(Runs, Outer->Cursor_->GetRowCount());
      }
      Visit(T->Right.get());
      for (const auto& A : T->Args()) Visit(A.get());
    }
  };
  Visit(Condition);
  return Runs;
}

bool TVXLCursorValue::ListPaysFor(int64_t Runs) {
  return Cursor_ && Runs * IndexedRowsPerRun >= Cursor_->FilterTable().GetLastRowNumber();
}

TVXLJoinProbe* TVXLCursorValue::RenewProbe(TVXLExprToken* Condition, uint64_t Scope, bool OnlyKeptList) {
  // Another scope may come after a rollback that set a change count back
  // to a value it had: a new scope starts from a new list (or from the
  // table's kept list, which holds only committed rows). The probe of the
  // same condition stays the same object: a filter of the last run may
  // still pass its builds to it.
  if (KeptProbe_ && KeptProbeCondition_ == Condition) {
    KeptProbe_->Forget();
    if (OnlyKeptList && !KeptProbe_->HasKeptList()) return nullptr;
  } else if (KeptProbe_) {
    // The probe of another condition of the table stays: a filter of an
    // earlier run may still pass its builds to it (one built again when
    // the table changed). This condition goes without a kept probe.
    return nullptr;
  } else {
    auto P = TVXLJoinProbe::For(Evaluator_, *Cursor_, Condition, TableReference_, true);
    if (OnlyKeptList && (!P || !P->HasKeptList())) return nullptr;
    KeptProbe_ = std::move(P);
  }
  KeptProbeCondition_ = Condition;
  KeptProbeScope_ = Scope;
  return KeptProbe_.get();
}

TVXLQueryFilter* TVXLCursorValue::KeptRangeFilter(TVXLExprToken* Condition, const TVXLExprToken* TableRef) {
  if (KeptRangeFilter_ && KeptRangeCondition_ == Condition) return KeptRangeFilter_;
  if (KeptRangeFilter_) Cursor_->DropFilter(KeptRangeFilter_);
  KeptRangeFilter_ = nullptr;
  KeptRangeCondition_ = nullptr;
  ++Evaluator_.SubQueryFilterSetups;
  KeptRangeFilter_ = Cursor_->AddQueryFilter(Condition, false, TableRef, false, false, false);
  KeptRangeCondition_ = Condition;
  return KeptRangeFilter_;
}

TVXLJoinProbe* TVXLCursorValue::KeptProbeOf(TVXLExprToken* Condition) {
  const uint64_t Scope = Evaluator_.EnclosingRowScope();
  if (Scope == 0 || !Cursor_) return nullptr;
  if (KeptProbeCondition_ == Condition && KeptProbeScope_ == Scope) return KeptProbe_.get();
  if (ListLookScope_ == Scope || Evaluator_.RowScope() == 0) return nullptr;
  ListLookScope_ = Scope;
  return RenewProbe(Condition, Scope, true);
}

int32_t TVXLCursorValue::RowNo() const { return Cursor_ ? Cursor_->GetRowNo() : 0; }

void TVXLCursorValue::CollectJoins() {
  JoinReadsKnown_ = false;
  if (Planned_) {
    JoinsCollected_ = true;
    return;
  }
  Joins_.clear();
  const TVXLExprToken* List = TableReference_->Arg(TableRefArg::Joins);
  for (int32_t I = 0; List && I < List->ArgCount(); ++I) {
    const TVXLExprToken* J = List->Arg(I);
    if (!J || J->Kind != TokenKind::Join) continue;
    TVXLCursorValue* W = Of(J->JoinedTableRef());
    if (!W)
      TVXLLocalEvaluator::RaiseNotAvailable("table reference " +
                                            (J->JoinedTableRef() ? J->JoinedTableRef()->Name.str() : ""));
    Joins_.push_back({J->Code, W});
    if (IsGroupJoin(J)) Joins_.back().Group = J;
  }
  JoinsCollected_ = true;
}

void TVXLCursorValue::CollectWalked(std::vector<TVXLCursorValue*>& Walked) {
  // A table met again (lists that are not a tree) ends the descent.
  if (std::find(Walked.begin(), Walked.end(), this) != Walked.end()) return;
  Walked.push_back(this);
  if (!JoinsCollected_) CollectJoins();
  for (const TJoin& J : Joins_) J.Joined->CollectWalked(Walked);
}

void TVXLCursorValue::LearnJoinReads() {
  // The tables walked through the joins before each one; the joins of a
  // list vary over every combination of their rows, so a join that reads
  // one of them may fail for one combination and match for another.
  std::vector<const TVXLExprToken*> Before;
  for (TJoin& J : Joins_) {
    std::vector<TVXLCursorValue*> Walked;
    J.Joined->CollectWalked(Walked);
    J.ReadsEarlier = false;
    J.FilterReadsEarlier = false;
    for (const TVXLCursorValue* W : Walked) {
      const bool Filter =
          !Before.empty() && W->JoinFilter && RefersToAnyOf(W->JoinFilter->Expr().Root(), Before);
      if (W == J.Joined) J.FilterReadsEarlier = Filter;
      J.ReadsEarlier = J.ReadsEarlier || Filter;
      for (size_t I = 0; !J.ReadsEarlier && !Before.empty() && I < W->WalkConditions.size(); ++I)
        J.ReadsEarlier = RefersToAnyOf(W->WalkConditions[I], Before);
    }
    for (const TVXLCursorValue* W : Walked) Before.push_back(W->TableReference_);
  }
  JoinReadsKnown_ = true;
}

void TVXLCursorValue::ReadCurrent() {
  // A cursor without a current row reads every column as NULL.
  AtEnd_ = Cursor_->Eof();
  if (AtEnd_)
    Cursor_->ClearRow(*Row_);
  else
    Cursor_->GetCurrentRow(*Row_, false);
}

namespace {

// The bytes of the kept rows of one walk: past them rows are read through
// the cursor each time.
constexpr size_t MaxKeptRowBytes = size_t{64} << 20;
// A kept row's fields before its values: RowID, stamp, version, status.
constexpr size_t KeptRowHeader = 13;

}  // namespace

void TVXLCursorValue::AppendRowCopy(std::vector<uint8_t>& Bytes) const {
  const TVXLBytes& Buffer = Row_->RowStream().GetBuffer();
  const auto Header = static_cast<size_t>(TVXLCursorRow::GetHeaderSize());
  const size_t Room = Buffer.size() - Header;
  const size_t At = Bytes.size();
  Bytes.resize(At + KeptRowHeader + Room);
  uint8_t* P = Bytes.data() + At;
  std::memcpy(P, &Row_->RowID, 4);
  std::memcpy(P + 4, &Row_->HeaderValue1, 4);
  std::memcpy(P + 8, &Row_->RowVersion, 4);
  P[12] = Row_->Status;
  std::memcpy(P + KeptRowHeader, Buffer.data() + Header, Room);
}

void TVXLCursorValue::KeepRowCopy(size_t Entry) {
  const TVXLBytes& Buffer = Row_->RowStream().GetBuffer();
  const auto Header = static_cast<size_t>(TVXLCursorRow::GetHeaderSize());
  if (Buffer.size() < Header) return;
  const size_t At = KeptBytes_.size();
  if (At + KeptRowHeader + (Buffer.size() - Header) > MaxKeptRowBytes) return;
  AppendRowCopy(KeptBytes_);
  KeptCopyAt_[Entry] = static_cast<uint32_t>(At);
  ++Evaluator_.JoinRowsCopied;
  NoteKeptBytes();
}

void TVXLCursorValue::ReadListed() {
  // A listed row deleted since, or left out by the cursor's other filters,
  // is passed over. The copies of kept rows stand for the table only while
  // the walk's lock keeps other writers out (this statement's own writes
  // change the count that drops them).
  const size_t Count = ListedCount();
  const bool Kept = ListedKeptAt_ != NotKept && Cursor_->InWalk();
  for (; ListedAt_ < Count; ++ListedAt_) {
    const int32_t RowNo = ListedRow(ListedAt_);
    if (Kept) {
      const uint32_t At = KeptCopyAt_[ListedKeptAt_ + ListedAt_];
      if (At != NoCopy) {
        if (!Cursor_->ListedRowAccepted(RowNo)) continue;
        const uint8_t* P = KeptBytes_.data() + At;
        int32_t RowID = 0, Stamp = 0, Version = 0;
        std::memcpy(&RowID, P, 4);
        std::memcpy(&Stamp, P + 4, 4);
        std::memcpy(&Version, P + 8, 4);
        const size_t Room = Row_->RowStream().GetBuffer().size() - TVXLCursorRow::GetHeaderSize();
        Cursor_->LoadRowCopy(*Row_, RowID, P[12], Stamp, Version, P + KeptRowHeader, Room);
        AtEnd_ = false;
        return;
      }
    }
    // The rows of a long list (a key range) come in batches past the cache.
    const int32_t* List = ListedKeptAt_ != NotKept ? KeptRows_.data() + ListedKeptAt_ : ListedRows_.data();
    if (Cursor_->GoToListedRow(RowNo, List, Count, ListedAt_)) {
      // On the row, whatever the flags of a cursor in an index's order say
      // (its index navigator stays where it was).
      AtEnd_ = false;
      Cursor_->GetCurrentRow(*Row_, false);
      if (Kept) KeepRowCopy(ListedKeptAt_ + ListedAt_);
      return;
    }
  }
  if (Kept || RowSetListed_) {
    // The cursor stays on the row it last read (a cursor in an index's
    // order has no end of a row-order walk to stand on).
    AtEnd_ = true;
    Cursor_->ClearRow(*Row_);
    return;
  }
  Cursor_->GoToListedRow(0);
  ReadCurrent();
}

namespace {

void AddKeyColumn(const TVXLExprToken* Column, std::vector<const TVXLExprToken*>& Outer) {
  for (const TVXLExprToken* K : Outer)
    if (K->TableRef() == Column->TableRef() && K->ColumnNo() == Column->ColumnNo()) return;
  Outer.push_back(Column);
}

// Whether the sub-query Root gives the same result for the same values of
// the columns it reads outside itself, as long as the tables it reads stay
// as they are: its references to Joined read the row the filter tests,
// those to other tables go into Outer; a parameter, a variable, a routine
// or a volatile function rules it out.
bool CollectSubQueryKeys(const TVXLExprToken* Root, const TVXLExprToken* Joined,
                         std::vector<const TVXLExprToken*>& Outer) {
  return WalkRowReads(Root, false, [&](const TVXLExprToken* Token) {
    if (!Token->TableRef()) return false;
    if (IsWithin(Token->TableRef(), Root) || Token->TableRef() == Joined) return true;
    if (Token->TableRef()->Kind != TokenKind::TableReference || Token->ColumnNo() < 0) return false;
    AddKeyColumn(Token, Outer);
    return true;
  });
}

// Whether Token reads only columns, constants and what is computed from
// them alone (the same result for the same column values at any time, a
// sub-query's as long as the tables it reads stay as they are); the column
// references of tables other than Joined go into Outer, the sub-queries
// into SubQueries.
bool CollectKeyColumns(const TVXLExprToken* Token, const TVXLExprToken* Joined,
                       std::vector<const TVXLExprToken*>& Outer, std::vector<const TVXLExprToken*>& SubQueries) {
  if (!Token) return true;
  if (Token->Kind == TokenKind::BinaryOperator) {
    // A chain up its spine in a loop, in the order of the recursion.
    bool Ok = true;
    WalkChainUp(
        Token, [&](const TVXLExprToken* First) { Ok = CollectKeyColumns(First, Joined, Outer, SubQueries); },
        [&](const TVXLExprToken* T) {
          Ok = Ok && CollectKeyColumns(T->Right.get(), Joined, Outer, SubQueries);
          for (const auto& A : T->Args()) Ok = Ok && CollectKeyColumns(A.get(), Joined, Outer, SubQueries);
        });
    return Ok;
  }
  switch (Token->Kind) {
    case TokenKind::Query:
      SubQueries.push_back(Token);
      return CollectSubQueryKeys(Token, Joined, Outer);
    case TokenKind::ColumnReference:
      // The joined table's own columns; another table's column is read as
      // an outer reference in a join condition.
      return Token->TableRef() == Joined;
    case TokenKind::OuterColumnReference:
      // The joining tables' columns (and an enclosing query's) are read
      // from their cursor values' rows, as the evaluator reads them.
      if (!Token->TableRef() || Token->TableRef() == Joined || Token->TableRef()->Kind != TokenKind::TableReference ||
          Token->ColumnNo() < 0)
        return false;
      AddKeyColumn(Token, Outer);
      return true;
    case TokenKind::Constant:
    case TokenKind::Collation:
    case TokenKind::DataType:
      return true;
    case TokenKind::BinaryOperator:
    case TokenKind::UnaryOperator:
    case TokenKind::Predicate:
      break;
    case TokenKind::Function:
      if (IsVolatileFunctionCode(Token->Code)) return false;
      break;
    default:
      return false;
  }
  if (!CollectKeyColumns(Token->Left.get(), Joined, Outer, SubQueries) ||
      !CollectKeyColumns(Token->Right.get(), Joined, Outer, SubQueries))
    return false;
  for (const auto& A : Token->Args())
    if (!CollectKeyColumns(A.get(), Joined, Outer, SubQueries)) return false;
  return true;
}

// Bounds of the kept lists of one walk: past them no more are kept.
constexpr size_t MaxKeptKeys = size_t{1} << 18;

bool IsKeptWholeNumberType(int32_t DataType) {
  return DataType == DataTypeSmallInt || DataType == DataTypeInteger || DataType == DataTypeBigInt;
}
constexpr size_t MaxKeptRows = size_t{1} << 20;
// The entries (keys and rows) the kept lists of one walk may reach before
// any of them was taken again: keys that never repeat (ranges of distinct
// outer rows, say) would otherwise keep a list of every row joined.
constexpr size_t MaxUntakenEntries = size_t{1} << 15;

}  // namespace

void TVXLCursorValue::ForgetKeptStore() {
  Kept_.clear();
  KeptRows_.clear();
  KeptCopyAt_.clear();
  KeptBytes_.clear();
  KeptByNumber_.clear();
  KeptNumbers_ = 0;
  DenseKept_ = true;
  WholeTableKept_ = false;
  KeptMisses_ = 0;
}

void TVXLCursorValue::NoteKeptBytes() {
  // A string key's map entry: its node, its bucket and the key's bytes.
  const size_t PerKey = sizeof(std::pair<const std::string, std::pair<uint32_t, uint32_t>>) + 2 * sizeof(void*) +
                        KeptKey_.capacity();
  const size_t Bytes = KeptRows_.capacity() * sizeof(int32_t) + KeptCopyAt_.capacity() * sizeof(uint32_t) +
                       KeptBytes_.capacity() + KeptByNumber_.capacity() * sizeof(TKeptSlot) + Kept_.size() * PerKey;
  Evaluator_.JoinKeptBytesPeak = std::max<uint64_t>(Evaluator_.JoinKeptBytesPeak, Bytes);
}

void TVXLCursorValue::ForgetKeptLists() {
  KeepLists_ = 0;
  KeyColumns_.clear();
  KeySubQueries_.clear();
  ForgetKeptStore();
}

TVXLCursorValue::TKeptSlot* TVXLCursorValue::FindKeptNumber(int64_t Key, bool ForInsert) {
  if (DenseKept_) {
    const auto Size = static_cast<__int128>(KeptByNumber_.size());
    const __int128 Offset = static_cast<__int128>(Key) - DenseLow_;
    if (Offset >= 0 && Offset < Size) {
      TKeptSlot& S = KeptByNumber_[static_cast<size_t>(Offset)];
      return ForInsert || S.Count != UINT32_MAX ? &S : nullptr;
    }
    if (!ForInsert) return nullptr;
    // Widened to take the key (at least doubled, so that keys coming in
    // any order are laid out again only a few times) while the span stays
    // small beside the keys; else every key goes into the open table.
    const __int128 Low = Size == 0 ? Key : std::min<__int128>(Key, DenseLow_);
    const __int128 High = Size == 0 ? Key : std::max<__int128>(Key, DenseLow_ + Size - 1);
    const __int128 Span = High - Low + 1;
    const __int128 Limit = std::max<__int128>(__int128{1} << 16, __int128{4} * (KeptNumbers_ + 1));
    std::vector<TKeptSlot> Old;
    Old.swap(KeptByNumber_);
    const int64_t OldLow = DenseLow_;
    if (Span <= Limit) {
      const __int128 NewSize = std::min(std::max(Span, 2 * Size), Limit);
      // The room to spare lies on the side the key came from.
      const __int128 NewLow = Key < OldLow && Size > 0 ? High - NewSize + 1 : Low;
      if (NewLow >= INT64_MIN && NewLow + NewSize - 1 <= INT64_MAX) {
        DenseLow_ = static_cast<int64_t>(NewLow);
        KeptByNumber_.assign(static_cast<size_t>(NewSize), TKeptSlot{});
        for (size_t I = 0; I < Old.size(); ++I)
          if (Old[I].Count != UINT32_MAX)
            KeptByNumber_[static_cast<size_t>(static_cast<__int128>(OldLow) + I - DenseLow_)] = Old[I];
        return &KeptByNumber_[static_cast<size_t>(static_cast<__int128>(Key) - DenseLow_)];
      }
    }
    DenseKept_ = false;
    size_t Slots = 64;
    while (Slots < 2 * (KeptNumbers_ + 1)) Slots *= 2;
    KeptByNumber_.assign(Slots, TKeptSlot{});
    for (const TKeptSlot& S : Old)
      if (S.Count != UINT32_MAX) *FindKeptNumber(S.Key, true) = S;
  }
  if (ForInsert && (KeptNumbers_ + 1) * 2 > KeptByNumber_.size()) {
    // Grown at half full, so that a probe stays short.
    std::vector<TKeptSlot> Old;
    Old.swap(KeptByNumber_);
    KeptByNumber_.assign(std::max<size_t>(64, Old.size() * 2), TKeptSlot{});
    for (const TKeptSlot& S : Old)
      if (S.Count != UINT32_MAX) *FindKeptNumber(S.Key, true) = S;
  }
  if (KeptByNumber_.empty()) return nullptr;
  const size_t Mask = KeptByNumber_.size() - 1;
  uint64_t H = static_cast<uint64_t>(Key) * 0x9E3779B97F4A7C15ull;
  for (size_t I = static_cast<size_t>(H ^ (H >> 29)) & Mask;; I = (I + 1) & Mask) {
    TKeptSlot& S = KeptByNumber_[I];
    if (S.Count == UINT32_MAX) return ForInsert ? &S : nullptr;
    if (S.Key == Key) return &S;
  }
}

void TVXLCursorValue::PlanKeptLists() {
  KeyColumns_.clear();
  KeySubQueries_.clear();
  const TVXLExprToken* Condition = JoinFilter->Expr().Root();
  KeepLists_ = Condition && CollectKeyColumns(Condition, TableReference_, KeyColumns_, KeySubQueries_) ? 1 : -1;
  KeptChangeCount_ = Cursor_->Manager.GetChangeCount();
  KeptLastRow_ = Cursor_->FilterTable().GetLastRowNumber();
  KeptSubQuerySum_ = SubQueryChangeSum();
  // The whole table can be kept by its column's value when the condition
  // is that one whole-number column equal to the one outer column of the
  // key: the rows of a key are then exactly those holding that number.
  WholeColumnNo_ = -1;
  KeptMisses_ = 0;
  KeptTaken_ = 0;
  if (KeepLists_ > 0 && KeyColumns_.size() == 1 && Condition->Kind == TokenKind::BinaryOperator &&
      Condition->Code == OperatorCode::Equal && Condition->Left && Condition->Right) {
    const TVXLExprToken* Sides[2] = {Condition->Left.get(), Condition->Right.get()};
    for (int32_t I = 0; I < 2; ++I) {
      const TVXLExprToken* Own = Sides[I];
      const TVXLExprToken* Other = Sides[1 - I];
      if (Own->Kind == TokenKind::ColumnReference && Own->TableRef() == TableReference_ && Own->ColumnNo() >= 0 &&
          IsKeptWholeNumberType(Own->DataType) && Other == KeyColumns_.front() && IsKeptWholeNumberType(Other->DataType))
        WholeColumnNo_ = Own->ColumnNo();
    }
  }
}

bool TVXLCursorValue::KeepWholeTable() {
  TVXLLocalCursor& C = *Cursor_;
  if (!C.InWalk()) return false;
  if (JoinFilter->Active) C.DeactivateFilter(JoinFilter);
  // Other filters of the table would leave rows out of the scan.
  if (C.GetFiltered()) return false;
  const TVXLBytes& Buffer = Row_->RowStream().GetBuffer();
  const auto Header = static_cast<size_t>(TVXLCursorRow::GetHeaderSize());
  if (Buffer.size() < Header || Row_->RowValues().GetCount() <= WholeColumnNo_) return false;
  const size_t Room = Buffer.size() - Header;
  const auto Last = static_cast<size_t>(std::max(0, C.FilterTable().GetLastRowNumber()));
  if (Last > MaxKeptRows || Last * (KeptRowHeader + Room) > MaxKeptRowBytes) return false;
  struct TEntry {
    int64_t Key;
    int32_t RowNo;
    uint32_t CopyAt;
  };
  std::vector<TEntry> Entries;
  std::vector<uint8_t> Bytes;
  Entries.reserve(Last);
  Bytes.reserve(Last * (KeptRowHeader + Room));
  for (C.First(); !C.Eof(); C.Next()) {
    C.GetCurrentRow(*Row_, false);
    if (Row_->Status != rsLive) continue;
    TVXLValue* V = Row_->RowValues().GetValue(WholeColumnNo_);
    if (!V || V->GetIsNull()) continue;
    int64_t Key = 0;
    switch (V->GetDataType()) {
      case DataTypeSmallInt: Key = V->GetRawSmallInt(); break;
      case DataTypeInteger: Key = V->GetRawInteger(); break;
      case DataTypeBigInt: Key = V->GetRawLargeInt(); break;
      default: return false;
    }
    if (Bytes.size() + KeptRowHeader + Room > MaxKeptRowBytes) return false;
    Entries.push_back({Key, C.GetRowNo(), static_cast<uint32_t>(Bytes.size())});
    AppendRowCopy(Bytes);
  }
  // Each key's rows in row order, as a list of the filter gives them.
  std::stable_sort(Entries.begin(), Entries.end(), [](const TEntry& A, const TEntry& B) { return A.Key < B.Key; });
  ForgetKeptStore();
  KeptBytes_.swap(Bytes);
  KeptRows_.reserve(Entries.size());
  KeptCopyAt_.reserve(Entries.size());
  for (size_t I = 0; I < Entries.size();) {
    const auto First = static_cast<uint32_t>(KeptRows_.size());
    size_t J = I;
    for (; J < Entries.size() && Entries[J].Key == Entries[I].Key; ++J) {
      KeptRows_.push_back(Entries[J].RowNo);
      KeptCopyAt_.push_back(Entries[J].CopyAt);
    }
    TKeptSlot* S = FindKeptNumber(Entries[I].Key, true);
    S->Key = Entries[I].Key;
    S->First = First;
    S->Count = static_cast<uint32_t>(J - I);
    ++KeptNumbers_;
    I = J;
  }
  WholeTableKept_ = true;
  Evaluator_.JoinRowsCopied += KeptRows_.size();
  NoteKeptBytes();
  return true;
}

uint32_t TVXLCursorValue::SubQueryChangeSum() const {
  // A sub-query that has not run yet adds nothing: the lists kept before
  // its first run were made without it (see FindJoinRows).
  uint32_t Sum = 0;
  for (const TVXLExprToken* Q : KeySubQueries_)
    if (const auto* V = dynamic_cast<const TVXLQueryValue*>(Q->ResultValue); V && V->Manager())
      Sum += static_cast<uint32_t>(V->Manager()->SourceChangeSum()) + 1u;
  return Sum;
}

bool TVXLCursorValue::BuildKeptKey() {
  KeptKey_.clear();
  NumberKey_ = false;
  if (KeyColumns_.size() == 1) {
    const TVXLExprToken* C = KeyColumns_.front();
    TVXLCursorValue* Outer = Of(C->TableRef());
    TVXLCursorRow* Row = Outer ? Outer->Row() : nullptr;
    TVXLValue* V =
        Row && C->ColumnNo() < Row->RowValues().GetCount() ? Row->RowValues().GetValue(C->ColumnNo()) : nullptr;
    if (V && !V->GetIsNull()) {
      switch (V->GetDataType()) {
        case DataTypeSmallInt: KeptNumber_ = V->GetRawSmallInt(); NumberKey_ = true; return true;
        case DataTypeInteger: KeptNumber_ = V->GetRawInteger(); NumberKey_ = true; return true;
        case DataTypeBigInt: KeptNumber_ = V->GetRawLargeInt(); NumberKey_ = true; return true;
        default: break;
      }
    }
  }
  for (const TVXLExprToken* C : KeyColumns_) {
    TVXLCursorValue* Outer = Of(C->TableRef());
    TVXLCursorRow* Row = Outer ? Outer->Row() : nullptr;
    TVXLValue* V =
        Row && C->ColumnNo() < Row->RowValues().GetCount() ? Row->RowValues().GetValue(C->ColumnNo()) : nullptr;
    if (!V) return false;
    if (V->GetIsNull()) {
      KeptKey_.push_back('\0');
      continue;
    }
    // The exact stored form: equal keys are equal values of the same type.
    KeptKey_.push_back(static_cast<char>(V->GetDataType()));
    if (AppendExactKeyBytes(KeptKey_, *V)) continue;
    switch (V->GetDataType()) {
      case DataTypeFloat: AppendKeyBytes(KeptKey_, V->GetRawFloat()); break;
      case DataTypeCharacter: {
        const std::string_view Text = V->GetRawTextView(KeptScratch_);
        AppendKeyBytes(KeptKey_, static_cast<uint32_t>(Text.size()));
        KeptKey_.append(Text.data(), Text.size());
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

void TVXLCursorValue::FindJoinRows() {
  // A list is walked in row order, which is the order of a cursor in
  // physical order only (a view's result is read in its index's order).
  if (!InRowOrder_) InRowOrder_ = typeid(*Cursor_) == typeid(TVXLLocalCursor) ? 1 : 2;
  bool Keyed = false;
  if (InRowOrder_ == 1) {
    if (KeepLists_ == 0) PlanKeptLists();
    if (KeepLists_ > 0) {
      // A change of the joined table (a write of this walk's own statement)
      // makes every kept list stale.
      // So does a change of a table one of the condition's sub-queries reads.
      const int32_t Count = Cursor_->Manager.GetChangeCount();
      const int32_t Last = Cursor_->FilterTable().GetLastRowNumber();
      const uint32_t SubQuerySum = KeySubQueries_.empty() ? 0 : SubQueryChangeSum();
      if (Count != KeptChangeCount_ || Last != KeptLastRow_ || SubQuerySum != KeptSubQuerySum_) {
        ForgetKeptStore();
        KeptChangeCount_ = Count;
        KeptLastRow_ = Last;
        KeptSubQuerySum_ = SubQuerySum;
      }
      Keyed = BuildKeptKey();
      // Past as many look-ups as a read of the whole table is worth, every
      // row is kept by its value at once (in one pass in row order rather
      // than a seek and a read for each new value).
      if (Keyed && !WholeTableKept_ && WholeColumnNo_ >= 0 && NumberKey_ && !FindKeptNumber(KeptNumber_, false) &&
          ++KeptMisses_ >= std::max<int64_t>(16, KeptLastRow_ / 512)) {
        if (!KeepWholeTable()) {
          // Not again for this filter; what was kept may have been dropped.
          WholeColumnNo_ = -1;
          ForgetKeptStore();
        }
      }
      if (Keyed) {
        const TKeptSlot* Number = NumberKey_ ? FindKeptNumber(KeptNumber_, false) : nullptr;
        auto It = NumberKey_ ? Kept_.end() : Kept_.find(KeptKey_);
        // Once the whole table is kept, a number without rows has none.
        if (Number || It != Kept_.end() || (WholeTableKept_ && NumberKey_)) {
          ListedKeptAt_ = Number ? Number->First : It != Kept_.end() ? It->second.first : 0;
          ListedKeptCount_ = Number ? Number->Count : It != Kept_.end() ? It->second.second : 0;
          if (JoinFilter->Active) Cursor_->DeactivateFilter(JoinFilter);
          Listed_ = true;
          ++KeptTaken_;
          ++Evaluator_.JoinRowLists;
          ++Evaluator_.JoinListsKept;
          return;
        }
      }
    }
  }
  ListedKeptAt_ = NotKept;
  // Rows (in row order) kept as the list of the outer row's key; answers
  // where they start among the kept rows, or NotKept past the bounds.
  const auto KeepList = [&](const std::vector<int32_t>& Rows) -> size_t {
    if (Kept_.size() + KeptNumbers_ >= MaxKeptKeys || KeptRows_.size() + Rows.size() > MaxKeptRows) return NotKept;
    // Lists that no later outer row took are given up, and no more are
    // kept for this filter (a table kept whole by its column answers its
    // keys without them).
    if (KeptTaken_ == 0 && WholeColumnNo_ < 0 &&
        Kept_.size() + KeptNumbers_ + KeptRows_.size() + Rows.size() > MaxUntakenEntries) {
      ForgetKeptStore();
      KeepLists_ = -1;
      return NotKept;
    }
    const auto At = static_cast<uint32_t>(KeptRows_.size());
    const auto N = static_cast<uint32_t>(Rows.size());
    if (NumberKey_) {
      TKeptSlot* S = FindKeptNumber(KeptNumber_, true);
      S->Key = KeptNumber_;
      S->First = At;
      S->Count = N;
      ++KeptNumbers_;
    } else {
      Kept_.emplace(KeptKey_, std::make_pair(At, N));
    }
    KeptRows_.insert(KeptRows_.end(), Rows.begin(), Rows.end());
    KeptCopyAt_.resize(KeptRows_.size(), NoCopy);
    // The list was made with the sub-queries as they ran for it (a first
    // run brings one's tables into the sum).
    if (!KeySubQueries_.empty()) KeptSubQuerySum_ = SubQueryChangeSum();
    NoteKeptBytes();
    return At;
  };
  if (InRowOrder_ == 1 && JoinFilter->CollectRows(ListedRows_)) {
    // The bitmap of an earlier outer row would narrow the cursor's rows.
    if (JoinFilter->Active) Cursor_->DeactivateFilter(JoinFilter);
    Listed_ = true;
    ++Evaluator_.JoinRowLists;
    // Walked from ListedRows_ this time: the rows' copies are made when a
    // later outer row takes the kept list, so that the rows of a key that
    // comes once are never copied.
    if (Keyed) KeepList(ListedRows_);
    return;
  }
  Listed_ = false;
  ++Evaluator_.JoinFilterBuilds;
  Cursor_->ActivateFilter(JoinFilter);
  // The rows the build passed are the key's too: the later outer rows of
  // the key take them as a list instead of building again. The build was
  // made under the active filters before it: only where each of those
  // reads nothing but the table's own row and constants (the same for
  // every outer row) are its rows the key's rows for them all.
  bool Narrowed = false;
  std::vector<const TVXLExprToken*> Outer, SubQueries;
  for (int32_t I = 0; I < Cursor_->FilterCount() && Cursor_->Filter(I) != JoinFilter && !Narrowed; ++I) {
    const auto* F = dynamic_cast<const TVXLExprFilter*>(Cursor_->Filter(I));
    Narrowed = Cursor_->Filter(I)->Active &&
               (!F || !CollectKeyColumns(F->Expr().Root(), TableReference_, Outer, SubQueries) || !Outer.empty() ||
                !SubQueries.empty());
  }
  if (Keyed && (!Narrowed || JoinFilter->OptimizeLevel == 2) && JoinFilter->Bitmap.BitCount() > 0) {
    std::vector<int32_t> Rows;
    for (int32_t N = 0; JoinFilter->Bitmap.FindNext(N);) Rows.push_back(N);
    KeepList(Rows);
  }
}

void TVXLCursorValue::PlanJoins(const std::vector<TVXLCursorValue*>& Joined) {
  Joins_.clear();
  for (TVXLCursorValue* W : Joined) Joins_.push_back({JoinCode::Comma, W});
  Planned_ = true;
  JoinsCollected_ = true;
  JoinReadsKnown_ = false;
}

void TVXLCursorValue::PlanJoinInstead(TVXLCursorValue* Old, TVXLCursorValue* New) {
  if (!JoinsCollected_) CollectJoins();
  for (TJoin& J : Joins_)
    if (J.Joined == Old) J.Joined = New;
  Planned_ = true;
  JoinsCollected_ = true;
  JoinReadsKnown_ = false;
}

void TVXLCursorValue::ClearPlan() {
  Planned_ = false;
  JoinsCollected_ = false;
  JoinReadsKnown_ = false;
  WalkConditions.clear();
}

bool TVXLCursorValue::WalkConditionsHold() {
  for (TVXLExprToken* C : WalkConditions) {
    Evaluator_.Evaluate(C);
    TVXLValue* V = C->ResultValue;
    if (!V || V->GetIsNull() || !V->GetAsBoolean()) return false;
  }
  return true;
}

namespace {

// Set while the tables joined below a table without a row are only put in
// place (see First): their combinations fail whatever rows they take, so
// their walk conditions are not tested. Session thread only.
thread_local int32_t PlacingOnly = 0;

}  // namespace

void TVXLCursorValue::SkipFailingRows() {
  if (!AtEnd()) ++Evaluator_.JoinWalkRows;
  if (WalkConditions.empty() || PlacingOnly > 0) return;
  while (!AtEnd() && !WalkConditionsHold()) {
    ReadNextRow();
    if (!AtEnd()) ++Evaluator_.JoinWalkRows;
  }
}

void TVXLCursorValue::ReadFirst() {
  ReadFirstRow();
  SkipFailingRows();
}

void TVXLCursorValue::ReadNext() {
  ReadNextRow();
  SkipFailingRows();
}

void TVXLCursorValue::ReadFirstRow() {
  RowSetListed_ = false;
  if (RowOrderAllowed && !JoinFilter && Cursor_->GetFiltered() && !Cursor_->FrozenRowSet()) {
    // The filters up to date with the table (the walk's read lock keeps
    // them so while the list is walked), with no move: a first move of a
    // cursor in an index's order would walk the index from its start to
    // the first row of the filters.
    Cursor_->RefreshRowSet();
    ListedRows_.clear();
    if (Cursor_->RowSetListed())
      ListedRows_ = Cursor_->ListedRows();
    else
      for (int32_t N = 0; Cursor_->Bitmap().FindNext(N);) ListedRows_.push_back(N);
    ListedKeptAt_ = NotKept;
    ListedAt_ = 0;
    RowSetListed_ = true;
    ReadListed();
    return;
  }
  if (Listed_ && JoinFilter) {
    ListedAt_ = 0;
    ReadListed();
    return;
  }
  Cursor_->First();
  ReadCurrent();
  while ((Row_->Status & rsDeleted) != 0 && !Cursor_->Eof()) {
    Cursor_->Next();
    ReadCurrent();
  }
}

void TVXLCursorValue::ReadNextRow() {
  if (RowSetListed_ || (Listed_ && JoinFilter)) {
    ++ListedAt_;
    ReadListed();
    return;
  }
  do {
    Cursor_->Next();
    ReadCurrent();
  } while ((Row_->Status & rsDeleted) != 0 && !Cursor_->Eof());
}

bool TVXLCursorValue::EvaluateJoin(const TJoin& J) {
  TVXLCursorValue* W = J.Joined;
  // A comma join has a join filter only where query execution made one of
  // the WHERE clause's conditions.
  if (W->JoinFilter) W->FindJoinRows();
  if (J.Group) return W->FirstOfGroup(*J.Group);
  return W->First(J.Code == JoinCode::LeftOuter);
}

bool TVXLCursorValue::GroupConditionHolds(const TVXLExprToken& Join) {
  for (const auto& C : Join.Args()) {
    if (!C) continue;
    Evaluator_.Evaluate(C.get());
    TVXLValue* V = C->ResultValue;
    if (!V || V->GetIsNull() || !V->GetAsBoolean()) return false;
  }
  return true;
}

bool TVXLCursorValue::FirstOfGroup(const TVXLExprToken& Join) {
  GroupNull_ = false;
  bool Found = First(false);
  while (Found && !GroupConditionHolds(Join)) Found = Next();
  if (Found) return true;
  // No combination of the group's tables meets the condition: each of them
  // reads as its NULL row, for the one combination the outer join keeps.
  std::vector<TVXLCursorValue*> Walked;
  CollectWalked(Walked);
  for (TVXLCursorValue* W : Walked) {
    W->Cursor_->ClearRow(*W->Row_);
    W->AtEnd_ = true;
    W->NullRow_ = false;
  }
  GroupNull_ = true;
  return true;
}

bool TVXLCursorValue::NextOfGroup(const TVXLExprToken& Join) {
  if (GroupNull_) {
    GroupNull_ = false;
    return false;
  }
  bool Found = Next();
  while (Found && !GroupConditionHolds(Join)) Found = Next();
  return Found;
}

bool TVXLCursorValue::EvaluateJoins() {
  bool Result = true;
  // Joins after a failing one are still evaluated, so that every joined
  // cursor is positioned.
  for (const TJoin& J : Joins_) Result = EvaluateJoin(J) && Result;
  return Result;
}

bool TVXLCursorValue::RestartJoin(const TJoin& J) {
  // A filter that reads rows of the joins before it is stale once they
  // moved: it is built again.
  if (J.Joined->RebuildJoinFilter || J.FilterReadsEarlier || J.Group) return EvaluateJoin(J);
  return J.Joined->First(J.Code == JoinCode::LeftOuter);
}

bool TVXLCursorValue::FillJoins(int32_t K) {
  const int32_t N = static_cast<int32_t>(Joins_.size());
  while (K < N) {
    const TJoin& J = Joins_[static_cast<size_t>(K)];
    if (EvaluateJoin(J)) {
      ++K;
      continue;
    }
    // A join whose walk reads only this table's row and the rows before
    // it has no match for them at all; one that reads rows of the earlier
    // joins of the list (at the joined table or anywhere below it) may
    // match once they move on.
    if (!J.ReadsEarlier || !AdvanceJoins(K - 1)) {
      for (int32_t Rest = K + 1; Rest < N; ++Rest) EvaluateJoin(Joins_[static_cast<size_t>(Rest)]);
      return false;
    }
  }
  return true;
}

bool TVXLCursorValue::AdvanceJoins(int32_t I) {
  if (I < 0) return false;
  const TJoin& J = Joins_[static_cast<size_t>(I)];
  if (J.Group ? J.Joined->NextOfGroup(*J.Group) : J.Joined->Next()) return true;
  // The earlier joins move on until this one finds a row again.
  while (AdvanceJoins(I - 1))
    if (RestartJoin(J)) return true;
  return false;
}

bool TVXLCursorValue::IsFirstOfList() const {
  const TVXLExprToken* Parent = TableReference_->Parent;
  return !Parent || Parent->Arg(0) == TableReference_;
}

bool TVXLCursorValue::First(bool Outer) {
  if (!JoinsCollected_) CollectJoins();
  if (!JoinReadsKnown_) LearnJoinReads();
  NullRow_ = false;
  ReadFirst();
  if (AtEnd() && Outer) {
    // No row of the outer-joined table matches: it gives its one NULL row,
    // and the tables joined below it are walked under that row as under
    // any other. Their failure fails the combination: only the table's own
    // lack of a row makes the NULL row.
    NullRow_ = true;
    return Joins_.empty() || FillJoins(0);
  }
  if (AtEnd()) {
    // Tables joined below an empty joined table are put in place too, for
    // a combination that fails whatever rows they take: the walk tests no
    // condition of its WHERE clause there (they are left untested rather
    // than read through their tables).
    if (!IsFirstOfList()) {
      struct TPlacing {
        TPlacing() { ++PlacingOnly; }
        ~TPlacing() { --PlacingOnly; }
      } Placing;
      EvaluateJoins();
    }
    return false;
  }
  if (Joins_.empty()) return true;
  while (!AtEnd()) {
    if (FillJoins(0)) return true;
    ReadNext();
  }
  return false;
}

bool TVXLCursorValue::Next() {
  if (!JoinsCollected_) CollectJoins();
  if (!JoinReadsKnown_) LearnJoinReads();
  if (NullRow_) {
    // The NULL row is the table's only one: its joins' next combination.
    if (!Joins_.empty() && AdvanceJoins(static_cast<int32_t>(Joins_.size()) - 1)) return true;
    NullRow_ = false;
    return false;
  }
  if (Joins_.empty()) {
    ReadNext();
    return !AtEnd();
  }
  if (AdvanceJoins(static_cast<int32_t>(Joins_.size()) - 1)) return true;
  ReadNext();
  while (!AtEnd()) {
    if (FillJoins(0)) return true;
    ReadNext();
  }
  return false;
}

}  // namespace vxl
