// Parse, validate and evaluate: expressions over fixture rows of Emp give
// the same answers whether or not the validater rewrote them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sql/vxloperatorchain.h"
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


// ---- Long chains ----
//
// A chain of more links than the evaluator walks into the tokens' own
// values (a few dozen) is evaluated through a few values it binds only
// while a link runs: it answers as a short one does, value, type and error
// message alike, and leaves no value on the links below its top or on its
// constants between two evaluations.

// A row of Emp: ID Id, Name 'ab', Salary 12345.50, Ratio 2.5; Dept, Code
// and the rest NULL.
void FillChainRow(test::TTestEvaluator& E, int32_t Id = 7) {
  E.Row.clear();
  for (const auto& C : FixtureTables()[0].Columns) {
    TVXLContainedValue& V = E.AddColumn(C.DataType, C.SubType);
    const std::string Name = C.Name;
    if (Name == "ID") V.SetAsInteger(Id);
    if (Name == "Name") V.SetAsString("ab");
    if (Name == "Salary") V.SetAsString("12345.5");
    if (Name == "Ratio") V.SetAsFloat(2.5);
  }
}

// Count copies of Term, each preceded by Separator.
std::string Repeat(int32_t Count, const std::string& Separator, const std::string& Term) {
  std::string R;
  for (int32_t I = 0; I < Count; ++I) R += Separator + Term;
  return R;
}

// The value's text and type, or the error's code and message.
std::string Outcome(test::TTestEvaluator& E, TVXLExprToken& Root) {
  try {
    const std::string Text = test::EvalText(E, Root);
    return Text + " : " + std::to_string(Root.ResultValue->GetDataType());
  } catch (const EVXLException& Error) {
    return "error " + std::to_string(Error.ErrorCode()) + ": " + Error.ErrorMessage();
  }
}

// The binary operators (the links of the chain and those of its operands)
// and constants of Root's tree, Root aside, that hold a value; those of a
// packed chain's operands too.
int32_t ValuesBelowTop(TVXLExprToken& Root) {
  int32_t Count = 0;
  std::vector<TVXLExprToken*> Pending{&Root};
  while (!Pending.empty()) {
    TVXLExprToken* T = Pending.back();
    Pending.pop_back();
    if (T != &Root && T->ResultValue && (IsChainLink(T) || T->Kind == TokenKind::Constant)) ++Count;
    for (TVXLExprToken* C : {T->Left.get(), T->Right.get()})
      if (C) Pending.push_back(C);
    if (IsOperatorChain(T))
      for (const auto& A : T->Args()) Pending.push_back(A.get());
  }
  return Count;
}

// Sets the links a chain is packed from while it lives.
struct TPackLinks {
  explicit TPackLinks(int32_t Links) { SetOperatorChainPackLinks(Links); }
  ~TPackLinks() { SetOperatorChainPackLinks(0); }
  TPackLinks(const TPackLinks&) = delete;
  TPackLinks& operator=(const TPackLinks&) = delete;
};
// Chains never packed: the long ones evaluate through scratch values.
constexpr int32_t NeverPacked = 1000000;

