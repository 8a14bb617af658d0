// The differential test: random tables and statements run on our engine and
// on SQLite, and their answers compared.
//
//   vxl_difftest [--seeds=FIRST-LAST] [--seed=N] [--queries=N] [--with=NAME,...|all] [--without=NAME,...|all]
//                [--rows=N] [--nulls=PERCENT] [--disk] [--remote] [--work-memory=BYTES] [--print=N] [--run=FILE]
//                [--folder=PATH]
//
// Each seed makes its own tables, rows and views (vxldiffgen.h) and runs
// queries three times over: on the plain tables, after CREATE INDEX, and
// after each of a few UPDATE, DELETE or INSERT ... SELECT statements, whose
// rows affected and table contents are compared too. Results compare as
// multisets; where ORDER BY fixes the order of the leading columns, their
// sequence is compared as well. A mismatch prints the seed, the statement,
// the smallest form of it that still fails, both answers and the database
// it ran on. A few conditions also split a table's rows into those where
// they are true, false and unknown, which must add up to the table. Four
// rounds close each seed: prepared queries read again around a rolled back
// transaction and a second one of as many writes, equalities of a
// case-sensitive with a case-insensitive column in both FROM orders, DATE
// and TIMESTAMP comparisons, and prepared joins over derived tables and
// views read again after each of a few deletes, updates and inserts.
//
// Three checks need no other engine: a query of joins must give the same
// rows with NOJOINOPTIMIZE (the tables walked in their written order) and
// with its inner-joined FROM items in another order, and a query, UPDATE or
// DELETE the same rows and the same count of changed rows with the
// always-true term AND (k + 0) = k over a table no outer join extends with
// NULLs (the changed form runs first, in a transaction rolled back). The
// summary counts the statements each check compared.
//
// The environment variable VXL_DIFF_SEEDS (FIRST-LAST) takes the place of
// --seeds, for longer runs; VXL_DIFF_SHOW_REFUSED=1 prints the queries
// SQLite refuses (a generator that writes what SQLite does not take). --with and --without generate or hold back
// shapes that were answered wrongly (PendingShapes; --help lists them and
// says which are held back unless named). --print=N prints the statements
// of seed N and stops. The exit code is 1 when anything did not match.
//
// The tables hold up to 8 rows, 15 in 100 of their values NULL: --rows and
// --nulls change both (larger tables reach the engine's batched and
// cached reads, sorts and joins of more than a few rows). Our engine keeps
// the database in memory and runs the statements through a local session:
// --disk keeps it in files, --remote sends every statement through a
// remote session of a server in this process, and --work-memory bounds the
// memory of work tables, so that sorts, groups and joins go to files.
//
// --run=FILE runs the file's statements, one a line, each written in both
// dialects ("ours ;; SQLite's") or once for both, and prints both answers:
// a mismatch is reduced by hand this way. A line that starts with "KEPT "
// runs on our side as a prepared statement kept for the rest of the file,
// executed again by every later line of the same text.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "differential/vxldiffengines.h"
#include "differential/vxldiffgen.h"

// The sanitizers call this before they end the process, so that a crash in
// the engine still names the seed and the statement that caused it.
extern "C" void __sanitizer_set_death_callback(void (*Callback)(void)) __attribute__((weak));

namespace vxl::diff {
namespace {

struct TOptions {
  uint64_t First = 1;
  uint64_t Last = 16;
  int32_t Queries = 24;  // per phase
  int32_t Changes = 4;
  int32_t Partitions = 3;  // per phase
  int32_t Print = -1;
  TShapes Shapes;
  TSideOptions Side;
  std::string Folder;
  std::string Script;
};

// What is running, for the death callback.
std::string CurrentSeed;
std::string CurrentStatement;

void OnDeath() {
  std::fprintf(stderr, "\nThe process is ending during seed %s, statement:\n  %s\n", CurrentSeed.c_str(),
               CurrentStatement.c_str());
}

// The rewrites our engine must answer alike, without SQLite.
struct TCheck {
  int32_t Slot;
  const char* Name;
};
constexpr TCheck Checks[] = {
    {SlotHint, "the chosen join order against NOJOINOPTIMIZE"},
    {SlotReorder, "inner-joined FROM items in another order"},
    {SlotKeyTerm, "AND (k + 0) = k added"},
};

const bool ShowRefused = [] {
  const char* V = std::getenv("VXL_DIFF_SHOW_REFUSED");
  return V != nullptr && *V == '1';
}();

// Mismatches printed per seed; later ones are only counted.
constexpr int32_t MaxReports = 3;

// A query of larger tables may join them into more rows than are worth
// comparing (the engine's reads stop at 100,000): such a query is counted
// and left.
constexpr size_t MaxComparedRows = 50000;

std::string ErrorCode(const std::string& Error) { return Error.substr(0, Error.find(' ')); }

class TRun {
 public:
  TRun(const TOptions& Options) : Options_(Options) {}

