// Table managers: open and files, row writes with keys and constraints,
// identity, defaults, generated columns and text indexes.
#include <gtest/gtest.h>

#include "foundation/vxlmemfilemgr.h"
#include "local/storage/vxlindexmgr.h"
#include "local/storage/vxlrowset.h"
#include "local/vxltablemgrtest.h"

namespace vxl::test {
namespace tablemgr_test {
namespace {

// Parent(ID primary key, Name unique) and Child(ID primary key, ParentID
// foreign key to Parent, Qty with a check), in memory.
struct TTwoTables {
  // Parent's primary key must exist before Child, because the foreign key takes it as its target,
  // and the two Finish calls come last, when columns and constraints are complete. AddKey makes
  // one index per key in call order, so on Parent index 0 is the key on ID and index 1 the one on
  // Name; the tests pass these numbers to FindRowByKey.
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
  // Owns the catalog that the three pointers below lead into, so they are valid only as long as
  // this fixture lives.
  TTestDatabase Db;
  TVXLBaseTable* Parent;
  TVXLConstraint* ParentKey;
  TVXLBaseTable* Child;
};

// Follows one table through open, write, last release and reopen. The row must survive the close
// because the file manager FM, not the table manager, holds the file contents.
TEST(TableManager, OpensCreatesFilesAndCountsChanges) {
  TVXLMemoryFileManager FM;
  TTestDatabase Db(FM);
  TVXLBaseTable& T = Db.AddTable("T", 1, {{"A", DataTypeInteger}});
  Db.Finish(T);
  {
    TVXLTableManager& M = Db.Open(T);
    EXPECT_TRUE(FM.FileExists(Db.File("T.VXLTbl"), false));
    // T has no index at all, yet its index file is expected beside the row file.
    EXPECT_TRUE(FM.FileExists(Db.File("T.VXLIdx"), false));
    EXPECT_FALSE(FM.FileExists(Db.File("T.VXLBlb"), false)) << "no large-object column, no BLOB file";
    EXPECT_EQ(M.GetFiles().size(), 2u);
    const int32_t Before = M.GetChangeCount();
    InsertRow(M, {{"A", "7"}});
    EXPECT_GT(M.GetChangeCount(), Before);
    EXPECT_EQ(M.GetRowCount(), 1);
    // This gives back the single Open above. M is still read afterwards, which relies on the
    // released manager staying in the database's list.
    Db.DB.ReleaseTableManager(M);
    EXPECT_FALSE(M.Opened) << "closed after the last release";
  }
  TVXLTableManager& Again = Db.Open(T);
  EXPECT_EQ(ColumnValues(Again, "A"), std::vector<std::string>{"7"});
}

// The tables are added in descending name order with ascending numbers (b is 1, a2 is 2, A1 is 3),
// so a list kept in order of insertion or of table number would fail. They have no columns and are
// never finished, since FindOrAdd is used without opening them.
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
  // Find reports the position through Index, which starts at -1 so that an untouched value can't
  // pass for a result.
  EXPECT_TRUE(List.Find(A2, Index));
  EXPECT_EQ(Index, 1);
}

// Both Open calls lead to the same manager and raise its count to 2. The first Close only lowers
// it to 1; the second brings the real close, and with it the release of the table's shared lock.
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
  // HeldLocks is a bit mask, so the test looks at the shared bit alone.
  EXPECT_EQ(T.HeldLocks & LockTypeBit(ltShared), 0) << "the open lock goes with the close";
}

// Runs one list of insertions against Parent and Child, then tries deletions on the Parent rows
// they left. Row counts around each insertion show whether the row went in.
TEST(TableManager, ConstraintsRefuseBadRows) {
  struct TCase {
    const char* Label;
    bool ChildRow;
    TValues Values;
    const char* Error;  // nullptr: accepted
  };
  // The order matters, as the cases share their tables: the duplicates need the row (1, one), and
  // the child rows need parents 1 and 2. NULL is refused in the primary key but may repeat in the
  // unique key (rows 4 and 5), and it passes both the foreign key and the check. Error is a part
  // of the message, not the whole.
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
  // Value 0 is the row ID column that AddTable puts in front, so ID is value 1 and Name value 2.
  // Only the key's columns must be set for the search.
  Row->GetValue(1)->SetAsInteger(1);
  // A hit loads the found row into the buffer, and the deletion below takes its row number, stamp
  // and version from there. Parent 1 is the one the first accepted child refers to.
  ASSERT_TRUE(P.FindRowByKey(*Row, 0));
  int32_t Version = Row->GetVersion();
  ExpectVXLError(1004,
                 "The primary key constraint ParentPK for the table Child has been violated (Foreign keys exist which refer "
                 "to the primary or unique key 1)",
                 [&] { P.DeleteRow(nullptr, *Row, Row->GetRowNo(), Row->GetStamp(), Version); });
  // An unreferenced parent goes.
  Row->GetValue(1)->SetAsInteger(4);
  // The buffer still holds row 1 apart from the new ID, which is enough because index 0 is keyed
  // on ID alone. Row 4 went in with a NULL name and has no child.
  ASSERT_TRUE(P.FindRowByKey(*Row, 0));
  P.DeleteRow(nullptr, *Row, Row->GetRowNo(), Row->GetStamp(), Version);
  EXPECT_FALSE(P.FindRowByKey(*Row, 0));
}

// Makes three updates of row 2 in turn: the same name, a name that row 1 holds, and a free name.
// The first must not trip over the row's own key in the unique index, and the refused second must
// not stop the third.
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
  // The refused update leaves this value in the buffer but the stored row as it was, so the third
  // update can go on with the same buffer, stamp and Version variable without reading the row
  // again.
  Row->GetValue(2)->SetAsString("one");
  ExpectVXLError(1004, "(Duplicate key one found)",
                 [&] { P.UpdateRow(nullptr, *Row, Row->GetRowNo(), Row->GetStamp(), Version); });
  Row->GetValue(2)->SetAsString("deux");
  P.UpdateRow(nullptr, *Row, Row->GetRowNo(), Row->GetStamp(), Version);
  // A second buffer keeps the searches apart from Row. Index 1 is the unique index on Name, so
  // only value 2 is set.
  std::unique_ptr<TVXLTableRow> Probe = P.NewRowBuffer();
  Probe->GetValue(2)->SetAsString("deux");
  EXPECT_TRUE(P.FindRowByKey(*Probe, 1)) << "the unique index follows the change";
  Probe->GetValue(2)->SetAsString("two");
  EXPECT_FALSE(P.FindRowByKey(*Probe, 1)) << "the old key is gone";
  // ColumnValues reads by row number, so this also shows that the updated row kept its place
  // behind row 1.
  EXPECT_EQ(ColumnValues(P, "Name"), (std::vector<std::string>{"one", "deux"}));
}

