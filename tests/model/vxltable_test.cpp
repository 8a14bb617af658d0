/*
 * Exercises the table part of the catalog model: columns, indexes, constraints, triggers, table
 * records of several stream versions, storage limits and lock positions. TableFixture sets up a
 * catalog with one table. Its helpers create an item through the owning collection, fill it in and
 * hand it over with AddOwned, which for indexes and constraints also checks it, so an item is
 * normally completed before it is added. The returned pointers stay owned by the collections. The
 * row ID is column 0 of the fixture's tables, so added columns start at position 1.
 */
#include "model/vxltable.h"

#include <gtest/gtest.h>

#include "foundation/vxlwords.h"
#include "model/vxlmodeltest.h"
#include "model/vxlschema.h"
#include "sql/vxlcompiledexpr.h"
#include "sql/vxldatatype.h"
#include "sql/vxltoken.h"

namespace vxl::test {
namespace table_test {
namespace {

// A catalog with one table T in the Default schema.
struct TableFixture {
  // Comes first because Catalog is built from its address and has to be destroyed before it.
  TTestRoot Root;
  TVXLCatalog Catalog{&Root};
  TVXLBaseTable* Table = nullptr;

  explicit TableFixture(const std::string& Name = "T", int32_t Number = 1) { Table = AddTable(Name, Number); }

