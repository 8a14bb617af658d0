// A client frees a statement before the result cursor it answered and goes
// on moving the cursor: the server's cursor still reads its rows, whether
// the result was a live cursor or a result table.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/vxlstmtmgr.h"
#include "remote/vxlloopbacktest.h"
#include "remote/vxlremotecursor.h"

namespace vxl::loopback {
namespace remotefreeorder_test {
namespace {

class RemoteFreeOrder : public Loopback {
 protected:
  void SetUp() override {
    Loopback::SetUp();
    AddDatabaseDB1();
    Client = AdminClient();
    DB = Client->OpenDatabase("DB1", ltShared);
  }
  void TearDown() override {
    if (Client) {
      Client->CloseDatabase(DB);
      Client->Logout();
      Client.reset();
    }
    Loopback::TearDown();
  }
  void Run(const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> S(DB->PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> C(S->Execute());
  }

  std::unique_ptr<TVXLRemoteSessionManager> Client;
  TVXLDatabaseManager* DB = nullptr;
};

TEST_F(RemoteFreeOrder, AResultCursorMovesAfterItsStatementWasFreed) {
  Run("CREATE TABLE T (ID INTEGER PRIMARY KEY, A INTEGER)");
  for (int32_t I = 1; I <= 12; ++I)
    Run("INSERT INTO T VALUES (" + std::to_string(I) + ", " + std::to_string(I % 3) + ")");
  for (bool Sensitive : {false, true}) {
    SCOPED_TRACE(Sensitive);
    std::unique_ptr<TVXLStatementManager> S(DB->PrepareStatement("SELECT ID FROM T WHERE A = 1"));
    S->RequestSensitive = Sensitive;
    std::unique_ptr<TVXLCursor> C(S->Execute());
    ASSERT_NE(C, nullptr);
    // One row per fetch: every move below is a request to the server.
    C->SetRowsPerFetch(1);
    S.reset();
    for (int32_t Pass = 0; Pass < 2; ++Pass) {
      std::vector<int32_t> IDs;
      auto Row = C->CreateRow();
      for (C->First(); !C->GetEof() && IDs.size() < 20; C->Next()) {
        C->GetRow(*Row);
        IDs.push_back(Row->RowValues().GetValue(C->Columns().FindByName("ID", true)->Index())->GetAsInteger());
      }
      EXPECT_EQ(IDs, (std::vector<int32_t>{1, 4, 7, 10}));
    }
    C.reset();
  }
  // The server is still there for the next request.
  Run("INSERT INTO T VALUES (13, 1)");
}

}  // namespace
}  // namespace remotefreeorder_test
}  // namespace vxl::loopback
