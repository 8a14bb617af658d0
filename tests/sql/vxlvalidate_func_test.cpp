// Typing of the built-in functions and of user-defined function calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vxlvalidatetest.h"

namespace vxl {
namespace validate_func_test {
namespace {

using namespace validatetest;

// Numeric rows follow three patterns. ABS, ROUND and TRUNCATE keep the argument's type, so
// ABS(Hours) is still an interval and ROUND(Salary, 1) keeps scale 2 in spite of the 1. SQRT and
// POWER give Float even for integers, while CEILING and SIGN give Integer. RAND is Float without
// an argument but takes the type of the one it is given.
TEST(ValidateFunctions, ResultTypes) {
  // String sizes are upper bounds worked out from constants. LEFT(Name, 3) gives 3 and
  // REPEAT('ab', 3) gives 2 * 3 = 6, but RIGHT(Code, ID) has a count known just at run time and
  // keeps Code's 10. SUBSTRING without FOR keeps the full 30. CONCAT adds up: 10 + 30 = 40, and
  // with a CLOB of size 0 it is 30 + 0 = 30. REPLACE keeps the size of the searched string, even
  // with a longer replacement.
  const std::vector<TTypeCase> Cases = {
      // Numeric.
      {"ABS(Salary)", DataTypeDecimal, 0, 0, 2},
      {"ABS(Hours)", DataTypeDayTimeInterval, SubTypeHour, 0, 0},
      {"SQRT(ID)", DataTypeFloat, 0, 0, 0},
      {"POWER(2, Small)", DataTypeFloat, 0, 0, 0},
      {"CEILING(Ratio)", DataTypeInteger, 0, 0, 0},
      {"SIGN(Salary)", DataTypeInteger, 0, 0, 0},
      {"PI()", DataTypeFloat, 0, 0, 0},
      {"RAND()", DataTypeFloat, 0, 0, 0},
      {"RAND(Big)", DataTypeBigInt, 0, 0, 0},
      {"ROUND(Salary, 1)", DataTypeDecimal, 0, 0, 2},
      {"TRUNCATE(Ratio)", DataTypeFloat, 0, 0, 0},
      // Strings.
      {"LEFT(Name, 3)", DataTypeCharacter, SubTypeVarChar, 3, 0},
      {"RIGHT(Code, ID)", DataTypeCharacter, SubTypeChar, 10, 0},
      {"REPEAT('ab', 3)", DataTypeCharacter, SubTypeVarChar, 6, 0},
      {"SUBSTRING(Name FROM 2 FOR 5)", DataTypeCharacter, SubTypeVarChar, 5, 0},
      {"SUBSTRING(Name FROM 2)", DataTypeCharacter, SubTypeVarChar, 30, 0},
      {"CONCAT(Code WITH Name)", DataTypeCharacter, SubTypeVarChar, 40, 0},
      {"CONCAT(Name, Notes)", DataTypeLargeObject, SubTypeCLOB, 30, 0},
      {"UPPER(Notes)", DataTypeLargeObject, SubTypeCLOB, 0, 0},
      {"LOWER(Code)", DataTypeCharacter, SubTypeChar, 10, 0},
      {"LENGTH(Notes)", DataTypeInteger, 0, 0, 0},
      {"LENGTH(Photo)", DataTypeInteger, 0, 0, 0},
      {"POSITION('a' IN Name)", DataTypeInteger, 0, 0, 0},
      {"OCCURS('a' IN Name)", DataTypeInteger, 0, 0, 0},
      {"REPLACE('a' WITH 'bb' IN Code)", DataTypeCharacter, SubTypeChar, 10, 0},
      {"TRIM(LEADING 'x' FROM Name)", DataTypeCharacter, SubTypeVarChar, 30, 0},
      {"RTRIM(Code)", DataTypeCharacter, SubTypeChar, 10, 0},
      // Date and time parts.
      {"EXTRACT(HOUR FROM DH)", DataTypeInteger, 0, 0, 0},
      {"EXTRACT(MONTH FROM Months)", DataTypeInteger, 0, 0, 0},
      {"EXTRACT(WEEK FROM Hired)", DataTypeInteger, 0, 0, 0},
      {"EXTRACT(MSECOND FROM Clock)", DataTypeInteger, 0, 0, 0},
      // Others keep what the parser gave them.
      {"CURRENT_VERSION", DataTypeDecimal, 0, 0, 2},
      {"CURRENT_GUID", DataTypeCharacter, SubTypeGUID, 38, 0},
      {"Twice(Small)", DataTypeInteger, 0, 0, 0},
  };
  ExpectTypes(Cases);
}

// Totals need more room than single values, so SUM widens: Small gives Integer and ID gives
// BigInt, while Decimal keeps its scale and intervals their subtype. AVG stays in its argument's
// type instead of turning to Float. COUNT takes a column of any kind, Photo included, since its
// result does not depend on the type.
TEST(ValidateFunctions, AggregateResultTypes) {
  const std::vector<TTypeCase> Cases = {
      {"SUM(Small)", DataTypeInteger, 0, 0, 0},
      {"SUM(ID)", DataTypeBigInt, 0, 0, 0},
      {"SUM(Salary)", DataTypeDecimal, 0, 0, 2},
      {"RUNSUM(Days)", DataTypeDayTimeInterval, SubTypeDay, 0, 0},
      {"AVG(Hours)", DataTypeDayTimeInterval, SubTypeHour, 0, 0},
      {"AVG(Salary)", DataTypeDecimal, 0, 0, 2},
      {"COUNT(*)", DataTypeInteger, 0, 0, 0},
      {"COUNT(Photo)", DataTypeInteger, 0, 0, 0},
      {"MAX(Name)", DataTypeCharacter, SubTypeVarChar, 30, 0},
      {"STDDEV(Small)", DataTypeFloat, 0, 0, 0},
      {"LIST(Name, ';')", DataTypeLargeObject, SubTypeCLOB, 0, 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    // Aggregates are tested inside a query because their validation works on the select list,
    // where AVG, STDDEV and RUNSUM gain hidden columns.
    auto E = Query(std::string("SELECT ") + C.Text + " FROM Emp");
    E->Prepare();
    // Arg(0) is the select column that wraps the aggregate, so the type must have been carried up
    // from the expression. Hidden columns are added behind it and do not shift the index.
    ExpectTypeAttributes(E->Root()->Arg(QueryArg::SelectList)->Arg(0), C);
    // Hidden companions do not count here: AVG(Salary) still makes a one-column query.
    EXPECT_EQ(E->Root()->DataType, C.DataType);  // a one-column query takes its column's type
  }
}

TEST(ValidateFunctions, ArgumentErrors) {
  // Used in the EXTRACT(DAY ...) row, which cuts the text at its last ", " and adds the final item
  // back after "or", so that it reads "..., Interval Day To Second, or Interval Day To MSecond".
  const std::string Intervals =
      "Interval Day, Interval Day To Hour, Interval Day To Minute, Interval Day To Second, Interval Day To MSecond";
  struct TCase {
    const char* Text;
    std::string Detail;
    // One-based position of the reported token in Text: in SQRT(Name) the N is character 6.
    int32_t Column;
  };
  // EXTRACT wants an argument that contains the part: Days has no hours and Hours has no days. For
  // a wrong parameter count, the first surplus argument is reported, the 2 at column 10 in
  // Twice(1, 2); Twice() has no argument to point at, so the call itself is named at column 1.
  const std::vector<TCase> Cases = {
      {"EXTRACT(HOUR FROM Days)",
       "Expected Time, Timestamp, Interval Day To Hour, Interval Day To Minute, Interval Day To Second, Interval Day "
       "To MSecond, Interval Hour, Interval Hour To Minute, Interval Hour To Second, or Interval Hour To MSecond "
       "expression but instead found \"Days\"",
       19},
      {"EXTRACT(WEEK FROM Clock)", "Expected Date or Timestamp expression but instead found \"Clock\"", 19},
      {"EXTRACT(DAY FROM Hours)", "Expected Date, Timestamp, " + Intervals.substr(0, Intervals.rfind(", ")) +
                                      ", or Interval Day To MSecond expression but instead found \"Hours\"",
       18},
      {"TRIM(LEADING 'ab' FROM Name)", "Invalid expression 'ab' found, only a single character allowed", 14},
      {"TRIM(LEADING ID FROM Name)", "Expected constant value expression but instead found \"ID\"", 14},
      {"SQRT(Name)", "Expected SmallInt, Integer, BigInt, Float, or Decimal expression but instead found \"Name\"", 6},
      {"LEFT(Name, Ratio)", "Expected SmallInt, Integer, or BigInt expression but instead found \"Ratio\"", 12},
      {"UPPER(Photo)", "Expected CLOB expression but instead found \"Photo\"", 7},
      {"Twice(1, 2)", "Invalid expression 2 found, invalid number of parameters specified", 10},
      {"Twice()", "Invalid expression Twice() found, invalid number of parameters specified", 1},
      {"Twice(Name)",
       "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, Interval Day, "
       "Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead found \"Name\"",
       7},
      {"Nowhere(1)", "The function Nowhere does not exist", 1},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    auto E = Expr(C.Text);
    const TError Error = PrepareError(*E);
    EXPECT_EQ(Error.Detail, C.Detail);
    EXPECT_EQ(Error.Column, C.Column);
  }
}

TEST(ValidateFunctions, AggregateArgumentErrors) {
  struct TCase {
    const char* Select;
    const char* Detail;
  };
  // SUM and AVG take numbers and intervals, STDDEV just numbers. MAX also takes text, bytes,
  // Boolean and dates but no CLOB. "Expected CLOB" stands for text of any kind: LIST(Name, ';') is
  // accepted in the test above although Name is a VarChar.
  const std::vector<TCase> Cases = {
      {"SUM(Name)", "Expected SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Year To Month, "
                    "Interval Month, Interval Day, Interval Day To Hour, Interval Day To Minute, Interval Day To "
                    "Second, Interval Day To MSecond, Interval Hour, Interval Hour To Minute, Interval Hour To Second, "
                    "Interval Hour To MSecond, Interval Minute, Interval Minute To Second, Interval Minute To "
                    "MSecond, Interval Second, Interval Second To MSecond, or Interval MSecond expression but instead "
                    "found \"Name\""},
      {"MAX(Notes)", "Expected Char, GUID, VarChar, Byte, VarByte, Boolean, SmallInt, Integer, BigInt, Float, "
                     "Decimal, Date, Time, Timestamp, Interval Year, Interval Year To Month, Interval Month, Interval "
                     "Day, Interval Day To Hour, Interval Day To Minute, Interval Day To Second, Interval Day To "
                     "MSecond, Interval Hour, Interval Hour To Minute, Interval Hour To Second, Interval Hour To "
                     "MSecond, Interval Minute, Interval Minute To Second, Interval Minute To MSecond, Interval "
                     "Second, Interval Second To MSecond, or Interval MSecond expression but instead found \"Notes\""},
      {"LIST(ID)", "Expected CLOB expression but instead found \"ID\""},
      // AVG is computed from SUM, which adds no dates: the error names AVG's own argument.
      {"AVG(Hired)", "Expected SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Year To Month, "
                     "Interval Month, Interval Day, Interval Day To Hour, Interval Day To Minute, Interval Day To "
                     "Second, Interval Day To MSecond, Interval Hour, Interval Hour To Minute, Interval Hour To "
                     "Second, Interval Hour To MSecond, Interval Minute, Interval Minute To Second, Interval Minute "
                     "To MSecond, Interval Second, Interval Second To MSecond, or Interval MSecond expression but "
                     "instead found \"Hired\""},
      {"STDDEV(Hours)", "Expected SmallInt, Integer, BigInt, Float, or Decimal expression but instead found \"Hours\""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Select);
    // The aggregate sits in a real select list, so the error comes from the same path as in the
    // result type test.
    auto E = Query(std::string("SELECT ") + C.Select + " FROM Emp");
    EXPECT_EQ(PrepareError(*E).Detail, C.Detail);
  }
}

TEST(ValidateFunctions, EveryCallIsNoted) {
  // The two calls are operands of a +, so noting must reach below the root; the operator itself
  // adds no entry.
  auto E = Expr("UPPER(Name) + LEFT(Code, 1)");
  E->Prepare();
  EXPECT_EQ(E->NotedFunctions.size(), 2u);
}

}  // namespace
}  // namespace validate_func_test
}  // namespace vxl
