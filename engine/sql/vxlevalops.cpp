// The evaluator's operators: three-valued logic, comparisons, the numeric,
// DECIMAL, text, date, time and interval arithmetic, and the predicates.
#include <cmath>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>

#include "foundation/vxldatetime.h"
#include "foundation/vxlpattern.h"
#include "foundation/vxlstring.h"
#include "sql/vxlcontainedvalue.h"
#include "sql/vxleval.h"
#include "sql/vxlinlookup.h"
#include "sql/vxlevalutil.h"

namespace vxl {

using namespace evalutil;

// ---- Logic ----

void TVXLExprEvaluator::EvaluateAnd(TVXLExprToken* Token) {
  TVXLValue& Result = ValueOf(Token);
  const bool LeftNull = EvaluateIsNull(Token->Left.get());
  // False decides the AND alone, so the right operand is not evaluated. A NULL on the left does
  // not decide it: NULL AND False is False, so the right side still has to run.
  if (!LeftNull && !ValueOf(Token->Left.get()).GetAsBoolean()) {
    Result.SetAsBoolean(false);
    return;
  }
  const bool RightNull = EvaluateIsNull(Token->Right.get());
  const bool RightTrue = !RightNull && ValueOf(Token->Right.get()).GetAsBoolean();
  // A False on the right must be tested before the NULLs, or NULL AND False would come out as
  // NULL.
  if (!RightNull && !RightTrue)
    Result.SetAsBoolean(false);
  else if (LeftNull || RightNull)
    Result.SetNull(true);
  else
    Result.SetAsBoolean(true);
}

void TVXLExprEvaluator::EvaluateOr(TVXLExprToken* Token) {
  TVXLValue& Result = ValueOf(Token);
  const bool LeftNull = EvaluateIsNull(Token->Left.get());
  // The mirror of AND: True on the left decides and skips the right operand, while False or NULL
  // goes on to evaluate it.
  if (!LeftNull && ValueOf(Token->Left.get()).GetAsBoolean()) {
    Result.SetAsBoolean(true);
    return;
  }
  const bool RightNull = EvaluateIsNull(Token->Right.get());
  const bool RightTrue = !RightNull && ValueOf(Token->Right.get()).GetAsBoolean();
  // True is tested before the NULLs, so NULL OR True is True and NULL OR False is NULL.
  if (RightTrue)
    Result.SetAsBoolean(true);
  else if (LeftNull || RightNull)
    Result.SetNull(true);
  else
    Result.SetAsBoolean(false);
}

void TVXLExprEvaluator::EvaluateNot(TVXLExprToken* Token) {
  if (EvaluateIsNull(Token->Left.get()))
    ValueOf(Token).SetNull(true);
  else
    ValueOf(Token).SetAsBoolean(!ValueOf(Token->Left.get()).GetAsBoolean());
}

// ---- Comparisons ----

void TVXLExprEvaluator::EvaluateComparison(TVXLExprToken* Token) {
  TVXLExprToken* L = Token->Left.get();
  TVXLExprToken* R = Token->Right.get();
  // Both sides are evaluated before either is tested, so an error on the right is raised even when
  // the left is NULL.
  const bool LeftNull = EvaluateIsNull(L);
  const bool RightNull = EvaluateIsNull(R);
  if (LeftNull || RightNull) {
    ValueOf(Token).SetNull(true);
    return;
  }
  // CompareValues gives an ordering that ComparisonHolds then matches against the operator. The
  // left operand's collation governs, so swapping operands of different collations can change the
  // answer.
  const int32_t C = CompareValues(ValueOf(L), ValueOf(R), Token->PartialLength(), false, L->Collation);
  ValueOf(Token).SetAsBoolean(ComparisonHolds(Token->Code, C));
}

// ---- Arithmetic ----

void TVXLExprEvaluator::EvaluateArithmetic(TVXLExprToken* Token) {
  TVXLExprToken* L = Token->Left.get();
  TVXLExprToken* R = Token->Right.get();
  // L was evaluated by the walk of the chain just before this link.
  const bool LeftOfChain = L != nullptr && L == LeftEvaluated_;
  // LeftOfChain is taken before this call because evaluating an operand may itself walk a chain
  // and change LeftEvaluated_.
  const bool LeftNull = EvaluateIsNull(L);
  const bool RightNull = EvaluateIsNull(R);
  if (LeftNull || RightNull) {
    ValueOf(Token).SetNull(true);
    return;
  }
  // A pair of operand types without a computation (the validater rejects
  // them) gives NULL rather than whatever the result held before.
  if (!ComputeNumeric(Token, L, R) && !ComputeTemporal(Token, L, R) &&
      !ComputeConcatenation(Token, L, R, LeftOfChain))
    ValueOf(Token).SetNull(true);
}

// Returns false when the pair of types or the operator is not its own, which lets
// EvaluateArithmetic try the next computation. True means that the result is stored, and that
// includes the NULL stored for a zero divisor. The widest type wins: Float first, then DECIMAL,
// then 64-bit integers, then 32-bit ones.
bool TVXLExprEvaluator::ComputeNumeric(TVXLExprToken* Token, TVXLExprToken* L, TVXLExprToken* R) {
  const int32_t LT = L->DataType;
  const int32_t RT = R->DataType;
  if (!IsNumericType(LT) || !IsNumericType(RT)) return false;
  TVXLValue& LV = ValueOf(L);
  TVXLValue& RV = ValueOf(R);
  TVXLValue& Result = ValueOf(Token);
  const uint8_t Code = Token->Code;

  if (LT == DataTypeFloat || RT == DataTypeFloat) {
    const Extended A = NumericValue(LT, LV);
    const Extended B = NumericValue(RT, RV);
    switch (Code) {
      case OperatorCode::Add: StoreFloat(Token, A + B); return true;
      case OperatorCode::Subtract: StoreFloat(Token, A - B); return true;
      case OperatorCode::Multiply: StoreFloat(Token, A * B); return true;
      case OperatorCode::Divide:
        // A zero divisor gives NULL and not an error, in this branch and in the DECIMAL and
        // integer ones below. A NaN divisor is treated the same way here.
        if (B == 0 || std::isnan(B)) {
          Result.SetNull(true);
        } else if (LT == DataTypeDecimal) {
          // The raw scaled integer is divided first and the factor 10,000 taken out last, so the
          // DECIMAL is not rounded to a binary fraction before the division. For 1.5 / 2 this is
          // 15000 / 2 / 10000 = 0.75.
          StoreFloat(Token, static_cast<Extended>(LV.GetAsDecimal()) / B / DecimalScale);
        } else if (RT == DataTypeDecimal) {
          // With the DECIMAL as divisor the factor goes the other way: 3 / 1.5 is 3 / 15000 *
          // 10000 = 2.
          StoreFloat(Token, A / static_cast<Extended>(RV.GetAsDecimal()) * DecimalScale);
        } else {
          StoreFloat(Token, A / B);
        }
        return true;
      // Mod on a Float ends here; the later computations refuse it as well, so the result is NULL.
      default: return false;
    }
  }

  if (LT == DataTypeDecimal || RT == DataTypeDecimal) {
    Decimal D = 0;
    // Stays 0 for the exact kernels, which do not take it. The rounding ones set it to the side on
    // which the exact result lies from D.
    int32_t Rest = 0;
    bool Ok = false;
    if (LT == DataTypeDecimal && RT == DataTypeDecimal) {
      const Decimal A = LV.GetAsDecimal();
      const Decimal B = RV.GetAsDecimal();
      switch (Code) {
        case OperatorCode::Add: Ok = DecimalAdd(A, B, D); break;
        case OperatorCode::Subtract: Ok = DecimalSub(A, B, D); break;
        case OperatorCode::Multiply: Ok = DecimalMul(A, B, D, &Rest); break;
        case OperatorCode::Divide:
          // Zero has to be caught before the call: DecimalDiv also reports false for it, and that
          // would be raised as a range error below.
          if (B == 0) {
            Result.SetNull(true);
            return true;
          }
          Ok = DecimalDiv(A, B, D, &Rest);
          break;
        default: return false;
      }
    } else if (LT == DataTypeDecimal) {
      const Decimal A = LV.GetAsDecimal();
      const int64_t N = RV.GetAsLargeInt();
      Decimal Scaled = 0;
      switch (Code) {
        // An integer is brought to the DECIMAL scale before adding: 1.5 + 2 is 15000 + 20000 =
        // 35000, or 3.5. Scaling can itself leave the 64-bit range, and then the && skips the
        // addition and Ok stays false.
        case OperatorCode::Add: Ok = IntToDecimal(N, Scaled) && DecimalAdd(A, Scaled, D); break;
        case OperatorCode::Subtract: Ok = IntToDecimal(N, Scaled) && DecimalSub(A, Scaled, D); break;
        // Multiplying by a plain integer needs no scaling: 1.5 * 3 is 15000 × 3 = 45000, or 4.5.
        // This is also why the product is exact and has no Rest.
        case OperatorCode::Multiply: Ok = DecimalMulInt(A, N, D); break;
        case OperatorCode::Divide:
          if (N == 0) {
            Result.SetNull(true);
            return true;
          }
          Ok = DecimalDivInt(A, N, D, &Rest);
          break;
        default: return false;
      }
    } else {
      const int64_t N = LV.GetAsLargeInt();
      const Decimal B = RV.GetAsDecimal();
      Decimal Scaled = 0;
      switch (Code) {
        case OperatorCode::Add: Ok = IntToDecimal(N, Scaled) && DecimalAdd(Scaled, B, D); break;
        case OperatorCode::Subtract: Ok = IntToDecimal(N, Scaled) && DecimalSub(Scaled, B, D); break;
        // The product does not depend on the order, so the kernel that expects the DECIMAL first
        // serves here too. Subtraction and division each need their own form for an integer on the
        // left.
        case OperatorCode::Multiply: Ok = DecimalMulInt(B, N, D); break;
        case OperatorCode::Divide:
          if (B == 0) {
            Result.SetNull(true);
            return true;
          }
          // The integer is unscaled and the divisor scaled, so the quotient needs a factor of 10^8
          // to become a raw value: 1 / 0.5 is 1 ÷ 5000 × 10^8 = 20000, or 2.
          Ok = IntDivDecimal(N, B, D, &Rest);
          break;
        default: return false;
      }
    }
    // Zero divisors have returned already, so a false Ok means that the exact result has no 64-bit
    // raw form.
    if (!Ok) RaiseResultRangeError(Token);
    // Rounded once to the result's places from the exact result; a result
    // of four places keeps what was dropped for the value it is stored in.
    Result.SetAsDecimalRounded(D, Rest);
    Result.KeepDecimalRest(D, Rest);
    return true;
  }

  // One BIGINT operand widens both to 64 bits. All other integer pairs, SMALLINT ones included,
  // are computed in 32 bits, so 30000 + 30000 reaches the store as 60000, while 2147483647 + 1
  // wraps to -2147483648.
  if (LT == DataTypeBigInt || RT == DataTypeBigInt)
    return IntegerArithmetic(Token, Code, LV.GetAsLargeInt(), RV.GetAsLargeInt(),
                             [&Result](int64_t R) { Result.SetAsLargeInt(R); });
  return IntegerArithmetic(Token, Code, LV.GetAsInteger(), RV.GetAsInteger(),
                           [&Result](int32_t R) { Result.SetAsInteger(R); });
}

// T fixes the width in which the result wraps, and Store writes it with the setter of that width.
// Division bypasses Store because its result is a float.
template <typename T, typename TStore>
bool TVXLExprEvaluator::IntegerArithmetic(TVXLExprToken* Token, uint8_t Code, T A, T B, TStore Store) {
  switch (Code) {
    case OperatorCode::Add: Store(WrapAdd(A, B)); return true;
    case OperatorCode::Subtract: Store(WrapSub(A, B)); return true;
    case OperatorCode::Multiply: Store(WrapMul(A, B)); return true;
    case OperatorCode::Divide:
      if (B == 0)
        ValueOf(Token).SetNull(true);
      else
        StoreFloat(Token, static_cast<Extended>(A) / static_cast<Extended>(B));
      return true;
    case OperatorCode::Mod:
      // TruncMod requires a divisor other than 0, so the test is needed for more than the NULL.
      // The sign follows the dividend: -7 MOD 3 is -1.
      if (B == 0)
        ValueOf(Token).SetNull(true);
      else
        Store(TruncMod(A, B));
      return true;
    default: return false;
  }
}

namespace {

// The count of an interval value (months or milliseconds).
int64_t IntervalCount(int32_t DataType, TVXLValue& V) {
  return DataType == DataTypeYearMonthInterval ? V.GetAsYearMonthInterval() : V.GetAsDayTimeInterval();
}

// Stores a count into an interval result: a year-month count must fit 32 bits.
void StoreIntervalCount(TVXLExprToken* Token, int32_t DataType, int64_t Count) {
  TVXLValue& Result = ValueOf(Token);
  if (DataType == DataTypeYearMonthInterval) {
    // The check has to come before the cast below, which would silently drop the upper bits.
    if (Count < INT32_MIN || Count > INT32_MAX) Result.RaiseRangeError(std::to_string(Count), true);
    Result.SetAsYearMonthInterval(static_cast<int32_t>(Count));
  } else {
    Result.SetAsDayTimeInterval(Count);
  }
}

// An integer operand taken as a count of the interval's unit (the interval's
// subtype decides the unit).
int64_t IntegerAsIntervalCount(int32_t IntervalType, int32_t IntervalSubType, TVXLValue& V) {
  return IntervalType == DataTypeYearMonthInterval ? V.GetAsYearMonthIntervalIn(IntervalSubType)
                                                   : V.GetAsDayTimeIntervalIn(IntervalSubType);
}

// Interval counts of one family added or subtracted, wrapping in the width.
int64_t CombineCounts(int32_t DataType, int64_t A, int64_t B, bool Subtract) {
  // Year-month counts are narrowed first so that they wrap at 32 bits, the width they are stored
  // in: 2147483647 months plus 1 gives -2147483648. Day-time counts wrap at 64 bits.
  if (DataType == DataTypeYearMonthInterval) {
    const int32_t X = static_cast<int32_t>(A);
    const int32_t Y = static_cast<int32_t>(B);
    return Subtract ? WrapSub(X, Y) : WrapAdd(X, Y);
  }
  return Subtract ? WrapSub(A, B) : WrapAdd(A, B);
}

}  // namespace

// Handles dates, times, timestamps and intervals, and returns false for any pair it has no rule
// for, so that EvaluateArithmetic can go on. Both operands are already evaluated when it is
// called; swapping them changes local pointers and not the order of evaluation.
bool TVXLExprEvaluator::ComputeTemporal(TVXLExprToken* Token, TVXLExprToken* L, TVXLExprToken* R) {
  uint8_t Code = Token->Code;
  // Interval + date, time or timestamp is the same as the other way round,
  // and so is integer + interval and integer * interval.
  if ((Code == OperatorCode::Add && IsIntervalType(L->DataType) && IsDateTimeType(R->DataType)) ||
      ((Code == OperatorCode::Add || Code == OperatorCode::Multiply) && IsIntegerType(L->DataType) &&
       IsIntervalType(R->DataType)))
    std::swap(L, R);

  // Types and subtypes are read after the swap, so from here on L is the date, time or interval
  // being changed. Subtraction and division are not swapped, since their order matters.
  const int32_t LT = L->DataType;
  const int32_t RT = R->DataType;
  const int32_t LS = L->SubType;
  const int32_t RS = R->SubType;
  if (!IsDateTimeType(LT) && !IsIntervalType(LT)) return false;
  TVXLValue& LV = ValueOf(L);
  TVXLValue& RV = ValueOf(R);
  TVXLValue& Result = ValueOf(Token);
  // The subtype of the result, not of the operands, sets the unit in which a difference of two
  // dates or times is expressed.
  const int32_t TokenSub = Token->SubType;
  // A date or timestamp stepped past either end of the calendar has no
  // value of its type: the step fails as an integer stored out of its
  // range does, rather than leaving a date that is no date. A left operand
  // that holds no valid date already (moved, it stays none) is let be.
  auto StartsOnCalendar = [&]() {
    return IsCalendarDay(LT == DataTypeTimestamp ? TimeStampToDate(LV.GetAsTimestamp()) : LV.GetAsDate());
  };
  // StartsOnCalendar runs only once the new date has proved invalid, so an ordinary step pays for
  // one check. The error needs both: a valid start and an invalid end. An operand that was no date
  // to begin with is carried on without an error.
  auto StoreDate = [&](int32_t Date) {
    if (!IsCalendarDay(Date) && StartsOnCalendar()) Result.RaiseRangeError(DescribeOperands(Token), true);
    Result.CarryDate(Date);
  };
  auto StoreTimeStamp = [&](int64_t TimeStamp) {
    if (!IsCalendarTimeStamp(TimeStamp) && StartsOnCalendar())
      Result.RaiseRangeError(DescribeOperands(Token), true);
    Result.CarryTimestamp(TimeStamp);
  };

  switch (Code) {
    case OperatorCode::Add:
      if (LT == DataTypeDate && RT == DataTypeYearMonthInterval) {
        StoreDate(AddYearMonthIntervalToDate(LV.GetAsDate(), RV.GetAsYearMonthInterval(), RS));
      } else if (LT == DataTypeDate && RT == DataTypeDayTimeInterval) {
        // A date moved by a day-time interval becomes a timestamp, because the interval may hold
        // hours or less. The date is widened before the addition so that this part is kept.
        StoreTimeStamp(
            AddDayTimeIntervalToTimeStamp(RS, RV.GetAsDayTimeInterval(), DateToTimeStamp(LV.GetAsDate())));
      } else if (LT == DataTypeTime && RT == DataTypeDayTimeInterval) {
        Result.SetAsTime(AddDayTimeIntervalToTime(LV.GetAsTime(), RS, RV.GetAsDayTimeInterval()));
      } else if (LT == DataTypeTimestamp && RT == DataTypeYearMonthInterval) {
        StoreTimeStamp(AddYearMonthIntervalToTimeStamp(RV.GetAsYearMonthInterval(), RS, LV.GetAsTimestamp()));
      } else if (LT == DataTypeTimestamp && RT == DataTypeDayTimeInterval) {
        StoreTimeStamp(AddDayTimeIntervalToTimeStamp(RS, RV.GetAsDayTimeInterval(), LV.GetAsTimestamp()));
      } else if (IsIntervalType(LT) && RT == LT) {
        // Both intervals must be of the same family. A year-month and a day-time interval share no
        // unit and fall through to the final return false.
        StoreIntervalCount(Token, LT, CombineCounts(LT, IntervalCount(LT, LV), IntervalCount(RT, RV), false));
      } else if (IsIntervalType(LT) && IsIntegerType(RT)) {
        // The integer counts in the left interval's own unit, given by LS: an interval in days
        // plus 3 is three days longer.
        StoreIntervalCount(Token, LT,
                           CombineCounts(LT, IntervalCount(LT, LV), IntegerAsIntervalCount(LT, LS, RV), false));
      } else {
        return false;
      }
      return true;

    case OperatorCode::Subtract:
      if (LT == DataTypeDate && RT == DataTypeDate) {
        Result.SetAsDayTimeInterval(SubtractDates(LV.GetAsDate(), RV.GetAsDate(), TokenSub));
      } else if (LT == DataTypeDate && RT == DataTypeYearMonthInterval) {
        StoreDate(SubtractYearMonthIntervalFromDate(LV.GetAsDate(), RV.GetAsYearMonthInterval(), RS));
      } else if (LT == DataTypeDate && RT == DataTypeDayTimeInterval) {
        StoreTimeStamp(
            SubtractDayTimeIntervalFromTimeStamp(RS, RV.GetAsDayTimeInterval(), DateToTimeStamp(LV.GetAsDate())));
      } else if (LT == DataTypeTime && RT == DataTypeTime) {
        Result.SetAsDayTimeInterval(SubtractTimes(LV.GetAsTime(), RV.GetAsTime(), TokenSub));
      } else if (LT == DataTypeTime && RT == DataTypeDayTimeInterval) {
        Result.SetAsTime(SubtractDayTimeIntervalFromTime(LV.GetAsTime(), RS, RV.GetAsDayTimeInterval()));
      } else if (LT == DataTypeTimestamp && (RT == DataTypeTimestamp || RT == DataTypeDate)) {
        // A DATE on the right is read through GetAsTimestamp, so both sides are timestamps by the
        // time they are subtracted.
        Result.SetAsDayTimeInterval(SubtractTimeStamps(TokenSub, LV.GetAsTimestamp(), RV.GetAsTimestamp()));
      } else if (LT == DataTypeTimestamp && RT == DataTypeYearMonthInterval) {
        StoreTimeStamp(
            SubtractYearMonthIntervalFromTimeStamp(RV.GetAsYearMonthInterval(), RS, LV.GetAsTimestamp()));
      } else if (LT == DataTypeTimestamp && RT == DataTypeDayTimeInterval) {
        StoreTimeStamp(SubtractDayTimeIntervalFromTimeStamp(RS, RV.GetAsDayTimeInterval(), LV.GetAsTimestamp()));
      } else if (IsIntervalType(LT) && RT == LT) {
        StoreIntervalCount(Token, LT, CombineCounts(LT, IntervalCount(LT, LV), IntervalCount(RT, RV), true));
      } else if (IsIntervalType(LT) && IsIntegerType(RT)) {
        StoreIntervalCount(Token, LT,
                           CombineCounts(LT, IntervalCount(LT, LV), IntegerAsIntervalCount(LT, LS, RV), true));
      } else {
        return false;
      }
      return true;

    case OperatorCode::DateDifference: {
      // The type of the result chooses between two measures of the same pair: a difference in
      // years and months, or one in days and time.
      const bool YearMonth = Token->DataType == DataTypeYearMonthInterval;
      if (LT == DataTypeDate && RT == DataTypeDate) {
        if (YearMonth)
          Result.SetAsYearMonthInterval(SubtractDatesYearMonth(LV.GetAsDate(), RV.GetAsDate(), TokenSub));
        else
          Result.SetAsDayTimeInterval(SubtractDates(LV.GetAsDate(), RV.GetAsDate(), TokenSub));
      } else if (LT == DataTypeTime && RT == DataTypeTime) {
        Result.SetAsDayTimeInterval(SubtractTimes(LV.GetAsTime(), RV.GetAsTime(), TokenSub));
      } else if (LT == DataTypeTimestamp && IsDateTimeType(RT)) {
        const int64_t A = LV.GetAsTimestamp();
        const int64_t B = RV.GetAsTimestamp();
        // The year-month form reduces both timestamps to their dates, so the time of day plays no
        // part in it.
        if (YearMonth)
          Result.SetAsYearMonthInterval(SubtractDatesYearMonth(TimeStampToDate(A), TimeStampToDate(B), TokenSub));
        else
          Result.SetAsDayTimeInterval(SubtractTimeStamps(TokenSub, A, B));
      } else {
        return false;
      }
      return true;
    }

    case OperatorCode::Multiply:
    case OperatorCode::Divide: {
      // Multiplication has been put in interval-first order above, so 3 * interval arrives here as
      // interval * 3. An integer divided by an interval has been refused already, because its left
      // operand is not a temporal type.
      if (!IsIntervalType(LT) || !IsIntegerType(RT)) return false;
      const int64_t N = RV.GetAsLargeInt();
      const bool YearMonth = LT == DataTypeYearMonthInterval;
      if (Code == OperatorCode::Multiply) {
        if (YearMonth)
          Result.SetAsYearMonthInterval(MultiplyYearMonthInterval(LV.GetAsYearMonthInterval(), LS, N));
        else
          Result.SetAsDayTimeInterval(MultiplyDayTimeInterval(LS, LV.GetAsDayTimeInterval(), N));
      } else if (N == 0) {
        Result.SetNull(true);
      } else if (YearMonth) {
        Result.SetAsYearMonthInterval(DivideYearMonthInterval(LV.GetAsYearMonthInterval(), LS, N));
      } else {
        Result.SetAsDayTimeInterval(DivideDayTimeInterval(LS, LV.GetAsDayTimeInterval(), N));
      }
      return true;
    }

    case OperatorCode::Mod: {
      if (!IsIntervalType(LT)) return false;
      const int64_t A = IntervalCount(LT, LV);
      // Two intervals of one family are compared in their base counts, so their subtypes may
      // differ: 1 day MOD 5 hours is 86,400,000 MOD 18,000,000 = 14,400,000 milliseconds, or 4
      // hours.
      if (RT == LT) {
        const int64_t B = IntervalCount(RT, RV);
        if (B == 0)
          Result.SetNull(true);
        else
          StoreIntervalCount(Token, LT, TruncMod<int64_t>(A, B));
        return true;
      }
      // An interval MOD an integer: the remainder of the interval's count of
      // its own unit (7 days MOD 3 is 1 day).
      const int64_t Unit = IntervalUnit(LT, LS);
      // The Unit test guards the division below against an interval type for which IntervalUnit
      // gives 0.
      if (!IsIntegerType(RT) || Unit == 0) return false;
      // The count is reduced to whole units, the remainder taken, and the result scaled back: 7
      // days is 604,800,000 / 86,400,000 = 7, 7 MOD 3 is 1, and 1 × 86,400,000 is stored. Any part
      // of the count smaller than one unit is dropped by the first division.
      const int64_t N = RV.GetAsLargeInt();
      if (N == 0)
        Result.SetNull(true);
      else
        StoreIntervalCount(Token, LT, TruncMod<int64_t>(A / Unit, N) * Unit);
      return true;
    }

    default:
      return false;
  }
}

namespace {

// One counter per thread, so it needs no lock. The concatenation routines below add to it.
thread_local int64_t ConcatenationCopies = 0;

}  // namespace

// A running total that nothing here resets: the cost of a piece of work is the difference between
// two readings on the same thread.
int64_t evalutil::ConcatenatedCharacters() { return ConcatenationCopies; }

// Moves L's text into Result and appends R, so a long chain does not copy its growing left part at
// every link. False means that the caller must fall back on StoreConcatenation, which reads L
// again, so a refusal has to leave L as it was.
bool evalutil::AppendConcatenation(TVXLValue& Result, TVXLValue& L, TVXLValue& R) {
  // R must be a separate value, since both Result and L change while its text is in use. The types
  // are compared exactly, not by dynamic_cast, so a class derived from TVXLContainedValue is
  // refused; the match also makes the static_casts below valid.
  if (&R == &Result || &R == &L || typeid(Result) != typeid(TVXLContainedValue) ||
      typeid(L) != typeid(TVXLContainedValue))
    return false;
  std::string Scratch;
  TVXLValue::TVXLHeldText T;
  if (IsTextType(R.GetDataType(), R.GetSubType())) {
    T = R.GetRawTextHeld(Scratch);
  } else {
    Scratch = R.GetAsString();
    T.Held = Scratch;
  }
  // StoreConcatenation's runs when the left text ends in a character (a
  // value TakeTextAppending takes): R's first part joins it with its
  // blanks, and R's tail makes a second run only when blanks stand before
  // it, its own blanks spelled out unless the result pads itself.
  std::string Head(T.Held);
  int64_t Blanks = T.Blanks;
  std::string Tail;
  // R has up to four parts: held text, blanks, tail and the tail's blanks. With no tail, both
  // counts of blanks are adjacent and add up: 3 and 2 become 5. With a tail but no blanks before
  // it, the two texts are joined into one.
  if (T.Tail.empty()) {
    Blanks += T.TailBlanks;
  } else if (Blanks == 0) {
    Head.append(T.Tail);
    Blanks = T.TailBlanks;
  } else {
    Tail.assign(T.Tail);
    if (!IsFixedTextType(Result.GetDataType(), Result.GetSubType()))
      Tail.append(static_cast<size_t>(T.TailBlanks), ' ');
  }
  if (!static_cast<TVXLContainedValue&>(Result).TakeTextAppending(static_cast<TVXLContainedValue&>(L), Head, Blanks,
                                                                   Tail))
    return false;
  // Only what R contributes is counted; the text taken over from L is not copied again. Nothing is
  // added when the take-over is refused.
  ConcatenationCopies += static_cast<int64_t>(Head.size() + Tail.size()) + Blanks;
  return true;
}

// Collects the parts of both texts as runs and stores them with the inner blanks as a number, so a
// long padding need not be written out. For "ab" padded to 5 followed by "cd" the runs are ("ab",
// 3) and ("cd", 0), which SetAsTextSpaced receives as "ab", 3, "cd".
void evalutil::StoreConcatenation(TVXLValue& Result, TVXLValue& L, TVXLValue& R) {
  // The joined text as runs of characters, each followed by its blanks.
  struct TRun {
    std::string Text;
    int64_t Blanks = 0;
  };
  std::vector<TRun> Runs;
  auto Add = [&](std::string_view Text, int64_t Blanks) {
    // Merges wherever the parts touch: a part without characters only lengthens the blanks of the
    // last run, and a last run without blanks takes the new characters directly. As a result,
    // every run but the last has blanks after it.
    if (!Runs.empty() && (Text.empty() || Runs.back().Blanks == 0)) {
      Runs.back().Text.append(Text);
      Runs.back().Blanks += Blanks;
    } else if (!Text.empty() || Blanks > 0) {
      Runs.push_back({std::string(Text), Blanks});
    }
  };
  std::string LScratch, RScratch;
  for (auto [V, Scratch] : {std::pair{&L, &LScratch}, std::pair{&R, &RScratch}}) {
    TVXLValue::TVXLHeldText T;
    if (IsTextType(V->GetDataType(), V->GetSubType())) {
      T = V->GetRawTextHeld(*Scratch);
    } else {
      *Scratch = V->GetAsString();
      T.Held = *Scratch;
    }
    ConcatenationCopies += static_cast<int64_t>(T.Held.size() + T.Tail.size());
    Add(T.Held, T.Blanks);
    Add(T.Tail, T.TailBlanks);
  }
  // Two runs are kept as they are; beyond that, the shortest blanks between
  // characters are spelled out.
  while (Runs.size() > 2) {
    size_t Shortest = 0;
    // The last run is left out of the search, since its blanks end the text and do not stand
    // between characters. On a tie the earlier run is kept.
    for (size_t I = 1; I + 1 < Runs.size(); ++I)
      if (Runs[I].Blanks < Runs[Shortest].Blanks) Shortest = I;
    TRun& Run = Runs[Shortest];
    // Folds the next run into this one. With ("a", 1), ("b", 4), ("c", 0) the single blank is the
    // shortest, which leaves ("a b", 4), ("c", 0). The blanks of the next run must be copied
    // before it is erased.
    Run.Text.append(static_cast<size_t>(Run.Blanks), ' ');
    Run.Text += Runs[Shortest + 1].Text;
    Run.Blanks = Runs[Shortest + 1].Blanks;
    Runs.erase(Runs.begin() + static_cast<std::ptrdiff_t>(Shortest) + 1);
  }
  // The loop above leaves at most two runs, so this can only add empty ones. Two empty texts give
  // none at all, and the code below reads both entries.
  Runs.resize(2);
  // The last blanks of a fixed-length result are its padding.
  if (!IsFixedTextType(Result.GetDataType(), Result.GetSubType()))
    Runs[1].Text.append(static_cast<size_t>(Runs[1].Blanks), ' ');
  Result.SetAsTextSpaced(Runs[0].Text, Runs[0].Blanks, Runs[1].Text);
}

// Both operands are copied into local buffers before the store, so Result may be the same object
// as L or R.
void evalutil::StoreByteConcatenation(TVXLValue& Result, TVXLValue& L, TVXLValue& R) {
  TVXLBytes B = L.GetAsBytes();
  const TVXLBytes Tail = R.GetAsBytes();
  ConcatenationCopies += static_cast<int64_t>(B.size() + Tail.size());
  B.insert(B.end(), Tail.begin(), Tail.end());
  Result.SetAsBytes(B);
}

// The counterpart of AppendConcatenation for bytes, with the same exact type checks. L's value
// must itself hold bytes, because its buffer is extended as it stands and not converted.
bool evalutil::AppendByteConcatenation(TVXLValue& Result, TVXLValue& L, TVXLValue& R) {
  if (&R == &Result || &R == &L || typeid(Result) != typeid(TVXLContainedValue) ||
      typeid(L) != typeid(TVXLContainedValue) || !IsByteType(L.GetDataType(), L.GetSubType()))
    return false;
  // Reading L's bytes cannot fail, so R's are read first: nothing has
  // changed if they fail, as nothing had with L's read before them.
  const TVXLBytes Tail = R.GetAsBytes();
  if (!static_cast<TVXLContainedValue&>(Result).TakeBytesAppending(static_cast<TVXLContainedValue&>(L), Tail))
    return false;
  ConcatenationCopies += static_cast<int64_t>(Tail.size());
  return true;
}

// The last computation tried. The type of the left operand alone decides between text and bytes;
// the right one is converted to match.
bool TVXLExprEvaluator::ComputeConcatenation(TVXLExprToken* Token, TVXLExprToken* L, TVXLExprToken* R,
                                             bool LeftOfChain) {
  if (Token->Code != OperatorCode::Add) return false;
  TVXLValue& LV = ValueOf(L);
  TVXLValue& RV = ValueOf(R);
  // Taking over L's text destroys L's value, so it is allowed only when L is the previous link of
  // this chain and its value belongs to the token or is chain scratch. A column's value, for one,
  // must survive for its other readers. The result's value must meet the same ownership condition.
  const bool Takes = LeftOfChain && (L->OwnsResult || IsChainScratch(L->ResultValue)) &&
                     (Token->OwnsResult || IsChainScratch(Token->ResultValue));
  if (IsTextType(L->DataType, L->SubType)) {
    // The value of the link below in a chain is read by this link only, and
    // set again before this link reads it next: its text is taken over.
    // Either value may be a long chain's scratch value, which is the
    // chain's alone.
    if (!(Takes && AppendConcatenation(ValueOf(Token), LV, RV)))
      StoreConcatenation(ValueOf(Token), LV, RV);
    return true;
  }
  if (IsByteType(L->DataType, L->SubType)) {
    if (!(Takes && AppendByteConcatenation(ValueOf(Token), LV, RV)))
      StoreByteConcatenation(ValueOf(Token), LV, RV);
    return true;
  }
  return false;
}

void TVXLExprEvaluator::EvaluateNegation(TVXLExprToken* Token) {
  TVXLExprToken* X = Token->Left.get();
  TVXLValue& Result = ValueOf(Token);
  if (EvaluateIsNull(X)) {
    Result.SetNull(true);
    return;
  }
  // The integer form wraps, so negating the smallest value of a width gives that value again.
  StoreSignChange(X, Result, [](auto V) { return WrapNeg(V); }, [](double V) { return -V; });
}

// ---- Predicates ----

void TVXLExprEvaluator::EvaluateBetween(TVXLExprToken* Token) {
  TVXLValue& Result = ValueOf(Token);
  TVXLExprToken* V = Token->Arg(0);
  // A NULL tested value settles the answer before the bounds are evaluated, so an error in a bound
  // does not surface for it.
  if (EvaluateIsNull(V)) {
    Result.SetNull(true);
    return;
  }
  TVXLExprToken* Low = Token->Arg(1);
  TVXLExprToken* High = Token->Arg(2);
  const bool LowNull = EvaluateIsNull(Low);
  const bool HighNull = EvaluateIsNull(High);
  // V >= Low AND V <= High, with the AND of three values: one comparison
  // that is False makes it False even where the other bound is NULL.
  const int32_t PL = Token->PartialLength();
  // A NULL bound counts as met, so that only a real comparison can make the test fail. 5 BETWEEN
  // 10 AND NULL is therefore False, while 5 BETWEEN 1 AND NULL passes both tests and becomes NULL
  // below.
  const bool AboveLow = LowNull || CompareValues(ValueOf(V), ValueOf(Low), PL, false, V->Collation) >= 0;
  const bool BelowHigh = HighNull || CompareValues(ValueOf(V), ValueOf(High), PL, false, V->Collation) <= 0;
  if (AboveLow && BelowHigh && (LowNull || HighNull)) {
    Result.SetNull(true);
    return;
  }
  const bool Inside = AboveLow && BelowHigh;
  // The unknown case has returned already, so NOT BETWEEN can be a plain inversion.
  Result.SetAsBoolean(Token->Code == PredicateCode::Between ? Inside : !Inside);
}

// Marks Predicate as the IN predicate whose query is running. The guard keeps the earlier mark and
// puts it back on every way out, exceptions included, so nested IN queries each restore the outer
// one.
void TVXLExprEvaluator::RunInQuery(TVXLExprToken* Predicate, TVXLExprToken* Query) {
  struct TRunning {
    const TVXLExprToken*& Slot;
    const TVXLExprToken* Previous;
    ~TRunning() { Slot = Previous; }
  } Running{InPredicateRunning_, InPredicateRunning_};
  // Set after the guard is built; the other way round the guard would save the new mark as the
  // previous one.
  InPredicateRunning_ = Predicate;
  EvaluateToken(Query);
}

namespace {
// Of Tested against a long list of literals (see TVXLInListValue): 1 when an
// item equals it, else 0; AnyValue whether an item is not NULL. -1 when the
// list is walked instead: it is not such a list, or its values or Tested are
// not ones its lookup answers for.
int8_t LookUpLiteralList(TVXLExprEvaluator& Evaluator, TVXLExprToken* Token, TVXLValue& Tested,
                         int32_t Collation, bool& AnyValue) {
  // ArgCount includes the tested value, which is argument 0.
  if (Token->ArgCount() <= TVXLInListValue::InListLookupItems) return -1;
  auto* List = dynamic_cast<TVXLInListValue*>(Token->ResultValue);
  // A refusal is remembered in the list's value, so the attempt to build the lookup is not
  // repeated for each row.
  if (!List || List->Refused) return -1;
  const int32_t PartialLength = Token->PartialLength();
  // A lookup is tied to the partial length and collation it was built for. If either has changed
  // it is dropped and built anew below.
  if (List->Lookup && !List->Lookup->ComparesAs(PartialLength, Collation)) List->Lookup.reset();
  if (!List->Lookup) {
    // Built to one side and handed to List only when complete, so a refused item cannot leave a
    // half-filled lookup behind.
    auto Made = std::make_unique<TVXLInLookup>();
    Made->Begin(PartialLength, Collation);
    for (int32_t I = 1; I < Token->ArgCount(); ++I) {
      TVXLExprToken* Item = Token->Arg(I);
      bool Kept = false;
      // An item that raises refuses the lookup and its error is discarded here. The walk that
      // follows evaluates the items itself, so the error appears there if that item is reached; IN
      // stops at the first match and may not get that far.
      try {
        Evaluator.Evaluate(Item);
        Kept = Made->Add(Item->ResultValue);
      } catch (const std::exception&) {
      }
      if (!Kept) {
        List->Refused = true;
        return -1;
      }
    }
    Made->Finish();
    List->Lookup = std::move(Made);
  }
  const int8_t Found = List->Lookup->Find(Tested);
  // The lookup stays in place: only this tested value has to be compared by walking the list.
  if (Found < 0) return -1;
  AnyValue = List->Lookup->ValueCount() > 0;
  return Found == 1 ? 1 : 0;
}
}  // namespace

void TVXLExprEvaluator::EvaluateIn(TVXLExprToken* Token) {
  TVXLValue& Result = ValueOf(Token);
  TVXLExprToken* V = Token->Arg(0);
  if (EvaluateIsNull(V)) {
    Result.SetNull(true);
    return;
  }
  TVXLExprToken* First = Token->Arg(1);
  // The query has to run before EvaluateInQuery, which compares V with its rows and stores the
  // answer in Token.
  if (First && First->Kind == TokenKind::Query) {
    RunInQuery(Token, First);
    EvaluateInQuery(V, Token->PartialLength(), First, Token);
    return;
  }
  bool AnyValue = false;
  if (const int8_t Known = LookUpLiteralList(*this, Token, ValueOf(V), V->Collation, AnyValue); Known >= 0) {
    Result.SetAsBoolean(Known == 1);
    return;
  }
  // NULL items are passed over and do not make the answer unknown: 1 IN (2, NULL) is False. The
  // loop stops at the first match, leaving later items unevaluated.
  bool Found = false;
  for (int32_t I = 1; I < Token->ArgCount() && !Found; ++I) {
    TVXLExprToken* Item = Token->Arg(I);
    if (!EvaluateIsNull(Item))
      Found = CompareValues(ValueOf(V), ValueOf(Item), Token->PartialLength(), false, V->Collation) == 0;
  }
  Result.SetAsBoolean(Found);
}

void TVXLExprEvaluator::EvaluateNotIn(TVXLExprToken* Token) {
  TVXLValue& Result = ValueOf(Token);
  TVXLExprToken* V = Token->Arg(0);
  if (EvaluateIsNull(V)) {
    Result.SetNull(true);
    return;
  }
  TVXLExprToken* First = Token->Arg(1);
  if (First && First->Kind == TokenKind::Query) {
    RunInQuery(Token, First);
    EvaluateInQuery(V, Token->PartialLength(), First, Token);
    // EvaluateInQuery answers for IN, so the result is inverted in place; an unknown answer stays
    // NULL.
    if (!Result.GetIsNull()) Result.SetAsBoolean(!Result.GetAsBoolean());
    return;
  }
  bool AnyValue = false;
  if (const int8_t Known = LookUpLiteralList(*this, Token, ValueOf(V), V->Collation, AnyValue); Known >= 0) {
    // Without a single value that is not NULL the answer is False, as in the walk below: 1 NOT IN
    // (NULL) is False, but 1 NOT IN (2, NULL) is True.
    Result.SetAsBoolean(AnyValue && Known == 0);
    return;
  }
  // Every item is evaluated first; a list of NULLs only (or none) gives False.
  for (int32_t I = 1; I < Token->ArgCount(); ++I) AnyValue = !EvaluateIsNull(Token->Arg(I)) || AnyValue;
  bool Found = false;
  for (int32_t I = 1; I < Token->ArgCount() && !Found; ++I) {
    TVXLExprToken* Item = Token->Arg(I);
    // The items were evaluated in the pass above, so their values are read here without evaluating
    // them again.
    if (Item && !ValueOf(Item).GetIsNull())
      Found = CompareValues(ValueOf(V), ValueOf(Item), Token->PartialLength(), false, V->Collation) == 0;
  }
  Result.SetAsBoolean(AnyValue && !Found);
}

void TVXLExprEvaluator::EvaluateLike(TVXLExprToken* Token) {
  TVXLValue& Result = ValueOf(Token);
  TVXLExprToken* V = Token->Arg(0);
  if (EvaluateIsNull(V)) {
    Result.SetNull(true);
    return;
  }
  TVXLExprToken* Pattern = Token->Arg(1);
  const bool PatternNull = EvaluateIsNull(Pattern);
  // The escape is the first character of the third argument's text; an empty
  // (or NULL) escape text means no escape character.
  std::optional<char> Escape;
  if (TVXLExprToken* E = Token->Arg(2)) {
    // The escape is evaluated even when the pattern is NULL, so an error in it still surfaces;
    // that is why the test of PatternNull waits until afterwards.
    EvaluateToken(E);
    Escape = FirstChar(TextOfToken(E));
  }
  if (PatternNull) {
    Result.SetNull(true);
    return;
  }
  // Two buffers are needed because both views are in use during the one call to Like.
  std::string TextScratch, PatternScratch;
  const bool Match = Like(static_cast<uint32_t>(V->Collation), TextOf(ValueOf(V), TextScratch), TextOf(ValueOf(Pattern), PatternScratch),
                          Escape);
  Result.SetAsBoolean(Token->Code == PredicateCode::Like ? Match : !Match);
}

void TVXLExprEvaluator::EvaluateNullTest(TVXLExprToken* Token) {
  bool IsNull = true;
  // Only the first argument decides the answer; the others are evaluated so that their errors
  // surface. With no argument at all the value counts as NULL. The result itself is True or False
  // and not NULL.
  for (int32_t I = 0; I < Token->ArgCount(); ++I) {
    const bool ArgNull = EvaluateIsNull(Token->Arg(I));
    if (I == 0) IsNull = ArgNull;
  }
  ValueOf(Token).SetAsBoolean(Token->Code == PredicateCode::IsNull ? IsNull : !IsNull);
}

void TVXLExprEvaluator::EvaluateContainsPredicate(TVXLExprToken* Token) {
  TVXLValue& Result = ValueOf(Token);
  TVXLExprToken* Column = Token->Arg(0);
  if (EvaluateIsNull(Column)) {
    Result.SetNull(true);
    return;
  }
  TVXLExprToken* Pattern = Token->Arg(1);
  // The pattern must have its value before EvaluateContains reads it. A NULL pattern is not tested
  // here but left to that call.
  if (Pattern) EvaluateToken(Pattern);
  EvaluateContains(Column, Pattern, Token);
  // EvaluateContains answers for CONTAINS, so the negated form inverts the stored result and
  // leaves NULL alone.
  if (Token->Code == PredicateCode::DoesNotContain && !Result.GetIsNull())
    Result.SetAsBoolean(!Result.GetAsBoolean());
}

}  // namespace vxl
