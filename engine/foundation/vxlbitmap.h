// A set of bits numbered from 1, kept in 32-bit words: one bit per physical
// row for the filters of the storage layer, combined with AND, OR and NOT,
// walked with FindNext / FindPrior and counted with CountSetBits.
#pragma once

#include <cstdint>
#include <utility>

#include "foundation/vxltype.h"

namespace vxl {

class TVXLBitmap {
 public:
  // Storage grows and shrinks in steps of this many words (8,192 bits), so
  // that growing a map row by row reallocates rarely.
  static constexpr int32_t CapacityStep = 256;

  TVXLBitmap() = default;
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
  const TVXLLongWords& Words() const { return Words_; }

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
    return (Words_[I >> 5] >> (I & 31)) & 1u;
  }
  void SetBit(int32_t Index) {
    if (!InRange(Index)) return;
    const uint32_t I = static_cast<uint32_t>(Index) - 1;
    Words_[I >> 5] |= 1u << (I & 31);
  }
  void ClearBit(int32_t Index) {
    if (!InRange(Index)) return;
    const uint32_t I = static_cast<uint32_t>(Index) - 1;
    Words_[I >> 5] &= ~(1u << (I & 31));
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
  void Swap(TVXLBitmap& Other) noexcept {
    Words_.swap(Other.Words_);
    std::swap(WordCount_, Other.WordCount_);
    std::swap(Capacity_, Other.Capacity_);
    std::swap(BitCount_, Other.BitCount_);
    std::swap(WholeWordBits_, Other.WholeWordBits_);
    std::swap(TailBits_, Other.TailBits_);
  }

  // Words in use; words added by growth are zero. Only SetSize calls it, so
  // the storage always covers BitCount.
  void SetWordCount(int32_t Count);
  // Allocated words: Words rounded up to a multiple of CapacityStep; words
  // added by growth are zero.
  void SetCapacity(int32_t Words);

  bool InRange(int32_t Index) const { return Index >= 1 && Index <= BitCount_; }
  // Mask of the bits in use in the last word (all ones when it is full).
  uint32_t TailMask() const { return TailBits_ == 0 ? ~0u : (1u << TailBits_) - 1u; }
  int32_t FullWords() const { return TailBits_ == 0 ? WordCount_ : WordCount_ - 1; }

  TVXLLongWords Words_;
  int32_t WordCount_ = 0;
  int32_t Capacity_ = 0;
  int32_t BitCount_ = 0;
  int64_t WholeWordBits_ = 0;
  int32_t TailBits_ = 0;
};

}  // namespace vxl
