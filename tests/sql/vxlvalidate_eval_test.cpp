// Parse, validate and evaluate: expressions over fixture rows of Emp give
// the same answers whether or not the validater rewrote them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vxlevaltest.h"
#include "vxlvalidatetest.h"

namespace vxl {
namespace validate_eval_test {
namespace {

using validatetest::Expr;
using validatetest::FixtureTables;

struct TRow {
  const char* Name;    // nullptr: NULL
  const char* Hired;
  const char* Days;
  int32_t ID;
  bool Flag;
};

// A row of Emp: every column NULL but the ones given.
void FillRow(test::TTestEvaluator& E, const TRow& R) {
  E.Row.clear();
  for (const auto& C : FixtureTables()[0].Columns) {
    TVXLContainedValue& V = E.AddColumn(C.DataType, C.SubType);
    const std::string Name = C.Name;
    if (Name == "Name" && R.Name) V.SetAsString(R.Name);
    if (Name == "Hired" && R.Hired) V.SetAsString(R.Hired);
    if (Name == "Days" && R.Days) V.SetAsString(R.Days);
    if (Name == "ID") V.SetAsInteger(R.ID);
    if (Name == "Flag") V.SetAsBoolean(R.Flag);
  }
}

// Validates Text (as a condition when Filter) and evaluates it on each row.
std::vector<std::string> Results(const std::string& Text, const std::vector<TRow>& Rows, bool Filter = false) {
  std::vector<std::string> Out;
  for (const auto& R : Rows) {
    auto X = Expr(Text);
    X->ConditionMode = Filter;
    if (Filter) X->ExpectedType = DataTypeBoolean;
    X->Prepare();
    test::TTestEvaluator E;
    FillRow(E, R);
    Out.push_back(test::EvalText(E, *X->Root()));
  }
  return Out;
}

const std::vector<TRow> Names = {
    {"abc", nullptr, nullptr, 1, true}, {"ab", nullptr, nullptr, 2, false}, {"a", nullptr, nullptr, 3, true},
    {"xab", nullptr, nullptr, 4, false}, {nullptr, nullptr, nullptr, 5, true}, {"a\\bc", nullptr, nullptr, 6, false},
};

TEST(ValidateAndEvaluate, RewrittenPatternsMatchAsPatternsDo) {
  struct TCase {
    const char* Text;
    std::vector<std::string> Expected;  // one per row of Names
  };
  const std::vector<TCase> Cases = {
      {"Name LIKE 'ab%'", {"TRUE", "TRUE", "FALSE", "FALSE", "NULL", "FALSE"}},
      {"Name NOT LIKE 'ab%'", {"FALSE", "FALSE", "TRUE", "TRUE", "NULL", "TRUE"}},
      {"Name NOT LIKE '%'", {"FALSE", "FALSE", "FALSE", "FALSE", "NULL", "FALSE"}},
      {"Name LIKE 'a\\bc%' ESCAPE '\\'", {"TRUE", "FALSE", "FALSE", "FALSE", "NULL", "FALSE"}},
      {"Name LIKE 'a\\\\b%' ESCAPE '\\'", {"FALSE", "FALSE", "FALSE", "FALSE", "NULL", "TRUE"}},
      {"NOT (Name LIKE '%')", {"FALSE", "FALSE", "FALSE", "FALSE", "NULL", "FALSE"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(Results(C.Text, Names), C.Expected);
  }
}

TEST(ValidateAndEvaluate, TypedArithmeticAndConditions) {
  const std::vector<TRow> Rows = {{"x", "2001-01-31", "1", 7, true}, {"y", "2000-02-28", "2", -3, false}};
  struct TCase {
    const char* Text;
    bool Filter;
    std::vector<std::string> Expected;
  };
  const std::vector<TCase> Cases = {
      {"Hired + Days", false, {"2001-02-01", "2000-03-01"}},
      {"Hired - DATE '2000-01-01'", false, {"396", "58"}},
      {"ID / 2", false, {"3.5", "-1.5"}},
      {"IF(Flag THEN ID ELSE 2.5)", false, {"7", "2.5"}},
      {"Flag OR ID > 5", true, {"TRUE", "FALSE"}},
      {"CASE WHEN ID > 0 THEN Name ELSE 'negative' END", false, {"x", "negative"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(Results(C.Text, Rows, C.Filter), C.Expected);
  }
}

// Text results whose declared size comes from a constant near 2^31: a size
// whose storage (the size and a 4-byte length prefix) leaves 32 bits is
// refused while validating, with the range error naming the function; every
// size below it validates and evaluates without holding its declared size.
TEST(ValidateAndEvaluate, TextSizesNear32BitsAreValuesOrRangeErrors) {
  struct TCase {
    const char* Text;
    const char* Name;      // row's Name (VarChar(30))
    const char* Expected;  // the value, or the named function of error 1011
    bool Refused;
  };
  const std::vector<TCase> Cases = {
      {"SUBSTRING(Name FROM 1 FOR 2147483647)", "abc", "function SUBSTRING", true},
      {"SUBSTRING(Name FROM 1 FOR 2147483646)", "abc", "function SUBSTRING", true},
      {"SUBSTRING(Name FROM 1 FOR 2147483644)", "abc", "function SUBSTRING", true},
      {"SUBSTRING(Name FROM 1 FOR 2147483643)", "abc", "abc", false},
      {"SUBSTRING(Name FROM 2 FOR 1073741824)", "abc", "bc", false},
      {"SUBSTRING(Name FROM 1 FOR 99999999999)", "abc", "function SUBSTRING", true},
      {"LEFT(Name, 2147483647)", "abc", "function LEFT", true},
      {"LEFT(Name, 2147483644)", "abc", "function LEFT", true},
      {"LEFT(Name, 2147483643)", "abc", "abc", false},
      {"RIGHT(Name, 1073741824)", "abc", "abc", false},
      {"REPEAT('ab', 1073741824)", "abc", "function REPEAT", true},
      {"REPEAT('ab', 1073741822)", "abc", "function REPEAT", true},
      {"REPEAT(Name, 71582788)", "", "", false},  // 30 x 71582788 = 2^31 - 8
      {"REPEAT(Name, 71582789)", "", "function REPEAT", true},
      {"CONCAT(LEFT(Name, 1073741824), LEFT(Name, 1073741819))", "abc", "abcabc", false},
      {"CONCAT(LEFT(Name, 1073741824), LEFT(Name, 1073741820))", "abc", "function CONCAT", true},
      {"LEFT(Name, 1073741824) || LEFT(Name, 1073741824)", "abc", "operator +", true},
      {"LEFT(Name, 1073741824) || 'x'", "abc", "abcx", false},
      {"CAST(Name AS VARCHAR(2147483644))", "abc", "function CAST", true},
      {"CAST(Name AS VARCHAR(2147483643))", "abc", "abc", false},
      {"CAST(Name AS VARCHAR(1073741824))", "abc", "abc", false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    auto X = Expr(C.Text);
    if (C.Refused) {
      try {
        X->Prepare();
        ADD_FAILURE() << "validated";
      } catch (const EVXLException& E) {
        EXPECT_EQ(E.ErrorCode(), 1011);
        EXPECT_EQ(E.ErrorMessage(), std::string("An error occurred with the ") + C.Expected +
                                        " (The value is out of the range of permissible values for the VarChar type)");
      }
      EXPECT_FALSE(X->Prepared());
      continue;
    }
    X->Prepare();
    test::TTestEvaluator E;
    FillRow(E, {C.Name, nullptr, nullptr, 1, true});
    EXPECT_EQ(test::EvalText(E, *X->Root()), C.Expected);
    // The result keeps its declared size but holds only its content.
    auto* Result = dynamic_cast<TVXLContainedValue*>(X->Root()->ResultValue);
    ASSERT_NE(Result, nullptr);
    EXPECT_EQ(Result->GetDataSize(), 4 + static_cast<int32_t>(std::string(C.Expected).size()));
    EXPECT_EQ(Result->GetStorageSize(), X->Root()->Size + 4);
  }
}

}  // namespace
}  // namespace validate_eval_test
}  // namespace vxl
