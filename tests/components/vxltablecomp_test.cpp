// The table component: index choice, definitions from the engine, ranges,
// master/detail and schema-qualified names.
#include <gtest/gtest.h>

#include <algorithm>

#include "components/vxldstest.h"

namespace vxl::test {
namespace tablecomp_test {
namespace {

// Every test starts from four jobs and ten items. The expected row lists below are worked out from
// these rows, so a change to the data here means recalculating them.
class TableComponent : public DataSetTest {
 protected:
  void SetUp() override {
    // This override replaces the base SetUp, so the base version has to be called, and before the
    // first Exec.
    DataSetTest::SetUp();
    Exec("CREATE TABLE Jobs (ID INTEGER PRIMARY KEY, Name VARCHAR(20) COLLATE ANSI_CI, "
         "CONSTRAINT UniqueName UNIQUE (Name))");
    Exec("CREATE TABLE Items (ID INTEGER PRIMARY KEY, JobID INTEGER, Qty INTEGER)");
    Exec("CREATE INDEX ItemsJob ON Items (JobID)");
    Exec("CREATE INDEX JobsName ON Jobs (Name DESC)");
    const char* Names[] = {"delta", "Alpha", "charlie", "Bravo"};
    for (int I = 1; I <= 4; ++I)
      Exec("INSERT INTO Jobs VALUES (" + std::to_string(I) + ", '" + Names[I - 1] + "')");
    // The job is I % 4 + 1: job 1 gets items 4 and 8, job 2 gets 1, 5 and 9, job 3 gets 2, 6 and
    // 10, job 4 gets 3 and 7.
    for (int I = 1; I <= 10; ++I)
      Exec("INSERT INTO Items VALUES (" + std::to_string(I) + ", " + std::to_string(I % 4 + 1) + ", " +
           std::to_string(I * 100) + ")");
  }
  // Books by author: two indexes over (AuthorID, Published), the second
  // with the latest book first.
  void AddBooks() {
    Exec("CREATE TABLE Authors (ID INTEGER PRIMARY KEY)");
    Exec("CREATE TABLE Books (ID INTEGER PRIMARY KEY, AuthorID INTEGER, Published INTEGER)");
    Exec("CREATE INDEX BooksByAuthor ON Books (AuthorID, Published)");
    Exec("CREATE INDEX BooksByAuthorLatest ON Books (AuthorID, Published DESC)");
    for (int I = 1; I <= 4; ++I) Exec("INSERT INTO Authors VALUES (" + std::to_string(I) + ")");
    // The IDs do not follow the years, so index order can be told from key order. Author 2 has
    // books 3, 5, 2 by year and 2, 5, 3 with the latest first. Author 4 has none, for the empty
    // detail.
    for (const char* Row : {"1, 1, 2000", "2, 2, 2003", "3, 2, 2001", "4, 3, 2002", "5, 2, 2002", "6, 1, 2005"})
      Exec(std::string("INSERT INTO Books VALUES (") + Row + ")");
  }
  // Reads the field from every row in the current order, with any range, filter or master link in
  // force. It moves the data set and leaves it at the end, so callers must not count on the
  // earlier position.
  static std::vector<int32_t> Column(TVXLBaseDataSet& D, const std::string& Field) {
    std::vector<int32_t> R;
    for (D.First(); !D.Eof(); D.Next()) R.push_back(D.FieldByName(Field).AsInteger());
    return R;
  }
};

TEST_F(TableComponent, OpensInIndexOrderAndSwitchesIndexes) {
  auto T = NewTable("Jobs");
  T->Open();
  EXPECT_EQ(Column(*T, "ID"), (std::vector<int32_t>{1, 2, 3, 4}));
  // The index changes while the table is open. By descending name the rows are delta 1, charlie 3,
  // Bravo 4, Alpha 2.
  T->SetIndexName("JobsName");
  EXPECT_EQ(T->IndexName(), "JobsName");
  EXPECT_EQ(Column(*T, "ID"), (std::vector<int32_t>{1, 3, 4, 2})) << "descending, ignoring case";
  // Choosing an index by its fields clears the index name: the two properties are alternatives,
  // and the one set last counts.
  T->SetIndexFieldNames("ID");
  EXPECT_EQ(T->IndexName(), "");
  EXPECT_EQ(Column(*T, "ID"), (std::vector<int32_t>{1, 2, 3, 4}));
  // With both properties empty the table falls back to the primary key, so there is one index
  // field, ID, and position 1 is already out of range.
  T->SetIndexFieldNames("");
  EXPECT_EQ(T->IndexName(), "");
  EXPECT_EQ(T->IndexFieldCount(), 1);
  EXPECT_EQ(DatabaseErrorOf([&] { T->GetIndexField(1); }), "Field index out of range");
  EXPECT_EQ(T->GetIndexField(0).FieldName, "ID");
}

TEST_F(TableComponent, DefinitionsOfAClosedTable) {
  auto T = NewTable("Jobs");
  // Called on a closed table, this connects to the database for as long as it needs and reads the
  // field definitions along with the index definitions.
  T->UpdateIndexDefs();
  EXPECT_FALSE(T->Active());
  EXPECT_EQ(T->Database(), nullptr) << "the database is released again";
  ASSERT_EQ(T->FieldDefs().Count(), 2);
  EXPECT_EQ(T->FieldDefs().Item(1).Name, "Name");
  EXPECT_EQ(T->FieldDefs().Item(1).DataType, TVXLFieldType::ftString);
  EXPECT_EQ(T->FieldDefs().Item(1).Size, 20);
  const TVXLIndexDef* Pk = nullptr;
  const TVXLIndexDef* Unique = nullptr;
  const TVXLIndexDef* Name = T->IndexDefs().Find("JobsName");
  // The primary key and the unique constraint are found by their option flags, not by name. The
  // pointers lead into the table's own list, so they are good only until the definitions are read
  // again.
  for (int32_t I = 0; I < T->IndexDefs().Count(); ++I) {
    if (T->IndexDefs().Item(I).Options & ixPrimary) Pk = &T->IndexDefs().Item(I);
    if (T->IndexDefs().Item(I).Options & ixUnique) Unique = &T->IndexDefs().Item(I);
  }
  ASSERT_NE(Pk, nullptr);
  EXPECT_EQ(Pk->Fields, "ID");
  EXPECT_EQ(Pk->CaseInsFields, "");
  ASSERT_NE(Unique, nullptr);
  EXPECT_EQ(Unique->Fields, "Name");
  EXPECT_EQ(Unique->DescFields, "");
  ASSERT_NE(Name, nullptr);
  // No option is set, as the index is neither primary nor unique. Direction and case are given as
  // field lists instead: Name is in DescFields through DESC and in CaseInsFields through its
  // ANSI_CI collation.
  EXPECT_EQ(Name->Options, 0);
  EXPECT_EQ(Name->DescFields, "Name");
  EXPECT_EQ(Name->CaseInsFields, "Name");
  // An empty table name is refused both when reading definitions and when opening, and the failed
  // Open leaves the table inactive.
  auto Missing = NewTable("");
  EXPECT_EQ(DatabaseErrorOf([&] { Missing->UpdateIndexDefs(); }), "Missing table name");
  EXPECT_EQ(DatabaseErrorOf([&] { Missing->Open(); }), "Missing table name");
  EXPECT_FALSE(Missing->Active());
}

TEST_F(TableComponent, RangesOnTheActiveIndex) {
  auto T = NewTable("Items");
  T->SetIndexName("ItemsJob");
  T->Open();
  T->SetRangeStart();
  // Between SetRangeStart and Post, field values go into the range's key buffer, not into the
  // current row. This Post keeps the key and writes nothing to the table.
  T->FieldByName("JobID").SetAsInteger(2);
  T->Post();
  T->SetRangeEnd();
  T->FieldByName("JobID").SetAsInteger(3);
  T->Post();
  // The two keys have no effect on the rows until this call; both limits are included.
  T->ApplyRange();
  std::vector<int32_t> Jobs = Column(*T, "JobID");
  EXPECT_EQ(Jobs, (std::vector<int32_t>{2, 2, 2, 3, 3, 3}));
  // An unchanged range does not move to the first row.
  T->Next();
  const int32_t Id = T->FieldByName("ID").AsInteger();
  T->ApplyRange();
  EXPECT_EQ(T->FieldByName("ID").AsInteger(), Id);
  // Cancel in set-key state restores the key's previous value.
  T->SetRangeStart();
  T->FieldByName("JobID").SetAsInteger(4);
  // The start key goes back from 4 to 2, so the range applied next equals the one in force and the
  // row stays. Had the 4 been kept, the range would have changed and the position with it.
  T->Cancel();
  T->ApplyRange();
  EXPECT_EQ(T->FieldByName("ID").AsInteger(), Id);
  T->CancelRange();
  EXPECT_EQ(Column(*T, "ID").size(), 10u);
}

// Fewer range values than index fields: the range covers every key that
// starts with them, also after a range with all fields.
TEST_F(TableComponent, RangesOnTheFirstFieldOfATwoFieldIndex) {
  AddBooks();
  auto T = NewTable("Books");
  T->Open();
  using TInts = std::vector<int32_t>;
  // The order of the cases matters: the second gives one value right after a range with two, so a
  // year left in the key buffer would cut rows off. In the fourth the start year is the larger
  // one, because start and end follow the index order, which is descending there.
  const struct {
    const char* Index;
    TInts Start, End, Expected;
  } Cases[] = {
      {"BooksByAuthor", {2, 2001}, {2, 2002}, {3, 5}},
      {"BooksByAuthor", {2}, {2}, {3, 5, 2}},
      {"BooksByAuthor", {1}, {2}, {1, 6, 3, 5, 2}},
      {"BooksByAuthorLatest", {2, 2003}, {2, 2002}, {2, 5}},
      {"BooksByAuthorLatest", {2}, {2}, {2, 5, 3}},
  };
  const auto Values = [](const TInts& V) {
    std::vector<TVXLVariant> R;
    for (int32_t X : V) R.push_back(TVXLVariant::Integer(X));
    return R;
  };
  for (const auto& K : Cases) {
    SCOPED_TRACE(::testing::Message() << K.Index << ", " << K.Start.size() << " and " << K.End.size() << " values");
    // The index comes first, because range values are matched to the fields of the active index by
    // position. One table serves all cases, so each range has to replace the previous one
    // completely.
    T->SetIndexName(K.Index);
    T->SetRange(Values(K.Start), Values(K.End));
    EXPECT_EQ(Column(*T, "ID"), K.Expected);
  }
}

// A detail linked on the first field of a two-field index shows each
// master's rows in the order of the second field.
TEST_F(TableComponent, DetailLinkedOnTheFirstFieldOfATwoFieldIndex) {
  AddBooks();
  // PerAuthor lists the expected book IDs in master order, authors 1 to 4; the empty last list is
  // the author without books.
  const struct {
    const char* Index;
    std::vector<std::vector<int32_t>> PerAuthor;
  } Cases[] = {
      {"BooksByAuthor", {{1, 6}, {3, 5, 2}, {4}, {}}},
      {"BooksByAuthorLatest", {{6, 1}, {2, 5, 3}, {4}, {}}},
  };
  for (const auto& K : Cases) {
    SCOPED_TRACE(K.Index);
    // The declaration order matters: locals are destroyed in reverse, so Detail goes before the
    // Source it points to, and Source before Master.
    auto Master = NewTable("Authors");
    TVXLDataSource Source(nullptr);
    Source.SetDataSet(Master.get());
    auto Detail = NewTable("Books");
    Detail->SetIndexName(K.Index);
    Detail->SetMasterSource(&Source);
    // The master's ID is matched with the first field of the detail's index, AuthorID. Published
    // stays open and only orders the rows.
    Detail->SetMasterFields("ID");
    Master->Open();
    Detail->Open();
    std::vector<std::vector<int32_t>> Seen;
    // Column moves only the detail; each step of the master selects the detail's next set of rows.
    // The limit of 10 ends the loop should the master fail to reach its end.
    for (Master->First(); !Master->Eof() && Seen.size() < 10; Master->Next()) Seen.push_back(Column(*Detail, "ID"));
    EXPECT_EQ(Seen, K.PerAuthor);
  }
}

TEST_F(TableComponent, DetailFollowsTheMaster) {
  auto Master = NewTable("Jobs");
  TVXLDataSource Source(nullptr);
  Source.SetDataSet(Master.get());
  auto Detail = NewTable("Items");
  Detail->SetIndexFieldNames("JobID");
  Detail->SetMasterSource(&Source);
  Detail->SetMasterFields("ID");
  // Master already leads Detail through Source. Linking Master to Back, which shows Detail, would
  // close a circle in which each move sets off the other, so the link is refused.
  EXPECT_EQ(DatabaseErrorOf([&] {
              TVXLDataSource Back(nullptr);
              Back.SetDataSet(Detail.get());
              Master->SetMasterSource(&Back);
            }),
            "Circular data links are not allowed");
  Master->Open();
  Detail->Open();
  for (Master->First(); !Master->Eof(); Master->Next()) {
    const int32_t Job = Master->FieldByName("ID").AsInteger();
    int32_t N = 0;
    for (Detail->First(); !Detail->Eof(); Detail->Next(), ++N)
      EXPECT_EQ(Detail->FieldByName("JobID").AsInteger(), Job);
    // The counts follow from I % 4 + 1 over items 1 to 10: two for jobs 1 and 4, three for jobs 2
    // and 3. They catch missing rows, which the check inside the loop cannot.
    EXPECT_EQ(N, Job == 1 ? 2 : Job == 2 ? 3 : Job == 3 ? 3 : 2) << Job;
  }
  // A new detail row takes the master's key.
  Master->First();
  Detail->Insert();
  Detail->FieldByName("ID").SetAsInteger(99);
  Detail->Post();
  // The test set only ID; JobID was filled from the link, with the master on job 1.
  EXPECT_EQ(Detail->FieldByName("JobID").AsInteger(), 1);
}

TEST_F(TableComponent, AppendAndInsertRecordPostAtOnceAndAFailureCancels) {
  auto T = NewTable("Jobs");
  T->Open();
  int32_t Inserts = 0, Posts = 0;
  T->BeforeInsert = [&](TVXLBaseDataSet&) { ++Inserts; };
  T->AfterPost = [&](TVXLBaseDataSet&) { ++Posts; };
  // Values go to the fields in their order, and the call both inserts and posts, so the table is
  // back in browse state on the new row.
  T->AppendRecord({TVXLVariant::Integer(7), TVXLVariant::String("echo")});
  EXPECT_EQ(T->State(), TVXLDataSetState::dsBrowse);
  EXPECT_EQ(T->FieldByName("ID").AsInteger(), 7);
  EXPECT_EQ(T->FieldByName("Name").AsString(), "echo");
  // An unassigned value leaves its field as a new record has it; the row
  // takes its place in the index, wherever it was asked for.
  T->Last();
  T->InsertRecord({TVXLVariant::Integer(5), TVXLVariant()});
  EXPECT_EQ(T->FieldByName("ID").AsInteger(), 5);
  EXPECT_TRUE(T->FieldByName("Name").IsNull());
  EXPECT_EQ(Column(*T, "ID"), (std::vector<int32_t>{1, 2, 3, 4, 5, 7}));
  EXPECT_EQ(Inserts, 2);
  EXPECT_EQ(Posts, 2);
  // A duplicate key: the engine's error, the new record cancelled.
  T->First();
  // The insert starts but the post fails. The call has to cancel the pending record itself before
  // the error goes on; otherwise the table would stay in insert state. AfterPost does not fire,
  // and the row count stays at 6.
  EXPECT_THROW(T->AppendRecord({TVXLVariant::Integer(1), TVXLVariant::Null()}), EVXLError);
  EXPECT_EQ(T->State(), TVXLDataSetState::dsBrowse);
  EXPECT_EQ(Posts, 2);
  EXPECT_EQ(Column(*T, "ID").size(), 6u);
  // A read-only table takes none.
  auto R = NewTable("Jobs");
  R->SetReadOnly(true);
  R->Open();
  EXPECT_EQ(DatabaseErrorOf([&] { R->AppendRecord({TVXLVariant::Integer(9)}); }),
            "Cannot modify a read-only dataset");
}

TEST_F(TableComponent, GetCurrentRecordReadsTheCurrentRowIntoTheCallersBuffer) {
  auto T = NewTable("Jobs");
  T->Open();
  ASSERT_TRUE(T->Locate("ID", {TVXLVariant::Integer(3)}, 0));
  // The buffer is separate from the table's own ones, and the caller has to give it back with
  // FreeRecordBuffer.
  uint8_t* B = T->AllocRecordBuffer();
  // Looks through all the values of the row in B, never at the table's current row, so it shows
  // what the buffer itself holds.
  const auto Holds = [&](const std::string& Text) {
    TVXLCursorRowValues& V = T->BufferRow(B).RowValues();
    for (int32_t I = 0; I < V.GetCount(); ++I)
      if (V.GetValue(I)->GetAsString() == Text) return true;
    return false;
  };
  ASSERT_TRUE(T->GetCurrentRecord(B));
  EXPECT_TRUE(Holds("charlie"));
  // The buffer is the caller's: moving on leaves it until it is read again.
  T->Next();
  EXPECT_TRUE(Holds("charlie"));
  ASSERT_TRUE(T->GetCurrentRecord(B));
  EXPECT_TRUE(Holds("Bravo"));
  EXPECT_FALSE(Holds("charlie"));
  // No current record: a new one, or an empty range.
  T->Insert();
  // False says that there is no stored row to read: the new record has not been posted yet.
  EXPECT_FALSE(T->GetCurrentRecord(B));
  T->Cancel();
  // The range is on the primary key, and no job has an ID from 50 to 60, so the table is open but
  // empty.
  T->SetRange({TVXLVariant::Integer(50)}, {TVXLVariant::Integer(60)});
  EXPECT_TRUE(T->IsEmpty());
  EXPECT_FALSE(T->GetCurrentRecord(B));
  T->FreeRecordBuffer(B);
  // FreeRecordBuffer also clears the caller's pointer, so it cannot be used by mistake afterwards.
  EXPECT_EQ(B, nullptr);
}

TEST_F(TableComponent, ProviderOrderAndIndexDefinitions) {
  auto T = NewTable("Jobs");
  struct {
    std::string IndexName, IndexFieldNames, Fields, DescFields;
  } const Cases[] = {
      {"", "", "ID", ""},                    // the primary key
      {"JobsName", "", "Name", "Name"},      // the index shown
      {"", "ID", "ID", ""},                  // by its fields
      {"NoSuchIndex", "", "ID", ""},         // an unknown name: the primary key
  };
  for (const auto& C : Cases) {
    // Only one of the two setters is called for each case, since setting the index fields clears
    // the index name.
    if (C.IndexFieldNames.empty())
      T->SetIndexName(C.IndexName);
    else
      T->SetIndexFieldNames(C.IndexFieldNames);
    // The table is never opened in this test, so the call fetches the definitions itself. An
    // unknown index name is no error here, and the caller owns the result.
    const std::unique_ptr<TVXLIndexDef> D = T->PSGetDefaultOrder();
    ASSERT_NE(D, nullptr) << C.IndexName;
    EXPECT_EQ(D->Fields, C.Fields) << C.IndexName;
    EXPECT_EQ(D->DescFields, C.DescFields) << C.IndexName;
  }
  // A copy: changing it leaves the table's definitions alone.
  T->SetIndexName("");
  T->PSGetDefaultOrder()->Fields = "Name";
  EXPECT_EQ(T->PSGetDefaultOrder()->Fields, "ID");

  // The lists are sorted so that the checks do not depend on the order in which the engine reports
  // the indexes.
  const auto Names = [](const TVXLIndexDefs& Defs) {
    std::vector<std::string> R;
    for (int32_t I = 0; I < Defs.Count(); ++I) R.push_back(Defs.Item(I).Fields);
    std::sort(R.begin(), R.end());
    return R;
  };
  EXPECT_EQ(Names(T->PSGetIndexDefs(ixPrimary)), (std::vector<std::string>{"ID"}));
  EXPECT_EQ(Names(T->PSGetIndexDefs(ixUnique)), (std::vector<std::string>{"Name"}));
  // The options act as a mask: an index is returned if it has any of the given flags, and 0
  // returns them all.
  EXPECT_EQ(Names(T->PSGetIndexDefs(ixPrimary | ixUnique)), (std::vector<std::string>{"ID", "Name"}));
  EXPECT_EQ(T->PSGetIndexDefs(0).Count(), T->IndexDefs().Count());
  // Items has only its primary key and a plain index. The empty result also shows that a primary
  // key is not counted under ixUnique.
  EXPECT_EQ(Names(NewTable("Items")->PSGetIndexDefs(ixUnique)), std::vector<std::string>{});
}

TEST_F(TableComponent, FilterStateTakesTheMasterLinkAndTheRangeAlong) {
  auto Master = NewTable("Jobs");
  TVXLDataSource Source(nullptr);
  Source.SetDataSet(Master.get());
  auto Detail = NewTable("Items");
  Detail->SetIndexFieldNames("JobID");
  Detail->SetMasterSource(&Source);
  Detail->SetMasterFields("ID");
  Detail->SetFilterText("Qty > 300");
  Detail->SetFiltered(true);
  Master->Open();
  Detail->Open();
  ASSERT_TRUE(Master->Locate("ID", {TVXLVariant::Integer(2)}, 0));
  // Link and filter work together: job 2 has items 1, 5 and 9 with quantities 100, 500 and 900,
  // and Qty > 300 leaves 5 and 9.
  EXPECT_EQ(Column(*Detail, "ID"), (std::vector<int32_t>{5, 9}));

  // Saving has to come before clearing, because clearing drops the master link and the filter, and
  // all ten items show again.
  Detail->SaveFilterState();
  Detail->ClearFilterState();
  EXPECT_EQ(Detail->MasterSource(), nullptr);
  EXPECT_EQ(Detail->MasterFields(), "");
  EXPECT_FALSE(Detail->Filtered());
  EXPECT_EQ(Column(*Detail, "ID").size(), 10u);
  Detail->RestoreFilterState();
  EXPECT_EQ(Detail->MasterSource(), &Source);
  EXPECT_EQ(Detail->MasterFields(), "ID");
  EXPECT_TRUE(Detail->Filtered());
  EXPECT_EQ(Column(*Detail, "ID"), (std::vector<int32_t>{5, 9}));
  // The master still leads.
  Master->Next();
  // The restored link is live and not just a stored value: on job 3, items 2, 6 and 10 have
  // quantities 200, 600 and 1000, so two rows pass the filter.
  EXPECT_EQ(Column(*Detail, "JobID"), (std::vector<int32_t>{3, 3}));

  // A range of the table's own, and the key buffers it came from.
  auto T = NewTable("Items");
  T->SetIndexName("ItemsJob");
  T->Open();
  T->SetRange({TVXLVariant::Integer(2)}, {TVXLVariant::Integer(3)});
  T->SaveFilterState();
  T->ClearFilterState();
  EXPECT_EQ(Column(*T, "ID").size(), 10u);
  T->RestoreFilterState();
  EXPECT_EQ(Column(*T, "JobID"), (std::vector<int32_t>{2, 2, 2, 3, 3, 3}));
  // The same range applied again is no change: the record stays.
  T->Next();
  const int32_t Id = T->FieldByName("ID").AsInteger();
  // The row stays only if the key buffers were restored together with the range. With empty keys
  // this call would apply a different range and move the table.
  T->ApplyRange();
  EXPECT_EQ(T->FieldByName("ID").AsInteger(), Id);
  T->CancelRange();
  EXPECT_EQ(Column(*T, "ID").size(), 10u);
}

TEST_F(TableComponent, SchemaQualifiedNames) {
  // The Information schema's Tables, read-only whatever the table asked.
  auto T = NewTable("Information.Tables");
  T->Open();
  // ReadOnly was never set on this table; opening a table of this schema turns it on by itself.
  EXPECT_TRUE(T->ReadOnly());
  EXPECT_FALSE(T->CanModify());
  // The search ignores case through the option given, while the field still returns the name as it
  // was created.
  EXPECT_TRUE(T->Locate("Name", {TVXLVariant::String("jobs")}, loCaseInsensitive));
  EXPECT_EQ(T->FieldByName("Name").AsString(), "Jobs");
  T->Close();
  T->SetTableName("Information.Nope");
  EXPECT_THROW(T->Open(), EVXLError) << "no table Orders in the default schema";
  // A failed Open must undo what it had begun: the table is inactive and has let go of the
  // database.
  EXPECT_FALSE(T->Active());
  EXPECT_EQ(T->Database(), nullptr);
}

}  // namespace
}  // namespace tablecomp_test
}  // namespace vxl::test
