// The managers that run one INSERT, UPDATE or DELETE statement.
//
// Each writes through the cursor of the statement's single target table
// (the cursor value bound to the target table reference), so the table
// manager's privilege checks, triggers, constraints and row locks apply to
// every row. The rows of one execution form one statement-level update of
// the target table, flushed every row-cache-capacity rows and at the end;
// a failure cancels the rows written since the last flush (inside a
// transaction the statement manager undoes the whole statement).
//
// UPDATE evaluates every SET value from the row as it was read before it
// assigns any of them, so SET a = b, b = a swaps.
//
// Ownership: the target cursor value belongs to the target table reference
// token of the statement; INSERT ... SELECT owns its source query manager.
// Session thread only.
#pragma once

#include <memory>

#include "local/execution/vxlexecmgr.h"

namespace vxl {

class TVXLCursorValue;
class TVXLQueryManager;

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

  // The plan text is produced.
  bool RequestPlan = false;

 private:
  bool ExecuteInsertValues();
  bool ExecuteInsertQuery();
  bool ExecuteUpdateOrDelete(bool Update);
  // The row passes the statement's WHERE condition (every row without one).
  bool RowPasses();
  const char* Verb() const;

  TVXLExprToken* Query_ = nullptr;
  TVXLExprToken* Target_ = nullptr;
  TVXLCursorValue* Value_ = nullptr;
  std::unique_ptr<TVXLQueryManager> Source_;
};

}  // namespace vxl
