// The values of a sub-query's result, sorted once, for the tests of
// `x IN (query)` and `x NOT IN (query)` against a result kept across many
// outer rows.
//
// Walking the result for every outer row costs rows times result rows. The
// lookup reads the first column of every row once and sorts the values by
// the evaluator's own comparison (CompareValues, under the predicate's
// partial length and collation); a test then finds the tested value by a
// binary search with that same comparison. It answers exactly as the walk
// does where the walk's comparisons are an order the sort agrees with and
// none can fail:
//   - every value of the result is NULL or of one data type, not a large
//     object, and no Float value is NaN (which compares equal to every
//     number, and so is no order);
//   - the tested value is of that data type, or both are numbers (numbers
//     of two types compare by their values, exactly or through a rounding
//     that keeps their order, so for a fixed tested value the answer of
//     the comparison falls from 1 to 0 to -1 along the sorted values).
// Any other pair (a text against a number, which converts one to the
// other and may fail on some row) is left to the walk.
//
// A value is kept in its raw form (a whole number, a Float, a text or
// bytes) and compared through a value cell of the result's type and
// attributes that it is stored into, so that a comparison reads what it
// would read of the row.
//
// Ownership: the lookup owns its copies; nothing refers to the cursor once
// Build returns. Session thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vxl {

class TVXLContainedValue;
class TVXLCursor;
class TVXLCursorRow;
class TVXLValue;

class TVXLInLookup {
 public:
  TVXLInLookup();
  ~TVXLInLookup();

  // Reads Column of every row of Cursor into Row, counting each row read in
  // Reads, and sorts the values. False when the values are not ones the
  // lookup answers for (see above); the lookup then holds nothing.
  bool Build(TVXLCursor& Cursor, TVXLCursorRow& Row, int32_t Column, int32_t PartialLength, int32_t Collation,
             uint64_t& Reads);
  // Whether the lookup was built for a predicate comparing so.
  bool ComparesAs(int32_t PartialLength, int32_t Collation) const {
    return PartialLength_ == PartialLength && Collation_ == Collation;
  }
  // Of Tested (not NULL) against the values: 1 when one compares equal, else
  // 2 when a row's value is NULL, else 0; -1 when Tested's type is not one
  // the lookup answers for (the caller walks the rows).
  int8_t Find(TVXLValue& Tested);

 private:
  // Value I stored into Cell (a cell of the result's type).
  void Load(uint32_t I, TVXLValue& Cell) const;
  // Appends V (not NULL, of the kept type) in its raw form; False for a
  // value the lookup cannot keep.
  bool Keep(TVXLValue& V);
  bool ComparableWith(int32_t DataType) const;

  int32_t PartialLength_ = 0;
  int32_t Collation_ = 0;
  int32_t DataType_ = 0;
  bool SawNull_ = false;
  // The raw forms, by the kind of type: whole numbers (and the other
  // fixed-width types) or Floats or texts and bytes; Sorted_ the places of
  // the values in ascending order.
  std::vector<int64_t> Wholes_;
  std::vector<double> Floats_;
  std::vector<std::string> Texts_;
  std::vector<uint32_t> Sorted_;
  // Cells of the result's type for the comparisons.
  std::unique_ptr<TVXLContainedValue> Left_;
  std::unique_ptr<TVXLContainedValue> Right_;
  std::string Scratch_;
};

}  // namespace vxl
