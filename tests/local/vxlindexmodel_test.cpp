// Randomized test of the index file against an ordered reference container:
// rows enter and leave three indexes of one file (a primary key, a
// descending duplicate index with NULLs, a case-insensitive text index),
// with seeks, ranges, walks, sequence numbers and estimates checked against
// the reference and the structural checker run after every operation.
// Seeds: one test per seed; VXL_INDEX_SEEDS (a count) adds more; a failure
// prints its seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "local/vxlindextest.h"

namespace vxl::test {
namespace indexmodel_test {
namespace {

struct TModelKey {
  bool Null = false;
  int64_t Int = 0;
  std::string Text;
};

// The index order of one column: NULL below every value, text under the
// column's collation, negated for a descending column.
struct TModelOrder {
  const TVXLIndexColumnDesc* Column;
  int32_t Compare(const TModelKey& A, const TModelKey& B) const {
    int32_t C;
    if (A.Null || B.Null) C = (A.Null ? 0 : 1) - (B.Null ? 0 : 1);
    else if (Column->DataType == DataTypeCharacter)
      C = CompareCollated(static_cast<uint32_t>(Column->Collation), A.Text, B.Text, 0, false);
    else C = A.Int < B.Int ? -1 : (A.Int > B.Int ? 1 : 0);
    return Column->Descending ? -C : C;
  }
  bool operator()(const TModelKey& A, const TModelKey& B) const { return Compare(A, B) < 0; }
};

// Key -> row; equal keys in row order (the row id is the row number).
using TModel = std::multimap<TModelKey, int32_t, TModelOrder>;

void ModelInsert(TModel& M, const TModelKey& K, int32_t Row) {
  auto [Lo, Hi] = M.equal_range(K);
  while (Lo != Hi && Lo->second < Row) ++Lo;
  M.insert(Lo, {K, Row});
}

class IndexModel {
 public:
  IndexModel(uint32_t Seed, int32_t Operations) : Seed_(Seed), Operations_(Operations), Random_(Seed) {}

  void Run() {
    std::vector<TVXLIndexDesc> Defs = {MakeIndex("PK", true, {IntColumn()}),
                                       MakeIndex("B", false, {IntColumn(true)}),
                                       MakeIndex("C", false, {TextColumn(4, true)})};
    Session_ = std::make_unique<TIndexSession>(FM_, 80, Defs, 8);
    Session_->Manager.CreateFile();
    for (int32_t I = 0; I < 3; ++I) {
      Navs_.push_back(std::make_unique<TVXLIndexNavigator>(Session_->Manager, I));
      Keys_.push_back(std::make_unique<TVXLContainedIndexKeyValues>(Navs_.back()->GetIndex()));
      Models_.emplace_back(TModelOrder{&Session_->Manager.GetIndex(I).Columns[0]});
    }
    // Grow, shrink to empty, grow again, with reads all along.
    int32_t Phase = 0;
    for (int32_t Op = 0; Op < Operations_ && !::testing::Test::HasFailure(); ++Op) {
      const int32_t Rows = static_cast<int32_t>(Rows_.size());
      if (Op == Operations_ / 2) Phase = 1;
      if (Phase == 1 && Rows == 0) {
        Phase = 2;
        for (int32_t I = 0; I < 3; ++I) {
          Session_->Manager.SetCurrentIndex(I);
          EXPECT_EQ(Session_->Manager.GetRoot(), 0) << "seed " << Seed_;
        }
      }
      const int32_t Kind = Pick(10);
      const bool Grow = Phase == 1 ? Pick(4) == 0 : Pick(3) != 0;
      if (Kind < 6 && (Grow || Rows == 0)) InsertRow();
      else if (Kind < 6) DeleteRow();
      else if (Kind < 8) Seek(Pick(3));
      else if (Kind == 8) Range(Pick(3));
      else Positions(Pick(3));
      ASSERT_TRUE(IndexFileSound(Session_->Manager)) << "seed " << Seed_ << " operation " << Op;
      for (int32_t I = 0; I < 3; ++I) MaxDepth_[I] = std::max(MaxDepth_[I], TreeDepth(Session_->Manager, I));
    }
  }

  int32_t MaxDepth_[3] = {0, 0, 0};

 private:
  int32_t Pick(int32_t N) { return static_cast<int32_t>(Random_() % static_cast<uint32_t>(N)); }

