#include "sql/vxlfilter.h"

#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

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

bool IsAndOr(const TVXLExprToken* T) { return IsAnd(T) || IsBinary(T, OperatorCode::Or); }

// The chains of ANDs and ORs up to this many links are ordered and balanced
// as trees; a longer one (a WHERE of thousands of terms) is walked along its
// left spine in a loop, once, and keeps that shape: ordering it as a tree
// would cost the square of its length and leave it leaning right, where
// every later walk of it would recurse once per term.
constexpr size_t LongChainLinks = 64;

// The left spine of ANDs and ORs (IsLink) from T down, top first, each link
// with both operands.
template <typename F>
std::vector<TVXLExprToken*> LinkSpine(TVXLExprToken* T, F&& IsLink) {
  std::vector<TVXLExprToken*> Spine;
  for (; IsLink(T) && T->Left != nullptr && T->Right != nullptr; T = T->Left.get()) Spine.push_back(T);
  return Spine;
}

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
  if (T->PartialLength() != 0 || NoPartialCompare) return;
  if (!IsTrailingWildcardPattern(Constant->Text, FilterWildcard, std::nullopt)) return;
  const int32_t Prefix = TrailingWildcardPrefixLength(Constant->Text, FilterWildcard, std::nullopt);
  if (Prefix > 0) {
    T->SetPartialLength(Prefix);
    Constant->Text = Constant->Text.substr(0, static_cast<size_t>(Prefix));
    return;
  }
  RewriteAllWildcards(T);
}

