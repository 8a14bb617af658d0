// The hashed side of an equality join that no index serves.
//
// A join's ON condition is a filter of the joined table's cursor, built
// again for every row of the tables before it. When no index serves the
// condition, the generic build reads every row of the joined table each
// time. A join probe takes the build over when the condition is an AND of
// terms one of which compares a numeric column of the joined table for
// equality with an expression that does not read that table (or a text
// column with a text where the equality is the locale-0 one, which is byte
// equality once trailing blanks are dropped and, under a case-insensitive
// collation, case folded): the column's values are read once into a
// sorted work list of (value, row number), and each build looks the outer
// value up there and tests the whole condition only on the rows of equal
// value (a join walk may take those rows as a list,
// TVXLExprFilter::CollectRows). The bitmap is the generic build's:
// the rows for which the whole condition is True (under an AND parent,
// among the rows already set), never a deleted row.
//
// Numbers are compared as doubles: two numbers that the condition finds
// equal convert to the same double, so no match is lost; numbers that only
// the conversion makes equal fail the test of the whole condition. Texts
// are compared by that key form, which equal texts share. The list is
// read again whenever the table's change count or its last row number
// moved since it was read. A list read from a table without
// changes of this session's transaction is left with the table for later
// statements (TVXLTableManager::KeepWork), keyed by the column and the
// row tests below, and taken up while the table's change count and last
// row number are the ones it was read at: a transaction's writes move the
// count, its rollback brings back only the content that count had, and
// another session's commit moves it too. A table this session holds
// exclusively (whose writes may leave the count until they are flushed)
// neither keeps nor takes a list. A list whose row tests read numbers or
// NULL only is left for the other sessions of the process too, and taken
// from them, while the table's change counter in the lock file stands
// where it was read (TVXLSharedTableWork).
//
// A sub-query's probe (the equality compares with a column of an enclosing
// query) leaves out of the list the rows that fail a term testing the row
// alone (a comparison of its columns and constants, IS NULL); when no
// other term is left and both sides are whole numbers, a run of EXISTS is
// answered by the look-up of its key alone (AnyPassing), no row read.
//
// Ownership: the filter owns its probe; the tokens belong to the query's
// tree, the evaluator to the session. Session thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "local/storage/vxllocalcursor.h"
#include "local/storage/vxlrowset.h"

namespace vxl {

class TVXLLocalEvaluator;

class TVXLJoinProbe : public TVXLFilterProbe {
 public:
  // The probe for Condition, the ON condition of the join that brings in
  // JoinedRef (whose cursor is Cursor); nil when the condition has no
  // suitable equality term. With Correlated, only a term whose other side
  // reads a column of an enclosing query serves (a sub-query's condition:
  // the value changes from run to run while the table stays).
  static std::unique_ptr<TVXLJoinProbe> For(TVXLLocalEvaluator& Evaluator, TVXLLocalCursor& Cursor,
                                            TVXLExprToken* Condition, const TVXLExprToken* JoinedRef,
                                            bool Correlated = false);

  bool Build(TVXLExprFilter& Filter, TVXLBitmap& Bitmap, uint8_t ParentOperator) override;
  bool Collect(TVXLExprFilter& Filter, std::vector<int32_t>& Rows) override;
  // Whether a row of the outer value's key passes the whole condition, as
  // it is now, without a filter: 1 or 0; -1 when the generic build must
  // decide (a NaN either side, the table moving under the look-up). For a
  // sub-query's run answered without generating its rows; the caller holds
  // the table's read bracket and sets up the evaluation context as a
  // filter build has it.
  int8_t AnyPassing();
  // Of the rows of the outer value's key that pass the whole condition,
  // as they are now: 1 when Item's value in one compares equal with Value
  // (PartialLength and Collation as an IN predicate compares), else 2 when
  // it is NULL in one, else 0 (none passes, or none matches); -1 when the
  // generic build must decide. Item reads the joined table's row or is a
  // constant, and compares with Value without a conversion that may fail.
  // The caller sets up the run as for AnyPassing.
  int8_t MatchIn(TVXLExprToken* Item, TVXLValue& Value, int32_t PartialLength, int32_t Collation);
  // Whether the work list the probe would read is kept from an earlier
  // statement and still fits the table as it is now (no row read to get
  // it).
  bool HasKeptList();
  // The list is read again (or taken from the table's kept list) at the
  // next look-up.
  void Forget() { List_.reset(); }
  // Range: a filter of the same cursor, active beside the join's and fixed
  // while the probe lives, which holds a range an index walk serves. A
  // list that no earlier statement left is then read from the rows of that
  // range alone (in batches, as the range's walk meets them) while they
  // are at most half the table: the rows outside it never pass the
  // cursor's filters, and a short range of a large table costs its own
  // rows, not the table's. Such a list is not kept with the table.
  void ReadWithin(TVXLExprFilter* Range) { Range_ = Range; }