  int Main() {
    for (uint64_t Seed = Options_.First; Seed <= Options_.Last; ++Seed) RunSeed(Seed);
    std::cout << "seeds " << Options_.First << "-" << Options_.Last << ": " << Statements_ << " statements, "
              << Mismatches_ << " mismatches, " << Refused_ << " refused by SQLite (not compared)";
    if (TooLarge_ > 0) std::cout << ", " << TooLarge_ << " of more than " << MaxComparedRows << " rows (not compared)";
    std::cout << "\n";
    for (size_t I = 0; I < std::size(Checks); ++I)
      std::cout << "  " << Checks[I].Name << ": " << Checked_[I] << " statements, " << CheckFailures_[I]
                << " mismatched\n";
    return Mismatches_ == 0 ? 0 : 1;
  }

 private:
  TVexalonSide& Ours() {
    if (!Ours_) {
      const std::string Folder = Options_.Folder + "/run-" + std::to_string(Sides_++);
      std::filesystem::create_directories(Folder + "/config");
      Ours_ = std::make_unique<TVexalonSide>(Folder, Options_.Side);
    }
    return *Ours_;
  }

  TResult RunOurs(const std::string& SQL) {
    CurrentStatement = SQL;
    ++Statements_;
    return Ours().Run(SQL);
  }

  void PrintDatabase() {
    std::cout << "  database (in our dialect):\n";
    for (const std::string& S : Applied_) std::cout << "    " << S << "\n";
  }

  void Report(const std::string& Where, const TNode& Original, const TNode& Smallest, const TResult& Mine,
              const TResult& Theirs) {
    ++Mismatches_;
    if (++SeedReports_ > MaxReports) return;
    std::cout << "MISMATCH seed " << Seed_ << " (" << Where << ")\n"
              << "  statement: " << Original.Render(TDialect::Vexalon) << "\n"
              << "  smallest:  " << Smallest.Render(TDialect::Vexalon) << "\n"
              << "  in SQLite: " << Smallest.Render(TDialect::SQLite) << "\n"
              << "  ours:   " << DescribeRows(Mine) << "\n"
              << "  SQLite: " << DescribeRows(Theirs) << "\n";
    if (SeedReports_ == 1) PrintDatabase();
    std::cout.flush();
  }

  // A statement that both must accept or both refuse; false when the seed
  // cannot go on.
  bool Apply(const TNode& Statement, const std::string& Where) {
    const TResult Mine = LastOurs_ = RunOurs(Statement.Render(TDialect::Vexalon));
    const TResult Theirs = Theirs_->Run(Statement.Render(TDialect::SQLite));
    // Only data changes count rows.
    const std::string Text = Statement.Render(TDialect::Vexalon);
    const bool Counts = Text.starts_with("INSERT") || Text.starts_with("UPDATE") || Text.starts_with("DELETE");
    if (Mine.Failed == Theirs.Failed && (Mine.Failed || !Counts || Mine.RowsAffected == Theirs.RowsAffected)) {
      if (!Mine.Failed) Applied_.push_back(Statement.Render(TDialect::Vexalon));
      return true;
    }
    Report(Where, Statement, Statement, Mine, Theirs);
    return false;
  }

