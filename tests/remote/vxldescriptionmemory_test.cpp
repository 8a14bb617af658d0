// The memory a live cursor's description of many computed items holds through
// the server, counted in bytes: the client compiles each item from the text
// the description gives it and keeps what it compiled for the cursors of the
// same description, and the server keeps each item's text for the next
// execution; both hold the description (its column list, which names every
// column) once, not once per item, so that K items cost in proportion to
// the description rather than K times it.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "local/execution/vxlstmtmgr.h"
#include "remote/vxlloopbacktest.h"

namespace vxl::loopback {
namespace descriptionmemory_test {
namespace {

// Bytes the process holds, the server's threads included.
int64_t Held() { return wiretest::CurrentBytes(); }

// "SELECT ID, ID + ID + 0 AS I0, ..., ID + ID + (K - 1) AS I<K - 1> FROM
// Secret": K computed items, each reading the column ID.
std::string ItemsOf(int32_t K) {
  std::string SQL = "SELECT ID";
  for (int32_t I = 0; I < K; ++I) SQL += ", ID + ID + " + std::to_string(I) + " AS I" + std::to_string(I);
  return SQL + " FROM Secret";
}

class DescriptionMemory : public Loopback {
 protected:
  void SetUp() override {
    Loopback::SetUp();
    AddDatabaseDB1();
    RunInDB1({"CREATE TABLE Secret (ID INTEGER)", "INSERT INTO Secret VALUES (1)", "INSERT INTO Secret VALUES (2)",
              "INSERT INTO Secret VALUES (3)"});
  }
};

// Opened and read, a cursor of K items holds, at both ends, its columns and
// a tree for each item (some 150 bytes for each byte of the statement's
// text, whatever K); a second cursor of the statement, or of the statement
// prepared again, takes the trees, texts and description the first holds.
// A copy of the description per item, at either end, would be K times its
// bytes (at 2,000 items some 8,000 bytes per byte of text for the first
// cursor, 760 for the statement prepared again): one bound per byte of the
// statement's text holds for every K.
TEST_F(DescriptionMemory, ADescriptionOfManyItemsIsHeldOnce) {
  auto Client = AdminClient();
  TVXLDatabaseManager* D = Client->OpenDatabase("DB1", ltShared);
  ASSERT_NE(D, nullptr);
  for (const int32_t K : {100, 2000}) {
    SCOPED_TRACE(std::to_string(K) + " items");
    const std::string SQL = ItemsOf(K);
    const auto Length = static_cast<int64_t>(SQL.size());
    std::unique_ptr<TVXLStatementManager> St(D->PrepareStatement(SQL));
    // Each cursor with the statement it came from.
    std::vector<std::pair<TVXLStatementManager*, std::unique_ptr<TVXLCursor>>> Cursors;
    std::unique_ptr<TVXLStatementManager> Again;
    for (int32_t Round = 0; Round < 3; ++Round) {
      SCOPED_TRACE("cursor " + std::to_string(Round + 1));
      if (Round == 2) Again.reset(D->PrepareStatement(SQL));
      const int64_t Before = Held();
      TVXLStatementManager* From = Round == 2 ? Again.get() : St.get();
      std::unique_ptr<TVXLCursor> C(From->Execute());
      ASSERT_NE(C, nullptr);
      C->Last();
      auto Row = C->CreateRow();
      C->GetCurrentRow(*Row, false);
      // The last item of the last row: ID 3.
      TVXLValue* Last = Row->RowValues().GetValue(C->CursorColumns().GetColumn(K)->GetSourceColumn()->Index());
      EXPECT_EQ(Last->GetAsInteger(), 6 + K - 1);
      Row.reset();
      const int64_t Added = Held() - Before;
      EXPECT_LT(Added, 250 * Length);
      Cursors.emplace_back(From, std::move(C));
    }
    for (auto& [From, C] : Cursors) From->CloseResult(C.release());
  }
  Client->CloseDatabase(D);
}

}  // namespace
}  // namespace descriptionmemory_test
}  // namespace vxl::loopback
