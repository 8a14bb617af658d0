#include "local/execution/vxlviewmgr.h"

#include "foundation/vxlerror.h"
#include "local/execution/vxlquerymgr.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/storage/vxllocalcursor.h"
#include "model/vxlview.h"

namespace vxl {

TVXLViewManager::TVXLViewManager(TVXLLocalDatabaseManager& DatabaseManager, TVXLSchemaObjectManagers* Managers,
                                 TVXLView& AView, TVXLExprToken* Query)
    : TVXLVirtualTableManager(DatabaseManager, Managers, AView), View(AView), Query_(Query) {}

TVXLViewManager::~TVXLViewManager() {
  // Closed by its owner first; a manager freed open lets its query go.
  QueryManager_.reset();
}

TVXLTableManager& TVXLViewManager::ResultManager() const {
  TVXLTableManager* M = QueryManager_ ? QueryManager_->ResultManager() : nullptr;
  if (!M)
    RaiseVXLError(1000, "An error occurred with the %s %s (%s)",
                  {View.GetObjectTypeName(), View.GetName(), "The view is not open"});
  return *M;
}

void TVXLViewManager::DoOpen() {
  if (!Query_) {
    View.Compile();
    // The view's query reads its tables through the column numbers of the
    // definitions it was compiled from just now: a table found with another
    // one (read again as it is opened) fails the open instead. A derived
    // table's query is checked against the statement that holds it.
    EvaluatorContext.Compiled = &View.Definition();
  }
  TVXLExprToken* Query = Query_ ? Query_ : View.Definition().Root();
  if (!Query) RaiseVXLError(1000, "An error occurred with the %s %s (%s)",
                            {View.GetObjectTypeName(), View.GetName(), "The view has no query"});
  TVXLContextSwap Swap(Evaluator, EvaluatorContext);
  QueryManager_ =
      std::make_unique<TVXLViewQueryManager>(static_cast<TVXLLocalEvaluator&>(Evaluator), Query, View.GetName(), this);
  QueryManager_->RequestSensitive = true;
  QueryManager_->Constrained = View.WithCheck();
  // References to an updateable view read its base table's column
  // positions: a result that cannot be the live cursor takes that layout.
  QueryManager_->BaseLayout = View.Updateable();
  QueryManager_->OpenResultManager();
}

void TVXLViewManager::DoUnprepare() { UnprepareTriggers(); }

void TVXLViewManager::DoClose() {
  // The trigger bodies' values and the old-row buffer (a row of the result
  // manager) go first, while the result and the triggers' trees are whole.
  UnprepareTriggers();
  if (QueryManager_) {
    TVXLContextSwap Swap(Evaluator, EvaluatorContext);
    QueryManager_->ReleaseResultTable();
    QueryManager_.reset();
  }
  if (!Query_) View.Uncompile();
}

std::unique_ptr<TVXLLocalCursor> TVXLViewManager::CreateCursor(const std::string& Name, bool ReadOnly, bool OpenOnly) {
  if (!QueryManager_) ResultManager();  // raises
  std::unique_ptr<TVXLCursor> Cursor;
  bool Generated = false;
  {
    TVXLContextSwap Swap(Evaluator, EvaluatorContext);
    struct TOpenOnly {
      TVXLQueryManager& Query;
      ~TOpenOnly() { Query.OpenOnly = false; }
    } Reset{*QueryManager_};
    QueryManager_->OpenOnly = OpenOnly;
    QueryManager_->Execute(true, Name, ReadOnly, Cursor, Generated, false);
  }
  auto* Local = dynamic_cast<TVXLLocalCursor*>(Cursor.get());
  if (!Local) return nullptr;
  Cursor.release();
  return std::unique_ptr<TVXLLocalCursor>(Local);
}

void TVXLViewManager::EmptyTable() {
  TVXLVirtualTableManager::EmptyTable();
  ResultManager().EmptyTable();
}

TVXLViewManagers::TVXLViewManagers(TVXLLocalDatabaseManager& DatabaseManager)
    : TVXLSchemaObjectManagers(DatabaseManager) {
  Init();
}

std::unique_ptr<TVXLSchemaObjectManager> TVXLViewManagers::CreateManager(TVXLPrivilegedSchemaObject& Object) {
  return std::make_unique<TVXLViewManager>(static_cast<TVXLLocalDatabaseManager&>(DatabaseManager_), this,
                                           static_cast<TVXLView&>(Object));
}

}  // namespace vxl
