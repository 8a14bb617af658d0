/*
 * Checks the free functions that keep a column type's six attributes consistent and those that
 * turn type codes into names, SQL text and storage sizes. The setters change the caller's
 * variables in place, so the tests start from known attributes, make one call and compare what is
 * left. Most tests are tables of rows run through a loop, using bare numeric codes; the display
 * name table further down shows which code stands for which type. No state is shared between
 * tests.
 */
#include "sql/vxldatatype.h"

#include <gtest/gtest.h>

#include "foundation/vxlerror.h"

namespace vxl {
namespace datatype_test {
namespace {

// The six attributes as an owner keeps them.
struct Attrs {
  // Rows below fill these by position, so the order of the fields is part of every table: type,
  // subtype, size, storage, scale, collation.
  int32_t DataType = 0, SubType = 0, Size = 0, StorageSize = 0, Scale = 0, Collation = 0;
  // Compares all six fields, so a row also fails when a setter touches an attribute it should have
  // left alone.
  bool operator==(const Attrs&) const = default;
};

// Found through the namespace of Attrs, both by the messages written out in the loops and by
// GoogleTest when it prints two unequal values.
std::ostream& operator<<(std::ostream& Os, const Attrs& A) {
  return Os << "{type " << A.DataType << ", sub " << A.SubType << ", size " << A.Size << ", storage "
            << A.StorageSize << ", scale " << A.Scale << ", coll " << A.Collation << "}";
}

// A is a copy whose fields are handed over to be changed in place, so the row it came from stays
// intact for the failure message.
Attrs WithType(Attrs A, int32_t NewType) {
  SetTypeAttributes(NewType, A.DataType, A.SubType, A.Size, A.StorageSize, A.Scale, A.Collation);
  return A;
}

// The type is only an input here: it decides whether NewSubType is admitted, and the remaining
// fields are adjusted to the outcome.
Attrs WithSubType(Attrs A, int32_t NewSubType) {
  SetTypeSubType(A.DataType, NewSubType, A.SubType, A.Size, A.StorageSize, A.Scale, A.Collation);
  return A;
}

TEST(DataTypeAttributes, SetTypeNormalisesTheOtherAttributes) {
  // Nonzero, so that a collation that was dropped can be told from one that was kept.
  const int32_t Coll = 0x100409;
  // A kept subtype is judged against the new type, not the old one: from {14, 6} to type 13 the 6
  // stays, as 13 admits it, while 240 becomes 0. In both rows the storage goes from 8 to 4.
  struct Case {
    Attrs From;
    int32_t NewType;
    Attrs Expected;
  } Cases[] = {
      // Integer to VarChar keeps the old sizes until the size is set.
      {{6, 0, 0, 4, 0, 0}, 1, {1, 0, 0, 4, 0, 0}},
      // Character keeps its sizes and collation; an alien subtype goes.
      {{3, 150, 0, 0, 0, Coll}, 1, {1, 0, 0, 0, 0, Coll}},
      {{1, 140, 38, 38, 0, Coll}, 1, {1, 140, 38, 38, 0, Coll}},
      {{9, 0, 0, 8, 3, 0}, 1, {1, 0, 0, 8, 0, 0}},
      // Bytes drop the collation; Byte is kept, GUID is not.
      {{1, 130, 10, 10, 0, Coll}, 2, {2, 130, 10, 10, 0, 0}},
      {{1, 140, 38, 38, 0, Coll}, 2, {2, 0, 38, 38, 0, 0}},
      // Large objects: no sizes; CLOB keeps its collation, BLOB has none.
      {{3, 150, 5, 5, 0, Coll}, 3, {3, 150, 0, 0, 0, Coll}},
      {{1, 130, 20, 20, 0, Coll}, 3, {3, 0, 0, 0, 0, 0}},
      // Fixed widths.
      {{1, 130, 20, 20, 0, Coll}, 4, {4, 0, 0, 1, 0, 0}},
      {{1, 0, 20, 24, 0, Coll}, 5, {5, 0, 0, 2, 0, 0}},
      {{1, 0, 20, 24, 0, 0}, 6, {6, 0, 0, 4, 0, 0}},
      {{1, 0, 20, 24, 0, 0}, 7, {7, 0, 0, 8, 0, 0}},
      {{1, 0, 20, 24, 0, 0}, 8, {8, 0, 0, 8, 0, 0}},
      // A change to Decimal resets the scale; callers set it afterwards.
      {{9, 0, 0, 8, 2, 0}, 9, {9, 0, 0, 8, 0, 0}},
      {{1, 0, 20, 24, 0, 0}, 10, {10, 0, 0, 4, 0, 0}},
      {{1, 0, 20, 24, 0, 0}, 11, {11, 0, 0, 4, 0, 0}},
      {{1, 0, 20, 24, 0, 0}, 12, {12, 0, 0, 8, 0, 0}},
      // Intervals keep a subtype of their own kind only.
      {{14, 6, 0, 8, 0, 0}, 13, {13, 6, 0, 4, 0, 0}},
      {{14, 240, 0, 8, 0, 0}, 13, {13, 0, 0, 4, 0, 0}},
      {{14, 240, 0, 8, 0, 0}, 14, {14, 240, 0, 8, 0, 0}},
      {{13, 40, 0, 4, 0, 0}, 14, {14, 0, 0, 8, 0, 0}},
      {{1, 130, 0, 4, 0, 0}, 14, {14, 0, 0, 8, 0, 0}},
      // Unknown codes change nothing else.
      {{1, 130, 20, 20, 0, Coll}, 0, {0, 130, 20, 20, 0, Coll}},
      {{9, 0, 0, 8, 2, 0}, 15, {15, 0, 0, 8, 2, 0}},
  };
  for (const Case& C : Cases) EXPECT_EQ(WithType(C.From, C.NewType), C.Expected) << C.From << " to " << C.NewType;
}

TEST(DataTypeAttributes, SetSubTypeStoresOnlyWhatTheTypeAdmits) {
  const int32_t Coll = 0x100409;
  // For types 1, 2, 3, 13 and 14 a subtype that is not admitted leaves the old one standing, as
  // with 5 on a Char. Types 6 and 0 have no subtypes and end with 0, even where 130 was stored
  // before. Choosing 140 on type 1 also forces both sizes to 38, and leaving 150 on type 3 clears
  // the collation, which does not return when 150 is set again.
  struct Case {
    Attrs From;
    int32_t NewSubType;
    Attrs Expected;
  } Cases[] = {
      {{1, 0, 10, 14, 0, Coll}, 130, {1, 130, 10, 14, 0, Coll}},
      {{1, 0, 10, 14, 0, Coll}, 140, {1, 140, 38, 38, 0, Coll}},
      // Back from GUID: the sizes stay until the size is set again.
      {{1, 140, 38, 38, 0, Coll}, 0, {1, 0, 38, 38, 0, Coll}},
      {{1, 130, 10, 10, 0, Coll}, 5, {1, 130, 10, 10, 0, Coll}},
      {{2, 0, 10, 14, 0, 0}, 130, {2, 130, 10, 14, 0, 0}},
      {{2, 0, 10, 14, 0, 0}, 140, {2, 0, 10, 14, 0, 0}},
      {{3, 150, 0, 0, 0, Coll}, 0, {3, 0, 0, 0, 0, 0}},
      {{3, 150, 0, 0, 0, Coll}, 7, {3, 150, 0, 0, 0, Coll}},
      {{3, 0, 0, 0, 0, 0}, 150, {3, 150, 0, 0, 0, 0}},
      {{13, 2, 0, 4, 0, 0}, 6, {13, 6, 0, 4, 0, 0}},
      {{13, 2, 0, 4, 0, 0}, 3, {13, 2, 0, 4, 0, 0}},
      {{14, 128, 0, 8, 0, 0}, 248, {14, 248, 0, 8, 0, 0}},
      {{14, 128, 0, 8, 0, 0}, 40, {14, 128, 0, 8, 0, 0}},
      {{14, 128, 0, 8, 0, 0}, 136, {14, 128, 0, 8, 0, 0}},
      {{6, 0, 0, 4, 0, 0}, 130, {6, 0, 0, 4, 0, 0}},
      {{0, 130, 0, 0, 0, 0}, 130, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(WithSubType(C.From, C.NewSubType), C.Expected) << C.From << " sub " << C.NewSubType;
}

TEST(DataTypeAttributes, ValidDayTimeSubtypesAreTheContiguousRuns) {
  int Valid = 0;
  // The range runs well past both ends of the valid values (8 to 248), so negative numbers and
  // higher bits must be refused too.
  for (int32_t S = -300; S < 600; ++S) {
    bool Contiguous = false;
    // A run of adjacent bits inside DAY (128) .. MSECOND (8).
    for (int High = 3; High <= 7 && !Contiguous; ++High)
      for (int Low = 3; Low <= High; ++Low)
        if (S == ((1 << (High + 1)) - (1 << Low))) Contiguous = true;
    // The expected answer is built from bit positions: High 7 and Low 3 give 256 - 8 = 248, High 5
    // and Low 5 give 64 - 32 = 32. 40 is 32 + 8 with a gap at 16, so no pair yields it.
    EXPECT_EQ(IsValidDayTimeSubType(S), Contiguous) << S;
    Valid += Contiguous;
  }
  // Five bits give 5 + 4 + 3 + 2 + 1 = 15 runs, each a different number. The count guards against
  // the loop above agreeing on too few values.
  EXPECT_EQ(Valid, 15);
}

TEST(DataTypeAttributes, SizeScaleAndCollationSetters) {
  // Varying types store a length prefix besides the data, 2 bytes when Short is set and 4
  // otherwise: size 20 takes 22 or 24. Subtype 130 and type 3 add nothing. Types without a
  // declared size get Size 0 and keep their storage, hence the 99.
  struct SizeCase {
    int32_t DataType, SubType, NewSize;
    bool Short;
    int32_t Size, Storage;  // starting from Size 3, Storage 99
  } SizeCases[] = {
      {1, 0, 20, true, 20, 22},   {1, 0, 20, false, 20, 24}, {1, 130, 20, false, 20, 20},
      {2, 0, 16, true, 16, 18},   {2, 130, 16, true, 16, 16}, {3, 150, 1000, false, 1000, 1000},
      {3, 0, 7, true, 7, 7},      {6, 0, 20, false, 0, 99},   {0, 0, 20, false, 0, 99},
  };
  for (const SizeCase& C : SizeCases) {
    int32_t Size = 3, Storage = 99;
    SetTypeSize(C.DataType, C.SubType, C.NewSize, Size, Storage, C.Short);
    EXPECT_EQ(Size, C.Size) << C.DataType << "/" << C.SubType;
    EXPECT_EQ(Storage, C.Storage) << C.DataType << "/" << C.SubType;
  }

  // A size whose storage would leave 32 bits is refused before any sum.
  struct BoundCase {
    // The largest size accepted is 2147483643, since adding 4 gives exactly 2147483647. The same
    // limit holds where less would be added: 2147483644 is refused with Short set, and for type 3.
    // Type 6 ignores the size, so even the largest number passes and the storage stays 99.
    int32_t DataType, SubType, NewSize;
    bool Short, Valid;
    int32_t Storage;
  } BoundCases[] = {
      {1, 0, 2147483643, false, true, 2147483647}, {1, 0, 2147483643, true, true, 2147483645},
      {1, 0, 2147483644, true, false, 99},         {2, 130, 2147483647, false, false, 99},
      {3, 0, 2147483644, false, false, 99},        {1, 0, -1, false, false, 99},
      {6, 0, 2147483647, false, true, 99},
  };
  for (const BoundCase& C : BoundCases) {
    SCOPED_TRACE(std::to_string(C.DataType) + " " + std::to_string(C.NewSize));
    int32_t Size = 3, Storage = 99;
    if (C.Valid) {
      SetTypeSize(C.DataType, C.SubType, C.NewSize, Size, Storage, C.Short);
    } else {
      // Caught by hand instead of with a throw assertion, because the code and the full message
      // are checked as well.
      try {
        SetTypeSize(C.DataType, C.SubType, C.NewSize, Size, Storage, C.Short);
        ADD_FAILURE() << "accepted";
      } catch (const EVXLException& E) {
        EXPECT_EQ(E.ErrorCode(), 1011);
        // The message quotes the refused number and the display name, so a change to DataTypeName
        // for these types shows up here too.
        EXPECT_EQ(E.ErrorMessage(), "An error occurred with the size " + std::to_string(C.NewSize) +
                                        " (The value is out of the range of permissible values for the " +
                                        DataTypeName(C.DataType, C.SubType) + " type)");
      }
      // A refused size must leave both variables as they were; the storage is covered by the check
      // shared with the accepted rows.
      EXPECT_EQ(Size, 3);
    }
    EXPECT_EQ(Storage, C.Storage);
  }

  // Two different outcomes for a scale that cannot be used: on type 9 the values 5 and -1 are
  // ignored and 2 remains, while types 6 and 1 have their scale reset to 0.
  struct ScaleCase {
    int32_t DataType, NewScale, Expected;  // starting from scale 2
  } ScaleCases[] = {{9, 4, 4}, {9, 0, 0}, {9, 5, 2}, {9, -1, 2}, {6, 3, 0}, {1, 2, 0}};
  for (const ScaleCase& C : ScaleCases) {
    int32_t Scale = 2;
    SetTypeScale(C.DataType, 0, C.NewScale, Scale);
    EXPECT_EQ(Scale, C.Expected) << C.DataType << " " << C.NewScale;
  }

  // Starting from 5 separates a reset from a call that does nothing: text types take 77, and the
  // others must end at 0, not at 5.
  struct CollCase {
    int32_t DataType, SubType, Expected;
  } CollCases[] = {{1, 0, 77}, {1, 140, 77}, {3, 150, 77}, {3, 0, 0}, {2, 0, 0}, {6, 0, 0}};
  for (const CollCase& C : CollCases) {
    int32_t Coll = 5;
    SetTypeCollation(C.DataType, C.SubType, 77, Coll);
    EXPECT_EQ(Coll, C.Expected) << C.DataType << "/" << C.SubType;
  }
}

TEST(DataTypeNames, DisplayNames) {
  // A known type with a subtype it does not admit is "Unknown" as a whole, such as {1, 5}.
  // Interval names come from the highest and lowest bit: 24 is 16 + 8, Second To MSecond.
  struct Case {
    int32_t DataType, SubType;
    const char* Name;
  } Cases[] = {
      {0, 0, "Unknown"},   {1, 0, "VarChar"},   {1, 130, "Char"},      {1, 140, "GUID"},
      {1, 5, "Unknown"},   {2, 0, "VarByte"},   {2, 130, "Byte"},      {2, 7, "Unknown"},
      {3, 0, "BLOB"},      {3, 150, "CLOB"},    {3, 130, "Unknown"},   {4, 0, "Boolean"},
      {5, 0, "SmallInt"},  {6, 0, "Integer"},   {7, 0, "BigInt"},      {8, 0, "Float"},
      {9, 0, "Decimal"},   {10, 0, "Date"},     {11, 0, "Time"},       {12, 0, "Timestamp"},
      {13, 2, "Interval Month"}, {13, 4, "Interval Year"}, {13, 6, "Interval Year To Month"},
      {13, 0, "Unknown"},  {14, 248, "Interval Day To MSecond"}, {14, 24, "Interval Second To MSecond"},
      {14, 96, "Interval Hour To Minute"}, {14, 40, "Unknown"}, {15, 0, "Unknown"},
  };
  for (const Case& C : Cases) EXPECT_EQ(DataTypeName(C.DataType, C.SubType), C.Name) << C.DataType << "/" << C.SubType;
}

TEST(DataTypeNames, SQLTextAndIntervalWords) {
  // A size of 0 leaves out the parentheses, and GUID and BLOB ignore the size given. Unlike the
  // display name, an alien subtype on type 1 still yields VARCHAR, as {1, 9, 3} shows, whereas an
  // invalid interval or unknown type gives an empty text.
  struct Case {
    int32_t DataType, SubType, Size, Scale;
    const char* SQL;
  } Cases[] = {
      {1, 0, 20, 0, "VARCHAR(20)"},   {1, 0, 0, 0, "VARCHAR"},     {1, 130, 0, 0, "CHAR"},
      {1, 130, 5, 0, "CHAR(5)"},      {1, 140, 38, 0, "GUID"},     {1, 9, 3, 0, "VARCHAR(3)"},
      {2, 0, 8, 0, "VARBYTE(8)"},     {2, 130, 0, 0, "BYTE"},      {3, 0, 100, 0, "BLOB"},
      {3, 150, 0, 0, "CLOB"},         {4, 0, 0, 0, "BOOLEAN"},     {7, 0, 0, 0, "BIGINT"},
      {9, 0, 0, 2, "DECIMAL(0,2)"},   {9, 0, 0, 0, "DECIMAL"},     {12, 0, 0, 0, "TIMESTAMP"},
      {13, 6, 0, 0, "INTERVAL YEAR TO MONTH"}, {14, 240, 0, 0, "INTERVAL DAY TO SECOND"},
      {14, 40, 0, 0, ""},             {13, 0, 0, 0, ""},           {0, 0, 0, 0, ""},
      {16, 0, 0, 0, ""},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(DataTypeSQL(C.DataType, C.SubType, C.Size, C.Scale), C.SQL) << C.DataType << "/" << C.SubType;

  EXPECT_EQ(IntervalName(13, 6), "YEAR TO MONTH");
  // 56 is 32 + 16 + 8, so the words run from MINUTE to MSECOND. The next two lines use 6, valid
  // for type 13 only, and a type that is no interval; both give an empty text.
  EXPECT_EQ(IntervalName(14, 56), "MINUTE TO MSECOND");
  EXPECT_EQ(IntervalName(14, 6), "");
  EXPECT_EQ(IntervalName(6, 6), "");
}

TEST(DataTypeNames, StorageSizes) {
  // Indexed by type code. Types 1 to 3 return the size passed in, the others a fixed width, and
  // the unknown codes 0 and 15 return 0.
  const int32_t Expected[] = {0, 1000, 1000, 1000, 1, 2, 4, 8, 8, 8, 4, 4, 8, 4, 8, 0};
  for (int32_t T = 0; T <= 15; ++T) EXPECT_EQ(DataTypeStorageSize(T, 1000), Expected[T]) << T;
  // A size of 0 does not shrink a fixed width, and a nonzero size does not give an unknown type
  // any storage.
  EXPECT_EQ(DataTypeStorageSize(14, 0), 8);
  EXPECT_EQ(DataTypeStorageSize(0, 5), 0);
}

}  // namespace
}  // namespace datatype_test
}  // namespace vxl
