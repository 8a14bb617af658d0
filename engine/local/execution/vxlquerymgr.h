// The manager that runs one SELECT.
//
// A result is either sensitive, a live cursor on the single base table of
// the query (edits through it change the table), or insensitive: a
// read-only temporary result table that the query fills with rows. The
// manager decides between the two, makes and keeps the result table, hands
// out the result cursor, reuses the previous result while its source tables
// did not change, applies RANGE, and writes the plan text.
//
// Row generation (vxlquerygen.cpp, vxlquerygroup.cpp, vxlqueryset.cpp)
// walks the FROM tables through their cursor values: per-table conditions
// become query filters of the tables' cursors, ON conditions join filters,
// the WHERE condition left over is tested on each combination; grouping,
// aggregates, DISTINCT, HAVING and UNION / EXCEPT / INTERSECT work on the
// result table through its indexes.
//
// A result is reused only when it cannot differ: not when the query reads
// dynamic parameters, CURRENT_TIMESTAMP / RAND-like functions or a row
// outside it (each execution regenerates), not after a source table
// changed. The tables of its sub-queries (at any depth, and those of the
// views it reads) count as source tables once the sub-queries have run: a
// sub-query the last generation did not reach did not shape its rows. A
// live result re-filters whenever it holds a sub-query.
// Nor is a result regenerated under a reader in the middle of its rows (a
// block of the result table pinned): a statement that reads a view and, from
// inside that read, reads the same view again through a sub-query (which
// asks the view's result to be brought up to date) reads the rows generated
// for it; the regeneration waits for the next execution.
//
// Ownership: the manager holds one open of its database. A cursor handed
// out by Execute belongs to the caller, who may give a live one back
// (KeepResultCursor) for the next execution; the manager owns a cursor it
// keeps and frees it before its result table goes. An insensitive result
// table (TVXLQueryResult) is shared by the manager and every cursor handed
// out on it: whichever goes last drops it.
//
// Free order, the same on every path (statements, views, derived tables,
// sub-queries, routines):
//   1. the result cursors, in any order against 2 to 4: each keeps its
//      result table alive, or reads a table that outlives its query;
//   2. the query manager: it frees the cursor values of its own FROM
//      references (closing the tables and derived tables they opened),
//      while the tokens of its tree are whole;
//   3. the other values bound to the tree (sub-query managers, parameter
//      values), children before parents, while the tokens are whole
//      (TVXLExpr::FreeValues, FreeTree), but a derived table's value before
//      those inside its query (a sub-query's derived tables nested in
//      derived tables: the outer one's cursor holds the inner ones open);
//   4. the tree's tokens, and with them the tree's uses of its derived
//      tables (a derived table goes with its last use);
//   5. the table managers, when the database closes them.
// Used by the session's thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "local/execution/vxlexecmgr.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "local/storage/vxltablemgr.h"

namespace vxl {

class TVXLBaseTable;
class TVXLCursor;
class TVXLQueryManager;
class TVXLCursorValue;
class TVXLIndexedLocalCursor;
class TVXLJoinProbe;
class TVXLLocalCursor;
class TVXLQueryFilter;
class TVXLRowValues;
class TVXLTableManager;
class TVXLTableRow;
class TVXLValue;
class TVXLViewManager;

// The manager of a query's result table. While its query is linked and not
// generating, the table's change count also moves with its query's source
// tables, so cursors on the result see a source change, and a forced check
// for changes (a cursor's Refresh) brings the result up to date by running
// the query again (without a new cursor).
class TVXLQueryResultTableManager : public TVXLTableManager {
 public:
  TVXLQueryResultTableManager(TVXLLocalDatabaseManager& DatabaseManager, TVXLSchemaObjectManagers* Managers,
                              TVXLBaseTable& Table, TVXLQueryManager& Query);
  // Frees the spare cursor first (it holds an open of the table).
  ~TVXLQueryResultTableManager() override;
  // The spare cursor goes before the table closes; its open of the table
  // does not count for a close that is not forced (the database closing
  // the table it keeps): such a close frees it first.
  void DoClose() override;
  void Close(bool Force) override;
  int32_t GetChangeCount() override;
  // A generation writes the rows anew: every change counts.
  uint32_t GetOutsideChangeCount() override { return static_cast<uint32_t>(GetChangeCount()); }
  // Forced and linked: answers whether the query generated its rows anew
  // (or the files changed).
  bool CheckForChanges(bool Force) override;
  // The query manager goes: the result stays as it is.
  void Unlink() { Query_ = nullptr; }
  // A kept result table serves another query.
  void Relink(TVXLQueryManager& Query) {
    Query_ = &Query;
    Checking_ = false;
  }
  TVXLQueryManager* Query() const { return Query_; }