  // Number is what the lock positions are computed from, so the tests give each table of a catalog
  // its own.
  TVXLBaseTable* AddTable(const std::string& Name, int32_t Number) {
    TVXLBaseTables& Tables = Catalog.DefaultSchema()->BaseTables();
    std::unique_ptr<TVXLBaseTable> T(static_cast<TVXLBaseTable*>(Tables.CreateItem()));
    T->SetName(Name);
    T->SetTableNumber(Number);
    T->AddRowIDColumn();
    return Tables.AddOwned(std::move(T));
  }
  // Length and SubType default to 0, which suits types such as integer that use neither.
  static TVXLColumn* AddColumn(TVXLBaseTable* T, const std::string& Name, int32_t Type, int32_t Length = 0,
                               int32_t SubType = 0) {
    std::unique_ptr<TVXLColumn> C(static_cast<TVXLColumn*>(T->Columns().CreateItem()));
    C->SetName(Name);
    C->SetDataType(Type);
    C->SetSubType(SubType);
    C->SetLength(Length);
    return T->Columns().AddOwned(std::move(C));
  }
  // The list gives the key order. The columns go in before the index is added because the check on
  // adding needs the whole key: an index whose key is too wide is refused and the table does not
  // keep it.
  static TVXLIndex* AddIndex(TVXLBaseTable* T, const std::string& Name, TVXLIndexType Type,
                             std::initializer_list<TVXLColumn*> Columns) {
    std::unique_ptr<TVXLIndex> I(static_cast<TVXLIndex*>(T->Indexes().CreateItem()));
    I->SetName(Name);
    I->SetIndexType(Type);
    for (TVXLColumn* Column : Columns) {
      std::unique_ptr<TVXLIndexColumn> P(static_cast<TVXLIndexColumn*>(I->Columns().CreateItem()));
      P->SetColumn(Column);
      I->Columns().AddOwned(std::move(P));
    }
    return T->Indexes().AddOwned(std::move(I));
  }
};

TEST(ColumnTest, RowOffsetsAndRowSize) {
  TTestRoot Root;
  TVXLColumns Columns(&Root, nullptr);
  // These columns belong to a bare collection without a table, and so without a row ID; the
  // offsets below start with the first column added.
  auto Add = [&](int32_t Type, int32_t Length, int32_t SubType, bool Computed) {
    std::unique_ptr<TVXLColumn> C(static_cast<TVXLColumn*>(Columns.CreateItem()));
    C->SetName("C" + std::to_string(Columns.Count()));
    C->SetDataType(Type);
    C->SetSubType(SubType);
    C->SetLength(Length);
    C->SetComputed(Computed);
    return Columns.AddOwned(std::move(C));
  };
  TVXLColumn* Int = Add(DataTypeInteger, 0, 0, false);
  TVXLColumn* Var = Add(DataTypeCharacter, 10, SubTypeVarChar, false);
  TVXLColumn* Clob = Add(DataTypeLargeObject, 0, SubTypeCLOB, false);
  TVXLColumn* Comp = Add(DataTypeInteger, 0, 0, true);
  EXPECT_EQ(Var->DataSize(), 12);
  // Each offset is the one before it plus that column's row size: 17 + 5 for the integer gives 22,
  // 22 + 13 for the varchar gives 35, and 35 + 9 for the CLOB gives 44. The varchar's 13 is one
  // more than its data size of 12, which is 10 characters plus 2.
  EXPECT_EQ(Int->RowOffset(), 17);
  EXPECT_EQ(Var->RowOffset(), 22);
  EXPECT_EQ(Clob->RowOffset(), 35);
  // A computed column takes no room in the row: its offset equals the row size, just past the
  // stored bytes.
  EXPECT_EQ(Comp->RowOffset(), 44);
  EXPECT_EQ(Columns.RowSize(), 44);
  EXPECT_EQ(Columns.BlobColumns().Count(), 1);
  EXPECT_EQ(Columns.ComputedColumns().Count(), 1);
  EXPECT_EQ(Columns.ComputedColumns().Item(0), Comp);
}

// Settings for one column and what Validate should say about them. Detail is only the bracketed
// part of the message, since the text around it is the same for the whole table of cases.
struct ColumnCase {
  int32_t Type, SubType, Length, Scale, Compression;
  bool Identity, HasDefault, Generated;
  std::string Detail;  // empty: valid
};

TEST(ColumnTest, ValidationRules) {
  // Several values sit on an edge: lengths 0 and 1025 lie just outside 1 to 1024, and compression
  // 9 passes for a CLOB where 10 does not. Compression 6 is refused for an integer although it is
  // below 9, so the type matters as well as the range.
  const ColumnCase Cases[] = {
      {DataTypeCharacter, SubTypeChar, 0, 0, 0, false, false, false, "The size is below the minimum of 1"},
      {DataTypeCharacter, SubTypeChar, 1025, 0, 0, false, false, false, "The size is above the maximum of 1024"},
      {DataTypeDecimal, 0, 0, 5, 0, false, false, false, ""},  // the type rules keep scale 5 out
      {DataTypeInteger, 0, 0, 0, 6, false, false, false, "The compression 6 is invalid"},
      {DataTypeLargeObject, SubTypeCLOB, 0, 0, 10, false, false, false, "The compression 10 is invalid"},
      {DataTypeLargeObject, SubTypeCLOB, 0, 0, 9, false, false, false, ""},
      {DataTypeBigInt, 0, 0, 0, 0, true, false, false, "The data type BigInt is invalid for an identity column"},
      {DataTypeInteger, 0, 0, 0, 0, true, true, false, "Default expressions cannot be specified for identity columns"},
      {DataTypeInteger, 0, 0, 0, 0, true, false, true, "Identity columns cannot be also generated columns"},
      {DataTypeInteger, 0, 0, 0, 0, false, true, true, "Default expressions cannot be specified for generated columns"},
      {0, 0, 0, 0, 0, false, false, false, "The data type Unknown is invalid"},
  };
  TTestRoot Root;
  for (const ColumnCase& C : Cases) {
    // A fresh column for each case, so no setting carries over. The setters take bad values
    // without complaint, and it is Validate that reports them.
    TVXLColumn Column(&Root, nullptr);
    Column.SetName("C");
    Column.SetDataType(C.Type);
    Column.SetSubType(C.SubType);
    Column.SetLength(C.Length);
    Column.SetScale(C.Scale);
    Column.SetBlobCompression(C.Compression);
    Column.SetIdentity(C.Identity);
    Column.SetHasDefault(C.HasDefault);
    Column.SetGenerated(C.Generated);
    if (C.Detail.empty()) {
      EXPECT_NO_THROW(Column.Validate()) << DataTypeName(C.Type, C.SubType);
    } else {
      ExpectVXLError(100, "There is an error in the metadata for the column C (" + C.Detail + ")",
                     [&] { Column.Validate(); });
    }
  }
}

// Writes a column record with the given type fields and reads it back.
void LoadColumn(TVXLColumn& Column, int32_t Type, int32_t SubType, int32_t Length, int32_t DataSize) {
  // Source is first saved with the size that fits its type, so the field patched below is the one
  // thing that can disagree.
  TVXLColumn Source(Column.Root(), nullptr);
  Source.SetName("C");
  Source.SetDataType(Type);
  Source.SetSubType(SubType);
  Source.SetLength(Length);
  TVXLMemoryStream S;
  Source.SaveToStream(S);
  // The data size is the fourth type field after the object record.
  S.SetPosition(4 + 4 + 1 + 4 + 0 + 2 + 12);
  // The position is 27: 15 bytes of object record and three type fields of 4 bytes. The sum counts
  // 4 + 1 bytes for the name "C", so a longer name in Source would make this write hit the wrong
  // field.
  S.WriteInt32(DataSize);
  S.SetPosition(0);
  Column.LoadFromStream(S);
}

TEST(ColumnTest, StreamedDataSizeMustAgreeWithTheType) {
  TTestRoot Root;
  TVXLColumn Column(&Root, nullptr);
  // A varchar of 10 has 10 + 2 = 12 data bytes, so the written size agrees with the type; the row
  // size adds one more.
  EXPECT_NO_THROW(LoadColumn(Column, DataTypeCharacter, SubTypeVarChar, 10, 12));
  EXPECT_EQ(Column.GetRowSize(), 13);
  ExpectVXLError(100, "", [&] { LoadColumn(Column, DataTypeCharacter, SubTypeVarChar, 10, 100000); });
  ExpectVXLError(100, "", [&] { LoadColumn(Column, DataTypeInteger, 0, 0, 2); });
  // The length alone, 1 << 30, is far above the maximum of 1024, whatever the size says.
  ExpectVXLError(100, "", [&] { LoadColumn(Column, DataTypeCharacter, SubTypeChar, 1 << 30, 1 << 30); });
  EXPECT_EQ(Column.DataSize(), 12) << "a refused record leaves the type as it was";
}

TEST(ColumnTest, ReferencedColumnPositionsAreChecked) {
  TableFixture F;
  TVXLColumn* A = F.AddColumn(F.Table, "A", DataTypeInteger);
  TVXLExprToken Token;
  Token.Name = "A";
  // Position 1 is A, as the row ID holds 0. The table has two columns, so the 7 and the -1 used
  // below fall outside on either side, and the error takes the column's name from the token.
  Token.SetColumnNo(1);
  A->AddReferencedColumn(Token);
  ASSERT_EQ(A->ReferencedColumns().size(), 1u);
  Token.SetColumnNo(7);
  Token.Name = "X";
  ExpectVXLError(401, "The column X does not exist", [&] { A->AddReferencedColumn(Token); });
  Token.SetColumnNo(-1);
  ExpectVXLError(401, "", [&] { A->AddReferencedColumn(Token); });
}

TEST(ColumnTest, RowIDCannotBeDroppedAndReferencedColumnsCannotEither) {
  TableFixture F;
  TVXLColumn* RowID = F.Table->Columns().GetItem(0);
  ExpectVXLError(200, "", [&] { RowID->CheckNotSystem(); });
  TVXLColumn* A = F.AddColumn(F.Table, "A", DataTypeInteger);
  // The index is enough to make A referenced, and the error names the table that holds the index.
  F.AddIndex(F.Table, "IA", itNormal, {A});
  ExpectVXLError(201, "The column A cannot be dropped because it is still referenced by the table T",
                 [&] { A->CheckNotReferenced(); });
}

// A view of the tests: its columns may name origins, and it may be
// updateable.
class TTestView : public TVXLVirtualTable {
 public:
  TTestView(TVXLConfigObject* Root, TVXLCatalog* Catalog)
      : TVXLVirtualTable(Root, Catalog, nullptr, std::make_unique<TVXLPrivileges>(Root)) {}
  // Switched by the test to move the point at which following an origin stops.
  bool Updateable = true;
  bool IsUpdateableView() const override { return Updateable; }
};

TEST(ColumnTest, OriginsFollowUpdateableViewsAndLoopsEndWithAnError) {
  TableFixture F;
  TVXLColumn* A = F.AddColumn(F.Table, "A", DataTypeInteger);
  // Puts the view among the schema's temporary views, because origins are texts that are looked up
  // by name. The lookup happens when an origin is asked for, which is why L1 can name L2 before L2
  // exists.
  auto AddView = [&](const std::string& Name, const std::string& Origin) {
    auto View = std::make_unique<TTestView>(&F.Root, &F.Catalog);
    View->SetName(Name);
    std::unique_ptr<TVXLColumn> C(static_cast<TVXLColumn*>(View->Columns().CreateItem()));
    C->SetName("A");
    C->SetDataType(DataTypeInteger);
    C->SetOrigin(Origin);
    TVXLColumn* Column = View->Columns().AddOwned(std::move(C));
    F.Catalog.DefaultSchema()->TemporaryViews().AddOwned(std::move(View));
    return Column;
  };
  // The chain runs from V2 over V1 to A. The first origin leaves out the schema and the second
  // names it, and both forms have to resolve.
  TVXLColumn* V1 = AddView("V1", "T.A");
  TVXLColumn* V2 = AddView("V2", "Default.V1.A");
  EXPECT_EQ(V2->GetOriginColumn(), A);
  EXPECT_EQ(V2->GetOriginBaseColumn(), A);
  // GetOriginColumn passes through a view only while that view is updateable, so it now ends at
  // V1. GetOriginBaseColumn does not look at the setting and still reaches A.
  static_cast<TTestView*>(V1->GetTable())->Updateable = false;
  EXPECT_EQ(V2->GetOriginColumn(), V1) << "stops at a view that is not updateable";
  EXPECT_EQ(V2->GetOriginBaseColumn(), A);

  // L1 and L2 name each other, so a walk that did not watch for repeats would never end; both
  // kinds of walk have to give error 100 instead.
  TVXLColumn* L1 = AddView("L1", "L2.A");
  AddView("L2", "L1.A");
  ExpectVXLError(100, "", [&] { L1->GetOriginBaseColumn(); });
  ExpectVXLError(100, "", [&] { L1->GetOriginColumn(); });
  TVXLColumn* Missing = AddView("M", "Nowhere.A");
  ExpectVXLError(401, "The table or view Nowhere does not exist", [&] { Missing->GetOriginColumn(); });
}

// The expected pairs fit 4 * KeySize + 52, rounded up to a multiple of 8: 5 gives 72, 103 gives
// 464, and 32 gives 180, which becomes 184.
struct KeyCase {
  TVXLIndexType Type;
  int32_t ColumnType, SubType, Length;
  int32_t KeySize, KeyBufferSize;
};

// In a normal index the key is the column's row size: 1 + 4 for the integer and 1 + 102 for the
// varchar of 100. The text index has 32 for the same varchar, so its key does not follow the
// column's length.
TEST(IndexTest, KeySizes) {
  const KeyCase Cases[] = {
      {itNormal, DataTypeInteger, 0, 0, 5, 72},
      {itNormal, DataTypeCharacter, SubTypeVarChar, 100, 103, 464},
      {itText, DataTypeCharacter, SubTypeVarChar, 100, 32, 184},
  };
  for (const KeyCase& C : Cases) {
    TableFixture F;
    TVXLColumn* Column = F.AddColumn(F.Table, "C", C.ColumnType, C.Length, C.SubType);
    TVXLIndex* Index = F.AddIndex(F.Table, "I", C.Type, {Column});
    EXPECT_EQ(Index->KeySize(), C.KeySize);
    EXPECT_EQ(Index->KeyBufferSize(), C.KeyBufferSize);
  }
  TableFixture F;
  // A varchar of 1024 makes a key of 1 + 1026 = 1027 bytes, and 4 * 1027 + 52 is the 4160 in the
  // message, more than the table's index page size.
  TVXLColumn* Wide = F.AddColumn(F.Table, "W", DataTypeCharacter, 1024, SubTypeVarChar);
  ExpectVXLError(100, "There is an error in the metadata for the index I (The index page size is below the required of 4160)",
                 [&] { F.AddIndex(F.Table, "I", itNormal, {Wide}); });
  // The refused index must not stay behind in the list.
  EXPECT_EQ(F.Table->Indexes().Count(), 0);
}

TEST(IndexTest, ColumnKindsOfIndexes) {
  TableFixture F;
  TVXLColumn* Int = F.AddColumn(F.Table, "N", DataTypeInteger);
  // A text index refuses the integer and a normal index refuses the CLOB, yet the same CLOB is
  // fine for a text index. The rule is about the pairing, not about the column.
  TVXLColumn* Clob = F.AddColumn(F.Table, "B", DataTypeLargeObject, 0, SubTypeCLOB);
  ExpectVXLError(100, "", [&] { F.AddIndex(F.Table, "I1", itText, {Int}); });
  ExpectVXLError(100, "", [&] { F.AddIndex(F.Table, "I2", itNormal, {Clob}); });
  TVXLIndex* Text = F.AddIndex(F.Table, "I3", itText, {Clob});
  // 0 and 1025 are set in turn on an index that was valid when it was added, so the word length is
  // the only thing Validate can object to.
  for (int32_t Length : {0, 1025}) {
    Text->SetIndexedWordLength(Length);
    ExpectVXLError(100, "", [&] { Text->Validate(); });
  }
}

TEST(IndexTest, IndexChoice) {
  TableFixture F;
  TVXLColumn* Char = F.AddColumn(F.Table, "C", DataTypeCharacter, 20, SubTypeChar);
  Char->SetCollation(5);
  TVXLColumn* B = F.AddColumn(F.Table, "B", DataTypeInteger);
  TVXLColumn* A = F.AddColumn(F.Table, "A", DataTypeInteger);
  // Both indexes start with A. The fixture adds no primary key, so Wide is index 0 and Narrow is
  // index 1.
  F.AddIndex(F.Table, "Wide", itNormal, {A, B});
  F.AddIndex(F.Table, "Narrow", itNormal, {A});
  // Of the two indexes that begin with A, the one with fewer columns is chosen, although the wider
  // one comes first in the list.
  EXPECT_EQ(F.Table->Indexes().FindBestIndexForColumn(A->ID(), 0, false), 1);
  // B is only the second column of Wide, and an index can serve a column just when that column
  // leads the key. The -1 means that no index fits.
  EXPECT_EQ(F.Table->Indexes().FindBestIndexForColumn(B->ID(), 0, false), -1);
  TVXLIndex* Text = F.AddIndex(F.Table, "Words", itText, {Char});
  // The index column takes over the collation of its table column and adds the case-insensitive
  // flag. A search with the column's own collation 5 finds the index, and one with 7 does not.
  EXPECT_EQ(Text->Columns().GetItem(0)->Collation(), 5 | CollationCaseInsensitive);
  EXPECT_EQ(F.Table->Indexes().FindTextIndexForColumn(Char->ID(), 5, false), 2);
  EXPECT_EQ(F.Table->Indexes().FindTextIndexForColumn(Char->ID(), 7, false), -1);
  auto Words = Text->GetIndexWords("the quick brown fox jumps", false);
  // A minimum, so the result may leave out some of the five words.
  EXPECT_GE(Words->Count(), 3);
}

TEST(ConstraintTest, ValidationAndKeys) {
  TableFixture F;
  TVXLColumn* A = F.AddColumn(F.Table, "A", DataTypeInteger);
  TVXLColumn* Clob = F.AddColumn(F.Table, "B", DataTypeLargeObject, 0, SubTypeCLOB);
  // Hands back a constraint that is not in the table yet, so a test can change it further or watch
  // it being refused on adding.
  auto NewConstraint = [&](const std::string& Name, TVXLConstraintType Type) {
    std::unique_ptr<TVXLConstraint> C(static_cast<TVXLConstraint*>(F.Table->Constraints().CreateItem()));
    C->SetName(Name);
    C->SetConstraintType(Type);
    return C;
  };
  for (TVXLConstraintType Type : {0, 5}) {
    auto C = NewConstraint("X", Type);
    ExpectVXLError(100, "", [&] { F.Table->Constraints().AddOwned(std::move(C)); });
  }
  // Cascade and set null exist as values, but Validate accepts only no action and restrict for a
  // delete. The constraint needs no target for this check.
  for (TVXLReferentialAction Action : {raNoAction, raCascade, raSetNull, raRestrict}) {
    auto C = NewConstraint("FK", ctForeignKey);
    C->SetDeleteAction(Action);
    bool Accepted = Action == raNoAction || Action == raRestrict;
    if (Accepted) {
      EXPECT_NO_THROW(C->Validate());
    } else {
      ExpectVXLError(100, "", [&] { C->Validate(); });
    }
  }
  auto Unique = NewConstraint("U", ctUnique);
  std::unique_ptr<TVXLConstraintColumn> Part(static_cast<TVXLConstraintColumn*>(Unique->Columns().CreateItem()));
  // A BLOB column is refused as soon as its part is added to the constraint, before the constraint
  // itself joins the table.
  Part->SetColumn(Clob);
  ExpectVXLError(100, "There is an error in the metadata for the constraint column  (The BLOB column B cannot be used in a foreign key constraint)",
                 [&] { Unique->Columns().AddOwned(std::move(Part)); });

  // Creates the constraint __PrimaryKey together with an index that it owns. A table has one
  // primary key at most, so adding PK2 fails and names the one already there.
  F.Table->AddPrimaryKeyOnRowID();
  auto Second = NewConstraint("PK2", ctPrimaryKey);
  ExpectVXLError(400, "The primary key constraint __PrimaryKey already exists",
                 [&] { F.Table->Constraints().AddOwned(std::move(Second)); });
  EXPECT_EQ(F.Table->Indexes().GetItem(0)->GetOwnerConstraint(), F.Table->Constraints().GetItem(0));
  // UpdateKeyFlags brings a column's flags in line with the table's keys, so it is called before
  // they are read. A is in no key, while the row ID is the whole primary key.
  A->UpdateKeyFlags();
  EXPECT_FALSE(A->KeyColumn());
  F.Table->Columns().GetItem(0)->UpdateKeyFlags();
  EXPECT_TRUE(F.Table->Columns().GetItem(0)->SoleKeyColumn());
  // Takes the owned index away along with the constraint, so both lists end up empty.
  F.Table->RemovePrimaryKeyOnRowID();
  EXPECT_EQ(F.Table->Constraints().Count(), 0);
  EXPECT_EQ(F.Table->Indexes().Count(), 0);
}

TEST(ConstraintTest, SelfReferencingForeignKey) {
  TableFixture F;
  F.Table->AddPrimaryKeyOnRowID();
  TVXLConstraint* Key = F.Table->Constraints().GetItem(0);
  std::unique_ptr<TVXLConstraint> FK(static_cast<TVXLConstraint*>(F.Table->Constraints().CreateItem()));
  FK->SetName("FK");
  FK->SetConstraintType(ctForeignKey);
  // The link is made by hand from both ends: the foreign key names its target here, and the target
  // key gets the foreign key as a source constraint below.
  FK->SetTargetConstraint(Key);
  TVXLConstraint* Foreign = F.Table->Constraints().AddOwned(std::move(FK));
  std::unique_ptr<TVXLSourceConstraint> Source(
      static_cast<TVXLSourceConstraint*>(Key->SourceConstraints().CreateItem()));
  Source->SetConstraint(Foreign);
  Key->SourceConstraints().AddOwned(std::move(Source));
  F.Table->Validate();
  EXPECT_EQ(Foreign->TargetTableID(), F.Table->ID());
  EXPECT_EQ(Key->SourceConstraints().GetItem(0)->TableID(), F.Table->ID());
  // The table is its own target, and the rebuilt list must hold it exactly once.
  F.Table->RebuildReferencedTables();
  ASSERT_EQ(F.Table->ReferencedTables().Count(), 1);
  EXPECT_EQ(F.Table->ReferencedTables().Item(0), F.Table);
  // A table's reference to itself counts here like one from another table.
  EXPECT_TRUE(F.Table->IsReferenced());
  // A cache of tables: cleared with the catalog's.
  F.Catalog.ClearReferences();
  EXPECT_EQ(F.Table->ReferencedTables().Count(), 0);
}

TEST(TriggerTest, ListsByTimeAndTypeAndRowColumns) {
  TableFixture F;
  TVXLColumn* A = F.AddColumn(F.Table, "A", DataTypeInteger);
  // Type comes before time here, as it does in GetTriggers, while the pairs in the validation loop
  // below give time first.
  auto AddTrigger = [&](const std::string& Name, TVXLTriggerActionType Type, TVXLTriggerActionTime Time) {
    std::unique_ptr<TVXLTrigger> T(static_cast<TVXLTrigger*>(F.Table->Triggers().CreateItem()));
    T->SetName(Name);
    T->SetActionType(Type);
    T->SetActionTime(Time);
    return F.Table->Triggers().AddOwned(std::move(T));
  };
  TVXLTrigger* U1 = AddTrigger("U1", taUpdate, atBefore);
  AddTrigger("D1", taDelete, atAfter);
  TVXLTrigger* U2 = AddTrigger("U2", taUpdate, atBefore);
  TVXLTriggers& Triggers = F.Table->Triggers();
  ASSERT_EQ(Triggers.GetTriggers(taUpdate, atBefore).Count(), 2);
  // U1 and U2 share type and time, and D1 was added between them. The list leaves D1 out and keeps
  // the order of adding.
  EXPECT_EQ(Triggers.GetTriggers(taUpdate, atBefore).Item(0), U1);
  EXPECT_EQ(Triggers.GetTriggers(taUpdate, atBefore).Item(1), U2);
  EXPECT_EQ(Triggers.GetTriggers(taDelete, atAfter).Count(), 1);
  EXPECT_EQ(Triggers.GetTriggers(taDelete, atBefore).Count(), 0);

  // In each pair one value is 0 or 4, which is out of range, and the other is 1, so the refusal
  // has a single cause.
  for (auto [Time, Type] : {std::pair{0, 1}, std::pair{4, 1}, std::pair{1, 0}, std::pair{1, 4}}) {
    TVXLTrigger T(&F.Root, &F.Catalog);
    T.SetName("X");
    T.SetActionTime(Time);
    T.SetActionType(Type);
    ExpectVXLError(100, "", [&] { T.Validate(); });
  }

  // Row references: the position from the token is checked.
  TVXLExprToken Rows, Old;
  // The table token's aux value tells which row is meant; 0 puts the references below among the
  // old-row columns.
  Old.SetAux(0);
  TVXLExprToken Token;
  Token.Kind = TokenKind::RowColumnReference;
  Token.SetTableRef(&Old);
  Token.SetColumnNo(A->Index());
  // A repeated reference is recorded again and not merged, so the same token added twice gives a
  // count of 2.
  U1->AddReferencedColumn(Token);
  U1->AddReferencedColumn(Token);
  EXPECT_EQ(U1->OldRowColumns().Count(), 2);
  Token.SetColumnNo(99);
  ExpectVXLError(401, "", [&] { U1->AddReferencedColumn(Token); });
  // The qualifier decides the kind of reference by the trigger's action.
  TVXLExprToken Ref;
  Ref.Kind = TokenKind::ColumnReference;
  // The row qualifier arrives in the token as its schema name. U1 is an update trigger, whose rows
  // have an old state, so the token becomes a row reference.
  Ref.SetSchemaName("oldrow");
  U1->ResolveRowToken(Ref);
  EXPECT_EQ(Ref.Kind, TokenKind::RowColumnReference);
}

// The catalog stream of F as an engine of Version wrote it: the fields of
// a table record that Version lacks are left out, the triggers of streams
// before 1.03 follow the constraints.
void WriteOldCatalog(TableFixture& F, int64_t Version, TVXLMemoryStream& S) {
  // Leaves F's catalog on this version after the call. The same number opens the stream, where a
  // loader meets it before the first field that depends on it.
  F.Catalog.SetVersion(Version);
  TVXLBaseTable& T = *F.Table;
  S.WriteInt64(Version);
  S.WriteInt32(F.Catalog.LastID());
  S.WriteInt32(1);
  TVXLSchema& Schema = *F.Catalog.DefaultSchema();
  // The qualified call writes just the base part of the schema record. A plain call would use the
  // schema's own save, while the table count and the table that belong here are written by hand
  // below.
  Schema.TVXLPrivilegedCatalogObject::SaveToStream(S);
  S.WriteInt32(1);
  T.TVXLPrivilegedSchemaObject::SaveToStream(S);
  T.Columns().SaveToStream(S);
  T.Indexes().SaveToStream(S);
  // Of the versions the test passes in, 10200 writes the triggers after the constraints and the
  // rest write them here. Each stream must hold them once.
  if (Version > 10200) T.Triggers().SaveToStream(S);
  S.WriteInt32(T.TableNumber());
  S.WriteInt32(T.Revision());
  S.WriteInt64(T.Version());
  S.WriteBoolean(T.Encrypted());
  S.WriteInt32(T.RowSize());
  S.WriteInt32(T.IndexPageSize());
  S.WriteInt32(T.BlobBlockSize());
  if (Version >= 20000) S.WriteInt32(T.PublishBlockSize());
  T.Constraints().SaveToStream(S);
  if (Version < 10300) T.Triggers().SaveToStream(S);
  // The fields carry no names in the stream, so one written in the wrong place or for the wrong
  // version shifts everything behind it.
  if (Version > 10400) {
    S.WriteInt32(T.MaxRowBufferSize());
    S.WriteInt32(T.MaxIndexBufferSize());
    S.WriteInt32(T.MaxBlobBufferSize());
  }
  if (Version >= 20000) {
    S.WriteInt32(T.MaxPublishBufferSize());
    S.WriteInt32(T.PublishCompression());
    S.WriteBoolean(T.Published());
    S.WriteInt64(T.PublishedOn());
    S.WriteString(T.PublishID());
  }
  for (int I = 0; I < 3; ++I) S.WriteInt32(0);  // views, procedures, functions
}

// Table records of older catalog versions load into the same objects.
TEST(TableTest, RecordsOfEveryVersionLoad) {
  // The versions lie on both sides of each layout change: 10200 has the late triggers, 10400 has
  // no buffer sizes, 10500 has them, and 20000 and 20200 carry the publish fields too.
  for (int64_t Version : {int64_t{10200}, int64_t{10400}, int64_t{10500}, int64_t{20000}, int64_t{20200}}) {
    TableFixture F;
    TVXLColumn* A = F.AddColumn(F.Table, "A", DataTypeInteger);
    std::unique_ptr<TVXLTrigger> T(static_cast<TVXLTrigger*>(F.Table->Triggers().CreateItem()));
    T->SetName("Trg");
    T->SetActionType(taInsert);
    T->SetActionTime(atAfter);
    T->Body().SetText("TRIGGER Trg BEGIN END");
    F.Table->Triggers().AddOwned(std::move(T));
    // This value and the next differ from the defaults, so a default found after loading shows
    // that the record had no such field.
    F.Table->SetMaxIndexBufferSize(100000);
    F.Table->SetPublishBlockSize(1024);
    F.Table->AddPrimaryKeyOnRowID();
    TVXLMemoryStream S;
    WriteOldCatalog(F, Version, S);
    TVXLMemoryStream Current;
    // Guards the hand-written layout: for 20200 it must match the real writer byte for byte, or
    // the streams made for the older versions would prove little.
    if (Version == 20200) {
      F.Catalog.SaveToStream(Current);
      EXPECT_EQ(Current.GetBuffer(), S.GetBuffer()) << "the writer and the old-format writer agree";
    }

    TVXLCatalog Copy(&F.Root);
    S.SetPosition(0);
    Copy.LoadFromStream(S);
    // Ending exactly at the size shows that the loader left no bytes over. A field expected or
    // skipped for the wrong version would usually show up here.
    EXPECT_EQ(S.GetPosition(), S.GetSize()) << Version;
    auto* Loaded = static_cast<TVXLBaseTable*>(Copy.DefaultSchema()->BaseTables().FindByName("T", true));
    EXPECT_EQ(Loaded->Columns().Count(), 2);
    EXPECT_EQ(Loaded->Columns().GetItem(1)->ID(), A->ID());
    EXPECT_EQ(Loaded->Triggers().Count(), 1) << Version;
    // The lists by type and time have to work for loaded triggers as well, not only for those that
    // came in through AddOwned.
    EXPECT_EQ(Loaded->Triggers().GetTriggers(taInsert, atAfter).Count(), 1);
    EXPECT_EQ(Loaded->Constraints().Count(), 1);
    EXPECT_EQ(Loaded->Indexes().Count(), 1);
    // The two sizes entered the record at different versions. For 10500 the buffer size is the
    // stored 100000, while the publish block size below is still the default.
    EXPECT_EQ(Loaded->MaxIndexBufferSize(), Version > 10400 ? 100000 : DefaultMaxIndexBufferSize) << Version;
    EXPECT_EQ(Loaded->PublishBlockSize(), Version >= 20000 ? 1024 : DefaultPublishBlockSize) << Version;
    EXPECT_EQ(Loaded->Columns().RowSize(), F.Table->Columns().RowSize());

    // Saved again, the catalog is written in the current version and reads
    // back whole.
    TVXLMemoryStream Again;
    Copy.SaveToStream(Again);
    // Saving lifts the loaded catalog to the current version, whatever version it was read from.
    EXPECT_EQ(Copy.Version(), CurrentStreamVersion);
    TVXLCatalog Back(&F.Root);
    Again.SetPosition(0);
    Back.LoadFromStream(Again);
    EXPECT_EQ(Again.GetPosition(), Again.GetSize()) << Version;
    EXPECT_TRUE(Back.IsEqual(Copy)) << Version;
  }
}

TEST(TableTest, StorageParametersAndValidation) {
  TableFixture F;
  EXPECT_EQ(F.Table->RowSize(), 24) << "17 + 5 rounded up to 8";
  // Rounded up to a multiple of 8: 4100 / 8 is 512.5, and 513 * 8 is 4104.
  F.Table->SetIndexPageSize(4100);
  EXPECT_EQ(F.Table->IndexPageSize(), 4104);
  // A buffer size that is too small is raised to 8192 without an error, unlike a page size that is
  // too small.
  F.Table->SetMaxIndexBufferSize(100);
  EXPECT_EQ(F.Table->MaxIndexBufferSize(), 8192);
  // 1000 is already a multiple of 8 and is kept as it stands, so the error comes only when the
  // table is validated.
  F.Table->SetIndexPageSize(1000);
  ExpectVXLError(100, "There is an error in the metadata for the table T (The index page size is below the minimum of 1024)",
                 [&] { F.Table->Validate(); });
  // Restored so that the next Validate fails on the compression and not on the page size again.
  F.Table->SetIndexPageSize(4096);
  F.Table->SetPublishCompression(10);
  ExpectVXLError(100, "There is an error in the metadata for the table T (The compression 10 is invalid)",
                 [&] { F.Table->Validate(); });
  F.Table->SetPublishCompression(0);
  int64_t Version = F.Table->Version();
  // The table's version cannot go back: a lower value is ignored without an error.
  F.Table->SetVersion(Version - 1);
  EXPECT_EQ(F.Table->Version(), Version);
  F.Table->SetPublished(true);
  // Remembered to show that publishing a published table keeps its ID. Unpublishing then clears
  // both the ID and the time.
  std::string ID = F.Table->PublishID();
  F.Table->SetPublished(true);
  EXPECT_EQ(F.Table->PublishID(), ID);
  F.Table->SetPublished(false);
  EXPECT_EQ(F.Table->PublishedOn(), 0);
  EXPECT_EQ(F.Table->PublishID(), "");
}

TEST(TableTest, LockRegionsFollowTheTableNumber) {
  TableFixture F("T", 3);
  // 16789504 is 12288 + 4096 * 4096, so the transaction positions, one for each table number,
  // begin just past the shared regions of tables 1 to 4096.
  EXPECT_EQ(F.Table->GetLockOffset(ltTransaction), 16789504u + 3u);
  // Table numbers start at 1, so table 3 lies two regions after the first: 12289 + 8192 = 20481.
  // With a length of 4096, table 4 begins at 24577 and the regions do not overlap.
  EXPECT_EQ(F.Table->GetLockOffset(ltShared), 12289u + 2u * 4096u);
  EXPECT_EQ(F.Table->GetLockLength(ltWrite), 4096u);
}

TEST(TableTest, CandidateKeysMatchColumnsInOrder) {
  TableFixture F;
  TVXLColumn* A = F.AddColumn(F.Table, "A", DataTypeInteger);
  TVXLColumn* B = F.AddColumn(F.Table, "B", DataTypeInteger);
  std::unique_ptr<TVXLConstraint> PK(static_cast<TVXLConstraint*>(F.Table->Constraints().CreateItem()));
  PK->SetName("PK");
  PK->SetConstraintType(ctPrimaryKey);
  // The primary key is A, B in this order, the reverse of what the foreign key asks for below.
  for (TVXLColumn* C : {A, B}) {
    std::unique_ptr<TVXLConstraintColumn> P(static_cast<TVXLConstraintColumn*>(PK->Columns().CreateItem()));
    P->SetColumn(C);
    PK->Columns().AddOwned(std::move(P));
  }
  F.Table->Constraints().AddOwned(std::move(PK));
  // A foreign key of another table names T's columns B, A.
  TVXLBaseTable* Other = F.AddTable("O", 2);
  std::unique_ptr<TVXLConstraint> FK(static_cast<TVXLConstraint*>(Other->Constraints().CreateItem()));
  FK->SetName("FK");
  FK->SetConstraintType(ctForeignKey);
  // At first the foreign key names just its target table. The target columns are filled in once it
  // has been added to O.
  FK->SetTargetTable(F.Table);
  TVXLConstraint* Foreign = Other->Constraints().AddOwned(std::move(FK));
  for (TVXLColumn* C : {B, A}) {
    std::unique_ptr<TVXLTargetTableColumn> P(static_cast<TVXLTargetTableColumn*>(Foreign->TargetColumns().CreateItem()));
    P->SetColumn(C);
    Foreign->TargetColumns().AddOwned(std::move(P));
  }
  // T has a key over the same two columns, but as A, B; a candidate must match in order as well,
  // so B, A finds none. The message lists the columns in the order the foreign key gives them.
  ExpectVXLError(100, "There is an error in the metadata for the table T (No candidate keys exist in the T table for the foreign key columns [B,A])",
                 [&] { F.Table->FindCandidateKey(Foreign->TargetColumns()); });
  // The foreign key in O is enough to keep T from being dropped, even though no key of T matches
  // its columns.
  ExpectVXLError(201, "The table T cannot be dropped because it is still referenced by the table O",
                 [&] { F.Table->CheckNotReferenced(); });
}

}  // namespace
}  // namespace table_test
}  // namespace vxl::test
