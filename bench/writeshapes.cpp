// The write shapes at SQL level, Vexalon beside SQLite: one-transaction
// INSERT of N rows, UPDATE and DELETE of a tenth of them, 2,000 autocommit
// one-row INSERTs with and without a forced flush, four processes
// committing 500 durable one-row INSERTs each, point look-ups by key on a
// warm cache, sums over ranges of 1,000 consecutive keys, and the same
// ranges bounded by the rows of a second table through EXISTS, NOT EXISTS,
// IN, a scalar sub-query and a join (c...: BETWEEN; c...2: two
// comparisons), IN lists of literals over an unindexed column and over
// the key, row-returning ranges of 100 keys read row by row (live), and
// the join and EXISTS over ranges inside a transaction that has changed a
// tenth of the table (txjoin, txexists). Every run is
// a child process of its own, so that its peak resident size (getrusage,
// taken when the timed part ends) is its own; three runs of each, the
// median printed, with the cost per row of the timed part in wall time and
// in instructions (counters.h).
//
// Table t(id INTEGER PRIMARY KEY, v VARCHAR(40), x DOUBLE PRECISION,
// grp INTEGER); grp spreads 1..10000 over the rows, so "grp <= 1000" picks
// a tenth of them scattered through the table.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "counters.h"
#include "model/vxlcursor.h"
#include "model/vxlstmtmgr.h"
#include "processes.h"
#include "sqlsession.h"
#include "workload.h"

namespace vxl::bench {
namespace {

namespace fs = std::filesystem;

// The cache of both sides: 256 MB unless the run asks for another.
int64_t ShapeCache = 256 << 20;
constexpr int32_t AutoInserts = 2000;
// Runs of each shape on each side (--repeat); the median is printed.
int32_t Repeats = 3;

int64_t Group(int64_t Id) { return (Id * 7919) % 10000 + 1; }
double X(int64_t Id) { return static_cast<double>(Id) * 0.5; }
std::string_view V(int64_t Id, std::string& Buffer) {
  const int64_t Length = 8 + (Id * 31) % 33;
  Buffer.assign(static_cast<size_t>(Length), 'a');
  for (int64_t I = 0; I < Length; ++I) Buffer[static_cast<size_t>(I)] = static_cast<char>('a' + (Id * 7 + I * 13) % 26);
  return Buffer;
}

// What the shapes need of an engine, each opened inside the child that
// runs the shape.
class TShapeEngine {
 public:
  virtual ~TShapeEngine() = default;
  // Drops t when it exists and creates it empty.
  virtual void Reset() = 0;
  // Inserts the rows of Ids by one prepared INSERT, inside one transaction
  // or each its own (autocommit).
  virtual void Insert(const std::vector<int64_t>& Ids, bool OneTransaction) = 0;
  virtual void Exec(const std::string& SQL) = 0;
  virtual int64_t Count(const std::string& Where) = 0;
  // Looks up the rows of Keys one at a time by a prepared SELECT x ... WHERE
  // id = ?; answers the sum of their x.
  virtual double Lookup(const std::vector<int64_t>& Keys) = 0;
  // The two numbers of a one-row SELECT COUNT(*), SUM(...) (0 for a NULL sum).
  virtual std::pair<int64_t, double> CountSum(const std::string& SQL) = 0;
  // The rows of a SELECT of two columns, read one by one as an application
  // reads them: their count and the sum of the second column.
  virtual std::pair<int64_t, double> ReadRows(const std::string& SQL) = 0;
  virtual void Begin() = 0;
  virtual void Rollback() = 0;
  // Makes r(k INTEGER PRIMARY KEY, lo INTEGER, hi INTEGER) anew with one
  // row (k from 1) for each range of Ranges.
  void ResetRanges(const std::vector<std::pair<int64_t, int64_t>>& Ranges) {
    DropRanges();
    Exec("CREATE TABLE r (k INTEGER NOT NULL, lo INTEGER, hi INTEGER, PRIMARY KEY (k))");
    for (size_t I = 0; I < Ranges.size(); ++I)
      Exec("INSERT INTO r (k, lo, hi) VALUES (" + std::to_string(I + 1) + ", " + std::to_string(Ranges[I].first) +
           ", " + std::to_string(Ranges[I].second) + ")");
  }
  // Drops the table or view (Kind "TABLE" or "VIEW") Name when it exists.
  virtual void Drop(const char* Kind, const std::string& Name) = 0;
  // The SQL of A modulo N.
  virtual std::string Mod(const std::string& A, int32_t N) const = 0;

