// Row generation by query shape: plain rows with RANGE, DISTINCT, GROUP BY,
// aggregates, and the second pass with HAVING.
#include <vector>

#include "local/execution/vxlcursorvalue.h"
#include "local/execution/vxlquerymgr.h"
#include "local/storage/vxllocalcursor.h"
#include "local/storage/vxlrowset.h"
#include "local/storage/vxltablemgr.h"
#include "model/vxlcolumn.h"
#include "model/vxlindex.h"
#include "model/vxltable.h"
#include "sql/vxltoken.h"
#include "sql/vxltokencodes.h"
#include "sql/vxltreealgebra.h"
#include "sql/vxlvalue.h"

namespace vxl {

namespace {

bool IsAggregateItem(const TVXLExprToken* E) {
  if (!E || E->Kind != TokenKind::Function) return false;
  switch (E->Code) {
    case FunctionCode::Avg:
    case FunctionCode::Count:
    case FunctionCode::Max:
    case FunctionCode::Min:
    case FunctionCode::List:
    case FunctionCode::StdDev:
    case FunctionCode::Sum:
    case FunctionCode::SumSquare:
    case FunctionCode::RunSum:
      return true;
    default:
      return false;
  }
}

}  // namespace

int32_t TVXLQueryManager::PrimaryIndex() const {
  if (!ResultTable_) return 0;
  TVXLIndexes& Indexes = ResultTable_->Indexes();
  for (int32_t I = 0; I < Indexes.Count(); ++I)
    if (Indexes.GetItem(I)->IndexType() == itPrimaryKey) return I;
  return 0;
}

int32_t TVXLQueryManager::CompareResultRows(TVXLRowValues& A, TVXLRowValues& B) {
  const TVXLExprToken* List = Query()->Arg(QueryArg::SelectList);
  TVXLColumns& Columns = ResultTable_->Columns();
  for (int32_t I = 0; I < List->ArgCount(); ++I) {
    const TVXLExprToken* SC = List->Arg(I);
    if (!SC || SC->Hidden) continue;
    const int32_t Collation = Columns.GetItem(I + 1)->Collation();
    TVXLValue* VA = A.GetValue(I + 1);
    TVXLValue* VB = B.GetValue(I + 1);
    const bool NA = VA->GetIsNull(), NB = VB->GetIsNull();
    if (NA || NB) {
      if (NA != NB) return NA ? -1 : 1;
      continue;
    }
    const int32_t C = CompareValues(*VA, *VB, 0, (Collation & CollationCaseInsensitive) != 0, Collation);
    if (C != 0) return C;
  }
  return 0;
}

bool TVXLQueryManager::IsDistinctDuplicate() {
  const int32_t DI = DistinctIndex_;
  if (DI < 0) return false;
  KeyRowBuffer_->Assign(*RowBuffer_);
  if (!ResultManager_->FindRowByKey(*KeyRowBuffer_, DI)) return false;
  TVXLIndex* Index = ResultTable_->Indexes().GetItem(DI);
  // Rows with an equal key follow each other in the index: every one is
  // compared in full, each column under its own collation.
  for (;;) {
    if ((KeyRowBuffer_->GetStatus() & rsDeleted) == 0 && CompareResultRows(*RowBuffer_, *KeyRowBuffer_) == 0)
      return true;
    if (!ResultManager_->ReadRowByIndexNext(DI, *KeyRowBuffer_)) return false;
    {
      // Past the rows whose key columns equal the new row's: no duplicate.
      bool Same = true;
      for (int32_t K = 0; K < Index->Columns().Count() && Same; ++K) {
        const TVXLIndexColumn* IC = Index->Columns().GetItem(K);
        const int32_t Pos = ResultTable_->Columns().FindByID(IC->ColumnID(), true)->Index();
        TVXLValue* A = RowBuffer_->GetValue(Pos);
        TVXLValue* B = KeyRowBuffer_->GetValue(Pos);
        if (A->GetIsNull() || B->GetIsNull())
          Same = A->GetIsNull() == B->GetIsNull();
        else
          Same = CompareValues(*A, *B, 0, (IC->Collation() & CollationCaseInsensitive) != 0, IC->Collation()) == 0;
      }
      if (!Same) return false;
    }
  }
}

bool TVXLQueryManager::GeneratePlain(bool Refresh) {
  if (!ExtendRange_) ExecuteInsensitive(Refresh);
  const bool Limited = !HasOrderBy_ && RangeLast_ != -1;
  if (Limited && ResultManager_->GetRowCount() >= RangeLast_) return true;
  const bool Completed = WalkRows(Refresh, ExtendRange_, [&] {
    RowBuffer_->SetAllNull();
    EvaluateItems(true);
    InsertResultRow();
    // The walk stops on the last row taken, so that an extension goes on
    // from the next one.
    return !(Limited && ResultManager_->GetRowCount() >= RangeLast_);
  });
  const int32_t OrderBy = FindIndex("__OrderBy");
  ResultIndex_ = OrderBy >= 0 ? OrderBy : PrimaryIndex();
  return Completed;
}

bool TVXLQueryManager::GenerateDistinct(bool Refresh) {
  ExecuteInsensitive(Refresh);
  const bool Completed = WalkRows(Refresh, false, [&] {
    RowBuffer_->SetAllNull();
    EvaluateItems(true);
    if (!IsDistinctDuplicate()) InsertResultRow();
    return true;
  });
  const int32_t OrderBy = FindIndex("__OrderBy");
  const int32_t Distinct = FindIndex("__Distinct");
  ResultIndex_ = OrderBy >= 0 ? OrderBy : Distinct >= 0 ? Distinct : PrimaryIndex();
  return Completed;
}

bool TVXLQueryManager::GenerateGroups(bool Refresh) {
  ExecuteInsensitive(Refresh);
  const int32_t GI = FindIndex("__GroupBy");
  if (GI < 0) TVXLLocalEvaluator::RaiseNotAvailable("index __GroupBy");
  const TVXLExprToken* GroupBy = Query()->Arg(QueryArg::GroupBy);
  std::vector<int32_t> GroupItems;
  for (int32_t I = 0; GroupBy && I < GroupBy->ArgCount(); ++I) {
    const TVXLExprToken* Item = GroupBy->Arg(I);
    const TVXLExprToken* E = Item ? Item->Arg(0) : nullptr;
    if (E && E->Kind == TokenKind::SortColumn && E->TableRef && E->TableRef->Kind == TokenKind::SelectColumn)
      GroupItems.push_back(E->TableRef->ColumnNo);
  }
  const bool Completed = WalkRows(Refresh, false, [&] {
    RowBuffer_->SetAllNull();
    for (int32_t Item : GroupItems) EvaluateItem(Item);
    const bool Found = ResultManager_->FindRowByKey(*RowBuffer_, GI);
    const int32_t RowNo = RowBuffer_->GetRowNo(), Stamp = RowBuffer_->GetStamp();
    EvaluateItems(false);
    if (!Found) {
      InsertResultRow();
    } else {
      int32_t Version = RowBuffer_->GetVersion();
      ResultManager_->DoUpdateRow(*RowBuffer_, RowNo, Stamp, Version);
    }
    return true;
  });
  const int32_t OrderBy = FindIndex("__OrderBy");
  ResultIndex_ = OrderBy >= 0 ? OrderBy : GI;
  if (Completed) SecondPassAndHaving();
  return Completed;
}

void TVXLQueryManager::SetEmptyAggregates() {
  // Over no rows COUNT is 0 and the other aggregates NULL; every other item
  // is evaluated over them (in the second pass when it reads them).
  const TVXLExprToken* List = Query()->Arg(QueryArg::SelectList);
  for (int32_t I = 0; I < List->ArgCount(); ++I) {
    const TVXLExprToken* SC = List->Arg(I);
    const TVXLExprToken* E = SC ? SC->Arg(0) : nullptr;
    if (!E) continue;
    if (IsAggregateItem(E)) {
      if (E->Code == FunctionCode::Count) RowBuffer_->GetValue(I + 1)->SetAsInteger(0);
    } else if (!ContainsSortColumn(E)) {
      EvaluateItem(I);
    }
  }
}

bool TVXLQueryManager::GenerateAggregates(bool Refresh) {
  ExecuteInsensitive(Refresh);
  RowBuffer_->SetAllNull();
  bool Completed = true;
  const TVXLExprToken* List = Query()->Arg(QueryArg::SelectList);
  const TVXLExprToken* Where = Query()->Arg(QueryArg::Where);
  TVXLExprToken* Item = List && List->ArgCount() == 1 && List->Arg(0) ? List->Arg(0)->Arg(0) : nullptr;
  // The COUNT(*) shortcut counts the rows the table filters let through;
  // it holds only when no condition is left to test row by row.
  const bool Shortcut = SingleRowShortcut_ && !Where && Tables_.size() == 1 && Item;
  if (Shortcut && Item->Code == FunctionCode::Count) {
    RowBuffer_->GetValue(1)->SetAsInteger(Tables_.front().Value->Cursor()->GetRowCount());
  } else if (Shortcut && (Item->Code == FunctionCode::Min || Item->Code == FunctionCode::Max) &&
             Tables_.front().Filters.empty() && MinMaxByIndex(Item)) {
    // The index gave the extreme row.
  } else {
    AnyRowPassed_ = false;
    Completed = WalkRows(Refresh, false, [&] {
      AnyRowPassed_ = true;
      EvaluateItems(false);
      return true;
    });
    if (!AnyRowPassed_) SetEmptyAggregates();
  }
  InsertResultRow();
  const int32_t OrderBy = FindIndex("__OrderBy");
  ResultIndex_ = OrderBy >= 0 ? OrderBy : PrimaryIndex();
  if (Completed) SecondPassAndHaving();
  return Completed;
}

bool TVXLQueryManager::MinMaxByIndex(TVXLExprToken* Item) {
  TTableRef& T = Tables_.front();
  TVXLLocalCursor* C = T.Value->Cursor();
  const TVXLExprToken* Column = Item->Arg(0);
  if (!Column || Column->Kind != TokenKind::ColumnReference) return false;
  // The function as a filter of the table selects its extreme row through
  // the index.
  TVXLQueryFilter* F = C->AddQueryFilter(Item, false, T.Token, false, false, false);
  bool Found = false;
  try {
    C->ActivateFilter(F);
    if (T.Value->First()) {
      TVXLValue* V = T.Value->Row()->RowValues().GetValue(Column->ColumnNo);
      // NULLs sort first: a NULL extreme is left to the walk, which skips
      // them.
      if (V && !V->GetIsNull()) {
        RowBuffer_->GetValue(1)->Assign(*V);
        Found = true;
      }
    } else {
      Found = true;  // no row: NULL
    }
  } catch (...) {
    C->DropFilter(F);
    throw;
  }
  C->DropFilter(F);
  return Found;
}

void TVXLQueryManager::SecondPassAndHaving() {
  const TVXLExprToken* List = Query()->Arg(QueryArg::SelectList);
  std::vector<int32_t> Late;
  for (int32_t I = List->ArgCount() - 1; I >= 0; --I)
    if (List->Arg(I) && ContainsSortColumn(List->Arg(I)->Arg(0))) Late.push_back(I);
  if (!Late.empty()) {
    // The rows are listed in result order first: writing them back may
    // move them in that index.
    std::vector<int32_t> Rows;
    for (bool More = ResultManager_->ReadRowByIndexFirst(ResultIndex_, *RowBuffer_); More;
         More = ResultManager_->ReadRowByIndexNext(ResultIndex_, *RowBuffer_))
      Rows.push_back(RowBuffer_->GetRowNo());
    for (int32_t RowNo : Rows) {
      if (!ResultManager_->ReadRow(RowNo, *RowBuffer_) || (RowBuffer_->GetStatus() & rsDeleted) != 0) continue;
      for (int32_t I : Late) EvaluateItem(I);
      int32_t Version = RowBuffer_->GetVersion();
      ResultManager_->DoUpdateRow(*RowBuffer_, RowNo, RowBuffer_->GetStamp(), Version);
    }
  }
  TVXLExprToken* Having = Query()->Arg(QueryArg::Having);
  if (Having && Having->Kind == TokenKind::Clause) Having = Having->Arg(0);
  if (!Having) return;
  const int32_t Last = ResultManager_->GetLastRowNumber();
  for (int32_t RowNo = 1; RowNo <= Last; ++RowNo) {
    if (!ResultManager_->ReadRow(RowNo, *RowBuffer_) || (RowBuffer_->GetStatus() & rsDeleted) != 0) continue;
    Evaluator_.Evaluate(Having);
    TVXLValue* V = Having->ResultValue;
    if (V && !V->GetIsNull() && V->GetAsBoolean()) continue;
    int32_t Version = RowBuffer_->GetVersion();
    ResultManager_->DoDeleteRow(*RowBuffer_, RowNo, RowBuffer_->GetStamp(), Version);
  }
}

}  // namespace vxl
