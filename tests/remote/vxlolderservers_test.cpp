// The client against servers of older versions (1.02 to 2.01): a raw server
// says it is of that version and hands every request on to this engine's
// server as a client of the same version, so the replies are that
// version's variants. What the client sends, and what it reads out of each
// variant, must follow the server's version.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "model/vxlprocmgr.h"
#include "model/vxlstmtmgr.h"
#include "remote/vxlloopbacktest.h"
#include "remote/vxlrawserver.h"
#include "remote/vxlremotecursor.h"

namespace vxl::loopback {
namespace olderservers_test {
namespace {

bool Sent(const std::vector<int32_t>& Codes, int32_t Code) {
  return std::find(Codes.begin(), Codes.end(), Code) != Codes.end();
}

class OlderServers : public Loopback {
 protected:
  void SetUp() override {
    Loopback::SetUp();
    AddDatabaseDB1();
    Direct = AdminClient("Direct");
    DirectDB = Direct->OpenDatabase("DB1", ltShared);
    Run("CREATE TABLE T (ID INTEGER NOT NULL, Name VARCHAR(20) DEFAULT 'dflt', Qty INTEGER, PRIMARY KEY (ID))");
    for (int32_t I = 1; I <= 5; ++I)
      Run("INSERT INTO T VALUES (" + std::to_string(I * 10) + ", 'n" + std::to_string(I) + "', " + std::to_string(I) +
          ")");
    Run("CREATE PROCEDURE Twice (IN A INTEGER, OUT B INTEGER) BEGIN SET B = A * 2; END");
  }
  void TearDown() override {
    if (Direct) {
      Direct->CloseDatabase(DirectDB);
      Direct.reset();
    }
    Loopback::TearDown();
  }
  void Run(const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> S(DirectDB->PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> C(S->Execute());
  }
  // A client of the relay of Relay, logged in.
  std::unique_ptr<TVXLRemoteSessionManager> ClientOf(wiretest::TRawServer& Relay) {
    auto C = std::make_unique<TVXLRemoteSessionManager>(Engine);
    C->RemotePort = Relay.Port();
    C->SetRemotePing(false);
    C->SetRemoteTimeout(test::WaitLimitSeconds);
    C->Connect("client:2", "Old", "");
    C->Login("Administrator", DefaultAdministratorPassword);
    return C;
  }
  static int32_t IntOf(TVXLCursorRow& Row, int32_t Column) {
    TVXLValue* V = Row.RowValues().GetValue(Column);
    return V->GetIsNull() ? 0 : V->GetAsInteger();
  }

  std::unique_ptr<TVXLRemoteSessionManager> Direct;
  TVXLDatabaseManager* DirectDB = nullptr;
};

TEST_F(OlderServers, RepliesAndRequestsFollowTheServersVersion) {
  struct Case {
    Decimal Version;
    bool ReadOnlyAnswered;  // 1.06: Open Table says whether the cursor is read-only
    bool InitializeRow;     // 1.03: Initialize Row is sent, with the defaults back
    bool CancelRow;         // 1.04: Cancel Row, not Unlock Row
    bool RefreshChanged;    // 2.01: Refresh says whether the row changed
    bool ExecutionTime;     // 1.06: procedures give their time
    bool LineAndColumn;     // 1.09: errors carry where they are
  };
  const std::vector<Case> Cases = {
      {10200, false, false, false, false, false, false}, {10300, false, true, false, false, false, false},
      {10400, false, true, true, false, false, false},   {10500, false, true, true, false, false, false},
      {10600, true, true, true, false, true, false},     {10800, true, true, true, false, true, false},
      {10900, true, true, true, false, true, true},      {20000, true, true, true, false, true, true},
      {20100, true, true, true, true, true, true},
  };
  constexpr int32_t SaidTime = 4242;
  for (const Case& K : Cases) {
    SCOPED_TRACE("server version " + std::to_string(K.Version));
    wiretest::TRawServer Relay(Engine.Settings(), K.Version);
    Relay.RelayTo(Port);
    // A procedure's time is rewritten to one the test can tell from 0: it
    // stands before the result's cursor handle, at the end of the reply.
    Relay.OnReply = [&](int32_t Request, int32_t& Code, TVXLMemoryStream& Body) {
      if (Request != rcExecuteProcedure || Code != 0 || !K.ExecutionTime) return;
      Body.SetPosition(Body.GetSize() - 8);
      Body.WriteInt32(SaidTime);
    };
    auto C = ClientOf(Relay);
    EXPECT_EQ(C->ServerVersion(), K.Version);
    TVXLDatabaseManager* DB = C->OpenDatabase("DB1", ltShared);

    // Open Table, asked read-only: only a server that answers says so.
    {
      std::unique_ptr<TVXLCursor> RO(DB->OpenTable("", "T", true, false));
      EXPECT_EQ(RO->ReadOnly(), K.ReadOnlyAnswered);
      // The description and windows read in the server's stream version.
      RO->SetRowsPerFetch(2);
      std::vector<int32_t> IDs;
      auto Row = RO->CreateRow();
      for (RO->First(); !RO->GetEof(); RO->Next()) {
        RO->GetRow(*Row);
        IDs.push_back(IntOf(*Row, RO->Columns().FindByName("ID", true)->Index()));
      }
      EXPECT_EQ(IDs, std::vector<int32_t>({10, 20, 30, 40, 50}));
    }

    std::unique_ptr<TVXLCursor> Cur(DB->OpenTable("", "T", false, false));
    const int32_t NameCol = Cur->Columns().FindByName("Name", true)->Index();
    const int32_t QtyCol = Cur->Columns().FindByName("Qty", true)->Index();
    auto Row = Cur->CreateRow();
    Relay.TakeCodes();
    Cur->InitializeRow(*Row);
    EXPECT_EQ(Sent(Relay.TakeCodes(), rcInitializeRow), K.InitializeRow);
    TVXLValue* Name = Row->RowValues().GetValue(NameCol);
    if (K.InitializeRow) {
      EXPECT_EQ(Name->GetAsString(), "dflt");
    } else {
      EXPECT_TRUE(Name->GetIsNull()) << "no defaults without the request";
    }

    // Cancel of a locked row: Cancel Row, or Unlock Row before 1.04; the
    // lock goes either way.
    Cur->First();
    Cur->GetCurrentRow(*Row, true);
    Relay.TakeCodes();
    Cur->CancelRow(*Row);
    const std::vector<int32_t> Cancel = Relay.TakeCodes();
    EXPECT_EQ(Sent(Cancel, rcCancelRow), K.CancelRow);
    EXPECT_EQ(Sent(Cancel, rcUnlockRow), !K.CancelRow);
    EXPECT_EQ(Cur->RowLocks().Count(), 0);
    {
      // Another client can now lock and change the row.
      std::unique_ptr<TVXLCursor> Other(DirectDB->OpenTable("", "T", false, false));
      Other->First();
      auto O = Other->CreateRow();
      Other->GetCurrentRow(*O, true);
      O->RowValues().GetValue(QtyCol)->SetAsInteger(static_cast<int32_t>(K.Version % 1000) + 100);
      Other->UpdateRow(*O);
    }
    // Refresh sees the change in its window; only a 2.01 server says so.
    EXPECT_EQ(Cur->Refresh(), K.RefreshChanged);
    Cur->GetRow(*Row);
    EXPECT_EQ(IntOf(*Row, QtyCol), static_cast<int32_t>(K.Version % 1000) + 100);
    Cur.reset();

    // A statement's reply is read in the right places: rows affected.
    {
      std::unique_ptr<TVXLStatementManager> U(DB->PrepareStatement("UPDATE T SET Qty = Qty WHERE ID > 30"));
      EXPECT_EQ(U->Execute(), nullptr);
      EXPECT_EQ(U->GetRowsAffected(), 2);
    }
    // A procedure's output parameters always come; its time only from 1.06.
    {
      std::unique_ptr<TVXLProcedureManager> P(DB->PrepareProcedure("Twice"));
      P->Params().GetValue(0)->SetAsInteger(21);
      EXPECT_EQ(P->Execute(), nullptr);
      EXPECT_EQ(P->Params().GetValue(1)->GetAsInteger(), 42);
      EXPECT_EQ(P->GetExecutionTime(), K.ExecutionTime ? SaidTime : 0);
    }
    // Errors: code and message always, line and column from 1.09.
    const EVXLException E = SessionErrorOf([&] { DB->PrepareStatement("SELECT ID\n  FROM T WHERE"); });
    EXPECT_EQ(E.ErrorCode(), 700);
    EXPECT_FALSE(E.ErrorMessage().empty());
    EXPECT_EQ(E.ErrorLine(), K.LineAndColumn ? 2 : 0);
    EXPECT_EQ(E.ErrorColumn() > 0, K.LineAndColumn);

    C->CloseDatabase(DB);
    C->Logout();
  }
}

}  // namespace
}  // namespace olderservers_test
}  // namespace vxl::loopback
