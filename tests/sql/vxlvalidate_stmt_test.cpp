// Validation of SQL statements: INSERT, UPDATE and DELETE with their
// dynamic parameters and WHERE push-down, CREATE and ALTER of every object
// kind, the administration statements' clause values, the databases a
// statement opens, and validated DML evaluated on fixture rows.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vxlvalidatestmttest.h"

namespace vxl {
namespace validate_stmt_test {
namespace {

using namespace validatetest;

// Shorthand for the tables below, where it marks a text to be read as a complete statement.
constexpr TText Stmt = TText::Statement;

// INSERT, UPDATE and DELETE all keep a query token as argument 0 of the statement, so the helpers
// below can use the ordinary QueryArg positions for any of the three. CREATE VIEW does not fit: it
// has its query at argument 1.
TVXLExprToken* DmlQuery(TStatementExpr& E) { return E.Root()->Arg(0); }
// The table being changed is the first entry of that query's FROM, and pushed-down WHERE
// conditions are found on it.
TVXLExprToken* Target(TStatementExpr& E) { return DmlQuery(E)->Arg(QueryArg::From)->Arg(0); }
// An entry is an assignment: Left is the target column and Right the value, both for INSERT values
// and for UPDATE SET.
TVXLExprToken* Item(TStatementExpr& E, int32_t I) { return DmlQuery(E)->Arg(QueryArg::SelectList)->Arg(I); }
// Parameter definitions are listed in the order of the question marks, counted from 0.
TVXLExprToken* ParamDefinition(TStatementExpr& E, int32_t I) { return DmlQuery(E)->Arg(QueryArg::Clause)->Arg(I); }

// The start of the message for a value that does not fit an Integer column. The list is wider than
// the one for clause values such as START WITH, which admits SmallInt, Integer and BigInt only.
const char* const IntegerTarget =
    "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, Interval Day, "
    "Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead found ";
std::string ToInteger(const std::string& Found) { return IntegerTarget + Found; }
const char* const InsertCount = "the number of INSERT values does not match the number of columns";
// Found is the offending expression as the message prints it, so an identifier has to be passed
// with its double quotes: "Y" for a column, but 3 for a literal.
std::string Invalid(const std::string& Found, const std::string& Detail) {
  return "Invalid expression " + Found + " found, " + Detail;
}

// ---- INSERT ----

TEST(ValidateStatement, InsertValuesAndColumnsMustPair) {
  // The cases hold plain pointers from c_str(), so these strings must stay alive and unchanged
  // until RunErrorCases returns.
  const std::string Detail0 = Invalid("\"Y\"", InsertCount);
  const std::string Detail1 = Invalid("3", InsertCount);
  const std::string Detail2 = Invalid("2", InsertCount);
  const std::string Detail3 = ToInteger("'a'");
  // The last field is the piece of text at which the error must stand. It falls on whatever is
  // left without a partner: with columns X, Y and one value it is the column Y, with one column
  // and two values it is the value 2.
  RunErrorCases({
      {"INSERT INTO A (X, Y) VALUES (1)", Stmt, Detail0.c_str(), "Y"},
      // Without a column list every column of the table takes a value.
      {"INSERT INTO A VALUES (1, 2, 3)", Stmt, Detail1.c_str(), "3"},
      {"INSERT INTO A (X) VALUES (1, 2)", Stmt, Detail2.c_str(), "2"},
      {"INSERT INTO A (X, Nope) VALUES (1, 2)", Stmt, "Expected column name expression but instead found \"Nope\"",
       "Nope"},
      {"INSERT INTO A (X) VALUES ('a')", Stmt, Detail3.c_str(), "'a'"},
      {"INSERT INTO Nope VALUES (1)", Stmt, "The table Nope does not exist", "Nope"},
  });
  // With no column list, the values pair with the columns of Dept in table order: 7 with ID, 'R' +
  // 'D' with Name, 1.5 with Budget.
  auto E = Statement("INSERT INTO Dept VALUES (7, 'R' + 'D', 1.5)");
  E->Prepare();
  EXPECT_EQ(Item(*E, 1)->Left->Name, "Name");
  // The column was not written in the text, yet it must be bound to the target like a written one.
  EXPECT_EQ(Item(*E, 1)->Left->TableRef(), Target(*E));
  EXPECT_EQ(Item(*E, 0)->Right->DataType, DataTypeInteger);
  ExpectParentLinks(E->Root());
}

TEST(ValidateStatement, InsertSelectColumnsMustPair) {
  const std::string Detail0 = Invalid("\"Y\"", InsertCount);
  const std::string Detail1 = Invalid("\"Dept\"", InsertCount);
  const std::string Detail2 = ToInteger("\"Name\"");
  // The pairing rule is the one for VALUES, with select columns in place of values. If the query
  // yields too few columns, the error names the target column left over; if it yields too many, it
  // names the first select column without a target, such as Salary as the third column for the two
  // of A.
  RunErrorCases({
      {"INSERT INTO A (X, Y) SELECT ID FROM Emp", Stmt, Detail0.c_str(), "Y"},
      // A select column with no target column would be lost: refused.
      {"INSERT INTO A (X) SELECT ID, Dept FROM Emp", Stmt, Detail1.c_str(), "Dept"},
      {"INSERT INTO A SELECT ID, Dept, Salary FROM Emp", Stmt,
       "Invalid expression \"Salary\" found, the number of INSERT values does not match the number of columns",
       "Salary"},
      // Expanded columns stand where the table is named.
      {"INSERT INTO A SELECT ID FROM Emp", Stmt, Detail0.c_str(), "A"},
      {"INSERT INTO A (X) SELECT Name FROM Emp", Stmt, Detail2.c_str(), "Name"},
  });
  // A star counts as the columns it expands to, so SELECT * FROM B fills both columns of A. A
  // column list may also leave out leading columns, as (Y) does.
  ExpectValid({
      {"INSERT INTO A (X, Y) SELECT ID, Dept FROM Emp WHERE Salary > 0", Stmt},
      {"INSERT INTO A SELECT * FROM B", Stmt},
      {"INSERT INTO A (Y) (SELECT X FROM B)", Stmt},
      // Hidden companions of AVG are no select columns of the INSERT.
      {"INSERT INTO Dept (ID, Budget) SELECT Dept, AVG(Salary) FROM Emp GROUP BY Dept", Stmt},
  });
}

TEST(ValidateStatement, DynamicParametersTakeTheirColumnsType) {
  struct TCase {
    const char* Text;
    // Codes and Types run parallel to the question marks in Text, one entry for each.
    std::vector<int32_t> Codes;
    std::vector<int32_t> Types;
  };
  // A parameter takes the type of the column it is assigned to or compared with. NOT ? is Boolean
  // through the operator as well as through Flag. The INSERT with a SELECT shows that the special
  // code belongs to VALUES and not to INSERT as such: its parameter in WHERE has the same code as
  // those of UPDATE and DELETE.
  const std::vector<TCase> Cases = {
      // Every parameter of INSERT ... VALUES is INOUT.
      {"INSERT INTO Emp (Name, Salary, Flag) VALUES (?, ?, NOT ?)", {151, 151, 151},
       {DataTypeCharacter, DataTypeDecimal, DataTypeBoolean}},
      {"UPDATE Emp SET Name = ?, Small = ? WHERE ID = ?", {150, 150, 150},
       {DataTypeCharacter, DataTypeSmallInt, DataTypeInteger}},
      {"INSERT INTO A (X) SELECT X FROM B WHERE Y = ?", {150}, {DataTypeInteger}},
      {"DELETE FROM Emp WHERE Hired < ?", {150}, {DataTypeDate}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    auto E = Statement(C.Text);
    E->Prepare();
    const TVXLExprToken* Clause = DmlQuery(*E)->Arg(QueryArg::Clause);
    // Must be an ASSERT, since the loop below uses the clause's own count to index both expected
    // vectors.
    ASSERT_EQ(Clause->ArgCount(), static_cast<int32_t>(C.Codes.size()));
    for (int32_t I = 0; I < Clause->ArgCount(); ++I) {
      EXPECT_EQ(Clause->Arg(I)->Code, C.Codes[static_cast<size_t>(I)]);
      EXPECT_EQ(Clause->Arg(I)->DataType, C.Types[static_cast<size_t>(I)]);
    }
    // INSERT ... VALUES changes this default while its values are validated. It must be back at In
    // afterwards, or later parameters would be defined with the wrong code.
    EXPECT_EQ(E->Validater.DefaultParamCode, ParamCode::In);
  }
  auto E = Statement("INSERT INTO Emp (Name) VALUES (?)");
  E->Prepare();
  // The size is that of the target column Name, so the parameter is as wide as what it fills.
  EXPECT_EQ(ParamDefinition(*E, 0)->Size, 30);
  // The question mark in the value links to its definition through TableRef, as a column links to
  // its table, and has the same size as the definition.
  EXPECT_EQ(Item(*E, 0)->Right->TableRef(), ParamDefinition(*E, 0));
  EXPECT_EQ(Item(*E, 0)->Right->Size, 30);
  // A failure inside VALUES puts the parameter code back.
  auto Failed = Statement("INSERT INTO Emp (Name, ID) VALUES (?, 'x' + 1)");
  // The returned error is of no interest here; what counts is the state the validater is left in.
  PrepareError(*Failed);
  EXPECT_EQ(Failed->Validater.DefaultParamCode, ParamCode::In);
}

// ---- UPDATE and DELETE ----

TEST(ValidateStatement, UpdateAndDeleteErrors) {
  const std::string Detail1 = ToInteger("'x'");
  // The second text shows that checking goes on past a correct first assignment. In the last one
  // Emp.ID still resolves although Emp has the correlation name E, so the error falls on the
  // unknown qualifier X.
  RunErrorCases({
      {"UPDATE Emp SET Nope = 1", Stmt, "Expected column name expression but instead found \"Nope\"", "Nope"},
      {"UPDATE Emp SET Dept = 1, ID = 'x'", Stmt, Detail1.c_str(), "'x'"},
      {"UPDATE Emp SET ID = 1 WHERE Name", Stmt, "Expected Boolean expression but instead found \"Name\"", "Name"},
      {"DELETE FROM Emp WHERE Nope = 1", Stmt, "Expected column name expression but instead found \"Nope\"", "Nope"},
      {"DELETE FROM Emp E WHERE Emp.ID = 1 AND X.ID = 2", Stmt,
       "Expected column name expression but instead found \"X\".\"ID\"", "X.ID"},
  });
}

TEST(ValidateStatement, WhereConditionsArePushedToTheTarget) {
  // The NOT is carried down to the comparisons: AND turns into OR, Dept = 1 into Dept <> 1, and
  // the bare Boolean Flag, read as Flag = TRUE, into Flag <> TRUE. The result is a single OR,
  // which arrives at the table as one filter.
  auto E = Statement("DELETE FROM Emp WHERE NOT (Dept = 1 AND Flag)");
  E->Prepare();
  // The condition is moved, not copied: an empty WHERE means it will not be evaluated a second
  // time.
  EXPECT_EQ(DmlQuery(*E)->Arg(QueryArg::Where)->ArgCount(), 0);
  const TVXLExprToken* Filters = Target(*E)->Arg(TableRefArg::Conditions);
  ASSERT_EQ(Filters->ArgCount(), 1);
  EXPECT_EQ(TextOf(*E, Filters->Arg(0)), "((\"Dept\" <> 1) OR (\"Flag\" <> TRUE))");
  // The mode must be off again once WHERE is done, since it is state of the validater that would
  // otherwise carry over to whatever is validated next.
  EXPECT_FALSE(E->Validater.ConditionMode);
  ExpectParentLinks(E->Root());

  // E.Salary, E.Dept and the unqualified Dept all belong to the target, while the Dept inside the
  // subquery names a table.
  auto U = Statement("UPDATE Emp E SET Salary = E.Salary * 2 WHERE E.Dept = 2 AND Dept IN (SELECT ID FROM Dept)");
  U->Prepare();
  EXPECT_EQ(Item(*U, 0)->Right->Left->TableRef(), Target(*U));
  // The expected count is one, although the WHERE joins two conditions with AND.
  EXPECT_EQ(Target(*U)->Arg(TableRefArg::Conditions)->ArgCount(), 1);
  ExpectParentLinks(U->Root());
}

// ---- End to end on fixture rows ----

TEST(ValidateStatement, ValidatedDmlEvaluatesOnFixtureRows) {
  // Emp rows: ID, Name, Dept, Salary.
  const std::vector<std::vector<const char*>> Rows = {
      {"1", "Ann", "1", "90"}, {"2", "Bob", "2", "150.5"}, {"3", "Cy", "2", "80"}, {"4", nullptr, "2", "300"}};

  // Row 1 fails on Dept = 2 and row 3 on its salary of 80. Rows 2 and 4 remain with 150.5 and 300;
  // the missing name in row 4 plays no part in the condition.
  auto Delete = Statement("DELETE FROM Emp WHERE Dept = 2 AND NOT Salary <= 100");
  Delete->Prepare();
  // The filter is read from the target table, where validation has put it, and not from WHERE.
  TVXLExprToken* Filter = Target(*Delete)->Arg(TableRefArg::Conditions)->Arg(0);
  TRowEvaluator Eval;
  std::vector<std::string> Deleted;
  for (const auto& Row : Rows) {
    // The evaluator takes column values from Row, so the row has to be set before Text is called.
    Eval.Row = Row;
    // Comparing with "TRUE" selects a row only when the condition holds; a FALSE or NULL result
    // leaves it out.
    if (Eval.Text(Filter) == "TRUE") Deleted.push_back(Row[0]);
  }
  EXPECT_EQ(Deleted, (std::vector<std::string>{"2", "4"}));

  auto Update = Statement("UPDATE Emp SET Salary = Salary * 2 + 1, Name = Name + '!' WHERE ID = 3");
  Update->Prepare();
  // Rows[2] is the row with ID 3. The WHERE is not evaluated here, just the assigned values: 80 *
  // 2 + 1 gives 161.
  Eval.Row = Rows[2];
  EXPECT_EQ(Eval.Text(Item(*Update, 0)->Right.get()), "161");
  EXPECT_EQ(Eval.Text(Item(*Update, 1)->Right.get()), "Cy!");
  // This row does not satisfy ID = 3; it is used because its name is null, and a null operand
  // makes the whole concatenation NULL.
  Eval.Row = Rows[3];
  EXPECT_EQ(Eval.Text(Item(*Update, 1)->Right.get()), "NULL");

  auto Insert = Statement("INSERT INTO Dept VALUES (7, 'R' + 'D', 1.5 * 2)");
  Insert->Prepare();
  std::vector<std::string> Values;
  for (int32_t I = 0; I < 3; ++I) Values.push_back(Eval.Text(Item(*Insert, I)->Right.get()));
  // Constant expressions are evaluated too: 'R' + 'D' joins to RD, and 1.5 * 2 prints as 3 without
  // decimals.
  EXPECT_EQ(Values, (std::vector<std::string>{"7", "RD", "3"}));
}

// ---- CREATE and ALTER TABLE ----

TEST(ValidateStatement, TableDefinitions) {
  auto E = Statement(
      "CREATE TABLE T (a INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 10, INCREMENT BY 2),\r\n"
      "b VARCHAR(10) COLLATE ANSI_CI DEFAULT 'x' + 1 DESCRIPTION 'b', CONSTRAINT k PRIMARY KEY (a) DESCRIPTION 'k')\r\n"
      "DESCRIPTION 'T' VERSION 1.5 INDEX PAGE SIZE 4096 MAX ROW BUFFER SIZE 100");
  E->Prepare();
  // Argument 2 of the statement is the list of definitions, its argument 1 is the second column b,
  // and argument 0 of that is the data type. The COLLATE clause written after VARCHAR(10) must end
  // up on this token.
  const TVXLExprToken* B = E->Root()->Arg(2)->Arg(1)->Arg(0);
  EXPECT_EQ(B->DataType, DataTypeCharacter);
  EXPECT_EQ(B->Size, 10);
  EXPECT_EQ(B->Collation, CollationCaseInsensitive);

  // Clause values of this kind must be whole numbers, so 1.5 is refused as well as a string.
  const char* const Integers = "Expected SmallInt, Integer, or BigInt expression but instead found ";
  const std::string Start = std::string(Integers) + "'x'";
  const std::string Compression = std::string(Integers) + "'x'";
  const std::string BlockSize = std::string(Integers) + "1.5";
  // An identity column must be an integer; the error stands at the data
  // type (whose own text is the text builder's business).
  const std::vector<std::pair<std::string, std::string>> IdentityCases = {
      {"CREATE TABLE T (a VARCHAR(10) GENERATED ALWAYS AS IDENTITY)", "VARCHAR"},
      {"ALTER TABLE T ALTER COLUMN c AS CHAR(5) GENERATED BY DEFAULT AS IDENTITY", "CHAR"}};
  for (const auto& [Text, At] : IdentityCases) {
    SCOPED_TRACE(Text);
    const TError Error = TextError(Text);
    // Tests for a prefix: rfind with position 0 matches at the very start or not at all. The rest
    // of the message prints the data type and is left open.
    EXPECT_EQ(Error.Detail.rfind(Integers, 0), 0u) << Error.Detail;
    // find counts from 0 and Column from 1. In the first text "CREATE TABLE T (a " takes 18
    // characters, so find gives 18 and the expected column is 19.
    EXPECT_EQ(Error.Column, static_cast<int32_t>(Text.find(At)) + 1);
  }
  // Two different checks appear here: a bare name such as DESCRIPTION x is refused because it is
  // not a constant, while DESCRIPTION 1 is a constant of the wrong type. VERSION also admits Float
  // and Decimal, which is why VERSION 1.5 passes in the definition above but BLOB BLOCK SIZE 1.5
  // fails.
  RunErrorCases({
      {"CREATE TABLE T (a INTEGER GENERATED BY DEFAULT AS IDENTITY (START WITH 'x'))", Stmt, Start.c_str(), "'x'"},
      {"CREATE TABLE T (a INTEGER COMPRESSION 'x')", Stmt, Compression.c_str(), "'x'"},
      {"CREATE TABLE T (a INTEGER DESCRIPTION 1)", Stmt, "Expected CLOB expression but instead found 1", "1"},
      {"CREATE TABLE T (a INTEGER DESCRIPTION x)", Stmt, "Expected constant value expression but instead found \"x\"",
       "x)"},
      {"CREATE TABLE T (a INTEGER, CONSTRAINT k UNIQUE (a) DESCRIPTION 2)", Stmt,
       "Expected CLOB expression but instead found 2", "2"},
      {"CREATE TABLE T (a INTEGER) VERSION 'x'", Stmt,
       "Expected SmallInt, Integer, BigInt, Float, or Decimal expression but instead found 'x'", "'x'"},
      {"CREATE TABLE T (a INTEGER) BLOB BLOCK SIZE 1.5", Stmt, BlockSize.c_str(), "1.5"},
      {"CREATE TABLE T (a, b) AS SELECT X FROM A WITH DATA", Stmt,
       "Invalid expression \"X\" found, the number of query columns does not match the number of defined columns "
       "for the table",
       "X"},
      {"ALTER TABLE T ADD COLUMN c INTEGER AT 'x'", Stmt, Start.c_str(), "'x'"},
      {"ALTER TABLE T ALTER COLUMN c MOVE TO 'x'", Stmt, Start.c_str(), "'x'"},
      {"ALTER TABLE T ALTER COLUMN c RESTART WITH 1.5", Stmt, BlockSize.c_str(), "1.5"},
      {"ALTER TABLE T ALTER COLUMN c DESCRIPTION 3", Stmt, "Expected CLOB expression but instead found 3", "3"},
      {"ALTER TABLE T ALTER CONSTRAINT k DESCRIPTION 3", Stmt, "Expected CLOB expression but instead found 3", "3"},
      {"ALTER TABLE T DROP COLUMN c MAX INDEX BUFFER SIZE 'x'", Stmt, Start.c_str(), "'x'"},
  });
  // The names in (a, b) are counted against the expanded star: A has two columns, so SELECT *
  // fits, whereas the single X in the error cases does not.
  ExpectValid({
      // Defaults and computed expressions are the catalog's to check.
      {"CREATE TABLE T (a INTEGER DEFAULT 'x', b INTEGER COMPUTED ALWAYS AS Nope + 1, LIKE Emp)", Stmt},
      {"CREATE TABLE T AS SELECT X FROM A WITH NO DATA", Stmt},
      {"CREATE TABLE T (a, b) AS SELECT * FROM A WITH DATA", Stmt},
      {"ALTER TABLE T ALTER COLUMN c SET 'x' + 1, DROP CONSTRAINT k, ALTER COLUMN d DROP DEFAULT,\r\n"
       "ALTER CONSTRAINT k2 AS UNIQUE (a) DESCRIPTION 'u', ALTER COLUMN e RESTART WITH 5 ENCRYPTED",
       Stmt},
  });
}

// ---- Other definitions ----

TEST(ValidateStatement, DefinitionClauseValues) {
  const char* Clob = "Expected CLOB expression but instead found 1";
  const char* Integers = "Expected SmallInt, Integer, or BigInt expression but instead found 'x'";
  // A valid start for the job texts, so that each of them contains one wrong value further on. It
  // ends in a space because the schedule is appended directly.
  const std::string Job = "CREATE JOB J RUN AS u FROM DATE '2020-01-01' TO DATE '2021-01-01' ";
  const std::string Times = " BETWEEN TIME '01:00' AND TIME '02:00' ";
  // Written out in full because the wrong value is in the part that the shared start supplies:
  // without the word DATE, '2020-01-01' is a plain string.
  const std::string Job0 = "CREATE JOB J RUN AS u FROM '2020-01-01' TO DATE '2021-01-01' ONCE" + Times + "BEGIN END";
  const std::string Job1 = Job + "EVERY 'x' HOURS" + Times + "BEGIN END";
  const std::string Job2 = Job + "MONTHLY ON DAY 'x' OF Jan" + Times + "BEGIN END";
  // Has its own BETWEEN instead of the shared one, since the start time is the value under test.
  const std::string Job3 = Job + "DAILY BETWEEN 1 AND TIME '02:00' BEGIN END";
  const std::string Job4 = Job + "WEEKLY ON Mon" + Times + "CATEGORY 1 BEGIN END";
  // The marker must be long enough to hit the right place: the dates in the job texts contain a 1
  // as well, so the category is marked as "1 B". In the CREATE FUNCTION case the trailing 2 asks
  // for the second 1, the one after DESCRIPTION, because RETURN 1 comes first. The trigger's WHEN
  // admits integer types besides Boolean, so it takes a string to make it fail.
  RunErrorCases({
      {"CREATE DATABASE D PATH 1", Stmt, Clob, "1"},
      {"ALTER DATABASE D IN MEMORY DESCRIPTION 1", Stmt, Clob, "1"},
      {"CREATE USER U PASSWORD 1", Stmt, Clob, "1"},
      {"ALTER ROLE R DESCRIPTION 1", Stmt, Clob, "1"},
      {"CREATE INDEX I ON T (a DESC) DESCRIPTION 1", Stmt, Clob, "1"},
      {"CREATE TEXT INDEX I ON T (a) INDEXED WORD LENGTH 'x'", Stmt, Integers, "'x'"},
      {"CREATE TEXT FILTER F TYPE 1 MODULE M", Stmt, Clob, "1"},
      {"CREATE MIGRATOR M MODULE X DESCRIPTION 1", Stmt, Clob, "1"},
      {"ALTER WORD GENERATOR W DESCRIPTION 1", Stmt, Clob, "1"},
      {"CREATE STORE S AS REMOTE HOST 1 PORT 2 USER u PASSWORD 'p' STORE r", Stmt, Clob, "1"},
      {"CREATE STORE S AS REMOTE ADDRESS 'a' SERVICE 's' USER u PASSWORD 'p' STORE r ENCRYPTED WITH PASSWORD 1",
       Stmt, Clob, "1"},
      {"CREATE FUNCTION F () RETURNS INTEGER BEGIN RETURN 1; END DESCRIPTION 1", Stmt, Clob, "1", 2},
      {Job0.c_str(), Stmt, "Expected Date expression but instead found '2020-01-01'", "'2020"},
      {Job1.c_str(), Stmt, Integers, "'x'"},
      {Job2.c_str(), Stmt, Integers, "'x'"},
      {Job3.c_str(), Stmt, "Expected Time expression but instead found 1", "1 "},
      {Job4.c_str(), Stmt, Clob, "1 B"},
      {"CREATE TRIGGER T BEFORE INSERT ON Emp WHEN 'a' BEGIN END", Stmt,
       "Expected Boolean, SmallInt, Integer, or BigInt expression but instead found 'a'", "'a'"},
      {"CREATE VIEW V AS SELECT Nope FROM Emp", Stmt, "Expected column name expression but instead found \"Nope\"",
       "Nope"},
  });
  ExpectValid({
      {"ALTER TEXT FILTER F DESCRIPTION 'd'", Stmt},
      {"CREATE STORE S AS LOCAL PATH 'p' DESCRIPTION 'd'", Stmt},
      // The port, compression, timeout and ping are not checked here.
      {"CREATE STORE S AS REMOTE ADDRESS 'a' PORT 'x' USER u PASSWORD 'p' STORE r SIGNATURE 's'\r\n"
       "COMPRESSION 'c' TIMEOUT 't' PING 'p'",
       Stmt},
      {"CREATE JOB J RUN AS u FROM DATE '2020-01-01' TO DATE '2021-01-01' EVERY 2 WEEKS ON Mon, Fri\r\n"
       "BETWEEN TIME '01:00' AND TIME '02:00' CATEGORY 'c' BEGIN ABORT; END DESCRIPTION 'j'",
       Stmt},
      {"CREATE TRIGGER T BEFORE UPDATE ON Emp WHEN NewRow.Salary > OldRow.Salary BEGIN END", Stmt},
  });
  // A view's query is an outermost query.
  auto View = Statement("CREATE VIEW V AS SELECT ID FROM Emp WHERE Dept IN (SELECT ID FROM Dept)");
  View->Prepare();
  // The parent is null even though the statement holds the query as an argument, so nothing inside
  // the query can reach the statement through it. A code of 0 means that the query is not marked
  // as a subquery, unlike the one inside its WHERE.
  EXPECT_EQ(View->Root()->Arg(1)->Parent, nullptr);
  EXPECT_EQ(View->Root()->Arg(1)->Code, 0);
}

// ---- Administration ----

TEST(ValidateStatement, AdministrationClauseValues) {
  // Ends in a space so that a single option can be appended; the part up to there is valid, and
  // the error must come from the option.
  const std::string Export = "EXPORT TABLE T TO F IN STORE S ";
  // The cases below take c_str() of these strings, so the vector must not change while they are in
  // use.
  const std::vector<std::string> Texts = {
      Export + "DELIMITER CHAR ''",
      Export + "QUOTE CHAR ''",
      Export + "DECIMAL CHAR ''",
      Export + "DATE FORMAT 1",
      Export + "TIME FORMAT 'hh' AM LITERAL 1 PM LITERAL 'p'",
      Export + "BOOLEAN TRUE LITERAL 'y' FALSE LITERAL 1",
      Export + "MAX ROWS 'x'",
      Export + "MAX ROWS x",
  };
  const char* Clob = "Expected CLOB expression but instead found 1";
  const char* Integers = "Expected SmallInt, Integer, or BigInt expression but instead found 'x'";
  // MAX ROWS allows a unary operator besides a constant, which lets -1 pass in the valid texts,
  // and its message for a bare name says so. A session number or a migration parameter must be a
  // constant. For MIGRATE the second parameter is the wrong one, so checking does not stop after
  // the first.
  RunErrorCases({
      {Texts[0].c_str(), Stmt, "Invalid expression '' found, the delimiter character cannot be empty", "''"},
      {Texts[1].c_str(), Stmt, "Invalid expression '' found, the quote character cannot be empty", "''"},
      {Texts[2].c_str(), Stmt, "Invalid expression '' found, the decimal character cannot be empty", "''"},
      {Texts[3].c_str(), Stmt, Clob, "1"},
      {Texts[4].c_str(), Stmt, Clob, "1"},
      {Texts[5].c_str(), Stmt, Clob, "1"},
      {Texts[6].c_str(), Stmt, Integers, "'x'"},
      {Texts[7].c_str(), Stmt, "Expected constant value or unary operator expression but instead found \"x\"", "x"},
      {"BACKUP DATABASE D AS B TO STORE S DESCRIPTION 1", Stmt, Clob, "1"},
      {"SAVE UPDATES FOR DATABASE D AS U TO STORE S COMPRESSION 'x'", Stmt, Integers, "'x'"},
      {"DISCONNECT SERVER SESSION 'x'", Stmt, Integers, "'x'"},
      {"REMOVE SERVER SESSION x", Stmt, "Expected constant value expression but instead found \"x\"", "x"},
      {"MIGRATE DATABASE FROM M USING a = 1, b = x", Stmt,
       "Expected constant value expression but instead found \"x\"", "x"},
  });
  // The compression of a backup is a number, here 6, while the text options take strings. Names
  // are not looked up in these statements: GRANT and DROP pass with the unknown table Nope.
  ExpectValid({
      // Only emptiness is tested: several characters pass.
      {"IMPORT TABLE T FROM F IN STORE S (a, b) DELIMITER CHAR ';;' QUOTE CHAR '\"' DATE FORMAT 'yyyy'\r\n"
       "TIME FORMAT 'hh' AM LITERAL 'a' PM LITERAL 'p' DECIMAL CHAR ',' BOOLEAN TRUE LITERAL 'y'\r\n"
       "FALSE LITERAL 'n' USE HEADERS MAX ROWS -1",
       Stmt},
      {"BACKUP DATABASE D AS B TO STORE S TABLES t1, t2 DESCRIPTION 'd' COMPRESSION 6 INCLUDE CATALOG", Stmt},
      {"MIGRATE DATABASE FROM M USING a = 1, b = 'y' WITH DATA", Stmt},
      {"DISCONNECT SERVER SESSION 12", Stmt},
      // Statements with nothing to check.
      {"GRANT SELECT ON TABLE Nope TO u", Stmt},
      {"DROP TABLE Nope", Stmt},
      {"RESTORE DATABASE D FROM B IN STORE S", Stmt},
      {"SET FILES STORE TO S", Stmt},
      {"COPY FILE a IN STORE s TO b", Stmt},
  });
}

// ---- Databases named by qualifiers ----

TEST(ValidateStatement, EveryOpenedDatabaseIsClosedAgain) {
  struct TCase {
    const char* Text;
    // Says which outcome is expected; either way each database opened must have been closed.
    bool Fails;
  };
  // The errors fall at different moments: at the lookup of the target, in a value after a subquery
  // has opened Remote, in the pairing of columns, and in WHERE after an IN subquery. In the last
  // text the star yields the two columns of A for three names, so the count is wrong after the
  // query's database was opened.
  const std::vector<TCase> Cases = {
      {"INSERT INTO Remote.Emp (ID) VALUES (1)", false},
      {"INSERT INTO Remote.Emp (ID) VALUES ('x')", true},
      // The target's database is open before the table is looked up.
      {"DELETE FROM Remote.Nope", true},
      {"INSERT INTO A (X, Y) VALUES ((SELECT MAX(ID) FROM Remote.Dept), 'y')", true},
      {"INSERT INTO A SELECT X, Y FROM Remote.B", false},
      {"INSERT INTO A (X) SELECT X, Y FROM Remote.B", true},
      {"INSERT INTO Remote.A (X, Y) SELECT X FROM Remote.B", true},
      {"UPDATE Remote.Emp SET ID = 1 WHERE Nope = 2", true},
      {"UPDATE Emp SET Dept = (SELECT MAX(ID) FROM Remote.Dept)", false},
      {"DELETE FROM Remote.Emp WHERE ID IN (SELECT ID FROM Remote.Dept)", false},
      {"DELETE FROM Remote.Emp WHERE ID IN (SELECT ID FROM Remote.Dept) AND Name = 1", true},
      {"CREATE TABLE T AS SELECT * FROM Remote.A WITH DATA", false},
      {"CREATE TABLE T (a, b, c) AS SELECT * FROM Remote.A WITH DATA", true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    // The statement is a temporary that lives until the call returns, so each case starts with a
    // new one and no open count carries over in it.
    ExpectOpensBalanced(*Statement(C.Text), C.Fails);
  }
}

}  // namespace
}  // namespace validate_stmt_test
}  // namespace vxl
