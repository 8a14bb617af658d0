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

#include "foundation/vxlosfilemgr.h"
#include "local/storage/vxllocalsession.h"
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

// One session's database holding t.
class TTableDatabase {
 public:
  TTableDatabase(const TVXLBenchContext& Context, bool Durable)
      : Folder_(Context.Folder + "/table/"),
        Session_(Config_, FM_),
        Catalog_(&Config_),
        DB_((std::filesystem::create_directories(Folder_), Session_), Catalog_, "bench", Folder_) {
    Session_.ForceBufferFlush = Durable;
    DB_.Open();
    std::unique_ptr<TVXLBaseTable> T(static_cast<TVXLBaseTable*>(Catalog_.DefaultSchema()->BaseTables().CreateItem()));
    T->SetName("t");
    T->SetTableNumber(1);
    Table_ = Catalog_.DefaultSchema()->BaseTables().AddOwned(std::move(T));
    Table_->AddRowIDColumn();
    AddColumn("a", DataTypeInteger, 0, 0);
    AddColumn("b", DataTypeBigInt, 0, 0);
    AddColumn("c", DataTypeCharacter, SubTypeVarChar, 40);
    Key_ = AddIndex("tpk", itPrimaryKey, "a");
    std::unique_ptr<TVXLConstraint> C(static_cast<TVXLConstraint*>(Table_->Constraints().CreateItem()));
    C->SetName("tpk");
    C->SetConstraintType(ctPrimaryKey);
    std::unique_ptr<TVXLConstraintColumn> CC(static_cast<TVXLConstraintColumn*>(C->Columns().CreateItem()));
    CC->SetColumn(static_cast<TVXLColumn*>(Table_->Columns().FindByName("a", true)));
    C->Columns().AddOwned(std::move(CC));
    C->SetEnforcingIndex(Key_);
    Table_->Constraints().AddOwned(std::move(C));
    const int32_t Cache = static_cast<int32_t>(std::min<int64_t>(Context.CacheBytes, 1 << 30));
    Table_->SetMaxRowBufferSize(std::max(Cache / 3, MinRowBufferSize));
    Table_->SetMaxIndexBufferSize(std::max(Cache - Cache / 3, MinIndexBufferSize));
    Table_->Validate();
  }
  ~TTableDatabase() {
    try {
      DB_.Close();
    } catch (...) {
    }
  }

  TVXLIndex* AddIndex(const char* Name, TVXLIndexType Type, const char* Column) {
    std::unique_ptr<TVXLIndex> I(static_cast<TVXLIndex*>(Table_->Indexes().CreateItem()));
    I->SetName(Name);
    I->SetIndexType(Type);
    std::unique_ptr<TVXLIndexColumn> IC(static_cast<TVXLIndexColumn*>(I->Columns().CreateItem()));
    IC->SetColumn(static_cast<TVXLColumn*>(Table_->Columns().FindByName(Column, true)));
    I->Columns().AddOwned(std::move(IC));
    return Table_->Indexes().AddOwned(std::move(I));
  }
  void RemoveFiles() {
    for (const char* Ext : {".VXLTbl", ".VXLIdx"}) std::filesystem::remove(Folder_ + "t" + Ext);
  }
  TVXLTableManager& Open() { return DB_.GetTableManager(*Table_); }
  TVXLLocalDatabaseManager& DB() { return DB_; }
  TVXLBaseTable& Table() { return *Table_; }

 private:
  void AddColumn(const char* Name, int32_t Type, int32_t SubType, int32_t Length) {
    std::unique_ptr<TVXLColumn> C(static_cast<TVXLColumn*>(Table_->Columns().CreateItem()));
    C->SetName(Name);
    C->SetDataType(Type);
    C->SetSubType(SubType);
    if (Length > 0) C->SetLength(Length);
    Table_->Columns().AddOwned(std::move(C));
  }

