// A commit that fails for want of room (a full disk, a file-size limit):
// the statement raises the engine's disk-full error, and the session that
// ran it, another session of its process and another process all see the
// table exactly as before it; no lock of it stays behind, so the others
// write the table at once, and once there is room the same statement goes
// through. Inside a transaction a failed COMMIT keeps the transaction, as
// the engine's rule is, so that it may be asked again or rolled back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/vxlfilemgr.h"
#include "foundation/vxlosfilemgr.h"
#include "local/vxlfaultsessiontest.h"
#include "local/vxlsqlrows.h"
#include "support/vxlfaultfilemgr.h"

namespace vxl::test {
namespace failedcommit_test {
namespace {

constexpr int32_t Rows = 400;

// What a session sees of T: through a scan, through the primary key and
// through the index on V.
std::string View(TVXLDatabaseManager& Db) {
  auto& D = dynamic_cast<TVXLLocalDatabaseManager&>(Db);
  return SQLRows(D, "SELECT COUNT(*), SUM(ID), MIN(V), MAX(V) FROM T") +
         SQLRows(D, "SELECT COUNT(*), SUM(ID) FROM T WHERE ID > -1000000") +
         SQLRows(D, "SELECT COUNT(*), SUM(ID) FROM T WHERE V >= ''") + SQLRows(D, "SELECT V FROM T WHERE ID = 1");
}

// The error Statement raises: code -1 for an exception that is not the
// engine's, 0 for none.
int32_t ErrorOf(TVXLDatabaseManager& Db, const std::string& Statement, std::string* Message = nullptr) {
  try {
    RunSQL(dynamic_cast<TVXLLocalDatabaseManager&>(Db), Statement);
  } catch (const EVXLException& E) {
    if (Message) *Message = E.what();
    return E.ErrorCode();
  } catch (const std::exception& E) {
    if (Message) *Message = E.what();
    return -1;
  }
  return 0;
}

class FailedCommit : public FaultSessionTest {
 protected:
  // T(ID primary key, V indexed) with Rows rows of 150 characters, then the
  // database opened by session A through the fault-injecting file manager.
  void SetUp() override {
    OpenThroughFaults([](TVXLDatabaseManager& D) {
      ExecuteIn(D, "CREATE TABLE T (ID INTEGER PRIMARY KEY, V VARCHAR(200))");
      ExecuteIn(D, "CREATE INDEX TV ON T (V)");
      std::unique_ptr<TVXLStatementManager> Insert(D.PrepareStatement("INSERT INTO T VALUES (?, ?)"));
      D.StartTransaction({});
      for (int32_t ID = 1; ID <= Rows; ++ID) {
        Insert->Params().GetValue(0)->SetAsInteger(ID);
        Insert->Params().GetValue(1)->SetAsString(std::to_string(1000 + ID) + std::string(146, 'v'));
        std::unique_ptr<TVXLCursor> R(Insert->Execute());
      }
      D.Commit(true, false);
    });
  }