 protected:
  virtual void DropRanges() = 0;
};

// ---- SQLite ----

class TSQLiteEngine : public TShapeEngine {
 public:
  TSQLiteEngine(const std::string& Folder, bool Durable) {
    const std::string Path = Folder + "/shapes.db";
    if (sqlite3_open_v2(Path.c_str(), &Db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
      throw std::runtime_error("sqlite open");
    sqlite3_busy_timeout(Db_, 60000);
    Exec("PRAGMA journal_mode=WAL");
    Exec(Durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
    Exec("PRAGMA cache_size=-" + std::to_string(ShapeCache / 1024));
  }
  ~TSQLiteEngine() override { sqlite3_close_v2(Db_); }

  void DropRanges() override { Exec("DROP TABLE IF EXISTS r"); }
  void Drop(const char* Kind, const std::string& Name) override {
    Exec(std::string("DROP ") + Kind + " IF EXISTS " + Name);
  }
  std::string Mod(const std::string& A, int32_t N) const override {
    return "(" + A + " % " + std::to_string(N) + ")";
  }
  void Reset() override {
    Exec("DROP TABLE IF EXISTS t");
    Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR(40), x DOUBLE PRECISION, grp INTEGER)");
  }
  void Insert(const std::vector<int64_t>& Ids, bool OneTransaction) override {
    sqlite3_stmt* S = nullptr;
    if (sqlite3_prepare_v2(Db_, "INSERT INTO t (id, v, x, grp) VALUES (?, ?, ?, ?)", -1, &S, nullptr) != SQLITE_OK)
      Fail("prepare");
    if (OneTransaction) Exec("BEGIN");
    std::string Buffer;
    for (const int64_t Id : Ids) {
      const std::string_view Text = V(Id, Buffer);
      sqlite3_bind_int64(S, 1, Id);
      sqlite3_bind_text(S, 2, Text.data(), static_cast<int>(Text.size()), SQLITE_STATIC);
      sqlite3_bind_double(S, 3, X(Id));
      sqlite3_bind_int64(S, 4, Group(Id));
      if (sqlite3_step(S) != SQLITE_DONE) {
        sqlite3_finalize(S);
        Fail("insert");
      }
      sqlite3_reset(S);
    }
    sqlite3_finalize(S);
    if (OneTransaction) Exec("COMMIT");
  }
  void Exec(const std::string& SQL) override {
    char* Message = nullptr;
    if (sqlite3_exec(Db_, SQL.c_str(), nullptr, nullptr, &Message) != SQLITE_OK) {
      const std::string Text = Message != nullptr ? Message : "?";
      sqlite3_free(Message);
      throw std::runtime_error(SQL + ": " + Text);
    }
  }
  int64_t Count(const std::string& Where) override {
    sqlite3_stmt* S = nullptr;
    const std::string SQL = "SELECT count(*) FROM t WHERE " + Where;
    if (sqlite3_prepare_v2(Db_, SQL.c_str(), -1, &S, nullptr) != SQLITE_OK) Fail("prepare");
    const int64_t N = sqlite3_step(S) == SQLITE_ROW ? sqlite3_column_int64(S, 0) : 0;
    sqlite3_finalize(S);
    return N;
  }
  double Lookup(const std::vector<int64_t>& Keys) override {
    sqlite3_stmt* S = nullptr;
    if (sqlite3_prepare_v2(Db_, "SELECT x FROM t WHERE id = ?", -1, &S, nullptr) != SQLITE_OK) Fail("prepare");
    double Sum = 0;
    for (const int64_t Key : Keys) {
      sqlite3_bind_int64(S, 1, Key);
      if (sqlite3_step(S) == SQLITE_ROW) Sum += sqlite3_column_double(S, 0);
      sqlite3_reset(S);
    }
    sqlite3_finalize(S);
    return Sum;
  }
  std::pair<int64_t, double> CountSum(const std::string& SQL) override {
    sqlite3_stmt* S = nullptr;
    if (sqlite3_prepare_v2(Db_, SQL.c_str(), -1, &S, nullptr) != SQLITE_OK) Fail("prepare");
    std::pair<int64_t, double> Out{0, 0.0};
    if (sqlite3_step(S) == SQLITE_ROW) Out = {sqlite3_column_int64(S, 0), sqlite3_column_double(S, 1)};
    sqlite3_finalize(S);
    return Out;
  }
  std::pair<int64_t, double> ReadRows(const std::string& SQL) override {
    sqlite3_stmt* S = nullptr;
    if (sqlite3_prepare_v2(Db_, SQL.c_str(), -1, &S, nullptr) != SQLITE_OK) Fail("prepare");
    std::pair<int64_t, double> Out{0, 0.0};
    while (sqlite3_step(S) == SQLITE_ROW) {
      ++Out.first;
      Out.second += sqlite3_column_double(S, 1);
    }
    sqlite3_finalize(S);
    return Out;
  }
  void Begin() override { Exec("BEGIN"); }
  void Rollback() override { Exec("ROLLBACK"); }

 private:
  [[noreturn]] void Fail(const std::string& What) { throw std::runtime_error(What + ": " + sqlite3_errmsg(Db_)); }
  sqlite3* Db_ = nullptr;
};

// ---- Vexalon ----

class TVexalonEngine : public TShapeEngine {
 public:
  TVexalonEngine(const std::string& Folder, bool Durable)
      : Connection_(Folder + "/config", "Shapes", "shapes", Folder + "/data", Durable), DB_(&Connection_.DB()) {}

  void DropRanges() override {
    if (Value("SELECT COUNT(*) FROM Information.Tables WHERE Name = 'r'") > 0) Exec("DROP TABLE r");
  }
  void Drop(const char* Kind, const std::string& Name) override {
    const std::string List = std::string(Kind) == "VIEW" ? "Views" : "Tables";
    if (Value("SELECT COUNT(*) FROM Information." + List + " WHERE Name = '" + Name + "'") > 0)
      Exec(std::string("DROP ") + Kind + " " + Name);
  }
  std::string Mod(const std::string& A, int32_t N) const override {
    return "(" + A + " MOD " + std::to_string(N) + ")";
  }
  void Reset() override {
    if (Value("SELECT COUNT(*) FROM Information.Tables WHERE Name = 't'") > 0) Exec("DROP TABLE t");
    const int64_t Cache = ShapeCache;
    Exec("CREATE TABLE t (id INTEGER NOT NULL, v VARCHAR(40), x DOUBLE PRECISION, grp INTEGER, PRIMARY KEY (id))"
         " MAX ROW BUFFER SIZE " +
         std::to_string(Cache / 3) + " MAX INDEX BUFFER SIZE " + std::to_string(Cache - Cache / 3));
  }
  void Insert(const std::vector<int64_t>& Ids, bool OneTransaction) override {
    std::unique_ptr<TVXLStatementManager> S(DB_->PrepareStatement("INSERT INTO t (id, v, x, grp) VALUES (?, ?, ?, ?)"));
    TVXLParamValues& P = S->Params();
    std::string Buffer;
    if (OneTransaction) DB_->StartTransaction({});
    for (const int64_t Id : Ids) {
      P.GetValue(0)->SetAsInteger(static_cast<int32_t>(Id));
      P.GetValue(1)->SetAsString(V(Id, Buffer));
      P.GetValue(2)->SetAsFloat(X(Id));
      P.GetValue(3)->SetAsInteger(static_cast<int32_t>(Group(Id)));
      std::unique_ptr<TVXLCursor> R(S->Execute());
    }
    if (OneTransaction) DB_->Commit(Connection_.Session().ForceBufferFlush, false);
  }
  void Exec(const std::string& SQL) override { Run(*DB_, SQL); }
  int64_t Count(const std::string& Where) override { return Value("SELECT COUNT(*) FROM t WHERE " + Where); }
  double Lookup(const std::vector<int64_t>& Keys) override {
    std::unique_ptr<TVXLStatementManager> S(DB_->PrepareStatement("SELECT x FROM t WHERE id = ?"));
    double Sum = 0;
    for (const int64_t Key : Keys) {
      S->Params().GetValue(0)->SetAsInteger(static_cast<int32_t>(Key));
      TVXLCursor* C = S->Execute();
      if (C == nullptr) continue;
      if (!C->GetEof()) {
        if (!Row_) Row_ = C->CreateRow();
        C->GetCurrentRow(*Row_, false);
        const int32_t Column = C->CursorColumns().GetColumn(0)->GetSourceColumn()->Index();
        Sum += Row_->RowValues().GetValue(Column)->GetAsFloat();
      }
      S->CloseResult(C);
    }
    Row_.reset();
    return Sum;
  }
  std::pair<int64_t, double> CountSum(const std::string& SQL) override {
    std::unique_ptr<TVXLStatementManager> S(DB_->PrepareStatement(SQL));
    TVXLCursor* C = S->Execute();
    std::pair<int64_t, double> Out{0, 0.0};
    if (C != nullptr) {
      std::unique_ptr<TVXLCursorRow> Row = C->CreateRow();
      if (!C->GetEof()) {
        C->GetCurrentRow(*Row, false);
        TVXLValue* Count = Row->RowValues().GetValue(C->CursorColumns().GetColumn(0)->GetSourceColumn()->Index());
        TVXLValue* Sum = Row->RowValues().GetValue(C->CursorColumns().GetColumn(1)->GetSourceColumn()->Index());
        Out = {Count->GetAsLargeInt(), Sum->GetIsNull() ? 0.0 : Sum->GetAsFloat()};
      }
      Row.reset();
      S->CloseResult(C);
    }
    return Out;
  }
  std::pair<int64_t, double> ReadRows(const std::string& SQL) override {
    std::unique_ptr<TVXLStatementManager> S(DB_->PrepareStatement(SQL));
    TVXLCursor* C = S->Execute();
    std::pair<int64_t, double> Out{0, 0.0};
    if (C != nullptr) {
      std::unique_ptr<TVXLCursorRow> Row = C->CreateRow();
      const int32_t Column = C->CursorColumns().GetColumn(1)->GetSourceColumn()->Index();
      for (C->First(); !C->Eof(); C->Next()) {
        C->GetCurrentRow(*Row, false);
        ++Out.first;
        Out.second += Row->RowValues().GetValue(Column)->GetAsFloat();
      }
      Row.reset();
      S->CloseResult(C);
    }
    return Out;
  }
  void Begin() override { DB_->StartTransaction({}); }
  void Rollback() override { DB_->Rollback(); }

 private:
  static void Run(TVXLDatabaseManager& Db, const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> S(Db.PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> R(S->Execute());
  }
  int64_t Value(const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> S(DB_->PrepareStatement(SQL));
    TVXLCursor* C = S->Execute();
    int64_t N = 0;
    if (C != nullptr) {
      std::unique_ptr<TVXLCursorRow> Row = C->CreateRow();
      if (!C->GetEof()) {
        C->GetCurrentRow(*Row, false);
        const int32_t Column = C->CursorColumns().GetColumn(0)->GetSourceColumn()->Index();
        N = Row->RowValues().GetValue(Column)->GetAsLargeInt();
      }
      Row.reset();
      S->CloseResult(C);
    }
    return N;
  }

  TVXLBenchSQLSession Connection_;
  TVXLDatabaseManager* DB_;
  std::unique_ptr<TVXLCursorRow> Row_;
};

// ---- Runs ----

using TEngineFactory = std::function<std::unique_ptr<TShapeEngine>(bool Durable)>;

std::vector<int64_t> Ids(int64_t First, int64_t Last) {
  std::vector<int64_t> Out;
  for (int64_t I = First; I <= Last; ++I) Out.push_back(I);
  return Out;
}

// The peak resident size (kB) of this process and the children it waited
// for, as it stood when the last timed part ended: the work a shape does
// after it (checks, putting rows back) is not the shape's.
long TimedPeakKB = 0;
// The instructions of the last timed part (-1: not counted).
int64_t TimedInstructions = -1;
// The read calls (read, pread) of the last timed part, from the process's
// I/O counters (-1: not known).
int64_t TimedReads = -1;
// The name of the part being run (callgrind's dump of it).
std::string TimedLabel;

// The read calls this process has made so far (syscr of /proc/self/io), -1
// where the system does not tell.
int64_t ReadCalls() {
  std::FILE* F = std::fopen("/proc/self/io", "r");
  if (!F) return -1;
  int64_t Calls = -1;
  char Line[128];
  while (std::fgets(Line, sizeof Line, F))
    if (std::strncmp(Line, "syscr:", 6) == 0) Calls = std::strtoll(Line + 6, nullptr, 10);
  std::fclose(F);
  return Calls;
}

double SecondsOf(const std::function<void()>& Body) {
  TVXLInstructionCount Counter;
  const int64_t ReadsBefore = ReadCalls();
  Counter.Start(TimedLabel);
  const auto Start = std::chrono::steady_clock::now();
  Body();
  const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  TimedInstructions = Counter.Stop();
  const int64_t ReadsAfter = ReadCalls();
  TimedReads = ReadsBefore >= 0 && ReadsAfter >= 0 ? ReadsAfter - ReadsBefore : -1;
  struct rusage Self {}, Children {};
  ::getrusage(RUSAGE_SELF, &Self);
  ::getrusage(RUSAGE_CHILDREN, &Children);
  TimedPeakKB = std::max(Self.ru_maxrss, Children.ru_maxrss);
  return Seconds;
}

struct TShape {
  const char* Name;
  const char* Title;
  // Rows (or commits) the shape writes at N rows, for the throughput.
  std::function<int64_t(int64_t N)> Units;
  // The timed work, with whatever set-up and clean-up it needs around it;
  // answers the seconds of the timed part.
  std::function<double(const TEngineFactory& Make, int64_t N)> Run;
};

// Look-ups timed per run, after an untimed pass has looked up every row
// once (scattered), so that the cache is as warm as the table lets it be.
// The timed keys are spread over the whole table in another order: each
// finds its row cached as often as the cache holds rows of the table.
constexpr int64_t TimedLookups = 100000;

// Look-ups of the cold shape: the first of a session, each key once, so
// that every one finds its row missing unless an earlier one brought it.
constexpr int64_t ColdLookups = 10000;

// Count keys of 1..N in a scattered order that visits each once (Stride
// made coprime with N), none twice when Count <= N.
std::vector<int64_t> Scattered(int64_t N, int64_t Count, int64_t Stride) {
  while (std::gcd(Stride, N) != 1) ++Stride;
  std::vector<int64_t> Keys;
  Keys.reserve(static_cast<size_t>(Count));
  for (int64_t I = 0; I < Count; ++I) Keys.push_back((I * Stride) % N + 1);
  return Keys;
}

int64_t Tenth(int64_t N) {
  int64_t Count = 0;
  for (int64_t I = 1; I <= N; ++I)
    if (Group(I) <= 1000) ++Count;
  return Count;
}

// Key ranges: RangeQueries queries of RangeWidth consecutive keys each,
// their starts spread over the table in a scattered order.
constexpr int64_t RangeQueries = 200;
constexpr int64_t RangeWidth = 1000;
// Live key ranges: LiveQueries row-returning queries of LiveWidth
// consecutive keys each, every row read one by one: what they cost should
// not grow with the table.
constexpr int64_t LiveQueries = 200;
constexpr int64_t LiveWidth = 100;

double SumOfX(const std::vector<int64_t>& Lows, int64_t Width) {
  double Sum = 0;
  for (const int64_t Low : Lows)
    for (int64_t K = Low; K < Low + Width; ++K) Sum += X(K);
  return Sum;
}

// Queries statements over Width consecutive keys each, their starts spread
// over the table: the count and sum of x of each range (RowByRow False), or
// its rows read one by one (True); checks what they found.
double KeyRanges(const TEngineFactory& Make, int64_t N, int64_t Queries, int64_t Width, bool RowByRow) {
  std::unique_ptr<TShapeEngine> E = Make(false);
  Width = std::min(N, Width);
  const std::vector<int64_t> Lows = Scattered(N - Width + 1, Queries, 7919);
  const std::string Head = RowByRow ? "SELECT id, x" : "SELECT COUNT(*), SUM(x)";
  int64_t Rows = 0;
  double Sum = 0;
  const double S = SecondsOf([&] {
    for (const int64_t Low : Lows) {
      const std::string SQL = Head + " FROM t WHERE id BETWEEN " + std::to_string(Low) + " AND " +
                              std::to_string(Low + Width - 1);
      const auto [Count, Total] = RowByRow ? E->ReadRows(SQL) : E->CountSum(SQL);
      Rows += Count;
      Sum += Total;
    }
  });
  if (Rows != Queries * Width || Sum != SumOfX(Lows, Width)) throw std::runtime_error("ranges found other rows");
  return S;
}

// Ranges bounded by an outer row's values: r holds RangeQueries ranges of
// RangeWidth keys of t (the range shape's), and one statement reads the
// range of each of its rows through a sub-query or a join, the bounds
// written with BETWEEN or as two comparisons.
struct TCorrelated {
  const char* Name;
  const char* Title;
  // The statement for the range condition Range over t q and r.
  std::string (*SQL)(const std::string& Range);
  // Its count and sum for ranges of keys Lows .. Lows + Width - 1.
  std::pair<int64_t, double> (*Expected)(const std::vector<int64_t>& Lows, int64_t Width);
  // The statement reads the view vt (SELECT id, x FROM t).
  bool View = false;
};

// The sources a correlated range is read from: the table, a view of it
// and a derived table passing its rows through.
constexpr char FromTable[] = "t q";
constexpr char FromView[] = "vt q";
constexpr char FromDerived[] = "(SELECT id, x FROM t) q";

// The sum of each outer row's range, as a scalar sub-query over From.
template <const char* From>
std::string ScalarSumOf(const std::string& Range) {
  return std::string("SELECT COUNT(*), SUM(d.s) FROM (SELECT (SELECT SUM(q.x) FROM ") + From + " WHERE " + Range +
         ") AS s FROM r) AS d";
}

// -r.k among the x of its range over From: never (x is never negative).
template <const char* From>
std::string NegatedKeyInRangeOf(const std::string& Range) {
  return std::string("SELECT COUNT(*), SUM(r.k) FROM r WHERE 0 - r.k IN (SELECT q.x FROM ") + From + " WHERE " +
         Range + ")";
}

std::pair<int64_t, double> OneSumPerRange(const std::vector<int64_t>& Lows, int64_t Width) {
  return {static_cast<int64_t>(Lows.size()), SumOfX(Lows, Width)};
}

std::pair<int64_t, double> NoOuterRow(const std::vector<int64_t>&, int64_t) { return {0, 0.0}; }

const TCorrelated CorrelatedShapes[] = {
    {"cexists", "200 x EXISTS (... q.id BETWEEN r.lo AND r.hi AND q.x < 0)",
     [](const std::string& Range) {
       return "SELECT COUNT(*), SUM(r.k) FROM r WHERE EXISTS (SELECT * FROM t q WHERE " + Range + " AND q.x < 0)";
     },
     NoOuterRow},
    {"cnotex", "200 x NOT EXISTS (... q.id BETWEEN r.lo AND r.hi AND q.x < 0)",
     [](const std::string& Range) {
       return "SELECT COUNT(*), SUM(r.k) FROM r WHERE NOT EXISTS (SELECT q.id FROM t q WHERE " + Range +
              " AND q.x < 0)";
     },
     [](const std::vector<int64_t>& Lows, int64_t) {
       const auto N = static_cast<int64_t>(Lows.size());
       return std::pair<int64_t, double>{N, static_cast<double>(N * (N + 1) / 2)};
     }},
    {"cin", "200 x -r.k IN (SELECT q.x ... q.id BETWEEN r.lo AND r.hi)", NegatedKeyInRangeOf<FromTable>, NoOuterRow},
    {"cscalar", "200 x (SELECT SUM(q.x) ... q.id BETWEEN r.lo AND r.hi)", ScalarSumOf<FromTable>, OneSumPerRange},
    {"cjoin", "r JOIN t q ON q.id BETWEEN r.lo AND r.hi",
     [](const std::string& Range) { return "SELECT COUNT(*), SUM(q.x) FROM r JOIN t q ON " + Range; },
     [](const std::vector<int64_t>& Lows, int64_t Width) {
       return std::pair<int64_t, double>{static_cast<int64_t>(Lows.size()) * Width, SumOfX(Lows, Width)};
     }},
    {"cview", "200 x (SELECT SUM(q.x) FROM vt q ... BETWEEN r.lo AND r.hi), vt a view of t", ScalarSumOf<FromView>,
     OneSumPerRange, true},
    {"cviewin", "200 x -r.k IN (SELECT q.x FROM vt q ... BETWEEN r.lo AND r.hi), vt a view of t",
     NegatedKeyInRangeOf<FromView>, NoOuterRow, true},
    {"cderiv", "200 x (SELECT SUM(q.x) FROM (SELECT id, x FROM t) q ... BETWEEN r.lo AND r.hi)",
     ScalarSumOf<FromDerived>, OneSumPerRange},
};

double CorrelatedRanges(const TEngineFactory& Make, int64_t N, const TCorrelated& Shape, bool TwoComparisons) {
  std::unique_ptr<TShapeEngine> E = Make(false);
  const int64_t Width = std::min(N, RangeWidth);
  const std::vector<int64_t> Lows = Scattered(N - Width + 1, RangeQueries, 7919);
  std::vector<std::pair<int64_t, int64_t>> Ranges;
  for (const int64_t Low : Lows) Ranges.emplace_back(Low, Low + Width - 1);
  E->ResetRanges(Ranges);
  if (Shape.View) {
    E->Drop("VIEW", "vt");
    E->Exec("CREATE VIEW vt AS SELECT id, x FROM t");
  }
  const std::string Range = TwoComparisons ? "q.id >= r.lo AND q.id <= r.hi" : "q.id BETWEEN r.lo AND r.hi";
  std::pair<int64_t, double> Got;
  const double S = SecondsOf([&] { Got = E->CountSum(Shape.SQL(Range)); });
  if (Got != Shape.Expected(Lows, Width)) throw std::runtime_error(std::string(Shape.Name) + " found other rows");
  return S;
}

// The correlated ranges (r as the range shapes make it) read inside a
// transaction that has changed a tenth of t (the update shape's rows, x
// raised by 1) and is rolled back afterwards: reading a row through the
// transaction's own changes should cost what reading it from the table
// costs, however many rows the transaction changed.
double RangesInTransaction(const TEngineFactory& Make, int64_t N, bool Join) {
  std::unique_ptr<TShapeEngine> E = Make(false);
  const int64_t Width = std::min(N, RangeWidth);
  const std::vector<int64_t> Lows = Scattered(N - Width + 1, RangeQueries, 7919);
  std::vector<std::pair<int64_t, int64_t>> Ranges;
  for (const int64_t Low : Lows) Ranges.emplace_back(Low, Low + Width - 1);
  E->ResetRanges(Ranges);
  std::pair<int64_t, double> Expected{0, 0.0};
  if (Join) {
    Expected = {static_cast<int64_t>(Lows.size()) * Width, SumOfX(Lows, Width)};
    for (const int64_t Low : Lows)
      for (int64_t K = Low; K < Low + Width; ++K) Expected.second += Group(K) <= 1000 ? 1 : 0;
  }
  const std::string SQL =
      Join ? "SELECT COUNT(*), SUM(q.x) FROM r JOIN t q ON q.id BETWEEN r.lo AND r.hi"
           : "SELECT COUNT(*), SUM(r.k) FROM r WHERE EXISTS (SELECT * FROM t q WHERE q.id BETWEEN r.lo AND r.hi "
             "AND q.x < 0)";
  E->Begin();
  E->Exec("UPDATE t SET x = x + 1 WHERE grp <= 1000");
  std::pair<int64_t, double> Got;
  const double S = SecondsOf([&] { Got = E->CountSum(SQL); });
  E->Rollback();
  if (Got != Expected) throw std::runtime_error("ranges in a transaction found other rows");
  return S;
}

// ---- Ranges joined to a small keyed table; a LEFT JOIN its WHERE requires ----

// t0 (id, i2 = id mod 8, s0 = i2 as text) with t's keys, and w8 (s, w) and
// z8 (k, w) keyed by the eight values as text and as numbers (w = 10 times
// the value), made anew.
void MakeJoinTables(TShapeEngine& E) {
  for (const char* Name : {"t0", "w8", "z8"}) E.Drop("TABLE", Name);
  E.Exec("CREATE TABLE t0 (id INTEGER NOT NULL, i2 INTEGER, s0 VARCHAR(10), PRIMARY KEY (id))");
  E.Exec("INSERT INTO t0 (id, i2, s0) SELECT id, " + E.Mod("id", 8) + ", CAST(" + E.Mod("id", 8) +
         " AS VARCHAR(10)) FROM t");
  E.Exec("CREATE TABLE w8 (s VARCHAR(10) NOT NULL, w INTEGER, PRIMARY KEY (s))");
  E.Exec("CREATE TABLE z8 (k INTEGER NOT NULL, w INTEGER, PRIMARY KEY (k))");
  for (int32_t I = 0; I < 8; ++I) {
    E.Exec("INSERT INTO w8 (s, w) VALUES ('" + std::to_string(I) + "', " + std::to_string(10 * I) + ")");
    E.Exec("INSERT INTO z8 (k, w) VALUES (" + std::to_string(I) + ", " + std::to_string(10 * I) + ")");
  }
}

// Ranges of RangeWidth keys of t0 joined to w8 or z8: JoinRanges statements
// (or one statement over r of JoinRanges rows) each of one range.
constexpr int64_t JoinRanges = 20;

// The count and sum of q.i2 + w.w over the ranges Lows .. Lows + Width - 1.
std::pair<int64_t, double> JoinedSums(const std::vector<int64_t>& Lows, int64_t Width) {
  double Sum = 0;
  for (const int64_t Low : Lows)
    for (int64_t K = Low; K < Low + Width; ++K) Sum += static_cast<double>(11 * (K % 8));
  return {static_cast<int64_t>(Lows.size()) * Width, Sum};
}

struct TRangeJoin {
  const char* Name;
  const char* Title;
  // The statement of one range ({lo} and {hi} its bounds), or with
  // Correlated the statement over r.
  const char* SQL;
  bool Correlated;
};

const TRangeJoin RangeJoinShapes[] = {
    {"rjoin", "20 x SUM(q.i2 + w.w) FROM w8 w, t0 q WHERE q.id BETWEEN lo AND lo + 999 AND w.s = q.s0",
     "SELECT COUNT(*), SUM(q.i2 + w.w) FROM w8 w, t0 q WHERE q.id BETWEEN {lo} AND {hi} AND w.s = q.s0", false},
    {"rjoinon", "20 x ... FROM w8 w JOIN t0 q ON w.s = q.s0 WHERE q.id BETWEEN lo AND lo + 999",
     "SELECT COUNT(*), SUM(q.i2 + w.w) FROM w8 w JOIN t0 q ON w.s = q.s0 WHERE q.id BETWEEN {lo} AND {hi}", false},
    {"rjoinz", "20 x ... FROM z8 z, t0 q WHERE q.id BETWEEN lo AND lo + 999 AND z.k = q.i2",
     "SELECT COUNT(*), SUM(q.i2 + z.w) FROM z8 z, t0 q WHERE q.id BETWEEN {lo} AND {hi} AND z.k = q.i2", false},
    {"rjoinc", "20 x (SELECT SUM(q.i2 + w.w) FROM w8 w, t0 q WHERE q.id BETWEEN r.lo AND r.hi AND w.s = q.s0)",
     "SELECT COUNT(*), SUM((SELECT SUM(q.i2 + w.w) FROM w8 w, t0 q WHERE q.id BETWEEN r.lo AND r.hi AND "
     "w.s = q.s0)) FROM r",
     true},
};

double RangeJoin(const TEngineFactory& Make, int64_t N, const TRangeJoin& Shape) {
  std::unique_ptr<TShapeEngine> E = Make(false);
  MakeJoinTables(*E);
  const int64_t Width = std::min(N, RangeWidth);
  const std::vector<int64_t> Lows = Scattered(N - Width + 1, JoinRanges, 7919);
  std::vector<std::pair<int64_t, int64_t>> Ranges;
  for (const int64_t Low : Lows) Ranges.emplace_back(Low, Low + Width - 1);
  E->ResetRanges(Ranges);
  std::pair<int64_t, double> Got{0, 0.0};
  const double S = SecondsOf([&] {
    if (Shape.Correlated) {
      Got = E->CountSum(Shape.SQL);
      Got.first *= Width;  // a row of r for each range
      return;
    }
    for (const auto& [Low, High] : Ranges) {
      std::string SQL = Shape.SQL;
      SQL.replace(SQL.find("{lo}"), 4, std::to_string(Low));
      SQL.replace(SQL.find("{hi}"), 4, std::to_string(High));
      const auto [Count, Sum] = E->CountSum(SQL);
      Got.first += Count;
      Got.second += Sum;
    }
  });
  if (Got != JoinedSums(Lows, Width)) throw std::runtime_error(std::string(Shape.Name) + " found other rows");
  return S;
}

// o and q of LeftRows rows (o.x = o.id, q.k = q.id mod 50), p of 50 (p.m =
// p.k mod 50): each row of o runs the sub-query, whose WHERE requires the
// row of q its LEFT JOIN brings in; the rows of o with id 1..50 pass.
constexpr int64_t LeftRows = 1000;

double LeftJoinRequired(const TEngineFactory& Make, int64_t N) {
  std::unique_ptr<TShapeEngine> E = Make(false);
  const int64_t Rows = std::min(N, LeftRows);
  for (const char* Name : {"o", "p", "q"}) E->Drop("TABLE", Name);
  E->Exec("CREATE TABLE o (id INTEGER NOT NULL, x INTEGER, PRIMARY KEY (id))");
  E->Exec("CREATE TABLE p (k INTEGER NOT NULL, m INTEGER, PRIMARY KEY (k))");
  E->Exec("CREATE TABLE q (id INTEGER NOT NULL, k INTEGER, PRIMARY KEY (id))");
  const std::string Upto = " FROM t WHERE id <= " + std::to_string(Rows);
  E->Exec("INSERT INTO o (id, x) SELECT id, id" + Upto);
  E->Exec("INSERT INTO q (id, k) SELECT id, " + E->Mod("id", 50) + Upto);
  E->Exec("INSERT INTO p (k, m) SELECT id, " + E->Mod("id", 50) + " FROM t WHERE id <= 50");
  std::pair<int64_t, double> Got;
  const double S = SecondsOf([&] {
    Got = E->CountSum(
        "SELECT COUNT(*), SUM(o.id) FROM o WHERE o.id IN (SELECT p.k FROM p LEFT JOIN q ON q.k = p.m WHERE q.id = o.x)");
  });
  const int64_t Passing = std::min<int64_t>(Rows, 50);
  if (Got != std::pair<int64_t, double>{Passing, static_cast<double>(Passing * (Passing + 1) / 2)})
    throw std::runtime_error("leftreq found other rows");
  return S;
}

// Looks up Keys one at a time, timed, after an untimed pass over Warm (none
// for a cold cache), and checks what they found.
double LookUps(const TEngineFactory& Make, const std::vector<int64_t>& Warm, const std::vector<int64_t>& Keys) {
  std::unique_ptr<TShapeEngine> E = Make(false);
  if (!Warm.empty()) E->Lookup(Warm);
  double Sum = 0;
  const double S = SecondsOf([&] { Sum = E->Lookup(Keys); });
  double Expected = 0;
  for (const int64_t K : Keys) Expected += X(K);
  if (Sum != Expected) throw std::runtime_error("look-ups found other rows");
  return S;
}

double AutoInsert(const TEngineFactory& Make, int64_t N, bool Durable) {
  std::unique_ptr<TShapeEngine> E = Make(Durable);
  const std::vector<int64_t> New = Ids(N + 1, N + AutoInserts);
  // One prepared INSERT, each row committed on its own: what is measured is
  // the commit, not the statement's preparation.
  const double S = SecondsOf([&] { E->Insert(New, false); });
  if (E->Count("id > " + std::to_string(N)) != AutoInserts) throw std::runtime_error("autocommit rows missing");
  E->Exec("DELETE FROM t WHERE id > " + std::to_string(N));
  return S;
}

// IN lists of literals: every row of t tested against InListValues values
// of grp, which has no index (the even values 2..10000, in a scattered
// order), and InListKeys keys of id looked up in a scattered order.
constexpr int64_t InListValues = 5000;
constexpr int64_t InListKeys = 10000;

std::string InList(const std::vector<int64_t>& Values) {
  std::string List;
  for (const int64_t V : Values) List += (List.empty() ? "" : ", ") + std::to_string(V);
  return List;
}

double InListShape(const TEngineFactory& Make, int64_t N, bool OnKeys) {
  std::unique_ptr<TShapeEngine> E = Make(false);
  std::vector<int64_t> Values;
  if (OnKeys) {
    Values = Scattered(N, std::min(N, InListKeys), 7919);
  } else {
    for (const int64_t V : Scattered(InListValues, InListValues, 7919)) Values.push_back(2 * V);
  }
  const std::string SQL = std::string("SELECT COUNT(*), SUM(x) FROM t WHERE ") + (OnKeys ? "id" : "grp") + " IN (" +
                          InList(Values) + ")";
  std::pair<int64_t, double> Got;
  const double S = SecondsOf([&] { Got = E->CountSum(SQL); });
  std::vector<int64_t> Sorted = Values;
  std::sort(Sorted.begin(), Sorted.end());
  std::pair<int64_t, double> Expected{0, 0.0};
  for (int64_t I = 1; I <= N; ++I)
    if (std::binary_search(Sorted.begin(), Sorted.end(), OnKeys ? I : Group(I))) {
      ++Expected.first;
      Expected.second += X(I);
    }
  if (Got != Expected) throw std::runtime_error("IN list found other rows");
  return S;
}

void AddInListShapes(std::vector<TShape>& All) {
  All.push_back({"inlist", "SELECT COUNT(*), SUM(x) FROM t WHERE grp IN (5,000 literals), grp not indexed",
                 [](int64_t N) { return N; },
                 [](const TEngineFactory& Make, int64_t N) { return InListShape(Make, N, false); }});
  All.push_back({"inkeys", "SELECT COUNT(*), SUM(x) FROM t WHERE id IN (10,000 scattered keys)",
                 [](int64_t N) { return std::min(N, InListKeys); },
                 [](const TEngineFactory& Make, int64_t N) { return InListShape(Make, N, true); }});
}

const std::vector<TShape>& Shapes() {
  static const std::vector<TShape> List = {
      {"insert", "INSERT of N rows, one transaction", [](int64_t N) { return N; },
       [](const TEngineFactory& Make, int64_t N) {
         std::unique_ptr<TShapeEngine> E = Make(false);
         E->Reset();
         const std::vector<int64_t> All = Ids(1, N);
         return SecondsOf([&] { E->Insert(All, true); });
       }},
      {"update", "UPDATE t SET x = x + 1 WHERE grp <= 1000", Tenth,
       [](const TEngineFactory& Make, int64_t) {
         std::unique_ptr<TShapeEngine> E = Make(false);
         return SecondsOf([&] { E->Exec("UPDATE t SET x = x + 1 WHERE grp <= 1000"); });
       }},
      {"delete", "DELETE FROM t WHERE grp <= 1000", Tenth,
       [](const TEngineFactory& Make, int64_t N) {
         std::unique_ptr<TShapeEngine> E = Make(false);
         const double S = SecondsOf([&] { E->Exec("DELETE FROM t WHERE grp <= 1000"); });
         if (E->Count("grp <= 1000") != 0) throw std::runtime_error("rows left after DELETE");
         std::vector<int64_t> Back;
         for (int64_t I = 1; I <= N; ++I)
           if (Group(I) <= 1000) Back.push_back(I);
         E->Insert(Back, true);
         return S;
       }},
      {"auto", "2,000 autocommit INSERTs, flush not forced", [](int64_t) { return int64_t{AutoInserts}; },
       [](const TEngineFactory& Make, int64_t N) { return AutoInsert(Make, N, false); }},
      {"autosync", "2,000 autocommit INSERTs, forced flush", [](int64_t) { return int64_t{AutoInserts}; },
       [](const TEngineFactory& Make, int64_t N) { return AutoInsert(Make, N, true); }},
      {"four", "4 processes x 500 durable one-row INSERTs",
       [](int64_t) { return int64_t{ProcessCount} * InsertsPerProcess; },
       [](const TEngineFactory& Make, int64_t N) {
         TVXLBenchProcesses Children(ProcessCount, [&](int32_t Process, const std::function<void()>& Ready) {
           std::unique_ptr<TShapeEngine> E = Make(true);
           std::vector<int64_t> One(1);
           Ready();
           for (int32_t I = 0; I < InsertsPerProcess; ++I) {
             One[0] = N + 1 + int64_t{Process} * InsertsPerProcess + I;
             E->Insert(One, false);
           }
           return true;
         });
         bool Ok = false;
         const double S = SecondsOf([&] { Ok = Children.Go(); });
         if (!Ok) throw std::runtime_error("a writing process failed");
         std::unique_ptr<TShapeEngine> E = Make(false);
         if (E->Count("id > " + std::to_string(N)) != int64_t{ProcessCount} * InsertsPerProcess)
           throw std::runtime_error("rows of the processes missing");
         E->Exec("DELETE FROM t WHERE id > " + std::to_string(N));
         return S;
       }},
      {"lookup", "SELECT x FROM t WHERE id = ?, warm", [](int64_t N) { return std::min(N, TimedLookups); },
       [](const TEngineFactory& Make, int64_t N) {
         return LookUps(Make, Scattered(N, N, 7919), Scattered(N, std::min(N, TimedLookups), 104729));
       }},
      {"cold", "SELECT x FROM t WHERE id = ?, 10,000 keys on a cold cache",
       [](int64_t N) { return std::min(N, ColdLookups); },
       [](const TEngineFactory& Make, int64_t N) {
         return LookUps(Make, {}, Scattered(N, std::min(N, ColdLookups), 7919));
       }},
      {"range", "200 x SELECT COUNT(*), SUM(x) FROM t WHERE id BETWEEN lo AND lo + 999",
       [](int64_t N) { return RangeQueries * std::min(N, RangeWidth); },
       [](const TEngineFactory& Make, int64_t N) { return KeyRanges(Make, N, RangeQueries, RangeWidth, false); }},
      {"live", "200 x SELECT id, x FROM t WHERE id BETWEEN lo AND lo + 99, rows read one by one",
       [](int64_t N) { return LiveQueries * std::min(N, LiveWidth); },
       [](const TEngineFactory& Make, int64_t N) { return KeyRanges(Make, N, LiveQueries, LiveWidth, true); }},
      {"txjoin", "r JOIN t q ON q.id BETWEEN r.lo AND r.hi after UPDATE of a tenth of t, same transaction",
       [](int64_t N) { return RangeQueries * std::min(N, RangeWidth); },
       [](const TEngineFactory& Make, int64_t N) { return RangesInTransaction(Make, N, true); }},
      {"txexists", "200 x EXISTS (... q.id BETWEEN r.lo AND r.hi AND q.x < 0) after UPDATE, same transaction",
       [](int64_t N) { return RangeQueries * std::min(N, RangeWidth); },
       [](const TEngineFactory& Make, int64_t N) { return RangesInTransaction(Make, N, false); }},
  };
  static const std::vector<TShape> WithCorrelated = [] {
    std::vector<TShape> All = List;
    // Each correlated shape with BETWEEN, then with two comparisons (its
    // name ended by "2").
    static std::vector<std::string> Names, Titles;
    for (const TCorrelated& C : CorrelatedShapes)
      for (const bool Two : {false, true}) {
        Names.push_back(std::string(C.Name) + (Two ? "2" : ""));
        Titles.push_back(std::string(C.Title) + (Two ? ", as >= and <=" : ""));
      }
    size_t I = 0;
    for (const TCorrelated& C : CorrelatedShapes)
      for (const bool Two : {false, true}) {
        All.push_back({Names[I].c_str(), Titles[I].c_str(),
                       [](int64_t N) { return RangeQueries * std::min(N, RangeWidth); },
                       [&C, Two](const TEngineFactory& Make, int64_t N) { return CorrelatedRanges(Make, N, C, Two); }});
        ++I;
      }
    AddInListShapes(All);
    for (const TRangeJoin& J : RangeJoinShapes)
      All.push_back({J.Name, J.Title, [](int64_t N) { return JoinRanges * std::min(N, RangeWidth); },
                     [&J](const TEngineFactory& Make, int64_t N) { return RangeJoin(Make, N, J); }});
    All.push_back({"leftreq",
                   "COUNT(*) FROM o WHERE o.id IN (SELECT p.k FROM p LEFT JOIN q ON q.k = p.m WHERE q.id = o.x), "
                   "1,000 rows of o and q",
                   [](int64_t N) { return std::min(N, LeftRows); }, LeftJoinRequired});
    return All;
  }();
  return WithCorrelated;
}

struct TOutcome {
  double Seconds = -1;
  double PeakMB = 0;
  std::string Error;
  int64_t Instructions = -1;
  int64_t Reads = -1;
};

// Runs one shape in a child process: its seconds (or error) and its peak
// resident size up to the end of the timed part come back through a pipe.
TOutcome InChild(const std::function<double()>& Body) {
  int Pipe[2];
  if (::pipe(Pipe) != 0) return {-1, 0, "pipe"};
  std::fflush(stdout);
  const pid_t Pid = ::fork();
  if (Pid == 0) {
    ::close(Pipe[0]);
    double S = -1;
    char Message[256] = {};
    try {
      S = Body();
    } catch (const std::exception& E) {
      std::snprintf(Message, sizeof Message, "%s", E.what());
    } catch (...) {
      std::snprintf(Message, sizeof Message, "unknown error");
    }
    (void)!::write(Pipe[1], &S, sizeof S);
    (void)!::write(Pipe[1], &TimedPeakKB, sizeof TimedPeakKB);
    (void)!::write(Pipe[1], &TimedInstructions, sizeof TimedInstructions);
    (void)!::write(Pipe[1], &TimedReads, sizeof TimedReads);
    (void)!::write(Pipe[1], Message, sizeof Message);
    ::_exit(S >= 0 ? 0 : 1);
  }
  ::close(Pipe[1]);
  TOutcome Out;
  char Message[256] = {};
  long PeakKB = 0;
  if (Pid < 0 || ::read(Pipe[0], &Out.Seconds, sizeof Out.Seconds) != sizeof Out.Seconds ||
      ::read(Pipe[0], &PeakKB, sizeof PeakKB) != sizeof PeakKB ||
      ::read(Pipe[0], &Out.Instructions, sizeof Out.Instructions) != sizeof Out.Instructions ||
      ::read(Pipe[0], &Out.Reads, sizeof Out.Reads) != sizeof Out.Reads)
    Out.Seconds = -1;
  if (Pid > 0 && ::read(Pipe[0], Message, sizeof Message) == sizeof Message) Out.Error = std::string(Message, strnlen(Message, sizeof Message));
  ::close(Pipe[0]);
  if (Pid > 0) {
    int Status = 0;
    struct rusage Usage {};
    ::wait4(Pid, &Status, 0, &Usage);
    Out.PeakMB = static_cast<double>(PeakKB > 0 ? PeakKB : Usage.ru_maxrss) / 1024.0;
    if (Out.Seconds >= 0 && !(WIFEXITED(Status) && WEXITSTATUS(Status) == 0)) Out.Seconds = -1;
  }
  if (Out.Seconds < 0 && Out.Error.empty()) Out.Error = "the run failed";
  return Out;
}

struct TSummary {
  double Seconds = -1;
  double PeakMB = 0;
  std::string Error;
  int64_t Instructions = -1;  // of the median run
  int64_t Reads = -1;         // read calls of the median run
};

TSummary Median(std::vector<TOutcome> Runs) {
  TSummary S;
  for (const TOutcome& R : Runs)
    if (R.Seconds < 0) {
      S.Error = R.Error;
      return S;
    }
  std::sort(Runs.begin(), Runs.end(), [](const TOutcome& A, const TOutcome& B) { return A.Seconds < B.Seconds; });
  S.Seconds = Runs[Runs.size() / 2].Seconds;
  S.Instructions = Runs[Runs.size() / 2].Instructions;
  S.Reads = Runs[Runs.size() / 2].Reads;
  for (const TOutcome& R : Runs) S.PeakMB = std::max(S.PeakMB, R.PeakMB);
  return S;
}

std::string Rate(const TSummary& S, int64_t Units) {
  if (S.Seconds < 0) return "failed";
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.0f/s", S.Seconds > 0 ? static_cast<double>(Units) / S.Seconds : 0.0);
  return Text;
}

// One printed row, kept for the target lines.
struct TMeasured {
  std::string Shape;
  int64_t Rows = 0;
  int64_t Units = 0;
  TSummary SQLite, Vexalon;
};

const TMeasured* FindMeasured(const std::vector<TMeasured>& All, const std::string& Shape, int64_t Rows) {
  for (const TMeasured& M : All)
    if (M.Shape == Shape && M.Rows == Rows && M.SQLite.Seconds > 0 && M.Vexalon.Seconds > 0) return &M;
  return nullptr;
}

std::string PerRow(double Total, int64_t Units, const char* Format) {
  if (Total < 0 || Units <= 0) return "n/a";
  char Text[32];
  std::snprintf(Text, sizeof Text, Format, Total / static_cast<double>(Units));
  return Text;
}

std::string Ratio(double A, double B) {
  if (A <= 0 || B <= 0) return "n/a";
  char Text[16];
  std::snprintf(Text, sizeof Text, "%.2f", A / B);
  return Text;
}

// The cost of one row of each shape's timed part (rows written, deleted or
// looked up; commits of the autocommit shapes), wall time and instructions
// side by side, and how each grows from the smallest size to the largest:
// a cost that is linear in the work stays flat per row. The read calls
// (read and pread) of the whole timed part beside them.
void PrintPerRow(const std::vector<TMeasured>& All, const std::vector<int64_t>& Sizes) {
  std::printf("\nper-row cost of the timed part (instructions: %s; ratio above 1: Vexalon cheaper)\n",
              TVXLInstructionCount::Source());
  std::printf("%-8s %8s %10s %12s %10s %12s %7s %7s %9s %9s\n", "shape", "rows", "sqlite us", "sqlite ins",
              "vexalon us", "vexalon ins", "wall", "ins", "sqlite rd", "vexalon rd");
  for (const TMeasured& M : All) {
    const double SI = static_cast<double>(M.SQLite.Instructions), VI = static_cast<double>(M.Vexalon.Instructions);
    std::printf("%-8s %8lld %10s %12s %10s %12s %7s %7s %9lld %9lld\n", M.Shape.c_str(),
                static_cast<long long>(M.Rows), PerRow(M.SQLite.Seconds * 1e6, M.Units, "%.2f").c_str(),
                PerRow(SI, M.Units, "%.0f").c_str(), PerRow(M.Vexalon.Seconds * 1e6, M.Units, "%.2f").c_str(),
                PerRow(VI, M.Units, "%.0f").c_str(), Ratio(M.SQLite.Seconds, M.Vexalon.Seconds).c_str(),
                Ratio(SI, VI).c_str(), static_cast<long long>(M.SQLite.Reads),
                static_cast<long long>(M.Vexalon.Reads));
  }
  if (Sizes.size() < 2) return;
  const int64_t Small = *std::min_element(Sizes.begin(), Sizes.end());
  const int64_t Large = *std::max_element(Sizes.begin(), Sizes.end());
  std::printf("growth of the per-row cost from %lld to %lld rows (1.00: flat)\n", static_cast<long long>(Small),
              static_cast<long long>(Large));
  for (const TShape& Shape : Shapes()) {
    const TMeasured* A = FindMeasured(All, Shape.Name, Small);
    const TMeasured* B = FindMeasured(All, Shape.Name, Large);
    if (!A || !B) continue;
    auto Growth = [&](double CostA, double CostB) {
      if (CostA <= 0 || CostB <= 0) return std::string("n/a");
      return Ratio(CostB / static_cast<double>(B->Units), CostA / static_cast<double>(A->Units));
    };
    std::printf("  %-8s sqlite wall x%s ins x%s   vexalon wall x%s ins x%s\n", Shape.Name,
                Growth(A->SQLite.Seconds, B->SQLite.Seconds).c_str(),
                Growth(static_cast<double>(A->SQLite.Instructions), static_cast<double>(B->SQLite.Instructions)).c_str(),
                Growth(A->Vexalon.Seconds, B->Vexalon.Seconds).c_str(),
                Growth(static_cast<double>(A->Vexalon.Instructions), static_cast<double>(B->Vexalon.Instructions)).c_str());
  }
}

const char* Verdict(bool Met) { return Met ? "met" : "MISSED"; }

// The goals of the write path, checked against what was measured: linear
// growth of UPDATE and DELETE and at least SQLite's throughput at 200k rows,
// INSERT at least SQLite's, a 1M-row insert within the cache plus 64 MB.
void PrintTargets(const std::vector<TMeasured>& All, const std::vector<int64_t>& Sizes) {
  std::printf("\ntargets\n");
  std::vector<int64_t> Sorted = Sizes;
  std::sort(Sorted.begin(), Sorted.end());
  for (const char* Shape : {"update", "delete"}) {
    for (size_t I = 1; I < Sorted.size(); ++I) {
      const TMeasured* A = FindMeasured(All, Shape, Sorted[I - 1]);
      const TMeasured* B = FindMeasured(All, Shape, Sorted[I]);
      if (!A || !B) continue;
      const double Work = static_cast<double>(B->Units) / static_cast<double>(A->Units);
      const double Time = B->Vexalon.Seconds / A->Vexalon.Seconds;
      // A quarter over the growth of the work is left to noise.
      std::printf("  %-6s linear %lld -> %lld rows: rows touched x%.2f, time x%.2f: %s\n", Shape,
                  static_cast<long long>(A->Rows), static_cast<long long>(B->Rows), Work, Time,
                  Verdict(Time <= Work * 1.25));
    }
    if (const TMeasured* M = FindMeasured(All, Shape, 200000)) {
      const double Ratio = M->SQLite.Seconds / M->Vexalon.Seconds;
      std::printf("  %-6s at 200000 rows at least SQLite's throughput: ratio %.2f: %s\n", Shape, Ratio,
                  Verdict(Ratio >= 1.0));
    }
  }
  for (const int64_t N : Sorted)
    if (const TMeasured* M = FindMeasured(All, "insert", N)) {
      const double Ratio = M->SQLite.Seconds / M->Vexalon.Seconds;
      std::printf("  insert at %lld rows at least SQLite's throughput: ratio %.2f: %s\n", static_cast<long long>(N),
                  Ratio, Verdict(Ratio >= 1.0));
    }
  if (const TMeasured* M = FindMeasured(All, "insert", 1000000)) {
    const double Bound = static_cast<double>(ShapeCache >> 20) + 64.0;
    std::printf("  insert of 1000000 rows peak RSS within %.0f MB (cache + 64 MB): %.0f MB: %s\n", Bound,
                M->Vexalon.PeakMB, Verdict(M->Vexalon.PeakMB <= Bound));
  }
  std::printf("  four processes: W6 at SQL level at least 0.9 of the table level is printed by "
              "--workloads W6 --levels sqlite,table,sql\n");
}

}  // namespace

int RunWriteShapes(const std::string& Folder, const std::vector<int64_t>& Sizes,
                   const std::vector<std::string>& Chosen, int64_t Cache, int32_t Runs) {
  if (Cache > 0) ShapeCache = Cache;
  Repeats = std::max(1, Runs);
  bool Failed = false;
  std::vector<TMeasured> Measured;
  std::printf("write shapes at SQL level, %d runs each (median; peak RSS the largest of the runs), cache %lld MB\n",
              Repeats, static_cast<long long>(ShapeCache >> 20));
  for (const TShape& Shape : Shapes())
    if (Chosen.empty() || std::find(Chosen.begin(), Chosen.end(), Shape.Name) != Chosen.end())
      std::printf("  %-8s %s\n", Shape.Name, Shape.Title);
  std::printf("\n%-8s %8s %9s %12s %8s %9s %12s %8s %7s\n", "shape", "rows", "sqlite s", "sqlite", "RSS MB",
              "vexalon s", "vexalon", "RSS MB", "ratio");
  for (const int64_t N : Sizes) {
    const std::string SQLiteFolder = Folder + "/sqlite-" + std::to_string(N);
    const std::string VexalonFolder = Folder + "/vexalon-" + std::to_string(N);
    fs::create_directories(SQLiteFolder);
    fs::create_directories(VexalonFolder);
    const TEngineFactory MakeSQLite = [&](bool Durable) -> std::unique_ptr<TShapeEngine> {
      return std::make_unique<TSQLiteEngine>(SQLiteFolder, Durable);
    };
    const TEngineFactory MakeVexalon = [&](bool Durable) -> std::unique_ptr<TShapeEngine> {
      return std::make_unique<TVexalonEngine>(VexalonFolder, Durable);
    };
    bool Loaded = false;
    for (const TShape& Shape : Shapes()) {
      const bool Wanted = Chosen.empty() || std::find(Chosen.begin(), Chosen.end(), Shape.Name) != Chosen.end();
      const bool IsInsert = std::string(Shape.Name) == "insert";
      if (!Wanted && !(IsInsert && !Loaded)) continue;
      std::vector<TOutcome> SQLiteRuns, VexalonRuns;
      const std::string Label = std::string(Shape.Name) + " " + std::to_string(N);
      for (int32_t R = 0; R < (Wanted ? Repeats : 1); ++R) {
        TimedLabel = Label + " sqlite";
        SQLiteRuns.push_back(InChild([&] { return Shape.Run(MakeSQLite, N); }));
        TimedLabel = Label + " vexalon";
        VexalonRuns.push_back(InChild([&] { return Shape.Run(MakeVexalon, N); }));
      }
      if (IsInsert) Loaded = true;
      if (!Wanted) continue;
      const TSummary S = Median(SQLiteRuns), V = Median(VexalonRuns);
      const int64_t Units = Shape.Units(N);
      Measured.push_back(TMeasured{Shape.Name, N, Units, S, V});
      char Ratio[16] = "n/a";
      if (S.Seconds > 0 && V.Seconds > 0) std::snprintf(Ratio, sizeof Ratio, "%.2f", S.Seconds / V.Seconds);
      std::printf("%-8s %8lld %9.3f %12s %8.0f %9.3f %12s %8.0f %7s\n", Shape.Name, static_cast<long long>(N),
                  S.Seconds, Rate(S, Units).c_str(), S.PeakMB, V.Seconds, Rate(V, Units).c_str(), V.PeakMB, Ratio);
      std::fflush(stdout);
      for (const TSummary* X : {&S, &V})
        if (!X->Error.empty()) {
          std::printf("  %s: %s\n", X == &S ? "sqlite" : "vexalon", X->Error.c_str());
          Failed = true;
        }
    }
  }
  PrintPerRow(Measured, Sizes);
  PrintTargets(Measured, Sizes);
  return Failed ? 1 : 0;
}

}  // namespace vxl::bench
