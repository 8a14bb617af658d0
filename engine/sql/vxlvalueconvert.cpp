#include "sql/vxlvalue.h"

namespace vxl {

// Until the conversion matrix is in place, a copy keeps the source's type.
void TVXLValue::Assign(TVXLValue& Source) { AssignValue(Source, true); }

}  // namespace vxl
