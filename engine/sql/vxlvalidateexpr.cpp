// Type inference of the validater: the dispatcher, operators, predicates,
// literals, result lists (IF, IFNULL, NULLIF, COALESCE, CASE), CAST and data
// type tokens, and the rewrites of LIKE and of conditions in condition mode.
#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "foundation/vxlconvert.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlpattern.h"
#include "sql/vxlcompiledexpr.h"
#include "sql/vxldatatype.h"
#include "sql/vxloperatorchain.h"
#include "sql/vxltreealgebra.h"
#include "sql/vxlvalidate.h"
#include "sql/vxlvalidateutil.h"

namespace vxl {

namespace {

constexpr const char* CannotInfer = "dynamic parameter type cannot be inferred";

// Restores a flag however the scope ends.
class TFlagRestore {
 public:
  // Takes the flag by reference, so the flag must outlive this object. The destructor also runs
  // when a validation error unwinds the scope, which keeps ConditionMode right for whoever uses
  // the validater next.
  TFlagRestore(bool& Flag, bool Value) : Flag_(Flag), Saved_(Flag) { Flag_ = Value; }
  ~TFlagRestore() { Flag_ = Saved_; }
  TFlagRestore(const TFlagRestore&) = delete;
  TFlagRestore& operator=(const TFlagRestore&) = delete;

