/*
 * Checks the two comparisons between values: CompareValues, which yields -1, 0 or 1 under a given
 * partial length, case rule and collation, and ValuesEqual, which takes no such options and can
 * disagree with it. Small builder functions fill values through raw setters, so that tables can
 * list pairs beside their expected results. The first table covers NULLs, text, bytes and
 * Booleans, the second covers numbers of different types, and the last test covers types where the
 * second value is converted to suit the first.
 */
#include <gtest/gtest.h>

#include <functional>

#include "sql/vxlcontainedvalue.h"
#include "sql/vxlvalue.h"
#include "vxlvaluetest.h"

namespace vxl {
namespace valuecompare_test {
namespace {

using test::MakeValue;

// A value that is NULL when Fill is empty.
std::unique_ptr<TVXLContainedValue> V(int32_t DataType, int32_t SubType, std::function<void(TVXLValue&)> Fill,
                                      int32_t Size = 0) {
  auto R = MakeValue(DataType, SubType, Size);
  // Scale 4 keeps all four decimal places, so a Decimal given as 10001 stays 1.0001.
  R->SetScale(4);
  if (Fill) {
    R->SetNull(false);
    Fill(*R);
  }
  return R;
}

auto Text(std::string S) {
  return V(1, 0, [S](TVXLValue& X) { X.SetRawString(S); }, 100);
}
auto Clob(std::string S) {
  return V(3, 150, [S](TVXLValue& X) { X.SetRawString(S); });
}
auto Bytes(TVXLBytes B) {
  return V(2, 0, [B](TVXLValue& X) { X.SetRawBytes(B); }, 100);
}
auto Bool(bool B) {
  return V(4, 0, [B](TVXLValue& X) { X.SetRawBoolean(B); });
}
auto Small(int16_t I) {
  return V(5, 0, [I](TVXLValue& X) { X.SetRawSmallInt(I); });
}
auto Int(int32_t I) {
  return V(6, 0, [I](TVXLValue& X) { X.SetRawInteger(I); });
}
auto Big(int64_t I) {
  return V(7, 0, [I](TVXLValue& X) { X.SetRawLargeInt(I); });
}
auto Flt(double F) {
  return V(8, 0, [F](TVXLValue& X) { X.SetRawFloat(F); });
}
auto Dec(Decimal D) {
  return V(9, 0, [D](TVXLValue& X) { X.SetRawDecimal(D); });
}
// The nullptr makes an empty Fill, which leaves the value NULL. Types 1 and 2 also get a declared
// size of 10.
auto Null(int32_t DataType) { return V(DataType, 0, nullptr, DataType <= 2 ? 10 : 0); }

// This is 0x100000, above the bits that a locale number such as 0x409 takes up, so both fit into
// one collation.
constexpr int32_t CaseInsensitiveAnsi = 1 << 20;
constexpr int32_t EnglishUS = 0x409;

// NULL sorts before a value, and two NULLs are equal whatever their types. Under collation 0 text
// goes by unsigned bytes: 0xE9 is 233 and follows 'z' at 122, where a signed char would be
// negative. The first value's type decides the method: Integer 5 equals the text "5", but the text
// "10" against Integer 9 compares '1' with '9' and gives -1.
TEST(ValueOrder, NullsTextBytesAndBooleans) {
  struct Case {
    const char* What;
    std::unique_ptr<TVXLContainedValue> A, B;
    // Limits the characters that the order looks at, 0 meaning no limit. With 3, "abcd" and "abcx"
    // tie on "abc", while ValuesEqual still sees the whole texts and says false.
    int32_t Partial;
    bool IgnoreCase;
    int32_t Collation;
    int32_t Order;
    bool Equal;
  };
  Case Cases[] = {
      {"null null", Null(6), Null(1), 0, false, 0, 0, true},
      {"null first", Null(6), Int(-100), 0, false, 0, -1, false},
      {"null last", Text(""), Null(1), 0, false, 0, 1, false},
      // Equality ignores case and trailing blanks; order follows the collation.
      {"case", Text("abc"), Text("ABC  "), 0, false, 0, 1, true},
      {"case ignored", Text("abc"), Text("ABC  "), 0, true, 0, 0, true},
      {"case-insensitive collation", Text("abc"), Text("ABC"), 0, false, CaseInsensitiveAnsi, 0, true},
      {"accented letters fold", Text("\xE9"), Text("\xC9"), 0, false, CaseInsensitiveAnsi, 0, true},
      {"trailing blanks", Text("ab"), Text("ab   "), 0, false, 0, 0, true},
      {"partial", Text("abcd"), Text("abcx"), 3, false, 0, 0, false},
      {"partial counts blanks", Text("ab "), Text("ab"), 5, false, 0, 1, true},
      {"shorter first", Text("ab"), Text("abc"), 0, false, 0, -1, false},
      {"locale order", Text("a"), Text("B"), 0, false, EnglishUS, -1, false},
      {"byte order", Text("a"), Text("B"), 0, false, 0, 1, false},
      {"high characters unsigned", Text("\xE9"), Text("z"), 0, false, 0, 1, false},
      {"clob and varchar", Clob("abc"), Text("abd"), 0, false, 0, -1, false},
      {"varchar and clob", Text("x"), Clob("X"), 0, true, 0, 0, true},
      // Bytes: unsigned, then the longer greater.
      {"bytes prefix", Bytes({1, 2}), Bytes({1, 2, 0}), 0, false, 0, -1, false},
      {"bytes unsigned", Bytes({0xFF}), Bytes({0x01, 0x01}), 0, false, 0, 1, false},
      {"bytes equal", Bytes({7, 8}), Bytes({7, 8}), 0, false, 0, 0, true},
      {"bytes and text", Bytes({0x61}), Text("a"), 0, false, 0, 0, true},
      {"booleans", Bool(false), Bool(true), 0, false, 0, -1, false},
      {"boolean and text", Bool(true), Text("true"), 0, false, 0, 0, true},
      {"integer and text", Int(5), Text("5"), 0, false, 0, 0, true},
      {"text and integer", Text("10"), Int(9), 0, false, 0, -1, false},  // compared as texts
      {"unknown types", V(0, 0, [](TVXLValue&) {}), Int(3), 0, false, 0, 0, true},
  };
  for (Case& C : Cases) {
    EXPECT_EQ(CompareValues(*C.A, *C.B, C.Partial, C.IgnoreCase, C.Collation), C.Order) << C.What;
    EXPECT_EQ(ValuesEqual(*C.A, *C.B), C.Equal) << C.What;
  }
}

// The pairs are chosen so that converting one side to the other's type would give a wrong answer.
// Truncating 1.5 would make it equal to 1, and 2^53 + 1 turned into a double becomes 2^53, hiding
// the difference. Decimal 1000 is 0.1 and must equal the Float 0.1, yet stay below 0.1000001,
// which rounding to four places would miss.
TEST(ValueOrder, NumbersOfDifferentTypesCompareByValue) {
  struct Case {
    const char* What;
    std::unique_ptr<TVXLContainedValue> A, B;
    int32_t Order;
  };
  Case Cases[] = {
      {"integer 1, float 1.5", Int(1), Flt(1.5), -1},
      {"integer 2, float 2.5", Int(2), Flt(2.5), -1},
      {"float 2.5, integer 2", Flt(2.5), Int(2), 1},
      {"integer -2, float -2.5", Int(-2), Flt(-2.5), 1},
      {"integer 3, float 3", Int(3), Flt(3.0), 0},
      {"bigint beyond double precision", Big((int64_t{1} << 53) + 1), Flt(9007199254740992.0), 1},
      {"float 1e19, bigint max", Flt(1e19), Big(INT64_MAX), 1},
      {"decimal 1.5, integer 1", Dec(15000), Int(1), 1},
      {"integer 1, decimal 1.0001", Int(1), Dec(10001), -1},
      {"smallint 7, decimal 7", Small(7), Dec(70000), 0},
      {"bigint max, decimal max", Big(INT64_MAX), Dec(INT64_MAX), 1},
      {"decimal 0.1, float 0.1", Dec(1000), Flt(0.1), 0},
      {"decimal 0.1, float 0.1000001", Dec(1000), Flt(0.1000001), -1},
      {"smallint, bigint", Small(-1), Big(-2), 1},
      {"integer, smallint", Int(40000), Small(32767), 1},
  };
  for (Case& C : Cases) {
    EXPECT_EQ(CompareValues(*C.A, *C.B, 0, false, 0), C.Order) << C.What;
    // Swapping the operands has to flip the sign, which catches a conversion that favours the
    // first operand's type.
    EXPECT_EQ(CompareValues(*C.B, *C.A, 0, false, 0), -C.Order) << C.What;
    EXPECT_EQ(ValuesEqual(*C.A, *C.B), C.Order == 0) << C.What;
  }
}

TEST(ValueOrder, OtherTypesConvertTheSecondValue) {
  // Day 738000 is 2021-07-29, four weeks after the text's date. The expected sign has no branch
  // for equal days, so the two dates must stay different.
  auto Date = V(10, 0, [](TVXLValue& X) { X.SetRawInteger(738000); });
  auto DateText = Text("2021-07-01");
  EXPECT_EQ(CompareValues(*Date, *DateText, 0, false, 0), Date->GetRawInteger() < DateText->GetAsDate() ? -1 : 1);

  // Five whole days in milliseconds is midnight of day 5, the instant that the Date 5 converts to.
  auto Stamp = V(12, 0, [](TVXLValue& X) { X.SetRawLargeInt(int64_t{5} * 86400000); });
  auto Day5 = V(10, 0, [](TVXLValue& X) { X.SetRawInteger(5); });
  EXPECT_TRUE(ValuesEqual(*Stamp, *Day5));

  // An interval in years against a plain number of years.
  auto Years = V(13, 4, [](TVXLValue& X) { X.SetRawInteger(36); });
  EXPECT_EQ(CompareValues(*Years, *Int(3), 0, false, 0), 0);
  EXPECT_EQ(CompareValues(*Years, *Int(4), 0, false, 0), -1);

  // A second value that cannot be converted raises an error instead of getting some arbitrary
  // order, and the equality test does the same.
  EXPECT_EQ(test::ErrorOf([&] { CompareValues(*Int(5), *Text("x"), 0, false, 0); }),
            test::ValueError("x", test::Conversion));
  EXPECT_THROW(ValuesEqual(*Date, *Bool(true)), EVXLException);
}

}  // namespace
}  // namespace valuecompare_test
}  // namespace vxl
