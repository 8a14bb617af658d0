// Validation of routines and procedural statements: parameters and results,
// declarations and their duplicate rules, scopes and labels, the result
// cursor, calls, assignments and their targets, control flow, cursor and
// message statements, USE, and the databases a body opens.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vxlvalidatestmttest.h"

namespace vxl {
namespace validate_routine_test {
namespace {

using namespace validatetest;

constexpr TText Proc = TText::Procedure;
constexpr TText Func = TText::Function;
constexpr TText Stmt = TText::Statement;

// The routine of a stored text (the root) or of a CREATE / ALTER statement.
TVXLExprToken* RoutineOf(TStatementExpr& E) {
  TVXLExprToken* R = E.Root();
  // A stored text has the routine itself as root, while CREATE and ALTER wrap it in a Statement
  // token whose first argument is the routine. Both shapes must go through here before a slot of
  // the routine is read, or the slot numbers refer to the wrong token.
  return R->Kind == TokenKind::Statement ? R->Arg(0) : R;
}
// Routine slots read by these tests: 0 holds the parameters, 2 the result, 3 the statement name of
// the result cursor and 5 the body. Within the body, slot 0 holds the declarations, slot 1 the
// statements and slot 2 a function's own RETURN, which is why tests reach that RETURN through
// Arg(2) and not through StatementAt.
TVXLExprToken* BodyOf(TStatementExpr& E) { return RoutineOf(E)->Arg(5); }
// Statement I of a block's statement list.
TVXLExprToken* StatementAt(TVXLExprToken* Block, int32_t I) { return Block->Arg(1)->Arg(I); }
// Item I of the clause of the D-th DECLARE of a block.
TVXLExprToken* Declared(TVXLExprToken* Block, int32_t D, int32_t I = 0) {
  // The path runs from the declaration list to DECLARE number D, then to its clause and item I.
  // With DECLARE x, y INTEGER; DECLARE g GUID, indexes (0, 1) give y and (1, 0) give g. D counts
  // variable, cursor and statement declarations together in source order.
  return Block->Arg(0)->Arg(D)->Arg(0)->Arg(I);
}

// ---- Parameters, results, declarations ----

TEST(ValidateRoutine, ParametersResultAndVariablesTakeTheirTypes) {
  auto E = NewText(
      "FUNCTION F (a VARCHAR(12) COLLATE ANSI_CI, b DECIMAL(10, 3)) RETURNS CHAR(4)\r\n"
      "BEGIN DECLARE x, y INTEGER DEFAULT b; DECLARE g GUID; RETURN a; END",
      Func);
  E->Prepare();
  TVXLExprToken* R = RoutineOf(*E);
  TVXLExprToken* A = TVXLExprValidater::GetOwnParameter(R, 0);
  TVXLExprToken* B = TVXLExprValidater::GetOwnParameter(R, 1);
  // F has two parameters, so 0 and 1 are the valid indexes. An index on either side of that range
  // must give null and not fail.
  EXPECT_EQ(TVXLExprValidater::GetOwnParameter(R, 2), nullptr);
  EXPECT_EQ(TVXLExprValidater::GetOwnParameter(R, -1), nullptr);
  // VARCHAR and CHAR share one data type, so the size and, for the CHAR(4) result below, the
  // subtype are what tell them apart.
  EXPECT_EQ(A->DataType, DataTypeCharacter);
  EXPECT_EQ(A->Size, 12);
  EXPECT_EQ(A->Collation, CollationCaseInsensitive);
  EXPECT_EQ(B->DataType, DataTypeDecimal);
  EXPECT_EQ(B->Scale, 3);
  const TVXLExprToken* Result = R->Arg(2)->Arg(0);
  EXPECT_EQ(Result->DataType, DataTypeCharacter);
  EXPECT_EQ(Result->SubType, SubTypeChar);
  EXPECT_EQ(Result->Size, 4);

  TVXLExprToken* Body = BodyOf(*E);
  // Item 1 is y. The type is written once after the list x, y, and must reach the later names too.
  EXPECT_EQ(Declared(Body, 0, 1)->DataType, DataTypeInteger);
  // GUID is declared without a length, so the size of 38 checked next has to come from the type
  // itself.
  EXPECT_EQ(Declared(Body, 1)->SubType, SubTypeGUID);
  EXPECT_EQ(Declared(Body, 1)->Size, 38);
  // The default is typed (a parameter here) but not held to the variable's type.
  EXPECT_EQ(Body->Arg(0)->Arg(0)->Arg(2)->Kind, TokenKind::ParamReference);
  // RETURN a is a reference bound to the parameter's own token, compared by pointer. It keeps the
  // parameter's size of 12: validation does not narrow it to the CHAR(4) of the result.
  const TVXLExprToken* Returned = Body->Arg(2)->Arg(0);
  EXPECT_EQ(Returned->Kind, TokenKind::ParamReference);
  EXPECT_EQ(Returned->TableRef(), A);
  EXPECT_EQ(Returned->Size, 12);
  // The links the scope walks follow.
  EXPECT_EQ(A->Parent, R->Arg(0));
  EXPECT_EQ(R->Arg(0)->Parent, R);
  EXPECT_EQ(Body->Parent, R);
  // The RETURN hangs directly under the block. A declared item sits deeper: the three parent steps
  // in the last check pass its clause and its DECLARE and end at the declaration list, not at the
  // block.
  EXPECT_EQ(Body->Arg(2)->Parent, Body);
  EXPECT_EQ(Declared(Body, 0)->Parent->Parent->Parent, Body->Arg(0));
}

// Names compare without regard to case, and the error quotes the later declaration as it is
// spelled there. A variable in a nested block may not reuse a parameter's name, although it may
// reuse the name of an outer variable, as InnerBlocksHideOuterDeclarations shows.
TEST(ValidateRoutine, DuplicateDeclarations) {
  // The fourth value is a piece of the source that marks where the error must be reported. It is
  // case sensitive, so "N I" skips an earlier "n INTEGER". Where the same piece occurs more than
  // once, a last number picks the match: in the nested block row, "n I" first fits the parameter,
  // and 2 selects the DECLARE.
  RunErrorCases({
      {"PROCEDURE P () BEGIN DECLARE a INTEGER; DECLARE A VARCHAR(10); END", Proc,
       "Invalid expression A found, duplicate variable declaration A found", "A V"},
      {"PROCEDURE P () BEGIN DECLARE a, b, a INTEGER; END", Proc,
       "Invalid expression a found, duplicate variable declaration a found", "a I"},
      // Variables and parameters share one name space.
      {"PROCEDURE P (IN n INTEGER) BEGIN DECLARE N INTEGER; END", Proc,
       "Invalid expression N found, duplicate variable declaration N found", "N I"},
      {"PROCEDURE P (IN n INTEGER) BEGIN BEGIN DECLARE n INTEGER; END; END", Proc,
       "Invalid expression n found, duplicate variable declaration n found", "n I", 2},
      {"PROCEDURE P (IN n INTEGER, OUT N INTEGER) BEGIN END", Proc,
       "Invalid expression N found, duplicate variable declaration N found", "N I"},
      // A cursor declares the statement it runs.
      {"PROCEDURE P () BEGIN DECLARE s STATEMENT; DECLARE c CURSOR FOR s; END", Proc,
       "Invalid expression s found, duplicate statement declaration s found", "s;"},
      {"PROCEDURE P () BEGIN DECLARE c CURSOR FOR s; DECLARE s STATEMENT; END", Proc,
       "Invalid expression s found, duplicate statement declaration s found", "s S"},
      {"PROCEDURE P () BEGIN DECLARE s, t, S STATEMENT; END", Proc,
       "Invalid expression S found, duplicate statement declaration S found", "S S"},
      {"PROCEDURE P () BEGIN DECLARE c CURSOR FOR s1; DECLARE C INSENSITIVE CURSOR FOR s2; END", Proc,
       "Invalid expression C found, duplicate cursor declaration C found", "C I"},
      // One result cursor per procedure, in one block or in two.
      {"PROCEDURE P () BEGIN DECLARE c1 CURSOR WITH RETURN FOR s1; DECLARE c2 CURSOR WITH RETURN FOR s2; END",
       Proc, "Invalid expression c2 found, duplicate result cursor declaration c2 found", "c2"},
      {"PROCEDURE P () BEGIN DECLARE c1 CURSOR WITH RETURN FOR s1;\r\n"
       "BEGIN DECLARE c2 CURSOR WITH RETURN FOR s2; END; END",
       Proc, "Invalid expression c2 found, duplicate result cursor declaration c2 found", "c2"},
  });
}

// The inner block redeclares a with another type and c over the same statement name s, and neither
// is a duplicate. The inner SET a = 'x' also depends on correct binding, because a character value
// is refused for the outer INTEGER a.
TEST(ValidateRoutine, InnerBlocksHideOuterDeclarations) {
  auto E = NewText(
      "PROCEDURE P (IN n INTEGER) BEGIN DECLARE a INTEGER; DECLARE c CURSOR FOR s;\r\n"
      "BEGIN DECLARE a VARCHAR(10); DECLARE c CURSOR FOR s; SET a = 'x'; OPEN c; END;\r\n"
      "SET a = n; OPEN c; END",
      Proc);
  E->Prepare();
  TVXLExprToken* Outer = BodyOf(*E);
  // Declarations have their own slot and are not counted as statements, so the inner block is
  // statement 0, followed by SET a = n as 1 and OPEN c as 2.
  TVXLExprToken* Inner = StatementAt(Outer, 0);
  EXPECT_EQ(StatementAt(Inner, 0)->Arg(0)->Left->TableRef(), Declared(Inner, 0));
  EXPECT_EQ(StatementAt(Inner, 1)->Arg(0)->TableRef(), Declared(Inner, 1));
  // Once the inner block has ended, a and c must bind to the outer declarations again. A scope
  // that was not dropped at END would show up here and in the check of statement 2.
  EXPECT_EQ(StatementAt(Outer, 1)->Arg(0)->Left->TableRef(), Declared(Outer, 0));
  EXPECT_EQ(StatementAt(Outer, 1)->Arg(0)->Right->Kind, TokenKind::ParamReference);
  EXPECT_EQ(StatementAt(Outer, 2)->Arg(0)->TableRef(), Declared(Outer, 1));
}

TEST(ValidateRoutine, TheResultCursorsStatementIsKeptByTheRoutine) {
  auto E = NewText(
      "PROCEDURE P () BEGIN DECLARE c CURSOR WITH RETURN FOR s;\r\n"
      "PREPARE s FROM 'SELECT * FROM Emp'; OPEN c; END",
      Proc);
  E->Prepare();
  TVXLExprToken* R = RoutineOf(*E);
  // WITH RETURN makes the routine hold a token for the cursor's statement name in its own slot 3.
  // The checks below require the cursor's statement reference and the name in PREPARE to point at
  // this same token, so that preparing s affects what the cursor opens.
  TVXLExprToken* Copy = R->Arg(3);
  // An ASSERT ends the test here, since the following lines dereference the pointer.
  ASSERT_NE(Copy, nullptr);
  EXPECT_EQ(Copy->Kind, TokenKind::StatementName);
  EXPECT_EQ(Copy->Name, "s");
  EXPECT_EQ(Copy->Parent, R);
  TVXLExprToken* Body = BodyOf(*E);
  TVXLExprToken* Cursor = Declared(Body, 0);
  EXPECT_EQ(Cursor->Arg(1)->Kind, TokenKind::StatementReference);
  EXPECT_EQ(Cursor->Arg(1)->TableRef(), Copy);
  EXPECT_EQ(StatementAt(Body, 0)->Arg(0)->TableRef(), Copy);
  // The chain has two links: OPEN refers to the cursor, and the cursor refers to the statement
  // kept by the routine.
  EXPECT_EQ(StatementAt(Body, 1)->Arg(0)->TableRef(), Cursor);
}

// ---- Calls ----

TEST(ValidateRoutine, Calls) {
  // The two spaces in some expected messages are where the empty text of the CALL stands, and both
  // are needed for a match. The call rec(1, 2) shows that a routine recognizes its own name in
  // another case, and Rec(n = 1) fails because a comparison is not among the types accepted for an
  // INTEGER parameter.
  RunErrorCases({
      // Pair has two parameters: no arguments fail at the CALL, too many at
      // the first extra one.
      // A procedural statement prints no text of its own.
      {"PROCEDURE P () BEGIN CALL Pair(); END", Proc,
       "Invalid expression  found, invalid number of parameters specified", "CALL"},
      {"PROCEDURE P () BEGIN CALL Pair(1, 'x', 3); END", Proc,
       "Invalid expression 3 found, invalid number of parameters specified", "3"},
      {"PROCEDURE P () BEGIN CALL Pair(1, 2); END", Proc,
       "Expected NULL, Char, GUID, or VarChar expression but instead found 2", "2"},
      {"PROCEDURE P () BEGIN CALL Nope(1); END", Proc, "The procedure Nope does not exist", "Nope"},
      // A recursive call uses the routine's own parameters.
      {"PROCEDURE Rec (IN n INTEGER) BEGIN CALL Rec(); END", Proc,
       "Invalid expression  found, invalid number of parameters specified", "CALL"},
      {"PROCEDURE Rec (IN n INTEGER) BEGIN CALL rec(1, 2); END", Proc,
       "Invalid expression 2 found, invalid number of parameters specified", "2"},
      {"PROCEDURE Rec (IN n INTEGER) BEGIN CALL Rec(n = 1); END", Proc,
       "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, Interval Day, "
       "Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead found n = 1",
       "n ="},
  });
  ExpectValid({
      // Fewer arguments than parameters pass as long as there is one.
      {"PROCEDURE P () BEGIN CALL Pair(1); CALL Solo(); END", Proc},
      // Rec is in no catalog: its own parameter list answers.
      {"PROCEDURE Rec (IN n INTEGER) BEGIN IF n > 0 THEN CALL Rec(n - 1); END IF; END", Proc},
  });
}

// ---- Assignments ----

TEST(ValidateRoutine, AssignmentTargets) {
  // A function parameter has no mode word and is read-only like an IN parameter, while OUT and
  // INOUT can be set. In a SET with several assignments the error belongs to the failing one: SET
  // x = 1, nope = 2 is reported at nope. FETCH is stricter than SET, as an OUT parameter is no
  // valid target there.
  RunErrorCases({
      {"PROCEDURE P () BEGIN DECLARE x INTEGER; SET x = 'a'; END", Proc,
       "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, Interval Day, "
       "Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead found 'a'",
       "'a'"},
      {"PROCEDURE P (IN a INTEGER, OUT b INTEGER, INOUT c INTEGER) BEGIN SET b = 1, c = 2; SET a = 3; END", Proc,
       "Invalid expression a found, a value cannot be assigned to an INPUT parameter", "a =", 1},
      {"FUNCTION F (a INTEGER) RETURNS INTEGER BEGIN SET a = 1; RETURN a; END", Func,
       "Invalid expression a found, a value cannot be assigned to an INPUT parameter", "a =", 1},
      {"PROCEDURE P () BEGIN SET 1 = 2; END", Proc,
       "Expected parameter name, variable name, or column name expression but instead found 1", "1"},
      {"PROCEDURE P () BEGIN DECLARE x INTEGER; SET x = 1, nope = 2; END", Proc,
       "Expected variable name expression but instead found \"nope\"", "nope"},
      // FETCH targets are variables.
      {"PROCEDURE P (OUT o INTEGER) BEGIN DECLARE c CURSOR FOR s; FETCH FROM c INTO o; END", Proc,
       "Invalid expression o found, the referenced variable does not exist", "o;"},
  });
  ExpectValid({{"PROCEDURE P (OUT b INTEGER, INOUT c VARCHAR(5)) BEGIN SET b = 1, c = 'x'; SET c = c + 'y'; END",
                Proc}});
}

TEST(ValidateRoutine, TriggerRowAssignments) {
  struct TCase {
    const char* Timing;
    const char* Row;
    bool Allowed;
  };
  // NewRow can be written in BEFORE and ERROR triggers for INSERT and UPDATE, but not in AFTER
  // triggers or for DELETE, and the OldRow target is refused even where NewRow is writable. Each
  // row also reads OldRow.Salary on the right, so the allowed INSERT rows show that reading OldRow
  // is accepted there.
  const std::vector<TCase> Cases = {
      {"BEFORE INSERT", "NewRow", true},  {"BEFORE UPDATE", "NewRow", true},  {"ERROR INSERT", "NewRow", true},
      {"ERROR UPDATE", "NewRow", true},   {"AFTER UPDATE", "NewRow", false},  {"AFTER INSERT", "NewRow", false},
      {"BEFORE DELETE", "NewRow", false}, {"ERROR DELETE", "NewRow", false},  {"BEFORE UPDATE", "OldRow", false},
  };
  for (const auto& C : Cases) {
    const std::string Target = std::string(C.Row) + ".Salary";
    const std::string Text = std::string("CREATE TRIGGER T ") + C.Timing + " ON Emp BEGIN SET " + Target +
                             " = OldRow.Salary + 1; END";
    SCOPED_TRACE(Text);
    auto E = Statement(Text);
    if (C.Allowed) {
      EXPECT_NO_THROW(E->Prepare());
      const TVXLExprToken* Set = StatementAt(BodyOf(*E), 0)->Arg(0);
      EXPECT_EQ(Set->Left->Kind, TokenKind::RowColumnReference);
      // The trigger text gives no type for Salary, so this scale has to come from the column of
      // Emp.
      EXPECT_EQ(Set->Left->Scale, 2);
    } else {
      const TError Error = PrepareError(*E);
      EXPECT_EQ(Error.Detail, "Invalid expression \"" + std::string(C.Row) +
                                  "\".\"Salary\" found, a value cannot be assigned to this column reference");
      // Columns count from 1 and find counts from 0. For BEFORE DELETE the text ahead of the
      // target is 17 + 13 + 18 = 48 characters, so the error is expected at column 49. With OldRow
      // the same words also stand on the right side, and find returns the first match, which is
      // the target.
      EXPECT_EQ(Error.Column, static_cast<int32_t>(Text.find(Target)) + 1);
    }
  }
}

TEST(ValidateRoutine, StoredTriggerTextTakesItsTimingFromTheCatalog) {
  const char* Text = "TRIGGER \"T\"\r\nBEGIN\r\n  SET NewRow.ID = OldRow.ID + 1;\r\nEND";
  // This text names neither a timing nor a table. With the trigger code that NewText leaves in
  // place, writing NewRow is accepted.
  auto Before = NewText(Text, TText::Trigger);
  EXPECT_NO_THROW(Before->Prepare());
  auto After = NewText(Text, TText::Trigger);
  // The timing must be set before Prepare, which decides there whether NewRow can be assigned.
  // With AfterUpdate the same text fails at NewRow: third line, after two spaces and "SET ", hence
  // column 7.
  After->TriggerCode = ClauseCode::AfterUpdate;
  const TError Error = PrepareError(*After);
  EXPECT_EQ(Error.Line, 3);
  EXPECT_EQ(Error.Column, 7);
}

// ---- Cursors, conditions, messages, labels ----

TEST(ValidateRoutine, CursorStatements) {
  const std::string Head = "PROCEDURE P () BEGIN DECLARE x, n INTEGER; DECLARE c CURSOR FOR s; ";
  // The cases below keep plain pointers into these strings, so the vector has to stay alive and
  // unchanged until RunErrorCases returns.
  const std::vector<std::string> Texts = {
      Head + "FETCH ABSOLUTE n FROM c INTO x; END",     Head + "FETCH ABSOLUTE 'x' FROM c INTO x; END",
      Head + "FETCH FROM c (a, b) INTO x; END",        Head + "INSERT INTO c (a, b) VALUES (1); END",
      Head + "FETCH FROM nocursor INTO x; END",        Head + "EXECUTE nostatement; END",
  };
  // A fetch position must be a constant, so n is refused although it is a declared INTEGER, and
  // the constant must also be an integer. In the count mismatches there are two columns for one
  // value or variable, and the error points at b, the first column left without a partner.
  RunErrorCases({
      {Texts[0].c_str(), Proc, "Expected constant value expression but instead found \"n\"", "n F"},
      {Texts[1].c_str(), Proc, "Expected SmallInt, Integer, or BigInt expression but instead found 'x'", "'x'"},
      {Texts[2].c_str(), Proc,
       "Invalid expression \"b\" found, the number of FETCH target variables does not match the number of columns",
       "b)"},
      {Texts[3].c_str(), Proc,
       "Invalid expression \"b\" found, the number of INSERT values does not match the number of columns", "b)"},
      {Texts[4].c_str(), Proc, "Invalid expression nocursor found, the referenced cursor does not exist", "nocursor"},
      {Texts[5].c_str(), Proc, "Invalid expression nostatement found, the referenced statement does not exist",
       "nostatement"},
  });
  // Counts are compared when a column list is written. FETCH FROM c INTO x passes with one target
  // although the text prepared for s selects two columns, and INSERT INTO c VALUES (1, 2) passes
  // with no list at all.
  ExpectValid({{"PROCEDURE P () BEGIN DECLARE x, y INTEGER; DECLARE c CURSOR FOR s; DECLARE t STATEMENT;\r\n"
                "PREPARE s FROM 'SELECT ID, Dept FROM Emp WHERE ID > ?'; OPEN c USING x + 1;\r\n"
                "FETCH RELATIVE 2 FROM c; FETCH NEXT FROM c (ID, Dept) INTO x, y; FETCH FROM c INTO x;\r\n"
                "UPDATE c SET Dept = y; INSERT INTO c VALUES (1, 2); DELETE FROM c; REFRESH c; CLOSE c;\r\n"
                "EXECUTE IMMEDIATE 'DELETE FROM ' + 'Emp'; PREPARE t FROM 'DELETE FROM Emp WHERE ID = ?';\r\n"
                "EXECUTE t USING y; UNPREPARE t; END",
                Proc}});
}

TEST(ValidateRoutine, ConditionsAndMessagesAreTyped) {
  // IF, ELSEIF, the searched CASE, WHILE and UNTIL share this message, because each accepts a
  // Boolean or an integer as its condition.
  const char* BooleanOrInteger = "Expected Boolean, SmallInt, Integer, or BigInt expression but instead found 'a'";
  // Validation stops at the first error in source order. In the row with both SET nope = 1 and
  // ELSEIF 'a', nope must be the one reported; checking all the conditions of an IF before its
  // branches would report 'a' instead.
  RunErrorCases({
      {"PROCEDURE P () BEGIN IF 'a' THEN ABORT; END IF; END", Proc, BooleanOrInteger, "'a'"},
      {"PROCEDURE P () BEGIN IF TRUE THEN ABORT; ELSEIF 'a' THEN ABORT; END IF; END", Proc, BooleanOrInteger,
       "'a'"},
      {"PROCEDURE P () BEGIN CASE WHEN 'a' THEN ABORT; END CASE; END", Proc, BooleanOrInteger, "'a'"},
      {"PROCEDURE P () BEGIN WHILE 'a' DO ABORT; END WHILE; END", Proc, BooleanOrInteger, "'a'"},
      {"PROCEDURE P () BEGIN REPEAT ABORT; UNTIL 'a' END REPEAT; END", Proc, BooleanOrInteger, "'a'"},
      // A branch's statements are validated in source order with its condition.
      {"PROCEDURE P () BEGIN IF TRUE THEN SET nope = 1; ELSEIF 'a' THEN ABORT; END IF; END", Proc,
       "Expected variable name expression but instead found \"nope\"", "nope"},
      {"PROCEDURE P () BEGIN RAISE ERROR CODE 'x' MESSAGE 'm'; END", Proc,
       "Expected SmallInt, Integer, or BigInt expression but instead found 'x'", "'x'"},
      {"PROCEDURE P () BEGIN RAISE ERROR CODE 1 MESSAGE 2; END", Proc, "Expected CLOB expression but instead found 2",
       "2"},
      {"PROCEDURE P () BEGIN SET PROGRESS TO 'x'; END", Proc,
       "Expected SmallInt, Integer, BigInt, Float, or Decimal expression but instead found 'x'", "'x'"},
      {"PROCEDURE P () BEGIN SET STATUS MESSAGE TO 1; END", Proc,
       "Expected Char, GUID, VarChar, CLOB, or BLOB expression but instead found 1", "1"},
      {"PROCEDURE P () BEGIN EXECUTE IMMEDIATE 1; END", Proc, "Expected CLOB expression but instead found 1", "1"},
      {"PROCEDURE P () BEGIN DECLARE s STATEMENT; PREPARE s FROM 2; END", Proc,
       "Expected CLOB expression but instead found 2", "2"},
  });
  // IF 1 and WHILE n rely on integers being accepted as conditions. SET PROGRESS also takes a
  // fraction such as 50.5, and a message may be a computed string as long as the number in it is
  // cast to text.
  ExpectValid({{"PROCEDURE P (IN n INTEGER) BEGIN IF 1 THEN ABORT; ELSEIF n > 1 THEN COMMIT; ELSE ROLLBACK; END IF;\r\n"
                "CASE n WHEN 1 THEN START TRANSACTION; ELSE ABORT; END CASE; WHILE n DO LEAVE; END WHILE;\r\n"
                "RAISE ERROR CODE 1000 + n MESSAGE 'n is ' + CAST(n AS VARCHAR(10)); SET LOG MESSAGE TO 'x';\r\n"
                "SET PROGRESS TO 50.5; END",
                Proc}});
}

TEST(ValidateRoutine, LabelsBindToTheirLoopOrBlock) {
  auto E = NewText(
      "PROCEDURE P () BEGIN outer: BEGIN inner: LOOP ITERATE inner; LEAVE outer; END LOOP inner; END; RETRY; END",
      TText::Procedure);
  // The body uses RETRY, so the flag is added after the text is created and before Prepare runs.
  E->TextFlags |= ParseFlag::Retry;
  E->Prepare();
  TVXLExprToken* Body = BodyOf(*E);
  TVXLExprToken* Outer = StatementAt(Body, 0);
  TVXLExprToken* Loop = StatementAt(Outer, 0);
  TVXLExprToken* LoopBody = Loop->Arg(0);
  // A label on a loop binds to the loop token and not to the block inside it. LEAVE outer reaches
  // past the loop to the labelled block, and RETRY, which has no label, binds to the block it
  // stands in, here the body.
  EXPECT_EQ(StatementAt(LoopBody, 0)->TableRef(), Loop);
  EXPECT_EQ(StatementAt(LoopBody, 1)->TableRef(), Outer);
  EXPECT_EQ(StatementAt(Body, 1)->TableRef(), Body);
  EXPECT_EQ(LoopBody->Parent, Loop);
  // LEAVE and ITERATE print no text, so the messages have an empty expression and the position is
  // the keyword, even when the unknown label follows it. A bare ITERATE directly in the body fails
  // because that block does not loop.
  RunErrorCases({
      {"PROCEDURE P () BEGIN LEAVE nolabel; END", Proc,
       "Invalid expression  found, the referenced label does not exist", "LEAVE"},
      {"PROCEDURE P () BEGIN ITERATE; END", Proc,
       "Invalid expression  found, ITERATE not allowed in non-looping statement block", "ITERATE"},
  });
}

// ---- Function results ----

TEST(ValidateRoutine, OnlyTheBodysOwnReturnIsHeldToTheResultType) {
  RunErrorCases({
      {"FUNCTION F (a INTEGER) RETURNS VARCHAR(10)\r\nBEGIN\r\n  RETURN a;\r\nEND", Func,
       "Expected NULL, Char, GUID, or VarChar expression but instead found a", "a;"},
      {"FUNCTION F () RETURNS INTEGER BEGIN RETURN nope; END", Func,
       "Expected variable name expression but instead found \"nope\"", "nope"},
  });
  // These rows fix what validation lets through. RETURN 'x' passes in a nested block of an INTEGER
  // function, a text DEFAULT passes for an INTEGER variable, and an external function is valid
  // without a body. Checking nested RETURN statements against the result type would break the
  // first row.
  ExpectValid({
      {"FUNCTION F () RETURNS INTEGER BEGIN BEGIN RETURN 'x'; END; RETURN 1; END", Func},
      {"FUNCTION F () RETURNS INTEGER BEGIN DECLARE x INTEGER DEFAULT 'text'; RETURN x; END", Func},
      {"FUNCTION F () RETURNS INTEGER EXTERNAL NAME Lib", Func},
  });
}

TEST(ValidateRoutine, FunctionBodyEvaluates) {
  auto E = NewText(
      "FUNCTION Scale (amount DECIMAL(10, 2), factor INTEGER) RETURNS DECIMAL(12, 2)\r\n"
      "BEGIN RETURN IF(factor > 0 THEN amount * factor ELSE 0); END",
      Func);
  E->Prepare();
  // The expression is taken out of the prepared body and evaluated alone, with parameter values
  // supplied by name. Since 3 > 0, the first run gives 12.5 * 3 = 37.5, printed without padding to
  // the scale of 2.
  TVXLExprToken* Returned = BodyOf(*E)->Arg(2)->Arg(0);
  EXPECT_EQ(Returned->DataType, DataTypeDecimal);
  TRowEvaluator Eval;
  Eval.Named = {{"amount", "12.5"}, {"factor", "3"}};
  EXPECT_EQ(Eval.Text(Returned), "37.5");
  // The same prepared expression runs again with a new value and no second Prepare. As -1 > 0 is
  // false, the ELSE branch gives 0.
  Eval.Named["factor"] = "-1";
  EXPECT_EQ(Eval.Text(Returned), "0");
}

// ---- USE and the databases a body opens ----

TEST(ValidateRoutine, EveryUseIsLeftOnceInOrder) {
  struct TCase {
    const char* Text;
    TText Kind;
    bool Fails;
    std::vector<std::string> Log;  // after the dependency pass
  };
  // Databases are left in the order they were entered, not in reverse, and a USE without a name is
  // logged with an empty one. The ALTER JOB row fails on TO 1, which stands ahead of the body in
  // the text, yet its log still holds the body's USE, so that USE was entered before the failure
  // and must be left.
  const std::vector<TCase> Cases = {
      {"SCRIPT BEGIN USE Remote; IF TRUE THEN USE; END IF; END", TText::Script, false,
       {"enter Remote", "enter ", "leave Remote", "leave "}},
      {"JOB \"J\" BEGIN USE Remote; END", TText::Job, false, {"enter Remote", "leave Remote"}},
      // A failure after a USE leaves it; a USE after the failure is never entered.
      {"SCRIPT BEGIN USE Remote; SET nope = 1; USE Main; END", TText::Script, true, {"enter Remote", "leave Remote"}},
      {"CREATE JOB J RUN AS u FROM DATE '2020-01-01' TO DATE '2021-01-01' ONCE BETWEEN TIME '01:00' AND TIME "
       "'02:00' BEGIN USE Remote; END",
       Stmt, false, {"enter Remote", "leave Remote"}},
      {"ALTER JOB J RUN AS u FROM DATE '2020-01-01' TO 1 ONCE BETWEEN TIME '01:00' AND TIME "
       "'02:00' BEGIN USE Remote; END",
       Stmt, true, {"enter Remote", "leave Remote"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    auto E = NewText(C.Text, C.Kind);
    if (C.Fails) {
      // No dependency pass runs on this path before the log is compared, so the failed Prepare has
      // to leave the entered databases itself.
      PrepareError(*E);
    } else {
      E->Prepare();
      E->ValidateDependencies();
    }
    EXPECT_EQ(E->UseLog, C.Log);
    E->ValidateDependencies();  // nothing is left twice
    EXPECT_EQ(E->UseLog, C.Log);
    // The number of opened and closed databases must agree as well, for failed and successful
    // texts alike.
    EXPECT_EQ(E->Opened, E->Closed);
  }
}

TEST(ValidateRoutine, DatabasesOpenedInABodyAreClosedAgain) {
  struct TCase {
    const char* Text;
    bool Fails;
  };
  // Each text reads a Remote table in a subquery: in an assignment, a condition or a trigger's
  // WHEN. The failing rows put their error after that subquery, such as SET n = 'x' or the body's
  // RETURN 'x', so Remote is already open when validation stops. The last row opens it twice
  // within one expression.
  const std::vector<TCase> Cases = {
      {"CREATE PROCEDURE P () BEGIN DECLARE n INTEGER; SET n = (SELECT COUNT(*) FROM Remote.Emp); END", false},
      {"ALTER PROCEDURE P () BEGIN DECLARE n INTEGER; SET n = (SELECT COUNT(*) FROM Remote.Emp); END", false},
      {"ALTER PROCEDURE P () BEGIN DECLARE n INTEGER; SET n = (SELECT COUNT(*) FROM Remote.Emp); SET n = 'x'; END",
       true},
      {"ALTER FUNCTION F () RETURNS INTEGER BEGIN IF EXISTS (SELECT * FROM Remote.Dept) THEN RETURN 1; END IF;\r\n"
       "RETURN 0; END",
       false},
      {"ALTER FUNCTION F () RETURNS INTEGER BEGIN WHILE (SELECT MAX(ID) FROM Remote.Dept) > 1 DO LEAVE; END WHILE;\r\n"
       "RETURN 'x'; END",
       true},
      {"CREATE TRIGGER T BEFORE INSERT ON Emp WHEN (SELECT COUNT(*) FROM Remote.Dept) > 0 BEGIN ABORT; END", false},
      {"ALTER TRIGGER T BEFORE INSERT ON Emp WHEN (SELECT COUNT(*) FROM Remote.Dept) > 0 BEGIN SET x = 1; END", true},
      {"ALTER JOB J RUN AS u FROM DATE '2020-01-01' TO DATE '2021-01-01' ONCE BETWEEN TIME '01:00' AND TIME '02:00'\r\n"
       "BEGIN DECLARE n INTEGER; SET n = (SELECT COUNT(*) FROM Remote.A) + (SELECT COUNT(*) FROM Remote.B); END",
       false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    // The flag tells the helper whether to expect an error; opens and closes have to balance in
    // both cases.
    ExpectOpensBalanced(*Statement(C.Text), C.Fails);
  }
}

}  // namespace
}  // namespace validate_routine_test
}  // namespace vxl
