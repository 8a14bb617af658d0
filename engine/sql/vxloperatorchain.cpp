#include "sql/vxloperatorchain.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <utility>

#include "sql/vxltreealgebra.h"

namespace vxl {

namespace {

using TokenPtr = std::unique_ptr<TVXLExprToken>;

constexpr int32_t DefaultPackLinks = 32;

int32_t LinksFromEnvironment() {
  const char* S = std::getenv("VXL_OPERATOR_CHAIN_LINKS");
  if (!S || !*S) return DefaultPackLinks;
  const long N = std::strtol(S, nullptr, 10);
  return N >= 1 && N <= 1000000 ? static_cast<int32_t>(N) : DefaultPackLinks;
}

std::atomic<int32_t>& PackLinks() {
  static std::atomic<int32_t> Links{LinksFromEnvironment()};
  return Links;
}

// 1 for + and -, 2 for *, / and MOD, 0 for any other operator: the levels a
// chain is packed at.
int32_t LevelOfCode(uint8_t Code) {
  switch (Code) {
    case OperatorCode::Add:
    case OperatorCode::Subtract: return 1;
    case OperatorCode::Multiply:
    case OperatorCode::Divide:
    case OperatorCode::Mod: return 2;
    default: return 0;
  }
}

// Whether T is a link a chain of Level may hold: a plain operator of that
// level with both operands, nothing of its own beyond its type.
bool IsPlainLink(const TVXLExprToken* T, int32_t Level) {
  return T != nullptr && T->Kind == TokenKind::BinaryOperator && LevelOfCode(T->Code) == Level && T->Left &&
         T->Right && T->Text.empty() && T->Name.empty() && !T->HasFieldsApart() && !T->HasSideFields() &&
         T->ResultValue == nullptr && T->OwnsResult;
}

// A constant or column reference that any link may read in place of an
// equal one: nothing below it, nothing held apart, no value yet. Its key
// holds whatever tells two of them apart.
bool LeafKey(const TVXLExprToken* T, std::string& Key) {
  if (T->Kind != TokenKind::Constant && T->Kind != TokenKind::ColumnReference) return false;
  if (T->Left || T->Right || T->HasFieldsApart() || T->ArgCount() != 0 || T->ResultValue || !T->OwnsResult)
    return false;
  Key.clear();
  auto Put = [&Key](const void* P, size_t N) { Key.append(static_cast<const char*>(P), N); };
  const int32_t Numbers[] = {T->Kind,      T->Code,          T->DataType,   T->SubType,
                             T->Size,      T->Scale,         T->Collation,  T->Parenthesized ? 1 : 0,
                             T->ColumnNo(), T->ColumnId(),    static_cast<int32_t>(T->Text.size())};
  Put(Numbers, sizeof(Numbers));
  const TVXLExprToken* Ref = T->TableRef();
  Put(&Ref, sizeof(Ref));
  Key += T->Text.str();
  Key += '\0';
  Key += T->Name.str();
  return true;
}

// Packs the chain whose top is Top, its links Spine (top first, bottom
// last, at least one).
void Pack(TVXLExprToken* Top, const std::vector<TVXLExprToken*>& Spine) {
  auto Chain = std::make_unique<TVXLOperatorChain>();
  const size_t Links = Spine.size();
  Chain->Operands.reserve(Links + 1);
  Chain->Codes.reserve(Links);
  // Operands in text order: the bottom link's Left, then each link's Right
  // from the bottom up.
  std::vector<TokenPtr> Operands;
  Operands.reserve(Links + 1);
  TVXLExprToken* Bottom = Spine.back();
  Operands.push_back(std::move(Bottom->Left));
  for (size_t I = Links; I-- > 0;) {
    TVXLExprToken* T = Spine[I];
    Chain->Codes.push_back(T->Code);
    const TVXLOperatorChain::TLinkType Type{static_cast<uint32_t>(Links - 1 - I), T->Size, T->Collation,
                                            T->SubType, T->DataType, T->Scale};
    if (Chain->Types.empty() || Chain->Types.back().Size != Type.Size ||
        Chain->Types.back().Collation != Type.Collation || Chain->Types.back().SubType != Type.SubType ||
        Chain->Types.back().DataType != Type.DataType || Chain->Types.back().Scale != Type.Scale)
      Chain->Types.push_back(Type);
    Operands.push_back(std::move(T->Right));
  }
  // The links below the top, each holding nothing any more but the next
  // one down as its Left: taken apart from the top down, so that none frees
  // a chain below it.
  for (TokenPtr Link = std::move(Top->Left); Link;) {
    TokenPtr Next = std::move(Link->Left);
    Link.reset();
    Link = std::move(Next);
  }
  Top->Kind = TokenKind::Function;
  Top->Code = FunctionCode::OperatorChain;
  Top->SetArgCount(0);
  std::unordered_map<std::string, uint32_t> Leaves;
  std::string Key;
  for (TokenPtr& Operand : Operands) {
    const bool Shareable = LeafKey(Operand.get(), Key);
    if (Shareable) {
      if (auto It = Leaves.find(Key); It != Leaves.end()) {
        Chain->Operands.push_back(It->second);
        continue;
      }
    }
    const auto Index = static_cast<uint32_t>(Top->ArgCount());
    Operand->Parent = Top;
    Top->AddArg(std::move(Operand));
    Chain->Operands.push_back(Index);
    if (Shareable) Leaves.emplace(Key, Index);
  }
  Chain->Types.shrink_to_fit();
  Top->SetOperatorChain(TVXLOperatorChainRef(Chain.release()));
}

}  // namespace

void TVXLOperatorChainRef::Retain() noexcept {
  if (Chain_) Chain_->Holders_.fetch_add(1, std::memory_order_relaxed);
}

void TVXLOperatorChainRef::Release() noexcept {
  if (Chain_ && Chain_->Holders_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete Chain_;
  Chain_ = nullptr;
}

int32_t OperatorChainPackLinks() { return PackLinks().load(std::memory_order_relaxed); }

void SetOperatorChainPackLinks(int32_t Links) {
  PackLinks().store(Links >= 1 ? Links : LinksFromEnvironment(), std::memory_order_relaxed);
}

int32_t PackOperatorChains(TVXLExprToken* Root) {
  const size_t Least = static_cast<size_t>(OperatorChainPackLinks());
  int32_t Packed = 0;
  std::vector<TVXLExprToken*> Pending;
  if (Root) Pending.push_back(Root);
  std::vector<TVXLExprToken*> Spine;
  while (!Pending.empty()) {
    TVXLExprToken* T = Pending.back();
    Pending.pop_back();
    const int32_t Level = T->Kind == TokenKind::BinaryOperator ? LevelOfCode(T->Code) : 0;
    if (Level != 0 && IsPlainLink(T, Level)) {
      Spine.clear();
      Spine.push_back(T);
      for (TVXLExprToken* L = T->Left.get(); IsPlainLink(L, Level) && !L->Parenthesized; L = L->Left.get())
        Spine.push_back(L);
      CountTreeWalkSteps(static_cast<int64_t>(Spine.size()));
      if (Spine.size() >= Least) {
        Pack(T, Spine);
        ++Packed;
        for (const auto& A : T->Args()) Pending.push_back(A.get());
      } else {
        for (TVXLExprToken* L : Spine) Pending.push_back(L->Right.get());
        Pending.push_back(Spine.back()->Left.get());
      }
      continue;
    }
    if (T->Left) Pending.push_back(T->Left.get());
    if (T->Right) Pending.push_back(T->Right.get());
    for (const auto& A : T->Args())
      if (A) Pending.push_back(A.get());
  }
  return Packed;
}

void UnpackOperatorChain(TVXLExprToken* Token) {
  if (!IsOperatorChain(Token)) return;
  // Held here while the token lets go of it.
  const TVXLOperatorChainRef Held(Token->OperatorChain());
  const TVXLOperatorChain* Chain = Held.get();
  const size_t Links = Chain->Links();
  std::vector<TokenPtr> Args;
  for (int32_t I = 0; I < Token->ArgCount(); ++I) Args.push_back(Token->TakeArg(I));
  Token->SetArgCount(0);
  Token->SetOperatorChain(TVXLOperatorChainRef());
  // Each operand: the argument itself the first time it is read, a copy of
  // it (a shared constant or column reference) afterwards.
  std::vector<const TVXLExprToken*> Taken(Args.size(), nullptr);
  auto Take = [&](size_t I) -> TokenPtr {
    const uint32_t Index = Chain->Operands[I];
    if (Args[Index]) {
      Taken[Index] = Args[Index].get();
      return std::move(Args[Index]);
    }
    return CloneTree(Taken[Index]);
  };
  size_t Run = 0;
  TokenPtr Below = Take(0);
  for (size_t I = 0; I < Links; ++I) {
    while (Run + 1 < Chain->Types.size() && Chain->Types[Run + 1].From <= I) ++Run;
    const TVXLOperatorChain::TLinkType& Type = Chain->Types[Run];
    const bool IsTop = I + 1 == Links;
    TokenPtr Link;
    TVXLExprToken* L = Token;
    if (!IsTop) {
      Link = std::make_unique<TVXLExprToken>();
      L = Link.get();
      L->Line = Token->Line;
      L->Column = Token->Column;
    }
    L->Kind = TokenKind::BinaryOperator;
    L->Code = Chain->Codes[I];
    L->DataType = Type.DataType;
    L->SubType = Type.SubType;
    L->Size = Type.Size;
    L->Scale = Type.Scale;
    L->Collation = Type.Collation;
    Below->Parent = L;
    L->Left = std::move(Below);
    TokenPtr Right = Take(I + 1);
    Right->Parent = L;
    L->Right = std::move(Right);
    if (IsTop) break;
    Below = std::move(Link);
  }
}

}  // namespace vxl
