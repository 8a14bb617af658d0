// The validater's type algebra: type list texts, operand checks, result
// types of operators, assignment and CAST compatibility.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vxlvalidatetest.h"

namespace vxl {
namespace validate_types_test {
namespace {

using namespace validatetest;

// Each expected string is compared whole. Type code 0 adds the name NULL, and the word "
// expression" is appended even when nothing was named, so the two empty results begin with a
// blank.
TEST(ValidateTypeList, NamesJoinedWithOrAndTheSerialComma) {
  struct TCase {
    TVXLDataTypeSet Types;
    // One subtype set serves all the types of a case. The interval case relies on this: Year and
    // Month select within the year-month type, Day and MSecond within the day-time type. Types
    // without subtypes are given with subtype 0, while NULL is named even in the case whose
    // subtypes leave 0 out.
    TVXLDataSubTypeSet SubTypes;
    const char* Expected;
  };
  const std::vector<TCase> Cases = {
      {{DataTypeBoolean}, {0}, "Boolean expression"},
      {{DataTypeSmallInt, DataTypeInteger}, {0}, "SmallInt or Integer expression"},
      {{DataTypeSmallInt, DataTypeInteger, DataTypeBigInt}, {0}, "SmallInt, Integer, or BigInt expression"},
      // Names follow the fixed order, not the codes; subtypes select within a type.
      {{DataTypeCharacter, 0}, {SubTypeVarChar, SubTypeChar, SubTypeGUID}, "NULL, Char, GUID, or VarChar expression"},
      {{DataTypeLargeObject}, {SubTypeCLOB}, "CLOB expression"},
      {{DataTypeYearMonthInterval, DataTypeDayTimeInterval},
       {SubTypeMonth, SubTypeYear, SubTypeDay, SubTypeMSecond},
       "Interval Year, Interval Month, Interval Day, or Interval MSecond expression"},
      {{}, {}, " expression"},
      // A type whose subtype is not in the set is not named.
      {{DataTypeBytes}, {SubTypeCLOB}, " expression"},
  };
  for (const auto& C : Cases) EXPECT_EQ(TVXLExprValidater::DescribeTypes(C.Types, C.SubTypes), C.Expected);
  // Token kinds go through the same kind of joining: two names get a plain "or", and the comma
  // before "or" appears from three names on.
  EXPECT_EQ(TVXLExprValidater::DescribeKinds({TokenKind::Constant, TokenKind::UnaryOperator}),
            "constant value or unary operator expression");
  EXPECT_EQ(TVXLExprValidater::DescribeKinds({TokenKind::ColumnReference}), "column name expression");
}

TEST(ValidateTypeSets, CodesOutsideTheRangeAreInNoSet) {
  // The values probe the edges: 0 and 255 are the lowest and highest codes a set holds, and 63 and
  // 64 lie on either side of a 64-bit boundary. 256 and -1 are accepted by the constructor but
  // leave no trace in the set.
  TVXLCodeSet S{0, 63, 64, 255, 256, -1};
  EXPECT_TRUE(S.Contains(0) && S.Contains(63) && S.Contains(64) && S.Contains(255));
  // Because 0 and 255 are members, a lookup that cut its argument to a byte would find 256 as 0
  // and -1 as 255. Code 1 is in range and simply was not added.
  EXPECT_FALSE(S.Contains(256) || S.Contains(-1) || S.Contains(1));
  EXPECT_TRUE(TVXLCodeSet().Empty());
}

// ---- Result types of operators ----

TEST(ValidateOperators, ResultTypes) {
  // The numbers in a row are the root's data type, subtype, size and scale. Sizes of concatenated
  // strings add up: Code + Name is 10 + 30 = 40, and Code + Tag is 10 + 38 = 48. A CLOB column has
  // size 0 in the fixture, so Name + Notes stays at 30. Decimal subtraction takes the larger
  // scale, here 4 out of 2 and 4.
  ExpectTypes({
      {"Small + Small", DataTypeInteger, 0, 0, 0},
      {"ID + Big", DataTypeBigInt, 0, 0, 0},
      {"ID / ID", DataTypeFloat, 0, 0, 0},
      {"ID / Salary", DataTypeDecimal, 0, 0, 2},
      {"Salary * Ratio", DataTypeFloat, 0, 0, 0},
      {"Salary - CAST(1 AS DECIMAL(10, 4))", DataTypeDecimal, 0, 0, 4},
      {"ID MOD Small", DataTypeInteger, 0, 0, 0},
      {"-Salary", DataTypeDecimal, 0, 0, 2},
      {"-Hours", DataTypeDayTimeInterval, SubTypeHour, 0, 0},
      {"NOT Flag", DataTypeBoolean, 0, 0, 0},
      {"1 < TRUE", DataTypeBoolean, 0, 0, 0},
      {"Hired = At", DataTypeBoolean, 0, 0, 0},
      {"At = Hired", DataTypeBoolean, 0, 0, 0},
      // Strings.
      {"Code + Name", DataTypeCharacter, SubTypeVarChar, 40, 0},
      {"Code + Code", DataTypeCharacter, SubTypeChar, 20, 0},
      {"Name + Notes", DataTypeLargeObject, SubTypeCLOB, 30, 0},
      {"Bits + Bits", DataTypeBytes, SubTypeVarByte, 16, 0},
      // Char + GUID has no subtype of its own: it varies.
      {"Code + Tag", DataTypeCharacter, SubTypeVarChar, 48, 0},
      // Dates, times and intervals.
      {"INTERVAL '1' YEAR + INTERVAL '2' MONTH", DataTypeYearMonthInterval, SubTypeYearToMonth, 0, 0},
      {"2 * Hours", DataTypeDayTimeInterval, SubTypeHour, 0, 0},
      {"Hours / 2", DataTypeDayTimeInterval, SubTypeHour, 0, 0},
      {"Months + 1", DataTypeYearMonthInterval, SubTypeMonth, 0, 0},
      {"Hired - Hired", DataTypeDayTimeInterval, SubTypeDay, 0, 0},
      {"At - Hired", DataTypeDayTimeInterval, SubTypeDayToMSecond, 0, 0},
      {"Clock - Clock", DataTypeDayTimeInterval, SubTypeHourToMSecond, 0, 0},
      {"Hired + Days", DataTypeDate, 0, 0, 0},
      {"Days + Hired", DataTypeDate, 0, 0, 0},
      {"Hired + Hours", DataTypeTimestamp, 0, 0, 0},
      {"Hired + Months", DataTypeDate, 0, 0, 0},
      {"Hired - Days", DataTypeDate, 0, 0, 0},
      {"Clock + Hours", DataTypeTime, 0, 0, 0},
      {"At - Months", DataTypeTimestamp, 0, 0, 0},
      {"Hours + INTERVAL '5' MINUTE", DataTypeDayTimeInterval, SubTypeHourToMinute, 0, 0},
      // Fields that do not touch take the ones between them.
      {"Days + INTERVAL '1' SECOND", DataTypeDayTimeInterval, SubTypeDayToSecond, 0, 0},
      // A qualified difference keeps its qualifier.
      {"(At - Hired) DAY TO SECOND", DataTypeDayTimeInterval, SubTypeDayToSecond, 0, 0},
      {"(Clock - TIME '10:00') MINUTE", DataTypeDayTimeInterval, SubTypeMinute, 0, 0},
  });
}

TEST(ValidateOperators, ConcatenationKeepsTheLeftCollation) {
  // The collation has to come through a CAST, because the fixture gives its columns collation 0.
  // The CAST also sets the left size to 10, whatever the length of the literal, which makes the
  // sum 10 + 30 = 40.
  auto E = Expr("CAST('ab' AS CHAR(10) COLLATE ANSI_CI) + Name");
  E->Prepare();
  EXPECT_EQ(E->Root()->Collation, CollationCaseInsensitive);
  EXPECT_EQ(E->Root()->Size, 40);
  // With the operands swapped, the left one is the column with collation 0, and the
  // case-insensitive collation on the right is dropped instead of winning or raising a conflict.
  auto F = Expr("Name + CAST('ab' AS CHAR(10) COLLATE ANSI_CI)");
  F->Prepare();
  EXPECT_EQ(F->Root()->Collation, 0);
}

struct TErrorCase {
  const char* Text;
  // The text inside the parentheses of the error message, as PrepareError cuts it out. The pointer
  // is not owned, so a string built at run time must outlive the ExpectErrors call.
  const char* Detail;
  // Counted from 1, at the first token of the operand that is refused.
  int32_t Column;
};

// An ExpectedType of 0 leaves the root without a target type, so the errors come from the
// operators inside the text and not from an assignment check.
void ExpectErrors(const std::vector<TErrorCase>& Cases, int32_t ExpectedType = 0, int32_t ExpectedSubType = 0) {
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    auto E = Expr(C.Text);
    // These must be set before PrepareError, since the fixture copies them into its validater when
    // Prepare reaches validation.
    E->ExpectedType = ExpectedType;
    E->ExpectedSubType = ExpectedSubType;
    const TError Error = PrepareError(*E);
    EXPECT_EQ(Error.Detail, C.Detail);
    // The case texts hold no line breaks, so the line is fixed and only the column varies.
    EXPECT_EQ(Error.Line, 1);
    EXPECT_EQ(Error.Column, C.Column);
    // A failed validation must not leave the expression marked as prepared.
    EXPECT_FALSE(E->Prepared());
  }
}

TEST(ValidateOperators, OperandErrors) {
  // What the operator > accepts beside the number 1 when the other side is TRUE. Neither NULL nor
  // Boolean is named, in contrast to "1 < TRUE" in the result type cases, which passes.
  const std::string AllButNullAndBoolean =
      "Char, GUID, VarChar, Byte, VarByte, CLOB, BLOB, SmallInt, Integer, BigInt, Float, Decimal, Date, Time, "
      "Timestamp, Interval Year, Interval Year To Month, Interval Month, Interval Day, Interval Day To Hour, "
      "Interval Day To Minute, Interval Day To Second, Interval Day To MSecond, Interval Hour, Interval Hour To "
      "Minute, Interval Hour To Second, Interval Hour To MSecond, Interval Minute, Interval Minute To Second, "
      "Interval Minute To MSecond, Interval Second, Interval Second To MSecond, or Interval MSecond";
  // The day-time intervals whose first field is Hour or smaller. A Time takes no day field, so
  // every subtype beginning with Day is left out and Clock + Days is refused.
  const std::string TimeIntervals =
      "Interval Hour, Interval Hour To Minute, Interval Hour To Second, Interval Hour To MSecond, Interval Minute, "
      "Interval Minute To Second, Interval Minute To MSecond, Interval Second, Interval Second To MSecond, or "
      "Interval MSecond";
  // These two strings are named locals because the cases keep just their c_str() pointers, which
  // have to stay valid until ExpectErrors returns.
  const std::string TrueGreater = "Expected " + AllButNullAndBoolean + " expression but instead found TRUE";
  const std::string ClockDays = "Expected " + TimeIntervals + " expression but instead found \"Days\"";
  // The accepted list depends on the operator and on both operands: Name = 1 asks for Char, GUID
  // or VarChar, but Name = Photo asks for CLOB. Either side can be blamed, as Ratio MOD 2 points
  // at column 1 and Months * Months at the second operand in column 10. An opening parenthesis
  // does not count as the leftmost token, so ID + (Flag OR Flag) reports column 7, not 6.
  ExpectErrors({
      {"TRUE > 1", TrueGreater.c_str(), 1},
      {"Flag AND 1", "Expected Boolean expression but instead found 1", 10},
      {"Name = 1", "Expected Char, GUID, or VarChar expression but instead found 1", 8},
      {"Name = Photo", "Expected CLOB expression but instead found \"Photo\"", 8},
      {"Hired = Clock", "Expected Date or Timestamp expression but instead found \"Clock\"", 9},
      {"DH = 1", "Expected Interval Day To Hour expression but instead found 1", 6},
      {"Clock + Days", ClockDays.c_str(), 9},
      {"Hired - Hours",
       "Expected Date, Interval Year, Interval Year To Month, Interval Month, or Interval Day expression but "
       "instead found \"Hours\"",
       9},
      {"Ratio MOD 2", "Expected SmallInt, Integer, BigInt, Interval Year, Interval Month, Interval Day, Interval Hour, "
                      "Interval Minute, Interval Second, or Interval MSecond expression but instead found \"Ratio\"",
       1},
      // The leftmost token of the offending operand places the error.
      {"ID + (Flag OR Flag)",
       "Expected SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, Interval Day, Interval "
       "Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead found (\"Flag\" OR "
       "\"Flag\")",
       7},
      // Operand pairs that pass the checks but give nothing are refused too.
      {"Months * Months", "Expected SmallInt, Integer, or BigInt expression but instead found \"Months\"", 10},
      {"Hours MOD Hours", "Expected SmallInt, Integer, or BigInt expression but instead found \"Hours\"", 11},
  });
}


// ---- Assignment (the expected type of a whole expression) ----

TEST(ValidateAssignable, ExpectedTypeOfTheRoot) {
  struct TCase {
    const char* Text;
    // The type of the assignment's target; the type of the source comes from the text itself.
    int32_t Type;
    int32_t SubType;
    const char* Detail;  // "" when it passes
  };
  // Numbers and intervals mix only when the interval has a single field: Days goes into an Integer
  // and 1 into Interval Month, but DH and Interval Year To Month are refused. A day-time target
  // takes the intervals that start with its own first field, so Day To Hour accepts Days and
  // rejects a MINUTE literal. The list also depends on the source: a CLOB target takes Name, yet
  // for ID it offers NULL alone.
  const std::vector<TCase> Cases = {
      {"Notes", DataTypeCharacter, SubTypeVarChar, ""},
      {"Photo", DataTypeCharacter, SubTypeVarChar, "Expected CLOB expression but instead found \"Photo\""},
      {"NULL", DataTypeInteger, 0, ""},
      {"Days", DataTypeInteger, 0, ""},
      {"Ratio", DataTypeInteger, 0, ""},
      {"DH", DataTypeInteger, 0,
       "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, Interval Day, "
       "Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead found \"DH\""},
      {"Flag", DataTypeSmallInt, 0,
       "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, Interval Day, "
       "Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead found \"Flag\""},
      {"Ratio", DataTypeBoolean, 0, "Expected NULL, Boolean, SmallInt, Integer, or BigInt expression but instead found \"Ratio\""},
      {"Days", DataTypeDayTimeInterval, SubTypeDayToHour, ""},
      {"INTERVAL '1' MINUTE", DataTypeDayTimeInterval, SubTypeDayToHour,
       "Expected NULL, Interval Day, Interval Day To Hour, Interval Day To Minute, Interval Day To Second, or "
       "Interval Day To MSecond expression but instead found INTERVAL '1' MINUTE"},
      {"Months", DataTypeYearMonthInterval, SubTypeYearToMonth, ""},
      {"1", DataTypeYearMonthInterval, SubTypeMonth, ""},
      {"1", DataTypeYearMonthInterval, SubTypeYearToMonth,
       "Expected NULL, Interval Year, Interval Year To Month, or Interval Month expression but instead found 1"},
      {"1", DataTypeDayTimeInterval, SubTypeMinuteToSecond,
       "Expected NULL, Interval Minute, Interval Minute To Second, or Interval Minute To MSecond expression but "
       "instead found 1"},
      {"Name", DataTypeLargeObject, SubTypeCLOB, ""},
      {"ID", DataTypeLargeObject, SubTypeCLOB, "Expected NULL expression but instead found \"ID\""},
      {"Bits", DataTypeLargeObject, SubTypeBLOB, ""},
      {"Hired", DataTypeTimestamp, 0, "Expected NULL or Timestamp expression but instead found \"Hired\""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    auto E = Expr(C.Text);
    E->ExpectedType = C.Type;
    E->ExpectedSubType = C.SubType;
    // An empty Detail marks a passing case. There an exception from Prepare ends the whole test,
    // so the cases after it do not run.
    if (*C.Detail == 0) {
      E->Prepare();
      EXPECT_TRUE(E->Prepared());
    } else {
      // Only the text is compared here; ExpectErrors covers the position.
      EXPECT_EQ(PrepareError(*E).Detail, C.Detail);
    }
  }
}

TEST(ValidateAssignable, TargetWithoutTypeAcceptsNothing) {
  TVXLDataTypeSet Types;
  TVXLDataSubTypeSet SubTypes;
  TVXLExprToken Source;
  // The function is static and is called without an expression or fixture hooks. Both calls are
  // handed the same two sets, which start out empty.
  TVXLExprValidater::GetAssignableTypes(&Source, 0, 0, Types, SubTypes);
  TVXLExprValidater::GetAssignableTypes(&Source, DataTypeDayTimeInterval, 144, Types, SubTypes);
  // An empty set lacks even code 0, so not even NULL is assignable, whereas the typed targets
  // refused above mostly list NULL first.
  EXPECT_TRUE(Types.Empty());
  EXPECT_TRUE(SubTypes.Empty());
}

// ---- CAST ----

TEST(ValidateCast, SourceAndTargetTypes) {
  struct TCase {
    const char* Text;
    const char* Detail;  // "" when it passes
  };
  // NULL can be cast although the lists in these messages do not name it, unlike those for
  // assignment. The source list follows the target: INTEGER admits single-field intervals and
  // FLOAT admits none, while a GUID such as Tag is refused for INTEGER even though Char and
  // VarChar are allowed.
  const std::vector<TCase> Cases = {
      {"CAST('2001-01-01' AS DATE)", ""},
      {"CAST(At AS TIME)", ""},
      {"CAST(Days AS INTEGER)", ""},
      {"CAST('5' AS INTERVAL DAY TO HOUR)", ""},
      {"CAST(Photo AS VARCHAR(5))", ""},
      {"CAST(NULL AS INTEGER)", ""},
      {"CAST(Tag AS INTEGER)",
       "Expected Char, VarChar, Byte, VarByte, Boolean, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, "
       "Interval Month, Interval Day, Interval Hour, Interval Minute, Interval Second, or Interval MSecond "
       "expression but instead found \"Tag\""},
      {"CAST(Notes AS FLOAT)",
       "Expected Char, VarChar, Byte, VarByte, Boolean, SmallInt, Integer, BigInt, Float, or Decimal expression "
       "but instead found \"Notes\""},
      {"CAST(TRUE AS DATE)", "Expected Char, VarChar, Byte, VarByte, Date, or Timestamp expression but instead found TRUE"},
      {"CAST(DH AS INTEGER)",
       "Expected Char, VarChar, Byte, VarByte, Boolean, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, "
       "Interval Month, Interval Day, Interval Hour, Interval Minute, Interval Second, or Interval MSecond "
       "expression but instead found \"DH\""},
      {"CAST(1 AS INTERVAL YEAR TO MONTH)",
       "Expected Char, VarChar, Byte, VarByte, Interval Year, Interval Year To Month, or Interval Month "
       "expression but instead found 1"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    // No expected type is set, so a refusal comes from the CAST and not from the root's assignment
    // check.
    auto E = Expr(C.Text);
    if (*C.Detail == 0) {
      E->Prepare();
      EXPECT_TRUE(E->Prepared());
    } else {
      EXPECT_EQ(PrepareError(*E).Detail, C.Detail);
    }
  }
}

TEST(ValidateCast, TakesTheTargetAttributes) {
  // CHAR without a length gets size 1, and GUID gets 38 although Name has 30. For DECIMAL(12, 3)
  // only the 3 shows up, as the scale, and the size stays 0.
  ExpectTypes({
      {"CAST(ID AS VARCHAR(5))", DataTypeCharacter, SubTypeVarChar, 5, 0},
      {"CAST(ID AS CHAR)", DataTypeCharacter, SubTypeChar, 1, 0},
      {"CAST(Name AS GUID)", DataTypeCharacter, SubTypeGUID, 38, 0},
      {"CAST(ID AS DECIMAL(12, 3))", DataTypeDecimal, 0, 0, 3},
      {"CAST(ID AS BYTE(4))", DataTypeBytes, SubTypeByte, 4, 0},
  });
  // An unknown collation is reported by the fixture's ResolveReference hook, and it still reaches
  // the caller as error 700, which PrepareError insists on.
  auto E = Expr("CAST(Name AS VARCHAR(5) COLLATE Nowhere)");
  EXPECT_EQ(PrepareError(*E).Detail, "The collation Nowhere does not exist");
}

}  // namespace
}  // namespace validate_types_test
}  // namespace vxl
