#include "local/execution/vxljoinprobe.h"

#include <algorithm>
#include <cmath>

#include "local/execution/vxllocaleval.h"
#include "local/storage/vxlfilterbuild.h"
#include "local/storage/vxlrowset.h"
#include "local/storage/vxltablemgr.h"
#include "sql/vxldatatype.h"
#include "sql/vxltoken.h"
#include "sql/vxltokencodes.h"

namespace vxl {

namespace {

bool IsNumeric(int32_t DataType) {
  switch (DataType) {
    case DataTypeSmallInt:
    case DataTypeInteger:
    case DataTypeBigInt:
    case DataTypeFloat:
    case DataTypeDecimal:
      return true;
    default:
      return false;
  }
}

// Whether T reads a column of Ref, or holds a sub-query (which might).
bool ReadsTable(const TVXLExprToken* T, const TVXLExprToken* Ref) {
  if (!T) return false;
  if ((T->Kind == TokenKind::ColumnReference || T->Kind == TokenKind::OuterColumnReference) && T->TableRef == Ref)
    return true;
  if (T->Kind == TokenKind::Query) return true;
  if (ReadsTable(T->Left.get(), Ref) || ReadsTable(T->Right.get(), Ref)) return true;
  for (const auto& A : T->Args())
    if (ReadsTable(A.get(), Ref)) return true;
  return false;
}

// Whether T reads a column of an enclosing query.
bool ReadsOuterColumn(const TVXLExprToken* T) {
  if (!T) return false;
  if (T->Kind == TokenKind::OuterColumnReference) return true;
  if (ReadsOuterColumn(T->Left.get()) || ReadsOuterColumn(T->Right.get())) return true;
  for (const auto& A : T->Args())
    if (ReadsOuterColumn(A.get())) return true;
  return false;
}

void AndTerms(TVXLExprToken* C, std::vector<TVXLExprToken*>& Terms) {
  if (!C) return;
  if (C->Kind == TokenKind::BinaryOperator && C->Code == OperatorCode::And) {
    AndTerms(C->Left.get(), Terms);
    AndTerms(C->Right.get(), Terms);
    return;
  }
  Terms.push_back(C);
}

bool IsTrueResult(TVXLExprToken* T) {
  TVXLValue* V = T->ResultValue;
  return V && !V->GetIsNull() && V->GetAsBoolean();
}

// A row of the rowset held for the scope, and the filter table's current
// row cleared after it.
class TRowHold {
 public:
  TRowHold(TVXLFilterTable& Table, TVXLRowsetRow* Row) : Table_(Table), Row_(Row) {}
  ~TRowHold() {
    Table_.SetCurrentRow(nullptr);
    if (Row_) Table_.GetRowsetManager().ReleaseRow(Row_);
  }
  TRowHold(const TRowHold&) = delete;
  TRowHold& operator=(const TRowHold&) = delete;