  std::string Folder_;
  TVXLOSFileManager FM_;
  TVXLConfig Config_;
  TVXLLocalSessionManager Session_;
  TVXLCatalog Catalog_;
  TVXLLocalDatabaseManager DB_;
  TVXLBaseTable* Table_ = nullptr;
  TVXLIndex* Key_ = nullptr;
};

void InsertKeys(TVXLTableManager& M, const TVXLBenchData& Data, const std::vector<int64_t>& Keys) {
  std::unique_ptr<TVXLTableRow> Row = M.NewRowBuffer();
  std::string C;
  for (const int64_t Key : Keys) {
    Row->GetValue(1)->SetAsInteger(static_cast<int32_t>(Key));
    Row->GetValue(2)->SetAsLargeInt(Data.B(Key));
    Row->GetValue(3)->SetAsString(Data.C(Key, C));
    int32_t RowNo = 0, Stamp = 0, Version = 0;
    M.InsertRow(*Row, RowNo, Stamp, Version, false);
  }
}

// The table of W1 when it is missing or incomplete.
void EnsureTable(TTableDatabase& Db, const TVXLBenchData& Data) {
  {
    TVXLTableManager& M = Db.Open();
    const bool Complete = M.GetRowCount() >= Data.Rows();
    Db.DB().ReleaseTableManager(M);
    if (Complete) return;
  }
  Db.DB().GetTableManagers().CloseAll();
  Db.RemoveFiles();
  TVXLTableManager& M = Db.Open();
  Db.DB().StartTransaction({});
  InsertKeys(M, Data, Data.InsertOrder());
  Db.DB().Commit(true);
  Db.DB().ReleaseTableManager(M);
}

template <typename TBody>
class TRun : public TVXLBenchRun {
 public:
  TRun(std::unique_ptr<TTableDatabase> Db, TBody Body) : Db_(std::move(Db)), Body_(std::move(Body)) {}
  TVXLBenchResult Execute() override { return Body_(*Db_); }

 private:
  std::unique_ptr<TTableDatabase> Db_;
  TBody Body_;
};

template <typename TBody>
std::unique_ptr<TVXLBenchRun> MakeRun(std::unique_ptr<TTableDatabase> Db, TBody Body) {
  return std::make_unique<TRun<TBody>>(std::move(Db), std::move(Body));
}

std::unique_ptr<TVXLBenchRun> PrepareW1(const TVXLBenchContext& Context) {
  auto Db = std::make_unique<TTableDatabase>(Context, false);
  Db->RemoveFiles();
  const TVXLBenchData& Data = Context.Data;
  return MakeRun(std::move(Db), [&Data](TTableDatabase& Db) {
    TVXLTableManager& M = Db.Open();
    Db.DB().StartTransaction({});
    InsertKeys(M, Data, Data.InsertOrder());
    Db.DB().Commit(true);
    return TVXLBenchResult{M.GetRowCount(), 0};
  });
}

std::unique_ptr<TVXLBenchRun> PrepareW2(const TVXLBenchContext& Context) {
  auto Db = std::make_unique<TTableDatabase>(Context, false);
  EnsureTable(*Db, Context.Data);
  const TVXLBenchData& Data = Context.Data;
  return MakeRun(std::move(Db), [&Data](TTableDatabase& Db) {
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
  auto Db = std::make_unique<TTableDatabase>(Context, false);
  EnsureTable(*Db, Context.Data);
  const TVXLBenchData& Data = Context.Data;
  return MakeRun(std::move(Db), [&Data](TTableDatabase& Db) {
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
  auto Db = std::make_unique<TTableDatabase>(Context, true);
  EnsureTable(*Db, Context.Data);
  const TVXLBenchData& Data = Context.Data;
  return MakeRun(std::move(Db), [&Data](TTableDatabase& Db) {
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
      TTableDatabase Db(Context, true);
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
          TTableDatabase Db(Context_, true);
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
    TTableDatabase Db(Context_, false);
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
