#include "foundation/vxlprogress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vxl {
namespace progress_test {
namespace {

// A reporter with a settable tick source that records what reaches the
// receiver; Answer is what the receiver says to each report.
class TTestProgress : public TVXLProgress {
 public:
  uint32_t Now = 0;
  bool Answer = true;
  std::vector<int32_t> Reports;  // PercentDone of each report
  std::vector<std::string> Status, Log;

  // Advances the clock and updates; answers what UpdateProgress answered.
  bool UpdateAfter(uint32_t Ms, int32_t Percent) {
    Now += Ms;  // unsigned: wraps like the system's tick counter
    ProgressInfo().PercentDone = Percent;
    return UpdateProgress();
  }

 protected:
  uint32_t GetTickCount() override { return Now; }
  uint32_t GetElapsedTime(uint32_t StartTime, uint32_t EndTime) override { return EndTime - StartTime; }
  bool DoProgress() override {
    Reports.push_back(ProgressInfo().PercentDone);
    return Answer;
  }
  void DoStatusMessage(const std::string& Msg) override { Status.push_back(Msg); }
  void DoLogMessage(const std::string& Msg) override { Log.push_back(Msg); }
};

TEST(TVXLProgress, ThrottlesUpdatesButNotExplicitReports) {
  for (uint32_t StartTick : {1000u, 0xFFFFFFFFu - 500u}) {  // also across the wrap
    TTestProgress P;
    P.Now = StartTick;
    EXPECT_EQ(P.Interval(), 1000u);
    P.BeginProgress();
    EXPECT_EQ(P.Reports, (std::vector<int32_t>{0}));

    // Calls 300 ms apart: one report per second at most.
    for (int32_t I = 1; I <= 6; ++I) EXPECT_TRUE(P.UpdateAfter(300, I * 10));
    EXPECT_EQ(P.Reports, (std::vector<int32_t>{0, 40})) << StartTick;

    P.ProgressInfo().PercentDone = 75;
    EXPECT_TRUE(P.ReportProgress());
    EXPECT_TRUE(P.ReportProgress());
    EXPECT_EQ(P.Reports.size(), 4u);
    // ReportProgress does not restart the interval: it still runs from the
    // update report at 40 %.
    EXPECT_TRUE(P.UpdateAfter(300, 80));  // 900 ms since 40 %
    EXPECT_EQ(P.Reports.size(), 4u);
    EXPECT_TRUE(P.UpdateAfter(100, 90));  // 1000 ms: reported
    EXPECT_EQ(P.Reports.size(), 5u);
    EXPECT_EQ(P.Reports.back(), 90);

    P.Now += 250;
    P.EndProgress();
    EXPECT_EQ(P.Reports.back(), 100);
    EXPECT_EQ(P.GetLastElapsedTime(), 6u * 300 + 400 + 250) << StartTick;
  }
}

TEST(TVXLProgress, NestedBracketsReportNothing) {
  TTestProgress P;
  P.BeginProgress();
  P.BeginProgress();
  EXPECT_EQ(P.Level(), 2);
  EXPECT_TRUE(P.UpdateAfter(5000, 50));
  P.Answer = false;  // swallowed: the receiver is never asked
  EXPECT_TRUE(P.ReportProgress());
  P.StatusMessage("inner", true);
  P.EndProgress();
  EXPECT_EQ(P.Reports, (std::vector<int32_t>{0}));
  EXPECT_EQ(P.GetLastElapsedTime(), 0u);  // still inside the outer bracket
  EXPECT_TRUE(P.Status.empty());

  P.Answer = true;
  P.EndProgress();
  EXPECT_EQ(P.Reports, (std::vector<int32_t>{0, 100}));
  EXPECT_EQ(P.GetLastElapsedTime(), 5000u);

  // Unmatched ends are ignored; a later bracket starts cleanly.
  P.EndProgress();
  EXPECT_EQ(P.Level(), 0);
  EXPECT_EQ(P.Reports.size(), 2u);
  P.BeginProgress();
  EXPECT_EQ(P.Level(), 1);
  EXPECT_EQ(P.GetLastElapsedTime(), 0u);
  P.EndProgress();
}

TEST(TVXLProgress, ElapsedTimeBeforeAnyBracketAndAtAZeroEndTick) {
  TTestProgress P;
  EXPECT_EQ(P.GetLastElapsedTime(), 0u);
  // A bracket that ends exactly when the tick counter reads 0 still counts.
  P.Now = 0xFFFFFFFFu - 99u;
  P.BeginProgress();
  P.Now += 100;  // wraps to 0
  P.EndProgress();
  EXPECT_EQ(P.Now, 0u);
  EXPECT_EQ(P.GetLastElapsedTime(), 100u);
}

TEST(TVXLProgress, StatusMessagesByLevelAndForce) {
  TTestProgress P;
  P.StatusMessage("idle", false);
  P.BeginProgress();
  P.StatusMessage("dropped", false);
  P.StatusMessage("forced", true);
  P.LogMessage("log at level 1");
  P.BeginProgress();
  P.LogMessage("log at level 2");
  P.EndProgress();
  P.EndProgress();
  EXPECT_EQ(P.Status, (std::vector<std::string>{"idle", "forced"}));
  EXPECT_EQ(P.Log, (std::vector<std::string>{"log at level 1", "log at level 2"}));
}

TEST(TVXLProgress, ReceiverStopsTheOperationOnceTheIntervalHasPassed) {
  TTestProgress P;
  P.SetInterval(100);
  P.Answer = false;
  P.BeginProgress();  // the answer to the opening report is not used
  EXPECT_TRUE(P.UpdateAfter(50, 10));
  EXPECT_FALSE(P.UpdateAfter(50, 20));
  EXPECT_FALSE(P.ReportProgress());
  P.EndProgress();
  EXPECT_EQ(P.Reports, (std::vector<int32_t>{0, 20, 20, 100}));
}

// A subclass's own progress value is the one that travels.
TEST(TVXLProgress, SubclassSuppliesItsProgressInfo) {
  struct TByteInfo : TVXLProgressInfo {
    int64_t Bytes = -1;
    void Start() override {
      TVXLProgressInfo::Start();
      Bytes = 0;
    }
  };
  struct TByteProgress : TTestProgress {
    std::unique_ptr<TVXLProgressInfo> CreateProgressInfo() override { return std::make_unique<TByteInfo>(); }
  } P;
  P.BeginProgress();
  auto* Info = dynamic_cast<TByteInfo*>(&P.ProgressInfo());
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(Info->Bytes, 0);
  P.EndProgress();
  EXPECT_EQ(Info->PercentDone, 100);
}

}  // namespace
}  // namespace progress_test
}  // namespace vxl
