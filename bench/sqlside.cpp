// Vexalon's SQL level: every workload as SQL text through the session,
// database and statement managers, as an application using the engine
// through SQL would run it. The database "bench" is made with CREATE
// DATABASE on the session's Configuration database, t with CREATE TABLE;
// the row and index caches add up to the cache size SQLite is given (a third
// for rows, two thirds for index pages), set as table options.
//
// Statements are prepared once per connection and executed with parameters
// (a cold run's connection is new, so it prepares them in its timed part);
// a query's result cursor is read through its visible columns and freed.
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "model/vxlcursor.h"
#include "model/vxlstmtmgr.h"
#include "processes.h"
#include "sqlsession.h"
#include "workload.h"

namespace vxl::bench {
namespace {

// One logged-in session with the database "bench" open; the database is
// created on first use and kept in the level's configuration folder, so
// later runs and forked processes find it.
class TSQLDatabase {
 public:
  TSQLDatabase(const TVXLBenchContext& Context, bool Durable)
      : Connection_(Context.Folder + "/config", "BenchSQL", "bench", Context.Folder + "/sql", Durable) {}
  TSQLDatabase(const TSQLDatabase&) = delete;
  TSQLDatabase& operator=(const TSQLDatabase&) = delete;

  TVXLDatabaseManager& DB() { return Connection_.DB(); }
  std::unique_ptr<TVXLStatementManager> Prepare(const std::string& SQL) {
    return std::unique_ptr<TVXLStatementManager>(DB().PrepareStatement(SQL));
  }
  // SQL prepared on first use and kept for the connection's life.
  TVXLStatementManager& Statement(const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager>& S = Statements_[SQL];
    if (!S) S = Prepare(SQL);
    return *S;
  }
  // Drops the kept statements (before their table is dropped).
  void ForgetStatements() { Statements_.clear(); }
  void Exec(const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> S = Prepare(SQL);
    std::unique_ptr<TVXLCursor> R(S->Execute());
  }
  // The first column of the first row of a one-row query (0 when empty).
  int64_t Value(const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> S = Prepare(SQL);
    TQueryReader Reader(*S);
    return Reader.Next() ? Reader.Int(0) : 0;
  }

  // Runs a query statement once and reads its rows.
  class TQueryReader {
   public:
    explicit TQueryReader(TVXLStatementManager& S) : Statement_(S), Cursor_(S.Execute()) {
      if (!Cursor_) throw std::runtime_error("the statement answered no result");
      Row_ = Cursor_->CreateRow();
      TVXLCursorColumns& Visible = Cursor_->CursorColumns();
      for (int32_t I = 0; I < Visible.Count() && I < 4; ++I) Columns_[I] = Visible.GetColumn(I)->GetSourceColumn()->Index();
    }
    // The result stands on its first row after Execute, as a program using
    // the statement reads it: that row, then Next for each further one.
    bool Next() {
      if (First_)
        First_ = false;
      else
        Cursor_->Next();
      if (Cursor_->GetEof()) return false;
      Cursor_->GetCurrentRow(*Row_, false);
      return true;
    }
    int64_t Int(int32_t I) const {
      TVXLValue* V = Row_->RowValues().GetValue(Columns_[I]);
      return V->GetIsNull() ? 0 : V->GetAsLargeInt();
    }

    // Closed through the statement, the way back it offers for a result.
    ~TQueryReader() {
      Row_.reset();
      Statement_.CloseResult(Cursor_.release());
    }
    TQueryReader(const TQueryReader&) = delete;
    TQueryReader& operator=(const TQueryReader&) = delete;

   private:
    TVXLStatementManager& Statement_;
    std::unique_ptr<TVXLCursor> Cursor_;
    std::unique_ptr<TVXLCursorRow> Row_;
    int32_t Columns_[4] = {0, 0, 0, 0};
    bool First_ = true;
  };