 private:
  bool& Flag_;
  bool Saved_;
};

// Brings a 64-bit value into the int32_t range instead of letting the cast wrap: -1 gives 0, and
// 3000000000 gives 2147483647.
int32_t ClampSize(int64_t V) {
  if (V < 0) return 0;
  if (V > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(V);
}

// A DECIMAL declared with more places than the type holds: the metadata
// error a stored column of that scale gives, naming what declares it (a
// column, a routine's parameter or result, a variable, CAST).
[[noreturn]] void RaiseScaleTooLarge(const TVXLExprToken* DataType) {
  // The owner is read from the Parent link, so the data type token must be linked before its type
  // is resolved. With no recognised owner the message falls back to "data type DECIMAL"; for a
  // cast it reads "function CAST".
  const TVXLExprToken* Owner = DataType->Parent;
  std::string What = "data type";
  std::string Name = "DECIMAL";
  if (Owner && Owner->Kind == TokenKind::ColumnDefinition) {
    What = "column", Name = Owner->Name;
  } else if (Owner && Owner->Kind == TokenKind::RoutineParamDefinition && Owner->Code != ParamCode::Result) {
    What = "parameter", Name = Owner->Name;
  } else if (Owner && Owner->Kind == TokenKind::RoutineParamDefinition) {
    // The result clause of the function.
    const TVXLExprToken* Routine = Owner->Parent ? Owner->Parent->Parent : nullptr;
    // The result definition sits in a parameter list, so the routine is two links up. A routine
    // without a name leaves Name at "DECIMAL".
    What = "function";
    if (Routine && !Routine->Name.empty()) Name = Routine->Name;
  } else if (Owner && Owner->Kind == TokenKind::Function && Owner->Code == FunctionCode::Cast) {
    What = "function", Name = "CAST";
  } else if (const TVXLExprToken* Items = Owner ? Owner->Arg(0) : nullptr) {
    // One declaration can hold several variables that share a data type; the first of them is the
    // one named.
    if (const TVXLExprToken* First = Items->Arg(0); First && First->Kind == TokenKind::VariableDeclaration)
      What = "variable", Name = First->Name;
  }
  RaiseVXLError(100, "There is an error in the metadata for the %s %s (%s)",
                {What, Name, FormatVXLMessage("The scale is above the maximum of %s", {IntToStr(MaxDecimalScale)})});
}

// The literal's text with the escape character taken out before each
// character it makes literal.
std::string Unescape(const std::string& S, std::optional<char> Escape) {
  if (!Escape) return S;
  std::string R;
  R.reserve(S.size());
  for (size_t I = 0; I < S.size(); ++I) {
    // Skipping the escape character and copying the next one unconditionally lets an escaped
    // escape survive: with '!' as escape, "a!!b" gives "a!b" and "50!%" gives "50%". An escape
    // character at the very end has nothing to act on and is kept.
    if (S[I] == *Escape && I + 1 < S.size()) ++I;
    R += S[I];
  }
  return R;
}

// The subtypes a data type admits, for listing what would have fitted.
TVXLCodeSet SubTypesOf(int32_t DataType) {
  switch (DataType) {
    case DataTypeCharacter:
      return {SubTypeVarChar, SubTypeChar, SubTypeGUID};
    case DataTypeBytes:
      return {SubTypeVarByte, SubTypeByte};
    case DataTypeLargeObject:
      return {SubTypeBLOB, SubTypeCLOB};
    case DataTypeYearMonthInterval:
      return {SubTypeMonth, SubTypeYear, SubTypeYearToMonth};
    case DataTypeDayTimeInterval:
      return {SubTypeMSecond,        SubTypeSecond,         SubTypeSecondToMSecond, SubTypeMinute,
              SubTypeMinuteToSecond, SubTypeMinuteToMSecond, SubTypeHour,           SubTypeHourToMinute,
              SubTypeHourToSecond,   SubTypeHourToMSecond,  SubTypeDay,            SubTypeDayToHour,
              SubTypeDayToMinute,    SubTypeDayToSecond,    SubTypeDayToMSecond};
    default:
      // Types without subtypes carry subtype 0, so the set must hold 0 rather than be empty;
      // otherwise SetBinaryResult would find no valid pair for them.
      return {0};
  }
}

bool IsAndOr(const TVXLExprToken* T) {
  return T && T->Kind == TokenKind::BinaryOperator && (T->Code == OperatorCode::And || T->Code == OperatorCode::Or);
}

bool IsTextOrLOB(int32_t DataType) {
  return DataType == DataTypeCharacter || DataType == DataTypeBytes || DataType == DataTypeLargeObject;
}

// Restores a pointer however the scope ends.
template <typename T>
class TPointerRestore {
 public:
  // Works like TFlagRestore, for a pointer. ValidateBinaryOperator points FilterChain_ at a local
  // object, so the old value has to come back even when an operand raises, or the field would
  // point into a dead stack frame.
  TPointerRestore(T*& Pointer, T* Value) : Pointer_(Pointer), Saved_(Pointer) { Pointer_ = Value; }
  ~TPointerRestore() { Pointer_ = Saved_; }
  TPointerRestore(const TPointerRestore&) = delete;
  TPointerRestore& operator=(const TPointerRestore&) = delete;

 private:
  T*& Pointer_;
  T* Saved_;
};

}  // namespace

bool TVXLExprValidater::StandsAsFilter(const TVXLExprToken* Token) {
  // The climb starts at the parent, so the token's own kind plays no part. It relies on Parent
  // links that are already set all the way up, which is why they are assigned before any operand
  // is validated.
  return ClimbsToFilter(Token->Parent, FilterChain_, ConditionMode);
}

bool TVXLExprValidater::ClimbsToFilter(const TVXLExprToken* P, TFilterChain* Chain, bool RootIsFilter) {
  for (; IsAndOr(P); P = P->Parent) {
    CountTreeWalkSteps(1);
    // The rest of the climb from the link: through the links above it to
    // the top when they are all AND or OR, then on from the top's parent
    // (once per chain).
    if (Chain && P == (*Chain->Spine)[Chain->Current]) {
      // AndOrLinks counts from the top of the spine, so a link at or beyond it has another
      // operator somewhere above. In (A AND B) = C AND D the spine is AND, =, AND and AndOrLinks
      // is 1: the inner AND at index 2 answers false because the comparison uses its result as a
      // value.
      if (Chain->Current >= Chain->AndOrLinks) return false;
      // The answer above the top is the same for each operand of the chain, so it is worked out
      // once and kept. The climb goes on with Outer, since the parent it starts from may itself be
      // a link of an enclosing chain.
      if (Chain->TopStands < 0)
        Chain->TopStands = ClimbsToFilter(Chain->Spine->front()->Parent, Chain->Outer, RootIsFilter) ? 1 : 0;
      return Chain->TopStands == 1;
    }
  }
  // P is now the first ancestor that is neither AND nor OR. A null P means the root was reached,
  // where the caller's condition mode decides; a NOT or a function above the condition makes the
  // answer false.
  return (!P && RootIsFilter) || (P && P->Kind == TokenKind::Clause && P->Code == 0) ||
         (P && P->Kind == TokenKind::Join);
}

// ---- Dispatcher ----

void TVXLExprValidater::ValidateToken(TVXLExprToken* Token, TVXLExprToken* Parent) {
  if (!Token) return;
  // The link is set before the token's children are looked at, because validating them may climb
  // through it to reach an enclosing query or clause.
  Token->Parent = Parent;
  // A tree compiled before and validated again: its packed chains are
  // validated as the operators they were.
  if (IsOperatorChain(Token)) UnpackOperatorChain(Token);
  switch (Token->Kind) {
    case TokenKind::UnaryOperator:
      ValidateUnaryOperator(Token);
      break;
    case TokenKind::BinaryOperator:
      ValidateBinaryOperator(Token);
      break;
    case TokenKind::Predicate:
      ValidatePredicate(Token);
      break;
    case TokenKind::Function:
      ValidateFunction(Token);
      break;
    case TokenKind::Query: {
      {
        // The inside of a subquery is validated with condition mode off, whatever surrounds it.
        // The inner scope ends before the next test, so that test sees the caller's mode again and
        // can turn the scalar query as a whole into a comparison.
        TFlagRestore Mode(ConditionMode, false);
        ValidateQuery(Token, Parent);
      }
      if (ConditionMode && IsScalarQueryContext(Token)) MakeBooleanComparison(Token);
      break;
    }
    case TokenKind::ColumnReference:
      ValidateColumnReference(Token);
      break;
    case TokenKind::DynamicParamReference:
      // The reference is bound first, then copies whatever type its definition has so far. If that
      // is still none, the surrounding operator or function supplies one through
      // TypeDynamicParameter.
      ResolveDynamicParameter(Token);
      CopyDefinitionType(Token);
      break;
    case TokenKind::ParamReference:
      ResolveParameter(Token, true);
      // The definition's attributes are copied first and the reference's own COLLATE clause is
      // dealt with last, so the copy cannot overwrite what the clause sets.
      CopyDefinitionType(Token);
      ResolveCollations(Token);
      TakeCollateClause(Token);
      break;
    case TokenKind::VariableReference:
      ResolveVariable(Token, true);
      CopyDefinitionType(Token);
      ResolveCollations(Token);
      TakeCollateClause(Token);
      break;
    case TokenKind::CursorName:
      ResolveCursor(Token);
      break;
    case TokenKind::StatementReference:
      ResolveStatement(Token);
      break;
    case TokenKind::Constant:
      ValidateConstant(Token);
      break;
    default:
      break;
  }
}

// ---- Dynamic parameters ----

void TVXLExprValidater::TypeDynamicParameter(TVXLExprToken* Ref, const TVXLExprToken* Source) {
  // For a parameter reference TableRef() holds its definition, not a table. Typing both keeps them
  // in agreement, so a later CopyDefinitionType from that definition yields the same type.
  if (Ref->TableRef()) Ref->TableRef()->AssignTypeAttributes(*Source);
  Ref->AssignTypeAttributes(*Source);
}

void TVXLExprValidater::TypeDynamicParameter(TVXLExprToken* Ref, int32_t DataType, int32_t SubType, int32_t Size) {
  // A temporary token serves as the source, so both overloads assign through one path. A Size of 0
  // means that the caller asks for none, and the size is then left as SetTokenType made it.
  TVXLExprToken Type;
  SetTokenType(&Type, DataType, SubType);
  if (Size != 0) Type.SetSize(Size);
  TypeDynamicParameter(Ref, &Type);
}

// ---- Operators ----

void TVXLExprValidater::ValidateUnaryOperator(TVXLExprToken* Token) {
  TVXLExprToken* Operand = Token->Left.get();
  ValidateToken(Operand, Token);
  if (IsDynamicParameter(Operand)) {
    // Negation fits several numeric types and intervals, so it tells nothing about a parameter's
    // type, while NOT accepts one obvious choice, Boolean.
    if (Token->Code == OperatorCode::Negate) RaiseInvalidExpression(Operand, CannotInfer);
    if (Token->Code == OperatorCode::Not) TypeDynamicParameter(Operand, DataTypeBoolean, 0, 0);
  }
  CheckUnaryOperand(Token->Code, Operand);
  if (Token->Code != OperatorCode::Not && Token->Code != OperatorCode::Negate) return;
  SetTokenType(Token, UnaryResultType(Token->Code, Operand->DataType),
               UnaryResultSubType(Token->Code, Operand->SubType));
  // Size and scale follow the operand, so negating a DECIMAL with scale 2 keeps two places.
  Token->Size = Operand->Size;
  Token->Scale = Operand->Scale;
}

void TVXLExprValidater::ValidateBinaryOperator(TVXLExprToken* Token) {
  // A chain goes up its spine in a loop: each operator's Left is validated
  // (as the one before in the loop) before its Right, as in the recursion.
  const std::vector<TVXLExprToken*> Spine = LeftSpine(Token);
  // The spine is listed top first, so each link's parent is the entry before it. All the links are
  // set before the loop starts at the bottom, since validating the deepest operand may already
  // climb to the top. The top's own Parent was set by ValidateToken.
  for (size_t I = 1; I < Spine.size(); ++I) Spine[I]->Parent = Spine[I - 1];
  // Its operands find their enclosing query and block past the chain at once.
  const TChainShortcut Shortcut(Spine);
  TFilterChain Chain;
  Chain.Spine = &Spine;
  while (Chain.AndOrLinks < Spine.size() && IsAndOr(Spine[Chain.AndOrLinks])) ++Chain.AndOrLinks;
  // An operand may contain a chain of its own, for instance in parentheses. Keeping the enclosing
  // chain in Outer lets a climb out of the inner one use the outer one's stored answer as well.
  Chain.Outer = FilterChain_;
  const TPointerRestore<TFilterChain> Restore(FilterChain_, &Chain);
  // The loop runs from the deepest operator up. For A AND B AND C, index 1 validates A and B, then
  // index 0 validates only C, because its Left is the operator just finished. Current must be set
  // first, as StandsAsFilter compares the climb with it.
  for (size_t I = Spine.size(); I-- > 0;) {
    Chain.Current = I;
    ValidateOperands(Spine[I], I + 1 == Spine.size());
  }
}

void TVXLExprValidater::ValidateOperands(TVXLExprToken* Token, bool WithLeft) {
  TVXLExprToken* Left = Token->Left.get();
  TVXLExprToken* Right = Token->Right.get();
  if (WithLeft) ValidateToken(Left, Token);
  ValidateToken(Right, Token);
  if (!Left || !Right) RaiseExpected(Token, "expression");
  // With a parameter on each side, as in ? = ?, neither can lend the other a type. With one, as in
  // ? > Price, the parameter takes the type of the other operand before the operand check, which
  // would otherwise see it untyped.
  if (IsDynamicParameter(Left) && IsDynamicParameter(Right)) RaiseInvalidExpression(Left, CannotInfer);
  if (IsDynamicParameter(Left))
    TypeDynamicParameter(Left, Right);
  else if (IsDynamicParameter(Right))
    TypeDynamicParameter(Right, Left);
  CheckBinaryOperands(Token->Code, Token->DataType, Token->SubType, Left, Right);
  // A date/time difference keeps the interval its qualifier gave it.
  if (Token->Code == OperatorCode::DateDifference) return;
  SetBinaryResult(Token);
}

void TVXLExprValidater::SetBinaryResult(TVXLExprToken* Token) {
  const uint8_t Code = Token->Code;
  TVXLExprToken* L = Token->Left.get();
  TVXLExprToken* R = Token->Right.get();
  const int32_t Type = BinaryResultType(Code, L->DataType, L->SubType, R->DataType, R->SubType);
  if (Type == 0) {
    // The operands passed their checks but the operator gives nothing for
    // them (an interval times an interval): name the right operands that
    // would have given a result.
    TVXLDataTypeSet Allowed;
    TVXLDataSubTypeSet AllowedSub;
    GetRightOperandTypes(Code, Token->DataType, Token->SubType, L, R, Allowed, AllowedSub);
    TVXLDataTypeSet Types;
    TVXLDataSubTypeSet SubTypes;
    // Tries each data type with each subtype it admits and keeps the pairs for which the operator
    // would have a result. SubTypesOf keeps out pairs that do not exist, such as an integer with
    // an interval subtype. Types and subtypes are collected in separate sets because the message
    // takes them that way.
    for (int32_t T = 1; T <= DataTypeMax; ++T) {
      if (!Allowed.Contains(T)) continue;
      for (int32_t S = 0; S < 256; ++S)
        if (SubTypesOf(T).Contains(S) && AllowedSub.Contains(S) &&
            BinaryResultType(Code, L->DataType, L->SubType, T, S) != 0) {
          Types.Include(T);
          SubTypes.Include(S);
        }
    }
    RaiseExpectedTypes(R, Types, SubTypes);
  }
  SetTokenType(Token, Type, BinaryResultSubType(Code, L->DataType, L->SubType, R->DataType, R->SubType));
  const int32_t Collation = BinaryResultCollation(Code, L, R);
  // A collation of 0 means the operands settle none, and whatever the token already holds is kept.
  if (Collation != 0) Token->Collation = Collation;
  // Concatenation needs room for both operands: sizes 10 and 20 give 30. The sum is formed in 64
  // bits because two large int32_t sizes could overflow before SetComputedSize sees them. Other
  // character results take the larger size, and a decimal result the larger scale, so scales 1 and
  // 3 give 3.
  if (Code == OperatorCode::Add && IsTextOrLOB(L->DataType) && IsTextOrLOB(R->DataType)) {
    SetComputedSize(Token, int64_t{L->Size} + R->Size, "operator", "+");
  } else if (Type == DataTypeCharacter) {
    Token->SetSize(std::max(L->Size, R->Size));
  } else if (Type == DataTypeDecimal) {
    Token->SetScale(std::max(L->Scale, R->Scale));
  }
}

// ---- Predicates ----

void TVXLExprValidater::ValidatePredicate(TVXLExprToken* Token) {
  switch (Token->Code) {
    case PredicateCode::IsNull:
    case PredicateCode::IsNotNull: {
      TVXLExprToken* Value = Token->Arg(0);
      ValidateToken(Value, Token);
      // IS NULL accepts a value of any type, so it offers nothing from which to type a parameter.
      if (IsDynamicParameter(Value)) RaiseInvalidExpression(Value, CannotInfer);
      // The further arguments are only linked, not validated. RewriteLike builds the same shape,
      // with a NULL constant as second argument.
      for (int32_t I = 1; I < Token->ArgCount(); ++I)
        if (Token->Arg(I)) Token->Arg(I)->Parent = Token;
      SetTokenType(Token, DataTypeBoolean, 0);
      return;
    }
    case PredicateCode::Like:
    case PredicateCode::NotLike:
      ValidateLike(Token);
      return;
    case PredicateCode::Between:
    case PredicateCode::NotBetween:
    case PredicateCode::In:
    case PredicateCode::NotIn:
      ValidateRangeOrList(Token);
      return;
    case PredicateCode::Contains:
    case PredicateCode::DoesNotContain:
      ValidateContains(Token);
      return;
    default:
      // Other predicates have their arguments validated but get no result type here.
      for (const auto& A : Token->Args()) ValidateToken(A.get(), Token);
      return;
  }
}

void TVXLExprValidater::ValidateLike(TVXLExprToken* Token) {
  TVXLExprToken* Value = Token->Arg(0);
  TVXLExprToken* Pattern = Token->Arg(1);
  TVXLExprToken* Escape = Token->Arg(2);
  if (!Value || !Pattern) RaiseExpected(Token, "expression");
  ValidateToken(Value, Token);
  ValidateToken(Pattern, Token);
  ValidateToken(Escape, Token);
  if (IsDynamicParameter(Value)) {
    // A parameter as the value becomes a VARCHAR of size 60 whatever the pattern is; a parameter
    // as the pattern takes the value's type instead. Both must be typed before the character
    // checks below.
    if (IsDynamicParameter(Pattern)) RaiseInvalidExpression(Value, CannotInfer);
    TypeDynamicParameter(Value, DataTypeCharacter, SubTypeVarChar, 60);
  } else if (IsDynamicParameter(Pattern)) {
    TypeDynamicParameter(Pattern, Value);
  }
  CheckCharacter(Value);
  CheckCharacter(Pattern);
  if (Escape) {
    CheckKind(Escape, {TokenKind::Constant});
    CheckCharacter(Escape);
    // An empty escape text passes this test, and RewriteLike then treats it as no escape
    // character.
    if (Escape->Text.size() > 1) RaiseInvalidExpression(Escape, "only a single character allowed");
  }
  SetTokenType(Token, DataTypeBoolean, 0);
  // Runs last because it may change the token's kind and move its arguments. The Boolean type set
  // just before stays valid for each form the rewrite can produce.
  RewriteLike(Token);
}

// A LIKE whose constant pattern is a plain prefix followed by "%" becomes a
// comparison of that many leading characters, which an index can serve.
void TVXLExprValidater::RewriteLike(TVXLExprToken* Token) {
  TVXLExprToken* Pattern = Token->Arg(1);
  if (!Pattern || Pattern->Kind != TokenKind::Constant) return;
  const TVXLExprToken* EscapeToken = Token->Arg(2);
  std::optional<char> Escape;
  if (EscapeToken && !EscapeToken->Text.empty()) Escape = EscapeToken->Text[0];
  const std::string& Text = Pattern->Text;
  // An underscore anywhere in the pattern, even an escaped one, keeps the LIKE as it is. So does a
  // pattern that is not a literal, since its text is unknown at this point.
  if (Text.find('_') != std::string::npos || !IsTrailingWildcardPattern(Text, '%', Escape)) return;
  // The prefix compares the characters the pattern stands for, without the
  // escape characters.
  const std::string Prefix =
      Unescape(Text.substr(0, static_cast<size_t>(TrailingWildcardPrefixLength(Text, '%', Escape))), Escape);
  // A comparison ignores trailing blanks, which such a pattern requires.
  if (!Prefix.empty() && Prefix.back() == ' ') return;
  const bool Like = Token->Code == PredicateCode::Like;
  if (Prefix.empty()) {
    // NOT LIKE '%' holds for no value: it stays a pattern match, which keeps
    // its meaning (false, NULL for NULL). LIKE '%' is NULL for NULL where IS
    // NOT NULL is false: the two agree only where the result filters rows,
    // not under a NOT (pushed down later) nor as a value.
    if (!Like || !StandsAsFilter(Token)) return;
    // The value is taken out before SetArgCount(0) drops the other arguments, the pattern and any
    // escape, which the new predicate no longer needs.
    std::unique_ptr<TVXLExprToken> Value = Token->TakeArg(0);
    Token->SetArgCount(0);
    Token->Code = PredicateCode::IsNotNull;
    Token->AddArg(std::move(Value));
    Token->AddArg(NewNullConstant(Token))->Parent = Token;
    return;
  }
  std::unique_ptr<TVXLExprToken> Value = Token->TakeArg(0);
  std::unique_ptr<TVXLExprToken> Right = Token->TakeArg(1);
  Token->SetArgCount(0);
  // The token is changed in place, so its parent and the operands' Parent links stay right. Name
  // LIKE 'Smi%' becomes Name = 'Smi' with a partial length of 3, meaning that only the first three
  // characters are compared; NOT LIKE gives the same with NotEqual.
  Token->Kind = TokenKind::BinaryOperator;
  Token->Code = Like ? OperatorCode::Equal : OperatorCode::NotEqual;
  Right->Text = Prefix;
  Right->SetSize(static_cast<int32_t>(Prefix.size()));
  Token->SetPartialLength(static_cast<int32_t>(Prefix.size()));
  Token->Left = std::move(Value);
  Token->Right = std::move(Right);
}

void TVXLExprValidater::ValidateRangeOrList(TVXLExprToken* Token) {
  for (const auto& A : Token->Args()) ValidateToken(A.get(), Token);
  // The first argument that is not a parameter types all those that are. In ? BETWEEN 1 AND 10 the
  // parameter takes the type of the 1. If every argument is a parameter, no type can be found and
  // the predicate is rejected.
  TVXLExprToken* Source = nullptr;
  for (const auto& A : Token->Args())
    if (A && !IsDynamicParameter(A.get())) {
      Source = A.get();
      break;
    }
  if (!Source) RaiseInvalidExpression(Token->Arg(0), CannotInfer);
  for (const auto& A : Token->Args())
    if (IsDynamicParameter(A.get())) TypeDynamicParameter(A.get(), Source);
  TVXLExprToken* First = Token->Arg(0);
  // Each bound or list item is checked as if it were compared for equality with the first
  // argument, so X IN (1, 2) must allow both X = 1 and X = 2. The items are not checked against
  // one another.
  for (int32_t I = 1; I < Token->ArgCount(); ++I)
    CheckBinaryOperands(OperatorCode::Equal, 0, 0, First, Token->Arg(I));
  SetTokenType(Token, DataTypeBoolean, 0);
}

void TVXLExprValidater::ValidateContains(TVXLExprToken* Token) {
  TVXLExprToken* Column = Token->Arg(0);
  TVXLExprToken* Pattern = Token->Arg(1);
  ValidateToken(Column, Token);
  ValidateToken(Pattern, Token);
  if (IsDynamicParameter(Pattern)) TypeDynamicParameter(Pattern, DataTypeCharacter, SubTypeVarChar, 60);
  // The kind is checked before the index lookup, so HasTextIndex is asked only about a column
  // reference. An unindexed column is reported last, after the type errors.
  CheckKind(Column, {TokenKind::ColumnReference});
  CheckCharacter(Column);
  CheckCharacter(Pattern);
  SetTokenType(Token, DataTypeBoolean, 0);
  if (!HasTextIndex(Column))
    RaiseInvalidExpression(Column, "CONTAINS or DOES NOT CONTAIN can only be used with a text-indexed column");
}

// ---- Literals ----

void TVXLExprValidater::ValidateConstant(TVXLExprToken* Token) {
  const std::string& T = Token->Text;
  // The parser's type is taken as given, and for dates, times, timestamps and intervals the text
  // must also be readable as that type. For an interval the subtype decides which layout is
  // expected. Constants of other types pass without a look at their text.
  switch (Token->DataType) {
    case DataTypeDate:
      if (!IsDate(T)) RaiseExpectedTypes(Token, {DataTypeDate}, {0});
      break;
    case DataTypeTime:
      if (!IsTime(T)) RaiseExpectedTypes(Token, {DataTypeTime}, {0});
      break;
    case DataTypeTimestamp:
      if (!IsTimeStamp(T)) RaiseExpectedTypes(Token, {DataTypeTimestamp}, {0});
      break;
    case DataTypeYearMonthInterval:
      if (!IsYearMonthInterval(T, Token->SubType))
        RaiseExpectedTypes(Token, {DataTypeYearMonthInterval}, SubTypesOf(DataTypeYearMonthInterval));
      break;
    case DataTypeDayTimeInterval:
      if (!IsDayTimeInterval(T, Token->SubType))
        RaiseExpectedTypes(Token, {DataTypeDayTimeInterval}, SubTypesOf(DataTypeDayTimeInterval));
      break;
    default:
      break;
  }
}

// ---- Result lists ----

void TVXLExprValidater::ResolveResultType(int32_t StartIndex, TVXLExprToken* Token) {
  TVXLExprToken* Source = nullptr;
  for (int32_t I = StartIndex; I < Token->ArgCount() && !Source; ++I) {
    TVXLExprToken* A = Token->Arg(I);
    // NULL constants and parameters have no type of their own to offer, so the first other
    // argument becomes the source. In COALESCE(NULL, ?, Price) that is Price, and the parameter is
    // then typed from it.
    if (A && !A->IsNullConstant() && !IsDynamicParameter(A)) Source = A;
  }
  if (!Source) {
    // Without a source, a parameter is the more specific complaint and is reported first:
    // COALESCE(NULL, ?) says its type cannot be inferred, COALESCE(NULL, NULL) that a non-NULL
    // result is needed.
    for (int32_t I = StartIndex; I < Token->ArgCount(); ++I)
      if (IsDynamicParameter(Token->Arg(I))) RaiseInvalidExpression(Token->Arg(I), CannotInfer);
    RaiseInvalidExpression(Token->Arg(StartIndex) ? Token->Arg(StartIndex) : Token,
                           "at least one of the result expressions must be non-NULL");
  }
  for (int32_t I = StartIndex; I < Token->ArgCount(); ++I)
    if (IsDynamicParameter(Token->Arg(I))) TypeDynamicParameter(Token->Arg(I), Source);
  // Each result must fit the one before it; a NULL constant fits anything
  // and sets no target for the next one.
  const TVXLExprToken* Previous = nullptr;
  for (int32_t I = StartIndex; I < Token->ArgCount(); ++I) {
    TVXLExprToken* A = Token->Arg(I);
    if (!A || A->IsNullConstant()) continue;
    if (Previous) CheckAssignable(A, Previous);
    Previous = A;
  }
  // The result starts as the source and is widened by each argument in turn, so the order of
  // narrow and wide types does not matter: SMALLINT, INTEGER, FLOAT goes from SmallInt through
  // Integer to Float. Checking assignability first ensures that only types that fit together get
  // this far.
  Token->AssignTypeAttributes(*Source);
  for (int32_t I = StartIndex; I < Token->ArgCount(); ++I)
    if (Token->Arg(I)) WidenResultType(Token, Token->Arg(I));
}

// Changes Result only towards the wider type. A pair without a rule leaves it alone, so an Integer
// result stays Integer when a SmallInt follows.
void TVXLExprValidater::WidenResultType(TVXLExprToken* Result, const TVXLExprToken* Other) {
  const int32_t OT = Other->DataType;
  switch (Result->DataType) {
    case DataTypeCharacter:
      if (OT == DataTypeCharacter) {
        // Subtype and size widen separately: a CHAR of size 5 with a VARCHAR of size 3 gives a
        // VARCHAR of size 5.
        if (Result->SubType != SubTypeVarChar && Other->SubType == SubTypeVarChar) Result->SetSubType(SubTypeVarChar);
        if (Other->Size > Result->Size) Result->SetSize(Other->Size);
      } else if (OT == DataTypeLargeObject && Other->SubType == SubTypeCLOB) {
        Result->AssignTypeAttributes(*Other);
      }
      break;
    case DataTypeBytes:
      if (OT == DataTypeBytes) {
        if (Result->SubType == SubTypeByte && Other->SubType == SubTypeVarByte) Result->SetSubType(SubTypeVarByte);
        if (Other->Size > Result->Size) Result->SetSize(Other->Size);
      } else if (OT == DataTypeLargeObject) {
        Result->AssignTypeAttributes(*Other);
      }
      break;
    case DataTypeSmallInt:
      if (OT == DataTypeInteger || OT == DataTypeBigInt || OT == DataTypeFloat || OT == DataTypeDecimal)
        Result->AssignTypeAttributes(*Other);
      break;
    case DataTypeInteger:
      if (OT == DataTypeBigInt || OT == DataTypeFloat || OT == DataTypeDecimal) Result->AssignTypeAttributes(*Other);
      break;
    case DataTypeBigInt:
      if (OT == DataTypeFloat || OT == DataTypeDecimal) Result->AssignTypeAttributes(*Other);
      break;
    case DataTypeDecimal:
      // A Float replaces the decimal altogether, while any other type can only raise the scale:
      // scale 2 followed by scale 4 gives 4.
      if (OT == DataTypeFloat)
        Result->AssignTypeAttributes(*Other);
      else if (Other->Scale > Result->Scale)
        Result->SetScale(Other->Scale);
      break;
    default:
      break;
  }
}

void TVXLExprValidater::ValidateConditional(TVXLExprToken* Token) {
  switch (Token->Code) {
    case FunctionCode::If: {
      for (const auto& A : Token->Args()) ValidateToken(A.get(), Token);
      TVXLExprToken* Condition = Token->Arg(0);
      if (IsDynamicParameter(Condition)) TypeDynamicParameter(Condition, DataTypeBoolean, 0, 0);
      CheckBooleanOrInteger(Condition);
      // Starts at 1 because argument 0 is the condition, whose type has no bearing on the result.
      ResolveResultType(1, Token);
      break;
    }
    case FunctionCode::IfNull:
      for (const auto& A : Token->Args()) ValidateToken(A.get(), Token);
      ResolveResultType(1, Token);
      break;
    case FunctionCode::NullIf:
    case FunctionCode::Coalesce:
      for (const auto& A : Token->Args()) ValidateToken(A.get(), Token);
      ResolveResultType(0, Token);
      break;
    case FunctionCode::Case:
      ValidateToken(Token->Arg(0), Token);
      ValidateToken(Token->Arg(1), Token);
      if (!Token->Arg(1)) RaiseExpected(Token, "expression");
      // The second argument is the list of results, which has worked out its common type by the
      // time its validation returns, so CASE only copies it. The order of the calls above
      // therefore matters.
      Token->AssignTypeAttributes(*Token->Arg(1));
      break;
    case ClauseCode::CaseWhen:
      for (const auto& A : Token->Args()) {
        ValidateToken(A.get(), Token);
        if (IsDynamicParameter(A.get())) TypeDynamicParameter(A.get(), DataTypeBoolean, 0, 0);
        // Each WHEN condition is checked by itself; a parameter standing alone as one is made
        // Boolean first so that it passes.
        CheckBooleanOrInteger(A.get());
      }
      break;
    case ClauseCode::CaseThen:
      for (const auto& A : Token->Args()) ValidateToken(A.get(), Token);
      ResolveResultType(0, Token);
      break;
    default:
      break;
  }
}

// ---- CAST and data types ----

void TVXLExprValidater::ValidateCast(TVXLExprToken* Token) {
  TVXLExprToken* Source = Token->Arg(0);
  TVXLExprToken* Type = Token->Arg(1);
  if (!Source || !Type) RaiseExpected(Token, "expression");
  ValidateToken(Source, Token);
  // ResolveDataType reads this link to tell a cast from a declaration when it names the culprit in
  // an error, so it must be set before the call.
  Type->Parent = Token;
  ResolveDataType(Type);
  Token->AssignTypeAttributes(*Type);
  // The cast token already carries the target type, so it serves as the target here. A NULL
  // constant or a parameter has no source type to test and is accepted for any target.
  if (!Source->IsNullConstant() && !IsDynamicParameter(Source)) CheckCastable(Source, Token);
}

void TVXLExprValidater::ResolveDataType(TVXLExprToken* DataTypeToken) {
  // Reads the declared size from argument 0; without one the size stays as it is. The size must be
  // an integer literal that parses, and a negative value counts as 0.
  auto TakeSize = [this, DataTypeToken]() {
    TVXLExprToken* SizeArg = DataTypeToken->Arg(0);
    if (!SizeArg) return;
    SizeArg->Parent = DataTypeToken;
    CheckInteger(SizeArg);
    int64_t V = 0;
    if (SizeArg->Kind != TokenKind::Constant || !TryStrToInt64(SizeArg->Text, V))
      RaiseExpectedKinds(SizeArg, {TokenKind::Constant});
    // CAST names itself; a declaration or column definition names the type.
    const TVXLExprToken* Owner = DataTypeToken->Parent;
    if (Owner && Owner->Kind == TokenKind::Function && Owner->Code == FunctionCode::Cast)
      SetComputedSize(DataTypeToken, std::max<int64_t>(V, 0), "function", "CAST");
    else
      SetComputedSize(DataTypeToken, std::max<int64_t>(V, 0), "data type",
                      DataTypeName(DataTypeToken->DataType, DataTypeToken->SubType));
  };
  auto TakeCollation = [this, DataTypeToken]() {
    TVXLExprToken* Collation = DataTypeToken->Arg(1);
    if (!Collation) return;
    Collation->Parent = DataTypeToken;
    CheckObjectReference(Collation, TokenKind::Collation);
    DataTypeToken->Collation = Collation->Collation;
  };
  switch (DataTypeToken->DataType) {
    case DataTypeCharacter:
      // A GUID has a fixed length, so a declared size is not read for it, though a collation still
      // is.
      if (DataTypeToken->SubType == SubTypeGUID)
        DataTypeToken->SetSize(GUIDSize);
      else
        TakeSize();
      TakeCollation();
      break;
    case DataTypeBytes:
      TakeSize();
      break;
    case DataTypeLargeObject:
      if (DataTypeToken->SubType == SubTypeCLOB) TakeCollation();
      break;
    case DataTypeDecimal:
      // Argument 1 holds the scale here, while for character and CLOB types the same slot holds
      // the collation. Argument 0 is not read for a decimal.
      if (TVXLExprToken* ScaleArg = DataTypeToken->Arg(1)) {
        ScaleArg->Parent = DataTypeToken;
        CheckInteger(ScaleArg);
        int64_t V = 0;
        if (ScaleArg->Kind != TokenKind::Constant || !TryStrToInt64(ScaleArg->Text, V))
          RaiseExpectedKinds(ScaleArg, {TokenKind::Constant});
        // The value holds no more places: a larger scale would be kept as
        // 0 and round every value to a whole number. A definition stored
        // before this was refused keeps that scale 0 and keeps working.
        if (V > MaxDecimalScale && Expression && Expression->DeclaresTypes()) RaiseScaleTooLarge(DataTypeToken);
        // A scale above the maximum can still arrive here when the expression does not declare
        // types, so the value is clamped to the int32_t range before it is passed on.
        DataTypeToken->SetScale(ClampSize(V));
      }
      break;
    case DataTypeBoolean:
    case DataTypeSmallInt:
    case DataTypeInteger:
    case DataTypeBigInt:
    case DataTypeFloat:
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeTimestamp:
    case DataTypeYearMonthInterval:
    case DataTypeDayTimeInterval:
      break;
    default:
      RaiseInvalidExpression(DataTypeToken, "an invalid or unknown data type was specified");
  }
}

// ---- Condition mode ----

void TVXLExprValidater::MakeBooleanComparison(TVXLExprToken* Token) {
  const int32_t T = Token->DataType;
  // Values of other types are left unchanged, so the check that wants a condition can still reject
  // them under their own type.
  if (T != DataTypeBoolean && !IsIntegerType(T)) return;
  const TVXLExprToken* P = Token->Parent;
  // The rewrite applies only where the value itself is the condition: at the root, under a parent
  // of code 0, or under AND, OR or NOT. Active AND Qty > 5 becomes (Active = TRUE) AND Qty > 5,
  // while the Active in Active = Other is an ordinary operand and stays.
  if (P && P->Code != 0 && P->Code != OperatorCode::And && P->Code != OperatorCode::Not &&
      P->Code != OperatorCode::Or)
    return;
  // The token's node and children move into a new left operand; the token
  // itself becomes "<that> = TRUE" in place, so every pointer to it stays.
  auto Copy = std::make_unique<TVXLExprToken>();
  Copy->Assign(*Token);
  Copy->Parent = Token;
  Copy->Left = std::move(Token->Left);
  Copy->Right = std::move(Token->Right);
  // The children moved to a new owner, so their Parent links must follow; a climb from one of them
  // would otherwise skip the copy.
  if (Copy->Left) Copy->Left->Parent = Copy.get();
  if (Copy->Right) Copy->Right->Parent = Copy.get();
  Copy->SetArgCount(Token->ArgCount());
  // TakeArg empties a slot without shortening the list, so the count stays valid as the loop bound
  // and is set to 0 only afterwards.
  for (int32_t I = 0; I < Token->ArgCount(); ++I) {
    TVXLExprToken* A = Copy->SetArg(I, Token->TakeArg(I));
    if (A) A->Parent = Copy.get();
  }
  Token->SetArgCount(0);

  Token->Kind = TokenKind::BinaryOperator;
  Token->Code = OperatorCode::Equal;
  Token->Text.clear();
  Token->Name.clear();
  Token->SetAlias(std::string());
  Token->SetSchemaName(std::string());
  Token->SetDatabaseName(std::string());
  Token->SetDatabaseOpened(false);  // the mark went with the copy
  // The bindings now belong to the copy. Clearing them here keeps the comparison from looking like
  // a reference to the same table and column.
  Token->SetTableRef(nullptr);
  Token->SetJoinedTableRef(nullptr);
  Token->SetBoundObject(nullptr);
  Token->SetAux(0);
  Token->SetColumnNo(0);
  Token->SetColumnId(-1);
  Token->SetPartialLength(0);
  Token->Parenthesized = false;
  SetTokenType(Token, DataTypeBoolean, 0);

  // This constant does not go through ValidateToken, so its type and Parent are filled in by hand.
  // It borrows the position of the token it was made for, so an error raised at it still points
  // into the source text.
  auto True = NewToken(TokenKind::Constant, 0);
  True->Text = "TRUE";
  SetTokenType(True.get(), DataTypeBoolean, 0);
  True->Line = Token->Line;
  True->Column = Token->Column;
  True->Parent = Token;
  Token->Left = std::move(Copy);
  Token->Right = std::move(True);
}

}  // namespace vxl
