// The query component and the database's Execute: statements with and
// without rows, parameters, plans, master/detail and the state a failed
// statement leaves.
#include <gtest/gtest.h>

#include "components/vxldstest.h"

namespace vxl::test {
namespace querycomp_test {
namespace {

// Each test starts with a T of five rows, from (1, 10, 'r1') to (5, 50, 'r5'), so A is ten times
// ID. The expected numbers below are derived from these rows and from the writes made earlier in
// the same test.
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
  // IDs 3, 4 and 5 match. An update that matches no row, as the next one, answers 0 and is not an
  // error.
  EXPECT_EQ(Exec("UPDATE T SET A = A + 1 WHERE ID > 2"), 3);
  EXPECT_EQ(Exec("UPDATE T SET A = 0 WHERE ID > 100"), 0);
  // A caller's query that selects rows stays open on them.
  std::unique_ptr<TVXLQuery> Q(new TVXLQuery(nullptr));
  Db->Execute("SELECT ID, A FROM T ORDER BY ID", nullptr, Q.get());
  ASSERT_TRUE(Q->Active());
  EXPECT_EQ(Q->FieldByName("A").AsInteger(), 10);
  Q->Last();
  // The last row is ID 5, whose 50 became 51 in the update above.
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
  // Bof turns true only when Prior finds no earlier row, so the loop still visits row 1. The
  // lower-case "id" shows that field names ignore case.
  for (Q->Last(); !Q->Bof(); Q->Prior()) Seen.push_back(Q->FieldByName("id").AsInteger());
  EXPECT_EQ(Seen, (std::vector<int32_t>{5, 4, 3, 2, 1}));
  Q->First();
  EXPECT_EQ(Q->FieldByName("B").AsString(), "r1");
  EXPECT_FALSE(Q->FieldByName("B").IsNull());
  EXPECT_EQ(Q->MoveBy(3), 3);
  EXPECT_EQ(Q->FieldByName("ID").AsInteger(), 4);
  // MoveBy answers the rows really moved: from ID 4 only one row is left, so a request for 10
  // gives 1 and sets Eof.
  EXPECT_EQ(Q->MoveBy(10), 1);
  EXPECT_TRUE(Q->Eof());
  EXPECT_EQ(Q->GetRecNo(), 0);
  EXPECT_EQ(DatabaseErrorOf([&] { Q->FieldByName("Nope"); }), "Field 'Nope' not found");
}

}  // namespace
}  // namespace querycomp_test
}  // namespace vxl::test

