// The engine's fourteen data types and the rules that keep a typed thing's
// six type attributes consistent.
//
// Every owner of a type (a value cell, a token of the SQL tree, a column, a
// routine parameter) keeps the same six 32-bit attributes:
//   DataType     a TVXLDataTypeCode
//   SubType      a subtype the type admits, else 0
//   Size         the declared size in characters (character types) or bytes
//                (byte and large-object types); 0 for every other type
//   StorageSize  bytes the value occupies in its owner's layout
//   Scale        decimal places 0 .. 4, Decimal only
//   Collation    a collation number, character types and CLOB only
// The procedures below are the one set of rules every owner applies to its
// own fields; they change only the variables passed to them. Owners call a
// setter only when the new value differs from the stored one, and then do
// their own follow-up (resize their data, mark themselves modified).
//
// Codes above 14 are treated like code 0 throughout.
#pragma once

#include <cstdint>
#include <climits>
#include <string>

#include "foundation/vxldatetime.h"

namespace vxl {

using TVXLDataTypeCode = int32_t;

inline constexpr TVXLDataTypeCode DataTypeUnknown = 0;
inline constexpr TVXLDataTypeCode DataTypeCharacter = 1;          // VarChar, Char, GUID
inline constexpr TVXLDataTypeCode DataTypeBytes = 2;              // VarByte, Byte
inline constexpr TVXLDataTypeCode DataTypeLargeObject = 3;        // BLOB, CLOB
inline constexpr TVXLDataTypeCode DataTypeBoolean = 4;
inline constexpr TVXLDataTypeCode DataTypeSmallInt = 5;           // 16-bit signed
inline constexpr TVXLDataTypeCode DataTypeInteger = 6;            // 32-bit signed
inline constexpr TVXLDataTypeCode DataTypeBigInt = 7;             // 64-bit signed
inline constexpr TVXLDataTypeCode DataTypeFloat = 8;              // IEEE double
inline constexpr TVXLDataTypeCode DataTypeDecimal = 9;            // 64-bit, value times 10,000
inline constexpr TVXLDataTypeCode DataTypeDate = 10;              // 32-bit day number
inline constexpr TVXLDataTypeCode DataTypeTime = 11;              // 32-bit ms since midnight
inline constexpr TVXLDataTypeCode DataTypeTimestamp = 12;         // 64-bit ms
inline constexpr TVXLDataTypeCode DataTypeYearMonthInterval = 13; // 32-bit months
inline constexpr TVXLDataTypeCode DataTypeDayTimeInterval = 14;   // 64-bit ms
inline constexpr TVXLDataTypeCode DataTypeMax = 14;
// The decimal places a Decimal holds.
inline constexpr int32_t MaxDecimalScale = 4;

// Subtypes of the character, bytes and large-object types. The interval
// subtypes (SubTypeMonth .. SubTypeDayToMSecond) live with the calendar.
inline constexpr TVXLDataSubTypeCode SubTypeVarChar = 0;
inline constexpr TVXLDataSubTypeCode SubTypeChar = 130;
inline constexpr TVXLDataSubTypeCode SubTypeGUID = 140;
inline constexpr TVXLDataSubTypeCode SubTypeVarByte = 0;
inline constexpr TVXLDataSubTypeCode SubTypeByte = 130;
inline constexpr TVXLDataSubTypeCode SubTypeBLOB = 0;
inline constexpr TVXLDataSubTypeCode SubTypeCLOB = 150;

// Size and storage size of every GUID.
inline constexpr int32_t GUIDSize = 38;

// The largest declared size of a character, bytes or large-object type: the
// size plus the widest length prefix (4 bytes) is still a 32-bit storage
// size. Every owner refuses a larger size (and a negative one) before any
// storage arithmetic sees it.
inline constexpr int32_t MaxDeclaredSize = INT32_MAX - 4;

// True when Size (of any width, so that a sum or product can be tested
// before it is narrowed) is a declared size of 0 .. MaxDeclaredSize.
constexpr bool IsValidDeclaredSize(int64_t Size) { return Size >= 0 && Size <= MaxDeclaredSize; }

// ---- Type tests ----

// 2, 4 or 6.
bool IsValidYearMonthSubType(TVXLDataSubTypeCode SubType);
// One of the fifteen contiguous runs of the day-time field bits.
bool IsValidDayTimeSubType(TVXLDataSubTypeCode SubType);
// Text types: character, and large object of subtype CLOB.
constexpr bool IsTextType(TVXLDataTypeCode DataType, TVXLDataSubTypeCode SubType) {
  return DataType == DataTypeCharacter || (DataType == DataTypeLargeObject && SubType == SubTypeCLOB);
}
// Fixed-length texts: Char and GUID, which read padded with blanks to their
// declared size.
constexpr bool IsFixedTextType(TVXLDataTypeCode DataType, TVXLDataSubTypeCode SubType) {
  return DataType == DataTypeCharacter && SubType != SubTypeVarChar;
}
// Byte types: bytes, and large object of any subtype other than CLOB.
constexpr bool IsByteType(TVXLDataTypeCode DataType, TVXLDataSubTypeCode SubType) {
  return DataType == DataTypeBytes || (DataType == DataTypeLargeObject && SubType != SubTypeCLOB);
}

// ---- Attribute rules ----

// DataType := NewType, then the others normalised for it: the subtype kept
// when the new type admits it, declared and storage sizes kept for
// character and bytes and set to the fixed width for the others (0 for large
// objects), scale 0, collation kept only for character and CLOB. A NewType of
// 0 or above 14 changes nothing but DataType.
void SetTypeAttributes(TVXLDataTypeCode NewType, int32_t& DataType, int32_t& SubType, int32_t& Size,
                       int32_t& StorageSize, int32_t& Scale, int32_t& Collation);

// Stores NewSubType when DataType admits it (a GUID also sets Size and
// StorageSize to 38; a large object given 0 becomes a BLOB with collation 0);
// any other subtype leaves SubType as it was. Types without subtypes get 0.
void SetTypeSubType(TVXLDataTypeCode DataType, TVXLDataSubTypeCode NewSubType, int32_t& SubType,
                    int32_t& Size, int32_t& StorageSize, int32_t& Scale, int32_t& Collation);

// Character and bytes: Size := NewSize and StorageSize := NewSize, plus the
// length prefix for VarChar and VarByte (2 bytes when ShortLengthPrefix, as
// in table rows; else 4). Large objects: both := NewSize. Every other type:
// Size := 0, StorageSize unchanged.
// A character, bytes or large-object NewSize outside 0 .. MaxDeclaredSize
// raises EVXLException 1011 (the range error naming the size and the type)
// and changes nothing: no storage size ever leaves the 32-bit range.
void SetTypeSize(TVXLDataTypeCode DataType, TVXLDataSubTypeCode SubType, int32_t NewSize, int32_t& Size,
                 int32_t& StorageSize, bool ShortLengthPrefix);

// Collation := NewCollation for character types and CLOB; else 0.
void SetTypeCollation(TVXLDataTypeCode DataType, TVXLDataSubTypeCode SubType, int32_t NewCollation,
                      int32_t& Collation);

// Decimal: NewScale stored when 0 .. 4, else the old scale stays. Every other
// type: Scale := 0.
void SetTypeScale(TVXLDataTypeCode DataType, TVXLDataSubTypeCode SubType, int32_t NewScale, int32_t& Scale);

// ---- Names and sizes ----

// "VarChar", "Char", "GUID", "Integer", "Interval Day To Second", ...;
// "Unknown" for code 0, codes above 14 and a subtype the type does not admit.
std::string DataTypeName(TVXLDataTypeCode DataType, TVXLDataSubTypeCode SubType);

// The type as upper-case SQL text: VARCHAR(20), CHAR, GUID, DECIMAL(0,2),
// INTERVAL DAY TO SECOND, ... The empty text for code 0, codes above 14 and
// an interval of an invalid subtype.
std::string DataTypeSQL(TVXLDataTypeCode DataType, TVXLDataSubTypeCode SubType, int32_t Size, int32_t Scale);

// The interval words of an interval type's subtype, upper-cased ("YEAR TO
// MONTH"); the empty text for any other type or an invalid subtype.
std::string IntervalName(TVXLDataTypeCode DataType, TVXLDataSubTypeCode SubType);

// The fixed storage bytes of the type: Size for character, bytes and large
// objects; 1, 2, 4 or 8 for the others; 0 for code 0 and codes above 14.
int32_t DataTypeStorageSize(TVXLDataTypeCode DataType, int32_t Size);

}  // namespace vxl