  // Runs one query on both; on a mismatch shrinks and reports it.
  void Compare(const TNode& Query, const std::string& Where) {
    const TResult Theirs = Theirs_->Run(Query.Render(TDialect::SQLite), MaxComparedRows);
    if (Theirs.Failed) {
      ++Refused_;
      if (ShowRefused) std::cout << "REFUSED by SQLite (" << Theirs.Error << "): " << Query.Render(TDialect::SQLite) << "\n";
      return;
    }
    if (Theirs.Cut) {
      ++TooLarge_;
      return;
    }
    const TResult Mine = RunOurs(Query.Render(TDialect::Vexalon));
    if (!Mine.Failed) SelfChecks(Query, Mine, Where);
    if (!Mine.Failed && SameResult(Mine, Theirs, Query.CheckedOrderKeys())) return;
    if (SeedReports_ >= MaxReports) {
      // Counted, not shrunk: the seed has reported enough.
      ++Mismatches_;
      return;
    }
    const bool Refused = Mine.Failed;
    const std::string Code = ErrorCode(Mine.Error);
    TNode Smallest = Shrink(Query, [&](const TNode& Candidate) {
      const TResult L = Theirs_->Run(Candidate.Render(TDialect::SQLite));
      if (L.Failed) return false;
      const TResult V = RunOurs(Candidate.Render(TDialect::Vexalon));
      if (Refused) return V.Failed && ErrorCode(V.Error) == Code;
      return !V.Failed && !SameResult(V, L, Candidate.CheckedOrderKeys());
    });
    Report(Where, Query, Smallest, RunOurs(Smallest.Render(TDialect::Vexalon)),
           Theirs_->Run(Smallest.Render(TDialect::SQLite)));
  }

  // Each rewrite of the query the generator marked must give our engine's
  // own answer again; a difference is shrunk on our engine alone and shown
  // with SQLite's answer to the smallest form.
  void SelfChecks(const TNode& Query, const TResult& Mine, const std::string& Where) {
    for (size_t I = 0; I < std::size(Checks); ++I) {
      const TCheck& Check = Checks[I];
      TNode Other;
      if (!Variant(Query, Check.Slot, Other)) continue;
      ++Checked_[I];
      const TResult Again = RunOurs(Other.Render(TDialect::Vexalon));
      if (!Again.Failed && SameResult(Mine, Again, Query.CheckedOrderKeys())) continue;
      ++Mismatches_;
      ++CheckFailures_[I];
      if (++SeedReports_ > MaxReports) continue;
      TNode Smallest = Shrink(Query, [&](const TNode& Candidate) {
        TNode V;
        if (!Variant(Candidate, Check.Slot, V)) return false;
        const TResult A = RunOurs(Candidate.Render(TDialect::Vexalon));
        if (A.Failed) return false;
        const TResult B = RunOurs(V.Render(TDialect::Vexalon));
        return B.Failed || !SameResult(A, B, Candidate.CheckedOrderKeys());
      });
      TNode SmallOther;
      Variant(Smallest, Check.Slot, SmallOther);
      std::cout << "SELF-CHECK seed " << Seed_ << " (" << Where << "): " << Check.Name << "\n"
                << "  statement: " << Query.Render(TDialect::Vexalon) << "\n"
                << "  smallest:  " << Smallest.Render(TDialect::Vexalon) << "\n"
                << "  rewritten: " << SmallOther.Render(TDialect::Vexalon) << "\n"
                << "  ours:      " << DescribeRows(RunOurs(Smallest.Render(TDialect::Vexalon))) << "\n"
                << "  rewritten: " << DescribeRows(RunOurs(SmallOther.Render(TDialect::Vexalon))) << "\n"
                << "  SQLite:    " << DescribeRows(Theirs_->Run(Smallest.Render(TDialect::SQLite))) << "\n";
      if (SeedReports_ == 1) PrintDatabase();
      std::cout.flush();
    }
  }

  // Statement run on our engine in a transaction that is rolled back:
  // its result and the rows of the table Check reads after it.
  void Trial(const std::string& Statement, const std::string& Check, TResult& Result, TResult& Table) {
    RunOurs("START TRANSACTION");
    Result = RunOurs(Statement);
    Table = RunOurs(Check);
    RunOurs("ROLLBACK");
  }