  // The result cursor the table's last query kept for its next execution
  // (TVXLQueryManager::KeepResultCursor), left with the table when the
  // query went and the database keeps the table for a later query of the
  // same definition (statements prepared per query): that query hands it
  // out again, made ready as a new one, instead of making its own. It holds
  // no owner of the result and stands on no row while it waits here.
  std::unique_ptr<TVXLIndexedLocalCursor> SpareCursor;

  // While it lasts, a forced check of Table (when it is Query's result) does
  // not run the query again: its caller has just run it, and a cursor's
  // Refresh then only takes the new rows.
  class TJustRun {
   public:
    TJustRun(TVXLTableManager* Table, const TVXLQueryManager* Query)
        : Table_(dynamic_cast<TVXLQueryResultTableManager*>(Table)) {
      if (Table_ && Table_->Query_ != Query) Table_ = nullptr;
      if (Table_) Was_ = std::exchange(Table_->Checking_, true);
    }
    ~TJustRun() {
      if (Table_) Table_->Checking_ = Was_;
    }
    TJustRun(const TJustRun&) = delete;
    TJustRun& operator=(const TJustRun&) = delete;

   private:
    TVXLQueryResultTableManager* Table_;
    bool Was_ = false;
  };

 private:
  TVXLQueryManager* Query_;
  bool Checking_ = false;
};

// An insensitive query's result table with its manager, owned through
// std::shared_ptr by the query manager that made it and by every cursor
// handed out on it (TVXLLocalCursor::HoldManagerOwner), so that a cursor
// may outlive its query (a caller may free the statement first) and go on
// reading the rows. Whichever goes last drops the table: its manager is
// closed, its files deleted, the table and its manager freed; or, when the
// database keeps it for a later query of the same definition (Signature),
// it stays open in the database's pool. The query manager unlinks the
// result when it goes: the rows then stay as they are.
class TVXLQueryResult {
 public:
  TVXLQueryResult(TVXLLocalDatabaseManager& Database, TVXLBaseTable* Table, TVXLTableManager& Manager,
                  std::string Signature = std::string())
      : Database_(Database), Table_(Table), Manager_(Manager), Signature_(std::move(Signature)) {}
  ~TVXLQueryResult();
  TVXLQueryResult(const TVXLQueryResult&) = delete;
  TVXLQueryResult& operator=(const TVXLQueryResult&) = delete;

 private:
  TVXLLocalDatabaseManager& Database_;
  TVXLBaseTable* Table_;
  TVXLTableManager& Manager_;
  std::string Signature_;
};

class TVXLQueryManager : public TVXLExecutionManager {
 public:
  // QueryToken: a validated query token (kind Query) of the caller's tree,
  // which must outlive the manager (the manager binds cursor values to its
  // FROM table references and frees them when it goes).
  TVXLQueryManager(TVXLLocalEvaluator& Evaluator, TVXLExprToken* QueryToken);
  // Frees the last result cursor still held, drops the result table and
  // closes the database.
  ~TVXLQueryManager() override;
  TVXLQueryManager* AsQuery() override { return this; }

