// The execution manager's plan text: line wrapping, section layout, the
// footer and the cached-plan banner.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "foundation/vxlconvert.h"
#include "local/execution/vxlexecmgr.h"

namespace vxl::test {
namespace execmgr_test {
namespace {

// Splits on CR LF and keeps empty pieces, so n separators give n + 1 entries: "a\r\n" yields "a"
// and "", and an empty plan yields one empty string. The tests rely on this to see blank lines and
// a trailing line end.
std::vector<std::string> PlanLines(const std::string& Plan) {
  std::vector<std::string> Lines;
  size_t Start = 0;
  for (;;) {
    const size_t End = Plan.find("\r\n", Start);
    Lines.push_back(Plan.substr(Start, End == std::string::npos ? std::string::npos : End - Start));
    if (End == std::string::npos) break;
    Start = End + 2;
  }
  return Lines;
}

class ExecutionPlan : public ::testing::Test {
 protected:
  // Must stay declared before Manager, whose initializer uses it: members are constructed in
  // declaration order.
  TVXLLocalEvaluator Evaluator;
  TVXLExecutionManager Manager{Evaluator, nullptr};
};

TEST_F(ExecutionPlan, BaseExecuteResetsTheCountsAndAnswersFalse) {
  // Both counts start non-zero so that the zeros checked below can only come from Execute.
  Manager.RowsAffected = 5;
  Manager.ExecutionTime = 7;
  EXPECT_FALSE(Manager.Execute());
  EXPECT_EQ(Manager.RowsAffected, 0);
  EXPECT_EQ(Manager.ExecutionTime, 0);
  EXPECT_EQ(Manager.Session(), nullptr);
}

TEST_F(ExecutionPlan, LinesAreSeparatedByCrLfAndWrappedAtColumn80) {
  std::string Long;
  // Ten words of 5 characters and twenty of 6, each with a blank, make 200 characters, 199 once
  // the last blank is dropped; that needs at least three lines of 80.
  for (int I = 0; I < 30; ++I) Long += "word" + std::to_string(I) + " ";
  Long.pop_back();
  const std::string Unbroken(100, 'x');
  Manager.AddPlanLine("first");
  Manager.AddPlanLine("");
  Manager.AddPlanLine(Long);
  Manager.AddPlanLine(Unbroken);
  Manager.AddPlanLine("a,b", false);
  const std::vector<std::string> Lines = PlanLines(Manager.GetPlanText());
  ASSERT_GE(Lines.size(), 6u);
  EXPECT_EQ(Lines[0], "first");
  EXPECT_EQ(Lines[1], "");
  // The long line is broken at blanks, every piece within 80 columns, and
  // nothing of it is lost.
  std::string Joined;
  size_t I = 2;
  // Stops at the first line that does not begin with a word, normally the unbroken one. A break
  // inside a word would end the loop early and fail the comparison with Long.
  for (; I < Lines.size() && Lines[I].rfind("word", 0) == 0; ++I) {
    EXPECT_LE(Lines[I].size(), 80u) << Lines[I];
    // One blank is put back per break, so a piece that kept its own blank at the break would show
    // up as a double blank.
    Joined += (Joined.empty() ? "" : " ") + Lines[I];
  }
  EXPECT_GT(I, 3u);
  EXPECT_EQ(Joined, Long);
  // A line without a blank or comma stays longer than 80.
  ASSERT_LT(I + 1, Lines.size());
  EXPECT_EQ(Lines[I], Unbroken);
  EXPECT_EQ(Lines[I + 1], "a,b");
}

TEST_F(ExecutionPlan, FooterShowsRowsAndSecondsOrTheAbortedVariant) {
  const std::string Rule(80, '=');
  // Built with the library's own conversion, so the expected text does not depend on how 1.5 is
  // written; 1500 in ExecutionTime is shown as 1.5 seconds.
  const std::string Seconds = FloatToStrLocal(1.5);
  Manager.RowsAffected = 3;
  Manager.ExecutionTime = 1500;
  Manager.AddPlanFooter("returned", true);
  Manager.AddPlanFooter("deleted", false);
  const std::vector<std::string> Lines = PlanLines(Manager.GetPlanText());
  const std::vector<std::string> Expected = {Rule, "3 row(s) returned in " + Seconds + " secs", Rule, "",
                                             Rule, "The execution was aborted, 3 row(s) deleted in " + Seconds + " secs",
                                             Rule, ""};
  EXPECT_EQ(Lines, Expected);
  EXPECT_EQ(TVXLExecutionManager::PlanSeconds(1500), Seconds);
}

TEST_F(ExecutionPlan, SectionsAndTableLines) {
  Manager.AddPlanSection("Source Tables");
  Manager.AddPlanLine(TVXLExecutionManager::PlanTableLine("Orders", "", 12));
  Manager.AddPlanLine(TVXLExecutionManager::PlanTableLine("Customer", "c", 0));
  // The underline is as long as the title, 13 characters here, and an empty second name leaves out
  // the parentheses.
  const std::vector<std::string> Expected = {"Source Tables", std::string(13, '-'), "", "Orders: 12 rows",
                                             "Customer (c): 0 rows"};
  EXPECT_EQ(PlanLines(Manager.GetPlanText()), Expected);
}

TEST_F(ExecutionPlan, CachedBannerGoesInFrontOfThePreviousPlanWrappedLikeAnyLine) {
  Manager.AddPlanLine("previous plan");
  Manager.InsertCachedPlanBanner();
  Manager.InsertCachedPlanBanner();  // a second extension stacks one more
  const std::vector<std::string> Lines = PlanLines(Manager.GetPlanText());
  const std::string Rule(80, '=');
  ASSERT_GT(Lines.size(), 10u);
  EXPECT_EQ(Lines[0], Rule);
  EXPECT_EQ(Lines[1].rfind("Cached Execution Plan:  The query result set was cached", 0), 0u);
  // Starts past the opening rule and stops on the closing one; the next banner's opening rule
  // follows after two empty lines.
  size_t I = 1;
  while (Lines[I] != Rule) EXPECT_LE(Lines[I++].size(), 80u);
  EXPECT_EQ(Lines[I + 1], "");
  EXPECT_EQ(Lines[I + 2], "");
  EXPECT_EQ(Lines[I + 3], Rule);
  EXPECT_EQ(Lines.back(), "previous plan");
  int Banners = 0;
  for (const std::string& L : Lines) Banners += L.rfind("Cached Execution Plan:", 0) == 0;
  EXPECT_EQ(Banners, 2);
  Manager.ClearPlan();
  EXPECT_TRUE(Manager.PlanEmpty());
  Manager.SetPlanText("x");
  EXPECT_EQ(Manager.GetPlanText(), "x");
}

}  // namespace
}  // namespace execmgr_test
}  // namespace vxl::test
