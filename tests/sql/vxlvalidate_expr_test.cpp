// Type inference of expressions: LIKE rewrites, dynamic parameters typed
// from their context, result lists, literals and condition mode.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vxlvalidatetest.h"

namespace vxl {
namespace validate_expr_test {
namespace {

using namespace validatetest;

// Puts a bare condition into a whole query over Emp, so that it passes through WHERE handling and
// the query's parameter list, which a lone Expr does not have. The object comes back unprepared:
// callers may still set Flags before they call Prepare or PrepareError.
std::unique_ptr<TFixtureExpr> Where(const std::string& Condition) {
  return Query("SELECT ID FROM Emp WHERE " + Condition);
}

// ---- LIKE ----

TEST(ValidateLike, ConstantPrefixPatternsBecomeComparisons) {
  // PartialLength is 0 wherever no prefix comparison results. Otherwise it is the length of
  // Compared once escapes are resolved: 'a!!b%' with ESCAPE '!' leaves a!b and 3.
  struct TCase {
    const char* Text;
    TVXLTokenKind Kind;
    uint8_t Code;
    int32_t PartialLength;
    const char* Compared;  // the pattern's text after the rewrite
  };
  // A pattern qualifies when its wildcards are just a run of % at the end; 'ab%%' loses both and
  // compares like 'ab%'. An underscore or an inner % keeps LIKE, because equality on a prefix
  // cannot express it, and 'ab' without a trailing % stays as written.
  const std::vector<TCase> Cases = {
      {"Name LIKE 'ab%'", TokenKind::BinaryOperator, OperatorCode::Equal, 2, "ab"},
      {"Name LIKE 'ab%%'", TokenKind::BinaryOperator, OperatorCode::Equal, 2, "ab"},
      {"Name NOT LIKE 'ab%'", TokenKind::BinaryOperator, OperatorCode::NotEqual, 2, "ab"},
      {"Name LIKE 'a_%'", TokenKind::Predicate, PredicateCode::Like, 0, "a_%"},
      {"Name LIKE 'a%b%'", TokenKind::Predicate, PredicateCode::Like, 0, "a%b%"},
      {"Name LIKE 'ab'", TokenKind::Predicate, PredicateCode::Like, 0, "ab"},
      {"Name LIKE '%'", TokenKind::Predicate, PredicateCode::IsNotNull, 0, "NULL"},
      // NOT LIKE '%' holds for no value; it must not turn into IS NOT NULL.
      {"Name NOT LIKE '%'", TokenKind::Predicate, PredicateCode::NotLike, 0, "%"},
      {"Name NOT LIKE '%%'", TokenKind::Predicate, PredicateCode::NotLike, 0, "%%"},
      // The compared prefix holds the characters the pattern stands for.
      {"Name LIKE 'a\\b%' ESCAPE '\\'", TokenKind::BinaryOperator, OperatorCode::Equal, 2, "ab"},
      {"Name LIKE 'a!!b%' ESCAPE '!'", TokenKind::BinaryOperator, OperatorCode::Equal, 3, "a!b"},
      {"Name NOT LIKE '!a%' ESCAPE '!'", TokenKind::BinaryOperator, OperatorCode::NotEqual, 1, "a"},
      // An escaped wildcard before the trailing one: not a plain prefix.
      {"Name LIKE 'ab!%%' ESCAPE '!'", TokenKind::Predicate, PredicateCode::Like, 0, "ab!%%"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    auto E = Expr(C.Text);
    // Has to be set before Prepare, which then validates the LIKE as a filter; the row expecting
    // IS NOT NULL relies on that.
    E->ConditionMode = true;
    E->Prepare();
    const TVXLExprToken* R = E->Root();
    EXPECT_EQ(R->Kind, C.Kind);
    EXPECT_EQ(R->Code, C.Code);
    EXPECT_EQ(R->DataType, DataTypeBoolean);
    EXPECT_EQ(R->PartialLength(), C.PartialLength);
    // The two outcomes keep the pattern in different places: a comparison has it as its right
    // operand, a predicate as its second argument. For IS NOT NULL that second argument is a NULL
    // token, hence the expected text "NULL".
    const TVXLExprToken* Pattern = R->Kind == TokenKind::BinaryOperator ? R->Right.get() : R->Arg(1);
    EXPECT_EQ(Pattern->Text, C.Compared);
    if (R->Kind == TokenKind::BinaryOperator) {
      // A comparison holds its operands in Left and Right, so nothing of the former LIKE may
      // remain among the arguments. Size must shrink with the text: 'ab%%' ends at 2, not 4.
      EXPECT_EQ(R->ArgCount(), 0);
      EXPECT_EQ(Pattern->Size, C.PartialLength);
      EXPECT_EQ(R->Left->Name, "Name");
    }
    // The rewrite moves operands to new slots, which is where a stale parent link would show.
    ExpectParentLinks(R);
  }
}

TEST(ValidateLike, OnlyAFilterBecomesIsNotNull) {
  // LIKE '%' is NULL for NULL, IS NOT NULL false: under a NOT, or as a value,
  // the two differ.
  struct TCase {
    const char* Where;
    const char* Validated;
  };
  // Take a row whose Name is NULL. At the top of a filter, or beside an OR, NULL and false both
  // fail to select it. Under NOT, LIKE '%' stays NULL and the row is dropped, while a negated IS
  // NOT NULL would be true and let it in.
  const std::vector<TCase> Cases = {
      {"Name LIKE '%' OR ID = 1", "\"Name\" IS NOT NULL OR \"ID\" = 1"},
      {"NOT (Name LIKE '%')", "(\"Name\" NOT LIKE '%')"},
      {"IF(Name LIKE '%' THEN 1 ELSE 0) = 1", "IF(\"Name\" LIKE '%', 1, 0) = 1"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Where);
    auto E = Query(std::string("SELECT ID FROM Emp WHERE ") + C.Where);
    E->Prepare();
    const TVXLExprToken* Where = E->Root()->Arg(QueryArg::Where);
    // A condition that reads a single table can be moved from WHERE to that table's Conditions.
    // The WHERE node remains, possibly empty, so an empty one sends the lookup to Emp, the sole
    // table here. Each case is one condition, so Arg(0) is the whole of it.
    const TVXLExprToken* Condition =
        Where->ArgCount() > 0 ? Where->Arg(0) : E->Root()->Arg(QueryArg::From)->Arg(0)->Arg(TableRefArg::Conditions)->Arg(0);
    EXPECT_EQ(TextOf(*E, Condition), C.Validated);
  }
}

TEST(ValidateLike, Errors) {
  struct TCase {
    const char* Text;
    const char* Detail;
  };
  // Details are compared in full, quoting included: columns are reported in double quotes,
  // literals as they were written.
  const std::vector<TCase> Cases = {
      {"Name LIKE 'a%' ESCAPE 'xy'", "Invalid expression 'xy' found, only a single character allowed"},
      {"Name LIKE 'a%' ESCAPE Name", "Expected constant value expression but instead found \"Name\""},
      {"ID LIKE 'a%'", "Expected CLOB expression but instead found \"ID\""},
      {"Name LIKE 1", "Expected CLOB expression but instead found 1"},
      {"Code CONTAINS 'x'",
       "Invalid expression \"Code\" found, CONTAINS or DOES NOT CONTAIN can only be used with a text-indexed "
       "column"},
      {"'x' CONTAINS 'x'", "Expected column name expression but instead found 'x'"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    auto E = Expr(C.Text);
    E->Flags |= ParseFlag::Contains;
    EXPECT_EQ(PrepareError(*E).Detail, C.Detail);
  }
  // The accepted counterpart of the Code row above: Name passes the text-index check that Code
  // fails, and the negated form is Boolean as well.
  auto E = Expr("Name DOES NOT CONTAIN 'x'");
  E->Flags |= ParseFlag::Contains;
  E->Prepare();
  EXPECT_EQ(E->Root()->DataType, DataTypeBoolean);
}

// ---- Dynamic parameters ----

TEST(ValidateParameters, TypedFromTheirContext) {
  struct TCase {
    const char* Condition;
    int32_t DataType;
    int32_t SubType;
    int32_t Size;
  };
  // The type comes from the nearest typed operand: BETWEEN takes Hired's Date, COALESCE takes
  // Code's Char of 10. A pattern parameter takes the size of the column it is matched with, 30 for
  // Name. Where no column gives a size, as in LEFT(?, 2), text gets 60, and a TRIM character gets
  // 1.
  const std::vector<TCase> Cases = {
      {"ID = ?", DataTypeInteger, 0, 0},
      {"? < Salary", DataTypeDecimal, 0, 0},
      {"Name LIKE ?", DataTypeCharacter, SubTypeVarChar, 30},
      {"? LIKE 'a%'", DataTypeCharacter, SubTypeVarChar, 60},
      {"? IN (1, 2)", DataTypeInteger, 0, 0},
      {"? BETWEEN Hired AND At", DataTypeDate, 0, 0},
      {"NOT ?", DataTypeBoolean, 0, 0},
      {"Name CONTAINS ?", DataTypeCharacter, SubTypeVarChar, 60},
      {"IF(? THEN 1 ELSE 2) = 1", DataTypeBoolean, 0, 0},
      {"COALESCE(?, Code) = 'a'", DataTypeCharacter, SubTypeChar, 10},
      {"LEFT(?, 2) = 'a'", DataTypeCharacter, SubTypeVarChar, 60},
      {"TRIM(LEADING ? FROM Name) = 'a'", DataTypeCharacter, SubTypeVarChar, 1},
      {"SQRT(?) > 1", DataTypeFloat, 0, 0},
      {"EXTRACT(YEAR FROM ?) = 2001", DataTypeTimestamp, 0, 0},
      {"Twice(?) = 2", DataTypeInteger, 0, 0},
      // CAST does not type its source.
      {"CAST(? AS INTEGER) = 1", 0, 0, 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Condition);
    auto E = Where(C.Condition);
    E->Flags |= ParseFlag::Contains;
    E->Prepare();
    // Parameters are listed under the query's Clause argument, so the ? is found there even when
    // validation has moved its condition elsewhere.
    const TVXLExprToken* P = E->Root()->Arg(QueryArg::Clause)->Arg(0);
    ASSERT_NE(P, nullptr);
    // For the CAST row all three stay 0 and Prepare still succeeds; the untyped parameters of the
    // next test are errors instead.
    EXPECT_EQ(P->DataType, C.DataType);
    EXPECT_EQ(P->SubType, C.SubType);
    EXPECT_EQ(P->Size, C.Size);
  }
}

TEST(ValidateParameters, WithoutATypedNeighbour) {
  const char* CannotInfer = "dynamic parameter type cannot be inferred";
  // NULL and other parameters lend no type. Nor does a comparison reach into its operand: the "=
  // 1" outside IF, COALESCE or the unary minus does not type the ? inside.
  for (const char* Condition : {"? = ?", "-? = 1", "? IS NULL", "? IN (?, ?)", "? LIKE ?", "COALESCE(?, NULL) = 1",
                                "IF(Flag THEN ? ELSE ?) = 1"}) {
    SCOPED_TRACE(Condition);
    auto E = Where(Condition);
    const TError Error = PrepareError(*E);
    EXPECT_EQ(Error.Detail, std::string("Invalid expression ? found, ") + CannotInfer);
  }
}

// ---- Result lists ----

TEST(ValidateResultLists, TypedFromTheirCandidates) {
  // The result must hold each candidate: the longer of 'ab' and 'abcd' gives 4, scales 2 and 3
  // give 3, Char with VarChar gives VarChar, and one CLOB makes the result a CLOB. An integer
  // beside 2.5 gives Float, but beside Salary it gives Decimal.
  const std::vector<TTypeCase> Cases = {
      {"IF(Flag THEN 'ab' ELSE 'abcd')", DataTypeCharacter, SubTypeVarChar, 4, 0},
      {"IF(Flag THEN 1 ELSE 2.5)", DataTypeFloat, 0, 0, 0},
      {"IF(ID THEN Small ELSE Salary)", DataTypeDecimal, 0, 0, 2},
      {"CASE WHEN Flag THEN 1 END", DataTypeInteger, 0, 0, 0},
      {"CASE ID WHEN 1 THEN Small WHEN 2 THEN Big ELSE ID END", DataTypeBigInt, 0, 0, 0},
      {"IFNULL(Name THEN Code ELSE Notes)", DataTypeLargeObject, SubTypeCLOB, 0, 0},
      {"IFNULL(Name THEN Code ELSE Name)", DataTypeCharacter, SubTypeVarChar, 30, 0},
      {"NULLIF(ID, 0)", DataTypeInteger, 0, 0, 0},
      {"COALESCE(Salary, CAST(1 AS DECIMAL(9, 3)), 0)", DataTypeDecimal, 0, 0, 3},
      // A NULL before a typed result sets no target for it.
      {"IF(Flag THEN NULL ELSE 1)", DataTypeInteger, 0, 0, 0},
      {"COALESCE(NULL, Name)", DataTypeCharacter, SubTypeVarChar, 30, 0},
      {"CASE WHEN Flag THEN NULL ELSE Hired END", DataTypeDate, 0, 0, 0},
  };
  ExpectTypes(Cases);
}

TEST(ValidateResultLists, Errors) {
  struct TCase {
    const char* Text;
    const char* Detail;
  };
  // The first typed result sets what later ones may be, so after Name it is the 1 that is
  // reported. Conditions accept Boolean and integer types, not Float or text. ID is an Integer
  // column and still refused as a VARCHAR length, so its type alone is not enough.
  const std::vector<TCase> Cases = {
      {"COALESCE(NULL, NULL)", "Invalid expression NULL found, at least one of the result expressions must be non-NULL"},
      {"IF(Flag THEN Name ELSE 1)", "Expected NULL, Char, GUID, or VarChar expression but instead found 1"},
      {"IF(Ratio THEN 1 ELSE 2)", "Expected Boolean, SmallInt, Integer, or BigInt expression but instead found \"Ratio\""},
      {"CASE WHEN Name THEN 1 END",
       "Expected Boolean, SmallInt, Integer, or BigInt expression but instead found \"Name\""},
      {"DATE '2001-02-30'", "Expected Date expression but instead found DATE '2001-02-30'"},
      {"TIME '25:00'", "Expected Time expression but instead found TIME '25:00'"},
      {"CAST(Name AS VARCHAR(ID))", "Expected SmallInt, Integer, or BigInt expression but instead found \"ID\""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    auto E = Expr(C.Text);
    EXPECT_EQ(PrepareError(*E).Detail, C.Detail);
  }
}

// ---- Condition mode ----

TEST(ValidateConditionMode, StandaloneValuesBecomeComparisonsWithTrue) {
  struct TCase {
    const char* Filter;
    const char* Validated;
  };
  // Each operand of AND, OR and NOT is a condition of its own and gets its own "= TRUE"; Flag =
  // FALSE already is one and stays. Inside IF the condition and the results remain bare, and the
  // IF as a whole is compared.
  const std::vector<TCase> Cases = {
      {"Flag", "\"Flag\" = TRUE"},
      {"Flag AND ID > 1", "\"Flag\" = TRUE AND \"ID\" > 1"},
      {"NOT Small", "NOT \"Small\" = TRUE"},
      {"Flag = FALSE", "\"Flag\" = FALSE"},
      {"IF(Flag THEN Flag ELSE FALSE)", "IF(\"Flag\", \"Flag\", FALSE) = TRUE"},
      {"Twice(ID) OR Flag", "Twice(\"ID\") = TRUE OR \"Flag\" = TRUE"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Filter);
    auto E = Expr(C.Filter);
    E->ConditionMode = true;
    E->ExpectedType = DataTypeBoolean;
    E->Prepare();
    EXPECT_EQ(TextOf(*E), C.Validated);
    EXPECT_EQ(E->Root()->DataType, DataTypeBoolean);
    ExpectParentLinks(E->Root());
  }
  // A filter that is no condition at all.
  auto E = Expr("Ratio");
  // Ratio is a Float, outside the types that may stand as a condition, so validation fails instead
  // of adding "= TRUE".
  E->ConditionMode = true;
  E->ExpectedType = DataTypeBoolean;
  EXPECT_EQ(PrepareError(*E).Detail, "Expected NULL, Boolean, SmallInt, Integer, or BigInt expression but instead "
                                     "found \"Ratio\"");
}

TEST(ValidateConditionMode, WhereConditionsWithoutNot) {
  auto E = Where("NOT (Flag AND EXISTS (SELECT * FROM Dept WHERE Dept.ID = Emp.Dept))");
  E->Prepare();
  // This condition stays in WHERE instead of becoming a filter of Emp. Negation stops at EXISTS:
  // the subquery's own WHERE keeps its "=", and its star is expanded to Dept's three columns.
  const TVXLExprToken* W = E->Root()->Arg(QueryArg::Where)->Arg(0);
  // NOT reaches the leaves: the AND turns into OR, both comparisons with
  // TRUE into <>.
  EXPECT_EQ(TextOf(*E, W),
            "((\"Flag\" <> TRUE) OR (EXISTS ( SELECT ALL \"ID\" AS \"ID\", \"Name\" AS \"Name\", \"Budget\" AS "
            "\"Budget\" FROM \"Dept\" WHERE \"Dept\".\"ID\" = \"Emp\".\"Dept\") <> TRUE))");
}

}  // namespace
}  // namespace validate_expr_test
}  // namespace vxl
