// The local cursor over one open table, and the filters that restrict the
// rows it shows.
//
// A filter is a bitmap with one bit per physical row number of the table
// (bit n set: row n passes). Expression filters compile a filter text, query
// filters take a condition subtree of a query; both build their bitmap
// through the table's indexes (TVXLFilterBuilder, with its own navigators,
// so a build never moves the cursor) and test single rows by evaluating the
// condition in the cursor's own evaluator context (FilterContext). The
// range filters
// take their range from the cursor (an indexed cursor supplies one; the
// physical cursor has none, so they pass every live row).
//
// TVXLLocalCursor walks the row file in physical order. Its row set is the
// AND of its active filters' bitmaps; moves jump from set bit to set bit.
// When a single filter is active and lists its rows (an index equality, a
// key look-up: TVXLExprFilter::CollectRows), the row set is that list of
// row numbers instead, and no bitmap is built; anything that needs the
// bitmaps (another filter, a write through the cursor, a physical Locate)
// builds them from the list first.
// Writes through the cursor keep the bitmaps up to date row by row; writes
// of other sessions and processes are noticed through the table's change
// count, which rebuilds the active filters on the next move. Every failing
// operation is logged through the session with its request code and passes
// on.
//
// One session's thread uses a cursor at a time. The cursor holds one open
// reference on its table manager, released when the cursor is freed. A
// manager that its table's maker may drop (a query's result table) is kept
// alive by the cursor through HoldManagerOwner: the cursor then needs
// nothing of its maker and may be freed before or after it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/vxlbitmap.h"
#include "local/storage/vxlfilterbuild.h"
#include "local/storage/vxlrowrun.h"
#include "local/storage/vxlrowstream.h"
#include "local/storage/vxltablemgr.h"
#include "model/vxlcursor.h"
#include "sql/vxlcompiledexpr.h"
#include "sql/vxlvalidate.h"

namespace vxl {

class TVXLLocalCursor;
class TVXLExprFilter;

// What holds a cursor as its result (a statement, a server handle): told
// when the cursor is freed, so that it drops its reference.
class TVXLLocalCursorOwner {
 public:
  virtual ~TVXLLocalCursorOwner() = default;
  // Called once from the cursor's destructor, after its row locks went;
  // must not raise and must not call back into the cursor.
  virtual void CursorFreed(TVXLLocalCursor& Cursor) noexcept = 0;
};

inline constexpr int32_t LocateErrorCode = 1002;
inline constexpr int32_t CursorConstraintErrorCode = 1009;

// ---- Filters ----

class TVXLLocalFilter : public TVXLFilter {
 public:
  explicit TVXLLocalFilter(TVXLLocalCursor& ACursor) : Cursor(ACursor) {}
  ~TVXLLocalFilter() override = default;
  TVXLLocalFilter(const TVXLLocalFilter&) = delete;
  TVXLLocalFilter& operator=(const TVXLLocalFilter&) = delete;

  TVXLLocalCursor& Cursor;
  bool Active = false;
  TVXLBitmap Bitmap;
  // 0 none, 1 partial, 2 full: how far the indexes serve the condition.
  uint8_t OptimizeLevel = 0;

  virtual void Prepare() {}
  virtual void Unprepare() {}
  virtual void AnalyseFilter() {}
  // Fills Bitmap, which the cursor sized and set (and, under ParentOperator
  // AND, restricted to the rows earlier filters let through).
  virtual void BuildBitmap(uint8_t ParentOperator) = 0;
  virtual bool RowMatches(TVXLCursorRow& /*Row*/) { return true; }
  // Whether a test of a row calls a routine, whose statements may change
  // the table: a build tests each row once, and what it found stands
  // through the session's own changes (TableChanged).
  virtual bool CallsRoutine() const { return false; }
  // Grows the bitmap to RowNo when needed; bit RowNo := RowMatches(Row).
  bool EvaluateRow(int32_t RowNo, TVXLCursorRow& Row);
  // Grows the bitmap when needed and sets bit RowNo; subclasses clear it
  // again when the row fails.
  virtual void IncludeRow(int32_t RowNo, TVXLCursorRow& Row);
  void ExcludeRow(int32_t RowNo);

 protected:
  void GrowTo(int32_t RowNo) {
    if (RowNo > Bitmap.BitCount()) Bitmap.SetSize(RowNo);
  }
};

// The compiled condition of an expression filter, resolved against the
// cursor's columns.
class TVXLFilterExpr : public TVXLCompiledExpr {
 public:
  explicit TVXLFilterExpr(TVXLExprFilter& AFilter) : Filter(AFilter) {}
  ~TVXLFilterExpr() override;

