// The value bound to a table reference of a query, and the join walk.
//
// Every table reference of a compiled statement (a FROM table of a SELECT,
// the target of INSERT, UPDATE and DELETE) is bound to a TVXLCursorValue.
// It opens a local cursor on the table and holds the current row; column
// references of the statement read that row. The value itself refers to the
// row's first column (the row id).
//
// The join walk: a table reference carries the joins that bring in later
// tables of its FROM list. First and Next on the driving table's value walk
// every combination of its rows with the matching rows of the joined tables
// as nested loops, depth first, the last join of a list varying fastest. A
// join whose ON condition reads the row of an earlier join of the same list
// is rebuilt whenever that row moves, and where anything tested at the
// joined table or below it reads such a row, a missing match moves the
// earlier join on instead of giving up the whole row.
// Before a joined table is started for a new outer row, the rows of its
// join filter (the ON condition as a query filter of its cursor, set by
// query execution) are found again from the outer rows as they now are.
// Where an index equality of the condition or the filter's probe
// (vxljoinprobe.h) lists them, the walk goes through that list of row
// numbers, in row order as the filtered moves of a cursor in physical order
// would (not a view's result, read in its index's order), and the filter is
// never activated: no bitmap of the joined table is built per outer row.
// Otherwise the filter is activated again and its bitmap rebuilt. A list is
// kept for the values the condition reads of the other tables (when it reads
// nothing else that could change during the walk: no sub-query, parameter
// or volatile function): a later outer row with the same values takes the
// kept list instead of looking it up again, as long as the joined table did
// not change; the rows of a kept list are kept too (their stored bytes, up
// to a bound) as a later outer row walks it, so that a kept row is read
// again without moving the cursor or looking at the table (the cursor then
// stays where it last read). The rows of a list walked once are never
// copied, and once the kept lists reach a bound without one of them taken
// again (outer values that do not repeat, as ranges of distinct rows),
// none is kept any more for the filter: what the walk holds stays bounded
// however many rows it joins. An
// outer join with no matching row gives the joined table one row that
// reads as NULL, and the tables joined below it are walked under that row
// as under any other: a comma or inner join below that finds no row fails
// the combination, as it does under a matching row (the joins are taken
// left to right, each over the result of those before it).
// Query execution may also plan the walk: the tables in an order of its
// own, each joined to the one before it (PlanJoins, in place of the join
// lists of the tokens), and conditions of the WHERE clause tested on each
// row of the table where the walk first has every row they read
// (WalkConditions): a row failing one is passed over as a row its join
// filter left out would be, so no combination is built below it.
//
// Ownership: the value owns its cursor and row, and holds one open of the
// database it opened through a qualifier or of its context's database. The
// table reference token and the evaluator belong to the statement. Used by
// the session's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sql/vxlcontainedvalue.h"

namespace vxl {

class TVXLCursorRow;
class TVXLExprToken;
class TVXLJoinProbe;
class TVXLLocalCursor;
class TVXLLocalDatabaseManager;
class TVXLLocalEvaluator;
class TVXLQueryFilter;
class TVXLView;
class TVXLViewManager;

class TVXLBaseTable;
class TVXLEvaluatorContext;

// Under the table's lock, before a compiled tree reads Table through its
// column numbers: when the statement Context evaluates was compiled from
// another definition of Table (another process altered it since, and this
// session has read the new definition), marks the statement stale, so
// that it is compiled again before it next runs, and raises the table's
// lock error. Nothing for a context of no such statement.
void CheckCompiledDefinition(TVXLEvaluatorContext* Context, TVXLBaseTable& Table);
// The same for a view the tree reads, once its manager is open: the view
// and each table and view under it as its open compiled them must be those
// the statement was compiled from (TVXLCatalogExpr::CompiledFrom).
void CheckCompiledDefinition(TVXLEvaluatorContext* Context, TVXLView& View);

// Looks-up and opens of a view that met the catalog rewritten before the
// view was locked, before the open fails with the view's lock error.
inline constexpr int32_t MaxViewOpenAttempts = 3;

class TVXLCursorValue : public TVXLReferencedValue {
 public:
  TVXLCursorValue(TVXLLocalEvaluator& Evaluator, TVXLExprToken* TableReference);
  TVXLCursorValue(const TVXLCursorValue&) = delete;
  TVXLCursorValue& operator=(const TVXLCursorValue&) = delete;
  // Frees the row and the cursor; closes (not forced) the database it opened.
  ~TVXLCursorValue() override;

