// Index pages and the key objects that read and write them in place.
//
// A page of an index file holds the entries of one index in key order:
//
//   0      Int32   link word: a leaf's next leaf (0 = last); a free page's next free page
//   4      Byte    page type: 0 root branch, 1 branch, 2 leaf, 3 root leaf
//   5      Int32   leaves only: the previous leaf (0 = first)
//   5|9    UInt16  slot count N
//   7|11   N x S   slots: key (K bytes), then the Int32 row number or child page
//                  (primary key, S = K + 4) or the UInt16 duplicate count (S = K + 2)
//   ...    E x 8   other indexes: per duplicate entry Int32 row id, Int32 row
//                  number (leaf) or child page (branch); the entries of slot i
//                  follow those of slot i - 1, ordered by row id
//
// A key is the concatenation, per index column, of a has-value byte and the
// column's data as a row holds it. In a branch each entry stands for one
// child and holds the first key (and row id) of that child.
//
// Comparisons read the page bytes in place through the key objects; they
// allocate nothing. A page may grow past its block during one insertion (the
// navigator splits it before the page is written), never otherwise.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vxlbitmap.h"
#include "local/storage/vxltablefile.h"
#include "local/storage/vxlindexdesc.h"
#include "sql/vxlcontainedvalue.h"
#include "sql/vxlvalues.h"

namespace vxl {

inline constexpr uint8_t IndexPageRootBranch = 0;
inline constexpr uint8_t IndexPageBranch = 1;
inline constexpr uint8_t IndexPageLeaf = 2;
inline constexpr uint8_t IndexPageRootLeaf = 3;

constexpr bool IsLeafPageType(uint8_t Type) { return Type == IndexPageLeaf || Type == IndexPageRootLeaf; }

// Little-endian field access inside a page or key buffer.
template <typename T>
inline T ReadLE(const uint8_t* P) {
  T V;
  std::memcpy(&V, P, sizeof(T));
  return V;
}
template <typename T>
inline void WriteLE(uint8_t* P, T V) {
  std::memcpy(P, &V, sizeof(T));
}

// What a page reports to the file it belongs to: the header counters of the
// index (keys and pages per kind) and corruption.
class TVXLIndexPageOwner {
 public:
  virtual ~TVXLIndexPageOwner() = default;
  // Keys entered into (+) or removed from (-) a page of PageType: branch keys
  // for type 1, leaf keys for types 2 and 3, nothing for type 0.
  virtual void CountKeys(uint8_t PageType, int32_t Delta) = 0;
  // Pages of PageType entering or leaving the tree, counted the same way.
  virtual void CountPages(uint8_t PageType, int32_t Delta) = 0;
  // EVXLException 601 naming the table, with Detail.
  [[noreturn]] virtual void RaiseCorrupt(const std::string& Detail) = 0;
  // The index whose definition a page read or initialised now takes.
  virtual const TVXLIndexDesc& CurrentPageIndex() const = 0;
};

class TVXLIndexPage;
class TVXLIndexKey;

// One key column inside a page slot or a key buffer: reads and writes the
// owner's bytes at its field offset (has-value byte, then the data).
class TVXLIndexKeyValue : public TVXLValue {
 public:
  TVXLIndexKeyValue(TVXLIndexKey& Owner, int32_t ColumnNo);

  int32_t GetColumnNo() const { return ColumnNo_; }
  int32_t GetOffset() const { return Offset_; }

  bool GetIsNull() override;
  void SetNullFlag(bool Value) override;
  int32_t GetDataSize() override { return DataSize_; }
  void SetDataSize(int32_t) override {}
  int32_t GetLength() override;
  void SetSize(int32_t) override {}
  TVXLMemoryStream* GetDataStream() override { return nullptr; }