  TVXLExprFilter& Filter;
  // Key counts and costs are estimated by the analysis.
  bool WithCosts = false;

  std::string GetDescription() const override { return "filter expression"; }
  std::unique_ptr<TVXLExprToken> Parse() override;
  void Validate() override;
  std::string BuildText(const TVXLExprToken* Token, bool WithPlan, bool WithCosts, bool WithValues) override;
  std::string GetDefaultTableName() override;
  std::string GetScanName() override { return GetDefaultTableName(); }
  bool TableHasColumn(TVXLExprToken* TableRef, TVXLExprToken* ColumnToken) override;
  // Column references by name among the cursor's columns (401 when
  // missing).
  void ResolveReference(TVXLExprToken* Token, TVXLTokenKind Kind) override;
  int32_t GetRowSize() override;
  int32_t GetRowCount() override;
  void AnalyzeCondition(TVXLExprToken* Condition, bool WithCosts) override;
  // The inherited analysis; the root's level becomes the filter's.
  void AnalyzeFilter() override;

 private:
  TVXLExprValidater Validater_;
};

// A query's condition subtree as a filter; a tree the query keeps is
// neither bound nor freed here.
class TVXLQueryFilterExpr : public TVXLFilterExpr {
 public:
  using TVXLFilterExpr::TVXLFilterExpr;
  bool OwnsTreeFlag = true;
  bool OwnsTree() const override { return OwnsTreeFlag; }
};

class TVXLExprFilter;

// Another way to a filter's rows than the generic build, attached by the
// filter's user (a join probing a hashed copy of the table's join column).
// Build runs in the filter's evaluator context, with the same contract as
// the filter's BuildBitmap; it answers False to leave the build to the
// generic path. Collect gives the same rows as a build with no parent
// operator, ascending, in a list; False leaves it to the filter's own.
class TVXLFilterProbe {
 public:
  virtual ~TVXLFilterProbe() = default;
  virtual bool Build(TVXLExprFilter& Filter, TVXLBitmap& Bitmap, uint8_t ParentOperator) = 0;
  virtual bool Collect(TVXLExprFilter& /*Filter*/, std::vector<int32_t>& /*Rows*/) { return false; }
};

class TVXLExprFilter : public TVXLLocalFilter {
 public:
  explicit TVXLExprFilter(TVXLLocalCursor& ACursor);
  ~TVXLExprFilter() override;

  // Binds the tree in the table's evaluator context, no current row.
  void Prepare() override;
  void Unprepare() override;
  void AnalyseFilter() override;
  void BuildBitmap(uint8_t ParentOperator) override;
  // The rows of the condition, ascending, without a bitmap: through the
  // probe, or an index walk of the condition (TVXLFilterBuilder::
  // CollectRows, at most Limit rows), evaluated now as BuildBitmap would
  // be. Deleted rows are never listed. False (Rows empty) when only a
  // bitmap build can tell. The filter need not be active: a caller that
  // walks the rows itself leaves the cursor's row set alone.
  bool CollectRows(std::vector<int32_t>& Rows, size_t Limit = SIZE_MAX);
  // The rows of the condition one at a time, read as an index walk of a
  // range among its terms meets them (TVXLFilterBuilder::VisitRangeRows),
  // each the current row of the filter's context while Visit runs (given
  // its row number), until Visit answers True; no bitmap, and the filter
  // need not be active. False when no index walk can give them so.
  bool VisitRangeRows(const std::function<bool(int32_t)>& Visit);
  // The condition over Row: NULL and False fail.
  bool RowMatches(TVXLCursorRow& Row) override;
  bool CallsRoutine() const override;
  void IncludeRow(int32_t RowNo, TVXLCursorRow& Row) override;

  TVXLFilterExpr& Expr() const { return *FilterExpr_; }
  // Row blocks read by the builds so far.
  int64_t RowReads() const { return Builder_ ? Builder_->RowReads() : 0; }
  // Asked first by every build when set; owned by the filter.
  std::unique_ptr<TVXLFilterProbe> Probe;

 protected:
  // Called by the constructor of each class (a constructor cannot ask a
  // virtual), so it is not virtual.
  void SetExpr(std::unique_ptr<TVXLFilterExpr> Expr) { FilterExpr_ = std::move(Expr); }
  bool Prepared_ = false;

