/*
 * Turns a filter's column-against-fixed comparisons into flat records once, then answers each row
 * from those records without walking the token tree. Build starts from an empty list, flattens AND
 * chains through Add and becomes ready when no condition was refused; Passes then runs Holds over
 * the records and stops at the first that fails. Holds orders the two sides from the row buffer's
 * bytes, from the column's raw getters or through CompareValues, and the first two must widen
 * alike to agree. The records point at the row's values and the tokens' results, so they are
 * usable only while those bindings stand.
 */
#include "local/execution/vxlrowtest.h"

#include <algorithm>
#include <cstring>

#include "model/vxlrow.h"
#include "sql/vxldatatype.h"
#include "sql/vxleval.h"
#include "sql/vxltoken.h"
#include "sql/vxltokencodes.h"
#include "sql/vxlvalue.h"
#include "sql/vxlvaluenumeric.h"
#include "sql/vxlvalues.h"

namespace vxl {

namespace {

template <typename T>
int32_t Order(T A, T B) {
  return A < B ? -1 : (A > B ? 1 : 0);
}

using numeric::NumericRank;
using numeric::RawInteger;

// Ranks 1 and 2 only. A Decimal's raw value already carries the scale, while an integer is
// multiplied up to it, in 128 bits because a large 64-bit integer times DecimalScale would not fit
// in 64.
__int128 Scaled(TVXLValue& V, int32_t Rank) {
  return Rank == 2 ? __int128{V.GetRawDecimal()} : __int128{RawInteger(V)} * DecimalScale;
}

Extended Wide(TVXLValue& V, int32_t Rank) {
  if (Rank == 3) return V.GetRawFloat();
  if (Rank == 2) return numeric::DecimalToFloat(V.GetRawDecimal());
  return static_cast<Extended>(RawInteger(V));
}

bool IsComparison(const TVXLExprToken& T) {
  if (T.Kind != TokenKind::BinaryOperator) return false;
  switch (T.Code) {
    case OperatorCode::Equal:
    case OperatorCode::NotEqual:
    case OperatorCode::Less:
    case OperatorCode::LessOrEqual:
    case OperatorCode::Greater:
    case OperatorCode::GreaterOrEqual: return true;
    default: return false;
  }
}

// A parameter is accepted before its value is known; Add turns a NULL one away once it is
// evaluated.
bool IsFixed(const TVXLExprToken& T) {
  return (T.Kind == TokenKind::Constant && !T.IsNullConstant()) || T.Kind == TokenKind::DynamicParamReference;
}

}  // namespace

void TVXLRowTest::Reset() {
  Comparisons_.clear();
  Ready_ = false;
}

// An AND is taken apart recursively, left side first. When the right side is refused, records of
// the left are already in the list, so a false result obliges the caller to clear it.
bool TVXLRowTest::Add(TVXLExprToken* Condition, TVXLExprEvaluator& Evaluator, TVXLRowValues& Row) {
  if (Condition->Kind == TokenKind::BinaryOperator && Condition->Code == OperatorCode::And)
    return Condition->Left && Condition->Right && Add(Condition->Left.get(), Evaluator, Row) &&
           Add(Condition->Right.get(), Evaluator, Row);
  if (!IsComparison(*Condition) || !Condition->Left || !Condition->Right) return false;
  TVXLExprToken* L = Condition->Left.get();
  TVXLExprToken* R = Condition->Right.get();
  // With columns on both sides, the right one lands in Fixed and IsFixed refuses it; with none,
  // Column gets the right side and the kind test refuses that.
  const bool ColumnLeft = L->Kind == TokenKind::ColumnReference;
  TVXLExprToken* Column = ColumnLeft ? L : R;
  TVXLExprToken* Fixed = ColumnLeft ? R : L;
  if (Column->Kind != TokenKind::ColumnReference || !IsFixed(*Fixed)) return false;
  if (Column->ColumnNo() < 0 || Column->ColumnNo() >= Row.GetCount()) return false;
  // Bound as the evaluation binds them; a fixed value that cannot be formed
  // (a constant no conversion takes) is left to the evaluator, which meets
  // it only where a row reaches it.
  try {
    Evaluator.Evaluate(Column);
    Evaluator.Evaluate(Fixed);
  } catch (...) {
    return false;
  }
  TComparison C;
  C.Column = Column->ResultValue;
  C.Fixed = Fixed->ResultValue;
  // Only the row's own value: another binding (a column of another table)
  // would not follow the row.
  if (!C.Column || !C.Fixed || C.Column != Row.GetValue(Column->ColumnNo()) || C.Fixed->GetIsNull()) return false;
  C.Token = Condition;
  C.ColumnLeft = ColumnLeft;
  C.Code = Condition->Code;
  const int32_t ColumnType = C.Column->GetDataType();
  const int32_t FixedType = C.Fixed->GetDataType();
  C.ColumnRank = NumericRank(ColumnType);
  const int32_t FixedRank = NumericRank(FixedType);
  if (C.ColumnRank != 0 && FixedRank != 0) {
    // The higher rank decides for both sides: an integer column (1) against a Decimal constant (2)
    // gives 2, so both are compared as scaled Decimals.
    switch (std::max(C.ColumnRank, FixedRank)) {
      case 1:
        C.Kind = TKind::Integer;
        C.FixedInteger = RawInteger(*C.Fixed);
        break;
      case 2:
        C.Kind = TKind::Decimal;
        C.FixedScaled = Scaled(*C.Fixed, FixedRank);
        break;
      default:
        C.Kind = TKind::Float;
        C.FixedWide = Wide(*C.Fixed, FixedRank);
        break;
    }
  } else if (ColumnType == FixedType && (ColumnType == DataTypeDate || ColumnType == DataTypeTime)) {
    C.Kind = TKind::Int32;
    C.FixedInteger = C.Fixed->GetRawInteger();
  } else if (ColumnType == FixedType && ColumnType == DataTypeTimestamp) {
    C.Kind = TKind::Int64;
    C.FixedInteger = C.Fixed->GetRawLargeInt();
  } else {
    C.Kind = TKind::Values;
  }
  if (C.Kind != TKind::Values)
    if (auto* Stored = dynamic_cast<TVXLStaticRowValue*>(C.Column)) {
      C.Stored = Stored;
      // The width follows the column's type, not the fixed value's, since it is the column's bytes
      // that StoredOrder decodes.
      switch (ColumnType) {
        case DataTypeSmallInt: C.Width = 2; break;
        case DataTypeInteger:
        case DataTypeDate:
        case DataTypeTime: C.Width = 4; break;
        default: C.Width = 8; break;  // BigInt, Decimal, Float, Timestamp
      }
    }
  Comparisons_.push_back(C);
  return true;
}

bool TVXLRowTest::Build(const std::vector<TVXLExprToken*>& Conditions, TVXLExprEvaluator& Evaluator,
                        TVXLRowValues& Row) {
  Reset();
  // One refusal discards everything, because a partial test would pass rows that the refused
  // condition rejects. With no conditions the test is ready and passes every row.
  for (TVXLExprToken* C : Conditions)
    if (C && !Add(C, Evaluator, Row)) {
      Reset();
      return false;
    }
  Ready_ = true;
  return true;
}

int32_t TVXLRowTest::RawOrder(const TComparison& C, TVXLValue& Column) {
  switch (C.Kind) {
    case TKind::Integer: return Order(RawInteger(Column), C.FixedInteger);
    case TKind::Decimal: return Order(Scaled(Column, C.ColumnRank), C.FixedScaled);
    case TKind::Float: return Order(Wide(Column, C.ColumnRank), C.FixedWide);
    case TKind::Int32: return Order(int64_t{Column.GetRawInteger()}, C.FixedInteger);
    // Int64 is what remains here: Holds keeps the Values kind away.
    default: return Order(Column.GetRawLargeInt(), C.FixedInteger);
  }
}

int32_t TVXLRowTest::StoredOrder(const TComparison& C, const uint8_t* Data) {
  // The column's raw value as its type stores it (little-endian, as the
  // row holds it), widened as RawInteger, Scaled and Wide widen it.
  int64_t Integer = 0;
  double Float = 0;
  if (C.Width == 2) {
    // Copied with memcpy because the value follows a one-byte flag and may be unaligned.
    int16_t V;
    std::memcpy(&V, Data, sizeof V);
    Integer = V;
  } else if (C.Width == 4) {
    int32_t V;
    std::memcpy(&V, Data, sizeof V);
    Integer = V;
  } else if (C.ColumnRank == 3) {
    std::memcpy(&Float, Data, sizeof Float);
  } else {
    std::memcpy(&Integer, Data, sizeof Integer);
  }
  switch (C.Kind) {
    case TKind::Integer:
    case TKind::Int32:
    case TKind::Int64: return Order(Integer, C.FixedInteger);
    case TKind::Decimal:
      return Order(C.ColumnRank == 2 ? __int128{Integer} : __int128{Integer} * DecimalScale, C.FixedScaled);
    default: {
      const Extended W = C.ColumnRank == 3   ? static_cast<Extended>(Float)
                         : C.ColumnRank == 2 ? static_cast<Extended>(numeric::DecimalToFloat(Integer))
                                             : static_cast<Extended>(Integer);
      return Order(W, C.FixedWide);
    }
  }
}

bool TVXLRowTest::Holds(const TComparison& C) {
  int32_t Sign = 0;
  if (C.Kind == TKind::Values) {
    if (C.Column->GetIsNull()) return false;
    TVXLExprToken* L = C.Token->Left.get();
    // Operands go in as written, so this sign needs no turning, unlike the raw routes, which put
    // the column first. For 5 < a with a = 7 those give 1, negated to -1, and Less holds.
    Sign = C.ColumnLeft ? CompareValues(*C.Column, *C.Fixed, C.Token->PartialLength(), false, L->Collation)
                        : CompareValues(*C.Fixed, *C.Column, C.Token->PartialLength(), false, L->Collation);
  } else {
    // Without stored bytes the column's getters serve instead.
    const uint8_t* Data = C.Stored ? C.Stored->StoredBytes(C.Width) : nullptr;
    if (Data) {
      // A zero flag byte marks NULL, which fails under every operator, NotEqual included.
      if (Data[0] == 0) return false;
      Sign = StoredOrder(C, Data + 1);
    } else {
      if (C.Column->GetIsNull()) return false;
      Sign = RawOrder(C, *C.Column);
    }
    // The fixed value on the left reads the order the other way round.
    if (!C.ColumnLeft) Sign = -Sign;
  }
  switch (C.Code) {
    case OperatorCode::Equal: return Sign == 0;
    case OperatorCode::NotEqual: return Sign != 0;
    case OperatorCode::Less: return Sign < 0;
    case OperatorCode::LessOrEqual: return Sign <= 0;
    case OperatorCode::Greater: return Sign > 0;
    // Only GreaterOrEqual gets here, as IsComparison admits just the six operators.
    default: return Sign >= 0;
  }
}

bool TVXLRowTest::Passes() const {
  for (const TComparison& C : Comparisons_)
    if (!Holds(C)) return false;
  return true;
}

}  // namespace vxl
