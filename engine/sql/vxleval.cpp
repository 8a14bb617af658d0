#include "sql/vxleval.h"

#include <cfloat>
#include <cmath>

#include "foundation/vxlconvert.h"
#include "foundation/vxlerror.h"
#include "sql/vxlcontainedvalue.h"

namespace vxl {

namespace {

constexpr int32_t PredicateHandlerOffset = 80;  // predicate code 97 is handler 17
constexpr int32_t FunctionHandlerOffset = 10;   // function code 17 is handler 27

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

void TVXLExprEvaluator::EvaluateNode(TVXLExprToken* Token) {
  PrepareResult(Token);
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
