// Table managers: open and files, row writes with keys and constraints,
// identity, defaults, generated columns and text indexes.
#include <gtest/gtest.h>

#include "foundation/vxlmemfilemgr.h"
#include "local/vxltablemgrtest.h"

namespace vxl::test {
namespace {

// Parent(ID primary key, Name unique) and Child(ID primary key, ParentID
// foreign key to Parent, Qty with a check), in memory.
struct TTwoTables {
  explicit TTwoTables(TVXLFileManager& FM) : Db(FM) {
    Parent = &Db.AddTable("Parent", 1, {{"ID", DataTypeInteger}, {"Name", DataTypeCharacter, SubTypeVarChar, 20}});
    ParentKey = &Db.AddKey(*Parent, "ParentPK", ctPrimaryKey, {"ID"});
    Db.AddKey(*Parent, "ParentName", ctUnique, {"Name"});
    Child = &Db.AddTable("Child", 2,
                         {{"ID", DataTypeInteger}, {"ParentID", DataTypeInteger}, {"Qty", DataTypeInteger}});
    Db.AddKey(*Child, "ChildPK", ctPrimaryKey, {"ID"});
    Db.AddForeignKey(*Child, "ChildParent", {"ParentID"}, *Parent, *ParentKey);
    Db.AddCheck(*Child, "QtyPositive", "Qty > 0");
    Db.Finish(*Parent);
    Db.Finish(*Child);
  }
  TTestDatabase Db;
  TVXLBaseTable* Parent;
  TVXLConstraint* ParentKey;
  TVXLBaseTable* Child;
};

TEST(TableManager, OpensCreatesFilesAndCountsChanges) {
  TVXLMemoryFileManager FM;
  TTestDatabase Db(FM);
  TVXLBaseTable& T = Db.AddTable("T", 1, {{"A", DataTypeInteger}});
  Db.Finish(T);
  {
    TVXLTableManager& M = Db.Open(T);
    EXPECT_TRUE(FM.FileExists(Db.File("T.VXLTbl"), false));
    EXPECT_TRUE(FM.FileExists(Db.File("T.VXLIdx"), false));
    EXPECT_FALSE(FM.FileExists(Db.File("T.VXLBlb"), false)) << "no large-object column, no BLOB file";
    EXPECT_EQ(M.GetFiles().size(), 2u);
    const int32_t Before = M.GetChangeCount();
    InsertRow(M, {{"A", "7"}});
    EXPECT_GT(M.GetChangeCount(), Before);
    EXPECT_EQ(M.GetRowCount(), 1);
    Db.DB.ReleaseTableManager(M);
    EXPECT_FALSE(M.Opened) << "closed after the last release";
  }
  TVXLTableManager& Again = Db.Open(T);
  EXPECT_EQ(ColumnValues(Again, "A"), std::vector<std::string>{"7"});
}

TEST(TableManager, ListKeepsManagersSortedBySchemaAndName) {
  TVXLMemoryFileManager FM;
  TTestDatabase Db(FM);
  TVXLBaseTable& B = Db.AddTable("b", 1, {});
  TVXLBaseTable& A2 = Db.AddTable("a2", 2, {});
  TVXLBaseTable& A1 = Db.AddTable("A1", 3, {});
  TVXLTableManagers& List = Db.DB.GetTableManagers();
  for (TVXLBaseTable* T : {&B, &A2, &A1}) List.FindOrAdd(*T);
  ASSERT_EQ(List.Count(), 3);
  EXPECT_EQ(&List.TableItem(0)->BaseTable, &A1);
  EXPECT_EQ(&List.TableItem(1)->BaseTable, &A2);
  EXPECT_EQ(&List.TableItem(2)->BaseTable, &B);
  int32_t Index = -1;
  EXPECT_TRUE(List.Find(A2, Index));
  EXPECT_EQ(Index, 1);
}

TEST(TableManager, OpenAndCloseAreCounted) {
  TVXLMemoryFileManager FM;
  TTestDatabase Db(FM);
  TVXLBaseTable& T = Db.AddTable("T", 1, {{"A", DataTypeInteger}});
  Db.Finish(T);
  TVXLTableManager& M = Db.Open(T);
  Db.Open(T);
  EXPECT_EQ(M.OpenCount, 2);
  M.Close(false);
  EXPECT_TRUE(M.Opened);
  EXPECT_EQ(M.OpenCount, 1);
  M.Close(true);
  EXPECT_FALSE(M.Opened);
  EXPECT_EQ(T.HeldLocks & LockTypeBit(ltShared), 0) << "the open lock goes with the close";
}

TEST(TableManager, ConstraintsRefuseBadRows) {
  struct TCase {
    const char* Label;
    bool ChildRow;
    TValues Values;
    const char* Error;  // nullptr: accepted
  };
  const TCase Cases[] = {
      {"parent", false, {{"ID", "1"}, {"Name", "one"}}, nullptr},
      {"second parent", false, {{"ID", "2"}, {"Name", "two"}}, nullptr},
      {"duplicate key", false, {{"ID", "1"}, {"Name", "uno"}},
       "The primary key constraint ParentPK for the table Parent has been violated (Duplicate key 1 found)"},
      {"NULL in the primary key", false, {{"Name", "none"}}, "(NULL values are not allowed in a primary key)"},
      {"duplicate unique", false, {{"ID", "3"}, {"Name", "one"}}, "(Duplicate key one found)"},
      {"unique all NULL", false, {{"ID", "4"}}, nullptr},
      {"unique all NULL again", false, {{"ID", "5"}}, nullptr},
      {"child", true, {{"ID", "1"}, {"ParentID", "1"}, {"Qty", "3"}}, nullptr},
      {"foreign key without parent", true, {{"ID", "2"}, {"ParentID", "9"}, {"Qty", "3"}},
       "The foreign key constraint ChildParent for the table Parent has been violated (The foreign key 9 does not "
       "match any existing primary or unique key in the table Parent)"},
      {"foreign key NULL", true, {{"ID", "3"}, {"Qty", "1"}}, nullptr},
      {"check false", true, {{"ID", "4"}, {"ParentID", "2"}, {"Qty", "0"}},
       "The check constraint QtyPositive for the table Child has been violated (Check expression evaluated to False)"},
      {"check NULL passes", true, {{"ID", "5"}, {"ParentID", "2"}}, nullptr},
  };
  TVXLMemoryFileManager FM;
  TTwoTables Db(FM);
  TVXLTableManager& P = Db.Db.Open(*Db.Parent);
  TVXLTableManager& C = Db.Db.Open(*Db.Child);
  for (const TCase& Case : Cases) {
    TVXLTableManager& M = Case.ChildRow ? C : P;
    const int32_t Rows = M.GetRowCount();
    if (Case.Error) {
      ExpectVXLError(1004, Case.Error, [&] { InsertRow(M, Case.Values); });
      EXPECT_EQ(M.GetRowCount(), Rows) << Case.Label;
    } else {
      EXPECT_NO_THROW(InsertRow(M, Case.Values)) << Case.Label;
      EXPECT_EQ(M.GetRowCount(), Rows + 1) << Case.Label;
    }
  }
  // Deleting a referenced parent is refused through the child table.
  std::unique_ptr<TVXLTableRow> Row = P.NewRowBuffer();
  Row->GetValue(1)->SetAsInteger(1);
  ASSERT_TRUE(P.FindRowByKey(*Row, 0));
  int32_t Version = Row->GetVersion();
  ExpectVXLError(1004,
                 "The primary key constraint ParentPK for the table Child has been violated (Foreign keys exist which refer "
                 "to the primary or unique key 1)",
                 [&] { P.DeleteRow(nullptr, *Row, Row->GetRowNo(), Row->GetStamp(), Version); });
  // An unreferenced parent goes.
  Row->GetValue(1)->SetAsInteger(4);
  ASSERT_TRUE(P.FindRowByKey(*Row, 0));
  P.DeleteRow(nullptr, *Row, Row->GetRowNo(), Row->GetStamp(), Version);
  EXPECT_FALSE(P.FindRowByKey(*Row, 0));
}

TEST(TableManager, UpdateChecksChangedKeysOnly) {
  TVXLMemoryFileManager FM;
  TTwoTables Db(FM);
  TVXLTableManager& P = Db.Db.Open(*Db.Parent);
  InsertRow(P, {{"ID", "1"}, {"Name", "one"}});
  InsertRow(P, {{"ID", "2"}, {"Name", "two"}});
  std::unique_ptr<TVXLTableRow> Row = P.NewRowBuffer();
  Row->GetValue(1)->SetAsInteger(2);
  ASSERT_TRUE(P.FindRowByKey(*Row, 0));
  int32_t Version = Row->GetVersion();
  // A change to the same value is no key change.
  Row->GetValue(2)->SetAsString("two");
  P.UpdateRow(nullptr, *Row, Row->GetRowNo(), Row->GetStamp(), Version);
  Row->GetValue(2)->SetAsString("one");
  ExpectVXLError(1004, "(Duplicate key one found)",
                 [&] { P.UpdateRow(nullptr, *Row, Row->GetRowNo(), Row->GetStamp(), Version); });
  Row->GetValue(2)->SetAsString("deux");
  P.UpdateRow(nullptr, *Row, Row->GetRowNo(), Row->GetStamp(), Version);
  std::unique_ptr<TVXLTableRow> Probe = P.NewRowBuffer();
  Probe->GetValue(2)->SetAsString("deux");
  EXPECT_TRUE(P.FindRowByKey(*Probe, 1)) << "the unique index follows the change";
  Probe->GetValue(2)->SetAsString("two");
  EXPECT_FALSE(P.FindRowByKey(*Probe, 1)) << "the old key is gone";
  EXPECT_EQ(ColumnValues(P, "Name"), (std::vector<std::string>{"one", "deux"}));
}

TEST(TableManager, IdentityDefaultsAndGeneratedColumns) {
  TVXLMemoryFileManager FM;
  TTestDatabase Db(FM);
  TVXLBaseTable& T = Db.AddTable("T", 1,
                                 {{"Auto", DataTypeInteger}, {"ByDefault", DataTypeInteger}, {"Qty", DataTypeInteger},
                                  {"Price", DataTypeInteger}, {"Total", DataTypeInteger},
                                  {"Note", DataTypeCharacter, SubTypeVarChar, 10}});
  TVXLColumn& Auto = Db.Column(T, "Auto");
  Auto.SetIdentity(true);
  Auto.SetIdentitySeed(100);
  Auto.SetIdentityIncrement(10);
  TVXLColumn& ByDefault = Db.Column(T, "ByDefault");
  ByDefault.SetIdentity(true);
  ByDefault.SetIdentityByDefault(true);
  TVXLColumn& Total = Db.Column(T, "Total");
  Total.SetGenerated(true);
  Total.GeneratedExpr().SetText("Qty * Price");
  TVXLColumn& Note = Db.Column(T, "Note");
  Note.SetHasDefault(true);
  Note.DefaultExpr().SetText("'none'");
  T.Columns().RebuildColumnLists();
  Db.Finish(T);
  TVXLTableManager& M = Db.Open(T);
  struct TCase {
    TValues Values;
    const char* Auto;
    const char* ByDefault;
    const char* Total;
    const char* Note;
  };
  const TCase Cases[] = {
      {{{"Qty", "2"}, {"Price", "5"}}, "110", "1", "10", "none"},
      {{{"Auto", "7"}, {"ByDefault", "50"}, {"Qty", "3"}, {"Price", "3"}, {"Note", "given"}}, "120", "50", "9",
       "given"},
      {{{"Qty", "1"}}, "130", "51", "<null>", "none"},
  };
  for (const TCase& Case : Cases) {
    std::unique_ptr<TVXLTableRow> Row = M.NewRowBuffer();
    SetValues(M, *Row, Case.Values);
    TInserted R;
    M.InsertRow(*Row, R.RowNo, R.Stamp, R.Version, false);
    std::unique_ptr<TVXLTableRow> Stored = M.NewRowBuffer();
    ASSERT_TRUE(M.ReadRow(R.RowNo, *Stored));
    EXPECT_EQ(ValueOf(M, *Stored, "Auto"), Case.Auto);
    EXPECT_EQ(ValueOf(M, *Stored, "ByDefault"), Case.ByDefault);
    EXPECT_EQ(ValueOf(M, *Stored, "Total"), Case.Total);
    EXPECT_EQ(ValueOf(M, *Stored, "Note"), Case.Note);
  }
}

TEST(TableManager, TextIndexKeepsOneKeyPerWord) {
  TVXLMemoryFileManager FM;
  TTestDatabase Db(FM);
  TVXLBaseTable& T = Db.AddTable("T", 1, {{"Descr", DataTypeCharacter, SubTypeVarChar, 60}});
  Db.AddIndex(T, "Words", itText, {"Descr"});
  Db.Finish(T);
  TVXLTableManager& M = Db.Open(T);
  TInserted R = InsertRow(M, {{"Descr", "red apples and green apples"}});
  InsertRow(M, {{"Descr", "green pears"}});
  auto Keys = [&] {
    std::vector<std::string> Out;
    TVXLIndexNavigator& N = *M.IndexNavigators[0];
    N.MakeCurrentIndex();
    bool Restart = false;
    for (bool Ok = N.First(Restart); Ok; Ok = N.Next(Restart)) {
      std::string W = N.GetCurrentKey()->GetValue(0)->GetAsString();
      while (!W.empty() && W.back() == ' ') W.pop_back();
      Out.push_back(W + "/" + std::to_string(N.GetRowNo()));
    }
    return Out;
  };
  EXPECT_EQ(Keys(), (std::vector<std::string>{"apples/1", "green/1", "green/2", "pears/2", "red/1"}));
  std::unique_ptr<TVXLTableRow> Row = M.NewRowBuffer();
  ASSERT_TRUE(M.ReadRow(R.RowNo, *Row));
  Row->GetValue(1)->SetAsString("green apples");
  int32_t Version = Row->GetVersion();
  M.UpdateRow(nullptr, *Row, R.RowNo, R.Stamp, Version);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"apples/1", "green/1", "green/2", "pears/2"}));
}

}  // namespace
}  // namespace vxl::test