  // The first call opens the cursor: a database qualifier opens that
  // database through the session (shared), else the evaluator context's
  // current database is opened once more; the cursor is made on the table
  // (not read-only), or on the result of a view or derived table, and the
  // row from it. Later calls refresh the cursor (which brings a view's
  // result up to date).
  // Then (both) the cursor is moved to its first row and the row read;
  // with Position false a cursor on a table is left on no row instead (the
  // caller moves it before reading: filters set up in between then read
  // no row to place it).
  // Preparing: the statement is being prepared and refreshes the cursor
  // before each run reads it, so the first call makes a view's result
  // without generating rows that every run generates anew anyway
  // (TVXLQueryManager::OpenOnly).
  void Open(bool Position = true, bool Preparing = false);
  // The value of an already made cursor (tests, and callers that open
  // cursors themselves): takes ownership of Cursor and makes the row.
  void Attach(std::unique_ptr<TVXLLocalCursor> Cursor);
  bool Opened() const { return Cursor_ != nullptr; }
  // The join lists changed (re-ordered): read them again at the next walk.
  void JoinsChanged() {
    if (!Planned_) JoinsCollected_ = false;
  }

  // The join walk (see above). Outer: the table is brought in by an outer
  // join, so that when none of its rows matches, it stands on its NULL row
  // and First answers whether the tables joined below it give a
  // combination under that row (Next then walks theirs).
  bool First(bool Outer = false);
  bool Next();
  // The planned walk: this table's rows are joined to the rows of each of
  // Joined as comma joins (their join filters, when set, serving as their
  // conditions), in place of the join list of the token. ClearPlan goes
  // back to the token's list and drops the walk conditions.
  void PlanJoins(const std::vector<TVXLCursorValue*>& Joined);
  // The planned walk keeps the token's join list but for the join of Old,
  // which joins New in its place (with the same code).
  void PlanJoinInstead(TVXLCursorValue* Old, TVXLCursorValue* New);
  void ClearPlan();
  // Conditions (tokens of the query's tree) that each row of this table
  // must pass, True, as the walk reaches it, read with the current rows of
  // the tables before it in the walk; set by query execution.
  std::vector<TVXLExprToken*> WalkConditions;

  TVXLLocalEvaluator& Evaluator() const { return Evaluator_; }
  TVXLExprToken* TableReference() const { return TableReference_; }
  TVXLLocalDatabaseManager* DatabaseManager() const { return DatabaseManager_; }
  TVXLLocalCursor* Cursor() const { return Cursor_.get(); }
  // The manager of the view or derived table the reference reads; nil for
  // a table.
  TVXLViewManager* ViewManager() const { return View_; }
  TVXLCursorRow* Row() const { return Row_.get(); }
  // A row of the cursor apart from the current one, for the rows an INSERT
  // writes: made at the first call and kept with the cursor, so that a
  // prepared INSERT run row after row makes no row each time. The caller
  // initializes it before each use.
  TVXLCursorRow& InsertRow();

