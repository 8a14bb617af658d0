// The managers that run one INSERT, UPDATE or DELETE statement.
//
// Each writes through the cursor of the statement's single target table
// (the cursor value bound to the target table reference), so the table
// manager's privilege checks, triggers, constraints and row locks apply to
// every row. The rows of one execution form one statement-level update of
// the target table, committed as one commit at the end (the table's caches
// spill what they cannot hold); a failure of any row or of that commit
// cancels every row of the statement (inside a transaction the statement
// manager undoes the whole statement).
//
// UPDATE evaluates every SET value from the row as it was read before it
// assigns any of them, so SET a = b, b = a swaps.
//
// Ownership: the target cursor value belongs to the target table reference
// token of the statement; INSERT ... SELECT owns its source query manager.
// Session thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "local/execution/vxlexecmgr.h"
#include "local/execution/vxlrowtest.h"

namespace vxl {

class TVXLCursor;
class TVXLCursorValue;
class TVXLLocalCursor;
class TVXLLocalSessionManager;
class TVXLQueryManager;

// Inserts every row of Source through Target, as one statement-level update
// of Target committed at the end (a failure cancels every row of it and
// passes on). The I-th visible column of Source goes into the row column
// TargetColumns[I] of Target (-1 or past the end: not copied); an empty
// TargetColumns takes Target's own columns by position, the row identifier
// left out. The other columns keep their initial values. RowsInserted ends
// as the count inserted. Session, when given, hears the progress; False
// when it refused a report and the insertion stopped there (the rows before
// are committed). Neither cursor is owned.
bool InsertCursorRows(TVXLCursor& Source, TVXLLocalCursor& Target, const std::vector<int32_t>& TargetColumns,
                      TVXLLocalSessionManager* Session, int32_t& RowsInserted);

class TVXLDmlManager : public TVXLExecutionManager {
 public:
  // Statement: a validated INSERT, UPDATE or DELETE token.
  TVXLDmlManager(TVXLLocalEvaluator& Evaluator, TVXLExprToken* Statement);
  ~TVXLDmlManager() override;

  // Binds and opens the target's cursor value (and prepares the source
  // query of INSERT ... SELECT).
  void Prepare() override;
  // Runs the statement; False when a refused progress report stopped it.
  bool Execute() override;
  TVXLDmlManager* AsDml() override { return this; }

  // The plan text is produced.
  bool RequestPlan = false;
  // Rows an UPDATE or DELETE read and tested against its condition in its
  // last execution: the key range's rows when the condition bounds an
  // index, or the rows of the keys of an IN list or uncorrelated IN
  // sub-query over an index's first column, else every row of the table.
  int32_t RowsVisited = 0;
  // Of those, the rows the quick test of a condition made only of
  // comparisons of a column with a constant or parameter decided, without
  // the evaluator (every row but the first when it has that shape).
  int32_t RowsTestedDirectly = 0;
  // The target table's cursor once prepared (for tests of the work a
  // statement does); not owned.
  TVXLLocalCursor* TargetCursor() const;

 private:
  bool ExecuteInsertValues();
  bool ExecuteInsertQuery();
  bool ExecuteUpdateOrDelete(bool Update);
  // The rows of the index key range the statement's condition bounds,
  // ascending; False when it bounds none (every row is read).
  bool KeyRangeRows(TVXLLocalCursor& Cursor, std::vector<int32_t>& Rows);
  // The rows whose key is one of those of a conjunct "column IN (values)"
  // or "column IN (uncorrelated query)" over the first column of an index
  // of Cursor, ascending; False when there is no such conjunct or its keys
  // cannot be looked up in the index.
  bool KeyListRows(TVXLLocalCursor& Cursor, const std::vector<TVXLExprToken*>& Conditions,
                   std::vector<int32_t>& Rows);
  // The row passes the statement's WHERE condition (every row without one).
  bool RowPasses();
  const char* Verb() const;

  TVXLExprToken* Query_ = nullptr;
  TVXLExprToken* Target_ = nullptr;
  TVXLCursorValue* Value_ = nullptr;
  std::unique_ptr<TVXLQueryManager> Source_;
  // The quick form of the condition for the current execution.
  TVXLRowTest Quick_;
  bool QuickTried_ = false;
};

}  // namespace vxl