TEST(ValidateAndEvaluate, LongChainsAnswerAsShortOnesDo) {
  constexpr int32_t Short = 2;
  constexpr int32_t Long = 150;
  const std::string IntegerType = " : " + std::to_string(DataTypeInteger);
  const std::string FloatType = " : " + std::to_string(DataTypeFloat);
  const std::string DecimalType = " : " + std::to_string(DataTypeDecimal);
  const std::string TextType = " : " + std::to_string(DataTypeCharacter);
  const std::string BooleanType = " : " + std::to_string(DataTypeBoolean);
  const std::string DecimalRange = "(The value is out of the range of permissible values for the Decimal type)";
  struct TCase {
    const char* What;
    // The expression with N links (or N terms) of padding.
    std::function<std::string(int32_t)> Text;
    bool Filter;
    // What it gives at N.
    std::function<std::string(int32_t)> Expected;
  };
  auto Fixed = [](std::string S) { return [S](int32_t) { return S; }; };
  const std::vector<TCase> Cases = {
      {"an integer sum wrapping in the middle",
       [](int32_t N) { return "ID" + Repeat(N, " + ", "0") + " + 2147483647" + Repeat(N, " + ", "1"); }, false,
       [&](int32_t N) { return std::to_string(static_cast<int32_t>(7 + 2147483647LL + N - 4294967296LL)) + IntegerType; }},
      {"a decimal product out of range in the middle",
       [](int32_t N) { return "Salary" + Repeat(N, " * ", "1") + " * 1000000 * 1000000" + Repeat(N, " * ", "1"); }, false,
       Fixed("error 1011: An error occurred with the value 12345500000 * 1000000 " + DecimalRange)},
      {"a float product out of range in the middle",
       [](int32_t N) { return "Ratio" + Repeat(N, " * ", "1") + " * 1e300 * 1e300" + Repeat(N, " + ", "1"); }, false,
       Fixed("error 1011: An error occurred with the value 2.5E300 * 1E300 (Floating point overflow)")},
      {"a NULL column in the middle",
       [](int32_t N) { return "ID" + Repeat(N, " + ", "ID") + " + Dept" + Repeat(N, " + ", "ID"); }, false,
       Fixed("NULL" + IntegerType)},
      {"a NULL constant in the middle",
       [](int32_t N) { return "ID" + Repeat(N, " + ", "1") + " + CAST(NULL AS INTEGER)" + Repeat(N, " + ", "1"); },
       false, Fixed("NULL" + IntegerType)},
      {"integer, then float, then decimal steps",
       [](int32_t N) { return "ID" + Repeat(N, " + ", "1") + " + 0.5e0" + Repeat(N, " + ", "1") + " + CAST(1.25 AS DECIMAL(10, 2))" + Repeat(N, " - ", "1"); },
       false, [&](int32_t N) { return std::to_string(N + 8) + ".75" + FloatType; }},
      {"integer, then decimal steps",
       [](int32_t N) { return "ID" + Repeat(N, " - ", "1") + " + CAST(1.25 AS DECIMAL(10, 2))" + Repeat(N, " + ", "2"); },
       false,
       [&](int32_t N) { return std::to_string(N + 8) + ".25" + DecimalType; }},
      {"a concatenation", [](int32_t N) { return "Name" + Repeat(N, " || ", "'cd'") + " || 'e'"; }, false,
       [&](int32_t N) { return "ab" + Repeat(N, "", "cd") + "e" + TextType; }},
      {"a concatenation with a NULL column",
       [](int32_t N) { return "Name" + Repeat(N, " || ", "'cd'") + " || Code" + Repeat(N, " || ", "Name"); }, false,
       Fixed("NULL" + TextType)},
      {"the length of a concatenation", [](int32_t N) { return "CHAR_LENGTH(Name" + Repeat(N, " || ", "'ab'") + ")"; },
       false, [&](int32_t N) { return std::to_string(2 * N + 2) + IntegerType; }},
      {"a comparison over a sum", [](int32_t N) { return "ID" + Repeat(N, " + ", "1") + " = " + std::to_string(7 + N); },
       true, Fixed("TRUE" + BooleanType)},
      {"an OR of NULLs and a true term",
       [](int32_t N) { return "Dept = 1" + Repeat(N, " OR ", "Dept = 1") + " OR ID = 7" + Repeat(N, " OR ", "Dept = 1"); },
       true, Fixed("TRUE" + BooleanType)},
      {"an OR of NULLs and false terms",
       [](int32_t N) { return "ID = 0" + Repeat(N, " OR ", "Dept = 1") + Repeat(N, " OR ", "ID = 0"); }, true,
       Fixed("NULL" + BooleanType)},
      {"an OR of false terms", [](int32_t N) { return "ID = 0" + Repeat(N, " OR ", "ID = 0"); }, true,
       Fixed("FALSE" + BooleanType)},
      {"an AND of true terms and a NULL",
       [](int32_t N) { return "ID = 7" + Repeat(N, " AND ", "ID = 7") + " AND Dept = 1" + Repeat(N, " AND ", "ID = 7"); },
       true, Fixed("NULL" + BooleanType)},
      {"an AND of NULLs and a false term",
       [](int32_t N) { return "Dept = 1" + Repeat(N, " AND ", "Dept = 1") + " AND ID = 0" + Repeat(N, " AND ", "ID = 7"); },
       true, Fixed("FALSE" + BooleanType)},
      {"an AND of true terms", [](int32_t N) { return "NOT ID = 0" + Repeat(N, " AND ", "NOT ID = 0"); }, true,
       Fixed("TRUE" + BooleanType)},
  };
  // Each long arithmetic chain packed (its operands' constants holding a
  // value each, the few distinct ones), and never packed (no value below
  // the top at all).
  for (const int32_t PackFrom : {0, NeverPacked}) {
    SCOPED_TRACE(PackFrom == 0 ? "packed" : "never packed");
    TPackLinks Pack(PackFrom);
    for (const auto& C : Cases) {
      SCOPED_TRACE(C.What);
      for (const int32_t N : {Short, Long}) {
        SCOPED_TRACE(N);
        auto X = Expr(C.Text(N));
        X->ConditionMode = C.Filter;
        if (C.Filter) X->ExpectedType = DataTypeBoolean;
        X->Prepare();
        TVXLExprToken& Root = *X->Root();
        test::TTestEvaluator E;
        FillChainRow(E);
        EXPECT_EQ(Outcome(E, Root), C.Expected(N));
        // Again, with what the first evaluation left (or, failing, the
        // values it was stopped with).
        EXPECT_EQ(Outcome(E, Root), C.Expected(N));
        if (N == Long) {
          EXPECT_LE(ValuesBelowTop(Root), PackFrom == 0 ? 4 : 0);
        }
      }
    }
  }
}

