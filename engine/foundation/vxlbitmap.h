// A set of bits numbered from 1, kept in 32-bit words: one bit per physical
// row for the filters of the storage layer, combined with AND, OR and NOT,
// walked with FindNext / FindPrior and counted with CountSetBits.
//
// The words are held in pages of PageWords words. A page with no bit set
// holds no memory, and a page with every bit set is marked as such without
// memory of its own; only pages with some bits set and some clear are
// allocated. So sizing, filling, clearing, combining, counting and searching
// cost one step per page plus the mixed pages' words, not one per word of
// the set: a set of a million bits with a handful of members costs a few
// hundred steps, not tens of thousands. Pages given back are kept for reuse.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/vxltype.h"

namespace vxl {

class TVXLBitmap {
 public:
  // Storage grows and shrinks in steps of this many words (8,192 bits), so
  // that growing a map row by row reallocates rarely.
  static constexpr int32_t CapacityStep = 256;

  // Words per page (2,048 bits).
  static constexpr int32_t PageWords = 64;

  TVXLBitmap() = default;
  ~TVXLBitmap();
  TVXLBitmap(const TVXLBitmap&) = delete;
  TVXLBitmap& operator=(const TVXLBitmap&) = delete;
  // A moved-from map is empty.
  TVXLBitmap(TVXLBitmap&& Other) noexcept { Swap(Other); }
  TVXLBitmap& operator=(TVXLBitmap&& Other) noexcept {
    TVXLBitmap Taken(std::move(Other));
    Swap(Taken);
    return *this;
  }

  // Bit i (1 <= i <= BitCount) is bit (i - 1) mod 32 of word (i - 1) div 32.
  int32_t BitCount() const { return BitCount_; }
  int32_t WordCount() const { return WordCount_; }
  int32_t Capacity() const { return Capacity_; }
  // BitCount rounded up to a multiple of 32 (64-bit: a size near the top of
  // the 32-bit range rounds past it).
  int64_t WholeWordBits() const { return WholeWordBits_; }
  // Bits in use in the last word; 0 when the last word is full.
  int32_t TailBits() const { return TailBits_; }
  // Every word of the capacity, written out (words beyond WordCount are 0):
  // costs a pass over the whole set, for tests and diagnostics.
  const TVXLLongWords& Words() const;
  // Word I (0 <= I < WordCount) of the set; bits beyond BitCount read clear.
  uint32_t Word(int32_t I) const {
    const uint32_t* P = Pages_[static_cast<size_t>(I / PageWords)];
    if (P == nullptr) return 0;
    if (P == FullPage()) return I == WordCount_ - 1 ? TailMask() : ~0u;
    return P[I % PageWords];
  }
  // Words held in memory by the mixed pages (empty and full pages hold none).
  int32_t AllocatedWords() const;

  // Sets the number of bits (a negative count counts as 0). Bits 1 ..
  // min(old, new) keep their values; bits added by growth are clear. Bits cut
  // off by shrinking are cleared, so growing again never brings them back and
  // the searches never see a bit beyond BitCount.
  void SetSize(int32_t Bits);

  // Bits outside 1 .. BitCount are not members: GetBit answers False and
  // SetBit / ClearBit leave the map alone. Callers grow the map first.
  bool GetBit(int32_t Index) const {
    if (!InRange(Index)) return false;
    const uint32_t I = static_cast<uint32_t>(Index) - 1;
    return (Word(static_cast<int32_t>(I >> 5)) >> (I & 31)) & 1u;
  }
  void SetBit(int32_t Index) {
    if (!InRange(Index)) return;
    const uint32_t I = static_cast<uint32_t>(Index) - 1;
    if (Pages_[I / PageBits] == FullPage()) return;
    WordRef(static_cast<int32_t>(I >> 5)) |= 1u << (I & 31);
  }
  void ClearBit(int32_t Index) {
    if (!InRange(Index)) return;
    const uint32_t I = static_cast<uint32_t>(Index) - 1;
    if (Pages_[I / PageBits] == nullptr) return;
    WordRef(static_cast<int32_t>(I >> 5)) &= ~(1u << (I & 31));
  }

  // The number of set bits.
  int32_t CountSetBits() const;

  // The first set bit after Index (Index 0 or less searches from bit 1); on
  // success Index becomes that bit. False, Index unchanged, when there is none.
  bool FindNext(int32_t& Index) const;
  // The last set bit before Index (an Index beyond BitCount searches from
  // BitCount); on success Index becomes that bit. False, Index unchanged, when
  // there is none.
  bool FindPrior(int32_t& Index) const;

  // Combine with Other bit by bit over this map's bits; Other must have the
  // same BitCount (a smaller Other counts as clear beyond its own words).
  void AndWith(const TVXLBitmap& Other);
  void OrWith(const TVXLBitmap& Other);
  // Flips every bit of the set.
  void Invert();
  // Clears every bit of the set.
  void ClearAll();
  // Sets every bit of the set.
  void SetAll();
  // Becomes a copy of Other (same size, same bits).
  void Assign(const TVXLBitmap& Other);

 private:
  static constexpr uint32_t PageBits = static_cast<uint32_t>(PageWords) * 32;

  void Swap(TVXLBitmap& Other) noexcept {
    Pages_.swap(Other.Pages_);
    Spare_.swap(Other.Spare_);
    Words_.swap(Other.Words_);
    std::swap(WordCount_, Other.WordCount_);
    std::swap(Capacity_, Other.Capacity_);
    std::swap(BitCount_, Other.BitCount_);
    std::swap(WholeWordBits_, Other.WholeWordBits_);
    std::swap(TailBits_, Other.TailBits_);
  }

  // The shared marker of a page whose bits are all set (never written).
  static uint32_t* FullPage();
  // The pages covering WordCount words.
  int32_t PageCount() const { return static_cast<int32_t>(Pages_.size()); }
  // The bits of page P that lie inside the set.
  int32_t BitsInPage(int32_t P) const;
  // Page P as a mixed page of its own (an empty or full one written out).
  uint32_t* OwnPage(int32_t P);
  uint32_t& WordRef(int32_t I) { return OwnPage(I / PageWords)[I % PageWords]; }
  // Page P becomes empty (Value nullptr) or full (FullPage), its memory
  // kept for reuse.
  void MarkPage(int32_t P, uint32_t* Value);
  // A mixed page P left with no bit set gives its memory back.
  void DropIfEmpty(int32_t P);

  bool InRange(int32_t Index) const { return Index >= 1 && Index <= BitCount_; }
  // Mask of the bits in use in the last word (all ones when it is full).
  uint32_t TailMask() const { return TailBits_ == 0 ? ~0u : (1u << TailBits_) - 1u; }
  int32_t FullWords() const { return TailBits_ == 0 ? WordCount_ : WordCount_ - 1; }

  std::vector<uint32_t*> Pages_;
  std::vector<uint32_t*> Spare_;
  // Written out by Words() only.
  mutable TVXLLongWords Words_;
  int32_t WordCount_ = 0;
  int32_t Capacity_ = 0;
  int32_t BitCount_ = 0;
  int64_t WholeWordBits_ = 0;
  int32_t TailBits_ = 0;
};

}  // namespace vxl
