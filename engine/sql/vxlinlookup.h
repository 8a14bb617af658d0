// A list of values sorted once, for the tests of `x IN (...)` and
// `x NOT IN (...)` made again and again against the same values: a
// sub-query's result kept across many outer rows, or a list of literals
// tested for every row of a statement.
//
// Walking the values for every test costs tests times values. The lookup
// takes each value once and sorts the values by the evaluator's own
// comparison (CompareValues, under the predicate's partial length and
// collation); a test then finds the tested value by a binary search with
// that same comparison. It answers exactly as the walk does where the
// walk's comparisons are an order the sort agrees with and none can fail:
//   - every value is NULL or of one data type, not a large object, and no
//     Float value is NaN (which compares equal to every number, and so is
//     no order);
//   - the tested value is of that data type, or both are numbers (numbers
//     of two types compare by their values, exactly or through a rounding
//     that keeps their order, so for a fixed tested value the answer of
//     the comparison falls from 1 to 0 to -1 along the sorted values).
// Any other pair (a text against a number, which converts one to the
// other and may fail on some value) is left to the walk.
//
// A value is kept in its raw form (a whole number, a Float, a text or
// bytes) and compared through a value cell of the values' type and
// attributes that it is stored into, so that a comparison reads what it
// would read of the value itself.
//
// Ownership: the lookup owns its copies; nothing refers to the values
// once they are added. Session thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sql/vxlcontainedvalue.h"

namespace vxl {

class TVXLExprToken;

class TVXLInLookup {
 public:
  TVXLInLookup();
  ~TVXLInLookup();

  // Starts an empty lookup for a predicate comparing so.
  void Begin(int32_t PartialLength, int32_t Collation);
  // Takes V (nil or NULL: a NULL value). False when V is not a value the
  // lookup answers for (see above); the lookup then holds nothing.
  bool Add(TVXLValue* V);
  // Sorts the values taken.
  void Finish();
  // Whether the lookup was built for a predicate comparing so.
  bool ComparesAs(int32_t PartialLength, int32_t Collation) const {
    return PartialLength_ == PartialLength && Collation_ == Collation;
  }
  // Of Tested (not NULL) against the values: 1 when one compares equal, else
  // 2 when a row's value is NULL, else 0; -1 when Tested's type is not one
  // the lookup answers for (the caller walks the rows).
  int8_t Find(TVXLValue& Tested);
  // Values taken that are not NULL.
  size_t ValueCount() const { return Sorted_.size(); }
  // The comparisons all lookups have made, in sorting and finding.
  static int64_t Comparisons() { return Comparisons_; }

 private:
  // Value I stored into Cell (a cell of the result's type).
  void Load(uint32_t I, TVXLValue& Cell) const;
  // Appends V (not NULL, of the kept type) in its raw form; False for a
  // value the lookup cannot keep.
  bool Keep(TVXLValue& V);
  bool ComparableWith(int32_t DataType) const;
  bool Refuse();
  int32_t Compare(TVXLValue& A, TVXLValue& B) const;

  static inline thread_local int64_t Comparisons_ = 0;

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

// The result value of `x IN (...)` or `x NOT IN (...)` over a list of at
// least InListLookupItems items that are each fixed for the tree's life (a
// literal, or a negation or CAST of one): besides the Boolean result it keeps the
// list's values sorted, made at the list's first test and kept while the
// tree holds its values. A list the lookup refuses, or whose items fail to
// evaluate (the walk raises the failure where it reaches the item), is
// walked as any list.
class TVXLInListValue final : public TVXLContainedValue {
 public:
  static constexpr int32_t InListLookupItems = 8;
  // Whether Token is such a predicate.
  static bool Fits(const TVXLExprToken& Token);

  std::unique_ptr<TVXLInLookup> Lookup;
  bool Refused = false;
};

}  // namespace vxl
