/*
 * Tests what TVXLNavigator builds on its virtual moves: SkipRejectedRows, First and Last. An
 * in-memory navigator supplies the rows, the accepted set and the end flags. Skipping walks with
 * Next or Prior until a row is accepted and turns back when it meets an end. A move that sets
 * Restart ends the walk at once.
 */
#include "model/vxlnavigate.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace vxl {
namespace navigate_test {
namespace {

// A navigator over rows 1 .. Count in physical order that accepts the rows
// of a set. Next past the last row stays on it with Eof set, Prior before
// the first stays on it with Bof set, as the storage navigators do.
class TVectorNavigator : public TVXLNavigator {
 public:
  TVectorNavigator(int32_t Count, std::set<int32_t> Accepted) : Count_(Count), Accepted_(std::move(Accepted)) {}

  int32_t GetRowCount() override { return Count_; }
  void Reset() override { Row_ = 0; }
  bool IsRowAccepted(int32_t RowNo) override { return Accepted_.count(RowNo) > 0; }
  int32_t GetRowNo() override { return Row_; }
  int32_t Find(uint8_t Mode, TVXLValues*, int32_t, bool, bool&) override {
    // A result other than 0 means no row was found, which First turns into false. Key values are
    // ignored; any mode but fmLast goes to row 1.
    if (Count_ == 0) return 1;
    Row_ = Mode == fmLast ? Count_ : 1;
    SetBof(Mode != fmLast);
    SetEof(Mode == fmLast);
    return 0;
  }
  bool GoToRowNo(int32_t RowNo, bool&) override {
    // A refused number leaves the row and both flags as they were.
    if (RowNo < 1 || RowNo > Count_) return false;
    Row_ = RowNo;
    SetBof(false);
    SetEof(false);
    return true;
  }
  void GoToSequenceNo(int32_t SeqNo, bool& Restart) override { GoToRowNo(SeqNo, Restart); }
  void Next(bool& Restart) override {
    Restart = RestartOnMove;
    ++Moves;
    // With 5 rows, Next from 4 reaches 5 without setting Eof; only another Next, which cannot
    // move, sets it.
    if (Row_ < Count_) {
      ++Row_;
      SetBof(false);
    } else {
      SetEof(true);
    }
  }
  void Prior(bool& Restart) override {
    Restart = RestartOnMove;
    ++Moves;
    if (Row_ > 1) {
      --Row_;
      SetEof(false);
    } else {
      SetBof(true);
    }
  }

  bool RestartOnMove = false;
  int32_t Moves = 0;

 private:
  int32_t Count_;
  std::set<int32_t> Accepted_;
  int32_t Row_ = 0;
};

TEST(Navigator, SkipRejectedRows) {
  struct Case {
    const char* What;
    int32_t Count;
    std::set<int32_t> Accepted;
    int32_t Start;
    bool StartBof, StartEof;
    int32_t Direction;
    int32_t Row;
    bool Bof, Eof;
  } Cases[] = {
      {"accepted where it stands", 5, {3}, 3, false, false, 1, 3, false, false},
      {"forward to the next accepted row", 5, {2, 4}, 3, false, false, 1, 4, false, false},
      {"forward past the last accepted row ends on it with Eof", 5, {2}, 3, false, false, 1, 2, false, true},
      {"forward keeps the Bof it had", 5, {2}, 1, true, false, 0, 2, true, false},
      {"backward to the previous accepted row", 5, {2, 4}, 3, false, false, 2, 2, false, false},
      {"backward past the first accepted row ends on it with Bof", 5, {4}, 3, false, false, 2, 4, true, false},
      {"nothing accepted", 5, {}, 3, false, false, 1, 0, true, true},
      {"empty source", 0, {}, 0, false, false, 1, 0, true, true},
  };
  for (const Case& C : Cases) {
    TVectorNavigator N(C.Count, C.Accepted);
    bool Restart = false;
    if (C.Start > 0) N.GoToRowNo(C.Start, Restart);
    // Set after GoToRowNo, which clears both flags.
    N.SetBof(C.StartBof);
    N.SetEof(C.StartEof);
    // With only row 2 accepted and a start at 3, the walk forward rejects 3, 4 and 5, meets Eof
    // and comes back to 2, keeping Eof set. With nothing accepted it ends on row 0 with both flags
    // set.
    N.SkipRejectedRows(C.Direction, Restart);
    EXPECT_FALSE(Restart) << C.What;
    EXPECT_EQ(N.GetRowNo(), C.Row) << C.What;
    EXPECT_EQ(N.Bof(), C.Bof) << C.What;
    EXPECT_EQ(N.Eof(), C.Eof) << C.What;
  }
}

TEST(Navigator, RestartStopsAtOnceWithoutTouchingTheFlags) {
  TVectorNavigator N(5, {5});
  bool Restart = false;
  N.GoToRowNo(2, Restart);
  N.RestartOnMove = true;
  N.SkipRejectedRows(1, Restart);
  EXPECT_TRUE(Restart);
  // Row 5 is three moves away from 2, but the first move asks for a restart, so no second one
  // follows.
  EXPECT_EQ(N.Moves, 1);
  EXPECT_FALSE(N.Bof());
  EXPECT_FALSE(N.Eof());
}

TEST(Navigator, FirstAndLastFindByMode) {
  // The accepted set is empty, yet Last and First still land on rows 3 and 1: they do not filter.
  TVectorNavigator N(3, {});
  bool Restart = false;
  EXPECT_TRUE(N.Last(Restart));
  EXPECT_EQ(N.GetRowNo(), 3);
  EXPECT_TRUE(N.Eof());
  EXPECT_TRUE(N.First(Restart));
  EXPECT_EQ(N.GetRowNo(), 1);
  EXPECT_TRUE(N.Bof());
  EXPECT_EQ(N.GetSkipCount(1, 50), 1);
  TVectorNavigator Empty(0, {});
  EXPECT_FALSE(Empty.First(Restart));
}

}  // namespace
}  // namespace navigate_test
}  // namespace vxl
