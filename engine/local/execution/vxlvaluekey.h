// Keys of values in memory: the bytes under which equal values of one type
// are found in a hash table (kept join lists, groups counted in memory).
#pragma once

#include <cstring>
#include <string>

#include "sql/vxldatatype.h"
#include "sql/vxlvalue.h"

namespace vxl {

// Appends V's bytes as they are in memory.
template <typename T>
void AppendKeyBytes(std::string& Key, T V) {
  char Bytes[sizeof(T)];
  std::memcpy(Bytes, &V, sizeof V);
  Key.append(Bytes, sizeof V);
}

// Appends the stored form of a non-NULL value of a fixed-size exact type
// (Boolean, the whole numbers, Decimal, dates, times, intervals): two such
// values of one type have equal bytes exactly when they are equal. False,
// with Key untouched, for any other type: the caller encodes floats and
// text by its own rule of equality.
inline bool AppendExactKeyBytes(std::string& Key, TVXLValue& V) {
  switch (V.GetDataType()) {
    case DataTypeBoolean: Key.push_back(V.GetRawBoolean() ? '\1' : '\0'); return true;
    case DataTypeSmallInt: AppendKeyBytes(Key, V.GetRawSmallInt()); return true;
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeYearMonthInterval: AppendKeyBytes(Key, V.GetRawInteger()); return true;
    case DataTypeBigInt:
    case DataTypeTimestamp:
    case DataTypeDayTimeInterval: AppendKeyBytes(Key, V.GetRawLargeInt()); return true;
    case DataTypeDecimal: AppendKeyBytes<int64_t>(Key, V.GetRawDecimal()); return true;
    default: return false;
  }
}

}  // namespace vxl
