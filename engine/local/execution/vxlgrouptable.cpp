/*
 * Maps each input row to a numbered group and keeps one row image per group in a flat byte array,
 * at Group times the row size. Plan has to accept the layout first; it also chooses between two
 * lookups, an open table for a single whole-number key and a hash map of key bytes for everything
 * else. Find looks the key up and either loads the group's image into the row or takes a new group
 * through AddGroup, which alone charges the memory bound. Store and Load then copy images by group
 * number. Group numbers run from 0 without gaps and hold until Clear.
 */
#include "local/execution/vxlgrouptable.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/vxlcollation.h"
#include "local/execution/vxlvaluekey.h"
#include "local/storage/vxltablemgr.h"
#include "model/vxlcolumn.h"
#include "model/vxlindex.h"
#include "model/vxltable.h"
#include "sql/vxldatatype.h"
#include "sql/vxlvalue.h"

namespace vxl {

namespace {

// What one group costs beyond its row and key bytes: the map's node and
// bucket and the key string's own header, roughly.
constexpr int64_t GroupOverhead = 96;

}  // namespace

bool TVXLGroupTable::Plan(TVXLBaseTable& Table, TVXLIndex& Index, int64_t Bound) {
  Clear();
  Columns_.clear();
  // Reset before the first early return, so that a refused layout reports no number key and no
  // exact keys.
  Number_ = Exact_ = false;
  Bound_ = Bound;
  TVXLColumns& All = Table.Columns();
  for (int32_t I = 0; I < All.Count(); ++I) {
    const TVXLColumn* C = All.GetItem(I);
    // A large object's data lives outside the row; a computed column is
    // evaluated from the row rather than held in it.
    if (C->DataType() == DataTypeLargeObject || C->Computed()) return false;
  }
  TVXLIndexColumns& Keys = Index.Columns();
  for (int32_t I = 0; I < Keys.Count(); ++I) {
    TVXLIndexColumn* IC = Keys.GetItem(I);
    TVXLColumn* C = IC->GetColumn();
    if (!C) return false;
    TKeyColumn K;
    K.Position = C->Index();
    K.DataType = C->DataType();
    switch (K.DataType) {
      case DataTypeBoolean:
      case DataTypeSmallInt:
      case DataTypeInteger:
      case DataTypeBigInt:
      case DataTypeDecimal:
      case DataTypeFloat:
      case DataTypeDate:
      case DataTypeTime:
      case DataTypeTimestamp:
      case DataTypeYearMonthInterval:
      case DataTypeDayTimeInterval:
        break;
      case DataTypeCharacter: {
        if (!IsTextType(C->DataType(), C->SubType())) return false;
        // Only the engine's own byte order has key bytes equal exactly when
        // the texts compare equal; a locale's order is left to the index.
        const uint32_t Own = static_cast<uint32_t>(IC->Collation());
        const uint32_t Column = static_cast<uint32_t>(C->Collation());
        if ((Own & CollationLocaleMask) != 0 || (Column & CollationLocaleMask) != 0) return false;
        // Index and column must agree on case: the key bytes follow one rule only, the index's.
        if (TestBit(Own, CollationCaseInsensitiveBit) != TestBit(Column, CollationCaseInsensitiveBit)) return false;
        K.Text = true;
        K.IgnoreCase = TestBit(Own, CollationCaseInsensitiveBit);
        break;
      }
      default:
        return false;
    }
    Columns_.push_back(K);
  }
  // Text and floats can share a group without sharing bytes, such as 'ab' and 'AB' when case is
  // ignored, or 0 and -0.
  Exact_ = true;
  for (const TKeyColumn& K : Columns_)
    if (K.Text || K.DataType == DataTypeFloat || K.DataType == DataTypeBoolean) Exact_ = false;
  Number_ = Columns_.size() == 1 &&
            (Columns_[0].DataType == DataTypeSmallInt || Columns_[0].DataType == DataTypeInteger ||
             Columns_[0].DataType == DataTypeBigInt);
  return !Columns_.empty();
}

// Keeps the planned key columns and the bound, so the table can be filled again under the same
// plan. The row size is taken anew from the next first row.
void TVXLGroupTable::Clear() {
  Groups_.clear();
  Slots_.clear();
  Slots_.shrink_to_fit();
  SlotsUsed_ = 0;
  NullGroup_ = -1;
  Rows_.clear();
  Rows_.shrink_to_fit();
  Count_ = 0;
  Used_ = 0;
  RowSize_ = 0;
}

bool TVXLGroupTable::BuildKey(TVXLTableRow& Row) {
  Key_.clear();
  for (const TKeyColumn& K : Columns_) {
    TVXLValue* V = Row.GetValue(K.Position);
    if (!V) return false;
    if (V->GetIsNull()) {
      // A lone 0 byte marks NULL and a 1 byte goes before every value, which keeps NULL apart from
      // zero and from empty text.
      Key_.push_back('\0');
      continue;
    }
    Key_.push_back('\1');
    if (V->GetDataType() != K.DataType) return false;
    if (AppendExactKeyBytes(Key_, *V)) continue;
    switch (K.DataType) {
      case DataTypeFloat: {
        double D = V->GetRawFloat();
        // A NaN compares equal to every number: no bytes say that.
        if (std::isnan(D)) return false;
        if (D == 0) D = 0;  // -0 is 0
        AppendKeyBytes(Key_, D);
        break;
      }
      default: {
        const std::string_view Text = V->GetRawTextView(Scratch_);
        size_t N = Text.size();
        while (N > 0 && Text[N - 1] == ' ') --N;
        // The length goes in front so that neighbouring columns cannot run together. With case
        // ignored, 'Ab  ' gives the byte 1, the length 2 and then AB.
        AppendKeyBytes(Key_, static_cast<uint32_t>(N));
        if (!K.IgnoreCase) {
          Key_.append(Text.data(), N);
        } else {
          for (size_t I = 0; I < N; ++I) Key_.push_back(UpperCaseChar(Text[I]));
        }
        break;
      }
    }
  }
  return true;
}

// With Add, a new key's slot comes back with Group still -1: the caller must fill it and count it
// in SlotsUsed_. The pointer holds only until the table next grows.
int32_t* TVXLGroupTable::FindNumber(int64_t Key, bool Add) {
  if (Add && (SlotsUsed_ + 1) * 2 > Slots_.size()) {
    // Grown at half full, so that a probe stays short.
    std::vector<TSlot> Old;
    Old.swap(Slots_);
    // Starting at 64 and doubling keeps the size a power of two, which Mask needs. The 33rd key
    // makes 66 > 64 and grows the table to 128. At least half the slots stay empty, so every probe
    // ends.
    Slots_.assign(std::max<size_t>(64, Old.size() * 2), TSlot{});
    for (const TSlot& S : Old)
      if (S.Group >= 0) *FindNumber(S.Key, true) = S.Group;
  }
  if (Slots_.empty()) return nullptr;
  const size_t Mask = Slots_.size() - 1;
  const uint64_t H = static_cast<uint64_t>(Key) * 0x9E3779B97F4A7C15ull;
  // The low bits of the product depend only on the low bits of the key, so the high bits are
  // folded in before masking; otherwise multiples of 64 would all start at slot 0 of a table of
  // 64.
  for (size_t I = static_cast<size_t>(H ^ (H >> 29)) & Mask;; I = (I + 1) & Mask) {
    TSlot& S = Slots_[I];
    if (S.Group < 0) {
      if (!Add) return nullptr;
      S.Key = Key;
      return &S.Group;
    }
    if (S.Key == Key) return &S.Group;
  }
}

TVXLGroupTable::TFind TVXLGroupTable::AddGroup(TVXLTableRow& Row, int32_t& Group, int64_t KeyBytes) {
  // Tested before anything changes, so Full leaves the table as it was. A 40-byte row with 10 key
  // bytes costs 40 + 10 + 96 = 146.
  const int64_t Cost = int64_t{RowSize_} + KeyBytes + GroupOverhead;
  if (Used_ + Cost > Bound_) return TFind::Full;
  Used_ += Cost;
  Group = Count_++;
  Rows_.resize(static_cast<size_t>(Count_) * static_cast<size_t>(RowSize_));
  Store(Group, Row);
  return TFind::Added;
}

int32_t TVXLGroupTable::HeldNumber(bool Null, int64_t Key) {
  if (!Number_) return -1;
  if (Null) return NullGroup_;
  const int32_t* At = FindNumber(Key, false);
  return At ? *At : -1;
}

TVXLGroupTable::TFind TVXLGroupTable::Find(TVXLTableRow& Row, int32_t& Group, bool LoadState) {
  const int32_t Size = Row.Size();
  if (Count_ == 0) RowSize_ = Size;
  // Every image has the size of the first row, as the offsets are computed from it; a row of
  // another size is not held.
  if (Size != RowSize_ || Size <= 0) return TFind::Full;
  if (Number_) {
    TVXLValue* V = Row.GetValue(Columns_[0].Position);
    if (!V || (!V->GetIsNull() && V->GetDataType() != Columns_[0].DataType)) return TFind::Full;
    if (V->GetIsNull()) {
      if (NullGroup_ >= 0) {
        Group = NullGroup_;
        if (LoadState) Load(Group, Row);
        return TFind::Found;
      }
      const TFind Result = AddGroup(Row, Group, 0);
      if (Result == TFind::Added) NullGroup_ = Group;
      return Result;
    }
    int64_t Key = 0;
    switch (Columns_[0].DataType) {
      case DataTypeSmallInt: Key = V->GetRawSmallInt(); break;
      case DataTypeInteger: Key = V->GetRawInteger(); break;
      default: Key = V->GetRawLargeInt(); break;
    }
    if (const int32_t* At = FindNumber(Key, false)) {
      Group = *At;
      if (LoadState) Load(Group, Row);
      return TFind::Found;
    }
    // The slot is counted at twice its size: the table is grown at half
    // full.
    const TFind Result = AddGroup(Row, Group, 2 * static_cast<int64_t>(sizeof(TSlot)));
    if (Result == TFind::Added) {
      *FindNumber(Key, true) = Group;
      ++SlotsUsed_;
    }
    return Result;
  }
  if (!BuildKey(Row)) return TFind::Full;
  if (auto It = Groups_.find(Key_); It != Groups_.end()) {
    Group = It->second;
    if (LoadState) Load(Group, Row);
    return TFind::Found;
  }
  const TFind Result = AddGroup(Row, Group, static_cast<int64_t>(Key_.size()));
  if (Result == TFind::Added) Groups_.emplace(Key_, Group);
  return Result;
}

void TVXLGroupTable::Store(int32_t Group, TVXLTableRow& Row) {
  std::memcpy(Rows_.data() + static_cast<size_t>(Group) * static_cast<size_t>(RowSize_), Row.Bytes(),
              static_cast<size_t>(RowSize_));
}

// Overwrites the whole row, key columns included: a row keyed 'abc' may come back with the 'ABC'
// of the row that opened the group.
void TVXLGroupTable::Load(int32_t Group, TVXLTableRow& Row) {
  // The values may hold data loaded from the bytes they had before.
  Row.CommitModified(true);
  std::memcpy(Row.Bytes(), Rows_.data() + static_cast<size_t>(Group) * static_cast<size_t>(RowSize_),
              static_cast<size_t>(RowSize_));
}

}  // namespace vxl
