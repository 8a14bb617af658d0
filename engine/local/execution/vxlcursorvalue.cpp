#include "local/execution/vxlcursorvalue.h"

#include <typeinfo>

#include "local/execution/vxllocaleval.h"
#include "local/execution/vxlviewmgr.h"
#include "model/vxlschema.h"
#include "model/vxlview.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "local/storage/vxllocalcursor.h"
#include "local/storage/vxlrowset.h"
#include "sql/vxltoken.h"
#include "sql/vxltokencodes.h"

namespace vxl {

TVXLCursorValue::TVXLCursorValue(TVXLLocalEvaluator& Evaluator, TVXLExprToken* TableReference)
    : Evaluator_(Evaluator), TableReference_(TableReference) {}

TVXLCursorValue::~TVXLCursorValue() {
  SetReferencedValue(nullptr);
  InsertRow_.reset();
  Row_.reset();
  Cursor_.reset();
  if (DerivedView_) {
    try {
      DerivedView_->Close(true);
    } catch (...) {
    }
    DerivedView_.reset();
  }
  View_ = nullptr;
  if (DatabaseManager_) {
    try {
      DatabaseManager_->Close(false);
    } catch (...) {
    }
  }
}

TVXLCursorValue* TVXLCursorValue::Of(const TVXLExprToken* TableReference) {
  TVXLValue* Value = TableReference ? TableReference->ResultValue : nullptr;
  if (!Value) return nullptr;
  // Asked for every column reference of every row: the exact type is
  // checked first, the cast only for anything else.
  if (typeid(*Value) == typeid(TVXLCursorValue)) return static_cast<TVXLCursorValue*>(Value);
  return dynamic_cast<TVXLCursorValue*>(Value);
}

void TVXLCursorValue::Open(bool Position) {
  // A view's cursor follows its index: it is always placed.
  const bool Unplaced = !Position && Cursor_ && typeid(*Cursor_) == typeid(TVXLLocalCursor);
  if (Unplaced) Cursor_->Unposition();
  if (Cursor_) {
    Cursor_->Refresh();
  } else {
    TVXLEvaluatorContext* Context = Evaluator_.Context();
    TVXLLocalDatabaseManager* DB = nullptr;
    if (!TableReference_->DatabaseName.empty()) {
      TVXLLocalDatabaseManager* Current = Context ? Context->CurrentDatabaseManager : nullptr;
      if (!Current) TVXLLocalEvaluator::RaiseNotAvailable("database " + TableReference_->DatabaseName);
      DB = static_cast<TVXLLocalDatabaseManager*>(
          Current->Session().OpenDatabase(TableReference_->DatabaseName, ltShared));
    } else {
      DB = Context ? Context->CurrentDatabaseManager : nullptr;
      if (!DB) TVXLLocalEvaluator::RaiseNotAvailable("table reference " + TableReference_->Name);
      DB->Open(ltShared);
    }
    DatabaseManager_ = DB;
    std::unique_ptr<TVXLLocalCursor> C;
    if (TVXLView* View = FindView(*DB)) {
      C = OpenView(*DB, *View);
    } else {
      TVXLTableManager& Manager = DB->GetTableManager(TableReference_->SchemaName, TableReference_->Name, false);
      // The look-up refreshed the table under a read lock it leaves held.
      if (Manager.HoldsLock(ltRead)) Manager.Unlock(ltRead);
      try {
        C = std::make_unique<TVXLLocalCursor>(
            Manager, TableReference_->Alias.empty() ? TableReference_->Name : TableReference_->Alias, false, false);
      } catch (...) {
        DB->ReleaseTableManager(Manager);
        throw;
      }
      DB->ReleaseTableManager(Manager);
    }
    Attach(std::move(C));
  }
  if (!Position && typeid(*Cursor_) == typeid(TVXLLocalCursor)) {
    Cursor_->Unposition();
    return;
  }
  Cursor_->First();
  ReadCurrent();
}

TVXLView* TVXLCursorValue::FindView(TVXLLocalDatabaseManager& DB) const {
  DB.CatalogManager().BeginRead();
  TVXLView* Found = nullptr;
  try {
    TVXLSchema& Schema = DB.ResolveSchema(TableReference_->SchemaName);
    if (TableReference_->Code == ClauseCode::DerivedTable) {
      // The derived table made for this reference's query (shared with
      // other statements of the same query).
      const TVXLExprToken* Query = TableReference_->Arg(TableRefArg::DerivedQuery);
      TVXLTemporaryViews& Derived = Schema.TemporaryViews();
      for (int32_t I = 0; !Found && I < Derived.Count(); ++I)
        if (Derived.GetItem(I)->Definition().Root() == Query) Found = Derived.GetItem(I);
      if (!Found) Found = static_cast<TVXLView*>(Derived.FindByName(TableReference_->Name, false));
      if (!Found)
        TVXLLocalEvaluator::RaiseNotAvailable(
            "derived table " + (TableReference_->Alias.empty() ? TableReference_->Name : TableReference_->Alias));
    } else if (!Schema.TemporaryTables().FindByName(TableReference_->Name, false)) {
      Found = dynamic_cast<TVXLView*>(DB.Catalog().FindTableOrView(&Schema, TableReference_->Name, false, false,
                                                                   DB.Session().CurrentUser()));
    }
  } catch (...) {
    DB.CatalogManager().EndRead();
    throw;
  }
  DB.CatalogManager().EndRead();
  return Found;
}

std::unique_ptr<TVXLLocalCursor> TVXLCursorValue::OpenView(TVXLLocalDatabaseManager& DB, TVXLView& View) {
  const std::string Name = TableReference_->Alias.empty() ? TableReference_->Name : TableReference_->Alias;
  if (TableReference_->Code == ClauseCode::DerivedTable) {
    DerivedView_ = std::make_unique<TVXLViewManager>(DB, nullptr, View,
                                                     TableReference_->Arg(TableRefArg::DerivedQuery));
    try {
      DerivedView_->Open();
      View_ = DerivedView_.get();
      return View_->CreateCursor(Name, false);
    } catch (...) {
      View_ = nullptr;
      try {
        DerivedView_->Close(true);
      } catch (...) {
      }
      DerivedView_.reset();
      throw;
    }
  }
  // The cursor holds the view open; the acquisition's open is given back.
  TVXLViewManager& Manager = DB.GetViewManager(View);
  try {
    std::unique_ptr<TVXLLocalCursor> C = Manager.CreateCursor(Name, false);
    View_ = &Manager;
    Manager.Close(false);
    return C;
  } catch (...) {
    Manager.Close(false);
    throw;
  }
}

void TVXLCursorValue::Attach(std::unique_ptr<TVXLLocalCursor> Cursor) {
  SetReferencedValue(nullptr);
  InsertRow_.reset();
  Row_.reset();
  Cursor_ = std::move(Cursor);
  InRowOrder_ = 0;
  Row_ = Cursor_->CreateRow();
  SetReferencedValue(Row_->RowValues().GetValue(0));
}

TVXLCursorRow& TVXLCursorValue::InsertRow() {
  if (!InsertRow_) InsertRow_ = Cursor_->CreateRow();
  return *InsertRow_;
}

int32_t TVXLCursorValue::RowNo() const { return Cursor_ ? Cursor_->GetRowNo() : 0; }

void TVXLCursorValue::CollectJoins() {
  Joins_.clear();
  const TVXLExprToken* List = TableReference_->Arg(TableRefArg::Joins);
  for (int32_t I = 0; List && I < List->ArgCount(); ++I) {
    const TVXLExprToken* J = List->Arg(I);
    if (!J || J->Kind != TokenKind::Join) continue;
    TVXLCursorValue* W = Of(J->JoinedTableRef);
    if (!W) TVXLLocalEvaluator::RaiseNotAvailable("table reference " + (J->JoinedTableRef ? J->JoinedTableRef->Name : ""));
    Joins_.push_back({J->Code, W});
  }
  JoinsCollected_ = true;
}

void TVXLCursorValue::ReadCurrent() {
  // A cursor without a current row reads every column as NULL.
  if (Cursor_->Eof())
    Row_->Clear();
  else
    Cursor_->GetCurrentRow(*Row_, false);
}

void TVXLCursorValue::ReadListed() {
  // A listed row deleted since, or left out by the cursor's other filters,
  // is passed over.
  while (ListedAt_ < ListedRows_.size() && !Cursor_->GoToListedRow(ListedRows_[ListedAt_])) ++ListedAt_;
  if (ListedAt_ >= ListedRows_.size()) Cursor_->GoToListedRow(0);
  ReadCurrent();
}

void TVXLCursorValue::FindJoinRows() {
  // A list is walked in row order, which is the order of a cursor in
  // physical order only (a view's result is read in its index's order).
  if (!InRowOrder_) InRowOrder_ = typeid(*Cursor_) == typeid(TVXLLocalCursor) ? 1 : 2;
  if (InRowOrder_ == 1 && JoinFilter->CollectRows(ListedRows_)) {
    // The bitmap of an earlier outer row would narrow the cursor's rows.
    if (JoinFilter->Active) Cursor_->DeactivateFilter(JoinFilter);
    Listed_ = true;
    ++Evaluator_.JoinRowLists;
    return;
  }
  Listed_ = false;
  ++Evaluator_.JoinFilterBuilds;
  Cursor_->ActivateFilter(JoinFilter);
}

void TVXLCursorValue::ReadFirst() {
  if (Listed_ && JoinFilter) {
    ListedAt_ = 0;
    ReadListed();
    return;
  }
  Cursor_->First();
  ReadCurrent();
  while ((Row_->Status & rsDeleted) != 0 && !Cursor_->Eof()) {
    Cursor_->Next();
    ReadCurrent();
  }
}

void TVXLCursorValue::ReadNext() {
  if (Listed_ && JoinFilter) {
    ++ListedAt_;
    ReadListed();
    return;
  }
  do {
    Cursor_->Next();
    ReadCurrent();
  } while ((Row_->Status & rsDeleted) != 0 && !Cursor_->Eof());
}

bool TVXLCursorValue::EvaluateJoin(const TJoin& J) {
  TVXLCursorValue* W = J.Joined;
  if (J.Code != JoinCode::Comma && W->JoinFilter) W->FindJoinRows();
  const bool Found = W->First();
  return Found || J.Code == JoinCode::LeftOuter;
}

bool TVXLCursorValue::EvaluateJoins() {
  bool Result = true;
  // Joins after a failing one are still evaluated, so that every joined
  // cursor is positioned.
  for (const TJoin& J : Joins_) Result = EvaluateJoin(J) && Result;
  return Result;
}

bool TVXLCursorValue::RestartJoin(const TJoin& J) {
  // A filter that reads rows of the joins before it is stale once they
  // moved: it is built again.
  if (J.Joined->RebuildJoinFilter) return EvaluateJoin(J);
  return J.Joined->First() || J.Code == JoinCode::LeftOuter;
}

bool TVXLCursorValue::FillJoins(int32_t K) {
  const int32_t N = static_cast<int32_t>(Joins_.size());
  while (K < N) {
    const TJoin& J = Joins_[static_cast<size_t>(K)];
    if (EvaluateJoin(J)) {
      ++K;
      continue;
    }
    // A join that reads only this table's row has no match for it at all;
    // one that reads earlier joined rows may match once they move on.
    if (!J.Joined->RebuildJoinFilter || !AdvanceJoins(K - 1)) {
      for (int32_t Rest = K + 1; Rest < N; ++Rest) EvaluateJoin(Joins_[static_cast<size_t>(Rest)]);
      return false;
    }
  }
  return true;
}

bool TVXLCursorValue::AdvanceJoins(int32_t I) {
  if (I < 0) return false;
  const TJoin& J = Joins_[static_cast<size_t>(I)];
  if (J.Joined->Next()) return true;
  // The earlier joins move on until this one finds a row again.
  while (AdvanceJoins(I - 1))
    if (RestartJoin(J)) return true;
  return false;
}

bool TVXLCursorValue::IsFirstOfList() const {
  const TVXLExprToken* Parent = TableReference_->Parent;
  return !Parent || Parent->Arg(0) == TableReference_;
}

bool TVXLCursorValue::First() {
  if (!JoinsCollected_) CollectJoins();
  ReadFirst();
  if (Cursor_->Eof()) {
    // Tables joined below an empty joined table are put on no row too.
    if (!IsFirstOfList()) EvaluateJoins();
    return false;
  }
  if (Joins_.empty()) return true;
  while (!Cursor_->Eof()) {
    if (FillJoins(0)) return true;
    ReadNext();
  }
  return false;
}

bool TVXLCursorValue::Next() {
  if (!JoinsCollected_) CollectJoins();
  if (Joins_.empty()) {
    ReadNext();
    return !Cursor_->Eof();
  }
  if (AdvanceJoins(static_cast<int32_t>(Joins_.size()) - 1)) return true;
  ReadNext();
  while (!Cursor_->Eof()) {
    if (FillJoins(0)) return true;
    ReadNext();
  }
  return false;
}

}  // namespace vxl
