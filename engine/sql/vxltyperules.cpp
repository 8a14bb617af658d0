// The type algebra of the validater: operand sets of the operators, their
// result types, assignment and CAST compatibility.
#include <string>
#include <vector>

#include "sql/vxldatatype.h"
#include "sql/vxlvalidate.h"

namespace vxl {

namespace {

// Decides which operand types an SQL operator, an assignment or a CAST may take, and which type,
// subtype and collation an operator yields. Each operand rule is a pair of sets, one of type codes
// and one of subtype codes, that goes to CheckType with the token. For a binary operator the left
// sets are built first, and the right sets then depend on the type and subtype found on the left.
// The result functions walk the same combinations again and return type 0 where a pair has no
// result, so a change to an operand set usually needs a matching change there.
constexpr int32_t Chr = DataTypeCharacter;
constexpr int32_t Byt = DataTypeBytes;
constexpr int32_t LOB = DataTypeLargeObject;
constexpr int32_t Bool = DataTypeBoolean;
constexpr int32_t SInt = DataTypeSmallInt;
constexpr int32_t Int = DataTypeInteger;
constexpr int32_t BInt = DataTypeBigInt;
constexpr int32_t Flt = DataTypeFloat;
constexpr int32_t Dec = DataTypeDecimal;
constexpr int32_t Dat = DataTypeDate;
constexpr int32_t Tim = DataTypeTime;
constexpr int32_t TS = DataTypeTimestamp;
constexpr int32_t YM = DataTypeYearMonthInterval;
constexpr int32_t DT = DataTypeDayTimeInterval;

constexpr TVXLCodeSet IntegerTypes{SInt, Int, BInt};
constexpr TVXLCodeSet NumericTypes{SInt, Int, BInt, Flt, Dec};
// Subtype 0 is not in the named subtype sets. Rules that also admit types without a subtype, such
// as the numeric ones, add it with Union(..., {0}).
constexpr TVXLCodeSet CharSubTypes{SubTypeVarChar, SubTypeChar, SubTypeGUID};
constexpr TVXLCodeSet YMSubTypes{SubTypeMonth, SubTypeYear, SubTypeYearToMonth};
constexpr TVXLCodeSet DTSubTypes{SubTypeMSecond,         SubTypeSecond,         SubTypeSecondToMSecond,
                                 SubTypeMinute,          SubTypeMinuteToSecond, SubTypeMinuteToMSecond,
                                 SubTypeHour,            SubTypeHourToMinute,   SubTypeHourToSecond,
                                 SubTypeHourToMSecond,   SubTypeDay,            SubTypeDayToHour,
                                 SubTypeDayToMinute,     SubTypeDayToSecond,    SubTypeDayToMSecond};
// Day-time subtypes without a Day field.
constexpr TVXLCodeSet DTNoDaySubTypes{SubTypeMSecond,        SubTypeSecond,          SubTypeSecondToMSecond,
                                      SubTypeMinute,         SubTypeMinuteToSecond,  SubTypeMinuteToMSecond,
                                      SubTypeHour,           SubTypeHourToMinute,    SubTypeHourToSecond,
                                      SubTypeHourToMSecond};
// Mixes year-month and day-time fields, so that one set can serve rules that admit both interval
// types. These are the intervals that can stand for a plain count and so mix with integers.
constexpr TVXLCodeSet SingleFieldSubTypes{SubTypeMonth, SubTypeYear,   SubTypeMSecond, SubTypeSecond,
                                          SubTypeMinute, SubTypeHour, SubTypeDay};

// A is taken by value, so Include changes the copy and the named constant passed in stays as it
// was.
constexpr TVXLCodeSet Union(TVXLCodeSet A, const TVXLCodeSet& B) { return A.Include(B); }

const TVXLCodeSet AllIntervalSubTypes = Union(YMSubTypes, DTSubTypes);

// Subtypes are read as bit masks of fields here: every subtype that carries the Day bit counts,
// such as Day To Second, and not just Day itself.
bool HasDayField(int32_t SubType) { return (SubType & SubTypeDay) != 0; }

bool IsCLOB(int32_t Type, int32_t SubType) { return Type == LOB && SubType == SubTypeCLOB; }

// Every type but 0 (and optionally Boolean).
TVXLCodeSet AllTypesBut0(bool AlsoBoolean) {
  TVXLCodeSet S;
  // Relies on the type codes running from 1 to DataTypeMax. A type added within that range is
  // admitted here without any other edit, so the operators that use this set need a look when one
  // is added.
  for (int32_t T = 1; T <= DataTypeMax; ++T)
    if (!(AlsoBoolean && T == Bool)) S.Include(T);
  return S;
}

// One operand rule. The two sets are independent: nothing in the pair ties a subtype to a
// particular type, so a rule that needs such a tie must return a narrower pair, as
// CharacterPartner does.
struct TSets {
  TVXLCodeSet Types;
  TVXLCodeSet SubTypes;
};

// Character on the left of = or +: character, or CLOB when the right
// operand is a large object.
TSets CharacterPartner(const TVXLExprToken* Right) {
  // Offers one family at a time, chosen by what the right operand already is. A null Right is
  // allowed and gets the character family.
  if (Right && Right->DataType == LOB) return {{LOB}, {SubTypeCLOB}};
  return {{Chr}, CharSubTypes};
}

// Right operand sets of the comparisons.
TSets ComparisonRight(int32_t LT, int32_t LS, const TVXLExprToken* Right) {
  switch (LT) {
    case Chr:
      return CharacterPartner(Right);
    case Byt:
      return {{Byt, LOB}, {SubTypeVarByte, SubTypeByte}};
    case LOB:
      // The left subtype splits large objects: a CLOB pairs with text, any other large object with
      // bytes. Text and bytes are therefore not comparable with each other.
      if (LS == SubTypeCLOB) return CharacterPartner(Right);
      return {{Byt, LOB}, {SubTypeVarByte, SubTypeByte}};
    case Bool:
      // Boolean compares with integers as well as with Boolean. The integer case below lists Bool
      // too, so the pair is accepted in either order.
      return {{Bool, SInt, Int, BInt}, {0}};
    case SInt:
    case Int:
    case BInt:
      // Intervals are admitted only through the single-field subtypes, since an integer can be
      // held against a number of months but not against Year To Month.
      return {Union(NumericTypes, {Bool, YM, DT}), Union(SingleFieldSubTypes, {0})};
    case Flt:
    case Dec:
      // Float and Decimal compare with numbers only; unlike the integers they take no Boolean and
      // no interval.
      return {NumericTypes, {0}};
    case Dat:
    case TS:
      return {{Dat, TS}, {0}};
    case Tim:
      return {{Tim}, {0}};
    case YM:
      if (LS == SubTypeYearToMonth) return {{YM}, {SubTypeYearToMonth}};
      // LS narrows the interval side to the same field: Interval Month compares with Interval
      // Month or an integer, but not with Interval Year. The 0 is there for the integers.
      return {Union(IntegerTypes, {YM}), {0, LS}};
    case DT:
      if (IsSingleFieldInterval(LT, LS)) return {Union(IntegerTypes, {DT}), {0, LS}};
      // An interval of several fields needs exactly the same subtype on the right, so Day To Hour
      // does not compare with Day To Second.
      return {{DT}, {LS}};
    default:
      return {};
  }
}

TSets AddRight(int32_t LT, int32_t LS, const TVXLExprToken* Right) {
  switch (LT) {
    case Chr:
      return CharacterPartner(Right);
    case Byt:
      return {{Byt, LOB}, {SubTypeVarByte, SubTypeByte}};
    case LOB:
      if (LS == SubTypeCLOB) return CharacterPartner(Right);
      return {{Byt, LOB}, {SubTypeVarByte, SubTypeByte}};
    case SInt:
    case Int:
    case BInt:
      // Same as the comparison rule for integers but without Boolean, which has no sum.
      return {Union(NumericTypes, {YM, DT}), Union(SingleFieldSubTypes, {0})};
    case Flt:
    case Dec:
      return {NumericTypes, {0}};
    case Dat:
    case TS:
      // Only an interval may be added to a date or timestamp; two dates cannot be added. Every
      // interval subtype is open here, and BinaryResultType decides whether a date stays a date.
      return {{YM, DT}, AllIntervalSubTypes};
    case Tim:
      // A time of day takes no interval with a Day field, in line with the 0 that BinaryResultType
      // gives for such a pair.
      return {{DT}, DTNoDaySubTypes};
    case YM:
      if (LS == SubTypeYearToMonth) return {{Dat, Tim, TS, YM}, Union(YMSubTypes, {0})};
      // Addition works in either order, so an interval on the left lists the date and time types.
      // Subtraction does not, and SubtractRight leaves them out for the same left operand.
      return {Union(IntegerTypes, {Dat, Tim, TS, YM}), Union(YMSubTypes, {0})};
    case DT:
      if (IsSingleFieldInterval(LT, LS)) return {Union(IntegerTypes, {Dat, Tim, TS, DT}), Union(DTSubTypes, {0})};
      return {{Dat, Tim, TS, DT}, Union(DTSubTypes, {0})};
    default:
      return {};
  }
}

TSets SubtractRight(int32_t LT, int32_t LS) {
  switch (LT) {
    case SInt:
    case Int:
    case BInt:
    case Flt:
    case Dec:
      // An integer minus an interval is not offered, although an interval minus an integer is.
      // BinaryResultType has the same one-sided rule for Subtract.
      return {NumericTypes, {0}};
    case Dat:
      // From a date only whole days can be taken among the day-time intervals, hence the single
      // SubTypeDay. Date minus Interval Hour is kept out, while Date plus Interval Hour is
      // accepted and gives a timestamp.
      return {{Dat, YM, DT}, Union(YMSubTypes, {0, SubTypeDay})};
    case Tim:
      return {{Tim, DT}, Union(DTNoDaySubTypes, {0})};
    case TS:
      // A timestamp minus a date is allowed, but the Date case above does not list TS, so the
      // reverse order is not.
      return {{Dat, TS, YM, DT}, Union(AllIntervalSubTypes, {0})};
    case YM:
      if (LS == SubTypeYearToMonth) return {{YM}, YMSubTypes};
      return {Union(IntegerTypes, {YM}), Union(YMSubTypes, {0})};
    case DT:
      if (IsSingleFieldInterval(LT, LS)) return {Union(IntegerTypes, {DT}), Union(DTSubTypes, {0})};
      return {{DT}, DTSubTypes};
    default:
      return {};
  }
}

TSets MultiplyRight(uint8_t Code, int32_t LT, int32_t LS) {
  switch (LT) {
    case SInt:
    case Int:
    case BInt:
      // An integer may be multiplied by an interval but not divided by one, so the operator code
      // matters only for an integer on the left.
      if (Code == OperatorCode::Multiply) return {Union(NumericTypes, {YM, DT}), Union(SingleFieldSubTypes, {0})};
      return {NumericTypes, {0}};
    case Flt:
    case Dec:
      return {NumericTypes, {0}};
    case YM:
      return {Union(IntegerTypes, {YM}), {0, SubTypeMonth, SubTypeYear}};
    case DT:
      (void)LS;
      return {Union(IntegerTypes, {DT}),
              {0, SubTypeMSecond, SubTypeSecond, SubTypeMinute, SubTypeHour, SubTypeDay}};
    default:
      return {};
  }
}

// The widest of two numeric types under + - * MOD (Division differs).
int32_t NumericResult(uint8_t Code, int32_t L, int32_t R) {
  // The order of the tests is the precedence. Float wins over Decimal, and Decimal is tested
  // before division, so Decimal / Integer stays Decimal while Integer / Integer gives Float. Two
  // SmallInts fall through to the end and give Integer, never SmallInt.
  if (L == Flt || R == Flt) return Flt;
  if (L == Dec || R == Dec) return Dec;
  if (Code == OperatorCode::Divide) return Flt;
  if (L == BInt || R == BInt) return BInt;
  return Int;
}

// A day-time subtype whose fields run from the lowest to the highest field
// of Mask without a gap (the OR of two subtypes may leave one).
int32_t CloseDayTimeGap(int32_t Mask) {
  // Zero or a negative mask has no fields to close and is returned as it is; the bit steps below
  // need a positive value.
  if (Mask <= 0) return Mask;
  // Isolates the lowest set bit. For a mask of binary 1001, Low is 1, High grows to 8, and the
  // loop sets 1, 2, 4 and 8, giving 1111.
  int32_t Low = Mask & -Mask;
  int32_t High = 1;
  while (High * 2 <= Mask) High *= 2;
  int32_t Result = 0;
  for (int32_t B = Low; B <= High; B *= 2) Result |= B;
  return Result;
}

}  // namespace

// A range test that depends on the numeric order of the type codes: SmallInt to BigInt must stay
// adjacent, and IsNumericType needs the same up to Decimal. Both must agree with IntegerTypes and
// NumericTypes.
bool IsIntegerType(int32_t DataType) { return DataType >= SInt && DataType <= BInt; }
bool IsNumericType(int32_t DataType) { return DataType >= SInt && DataType <= Dec; }
bool IsIntervalType(int32_t DataType) { return DataType == YM || DataType == DT; }
// Checks the subtype against its own interval type, so a month subtype on a day-time interval is
// not single-field. Subtype 0 and every type other than an interval give false.
bool IsSingleFieldInterval(int32_t DataType, int32_t SubType) {
  if (DataType == YM) return SubType == SubTypeMonth || SubType == SubTypeYear;
  if (DataType == DT)
    return SubType == SubTypeMSecond || SubType == SubTypeSecond || SubType == SubTypeMinute ||
           SubType == SubTypeHour || SubType == SubTypeDay;
  return false;
}

// ---- Unary operators ----

int32_t TVXLExprValidater::UnaryResultType(uint8_t Code, int32_t OperandType) {
  if (Code == OperatorCode::Not) return Bool;
  // Negation keeps type and subtype, so minus Interval Day is still Interval Day;
  // UnaryResultSubType does the other half.
  if (Code == OperatorCode::Negate) return OperandType;
  return 0;
}

int32_t TVXLExprValidater::UnaryResultSubType(uint8_t Code, int32_t OperandSubType) {
  return Code == OperatorCode::Negate ? OperandSubType : 0;
}

void TVXLExprValidater::CheckUnaryOperand(uint8_t Code, TVXLExprToken* Operand) {
  // Not takes Boolean alone, without the integers that comparisons accept beside it. A code other
  // than Not and Negate is left unchecked.
  if (Code == OperatorCode::Not)
    CheckType(Operand, {Bool}, {0});
  else if (Code == OperatorCode::Negate)
    CheckType(Operand, Union(NumericTypes, {YM, DT}), Union(AllIntervalSubTypes, {0}));
}

// ---- Binary operand sets ----

void TVXLExprValidater::GetLeftOperandTypes(uint8_t Code, int32_t ResultType, int32_t ResultSubType,
                                            TVXLDataTypeSet& Types, TVXLDataSubTypeSet& SubTypes) {
  switch (Code) {
    case OperatorCode::And:
    case OperatorCode::Or:
      Types.Include(Bool);
      SubTypes.Include(0);
      break;
    case OperatorCode::Equal:
    case OperatorCode::NotEqual:
      // Equality is open to every type including Boolean, while the ordering comparisons and Add
      // below shut Boolean out on the left. The real narrowing comes with the right operand.
      Types.Include(AllTypesBut0(false));
      SubTypes.Include(TVXLCodeSet::All());
      break;
    case OperatorCode::GreaterOrEqual:
    case OperatorCode::Greater:
    case OperatorCode::LessOrEqual:
    case OperatorCode::Less:
    case OperatorCode::Add:
      Types.Include(AllTypesBut0(true));
      SubTypes.Include(TVXLCodeSet::All());
      break;
    case OperatorCode::Subtract:
      Types.Include(Union(NumericTypes, {Dat, Tim, TS, YM, DT}));
      SubTypes.Include(Union(AllIntervalSubTypes, {0}));
      break;
    case OperatorCode::Multiply:
    case OperatorCode::Divide:
      Types.Include(Union(NumericTypes, {YM, DT}));
      SubTypes.Include(Union(SingleFieldSubTypes, {0}));
      break;
    case OperatorCode::Mod:
      Types.Include(Union(IntegerTypes, {YM, DT}));
      SubTypes.Include(Union(SingleFieldSubTypes, {0}));
      break;
    case OperatorCode::DateDifference:
      // The left set depends on the wanted result: a year-month result, or a day-time one with a
      // Day field, needs operands that carry a date, so Time is dropped. GetRightOperandTypes
      // repeats this test as WithDays and the two must stay alike.
      if (ResultType == YM || (ResultType == DT && HasDayField(ResultSubType)))
        Types.Include({Dat, TS});
      else
        Types.Include({Dat, Tim, TS});
      SubTypes.Include(0);
      break;
    default:
      break;
  }
}

void TVXLExprValidater::GetRightOperandTypes(uint8_t Code, int32_t ResultType, int32_t ResultSubType,
                                             const TVXLExprToken* Left, const TVXLExprToken* Right,
                                             TVXLDataTypeSet& Types, TVXLDataSubTypeSet& SubTypes) {
  // Left must not be null, and its type and subtype steer every rule below. A left type that no
  // rule knows leaves S empty, so nothing is added to the caller's sets.
  const int32_t LT = Left->DataType;
  const int32_t LS = Left->SubType;
  TSets S;
  switch (Code) {
    case OperatorCode::And:
    case OperatorCode::Or:
      // Any left type but Boolean leaves the right sets empty.
      if (LT == Bool) S = {{Bool}, {0}};
      break;
    case OperatorCode::Equal:
    case OperatorCode::NotEqual:
    case OperatorCode::GreaterOrEqual:
    case OperatorCode::Greater:
    case OperatorCode::LessOrEqual:
    case OperatorCode::Less:
      S = ComparisonRight(LT, LS, Right);
      break;
    case OperatorCode::Add:
      S = AddRight(LT, LS, Right);
      break;
    case OperatorCode::Subtract:
      S = SubtractRight(LT, LS);
      break;
    case OperatorCode::Multiply:
    case OperatorCode::Divide:
      S = MultiplyRight(Code, LT, LS);
      break;
    case OperatorCode::Mod:
      // Integers take integers only, without the Float and Decimal that Multiply allows. An
      // interval on the left borrows the Multiply rule.
      if (IsIntegerType(LT))
        S = {IntegerTypes, {0}};
      else
        S = MultiplyRight(OperatorCode::Multiply, LT, LS);
      break;
    case OperatorCode::DateDifference: {
      const bool WithDays = ResultType == YM || (ResultType == DT && HasDayField(ResultSubType));
      // A date pairs with a date only, and a timestamp also with a time when the result has no
      // days. For an Hour To Second result, Time with Time is fine; for Day To Second, a left Time
      // gets empty sets.
      if (LT == Dat)
        S = {{Dat}, {0}};
      else if (LT == TS)
        S = WithDays ? TSets{{Dat, TS}, {0}} : TSets{{Dat, Tim, TS}, {0}};
      else if (LT == Tim && !WithDays)
        S = {{Tim}, {0}};
      break;
    }
    default:
      break;
  }
  Types.Include(S.Types);
  SubTypes.Include(S.SubTypes);
}

void TVXLExprValidater::CheckBinaryOperands(uint8_t Code, int32_t ResultType, int32_t ResultSubType,
                                            TVXLExprToken* Left, TVXLExprToken* Right) {
  // Unary codes are handled by CheckUnaryOperand and code 0 has no operand rule.
  if (Code == 0 || Code == OperatorCode::Negate || Code == OperatorCode::Not) return;
  TVXLDataTypeSet Types;
  TVXLDataSubTypeSet SubTypes;
  GetLeftOperandTypes(Code, ResultType, ResultSubType, Types, SubTypes);
  CheckType(Left, Types, SubTypes);
  // The Get functions add to the sets they are given, so both must be emptied here or the types
  // allowed on the left would also be allowed on the right.
  Types = {};
  SubTypes = {};
  // Runs after the left check because the right sets are built from the left token's type.
  GetRightOperandTypes(Code, ResultType, ResultSubType, Left, Right, Types, SubTypes);
  CheckType(Right, Types, SubTypes);
}

// ---- Binary results ----

int32_t TVXLExprValidater::BinaryResultType(uint8_t Code, int32_t LT, int32_t LS, int32_t RT, int32_t RS) {
  // These operators give Boolean whatever the operand types are; whether the operands fit is left
  // to CheckBinaryOperands.
  switch (Code) {
    case OperatorCode::And:
    case OperatorCode::Or:
    case OperatorCode::Equal:
    case OperatorCode::NotEqual:
    case OperatorCode::GreaterOrEqual:
    case OperatorCode::Greater:
    case OperatorCode::LessOrEqual:
    case OperatorCode::Less:
      return Bool;
    default:
      break;
  }
  // Pairs of numbers are settled here in full, so the switch below deals only with pairs where at
  // least one side is not numeric. Mod on Float or Decimal gives 0, not a numeric type.
  if (IsNumericType(LT) && IsNumericType(RT)) {
    switch (Code) {
      case OperatorCode::Add:
      case OperatorCode::Subtract:
      case OperatorCode::Multiply:
      case OperatorCode::Divide:
        return NumericResult(Code, LT, RT);
      case OperatorCode::Mod:
        return IsIntegerType(LT) && IsIntegerType(RT) ? NumericResult(Code, LT, RT) : 0;
      default:
        return 0;
    }
  }
  switch (Code) {
    case OperatorCode::Add:
      // Strings.
      if ((LT == Chr || LT == Byt || LT == LOB) && (RT == Chr || RT == Byt || RT == LOB)) {
        // A large object on either side makes the sum a large object. Without one, both sides must
        // be of the same type, so character plus bytes gives 0.
        if (LT == LOB || RT == LOB) return LOB;
        return LT == RT ? LT : 0;
      }
      // An integer and an interval, either order.
      if (IsIntegerType(LT) && IsIntervalType(RT)) return RT;
      if (IsIntervalType(LT) && IsIntegerType(RT)) return LT;
      if (LT == Dat && RT == YM) return Dat;
      if (LT == YM && RT == Dat) return Dat;
      // Adding whole days keeps a date, but any finer interval needs a time part: Date + Interval
      // Day is Date, Date + Interval Hour is Timestamp.
      if (LT == Dat && RT == DT) return RS == SubTypeDay ? Dat : TS;
      if (LT == DT && RT == Dat) return LS == SubTypeDay ? Dat : TS;
      if (LT == Tim && RT == DT) return HasDayField(RS) ? 0 : Tim;
      if (LT == DT && RT == Tim) return HasDayField(LS) ? 0 : Tim;
      if (LT == TS && IsIntervalType(RT)) return TS;
      if (IsIntervalType(LT) && RT == TS) return TS;
      if ((LT == YM && RT == Tim) || (LT == Tim && RT == YM)) return TS;
      if (IsIntervalType(LT) && LT == RT) return LT;
      return 0;
    case OperatorCode::Subtract:
      if (IsIntervalType(LT) && IsIntegerType(RT)) return LT;
      if (LT == Dat && RT == YM) return Dat;
      // Unlike Add, this does not turn into a timestamp: only Interval Day gives a result, as in
      // SubtractRight.
      if (LT == Dat && RT == DT) return RS == SubTypeDay ? Dat : 0;
      // The difference of two dates, times or timestamps is a day-time interval;
      // BinaryResultSubType supplies the fields it spans.
      if (LT == Dat && RT == Dat) return DT;
      if (LT == Tim && RT == DT) return HasDayField(RS) ? 0 : Tim;
      if (LT == Tim && RT == Tim) return DT;
      if (LT == TS && IsIntervalType(RT)) return TS;
      if (LT == TS && (RT == Dat || RT == TS)) return DT;
      if (IsIntervalType(LT) && LT == RT) return LT;
      return 0;
    case OperatorCode::Multiply:
      if (IsIntegerType(LT) && IsIntervalType(RT)) return RT;
      if (IsIntervalType(LT) && IsIntegerType(RT)) return LT;
      return 0;
    case OperatorCode::Divide:
    case OperatorCode::Mod:
      // An interval can be divided by an integer, but an integer cannot be divided by an interval,
      // so the order is not swapped here as it is for Multiply.
      if (IsIntervalType(LT) && IsIntegerType(RT)) return LT;
      return 0;
    default:
      return 0;
  }
}

int32_t TVXLExprValidater::BinaryResultSubType(uint8_t Code, int32_t LT, int32_t LS, int32_t RT, int32_t RS) {
  switch (Code) {
    case OperatorCode::Add:
      if ((LT == Chr && RT == Chr) || (LT == Byt && RT == Byt)) {
        // The AND keeps what both subtypes have in common. Equal subtypes come back unchanged,
        // while a mix that is no longer a subtype of the family becomes the varying form, VarChar
        // or VarByte.
        const int32_t S = LS & RS;
        // Char + GUID leaves no subtype of the family: the result varies.
        if (LT == Chr && !CharSubTypes.Contains(S)) return SubTypeVarChar;
        if (LT == Byt && S != SubTypeVarByte && S != SubTypeByte) return SubTypeVarByte;
        return S;
      }
      // With a large object in the sum, its subtype decides; if both sides are large objects, the
      // left one does.
      if ((LT == Chr || LT == Byt) && RT == LOB) return RS;
      if (LT == LOB) return LS;
      break;
    default:
      break;
  }
  switch (Code) {
    case OperatorCode::Add:
    case OperatorCode::Subtract:
    case OperatorCode::Multiply:
    case OperatorCode::Divide:
    case OperatorCode::Mod:
      if (IsIntervalType(LT)) {
        // With an integer on the right the interval keeps its own fields: Interval Hour * 3 is
        // Interval Hour.
        if (!IsIntervalType(RT)) return LS;
        // The OR gathers the fields of both intervals, so the result can hold whatever either side
        // holds.
        const int32_t S = LS | RS;
        // Two day-time intervals whose fields do not touch (Day and Second)
        // take every field in between.
        return LT == DT ? CloseDayTimeGap(S) : S;
      }
      break;
    default:
      break;
  }
  // Here the interval, if there is one, is on the right and passes on its subtype; two numbers
  // give 0.
  if ((Code == OperatorCode::Add || Code == OperatorCode::Multiply) && IsIntegerType(LT))
    return IsIntervalType(RT) ? RS : 0;
  if (Code == OperatorCode::Subtract) {
    // The span follows the operands: dates differ by whole days, times by hours down to
    // milliseconds, and a timestamp by everything from days to milliseconds. These match the
    // day-time results of Subtract in BinaryResultType.
    if (LT == Dat && RT == Dat) return SubTypeDay;
    if (LT == Tim && RT == Tim) return SubTypeHourToMSecond;
    if (LT == TS && (RT == Dat || RT == TS)) return SubTypeDayToMSecond;
  }
  return 0;
}

int32_t TVXLExprValidater::BinaryResultCollation(uint8_t Code, const TVXLExprToken* Left,
                                                 const TVXLExprToken* /*Right*/) {
  // Only a text sum has a collation, and it is always that of the left operand; the right one is
  // not consulted.
  if (Code == OperatorCode::Add && (Left->DataType == Chr || IsCLOB(Left->DataType, Left->SubType)))
    return Left->Collation;
  return 0;
}

// ---- Assignment and CAST ----

void TVXLExprValidater::GetAssignableTypes(const TVXLExprToken* Token, int32_t TargetType, int32_t TargetSubType,
                                           TVXLDataTypeSet& Types, TVXLDataSubTypeSet& SubTypes) {
  // A null Token is allowed and counts as type 0. The source type matters only for character and
  // CLOB targets, where the set offered follows the family the source is in.
  const int32_t ST = Token ? Token->DataType : 0;
  switch (TargetType) {
    case Chr:
      if (ST == LOB) {
        // Only a CLOB turns into text.
        Types.Include(LOB);
        SubTypes.Include(SubTypeCLOB);
      } else {
        // Type 0, which DescribeTypes names NULL, is listed for this and the other targets so that
        // NULL can be assigned.
        Types.Include({0, Chr});
        SubTypes.Include(CharSubTypes);
      }
      break;
    case Byt:
      Types.Include({0, Byt, LOB});
      SubTypes.Include({SubTypeVarByte, SubTypeByte});
      break;
    case LOB:
      if (TargetSubType == SubTypeCLOB) {
        if (ST == Chr) {
          Types.Include(Chr);
          SubTypes.Include(CharSubTypes);
        } else if (ST == LOB) {
          Types.Include(LOB);
          SubTypes.Include(SubTypeCLOB);
        } else {
          // A source that is neither character nor large object leaves only NULL for a CLOB
          // target.
          Types.Include(0);
          SubTypes.Include(0);
        }
      } else {
        Types.Include({0, Byt, LOB});
        SubTypes.Include({SubTypeVarByte, SubTypeByte});
      }
      break;
    case Bool:
      Types.Include({0, Bool, SInt, Int, BInt});
      SubTypes.Include(0);
      break;
    case SInt:
    case Int:
    case BInt:
      // An integer target takes a single-field interval as a count, for example Interval Day;
      // Float and Decimal targets below do not.
      Types.Include(Union(NumericTypes, {0, YM, DT}));
      SubTypes.Include(Union(SingleFieldSubTypes, {0}));
      break;
    case Flt:
    case Dec:
      Types.Include(Union(NumericTypes, {0}));
      SubTypes.Include(0);
      break;
    case Dat:
    case Tim:
    case TS:
      // Assignment needs the very same type: a Date does not go into a Timestamp this way, though
      // CheckCastable allows it through CAST.
      Types.Include({0, TargetType});
      SubTypes.Include(0);
      break;
    case YM:
      if (TargetSubType == SubTypeMonth || TargetSubType == SubTypeYear) {
        Types.Include(Union(IntegerTypes, {0, YM}));
        // A single-field target takes integers and its own field only, so Interval Year is not
        // assignable to Interval Month. Year To Month instead takes all three year-month forms but
        // no integers.
        SubTypes.Include({0, TargetSubType});
      } else if (TargetSubType == SubTypeYearToMonth) {
        Types.Include({0, YM});
        SubTypes.Include(Union(YMSubTypes, {0}));
      }
      break;
    case DT:
      if (IsSingleFieldInterval(DT, TargetSubType)) {
        Types.Include(Union(IntegerTypes, {0, DT}));
        SubTypes.Include({0, TargetSubType});
      } else {
        TVXLCodeSet S;
        switch (TargetSubType) {
          case SubTypeDayToHour:
          case SubTypeDayToMinute:
          case SubTypeDayToSecond:
          case SubTypeDayToMSecond:
            // Ranges are grouped by their first field, and all that start with it are accepted
            // whatever their last field. Day To Hour takes Day To MSecond, but Interval Hour is
            // not accepted for a Day range.
            S = {0, SubTypeDay, SubTypeDayToHour, SubTypeDayToMinute, SubTypeDayToSecond, SubTypeDayToMSecond};
            break;
          case SubTypeHourToMinute:
          case SubTypeHourToSecond:
          case SubTypeHourToMSecond:
            S = {0, SubTypeHour, SubTypeHourToMinute, SubTypeHourToSecond, SubTypeHourToMSecond};
            break;
          case SubTypeMinuteToSecond:
          case SubTypeMinuteToMSecond:
            S = {0, SubTypeMinute, SubTypeMinuteToSecond, SubTypeMinuteToMSecond};
            break;
          case SubTypeSecondToMSecond:
            S = {0, SubTypeSecond, SubTypeSecondToMSecond};
            break;
          default:
            return;  // an unknown interval subtype accepts nothing
        }
        // Reached only for a known range. The early return in the default case leaves both sets
        // empty, so this must stay after the switch.
        Types.Include({0, DT});
        SubTypes.Include(S);
      }
      break;
    default:
      break;  // type 0 accepts nothing
  }
}

void TVXLExprValidater::CheckAssignable(TVXLExprToken* Token, const TVXLExprToken* Target) {
  TVXLDataTypeSet Types;
  TVXLDataSubTypeSet SubTypes;
  GetAssignableTypes(Token, Target->DataType, Target->SubType, Types, SubTypes);
  CheckType(Token, Types, SubTypes);
}

void TVXLExprValidater::CheckCastable(TVXLExprToken* Source, const TVXLExprToken* Target) {
  // A first pass for every target: the set leaves out type 0 and accepts any subtype. The switch
  // then narrows by target, and character, byte and large object targets stop at this check.
  CheckType(Source, AllTypesBut0(false), TVXLCodeSet::All());
  const int32_t TT = Target->DataType;
  const int32_t TSub = Target->SubType;
  switch (TT) {
    case Chr:
    case Byt:
    case LOB:
      return;
    case Bool:
    case Flt:
    case Dec:
      CheckType(Source, Union(NumericTypes, {Chr, Byt, Bool}), {0, 130});
      return;
    case SInt:
    case Int:
    case BInt:
      CheckType(Source, Union(NumericTypes, {Chr, Byt, Bool, YM, DT}), Union(SingleFieldSubTypes, {0, 130}));
      return;
    case Dat:
      // A timestamp can be cast to its date or its time, but Date and Time do not convert into
      // each other; only the Timestamp target takes all three.
      CheckType(Source, {Chr, Byt, Dat, TS}, {0, 130});
      return;
    case Tim:
      CheckType(Source, {Chr, Byt, Tim, TS}, {0, 130});
      return;
    case TS:
      CheckType(Source, {Chr, Byt, Dat, Tim, TS}, {0, 130});
      return;
    case YM:
      if (TSub == SubTypeYearToMonth)
        CheckType(Source, {Chr, Byt, YM}, Union(YMSubTypes, {0, 130}));
      else
        CheckType(Source, Union(IntegerTypes, {Chr, Byt, YM}), Union(YMSubTypes, {0, 130}));
      return;
    case DT:
      // Same split as for year-month: every day-time subtype is accepted, and integers only where
      // the target has one field to count.
      if (IsSingleFieldInterval(DT, TSub))
        CheckType(Source, Union(IntegerTypes, {Chr, Byt, DT}), Union(DTSubTypes, {0, 130}));
      else
        CheckType(Source, {Chr, Byt, DT}, Union(DTSubTypes, {0, 130}));
      return;
    default:
      return;
  }
}

// ---- Fixed checks ----

void TVXLExprValidater::CheckCharacter(TVXLExprToken* Token) {
  // Chooses the set by the token's own type. A token that is not character, an integer for
  // instance, is checked against CLOB.
  if (Token->DataType == Chr)
    CheckType(Token, {Chr}, CharSubTypes);
  else
    CheckType(Token, {LOB}, {SubTypeCLOB});
}

void TVXLExprValidater::CheckCharacterOrLOB(TVXLExprToken* Token) {
  CheckType(Token, {Chr, LOB}, Union(CharSubTypes, {SubTypeCLOB}));
}

void TVXLExprValidater::CheckNotLOB(TVXLExprToken* Token) {
  TVXLCodeSet NotLOB;
  for (int32_t T = 1; T <= DataTypeMax; ++T)
    if (T != LOB) NotLOB.Include(T);
  CheckType(Token, NotLOB, Union(CharSubTypes, AllIntervalSubTypes));
}

void TVXLExprValidater::CheckBooleanOrInteger(TVXLExprToken* Token) {
  // The same types that GetAssignableTypes admits for a Boolean target, but without type 0.
  CheckType(Token, {Bool, SInt, Int, BInt}, {0});
}

void TVXLExprValidater::CheckNumeric(TVXLExprToken* Token) { CheckType(Token, NumericTypes, {0}); }

void TVXLExprValidater::CheckNumericOrInterval(TVXLExprToken* Token) {
  CheckType(Token, Union(NumericTypes, {YM, DT}), Union(AllIntervalSubTypes, {0}));
}

void TVXLExprValidater::CheckNumericTemporal(TVXLExprToken* Token) {
  CheckType(Token, Union(NumericTypes, {Dat, Tim, TS, YM, DT}), Union(AllIntervalSubTypes, {0}));
}

void TVXLExprValidater::CheckInteger(TVXLExprToken* Token) { CheckType(Token, IntegerTypes, {0}); }

void TVXLExprValidater::CheckDate(TVXLExprToken* Token) { CheckType(Token, {Dat}, {0}); }

void TVXLExprValidater::CheckTime(TVXLExprToken* Token) { CheckType(Token, {Tim}, {0}); }

// ---- Type list text ----

std::string TVXLExprValidater::DescribeTypes(const TVXLDataTypeSet& Types, const TVXLDataSubTypeSet& SubTypes) {
  // Names are added in the fixed order of the calls below, so the text does not depend on how the
  // sets were built.
  std::vector<std::string> Names;
  // With WithSubType false the type alone is enough; otherwise both sets must contain their code.
  // For types Integer and year-month with subtypes 0 and Month, the names are "Integer" and
  // "Interval Month". A type whose subtypes are all absent is not named.
  auto Add = [&](int32_t Type, int32_t SubType, const char* Name, bool WithSubType) {
    if (Types.Contains(Type) && (!WithSubType || SubTypes.Contains(SubType))) Names.emplace_back(Name);
  };
  Add(0, 0, "NULL", false);
  Add(Chr, SubTypeChar, "Char", true);
  Add(Chr, SubTypeGUID, "GUID", true);
  Add(Chr, SubTypeVarChar, "VarChar", true);
  Add(Byt, SubTypeByte, "Byte", true);
  Add(Byt, SubTypeVarByte, "VarByte", true);
  Add(LOB, SubTypeCLOB, "CLOB", true);
  Add(LOB, SubTypeBLOB, "BLOB", true);
  Add(Bool, 0, "Boolean", false);
  Add(SInt, 0, "SmallInt", false);
  Add(Int, 0, "Integer", false);
  Add(BInt, 0, "BigInt", false);
  Add(Flt, 0, "Float", false);
  Add(Dec, 0, "Decimal", false);
  Add(Dat, 0, "Date", false);
  Add(Tim, 0, "Time", false);
  Add(TS, 0, "Timestamp", false);
  Add(YM, SubTypeYear, "Interval Year", true);
  Add(YM, SubTypeYearToMonth, "Interval Year To Month", true);
  Add(YM, SubTypeMonth, "Interval Month", true);
  Add(DT, SubTypeDay, "Interval Day", true);
  Add(DT, SubTypeDayToHour, "Interval Day To Hour", true);
  Add(DT, SubTypeDayToMinute, "Interval Day To Minute", true);
  Add(DT, SubTypeDayToSecond, "Interval Day To Second", true);
  Add(DT, SubTypeDayToMSecond, "Interval Day To MSecond", true);
  Add(DT, SubTypeHour, "Interval Hour", true);
  Add(DT, SubTypeHourToMinute, "Interval Hour To Minute", true);
  Add(DT, SubTypeHourToSecond, "Interval Hour To Second", true);
  Add(DT, SubTypeHourToMSecond, "Interval Hour To MSecond", true);
  Add(DT, SubTypeMinute, "Interval Minute", true);
  Add(DT, SubTypeMinuteToSecond, "Interval Minute To Second", true);
  Add(DT, SubTypeMinuteToMSecond, "Interval Minute To MSecond", true);
  Add(DT, SubTypeSecond, "Interval Second", true);
  Add(DT, SubTypeSecondToMSecond, "Interval Second To MSecond", true);
  Add(DT, SubTypeMSecond, "Interval MSecond", true);
  return JoinDescribedNames(Names);
}

}  // namespace vxl