namespace vxl::test {
namespace querycomp_test {
namespace {

TEST_F(QueryComponent, ParametersSurviveSQLChanges) {
  auto Q = NewQuery("SELECT ID, B FROM T WHERE ID >= :Low AND ID <= :High ORDER BY ID");
  ASSERT_EQ(Q->Params().Count(), 2);
  // The text kept for the engine no longer has the named markers; the names live on in Params.
  EXPECT_EQ(Q->Text().find(':'), std::string::npos);
  Q->ParamByName("Low").Value = TVXLVariant::Integer(2);
  Q->ParamByName("High").Value = TVXLVariant::Integer(3);
  Q->Open();
  EXPECT_EQ(Q->FieldByName("ID").AsInteger(), 2);
  EXPECT_TRUE(Q->Prepared());
  // The same text again changes nothing; another text closes, unprepares
  // and keeps the value of the parameter that keeps its name.
  Q->SetSQL("SELECT ID, B FROM T WHERE ID >= :Low AND ID <= :High ORDER BY ID");
  EXPECT_TRUE(Q->Active());
  // "low" matches "Low" without regard to case, so the value 2 carries over while High is dropped.
  // With > in place of >= the first row is now ID 3.
  Q->SetSQL("SELECT ID FROM T WHERE ID > :low ORDER BY ID");
  EXPECT_FALSE(Q->Active());
  EXPECT_FALSE(Q->Prepared());
  ASSERT_EQ(Q->Params().Count(), 1);
  EXPECT_EQ(Q->Params().Item(0).Value, TVXLVariant::Integer(2));
  Q->Open();
  EXPECT_EQ(Q->FieldByName("ID").AsInteger(), 3);
  EXPECT_EQ(DatabaseErrorOf([&] { Q->ParamByName("High"); }), "Parameter 'High' not found");
}

TEST_F(QueryComponent, ExecSQLOfUpdateAndSelectAndThePlan) {
  auto Q = NewQuery("UPDATE T SET A = 0 WHERE ID < 3");
  Q->ExecSQL();
  EXPECT_EQ(Q->RowsAffected(), 2);
  EXPECT_FALSE(Q->Active());
  EXPECT_GE(Q->ExecutionTime(), 0.0);
  // No plan was requested for the update, so none is kept.
  EXPECT_EQ(Q->Plan().Count(), 0);
  Q->SetSQL("SELECT * FROM T WHERE A = 0");
  Q->RequestPlan = true;
  // ExecSQL on a statement that selects rows leaves the query open on them, as the Active check
  // shows.
  Q->ExecSQL();
  EXPECT_TRUE(Q->Active());
  EXPECT_GT(Q->Plan().Count(), 0);
  Q->Close();
  Q->SetSQL("UPDATE T SET A = 1");
  // Open needs a statement that gives rows. An update gives no cursor to open on, so the call
  // fails and the query stays closed.
  EXPECT_EQ(DatabaseErrorOf([&] { Q->Open(); }), "Error creating table handle");
  EXPECT_FALSE(Q->Active());
  Q->SetSQL("");
  EXPECT_EQ(DatabaseErrorOf([&] { Q->ExecSQL(); }), "No SQL statement specified");
}

// A query whose statement failed must not stay attached to its database, or it would hold on to a
// component that is about to be closed and renamed. The same is tried with a statement that fails
// in the database's own Execute.
TEST_F(QueryComponent, AFailedStatementLetsTheDatabaseGo) {
  EXPECT_EQ(Exec("UPDATE T SET A = 5 WHERE ID = 1"), 1);
  auto Q = NewQuery("UPDATE T SET A = A + 1");
  Q->ExecSQL();
  EXPECT_EQ(Q->RowsAffected(), 5);
  Q->SetSQL("UPDATE T SET A = 1 WHERE Nope = 1");
  // The statement before this one counted 5 rows, so a count left over from it would show in the
  // next check.
  EXPECT_NE(ComponentErrorCodeOf([&] { Q->ExecSQL(); }), 0);
  EXPECT_EQ(Q->RowsAffected(), 0) << "the previous statement's count is gone";
  EXPECT_EQ(Q->Database(), nullptr);
  Q->SetDatabaseName("Elsewhere");
  Db->Close();
  Db->SetDatabaseName("Other");
  EXPECT_EQ(Db->DatabaseName(), "Other");
  EXPECT_NE(ComponentErrorCodeOf([&] { Db->Execute("SELECT * FROM Nope"); }), 0);
  Db->Close();
  // Gives the fixture's database its name back after the second failure and close.
  Db->SetDatabaseName("Db");
}

TEST_F(QueryComponent, DetailQueryFollowsTheMaster) {
  Exec("CREATE TABLE D (ID INTEGER PRIMARY KEY, TID INTEGER)");
  // I % 3 + 1 spreads the nine rows evenly over TID 1, 2 and 3, three rows each. Masters 4 and 5
  // get none, which tests an empty detail.
  for (int I = 1; I <= 9; ++I)
    Exec("INSERT INTO D VALUES (" + std::to_string(I) + ", " + std::to_string(I % 3 + 1) + ")");
  auto Master = NewTable("T");
  TVXLDataSource Source(nullptr);
  Source.SetDataSet(Master.get());
  auto Detail = NewQuery("SELECT ID, TID FROM D WHERE TID = :ID ORDER BY ID");
  Detail->SetDataSource(&Source);
  TVXLDataSource Back(nullptr);
  Back.SetDataSet(Detail.get());
  // Back stands for Detail, which already follows Master, so this link would close a loop. It is
  // refused when the source is set, before either data set is open.
  EXPECT_EQ(DatabaseErrorOf([&] { Master->SetMasterSource(&Back); }), "Circular data links are not allowed");
  Master->Open();
  Detail->Open();
  int32_t Runs = 0;
  // Attached after the first Open, so Runs counts only the re-runs caused by the master's moves.
  Detail->AfterOpen = [&](TVXLBaseDataSet&) { ++Runs; };
  for (Master->First(); !Master->Eof(); Master->Next()) {
    const int32_t Id = Master->FieldByName("ID").AsInteger();
    int32_t N = 0;
    for (Detail->First(); !Detail->Eof(); Detail->Next(), ++N) EXPECT_EQ(Detail->FieldByName("TID").AsInteger(), Id);
    EXPECT_EQ(N, Id <= 3 ? 3 : 0) << Id;
  }
  // One for First and five for the Nexts, the fifth of which finds no further row.
  EXPECT_EQ(Runs, 6) << "First, each Next, and the Next that found the end";
  // While the master edits a key it does not re-run.
  Master->SetRangeStart();
  // After SetRangeStart the assignment goes to the range key being edited, not to the row, and so
  // the detail must not follow it. Cancel ends that state.
  Master->FieldByName("ID").SetAsInteger(2);
  EXPECT_EQ(Runs, 6);
  Master->Cancel();
  std::vector<TVXLField*> MasterFields, DetailFields;
  // The link is worked out from the parameter: :ID takes the master field of the same name, and
  // the detail answers one field to pair with it.
  Detail->GetDetailLinkFields(MasterFields, DetailFields);
  ASSERT_EQ(MasterFields.size(), 1u);
  EXPECT_EQ(MasterFields[0]->FieldName, "ID");
  EXPECT_EQ(DetailFields.size(), 1u);
}

// Close has to undo everything the query holds on the database: the open rows, the transaction
// started through the PS methods, and its place among the clients.
TEST_F(QueryComponent, ClosingTheDatabaseEndsAProviderTransaction) {
  auto Q = NewQuery("SELECT * FROM T");
  Q->Open();
  Q->PSStartTransaction();
  EXPECT_TRUE(Q->PSInTransaction());
  EXPECT_EQ(Db->ClientCount(), 1);
  Db->Close();
  EXPECT_FALSE(Q->Active());
  EXPECT_EQ(Q->Database(), nullptr);
  EXPECT_EQ(Q->DBFlags(), 0u);
  EXPECT_EQ(Db->ClientCount(), 0);
  EXPECT_FALSE(Db->InTransaction());
  // The rows it wrote in the transaction were not kept.
  EXPECT_EQ(Exec("UPDATE T SET A = 0"), 5);
}

TEST_F(QueryComponent, ProviderTableNameFromTheSQLText) {
  // An empty Table means that no name is answered: several sources, a derived table, a CREATE
  // statement or no text at all. FROM inside a comment, a string literal or a sub-select of the
  // select list does not count, and quotes around a name are removed.
  struct {
    const char* SQL;
    const char* Table;
  } const Cases[] = {
      {"SELECT * FROM T", "T"},
      {"select ID from \"T\" x where ID > 1", "T"},
      {"SELECT * FROM Sales.Orders ORDER BY ID", "Sales.Orders"},
      {"SELECT * FROM T, U", ""},
      {"SELECT * FROM T X JOIN U Y ON Y.ID = X.ID", ""},
      {"SELECT * FROM T LEFT OUTER JOIN U ON U.ID = T.ID", ""},
      {"SELECT * FROM (SELECT * FROM T) D", ""},
      {"SELECT (SELECT MAX(ID) FROM U) FROM T", "T"},
      {"-- FROM U\nSELECT 'FROM U' AS X /* FROM U */ FROM T", "T"},
      {"UPDATE T SET A = 1", "T"},
      {"INSERT INTO T VALUES (9, 9, 'x')", "T"},
      {"DELETE FROM T WHERE ID = 1", "T"},
      {"CREATE TABLE U (A INTEGER)", ""},
      {"", ""},
  };
  // The queries are never opened, so the name comes from the text alone and tables that do not
  // exist, such as Sales.Orders, can be used.
  for (const auto& C : Cases) EXPECT_EQ(NewQuery(C.SQL)->PSGetTableName(), C.Table) << C.SQL;
}

// The order is given as field names joined by semicolons, with the descending ones repeated in
// DescFields. For "B DESC, 1" the ordinal 1 stands for the first selected column, ID, which gives
// "B;ID" and "B". An ORDER BY inside a sub-select is passed over.
TEST_F(QueryComponent, ProviderOrderFromTheOrderBy) {
  struct {
    const char* SQL;
    const char* Fields;  // nullptr: no definition
    const char* DescFields;
  } const Cases[] = {
      {"SELECT ID, A, B FROM T ORDER BY B DESC, 1", "B;ID", "B"},
      {"SELECT X.ID, X.A FROM T X ORDER BY X.A ASC", "A", ""},
      {"SELECT ID, A FROM T WHERE ID IN (SELECT ID FROM T ORDER BY A) ORDER BY ID", "ID", ""},
      {"SELECT ID, A FROM T", nullptr, nullptr},
      {"SELECT ID, A FROM T ORDER BY A + 1", nullptr, nullptr},
      {"SELECT ID, A FROM T ORDER BY B", nullptr, nullptr},  // not a field of the query
      {"SELECT ID, A FROM T ORDER BY 3", nullptr, nullptr},
  };
  for (const auto& C : Cases) {
    auto Q = NewQuery(C.SQL);
    Q->Open();
    const std::unique_ptr<TVXLIndexDef> D = Q->PSGetDefaultOrder();
    // One term that is not a field of the query, such as an expression or ordinal 3 of two
    // columns, leaves no definition at all. The continue keeps the null Fields from the string
    // comparisons below.
    if (!C.Fields) {
      EXPECT_EQ(D, nullptr) << C.SQL;
      continue;
    }
    ASSERT_NE(D, nullptr) << C.SQL;
    EXPECT_EQ(D->Fields, C.Fields) << C.SQL;
    EXPECT_EQ(D->DescFields, C.DescFields) << C.SQL;
  }
}

}  // namespace
}  // namespace querycomp_test
}  // namespace vxl::test