  // ---- Options copied in by the caller before Execute ----
  bool RequestSensitive = false;
  bool Constrained = false;
  bool RequestPlan = false;
  // An updateable view's query whose result cannot be live (a computed
  // item): references to the view read the base table's column positions,
  // computed items after them, so the result table takes that layout (the
  // base table's columns, then the computed items) and rows in insertion
  // order.
  bool BaseLayout = false;
  // Every live cursor handed out keeps the tree of this query alive for as
  // long as it lives (its caller holds the tree's owner with it): the
  // computed columns of those cursors then read the select items' own
  // subtrees instead of a copy of them.
  bool CursorsKeepTree = false;
  // The execution only opens a reader for a statement being prepared (a
  // view or derived table the statement reads), which refreshes it before
  // each run: an insensitive result that every run generates anew
  // (RegeneratesEachRun) is made and handed out empty, and its rows are
  // generated by the refresh of the first run. A routine the query calls
  // runs when the statement runs, never when it is prepared.
  bool OpenOnly = false;

  // Binds the FROM tables to cursor values and opens them; prepares the
  // query combined by a set operation; collects the source tables.
  void Prepare() override;
  void Unprepare() override;

  // Runs the query. Refresh: a new result cursor named CursorName is made
  // (ReadOnly as asked) and handed out in Cursor (the caller owns it);
  // without Refresh the result is only brought up to date. Generated: the
  // rows were produced anew. Timed: the execution is one progress bracket of
  // the session and ExecutionTime its length. Answers False when the
  // generation was stopped by a refused progress report.
  bool Execute(bool Refresh, const std::string& CursorName, bool ReadOnly, std::unique_ptr<TVXLCursor>& Cursor,
               bool& Generated, bool Timed);
  using TVXLExecutionManager::Execute;

  // Prepares and makes the result table (or finds the live table) without
  // generating rows, so that the result's manager can be asked for its
  // columns before the first execution (a view being opened).
  void OpenResultManager();
  // Closes the result's manager (not forced): the view that owns the query
  // closes.
  void ReleaseResultTable() noexcept;

  // A new cursor on the result; nil before the first execution.
  virtual std::unique_ptr<TVXLCursor> CreateResultCursor(const std::string& CursorName, bool ReadOnly);

  // Takes back the result cursor the last execution handed out, which its
  // user has closed: kept (its row locks released) and handed out again by
  // the next execution of the same plan, made ready as a new one would be
  // (a live cursor's key and filters' rows; the first row of the result).
  // A cursor it does not keep (another one, one whose user changed its
  // index, filters, ranges, owner or callbacks, or one of a view's query) is
  // left in Cursor. Never raises.
  void KeepResultCursor(std::unique_ptr<TVXLCursor>& Cursor) noexcept;
  // A closed result is kept for the next execution (tests).
  bool HoldsSpareCursor() const { return Spare_ != nullptr; }

