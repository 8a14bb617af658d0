/*
 * Keeps a set of bits as a vector of page pointers, where null stands for an empty page, one
 * shared address for a full one, and any other pointer for 64 words the map owns. Writers go
 * through OwnPage, which turns either marker into real words, while MarkPage turns a page back
 * into a marker and keeps its memory in Spare_. Owned pages hold no set bit beyond BitCount_, and
 * counting and searching rely on that. An owned page may still be all clear or all set, since
 * single-bit changes never turn it into a marker.
 */
#include "foundation/vxlbitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "foundation/vxlcommon.h"

namespace vxl {

namespace {
// The words of a full page: never written, compared by address only.
uint32_t FullPageWords[TVXLBitmap::PageWords];
}  // namespace

uint32_t* TVXLBitmap::FullPage() { return FullPageWords; }

// The full-page marker is a static array, so it must be skipped here; only owned pages and spares
// came from new[].
TVXLBitmap::~TVXLBitmap() {
  for (uint32_t* P : Pages_)
    if (P != nullptr && P != FullPage()) delete[] P;
  for (uint32_t* P : Spare_) delete[] P;
}

// The last page may be partly used: with 3,000 bits, page 0 has 2,048 and page 1 has 952. P must
// be an existing page.
int32_t TVXLBitmap::BitsInPage(int32_t P) const {
  const int64_t First = static_cast<int64_t>(P) * PageBits;
  return static_cast<int32_t>(std::min<int64_t>(PageBits, BitCount_ - First));
}

// Returns words that may be written. The result depends on BitCount_ when the page was full, so
// BitCount_ must still describe the page's old extent at the time of the call.
uint32_t* TVXLBitmap::OwnPage(int32_t P) {
  uint32_t*& Slot = Pages_[static_cast<size_t>(P)];
  if (Slot != nullptr && Slot != FullPage()) return Slot;
  uint32_t* Page = nullptr;
  if (!Spare_.empty()) {
    Page = Spare_.back();
    Spare_.pop_back();
  } else {
    Page = new uint32_t[PageWords];
  }
  // A spare page still holds old words and a new one is uninitialised, so both branches write all
  // 64 words.
  if (Slot == nullptr) {
    std::memset(Page, 0, sizeof(uint32_t) * PageWords);
  } else {
    // A full page written out: its bits inside the set, none beyond.
    const int32_t Bits = BitsInPage(P);
    const int32_t Whole = Bits / 32;
    std::fill(Page, Page + Whole, ~0u);
    std::fill(Page + Whole, Page + PageWords, 0u);
    // With 100 bits in the page, words 0 to 2 are all ones and word 3 becomes (1 << 4) - 1 = 15.
    if (Bits % 32 != 0) Page[Whole] = (1u << (Bits % 32)) - 1u;
  }
  Slot = Page;
  return Page;
}

// Value must be null or the full marker. An owned page moves to Spare_ before its slot is
// overwritten, otherwise its memory would be lost.
void TVXLBitmap::MarkPage(int32_t P, uint32_t* Value) {
  uint32_t*& Slot = Pages_[static_cast<size_t>(P)];
  if (Slot != nullptr && Slot != FullPage()) Spare_.push_back(Slot);
  Slot = Value;
}

void TVXLBitmap::DropIfEmpty(int32_t P) {
  const uint32_t* Page = Pages_[static_cast<size_t>(P)];
  if (Page == nullptr || Page == FullPage()) return;
  for (int32_t I = 0; I < PageWords; ++I)
    if (Page[I] != 0) return;
  MarkPage(P, nullptr);
}

// Pages waiting in Spare_ are not counted, although they still occupy memory.
int32_t TVXLBitmap::AllocatedWords() const {
  int32_t Words = 0;
  for (const uint32_t* P : Pages_)
    if (P != nullptr && P != FullPage()) Words += PageWords;
  return Words;
}

// The result refers to a buffer of the map that the next call rewrites, so a caller that needs the
// old contents must copy them.
const TVXLLongWords& TVXLBitmap::Words() const {
  Words_.assign(static_cast<size_t>(Capacity_), 0u);
  for (int32_t I = 0; I < WordCount_; ++I) Words_[static_cast<size_t>(I)] = Word(I);
  if (Capacity_ == 0) Words_.shrink_to_fit();
  return Words_;
}

void TVXLBitmap::SetSize(int32_t Bits) {
  if (Bits < 0) Bits = 0;
  if (Bits == BitCount_) return;
  const bool Shrinking = Bits < BitCount_;
  // A full last page that the growth extends is written out first, so that
  // the added bits in it are clear.
  if (!Shrinking && PageCount() > 0 && Pages_.back() == FullPage() && BitsInPage(PageCount() - 1) < static_cast<int32_t>(PageBits))
    OwnPage(PageCount() - 1);
  // From here on BitsInPage answers for the new size, which is why a partly used full page had to
  // be written out first: growing 100 bits to 200 would otherwise make the marker claim bits 101
  // to 200 as well.
  BitCount_ = Bits;
  TailBits_ = Bits % 32;
  const int64_t Words = (static_cast<int64_t>(Bits) + 31) / 32;
  WholeWordBits_ = Words * 32;
  WordCount_ = static_cast<int32_t>(Words);
  Capacity_ = RoundUpToMultiple(WordCount_, CapacityStep);
  const int32_t Pages = (WordCount_ + PageWords - 1) / PageWords;
  // Pages past the new end hand their memory to Spare_ before resize drops their slots.
  for (int32_t P = Pages; P < PageCount(); ++P) MarkPage(P, nullptr);
  Pages_.resize(static_cast<size_t>(Pages), nullptr);
  // Size 0 is the one case outside the destructor in which spare pages are freed.
  if (Pages == 0) {
    Pages_.shrink_to_fit();
    for (uint32_t* P : Spare_) delete[] P;
    Spare_.clear();
    Spare_.shrink_to_fit();
  }
  // Keep the bits beyond BitCount in the last mixed page clear: the
  // searches and the count read whole words.
  if (Shrinking && Pages > 0) {
    uint32_t* Last = Pages_.back();
    // A full marker needs no trimming, because its extent follows BitCount_.
    if (Last != nullptr && Last != FullPage()) {
      const int32_t First = (Pages - 1) * PageWords;
      const int32_t InPage = WordCount_ - First;
      std::fill(Last + InPage, Last + PageWords, 0u);
      // Shrinking to 70 bits leaves 3 words and 6 tail bits, so words 3 to 63 are zeroed above and
      // word 2 is cut to its low 6 bits.
      if (TailBits_ != 0) Last[InPage - 1] &= TailMask();
      DropIfEmpty(Pages - 1);
    }
  }
}

int32_t TVXLBitmap::CountSetBits() const {
  uint32_t Total = 0;
  for (int32_t P = 0; P < PageCount(); ++P) {
    const uint32_t* Page = Pages_[static_cast<size_t>(P)];
    if (Page == nullptr) continue;
    if (Page == FullPage()) {
      // The marker's own words are not ones, so a full page is counted by its extent.
      Total += static_cast<uint32_t>(BitsInPage(P));
      continue;
    }
    for (int32_t I = 0; I < PageWords; ++I) {
      const uint32_t W = Page[I];
      if (W == 0) continue;
      Total += W == ~0u ? 32u : static_cast<uint32_t>(std::popcount(W));
    }
  }
  return static_cast<int32_t>(Total);
}

bool TVXLBitmap::FindNext(int32_t& Index) const {
  // Work 0-based: bit n (1-based) is position n - 1.
  const int64_t Start = std::max<int64_t>(static_cast<int64_t>(Index) + 1, 1);
  if (Start > BitCount_) return false;
  uint32_t Pos = static_cast<uint32_t>(Start - 1);
  for (int32_t P = static_cast<int32_t>(Pos / PageBits); P < PageCount(); ++P) {
    const uint32_t* Page = Pages_[static_cast<size_t>(P)];
    const uint32_t PageStart = static_cast<uint32_t>(P) * PageBits;
    // Pos matters only in the first page visited; later pages are searched from their start.
    const uint32_t From = std::max(Pos, PageStart);
    if (Page == nullptr) continue;  // empty pages are skipped 2,048 bits at a time
    int64_t Found = -1;
    if (Page == FullPage()) {
      Found = static_cast<int64_t>(From) + 1;
    } else {
      int32_t W = static_cast<int32_t>((From - PageStart) >> 5);
      // Drops the positions before From in the first word. For Index 5, From is 5, the mask clears
      // positions 0 to 4 (bits 1 to 5), and bit 6 is the first candidate.
      uint32_t Bits = Page[W] & (~0u << (From & 31));
      while (Bits == 0 && ++W < PageWords) Bits = Page[W];
      if (Bits == 0) continue;
      Found = static_cast<int64_t>(PageStart) + W * 32 + std::countr_zero(Bits) + 1;
    }
    if (Found > BitCount_) return false;
    Index = static_cast<int32_t>(Found);
    return true;
  }
  return false;
}

bool TVXLBitmap::FindPrior(int32_t& Index) const {
  int64_t Start = static_cast<int64_t>(Index) - 1;
  if (Start > BitCount_) Start = BitCount_;
  if (Start < 1) return false;
  const uint32_t Pos = static_cast<uint32_t>(Start - 1);
  for (int32_t P = static_cast<int32_t>(Pos / PageBits); P >= 0; --P) {
    const uint32_t* Page = Pages_[static_cast<size_t>(P)];
    const uint32_t PageStart = static_cast<uint32_t>(P) * PageBits;
    // The first page is searched down from Pos, each earlier one from its last position.
    const uint32_t From = std::min(Pos, PageStart + PageBits - 1);
    if (Page == nullptr) continue;
    if (Page == FullPage()) {
      Index = static_cast<int32_t>(From) + 1;
      return true;
    }
    int32_t W = static_cast<int32_t>((From - PageStart) >> 5);
    // Keeps positions up to From: with From & 31 equal to 3, the shift by 28 leaves the low four
    // bits.
    uint32_t Bits = Page[W] & (~0u >> (31 - (From & 31)));
    while (Bits == 0 && --W >= 0) Bits = Page[W];
    if (Bits == 0) continue;
    Index = static_cast<int32_t>(PageStart) + W * 32 + (31 - std::countl_zero(Bits)) + 1;
    return true;
  }
  return false;
}

void TVXLBitmap::AndWith(const TVXLBitmap& Other) {
  for (int32_t P = 0; P < PageCount(); ++P) {
    const uint32_t* Own = Pages_[static_cast<size_t>(P)];
    if (Own == nullptr) continue;
    const uint32_t* Theirs = P < Other.PageCount() ? Other.Pages_[static_cast<size_t>(P)] : nullptr;
    // A page that is empty in the other set, or past its end, clears this one without reading a
    // word.
    if (Theirs == nullptr) {
      MarkPage(P, nullptr);
      continue;
    }
    // A full page of the other set covers this page when the other set
    // reaches as far as this one does within it.
    const int64_t End = static_cast<int64_t>(P) * PageBits + BitsInPage(P);
    if (Theirs == FullPage() && End <= Other.BitCount_) continue;
    // Both pages can be copied whole here, since the other set covers all of this page's bits; a
    // shorter one takes the word loop below.
    if (Own == FullPage() && Theirs != FullPage() && Other.BitsInPage(P) >= BitsInPage(P)) {
      // Their mixed page, cut to this set's bits.
      uint32_t* Page = OwnPage(P);
      std::memcpy(Page, Theirs, sizeof(uint32_t) * PageWords);
      const int32_t Bits = BitsInPage(P);
      const int32_t Whole = Bits / 32;
      if (Whole < PageWords) {
        if (Bits % 32 != 0) Page[Whole] &= (1u << (Bits % 32)) - 1u;
        std::fill(Page + Whole + (Bits % 32 != 0 ? 1 : 0), Page + PageWords, 0u);
      }
      DropIfEmpty(P);
      continue;
    }
    // Word() reads the other side whatever its page state, and gives zeros for bits past the end
    // of its last word.
    uint32_t* Page = OwnPage(P);
    const int32_t First = P * PageWords;
    for (int32_t I = 0; I < PageWords && First + I < WordCount_; ++I)
      Page[I] &= First + I < Other.WordCount_ ? Other.Word(First + I) : 0u;
    DropIfEmpty(P);
  }
}

void TVXLBitmap::OrWith(const TVXLBitmap& Other) {
  for (int32_t P = 0; P < PageCount() && P < Other.PageCount(); ++P) {
    const uint32_t* Own = Pages_[static_cast<size_t>(P)];
    const uint32_t* Theirs = Other.Pages_[static_cast<size_t>(P)];
    if (Theirs == nullptr || Own == FullPage()) continue;
    const int64_t End = static_cast<int64_t>(P) * PageBits + BitsInPage(P);
    if (Theirs == FullPage() && End <= Other.BitCount_) {
      // The other set is full over all of this page, so the result is the marker and any owned
      // words become spare.
      MarkPage(P, FullPage());
      continue;
    }
    uint32_t* Page = OwnPage(P);
    const int32_t First = P * PageWords;
    for (int32_t I = 0; I < PageWords && First + I < WordCount_; ++I) {
      if (First + I >= Other.WordCount_) break;
      // A larger Other may have bits in this word beyond BitCount_; the mask keeps them out of the
      // owned page.
      const uint32_t Mask = First + I == WordCount_ - 1 ? TailMask() : ~0u;
      Page[I] |= Other.Word(First + I) & Mask;
    }
  }
}

void TVXLBitmap::Invert() {
  for (int32_t P = 0; P < PageCount(); ++P) {
    uint32_t* Own = Pages_[static_cast<size_t>(P)];
    if (Own == nullptr) {
      // Null and the marker swap directly, as neither has memory to hand back.
      Pages_[static_cast<size_t>(P)] = FullPage();
      continue;
    }
    if (Own == FullPage()) {
      Pages_[static_cast<size_t>(P)] = nullptr;
      continue;
    }
    const int32_t First = P * PageWords;
    for (int32_t I = 0; I < PageWords; ++I) {
      // Flipping would turn the clear bits beyond BitCount_ into ones, so they are forced back to
      // zero.
      if (First + I >= WordCount_) Own[I] = 0;
      else Own[I] = ~Own[I] & (First + I == WordCount_ - 1 ? TailMask() : ~0u);
    }
    DropIfEmpty(P);
  }
}

void TVXLBitmap::ClearAll() {
  for (int32_t P = 0; P < PageCount(); ++P) MarkPage(P, nullptr);
}

// The marker serves for a partly used last page too, because its readers limit it to the bits in
// the set.
void TVXLBitmap::SetAll() {
  for (int32_t P = 0; P < PageCount(); ++P) MarkPage(P, FullPage());
}

void TVXLBitmap::Assign(const TVXLBitmap& Other) {
  if (&Other == this) return;
  // Gives both maps the same number of pages, so the loop can index Other.Pages_ with P.
  SetSize(Other.BitCount_);
  for (int32_t P = 0; P < PageCount(); ++P) {
    uint32_t* Theirs = Other.Pages_[static_cast<size_t>(P)];
    if (Theirs == nullptr || Theirs == FullPage()) {
      // All maps share one marker address, so the pointer can be taken over as it is; owned pages
      // are copied instead, to keep one owner each.
      MarkPage(P, Theirs);
      continue;
    }
    std::memcpy(OwnPage(P), Theirs, sizeof(uint32_t) * PageWords);
  }
}

}  // namespace vxl
