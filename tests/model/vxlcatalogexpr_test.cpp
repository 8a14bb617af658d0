/*
 * Checks how expressions tied to a catalog are compiled: which database is current while names are
 * resolved, which grammar and result type apply, and when a change marks the catalog as modified.
 * The expression tests set a text and then call Prepare or PrepareError, on statements from
 * NewExpr or on expressions owned by a column, trigger or job. The fixture's event handlers record
 * the databases entered and left, and open the Other catalog on first entry. The last test follows
 * a transaction flag from the database entry down to a table.
 */
#include <gtest/gtest.h>

#include "model/vxlcatalogtest.h"
#include "model/vxljob.h"
#include "model/vxlroutine.h"
#include "model/vxltrigger.h"

namespace vxl {
namespace catalogexpr_test {
namespace {

using catalogtest::FindToken;

class CatalogExpr : public catalogtest::TCatalogFixture {};

// Two of the cases fail while compiling, so leaving the database is checked on the error path as
// well as on success.
TEST_F(CatalogExpr, EveryDatabaseEnteredIsLeftAgain) {
  struct TCase {
    const char* Text;
    int32_t Error;
  } Cases[] = {
      {"SELECT X FROM Other.T", 0},
      {"SELECT X FROM Other.T WHERE X IN (SELECT X FROM Other.T)", 0},
      {"SELECT Nope FROM Other.T", 401},
      {"SELECT X FROM Other.T WHERE X = 'a' + 1", 700},
      {"SELECT E.ID FROM Emp E, Other.T O WHERE O.X = E.ID", 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    // The lists belong to the fixture and would otherwise carry the names of earlier cases into
    // this one.
    Entered.clear();
    Left.clear();
    auto S = NewExpr<TVXLCatalogStatement>(C.Text);
    if (C.Error != 0) {
      PrepareError(*S, C.Error);
    } else {
      S->Prepare();
      S->ValidateDependencies();
    }
    EXPECT_FALSE(Entered.empty());
    // With \"Other\" as the sole name in both lists, equality means that there were as many exits
    // as entries.
    EXPECT_EQ(Entered, Left);
    for (const auto& Name : Entered) EXPECT_EQ(Name, "Other");
    EXPECT_EQ(S->CurrentCatalog(), MainCatalog.get());
  }
}

TEST_F(CatalogExpr, AColumnOfAnotherDatabaseResolvesInItsCatalog) {
  auto S = NewExpr<TVXLCatalogStatement>("SELECT X FROM Other.T");
  S->Prepare();
  const TVXLExprToken* X = FindToken(S->Root(), TokenKind::ColumnReference, "X");
  // The expected column is looked up in OtherCatalog directly, so an ID taken from the statement's
  // own catalog would not do.
  EXPECT_EQ(X->ColumnId(), catalogtest::ColumnOf(*static_cast<TVXLVirtualTable*>(
                                                    OtherCatalog->DefaultSchema()->BaseTables().FindByName("T", true)),
                                                "X")
                             ->ID());
  S->ValidateDependencies();
}

TEST_F(CatalogExpr, TheKindOfExpressionDecidesGrammarAndResultType) {
  TVXLColumn* Salary = catalogtest::ColumnOf(*Emp, "Salary");
  auto& Default = dynamic_cast<TVXLCatalogExpr&>(Salary->DefaultExpr());
  EXPECT_EQ(Default.GetDescription(), "default column expression");
  // User-defined functions are not allowed in column expressions.
  Default.SetText("Twice(1)");
  EXPECT_NE(PrepareError(Default, 700).find("default column expression"), std::string::npos);
  Default.SetText("'text'");
  PrepareError(Default, 700);
  Default.SetText("12.5");
  Default.Prepare();

  std::unique_ptr<TVXLTrigger> Tr(static_cast<TVXLTrigger*>(Emp->Triggers().CreateItem()));
  Tr->SetName("Tr");
  Tr->SetActionTime(atAfter);
  Tr->SetActionType(taUpdate);
  // AddOwned takes the ownership and leaves Tr empty, so the trigger is reached through the
  // returned pointer from here on.
  TVXLTrigger* Trigger = Emp->Triggers().AddOwned(std::move(Tr));
  auto& When = dynamic_cast<TVXLCatalogExpr&>(Trigger->Condition());
  // A trigger condition must be Boolean; a check condition need not be.
  EXPECT_EQ(When.GetDescription(), "check constraint expression");
  When.SetText("'text'");
  PrepareError(When, 700);
  When.SetText("ID > 1");
  When.Prepare();
  EXPECT_EQ(dynamic_cast<TVXLCatalogExpr&>(Trigger->Body()).GetDescription(), "trigger");
}

TEST_F(CatalogExpr, ChangingOrUnpreparingMetadataSqlMarksTheCatalog) {
  TVXLColumn* Salary = catalogtest::ColumnOf(*Emp, "Salary");
  // Building the tables may have set the flag already; clearing it ties the next check to SetText
  // alone.
  MainCatalog->SetModified(false);
  Salary->DefaultExpr().SetText("1");
  EXPECT_TRUE(MainCatalog->GetModified());
  Salary->DefaultExpr().Prepare();
  // SetText has left the flag set, so without this reset the check after Unprepare would prove
  // nothing.
  MainCatalog->SetModified(false);
  dynamic_cast<TVXLCatalogExpr&>(Salary->DefaultExpr()).Unprepare();
  EXPECT_TRUE(MainCatalog->GetModified());
}

TEST_F(CatalogExpr, AJobCompilesInTheConfigurationDatabase) {
  TVXLCatalog ConfigCatalog(&Config);
  AttachCatalog(*Config.ConfigurationDatabase(), &ConfigCatalog);
  {
    std::unique_ptr<TVXLFunction> F(static_cast<TVXLFunction*>(ConfigCatalog.DefaultSchema()->Functions().CreateItem()));
    F->SetName("Twice");
    F->Body().SetText("FUNCTION Twice(N INTEGER) RETURNS INTEGER BEGIN RETURN N * 2; END");
    // The parameters and the result are built from the prepared body, so Prepare has to come
    // before BuildParams and BuildResult.
    F->Body().Prepare();
    F->BuildParams();
    F->BuildResult();
    ConfigCatalog.DefaultSchema()->Functions().AddOwned(std::move(F));
  }
  TVXLJob Job(&Config);
  EXPECT_EQ(Job.Body().GetDescription(), "job");
  Job.Body().SetText("JOB J BEGIN DECLARE X INTEGER; SET X = Twice(2); END");
  Job.Body().Prepare();
  // The job was given only the configuration, yet its body compiles against the catalog attached
  // to the configuration database, where Twice lives.
  EXPECT_EQ(Job.Body().CurrentCatalog(), &ConfigCatalog);
  // A procedure of the Main database does not see the function.
  auto P = NewExpr<TVXLProcedureRoutine>("PROCEDURE P() BEGIN DECLARE X INTEGER; SET X = Twice(2); END");
  EXPECT_EQ(PrepareError(*P, 401), "The function Twice does not exist");
  // ConfigCatalog is a local and dies before the fixture's Config, which must not keep a pointer
  // to it.
  AttachCatalog(*Config.ConfigurationDatabase(), nullptr);
}

TEST_F(CatalogExpr, TheDatabaseEntryPassesItsLockStateToTheTransactionTables) {
  EXPECT_EQ(Main->TransactionTables(), &MainCatalog->DefaultSchema()->TransactionTables());
  EXPECT_EQ(MainCatalog->GetDatabase(), Main);
  // Emp has to be in the list first, because the state bit is passed on to the tables that the
  // list holds.
  MainCatalog->DefaultSchema()->TransactionTables().Add(Emp);
  Main->SetInTransaction();
  EXPECT_TRUE(Emp->IsStateBitSet(0));
  Main->ClearInTransaction();
  EXPECT_FALSE(Emp->IsStateBitSet(0));
  MainCatalog->DefaultSchema()->TransactionTables().Clear();
}

}  // namespace
}  // namespace catalogexpr_test
}  // namespace vxl
