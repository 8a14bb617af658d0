// Reading a value as any representation (the GetAs side of the conversion
// matrix) and the converting copy.
#include <cstring>

#include "foundation/vxlconvert.h"
#include "foundation/vxldatetime.h"
#include "sql/vxlvalue.h"
#include "sql/vxlvaluenumeric.h"

namespace vxl {

namespace {

using numeric::Fits;

// The binary image of a T at the start of a byte value's content; missing
// bytes read as zero.
template <typename T>
T ImageOf(TVXLValue& V) {
  TVXLBytes Scratch;
  const std::span<const uint8_t> B = V.GetRawBytesView(Scratch);
  T R{};
  // The smaller size limits the copy: content longer than T loses its tail, and shorter content
  // leaves the zeros of R{} in place. On a little-endian machine the two bytes 05 01 read as an
  // int32_t give 261.
  std::memcpy(&R, B.data(), std::min(sizeof(T), B.size()));
  return R;
}

// The counterpart of ImageOf: sizeof(T) bytes in the machine's own byte order, so a number turned
// into bytes and read back at the same width is unchanged. A reader of another width sees a prefix
// or a zero-filled image.
template <typename T>
TVXLBytes BytesOf(T V) {
  TVXLBytes B(sizeof(T));
  std::memcpy(B.data(), &V, sizeof(T));
  return B;
}

bool IsSingleDayTimeField(TVXLDataSubTypeCode SubType) {
  return SubType == SubTypeDay || SubType == SubTypeHour || SubType == SubTypeMinute ||
         SubType == SubTypeSecond || SubType == SubTypeMSecond;
}

// Milliseconds in one unit of a single field. The default serves SubTypeMSecond; a sub-type with
// several fields would also get 1 here, so the caller has to test IsSingleDayTimeField first.
int64_t DayTimeUnit(TVXLDataSubTypeCode SubType) {
  switch (SubType) {
    case SubTypeDay: return MSecsPerDay;
    case SubTypeHour: return MSecsPerHour;
    case SubTypeMinute: return MSecsPerMinute;
    case SubTypeSecond: return MSecsPerSecond;
    default: return 1;
  }
}

}  // namespace

// Builds the value's text for an error message. The range test comes first because GetAsString
// itself fails on a type it has no case for, and that failure would replace the one being
// reported.
std::string TVXLValue::ErrorText() {
  if (DataType_ < DataTypeCharacter || DataType_ > DataTypeMax) return {};
  return GetAsString();
}

std::string TVXLValue::GetAsString() {
  switch (DataType_) {
    case DataTypeCharacter: return RawString();
    case DataTypeBytes: return BytesToHex(RawBytes());
    case DataTypeLargeObject: return SubType_ == SubTypeCLOB ? RawString() : BytesToHex(RawBytes());
    case DataTypeBoolean: return BoolToStr(GetRawBoolean());
    case DataTypeSmallInt: return IntToStr(GetRawSmallInt());
    case DataTypeInteger: return IntToStr(GetRawInteger());
    case DataTypeBigInt: return Int64ToStr(GetRawLargeInt());
    case DataTypeFloat: return FloatToStr(GetRawFloat());
    case DataTypeDecimal: return CurrencyToStr(GetRawDecimal());
    case DataTypeDate: return DateToStr(GetRawInteger());
    case DataTypeTime: return TimeToStr(GetRawInteger());
    case DataTypeTimestamp: return TimeStampToStr(GetRawLargeInt());
    case DataTypeYearMonthInterval: return YearMonthIntervalToStr(GetRawInteger(), SubType_);
    case DataTypeDayTimeInterval: return DayTimeIntervalToStr(SubType_, GetRawLargeInt());
    // The failure gets an empty text here: calling ErrorText would come back to GetAsString and
    // could recurse without end. Nothing follows this call, here or in the readers below, so it
    // must not return.
    default: FailConversion({}, false);
  }
}

TVXLBytes TVXLValue::GetAsBytes() {
  switch (DataType_) {
    case DataTypeBytes: return RawBytes();
    case DataTypeLargeObject: return RawBytes();
    case DataTypeCharacter: {
      std::string Scratch;
      const std::string_view S = GetRawTextView(Scratch);
      return TVXLBytes(S.begin(), S.end());
    }
    case DataTypeBoolean: return BytesOf<uint8_t>(GetRawBoolean() ? 1 : 0);
    case DataTypeSmallInt: return BytesOf(GetRawSmallInt());
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeYearMonthInterval: return BytesOf(GetRawInteger());
    case DataTypeBigInt:
    case DataTypeTimestamp:
    case DataTypeDayTimeInterval: return BytesOf(GetRawLargeInt());
    case DataTypeFloat: return BytesOf(GetRawFloat());
    // The scaled integer is written, not the number itself: 1.5 gives the image of 15,000, which
    // GetAsDecimal takes back without scaling it again.
    case DataTypeDecimal: return BytesOf(GetRawDecimal());
    default: FailConversion(ErrorText(), false);
  }
}

bool TVXLValue::GetAsBoolean() {
  // Text is tested before the switch because it spans two data types, Character and a large object
  // with the CLOB sub-type. A BLOB therefore reaches the switch, finds no case and fails; the
  // numeric, date, time and interval readers with this opening work the same way.
  if (IsTextType(DataType_, SubType_)) {
    bool V;
    if (!StrToBool(RawString(), V)) FailConversion(ErrorText(), false);
    return V;
  }
  switch (DataType_) {
    case DataTypeBoolean: return GetRawBoolean();
    // Only the first byte counts: 00 01 reads as false, and so does empty content.
    case DataTypeBytes: return ImageOf<uint8_t>(*this) != 0;
    case DataTypeSmallInt: return GetRawSmallInt() != 0;
    case DataTypeInteger: return GetRawInteger() != 0;
    case DataTypeBigInt: return GetRawLargeInt() != 0;
    case DataTypeFloat: return GetRawFloat() != 0.0;
    case DataTypeDecimal: return GetRawDecimal() != 0;
    default: FailConversion(ErrorText(), false);
  }
}

// Types with a reading of their own are settled in the switch; the rest narrow the 64-bit result.
// Bytes cannot take that route: on a little-endian machine 01 00 02 is 1 as a two-byte image but
// 131,073 as an eight-byte one, which would fail the range test.
int16_t TVXLValue::GetAsSmallInt() {
  switch (DataType_) {
    case DataTypeSmallInt: return GetRawSmallInt();
    case DataTypeBytes: return ImageOf<int16_t>(*this);
    case DataTypeBoolean: return GetRawBoolean() ? 1 : 0;
    // GetAsLargeInt hands out a timestamp's raw value, so without this case one with a small
    // enough raw value would pass the range test and read as a number.
    case DataTypeTimestamp: FailConversion(ErrorText(), false);
    default: break;
  }
  // Every other source goes through its 64-bit reading, range-checked here.
  const int64_t V = GetAsLargeInt();
  if (!Fits<int16_t>(V)) FailRange(ErrorText(), false);
  return static_cast<int16_t>(V);
}

// Dates and times give their raw 32-bit value here, although GetAsLargeInt and, through it,
// GetAsSmallInt refuse them. Types without a case, text included, take the 64-bit reading and then
// have to fit: the Float 3e9 is read there without loss but fails the range test.
int32_t TVXLValue::GetAsInteger() {
  switch (DataType_) {
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime: return GetRawInteger();
    case DataTypeBytes: return ImageOf<int32_t>(*this);
    case DataTypeBoolean: return GetRawBoolean() ? 1 : 0;
    case DataTypeSmallInt: return GetRawSmallInt();
    case DataTypeTimestamp: FailConversion(ErrorText(), false);
    default: break;
  }
  const int64_t V = GetAsLargeInt();
  if (!Fits<int32_t>(V)) FailRange(ErrorText(), false);
  return static_cast<int32_t>(V);
}

int64_t TVXLValue::GetAsLargeInt() {
  if (IsTextType(DataType_, SubType_)) {
    int64_t V;
    if (!TryStrToInt64(RawString(), V)) FailConversion(ErrorText(), false);
    return V;
  }
  switch (DataType_) {
    case DataTypeBigInt:
    case DataTypeTimestamp: return GetRawLargeInt();
    case DataTypeBytes: return ImageOf<int64_t>(*this);
    case DataTypeBoolean: return GetRawBoolean() ? 1 : 0;
    case DataTypeSmallInt: return GetRawSmallInt();
    case DataTypeInteger: return GetRawInteger();
    // The fraction is cut toward zero, so 2.9 gives 2 and -2.9 gives -2. NaN and values beyond 64
    // bits are range errors, not conversion errors.
    case DataTypeFloat: {
      int64_t V;
      if (!numeric::TruncToInt64(GetRawFloat(), V)) FailRange(ErrorText(), false);
      return V;
    }
    // Integer division drops the decimal places toward zero: -12.99 is held as -129,900 and gives
    // -12.
    case DataTypeDecimal: return GetRawDecimal() / DecimalScale;
    default: FailConversion(ErrorText(), false);
  }
}

// Three routes lead to the scaled integer: text and Float go through helpers that parse or round,
// bytes are taken as an image that is already scaled, and integers leave the switch in Units to be
// scaled at the end.
Decimal TVXLValue::GetAsDecimal() {
  if (IsTextType(DataType_, SubType_)) {
    Decimal V;
    if (!StrToCurrency(RawString(), V)) FailConversion(ErrorText(), false);
    return V;
  }
  int64_t Units;
  switch (DataType_) {
    case DataTypeDecimal: return GetRawDecimal();
    case DataTypeBytes: return ImageOf<int64_t>(*this);
    case DataTypeBoolean: return GetRawBoolean() ? DecimalScale : 0;
    case DataTypeSmallInt: Units = GetRawSmallInt(); break;
    case DataTypeInteger: Units = GetRawInteger(); break;
    case DataTypeBigInt: Units = GetRawLargeInt(); break;
    case DataTypeFloat: {
      Decimal V;
      if (!numeric::FloatToDecimal(GetRawFloat(), V)) FailRange(ErrorText(), false);
      return V;
    }
    default: FailConversion(ErrorText(), false);
  }
  Decimal V;
  // Only a BIGINT can overflow here: 922,337,203,685,477 still fits after scaling, one more does
  // not.
  if (!numeric::MulInt64(Units, DecimalScale, V)) FailRange(ErrorText(), false);
  return V;
}

double TVXLValue::GetAsFloat() {
  if (IsTextType(DataType_, SubType_)) {
    double V;
    if (!StrToFloat(RawString(), V)) FailConversion(ErrorText(), false);
    return V;
  }
  switch (DataType_) {
    case DataTypeFloat: return GetRawFloat();
    case DataTypeBytes: return ImageOf<double>(*this);
    case DataTypeBoolean: return GetRawBoolean() ? 1.0 : 0.0;
    case DataTypeSmallInt: return GetRawSmallInt();
    case DataTypeInteger: return GetRawInteger();
    // The one integer case that can lose digits, as a double has 53 significant bits:
    // 9,007,199,254,740,993 becomes 9,007,199,254,740,992.
    case DataTypeBigInt: return static_cast<double>(GetRawLargeInt());
    case DataTypeDecimal: return numeric::DecimalToFloat(GetRawDecimal());
    default: FailConversion(ErrorText(), false);
  }
}

int32_t TVXLValue::GetAsDate() {
  if (IsTextType(DataType_, SubType_)) {
    int32_t V;
    if (!StrToDate(RawString(), V)) FailConversion(ErrorText(), false);
    return V;
  }
  switch (DataType_) {
    case DataTypeDate: return GetRawInteger();
    case DataTypeBytes: return ImageOf<int32_t>(*this);
    case DataTypeTimestamp: return TimeStampToDate(GetRawLargeInt());
    default: FailConversion(ErrorText(), false);
  }
}

int32_t TVXLValue::GetAsTime() {
  if (IsTextType(DataType_, SubType_)) {
    int32_t V;
    if (!StrToTime(RawString(), V)) FailConversion(ErrorText(), false);
    return V;
  }
  switch (DataType_) {
    case DataTypeTime: return GetRawInteger();
    case DataTypeBytes: return ImageOf<int32_t>(*this);
    case DataTypeTimestamp: return TimeStampToTime(GetRawLargeInt());
    default: FailConversion(ErrorText(), false);
  }
}

int64_t TVXLValue::GetAsTimestamp() {
  if (IsTextType(DataType_, SubType_)) {
    int64_t V;
    if (!StrToTimeStamp(RawString(), V)) FailConversion(ErrorText(), false);
    return V;
  }
  switch (DataType_) {
    case DataTypeTimestamp: return GetRawLargeInt();
    case DataTypeBytes: return ImageOf<int64_t>(*this);
    case DataTypeDate: return DateToTimeStamp(GetRawInteger());
    case DataTypeTime: return TimeToInt64(GetRawInteger());
    default: FailConversion(ErrorText(), false);
  }
}

double TVXLValue::GetAsDateTime() {
  if (IsTextType(DataType_, SubType_)) {
    int64_t V;
    if (!StrToTimeStamp(RawString(), V)) FailConversion(ErrorText(), false);
    return TimeStampToDateTime(V);
  }
  switch (DataType_) {
    case DataTypeTimestamp: return TimeStampToDateTime(GetRawLargeInt());
    case DataTypeBytes: return static_cast<double>(ImageOf<int64_t>(*this));
    case DataTypeDate: return DateToDateTime(GetRawInteger());
    case DataTypeTime: return TimeToDateTime(GetRawInteger());
    default: FailConversion(ErrorText(), false);
  }
}

// Reads without a target sub-type: text is parsed as year to month, and a number is a count of
// months. Numbers pass through GetAsInteger, so 14.9 gives 14 months and a count beyond 32 bits is
// a range error.
int32_t TVXLValue::GetAsYearMonthInterval() {
  if (IsTextType(DataType_, SubType_)) {
    int32_t V;
    if (!StrToYearMonthInterval(RawString(), SubTypeYearToMonth, V)) FailConversion(ErrorText(), false);
    return V;
  }
  switch (DataType_) {
    case DataTypeYearMonthInterval: return GetRawInteger();
    case DataTypeBytes: return ImageOf<int32_t>(*this);
    case DataTypeSmallInt:
    case DataTypeInteger:
    case DataTypeBigInt:
    case DataTypeFloat:
    case DataTypeDecimal: return GetAsInteger();
    default: FailConversion(ErrorText(), false);
  }
}

int64_t TVXLValue::GetAsDayTimeInterval() {
  if (IsTextType(DataType_, SubType_)) {
    int64_t V;
    if (!StrToDayTimeInterval(RawString(), SubTypeDayToMSecond, V)) FailConversion(ErrorText(), false);
    return V;
  }
  switch (DataType_) {
    case DataTypeDayTimeInterval: return GetRawLargeInt();
    case DataTypeBytes: return ImageOf<int64_t>(*this);
    case DataTypeSmallInt:
    case DataTypeInteger:
    case DataTypeBigInt:
    case DataTypeFloat:
    // A bare number means whole days: 1.5 is cut to 1 and gives 86,400,000. Reading it as 32 bits
    // first is what bounds the product, at about 1.9e17 against a limit near 9.2e18.
    case DataTypeDecimal: return int64_t{GetAsInteger()} * MSecsPerDay;  // cannot overflow
    default: FailConversion(ErrorText(), false);
  }
}

int32_t TVXLValue::GetAsYearMonthIntervalIn(TVXLDataSubTypeCode InSubType) {
  if (IsTextType(DataType_, SubType_)) {
    int32_t V;
    if (!StrToYearMonthInterval(RawString(), InSubType, V)) FailConversion(ErrorText(), false);
    return V;
  }
  switch (DataType_) {
    case DataTypeYearMonthInterval:
      return EncodeYearMonthInterval(DecodeYearMonthInterval(GetRawInteger(), InSubType));
    case DataTypeBytes: return ImageOf<int32_t>(*this);
    case DataTypeSmallInt:
    case DataTypeInteger:
    case DataTypeBigInt:
    case DataTypeFloat:
    case DataTypeDecimal:
      if (InSubType == SubTypeMonth) return GetAsInteger();
      if (InSubType == SubTypeYear) {
        // The product is formed in 64 bits so that the test sees its true value: 178,956,970 years
        // give 2,147,483,640 months and fit, one year more does not.
        const int64_t Months = int64_t{GetAsInteger()} * 12;
        if (!Fits<int32_t>(Months)) FailRange(ErrorText(), false);
        return static_cast<int32_t>(Months);
      }
      break;
    default: break;
  }
  FailConversion(ErrorText(), false);
}

int64_t TVXLValue::GetAsDayTimeIntervalIn(TVXLDataSubTypeCode InSubType) {
  if (IsTextType(DataType_, SubType_)) {
    int64_t V;
    if (!StrToDayTimeInterval(RawString(), InSubType, V)) FailConversion(ErrorText(), false);
    return V;
  }
  switch (DataType_) {
    case DataTypeDayTimeInterval:
      return EncodeDayTimeInterval(DecodeDayTimeInterval(InSubType, GetRawLargeInt()));
    case DataTypeBytes: return ImageOf<int64_t>(*this);
    case DataTypeSmallInt:
    case DataTypeInteger:
    case DataTypeBigInt:
    case DataTypeFloat:
    case DataTypeDecimal: {
      if (!IsSingleDayTimeField(InSubType)) break;
      // Days are limited to 32 bits while the other fields may use all 64, and a fraction is cut
      // before scaling: 1.5 as hours gives 1, then 3,600,000. The checked multiplication below
      // turns an overflow into a range error.
      const int64_t Units = InSubType == SubTypeDay ? GetAsInteger() : GetAsLargeInt();
      int64_t V;
      if (!numeric::MulInt64(Units, DayTimeUnit(InSubType), V)) FailRange(ErrorText(), false);
      return V;
    }
    default: break;
  }
  FailConversion(ErrorText(), false);
}

// Tests for NULL itself, which the typed readers above do not do. A CLOB leaves as text at the
// second test, so the large object case sees only the others. Dates, times and timestamps share
// the DateTime form; intervals go out as raw counts.
TVXLVariant TVXLValue::GetAsVariant() {
  if (GetIsNull()) return TVXLVariant::Null();
  if (IsTextType(DataType_, SubType_)) return TVXLVariant::String(RawString());
  switch (DataType_) {
    case DataTypeBytes:
    case DataTypeLargeObject: return TVXLVariant::ByteArray(GetAsBytes());
    case DataTypeBoolean: return TVXLVariant::Boolean(GetRawBoolean());
    case DataTypeSmallInt: return TVXLVariant::Integer(GetRawSmallInt());
    case DataTypeInteger: return TVXLVariant::Integer(GetRawInteger());
    case DataTypeBigInt: return TVXLVariant::LargeInt(GetRawLargeInt());
    case DataTypeFloat: return TVXLVariant::Double(GetRawFloat());
    case DataTypeDecimal: return TVXLVariant::Currency(GetRawDecimal());
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeTimestamp: return TVXLVariant::DateTime(GetAsDateTime());
    case DataTypeYearMonthInterval: return TVXLVariant::Integer(GetRawInteger());
    case DataTypeDayTimeInterval: return TVXLVariant::LargeInt(GetRawLargeInt());
    case DataTypeUnknown: return TVXLVariant::Null();
    default: FailConversion(ErrorText(), false);
  }
}

void TVXLValue::Assign(TVXLValue& Source) {
  // Beyond saving work, this keeps a large object from being handed its own stream as both source
  // and target.
  if (&Source == this) return;
  if (Source.GetIsNull()) {
    SetNull(true);
    return;
  }
  const int32_t SourceSubType = Source.GetSubType();
  if (IsTextType(Source.GetDataType(), SourceSubType)) {
    // Into a text, Source's blanks are carried as counts (a fixed-length
    // text pads itself): a Char of a large declared size is never spelled
    // out.
    if (IsTextType(DataType_, SubType_)) {
      SetNull(false);
      SetRawTextFrom(Source);
    } else {
      std::string Scratch;
      SetAsString(Source.GetRawTextView(Scratch));
    }
    return;
  }
  switch (Source.GetDataType()) {
    case DataTypeBytes: SetAsBytes(Source.RawBytes()); break;
    case DataTypeLargeObject:
      if (DataType_ == DataTypeLargeObject) {
        // A stream copy of the whole of Source's data.
        SetNull(false);
        // The copy has to start at position 0 to take everything; the old position is put back
        // afterwards so that a reader of Source can carry on where it was.
        if (TVXLMemoryStream* Stream = Source.GetDataStream()) {
          const int64_t Saved = Stream->GetPosition();
          Stream->SetPosition(0);
          SetRawStream(*Stream, static_cast<int32_t>(Stream->GetSize()));
          Stream->SetPosition(Saved);
        } else {
          // A large object with no stream becomes empty content, not NULL, since Source was found
          // to be non-NULL above.
          SetRawBytes({});
        }
      } else {
        // Into any other type a BLOB converts as its bytes.
        SetAsBytes(Source.RawBytes());
      }
      break;
    case DataTypeBoolean: SetAsBoolean(Source.GetRawBoolean()); break;
    case DataTypeSmallInt: SetAsSmallInt(Source.GetRawSmallInt()); break;
    case DataTypeInteger: SetAsInteger(Source.GetRawInteger()); break;
    case DataTypeBigInt: SetAsLargeInt(Source.GetRawLargeInt()); break;
    case DataTypeFloat: SetAsFloat(Source.GetRawFloat()); break;
    case DataTypeDecimal: SetAsDecimalRounded(Source.GetRawDecimal(), Source.GetDecimalRest()); break;
    case DataTypeDate: CarryDate(Source.GetRawInteger()); break;
    case DataTypeTime: CarryTime(Source.GetRawInteger()); break;
    case DataTypeTimestamp: CarryTimestamp(Source.GetRawLargeInt()); break;
    case DataTypeYearMonthInterval: SetAsYearMonthIntervalFrom(Source.GetRawInteger(), SourceSubType); break;
    case DataTypeDayTimeInterval: SetAsDayTimeIntervalFrom(Source.GetRawLargeInt(), SourceSubType); break;
    // A type without a case leaves this value as it was; nothing is raised.
    default: break;
  }
}

}  // namespace vxl
