#include <gtest/gtest.h>

#include "model/vxlcatalogtest.h"
#include "model/vxlroutine.h"

namespace vxl {
namespace view_test {
namespace {

using catalogtest::ColumnOf;
using test::ExpectVXLError;

const char* const ColumnsInvalid =
    "There is an error in the metadata for the view V (The view columns are no longer valid and the view must be "
    "recreated)";

class Views : public catalogtest::TCatalogFixture {
 protected:
  Views() {
    T = catalogtest::AddTable(*MainCatalog, "T",
                              {{"A", DataTypeInteger},
                               {"B", DataTypeCharacter, SubTypeVarChar, 10},
                               {"C", DataTypeInteger},
                               {"D", DataTypeInteger}});
  }

  // A view defined and compiled as CREATE VIEW does: its columns come from
  // its prepared query.
  TVXLView* AddView(const std::string& Name, const std::string& Text, bool Updateable = false) {
    TVXLViews& List = MainCatalog->DefaultSchema()->Views();
    std::unique_ptr<TVXLView> V(static_cast<TVXLView*>(List.CreateItem()));
    V->SetName(Name);
    V->SetTableNumber(MainCatalog->NextTableNumber());
    V->Definition().SetText(Text);
    V->Definition().Prepare();
    if (Updateable) {
      MainCatalog->DefineDerivedTableColumns(V->Definition().Root(), V.get());
      V->SetUpdateable(true);
    } else {
      MainCatalog->DefineResultTable(V->Definition().Root(), V.get(), true, false);
    }
    TVXLView* Added = List.AddOwned(std::move(V));
    Added->Compile();
    return Added;
  }

  void AddColumnToT(const char* Name) {
    std::unique_ptr<TVXLColumn> C(static_cast<TVXLColumn*>(T->Columns().CreateItem()));
    C->SetName(Name);
    C->SetDataType(DataTypeInteger);
    T->Columns().AddOwned(std::move(C));
  }