  // The walk of a filtered cursor that moves in the order of an index (a
  // view's or a derived table's live cursor) may take the cursor's rows in
  // row order instead, the rows read in batches as a table's range is:
  // for a query whose answer does not depend on the order of its rows.
  // Asked anew by each execution.
  bool RowOrderAllowed = false;
  // The filter of the ON condition of the join that brings this table in;
  // nil for the driver, a comma join or before query execution made it. It
  // belongs to the cursor.
  TVXLQueryFilter* JoinFilter = nullptr;
  // The ON condition reads a table other than this one and the table that
  // joins it: the filter must be rebuilt whenever this table is restarted.
  bool RebuildJoinFilter = false;
  // The join filter's rows of an earlier execution are forgotten (the
  // filter is being dropped).
  void ForgetJoinRows() {
    Listed_ = false;
    ListedRows_.clear();
    ListedKeptAt_ = NotKept;
    ForgetKeptLists();
  }
  // The join probe of Condition (a condition of this table that compares
  // one of its numeric columns for equality with a column of an enclosing
  // query), kept across the runs of a sub-query for as long as the row
  // scope of the outer rows lasts (the evaluator's enclosing scope), so
  // that the table is read into its work list once rather than once per
  // run; the probe reads it again whenever the table's change count or last
  // row moved. A later scope makes a new probe: a rollback may set a change
  // count back to a value it had. Nil outside a row scope or without such
  // a term. It belongs to this value and goes with its cursor.
  // Indexed: an index serves the condition, so a run costs a look-up
  // rather than a read of the table; the list is made only once the runs
  // of the scope have cost about as much as reading the table would (one
  // run for every IndexedRowsPerRun rows), the runs the scope is expected
  // to make (ExpectedRuns, taken at its first run) counted from the start,
  // and nil is answered before, unless the list an earlier statement left
  // with the table still fits it (TVXLJoinProbe::HasKeptList).
  TVXLJoinProbe* KeptProbe(TVXLExprToken* Condition, bool Indexed = false);
  static constexpr int64_t IndexedRowsPerRun = 64;
  // The runs of a sub-query whose condition is Condition that the outer
  // rows of the current scope are expected to ask for: at least one for
  // each row of the enclosing table (the largest one, when it reads
  // several) whose columns Condition reads, as that table's cursor sees
  // its rows now; 0 when it reads none or its table has no cursor.
  int64_t ExpectedRuns(const TVXLExprToken* Condition) const;
  // Whether reading the table into the work list costs no more than Runs
  // look-ups through the index (see KeptProbe).
  bool ListPaysFor(int64_t Runs);
  // The probe KeptProbe made for Condition in the current enclosing scope;
  // nil when it made none. Unless it has made one, the first call of a
  // scope makes it when the list an earlier statement left with the table
  // still fits it, so that even a scope's first run needs no row read.
  TVXLJoinProbe* KeptProbeOf(TVXLExprToken* Condition);
  // A filter of Condition (a sub-query's condition on this table, read
  // through TableRef) kept on the cursor, inactive, for the runs that read
  // a range of it themselves (TVXLQueryManager::AnswerDirectly): made,
  // analysed and its tree marked once, and its bounds read anew from the
  // outer row at each walk, instead of a filter set up for every outer row.
  // It goes with the cursor, or when asked for another condition.
  TVXLQueryFilter* KeptRangeFilter(TVXLExprToken* Condition, const TVXLExprToken* TableRef);
  // Combinations walked, to let callers count driver rows.
  int32_t RowNo() const;

  // The bound cursor value of a table reference token; nil when the token
  // is not bound to one.
  static TVXLCursorValue* Of(const TVXLExprToken* TableReference);

