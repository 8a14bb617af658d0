// Index-optimised evaluation of a filter condition into a bitmap of
// physical row numbers.
//
// The analysis marks the single conditions an index of the table can answer
// (OptLevel 2, the scan name "table.index") and, with costs, estimates their
// key counts from root-to-leaf descents. The build then combines bitmaps
// for AND and OR, answers each marked condition by walking its index (no
// row block is read), and evaluates only the rest row by row. The walks
// give exactly the rows that row-by-row three-valued evaluation gives: a
// NULL compared value or bound selects no row, NULL members of an IN or NOT
// IN list never match, and NULL keys never pass a comparison.
//
// A range of a column given by two comparisons ANDed in one condition (a
// lower and an upper bound, as "c >= a AND c <= b" writes it) is walked
// between both bounds, as BETWEEN is, by whichever of the two the build
// meets first; the other then narrows nothing further. The rows that lists
// and visits of a range read come in batches past the row cache.
//
// The builder owns its row and index navigators, so a build never moves a
// cursor's own position. A navigator reporting Restart (the table changed
// under the walk) starts that walk again from its first step.
//
// Not synchronised: one thread at a time, the evaluator's context swapped
// in by the caller's table for the duration of each call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vxlbitmap.h"
#include "local/storage/vxlindexmgr.h"
#include "local/storage/vxlrowset.h"
#include "sql/vxleval.h"
#include "sql/vxltoken.h"

namespace vxl {

// What a filter build needs of its table.
class TVXLFilterTable {
 public:
  virtual ~TVXLFilterTable() = default;
  // The table's last physical row number (the row file's next block number
  // minus 1).
  virtual int32_t GetLastRowNumber() = 0;
  virtual TVXLRowsetManager& GetRowsetManager() = 0;
  virtual TVXLIndexManager& GetIndexManager() = 0;
  // The number (in the index file) of the index that serves comparisons of
  // Column under the column token's collation: a non-text index whose first
  // column is the column, with that collation for character data, the one
  // with the smallest key among several; -1 without one.
  virtual int32_t FindIndexForColumn(const TVXLExprToken& Column) = 0;
  // The text index over Column; -1 without one.
  virtual int32_t FindTextIndexForColumn(const TVXLExprToken& Column) = 0;
  // The words of Text as the text index's word generator splits them.
  virtual std::vector<std::string> GetIndexWords(int32_t IndexNo, const std::string& Text) = 0;
  // The evaluator that binds column references to the current row.
  virtual TVXLExprEvaluator& GetEvaluator() = 0;
  // The row whose values column references read; nullptr: none.
  virtual void SetCurrentRow(const TVXLRowsetRow* Row) = 0;
  // The name of the table, for scan names.
  virtual std::string GetTableName() = 0;
  // The index descents of a key count are done: the read lock can go.
  virtual void EndIndexRead() {}

  // Where a column's stored value lies in a row block: its flag byte at
  // Offset (0: NULL), then, for a VarChar, a 2-byte length, then the data;
  // RowSize is the length of the row the column references read (bytes of
  // the block past it are not the row's).
  struct TStoredColumn {
    int32_t Offset = 0;
    int32_t DataType = 0;
    int32_t SubType = 0;
    int32_t Length = 0;
    int32_t RowSize = 0;
  };
  // The stored value column references with ColumnNo read from the current
  // row. False when they read something else (a computed column, one the
  // cursor added): conditions on it are evaluated through the row.
  virtual bool GetStoredColumn(int32_t /*ColumnNo*/, TStoredColumn& /*Out*/) { return false; }
};

// The parent operator passed to Build.
inline constexpr uint8_t FilterParentNone = 0;
inline constexpr uint8_t FilterParentAnd = 2;
inline constexpr uint8_t FilterParentOr = 14;

class TVXLFilterBuilder {
 public:
  explicit TVXLFilterBuilder(TVXLFilterTable& Table);
  ~TVXLFilterBuilder();
  TVXLFilterBuilder(const TVXLFilterBuilder&) = delete;
  TVXLFilterBuilder& operator=(const TVXLFilterBuilder&) = delete;

  // The analysis of one single condition (called by the expression's
  // AnalyzeCondition): its level, scan name and, with WithCosts, its key
  // count and cost. A condition without columns is evaluated now: under an
  // AND a result that is not True makes it a row scan of no keys.
  void AnalyzeCondition(TVXLExprToken* Node, bool WithCosts);

  // Fills Bitmap (sized to the table's last row number by the caller) with
  // the rows of Node. Under ParentOperator AND the incoming bits restrict
  // the rows that row-by-row evaluation tests. Nothing happens for an empty
  // bitmap. Evaluation errors pass out with the bitmap incomplete.
  void Build(TVXLExprToken* Node, TVXLBitmap& Bitmap, uint8_t ParentOperator);
  // Build of a chain of ANDs or ORs (Node's Left has Node's code), down its
  // left spine in a loop, so that a chain of any length takes no stack.
  void BuildChain(TVXLExprToken* Node, TVXLBitmap& Bitmap);

  // The rows of Node, ascending, in a list instead of a bitmap, when Node
  // is, or has among its ANDed terms, a condition on one column that an
  // index walk serves: the rows of that walk, and, when Node has other
  // terms, those of them for which Node is True (read one by one).
  // The rows are exactly those Build marks with no parent operator. False
  // (Rows empty) when Node has no such term, the walk gives more than Limit
  // rows, or the table changed under it.
  bool CollectRows(TVXLExprToken* Node, std::vector<int32_t>& Rows, size_t Limit);

