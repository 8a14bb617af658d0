// Statement, cursor and routine variables where SQL text alone cannot show
// the fault: the caller's Execute privilege on every way a routine is
// reached, and the database references a statement variable holds.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "local/execution/vxlstmtmgr.h"
#include "local/vxlsessiontest.h"
#include "model/vxlcursor.h"
#include "model/vxlroutine.h"
#include "model/vxltable.h"

namespace vxl::test {
namespace dynsql_test {
namespace {

class DynamicSQL : public DatabaseTest {
 protected:
  void TearDown() override {
    if (JoeDB) {
      TVXLDatabaseManager* D = JoeDB;
      Joe->CloseDatabase(D);
    }
    DatabaseTest::TearDown();
  }

  static void Run(TVXLLocalDatabaseManager& D, const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> Statement(D.PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> Cursor(Statement->Execute());
  }

  // The first column of the first row, as text.
  static std::string Scalar(TVXLLocalDatabaseManager& D, const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> Statement(D.PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> Cursor(Statement->Execute());
    if (!Cursor) return "(no cursor)";
    Cursor->First();
    std::unique_ptr<TVXLCursorRow> Row = Cursor->CreateRow();
    Cursor->GetCurrentRow(*Row, false);
    TVXLColumn* Column = Cursor->CursorColumns().GetColumn(0)->GetSourceColumn();
    TVXLValue* V = Row->RowValues().GetValue(Column->Index());
    return V->GetIsNull() ? "NULL" : V->GetAsString();
  }

  // Joe, logged in with the database open; he may read it and nothing else
  // unless granted below.
  void LogInJoe() {
    TVXLUser* JoeUser = AddUser(*S, "Joe", "pw");
    TVXLConfig& C = S->Configuration();
    S->ConfigManager().BeginUpdate();
    static_cast<TVXLPrivilegedConfigObject*>(C.Databases().FindByName("Db", true))
        ->Grant(C.GetSystemUser(), JoeUser, ptSelect);
    S->ConfigManager().EndUpdate();
    Joe = NewSession();
    Joe->Connect("host:2", "Joe", "");
    Joe->Login("Joe", "pw");
    JoeDB = dynamic_cast<TVXLLocalDatabaseManager*>(Joe->OpenDatabase("Db", ltShared));
    ASSERT_NE(JoeDB, nullptr);
  }

  // Joe's privileges on an object of his own catalog: exactly Kinds.
  void Allow(TVXLPrivilegedConfigObjects& List, const std::string& Name, std::initializer_list<int32_t> Kinds) {
    auto& Object = *static_cast<TVXLPrivilegedConfigObject*>(List.FindByName(Name, true));
    for (TVXLAuthorization* Who : {static_cast<TVXLAuthorization*>(Joe->CurrentUser()),
                                   static_cast<TVXLAuthorization*>(Joe->Configuration().GetPublicRole())})
      if (Who) Object.RevokeAll(Who);
    for (int32_t Kind : Kinds) Object.Grant(Joe->Configuration().GetSystemUser(), Joe->CurrentUser(), Kind);
  }

  std::unique_ptr<TVXLLocalSessionManager> Joe;
  TVXLLocalDatabaseManager* JoeDB = nullptr;
};

// The routines a caller reaches through others are checked for him: CALL
// inside a function, a function inside a function and both inside EXECUTE
// IMMEDIATE, which runs with the caller's rights and no more.
TEST_F(DynamicSQL, ACallerWithoutExecuteIsRefusedOnEveryWayIn) {
  for (const char* SQL : {"CREATE TABLE One (X INTEGER)", "INSERT INTO One VALUES (1)", "CREATE TABLE L (K INTEGER)",
                          "CREATE PROCEDURE Hidden () BEGIN END",
                          "CREATE FUNCTION Secret (X INTEGER) RETURNS INTEGER BEGIN RETURN X; END",
                          "CREATE FUNCTION ViaCall () RETURNS INTEGER BEGIN CALL Hidden(); RETURN 1; END",
                          "CREATE FUNCTION ViaFunction () RETURNS INTEGER BEGIN RETURN Secret(2); END",
                          "CREATE FUNCTION ViaImmediate (Q VARCHAR(100)) RETURNS INTEGER BEGIN EXECUTE IMMEDIATE Q; "
                          "RETURN 3; END"})
    Run(*DB, SQL);
  // Whoever may run them all gets through.
  EXPECT_EQ(Scalar(*DB, "SELECT ViaCall() + ViaFunction() FROM One"), "3");
  EXPECT_EQ(Scalar(*DB, "SELECT ViaImmediate('SELECT ViaCall() FROM One') FROM One"), "3");

  LogInJoe();
  TVXLSchema& Schema = *JoeDB->Catalog().DefaultSchema();
  Allow(Schema.BaseTables(), "One", {ptSelect});
  Allow(Schema.BaseTables(), "L", {ptSelect});
  Allow(Schema.Procedures(), "Hidden", {});
  Allow(Schema.Functions(), "Secret", {});
  for (const char* Entry : {"ViaCall", "ViaFunction", "ViaImmediate"}) Allow(Schema.Functions(), Entry, {ptExecute});

  EXPECT_EQ(Scalar(*JoeDB, "SELECT ViaImmediate('SELECT X FROM One') FROM One"), "3");
  struct TCase {
    const char* SQL;
    const char* Operation;
  };
  const TCase Cases[] = {
      {"SELECT ViaCall() FROM One", "EXECUTE PROCEDURE Hidden"},
      {"SELECT ViaFunction() FROM One", "EXECUTE FUNCTION Secret"},
      {"SELECT ViaImmediate('SELECT ViaCall() FROM One') FROM One", "EXECUTE PROCEDURE Hidden"},
      {"SELECT ViaImmediate('SELECT ViaFunction() FROM One') FROM One", "EXECUTE FUNCTION Secret"},
      {"SELECT ViaImmediate('INSERT INTO L VALUES (1)') FROM One", "INSERT"},
  };
  for (const TCase& Case : Cases) {
    const EVXLException E = SessionErrorOf([&] { Scalar(*JoeDB, Case.SQL); });
    EXPECT_EQ(E.ErrorCode(), NoPrivilegeErrorCode) << Case.SQL << ": " << E.ErrorMessage();
    EXPECT_NE(E.ErrorMessage().find(Case.Operation), std::string::npos) << Case.SQL << ": " << E.ErrorMessage();
  }
  EXPECT_EQ(Scalar(*DB, "SELECT COUNT(*) FROM L"), "0");
}

// A statement variable holds its database open only while it is prepared:
// a PREPARE that does not compile, a failing OPEN and a block that ends
// with its cursor open all leave the open count as it was.
TEST_F(DynamicSQL, StatementVariablesReleaseTheirDatabaseOnEveryPath) {
  for (const char* SQL :
       {"CREATE TABLE One (X INTEGER)", "INSERT INTO One VALUES (1)", "CREATE TABLE Two (X INTEGER)",
        "INSERT INTO Two VALUES (1)", "INSERT INTO Two VALUES (2)",
        "CREATE FUNCTION BadPrepare () RETURNS VARCHAR(20) BEGIN DECLARE S STATEMENT; DECLARE R VARCHAR(20) "
        "DEFAULT ''; BEGIN PREPARE S FROM 'SELEC X FROM One'; EXCEPTION SET R = CAST(ERRORCODE AS VARCHAR(5)); END; "
        "BEGIN EXECUTE S; EXCEPTION SET R = R + ' ' + CAST(ERRORCODE AS VARCHAR(5)); END; RETURN R; END",
        "CREATE FUNCTION BadOpen () RETURNS VARCHAR(20) BEGIN DECLARE C CURSOR FOR S; DECLARE V INTEGER; "
        "DECLARE R VARCHAR(20) DEFAULT ''; PREPARE S FROM 'SELECT X FROM One WHERE X = (SELECT X FROM Two)'; "
        "BEGIN OPEN C; EXCEPTION SET R = CAST(ERRORCODE AS VARCHAR(5)); END; "
        "BEGIN FETCH FROM C INTO V; EXCEPTION SET R = R + ' ' + CAST(ERRORCODE AS VARCHAR(5)); END; RETURN R; END",
        "CREATE FUNCTION LeftOpen () RETURNS INTEGER BEGIN DECLARE C CURSOR FOR S; DECLARE V INTEGER; "
        "PREPARE S FROM 'SELECT X FROM Two'; OPEN C; FETCH LAST FROM C INTO V; RETURN V; END"})
    Run(*DB, SQL);
  const int32_t Before = DB->OpenCount();
  struct TCase {
    const char* SQL;
    const char* Expected;
  };
  const TCase Cases[] = {
      {"SELECT BadPrepare() FROM One", "700 900"},
      {"SELECT BadOpen() FROM One", "1011 1000"},
      {"SELECT LeftOpen() FROM One", "2"},
  };
  for (const TCase& Case : Cases) {
    EXPECT_EQ(Scalar(*DB, Case.SQL), Case.Expected) << Case.SQL;
    EXPECT_EQ(DB->OpenCount(), Before) << Case.SQL;
  }
}

// A query calling a user function is run again on every execution: the
// function may read tables the query does not name.
TEST_F(DynamicSQL, AQueryCallingAFunctionIsNotServedFromAnEarlierResult) {
  for (const char* SQL :
       {"CREATE TABLE One (X INTEGER)", "INSERT INTO One VALUES (1)", "CREATE TABLE T (K INTEGER)",
        "CREATE FUNCTION CountT () RETURNS INTEGER BEGIN DECLARE C CURSOR FOR S; PREPARE S FROM 'SELECT K FROM T'; "
        "OPEN C; RETURN ROWCOUNT(C); END"})
    Run(*DB, SQL);
  std::unique_ptr<TVXLStatementManager> Statement(DB->PrepareStatement("SELECT CountT() FROM One"));
  for (int32_t Expected = 0; Expected < 3; ++Expected) {
    std::unique_ptr<TVXLCursor> Cursor(Statement->Execute());
    ASSERT_NE(Cursor, nullptr);
    Cursor->First();
    std::unique_ptr<TVXLCursorRow> Row = Cursor->CreateRow();
    Cursor->GetCurrentRow(*Row, false);
    TVXLColumn* Column = Cursor->CursorColumns().GetColumn(0)->GetSourceColumn();
    EXPECT_EQ(Row->RowValues().GetValue(Column->Index())->GetAsInteger(), Expected);
    Cursor.reset();
    Run(*DB, "INSERT INTO T VALUES (1)");
  }
}

}  // namespace
}  // namespace dynsql_test
}  // namespace vxl::test