  void GetRawString(std::string& S) override;
  void GetRawBytes(TVXLBytes& B) override;
  bool GetRawBoolean() override { return *Data() != 0; }
  int16_t GetRawSmallInt() override { return ReadLE<int16_t>(Data()); }
  int32_t GetRawInteger() override { return ReadLE<int32_t>(Data()); }
  int64_t GetRawLargeInt() override { return ReadLE<int64_t>(Data()); }
  Decimal GetRawDecimal() override { return ReadLE<int64_t>(Data()); }
  double GetRawFloat() override { return ReadLE<double>(Data()); }
  void SetRawString(std::string_view S) override;
  void SetRawBytes(const TVXLBytes& B) override;
  void SetRawStream(TVXLStream& Source, int32_t Count) override;
  void SetRawBoolean(bool V) override { *Data() = V ? 1 : 0; }
  void SetRawSmallInt(int16_t V) override { WriteLE(Data(), V); }
  void SetRawInteger(int32_t V) override { WriteLE(Data(), V); }
  void SetRawLargeInt(int64_t V) override { WriteLE(Data(), V); }
  void SetRawDecimal(Decimal V) override { WriteLE<int64_t>(Data(), V); }
  void SetRawFloat(double V) override { WriteLE(Data(), V); }

  std::string_view GetRawTextView(std::string& Scratch) override;
  std::span<const uint8_t> GetRawBytesView(TVXLBytes& Scratch) override;

 private:
  uint8_t* Field();
  uint8_t* Data() { return Field() + 1; }
  // Text or bytes stored in the field, without copying.
  std::span<const uint8_t> Content();
  void StoreContent(const uint8_t* P, size_t N, uint8_t Pad);

  TVXLIndexKey& Owner_;
  int32_t ColumnNo_;
  int32_t Offset_;
  int32_t DataSize_;
  bool Variable_;  // a 16-bit length precedes the data
};

// A position in a page: the slot and the entry inside the slot. DupNo may
// equal the slot's duplicate count: the place just after its last entry.
struct TVXLIndexPosition {
  int32_t SlotNo = 0;
  int32_t DupNo = 0;
  bool operator==(const TVXLIndexPosition&) const = default;
};

// A cursor over the entries of one page whose values are the key columns of
// its current slot. It owns its values; the page is whatever it is pointed
// at (SetPage), and the cursor never keeps it alive.
class TVXLIndexKey : public TVXLKeyValues {
 public:
  explicit TVXLIndexKey(const TVXLIndexDesc& Index);

  const TVXLIndexDesc& GetIndex() const { return Index_; }
  TVXLIndexPage* GetPage() const { return Page_; }
  void SetPage(TVXLIndexPage* Page) { Page_ = Page; }
  int32_t GetSlotNo() const { return Pos_.SlotNo; }
  int32_t GetDupNo() const { return Pos_.DupNo; }
  TVXLIndexPosition GetPosition() const { return Pos_; }
  void SetPosition(TVXLIndexPosition Pos) { Pos_ = Pos; }
  // The entry number in the page (EntryStarts of the slot + DupNo).
  int32_t GetEntryNo() const;

  // Offsets of the current slot and (other indexes) of the current entry.
  int32_t GetSlotOffset() const;
  int32_t GetEntryOffset() const;
  // The current slot's key bytes.
  uint8_t* SlotData() const;

  int32_t GetColumnCollation(int32_t Index) override;
  bool GetColumnDescending(int32_t Index) override;
  int32_t GetRowID() override;
  void SetRowID(int32_t Value) override;

  // Walk entries in order (within a slot through its duplicate entries);
  // Next and Prior return False at the page's ends, leaving the position.
  void First();
  void Last();
  bool Next();
  bool Prior();
  void SetSlot(int32_t SlotNo) { Pos_ = {SlotNo, 0}; }
  void SetDup(int32_t DupNo) { Pos_.DupNo = DupNo; }
  void AssignPosition(const TVXLIndexKey& Other) { Pos_ = Other.Pos_; }
  // True when the page has no entries or the position is past the last one.
  bool IsPastEnd() const;

  int32_t GetPointer() const;
  void SetPointer(int32_t Value);
  int32_t GetDupCount() const;
  void SetDupCount(int32_t Value);
  void IncDupCount(int32_t N);
  void DecDupCount(int32_t N);