  // The same on SQLite, for the report.
  std::string TheirTrial(const std::string& Statement, const std::string& Check) {
    Theirs_->Run("BEGIN");
    const TResult R = Theirs_->Run(Statement);
    const TResult Table = Theirs_->Run(Check);
    Theirs_->Run("ROLLBACK");
    if (R.Failed) return R.Error;
    return std::to_string(R.RowsAffected) + " rows changed, then " + DescribeRows(Table);
  }

  // A change that both engines make; first, when it has a key term form,
  // that form on our engine alone in a transaction rolled back, which must
  // change as many rows the same way. False when the seed cannot go on.
  bool ApplyChange(const TChange& Change, const std::string& Where) {
    TNode Other;
    const bool Checked = Variant(Change.Statement, SlotKeyTerm, Other);
    TResult Rewritten, RewrittenTable;
    if (Checked) Trial(Other.Render(TDialect::Vexalon), Change.Check, Rewritten, RewrittenTable);
    if (!Apply(Change.Statement, Where)) return false;
    Compare(TNode::Text(Change.Check), Where + ", the table after it");
    if (!Checked || LastOurs_.Failed) return true;
    constexpr size_t KeyCheck = 2;
    ++Checked_[KeyCheck];
    const TResult Table = RunOurs(Change.Check);
    const auto Differs = [](const TResult& A, const TResult& ATable, const TResult& B, const TResult& BTable) {
      return B.Failed || A.RowsAffected != B.RowsAffected || ATable.Failed || BTable.Failed ||
             !SameResult(ATable, BTable, -1);
    };
    if (!Differs(LastOurs_, Table, Rewritten, RewrittenTable)) return true;
    ++Mismatches_;
    ++CheckFailures_[KeyCheck];
    if (++SeedReports_ > MaxReports) return true;
    // Shrunk on the table as the change left it; every try is rolled back.
    TNode Smallest = Shrink(Change.Statement, [&](const TNode& Candidate) {
      TNode V;
      if (!Variant(Candidate, SlotKeyTerm, V)) return false;
      TResult A, ATable, B, BTable;
      Trial(Candidate.Render(TDialect::Vexalon), Change.Check, A, ATable);
      if (A.Failed) return false;
      Trial(V.Render(TDialect::Vexalon), Change.Check, B, BTable);
      return Differs(A, ATable, B, BTable);
    });
    TNode SmallOther;
    Variant(Smallest, SlotKeyTerm, SmallOther);
    auto Describe = [&](const TNode& Statement) {
      TResult R, Rows;
      Trial(Statement.Render(TDialect::Vexalon), Change.Check, R, Rows);
      if (R.Failed) return R.Error;
      return std::to_string(R.RowsAffected) + " rows changed, then " + DescribeRows(Rows);
    };
    std::cout << "SELF-CHECK seed " << Seed_ << " (" << Where << "): " << Checks[KeyCheck].Name << "\n"
              << "  statement: " << Change.Statement.Render(TDialect::Vexalon) << "\n"
              << "  ours: " << LastOurs_.RowsAffected << " rows changed; rewritten: "
              << (Rewritten.Failed ? Rewritten.Error : std::to_string(Rewritten.RowsAffected) + " rows changed")
              << "\n  on the table after it:\n"
              << "  smallest:  " << Smallest.Render(TDialect::Vexalon) << "\n"
              << "  rewritten: " << SmallOther.Render(TDialect::Vexalon) << "\n"
              << "  ours:      " << Describe(Smallest) << "\n"
              << "  rewritten: " << Describe(SmallOther) << "\n"
              << "  SQLite:    " << TheirTrial(Smallest.Render(TDialect::SQLite), Change.Check) << "\n";
    if (SeedReports_ == 1) PrintDatabase();
    std::cout.flush();
    return true;
  }

