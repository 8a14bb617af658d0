// The table manager: lifecycle, files, table-level updates and
// transactions; row locks and row state; index builds, BLOBs and the
// published log. Row writes are in vxltablewrite.cpp.
#include "local/storage/vxltablemgr.h"

#include <algorithm>
#include <optional>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <thread>

#include "foundation/vxlcompressmgr.h"
#include "foundation/vxlerror.h"
#include "foundation/vxllockmgr.h"
#include "local/storage/vxlcommitjournal.h"
#include "local/storage/vxlrowrun.h"
#include "model/vxlcatalog.h"
#include "model/vxlconfig.h"
#include "model/vxlcursor.h"
#include "model/vxlschema.h"
#include "sql/vxlcompiledexpr.h"
#include "sql/vxldatatype.h"

namespace vxl {

// ---------------------------------------------------------------------------
// What the table files ask of their table

class TVXLTableManager::TFileOwner : public TVXLTableFileOwner {
 public:
  explicit TFileOwner(TVXLTableManager& AManager) : M(AManager) {}

  std::string GetTableName() const override { return M.BaseTable.GetName(); }
  // A session's temporary table keeps its files under its generated stored
  // name: the temporary-tables folder is shared by every session and
  // process, which may each have a temporary table of the same name.
  std::string GetFileBaseName() const override {
    const TVXLBaseTable& T = M.BaseTable;
    if (T.SessionTemporary() && !T.InternalCopy() && !T.OldName().empty()) return T.OldName();
    return T.GetName();
  }
  std::string GetTableKindWord() const override { return M.BaseTable.GetObjectTypeName(); }
  // A query's result and work tables live in the session's work files
  // (memory up to a bound, then the temporary-tables folder), unless the
  // database itself is held in memory.
  TVXLFileManager& GetSchemaFileManager() override {
    const TVXLSchema* S = GetObjectSchema(&M.BaseTable);
    TVXLFileManager& Files = M.DatabaseManager.GetSchemaFileManager(S ? S->GetName() : std::string());
    if (IsWorkTable() && !Files.IsInMemory()) return M.GetSession().WorkFileManager();
    return Files;
  }
  // Temporary tables, and session-temporary ones other than the database's
  // own working copies, go to the session's temporary-tables folder: never
  // to the database folder, which may be read-only or shared.
  std::string GetFileFolder() const override {
    const TVXLBaseTable& T = M.BaseTable;
    const bool Temporary = IsWorkTable() || (T.SessionTemporary() && !T.InternalCopy());
    if (!Temporary) return M.DatabaseManager.GetFolder();
    const TVXLTableSession& Session = M.GetSession();
    const TVXLSchema* S = GetObjectSchema(&M.BaseTable);
    // In memory, beside the database's own files: the database's folder
    // there already tells the sessions of one client apart where they
    // must be (the Configuration database is each session's own).
    if (M.DatabaseManager.GetSchemaFileManager(S ? S->GetName() : std::string()).IsInMemory())
      return IncludeTrailingBackslash(M.DatabaseManager.GetFolder() + "Temporary");
    return IncludeTrailingBackslash(Session.Settings().GetTempTablesPath());
  }
  // A table of a query's own making (a result or work table); the
  // Information tables are temporary too, but have files of their own.
  bool IsWorkTable() const { return M.BaseTable.Temporary() && !M.BaseTable.System(); }
  std::string GetFileExtension(TVXLTableFileKind Kind) const override {
    const TVXLTableSession& S = M.GetSession();
    switch (Kind) {
      case TVXLTableFileKind::Rows: return S.Settings().GetTableExtension();
      case TVXLTableFileKind::Indexes: return S.Settings().GetTableIndexExtension();
      case TVXLTableFileKind::Blobs: return S.Settings().GetTableBlobExtension();
      default: return S.Settings().GetTablePublishExtension();
    }
  }
  const TVXLDigest& GetSignatureDigest() const override { return M.GetSession().Settings().GetSignatureDigest(); }
  bool IsValidSignature(const TVXLDigest& D) const override {
    return M.GetSession().Settings().IsValidSignature(D);
  }
  const TVXLDigest& GetPasswordDigest() const override { return M.GetSession().Settings().GetPasswordDigest(); }
  int32_t GetRevision() const override { return M.BaseTable.Revision(); }
  bool GetEncrypted() const override { return M.BaseTable.Encrypted(); }
  bool IsSystemTable() const override { return M.BaseTable.System(); }
  bool IsTemporary() const override { return M.BaseTable.Temporary(); }
  bool IsSessionTemporary() const override { return M.BaseTable.SessionTemporary(); }
  // A table of the session's Configuration database is read-only to its
  // users, but its in-memory files are the ones its filler writes.
  bool IsReadOnly() const override {
    return M.BaseTable.ReadOnly() && GetObjectSchema(&M.BaseTable) != M.GetSession().ConfigSchema();
  }
  void SetReadOnly(bool Value) override { M.BaseTable.SetReadOnly(Value); }
  bool IsBeingRepaired() const override { return M.BaseTable.IsStateBitSet(2); }
  int32_t GetBlockSize(TVXLTableFileKind Kind) const override {
    switch (Kind) {
      case TVXLTableFileKind::Rows: return M.BaseTable.RowSize();
      case TVXLTableFileKind::Indexes: return M.BaseTable.IndexPageSize();
      case TVXLTableFileKind::Blobs: return M.BaseTable.BlobBlockSize();
      default: return M.BaseTable.PublishBlockSize();
    }
  }
  int32_t GetMaxBufferSize(TVXLTableFileKind Kind) const override {
    switch (Kind) {
      case TVXLTableFileKind::Rows: return M.BaseTable.MaxRowBufferSize();
      case TVXLTableFileKind::Indexes: return M.BaseTable.MaxIndexBufferSize();
      case TVXLTableFileKind::Blobs: return M.BaseTable.MaxBlobBufferSize();
      default: return M.BaseTable.MaxPublishBufferSize();
    }
  }
  // The row cache may use the part of the index cache's setting that the
  // index leaves unused: what its cache holds, or would hold with every
  // page of its file cached and a quarter more for growth, whichever is
  // larger. The index cache in turn leaves what the rows hold past their
  // own setting. So a table whose rows outgrow their share while its index
  // is small caches its rows in the index's room, and the two caches'
  // memory stays within their two settings together.
  int64_t GetCacheLoan(TVXLTableFileKind Kind) const override {
    const TVXLTableFileManager* Rows = M.RowsetManager.get();
    const TVXLTableFileManager* Index = M.IndexManager.get();
    if (!Rows || !Index || !Rows->IsOpen() || !Index->IsOpen()) return 0;
    if (Kind == TVXLTableFileKind::Rows) {
      const int64_t Pages = Index->GetLastBlockNumber();
      const int64_t Need = (Pages + Pages / 4 + 8) * Index->GetBufferCost();
      return std::max<int64_t>(0, int64_t{M.BaseTable.MaxIndexBufferSize()} -
                                      std::max(static_cast<int64_t>(Index->GetPoolBytes()), Need));
    }
    if (Kind == TVXLTableFileKind::Indexes)
      return -std::max<int64_t>(0, static_cast<int64_t>(Rows->GetPoolBytes()) - M.BaseTable.MaxRowBufferSize());
    return 0;
  }
  bool HoldsExclusiveLock() const override { return M.HoldsLock(ltExclusive); }
  bool HoldsTransactionLock() const override { return M.HoldsLock(ltTransaction); }
  bool CheckForChanges(bool) override { return M.FileChangeCheck(); }
  // Sound while every change of the files moves the counter before it
  // writes: commits announce, replays move every counter (OnReplay).
  bool ReadWithoutLock() override { return !M.SkipChangeCheck() && M.CounterUnchanged(); }
  bool ReadStillCurrent() override {
    // The read's bytes come before the counter's second load: the read is a
    // system call, and x86-64 keeps loads in order, so only the compiler
    // must not move the load ahead of it.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return M.CounterUnchanged();
  }
  void FilesChanging() override { M.AnnounceCommit(); }
  [[noreturn]] void RaiseMetadataMismatch() override {
    M.RaiseMetadataMismatch();
    std::terminate();  // the raiser never returns
  }
  [[noreturn]] void RaiseIncompleteWrite() override {
    M.RaiseIncompleteWrite();
    std::terminate();  // the raiser never returns
  }
  [[noreturn]] void RaiseBackupError(const std::string& Detail) override {
    RaiseVXLError(1300, "Error backing up the %s %s (%s)", {GetTableKindWord(), GetTableName(), Detail});
  }
  [[noreturn]] void RaiseRestoreError(const std::string& Detail) override {
    RaiseVXLError(1301, "Error restoring the %s %s (%s)", {GetTableKindWord(), GetTableName(), Detail});
  }
  bool UpdateProgress(int32_t PercentDone) override { return M.GetSession().UpdateProgress(PercentDone); }
  TVXLTableFileManager* GetLeadFile() override { return M.RowsetManager.get(); }
  TVXLCommitJournal* GetCommitJournal() override {
    if (M.BaseTable.Temporary() || M.BaseTable.SessionTemporary()) return nullptr;
    return M.DatabaseManager.GetCommitJournal();
  }
  int32_t GetColumnCount() const override { return M.BaseTable.Columns().Count(); }
  int32_t GetIdentitySeed(int32_t Column) const override {
    TVXLColumn* C = M.BaseTable.Columns().GetItem(Column);
    return C ? C->IdentitySeed() : 0;
  }
  const std::vector<TVXLIdentityColumn>& GetIdentityColumns() const override { return M.IdentityColumns_; }
  bool GetRestartIdentity(int32_t Column) const override {
    TVXLColumn* C = M.BaseTable.Columns().GetItem(Column);
    return C && C->RestartIdentity();
  }

  TVXLTableManager& M;
};

// ---------------------------------------------------------------------------
// Helpers

namespace {

bool AnyHeaderStale(const std::vector<TVXLTableFileManager*>& Files) {
  for (const TVXLTableFileManager* F : Files)
    if (F->IsHeaderStale()) return true;
  return false;
}

// Takes a lock kind for a scope; releases it only when this scope took it
// (ltTransaction always pairs: nested ones only count).
class TLockScope {
 public:
  TLockScope(TVXLSchemaObjectManager& M, TVXLLockType T) : M_(M), T_(T) { Taken_ = M_.Lock(T_); }
  ~TLockScope() noexcept(false) {
    if (Taken_ || T_ == ltTransaction) {
      if (std::uncaught_exceptions() > 0) {
        try {
          M_.Unlock(T_);
        } catch (...) {
        }
      } else {
        M_.Unlock(T_);
      }
    }
  }
  TLockScope(const TLockScope&) = delete;
  TLockScope& operator=(const TLockScope&) = delete;

