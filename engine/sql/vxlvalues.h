// Lists of values: rows, index keys and parameter sets.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/vxlmemstream.h"
#include "sql/vxlvalue.h"

namespace vxl {

class TVXLKeyValues;

// A growable list of value references that may own its values.
//
// Ownership is decided at construction: an owning list frees its values when
// it is destroyed, when its capacity shrinks below them and when a load from
// a stream drops them; Delete and Clear only remove entries (the caller then
// owns what it removed). Entries may be nil; a nil entry reads, compares and
// streams as a NULL value. The capacity is always a multiple of 8.
class TVXLValues {
 public:
  explicit TVXLValues(bool OwnsValues = true);
  TVXLValues(const TVXLValues&) = delete;
  TVXLValues& operator=(const TVXLValues&) = delete;
  virtual ~TVXLValues();

  bool GetOwnsValues() const { return OwnsValues_; }
  int32_t GetCount() const { return Count_; }
  int32_t GetCapacity() const { return static_cast<int32_t>(Values_.size()); }
  // The entry at Index (nil outside 0 .. Capacity - 1).
  TVXLValue* GetValue(int32_t Index) const {
    return Index >= 0 && Index < GetCapacity() ? Values_[static_cast<size_t>(Index)] : nullptr;
  }
  // Stores Value at Index (inside the capacity) without freeing what was there.
  void SetValue(int32_t Index, TVXLValue* Value);

  // Makes the value for an empty entry while loading from a stream; nil here.
  virtual TVXLValue* CreateValue(int32_t Index);

  // Appends (an owning list takes Value over).
  virtual void Add(TVXLValue* Value);
  // Inserts at Index; an Index at or beyond the count appends.
  virtual void Insert(int32_t Index, TVXLValue* Value);
  // Removes the entry (the value is not freed); an Index outside the count
  // changes nothing.
  virtual void Delete(int32_t Index);
  // Removes every entry; no value is freed.
  virtual void Clear();
  virtual void SetAllNull();
  // Owning list: each of its values takes the value at the same index of
  // Source, converted (over the smaller count; the count stays). Non-owning
  // list: becomes a list of Source's references.
  virtual void Assign(TVXLValues& Source);
  // This list as a key (with a row id), nullptr for a plain list: asked by
  // every key copy, where a cast through the class hierarchy would cost
  // more than the copy of a one-column key.
  virtual TVXLKeyValues* AsKeyValues() { return nullptr; }
  // ValuesEqual over the smaller count; True when there is nothing to compare.
  virtual bool Equals(TVXLValues& Other);
  // CompareValues over the smaller count, under each own value's collation;
  // the first result that is not 0, else 0.
  virtual int32_t Compare(TVXLValues& Other, int32_t PartialLength, bool CaseInsensitive);
  // 32-bit count, then each value's stream form.
  virtual void SaveToStream(TVXLMemoryStream& Stream);
  // Reads the count, then each value into the entry at its index (an empty
  // entry of an owning list is made with CreateValue; an empty entry of a
  // non-owning list is left empty and its data is not read). Entries beyond
  // the count read are dropped (freed by an owning list). A damaged count is
  // bounded by the bytes that remain.
  virtual void LoadFromStream(TVXLMemoryStream& Stream);

  // Rounds N up to a multiple of 8; growth adds nil entries; shrinking below
  // the count first frees (owning list) the values beyond, from the last
  // down, and lowers the count to the new capacity. An N that cannot be
  // rounded within 32 bits raises std::bad_alloc and changes nothing.
  void SetCapacity(int32_t N);
  // Stores the count only (0 .. Capacity). An owning list keeps owning the
  // values beyond a lowered count: they are freed when an Add or Insert
  // reuses their entry, or with the list.
  void SetCount(int32_t N);
  // Frees every value held (owning or not), from the last to the first,
  // leaving nil entries and count 0.
  void FreeValues();

 protected:
  // The value at Index, or a NULL stand-in for a nil entry.
  TVXLValue& ValueOrNull(int32_t Index) const;
  // What a nil entry stands for: reads as NULL and ignores writes.
  static TVXLValue& NullStandIn();

  std::vector<TVXLValue*> Values_;
  int32_t Count_ = 0;

 private:
  // An owning list frees the value held in the entry just past the count
  // (left there by a lowered count) unless it is Keep, before that entry is
  // reused.
  void FreeSpareEntry(const TVXLValue* Keep);

  bool OwnsValues_;
};

// An index key: a list whose comparison honours each key column's collation
// and sort direction, carrying the row id the key points to. Its values
// usually belong to the row or index that supplied them (not owned unless
// the subclass says so).
class TVXLKeyValues : public TVXLValues {
 public:
  explicit TVXLKeyValues(bool OwnsValues = false) : TVXLValues(OwnsValues) {}

  virtual int32_t GetColumnCollation(int32_t Index) = 0;
  virtual bool GetColumnDescending(int32_t Index) = 0;
  virtual int32_t GetRowID() = 0;
  virtual void SetRowID(int32_t Value) = 0;

  TVXLKeyValues* AsKeyValues() override { return this; }
  // Also copies the row id when Source is a key.
  void Assign(TVXLValues& Source) override;
  // Over the smaller count (an empty comparison gives -1): text columns
  // compare under the column's collation, with PartialLength applied to
  // Other's last column only; other columns compare exactly. The first
  // difference decides, negated for a descending column. Allocates nothing.
  int32_t Compare(TVXLValues& Other, int32_t PartialLength, bool CaseInsensitive) override;
  // The values, then the 32-bit row id.
  void SaveToStream(TVXLMemoryStream& Stream) override;
  void LoadFromStream(TVXLMemoryStream& Stream) override;
};

}  // namespace vxl
