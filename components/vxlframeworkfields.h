// The field types of the dataset components: what a field, a field
// definition or a parameter holds.
#pragma once

#include <cstdint>

namespace vxl {

enum class TVXLFieldType : uint8_t {
  ftUnknown,
  ftString,     // variable-length characters
  ftFixedChar,  // fixed-length characters
  ftGuid,       // a GUID in its 38-character text form
  ftVarBytes,   // variable-length bytes
  ftBytes,      // fixed-length bytes
  ftBlob,       // binary large object
  ftMemo,       // character large object
  ftBoolean,
  ftSmallint,
  ftInteger,
  ftAutoInc,    // an Integer the engine assigns (identity column)
  ftLargeint,
  ftFloat,
  ftBCD,        // Decimal: a 64-bit integer scaled by 10,000
  ftDate,
  ftTime,
  ftDateTime,
};

}  // namespace vxl