 private:
  TVXLSchemaObjectManager& M_;
  TVXLLockType T_;
  bool Taken_ = false;
};

}  // namespace

// ---------------------------------------------------------------------------
// Construction

TVXLTableManager::TVXLTableManager(TVXLTableDatabase& ADatabaseManager, TVXLSchemaObjectManagers* AManagers,
                                   TVXLBaseTable& ATable)
    : TVXLVirtualTableManager(ADatabaseManager, AManagers, ATable),
      BaseTable(ATable),
      FileOwner_(std::make_unique<TFileOwner>(*this)) {}

TVXLTableManager::~TVXLTableManager() {
  if (BaseTable.SessionTemporary()) DeleteFiles();
  FreeFileManagers();
}

std::unique_ptr<TVXLSchemaObjectManager> TVXLTableManagers::CreateManager(TVXLPrivilegedSchemaObject& Object) {
  return std::make_unique<TVXLTableManager>(DatabaseManager_, this, static_cast<TVXLBaseTable&>(Object));
}

// ---------------------------------------------------------------------------
// Errors

void TVXLTableManager::RaiseMetadataMismatch() {
  RaiseVXLError(100, "There is an error in the metadata for the %s %s (%s)",
                {BaseTable.GetObjectTypeName(), BaseTable.GetName(),
                 "Signature, password, character set (ANSI/Unicode), or version number mismatch"});
}

void TVXLTableManager::RaiseDefinitionMoved() {
  // Never woken warm nor kept: the next open builds the state afresh.
  DefinitionRevision_ = 0;
  BaseTable.RaiseLockError(ltShared);
  throw;  // not reached: the lock error raises
}

void TVXLTableManager::CheckFilesRevision() {
  if (BaseTable.Temporary() || BaseTable.SessionTemporary()) return;
  for (const TVXLTableFileManager* F : Files_)
    if (F && F->Revision != DefinitionRevision_) RaiseDefinitionMoved();
}

void TVXLTableManager::RaiseIncompleteWrite() {
  RaiseVXLError(100, "There is an error in the metadata for the %s %s (%s)",
                {BaseTable.GetObjectTypeName(), BaseTable.GetName(),
                 "A write operation did not complete and a repair is required"});
}

void TVXLTableManager::RaiseNotNullViolation(TVXLColumn& Column) {
  RaiseVXLError(1004, "The %s %s in the %s %s cannot be NULL",
                {Column.GetObjectTypeName(), Column.GetName(), BaseTable.GetObjectTypeName(), BaseTable.GetName()});
}

void TVXLTableManager::RaiseConstraintViolation(TVXLConstraint& Constraint, const std::string& Detail) {
  RaiseVXLError(1004, "The %s %s for the %s %s has been violated (%s)",
                {Constraint.GetObjectTypeName(), Constraint.GetName(), BaseTable.GetObjectTypeName(),
                 BaseTable.GetName(), Detail});
}

// ---------------------------------------------------------------------------
// Accessors

bool TVXLTableManager::HasBlobFile() const { return BaseTable.Columns().BlobColumns().Count() > 0; }

int32_t TVXLTableManager::GetRowCount() { return RowsetManager ? RowsetManager->RowCount : 0; }
int32_t TVXLTableManager::GetLastRowNumber() { return RowsetManager ? RowsetManager->GetLastBlockNumber() : 0; }
int32_t TVXLTableManager::GetRowSize() { return BaseTable.RowSize(); }

std::shared_ptr<TVXLCursorShape> TVXLTableManager::CursorShape() {
  TVXLColumns& Columns = GetColumns();
  TVXLIndexes& Indexes = GetIndexes();
  if (Columns.ComputedColumns().Count() > 0) return nullptr;
  // A stored table's definition changes only through its catalog, which
  // moves its epoch with every change: while the epoch stands, the lists
  // are the ones the description was taken from. A temporary or system
  // table (or one outside a catalog) changes without moving it, and is
  // compared in full each time.
  TVXLCatalog* Catalog = BaseTable.Catalog();
  const bool Tracked = Catalog != nullptr && BaseTable.Parent() != nullptr && !BaseTable.Temporary() &&
                       !BaseTable.SessionTemporary() && !BaseTable.System() && !BaseTable.InternalCopy();
  const uint64_t Epoch = Tracked ? Catalog->DefinitionEpoch() : 0;
  if (Shape_ && Tracked && ShapeEpoch_ == Epoch && ShapeColumns_ == &Columns && ShapeIndexes_ == &Indexes)
    return Shape_;
  ++ShapeChecks_;
  ShapeEpoch_ = 0;
  ShapeColumns_ = &Columns;
  ShapeIndexes_ = &Indexes;
  // The definition as the catalog stores it: whatever changed in it (a
  // name, a type, a flag, an index) changes these bytes. Written over the
  // last probe, whose room stays.
  ShapeProbe_.SetPosition(0);
  Columns.SaveToStream(ShapeProbe_);
  Indexes.SaveToStream(ShapeProbe_);
  const auto Size = static_cast<size_t>(ShapeProbe_.GetPosition());
  const uint8_t* Image = ShapeProbe_.GetBuffer().data();
  if (Shape_ && ShapeImage_.size() == Size && std::equal(Image, Image + Size, ShapeImage_.begin())) {
    ShapeEpoch_ = Epoch;
    return Shape_;
  }
  auto Shape = std::make_shared<TVXLCursorShape>();
  Shape->Columns->Assign(Columns);
  Shape->Indexes->Assign(Indexes);
  ShapeImage_.assign(Image, Image + Size);
  Shape_ = std::move(Shape);
  ++ShapesBuilt_;
  // The epoch as it stood when the definition was read (the copies belong
  // to no catalog and move nothing).
  ShapeEpoch_ = Epoch;
  return Shape_;
}

int32_t TVXLTableManager::GetRowCacheCapacity() { return RowsetManager ? RowsetManager->GetBufferCapacity() : 0; }

int32_t TVXLTableManager::GetFilesChangeCount() {
  if (!RowsetManager) return 0;
  uint32_t N = static_cast<uint32_t>(RowsetManager->ChangeCounter) + static_cast<uint32_t>(IndexManager->ChangeCounter);
  if (BlobManager) N += static_cast<uint32_t>(BlobManager->ChangeCounter);
  return static_cast<int32_t>(N);
}

int32_t TVXLTableManager::GetChangeCount() {
  return static_cast<int32_t>(static_cast<uint32_t>(GetFilesChangeCount()) + CountLift_);
}

uint32_t TVXLTableManager::GetOutsideChangeCount() { return OutsideChanges_; }

namespace {
// The statements of TVXLRoutineCallers, outermost first.
thread_local std::vector<const void*> RunningCallers;
}  // namespace

TVXLRoutineCallers::TScope::TScope(const void* Statement) {
  if (!Statement) return;
  RunningCallers.push_back(Statement);
  Pushed_ = true;
}

TVXLRoutineCallers::TScope::~TScope() {
  if (Pushed_) RunningCallers.pop_back();
}

bool TVXLRoutineCallers::Running(const void* Statement) {
  return std::find(RunningCallers.begin(), RunningCallers.end(), Statement) != RunningCallers.end();
}

void TVXLTableManager::WatchStatement(const void* Statement) {
  for (TStatementWatch& W : Watches_)
    if (W.Statement == Statement) {
      ++W.Watchers;
      return;
    }
  Watches_.push_back({Statement, 1, 0});
}

void TVXLTableManager::UnwatchStatement(const void* Statement) noexcept {
  for (auto It = Watches_.begin(); It != Watches_.end(); ++It)
    if (It->Statement == Statement) {
      if (--It->Watchers <= 0) Watches_.erase(It);
      return;
    }
}

uint32_t TVXLTableManager::ForeignWrites(const void* Statement) const {
  for (const TStatementWatch& W : Watches_)
    if (W.Statement == Statement) return W.Foreign;
  return 0;
}

void TVXLTableManager::CountPast(int32_t Before) noexcept {
  // The files' counters only grow between two rollbacks: one past the
  // count before this one is past every count shown so far.
  CountLift_ += static_cast<uint32_t>(Before) + 1u - static_cast<uint32_t>(GetChangeCount());
  // Rows set back are rows no test has seen.
  ++OutsideChanges_;
}

int64_t TVXLTableManager::GetTotalFileSize() {
  int64_t Size = 0;
  for (TVXLTableFileManager* F : Files_)
    if (F->GetFile()) Size += F->GetFile()->GetSize();
  return Size;
}

int64_t TVXLTableManager::GetPublishedUpdatesSize() {
  if (!PublishedUpdatesManager) return 0;
  return static_cast<int64_t>(PublishedUpdatesManager->GetBlockSize()) * PublishedUpdatesManager->GetLastBlockNumber();
}

// ---------------------------------------------------------------------------
// File managers, navigators and key buffers

void TVXLTableManager::BuildIdentityColumns() {
  IdentityColumns_.clear();
  TVXLSelectedColumns& List = BaseTable.Columns().IdentityColumns();
  for (int32_t I = 0; I < List.Count(); ++I) {
    TVXLColumn* C = List.GetItem(I);
    TVXLIdentityColumn Id;
    Id.Column = C->Index();
    Id.DataOffset = C->RowOffset();
    Id.Width = C->DataSize();
    Id.Increment = C->IdentityIncrement();
    IdentityColumns_.push_back(Id);
  }
}

TVXLIndexDesc TVXLTableManager::MakeIndexDesc(TVXLIndex& Index) {
  TVXLIndexDesc D;
  D.Name = Index.GetName();
  D.PrimaryKey = Index.IndexType() == itPrimaryKey;
  D.TextIndex = Index.IndexType() == itText;
  D.WordLength = Index.IndexedWordLength();
  D.PageSize = BaseTable.IndexPageSize();
  TVXLIndexColumns& Columns = Index.Columns();
  for (int32_t I = 0; I < Columns.Count(); ++I) {
    TVXLIndexColumn* IC = Columns.GetItem(I);
    TVXLColumn* C = IC->GetColumn();
    TVXLIndexColumnDesc CD;
    CD.DataType = C->DataType();
    CD.SubType = C->SubType();
    CD.Size = C->Length();
    CD.Scale = C->Scale();
    CD.Collation = IC->UseColumnCollation() ? C->Collation() : IC->Collation();
    CD.Descending = IC->Descending();
    D.Columns.push_back(CD);
  }
  D.Prepare();
  return D;
}

std::unique_ptr<TVXLIndexKeyValues> TVXLTableManager::MakeKeyBuffer(int32_t IndexNo) {
  const TVXLIndexDesc& D = IndexManager->GetIndex(IndexNo);
  if (D.TextIndex) return std::make_unique<TVXLContainedIndexKeyValues>(D);
  auto K = std::make_unique<TVXLIndexKeyValues>(D);
  K->SetCapacity(D.ColumnCount());
  return K;
}

void TVXLTableManager::DefineIndexes() {
  std::vector<TVXLIndexDesc> Descs;
  TVXLIndexes& Indexes = BaseTable.Indexes();
  for (int32_t I = 0; I < Indexes.Count(); ++I) Descs.push_back(MakeIndexDesc(*Indexes.GetItem(I)));
  IndexManager->DefineIndexes(std::move(Descs));
}

void TVXLTableManager::CreateFileManagers() {
  // A snapshot from another thread reads the file managers' counters.
  std::lock_guard<std::recursive_mutex> Guard(GetSession().SnapshotLock());
  FreeFileManagers();
  BuildIdentityColumns();
  RowsetManager = std::make_unique<TVXLRowsetManager>(*FileOwner_);
  IndexManager = std::make_unique<TVXLIndexManager>(*FileOwner_);
  if (HasBlobFile()) BlobManager = std::make_unique<TVXLBlobManager>(*FileOwner_);
  if (HasPublishFile()) PublishedUpdatesManager = std::make_unique<TVXLPublishedUpdatesManager>(*FileOwner_);
  Files_ = {RowsetManager.get(), IndexManager.get()};
  if (BlobManager) Files_.push_back(BlobManager.get());
  if (PublishedUpdatesManager) Files_.push_back(PublishedUpdatesManager.get());
}

void TVXLTableManager::FreeFileManagers() {
  std::lock_guard<std::recursive_mutex> Guard(GetSession().SnapshotLock());
  KeptWork_.clear();
  KeyBuffers.clear();
  IndexNavigators.clear();
  RowNavigator.reset();
  StoredRow_.reset();
  Files_.clear();
  PublishedUpdatesManager.reset();
  BlobManager.reset();
  IndexManager.reset();
  // New files count their reused rows from nothing again.
  ++OutsideChanges_;
  RowsetManager.reset();
}

// ---------------------------------------------------------------------------
// Lifecycle

bool TVXLTableManager::GetKeepOpen() { return GetSession().KeepTablesOpen && !HoldsLock(ltExclusive); }

void TVXLTableManager::Open() {
  if (Opened && !InOpen && !DefinitionCurrent()) {
    if (OpenCount > 0 || InTransaction()) RaiseDefinitionMoved();
    // Kept open between statements and used by no one: its state goes,
    // the lock it holds stays for the open below.
    try {
      DoUnprepare();
      DoClose();
    } catch (...) {
      OpenCount = 0;
      Opened = false;
      throw;
    }
    OpenCount = 0;
    Opened = false;
  }
  TVXLVirtualTableManager::Open();
}

void TVXLTableManager::DoOpen() {
  if (Warm_ && OpenWarm()) return;
  CounterChecked_ = false;
  DefinitionRevision_ = BaseTable.Revision();
  BaseTable.Compile();
  CreateFileManagers();
  DefineIndexes();
  RowNavigator = std::make_unique<TVXLRowsetNavigator>(*RowsetManager);
  for (int32_t I = 0; I < IndexManager->GetIndexCount(); ++I) {
    IndexNavigators.push_back(std::make_unique<TVXLIndexNavigator>(*IndexManager, I));
    KeyBuffers.push_back(MakeKeyBuffer(I));
  }
  RecordStream.SetSize(0);
  WorkStream.SetSize(0);
  for (TVXLTableFileManager* F : Files_) F->InitHeader();
  // A writer that died after its commit point is completed before the files
  // are looked for: a file switch cut between its renames leaves a name
  // missing that only the replay fills, with the new file.
  CompleteDeadWriter(false);

  auto AllExist = [this] {
    if (BaseTable.Temporary()) return false;
    for (TVXLTableFileManager* F : Files_)
      if (!F->FileExists()) return false;
    return true;
  };
  auto Finish = [this] {
    PrepareExpressions();
    OpenReferencedTables();
    PrepareTriggers();
    StartTransaction();
  };
  if (!AllExist()) {
    // The files are made under the write lock alone, which orders their
    // makers and keeps readers out meanwhile. Not under the transaction
    // lock: another session's transaction on the database holds that of
    // every table, and a table never written would wait for it (for
    // minutes) only to be read as the empty table it is.
    bool Created = false;
    {
      TLockScope Write(*this, ltWrite);
      if (!AllExist()) {
        RefuseHalfPair();
        for (TVXLTableFileManager* F : Files_) F->CreateFile();
        Created = true;
      }
    }
    TLockScope Read(*this, ltRead);
    if (!Created)
      for (TVXLTableFileManager* F : Files_) F->OpenFile();
    Finish();
  } else {
    TLockScope Read(*this, ltRead);
    for (TVXLTableFileManager* F : Files_) F->OpenFile();
    Finish();
  }
  StoredRow_ = NewRowBuffer();
}

void TVXLTableManager::DoReopen() {
  CounterChecked_ = false;
  TLockScope Read(*this, ltRead);
  CompleteDeadWriter(true);
  for (TVXLTableFileManager* F : Files_) F->RefreshIfChanged();
  PrepareExpressions();
  PrepareTriggers();
}

void TVXLTableManager::DoUnprepare() {
  UnprepareTriggers();
  UnprepareExpressions();
}

bool TVXLTableManager::CanKeepWarm() {
  if (!KeepWarmOnClose || !RowsetManager || !Managers) return false;
  const TVXLBaseTable& T = BaseTable;
  if (T.Temporary() || T.SessionTemporary() || T.System() || T.InternalCopy() || T.IsStateBitSet(2)) return false;
  if (InTransaction() || HoldsLock(ltExclusive) || ChangeCounterNumber() == 0) return false;
  const TVXLCatalog* Catalog = T.Catalog();
  if (Catalog && GetObjectSchema(&T) == Catalog->InformationSchema()) return false;
  if (FileOwner_->GetSchemaFileManager().IsInMemory()) return false;
  for (const TVXLTableFileManager* F : Files_)
    if (!F->CanSleep()) return false;
  return true;
}

size_t TVXLTableManager::GetCacheBytes() const {
  size_t Bytes = 0;
  for (const TVXLTableFileManager* F : Files_) Bytes += F->GetPoolBytes();
  return Bytes;
}

bool TVXLTableManager::WarmFilesUnchanged() const {
  const TVXLChangeCounters* Counters = DatabaseManager.GetLockManager().GetChangeCounters();
  return WarmOwnerKnown_ && Counters && CounterUnchanged() &&
         Counters->Load(TVXLChangeCounters::OwnerNumber) == WarmOwnerCounter_;
}

bool TVXLTableManager::WarmFilesGuarded() const {
  if (InTransaction() || GetSession().KeepTablesOpen) return false;
  const TVXLLockManager& Locks = DatabaseManager.GetLockManager();
  return Locks.HoldsInLockFile(SchemaObject, ltShared) || Locks.HoldsInLockFile(SchemaObject, ltExclusive);
}

void TVXLTableManager::CompleteDeadWriter(bool WaitForWriter) {
  if (!RowsetManager || !RowsetManager->UsesJournal()) return;
  FileOwner_->GetCommitJournal()->RecoverIfHot(WaitForWriter);
}

void TVXLTableManager::RefuseHalfPair() {
  if (BaseTable.Temporary()) return;
  // The row file and the index file are made together and replaced
  // together: one of them alone is what a file switch cut between its
  // renames leaves (a replay completes every switch the journal recorded,
  // so this is one it did not), or files taken away by hand. An empty file
  // beside the other would lose the rows, or leave an index whose keys
  // name none. An index file alone never is (the row file is made first);
  // a row file alone is also a create cut before its index file, which is
  // made then, unless an old index file beside it tells of a switch (REPAIR
  // TABLE makes it all the same: it builds the index from the rows).
  const bool Rows = RowsetManager->FileExists(), Keys = IndexManager->FileExists();
  const bool Repairing = BaseTable.IsStateBitSet(2);
  if ((!Rows && Keys) || (Rows && !Keys && !Repairing && IndexManager->OldCopyExists()))
    RaiseVXLError(100, "There is an error in the metadata for the %s %s (%s)",
                  {BaseTable.GetObjectTypeName(), BaseTable.GetName(),
                   std::string("The ") + (Rows ? "index" : "row") +
                       " file is missing beside the table's other files"});
}

bool TVXLTableManager::OpenWarm() {
  Warm_ = false;
  // A counter moved since the table slept: another process may have died
  // after its commit point, its blocks or its file switch not yet in place.
  // Completed first, while no file of this table holds its flock (a
  // replay's renames are refused beside an awake file): the replay moves
  // the owner's counter, so the wake below then looks at every file's name.
  // Standing counters vouch that no commit or switch of the table began
  // since (each moves the table's counter before its commit point).
  if (!WarmFilesUnchanged()) CompleteDeadWriter(false);
  // Asked by each file once it holds its flock again, or at once while the
  // table's lock guards the files: whoever replaced or wrote them since
  // must have moved a counter before (see WarmFilesUnchanged), or is kept
  // out by that flock or that lock now.
  struct TCheck final : TVXLWakeCheck {
    explicit TCheck(const TVXLTableManager& AManager) : Manager(AManager), Guarded(AManager.WarmFilesGuarded()) {}
    bool FileUnchanged() const override { return Manager.WarmFilesUnchanged(); }
    bool SharingGuarded() const override { return Guarded; }
    const TVXLTableManager& Manager;
    const bool Guarded;
  } Check(*this);
  bool Awake = WarmRevision_ == BaseTable.Revision();
  for (TVXLTableFileManager* F : Files_) Awake = F->Wake(&Check) && Awake;
  if (!Awake) {
    CloseWarmFiles();
    return false;
  }
  // A failure from here on passes to Open, whose DoClose closes the files.
  BaseTable.Compile();
  RecordStream.SetSize(0);
  WorkStream.SetSize(0);
  // Commits made since the table was last used show as the counter's move:
  // the files are checked then, under the read lock, as any read would
  // check them.
  if (!CounterUnchanged()) {
    TLockScope Read(*this, ltRead);
    RefreshUnderLock();
  }
  PrepareExpressions();
  OpenReferencedTables();
  PrepareTriggers();
  StartTransaction();
  if (!StoredRow_) StoredRow_ = NewRowBuffer();
  return true;
}

void TVXLTableManager::SharedLockLeaving() {
  for (TVXLTableFileManager* F : Files_)
    if (F && F->GetFile()) F->GetFile()->GetFile().ShareAwake();
}

void TVXLTableManager::CloseWarmFiles() {
  Warm_ = false;
  CounterChecked_ = false;
  for (TVXLTableFileManager* F : Files_) {
    try {
      F->CloseFile();
    } catch (...) {
    }
  }
  FreeFileManagers();
}

void TVXLTableManager::Cool() {
  if (Warm_) CloseWarmFiles();
}

void TVXLTableManager::DoClose() {
  const bool Keep = CanKeepWarm();
  if (!Keep) CounterChecked_ = false;
  CloseReferencedTables();
  const TVXLCatalog* Catalog = BaseTable.Catalog();
  if (Catalog && GetObjectSchema(&BaseTable) == Catalog->InformationSchema()) Filled = false;
  UnprepareExpressions();
  BaseTable.Uncompile();
  try {
    if (RowsetManager) UnlockAllRows();
  } catch (...) {
  }
  std::exception_ptr Failure;
  // Read before the files let their flocks go: a replay that moves it
  // later is seen at the wake.
  const TVXLChangeCounters* Counters = DatabaseManager.GetLockManager().GetChangeCounters();
  WarmOwnerKnown_ = Keep && Counters;
  if (WarmOwnerKnown_) WarmOwnerCounter_ = Counters->Load(TVXLChangeCounters::OwnerNumber);
  for (TVXLTableFileManager* F : Files_) {
    try {
      if (Keep)
        F->Sleep();
      else
        F->CloseFile();
    } catch (...) {
      if (!Failure) Failure = std::current_exception();
    }
  }
  {
    std::lock_guard<std::recursive_mutex> Guard(GetSession().SnapshotLock());
    RowLocks.Clear();
    TransactionRowLocks.Clear();
  }
  RowByteRanges_.clear();
  RowLocksWidened_ = false;
  KeyRowLocks.Clear();
  RecordStream.SetSize(0);
  WorkStream.SetSize(0);
  UnprepareTriggers();
  if (Keep && !Failure) {
    Warm_ = true;
    WarmRevision_ = DefinitionRevision_;
    auto& Tables = static_cast<TVXLTableManagers&>(*Managers);
    WarmSince_ = Tables.NextWarmStamp();
    Tables.TrimWarm();
    return;
  }
  Warm_ = false;
  if (Keep) {
    for (TVXLTableFileManager* F : Files_) {
      try {
        F->CloseFile();
      } catch (...) {
      }
    }
  }
  FreeFileManagers();
  if (Failure) std::rethrow_exception(Failure);
}

void TVXLTableManager::PrepareExpressions() { Prepared_ = true; }

void TVXLTableManager::UnprepareExpressions() {
  if (!Prepared_) return;
  Prepared_ = false;
  auto Free = [this](TVXLCompiledExpr& E) {
    if (E.Root()) Evaluator.FreeTree(E.Root());
  };
  TVXLColumns& Columns = BaseTable.Columns();
  for (int32_t I = 0; I < Columns.Count(); ++I) {
    TVXLColumn* C = Columns.GetItem(I);
    Free(C->DefaultExpr());
    Free(C->GeneratedExpr());
  }
  TVXLConstraints& Constraints = BaseTable.Constraints();
  for (int32_t I = 0; I < Constraints.Count(); ++I) Free(Constraints.GetItem(I)->CheckExpr());
}

void TVXLTableManager::OpenReferencedTables() {
  ReferencedManagers.clear();
  if (!Managers) return;
  TVXLUserScope AsSystem(GetSession(), GetSession().GetSystemUser());
  BaseTable.RebuildReferencedTables();
  TVXLReferencedTables& List = BaseTable.ReferencedTables();
  auto& Tables = static_cast<TVXLTableManagers&>(*Managers);
  for (int32_t I = 0; I < List.Count(); ++I) {
    TVXLBaseTable* R = List.GetItem(I);
    TVXLTableManager* M = nullptr;
    if (R == &BaseTable || BaseTable.InternalCopy() || R->InternalCopy() || BaseTable.AlterInProgress())
      M = static_cast<TVXLTableManager*>(&Tables.FindOrAdd(*R));
    else
      M = static_cast<TVXLTableManager*>(&Tables.Acquire(*R, ltShared));
    ReferencedManagers.push_back(M);
  }
}

void TVXLTableManager::CloseReferencedTables() {
  TVXLReferencedTables& List = BaseTable.ReferencedTables();
  for (size_t I = ReferencedManagers.size(); I > 0; --I) {
    TVXLTableManager* M = ReferencedManagers[I - 1];
    if (!M || M == this) continue;
    TVXLBaseTable* R = I - 1 < static_cast<size_t>(List.Count()) ? List.GetItem(static_cast<int32_t>(I - 1)) : nullptr;
    if (BaseTable.InternalCopy() || (R && R->InternalCopy()) || BaseTable.AlterInProgress()) continue;
    try {
      M->Close(false);
    } catch (...) {
    }
  }
  ReferencedManagers.clear();
}

TVXLTableManager* TVXLTableManager::GetReferencedTableManager(TVXLBaseTable& Table) {
  if (&Table == &BaseTable) return this;
  for (TVXLTableManager* M : ReferencedManagers)
    if (M && &M->BaseTable == &Table) return M;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Change checks

bool TVXLTableManager::SkipChangeCheck() const {
  // While this session holds any of these, no other session can commit a
  // change of the table's files.
  const uint8_t Held = BaseTable.HeldLocks;
  return (Held & (LockTypeBit(ltRead) | LockTypeBit(ltWrite) | LockTypeBit(ltTransaction) |
                  LockTypeBit(ltExclusive))) != 0;
}

int32_t TVXLTableManager::ChangeCounterNumber() const {
  if (BaseTable.Temporary() || BaseTable.SessionTemporary()) return 0;
  const int32_t N = BaseTable.TableNumber();
  return TVXLChangeCounters::IsValidNumber(N) ? N : 0;
}

bool TVXLTableManager::CounterUnchanged() const {
  if (!CounterChecked_) return false;
  const TVXLChangeCounters* Counters = DatabaseManager.GetLockManager().GetChangeCounters();
  const int32_t N = ChangeCounterNumber();
  return Counters && N != 0 && Counters->Load(N) == CheckedCounter_;
}

bool TVXLTableManager::RefreshUnderLock() {
  const TVXLChangeCounters* Counters = DatabaseManager.GetLockManager().GetChangeCounters();
  const int32_t N = ChangeCounterNumber();
  // A counter read while no writer can be mid-commit stands for the files
  // as they are read now.
  // No other session reaches a temporary table's files.
  if (BaseTable.Temporary() || BaseTable.SessionTemporary()) return false;
  // Asleep, the files are the ones the table had when it slept, which a
  // file switch since may have renamed away: nothing is read from them, and
  // the wake, which looks at their names first, checks them again.
  if (Warm_) {
    CounterChecked_ = false;
    return false;
  }
  const bool WritersOut = Counters && N != 0 && SkipChangeCheck();
  // The fast path of every statement (an autocommit write reads no header
  // here): the counter stood still since the files were last checked, so
  // no commit, replay, file switch or cutting rollback touched them since,
  // and that check completed any dead writer's commit before it read them.
  if (WritersOut && CounterChecked_ && Counters->Load(N) == CheckedCounter_ && !AnyHeaderStale(Files_)) return false;
  CounterChecked_ = false;
  // A writer that announced its commit and died before its writes in place
  // left the files old under a moved counter: its commit is completed
  // first, and the counter read after that.
  const int32_t Before = GetFilesChangeCount();
  CompleteDeadWriter(true);
  // Whatever the check finds moved was moved by another session or process.
  const auto Found = [&](bool Changed) {
    if (Changed || GetFilesChangeCount() != Before) ++OutsideChanges_;
    return Changed;
  };
  if (!WritersOut) {
    const bool Changed = Found(TVXLTableFileManager::RefreshFiles(Files_));
    CheckFilesRevision();
    return Changed;
  }
  const uint64_t Now = Counters->Load(N);
  const bool Changed = Found(TVXLTableFileManager::RefreshFiles(Files_));
  CheckFilesRevision();
  CheckedCounter_ = Now;
  CounterChecked_ = true;
  return Changed;
}

void TVXLTableManager::AnnounceCommit() {
  const int32_t N = ChangeCounterNumber();
  if (N == 0) return;
  uint64_t Before = 0;
  if (!DatabaseManager.GetLockManager().BumpChangeCounter(N, Before)) return;
  // No other commit came between the last check and this one (the write
  // lock keeps them out now): the cache is what the files will hold.
  if (CounterChecked_ && Before == CheckedCounter_)
    CheckedCounter_ = Before + 1;
  else
    CounterChecked_ = false;
}

bool TVXLTableManager::FileChangeCheck() {
  if (SkipChangeCheck()) return false;
  // The first read from the files inside a bracket that opened without the
  // lock: the lock stays to the bracket's end.
  if (ReadDepth_ > 0) return TakeBracketLock();
  TLockScope Read(*this, ltRead);
  return RefreshUnderLock();
}

bool TVXLTableManager::TakeBracketLock() {
  if (!Lock(ltRead)) return false;
  BracketLock_ = true;
  try {
    return RefreshUnderLock();
  } catch (...) {
    BracketLock_ = false;
    Unlock(ltRead);
    throw;
  }
}

bool TVXLTableManager::FillIfDue(bool Force) {
  TVXLTableSession& Session = GetSession();
  // Runs before every read: the table's schema is compared by address (a
  // table's grandparent is its schema), not found through a cast.
  const TVXLConfigObject* Schema = BaseTable.Parent() ? BaseTable.Parent()->Parent() : nullptr;
  const auto IsSchema = [Schema](const TVXLSchema* S) {
    return Schema && S && Schema == static_cast<const TVXLConfigObject*>(S);
  };
  if (!FillingConfiguration && !BaseTable.Temporary() && IsSchema(Session.ConfigSchema()) &&
      Session.ConfigTableFiller()) {
    if (!Filled || (RefillOnRead && Force)) {
      FillingConfiguration = true;
      try {
        Session.ConfigTableFiller()(*this);
      } catch (...) {
        FillingConfiguration = false;
        throw;
      }
      FillingConfiguration = false;
      Filled = true;
      ++OutsideChanges_;
      return true;
    }
  }
  const TVXLCatalog* Catalog = BaseTable.Catalog();
  if (!FillingInformation && Catalog && IsSchema(Catalog->InformationSchema()) && DatabaseManager.SystemTableFiller()) {
    if (!Filled || (RefillOnRead && Force)) {
      FillingInformation = true;
      try {
        DatabaseManager.SystemTableFiller()(*this);
      } catch (...) {
        FillingInformation = false;
        throw;
      }
      FillingInformation = false;
      Filled = true;
      ++OutsideChanges_;
      return true;
    }
  }
  return false;
}

bool TVXLTableManager::CheckForChanges(bool Force) {
  if (FillIfDue(Force)) return true;
  // The counter answers without the lock; the reads that follow take it
  // when they need the files (FileChangeCheck).
  if (!SkipChangeCheck() && CounterUnchanged()) return false;
  if (!Lock(ltRead)) return false;
  // Inside a bracket the lock is the bracket's from now on.
  if (ReadDepth_ > 0) BracketLock_ = true;
  bool Changed = false;
  try {
    Changed = RefreshUnderLock();
  } catch (...) {
    Unlock(ltRead);
    if (ReadDepth_ > 0) BracketLock_ = false;
    throw;
  }
  return Changed;
}

bool TVXLTableManager::BeginRead(bool HoldLock) {
  CheckDefinitionCurrent();
  if (ReadDepth_ > 0) {
    ++ReadDepth_;
    if (HoldLock && !SkipChangeCheck()) TakeBracketLock();
    return true;
  }
  const bool HeldBefore = HoldsLock(ltRead);
  if (!HeldBefore && !SkipChangeCheck()) {
    if (FillIfDue(false)) return false;
    if (!HoldLock && CounterUnchanged()) {
      ReadDepth_ = 1;
      BracketLock_ = false;
      return true;
    }
  }
  if (!HeldBefore && !SkipChangeCheck()) {
    // The lock is the bracket's from here on, whatever the check finds.
    ReadDepth_ = 1;
    try {
      TakeBracketLock();
    } catch (...) {
      ReadDepth_ = 0;
      throw;
    }
    if (HoldsLock(ltRead)) return true;
    ReadDepth_ = 0;
    BracketLock_ = false;
    return false;
  }
  CheckForChanges(false);
  if (HeldBefore || !HoldsLock(ltRead)) return false;
  ReadDepth_ = 1;
  BracketLock_ = true;
  return true;
}

void TVXLTableManager::EndRead(bool Taken) {
  if (!Taken || ReadDepth_ == 0) return;
  if (--ReadDepth_ > 0) return;
  if (!BracketLock_) return;
  BracketLock_ = false;
  try {
    Unlock(ltRead);
  } catch (...) {
    if (std::uncaught_exceptions() == 0) throw;
  }
}

bool TVXLTableManager::PauseRead() {
  if (ReadDepth_ == 0 || !BracketLock_) return false;
  BracketLock_ = false;
  Unlock(ltRead);
  return true;
}

void TVXLTableManager::ResumeRead() {
  if (ReadDepth_ == 0 || SkipChangeCheck()) return;
  TakeBracketLock();
}

void TVXLTableManager::BeforeAccessAll() {
  if (InTransaction()) return;
  // Under the write's own lock no other session commits to the files: the
  // change counter, unmoved since the files were last read or written,
  // spares reading their headers again for every row written.
  bool WriteThrough = SkipChangeCheck();
  for (const TVXLTableFileManager* F : Files_) WriteThrough = WriteThrough && F->GetWriteMode() == wmWriteThrough;
  if (WriteThrough) {
    RefreshUnderLock();
    return;
  }
  for (TVXLTableFileManager* F : Files_) F->BeforeAccess();
}

void TVXLTableManager::MarkFilesChanged() {
  DefinitionRevision_ = BaseTable.Revision();
  for (TVXLTableFileManager* F : Files_) F->MarkHeaderModified();
}

void TVXLTableManager::CopyHeaderFrom(TVXLTableManager& Source) {
  RowsetManager->CopyHeaderFrom(*Source.RowsetManager);
  IndexManager->CopyHeaderFrom(*Source.IndexManager);
  if (BlobManager && Source.BlobManager) BlobManager->CopyHeaderFrom(*Source.BlobManager);
  if (PublishedUpdatesManager && Source.PublishedUpdatesManager)
    PublishedUpdatesManager->CopyHeaderFrom(*Source.PublishedUpdatesManager);
}

void TVXLTableManager::InitIdentityCounters(TVXLBaseTable& Definition) {
  TVXLSelectedColumns& List = Definition.Columns().IdentityColumns();
  for (int32_t I = 0; I < List.Count(); ++I) {
    TVXLColumn* C = List.GetItem(I);
    if (C->RestartIdentity()) RowsetManager->SetIdentityCounter(C->Index(), C->IdentitySeed());
  }
}

// ---------------------------------------------------------------------------
// Flushing, table-level updates, transactions

namespace {
// Puts a table's files into buffered mode (a deferred file, of an
// exclusive table, flushes instead).
void BeginBufferingFiles(const std::vector<TVXLTableFileManager*>& Files, bool Deferred) {
  for (TVXLTableFileManager* F : Files) F->BeginBuffering(Deferred);
}
bool AnyDeferred(const std::vector<TVXLTableFileManager*>& Files) {
  for (const TVXLTableFileManager* F : Files)
    if (F->GetWriteMode() == wmDeferred) return true;
  return false;
}
}  // namespace

void TVXLTableManager::BeginBuffering() {
  // One change check of all the files, under the transaction lock: the
  // shared counter, when it stood still since the last check, answers
  // alone (an autocommit statement reads no header then: every change of
  // the files by anyone, a replay of a dead writer's commit included, moves
  // that counter first); else a dead writer's commit is completed and the
  // lead file's header read, and the others' when it moved. A deferred
  // file reads nothing.
  const bool Deferred = AnyDeferred(Files_);
  if (!Deferred) RefreshUnderLock();
  BeginBufferingFiles(Files_, Deferred);
}

void TVXLTableManager::FlushFiles(bool Force) {
  if (InTransaction()) {
    for (TVXLTableFileManager* F : Files_) F->TouchChangeCounter();
    return;
  }
  // One commit of the table's files (only those with changes take part).
  TVXLTableFileManager::FlushFiles(Files_, Force);
}

void TVXLTableManager::BeginUpdate() {
  CheckDefinitionCurrent();
  if (BaseTable.IsStateBitSet(1)) {
    // Inside this table's update: the outer one commits these writes with
    // its own, so a failure of the outer one (an AFTER trigger that raises
    // after its statement wrote the table) takes them back as well.
    SetMark();
    ++NestedUpdates_;
    return;
  }
  if (InTransaction()) return;
  SaveKeepOpen();
  {
    // A writer holding the transaction lock commits under the write lock,
    // which this session's read lock keeps out: waiting with the read lock
    // held would wait for each other until the lock wait runs out.
    const bool Paused = PauseRead();
    TVXLLockManager& LM = DatabaseManager.GetLockManager();
    const uint64_t Cap = LM.WaitCapMs;
    if (GetSession().OpenStatementUpdates > 0) LM.WaitCapMs = NestedStatementLockWaitMs(LM.GetSessionSlot());
    try {
      Lock(ltTransaction);
    } catch (...) {
      LM.WaitCapMs = Cap;
      if (Paused) ResumeRead();
      RestoreKeepOpen();
      throw;
    }
    LM.WaitCapMs = Cap;
    if (Paused) ResumeRead();
  }
  BaseTable.SetTransactionChanged();
  BaseTable.SetInTransaction();
  try {
    BeginBuffering();
  } catch (...) {
    for (TVXLTableFileManager* F : Files_) {
      try {
        F->RollbackBuffering();
      } catch (...) {
      }
    }
    RestoreKeepOpen();
    BaseTable.ClearTransactionChanged();
    BaseTable.ClearInTransaction();
    Unlock(ltTransaction);
    throw;
  }
  KeepOpen = true;
  ++GetSession().OpenStatementUpdates;
  CountedUpdate_ = true;
}

void TVXLTableManager::EndStatementHold() {
  if (!CountedUpdate_) return;
  CountedUpdate_ = false;
  --GetSession().OpenStatementUpdates;
}

void TVXLTableManager::FlushUpdate() {
  if (!BaseTable.IsStateBitSet(1) || NestedUpdates_ > 0) return;
  {
    TLockScope Write(*this, ltWrite);
    for (TVXLTableFileManager* F : Files_) F->ReleaseAllMarks();
    TVXLTableFileManager::FlushFiles(Files_, GetSession().ForceBufferFlush);
  }
  UnlockAllRows();
}

void TVXLTableManager::EndUpdate() {
  if (!BaseTable.IsStateBitSet(1)) return;
  if (NestedUpdates_ > 0) {
    --NestedUpdates_;
    ReleaseMark();
    return;
  }
  // Once the commit is made, the write lock and the transaction lock leave
  // the lock file in one release (with the row locks between them).
  std::optional<TVXLLockManager::TUnlockBatch> Release;
  {
    TLockScope Write(*this, ltWrite);
    for (TVXLTableFileManager* F : Files_) F->ReleaseAllMarks();
    // All the table's files as one commit.
    TVXLTableFileManager::FlushFiles(Files_, GetSession().ForceBufferFlush);
    for (TVXLTableFileManager* F : Files_) F->CommitBuffering(GetSession().ForceBufferFlush);
    Release.emplace(DatabaseManager.GetLockManager());
  }
  UnlockAllRows();
  RestoreKeepOpen();
  BaseTable.ClearTransactionChanged();
  BaseTable.ClearInTransaction();
  EndStatementHold();
  Unlock(ltTransaction);
}

void TVXLTableManager::EndUpdate(const std::function<void(TVXLFileCommit& Commit)>& AddExtras) {
  {
    TLockScope Write(*this, ltWrite);
    for (TVXLTableFileManager* F : Files_) F->ReleaseAllMarks();
    bool Journalled = false;
    for (TVXLTableFileManager* F : Files_)
      if (F->UsesJournal()) Journalled = true;
    TVXLFileCommit Commit(nullptr, &DatabaseManager.FileManager());
    AddExtras(Commit);
    TVXLFileCommit Joined(Journalled || Commit.HasExtras() ? DatabaseManager.GetCommitJournal() : nullptr,
                          &DatabaseManager.FileManager());
    for (TVXLTableFileManager* F : Files_) Joined.AddFile(*F);
    AddExtras(Joined);
    Joined.Execute(true);
    for (TVXLTableFileManager* F : Files_) F->CommitBuffering(true);
  }
  UnlockAllRows();
  RestoreKeepOpen();
  BaseTable.ClearTransactionChanged();
  BaseTable.ClearInTransaction();
  EndStatementHold();
  Unlock(ltTransaction);
}

void TVXLTableManager::CancelUpdate() {
  if (!BaseTable.IsStateBitSet(1)) return;
  if (NestedUpdates_ > 0) {
    --NestedUpdates_;
    RollbackToMark();
    if (RowNavigator) RowNavigator->Reset();
    return;
  }
  TCountForward Forward(*this);
  CounterChecked_ = false;
  for (TVXLTableFileManager* F : Files_) F->RollbackBuffering();
  if (IndexManager) IndexManager->NoteChange();
  UnlockAllRows();
  RestoreKeepOpen();
  BaseTable.ClearTransactionChanged();
  BaseTable.ClearInTransaction();
  EndStatementHold();
  Unlock(ltTransaction);
}

void TVXLTableManager::StartTransaction() {
  if (!RowsetManager || !InTransaction()) return;
  SaveKeepOpen();
  BeginBuffering();
  KeepOpen = true;
  // Opened by a statement of the transaction: the statements running now
  // marked the other tables before this one was open. Its state now is its
  // state at each of those marks.
  for (int32_t I = DatabaseManager.GetStatementMarks(); I > 0; --I) SetMark();
}

void TVXLTableManager::CommitTransaction(bool Flush) {
  if (!Opened || !InTransaction()) return;
  TVXLTableFileManager::FlushFiles(Files_, Flush);
  FinishCommit();
}

void TVXLTableManager::FinishCommit() {
  for (TVXLTableFileManager* F : Files_) F->CommitBuffering(false);
  UnlockAllRows();
  RestoreKeepOpen();
}

void TVXLTableManager::RollbackTransaction() {
  if (!Opened || !InTransaction()) return;
  TCountForward Forward(*this);
  CounterChecked_ = false;
  for (TVXLTableFileManager* F : Files_) F->RollbackBuffering();
  if (IndexManager) IndexManager->NoteChange();
  UnlockAllRows();
  RestoreKeepOpen();
}

void TVXLTableManager::MarkFiles() {
  size_t Marked = 0;
  try {
    for (; Marked < Files_.size(); ++Marked) Files_[Marked]->SetMark();
  } catch (...) {
    while (Marked > 0) Files_[--Marked]->ReleaseMark();
    throw;
  }
}

void TVXLTableManager::SetMark() {
  StatementMarkSeqs_.clear();
  MarkFiles();
  for (TVXLTableFileManager* F : Files_) StatementMarkSeqs_.push_back(F->GetTopMarkSeq());
}

void TVXLTableManager::RollbackToMark() {
  TCountForward Forward(*this);
  StatementMarkSeqs_.clear();
  for (TVXLTableFileManager* F : Files_) F->RollbackToMark();
  if (IndexManager) IndexManager->NoteChange();
}

void TVXLTableManager::ReleaseMark() {
  StatementMarkSeqs_.clear();
  for (TVXLTableFileManager* F : Files_) F->ReleaseMark();
}

void TVXLTableManagers::TrimWarm() {
  for (;;) {
    TVXLTableManager* Oldest = nullptr;
    int32_t Count = 0;
    size_t Bytes = 0;
    for (int32_t I = 0; I < this->Count(); ++I) {
      TVXLTableManager* M = TableItem(I);
      if (!M->IsWarm()) continue;
      ++Count;
      Bytes += M->GetCacheBytes();
      if (!Oldest || M->GetWarmSince() < Oldest->GetWarmSince()) Oldest = M;
    }
    if (!Oldest || (Count <= MaxWarmTables && Bytes <= MaxWarmBytes)) return;
    // The bytes bound the tables kept warm beside the one closed last: that
    // one's cache stays whatever it holds (within its own settings, as while
    // it was open), so that a table larger than the bound, its statements
    // prepared and freed per query, does not read its rows again each time.
    if (Count == 1 && Count <= MaxWarmTables) return;
    Oldest->Cool();
  }
}

void TVXLTableManagers::CoolAll() {
  for (int32_t I = 0; I < Count(); ++I) TableItem(I)->Cool();
}

int32_t TVXLTableManagers::WarmCount() const {
  int32_t N = 0;
  for (int32_t I = 0; I < Count(); ++I)
    if (TableItem(I)->IsWarm()) ++N;
  return N;
}

size_t TVXLTableManagers::WarmBytes() const {
  size_t Bytes = 0;
  for (int32_t I = 0; I < Count(); ++I)
    if (TableItem(I)->IsWarm()) Bytes += TableItem(I)->GetCacheBytes();
  return Bytes;
}

void TVXLTableManagers::StartTransaction() {
  for (int32_t I = 0; I < Count(); ++I) TableItem(I)->StartTransaction();
}

void TVXLTableManagers::CommitTransaction(bool Flush) {
  // Every table of the transaction in one commit of the journal: a crash
  // leaves all of them before or all of them after.
  std::vector<TVXLTableFileManager*> All;
  std::vector<TVXLTableManager*> Members;
  for (int32_t I = 0; I < Count(); ++I) {
    TVXLTableManager* M = TableItem(I);
    if (!M->Opened || !M->InTransaction()) continue;
    Members.push_back(M);
    for (TVXLTableFileManager* F : M->GetFiles()) {
      F->ReleaseAllMarks();
      All.push_back(F);
    }
  }
  std::vector<int32_t> Before;
  for (TVXLTableManager* M : Members) Before.push_back(M->GetChangeCount());
  try {
    TVXLTableFileManager::FlushFiles(All, Flush);
  } catch (...) {
    // The transaction stays active; what the tables' readers kept during
    // it is not trusted past the failure.
    for (size_t I = 0; I < Members.size(); ++I) Members[I]->CountPast(Before[I]);
    throw;
  }
  for (TVXLTableManager* M : Members) M->FinishCommit();
}

void TVXLTableManagers::RollbackTransaction() {
  for (int32_t I = 0; I < Count(); ++I) TableItem(I)->RollbackTransaction();
}

void TVXLTableManagers::MarkTransaction() {
  int32_t I = 0;
  try {
    for (; I < Count(); ++I) {
      TVXLTableManager* M = TableItem(I);
      if (M->Opened && M->InTransaction()) M->SetMark();
    }
  } catch (...) {
    // All or none: the tables marked so far let their marks go.
    while (I > 0) {
      TVXLTableManager* M = TableItem(--I);
      if (M->Opened && M->InTransaction()) M->ReleaseMark();
    }
    throw;
  }
}

void TVXLTableManagers::RollbackTransactionToMark() {
  for (int32_t I = 0; I < Count(); ++I) {
    TVXLTableManager* M = TableItem(I);
    if (M->Opened && M->InTransaction()) M->RollbackToMark();
  }
}

void TVXLTableManagers::ReleaseTransactionMark() {
  for (int32_t I = 0; I < Count(); ++I) {
    TVXLTableManager* M = TableItem(I);
    if (M->Opened && M->InTransaction()) M->ReleaseMark();
  }
}

// ---------------------------------------------------------------------------
// File-level operations

namespace {
// The file managers of a closed table for one file-level operation.
template <typename F>
void ForEachFreshFile(TVXLTableManager& M, bool HasBlob, bool HasPublish, TVXLTableFileOwner& Owner, F&& Apply) {
  (void)M;
  TVXLRowsetManager Rows(Owner);
  TVXLIndexManager Index(Owner);
  Apply(static_cast<TVXLTableFileManager&>(Rows));
  Apply(static_cast<TVXLTableFileManager&>(Index));
  if (HasBlob) {
    TVXLBlobManager Blob(Owner);
    Apply(static_cast<TVXLTableFileManager&>(Blob));
  }
  if (HasPublish) {
    TVXLPublishedUpdatesManager Publish(Owner);
    Apply(static_cast<TVXLTableFileManager&>(Publish));
  }
}
}  // namespace

void TVXLTableManager::RenameFiles(const std::string& NewName) {
  ForEachFreshFile(*this, HasBlobFile(), HasPublishFile(), *FileOwner_,
                   [&](TVXLTableFileManager& F) { F.RenameFile(NewName); });
}

void TVXLTableManager::SaveOldCopies() {
  ForEachFreshFile(*this, HasBlobFile(), HasPublishFile(), *FileOwner_,
                   [](TVXLTableFileManager& F) { F.SaveOldCopy(); });
}

void TVXLTableManager::RestoreOldCopies() {
  ForEachFreshFile(*this, HasBlobFile(), HasPublishFile(), *FileOwner_,
                   [](TVXLTableFileManager& F) { F.RestoreOldCopy(); });
}

void TVXLTableManager::DeleteFiles() {
  try {
    if (Opened) return;
    ForEachFreshFile(*this, true, true, *FileOwner_, [](TVXLTableFileManager& F) {
      try {
        F.DeleteFile();
      } catch (...) {
      }
    });
  } catch (...) {
  }
}

bool TVXLTableManager::BlocksPinned() const {
  return (RowsetManager && RowsetManager->AnyPinned()) || (IndexManager && IndexManager->AnyPinned()) ||
         (BlobManager && BlobManager->AnyPinned());
}

void TVXLTableManager::EmptyTable() {
  TVXLVirtualTableManager::EmptyTable();
  // Every row number is free again: what a test found for a number no
  // longer stands for any row.
  ++OutsideChanges_;
  TLockScope Transaction(*this, ltTransaction);
  for (TVXLTableFileManager* F : Files_) F->Empty();
  if (IndexManager) IndexManager->NoteChange();
  if (!HoldsLock(ltExclusive)) {
    TLockScope Write(*this, ltWrite);
    FlushFiles(GetSession().ForceBufferFlush);
  }
}

// ---------------------------------------------------------------------------
// Reading rows

bool TVXLTableManager::LoadRow(int32_t RowNo, TVXLTableRow& Target) {
  if (RowNo < 1 || RowNo > RowsetManager->GetLastBlockNumber()) return false;
  TVXLRowsetRow* Row = RowsetManager->ReadRow(RowNo, false, rdNone);
  Target.CommitModified(true);
  const int32_t N = std::min(Row->GetValuesSize(), Target.Size() - RowHeaderSize);
  std::copy(Row->GetValues(), Row->GetValues() + N, Target.ColumnData());
  Target.SetRowNo(RowNo);
  Target.SetStatus(Row->GetStatus());
  Target.SetStamp(Row->GetStamp());
  Target.SetVersion(Row->GetVersion());
  RowsetManager->ReleaseRow(Row);
  Target.CommitModified(false);
  Target.ComputeColumns();
  return true;
}

bool TVXLTableManager::GoToRowNumber(int32_t RowNo) {
  bool Restart = false;
  for (;;) {
    const bool Found = RowNavigator->GoToRowNo(RowNo, Restart);
    if (!Restart) return Found;
  }
}

bool TVXLTableManager::ReadRow(int32_t RowNo, TVXLTableRow& Target) {
  TReadScope Read(*this);
  return LoadRow(RowNo, Target);
}

bool TVXLTableManager::ReadRowByIndexFirst(int32_t IndexNo, TVXLTableRow& Target) {
  TReadScope Read(*this);
  TVXLIndexNavigator& N = *IndexNavigators[static_cast<size_t>(IndexNo)];
  N.MakeCurrentIndex();
  bool Restart = false;
  bool Found = false;
  do Found = N.First(Restart);
  while (Restart);
  if (!Found) return false;
  return LoadRow(N.GetRowNo(), Target);
}

void TVXLTableManager::ReadRowByIndexCurrent(int32_t IndexNo, TVXLTableRow& Target) {
  TReadScope Read(*this);
  LoadRow(IndexNavigators[static_cast<size_t>(IndexNo)]->GetRowNo(), Target);
}

bool TVXLTableManager::ReadRowByIndexNext(int32_t IndexNo, TVXLTableRow& Target) {
  TReadScope Read(*this);
  TVXLIndexNavigator& N = *IndexNavigators[static_cast<size_t>(IndexNo)];
  N.MakeCurrentIndex();
  bool Restart = false;
  if (!N.Next(Restart)) return false;  // a Restart ends the walk
  return LoadRow(N.GetRowNo(), Target);
}

bool TVXLTableManager::FindRowByKey(TVXLTableRow& Target, int32_t IndexNo) {
  TReadScope Read(*this);
  BuildIndexKey(Target, IndexNo, false);
  TVXLIndexNavigator& N = *IndexNavigators[static_cast<size_t>(IndexNo)];
  N.MakeCurrentIndex();
  TVXLKeyValues& Key = *KeyBuffers[static_cast<size_t>(IndexNo)];
  bool Restart = false;
  int32_t Result = 0;
  do Result = N.Find(IndexFindKey, &Key, Restart);
  while (Restart);
  if (Result != 0 || !N.HasCurrent()) return false;
  return LoadRow(N.GetRowNo(), Target);
}

// ---------------------------------------------------------------------------
// Row locks and row state

int32_t TVXLTableManager::GetRowState(int32_t RowNo, int32_t Stamp, int32_t Version, bool SkipVersion,
                                      bool ForceVersion) {
  TReadScope Read(*this);
  if (!GoToRowNumber(RowNo)) return 1;
  const TVXLRowsetRow& Row = RowNavigator->GetCurrentRow();
  if (Row.GetStatus() == rsDeleted || Row.GetStamp() != Stamp) return 1;
  if (!SkipVersion && (ForceVersion || GetSession().RecordChangeDetection) && Row.GetVersion() != Version) return 3;
  return 0;
}

void TVXLTableManager::CheckRow(int32_t RowNo, int32_t Stamp, int32_t Version, bool SkipVersion, bool ForceVersion) {
  const int32_t State = GetRowState(RowNo, Stamp, Version, SkipVersion, ForceVersion);
  if (State == 1) RaiseRowDeletedError();
  if (State == 3) RaiseRowModifiedError();
}

bool TVXLTableManager::IsRowLocked(int32_t RowNo, bool AlsoTransaction) {
  int32_t Index = 0;
  if (RowLocks.FindLock(RowNo, Index)) return true;
  return AlsoTransaction && InTransaction() && TransactionRowLocks.FindLock(RowNo, Index);
}

void TVXLTableManager::AddRowLock(const void* Owner, int32_t RowNo, bool Flag) {
  std::lock_guard<std::recursive_mutex> Guard(GetSession().SnapshotLock());
  RowLocks.AddLock(Owner, RowNo, Flag ? 1 : 0);
  if (InTransaction()) TransactionRowLocks.RemoveLock(RowNo);
}

bool TVXLTableManager::LockRowWithRetry(const void* Owner, int32_t RowNo, bool Flag) {
  if (!HoldsLock(ltExclusive) && !InRowByteRange(RowNo) && ShouldWidenRowLocks()) WidenRowLocks();
  // A row of one of the transaction's ranges is held already.
  if (!HoldsLock(ltExclusive) && !InRowByteRange(RowNo)) {
    if (!RowsetManager->LockRowByte(RowNo)) {
      // The retries and their wait bound how long the lock is waited for;
      // the waiter sleeps until the row is let go, or until its session is
      // asked to stop: a holder that never lets go (a session whose client
      // has gone) must not keep a stopping server waiting for the whole of
      // the retries.
      const TVXLTableSession& S = GetSession();
      const int64_t WaitMs = int64_t{std::max(0, S.RecordLockRetryCount)} * std::max(0, S.RecordLockWaitTime);
      TVXLFileStream* File = RowsetManager->GetFile();
      if (WaitMs == 0 || File == nullptr || S.StopRequested() ||
          !File->WaitRangeLock(VXLLockAreaBase + RowNo, 1, WaitMs, &S.StopFlag()))
        return false;
    }
  }
  AddRowLock(Owner, RowNo, Flag);
  return true;
}

bool TVXLTableManager::ReleaseRowLock(int32_t RowNo) {
  int32_t Index = 0;
  if (!RowLocks.FindLock(RowNo, Index)) return false;
  const TVXLRowLock Entry = RowLocks.Lock(Index);
  if (InTransaction() && Entry.Flag != 0) {
    std::lock_guard<std::recursive_mutex> Guard(GetSession().SnapshotLock());
    RowLocks.DeleteLock(Index);
    TransactionRowLocks.AddLock(Entry.Owner, RowNo, 1);
    return true;
  }
  bool Ok = true;
  if (!HoldsLock(ltExclusive)) {
    int32_t T = 0;
    if (!(InTransaction() && TransactionRowLocks.FindLock(RowNo, T))) Ok = UnlockRowByteOf(RowNo);
  }
  {
    std::lock_guard<std::recursive_mutex> Guard(GetSession().SnapshotLock());
    RowLocks.DeleteLock(Index);
  }
  return Ok;
}

bool TVXLTableManager::LockRow(const void* Owner, int32_t RowNo, int32_t Stamp, int32_t Version, bool SkipVersion,
                               bool ForceVersion, bool KeepForTransaction) {
  int32_t Index = 0;
  if (RowLocks.FindLock(RowNo, Index)) {
    if (RowLocks.Lock(Index).Owner != Owner) RaiseRowLockError();
    return false;
  }
  if (InTransaction() && TransactionRowLocks.FindLock(RowNo, Index)) {
    // Held for the transaction already: the owner takes it over, and its
    // release (ReleaseRowLock) hands it back to the transaction, never to
    // the file. Answered as a new lock, so that the owner does release it:
    // an entry left here would outlive the transaction's end, which lets go
    // of the transaction's locks only.
    const int32_t State = GetRowState(RowNo, Stamp, Version, SkipVersion, ForceVersion);
    if (State == 1) RaiseRowDeletedError();
    if (State == 3) RaiseRowModifiedError();
    AddRowLock(Owner, RowNo, true);
    return true;
  }
  if (!LockRowWithRetry(Owner, RowNo, KeepForTransaction)) RaiseRowLockError();
  int32_t State = 0;
  try {
    State = GetRowState(RowNo, Stamp, Version, SkipVersion, ForceVersion);
  } catch (...) {
    ReleaseRowLock(RowNo);
    throw;
  }
  if (State != 0) {
    // Not kept for a transaction: the byte goes with the entry.
    int32_t I = 0;
    if (RowLocks.FindLock(RowNo, I)) {
      {
        std::lock_guard<std::recursive_mutex> Guard(GetSession().SnapshotLock());
        RowLocks.DeleteLock(I);
      }
      if (!HoldsLock(ltExclusive)) UnlockRowByteOf(RowNo);
    }
    if (State == 1) RaiseRowDeletedError();
    RaiseRowModifiedError();
  }
  return true;
}

void TVXLTableManager::CheckRowVisible(int32_t OldRowNo, int32_t NewRowNo) {
  if (OldRowNo == NewRowNo) return;
  ReleaseRowLock(OldRowNo);
  RaiseRowNotVisibleError();
}

bool TVXLTableManager::InRowByteRange(int32_t RowNo) const {
  // The last range that starts at or before RowNo.
  auto It = std::upper_bound(RowByteRanges_.begin(), RowByteRanges_.end(), RowNo,
                             [](int32_t R, const std::pair<int32_t, int32_t>& Range) { return R < Range.first; });
  if (It == RowByteRanges_.begin()) return false;
  --It;
  return RowNo - It->first < It->second;
}

namespace {
// Row locks a transaction takes one by one before it widens its hold: few
// enough that their lock calls cost little, many enough that a transaction
// touching a few rows leaves the rest of the table to the others.
constexpr int32_t WidenRowLocksAt = 256;

void AddRowRange(std::vector<std::pair<int32_t, int32_t>>& Ranges, int32_t First, int32_t Count) {
  auto It = std::upper_bound(Ranges.begin(), Ranges.end(), First,
                             [](int32_t R, const std::pair<int32_t, int32_t>& Range) { return R < Range.first; });
  Ranges.insert(It, {First, Count});
}
}  // namespace

bool TVXLTableManager::ShouldWidenRowLocks() const {
  return !RowLocksWidened_ && InTransaction() && RowsetManager && RowsetManager->GetFile() &&
         RowLocks.RowCount() + TransactionRowLocks.RowCount() >= WidenRowLocksAt;
}

void TVXLTableManager::WidenRowLocks() {
  RowLocksWidened_ = true;
  std::vector<std::pair<int64_t, int64_t>> Taken;
  // Row numbers run from 1 to the largest Int32.
  RowsetManager->GetFile()->LockFreeRanges(VXLLockAreaBase + 1, std::numeric_limits<int32_t>::max(), Taken);
  for (const auto& [Offset, Length] : Taken)
    AddRowRange(RowByteRanges_, static_cast<int32_t>(Offset - VXLLockAreaBase), static_cast<int32_t>(Length));
}

bool TVXLTableManager::RunInRowByteRange(int32_t First, int32_t Count) const {
  auto It = std::upper_bound(RowByteRanges_.begin(), RowByteRanges_.end(), First,
                             [](int32_t R, const std::pair<int32_t, int32_t>& Range) { return R < Range.first; });
  if (It == RowByteRanges_.begin()) return false;
  --It;
  // Appended rows take range after range, each starting where the last
  // ended: the run may cross from one into the next.
  const int64_t End = int64_t{First} + Count;
  int64_t Covered = int64_t{It->first} + It->second;
  if (Covered <= First) return false;
  for (++It; Covered < End && It != RowByteRanges_.end() && It->first == Covered; ++It) Covered += It->second;
  return Covered >= End;
}

bool TVXLTableManager::UnlockRowByteOf(int32_t RowNo) {
  if (InRowByteRange(RowNo)) return true;
  return RowsetManager->UnlockRowByte(RowNo);
}

bool TVXLTableManager::LockInsertedRowInRange(int32_t RowNo) {
  // Only under the table's transaction lock, held until the transaction
  // ends, and not when the exclusive lock makes bytes needless anyway.
  if (HoldsLock(ltExclusive) || !HoldsLock(ltTransaction) || !RowsetManager || !RowsetManager->GetFile())
    return false;
  int32_t Index = 0;
  if (RowLocks.FindLock(RowNo, Index)) return false;
  if (!InRowByteRange(RowNo)) {
    // A new range starts only at a row appended at the end of the file:
    // no row after it exists for anyone.
    if (RowNo != RowsetManager->GetLastBlockNumber()) return false;
    constexpr int32_t FirstRange = 16, LargestRange = 65536;
    const int32_t Count =
        RowByteRanges_.empty()
            ? FirstRange
            : static_cast<int32_t>(std::min<int64_t>(LargestRange, 2 * int64_t{RowByteRanges_.back().second}));
    if (RowNo > std::numeric_limits<int32_t>::max() - Count) return false;
    // Held elsewhere (a stale lock past the end): the row locks alone.
    if (!RowsetManager->GetFile()->SetRangeLock(true, VXLLockAreaBase + RowNo, Count)) return false;
    AddRowRange(RowByteRanges_, RowNo, Count);
  }
  std::lock_guard<std::recursive_mutex> Guard(GetSession().SnapshotLock());
  // Rows appended one after another make one run: one entry, not one per row.
  TransactionRowLocks.AppendLock(this, RowNo, 1);
  return true;
}

void TVXLTableManager::UnlockRow(int32_t RowNo) {
  if (!ReleaseRowLock(RowNo)) RaiseRowUnlockError();
}

void TVXLTableManager::UnlockAllRows() {
  TVXLRowLocks& List = InTransaction() ? TransactionRowLocks : RowLocks;
  const bool Exclusive = HoldsLock(ltExclusive);
  bool Ok = true;
  while (List.Count() > 0 && Ok) {
    const int32_t Last = List.Count() - 1;
    const TVXLRowLock Entry = List.Lock(Last);
    if (Entry.Count > 1 && !RunInRowByteRange(Entry.RowID, Entry.Count)) {
      // A run whose rows hold bytes of their own: one row at a time, the
      // last first, so that a failure leaves the rest listed.
      const int32_t RowNo = Entry.LastRowID();
      if (!Exclusive && RowsetManager) Ok = UnlockRowByteOf(RowNo);
      std::lock_guard<std::recursive_mutex> Guard(GetSession().SnapshotLock());
      List.RemoveLock(RowNo);
      continue;
    }
    // One row, or a run inside one of the ranges released below.
    if (!Exclusive && RowsetManager && Entry.Count == 1) Ok = UnlockRowByteOf(Entry.RowID);
    std::lock_guard<std::recursive_mutex> Guard(GetSession().SnapshotLock());
    List.DeleteLock(Last);
  }
  if (TransactionRowLocks.Count() == 0) {
    for (const auto& [First, Count] : RowByteRanges_)
      if (RowsetManager && RowsetManager->GetFile() &&
          !RowsetManager->GetFile()->SetRangeLock(false, VXLLockAreaBase + First, Count))
        Ok = false;
    RowByteRanges_.clear();
    RowLocksWidened_ = false;
  }
  if (!Ok) RaiseRowUnlockError();
}

bool TVXLTableManager::LockKeyRow(int32_t IndexNo) {
  if (HoldsLock(ltExclusive)) return true;
  const int32_t RowNo = IndexNavigators[static_cast<size_t>(IndexNo)]->GetRowNo();
  if (IsRowLocked(RowNo, true)) return true;
  if (!LockRowWithRetry(this, RowNo, true)) return false;
  KeyRowLocks.AddLock(this, RowNo, 0);
  return true;
}

bool TVXLTableManager::UnlockKeyRows() {
  bool Ok = true;
  if (!HoldsLock(ltExclusive))
    for (int32_t I = 0; I < KeyRowLocks.Count(); ++I)
      if (!ReleaseRowLock(KeyRowLocks.Lock(I).RowID)) Ok = false;
  KeyRowLocks.Clear();
  return Ok;
}

// ---------------------------------------------------------------------------
// Indexes

bool TVXLTableManager::BuildIndexKeys(int32_t IndexNo, bool CanCancel) {
  TVXLTableSession& Session = GetSession();
  Session.BeginProgress();
  bool Continue = true;
  try {
    const bool Text = IndexManager->GetIndex(IndexNo).TextIndex;
    const int32_t Last = RowsetManager->GetLastBlockNumber();
    // Keys are sorted and the tree built bottom-up, not key by key (longer
    // keys while all of them fit in a bounded amount of memory).
    constexpr int64_t MaxLoaderBytes = int64_t{512} << 20;
    const TVXLIndexDesc& Desc = IndexManager->GetIndex(IndexNo);
    std::unique_ptr<TVXLIndexLoader> Loader;
    if (TVXLIndexLoader::Supports(Desc) &&
        (Desc.FixedKey || int64_t{Last} * (Desc.KeySize + 8) <= MaxLoaderBytes))
      Loader = std::make_unique<TVXLIndexLoader>(*IndexManager, IndexNo);
    if (Loader) Loader->Reserve(static_cast<size_t>(std::max(Last, 0)));
    // Rows the cache does not hold are read in runs past it: the build reads
    // each row once and writes none (a cached row may be newer than the
    // file and is taken from the cache).
    TVXLRowsInOrder Rows(*RowsetManager);
    int32_t Percent = -1;
    for (int32_t RowNo = 1; RowNo <= Last && Continue; ++RowNo) {
      const TVXLRowsetRow* Row = Rows.Get(RowNo);
      const bool Live = Row->GetStatus() == rsLive;
      if (Live) {
        StoredRow_->CommitModified(true);
        const int32_t N = std::min(Row->GetValuesSize(), StoredRow_->Size() - RowHeaderSize);
        std::copy(Row->GetValues(), Row->GetValues() + N, StoredRow_->ColumnData());
        StoredRow_->SetStamp(Row->GetStamp());
      }
      Rows.Release();
      if (Live) {
        if (Loader) {
          BuildIndexKey(*StoredRow_, IndexNo, true);
          Loader->Add(*KeyBuffers[static_cast<size_t>(IndexNo)], RowNo);
        } else if (Text) {
          InsertTextKeys(*StoredRow_, RowNo, IndexNo);
        } else {
          InsertIndexKey(*StoredRow_, RowNo, IndexNo);
        }
      }
      // Progress is offered when its percentage moves and every so many rows
      // in between (each offer reads the clock), and at the last row.
      const int32_t Now = static_cast<int32_t>(static_cast<int64_t>(RowNo) * 100 / Last);
      if (Now != Percent || RowNo % 256 == 0 || RowNo == Last) {
        Percent = Now;
        const bool Go = Session.UpdateProgress(Now);
        if (CanCancel) Continue = Go;
      }
    }
    if (Loader && Continue) Loader->Load();
  } catch (...) {
    Session.EndProgress();
    throw;
  }
  Session.EndProgress();
  return Continue;
}

bool TVXLTableManager::AddIndex(int32_t IndexNo, bool SkipBuild) {
  TVXLIndex& Index = *BaseTable.Indexes().GetItem(IndexNo);
  TLockScope Transaction(*this, ltTransaction);
  IndexManager->AddIndex(IndexNo, MakeIndexDesc(Index));
  IndexNavigators.insert(IndexNavigators.begin() + IndexNo, std::make_unique<TVXLIndexNavigator>(*IndexManager, IndexNo));
  for (size_t I = 0; I < IndexNavigators.size(); ++I) IndexNavigators[I]->SetIndexNo(static_cast<int32_t>(I));
  KeyBuffers.insert(KeyBuffers.begin() + IndexNo, MakeKeyBuffer(IndexNo));
  bool Result = true;
  try {
    if (!SkipBuild) Result = BuildIndexKeys(IndexNo, true);
    MarkFilesChanged();
    if (!HoldsLock(ltExclusive)) {
      TLockScope Write(*this, ltWrite);
      FlushFiles(GetSession().ForceBufferFlush);
    }
  } catch (...) {
    KeyBuffers.erase(KeyBuffers.begin() + IndexNo);
    IndexNavigators.erase(IndexNavigators.begin() + IndexNo);
    for (size_t I = 0; I < IndexNavigators.size(); ++I) IndexNavigators[I]->SetIndexNo(static_cast<int32_t>(I));
    try {
      IndexManager->DropIndex(IndexNo);
    } catch (...) {
    }
    throw;
  }
  return Result;
}

void TVXLTableManager::RebuildIndex(int32_t IndexNo) {
  TLockScope Transaction(*this, ltTransaction);
  TVXLTableSession& Session = GetSession();
  IndexManager->EmptyIndex(IndexNo);
  Session.BeginProgress();
  try {
    BuildIndexKeys(IndexNo, false);
    MarkFilesChanged();
    if (!HoldsLock(ltExclusive)) {
      TLockScope Write(*this, ltWrite);
      FlushFiles(Session.ForceBufferFlush);
    }
  } catch (...) {
    Session.EndProgress();
    throw;
  }
  Session.EndProgress();
}

void TVXLTableManager::DropIndex(int32_t IndexNo) {
  TLockScope Transaction(*this, ltTransaction);
  IndexManager->DropIndex(IndexNo);
  KeyBuffers.erase(KeyBuffers.begin() + IndexNo);
  IndexNavigators.erase(IndexNavigators.begin() + IndexNo);
  for (size_t I = 0; I < IndexNavigators.size(); ++I) IndexNavigators[I]->SetIndexNo(static_cast<int32_t>(I));
  MarkFilesChanged();
  if (!HoldsLock(ltExclusive)) {
    TLockScope Write(*this, ltWrite);
    FlushFiles(GetSession().ForceBufferFlush);
  }
}

// ---------------------------------------------------------------------------
// BLOBs and the published log

void TVXLTableManager::ReadBlobData(int32_t Owner, int32_t BlockNo, TVXLMemoryStream& Target, bool Compressed) {
  Target.SetSize(0);
  if (!BlobManager || BlockNo < 1) return;
  if (!Compressed) {
    BlobManager->ReadBlob(Owner, BlockNo, Target);
    Target.SetPosition(0);
    return;
  }
  try {
    BlobManager->ReadBlob(Owner, BlockNo, WorkStream);
    if (WorkStream.GetSize() > 0) {
      WorkStream.SetPosition(0);
      Target.SetPosition(0);
      GetSession().GetCompressionManager().Uncompress(WorkStream, Target);
    }
  } catch (...) {
    WorkStream.SetSize(0);
    throw;
  }
  WorkStream.SetSize(0);
  Target.SetPosition(0);
}

void TVXLTableManager::ReadBlob(int32_t Owner, int32_t BlockNo, TVXLMemoryStream& Target, bool Compressed) {
  if (!HasBlobFile()) return;
  try {
    ReadBlobData(Owner, BlockNo, Target, Compressed);
  } catch (...) {
    Unlock(ltRead);
    throw;
  }
  Unlock(ltRead);
}

void TVXLTableManager::WriteBlob(int32_t Owner, int32_t& BlockNo, int32_t& StoredSize, int32_t Compression,
                                 TVXLMemoryStream& Source) {
  if (!BlobManager) return;
  if (Source.GetSize() == 0) {
    // An empty value: the chain keeps its blocks for reuse but stores no
    // bytes, so the old value never comes back.
    StoredSize = 0;
    if (BlockNo >= 1 && BlockNo <= BlobManager->GetLastBlockNumber()) BlobManager->WriteBlob(Owner, BlockNo, Source);
    return;
  }
  if (Compression < 1) {
    Source.SetPosition(0);
    BlobManager->WriteBlob(Owner, BlockNo, Source);
    StoredSize = static_cast<int32_t>(Source.GetSize());
    return;
  }
  try {
    TVXLCompressionManager& C = GetSession().GetCompressionManager();
    C.SetLevel(std::min(Compression, 9));
    Source.SetPosition(0);
    WorkStream.SetSize(0);
    C.Compress(Source, WorkStream);
    WorkStream.SetPosition(0);
    BlobManager->WriteBlob(Owner, BlockNo, WorkStream);
    StoredSize = static_cast<int32_t>(WorkStream.GetSize());
  } catch (...) {
    WorkStream.SetSize(0);
    throw;
  }
  WorkStream.SetSize(0);
}

void TVXLTableManager::ReadPublishedUpdates(int32_t& BlockNo, TVXLMemoryStream& Target, bool Compressed) {
  if (!PublishedUpdatesManager) return;
  try {
    if (!Compressed) {
      PublishedUpdatesManager->ReadUpdates(BlockNo, Target);
    } else {
      PublishedUpdatesManager->ReadUpdates(BlockNo, WorkStream);
      if (WorkStream.GetSize() > 0) {
        Target.SetSize(0);
        WorkStream.SetPosition(0);
        GetSession().GetCompressionManager().Uncompress(WorkStream, Target);
        Target.SetPosition(0);
      }
      WorkStream.SetSize(0);
    }
  } catch (...) {
    WorkStream.SetSize(0);
    Unlock(ltRead);
    throw;
  }
  Unlock(ltRead);
}

void TVXLTableManager::WritePublishedUpdates(TVXLMemoryStream& Source, int32_t Compression) {
  if (!PublishedUpdatesManager) return;
  if (Source.GetSize() > 0 && Compression > 0) {
    try {
      TVXLCompressionManager& C = GetSession().GetCompressionManager();
      C.SetLevel(std::min(Compression, 9));
      Source.SetPosition(0);
      WorkStream.SetSize(0);
      C.Compress(Source, WorkStream);
      WorkStream.SetPosition(0);
      PublishedUpdatesManager->WriteUpdates(WorkStream);
    } catch (...) {
      WorkStream.SetSize(0);
      throw;
    }
    WorkStream.SetSize(0);
    return;
  }
  Source.SetPosition(0);
  PublishedUpdatesManager->WriteUpdates(Source);
}

}  // namespace vxl
