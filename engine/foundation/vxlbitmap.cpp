#include "foundation/vxlbitmap.h"

#include <algorithm>
#include <bit>

#include "foundation/vxlcommon.h"

namespace vxl {

void TVXLBitmap::SetSize(int32_t Bits) {
  if (Bits < 0) Bits = 0;
  if (Bits == BitCount_) return;
  const bool Shrinking = Bits < BitCount_;
  BitCount_ = Bits;
  TailBits_ = Bits % 32;
  const int64_t Words = (static_cast<int64_t>(Bits) + 31) / 32;
  WholeWordBits_ = Words * 32;
  SetWordCount(static_cast<int32_t>(Words));
  // Keep the bits above BitCount in the last word clear: the searches and the
  // count read whole words.
  if (Shrinking && TailBits_ != 0) Words_[WordCount_ - 1] &= TailMask();
}

void TVXLBitmap::SetWordCount(int32_t Count) {
  if (Count == WordCount_) return;
  const int32_t Old = WordCount_;
  WordCount_ = Count;
  SetCapacity(Count);
  if (Count > Old) std::fill(Words_.begin() + Old, Words_.begin() + Count, 0u);
}

void TVXLBitmap::SetCapacity(int32_t Words) {
  const int32_t C = RoundUpToMultiple(Words, CapacityStep);
  if (C != Capacity_) {
    Words_.resize(static_cast<size_t>(C), 0u);
    if (C == 0) Words_.shrink_to_fit();
  }
  Capacity_ = C;
}

int32_t TVXLBitmap::CountSetBits() const {
  uint32_t Total = 0;
  for (int32_t I = 0; I < WordCount_; ++I) {
    const uint32_t W = Words_[I];
    if (W == 0) continue;
    Total += W == ~0u ? 32u : static_cast<uint32_t>(std::popcount(W));
  }
  return static_cast<int32_t>(Total);
}

bool TVXLBitmap::FindNext(int32_t& Index) const {
  // Work 0-based: bit n (1-based) is position n - 1.
  const int64_t Start = std::max<int64_t>(static_cast<int64_t>(Index) + 1, 1);
  if (Start > BitCount_) return false;
  const uint32_t P = static_cast<uint32_t>(Start - 1);
  int32_t W = static_cast<int32_t>(P >> 5);
  // The rest of the first word, from P's bit on.
  uint32_t Bits = Words_[W] & (~0u << (P & 31));
  while (Bits == 0) {
    if (++W >= WordCount_) return false;
    Bits = Words_[W];  // empty words are skipped 32 bits at a time
  }
  const int64_t Found = static_cast<int64_t>(W) * 32 + std::countr_zero(Bits) + 1;
  if (Found > BitCount_) return false;
  Index = static_cast<int32_t>(Found);
  return true;
}

bool TVXLBitmap::FindPrior(int32_t& Index) const {
  int64_t Start = static_cast<int64_t>(Index) - 1;
  if (Start > BitCount_) Start = BitCount_;
  if (Start < 1) return false;
  const uint32_t P = static_cast<uint32_t>(Start - 1);
  int32_t W = static_cast<int32_t>(P >> 5);
  // The first word, from P's bit down.
  uint32_t Bits = Words_[W] & (~0u >> (31 - (P & 31)));
  while (Bits == 0) {
    if (--W < 0) return false;
    Bits = Words_[W];
  }
  Index = W * 32 + (31 - std::countl_zero(Bits)) + 1;
  return true;
}

void TVXLBitmap::AndWith(const TVXLBitmap& Other) {
  const int32_t Full = FullWords();
  for (int32_t I = 0; I < Full; ++I) Words_[I] &= I < Other.WordCount_ ? Other.Words_[I] : 0u;
  if (TailBits_ != 0) {
    const int32_t I = WordCount_ - 1;
    const uint32_t O = I < Other.WordCount_ ? Other.Words_[I] : 0u;
    Words_[I] &= O | ~TailMask();
  }
}

void TVXLBitmap::OrWith(const TVXLBitmap& Other) {
  const int32_t Full = std::min(FullWords(), Other.WordCount_);
  for (int32_t I = 0; I < Full; ++I) Words_[I] |= Other.Words_[I];
  if (TailBits_ != 0 && WordCount_ - 1 < Other.WordCount_) {
    const int32_t I = WordCount_ - 1;
    Words_[I] |= Other.Words_[I] & TailMask();
  }
}

void TVXLBitmap::Invert() {
  const int32_t Full = FullWords();
  for (int32_t I = 0; I < Full; ++I) Words_[I] = ~Words_[I];
  if (TailBits_ != 0) Words_[WordCount_ - 1] ^= TailMask();
}

void TVXLBitmap::ClearAll() { std::fill(Words_.begin(), Words_.begin() + WordCount_, 0u); }

void TVXLBitmap::SetAll() {
  const int32_t Full = FullWords();
  std::fill(Words_.begin(), Words_.begin() + Full, ~0u);
  if (TailBits_ != 0) Words_[WordCount_ - 1] |= TailMask();
}

void TVXLBitmap::Assign(const TVXLBitmap& Other) {
  if (&Other == this) return;
  SetSize(Other.BitCount_);
  std::copy(Other.Words_.begin(), Other.Words_.begin() + WordCount_, Words_.begin());
}

}  // namespace vxl