// U(ID, Name, Qty) with its unique key on Name before its primary key in
// constraint order (the indexes the other way round) and a check after
// both; N the same with a plain index on Name. Both hold the same rows,
// with names long enough for a tree of several levels.
struct TUniqueAndPlain {
  // Builds both tables in one loop so that they differ only in the index on Name: unique with a
  // constraint in U, plain without one in N. Any difference in index page use between them then
  // comes from the uniqueness check.
  explicit TUniqueAndPlain(TVXLFileManager& FM) : Db(FM) {
    for (const char* Name : {"U", "N"}) {
      const bool Unique = Name[0] == 'U';
      TVXLBaseTable& T = Db.AddTable(Name, Unique ? 1 : 2,
                                     {{"ID", DataTypeInteger},
                                      {"Name", DataTypeCharacter, SubTypeVarChar, 200},
                                      {"Qty", DataTypeInteger}});
      // The primary key's index is made first and gets number 0, the one on Name number 1. In U
      // the constraints are then added the other way round, so a test can tell constraint order
      // from index order by the error it gets.
      TVXLIndex& Key = Db.AddIndex(T, std::string(Name) + "PK", itPrimaryKey, {"ID"});
      TVXLIndex& Names = Db.AddIndex(T, std::string(Name) + "Names", Unique ? itUnique : itNormal, {"Name"});
      if (Unique) AddConstraint(T, "UNameKey", ctUnique, "Name", Names);
      AddConstraint(T, std::string(Name) + "PK", ctPrimaryKey, "ID", Key);
      Db.AddCheck(T, std::string(Name) + "QtyPositive", "Qty > 0");
      Db.Finish(T);
      (Unique ? U : N) = &Db.Open(T);
    }
    // Descending, so that the splits halve their pages (ascending keys
    // would fill them) and the tree gets its levels from few rows.
    for (int32_t I = Rows; I >= 1; --I)
      for (TVXLTableManager* M : {U, N}) InsertRow(*M, {{"ID", std::to_string(I)}, {"Name", NameOf(I)}, {"Qty", "1"}});
  }
  // Binds the constraint to an index that already exists. The fixture's AddKey would make a new
  // index with each constraint and so force both into the same order.
  void AddConstraint(TVXLBaseTable& T, const std::string& Name, TVXLConstraintType Type, const char* Column,
                     TVXLIndex& Index) {
    std::unique_ptr<TVXLConstraint> C(static_cast<TVXLConstraint*>(T.Constraints().CreateItem()));
    C->SetName(Name);
    C->SetConstraintType(Type);
    std::unique_ptr<TVXLConstraintColumn> CC(static_cast<TVXLConstraintColumn*>(C->Columns().CreateItem()));
    CC->SetColumn(&Db.Column(T, Column));
    C->Columns().AddOwned(std::move(CC));
    C->SetEnforcingIndex(&Index);
    T.Constraints().AddOwned(std::move(C));
  }
  static std::string NameOf(int32_t I) {
    std::string Digits = std::to_string(1000 + I);
    return "name" + Digits + std::string(150, 'x');
  }
  // Index pages the table's writes have pinned so far.
  static int64_t IndexPins(TVXLTableManager& M) {
    // Hits and misses are added up so that the count does not depend on which pages happen to be
    // cached.
    TVXLIndexManager& X = *M.GetIndexManager();
    return X.Hits + X.Misses;
  }
  static constexpr int32_t Rows = 300;
  TTestDatabase Db;
  TVXLTableManager* U = nullptr;
  TVXLTableManager* N = nullptr;
};

