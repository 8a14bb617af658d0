// A writer process that dies after its commit record and before (or while)
// its writes in place, beside a process that keeps the table: warm between
// statements (also past the bytes kept warm, its rows cached in the index
// cache's room), inside a transaction, or through an open cursor. The keeping
// process completes the dead writer's commit before it trusts or writes its
// cache, a replay by any process moves the table's change counter, and a
// fresh process finds every acknowledged commit, nothing half applied and
// the indexes agreeing with the rows.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/child_process.h"
#include "foundation/vxlchangecounters.h"
#include "foundation/vxllockmgr.h"
#include "foundation/vxlosfilemgr.h"
#include "local/execution/vxlstmtmgr.h"
#include "local/storage/vxlcommitjournal.h"
#include "local/storage/vxltablecheck.h"
#include "local/vxlsqlrows.h"
#include "local/vxltablemgrtest.h"
#include "model/vxlcolumn.h"
#include "model/vxlcursor.h"
#include "support/vxlfaultfilemgr.h"

namespace vxl::test {
namespace deadwriter_test {
namespace {

// More than the fewest rows a row cache holds, so that a row cache living
// on the index's room (THold::WarmOnLoan) holds rows past its own capacity.
constexpr int32_t Rows = 300;
// SUM(X) of the rows as made (X = ID).
constexpr int64_t FirstSum = int64_t{Rows} * (Rows + 1) / 2;
// What the dead writer's statement adds to SUM(X).
constexpr int64_t WriterAdds = int64_t{Rows} * 1000;
const char* const WriterStatement = "UPDATE T SET X = X + 1000";

// How the keeping process holds T while the writer dies. WarmOnLoan: warm
// between statements, though its cache alone is past the bytes the
// database keeps warm, and its row cache holds every row in the room the
// index cache's setting leaves unused (its own setting holds fewer).
enum class THold { Warm, Transaction, Cursor, WarmOnLoan };
const char* HoldName(THold H) {
  switch (H) {
    case THold::Warm: return "warm";
    case THold::Transaction: return "inside a transaction";
    case THold::Cursor: return "through an open cursor";
    case THold::WarmOnLoan: return "warm on the index's room";
  }
  return "?";
}

// A database folder of its own under the tests' folder.
std::string NewFolder() { return NewTestFolder("dead"); }

using TDb = TGrantedTestDatabase;

int64_t Value(TVXLLocalDatabaseManager& D, const std::string& SQL) {
  const std::string Text = SQLRows(D, SQL);
  return Text.empty() || Text == "NULL\n" ? -1 : std::stoll(Text);
}

// SUM(X) by a scan, through the index on X and through the primary key;
// "" when they agree (Sum then holds it), else the three.
std::string Sums(TVXLLocalDatabaseManager& D, int64_t& Sum) {
  Sum = Value(D, "SELECT SUM(X) FROM T");
  const int64_t ByX = Value(D, "SELECT SUM(X) FROM T WHERE X >= 0");
  const int64_t ByID = Value(D, "SELECT SUM(X) FROM T WHERE ID >= 1");
  if (Sum == ByX && Sum == ByID) return "";
  return "scan " + std::to_string(Sum) + ", index on X " + std::to_string(ByX) + ", key " + std::to_string(ByID);
}

// Caches: the table's cache sizes, when not those of Hold.
void CreateTable(const std::string& Folder, THold Hold = THold::Warm, const char* Caches = nullptr) {
  TVXLOSFileManager OS;
  TDb X(OS, Folder);
  if (!Caches) Caches = Hold == THold::WarmOnLoan ? " MAX ROW BUFFER SIZE 4096 MAX INDEX BUFFER SIZE 4194304" : "";
  RunSQL(X.DB, std::string("CREATE TABLE T (ID INTEGER NOT NULL, X INTEGER, P VARCHAR(10), PRIMARY KEY (ID))") +
                   Caches);
  RunSQL(X.DB, "CREATE INDEX TX ON T (X)");
  X.DB.StartTransaction({});
  for (int32_t I = 1; I <= Rows; ++I)
    RunSQL(X.DB, "INSERT INTO T (ID, X, P) VALUES (" + std::to_string(I) + ", " + std::to_string(I) + ", 'a')");
  X.DB.Commit(true, false);
}

// Runs the writer's statement in a process of its own whose file operations
// stop at the Cut-th one after the statement began (every later one fails
// too, as after a kill), and which then ends without closing anything.
// Ops: the kind counted. Answers the operations the statement made (all of
// them when the cut came later than its last). Kill: the process is killed
// (SIGKILL) inside the cut operation instead, nothing unwound; the answer
// is then Cut.
// Work, when given, runs in place of Statement.
int64_t RunDeadWriter(const std::string& Folder, bool Force, TVXLFaultOp Ops, int64_t Cut,
                      const std::string& Statement = WriterStatement, bool Kill = false,
                      const std::function<void(TVXLLocalDatabaseManager&)>& Work = {}) {
  int Pipe[2];
  if (::pipe(Pipe) != 0) return -1;
  const pid_t Child = ::fork();
  if (Child == 0) {
    ::close(Pipe[0]);
    const auto Report = [&](int64_t Count) {
      // Dies as a kill would end it: nothing closed, nothing checkpointed.
      ::_exit(::write(Pipe[1], &Count, sizeof Count) == sizeof Count ? 0 : 2);
    };
    try {
      TVXLOSFileManager OS;
      TVXLFaultFileManager Faults(OS);
      TDb X(Faults, Folder);
      X.Session.ForceBufferFlush = Force;
      // The table open and checked before the count begins.
      Value(X.DB, "SELECT COUNT(*) FROM T");
      Faults.Mark();
      Faults.CutAt(Ops, Cut, 0);
      if (Kill) Faults.OnCut = [] { ::raise(SIGKILL); };
      try {
        if (Work)
          Work(X.DB);
        else
          RunSQL(X.DB, Statement);
      } catch (...) {
      }
      Report(Faults.GetCount(Ops));
    } catch (...) {
    }
    Report(-1);
  }
  ::close(Pipe[1]);
  int64_t Count = -1;
  if (::read(Pipe[0], &Count, sizeof Count) != sizeof Count) Count = -1;
  ::close(Pipe[0]);
  int Status = 0;
  ::waitpid(Child, &Status, 0);
  if (Kill && WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL) return Cut;
  return Count;
}

// Complete commits the folder's journal holds, read without opening the
// database (an open would replay them).
int32_t JournalCommits(const std::string& Folder) {
  TVXLOSFileManager OS;
  int32_t Commits = 0;
  for (const auto& E : std::filesystem::directory_iterator(Folder))
    if (E.path().extension() == ".VXLJnl") {
      TVXLCommitJournal Journal(OS, E.path().string());
      Commits += Journal.CountCommits();
    }
  return Commits;
}

// How many rows carry each tag a keeping session wrote.
using TTags = std::vector<std::pair<std::string, int64_t>>;

// A fresh process's verdict on the folder: 0 when SUM(X) is Sum by the
// scan and every index, each tag of Tags in exactly its count of rows, T
// holds Count rows and the table checker finds nothing; else the number of
// the check that failed.
int FreshCheck(const std::string& Folder, int64_t Sum, const TTags& Tags, int64_t Count = Rows) {
  TChild Fresh([&](TChild&) {
    TVXLOSFileManager OS;
    TDb X(OS, Folder);
    int64_t Got = 0;
    if (!Sums(X.DB, Got).empty()) return 10;
    if (Got != Sum) return 11;
    for (const auto& [Tag, Tagged] : Tags)
      if (Value(X.DB, "SELECT COUNT(*) FROM T WHERE P = '" + Tag + "'") != Tagged) return 12;
    if (Value(X.DB, "SELECT COUNT(*) FROM T") != Count) return 13;
    TVXLTableManager& M = X.DB.GetTableManager(X.DB.FindTable("T"), false);
    const bool Sound = CheckTableFiles(M).empty();
    M.Close(false);
    return Sound ? 0 : 14;
  });
  return Fresh.Wait();
}

// A keeping session: its own session on the folder, holding T as Hold
// says from before the writer's statement (a transaction begins after the
// writer died: a live one would keep the writer out). Hold may change
// between writers (Keep).
struct TKeeper {
  TKeeper(const std::string& Folder, THold AHold, bool Force = false) : X(OS, Folder) {
    X.Session.ForceBufferFlush = Force;
    int64_t Sum = 0;
    EXPECT_EQ(Sums(X.DB, Sum), "");
    Keep(AHold);
  }
  // Holds T as AHold says from now on (a cursor opened now, kept until the
  // next Keep).
  void Keep(THold AHold) {
    Hold = AHold;
    Cursor.reset();
    if (Hold == THold::Cursor) Cursor.reset(X.DB.OpenTable("", "T", true, false));
    if (Hold == THold::WarmOnLoan) {
      X.DB.GetTableManagers().MaxWarmBytes = 1;
      // Each row by its key (X is ID plus the writers' whole thousands).
      for (int32_t I = 1; I <= Rows; ++I)
        EXPECT_EQ(Value(X.DB, "SELECT X FROM T WHERE ID = " + std::to_string(I)) % 1000, I);
      TVXLTableManager* M = Kept();
      EXPECT_TRUE(M && M->IsWarm());
      if (M) {
        EXPECT_GT(M->GetRowsetManager()->GetBufferCount(), M->GetRowsetManager()->GetCacheCapacity());
      }
    }
  }
  // T's manager while the keeper's session has it.
  TVXLTableManager* Kept() {
    TVXLTableManagers& All = X.DB.GetTableManagers();
    for (int32_t I = 0; I < All.Count(); ++I)
      if (All.TableItem(I)->BaseTable.GetName() == "T") return All.TableItem(I);
    return nullptr;
  }
  // After the writer died: reads (scan and every index agree; True with
  // Sum), then tags the rows Where selects with Tag (acknowledged).
  bool ReadAndWrite(int64_t& Sum, const std::string& Tag, const std::string& Where = "ID <= 100") {
    if (Hold == THold::WarmOnLoan) {
      TVXLTableManager* M = Kept();
      EXPECT_TRUE(M && M->IsWarm()) << "the table was to stay warm";
    }
    if (Hold == THold::Transaction) X.DB.StartTransaction({});
    const std::string Disagree = Sums(X.DB, Sum);
    EXPECT_EQ(Disagree, "");
    if (Hold == THold::Cursor) {
      // The cursor's own walk sees the same rows.
      int64_t Walked = 0;
      auto Row = Cursor->CreateRow();
      int32_t XColumn = -1;
      for (int32_t I = 0; I < Cursor->Columns().Count(); ++I)
        if (static_cast<TVXLColumn*>(Cursor->Columns().Item(I))->GetName() == "X") XColumn = I;
      for (Cursor->First(); !Cursor->Eof(); Cursor->Next()) {
        Cursor->GetRow(*Row);
        Walked += Row->RowValues().GetValue(XColumn)->GetAsInteger();
      }
      EXPECT_EQ(Walked, Sum);
    }
    RunSQL(X.DB, "UPDATE T SET P = '" + Tag + "' WHERE " + Where);
    if (Hold == THold::Transaction) X.DB.Commit(false, false);
    return Disagree.empty();
  }
  TVXLOSFileManager OS;
  TDb X;
  THold Hold = THold::Warm;
  std::unique_ptr<TVXLCursor> Cursor;
};

// The count of file writes after which the writer's statement has its
// commit record in the journal and has written nothing in place yet: the
// first cut that leaves a complete commit in the journal (the writes
// before it are the journal's own).
int64_t FirstWriteInPlace(const std::string& Folder, bool Force) {
  for (int64_t Cut = 1; Cut <= 64; ++Cut) {
    RunDeadWriter(Folder, Force, TVXLFaultOp::Write, Cut);
    if (JournalCommits(Folder) > 0) return Cut;
  }
  return -1;
}

// Point by point: the writer dies at its first write in place (its commit
// announced and in the journal, every table file old). The table's change
// counter moves when another process's open replays the commit; a process
// that keeps T (each way, both flush modes) completes the commit before it
// reads or writes, so its own update keeps the dead writer's, and a fresh
// process finds both.
TEST(DeadWriter, AKeptTableCompletesADeadWritersCommitBeforeItReadsOrWrites) {
  for (const bool Force : {false, true}) {
    // The counter: moved by the replay of a process that merely opens.
    {
      SCOPED_TRACE(Force ? "forced" : "unforced");
      const std::string Folder = NewFolder();
      CreateTable(Folder);
      TKeeper Keeper(Folder, THold::Warm);
      const int64_t Cut = FirstWriteInPlace(Folder, Force);
      ASSERT_GT(Cut, 0) << "no cut left the commit in the journal";
      const TVXLChangeCounters* Counters = Keeper.X.DB.GetLockManager().GetChangeCounters();
      ASSERT_NE(Counters, nullptr) << "the test folder keeps no shared mapping";
      const int32_t Number = Keeper.X.DB.FindTable("T").TableNumber();
      const uint64_t Announced = Counters->Load(Number);
      TChild Opener([&](TChild&) {
        TVXLOSFileManager OS;
        TDb X(OS, Folder);
        return X.DB.GetCommitJournal()->GetReplayCount() == 1 ? 0 : 1;
      });
      EXPECT_EQ(Opener.Wait(), 0) << "the opener did not replay the commit";
      EXPECT_GT(Counters->Load(Number), Announced) << "the replay left the table's counter where the writer left it";
      int64_t Sum = 0;
      EXPECT_TRUE(Keeper.ReadAndWrite(Sum, "k"));
      EXPECT_EQ(Sum, FirstSum + WriterAdds);
      EXPECT_EQ(FreshCheck(Folder, FirstSum + WriterAdds, {{"k", 100}}), 0);
    }
    for (const THold Hold : {THold::Warm, THold::Transaction, THold::Cursor, THold::WarmOnLoan}) {
      SCOPED_TRACE(std::string(HoldName(Hold)) + (Force ? ", forced" : ", unforced"));
      const std::string Folder = NewFolder();
      CreateTable(Folder, Hold);
      TKeeper Keeper(Folder, Hold);
      ASSERT_GT(FirstWriteInPlace(Folder, Force), 0);
      int64_t Sum = 0;
      EXPECT_TRUE(Keeper.ReadAndWrite(Sum, "q"));
      EXPECT_EQ(Sum, FirstSum + WriterAdds) << "the keeper read around the dead writer's commit";
      EXPECT_EQ(FreshCheck(Folder, FirstSum + WriterAdds, {{"q", 100}}), 0);
    }
  }
}

// The writer dies at every write and every sync its commit makes, in turn,
// beside two sessions of this process that keep T, each in one of the ways:
// after each death both read whole states only (scan = every index, the
// dead commit wholly there or wholly not, both the same), their
// acknowledged updates stay, and a fresh process finds what they read,
// their tags and sound files. Three passes over the operations, each cut
// kept by another pair of ways in each.
// The table keeps few rows in its own cache, so that a warm keeper may
// hold them on the index's room. One case a pass and flush mode, so that
// ctest runs them side by side. Insert: the writer's statement is an
// autocommit INSERT of one row (a new one each round, X far above the
// others), whose commit writes each file's header once, after its blocks;
// its process is killed (SIGKILL) inside the operation counted. Prepared
// (with Insert): the writer's work is a transaction of one prepared INSERT
// run for three rows, its parameters bound each time as another type or
// NULL, the rows built in place from them.
void KillAtEveryOperation(bool Force, int64_t Pass, bool Insert = false, bool Prepared = false) {
  const std::string Folder = NewFolder();
  CreateTable(Folder, THold::WarmOnLoan);
  TKeeper Keepers[2] = {{Folder, THold::Warm, Force}, {Folder, THold::Warm, Force}};
  const THold Ways[] = {THold::Warm, THold::Transaction, THold::Cursor, THold::WarmOnLoan};
  int64_t Base = FirstSum, Count = Rows;
  bool Whole = false;
  // Until a round whose cut comes after the statement's last operation.
  for (int64_t Cut = 1; !Whole && Cut <= 100; ++Cut) {
    const THold First = Ways[(Cut + Pass) % 4], Second = Ways[(Cut + Cut / 4 + 1 + 2 * Pass) % 4];
    SCOPED_TRACE("cut at operation " + std::to_string(Cut) + ", kept " + HoldName(First) + " and " +
                 HoldName(Second));
    Keepers[0].Keep(First);
    Keepers[1].Keep(Second);
    const int64_t Adds = Insert ? 1000000 + Cut : WriterAdds;
    const std::string Statement = Insert ? "INSERT INTO T (ID, X, P) VALUES (" + std::to_string(1000 + Cut) + ", " +
                                               std::to_string(Adds) + ", 'w')"
                                         : WriterStatement;
    const auto PreparedRows = [&](TVXLLocalDatabaseManager& D) {
      std::unique_ptr<TVXLStatementManager> S(D.PrepareStatement("INSERT INTO T (ID, X, P) VALUES (?, ?, ?)"));
      TVXLParamValues& Params = S->Params();
      D.StartTransaction({});
      for (int32_t K = 0; K < 3; ++K) {
        const int32_t ID = 1000 + static_cast<int32_t>(Cut) * 3 + K;
        const int32_t X = K == 0 ? static_cast<int32_t>(Adds) - 2 : 1;
        if (K == 1)
          Params.GetValue(0)->SetAsLargeInt(ID);
        else
          Params.GetValue(0)->SetAsInteger(ID);
        if (K == 2)
          Params.GetValue(1)->SetAsString(std::to_string(X));
        else
          Params.GetValue(1)->SetAsInteger(X);
        if (K == 1)
          Params.GetValue(2)->SetNull(true);
        else
          Params.GetValue(2)->SetAsString(K == 0 ? "w" : "wide");
        std::unique_ptr<TVXLCursor> R(S->Execute());
      }
      D.Commit(Force, false);
    };
    const int64_t Made = RunDeadWriter(Folder, Force, TVXLFaultOp::Any, Cut, Statement, Insert,
                                       Prepared ? std::function<void(TVXLLocalDatabaseManager&)>(PreparedRows)
                                                : std::function<void(TVXLLocalDatabaseManager&)>());
    ASSERT_GT(Made, 0);
    Whole = Made < Cut;
    int64_t Sum = 0, Again = 0;
    const std::string Tags[2] = {"a" + std::to_string(Cut), "b" + std::to_string(Cut)};
    ASSERT_TRUE(Keepers[0].ReadAndWrite(Sum, Tags[0], "ID <= 100"));
    ASSERT_TRUE(Sum == Base || Sum == Base + Adds) << "half a commit: " << Sum << " from " << Base;
    if (Insert && Sum != Base) Count += Prepared ? 3 : 1;
    ASSERT_TRUE(Keepers[1].ReadAndWrite(Again, Tags[1], "ID > 100"));
    ASSERT_EQ(Again, Sum) << "the second session read another state";
    Base = Sum;
    ASSERT_EQ(FreshCheck(Folder, Sum, {{Tags[0], 100}, {Tags[1], Count - 100}}, Count), 0);
  }
  EXPECT_TRUE(Whole) << "the writer's statement never ran whole";
}

// The spill stores beside T's files (of the process Pid alone when not 0).
std::vector<std::string> SpillFiles(const std::string& Folder, pid_t Pid = 0) {
  std::vector<std::string> Names;
  const std::string Own = "." + std::to_string(Pid) + "-";
  for (const auto& E : std::filesystem::directory_iterator(Folder)) {
    const std::string Name = E.path().filename().string();
    if (E.path().extension() == TVXLTableFileManager::SpillExtension &&
        (Pid == 0 || Name.find(Own) != std::string::npos))
      Names.push_back(Name);
  }
  return Names;
}

// The writer's statement in a transaction on T's small row cache: its
// changed row blocks spill to a spill store beside the table.
void SpillingTransaction(TVXLLocalDatabaseManager& D) {
  D.StartTransaction({});
  RunSQL(D, WriterStatement);
}

// A writer killed (SIGKILL) inside a transaction that spilled, or at one of
// the writes of its commit, leaves its spill store behind; the next open
// by another process removes it, and the table is whole (the commit wholly
// there or wholly not, scan and indexes agreeing, the checker content).
// A writer alive in such a transaction keeps its spill store through the
// opens of others, and commits from it.
TEST(DeadWriter, AnOpenRemovesTheSpillFilesOfKilledWritersOnly) {
  const std::string Folder = NewFolder();
  // The smallest caches there are: the writer's statement outgrows them.
  CreateTable(Folder, THold::Warm, " MAX ROW BUFFER SIZE 4096 MAX INDEX BUFFER SIZE 8192");
  const auto Open = [&] {
    TChild Opener([&](TChild&) {
      TVXLOSFileManager OS;
      TDb X(OS, Folder);
      return Value(X.DB, "SELECT COUNT(*) FROM T") == Rows ? 0 : 1;
    });
    return Opener.Wait();
  };
  // Killed inside the transaction, once it spilled.
  {
    TChild Writer([&](TChild& C) {
      TVXLOSFileManager OS;
      TDb X(OS, Folder);
      SpillingTransaction(X.DB);
      if (SpillFiles(Folder, ::getpid()).empty()) return 1;
      C.Send('s');
      ::raise(SIGKILL);
      return 2;
    });
    ASSERT_TRUE(Writer.Receive('s')) << "the transaction did not spill";
    EXPECT_EQ(Writer.Wait(), -1);
    ASSERT_FALSE(SpillFiles(Folder).empty());
    EXPECT_EQ(Open(), 0);
    EXPECT_EQ(SpillFiles(Folder), std::vector<std::string>{});
    EXPECT_EQ(FreshCheck(Folder, FirstSum, {}), 0);
  }
  // Killed at writes of the transaction and its commit, every few.
  int64_t Sum = FirstSum;
  const auto Work = [](TVXLLocalDatabaseManager& D) {
    SpillingTransaction(D);
    D.Commit(false, false);
  };
  const int64_t Writes = RunDeadWriter(Folder, false, TVXLFaultOp::Write, 1000000, "", false, Work);
  ASSERT_GT(Writes, 0);
  Sum += WriterAdds;
  EXPECT_EQ(SpillFiles(Folder), std::vector<std::string>{}) << "a commit leaves its spill store";
  bool Left = false;
  for (int64_t Cut = 1; Cut <= Writes; Cut += std::max<int64_t>(1, Writes / 8)) {
    SCOPED_TRACE("killed at write " + std::to_string(Cut) + " of " + std::to_string(Writes));
    ASSERT_EQ(RunDeadWriter(Folder, false, TVXLFaultOp::Write, Cut, "", true, Work), Cut);
    Left = Left || !SpillFiles(Folder).empty();
    EXPECT_EQ(Open(), 0);
    EXPECT_EQ(SpillFiles(Folder), std::vector<std::string>{});
    int64_t Got = 0;
    TVXLOSFileManager OS;
    {
      TDb X(OS, Folder);
      EXPECT_EQ(Sums(X.DB, Got), "");
    }
    ASSERT_TRUE(Got == Sum || Got == Sum + WriterAdds) << "half a commit: " << Got << " from " << Sum;
    Sum = Got;
    EXPECT_EQ(FreshCheck(Folder, Sum, {}), 0);
  }
  EXPECT_TRUE(Left) << "no kill left a spill store to remove";
  // Alive: its spill store stays through another process's open.
  TChild Live([&](TChild& C) {
    TVXLOSFileManager OS;
    TDb X(OS, Folder);
    SpillingTransaction(X.DB);
    if (SpillFiles(Folder, ::getpid()).empty()) return 1;
    C.Send('s');
    if (!C.Receive('c')) return 2;
    X.DB.Commit(false, false);
    return 0;
  });
  ASSERT_TRUE(Live.Receive('s')) << "the transaction did not spill";
  const std::vector<std::string> Held = SpillFiles(Folder);
  ASSERT_FALSE(Held.empty());
  EXPECT_EQ(Open(), 0);
  EXPECT_EQ(SpillFiles(Folder), Held);
  Live.Send('c');
  EXPECT_EQ(Live.Wait(), 0);
  EXPECT_EQ(SpillFiles(Folder), std::vector<std::string>{});
  EXPECT_EQ(FreshCheck(Folder, Sum + WriterAdds, {}), 0);
}

TEST(DeadWriterKill, UnforcedFirstPass) { KillAtEveryOperation(false, 0); }
TEST(DeadWriterKill, UnforcedSecondPass) { KillAtEveryOperation(false, 1); }
TEST(DeadWriterKill, UnforcedThirdPass) { KillAtEveryOperation(false, 2); }
TEST(DeadWriterKill, ForcedFirstPass) { KillAtEveryOperation(true, 0); }
TEST(DeadWriterKill, ForcedSecondPass) { KillAtEveryOperation(true, 1); }
TEST(DeadWriterKill, ForcedThirdPass) { KillAtEveryOperation(true, 2); }
TEST(DeadWriterKill, UnforcedInsert) { KillAtEveryOperation(false, 0, true); }
TEST(DeadWriterKill, ForcedInsert) { KillAtEveryOperation(true, 1, true); }
TEST(DeadWriterKill, UnforcedPreparedInsert) { KillAtEveryOperation(false, 2, true, true); }
TEST(DeadWriterKill, ForcedPreparedInsert) { KillAtEveryOperation(true, 0, true, true); }

}  // namespace
}  // namespace deadwriter_test
}  // namespace vxl::test
