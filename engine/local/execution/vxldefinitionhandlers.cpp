// The handlers of the definition and administration statements (CREATE,
// ALTER and DROP of every object kind, GRANT, REVOKE, backup, publishing and
// the rest).
//
// Registration point: RegisterDefinitionHandlers runs once in the
// evaluator's constructor, after the procedural handlers. Every code from
// the first SQL statement code (196) to the last DROP code (269) that has no
// handler yet gets one that raises 1012 naming the statement, so a
// statement the engine cannot run yet fails with an engine error instead of
// doing nothing. A definition handler is added with SetStatementHandler
// before that loop; INSERT, UPDATE and DELETE never reach the table (their
// managers run them).
#include "local/execution/vxlddlhandlersstore.h"
#include "local/execution/vxllocaleval.h"
#include "sql/vxltokencodes.h"

namespace vxl {

void TVXLLocalEvaluator::RegisterDefinitionHandlers() {
  RegisterDDLHandlers();
  RegisterStoreHandlers(*this);
  RegisterMaintenanceHandlers();
  RegisterRepairHandlers();
  constexpr int32_t Last = FirstStatementHandlerCode + StatementHandlerCount - 1;
  for (int32_t Code = StatementCode::First; Code <= Last; ++Code) {
    if (Code == StatementCode::Insert || Code == StatementCode::Update || Code == StatementCode::Delete) continue;
    if (GetStatementHandler(Code)) continue;
    SetStatementHandler(Code, [Code](TVXLExprToken*) -> TVXLExprToken* {
      RaiseNotAvailable("statement " + StatementCodeText(Code));
    });
  }
}

}  // namespace vxl