// First compares the index pages that one insertion pins in U and in N, then checks that refused
// rows leave U unchanged. The comparison is only fair while both tables hold the same rows, which
// is why each accepted row goes into both.
TEST(TableManager, InsertChecksUniqueKeysInTheDescentOfTheirInsertion) {
  TVXLMemoryFileManager FM;
  TUniqueAndPlain T(FM);
  // Header 1 belongs to the index on Name. With a tree of a single page, an extra descent for the
  // check would hardly show.
  ASSERT_GE(T.U->GetIndexManager()->GetHeaders()[1].BranchPages, 1) << "the names need a tree of several levels";
  // The same row into both: the unique table's checks of its two keys cost
  // no page beyond what the plain table's insertions pin (each insertion
  // descends once, the check rides on it), wherever the keys fall.
  for (const std::string& Name : {T.NameOf(150) + "a", std::string("a"), std::string("z")}) {
    // Both tables start with 300 rows, so the new IDs are 301, 302 and 303 and are free in both.
    const int32_t ID = T.U->GetRowCount() + 1;
    const int64_t UBefore = TUniqueAndPlain::IndexPins(*T.U), NBefore = TUniqueAndPlain::IndexPins(*T.N);
    for (TVXLTableManager* M : {T.U, T.N}) InsertRow(*M, {{"ID", std::to_string(ID)}, {"Name", Name}, {"Qty", "1"}});
    EXPECT_EQ(TUniqueAndPlain::IndexPins(*T.U) - UBefore, TUniqueAndPlain::IndexPins(*T.N) - NBefore) << Name;
  }

  // Refused rows: the error of the first constraint that fails in
  // constraint order, and nothing of the row left behind.
  struct TCase {
    const char* Label;
    TValues Values;
    const char* Error;
  };
  const std::string Taken = T.NameOf(7);
  // IDs and names 1 to 300 are taken, 999 and fresh are free. One case fails on the key alone and
  // another on the name alone, so whichever index gets its key first, one of the two must take an
  // inserted key back out. The first case and the one with the bad check show that the unique key,
  // first in constraint order, supplies the error.
  const TCase Cases[] = {
      {"name and key taken: the unique key comes first", {{"ID", "7"}, {"Name", Taken}, {"Qty", "1"}},
       "The unique constraint UNameKey for the table U has been violated (Duplicate key name1007"},
      {"key taken", {{"ID", "7"}, {"Name", "fresh"}, {"Qty", "1"}},
       "The primary key constraint UPK for the table U has been violated (Duplicate key 7 found)"},
      {"name taken, the lowest name", {{"ID", "999"}, {"Name", T.NameOf(1)}, {"Qty", "1"}},
       "UNameKey for the table U has been violated (Duplicate key name1001"},
      {"name taken and the check fails", {{"ID", "999"}, {"Name", Taken}, {"Qty", "0"}},
       "UNameKey for the table U has been violated (Duplicate key name1007"},
      {"the check alone", {{"ID", "999"}, {"Name", "fresh"}, {"Qty", "0"}},
       "The check constraint UQtyPositive for the table U has been violated"},
  };
  TVXLTableManager& U = *T.U;
  for (const TCase& Case : Cases) {
    const int32_t Rows = U.GetRowCount();
    // A copy taken before the insertion, to be compared as a whole afterwards. NextBlock of both
    // files is noted as well, so a block taken for a refused row would show even if the row count
    // was right.
    const TVXLIndexHeaders Headers = U.GetIndexManager()->GetHeaders();
    const int32_t RowBlocks = U.GetRowsetManager()->NextBlock;
    const int32_t IndexBlocks = U.GetIndexManager()->NextBlock;
    ExpectVXLError(1004, Case.Error, [&] { InsertRow(U, Case.Values); });
    EXPECT_EQ(U.GetRowCount(), Rows) << Case.Label;
    EXPECT_EQ(U.GetIndexManager()->GetHeaders(), Headers) << Case.Label << ": the keys inserted before are gone";
    EXPECT_EQ(U.GetRowsetManager()->NextBlock, RowBlocks) << Case.Label;
    EXPECT_EQ(U.GetIndexManager()->NextBlock, IndexBlocks) << Case.Label;
  }
  // One probe serves both indexes: Name is set for index 1, then ID for index 0. It still holds
  // 999 when the final search looks for the row that was accepted.
  std::unique_ptr<TVXLTableRow> Probe = U.NewRowBuffer();
  Probe->GetValue(2)->SetAsString("fresh");
  EXPECT_FALSE(U.FindRowByKey(*Probe, 1)) << "no key of a refused row";
  Probe->GetValue(1)->SetAsInteger(999);
  EXPECT_FALSE(U.FindRowByKey(*Probe, 0)) << "no key of a refused row";
  // The refused rows took nothing a later row needs.
  EXPECT_NO_THROW(InsertRow(U, {{"ID", "999"}, {"Name", "fresh"}, {"Qty", "1"}}));
  EXPECT_TRUE(U.FindRowByKey(*Probe, 0));
}