 private:
  // Destroyed in reverse: the kept statements go before the database
  // closes.
  TVXLBenchSQLSession Connection_;
  std::map<std::string, std::unique_ptr<TVXLStatementManager>> Statements_;
};

const char* const CreateTable = "CREATE TABLE t (a INTEGER NOT NULL, b BIGINT, c VARCHAR(40), PRIMARY KEY (a))";
const char* const InsertRow = "INSERT INTO t (a, b, c) VALUES (?, ?, ?)";

bool TableExists(TSQLDatabase& Db) {
  return Db.Value("SELECT COUNT(*) FROM Information.Tables WHERE Name = 't'") > 0;
}

// Inserts the rows of Keys by one prepared INSERT inside one transaction.
void InsertAll(TSQLDatabase& Db, const TVXLBenchData& Data, const std::vector<int64_t>& Keys) {
  std::unique_ptr<TVXLStatementManager> Insert = Db.Prepare(InsertRow);
  TVXLParamValues& P = Insert->Params();
  std::string C;
  Db.DB().StartTransaction({});
  for (const int64_t Key : Keys) {
    P.GetValue(0)->SetAsInteger(static_cast<int32_t>(Key));
    P.GetValue(1)->SetAsLargeInt(Data.B(Key));
    P.GetValue(2)->SetAsString(Data.C(Key, C));
    std::unique_ptr<TVXLCursor> R(Insert->Execute());
  }
  Db.DB().Commit(true, false);
}

// The table of W1 with the cache options of this run, loaded when missing
// or incomplete.
void EnsureTable(TSQLDatabase& Db, const TVXLBenchContext& Context) {
  if (TableExists(Db)) {
    if (Db.Value("SELECT COUNT(*) FROM t") >= Context.Data.Rows()) {
      Db.Exec("ALTER TABLE t" + CacheOptions(Context.CacheBytes));
      return;
    }
    Db.Exec("DROP TABLE t");
  }
  Db.Exec(CreateTable + CacheOptions(Context.CacheBytes));
  InsertAll(Db, Context.Data, Context.Data.InsertOrder());
}

template <typename TBody>
class TRun : public TVXLBenchRun {
 public:
  TRun(std::unique_ptr<TSQLDatabase> Db, TBody Body) : Db_(std::move(Db)), Body_(std::move(Body)) {}
  TVXLBenchResult Execute() override { return Body_(*Db_); }

