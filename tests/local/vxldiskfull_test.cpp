// A full disk: every step that needs room fails with the engine's disk-full
// error, never with a signal and never leaving a file that a later open
// cannot read, and the same steps work once there is room again.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vxlfilemgr.h"
#include "foundation/vxlosfilemgr.h"
#include "local/storage/vxltablecheck.h"
#include "local/vxlsessiontest.h"
#include "local/vxlsqlrows.h"
#include "support/vxlerrorcode.h"
#include "support/vxlfaultfilemgr.h"
#include "support/vxlsmallfs.h"

namespace vxl::test {
namespace diskfull_test {
namespace {

class DiskFull : public SessionTest {
 protected:
  // The catalog file of a database in Folder.
  static std::string CatalogIn(TVXLLocalSessionManager& S, const std::string& Folder) {
    return Folder + "/" + S.Settings().GetCatalogName() + S.Settings().GetCatalogExtension();
  }
};

// A new database whose first catalog write finds the disk full, at each
// write of its creation in turn: the open says the disk is full and leaves
// no catalog file (none that every later open would refuse); with room
// again the open creates it, and the database takes a table that another
// process reads.
TEST_F(DiskFull, ANewDatabaseWhoseCatalogFindsTheDiskFullOpensOnceThereIsRoom) {
  auto S = AdminSession("A");
  const std::string Path = Folder.Path + "/new";
  AddDatabase(*S, "New", Path);
  auto* Entry = static_cast<TVXLDatabaseContainer*>(S->Configuration().Databases().FindByName("New", true));
  const std::string Catalog = CatalogIn(*S, Path);
  int32_t Failed = 0;
  for (int64_t N = 1;; ++N) {
    SCOPED_TRACE("disk full from write " + std::to_string(N));
    sfs::remove_all(Path);
    TVXLOSFileManager Disk;
    TVXLFaultFileManager Faults(Disk);
    TVXLLocalDatabaseManager DB(*Entry, Faults, *S);
    Faults.Mark();
    Faults.SetDiskFullAt(N);
    std::string Message;
    const int32_t Code = ErrorCodeOf([&] { DB.Open(ltShared); }, &Message);
    Faults.SetDiskFullAt(0);
    if (Code == 0) break;  // every write of the creation found room
    ++Failed;
    EXPECT_EQ(Code, DiskFullErrorCode) << Message;
    EXPECT_FALSE(sfs::exists(Catalog));
    EXPECT_FALSE(sfs::exists(Catalog + ".New"));
    ASSERT_EQ(ErrorCodeOf([&] { DB.Open(ltShared); }, &Message), 0) << Message;
    RunSQL(DB, "CREATE TABLE T (ID INTEGER PRIMARY KEY)");
    RunSQL(DB, "INSERT INTO T VALUES (7)");
    EXPECT_TRUE(InChildProcess(
        "Reader",
        [](TVXLDatabaseManager& D) {
          return SQLRows(dynamic_cast<TVXLLocalDatabaseManager&>(D), "SELECT ID FROM T") == "7\n" ? 0 : 10;
        },
        "New"));
  }
  EXPECT_GT(Failed, 0);
}

// Statements that rebuild or drop a table's files or change its
// definition, with the disk full from each of their writes in turn (the
// fault-injecting file manager refusing to grow a file; it maps no
// counters): each says the disk is full or succeeds, one that failed leaves
// the table's rows and files as they were, and with room it goes through.
TEST_F(DiskFull, TableStepsOnAFullDiskFailWholeAndGoThroughWithRoom) {
  auto S = AdminSession("A");
  const std::string Path = Folder.Path + "/db";
  const std::string Kept = Folder.Path + "/kept";
  AddDatabase(*S, "Db", Path);
  {
    TVXLDatabaseManager* D = S->OpenDatabase("Db", ltShared);
    auto& L = dynamic_cast<TVXLLocalDatabaseManager&>(*D);
    RunSQL(L, "CREATE TABLE T (ID INTEGER PRIMARY KEY, V VARCHAR(60))");
    for (int32_t ID = 1; ID <= 30; ++ID)
      RunSQL(L, "INSERT INTO T VALUES (" + std::to_string(ID) + ", 'v" + std::to_string(ID * 7 % 30) + "')");
    S->CloseDatabase(D);
  }
  sfs::copy(Path, Kept, sfs::copy_options::recursive);
  auto* Entry = static_cast<TVXLDatabaseContainer*>(S->Configuration().Databases().FindByName("Db", true));
  const std::string Rows = "SELECT COUNT(*), SUM(ID), MIN(V), MAX(V) FROM T";
  for (const std::string SQL : {"CREATE INDEX TV ON T (V)", "OPTIMIZE TABLE T", "REPAIR TABLE T",
                                "ALTER TABLE T ADD COLUMN W INTEGER", "DROP TABLE T"}) {
    int32_t Failed = 0;
    for (int64_t N = 1;; ++N) {
      SCOPED_TRACE(SQL + " with the disk full from write " + std::to_string(N));
      sfs::remove_all(Path);
      sfs::copy(Kept, Path, sfs::copy_options::recursive);
      TVXLOSFileManager Disk;
      TVXLFaultFileManager Faults(Disk);
      TVXLLocalDatabaseManager DB(*Entry, Faults, *S);
      DB.Open(ltShared);
      const std::string Before = SQLRows(DB, Rows);
      Faults.Mark();
      Faults.SetDiskFullAt(N);
      std::string Message;
      const int32_t Code = ErrorCodeOf([&] { RunSQL(DB, SQL); }, &Message);
      Faults.SetDiskFullAt(0);
      if (Code == 0) break;  // every write found room
      ++Failed;
      ASSERT_EQ(Code, DiskFullErrorCode) << Message;
      EXPECT_EQ(SQLRows(DB, Rows), Before);
      {
        TVXLTableManager& M = DB.GetTableManager(DB.FindTable("T"), false);
        EXPECT_EQ(CheckTableFiles(M), std::vector<std::string>{});
        M.Close(false);
      }
      EXPECT_EQ(ErrorCodeOf([&] { RunSQL(DB, SQL); }, &Message), 0) << Message;
    }
    EXPECT_GT(Failed, 0) << SQL;
  }
}

// The steps of a configuration and a database on a small file system,
// filled to its last byte before each of them: a login that must create
// the configuration, the open of a new database (its lock file's counters,
// then its catalog), statements that write, DROP TABLE and DROP DATABASE.
// Each answers the disk-full error or succeeds; while the disk is full the
// table still reads as before; with room every step that failed goes
// through and the table's files are sound.
class SmallDisk : public DiskFull {
 protected:
  // Runs in the child, on the small file system mounted on Small; the
  // number of the failed step, or 0.
  int Steps(const std::string& Small) {
    int Step = 0;
    const auto Fails = [&](bool Failed, const std::string& What) {
      ++Step;
      if (Failed) std::fprintf(stderr, "step %d: %s\n", Step, What.c_str());
      return Failed;
    };
    TDiskFiller Filler(Small);
    const auto Fill = [&] { return !Fails(!Filler.Fill(), "the disk did not fill"); };
    // The error of Action on a full disk: DiskFullErrorCode or none.
    const auto FullOrDone = [&](const std::string& What, const std::function<void()>& Action) {
      std::string Message;
      const int32_t Code = ErrorCodeOf(Action, &Message);
      Fails(Code != 0 && Code != DiskFullErrorCode, What + ": " + Message);
      return Code;
    };

    // The configuration.
    auto A = std::make_unique<TVXLLocalSessionManager>(Engine);
    A->Settings().SetConfigPath(Small + "/config");
    sfs::create_directories(Small + "/config");
    const auto Login = [&] {
      A->Connect("host:1", "A", "");
      A->Login("Administrator", DefaultAdministratorPassword);
    };
    if (!Fill()) return Step;
    if (Fails(FullOrDone("login", Login) != DiskFullErrorCode, "a login on a full disk did not fail")) return Step;
    Filler.Free();
    A = std::make_unique<TVXLLocalSessionManager>(Engine);
    A->Settings().SetConfigPath(Small + "/config");
    if (Fails(ErrorCodeOf(Login) != 0, "no login with room")) return Step;

    const auto OpenAndClose = [&] {
      TVXLDatabaseManager* D = A->OpenDatabase("Db", ltShared);
      A->CloseDatabase(D);
    };
    // A new database: first without room for its lock file's counters,
    // then with its lock file in place and no room for its catalog.
    const std::string Path = Small + "/db";
    AddDatabase(*A, "Db", Path);
    const std::string Catalog = CatalogIn(*A, Path);
    for (const bool LockFileThere : {false, true}) {
      if (LockFileThere) {
        OpenAndClose();
        sfs::remove(Catalog);
        sfs::remove(Catalog + A->Settings().GetBackupSuffix());
      }
      if (!Fill()) return Step;
      const int32_t Code = FullOrDone("open", OpenAndClose);
      if (Fails(Code != DiskFullErrorCode, "an open on a full disk did not fail")) return Step;
      if (Fails(sfs::exists(Catalog) || sfs::exists(Catalog + ".New"), "a catalog file was left")) return Step;
      Filler.Free();
    }
    TVXLDatabaseManager* Opened = A->OpenDatabase("Db", ltShared);
    auto* DB = dynamic_cast<TVXLLocalDatabaseManager*>(Opened);
    RunSQL(*DB, "CREATE TABLE T (ID INTEGER PRIMARY KEY, V VARCHAR(200))");
    for (int32_t ID = 1; ID <= 20; ++ID)
      RunSQL(*DB, "INSERT INTO T VALUES (" + std::to_string(ID) + ", '" + std::string(20, 'v') + "')");

    // Statements.
    const std::string Rows = "SELECT COUNT(*), SUM(ID), MAX(CHAR_LENGTH(V)) FROM T";
    std::vector<std::string> Refused;
    for (const char* SQL : {"CREATE TABLE U (ID INTEGER PRIMARY KEY)", "INSERT INTO T SELECT ID + 1000, V || V FROM T",
                            "CREATE INDEX TV ON T (V)", "UPDATE T SET V = V || V", "OPTIMIZE TABLE T"}) {
      const std::string Before = SQLRows(*DB, Rows);
      if (!Fill()) return Step;
      if (FullOrDone(SQL, [&] { RunSQL(*DB, SQL); }) != 0) {
        Refused.push_back(SQL);
        if (Fails(SQLRows(*DB, Rows) != Before, std::string("T changed by a failed ") + SQL)) return Step;
      }
      Filler.Free();
    }
    if (Fails(Refused.empty(), "no statement met the full disk")) return Step;
    for (const std::string& SQL : Refused)
      if (Fails(ErrorCodeOf([&] { RunSQL(*DB, SQL); }) != 0, "with room: " + SQL)) return Step;
    if (Fails(SQLRows(*DB, Rows) != "40|20420|80\n", "T after every statement: " + SQLRows(*DB, Rows)))
      return Step;
    {
      TVXLTableManager& M = DB->GetTableManager(DB->FindTable("T"), false);
      const std::vector<std::string> Problems = CheckTableFiles(M);
      M.Close(false);
      if (Fails(!Problems.empty(), "T's files: " + (Problems.empty() ? "" : Problems[0]))) return Step;
    }

    // Drops.
    const auto Again = [&](const std::string& What, const std::function<void()>& Action) {
      if (!Fill()) return false;
      const int32_t Code = FullOrDone(What, Action);
      Filler.Free();
      return Code == 0 || !Fails(ErrorCodeOf(Action) != 0, "with room: " + What);
    };
    if (!Again("DROP TABLE T", [&] { RunSQL(*DB, "DROP TABLE T"); })) return Step;
    if (Fails(SQLRows(*DB, "SELECT Name FROM Information.Tables") != "U\n", "T was not dropped")) return Step;
    A->CloseDatabase(Opened);
    TVXLDatabaseManager* Config = A->OpenDatabase("Configuration", ltShared);
    if (!Again("DROP DATABASE Db", [&] { RunSQL(dynamic_cast<TVXLLocalDatabaseManager&>(*Config), "DROP DATABASE Db"); }))
      return Step;
    A->CloseDatabase(Config);
    return Fails(sfs::exists(Catalog), "the catalog was not dropped") ? Step : 0;
  }
};

TEST_F(SmallDisk, EveryStepFailsWithTheDiskFullErrorAndWorksOnceThereIsRoom) {
  const std::string Small = Folder.Path + "/small";
  sfs::create_directories(Small);
  const TSmallFsRun Result = RunOnSmallFileSystem(Small, 512, [&] { return Steps(Small); });
  if (Result.Refused) GTEST_SKIP() << "no mount namespace or temporary file system here";
  EXPECT_TRUE(Result.Passed()) << Result.Describe();
}

}  // namespace
}  // namespace diskfull_test
}  // namespace vxl::test