// The evaluators of two cursors over one tree, in turn, each from its own
// row; one going leaves the other answering; a chain that fails for one row
// answers for another.
TEST(ValidateAndEvaluate, LongChainsServeEvaluatorsInTurn) {
  // Packed, the chain's one constant 1 holds a value for all its links.
  for (const int32_t PackFrom : {0, NeverPacked}) {
    SCOPED_TRACE(PackFrom == 0 ? "packed" : "never packed");
    TPackLinks Pack(PackFrom);
    auto X = Expr("ID" + Repeat(100, " + ", "1"));
    X->Prepare();
    TVXLExprToken& Root = *X->Root();
    EXPECT_EQ(IsOperatorChain(&Root), PackFrom == 0);
    auto First = std::make_unique<test::TTestEvaluator>();
    test::TTestEvaluator Second;
    FillChainRow(*First, 7);
    FillChainRow(Second, 1000);
    EXPECT_EQ(Outcome(*First, Root), "107 : " + std::to_string(DataTypeInteger));
    EXPECT_EQ(Outcome(Second, Root), "1100 : " + std::to_string(DataTypeInteger));
    EXPECT_EQ(Outcome(*First, Root), "107 : " + std::to_string(DataTypeInteger));
    First.reset();
    EXPECT_LE(ValuesBelowTop(Root), PackFrom == 0 ? 1 : 0);
    EXPECT_EQ(Outcome(Second, Root), "1100 : " + std::to_string(DataTypeInteger));

    auto Y = Expr("Salary" + Repeat(100, " * ", "1") + " * ID * 10000000");
    Y->Prepare();
    test::TTestEvaluator Small, Large;
    FillChainRow(Small, 1);
    FillChainRow(Large, 300000);
    const std::string Failure = "error 1011: An error occurred with the value 3703650000 * 10000000 "
                                "(The value is out of the range of permissible values for the Decimal type)";
    for (int32_t I = 0; I < 2; ++I) {
      EXPECT_EQ(Outcome(Large, *Y->Root()), Failure);
      EXPECT_EQ(Outcome(Small, *Y->Root()), "123455000000 : " + std::to_string(DataTypeDecimal));
    }
  }
}

// The packed chains of the tree under T, outermost first.
std::vector<TVXLExprToken*> PackedChains(TVXLExprToken* T) {
  std::vector<TVXLExprToken*> Found;
  std::vector<TVXLExprToken*> Pending{T};
  while (!Pending.empty()) {
    TVXLExprToken* X = Pending.back();
    Pending.pop_back();
    if (!X) continue;
    if (IsOperatorChain(X)) Found.push_back(X);
    Pending.push_back(X->Left.get());
    Pending.push_back(X->Right.get());
    for (const auto& A : X->Args()) Pending.push_back(A.get());
  }
  return Found;
}

