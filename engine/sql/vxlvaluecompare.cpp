// Equality and ordering of values.
#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/vxlcollation.h"
#include "foundation/vxlstring.h"
#include "sql/vxlvalue.h"
#include "sql/vxlvaluenumeric.h"

namespace vxl {

namespace numeric {

int32_t NumericRank(int32_t DataType) {
  switch (DataType) {
    case DataTypeSmallInt:
    case DataTypeInteger:
    case DataTypeBigInt: return 1;
    case DataTypeDecimal: return 2;
    case DataTypeFloat: return 3;
    default: return 0;
  }
}

int64_t RawInteger(TVXLValue& V) {
  switch (V.GetDataType()) {
    case DataTypeSmallInt: return V.GetRawSmallInt();
    case DataTypeInteger: return V.GetRawInteger();
    default: return V.GetRawLargeInt();
  }
}

}  // namespace numeric

namespace {

using numeric::NumericRank;
using numeric::RawInteger;

template <typename T>
int32_t Order(T A, T B) {
  return A < B ? -1 : (A > B ? 1 : 0);
}

int32_t CompareSpans(std::span<const uint8_t> A, std::span<const uint8_t> B) {
  const size_t N = std::min(A.size(), B.size());
  if (N > 0) {
    const int R = std::memcmp(A.data(), B.data(), N);
    if (R != 0) return R < 0 ? -1 : 1;
  }
  return Order(A.size(), B.size());
}

bool IsKnownType(int32_t DataType) { return DataType >= DataTypeCharacter && DataType <= DataTypeMax; }


// The exact order of two numbers of different numeric types, compared in
// the wider of the two: integers against a Decimal as scaled 128-bit
// integers, anything against a Float in extended precision (which holds
// every 64-bit integer and every double exactly), a Decimal against a Float
// as the Decimal's Float.
int32_t CompareNumbers(TVXLValue& A, TVXLValue& B) {
  const int32_t RankA = NumericRank(A.GetDataType());
  const int32_t RankB = NumericRank(B.GetDataType());
  switch (std::max(RankA, RankB)) {
    case 1: return Order(RawInteger(A), RawInteger(B));
    case 2: {
      auto Scaled = [](TVXLValue& V, int32_t Rank) -> __int128 {
        return Rank == 2 ? __int128{V.GetRawDecimal()} : __int128{RawInteger(V)} * DecimalScale;
      };
      return Order(Scaled(A, RankA), Scaled(B, RankB));
    }
    default: {
      auto Wide = [](TVXLValue& V, int32_t Rank) -> Extended {
        if (Rank == 3) return V.GetRawFloat();
        if (Rank == 2) return numeric::DecimalToFloat(V.GetRawDecimal());
        return static_cast<Extended>(RawInteger(V));
      };
      return Order(Wide(A, RankA), Wide(B, RankB));
    }
  }
}

// How two values of different types are brought together: B read as A's
// representation (numbers of two numeric types by their values).
enum class TMatch { Text, Bytes, Boolean, Integer, Float, Decimal, Date, Time, Timestamp, YearMonth, DayTime, None };

TMatch MatchOf(TVXLValue& A) {
  if (IsTextType(A.GetDataType(), A.GetSubType())) return TMatch::Text;
  switch (A.GetDataType()) {
    case DataTypeBytes:
    case DataTypeLargeObject: return TMatch::Bytes;
    case DataTypeBoolean: return TMatch::Boolean;
    case DataTypeSmallInt:
    case DataTypeInteger:
    case DataTypeBigInt: return TMatch::Integer;
    case DataTypeFloat: return TMatch::Float;
    case DataTypeDecimal: return TMatch::Decimal;
    case DataTypeDate: return TMatch::Date;
    case DataTypeTime: return TMatch::Time;
    case DataTypeTimestamp: return TMatch::Timestamp;
    case DataTypeYearMonthInterval: return TMatch::YearMonth;
    case DataTypeDayTimeInterval: return TMatch::DayTime;
    default: return TMatch::None;
  }
}

// The text of V for a comparison. Where trailing blanks do not count, the
// held part of a fixed-length text is enough: its padding is never spelled
// out, however large its declared length.
std::string_view ComparedText(TVXLValue& V, std::string& Scratch, bool BlanksIgnored) {
  return BlanksIgnored ? V.GetRawTextUnpadded(Scratch) : V.GetRawTextView(Scratch);
}

// The order of A and B. Texts are compared by TextOrder (equality and
// ordering differ only there), BlanksIgnored when it ignores trailing blanks;
// everything else in its own order.
template <typename TTextOrder>
int32_t CompareWith(TVXLValue& A, TVXLValue& B, bool BlanksIgnored, TTextOrder&& TextOrder) {
  if (!IsKnownType(A.GetDataType()) || !IsKnownType(B.GetDataType())) return 0;
  const bool SameType = A.GetDataType() == B.GetDataType();
  if (!SameType && NumericRank(A.GetDataType()) != 0 && NumericRank(B.GetDataType()) != 0)
    return CompareNumbers(A, B);
  switch (MatchOf(A)) {
    case TMatch::Text: {
      std::string ScratchA, ScratchB;
      const std::string_view TextA = ComparedText(A, ScratchA, BlanksIgnored);
      if (SameType) return TextOrder(TextA, ComparedText(B, ScratchB, BlanksIgnored));
      ScratchB = B.GetAsString();
      return TextOrder(TextA, std::string_view(ScratchB));
    }
    case TMatch::Bytes: {
      TVXLBytes ScratchA, ScratchB;
      const std::span<const uint8_t> BytesA = A.GetRawBytesView(ScratchA);
      if (SameType) return CompareSpans(BytesA, B.GetRawBytesView(ScratchB));
      ScratchB = B.GetAsBytes();
      return CompareSpans(BytesA, ScratchB);
    }
    case TMatch::Boolean:
      return Order(A.GetRawBoolean(), SameType ? B.GetRawBoolean() : B.GetAsBoolean());
    case TMatch::Integer:
      return Order(RawInteger(A), SameType ? RawInteger(B) : B.GetAsLargeInt());
    case TMatch::Float: return Order(A.GetRawFloat(), SameType ? B.GetRawFloat() : B.GetAsFloat());
    case TMatch::Decimal: return Order(A.GetRawDecimal(), SameType ? B.GetRawDecimal() : B.GetAsDecimal());
    case TMatch::Date: return Order(A.GetRawInteger(), SameType ? B.GetRawInteger() : B.GetAsDate());
    case TMatch::Time: return Order(A.GetRawInteger(), SameType ? B.GetRawInteger() : B.GetAsTime());
    case TMatch::Timestamp:
      return Order(A.GetRawLargeInt(), SameType ? B.GetRawLargeInt() : B.GetAsTimestamp());
    case TMatch::YearMonth:
      return Order(A.GetRawInteger(), SameType ? B.GetRawInteger() : B.GetAsYearMonthIntervalIn(A.GetSubType()));
    case TMatch::DayTime:
      return Order(A.GetRawLargeInt(), SameType ? B.GetRawLargeInt() : B.GetAsDayTimeIntervalIn(A.GetSubType()));
    case TMatch::None: break;
  }
  return 0;
}

}  // namespace

bool ValuesEqual(TVXLValue& A, TVXLValue& B) {
  const bool NullA = A.GetIsNull();
  const bool NullB = B.GetIsNull();
  if (NullA || NullB) return NullA && NullB;
  return CompareWith(A, B, true, [](std::string_view X, std::string_view Y) { return CompareText(X, Y); }) == 0;
}

int32_t CompareValues(TVXLValue& A, TVXLValue& B, int32_t PartialLength, bool CaseInsensitive,
                      int32_t Collation) {
  const bool NullA = A.GetIsNull();
  const bool NullB = B.GetIsNull();
  if (NullA || NullB) return Order(!NullA, !NullB);
  return CompareWith(A, B, PartialLength <= 0, [&](std::string_view X, std::string_view Y) {
    return CompareCollated(static_cast<uint32_t>(Collation), X, Y, PartialLength, CaseInsensitive);
  });
}

}  // namespace vxl