 private:
  std::unique_ptr<TVXLFilterExpr> FilterExpr_;
  std::unique_ptr<TVXLFilterBuilder> Builder_;
};

class TVXLQueryFilter : public TVXLExprFilter {
 public:
  explicit TVXLQueryFilter(TVXLLocalCursor& ACursor);
  TVXLQueryFilterExpr& QueryExpr() const { return static_cast<TVXLQueryFilterExpr&>(Expr()); }
  void Unprepare() override;
};

// The rows whose active-index key lies in the cursor's key range.
class TVXLRangeFilter : public TVXLLocalFilter {
 public:
  using TVXLLocalFilter::TVXLLocalFilter;
  void BuildBitmap(uint8_t ParentOperator) override;
  bool RowMatches(TVXLCursorRow& Row) override;
  void IncludeRow(int32_t RowNo, TVXLCursorRow& Row) override;
};

// The rows at the cursor's sequence positions of the active index.
class TVXLSequenceRangeFilter : public TVXLRangeFilter {
 public:
  using TVXLRangeFilter::TVXLRangeFilter;
  void BuildBitmap(uint8_t ParentOperator) override;
};

// ---- Cursor ----

// The rows a filtered move's read-ahead from row N (a set bit of Bitmap)
// covers towards Forward, at most Max (at least 1): the runs of set bits
// from N and the gaps of at most 8 clear bits between them, ending on a set
// bit.
int32_t ReadAheadSpan(const TVXLBitmap& Bitmap, int32_t N, bool Forward, int32_t Max);
// The same for a list of rows (ascending, no repeats) from Rows[At]: the
// listed rows that follow it towards Forward with gaps of at most 8 rows
// between them, at most Max rows from it, ending on a listed row.
int32_t ListReadAheadSpan(const std::vector<int32_t>& Rows, size_t At, bool Forward, int32_t Max);

class TVXLCursorRowsetNavigator : public TVXLRowsetNavigator {
 public:
  TVXLCursorRowsetNavigator(TVXLRowsetManager& AManager, TVXLLocalCursor& ACursor)
      : TVXLRowsetNavigator(AManager), Cursor(ACursor) {}
  TVXLLocalCursor& Cursor;
  // Physical moves with the cursor's filter: to the next / previous set bit
  // (Eof / Bof and the position kept when there is none).
  bool NextFiltered(bool& Restart) { return StepFiltered(true, Restart); }
  bool PriorFiltered(bool& Restart) { return StepFiltered(false, Restart); }
  // One move to the next (Forward) or prior row of the cursor's bitmap.
  bool StepFiltered(bool Forward, bool& Restart);
  void Clear() { Reset(); }
  void SetFlags(bool ABof, bool AEof) {
    Bof = ABof;
    Eof = AEof;
  }

  // Row List[At] the current row from a batch of the rows of List (Count
  // of them, ascending; see GoToListedRow) from At on, loaded when the
  // batch does not hold it; False when the row is to be read the ordinary
  // way (outside a walk, a short list, a row the cache holds).
  bool TakeListedAhead(const int32_t* List, size_t Count, size_t At);

  // ---- Sparse walks read ahead in batches (vxlcursorbatch.cpp) ----
  // Inside one of the cursor's walks (its read lock held), a walk that
  // jumps between rows it knows in advance reads them in batches past the
  // cache, in as few reads as their positions allow (TVXLRowRunReader).
  // Makes row RowNo the current row from the batch: False when not in a
  // walk, or the batch does not hold it or went stale (the table changed).
  // The caller has made sure that the cache does not hold the row (it may
  // be newer than the file): a walk step looks it up once, not twice.
  bool TakeBatched(int32_t RowNo);
  // Reads the rows RowNos (ascending, no repeats) into the batch.
  void LoadBatch(const std::vector<int32_t>& RowNos);
  // How many rows the next batch of a walk may hold: few at first (a walk
  // may stop early), twice as many each time after, up to MaxBatchRows.
  int32_t NextBatchSize();
  // The next batch is a first one again (a walk starts over).
  void RestartBatches() { BatchSize_ = 0; }
  // A filtered forward step to row N (a set bit, or a row of the cursor's
  // listed row set) through the batch, which is loaded from the rows of the
  // row set from N on when it does not hold N.
  bool StepBatched(int32_t N, bool Forward);
  // Makes row N the current row by a read of that row alone past the
  // cache, when the cache is full and does not hold it: a walk over the
  // scattered rows of a list would otherwise evict a cached row for every
  // row it reads. False (nothing read) otherwise, or with Restart when the
  // table changed.
  bool ReadPastFullCache(int32_t N, bool& Restart);
  static constexpr int32_t FirstBatchRows = 32;
  static constexpr int32_t MaxBatchRows = 1024;

