// Live index walks of one process while other processes commit to the
// table: a reader fetching a range row by row, or re-running a kept join
// over a derived table or view, sees every row of its range that nobody
// changed exactly once and never loops, whatever the commit did to the row
// it stood on (deleted it, moved its key, gave its row number to another
// row, switched the table's files).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/child_process.h"
#include "foundation/vxlerror.h"
#include "local/storage/vxlindexedcursor.h"
#include "local/vxlsessiontest.h"
#include "local/vxlsqlrows.h"
#include "model/vxlcursor.h"

namespace vxl::test {
namespace walkbesidewriters_test {
namespace {

class WalkBesideWriters : public SessionTest {
 protected:
  TVXLLocalDatabaseManager* Open(TVXLLocalSessionManager& Session, const std::string& Db) {
    return dynamic_cast<TVXLLocalDatabaseManager*>(Session.OpenDatabase(Db, ltShared));
  }
  // The database Db with K (ID key, G = ID indexed, V) of IDs 1 .. Rows
  // and the view KV of its rows per G, made by a session that is closed
  // again before any process starts.
  void MakeTable(const std::string& Db, int32_t Rows) {
    auto S = AdminSession();
    AddDatabase(*S, Db, Folder.Path + "/" + Db);
    TVXLLocalDatabaseManager* DB = Open(*S, Db);
    ASSERT_NE(DB, nullptr);
    RunSQL(*DB, "CREATE TABLE K (ID INTEGER PRIMARY KEY, G INTEGER, V INTEGER)");
    RunSQL(*DB, "CREATE INDEX KG ON K (G)");
    RunSQL(*DB, "CREATE VIEW KV AS SELECT G, COUNT(*) AS N FROM K GROUP BY G");
    std::unique_ptr<TVXLStatementManager> Insert(DB->PrepareStatement("INSERT INTO K VALUES (?, ?, 0)"));
    DB->StartTransaction({});
    for (int32_t I = 1; I <= Rows; ++I) {
      Insert->Params().GetValue(0)->SetAsInteger(I);
      Insert->Params().GetValue(1)->SetAsInteger(I);
      std::unique_ptr<TVXLCursor> R(Insert->Execute());
    }
    DB->Commit(true, false);
    Insert.reset();
    TVXLDatabaseManager* D = DB;
    S->CloseDatabase(D);
  }
};

// The first column of every row of an executed statement's result, read
// row by row; Between (may be empty) runs after each fetch.
std::vector<int32_t> FirstColumn(TVXLCursor& C, const std::function<void(int32_t)>& Between = {}) {
  std::vector<int32_t> Out;
  std::unique_ptr<TVXLCursorRow> Row = C.CreateRow();
  const int32_t Column = C.CursorColumns().GetColumn(0)->GetSourceColumn()->Index();
  for (C.First(); !C.Eof(); C.Next()) {
    C.GetCurrentRow(*Row, false);
    Out.push_back(Row->RowValues().GetValue(Column)->GetAsInteger());
    // A walk that runs on past every row the table could hold loops.
    if (Out.size() > 100000) break;
    if (Between) Between(static_cast<int32_t>(Out.size()));
  }
  return Out;
}

// IDs From .. To.
struct TSpan {
  int32_t From, To;
};
bool InSpans(const std::vector<TSpan>& Spans, int32_t ID) {
  return std::any_of(Spans.begin(), Spans.end(), [&](const TSpan& S) { return ID >= S.From && ID <= S.To; });
}

// "" when Got holds every ID from Lo to Hi exactly once and nothing else,
// rows of Touched (changed during the walk) aside, which may come or not;
// else what is wrong.
std::string CheckRange(const std::vector<int32_t>& Got, int32_t Lo, int32_t Hi,
                       const std::function<bool(int32_t)>& Touched) {
  std::map<int32_t, int32_t> Seen;
  for (int32_t ID : Got) ++Seen[ID];
  std::string Problems;
  for (const auto& [ID, Count] : Seen) {
    if (Touched(ID)) continue;
    if (ID < Lo || ID > Hi) Problems += " " + std::to_string(ID) + " outside";
    if (Count > 1) Problems += " " + std::to_string(ID) + " x" + std::to_string(Count);
    if (Problems.size() > 200) return Problems;
  }
  for (int32_t ID = Lo; ID <= Hi; ++ID)
    if (!Touched(ID) && Seen.count(ID) == 0) {
      Problems += " " + std::to_string(ID) + " missing";
      if (Problems.size() > 200) return Problems;
    }
  return Problems;
}

// Runs the statements of Script (separated by "; ") one after the other.
void RunScript(TVXLLocalDatabaseManager& DB, const std::string& Script) {
  for (size_t At = 0; At < Script.size();) {
    size_t End = Script.find("; ", At);
    if (End == std::string::npos) End = Script.size();
    RunSQL(DB, Script.substr(At, End - At));
    At = End + 2;
  }
}

// RunScript in a child process: a failure is printed for the parent's log
// and answered False.
bool RunScriptReported(TVXLLocalDatabaseManager& DB, const std::string& Script) {
  try {
    RunScript(DB, Script);
    return true;
  } catch (const EVXLException& E) {
    std::fprintf(stderr, "%s\n", E.ErrorMessage().c_str());
    return false;
  }
}

std::string KeyList(int32_t From, int32_t To) {
  std::string List;
  for (int32_t I = From; I <= To; ++I) List += (List.empty() ? "" : ", ") + std::to_string(I);
  return List;
}

// One reader walks a range of IDs 101 .. Hi row by row; after its fetch of
// row 50 (ID 150) another process commits one change; the reader fetches
// on. The rows the change did not touch come exactly once, and the walk
// ends.
TEST_F(WalkBesideWriters, ARangeWalkGoesOnAfterTheEntryItShowedLast) {
  struct TCase {
    const char* Name;
    std::string Query;
    int32_t Hi;
    std::string Change;
    std::vector<TSpan> Touched;
  };
  const std::string ByG = "SELECT ID FROM K WHERE G BETWEEN 101 AND 300";
  const std::string ByID = "SELECT ID FROM K WHERE ID BETWEEN 101 AND 300";
  const std::vector<TCase> Cases = {
      {"its row deleted", ByG, 300, "DELETE FROM K WHERE ID = 150", {{150, 150}}},
      {"its row number given to a row of a lower key", ByG, 300,
       "DELETE FROM K WHERE ID = 150; INSERT INTO K VALUES (5000, 120, 0)", {{150, 150}, {5000, 5000}}},
      {"its key moved back", ByG, 300, "UPDATE K SET G = 110 WHERE ID = 150", {{150, 150}}},
      {"its key moved ahead", ByG, 300, "UPDATE K SET G = 280 WHERE ID = 150", {{150, 150}}},
      {"the rows ahead deleted", ByG, 300, "DELETE FROM K WHERE ID BETWEEN 151 AND 170", {{151, 170}}},
      {"rows inserted and deleted on both sides", ByG, 300,
       "DELETE FROM K WHERE ID IN (120, 149, 151, 299); INSERT INTO K VALUES (5001, 130, 0); "
       "INSERT INTO K VALUES (5002, 200, 0)",
       {{120, 120}, {149, 149}, {151, 151}, {299, 299}, {5001, 5002}}},
      {"other rows updated", ByG, 300, "UPDATE K SET V = V + 1 WHERE ID > 100 AND ID / 2 * 2 = ID", {}},
      {"the primary key's range, its row deleted", ByID, 300, "DELETE FROM K WHERE ID = 150", {{150, 150}}},
      {"the primary key's range, the rows ahead deleted and one inserted", ByID, 300,
       "DELETE FROM K WHERE ID BETWEEN 150 AND 160; INSERT INTO K VALUES (155, 155, 1)", {{150, 160}}},
      {"a computed range", "SELECT ID FROM K WHERE ID + 0 BETWEEN 101 AND 300", 300,
       "DELETE FROM K WHERE ID = 150; INSERT INTO K VALUES (5000, 120, 0)", {{150, 150}, {5000, 5000}}},
      {"a key list", "SELECT ID FROM K WHERE ID IN (" + KeyList(101, 200) + ")", 200, "DELETE FROM K WHERE ID = 150",
       {{150, 150}}},
  };
  for (size_t N = 0; N < Cases.size(); ++N) {
    const TCase& Case = Cases[N];
    SCOPED_TRACE(Case.Name);
    const std::string Db = "Db" + std::to_string(N);
    ASSERT_NO_FATAL_FAILURE(MakeTable(Db, 400));
    TChild Child([&](TChild& C) {
      auto S = AdminSession("writer");
      TVXLLocalDatabaseManager* DB = Open(*S, Db);
      if (!DB) return 1;
      if (!C.Receive('g')) return 2;
      if (!RunScriptReported(*DB, Case.Change)) return 3;
      C.Send('d');
      TVXLDatabaseManager* D = DB;
      S->CloseDatabase(D);
      return 0;
    });
    ASSERT_TRUE(Child.Started());
    auto S = AdminSession("reader");
    TVXLLocalDatabaseManager* DB = Open(*S, Db);
    ASSERT_NE(DB, nullptr);
    std::vector<int32_t> Got;
    {
      std::unique_ptr<TVXLStatementManager> St(DB->PrepareStatement(Case.Query));
      std::unique_ptr<TVXLCursor> C(St->Execute());
      Got = FirstColumn(*C, [&](int32_t Fetched) {
        if (Fetched != 50) return;
        Child.Send('g');
        EXPECT_TRUE(Child.Receive('d'));
      });
    }
    EXPECT_EQ(Child.Wait(), 0);
    EXPECT_EQ(CheckRange(Got, 101, Case.Hi, [&](int32_t ID) { return InSpans(Case.Touched, ID); }), "");
    TVXLDatabaseManager* D = DB;
    S->CloseDatabase(D);
  }
}

// Statements run, then run again after another process changed the table
// and switched its files (OPTIMIZE, which needs the table to itself: no
// statement of the reader is open then), then after a plain DELETE: each
// run answers from the table as it stands, the reader's session and open
// table files kept from before the switch.
TEST_F(WalkBesideWriters, StatementsAnswerAfterTheTableWasSwitched) {
  const char* const Queries[] = {
      "SELECT ID FROM K WHERE G BETWEEN 101 AND 300",
      "SELECT ID FROM K WHERE ID BETWEEN 101 AND 300",
      "SELECT x.ID FROM K x JOIN (SELECT DISTINCT G AS G FROM K WHERE G BETWEEN 101 AND 300) d ON d.G = x.G",
      "SELECT x.ID FROM K x JOIN (SELECT G, COUNT(*) AS N FROM K GROUP BY G) d ON d.G = x.G WHERE x.ID BETWEEN 101 AND 300",
      "SELECT x.ID FROM K x JOIN KV v ON v.G = x.G WHERE x.G BETWEEN 101 AND 300",
      "SELECT x.ID FROM K x, (SELECT DISTINCT G AS G FROM K) d WHERE d.G = x.G AND x.G BETWEEN 101 AND 300",
  };
  // Each step's change, and the IDs of 101 .. 300 gone after it.
  const struct {
    const char* Change;
    std::vector<TSpan> Gone;
  } Steps[] = {
      {"", {}},
      {"DELETE FROM K WHERE ID BETWEEN 20 AND 60 OR ID = 300; OPTIMIZE TABLE K", {{300, 300}}},
      {"DELETE FROM K WHERE ID BETWEEN 101 AND 110 OR ID = 299", {{101, 110}, {299, 300}}},
      {"DELETE FROM K WHERE ID = 200; INSERT INTO K VALUES (200, 200, 5); OPTIMIZE TABLE K", {{101, 110}, {299, 300}}},
  };
  ASSERT_NO_FATAL_FAILURE(MakeTable("Db", 400));
  TChild Child([&](TChild& C) {
    auto S = AdminSession("writer");
    TVXLLocalDatabaseManager* DB = Open(*S, "Db");
    if (!DB) return 1;
    for (size_t I = 1; I < std::size(Steps); ++I) {
      if (!C.Receive('g')) return 2;
      if (!RunScriptReported(*DB, Steps[I].Change)) return 3;
      C.Send('d');
    }
    TVXLDatabaseManager* D = DB;
    S->CloseDatabase(D);
    return 0;
  });
  ASSERT_TRUE(Child.Started());
  auto S = AdminSession("reader");
  TVXLLocalDatabaseManager* DB = Open(*S, "Db");
  ASSERT_NE(DB, nullptr);
  for (size_t I = 0; I < std::size(Steps); ++I) {
    SCOPED_TRACE(Steps[I].Change);
    if (I > 0) {
      Child.Send('g');
      ASSERT_TRUE(Child.Receive('d'));
    }
    for (const char* Q : Queries) {
      SCOPED_TRACE(Q);
      std::unique_ptr<TVXLStatementManager> St(DB->PrepareStatement(Q));
      std::unique_ptr<TVXLCursor> C(St->Execute());
      const std::vector<int32_t> Got = FirstColumn(*C);
      std::vector<int32_t> Shown = Got, Want;
      for (int32_t ID = 101; ID <= 300; ++ID)
        if (!InSpans(Steps[I].Gone, ID)) Want.push_back(ID);
      std::sort(Shown.begin(), Shown.end());
      EXPECT_EQ(Shown, Want);
    }
  }
  EXPECT_EQ(Child.Wait(), 0);
  TVXLDatabaseManager* D = DB;
  S->CloseDatabase(D);
}

// What the processes of a run found, in memory they share.
struct TTally {
  std::atomic<int64_t> Statements{0}, Rows{0}, Wrong{0}, Errors{0}, Commits{0}, WriterErrors{0}, Switches{0},
      SwitchErrors{0}, Reseeks{0};
  std::atomic<int32_t> MostRounds{0}, Stop{0}, ProblemTaken{0}, ReadersDone{0};
  char Problem[1024] = {};

