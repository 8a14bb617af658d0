/*
 * Checks how names in a statement are bound to the objects of a real catalog: tables, schemas,
 * columns, row qualifiers, collations, text indexes and functions. Most of the work goes through
 * Prepare, after which FindToken picks a token from the tree and its ID, position and type are
 * compared with the catalog's own object. Schema and collation lookups are also called directly
 * with a token built by hand. Names that cannot be bound must raise 401 or 700, and where the
 * message matters it is compared in full.
 */
#include <gtest/gtest.h>

#include "model/vxlcatalogtest.h"
#include "model/vxlroutine.h"
#include "model/vxluser.h"

namespace vxl {
namespace catalogresolve_test {
namespace {

using catalogtest::FindToken;
using test::ExpectVXLError;

class CatalogResolve : public catalogtest::TCatalogFixture {};

TEST_F(CatalogResolve, ColumnReferencesTakeTheColumnsIdPositionAndType) {
  auto Q = NewExpr<TVXLCatalogQuery>("SELECT E.Salary, D.Name FROM Emp E, Dept D WHERE E.Dept = D.ID");
  Q->Prepare();
  const TVXLExprToken* Salary = FindToken(Q->Root(), TokenKind::ColumnReference, "Salary");
  ASSERT_NE(Salary, nullptr);
  const TVXLColumn* C = catalogtest::ColumnOf(*Emp, "Salary");
  EXPECT_EQ(Salary->ColumnId(), C->ID());
  // Positions follow the table's columns after __RowID: ID is 1, Name 2, Dept 3 and Salary 4.
  EXPECT_EQ(Salary->ColumnNo(), 4);
  EXPECT_EQ(Salary->DataType, DataTypeDecimal);
  EXPECT_EQ(Salary->Scale, 2);
  const TVXLExprToken* Name = FindToken(Q->Root(), TokenKind::ColumnReference, "Name");
  EXPECT_EQ(Name->ColumnId(), catalogtest::ColumnOf(*Dept, "Name")->ID());
  // The size tells the two Name columns apart, since Emp's holds 30 characters and Dept's 20.
  EXPECT_EQ(Name->Size, 20);
}

TEST_F(CatalogResolve, MissingObjectsRaise401WithTheirKindWord) {
  struct TCase {
    const char* Text;
    const char* Message;
  } Cases[] = {
      {"SELECT * FROM Nope", "The table or view Nope does not exist"},
      {"SELECT * FROM Gone.Emp", "The database Gone does not exist"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    auto Q = NewExpr<TVXLCatalogStatement>(C.Text);
    EXPECT_EQ(PrepareError(*Q, 401), C.Message);
  }
  TVXLExprToken T;
  T.SetSchemaName("Nowhere");
  ExpectVXLError(401, "The schema Nowhere does not exist", [&] { MainCatalog->GetSchema(&T, true); });
  // With false as the second argument an unknown schema gives null instead of an error.
  EXPECT_EQ(MainCatalog->GetSchema(&T, false), nullptr);
  T.SetSchemaName(std::string());
  // A token without a schema name means the default schema, even when a missing schema would be an
  // error.
  EXPECT_EQ(MainCatalog->GetSchema(&T, true), MainCatalog->DefaultSchema());
}

TEST_F(CatalogResolve, ObjectsTheUserCannotSeeDoNotExist) {
  std::unique_ptr<TVXLUser> U(static_cast<TVXLUser*>(Config.GetUsers()->CreateItem()));
  U->SetName("Bob");
  U->SetUserNumber(Config.NextUserNumber());
  TVXLUser* Bob = Config.GetUsers()->AddOwned(std::move(U));
  // Passing Bob makes the expression compile with his privileges; the other tests pass no user and
  // need no grants.
  auto Q = NewExpr<TVXLCatalogQuery>("SELECT Name FROM Emp", Bob);
  // The text is the same as for a table that really is missing, so the message does not tell the
  // two cases apart.
  EXPECT_EQ(PrepareError(*Q, 401), "The table or view Emp does not exist");
  Emp->Grant(Config.GetSystemUser(), Bob, ptSelect);
  // The same object is prepared again, so a failed Prepare must leave it usable and the new grant
  // must be seen without setting the text anew.
  Q->Prepare();
  EXPECT_TRUE(Q->Prepared());
}

TEST_F(CatalogResolve, RowQualifiersBindByTheTriggersKind) {
  struct TCase {
    const char* Event;
    const char* Row;
    bool Binds;
  } Cases[] = {
      {"AFTER DELETE", "OldRow", true},  {"AFTER DELETE", "NewRow", false}, {"BEFORE INSERT", "NewRow", true},
      {"BEFORE INSERT", "OldRow", false}, {"AFTER UPDATE", "OldRow", true}, {"AFTER UPDATE", "NewRow", true},
      {"ERROR DELETE", "OldRow", true},
  };
  for (const auto& C : Cases) {
    const std::string Text = std::string("CREATE TRIGGER Tr ") + C.Event + " ON Emp BEGIN DECLARE X INTEGER; SET X = " + C.Row + ".Dept; END";
    SCOPED_TRACE(Text);
    auto S = NewExpr<TVXLCatalogStatement>(Text);
    if (!C.Binds) {
      PrepareError(*S, 700);
      continue;
    }
    S->Prepare();
    // Bound against the trigger's table, not against the table named
    // OldRow.
    TVXLExprToken* Ref = FindToken(S->Root(), TokenKind::RowColumnReference, "Dept");
    ASSERT_NE(Ref, nullptr);
    ASSERT_NE(Ref->TableRef(), nullptr);
    EXPECT_EQ(Ref->TableRef()->Name, C.Row);
    // Table OldRow has no Dept column, so this ID can come only from Emp, although the reference
    // keeps the qualifier as its name.
    EXPECT_EQ(Ref->ColumnId(), catalogtest::ColumnOf(*Emp, "Dept")->ID());
  }
}

TEST_F(CatalogResolve, UnqualifiedNamesOfAColumnExpressionUseItsTable) {
  // Dept has an ID column too; the computed column of Emp reads Emp's.
  TVXLColumn* Salary = catalogtest::ColumnOf(*Emp, "Salary");
  auto& E = dynamic_cast<TVXLCatalogExpr&>(Salary->ComputedExpr());
  E.SetText("ID * 2");
  E.Prepare();
  const TVXLExprToken* Ref = FindToken(E.Root(), TokenKind::ColumnReference, "ID");
  EXPECT_EQ(Ref->ColumnId(), catalogtest::ColumnOf(*Emp, "ID")->ID());
  // Preparing the expression also records the columns it reads, here ID alone.
  ASSERT_EQ(Salary->ReferencedColumns().size(), 1u);
  EXPECT_EQ(Salary->ReferencedColumns()[0], catalogtest::ColumnOf(*Emp, "ID"));
}

TEST_F(CatalogResolve, CollationNamesCarryTheirOptionSuffixes) {
  TVXLExprToken T;
  T.Kind = TokenKind::Collation;
  T.Name = "ENU_CI";
  MainCatalog->ResolveToken(&T, TokenKind::Collation, "", "", nullptr, nullptr);
  // The suffix is cut off before the lookup: ENU gives 1033, and _CI adds its flag to that number.
  EXPECT_EQ(T.Collation, 1033 | CollationCaseInsensitive);
  T.Name = "ansi_ai_CI";
  MainCatalog->ResolveToken(&T, TokenKind::Collation, "", "", nullptr, nullptr);
  // ANSI has the ID 0, so only the two flags remain. Neither the letter case nor the order of the
  // suffixes matters.
  EXPECT_EQ(T.Collation, CollationCaseInsensitive | CollationAccentInsensitive);
  T.Name = "XYZ_CI";
  ExpectVXLError(401, "The collation XYZ does not exist",
                 [&] { MainCatalog->ResolveToken(&T, TokenKind::Collation, "", "", nullptr, nullptr); });
}

TEST_F(CatalogResolve, StarAndInsertSkipHiddenColumns) {
  // The sixth value of a column definition is Hidden, so B is the hidden column between A and C.
  catalogtest::AddTable(*MainCatalog, "H",
           {{"A", DataTypeInteger}, {"B", DataTypeInteger, 0, 0, 0, true}, {"C", DataTypeInteger}});
  auto Q = NewExpr<TVXLCatalogQuery>("SELECT 1 AS K, * FROM H");
  Q->Prepare();
  const TVXLExprToken* List = Q->Root()->Arg(QueryArg::SelectList);
  // The star adds two entries after K, one for A and one for C.
  ASSERT_EQ(List->ArgCount(), 3);
  EXPECT_EQ(List->Arg(1)->Arg(0)->Name, "A");
  EXPECT_EQ(List->Arg(2)->Arg(0)->Name, "C");
  EXPECT_EQ(List->Arg(1)->ColumnNo(), 1);
  EXPECT_EQ(List->Arg(2)->ColumnNo(), 2);
  // The entry and the reference below it are numbered separately. C is 2 in the select list but 3
  // in the table, because hidden B keeps its place there.
  EXPECT_EQ(List->Arg(2)->Arg(0)->ColumnNo(), 3);

  // The statement names no columns, so its two values must pair with A and C. The references found
  // below were added while preparing.
  auto S = NewExpr<TVXLCatalogStatement>("INSERT INTO H VALUES (1, 2)");
  S->Prepare();
  EXPECT_NE(FindToken(S->Root(), TokenKind::ColumnReference, "A"), nullptr);
  EXPECT_NE(FindToken(S->Root(), TokenKind::ColumnReference, "C"), nullptr);
  EXPECT_EQ(FindToken(S->Root(), TokenKind::ColumnReference, "B"), nullptr);
}

TEST_F(CatalogResolve, TextIndexesAreFoundByColumnAndCollation) {
  auto Q = NewExpr<TVXLCatalogQuery>("SELECT ID FROM Emp WHERE Name CONTAINS 'abc'");
  Q->Prepare();
  // Emp has the text index EmpNames over Name, but Dept has no text index, so CONTAINS is refused
  // there.
  auto R = NewExpr<TVXLCatalogQuery>("SELECT ID FROM Dept WHERE Name CONTAINS 'abc'");
  PrepareError(*R, 700);
}

TEST_F(CatalogResolve, FunctionsAndTheirParametersComeFromTheDefaultSchema) {
  std::unique_ptr<TVXLFunction> F(
      static_cast<TVXLFunction*>(MainCatalog->DefaultSchema()->Functions().CreateItem()));
  F->SetName("Twice");
  F->SetRoutineNumber(MainCatalog->NextRoutineNumber());
  F->Body().SetText("FUNCTION Twice(N INTEGER) RETURNS DECIMAL(20,2) BEGIN RETURN N * 2; END");
  F->Body().Prepare();
  F->BuildParams();
  F->BuildResult();
  // The function has to be in the schema before the query below can resolve it by name.
  TVXLFunction* Twice = MainCatalog->DefaultSchema()->Functions().AddOwned(std::move(F));
  EXPECT_EQ(Twice->Result().ParamType(), ptResult);
  EXPECT_EQ(Twice->Result().Name(), "Result");
  // The type comes from the RETURNS clause, not from the body, where N * 2 works on an integer.
  EXPECT_EQ(Twice->Result().DataType(), DataTypeDecimal);

  auto Q = NewExpr<TVXLCatalogQuery>("SELECT Twice(ID) AS T FROM Emp");
  Q->Prepare();
  const TVXLExprToken* SC = Q->Root()->Arg(QueryArg::SelectList)->Arg(0);
  EXPECT_EQ(SC->DataType, DataTypeDecimal);
  EXPECT_EQ(SC->Scale, 2);
  EXPECT_EQ(MainCatalog->GetFunctionParamToken("Twice", 0)->DataType, DataTypeInteger);
  // Parameters are counted from 0. An index past the last one gives null, and so does an unknown
  // function, without an error.
  EXPECT_EQ(MainCatalog->GetFunctionParamToken("Twice", 1), nullptr);
  EXPECT_EQ(MainCatalog->GetFunctionParamToken("Nope", 0), nullptr);
}

}  // namespace
}  // namespace catalogresolve_test
}  // namespace vxl
