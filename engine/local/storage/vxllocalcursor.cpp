#include "local/storage/vxllocalcursor.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>
#include <unordered_set>
#include <vector>

#include "foundation/vxlerror.h"
#include "local/storage/vxlrowstream.h"
#include "sql/vxlbuilder.h"
#include "sql/vxlparser.h"
#include "sql/vxltokencodes.h"
#include "sql/vxltreealgebra.h"

namespace vxl {

namespace {

bool ResultIsTrue(TVXLExprToken* Node) {
  return Node && Node->ResultValue && !Node->ResultValue->GetIsNull() && Node->ResultValue->GetAsBoolean();
}

// The table row number of a cursor row's header.
int32_t RowNumberOf(const TVXLCursorRow& Row) { return Row.RowID; }

thread_local int64_t BitmapCombinations = 0;

// Into &= Other, counted.
void AndFilterBitmap(TVXLBitmap& Into, const TVXLBitmap& Other) {
  ++BitmapCombinations;
  Into.AndWith(Other);
}

}  // namespace

int64_t TVXLLocalCursor::FilterBitmapCombinations() { return BitmapCombinations; }

// ---- Filters ----

bool TVXLLocalFilter::EvaluateRow(int32_t RowNo, TVXLCursorRow& Row) {
  GrowTo(RowNo);
  const bool Passes = RowMatches(Row);
  if (Passes) Bitmap.SetBit(RowNo);
  else Bitmap.ClearBit(RowNo);
  return Passes;
}

void TVXLLocalFilter::IncludeRow(int32_t RowNo, TVXLCursorRow&) {
  GrowTo(RowNo);
  Bitmap.SetBit(RowNo);
}

void TVXLLocalFilter::ExcludeRow(int32_t RowNo) {
  GrowTo(RowNo);
  Bitmap.ClearBit(RowNo);
}

TVXLFilterExpr::~TVXLFilterExpr() {
  if (OwnsTree()) FreeRoot();
}

std::unique_ptr<TVXLExprToken> TVXLFilterExpr::Parse() {
  TVXLExprParser Parser;
  Parser.Init(*this);
  return Parser.ParseExpression(0x400000);
}

void TVXLFilterExpr::Validate() {
  if (!Root()) return;
  Validater_.Init(this);
  Validater_.ExpectedType = 4;
  Validater_.ExpectedSubType = 0;
  Validater_.ConditionMode = true;
  Validater_.Validate();
}

std::string TVXLFilterExpr::BuildText(const TVXLExprToken* Token, bool WithPlan, bool WithCosts2, bool WithValues) {
  TVXLExprBuilder Builder;
  return Builder.BuildText(Token ? Token : Root(), WithPlan, WithCosts2, WithValues);
}

std::string TVXLFilterExpr::GetDefaultTableName() { return Filter.Cursor.Manager.Table.Name(); }

bool TVXLFilterExpr::TableHasColumn(TVXLExprToken*, TVXLExprToken* ColumnToken) {
  return Filter.Cursor.Columns().FindByName(ColumnToken->Name, false) != nullptr;
}

void TVXLFilterExpr::ResolveReference(TVXLExprToken* Token, TVXLTokenKind Kind) {
  if (Kind != TokenKind::ColumnReference) {
    TVXLCompiledExpr::ResolveReference(Token, Kind);
    return;
  }
  auto* C = static_cast<TVXLColumn*>(Filter.Cursor.Columns().FindByName(Token->Name, false));
  if (!C) RaiseVXLError(401, "The column %s does not exist", {Token->Name});
  Token->SetColumnNo(C->Index());
  Token->SetColumnId(C->ID());
  Token->DataType = C->DataType();
  Token->SubType = C->SubType();
  Token->Size = C->Length();
  Token->Scale = C->Scale();
  Token->Collation = C->Collation();
}

int32_t TVXLFilterExpr::GetRowSize() { return Filter.Cursor.Manager.GetRowSize(); }
int32_t TVXLFilterExpr::GetRowCount() { return Filter.Cursor.Manager.GetRowCount(); }

void TVXLFilterExpr::AnalyzeCondition(TVXLExprToken* Condition, bool WithCosts2) {
  TVXLFilterBuilder Builder(Filter.Cursor.FilterTable());
  Builder.AnalyzeCondition(Condition, WithCosts2);
}

void TVXLFilterExpr::AnalyzeFilter() {
  TVXLCompiledExpr::AnalyzeFilter();
  Filter.OptimizeLevel = Root() ? Root()->OptLevel() : 0;
}

TVXLExprFilter::TVXLExprFilter(TVXLLocalCursor& ACursor) : TVXLLocalFilter(ACursor) {
  SetExpr(std::make_unique<TVXLFilterExpr>(*this));
}

TVXLExprFilter::~TVXLExprFilter() {
  try {
    Unprepare();
  } catch (...) {
  }
}

void TVXLExprFilter::Prepare() {
  TVXLTableManager& M = Cursor.Manager;
  TVXLEvaluatorContext& C = Cursor.FilterContext();
  TVXLContextSwap Swap(M.Evaluator, C);
  TVXLRowValues* Saved = C.CurrentRow;
  C.CurrentRow = nullptr;
  try {
    M.Evaluator.PrepareTreeIfAssigned(FilterExpr_->Root());
  } catch (...) {
    C.CurrentRow = Saved;
    throw;
  }
  C.CurrentRow = Saved;
  Prepared_ = true;
}

void TVXLExprFilter::Unprepare() {
  if (!Prepared_) return;
  Prepared_ = false;
  if (FilterExpr_->OwnsTree()) Cursor.Manager.Evaluator.FreeTreeIfAssigned(FilterExpr_->Root());
}

void TVXLQueryFilter::Unprepare() {
  if (!QueryExpr().OwnsTreeFlag) {
    Prepared_ = false;
    return;
  }
  TVXLExprFilter::Unprepare();
}

void TVXLExprFilter::AnalyseFilter() {
  // The analysis evaluates the conditions that read no column (a sub-query
  // among them) and moves the current row: both in the cursor's context.
  TVXLEvaluatorContext& C = Cursor.FilterContext();
  TVXLContextSwap Swap(Cursor.Manager.Evaluator, C);
  TVXLRowValues* Saved = C.CurrentRow;
  try {
    FilterExpr_->AnalyzeFilter();
  } catch (...) {
    C.CurrentRow = Saved;
    throw;
  }
  C.CurrentRow = Saved;
}

void TVXLExprFilter::BuildBitmap(uint8_t ParentOperator) {
  if (!FilterExpr_->Root()) return;
  if (!Builder_) Builder_ = std::make_unique<TVXLFilterBuilder>(Cursor.FilterTable());
  TVXLTableManager& M = Cursor.Manager;
  TVXLEvaluatorContext& C = Cursor.FilterContext();
  TVXLContextSwap Swap(M.Evaluator, C);
  TVXLRowValues* Saved = C.CurrentRow;
  try {
    if (Probe && Probe->Build(*this, Bitmap, ParentOperator)) {
      C.CurrentRow = Saved;
      return;
    }
    Builder_->Build(FilterExpr_->Root(), Bitmap, ParentOperator);
    // Index walks never mark a deleted row (its keys are gone) and row
    // scans skip them; only a condition left partly unserved (a constant)
    // can leave the bits the cursor set.
    if (OptimizeLevel != 2) Builder_->ClearDeletedRows(Bitmap);
  } catch (...) {
    C.CurrentRow = Saved;
    throw;
  }
  C.CurrentRow = Saved;
}

bool TVXLExprFilter::CollectRows(std::vector<int32_t>& Rows, size_t Limit) {
  Rows.clear();
  if (!FilterExpr_->Root()) return false;
  if (!Builder_) Builder_ = std::make_unique<TVXLFilterBuilder>(Cursor.FilterTable());
  TVXLTableManager& M = Cursor.Manager;
  TVXLEvaluatorContext& C = Cursor.FilterContext();
  TVXLContextSwap Swap(M.Evaluator, C);
  TVXLRowValues* Saved = C.CurrentRow;
  bool Listed = false;
  try {
    Listed = (Probe && Probe->Collect(*this, Rows)) || Builder_->CollectRows(FilterExpr_->Root(), Rows, Limit);
  } catch (...) {
    C.CurrentRow = Saved;
    throw;
  }
  C.CurrentRow = Saved;
  if (!Listed) Rows.clear();
  return Listed;
}

bool TVXLExprFilter::VisitRangeRows(const std::function<bool(int32_t)>& Visit) {
  if (!FilterExpr_->Root()) return false;
  if (!Builder_) Builder_ = std::make_unique<TVXLFilterBuilder>(Cursor.FilterTable());
  TVXLEvaluatorContext& C = Cursor.FilterContext();
  TVXLContextSwap Swap(Cursor.Manager.Evaluator, C);
  TVXLRowValues* Saved = C.CurrentRow;
  bool Walked = false;
  try {
    Walked = Builder_->VisitRangeRows(FilterExpr_->Root(), Visit);
  } catch (...) {
    C.CurrentRow = Saved;
    throw;
  }
  C.CurrentRow = Saved;
  return Walked;
}

bool TVXLExprFilter::CallsRoutine() const { return ContainsRoutineCall(Expr().Root()); }

bool TVXLExprFilter::RowMatches(TVXLCursorRow& Row) {
  if (!FilterExpr_->Root()) return true;
  TVXLTableManager& M = Cursor.Manager;
  TVXLEvaluatorContext& C = Cursor.FilterContext();
  TVXLContextSwap Swap(M.Evaluator, C);
  TVXLRowValues* Saved = C.CurrentRow;
  C.CurrentRow = &Row.RowValues();
  bool Result = false;
  try {
    M.Evaluator.Evaluate(FilterExpr_->Root());
    Result = ResultIsTrue(FilterExpr_->Root());
  } catch (...) {
    C.CurrentRow = Saved;
    throw;
  }
  C.CurrentRow = Saved;
  return Result;
}

void TVXLExprFilter::IncludeRow(int32_t RowNo, TVXLCursorRow& Row) {
  TVXLLocalFilter::IncludeRow(RowNo, Row);
  if (!RowMatches(Row)) Bitmap.ClearBit(RowNo);
}

TVXLQueryFilter::TVXLQueryFilter(TVXLLocalCursor& ACursor) : TVXLExprFilter(ACursor) {
  SetExpr(std::make_unique<TVXLQueryFilterExpr>(*this));
}

void TVXLRangeFilter::BuildBitmap(uint8_t) { Cursor.MarkKeyRange(Bitmap); }

bool TVXLRangeFilter::RowMatches(TVXLCursorRow& Row) {
  return !Cursor.IsRangeActive() || Cursor.RowInRange(Row);
}

void TVXLRangeFilter::IncludeRow(int32_t RowNo, TVXLCursorRow& Row) {
  TVXLLocalFilter::IncludeRow(RowNo, Row);
  if (!RowMatches(Row)) Bitmap.ClearBit(RowNo);
}

void TVXLSequenceRangeFilter::BuildBitmap(uint8_t) { Cursor.MarkSequenceRange(Bitmap); }

// ---- The table as filter builds see it ----

namespace {

// The filter row of a cursor whose columns go past the table's: the
// computed columns a view's items add to its live cursor. The row's bytes
// are the table's (a computed column takes no room), its values those of
// the cursor's columns, so that a condition on such a column reads its
// computed value.
class TCursorColumnsRow : public TVXLTableRow {
 public:
  TCursorColumnsRow(TVXLVirtualTableManager& Manager, TVXLColumns& Columns)
      : TVXLTableRow(Manager), Columns_(Columns) {}
  TVXLColumns& GetColumns() override { return Columns_; }

