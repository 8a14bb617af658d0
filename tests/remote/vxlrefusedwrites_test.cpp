// Writes that the engine refuses leave nothing behind, whether they come
// through a local session or through the server: a table cursor's write
// whose AFTER trigger fails (in autocommit and inside a transaction that is
// then committed), and a date or timestamp off the calendar given to a
// setter, to a parameter or to a cursor's row.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "local/vxlsqlrows.h"
#include "foundation/vxldatetime.h"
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
// a row inserted before the failures stays and is committed. With
// SelfWrite each trigger first adds 1 to row 9 of its own table through a
// statement it runs: that goes with the failed write too.
TEST_F(RefusedWrites, AfterTriggerFailureUndoesTheCursorWrite) {
  for (const bool ThroughServer : {false, true})
    for (const bool InTransaction : {false, true})
      for (const bool SelfWrite : {false, true}) {
        const std::string Table =
            std::string("T") + (ThroughServer ? "R" : "L") + (InTransaction ? "T" : "A") + (SelfWrite ? "S" : "");
        SCOPED_TRACE(Table);
        TVXLDatabaseManager& D = Db(ThroughServer);
        test::RunSQL(D, "CREATE TABLE " + Table + " (ID INTEGER PRIMARY KEY, A INTEGER)");
        test::RunSQL(D, "INSERT INTO " + Table + " VALUES (1, 10)");
        test::RunSQL(D, "INSERT INTO " + Table + " VALUES (9, 90)");
        const std::string Touch =
            SelfWrite ? "EXECUTE IMMEDIATE 'UPDATE " + Table + " SET A = A + 1 WHERE ID = 9'; " : "";
        test::RunSQL(D, "CREATE TRIGGER " + Table + "I AFTER INSERT ON " + Table + " BEGIN " + Touch +
                            "IF NewRow.A > 100 THEN RAISE ERROR CODE 5001 MESSAGE 'too big'; END IF; END");
        test::RunSQL(D, "CREATE TRIGGER " + Table + "U AFTER UPDATE ON " + Table + " BEGIN IF NewRow.ID <> 9 THEN " +
                            Touch + "END IF; IF NewRow.A > 100 THEN RAISE ERROR CODE 5000 MESSAGE 'too big'; END IF; END");
        test::RunSQL(D, "CREATE TRIGGER " + Table + "D AFTER DELETE ON " + Table + " BEGIN " + Touch +
                            "IF OldRow.ID = 1 THEN RAISE ERROR CODE 5002 MESSAGE 'kept'; END IF; END");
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
        // Only the insert of row 3 went through (and touched row 9).
        const std::string Expected = std::string(InTransaction ? "1|10\n3|30\n" : "1|10\n") +
                                     (InTransaction && SelfWrite ? "9|91\n" : "9|90\n");
        EXPECT_EQ(test::SQLRows(D, "SELECT ID, A FROM " + Table + " ORDER BY ID"), Expected);
        C->Refresh();
        EXPECT_EQ(test::CursorText(*C), Expected) << "the cursor's own view";
        // What was committed, as another session reads it.
        auto Other = AdminSession("O");
        TVXLDatabaseManager* O = Other->OpenDatabase("DB1", ltShared);
        EXPECT_EQ(test::SQLRows(*O, "SELECT ID, A FROM " + Table + " ORDER BY ID"), Expected);
        Other->CloseDatabase(O);
      }
}

