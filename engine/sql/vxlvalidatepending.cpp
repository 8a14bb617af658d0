// Entry point of statement validation. Until that module is in place, a
// statement tree is refused with a compile error rather than passed on
// unchecked.
#include "sql/vxlvalidate.h"

namespace vxl {

void TVXLExprValidater::ValidateStatement(TVXLExprToken* Statement, TVXLExprToken* Parent) {
  Statement->Parent = Parent;
  RaiseInvalidExpression(Statement, "statement validation is not available");
}

}  // namespace vxl
