// Vexalon's table level: the table manager of one session, with its row
// writes (keys, constraints, flushes through the commit journal), key
// lookups and index builds.
//
// The table is t(__RowID, a Integer primary key, b BigInt, c VarChar(40)).
// Its row and index caches add up to the cache size SQLite is given (a
// third for rows, two thirds for index pages). W5 and W6 commit every row
// durably (the session's ForceBufferFlush). The index b of W4a is dropped
// again when its run ends, so the later workloads write t with its primary
// key alone.
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "benchdatabase.h"
#include "local/storage/vxltablemgr.h"
#include "model/vxlcatalog.h"
#include "model/vxlconfig.h"
#include "model/vxlschema.h"
#include "model/vxltable.h"
#include "processes.h"
#include "sql/vxldatatype.h"
#include "workload.h"

namespace vxl::bench {
namespace {

template <typename TBody>
std::unique_ptr<TVXLBenchRun> MakeRun(std::unique_ptr<TVXLBenchDatabase> Db, TBody Body) {
  return std::make_unique<TRun<TBody>>(std::move(Db), std::move(Body));
}

std::unique_ptr<TVXLBenchRun> PrepareW1(const TVXLBenchContext& Context) {
  auto Db = std::make_unique<TVXLBenchDatabase>(Context, "table", false, false);
  Db->RemoveFiles();
  const TVXLBenchData& Data = Context.Data;
  return MakeRun(std::move(Db), [&Data](TVXLBenchDatabase& Db) {
    TVXLTableManager& M = Db.Open();
    Db.DB().StartTransaction({});
    InsertKeys(M, Data, Data.InsertOrder());
    Db.DB().Commit(true, false);
    return TVXLBenchResult{M.GetRowCount(), 0};
  });
}

std::unique_ptr<TVXLBenchRun> PrepareW2(const TVXLBenchContext& Context) {
  auto Db = std::make_unique<TVXLBenchDatabase>(Context, "table", false, false);
  EnsureTable(*Db, Context.Data);
  const TVXLBenchData& Data = Context.Data;
  return MakeRun(std::move(Db), [&Data](TVXLBenchDatabase& Db) {
    TVXLTableManager& M = Db.Open();
    std::unique_ptr<TVXLTableRow> Row = M.NewRowBuffer();
    int64_t Sum = 0;
    for (const int64_t Key : Data.LookupOrder()) {
      Row->GetValue(1)->SetAsInteger(static_cast<int32_t>(Key));
      if (M.FindRowByKey(*Row, 0)) Sum += Row->GetValue(2)->GetAsLargeInt();
    }
    return TVXLBenchResult{Data.Rows(), Sum};
  });
}

std::unique_ptr<TVXLBenchRun> PrepareW4a(const TVXLBenchContext& Context) {
  auto Db = std::make_unique<TVXLBenchDatabase>(Context, "table", false, false);
  EnsureTable(*Db, Context.Data);
  const TVXLBenchData& Data = Context.Data;
  return MakeRun(std::move(Db), [&Data](TVXLBenchDatabase& Db) {
    TVXLTableManager& M = Db.Open();
    Db.AddIndex("tb", itNormal, "b");
    if (!M.AddIndex(1, false)) throw std::runtime_error("the index build stopped");
    const int64_t Rows = M.GetRowCount();
    // Untimed in spirit (a few page frees): the later workloads expect t
    // without tb.
    M.DropIndex(1);
    std::unique_ptr<TVXLConfigObject> Dropped(Db.Table().Indexes().Item(1));
    Db.Table().Indexes().Delete(1);
    return TVXLBenchResult{Rows, 0};
  });
}

std::unique_ptr<TVXLBenchRun> PrepareW5(const TVXLBenchContext& Context) {
  auto Db = std::make_unique<TVXLBenchDatabase>(Context, "table", true, false);
  EnsureTable(*Db, Context.Data);
  const TVXLBenchData& Data = Context.Data;
  return MakeRun(std::move(Db), [&Data](TVXLBenchDatabase& Db) {
    TVXLTableManager& M = Db.Open();
    std::unique_ptr<TVXLTableRow> Row = M.NewRowBuffer();
    for (int32_t I = 0; I < UpdateCount; ++I) {
      Row->GetValue(1)->SetAsInteger(static_cast<int32_t>(Data.UpdateKey(I)));
      if (!M.FindRowByKey(*Row, 0)) throw std::runtime_error("W5: a key is missing");
      Row->GetValue(2)->SetAsLargeInt(Row->GetValue(2)->GetAsLargeInt() + 1);
      int32_t Version = Row->GetVersion();
      M.UpdateRow(nullptr, *Row, Row->GetRowNo(), Row->GetStamp(), Version);
    }
    return TVXLBenchResult{UpdateCount, 0};
  });
}

class TW6Run : public TVXLBenchRun {
 public:
  explicit TW6Run(const TVXLBenchContext& Context) : Context_(Context) {
    {
      TVXLBenchDatabase Db(Context, "table", true, false);
      EnsureTable(Db, Context.Data);
      TVXLTableManager& M = Db.Open();
      // Rows of an earlier W6 go first.
      std::unique_ptr<TVXLTableRow> Row = M.NewRowBuffer();
      for (int32_t P = 0; P < ProcessCount; ++P)
        for (int32_t I = 0; I < InsertsPerProcess; ++I) {
          Row->GetValue(1)->SetAsInteger(static_cast<int32_t>(Context.Data.NewKey(P, I)));
          if (!M.FindRowByKey(*Row, 0)) continue;
          int32_t Version = Row->GetVersion();
          M.DeleteRow(nullptr, *Row, Row->GetRowNo(), Row->GetStamp(), Version);
        }
    }
    Children_ = std::make_unique<TVXLBenchProcesses>(
        ProcessCount, [this](int32_t Process, const std::function<void()>& Ready) {
          TVXLBenchDatabase Db(Context_, "table", true, false);
          TVXLTableManager& M = Db.Open();
          std::vector<int64_t> Keys;
          for (int32_t I = 0; I < InsertsPerProcess; ++I) Keys.push_back(Context_.Data.NewKey(Process, I));
          Ready();
          InsertKeys(M, Context_.Data, Keys);
          return true;
        });
  }

  TVXLBenchResult Execute() override {
    if (!Children_->Go()) throw std::runtime_error("a writing process failed");
    TVXLBenchDatabase Db(Context_, "table", false, false);
    TVXLTableManager& M = Db.Open();
    return TVXLBenchResult{ProcessCount * InsertsPerProcess, M.GetRowCount() - Context_.Data.Rows()};
  }

 private:
  TVXLBenchContext Context_;
  std::unique_ptr<TVXLBenchProcesses> Children_;
};

const bool Registered = [] {
  RegisterSide({"table", "W1", PrepareW1});
  RegisterSide({"table", "W2", PrepareW2});
  RegisterSide({"table", "W4a", PrepareW4a});
  RegisterSide({"table", "W5", PrepareW5});
  RegisterSide({"table", "W6", [](const TVXLBenchContext& C) { return std::make_unique<TW6Run>(C); }});
  return true;
}();

}  // namespace
}  // namespace vxl::bench
