// Typing of the built-in functions and of calls of user-defined functions.
#include <limits>
#include <memory>

#include "foundation/vxlconvert.h"
#include "foundation/vxlerror.h"
#include "sql/vxlbuilder.h"
#include "foundation/vxlstring.h"
#include "sql/vxlcompiledexpr.h"
#include "sql/vxldatatype.h"
#include "sql/vxltreealgebra.h"
#include "sql/vxlvalidate.h"
#include "sql/vxlvalidateutil.h"

namespace vxl {

namespace {

// Gives each function call in an expression tree its result type, after validating its arguments
// and checking that their types suit the function. ValidateFunction switches on the function code:
// simple functions are typed in place, while aggregates, casts, conditionals and user-defined
// functions go to methods of their own. Arguments are validated before the call, because the
// checks and the result type read the type and size left on the argument tokens. Computed text
// sizes are held in 64 bits until SetComputedSize has accepted them.
constexpr int32_t VarChar = DataTypeCharacter;

// The size a constant argument gives: its integer value (0 when negative)
// times Factor, unclamped but held in 64 bits, for SetComputedSize to refuse
// a size whose storage leaves 32 bits. False when T is not an integer
// constant.
bool ConstantSize(const TVXLExprToken* T, int64_t Factor, int64_t& Size) {
  int64_t V = 0;
  // T may be null, as when SUBSTRING has no length argument. On false, Size is left untouched and
  // the callers keep the size they have already copied from the text argument.
  if (!T || T->Kind != TokenKind::Constant || !TryStrToInt64(T->Text, V)) return false;
  // A Factor of 0, from a text of size 0, has to leave here, since the next step divides by
  // Factor.
  if (V < 0 || Factor <= 0) {
    Size = 0;
    return true;
  }
  // The limit is tested by division because the product itself could overflow. A count of 3 with
  // Factor 20 gives 60; a product too large for 64 bits becomes the maximum, which is left for
  // SetComputedSize to refuse.
  Size = V > std::numeric_limits<int64_t>::max() / Factor ? std::numeric_limits<int64_t>::max() : V * Factor;
  return true;
}

// Names the function in size errors. User-defined functions share one code, so their name has to
// come from the token.
std::string FunctionName(const TVXLExprToken* Token) {
  return Token->Code == FunctionCode::UserDefined ? Token->Name.str() : FunctionCodeWord(Token->Code);
}

// What EXTRACT of each field accepts.
struct TExtractRule {
  TVXLCodeSet Types;
  TVXLCodeSet SubTypes;
};

// The labels here must match the EXTRACT cases in ValidateFunction: a code missing from this
// switch gets empty sets instead of a rule.
TExtractRule ExtractRule(uint8_t Code) {
  constexpr int32_t D = DataTypeDate, T = DataTypeTime, TS = DataTypeTimestamp, YM = DataTypeYearMonthInterval,
                    DT = DataTypeDayTimeInterval;
  switch (Code) {
    case FunctionCode::ExtractDay:
      return {{D, TS, DT}, {0, 128, 192, 224, 240, 248}};
    case FunctionCode::ExtractDayOfWeek:
    case FunctionCode::ExtractDayOfYear:
    case FunctionCode::ExtractWeek:
      // These fields need a calendar date, so neither times nor intervals are accepted.
      return {{D, TS}, {0}};
    case FunctionCode::ExtractHour:
      return {{T, TS, DT}, {0, 64, 96, 112, 120, 192, 224, 240, 248}};
    case FunctionCode::ExtractMinute:
      return {{T, TS, DT}, {0, 32, 48, 56, 96, 112, 120, 224, 240, 248}};
    case FunctionCode::ExtractMonth:
      return {{D, TS, YM}, {0, 2, 6}};
    case FunctionCode::ExtractMSecond:
      return {{T, TS, DT}, {0, 8, 24, 56, 120, 248}};
    case FunctionCode::ExtractSecond:
      return {{T, TS, DT}, {0, 16, 24, 48, 56, 112, 120, 240, 248}};
    case FunctionCode::ExtractYear:
      return {{D, TS, YM}, {0, 4, 6}};
    default:
      return {};
  }
}

}  // namespace

// Checks Size while it is still 64 bits wide, then narrows it. The token's data type and subtype
// must be set beforehand, because the error message names them.
void SetComputedSize(TVXLExprToken* Token, int64_t Size, const std::string& What, const std::string& Name) {
  if (!IsValidDeclaredSize(Size))
    RaiseVXLError(1011, "An error occurred with the %s %s (%s)",
                  {What, Name,
                   FormatVXLMessage("The value is out of the range of permissible values for the %s type",
                                    {DataTypeName(Token->DataType, Token->SubType)})});
  Token->SetSize(static_cast<int32_t>(Size));
}

// Validates one required argument and returns it. A dynamic parameter has no type of its own, so
// it takes the default the caller passes; a DefaultType of 0 leaves it as it is.
TVXLExprToken* TVXLExprValidater::ValidateArg(TVXLExprToken* Token, int32_t Index, int32_t DefaultType,
                                              int32_t DefaultSubType, int32_t DefaultSize) {
  TVXLExprToken* A = Token->Arg(Index);
  // A missing argument is an error here, so callers with an optional argument, such as ROUND or
  // SUBSTRING, test Token->Arg themselves before calling.
  if (!A) RaiseInvalidExpression(Token, "invalid number of parameters specified");
  ValidateToken(A, Token);
  if (DefaultType != 0 && IsDynamicParameter(A)) TypeDynamicParameter(A, DefaultType, DefaultSubType, DefaultSize);
  return A;
}

void TVXLExprValidater::ValidateFunction(TVXLExprToken* Token) {
  using namespace FunctionCode;
  bool BooleanCandidate = false;  // compared with TRUE in condition mode
  const uint8_t Code = Token->Code;
  switch (Code) {
    case Avg:
    case Count:
    case List:
    case Max:
    case Min:
    case RunSum:
    case StdDev:
    case Sum:
    case SumSquare:
      ValidateAggregate(Token);
      break;

    case Abs: {
      TVXLExprToken* A = ValidateArg(Token, 0, DataTypeFloat);
      CheckNumericOrInterval(A);
      Token->AssignTypeAttributes(*A);
      break;
    }
    case ACos:
    case ASin:
    case ATan:
    case Cos:
    case Cot:
    case Degrees:
    case Exp:
    case Log:
    case FunctionCode::Log10:
    case Radians:
    case Sin:
    case Sqrt:
    case Tan:
      CheckNumeric(ValidateArg(Token, 0, DataTypeFloat));
      SetTokenType(Token, DataTypeFloat, 0);
      break;
    case ATan2:
    case FunctionCode::Power:
      CheckNumeric(ValidateArg(Token, 0, DataTypeFloat));
      CheckNumeric(ValidateArg(Token, 1, DataTypeFloat));
      SetTokenType(Token, DataTypeFloat, 0);
      break;
    case Ceiling:
    case Floor:
    case Sign:
      CheckNumeric(ValidateArg(Token, 0, DataTypeFloat));
      SetTokenType(Token, DataTypeInteger, 0);
      break;
    case Pi:
      SetTokenType(Token, DataTypeFloat, 0);
      break;
    case Rand:
      // With a seed the result takes the type of that integer argument; without one it is a float.
      if (Token->Arg(0)) {
        TVXLExprToken* A = ValidateArg(Token, 0, DataTypeInteger);
        CheckInteger(A);
        Token->AssignTypeAttributes(*A);
      } else {
        SetTokenType(Token, DataTypeFloat, 0);
      }
      break;
    case Round:
    case Truncate: {
      TVXLExprToken* A = ValidateArg(Token, 0, DataTypeFloat);
      CheckNumeric(A);
      if (Token->Arg(1)) CheckInteger(ValidateArg(Token, 1, DataTypeInteger));
      // The result keeps the type of the first argument; the optional second one has no influence
      // on it.
      Token->AssignTypeAttributes(*A);
      break;
    }

    case Concat: {
      TVXLExprToken* A = ValidateArg(Token, 0, VarChar, SubTypeVarChar, 60);
      TVXLExprToken* B = ValidateArg(Token, 1, VarChar, SubTypeVarChar, 60);
      CheckCharacter(A);
      CheckCharacter(B);
      // Typed by the rules of the + operator, so that both ways of joining text give the same type
      // and subtype.
      SetTokenType(Token, BinaryResultType(OperatorCode::Add, A->DataType, A->SubType, B->DataType, B->SubType),
                   BinaryResultSubType(OperatorCode::Add, A->DataType, A->SubType, B->DataType, B->SubType));
      // As for the + operator, the text keeps the first operand's collation.
      Token->Collation = BinaryResultCollation(OperatorCode::Add, A, B);
      // Widening the first size makes the whole sum 64-bit, so two large sizes cannot overflow
      // before the check. Sizes 60 and 20 give 80.
      SetComputedSize(Token, int64_t{A->Size} + B->Size, "function", FunctionName(Token));
      break;
    }
    case Left:
    case Right: {
      TVXLExprToken* A = ValidateArg(Token, 0, VarChar, SubTypeVarChar, 60);
      TVXLExprToken* N = ValidateArg(Token, 1, DataTypeInteger);
      CheckCharacter(A);
      CheckInteger(N);
      Token->AssignTypeAttributes(*A);
      int64_t Size = 0;
      // A constant count fixes the size: LEFT(x, 10) gets 10. With any other count the size copied
      // from the text stays.
      if (ConstantSize(N, 1, Size)) SetComputedSize(Token, Size, "function", FunctionName(Token));
      break;
    }
    case Length:
      CheckCharacterOrLOB(ValidateArg(Token, 0, VarChar, SubTypeVarChar, 60));
      SetTokenType(Token, DataTypeInteger, 0);
      break;
    case Lower:
    case Upper: {
      TVXLExprToken* A = ValidateArg(Token, 0, VarChar, SubTypeVarChar, 60);
      CheckCharacter(A);
      Token->AssignTypeAttributes(*A);
      break;
    }
    case Occurs:
    case Pos:
      CheckCharacter(ValidateArg(Token, 0, VarChar, SubTypeVarChar, 60));
      CheckCharacter(ValidateArg(Token, 1, VarChar, SubTypeVarChar, 60));
      SetTokenType(Token, DataTypeInteger, 0);
      break;
    case Repeat: {
      TVXLExprToken* A = ValidateArg(Token, 0, VarChar, SubTypeVarChar, 60);
      TVXLExprToken* N = ValidateArg(Token, 1, DataTypeInteger);
      CheckCharacter(A);
      CheckInteger(N);
      Token->AssignTypeAttributes(*A);
      int64_t Size = 0;
      // The factor is the size of the repeated text: size 20 repeated 3 times gives 60.
      if (ConstantSize(N, A->Size, Size)) SetComputedSize(Token, Size, "function", FunctionName(Token));
      break;
    }
    case Replace: {
      for (int32_t I = 0; I < 3; ++I) CheckCharacter(ValidateArg(Token, I, VarChar, SubTypeVarChar, 60));
      // Read only after the loop, which has validated the third argument and typed it if it is a
      // dynamic parameter.
      Token->AssignTypeAttributes(*Token->Arg(2));
      break;
    }
    case Substring: {
      TVXLExprToken* A = ValidateArg(Token, 0, VarChar, SubTypeVarChar, 60);
      CheckCharacter(A);
      CheckInteger(ValidateArg(Token, 1, DataTypeInteger));
      // Fetched directly because it is optional. When it is null, ConstantSize returns false and
      // the result keeps the size of the source text.
      TVXLExprToken* Length = Token->Arg(2);
      if (Length) CheckInteger(ValidateArg(Token, 2, DataTypeInteger));
      Token->AssignTypeAttributes(*A);
      int64_t Size = 0;
      if (ConstantSize(Length, 1, Size)) SetComputedSize(Token, Size, "function", FunctionName(Token));
      break;
    }
    case TrimBoth:
    case TrimLeading:
    case TrimTrailing: {
      // The trim character comes first and the text second. The default size of 1 holds a dynamic
      // parameter to the single character that CheckTrimCharacter demands of a constant.
      TVXLExprToken* C = ValidateArg(Token, 0, VarChar, SubTypeVarChar, 1);
      TVXLExprToken* S = ValidateArg(Token, 1, VarChar, SubTypeVarChar, 60);
      CheckTrimCharacter(C);
      CheckCharacter(C);
      CheckCharacter(S);
      Token->AssignTypeAttributes(*S);
      break;
    }

    case ExtractDay:
    case ExtractDayOfWeek:
    case ExtractDayOfYear:
    case ExtractHour:
    case ExtractMinute:
    case ExtractMonth:
    case ExtractMSecond:
    case ExtractSecond:
    case ExtractWeek:
    case ExtractYear: {
      const TExtractRule Rule = ExtractRule(Code);
      // Timestamp is among the types of each EXTRACT rule, so it can serve as the default for a
      // dynamic parameter whatever the field.
      CheckType(ValidateArg(Token, 0, DataTypeTimestamp), Rule.Types, Rule.SubTypes);
      SetTokenType(Token, DataTypeInteger, 0);
      break;
    }

    case Cast:
      ValidateCast(Token);
      break;
    case Coalesce:
    case Case:
    case IfNull:
    case If:
      ValidateConditional(Token);
      BooleanCandidate = true;
      break;
    case NullIf:
    // The parts of a CASE go through the same method as the CASE itself, but are not candidates
    // for the comparison with TRUE; that is made for the whole CASE.
    case ClauseCode::CaseWhen:
    case ClauseCode::CaseThen:
      ValidateConditional(Token);
      break;

    case Exists: {
      TVXLExprToken* Q = Token->Arg(0);
      ValidateToken(Q, Token);
      CheckKind(Q, {TokenKind::Query});
      SetTokenType(Token, DataTypeBoolean, 0);
      BooleanCandidate = true;
      break;
    }
    // Only the argument is validated; the type already on the token is left alone.
    case Bof:
    case Eof:
    case RowCount:
    case RowsAffected:
    case Sensitive:
      ValidateToken(Token->Arg(0), Token);
      break;
    case Aborted:
    case LoadingUpdates:
      BooleanCandidate = true;
      break;
    // Nothing is validated or typed here: the token keeps the type it already carries.
    case CurrentDatabase:
    case FunctionCode::CurrentDate:
    case CurrentGUID:
    case FunctionCode::CurrentTime:
    case CurrentTimestamp:
    case CurrentUser:
    case CurrentVersion:
    case ErrorCode:
    case ErrorMsg:
      break;

    case UserDefined:
      ValidateUserFunction(Token);
      BooleanCandidate = true;
      break;

    default:
      for (const auto& A : Token->Args()) ValidateToken(A.get(), Token);
      break;
  }
  // Cases must leave the switch by break, not return, or the call would miss this registration and
  // the boolean step after it.
  Expression->NoteFunctionReference(Token);
  // Comes last, when the call has its final type and has been noted.
  if (BooleanCandidate && ConditionMode) MakeBooleanComparison(Token);
}

void TVXLExprValidater::ValidateAggregate(TVXLExprToken* Token) {
  // Validated before the switch because nearly all results depend on its type. Even COUNT, which
  // ignores that type, must have an argument.
  TVXLExprToken* A = ValidateArg(Token, 0);
  switch (Token->Code) {
    case FunctionCode::Avg:
      // The average is computed from a SUM companion, which adds numbers and
      // intervals only; a date here would fail on that companion instead.
      CheckNumericOrInterval(A);
      Token->AssignTypeAttributes(*A);
      break;
    case FunctionCode::Count:
      SetTokenType(Token, DataTypeInteger, 0);
      break;
    case FunctionCode::List:
      CheckCharacter(A);
      if (Token->Arg(1)) CheckCharacter(ValidateArg(Token, 1));
      SetTokenType(Token, DataTypeLargeObject, SubTypeCLOB);
      break;
    case FunctionCode::Max:
    case FunctionCode::Min:
      CheckNotLOB(A);
      Token->AssignTypeAttributes(*A);
      break;
    case FunctionCode::RunSum:
    case FunctionCode::Sum:
      CheckNumericOrInterval(A);
      // The total is widened one step to make room for many rows: SMALLINT sums to INTEGER and
      // INTEGER to BIGINT. Other types, BIGINT included, keep their own.
      if (A->DataType == DataTypeSmallInt)
        SetTokenType(Token, DataTypeInteger, 0);
      else if (A->DataType == DataTypeInteger)
        SetTokenType(Token, DataTypeBigInt, 0);
      else
        Token->AssignTypeAttributes(*A);
      break;
    case FunctionCode::StdDev:
      CheckNumeric(A);
      SetTokenType(Token, DataTypeFloat, 0);
      break;
    case FunctionCode::SumSquare:
      // Only made by the STDDEV rewrite, over its numeric argument.
      CheckNumeric(A);
      SetTokenType(Token, DataTypeFloat, 0);
      break;
    default:
      break;
  }
}

void TVXLExprValidater::CheckTrimCharacter(TVXLExprToken* Token) {
  // The value of a dynamic parameter is not known during validation, so its length cannot be
  // tested here.
  if (IsDynamicParameter(Token)) return;
  // The kind is checked first, so that the text measured next is that of a constant. Both '' and
  // 'ab' are refused.
  CheckKind(Token, {TokenKind::Constant});
  if (Token->Text.size() != 1) RaiseInvalidExpression(Token, "only a single character allowed");
}

void TVXLExprValidater::ValidateUserFunction(TVXLExprToken* Token) {
  // A function calling itself uses its own parameter list and result type:
  // it need not exist in the catalog yet.
  TVXLExprToken* Routine = FindEnclosingRoutine(Token);
  // The kind is compared as well as the name, so an enclosing routine of another kind with the
  // same name does not count as recursion.
  const bool Recursive = Routine && Routine->Kind == TokenKind::FunctionName && SameText(Routine->Name, Token->Name);
  if (Recursive) {
    const TVXLExprToken* Results = Routine->Arg(2);
    if (const TVXLExprToken* Result = Results ? Results->Arg(0) : nullptr) Token->AssignTypeAttributes(*Result);
  } else {
    OpenDatabaseOnce(Token);
    CheckObjectReference(Token, TokenKind::Function);
  }
  // All arguments are validated before the loop below, which needs their types to compare them
  // with the parameters.
  for (const auto& A : Token->Args()) ValidateToken(A.get(), Token);
  // Owns the parameter last fetched from the catalog. The pointer returned by Parameter is
  // therefore valid only until the next call; in the recursive case it comes from the routine's
  // own parameter list instead.
  std::unique_ptr<TVXLExprToken> Fetched;
  auto Parameter = [&](int32_t Index) -> TVXLExprToken* {
    if (Recursive) return GetOwnParameter(Routine, Index);
    Fetched = Expression->GetFunctionParam(Token->Name, Index);
    return Fetched.get();
  };
  if (Token->ArgCount() == 0) {
    // A call without arguments is valid only if the function has no first parameter.
    if (Parameter(0)) RaiseInvalidExpression(Token, "invalid number of parameters specified");
    return;
  }
  for (int32_t I = 0; I < Token->ArgCount(); ++I) {
    TVXLExprToken* A = Token->Arg(I);
    TVXLExprToken* Param = Parameter(I);
    // Reached when there are more arguments than parameters. The error points at the surplus
    // argument, or at the call itself when that argument is null.
    if (!Param) RaiseInvalidExpression(A ? A : Token, "invalid number of parameters specified");
    if (!A) continue;
    // A dynamic parameter takes its type from the declared parameter, not from a fixed default as
    // in ValidateArg, and must have it before the assignment check.
    if (IsDynamicParameter(A)) TypeDynamicParameter(A, Param);
    CheckAssignable(A, Param);
  }
}

}  // namespace vxl
