// The handlers of the definition statements of the configuration: CREATE,
// ALTER and DROP of databases, users and roles, GRANT and REVOKE of roles and
// of privileges on databases and stores. They run the steps of the session
// of the current database.
#include <string>

#include "local/execution/vxlddlframes.h"
#include "local/execution/vxllocaleval.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "sql/vxltoken.h"

namespace vxl {

void TVXLLocalEvaluator::ExecuteConfigurationDefinition(int32_t Code, TVXLExprToken*) {
  RaiseNotAvailable("statement " + StatementCodeText(Code));
}

void TVXLLocalEvaluator::GrantOnConfigurationObject(bool Grant, const std::string&, const std::string& ObjectName,
                                                    uint8_t, int32_t) {
  RaiseNotAvailable(std::string(Grant ? "GRANT ON " : "REVOKE ON ") + ObjectName);
}

}  // namespace vxl
