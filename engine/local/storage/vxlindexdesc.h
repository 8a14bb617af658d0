// What the index pages need to know of one index: its columns with their
// types, collations and directions, whether it is the primary key or a text
// index, and the page size of its file. The catalog's index definitions fill
// it; until then storage code and tests build it directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vxl {

// One key column: the column's type attributes (as in a table row), the
// collation that orders it and its direction.
struct TVXLIndexColumnDesc {
  int32_t DataType = 0;
  int32_t SubType = 0;
  int32_t Size = 0;   // declared size of character and byte columns
  int32_t Scale = 0;
  int32_t Collation = 0;
  bool Descending = false;
};

// One index. Call Prepare after filling the fields (or use Make): it computes
// the field offsets and the key size and refuses what no page can hold.
struct TVXLIndexDesc {
  std::string Name;
  bool PrimaryKey = false;
  // A text index keys single words of at most WordLength characters; its one
  // column is character data under the column's collation.
  bool TextIndex = false;
  int32_t WordLength = 0;
  std::vector<TVXLIndexColumnDesc> Columns;
  int32_t PageSize = 4096;

  // Filled by Prepare: per column the offset of its has-value byte inside the
  // key and the bytes of its data; the key size K.
  std::vector<int32_t> FieldOffsets;
  std::vector<int32_t> DataSizes;
  int32_t KeySize = 0;

  // Computes the offsets and the key size. Raises 1011-free plain errors
  // (EVXLException 601 with Detail) for a column type that cannot be keyed
  // (large objects, unknown types), an empty column list, or a page that
  // cannot hold four slots with one entry each.
  void Prepare();

  int32_t ColumnCount() const { return static_cast<int32_t>(Columns.size()); }
  // Bytes of a slot: key, then row number / child (primary key) or the
  // duplicate count.
  int32_t SlotSize() const { return PrimaryKey ? KeySize + 4 : KeySize + 2; }
  int32_t EntrySize() const { return PrimaryKey ? 0 : 8; }
  // The smallest page that holds four slots with one entry each:
  // ((K + 2 + 8) x 4 + 11) rounded up to 8, then up to 4096.
  static int32_t MinimumPageSize(int32_t KeySize);
};

// The data bytes a column of this type takes in a row (and in a key field,
// after its has-value byte): VarChar and VarByte a 16-bit length and Size
// bytes, Char, GUID and Byte Size bytes, the other types their fixed width.
// 0 for types that cannot be part of a key.
int32_t IndexColumnDataSize(const TVXLIndexColumnDesc& Column);

}  // namespace vxl
