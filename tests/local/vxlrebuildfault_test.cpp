// A table rebuild (OPTIMIZE, REPAIR, ALTER TABLE with a row copy) whose
// file operations of one kind fail from one of them on, each in turn, the
// others going on (the fault-injecting file manager). Before the switch's
// commit point the rebuild is undone whole: the statement fails and the
// table is the old one. After it the switch is durable: the statement is
// acknowledged, its working copy's files and the journal stay until the
// switch is in place, and the next check of this session or another
// process's open completes it. Either way the session, another process and
// its table checker find the table wholly old or wholly rebuilt, with every
// row, its indexes agreeing.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "local/storage/vxltablecheck.h"
#include "local/vxlfaultsessiontest.h"
#include "local/vxlsqlrows.h"

namespace vxl::test {
namespace rebuildfault_test {
namespace {

constexpr int32_t Rows = 30;

// What a session sees of T: its rows, then the count and sum through a
// scan, the primary key and the index on V, then whether the added column
// is there with its default in every row ("extra" and the count) or not.
std::string View(TVXLDatabaseManager& Db) {
  auto& D = dynamic_cast<TVXLLocalDatabaseManager&>(Db);
  std::string Out = SQLRows(D, "SELECT ID, V FROM T ORDER BY ID") + SQLRows(D, "SELECT COUNT(*), SUM(ID) FROM T") +
                    SQLRows(D, "SELECT COUNT(*), SUM(ID) FROM T WHERE ID > -1000000") +
                    SQLRows(D, "SELECT COUNT(*), SUM(ID) FROM T WHERE V >= ''");
  if (D.FindTable("T").Columns().FindByName("Extra", false))
    Out += "extra " + SQLRows(D, "SELECT COUNT(*) FROM T WHERE Extra = 7");
  return Out;
}

class RebuildFault : public FaultSessionTest {
 protected:
  void SetUp() override {
    OpenThroughFaults([](TVXLDatabaseManager& D) {
      ExecuteIn(D, "CREATE TABLE T (ID INTEGER PRIMARY KEY, V VARCHAR(40))");
      ExecuteIn(D, "CREATE INDEX TV ON T (V)");
      for (int32_t ID = 1; ID <= Rows; ++ID)
        ExecuteIn(D, "INSERT INTO T VALUES (" + std::to_string(ID) + ", 'v" + std::to_string(ID) + "')");
    });
  }

  // "ALTER" adds the column Extra, or drops it when T has it.
  std::string Sql(const std::string& Statement) {
    if (Statement != "ALTER") return Statement;
    return DB->FindTable("T").Columns().FindByName("Extra", false) ? "ALTER TABLE T DROP COLUMN Extra"
                                                                    : "ALTER TABLE T ADD COLUMN Extra INTEGER DEFAULT 7";
  }

  // The files of working copies in the database's folder.
  std::set<std::string> WorkCopyFiles() {
    std::set<std::string> Names;
    for (const auto& E : std::filesystem::directory_iterator(Folder.Path + "/db"))
      if (E.path().filename().string().rfind(TVXLLocalDatabaseManager::TemporaryNamePrefix(), 0) == 0)
        Names.insert(E.path().filename().string());
    return Names;
  }

  // Another process sees Expected, and its checker finds T's files sound.
  bool OtherProcessSees(const std::string& Expected) {
    return InChildProcess("Other", [&](TVXLDatabaseManager& Db) {
      auto& D = dynamic_cast<TVXLLocalDatabaseManager&>(Db);
      if (View(D) != Expected) return 10;
      TVXLTableManager& M = D.GetTableManager(D.FindTable("T"), false);
      const bool Sound = CheckTableFiles(M).empty();
      M.Close(false);
      return Sound ? 0 : 11;
    });
  }

  // The statement with the operations of Kind failing from each one on in
  // turn (counted by a clean run), the other kinds going on: after each,
  // this session (first or after another process, in turn) and another
  // process find the table wholly old when the statement failed and wholly
  // rebuilt when it was acknowledged, and this session writes to it.
  // Failures: whether some rounds must fail (an operation of the kind
  // comes before the commit point), Acknowledged: whether some must be
  // acknowledged (one comes after it).
  void FailEachOperation(const std::string& Statement, TVXLFaultOp Kind, bool Failures, bool Acknowledgements) {
    Faults->Mark();
    RunSQL(*DB, Sql(Statement));
    const int64_t Count = Faults->GetCount(Kind);
    ASSERT_GT(Count, 0);
    int32_t Failed = 0, Acknowledged = 0;
    for (int64_t N = 1; N <= Count; ++N) {
      SCOPED_TRACE("failing from operation " + std::to_string(N) + " of " + std::to_string(Count));
      const std::string SQL = Sql(Statement);
      const std::string Before = View(*DB);
      // What the rebuilt table shows: the same rows, with or without the
      // added column.
      std::string Rebuilt = Before.substr(0, Before.find("extra "));
      if (SQL.find("ADD COLUMN") != std::string::npos) Rebuilt += "extra " + std::to_string(Rows) + "\n";
      Faults->Mark();
      Faults->FailFrom(Kind, N);
      const std::set<std::string> Copies = WorkCopyFiles();
      const int32_t Error = SessionErrorOf([&] { RunSQL(*DB, SQL); }).ErrorCode();
      Faults->ClearPlan();
      (Error == 0 ? Acknowledged : Failed)++;
      const std::string& Expected = Error == 0 ? Rebuilt : Before;
      if (N % 2 == 0) {
        EXPECT_TRUE(OtherProcessSees(Expected)) << "error " << Error;
      }
      EXPECT_EQ(View(*DB), Expected) << "error " << Error;
      EXPECT_TRUE(OtherProcessSees(Expected)) << "error " << Error;
      // No working copy stays once an acknowledged switch is in place. (A
      // failed one may leave its copy when its commit could not even be
      // cancelled, as a process may still replay it; the copy goes at an
      // open after this process.)
      if (Error == 0) {
        EXPECT_EQ(WorkCopyFiles(), Copies);
      }
      RunSQL(*DB, "UPDATE T SET V = V || 'u' WHERE ID = 1");
      if (HasFailure()) return;
    }
    EXPECT_EQ(Failed > 0, Failures);
    EXPECT_EQ(Acknowledged > 0, Acknowledgements);
  }
};

// Every rename of a rebuild is a switch's, after its commit point; the
// last sync is the commit point's own; the writes of ALTER lie on both
// sides (its catalog image is written after the renames), those of the
// others before it.
TEST_F(RebuildFault, OptimizeRenames) { FailEachOperation("OPTIMIZE TABLE T", TVXLFaultOp::Rename, false, true); }
TEST_F(RebuildFault, RepairRenames) { FailEachOperation("REPAIR TABLE T", TVXLFaultOp::Rename, false, true); }
TEST_F(RebuildFault, AlterRenames) { FailEachOperation("ALTER", TVXLFaultOp::Rename, false, true); }
TEST_F(RebuildFault, OptimizeSyncs) { FailEachOperation("OPTIMIZE TABLE T", TVXLFaultOp::Sync, true, false); }
TEST_F(RebuildFault, AlterSyncs) { FailEachOperation("ALTER", TVXLFaultOp::Sync, true, false); }
TEST_F(RebuildFault, OptimizeWrites) { FailEachOperation("OPTIMIZE TABLE T", TVXLFaultOp::Write, true, false); }
TEST_F(RebuildFault, AlterWrites) { FailEachOperation("ALTER", TVXLFaultOp::Write, true, true); }

}  // namespace
}  // namespace rebuildfault_test
}  // namespace vxl::test
