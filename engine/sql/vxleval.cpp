#include "sql/vxleval.h"
#include "sql/vxlinlookup.h"

#include <cfloat>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "foundation/vxlconvert.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlmemstream.h"
#include "sql/vxlcontainedvalue.h"
#include "sql/vxloperatorchain.h"

namespace vxl {

namespace {

constexpr int32_t PredicateHandlerOffset = 80;  // predicate code 97 is handler 17
constexpr int32_t FunctionHandlerOffset = 10;   // function code 17 is handler 27

thread_local int64_t NodesEvaluated = 0;

}  // namespace

// ---- Dispatch ----

const std::array<TVXLExprEvaluator::THandler, TVXLExprEvaluator::HandlerCount + 1>& TVXLExprEvaluator::Handlers() {
  static const auto Table = [] {
    std::array<THandler, HandlerCount + 1> T{};
    auto Op = [&T](uint8_t Code, THandler H) { T[Code] = H; };
    auto Pred = [&T](uint8_t Code, THandler H) { T[Code - PredicateHandlerOffset] = H; };
    auto Fn = [&T](uint8_t Code, THandler H) { T[Code + FunctionHandlerOffset] = H; };
    using E = TVXLExprEvaluator;

    namespace O = OperatorCode;
    Op(O::Add, &E::EvaluateArithmetic);
    Op(O::And, &E::EvaluateAnd);
    Op(O::Divide, &E::EvaluateArithmetic);
    for (uint8_t C : {O::Equal, O::GreaterOrEqual, O::Greater, O::LessOrEqual, O::Less, O::NotEqual})
      Op(C, &E::EvaluateComparison);
    Op(O::Mod, &E::EvaluateArithmetic);
    Op(O::Multiply, &E::EvaluateArithmetic);
    Op(O::Negate, &E::EvaluateNegation);
    Op(O::Not, &E::EvaluateNot);
    Op(O::Or, &E::EvaluateOr);
    Op(O::Subtract, &E::EvaluateArithmetic);
    Op(O::DateDifference, &E::EvaluateArithmetic);

    namespace P = PredicateCode;
    Pred(P::Between, &E::EvaluateBetween);
    Pred(P::NotBetween, &E::EvaluateBetween);
    Pred(P::Contains, &E::EvaluateContainsPredicate);
    Pred(P::DoesNotContain, &E::EvaluateContainsPredicate);
    Pred(P::In, &E::EvaluateIn);
    Pred(P::NotIn, &E::EvaluateNotIn);
    Pred(P::IsNull, &E::EvaluateNullTest);
    Pred(P::IsNotNull, &E::EvaluateNullTest);
    Pred(P::Like, &E::EvaluateLike);
    Pred(P::NotLike, &E::EvaluateLike);

    namespace F = FunctionCode;
    Fn(F::Aborted, &E::EvaluateAborted);
    Fn(F::Abs, &E::EvaluateAbs);
    for (uint8_t C : {F::ACos, F::ASin, F::ATan, F::Cos, F::Cot, F::Degrees, F::Exp, F::Log, F::Log10,
                      F::Radians, F::Sin, F::Sqrt, F::Tan})
      Fn(C, &E::EvaluateFloatFunction);
    Fn(F::ATan2, &E::EvaluateTwoFloatFunction);
    Fn(F::Power, &E::EvaluateTwoFloatFunction);
    Fn(F::Avg, &E::EvaluateAvg);
    for (uint8_t C : {F::Bof, F::Eof, F::RowCount, F::Sensitive}) Fn(C, &E::EvaluateCursorFunction);
    Fn(F::Cast, &E::EvaluateCast);
    Fn(F::Ceiling, &E::EvaluateCeilingFloor);
    Fn(F::Floor, &E::EvaluateCeilingFloor);
    Fn(F::Coalesce, &E::EvaluateCoalesce);
    Fn(F::Concat, &E::EvaluateConcat);
    Fn(F::Count, &E::EvaluateCount);
    Fn(F::CurrentDatabase, &E::EvaluateCurrentDatabase);
    Fn(F::CurrentDate, &E::EvaluateCurrentDateTime);
    Fn(F::CurrentTime, &E::EvaluateCurrentDateTime);
    Fn(F::CurrentTimestamp, &E::EvaluateCurrentDateTime);
    Fn(F::CurrentGUID, &E::EvaluateCurrentGUID);
    Fn(F::CurrentUser, &E::EvaluateCurrentUser);
    Fn(F::CurrentVersion, &E::EvaluateCurrentVersion);
    Fn(F::ErrorCode, &E::EvaluateErrorInfo);
    Fn(F::ErrorMsg, &E::EvaluateErrorInfo);
    Fn(F::Exists, &E::EvaluateExistsFunction);
    for (uint8_t C = F::ExtractDay; C <= F::ExtractYear; ++C) Fn(C, &E::EvaluateExtract);
    Fn(F::Case, &E::EvaluateCase);
    Fn(F::IfNull, &E::EvaluateIfNull);
    Fn(F::If, &E::EvaluateIf);
    Fn(F::Left, &E::EvaluateLeftRight);
    Fn(F::Right, &E::EvaluateLeftRight);
    Fn(F::Length, &E::EvaluateLength);
    Fn(F::List, &E::EvaluateList);
    Fn(F::LoadingUpdates, &E::EvaluateLoadingUpdates);
    Fn(F::Lower, &E::EvaluateCaseMapping);
    Fn(F::Upper, &E::EvaluateCaseMapping);
    Fn(F::Max, &E::EvaluateMinMax);
    Fn(F::Min, &E::EvaluateMinMax);
    Fn(F::NullIf, &E::EvaluateNullIf);
    Fn(F::Occurs, &E::EvaluateSearch);
    Fn(F::Pos, &E::EvaluateSearch);
    Fn(F::Pi, &E::EvaluatePi);
    Fn(F::Rand, &E::EvaluateRand);
    Fn(F::Repeat, &E::EvaluateRepeat);
    Fn(F::Replace, &E::EvaluateReplace);
    Fn(F::Round, &E::EvaluateRoundTruncate);
    Fn(F::Truncate, &E::EvaluateRoundTruncate);
    Fn(F::RowsAffected, &E::EvaluateStatementFunction);
    Fn(F::RunSum, &E::EvaluateRunSum);
    Fn(F::Sign, &E::EvaluateSign);
    Fn(F::StdDev, &E::EvaluateStdDev);
    Fn(F::Substring, &E::EvaluateSubstring);
    Fn(F::Sum, &E::EvaluateSum);
    Fn(F::SumSquare, &E::EvaluateSumSquare);
    Fn(F::TrimBoth, &E::EvaluateTrim);
    Fn(F::TrimLeading, &E::EvaluateTrim);
    Fn(F::TrimTrailing, &E::EvaluateTrim);
    Fn(F::UserDefined, &E::EvaluateFunctionCall);
    return T;
  }();
  return Table;
}

int32_t TVXLExprEvaluator::HandlerNumber(const TVXLExprToken& Token) {
  const int32_t Code = Token.Code;
  switch (Token.Kind) {
    case TokenKind::BinaryOperator:
    case TokenKind::UnaryOperator:
      return Code >= OperatorCode::Add && Code <= OperatorCode::DateDifference ? Code : 0;
    case TokenKind::Predicate:
      return Code >= PredicateCode::Between && Code <= PredicateCode::NotLike ? Code - PredicateHandlerOffset : 0;
    case TokenKind::Function:
      return Code >= FunctionCode::First && Code <= FunctionCode::Last ? Code + FunctionHandlerOffset : 0;
    default:
      return 0;
  }
}

void TVXLExprEvaluator::EvaluateToken(TVXLExprToken* Token) {
  if (Token->Kind == TokenKind::BinaryOperator && Token->Left && Token->Left->Kind == TokenKind::BinaryOperator) {
    EvaluateChain(Token);
    return;
  }
  EvaluateNode(Token);
}

void TVXLExprEvaluator::EvaluateChain(TVXLExprToken* Token) {
  size_t Links = 1;
  for (const TVXLExprToken* T = Token->Left.get(); IsChainLink(T) && Links <= LongChainLinks; T = T->Left.get())
    ++Links;
  if (Links > LongChainLinks) {
    EvaluateLongChain(Token);
    return;
  }
  // Each operator's handler reads its Left first, through EvaluateIsNull,
  // which takes the value the loop has just computed instead of evaluating
  // the Left again; the Right and the rest are evaluated as ever, so the
  // order, the short cuts and the types of every step stay those of the
  // recursive walk.
  struct TClear {
    TVXLExprToken*& Ready;
    ~TClear() { Ready = nullptr; }
  } Clear{LeftEvaluated_};
  WalkChainUp(
      Token, [](TVXLExprToken*) {},
      [this](TVXLExprToken* T) {
        LeftEvaluated_ = T->Left && T->Left->Kind == TokenKind::BinaryOperator ? T->Left.get() : nullptr;
        EvaluateNode(T);
        LeftEvaluated_ = nullptr;
      });
}

// ---- Long chains ----

struct TVXLExprEvaluator::TSharedConstants {
  // A literal and the five type attributes of its constant.
  struct TKey {
    std::string Text;
    std::array<int32_t, 5> Type{};
    bool operator==(const TKey&) const = default;
  };
  struct THash {
    size_t operator()(const TKey& K) const {
      size_t H = std::hash<std::string>()(K.Text);
      for (const int32_t A : K.Type) H = H * 1000003u ^ static_cast<size_t>(static_cast<uint32_t>(A));
      return H;
    }
  };
  // nullptr for a literal that has no value of its type.
  std::unordered_map<TKey, std::unique_ptr<TVXLValue>, THash> Values;
  // The last one asked for: a chain repeats its constants.
  TKey Last;
  TVXLValue* LastValue = nullptr;
};

TVXLExprEvaluator::TVXLExprEvaluator() = default;
TVXLExprEvaluator::~TVXLExprEvaluator() = default;

namespace {

std::array<int32_t, 5> TypeAttributes(const TVXLExprToken& Token) {
  return {Token.DataType, Token.SubType, Token.Size, Token.Scale, Token.Collation};
}

// A value no larger than this is kept for the next long chain.
constexpr int32_t ScratchCapacityKept = 4096;

}  // namespace

TVXLValue* TVXLExprEvaluator::SharedConstant(const TVXLExprToken& Token) {
  if (!SharedConstants_) SharedConstants_ = std::make_unique<TSharedConstants>();
  TSharedConstants& C = *SharedConstants_;
  const std::array<int32_t, 5> Type = TypeAttributes(Token);
  if (C.LastValue && C.Last.Type == Type && std::string_view(C.Last.Text) == std::string_view(Token.Text))
    return C.LastValue;
  TSharedConstants::TKey Key{Token.Text.str(), Type};
  auto It = C.Values.find(Key);
  if (It == C.Values.end()) {
    if (C.Values.size() >= SharedConstantLimit) return nullptr;
    std::unique_ptr<TVXLValue> V;
    try {
      // As PrepareResult sets a constant's own value.
      V = CreateResultValue();
      V->SetDataType(Token.DataType);
      V->SetSubType(Token.SubType);
      V->SetSize(Token.Size);
      V->SetScale(Token.Scale);
      V->SetCollation(Token.Collation);
      if (Token.IsNullConstant())
        V->SetNull(true);
      else
        V->SetAsString(Token.Text);
    } catch (const EVXLException&) {
      V.reset();
    }
    It = C.Values.emplace(Key, std::move(V)).first;
  }
  if (!It->second) return nullptr;
  C.Last = std::move(Key);
  C.LastValue = It->second.get();
  return C.LastValue;
}

bool TVXLExprEvaluator::IsChainScratch(const TVXLValue* Value) const {
  if (!Value) return false;
  for (size_t D = 0; D < ChainDepth_ && D < ChainScratch_.size(); ++D)
    for (const auto& V : ChainScratch_[D])
      if (V.get() == Value) return true;
  return false;
}

void TVXLExprEvaluator::EvaluateLongChain(TVXLExprToken* Token) {
  const std::vector<TVXLExprToken*> Spine = LeftSpine(Token);
  const size_t Depth = ChainDepth_;
  if (ChainScratch_.size() <= Depth) ChainScratch_.resize(Depth + 1);

  // What is bound for the link that runs and the one below it: detached
  // after the link, and whenever the walk ends (also when a link raises),
  // so that between two evaluations none of these tokens holds a value.
  struct TBound {
    TVXLExprEvaluator& E;
    size_t Depth;
    // The tokens bound to the scratch values: 0 and 1 the links, from
    // FirstOperandSlot on the operators of the running link's operands;
    // and what each was bound to before: nothing, or the scratch value of
    // a run of the same tree this one interrupts (a routine calling
    // itself), whose value is its own and is bound again afterwards.
    std::array<TVXLExprToken*, ChainScratchCount> Tokens{};
    std::array<TVXLValue*, ChainScratchCount> Previous{};
    size_t OperandSlots = FirstOperandSlot;
    std::array<TVXLExprToken*, ChainConstantCount> Constants{};
    size_t ConstantCount = 0;

    std::unique_ptr<TVXLValue>& Scratch(size_t Slot) { return E.ChainScratch_[Depth][Slot]; }
    void Detach(size_t Slot) {
      TVXLExprToken* T = std::exchange(Tokens[Slot], nullptr);
      if (!T || T->ResultValue != Scratch(Slot).get() || T->OwnsResult) return;
      T->FreeResult();
      if (Previous[Slot]) T->BindResultValue(Previous[Slot]);
    }
    void DetachOperands() {
      for (size_t Slot = FirstOperandSlot; Slot < OperandSlots; ++Slot) Detach(Slot);
      OperandSlots = FirstOperandSlot;
      for (size_t I = 0; I < ConstantCount; ++I)
        if (!Constants[I]->OwnsResult) Constants[I]->FreeResult();
      ConstantCount = 0;
    }
    // Whether T is to be bound to a scratch value of this walk: it has no
    // value, or one of a walk this one interrupts.
    bool Unbound(const TVXLExprToken* T) const { return !T->ResultValue || E.IsChainScratch(T->ResultValue); }
    // Binds T (Unbound) to scratch value Slot set to T's type attributes
    // as PrepareResult sets a new value. False, with nothing bound, when
    // the attributes make no value: T's own evaluation then raises as it
    // would.
    bool Bind(TVXLExprToken* T, size_t Slot) {
      auto& V = Scratch(Slot);
      try {
        if (!V) V = E.CreateResultValue();
        V->SetNull(true);
        V->SetDataType(T->DataType);
        V->SetSubType(T->SubType);
        V->SetSize(T->Size);
        V->SetScale(T->Scale);
        V->SetCollation(T->Collation);
      } catch (const EVXLException&) {
        V.reset();
        return false;
      }
      Previous[Slot] = T->ResultValue;
      T->BindResultValue(V.get());
      Tokens[Slot] = T;
      return true;
    }
    void BindConstant(TVXLExprToken* C) {
      if (ConstantCount == Constants.size() || C->ResultValue || C->Text.empty()) return;
      if (TVXLValue* V = E.SharedConstant(*C)) {
        C->BindResultValue(V);
        Constants[ConstantCount++] = C;
      }
    }
    // An operand of the running link: its operators (as far as the
    // scratch values go) and its constants, down through operators only.
    // Each is read by the operator above it alone, while the link runs.
    void BindOperand(TVXLExprToken* Operand) {
      TVXLExprToken* Pending[ChainScratchCount];
      size_t Count = 0;
      if (Operand) Pending[Count++] = Operand;
      while (Count > 0) {
        TVXLExprToken* X = Pending[--Count];
        if (X->Kind == TokenKind::Constant) {
          BindConstant(X);
          continue;
        }
        if (X->Kind != TokenKind::BinaryOperator && X->Kind != TokenKind::UnaryOperator) continue;
        if (Unbound(X)) {
          if (OperandSlots == ChainScratchCount || !Bind(X, OperandSlots)) continue;
          ++OperandSlots;
        }
        for (TVXLExprToken* C : {X->Left.get(), X->Right.get()})
          if (C && Count < ChainScratchCount) Pending[Count++] = C;
      }
    }
    ~TBound() {
      DetachOperands();
      Detach(0);
      Detach(1);
      --E.ChainDepth_;
      for (auto& V : E.ChainScratch_[Depth]) {
        if (!V) continue;
        const TVXLMemoryStream* S = V->GetDataStream();
        if (S && S->GetCapacity() > ScratchCapacityKept) V.reset();
      }
    }
  } Bound{*this, Depth};
  ++ChainDepth_;

  struct TClear {
    TVXLExprToken*& Ready;
    ~TClear() { Ready = nullptr; }
  } Clear{LeftEvaluated_};
  CountTreeWalkSteps(static_cast<int64_t>(Spine.size()));
  // The slot of the scratch value holding the result of the link below the
  // one that runs; None when that link has a value of its own.
  constexpr size_t None = ChainScratchCount;
  size_t BelowSlot = None;
  for (size_t I = Spine.size(); I-- > 0;) {
    TVXLExprToken* T = Spine[I];
    const size_t Free = BelowSlot == 0 ? 1 : 0;
    const size_t Slot = I > 0 && Bound.Unbound(T) && Bound.Bind(T, Free) ? Free : None;
    if (I + 1 == Spine.size()) Bound.BindOperand(T->Left.get());
    Bound.BindOperand(T->Right.get());
    LeftEvaluated_ = IsChainLink(T->Left.get()) ? T->Left.get() : nullptr;
    EvaluateNode(T);
    LeftEvaluated_ = nullptr;
    Bound.DetachOperands();
    if (BelowSlot != None) Bound.Detach(BelowSlot);
    BelowSlot = Slot;
  }
}

void TVXLExprEvaluator::EvaluateOperatorChain(TVXLExprToken* Token) {
  const TVXLOperatorChain& Chain = *Token->OperatorChain();
  const size_t Links = Chain.Links();
  // The link tokens lend the chain's operands (and each other) as their
  // operands while a link runs, and let go of them whatever happens.
  TVXLExprToken Link[2];
  struct TLend {
    TVXLExprToken (&Link)[2];
    TVXLExprToken*& Ready;
    ~TLend() {
      Ready = nullptr;
      for (TVXLExprToken& L : Link) {
        (void)L.Left.release();
        (void)L.Right.release();
        L.FreeResult();
      }
    }
  } Lend{Link, LeftEvaluated_};
  CountTreeWalkSteps(static_cast<int64_t>(Links));
  TVXLExprToken* Below = nullptr;
  size_t Run = 0;
  for (size_t I = 0; I < Links; ++I) {
    while (Run + 1 < Chain.Types.size() && Chain.Types[Run + 1].From <= I) ++Run;
    const TVXLOperatorChain::TLinkType& Type = Chain.Types[Run];
    TVXLExprToken& X = Link[I & 1];
    (void)X.Left.release();
    (void)X.Right.release();
    X.Kind = TokenKind::BinaryOperator;
    X.Code = Chain.Codes[I];
    X.DataType = Type.DataType;
    X.SubType = Type.SubType;
    X.Size = Type.Size;
    X.Scale = Type.Scale;
    X.Collation = Type.Collation;
    X.Parent = Token;
    X.Line = Token->Line;
    X.Column = Token->Column;
    X.Left.reset(Below ? Below : Token->Arg(static_cast<int32_t>(Chain.Operands[0])));
    X.Right.reset(Token->Arg(static_cast<int32_t>(Chain.Operands[I + 1])));
    if (I + 1 == Links) {
      X.BindResultValue(Token->ResultValue);
    } else {
      // A value of the link's type, as PrepareResult would make it; when
      // the attributes make none, the link's own PrepareResult raises as
      // the tree's link would.
      if (!X.ResultValue || !X.OwnsResult) X.SetResultValue(CreateResultValue());
      TVXLValue& V = *X.ResultValue;
      try {
        V.SetNull(true);
        V.SetDataType(X.DataType);
        V.SetSubType(X.SubType);
        V.SetSize(X.Size);
        V.SetScale(X.Scale);
        V.SetCollation(X.Collation);
      } catch (const EVXLException&) {
        X.FreeResult();
      }
    }
    LeftEvaluated_ = Below;
    EvaluateNode(&X);
    LeftEvaluated_ = nullptr;
    Below = &X;
  }
}

int64_t TVXLExprEvaluator::NodeEvaluations() { return NodesEvaluated; }

void TVXLExprEvaluator::EvaluateNode(TVXLExprToken* Token) {
  ++NodesEvaluated;
  PrepareResult(Token);
  if (Token->Kind == TokenKind::Function && Token->Code == FunctionCode::OperatorChain) {
    if (IsOperatorChain(Token)) EvaluateOperatorChain(Token);
    return;
  }
  switch (Token->Kind) {
    case TokenKind::BinaryOperator:
    case TokenKind::UnaryOperator:
    case TokenKind::Predicate:
    case TokenKind::Function:
      if (const int32_t N = HandlerNumber(*Token); N != 0) {
        if (const THandler H = Handlers()[static_cast<size_t>(N)]) (this->*H)(Token);
      }
      break;
    case TokenKind::Query:
      EvaluateQuery(Token);
      break;
    case TokenKind::TableReference:
      EvaluateTableReference(Token);
      break;
    default:
      break;
  }
}

void TVXLExprEvaluator::Evaluate(TVXLExprToken* Token) {
  if (Token) EvaluateToken(Token);
}

// ---- Results ----

std::unique_ptr<TVXLValue> TVXLExprEvaluator::CreateResultValue() { return std::make_unique<TVXLContainedValue>(); }

void TVXLExprEvaluator::PrepareResult(TVXLExprToken* Token) {
  if (Token->ResultValue) return;
  // A long list of literals keeps its values sorted beside its result.
  if (Token->Kind == TokenKind::Predicate && TVXLInListValue::Fits(*Token))
    Token->SetResultValue(std::make_unique<TVXLInListValue>());
  else
    Token->SetResultValue(CreateResultValue());
  TVXLValue& V = *Token->ResultValue;
  V.SetDataType(Token->DataType);
  V.SetSubType(Token->SubType);
  V.SetSize(Token->Size);
  V.SetScale(Token->Scale);
  V.SetCollation(Token->Collation);
  if (Token->Kind == TokenKind::Constant) {
    if (Token->IsNullConstant())
      V.SetNull(true);
    else
      V.SetAsString(Token->Text);
  }
}

void TVXLExprEvaluator::FreeResult(TVXLExprToken* Token) { Token->FreeResult(); }

// ---- Tree walks ----

void TVXLExprEvaluator::PrepareTree(TVXLExprToken* Token) {
  auto Rest = [this](TVXLExprToken* T) {
    PrepareTreeIfAssigned(T->Right.get());
    for (const auto& Arg : T->Args()) PrepareTreeIfAssigned(Arg.get());
    PrepareTokenValue(T);
  };
  if (Token->Kind == TokenKind::BinaryOperator) {
    WalkChainUp(Token, [this](TVXLExprToken* First) { PrepareTreeIfAssigned(First); }, Rest);
    return;
  }
  PrepareTreeIfAssigned(Token->Left.get());
  Rest(Token);
}

void TVXLExprEvaluator::FreeTree(TVXLExprToken* Token) {
  auto Rest = [this](TVXLExprToken* T) {
    FreeTreeIfAssigned(T->Right.get());
    for (const auto& Arg : T->Args()) FreeTreeIfAssigned(Arg.get());
    FreeResult(T);
  };
  if (Token->Kind == TokenKind::BinaryOperator) {
    WalkChainUp(Token, [this](TVXLExprToken* First) { FreeTreeIfAssigned(First); }, Rest);
    return;
  }
  // A derived table's value goes before those of its query (vxltoken.h).
  if (Token->Kind == TokenKind::TableReference && Token->Code == ClauseCode::DerivedTable) FreeResult(Token);
  FreeTreeIfAssigned(Token->Left.get());
  Rest(Token);
}

// ---- Environment: nothing here ----

void TVXLExprEvaluator::EvaluateQuery(TVXLExprToken*) {}
void TVXLExprEvaluator::EvaluateTableReference(TVXLExprToken*) {}
void TVXLExprEvaluator::EvaluateFunctionCall(TVXLExprToken*) {}
void TVXLExprEvaluator::EvaluateInQuery(TVXLExprToken*, int32_t, TVXLExprToken*, TVXLExprToken*) {}
void TVXLExprEvaluator::EvaluateExists(TVXLExprToken*, TVXLExprToken*) {}
void TVXLExprEvaluator::EvaluateContains(TVXLExprToken*, TVXLExprToken*, TVXLExprToken*) {}
void TVXLExprEvaluator::EvaluateErrorInfo(TVXLExprToken*) {}
void TVXLExprEvaluator::EvaluateAborted(TVXLExprToken* Token) { Token->ResultValue->SetAsBoolean(false); }
void TVXLExprEvaluator::EvaluateCursorFunction(TVXLExprToken*) {}
void TVXLExprEvaluator::EvaluateStatementFunction(TVXLExprToken*) {}
void TVXLExprEvaluator::EvaluateCurrentDatabase(TVXLExprToken*) {}
void TVXLExprEvaluator::EvaluateCurrentUser(TVXLExprToken*) {}
void TVXLExprEvaluator::EvaluateCurrentVersion(TVXLExprToken*) {}
void TVXLExprEvaluator::EvaluateLoadingUpdates(TVXLExprToken*) {}
void TVXLExprEvaluator::PrepareTokenValue(TVXLExprToken*) {}

// ---- Helpers shared by the handlers ----

void TVXLExprEvaluator::RaiseArithmeticError(const std::string& ValueText, const std::string& Detail) {
  RaiseVXLError(ValueErrorCode, "An error occurred with the %s %s (%s)", {"value", ValueText, Detail});
}

bool TVXLExprEvaluator::EvaluateIsNull(TVXLExprToken* Token) {
  if (!Token) return true;
  if (Token == LeftEvaluated_)
    LeftEvaluated_ = nullptr;
  else
    EvaluateToken(Token);
  return Token->ResultValue->GetIsNull();
}

void TVXLExprEvaluator::StoreFloat(TVXLExprToken* Token, Extended X) {
  if (std::isnan(X)) RaiseArithmeticError(DescribeOperands(Token), "Invalid floating point operation");
  // Checked before narrowing: a value beyond the double range has no double.
  if (std::fabs(X) > static_cast<Extended>(DBL_MAX))
    RaiseArithmeticError(DescribeOperands(Token), "Floating point overflow");
  Token->ResultValue->SetAsFloat(static_cast<double>(X));
}

namespace {

const char* OperatorSymbol(uint8_t Code) {
  switch (Code) {
    case OperatorCode::Add: return "+";
    case OperatorCode::Divide: return "/";
    case OperatorCode::Mod: return "MOD";
    case OperatorCode::Multiply: return "*";
    case OperatorCode::Subtract:
    case OperatorCode::DateDifference:
    case OperatorCode::Negate: return "-";
    default: return "";
  }
}

// The text of an operand's value; "NULL" for a NULL or absent operand, the
// empty text when the value has no text form.
std::string OperandText(TVXLExprToken* Operand) {
  if (!Operand || !Operand->ResultValue) return "NULL";
  TVXLValue& V = *Operand->ResultValue;
  if (V.GetIsNull()) return "NULL";
  try {
    return V.GetAsString();
  } catch (const EVXLException&) {
    return {};
  }
}

}  // namespace

std::string TVXLExprEvaluator::DescribeOperands(TVXLExprToken* Token) {
  switch (Token->Kind) {
    case TokenKind::BinaryOperator:
      return OperandText(Token->Left.get()) + " " + OperatorSymbol(Token->Code) + " " +
             OperandText(Token->Right.get());
    case TokenKind::UnaryOperator:
      return OperatorSymbol(Token->Code) + OperandText(Token->Left.get());
    default: {
      std::string S;
      for (const auto& Arg : Token->Args()) {
        if (!S.empty()) S += ", ";
        S += OperandText(Arg.get());
      }
      return S;
    }
  }
}

void TVXLExprEvaluator::RaiseResultRangeError(TVXLExprToken* Token) {
  const std::string Text = DescribeOperands(Token);
  Token->ResultValue->RaiseRangeError(Text, true);
  // The value's raiser never returns; this only keeps the contract visible to
  // the compiler through the virtual call.
  RaiseVXLError(ValueErrorCode, "An error occurred with the %s %s (%s)", {"value", Text, "A conversion error occurred"});
}

}  // namespace vxl
