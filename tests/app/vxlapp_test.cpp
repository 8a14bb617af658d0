// The data module and the form over a seeded folder: the start-up order,
// the persistent fields, each button's grid and message, the headless run
// against its expected output, and start-up failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/vxlapp.h"
#include "app/vxlapptest.h"
#include "app/vxldmdata.h"
#include "app/vxlform1.h"
#include "app/vxlheadless.h"
#include "app/vxludftest.h"
#include "components/vxlcomperror.h"
#include "components/vxlengine.h"
#include "foundation/vxlerror.h"

namespace vxl::app::test {
namespace app_test {
namespace {

// Output lines with each run of grid rows of equal Sequence (the fourth
// field) sorted: the queries order by Sequence only.
std::vector<std::string> Normalized(const std::string& Text) {
  std::vector<std::string> Lines;
  std::istringstream In(Text);
  for (std::string L; std::getline(In, L);) Lines.push_back(L);
  // Steps over three bars and returns what follows up to the next one, so "7|a|b|30|c" gives "30".
  // With fewer than three bars the result is empty, which marks a line that is no grid row. When
  // the fourth field is the last, substr stops at the end of the line.
  auto SequenceOf = [](const std::string& L) -> std::string {
    size_t P = 0;
    for (int I = 0; I < 3; ++I) {
      P = L.find('|', P);
      if (P == std::string::npos) return "";
      ++P;
    }
    return L.substr(P, L.find('|', P) - P);
  };
  size_t I = 0;
  while (I < Lines.size()) {
    const std::string S = SequenceOf(Lines[I]);
    size_t J = I + 1;
    // Only grid rows grow into a run. Headings and lines without a sequence stay runs of one, so
    // they keep their place and nothing is sorted across them.
    if (!S.empty() && Lines[I].find('|') != std::string::npos && !Lines[I].starts_with("ID|"))
      while (J < Lines.size() && SequenceOf(Lines[J]) == S && !Lines[J].starts_with("ID|")) ++J;
    std::sort(Lines.begin() + static_cast<std::ptrdiff_t>(I), Lines.begin() + static_cast<std::ptrdiff_t>(J));
    I = J;
  }
  return Lines;
}

// A new folder and guard are made for each test. Members are destroyed in reverse order, so Guard
// goes before the folder its engine works in; keep Folder declared first. The assertion in SetUp
// keeps the test body from running on a folder that was not seeded.
struct AppTest : ::testing::Test {
  void SetUp() override { ASSERT_TRUE(SeedUDFTest(Folder.Options, false)); }