 private:
  std::unique_ptr<TVXLRowRunReader> Batch_;
  std::vector<int32_t> BatchRows_;
  TVXLBytes Single_;
  int32_t BatchChangeCount_ = 0;
  int32_t BatchSize_ = 0;
};

class TVXLLocalCursorRow : public TVXLCursorRow {
 public:
  using TVXLCursorRow::TVXLCursorRow;
  // The inherited load, then the BLOB section of a streamed local row.
  void LoadFromStreamFlags(TVXLMemoryStream& Stream, bool WithFlags) override;
};

// How a local cursor takes its table's columns and indexes: a copy of its
// own, which its maker may add to (a live query result's computed items),
// or the description the table shares with its cursors (TVXLTableManager::
// CursorShape), for a cursor whose columns nobody changes.
enum TVXLCursorDescription : uint8_t { cdOwn, cdShared };

class TVXLLocalCursor : public TVXLCursor {
 public:
  // Opens a reference on Manager (closed by the destructor); takes its
  // columns and indexes as Shape says (a copy when the table shares none).
  // A read-only table makes a read-only cursor.
  TVXLLocalCursor(TVXLTableManager& AManager, const std::string& Name, bool ReadOnly, bool Exclusive,
                  TVXLCursorDescription Shape = cdOwn);
  ~TVXLLocalCursor() override;

  TVXLTableManager& Manager;
  // A constrained cursor refuses to write a row its filters reject.
  bool Constrained = false;

  // The manager whose row operations (privilege checks, triggers) wrap this
  // cursor's inserts, updates, deletes and EMPTY TABLE: a view manager
  // whose rows are Manager's. Nil: Manager itself. Not owned; a view
  // recorded with AddReferencedView outlives the cursor.
  TVXLVirtualTableManager* RowWriter = nullptr;
  TVXLVirtualTableManager& Writer() { return RowWriter ? *RowWriter : Manager; }

  // Views the cursor's rows come from (nested views), at most
  // MaxViewNesting: the cursor holds one open of each (taken here) until it
  // is freed, so the view's query and result outlive the cursor. Nil is
  // ignored; one more raises 902 naming that view.
  static constexpr int32_t MaxViewNesting = 6;
  void AddReferencedView(TVXLSchemaObjectManager* View);
  void ReleaseReferencedViews() noexcept;
  // Shares the ownership of what keeps Manager alive (a query's result
  // table): let go at the very end of the destructor, after the cursor has
  // closed Manager and its views, so the last holder drops it unused.
  void HoldManagerOwner(std::shared_ptr<void> Owner) { ManagerOwner_ = std::move(Owner); }
  int32_t ViewCount() const { return static_cast<int32_t>(Views_.size()); }
  TVXLSchemaObjectManager* ReferencedView(int32_t Index) const { return Views_[static_cast<size_t>(Index)]; }
  [[noreturn]] virtual void RaiseViewNestingError(const std::string& ViewName);

  // The holder of this cursor as its result, or nil; not owned. Its
  // CursorFreed is called when the cursor is freed.
  TVXLLocalCursorOwner* GetOwner() const { return Owner_; }
  void SetOwner(TVXLLocalCursorOwner* AOwner) { Owner_ = AOwner; }

  int32_t VisibleRowCount() const { return VisibleRowCount_; }
  const TVXLBitmap& Bitmap() const { return Bitmap_; }
  // The row set is the list of the single active filter's rows (ascending),
  // not Bitmap_ (which is then not kept up to date).
  bool RowSetListed() const { return Listed_; }
  const std::vector<int32_t>& ListedRows() const { return ListedRows_; }
  // Filter bitmaps built so far (a filter activated, rebuilt after a change
  // or built from its list), for tests of the work a look-up does.
  int64_t FilterBitmapBuilds() const { return BitmapBuilds_; }
  // Filter bitmaps this thread's cursors have combined so far (one ANDed
  // into another, or copied as the start of another's build): the work of
  // putting filters together, which grows with their number as long as
  // nothing combines the whole list once per filter (what tests count).
  static int64_t FilterBitmapCombinations();
  int32_t FilterCount() const { return static_cast<int32_t>(Filters_.size()); }
  TVXLLocalFilter* Filter(int32_t Index) const { return Filters_[static_cast<size_t>(Index)].get(); }
  bool FrozenRowSet() const { return FrozenRowSet_; }
  TVXLCursorRowsetNavigator& Navigator() { return *Navigator_; }
  TVXLTableSession& Session() const { return Manager.GetSession(); }

