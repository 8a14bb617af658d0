// The index file shared by two processes on real files: a writer process
// changes the index between a reader's moves; the reader gets Restart, seeks
// again from the last key it showed and goes on with exactly the entries the
// index now holds, never a stale or deleted one.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/child_process.h"
#include "foundation/vxlosfilemgr.h"
#include "local/storage/vxlcommitjournal.h"
#include "local/vxlindextest.h"

namespace vxl::test {
namespace indexprocess_test {
namespace {

constexpr int32_t PageSize = 80;  // a few keys per leaf: many leaves, three levels

TVXLIndexDesc PrimaryInt() { return MakeIndex("PK", true, {IntColumn()}); }

// One process's session on the index file in Folder, with its own file
// manager and commit journal.
struct TProcessSession {
  explicit TProcessSession(const std::string& Folder)
      : Journal(FM, Folder + "Commit.VXLJnl"), Session(FM, PageSize, {PrimaryInt()}, 8, Folder) {
    Session.Owner.Journal = &Journal;
    if (FM.FileExists(Folder + "T.VXLIdx", false)) Session.Manager.OpenFile(); else Session.Manager.CreateFile();
  }
  void Insert(int64_t Key, int32_t Row) {
    TVXLIndexNavigator Nav(Session.Manager, 0);
    TVXLContainedIndexKeyValues K(Nav.GetIndex());
    SetKey(K, {{false, Key, ""}});
    Nav.InsertKey(K, Row);
  }
  void Delete(int64_t Key) {
    TVXLIndexNavigator Nav(Session.Manager, 0);
    TVXLContainedIndexKeyValues K(Nav.GetIndex());
    SetKey(K, {{false, Key, ""}});
    Nav.DeleteKey(K);
  }
  TVXLOSFileManager FM;
  TVXLCommitJournal Journal;
  TIndexSession Session;
};

// A reader that moves one entry on as a cursor does: on Restart it seeks
// the first entry above the last key it showed.
struct TReader {
  explicit TReader(TProcessSession& S) : Session(S), Nav(S.Session.Manager, 0), Key(Nav.GetIndex()) {}

  // Positions on Start (which must exist).
  bool Seek(int64_t Start) {
    bool Restart = false;
    SetKey(Key, {{false, Start, ""}});
    if (Nav.Find(IndexFindKey, &Key, Restart) != 0 || Restart) return false;
    Last = Start;
    return true;
  }
  // The next key (0 at the end). CheckFirst asks for another process's
  // change before the move, as a cursor does before each fetch; without
  // it only a page read that misses the cache notices.
  int64_t Step(bool CheckFirst) {
    if (CheckFirst) Session.Session.Owner.CheckForChanges(false);
    bool Restart = false;
    if (!Nav.Next(Restart)) {
      if (!Restart) return 0;
      ++Restarts;
      SetKey(Key, {{false, Last, ""}});
      const int32_t R = Nav.Find(IndexFindNearest, &Key, Restart);
      if (Restart) return -1;
      if (Nav.GetEof() && Nav.GetBof()) return 0;
      // On the last key itself (still present) or on the first key above it
      // (the last key was deleted), or below every key left.
      if (R == 0 && !Nav.Next(Restart)) return Restart ? -1 : 0;
      if (R < 0) return 0;
    }
    Last = Nav.GetCurrentKey()->GetValue(0)->GetAsLargeInt();
    return Last;
  }

  TProcessSession& Session;
  TVXLIndexNavigator Nav;
  TVXLContainedIndexKeyValues Key;
  int64_t Last = 0;
  int32_t Restarts = 0;
};

class IndexProcessTest : public ::testing::Test {
 protected:
  TempFolder Dir;
};

TEST_F(IndexProcessTest, ReaderRestartsAfterAnotherProcessChangesTheIndex) {
  ASSERT_FALSE(Dir.Dir.empty());
  {
    TProcessSession Writer(Dir.Folder());
    for (int64_t K = 10; K <= 2000; K += 10) Writer.Insert(K, static_cast<int32_t>(K));
    Writer.Session.Manager.Flush(true);
  }
  TProcessSession Session(Dir.Folder());
  TReader Reader(Session);
  ASSERT_TRUE(Reader.Seek(500));
  EXPECT_EQ(Reader.Step(true), 510);
  ASSERT_GE(TreeDepth(Session.Session.Manager, 0), 3);

  // The writer process: round 1 deletes the reader's next keys and adds one
  // between; round 2 deletes everything above 600 (freeing the leaves ahead
  // of the reader, the one it stands on among them) and adds one key ahead.
  TChild Child([&](TChild& C) {
    TProcessSession Writer(Dir.Folder());
    if (!C.Receive('1')) return 1;
    for (int64_t K : {520, 530, 540}) Writer.Delete(K);
    Writer.Insert(515, 999);
    Writer.Session.Manager.Flush(true);
    if (!IndexFileSound(Writer.Session.Manager)) return 2;
    C.Send('a');
    if (!C.Receive('2')) return 3;
    for (int64_t K = 2000; K > 600; K -= 10) Writer.Delete(K);
    Writer.Insert(575, 777);
    Writer.Session.Manager.Flush(true);
    if (!IndexFileSound(Writer.Session.Manager)) return 4;
    C.Send('b');
    return 0;
  });
  ASSERT_TRUE(Child.Started());

  Child.Send('1');
  ASSERT_TRUE(Child.Receive('a'));
  // The copy of the leaf the reader stands on is stale: Restart, then the
  // new key, never a deleted one.
  EXPECT_EQ(Reader.Step(true), 515);
  EXPECT_EQ(Reader.Restarts, 1);
  EXPECT_EQ(Reader.Nav.GetRowNo(), 999);
  EXPECT_EQ(Reader.Step(true), 550);
  EXPECT_EQ(Reader.Step(true), 560);

  Child.Send('2');
  ASSERT_TRUE(Child.Receive('b'));
  // The leaf the reader stands on is gone (freed, perhaps reused): Restart
  // again, then exactly the keys left, the new one among them.
  std::vector<int64_t> Seen;
  for (int64_t K = Reader.Step(true); K > 0; K = Reader.Step(true)) {
    Seen.push_back(K);
    ASSERT_LT(Seen.size(), 200u) << "the walk does not end";
  }
  EXPECT_EQ(Seen, (std::vector<int64_t>{570, 575, 580, 590, 600}));
  EXPECT_EQ(Reader.Restarts, 2);
  EXPECT_EQ(Reader.Nav.GetRowNo(), 600);
  EXPECT_EQ(Child.Wait(), 0);

  // The reader's file agrees with the writer's work.
  Session.Session.Owner.CheckForChanges(false);
  EXPECT_TRUE(IndexFileSound(Session.Session.Manager));
  // The 60 keys up to 600, less the three deleted, with 515 and 575.
  EXPECT_EQ(Session.Session.Manager.Header().LeafKeys, 59);
}

}  // namespace
}  // namespace indexprocess_test
}  // namespace vxl::test