 private:
  TVXLColumns& Columns_;
};

}  // namespace

class TVXLLocalCursor::TFilterTable : public TVXLFilterTable {
 public:
  TFilterTable(TVXLTableManager& M, TVXLEvaluatorContext& Context, TVXLColumns& Columns)
      : M_(M), Context_(Context), Columns_(Columns), Row_(M.NewRowBuffer()) {}

  int32_t GetLastRowNumber() override { return M_.GetLastRowNumber(); }
  TVXLRowsetManager& GetRowsetManager() override { return *M_.GetRowsetManager(); }
  TVXLIndexManager& GetIndexManager() override { return *M_.GetIndexManager(); }
  int32_t FindIndexForColumn(const TVXLExprToken& Column) override { return Find(Column, false); }
  int32_t FindTextIndexForColumn(const TVXLExprToken& Column) override { return Find(Column, true); }
  // Text indexes are not searched word by word here: CONTAINS falls back to
  // row-by-row evaluation (FindTextIndexForColumn answers -1).
  std::vector<std::string> GetIndexWords(int32_t, const std::string&) override { return {}; }
  TVXLExprEvaluator& GetEvaluator() override { return M_.Evaluator; }
  void SetCurrentRow(const TVXLRowsetRow* Row) override {
    // Columns added to the cursor after it opened: the row takes them.
    if (Columns_.Count() > M_.GetColumns().Count() && Row_->GetCount() != Columns_.Count()) {
      auto Wider = std::make_unique<TCursorColumnsRow>(M_, Columns_);
      Wider->RowStream().SetSize(M_.GetRowSize());
      Wider->BindColumns();
      if (Context_.CurrentRow == Row_.get()) Context_.CurrentRow = nullptr;
      Row_ = std::move(Wider);
      Streams_.reset();
    }
    if (!Streams_) ListStreams();
    TVXLMemoryStream& S = Row_->RowStream();
    // A scan sets a row per row of the table: a row nothing was written
    // into has no change to commit, only the streams loaded for the row
    // before must go (they would be read as this row's).
    if (Row_->RowModified)
      Row_->CommitModified(true);
    else
      for (const int32_t I : *Streams_) Row_->GetRowValue(I)->ReleaseBlob();
    if (Row) {
      const int32_t N = std::min<int32_t>(Row->GetSize(), static_cast<int32_t>(S.GetSize()));
      std::memcpy(S.GetBuffer().data(), Row->GetBytes(), static_cast<size_t>(N));
    } else {
      std::memset(S.GetBuffer().data(), 0, S.GetBuffer().size());
    }
    if (Computed_) Row_->ComputeColumns();
    Context_.CurrentRow = Row_.get();
  }
  std::string GetTableName() override { return M_.Table.Name(); }
  bool GetStoredColumn(int32_t ColumnNo, TStoredColumn& Out) override {
    TVXLColumns& C = Row_->GetColumns();
    if (ColumnNo < 0 || ColumnNo >= C.Count() || ColumnNo >= M_.GetColumns().Count()) return false;
    TVXLColumn& Column = *C.GetItem(ColumnNo);
    if (Column.Computed()) return false;
    Out.Offset = Row_->RowOffset() + Column.RowOffset();
    Out.DataType = Column.DataType();
    Out.SubType = Column.SubType();
    Out.Length = Column.Length();
    Out.RowSize = static_cast<int32_t>(Row_->RowStream().GetSize());
    return true;
  }

 private:
  int32_t Find(const TVXLExprToken& Column, bool Text) {
    if (Text) return -1;
    TVXLIndexes& Indexes = M_.BaseTable.Indexes();
    TVXLIndexManager& IM = *M_.GetIndexManager();
    int32_t Best = -1;
    for (int32_t I = 0; I < Indexes.Count() && I < IM.GetIndexCount(); ++I) {
      TVXLIndex* Index = Indexes.GetItem(I);
      if (Index->IndexType() == itText || Index->Columns().Count() < 1) continue;
      TVXLColumn* C = Index->Columns().GetItem(0)->GetColumn();
      if (!C || C->Index() != Column.ColumnNo()) continue;
      const TVXLIndexDesc& D = IM.GetIndex(I);
      if (D.TextIndex || D.Columns.empty()) continue;
      if (D.Columns[0].DataType == DataTypeCharacter && D.Columns[0].Collation != Column.Collation) continue;
      if (Best < 0 || D.KeySize < IM.GetIndex(Best).KeySize) Best = I;
    }
    return Best;
  }

  // The row's columns whose values may hold a loaded copy of their data,
  // and whether it has computed columns.
  void ListStreams() {
    Streams_.emplace();
    TVXLColumns& C = Row_->GetColumns();
    Computed_ = C.ComputedColumns().Count() > 0;
    for (int32_t I = 0; I < C.Count() && I < Row_->GetCount(); ++I) {
      const int32_t Type = C.GetItem(I)->DataType();
      if (Type == DataTypeCharacter || Type == DataTypeBytes || Type == DataTypeLargeObject) Streams_->push_back(I);
    }
  }