  // Leaves the cursor on no row: a Resync then reads nothing and walks no
  // index, and the next First places it.
  virtual void Unposition() { Navigator_->Clear(); }

  // ---- Added virtual operations ----
  virtual bool RowMatchesFilters(TVXLCursorRow& Row);
  virtual bool RowNumberInFilters(int32_t RowNo);
  virtual void Resync();
  virtual void GotoRowNumber(int32_t RowNo);
  virtual int32_t GetSkipCount(int32_t Direction, int32_t MaxCount);
  virtual TVXLQueryFilter* AddQueryFilter(TVXLExprToken* Condition, bool CaseInsensitive,
                                          const TVXLExprToken* TableReference, bool OwnsTree, bool WithCosts,
                                          bool NoPartialCompare);
  virtual void RebuildFilterBitmap();
  // Builds the filters again after a change of the table; with OwnOnly
  // (only the writes of the routines the cursor's statement called changed
  // it, every row number but the Reused ones still stands for its row)
  // those that call routines keep what they found but for the Reused rows.
  virtual void TableChanged(bool OwnOnly, const std::vector<int32_t>& Reused);
  [[noreturn]] virtual void RaiseStreamError(const std::string& Msg);
  [[noreturn]] virtual void RaiseConstraintViolation();
  [[noreturn]] virtual void RaiseLocateError(const std::string& Msg);

  // ---- TVXLCursor ----
  bool IsRangeActive() override { return false; }
  TVXLValues* GetRangeStart() override { return nullptr; }
  TVXLValues* GetRangeEnd() override { return nullptr; }
  bool RowInRange(TVXLCursorRow&) override { return false; }
  bool GetBof() override { return Navigator_->GetBof(); }
  bool GetEof() override { return Navigator_->GetEof(); }
  bool GetFiltered() override { return FrozenRowSet_ || HasActiveFilters_; }
  double GetFilterTime() override { return FilterTime_; }
  int32_t GetRowNo() override;
  void SetRowNo(int32_t RowNo) override;
  int32_t GetRowCount() override;
  int32_t GetTotalRowCount() override { return Manager.GetRowCount(); }
  // Copies the current row block into Row once (header and values).
  void GetRow(TVXLCursorRow& Row) override;
  void NextRow() override;
  void PriorRow() override;
  void ReadBlob(int32_t HeaderValue1, int32_t Reference, TVXLMemoryStream& Stream, bool Compressed) override;
  void WriteBlob(int32_t OldRef, int32_t& NewRef, TVXLMemoryStream& Stream, int32_t Compression,
                 int32_t& Size) override;
  void First() override;
  void Next() override;
  void Prior() override;
  void Last() override;
  bool Refresh() override;
  void LockRow(TVXLCursorRow& Row) override;
  void UnlockRow(TVXLCursorRow& Row) override;
  void UnlockAllRows() override;
  std::unique_ptr<TVXLCursorRow> CreateRow() override;
  void InitializeRow(TVXLCursorRow& Row) override;
  void GetCurrentRow(TVXLCursorRow& Row, bool Lock) override;
  void InsertRow(TVXLCursorRow& Row) override;
  void UpdateRow(TVXLCursorRow& Row) override;
  void DeleteRow(TVXLCursorRow& Row) override;
  void CancelRow(TVXLCursorRow& Row) override;
  void Flush() override;
  bool SetToBookmark(TVXLValues& Bookmark) override;
  void SetToSequenceNo(int32_t SeqNo) override;
  void SetToRowValues(TVXLValues& Values) override;
  bool Locate(TVXLMappedCursorColumns& Columns, TVXLValues& Values, int32_t PartialLength,
              bool CaseInsensitive) override;
  bool FindKey(TVXLValues& Key, bool Nearest, bool CaseInsensitive) override;
  void SetRange(TVXLValues& StartKey, TVXLValues& EndKey) override;
  void CancelRange() override;
  void SetSequenceRange(int32_t StartSeqNo, int32_t EndSeqNo) override;
  void CancelSequenceRange() override;
  TVXLFilter* CreateFilter(const std::string& Expression, bool CaseInsensitive, bool NoPartialCompare,
                           bool WithCosts) override;
  void DropFilter(TVXLFilter* Filter) override;
  void ActivateFilter(TVXLFilter* Filter) override;
  void DeactivateFilter(TVXLFilter* Filter) override;
  // ActivateFilter of each of Filters in turn, and DropFilter of each, with
  // the same bitmaps and row set, in work that grows with the number of
  // filters rather than its square: the filters before each one are ANDed
  // as a walk down the list meets them, not again for every filter. (A
  // query over several tables sets one filter per condition of each table,
  // and a long AND of conditions makes thousands of them.)
  void ActivateFilters(const std::vector<TVXLFilter*>& Filters);
  void DropFilters(const std::vector<TVXLFilter*>& Filters);
  // Leaves each of Filters (the cursor's, each named once) inactive, kept
  // for a later ActivateFilter(s) that builds it anew: what DropFilters
  // does to the row set, with no bitmap made of a listed row set that goes
  // and no check for changes of the table (the next activation makes it).
  void DeactivateFilters(const std::vector<TVXLFilter*>& Filters);
  void LoadFromStream(TVXLMemoryStream& Stream) override;
  void SaveToStream(TVXLMemoryStream& Stream) override;
  void ApplyRowFilter() override;
  void EmptyCursor() override;