 private:
  TVXLJoinProbe(TVXLLocalEvaluator& Evaluator, TVXLLocalCursor& Cursor, TVXLExprToken* Condition,
                TVXLExprToken* Column, TVXLExprToken* Outer)
      : Evaluator_(Evaluator), Cursor_(Cursor), Condition_(Condition), Column_(Column), Outer_(Outer) {}
  // The work list: (value, row number) sorted, and the state of the table
  // it was read at; shared with the table's kept work.
  struct TList;
  void Load();
  // Adds row N, current in the filter table, to L unless it fails a row
  // test or has no key.
  void AddCurrentRow(TList& L, int32_t N, std::string& Scratch, std::string& Text);
  // L := the rows of Range_ (see ReadWithin); False when the range's walk
  // cannot give them or they are more than half the table.
  bool LoadWithin(TList& L);
  // Passing_ := the rows of the outer value's key for which the whole
  // condition is True (among the bits of Within when set), ascending; with
  // FirstOnly, the first of them only. False: the generic build must
  // decide.
  // With Visit, no row is collected: Visit is called with each passing
  // row current in the filter table, and ends the look-up when it returns
  // True.
  bool FindPassing(const TVXLBitmap* Within, bool FirstOnly, const std::function<bool()>* Visit = nullptr);

  TVXLLocalEvaluator& Evaluator_;
  TVXLLocalCursor& Cursor_;
  TVXLExprToken* Condition_;
  TVXLExprToken* Column_;  // the joined table's column
  TVXLExprToken* Outer_;   // the side compared with it
  std::shared_ptr<const TList> List_;
  // The table's change count when List_ was read or taken.
  int32_t ListCount_ = 0;
  // The list's key among the table's kept work; empty when it is not
  // kept. Whether the list may be shared with the other sessions of the
  // process (TVXLTableManager::KeepWork).
  std::string WorkKey_;
  bool SharedList_ = false;
  std::vector<int32_t> Passing_;  // a build's rows, reused
  // Row of the table copied into Copy_ and let go at once: the tests of
  // the row may call a routine whose statements change the table and its
  // cache.
  TVXLRowsetRow* Copied(TVXLRowsetRow* Row);
  std::unique_ptr<TVXLRowsetRow> Copy_;
  const TVXLRowsetManager* CopyOf_ = nullptr;  // the manager Copy_ was made by
  TVXLExprFilter* Range_ = nullptr;  // see ReadWithin
  // Of a sub-query's probe: the other terms of the condition that test
  // the row alone, tested as the list is read (rows failing one are left
  // out); the count of terms beside the equality that are not (of any
  // other probe: all of them); whether the equality compares whole numbers
  // (a key found in the list is then an exact match).
  std::vector<TVXLExprToken*> RowTests_;
  int32_t OtherTerms_ = 0;
  bool ExactKeys_ = false;
  // The joined table is one of the database's own (not a view's or a
  // derived table's result, not a temporary table).
  bool OwnTable_ = false;
  // The equality compares texts: the list is keyed by their form without
  // trailing blanks (upper-cased with FoldCase_), the outer value's key
  // made in TextKey_.
  bool Text_ = false;
  bool FoldCase_ = false;
  std::string TextKey_;
  std::string TextScratch_;
  // The list still fits the table (else Load reads it again).
  bool ListCurrent();
  // The table's kept list when it fits the table as it is now.
  std::shared_ptr<const TList> KeptList();
};

// A filter's probe that passes its builds to a probe kept elsewhere: a
// sub-query's filters are made again for every run, while the work list of
// its correlated equality is worth keeping across runs. The target must
// outlive the filter.
class TVXLProbeRef : public TVXLFilterProbe {
 public:
  explicit TVXLProbeRef(TVXLFilterProbe& Target) : Target_(Target) {}
  bool Build(TVXLExprFilter& Filter, TVXLBitmap& Bitmap, uint8_t ParentOperator) override {
    return Target_.Build(Filter, Bitmap, ParentOperator);
  }
  bool Collect(TVXLExprFilter& Filter, std::vector<int32_t>& Rows) override { return Target_.Collect(Filter, Rows); }

 private:
  TVXLFilterProbe& Target_;
};

}  // namespace vxl
