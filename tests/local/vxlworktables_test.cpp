// Where a query's result and work tables live: in the session's memory up
// to its WorkTableMemory bound, then in its temporary-tables folder, never
// in the database folder; and the files a killed process left there are
// removed by the next session's start-up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/vxlerror.h"
#include "foundation/vxlworkfilemgr.h"
#include "local/execution/vxlstmtmgr.h"
#include "local/vxlsessiontest.h"
#include "model/vxlcursor.h"

namespace vxl::test {
namespace worktables_test {
namespace {

namespace fs = std::filesystem;

std::set<std::string> FilesIn(const std::string& Folder) {
  std::set<std::string> Names;
  std::error_code E;
  for (const auto& Entry : fs::directory_iterator(Folder, E)) Names.insert(Entry.path().filename().string());
  return Names;
}

// ---------------------------------------------------------------- the files

TEST(WorkFiles, MoveToDiskPastTheBoundKeepingTheirContent) {
  const SessionFolder Folder;
  const std::string Dir = Folder.Path + "/temp/deeper";
  struct TCase {
    int64_t Bound;
    int32_t Blocks;  // 16 KB blocks written to each of two files
    bool FirstOnDisk, SecondOnDisk;
  };
  // The second file is the one that passes the bound when both fit alone.
  const TCase Cases[] = {{1 << 20, 4, false, false}, {5 * 16384, 4, false, true}, {0, 1, true, true}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Bound);
    TVXLWorkFileManager Files(C.Bound);
    auto A = Files.CreateFile(Dir + "/a.tmp", true, true, false);
    auto B = Files.CreateFile(Dir + "/b.tmp", true, true, false);
    std::vector<uint8_t> Block(16384);
    for (int32_t I = 0; I < C.Blocks; ++I)
      for (TVXLFileStream* S : {A.get(), B.get()}) {
        std::fill(Block.begin(), Block.end(), static_cast<uint8_t>(I + (S == A.get() ? 1 : 101)));
        ASSERT_EQ(S->WriteRaw(Block.data(), 16384), 16384);
      }
    auto& FA = static_cast<TVXLWorkFile&>(A->GetFile());
    auto& FB = static_cast<TVXLWorkFile&>(B->GetFile());
    EXPECT_EQ(FA.IsOnDisk(), C.FirstOnDisk);
    EXPECT_EQ(FB.IsOnDisk(), C.SecondOnDisk);
    EXPECT_EQ(fs::exists(Dir + "/b.tmp"), C.SecondOnDisk);
    EXPECT_LE(Files.GetMemoryInUse(), C.Bound);
    // Every byte reads back as written, wherever the file is now.
    for (TVXLFileStream* S : {A.get(), B.get()}) {
      EXPECT_EQ(S->GetSize(), int64_t{16384} * C.Blocks);
      for (int32_t I = 0; I < C.Blocks; ++I) {
        S->SetPosition(int64_t{16384} * I + 100);
        uint8_t Byte = 0;
        ASSERT_EQ(S->ReadRaw(&Byte, 1), 1);
        EXPECT_EQ(Byte, static_cast<uint8_t>(I + (S == A.get() ? 1 : 101)));
      }
    }
    // A temporary work file goes with its last stream, from memory or disk.
    A.reset();
    B.reset();
    EXPECT_EQ(Files.GetFileCount(), 0);
    EXPECT_EQ(Files.GetMemoryInUse(), 0);
    EXPECT_TRUE(FilesIn(Dir).empty());
  }
}

// Side files "<name>.<pid>-<serial>.Spill" go once no process holds them
// (an exclusive flock can be had), whether or not a process of their id
// runs (ids are reused); a held one stays, and so do this process's own
// and every name of another form.
TEST(WorkFiles, SideFilesThatNoProcessHoldsAreRemoved) {
  SessionFolder Folder;
  const std::string Dir = Folder.Path + "/side";
  fs::create_directories(Dir);
  // A process that has ended, and one that runs (this one's parent).
  const pid_t Dead = ::fork();
  if (Dead == 0) ::_exit(0);
  ::waitpid(Dead, nullptr, 0);
  const std::string Gone = std::to_string(Dead), Running = std::to_string(::getppid()),
                    Own = std::to_string(::getpid());
  struct TCase {
    std::string Name;
    bool Removed;
  };
  const TCase Cases[] = {
      {"T.VXLTbl." + Gone + "-0.Spill", true},
      {"T.VXLIdx." + Gone + "-12.spill", true},
      {"T.VXLTbl." + Running + "-3.Spill", true},
      {"T.VXLTbl." + Running + "-4.Spill", false},  // held below
      {"T.VXLTbl." + Own + "-0.Spill", false},
      {"T.VXLTbl.Spill", false},
      {"T.VXLTbl." + Gone + ".Spill", false},
      {"T.VXLTbl." + Gone + "-.Spill", false},
      {"T.VXLTbl.x" + Gone + "-0.Spill", false},
      {"T.VXLTbl." + Gone + "-0x.Spill", false},
      {"T.VXLTbl." + Gone + "-0.Spill.old", false},
      {"." + Gone + "-0.Spill", false},
  };
  for (const TCase& C : Cases) {
    const int Fd = ::open((Dir + "/" + C.Name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(Fd, 0) << C.Name;
    ::close(Fd);
  }
  const int Held = ::open((Dir + "/" + Cases[3].Name).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(Held, 0);
  ASSERT_EQ(::flock(Held, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(RemoveAbandonedSideFiles(Dir, ".Spill"), 3);
  ::close(Held);
  for (const TCase& C : Cases) EXPECT_EQ(fs::exists(Dir + "/" + C.Name), !C.Removed) << C.Name;
}

// ----------------------------------------------------------------- sessions

class WorkTables : public SessionTest {
 protected:
  void SetUp() override {
    TempPath = Folder.Path + "/temp";
    DbPath = Folder.Path + "/db";
    S = Session();
    AddDatabase(*S, "Db", DbPath);
    DB = OpenDb(*S);
    Run(*DB, "CREATE TABLE T (ID INTEGER PRIMARY KEY, A INTEGER, S VARCHAR(40))");
    for (int32_t I = 1; I <= 300; ++I)
      Run(*DB, "INSERT INTO T VALUES (" + std::to_string(I) + ", " + std::to_string(I % 17) + ", 's" +
                   std::to_string(I % 50) + "')");
  }
  void TearDown() override {
    if (DB) {
      TVXLDatabaseManager* D = DB;
      S->CloseDatabase(D);
    }
  }
  std::unique_ptr<TVXLLocalSessionManager> Session() {
    auto N = NewSession();
    N->Settings().SetTempTablesPath(TempPath);
    N->Connect("host:1", "S", "");
    N->Login("Administrator", DefaultAdministratorPassword);
    return N;
  }
  static TVXLLocalDatabaseManager* OpenDb(TVXLLocalSessionManager& On) {
    return dynamic_cast<TVXLLocalDatabaseManager*>(On.OpenDatabase("Db", ltShared));
  }
  static void Run(TVXLLocalDatabaseManager& On, const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> St(On.PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> C(St->Execute());
  }
  static int32_t Count(TVXLCursor& C) {
    int32_t N = 0;
    for (C.First(); !C.Eof() && N < 100000; C.Next()) ++N;
    return N;
  }

  std::string TempPath, DbPath;
  std::unique_ptr<TVXLLocalSessionManager> S;
  TVXLLocalDatabaseManager* DB = nullptr;
};

TEST_F(WorkTables, ResultsStayInMemoryUnderTheBoundAndMoveToTheTemporaryFolderPastIt) {
  const std::set<std::string> DbFiles = FilesIn(DbPath);
  const std::string Grouping = "SELECT S, COUNT(*), SUM(A) FROM T GROUP BY S ORDER BY S DESC";
  struct TCase {
    int64_t Bound;
    bool OnDisk;
  };
  for (const TCase& C : {TCase{int64_t{64} << 20, false}, TCase{0, true}}) {
    SCOPED_TRACE(C.Bound);
    S->Settings().SetWorkTableMemory(C.Bound);
    const int32_t MovesBefore = S->WorkFileManager().GetMoveCount();
    std::unique_ptr<TVXLStatementManager> St(DB->PrepareStatement(Grouping));
    std::unique_ptr<TVXLCursor> Cursor(St->Execute());
    EXPECT_EQ(Count(*Cursor), 50);
    // The database folder gets nothing, whatever the bound.
    EXPECT_EQ(FilesIn(DbPath), DbFiles);
    EXPECT_EQ(!FilesIn(TempPath).empty(), C.OnDisk);
    EXPECT_EQ(S->WorkFileManager().GetMoveCount() > MovesBefore, C.OnDisk);
    // The files go with the result's last user.
    Cursor.reset();
    St.reset();
    EXPECT_TRUE(FilesIn(TempPath).empty());
  }
}

// A point query, a small aggregate and a small sorted result touch no file.
TEST_F(WorkTables, SmallResultsCreateNoFile) {
  const std::set<std::string> DbFiles = FilesIn(DbPath);
  for (const char* SQL : {"SELECT * FROM T WHERE ID = 7", "SELECT COUNT(*), MAX(S) FROM T WHERE A = 3",
                          "SELECT DISTINCT A FROM T ORDER BY A DESC"}) {
    SCOPED_TRACE(SQL);
    std::unique_ptr<TVXLStatementManager> St(DB->PrepareStatement(SQL));
    for (int32_t Round = 0; Round < 3; ++Round) {
      std::unique_ptr<TVXLCursor> Cursor(St->Execute());
      EXPECT_GT(Count(*Cursor), 0);
      EXPECT_EQ(FilesIn(DbPath), DbFiles);
      EXPECT_TRUE(FilesIn(TempPath).empty());
    }
  }
  EXPECT_EQ(S->WorkFileManager().GetMoveCount(), 0);
}

// Runs Body in a child process and answers its exit status (-1: it did not
// exit normally).
template <typename TBody>
int InChild(TBody Body) {
  const pid_t Pid = ::fork();
  if (Pid == 0) {
    int Code = 99;
    try {
      Code = Body();
    } catch (...) {
      Code = 98;
    }
    ::_exit(Code);
  }
  int Status = 0;
  if (Pid < 0 || ::waitpid(Pid, &Status, 0) != Pid) return -1;
  if (WIFSIGNALED(Status)) return 1000 + WTERMSIG(Status);
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

TEST_F(WorkTables, FilesOfAKilledProcessAreRemovedAtTheNextStartUp) {
  TVXLDatabaseManager* D = DB;
  S->CloseDatabase(D);
  DB = nullptr;
  // A process that holds a result on disk when it is killed.
  const int Status = InChild([&] {
    auto Child = Session();
    Child->Settings().SetWorkTableMemory(0);
    TVXLLocalDatabaseManager* ChildDb = OpenDb(*Child);
    std::unique_ptr<TVXLStatementManager> St(ChildDb->PrepareStatement("SELECT S, A FROM T ORDER BY S, A"));
    std::unique_ptr<TVXLCursor> Cursor(St->Execute());
    if (Count(*Cursor) != 300) return 1;
    if (FilesIn(TempPath).empty()) return 2;
    ::raise(SIGKILL);
    return 3;
  });
  ASSERT_EQ(Status, 1000 + SIGKILL);
  const std::set<std::string> Left = FilesIn(TempPath);
  ASSERT_FALSE(Left.empty());
  // A live process's files stay: this process holds a result on disk.
  S->Settings().SetWorkTableMemory(0);
  DB = OpenDb(*S);
  std::unique_ptr<TVXLStatementManager> St(DB->PrepareStatement("SELECT A FROM T ORDER BY A DESC"));
  std::unique_ptr<TVXLCursor> Cursor(St->Execute());
  EXPECT_EQ(Count(*Cursor), 300);
  std::set<std::string> Own = FilesIn(TempPath);
  for (const std::string& Name : Left) Own.erase(Name);
  ASSERT_FALSE(Own.empty());
  auto Next = Session();
  EXPECT_EQ(FilesIn(TempPath), Own);
  Cursor.reset();
  St.reset();
  EXPECT_TRUE(FilesIn(TempPath).empty());
}

// A database whose folder this process may not write to still answers
// queries whose results need work tables. Run unprivileged in a child,
// since permissions do not stop root.
TEST_F(WorkTables, ReadOnlyDatabaseFolderRunsSelect) {
  TVXLDatabaseManager* D = DB;
  S->CloseDatabase(D);
  DB = nullptr;
  S.reset();
  std::error_code E;
  fs::create_directories(TempPath, E);
  for (const auto& Entry : fs::recursive_directory_iterator(Folder.Path, E))
    ::chmod(Entry.path().c_str(), Entry.is_directory() ? 0777 : 0666);
  ::chmod(Folder.Path.c_str(), 0777);
  for (const auto& Entry : fs::directory_iterator(DbPath, E)) ::chmod(Entry.path().c_str(), 0444);
  ::chmod(DbPath.c_str(), 0555);
  const int Status = InChild([&] {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      return 77;
    auto Child = Session();
    TVXLLocalDatabaseManager* ChildDb = OpenDb(*Child);
    for (const char* SQL : {"SELECT S, COUNT(*) FROM T GROUP BY S", "SELECT ID FROM T ORDER BY S DESC, ID",
                            "SELECT DISTINCT A FROM T"}) {
      std::unique_ptr<TVXLStatementManager> St(ChildDb->PrepareStatement(SQL));
      std::unique_ptr<TVXLCursor> Cursor(St->Execute());
      if (Count(*Cursor) == 0) return 1;
    }
    return 0;
  });
  ::chmod(DbPath.c_str(), 0755);
  if (Status == 77) GTEST_SKIP() << "cannot drop privileges";
  EXPECT_EQ(Status, 0);
}

}  // namespace
}  // namespace worktables_test
}  // namespace vxl::test