  TModelKey ColumnValue(int32_t IndexNo, int32_t Row) {
    TModelKey K;
    if (IndexNo == 0) {
      K.Int = Row * 7919 % 100003;
    } else if (IndexNo == 1) {
      K.Null = Row % 11 == 0;
      K.Int = Row % 9;
    } else {
      static const char* const Words[] = {"ab", "AB", "abc", "b", "B", "ba", "c", "ca", "CAT", "d", "", "zz"};
      K.Text = Words[Row % 12];
      if (Row % 5 == 0) K.Text += static_cast<char>('a' + Row % 3);
    }
    return K;
  }
  TModelKey RandomKey(int32_t IndexNo) { return ColumnValue(IndexNo, 1 + Pick(2000)); }

  void Fill(int32_t IndexNo, const TModelKey& K, int32_t RowID) {
    SetKey(*Keys_[static_cast<size_t>(IndexNo)], {{K.Null, K.Int, K.Text}}, RowID);
  }

  void InsertRow() {
    int32_t Row;
    do Row = 1 + Pick(2000);
    while (Rows_.count(Row));
    Rows_.insert(Row);
    for (int32_t I = 0; I < 3; ++I) {
      const TModelKey K = ColumnValue(I, Row);
      Fill(I, K, Row);
      Navs_[static_cast<size_t>(I)]->InsertKey(*Keys_[static_cast<size_t>(I)], Row);
      ModelInsert(Models_[static_cast<size_t>(I)], K, Row);
    }
    Session_->Manager.Flush(false);
  }

  void DeleteRow() {
    auto It = Rows_.begin();
    std::advance(It, Pick(static_cast<int32_t>(Rows_.size())));
    const int32_t Row = *It;
    Rows_.erase(It);
    for (int32_t I = 0; I < 3; ++I) {
      const TModelKey K = ColumnValue(I, Row);
      Fill(I, K, Row);
      Navs_[static_cast<size_t>(I)]->DeleteKey(*Keys_[static_cast<size_t>(I)]);
      TModel& M = Models_[static_cast<size_t>(I)];
      auto [Lo, Hi] = M.equal_range(K);
      while (Lo != Hi && Lo->second != Row) ++Lo;
      ASSERT_NE(Lo, Hi);
      M.erase(Lo);
    }
    Session_->Manager.Flush(false);
  }

  // Exact (mode 1), nearest (mode 7) and, on the text index, partial seeks.
  void Seek(int32_t IndexNo) {
    TVXLIndexNavigator& Nav = *Navs_[static_cast<size_t>(IndexNo)];
    TModel& M = Models_[static_cast<size_t>(IndexNo)];
    const TModelKey K = RandomKey(IndexNo);
    Fill(IndexNo, K, 0);
    bool Restart = false;
    const bool Partial = IndexNo == 2 && Pick(2) == 0;
    const int32_t Mode = Pick(2) == 0 ? IndexFindKey : IndexFindNearest;
    const int32_t Length = Partial ? 1 : 0;
    const int32_t R = Nav.Find(Mode, Keys_[static_cast<size_t>(IndexNo)].get(), Restart, false, Length);
    ASSERT_FALSE(Restart);
    // The reference: the first entry not below K (over Length characters).
    auto It = M.begin();
    while (It != M.end()) {
      int32_t C;
      if (Partial) C = It->first.Null ? -1 : CompareCollated(1u << CollationCaseInsensitiveBit, It->first.Text, K.Text, 1, false);
      else C = M.key_comp().Compare(It->first, K);
      if (C >= 0) break;
      ++It;
    }
    if (M.empty()) {
      EXPECT_TRUE(Nav.GetBof() && Nav.GetEof()) << "seed " << Seed_;
      return;
    }
    if (It == M.end()) {
      EXPECT_LT(R, 0) << "seed " << Seed_;
      return;
    }
    const bool Equal = Partial ? CompareCollated(1u << CollationCaseInsensitiveBit, It->first.Text, K.Text, 1, false) == 0
                               : M.key_comp().Compare(It->first, K) == 0;
    EXPECT_EQ(R == 0, Equal) << "seed " << Seed_ << " index " << IndexNo;
    if (IndexNo == 0 && Mode == IndexFindKey && !Equal) return;  // a primary-key miss may rest below
    EXPECT_EQ(Nav.GetRowNo(), It->second) << "seed " << Seed_ << " index " << IndexNo << " mode " << Mode;
  }