  // Zeroes the slot's key bytes and (other indexes) the entry's row id.
  void SetAllNull() override;
  // Copies Source's column values (and row id into the current entry).
  // Source may be another page's key of the same index (a byte copy) or
  // any key list (typed copies; fewer values leave the rest NULL).
  void WriteKey(TVXLKeyValues& Source);

  // From the current entry to the last (first) entry of the slot: sets the
  // bit of every row number not above the bitmap's size.
  void CollectForward(TVXLBitmap& Bitmap);
  void CollectBackward(TVXLBitmap& Bitmap);
  // The current entry and each following (Direction 1) or preceding entry
  // whose pointer continues the run by +1 (-1), up to MaxCount.
  int32_t CountConsecutivePointers(int32_t Direction, int32_t MaxCount);

 private:
  const TVXLIndexDesc& Index_;
  TVXLIndexPage* Page_ = nullptr;
  TVXLIndexPosition Pos_;
};

// The key of one index over values held elsewhere (a row's values), with
// its row id. Does not own its values.
class TVXLIndexKeyValues : public TVXLKeyValues {
 public:
  explicit TVXLIndexKeyValues(const TVXLIndexDesc& Index, bool OwnsValues = false)
      : TVXLKeyValues(OwnsValues), Index_(Index) {}
  const TVXLIndexDesc& GetIndex() const { return Index_; }
  int32_t GetColumnCollation(int32_t Index) override;
  bool GetColumnDescending(int32_t Index) override;
  int32_t GetRowID() override { return RowID_; }
  void SetRowID(int32_t Value) override { RowID_ = Value; }
  void SetAllNull() override;

 protected:
  const TVXLIndexDesc& Index_;
  int32_t RowID_ = 0;
};

// A key that holds its own values, typed like the index columns: search
// keys, range bounds and separators.
class TVXLContainedIndexKeyValues : public TVXLIndexKeyValues {
 public:
  explicit TVXLContainedIndexKeyValues(const TVXLIndexDesc& Index);
  // Matches the number of values to Source first, then copies values and row id.
  void Assign(TVXLValues& Source) override;
  TVXLContainedValue& Value(int32_t I) { return static_cast<TVXLContainedValue&>(*GetValue(I)); }
};

// The bytes of a page's working copy, a growable byte array like a vector's
// (new bytes zeroed): in room it is given (a cache slot's, which outlives
// it) until it needs more, then on the heap.
class TVXLPageBytes {
 public:
  TVXLPageBytes() = default;
  TVXLPageBytes(uint8_t* Room, size_t Capacity) : P_(Room), Capacity_(Room ? Capacity : 0) {}
  TVXLPageBytes(const TVXLPageBytes&) = delete;
  TVXLPageBytes& operator=(const TVXLPageBytes&) = delete;

  uint8_t* data() { return P_; }
  const uint8_t* data() const { return P_; }
  size_t size() const { return Size_; }
  size_t capacity() const { return Capacity_; }
  uint8_t* begin() { return P_; }
  uint8_t* end() { return P_ + Size_; }
  const uint8_t* begin() const { return P_; }
  const uint8_t* end() const { return P_ + Size_; }

  void reserve(size_t N) {
    if (N > Capacity_) Reallocate(N);
  }
  void resize(size_t N, uint8_t Fill = 0) {
    if (N > Capacity_) Reallocate(std::max(N, 2 * Capacity_));
    if (N > Size_) std::memset(P_ + Size_, Fill, N - Size_);
    Size_ = N;
  }
  void assign(const uint8_t* First, const uint8_t* Last) {
    const size_t N = static_cast<size_t>(Last - First);
    if (N > Capacity_) Reallocate(N);
    // A page parsed where it was read assigns its own bytes.
    if (N && First != P_) std::memmove(P_, First, N);
    Size_ = N;
  }

 private:
  void Reallocate(size_t N) {
    std::unique_ptr<uint8_t[]> New(new uint8_t[N]);
    if (Size_) std::memcpy(New.get(), P_, Size_);
    Own_ = std::move(New);
    P_ = Own_.get();
    Capacity_ = N;
  }

