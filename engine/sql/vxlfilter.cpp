#include "sql/vxlfilter.h"

#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "foundation/vxlmath.h"
#include "foundation/vxlpattern.h"
#include "foundation/vxlstring.h"
#include "sql/vxldatatype.h"
#include "sql/vxltreealgebra.h"

namespace vxl {

namespace {

// The wildcard of a partial-match filter constant; it has no escape.
constexpr char FilterWildcard = '*';

bool IsBinary(const TVXLExprToken* T, uint8_t Code) {
  return T != nullptr && T->Kind == TokenKind::BinaryOperator && T->Code == Code;
}

bool IsAnd(const TVXLExprToken* T) { return IsBinary(T, OperatorCode::And); }

bool IsContainsCode(uint8_t Code) {
  return Code == PredicateCode::Contains || Code == PredicateCode::DoesNotContain;
}

// Stores Token in Slot and makes Parent its parent.
void PutChild(std::unique_ptr<TVXLExprToken>& Slot, std::unique_ptr<TVXLExprToken> Token, TVXLExprToken* Parent) {
  Slot = std::move(Token);
  if (Slot) Slot->Parent = Parent;
}

// Costs are sums of products of 32-bit counts and can come from the
// expression's own AnalyzeCondition: the sum stops at the int64 limits.
int64_t AddCosts(int64_t A, int64_t B) {
  int64_t Sum = 0;
  if (__builtin_add_overflow(A, B, &Sum))
    return A > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return Sum;
}

// ---- Filter options ----

void ApplyOptions(TVXLExprToken* T, bool CaseInsensitive, bool NoPartialCompare);

// A comparison of a value with a constant of nothing but wildcards: every
// value starts with the empty prefix. "= '*'" becomes "IS NOT NULL";
// "<> '*'" becomes a comparison of the value with itself, which no row
// passes (NULL for a NULL value, like every comparison) and whose negation
// passes the same rows as IS NOT NULL.
void RewriteAllWildcards(TVXLExprToken* T) {
  if (T->Code == OperatorCode::Equal) {
    std::unique_ptr<TVXLExprToken> Operand = std::move(T->Left);
    std::unique_ptr<TVXLExprToken> Null = std::move(T->Right);
    Null->SetDataType(DataTypeUnknown);
    Null->Text = "NULL";
    T->Kind = TokenKind::Predicate;
    T->Code = PredicateCode::IsNotNull;
    T->SetArgCount(2);
    PutChild(T->ArgSlot(0), std::move(Operand), T);
    PutChild(T->ArgSlot(1), std::move(Null), T);
    return;
  }
  PutChild(T->Right, CloneTree(T->Left.get()), T);
}

void ApplyComparisonOptions(TVXLExprToken* T, bool CaseInsensitive, bool NoPartialCompare) {
  const bool LeftColumn = ReferencesColumn(T->Left.get());
  const bool RightColumn = ReferencesColumn(T->Right.get());
  if (LeftColumn == RightColumn) {
    ApplyOptions(T->Left.get(), CaseInsensitive, NoPartialCompare);
    ApplyOptions(T->Right.get(), CaseInsensitive, NoPartialCompare);
    return;
  }
  if (RightColumn) {
    // The options below only concern a column compared with a constant on
    // its right; a reversal that changes the comparison's collation would
    // change its answer.
    if (!Reversible(T)) return;
    ReverseOperands(T);
  }
  TVXLExprToken* Constant = T->Right.get();
  if (Constant == nullptr || Constant->Kind != TokenKind::Constant || Constant->DataType != DataTypeCharacter) return;
  if (T->Code != OperatorCode::Equal && T->Code != OperatorCode::NotEqual) return;

  if (!T->Left->GetCaseInsensitive()) T->Left->SetCaseInsensitive(CaseInsensitive);
  if (T->PartialLength != 0 || NoPartialCompare) return;
  if (!IsTrailingWildcardPattern(Constant->Text, FilterWildcard, std::nullopt)) return;
  const int32_t Prefix = TrailingWildcardPrefixLength(Constant->Text, FilterWildcard, std::nullopt);
  if (Prefix > 0) {
    T->PartialLength = Prefix;
    Constant->Text.resize(static_cast<size_t>(Prefix));
    return;
  }
  RewriteAllWildcards(T);
}

void ApplyOptions(TVXLExprToken* T, bool CaseInsensitive, bool NoPartialCompare) {
  if (T == nullptr) return;
  switch (T->Kind) {
    case TokenKind::BinaryOperator:
      if (IsComparisonCode(T->Code)) {
        ApplyComparisonOptions(T, CaseInsensitive, NoPartialCompare);
      } else {
        ApplyOptions(T->Left.get(), CaseInsensitive, NoPartialCompare);
        ApplyOptions(T->Right.get(), CaseInsensitive, NoPartialCompare);
      }
      return;
    case TokenKind::Predicate:
      if (TVXLExprToken* First = T->Arg(0); First != nullptr && !First->GetCaseInsensitive())
        First->SetCaseInsensitive(CaseInsensitive);
      [[fallthrough]];
    case TokenKind::Function:
      for (const auto& A : T->Args()) ApplyOptions(A.get(), CaseInsensitive, NoPartialCompare);
      return;
    case TokenKind::UnaryOperator:
      ApplyOptions(T->Left.get(), CaseInsensitive, NoPartialCompare);
      return;
    default:
      return;
  }
}

// ---- Outer references ----

void MarkOuter(TVXLExprToken* T, const TVXLExprToken* TableRef) {
  if (T == nullptr) return;
  switch (T->Kind) {
    case TokenKind::ColumnReference:
      if (TableRef != nullptr && T->TableRef != nullptr && T->TableRef != TableRef)
        T->Kind = TokenKind::OuterColumnReference;
      return;
    case TokenKind::OuterColumnReference:
      if (TableRef == nullptr || T->TableRef == nullptr || T->TableRef == TableRef)
        T->Kind = TokenKind::ColumnReference;
      return;
    case TokenKind::BinaryOperator:
      MarkOuter(T->Left.get(), TableRef);
      MarkOuter(T->Right.get(), TableRef);
      return;
    case TokenKind::Predicate:
    case TokenKind::Function:
      for (const auto& A : T->Args()) MarkOuter(A.get(), TableRef);
      return;
    case TokenKind::UnaryOperator:
      MarkOuter(T->Left.get(), TableRef);
      return;
    default:
      return;
  }
}

// ---- Analysis ----

bool IsColumn(const TVXLExprToken* T) { return T != nullptr && T->Kind == TokenKind::ColumnReference; }

// Whether an index might serve the predicate: its tested value is a column
// and the values it is tested against read no column of the row (nor a
// correlated sub-query, which may read it).
bool PredicateIsSingleCondition(const TVXLExprToken* T) {
  if (!IsColumn(T->Arg(0))) return false;
  switch (T->Code) {
    case PredicateCode::Between:
    case PredicateCode::NotBetween:
      return !ReadsFilteredRow(T->Arg(1)) && !ReadsFilteredRow(T->Arg(2));
    case PredicateCode::Contains:
    case PredicateCode::Like:
    case PredicateCode::DoesNotContain:
    case PredicateCode::NotLike:
      return !ReadsFilteredRow(T->Arg(1));
    case PredicateCode::In:
    case PredicateCode::NotIn:
      for (int32_t I = 1; I < T->ArgCount(); ++I) {
        const TVXLExprToken* Item = T->Arg(I);
        // A sub-query as the list is evaluated row by row anyway.
        if (ReferencesColumn(Item) || (Item && Item->Kind != TokenKind::Query && ReadsFilteredRow(Item))) return false;
      }
      return true;
    case PredicateCode::IsNotNull:
    case PredicateCode::IsNull:
      return true;
    default:
      return false;
  }
}

void CombineSides(const TVXLCompiledExpr& Expr, TVXLExprToken* T) {
  const TVXLExprToken* L = T->Left.get();
  const TVXLExprToken* R = T->Right.get();
  if (L->OptLevel == R->OptLevel && SameText(L->ScanName, R->ScanName))
    T->ScanName = L->ScanName;
  else
    T->ScanName.clear();
  if (T->Code == OperatorCode::And) {
    T->OptLevel = CombineAndLevels(L->OptLevel, R->OptLevel);
    if (Expr.WithCosts) {
      T->KeyCount = MinInteger(L->KeyCount, R->KeyCount);
      T->Cost = MinInt64(L->Cost, R->Cost);
    }
    return;
  }
  T->OptLevel = CombineOrLevels(L->OptLevel, IsContainsCode(L->Code), R->OptLevel, IsContainsCode(R->Code));
  T->ScanName.clear();
  if (Expr.WithCosts) {
    T->KeyCount = MaxInteger(L->KeyCount, R->KeyCount);
    T->Cost = MaxInt64(L->Cost, R->Cost);
  }
}

// Cheap is decided first; Dear becomes a row scan over Cheap's rows when
// that costs less than its own scan.
void ScanDearOverCheap(TVXLCompiledExpr& Expr, TVXLExprToken* T, TVXLExprToken* Cheap, TVXLExprToken* Dear) {
  const int64_t X = static_cast<int64_t>(Expr.GetRowSize()) * Cheap->KeyCount;
  if (X >= Dear->Cost) return;
  Dear->OptLevel = OptLevel::RowScan;
  Dear->KeyCount = Cheap->KeyCount;
  Dear->Cost = X;
  T->KeyCount = Cheap->KeyCount;
  T->Cost = AddCosts(Cheap->Cost, Dear->Cost);
  T->OptLevel = CombineAndLevels(T->Left->OptLevel, T->Right->OptLevel);
}

}  // namespace

// ---- Level rules ----

uint8_t CombineAndLevels(uint8_t A, uint8_t B) {
  if (A == OptLevel::IndexScan && B == OptLevel::IndexScan) return OptLevel::IndexScan;
  if (A == OptLevel::RowScan && B == OptLevel::RowScan) return OptLevel::RowScan;
  return OptLevel::Partial;
}

uint8_t CombineOrLevels(uint8_t A, bool FlagA, uint8_t B, bool FlagB) {
  if (A == OptLevel::IndexScan && B == OptLevel::IndexScan) return OptLevel::IndexScan;
  if (A == OptLevel::Partial && B == OptLevel::Partial) return OptLevel::Partial;
  if ((A == OptLevel::IndexScan && FlagA) || (B == OptLevel::IndexScan && FlagB)) return OptLevel::Partial;
  return OptLevel::RowScan;
}

// ---- Analysis steps ----

void AnalyzeConditionTree(TVXLCompiledExpr& Expr, TVXLExprToken* Token) {
  TVXLExprToken* T = Token;
  if (T == nullptr) return;
  T->OptLevel = OptLevel::RowScan;
  T->ScanName = Expr.GetScanName();
  if (Expr.WithCosts) {
    T->KeyCount = Expr.GetRowCount();
    T->Cost = static_cast<int64_t>(Expr.GetRowSize()) * T->KeyCount;
  }
  if (!ReadsFilteredRow(T)) {
    Expr.AnalyzeCondition(T, Expr.WithCosts);
    return;
  }
  switch (T->Kind) {
    case TokenKind::BinaryOperator:
      if (IsComparisonCode(T->Code)) {
        if (IsColumn(T->Left.get()) && !ReadsFilteredRow(T->Right.get())) Expr.AnalyzeCondition(T, Expr.WithCosts);
      } else if (T->Code == OperatorCode::And || T->Code == OperatorCode::Or) {
        AnalyzeConditionTree(Expr, T->Left.get());
        AnalyzeConditionTree(Expr, T->Right.get());
        if (T->Left != nullptr && T->Right != nullptr) CombineSides(Expr, T);
      }
      return;
    case TokenKind::Predicate:
      if (PredicateIsSingleCondition(T)) Expr.AnalyzeCondition(T, Expr.WithCosts);
      return;
    case TokenKind::Function:
    case TokenKind::UnaryOperator:
      Expr.AnalyzeCondition(T, Expr.WithCosts);
      return;
    default:
      return;
  }
}

TVXLExprToken* BetterCondition(const TVXLCompiledExpr& Expr, TVXLExprToken* A, TVXLExprToken* B) {
  if (A == nullptr) return B;
  if (B == nullptr) return A;
  if (Expr.WithCosts && A->Cost != B->Cost) return A->Cost < B->Cost ? A : B;
  if (A->OptLevel == OptLevel::RowScan && B->OptLevel != OptLevel::RowScan) return B;
  if (A->OptLevel == OptLevel::Partial && B->OptLevel == OptLevel::IndexScan) return B;
  return A;
}

TVXLExprToken* BestCondition(const TVXLCompiledExpr& Expr, TVXLExprToken* Token) {
  if (!IsAnd(Token) || Token->Left == nullptr || Token->Right == nullptr) return Token;
  Token->Left->PlanLevel = Token->PlanLevel + 1;
  Token->Right->PlanLevel = Token->PlanLevel + 1;
  return BetterCondition(Expr, BestCondition(Expr, Token->Left.get()), BestCondition(Expr, Token->Right.get()));
}

bool ReorderAndConditions(const TVXLCompiledExpr& Expr, TVXLExprToken* Token) {
  TVXLExprToken* T = Token;
  if (T == nullptr) return false;
  T->PlanLevel = 1;
  if (!IsAnd(T) || T->Left == nullptr || T->Right == nullptr) return false;
  T->Left->PlanLevel = 2;
  T->Right->PlanLevel = 2;
  TVXLExprToken* A = BestCondition(Expr, T->Left.get());
  TVXLExprToken* B = BestCondition(Expr, T->Right.get());
  bool Changed = false;
  if (BetterCondition(Expr, A, B) == A) {
    // A lies in the left side already; bring it up when B sits higher.
    if (A->PlanLevel > B->PlanLevel) {
      SwapTokens(A, B);
      SwapOperands(T);
      Changed = true;
    }
  } else {
    Changed = true;
    if (B->PlanLevel <= A->PlanLevel)
      SwapOperands(T);
    else
      SwapTokens(A, B);
  }
  const bool LeftChanged = ReorderAndConditions(Expr, T->Left.get());
  const bool RightChanged = ReorderAndConditions(Expr, T->Right.get());
  return Changed || LeftChanged || RightChanged;
}

void BalanceCosts(TVXLCompiledExpr& Expr, TVXLExprToken* Token) {
  TVXLExprToken* T = Token;
  if (T == nullptr || !(IsAnd(T) || IsBinary(T, OperatorCode::Or)) || !ReadsFilteredRow(T)) return;
  BalanceCosts(Expr, T->Left.get());
  BalanceCosts(Expr, T->Right.get());
  if (!Expr.WithCosts || !IsAnd(T) || T->Left == nullptr || T->Right == nullptr) return;
  TVXLExprToken* L = T->Left.get();
  TVXLExprToken* R = T->Right.get();
  if (IsContainsCode(L->Code) || IsContainsCode(R->Code)) return;
  if (L->Cost < R->Cost) {
    ScanDearOverCheap(Expr, T, L, R);
  } else if (R->Cost < L->Cost) {
    ScanDearOverCheap(Expr, T, R, L);
    SwapOperands(T);
  }
}

// ---- Operations of the compiled expression ----

void TVXLCompiledExpr::ApplyFilterOptions(bool CaseInsensitive, bool NoPartialCompare) {
  if (!Prepared() || Root() == nullptr) return;
  TVXLExprToken* R = Root();
  ApplyOptions(R, CaseInsensitive, NoPartialCompare);
  if (R->Kind == TokenKind::UnaryOperator && R->Code == OperatorCode::Not) {
    // The root itself may give way to its operand; the tree is not
    // necessarily this expression's to take apart, so a copy is pushed down.
    AdoptRoot(PushNotDown(CloneTree(R), false));
  } else if (IsAnd(R) || IsBinary(R, OperatorCode::Or)) {
    // What PushNotDown does for an AND or OR without negation, in place.
    if (R->Left) PutChild(R->Left, PushNotDown(std::move(R->Left), false), R);
    if (R->Right) PutChild(R->Right, PushNotDown(std::move(R->Right), false), R);
  }
}

void TVXLCompiledExpr::MarkOuterReferences(const TVXLExprToken* TableRef) {
  if (!Prepared()) return;
  MarkOuter(Root(), TableRef);
}

void TVXLCompiledExpr::AnalyzeFilter() {
  if (!Prepared() || Root() == nullptr) return;
  AnalyzeConditionTree(*this, Root());
  if (ReorderAndConditions(*this, Root())) AnalyzeConditionTree(*this, Root());
  BalanceCosts(*this, Root());
}

}  // namespace vxl
