// The database both engine-level sides of the benchmark run on: one session
// of a fresh engine manager, connected to a configuration folder under the
// bench's working folder and logged in as Administrator, with a database
// entry "bench" (only in the session's configuration, never saved) whose
// files live in a folder of its own, opened through the local database
// manager. The catalog holds t(__RowID, a Integer primary key, b BigInt,
// c VarChar(40)), built in code; its row and index caches add up to the
// cache size SQLite is given (a third for rows, two thirds for index pages).
//
// Durable databases flush every commit (the session's ForceBufferFlush).
// Sessions of one folder, in this process or in forked ones, share the
// configuration folder and so hold distinct slots of the database's lock
// file.
#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vxlosfilemgr.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "local/storage/vxltablemgr.h"
#include "model/vxlcatalog.h"
#include "model/vxlconfig.h"
#include "model/vxldefaults.h"
#include "model/vxlenginemgr.h"
#include "model/vxlschema.h"
#include "model/vxltable.h"
#include "sql/vxldatatype.h"
#include "workload.h"

namespace vxl::bench {

class TVXLBenchDatabase {
 public:
  // t in Context.Folder/SubFolder; with IndexB, the index tb on b as well.
  TVXLBenchDatabase(const TVXLBenchContext& Context, const std::string& SubFolder, bool Durable, bool IndexB)
      : Folder_(Prepare(Context.Folder + "/" + SubFolder + "/")),
        Session_(Engine_),
        Config_(Connect(Session_, Context.Folder + "/config")),
        Entry_(AddEntry(Config_, Folder_)),
        DB_(std::make_unique<TVXLLocalDatabaseManager>(Entry_, FM_, Session_)) {
    Session_.ForceBufferFlush = Durable;
    DB_->Open(ltNone);
    TVXLCatalog& Catalog = DB_->Catalog();
    std::unique_ptr<TVXLBaseTable> T(static_cast<TVXLBaseTable*>(
        Catalog.DefaultSchema()->BaseTables().CreatePrivilegedItem(Config_.GetSystemUser())));
    T->SetName("t");
    T->SetTableNumber(1);
    Table_ = Catalog.DefaultSchema()->BaseTables().AddOwned(std::move(T));
    Table_->GrantDefaultPrivileges();
    Table_->AddRowIDColumn();
    AddColumn("a", DataTypeInteger, 0, 0);
    AddColumn("b", DataTypeBigInt, 0, 0);
    AddColumn("c", DataTypeCharacter, SubTypeVarChar, 40);
    TVXLIndex* Key = AddIndex("tpk", itPrimaryKey, "a");
    if (IndexB) AddIndex("tb", itNormal, "b");
    std::unique_ptr<TVXLConstraint> C(static_cast<TVXLConstraint*>(Table_->Constraints().CreateItem()));
    C->SetName("tpk");
    C->SetConstraintType(ctPrimaryKey);
    std::unique_ptr<TVXLConstraintColumn> CC(static_cast<TVXLConstraintColumn*>(C->Columns().CreateItem()));
    CC->SetColumn(static_cast<TVXLColumn*>(Table_->Columns().FindByName("a", true)));
    C->Columns().AddOwned(std::move(CC));
    C->SetEnforcingIndex(Key);
    Table_->Constraints().AddOwned(std::move(C));
    const int32_t Cache = static_cast<int32_t>(std::min<int64_t>(Context.CacheBytes, 1 << 30));
    Table_->SetMaxRowBufferSize(std::max(Cache / 3, MinRowBufferSize));
    Table_->SetMaxIndexBufferSize(std::max(Cache - Cache / 3, MinIndexBufferSize));
    Table_->Validate();
  }
  ~TVXLBenchDatabase() {
    try {
      DB_->Close(false);
    } catch (...) {
    }
  }
  TVXLBenchDatabase(const TVXLBenchDatabase&) = delete;
  TVXLBenchDatabase& operator=(const TVXLBenchDatabase&) = delete;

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
  TVXLTableManager& Open() { return DB_->GetTableManager(*Table_); }
  TVXLLocalDatabaseManager& DB() { return *DB_; }
  TVXLBaseTable& Table() { return *Table_; }

 private:
  static std::string Prepare(const std::string& Folder) {
    std::filesystem::create_directories(Folder);
    return Folder;
  }
  static TVXLConfig& Connect(TVXLLocalSessionManager& S, const std::string& ConfigPath) {
    std::filesystem::create_directories(ConfigPath);
    S.Settings().SetConfigPath(ConfigPath);
    S.Connect("bench", "Bench", "");
    S.Login("Administrator", DefaultAdministratorPassword);
    return S.Configuration();
  }
  static TVXLDatabaseContainer& AddEntry(TVXLConfig& C, const std::string& Folder) {
    auto* D = static_cast<TVXLDatabaseContainer*>(C.Databases().CreatePrivilegedItem(C.GetSystemUser()));
    D->SetName("bench");
    D->SetPath(Folder);
    C.Databases().Add(D);
    return *D;
  }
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
  TVXLEngineManager Engine_;
  TVXLLocalSessionManager Session_;
  TVXLConfig& Config_;
  TVXLDatabaseContainer& Entry_;
  std::unique_ptr<TVXLLocalDatabaseManager> DB_;
  TVXLBaseTable* Table_ = nullptr;
};

// Inserts the rows of Keys through the table manager, one InsertRow each.
inline void InsertKeys(TVXLTableManager& M, const TVXLBenchData& Data, const std::vector<int64_t>& Keys) {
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
inline void EnsureTable(TVXLBenchDatabase& Db, const TVXLBenchData& Data) {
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
  Db.DB().Commit(true, false);
  Db.DB().ReleaseTableManager(M);
}

// A prepared run: the database it owns and the timed body.
template <typename TBody>
class TRun : public TVXLBenchRun {
 public:
  TRun(std::unique_ptr<TVXLBenchDatabase> Db, TBody Body) : Db_(std::move(Db)), Body_(std::move(Body)) {}
  TVXLBenchResult Execute() override { return Body_(*Db_); }

 private:
  std::unique_ptr<TVXLBenchDatabase> Db_;
  TBody Body_;
};

}  // namespace vxl::bench
