// MIGRATE DATABASE FROM with the test migrator module: the objects it
// describes are created through ordinary statements, with or without their
// rows; a stop creates nothing further.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "local/execution/vxlstmtmgr.h"
#include "model/vxlcursor.h"
#include "model/vxlroutine.h"
#include "model/vxltextfilter.h"
#include "model/vxlview.h"
#include "vxldefinitiontest.h"

namespace vxl::test {
namespace migrate_test {
namespace {

// Registers a migrator module under the name Mig, runs the MIGRATE statement against the fixture's
// database and inspects what it left there. SetUp puts the module file in place before it adds the
// configuration entry; Exec runs a statement for its effect, and Count reads rows back through
// SQL, while schema objects are looked up directly. The stop comes from a progress handler that
// refuses to continue, and an unregistered name covers the error and its log entry.
class Migration : public DefinitionTest {
 protected:
  void SetUp() override {
    // copy_file makes no directories, so the config folder must exist by now; a module file
    // already there is replaced. A is used only after the base SetUp.
    sfs::copy_file(std::string(VXL_TEST_MODULE_DIR) + "/vxltestmigrate.so", Folder.Path + "/config/vxltestmigrate.so",
                   sfs::copy_options::overwrite_existing);
    DefinitionTest::SetUp();
    TVXLConfig& C = A->Configuration();
    A->ConfigManager().BeginUpdate();
    std::unique_ptr<TVXLMigrator> M(static_cast<TVXLMigrator*>(C.Migrators().CreateItem()));
    M->SetName("Mig");
    M->SetModuleName("vxltestmigrate");
    C.Migrators().AddOwned(std::move(M));
    A->ConfigManager().EndUpdate();
  }
  // C is declared last and so destroyed first: the cursor goes before the statement that produced
  // it.
  void Exec(const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> S(Db->PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> C(S->Execute());
  }
  // Table is pasted in after FROM, so a caller can add a condition to it, as in "Customers WHERE
  // Name = 'c2'".
  int32_t Count(const std::string& Table) {
    std::unique_ptr<TVXLStatementManager> S(Db->PrepareStatement("SELECT COUNT(*) FROM " + Table));
    std::unique_ptr<TVXLCursor> C(S->Execute());
    std::unique_ptr<TVXLCursorRow> Row = C->CreateRow();
    C->First();
    C->GetCurrentRow(*Row, false);
    TVXLCursorColumns& Visible = C->CursorColumns();
    // Row values are indexed by source column, not by visible position, so the first visible
    // column is mapped back; with none visible, index 1 is read.
    const int32_t Column = Visible.Count() > 0 ? Visible.GetColumn(0)->GetSourceColumn()->Index() : 1;
    return Row->RowValues().GetValue(Column)->GetAsInteger();
  }
};

TEST_F(Migration, WithDataCreatesEveryObjectAndFillsTheTables) {
  Exec("MIGRATE DATABASE FROM Mig WITH DATA");
  ASSERT_NE(FindTable("Customers"), nullptr);
  ASSERT_NE(FindTable("Orders"), nullptr);
  EXPECT_EQ(Count("Customers"), 3);
  EXPECT_EQ(Count("Orders"), 2);
  EXPECT_EQ(Count("Customers WHERE Name = 'c2'"), 1);
  EXPECT_NE(FindTable("Customers")->Indexes().FindByName("ByName", false), nullptr);
  EXPECT_NE(FindTable("Orders")->Triggers().FindByName("Stamp", false), nullptr);
  EXPECT_NE(Schema().Views().FindByName("CustomerNames", false), nullptr);
  EXPECT_NE(Schema().Functions().FindByName("Twice", false), nullptr);
  EXPECT_NE(Schema().Procedures().FindByName("Bump", false), nullptr);
}

TEST_F(Migration, WithoutDataCreatesTheObjectsWithoutRows) {
  Exec("MIGRATE DATABASE FROM Mig");
  EXPECT_EQ(Count("Customers"), 0);
  EXPECT_EQ(Count("Orders"), 0);
  EXPECT_NE(FindTable("Customers")->Indexes().FindByName("ByName", false), nullptr);
  EXPECT_NE(FindTable("Orders")->Triggers().FindByName("Stamp", false), nullptr);
  EXPECT_NE(Schema().Procedures().FindByName("Bump", false), nullptr);
}

TEST_F(Migration, AStopCreatesNothingFurtherAndAMissingMigratorIsLogged) {
  std::vector<std::string> Messages;
  A->OnStatusMessage = [&](const std::string& Msg) { Messages.push_back(Msg); };
  A->SetProgressTimeInterval(0);
  A->OnProgress = [](int32_t, bool& Continue) { Continue = false; };
  Exec("MIGRATE DATABASE FROM Mig WITH DATA");
  // Cleared before the checks, whose own queries could otherwise be told to stop too.
  A->OnProgress = nullptr;
  ASSERT_NE(FindTable("Customers"), nullptr);
  // Both 0 and 1 pass, so the test does not depend on whether the stop falls before or after the
  // first row.
  EXPECT_LE(Count("Customers"), 1);
  EXPECT_EQ(FindTable("Orders"), nullptr);
  EXPECT_EQ(FindTable("Customers")->Indexes().FindByName("ByName", false), nullptr);
  EXPECT_EQ(Schema().Views().Count(), 0);
  EXPECT_EQ(Schema().Procedures().Count(), 0);
  // The migration's own status: stage 1, did not complete.
  std::string Migrated;
  // The last matching message wins, replacing any earlier one.
  for (const std::string& M : Messages)
    if (M.find("migrat") != std::string::npos || M.find("Migrat") != std::string::npos) Migrated = M;
  EXPECT_FALSE(Migrated.empty());
  EXPECT_EQ(Migrated.find("migrated"), std::string::npos) << Migrated;

  const EVXLException E = SessionErrorOf([&] { Exec("MIGRATE DATABASE FROM Nope"); });
  EXPECT_EQ(E.ErrorCode(), 401) << E.what();
  bool Logged = false;
  // One matching event anywhere in the log is enough.
  for (const TVXLLogEvent& Event : LogEvents(*A)) Logged = Logged || Event.Function == 54;
  EXPECT_TRUE(Logged);
}

}  // namespace
}  // namespace migrate_test
}  // namespace vxl::test