 private:
  std::unique_ptr<TSQLDatabase> Db_;
  TBody Body_;
};

template <typename TBody>
std::unique_ptr<TVXLBenchRun> MakeRun(std::unique_ptr<TSQLDatabase> Db, TBody Body) {
  return std::make_unique<TRun<TBody>>(std::move(Db), std::move(Body));
}

// The seconds Body takes.
template <typename TBody>
double Timed(TBody Body) {
  const auto Start = std::chrono::steady_clock::now();
  Body();
  return std::max(std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count(), 1e-9);
}

// The table is made again (untimed) before each run's inserts.
std::unique_ptr<TVXLBenchRun> PrepareW1(const TVXLBenchContext& Context) {
  auto Db = std::make_unique<TSQLDatabase>(Context, false);
  const TVXLBenchData& Data = Context.Data;
  const std::string Create = CreateTable + CacheOptions(Context.CacheBytes);
  return MakeRun(std::move(Db), [&Data, Create](TSQLDatabase& Db) {
    if (TableExists(Db)) Db.Exec("DROP TABLE t");
    Db.Exec(Create);
    TVXLBenchResult R{Data.Rows(), 0};
    R.Seconds = Timed([&] { InsertAll(Db, Data, Data.InsertOrder()); });
    return R;
  });
}

std::unique_ptr<TVXLBenchRun> PrepareW2(const TVXLBenchContext& Context) {
  auto Db = std::make_unique<TSQLDatabase>(Context, false);
  EnsureTable(*Db, Context);
  const TVXLBenchData& Data = Context.Data;
  return MakeRun(std::move(Db), [&Data](TSQLDatabase& Db) {
    TVXLStatementManager& Select = Db.Statement("SELECT b FROM t WHERE a = ?");
    TVXLValue* Key = Select.Params().GetValue(0);
    int64_t Sum = 0;
    for (const int64_t K : Data.LookupOrder()) {
      Key->SetAsInteger(static_cast<int32_t>(K));
      TSQLDatabase::TQueryReader Reader(Select);
      if (Reader.Next()) Sum += Reader.Int(0);
    }
    return TVXLBenchResult{Data.Rows(), Sum};
  });
}

// Cold: the scan as it stands, on a new connection each run. Long: the
// connection would answer the unchanged statement from the result it kept
// after its first run, so the statement takes a lower bound on b that every
// row passes and that changes with each run: each run scans the table.
std::unique_ptr<TVXLBenchRun> PrepareW3(const TVXLBenchContext& Context) {
  auto Db = std::make_unique<TSQLDatabase>(Context, false);
  EnsureTable(*Db, Context);
  const TVXLBenchData& Data = Context.Data;
  const bool Bounded = Context.Mode == TVXLBenchMode::LongLived;
  return MakeRun(std::move(Db), [&Data, Bounded, Run = int64_t{0}](TSQLDatabase& Db) mutable {
    TVXLStatementManager& Scan = Db.Statement(Bounded ? "SELECT SUM(b), SUM(CHAR_LENGTH(c)) FROM t WHERE b > ?"
                                                      : "SELECT SUM(b), SUM(CHAR_LENGTH(c)) FROM t");
    if (Bounded) Scan.Params().GetValue(0)->SetAsLargeInt(ScanBound(Run++));
    TSQLDatabase::TQueryReader Reader(Scan);
    if (!Reader.Next()) throw std::runtime_error("W3: no row");
    return TVXLBenchResult{Data.Rows(), Reader.Int(0) + Reader.Int(1)};
  });
}

// W4a and W4c: the index is dropped (untimed) when there, then built.
std::unique_ptr<TVXLBenchRun> PrepareIndexBuild(const TVXLBenchContext& Context, const std::string& Name,
                                                const std::string& Column) {
  auto Db = std::make_unique<TSQLDatabase>(Context, false);
  EnsureTable(*Db, Context);
  const TVXLBenchData& Data = Context.Data;
  return MakeRun(std::move(Db), [&Data, Name, Column](TSQLDatabase& Db) {
    if (Db.Value("SELECT COUNT(*) FROM Information.Indexes WHERE Name = '" + Name + "'") > 0) {
      Db.ForgetStatements();
      Db.Exec("DROP INDEX " + Name + " FROM t");
    }
    TVXLBenchResult R{Data.Rows(), 0};
    R.Seconds = Timed([&] { Db.Exec("CREATE INDEX " + Name + " ON t (" + Column + ")"); });
    return R;
  });
}

std::unique_ptr<TVXLBenchRun> PrepareW4b(const TVXLBenchContext& Context) {
  auto Db = std::make_unique<TSQLDatabase>(Context, false);
  EnsureTable(*Db, Context);
  if (Db->Value("SELECT COUNT(*) FROM Information.Indexes WHERE Name = 'tb'") == 0) Db->Exec("CREATE INDEX tb ON t (b)");
  const TVXLBenchData& Data = Context.Data;
  return MakeRun(std::move(Db), [&Data](TSQLDatabase& Db) {
    TVXLStatementManager& Range = Db.Statement("SELECT COUNT(*), MAX(c) FROM t WHERE b BETWEEN ? AND ?");
    TVXLValue* Low = Range.Params().GetValue(0);
    TVXLValue* High = Range.Params().GetValue(1);
    int64_t Rows = 0;
    for (int32_t I = 0; I < RangeCount; ++I) {
      Low->SetAsLargeInt(Data.RangeLow(I));
      High->SetAsLargeInt(Data.RangeLow(I) + Data.RangeWidth() - 1);
      TSQLDatabase::TQueryReader Reader(Range);
      if (Reader.Next()) Rows += Reader.Int(0);
    }
    return TVXLBenchResult{Rows, Rows};
  });
}

// W7: LIKE with a prefix pattern over an index of c, the pattern written
// into the statement (prepared per pattern) or bound to a parameter.
std::unique_ptr<TVXLBenchRun> PrepareW7(const TVXLBenchContext& Context, bool Bound) {
  auto Db = std::make_unique<TSQLDatabase>(Context, false);
  EnsureTable(*Db, Context);
  if (Db->Value("SELECT COUNT(*) FROM Information.Indexes WHERE Name = 'tc'") == 0) Db->Exec("CREATE INDEX tc ON t (c)");
  const TVXLBenchData& Data = Context.Data;
  return MakeRun(std::move(Db), [&Data, Bound](TSQLDatabase& Db) {
    int64_t Rows = 0;
    for (int32_t I = 0; I < PatternCount; ++I) {
      const std::string P = Data.Pattern(I);
      if (Bound) {
        TVXLStatementManager& Like = Db.Statement("SELECT COUNT(*) FROM t WHERE c LIKE ?");
        Like.Params().GetValue(0)->SetAsString(P);
        TSQLDatabase::TQueryReader Reader(Like);
        if (Reader.Next()) Rows += Reader.Int(0);
      } else {
        std::unique_ptr<TVXLStatementManager> Literal = Db.Prepare("SELECT COUNT(*) FROM t WHERE c LIKE '" + P + "'");
        TSQLDatabase::TQueryReader Reader(*Literal);
        if (Reader.Next()) Rows += Reader.Int(0);
      }
    }
    return TVXLBenchResult{PatternCount, Rows};
  });
}

// W7c: the patterns written in, with no index of c: each query reads the
// whole table and tests every row's c.
std::unique_ptr<TVXLBenchRun> PrepareW7c(const TVXLBenchContext& Context) {
  auto Db = std::make_unique<TSQLDatabase>(Context, false);
  EnsureTable(*Db, Context);
  if (Db->Value("SELECT COUNT(*) FROM Information.Indexes WHERE Name = 'tc'") != 0) Db->Exec("DROP INDEX tc FROM t");
  const TVXLBenchData& Data = Context.Data;
  return MakeRun(std::move(Db), [&Data](TSQLDatabase& Db) {
    int64_t Rows = 0;
    for (int32_t I = 0; I < ScanPatternCount; ++I) {
      std::unique_ptr<TVXLStatementManager> Literal =
          Db.Prepare("SELECT COUNT(*) FROM t WHERE c LIKE '" + Data.Pattern(I) + "'");
      TSQLDatabase::TQueryReader Reader(*Literal);
      if (Reader.Next()) Rows += Reader.Int(0);
    }
    return TVXLBenchResult{ScanPatternCount * Data.Rows(), Rows};
  });
}

// W5: each UPDATE outside a transaction commits on its own, durably.
std::unique_ptr<TVXLBenchRun> PrepareW5(const TVXLBenchContext& Context) {
  auto Db = std::make_unique<TSQLDatabase>(Context, true);
  EnsureTable(*Db, Context);
  const TVXLBenchData& Data = Context.Data;
  return MakeRun(std::move(Db), [&Data](TSQLDatabase& Db) {
    TVXLStatementManager& Update = Db.Statement("UPDATE t SET b = b + 1 WHERE a = ?");
    TVXLValue* Key = Update.Params().GetValue(0);
    for (int32_t I = 0; I < UpdateCount; ++I) {
      Key->SetAsInteger(static_cast<int32_t>(Data.UpdateKey(I)));
      std::unique_ptr<TVXLCursor> R(Update.Execute());
    }
    return TVXLBenchResult{UpdateCount, 0};
  });
}

// W6: forked processes insert, each row its own durable statement; the
// check counts the rows that arrived.
class TW6Run : public TVXLBenchRun {
 public:
  explicit TW6Run(const TVXLBenchContext& Context) : Context_(Context) {
    {
      TSQLDatabase Db(Context, false);
      EnsureTable(Db, Context);
      Db.Exec("DELETE FROM t WHERE a > " + std::to_string(Context.Data.Rows()));
    }
    Children_ = std::make_unique<TVXLBenchProcesses>(
        ProcessCount, [this](int32_t Process, const std::function<void()>& Ready) {
          TSQLDatabase Db(Context_, true);
          std::unique_ptr<TVXLStatementManager> Insert = Db.Prepare(InsertRow);
          TVXLParamValues& P = Insert->Params();
          std::string C;
          Ready();
          for (int32_t I = 0; I < InsertsPerProcess; ++I) {
            const int64_t Key = Context_.Data.NewKey(Process, I);
            P.GetValue(0)->SetAsInteger(static_cast<int32_t>(Key));
            P.GetValue(1)->SetAsLargeInt(Context_.Data.B(Key));
            P.GetValue(2)->SetAsString(Context_.Data.C(Key, C));
            std::unique_ptr<TVXLCursor> R(Insert->Execute());
          }
          return true;
        });
  }

