// A writer process killed at each file operation of the statement that
// gives a new table its files (its first INSERT, or CREATE INDEX while it
// has no rows): afterwards the table answers, takes rows, is repaired,
// dropped and made again, whatever the kill left.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/vxlosfilemgr.h"
#include "local/vxlkilledwriter.h"
#include "local/vxlsqlrows.h"
#include "local/vxltablemgrtest.h"

namespace vxl::test {
namespace firstwritekill_test {
namespace {

// "" when Statement goes through, else its error.
std::string Failure(TVXLLocalDatabaseManager& D, const std::string& Statement) {
  try {
    RunSQL(D, Statement);
  } catch (const std::exception& E) {
    return Statement + ": " + E.what();
  }
  return "";
}

struct TCase {
  const char* Name;
  const char* Statement;
  // What the table holds when the statement went through.
  const char* Whole;
};

TEST(FirstWriteKill, TheTableIsUsableAfterAKillAtEachFileOperation) {
  const std::vector<TCase> Cases = {
      {"the first insert", "INSERT INTO T VALUES (1, 10)", "1|10\n"},
      {"an index of the table without rows", "CREATE INDEX TA ON T (A)", "0|NULL\n"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    int32_t Killed = 0;
    bool RanWhole = false;
    // The bound only stops a statement that never ends its run of
    // operations; the loop ends when one runs whole.
    for (int64_t Cut = 1; Cut <= 400 && !RanWhole; ++Cut) {
      const std::string Label = "killed at operation " + std::to_string(Cut);
      const std::string Folder = NewTestFolder("firstwrite");
      {
        TVXLOSFileManager OS;
        TGrantedTestDatabase X(OS, Folder);
        RunSQL(X.DB, "CREATE TABLE T (ID INTEGER PRIMARY KEY, A INTEGER)");
      }
      const int Result = RunWriterKilledAt(Folder, Cut, C.Statement, [](TVXLLocalDatabaseManager&) {});
      ASSERT_TRUE(Result == 0 || Result == -1) << Label << ": the writer failed with " << Result;
      RanWhole = Result == 0;
      if (!RanWhole) ++Killed;
      {
        TVXLOSFileManager OS;
        TGrantedTestDatabase X(OS, Folder);
        std::string Rows;
        EXPECT_EQ(Failure(X.DB, "SELECT 1 FROM T"), "") << Label;
        try {
          Rows = SQLRows(X.DB, "SELECT COUNT(*), SUM(A) FROM T");
        } catch (const std::exception& E) {
          Rows = E.what();
        }
        EXPECT_TRUE(Rows == "0|NULL\n" || Rows == C.Whole) << Label << ": " << Rows;
        if (RanWhole) {
          EXPECT_EQ(Rows, C.Whole) << Label;
        }
        EXPECT_EQ(Failure(X.DB, "INSERT INTO T VALUES (2, 20)"), "") << Label;
        EXPECT_EQ(SQLRows(X.DB, "SELECT ID FROM T WHERE A = 20"), "2\n") << Label;
        EXPECT_EQ(Failure(X.DB, "REPAIR TABLE T"), "") << Label;
        EXPECT_EQ(SQLRows(X.DB, "SELECT COUNT(*) FROM T WHERE ID = 2"), "1\n") << Label;
        EXPECT_EQ(Failure(X.DB, "DROP TABLE T"), "") << Label;
        EXPECT_EQ(Failure(X.DB, "CREATE TABLE T (ID INTEGER PRIMARY KEY, A INTEGER)"), "") << Label;
        EXPECT_EQ(Failure(X.DB, "INSERT INTO T VALUES (3, 30)"), "") << Label;
        EXPECT_EQ(SQLRows(X.DB, "SELECT COUNT(*), SUM(A) FROM T"), "1|30\n") << Label;
      }
      std::error_code Ignored;
      std::filesystem::remove_all(Folder, Ignored);
    }
    EXPECT_TRUE(RanWhole);
    EXPECT_GT(Killed, 0);
  }
}

}  // namespace
}  // namespace firstwritekill_test
}  // namespace vxl::test