// Day numbers and timestamps just off both ends of the calendar and at the
// ends of their types: every setter refuses them with 1011 and keeps the
// value as it was; the same numbers carried as they are (raw, as a
// client's frame may carry them) in an INSERT or UPDATE parameter or in a
// table cursor's inserted or updated row are refused by the write, and
// the table stays as it was.
TEST_F(RefusedWrites, DaysOffTheCalendarAreNeitherSetNorStored) {
  constexpr int64_t Day = MSecsPerDay;
  constexpr int64_t PastLastDay = int64_t{MaxDayNumber + 1} * MSecsPerDay;
  struct TCase {
    const char* Label;
    bool Date;  // else a timestamp
    int64_t N;
  };
  const TCase Cases[] = {
      {"day 0", true, 0},
      {"a day before the calendar", true, -100},
      {"the day after 9999-12-31", true, MaxDayNumber + 1},
      {"the largest day number", true, std::numeric_limits<int32_t>::max()},
      {"the smallest day number", true, std::numeric_limits<int32_t>::min()},
      {"the last millisecond of day 0", false, Day - 1},
      {"a millisecond before day 0", false, -1},
      {"timestamp 0", false, 0},
      {"the first millisecond after 9999-12-31", false, PastLastDay},
      {"the largest timestamp", false, std::numeric_limits<int64_t>::max()},
      {"the smallest timestamp", false, std::numeric_limits<int64_t>::min()},
  };
  const std::string Before = "1|2000-01-01|2000-01-01 12:00\n";
  for (const bool ThroughServer : {false, true}) {
    TVXLDatabaseManager& D = Db(ThroughServer);
    const std::string Table = ThroughServer ? "DR" : "DL";
    test::RunSQL(D, "CREATE TABLE " + Table + " (ID INTEGER PRIMARY KEY, DT DATE, TS TIMESTAMP)");
    test::RunSQL(D, "INSERT INTO " + Table + " VALUES (1, DATE '2000-01-01', TIMESTAMP '2000-01-01 12:00:00')");
    const std::string Query = "SELECT ID, DT, TS FROM " + Table;
    ASSERT_EQ(test::SQLRows(D, Query), Before);
    std::unique_ptr<TVXLStatementManager> Insert(D.PrepareStatement("INSERT INTO " + Table + " VALUES (?, ?, ?)"));
    std::unique_ptr<TVXLStatementManager> Update(D.PrepareStatement("UPDATE " + Table + " SET DT = ?, TS = ?"));
    std::unique_ptr<TVXLCursor> C(D.OpenTable("", Table, false, false));
    auto Row = C->CreateRow();
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(std::string(ThroughServer ? "through the server: " : "local: ") + Case.Label);
      const auto Set = [&](TVXLValue& V) {
        if (Case.Date)
          V.SetAsDate(static_cast<int32_t>(Case.N));
        else
          V.SetAsTimestamp(Case.N);
      };
      const auto Carry = [&](TVXLValue& V) {
        V.SetNull(false);
        if (Case.Date)
          V.SetRawInteger(static_cast<int32_t>(Case.N));
        else
          V.SetRawLargeInt(Case.N);
      };
      const auto Refused = [](const std::function<void()>& Action) {
        return test::SessionErrorOf(Action).ErrorCode() == 1011;
      };
      // The setters.
      TVXLValue& InsertParam = *Insert->Params().GetValue(Case.Date ? 1 : 2);
      InsertParam.SetNull(true);
      EXPECT_TRUE(Refused([&] { Set(InsertParam); }));
      EXPECT_TRUE(InsertParam.GetIsNull()) << "the parameter kept nothing";
      C->First();
      C->GetCurrentRow(*Row, false);
      TVXLValue& Cell = *Col(*Row, Case.Date ? "DT" : "TS");
      const int64_t Held = Case.Date ? Cell.GetRawInteger() : Cell.GetRawLargeInt();
      EXPECT_TRUE(Refused([&] { Set(Cell); }));
      EXPECT_EQ(Case.Date ? Cell.GetRawInteger() : Cell.GetRawLargeInt(), Held) << "the row value kept nothing";
      // The numbers carried as they are.
      Insert->Params().GetValue(0)->SetAsInteger(2);
      Insert->Params().GetValue(Case.Date ? 2 : 1)->SetNull(true);
      Carry(InsertParam);
      EXPECT_TRUE(Refused([&] { std::unique_ptr<TVXLCursor>(Insert->Execute()); })) << "INSERT parameter";
      Update->Params().GetValue(Case.Date ? 1 : 0)->SetNull(true);
      Update->Params().GetValue(Case.Date ? 0 : 1)->SetNull(true);
      Carry(*Update->Params().GetValue(Case.Date ? 0 : 1));
      EXPECT_TRUE(Refused([&] { std::unique_ptr<TVXLCursor>(Update->Execute()); })) << "UPDATE parameter";
      C->InitializeRow(*Row);
      Col(*Row, "ID")->SetAsInteger(3);
      Carry(*Col(*Row, Case.Date ? "DT" : "TS"));
      EXPECT_TRUE(Refused([&] { C->InsertRow(*Row); })) << "a cursor's inserted row";
      C->First();
      C->GetCurrentRow(*Row, true);
      Carry(*Col(*Row, Case.Date ? "DT" : "TS"));
      EXPECT_TRUE(Refused([&] { C->UpdateRow(*Row); })) << "a cursor's updated row";
      C->CancelRow(*Row);
      EXPECT_EQ(test::SQLRows(D, Query), Before);
    }
    // The ends of the calendar themselves are dates like any other.
    C->First();
    C->GetCurrentRow(*Row, true);
    Col(*Row, "DT")->SetAsDate(1);
    Col(*Row, "TS")->SetAsTimestamp(PastLastDay - 1);
    C->UpdateRow(*Row);
    Insert->Params().GetValue(0)->SetAsInteger(2);
    Insert->Params().GetValue(1)->SetAsDate(MaxDayNumber);
    Insert->Params().GetValue(2)->SetAsTimestamp(Day);
    std::unique_ptr<TVXLCursor>(Insert->Execute());
    EXPECT_EQ(test::SQLRows(D, Query + " ORDER BY ID"),
              "1|0001-01-01|9999-12-31 23:59:59.0999\n2|9999-12-31|0001-01-01 00:00\n");
  }
}

}  // namespace
}  // namespace refusedwrites_test
}  // namespace vxl::loopback
