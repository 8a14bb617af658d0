// The value of a sub-query inside an expression.
//
// A query token that is an operand (a scalar sub-query, the right side of
// IN or NOT IN, the argument of EXISTS) is bound to a TVXLQueryValue. It
// runs the query through a query manager of its own and refers to the first
// column of the result's current row (NULL without rows). A correlated
// sub-query is regenerated for every evaluation; an uncorrelated one is
// brought up to date (the query manager keeps its result while its tables
// did not change).
//
// Ownership: the query token owns the value; the value owns its query
// manager, result cursor and row. The query manager is made on the first
// execution. Session thread only.
#pragma once

#include <memory>

#include "sql/vxlcontainedvalue.h"

namespace vxl {

class TVXLCursor;
class TVXLCursorRow;
class TVXLExprToken;
class TVXLLocalEvaluator;
class TVXLQueryManager;

class TVXLQueryValue : public TVXLReferencedValue {
 public:
  TVXLQueryValue(TVXLLocalEvaluator& Evaluator, TVXLExprToken* QueryToken);
  ~TVXLQueryValue() override;

  // Runs (or brings up to date) the query and reads its first row. A scalar
  // sub-query (not the operand of IN, NOT IN, EXISTS nor a derived table)
  // with two or more rows raises 1011.
  void ExecuteQuery();
  // The result after ExecuteQuery; nil before.
  TVXLCursor* Cursor() const { return Cursor_.get(); }
  int32_t FirstColumn() const { return FirstColumn_; }
  TVXLCursorRow* Row() const { return Row_.get(); }
  // 1011 "An error occurred with the query <SQL> (A scalar query can only
  // return a single value)", the SQL with its literals masked.
  [[noreturn]] virtual void RaiseNotScalarError();

 private:
  TVXLLocalEvaluator& Evaluator_;
  TVXLExprToken* QueryToken_;
  std::unique_ptr<TVXLQueryManager> Manager_;
  std::unique_ptr<TVXLCursor> Cursor_;
  std::unique_ptr<TVXLCursorRow> Row_;
  int32_t FirstColumn_ = 0;
};

}  // namespace vxl
