/*
 * Keeps the attributes that describe a value's type in agreement with one another and spells types
 * out for messages and SQL text. The functions hold no state: the setters work on attributes the
 * caller passes by reference. The type is set first because that resets or normalises the rest,
 * then the subtype, then size, collation and scale, which are judged by the type and subtype
 * passed in. An unsuitable subtype or scale is dropped silently, while a declared size out of
 * range raises an error. One table of interval words serves both the naming functions and the
 * validity test for day-time subtypes.
 */
#include "sql/vxldatatype.h"

#include <string_view>

#include "foundation/vxlconvert.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlstring.h"

namespace vxl {

namespace {

// The interval words of a valid interval subtype, in display case; empty for
// anything else.
std::string_view IntervalWords(TVXLDataTypeCode DataType, TVXLDataSubTypeCode SubType) {
  // The subtype is looked up only within its own interval type, so a day-time subtype paired with
  // the year-month type gives the empty view. The views point at string literals and stay valid
  // after the return.
  if (DataType == DataTypeYearMonthInterval) {
    switch (SubType) {
      case SubTypeMonth: return "Month";
      case SubTypeYear: return "Year";
      case SubTypeYearToMonth: return "Year To Month";
      default: return {};
    }
  }
  if (DataType == DataTypeDayTimeInterval) {
    switch (SubType) {
      case SubTypeMSecond: return "MSecond";
      case SubTypeSecond: return "Second";
      case SubTypeSecondToMSecond: return "Second To MSecond";
      case SubTypeMinute: return "Minute";
      case SubTypeMinuteToSecond: return "Minute To Second";
      case SubTypeMinuteToMSecond: return "Minute To MSecond";
      case SubTypeHour: return "Hour";
      case SubTypeHourToMinute: return "Hour To Minute";
      case SubTypeHourToSecond: return "Hour To Second";
      case SubTypeHourToMSecond: return "Hour To MSecond";
      case SubTypeDay: return "Day";
      case SubTypeDayToHour: return "Day To Hour";
      case SubTypeDayToMinute: return "Day To Minute";
      case SubTypeDayToSecond: return "Day To Second";
      case SubTypeDayToMSecond: return "Day To MSecond";
      default: return {};
    }
  }
  return {};
}

// "<Name>(<N>)" when N is not 0, else the bare name.
std::string Sized(std::string_view Name, int32_t N) {
  std::string S(Name);
  if (N != 0) {
    S += '(';
    S += IntToStr(N);
    S += ')';
  }
  return S;
}

// Refuses a declared size whose storage size would leave 32 bits.
void CheckDeclaredSize(TVXLDataTypeCode DataType, TVXLDataSubTypeCode SubType, int32_t NewSize) {
  if (IsValidDeclaredSize(NewSize)) return;
  // The inner message names the type and becomes the last argument of the outer one: size -1 on a
  // VarChar reports "size", "-1" and the sentence about permissible values for the VarChar type.
  RaiseVXLError(1011, "An error occurred with the %s %s (%s)",
                {"size", IntToStr(NewSize),
                 FormatVXLMessage("The value is out of the range of permissible values for the %s type",
                                  {DataTypeName(DataType, SubType)})});
}

}  // namespace

bool IsValidYearMonthSubType(TVXLDataSubTypeCode SubType) {
  return SubType == SubTypeMonth || SubType == SubTypeYear || SubType == SubTypeYearToMonth;
}

// Asks the word table, so a day-time subtype added there is at once accepted by SetTypeAttributes
// and SetTypeSubType as well.
bool IsValidDayTimeSubType(TVXLDataSubTypeCode SubType) {
  return !IntervalWords(DataTypeDayTimeInterval, SubType).empty();
}

// Changes the type and makes the other attributes fit it. A subtype code left from the former type
// survives only when the new type has it too; otherwise it becomes 0.
void SetTypeAttributes(TVXLDataTypeCode NewType, int32_t& DataType, int32_t& SubType, int32_t& Size,
                       int32_t& StorageSize, int32_t& Scale, int32_t& Collation) {
  DataType = NewType;
  // A type of fixed width: no subtype, no declared size, no scale, no collation.
  auto Fixed = [&](int32_t Width) {
    SubType = 0;
    Size = 0;
    StorageSize = Width;
    Scale = 0;
    Collation = 0;
  };
  switch (NewType) {
    case DataTypeCharacter:
      // Size, StorageSize and Collation carry over here. Coming from BigInt they are 0, 8 and 0,
      // and stay so until SetTypeSize, or SetTypeSubType with GUID, sets the sizes.
      if (SubType != SubTypeVarChar && SubType != SubTypeChar && SubType != SubTypeGUID) SubType = 0;
      Scale = 0;
      break;
    case DataTypeBytes:
      if (SubType != SubTypeVarByte && SubType != SubTypeByte) SubType = 0;
      Scale = 0;
      Collation = 0;
      break;
    case DataTypeLargeObject:
      if (SubType != SubTypeCLOB) SubType = 0;
      Size = 0;
      StorageSize = 0;
      Scale = 0;
      // Tests the subtype as normalised just above: a CLOB holds text and keeps its collation,
      // other large objects have none.
      if (SubType != SubTypeCLOB) Collation = 0;
      break;
    case DataTypeBoolean: Fixed(1); break;
    case DataTypeSmallInt: Fixed(2); break;
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime: Fixed(4); break;
    case DataTypeBigInt:
    case DataTypeFloat:
    case DataTypeDecimal:
    case DataTypeTimestamp: Fixed(8); break;
    case DataTypeYearMonthInterval: {
      // Read before Fixed runs, because Fixed clears SubType; taken afterwards it would be lost on
      // every call.
      const int32_t Kept = IsValidYearMonthSubType(SubType) ? SubType : 0;
      Fixed(4);
      SubType = Kept;
      break;
    }
    case DataTypeDayTimeInterval: {
      const int32_t Kept = IsValidDayTimeSubType(SubType) ? SubType : 0;
      Fixed(8);
      SubType = Kept;
      break;
    }
    default: break;  // unknown: the other attributes stay as they are
  }
}

// A subtype that does not belong to the type is ignored and the former one stays; types without
// subtypes get 0. Apart from GUID, sizes are not recomputed: a VarChar(20) turned into Char keeps
// a StorageSize of 24 until SetTypeSize runs again.
void SetTypeSubType(TVXLDataTypeCode DataType, TVXLDataSubTypeCode NewSubType, int32_t& SubType,
                    int32_t& Size, int32_t& StorageSize, int32_t& /*Scale*/, int32_t& Collation) {
  switch (DataType) {
    case DataTypeCharacter:
      if (NewSubType == SubTypeVarChar || NewSubType == SubTypeChar || NewSubType == SubTypeGUID) {
        SubType = NewSubType;
        // A GUID has one fixed length, so both sizes are set here without a call to SetTypeSize.
        if (NewSubType == SubTypeGUID) {
          Size = GUIDSize;
          StorageSize = GUIDSize;
        }
      }
      break;
    case DataTypeBytes:
      if (NewSubType == SubTypeVarByte || NewSubType == SubTypeByte) SubType = NewSubType;
      break;
    case DataTypeLargeObject:
      if (NewSubType == SubTypeCLOB) {
        SubType = NewSubType;
      } else if (NewSubType == SubTypeBLOB) {
        SubType = NewSubType;
        Collation = 0;
      }
      break;
    case DataTypeYearMonthInterval:
      if (IsValidYearMonthSubType(NewSubType)) SubType = NewSubType;
      break;
    case DataTypeDayTimeInterval:
      if (IsValidDayTimeSubType(NewSubType)) SubType = NewSubType;
      break;
    default: SubType = 0; break;
  }
}

void SetTypeSize(TVXLDataTypeCode DataType, TVXLDataSubTypeCode SubType, int32_t NewSize, int32_t& Size,
                 int32_t& StorageSize, bool ShortLengthPrefix) {
  switch (DataType) {
    case DataTypeCharacter:
    case DataTypeBytes:
      // Checked before either size is written, so a refused size leaves both as they were.
      CheckDeclaredSize(DataType, SubType, NewSize);
      Size = NewSize;
      StorageSize = NewSize;
      // VarChar and VarByte (subtype 0 of both) carry their length prefix.
      if (SubType == 0) StorageSize += ShortLengthPrefix ? 2 : 4;
      break;
    case DataTypeLargeObject:
      CheckDeclaredSize(DataType, SubType, NewSize);
      Size = NewSize;
      StorageSize = NewSize;
      break;
    // StorageSize is left alone: for fixed-width types it is the width SetTypeAttributes stored.
    default: Size = 0; break;
  }
}

void SetTypeCollation(TVXLDataTypeCode DataType, TVXLDataSubTypeCode SubType, int32_t NewCollation,
                      int32_t& Collation) {
  // Depends on the subtype as well as the type, so the subtype must be final before the collation
  // is set, or the collation may be cleared.
  Collation = IsTextType(DataType, SubType) ? NewCollation : 0;
}

void SetTypeScale(TVXLDataTypeCode DataType, TVXLDataSubTypeCode /*SubType*/, int32_t NewScale,
                  int32_t& Scale) {
  // For a Decimal, a scale outside 0 to MaxDecimalScale is ignored and the former scale stays.
  if (DataType != DataTypeDecimal)
    Scale = 0;
  else if (NewScale >= 0 && NewScale <= MaxDecimalScale)
    Scale = NewScale;
}

// A known type with a subtype that is not its own leaves the switch and is named "Unknown", like
// an unknown type.
std::string DataTypeName(TVXLDataTypeCode DataType, TVXLDataSubTypeCode SubType) {
  switch (DataType) {
    case DataTypeCharacter:
      if (SubType == SubTypeVarChar) return "VarChar";
      if (SubType == SubTypeChar) return "Char";
      if (SubType == SubTypeGUID) return "GUID";
      break;
    case DataTypeBytes:
      if (SubType == SubTypeVarByte) return "VarByte";
      if (SubType == SubTypeByte) return "Byte";
      break;
    case DataTypeLargeObject:
      if (SubType == SubTypeBLOB) return "BLOB";
      if (SubType == SubTypeCLOB) return "CLOB";
      break;
    case DataTypeBoolean: return "Boolean";
    case DataTypeSmallInt: return "SmallInt";
    case DataTypeInteger: return "Integer";
    case DataTypeBigInt: return "BigInt";
    case DataTypeFloat: return "Float";
    case DataTypeDecimal: return "Decimal";
    case DataTypeDate: return "Date";
    case DataTypeTime: return "Time";
    case DataTypeTimestamp: return "Timestamp";
    case DataTypeYearMonthInterval:
    case DataTypeDayTimeInterval: {
      const std::string_view Words = IntervalWords(DataType, SubType);
      if (!Words.empty()) return "Interval " + std::string(Words);
      break;
    }
    default: break;
  }
  return "Unknown";
}

// Size 20 on a VarChar gives "VARCHAR(20)", size 0 plain "VARCHAR", and a Decimal of scale 2
// "DECIMAL(0,2)". Unlike DataTypeName, an unrecognised character or bytes subtype is written as
// the variable-length type.
std::string DataTypeSQL(TVXLDataTypeCode DataType, TVXLDataSubTypeCode SubType, int32_t Size, int32_t Scale) {
  std::string S;
  switch (DataType) {
    case DataTypeCharacter:
      if (SubType == SubTypeChar)
        S = Sized("Char", Size);
      else if (SubType == SubTypeGUID)
        S = "GUID";
      else
        S = Sized("VarChar", Size);
      break;
    case DataTypeBytes: S = Sized(SubType == SubTypeByte ? "Byte" : "VarByte", Size); break;
    case DataTypeLargeObject: S = SubType == SubTypeCLOB ? "CLOB" : "BLOB"; break;
    case DataTypeDecimal:
      // No attribute holds a precision: the precision written is always 0.
      S = Scale != 0 ? "Decimal(0," + IntToStr(Scale) + ")" : "Decimal";
      break;
    case DataTypeYearMonthInterval:
    case DataTypeDayTimeInterval:
      // An interval without a valid subtype gives an empty string, where DataTypeName alone would
      // put "Unknown" into the SQL text.
      if (!IntervalWords(DataType, SubType).empty()) S = DataTypeName(DataType, SubType);
      break;
    default:
      // The range test keeps codes outside the known types empty for the same reason.
      if (DataType >= DataTypeBoolean && DataType <= DataTypeMax) S = DataTypeName(DataType, SubType);
      break;
  }
  return UpperCase(S);
}

// The words without the "INTERVAL" prefix, such as "DAY TO HOUR"; empty when the type is no
// interval or the subtype is not valid for it.
std::string IntervalName(TVXLDataTypeCode DataType, TVXLDataSubTypeCode SubType) {
  return UpperCase(IntervalWords(DataType, SubType));
}

// Counts no length prefix: a VarChar of size 20 gives 20 here, where SetTypeSize stores 24. The
// fixed widths repeat those in SetTypeAttributes, and the two must change together.
int32_t DataTypeStorageSize(TVXLDataTypeCode DataType, int32_t Size) {
  switch (DataType) {
    case DataTypeCharacter:
    case DataTypeBytes:
    case DataTypeLargeObject: return Size;
    case DataTypeBoolean: return 1;
    case DataTypeSmallInt: return 2;
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeYearMonthInterval: return 4;
    case DataTypeBigInt:
    case DataTypeFloat:
    case DataTypeDecimal:
    case DataTypeTimestamp:
    case DataTypeDayTimeInterval: return 8;
    default: return 0;
  }
}

}  // namespace vxl
