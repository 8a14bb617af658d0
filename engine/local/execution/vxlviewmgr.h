// The run-time managers of views and derived tables.
//
// A view manager opens the view's defining query through its own
// TVXLViewQueryManager and then stands for the table that holds the query's
// result (the result manager): every table operation is passed on to that
// manager. Row writes through a view's cursor run the view's own privilege
// checks and triggers (the row operations of the view manager) around the
// result manager's storage-level writes: a write through a view fires the
// view's triggers, never those of the table its rows land in.
//
// The database manager keeps one view manager per view in use in its
// TVXLViewManagers. A derived table (a query in FROM) gets a manager of its
// own, held by the table reference that reads it: derived tables of two
// statements may share a name, never a result.
//
// A cursor handed out (CreateCursor) holds one open of the view manager
// until it is freed, so the query and its result outlive the cursor; a
// cursor over nested views counts them, at most six levels (902).
//
// Ownership: the manager owns its query manager while open; the view
// belongs to the catalog. Session thread only.
#pragma once

#include <memory>
#include <string>

#include "local/storage/vxllocalcursor.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "local/storage/vxltablemgr.h"

namespace vxl {

class TVXLView;
class TVXLViewQueryManager;

class TVXLViewManager : public TVXLVirtualTableManager {
 public:
  // Query: the compiled query to run instead of the view's definition (a
  // derived table's query of the statement that reads it), else nil.
  TVXLViewManager(TVXLLocalDatabaseManager& DatabaseManager, TVXLSchemaObjectManagers* Managers, TVXLView& AView,
                  TVXLExprToken* Query = nullptr);
  ~TVXLViewManager() override;

  TVXLView& View;
  TVXLViewQueryManager* QueryManager() const { return QueryManager_.get(); }
  // The manager of the query's result; raises when the view is not open.
  TVXLTableManager& ResultManager() const;

  // Compiles the view (not a derived table: the statement compiled it),
  // then prepares its query and opens its result. The tables the query
  // opens are checked against the definitions the view's compile read
  // (CheckCompiledDefinition); a derived table's, against the statement's
  // that EvaluatorContext.Compiled names when the manager is opened.
  void DoOpen() override;
  // Releases the bindings of the view's triggers.
  void DoUnprepare() override;
  // Releases the triggers' bindings, releases the result and frees the
  // query manager, then uncompiles the
  // view, whose tree lets go of its values before its tokens (the free
  // order of vxlquerymgr.h). Cursors handed out on an insensitive result
  // keep that result until they go.
  void DoClose() override;

  // Runs the query (a fresh or reused result) and hands out a cursor on the
  // result, named Name; the caller owns it. OpenOnly: for a statement being
  // prepared, which refreshes the cursor before each run reads it (see
  // TVXLQueryManager::OpenOnly).
  std::unique_ptr<TVXLLocalCursor> CreateCursor(const std::string& Name, bool ReadOnly, bool OpenOnly = false);

