// The query component and the database's Execute: statements with and
// without rows, parameters, plans, master/detail and the state a failed
// statement leaves.
#include <gtest/gtest.h>

#include "components/vxldstest.h"

namespace vxl::test {
namespace {

class QueryComponent : public DataSetTest {
 protected:
  void SetUp() override {
    DataSetTest::SetUp();
    Exec("CREATE TABLE T (ID INTEGER PRIMARY KEY, A INTEGER, B VARCHAR(10))");
    for (int I = 1; I <= 5; ++I)
      Exec("INSERT INTO T (ID, A, B) VALUES (" + std::to_string(I) + ", " + std::to_string(I * 10) + ", 'r" +
           std::to_string(I) + "')");
  }
};

TEST_F(QueryComponent, ExecuteAnUpdateAnswersItsCount) {
  EXPECT_EQ(Exec("UPDATE T SET A = A + 1 WHERE ID > 2"), 3);
  EXPECT_EQ(Exec("UPDATE T SET A = 0 WHERE ID > 100"), 0);
  // A caller's query that selects rows stays open on them.
  std::unique_ptr<TVXLQuery> Q(new TVXLQuery(nullptr));
  Db->Execute("SELECT ID, A FROM T ORDER BY ID", nullptr, Q.get());
  ASSERT_TRUE(Q->Active());
  EXPECT_EQ(Q->FieldByName("A").AsInteger(), 10);
  Q->Last();
  EXPECT_EQ(Q->FieldByName("A").AsInteger(), 51);
}

TEST_F(QueryComponent, NavigationAndFieldReads) {
  auto Q = NewQuery("SELECT ID, A, B FROM T ORDER BY ID");
  Q->Open();
  ASSERT_EQ(Q->Fields().Count(), 3);
  std::vector<int32_t> Seen;
  for (Q->First(); !Q->Eof(); Q->Next()) Seen.push_back(Q->FieldByName("ID").AsInteger());
  EXPECT_EQ(Seen, (std::vector<int32_t>{1, 2, 3, 4, 5}));
  Seen.clear();
  for (Q->Last(); !Q->Bof(); Q->Prior()) Seen.push_back(Q->FieldByName("id").AsInteger());
  EXPECT_EQ(Seen, (std::vector<int32_t>{5, 4, 3, 2, 1}));
  Q->First();
  EXPECT_EQ(Q->FieldByName("B").AsString(), "r1");
  EXPECT_FALSE(Q->FieldByName("B").IsNull());
  EXPECT_EQ(Q->MoveBy(3), 3);
  EXPECT_EQ(Q->FieldByName("ID").AsInteger(), 4);
  EXPECT_EQ(Q->MoveBy(10), 1);
  EXPECT_TRUE(Q->Eof());
  EXPECT_EQ(Q->GetRecNo(), 0);
  EXPECT_EQ(DatabaseErrorOf([&] { Q->FieldByName("Nope"); }), "Field 'Nope' not found");
}

}  // namespace
}  // namespace vxl::test