  uint8_t* P_ = nullptr;
  size_t Size_ = 0;
  size_t Capacity_ = 0;
  std::unique_ptr<uint8_t[]> Own_;
};

// A search key's fixed encoding (TVXLIndexPage::EncodeFixedKey), made by
// the first page that needs it and kept for the other pages of one descent
// (pages of one index, the key unchanged in between).
struct TVXLEncodedKey {
  bool Made = false;
  const uint8_t* Bytes = nullptr;  // nil: the key has no fixed encoding
  uint8_t Buffer[TVXLIndexDesc::MaxFixedKeySize];
};

// One index page: a block of the index file. The page works on a copy of
// the block bytes that may grow past the block while it is over-full; it is
// taken from the block when the cache parses the block header and written
// back when the cache asks for the header (before the block is written).
// Counters and corruption go to Owner; a free-standing page (a navigator's
// copy of a leaf) is not counted (Counted False). A page of the cache keeps
// its copy in Room (RoomSize bytes of its cache slot); without Room it is
// on the heap. Room may start at the block's own bytes: the copy is then the
// block itself until it outgrows the room, and the header's taking and
// writing back copy nothing.
class TVXLIndexPage : public TVXLTableFileBuffer {
 public:
  TVXLIndexPage(TVXLTableFileManager& Manager, TVXLIndexPageOwner* Owner, const TVXLIndexDesc& Index,
                uint8_t* Room = nullptr, size_t RoomSize = 0);
  ~TVXLIndexPage() override = default;

  // Whether changes of keys and types count in the owner's header.
  bool Counted = true;

  // ---- Block buffer ----
  int32_t GetHeaderSize() const override { return HeaderSize_; }
  // The page bytes into the block (header fields first).
  void WriteHeader() override;
  // The block bytes into the page, parsed under the owner's current index.
  // A type above 3, or counts that would put slots or entries past the
  // block, raise the owner's corruption error (601) and leave the page empty.
  void ReadHeader() override;
  void InitNew() override;
  // Empty as InitNew leaves it, for a free-standing copy that is emptied
  // often (a navigator between walks), or a cached page the cache has just
  // cleared for a new block (the queue state, which this leaves alone, is
  // its caller's): the fields and the page header are set as for a new
  // page, the bytes past the header are left as they are. An empty page has
  // no slot or entry that reaches them, and a copy taken in again
  // overwrites them.
  void MakeEmpty();
  void Assign(const TVXLTableFileBuffer& Source) override;

  const TVXLIndexDesc& GetIndex() const { return *Index_; }
  TVXLIndexPageOwner* GetOwner() const { return Owner_; }
  int32_t GetBlockSize() const { return GetSize(); }
  uint8_t* PageBytes() { return Data_.data(); }
  const uint8_t* PageBytes() const { return Data_.data(); }
  int32_t GetDataLength() const { return static_cast<int32_t>(Data_.size()); }

  uint8_t GetPageType() const { return PageType_; }
  bool IsLeaf() const { return IsLeafPageType(PageType_); }
  // A branch page lies on the path to every key below it.
  bool KeepLonger() const override { return HeaderRead && !IsLeaf(); }
  // A parsed page keeps the bytes past its used size zero.
  int32_t GetImageSize() const override {
    return HeaderRead && UsedSize_ <= GetSize() ? UsedSize_ : GetSize();
  }
  bool IsPrimaryKey() const { return Index_->PrimaryKey; }
  int32_t GetSlotSize() const { return SlotSize_; }
  int32_t GetEntrySize() const { return EntrySize_; }
  int32_t GetPriorLeaf() const { return PriorLeaf_; }
  int32_t GetSlotCount() const { return SlotCount_; }
  int32_t GetEntryCount() const { return EntryCount_; }
  int32_t GetUsedSize() const { return UsedSize_; }
  // Entries before slot i (i = 0 .. N).
  int32_t EntryStart(int32_t SlotNo) const {
    return Index_->PrimaryKey ? SlotNo : EntryStarts_[static_cast<size_t>(SlotNo)];
  }

  // Changes the type; a page in the tree moves its page and keys between the
  // branch and leaf counters. Marks the page modified when it changes.
  void SetPageType(uint8_t Type);
  void SetPriorLeaf(int32_t PageNo);