  bool DateRound(const TDateRound& R) {
    for (const TNode& S : R.Setup)
      if (!Apply(S, "date round, setup")) return false;
    for (size_t I = 0; I < R.Queries.size(); ++I) Compare(R.Queries[I], "date round, query " + std::to_string(I));
    for (size_t I = 0; I < R.Changes.size(); ++I)
      if (!ApplyChange(R.Changes[I], "date round, change " + std::to_string(I))) return false;
    for (const TNode& S : R.Teardown)
      if (!Apply(S, "date round, teardown")) return false;
    return true;
  }

  // The rows where a condition is true, false and unknown make up the
  // table, in our engine alone; each count is compared with SQLite too.
  void Partition(const TPartition& P, const std::string& Where) {
    int64_t Sum = 0;
    for (const TNode* Q : {&P.True, &P.False, &P.Unknown}) {
      Compare(*Q, Where);
      const TResult R = RunOurs(Q->Render(TDialect::Vexalon));
      if (R.Failed || R.Rows.size() != 1 || R.Rows[0].empty()) return;
      Sum += R.Rows[0][0].Int;
    }
    const TResult All = RunOurs(P.All);
    if (All.Failed || All.Rows.size() != 1 || All.Rows[0].empty() || All.Rows[0][0].Int == Sum) return;
    ++Mismatches_;
    if (++SeedReports_ > MaxReports) return;
    std::cout << "PARTITION seed " << Seed_ << " (" << Where << "): " << Sum << " rows true, false or unknown of "
              << All.Rows[0][0].Int << "\n  true:    " << P.True.Render(TDialect::Vexalon)
              << "\n  false:   " << P.False.Render(TDialect::Vexalon)
              << "\n  unknown: " << P.Unknown.Render(TDialect::Vexalon) << "\n";
    if (SeedReports_ == 1) PrintDatabase();
    std::cout.flush();
  }

  // A prepared query of ours run again, against SQLite's answer now. Not
  // shrunk: what is wrong is the result kept from an earlier run.
  void CompareKept(const TNode& Query, const std::string& Where) {
    const TResult Theirs = Theirs_->Run(Query.Render(TDialect::SQLite), MaxComparedRows);
    if (Theirs.Failed) {
      ++Refused_;
      return;
    }
    if (Theirs.Cut) {
      ++TooLarge_;
      return;
    }
    CurrentStatement = Query.Render(TDialect::Vexalon);
    ++Statements_;
    const TResult Mine = Ours().Run(CurrentStatement, true);
    if (!Mine.Failed && SameResult(Mine, Theirs, Query.CheckedOrderKeys())) return;
    Report(Where, Query, Query, Mine, Theirs);
  }

  // The round's prepared queries read before, inside and after a rolled
  // back transaction; then inside it again, and after a second transaction
  // of as many writes, before and after its commit. False when the seed
  // cannot go on.
  bool RollbackRound(const TRollbackRound& R) {
    const auto Check = [&](const std::string& Where) {
      for (size_t I = 0; I < R.Queries.size(); ++I)
        CompareKept(R.Queries[I], "rollback round, " + Where + ", kept query " + std::to_string(I));
    };
    const auto Run = [&](const std::vector<TNode>& Statements, const std::string& Where) {
      for (const TNode& S : Statements)
        if (!Apply(S, "rollback round, " + Where)) return false;
      return true;
    };
    const std::vector<TNode> Start{TNode::Dual("START TRANSACTION", "BEGIN")};
    const std::vector<TNode> Rollback{TNode::Text("ROLLBACK")};
    const std::vector<TNode> Commit{TNode::Text("COMMIT")};
    bool Going = true;
    Check("before");
    Going = Run(Start, "start") && Run(R.FirstWrites, "first transaction");
    if (Going) Check("first transaction");
    Going = Going && Run(Rollback, "rollback");
    if (Going) Check("after the rollback");
    Going = Going && Run(Start, "start") && Run(R.FirstWrites, "first transaction again");
    if (Going) Check("first transaction again");
    Going = Going && Run(Rollback, "rollback") && Run(Start, "start") && Run(R.SecondWrites, "second transaction");
    if (Going) Check("second transaction");
    Going = Going && Run(Commit, "commit");
    if (Going) Check("after the commit");
    Ours().ForgetKept();
    return Going;
  }