  // The rows of Node one at a time, as its index walk meets them, when Node
  // is, or has among its ANDed terms, a range on one column that an index
  // walk serves (a comparison other than = and <>, or BETWEEN): each row of
  // the walk for which Node is True is the current row while Visit runs
  // (given its row number), and the walk ends once Visit answers True. A walk of a one-sided range
  // starts at its bound, so a caller that needs one row reads one key.
  // False, with nothing visited, when Node has no such term or a
  // sub-query; False too when the table changed under the walk (rows may
  // have been visited: the caller reads them another way).
  bool VisitRangeRows(TVXLExprToken* Node, const std::function<bool(int32_t)>& Visit);

  // Clears the bits of deleted rows.
  void ClearDeletedRows(TVXLBitmap& Bitmap);
  // Row blocks read by the builder so far (row-by-row evaluation and
  // deleted-row checks), for tests of served conditions.
  int64_t RowReads() const { return RowReads_; }
  // Reads past the cache made by row-by-row evaluation and deleted-row
  // checks (their rows come in runs that leave the cache as it was), and
  // by the rows of CollectRows and VisitRangeRows (read in batches).
  int64_t RunReads() const { return RunReads_; }
  // Rows whose condition (a comparison of a stored text column with a
  // constant or a parameter) was tested straight from the row block,
  // without loading the row for the evaluator; and rows of a range tested
  // so on a term left by its walk (a comparison of a stored number with a
  // constant or a parameter), one for each such term.
  int64_t DirectTests() const { return DirectTests_; }
  // Moves of the index walks of conditions on this thread (a seek, a first
  // or last key, each step to the next or prior key), for tests of the keys
  // a condition reads.
  static int64_t IndexSteps();

 private:
  TVXLIndexNavigator& Navigator(int32_t IndexNo);
  bool Evaluate(TVXLExprToken* Node);
  void FullScan(TVXLExprToken* Node, TVXLBitmap& Bitmap, uint8_t ParentOperator);
  void ScanIndex(TVXLExprToken* Node, TVXLBitmap& Bitmap);
  void ScanMinMax(TVXLExprToken* Node, TVXLBitmap& Bitmap);
  void ScanContains(TVXLExprToken* Node, TVXLBitmap& Bitmap);
  int64_t CountKeys(TVXLExprToken* Node, int32_t IndexNo);
  // The comparison that bounds the range of Term (a comparison of a column
  // other than = and <>) from its other side: a conjunct of the AND tree
  // Term stands in (up to the condition being built), on the same column
  // and collation, both whole-value compares. Nil without one. A walk of
  // Term's index then reads the keys between the two bounds only, as
  // BETWEEN's walk does.
  TVXLExprToken* OtherBound(TVXLExprToken* Term) const;
  // The terms of Node's ANDs, in the order the evaluator meets them, less
  // Term and Other (nil: none), whose index walk decides them for every
  // row it gives; Out empty when Node holds no more. False (Out empty)
  // when Term is not among them: the row tests take the whole condition.
  static bool TermsLeft(TVXLExprToken* Node, const TVXLExprToken* Term, const TVXLExprToken* Other,
                        std::vector<TVXLExprToken*>& Out);
  // The tests of the terms of TermsLeft: a comparison of a stored number
  // with a constant or a parameter is tested from the row's bytes, any
  // other term through the evaluator.
  struct TTermTest;
  std::vector<TTermTest> TermTests(const std::vector<TVXLExprToken*>& Terms);
  // Whether Row, the current row, of the walk the terms of TermsLeft were
  // taken for passes the whole condition: those terms tested in order up
  // to the first False one, as the ANDs evaluate them, and all True.
  bool PassesTerms(const std::vector<TTermTest>& Tests, const TVXLRowsetRow& Row);
  // The walk of a range bounded by Term and Other (OtherBound), both values
  // evaluated and not NULL: the keys that pass both, in index order.
  struct TWalk;
  void WalkBothBounds(TWalk& W, TVXLExprToken* Term, TVXLExprToken* Other);
  // The keys of a LIKE's fixed prefix; every key without one.
  int64_t CountLikeKeys(TVXLExprToken* Node, int32_t IndexNo);

  TVXLFilterTable& Table_;
  std::vector<std::unique_ptr<TVXLIndexNavigator>> Navigators_;
  int64_t RowReads_ = 0;
  int64_t RunReads_ = 0;
  // The condition of the build, list or visit under way (what OtherBound
  // looks in), and the range term whose walk took both bounds in the
  // current build with that other bound: met later under the same ANDs,
  // the other bound has nothing left to narrow.
  TVXLExprToken* Root_ = nullptr;
  const TVXLExprToken* BothBoundsWalked_ = nullptr;
  const TVXLExprToken* OtherBoundTaken_ = nullptr;
  // Sets Root_ for a public call that starts a build (none under way).
  class TRootScope;
  int64_t DirectTests_ = 0;
  // Set while CollectRows walks: the index walks' rows go here.
  std::vector<int32_t>* ListOut_ = nullptr;
  // The walks into ListOut_ end once it holds more rows than this.
  size_t ListLimit_ = SIZE_MAX;
  // Set by a walk into ListOut_ whose keys only narrowed the rows.
  bool ListRowCheck_ = false;
  // Set while VisitRangeRows walks: each row of the walk goes to it, and
  // the walk ends once it answers True; a restart of the walk ends it too
  // and sets SinkRestarted_.
  const std::function<bool(int32_t)>* Sink_ = nullptr;
  bool SinkRestarted_ = false;
};

}  // namespace vxl