  // A range between two keys in index order, walked both ways.
  void Range(int32_t IndexNo) {
    TVXLIndexNavigator& Nav = *Navs_[static_cast<size_t>(IndexNo)];
    TModel& M = Models_[static_cast<size_t>(IndexNo)];
    TModelKey A = RandomKey(IndexNo), B = RandomKey(IndexNo);
    if (M.key_comp()(B, A)) std::swap(A, B);
    TVXLContainedIndexKeyValues Start(Nav.GetIndex()), End(Nav.GetIndex());
    SetKey(Start, {{A.Null, A.Int, A.Text}});
    SetKey(End, {{B.Null, B.Int, B.Text}});
    Nav.SetRange(Start, End);
    std::vector<int32_t> Expected;
    for (auto It = M.lower_bound(A); It != M.end() && !M.key_comp()(B, It->first); ++It) Expected.push_back(It->second);
    std::vector<int32_t> Forward, Backward;
    bool Restart = false;
    if (Nav.First(Restart))
      do Forward.push_back(Nav.GetRowNo());
      while (Nav.Next(Restart));
    if (Nav.Last(Restart))
      do Backward.insert(Backward.begin(), Nav.GetRowNo());
      while (Nav.Prior(Restart));
    EXPECT_EQ(Forward, Expected) << "seed " << Seed_ << " index " << IndexNo;
    EXPECT_EQ(Backward, Expected) << "seed " << Seed_ << " index " << IndexNo;
    Nav.ClearRange();
  }

  // Sequence numbers and estimates against positions in the reference.
  void Positions(int32_t IndexNo) {
    TVXLIndexNavigator& Nav = *Navs_[static_cast<size_t>(IndexNo)];
    TModel& M = Models_[static_cast<size_t>(IndexNo)];
    const int32_t N = static_cast<int32_t>(M.size());
    bool Restart = false;
    const int32_t SeqNo = 1 + Pick(N + 2);
    Nav.GoToSequenceNo(SeqNo, Restart);
    ASSERT_FALSE(Restart);
    if (N == 0) {
      EXPECT_TRUE(Nav.GetBof() && Nav.GetEof());
    } else {
      auto It = M.begin();
      std::advance(It, std::min(SeqNo, N) - 1);
      EXPECT_EQ(Nav.GetRowNo(), It->second) << "seed " << Seed_ << " index " << IndexNo << " seq " << SeqNo;
    }
    const TModelKey K = RandomKey(IndexNo);
    Fill(IndexNo, K, 0);
    for (int32_t Mode : {IndexFindKey, IndexFindAfter}) {
      const int64_t E = Nav.DescendToKey(Mode, Keys_[static_cast<size_t>(IndexNo)].get(), Restart);
      EXPECT_GE(E, 0);
      EXPECT_LE(E, N) << "seed " << Seed_;
    }
    EXPECT_EQ(Nav.DescendToKey(IndexFindFirst, nullptr, Restart), 0);
    EXPECT_EQ(Nav.DescendToKey(IndexFindLast, nullptr, Restart), N);
  }

  uint32_t Seed_;
  int32_t Operations_;
  std::mt19937 Random_;
  TVXLMemoryFileManager FM_;
  std::unique_ptr<TIndexSession> Session_;
  std::vector<std::unique_ptr<TVXLIndexNavigator>> Navs_;
  std::vector<std::unique_ptr<TVXLContainedIndexKeyValues>> Keys_;
  std::vector<TModel> Models_;
  std::set<int32_t> Rows_;
};

// One test per seed, so that the seeds run side by side. VXL_INDEX_SEEDS
// (a count) adds seeds from 3 on to the second.
class IndexModelTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(IndexModelTest, MatchesAnOrderedReference) {
  std::vector<uint32_t> Seeds = {GetParam()};
  if (const char* S = std::getenv("VXL_INDEX_SEEDS"); S && GetParam() == 2)
    for (uint32_t Seed = 3; Seed <= static_cast<uint32_t>(std::max(1, std::atoi(S))); ++Seed) Seeds.push_back(Seed);
  for (uint32_t Seed : Seeds) {
    SCOPED_TRACE("seed " + std::to_string(Seed));
    IndexModel Model(Seed, 2400);
    Model.Run();
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "failed with seed " << Seed;
      return;
    }
    // The small pages make every tree four levels deep at some point.
    for (int32_t I = 0; I < 3; ++I) EXPECT_GE(Model.MaxDepth_[I], 4) << "index " << I << " seed " << Seed;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, IndexModelTest, ::testing::Values(1u, 2u));

}  // namespace
}  // namespace indexmodel_test
}  // namespace vxl::test