  // ---- Passed to the result manager ----
  TVXLRowsetManager* GetRowsetManager() const { return ResultManager().GetRowsetManager(); }
  TVXLIndexManager* GetIndexManager() const { return ResultManager().GetIndexManager(); }
  TVXLBlobManager* GetBlobManager() const { return ResultManager().GetBlobManager(); }
  TVXLPublishedUpdatesManager* GetPublishedUpdatesManager() const {
    return ResultManager().GetPublishedUpdatesManager();
  }
  int32_t GetRowCacheCapacity() const { return ResultManager().GetRowCacheCapacity(); }
  TVXLColumns& GetColumns() override { return ResultManager().GetColumns(); }
  TVXLIndexes& GetIndexes() override { return ResultManager().GetIndexes(); }
  int32_t GetRowCount() override { return ResultManager().GetRowCount(); }
  int32_t GetLastRowNumber() override { return ResultManager().GetLastRowNumber(); }
  int32_t GetRowSize() override { return ResultManager().GetRowSize(); }
  int32_t GetChangeCount() override { return ResultManager().GetChangeCount(); }
  bool GetEncrypted() override { return ResultManager().GetEncrypted(); }
  void DoInsertRow(TVXLRowValues& Row, int32_t& RowNo, int32_t& Stamp, int32_t& Version, bool KeepRowID) override {
    ResultManager().DoInsertRow(Row, RowNo, Stamp, Version, KeepRowID);
  }
  void DoUpdateRow(TVXLRowValues& Row, int32_t RowNo, int32_t Stamp, int32_t& Version) override {
    ResultManager().DoUpdateRow(Row, RowNo, Stamp, Version);
  }
  void DoDeleteRow(TVXLRowValues& Row, int32_t RowNo, int32_t Stamp, int32_t& Version) override {
    ResultManager().DoDeleteRow(Row, RowNo, Stamp, Version);
  }
  bool CheckForChanges(bool Force) override { return ResultManager().CheckForChanges(Force); }
  void BeginUpdate() override { ResultManager().BeginUpdate(); }
  void FlushUpdate() override { ResultManager().FlushUpdate(); }
  void EndUpdate() override { ResultManager().EndUpdate(); }
  void CancelUpdate() override { ResultManager().CancelUpdate(); }
  bool WritesBuffered() const override { return ResultManager().WritesBuffered(); }
  void FlushAll() override { ResultManager().FlushAll(); }
  void CheckRow(int32_t RowNo, int32_t Stamp, int32_t Version, bool SkipVersion, bool ForceVersion) override {
    ResultManager().CheckRow(RowNo, Stamp, Version, SkipVersion, ForceVersion);
  }
  bool LockRow(const void* Owner, int32_t RowNo, int32_t Stamp, int32_t Version, bool SkipVersion,
               bool ForceVersion, bool KeepForTransaction) override {
    return ResultManager().LockRow(Owner, RowNo, Stamp, Version, SkipVersion, ForceVersion, KeepForTransaction);
  }
  void CheckRowVisible(int32_t OldRowNo, int32_t NewRowNo) override {
    ResultManager().CheckRowVisible(OldRowNo, NewRowNo);
  }
  void UnlockRow(int32_t RowNo) override { ResultManager().UnlockRow(RowNo); }
  bool IsRowLocked(int32_t RowNo, bool AlsoTransaction) override {
    return ResultManager().IsRowLocked(RowNo, AlsoTransaction);
  }
  void UnlockAllRows() override { ResultManager().UnlockAllRows(); }
  std::unique_ptr<TVXLTableRow> NewRowBuffer() override { return ResultManager().NewRowBuffer(); }
  bool ReadRow(int32_t RowNo, TVXLTableRow& Target) override { return ResultManager().ReadRow(RowNo, Target); }
  // The privilege check under the view's name, then the result's.
  void EmptyTable() override;
  void ReadBlob(int32_t Owner, int32_t BlockNo, TVXLMemoryStream& Target, bool Compressed) override {
    ResultManager().ReadBlob(Owner, BlockNo, Target, Compressed);
  }
  void WriteBlob(int32_t Owner, int32_t& BlockNo, int32_t& StoredSize, int32_t Compression,
                 TVXLMemoryStream& Source) override {
    ResultManager().WriteBlob(Owner, BlockNo, StoredSize, Compression, Source);
  }

 private:
  TVXLExprToken* Query_;
  std::unique_ptr<TVXLViewQueryManager> QueryManager_;
};

class TVXLViewManagers : public TVXLSchemaObjectManagers {
 public:
  explicit TVXLViewManagers(TVXLLocalDatabaseManager& DatabaseManager);
  std::unique_ptr<TVXLSchemaObjectManager> CreateManager(TVXLPrivilegedSchemaObject& Object) override;
  int32_t GetInitialCapacity() const override { return 8; }
  int32_t GetCapacityStep() const override { return 8; }
};

}  // namespace vxl
