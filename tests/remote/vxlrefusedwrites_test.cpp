// Writes of a table cursor that the engine refuses leave nothing behind,
// whether the cursor is local or reaches the table through the server, in
// autocommit and inside a transaction that is then committed.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "local/vxlsqlrows.h"
#include "model/vxlstmtmgr.h"
#include "remote/vxlloopbacktest.h"

namespace vxl::loopback {
namespace refusedwrites_test {
namespace {

class RefusedWrites : public Loopback {
 protected:
  void SetUp() override {
    Loopback::SetUp();
    AddDatabaseDB1();
    Local = AdminSession("L");
    Remote = AdminClient("R");
  }
  void TearDown() override {
    for (auto& [Session, Db] : {std::pair<TVXLSessionManager*, TVXLDatabaseManager*>{Local.get(), LocalDb},
                                {Remote.get(), RemoteDb}})
      if (Db) {
        TVXLDatabaseManager* D = Db;
        Session->CloseDatabase(D);
      }
    Local.reset();
    Remote.reset();
    Loopback::TearDown();
  }
  // DB1 through the local session or through the server.
  TVXLDatabaseManager& Db(bool ThroughServer) {
    TVXLDatabaseManager*& D = ThroughServer ? RemoteDb : LocalDb;
    if (!D) D = (ThroughServer ? static_cast<TVXLSessionManager&>(*Remote) : *Local).OpenDatabase("DB1", ltShared);
    return *D;
  }
  static void Run(TVXLDatabaseManager& D, const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> S(D.PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> C(S->Execute());
  }
  static std::string Rows(TVXLDatabaseManager& D, const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> S(D.PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> C(S->Execute());
    return test::CursorText(*C);
  }
  static TVXLValue* Col(TVXLCursorRow& Row, const std::string& Name) {
    return Row.RowValues().GetValue(Row.Cursor().Columns().FindByName(Name, true)->Index());
  }

  std::unique_ptr<TVXLLocalSessionManager> Local;
  std::unique_ptr<TVXLRemoteSessionManager> Remote;
  TVXLDatabaseManager* LocalDb = nullptr;
  TVXLDatabaseManager* RemoteDb = nullptr;
};

// Each AFTER trigger raises once the write is made: an insert of A over
// 100, an update to A over 100, the delete of row 1. Inside a transaction
// a row inserted before the failures stays and is committed.
TEST_F(RefusedWrites, AfterTriggerFailureUndoesTheCursorWrite) {
  for (const bool ThroughServer : {false, true})
    for (const bool InTransaction : {false, true}) {
      const std::string Table = std::string("T") + (ThroughServer ? "R" : "L") + (InTransaction ? "T" : "A");
      SCOPED_TRACE(Table);
      TVXLDatabaseManager& D = Db(ThroughServer);
      Run(D, "CREATE TABLE " + Table + " (ID INTEGER PRIMARY KEY, A INTEGER)");
      Run(D, "INSERT INTO " + Table + " VALUES (1, 10)");
      Run(D, "CREATE TRIGGER " + Table + "I AFTER INSERT ON " + Table +
                 " BEGIN IF NewRow.A > 100 THEN RAISE ERROR CODE 5001 MESSAGE 'too big'; END IF; END");
      Run(D, "CREATE TRIGGER " + Table + "U AFTER UPDATE ON " + Table +
                 " BEGIN IF NewRow.A > 100 THEN RAISE ERROR CODE 5000 MESSAGE 'too big'; END IF; END");
      Run(D, "CREATE TRIGGER " + Table + "D AFTER DELETE ON " + Table +
                 " BEGIN IF OldRow.ID = 1 THEN RAISE ERROR CODE 5002 MESSAGE 'kept'; END IF; END");
      std::unique_ptr<TVXLCursor> C(D.OpenTable("", Table, false, false));
      auto Row = C->CreateRow();
      const auto Insert = [&](int32_t ID, int32_t A) {
        C->InitializeRow(*Row);
        Col(*Row, "ID")->SetAsInteger(ID);
        Col(*Row, "A")->SetAsInteger(A);
        C->InsertRow(*Row);
      };
      if (InTransaction) {
        D.StartTransaction({});
        Insert(3, 30);
      }
      EXPECT_EQ(test::SessionErrorOf([&] { Insert(2, 200); }).ErrorCode(), 5001);
      C->First();
      C->GetCurrentRow(*Row, true);
      Col(*Row, "A")->SetAsInteger(500);
      EXPECT_EQ(test::SessionErrorOf([&] { C->UpdateRow(*Row); }).ErrorCode(), 5000);
      C->CancelRow(*Row);
      C->First();
      C->GetCurrentRow(*Row, false);
      EXPECT_EQ(test::SessionErrorOf([&] { C->DeleteRow(*Row); }).ErrorCode(), 5002);
      if (InTransaction) D.Commit(false, false);
      const std::string Expected = InTransaction ? "1|10\n3|30\n" : "1|10\n";
      EXPECT_EQ(Rows(D, "SELECT ID, A FROM " + Table + " ORDER BY ID"), Expected);
      C->Refresh();
      EXPECT_EQ(test::CursorText(*C), Expected) << "the cursor's own view";
      // What was committed, as another session reads it.
      auto Other = AdminSession("O");
      TVXLDatabaseManager* O = Other->OpenDatabase("DB1", ltShared);
      EXPECT_EQ(Rows(*O, "SELECT ID, A FROM " + Table + " ORDER BY ID"), Expected);
      Other->CloseDatabase(O);
    }
}

}  // namespace
}  // namespace refusedwrites_test
}  // namespace vxl::loopback
