// Exchange of values with the dataset components' record buffers.
#include <algorithm>
#include <cstring>

#include "foundation/vxlconvert.h"
#include "foundation/vxlmath.h"
#include "sql/vxlbcd.h"
#include "sql/vxlvalue.h"
#include "sql/vxlvaluenumeric.h"

namespace vxl {

namespace {

// Handed to CurrToBCD for each Decimal written in native form; only the scale comes from the value
// itself.
constexpr int32_t BcdPrecision = 32;

// Writes the Size bytes of Data when the buffer holds them all.
void Put(void* Buffer, int32_t BufferSize, const void* Data, int32_t Size) {
  // A buffer that is too small is left untouched rather than given part of a value.
  if (BufferSize >= Size) std::memcpy(Buffer, Data, static_cast<size_t>(Size));
}

// The width written is sizeof(T), so T fixes the buffer's format. The Boolean calls name T because
// their 0xFFFF or 1 is an int and would otherwise be written as four bytes.
template <typename T>
void PutValue(void* Buffer, int32_t BufferSize, T V) {
  Put(Buffer, BufferSize, &V, static_cast<int32_t>(sizeof(T)));
}

// Reads a T when the buffer holds one.
template <typename T>
bool Get(const void* Buffer, int32_t BufferSize, T& V) {
  // The cast keeps the comparison signed; against a plain size_t a negative BufferSize would turn
  // into a huge size and pass.
  if (BufferSize < static_cast<int32_t>(sizeof(T))) return false;
  std::memcpy(&V, Buffer, sizeof(T));
  return true;
}

}  // namespace

// The result tells only whether the value is not NULL. It is true even if nothing was written, so
// a caller can pass no buffer to test for NULL.
bool TVXLValue::GetFieldData(void* Buffer, int32_t BufferSize, bool NativeFormat) {
  if (GetIsNull()) return false;
  if (!Buffer || BufferSize <= 0) return true;
  auto* Out = static_cast<uint8_t*>(Buffer);
  switch (DataType_) {
    case DataTypeCharacter: {
      std::string Scratch;
      const std::string_view S = GetRawTextView(Scratch);
      // The characters and their terminating 0 byte, cut to the buffer.
      const size_t N = std::min(S.size(), static_cast<size_t>(BufferSize - 1));
      // BufferSize is at least 1 here, so there is room for the 0 byte. With "ABCDEF" and a buffer
      // of 4, N is 3: "ABC" is copied and Out[3] becomes 0.
      std::memcpy(Out, S.data(), N);
      Out[N] = 0;
      break;
    }
    case DataTypeBytes: {
      TVXLBytes Scratch;
      const std::span<const uint8_t> B = GetRawBytesView(Scratch);
      std::memcpy(Out, B.data(), std::min(B.size(), static_cast<size_t>(BufferSize)));
      break;
    }
    case DataTypeBoolean:
      if (NativeFormat)
        PutValue<uint16_t>(Out, BufferSize, GetRawBoolean() ? 0xFFFF : 0);
      else
        PutValue<uint8_t>(Out, BufferSize, GetRawBoolean() ? 1 : 0);
      break;
    case DataTypeSmallInt: PutValue(Out, BufferSize, GetRawSmallInt()); break;
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeYearMonthInterval: PutValue(Out, BufferSize, GetRawInteger()); break;
    case DataTypeBigInt:
    case DataTypeDayTimeInterval: PutValue(Out, BufferSize, GetRawLargeInt()); break;
    case DataTypeFloat: PutValue(Out, BufferSize, GetRawFloat()); break;
    case DataTypeDecimal:
      if (NativeFormat)
        PutValue(Out, BufferSize, CurrToBCD(GetRawDecimal(), BcdPrecision, Scale_));
      else
        PutValue(Out, BufferSize, GetRawDecimal());
      break;
    // The native form is the same count held as a double, which is exact for magnitudes up to
    // 2^53.
    case DataTypeTimestamp:
      if (NativeFormat)
        PutValue(Out, BufferSize, static_cast<double>(GetRawLargeInt()));
      else
        PutValue(Out, BufferSize, GetRawLargeInt());
      break;
    default: break;  // large objects travel through their streams
  }
  return true;
}

// The reverse of GetFieldData, with NULL passed as a null Buffer. NULL is cleared before the type
// is looked at, so a buffer too short for a numeric type leaves the value not NULL and calls no
// setter.
void TVXLValue::SetFieldData(const void* Buffer, int32_t BufferSize, bool NativeFormat) {
  if (!Buffer) {
    SetNull(true);
    return;
  }
  SetNull(false);
  const auto* In = static_cast<const uint8_t*>(Buffer);
  // The size_t casts below would make a huge length of a negative size.
  BufferSize = std::max(BufferSize, 0);
  switch (DataType_) {
    case DataTypeCharacter: {
      // Text ends at the first 0 byte, or fills the whole buffer if there is none.
      const void* End = std::memchr(In, 0, static_cast<size_t>(BufferSize));
      const size_t N = End ? static_cast<size_t>(static_cast<const uint8_t*>(End) - In) : static_cast<size_t>(BufferSize);
      SetRawString(std::string_view(reinterpret_cast<const char*>(In), N));
      break;
    }
    case DataTypeBytes: {
      size_t Start = 0, N;
      // A VarByte buffer starts with a 16-bit length, which is capped by the bytes that follow it:
      // a length of 20 in a buffer of 10 gives N = 8. Get has already shown that the buffer holds
      // the prefix, so the subtraction cannot wrap.
      if (SubType_ == SubTypeVarByte) {
        uint16_t Length;
        if (!Get(In, BufferSize, Length)) break;
        Start = sizeof(Length);
        N = std::min<size_t>(Length, static_cast<size_t>(BufferSize) - Start);
      } else {
        N = std::min<size_t>(static_cast<size_t>(std::max(GetLength(), 0)), static_cast<size_t>(BufferSize));
      }
      SetRawBytes(TVXLBytes(In + Start, In + Start + N));
      break;
    }
    case DataTypeBoolean:
      if (NativeFormat) {
        uint16_t W;
        if (Get(In, BufferSize, W)) SetRawBoolean(W != 0);
      } else {
        uint8_t B;
        if (Get(In, BufferSize, B)) SetRawBoolean(B != 0);
      }
      break;
    case DataTypeSmallInt: {
      int16_t V;
      if (Get(In, BufferSize, V)) SetRawSmallInt(V);
      break;
    }
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeYearMonthInterval: {
      int32_t V;
      if (Get(In, BufferSize, V)) SetRawInteger(V);
      break;
    }
    case DataTypeBigInt:
    case DataTypeDayTimeInterval: {
      int64_t V;
      if (Get(In, BufferSize, V)) SetRawLargeInt(V);
      break;
    }
    case DataTypeFloat: {
      double V;
      if (Get(In, BufferSize, V)) SetRawFloat(V);
      break;
    }
    case DataTypeDecimal:
      if (NativeFormat) {
        TVXLBcd Bcd;
        Decimal V;
        if (!Get(In, BufferSize, Bcd)) break;
        if (!BCDToCurr(Bcd, V)) FailConversion({}, true);
        // The BCD carries its own scale, so the number is brought to this value's Scale_; the
        // other format is stored as it comes.
        SetRawDecimal(RoundCurrency(Scale_, V));
      } else {
        Decimal V;
        if (Get(In, BufferSize, V)) SetRawDecimal(V);
      }
      break;
    case DataTypeTimestamp:
      if (NativeFormat) {
        double D;
        int64_t V;
        if (!Get(In, BufferSize, D)) break;
        // A double can lie outside the int64 range, so the conversion is checked and a failure is
        // reported with the number's text.
        if (!numeric::TruncToInt64(D, V)) FailRange(FloatToStr(D), true);
        SetRawLargeInt(V);
      } else {
        int64_t V;
        if (Get(In, BufferSize, V)) SetRawLargeInt(V);
      }
      break;
    // Other types take nothing from the buffer, though their NULL state has been cleared above.
    default: break;
  }
}

}  // namespace vxl
