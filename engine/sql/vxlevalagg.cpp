// The evaluator's aggregates. Each evaluation of an aggregate token adds one
// row to the token's result value, its running accumulator; the caller
// starts a group from a NULL result and evaluates the token once per row.
//
// Sums accumulate in 64 bits whatever the width of the result and are
// range-checked as they are stored (error 1011), so a sum that does not fit
// its type is reported rather than wrapped into a wrong total.
#include <cmath>
#include <string>

#include "foundation/vxlmemstream.h"
#include "sql/vxleval.h"
#include "sql/vxlevalutil.h"

namespace vxl {

using namespace evalutil;

namespace {

// Digits are peeled off from the least significant end and inserted at the front, because
// std::to_string has no __int128 overload. For -120 the text grows as "0", "20", "120", then gains
// its sign.
std::string WideToString(__int128 V) {
  const bool Negative = V < 0;
  // The sign is removed in unsigned arithmetic, since the lowest __int128 has no positive
  // counterpart and negating it as a signed value would overflow.
  unsigned __int128 U = Negative ? -static_cast<unsigned __int128>(V) : static_cast<unsigned __int128>(V);
  std::string S;
  // The body runs at least once, so that zero yields "0" and not an empty text.
  do {
    S.insert(S.begin(), static_cast<char>('0' + static_cast<int>(U % 10)));
    U /= 10;
  } while (U != 0);
  if (Negative) S.insert(S.begin(), '-');
  return S;
}

// A + B, raising the range error of Result when the sum leaves 64 bits.
int64_t CheckedAdd(TVXLValue& Result, int64_t A, int64_t B) {
  int64_t Sum;
  // On overflow Sum holds only the wrapped total, so the error text is built from the same
  // addition done in 128 bits.
  if (__builtin_add_overflow(A, B, &Sum)) Result.RaiseRangeError(WideToString(__int128{A} + B), true);
  return Sum;
}

}  // namespace

void TVXLExprEvaluator::EvaluateCount(TVXLExprToken* Token) {
  TVXLValue& Result = ValueOf(Token);
  TVXLExprToken* X = Token->Arg(0);
  // A missing argument or a "*" column counts the row without evaluating an operand.
  const bool Star = !X || (X->Kind == TokenKind::ColumnReference && X->Name == "*");
  if (!Star && EvaluateIsNull(X)) {
    // A NULL operand on the first row still turns the NULL accumulator into 0, so a group holding
    // nothing but NULLs counts 0. On later rows the count stays as it is.
    if (Result.GetIsNull()) Result.SetAsInteger(0);
    return;
  }
  const int64_t Count = Result.GetIsNull() ? 0 : Result.GetAsLargeInt();
  Result.SetAsLargeInt(CheckedAdd(Result, Count, 1));
}

// Adds one value to the accumulator, computing in the type of the result, not of the addend. A
// NULL accumulator stands for zero. Addend must not be NULL: both callers test it first.
void TVXLExprEvaluator::AddToSum(TVXLExprToken* Token, TVXLValue& Addend) {
  TVXLValue& Result = ValueOf(Token);
  const bool First = Result.GetIsNull();
  switch (Token->DataType) {
    case DataTypeSmallInt:
    case DataTypeInteger:
    case DataTypeBigInt:
      // SetAsLargeInt range-checks the total for the narrower types.
      Result.SetAsLargeInt(CheckedAdd(Result, First ? 0 : Result.GetAsLargeInt(), Addend.GetAsLargeInt()));
      break;
    case DataTypeFloat:
      StoreFloat(Token, (First ? 0.0L : static_cast<Extended>(Result.GetAsFloat())) +
                            NumericValue(Addend.GetDataType(), Addend));
      break;
    case DataTypeDecimal: {
      Decimal Sum = 0;
      // The stored accumulator is untouched when the addition fails. The message then gives the
      // total in whole units, the scaled 128-bit sum divided by DecimalScale.
      if (!DecimalAdd(First ? 0 : Result.GetAsDecimal(), Addend.GetAsDecimal(), Sum)) {
        Result.RaiseRangeError(
            WideToString((__int128{First ? 0 : Result.GetAsDecimal()} + Addend.GetAsDecimal()) / DecimalScale), true);
      }
      Result.SetAsDecimal(Sum);
      break;
    }
    case DataTypeYearMonthInterval: {
      // Adding in 64 bits keeps the test ahead of the narrowing cast: 2147483647 + 1 gives
      // 2147483648, which raises the error instead of wrapping negative.
      const int64_t Sum = int64_t{First ? 0 : Result.GetAsYearMonthInterval()} + Addend.GetAsYearMonthInterval();
      if (Sum < INT32_MIN || Sum > INT32_MAX) Result.RaiseRangeError(std::to_string(Sum), true);
      Result.SetAsYearMonthInterval(static_cast<int32_t>(Sum));
      break;
    }
    case DataTypeDayTimeInterval:
      Result.SetAsDayTimeInterval(
          CheckedAdd(Result, First ? 0 : Result.GetAsDayTimeInterval(), Addend.GetAsDayTimeInterval()));
      break;
    default:
      break;
  }
}

void TVXLExprEvaluator::EvaluateSum(TVXLExprToken* Token) {
  TVXLExprToken* X = Token->Arg(0);
  // NULL rows are skipped, so the sum of a group without any other value stays NULL.
  if (!EvaluateIsNull(X)) AddToSum(Token, ValueOf(X));
}

void TVXLExprEvaluator::EvaluateSumSquare(TVXLExprToken* Token) {
  TVXLExprToken* X = Token->Arg(0);
  if (EvaluateIsNull(X)) return;
  TVXLValue& Result = ValueOf(Token);
  const Extended V = NumericValue(X->DataType, ValueOf(X));
  // The square and the addition are done in extended precision, but the total is held as a float
  // between rows.
  StoreFloat(Token, (Result.GetIsNull() ? 0.0L : static_cast<Extended>(Result.GetAsFloat())) + V * V);
}

void TVXLExprEvaluator::EvaluateMinMax(TVXLExprToken* Token) {
  TVXLExprToken* X = Token->Arg(0);
  if (EvaluateIsNull(X)) return;
  TVXLValue& Result = ValueOf(Token);
  // Only a strictly smaller or larger value replaces the accumulator; a tie keeps the one met
  // first. MIN over 5, 3, 3 takes 5, replaces it with the first 3 and ignores the second.
  const int32_t Wanted = Token->Code == FunctionCode::Min ? -1 : 1;
  if (Result.GetIsNull() || CompareValues(ValueOf(X), Result, 0, false, X->Collation) == Wanted)
    Result.Assign(ValueOf(X));
}

// Accumulates nothing itself: the quotient is recomputed from the sum and count arguments and
// overwrites the result on each evaluation.
void TVXLExprEvaluator::EvaluateAvg(TVXLExprToken* Token) {
  TVXLValue& Result = ValueOf(Token);
  TVXLExprToken* Sum = Token->Arg(1);
  TVXLExprToken* Count = Token->Arg(2);
  // Both operands are evaluated before either is tested. An aggregate operand takes in a row when
  // it is evaluated, so returning early on a NULL sum would make the count miss that row.
  const bool SumNull = EvaluateIsNull(Sum);
  const bool CountNull = EvaluateIsNull(Count);
  if (SumNull) {
    Result.SetNull(true);
    return;
  }
  TVXLValue& S = ValueOf(Sum);
  const int64_t N = CountNull ? 0 : ValueOf(Count).GetAsLargeInt();
  switch (Sum->DataType) {
    case DataTypeSmallInt:
    case DataTypeInteger:
    // Integer division drops the fraction toward zero: a sum of 7 over 2 rows gives 3, and -7
    // gives -3. A count of 0 yields 0 instead of dividing.
    case DataTypeBigInt: Result.SetAsLargeInt(N > 0 ? S.GetAsLargeInt() / N : 0); break;
    case DataTypeYearMonthInterval:
      Result.SetAsYearMonthInterval(N > 0 ? static_cast<int32_t>(S.GetAsYearMonthInterval() / N) : 0);
      break;
    case DataTypeDayTimeInterval: Result.SetAsDayTimeInterval(N > 0 ? S.GetAsDayTimeInterval() / N : 0); break;
    case DataTypeFloat: StoreFloat(Token, N > 0 ? static_cast<Extended>(S.GetAsFloat()) / N : 0.0L); break;
    case DataTypeDecimal: {
      Decimal D = 0;
      int32_t Rest = 0;
      // D is the quotient rounded to the smallest decimal unit and Rest the sign of what rounding
      // lost. For 2 units over 3 rows D is 1 and Rest is -1, as the exact quotient lies below D.
      // Both stay 0 when N is 0.
      if (N > 0 && !DecimalDivInt(S.GetAsDecimal(), N, D, &Rest)) RaiseResultRangeError(Token);
      Result.SetAsDecimalRounded(D, Rest);
      Result.KeepDecimalRest(D, Rest);
      break;
    }
    default: Result.SetNull(true); break;
  }
}

// Computes the sample deviation from three running totals, without revisiting rows. For 2, 4 and 6
// the sum is 12, the squares total 56 and N is 3: M is 48, V is 8, and the root of 8 / 2 gives 2.
void TVXLExprEvaluator::EvaluateStdDev(TVXLExprToken* Token) {
  TVXLValue& Result = ValueOf(Token);
  TVXLExprToken* Sum = Token->Arg(1);
  TVXLExprToken* SumSquare = Token->Arg(2);
  TVXLExprToken* Count = Token->Arg(3);
  const bool SumNull = EvaluateIsNull(Sum);
  const bool SquareNull = EvaluateIsNull(SumSquare);
  const bool CountNull = EvaluateIsNull(Count);
  if (SumNull || SquareNull) {
    Result.SetNull(true);
    return;
  }
  const int64_t N = CountNull ? 0 : ValueOf(Count).GetAsLargeInt();
  // A single row has no spread, and N - 1 would be a zero divisor below.
  if (N <= 1) {
    Result.SetAsFloat(0.0);
    return;
  }
  const Extended S = NumericValue(Sum->DataType, ValueOf(Sum));
  const Extended Q = NumericValue(SumSquare->DataType, ValueOf(SumSquare));
  const Extended M = S * S / static_cast<Extended>(N);
  // Rounding can leave Q - M a little below zero when every value is the
  // same; the deviation is then 0.
  const Extended V = Q - M;
  StoreFloat(Token, V > 0 ? std::sqrt(V / static_cast<Extended>(N - 1)) : 0.0L);
}

void TVXLExprEvaluator::EvaluateRunSum(TVXLExprToken* Token) {
  TVXLExprToken* Sum = Token->Arg(1);
  // The addend is the present value of the second argument, added to this token's own total. When
  // it is NULL the total reached so far stands.
  if (!EvaluateIsNull(Sum)) AddToSum(Token, ValueOf(Sum));
}

void TVXLExprEvaluator::EvaluateList(TVXLExprToken* Token) {
  TVXLExprToken* X = Token->Arg(0);
  if (EvaluateIsNull(X)) return;
  std::string Separator = ",";
  if (TVXLExprToken* S = Token->Arg(1)) {
    // The separator is evaluated anew for each item that is not NULL; a NULL item has already
    // returned and adds neither text nor separator.
    EvaluateToken(S);
    Separator = TextOfToken(S);
  }
  TVXLValue& Result = ValueOf(Token);
  std::string Scratch;
  // Item is only a view, so Scratch and the operand's value must stay unchanged until it has been
  // appended.
  const std::string_view Item = TextOf(ValueOf(X), Scratch);
  // A large object grows in place, so a long list is not copied per row.
  if (Result.GetDataType() == DataTypeLargeObject && !Result.GetIsNull()) {
    if (TVXLMemoryStream* Stream = Result.GetDataStream()) {
      const bool Empty = Stream->GetSize() == 0;
      // Writing starts at the stream's position, which must therefore be moved to the end first,
      // or the list gathered so far would be overwritten.
      Stream->SetPosition(Stream->GetSize());
      if (!Empty) Stream->WriteRaw(Separator.data(), static_cast<int32_t>(Separator.size()));
      Stream->WriteRaw(Item.data(), static_cast<int32_t>(Item.size()));
      return;
    }
  }
  // Other text types, and the first item of a large object, are rebuilt as a whole string. The
  // separator is added only after existing text, so "a" then "b" gives "a,b".
  std::string Text = Result.GetIsNull() ? std::string() : Result.GetAsString();
  if (!Text.empty()) Text += Separator;
  Text += Item;
  Result.SetAsString(Text);
}

}  // namespace vxl
