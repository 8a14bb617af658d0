// SQLite's side of every workload: WAL journal, synchronous FULL, the
// workload's cache size, one database file in the level's folder. Statements
// are prepared once per connection, as on Vexalon's SQL side.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "processes.h"
#include "workload.h"

namespace vxl::bench {

namespace {

// Declared ahead because each class needs the other: TDatabase keeps statements by pointer, and
// TStatement calls into TDatabase. The TDatabase members that need the whole of TStatement are
// defined after it.
class TStatement;

// One connection, closed by the destructor.
class TDatabase {
 public:
  explicit TDatabase(const TVXLBenchContext& Context) {
    const std::string Path = Context.Folder + "/bench.db";
    if (sqlite3_open_v2(Path.c_str(), &Db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
      Fail("open");
    sqlite3_busy_timeout(Db_, 60000);
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=FULL");
    // A negative cache_size is a size in KiB, a positive one a count of pages: 8,388,608 bytes
    // give -8192, a cache of 8 MiB.
    Exec("PRAGMA cache_size=-" + std::to_string(Context.CacheBytes / 1024));
  }
  TDatabase(const TDatabase&) = delete;
  TDatabase& operator=(const TDatabase&) = delete;
  ~TDatabase();

  void Exec(const std::string& Sql) {
    char* Message = nullptr;
    if (sqlite3_exec(Db_, Sql.c_str(), nullptr, nullptr, &Message) != SQLITE_OK) {
      const std::string Text = Message != nullptr ? Message : "?";
      sqlite3_free(Message);
      throw std::runtime_error(Sql + ": " + Text);
    }
  }
  // The first column of the first row of Sql; 0 without a row.
  int64_t Value(const std::string& Sql);
  // Sql prepared on first use and kept for the connection's life.
  TStatement& Statement(const char* Sql);
  // sqlite3_errmsg tells of the latest call on the connection, so Fail must directly follow the
  // call that failed.
  [[noreturn]] void Fail(const std::string& What) const {
    throw std::runtime_error(What + ": " + sqlite3_errmsg(Db_));
  }
  sqlite3* Handle() const { return Db_; }

 private:
  sqlite3* Db_ = nullptr;
  // Keyed by the text itself, so equal SQL from different places on one connection shares one
  // statement.
  std::map<std::string, std::unique_ptr<TStatement>> Statements_;
};

// One prepared statement, run again and again.
class TStatement {
 public:
  TStatement(TDatabase& Db, const char* Sql) : Db_(Db) {
    if (sqlite3_prepare_v2(Db.Handle(), Sql, -1, &Stmt_, nullptr) != SQLITE_OK) Db.Fail(Sql);
  }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;
  ~TStatement() { sqlite3_finalize(Stmt_); }

  TStatement& Bind(int Index, int64_t Value) {
    sqlite3_bind_int64(Stmt_, Index, Value);
    return *this;
  }
  // SQLITE_STATIC makes SQLite keep the pointer without copying, so the caller's text must stay
  // alive and unchanged for as long as the statement is stepped with it.
  TStatement& Bind(int Index, std::string_view Text) {
    sqlite3_bind_text(Stmt_, Index, Text.data(), static_cast<int>(Text.size()), SQLITE_STATIC);
    return *this;
  }
  // The next row; False at the end.
  bool Step() {
    const int Rc = sqlite3_step(Stmt_);
    if (Rc == SQLITE_ROW) return true;
    if (Rc != SQLITE_DONE) Db_.Fail("step");
    return false;
  }
  // Runs a statement that returns no row, ready for the next binding.
  void Run() {
    // Without the reset SQLite would refuse the next Bind. A reset keeps the old bindings until
    // they are replaced.
    Step();
    Reset();
  }
  void Reset() { sqlite3_reset(Stmt_); }
  int64_t Int(int Column) const { return sqlite3_column_int64(Stmt_, Column); }
  int Bytes(int Column) const { return sqlite3_column_bytes(Stmt_, Column); }

 private:
  TDatabase& Db_;
  sqlite3_stmt* Stmt_ = nullptr;
};

int64_t TDatabase::Value(const std::string& Sql) {
  TStatement S(*this, Sql.c_str());
  return S.Step() ? S.Int(0) : 0;
}

TDatabase::~TDatabase() {
  // Statements are finalized while the connection is still open; left to the member's own
  // destruction they would go after the close.
  Statements_.clear();
  sqlite3_close_v2(Db_);
}

TStatement& TDatabase::Statement(const char* Sql) {
  // The first use inserts an empty pointer. If preparing throws, it stays empty and a later call
  // tries again.
  std::unique_ptr<TStatement>& S = Statements_[Sql];
  if (!S) S = std::make_unique<TStatement>(*this, Sql);
  return *S;
}

// The seconds Body takes.
template <typename TBody>
double Timed(TBody Body) {
  const auto Start = std::chrono::steady_clock::now();
  Body();
  return std::max(std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count(), 1e-9);
}

constexpr const char* CreateTable = "CREATE TABLE t(a INTEGER PRIMARY KEY, b INTEGER, c TEXT)";
constexpr const char* InsertRow = "INSERT INTO t(a, b, c) VALUES (?, ?, ?)";

void InsertAll(TDatabase& Db, const TVXLBenchData& Data, const std::vector<int64_t>& Keys) {
  TStatement Insert(Db, InsertRow);
  std::string C;
  // One transaction around all rows means one durable commit; without it every insert would commit
  // and sync on its own.
  Db.Exec("BEGIN");
  for (const int64_t Key : Keys) Insert.Bind(1, Key).Bind(2, Data.B(Key)).Bind(3, Data.C(Key, C)).Run();
  Db.Exec("COMMIT");
}

// The table of W1 when it is not there already (a run without W1).
void EnsureTable(TDatabase& Db, const TVXLBenchData& Data) {
  // Only keys up to Rows are counted, so rows that W6 added above them do not spoil the match:
  // with 1,000 rows loaded and 200 added, the count is still 1,000 and the table stays. A shorter
  // table is dropped, indexes included, and loaded anew. Values are not compared, so b as raised
  // by W5 stays.
  const bool Exists = Db.Value("SELECT count(*) FROM sqlite_master WHERE name = 't'") > 0;
  if (Exists && Db.Value("SELECT count(*) FROM t WHERE a <= " + std::to_string(Data.Rows())) == Data.Rows()) return;
  Db.Exec("DROP TABLE IF EXISTS t");
  Db.Exec(CreateTable);
  InsertAll(Db, Data, Data.InsertOrder());
}

// A run on one connection: Setup (untimed) then Body (timed), each a
// function of the open database.
template <typename TBody>
class TRun : public TVXLBenchRun {
 public:
  TRun(const TVXLBenchContext& Context, TBody Body) : Db_(Context), Body_(std::move(Body)) {}
  // Body_ is a member, so a mutable lambda keeps its state between runs: W3 counts its runs that
  // way.
  TVXLBenchResult Execute() override { return Body_(Db_); }
  TDatabase& Db() { return Db_; }

 private:
  TDatabase Db_;
  TBody Body_;
};

template <typename TSetup, typename TBody>
std::unique_ptr<TVXLBenchRun> MakeRun(const TVXLBenchContext& Context, TSetup Setup, TBody Body) {
  auto Run = std::make_unique<TRun<TBody>>(Context, std::move(Body));
  // Setup uses the connection that Body will get, so settings that belong to a connection, such as
  // case_sensitive_like, still hold when Body runs.
  Setup(Run->Db());
  return Run;
}

std::unique_ptr<TVXLBenchRun> PrepareW1(const TVXLBenchContext& Context) {
  // The old files go before MakeRun opens the database; a write-ahead log must not be left beside
  // a new database file.
  for (const char* Suffix : {"", "-wal", "-shm"}) std::remove((Context.Folder + "/bench.db" + Suffix).c_str());
  const TVXLBenchData& Data = Context.Data;
  return MakeRun(
      Context, [](TDatabase&) {},
      [&Data](TDatabase& Db) {
        Db.Exec("DROP TABLE IF EXISTS t");
        Db.Exec(CreateTable);
        TVXLBenchResult R{Data.Rows(), 0};
        R.Seconds = Timed([&] { InsertAll(Db, Data, Data.InsertOrder()); });
        return R;
      });
}

std::unique_ptr<TVXLBenchRun> PrepareW2(const TVXLBenchContext& Context) {
  const TVXLBenchData& Data = Context.Data;
  return MakeRun(
      Context, [&Data](TDatabase& Db) { EnsureTable(Db, Data); },
      [&Data](TDatabase& Db) {
        TStatement& Select = Db.Statement("SELECT b FROM t WHERE a = ?");
        int64_t Sum = 0;
        for (const int64_t Key : Data.LookupOrder()) {
          Select.Bind(1, Key);
          if (Select.Step()) Sum += Select.Int(0);
          Select.Reset();
        }
        return TVXLBenchResult{Data.Rows(), Sum};
      });
}

// Cold: the scan as it stands. Long: the same lower bound on b, new each
// run, as Vexalon's SQL side binds, so that both sides test every row.
std::unique_ptr<TVXLBenchRun> PrepareW3(const TVXLBenchContext& Context) {
  const TVXLBenchData& Data = Context.Data;
  const bool Bounded = Context.Mode == TVXLBenchMode::LongLived;
  return MakeRun(
      Context, [&Data](TDatabase& Db) { EnsureTable(Db, Data); },
      [&Data, Bounded, Run = int64_t{0}](TDatabase& Db) mutable {
        TStatement& Scan = Db.Statement(Bounded ? "SELECT SUM(b), SUM(LENGTH(c)) FROM t WHERE b > ?"
                                                : "SELECT SUM(b), SUM(LENGTH(c)) FROM t");
        if (Bounded) Scan.Bind(1, ScanBound(Run++));
        Scan.Step();
        const TVXLBenchResult R{Data.Rows(), Scan.Int(0) + Scan.Int(1)};
        Scan.Reset();
        return R;
      });
}

// W4a and W4c: the index is dropped (untimed) when there, then built.
std::unique_ptr<TVXLBenchRun> PrepareIndexBuild(const TVXLBenchContext& Context, const std::string& Name,
                                                const std::string& Column) {
  const TVXLBenchData& Data = Context.Data;
  return MakeRun(
      Context, [&Data](TDatabase& Db) { EnsureTable(Db, Data); },
      [&Data, Name, Column](TDatabase& Db) {
        // Name and Column are captured by value, since the lambda outlives the arguments. The drop
        // stays outside Timed, so only the build counts.
        Db.Exec("DROP INDEX IF EXISTS " + Name);
        TVXLBenchResult R{Data.Rows(), 0};
        R.Seconds = Timed([&] { Db.Exec("CREATE INDEX " + Name + " ON t(" + Column + ")"); });
        return R;
      });
}

std::unique_ptr<TVXLBenchRun> PrepareW4b(const TVXLBenchContext& Context) {
  const TVXLBenchData& Data = Context.Data;
  return MakeRun(
      Context,
      [&Data](TDatabase& Db) {
        EnsureTable(Db, Data);
        Db.Exec("CREATE INDEX IF NOT EXISTS tb ON t(b)");
      },
      [&Data](TDatabase& Db) {
        // The index tb holds b but not c, so with that index MAX(c) makes each matching entry
        // fetch its table row.
        TStatement& Range = Db.Statement("SELECT COUNT(*), MAX(c) FROM t WHERE b BETWEEN ? AND ?");
        int64_t Rows = 0;
        for (int32_t I = 0; I < RangeCount; ++I) {
          const int64_t Low = Data.RangeLow(I);
          // BETWEEN includes both ends, hence the - 1: a low of 500 and a width of 100 cover 500
          // to 599, exactly 100 values.
          Range.Bind(1, Low).Bind(2, Low + Data.RangeWidth() - 1);
          if (Range.Step()) Rows += Range.Int(0);
          Range.Reset();
        }
        return TVXLBenchResult{Rows, Rows};
      });
}

// W7: LIKE with a prefix pattern over an index of c; the comparison is
// made case-sensitive, as Vexalon's is, so that the index serves it.
std::unique_ptr<TVXLBenchRun> PrepareW7(const TVXLBenchContext& Context, bool Bound) {
  const TVXLBenchData& Data = Context.Data;
  return MakeRun(
      Context,
      [&Data](TDatabase& Db) {
        EnsureTable(Db, Data);
        // Set before the LIKE statements are prepared: with SQLite's default case-insensitive
        // LIKE, the ordinary index on c could not narrow the search.
        Db.Exec("PRAGMA case_sensitive_like=ON");
        Db.Exec("CREATE INDEX IF NOT EXISTS tc ON t(c)");
      },
      [&Data, Bound](TDatabase& Db) {
        int64_t Rows = 0;
        TStatement& Like = Db.Statement("SELECT COUNT(*) FROM t WHERE c LIKE ?");
        for (int32_t I = 0; I < PatternCount; ++I) {
          const std::string P = Data.Pattern(I);
          if (Bound) {
            Like.Bind(1, std::string_view(P));
            if (Like.Step()) Rows += Like.Int(0);
            Like.Reset();
          } else {
            // Here each pattern becomes its own SQL text, prepared and finalized within the pass,
            // so the work includes parsing and planning every query. A pattern must hold no single
            // quote.
            const std::string Sql = "SELECT COUNT(*) FROM t WHERE c LIKE '" + P + "'";
            TStatement Literal(Db, Sql.c_str());
            if (Literal.Step()) Rows += Literal.Int(0);
          }
        }
        return TVXLBenchResult{PatternCount, Rows};
      });
}

// W7c: the patterns written in, with no index of c: each query reads the
// whole table and tests every row's c.
std::unique_ptr<TVXLBenchRun> PrepareW7c(const TVXLBenchContext& Context) {
  const TVXLBenchData& Data = Context.Data;
  return MakeRun(
      Context,
      [&Data](TDatabase& Db) {
        EnsureTable(Db, Data);
        Db.Exec("PRAGMA case_sensitive_like=ON");
        Db.Exec("DROP INDEX IF EXISTS tc");
      },
      [&Data](TDatabase& Db) {
        int64_t Rows = 0;
        for (int32_t I = 0; I < ScanPatternCount; ++I) {
          const std::string Sql = "SELECT COUNT(*) FROM t WHERE c LIKE '" + Data.Pattern(I) + "'";
          TStatement Literal(Db, Sql.c_str());
          if (Literal.Step()) Rows += Literal.Int(0);
        }
        // The unit is a row tested: 5 patterns over 1,000 rows would count as 5,000.
        return TVXLBenchResult{ScanPatternCount * Data.Rows(), Rows};
      });
}

std::unique_ptr<TVXLBenchRun> PrepareW5(const TVXLBenchContext& Context) {
  const TVXLBenchData& Data = Context.Data;
  return MakeRun(
      Context, [&Data](TDatabase& Db) { EnsureTable(Db, Data); },
      [&Data](TDatabase& Db) {
        TStatement& Update = Db.Statement("UPDATE t SET b = b + 1 WHERE a = ?");
        // No BEGIN surrounds the loop, so each Run commits by itself and waits for the log to be
        // synced under synchronous FULL.
        for (int32_t I = 0; I < UpdateCount; ++I) Update.Bind(1, Data.UpdateKey(I)).Run();
        return TVXLBenchResult{UpdateCount, 0};
      });
}

// W6: the children insert, each row its own durable transaction; the check
// counts the rows that arrived.
class TW6Run : public TVXLBenchRun {
 public:
  explicit TW6Run(const TVXLBenchContext& Context) : Context_(Context) {
    {
      // The inner block closes this connection before the fork below, as SQLite forbids carrying
      // an open one into a child process.
      TDatabase Db(Context);
      EnsureTable(Db, Context.Data);
      Db.Exec("DELETE FROM t WHERE a > " + std::to_string(Context.Data.Rows()));
    }
    Children_ = std::make_unique<TVXLBenchProcesses>(
        ProcessCount, [this](int32_t Process, const std::function<void()>& Ready) {
          // Each child opens its own connection and prepares its statement before Ready, so
          // neither is part of the work Go releases. An exception, such as one after a busy
          // timeout, ends the child with exit code 1 and makes Go answer False.
          TDatabase Db(Context_);
          TStatement Insert(Db, InsertRow);
          std::string C;
          Ready();
          for (int32_t I = 0; I < InsertsPerProcess; ++I) {
            // NewKey must give every process its own keys, above Rows: a shared one would violate
            // the primary key, and a lower one would escape the count in Execute.
            const int64_t Key = Context_.Data.NewKey(Process, I);
            Insert.Bind(1, Key).Bind(2, Context_.Data.B(Key)).Bind(3, Context_.Data.C(Key, C)).Run();
          }
          return true;
        });
  }

  TVXLBenchResult Execute() override {
    // Go empties its list of children, so a second Execute on the same object would throw.
    if (!Children_->Go()) throw std::runtime_error("a writing process failed");
    TDatabase Db(Context_);
    const int64_t Arrived = Db.Value("SELECT count(*) FROM t WHERE a > " + std::to_string(Context_.Data.Rows()));
    return TVXLBenchResult{ProcessCount * InsertsPerProcess, Arrived};
  }

 private:
  TVXLBenchContext Context_;
  std::unique_ptr<TVXLBenchProcesses> Children_;
};

// The initializer makes the registrations at program start. A lambda stands where more than the
// context has to be passed, or where the run is constructed directly.
const bool Registered = [] {
  RegisterSide({SQLiteLevel, "W1", PrepareW1});
  RegisterSide({SQLiteLevel, "W2", PrepareW2});
  RegisterSide({SQLiteLevel, "W3", PrepareW3});
  RegisterSide({SQLiteLevel, "W4a", [](const TVXLBenchContext& C) { return PrepareIndexBuild(C, "tb", "b"); }});
  RegisterSide({SQLiteLevel, "W4c", [](const TVXLBenchContext& C) { return PrepareIndexBuild(C, "tc", "c"); }});
  RegisterSide({SQLiteLevel, "W4b", PrepareW4b});
  RegisterSide({SQLiteLevel, "W5", PrepareW5});
  RegisterSide({SQLiteLevel, "W7a", [](const TVXLBenchContext& C) { return PrepareW7(C, false); }});
  RegisterSide({SQLiteLevel, "W7b", [](const TVXLBenchContext& C) { return PrepareW7(C, true); }});
  RegisterSide({SQLiteLevel, "W7c", PrepareW7c});
  RegisterSide({SQLiteLevel, "W6", [](const TVXLBenchContext& C) { return std::make_unique<TW6Run>(C); }});
  return true;
}();

}  // namespace

}  // namespace vxl::bench