  TVXLTableManager& M_;
  TVXLEvaluatorContext& Context_;
  // The cursor's columns: the table's, then those the cursor added.
  TVXLColumns& Columns_;
  std::unique_ptr<TVXLTableRow> Row_;
  std::optional<std::vector<int32_t>> Streams_;
  bool Computed_ = true;
};

TVXLFilterTable& TVXLLocalCursor::FilterTable() { return *FilterTable_; }

TVXLRowValues* TVXLLocalCursor::TestedRow() const { return FilterContext_.CurrentRow; }

TVXLEvaluatorContext& TVXLLocalCursor::FilterContext() {
  // The table's settings may change while the cursor lives (USE, loading
  // updates): they are taken afresh for every evaluation.
  const TVXLEvaluatorContext& Table = Manager.EvaluatorContext;
  FilterContext_.DatabaseManager = Table.DatabaseManager;
  FilterContext_.CurrentDatabaseManager = Table.CurrentDatabaseManager;
  FilterContext_.Table = Table.Table;
  FilterContext_.LoadingUpdates = Table.LoadingUpdates;
  return FilterContext_;
}

// ---- Navigator ----

// How many rows a read-ahead from N (a set bit of B) towards Forward should
// cover, at most Max: whole runs of set bits and the short gaps between them
// (a few clear rows cost less to read along than another read), never
// ending on a clear bit. B is looked at a word at a time.
int32_t ReadAheadSpan(const TVXLBitmap& B, int32_t N, bool Forward, int32_t Max) {
  // Clear rows a read-ahead reads along rather than stopping there.
  constexpr int32_t MaxGap = 8;
  const int32_t Count = B.BitCount();
  int32_t Span = 1;  // rows from N through the last set bit taken
  int32_t Gap = 0;   // clear bits seen since that set bit
  int32_t At = N;    // the last bit looked at
  while (Span + Gap < Max) {
    const int32_t Next = Forward ? At + 1 : At - 1;
    if (Next < 1 || Next > Count) break;
    const uint32_t P = static_cast<uint32_t>(Next - 1);
    const uint32_t Word = B.Word(static_cast<int32_t>(P >> 5));
    const int32_t Bit = static_cast<int32_t>(P & 31);
    int32_t Ones = 0, Zeros = 0, Avail = 0;
    if (Forward) {
      // Bit Next at bit 0; the bits above it in the word follow.
      const uint32_t Rest = Word >> Bit;
      Avail = std::min(32 - Bit, Count - Next + 1);
      Ones = std::countr_one(Rest);
      Zeros = std::countr_zero(Rest);
    } else {
      // Bit Next at bit 31; the bits below it in the word follow.
      const uint32_t Rest = Word << (31 - Bit);
      Avail = std::min(Bit + 1, Next);
      Ones = std::countl_one(Rest);
      Zeros = std::countl_zero(Rest);
    }
    Ones = std::min(Ones, Avail);
    Zeros = std::min(Zeros, Avail);
    if (Ones > 0) {
      const int32_t Take = std::min(Ones, Max - Span - Gap);
      Span += Gap + Take;
      Gap = 0;
      At = Forward ? Next + Take - 1 : Next - Take + 1;
      if (Take < Ones) break;
    } else {
      Gap += Zeros;
      if (Gap > MaxGap) break;
      At = Forward ? Next + Zeros - 1 : Next - Zeros + 1;
    }
  }
  return Span;
}

int32_t ListReadAheadSpan(const std::vector<int32_t>& Rows, size_t At, bool Forward, int32_t Max) {
  // Rows between two listed ones that a read-ahead reads along rather than
  // stopping there (as for a bitmap's clear bits).
  constexpr int32_t MaxGap = 8;
  const int32_t N = Rows[At];
  int32_t Span = 1;
  for (size_t I = At;;) {
    if (Forward ? I + 1 >= Rows.size() : I == 0) break;
    I = Forward ? I + 1 : I - 1;
    const int32_t Next = Rows[I];
    const int32_t Reach = Forward ? Next - N + 1 : N - Next + 1;
    const int32_t Gap = Reach - Span - 1;
    if (Gap > MaxGap || Reach > Max) break;
    Span = Reach;
  }
  return Span;
}

bool TVXLCursorRowsetNavigator::StepFiltered(bool Forward, bool& Restart) {
  Restart = false;
  if (Cursor.RowSetListed()) {
    const std::vector<int32_t>& L = Cursor.ListedRows();
    if (L.empty()) {
      Reset();
      return false;
    }
    const int32_t At = CurrentRow ? GetRowNo() : 0;
    size_t I = L.size();
    if (Forward) {
      I = static_cast<size_t>(std::upper_bound(L.begin(), L.end(), At) - L.begin());
    } else {
      const auto Below = std::lower_bound(L.begin(), L.end(), At > 0 ? At : INT32_MAX);
      if (Below != L.begin()) I = static_cast<size_t>(Below - L.begin()) - 1;
    }
    if (I >= L.size()) {
      Bof = !Forward;
      Eof = Forward;
      return false;
    }
    const int32_t N = L[I];
    // A long list (a key range) is walked in batches past the cache, as a
    // scan reads its runs: the rows that lie together come in one read and
    // the cache keeps the rows it holds. A short one (a key's rows) reads
    // through the cache, which keeps the rows looked up again and again; the
    // listed rows that lie together come in the one read of the first.
    if (L.size() >= static_cast<size_t>(FirstBatchRows)) {
      if (StepBatched(N, Forward)) return true;
      if (ReadPastFullCache(N, Restart)) return true;
      if (Restart) return false;
    }
    const int32_t Ahead =
        Manager.PeekCached(N) != nullptr ? 1 : ListReadAheadSpan(L, I, Forward, Manager.GetReadAheadCount());
    // A row with no listed row near it (a key's one row) is read as a jump
    // to it reads it: from its row group kept aside where the table allows.
    TVXLRowsetRow* Row = Ahead == 1 ? Manager.GetRow(N, false, rdNone, Restart)
                                    : Manager.GetRow(N, true, Forward ? rdForward : rdBackward, Ahead, Restart);
    if (Restart) return false;
    MakeCurrent(Row);
    Manager.ReleaseRow(Row);
    return true;
  }
  const TVXLBitmap& B = Cursor.Bitmap();
  int32_t N = Forward ? (CurrentRow ? GetRowNo() : 0)
                      : (CurrentRow && GetRowNo() > 0 ? GetRowNo() : B.BitCount() + 1);
  if (!(Forward ? B.FindNext(N) : B.FindPrior(N))) {
    int32_t Any = 0;
    if (!B.FindNext(Any)) {
      Reset();
      return false;
    }
    Bof = !Forward;
    Eof = Forward;
    return false;
  }
  if (StepBatched(N, Forward)) return true;
  // A cached row is read without a read-ahead: the span is worked out
  // only for a miss, not at every step.
  const int32_t Ahead =
      Manager.PeekCached(N) != nullptr ? 1 : ReadAheadSpan(B, N, Forward, Manager.GetReadAheadCount());
  TVXLRowsetRow* Row = Manager.GetRow(N, true, Forward ? rdForward : rdBackward, Ahead, Restart);
  if (Restart) return false;
  MakeCurrent(Row);
  Manager.ReleaseRow(Row);
  return true;
}

void TVXLLocalCursorRow::LoadFromStreamFlags(TVXLMemoryStream& Stream, bool WithFlags) {
  TVXLCursorRow::LoadFromStreamFlags(Stream, WithFlags);
  ReadCursorRowBlobs(*this, Stream);
}

// ---- Cursor ----


namespace {

// Opens Manager for a cursor being made (the open may compile the table's
// definition), then answers the description the cursor shares, if any.
std::shared_ptr<TVXLCursorShape> OpenForCursor(TVXLTableManager& Manager, TVXLCursorDescription Shape) {
  Manager.Open();
  if (Shape != cdShared) return nullptr;
  try {
    return Manager.CursorShape();
  } catch (...) {
    Manager.Close(false);
    throw;
  }
}

}  // namespace

TVXLLocalCursor::TVXLLocalCursor(TVXLTableManager& AManager, const std::string& Name, bool ReadOnly, bool Exclusive,
                                 TVXLCursorDescription Shape)
    : TVXLCursor(Name, ReadOnly, Exclusive, OpenForCursor(AManager, Shape)), Manager(AManager) {
  Opened_ = true;
  if (!ShapeShared()) {
    Columns().Assign(Manager.GetColumns());
    // A copied column carries its computed expression as text only, and
    // the copy has no catalog to compile it in: the cursor's rows compute
    // with a copy of the table column's compiled tree (same columns, same
    // order).
    TVXLColumns& Table = Manager.GetColumns();
    for (int32_t I = 0; I < Columns().Count() && I < Table.Count(); ++I) {
      TVXLColumn& Own = *Columns().GetItem(I);
      const TVXLExprToken* Tree = Table.GetItem(I)->ComputedExpr().Root();
      if (Own.Computed() && !Own.ComputedExpr().Root() && Tree) Own.ComputedExpr().AdoptRoot(CloneTree(Tree));
    }
    Indexes().Assign(Manager.GetIndexes());
  }
  CreateCursorColumns();
  Navigator_ = std::make_unique<TVXLCursorRowsetNavigator>(*Manager.GetRowsetManager(), *this);
  FilterTable_ = std::make_unique<TFilterTable>(Manager, FilterContext_, Columns());
  ChangeCount_ = Manager.GetChangeCount();
  OutsideCount_ = Manager.GetOutsideChangeCount();
  ReusedMark_ = Manager.GetRowsetManager()->ReusedRows();
}

TVXLLocalCursor::~TVXLLocalCursor() {
  try {
    Logged(184, [&] { UnlockAllRows(); });
  } catch (...) {
  }
  if (WalkDepth_ > 0) {
    WalkDepth_ = 1;
    try {
      EndWalk();
    } catch (...) {
    }
  }
  if (Owner_) {
    TVXLLocalCursorOwner* Holder = Owner_;
    Owner_ = nullptr;
    Holder->CursorFreed(*this);
  }
  if (CallerStatement_) Manager.UnwatchStatement(std::exchange(CallerStatement_, nullptr));
  for (auto It = Filters_.rbegin(); It != Filters_.rend(); ++It) It->reset();
  Filters_.clear();
  Navigator_.reset();
  FilterTable_.reset();
  if (Opened_) {
    try {
      Manager.Close(false);
    } catch (...) {
    }
  }
  // Last: a view's result table is the cursor's Manager.
  ReleaseReferencedViews();
  // After everything that used Manager: this may drop its table.
  ManagerOwner_.reset();
}

void TVXLLocalCursor::AddReferencedView(TVXLSchemaObjectManager* View) {
  if (!View) return;
  if (ViewCount() >= MaxViewNesting) RaiseViewNestingError(View->SchemaObject.GetName());
  View->Open();
  Views_.push_back(View);
}

void TVXLLocalCursor::ReleaseReferencedViews() noexcept {
  // In the order they were taken: the views inside another view come
  // before it. The manager of a derived table inside a view belongs to
  // that view's query and goes with it when the view closes for the last
  // time, so it is let go first, while it is still there.
  std::vector<TVXLSchemaObjectManager*> Views;
  Views.swap(Views_);
  for (TVXLSchemaObjectManager* View : Views) {
    try {
      View->Close(false);
    } catch (...) {
    }
  }
}

void TVXLLocalCursor::RaiseViewNestingError(const std::string& ViewName) {
  RaiseVXLError(902, "An error occurred with the view %s (%s)",
                {ViewName, FormatVXLMessage("Views cannot be nested more than %s levels deep",
                                            {std::to_string(MaxViewNesting)})});
}

// ---- Walks ----

void TVXLLocalCursor::BeginWalk() {
  if (WalkDepth_ == 0) {
    WalkTaken_ = Manager.BeginRead(true);
    // What changed before the walk shows from its first move on.
    try {
      if (CheckTableChanged()) Resync();
    } catch (...) {
      Manager.EndRead(WalkTaken_);
      WalkTaken_ = false;
      throw;
    }
  }
  ++WalkDepth_;
}

void TVXLLocalCursor::EndWalk() {
  if (WalkDepth_ == 0) return;
  if (--WalkDepth_ > 0) return;
  const bool Taken = WalkTaken_;
  WalkTaken_ = false;
  Manager.EndRead(Taken);
}

TVXLLocalCursor::TWalkPause::TWalkPause(TVXLLocalCursor& C) : C_(C) {
  // The session's own write lock would meet its read lock. The walk's
  // bracket stays open and takes the lock again when the pause ends.
  if (C_.WalkDepth_ > 0 && C_.WalkTaken_) Paused_ = C_.Manager.PauseRead();
}

TVXLLocalCursor::TWalkPause::~TWalkPause() noexcept(false) {
  // Also when the walk's lock could not be had again while a statement's
  // transaction lock covered it: once that is gone, the walk takes it.
  if (C_.WalkDepth_ == 0) return;
  const auto Resume = [this] {
    if (C_.WalkTaken_) C_.Manager.ResumeRead();
    else C_.WalkTaken_ = C_.Manager.BeginRead(true);
  };
  if (std::uncaught_exceptions() > 0) {
    try {
      Resume();
    } catch (...) {
    }
    return;
  }
  Resume();
}

// ---- Filters ----

// A physical cursor has no key range: the range filters pass every live row
// (their bitmap stays as the cursor set it, less the deleted rows).
void TVXLLocalCursor::MarkKeyRange(TVXLBitmap& Bitmap) {
  TVXLFilterBuilder Builder(FilterTable());
  Builder.ClearDeletedRows(Bitmap);
}

void TVXLLocalCursor::MarkSequenceRange(TVXLBitmap& Bitmap) { MarkKeyRange(Bitmap); }

TVXLLocalFilter& TVXLLocalCursor::AppendFilter(std::unique_ptr<TVXLLocalFilter> Filter) {
  Filters_.push_back(std::move(Filter));
  return *Filters_.back();
}

bool TVXLLocalCursor::RowMatchesFilters(TVXLCursorRow& Row) {
  if (!GetFiltered()) return RowInRange(Row) || !IsRangeActive();
  for (auto& F : Filters_)
    if (F->Active && !F->RowMatches(Row)) return false;
  return true;
}

bool TVXLLocalCursor::RowNumberInFilters(int32_t RowNo) {
  if (!GetFiltered()) return true;
  if (Listed_) return std::binary_search(ListedRows_.begin(), ListedRows_.end(), RowNo);
  if (RowNo > Bitmap_.BitCount()) return false;
  return Bitmap_.GetBit(RowNo);
}

int32_t TVXLLocalCursor::IndexOfFilter(TVXLFilter* Filter) const {
  for (size_t I = 0; I < Filters_.size(); ++I)
    if (Filters_[I].get() == Filter) return static_cast<int32_t>(I);
  return -1;
}

void TVXLLocalCursor::BuildFilter(TVXLLocalFilter& Filter) {
  if (!GetFiltered()) return;
  // The filters before this one narrow its build through their bitmaps.
  if (Listed_) UnlistRowSet();
  const int32_t Last = Manager.GetLastRowNumber();
  Bitmap_.SetSize(Last);
  if (Last <= 0 || !Filter.Active) {
    Filter.Bitmap.SetSize(Last);
    return;
  }
  ++BitmapBuilds_;
  Filter.Bitmap.SetSize(Last);
  Filter.Bitmap.SetAll();
  uint8_t Parent = FilterParentNone;
  if (Filter.OptimizeLevel != 2) {
    for (auto& F : Filters_) {
      if (F.get() == &Filter) break;
      if (F->Active) F->Bitmap.SetSize(Last), AndFilterBitmap(Filter.Bitmap, F->Bitmap);
    }
    Parent = FilterParentAnd;
  }
  Filter.BuildBitmap(Parent);
}

void TVXLLocalCursor::BuildFiltersFrom(size_t Index, bool (*Rebuild)(const TVXLLocalFilter&)) {
  if (!GetFiltered()) return;
  while (Index < Filters_.size() && !Rebuild(*Filters_[Index])) ++Index;
  if (Index == Filters_.size()) return;
  if (Listed_) UnlistRowSet();
  const int32_t Last = Manager.GetLastRowNumber();
  Bitmap_.SetSize(Last);
  // The AND of the active filters passed so far, as BuildFilter would take
  // it for the next one.
  TVXLBitmap Before;
  Before.SetSize(Last);
  Before.SetAll();
  for (size_t I = 0; I < Filters_.size(); ++I) {
    TVXLLocalFilter& F = *Filters_[I];
    if (I >= Index && Rebuild(F)) BuildFilterUnder(F, Before, Last);
    if (F.Active) F.Bitmap.SetSize(Last), AndFilterBitmap(Before, F.Bitmap);
  }
}

void TVXLLocalCursor::BuildFilterUnder(TVXLLocalFilter& Filter, const TVXLBitmap& Before, int32_t Last) {
  Filter.Bitmap.SetSize(Last);
  if (Last <= 0 || !Filter.Active) return;
  ++BitmapBuilds_;
  uint8_t Parent = FilterParentNone;
  if (Filter.OptimizeLevel != 2) {
    ++BitmapCombinations;
    Filter.Bitmap.Assign(Before);
    Parent = FilterParentAnd;
  } else {
    Filter.Bitmap.SetAll();
  }
  Filter.BuildBitmap(Parent);
}

bool TVXLLocalCursor::TryListRowSet() {
  Listed_ = false;
  ListedFilter_ = nullptr;
  ListedRows_.clear();
  if (FrozenRowSet_) return false;
  TVXLExprFilter* Only = nullptr;
  for (auto& F : Filters_) {
    if (!F->Active) continue;
    if (Only) return false;
    Only = dynamic_cast<TVXLExprFilter*>(F.get());
    if (!Only) return false;
  }
  // A list longer than the bitmap's words would cost more than the bitmap.
  const size_t Limit = static_cast<size_t>(std::max<int32_t>(256, Manager.GetLastRowNumber() / 32));
  if (!Only || !(ListFilterRows(*Only, ListedRows_) || Only->CollectRows(ListedRows_, Limit))) return false;
  Listed_ = true;
  ListedFilter_ = Only;
  VisibleRowCount_ = static_cast<int32_t>(ListedRows_.size());
  // Stale bits would only hold memory.
  if (Bitmap_.BitCount() > 0) Bitmap_.SetSize(0);
  if (Only->Bitmap.BitCount() > 0) Only->Bitmap.SetSize(0);
  return true;
}

void TVXLLocalCursor::UnlistRowSet() {
  if (!Listed_) return;
  Listed_ = false;
  TVXLLocalFilter& F = *ListedFilter_;
  ListedFilter_ = nullptr;
  const int32_t Last = Manager.GetLastRowNumber();
  ++BitmapBuilds_;
  F.Bitmap.SetSize(Last);
  F.Bitmap.ClearAll();
  for (const int32_t N : ListedRows_) F.Bitmap.SetBit(N);
  ListedRows_.clear();
  Bitmap_.SetSize(Last);
  RebuildFilterBitmap();
}

void TVXLLocalCursor::RebuildFilterBitmap() {
  if (!GetFiltered()) return;
  if (Listed_) {
    VisibleRowCount_ = static_cast<int32_t>(ListedRows_.size());
    return;
  }
  if (Bitmap_.BitCount() < 1) {
    VisibleRowCount_ = 0;
    return;
  }
  Bitmap_.SetAll();
  if (FrozenRowSet_ && !HasActiveFilters_) {
    // A frozen row set without filters keeps its own bits.
  }
  bool FirstDone = false;
  for (auto& F : Filters_) {
    if (!F->Active) continue;
    F->Bitmap.SetSize(Bitmap_.BitCount());
    if (!FirstDone) ++BitmapCombinations, Bitmap_.Assign(F->Bitmap), FirstDone = true;
    else AndFilterBitmap(Bitmap_, F->Bitmap);
  }
  VisibleRowCount_ = Bitmap_.CountSetBits();
}

void TVXLLocalCursor::TableChanged(bool OwnOnly, const std::vector<int32_t>& Reused) {
  if (!GetFiltered() || (FrozenRowSet_ && !HasActiveFilters_)) return;
  // A filter that calls routines tested every row when it was built: a
  // build again would call them again for each row, and a routine that
  // writes the table would set off one more build with each call. What it
  // found stands for the rows as they were tested; rows added since (also
  // those put where a deleted row was) were never tested and stay out.
  // Another session's change or a rollback is seen whole: every filter is
  // built anew.
  if (OwnOnly) {
    for (auto& F : Filters_)
      if (F->Active && F->CallsRoutine())
        for (const int32_t N : Reused)
          if (N >= 1 && N <= F->Bitmap.BitCount()) F->Bitmap.ClearBit(N);
    if (Listed_ && ListedFilter_->CallsRoutine()) {
      for (const int32_t N : Reused)
        if (auto At = std::lower_bound(ListedRows_.begin(), ListedRows_.end(), N);
            At != ListedRows_.end() && *At == N)
          ListedRows_.erase(At);
      VisibleRowCount_ = static_cast<int32_t>(ListedRows_.size());
      return;
    }
  }
  // The list again; else the filters are built anew below.
  if (Listed_ && TryListRowSet()) return;
  Bitmap_.SetSize(Manager.GetLastRowNumber());
  if (OwnOnly)
    BuildFiltersFrom(0, [](const TVXLLocalFilter& F) { return !F.CallsRoutine(); });
  else
    BuildFiltersFrom(0, [](const TVXLLocalFilter&) { return true; });
  RebuildFilterBitmap();
}

bool TVXLLocalCursor::CheckTableChanged() {
  if (FrozenRowSet_) return false;
  const int32_t Count = Manager.GetChangeCount();
  if (Count == ChangeCount_) return false;
  const uint32_t Outside = Manager.GetOutsideChangeCount();
  const TVXLRowsetManager* Rows = Manager.GetRowsetManager();
  std::vector<int32_t> Reused;
  // Only the writes of the routines of the statement whose filter calls
  // them are its own: another statement's (of this session too) is seen
  // as any change.
  const bool OwnOnly = OutsideCount_ == Outside && CallerStatement_ &&
                       Manager.ForeignWrites(CallerStatement_) == ForeignMark_ && Rows &&
                       Rows->ReusedSince(ReusedMark_, Reused);
  ChangeCount_ = Count;
  OutsideCount_ = Outside;
  if (Rows) ReusedMark_ = Rows->ReusedRows();
  if (CallerStatement_) ForeignMark_ = Manager.ForeignWrites(CallerStatement_);
  TableChanged(OwnOnly, Reused);
  return true;
}

void TVXLLocalCursor::WatchCallerStatement() {
  const void* Statement = nullptr;
  for (const auto& F : Filters_) {
    if (!F->Active || !F->CallsRoutine()) continue;
    if (const auto* E = dynamic_cast<const TVXLExprFilter*>(F.get()); E && E->Expr().Root()) {
      const TVXLExprToken* T = E->Expr().Root();
      while (T->Parent) T = T->Parent;
      Statement = T;
      break;
    }
  }
  if (Statement == CallerStatement_) return;
  if (CallerStatement_) Manager.UnwatchStatement(CallerStatement_);
  CallerStatement_ = Statement;
  if (Statement) {
    Manager.WatchStatement(Statement);
    ForeignMark_ = Manager.ForeignWrites(Statement);
  }
}

TVXLFilter* TVXLLocalCursor::CreateFilter(const std::string& Expression, bool CaseInsensitive, bool NoPartialCompare,
                                          bool WithCosts) {
  return Logged(222, [&]() -> TVXLFilter* {
    auto F = std::make_unique<TVXLExprFilter>(*this);
    F->Expr().SetText(Expression);
    F->Expr().Prepare();
    F->Expr().WithCosts = WithCosts;
    F->Expr().ApplyFilterOptions(CaseInsensitive, NoPartialCompare);
    F->Prepare();
    F->AnalyseFilter();
    Filters_.push_back(std::move(F));
    return Filters_.back().get();
  });
}

TVXLQueryFilter* TVXLLocalCursor::AddQueryFilter(TVXLExprToken* Condition, bool CaseInsensitive,
                                                 const TVXLExprToken* TableReference, bool OwnsTree, bool WithCosts,
                                                 bool NoPartialCompare) {
  auto F = std::make_unique<TVXLQueryFilter>(*this);
  F->QueryExpr().OwnsTreeFlag = OwnsTree;
  F->Expr().SetRoot(Condition);
  F->Expr().WithCosts = WithCosts;
  if (TableReference) F->Expr().MarkOuterReferences(TableReference);
  F->Expr().ApplyFilterOptions(CaseInsensitive, NoPartialCompare);
  if (OwnsTree) F->Prepare();
  F->AnalyseFilter();
  Filters_.push_back(std::move(F));
  return static_cast<TVXLQueryFilter*>(Filters_.back().get());
}

void TVXLLocalCursor::ActivateFilter(TVXLFilter* Filter) {
  Logged(224, [&] {
    CheckTableChanged();
    const int32_t I = IndexOfFilter(Filter);
    if (I < 0) RaiseFilterError("Filter not found");
    TVXLLocalFilter& F = *Filters_[static_cast<size_t>(I)];
    // The listed filter activated again is listed or built anew; another
    // one is built under the listed one's rows.
    if (Listed_ && &F != ListedFilter_) UnlistRowSet();
    Listed_ = false;
    F.Active = true;
    HasActiveFilters_ = true;
    if (!CallerStatement_ && F.CallsRoutine()) WatchCallerStatement();
    const bool Query = dynamic_cast<TVXLQueryFilter*>(&F) != nullptr;
    const auto Started = std::chrono::steady_clock::now();
    if (!Query) Session().BeginProgress();
    try {
      if (TryListRowSet()) {
        // No bitmap: the row set is the filter's list.
      } else if (dynamic_cast<TVXLRangeFilter*>(&F)) {
        BuildFiltersFrom(0, [](const TVXLLocalFilter&) { return true; });
      } else {
        BuildFilter(F);
      }
    } catch (...) {
      if (!Query) Session().EndProgress();
      throw;
    }
    if (!Query) {
      Session().EndProgress();
      FilterTime_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - Started).count();
    } else {
      FilterTime_ = 0;
    }
    RebuildFilterBitmap();
    Resync();
    StandardEnding(0);
  });
}