  // ---- State ----
  bool IsSensitive() const { return IsSensitive_; }
  // The result is live and its cursors' filters (or those of the live view
  // under it) read what may change while the table does not: sub-queries,
  // volatile functions. A reader keeping such a cursor builds them again
  // before it reads the rows anew.
  // A live cursor handed out while OpenOnly holds its filters that call
  // routines inactive (their builds would run the calls): such a reader
  // activates them before each run reads the rows, with the others.
  bool LiveFiltersVolatile() const;
  bool Generating() const { return Generating_; }
  // The result is a table that every execution fills anew (the query reads
  // what may differ between runs over unchanged tables: a routine or
  // volatile call, a parameter, an outer row).
  bool RegeneratesEachRun() const { return ResultManager_ && !IsSensitive_ && MustRegenerate(); }
  // The sum of the source tables' change counts as they are now, those of
  // the tables its sub-queries read among them.
  int32_t SourceChangeSum() const;
  bool ResultValid() const { return ResultValid_; }
  // A cursor handed out earlier, refreshed after a later execution
  // generated the rows anew: RANGE counts the new rows (the sequence
  // numbers of the earlier ones mean nothing now).
  void RangeCursorAgain(TVXLCursor& Cursor) {
    if (!HasRange_) return;
    AppliedRangeFirst_ = AppliedRangeLast_ = 0;
    ApplyRange(Cursor);
  }
  int32_t RangeFirst() const { return RangeFirst_; }
  int32_t RangeLast() const { return RangeLast_; }
  TVXLTableManager* ResultManager() const { return ResultManager_; }
  TVXLBaseTable* ResultTable() const { return ResultTable_; }
  // The source tables' managers, without duplicates.
  const std::vector<TVXLTableManager*>& SourceTables() const { return SourceTables_; }
  // Times the rows were generated anew (tests and statistics).
  int32_t GenerationCount() const { return GenerationCount_; }
  // Result rows the last grouping wrote (inserted or updated): one per
  // group while the groups are added up in memory, one per input row once
  // they are in the result table (tests and statistics).
  int32_t GroupRowWrites() const { return GroupRowWrites_; }
  // The sub-queries of this query report their source tables here.
  void AddSourceTable(TVXLTableManager* Manager);
  // For the operand of EXISTS, prepared (before its first run as well):
  // whether the query would have a row for the outer values as they are
  // now (1 or 0), answered without generating the rows, from the work list
  // of its correlated equality kept in the current row scope
  // (TVXLCursorValue::KeptProbe) or left with the table by an earlier
  // statement, or, before the first run, where no index serves the
  // condition, read from the table as the run would read it; without a
  // list, where the correlated query's condition holds a range on an
  // indexed column (bounds read from the outer row as it is now), from the
  // rows of that range read through the index up to the first that
  // passes; -1 when the query must run. The query must be of one table
  // with its whole condition on it, no grouping, aggregates, range, set
  // operation, view or nested sub-query, and select only columns or
  // constants (an expression might raise an error for a row that the run
  // would have raised too); a query with parameters of its own is answered
  // so only after a run bound them.
  int8_t AnswerExists();
  // For the operand of IN or NOT IN of the same shape, selecting one column
  // of its table or a constant, and the tested value Value (not NULL): the
  // result of Value IN (query) as the generic comparison of the result's
  // rows gives it: 1 True, 0 False (no row, or no match and no NULL), 2
  // NULL (no match, a NULL among the rows' values); -1 when the query must
  // run (also when the comparison would convert one value to the other's
  // type).
  int8_t AnswerIn(TVXLValue& Value, int32_t PartialLength, int32_t Collation);
  TVXLQueryManager* Enclosing = nullptr;
  // The query is the operand of EXISTS: whether it has a row is all that is
  // asked of it, so a generation that needs no other row to decide the
  // first one (no grouping, set operation or RANGE past the first row)
  // stops at the first row it takes.
  bool FirstRowEnough = false;

 protected:
  // A view's own query: it must be live whenever the view is updateable,
  // since references to such a view read the base table's rows.
  bool ViewQuery_ = false;
  // The cursor values of the FROM table references, in order.
  std::vector<TVXLCursorValue*> SourceValues() const;

 private:
  struct TTableRef {
    TVXLExprToken* Token;
    TVXLCursorValue* Value;
    std::vector<TVXLQueryFilter*> Filters;  // of its condition list
  };