 private:
  TVXLFilterTable& Table_;
  TVXLRowsetRow* Row_;
};

}  // namespace

std::unique_ptr<TVXLJoinProbe> TVXLJoinProbe::For(TVXLLocalEvaluator& Evaluator, TVXLLocalCursor& Cursor,
                                                  TVXLExprToken* Condition, const TVXLExprToken* JoinedRef,
                                                  bool Correlated) {
  std::vector<TVXLExprToken*> Terms;
  AndTerms(Condition, Terms);
  for (TVXLExprToken* T : Terms) {
    if (T->Kind != TokenKind::BinaryOperator || T->Code != OperatorCode::Equal) continue;
    TVXLExprToken* Sides[2] = {T->Left.get(), T->Right.get()};
    for (int32_t I = 0; I < 2; ++I) {
      TVXLExprToken* Column = Sides[I];
      TVXLExprToken* Other = Sides[1 - I];
      if (!Column || !Other || Column->Kind != TokenKind::ColumnReference || Column->TableRef != JoinedRef) continue;
      if (!IsNumeric(Column->DataType) || !IsNumeric(Other->DataType) || ReadsTable(Other, JoinedRef)) continue;
      if (Correlated && !ReadsOuterColumn(Other)) continue;
      return std::unique_ptr<TVXLJoinProbe>(new TVXLJoinProbe(Evaluator, Cursor, Condition, Column, Other));
    }
  }
  return nullptr;
}

void TVXLJoinProbe::Load() {
  TVXLFilterTable& Table = Cursor_.FilterTable();
  TVXLRowsetManager& Rows = Table.GetRowsetManager();
  TVXLExprEvaluator& Eval = Table.GetEvaluator();
  ++Evaluator_.JoinTableLoads;
  for (;;) {
    Keys_.clear();
    HasNaN_ = false;
    LoadedChangeCount_ = Cursor_.Manager.GetChangeCount();
    LoadedLastRow_ = Table.GetLastRowNumber();
    bool Restart = false;
    for (int32_t N = 1; N <= LoadedLastRow_; ++N) {
      TVXLRowsetRow* Row = Rows.GetRow(N, true, rdForward, Restart);
      if (!Row) break;
      ++Evaluator_.JoinRowReads;
      TRowHold Hold(Table, Row);
      if (Row->GetStatus() == rsDeleted) continue;
      Table.SetCurrentRow(Row);
      Eval.Evaluate(Column_);
      TVXLValue* V = Column_->ResultValue;
      if (!V || V->GetIsNull()) continue;
      const double Key = V->GetAsFloat();
      if (std::isnan(Key)) HasNaN_ = true;
      Keys_.emplace_back(Key, N);
    }
    if (!Restart) break;
  }
  Table.SetCurrentRow(nullptr);
  if (!HasNaN_) std::sort(Keys_.begin(), Keys_.end());
  Loaded_ = true;
}

bool TVXLJoinProbe::FindPassing(TVXLExprFilter& Filter, const TVXLBitmap* Within) {
  TVXLExprToken* Root = Filter.Expr().Root();
  if (Root != Condition_) return false;
  TVXLFilterTable& Table = Cursor_.FilterTable();
  TVXLExprEvaluator& Eval = Table.GetEvaluator();
  if (!Loaded_ || LoadedChangeCount_ != Cursor_.Manager.GetChangeCount() ||
      LoadedLastRow_ != Table.GetLastRowNumber())
    Load();
  // A NaN orders with nothing: such a column is left to the generic build.
  if (HasNaN_) return false;
  Table.SetCurrentRow(nullptr);
  Eval.PrepareResult(Root);
  Eval.Evaluate(Outer_);
  TVXLValue* Outer = Outer_->ResultValue;
  Passing_.clear();
  if (Outer && !Outer->GetIsNull()) {
    const double Key = Outer->GetAsFloat();
    if (std::isnan(Key)) return false;
    auto It = std::lower_bound(Keys_.begin(), Keys_.end(), std::make_pair(Key, INT32_MIN));
    TVXLRowsetManager& Rows = Table.GetRowsetManager();
    int32_t Last = Table.GetLastRowNumber();
    if (Within) Last = std::min(Last, Within->BitCount());
    for (; It != Keys_.end() && It->first == Key; ++It) {
      const int32_t N = It->second;
      if (N > Last) break;
      if (Within && !Within->GetBit(N)) continue;
      bool Restart = false;
      TVXLRowsetRow* Row = Rows.GetRow(N, false, rdForward, Restart);
      // The table changed under the look-up: the generic build reads it.
      if (Restart || !Row) return false;
      ++Evaluator_.JoinRowReads;
      TRowHold Hold(Table, Row);
      if (Row->GetStatus() == rsDeleted) continue;
      Table.SetCurrentRow(Row);
      Eval.Evaluate(Root);
      if (IsTrueResult(Root)) Passing_.push_back(N);
    }
  }
  return true;
}

bool TVXLJoinProbe::Build(TVXLExprFilter& Filter, TVXLBitmap& Bitmap, uint8_t ParentOperator) {
  if (Filter.Expr().Root() != Condition_) return false;
  if (Bitmap.BitCount() == 0) return true;
  if (!FindPassing(Filter, ParentOperator == FilterParentAnd ? &Bitmap : nullptr)) return false;
  Bitmap.ClearAll();
  for (const int32_t N : Passing_) Bitmap.SetBit(N);
  return true;
}

bool TVXLJoinProbe::Collect(TVXLExprFilter& Filter, std::vector<int32_t>& Rows) {
  if (!FindPassing(Filter, nullptr)) return false;
  // Rows of one value come in row order (the list is sorted by value, then
  // row number).
  Rows.assign(Passing_.begin(), Passing_.end());
  return true;
}

}  // namespace vxl
