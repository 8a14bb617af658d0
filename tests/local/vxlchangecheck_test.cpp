// Another process's commit reaches a session's look-ups by key and an
// OpenTable cursor's next move through the lock file's change counter; while
// nothing is committed, repeated reads read no table header at all.
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "local/storage/vxltablemgr.h"
#include "model/vxlcolumn.h"
#include "model/vxlstmtmgr.h"
#include "vxlsessiontest.h"

namespace vxl::test {
namespace changecheck_test {
namespace {

using TCursorPtr = std::unique_ptr<TVXLCursor>;

class ChangeCheck : public SessionTest {
 protected:
  void SetUp() override {
    S = AdminSession("A");
    AddDatabase(*S, "Db", Folder.Path + "/db");
    D = static_cast<TVXLLocalDatabaseManager*>(S->OpenDatabase("Db", ltShared));
    Exec(*D, "CREATE TABLE T (ID INTEGER NOT NULL, B INTEGER, PRIMARY KEY (ID))");
    for (int32_t ID = 1; ID <= 3; ++ID)
      Exec(*D, "INSERT INTO T (ID, B) VALUES (" + std::to_string(ID) + ", " + std::to_string(ID * 10) + ")");
  }

  static void Exec(TVXLDatabaseManager& Db, const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> St(Db.PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> R(St->Execute());
  }

  TVXLTableManager& Manager() {
    TVXLTableManagers& All = D->GetTableManagers();
    for (int32_t I = 0; I < All.Count(); ++I)
      if (All.TableItem(I)->BaseTable.GetName() == "T") return *All.TableItem(I);
    throw std::runtime_error("T is not open");
  }
  int64_t HeaderReads() {
    int64_t N = 0;
    for (TVXLTableFileManager* F : Manager().GetFiles())
      if (F) N += F->HeaderReads;
    return N;
  }

  // Runs the statements in a forked process with a session of its own;
  // True when they succeeded there.
  bool CommitElsewhere(const std::vector<std::string>& Statements) {
    const pid_t Child = fork();
    if (Child == 0) {
      int Code = 0;
      try {
        TVXLEngineManager OwnEngine;
        TVXLLocalSessionManager Own(OwnEngine);
        Own.Settings().SetConfigPath(Folder.Path + "/config");
        Own.Connect("child", "Writer", "");
        Own.Login("Administrator", DefaultAdministratorPassword);
        TVXLDatabaseManager* Db = Own.OpenDatabase("Db", ltShared);
        for (const std::string& SQL : Statements) Exec(*Db, SQL);
        Own.CloseDatabase(Db);
      } catch (...) {
        Code = 3;
      }
      _exit(Code);
    }
    int Status = 0;
    waitpid(Child, &Status, 0);
    return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
  }

  std::unique_ptr<TVXLLocalSessionManager> S;
  TVXLLocalDatabaseManager* D = nullptr;
};

TEST_F(ChangeCheck, LookUpsByKeySeeAnotherProcessesCommit) {
  ASSERT_NE(D->GetLockManager().GetChangeCounters(), nullptr) << "the test folder keeps no shared mapping";
  std::unique_ptr<TVXLStatementManager> Select(D->PrepareStatement("SELECT B FROM T WHERE ID = ?"));
  const auto LookUp = [&](int32_t ID) {
    Select->Params().GetValue(0)->SetAsInteger(ID);
    TCursorPtr R(Select->Execute());
    int32_t B = -1;
    if (!R->GetEof()) {
      auto Row = R->CreateRow();
      R->GetCurrentRow(*Row, false);
      B = Row->RowValues().GetValue(R->CursorColumns().GetColumn(0)->GetSourceColumn()->Index())->GetAsInteger();
    }
    Select->CloseResult(R.release());
    return B;
  };
  EXPECT_EQ(LookUp(2), 20);
  EXPECT_EQ(LookUp(3), 30);
  const int64_t Before = HeaderReads();
  for (int32_t I = 0; I < 5; ++I) EXPECT_EQ(LookUp(2), 20);
  EXPECT_EQ(HeaderReads(), Before) << "nothing was committed: the counter answers";
  ASSERT_TRUE(CommitElsewhere({"UPDATE T SET B = 99 WHERE ID = 2"}));
  EXPECT_EQ(LookUp(2), 99);
  EXPECT_GT(HeaderReads(), Before) << "the moved counter sends the look-up to the files";
  const int64_t After = HeaderReads();
  EXPECT_EQ(LookUp(2), 99);
  EXPECT_EQ(LookUp(3), 30);
  EXPECT_EQ(HeaderReads(), After);
}

TEST_F(ChangeCheck, AnOpenTableCursorsNextMoveSeesAnotherProcessesCommit) {
  ASSERT_NE(D->GetLockManager().GetChangeCounters(), nullptr) << "the test folder keeps no shared mapping";
  TCursorPtr C(D->OpenTable("", "T", true, false));
  auto Row = C->CreateRow();
  const auto Column = [&](const std::string& Name) {
    for (int32_t I = 0; I < C->Columns().Count(); ++I)
      if (static_cast<TVXLColumn*>(C->Columns().Item(I))->GetName() == Name) return I;
    return -1;
  };
  const int32_t IDColumn = Column("ID"), BColumn = Column("B");
  ASSERT_GE(IDColumn, 0);
  ASSERT_GE(BColumn, 0);
  const auto Current = [&] {
    C->GetRow(*Row);
    return std::make_pair(Row->RowValues().GetValue(IDColumn)->GetAsInteger(),
                          Row->RowValues().GetValue(BColumn)->GetAsInteger());
  };
  C->First();
  EXPECT_EQ(Current().first, 1);
  C->Next();
  C->Prior();
  const int64_t Before = HeaderReads();
  C->Next();
  EXPECT_EQ(Current().first, 2);
  C->Prior();
  EXPECT_EQ(Current().first, 1);
  EXPECT_EQ(HeaderReads(), Before) << "moves without a commit read no header";
  // Rows ahead of the cursor: one changed, one appended.
  ASSERT_TRUE(CommitElsewhere({"UPDATE T SET B = 333 WHERE ID = 3", "INSERT INTO T (ID, B) VALUES (4, 40)"}));
  std::vector<std::pair<int32_t, int32_t>> Seen;
  for (C->Next(); !C->Eof(); C->Next()) Seen.push_back(Current());
  EXPECT_EQ(Seen, (std::vector<std::pair<int32_t, int32_t>>{{2, 20}, {3, 333}, {4, 40}}));
  EXPECT_GT(HeaderReads(), Before);
}

}  // namespace
}  // namespace changecheck_test
}  // namespace vxl::test