  // ---- Result (vxlquerymgr.cpp) ----
  bool OpenResult(bool Refresh);
  void CreateResultTable();
  // The definition a result table of this query takes, as bytes: two
  // queries whose signatures are equal can share a result table. Empty
  // when the result takes the base layout (never shared).
  std::string ResultSignature();
  // What the result definition of a plain query is made of, as bytes;
  // empty when the definition reads more than the tokens (see the body).
  std::string ResultDefinitionKey();
  // Takes a kept result table of that signature, emptied, as this query's
  // result; False when the database keeps none.
  bool ReuseResultTable(const std::string& Signature);
  // The spare cursor goes with the result table to the database's pool
  // (see TVXLQueryResultTableManager::SpareCursor) when nothing else holds
  // the result; the manager is going.
  void LeaveSpareCursorWithResult() noexcept;
  void DefineBaseLayout(TVXLBaseTable& Table);
  void DropResultTable() noexcept;
  bool SourceTablesChanged();
  void EvaluateRange();
  void ApplyRange(TVXLCursor& Cursor);
  void CollectSources();
  bool MustRegenerate() const;
  // Calls Visit for the manager of each sub-query that has run, at any
  // depth: those of this query's tree, and of the queries of the views it
  // reads and of its set operand.
  template <typename TVisit>
  void ForEachSubQuery(const TVisit& Visit) const;
  // A live cursor can show the result (see CanBeSensitive in the source).
  bool CanBeSensitive();
  // Reused: the cursor is the kept one, its filters already added.
  bool ExecuteSensitive(TVXLCursor* Cursor, bool Reused);
  // The live result cursor for an execution: the kept one when it fits,
  // else a new one (Reused tells which).
  std::unique_ptr<TVXLCursor> LiveResultCursor(const std::string& CursorName, bool ReadOnly, bool& Reused);
  void DropSpareCursor() noexcept;
  // The cursor on the result table for an execution: the kept one when it
  // fits, else a new one (read-only).
  std::unique_ptr<TVXLCursor> InsensitiveResultCursor(const std::string& CursorName);

  // ---- Generation (vxlquerygen.cpp) ----
  bool GenerateRows(bool Refresh);
  // Sets up the tables' filters for a walk. With TestInWalk, a lone
  // table's filters that no index serves and that read nothing but its own
  // row are left inactive in RowFilters_ for the walk to test on each row
  // it reads: one read of the rows instead of a bitmap build and a walk.
  void ExecuteInsensitive(bool Plan, bool TestInWalk = false);
  // Whether Condition reads nothing but Table's own row, parameters and
  // constants, through operators and functions that give the same value
  // every time (no sub-query, no outer row, no volatile function).
  static bool ReadsOnlyOwnRow(const TVXLExprToken* Condition, const TVXLExprToken* Table);
  // The run stops at its first row (StopsAtFirstRow) and T, its only table,
  // has one filter and nothing else tested on its rows: the first row that
  // filter passes is the run's row.
  bool FirstRowDecidedBy(const TTableRef& T) const;
  // T, the run's only table, a base table, has F as its one filter and
  // nothing else tested on its rows, and the run keeps the first rows in
  // the order of an integer column (ORDER BY it with RANGE, or one MIN or
  // MAX of it) that F is a range on (>=, >, <=, <, BETWEEN) walked in that
  // order through an ascending index: the first rows F's walk passes are
  // the run's rows.
  bool LeadingRowsDecidedBy(const TTableRef& T, TVXLQueryFilter& F) const;
  // T is a view's or a derived table's cursor that gives its rows in row
  // order (TVXLCursorValue::RowOrderAllowed) and has no filter of its own
  // active: every row of its table is one of its rows.
  static bool PassesEveryRow(const TTableRef& T);
  // The walk's test of RowFilters_ on the driver's current row.
  bool RowFiltersPass();
  // After a failure of a walk that tested RowFilters_: builds their
  // bitmaps as a walk without them would have done first, so that an
  // error of theirs is the one raised, as before any row was visited.
  void BuildRowFiltersAfterFailure();
  void DropFilters();
  // The filters of a correlated query's one table are kept, inactive, on
  // its cursor between the runs of one scope of outer rows (one execution
  // of the statement that runs it): made, their outer references marked,
  // analysed and their text given once, and built at each run from the
  // outer row as it is then, instead of set up anew for each outer row.
  // Whether the filters the last run set up may be kept so (the query and
  // its conditions are of a shape whose setup reads no outer value), and
  // whether the kept ones serve this run.
  bool FiltersKeepable(bool WithCosts) const;
  bool KeptFiltersServe() const;
  void PlanJoinLines();
  bool ReorderJoins();
  int32_t RateJoinOptimization();
  bool RowPasses();
  // Whether the WHERE clause still holds a condition to test row by row.
  bool WhereLeft() const;
  bool NextDriverRow(bool Refresh, bool& Completed);
  void CountDriverRow();
  // Walks every combination of the FROM tables (from the driver's next row
  // with Continue) and calls Visit for each that passes the WHERE
  // condition left over; Visit answers False to stop. False when a progress
  // report was refused.
  bool WalkRows(bool Refresh, bool Continue, const std::function<bool()>& Visit);
  void EvaluateItems(bool All);
  void EvaluateItem(int32_t Item);
  void InsertResultRow();
  int32_t FindIndex(const char* Name) const;
  std::string TableDisplayName(const TVXLExprToken* Ref) const;