void TVXLLocalCursor::DeactivateFilter(TVXLFilter* Filter) {
  Logged(225, [&] {
    CheckTableChanged();
    UnlistRowSet();
    const int32_t I = IndexOfFilter(Filter);
    if (I < 0) RaiseFilterError("Filter not found");
    TVXLLocalFilter& F = *Filters_[static_cast<size_t>(I)];
    F.Active = false;
    HasActiveFilters_ = false;
    for (auto& Each : Filters_) HasActiveFilters_ = HasActiveFilters_ || Each->Active;
    if (CallerStatement_) WatchCallerStatement();
    if (dynamic_cast<TVXLRangeFilter*>(&F)) {
      BuildFiltersFrom(0, [](const TVXLLocalFilter&) { return true; });
    } else {
      RebuildFiltersAfter(I);
    }
    RebuildFilterBitmap();
    Resync();
    StandardEnding(0);
  });
}

void TVXLLocalCursor::DropFilter(TVXLFilter* Filter) {
  Logged(223, [&] {
    if (Listed_ && ListedFilter_ == Filter) {
      // The list was the only active filter's rows: it goes with it, with
      // no bitmap made of it first.
      Listed_ = false;
      ListedFilter_ = nullptr;
      ListedRows_.clear();
    }
    UnlistRowSet();
    const int32_t I = IndexOfFilter(Filter);
    if (I < 0) RaiseFilterError("Filter not found");
    const bool WasActive = Filters_[static_cast<size_t>(I)]->Active;
    Filters_.erase(Filters_.begin() + I);
    HasActiveFilters_ = false;
    for (auto& Each : Filters_) HasActiveFilters_ = HasActiveFilters_ || Each->Active;
    // The statement watched may have been the dropped filter's: its tree
    // may go, and another take its address.
    if (CallerStatement_) WatchCallerStatement();
    if (WasActive) RebuildFiltersAfter(I - 1);
    RebuildFilterBitmap();
    Resync();
    StandardEnding(0);
  });
}

