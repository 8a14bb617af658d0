#include "sql/vxltreealgebra.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/vxlstring.h"
#include "sql/vxldatatype.h"
#include "sql/vxlvaluenumeric.h"

namespace vxl {

namespace {

using TokenPtr = std::unique_ptr<TVXLExprToken>;

// ---- The general walk ----

// True when Pred holds for Token or for a token the general walk reaches
// from it (see the file comment of the header).
template <typename Pred>
bool AnyInWalk(const TVXLExprToken* Token, const Pred& P) {
  // Down a chain's left spine in a loop, each operator's right operand
  // first: a match in a chain's last operand is found at once.
  for (; Token != nullptr && Token->Kind == TokenKind::BinaryOperator; Token = Token->Left.get()) {
    CountTreeWalkSteps(1);
    if (P(Token) || AnyInWalk(Token->Right.get(), P)) return true;
  }
  if (Token == nullptr) return false;
  CountTreeWalkSteps(1);
  if (P(Token)) return true;
  switch (Token->Kind) {
    case TokenKind::Predicate:
    case TokenKind::Function:
      for (const auto& A : Token->Args())
        if (AnyInWalk(A.get(), P)) return true;
      return false;
    case TokenKind::UnaryOperator:
      return AnyInWalk(Token->Left.get(), P);
    default:
      return false;
  }
}

// True when Pred holds for Token or for any token under it: every operand
// and argument of every kind, the parts of sub-queries (their select lists,
// tables, joins and clauses) included.
template <typename Pred>
bool AnyInWholeTree(const TVXLExprToken* Token, const Pred& P) {
  // Down a left spine in a loop: a chain of many terms is as deep as it is
  // long.
  for (; Token != nullptr; Token = Token->Left.get()) {
    CountTreeWalkSteps(1);
    if (P(Token) || AnyInWholeTree(Token->Right.get(), P)) return true;
    for (const auto& A : Token->Args())
      if (AnyInWholeTree(A.get(), P)) return true;
  }
  return false;
}

bool IsBinaryNode(const TVXLExprToken* T, uint8_t Code) {
  return T->Kind == TokenKind::BinaryOperator && T->Code == Code;
}

bool IsAndOrNode(const TVXLExprToken* T) { return IsBinaryNode(T, OperatorCode::And) || IsBinaryNode(T, OperatorCode::Or); }

bool IsPredicateCode(uint8_t Code) {
  return Code >= PredicateCode::Between && Code <= PredicateCode::NotLike;
}

// ---- Cloning ----

using CloneMap = std::unordered_map<const TVXLExprToken*, TVXLExprToken*>;

// Copies Source's Left (unless SkipLeft), Right and arguments under Copy.
void CopyOperands(const TVXLExprToken* Source, TVXLExprToken* Copy, CloneMap& Copies, bool SkipLeft);

TokenPtr CopySubtree(const TVXLExprToken* Source, CloneMap& Copies) {
  auto Copy = std::make_unique<TVXLExprToken>();
  Copy->Assign(*Source);
  Copies.emplace(Source, Copy.get());
  if (IsChainLink(Source->Left.get())) {
    // A chain: its spine is copied in a loop from the top down, each link
    // hung as the Left of the one above; the rest of each link recursively.
    TVXLExprToken* Above = Copy.get();
    for (const TVXLExprToken* Link = Source->Left.get(); Link != nullptr;) {
      auto LinkCopy = std::make_unique<TVXLExprToken>();
      LinkCopy->Assign(*Link);
      Copies.emplace(Link, LinkCopy.get());
      LinkCopy->Parent = Above;
      TVXLExprToken* Next = LinkCopy.get();
      Above->Left = std::move(LinkCopy);
      CopyOperands(Link, Next, Copies, IsChainLink(Link->Left.get()));
      Above = Next;
      Link = IsChainLink(Link->Left.get()) ? Link->Left.get() : nullptr;
    }
    CopyOperands(Source, Copy.get(), Copies, true);
    return Copy;
  }
  CopyOperands(Source, Copy.get(), Copies, false);
  return Copy;
}

void CopyOperands(const TVXLExprToken* Source, TVXLExprToken* Copy, CloneMap& Copies, bool SkipLeft) {
  if (Source->Left && !SkipLeft) {
    Copy->Left = CopySubtree(Source->Left.get(), Copies);
    Copy->Left->Parent = Copy;
  }
  if (Source->Right) {
    Copy->Right = CopySubtree(Source->Right.get(), Copies);
    Copy->Right->Parent = Copy;
  }
  Copy->SetArgCount(Source->ArgCount());
  for (int32_t I = 0; I < Source->ArgCount(); ++I) {
    if (const TVXLExprToken* A = Source->Arg(I)) {
      TVXLExprToken* C = Copy->SetArg(I, CopySubtree(A, Copies));
      C->Parent = Copy;
    }
  }
}

void RedirectReferences(TVXLExprToken* Token, const CloneMap& Copies) {
  // Down a chain's left spine in a loop (the order does not matter).
  for (; Token != nullptr; Token = Token->Left.get()) {
    if (Token->TableRef() != nullptr) {
      if (auto It = Copies.find(Token->TableRef()); It != Copies.end()) Token->SetTableRef(It->second);
    }
    if (Token->JoinedTableRef() != nullptr) {
      if (auto It = Copies.find(Token->JoinedTableRef()); It != Copies.end()) Token->SetJoinedTableRef(It->second);
    }
    RedirectReferences(Token->Right.get(), Copies);
    for (const auto& A : Token->Args()) RedirectReferences(A.get(), Copies);
  }
}

// ---- NOT ----

// Whether IN and NOT IN over T's list are each other's negation. They are
// not when every item is NULL: both are then False. A sub-query, or a list
// with a constant that is not NULL, rules that out; any other item (a column,
// a parameter, an expression) may be NULL on some row.
bool InListNegates(const TVXLExprToken* T) {
  const TVXLExprToken* First = T->Arg(1);
  if (First != nullptr && First->Kind == TokenKind::Query) return true;
  for (int32_t I = 1; I < T->ArgCount(); ++I) {
    const TVXLExprToken* Item = T->Arg(I);
    if (Item != nullptr && Item->Kind == TokenKind::Constant && !Item->IsNullConstant()) return true;
  }
  return false;
}

// Whether negating Token is a change of its own code (or the removal of a
// NOT), so that no NOT needs to stay above it.
bool AbsorbsNegation(const TVXLExprToken* T) {
  switch (T->Kind) {
    case TokenKind::BinaryOperator:
      return IsAndOrNode(T) || IsComparisonCode(T->Code);
    case TokenKind::Predicate:
      if (T->Code == PredicateCode::In || T->Code == PredicateCode::NotIn) return InListNegates(T);
      return IsPredicateCode(T->Code);
    case TokenKind::UnaryOperator:
      return T->Code == OperatorCode::Not;
    default:
      return false;
  }
}

// A new NOT above Token, in Token's place.
TokenPtr WrapInNot(TokenPtr Token) {
  auto Not = std::make_unique<TVXLExprToken>();
  Not->Kind = TokenKind::UnaryOperator;
  Not->Code = OperatorCode::Not;
  Not->Line = Token->Line;
  Not->Column = Token->Column;
  if (Token->DataType != DataTypeUnknown) Not->SetDataType(DataTypeBoolean);
  Not->Parent = Token->Parent;
  Token->Parent = Not.get();
  Not->Left = std::move(Token);
  return Not;
}

// ---- Column references of a subtree ----

// Whether a sub-query reads a column of TableRef (a table of an enclosing
// query) anywhere in its tree.
bool SubQueryReadsColumnOf(const TVXLExprToken* T, const TVXLExprToken* TableRef) {
  for (; T != nullptr; T = T->Left.get()) {
    if ((T->Kind == TokenKind::ColumnReference || T->Kind == TokenKind::OuterColumnReference) &&
        T->TableRef() == TableRef)
      return true;
    if (SubQueryReadsColumnOf(T->Right.get(), TableRef)) return true;
    for (const auto& A : T->Args())
      if (SubQueryReadsColumnOf(A.get(), TableRef)) return true;
  }
  return false;
}

bool ReadsColumnOf(const TVXLExprToken* Subtree, const TVXLExprToken* TableRef) {
  return AnyInWalk(Subtree, [TableRef](const TVXLExprToken* T) {
    // A correlated sub-query reads the row of the table it names as much
    // as a column of the condition does.
    if (T->Kind == TokenKind::Query) return SubQueryReadsColumnOf(T, TableRef);
    // A join filter marks the columns of the tables other than its own as
    // outer references: they are read all the same.
    return (T->Kind == TokenKind::ColumnReference || T->Kind == TokenKind::OuterColumnReference) &&
           T->TableRef() == TableRef;
  });
}

bool IsLaterTable(const TVXLExprToken* Column, const TVXLExprToken* TableRef) {
  return Column->TableRef() != nullptr && Column->TableRef()->ColumnId() > TableRef->ColumnId();
}

// Whether a sub-query reads a column of a table of TableRef's FROM list
// that comes after it (its own tables are of another list).
bool SubQueryReadsLaterTable(const TVXLExprToken* T, const TVXLExprToken* TableRef) {
  for (; T != nullptr; T = T->Left.get()) {
    if ((T->Kind == TokenKind::ColumnReference || T->Kind == TokenKind::OuterColumnReference) &&
        T->TableRef() != nullptr && T->TableRef()->Parent == TableRef->Parent && IsLaterTable(T, TableRef))
      return true;
    if (SubQueryReadsLaterTable(T->Right.get(), TableRef)) return true;
    for (const auto& A : T->Args())
      if (SubQueryReadsLaterTable(A.get(), TableRef)) return true;
  }
  return false;
}

bool ReadsLaterTable(const TVXLExprToken* Subtree, const TVXLExprToken* TableRef) {
  return AnyInWalk(Subtree, [TableRef](const TVXLExprToken* T) {
    if (T->Kind == TokenKind::ColumnReference) return IsLaterTable(T, TableRef);
    // A correlated sub-query reads the rows of the tables it names as the
    // walk has them: a later one would not be on its row yet.
    if (T->Kind == TokenKind::Query) return SubQueryReadsLaterTable(T, TableRef);
    // A join condition may read another table of the same FROM list as an
    // outer reference (a table joined earlier): its position counts as
    // well. One of an enclosing query's FROM list is never later.
    return T->Kind == TokenKind::OuterColumnReference && T->TableRef() != nullptr &&
           T->TableRef()->Parent == TableRef->Parent && IsLaterTable(T, TableRef);
  });
}

// ---- Query shape ----

TVXLExprToken* FromList(const TVXLExprToken* Query) {
  return Query != nullptr ? Query->Arg(QueryArg::From) : nullptr;
}

TVXLExprToken* JoinList(const TVXLExprToken* TableRef) {
  return TableRef != nullptr ? TableRef->Arg(TableRefArg::Joins) : nullptr;
}

int32_t IndexOfArg(const TVXLExprToken* List, const TVXLExprToken* Token) {
  if (List == nullptr || Token == nullptr) return -1;
  for (int32_t I = 0; I < List->ArgCount(); ++I)
    if (List->Arg(I) == Token) return I;
  return -1;
}

bool HasOptionCode(const TVXLExprToken* Query, uint8_t Code) {
  if (Query == nullptr) return false;
  for (int32_t I = QueryArg::Options; I < Query->ArgCount(); ++I) {
    const TVXLExprToken* A = Query->Arg(I);
    if (A != nullptr && A->Code == Code) return true;
  }
  return false;
}

bool ArgsUseInputParameters(const TVXLExprToken* List) {
  if (List == nullptr) return false;
  for (const auto& A : List->Args())
    if (QueryUsesInputParameters(A.get())) return true;
  return false;
}

bool QueryPartsUseInputParameters(const TVXLExprToken* Query) {
  if (const TVXLExprToken* From = FromList(Query)) {
    for (const auto& TR : From->Args()) {
      if (TR == nullptr) continue;
      if (TR->Code == ClauseCode::DerivedTable && QueryUsesInputParameters(TR->Arg(TableRefArg::DerivedQuery)))
        return true;
      if (ArgsUseInputParameters(TR->Arg(TableRefArg::Conditions))) return true;
      if (const TVXLExprToken* Joins = JoinList(TR.get())) {
        for (const auto& J : Joins->Args())
          if (ArgsUseInputParameters(J.get())) return true;  // the ON conditions
      }
    }
  }
  if (const TVXLExprToken* Select = Query->Arg(QueryArg::SelectList)) {
    for (const auto& Col : Select->Args())
      if (ArgsUseInputParameters(Col.get())) return true;
  }
  return ArgsUseInputParameters(Query->Arg(QueryArg::Where)) ||
         QueryUsesInputParameters(Query->Arg(QueryArg::Having)) ||
         QueryUsesInputParameters(Query->Arg(QueryArg::SetOperand));
}

// The chains under a TChainShortcut, innermost last: each one's links
// below its top, by address, and its top. A sorted list of addresses is a
// word a link, where a map from each link to its top would be five.
struct TShortcutChain {
  std::vector<const TVXLExprToken*> Links;
  TVXLExprToken* Top = nullptr;
};
thread_local std::vector<TShortcutChain> ChainTops;

// The top of the chain under a TChainShortcut that P is a link of; P when
// none.
TVXLExprToken* ChainTopOf(TVXLExprToken* P) {
  for (auto It = ChainTops.rbegin(); It != ChainTops.rend(); ++It)
    if (std::binary_search(It->Links.begin(), It->Links.end(), P, std::less<const TVXLExprToken*>())) return It->Top;
  return P;
}

TVXLExprToken* FindAncestor(const TVXLExprToken* Token, bool (*Matches)(const TVXLExprToken*)) {
  for (TVXLExprToken* P = Token != nullptr ? Token->Parent : nullptr; P != nullptr; P = P->Parent) {
    if (!ChainTops.empty() && P->Kind == TokenKind::BinaryOperator) P = ChainTopOf(P);
    CountTreeWalkSteps(1);
    if (Matches(P)) return P;
  }
  return nullptr;
}

bool IsAfter(const TVXLExprToken* T, const TVXLExprToken* After) {
  return T->Line > After->Line || (T->Line == After->Line && T->Column > After->Column);
}

void MakeDrivingTableAt(TVXLExprToken* Query, TVXLJoinCode JoinCode, TVXLExprToken* T, int32_t Depth);

}  // namespace

// ---------------------------------------------------------------------------
// Copy, release, equality

namespace {

// Chains shorter than this are climbed link by link.
constexpr size_t ShortcutLinks = 16;

}  // namespace

TChainShortcut::TChainShortcut(const std::vector<TVXLExprToken*>& Spine) {
  if (Spine.size() < ShortcutLinks) return;
  Spine_ = &Spine;
  TShortcutChain Chain;
  Chain.Links.assign(Spine.begin() + 1, Spine.end());
  std::sort(Chain.Links.begin(), Chain.Links.end(), std::less<const TVXLExprToken*>());
  Chain.Top = Spine.front();
  ChainTops.push_back(std::move(Chain));
}

TChainShortcut::~TChainShortcut() {
  if (Spine_ == nullptr) return;
  // Shortcuts nest: this one is the innermost.
  ChainTops.pop_back();
  // Emptied, the list would keep the room of the most chains the thread
  // ever compiled at once for as long as the thread lives.
  if (ChainTops.empty()) decltype(ChainTops)().swap(ChainTops);
}

std::unique_ptr<TVXLExprToken> CloneTree(const TVXLExprToken* Token) {
  if (Token == nullptr) return nullptr;
  CloneMap Copies;
  TokenPtr Copy = CopySubtree(Token, Copies);
  RedirectReferences(Copy.get(), Copies);
  return Copy;
}

void FreeTree(std::unique_ptr<TVXLExprToken>& Token) { Token.reset(); }

bool TreesEqual(const TVXLExprToken* A, const TVXLExprToken* B) {
  // Two trees side by side down their left spines, in a loop.
  for (; A != nullptr && B != nullptr; A = A->Left.get(), B = B->Left.get()) {
    if (!A->IsEqual(*B, true) || !TreesEqual(A->Right.get(), B->Right.get())) return false;
    if (A->ArgCount() != B->ArgCount()) return false;
    for (int32_t I = 0; I < A->ArgCount(); ++I)
      if (!TreesEqual(A->Arg(I), B->Arg(I))) return false;
  }
  return A == B;
}

// ---------------------------------------------------------------------------
// Rewriting

void ReverseComparison(TVXLExprToken* Token) {
  switch (Token->Code) {
    case OperatorCode::GreaterOrEqual: Token->Code = OperatorCode::LessOrEqual; break;
    case OperatorCode::LessOrEqual: Token->Code = OperatorCode::GreaterOrEqual; break;
    case OperatorCode::Greater: Token->Code = OperatorCode::Less; break;
    case OperatorCode::Less: Token->Code = OperatorCode::Greater; break;
    default: break;
  }
}

void SwapOperands(TVXLExprToken* Token) { std::swap(Token->Left, Token->Right); }

TVXLExprToken* ReverseOperands(TVXLExprToken* Token) {
  ReverseComparison(Token);
  SwapOperands(Token);
  return Token;
}

bool Reversible(const TVXLExprToken* Token) {
  const TVXLExprToken* L = Token->Left.get();
  const TVXLExprToken* R = Token->Right.get();
  if (!L || !R || L->DataType == DataTypeUnknown || R->DataType == DataTypeUnknown) return true;
  const bool TextL = IsTextType(L->DataType, L->SubType);
  const bool TextR = IsTextType(R->DataType, R->SubType);
  if (TextL && TextR) return L->Collation == R->Collation;
  if (TextL != TextR) return false;
  // Numbers of two numeric types compare by their values either way.
  if (numeric::NumericRank(L->DataType) != 0 && numeric::NumericRank(R->DataType) != 0) return true;
  if (L->DataType != R->DataType) return false;
  // An interval is read in the fields of the left one's subtype.
  return (L->DataType != DataTypeYearMonthInterval && L->DataType != DataTypeDayTimeInterval) ||
         L->SubType == R->SubType;
}

void NegateOperator(TVXLExprToken* Token) {
  switch (Token->Code) {
    case OperatorCode::And: Token->Code = OperatorCode::Or; break;
    case OperatorCode::Or: Token->Code = OperatorCode::And; break;
    case OperatorCode::Equal: Token->Code = OperatorCode::NotEqual; break;
    case OperatorCode::NotEqual: Token->Code = OperatorCode::Equal; break;
    case OperatorCode::GreaterOrEqual: Token->Code = OperatorCode::Less; break;
    case OperatorCode::Less: Token->Code = OperatorCode::GreaterOrEqual; break;
    case OperatorCode::Greater: Token->Code = OperatorCode::LessOrEqual; break;
    case OperatorCode::LessOrEqual: Token->Code = OperatorCode::Greater; break;
    default: break;
  }
}

void NegatePredicate(TVXLExprToken* Token) {
  switch (Token->Code) {
    case PredicateCode::Between: Token->Code = PredicateCode::NotBetween; break;
    case PredicateCode::NotBetween: Token->Code = PredicateCode::Between; break;
    case PredicateCode::Contains: Token->Code = PredicateCode::DoesNotContain; break;
    case PredicateCode::DoesNotContain: Token->Code = PredicateCode::Contains; break;
    case PredicateCode::In: Token->Code = PredicateCode::NotIn; break;
    case PredicateCode::NotIn: Token->Code = PredicateCode::In; break;
    case PredicateCode::IsNotNull: Token->Code = PredicateCode::IsNull; break;
    case PredicateCode::IsNull: Token->Code = PredicateCode::IsNotNull; break;
    case PredicateCode::Like: Token->Code = PredicateCode::NotLike; break;
    case PredicateCode::NotLike: Token->Code = PredicateCode::Like; break;
    default: break;
  }
}

std::unique_ptr<TVXLExprToken>* FindParentSlot(const TVXLExprToken* Token) {
  if (Token == nullptr || Token->Parent == nullptr) return nullptr;
  TVXLExprToken* P = Token->Parent;
  if (P->Left.get() == Token) return &P->Left;
  if (P->Right.get() == Token) return &P->Right;
  for (int32_t I = 0; I < P->ArgCount(); ++I)
    if (P->Arg(I) == Token) return &P->ArgSlot(I);
  return nullptr;
}

void SwapTokens(TVXLExprToken* A, TVXLExprToken* B) {
  if (A == nullptr || B == nullptr || A == B) return;
  std::unique_ptr<TVXLExprToken>* SlotA = FindParentSlot(A);
  std::unique_ptr<TVXLExprToken>* SlotB = FindParentSlot(B);
  if (SlotA == nullptr || SlotB == nullptr) return;
  std::swap(*SlotA, *SlotB);
  std::swap(A->Parent, B->Parent);
}

std::unique_ptr<TVXLExprToken> PushNotDown(std::unique_ptr<TVXLExprToken> Token, bool Negate) {
  if (Token == nullptr) return Token;
  switch (Token->Kind) {
    case TokenKind::BinaryOperator: {
      // A chain of ANDs and ORs in a loop down its left spine: each link
      // passes the negation to its right operand and changes its own code;
      // the spine's first operand that is no AND or OR is pushed on its own.
      // Nothing is replaced along the spine, since every link absorbs the
      // negation itself.
      if (!IsAndOrNode(Token.get())) {
        if (!Negate) return Token;
        if (!AbsorbsNegation(Token.get())) return WrapInNot(std::move(Token));
        NegateOperator(Token.get());
        return Token;
      }
      TVXLExprToken* Link = Token.get();
      for (;;) {
        if (Link->Right) {
          Link->Right = PushNotDown(std::move(Link->Right), Negate);
          Link->Right->Parent = Link;
        }
        if (Negate) NegateOperator(Link);
        if (Link->Left == nullptr) break;
        if (!IsAndOrNode(Link->Left.get())) {
          Link->Left = PushNotDown(std::move(Link->Left), Negate);
          Link->Left->Parent = Link;
          break;
        }
        Link->Left->Parent = Link;
        Link = Link->Left.get();
      }
      return Token;
    }

    case TokenKind::Predicate:
      if (!Negate) return Token;
      if (!AbsorbsNegation(Token.get())) return WrapInNot(std::move(Token));
      NegatePredicate(Token.get());
      return Token;

    case TokenKind::UnaryOperator:
      if (Token->Code == OperatorCode::Not && Token->Left != nullptr) {
        // NOT flips the negation of its operand. An operand with no
        // opposite keeps this very NOT above it when the flip leaves it
        // negated.
        if (!Negate && !AbsorbsNegation(Token->Left.get())) return Token;
        TokenPtr Operand = std::move(Token->Left);
        Operand->Parent = Token->Parent;
        TokenPtr Result = PushNotDown(std::move(Operand), !Negate);
        Result->Parent = Token->Parent;
        return Result;  // the NOT token goes here
      }
      [[fallthrough]];

    default:
      return Negate ? WrapInNot(std::move(Token)) : std::move(Token);
  }
}

void MirrorComparisons(TVXLExprToken* Condition) {
  if (Condition == nullptr) return;
  if (Condition->Kind == TokenKind::BinaryOperator) {
    WalkChainUp(
        Condition, [](TVXLExprToken* First) { MirrorComparisons(First); },
        [](TVXLExprToken* T) {
          MirrorComparisons(T->Right.get());
          if (IsComparisonCode(T->Code) && Reversible(T)) ReverseOperands(T);
        });
  } else if (Condition->Kind == TokenKind::UnaryOperator) {
    MirrorComparisons(Condition->Left.get());
  }
}

// ---------------------------------------------------------------------------
// Questions about a subtree

bool ContainsUserFunction(const TVXLExprToken* Token) {
  return AnyInWalk(Token, [](const TVXLExprToken* T) {
    return T->Kind == TokenKind::Function && T->Code == FunctionCode::UserDefined;
  });
}

bool IsVolatileCall(const TVXLExprToken* Token) {
  return (Token->Kind == TokenKind::Function && IsVolatileFunctionCode(Token->Code)) ||
         Token->Kind == TokenKind::RoutineCall;
}

bool ContainsVolatileCall(const TVXLExprToken* Token) {
  return AnyInWalk(Token, IsVolatileCall) || ContainsRoutineCall(Token);
}

bool IsRoutineCall(const TVXLExprToken* Token) {
  return Token->Kind == TokenKind::RoutineCall ||
         (Token->Kind == TokenKind::Function && Token->Code == FunctionCode::UserDefined);
}

bool ContainsRoutineCall(const TVXLExprToken* Token) { return AnyInWholeTree(Token, IsRoutineCall); }

bool ReferencesColumn(const TVXLExprToken* Token) {
  return AnyInWalk(Token, [](const TVXLExprToken* T) { return T->Kind == TokenKind::ColumnReference; });
}

bool ReadsFilteredRow(const TVXLExprToken* Token) {
  return AnyInWalk(Token, [](const TVXLExprToken* T) {
    return T->Kind == TokenKind::ColumnReference || IsRoutineCall(T) ||
           (T->Kind == TokenKind::Query && T->Code == ClauseCode::CorrelatedQuery);
  });
}

std::vector<bool> SpineReadsFilteredRow(const std::vector<TVXLExprToken*>& Spine) {
  std::vector<bool> Reads(Spine.size());
  bool Below = !Spine.empty() && ReadsFilteredRow(Spine.back()->Left.get());
  for (size_t I = Spine.size(); I-- > 0;) {
    Below = Below || ReadsFilteredRow(Spine[I]->Right.get());
    Reads[I] = Below;
  }
  return Reads;
}

bool ContainsSortColumn(const TVXLExprToken* Token) {
  return AnyInWalk(Token, [](const TVXLExprToken* T) { return T->Kind == TokenKind::SortColumn; });
}

bool ContainsAggregate(const TVXLExprToken* Token) {
  return AnyInWalk(Token,
                   [](const TVXLExprToken* T) { return T->Kind == TokenKind::Function && IsAggregateCode(T->Code); });
}

bool ContainsQuery(const TVXLExprToken* Token) {
  return AnyInWalk(Token, [](const TVXLExprToken* T) { return T->Kind == TokenKind::Query; });
}

bool ContainsCorrelatedQuery(const TVXLExprToken* Token) {
  return AnyInWalk(Token, [](const TVXLExprToken* T) {
    return T->Kind == TokenKind::Query && T->Code == ClauseCode::CorrelatedQuery;
  });
}

bool QueryUsesInputParameters(const TVXLExprToken* Token) {
  return AnyInWalk(Token, [](const TVXLExprToken* T) {
    if (T->Kind == TokenKind::DynamicParamReference)
      return T->TableRef() != nullptr &&
             (T->TableRef()->Code == ParamCode::In || T->TableRef()->Code == ParamCode::InOut);
    if (T->Kind == TokenKind::Query) return QueryPartsUseInputParameters(T);
    return false;
  });
}

// ---------------------------------------------------------------------------
// Questions about a query token

bool QueryHasSeveralTables(const TVXLExprToken* Query) {
  const TVXLExprToken* From = FromList(Query);
  return From != nullptr && From->ArgCount() > 1;
}

bool QueryHasConditions(const TVXLExprToken* Query) {
  if (Query == nullptr) return false;
  if (Query->Arg(QueryArg::Where) != nullptr) return true;
  if (const TVXLExprToken* From = FromList(Query)) {
    for (const auto& TR : From->Args()) {
      if (TR == nullptr) continue;
      const TVXLExprToken* Conditions = TR->Arg(TableRefArg::Conditions);
      if (Conditions != nullptr && Conditions->ArgCount() > 0) return true;
    }
  }
  return false;
}

bool QueryHasNoJoinOptimize(const TVXLExprToken* Query) { return HasOptionCode(Query, ClauseCode::NoJoinOptimize); }

bool QueryHasJoinOptimizeCosts(const TVXLExprToken* Query) {
  return HasOptionCode(Query, ClauseCode::JoinOptimizeCosts);
}

// ---------------------------------------------------------------------------
// Navigation

bool IsWithin(const TVXLExprToken* Token, const TVXLExprToken* Root) {
  for (; Token; Token = Token->Parent) {
    CountTreeWalkSteps(1);
    if (Token == Root) return true;
  }
  return false;
}

TVXLExprToken* FindEnclosingQuery(const TVXLExprToken* Token) {
  return FindAncestor(Token, [](const TVXLExprToken* T) { return T->Kind == TokenKind::Query; });
}

TVXLExprToken* FindEnclosingMainQuery(const TVXLExprToken* Token) {
  return FindAncestor(Token, [](const TVXLExprToken* T) {
    if (T->Kind != TokenKind::Query) return false;
    const TVXLExprToken* SetOp = T->Arg(QueryArg::SetOperation);
    return SetOp == nullptr || SetOp->Code == 0;
  });
}

TVXLExprToken* FindEnclosingBlock(const TVXLExprToken* Token) {
  return FindAncestor(Token, [](const TVXLExprToken* T) { return T->Kind == TokenKind::Block; });
}

TVXLExprToken* FindEnclosingRoutine(const TVXLExprToken* Token) {
  return FindAncestor(Token, [](const TVXLExprToken* T) {
    return T->Kind == TokenKind::FunctionName || T->Kind == TokenKind::ProcedureName || T->Kind == TokenKind::Script;
  });
}

TVXLExprToken* LeftmostToken(TVXLExprToken* Token) {
  if (Token == nullptr) return nullptr;
  if (Token->Kind == TokenKind::BinaryOperator) {
    // Up a chain's spine in a loop: L is the leftmost token of the part
    // left of each operator.
    TVXLExprToken* L = nullptr;
    WalkChainUp(
        Token, [&L](TVXLExprToken* First) { L = LeftmostToken(First); },
        [&L](TVXLExprToken* T) {
          TVXLExprToken* R = LeftmostToken(T->Right.get());
          if (L == nullptr)
            L = R != nullptr ? R : T;
          else if (R != nullptr && (R->Line != L->Line ? R->Line < L->Line : R->Column <= L->Column))
            L = R;
        });
    return L;
  }
  if (Token->Kind == TokenKind::UnaryOperator && Token->Left != nullptr) return LeftmostToken(Token->Left.get());
  return Token;
}

TVXLExprToken* NextColumnReference(TVXLExprToken* Token, const TVXLExprToken* After) {
  if (Token == nullptr) return nullptr;
  CountTreeWalkSteps(1);
  switch (Token->Kind) {
    case TokenKind::ColumnReference:
      return After == nullptr || IsAfter(Token, After) ? Token : nullptr;
    case TokenKind::BinaryOperator: {
      // Left operands first; a chain up its spine in a loop.
      const std::vector<TVXLExprToken*> Spine = LeftSpine(Token);
      if (TVXLExprToken* Found = NextColumnReference(Spine.back()->Left.get(), After)) return Found;
      for (auto It = Spine.rbegin(); It != Spine.rend(); ++It)
        if (TVXLExprToken* Found = NextColumnReference((*It)->Right.get(), After)) return Found;
      return nullptr;
    }
    case TokenKind::Predicate:
    case TokenKind::Function:
      for (const auto& A : Token->Args())
        if (TVXLExprToken* Found = NextColumnReference(A.get(), After)) return Found;
      return nullptr;
    case TokenKind::UnaryOperator:
      return NextColumnReference(Token->Left.get(), After);
    default:
      return nullptr;
  }
}

TVXLFunctionCode AggregateCodeByName(const std::string& Name) {
  static constexpr struct {
    const char* Name;
    TVXLFunctionCode Code;
  } Aggregates[] = {
      {"SUM", FunctionCode::Sum},       {"SUMSQUARE", FunctionCode::SumSquare}, {"RUNSUM", FunctionCode::RunSum},
      {"AVG", FunctionCode::Avg},       {"STDDEV", FunctionCode::StdDev},       {"MIN", FunctionCode::Min},
      {"MAX", FunctionCode::Max},       {"COUNT", FunctionCode::Count},         {"LIST", FunctionCode::List},
  };
  for (const auto& A : Aggregates)
    if (SameText(Name, A.Name)) return A.Code;
  return 0;
}

// ---------------------------------------------------------------------------
// Join helpers

void NumberFromTables(TVXLExprToken* Query) {
  TVXLExprToken* From = FromList(Query);
  if (From == nullptr) return;
  for (int32_t I = 0; I < From->ArgCount(); ++I)
    if (TVXLExprToken* TR = From->Arg(I)) TR->SetColumnId(I);
}

bool IsGroupJoin(const TVXLExprToken* Join) {
  return Join != nullptr && Join->Kind == TokenKind::Join && Join->Code == JoinCode::LeftOuter && Join->Parenthesized;
}

TVXLExprToken* FindJoiningTableRef(const TVXLExprToken* Query, TVXLJoinCode JoinCode,
                                   const TVXLExprToken* TableRef) {
  const TVXLExprToken* From = FromList(Query);
  if (From == nullptr) return nullptr;
  for (const auto& TR : From->Args()) {
    const TVXLExprToken* Joins = JoinList(TR.get());
    if (Joins == nullptr) continue;
    for (const auto& J : Joins->Args())
      if (J != nullptr && J->Code == JoinCode && J->JoinedTableRef() == TableRef) return TR.get();
  }
  return nullptr;
}

bool HasInnerJoinTo(const TVXLExprToken* Query, const TVXLExprToken* TableRef) {
  return FindJoiningTableRef(Query, JoinCode::Inner, TableRef) != nullptr;
}

bool JoinChainContains(const TVXLExprToken* Query, TVXLJoinCode JoinCode, const TVXLExprToken* TableRef) {
  const TVXLExprToken* From = FromList(Query);
  // A well-formed chain visits each table once; the bound stops a damaged
  // tree whose joins form a cycle.
  int32_t Steps = From != nullptr ? From->ArgCount() + 1 : 0;
  for (const TVXLExprToken* Current = TableRef; Current != nullptr && Steps-- > 0;) {
    if (FindJoiningTableRef(Query, JoinCode, Current) != nullptr) return true;
    Current = FindJoiningTableRef(Query, JoinCode::Inner, Current);
  }
  return false;
}

bool IsJoinedElsewhere(const TVXLExprToken* Query, const TVXLExprToken* ExceptJoin,
                       const TVXLExprToken* TableRef) {
  const TVXLExprToken* From = FromList(Query);
  if (From == nullptr) return false;
  for (const auto& TR : From->Args()) {
    const TVXLExprToken* Joins = JoinList(TR.get());
    if (Joins == nullptr) continue;
    for (const auto& J : Joins->Args())
      if (J != nullptr && J.get() != ExceptJoin && J->JoinedTableRef() == TableRef) return true;
  }
  return false;
}

bool RefersToAnyOf(const TVXLExprToken* Token, const std::vector<const TVXLExprToken*>& Tables) {
  for (; Token; Token = Token->Left.get()) {  // down a left spine in a loop
    if (Token->TableRef() && std::find(Tables.begin(), Tables.end(), Token->TableRef()) != Tables.end()) return true;
    if (RefersToAnyOf(Token->Right.get(), Tables)) return true;
    for (const auto& A : Token->Args())
      if (RefersToAnyOf(A.get(), Tables)) return true;
  }
  return false;
}

bool ConditionReferencesTable(const TVXLExprToken* Condition, const TVXLExprToken* TableRef) {
  if (Condition == nullptr) return false;
  switch (Condition->Kind) {
    case TokenKind::BinaryOperator:
      if (IsAndOrNode(Condition)) {
        // Down a chain of ANDs and ORs in a loop.
        for (; Condition != nullptr && IsAndOrNode(Condition); Condition = Condition->Left.get())
          if (ConditionReferencesTable(Condition->Right.get(), TableRef)) return true;
        return ConditionReferencesTable(Condition, TableRef);
      }
      if (IsComparisonCode(Condition->Code))
        return ReadsColumnOf(Condition->Left.get(), TableRef) || ReadsColumnOf(Condition->Right.get(), TableRef);
      return false;
    case TokenKind::Predicate:
    case TokenKind::Function:
      for (const auto& A : Condition->Args())
        if (ReadsColumnOf(A.get(), TableRef)) return true;
      return false;
    case TokenKind::UnaryOperator:
      return ConditionReferencesTable(Condition->Left.get(), TableRef);
    case TokenKind::ColumnReference:  // a Boolean column as a condition
      return Condition->TableRef() == TableRef;
    default:
      return false;
  }
}

bool AnyConditionReferencesTable(const TVXLExprToken* List, const TVXLExprToken* TableRef) {
  if (List == nullptr) return false;
  for (const auto& A : List->Args())
    if (ConditionReferencesTable(A.get(), TableRef)) return true;
  return false;
}

bool ConditionUsesPriorTables(const TVXLExprToken* TableRef, const TVXLExprToken* Condition) {
  if (Condition == nullptr) return true;
  switch (Condition->Kind) {
    case TokenKind::BinaryOperator:
      if (IsAndOrNode(Condition)) {
        // Down a chain of ANDs and ORs in a loop.
        for (; Condition != nullptr && IsAndOrNode(Condition); Condition = Condition->Left.get())
          if (!ConditionUsesPriorTables(TableRef, Condition->Right.get())) return false;
        return ConditionUsesPriorTables(TableRef, Condition);
      }
      if (IsComparisonCode(Condition->Code))
        return !ReadsLaterTable(Condition->Left.get(), TableRef) && !ReadsLaterTable(Condition->Right.get(), TableRef);
      return true;
    case TokenKind::Predicate:
    case TokenKind::Function:
      for (const auto& A : Condition->Args())
        if (ReadsLaterTable(A.get(), TableRef)) return false;
      return true;
    case TokenKind::UnaryOperator:
      return ConditionUsesPriorTables(TableRef, Condition->Left.get());
    case TokenKind::ColumnReference:  // a Boolean column as a condition
      return !IsLaterTable(Condition, TableRef);
    default:
      return true;
  }
}

int32_t LastReferencedJoinIndex(const TVXLExprToken* TableRef, const TVXLExprToken* List) {
  const TVXLExprToken* Joins = JoinList(TableRef);
  int32_t Result = 0;
  if (Joins == nullptr) return Result;
  for (int32_t I = 0; I < Joins->ArgCount(); ++I) {
    const TVXLExprToken* J = Joins->Arg(I);
    if (J != nullptr && AnyConditionReferencesTable(List, J->JoinedTableRef())) Result = I + 1;
  }
  return Result;
}

void MoveFromTable(TVXLExprToken* Query, TVXLExprToken* A, TVXLExprToken* B, bool Insert) {
  TVXLExprToken* From = FromList(Query);
  int32_t IndexA = IndexOfArg(From, A);
  int32_t IndexB = IndexOfArg(From, B);
  if (IndexA < 0 || IndexB < 0 || IndexA == IndexB) {
    NumberFromTables(Query);
    return;
  }
  if (Insert) {
    TokenPtr Moved = From->DeleteArg(IndexB);
    From->InsertArg(IndexOfArg(From, A), std::move(Moved));
  } else {
    std::swap(From->ArgSlot(IndexA), From->ArgSlot(IndexB));
  }
  NumberFromTables(Query);
}

void MakeDrivingTable(TVXLExprToken* Query, TVXLJoinCode JoinCode, TVXLExprToken* TableRef) {
  MakeDrivingTableAt(Query, JoinCode, TableRef, 0);
}

namespace {

// T's join list, made when T has none yet.
TVXLExprToken* EnsureJoinList(TVXLExprToken* T) {
  if (TVXLExprToken* Joins = JoinList(T)) return Joins;
  if (T->ArgCount() <= TableRefArg::Joins) T->SetArgCount(TableRefArg::Joins + 1);
  auto Joins = std::make_unique<TVXLExprToken>();
  Joins->Kind = TokenKind::Clause;
  Joins->Parent = T;
  return T->SetArg(TableRefArg::Joins, std::move(Joins));
}

void MakeDrivingTableAt(TVXLExprToken* Query, TVXLJoinCode JoinCode, TVXLExprToken* T, int32_t Depth) {
  const TVXLExprToken* From = FromList(Query);
  // Each step moves one link up a chain of at most as many links as there
  // are tables; the bound stops a damaged tree whose joins form a cycle.
  if (From == nullptr || T == nullptr || Depth > From->ArgCount()) return;
  TVXLExprToken* Owner = FindJoiningTableRef(Query, JoinCode, T);
  if (Owner == nullptr) Owner = FindJoiningTableRef(Query, JoinCode::Comma, T);
  if (Owner == nullptr) return;

  // The owner's own chain is turned around before this link.
  MakeDrivingTableAt(Query, JoinCode, Owner, Depth + 1);

  TVXLExprToken* OwnerJoins = JoinList(Owner);
  if (OwnerJoins == nullptr) return;
  const int32_t OwnerJoinCount = OwnerJoins->ArgCount();
  int32_t JoinIndex = -1;
  for (int32_t I = 0; I < OwnerJoinCount; ++I) {
    const TVXLExprToken* J = OwnerJoins->Arg(I);
    if (J != nullptr && J->JoinedTableRef() == T) {
      JoinIndex = I;
      break;
    }
  }
  if (JoinIndex < 0) return;
  TokenPtr J = OwnerJoins->DeleteArg(JoinIndex);

  // The join now brings in the owner; its sides exchange roles.
  J->SetJoinedTableRef(Owner);
  for (const auto& Condition : J->Args()) MirrorComparisons(Condition.get());

  TVXLExprToken* TJoins = EnsureJoinList(T);
  int32_t InsertAt = LastReferencedJoinIndex(T, J.get());
  J->Parent = TJoins;
  TJoins->InsertArg(InsertAt, std::move(J));

  const bool Insert = OwnerJoinCount >= 2;
  MoveFromTable(Query, Owner, T, Insert);
  if (Insert) {
    for (int32_t I = 0; I < TJoins->ArgCount(); ++I) {
      const TVXLExprToken* Other = TJoins->Arg(I);
      if (Other != nullptr && Other->JoinedTableRef() != Owner && Other->JoinedTableRef() != nullptr)
        MoveFromTable(Query, Owner, Other->JoinedTableRef(), true);
    }
  }
}

}  // namespace

namespace {

bool RejectsNullRowAt(const TVXLExprToken* C, const TVXLExprToken* Ref, int32_t Depth) {
  // Deeper trees are left alone: they are no shape this looks for.
  if (!C || Depth > 32) return false;
  const auto IsColumn = [Ref](const TVXLExprToken* T) {
    return T && T->Kind == TokenKind::ColumnReference && T->TableRef() == Ref;
  };
  switch (C->Kind) {
    case TokenKind::BinaryOperator:
      if (IsComparisonCode(C->Code)) return IsColumn(C->Left.get()) || IsColumn(C->Right.get());
      // NULL AND x is never True; NULL OR x is True when x is.
      if (C->Code == OperatorCode::And)
        return RejectsNullRowAt(C->Left.get(), Ref, Depth + 1) || RejectsNullRowAt(C->Right.get(), Ref, Depth + 1);
      if (C->Code == OperatorCode::Or)
        return RejectsNullRowAt(C->Left.get(), Ref, Depth + 1) && RejectsNullRowAt(C->Right.get(), Ref, Depth + 1);
      return false;
    case TokenKind::Predicate:
      switch (C->Code) {
        case PredicateCode::Between:
        case PredicateCode::NotBetween:
        case PredicateCode::Like:
        case PredicateCode::NotLike:
          return IsColumn(C->Arg(0));
        case PredicateCode::IsNotNull:
          return C->ArgCount() == 1 && IsColumn(C->Arg(0));
        case PredicateCode::In:
        case PredicateCode::NotIn:
          // NULL NOT IN an empty sub-query is True.
          return IsColumn(C->Arg(0)) &&
                 (C->Code == PredicateCode::In || !C->Arg(1) || C->Arg(1)->Kind != TokenKind::Query);
        default:
          return false;
      }
    default:
      return false;
  }
}

}  // namespace

bool RejectsNullRow(const TVXLExprToken* Condition, const TVXLExprToken* TableRef) {
  return RejectsNullRowAt(Condition, TableRef, 0);
}

bool InnerJoinsWhereRequires(TVXLExprToken* Query, const TVXLExprToken* Where) {
  const TVXLExprToken* From = FromList(Query);
  if (!From || !Where) return false;
  // The top-level AND terms, down the left spine in a loop.
  std::vector<const TVXLExprToken*> Terms;
  std::vector<const TVXLExprToken*> Open{Where};
  while (!Open.empty()) {
    const TVXLExprToken* T = Open.back();
    Open.pop_back();
    if (!T) continue;
    if (T->Kind == TokenKind::Clause) {
      for (const auto& A : T->Args()) Open.push_back(A.get());
      continue;
    }
    for (; T && T->Kind == TokenKind::BinaryOperator && T->Code == OperatorCode::And; T = T->Left.get())
      Open.push_back(T->Right.get());
    if (T) Terms.push_back(T);
  }
  bool Changed = false;
  for (const auto& TR : From->Args()) {
    TVXLExprToken* Joins = JoinList(TR.get());
    for (int32_t K = 0; Joins && K < Joins->ArgCount(); ++K) {
      TVXLExprToken* J = Joins->Arg(K);
      if (!J || J->Code != JoinCode::LeftOuter || IsGroupJoin(J) || !J->JoinedTableRef()) continue;
      const TVXLExprToken* Inner = J->JoinedTableRef();
      if (std::any_of(Terms.begin(), Terms.end(), [Inner](const TVXLExprToken* T) { return RejectsNullRow(T, Inner); })) {
        J->Code = JoinCode::Inner;
        Changed = true;
      }
    }
  }
  return Changed;
}

}  // namespace vxl
