/*
 * Looks up a lock kind's word in a table that follows the enumerator order.
 */
#include "foundation/vxllockable.h"

namespace vxl {

const char* GetLockTypeWord(TVXLLockType LockType) {
  static const char* const Words[] = {"none", "shared", "exclusive", "read", "write", "transaction"};
  return LockType <= ltTransaction ? Words[LockType] : Words[0];
}

}  // namespace vxl
