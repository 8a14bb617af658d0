// A quick test of a scanned row against a condition made only of
// comparisons of a column with a fixed value (a constant or a parameter),
// joined by AND: `grp <= 1000`, `a = ? AND b > 'x'`.
//
// The test gives exactly the evaluator's answer: a NULL on either side
// fails, the order is the one CompareValues gives under the comparison's
// collation and partial length, and numbers of two numeric types compare
// by value in the wider type. Columns and fixed values of the integer,
// Decimal and Float types, and a date, time or timestamp against one of the
// same type, are compared straight from their raw forms, the fixed value's
// read once; every other pair goes through CompareValues itself.
//
// What it keeps (the row value each column reads, the fixed values) holds
// for one execution only: the owner builds it again for each one, after the
// table's definition was read for it, so that a column moved or retyped by
// another process's ALTER is never read at its old place.
//
// Session thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/vxltype.h"

namespace vxl {

class TVXLExprEvaluator;
class TVXLExprToken;
class TVXLRowValues;
class TVXLStaticRowValue;
class TVXLValue;

class TVXLRowTest {
 public:
  // Forgets every comparison: Ready is false until the next Build.
  void Reset();
  // Compiles Conditions (each must hold for the row to pass; nullptr
  // entries are skipped) for rows read into Row. Evaluator binds the
  // operands as the generic evaluation would (a column to Row's value at
  // its position; a constant or parameter to its value), which needs the
  // row already read. False (and not Ready) when any condition is of
  // another shape, when an operand cannot be bound without an error, or
  // when a fixed value is NULL: the caller then evaluates every row itself.
  bool Build(const std::vector<TVXLExprToken*>& Conditions, TVXLExprEvaluator& Evaluator, TVXLRowValues& Row);
  bool Ready() const { return Ready_; }
  // The row now in the row values passes every comparison.
  bool Passes() const;

 private:
  // How a comparison reads its sides.
  enum class TKind : uint8_t { Integer, Decimal, Float, Int32, Int64, Values };
  struct TComparison {
    TVXLValue* Column = nullptr;   // the row's value of the column
    // A stored column of a raw kind: read from the row buffer in place,
    // Width bytes after its flag byte.
    TVXLStaticRowValue* Stored = nullptr;
    int32_t Width = 0;
    TVXLValue* Fixed = nullptr;    // the constant's or parameter's value
    TVXLExprToken* Token = nullptr;
    TKind Kind = TKind::Values;
    bool ColumnLeft = true;
    uint8_t Code = 0;              // the comparison operator
    int32_t ColumnRank = 0;        // numbers: 1 integer, 2 Decimal, 3 Float
    int64_t FixedInteger = 0;      // the fixed value as its rank reads it
    __int128 FixedScaled = 0;      // as a scaled Decimal
    Extended FixedWide = 0;        // as an extended Float
  };
  static bool Holds(const TComparison& C);
  // The order of the column's value against the fixed value (column on the
  // left), read from the raw forms; the column is not NULL.
  static int32_t RawOrder(const TComparison& C, TVXLValue& Column);
  // Likewise from the bytes of a stored column in the row buffer.
  static int32_t StoredOrder(const TComparison& C, const uint8_t* Data);
  bool Add(TVXLExprToken* Condition, TVXLExprEvaluator& Evaluator, TVXLRowValues& Row);

  std::vector<TComparison> Comparisons_;
  bool Ready_ = false;
};

}  // namespace vxl