 private:
  struct TJoin {
    uint8_t Code;
    TVXLCursorValue* Joined;
    // What is tested at the joined table or below it (join filters, walk
    // conditions) reads a table joined through an earlier join of the same
    // list: a missing match may be found once that earlier join moves on.
    bool ReadsEarlier = false;
    // The joined table's own join filter does: it is stale once that
    // earlier join moved.
    bool FilterReadsEarlier = false;
    // The outer join of a whole group of tables (IsGroupJoin): its token,
    // whose conditions each combination of the group is tested on.
    const TVXLExprToken* Group = nullptr;
  };
  // The view or derived table the reference names; nil for a table.
  TVXLView* FindView(TVXLLocalDatabaseManager& DB) const;
  std::unique_ptr<TVXLLocalCursor> OpenView(TVXLLocalDatabaseManager& DB, TVXLView& View, bool Preparing);
  void CollectJoins();
  // Learns each join's ReadsEarlier and FilterReadsEarlier from the walk
  // below this table as it is now planned (its join filters and walk
  // conditions set).
  void LearnJoinReads();
  // The values walked at this table and below it, this one first.
  void CollectWalked(std::vector<TVXLCursorValue*>& Walked);
  void ReadCurrent();
  // The first and next rows of the walk: those of the join filter's rows
  // (or the cursor's) that pass the walk conditions; each row read counts
  // in the evaluator's JoinWalkRows.
  void ReadFirst();
  void ReadNext();
  void ReadFirstRow();
  void ReadNextRow();
  void SkipFailingRows();
  bool WalkConditionsHold();
  // The rows of the join filter for the outer rows as they are now: listed
  // when the filter can list them, else the filter activated.
  void FindJoinRows();
  // The listed row at ListedAt_ or the first live one after it; no row
  // (Eof) past the list.
  void ReadListed();
  // The current row's copy as the kept row Entry, when there is room.
  void KeepRowCopy(size_t Entry);
  // The current row's copy appended to Bytes.
  void AppendRowCopy(std::vector<uint8_t>& Bytes) const;
  // Every live row of the table kept by its value of WholeColumnNo_, read
  // in one pass; False (the store untouched or to be dropped) when the
  // table cannot be kept so.
  bool KeepWholeTable();
  // Drops the kept lists and rows (not the plan).
  void ForgetKeptStore();
  // The bytes the kept lists and rows hold now (keys estimated by the
  // current one's length), noted in the evaluator's JoinKeptBytesPeak.
  void NoteKeptBytes();
  // No current row: the cursor's Eof, or the end of a list walked from
  // kept rows.
  bool AtEnd() const { return AtEnd_; }
  size_t ListedCount() const { return ListedKeptAt_ != NotKept ? ListedKeptCount_ : ListedRows_.size(); }
  int32_t ListedRow(size_t I) const {
    return ListedKeptAt_ != NotKept ? KeptRows_[ListedKeptAt_ + I] : ListedRows_[I];
  }
  bool EvaluateJoin(const TJoin& J);
  bool EvaluateJoins();
  // The next combination of the joins 0 .. I (the later ones unchanged).
  bool AdvanceJoins(int32_t I);
  // Positions the joins K .. n-1 for the joins before K as they are,
  // moving those on when a later join reads them and finds no row.
  bool FillJoins(int32_t K);
  bool RestartJoin(const TJoin& J);
  // The walk of this table and the tables below it as the group an outer
  // join of a whole group brings in: the combinations that meet Join's
  // conditions, else one combination with every table of the group on its
  // NULL row.
  bool FirstOfGroup(const TVXLExprToken& Join);
  bool NextOfGroup(const TVXLExprToken& Join);
  bool GroupConditionHolds(const TVXLExprToken& Join);
  bool IsFirstOfList() const;
  // The kept lists (see above): whether the join filter's condition allows
  // them, found once per filter; the key of the outer values as they are
  // now into KeptKey_ (False: none can be made).
  void PlanKeptLists();
  bool BuildKeptKey();
  void ForgetKeptLists();
  // KeptProbe's probe of Condition for Scope, with its list to be read
  // again; with OnlyKeptList, only when the table's kept list serves it
  // (nil and nothing changed otherwise).
  TVXLJoinProbe* RenewProbe(TVXLExprToken* Condition, uint64_t Scope, bool OnlyKeptList);