  // The round's prepared queries read before the writes and after each
  // one; the writes from Begin up to Commit form one transaction.
  bool KeptRound(const TKeptRound& R) {
    const auto Check = [&](const std::string& Where) {
      for (size_t I = 0; I < R.Queries.size(); ++I)
        CompareKept(R.Queries[I], "kept round, " + Where + ", kept query " + std::to_string(I));
    };
    const TNode Start = TNode::Dual("START TRANSACTION", "BEGIN");
    const TNode Commit = TNode::Text("COMMIT");
    bool Going = true;
    Check("before the writes");
    for (size_t I = 0; I < R.Writes.size() && Going; ++I) {
      const std::string Where = "write " + std::to_string(I);
      if (I == R.Begin) Going = Apply(Start, "kept round, start");
      Going = Going && Apply(R.Writes[I], "kept round, " + Where);
      if (Going && I + 1 == R.Commit) Going = Apply(Commit, "kept round, commit");
      if (Going) Check("after " + Where);
    }
    Ours().ForgetKept();
    return Going;
  }

  bool CollationRound(const TCollationRound& R) {
    for (const TNode& S : R.Setup)
      if (!Apply(S, "collation round, setup")) return false;
    for (size_t I = 0; I < R.Queries.size(); ++I) Compare(R.Queries[I], "collation round, query " + std::to_string(I));
    for (const TNode& S : R.Teardown)
      if (!Apply(S, "collation round, teardown")) return false;
    return true;
  }

  void RunSeed(uint64_t Seed) {
    Seed_ = Seed;
    CurrentSeed = std::to_string(Seed);
    SeedReports_ = 0;
    Applied_.clear();
    Theirs_ = std::make_unique<TSQLiteSide>();
    TGenerator G(Seed, Options_.Shapes);
    bool Going = true;
    const std::vector<TNode> Setup = G.Setup();
    for (const TNode& S : Setup)
      if (Going) Going = Apply(S, "setup");
    for (int32_t I = 0; I < Options_.Queries && Going; ++I) Compare(G.Query(), "plain tables, query " + std::to_string(I));
    for (int32_t I = 0; I < Options_.Partitions && Going; ++I) Partition(G.Partition(), "plain tables, partition " + std::to_string(I));
    for (const TNode& S : G.Indexes())
      if (Going) Going = Apply(S, "CREATE INDEX");
    for (int32_t I = 0; I < Options_.Queries && Going; ++I) Compare(G.Query(), "indexed, query " + std::to_string(I));
    for (int32_t I = 0; I < Options_.Partitions && Going; ++I) Partition(G.Partition(), "indexed, partition " + std::to_string(I));
    for (int32_t C = 0; C < Options_.Changes && Going; ++C) {
      const TChange Change = G.Change();
      const std::string Where = "change " + std::to_string(C);
      if (!(Going = ApplyChange(Change, Where))) break;
      for (int32_t I = 0; I < Options_.Queries / 4; ++I) Compare(G.Query(), Where + ", query " + std::to_string(I));
    }
    if (Going) Going = RollbackRound(G.RollbackRound());
    if (Going) Going = CollationRound(G.CollationRound());
    if (Going) Going = DateRound(G.DateRound());
    if (Going) Going = KeptRound(G.KeptRound());
    // A seed that stopped early leaves its tables behind: the next seed
    // starts on a new session.
    bool Clean = Going;
    for (const TNode& S : G.Teardown())
      if (Clean) Clean = !RunOurs(S.Render(TDialect::Vexalon)).Failed;
    if (!Clean) Ours_.reset();
  }