namespace vxl::test {
namespace querycomp_test {
namespace {

// A live query over one table with computed items: the plain columns are
// edited, inserted and deleted through it, the computed ones are read-only
// and follow the row; a grouped query stays read-only.
TEST_F(QueryComponent, ALiveQueryWithComputedItemsWritesItsPlainColumns) {
  auto Q = NewQuery("SELECT ID, A, B, A * 2 AS Dbl, B + '!' AS Loud FROM T WHERE ID <= 3");
  // Asked for before Open; whether the rows can really be written is then read from CanModify.
  Q->SetRequestSensitive(true);
  Q->Open();
  ASSERT_TRUE(Q->CanModify());
  EXPECT_FALSE(Q->FieldByName("A").ReadOnly);
  EXPECT_TRUE(Q->FieldByName("Dbl").ReadOnly);
  EXPECT_TRUE(Q->FieldByName("Loud").ReadOnly);
  EXPECT_EQ(Q->FieldByName("Dbl").AsInteger(), 20);
  EXPECT_EQ(Q->FieldByName("Loud").AsString(), "r1!");
  Q->Edit();
  Q->FieldByName("A").SetAsInteger(7);
  // The refused assignment does not end the edit, so the Post below still writes A = 7 and Dbl
  // becomes 14.
  EXPECT_EQ(DatabaseErrorOf([&] { Q->FieldByName("Dbl").SetAsInteger(1); }), "Field 'Dbl' cannot be modified");
  Q->Post();
  EXPECT_EQ(Q->FieldByName("Dbl").AsInteger(), 14);
  Q->Append();
  // ID 0 meets the condition ID <= 3 and comes ahead of the other keys, so First finds this row
  // again for the delete.
  Q->FieldByName("ID").SetAsInteger(0);
  Q->FieldByName("A").SetAsInteger(100);
  Q->FieldByName("B").SetAsString("new");
  Q->Post();
  EXPECT_EQ(Q->FieldByName("Dbl").AsInteger(), 200);
  EXPECT_EQ(Q->FieldByName("Loud").AsString(), "new!");
  Q->First();
  // An ASSERT, because going on with another row current would delete one of the fixture's own.
  ASSERT_EQ(Q->FieldByName("ID").AsInteger(), 0);
  Q->Delete();
  Q->Close();
  // The table took the writes.
  auto Check = NewQuery("SELECT ID, A FROM T WHERE ID <= 3 ORDER BY ID");
  Check->Open();
  std::vector<int32_t> Values;
  for (Check->First(); !Check->Eof(); Check->Next()) Values.push_back(Check->FieldByName("A").AsInteger());
  EXPECT_EQ(Values, (std::vector<int32_t>{7, 20, 30}));

  // Over a view with a computed item, a condition on that item filters
  // the live rows: a row written so that it no longer passes leaves them.
  Exec("CREATE VIEW Doubled AS SELECT ID, A, A * 2 AS Dbl FROM T");
  auto Over = NewQuery("SELECT ID, A, Dbl FROM Doubled WHERE Dbl > 30 ORDER BY ID");
  Over->SetRequestSensitive(true);
  Over->Open();
  ASSERT_TRUE(Over->CanModify());
  std::vector<int32_t> Ids;
  for (Over->First(); !Over->Eof(); Over->Next()) Ids.push_back(Over->FieldByName("ID").AsInteger());
  // A is now 7, 20, 30, 40, 50, so Dbl is 14, 40, 60, 80, 100 and only ID 1 fails Dbl > 30.
  EXPECT_EQ(Ids, (std::vector<int32_t>{2, 3, 4, 5}));
  Over->First();
  Over->Edit();
  // Brings Dbl of ID 2 down to 2, below the condition; the row is gone when the rows are read
  // again after Refresh.
  Over->FieldByName("A").SetAsInteger(1);
  Over->Post();
  Over->Refresh();
  Ids.clear();
  for (Over->First(); !Over->Eof(); Over->Next()) Ids.push_back(Over->FieldByName("ID").AsInteger());
  EXPECT_EQ(Ids, (std::vector<int32_t>{3, 4, 5}));
  // A filter of the data set reads the computed field by its name.
  Over->SetFilterText("Dbl < 90");
  // Works on top of the view's condition: of 60, 80 and 100 the filter drops the last, ID 5.
  Over->SetFiltered(true);
  Ids.clear();
  for (Over->First(); !Over->Eof(); Over->Next()) Ids.push_back(Over->FieldByName("ID").AsInteger());
  EXPECT_EQ(Ids, (std::vector<int32_t>{3, 4}));
  Over->Close();

  auto Grouped = NewQuery("SELECT B, SUM(A) * 2 AS S FROM T GROUP BY B");
  Grouped->SetRequestSensitive(true);
  Grouped->Open();
  // A group stands for several rows of T, so there is no single row to write to. The request for a
  // live result does not make Open fail; the query just cannot be modified.
  EXPECT_FALSE(Grouped->CanModify());
}

}  // namespace
}  // namespace querycomp_test
}  // namespace vxl::test
