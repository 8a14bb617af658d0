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

// Whether Match holds for T or a token under it.
template <typename TMatch>
bool AnyToken(const TVXLExprToken* T, const TMatch& Match) {
  if (!T) return false;
  if (Match(T)) return true;
  if (AnyToken(T->Left.get(), Match) || AnyToken(T->Right.get(), Match)) return true;
  for (const auto& A : T->Args())
    if (AnyToken(A.get(), Match)) return true;
  return false;
}

// Whether T reads a column of Ref, or holds a sub-query (which might).
bool ReadsTable(const TVXLExprToken* T, const TVXLExprToken* Ref) {
  return AnyToken(T, [Ref](const TVXLExprToken* U) {
    return U->Kind == TokenKind::Query ||
           ((U->Kind == TokenKind::ColumnReference || U->Kind == TokenKind::OuterColumnReference) && U->TableRef == Ref);
  });
}

// Whether T reads a column of an enclosing query.
bool ReadsOuterColumn(const TVXLExprToken* T) {
  return AnyToken(T, [](const TVXLExprToken* U) { return U->Kind == TokenKind::OuterColumnReference; });
}

bool IsWholeNumber(int32_t DataType) {
  return DataType == DataTypeSmallInt || DataType == DataTypeInteger || DataType == DataTypeBigInt;
}

// Whether Term is a test of the row alone that reading the list may make
// for every row of the table: a comparison of columns of Ref and constants
// of one kind of type (no conversion that some row's value might fail), or
// IS [NOT] NULL of such a column. Anything else the row's look-up tests.
bool IsRowTest(const TVXLExprToken* Term, const TVXLExprToken* Ref) {
  const auto Operand = [Ref](const TVXLExprToken* T) {
    return T && ((T->Kind == TokenKind::ColumnReference && T->TableRef == Ref) || T->Kind == TokenKind::Constant);
  };
  if (Term->Kind == TokenKind::Predicate && (Term->Code == PredicateCode::IsNull || Term->Code == PredicateCode::IsNotNull))
    return Term->ArgCount() == 1 && Term->Arg(0) && Term->Arg(0)->Kind == TokenKind::ColumnReference &&
           Term->Arg(0)->TableRef == Ref;
  if (Term->Kind != TokenKind::BinaryOperator || !IsComparisonCode(Term->Code)) return false;
  const TVXLExprToken* L = Term->Left.get();
  const TVXLExprToken* R = Term->Right.get();
  if (!Operand(L) || !Operand(R)) return false;
  if (IsNumeric(L->DataType) && IsNumeric(R->DataType)) return true;
  return L->DataType == R->DataType && L->DataType != DataTypeUnknown && L->DataType != DataTypeLargeObject;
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
      std::unique_ptr<TVXLJoinProbe> P(new TVXLJoinProbe(Evaluator, Cursor, Condition, Column, Other));
      if (Correlated) {
        // The other terms that test the row alone are tested as the list is
        // read: a run then looks at the rows of its key only when a term
        // is left that reads more, or the key's match may be inexact.
        for (TVXLExprToken* U : Terms)
          if (U != T) {
            if (IsRowTest(U, JoinedRef))
              P->RowTests_.push_back(U);
            else
              ++P->OtherTerms_;
          }
        P->ExactKeys_ = IsWholeNumber(Column->DataType) && IsWholeNumber(Other->DataType);
      } else {
        P->OtherTerms_ = static_cast<int32_t>(Terms.size()) - 1;
      }
      return P;
    }
  }
  return nullptr;
}

void TVXLJoinProbe::Load() {
  TVXLFilterTable& Table = Cursor_.FilterTable();
  TVXLRowsetManager& Rows = Table.GetRowsetManager();
  TVXLExprEvaluator& Eval = Table.GetEvaluator();
  ++Evaluator_.JoinTableLoads;
  if (!RowTests_.empty()) {
    Table.SetCurrentRow(nullptr);
    for (TVXLExprToken* U : RowTests_) Eval.PrepareResult(U);
  }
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
      // A row that fails a test of its own never passes the condition.
      bool Fails = false;
      for (TVXLExprToken* U : RowTests_) {
        Eval.Evaluate(U);
        if (!IsTrueResult(U)) {
          Fails = true;
          break;
        }
      }
      if (Fails) continue;
      if (std::isnan(Key)) HasNaN_ = true;
      Keys_.emplace_back(Key, N);
    }
    if (!Restart) break;
  }
  Table.SetCurrentRow(nullptr);
  if (!HasNaN_) std::sort(Keys_.begin(), Keys_.end());
  Loaded_ = true;
}

bool TVXLJoinProbe::FindPassing(const TVXLBitmap* Within, bool FirstOnly) {
  TVXLExprToken* Root = Condition_;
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
      if (IsTrueResult(Root)) {
        Passing_.push_back(N);
        if (FirstOnly) break;
      }
    }
  }
  return true;
}

int8_t TVXLJoinProbe::AnyPassing() {
  if (ExactKeys_ && OtherTerms_ == 0) {
    // Whole numbers below 2^53 convert to doubles exactly, and the list
    // holds only rows that pass their own tests: a key found is a row that
    // passes the condition.
    TVXLFilterTable& Table = Cursor_.FilterTable();
    TVXLExprEvaluator& Eval = Table.GetEvaluator();
    if (!Loaded_ || LoadedChangeCount_ != Cursor_.Manager.GetChangeCount() ||
        LoadedLastRow_ != Table.GetLastRowNumber())
      Load();
    Table.SetCurrentRow(nullptr);
    Eval.PrepareResult(Condition_);
    Eval.Evaluate(Outer_);
    TVXLValue* Outer = Outer_->ResultValue;
    if (!Outer || Outer->GetIsNull()) return 0;
    const double Key = Outer->GetAsFloat();
    constexpr double Exact = 9007199254740992.0;  // 2^53
    if (Key > -Exact && Key < Exact) {
      auto It = std::lower_bound(Keys_.begin(), Keys_.end(), std::make_pair(Key, INT32_MIN));
      return It != Keys_.end() && It->first == Key ? 1 : 0;
    }
  }
  if (!FindPassing(nullptr, true)) return -1;
  return Passing_.empty() ? 0 : 1;
}

bool TVXLJoinProbe::Build(TVXLExprFilter& Filter, TVXLBitmap& Bitmap, uint8_t ParentOperator) {
  if (Filter.Expr().Root() != Condition_) return false;
  if (Bitmap.BitCount() == 0) return true;
  if (!FindPassing(ParentOperator == FilterParentAnd ? &Bitmap : nullptr, false)) return false;
  Bitmap.ClearAll();
  for (const int32_t N : Passing_) Bitmap.SetBit(N);
  return true;
}

bool TVXLJoinProbe::Collect(TVXLExprFilter& Filter, std::vector<int32_t>& Rows) {
  if (Filter.Expr().Root() != Condition_ || !FindPassing(nullptr, false)) return false;
  // Rows of one value come in row order (the list is sorted by value, then
  // row number).
  Rows.assign(Passing_.begin(), Passing_.end());
  return true;
}

}  // namespace vxl
