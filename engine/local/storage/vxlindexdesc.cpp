#include "local/storage/vxlindexdesc.h"

#include "foundation/vxlerror.h"
#include "sql/vxldatatype.h"

namespace vxl {

int32_t IndexColumnDataSize(const TVXLIndexColumnDesc& Column) {
  switch (Column.DataType) {
    case DataTypeCharacter:
    case DataTypeBytes:
      if (Column.Size <= 0) return 0;
      return Column.SubType == 0 ? Column.Size + 2 : Column.Size;
    case DataTypeBoolean: return 1;
    case DataTypeSmallInt: return 2;
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeYearMonthInterval: return 4;
    case DataTypeBigInt:
    case DataTypeFloat:
    case DataTypeDecimal:
    case DataTypeTimestamp:
    case DataTypeDayTimeInterval: return 8;
    default: return 0;
  }
}

int32_t TVXLIndexDesc::MinimumPageSize(int32_t KeySize) {
  int32_t Size = (KeySize + 2 + 8) * 4 + 11;
  Size = (Size + 7) / 8 * 8;
  return (Size + 4095) / 4096 * 4096;
}

void TVXLIndexDesc::Prepare() {
  if (TextIndex) {
    // One word field: the has-value byte, then the word blank-padded to its
    // length (the key keeps one spare byte, as the file layout counts it).
    TVXLIndexColumnDesc Word = Columns.empty() ? TVXLIndexColumnDesc{} : Columns.front();
    Word.DataType = DataTypeCharacter;
    Word.SubType = SubTypeChar;
    Word.Size = WordLength;
    Word.Scale = 0;
    Columns.assign(1, Word);
  }
  if (Columns.empty()) RaiseVXLError(601, "The index %s has no columns", {Name});
  FieldOffsets.clear();
  DataSizes.clear();
  int32_t Offset = 0;
  for (const TVXLIndexColumnDesc& C : Columns) {
    const int32_t Data = IndexColumnDataSize(C);
    if (Data <= 0) RaiseVXLError(601, "The index %s has a column that cannot be part of a key", {Name});
    FieldOffsets.push_back(Offset);
    DataSizes.push_back(Data);
    Offset += 1 + Data;
  }
  KeySize = TextIndex ? WordLength + 2 : Offset;
  // Four slots with one entry each, under the larger (leaf) header.
  if (PageSize < 11 + 4 * (SlotSize() + EntrySize()) || PageSize % 8 != 0)
    RaiseVXLError(601, "The index page size of the index %s is too small for its key", {Name});
}

}  // namespace vxl