  // ---- Walks ----
  // From BeginWalk to the matching EndWalk (pairs nest) the cursor holds
  // its table's read lock, so the moves, reads and searches between them
  // take no lock and read no file header of their own: one lock and one
  // change check for a whole scan, as a statement's read takes. Writers of
  // other sessions and processes wait for the walk to end (or fail after
  // their lock retries): keep walks short, never across user input. Changes
  // made before the walk began show at its first move; those made after it
  // ended at the first move after that. A write through this cursor inside
  // a walk lets the lock go for the write and takes it again after.
  void BeginWalk();
  void EndWalk();
  bool InWalk() const { return WalkDepth_ > 0; }

  // ---- Walks over listed rows ----
  // Makes row RowNo the current row when it is live and in the row set of
  // the active filters (True); else the cursor stands on no row, at Bof and
  // Eof (False). For a walk that lists the rows of a condition itself (a
  // join's rows of one key, TVXLExprFilter::CollectRows) instead of
  // activating the condition's filter, so that no bitmap is built per
  // outer row. No row-filter callback is asked.
  // With List (the walk's own list of Count rows, ascending, RowNo its
  // At-th), a row the cache does not hold is read inside a walk in a batch
  // with the rows of the list after it, as a walk over a listed row set
  // reads them (a list walked from its start starts with a small batch).
  bool GoToListedRow(int32_t RowNo, const int32_t* List = nullptr, size_t Count = 0, size_t At = 0);
  // The row set brought up to date with the table, as a move's would be,
  // without a move: for a walk that takes the rows of the row set itself
  // (ListedRows, Bitmap) and goes to each with GoToListedRow.
  void RefreshRowSet();
  // Whether GoToListedRow would find RowNo in the row set of the active
  // filters (its liveness aside); reads no row and takes no lock.
  bool ListedRowAccepted(int32_t RowNo) { return RowNumberInFilters(RowNo); }
  // Row takes the header fields and values part (Size bytes from Values)
  // that an earlier GetCurrentRow of this cursor gave it, exactly as that
  // read left them (large objects and computed columns as after a read),
  // without moving the cursor or reading the table. For a walk that keeps
  // the rows it reads again and knows the table unchanged since it kept
  // them.
  void LoadRowCopy(TVXLCursorRow& Row, int32_t RowID, uint8_t Status, int32_t HeaderValue1, int32_t RowVersion,
                   const uint8_t* Values, size_t Size);
  // Row reads as no row, every column NULL, exactly as TVXLCursorRow::Clear
  // leaves it, its computed columns too until a row is loaded into it
  // (TVXLRowValues::SetNoRow); the values are not visited one by one when
  // none can hold data of its own (no change pending, no large object or
  // computed column), as a walk clears its row at the end of every list.
  void ClearRow(TVXLCursorRow& Row);

