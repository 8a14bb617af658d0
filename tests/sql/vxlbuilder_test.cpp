// The text builder on trees built by hand: literal forms, name quoting,
// functions, plan annotations and parameter values. Printing parsed text
// back is covered by the round-trip tests.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sql/vxlbuilder.h"
#include "sql/vxlcontainedvalue.h"
#include "sql/vxltoken.h"

namespace vxl {
namespace builder_test {
namespace {

using Tok = std::unique_ptr<TVXLExprToken>;

// Every tree in these tests starts here. Only kind, code and name are set; the other fields keep
// the defaults of a new token, and the helpers below fill in what their kind needs.
Tok Make(TVXLTokenKind Kind, uint8_t Code = 0, const std::string& Name = "") {
  auto T = std::make_unique<TVXLExprToken>();
  T->Kind = Kind;
  T->Code = Code;
  T->Name = Name;
  return T;
}

// For a column reference the schema name field carries the table qualifier: Col("a", "t") prints
// as "t"."a", and an empty table prints the column alone.
Tok Col(const std::string& Name, const std::string& Table = "") {
  Tok T = Make(TokenKind::ColumnReference, 0, Name);
  T->SetSchemaName(Table);
  return T;
}

// The value is held as text, and the data type decides how it is printed. SubType matters for
// large objects and intervals, where it selects the literal form or the qualifier.
Tok Const(const std::string& Text, int32_t DataType = DataTypeInteger, int32_t SubType = 0) {
  Tok T = Make(TokenKind::Constant);
  T->Text = Text;
  T->DataType = DataType;
  T->SubType = SubType;
  return T;
}

// Takes over both operands, so a caller with a named token has to move it in and must not use it
// afterwards.
Tok Bin(uint8_t Code, Tok L, Tok R) {
  Tok T = Make(TokenKind::BinaryOperator, Code);
  T->Left = std::move(L);
  T->Right = std::move(R);
  return T;
}

// Arguments are added in the order they print. A null B adds no argument at all, rather than an
// empty one.
Tok Func(uint8_t Code, Tok A, Tok B = nullptr) {
  Tok T = Make(TokenKind::Function, Code);
  T->AddArg(std::move(A));
  if (B) T->AddArg(std::move(B));
  return T;
}

// Uses a new builder for every call, so no text, indentation or name hook carries over from an
// earlier one. The switches are plan annotations, their costs, and parameter values, in that
// order.
std::string Text(const TVXLExprToken& T, bool Plan = false, bool Costs = false, bool Values = false) {
  TVXLExprBuilder B;
  return B.BuildText(&T, Plan, Costs, Values);
}

TEST(ExprBuilder, ConstantsPrintInTheirSqlForms) {
  struct Case {
    int32_t DataType, SubType;
    std::string Text, Expected;
  };
  // Quoted forms double the quotes inside them, while numbers, booleans and NULL print their text
  // unchanged, so 007 keeps its zeros. For intervals the subtype picks the qualifier: 6 gives YEAR
  // TO MONTH, 240 gives DAY TO SECOND, and 3 gives none.
  const Case Cases[] = {
      {DataTypeCharacter, 0, "O'Brien", "'O''Brien'"},
      {DataTypeLargeObject, SubTypeCLOB, "it's", "'it''s'"},
      {DataTypeBytes, 0, "0AFF", "X'0AFF'"},
      {DataTypeLargeObject, SubTypeBLOB, "00", "X'00'"},
      {DataTypeDate, 0, "2020-01-31", "DATE '2020-01-31'"},
      {DataTypeTime, 0, "10:30", "TIME '10:30'"},
      {DataTypeTimestamp, 0, "2020-01-31 10:30", "TIMESTAMP '2020-01-31 10:30'"},
      // A quote in a date text cannot end the literal early.
      {DataTypeDate, 0, "x' OR 'a", "DATE 'x'' OR ''a'"},
      {DataTypeYearMonthInterval, 6, "1-2", "INTERVAL '1-2' YEAR TO MONTH"},
      {DataTypeYearMonthInterval, 2, "5", "INTERVAL '5' MONTH"},
      {DataTypeDayTimeInterval, 240, "1 10:00:00", "INTERVAL '1 10:00:00' DAY TO SECOND"},
      {DataTypeDayTimeInterval, 8, "5", "INTERVAL '5' MSECOND"},
      {DataTypeDayTimeInterval, 3, "5", "INTERVAL '5'"},
      {DataTypeInteger, 0, "007", "007"},
      {DataTypeFloat, 0, "1.5E3", "1.5E3"},
      {DataTypeBoolean, 0, "true", "true"},
      {DataTypeUnknown, 0, "NULL", "NULL"},
  };
  for (const Case& C : Cases) {
    TVXLExprBuilder B;
    B.BuildConstant(C.Text, C.DataType, C.SubType);
    EXPECT_EQ(B.GetText(), C.Expected) << C.Text;
  }
}

TEST(ExprBuilder, NamesAreQuotedAndEscaped) {
  EXPECT_EQ(Text(*Col("a", "t")), "\"t\".\"a\"");
  // A double quote inside a name is doubled: the name cannot close its
  // quotes and append SQL of its own.
  EXPECT_EQ(Text(*Col("a\" OR \"x", "t\"")), "\"t\"\"\".\"a\"\" OR \"\"x\"");

  // A table prints database, schema and name joined by dots, then its alias. Each part is escaped
  // by itself, so the alias o" ends in three quotes: the doubled one and the closing one.
  Tok Table = Make(TokenKind::TableReference, 0, "orders");
  Table->SetDatabaseName("db");
  Table->SetSchemaName("Default");
  Table->SetAlias("o\"");
  EXPECT_EQ(Text(*Table), "\"db\".\"Default\".\"orders\" AS \"o\"\"\"");

  // Names that print bare stay bare only while they read back as one word.
  EXPECT_EQ(Text(*Make(TokenKind::VariableReference, 0, "Total_1")), "Total_1");
  // A blank, a semicolon or a quote is enough to bring the quotes back, for each of the kinds that
  // otherwise print bare.
  EXPECT_EQ(Text(*Make(TokenKind::VariableReference, 0, "a b")), "\"a b\"");
  EXPECT_EQ(Text(*Make(TokenKind::CursorName, 0, "c;DROP")), "\"c;DROP\"");
  EXPECT_EQ(Text(*Make(TokenKind::UserName, 0, "u\"")), "\"u\"\"\"");

  // A collation hangs below the column as a clause argument, with the collation name as an
  // argument of that clause. It prints after the column's name.
  Tok Collated = Col("a");
  Tok Clause = Make(TokenKind::Clause, ClauseCode::Collate);
  Clause->AddArg(Make(TokenKind::Collation, 0, "ANSI_CI"));
  Collated->AddArg(std::move(Clause));
  EXPECT_EQ(Text(*Collated), "\"a\" COLLATE \"ANSI_CI\"");
}

// Column references written for another column list: each prints as the
// name the list gives its position, quoted and unqualified, and the tree
// keeps its own names.
TEST(ExprBuilder, ColumnReferencesMayPrintTheNamesOfAnotherList) {
  // Column numbers count from 0, so First with number 1 takes the second entry and Second takes
  // Total. The second entry contains quotes to show that names from the list are escaped too.
  const std::vector<std::string> Names = {"Total", "a\" OR \"x"};
  Tok First = Col("a", "t");
  First->SetColumnNo(1);
  Tok Second = Col("b");
  Second->SetColumnNo(0);
  Tok Tree = Bin(OperatorCode::Add, Bin(OperatorCode::Multiply, std::move(First), Const("2")), std::move(Second));
  TVXLExprBuilder B;
  // The explicit return type matters: without it the lambda would return a copy of the string
  // instead of a reference into Names. Names must stay alive and unchanged while the builder uses
  // the hook.
  B.ColumnName = [&Names](const TVXLExprToken* Reference) -> const std::string& {
    return Names[static_cast<size_t>(Reference->ColumnNo())];
  };
  EXPECT_EQ(B.BuildText(Tree.get(), false, false, false), "\"a\"\" OR \"\"x\" * 2 + \"Total\"");
  // A new builder without the hook prints the tree's own names, which shows that the first print
  // changed nothing in the tokens.
  EXPECT_EQ(Text(*Tree), "\"t\".\"a\" * 2 + \"b\"");
}

TEST(ExprBuilder, FunctionsPrintEveryArgument) {
  // Aggregates print all their arguments: LIST keeps its separator.
  EXPECT_EQ(Text(*Func(FunctionCode::List, Col("a"), Const(", ", DataTypeCharacter))), "LIST(\"a\", ', ')");
  // The star is given as a column reference named *, and it is the one such name here that prints
  // without quotes.
  EXPECT_EQ(Text(*Func(FunctionCode::Count, Col("*"))), "COUNT(*)");
  // The part to extract comes from the function code and not from an argument, so the token has
  // one argument but prints two items. LEADING in the trim below comes about the same way.
  EXPECT_EQ(Text(*Func(FunctionCode::ExtractYear, Col("d"))), "EXTRACT(YEAR, \"d\")");
  EXPECT_EQ(Text(*Func(FunctionCode::TrimLeading, Const(" ", DataTypeCharacter), Col("s"))),
            "TRIM(LEADING ' ', \"s\")");

  // A user-defined function has no name of its own in its code, so the name is taken from the
  // token, which Func leaves empty.
  Tok Udf = Func(FunctionCode::UserDefined, Col("x"), Const("2"));
  Udf->Name = "MyFunc";
  EXPECT_EQ(Text(*Udf), "MyFunc(\"x\", 2)");

  // The target type of a cast is an ordinary second argument of kind DataType, printed after a
  // comma with its size in parentheses.
  Tok Type = Make(TokenKind::DataType);
  Type->SetDataType(DataTypeCharacter);
  Type->SetSize(20);
  EXPECT_EQ(Text(*Func(FunctionCode::Cast, Col("a"), std::move(Type))), "CAST(\"a\", VARCHAR(20))");
}

TEST(ExprBuilder, OperandsOfTreesBuiltInCodeKeepTheirMeaning) {
  // Trees rewritten in code carry no parenthesised marks; the builder adds
  // the parentheses the grammar needs.
  EXPECT_EQ(Text(*Bin(OperatorCode::Multiply, Bin(OperatorCode::Add, Col("a"), Col("b")), Col("c"))),
            "(\"a\" + \"b\") * \"c\"");
  // Subtraction groups from the left, so a right operand of the same rank needs parentheses. With
  // 10, 5 and 2 the tree means 10 - (5 - 2) = 7; printed bare it would read back as (10 - 5) - 2 =
  // 3.
  EXPECT_EQ(Text(*Bin(OperatorCode::Subtract, Col("a"), Bin(OperatorCode::Subtract, Col("b"), Col("c")))),
            "\"a\" - (\"b\" - \"c\")");
  EXPECT_EQ(Text(*Bin(OperatorCode::And, Bin(OperatorCode::Or, Col("a"), Col("b")), Col("c"))),
            "(\"a\" OR \"b\") AND \"c\"");
  Tok Not = Make(TokenKind::UnaryOperator, OperatorCode::Not);
  // A unary operator keeps its operand in Left. NOT binds tighter than OR, so without parentheses
  // the text would negate only the first column.
  Not->Left = Bin(OperatorCode::Or, Col("a"), Col("b"));
  EXPECT_EQ(Text(*Not), "NOT (\"a\" OR \"b\")");

  // A date difference keeps its parentheses with the qualifier after them.
  Tok Diff = Bin(OperatorCode::DateDifference, Col("d1"), Col("d2"));
  // The result type of the difference supplies the qualifier, by the same subtype 240 as for the
  // interval constant above.
  Diff->DataType = DataTypeDayTimeInterval;
  Diff->SubType = 240;
  EXPECT_EQ(Text(*Diff), "(\"d1\" - \"d2\") DAY TO SECOND");
}

// Takes the condition, marks it with a scan and hands it back, so calls can be nested inside Bin.
// Level 0 prints as a row scan and level 2 as an index scan; level 1 prints no annotation.
Tok Scanned(Tok Condition, uint8_t Level, const std::string& Scan, int32_t Keys = 0, int64_t Cost = 0) {
  Condition->SetOptLevel(Level);
  Condition->SetScanName(Scan);
  Condition->SetKeyCount(Keys);
  Condition->SetCost(Cost);
  return Condition;
}

TEST(ExprBuilder, PlanAnnotationsFollowConditions) {
  struct Case {
    uint8_t Level;
    bool Costs;
    std::string Expected;
  };
  // The same key count of 10 prints as rows for a row scan and as keys for an index scan. The cost
  // of 8000000000 does not fit in 32 bits, so a narrowing anywhere on its way would show in the
  // text.
  const Case Cases[] = {
      {0, false, "\"a\" = 1 [Row scan (t)]"},
      {0, true, "\"a\" = 1 [Row scan (t): 10 rows, 8000000000 bytes estimated cost]"},
      {2, false, "\"a\" = 1 [Index scan (t)]"},
      {2, true, "\"a\" = 1 [Index scan (t):, 10 keys, 8000000000 bytes estimated cost]"},
      {1, true, "\"a\" = 1"},
  };
  for (const Case& C : Cases) {
    // The tree is built again for each case, because Scanned alters the condition it is given.
    Tok T = Scanned(Bin(OperatorCode::Equal, Col("a"), Const("1")), C.Level, "t", 10, 8000000000);
    EXPECT_EQ(Text(*T, true, C.Costs), C.Expected);
    EXPECT_EQ(Text(*T, false, C.Costs), "\"a\" = 1") << "no annotation without the plan switch";
  }

  // A condition that reads no column is not annotated.
  EXPECT_EQ(Text(*Scanned(Bin(OperatorCode::Equal, Const("1"), Const("1")), 0, "t"), true), "1 = 1");

  // The arguments of LIKE are operand, pattern and escape character, the last being a single
  // backslash. A scan is set, but the plan switch is off, so only the predicate prints.
  Tok Like = Make(TokenKind::Predicate, PredicateCode::Like);
  Like->AddArg(Col("s"));
  Like->AddArg(Const("a%", DataTypeCharacter));
  Like->AddArg(Const("\\", DataTypeCharacter));
  EXPECT_EQ(Text(*Scanned(std::move(Like), 2, "ix")), "\"s\" LIKE 'a%' ESCAPE '\\'");

  // The partial length has an annotation of its own, which comes before that of the scan.
  Tok Partial = Bin(OperatorCode::Equal, Col("s"), Const("abc", DataTypeCharacter));
  Partial->SetPartialLength(3);
  EXPECT_EQ(Text(*Scanned(std::move(Partial), 2, "ix"), true),
            "\"s\" = 'abc' [Partial length match on 3 char(s)] [Index scan (ix)]");

  // Two operands served by one scan share one annotation; different scans
  // keep one each.
  Tok Same = Bin(OperatorCode::And, Scanned(Bin(OperatorCode::Equal, Col("a"), Const("1")), 2, "ix"),
                 Scanned(Bin(OperatorCode::Equal, Col("b"), Const("2")), 2, "IX"));
  // The scan names ix and IX count as the same scan, so letter case is ignored. The shared
  // annotation shows the name of the right operand and stands after the whole AND.
  EXPECT_EQ(Text(*Same, true), "\"a\" = 1 AND \"b\" = 2 [Index scan (IX)]");
  Tok Different = Bin(OperatorCode::Or, Scanned(Bin(OperatorCode::Equal, Col("a"), Const("1")), 2, "ix"),
                      Scanned(Bin(OperatorCode::Equal, Col("b"), Const("2")), 0, "t"));
  EXPECT_EQ(Text(*Different, true), "\"a\" = 1 [Index scan (ix)] OR \"b\" = 2 [Row scan (t)]");
}

TEST(ExprBuilder, DynamicParametersPrintTheirValuesOnRequest) {
  Tok Param = Make(TokenKind::DynamicParamReference);
  EXPECT_EQ(Text(*Param, false, false, true), "?") << "no value bound";

  auto Value = std::make_unique<TVXLContainedValue>();
  Value->SetDataType(DataTypeCharacter);
  Value->SetSize(20);
  Value->SetAsString("it's");
  Param->SetResultValue(std::move(Value));
  // A bound value alone changes nothing: the question mark stays until values are asked for.
  EXPECT_EQ(Text(*Param), "?");
  EXPECT_EQ(Text(*Param, false, false, true), "'it''s'");

  // This value has a type but was never given any data, so it is null and prints NULL. That
  // differs from a parameter without a value object, which prints a question mark.
  auto Null = std::make_unique<TVXLContainedValue>();
  Null->SetDataType(DataTypeInteger);
  Param->SetResultValue(std::move(Null));
  EXPECT_EQ(Text(*Param, false, false, true), "NULL");
}

TEST(ExprBuilder, MultiLineOutputIndentsClausesUntilANestedQuery) {
  // SELECT a, (SELECT b FROM u) FROM t, printed multi-line at level 0.
  auto Query = [](Tok Column, const std::string& Table) {
    // A query keeps its parts in fixed argument slots, so the count is set before any slot is
    // filled. Slots not mentioned here stay empty, while the clause and set operation slots get
    // clauses without arguments.
    Tok Q = Make(TokenKind::Query);
    Q->SetArgCount(10);
    Q->SetArg(QueryArg::Clause, Make(TokenKind::Clause));
    Q->SetArg(QueryArg::SetOperation, Make(TokenKind::Clause));
    // The code of the select list clause is what prints as ALL after SELECT.
    Tok List = Make(TokenKind::Clause, ClauseCode::All);
    Tok Select = Make(TokenKind::SelectColumn);
    Select->AddArg(std::move(Column));
    List->AddArg(std::move(Select));
    Q->SetArg(QueryArg::SelectList, std::move(List));
    Tok From = Make(TokenKind::Clause);
    Tok Ref = Make(TokenKind::TableReference, 0, Table);
    Ref->SetArgCount(3);
    Ref->SetArg(TableRefArg::Conditions, Make(TokenKind::Clause));
    Ref->SetArg(TableRefArg::Joins, Make(TokenKind::Clause));
    From->AddArg(std::move(Ref));
    Q->SetArg(QueryArg::From, std::move(From));
    return Q;
  };
  Tok Inner = Query(Col("b"), "u");
  // This mark puts the parentheses around the nested query in the expected text.
  Inner->Parenthesized = true;
  Tok Outer = Query(Col("a"), "t");
  Tok Second = Make(TokenKind::SelectColumn);
  Second->AddArg(std::move(Inner));
  Outer->Arg(QueryArg::SelectList)->AddArg(std::move(Second));

  TVXLExprBuilder B;
  // The layout settings belong to the builder and must be set before building, which is why this
  // test calls BuildQuery itself instead of going through Text.
  B.IndentLevel = 0;
  B.MultiLine = true;
  B.BuildQuery(Outer.get(), false);
  // The subquery's own line break still comes out multi-line (without
  // indentation: nested queries print at level -1); from there on every
  // break is a blank.
  EXPECT_EQ(B.GetText(), "\r\n   SELECT ALL\r\n   \"a\",\r\n   \r\n(SELECT ALL \"b\" FROM \"u\") FROM \"t\"");
  // Printing the nested query switches multi-line output off for good. A caller who wants to use
  // the same builder for another multi-line text has to set it again.
  EXPECT_FALSE(B.MultiLine);
}

}  // namespace
}  // namespace builder_test
}  // namespace vxl