  void Note(const std::string& What) {
    if (ProblemTaken.exchange(1) == 0) std::strncpy(Problem, What.c_str(), sizeof(Problem) - 1);
  }
  // The counts of the calling reader process No, after each statement.
  std::atomic<int64_t> ReseeksOf[8] = {};
  void NoteCounts(int32_t No) {
    ReseeksOf[No] = TVXLIndexedLocalCursor::EntryReseeks.load();
    for (int32_t Most = MostRounds.load(), Mine = TVXLIndexedLocalCursor::MostMoveRestarts.load();
         Mine > Most && !MostRounds.compare_exchange_weak(Most, Mine);) {
    }
  }
};

// A small generator of numbers of its own per process.
struct TNumbers {
  uint64_t State;
  int32_t Next(int32_t Below) {
    State = State * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int32_t>((State >> 33) % static_cast<uint64_t>(Below));
  }
};

constexpr int32_t TableRows = 3000;

// The readers' statements, each prepared once and run again with new
// bounds: ranges on the index, the key and a computed value, and joins
// with a DISTINCT derived table, a view and a GROUP BY derived table.
const char* const ReaderQueries[] = {
    "SELECT ID FROM K WHERE G BETWEEN ? AND ?",
    "SELECT ID FROM K WHERE ID BETWEEN ? AND ?",
    "SELECT ID FROM K WHERE ID + 0 BETWEEN ? AND ?",
    "SELECT x.ID FROM K x JOIN (SELECT DISTINCT G AS G FROM K) d ON d.G = x.G WHERE x.G BETWEEN ? AND ?",
    "SELECT x.ID FROM K x LEFT JOIN KV v ON v.G = x.G WHERE x.ID BETWEEN ? AND ?",
    "SELECT x.ID FROM K x, (SELECT DISTINCT G AS G FROM K) d WHERE d.G = x.G AND x.ID BETWEEN ? AND ?",
    "SELECT x.ID FROM K x JOIN KV v ON v.G = x.G WHERE x.G BETWEEN ? AND ?",
    "SELECT x.ID FROM K x JOIN (SELECT G, COUNT(*) AS N FROM K GROUP BY G) d ON d.G = x.G WHERE x.ID BETWEEN ? AND ?",
};

class ReadersBesideWriters : public WalkBesideWriters {
 protected:
  void SetUp() override {
    void* At = ::mmap(nullptr, sizeof(TTally), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(At, MAP_FAILED);
    Tally = new (At) TTally();
  }
  void TearDown() override {
    if (!Tally) return;
    Tally->~TTally();
    ::munmap(Tally, sizeof(TTally));
  }

  // Statements of the readers' queries in turn over ranges of 1 to 400
  // keys; rows changed by the writers are the even ones. Without Keep each
  // statement is prepared afresh and freed after its run, so that between
  // two of them the reader holds the table open in no statement.
  int Reader(int32_t No, int32_t Count, bool Keep) {
    auto S = AdminSession("reader" + std::to_string(No));
    TVXLLocalDatabaseManager* DB = Open(*S, "Db");
    if (!DB) return 1;
    std::vector<std::unique_ptr<TVXLStatementManager>> Kept;
    for (const char* Q : ReaderQueries) try {
        Kept.emplace_back(DB->PrepareStatement(Q));
      } catch (const EVXLException& E) {
        Tally->Note(std::string(Q) + ": " + E.ErrorMessage());
        return 3;
      }
    if (!Keep)
      for (auto& St : Kept) St.reset();
    TNumbers Rnd{static_cast<uint64_t>(No) * 7919 + 1};
    for (int32_t I = 0; I < Count && Tally->Stop.load() == 0; ++I) {
      const size_t Q = static_cast<size_t>(I) % Kept.size();
      const int32_t Lo = 1 + Rnd.Next(TableRows - 1), Hi = std::min(TableRows, Lo + Rnd.Next(400));
      try {
        if (!Keep) Kept[Q].reset(DB->PrepareStatement(ReaderQueries[Q]));
        TVXLStatementManager& St = *Kept[Q];
        St.Params().GetValue(0)->SetAsInteger(Lo);
        St.Params().GetValue(1)->SetAsInteger(Hi);
        TVXLCursor* C = St.Execute();
        const std::vector<int32_t> Got = FirstColumn(*C);
        St.CloseResult(C);
        if (!Keep) Kept[Q].reset();
        Tally->NoteCounts(No);
        ++Tally->Statements;
        Tally->Rows += static_cast<int64_t>(Got.size());
        const std::string Problems = CheckRange(Got, Lo, Hi, [](int32_t ID) { return ID % 2 == 0; });
        if (!Problems.empty()) {
          ++Tally->Wrong;
          Tally->Note(std::string(ReaderQueries[Q]) + " " + std::to_string(Lo) + " .. " + std::to_string(Hi) + ":" +
                      Problems);
        }
      } catch (const EVXLException& E) {
        if (!Keep) Kept[Q].reset();
        ++Tally->Errors;
        Tally->Note(std::string(ReaderQueries[Q]) + ": " + std::to_string(E.ErrorCode()) + " " + E.ErrorMessage());
      }
    }
    Kept.clear();
    ++Tally->ReadersDone;
    TVXLDatabaseManager* D = DB;
    S->CloseDatabase(D);
    return 0;
  }

  // Commits to even rows until told to stop: an UPDATE, or a DELETE and an
  // INSERT of the same row in one transaction.
  int Writer(int32_t No) {
    auto S = AdminSession("writer" + std::to_string(No));
    TVXLLocalDatabaseManager* DB = Open(*S, "Db");
    if (!DB) return 1;
    TNumbers Rnd{static_cast<uint64_t>(No) * 104729 + 5};
    for (int32_t I = 0; I < 1000000 && Tally->Stop.load() == 0; ++I) {
      const std::string ID = std::to_string(2 * (1 + Rnd.Next(TableRows / 2)));
      try {
        if (I % 2 == 0) {
          RunSQL(*DB, "UPDATE K SET V = V + 1 WHERE ID = " + ID);
        } else {
          DB->StartTransaction({});
          RunSQL(*DB, "DELETE FROM K WHERE ID = " + ID);
          RunSQL(*DB, "INSERT INTO K VALUES (" + ID + ", " + ID + ", 0)");
          DB->Commit(true, false);
        }
        ++Tally->Commits;
      } catch (const EVXLException& E) {
        // Two writers on one row, or a lock held too long: not applied.
        if (DB->InTransaction()) DB->Rollback();
        ++Tally->WriterErrors;
      }
    }
    TVXLDatabaseManager* D = DB;
    S->CloseDatabase(D);
    return 0;
  }

  // OPTIMIZE TABLE K until told to stop (a switch of the table's files).
  int Switcher() {
    auto S = AdminSession("switcher");
    TVXLLocalDatabaseManager* DB = Open(*S, "Db");
    if (!DB) return 1;
    for (int32_t I = 0; I < 100000 && Tally->Stop.load() == 0; ++I) {
      try {
        RunSQL(*DB, "OPTIMIZE TABLE K");
        ++Tally->Switches;
      } catch (const EVXLException&) {
        ++Tally->SwitchErrors;
      }
    }
    TVXLDatabaseManager* D = DB;
    S->CloseDatabase(D);
    return 0;
  }

  // Readers, writers and (with Switch) a switcher, each a process; the
  // readers run Count statements each, kept ones without Switch (a kept
  // statement holds its tables open, and a switch needs the table to
  // itself).
  void Run(int32_t Readers, int32_t Writers, bool Switch, int32_t Count) {
    ASSERT_NO_FATAL_FAILURE(MakeTable("Db", TableRows));
    std::vector<std::unique_ptr<TChild>> ReaderProcesses, Others;
    for (int32_t R = 0; R < Readers; ++R)
      ReaderProcesses.push_back(std::make_unique<TChild>([&, R](TChild& C) { return C.Receive('g') ? Reader(R, Count, !Switch) : 2; }));
    for (int32_t W = 0; W < Writers; ++W)
      Others.push_back(std::make_unique<TChild>([&, W](TChild& C) { return C.Receive('g') ? Writer(W) : 2; }));
    if (Switch) Others.push_back(std::make_unique<TChild>([&](TChild& C) { return C.Receive('g') ? Switcher() : 2; }));
    for (auto& C : ReaderProcesses) ASSERT_TRUE(C->Started());
    for (auto& C : Others) ASSERT_TRUE(C->Started());
    for (auto& C : Others) C->Send('g');
    for (auto& C : ReaderProcesses) C->Send('g');
    // The readers take as long as the machine lets them; a reader whose
    // statements stop coming for the wait limit has hung, and is killed
    // (-1) by the wait after this one.
    for (int64_t Seen = -1; Tally->ReadersDone.load() < Readers;) {
      const int64_t Now = Tally->Statements.load();
      if (Now == Seen) break;
      Seen = Now;
      for (int32_t Waited = 0;
           Waited < WaitLimitSeconds * 100 && Tally->Statements.load() == Seen && Tally->ReadersDone.load() < Readers;
           ++Waited)
        ::usleep(10000);
    }
    for (auto& C : ReaderProcesses) EXPECT_EQ(C->Wait(), 0) << Tally->Problem;
    Tally->Stop = 1;
    for (auto& C : Others) EXPECT_EQ(C->Wait(), 0);
    for (const auto& R : Tally->ReseeksOf) Tally->Reseeks += R.load();
    EXPECT_EQ(Tally->Statements.load(), static_cast<int64_t>(Readers) * Count);
    EXPECT_EQ(Tally->Wrong.load(), 0) << Tally->Problem;
    EXPECT_GT(Tally->Commits.load(), 0);
    EXPECT_LE(Tally->MostRounds.load(), TVXLIndexedLocalCursor::MaxMoveRestarts);
    std::printf("%lld statements (%lld rows), %lld wrong, %lld failed; %lld commits, %lld writes refused; %lld switches, "
                "%lld refused; %lld fresh seeks from an entry, at most %d restarts in one move\n",
                static_cast<long long>(Tally->Statements.load()), static_cast<long long>(Tally->Rows.load()),
                static_cast<long long>(Tally->Wrong.load()), static_cast<long long>(Tally->Errors.load()),
                static_cast<long long>(Tally->Commits.load()), static_cast<long long>(Tally->WriterErrors.load()),
                static_cast<long long>(Tally->Switches.load()), static_cast<long long>(Tally->SwitchErrors.load()),
                static_cast<long long>(Tally->Reseeks.load()), Tally->MostRounds.load());
    // The table is whole: every row once, each index in step with it.
    auto S = AdminSession();
    TVXLLocalDatabaseManager* DB = Open(*S, "Db");
    ASSERT_NE(DB, nullptr);
    EXPECT_EQ(SQLRows(*DB, "SELECT COUNT(*), MIN(ID), MAX(ID) FROM K"), "3000|1|3000\n");
    EXPECT_EQ(SQLRows(*DB, "SELECT ID FROM K WHERE G BETWEEN 1 AND 3000"), SQLRows(*DB, "SELECT ID FROM K ORDER BY ID + 0"));
    TVXLDatabaseManager* D = DB;
    S->CloseDatabase(D);
  }

  // Statements per reader: VXL_WALK_STATEMENTS for longer runs.
  static int32_t StatementCount(int32_t Default) {
    const char* V = std::getenv("VXL_WALK_STATEMENTS");
    return V ? std::max(1, std::atoi(V)) : Default;
  }

  TTally* Tally = nullptr;
};

TEST_F(ReadersBesideWriters, EveryUntouchedRowOfARangeComesOnce) {
  Run(3, 2, false, StatementCount(36));
  EXPECT_EQ(Tally->Errors.load(), 0) << Tally->Problem;
}

// A third process switches the table's files meanwhile. A statement may
// fail on a lock it could not get in time, never loop or answer wrongly.
TEST_F(ReadersBesideWriters, EveryUntouchedRowOfARangeComesOnceBesideATableSwitch) {
  Run(2, 2, true, StatementCount(24));
}

}  // namespace
}  // namespace walkbesidewriters_test
}  // namespace vxl::test