  // ---- Shared with filters and the statement layer ----
  // True (and the filters rebuilt) when another writer changed the table
  // since the cursor last looked; nothing while the row set is frozen.
  bool CheckTableChanged();
  // Sizes the filter's bitmap and builds it under the earlier active
  // filters.
  void BuildFilter(TVXLLocalFilter& Filter);
  // Builds again the active filters after position Index that were built
  // under the filters before them.
  void RebuildFiltersAfter(int32_t Index);
  // BuildFilter of each filter from position Index on that Rebuild answers
  // True for, in list order, each under the active filters before it as
  // they stand when its turn comes.
  void BuildFiltersFrom(size_t Index, bool (*Rebuild)(const TVXLLocalFilter&));
  // After filters went or went inactive: the active flag, the filters from
  // RebuildFrom on built again, the bitmap, the position and the ending.
  void AfterFiltersChanged(std::optional<size_t> RebuildFrom);
  // Sizes the filter's bitmap (Last rows) and, while it is active, builds
  // it under Before, the AND of the active filters ahead of it in the list:
  // BuildFilter with that AND at hand.
  void BuildFilterUnder(TVXLLocalFilter& Filter, const TVXLBitmap& Before, int32_t Last);
  // A frozen row set keeps its bits whatever the table does, and a delete
  // leaves the cursor on no row (Bof and Eof) instead of moving it on: for
  // a statement that found its rows first and visits them itself.
  void FreezeRowSet(bool Value);
  void BeginStatementUpdate();
  // Both commit under the write lock, which a walk's read lock would meet:
  // a walk lets its lock go meanwhile.
  void FlushStatementUpdate() {
    TWalkPause Pause(*this);
    Manager.FlushUpdate();
  }
  void EndStatementUpdate() {
    TWalkPause Pause(*this);
    Manager.EndUpdate();
  }
  // The bits of the rows in the cursor's key range (sequence range) set in
  // Bitmap, sized to the table; without a range every live row.
  virtual void MarkKeyRange(TVXLBitmap& Bitmap);
  virtual void MarkSequenceRange(TVXLBitmap& Bitmap);
  // The table as filter builds see it, and the row its evaluations read.
  TVXLFilterTable& FilterTable();
  // The evaluator context of this cursor's filters: the table manager's
  // databases and table, with a current row of the cursor's own. Two
  // cursors of one table (a query and a sub-query over the same table) each
  // evaluate against their own row, whatever one does while the other is
  // in the middle of a row.
  TVXLEvaluatorContext& FilterContext();
  // The row one of this cursor's filters is testing, while it evaluates its
  // condition: a sub-query of the condition that reads this table reads
  // that row, not the cursor's current one. Nil outside a filter's work.
  TVXLRowValues* TestedRow() const;

 protected:
  // Operation 0 insert, 1 delete, 2 update.
  void UpdateRowBits(int32_t RowNo, int32_t Operation, TVXLCursorRow& Row);
  // The current row is live and in the row set.
  bool CurrentRowAccepted();
  // From a rejected current row on in Direction (0: forward, then back).
  void SkipRejectedRows(int32_t Direction, bool& Restart);
  // One move forward or back (request 212 or 213), through the filter
  // bitmaps when filtered, again from a known position after a Restart.
  void StepRow(bool Forward);
  // After a change of the table met at the start of a step: when the row
  // the cursor stands on no longer passes (a routine the walk called while
  // the cursor stood there changed or deleted it), the first row past it
  // in the step's direction that passes is the step's row, and True; a
  // step from the row would pass that row by. False when the row still
  // passes or the cursor stands on none: the step goes on from it.
  bool StepOffRejectedRow(bool Forward);
  // Watches the statement of the first active filter that calls a routine
  // (CallerStatement_), after the filters were brought up to date with the
  // table: the count of foreign writes is taken from here on. It reads
  // every filter: an activation calls it only when the filter calls a
  // routine and nothing is watched yet, and a filter leaving only when a
  // statement is watched, so that a long list of filters made active or
  // dropped one by one costs a read of the list, not one a filter.
  void WatchCallerStatement();
  // The position and the filters' state after a move, with the read lock
  // released; the row-filter callback's skipping.
  void StandardEnding(int32_t Direction);
  // On RowNo once a write of it stands (committed, or kept by the
  // transaction). A read that fails here cannot take the write back, so it
  // does not fail the write either: a commit past its commit point whose
  // writes in place failed leaves the files for a replay that the same
  // failing disk may refuse too. The cursor is then on no row, and its
  // next move reads the table afresh (meeting the error again while it
  // lasts).
  void MoveToWrittenRow(int32_t RowNo);
  int32_t IndexOfFilter(TVXLFilter* Filter) const;
  TVXLLocalFilter& AppendFilter(std::unique_ptr<TVXLLocalFilter> Filter);
  // The row set becomes the list of the one active filter's rows when it
  // lists them (True); else nothing is listed (False) and the bitmaps
  // must be built.
  bool TryListRowSet();
  // Another way to the rows of Only, the one active filter, asked before
  // its own listing: True with Rows filled (ascending, no repeats) when the
  // cursor lists them through a move of its own. The default answers False.
  virtual bool ListFilterRows(TVXLExprFilter& /*Only*/, std::vector<int32_t>& /*Rows*/) { return false; }
  // The filter whose rows the row set lists; nil when it is not listed.
  TVXLLocalFilter* ListedFilter() const { return Listed_ ? ListedFilter_ : nullptr; }
  // A listed row set goes back to bitmaps: the listed filter's bitmap and
  // the cursor's, made from the list.
  void UnlistRowSet();
  bool LockRowUnrecorded(TVXLCursorRow& Row);
  // Runs Body; an error is logged through the session with RequestCode and
  // passes on.
  template <typename F>
  auto Logged(int32_t RequestCode, F&& Body) -> decltype(Body()) {
    try {
      return Body();
    } catch (const std::exception& E) {
      Session().LogException(RequestCode, E);
      throw;
    }
  }

