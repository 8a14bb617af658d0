// Backup, restore, publishing and update files of a database, and the
// journal checkpoint they rest on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "local/execution/vxlstmtmgr.h"
#include "local/vxlsessiontest.h"
#include "model/vxlcursor.h"

namespace vxl::test {
namespace {

std::string FileBytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

class BackupTest : public SessionTest {
 protected:
  void SetUp() override {
    S = AdminSession();
    AddDatabase(*S, "Db", Folder.Path + "/db");
    DB = Open(*S, "Db");
  }
  TVXLLocalDatabaseManager* Open(TVXLLocalSessionManager& Session, const std::string& Name) {
    return dynamic_cast<TVXLLocalDatabaseManager*>(Session.OpenDatabase(Name, ltShared));
  }
  static void Run(TVXLLocalDatabaseManager& D, const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> St(D.PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> C(St->Execute());
  }
  std::string TableFile(const std::string& Table, const std::string& Ext = ".VXLTbl") {
    return Folder.Path + "/db/" + Table + Ext;
  }

  std::unique_ptr<TVXLLocalSessionManager> S;
  TVXLLocalDatabaseManager* DB = nullptr;
};

// Committed row writes sit in the journal until a checkpoint; after it the
// files alone hold them and the journal holds nothing that a later open
// could replay into files renamed or replaced in between.
TEST_F(BackupTest, TheCheckpointLeavesTheFilesWholeAndTheJournalEmpty) {
  Run(*DB, "CREATE TABLE T (ID INTEGER PRIMARY KEY, A VARCHAR(20))");
  for (int I = 1; I <= 5; ++I) Run(*DB, "INSERT INTO T VALUES (" + std::to_string(I) + ", 'row')");
  TVXLCommitJournal* J = DB->GetCommitJournal();
  ASSERT_NE(J, nullptr);
  ASSERT_GT(J->CountCommits(), 0);
  const std::string Before = FileBytes(TableFile("T"));
  DB->CheckpointTableFiles();
  EXPECT_EQ(J->CountCommits(), 0);
  EXPECT_EQ(FileBytes(TableFile("T")), Before);
  // Another open finds nothing to replay.
  auto Other = AdminSession("O");
  TVXLLocalDatabaseManager* D2 = Open(*Other, "Db");
  ASSERT_NE(D2, nullptr);
  EXPECT_EQ(D2->GetCommitJournal()->GetReplayCount(), 0);
}

}  // namespace
}  // namespace vxl::test
