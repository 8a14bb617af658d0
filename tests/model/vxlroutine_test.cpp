/*
 * Follows stored procedures and functions from their SQL text to their place in a schema. Define
 * carries a routine through the usual path: text set and prepared, parameters and result built
 * from it, module bound. The routine then stays with the caller until AddOwned puts it into one of
 * the schema's lists. Procedures and Functions are separate lists, but Routines is derived from
 * both, and unique names and the limit on their number hold across the two.
 */
#include <gtest/gtest.h>

#include "model/vxlcatalogtest.h"
#include "model/vxlroutine.h"

namespace vxl {
namespace routine_test {
namespace {

using test::ExpectVXLError;

class Routines : public catalogtest::TCatalogFixture {
 protected:
  template <typename T>
  std::unique_ptr<T> Define(const std::string& Name, const std::string& Text) {
    TVXLSchema* S = MainCatalog->DefaultSchema();
    // The list has to match T, because the item CreateItem returns is cast to T unchecked.
    TVXLConfigObjects& List = std::is_same_v<T, TVXLFunction> ? static_cast<TVXLConfigObjects&>(S->Functions())
                                                                : static_cast<TVXLConfigObjects&>(S->Procedures());
    std::unique_ptr<T> R(static_cast<T*>(List.CreateItem()));
    R->SetName(Name);
    R->SetRoutineNumber(MainCatalog->NextRoutineNumber());
    R->Body().SetText(Text);
    // BuildParams and BuildResult draw on the prepared definition, so Prepare has to come before
    // them.
    R->Body().Prepare();
    R->BuildParams();
    R->BuildResult();
    R->BindModule();
    return R;
  }
};

TEST_F(Routines, ParametersAndResultComeFromTheDefinition) {
  auto P = Define<TVXLProcedure>("P", "PROCEDURE P(IN A INTEGER, OUT B VARCHAR(10), INOUT C DECIMAL(20,2)) BEGIN END");
  ASSERT_EQ(P->Params().Count(), 3);
  const TVXLParamType Types[] = {ptInput, ptOutput, ptInputOutput};
  for (int32_t I = 0; I < 3; ++I) EXPECT_EQ(P->Params().GetItem(I)->ParamType(), Types[I]);
  EXPECT_EQ(P->Params().GetItem(1)->Name(), "B");
  EXPECT_EQ(P->Params().GetItem(1)->Length(), 10);
  EXPECT_EQ(P->Params().GetItem(2)->Scale(), 2);
  // A procedure still has a result object; ptUnknown and the empty name mark it as unused.
  EXPECT_EQ(P->Result().ParamType(), ptUnknown);
  EXPECT_EQ(P->Result().Name(), "");
  EXPECT_EQ(P->Implementation(), riSQL);

  auto F = Define<TVXLFunction>("F", "FUNCTION F(N INTEGER) RETURNS VARCHAR(20) BEGIN RETURN 'x'; END");
  EXPECT_EQ(F->Result().ParamType(), ptResult);
  EXPECT_EQ(F->Result().Name(), "Result");
  EXPECT_EQ(F->Result().DataType(), DataTypeCharacter);
  EXPECT_EQ(F->Result().Length(), 20);
  EXPECT_EQ(F->Body().GetDescription(), "function");
}

TEST_F(Routines, EqualityIgnoresNamesOfRoutinesAndParameters) {
  auto A = Define<TVXLProcedure>("A", "PROCEDURE A(IN X INTEGER) BEGIN END");
  auto B = Define<TVXLProcedure>("B", "procedure a(IN X INTEGER) BEGIN END");
  B->Params().GetItem(0)->SetName("Y");
  EXPECT_TRUE(A->IsEqual(*B));
  // Changed on the parameter itself, so the definition texts still agree and the difference has to
  // be found in the parameter list.
  B->Params().GetItem(0)->SetDataType(DataTypeBigInt);
  EXPECT_FALSE(A->IsEqual(*B));
}

TEST_F(Routines, ARecordCarriesEverythingAndRefusesARoutineNumberOutOfRange) {
  auto P = Define<TVXLProcedure>("P", "PROCEDURE P(IN A INTEGER) BEGIN END");
  TVXLMemoryStream S;
  P->SaveToStream(S);
  S.SetPosition(0);
  TVXLProcedure Back(&Config, MainCatalog.get());
  Back.LoadFromStream(S);
  EXPECT_TRUE(Back.IsEqual(*P));
  EXPECT_EQ(Back.RoutineNumber(), P->RoutineNumber());
  EXPECT_EQ(Back.Params().GetItem(0)->Name(), "A");

  // Saving writes the number unchecked; loading refuses it for being above 4096. For a user's
  // number the load passes and Validate does the refusing.
  P->SetRoutineNumber(4097);
  TVXLMemoryStream Bad;
  P->SaveToStream(Bad);
  Bad.SetPosition(0);
  TVXLProcedure Refused(&Config, MainCatalog.get());
  ExpectVXLError(100, "", [&] { Refused.LoadFromStream(Bad); });
}

TEST_F(Routines, NamesAreUniqueAcrossProceduresAndFunctions) {
  TVXLSchema* S = MainCatalog->DefaultSchema();
  S->Procedures().AddOwned(Define<TVXLProcedure>("R", "PROCEDURE R() BEGIN END"));
  ExpectVXLError(400, "", [&] {
    S->Functions().AddOwned(Define<TVXLFunction>("r", "FUNCTION r() RETURNS INTEGER BEGIN RETURN 1; END"));
  });
  // A table's name does not clash.
  S->Procedures().AddOwned(Define<TVXLProcedure>("Emp", "PROCEDURE Emp() BEGIN END"));
  // R and Emp; the refused function r is not left behind.
  EXPECT_EQ(S->Routines().Count(), 2);
}

TEST_F(Routines, AnExternalRoutineNeedsItsModule) {
  // Built by hand, since Define would call BindModule itself and throw before the check.
  auto P = std::unique_ptr<TVXLProcedure>(
      static_cast<TVXLProcedure*>(MainCatalog->DefaultSchema()->Procedures().CreateItem()));
  P->Body().SetText("PROCEDURE P(IN A INTEGER) EXTERNAL NAME Missing");
  P->Body().Prepare();
  ExpectVXLError(401, "The module Missing does not exist", [&] { P->BindModule(); });
  // Known from the text, even though the module was not found.
  EXPECT_EQ(P->Implementation(), riExternal);
}

TEST_F(Routines, ASchemaHoldsFewerThan4096Routines) {
  TVXLSchema* S = MainCatalog->DefaultSchema();
  // 4095 functions at once (one rebuild instead of one per function).
  S->Functions().SetCount(4095);
  // Brings the joint list up to date after SetCount. With 4095 routines in it, the next would be
  // the 4096th and is refused.
  S->RebuildRoutines();
  std::unique_ptr<TVXLProcedure> P(static_cast<TVXLProcedure*>(S->Procedures().CreateItem()));
  P->SetName("Last");
  ExpectVXLError(405, "The maximum number of routines has been reached (4096)",
                 [&] { S->Procedures().AddOwned(std::move(P)); });
  EXPECT_EQ(S->Procedures().Count(), 0);
  EXPECT_EQ(S->Routines().Count(), 4095);
}

TEST_F(Routines, TheDerivedListsKeepTheirSourcesOrder) {
  TVXLSchema* S = MainCatalog->DefaultSchema();
  auto Names = [](TVXLConfigObjects& L) {
    std::string R;
    // Adds a blank after each name, hence the blank that ends the expected texts.
    for (int32_t I = 0; I < L.Count(); ++I) R += L.Item(I)->Name() + " ";
    return R;
  };
  EXPECT_EQ(Names(S->VirtualTables()), "Emp Dept OldRow ");
  S->Procedures().AddOwned(Define<TVXLProcedure>("P1", "PROCEDURE P1() BEGIN END"));
  S->Functions().AddOwned(Define<TVXLFunction>("F1", "FUNCTION F1() RETURNS INTEGER BEGIN RETURN 1; END"));
  // Functions come first, although P1 was added before F1.
  EXPECT_EQ(Names(S->Routines()), "F1 P1 ");
  // Gone takes over the table before Remove detaches it, and frees it when the test ends, after
  // ClearReferences has run.
  std::unique_ptr<TVXLConfigObject> Gone(S->BaseTables().Item(0));
  S->BaseTables().Remove(Gone.get());
  EXPECT_EQ(Names(S->VirtualTables()), "Dept OldRow ");
  MainCatalog->ClearReferences();
}

}  // namespace
}  // namespace routine_test
}  // namespace vxl
