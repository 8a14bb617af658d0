// The groups of a GROUP BY query added up in memory.
//
// The result row of a group is its running state: the group items and each
// aggregate's partial result, in the bytes of one row of the result table.
// Rather than finding that row through the result table's grouping index
// and writing it back for every input row, the table keeps each group's row
// bytes in memory, found by the group's key, and the caller writes the rows
// into the result table once at the end, in the order the groups were first
// met (so that they get the row numbers the per-row writes would have
// given them; the grouping index orders them as before).
//
// Two keys are the same group exactly when the grouping index compares them
// equal: each key column is turned into bytes that are equal exactly then
// (integers, dates, times and decimals as they are stored; a float with -0
// as 0; text of the engine's own byte order without its trailing blanks, in
// upper case when the collation ignores case). A layout the table cannot
// key that way (text under a locale's rules, large objects, computed
// columns) is left to the index: Plan answers False.
//
// The table holds at most a bound of bytes; past it (or for a key it cannot
// hold, a float that is not a number) Find answers Full and the caller moves
// the groups into the result table and goes on there.
//
// Used by one query's generation only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace vxl {

class TVXLBaseTable;
class TVXLIndex;
class TVXLTableRow;

class TVXLGroupTable {
 public:
  enum class TFind : uint8_t { Found, Added, Full };

  // Reads the layout of Table's rows and of its grouping index Index; False
  // when a column cannot be held or keyed here. Bound: the bytes the groups
  // may take.
  bool Plan(TVXLBaseTable& Table, TVXLIndex& Index, int64_t Bound);

  // The group of Row's key columns. Found: Row now holds the group's state
  // (with LoadState false Row is left as it is: for a caller that keeps the
  // group's running values itself). Added: a new group whose state is Row
  // as it is (Store it once its items are evaluated). Full: nothing
  // changed; the bound is reached or the key cannot be held.
  TFind Find(TVXLTableRow& Row, int32_t& Group, bool LoadState = true);
  // With a single whole-number key column: that column's type (else 0),
  // and the group already held for the key Key (Null: the NULL key), -1
  // when there is none yet (Find adds it).
  uint8_t NumberKeyType() const { return Number_ ? Columns_[0].DataType : 0; }
  int32_t HeldNumber(bool Null, int64_t Key);
  // Row's bytes become the state of Group.
  void Store(int32_t Group, TVXLTableRow& Row);
  // Row holds the state of Group (its values' cached data dropped).
  void Load(int32_t Group, TVXLTableRow& Row);

  // Every key column is of a type whose key bytes are its stored bytes
  // (whole numbers, decimals, dates and times, intervals): a row of the
  // same key has the group's very values in its key columns.
  bool ExactKeys() const { return Exact_; }
  // Groups in the order they were first met.
  int32_t Count() const { return Count_; }
  // The bytes held, as counted against the bound.
  int64_t MemoryUsed() const { return Used_; }
  // Forgets every group and frees the memory.
  void Clear();

 private:
  struct TKeyColumn {
    int32_t Position = 0;
    uint8_t DataType = 0;
    bool Text = false;
    bool IgnoreCase = false;
  };
  // The key bytes of Row into Key_; False when a value cannot be keyed.
  bool BuildKey(TVXLTableRow& Row);
  // The group of Key; with Add, a new group's place when it has none.
  int32_t* FindNumber(int64_t Key, bool Add);
  // Takes a new group for the key just looked up (Added), or answers Full.
  TFind AddGroup(TVXLTableRow& Row, int32_t& Group, int64_t KeyBytes);

  std::vector<TKeyColumn> Columns_;
  int32_t RowSize_ = 0;
  int64_t Bound_ = 0;
  int64_t Used_ = 0;
  std::string Key_;
  std::string Scratch_;
  std::unordered_map<std::string, int32_t> Groups_;
  // A single whole-number key column: the groups by its value in an open
  // table (one probe of a flat array rather than a string's hash and a
  // node), the NULL group apart.
  bool Number_ = false;
  bool Exact_ = false;
  struct TSlot {
    int64_t Key = 0;
    int32_t Group = -1;  // -1: empty
  };
  std::vector<TSlot> Slots_;
  size_t SlotsUsed_ = 0;
  int32_t NullGroup_ = -1;
  int32_t Count_ = 0;
  // The row bytes of every group, RowSize_ each.
  std::vector<uint8_t> Rows_;
};

}  // namespace vxl
