// An error a statement raises reaches a remote client as a local session
// gets it, whatever its code: also 0, which a reply frame takes for
// success, and 9000-9005, which it takes for the server's callbacks. The
// session goes on afterwards on the same connection.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/vxlcursor.h"
#include "model/vxlprocmgr.h"
#include "model/vxlscriptmgr.h"
#include "model/vxlstmtmgr.h"
#include "remote/vxlloopbacktest.h"
#include "support/vxlvisiblecolumns.h"

namespace vxl::loopback {
namespace raisedcodes_test {
namespace {

// Reads every value of the cursor's rows: a live result computes its
// items (and raises their errors) as they are read.
void ReadAll(TVXLCursor* Cursor) {
  std::unique_ptr<TVXLCursor> Owned(Cursor);
  if (!Cursor) return;
  const std::vector<int32_t> Columns = test::VisibleColumnIndexes(*Cursor);
  std::unique_ptr<TVXLCursorRow> Row = Cursor->CreateRow();
  for (Cursor->First(); !Cursor->GetEof(); Cursor->Next()) {
    Cursor->GetCurrentRow(*Row, false);
    for (int32_t Column : Columns) Row->RowValues().GetValue(Column)->GetAsString();
  }
}

void Run(TVXLDatabaseManager& D, const std::string& SQL) {
  std::unique_ptr<TVXLStatementManager> S(D.PrepareStatement(SQL));
  ReadAll(S->Execute());
}

int32_t CountOf(TVXLDatabaseManager& D, const std::string& Table) {
  std::unique_ptr<TVXLStatementManager> S(D.PrepareStatement("SELECT COUNT(*) FROM " + Table));
  std::unique_ptr<TVXLCursor> C(S->Execute());
  auto Row = C->CreateRow();
  C->First();
  C->GetCurrentRow(*Row, false);
  return Row->RowValues().GetValue(test::VisibleColumnIndexes(*C)[0])->GetAsInteger();
}

// One way of making the server raise the code given.
struct TSource {
  const char* What;
  std::function<void(TVXLDatabaseManager&, int32_t)> Raise;
};

const TSource Sources[] = {
    {"a function in a SELECT",
     [](TVXLDatabaseManager& D, int32_t Code) { Run(D, "SELECT Boom(" + std::to_string(Code) + ") FROM One"); }},
    {"a procedure",
     [](TVXLDatabaseManager& D, int32_t Code) {
       std::unique_ptr<TVXLProcedureManager> P(D.PrepareProcedure("BoomProc"));
       P->Params().GetValue(0)->SetAsInteger(Code);
       ReadAll(P->Execute());
     }},
    {"a script",
     [](TVXLDatabaseManager& D, int32_t Code) {
       std::unique_ptr<TVXLScriptManager> S(
           D.PrepareScript("SCRIPT\nBEGIN\n  RAISE ERROR CODE " + std::to_string(Code) + " MESSAGE 'boom';\nEND\n"));
       ReadAll(S->Execute());
     }},
    {"an INSERT's trigger",
     [](TVXLDatabaseManager& D, int32_t Code) { Run(D, "INSERT INTO Ins VALUES (1, " + std::to_string(Code) + ")"); }},
    {"an UPDATE's trigger",
     [](TVXLDatabaseManager& D, int32_t Code) { Run(D, "UPDATE Upd SET C = " + std::to_string(Code)); }},
    {"a table cursor's insert and its trigger",
     [](TVXLDatabaseManager& D, int32_t Code) {
       std::unique_ptr<TVXLCursor> C(D.OpenTable("", "Ins", false, false));
       auto Row = C->CreateRow();
       C->InitializeRow(*Row);
       Row->RowValues().GetValue(C->Columns().FindByName("ID", true)->Index())->SetAsInteger(2);
       Row->RowValues().GetValue(C->Columns().FindByName("C", true)->Index())->SetAsInteger(Code);
       C->InsertRow(*Row);
     }},
};

class RaisedCodes : public Loopback {
 protected:
  void SetUp() override {
    Loopback::SetUp();
    AddDatabaseDB1();
    RunInDB1({"CREATE TABLE One (c INTEGER)", "INSERT INTO One VALUES (1)",
              "CREATE FUNCTION Boom (C INTEGER) RETURNS INTEGER BEGIN RAISE ERROR CODE C MESSAGE 'boom'; RETURN 1; END",
              "CREATE PROCEDURE BoomProc (IN C INTEGER) BEGIN RAISE ERROR CODE C MESSAGE 'boom'; END",
              "CREATE TABLE Ins (ID INTEGER, C INTEGER)",
              "CREATE TRIGGER InsBoom BEFORE INSERT ON Ins BEGIN RAISE ERROR CODE NewRow.C MESSAGE 'boom'; END",
              "CREATE TABLE Upd (ID INTEGER, C INTEGER)", "INSERT INTO Upd VALUES (1, 1)",
              "CREATE TRIGGER UpdBoom BEFORE UPDATE ON Upd BEGIN RAISE ERROR CODE NewRow.C MESSAGE 'boom'; END"});
  }
};

// Every source, every code the wire holds for itself (0, the callbacks,
// and the reply code that carries them), and codes beside them: the remote
// error equals the local one (code, message, line, column), the code is
// the one raised, and the same connection serves the next statement.
TEST_F(RaisedCodes, ReachARemoteClientAsRaisedAndTheSessionGoesOn) {
  auto Local = AdminSession("L");
  TVXLDatabaseManager* LD = Local->OpenDatabase("DB1", ltShared);
  ASSERT_NE(LD, nullptr);
  auto Client = AdminClient();
  int32_t Reconnects = 0;
  Client->ReconnectCallback = [&](bool& Handled, bool& Continue, bool&) {
    ++Reconnects;
    Handled = true;
    Continue = true;
  };
  TVXLDatabaseManager* RD = Client->OpenDatabase("DB1", ltShared);
  ASSERT_NE(RD, nullptr);
  const int32_t SessionID = Client->ServerSessionID();
  const int32_t Codes[] = {0, 1, 8999, 9000, 9001, 9002, 9003, 9004, 9005, 9006, 9997, 9998, 9999, -1};
  for (const TSource& Source : Sources) {
    for (const int32_t Code : Codes) {
      SCOPED_TRACE(testing::Message() << Source.What << ", code " << Code);
      const EVXLException Here = SessionErrorOf([&] { Source.Raise(*LD, Code); });
      const EVXLException There = SessionErrorOf([&] { Source.Raise(*RD, Code); });
      EXPECT_EQ(Here.ErrorCode(), Code);
      EXPECT_NE(Here.ErrorMessage().find("boom"), std::string::npos) << Here.ErrorMessage();
      EXPECT_EQ(There.ErrorCode(), Here.ErrorCode());
      EXPECT_EQ(There.ErrorMessage(), Here.ErrorMessage());
      EXPECT_EQ(There.ErrorLine(), Here.ErrorLine());
      EXPECT_EQ(There.ErrorColumn(), Here.ErrorColumn());
      EXPECT_EQ(CountOf(*RD, "One"), 1);
    }
  }
  EXPECT_EQ(CountOf(*RD, "Ins"), 0);
  EXPECT_EQ(Reconnects, 0);
  EXPECT_EQ(Client->ServerSessionID(), SessionID);
  Client->CloseDatabase(RD);
  Client->Logout();
  Local->CloseDatabase(LD);
  Local->Disconnect();
}

}  // namespace
}  // namespace raisedcodes_test
}  // namespace vxl::loopback