  // Another process sees View and can write T (its write needs the
  // table's locks; it changes nothing in the end).
  bool OtherProcessSeesAndWrites(const std::string& Expected) {
    return InChildProcess("Other", [&](TVXLDatabaseManager& Db) {
      if (View(Db) != Expected) return 10;
      if (ErrorOf(Db, "INSERT INTO T VALUES (-5, 'other')") != 0) return 11;
      if (ErrorOf(Db, "DELETE FROM T WHERE ID = -5") != 0) return 12;
      return View(Db) == Expected ? 0 : 13;
    });
  }
};

// Autocommit statements of one row and of every row, each with the disk
// full from its first write on: a statement that fails says the disk is
// full and leaves nothing anyone can see or wait for; with room again it
// goes through and everyone sees it.
TEST_F(FailedCommit, AFailedAutocommitStatementLeavesNothingAndHoldsNoLock) {
  struct TCase {
    const char* Statement;
    bool MustFail;  // the commit outgrows every file (the small ones may fit)
  };
  for (const TCase& C : {TCase{"DELETE FROM T WHERE ID = 1", false},
                         TCase{"UPDATE T SET V = 'one' WHERE ID = 2", false},
                         TCase{"INSERT INTO T VALUES (100000, 'new')", false},
                         TCase{"UPDATE T SET V = 'x' || V", true},
                         TCase{"INSERT INTO T SELECT ID + 10000, V FROM T", true},
                         TCase{"DELETE FROM T WHERE ID > 200", true}}) {
    SCOPED_TRACE(C.Statement);
    const std::string Before = View(*DB);
    Faults->Mark();
    Faults->SetDiskFullAt(1);
    std::string Message;
    const int32_t Error = ErrorOf(*DB, C.Statement, &Message);
    if (Error == 0) {
      EXPECT_FALSE(C.MustFail) << "the commit found room";
      Faults->SetDiskFullAt(0);
      EXPECT_NE(View(*DB), Before);
      EXPECT_TRUE(OtherProcessSeesAndWrites(View(*DB)));
      continue;
    }
    EXPECT_EQ(Error, DiskFullErrorCode) << Message;
    EXPECT_GT(Faults->GetDiskFullWrites(), 0);
    // The session, while the disk is still full, and the others.
    EXPECT_EQ(View(*DB), Before);
    EXPECT_TRUE(CommitInSecondSession({"INSERT INTO T VALUES (-6, 'second')", "DELETE FROM T WHERE ID = -6"}));
    EXPECT_TRUE(OtherProcessSeesAndWrites(Before));
    EXPECT_EQ(View(*DB), Before);
    // Room again: the statement goes through, for everyone.
    Faults->SetDiskFullAt(0);
    EXPECT_EQ(ErrorOf(*DB, C.Statement, &Message), 0) << Message;
    const std::string After = View(*DB);
    EXPECT_NE(After, Before);
    EXPECT_TRUE(OtherProcessSeesAndWrites(After));
  }
}

// A failed COMMIT keeps the transaction and its changes for the session
// alone: the others see the table as before (and wait for its locks, as
// for any open transaction). COMMIT asked again with room commits it; a
// ROLLBACK instead leaves the table as before and holds nothing.
TEST_F(FailedCommit, AFailedCommitKeepsTheTransactionUntilItIsCommittedOrRolledBack) {
  for (const bool RollBack : {true, false}) {
    SCOPED_TRACE(RollBack ? "rolled back" : "committed again");
    const std::string Before = View(*DB);
    DB->StartTransaction({});
    RunSQL(*DB, "UPDATE T SET V = 'y' || V");
    RunSQL(*DB, "DELETE FROM T WHERE ID = 3");
    const std::string Changed = View(*DB);
    ASSERT_NE(Changed, Before);
    Faults->Mark();
    Faults->SetDiskFullAt(1);
    const EVXLException E = SessionErrorOf([&] { DB->Commit(true, false); });
    EXPECT_EQ(E.ErrorCode(), DiskFullErrorCode) << E.what();
    ASSERT_TRUE(DB->InTransaction());
    EXPECT_EQ(View(*DB), Changed);
    EXPECT_TRUE(InChildProcess("Reader", [&](TVXLDatabaseManager& Db) { return View(Db) == Before ? 0 : 10; }));
    Faults->SetDiskFullAt(0);
    if (RollBack) {
      DB->Rollback();
      EXPECT_EQ(View(*DB), Before);
      EXPECT_TRUE(OtherProcessSeesAndWrites(Before));
    } else {
      DB->Commit(true, false);
      EXPECT_EQ(View(*DB), Changed);
      EXPECT_TRUE(OtherProcessSeesAndWrites(Changed));
    }
  }
}

// The same with a file-size limit in place of a full disk, in a process of
// its own (the limit is the process's): the write refused past the limit
// raises the disk-full error, not an error without an engine code.
TEST_F(FailedCommit, AFileSizeLimitFailsTheCommitWithTheEnginesError) {
  DB.reset();
  int64_t Largest = 0;
  for (const auto& Entry : sfs::directory_iterator(Folder.Path + "/db"))
    if (Entry.is_regular_file()) Largest = std::max<int64_t>(Largest, static_cast<int64_t>(Entry.file_size()));
  const bool Ok = InChildProcess("Limited", [&](TVXLDatabaseManager& Db) {
    const std::string Start = View(Db);
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit Limit{};
    ::getrlimit(RLIMIT_FSIZE, &Limit);
    const rlim_t Old = Limit.rlim_cur;
    Limit.rlim_cur = static_cast<rlim_t>(Largest + 4096);
    if (::setrlimit(RLIMIT_FSIZE, &Limit) != 0) return 10;
    std::string Message;
    const int32_t Error = ErrorOf(Db, "UPDATE T SET V = 'z' || V", &Message);
    Limit.rlim_cur = Old;
    ::setrlimit(RLIMIT_FSIZE, &Limit);
    if (Error != DiskFullErrorCode) {
      std::fprintf(stderr, "error %d: %s\n", Error, Message.c_str());
      return 11;
    }
    if (View(Db) != Start) return 12;
    if (ErrorOf(Db, "UPDATE T SET V = 'z' || V") != 0) return 13;
    return View(Db) != Start ? 0 : 14;
  });
  EXPECT_TRUE(Ok);
  EXPECT_TRUE(InChildProcess("Reader", [](TVXLDatabaseManager& Db) {
    return SQLRows(dynamic_cast<TVXLLocalDatabaseManager&>(Db), "SELECT V FROM T WHERE ID = 1") ==
                   "z1001" + std::string(146, 'v') + "\n"
               ? 0
               : 10;
  }));
}

}  // namespace
}  // namespace failedcommit_test
}  // namespace vxl::test