// Flags and expressions are set on columns that AddTable has already added. Then rows with and
// without given values are inserted and read back to see which values the table supplied.
TEST(TableManager, IdentityDefaultsAndGeneratedColumns) {
  TVXLMemoryFileManager FM;
  TTestDatabase Db(FM);
  TVXLBaseTable& T = Db.AddTable("T", 1,
                                 {{"Auto", DataTypeInteger}, {"ByDefault", DataTypeInteger}, {"Qty", DataTypeInteger},
                                  {"Price", DataTypeInteger}, {"Total", DataTypeInteger},
                                  {"Note", DataTypeCharacter, SubTypeVarChar, 10}});
  TVXLColumn& Auto = Db.Column(T, "Auto");
  // Without the by-default flag the table supplies the number even when the row brings one: the 7
  // given in the second case is replaced by 120.
  Auto.SetIdentity(true);
  Auto.SetIdentitySeed(100);
  Auto.SetIdentityIncrement(10);
  TVXLColumn& ByDefault = Db.Column(T, "ByDefault");
  ByDefault.SetIdentity(true);
  // Here a given value wins and the numbering goes on from it: 1 is supplied, 50 is accepted, and
  // the next one supplied is 51.
  ByDefault.SetIdentityByDefault(true);
  TVXLColumn& Total = Db.Column(T, "Total");
  Total.SetGenerated(true);
  Total.GeneratedExpr().SetText("Qty * Price");
  TVXLColumn& Note = Db.Column(T, "Note");
  Note.SetHasDefault(true);
  // The text is an SQL expression, so the string needs its own quotes inside it.
  Note.DefaultExpr().SetText("'none'");
  // The column lists were built before the identity, generated and default settings were made, so
  // they are rebuilt before Finish and the first insertion.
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
  // The first Auto value is the seed plus one increment, 100 + 10 = 110, then 120 and 130. Total
  // is 2 * 5 = 10 and 3 * 3 = 9; in the last case Price is NULL and so is the product.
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
    // Reading into a second buffer checks what was stored, not what the insertion left in Row.
    std::unique_ptr<TVXLTableRow> Stored = M.NewRowBuffer();
    ASSERT_TRUE(M.ReadRow(R.RowNo, *Stored));
    EXPECT_EQ(ValueOf(M, *Stored, "Auto"), Case.Auto);
    EXPECT_EQ(ValueOf(M, *Stored, "ByDefault"), Case.ByDefault);
    EXPECT_EQ(ValueOf(M, *Stored, "Total"), Case.Total);
    EXPECT_EQ(ValueOf(M, *Stored, "Note"), Case.Note);
  }
}