void TVXLLocalCursor::ActivateFilters(const std::vector<TVXLFilter*>& Filters) {
  // Inactive query filters in the order of the list are built in one walk
  // down the list; anything else goes one filter at a time.
  std::vector<size_t> At;
  At.reserve(Filters.size());
  for (TVXLFilter* Filter : Filters) {
    size_t I = At.empty() ? 0 : At.back() + 1;
    while (I < Filters_.size() && Filters_[I].get() != Filter) ++I;
    if (I == Filters_.size() || Filters_[I]->Active || !dynamic_cast<TVXLQueryFilter*>(Filters_[I].get())) break;
    At.push_back(I);
  }
  if (Filters.size() < 2 || At.size() != Filters.size()) {
    for (TVXLFilter* Filter : Filters) ActivateFilter(Filter);
    return;
  }
  // The first as ever: the only active filter, it may list its rows.
  ActivateFilter(Filters.front());
  Logged(224, [&] {
    CheckTableChanged();
    // With two active filters the row set is never listed.
    UnlistRowSet();
    Listed_ = false;
    HasActiveFilters_ = true;
    FilterTime_ = 0;
    const int32_t Last = Manager.GetLastRowNumber();
    Bitmap_.SetSize(Last);
    TVXLBitmap Before;  // the AND of the active filters passed so far
    Before.SetSize(Last);
    Before.SetAll();
    size_t Next = 1;
    for (size_t I = 0; I < Filters_.size(); ++I) {
      TVXLLocalFilter& F = *Filters_[I];
      if (Next < At.size() && I == At[Next]) {
        ++Next;
        F.Active = true;
        if (!CallerStatement_ && F.CallsRoutine()) WatchCallerStatement();
        BuildFilterUnder(F, Before, Last);
      }
      if (F.Active) F.Bitmap.SetSize(Last), AndFilterBitmap(Before, F.Bitmap);
    }
    RebuildFilterBitmap();
    Resync();
    StandardEnding(0);
  });
}

void TVXLLocalCursor::DropFilters(const std::vector<TVXLFilter*>& Filters) {
  std::unordered_set<const TVXLFilter*> Gone(Filters.begin(), Filters.end());
  size_t Found = 0;
  for (const auto& F : Filters_) Found += Gone.count(F.get());
  // A filter named twice or not found goes the single way (which raises
  // for the missing one).
  if (Filters.size() < 2 || Gone.size() != Filters.size() || Found != Filters.size()) {
    for (TVXLFilter* Filter : Filters) DropFilter(Filter);
    return;
  }
  Logged(223, [&] {
    if (Listed_ && Gone.count(ListedFilter_) != 0) {
      Listed_ = false;
      ListedFilter_ = nullptr;
      ListedRows_.clear();
    }
    UnlistRowSet();
    // The filters that stay close up; those after the first active one
    // that goes were built under it and are built again.
    std::vector<std::unique_ptr<TVXLLocalFilter>> Dropped;
    size_t Kept = 0;
    std::optional<size_t> RebuildFrom;
    for (size_t I = 0; I < Filters_.size(); ++I) {
      if (Gone.count(Filters_[I].get()) != 0) {
        if (Filters_[I]->Active && !RebuildFrom) RebuildFrom = Kept;
        Dropped.push_back(std::move(Filters_[I]));
      } else {
        if (Kept != I) Filters_[Kept] = std::move(Filters_[I]);
        ++Kept;
      }
    }
    Filters_.resize(Kept);
    Dropped.clear();
    AfterFiltersChanged(RebuildFrom);
  });
}

void TVXLLocalCursor::AfterFiltersChanged(std::optional<size_t> RebuildFrom) {
  HasActiveFilters_ = false;
  for (auto& Each : Filters_) HasActiveFilters_ = HasActiveFilters_ || Each->Active;
  WatchCallerStatement();
  if (RebuildFrom)
    BuildFiltersFrom(*RebuildFrom, [](const TVXLLocalFilter& F) { return F.Active && F.OptimizeLevel != 2; });
  RebuildFilterBitmap();
  Resync();
  StandardEnding(0);
}

void TVXLLocalCursor::DeactivateFilters(const std::vector<TVXLFilter*>& Filters) {
  Logged(225, [&] {
    std::unordered_set<const TVXLFilter*> Off(Filters.begin(), Filters.end());
    size_t Found = 0;
    for (const auto& F : Filters_) Found += Off.count(F.get());
    if (Found != Off.size()) RaiseFilterError("Filter not found");
    if (Listed_ && Off.count(ListedFilter_) != 0) {
      Listed_ = false;
      ListedFilter_ = nullptr;
      ListedRows_.clear();
    }
    UnlistRowSet();
    // The active filters after the first one that goes inactive were built
    // under it and are built again.
    std::optional<size_t> RebuildFrom;
    for (size_t I = 0; I < Filters_.size(); ++I) {
      TVXLLocalFilter& F = *Filters_[I];
      if (Off.count(&F) == 0) continue;
      if (F.Active && !RebuildFrom) RebuildFrom = I;
      F.Active = false;
    }
    AfterFiltersChanged(RebuildFrom);
  });
}