  const TOptions& Options_;
  std::unique_ptr<TVexalonSide> Ours_;
  std::unique_ptr<TSQLiteSide> Theirs_;
  std::vector<std::string> Applied_;
  uint64_t Seed_ = 0;
  int32_t Sides_ = 0;
  int32_t SeedReports_ = 0;
  int64_t Statements_ = 0;
  int64_t Mismatches_ = 0;
  int64_t Refused_ = 0;
  int64_t TooLarge_ = 0;
  TResult LastOurs_;  // our answer to the last statement Apply ran
  int64_t Checked_[std::size(Checks)] = {};
  int64_t CheckFailures_[std::size(Checks)] = {};
};

bool ParseRange(const std::string& Text, TOptions& O) {
  const size_t Dash = Text.find('-');
  try {
    O.First = std::stoull(Text.substr(0, Dash));
    O.Last = Dash == std::string::npos ? O.First : std::stoull(Text.substr(Dash + 1));
  } catch (const std::exception&) {
    return false;
  }
  return O.First <= O.Last;
}

bool ParseShapes(const std::string& List, bool Generate, TShapes& Shapes) {
  size_t At = 0;
  while (At <= List.size()) {
    const size_t Comma = std::min(List.find(',', At), List.size());
    const std::string Name = List.substr(At, Comma - At);
    bool Known = false;
    for (int32_t I = 0; I < PendingShapeCount; ++I)
      if (Name == "all" || Name == PendingShapes[I].Name) {
        Shapes.With[I] = Generate;
        Known = true;
      }
    if (!Known) return false;
    At = Comma + 1;
  }
  return true;
}

// --run: each line of the file on both engines, both answers printed.
int RunScript(const TOptions& O) {
  std::ifstream In(O.Script);
  if (!In) {
    std::cerr << O.Script << ": cannot be read\n";
    return 2;
  }
  TVexalonSide Ours(O.Folder, O.Side);
  TSQLiteSide Theirs;
  int Code = 0;
  for (std::string Line; std::getline(In, Line);) {
    if (Line.empty() || Line[0] == '#') continue;
    const bool Kept = Line.starts_with("KEPT ");
    if (Kept) Line.erase(0, 5);
    const size_t Split = Line.find(" ;; ");
    const std::string Mine = Line.substr(0, Split);
    const std::string Their = Split == std::string::npos ? Line : Line.substr(Split + 4);
    const TResult A = Ours.Run(Mine, Kept), B = Theirs.Run(Their);
    const bool Same = A.Failed == B.Failed && (A.Failed || (A.HasRows ? SameResult(A, B, -1) : true));
    if (!Same) Code = 1;
    std::cout << (Same ? "same   " : "DIFFERS") << " " << Mine << "\n";
    if (!Same || A.HasRows)
      std::cout << "  ours:   " << DescribeRows(A, 40) << "\n  SQLite: " << DescribeRows(B, 40) << "\n";
  }
  return Code;
}

int Usage() {
  std::cerr << "usage: vxl_difftest [--seeds=FIRST-LAST] [--seed=N] [--queries=N] [--with=NAME,...|all] [--without=NAME,...|all] "
               "[--rows=N] [--nulls=PERCENT] [--disk] [--remote] [--work-memory=BYTES] [--print=N] [--run=FILE] [--folder=PATH]\n"
               "shapes that can be held back:\n";
  for (const TPendingShape& P : PendingShapes)
    std::cerr << "  " << P.Name << (P.Held ? " (held back unless named by --with)" : "") << ": " << P.Shape << "\n";
  return 2;
}

void PrintSeed(const TOptions& O) {
  TGenerator G(static_cast<uint64_t>(O.Print), O.Shapes);
  for (const TNode& S : G.Setup()) std::cout << S.Render(TDialect::Vexalon) << "\n";
  auto Partitions = [&]() {
    for (int32_t I = 0; I < O.Partitions; ++I) {
      const TPartition P = G.Partition();
      for (const TNode* Q : {&P.True, &P.False, &P.Unknown}) std::cout << Q->Render(TDialect::Vexalon) << "\n";
    }
  };
  for (int32_t I = 0; I < O.Queries; ++I) std::cout << G.Query().Render(TDialect::Vexalon) << "\n";
  Partitions();
  for (const TNode& S : G.Indexes()) std::cout << S.Render(TDialect::Vexalon) << "\n";
  for (int32_t I = 0; I < O.Queries; ++I) std::cout << G.Query().Render(TDialect::Vexalon) << "\n";
  Partitions();
  for (int32_t C = 0; C < O.Changes; ++C) {
    std::cout << G.Change().Statement.Render(TDialect::Vexalon) << "\n";
    for (int32_t I = 0; I < O.Queries / 4; ++I) std::cout << G.Query().Render(TDialect::Vexalon) << "\n";
  }
  const TRollbackRound Rollback = G.RollbackRound();
  const TCollationRound Collation = G.CollationRound();
  const TDateRound Dates = G.DateRound();
  for (const auto* List : {&Rollback.FirstWrites, &Rollback.SecondWrites, &Rollback.Queries, &Collation.Setup,
                           &Collation.Queries, &Collation.Teardown, &Dates.Setup, &Dates.Queries})
    for (const TNode& S : *List) std::cout << S.Render(TDialect::Vexalon) << "\n";
  for (const TChange& C : Dates.Changes) std::cout << C.Statement.Render(TDialect::Vexalon) << "\n";
  for (const TNode& S : Dates.Teardown) std::cout << S.Render(TDialect::Vexalon) << "\n";
  const TKeptRound Kept = G.KeptRound();
  for (const auto* List : {&Kept.Queries, &Kept.Writes})
    for (const TNode& S : *List) std::cout << S.Render(TDialect::Vexalon) << "\n";
}

}  // namespace
}  // namespace vxl::diff