  TVXLLocalEvaluator& Evaluator_;
  TVXLExprToken* TableReference_;
  TVXLLocalDatabaseManager* DatabaseManager_ = nullptr;
  // A derived table's own manager (a named view's belongs to its database).
  std::unique_ptr<TVXLViewManager> DerivedView_;
  TVXLViewManager* View_ = nullptr;
  std::unique_ptr<TVXLLocalCursor> Cursor_;
  // KeptProbe's probe, the condition it serves and the row scope it was
  // made in.
  std::unique_ptr<TVXLJoinProbe> KeptProbe_;
  const TVXLExprToken* KeptProbeCondition_ = nullptr;
  uint64_t KeptProbeScope_ = 0;
  // The runs KeptProbe was asked for an indexed condition in a scope, before
  // it made the list.
  const TVXLExprToken* IndexedRunsCondition_ = nullptr;
  uint64_t IndexedRunsScope_ = 0;
  int64_t IndexedRuns_ = 0;
  // The runs the scope was expected to make at its first run.
  int64_t IndexedExpected_ = 0;
  // The scope KeptProbeOf last looked for a kept list in.
  uint64_t ListLookScope_ = 0;
  // KeptRangeFilter's filter (the cursor's) and its condition.
  TVXLQueryFilter* KeptRangeFilter_ = nullptr;
  const TVXLExprToken* KeptRangeCondition_ = nullptr;
  std::unique_ptr<TVXLCursorRow> Row_;
  std::unique_ptr<TVXLCursorRow> InsertRow_;
  std::vector<TJoin> Joins_;
  bool JoinsCollected_ = false;
  // The joins' ReadsEarlier flags are learnt for the current plan.
  bool JoinReadsKnown_ = false;
  // Joins_ is the planned walk (PlanJoins), not the token's list.
  bool Planned_ = false;
  // The walk goes through ListedRows_ (the join filter inactive).
  bool Listed_ = false;
  // The walk goes through ListedRows_, the cursor's row set in row order
  // (RowOrderAllowed).
  bool RowSetListed_ = false;
  // The cursor moves in row order (1) or in another (2); 0: not asked yet.
  uint8_t InRowOrder_ = 0;
  std::vector<int32_t> ListedRows_;
  size_t ListedAt_ = 0;
  // The list walked is KeptRows_[ListedKeptAt_ ..] (ListedKeptCount_ rows)
  // rather than ListedRows_; NotKept: ListedRows_.
  static constexpr size_t NotKept = SIZE_MAX;
  size_t ListedKeptAt_ = NotKept;
  size_t ListedKeptCount_ = 0;
  bool AtEnd_ = true;
  // The table stands on the NULL row of its outer join (see First).
  bool NullRow_ = false;
  // The group this table leads stands on its NULL rows (FirstOfGroup).
  bool GroupNull_ = false;
  // Kept lists: 0 not planned yet, 1 kept, -1 never for this filter.
  int8_t KeepLists_ = 0;
  // The columns of other tables the condition reads (its sub-queries'
  // references to them included): the key's values.
  std::vector<const TVXLExprToken*> KeyColumns_;
  // The condition's sub-queries: the tables they read are part of what a
  // kept list was made of, as the joined table is.
  std::vector<const TVXLExprToken*> KeySubQueries_;
  uint32_t SubQueryChangeSum() const;
  // Per key, its rows' place in KeptRows_ (offset, count).
  std::unordered_map<std::string, std::pair<uint32_t, uint32_t>> Kept_;
  // The key of one whole-number column: an open-addressed table by value
  // (one probe of a small flat array rather than a string hash's nodes).
  struct TKeptSlot {
    int64_t Key = 0;
    uint32_t First = 0;
    uint32_t Count = UINT32_MAX;  // UINT32_MAX: empty slot
  };
  std::vector<TKeptSlot> KeptByNumber_;
  size_t KeptNumbers_ = 0;
  // Keys that lie close together are kept by their offset from DenseLow_
  // in KeptByNumber_ (a flat array a few times the keys' count, no hash);
  // once they spread too far, in the open table.
  bool DenseKept_ = true;
  int64_t DenseLow_ = 0;
  // The joined table's column equal to the key's one outer column, when
  // the whole table can be kept by its value (-1: not); the whole table is
  // kept; the look-ups that found no kept list so far.
  int32_t WholeColumnNo_ = -1;
  bool WholeTableKept_ = false;
  int64_t KeptMisses_ = 0;
  // The kept lists later outer rows took since the filter's lists were
  // planned.
  int64_t KeptTaken_ = 0;
  // Set by BuildKeptKey when the key is that one number.
  bool NumberKey_ = false;
  int64_t KeptNumber_ = 0;
  TKeptSlot* FindKeptNumber(int64_t Key, bool ForInsert);
  std::vector<int32_t> KeptRows_;
  // Per entry of KeptRows_, where its row's copy starts in KeptBytes_
  // (NoCopy: not read yet, or no room). A copy: RowID, stamp and version
  // (int32 each), status (1 byte), then the values part of the row.
  static constexpr uint32_t NoCopy = UINT32_MAX;
  std::vector<uint32_t> KeptCopyAt_;
  std::vector<uint8_t> KeptBytes_;
  std::string KeptKey_;
  std::string KeptScratch_;
  // The joined table as the lists were kept.
  int32_t KeptChangeCount_ = 0;
  int32_t KeptLastRow_ = 0;
  // The tables of the condition's sub-queries as the last list was kept.
  uint32_t KeptSubQuerySum_ = 0;
};

}  // namespace vxl
