// Small helpers shared by the evaluator's handler files (operators,
// aggregates, functions). Internal to the evaluator.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/vxldatetime.h"
#include "sql/vxldatatype.h"
#include "sql/vxlevalarith.h"
#include "sql/vxltoken.h"
#include "sql/vxlvalue.h"

namespace vxl::evalutil {

constexpr bool IsIntegerType(int32_t T) {
  return T == DataTypeSmallInt || T == DataTypeInteger || T == DataTypeBigInt;
}
constexpr bool IsNumericType(int32_t T) { return IsIntegerType(T) || T == DataTypeFloat || T == DataTypeDecimal; }
constexpr bool IsIntervalType(int32_t T) {
  return T == DataTypeYearMonthInterval || T == DataTypeDayTimeInterval;
}
constexpr bool IsDateTimeType(int32_t T) { return T == DataTypeDate || T == DataTypeTime || T == DataTypeTimestamp; }

// The length of one unit of a single-field interval subtype, in the
// interval's own count (months or milliseconds); 0 for a composite subtype
// or another type.
constexpr int64_t IntervalUnit(int32_t DataType, int32_t SubType) {
  if (DataType == DataTypeYearMonthInterval) {
    if (SubType == SubTypeYear) return 12;
    if (SubType == SubTypeMonth) return 1;
    return 0;
  }
  if (DataType == DataTypeDayTimeInterval) {
    switch (SubType) {
      case SubTypeDay: return MSecsPerDay;
      case SubTypeHour: return MSecsPerHour;
      case SubTypeMinute: return MSecsPerMinute;
      case SubTypeSecond: return MSecsPerSecond;
      case SubTypeMSecond: return 1;
      default: return 0;
    }
  }
  return 0;
}

// The token's value (bound by PrepareResult before any handler runs).
inline TVXLValue& ValueOf(TVXLExprToken* Token) { return *Token->ResultValue; }

// The numeric value of an operand of a numeric type in extended precision
// (a Decimal as its scaled value / 10,000).
inline Extended NumericValue(int32_t DataType, TVXLValue& V) {
  switch (DataType) {
    case DataTypeDecimal: return DecimalToExtended(V.GetAsDecimal());
    case DataTypeFloat: return V.GetAsFloat();
    default: return static_cast<Extended>(V.GetAsLargeInt());
  }
}

// The value read as text: a view of its own characters for a text type
// (nothing copied), else its text form held in Scratch.
inline std::string_view TextOf(TVXLValue& V, std::string& Scratch) {
  if (IsTextType(V.GetDataType(), V.GetSubType())) return V.GetRawTextView(Scratch);
  Scratch = V.GetAsString();
  return Scratch;
}

// Result := the text of L followed by the text of R (neither NULL). The
// blanks that pad a fixed-length operand are carried as counts (as far as
// Result's type keeps them; see TVXLValue::SetRawTextSpaced), so that a Char
// of a large declared length is not spelled out to be joined.
void StoreConcatenation(TVXLValue& Result, TVXLValue& L, TVXLValue& R);
// StoreConcatenation where L is the value of a link of a chain of
// concatenations, which its caller sets again before anything reads it:
// Result takes over L's storage and R's text is appended to it, so that a
// chain of N concatenations copies each operand once instead of the text
// built so far at every step. False, with nothing changed, where Result
// and L are not plain values of the same character layout that
// TVXLContainedValue::TakeTextAppending serves; StoreConcatenation then.
bool AppendConcatenation(TVXLValue& Result, TVXLValue& L, TVXLValue& R);
// The same for byte strings: Result set to L's bytes followed by R's.
void StoreByteConcatenation(TVXLValue& Result, TVXLValue& L, TVXLValue& R);
// StoreByteConcatenation where L is a chain's link below, as for
// AppendConcatenation: Result takes over L's bytes and R's are appended
// (see TVXLContainedValue::TakeBytesAppending). False, with nothing
// changed, where that cannot give what StoreByteConcatenation gives (a
// size-limited or fixed-length result, types that differ, L NULL, a value
// other than a plain one); StoreByteConcatenation then.
bool AppendByteConcatenation(TVXLValue& Result, TVXLValue& L, TVXLValue& R);
// The characters (or bytes) this thread's concatenations have copied so far (the
// texts read into a new result, or appended to one taken over): tests
// count with it that a chain's work grows with its length.
int64_t ConcatenatedCharacters();

// The value read as text; the empty text for an absent token or a NULL value.
inline std::string TextOfToken(TVXLExprToken* Token) {
  if (!Token || !Token->ResultValue || Token->ResultValue->GetIsNull()) return {};
  return Token->ResultValue->GetAsString();
}

// The value read as a 32-bit integer; 0 for an absent token or a NULL value.
inline int32_t IntegerOfToken(TVXLExprToken* Token) {
  if (!Token || !Token->ResultValue || Token->ResultValue->GetIsNull()) return 0;
  return Token->ResultValue->GetAsInteger();
}

// A condition read as True: present, not NULL and True (NULL reads False).
inline bool IsTrue(TVXLExprToken* Token) {
  return Token && Token->ResultValue && !Token->ResultValue->GetIsNull() && Token->ResultValue->GetAsBoolean();
}

// Stores into Result the sign change Op (negation, absolute value) of the
// numeric or interval value of X, in X's own width; FloatOp for a float.
// Another type has no answer: Result becomes NULL.
template <typename TOp, typename TFloatOp>
void StoreSignChange(TVXLExprToken* X, TVXLValue& Result, TOp Op, TFloatOp FloatOp) {
  TVXLValue& V = ValueOf(X);
  switch (X->DataType) {
    case DataTypeSmallInt: Result.SetAsSmallInt(Op(V.GetAsSmallInt())); break;
    case DataTypeInteger: Result.SetAsInteger(Op(V.GetAsInteger())); break;
    case DataTypeBigInt: Result.SetAsLargeInt(Op(V.GetAsLargeInt())); break;
    case DataTypeFloat: Result.SetAsFloat(FloatOp(V.GetAsFloat())); break;
    case DataTypeDecimal: Result.SetAsDecimal(Op(V.GetAsDecimal())); break;
    case DataTypeYearMonthInterval: Result.SetAsYearMonthInterval(Op(V.GetAsYearMonthInterval())); break;
    case DataTypeDayTimeInterval: Result.SetAsDayTimeInterval(Op(V.GetAsDayTimeInterval())); break;
    default: Result.SetNull(true); break;
  }
}

}  // namespace vxl::evalutil
