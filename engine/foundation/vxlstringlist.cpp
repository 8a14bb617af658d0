/*
 * Holds strings in an array of slots, of which the first Count_ are items and the rest are spare
 * or left over from earlier contents. Assigning strings or reading comma text goes through Clear
 * and then Add, so an overridden Changed hears of each step and not just the end result. Loading
 * from a stream writes the slots directly instead. IndexOf compares through the virtual SameItem,
 * so overriding that changes what a lookup finds.
 */
#include "foundation/vxlstringlist.h"

#include <algorithm>
#include <stdexcept>

#include "foundation/vxlcharclass.h"
#include "foundation/vxlmemstream.h"
#include "foundation/vxlstring.h"

namespace vxl {

namespace {

// Each pair of adjacent double quotes becomes one (three in a row give two).
std::string CollapseDoubledQuotes(const std::string& S) {
  if (S.find("\"\"") == std::string::npos) return S;
  std::string R;
  R.reserve(S.size());
  for (size_t I = 0; I < S.size(); ++I) {
    R += S[I];
    // Skips the second quote of the pair so that it cannot start another one: four quotes in a row
    // give two.
    if (S[I] == '"' && I + 1 < S.size() && S[I + 1] == '"') ++I;
  }
  return R;
}

}  // namespace

const std::string& TVXLStringsList::Item(int32_t Index) const {
  // The bound is Count_ and not the number of slots, because slots past Count_ exist but hold no
  // item.
  if (Index < 0 || Index >= Count_) throw std::out_of_range("TVXLStringsList: index out of range");
  return Items_[static_cast<size_t>(Index)];
}

std::string& TVXLStringsList::Item(int32_t Index) {
  if (Index < 0 || Index >= Count_) throw std::out_of_range("TVXLStringsList: index out of range");
  return Items_[static_cast<size_t>(Index)];
}

bool TVXLStringsList::SameItem(const std::string& S1, const std::string& S2) const {
  return SameText(S1, S2);
}

std::string TVXLStringsList::QuoteItem(const std::string& S) const {
  std::string Doubled;
  Doubled.reserve(S.size() + 2);
  bool NeedsQuotes = false;
  for (char C : S) {
    // Doubled is built in any case and equals S when no quote occurs. For a"b it becomes a""b, and
    // the result is "a""b".
    if (C == '"') {
      Doubled += '"';
      NeedsQuotes = true;
    } else if (CommaQuotingChars.Contains(C)) {
      NeedsQuotes = true;
    }
    Doubled += C;
  }
  return NeedsQuotes ? '"' + Doubled + '"' : Doubled;
}

std::string TVXLStringsList::ExtractName(const std::string& S) const {
  const size_t P = S.find('=');
  return P == std::string::npos ? std::string() : S.substr(0, P);
}

std::string TVXLStringsList::ExtractValue(const std::string& S) const {
  // Only the first "=" divides, so "k=a=b" has the name "k" and the value "a=b".
  const size_t P = S.find('=');
  return P == std::string::npos ? std::string() : S.substr(P + 1);
}

void TVXLStringsList::Grow(int32_t Needed) {
  if (Needed <= Capacity()) return;
  // The minimum of 1 guards against an override that returns zero or less. With the default of 16,
  // the first Add makes 16 slots and the seventeenth makes 32; a larger Needed is met exactly.
  const int64_t Delta = std::max<int32_t>(GetGrowDelta(), 1);
  Items_.resize(static_cast<size_t>(std::max<int64_t>(Needed, Capacity() + Delta)));
}

void TVXLStringsList::Add(const std::string& S) {
  Grow(Count_ + 1);
  Items_[static_cast<size_t>(Count_)] = S;
  ++Count_;
  Changed();
}

int32_t TVXLStringsList::IndexOf(const std::string& S) const {
  for (int32_t I = 0; I < Count_; ++I)
    if (SameItem(Items_[static_cast<size_t>(I)], S)) return I;
  return -1;
}

void TVXLStringsList::Clear() {
  // Runs over all slots, not just the items, since LoadFromStream can lower Count_ and leave old
  // text behind it.
  for (auto& S : Items_) S.clear();
  Count_ = 0;
  Changed();
}

void TVXLStringsList::AssignStrings(const std::vector<std::string>& Strings) {
  Clear();
  Grow(static_cast<int32_t>(Strings.size()));
  // Each Add calls Changed as well, so assigning three strings calls it five times, counting Clear
  // and the final call.
  for (const auto& S : Strings) Add(S);
  Changed();
}

void TVXLStringsList::Assign(const TVXLStringsList& Source) {
  if (&Source == this) return;
  AssignStrings(std::vector<std::string>(Source.Items_.begin(), Source.Items_.begin() + Source.Count_));
}

void TVXLStringsList::SetCommaText(const std::string& Text) {
  Clear();
  const size_t N = Text.size();
  size_t P = 0;
  std::string Item;
  while (P < N) {
    Item.clear();
    // For "a,b",c d, the quoted branch yields a,b and the other branch yields c d. A quote that is
    // never closed runs to the end of Text.
    if (Text[P] == '"') {
      ++P;
      while (P < N) {
        if (Text[P] == '"') {
          if (P + 1 < N && Text[P + 1] == '"') {
            Item += '"';
            P += 2;
            continue;
          }
          ++P;  // the closing quote
          break;
        }
        Item += Text[P++];
      }
      // Without a comma here, whatever follows the closing quote starts the next item: "a"b gives
      // a and b.
      if (P < N && Text[P] == ',') ++P;
    } else {
      const size_t Comma = Text.find(',', P);
      const size_t End = Comma == std::string::npos ? N : Comma;
      Item.assign(Text, P, End - P);
      P = Comma == std::string::npos ? N : Comma + 1;
    }
    Add(CollapseDoubledQuotes(Item));
  }
}

void TVXLStringsList::SaveToStream(TVXLMemoryStream& Stream) const {
  Stream.WriteInt32(Count_);
  for (int32_t I = 0; I < Count_; ++I) Stream.WriteString(Items_[static_cast<size_t>(I)]);
}

void TVXLStringsList::LoadFromStream(TVXLMemoryStream& Stream) {
  // Each item takes at least its 4-byte prefix, so the bytes that remain
  // bound the count a damaged stream may state.
  const int32_t Stated = Stream.ReadInt32();
  // Must be taken after the count is read, so that the count's own bytes are excluded. With 10
  // bytes left, at most 2 items are read, whatever the stream states.
  const int32_t Backed = Stream.GetRemaining() / 4;
  const int32_t N = std::clamp(Stated, 0, Backed);
  Grow(N);
  Count_ = N;
  for (int32_t I = 0; I < N; ++I) Stream.ReadString(Items_[static_cast<size_t>(I)]);
}

}  // namespace vxl