// A filter that is not fully served by the indexes was built only over the
// rows the active filters before it passed; once one of those goes, its
// bitmap lacks rows and is built again.
void TVXLLocalCursor::RebuildFiltersAfter(int32_t Index) {
  if (!GetFiltered()) return;
  BuildFiltersFrom(static_cast<size_t>(Index + 1),
                   [](const TVXLLocalFilter& F) { return F.Active && F.OptimizeLevel != 2; });
}

void TVXLLocalCursor::FreezeRowSet(bool Value) {
  // A frozen row set keeps its bits whatever the table does.
  if (Value) UnlistRowSet();
  FrozenRowSet_ = Value;
  if (Value && !HasActiveFilters_) {
    const int32_t Last = Manager.GetLastRowNumber();
    Bitmap_.SetSize(Last);
    Bitmap_.SetAll();
    VisibleRowCount_ = Last;
  }
}

void TVXLLocalCursor::BeginStatementUpdate() {
  CheckNotReadOnly();
  Manager.BeginUpdate();
  try {
    CheckTableChanged();
  } catch (...) {
    // The caller ends only an update that began: this one ends here, so
    // that an update it joined is not left one level deeper.
    try {
      Manager.CancelUpdate();
    } catch (...) {
    }
    throw;
  }
}

// ---- Position ----

bool TVXLLocalCursor::CurrentRowAccepted() {
  const int32_t RowNo = Navigator_->GetRowNo();
  if (RowNo < 1) return false;
  if (Navigator_->GetCurrentRow().GetStatus() != rsLive) return false;
  return RowNumberInFilters(RowNo);
}

void TVXLLocalCursor::SkipRejectedRows(int32_t Direction, bool& Restart) {
  Restart = false;
  if (Navigator_->GetRowNo() < 1 || CurrentRowAccepted()) return;
  const bool Filtered = GetFiltered();
  auto Step = [&](bool Forward) {
    const bool Moved = Forward ? (Filtered ? Navigator_->NextFiltered(Restart) : Navigator_->Next(Restart))
                               : (Filtered ? Navigator_->PriorFiltered(Restart) : Navigator_->Prior(Restart));
    return Moved && !Restart;
  };
  const int32_t Start = Navigator_->GetRowNo();
  if (Direction != 2) {
    while (!CurrentRowAccepted())
      if (!Step(true)) break;
    if (Restart) return;
    if (CurrentRowAccepted()) {
      if (Direction == 0) Navigator_->SetFlags(false, false);
      return;
    }
    if (Direction == 1) {
      Navigator_->SetFlags(Navigator_->GetBof(), true);
      return;
    }
    bool R = false;
    Navigator_->GoToRowNo(Start, R);
    if (R) {
      Restart = true;
      return;
    }
  }
  while (!CurrentRowAccepted())
    if (!Step(false)) break;
  if (Restart) return;
  if (CurrentRowAccepted()) {
    if (Direction == 0) Navigator_->SetFlags(false, false);
    return;
  }
  if (Direction == 2) {
    Navigator_->SetFlags(true, Navigator_->GetEof());
    return;
  }
  // No accepted row in either direction.
  Navigator_->Clear();
}

void TVXLLocalCursor::StandardEnding(int32_t Direction) { SkipFilteredRows(Direction); }

int32_t TVXLLocalCursor::GetRowNo() { return Navigator_->GetRowNo(); }

void TVXLLocalCursor::GotoRowNumber(int32_t RowNo) {
  for (;;) {
    bool Restart = false;
    if (RowNo < 1) {
      Navigator_->Clear();
      return;
    }
    if (Navigator_->GoToRowNo(RowNo, Restart)) {
      Navigator_->SetFlags(false, false);
      SkipRejectedRows(0, Restart);
    } else if (!Restart) {
      // Beyond the file: the nearest accepted row below.
      bool R = false;
      if (Manager.GetLastRowNumber() >= 1 && Navigator_->GoToRowNo(Manager.GetLastRowNumber(), R)) {
        SkipRejectedRows(0, Restart);
      } else {
        Restart = R;
        if (!R) Navigator_->Clear();
      }
    }
    if (!Restart) return;
    CheckTableChanged();
  }
}

void TVXLLocalCursor::Resync() { GotoRowNumber(GetRowNo()); }

void TVXLLocalCursor::RefreshRowSet() {
  Logged(210, [&] {
    TVXLTableManager::TReadScope Read(Manager);
    CheckTableChanged();
  });
}

bool TVXLLocalCursor::GoToListedRow(int32_t RowNo, const int32_t* List, size_t Count, size_t At) {
  return Logged(215, [&] {
    bool Found = false;
    {
      TVXLTableManager::TReadScope Read(Manager);
      CheckTableChanged();
      if (List && At < Count && List[At] == RowNo && RowNo <= Manager.GetRowsetManager()->GetLastBlockNumber() &&
          Navigator_->TakeListedAhead(List, Count, At)) {
        Found = Navigator_->GetCurrentRow().GetStatus() == rsLive && RowNumberInFilters(RowNo);
      } else {
        for (;;) {
          bool Restart = false;
          Found = RowNo >= 1 && Navigator_->GoToRowNo(RowNo, Restart) && !Restart &&
                  Navigator_->GetCurrentRow().GetStatus() == rsLive && RowNumberInFilters(RowNo);
          if (!Restart) break;
          CheckTableChanged();
        }
      }
      if (Found)
        Navigator_->SetFlags(false, false);
      else
        Navigator_->Clear();
    }
    UpdateBofEof();
    return Found;
  });
}

int32_t TVXLLocalCursor::GetSkipCount(int32_t Direction, int32_t MaxCount) {
  if (!GetFiltered()) return 1;
  if (Direction == 0) return 1;
  UnlistRowSet();
  int32_t Count = 1;
  int32_t N = Navigator_->GetRowNo();
  while (Count < MaxCount) {
    N += Direction == 1 ? 1 : -1;
    if (N < 1 || N > Bitmap_.BitCount() || !Bitmap_.GetBit(N)) break;
    ++Count;
  }
  return Count;
}

void TVXLLocalCursor::SetRowNo(int32_t RowNo) {
  Logged(215, [&] {
    {
      TVXLTableManager::TReadScope Read(Manager);
      CheckTableChanged();
      GotoRowNumber(RowNo);
    }
    StandardEnding(0);
  });
}

int32_t TVXLLocalCursor::GetRowCount() { return GetFiltered() ? VisibleRowCount_ : Manager.GetRowCount(); }

uint8_t* TVXLLocalCursor::ReadyRowForLoad(TVXLCursorRow& Row, size_t& Room) {
  // Large objects loaded for the row held before would otherwise be read
  // as the new row's. (Rows of a table without large objects skip the walk
  // over their list: a scan reads every row here.)
  TVXLCursorRowValues& V = Row.RowValues();
  if (V.RowModified)
    V.CommitModified(true);
  else if (V.GetColumns().BlobColumns().Count() > 0)
    V.ReleaseBlobs();
  TVXLMemoryStream& S = Row.RowStream();
  Room = S.GetBuffer().size() - static_cast<size_t>(TVXLCursorRow::GetHeaderSize());
  return S.GetBuffer().data() + TVXLCursorRow::GetHeaderSize();
}

void TVXLLocalCursor::FinishRowLoad(TVXLCursorRow& Row, int32_t RowID, uint8_t Status, int32_t HeaderValue1,
                                    int32_t RowVersion) {
  Row.RowID = RowID;
  Row.Status = Status;
  Row.HeaderValue1 = HeaderValue1;
  Row.RowVersion = RowVersion;
  Row.HeaderValue3 = 0;
  TVXLCursorRowValues& V = Row.RowValues();
  V.SetNoRow(false);
  if (V.GetColumns().ComputedColumns().Count() > 0) V.ComputeColumns();
}

void TVXLLocalCursor::GetRow(TVXLCursorRow& Row) {
  size_t Room = 0;
  uint8_t* Dest = ReadyRowForLoad(Row, Room);
  // The row the physical navigator stands on: a walk over listed rows
  // moves that one alone, whatever order the cursor's moves follow.
  if (Navigator_->GetRowNo() < 1) {
    std::memset(Dest, 0, Room);
    FinishRowLoad(Row, 0, 0, 0, 0);
    return;
  }
  const TVXLRowsetRow& Block = Navigator_->GetCurrentRow();
  std::memcpy(Dest, Block.GetBytes(), std::min(Room, static_cast<size_t>(Block.GetSize())));
  FinishRowLoad(Row, Block.GetBlockNumber(), Block.GetStatus(), Block.GetStamp(), Block.GetVersion());
}

void TVXLLocalCursor::LoadRowCopy(TVXLCursorRow& Row, int32_t RowID, uint8_t Status, int32_t HeaderValue1,
                                  int32_t RowVersion, const uint8_t* Values, size_t Size) {
  size_t Room = 0;
  uint8_t* Dest = ReadyRowForLoad(Row, Room);
  std::memcpy(Dest, Values, std::min(Room, Size));
  FinishRowLoad(Row, RowID, Status, HeaderValue1, RowVersion);
}

void TVXLLocalCursor::ClearRow(TVXLCursorRow& Row) {
  TVXLCursorRowValues& V = Row.RowValues();
  TVXLColumns& Columns = V.GetColumns();
  V.SetNoRow(true);
  if (V.RowModified || Columns.BlobColumns().Count() > 0 || Columns.ComputedColumns().Count() > 0) {
    Row.Clear();
    return;
  }
  TVXLMemoryStream& S = Row.RowStream();
  S.SetPosition(0);
  S.ZeroFill(0);
}

void TVXLLocalCursor::StepRow(bool Forward) {
  Logged(Forward ? 212 : 213, [&] {
    TVXLTableManager::TReadScope Read(Manager);
    if (CheckTableChanged() && StepOffRejectedRow(Forward)) return;
    for (;;) {
      bool Restart = false;
      if (GetFiltered()) {
        if (Forward) Navigator_->NextFiltered(Restart);
        else Navigator_->PriorFiltered(Restart);
      } else if (Forward) {
        Navigator_->Next(Restart);
      } else {
        Navigator_->Prior(Restart);
      }
      if (!Restart) SkipRejectedRows(Forward ? 1 : 2, Restart);
      if (!Restart) return;
      CheckTableChanged();
    }
  });
}

