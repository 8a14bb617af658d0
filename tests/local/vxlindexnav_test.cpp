// The index file and its navigator: growth and shrinking of the tree, the
// free chain, seeks, walks, ranges, sequence numbers, estimates, damaged
// files and Restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "foundation/vxlerror.h"
#include "local/vxlindextest.h"
#include "support/vxlerrorcode.h"

namespace vxl::test {
namespace indexnav_test {
namespace {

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

TEST_F(IndexFileTest, AFullLeafSplitsInHalvesUnlessTheKeyGoesAfterAllOthers) {
  // Capacity 7 (see below): keys 10..70 fill the root leaf, the eighth
  // key overflows it.
  const struct {
    int64_t Key;
    int32_t LeftSlots;
  } Cases[] = {{5, 4}, {35, 4}, {80, 7}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Key);
    if (FM.FileExists("db/T.VXLIdx", false)) FM.DeleteFile("db/T.VXLIdx");
    auto S = NewSession(80, {PrimaryInt()});
    TVXLIndexManager& M = S->Manager;
    InsertInts(*S, 0, {10, 20, 30, 40, 50, 60, 70});
    const int32_t FirstRoot = M.GetRoot();
    InsertInts(*S, 0, {C.Key}, 8);
    EXPECT_EQ(TreeDepth(M, 0), 2);
    TVXLIndexPage* Left = M.ReadPage(FirstRoot);
    EXPECT_EQ(Left->GetSlotCount(), C.LeftSlots);
    M.ReleasePage(Left);
    EXPECT_TRUE(IndexFileSound(M));
    TVXLIndexNavigator Nav(M, 0);
    EXPECT_EQ(Walk(Nav, true).size(), 8u);
  }
}

// A page of the cache works on its block's own bytes. Grown past its room,
// its working copy moves to the heap, and the block gets that copy back
// when the page is written: the file holds the page as it last stood.
TEST_F(IndexFileTest, ACachedPageWorksOnItsBlockAndAGrownCopyGoesBackIntoIt) {
  auto S = NewSession(80, {DupInt()});
  TVXLIndexManager& M = S->Manager;
  InsertInts(*S, 0, {1, 2, 3});
  TVXLIndexPage* Root = M.ReadPage(M.GetRoot());
  EXPECT_EQ(Root->PageBytes(), Root->GetBytes());
  TVXLIndexKey Found(Root->GetIndex()), Insert(Root->GetIndex());
  TVXLContainedIndexKeyValues Key(Root->GetIndex());
  // Fourteen more rows of key 1: 56 + 14 * 8 bytes, past twice the block.
  for (int32_t Row = 10; Row < 24; ++Row) {
    SetKey(Key, {{false, 1, ""}}, Row);
    Root->FindKey(Key, 0, false, Insert, Found, false, true);
    Root->InsertKey(Key, Row, Insert, Found);
  }
  EXPECT_NE(Root->PageBytes(), Root->GetBytes());
  // Back within the block, with other keys than when the copy moved.
  Root->DeleteKey({2, 0});
  Root->DeleteKey({1, 0});
  for (int32_t I = 0; I < 8; ++I) Root->DeleteKey({0, 0});
  ASSERT_LE(Root->GetUsedSize(), 80);
  Root->Modified = true;
  M.ReleasePage(Root);
  M.Flush(false);
  M.ClearCache(false);
  TVXLIndexNavigator Nav(M, 0);
  EXPECT_EQ(Walk(Nav, true), (std::vector<int32_t>{17, 18, 19, 20, 21, 22, 23}));
}

TEST_F(IndexFileTest, AscendingInsertsGrowFromARootLeaf) {
  auto S = NewSession(80, {PrimaryInt()});
  TVXLIndexManager& M = S->Manager;
  InsertInts(*S, 0, {1});
  TVXLIndexPage* Root = M.ReadPage(M.GetRoot());
  EXPECT_EQ(Root->GetPageType(), IndexPageRootLeaf);
  const int32_t Capacity = Root->GetCapacity();  // (80 - 11) div 9 = 7
  const int32_t FirstRoot = Root->GetBlockNumber();
  M.ReleasePage(Root);
  EXPECT_EQ(Capacity, 7);
  std::vector<int64_t> Keys;
  for (int64_t K = 2; K <= Capacity; ++K) Keys.push_back(K);
  InsertInts(*S, 0, Keys, 2);
  EXPECT_EQ(TreeDepth(M, 0), 1);
  InsertInts(*S, 0, {Capacity + 1}, Capacity + 1);  // the leaf overflows
  EXPECT_EQ(TreeDepth(M, 0), 2);
  TVXLIndexPage* Old = M.ReadPage(FirstRoot);
  EXPECT_EQ(Old->GetPageType(), IndexPageLeaf);
  // A key appended after all others moves alone: the old leaf stays full.
  EXPECT_EQ(Old->GetSlotCount(), Capacity);
  M.ReleasePage(Old);
  EXPECT_TRUE(IndexFileSound(M));
  // Growing on to four levels: full leaves, branches split N - N div 2.
  Keys.clear();
  for (int64_t K = Capacity + 2; K <= 600; ++K) Keys.push_back(K);
  InsertInts(*S, 0, Keys, Capacity + 2);
  EXPECT_GE(TreeDepth(M, 0), 4);
  EXPECT_TRUE(IndexFileSound(M));
  TVXLIndexNavigator Nav(M, 0);
  const std::vector<int32_t> Rows = Walk(Nav, true);
  ASSERT_EQ(Rows.size(), 600u);
  for (int32_t I = 0; I < 600; ++I) EXPECT_EQ(Rows[static_cast<size_t>(I)], I + 1);
}

// Keys in ascending order find their place at the end of each page of the
// descent with one comparison a page. A key that belongs elsewhere after
// such a run (below every key, between two, equal to the last, or refused
// as a duplicate) still goes where a search of each page puts it, and the
// run that follows finds the end again.
TEST_F(IndexFileTest, AscendingKeysArePlacedAtTheEndWithoutSearchingAndOthersStillWhereTheyBelong) {
  enum TPlaced { AllPages, NoPage, NotTheLeaf, Any };
  const struct {
    const char* Name;
    bool Primary;
    int64_t Key;
    bool Accepted;
    TPlaced Placed;
  } Cases[] = {
      {"above every key", true, 610, true, AllPages},
      {"below every key", true, 5, true, NoPage},
      {"between two keys", true, 305, true, Any},
      {"equal to the last, refused", true, 600, false, NotTheLeaf},
      {"equal to the last, another row", false, 600, true, NotTheLeaf},
      {"above every key, duplicates allowed", false, 610, true, AllPages},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    if (FM.FileExists("db/T.VXLIdx", false)) FM.DeleteFile("db/T.VXLIdx");
    auto S = NewSession(80, {C.Primary ? PrimaryInt() : DupInt()});
    TVXLIndexManager& M = S->Manager;
    TVXLIndexNavigator Nav(M, 0);
    TVXLContainedIndexKeyValues Key(Nav.GetIndex());
    // (key, row) in the index's order.
    std::vector<std::pair<int64_t, int32_t>> Expected;
    const auto Insert = [&](int64_t K, int32_t Row) {
      SetKey(Key, {{false, K, ""}}, Row);
      bool Done = true;
      if (C.Primary)
        Done = Nav.InsertUniqueKey(Key, Row);
      else
        Nav.InsertKey(Key, Row);
      if (Done) Expected.emplace_back(K, Row);
      return Done;
    };
    int32_t Row = 1;
    for (int64_t K = 10; K <= 600; K += 10) ASSERT_TRUE(Insert(K, Row++));
    const int32_t Depth = TreeDepth(M, 0);
    ASSERT_GE(Depth, 3);
    // Past the first key every one of the run was placed on every page.
    EXPECT_GE(Nav.PagesPlacedAtEnd, 59);

    // A key above every key goes straight to the last leaf the run left
    // (one page placed) when it fits there, else descends placing it on
    // every page.
    const auto EveryPageOrTheLeaf = [&](int64_t SkippedBefore) {
      return Nav.InsertsAtRememberedLeaf > SkippedBefore ? 1 : TreeDepth(M, 0);
    };
    const int64_t Before = Nav.PagesPlacedAtEnd;
    const int64_t SkippedBefore = Nav.InsertsAtRememberedLeaf;
    EXPECT_EQ(Insert(C.Key, 999), C.Accepted);
    const int64_t Placed = Nav.PagesPlacedAtEnd - Before;
    switch (C.Placed) {
      case AllPages: EXPECT_EQ(Placed, EveryPageOrTheLeaf(SkippedBefore)); break;
      case NoPage: EXPECT_EQ(Placed, 0); break;
      case NotTheLeaf: EXPECT_LT(Placed, TreeDepth(M, 0)); break;
      case Any: break;
    }
    // Ascending again: the first key after an insertion elsewhere searches,
    // the next one finds the end of every page.
    ASSERT_TRUE(Insert(700, 1000));
    const int64_t Again = Nav.PagesPlacedAtEnd;
    const int64_t SkippedAgain = Nav.InsertsAtRememberedLeaf;
    ASSERT_TRUE(Insert(710, 1001));
    EXPECT_EQ(Nav.PagesPlacedAtEnd - Again, EveryPageOrTheLeaf(SkippedAgain));

    std::sort(Expected.begin(), Expected.end());
    std::vector<int32_t> Rows;
    for (const auto& [K, R] : Expected) Rows.push_back(R);
    EXPECT_EQ(Walk(Nav, true), Rows);
    EXPECT_TRUE(IndexFileSound(M));
  }
}

// An insertion above every key goes to the last leaf the previous one
// appended to without a descent, while that leaf is still the last and has
// room; every other key descends. Whatever the order, the keys end where
// descents put them; ascending keys descend only to split the last leaf,
// descending keys never skip.
TEST_F(IndexFileTest, InsertsAtTheRememberedLastLeafLandWhereADescentPutsThem) {
  enum TSkips { AllButSplits, None, Some };
  std::vector<int64_t> Ascending, Descending, Shuffled, Runs, Interrupted;
  for (int64_t K = 1; K <= 300; ++K) {
    Ascending.push_back(K * 10);
    Descending.push_back((301 - K) * 10);
    Shuffled.push_back(K * 10);
    Runs.push_back((K + 2) / 3 * 10);  // each key three times, ascending
    // Ascending, with a key below them all every fiftieth insertion.
    Interrupted.push_back(K % 50 == 0 ? -K : K * 10);
  }
  std::mt19937 Random(61);
  std::shuffle(Shuffled.begin(), Shuffled.end(), Random);
  const struct {
    const char* Name;
    bool Primary;
    const std::vector<int64_t>& Keys;
    TSkips Skips;
  } Cases[] = {
      {"ascending", true, Ascending, AllButSplits},
      {"ascending, duplicates allowed", false, Ascending, AllButSplits},
      {"descending", true, Descending, None},
      {"shuffled", true, Shuffled, Some},
      {"runs of equal keys", false, Runs, Some},
      {"ascending with keys below them all", true, Interrupted, Some},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    if (FM.FileExists("db/T.VXLIdx", false)) FM.DeleteFile("db/T.VXLIdx");
    auto S = NewSession(80, {C.Primary ? PrimaryInt() : DupInt()});
    TVXLIndexManager& M = S->Manager;
    TVXLIndexNavigator Nav(M, 0);
    TVXLContainedIndexKeyValues Key(Nav.GetIndex());
    std::vector<std::pair<int64_t, int32_t>> Expected;
    int32_t Row = 1;
    for (const int64_t K : C.Keys) {
      SetKey(Key, {{false, K, ""}}, Row);
      if (C.Primary)
        ASSERT_TRUE(Nav.InsertUniqueKey(Key, Row));
      else
        Nav.InsertKey(Key, Row);
      Expected.emplace_back(K, Row++);
    }
    M.Flush(false);
    const int64_t Skipped = Nav.InsertsAtRememberedLeaf;
    const int64_t Descents = static_cast<int64_t>(C.Keys.size()) - Skipped;
    M.SetCurrentIndex(0);
    const int64_t Leaves = M.Header().LeafPages;
    ASSERT_GT(Leaves, 20);
    switch (C.Skips) {
      // The first key, then the one that splits each full last leaf.
      case AllButSplits: EXPECT_LE(Descents, Leaves + 1); break;
      case None: EXPECT_EQ(Skipped, 0); break;
      case Some: EXPECT_LT(Skipped, static_cast<int64_t>(C.Keys.size())); break;
    }
    std::sort(Expected.begin(), Expected.end());
    std::vector<int32_t> Rows;
    for (const auto& [K, R] : Expected) Rows.push_back(R);
    EXPECT_EQ(Walk(Nav, true), Rows);
    std::reverse(Rows.begin(), Rows.end());
    EXPECT_EQ(Walk(Nav, false), Rows);
    EXPECT_TRUE(IndexFileSound(M));
  }
}

// The remembered last leaf is given up when something else changes the
// tree: another navigator's insertions split it, or a rollback to a mark
// takes back the leaves (and the keys) added since. The next key still goes
// where it belongs, and the index stays whole.
TEST_F(IndexFileTest, TheRememberedLeafIsGivenUpWhenAnotherInsertOrARollbackChangesTheTree) {
  const struct {
    const char* Name;
    int32_t OtherKeys;   // keys the second navigator appends after the first's run
    int32_t MarkedKeys;  // keys appended after a mark, then rolled back
    bool GivenUp;        // the first navigator's next key must descend
  } Cases[] = {
      {"another navigator appends one key", 1, 0, false},
      {"another navigator splits the last leaf", 40, 0, true},
      {"rollback of one key", 0, 1, true},
      {"rollback across splits", 0, 70, true},
      {"another navigator's keys, then a rollback", 40, 70, true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    if (FM.FileExists("db/T.VXLIdx", false)) FM.DeleteFile("db/T.VXLIdx");
    auto S = NewSession(80, {PrimaryInt()}, 64);
    TVXLIndexManager& M = S->Manager;
    M.BeginBuffering();
    TVXLIndexNavigator First(M, 0), Second(M, 0);
    TVXLContainedIndexKeyValues Key(First.GetIndex());
    int64_t Next = 10;
    int32_t Row = 1;
    std::vector<int32_t> Rows;
    const auto Append = [&](TVXLIndexNavigator& Nav, int32_t Count, bool Kept) {
      for (int32_t I = 0; I < Count; ++I, Next += 10, ++Row) {
        SetKey(Key, {{false, Next, ""}}, Row);
        ASSERT_TRUE(Nav.InsertUniqueKey(Key, Row));
        if (Kept) Rows.push_back(Row);
      }
    };
    Append(First, 30, true);
    Append(Second, C.OtherKeys, true);
    if (C.MarkedKeys > 0) {
      M.SetMark();
      const int64_t From = Next;
      Append(First, C.MarkedKeys, false);
      M.RollbackToMark();
      Next = From;
    }
    const int64_t Skipped = First.InsertsAtRememberedLeaf;
    Append(First, 1, true);
    if (C.GivenUp) {
      EXPECT_EQ(First.InsertsAtRememberedLeaf, Skipped);
    }
    Append(First, 5, true);
    M.CommitBuffering(false);
    EXPECT_EQ(Walk(First, true), Rows);
    EXPECT_TRUE(IndexFileSound(M));
  }
}

TEST_F(IndexFileTest, EmptiedTreeFreesEveryPageAndIsRebuiltFromThem) {
  auto S = NewSession(80, {PrimaryInt(), DupInt()});
  TVXLIndexManager& M = S->Manager;
  std::vector<int64_t> Keys;
  for (int64_t K = 0; K < 400; ++K) Keys.push_back(K * 37 % 401);
  InsertInts(*S, 0, Keys);
  InsertInts(*S, 1, Keys);
  const int32_t Blocks = M.GetLastBlockNumber();
  for (int32_t Round = 0; Round < 2; ++Round) {
    for (int32_t I = 0; I < 2; ++I) {
      TVXLIndexNavigator Nav(M, I);
      TVXLContainedIndexKeyValues Key(Nav.GetIndex());
      int32_t Row = 1;
      for (int64_t K : Keys) {
        SetKey(Key, {{false, K, ""}}, Row++);
        Nav.DeleteKey(Key);
      }
      M.Flush(false);
      EXPECT_EQ(M.GetRoot(), 0);
      EXPECT_EQ(M.Header(), TVXLIndexHeader{});
    }
    ASSERT_TRUE(IndexFileSound(M));  // every block on the free chain
    EXPECT_EQ(M.GetLastBlockNumber(), Blocks);
    InsertInts(*S, 0, Keys);
    InsertInts(*S, 1, Keys);
    EXPECT_EQ(M.GetLastBlockNumber(), Blocks) << "the file grew although free pages were there";
    ASSERT_TRUE(IndexFileSound(M));
  }
}

TEST_F(IndexFileTest, OneKeyWithAThousandRowsSpansLeaves) {
  auto S = NewSession(128, {DupInt()});
  TVXLIndexManager& M = S->Manager;
  std::vector<int64_t> Keys(1000, 42);
  InsertInts(*S, 0, {1}, 5000);
  InsertInts(*S, 0, Keys, 1);
  InsertInts(*S, 0, {99}, 6000);
  ASSERT_TRUE(IndexFileSound(M));
  // Each leaf holding key 42 has one slot for it, counting its own entries.
  TVXLIndexNavigator Nav(M, 0);
  bool Restart = false;
  TVXLContainedIndexKeyValues Key(Nav.GetIndex());
  SetKey(Key, {{false, 42, ""}});
  EXPECT_EQ(Nav.Find(IndexFindKey, &Key, Restart), 0);
  EXPECT_EQ(Nav.GetRowNo(), 1);
  int32_t Row = 1, Leaves = 0, Page = 0;
  do {
    TVXLIndexKey* K = Nav.GetCurrentKey();
    if (K->GetValue(0)->GetAsInteger() != 42) break;
    if (K->GetPage()->GetBlockNumber() != Page) {
      Page = K->GetPage()->GetBlockNumber();
      ++Leaves;
      int32_t Count = 0;
      for (int32_t Slot = 0; Slot < K->GetPage()->GetSlotCount(); ++Slot) {
        K->GetPage()->SlotDupCount(Slot);
        ++Count;
      }
      EXPECT_LE(Count, 3);
    }
    EXPECT_EQ(Nav.GetRowNo(), Row++);
  } while (Nav.Next(Restart));
  EXPECT_EQ(Row, 1001);
  // The rows come in ascending order: their leaves are filled, not halved.
  EXPECT_GT(Leaves, 50);
  // Deleting them in row order repairs separators whose key changes.
  TVXLIndexNavigator Writer(M, 0);
  for (int32_t R = 1; R <= 1000; ++R) {
    SetKey(Key, {{false, 42, ""}}, R);
    Writer.DeleteKey(Key);
    ASSERT_TRUE(IndexFileSound(M)) << "after deleting row " << R;
  }
  EXPECT_EQ(Walk(Nav, true), (std::vector<int32_t>{5000, 6000}));
}

TEST_F(IndexFileTest, WalksStopAtTheEndsAndAtTheRange) {
  auto S = NewSession(80, {PrimaryInt()});
  std::vector<int64_t> Keys;
  for (int64_t K = 1; K <= 100; ++K) Keys.push_back(K * 10);
  InsertInts(*S, 0, Keys);
  TVXLIndexNavigator Nav(S->Manager, 0);
  bool Restart = false;
  ASSERT_TRUE(Nav.Last(Restart));
  EXPECT_FALSE(Nav.Next(Restart));
  EXPECT_TRUE(Nav.GetEof());
  EXPECT_EQ(Nav.GetRowNo(), 100);  // the current entry is kept
  ASSERT_TRUE(Nav.First(Restart));
  EXPECT_FALSE(Nav.Prior(Restart));
  EXPECT_TRUE(Nav.GetBof());
  EXPECT_EQ(Nav.GetRowNo(), 1);
  // A range whose ends fall between keys.
  TVXLContainedIndexKeyValues A(Nav.GetIndex()), B(Nav.GetIndex());
  SetKey(A, {{false, 295, ""}});
  SetKey(B, {{false, 501, ""}});
  Nav.SetRange(A, B);
  std::vector<int32_t> Rows = Walk(Nav, true);
  EXPECT_EQ(Rows.front(), 30);
  EXPECT_EQ(Rows.back(), 50);
  EXPECT_EQ(Rows.size(), 21u);
  EXPECT_EQ(Walk(Nav, false).front(), 50);
  // A seek below the range lands on its start, above it on its end.
  SetKey(A, {{false, 5, ""}});
  Nav.Find(IndexFindKey, &A, Restart);
  EXPECT_EQ(Nav.GetRowNo(), 30);
  SetKey(A, {{false, 9000, ""}});
  Nav.Find(IndexFindKey, &A, Restart);
  EXPECT_EQ(Nav.GetRowNo(), 50);
  // An empty range.
  SetKey(A, {{false, 301, ""}});
  SetKey(B, {{false, 309, ""}});
  Nav.SetRange(A, B);
  EXPECT_FALSE(Nav.First(Restart));
  EXPECT_TRUE(Nav.GetBof() && Nav.GetEof());
  Nav.ClearRange();
  // Sequence numbers: 1 is First, past the count is Last.
  Nav.GoToSequenceNo(1, Restart);
  EXPECT_EQ(Nav.GetRowNo(), 1);
  Nav.GoToSequenceNo(77, Restart);
  EXPECT_EQ(Nav.GetRowNo(), 77);
  Nav.GoToSequenceNo(500, Restart);
  EXPECT_EQ(Nav.GetRowNo(), 100);
  // Consecutive row numbers in the leaf make the skip count.
  Nav.GoToSequenceNo(1, Restart);
  EXPECT_GE(Nav.GetSkipCount(1, 100), 2);
  EXPECT_EQ(Nav.GetSkipCount(1, 1), 1);
  EXPECT_EQ(Nav.GetSkipCount(0, 100), 1);
}

TEST_F(IndexFileTest, MissingAndDuplicateKeys) {
  TVXLIndexDesc Text = MakeIndex("Words", false, {});
  Text.TextIndex = true;
  Text.WordLength = 10;
  auto S = NewSession(128, {PrimaryInt(), DupInt(), Text});
  InsertInts(*S, 0, {1, 2, 3});
  InsertInts(*S, 1, {1, 2, 3});
  TVXLIndexNavigator Pk(S->Manager, 0), Dup(S->Manager, 1), Words(S->Manager, 2);
  TVXLContainedIndexKeyValues Key(Pk.GetIndex()), DupKey(Dup.GetIndex()), Word(Words.GetIndex());
  std::string Message;
  SetKey(Key, {{false, 2, ""}});
  EXPECT_EQ(ErrorCodeOf([&] { Pk.InsertKey(Key, 9); }, &Message), 601);
  EXPECT_NE(Message.find("The unique index PK contains duplicate keys"), std::string::npos) << Message;
  SetKey(DupKey, {{false, 2, ""}}, 2);  // the same key and row id
  EXPECT_EQ(ErrorCodeOf([&] { Dup.InsertKey(DupKey, 9); }), 601);
  SetKey(DupKey, {{false, 2, ""}}, 7);
  EXPECT_EQ(ErrorCodeOf([&] { Dup.DeleteKey(DupKey); }, &Message), 601);
  EXPECT_NE(Message.find("Cannot find index page during retrieval from cache"), std::string::npos) << Message;
  // A word never indexed is no error, in an empty or a filled text index.
  SetKey(Word, {{false, 0, "never"}}, 1);
  EXPECT_EQ(ErrorCodeOf([&] { Words.DeleteKey(Word); }), 0);
  Words.InsertKey(Word, 1);
  SetKey(Word, {{false, 0, "other"}}, 1);
  EXPECT_EQ(ErrorCodeOf([&] { Words.DeleteKey(Word); }), 0);
  EXPECT_TRUE(IndexFileSound(S->Manager));
}

// A key that must be unique in its columns is refused wherever its equal
// lies: in the slot of the insertion place, just before it, or across a
// leaf boundary (first in the next leaf, which a row id below the equal
// entry's leads to); the index is left as it was. Absent keys go in.
TEST_F(IndexFileTest, UniqueInsertRefusesAnEqualKeyBesideItsPlace) {
  auto S = NewSession(80, {PrimaryInt(), DupInt()});
  std::vector<int64_t> Keys;
  for (int64_t K = 10; K <= 400; K += 10) Keys.push_back(K);
  InsertInts(*S, 0, Keys, 100);
  InsertInts(*S, 1, Keys, 100);
  ASSERT_GE(S->Manager.GetHeaders()[1].BranchPages, 1) << "leaves enough for boundaries";
  TVXLIndexNavigator Pk(S->Manager, 0), Dup(S->Manager, 1);
  TVXLContainedIndexKeyValues PkKey(Pk.GetIndex()), DupKey(Dup.GetIndex());
  const TVXLIndexHeaders Before = S->Manager.GetHeaders();
  const std::vector<int32_t> Rows = Walk(Dup, true);
  for (const int64_t K : Keys) {
    for (const int32_t RowID : {1, 99999}) {
      SetKey(DupKey, {{false, K, ""}}, RowID);
      EXPECT_FALSE(Dup.InsertUniqueKey(DupKey, 7)) << K << " with row id " << RowID;
    }
    SetKey(PkKey, {{false, K, ""}});
    EXPECT_FALSE(Pk.InsertUniqueKey(PkKey, 7)) << K;
  }
  EXPECT_EQ(S->Manager.GetHeaders(), Before);
  EXPECT_EQ(Walk(Dup, true), Rows);
  const std::pair<int64_t, int32_t> Absent[] = {{5, 1}, {15, 99999}, {205, 1}, {405, 99999}};
  for (const auto& [K, RowID] : Absent) {
    SetKey(DupKey, {{false, K, ""}}, RowID);
    EXPECT_TRUE(Dup.InsertUniqueKey(DupKey, 8)) << K;
    SetKey(PkKey, {{false, K, ""}});
    EXPECT_TRUE(Pk.InsertUniqueKey(PkKey, 8)) << K;
  }
  EXPECT_EQ(Walk(Dup, true).size(), Rows.size() + 4);
  EXPECT_TRUE(IndexFileSound(S->Manager));
}

// Damaged files: what a descent meets raises 601 instead of reading past a
// page or looping.
TEST_F(IndexFileTest, DamagedPagesRaiseCorruption) {
  struct Damage {
    const char* Name;
    // Block to damage (0 = the root, -1 = the root's first child), offset, bytes.
    int32_t Which;
    int32_t Offset;
    std::vector<uint8_t> Bytes;
  };
  const std::vector<Damage> Cases = {
      {"slot count past the block", 0, 5, {0x88, 0x13}},
      {"unknown page type", 0, 4, {9}},
      {"leaf type at the root", 0, 4, {IndexPageLeaf}},
      {"child 0", 0, 7 + 4, {0, 0, 0, 0}},
      {"child past the last block", 0, 7 + 4, {0xFF, 0xFF, 0, 0}},
      {"branch naming itself", -1, 7 + 4, {}},
      {"leaf entries past the block", -2, 9, {0xFF, 0x00}},
  };
  for (const Damage& D : Cases) {
    SCOPED_TRACE(D.Name);
    if (FM.FileExists("db/T.VXLIdx", false)) FM.DeleteFile("db/T.VXLIdx");
    int32_t Target = 0;
    {
      auto S = NewSession(80, {PrimaryInt()});
      std::vector<int64_t> Keys;
      for (int64_t K = 1; K <= 300; ++K) Keys.push_back(K);
      InsertInts(*S, 0, Keys);
      ASSERT_GE(TreeDepth(S->Manager, 0), 3);
      TVXLIndexManager& M = S->Manager;
      Target = M.GetRoot();
      for (int32_t Down = 0; Down > D.Which; --Down) {
        TVXLIndexPage* P = M.ReadPage(Target);
        TVXLIndexKey K(M.CurrentDesc());
        K.SetPage(P);
        K.First();
        Target = K.GetPointer();
        M.ReleasePage(P);
      }
      M.CloseFile();
    }
    std::vector<uint8_t> Bytes = D.Bytes;
    if (Bytes.empty()) for (int32_t I = 0; I < 4; ++I) Bytes.push_back(static_cast<uint8_t>(Target >> (8 * I)));
    {
      std::unique_ptr<TVXLFileStream> F = FM.OpenFile("db/T.VXLIdx", false, false, false);
      F->Seek(8192 + static_cast<int64_t>(Target - 1) * 80 + D.Offset, SeekFromStart);
      F->WriteRaw(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    }
    auto S = NewSession(80, {PrimaryInt()});
    TVXLIndexNavigator Nav(S->Manager, 0);
    TVXLContainedIndexKeyValues Key(Nav.GetIndex());
    SetKey(Key, {{false, 2, ""}}, 2);
    bool Restart = false;
    std::string Message;
    EXPECT_EQ(ErrorCodeOf([&] {
                Nav.Find(IndexFindKey, &Key, Restart);
                Nav.InsertKey(Key, 2);
              }, &Message), 601) << Message;
    // Nothing stays pinned after the failure.
    EXPECT_FALSE(IndexFileSound(S->Manager));
  }
}

// A second session changes the index between a reader's moves: the reader
// gets Restart, repositions on its key and goes on with the right entry.
TEST_F(IndexFileTest, ReaderRestartsAfterAnotherSessionsChange) {
  auto Writer = NewSession(80, {PrimaryInt()});
  std::vector<int64_t> Keys;
  for (int64_t K = 1; K <= 200; ++K) Keys.push_back(K * 10);
  InsertInts(*Writer, 0, Keys);
  auto Reader = NewSession(80, {PrimaryInt()});
  TVXLIndexNavigator Nav(Reader->Manager, 0);
  TVXLContainedIndexKeyValues Key(Nav.GetIndex());
  bool Restart = false;
  // Moves the reader one entry on the way a cursor does: check for changes
  // first, and on Restart seek the nearest entry at or after the last key.
  int64_t LastKey = 0;
  auto Step = [&]() -> int64_t {
    Reader->Owner.CheckForChanges(false);
    if (!Nav.Next(Restart) && Restart) {
      SetKey(Key, {{false, LastKey, ""}});
      const int32_t R = Nav.Find(IndexFindNearest, &Key, Restart);
      EXPECT_FALSE(Restart);
      if (R == 0) Nav.Next(Restart);
    }
    LastKey = Nav.GetCurrentKey()->GetValue(0)->GetAsLargeInt();
    return LastKey;
  };
  SetKey(Key, {{false, 500, ""}});
  ASSERT_EQ(Nav.Find(IndexFindKey, &Key, Restart), 0);
  LastKey = 500;
  EXPECT_EQ(Step(), 510);
  // The writer removes the next keys and adds one between.
  TVXLIndexNavigator W(Writer->Manager, 0);
  TVXLContainedIndexKeyValues WKey(W.GetIndex());
  for (int64_t K : {520, 530, 540}) {
    SetKey(WKey, {{false, K, ""}});
    W.DeleteKey(WKey);
  }
  SetKey(WKey, {{false, 515, ""}});
  W.InsertKey(WKey, 999);
  Writer->Manager.Flush(false);
  EXPECT_EQ(Step(), 515);
  EXPECT_EQ(Nav.GetRowNo(), 999);
  EXPECT_EQ(Step(), 550);
  // Without the explicit check, a leaf that is not cached reports it too.
  for (int64_t K = 2000; K > 600; K -= 10) {
    SetKey(WKey, {{false, K, ""}});
    W.DeleteKey(WKey);
  }
  Writer->Manager.Flush(false);
  int64_t Seen = LastKey;
  for (;;) {
    if (!Nav.Next(Restart)) {
      if (!Restart) break;
      SetKey(Key, {{false, Seen, ""}});
      if (Nav.Find(IndexFindNearest, &Key, Restart) == 0 && !Nav.Next(Restart)) break;
    }
    Seen = Nav.GetCurrentKey()->GetValue(0)->GetAsLargeInt();
    EXPECT_LE(Seen, 600) << "a key the writer deleted";
  }
  EXPECT_EQ(Seen, 600);
}

// Seeks over an index far larger than its cache: each seek finds a leaf
// the cache has not held, and the branch pages above the leaves stay
// cached, so after the first descents every seek reads its leaf only.
TEST_F(IndexFileTest, SeeksAcrossAnIndexLargerThanTheCacheKeepItsBranchPages) {
  {
    auto Writer = NewSession(256, {PrimaryInt()});
    std::vector<int64_t> Keys;
    for (int64_t K = 10000; K >= 1; --K) Keys.push_back(K);
    InsertInts(*Writer, 0, Keys);
  }
  auto S = NewSession(256, {PrimaryInt()}, 500);
  const TVXLIndexHeader& H = S->Manager.GetHeaders()[0];
  const int32_t Capacity = S->Manager.GetBufferCapacity();
  ASSERT_GT(H.BranchPages, 8) << "a tree of at least three levels";
  ASSERT_LT(2 * (H.BranchPages + 1), Capacity);
  ASSERT_GT(H.LeafPages, 4 * Capacity);
  // A leaf holds fewer than 32 keys: keys 32 apart lie on different
  // leaves. A stride through them jumps between branches.
  std::vector<int64_t> Probes;
  const int64_t Count = 10000 / 32;
  for (int64_t I = 0; I < Count; ++I) Probes.push_back(1 + ((I * 67) % Count) * 32);
  TVXLIndexNavigator Nav(S->Manager, 0);
  TVXLContainedIndexKeyValues Key(Nav.GetIndex());
  bool Restart = false;
  const int64_t Before = S->Manager.Misses;
  for (int64_t K : Probes) {
    SetKey(Key, {{false, K, ""}});
    ASSERT_EQ(Nav.Find(IndexFindKey, &Key, Restart), 0);
    ASSERT_FALSE(Restart);
    ASSERT_EQ(Nav.GetCurrentKey()->GetValue(0)->GetAsLargeInt(), K);
  }
  EXPECT_LE(S->Manager.Misses - Before, static_cast<int64_t>(Probes.size()) + H.BranchPages + 1);
}

// A cached page's working copy lies in its cache slot, on its block and the
// overflow room after it: inserts that split pages at every level of two
// indexes of one file (one with duplicates, whose entries are wider) never
// move a page's copy out to memory the cache does not count.
TEST_F(IndexFileTest, InsertsKeepEveryCachedPagesCopyInItsSlot) {
  auto S = NewSession(256, {PrimaryInt(), DupInt()}, 2000);
  std::vector<int64_t> Keys, Dups;
  for (int64_t I = 0; I < 3000; ++I) {
    Keys.push_back((I * 1237) % 3000 + 1);
    Dups.push_back((I * 7) % 300);
  }
  InsertInts(*S, 0, Keys);
  InsertInts(*S, 1, Dups);
  TVXLIndexNavigator Nav(S->Manager, 0), DupNav(S->Manager, 1);
  EXPECT_EQ(Walk(Nav, true).size(), Keys.size());
  EXPECT_EQ(Walk(DupNav, false).size(), Dups.size());
  ASSERT_GT(S->Manager.GetHeaders()[0].BranchPages, 1) << "a tree of at least three levels";
  int32_t Checked = 0;
  for (int32_t Block = 1; Block < S->Manager.NextBlock; ++Block) {
    auto* Page = static_cast<TVXLIndexPage*>(S->Manager.PeekCached(Block));
    if (!Page) continue;
    ++Checked;
    EXPECT_EQ(Page->PageBytes(), Page->GetBytes()) << "block " << Block;
  }
  EXPECT_GT(Checked, S->Manager.NextBlock / 2);
}

// Pages emptied by deletes go back to the free chain and are taken again
// from their cached buffers: each is made new over its old bytes and holds
// only the keys inserted after, in order; no old key is found.
TEST_F(IndexFileTest, PagesFreedAndTakenAgainHoldOnlyTheirNewKeys) {
  auto S = NewSession(256, {PrimaryInt()}, 2000);
  std::vector<int64_t> Old, New;
  for (int64_t I = 0; I < 2000; ++I) Old.push_back((I * 1237) % 2000 + 1);
  for (int64_t I = 0; I < 500; ++I) New.push_back(5000 - I);
  InsertInts(*S, 0, Old);
  const int32_t Pages = S->Manager.NextBlock;
  {
    TVXLIndexNavigator W(S->Manager, 0);
    TVXLContainedIndexKeyValues Key(W.GetIndex());
    for (int64_t K : Old) {
      SetKey(Key, {{false, K, ""}});
      W.DeleteKey(Key);
    }
    S->Manager.Flush(false);
  }
  InsertInts(*S, 0, New, 3001);
  EXPECT_LE(S->Manager.NextBlock, Pages) << "the freed pages were taken again";
  TVXLIndexNavigator Nav(S->Manager, 0);
  std::vector<int32_t> Expected;
  for (int32_t Row = 3500; Row >= 3001; --Row) Expected.push_back(Row);
  EXPECT_EQ(Walk(Nav, true), Expected);
  TVXLContainedIndexKeyValues Key(Nav.GetIndex());
  bool Restart = false;
  for (int64_t K : {1, 1000, 2000}) {
    SetKey(Key, {{false, K, ""}});
    EXPECT_NE(Nav.Find(IndexFindKey, &Key, Restart), 0) << K;
  }
}

}  // namespace
}  // namespace indexnav_test
}  // namespace vxl::test
