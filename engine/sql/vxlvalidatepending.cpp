// Entry points of statement and routine validation. Until those modules are
// in place, a statement or routine tree is refused with a compile error
// rather than passed on unchecked.
#include "sql/vxlvalidate.h"

namespace vxl {

void TVXLExprValidater::ValidateStatement(TVXLExprToken* Statement, TVXLExprToken* Parent) {
  Statement->Parent = Parent;
  RaiseInvalidExpression(Statement, "statement validation is not available");
}

void TVXLExprValidater::ValidateRoutine(TVXLExprToken* Routine, TVXLExprToken* Parent) {
  Routine->Parent = Parent;
  RaiseInvalidExpression(Routine, "routine validation is not available");
}

}  // namespace vxl
