/*
 * Holds rows and index keys as arrays of value pointers, where Count_ marks the part in use and
 * the vector's size is the capacity. Add, Insert and LoadFromStream call SetCapacity before they
 * write, so the entry they fill exists. Entries past Count_ can still hold owned values, which is
 * why the freeing loops run over the capacity and not the count. Comparing and saving replace a
 * nil entry with a shared NULL value, while loading and SetAllNull skip it. Keys reuse the plain
 * list for copying and streaming, add a row id, and compare by their own column rules.
 */
#include "sql/vxlvalues.h"

#include <algorithm>
#include <climits>
#include <new>

#include "foundation/vxlcommon.h"
#include "sql/vxlcontainedvalue.h"

namespace vxl {

// One object serves the nil entries of all lists, so comparing two nil entries passes the same
// value as both arguments.
TVXLValue& TVXLValues::NullStandIn() {
  static TVXLReferencedValue Value;
  return Value;
}

TVXLValues::TVXLValues(bool OwnsValues) : OwnsValues_(OwnsValues) {}

TVXLValues::~TVXLValues() {
  if (OwnsValues_) FreeValues();
}

TVXLValue& TVXLValues::ValueOrNull(int32_t Index) const {
  TVXLValue* V = GetValue(Index);
  return V ? *V : NullStandIn();
}

void TVXLValues::SetValue(int32_t Index, TVXLValue* Value) {
  if (Index >= 0 && Index < GetCapacity()) Values_[static_cast<size_t>(Index)] = Value;
}

TVXLValue* TVXLValues::CreateValue(int32_t /*Index*/) { return nullptr; }

void TVXLValues::SetCapacity(int32_t N) {
  // Rounding up to the step must stay within 32 bits; such a list could
  // never be held anyway.
  if (N > INT32_MAX - 7) throw std::bad_alloc();
  const int32_t NewCapacity = RoundUpToMultiple(std::max(N, 0), 8);
  if (NewCapacity < Count_) {
    for (int32_t I = Count_ - 1; I >= NewCapacity; --I) {
      TVXLValue*& Entry = Values_[static_cast<size_t>(I)];
      if (OwnsValues_) FreeAndNil(Entry);
    }
    Count_ = NewCapacity;
  }
  // Owned values beyond the count but inside the old capacity go too.
  if (OwnsValues_)
    for (int32_t I = GetCapacity() - 1; I >= NewCapacity; --I) FreeAndNil(Values_[static_cast<size_t>(I)]);
  Values_.resize(static_cast<size_t>(NewCapacity), nullptr);
}

void TVXLValues::SetCount(int32_t N) { Count_ = std::clamp(N, 0, GetCapacity()); }

void TVXLValues::FreeValues() {
  for (int32_t I = GetCapacity() - 1; I >= 0; --I) FreeAndNil(Values_[static_cast<size_t>(I)]);
  Count_ = 0;
}

void TVXLValues::FreeSpareEntry(const TVXLValue* Keep) {
  TVXLValue*& Spare = Values_[static_cast<size_t>(Count_)];
  if (OwnsValues_ && Spare != Keep) FreeAndNil(Spare);
}

void TVXLValues::Add(TVXLValue* Value) {
  // This sets the capacity and does not merely raise it: with a count of 3 and a capacity of 32 it
  // falls to 8, and an owning list frees the spare values from entry 8 on.
  SetCapacity(Count_ + 1);
  FreeSpareEntry(Value);
  Values_[static_cast<size_t>(Count_)] = Value;
  ++Count_;
}

void TVXLValues::Insert(int32_t Index, TVXLValue* Value) {
  if (Index >= Count_) {
    Add(Value);
    return;
  }
  Index = std::max(Index, 0);
  SetCapacity(Count_ + 1);
  FreeSpareEntry(Value);
  // Moves from the back because the ranges overlap: inserting at 1 into A B C moves C to 3, then B
  // to 2. Entry Count_ is overwritten, so its spare value had to go first.
  std::move_backward(Values_.begin() + Index, Values_.begin() + Count_, Values_.begin() + Count_ + 1);
  Values_[static_cast<size_t>(Index)] = Value;
  ++Count_;
}

void TVXLValues::Delete(int32_t Index) {
  if (Index < 0 || Index >= Count_) return;
  std::move(Values_.begin() + Index + 1, Values_.begin() + Count_, Values_.begin() + Index);
  --Count_;
  // After the shift the last pointer stands in two entries; clearing the old one keeps an owning
  // list from freeing that value twice.
  Values_[static_cast<size_t>(Count_)] = nullptr;
}

void TVXLValues::Clear() {
  std::fill(Values_.begin(), Values_.begin() + Count_, nullptr);
  Count_ = 0;
}

void TVXLValues::SetAllNull() {
  for (int32_t I = 0; I < Count_; ++I)
    if (TVXLValue* V = Values_[static_cast<size_t>(I)]) V->SetNull(true);
}

void TVXLValues::Assign(TVXLValues& Source) {
  if (&Source == this) return;
  if (OwnsValues_) {
    const int32_t N = std::min(Count_, Source.Count_);
    for (int32_t I = 0; I < N; ++I)
      if (TVXLValue* V = Values_[static_cast<size_t>(I)]) V->Assign(Source.ValueOrNull(I));
    return;
  }
  SetCapacity(Source.Count_);
  Count_ = Source.Count_;
  std::copy(Source.Values_.begin(), Source.Values_.begin() + Count_, Values_.begin());
  // SetCapacity keeps what lies inside the capacity, so going from 6 references to 4 would leave
  // two old ones behind without this.
  std::fill(Values_.begin() + Count_, Values_.end(), nullptr);
}

bool TVXLValues::Equals(TVXLValues& Other) {
  const int32_t N = std::min(Count_, Other.Count_);
  for (int32_t I = 0; I < N; ++I)
    if (!ValuesEqual(ValueOrNull(I), Other.ValueOrNull(I))) return false;
  return true;
}

int32_t TVXLValues::Compare(TVXLValues& Other, int32_t PartialLength, bool CaseInsensitive) {
  const int32_t N = std::min(Count_, Other.Count_);
  for (int32_t I = 0; I < N; ++I) {
    TVXLValue& Own = ValueOrNull(I);
    const int32_t R = CompareValues(Own, Other.ValueOrNull(I), PartialLength, CaseInsensitive, Own.GetCollation());
    if (R != 0) return R;
  }
  return 0;
}

void TVXLValues::SaveToStream(TVXLMemoryStream& Stream) {
  Stream.WriteInt32(Count_);
  for (int32_t I = 0; I < Count_; ++I) ValueOrNull(I).SaveToStream(Stream);
}

void TVXLValues::LoadFromStream(TVXLMemoryStream& Stream) {
  // Every value takes at least its NULL flag byte.
  const int32_t Stored = Stream.ReadInt32();
  const int32_t N = std::clamp(Stored, 0, Stream.GetRemaining());
  // Entries beyond the new count go before the capacity can shrink past them.
  for (int32_t I = Count_ - 1; I >= N; --I) {
    TVXLValue*& Entry = Values_[static_cast<size_t>(I)];
    if (OwnsValues_) FreeAndNil(Entry);
    Entry = nullptr;
  }
  Count_ = std::min(Count_, N);
  SetCapacity(N);
  Count_ = N;
  for (int32_t I = 0; I < N; ++I) {
    TVXLValue*& Entry = Values_[static_cast<size_t>(I)];
    if (!Entry && OwnsValues_) Entry = CreateValue(I);
    if (Entry) Entry->LoadFromStream(Stream);
  }
}

// ---------------------------------------------------------------- key values

void TVXLKeyValues::Assign(TVXLValues& Source) {
  TVXLValues::Assign(Source);
  if (TVXLKeyValues* Key = Source.AsKeyValues()) SetRowID(Key->GetRowID());
}

int32_t TVXLKeyValues::Compare(TVXLValues& Other, int32_t PartialLength, bool CaseInsensitive) {
  const int32_t N = std::min(Count_, Other.GetCount());
  if (N == 0) return -1;
  const int32_t OtherLast = Other.GetCount() - 1;
  for (int32_t I = 0; I < N; ++I) {
    TVXLValue& Own = ValueOrNull(I);
    TVXLValue* OtherValue = Other.GetValue(I);
    TVXLValue& Theirs = OtherValue ? *OtherValue : NullStandIn();
    int32_t R;
    if (IsTextType(Own.GetDataType(), Own.GetSubType()))
      R = CompareValues(Own, Theirs, I == OtherLast ? PartialLength : 0, CaseInsensitive, GetColumnCollation(I));
    else
      R = CompareValues(Own, Theirs, 0, false, 0);
    if (R != 0) return GetColumnDescending(I) ? -R : R;
  }
  return 0;
}

void TVXLKeyValues::SaveToStream(TVXLMemoryStream& Stream) {
  TVXLValues::SaveToStream(Stream);
  Stream.WriteInt32(GetRowID());
}

void TVXLKeyValues::LoadFromStream(TVXLMemoryStream& Stream) {
  TVXLValues::LoadFromStream(Stream);
  // The row id can only be read once the base has consumed the values, matching the order in
  // SaveToStream.
  SetRowID(Stream.ReadInt32());
}

}  // namespace vxl
