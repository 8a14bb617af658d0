/*
 * Answers repeated IN tests by binary search over copies of the list's values. Begin empties the
 * lookup, Add takes the values one by one, Finish sorts them, and Find may then be called any
 * number of times. The copies stay where Add put them; what gets sorted is a vector of their
 * positions. Comparisons go through two value cells made from the first non-NULL value, so sorting
 * and finding both overwrite shared state.
 */
#include "sql/vxlinlookup.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "sql/vxlcontainedvalue.h"
#include "sql/vxldatatype.h"
#include "sql/vxltoken.h"
#include "sql/vxltokencodes.h"
#include "sql/vxlvalidate.h"

namespace vxl {

namespace {

// Texts and bytes are kept as strings, Floats as doubles, every other type
// the lookup keeps as a whole number.
bool IsString(int32_t DataType) { return DataType == DataTypeCharacter || DataType == DataTypeBytes; }

// Char, GUID and Byte read padded to their declared length: the cells a
// value is stored into take the result's.
bool IsFixedLength(TVXLValue& V) {
  return (V.GetDataType() == DataTypeCharacter && V.GetSubType() != SubTypeVarChar) ||
         (V.GetDataType() == DataTypeBytes && V.GetSubType() != SubTypeVarByte);
}

}  // namespace

TVXLInLookup::TVXLInLookup() = default;
TVXLInLookup::~TVXLInLookup() = default;

// Texts are stored unpadded because the cell they are loaded into supplies the padding. A false
// result makes Add drop the whole list, not just this value.
bool TVXLInLookup::Keep(TVXLValue& V) {
  switch (DataType_) {
    case DataTypeCharacter:
      Texts_.emplace_back(V.GetRawTextUnpadded(Scratch_));
      return true;
    case DataTypeBytes: {
      // Scratch must live as long as Bytes, which may point into it; the string made from the view
      // is a copy.
      TVXLBytes Scratch;
      const std::span<const uint8_t> Bytes = V.GetRawBytesView(Scratch);
      Texts_.emplace_back(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
      return true;
    }
    case DataTypeFloat: {
      const double F = V.GetRawFloat();
      if (std::isnan(F)) return false;
      Floats_.push_back(F);
      return true;
    }
    case DataTypeBoolean: Wholes_.push_back(V.GetRawBoolean() ? 1 : 0); return true;
    case DataTypeSmallInt: Wholes_.push_back(V.GetRawSmallInt()); return true;
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeYearMonthInterval: Wholes_.push_back(V.GetRawInteger()); return true;
    case DataTypeBigInt:
    case DataTypeTimestamp:
    case DataTypeDayTimeInterval: Wholes_.push_back(V.GetRawLargeInt()); return true;
    case DataTypeDecimal: Wholes_.push_back(V.GetRawDecimal()); return true;
    default: return false;
  }
}

// Mirrors Keep: a type must be read back from the vector Keep put it in, through the setter
// matching its getter. The default branch serves BigInt, Timestamp and DayTimeInterval. The
// narrowing casts lose nothing, since the number came from a value of the same type.
void TVXLInLookup::Load(uint32_t I, TVXLValue& Cell) const {
  switch (DataType_) {
    case DataTypeCharacter: Cell.SetRawString(Texts_[I]); return;
    case DataTypeBytes: {
      const std::string& S = Texts_[I];
      Cell.SetRawBytes(TVXLBytes(S.begin(), S.end()));
      return;
    }
    case DataTypeFloat: Cell.SetRawFloat(Floats_[I]); return;
    case DataTypeBoolean: Cell.SetRawBoolean(Wholes_[I] != 0); return;
    case DataTypeSmallInt: Cell.SetRawSmallInt(static_cast<int16_t>(Wholes_[I])); return;
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeYearMonthInterval: Cell.SetRawInteger(static_cast<int32_t>(Wholes_[I])); return;
    case DataTypeDecimal: Cell.SetRawDecimal(Wholes_[I]); return;
    default: Cell.SetRawLargeInt(Wholes_[I]); return;
  }
}

void TVXLInLookup::Begin(int32_t PartialLength, int32_t Collation) {
  PartialLength_ = PartialLength;
  Collation_ = Collation;
  DataType_ = DataTypeUnknown;
  SawNull_ = false;
  Wholes_.clear();
  Floats_.clear();
  Texts_.clear();
  Sorted_.clear();
  Left_.reset();
  Right_.reset();
}

// Returns false so that Add can pass it straight on. Sorted_ is empty afterwards, so Find would
// answer as for an empty list: a refused lookup must not be asked.
bool TVXLInLookup::Refuse() {
  Wholes_ = {};
  Floats_ = {};
  Texts_ = {};
  Sorted_ = {};
  Left_.reset();
  Right_.reset();
  return false;
}

int32_t TVXLInLookup::Compare(TVXLValue& A, TVXLValue& B) const {
  ++Comparisons_;
  return CompareValues(A, B, PartialLength_, false, Collation_);
}

// NULLs set a flag and take no position: 3, NULL, 5 leaves two values to sort. Leading NULLs do
// not fix the type.
bool TVXLInLookup::Add(TVXLValue* V) {
  if (!V || V->GetIsNull()) {
    SawNull_ = true;
    return true;
  }
  if (!Left_) {
    // The first value gives the type: Unknown and large objects are left
    // to the walk.
    const int32_t Type = V->GetDataType();
    if (Type == DataTypeUnknown || Type == DataTypeLargeObject || Type > DataTypeMax) return Refuse();
    DataType_ = Type;
    Left_ = std::make_unique<TVXLContainedValue>();
    Right_ = std::make_unique<TVXLContainedValue>();
    // The cells are made for the type attributes of V; Load replaces their contents before a
    // comparison.
    Left_->AssignValue(*V, true);
    Right_->AssignValue(*V, true);
  } else if (V->GetDataType() != DataType_ || V->GetSubType() != Left_->GetSubType() ||
             V->GetScale() != Left_->GetScale() || (IsFixedLength(*V) && V->GetLength() != Left_->GetLength())) {
    // One pair of cells serves all values, so their attributes must agree: a Decimal 1.5 kept as
    // 15 at scale 1 would read as 0.15 in a cell of scale 2.
    return Refuse();
  }
  return Keep(*V) || Refuse();
}

void TVXLInLookup::Finish() {
  // With no value but NULLs all three vectors are empty, and so is Sorted_.
  const size_t Count = IsString(DataType_) ? Texts_.size() : DataType_ == DataTypeFloat ? Floats_.size() : Wholes_.size();
  Sorted_.resize(Count);
  std::iota(Sorted_.begin(), Sorted_.end(), 0u);
  // Takes positions, not values: Wholes_ of 30, 10, 20 gives Sorted_ 1, 2, 0. Both sides are
  // loaded at once, hence two cells.
  const auto Below = [this](uint32_t A, uint32_t B) {
    Load(A, *Left_);
    Load(B, *Right_);
    return Compare(*Left_, *Right_) < 0;
  };
  // The values often come ordered already (IN's operand may be ordered by
  // its item): a look over them costs less than a sort.
  if (!std::is_sorted(Sorted_.begin(), Sorted_.end(), Below)) std::sort(Sorted_.begin(), Sorted_.end(), Below);
}

bool TVXLInLookup::ComparableWith(int32_t DataType) const {
  if (DataType == DataType_) return true;
  return IsNumericType(DataType) && IsNumericType(DataType_);
}

int8_t TVXLInLookup::Find(TVXLValue& Tested) {
  const auto NoMatch = [this]() -> int8_t { return SawNull_ ? 2 : 0; };
  // Comes before the type check, as without values there is no type to check against.
  if (Sorted_.empty()) return NoMatch();
  if (!ComparableWith(Tested.GetDataType())) return -1;
  // The first value not below Tested, then whether it is equal.
  const auto It = std::partition_point(Sorted_.begin(), Sorted_.end(), [&](uint32_t I) {
    Load(I, *Right_);
    return Compare(Tested, *Right_) > 0;
  });
  // Among 10, 20, 30 a tested 20 stops at 20 and matches, 25 stops at 30 and does not, and 35 runs
  // off the end.
  if (It == Sorted_.end()) return NoMatch();
  // Loaded again because the search may have probed another value last.
  Load(*It, *Right_);
  return Compare(Tested, *Right_) == 0 ? 1 : NoMatch();
}

namespace {
// A literal, or a negation or CAST of one.
bool IsFixedItem(const TVXLExprToken* T) {
  // Steps inward through the operand or the CAST's first argument, so a negated CAST of a literal
  // passes; a missing operand ends the loop with false.
  for (; T; T = T->Kind == TokenKind::UnaryOperator ? T->Left.get() : T->Arg(0)) {
    if (T->Kind == TokenKind::Constant) return true;
    const bool Negation = T->Kind == TokenKind::UnaryOperator && T->Code == OperatorCode::Negate;
    const bool Cast = T->Kind == TokenKind::Function && T->Code == FunctionCode::Cast && T->ArgCount() >= 1;
    if (!Negation && !Cast) return false;
  }
  return false;
}
}  // namespace

bool TVXLInListValue::Fits(const TVXLExprToken& Token) {
  if (Token.Kind != TokenKind::Predicate || (Token.Code != PredicateCode::In && Token.Code != PredicateCode::NotIn))
    return false;
  // Argument 0 is the tested value, so eight items means nine arguments.
  if (Token.ArgCount() - 1 < InListLookupItems) return false;
  for (int32_t I = 1; I < Token.ArgCount(); ++I)
    if (!IsFixedItem(Token.Arg(I))) return false;
  return true;
}

}  // namespace vxl
