// The index file and its navigator: growth and shrinking of the tree, the
// free chain, seeks, walks, ranges, sequence numbers, estimates, damaged
// files and Restart.
#include <gtest/gtest.h>

#include "foundation/vxlerror.h"
#include "local/vxlindextest.h"

namespace vxl::test {
namespace {

int32_t ErrorCodeOf(const std::function<void()>& F, std::string* Message = nullptr) {
  try {
    F();
  } catch (const EVXLException& E) {
    if (Message) *Message = E.ErrorMessage();
    return E.ErrorCode();
  }
  return 0;
}

class IndexFileTest : public ::testing::Test {
 protected:
  TVXLMemoryFileManager FM;

  std::unique_ptr<TIndexSession> NewSession(int32_t PageSize, std::vector<TVXLIndexDesc> Indexes,
                                            int32_t CachePages = 8) {
    auto S = std::make_unique<TIndexSession>(FM, PageSize, std::move(Indexes), CachePages);
    if (FM.FileExists("db/T.VXLIdx", false)) S->Manager.OpenFile(); else S->Manager.CreateFile();
    return S;
  }
  TVXLBytes ReadAllBytes() {
    std::unique_ptr<TVXLFileStream> F = FM.OpenFile("db/T.VXLIdx", false, true, false);
    TVXLBytes B(static_cast<size_t>(F->GetSize()));
    F->Seek(0, SeekFromStart);
    if (!B.empty()) F->ReadRaw(B.data(), static_cast<int32_t>(B.size()));
    return B;
  }
  static TVXLIndexDesc PrimaryInt() { return MakeIndex("PK", true, {IntColumn()}); }
  static TVXLIndexDesc DupInt(bool Descending = false) { return MakeIndex("B", false, {IntColumn(Descending)}); }

  // Inserts the keys (row id and row number = position + 1).
  static void InsertInts(TIndexSession& S, int32_t IndexNo, const std::vector<int64_t>& Keys, int32_t FirstRow = 1) {
    TVXLIndexNavigator Nav(S.Manager, IndexNo);
    TVXLContainedIndexKeyValues Key(Nav.GetIndex());
    int32_t Row = FirstRow;
    for (int64_t K : Keys) {
      SetKey(Key, {{false, K, ""}}, Row);
      Nav.InsertKey(Key, Row);
      ++Row;
    }
    S.Manager.Flush(false);
  }
  // The row numbers in key order, walking forward or backward.
  static std::vector<int32_t> Walk(TVXLIndexNavigator& Nav, bool Forward) {
    std::vector<int32_t> Rows;
    bool Restart = false;
    if (!(Forward ? Nav.First(Restart) : Nav.Last(Restart))) return Rows;
    do Rows.push_back(Nav.GetRowNo());
    while (Forward ? Nav.Next(Restart) : Nav.Prior(Restart));
    EXPECT_FALSE(Restart);
    return Rows;
  }
};

TEST_F(IndexFileTest, HeaderRecordsFollowTheCommonHeader) {
  auto S = NewSession(128, {PrimaryInt(), DupInt()});
  EXPECT_EQ(S->Manager.GetHeaderSize(), 96);  // 54 + 2 x 20, rounded up to 8
  EXPECT_EQ(S->Manager.GetHeaderAreaSize(), 8192);
  InsertInts(*S, 0, {1, 2, 3});
  InsertInts(*S, 1, {7, 7});
  S->Manager.Flush(false);
  const TVXLBytes File = ReadAllBytes();
  const TVXLIndexHeader& H0 = S->Manager.GetHeaders()[0];
  const TVXLIndexHeader& H1 = S->Manager.GetHeaders()[1];
  EXPECT_EQ(Int32At(File, 54), H0.Root);
  EXPECT_EQ(Int32At(File, 58), 0);
  EXPECT_EQ(Int32At(File, 70), 3);   // leaf keys of index 0
  EXPECT_EQ(Int32At(File, 74), H1.Root);
  EXPECT_EQ(Int32At(File, 86), 1);   // leaf pages of index 1
  EXPECT_EQ(Int32At(File, 90), 2);
  // Another session reads the same records.
  auto Other = NewSession(128, {PrimaryInt(), DupInt()});
  EXPECT_EQ(Other->Manager.GetHeaders(), S->Manager.GetHeaders());
}

}  // namespace
}  // namespace vxl::test
