/*
 * Answers whether a value occurs in one column of a cursor's result by binary search instead of a
 * walk over the rows. Build reads the cursor once, keeps the values that are not NULL in a typed
 * array and sorts an array of their indexes with the engine's own comparison. Find searches that
 * order with the same collation and partial length. Both turn stored values back into real ones
 * through two shared cells, Left_ and Right_, so calls on one object must not overlap. Find may be
 * used only after Build has answered True.
 */
#include "local/execution/vxlinlookup.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "model/vxlcursor.h"
#include "sql/vxlcontainedvalue.h"
#include "sql/vxldatatype.h"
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

// Chooses the array by DataType_, which Build sets from the first value. False makes Build give
// up.
bool TVXLInLookup::Keep(TVXLValue& V) {
  switch (DataType_) {
    case DataTypeCharacter:
      Texts_.emplace_back(V.GetRawTextUnpadded(Scratch_));
      return true;
    case DataTypeBytes: {
      TVXLBytes Scratch;
      const std::span<const uint8_t> Bytes = V.GetRawBytesView(Scratch);
      Texts_.emplace_back(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
      return true;
    }
    case DataTypeFloat: {
      const double F = V.GetRawFloat();
      // A NaN has no place in an order, and both the sort and the search rely on one.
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

// The reverse of Keep: a type added to one switch has to be added to the other. The narrowing
// casts lose nothing, since each value was widened from that very type.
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

bool TVXLInLookup::Build(TVXLCursor& Cursor, TVXLCursorRow& Row, int32_t Column, int32_t PartialLength,
                         int32_t Collation, uint64_t& Reads) {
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
  // Frees what was gathered and leaves the answer to the caller's walk. Sorted_ is empty by then,
  // so a Find after this would report no match for values that are there.
  const auto Refuse = [this] {
    Wholes_ = {};
    Floats_ = {};
    Texts_ = {};
    Left_.reset();
    Right_.reset();
    return false;
  };
  for (Cursor.First(); !Cursor.GetEof(); Cursor.Next()) {
    Cursor.GetCurrentRow(Row, false);
    // Counts every row fetched, those with NULL included, and adds to what the caller already has.
    ++Reads;
    TVXLValue* V = Row.RowValues().GetValue(Column);
    if (!V || V->GetIsNull()) {
      // NULLs are not kept, only remembered: they cannot match, but they turn a plain "no" into
      // "unknown" in Find.
      SawNull_ = true;
      continue;
    }
    if (!Left_) {
      // The first value gives the type: Unknown and large objects are left
      // to the walk.
      const int32_t Type = V->GetDataType();
      if (Type == DataTypeUnknown || Type == DataTypeLargeObject || Type > DataTypeMax) return Refuse();
      DataType_ = Type;
      Left_ = std::make_unique<TVXLContainedValue>();
      Right_ = std::make_unique<TVXLContainedValue>();
      // The cells take their type, length and scale from the first value. Load puts every later
      // value into the same cells, so one of another shape is refused below.
      Left_->AssignValue(*V, true);
      Right_->AssignValue(*V, true);
    } else if (V->GetDataType() != DataType_ || V->GetSubType() != Left_->GetSubType() ||
               V->GetScale() != Left_->GetScale() || (IsFixedLength(*V) && V->GetLength() != Left_->GetLength())) {
      return Refuse();
    }
    if (!Keep(*V)) return Refuse();
  }
  // With no rows, or only NULLs, the type is still unknown and the count is 0. Build then
  // succeeds, and the missing cells are never touched because nothing is compared.
  const size_t Count = IsString(DataType_) ? Texts_.size() : DataType_ == DataTypeFloat ? Floats_.size() : Wholes_.size();
  Sorted_.resize(Count);
  std::iota(Sorted_.begin(), Sorted_.end(), 0u);
  // Sorting moves only indexes; the values stay where Keep put them and are loaded for each
  // comparison, which takes both cells at once.
  const auto Below = [this](uint32_t A, uint32_t B) {
    Load(A, *Left_);
    Load(B, *Right_);
    return CompareValues(*Left_, *Right_, PartialLength_, false, Collation_) < 0;
  };
  // The result often comes ordered by the value already (IN's operand may be
  // ordered by its item): a look over it costs less than a sort.
  if (!std::is_sorted(Sorted_.begin(), Sorted_.end(), Below)) std::sort(Sorted_.begin(), Sorted_.end(), Below);
  return true;
}

bool TVXLInLookup::ComparableWith(int32_t DataType) const {
  if (DataType == DataType_) return true;
  return IsNumericType(DataType) && IsNumericType(DataType_);
}

// Answers 1 for a match, 0 for none, 2 for none when a NULL was seen, and -1 when the types cannot
// be compared here and the caller has to decide another way.
int8_t TVXLInLookup::Find(TVXLValue& Tested) {
  const auto NoMatch = [this]() -> int8_t { return SawNull_ ? 2 : 0; };
  // Comes before the type test: an empty set has no type, and its answer does not depend on
  // Tested.
  if (Sorted_.empty()) return NoMatch();
  if (!ComparableWith(Tested.GetDataType())) return -1;
  // The first value not below Tested, then whether it is equal.
  const auto It = std::partition_point(Sorted_.begin(), Sorted_.end(), [&](uint32_t I) {
    Load(I, *Right_);
    return CompareValues(Tested, *Right_, PartialLength_, false, Collation_) > 0;
  });
  if (It == Sorted_.end()) return NoMatch();
  Load(*It, *Right_);
  return CompareValues(Tested, *Right_, PartialLength_, false, Collation_) == 0 ? 1 : NoMatch();
}

}  // namespace vxl
