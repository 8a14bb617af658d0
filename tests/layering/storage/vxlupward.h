// A storage header that reaches up: the layering check must name it.
#pragma once

#include <string>

#  include <local/execution/vxllocaleval.h>
#include "local/storage/vxltablemgr.h"

namespace vxl {
// A pointer to the local database manager held through a declaration.
class TVXLLocalDatabaseManager;
}  // namespace vxl