bool TVXLLocalCursor::StepOffRejectedRow(bool Forward) {
  // Each round meets a commit of another session during the read; past
  // them the step goes on from the resynchronised position as any step.
  constexpr int32_t MaxStepOffRounds = 4;
  const int32_t At = GetRowNo();
  for (int32_t Round = 0; At >= 1 && Round < MaxStepOffRounds; ++Round) {
    bool Restart = false;
    // The navigator's copy of the row is the one from before the change.
    if (!Navigator_->GoToRowNo(At, Restart) || Restart) {
      if (!Restart) break;
      CheckTableChanged();
      continue;
    }
    Navigator_->SetFlags(false, false);
    if (CurrentRowAccepted()) return false;
    SkipRejectedRows(Forward ? 1 : 2, Restart);
    if (!Restart) return true;
    CheckTableChanged();
  }
  Resync();
  return false;
}

void TVXLLocalCursor::NextRow() { StepRow(true); }

void TVXLLocalCursor::PriorRow() { StepRow(false); }

void TVXLLocalCursor::First() {
  Logged(210, [&] {
    {
      TVXLTableManager::TReadScope Read(Manager);
      CheckTableChanged();
      for (;;) {
        bool Restart = false;
        if (GetFiltered()) {
          Navigator_->Clear();
          Navigator_->NextFiltered(Restart);
          if (!Restart && Navigator_->GetRowNo() > 0) Navigator_->SetFlags(true, false);
        } else if (Manager.GetLastRowNumber() < 1) {
          Navigator_->Clear();
        } else if (Navigator_->GoToRowNo(1, Restart)) {
          Navigator_->SetFlags(true, false);
        }
        if (!Restart) SkipRejectedRows(1, Restart);
        if (!Restart) {
          if (Navigator_->GetRowNo() > 0) Navigator_->SetFlags(true, Navigator_->GetEof());
          break;
        }
        CheckTableChanged();
      }
    }
    StandardEnding(1);
  });
}

void TVXLLocalCursor::Last() {
  Logged(211, [&] {
    {
      TVXLTableManager::TReadScope Read(Manager);
      CheckTableChanged();
      for (;;) {
        bool Restart = false;
        if (GetFiltered()) {
          Navigator_->Clear();
          Navigator_->PriorFiltered(Restart);
        } else if (Manager.GetLastRowNumber() < 1) {
          Navigator_->Clear();
        } else {
          Navigator_->GoToRowNo(Manager.GetLastRowNumber(), Restart);
        }
        if (!Restart) SkipRejectedRows(2, Restart);
        if (!Restart) {
          if (Navigator_->GetRowNo() > 0) Navigator_->SetFlags(false, true);
          break;
        }
        CheckTableChanged();
      }
    }
    StandardEnding(2);
  });
}

void TVXLLocalCursor::Next() {
  NextRow();
  SkipFilteredRows(1);
}

void TVXLLocalCursor::Prior() {
  PriorRow();
  SkipFilteredRows(2);
}

bool TVXLLocalCursor::Refresh() {
  return Logged(180, [&] {
    bool Changed = false;
    {
      TVXLTableManager::TReadScope Read(Manager);
      Changed = Manager.CheckForChanges(true) || Manager.GetChangeCount() != ChangeCount_;
      if (Changed) {
        CheckTableChanged();
        Resync();
      }
    }
    SkipFilteredRows(0);
    return Changed;
  });
}

void TVXLLocalCursor::ReadBlob(int32_t HeaderValue1, int32_t Reference, TVXLMemoryStream& Stream, bool Compressed) {
  Logged(190, [&] {
    // The manager's read ends the read lock its caller took; a walk's lock
    // stays for the walk.
    if (WalkDepth_ > 0 && Manager.HoldsLock(ltRead)) Manager.ReadBlobData(HeaderValue1, Reference, Stream, Compressed);
    else Manager.ReadBlob(HeaderValue1, Reference, Stream, Compressed);
  });
}

void TVXLLocalCursor::WriteBlob(int32_t OldRef, int32_t& NewRef, TVXLMemoryStream& Stream, int32_t Compression,
                                int32_t& Size) {
  // A row's values save their BLOBs while the table manager writes the row:
  // the first argument is then the row's stamp, which owns the chain, and
  // NewRef comes in as the row's current reference, whose blocks are reused.
  // Writing with owner 0 at block OldRef made the value unreadable and could
  // overwrite another row's chain.
  Logged(191, [&] { Manager.WriteBlob(OldRef, NewRef, Size, Compression, Stream); });
}

// ---- Row locks ----

void TVXLLocalCursor::LockRow(TVXLCursorRow& Row) {
  Logged(230, [&] {
    int32_t Index = 0;
    if (RowLocks().FindLock(RowNumberOf(Row), Index)) return;
    Manager.LockRow(this, RowNumberOf(Row), Row.HeaderValue1, Row.RowVersion, false, false, true);
    TVXLCursor::LockRow(Row);
  });
}

bool TVXLLocalCursor::LockRowUnrecorded(TVXLCursorRow& Row) {
  return Manager.LockRow(this, RowNumberOf(Row), Row.HeaderValue1, Row.RowVersion, false, false, true);
}

void TVXLLocalCursor::UnlockRow(TVXLCursorRow& Row) {
  Logged(231, [&] {
    int32_t Index = 0;
    if (!RowLocks().FindLock(RowNumberOf(Row), Index)) return;
    Manager.UnlockRow(RowNumberOf(Row));
    RowLocks().DeleteLock(Index);
  });
}

void TVXLLocalCursor::UnlockAllRows() {
  Logged(232, [&] {
    while (RowLocks().Count() > 0) {
      const int32_t Last = RowLocks().Count() - 1;
      const int32_t RowNo = RowLocks().Lock(Last).RowID;
      RowLocks().DeleteLock(Last);
      if (EditLockRowNo_ == RowNo) EditLockRowNo_ = 0;
      Manager.UnlockRow(RowNo);
    }
    if (EditLockRowNo_ > 0) {
      const int32_t RowNo = EditLockRowNo_;
      EditLockRowNo_ = 0;
      Manager.UnlockRow(RowNo);
    }
  });
}

std::unique_ptr<TVXLCursorRow> TVXLLocalCursor::CreateRow() {
  auto Row = std::make_unique<TVXLLocalCursorRow>(*this);
  // The table's row blocks are padded to a multiple of 8 bytes; the
  // manager reads and writes whole blocks from the row's buffer.
  TVXLMemoryStream& S = Row->RowStream();
  const int64_t Size = TVXLCursorRow::GetHeaderSize() + Manager.GetRowSize();
  if (S.GetSize() < Size) S.SetSize(Size);
  return Row;
}

void TVXLLocalCursor::InitializeRow(TVXLCursorRow& Row) {
  Logged(233, [&] {
    TVXLCursor::InitializeRow(Row);
    Manager.ApplyDefaults(Row.RowValues());
  });
}

void TVXLLocalCursor::GetCurrentRow(TVXLCursorRow& Row, bool Lock) {
  Logged(234, [&] {
    if (Lock) {
      {
        TVXLTableManager::TReadScope Read(Manager);
        const int32_t OldRowNo = GetRowNo();
        if (OldRowNo > 0) {
          // The cached header of the current row is what the lock checks.
          const TVXLRowsetRow& Block = Navigator_->GetCurrentRow();
          const int32_t Stamp = Block.GetStamp(), Version = Block.GetVersion();
          if (Session().RecordLockProtocol == rlOptimistic) {
            Manager.CheckRow(OldRowNo, Stamp, Version, false, true);
          } else {
            int32_t Index = 0;
            if (!RowLocks().FindLock(OldRowNo, Index)) {
              // The version counts only with the session's change detection.
              if (Manager.LockRow(this, OldRowNo, Stamp, Version, false, false, true)) EditLockRowNo_ = OldRowNo;
            }
          }
        }
        if (CheckTableChanged()) Resync();
        GetRow(Row);
        if (OldRowNo > 0) {
          try {
            Manager.CheckRowVisible(OldRowNo, GetRowNo());
          } catch (...) {
            if (EditLockRowNo_ == OldRowNo) EditLockRowNo_ = 0;
            throw;
          }
        }
      }
      UpdateBofEof();
    } else {
      GetRow(Row);
      SkipFilteredRows(0);
    }
  });
}

void TVXLLocalCursor::CancelRow(TVXLCursorRow& Row) {
  Logged(238, [&] {
    if (Session().RecordLockProtocol != rlPessimistic) return;
    const int32_t RowNo = RowNumberOf(Row);
    int32_t Index = 0;
    if (EditLockRowNo_ == RowNo && RowNo > 0 && !RowLocks().FindLock(RowNo, Index)) {
      EditLockRowNo_ = 0;
      Manager.UnlockRow(RowNo);
    }
  });
}

// ---- Writes ----

void TVXLLocalCursor::UpdateRowBits(int32_t RowNo, int32_t Operation, TVXLCursorRow& Row) {
  if (FrozenRowSet_) return;
  if (!GetFiltered()) return;
  UnlistRowSet();
  if (RowNo > Bitmap_.BitCount()) Bitmap_.SetSize(RowNo);
  if (Operation == 1) {
    if (Bitmap_.GetBit(RowNo)) --VisibleRowCount_;
    Bitmap_.ClearBit(RowNo);
    for (auto& F : Filters_)
      if (F->Active) F->ExcludeRow(RowNo);
    return;
  }
  if (!Bitmap_.GetBit(RowNo)) ++VisibleRowCount_;
  Bitmap_.SetBit(RowNo);
  bool Passes = true;
  for (auto& F : Filters_)
    if (F->Active) Passes = F->EvaluateRow(RowNo, Row) && Passes;
  if (!Passes) {
    Bitmap_.ClearBit(RowNo);
    --VisibleRowCount_;
  }
}