void ApplyOptions(TVXLExprToken* T, bool CaseInsensitive, bool NoPartialCompare) {
  // Down a chain of operators other than comparisons in a loop.
  for (; T != nullptr && T->Kind == TokenKind::BinaryOperator && !IsComparisonCode(T->Code); T = T->Left.get())
    ApplyOptions(T->Right.get(), CaseInsensitive, NoPartialCompare);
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
  // Down a chain in a loop.
  for (; T != nullptr && T->Kind == TokenKind::BinaryOperator; T = T->Left.get()) MarkOuter(T->Right.get(), TableRef);
  if (T == nullptr) return;
  switch (T->Kind) {
    case TokenKind::ColumnReference:
      if (TableRef != nullptr && T->TableRef() != nullptr && T->TableRef() != TableRef)
        T->Kind = TokenKind::OuterColumnReference;
      return;
    case TokenKind::OuterColumnReference:
      if (TableRef == nullptr || T->TableRef() == nullptr || T->TableRef() == TableRef)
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
  if (L->OptLevel() == R->OptLevel() && SameText(L->ScanName(), R->ScanName()))
    T->SetScanName(L->ScanName());
  else
    T->SetScanName(std::string());
  if (T->Code == OperatorCode::And) {
    T->SetOptLevel(CombineAndLevels(L->OptLevel(), R->OptLevel()));
    if (Expr.WithCosts) {
      T->SetKeyCount(MinInteger(L->KeyCount(), R->KeyCount()));
      T->SetCost(MinInt64(L->Cost(), R->Cost()));
    }
    return;
  }
  T->SetOptLevel(CombineOrLevels(L->OptLevel(), IsContainsCode(L->Code), R->OptLevel(), IsContainsCode(R->Code)));
  T->SetScanName(std::string());
  if (Expr.WithCosts) {
    T->SetKeyCount(MaxInteger(L->KeyCount(), R->KeyCount()));
    T->SetCost(MaxInt64(L->Cost(), R->Cost()));
  }
}

// Cheap is decided first; Dear becomes a row scan over Cheap's rows when
// that costs less than its own scan.
void ScanDearOverCheap(TVXLCompiledExpr& Expr, TVXLExprToken* T, TVXLExprToken* Cheap, TVXLExprToken* Dear) {
  const int64_t X = static_cast<int64_t>(Expr.GetRowSize()) * Cheap->KeyCount();
  if (X >= Dear->Cost()) return;
  Dear->SetOptLevel(OptLevel::RowScan);
  Dear->SetKeyCount(Cheap->KeyCount());
  Dear->SetCost(X);
  T->SetKeyCount(Cheap->KeyCount());
  T->SetCost(AddCosts(Cheap->Cost(), Dear->Cost()));
  T->SetOptLevel(CombineAndLevels(T->Left->OptLevel(), T->Right->OptLevel()));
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

namespace {

void StartAsRowScan(TVXLCompiledExpr& Expr, TVXLExprToken* T) {
  T->SetOptLevel(OptLevel::RowScan);
  T->SetScanName(Expr.GetScanName());
  if (Expr.WithCosts) {
    T->SetKeyCount(Expr.GetRowCount());
    T->SetCost(static_cast<int64_t>(Expr.GetRowSize()) * T->KeyCount());
  }
}

// AnalyzeConditionTree of a chain of ANDs and ORs, down its spine in a loop:
// what the recursion does at each link, each operand of the chain analysed
// once and each link's reads learnt from the ones below.
void AnalyzeChain(TVXLCompiledExpr& Expr, TVXLExprToken* Token) {
  const std::vector<TVXLExprToken*> Spine = LinkSpine(Token, IsAndOr);
  const std::vector<bool> Reads = SpineReadsFilteredRow(Spine);
  // Down the spine to the first link that reads no row (a condition as a
  // whole) or to the chain's first operand; then up it, as the recursion
  // returns: each link's right operand, then the link from both sides.
  size_t Depth = Spine.size();
  for (size_t I = 0; I < Spine.size(); ++I) {
    StartAsRowScan(Expr, Spine[I]);
    if (!Reads[I]) {
      Expr.AnalyzeCondition(Spine[I], Expr.WithCosts);
      Depth = I;
      break;
    }
  }
  if (Depth == Spine.size()) AnalyzeConditionTree(Expr, Spine.back()->Left.get());
  for (size_t I = Depth; I-- > 0;) {
    AnalyzeConditionTree(Expr, Spine[I]->Right.get());
    CombineSides(Expr, Spine[I]);
  }
}

}  // namespace

void AnalyzeConditionTree(TVXLCompiledExpr& Expr, TVXLExprToken* Token) {
  TVXLExprToken* T = Token;
  if (T == nullptr) return;
  if (IsAndOr(T) && T->Left != nullptr && T->Right != nullptr) {
    AnalyzeChain(Expr, T);
    return;
  }
  StartAsRowScan(Expr, T);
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
  if (Expr.WithCosts && A->Cost() != B->Cost()) return A->Cost() < B->Cost() ? A : B;
  if (A->OptLevel() == OptLevel::RowScan && B->OptLevel() != OptLevel::RowScan) return B;
  if (A->OptLevel() == OptLevel::Partial && B->OptLevel() == OptLevel::IndexScan) return B;
  return A;
}

TVXLExprToken* BestCondition(const TVXLCompiledExpr& Expr, TVXLExprToken* Token) {
  if (!IsAnd(Token) || Token->Left == nullptr || Token->Right == nullptr) return Token;
  Token->Left->SetPlanLevel(Token->PlanLevel() + 1);
  Token->Right->SetPlanLevel(Token->PlanLevel() + 1);
  return BetterCondition(Expr, BestCondition(Expr, Token->Left.get()), BestCondition(Expr, Token->Right.get()));
}

namespace {

// Whether the tree of ANDs Token heads (ANDs reached through ANDs on either
// side) has more than LongChainLinks of them; stops counting there.
bool IsLongAndTree(const TVXLExprToken* Token) {
  std::vector<const TVXLExprToken*> Open{Token};
  size_t Links = 0;
  while (!Open.empty()) {
    const TVXLExprToken* T = Open.back();
    Open.pop_back();
    if (!IsAnd(T)) continue;
    if (++Links > LongChainLinks) return true;
    Open.push_back(T->Left.get());
    Open.push_back(T->Right.get());
  }
  return false;
}

// ReorderAndConditions of a long chain: its best operand changes places
// with its first, the chain keeps its shape, and each operand that is an
// AND of its own is reordered on its own.
bool BringBestToFront(const TVXLCompiledExpr& Expr, const std::vector<TVXLExprToken*>& Spine) {
  std::vector<TVXLExprToken*> Terms{Spine.back()->Left.get()};
  for (size_t I = Spine.size(); I-- > 0;) Terms.push_back(Spine[I]->Right.get());
  TVXLExprToken* Best = Terms.front();
  for (TVXLExprToken* Term : Terms) Best = BetterCondition(Expr, Best, Term);
  bool Changed = false;
  if (Best != Terms.front()) {
    SwapTokens(Terms.front(), Best);
    Changed = true;
  }
  for (TVXLExprToken* Term : Terms)
    if (IsAnd(Term) && ReorderAndConditions(Expr, Term)) Changed = true;
  return Changed;
}

}  // namespace

bool ReorderAndConditions(const TVXLCompiledExpr& Expr, TVXLExprToken* Token) {
  TVXLExprToken* T = Token;
  if (T == nullptr) return false;
  T->SetPlanLevel(1);
  if (!IsAnd(T) || T->Left == nullptr || T->Right == nullptr) return false;
  if (IsLongAndTree(T)) return BringBestToFront(Expr, LinkSpine(T, IsAnd));
  T->Left->SetPlanLevel(2);
  T->Right->SetPlanLevel(2);
  TVXLExprToken* A = BestCondition(Expr, T->Left.get());
  TVXLExprToken* B = BestCondition(Expr, T->Right.get());
  bool Changed = false;
  if (BetterCondition(Expr, A, B) == A) {
    // A lies in the left side already; bring it up when B sits higher.
    if (A->PlanLevel() > B->PlanLevel()) {
      SwapTokens(A, B);
      SwapOperands(T);
      Changed = true;
    }
  } else {
    Changed = true;
    if (B->PlanLevel() <= A->PlanLevel())
      SwapOperands(T);
    else
      SwapTokens(A, B);
  }
  const bool LeftChanged = ReorderAndConditions(Expr, T->Left.get());
  const bool RightChanged = ReorderAndConditions(Expr, T->Right.get());
  return Changed || LeftChanged || RightChanged;
}

namespace {

// One AND's balance of its two sides; the cheaper side moves first only
// when Move is set.
void BalanceSides(TVXLCompiledExpr& Expr, TVXLExprToken* T, bool Move) {
  if (!Expr.WithCosts || !IsAnd(T) || T->Left == nullptr || T->Right == nullptr) return;
  TVXLExprToken* L = T->Left.get();
  TVXLExprToken* R = T->Right.get();
  if (IsContainsCode(L->Code) || IsContainsCode(R->Code)) return;
  if (L->Cost() < R->Cost()) {
    ScanDearOverCheap(Expr, T, L, R);
  } else if (R->Cost() < L->Cost()) {
    ScanDearOverCheap(Expr, T, R, L);
    if (Move) SwapOperands(T);
  }
}

}  // namespace

void BalanceCosts(TVXLCompiledExpr& Expr, TVXLExprToken* Token) {
  TVXLExprToken* T = Token;
  if (T == nullptr || !IsAndOr(T) || !ReadsFilteredRow(T)) return;
  if (const std::vector<TVXLExprToken*> Spine = LinkSpine(T, IsAndOr); Spine.size() > LongChainLinks) {
    // A long chain up its spine in a loop, each link after the ones below
    // it; its links keep their places, so that the chain keeps its shape.
    const std::vector<bool> Reads = SpineReadsFilteredRow(Spine);
    if (Reads.back()) BalanceCosts(Expr, Spine.back()->Left.get());
    for (size_t I = Spine.size(); I-- > 0;) {
      if (!Reads[I]) continue;
      BalanceCosts(Expr, Spine[I]->Right.get());
      BalanceSides(Expr, Spine[I], false);
    }
    return;
  }
  BalanceCosts(Expr, T->Left.get());
  BalanceCosts(Expr, T->Right.get());
  BalanceSides(Expr, T, true);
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
