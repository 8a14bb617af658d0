// The join and grouping workloads, J1 to J4, on SQLite and at Vexalon's SQL level.
//
// J1 and J2 join a fact table f (one row per row of the run) to a dimension
// d with a twentieth as many rows, on d's primary key; J1 groups the join by
// a column of d, J2 aggregates it without grouping, J4 groups f alone by
// one of its columns (1,000 groups). J3 joins three small
// tables (120, 1,500 and 1,000 rows) on columns without an index, 180,000
// combinations, and keeps those for which a correlated EXISTS over a fourth
// table finds a row (none do); J3b is the same with indexes on the join and
// sub-query columns. J5a joins eight tables of ten rows (each a key aK and
// a column bK) by equalities in its WHERE clause, a chain from the one row
// of t1 that a1 = 7 picks; J5b is the same query written with JOIN ... ON.
// The tables are made untimed; each query runs three times and the median
// time counts.
//
// Both engines are driven through one small interface, so that the SQL and
// the data are the same on each side.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/vxlcursor.h"
#include "model/vxlstmtmgr.h"
#include "sqlsession.h"
#include "workload.h"

namespace vxl::bench {
namespace {

// What the workloads need of an engine.
class TJoinEngine {
 public:
  virtual ~TJoinEngine() = default;
  virtual void Exec(const std::string& SQL) = 0;
  // Inserts Rows (each a list of integers) into Table's columns Columns in
  // one transaction.
  virtual void InsertAll(const std::string& Table, const std::vector<std::string>& Columns,
                         const std::vector<std::vector<int64_t>>& Rows) = 0;
  // Runs a query and answers its row count; Sum adds up every integer of
  // every row (NULL as 0).
  virtual int64_t Query(const std::string& SQL, int64_t& Sum) = 0;
  virtual bool HasTable(const std::string& Name) = 0;
  // What CREATE TABLE ends with: the cache sizes of the run.
  virtual std::string TableOptions() const { return ""; }
};

// INSERT INTO Table (Columns) VALUES (?, ...): one parameter a column.
std::string InsertText(const std::string& Table, const std::vector<std::string>& Columns) {
  std::string SQL = "INSERT INTO " + Table + " (";
  std::string Marks;
  for (size_t I = 0; I < Columns.size(); ++I) {
    SQL += (I ? ", " : "") + Columns[I];
    Marks += I ? ", ?" : "?";
  }
  return SQL + ") VALUES (" + Marks + ")";
}

// ---- SQLite ----

class TSQLiteEngine : public TJoinEngine {
 public:
  explicit TSQLiteEngine(const TVXLBenchContext& Context) {
    const std::string Path = Context.Folder + "/join.db";
    if (sqlite3_open_v2(Path.c_str(), &Db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
      Fail("open");
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=FULL");
    Exec("PRAGMA cache_size=-" + std::to_string(Context.CacheBytes / 1024));
  }
  ~TSQLiteEngine() override { sqlite3_close_v2(Db_); }

  void Exec(const std::string& SQL) override {
    char* Message = nullptr;
    if (sqlite3_exec(Db_, SQL.c_str(), nullptr, nullptr, &Message) != SQLITE_OK) {
      const std::string Text = Message != nullptr ? Message : "?";
      sqlite3_free(Message);
      throw std::runtime_error(SQL + ": " + Text);
    }
  }
  void InsertAll(const std::string& Table, const std::vector<std::string>& Columns,
                 const std::vector<std::vector<int64_t>>& Rows) override {
    sqlite3_stmt* S = Prepare(InsertText(Table, Columns));
    Exec("BEGIN");
    for (const auto& Row : Rows) {
      for (size_t I = 0; I < Row.size(); ++I) sqlite3_bind_int64(S, static_cast<int>(I + 1), Row[I]);
      if (sqlite3_step(S) != SQLITE_DONE) Fail("insert");
      sqlite3_reset(S);
    }
    Exec("COMMIT");
    sqlite3_finalize(S);
  }
  int64_t Query(const std::string& SQL, int64_t& Sum) override {
    sqlite3_stmt* S = Prepare(SQL);
    int64_t Count = 0;
    int Rc;
    while ((Rc = sqlite3_step(S)) == SQLITE_ROW) {
      ++Count;
      for (int I = 0; I < sqlite3_column_count(S); ++I) Sum += sqlite3_column_int64(S, I);
    }
    sqlite3_finalize(S);
    if (Rc != SQLITE_DONE) Fail(SQL);
    return Count;
  }
  bool HasTable(const std::string& Name) override {
    int64_t Sum = 0;
    return Query("SELECT 1 FROM sqlite_master WHERE name = '" + Name + "'", Sum) > 0;
  }

 private:
  sqlite3_stmt* Prepare(const std::string& SQL) {
    sqlite3_stmt* S = nullptr;
    if (sqlite3_prepare_v2(Db_, SQL.c_str(), -1, &S, nullptr) != SQLITE_OK) Fail(SQL);
    return S;
  }
  [[noreturn]] void Fail(const std::string& What) const {
    throw std::runtime_error(What + ": " + sqlite3_errmsg(Db_));
  }
  sqlite3* Db_ = nullptr;
};

// ---- Vexalon, SQL level ----

// One logged-in session with the database "bench" open (made on first use
// in the level's configuration folder, as the other SQL-level runs do).
class TVexalonEngine : public TJoinEngine {
 public:
  explicit TVexalonEngine(const TVXLBenchContext& Context)
      : Connection_(Context.Folder + "/config", "BenchJoin", "bench", Context.Folder + "/sql", false),
        DB_(Connection_.DB()),
        Options_(CacheOptions(Context.CacheBytes)) {}
  std::string TableOptions() const override { return Options_; }

  void Exec(const std::string& SQL) override {
    std::unique_ptr<TVXLStatementManager> S(DB_.PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> R(S->Execute());
  }
  void InsertAll(const std::string& Table, const std::vector<std::string>& Columns,
                 const std::vector<std::vector<int64_t>>& Rows) override {
    std::unique_ptr<TVXLStatementManager> Insert(DB_.PrepareStatement(InsertText(Table, Columns)));
    TVXLParamValues& P = Insert->Params();
    DB_.StartTransaction({});
    for (const auto& Row : Rows) {
      for (size_t I = 0; I < Row.size(); ++I) P.GetValue(static_cast<int32_t>(I))->SetAsLargeInt(Row[I]);
      std::unique_ptr<TVXLCursor> R(Insert->Execute());
    }
    DB_.Commit(true, false);
  }
  int64_t Query(const std::string& SQL, int64_t& Sum) override {
    std::unique_ptr<TVXLStatementManager> S(DB_.PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> Cursor(S->Execute());
    if (!Cursor) throw std::runtime_error("the statement answered no result");
    std::unique_ptr<TVXLCursorRow> Row = Cursor->CreateRow();
    TVXLCursorColumns& Visible = Cursor->CursorColumns();
    std::vector<int32_t> Columns;
    for (int32_t I = 0; I < Visible.Count(); ++I) Columns.push_back(Visible.GetColumn(I)->GetSourceColumn()->Index());
    int64_t Count = 0;
    for (; !Cursor->GetEof(); Cursor->Next()) {
      Cursor->GetCurrentRow(*Row, false);
      ++Count;
      for (const int32_t C : Columns) {
        TVXLValue* V = Row->RowValues().GetValue(C);
        if (!V->GetIsNull()) Sum += V->GetAsLargeInt();
      }
    }
    Row.reset();
    S->CloseResult(Cursor.release());
    return Count;
  }
  bool HasTable(const std::string& Name) override {
    int64_t Sum = 0;
    Query("SELECT COUNT(*) FROM Information.Tables WHERE Name = '" + Name + "'", Sum);
    return Sum > 0;
  }

 private:
  TVXLBenchSQLSession Connection_;
  TVXLDatabaseManager& DB_;
  std::string Options_;
};

// ---- The workloads ----

// The tables of J1 and J2 for Rows fact rows (made when missing).
void EnsureStar(TJoinEngine& E, int64_t Rows) {
  const std::string Tag = "jf" + std::to_string(Rows);
  const std::string Dim = "jd" + std::to_string(Rows);
  if (E.HasTable(Tag)) return;
  const int64_t DimRows = std::max<int64_t>(Rows / 20, 1);
  E.Exec("CREATE TABLE " + Dim + " (k INTEGER NOT NULL, grp INTEGER, w INTEGER, PRIMARY KEY (k))" + E.TableOptions());
  E.Exec("CREATE TABLE " + Tag + " (id INTEGER NOT NULL, dk INTEGER, v INTEGER, PRIMARY KEY (id))" + E.TableOptions());
  std::vector<std::vector<int64_t>> Data;
  for (int64_t K = 0; K < DimRows; ++K) Data.push_back({K, K % 100, K % 7});
  E.InsertAll(Dim, {"k", "grp", "w"}, Data);
  Data.clear();
  // Keys of d scattered over the fact rows.
  for (int64_t I = 1; I <= Rows; ++I) Data.push_back({I, (I * 7919) % DimRows, I % 1000});
  E.InsertAll(Tag, {"id", "dk", "v"}, Data);
}

// The tables of J3 (with Indexed, the join and sub-query columns indexed).
void EnsureTriple(TJoinEngine& E, bool Indexed) {
  const std::string S = Indexed ? "i" : "n";
  if (E.HasTable("jx" + S)) return;
  E.Exec("CREATE TABLE jx" + S + " (id INTEGER NOT NULL, p INTEGER, PRIMARY KEY (id))" + E.TableOptions());
  E.Exec("CREATE TABLE jy" + S + " (id INTEGER NOT NULL, p INTEGER, q INTEGER, PRIMARY KEY (id))" + E.TableOptions());
  E.Exec("CREATE TABLE jz" + S + " (id INTEGER NOT NULL, q INTEGER, PRIMARY KEY (id))" + E.TableOptions());
  E.Exec("CREATE TABLE jw" + S + " (id INTEGER NOT NULL, xid INTEGER, flag INTEGER, PRIMARY KEY (id))" + E.TableOptions());
  std::vector<std::vector<int64_t>> Data;
  for (int64_t I = 1; I <= 120; ++I) Data.push_back({I, I % 10});
  E.InsertAll("jx" + S, {"id", "p"}, Data);
  Data.clear();
  for (int64_t I = 1; I <= 1500; ++I) Data.push_back({I, I % 10, I % 100});
  E.InsertAll("jy" + S, {"id", "p", "q"}, Data);
  Data.clear();
  for (int64_t I = 1; I <= 1000; ++I) Data.push_back({I, I % 100});
  E.InsertAll("jz" + S, {"id", "q"}, Data);
  Data.clear();
  for (int64_t I = 1; I <= 500; ++I) Data.push_back({I, I % 120 + 1, 0});
  E.InsertAll("jw" + S, {"id", "xid", "flag"}, Data);
  if (Indexed) {
    E.Exec("CREATE INDEX jyip ON jyi (p)");
    E.Exec("CREATE INDEX jziq ON jzi (q)");
    E.Exec("CREATE INDEX jwix ON jwi (xid)");
  }
}

// The eight tables of J5: bK is a permutation of the keys 1..10, so that
// each table of the chain matches one row of the next.
constexpr int32_t ChainTables = 8;

void EnsureChain(TJoinEngine& E) {
  if (E.HasTable("jc" + std::to_string(ChainTables))) return;
  for (int32_t T = 1; T <= ChainTables; ++T) {
    const std::string N = std::to_string(T);
    E.Exec("CREATE TABLE jc" + N + " (a" + N + " INTEGER NOT NULL, b" + N + " INTEGER, PRIMARY KEY (a" + N + "))" +
           E.TableOptions());
    std::vector<std::vector<int64_t>> Data;
    for (int64_t A = 1; A <= 10; ++A) Data.push_back({A, (A * 7 + T) % 10 + 1});
    E.InsertAll("jc" + N, {"a" + N, "b" + N}, Data);
  }
}

// Runs SQL three times; the median time counts and the rows and sums of
// the runs must agree.
class TQueryRun : public TVXLBenchRun {
 public:
  TQueryRun(std::unique_ptr<TJoinEngine> Engine, std::string SQL, int64_t Count)
      : Engine_(std::move(Engine)), SQL_(std::move(SQL)), Count_(Count) {}
  TVXLBenchResult Execute() override {
    std::vector<double> Times;
    int64_t Check = 0;
    for (int32_t Run = 0; Run < 3; ++Run) {
      int64_t Sum = 0;
      const auto Start = std::chrono::steady_clock::now();
      const int64_t Rows = Engine_->Query(SQL_, Sum);
      Times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
      const int64_t This = Rows * 1000003 + Sum;
      if (Run > 0 && This != Check) throw std::runtime_error("the runs of one query disagree");
      Check = This;
    }
    std::sort(Times.begin(), Times.end());
    TVXLBenchResult R{Count_, Check};
    R.Seconds = std::max(Times[1], 1e-9);
    return R;
  }

 private:
  std::unique_ptr<TJoinEngine> Engine_;
  std::string SQL_;
  int64_t Count_;
};

// The star shapes: the join grouped (J1), the join aggregated (J2), the
// fact table alone grouped (J4).
enum class TStar { GroupedJoin, Join, Grouped };

template <typename TEngine>
std::unique_ptr<TVXLBenchRun> PrepareStar(const TVXLBenchContext& Context, TStar Shape) {
  auto E = std::make_unique<TEngine>(Context);
  const int64_t Rows = Context.Data.Rows();
  EnsureStar(*E, Rows);
  const std::string F = "jf" + std::to_string(Rows), D = "jd" + std::to_string(Rows);
  std::string SQL;
  switch (Shape) {
    case TStar::GroupedJoin:
      SQL = "SELECT " + D + ".grp, COUNT(*), SUM(" + F + ".v) FROM " + F + " JOIN " + D + " ON " + D + ".k = " + F +
            ".dk GROUP BY " + D + ".grp";
      break;
    case TStar::Join:
      SQL = "SELECT COUNT(*), SUM(" + F + ".v), SUM(" + D + ".w) FROM " + F + " JOIN " + D + " ON " + D + ".k = " + F +
            ".dk";
      break;
    case TStar::Grouped:
      SQL = "SELECT v, COUNT(*), SUM(dk) FROM " + F + " GROUP BY v";
      break;
  }
  return std::make_unique<TQueryRun>(std::move(E), SQL, Rows);
}

template <typename TEngine>
std::unique_ptr<TVXLBenchRun> PrepareTriple(const TVXLBenchContext& Context, bool Indexed) {
  auto E = std::make_unique<TEngine>(Context);
  EnsureTriple(*E, Indexed);
  const std::string S = Indexed ? "i" : "n";
  const std::string X = "jx" + S, Y = "jy" + S, Z = "jz" + S, W = "jw" + S;
  const std::string SQL = "SELECT " + X + ".id, " + Y + ".id, " + Z + ".id FROM " + X + " JOIN " + Y + " ON " + Y +
                          ".p = " + X + ".p JOIN " + Z + " ON " + Z + ".q = " + Y + ".q WHERE EXISTS (SELECT * FROM " +
                          W + " WHERE " + W + ".xid = " + X + ".id AND " + W + ".flag = 1)";
  return std::make_unique<TQueryRun>(std::move(E), SQL, 180000);
}

// The chain of J5, its equalities in the WHERE clause (Comma) or in ON.
template <typename TEngine>
std::unique_ptr<TVXLBenchRun> PrepareChain(const TVXLBenchContext& Context, bool Comma) {
  auto E = std::make_unique<TEngine>(Context);
  EnsureChain(*E);
  std::string From = "jc1", Where = "a1 = 7";
  for (int32_t T = 2; T <= ChainTables; ++T) {
    const std::string N = std::to_string(T), Equal = "a" + std::to_string(T - 1) + " = b" + N;
    if (Comma) {
      From += ", jc" + N;
      Where += " AND " + Equal;
    } else {
      From += " JOIN jc" + N + " ON " + Equal;
    }
  }
  return std::make_unique<TQueryRun>(std::move(E), "SELECT COUNT(*) FROM " + From + " WHERE " + Where, 1);
}

template <typename TEngine>
void RegisterLevel(const std::string& Level) {
  RegisterSide({Level, "J1", [](const TVXLBenchContext& C) { return PrepareStar<TEngine>(C, TStar::GroupedJoin); }});
  RegisterSide({Level, "J2", [](const TVXLBenchContext& C) { return PrepareStar<TEngine>(C, TStar::Join); }});
  RegisterSide({Level, "J4", [](const TVXLBenchContext& C) { return PrepareStar<TEngine>(C, TStar::Grouped); }});
  RegisterSide({Level, "J3a", [](const TVXLBenchContext& C) { return PrepareTriple<TEngine>(C, false); }});
  RegisterSide({Level, "J3b", [](const TVXLBenchContext& C) { return PrepareTriple<TEngine>(C, true); }});
  RegisterSide({Level, "J5a", [](const TVXLBenchContext& C) { return PrepareChain<TEngine>(C, true); }});
  RegisterSide({Level, "J5b", [](const TVXLBenchContext& C) { return PrepareChain<TEngine>(C, false); }});
}

const bool Registered = [] {
  RegisterLevel<TSQLiteEngine>(SQLiteLevel);
  RegisterLevel<TVexalonEngine>("sql");
  return true;
}();

}  // namespace
}  // namespace vxl::bench