int main(int argc, char** argv) {
  using namespace vxl::diff;
  TOptions O;
  if (const char* Seeds = std::getenv("VXL_DIFF_SEEDS"); Seeds != nullptr && *Seeds != '\0')
    if (!ParseRange(Seeds, O)) return Usage();
  for (int I = 1; I < argc; ++I) {
    const std::string A = argv[I];
    auto Value = [&](const char* Prefix) { return A.substr(std::strlen(Prefix)); };
    if (A.starts_with("--seeds=") || A.starts_with("--seed=")) {
      if (!ParseRange(Value(A.starts_with("--seeds=") ? "--seeds=" : "--seed="), O)) return Usage();
    } else if (A.starts_with("--queries=")) {
      O.Queries = std::atoi(Value("--queries=").c_str());
    } else if (A.starts_with("--with=")) {
      if (!ParseShapes(Value("--with="), true, O.Shapes)) return Usage();
    } else if (A.starts_with("--without=")) {
      if (!ParseShapes(Value("--without="), false, O.Shapes)) return Usage();
    } else if (A.starts_with("--rows=")) {
      O.Shapes.MaxRows = std::atoi(Value("--rows=").c_str());
      if (O.Shapes.MaxRows < 1) return Usage();
    } else if (A.starts_with("--nulls=")) {
      O.Shapes.NullPercent = std::atoi(Value("--nulls=").c_str());
      if (O.Shapes.NullPercent < 0 || O.Shapes.NullPercent > 100) return Usage();
    } else if (A == "--disk") {
      O.Side.OnDisk = true;
    } else if (A == "--remote") {
      O.Side.Remote = true;
    } else if (A.starts_with("--work-memory=")) {
      O.Side.WorkTableMemory = std::atoll(Value("--work-memory=").c_str());
    } else if (A.starts_with("--run=")) {
      O.Script = Value("--run=");
    } else if (A.starts_with("--print=")) {
      O.Print = std::atoi(Value("--print=").c_str());
    } else if (A.starts_with("--folder=")) {
      O.Folder = Value("--folder=");
    } else if (A == "--help") {
      Usage();
      return 0;
    } else {
      return Usage();
    }
  }
  if (O.Print >= 0) {
    PrintSeed(O);
    return 0;
  }
  if (O.Folder.empty()) {
    const char* Base = std::getenv("VXL_TEST_TMP");
    O.Folder = (Base != nullptr && *Base != '\0' ? std::string(Base) : std::filesystem::temp_directory_path().string()) +
               "/difftest-" + std::to_string(::getpid());
  }
  std::error_code Ignored;
  std::filesystem::remove_all(O.Folder, Ignored);
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(OnDeath);
  int Code;
  {
    if (!O.Script.empty()) {
      std::filesystem::create_directories(O.Folder + "/config");
      Code = RunScript(O);
    } else {
      TRun Run(O);
      Code = Run.Main();
    }
  }
  std::filesystem::remove_all(O.Folder, Ignored);
  return Code;
}