void TVXLLocalCursor::MoveToWrittenRow(int32_t RowNo) {
  try {
    {
      TVXLTableManager::TReadScope Read(Manager);
      GotoRowNumber(RowNo);
    }
    StandardEnding(0);
  } catch (const EVXLException&) {
    Navigator_->Clear();
    UpdateBofEof();
  }
}

void TVXLLocalCursor::InsertRow(TVXLCursorRow& Row) {
  Logged(235, [&] {
    CheckNotReadOnly();
    TWalkPause Pause(*this);
    if (Constrained && !RowMatchesFilters(Row)) RaiseConstraintViolation();
    int32_t RowNo = 0, Stamp = 0, Version = 0;
    {
      // The cursor's own write is its statement's, as its routines' are.
      TVXLRoutineCallers::TScope Own(CallerStatement_);
      Writer().InsertRow(Row.RowValues(), RowNo, Stamp, Version, false);
    }
    ChangeCount_ = Manager.GetChangeCount();
    Row.RowID = RowNo;
    Row.Status = 0;
    Row.HeaderValue1 = Stamp;
    Row.RowVersion = Version;
    UpdateRowBits(RowNo, 0, Row);
    MoveToWrittenRow(RowNo);
  });
}

void TVXLLocalCursor::UpdateRow(TVXLCursorRow& Row) {
  Logged(236, [&] {
    CheckNotReadOnly();
    TWalkPause Pause(*this);
    if (Constrained && !RowMatchesFilters(Row)) RaiseConstraintViolation();
    const int32_t RowNo = RowNumberOf(Row);
    int32_t Version = Row.RowVersion;
    {
      // The cursor's own write is its statement's, as its routines' are.
      TVXLRoutineCallers::TScope Own(CallerStatement_);
      Writer().UpdateRow(this, Row.RowValues(), RowNo, Row.HeaderValue1, Version);
    }
    ChangeCount_ = Manager.GetChangeCount();
    Row.Status = 0;
    Row.RowVersion = Version;
    if (Session().RecordLockProtocol == rlPessimistic) {
      int32_t Index = 0;
      if (EditLockRowNo_ == RowNo && !RowLocks().FindLock(RowNo, Index)) {
        EditLockRowNo_ = 0;
        Manager.UnlockRow(RowNo);
      }
    }
    UpdateRowBits(RowNo, 2, Row);
    MoveToWrittenRow(RowNo);
  });
}

void TVXLLocalCursor::DeleteRow(TVXLCursorRow& Row) {
  Logged(237, [&] {
    CheckNotReadOnly();
    TWalkPause Pause(*this);
    const int32_t RowNo = RowNumberOf(Row);
    int32_t Version = Row.RowVersion;
    {
      // The cursor's own write is its statement's, as its routines' are.
      TVXLRoutineCallers::TScope Own(CallerStatement_);
      Writer().DeleteRow(this, Row.RowValues(), RowNo, Row.HeaderValue1, Version);
    }
    ChangeCount_ = Manager.GetChangeCount();
    Row.Status = 1;
    Row.RowVersion = Version;
    if (EditLockRowNo_ == RowNo) {
      EditLockRowNo_ = 0;
      try {
        Manager.UnlockRow(RowNo);
      } catch (...) {
      }
    }
    UpdateRowBits(RowNo, 1, Row);
    if (FrozenRowSet_) {
      // The statement that froze the row set moves on by itself: the walk
      // to the next live row would read the rows in between for nothing.
      Navigator_->Clear();
      UpdateBofEof();
      return;
    }
    MoveToWrittenRow(RowNo);
  });
}

void TVXLLocalCursor::Flush() {
  Logged(181, [&] { Manager.FlushAll(); });
}

// ---- Searches ----

bool TVXLLocalCursor::SetToBookmark(TVXLValues&) {
  return Logged(217, [&] {
    SkipFilteredRows(0);
    return false;
  });
}

void TVXLLocalCursor::SetToSequenceNo(int32_t SeqNo) {
  Logged(214, [&] {
    {
      TVXLTableManager::TReadScope Read(Manager);
      CheckTableChanged();
      GotoRowNumber(SeqNo);
    }
    SkipFilteredRows(0);
  });
}

namespace {

// Compares a stored row with search values over selected cursor columns.
class TRowMatcher : public TVXLRowKeyMatcher {
 public:
  TRowMatcher(TVXLTableRow& Row, TVXLIndexColumns& Columns, TVXLValues& Values, int32_t PartialLength,
              bool CaseInsensitive)
      : Row_(Row), Columns_(Columns), Values_(Values), PartialLength_(PartialLength),
        CaseInsensitive_(CaseInsensitive) {}
  int32_t CompareRow(const TVXLRowsetRow& Row) override {
    TVXLMemoryStream& S = Row_.RowStream();
    Row_.CommitModified(true);
    std::memcpy(S.GetBuffer().data(), Row.GetBytes(),
                std::min(S.GetBuffer().size(), static_cast<size_t>(Row.GetSize())));
    Row_.ComputeColumns();
    return Row_.CompareKey(Values_, PartialLength_, Columns_, CaseInsensitive_);
  }

 private:
  TVXLTableRow& Row_;
  TVXLIndexColumns& Columns_;
  TVXLValues& Values_;
  int32_t PartialLength_;
  bool CaseInsensitive_;
};

}  // namespace

bool TVXLLocalCursor::Locate(TVXLMappedCursorColumns& Columns, TVXLValues& Values, int32_t PartialLength,
                             bool CaseInsensitive) {
  return Logged(218, [&] {
    TVXLBookmarkColumns KeyColumns(this->Columns());
    for (int32_t I = 0; I < Columns.Count(); ++I) {
      TVXLColumn* C = Columns.GetColumn(I)->GetSourceColumn();
      if (C->Computed()) RaiseLocateError("The computed column " + C->Name() + " cannot be searched on");
      if (C->Generated()) RaiseLocateError("The generated column " + C->Name() + " cannot be searched on");
      std::unique_ptr<TVXLBookmarkColumn> K(static_cast<TVXLBookmarkColumn*>(KeyColumns.NewItem()));
      K->SetColumn(C);
      KeyColumns.AddOwned(std::move(K));
    }
    auto Scratch = Manager.NewRowBuffer();
    bool Found = false;
    {
      TVXLTableManager::TReadScope Read(Manager);
      CheckTableChanged();
      const int32_t Start = Navigator_->GetRowNo();
      TRowMatcher Matcher(*Scratch, KeyColumns, Values, PartialLength, CaseInsensitive);
      for (;;) {
        bool Restart = false;
        Found = false;
        int32_t N = 0;
        const bool Filtered = GetFiltered();
        UnlistRowSet();
        const int32_t Last = Manager.GetLastRowNumber();
        while (!Restart) {
          if (Filtered) {
            if (!Bitmap_.FindNext(N)) break;
          } else if (++N > Last) {
            break;
          }
          if (!Navigator_->GoToRowNo(N, Restart) || Restart) break;
          if (Navigator_->GetCurrentRow().GetStatus() != rsLive) continue;
          if (Matcher.CompareRow(Navigator_->GetCurrentRow()) == 0) {
            Found = true;
            Navigator_->SetFlags(false, false);
            break;
          }
        }
        if (!Restart) break;
        CheckTableChanged();
      }
      // A search that finds nothing leaves the cursor where it was.
      if (!Found) GotoRowNumber(Start);
    }
    SkipFilteredRows(0);
    return Found;
  });
}

void TVXLLocalCursor::SetToRowValues(TVXLValues& Values) {
  Logged(216, [&] {
    auto Mapped = std::make_unique<TVXLMappedCursorColumns>(*this);
    for (int32_t I = 0; I < CursorColumns().Count(); ++I) Mapped->Add(CursorColumns().GetColumn(I));
    Locate(*Mapped, Values, 0, false);
  });
}

bool TVXLLocalCursor::FindKey(TVXLValues&, bool, bool) {
  SkipFilteredRows(0);
  return false;
}
void TVXLLocalCursor::SetRange(TVXLValues&, TVXLValues&) { SkipFilteredRows(0); }
void TVXLLocalCursor::CancelRange() { SkipFilteredRows(0); }
void TVXLLocalCursor::SetSequenceRange(int32_t, int32_t) { SkipFilteredRows(0); }
void TVXLLocalCursor::CancelSequenceRange() { SkipFilteredRows(0); }

void TVXLLocalCursor::LoadFromStream(TVXLMemoryStream& Stream) {
  Logged(240, [&] { ReadCursorRowStream(*this, Stream, 0, [](const TVXLDigest&) { return true; }); });
}

void TVXLLocalCursor::SaveToStream(TVXLMemoryStream& Stream) {
  Logged(241, [&] { WriteCursorRowStream(*this, Stream, false, TVXLDigest{}); });
}

void TVXLLocalCursor::ApplyRowFilter() {
  Logged(182, [&] { SkipFilteredRows(0); });
}

void TVXLLocalCursor::EmptyCursor() {
  Logged(183, [&] {
    CheckNotReadOnly();
    TWalkPause Pause(*this);
    Writer().EmptyTable();
    ChangeCount_ = -1;
    OutsideCount_.reset();
    {
      TVXLTableManager::TReadScope Read(Manager);
      CheckTableChanged();
      GotoRowNumber(0);
      Resync();
    }
    SkipFilteredRows(0);
  });
}

// ---- Errors ----

void TVXLLocalCursor::RaiseStreamError(const std::string& Msg) {
  RaiseVXLError(CursorStreamErrorCode, "An error occurred in the cursor stream (%s)", {Msg});
}

void TVXLLocalCursor::RaiseConstraintViolation() {
  RaiseVXLError(CursorConstraintErrorCode,
                "The cursor is constrained and this row violates the current cursor constraint condition(s)");
}

void TVXLLocalCursor::RaiseLocateError(const std::string& Msg) {
  RaiseVXLError(LocateErrorCode, "A locate error occurred (%s)", {Msg});
}

}  // namespace vxl
