// Definition statements: the positions CREATE, ALTER and DROP fill for each
// object kind, the column and constraint alterations, job schedules and the
// stored texts of routines.
#include "vxlgrammartest.h"

namespace vxl {
namespace parseddl_test {
namespace {

using namespace grammartest;

// Shared by the whole set of definition tests; being a constant of the namespace, it needs no
// capture in the lambda below.
constexpr TVXLParseFlags Flags = ParseFlags::CatalogStatement;

// Parses one definition and then insists that the text is used up. Without the check, words left
// over after a complete statement would go unnoticed and a position test could pass on half of its
// text.
TProduction Definition() {
  return [](TVXLExprParser& P) {
    TokenPtr T = P.ParseDefinitionStatement(Flags);
    if (!P.IsKind(LexEnd)) P.RaiseExpectedWords("end of expression");
    return T;
  };
}

// Returns the owner of the whole tree. Pointers obtained from Arg are valid only while this result
// lives, so the tests keep it in a variable or read what they need within one expression. The
// parser and expression are already gone by then.
TokenPtr Parse(const std::string& Text) { return ParseWith(Text, Definition()); }

// Fills positions 1 to 3 of a job statement: the user and the two dates. The blank at the end lets
// a schedule word be appended directly.
const std::string JobTimes = "RUN AS u FROM DATE '2020-01-01' TO DATE '2021-01-01' ";
// Fills positions 10 and 11 with the two times and supplies an empty body. It starts with a blank
// because it follows the schedule text.
const std::string JobWindow = " BETWEEN TIME '00:00' AND TIME '23:59' BEGIN END";

// The code in front tells the action (200 create, 196 alter, 204 drop) and the number after the
// slash tells the object kind. An omitted option leaves its position empty instead of moving the
// later ones up, so a reader of the tree can use fixed indexes. Changing the order of arguments in
// the parser therefore breaks these strings and whatever reads the tree by index.
TEST(DefinitionStatements, PositionsOfEachObjectKind) {
  struct Case {
    // A std::string rather than a character pointer, because the job texts are put together from
    // parts.
    std::string Text;
    std::string Expected;
  };
  // Some cases differ by a single option to show its place. VERSION 2 puts a constant in position
  // 4 of the 14 table positions. DROP TRIGGER leaves position 1 empty so that the table stays in
  // position 2, as in CREATE. In jobs, the interval is in position 5, weekdays in 6, the day of
  // the month in 7, the weekday of a month in 8 and the months in 9.
  const Case Cases[] = {
      {"CREATE DATABASE d PATH 'x' ENCRYPTED CATALOG DESCRIPTION 'y'", "200/1 (db const const const)"},
      {"ALTER DATABASE d IN MEMORY", "196/1 (db - - -)"},
      {"DROP DATABASE d KEEP CONTENTS", "204/1 (db clause)"},
      {"CREATE USER u PASSWORD 'p'", "200/13 (user const -)"},
      {"DROP USER u", "204/13 (user)"},
      {"ALTER ROLE r DESCRIPTION 'x'", "196/8 (role const)"},
      {"DROP ROLE r", "204/8 (role)"},
      {"CREATE WORD GENERATOR w MODULE m", "200/15 (wordgen module -)"},
      {"ALTER WORD GENERATOR w DESCRIPTION 'x'", "196/15 (wordgen - const)"},
      {"CREATE MIGRATOR m MODULE x DESCRIPTION 'y'", "200/6 (migrator module const)"},
      {"DROP MIGRATOR m", "204/6 (migrator)"},
      {"CREATE TEXT FILTER f TYPE 'pdf' MODULE m", "200/10 (textfilter const module -)"},
      {"ALTER TEXT FILTER f", "196/10 (textfilter - - -)"},
      {"DROP TEXT FILTER f", "204/10 (textfilter)"},
      {"CREATE TEXT INDEX i ON t (c COLLATE ANSI) INDEXED WORD LENGTH 30 FILTER TYPE COLUMN k WORD GENERATOR g",
       "200/11 (index tablename clause - const coldef wordgen)"},
      {"ALTER TEXT INDEX i ON t (c)", "196/11 (index tablename clause - - - -)"},
      {"CREATE TABLE t (a INTEGER)", "200/9 (tablename - clause - - - - - - - - - - -)"},
      {"CREATE TABLE t (a, b) AS SELECT x, y FROM u WITH DATA", "200/9 (tablename clause clause - - - - - - - - - - -)"},
      {"CREATE TABLE t AS (SELECT x FROM u) WITH NO DATA VERSION 2", "200/9 (tablename clause clause - const - - - - - - - - -)"},
      {"DROP TABLE t", "204/9 (tablename)"},
      {"CREATE VIEW v AS SELECT a FROM t WITH CHECK OPTION DESCRIPTION 'x'", "200/14 (view query clause const)"},
      {"ALTER VIEW v AS TABLE t", "196/14 (view query - -)"},
      {"DROP VIEW v", "204/14 (view)"},
      {"CREATE INDEX i ON t (a COLLATE ANSI_CI DESC, b) DESCRIPTION 'x'", "200/3 (index tablename clause const)"},
      {"DROP INDEX i FROM t", "204/3 (index tablename)"},
      {"CREATE TRIGGER tr BEFORE UPDATE OF a, b ON t WHEN (NewRow.a > 0) BEGIN END DESCRIPTION 'x'",
       "200/12 (trigger clause tablename clause const)"},
      {"ALTER TRIGGER tr ERROR DELETE ON t BEGIN RETRY; END", "196/12 (trigger - tablename - -)"},
      {"DROP TRIGGER tr FROM t", "204/12 (trigger - tablename)"},
      {"CREATE FUNCTION f (a INTEGER) RETURNS INTEGER BEGIN RETURN a; END", "200/2 (function -)"},
      {"DROP FUNCTION f", "204/2 (function)"},
      {"CREATE PROCEDURE p (OUT a INTEGER) EXTERNAL NAME m DESCRIPTION 'x'", "200/7 (procedure const)"},
      {"DROP PROCEDURE p", "204/7 (procedure)"},
      {"CREATE STORE s AS LOCAL PATH 'x'", "200/5 (store const - - - - - - - - - - - - -)"},
      {"ALTER STORE s AS REMOTE HOST 'h' PORT 1 USER u PASSWORD 'p' STORE r TIMEOUT 5",
       "196/5 (store - - const const - user const store - - - const - -)"},
      {"DROP STORE s", "204/5 (store -)"},
      {"CREATE JOB j " + JobTimes + "ONCE" + JobWindow, "200/4 (job user const const clause - - - - - const const - -)"},
      {"CREATE JOB j " + JobTimes + "WEEKLY ON Mon, Fri" + JobWindow + " DESCRIPTION 'x'",
       "200/4 (job user const const clause - clause - - - const const - const)"},
      {"CREATE JOB j " + JobTimes + "MONTHLY ON DAY 15 OF Jan" + JobWindow,
       "200/4 (job user const const clause - - const - clause const const - -)"},
      {"CREATE JOB j " + JobTimes + "MONTHLY ON LAST Fri OF Jan, Jul" + JobWindow,
       "200/4 (job user const const clause - - - const clause const const - -)"},
      {"CREATE JOB j " + JobTimes + "EVERY 2 WEEKS ON Tue BETWEEN TIME '00:00' AND TIME '23:59' CATEGORY 'c' BEGIN END",
       "200/4 (job user const const clause const clause - - - const const const -)"},
      {"DROP JOB j", "204/4 (job)"},
  };
  for (const Case& C : Cases) {
    TokenPtr T = Parse(C.Text);
    EXPECT_EQ(T->Kind, TokenKind::Statement);
    EXPECT_EQ(Positions(T.get()), C.Expected) << C.Text;
    // Positions looks at the children but not at their Parent pointers, so the links need a check
    // of their own.
    EXPECT_TRUE(ParentsLinked(T.get())) << C.Text;
  }
}

// The expected texts are the details in parentheses at the end of the full message. A text that
// stops too early gives Missing and the possible words; a wrong word gives Expected, the possible
// words and the word found.
TEST(DefinitionStatements, Errors) {
  struct Case {
    std::string Text;
    std::string Expected;
  };
  // The listed words depend on the place. CREATE offers TEMPORARY and TEXT INDEX, DROP does not.
  // After INCLUDING IDENTITY has been used once, only DEFAULTS is still accepted. A VARCHAR column
  // must have a length, so the closing parenthesis is refused where an opening one is due.
  const Case Cases[] = {
      {"DROP TEMPORARY TABLE t",
       "Expected DATABASE, USER, ROLE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, INDEX, TRIGGER, FUNCTION, "
       "PROCEDURE, STORE but instead found TEMPORARY"},
      {"CREATE SEQUENCE s",
       "Expected DATABASE, USER, ROLE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, TEMPORARY, VIEW, INDEX, TEXT "
       "INDEX, TRIGGER, FUNCTION, PROCEDURE, STORE but instead found SEQUENCE"},
      {"CREATE TEXT x", "Expected INDEX, FILTER but instead found x"},
      {"DROP TEXT INDEX i", "Expected FILTER but instead found INDEX"},
      {"CREATE TABLE s.t (a INTEGER)", "Invalid expression . found, schema qualifier not allowed"},
      {"CREATE TABLE t (a VARCHAR)", "Expected ( but instead found )"},
      {"ALTER TABLE t ADD c INTEGER,", "Missing ADD, ALTER, DROP"},
      {"ALTER TABLE t ALTER COLUMN c RENAME", "Expected SET, DROP, MOVE, DESCRIPTION, RESTART but instead found RENAME"},
      {"ALTER TABLE t ALTER CONSTRAINT k DROP", "Expected AS, DESCRIPTION but instead found DROP"},
      {"CREATE TABLE t (LIKE u INCLUDING IDENTITY INCLUDING IDENTITY)", "Expected DEFAULTS but instead found IDENTITY"},
      {"CREATE TABLE t (LIKE u EXCLUDING x)", "Expected IDENTITY but instead found x"},
      {"CREATE TRIGGER tr ERROR UPDATE OF a ON t BEGIN END", "Expected ON but instead found OF"},
      {"CREATE TRIGGER tr BEFORE SELECT ON t BEGIN END", "Expected INSERT, UPDATE, DELETE but instead found SELECT"},
      {"CREATE TRIGGER tr DURING INSERT ON t BEGIN END", "Expected BEFORE, AFTER, ERROR but instead found DURING"},
      {"CREATE TRIGGER tr BEFORE INSERT ON t BEGIN RETRY; END",
       "Invalid expression RETRY found, exception handling statements and functions not allowed"},
      {"CREATE JOB j " + JobTimes + "EVERY 2 MONTHS" + JobWindow, "Expected DAYS, WEEKS but instead found MONTHS"},
      {"CREATE JOB j " + JobTimes + "YEARLY" + JobWindow,
       "Expected ONCE, HOURLY, DAILY, WEEKLY, MONTHLY, EVERY but instead found YEARLY"},
      {"CREATE STORE s AS REMOTE PORT 1", "Expected ADDRESS, HOST but instead found PORT"},
      {"CREATE STORE s AS REMOTE HOST 'h' USER u", "Expected PORT, SERVICE but instead found USER"},
      {"CREATE STORE s AS NEARBY", "Expected LOCAL, REMOTE but instead found NEARBY"},
      {"CREATE FUNCTION f (a INTEGER) RETURNS INTEGER BEGIN USE d; END",
       "Invalid expression USE found, database operations not allowed"},
      {"CREATE PROCEDURE p BEGIN RETURN 1; END", "Invalid expression RETURN found, RETURN statement not allowed"},
  };
  for (const Case& C : Cases) EXPECT_EQ(Error(C.Text, Definition()), C.Expected) << C.Text;
}

TEST(DefinitionStatements, CreateTableDefinitions) {
  TokenPtr T = Parse("CREATE TEMPORARY TABLE t (a INTEGER NOT NULL PRIMARY KEY DESCRIPTION 'key', "
                     "b CHAR COMPRESSION 5 DEFAULT 'x' REFERENCES u (x) ON DELETE CASCADE, "
                     "c INTEGER GENERATED ALWAYS AS IDENTITY, "
                     "CONSTRAINT k UNIQUE (b, c) DESCRIPTION 'unique', LIKE u INCLUDING DEFAULTS EXCLUDING IDENTITY)");
  EXPECT_EQ(T->Aux(), ObjectKind::Table);
  EXPECT_EQ(T->Arg(0)->Aux(), 1) << "TEMPORARY marks the table name";
  // Position 2 is the list of table items. Columns, constraints and LIKE are each wrapped in an
  // Add clause, the same form that ALTER TABLE gives to an added item.
  const TVXLExprToken* Items = T->Arg(2);
  ASSERT_EQ(Items->ArgCount(), 5);
  for (const auto& Item : Items->Args()) EXPECT_EQ(Item->Code, ClauseCode::Add);
  // A column definition has the type in 0, compression in 1, default or identity in 2, NOT NULL in
  // 3, its constraints in 4 and the description in 5. Column a has neither compression nor
  // default, so 1 and 2 are empty.
  EXPECT_EQ(Positions(Items->Arg(0)->Arg(0)), "0 (type - - clause clause const)");
  // A constraint written with its column has no column list, so position 0 is empty; the separate
  // UNIQUE (b, c) below fills it.
  EXPECT_EQ(Positions(Items->Arg(0)->Arg(0)->Arg(4)->Arg(0)), "155 (- - - - -)");
  const TVXLExprToken* B = Items->Arg(1)->Arg(0);
  EXPECT_EQ(Positions(B), "0 (type clause clause - clause -)");
  EXPECT_EQ(B->Arg(0)->Arg(0)->Text, "1") << "CHAR has size 1";
  // The text of a default runs up to the next word, so the blank before REFERENCES belongs to it.
  EXPECT_EQ(B->Arg(2)->Text, "'x' ");
  // The referenced table is in 1, its columns in 2 and the ON DELETE action in 4.
  EXPECT_EQ(Positions(B->Arg(4)->Arg(0)), "145 (- tablename clause - clause)");
  EXPECT_EQ(Items->Arg(2)->Arg(0)->Arg(2)->Code, ClauseCode::IdentityAlways);
  EXPECT_EQ(Positions(Items->Arg(3)->Arg(0)), "162 (clause - - - - const)");
  EXPECT_EQ(Positions(Items->Arg(4)->Arg(0)), "0 (- clause -)");

  // For a table made from a query, position 1 holds the query together with the WITH DATA clause,
  // while the column names go to the usual item list in position 2.
  TokenPtr As = Parse("CREATE TABLE t (a, b) AS SELECT x, y FROM u WITH DATA");
  EXPECT_EQ(Positions(As->Arg(1)), "0 (query clause)");
  EXPECT_EQ(Positions(As->Arg(2)), "0 (clause clause)");
  EXPECT_EQ(Positions(As->Arg(2)->Arg(1)->Arg(0)), "0 ()") << "bare column names";
  TokenPtr NoData = Parse("CREATE TABLE t AS (SELECT x FROM u) WITH NO DATA");
  // WITH NO DATA is recorded as an empty second position.
  EXPECT_EQ(Positions(NoData->Arg(1)), "0 (query -)");
  EXPECT_TRUE(NoData->Arg(1)->Arg(0)->Parenthesized);
  // Without column names the item list is present but empty, so code that walks it needs no null
  // check.
  EXPECT_EQ(NoData->Arg(2)->ArgCount(), 0);
  // The query of CREATE TABLE AS ends before ORDER BY, where the parser already wants WITH.
  EXPECT_EQ(Error("CREATE TABLE t AS SELECT x FROM u ORDER BY x WITH DATA", Definition()),
            "Expected WITH but instead found ORDER");
}

TEST(DefinitionStatements, AlterTableItems) {
  // The last item is followed by two descriptions: the first belongs to constraint v, the second
  // to the table.
  TokenPtr T = Parse("ALTER TABLE t ADD COLUMN c INTEGER NOT NULL AT 2, DROP CONSTRAINT k, "
                     "ALTER COLUMN d RESTART WITH 100, ALTER e SET CURRENT_DATE, ALTER f DROP DEFAULT, "
                     "ALTER g MOVE TO 1, ALTER h DESCRIPTION 'x', ALTER i AS VARCHAR(5), DROP j, "
                     "ADD CONSTRAINT u UNIQUE (c), ALTER CONSTRAINT u DESCRIPTION 'y', "
                     "ALTER CONSTRAINT v AS CHECK (c > 0) DESCRIPTION 'z' DESCRIPTION 'table'");
  const TVXLExprToken* Items = T->Arg(2);
  struct Expect {
    uint8_t ItemCode;
    std::string Subject;
  };
  // An altered column has eight positions, two more than in CREATE TABLE: 6 is the place given by
  // AT or MOVE TO, and 7 the restart number. The code of the inner token tells what is changed,
  // for example 156 for RESTART and 152 for MOVE. DROP CONSTRAINT and DROP column share the item
  // code DropItem but differ inside: the constraint has no positions, the column eight empty ones.
  const Expect Expected[] = {
      {ClauseCode::Add, "0 (type - - clause - - const -)"},
      {ClauseCode::DropItem, "0 ()"},
      {ClauseCode::AlterItem, "156 (- - - - - - - const)"},
      {ClauseCode::AlterItem, "160 (- - clause - - - - -)"},
      {ClauseCode::AlterItem, "141 (- - - - - - - -)"},
      {ClauseCode::AlterItem, "152 (- - - - - - const -)"},
      {ClauseCode::AlterItem, "159 (- - - - - const - -)"},
      {ClauseCode::AlterItem, "0 (type - - - - - - -)"},
      {ClauseCode::DropItem, "0 (- - - - - - - -)"},
      {ClauseCode::Add, "162 (clause - - - - -)"},
      {ClauseCode::AlterItem, "159 (- - - - - const)"},
      {ClauseCode::AlterItem, "137 (op - - - - const)"},
  };
  // Equal counts are required first, because the loop uses the same index for both lists.
  ASSERT_EQ(Items->ArgCount(), static_cast<int32_t>(std::size(Expected)));
  for (int32_t I = 0; I < Items->ArgCount(); ++I) {
    EXPECT_EQ(Items->Arg(I)->Code, Expected[I].ItemCode) << I;
    EXPECT_EQ(Positions(Items->Arg(I)->Arg(0)), Expected[I].Subject) << I;
  }
  EXPECT_EQ(Items->Arg(3)->Arg(0)->Arg(2)->Text, "CURRENT_DATE");
  EXPECT_EQ(Items->Arg(11)->Arg(0)->Name, "v");
  EXPECT_NE(T->Arg(3), nullptr) << "the table's own DESCRIPTION option";

  // An ALTER without items still has a list in position 2, of length 0.
  EXPECT_EQ(Parse("ALTER TABLE t DESCRIPTION 'x'")->Arg(2)->ArgCount(), 0);
}

TEST(DefinitionStatements, JobSchedules) {
  TokenPtr T = Parse("CREATE JOB j " + JobTimes + "MONTHLY ON LAST Fri OF Jan, Jul" + JobWindow);
  EXPECT_EQ(T->Arg(4)->Aux(), 3);
  // The Text of position 8 tells which occurrence in the month is meant, and its child tells the
  // weekday. Both are 5 here by coincidence: LAST is stored as 5, and so is Friday.
  EXPECT_EQ(T->Arg(8)->Text, "5");
  EXPECT_EQ(T->Arg(8)->Arg(0)->Text, "5") << "Friday";
  // The months clause has twelve places, one for each month: Jan fills index 0 and Jul index 6.
  EXPECT_EQ(Positions(T->Arg(9)), "0 (const - - - - - const - - - - -)");
  // Without a word such as LAST the occurrence is an empty text, which means that the reader must
  // not expect a number there.
  EXPECT_EQ(Parse("CREATE JOB j " + JobTimes + "MONTHLY ON Fri OF Jan" + JobWindow)->Arg(8)->Text, "");

  struct Case {
    std::string Schedule;
    int32_t Aux;
  };
  // The Aux value of the schedule clause tells the frequency. The value 3, for MONTHLY, is checked
  // above. EVERY with a count has values different from the plain words: DAILY is 1, EVERY 3 DAYS
  // is 4.
  const Case Cases[] = {{"ONCE", 0}, {"DAILY", 1}, {"WEEKLY ON Mon", 2}, {"EVERY 3 DAYS", 4},
                        {"EVERY 2 WEEKS ON Sun", 5}, {"HOURLY", 6}, {"EVERY 2 HOURS", 7}};
  for (const Case& C : Cases)
    EXPECT_EQ(Parse("CREATE JOB j " + JobTimes + C.Schedule + JobWindow)->Arg(4)->Aux(), C.Aux) << C.Schedule;

  // The job's routine token carries the body, which may USE a database.
  TokenPtr Use = Parse("CREATE JOB j " + JobTimes + "ONCE BETWEEN TIME '00:00' AND TIME '23:59' BEGIN USE d; END");
  // The body is in position 5 of the job's name token, not among the positions of the statement.
  EXPECT_EQ(Positions(Use->Arg(0)), "0 (clause - - - - block)");
}

TEST(DefinitionStatements, RoutinesKeepTheirSourceText) {
  TokenPtr F = Parse("CREATE FUNCTION \"my \"\"f\"\"\" (a INTEGER) RETURNS INTEGER\r\nBEGIN RETURN a; END  DESCRIPTION 'x'");
  // The kept text goes from FUNCTION to the END of the body. CREATE, the description and the
  // blanks before it are left out, while the line break inside and the doubled quotes of the name
  // stay.
  EXPECT_EQ(F->Text, "FUNCTION \"my \"\"f\"\"\" (a INTEGER) RETURNS INTEGER\r\nBEGIN RETURN a; END");
  EXPECT_EQ(Positions(F->Arg(0)), "0 (clause - clause - - block)");

  TokenPtr P = Parse("CREATE PROCEDURE p EXTERNAL NAME m");
  // The name comes back in quotes although it was written without them, so the head is rebuilt
  // rather than copied from the source.
  EXPECT_EQ(P->Text, "PROCEDURE \"p\" EXTERNAL NAME m");
  EXPECT_EQ(Positions(P->Arg(0)), "0 (clause - - - module -)");

  TokenPtr Tr = Parse("CREATE TRIGGER tr AFTER DELETE ON t BEGIN ABORT; END");
  // Event and table are not part of the text; they are kept in the tree. What remains is a head, a
  // CR LF and the body, the form that ParseTrigger reads.
  EXPECT_EQ(Tr->Text, "TRIGGER \"tr\"\r\nBEGIN ABORT; END");
  EXPECT_EQ(Tr->Arg(0)->Code, ClauseCode::AfterDelete);
  EXPECT_EQ(Positions(Tr->Arg(0)), "128 (clause clause - - - block)");

  TokenPtr J = Parse("CREATE JOB j " + JobTimes + "ONCE BETWEEN TIME '00:00' AND TIME '23:59' BEGIN ABORT; END");
  // As with the trigger, user, dates and schedule are left out of the text.
  EXPECT_EQ(J->Text, "JOB \"j\"\r\nBEGIN ABORT; END");

  TokenPtr V = Parse("CREATE VIEW v AS SELECT a FROM t  WITH CHECK OPTION");
  // For a view the text is just the query, without the blanks before WITH CHECK OPTION.
  EXPECT_EQ(V->Text, "SELECT a FROM t");
}

}  // namespace
}  // namespace parseddl_test
}  // namespace vxl