  // The index whose entries the page holds (a cached page serves whichever
  // index the manager is working on when it is read or allocated).
  void SetIndex(const TVXLIndexDesc& Index);
  // The bytes a page of Index may hold past its block before it is split:
  // what one insertion and one separator update add (a slot with its
  // entry each). A page's working copy keeps that room after the block.
  static int32_t OverflowRoom(const TVXLIndexDesc& Index) { return 2 * (Index.SlotSize() + Index.EntrySize()); }
  // Parses the page's own bytes: the block fields, then the entry starts
  // rebuilt from the slots' duplicate counts (checked as ReadHeader says).
  void ParsePage();
  // Copies Source (block fields, bytes, counts, entry starts). Allocates
  // nothing once this page's buffer has reached Source's length.
  void AssignPage(const TVXLIndexPage& Source);
  // Same block number, link word, type, prior leaf and counts.
  bool IsSamePage(const TVXLIndexPage& Other) const;

  // ---- Search, insert, delete ----
  // Positions FoundPos and InsertPos (both cursors are pointed at this page)
  // and returns the comparison of the entry at FoundPos with Key (-1 below,
  // 0 equal, 1 above). Exact search (no partial length, every column, and a
  // row id unless primary key, or Exact set) finds the entry itself and the
  // place for it; range search finds the first matching entry and the place
  // after the last matching slot. In a branch FoundPos ends on the last
  // entry not above Key (the first entry when Key is below all): the child
  // to descend into. A page without slots raises "The %s is empty".
  int32_t FindKey(TVXLKeyValues& Key, int32_t PartialLength, bool KeepBranchPosition,
                  TVXLIndexKey& InsertPos, TVXLIndexKey& FoundPos, bool CaseInsensitive, bool Exact = false,
                  TVXLEncodedKey* Encoded = nullptr);
  // The exact FindKey of a key above every slot in one comparison, for keys
  // that arrive in ascending order: when Key (every column, no partial
  // length) compares above the last slot, FoundPos ends on the last entry,
  // InsertPos after it, and the answer is True with Result -1, as FindKey
  // would leave them. Otherwise False and nothing is known (FindKey
  // decides).
  // Both take Key's encoding from Encoded when given (making it there
  // first when it is not made yet).
  bool FindAboveLast(TVXLKeyValues& Key, TVXLIndexKey& InsertPos, TVXLIndexKey& FoundPos, int32_t& Result,
                     TVXLEncodedKey* Encoded = nullptr);
  // Inserts Key (with its row id) and Pointer at InsertPos: a new duplicate
  // entry when the slot there carries Key's key, else a new slot. FoundPos
  // serves as the probe and ends on the new entry, whose page entry number
  // is returned. The page may be over-full after it (past its block by at
  // most OverflowRoom without reallocating).
  int32_t InsertKey(TVXLKeyValues& Key, int32_t Pointer, TVXLIndexKey& InsertPos, TVXLIndexKey& FoundPos);
  // Removes the entry at Pos (and its slot when it was the slot's last).
  void DeleteKey(const TVXLIndexPosition& Pos);
  // Moves the upper part of the entries to the empty NewPage (of the same
  // kind); neither page is longer than a block afterwards. The upper half
  // moves, or with OnlyLast only the last entry: a page that overflowed
  // with a key appended after all others stays full, so keys added in
  // ascending order fill their pages instead of leaving each half empty.
  void Split(TVXLIndexPage& NewPage, bool OnlyLast = false);
  // Appends this page's slots (from the second with SkipFirstSlot) and all
  // its entries to Target; this page is left empty.
  void Join(TVXLIndexPage& Target, bool SkipFirstSlot);
  // The slot and duplicate position of the page's EntryNo-th entry.
  TVXLIndexPosition LocateEntry(int32_t EntryNo) const;
  // Fills this empty page at once with SlotCount slots laid out as the page
  // holds them (SlotBytes) and, outside a primary key, EntryCount entries
  // (EntryBytes, 8 bytes each, in slot order). The caller packs them: they
  // fit in a block, the slots' duplicate counts add up to EntryCount. The
  // keys count in the owner's header; the page is marked modified. For
  // index builds from sorted keys.
  void Load(const uint8_t* SlotBytes, int32_t SlotCount, const uint8_t* EntryBytes, int32_t EntryCount);
  // The order of the key bytes A and B as this index stores them (a fixed
  // key only: NULL first, descending columns reversed), as the value
  // comparison gives it.
  int32_t CompareFixed(const uint8_t* A, const uint8_t* B) const;

