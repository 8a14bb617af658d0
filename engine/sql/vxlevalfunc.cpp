// The evaluator's built-in scalar functions: numeric, string, date and time,
// conditional and conversion functions, and RAND with its generator.
//
// Unless a function says otherwise its arguments are all evaluated first and
// a NULL argument makes the result NULL. A "read as integer" or "read as
// text" argument that is NULL reads as 0 or the empty text.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <optional>
#include <string>

#include "foundation/vxlcollation.h"
#include "foundation/vxldatetime.h"
#include "foundation/vxlmath.h"
#include "foundation/vxlstring.h"
#include "sql/vxleval.h"
#include "sql/vxlevalutil.h"

namespace vxl {

using namespace evalutil;

namespace {

constexpr double PiValue = 3.141592653589793;

}  // namespace

// Evaluates every argument present even after a NULL has been found, so an error in a later
// argument still surfaces. An absent argument is skipped and does not count as NULL, which is why
// some callers test their argument pointer as well. Callers that ignore the result still need the
// call, because they read the argument values through ValueOf afterwards.
bool TVXLExprEvaluator::EvaluateArgs(TVXLExprToken* Token) {
  bool AnyNull = false;
  for (const auto& Arg : Token->Args())
    if (Arg && EvaluateIsNull(Arg.get())) AnyNull = true;
  return AnyNull;
}

// ---- Numeric functions ----

void TVXLExprEvaluator::EvaluateAbs(TVXLExprToken* Token) {
  TVXLExprToken* X = Token->Arg(0);
  TVXLValue& Result = ValueOf(Token);
  if (EvaluateIsNull(X)) {
    Result.SetNull(true);
    return;
  }
  // The integer callable works through WrapAbs, so the smallest value of a width comes back
  // unchanged instead of overflowing: a 16-bit -32768 stays -32768.
  StoreSignChange(X, Result, [](auto V) { return WrapAbs(V); }, [](double V) { return std::fabs(V); });
}

// Computes one-argument functions in Extended and leaves the narrowing to StoreFloat. A code the
// switch does not know gives NULL.
void TVXLExprEvaluator::EvaluateFloatFunction(TVXLExprToken* Token) {
  TVXLExprToken* X = Token->Arg(0);
  TVXLValue& Result = ValueOf(Token);
  if (EvaluateIsNull(X)) {
    Result.SetNull(true);
    return;
  }
  const Extended V = ValueOf(X).GetAsFloat();
  Extended R = 0;
  // These answer NULL where the computation has no result; the others raise.
  bool NullOnFailure = false;
  switch (Token->Code) {
    case FunctionCode::ACos: R = ArcCosine(V); NullOnFailure = true; break;
    case FunctionCode::ASin: R = ArcSine(V); NullOnFailure = true; break;
    case FunctionCode::ATan: R = std::atan(V); break;
    case FunctionCode::Cos: R = std::cos(V); break;
    case FunctionCode::Cot: R = Cotangent(V); NullOnFailure = true; break;
    case FunctionCode::Degrees: R = RadiansToDegrees(V); break;
    case FunctionCode::Exp: R = std::exp(V); NullOnFailure = true; break;
    case FunctionCode::Log: R = std::log(V); NullOnFailure = true; break;
    case FunctionCode::Log10: R = Log10(V); NullOnFailure = true; break;
    case FunctionCode::Radians: R = DegreesToRadians(V); break;
    case FunctionCode::Sin: R = std::sin(V); break;
    case FunctionCode::Sqrt: R = std::sqrt(V); break;
    case FunctionCode::Tan: R = Tangent(V); break;
    default: Result.SetNull(true); return;
  }
  // NaN needs its own test because NaN > DBL_MAX is false. The bound is the largest double even
  // though R is an Extended, so a value that only a wider type could hold counts as a failure too.
  // LOG(0) yields minus infinity, whose magnitude exceeds the bound, and so gives NULL; SQRT(-1)
  // yields NaN but does not set the flag, so it goes on to StoreFloat.
  if (NullOnFailure && (std::isnan(R) || std::fabs(R) > static_cast<Extended>(DBL_MAX))) {
    Result.SetNull(true);
    return;
  }
  StoreFloat(Token, R);
}

void TVXLExprEvaluator::EvaluateTwoFloatFunction(TVXLExprToken* Token) {
  // The arguments are evaluated before they are counted, so a call with one argument still runs it
  // and then gives NULL.
  if (EvaluateArgs(Token) || Token->ArgCount() < 2) {
    ValueOf(Token).SetNull(true);
    return;
  }
  const Extended A = ValueOf(Token->Arg(0)).GetAsFloat();
  const Extended B = ValueOf(Token->Arg(1)).GetAsFloat();
  StoreFloat(Token, Token->Code == FunctionCode::ATan2 ? ArcTangent2(A, B) : Power(A, B));
}

void TVXLExprEvaluator::EvaluateCeilingFloor(TVXLExprToken* Token) {
  TVXLExprToken* X = Token->Arg(0);
  TVXLValue& Result = ValueOf(Token);
  if (EvaluateIsNull(X)) {
    Result.SetNull(true);
    return;
  }
  const Extended V = ValueOf(X).GetAsFloat();
  int64_t R = 0;
  // The kernels report false for NaN and for results beyond 64 bits, so CEILING(1E30) raises
  // instead of storing a meaningless integer. For negatives the direction matters: CEILING(-1.5)
  // is -1 and FLOOR(-1.5) is -2.
  const bool Ok = Token->Code == FunctionCode::Ceiling ? CeilToInt64(V, R) : FloorToInt64(V, R);
  if (!Ok) RaiseArithmeticError(DescribeOperands(Token), "Invalid floating point operation");
  // Stored as a 64-bit integer: an Integer result range-checks it.
  Result.SetAsLargeInt(R);
}

void TVXLExprEvaluator::EvaluatePi(TVXLExprToken* Token) { ValueOf(Token).SetAsFloat(PiValue); }

// The argument picks both the range and the stored type: NULL gives a float in [0, 1), a value N
// gives an integer in [0, N). Either form advances the one process-wide generator, even when N is
// below 1 and the answer is 0. From seed 0 the first step gives seed 1, so a first draw with N =
// 100 is (1 × 100) >> 32 = 0.
void TVXLExprEvaluator::EvaluateRand(TVXLExprToken* Token) {
  TVXLExprToken* X = Token->Arg(0);
  if (EvaluateIsNull(X))
    ValueOf(Token).SetAsFloat(TVXLRandomGenerator::NextFloat());
  else
    ValueOf(Token).SetAsInteger(TVXLRandomGenerator::NextInteger(ValueOf(X).GetAsInteger()));
}

void TVXLExprEvaluator::EvaluateRoundTruncate(TVXLExprToken* Token) {
  TVXLValue& Result = ValueOf(Token);
  // A NULL place count makes the result NULL just as a NULL number does. The pointer test is
  // separate because EvaluateArgs passes over an absent argument without reporting it.
  if (EvaluateArgs(Token) || !Token->Arg(0)) {
    Result.SetNull(true);
    return;
  }
  TVXLExprToken* X = Token->Arg(0);
  TVXLValue& V = ValueOf(X);
  const int32_t Places = IntegerOfToken(Token->Arg(1));
  const bool Round = Token->Code == FunctionCode::Round;
  // The declared type of the argument selects the arithmetic. Integers are stored unchanged
  // whatever the place count, so ROUND(1250, -2) is 1250. DECIMAL is rounded on its raw scaled
  // value and does not pass through floating point.
  switch (X->DataType) {
    case DataTypeSmallInt:
    case DataTypeInteger:
    case DataTypeBigInt: Result.SetAsLargeInt(V.GetAsLargeInt()); break;
    case DataTypeFloat: {
      const Extended F = V.GetAsFloat();
      StoreFloat(Token, Round ? RoundFloat(Places, F) : TruncFloat(Places, F));
      break;
    }
    case DataTypeDecimal: {
      const Decimal D = V.GetAsDecimal();
      Result.SetAsDecimal(Round ? RoundCurrency(Places, D) : TruncCurrency(Places, D));
      break;
    }
    default: Result.SetNull(true); break;
  }
}

void TVXLExprEvaluator::EvaluateSign(TVXLExprToken* Token) {
  TVXLExprToken* X = Token->Arg(0);
  if (EvaluateIsNull(X)) {
    ValueOf(Token).SetNull(true);
    return;
  }
  const double V = ValueOf(X).GetAsFloat();
  // NaN fails both comparisons and therefore gives 0.
  ValueOf(Token).SetAsInteger(V < 0 ? -1 : (V > 0 ? 1 : 0));
}

// ---- String functions ----

void TVXLExprEvaluator::EvaluateConcat(TVXLExprToken* Token) {
  TVXLExprToken* A = Token->Arg(0);
  TVXLExprToken* B = Token->Arg(1);
  // The second argument is evaluated only when the first is not NULL; either
  // NULL gives the empty text.
  if (EvaluateIsNull(A) || EvaluateIsNull(B)) {
    ValueOf(Token).SetAsString("");
    return;
  }
  // The same routine serves the + operator on texts. It copies both sides, so the arguments keep
  // their values. The two differ on NULL: the operator gives NULL where this function gives the
  // empty text.
  StoreConcatenation(ValueOf(Token), ValueOf(A), ValueOf(B));
}

void TVXLExprEvaluator::EvaluateLeftRight(TVXLExprToken* Token) {
  // The result is ignored on purpose: only a NULL text makes the answer NULL. A NULL count reads
  // as 0 and gives the empty text.
  EvaluateArgs(Token);
  TVXLExprToken* X = Token->Arg(0);
  if (!X || ValueOf(X).GetIsNull()) {
    ValueOf(Token).SetNull(true);
    return;
  }
  // The clamp must come before the cast to size_t below. A count of -1 would otherwise become a
  // huge unsigned number and LEFT would return the whole text.
  const int32_t N = std::max(0, IntegerOfToken(Token->Arg(1)));
  // Scratch has to live as long as S, since the view may point into it.
  std::string Scratch;
  const std::string_view S = TextOf(ValueOf(X), Scratch);
  if (Token->Code == FunctionCode::Left)
    ValueOf(Token).SetAsString(S.substr(0, std::min<size_t>(S.size(), static_cast<size_t>(N))));
  else
    ValueOf(Token).SetAsString(RightStr(S, N));
}

void TVXLExprEvaluator::EvaluateLength(TVXLExprToken* Token) {
  TVXLExprToken* X = Token->Arg(0);
  // Unlike its neighbours, this answers 0 for a NULL argument, not NULL.
  ValueOf(Token).SetAsInteger(EvaluateIsNull(X) ? 0 : ValueOf(X).GetLength());
}

void TVXLExprEvaluator::EvaluateCaseMapping(TVXLExprToken* Token) {
  TVXLExprToken* X = Token->Arg(0);
  if (EvaluateIsNull(X)) {
    ValueOf(Token).SetNull(true);
    return;
  }
  std::string Scratch;
  const std::string_view S = TextOf(ValueOf(X), Scratch);
  // The mapping follows the collation of the argument, not that of the result token.
  const auto Collation = static_cast<uint32_t>(X->Collation);
  ValueOf(Token).SetAsString(Token->Code == FunctionCode::Lower ? LowerCaseCollated(Collation, S)
                                                                : UpperCaseCollated(Collation, S));
}

// Argument 0 is the text sought and argument 1 the text searched. A NULL searched text gives 0,
// not NULL, and a NULL sought text is read as empty.
void TVXLExprEvaluator::EvaluateSearch(TVXLExprToken* Token) {
  EvaluateArgs(Token);
  TVXLExprToken* Searched = Token->Arg(1);
  if (!Searched || ValueOf(Searched).GetIsNull()) {
    ValueOf(Token).SetAsInteger(0);
    return;
  }
  const std::string Sub = TextOfToken(Token->Arg(0));
  std::string Scratch;
  const std::string_view S = TextOf(ValueOf(Searched), Scratch);
  ValueOf(Token).SetAsInteger(Token->Code == FunctionCode::Occurs ? CountOccurrences(Sub, S) : PosText(Sub, S));
}

void TVXLExprEvaluator::EvaluateRepeat(TVXLExprToken* Token) {
  EvaluateArgs(Token);
  TVXLExprToken* X = Token->Arg(0);
  TVXLValue& Result = ValueOf(Token);
  if (!X || ValueOf(X).GetIsNull()) {
    Result.SetNull(true);
    return;
  }
  // A negative count becomes 0 and gives an empty text. The length check below multiplies in 64
  // bits, so 100,000 characters repeated 50,000 times is seen as 5,000,000,000 and not as a
  // wrapped 32-bit number.
  const int32_t N = std::max(0, IntegerOfToken(Token->Arg(1)));
  std::string Scratch;
  const std::string_view S = TextOf(ValueOf(X), Scratch);
  // A text longer than a value can hold is refused before it is built.
  if (!IsValidDeclaredSize(static_cast<int64_t>(S.size()) * N)) RaiseResultRangeError(Token);
  // Sized by a constant count, the text fits; a count read from a row may
  // make it longer than the argument's size.
  SetSizedText(Token, RepeatText(S, N));
}

// Stores Text within the size declared for the token; a Size of 0 or less sets no limit here.
// EvaluateRepeat and EvaluateReplace both end in it because their results can outgrow the
// argument.
void TVXLExprEvaluator::SetSizedText(TVXLExprToken* Token, std::string Text) {
  TVXLValue& Result = ValueOf(Token);
  if (Token->Size > 0 && Text.size() > static_cast<size_t>(Token->Size)) {
    // The test is on TrimmedLength, not on the full size, so a text that is too long only by what
    // trimming removes is cut without an error. It must precede the resize, which would discard
    // the characters the error is about.
    if (TrimmedLength(Text) > Token->Size) Result.RaiseTruncationError(Text, true);
    Text.resize(static_cast<size_t>(Token->Size));
  }
  Result.SetAsString(Text);
}

// Argument 0 is the text to find, argument 1 its replacement and argument 2 the text worked on.
// Only a NULL in the last makes the result NULL; the other two read as empty texts.
void TVXLExprEvaluator::EvaluateReplace(TVXLExprToken* Token) {
  EvaluateArgs(Token);
  TVXLExprToken* Searched = Token->Arg(2);
  if (!Searched || ValueOf(Searched).GetIsNull()) {
    ValueOf(Token).SetNull(true);
    return;
  }
  std::string Scratch;
  const std::string_view S = TextOf(ValueOf(Searched), Scratch);
  // The result has the searched text's size (longer replacements may not
  // fit it).
  SetSizedText(Token, ReplaceText(S, TextOfToken(Token->Arg(0)), TextOfToken(Token->Arg(1)), false));
}

void TVXLExprEvaluator::EvaluateSubstring(TVXLExprToken* Token) {
  EvaluateArgs(Token);
  TVXLExprToken* X = Token->Arg(0);
  if (!X || ValueOf(X).GetIsNull()) {
    ValueOf(Token).SetNull(true);
    return;
  }
  // A fixed-length text is read as held and the blanks that complete it:
  // only the characters taken are spelled out, whatever its declared length.
  std::string Scratch;
  TVXLValue& Text = ValueOf(X);
  TVXLValue::TVXLHeldText T;
  if (IsTextType(Text.GetDataType(), Text.GetSubType()))
    T = Text.GetRawTextHeld(Scratch);
  else
    T.Held = TextOf(Text, Scratch);
  const int64_t Held = static_cast<int64_t>(T.Held.size());
  const int64_t Size = T.Size();
  // A start below 1 is moved to 1 and the length is not shortened to match, so start -3 with
  // length 2 takes the first two characters.
  const int64_t Start = std::max(1, IntegerOfToken(Token->Arg(1)));
  // Without a third argument the length is whatever remains from Start. It goes negative when
  // Start lies past the end, and the next line turns that into 0.
  int64_t Length = Token->Arg(2) ? IntegerOfToken(Token->Arg(2)) : Size - Start + 1;
  if (Length < 0) Length = 0;
  if (Start > Size) {
    ValueOf(Token).SetAsString("");
    return;
  }
  // Length is compared with what remains instead of being added to Start, and Start is at most
  // Size here, so Count cannot be negative.
  const int64_t Count = std::min(Length, Size - Start + 1);
  // Take a text of declared length 10 that holds "abc" and 7 blanks. Start 2 with length 2 ends at
  // position 3, inside the held part, and is a plain substring, "bc". Start 2 with length 4 ends
  // at position 5, so Spell has to write out the blanks, giving "bc" and two blanks.
  if (Start - 1 + Count <= Held) {
    ValueOf(Token).SetAsString(T.Held.substr(static_cast<size_t>(Start - 1), static_cast<size_t>(Count)));
    return;
  }
  ValueOf(Token).SetAsString(T.Spell(Start - 1, Count));
}

void TVXLExprEvaluator::EvaluateTrim(TVXLExprToken* Token) {
  EvaluateArgs(Token);
  TVXLExprToken* Text = Token->Arg(1);
  if (!Text || ValueOf(Text).GetIsNull()) {
    ValueOf(Token).SetNull(true);
    return;
  }
  // An empty trim argument has no character: the text is left as it is.
  const std::optional<char> C = FirstChar(TextOfToken(Token->Arg(0)));
  std::string Scratch;
  const std::string_view S = TextOf(ValueOf(Text), Scratch);
  // Any code other than the leading and trailing ones trims both ends.
  switch (Token->Code) {
    case FunctionCode::TrimLeading: ValueOf(Token).SetAsString(TrimLeftChar(S, C)); break;
    case FunctionCode::TrimTrailing: ValueOf(Token).SetAsString(TrimRightChar(S, C)); break;
    default: ValueOf(Token).SetAsString(TrimChar(S, C)); break;
  }
}

// ---- Date and time functions ----

void TVXLExprEvaluator::EvaluateCurrentDateTime(TVXLExprToken* Token) {
  // An argument is the UTC option; it is not evaluated.
  const bool UTC = Token->ArgCount() >= 1;
  switch (Token->Code) {
    case FunctionCode::CurrentDate: ValueOf(Token).SetAsDate(CurrentDate(UTC)); break;
    case FunctionCode::CurrentTime: ValueOf(Token).SetAsTime(CurrentTime(UTC)); break;
    default: ValueOf(Token).SetAsTimestamp(CurrentTimeStamp(UTC)); break;
  }
}

void TVXLExprEvaluator::EvaluateCurrentGUID(TVXLExprToken* Token) { ValueOf(Token).SetAsString(NewGUIDString()); }

void TVXLExprEvaluator::EvaluateExtract(TVXLExprToken* Token) {
  TVXLExprToken* X = Token->Arg(0);
  TVXLValue& Result = ValueOf(Token);
  if (EvaluateIsNull(X)) {
    Result.SetNull(true);
    return;
  }
  TVXLValue& V = ValueOf(X);
  const int32_t T = X->DataType;
  const int32_t S = X->SubType;
  const bool OfDate = T == DataTypeDate || T == DataTypeTimestamp;
  const bool OfTime = T == DataTypeTime || T == DataTypeTimestamp;
  // Both decoders are lambdas so that an interval is decoded only in a case that has already
  // checked its type; S tells them which units the count is made of.
  auto DayTime = [&] { return DecodeDayTimeInterval(S, V.GetAsDayTimeInterval()); };
  auto YearMonth = [&] { return DecodeYearMonthInterval(V.GetAsYearMonthInterval(), S); };
  std::optional<int64_t> R;
  switch (Token->Code) {
    case FunctionCode::ExtractDay:
      if (OfDate) R = DecodeDate(V.GetAsDate()).Day;
      else if (T == DataTypeDayTimeInterval) R = DayTime().Days;
      break;
    // The day of week, day of year and week cases read the value as a date without looking at T,
    // so they always set R.
    case FunctionCode::ExtractDayOfWeek: R = DayOfWeek(V.GetAsDate()); break;
    case FunctionCode::ExtractDayOfYear: R = DayOfYear(V.GetAsDate()); break;
    case FunctionCode::ExtractWeek: R = WeekOfYear(V.GetAsDate()); break;
    case FunctionCode::ExtractHour:
      if (OfTime) R = DecodeTime(V.GetAsTime()).Hour;
      else if (T == DataTypeDayTimeInterval) R = DayTime().Hours;
      break;
    case FunctionCode::ExtractMinute:
      if (OfTime) R = DecodeTime(V.GetAsTime()).Minute;
      else if (T == DataTypeDayTimeInterval) R = DayTime().Minutes;
      break;
    case FunctionCode::ExtractSecond:
      if (OfTime) R = DecodeTime(V.GetAsTime()).Second;
      else if (T == DataTypeDayTimeInterval) R = DayTime().Seconds;
      break;
    case FunctionCode::ExtractMSecond:
      if (OfTime) R = DecodeTime(V.GetAsTime()).MSecond;
      else if (T == DataTypeDayTimeInterval) R = DayTime().MSeconds;
      break;
    case FunctionCode::ExtractMonth:
      if (OfDate) R = DecodeDate(V.GetAsDate()).Month;
      else if (T == DataTypeYearMonthInterval) R = YearMonth().Months;
      break;
    case FunctionCode::ExtractYear:
      if (OfDate) R = DecodeDate(V.GetAsDate()).Year;
      else if (T == DataTypeYearMonthInterval) R = YearMonth().Years;
      break;
    default: break;
  }
  // A type the part does not apply to has no answer.
  if (R)
    Result.SetAsLargeInt(*R);
  else
    Result.SetNull(true);
}

// ---- Conditional and conversion functions ----

void TVXLExprEvaluator::TakeResult(TVXLExprToken* Token, TVXLExprToken* Source) {
  // Source is evaluated here and not by the callers, which is what keeps the branches that IF,
  // IFNULL and CASE do not choose from running.
  if (EvaluateIsNull(Source))
    ValueOf(Token).SetNull(true);
  else
    ValueOf(Token).Assign(ValueOf(Source));
}

// There is no conversion code here: the cast rests on Assign storing the source into a value of
// the token's own type.
void TVXLExprEvaluator::EvaluateCast(TVXLExprToken* Token) { TakeResult(Token, Token->Arg(0)); }

void TVXLExprEvaluator::EvaluateCoalesce(TVXLExprToken* Token) {
  // Setting NULL first covers an empty list and a list of NULLs. The loop stops at the first value
  // found, so later arguments are not evaluated.
  ValueOf(Token).SetNull(true);
  for (const auto& Arg : Token->Args()) {
    if (!EvaluateIsNull(Arg.get())) {
      ValueOf(Token).Assign(ValueOf(Arg.get()));
      return;
    }
  }
}

// The conditions and the results are two parallel lists, matched by index. Conditions run in order
// up to the first that holds, and only its result is evaluated.
void TVXLExprEvaluator::EvaluateCase(TVXLExprToken* Token) {
  TVXLExprToken* Whens = Token->Arg(0);
  TVXLExprToken* Thens = Token->Arg(1);
  if (Whens && Thens) {
    for (int32_t I = 0; I < Whens->ArgCount(); ++I) {
      TVXLExprToken* When = Whens->Arg(I);
      // ELSE is an entry of the condition list, marked by a constant with the Default code. It is
      // taken without being evaluated, so an entry after it would not be reached.
      const bool IsElse = When && When->Kind == TokenKind::Constant && When->Code == ClauseCode::Default;
      if (!IsElse) Evaluate(When);
      if (IsElse || IsTrue(When)) {
        TakeResult(Token, Thens->Arg(I));
        return;
      }
    }
  }
  ValueOf(Token).SetNull(true);
}

void TVXLExprEvaluator::EvaluateIfNull(TVXLExprToken* Token) {
  // This form has three arguments: the second is the answer when the first is NULL, the third when
  // it is not.
  TakeResult(Token, EvaluateIsNull(Token->Arg(0)) ? Token->Arg(1) : Token->Arg(2));
}

void TVXLExprEvaluator::EvaluateIf(TVXLExprToken* Token) {
  TVXLExprToken* Condition = Token->Arg(0);
  Evaluate(Condition);
  TakeResult(Token, IsTrue(Condition) ? Token->Arg(1) : Token->Arg(2));
}

void TVXLExprEvaluator::EvaluateNullIf(TVXLExprToken* Token) {
  TVXLExprToken* X = Token->Arg(0);
  TVXLExprToken* Y = Token->Arg(1);
  const bool XNull = EvaluateIsNull(X);
  const bool YNull = EvaluateIsNull(Y);
  // A NULL X gives NULL and a NULL Y gives X, so CompareValues sees two values that are not NULL.
  // The collation is that of X.
  if (XNull || (!YNull && CompareValues(ValueOf(X), ValueOf(Y), Token->PartialLength(), false, X->Collation) == 0))
    ValueOf(Token).SetNull(true);
  else
    ValueOf(Token).Assign(ValueOf(X));
}

void TVXLExprEvaluator::EvaluateExistsFunction(TVXLExprToken* Token) {
  TVXLExprToken* Query = Token->Arg(0);
  // The query has to run first, because EvaluateExists takes its answer from it and stores that in
  // Token.
  Evaluate(Query);
  EvaluateExists(Query, Token);
}

}  // namespace vxl
