// Stored procedures: parameters, blocks and control flow, the caller's
// privilege and the status and log reports of a call.
#include <gtest/gtest.h>

#include "local/execution/vxlstmtmgr.h"
#include "local/vxlsessiontest.h"
#include "model/vxlcursor.h"
#include "model/vxlroutine.h"
#include "sql/vxlparam.h"

namespace vxl::test {
namespace procedure_test {
namespace {

// Fixture for tests that call stored procedures. Define puts a procedure straight into the catalog
// objects instead of running a CREATE statement, and Prepare returns a call the test then drives
// by setting arguments, running Execute and reading the parameters back. The session's status
// texts are gathered on the side.
class Procedures : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check S
    // would be used after a failed set-up.
    if (HasFatalFailure()) return;
    S->OnStatusMessage = [this](const std::string& Text) { Statuses.push_back(Text); };
  }

  // A procedure of the Default schema, saved in the catalog.
  void Define(const std::string& Name, const std::string& Text) {
    TVXLCatalog& Cat = DB->Catalog();
    // The whole definition, from the schema lookup to the default grants, stays between
    // BeginUpdate and EndUpdate.
    DB->CatalogManager().BeginUpdate();
    TVXLSchema& Schema = *Cat.DefaultSchema();
    auto* P = static_cast<TVXLProcedure*>(Schema.Procedures().CreatePrivilegedItem(S->Configuration().GetSystemUser()));
    P->SetName(Name);
    P->SetRoutineNumber(Cat.NextRoutineNumber());
    // The text must be set before Prepare, and the parameters are built after it. BuildParams and
    // BuildResult take no arguments, so the parameters a test finds come from the PROCEDURE header
    // in Text.
    P->Body().SetText(Text);
    P->Body().Prepare();
    P->BuildParams();
    P->BuildResult();
    Schema.Procedures().Add(P);
    P->GrantDefaultPrivileges();
    DB->CatalogManager().EndUpdate();
  }

  // The caller owns the returned manager and may run it repeatedly, giving new arguments between
  // runs.
  std::unique_ptr<TVXLProcedureManager> Prepare(const std::string& Name) {
    return std::unique_ptr<TVXLProcedureManager>(DB->PrepareProcedure(Name));
  }