  TAppFolder Folder;
  TVXLComponentsGuard Guard;
};

TEST_F(AppTest, LoadingOpensInTheSessionDbTestAndBindsEveryField) {
  TdmData Data(nullptr, Folder.Options);
  // The database was moved from the default session before it opened.
  EXPECT_EQ(Data.VXLDatabase1->Session(), Data.VXLSession1);
  EXPECT_TRUE(Data.VXLDatabase1->Connected());
  EXPECT_TRUE(Data.VXLSession1->Connected());
  // The default session staying unconnected shows that opening really went through the data
  // module's own session.
  EXPECT_FALSE(vxl::Session->Connected());
  EXPECT_TRUE(Data.VXLEngine1->Active());
  // The list needs its element type spelled out so that the different dataset pointers convert to
  // the common base.
  for (TVXLBaseDataSet* D : std::initializer_list<TVXLBaseDataSet*>{
           Data.taJob, Data.taJobFields, Data.taUserDefinedFields, Data.qyNoDerivedTable}) {
    EXPECT_TRUE(D->Active()) << D->Name();
    EXPECT_FALSE(D->DefaultFields()) << D->Name();
  }
  // These two are left closed by loading. VXLQuery1 is opened further down so that its origins can
  // be read.
  EXPECT_FALSE(Data.qyDerivedTable->Active());
  EXPECT_FALSE(Data.VXLQuery1->Active());
  EXPECT_EQ(Data.taJob->Fields().Count(), 29);
  EXPECT_EQ(Data.taJobFields->Fields().Count(), 4);
  EXPECT_EQ(Data.taUserDefinedFields->Fields().Count(), 7);
  EXPECT_EQ(Data.qyNoDerivedTable->Fields().Count(), 11);
  // Both tables have an ID column, so the second appears as ID1 and only Origin tells which table
  // it comes from.
  const std::vector<std::pair<std::string, std::string>> Origins = {
      {"ID", "UserDefinedFields.ID"}, {"Name", "UserDefinedFields.Name"},
      {"Sequence", "UserDefinedFields.Sequence"}, {"DefaultExpression", "UserDefinedFields.DefaultExpression"},
      {"ID1", "JobFields.ID"}, {"JobID", "JobFields.JobID"}, {"UserFieldValue", "JobFields.UserFieldValue"}};
  for (const auto& [Field, Origin] : Origins)
    EXPECT_EQ(Data.qyNoDerivedTable->FieldByName(Field).Origin, Origin) << Field;
  Data.VXLQuery1->Open();
  EXPECT_EQ(Data.VXLQuery1->FieldByName("ID").Origin, "UserDefinedFields.ID");
  // These columns come through T1, so their origin names T1 and not a table underneath it.
  EXPECT_EQ(Data.VXLQuery1->FieldByName("ID1").Origin, "T1.ID");
  EXPECT_EQ(Data.VXLQuery1->FieldByName("UserFieldID").Origin, "T1.UserFieldID");
}

TEST_F(AppTest, EachButtonShowsItsRowsAndTheJobsName) {
  TdmData Data(nullptr, Folder.Options);
  TForm1 Form(Data);
  std::vector<std::string> Messages;
  Form.OnShowMessage = [&](const std::string& Text) { Messages.push_back(Text); };
  // Neither control has a source until a button is clicked, so the sources checked below are the
  // work of the clicks.
  EXPECT_EQ(Form.GridSource(), nullptr);
  EXPECT_EQ(Form.NavigatorSource(), nullptr);

  Form.buNoDerivedTableClick();
  EXPECT_EQ(Form.DBGrid1.DataSource(), Data.dsNoDerivedTable);
  EXPECT_EQ(Form.DBNavigator1.DataSource(), Data.dsNoDerivedTable);
  EXPECT_EQ(Messages, std::vector<std::string>{"Harbour St warehouse fit-out"});
  std::ostringstream Rows;
  PrintGridRows(Rows, Form.GridColumns(), Form.GridSource());
  // Nine lines are the heading and the eight rows that the grid test below counts in the same
  // query.
  EXPECT_EQ(Normalized(Rows.str()).size(), 9u);

  Messages.clear();
  Form.buDerivedTableClick();
  EXPECT_EQ(Form.DBGrid1.DataSource(), Data.dsDerivedTable);
  EXPECT_EQ(Messages, std::vector<std::string>{"Harbour St warehouse fit-out"});
  // Swap twice: the same two messages each time.
  for (int Round = 0; Round < 2; ++Round) {
    Messages.clear();
    Form.buSwapDatasourceClick();
    EXPECT_EQ(Form.DBGrid1.DataSource(), Data.DataSource1);
    // This button gives the message twice where the other two give it once, and the vector holds
    // exactly two equal texts.
    EXPECT_EQ(Messages, std::vector<std::string>(2, "Harbour St warehouse fit-out"));
  }
}

TEST_F(AppTest, EachLocateRunsTheOpenDetailQueryAgain) {
  TdmData Data(nullptr, Folder.Options);
  int32_t Opens = 0;
  // Hooked up after loading, so the opening done by the data module is not counted and Opens
  // starts from zero.
  Data.qyNoDerivedTable->AfterOpen = [&](TVXLBaseDataSet&) { ++Opens; };
  ASSERT_TRUE(Data.taJob->Locate("ID", {TVXLVariant::Integer(8001)}, 0));
  // Exactly one opening for each Locate: a search that reopened the detail at records along the
  // way would give a higher count.
  EXPECT_EQ(Opens, 1);
  ASSERT_TRUE(Data.taJob->Locate("ID", {TVXLVariant::Integer(8005)}, 0));
  EXPECT_EQ(Opens, 2);
  EXPECT_EQ(Data.taJob->FieldByName("JobName").AsString(), "Harbour St warehouse fit-out");
  // A closed detail stays closed.
  int32_t ClosedOpens = 0;
  Data.qyDerivedTable->AfterOpen = [&](TVXLBaseDataSet&) { ++ClosedOpens; };
  // Moves the master record, which is what reopens an open detail; the closed one must not react.
  Data.taJob->First();
  EXPECT_EQ(ClosedOpens, 0);
  EXPECT_FALSE(Data.qyDerivedTable->Active());
}

TEST_F(AppTest, TheGridReadsEveryRowOfItsWindowWithoutMovingTheDataset) {
  TdmData Data(nullptr, Folder.Options);
  TForm1 Form(Data);
  Form.buNoDerivedTableClick();
  TVXLGridSource& Grid = *Form.GridSource();
  // Twenty is more than the query's eight rows, so the window shows them all at once.
  Grid.SetWindowSize(20);
  ASSERT_EQ(Grid.WindowCount(), 8);
  EXPECT_EQ(Grid.WindowCurrent(), 0);
  std::vector<std::string> Sequences, Values;
  std::string Text;
  for (int32_t Row = 0; Row < Grid.WindowCount(); ++Row) {
    ASSERT_TRUE(Grid.Cell(Row, "Sequence", Text));
    Sequences.push_back(Text);
    // Cell returning false is recorded as "<null>", so that a missing value shows up in the
    // comparison.
    Values.push_back(Grid.Cell(Row, "UserFieldValue", Text) ? Text : "<null>");
  }
  // Only Sequence is compared in full, because rows of equal Sequence may come in any order. The
  // last row is alone with 50, so its value and its name can be tested.
  EXPECT_EQ(Sequences, (std::vector<std::string>{"10", "10", "20", "30", "30", "30", "40", "50"}));
  EXPECT_EQ(Values.back(), "<null>");
  EXPECT_FALSE(Grid.Cell(0, "NoSuchField", Text));
  // The dataset is still on its first record.
  EXPECT_EQ(Grid.WindowCurrent(), 0);
  EXPECT_TRUE(Grid.Bof());
  EXPECT_EQ(Data.qyNoDerivedTable->FieldByName("Sequence").AsString(), "10");
  // Moves keep the current record inside the window.
  Grid.SetWindowSize(3);
  // Five steps from the first record reach the sixth, whose Sequence is 30 in the list above. A
  // window of three that just follows it has the current record at index 2.
  Grid.MoveBy(5);
  EXPECT_EQ(Grid.WindowCount(), 3);
  EXPECT_EQ(Grid.WindowCurrent(), 2);
  ASSERT_TRUE(Grid.Cell(Grid.WindowCurrent(), "Sequence", Text));
  EXPECT_EQ(Text, "30");
  Grid.Last();
  EXPECT_TRUE(Grid.Eof());
  ASSERT_TRUE(Grid.Cell(Grid.WindowCurrent(), "Name", Text));
  EXPECT_EQ(Text, "Permit expiry");
  // A read-only query: the navigator moves but edits nothing.
  EXPECT_FALSE(Grid.CanModify());
  // Edit is off while First is on even though the source is the same, so the buttons are judged
  // one by one and not switched off together.
  EXPECT_FALSE(NavigateButtonEnabled(&Grid, TVXLNavigateButton::nbEdit));
  EXPECT_TRUE(NavigateButtonEnabled(&Grid, TVXLNavigateButton::nbFirst));
}

// The buttons pressed round after round, then the form and the data module
// freed as a program quits: each query's statements, cursors and derived
// tables go in whatever order the components free them.
TEST_F(AppTest, ButtonsPressedForSeveralRoundsThenTheFormAndDataModuleFreed) {
  // Held by pointers so that the test sets the order of destruction itself. The form was built on
  // the data module and has to go first.
  auto Data = std::make_unique<TdmData>(nullptr, Folder.Options);
  auto Form = std::make_unique<TForm1>(*Data);
  std::vector<std::string> Messages;
  Form->OnShowMessage = [&](const std::string& Text) { Messages.push_back(Text); };
  for (int Round = 0; Round < 5; ++Round) {
    SCOPED_TRACE(Round);
    Messages.clear();
    Form->buNoDerivedTableClick();
    Form->buDerivedTableClick();
    Form->buSwapDatasourceClick();
    // One message each from the first two buttons and two from the swap make four.
    EXPECT_EQ(Messages, std::vector<std::string>(4, "Harbour St warehouse fit-out"));
    std::ostringstream Rows;
    PrintGridRows(Rows, Form->GridColumns(), Form->GridSource());
    EXPECT_FALSE(Rows.str().empty());
  }
  Form.reset();
  Data.reset();
}

TEST_F(AppTest, HeadlessPrintsTheExpectedOutput) {
  std::ostringstream Out, Err;
  TVXLAppOptions Options = Folder.Options;
  Options.Headless = true;
  const int Status = RunTestApp(Options, Out, Err);
  // Stops here with the error text, since comparing the output of a failed run would only hide the
  // cause.
  ASSERT_EQ(Status, 0) << Err.str();
  EXPECT_EQ(Err.str(), "");
  std::ifstream In(std::string(VXL_APP_TEST_DIR) + "/headless.expected");
  std::stringstream Expected;
  Expected << In.rdbuf();
  // Both sides are normalized, so the expected file does not depend on how rows of equal Sequence
  // happen to be ordered. The raw output is shown on a mismatch.
  EXPECT_EQ(Normalized(Out.str()), Normalized(Expected.str())) << Out.str();
}

TEST_F(AppTest, StartUpFailuresGiveTheEnginesMessageAndStatusOne) {
  struct TCase {
    const char* Name;
    // Break works on a copy of the options made for each case, so a changed path does not carry
    // over to the next one.
    std::function<void(TVXLAppOptions&)> Break;
  };
  const TCase Cases[] = {
      {"no configuration folder", [&](TVXLAppOptions& O) { O.ConfigPath = Folder.Path + "/missing"; }},
      {"no UDFTest", [&](TVXLAppOptions& O) {
         O.ConfigPath = Folder.Path + "/empty";
         // The folder must exist but hold nothing; otherwise this case would repeat the one before
         // it.
         std::filesystem::create_directories(O.ConfigPath);
       }},
      {"wrong password", [](TVXLAppOptions&) { ::setenv("VEXALON_PASSWORD", "not it", 1); }},
  };
  for (const TCase& C : Cases) {
    TVXLAppOptions Options = Folder.Options;
    Options.Headless = true;
    C.Break(Options);
    std::ostringstream Out, Err;
    EXPECT_EQ(RunTestApp(Options, Out, Err), 1) << C.Name;
    ::unsetenv("VEXALON_PASSWORD");
    // The engine is shared by the whole process, and the next case has to go through start-up
    // again. The password variable is removed just above for the same reason.
    vxl::Engine->SetActive(false);  // a program would have ended here
    EXPECT_EQ(Out.str(), "") << C.Name;
    // A search by rfind from position 0 can only match at the start, so this tests the prefix and
    // leaves the error number open.
    EXPECT_EQ(Err.str().rfind("Vexalon Error #", 0), 0u) << C.Name << ": " << Err.str();
  }
}

}  // namespace
}  // namespace app_test
}  // namespace vxl::app::test