// Compares the whole content of the text index before and after an update. The first text gives
// three keys: apples occurs twice but is kept once, and there is no key for the word and.
TEST(TableManager, TextIndexKeepsOneKeyPerWord) {
  TVXLMemoryFileManager FM;
  TTestDatabase Db(FM);
  TVXLBaseTable& T = Db.AddTable("T", 1, {{"Descr", DataTypeCharacter, SubTypeVarChar, 60}});
  Db.AddIndex(T, "Words", itText, {"Descr"});
  Db.Finish(T);
  TVXLTableManager& M = Db.Open(T);
  TInserted R = InsertRow(M, {{"Descr", "red apples and green apples"}});
  InsertRow(M, {{"Descr", "green pears"}});
  // Walks the index from its first key to its last and gives each as word/row number, so two rows
  // with the same word stay distinct, as green/1 and green/2 do.
  auto Keys = [&] {
    std::vector<std::string> Out;
    TVXLIndexNavigator& N = *M.IndexNavigators[0];
    N.MakeCurrentIndex();
    bool Restart = false;
    for (bool Ok = N.First(Restart); Ok; Ok = N.Next(Restart)) {
      // Trailing spaces are cut off below so that a padded key value compares equal to the bare
      // word.
      std::string W = N.GetCurrentKey()->GetValue(0)->GetAsString();
      while (!W.empty() && W.back() == ' ') W.pop_back();
      Out.push_back(W + "/" + std::to_string(N.GetRowNo()));
    }
    return Out;
  };
  EXPECT_EQ(Keys(), (std::vector<std::string>{"apples/1", "green/1", "green/2", "pears/2", "red/1"}));
  std::unique_ptr<TVXLTableRow> Row = M.NewRowBuffer();
  ASSERT_TRUE(M.ReadRow(R.RowNo, *Row));
  // The new text drops only red, so red/1 must go, while apples/1 and green/1 stay and the keys of
  // row 2 are untouched.
  Row->GetValue(1)->SetAsString("green apples");
  int32_t Version = Row->GetVersion();
  M.UpdateRow(nullptr, *Row, R.RowNo, R.Stamp, Version);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"apples/1", "green/1", "green/2", "pears/2"}));
}

}  // namespace
}  // namespace tablemgr_test
}  // namespace vxl::test