 private:
  // Readies Row to take another row's bytes (what it held before must not
  // be read as the new row's): where the values go, and their room.
  uint8_t* ReadyRowForLoad(TVXLCursorRow& Row, size_t& Room);
  // The header fields of the row just loaded, and its computed columns.
  void FinishRowLoad(TVXLCursorRow& Row, int32_t RowID, uint8_t Status, int32_t HeaderValue1, int32_t RowVersion);
  class TFilterTable;
  std::unique_ptr<TVXLCursorRowsetNavigator> Navigator_;
  std::unique_ptr<TFilterTable> FilterTable_;
  TVXLEvaluatorContext FilterContext_;
  std::vector<std::unique_ptr<TVXLLocalFilter>> Filters_;
  TVXLBitmap Bitmap_;
  int32_t VisibleRowCount_ = 0;
  bool HasActiveFilters_ = false;
  double FilterTime_ = 0;
  int32_t ChangeCount_ = 0;
  // GetOutsideChangeCount when ChangeCount_ was taken; none after a change
  // that must be seen whole (the table emptied).
  std::optional<uint32_t> OutsideCount_;
  // The row manager's ReusedRows when ChangeCount_ was taken.
  uint32_t ReusedMark_ = 0;
  // The statement whose routine calls an active filter makes (the root of
  // the filter's tree), watched on Manager while set: only its own routine
  // writes leave the filters that call routines as they were. Nil while
  // no active filter calls a routine.
  const void* CallerStatement_ = nullptr;
  // Manager's ForeignWrites of CallerStatement_ when ChangeCount_ was
  // taken.
  uint32_t ForeignMark_ = 0;
  bool FrozenRowSet_ = false;
  // The unrecorded edit lock of GetCurrentRow (pessimistic protocol).
  int32_t EditLockRowNo_ = 0;
  bool Opened_ = false;
  TVXLLocalCursorOwner* Owner_ = nullptr;
  std::vector<TVXLSchemaObjectManager*> Views_;
  std::shared_ptr<void> ManagerOwner_;
  bool Listed_ = false;
  std::vector<int32_t> ListedRows_;
  TVXLLocalFilter* ListedFilter_ = nullptr;
  int64_t BitmapBuilds_ = 0;
  int32_t WalkDepth_ = 0;
  // The walk opened a read bracket (else the session held the lock already).
  bool WalkTaken_ = false;

  // Lets a walk's read lock go around a write of this cursor.
  class TWalkPause {
   public:
    explicit TWalkPause(TVXLLocalCursor& C);
    ~TWalkPause() noexcept(false);
    TWalkPause(const TWalkPause&) = delete;
    TWalkPause& operator=(const TWalkPause&) = delete;

   private:
    TVXLLocalCursor& C_;
    bool Paused_ = false;
  };
};

// BeginWalk for a scope: EndWalk when it ends.
class TVXLCursorWalk {
 public:
  explicit TVXLCursorWalk(TVXLLocalCursor& Cursor) : Cursor_(Cursor) { Cursor_.BeginWalk(); }
  ~TVXLCursorWalk() noexcept(false) { Cursor_.EndWalk(); }
  TVXLCursorWalk(const TVXLCursorWalk&) = delete;
  TVXLCursorWalk& operator=(const TVXLCursorWalk&) = delete;

 private:
  TVXLLocalCursor& Cursor_;
};

}  // namespace vxl
