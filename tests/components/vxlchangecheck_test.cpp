// Another process's commit reaches a session's look-ups by key and a table
// component's next move through the lock file's change counter; while
// nothing is committed, repeated reads read no table header at all.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "components/vxldstest.h"
#include "foundation/vxllockmgr.h"
#include "local/storage/vxltablemgr.h"
#include "model/vxlenginemgr.h"
#include "model/vxlstmtmgr.h"

namespace vxl::test {
namespace {

// Runs a parent and a forked child against one configured database and compares the values read
// and the header reads before and after the child commits. The fixture fills T with (1, 10), (2,
// 20) and (3, 30) and totals the read counters of the files the parent has open for T. Both tests
// follow one order: read until the count settles, repeat reads to show that it stands still,
// commit in the child, then expect new values and a higher count.
class ChangeCheck : public DataSetTest {
 protected:
  void SetUp() override {
    DataSetTest::SetUp();
    Exec("CREATE TABLE T (ID INTEGER PRIMARY KEY, B INTEGER)");
    for (int32_t ID = 1; ID <= 3; ++ID)
      Exec("INSERT INTO T (ID, B) VALUES (" + std::to_string(ID) + ", " + std::to_string(ID * 10) + ")");
  }

  TVXLTableManager& TableManager() {
    TVXLTableManagers& All = LocalDatabase(*Db).GetTableManagers();
    for (int32_t I = 0; I < All.Count(); ++I)
      if (All.TableItem(I)->BaseTable.GetName() == "T") return *All.TableItem(I);
    throw std::runtime_error("T is not open");
  }
  // The total covers the parent's files only: the child counts in its own memory, so its reads do
  // not disturb a comparison here. Empty file slots are skipped.
  int64_t HeaderReads() {
    int64_t N = 0;
    for (TVXLTableFileManager* F : TableManager().GetFiles())
      if (F) N += F->HeaderReads;
    return N;
  }

  // Runs Statement in a forked process with a session of its own; True
  // when it succeeded there.
  bool CommitElsewhere(const std::vector<std::string>& Statements) {
    // The child builds its own engine and session, so its commit can reach the parent through the
    // files but not through shared objects.
    const pid_t Child = fork();
    if (Child == 0) {
      int Code = 0;
      try {
        TVXLEngineManager Engine;
        TVXLLocalSessionManager Session(Engine);
        Session.Settings().SetConfigPath(ConfigPath());
        Session.Connect("child", "Writer", "");
        Session.Login("Administrator", DefaultAdministratorPassword);
        TVXLDatabaseManager* D = Session.OpenDatabase("Db", ltShared);
        for (const std::string& SQL : Statements) {
          std::unique_ptr<TVXLStatementManager> S(D->PrepareStatement(SQL));
          std::unique_ptr<TVXLCursor> R(S->Execute());
        }
        Session.CloseDatabase(D);
      } catch (...) {
        Code = 3;
      }
      // _exit ends the child at once. With a return it would carry on as a second copy of the test
      // runner, and exit would run handlers inherited from the parent.
      _exit(Code);
    }
    int Status = 0;
    waitpid(Child, &Status, 0);
    return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
  }
};

TEST_F(ChangeCheck, LookUpsByKeySeeAnotherProcessesCommit) {
  ASSERT_NE(LocalDatabase(*Db).GetLockManager().GetChangeCounters(), nullptr)
      << "the test folder's file system keeps no shared mapping";
  auto Q = NewQuery("SELECT B FROM T WHERE ID = 2");
  const auto LookUp = [&] {
    Q->Open();
    const int32_t B = Q->FieldByName("B").AsInteger();
    Q->Close();
    return B;
  };
  EXPECT_EQ(LookUp(), 20);
  EXPECT_EQ(LookUp(), 20);
  // The baseline is taken after two look-ups, so header reads needed to open T are already
  // counted.
  const int64_t Before = HeaderReads();
  for (int32_t I = 0; I < 5; ++I) EXPECT_EQ(LookUp(), 20);
  EXPECT_EQ(HeaderReads(), Before) << "nothing was committed: the counter answers";
  ASSERT_TRUE(CommitElsewhere({"UPDATE T SET B = 99 WHERE ID = 2"}));
  EXPECT_EQ(LookUp(), 99);
  EXPECT_GT(HeaderReads(), Before) << "the moved counter sends the look-up to the files";
  const int64_t After = HeaderReads();
  // One look-up is enough to catch up with the commit; the next must again read no header.
  EXPECT_EQ(LookUp(), 99);
  EXPECT_EQ(HeaderReads(), After);
}

TEST_F(ChangeCheck, ATableComponentsNextMoveSeesAnotherProcessesCommit) {
  ASSERT_NE(LocalDatabase(*Db).GetLockManager().GetChangeCounters(), nullptr)
      << "the test folder's file system keeps no shared mapping";
  auto T = NewTable("T");
  T->Open();
  TVXLField& ID = T->FieldByName("ID");
  TVXLField& B = T->FieldByName("B");
  T->First();
  EXPECT_EQ(ID.AsInteger(), 1);
  const int64_t Before = HeaderReads();
  T->Next();
  EXPECT_EQ(ID.AsInteger(), 2);
  T->Prior();
  EXPECT_EQ(ID.AsInteger(), 1);
  EXPECT_EQ(HeaderReads(), Before) << "moves without a commit read no header";
  // Rows ahead of the component: one changed, one appended.
  ASSERT_TRUE(CommitElsewhere({"UPDATE T SET B = 333 WHERE ID = 3", "INSERT INTO T (ID, B) VALUES (4, 40)"}));
  std::vector<std::pair<int32_t, int32_t>> Seen;
  // The component stands on ID 1, so the first Next yields ID 2. ID 3 must show 333 instead of 30,
  // and Eof may come only after the appended ID 4.
  for (T->Next(); !T->Eof(); T->Next()) Seen.emplace_back(ID.AsInteger(), B.AsInteger());
  EXPECT_EQ(Seen, (std::vector<std::pair<int32_t, int32_t>>{{2, 20}, {3, 333}, {4, 40}}));
  EXPECT_GT(HeaderReads(), Before);
}

}  // namespace
}  // namespace vxl::test