// A chain packed from three links prints, compares, copies and answers as
// the same text never packed does; unpacked again it is that tree.
TEST(ValidateAndEvaluate, PackedChainsPrintCompareAndAnswerAsTheirTrees) {
  struct TCase {
    const char* Text;
    // Chains packed, and the operands the outermost one holds (its
    // repeated constants and columns once).
    size_t Packed;
    int32_t Operands;
  };
  const std::vector<TCase> Cases = {
      {"ID + 1 + 1 + 1 + 1", 1, 2},
      {"ID - 1 + 2 - 3 + 4 - ID", 1, 5},
      {"ID * 2 * 3 MOD 5 * 2", 1, 4},
      {"ID * 2 / 4 * 3 / 2", 1, 4},
      {"ID + ID * 2 * 3 * 4 + 1 + 1", 2, 3},
      {"(ID + 1 + 1 + 1) * 2 * 2 * 2", 2, 2},
      {"ID - (1 + 1) - (1 + 1) - 1", 1, 4},
      {"ID + -1 + -1 + -1", 1, 4},
      {"ABS(ID) + ABS(ID) + ABS(ID) + 1", 1, 4},
      {"ID + 1 + 1", 0, 0},
      {"Name || 'cd' || 'cd' || Name || 'e'", 1, 3},
      {"CHAR_LENGTH(Name || 'cd' || 'cd' || 'e') + 1 + 1 + 1", 2, 2},
      {"ID + 1 + 1 + 1 = 10", 1, 2},
      {"ID + 0.5e0 + 1 + CAST(1.25 AS DECIMAL(10, 2)) - 1", 1, 4},
      {"CAST(ID AS DECIMAL(10, 2)) * 1.5 * 1.5 * 2", 1, 3},
      {"ID + 2147483647 + 1 + 1", 1, 3},
      {"ID + CAST(NULL AS INTEGER) + 1 + 1", 1, 3},
      {"Salary * 1000000 * 1000000 * 1", 1, 3},
      {"Ratio * 1e300 * 1e300 * 1", 1, 3},
      {"Hired + Days + Days + Days", 1, 2},
      {"Small + Small + Big + Small", 1, 2},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    auto Plain = Expr(C.Text);
    {
      TPackLinks Pack(NeverPacked);
      Plain->Prepare();
    }
    TPackLinks Pack(3);
    auto Packed = Expr(C.Text);
    Packed->Prepare();
    const std::vector<TVXLExprToken*> Chains = PackedChains(Packed->Root());
    ASSERT_EQ(Chains.size(), C.Packed);
    if (!Chains.empty()) {
      EXPECT_EQ(Chains.front()->ArgCount(), C.Operands);
    }
    validatetest::ExpectParentLinks(Packed->Root());
    EXPECT_EQ(validatetest::TextOf(*Packed), validatetest::TextOf(*Plain));
    EXPECT_EQ(Packed->Root()->DataType, Plain->Root()->DataType);
    EXPECT_EQ(Packed->Root()->Size, Plain->Root()->Size);
    for (int32_t I = 0; I < 2; ++I) {
      test::TTestEvaluator E;
      FillChainRow(E);
      test::TTestEvaluator F;
      FillChainRow(F);
      EXPECT_EQ(Outcome(E, *Packed->Root()), Outcome(F, *Plain->Root()));
    }
    // A copy is equal to it and prints the same; unpacked, it is the tree
    // the text makes without packing.
    std::unique_ptr<TVXLExprToken> Copy = CloneTree(Packed->Root());
    EXPECT_TRUE(TreesEqual(Copy.get(), Packed->Root()));
    EXPECT_EQ(validatetest::TextOf(*Packed, Copy.get()), validatetest::TextOf(*Plain));
    EXPECT_EQ(TreesEqual(Copy.get(), Plain->Root()), Chains.empty());
    for (TVXLExprToken* T : PackedChains(Copy.get())) UnpackOperatorChain(T);
    EXPECT_TRUE(PackedChains(Copy.get()).empty());
    EXPECT_TRUE(TreesEqual(Copy.get(), Plain->Root()));
    validatetest::ExpectParentLinks(Copy.get());
    EXPECT_EQ(validatetest::TextOf(*Packed, Copy.get()), validatetest::TextOf(*Plain));
  }
}

}  // namespace
}  // namespace validate_eval_test
}  // namespace vxl