  // ---- The WHERE clause on the join walk (vxlquerywalk.cpp) ----
  // Places each term of the WHERE condition on the table of the walk where
  // it can first be tested, and chooses the order of the comma tables
  // (every table when every join is a comma join, else those that end the
  // walk) and makes equality terms join filters of comma tables (see the
  // source). The terms left for the whole combination go to
  // FinalConditions_. Called once the tables' filters and the ON join
  // filters are set up.
  void PlaceConditions(bool Plan, bool WithCosts);
  // Back to the walk of the join lists, every term tested at the end; the
  // join filters are dropped by the caller.
  void ClearPlacement();
  // The ON condition of the join that brings in Joined, when it calls a
  // routine (IsRoutineCall): no join filter (a filter's build would
  // run the call once per row of the tables before the join, whatever rows
  // the joined table has, and keep or drop all of them alike) but walk
  // conditions of Joined, tested on each combination the join makes, the
  // terms without such a call first.
  void TestJoinConditionInWalk(TVXLCursorValue& Joined, TVXLExprToken* Condition, bool Plan, bool WithCosts);
  // The probe of the join condition Condition that brings in Joined (see
  // TVXLJoinProbe::For), its list read within the first of Joined's own
  // filters that an index serves (TVXLJoinProbe::ReadWithin); nil when no
  // probe serves the condition.
  std::unique_ptr<TVXLJoinProbe> JoinProbe(TVXLCursorValue& Joined, TVXLExprToken* Condition,
                                           const TVXLExprToken* JoinedRef);
  // The table whose rows the walk starts from.
  TVXLCursorValue* WalkDriver() const;

  // ---- Grouping, aggregates, DISTINCT (vxlquerygroup.cpp) ----
  bool GenerateGroups(bool Refresh);
  // The walk of GenerateGroups, once the filters are set up.
  bool GroupRows(bool Refresh);
  bool GenerateDistinct(bool Refresh);
  bool GenerateAggregates(bool Refresh);
  // The walk of GenerateAggregates, once the filters are set up.
  bool AggregateRows(bool Refresh, const TVXLExprToken* List, TVXLExprToken* Item, bool Shortcut);
  bool GeneratePlain(bool Refresh);
  // Whether the result already holds a row whose visible columns equal
  // those of RowBuffer_; the row numbered OwnRowNo (the probe itself when
  // it is already stored) does not count.
  bool IsDistinctDuplicate(int32_t OwnRowNo = 0);
  // Deletes every result row whose visible columns equal those of another,
  // keeping one of each: DISTINCT over rows that grouping, aggregation and
  // HAVING made, which exist only once they are all stored.
  void RemoveDistinctDuplicates();
  int32_t PrimaryIndex() const;
  // Compares the visible result columns of two rows of the result layout,
  // each under its column's collation; NULLs equal each other and sort
  // first.
  int32_t CompareResultRows(TVXLRowValues& A, TVXLRowValues& B);
  void SecondPassAndHaving();
  void SetEmptyAggregates();
  // MIN / MAX of one indexed column through its index; False when the walk
  // must decide.
  bool MinMaxByIndex(TVXLExprToken* Item);

  // ---- Set operations (vxlqueryset.cpp) ----
  bool ApplySetOperation(bool Refresh);

  TVXLExprToken* Query() const { return Statement_; }