  TVXLBaseTable* T = nullptr;
};

TEST_F(Views, AStarViewFailsTheColumnCheckAfterItsTableGainedAColumn) {
  TVXLView* Star = AddView("V", "SELECT * FROM T");
  TVXLView* Named = AddView("W", "SELECT a, B FROM T");
  EXPECT_EQ(Star->Columns().Count(), 5);
  AddColumnToT("E");
  Named->Compile();
  ExpectVXLError(100, ColumnsInvalid, [&] { Star->Compile(); });
}

TEST_F(Views, AChangedColumnTypeFailsEveryViewThatSelectsIt) {
  TVXLView* V = AddView("V", "SELECT A, B FROM T");
  TVXLView* Other = AddView("W", "SELECT A FROM T");
  ColumnOf(*T, "B")->SetLength(12);
  ExpectVXLError(100, ColumnsInvalid, [&] { V->Compile(); });
  Other->Compile();
}

TEST_F(Views, ComputedColumnsOfAnUpdateableViewAreNumberedAfterTheBaseColumns) {
  TVXLView* V = AddView("V", "SELECT A, A + 1 AS X, B, C * 2 AS Y FROM T", true);
  EXPECT_EQ(V->Columns().Count(), 5);
  EXPECT_EQ(ColumnOf(*V, "A")->MappedPosition(), 0);
  EXPECT_EQ(ColumnOf(*V, "X")->MappedPosition(), 5);
  EXPECT_EQ(ColumnOf(*V, "B")->MappedPosition(), 0);
  EXPECT_EQ(ColumnOf(*V, "Y")->MappedPosition(), 6);
  EXPECT_EQ(ColumnOf(*V, "B")->Origin(), "T.B");

  // A column of the view resolves to its base column; a computed one to its
  // mapped position.
  auto Q = NewExpr<TVXLCatalogQuery>("SELECT B, Y FROM V");
  Q->Prepare();
  const TVXLExprToken* List = Q->Root()->Arg(QueryArg::SelectList);
  EXPECT_EQ(List->Arg(0)->Arg(0)->ColumnId(), ColumnOf(*T, "B")->ID());
  EXPECT_EQ(List->Arg(0)->Arg(0)->ColumnNo(), 2);
  EXPECT_EQ(List->Arg(1)->Arg(0)->ColumnNo(), 6);
}

TEST_F(Views, DerivedTablesLiveApartAndNeverMarkTheCatalog) {
  MainCatalog->SetModified(false);
  auto Q = NewExpr<TVXLCatalogQuery>("SELECT D.A, D.S FROM (SELECT A, A + C AS S FROM T) D WHERE D.S > 1");
  Q->Prepare();
  TVXLSchema* S = MainCatalog->DefaultSchema();
  ASSERT_EQ(S->TemporaryViews().Count(), 1);
  TVXLView* D = S->TemporaryViews().GetItem(0);
  EXPECT_TRUE(D->Temporary());
  EXPECT_EQ(D->GetObjectTypeName(), "derived table");
  EXPECT_TRUE(D->Updateable());
  EXPECT_EQ(S->Views().Count(), 0);
  EXPECT_FALSE(MainCatalog->GetModified());
  const TVXLExprToken* Ref = catalogtest::FindToken(Q->Root(), TokenKind::TableReference, "D");
  EXPECT_EQ(D->Definition().Root(), Ref->Arg(TableRefArg::DerivedQuery));
  // A second statement reuses the derived table with its own tree.
  auto Q2 = NewExpr<TVXLCatalogQuery>("SELECT D.A FROM (SELECT A, A + C AS S FROM T) D");
  Q2->Prepare();
  EXPECT_EQ(S->TemporaryViews().Count(), 1);
  EXPECT_EQ(D->Definition().Root(),
            catalogtest::FindToken(Q2->Root(), TokenKind::TableReference, "D")->Arg(TableRefArg::DerivedQuery));
  D->Definition().SetRoot(nullptr);
}

// A derived table's correlation name is its query's own: it may be the
// name of a table or view, which every lookup by that name still finds.
TEST_F(Views, DerivedTablesNamedAfterTablesAndViewsLeaveThemAsTheyAre) {
  AddView("V", "SELECT A FROM T");
  TVXLSchema* S = MainCatalog->DefaultSchema();
  for (const char* Text : {"SELECT T.A FROM (SELECT A + 1 AS A FROM T) T", "SELECT v.A FROM (SELECT C AS A FROM T) v"}) {
    SCOPED_TRACE(Text);
    auto Q = NewExpr<TVXLCatalogQuery>(Text);
    Q->Prepare();
    ASSERT_EQ(S->TemporaryViews().Count(), 1);
    const std::string Given = S->TemporaryViews().GetItem(0)->Name();
    EXPECT_FALSE(SameText(Given, "T"));
    EXPECT_FALSE(SameText(Given, "V"));
    EXPECT_EQ(MainCatalog->FindTableOrView(S, "T", true, true, nullptr), T);
    EXPECT_EQ(MainCatalog->FindTableOrView(S, "V", true, true, nullptr), S->Views().GetItem(0));
  }
  EXPECT_EQ(S->TemporaryViews().Count(), 0);
}

// A table made under the name of a derived table that a statement keeps
// (another session's CREATE TABLE) is what every lookup by that name finds
// and what statements naming it read; the statement's own reference still
// finds its derived table.
TEST_F(Views, ATableMadeUnderAKeptDerivedTablesNameIsWhatTheNameFinds) {
  TVXLSchema* S = MainCatalog->DefaultSchema();
  auto Kept = NewExpr<TVXLCatalogQuery>("SELECT E.A FROM (SELECT A + 1 AS A FROM T) E");
  Kept->Prepare();
  ASSERT_EQ(S->TemporaryViews().Count(), 1);
  TVXLView* Derived = S->TemporaryViews().GetItem(0);
  EXPECT_EQ(MainCatalog->FindTableOrView(S, "E", true, false, nullptr), nullptr);
  TVXLBaseTable* E = catalogtest::AddTable(*MainCatalog, "E", {{"Z", DataTypeInteger}});
  EXPECT_EQ(MainCatalog->FindTableOrView(S, "E", true, true, nullptr), E);
  const TVXLExprToken* Ref = catalogtest::FindToken(Kept->Root(), TokenKind::TableReference, Derived->Name());
  ASSERT_NE(Ref, nullptr);
  EXPECT_EQ(MainCatalog->FindReferencedTable(Ref, true, nullptr), Derived);
  auto Other = NewExpr<TVXLCatalogQuery>("SELECT Z FROM E");
  Other->Prepare();
  EXPECT_EQ(ColumnOf(*E, "Z")->ID(), catalogtest::FindToken(Other->Root(), TokenKind::ColumnReference, "Z")->ColumnId());
  ExpectVXLError(401, "", [&] { NewExpr<TVXLCatalogQuery>("SELECT A FROM E")->Prepare(); });
}

// A definition stored while a DECIMAL scale above the type's four places
// was taken (as 0) compiles as it did: only a client's statement is
// refused for it.
TEST_F(Views, AStoredDefinitionWithADecimalScaleAboveFourStillCompiles) {
  TVXLView* V = AddView("V", "SELECT CAST(A AS DECIMAL(10,6)) AS X FROM T");
  EXPECT_EQ(ColumnOf(*V, "X")->DataType(), DataTypeDecimal);
  EXPECT_EQ(ColumnOf(*V, "X")->Scale(), 0);
  V->Compile();
}

TEST_F(Views, ViewNamesAreUniqueAmongTablesAndViews) {
  AddView("V", "SELECT A FROM T");
  ExpectVXLError(400, "", [&] { AddView("T", "SELECT A FROM T"); });
  ExpectVXLError(400, "", [&] { catalogtest::AddTable(*MainCatalog, "v", {{"X", DataTypeInteger}}); });
  EXPECT_EQ(MainCatalog->DefaultSchema()->Views().Count(), 1);
}

TEST_F(Views, AViewSurvivesItsRecord) {
  TVXLView* V = AddView("V", "SELECT A, B FROM T WHERE C > 1");
  V->SetWithCheck(true);
  TVXLMemoryStream S;
  V->SaveToStream(S);
  S.SetPosition(0);
  TVXLView Back(&Config, MainCatalog.get());
  Back.LoadFromStream(S);
  EXPECT_TRUE(Back.IsEqual(*V));
  EXPECT_TRUE(Back.WithCheck());
  EXPECT_EQ(Back.Definition().SQLText(), V->Definition().SQLText());
  EXPECT_EQ(Back.Columns().Count(), 3);
}

TEST_F(Views, TablesViewsAndDerivedTablesKeepTheirOwnGrantLists) {
  TVXLView* V = AddView("V", "SELECT A FROM T");
  V->GrantDefaultPrivileges();
  auto Q = NewExpr<TVXLCatalogQuery>("SELECT D.A FROM (SELECT A FROM T) D");
  Q->Prepare();
  TVXLView* D = MainCatalog->DefaultSchema()->TemporaryViews().GetItem(0);
  TVXLView Loaded(&Config, MainCatalog.get());
  TVXLMemoryStream S;
  V->SaveToStream(S);
  S.SetPosition(0);
  Loaded.LoadFromStream(S);
  struct TCase {
    TVXLPrivilegedConfigObject* Obj;
    const char* Table;
    bool IsView;
  };
  for (const TCase& C : {TCase{T, "TablePrivileges", false}, TCase{V, "ViewPrivileges", true},
                         TCase{D, "ViewPrivileges", true}, TCase{&Loaded, "ViewPrivileges", true}}) {
    SCOPED_TRACE(C.Obj->GetObjectTypeName());
    EXPECT_EQ(C.Obj->Privileges().GetInformationTableName(), C.Table);
    EXPECT_EQ(dynamic_cast<TVXLViewPrivileges*>(&C.Obj->Privileges()) != nullptr, C.IsView);
    EXPECT_EQ(dynamic_cast<TVXLTablePrivileges*>(&C.Obj->Privileges()) != nullptr, !C.IsView);
  }
  // The grants read back into the view's own list.
  EXPECT_GT(V->Privileges().Count(), 0);
  EXPECT_TRUE(Loaded.Privileges().IsEqual(V->Privileges()));
}

// A derived table points into the tree of the statement that holds its
// sub-query: when that tree goes, the derived table goes first, so that the
// catalog's list never holds one pointing at freed tokens (each step below
// reads the trees of the derived tables left, as later code does).
TEST_F(Views, DerivedTablesLeaveWithTheTreeTheyPointInto) {
  TVXLTemporaryViews& Derived = MainCatalog->DefaultSchema()->TemporaryViews();
  auto TouchAll = [&] {
    for (int32_t I = 0; I < Derived.Count(); ++I) {
      TVXLView* D = Derived.GetItem(I);
      D->Compile();
      EXPECT_FALSE(D->Definition().BuildText(nullptr, false, false, false).empty());
    }
  };
  const std::string Nested = "SELECT D.A FROM (SELECT E.A FROM (SELECT A, C FROM T) E) D";

  // Freed with the statement, nested ones included.
  auto Q = NewExpr<TVXLCatalogQuery>(Nested);
  Q->Prepare();
  EXPECT_EQ(Derived.Count(), 2);
  Q.reset();
  EXPECT_EQ(Derived.Count(), 0);
  TouchAll();
  MainCatalog->SetModified(false);

  // Reprepared or given another text, the statement lets go of the old
  // tree's derived tables and makes its own again.
  Q = NewExpr<TVXLCatalogQuery>(Nested);
  Q->Prepare();
  Q->Reprepare();
  EXPECT_EQ(Derived.Count(), 2);
  TouchAll();
  Q->SetText("SELECT A FROM T");
  EXPECT_EQ(Derived.Count(), 0);
  Q->Prepare();
  EXPECT_EQ(Derived.Count(), 0);
  EXPECT_FALSE(MainCatalog->GetModified());

  // Reused by a second statement of the same query, the derived table
  // stays while that one holds it. A statement whose query differs gets a
  // table of its own under another name, its reference keeping the alias.
  auto Q1 = NewExpr<TVXLCatalogQuery>("SELECT D.A FROM (SELECT A FROM T) D");
  auto Q2 = NewExpr<TVXLCatalogQuery>("SELECT D.A FROM (SELECT A FROM T) D");
  auto Q3 = NewExpr<TVXLCatalogQuery>("SELECT D.K FROM (SELECT C AS K FROM T WHERE C > 1) D");
  Q1->Prepare();
  Q2->Prepare();
  ASSERT_EQ(Derived.Count(), 1);
  Q3->Prepare();
  ASSERT_EQ(Derived.Count(), 2);
  const TVXLExprToken* Own = nullptr;
  catalogtest::ForEachToken(Q3->Root(), [&](TVXLExprToken* T) {
    if (T->Kind == TokenKind::TableReference && T->Code == ClauseCode::DerivedTable) Own = T;
  });
  ASSERT_NE(Own, nullptr);
  EXPECT_EQ(Own->Alias(), "D");
  EXPECT_EQ(Derived.GetItem(1)->Name(), Own->Name);
  EXPECT_NE(Own->Name, "D");
  Q1.reset();
  ASSERT_EQ(Derived.Count(), 2);
  TouchAll();
  EXPECT_EQ(Derived.GetItem(0)->Definition().Root(),
            catalogtest::FindToken(Q2->Root(), TokenKind::TableReference, "D")->Arg(TableRefArg::DerivedQuery));
  Q2.reset();
  EXPECT_EQ(Derived.Count(), 1);
  Q3.reset();
  EXPECT_EQ(Derived.Count(), 0);

  // A view whose query holds a sub-query: recompiled, it keeps one derived
  // table; dropped, it takes it along. A view left in the catalog goes with
  // it when the catalog is freed.
  TVXLView* V = AddView("V", "SELECT D.A FROM (SELECT A FROM T) D");
  EXPECT_EQ(Derived.Count(), 1);
  V->Compile();
  EXPECT_EQ(Derived.Count(), 1);
  TouchAll();
  MainCatalog->DefaultSchema()->Views().Remove(V);
  delete V;
  EXPECT_EQ(Derived.Count(), 0);
  AddView("W", "SELECT D.A FROM (SELECT A FROM T) D");
  EXPECT_EQ(Derived.Count(), 1);
}

// Every tree that resolves a derived table is one use of it, told apart by
// the number the catalog gave it, never by the address of its sub-query: a
// tree freed and a new one made at the same address are two uses, and the
// table stays until the last goes.
TEST_F(Views, EachUseOfADerivedTableCountsWhateverItsSubQuerysAddress) {
  TVXLTemporaryViews& Derived = MainCatalog->DefaultSchema()->TemporaryViews();
  auto Q = NewExpr<TVXLCatalogQuery>("SELECT D.A FROM (SELECT A FROM T) D");
  Q->Prepare();
  ASSERT_EQ(Derived.Count(), 1);
  const int32_t ID = Derived.GetItem(0)->ID();
  const TVXLExprToken* Sub =
      catalogtest::FindToken(Q->Root(), TokenKind::TableReference, "D")->Arg(TableRefArg::DerivedQuery);
  EXPECT_EQ(MainCatalog->DerivedTableUseCount(ID), 1);
  // A second tree at the very address of the first one's sub-query.
  const uint64_t Again = MainCatalog->AddDerivedTableUse(ID, Sub);
  EXPECT_EQ(MainCatalog->DerivedTableUseCount(ID), 2);
  Q.reset();
  ASSERT_EQ(Derived.Count(), 1) << "the table went while a use was left";
  EXPECT_EQ(Derived.GetItem(0)->Definition().Root(), Sub);
  EXPECT_TRUE(MainCatalog->RemoveDerivedTable(ID, Again));
  EXPECT_EQ(Derived.Count(), 0);
  EXPECT_EQ(MainCatalog->DerivedTableUseCount(ID), 0);
  // A use ends once.
  EXPECT_FALSE(MainCatalog->RemoveDerivedTable(ID, Again));
}

}  // namespace
}  // namespace view_test
}  // namespace vxl
