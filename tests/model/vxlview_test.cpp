#include <gtest/gtest.h>

#include "model/vxlcatalogtest.h"
#include "model/vxlroutine.h"

namespace vxl {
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
  EXPECT_EQ(List->Arg(0)->Arg(0)->ColumnId, ColumnOf(*T, "B")->ID());
  EXPECT_EQ(List->Arg(0)->Arg(0)->ColumnNo, 2);
  EXPECT_EQ(List->Arg(1)->Arg(0)->ColumnNo, 6);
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

}  // namespace
}  // namespace vxl