  // Texts in order of arrival. They pile up over calls, so a test that counts them for a second
  // call clears them first.
  std::vector<std::string> Statuses;
};

// One prepared call runs three times: it succeeds, fails by its own RAISE, then succeeds again,
// which shows that the failure left nothing behind in the call or the session.
TEST_F(Procedures, InAndOutParametersStatusTextsAndTheCallerRestoredAfterAFailure) {
  Define("Sum", R"(PROCEDURE Sum(IN N INTEGER, OUT Total INTEGER, OUT Note VARCHAR(40))
BEGIN
  DECLARE I INTEGER DEFAULT 0;
  IF N < 0 THEN
    RAISE ERROR CODE 9100 MESSAGE 'N must not be negative';
  END IF;
  SET Total = 0;
  WHILE I < N DO
    SET I = I + 1;
    IF I = 2 THEN ITERATE; END IF;
    SET Total = Total + I;
  END WHILE;
  SET Note = 'skipped 2 of ' || CAST(N AS VARCHAR(10));
END)");
  auto P = Prepare("Sum");
  ASSERT_EQ(P->Params().GetCount(), 3);
  // Parameters are indexed in declaration order: 0 is N, 1 is Total, 2 is Note.
  P->Params().GetValue(0)->SetAsInteger(4);
  EXPECT_EQ(P->Execute(), nullptr);
  EXPECT_EQ(P->Params().GetValue(1)->GetAsInteger(), 1 + 3 + 4);
  EXPECT_EQ(P->Params().GetValue(2)->GetAsString(), "skipped 2 of 4");
  ASSERT_EQ(Statuses.size(), 2u);
  EXPECT_EQ(Statuses[0], "Executing the procedure...");
  // rfind with position 0 tests for a prefix; the rest of the text is left unchecked.
  EXPECT_EQ(Statuses[1].rfind("The procedure was executed successfully in ", 0), 0u) << Statuses[1];

  Statuses.clear();
  // User and stack depth are taken before the failing call, so a user pushed for the call and not
  // popped on the error path would show in the comparisons below.
  TVXLUser* Caller = S->CurrentUser();
  const int32_t Depth = S->UserStackCount();
  P->Params().GetValue(0)->SetAsInteger(-1);
  const EVXLException E = SessionErrorOf([&] { P->Execute(); });
  EXPECT_EQ(E.ErrorCode(), 9100);
  EXPECT_EQ(E.ErrorMessage(), "N must not be negative");
  // The log event names the procedure call as the function and carries the body's own code, 9100.
  EXPECT_EQ(S->LastLogEvent().Function, rcExecuteProcedure);
  EXPECT_EQ(S->LastLogEvent().ErrorCode, 9100);
  ASSERT_EQ(Statuses.size(), 2u);
  EXPECT_EQ(Statuses[1].rfind("The execution of the procedure did not complete and was stopped at ", 0), 0u)
      << Statuses[1];
  EXPECT_EQ(S->CurrentUser(), Caller);
  EXPECT_EQ(S->UserStackCount(), Depth);

  // The call works again afterwards.
  P->Params().GetValue(0)->SetAsInteger(1);
  // With N = 1 the loop runs once and ITERATE is not reached, so Total is 1, not the 8 of the
  // first run.
  P->Execute();
  EXPECT_EQ(P->Params().GetValue(1)->GetAsInteger(), 1);
}

TEST_F(Procedures, BlocksLoopsAndExceptionParts) {
  // Each case's body sets R; the text is what R holds afterwards.
  struct TCase {
    const char* Label;
    // Pasted between BEGIN and END, so it may start with DECLARE and must end its last statement
    // with a semicolon.
    const char* Body;
    const char* Expected;
  };
  // In the LOOP case I = 1 and 3 are appended, 2 is skipped and 4 leaves, giving "13". The REPEAT
  // case gives the same, because ITERATE at 2 goes on to the UNTIL test, which is still false. In
  // "x9203" the x comes from the inner handler and the code from the second error, not the first.
  const TCase Cases[] = {
      {"LEAVE ends the named block only",
       "Outer: BEGIN SET R = 'a'; LEAVE Outer; SET R = 'b'; END; SET R = R || 'c';", "ac"},
      {"LOOP with ITERATE and LEAVE",
       "DECLARE I INTEGER DEFAULT 0; SET R = ''; L: LOOP SET I = I + 1; IF I > 3 THEN LEAVE L; END IF; "
       "IF I = 2 THEN ITERATE L; END IF; SET R = R || CAST(I AS VARCHAR(2)); END LOOP;",
       "13"},
      {"REPEAT tests UNTIL after ITERATE",
       "DECLARE I INTEGER DEFAULT 0; SET R = ''; REPEAT SET I = I + 1; IF I = 2 THEN ITERATE; END IF; "
       "SET R = R || CAST(I AS VARCHAR(2)); UNTIL I >= 3 END REPEAT;",
       "13"},
      {"CASE with an operand and ELSE",
       "DECLARE I INTEGER DEFAULT 5; CASE I WHEN 1 THEN SET R = 'one'; ELSE SET R = 'other'; END CASE;", "other"},
      {"EXCEPTION sees the error's code and message",
       "BEGIN RAISE ERROR CODE 9200 MESSAGE 'boom'; EXCEPTION SET R = CAST(ERRORCODE AS VARCHAR(5)) || ' ' || "
       "ERRORMSG; END;",
       "9200 boom"},
      {"the handled error stays readable after its handler",
       "BEGIN BEGIN RAISE ERROR CODE 9202 MESSAGE 'first'; EXCEPTION SET R = 'x'; END; "
       "RAISE ERROR CODE 9203 MESSAGE 'second'; EXCEPTION SET R = R || CAST(ERRORCODE AS VARCHAR(5)); END;",
       "x9203"},
      {"an error the handler raises again reaches the outer handler",
       "BEGIN BEGIN RAISE ERROR CODE 9201 MESSAGE 'inner'; EXCEPTION RAISE; END; "
       "EXCEPTION SET R = 'outer ' || ERRORMSG; END;",
       "outer inner"},
      {"declared variables are restored after a nested block",
       "DECLARE V VARCHAR(10) DEFAULT 'outer'; BEGIN DECLARE V VARCHAR(10) DEFAULT 'inner'; END; SET R = V;",
       "outer"},
  };
  int32_t N = 0;
  for (const TCase& Case : Cases) {
    // Each case gets its own name, P1 onwards, so no definition collides with an earlier one in
    // the same schema.
    const std::string Name = "P" + std::to_string(++N);
    Define(Name, "PROCEDURE " + Name + "(OUT R VARCHAR(40)) BEGIN " + Case.Body + " END");
    auto P = Prepare(Name);
    EXPECT_NO_THROW(P->Execute()) << Case.Label;
    EXPECT_EQ(P->Params().GetValue(0)->GetAsString(), Case.Expected) << Case.Label;
  }
}

// RAISE without arguments where no error was ever caught (a script may
// write it anywhere): error 900 at the RAISE.
TEST(StatementDispatch, RaiseWithoutAnErrorRaisesNineHundredAtItsPosition) {
  // The block is built by hand, without the parser: an empty first argument, then a block part
  // holding a single RAISE with no arguments.
  auto Block = std::make_unique<TVXLExprToken>();
  Block->Kind = TokenKind::Block;
  Block->Code = ClauseCode::BeginEnd;
  Block->AddArg(nullptr);
  TVXLExprToken* Statements = Block->AddArg(std::make_unique<TVXLExprToken>());
  Statements->Kind = TokenKind::BlockPart;
  TVXLExprToken* Raise = Statements->AddArg(std::make_unique<TVXLExprToken>());
  Raise->Kind = TokenKind::ProceduralStatement;
  Raise->Code = ProcedureCode::Raise;
  // Only the RAISE token gets a position, so finding 3 and 5 in the error proves it was taken from
  // the statement, not the block.
  Raise->Line = 3;
  Raise->Column = 5;
  TVXLLocalEvaluator E;
  TVXLEvaluatorContext Context;
  // Declared after the evaluator and the context, so it is destroyed before both.
  TVXLContextSwap Swap(E, Context);
  const EVXLException Error = SessionErrorOf([&] { E.ExecuteBlock(Block.get()); });
  EXPECT_EQ(Error.ErrorCode(), 900);
  EXPECT_EQ(Error.ErrorMessage(), "There is no error to raise");
  EXPECT_EQ(Error.ErrorLine(), 3);
  EXPECT_EQ(Error.ErrorColumn(), 5);
}

// The cursor a procedure declares WITH RETURN and leaves open is what its
// Execute answers, with the rows for that run's arguments; one the body
// closed answers nothing, and a recursive level's own result cursor does not
// replace the outermost one.
TEST_F(Procedures, TheResultCursorIsHandedToTheCaller) {
  for (const char* SQL : {"CREATE TABLE T (ID INTEGER PRIMARY KEY, A INTEGER)", "INSERT INTO T VALUES (1, 10)",
                          "INSERT INTO T VALUES (2, 20)", "INSERT INTO T VALUES (3, 30)"}) {
    // The cursor is declared after its statement and is therefore freed first; both are gone
    // before the next statement is prepared.
    std::unique_ptr<TVXLStatementManager> Statement(DB->PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> None(Statement->Execute());
  }
  // The argument is bound when the cursor opens, so each run selects anew: 15 gives IDs 2 and 3,
  // and 30 gives only 3, as the bound is inclusive.
  Define("AtLeast", "PROCEDURE AtLeast(IN Lowest INTEGER) BEGIN DECLARE C CURSOR WITH RETURN FOR S; "
                    "PREPARE S FROM 'SELECT ID FROM T WHERE A >= ? ORDER BY ID'; OPEN C USING Lowest; END");
  Define("Closes", "PROCEDURE Closes() BEGIN DECLARE C CURSOR WITH RETURN FOR S; "
                   "PREPARE S FROM 'SELECT ID FROM T'; OPEN C; CLOSE C; END");
  // Upto(3) opens its cursor and then calls Upto(2), which calls Upto(1), each opening a cursor of
  // its own. The caller must still get the rows 1 2 3 of the outermost level.
  Define("Upto", "PROCEDURE Upto(IN N INTEGER) BEGIN DECLARE C CURSOR WITH RETURN FOR S; "
                 "PREPARE S FROM 'SELECT ID FROM T WHERE ID <= ? ORDER BY ID'; OPEN C USING N; "
                 "IF N > 1 THEN CALL Upto(N - 1); END IF; END");
  // Takes ownership of the cursor and frees it on return. No cursor reads "(none)" while a cursor
  // without rows reads as an empty text, so the two cannot be confused.
  const auto Ids = [](TVXLCursor* Raw) {
    std::unique_ptr<TVXLCursor> C(Raw);
    std::string Text;
    if (!C) return std::string("(none)");
    std::unique_ptr<TVXLCursorRow> Row = C->CreateRow();
    // Row values are looked up by the index of the source column, not by the position in the
    // select list.
    const int32_t Column = C->CursorColumns().GetColumn(0)->GetSourceColumn()->Index();
    for (C->First(); !C->GetEof(); C->Next()) {
      C->GetCurrentRow(*Row, false);
      Text += std::to_string(Row->RowValues().GetValue(Column)->GetAsInteger()) + " ";
    }
    return Text;
  };
  auto P = Prepare("AtLeast");
  P->Params().GetValue(0)->SetAsInteger(15);
  EXPECT_EQ(Ids(P->Execute()), "2 3 ");
  P->Params().GetValue(0)->SetAsInteger(30);
  EXPECT_EQ(Ids(P->Execute()), "3 ");
  // The temporary manager lives until the end of the full expression, so it outlasts the reading
  // of the cursor.
  EXPECT_EQ(Ids(Prepare("Closes")->Execute()), "(none)");
  auto U = Prepare("Upto");
  U->Params().GetValue(0)->SetAsInteger(3);
  EXPECT_EQ(Ids(U->Execute()), "1 2 3 ");
}

// An OUT parameter the body sets straight from an IN one stays an OUT
// parameter of its own name: the caller reads its value back by it.
TEST_F(Procedures, AnOutParameterSetFromAnInParameterKeepsItsNameAndDirection) {
  Define("CopyOut", "PROCEDURE CopyOut(IN N INTEGER, OUT M INTEGER, INOUT K VARCHAR(10), IN T VARCHAR(10)) "
                    "BEGIN SET M = N; SET K = T; END");
  auto P = Prepare("CopyOut");
  ASSERT_EQ(P->Params().GetCount(), 4);
  P->Params().GetValue(0)->SetAsInteger(4);
  P->Params().GetValue(2)->SetAsString("old");
  P->Params().GetValue(3)->SetAsString("new");
  // The arguments are not set again for the second run, so it also shows that the first run kept
  // the IN values and left names and directions intact.
  for (int Run = 0; Run < 2; ++Run) {
    EXPECT_EQ(P->Execute(), nullptr);
    TVXLParamValue* M = P->Params().ParamByName("M");
    TVXLParamValue* K = P->Params().ParamByName("K");
    ASSERT_NE(M, nullptr);
    ASSERT_NE(K, nullptr);
    EXPECT_EQ(M->GetParamType(), ptOutput);
    EXPECT_EQ(K->GetParamType(), ptInputOutput);
    EXPECT_EQ(M->GetAsInteger(), 4);
    EXPECT_EQ(K->GetAsString(), "new");
    EXPECT_EQ(P->Params().ParamByName("N")->GetParamType(), ptInput);
  }
}

// Joe gets one grant on the database, held in the configuration, and one on the procedure, held in
// the catalog; each is made within the update of its own manager.
TEST_F(Procedures, TheCallerNeedsTheExecutePrivilege) {
  Define("Guarded", "PROCEDURE Guarded() BEGIN END");
  TVXLUser* JoeUser = AddUser(*S, "Joe", "secret");
  TVXLConfig& C = S->Configuration();
  S->ConfigManager().BeginUpdate();
  static_cast<TVXLPrivilegedConfigObject*>(C.Databases().FindByName("Db", true))
      ->Grant(C.GetSystemUser(), JoeUser, ptSelect);
  S->ConfigManager().EndUpdate();
  DB->CatalogManager().BeginUpdate();
  static_cast<TVXLPrivilegedConfigObject*>(DB->Catalog().DefaultSchema()->Procedures().FindByName("Guarded", true))
      ->Grant(C.GetSystemUser(), JoeUser, ptExecute);
  DB->CatalogManager().EndUpdate();

  auto Joe = NewSession();
  Joe->Connect("host:2", "Joe", "");
  Joe->Login("Joe", "secret");
  auto* JoeDB = dynamic_cast<TVXLLocalDatabaseManager*>(Joe->OpenDatabase("Db", ltShared));
  ASSERT_NE(JoeDB, nullptr);
  {
    // The inner scope frees the prepared call before the database it belongs to is closed.
    std::unique_ptr<TVXLProcedureManager> P(JoeDB->PrepareProcedure("Guarded"));
    EXPECT_NO_THROW(P->Execute());
    // Taken away while the call is prepared: the next call is refused.
    auto& Proc = *static_cast<TVXLPrivilegedConfigObject*>(
        JoeDB->Catalog().DefaultSchema()->Procedures().FindByName("Guarded", true));
    // Revoked on the catalog object of Joe's own open database, with P still prepared, so the
    // refusal shows that Execute checks the privilege itself and does not rely on the check made
    // earlier.
    Proc.Revoke(Joe->CurrentUser(), ptExecute, true);
    const EVXLException E = SessionErrorOf([&] { P->Execute(); });
    EXPECT_EQ(E.ErrorCode(), NoPrivilegeErrorCode);
    EXPECT_NE(E.ErrorMessage().find("EXECUTE PROCEDURE Guarded"), std::string::npos) << E.ErrorMessage();
    EXPECT_EQ(Joe->LastLogEvent().Function, rcExecuteProcedure);
  }
  TVXLDatabaseManager* D = JoeDB;
  Joe->CloseDatabase(D);
}

}  // namespace
}  // namespace procedure_test
}  // namespace vxl::test