  // The page header's size for a page of Type.
  static int32_t HeaderSizeOf(uint8_t Type) { return IsLeafPageType(Type) ? 11 : 7; }
  int32_t GetCapacity() const { return (GetBlockSize() - HeaderSize_) / (SlotSize_ + EntrySize_); }
  bool IsOverfull() const { return UsedSize_ > GetBlockSize(); }
  bool IsUnderfull() const { return EntryCount_ < GetCapacity() / 2; }
  bool HasRoomFor(const TVXLIndexPage& Other) const { return GetBlockSize() - UsedSize_ >= Other.UsedSize_; }

  // Byte offset of slot i and of page entry e.
  int32_t SlotOffset(int32_t SlotNo) const { return HeaderSize_ + SlotNo * SlotSize_; }
  int32_t EntryOffset(int32_t EntryNo) const { return HeaderSize_ + SlotCount_ * SlotSize_ + EntryNo * 8; }
  int32_t SlotDupCount(int32_t SlotNo) const;

  [[noreturn]] void RaiseCorrupt(const std::string& Detail) const;

 private:
  // The fields of an empty root leaf over bytes already zero.
  void InitEmptyPage();
  // Link word, type, prior leaf and slot count into the page bytes.
  void WritePageHeader();
  void CountKeys(int32_t Delta) {
    if (Counted && Owner_) Owner_->CountKeys(PageType_, Delta);
  }
  // Recomputes EntryStarts, EntryCount and UsedSize from the slots.
  void RebuildEntries();
  // The buffer holds at least N bytes (zero-filled growth).
  void EnsureLength(int32_t N);
  // Moves [From, End) by Delta bytes inside the buffer.
  void ShiftBytes(int32_t From, int32_t End, int32_t Delta);
  // Zeroes the buffer from the used size to the block's end.
  void ClearTail();
  // Probe set on SlotNo, compared with Key: byte by byte against Fixed
  // (Key in the index's key layout, see EncodeFixedKey) when given.
  int32_t CompareSlot(TVXLIndexKey& Probe, int32_t SlotNo, TVXLKeyValues& Key, int32_t PartialLength,
                      bool CaseInsensitive, const uint8_t* Fixed);
  // Writes Key in the index's key layout into Out (MaxFixedKeySize bytes)
  // when the index has a fixed key and each of Key's first column-count
  // values has exactly its column's type; False (Out undefined) otherwise.
  bool EncodeFixedKey(TVXLKeyValues& Key, uint8_t* Out) const;
  // Key's fixed encoding from Encoded (made there when not yet), or made
  // into Local without it; nil when the key has none.
  const uint8_t* FixedKeyOf(TVXLKeyValues& Key, TVXLEncodedKey* Encoded, uint8_t* Local) const;
  void StepBack(TVXLIndexKey& Pos, bool KeepBranchPosition);

  TVXLIndexPageOwner* Owner_;
  const TVXLIndexDesc* Index_;
  TVXLPageBytes Data_;
  uint8_t PageType_ = IndexPageRootLeaf;
  int32_t HeaderSize_ = 11;
  int32_t SlotSize_ = 0;
  int32_t EntrySize_ = 0;
  int32_t PriorLeaf_ = 0;
  int32_t SlotCount_ = 0;
  int32_t EntryCount_ = 0;
  int32_t UsedSize_ = 11;
  // Entries before each slot (slot count + 1 of them); empty for a primary
  // key, whose slot i is entry i.
  std::vector<int32_t> EntryStarts_;
};

}  // namespace vxl