  // Shape
  bool Correlated_ = false;
  bool OuterReferenced_ = false;
  // Reads what can differ between executions over unchanged tables (see
  // ReadsVolatile in the source); a sub-query only through what it reads.
  bool Volatile_ = false;
  // The same with every sub-query volatile: a live result's.
  bool LiveVolatile_ = false;
  // Volatile through more than dynamic parameters, a sub-query counting
  // (whether the result may be live).
  bool VolatileBeyondParams_ = false;
  bool ExecutedOnce_ = false;
  bool HasGroupBy_ = false;
  bool HasOrderBy_ = false;
  bool NeedsDistinct_ = false;
  bool HasSetOperation_ = false;
  bool OnlyAggregates_ = false;
  bool SingleRowShortcut_ = false;
  bool HasRange_ = false;
  bool IsSensitive_ = false;
  int32_t SensitiveIndex_ = -1;
  // The filters of the live cursor last handed out (they belong to it).
  std::vector<TVXLQueryFilter*> SensitiveFilters_;
  // The query calls a routine (IsRoutineCall) somewhere in its tree.
  bool CallsRoutine_ = false;
  // The cursor last handed out (compared, never followed: its user frees
  // it) and the closed one kept for the next execution.
  const TVXLCursor* HandedOut_ = nullptr;
  // The live cursor's builds are index walks of one bounded key: the next
  // execution may run them inside its read bracket.
  bool ShortLiveBuild_ = false;
  std::unique_ptr<TVXLIndexedLocalCursor> Spare_;
  // The trees of the computed items of live cursors, one per select item
  // (nullptr until a cursor needs it), which every live cursor's computed
  // column shares: a cursor costs no copy of them. Either the item's own
  // subtree, which the cursors keep alive with the whole query tree
  // (CursorsKeepTree), or a copy of it that lives on with the last cursor
  // that holds it.
  std::vector<TVXLSharedTree> ItemTrees_;
  // The view whose live cursor the result extends (a query over an
  // updateable view): its rows are the base table's.
  TVXLViewManager* ResultView_ = nullptr;
  bool Prepared_ = false;
  // Whether AnswerExists may answer for the query's shape: -1 not asked yet.
  int8_t AnswersExists_ = -1;
  // The query defines parameters of its own.
  bool HasDefinitions_ = false;
  // The table's condition was set up as a filter sets it up, before the
  // first run (AnswerDirectly); whether an index serves it.
  bool ConditionReady_ = false;
  bool ConditionIndexed_ = false;
  // The condition whose probe a direct answer looks the outer value up
  // in; nil when the query's shape does not allow one (see AnswerExists).
  TVXLExprToken* DirectCondition(bool ForIn);
  // Ask's answer from the probe of DirectCondition, inside the run's scope
  // and a read bracket of the table; where no list serves and the
  // condition holds a range on an indexed column, Walk's answer from a
  // filter of the condition that reads the range's rows through the index
  // (TVXLExprFilter::VisitRangeRows); -1 when neither serves.
  int8_t AnswerDirectly(bool ForIn, const std::function<int8_t(TVXLJoinProbe&)>& Ask,
                        const std::function<int8_t(TVXLQueryFilter&)>& Walk);

  int32_t RangeFirst_ = 1;
  int32_t RangeLast_ = -1;
  int32_t AppliedRangeFirst_ = 0;
  int32_t AppliedRangeLast_ = 0;
  int32_t GeneratedRangeLast_ = -1;

  TVXLLocalDatabaseManager* Database_ = nullptr;
  TVXLTableManager* ResultManager_ = nullptr;
  TVXLBaseTable* ResultTable_ = nullptr;
  // Set while the result is insensitive: shared with its cursors.
  std::shared_ptr<TVXLQueryResult> Result_;
  int32_t ResultIndex_ = 0;
  bool ResultValid_ = false;
  // A regeneration was put off while a reader held the rows: the next
  // execution generates them.
  bool RegenerateDeferred_ = false;
  bool Generating_ = false;
  bool ExtendRange_ = false;
  // FirstRowEnough applies to this run (GeneratePlain, GenerateDistinct).
  bool StopsAtFirstRow() const;
  bool EncryptedSource_ = false;
  bool PlanRequested_ = false;
  bool CacheBannerShown_ = false;
  int32_t GenerationCount_ = 0;
  int32_t GroupRowWrites_ = 0;

