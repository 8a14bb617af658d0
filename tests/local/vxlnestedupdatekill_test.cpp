// A statement whose routine writes the statement's own table, in a process
// killed again and again at a seeded moment of its statements, beside a
// process that runs transactions over the odd rows and remembers every
// change it was told was committed, and one that writes the even rows. The killed
// statement's routine writes join the statement, so another process's
// commit never falls between them, and the recovery of a killed commit
// never puts back a row older than an acknowledged one: every remembered
// change is found, by the counting process after each commit and by a
// fresh process at the end, and the table checker finds nothing.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "foundation/child_process.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlosfilemgr.h"
#include "local/storage/vxltablecheck.h"
#include "local/vxlsqlrows.h"
#include "local/vxltablemgrtest.h"
#include "support/vxlspin.h"

namespace vxl::test {
namespace nestedupdatekill_test {
namespace {

constexpr int32_t Rows = 600;
// Groups of ten rows a killed process's statement updates.
constexpr uint32_t Groups = 8;
// Processes killed in the loop; each runs statements until its cut comes.
constexpr int32_t Kills = 12;
// Statements a killed process runs at most (a kill after them finds it
// ended), and the longest spin of the parent before the kill: a few of
// those statements.
constexpr int32_t StatementsPerRun = 40;
constexpr uint64_t KillSpinSteps = 1500000000;
// The counting process's transactions at most: it stops at the first one
// after the kill loop ended, and this bound only ends a run that never does.
constexpr int32_t MostTransactions = 20000;

int64_t Value(TVXLLocalDatabaseManager& D, const std::string& SQL) {
  const std::string Text = SQLRows(D, SQL);
  return Text.empty() || Text == "NULL\n" ? -1 : std::stoll(Text);
}

void CreateTable(const std::string& Folder) {
  TVXLOSFileManager OS;
  TGrantedTestDatabase X(OS, Folder);
  RunSQL(X.DB, "CREATE TABLE K (ID INTEGER PRIMARY KEY, G INTEGER, V INTEGER, O INTEGER)");
  RunSQL(X.DB, "CREATE INDEX KG ON K (G)");
  X.DB.StartTransaction({});
  for (int32_t I = 1; I <= Rows; ++I)
    RunSQL(X.DB, "INSERT INTO K VALUES (" + std::to_string(I) + ", " + std::to_string(I / 10) + ", 0, 0)");
  X.DB.Commit(true, false);
  // Adds 1 to V of the row it is given: a write of the table the calling
  // statement updates.
  RunSQL(X.DB,
         "CREATE FUNCTION Touch (X INTEGER) RETURNS INTEGER BEGIN DECLARE S STATEMENT; PREPARE S FROM 'UPDATE K "
         "SET V = V + 1 WHERE ID = ?'; EXECUTE S USING X; RETURN 1; END");
}

// The counting process: transactions that add 1 to O of the odd rows of a
// range, read through their own change and commit; each acknowledged change
// is remembered and looked for in the table after the commit. Runs until
// the file Stop exists; writes the changes it was acknowledged into Acked.
// 0, or the number of the check that failed.
int CountCommits(const std::string& Folder, const std::string& Stop, const std::string& Acked) {
  TVXLOSFileManager OS;
  TGrantedTestDatabase X(OS, Folder);
  std::vector<int64_t> Want(Rows + 1, 0);
  int64_t Total = 0, Refused = 0;
  for (int32_t T = 0; T < MostTransactions && !std::filesystem::exists(Stop); ++T) {
    const int32_t A = 1 + (T * 37) % (Rows - 20), B = A + 15;
    const std::string Range = "ID BETWEEN " + std::to_string(A) + " AND " + std::to_string(B);
    const std::string Odd = Range + " AND TRUNC(ID / 2) * 2 <> ID";
    int64_t Expect = 0, Count = 0;
    for (int32_t I = A; I <= B; ++I)
      if (I % 2 != 0) Expect += Want[static_cast<size_t>(I)] + 1, ++Count;
    try {
      X.DB.StartTransaction({});
      RunSQL(X.DB, "UPDATE K SET O = O + 1 WHERE " + Odd);
      if (Value(X.DB, "SELECT SUM(O) FROM K WHERE " + Odd) != Expect) return 10;
      X.DB.Commit(true, false);
    } catch (const EVXLException&) {
      // A lock or row lock not had: the transaction is undone and not counted.
      try {
        if (X.DB.InTransaction()) X.DB.Rollback();
      } catch (const EVXLException&) {
        return 11;
      }
      ++Refused;
      continue;
    }
    for (int32_t I = A; I <= B; ++I)
      if (I % 2 != 0) ++Want[static_cast<size_t>(I)];
    Total += Count;
    if (Value(X.DB, "SELECT SUM(O) FROM K WHERE " + Odd) != Expect) return 12;
  }
  for (int32_t I = 1; I <= Rows; ++I)
    if (Value(X.DB, "SELECT O FROM K WHERE ID = " + std::to_string(I)) != Want[static_cast<size_t>(I)]) return 13;
  std::ofstream(Acked) << Total << " " << Refused << "\n";
  return 0;
}

// A process that writes the even rows beside them (updates of their V,
// inserts and deletes of rows past the table's first ones) until the file
// Stop exists; 0, or 1 when it could not open the database.
int WriteEvenRows(const std::string& Folder, const std::string& Stop) {
  TVXLOSFileManager OS;
  TGrantedTestDatabase X(OS, Folder);
  for (int32_t I = 0; I < MostTransactions && !std::filesystem::exists(Stop); ++I) {
    const std::string Even = std::to_string(2 * (1 + I % (Rows / 2)));
    const std::string Added = std::to_string(2 * (Rows + I % 50));
    try {
      RunSQL(X.DB, "UPDATE K SET V = V + 1 WHERE ID = " + Even);
      if (I % 2 == 0)
        RunSQL(X.DB, "INSERT INTO K VALUES (" + Added + ", " + std::to_string(I % (Rows / 10)) + ", 0, 0)");
      else
        RunSQL(X.DB, "DELETE FROM K WHERE ID = " + Added);
    } catch (const EVXLException&) {
      // Locked elsewhere, or the row is there already or gone: the next.
    }
  }
  return 0;
}

// A process that runs statements whose routine writes their own table, one
// after the other, killed (SIGKILL) once the parent has spun Steps steps
// after it opened the database: 1 when killed, 0 when it ran them all
// first, -1 on another end.
int RunKilledUpdater(const std::string& Folder, uint64_t Steps, uint32_t Seed) {
  int Pipe[2];
  if (::pipe(Pipe) != 0) return -1;
  const pid_t Child = ::fork();
  if (Child == 0) {
    ::close(Pipe[0]);
    try {
      TVXLOSFileManager OS;
      TGrantedTestDatabase X(OS, Folder);
      Value(X.DB, "SELECT COUNT(*) FROM K");
      const char Ready = 'r';
      if (::write(Pipe[1], &Ready, 1) != 1) ::_exit(2);
      std::mt19937 Random(Seed);
      for (int32_t I = 0; I < StatementsPerRun; ++I) {
        const uint32_t A = Random() % (Rows / 10 - Groups);
        try {
          RunSQL(X.DB, "UPDATE K SET V = V + 1 WHERE G BETWEEN " + std::to_string(A) + " AND " +
                           std::to_string(A + Groups - 1) + " AND Touch(ID) > 0");
        } catch (const EVXLException&) {
          // Another process's row or table lock: the statement left nothing.
        }
      }
    } catch (...) {
      ::_exit(3);
    }
    // Ends as a kill would end it: nothing closed.
    ::_exit(0);
  }
  ::close(Pipe[1]);
  pollfd P{Pipe[0], POLLIN, 0};
  char C = 0;
  const bool Ready = ::poll(&P, 1, TimeoutMs) == 1 && ::read(Pipe[0], &C, 1) == 1 && C == 'r';
  ::close(Pipe[0]);
  if (Ready) Spin(Steps);
  ::kill(Child, SIGKILL);
  int Status = 0;
  if (::waitpid(Child, &Status, 0) != Child || !Ready) return -1;
  if (WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL) return 1;
  return WIFEXITED(Status) && WEXITSTATUS(Status) == 0 ? 0 : -1;
}

TEST(NestedUpdateKill, NoAcknowledgedCommitIsLostWhenARoutineWritingItsStatementTableIsKilled) {
  const std::string Folder = NewTestFolder("nestedkill");
  CreateTable(Folder);
  const std::string Stop = Folder + "/stop.flag", Acked = Folder + "/acked.txt";
  TChild Counter([&](TChild&) { return CountCommits(Folder, Stop, Acked); });
  TChild EvenWriter([&](TChild&) { return WriteEvenRows(Folder, Stop); });
  ASSERT_TRUE(Counter.Started() && EvenWriter.Started());
  std::mt19937 Random(104);
  int32_t Killed = 0, Whole = 0;
  for (int32_t Run = 0; Killed < Kills && Run < 4 * Kills; ++Run) {
    // Kills that fall anywhere in the first statements and in later ones.
    const uint64_t Steps = Random() % KillSpinSteps;
    const int R = RunKilledUpdater(Folder, Steps, Random());
    ASSERT_GE(R, 0) << "run " << Run << " killed after " << Steps << " steps ended otherwise";
    (R == 1 ? Killed : Whole) += 1;
  }
  std::ofstream(Stop) << "stop\n";
  EXPECT_EQ(EvenWriter.Wait(), 0);
  ASSERT_EQ(Counter.Wait(), 0) << "the counting process found an acknowledged change missing";
  EXPECT_EQ(Killed, Kills);
  int64_t Total = -1, Refused = -1;
  std::ifstream(Acked) >> Total >> Refused;
  ASSERT_GT(Total, 0);
  // A fresh process finds every acknowledged change and a sound table.
  TChild Fresh([&](TChild&) {
    TVXLOSFileManager OS;
    TGrantedTestDatabase X(OS, Folder);
    if (Value(X.DB, "SELECT SUM(O) FROM K") != Total) return 20;
    if (Value(X.DB, "SELECT COUNT(*) FROM K WHERE TRUNC(ID / 2) * 2 = ID AND O <> 0") != 0) return 21;
    if (Value(X.DB, "SELECT COUNT(*) FROM K WHERE ID <= " + std::to_string(Rows)) != Rows) return 23;
    TVXLTableManager& M = X.DB.GetTableManager(X.DB.FindTable("K"), false);
    const bool Sound = CheckTableFiles(M).empty();
    M.Close(false);
    return Sound ? 0 : 22;
  });
  EXPECT_EQ(Fresh.Wait(), 0);
  std::printf("[ kills ] %d killed, %d ran whole; %lld changes acknowledged, %lld transactions refused\n", Killed,
              Whole, static_cast<long long>(Total), static_cast<long long>(Refused));
}

}  // namespace
}  // namespace nestedupdatekill_test
}  // namespace vxl::test
