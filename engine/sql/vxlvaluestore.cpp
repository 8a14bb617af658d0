// Giving a value any representation (the SetAs side of the conversion
// matrix). Every SetAs first makes the value non-NULL; a failure raises with
// the incoming value's text and ShowValue True.
#include <cstring>

#include "foundation/vxlconvert.h"
#include "foundation/vxldatetime.h"
#include "foundation/vxlmath.h"
#include "sql/vxlvalue.h"
#include "sql/vxlvaluenumeric.h"

namespace vxl {

namespace {

using numeric::Fits;

// Stores a value that arrives in one representation into a TVXLValue whose own type stays as
// declared. A setter clears the NULL flag, deals with text targets by formatting, then switches on
// DataType_ to the raw setter for that type. Whole numbers bound for an integer type meet in
// SetRawWhole, and numbers bound for an interval go through the two Units methods, which scale by
// SubType_. SetAsVariant sits on top and picks a setter by the variant's tag. FailConversion
// reports a pair of types or a text that does not convert, FailRange a value that does not fit;
// code after either call relies on it not returning.
template <typename T>
TVXLBytes StoredBytesOf(T V) {
  TVXLBytes B(sizeof(T));
  std::memcpy(B.data(), &V, sizeof(T));
  return B;
}

// The first sizeof(T) bytes of B as the binary image of a T; missing bytes
// are zero.
template <typename T>
T ImageIn(const TVXLBytes& B) {
  // R starts as zero so that a short B leaves the remaining bytes defined, and bytes past
  // sizeof(T) are ignored: ten bytes read as an int32_t use the first four. The image is in the
  // byte order of the machine, matching what StoredBytesOf writes.
  T R{};
  std::memcpy(&R, B.data(), std::min(sizeof(T), B.size()));
  return R;
}

}  // namespace

bool TVXLValue::SetRawWhole(int64_t I) {
  switch (DataType_) {
    case DataTypeSmallInt:
      if (!Fits<int16_t>(I)) return false;
      SetRawSmallInt(static_cast<int16_t>(I));
      break;
    case DataTypeInteger:
      if (!Fits<int32_t>(I)) return false;
      SetRawInteger(static_cast<int32_t>(I));
      break;
    default: SetRawLargeInt(I);
  }
  return true;
}

void TVXLValue::SetAsString(std::string_view V) {
  SetNull(false);
  // Whether a value is text depends on type and subtype together, so it has to be settled before
  // the switch, which looks at the type alone.
  if (IsTextType(DataType_, SubType_)) {
    SetRawString(V);
    return;
  }
  const std::string S(V);
  // The cases below use their parsed local straight after Fail with no return between, and after a
  // failed parse that local may hold nothing. Fail must therefore leave by raising.
  auto Fail = [&]() { FailConversion(S, true); };
  switch (DataType_) {
    case DataTypeBytes:
    case DataTypeLargeObject: {
      TVXLBytes B;
      if (!HexToBytes(S, B)) Fail();
      SetRawBytes(B);
      break;
    }
    case DataTypeBoolean: {
      bool B;
      if (!StrToBool(S, B)) Fail();
      SetRawBoolean(B);
      break;
    }
    case DataTypeSmallInt:
    case DataTypeInteger:
    case DataTypeBigInt: {
      int64_t I;
      if (!TryStrToInt64(S, I)) Fail();
      // Two failures are kept apart: "abc" is no number and fails as a conversion, while "70000"
      // parses but is out of range for a SmallInt.
      if (!SetRawWhole(I)) FailRange(S, true);
      break;
    }
    case DataTypeFloat: {
      double F;
      if (!StrToFloat(S, F)) Fail();
      SetRawFloat(F);
      break;
    }
    case DataTypeDecimal: {
      Decimal D;
      int32_t Rest;
      // Rest carries what D's four decimal places cannot hold. It goes to RoundCurrency together
      // with D, so that rounding to Scale_ can still take it into account.
      if (!StrToCurrencyRest(S, D, Rest)) Fail();
      SetRawDecimal(RoundCurrency(Scale_, D, Rest));
      break;
    }
    case DataTypeDate:
    case DataTypeTime: {
      int32_t I;
      // Dates and times of day are both kept as a 32-bit integer; only the parser differs.
      if (!(DataType_ == DataTypeDate ? StrToDate(S, I) : StrToTime(S, I))) Fail();
      SetRawInteger(I);
      break;
    }
    case DataTypeTimestamp: {
      int64_t I;
      if (!StrToTimeStamp(S, I)) Fail();
      SetRawLargeInt(I);
      break;
    }
    case DataTypeYearMonthInterval: {
      int32_t I;
      // The target's subtype goes to the parser because the same digits mean different amounts in
      // a year and in a month interval.
      if (!StrToYearMonthInterval(S, SubType_, I)) Fail();
      SetRawInteger(I);
      break;
    }
    case DataTypeDayTimeInterval: {
      int64_t I;
      if (!StrToDayTimeInterval(S, SubType_, I)) Fail();
      SetRawLargeInt(I);
      break;
    }
    default: Fail();
  }
}

void TVXLValue::SetAsBytes(const TVXLBytes& V) {
  SetNull(false);
  if (IsTextType(DataType_, SubType_)) {
    // The bytes become the text as they are, not as hex, and the explicit length keeps zero bytes
    // inside it. SetAsString goes the other way by a different rule: it reads hex for a byte
    // target.
    SetRawString(std::string_view(reinterpret_cast<const char*>(V.data()), V.size()));
    return;
  }
  switch (DataType_) {
    case DataTypeBytes:
    case DataTypeLargeObject: SetRawBytes(V); break;
    // From here on the bytes are taken as the raw stored form, neither parsed nor scaled. A
    // Boolean looks at the first byte alone, and any nonzero value there is stored as true; an
    // empty V gives false.
    case DataTypeBoolean: SetRawBoolean(ImageIn<uint8_t>(V) != 0); break;
    case DataTypeSmallInt: SetRawSmallInt(ImageIn<int16_t>(V)); break;
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeYearMonthInterval: SetRawInteger(ImageIn<int32_t>(V)); break;
    case DataTypeBigInt:
    case DataTypeTimestamp:
    case DataTypeDayTimeInterval: SetRawLargeInt(ImageIn<int64_t>(V)); break;
    case DataTypeFloat: SetRawFloat(ImageIn<double>(V)); break;
    // The image must already be a scaled integer: 15000 stands for 1.5.
    case DataTypeDecimal: SetRawDecimal(ImageIn<int64_t>(V)); break;
    default: FailConversion(BytesToHex(V), true);
  }
}

void TVXLValue::SetAsBoolean(bool V) {
  SetNull(false);
  if (IsTextType(DataType_, SubType_)) {
    SetRawString(BoolToStr(V));
    return;
  }
  switch (DataType_) {
    case DataTypeBoolean: SetRawBoolean(V); break;
    // One byte, the same width SetAsBytes reads back for a Boolean.
    case DataTypeBytes: SetRawBytes(StoredBytesOf<uint8_t>(V ? 1 : 0)); break;
    case DataTypeSmallInt: SetRawSmallInt(V ? 1 : 0); break;
    case DataTypeInteger: SetRawInteger(V ? 1 : 0); break;
    case DataTypeBigInt: SetRawLargeInt(V ? 1 : 0); break;
    case DataTypeFloat: SetRawFloat(V ? 1.0 : 0.0); break;
    // DecimalScale is the raw form of 1, so there are no decimal places to round.
    case DataTypeDecimal: SetRawDecimal(V ? DecimalScale : 0); break;
    default: FailConversion(BoolToStr(V), true);
  }
}

void TVXLValue::SetAsSmallInt(int16_t V) {
  SetNull(false);
  if (IsTextType(DataType_, SubType_)) {
    SetRawString(IntToStr(V));
    return;
  }
  switch (DataType_) {
    case DataTypeSmallInt: SetRawSmallInt(V); break;
    case DataTypeBytes: SetRawBytes(StoredBytesOf(V)); break;
    case DataTypeBoolean: SetRawBoolean(V != 0); break;
    case DataTypeInteger: SetRawInteger(V); break;
    case DataTypeBigInt: SetRawLargeInt(V); break;
    case DataTypeFloat: SetRawFloat(V); break;
    case DataTypeDecimal: SetRawDecimal(RoundCurrency(Scale_, int64_t{V} * DecimalScale)); break;
    // For an interval target the number counts units of the target's subtype, so 3 stored in a
    // year interval means three years.
    case DataTypeYearMonthInterval: SetYearMonthIntervalUnits(V); break;
    case DataTypeDayTimeInterval: SetDayTimeIntervalUnits(V); break;
    default: FailConversion(IntToStr(V), true);
  }
}

void TVXLValue::SetAsInteger(int32_t V) {
  // Checked before anything changes, as SetAsTime does.
  if (DataType_ == DataTypeTime && !IsTimeOfDay(V)) FailRange(IntToStr(V), true);
  SetNull(false);
  if (IsTextType(DataType_, SubType_)) {
    SetRawString(IntToStr(V));
    return;
  }
  switch (DataType_) {
    // Date and Time share Integer's raw store, so the number goes in unscaled. A Time gets here
    // only after the check at the top.
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime: SetRawInteger(V); break;
    case DataTypeBytes: SetRawBytes(StoredBytesOf(V)); break;
    case DataTypeBoolean: SetRawBoolean(V != 0); break;
    case DataTypeSmallInt:
    case DataTypeBigInt:
      if (!SetRawWhole(V)) FailRange(IntToStr(V), true);
      break;
    case DataTypeFloat: SetRawFloat(V); break;
    // V is widened before the multiplication: 2,147,483,647 times 10,000 is far beyond 32 bits but
    // well within 64, which is why no overflow test is needed here, unlike in SetAsLargeInt.
    case DataTypeDecimal: SetRawDecimal(RoundCurrency(Scale_, int64_t{V} * DecimalScale)); break;
    case DataTypeYearMonthInterval: SetYearMonthIntervalUnits(V); break;
    case DataTypeDayTimeInterval: SetDayTimeIntervalUnits(V); break;
    default: FailConversion(IntToStr(V), true);
  }
}

void TVXLValue::SetAsLargeInt(int64_t V) {
  SetNull(false);
  if (IsTextType(DataType_, SubType_)) {
    SetRawString(Int64ToStr(V));
    return;
  }
  switch (DataType_) {
    case DataTypeBigInt:
    case DataTypeTimestamp: SetRawLargeInt(V); break;
    case DataTypeBytes: SetRawBytes(StoredBytesOf(V)); break;
    case DataTypeBoolean: SetRawBoolean(V != 0); break;
    case DataTypeSmallInt:
    case DataTypeInteger:
      if (!SetRawWhole(V)) FailRange(Int64ToStr(V), true);
      break;
    case DataTypeFloat: SetRawFloat(static_cast<double>(V)); break;
    case DataTypeDecimal: {
      Decimal D;
      // A 64-bit V can overflow once scaled: 1,000,000,000,000,000 times 10,000 is 10^19, above
      // the int64_t limit of about 9.22 * 10^18.
      if (!numeric::MulInt64(V, DecimalScale, D)) FailRange(Int64ToStr(V), true);
      SetRawDecimal(RoundCurrency(Scale_, D));
      break;
    }
    case DataTypeYearMonthInterval:
      // Checked before the cast, which would otherwise cut the number to its low 32 bits without
      // notice.
      if (!Fits<int32_t>(V)) FailRange(Int64ToStr(V), true);
      SetYearMonthIntervalUnits(static_cast<int32_t>(V));
      break;
    case DataTypeDayTimeInterval: SetDayTimeIntervalUnits(V); break;
    default: FailConversion(Int64ToStr(V), true);
  }
}

void TVXLValue::SetAsDecimal(Decimal V) {
  SetNull(false);
  if (IsTextType(DataType_, SubType_)) {
    SetRawString(CurrencyToStr(V));
    return;
  }
  switch (DataType_) {
    case DataTypeDecimal: SetRawDecimal(RoundCurrency(Scale_, V)); break;
    case DataTypeBytes: SetRawBytes(StoredBytesOf(V)); break;
    // Tests the scaled integer, so even 0.0001 counts as true.
    case DataTypeBoolean: SetRawBoolean(V != 0); break;
    case DataTypeSmallInt:
    case DataTypeInteger:
    case DataTypeBigInt:
      // Integer division drops the decimal places toward zero without rounding: 29999 (2.9999)
      // gives 2 and -19999 gives -1.
      if (!SetRawWhole(V / DecimalScale)) FailRange(CurrencyToStr(V), true);
      break;
    case DataTypeFloat: SetRawFloat(numeric::DecimalToFloat(V)); break;
    default: FailConversion(CurrencyToStr(V), true);
  }
}

// Rest matters only where rounding to Scale_ takes place, in a Decimal target. Other targets take
// V alone by way of SetAsDecimal.
void TVXLValue::SetAsDecimalRounded(Decimal V, int32_t Rest) {
  if (DataType_ != DataTypeDecimal || IsTextType(DataType_, SubType_)) {
    SetAsDecimal(V);
    return;
  }
  SetNull(false);
  SetRawDecimal(RoundCurrency(Scale_, V, Rest));
}

// Rest_ counts only while the value still holds the decimal it was kept for. The comparison with
// RestOf_ discards it once another decimal has been stored, and the NULL test comes before the raw
// value is read.
int32_t TVXLValue::GetDecimalRest() {
  if (Rest_ == 0 || DataType_ != DataTypeDecimal || GetIsNull() || GetRawDecimal() != RestOf_) return 0;
  return Rest_;
}

// Call this after the store, since it compares V with what the value now holds. If V was 12345 and
// the value keeps 12300 at two places, the remainder no longer belongs to it and 0 is kept.
void TVXLValue::KeepDecimalRest(Decimal V, int32_t Rest) {
  const bool Holds = DataType_ == DataTypeDecimal && !GetIsNull() && GetRawDecimal() == V;
  RestOf_ = V;
  Rest_ = Holds ? Rest : 0;
}

void TVXLValue::SetAsFloat(double V) {
  SetNull(false);
  if (IsTextType(DataType_, SubType_)) {
    SetRawString(FloatToStr(V));
    return;
  }
  // Declared ahead of the switch because C++ does not let later case labels jump past an
  // initialized local.
  int64_t Truncated = 0;
  switch (DataType_) {
    case DataTypeFloat: SetRawFloat(V); break;
    case DataTypeBytes: SetRawBytes(StoredBytesOf(V)); break;
    case DataTypeBoolean: SetRawBoolean(V != 0.0); break;
    case DataTypeSmallInt:
    case DataTypeInteger:
    case DataTypeBigInt:
      // The order matters: Truncated is meaningful only once TruncToInt64 has succeeded. 40000.7
      // passes that step as 40000 and is then refused by SetRawWhole for a SmallInt.
      if (!numeric::TruncToInt64(V, Truncated) || !SetRawWhole(Truncated)) FailRange(FloatToStr(V), true);
      break;
    case DataTypeDecimal: {
      Decimal D;
      // Runs for each scale and refuses what a Decimal cannot hold. Below MaxDecimalScale its D is
      // then replaced by that of FloatToCurrencyRest; at full scale D stays and Rest remains 0.
      if (!numeric::FloatToDecimal(V, D)) FailRange(FloatToStr(V), true);
      // Four places keep the rounding of the binary value; fewer are
      // rounded once from the decimal value the Float stands for.
      int32_t Rest = 0;
      if (Scale_ < MaxDecimalScale && !FloatToCurrencyRest(V, D, Rest)) FailRange(FloatToStr(V), true);
      SetRawDecimal(RoundCurrency(Scale_, D, Rest));
      break;
    }
    default: FailConversion(FloatToStr(V), true);
  }
}

void TVXLValue::SetAsDate(int32_t V) {
  // A day off the calendar is no date: nothing of it is kept, not even the
  // NULL flag's change.
  if (!IsCalendarDay(V)) FailRange(std::to_string(V), true);
  CarryDate(V);
}

// Does the storing for SetAsDate without a calendar check of its own, so a caller that comes
// straight here gets none. A Time target has no use for a day and ends in FailConversion.
void TVXLValue::CarryDate(int32_t V) {
  SetNull(false);
  if (IsTextType(DataType_, SubType_)) {
    SetRawString(DateToStr(V));
    return;
  }
  switch (DataType_) {
    case DataTypeDate: SetRawInteger(V); break;
    case DataTypeBytes: SetRawBytes(StoredBytesOf(V)); break;
    case DataTypeTimestamp: SetRawLargeInt(DateToTimeStamp(V)); break;
    default: FailConversion(DateToStr(V), true);
  }
}

void TVXLValue::SetAsTime(int32_t V) {
  // Comes before CarryTime clears the NULL flag, so a refused time leaves the value as it was.
  if (!IsTimeOfDay(V)) FailRange(std::to_string(V), true);
  CarryTime(V);
}

void TVXLValue::CarryTime(int32_t V) {
  SetNull(false);
  if (IsTextType(DataType_, SubType_)) {
    SetRawString(TimeToStr(V));
    return;
  }
  switch (DataType_) {
    case DataTypeTime: SetRawInteger(V); break;
    case DataTypeBytes: SetRawBytes(StoredBytesOf(V)); break;
    // A time alone has no day, so the current date supplies it, and the same V stored on two days
    // gives two timestamps. V is added as it is because both count in the same unit.
    case DataTypeTimestamp: SetRawLargeInt(DateToTimeStamp(CurrentDate(false)) + V); break;
    default: FailConversion(TimeToStr(V), true);
  }
}

void TVXLValue::SetAsTimestamp(int64_t V) {
  if (!IsCalendarTimeStamp(V)) FailRange(std::to_string(V), true);
  CarryTimestamp(V);
}

void TVXLValue::CarryTimestamp(int64_t V) {
  SetNull(false);
  if (IsTextType(DataType_, SubType_)) {
    SetRawString(TimeStampToStr(V));
    return;
  }
  switch (DataType_) {
    case DataTypeTimestamp: SetRawLargeInt(V); break;
    case DataTypeBytes: SetRawBytes(StoredBytesOf(V)); break;
    // A Date target keeps only the day and a Time target only the time of day; the other half is
    // dropped without an error.
    case DataTypeDate: SetRawInteger(TimeStampToDate(V)); break;
    case DataTypeTime: SetRawInteger(TimeStampToTime(V)); break;
    default: FailConversion(TimeStampToStr(V), true);
  }
}

void TVXLValue::SetAsDateTime(double V) {
  SetNull(false);
  const int64_t TimeStamp = DateTimeToTimeStamp(V);
  // A date-time value off the calendar (NaN, infinite, before 0001-01-01
  // or after 9999-12-31) has no timestamp: it fails as an integer beyond
  // its type does instead of storing a date that is no date.
  if (TimeStamp == 0) FailRange(FloatToStr(V), true);
  // Placed after the check, so a value without a timestamp is not formatted as text either.
  if (IsTextType(DataType_, SubType_)) {
    SetRawString(TimeStampToStr(TimeStamp));
    return;
  }
  switch (DataType_) {
    case DataTypeTimestamp: SetRawLargeInt(TimeStamp); break;
    case DataTypeBytes: SetRawBytes(StoredBytesOf(TimeStamp)); break;
    case DataTypeDate: SetRawInteger(DateTimeToDate(V)); break;
    case DataTypeTime: SetRawInteger(DateTimeToTime(V)); break;
    default: FailConversion(TimeStampToStr(TimeStamp), true);
  }
}

// The full year-to-month subtype spans two fields, so by this route a numeric target fails;
// SetAsYearMonthIntervalFrom converts to a number only for a single field.
void TVXLValue::SetAsYearMonthInterval(int32_t V) { SetAsYearMonthIntervalFrom(V, SubTypeYearToMonth); }

void TVXLValue::SetAsDayTimeInterval(int64_t V) { SetAsDayTimeIntervalFrom(V, SubTypeDayToMSecond); }

void TVXLValue::SetAsYearMonthIntervalFrom(int32_t V, TVXLDataSubTypeCode FromSubType) {
  SetNull(false);
  if (IsTextType(DataType_, SubType_)) {
    SetRawString(YearMonthIntervalToStr(V, FromSubType));
    return;
  }
  switch (DataType_) {
    // These cases return instead of breaking because leaving the switch leads to the failure at
    // the end. The count of months is stored whatever the subtypes of source and target are.
    case DataTypeYearMonthInterval: SetRawInteger(V); return;
    case DataTypeBytes: SetRawBytes(StoredBytesOf(V)); return;
    case DataTypeSmallInt:
    case DataTypeInteger:
    case DataTypeBigInt:
    case DataTypeFloat:
    case DataTypeDecimal:
      if (FromSubType == SubTypeMonth) {
        SetAsInteger(V);
        return;
      }
      // The raw value is in months, so it is decoded first: 24 becomes 2 years. SetAsInteger then
      // runs the whole dispatch again for the numeric target, with its range checks.
      if (FromSubType == SubTypeYear) {
        SetAsInteger(DecodeYearMonthInterval(V, SubTypeYear).Years);
        return;
      }
      break;
    default: break;
  }
  FailConversion(YearMonthIntervalToStr(V, FromSubType), true);
}

void TVXLValue::SetAsDayTimeIntervalFrom(int64_t V, TVXLDataSubTypeCode FromSubType) {
  SetNull(false);
  if (IsTextType(DataType_, SubType_)) {
    SetRawString(DayTimeIntervalToStr(FromSubType, V));
    return;
  }
  switch (DataType_) {
    case DataTypeDayTimeInterval: SetRawLargeInt(V); return;
    case DataTypeBytes: SetRawBytes(StoredBytesOf(V)); return;
    case DataTypeSmallInt:
    case DataTypeInteger:
    case DataTypeBigInt:
    case DataTypeFloat:
    case DataTypeDecimal: {
      const TVXLDayTimeParts P = DecodeDayTimeInterval(FromSubType, V);
      // Only an interval of one field reads as a single number. Other subtypes, such as
      // SubTypeDayToMSecond, break out to the conversion failure below.
      switch (FromSubType) {
        case SubTypeDay:
          if (!Fits<int32_t>(P.Days)) FailRange(DayTimeIntervalToStr(FromSubType, V), true);
          SetAsInteger(static_cast<int32_t>(P.Days));
          return;
        case SubTypeHour: SetAsLargeInt(P.Hours); return;
        case SubTypeMinute: SetAsLargeInt(P.Minutes); return;
        case SubTypeSecond: SetAsLargeInt(P.Seconds); return;
        case SubTypeMSecond: SetAsLargeInt(P.MSeconds); return;
        default: break;
      }
      break;
    }
    default: break;
  }
  FailConversion(DayTimeIntervalToStr(FromSubType, V), true);
}

// Turns a count of the subtype's units into the months that are stored. The product is formed in
// 64 bits so that it can be tested: 200,000,000 years are 2,400,000,000 months and fail the range
// check. A subtype with two fields gives no single unit, so it fails as a conversion.
void TVXLValue::SetYearMonthIntervalUnits(int32_t N) {
  switch (SubType_) {
    case SubTypeYear: {
      const int64_t Months = int64_t{N} * 12;
      if (!Fits<int32_t>(Months)) FailRange(IntToStr(N), true);
      SetRawInteger(static_cast<int32_t>(Months));
      break;
    }
    case SubTypeMonth: SetRawInteger(N); break;
    default: FailConversion(IntToStr(N), true);
  }
}

void TVXLValue::SetDayTimeIntervalUnits(int64_t N) {
  // Units is what gets multiplied, while N stays untouched for the error text. Only the day case
  // changes Units: 4,294,967,297 wraps to 1 day.
  int64_t Units = N;
  int64_t Unit;
  switch (SubType_) {
    case SubTypeDay:
      // Days count in 32 bits: the low 32 bits of N, wrapped.
      Units = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(N)));
      Unit = MSecsPerDay;
      break;
    case SubTypeHour: Unit = MSecsPerHour; break;
    case SubTypeMinute: Unit = MSecsPerMinute; break;
    case SubTypeSecond: Unit = MSecsPerSecond; break;
    case SubTypeMSecond: Unit = 1; break;
    default: FailConversion(Int64ToStr(N), true);
  }
  int64_t V;
  // The result is in milliseconds, so 3 hours become 10,800,000. Wrapped days cannot overflow
  // here, as 2^31 days are only about 1.86 * 10^17 milliseconds; large counts of the longer units
  // among the others can.
  if (!numeric::MulInt64(Units, Unit, V)) FailRange(Int64ToStr(N), true);
  SetRawLargeInt(V);
}