  TVXLBenchResult Execute() override {
    if (!Children_->Go()) throw std::runtime_error("a writing process failed");
    TSQLDatabase Db(Context_, false);
    const int64_t Arrived = Db.Value("SELECT COUNT(*) FROM t WHERE a > " + std::to_string(Context_.Data.Rows()));
    return TVXLBenchResult{ProcessCount * InsertsPerProcess, Arrived};
  }

 private:
  TVXLBenchContext Context_;
  std::unique_ptr<TVXLBenchProcesses> Children_;
};

const bool Registered = [] {
  RegisterSide({"sql", "W1", PrepareW1});
  RegisterSide({"sql", "W2", PrepareW2});
  RegisterSide({"sql", "W3", PrepareW3});
  RegisterSide({"sql", "W4a", [](const TVXLBenchContext& C) { return PrepareIndexBuild(C, "tb", "b"); }});
  RegisterSide({"sql", "W4c", [](const TVXLBenchContext& C) { return PrepareIndexBuild(C, "tc", "c"); }});
  RegisterSide({"sql", "W4b", PrepareW4b});
  RegisterSide({"sql", "W5", PrepareW5});
  RegisterSide({"sql", "W7a", [](const TVXLBenchContext& C) { return PrepareW7(C, false); }});
  RegisterSide({"sql", "W7b", [](const TVXLBenchContext& C) { return PrepareW7(C, true); }});
  RegisterSide({"sql", "W7c", PrepareW7c});
  RegisterSide({"sql", "W6", [](const TVXLBenchContext& C) { return std::make_unique<TW6Run>(C); }});
  return true;
}();

}  // namespace
}  // namespace vxl::bench
