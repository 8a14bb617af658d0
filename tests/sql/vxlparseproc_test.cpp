// Procedural grammar: the positions of each procedural statement, blocks,
// labels, the permissions of each kind of routine and the entry points.
#include "vxlgrammartest.h"

namespace vxl {
namespace parseproc_test {
namespace {

using namespace grammartest;

// Unlike the definition tests, this needs no check for leftover text: ParseFunction itself raises
// an error for words after the routine, as the permission cases show.
TProduction Function(TVXLParseFlags Flags = ParseFlags::StoredFunction) {
  return [Flags](TVXLExprParser& P) { return P.ParseFunction(Flags); };
}
TProduction Procedure() {
  return [](TVXLExprParser& P) { return P.ParseProcedure(ParseFlags::StoredProcedure); };
}
TProduction Script() {
  return [](TVXLExprParser& P) { return P.ParseScript(ParseFlags::Script); };
}
// The two kinds of trigger share one entry point. The flags alone decide whether the body may use
// RETRY, which an error trigger accepts and an ordinary one refuses.
TProduction Trigger(bool ErrorTrigger) {
  return [ErrorTrigger](TVXLExprParser& P) {
    return P.ParseTrigger(ErrorTrigger ? ParseFlags::ErrorTrigger : ParseFlags::Trigger);
  };
}

// Ends in a blank so that a body can be appended. A routine needs this head because ParseFunction
// starts at the word FUNCTION.
const std::string FunctionHead = "FUNCTION f (a INTEGER) RETURNS INTEGER ";

// The body block of a routine token.
const TVXLExprToken* Body(const TokenPtr& Routine) { return Routine->Arg(5); }

// The first declaration, else the first statement, of a script's body.
const TVXLExprToken* FirstStatement(const TokenPtr& Routine) {
  // A block has its declarations in position 0 and its statements in 1. Both parts exist even when
  // they are empty, so neither needs a null check. The body must hold at least one declaration or
  // statement, because otherwise there is no first one to return.
  const TVXLExprToken* Declarations = Body(Routine)->Arg(0);
  if (Declarations->ArgCount() > 0) return Declarations->Arg(0);
  return Body(Routine)->Arg(1)->Arg(0);
}

// Each statement is parsed alone inside a script, and its code and filled positions are compared.
// The same code can cover several forms: the DECLARE cases are all 168, and their positions tell
// variables from cursors and statements.
TEST(ProceduralGrammar, StatementsFillTheirPositions) {
  struct Case {
    std::string Statement;
    std::string Expected;
  };
  // Omitted options are not all shown alike. USE and COMMIT alone leave an empty position, but
  // EXECUTE s without USING still gets a clause, and FETCH FROM c gets a direction clause. SET
  // status = 1 is an ordinary assignment (187), since only SET STATUS MESSAGE is the special
  // statement (190). In SET STATUS MESSAGE TO 'a' = b the whole comparison is the value.
  const Case Cases[] = {
      {"DECLARE x, y INTEGER DEFAULT 0;", "168 (clause type const)"},
      {"DECLARE x VARCHAR;", "168 (clause type -)"},
      {"DECLARE s, t STATEMENT;", "168 (clause)"},
      {"DECLARE c INSENSITIVE CURSOR WITH RETURN FOR s;", "168 (clause)"},
      {"RAISE ERROR CODE 1000 MESSAGE 'failed: ' + x;", "181 (const op)"},
      {"SET LOG MESSAGE TO 'a';", "188 (const)"},
      {"SET PROGRESS TO 50;", "189 (const)"},
      {"SET STATUS MESSAGE TO 'a' = b;", "190 (op)"},
      {"SET x = 1, t.y = x + 1;", "187 (clause clause)"},
      {"SET status = 1;", "187 (clause)"},
      {"ABORT;", "163 ()"},
      {"IF a THEN ABORT; ELSEIF b THEN ABORT; ELSE ABORT; END IF;", "174 (clause clause)"},
      {"CASE x WHEN 1 THEN ABORT; WHEN 2 THEN ABORT; END CASE;", "165 (clause clause)"},
      {"LOOP ABORT; END LOOP;", "178 (block)"},
      {"REPEAT ABORT; UNTIL a END REPEAT;", "183 (block col)"},
      {"WHILE a < 10 DO SET a = a + 1; END WHILE;", "195 (op block)"},
      {"ITERATE lbl;", "176 ()"},
      {"LEAVE;", "177 ()"},
      {"CALL p(1, 2);", "164 (call)"},
      {"USE db;", "194 (db)"},
      {"USE;", "194 (-)"},
      {"START TRANSACTION ON TABLES a, b;", "191 (clause)"},
      {"START TRANSACTION;", "191 (-)"},
      {"COMMIT WORK NO FLUSH;", "167 (clause)"},
      {"COMMIT;", "167 (-)"},
      {"ROLLBACK WORK;", "186 ()"},
      {"EXECUTE IMMEDIATE 'DELETE FROM ' || t.name;", "171 (op)"},
      {"EXECUTE s USING a, 2;", "170 (stmtref clause)"},
      {"EXECUTE s;", "170 (stmtref clause)"},
      {"PREPARE s FROM 'SELECT * FROM t';", "180 (stmtref const)"},
      {"UNPREPARE s;", "192 (stmtref)"},
      {"OPEN c USING 1;", "179 (cursor clause)"},
      {"CLOSE c;", "166 (cursor)"},
      {"REFRESH c;", "182 (cursor)"},
      {"FETCH FROM c;", "172 (clause cursor -)"},
      {"FETCH ABSOLUTE 5 FROM c INTO a, b;", "172 (clause cursor clause)"},
      {"FETCH NEXT FROM c (x, y) INTO a;", "172 (clause cursor clause)"},
      {"INSERT INTO c (a) VALUES (1, 2);", "175 (cursor clause)"},
      {"UPDATE c SET a = 1, b = a;", "193 (cursor clause)"},
      {"DELETE FROM c;", "169 (cursor)"},
  };
  for (const Case& C : Cases) {
    TokenPtr Routine = ParseWith("SCRIPT BEGIN " + C.Statement + " END", Script());
    // S points into the tree that Routine owns, so Routine has to stay alive for the checks below.
    const TVXLExprToken* S = FirstStatement(Routine);
    EXPECT_EQ(S->Kind, TokenKind::ProceduralStatement) << C.Statement;
    EXPECT_EQ(Positions(S), C.Expected) << C.Statement;
    // Checks the links of the whole script, not just those of the statement under test.
    EXPECT_TRUE(ParentsLinked(Routine.get())) << C.Statement;
  }
}

TEST(ProceduralGrammar, StatementDetails) {
  auto First = [](const std::string& Statement) {
    // The parsed script is a temporary that is destroyed when this statement ends, and
    // FirstStatement returns a pointer into it. The copy gives the caller a tree of its own.
    return CloneTree(FirstStatement(ParseWith("SCRIPT BEGIN " + Statement + " END", Script())));
  };
  TokenPtr Cursor = First("DECLARE c INSENSITIVE CURSOR WITH RETURN FOR s;");
  EXPECT_EQ(Cursor->Arg(0)->Arg(0)->Kind, TokenKind::CursorDeclaration);
  // Position 0 of a cursor declaration is filled by WITH RETURN and position 1 by the statement
  // name. Aux holds the sensitivity: 2 for INSENSITIVE, and 0, which Positions does not print, for
  // ASENSITIVE below.
  EXPECT_EQ(Positions(Cursor->Arg(0)->Arg(0)), "0/2 (clause stmtname)");
  // A cursor declared without a sensitivity word counts as sensitive.
  EXPECT_EQ(First("DECLARE c CURSOR FOR s;")->Arg(0)->Arg(0)->Aux(), CursorSensitivity::Sensitive);
  EXPECT_EQ(Positions(First("DECLARE c ASENSITIVE CURSOR WITHOUT RETURN FOR s;")->Arg(0)->Arg(0)),
            "0 (- stmtname)");
  EXPECT_EQ(First("DECLARE s, t STATEMENT;")->Arg(0)->Arg(1)->Kind, TokenKind::StatementName);

  // IF: ELSE adds an empty condition.
  TokenPtr If = First("IF a THEN ABORT; ELSEIF b THEN ABORT; ELSE ABORT; END IF;");
  // Conditions and blocks are two lists matched by index: condition 0 belongs to block 0, and so
  // on. The empty third condition marks the ELSE block, which keeps both lists at length 3.
  EXPECT_EQ(Positions(If->Arg(0)), "148 (col col -)");
  EXPECT_EQ(Positions(If->Arg(1)), "149 (block block block)");
  // CASE with an operand: each condition compares a copy of it.
  TokenPtr Case = First("CASE x + 1 WHEN 1 THEN ABORT; ELSE ABORT; END CASE;");
  // CASE x + 1 WHEN 1 becomes the condition x + 1 = 1, with the operand on the left. CASE
  // therefore has the same two lists as IF, and ELSE is again the empty last condition.
  EXPECT_EQ(Positions(Case->Arg(0)), "135 (op -)");
  EXPECT_EQ(Case->Arg(0)->Arg(0)->Code, OperatorCode::Equal);
  EXPECT_EQ(Case->Arg(0)->Arg(0)->Left->Code, OperatorCode::Add);

  TokenPtr Fetch = First("FETCH ABSOLUTE 5 FROM c INTO a, b;");
  // Aux of the direction clause tells the kind of FETCH, 5 for ABSOLUTE and 1 for NEXT, and the
  // row number is its argument.
  EXPECT_EQ(Positions(Fetch->Arg(0)), "0/5 (const)");
  EXPECT_EQ(Fetch->Arg(2)->ArgCount(), 2);
  // The receiving variable is the Right side of each item, as a reference.
  EXPECT_EQ(Fetch->Arg(2)->Arg(1)->Right->Kind, TokenKind::VariableReference);
  TokenPtr FetchColumns = First("FETCH NEXT FROM c (x, y) INTO a;");
  EXPECT_EQ(FetchColumns->Arg(0)->Aux(), 1);
  EXPECT_EQ(FetchColumns->Arg(2)->Arg(0)->Right->Name, "a");
  // Two columns but one variable give two items; the second has no Right side. The list is as long
  // as the longer of the two, so its reader must allow for a missing side.
  EXPECT_EQ(FetchColumns->Arg(2)->Arg(1)->Right, nullptr);

  TokenPtr Insert = First("INSERT INTO c (a) VALUES (1, 2);");
  // In a cursor insert the column is the Left side of the item. The list grows with the values
  // here: one column and two values give two items.
  EXPECT_EQ(Insert->Arg(1)->Arg(0)->Left->Name, "a");
  EXPECT_EQ(Insert->Arg(1)->Arg(1)->Left, nullptr) << "a value beyond the columns gets an item without one";
  EXPECT_EQ(First("ITERATE lbl;")->Name, "lbl");
}

TEST(ProceduralGrammar, BlocksAndLabels) {
  TokenPtr F = ParseWith(FunctionHead + "BEGIN DECLARE x INTEGER; SET x = 1; RETURN x; END", Function());
  EXPECT_EQ(Positions(F.get()), "0 (clause - clause - - block)");
  // A RETURN that ends a function's body gets position 2 of the block instead of a place among the
  // statements.
  EXPECT_EQ(Positions(Body(F)), "153 (part part proc -)");
  EXPECT_EQ(Body(F)->Arg(2)->Code, ProcedureCode::Return);
  // A function without a final RETURN still parses and leaves that position empty.
  EXPECT_EQ(Positions(Body(ParseWith(FunctionHead + "BEGIN SET a = 1; END", Function()))), "153 (part part - -)");

  TokenPtr Handlers = ParseWith("SCRIPT BEGIN ABORT; EXCEPTION RAISE; SET x = ERRORCODE(); END", Script());
  EXPECT_EQ(Positions(Body(Handlers)), "153 (part part - part)");
  // Position 3 holds the handler statements after EXCEPTION. It is empty for a block without
  // handlers, unlike the two parts in front, which are always there in these tests.
  EXPECT_EQ(Body(Handlers)->Arg(3)->ArgCount(), 2);

  TokenPtr Labelled = ParseWith(
      "SCRIPT BEGIN outer: BEGIN lbl: LOOP LEAVE lbl; END LOOP lbl; END; "
      "IF a THEN w: WHILE b DO ABORT; END WHILE w; END IF; END",
      Script());
  // A label becomes the Name of the block or loop it stands before. Repeating it after END is
  // optional: outer omits it, lbl and w repeat it.
  const TVXLExprToken* Inner = Body(Labelled)->Arg(1)->Arg(0);
  EXPECT_EQ(Inner->Kind, TokenKind::Block);
  EXPECT_EQ(Inner->Name, "outer");
  EXPECT_EQ(Inner->Arg(1)->Arg(0)->Name, "lbl");
  // The path runs from the script's second statement, the IF, to its list of blocks, the first
  // block, that block's statements and the first of them.
  const TVXLExprToken* While = Body(Labelled)->Arg(1)->Arg(1)->Arg(1)->Arg(0)->Arg(1)->Arg(0);
  EXPECT_EQ(While->Code, ProcedureCode::While);
  EXPECT_EQ(While->Name, "w");

  // A procedural statement keeps the line where it begins.
  TokenPtr Lines = ParseWith("SCRIPT BEGIN\r\n  ABORT;\r\n  SET\r\n  x = 1;\r\nEND", Script());
  EXPECT_EQ(Body(Lines)->Arg(1)->Arg(0)->Line, 2);
  EXPECT_EQ(Body(Lines)->Arg(1)->Arg(1)->Line, 3);
}

// The flags passed at the entry point and the place inside the routine together decide what is
// allowed. A bare RAISE is accepted among the exception handlers and refused in the script's main
// statements, while RAISE ERROR passes there.
TEST(ProceduralGrammar, PermissionsOfEachKindOfRoutine) {
  const std::string NotAllowed = "exception handling statements and functions not allowed";
  struct Case {
    std::string Text;
    // Held in the case itself, because the same statement can be legal in one kind of routine and
    // refused in another.
    TProduction Production;
    std::string Expected;  // empty: parses
  };
  // A RETURN inside one IF passes when the body also ends in RETURN; the one nested in two IFs is
  // refused. A word that starts no known statement is read as a label, which is why x = 1 asks for
  // a colon. A wrong word after END LOOP is compared with the loop's label; for an unlabelled loop
  // that label is empty, hence the two blanks after Expected.
  const Case Cases[] = {
      {FunctionHead + "BEGIN IF a THEN RETURN 1; END IF; RETURN 2; END", Function(), ""},
      {"PROCEDURE p BEGIN RETURN 1; END", Procedure(), "Invalid expression RETURN found, RETURN statement not allowed"},
      {FunctionHead + "BEGIN IF a THEN IF b THEN RETURN 1; END IF; END IF; END", Function(),
       "Invalid expression RETURN found, RETURN statement not allowed"},
      {"SCRIPT BEGIN SET x = 1; DECLARE y INTEGER; END", Script(),
       "Invalid expression DECLARE found, declarations not allowed"},
      {"SCRIPT BEGIN RAISE; END", Script(), "Invalid expression RAISE found, " + NotAllowed},
      {"SCRIPT BEGIN RAISE ERROR CODE 1000 MESSAGE 'x'; END", Script(), ""},
      {"SCRIPT BEGIN ABORT; EXCEPTION RAISE; END", Script(), ""},
      {"SCRIPT BEGIN RETRY; END", Script(), "Invalid expression RETRY found, " + NotAllowed},
      {"TRIGGER t BEGIN RETRY; END", Trigger(false), "Invalid expression RETRY found, " + NotAllowed},
      {"TRIGGER t BEGIN RETRY; END", Trigger(true), ""},
      {"SCRIPT BEGIN USE; END", Script(), ""},
      {FunctionHead + "BEGIN USE db; END", Function(), "Invalid expression USE found, database operations not allowed"},
      {FunctionHead + "BEGIN DECLARE c CURSOR WITH RETURN FOR s; END", Function(),
       "Invalid expression WITH found, result cursor declarations not allowed"},
      {"PROCEDURE p BEGIN DECLARE c CURSOR WITH RETURN FOR s; END", Procedure(), ""},
      {"SCRIPT BEGIN DECLARE c CURSOR WITH RETURN FOR s; END", Script(), ""},
      {"SCRIPT BEGIN lbl: LOOP ABORT; END LOOP other; END", Script(), "Expected lbl but instead found other"},
      {"SCRIPT BEGIN LOOP ABORT; END LOOP other; END", Script(), "Expected  but instead found other"},
      {"SCRIPT BEGIN x = 1; END", Script(), "Expected : but instead found ="},
      {"SCRIPT BEGIN lbl: ABORT; END", Script(), "Expected BEGIN, LOOP, REPEAT, WHILE, FOR but instead found ABORT"},
      {"SCRIPT BEGIN FOR i IN 1 DO ABORT; END FOR; END", Script(),
       "Expected BEGIN, DECLARE, SET, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, USE, START, COMMIT, "
       "ROLLBACK, PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, FETCH, INSERT, UPDATE, DELETE but instead found FOR"},
      {"TRIGGER t BEGIN ABORT; EXCEPTION FOR; END", Trigger(false),
       "Expected BEGIN, DECLARE, RAISE, SET, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, USE, START, "
       "COMMIT, ROLLBACK, PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, FETCH, INSERT, UPDATE, DELETE but instead "
       "found FOR"},
      {"SCRIPT BEGIN ABORT END", Script(), "Expected ; but instead found END"},
      {"SCRIPT BEGIN ABORT;", Script(), "Missing END"},
      {FunctionHead + "BEGIN RETURN 1; END x", Function(), "Expected end of expression but instead found x"},
      {"FUNCTION f () RETURNS INTEGER EXTERNAL NAME m x", Function(),
       "Expected end of expression but instead found x"},
      {"PROCEDURE p (OUT a INTEGER) EXTERNAL NAME m", Procedure(), ""},
      {"FUNCTION f (OUT a INTEGER) RETURNS INTEGER EXTERNAL NAME m", Function(),
       "Invalid expression OUT found, output parameters not allowed"},
      {"PROCEDURE p BEGIN END", Function(), "Expected FUNCTION but instead found PROCEDURE"},
  };
  for (const Case& C : Cases) {
    // An empty Expected marks a text that must parse, so it cannot go through Error, which reports
    // a failure when nothing is raised.
    if (C.Expected.empty())
      EXPECT_NO_THROW(ParseWith(C.Text, C.Production)) << C.Text;
    else
      EXPECT_EQ(Error(C.Text, C.Production), C.Expected) << C.Text;
  }
}

TEST(ProceduralGrammar, EntryPointsBuildRoutineTokens) {
  struct Case {
    std::string Text;
    TProduction Production;
    TVXLTokenKind Kind;
    std::string Expected;
  };
  // The routine tokens have the same six positions: parameters in 0, the rows of a trigger in 1,
  // the return type in 2, an external module in 4 and the body in 5. The empty ones are kept, so
  // Body can use index 5 for each kind of routine.
  const Case Cases[] = {
      {"FUNCTION f () RETURNS INTEGER EXTERNAL NAME m", Function(), TokenKind::FunctionName,
       "0 (clause - clause - module -)"},
      {"PROCEDURE p (INOUT a INTEGER) BEGIN END", Procedure(), TokenKind::ProcedureName,
       "0 (clause - - - - block)"},
      {"SCRIPT (OUT a INTEGER) BEGIN END", Script(), TokenKind::Script, "0 (clause - - - - block)"},
      {"JOB \"nightly \"\"run\"\"\" BEGIN USE db; END",
       [](TVXLExprParser& P) { return P.ParseJob(ParseFlags::Job); }, TokenKind::JobName,
       "0 (clause - - - - block)"},
      {"TRIGGER t BEGIN END", Trigger(false), TokenKind::TriggerName, "0 (clause clause - - - block)"},
  };
  for (const Case& C : Cases) {
    TokenPtr Routine = ParseWith(C.Text, C.Production);
    EXPECT_EQ(Routine->Kind, C.Kind) << C.Text;
    EXPECT_EQ(Positions(Routine.get()), C.Expected) << C.Text;
  }
  // The Name is stored without its outer quotes and with doubled quotes reduced to one, unlike the
  // routine text, where the quoted form is kept.
  EXPECT_EQ(ParseWith("JOB \"nightly \"\"run\"\"\" BEGIN END", [](TVXLExprParser& P) {
              return P.ParseJob(ParseFlags::Job);
            })->Name,
            "nightly \"run\"");
  TokenPtr Rows = ParseWith("TRIGGER t BEGIN END", Trigger(false));
  // A trigger always gets two row parts here, although the text names none. Aux tells them apart:
  // the second has 1.
  EXPECT_EQ(Positions(Rows->Arg(1)), "0 (triggerpart triggerpart)");
  EXPECT_EQ(Rows->Arg(1)->Arg(1)->Aux(), 1);
}

}  // namespace
}  // namespace parseproc_test
}  // namespace vxl