void TVXLValue::SetAsVariant(const TVXLVariant& V) {
  // Null and Empty both make the value NULL, and no setter runs for them.
  SetNull(V.IsNull() || V.IsEmpty());
  if (GetIsNull()) return;
  const bool ByteTarget = IsByteType(DataType_, SubType_);
  if (IsVariantArray(V)) {
    // An array is accepted by byte targets alone, although SetAsBytes would also take an image for
    // other types.
    if (!ByteTarget) FailConversion(BytesToHex(V.Bytes), false);
    SetAsBytes(V.Bytes);
    return;
  }
  // Integer kinds narrower than what they are stored as must still fit.
  auto Narrow = [&](auto Tag) {
    using T = decltype(Tag);
    // Tag is passed only for its type. A varLongWord of 3,000,000,000 fails here because the
    // engine takes it as a signed 32-bit integer.
    if (!Fits<T>(V.Int)) FailRange(Int64ToStr(V.Int), true);
    return static_cast<T>(V.Int);
  };
  switch (V.VarType) {
    case varBoolean: SetAsBoolean(V.Int != 0); break;
    case varSmallint:
    case varByte: SetAsSmallInt(Narrow(int16_t{})); break;
    case varInteger:
    case varWord:
    case varLongWord: SetAsInteger(Narrow(int32_t{})); break;
    case varInt64: SetAsLargeInt(V.Int); break;
    case varSingle:
    case varDouble: SetAsFloat(V.Float); break;
    // Int already holds the scaled decimal, so it must not be multiplied again.
    case varCurrency: SetAsDecimal(V.Int); break;
    case varDate: SetAsDateTime(V.Float); break;
    case varOleStr:
    case varStrArg:
    case varString:
      // A string bound for a byte target is copied character by character: "4142" gives four
      // bytes, where SetAsString would read it as hex and give two.
      if (ByteTarget)
        SetAsBytes(TVXLBytes(V.Str.begin(), V.Str.end()));
      else
        SetAsString(V.Str);
      break;
    default: FailConversion({}, true);
  }
}

}  // namespace vxl