  std::vector<TTableRef> Tables_;
  std::vector<TVXLTableManager*> SourceTables_;
  // The sub-query tokens this query's evaluations run (not those nested in
  // them); their values hold their managers.
  std::vector<TVXLExprToken*> SubQueries_;
  int64_t ChangeSum_ = -1;
  std::unique_ptr<TVXLQueryManager> SetOperand_;

  // Generation state
  std::unique_ptr<TVXLTableRow> RowBuffer_;
  std::unique_ptr<TVXLTableRow> KeyRowBuffer_;
  int32_t VisibleItems_ = 0;
  // Per select item, its result column in the base layout (-1: none);
  // empty: item I is column I + 1.
  std::vector<int32_t> ItemColumns_;
  // Per select item: it reads other items (evaluated after the walk).
  std::vector<bool> LateItems_;
  int32_t DistinctIndex_ = -1;
  // The WHERE condition's terms were placed on the walk (PlaceConditions):
  // a combination passes when each of FinalConditions_ is True.
  bool ConditionsPlaced_ = false;
  std::vector<TVXLExprToken*> FinalConditions_;
  // A filter the walk tests on each row it reads. A comparison of a stored
  // whole-number column with a whole number fixed for the run (a constant,
  // a parameter) is read straight from the row's bytes (Direct); any other
  // condition is evaluated through the filter.
  struct TRowFilter {
    TVXLQueryFilter* Filter = nullptr;
    bool Direct = false;
    bool NullValue = false;  // compared with NULL: no row passes
    uint8_t Code = 0;        // the comparison
    int32_t Offset = 0;      // of the column's flag byte in the row
    int32_t Width = 0;       // of its stored value
    int64_t Value = 0;
  };
  // The driver's filters the walk tests on each row it reads, in their
  // order (ExecuteInsensitive with TestInWalk); inactive on the cursor.
  std::vector<TRowFilter> RowFilters_;
  // RowFilters_ entry of F, planned for the driver's row.
  TRowFilter PlanRowFilter(TVXLQueryFilter* F);
  // The scope of outer rows the kept filters serve (0: none kept) and the
  // cursor they are on.
  uint64_t KeptFiltersScope_ = 0;
  const TVXLLocalCursor* KeptFiltersCursor_ = nullptr;
  // The planned driver; nil: the first FROM table.
  TVXLCursorValue* WalkDriver_ = nullptr;
  int32_t DriverRowsSeen_ = 0;
  int32_t LastDriverRowNo_ = 0;
  bool AnyRowPassed_ = false;
};

// The query manager of a view's defining query (or of a derived table's
// query), owned by the view manager. Its result cursors are named after the
// view, whatever name the caller asks for; their row writes go through the
// view manager, and each holds the view (and the views its rows come from)
// open while it lives.
class TVXLViewQueryManager : public TVXLQueryManager {
 public:
  TVXLViewQueryManager(TVXLLocalEvaluator& Evaluator, TVXLExprToken* QueryToken, std::string ViewName,
                       TVXLViewManager* Owner = nullptr)
      : TVXLQueryManager(Evaluator, QueryToken), ViewName_(std::move(ViewName)), Owner_(Owner) {
    ViewQuery_ = true;
  }
  const std::string& ViewName() const { return ViewName_; }
  TVXLViewManager* Owner() const { return Owner_; }
  std::unique_ptr<TVXLCursor> CreateResultCursor(const std::string& CursorName, bool ReadOnly) override;

 private:
  std::string ViewName_;
  TVXLViewManager* Owner_;
};

}  // namespace vxl
