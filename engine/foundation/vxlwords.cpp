/*
 * Splits text into words for indexing and searching, filters out stop words, and keeps words in
 * sorted lists. GetNextWord scans the text and asks IsStopWord about each candidate of acceptable
 * length; IsStopWord runs a binary search over a list sorted for the collation in use.
 * TVXLWordList rests on Find, which supplies both the membership test and the insertion point, so
 * Add keeps the order that later searches depend on. The per-collation stop-word orders are the
 * only state shared between threads, and a lock guards them.
 */
#include "foundation/vxlwords.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "foundation/vxlcharclass.h"
#include "foundation/vxlcollation.h"

namespace vxl {

// IsStopWord searches this array as it stands for locale 0, so a new word must go in at its
// byte-order place. The count must change here and in the header: too few words would leave empty
// entries at the end and break the order.
const std::array<std::string_view, 144> StopWords = {
    "ABOUT",     "ABOVE",      "AFAIK",     "ALL",        "ALONG",      "ALSO",      "ALTHOUGH",  "AND",
    "ARE",       "ARENT",      "BECAUSE",   "BEEN",       "BTW",        "BUT",       "CAN",       "CANNOT",
    "CANT",      "COULD",      "COULDNT",   "DID",        "DIDNT",      "DOES",      "DOESNT",    "DUH",
    "EITHER",    "ETC",        "EVEN",      "EVER",       "FOR",        "FROM",      "FURTHERMORE", "FYI",
    "GET",       "GETS",       "GOT",       "GOTTEN",     "HAD",        "HADNT",     "HARDLY",    "HAS",
    "HASNT",     "HAVING",     "HENCE",     "HER",        "HERE",       "HEREBY",    "HEREIN",    "HEREOF",
    "HEREON",    "HERETO",     "HEREWITH",  "HERS",       "HIM",        "HIS",       "HOW",       "HOWEVER",
    "IMHO",      "IMO",        "INTO",      "ISNT",       "ITS",        "LOL",       "MINE",      "NOR",
    "NOT",       "ONTO",       "OTHER",     "OTOH",       "OUR",        "OURS",      "OUT",       "OVER",
    "REALLY",    "ROTFL",      "SAID",      "SAME",       "SHE",        "SHOULD",    "SHOULDNT",  "SINCE",
    "SOMEWHAT",  "SUCH",       "THAN",      "THAT",       "THATLL",     "THATS",     "THE",       "THEIR",
    "THEIRS",    "THEM",       "THEN",      "THERE",      "THEREBY",    "THEREFORE", "THEREFROM", "THEREIN",
    "THEREOF",   "THEREON",    "THERETO",   "THEREWITH",  "THESE",      "THEY",      "THEYLL",    "THEYRE",
    "THIS",      "THOSE",      "THROUGH",   "THROUGHOUT", "THUS",       "TIA",       "TOO",       "UNDER",
    "UNTIL",     "UNTO",       "UPON",      "VERY",       "WAS",        "WASNT",     "WERE",      "WERENT",
    "WHAT",      "WHEN",       "WHERE",     "WHEREBY",    "WHEREIN",    "WHETHER",   "WHICH",     "WHILE",
    "WHO",       "WHOM",       "WHOS",      "WHOSE",      "WHY",        "WITH",      "WITHIN",    "WITHOUT",
    "WONT",      "WOULD",      "WOULDNT",   "YOU",        "YOULL",      "YOUR",       "YOURE",     "YOURS",
};

namespace {

using TStopWordOrder = std::vector<std::string_view>;

// The stop words in the order of a locale's collation. The byte order of
// StopWords is that of locale 0, but a locale may sort letters otherwise
// (contractions such as CH, a Y sorted beside I), and a binary search needs
// the list in the order it compares by. Made once per collation and kept.
const TStopWordOrder& StopWordsOrderedBy(uint32_t Collation) {
  static std::shared_mutex Lock;
  // Entries are not erased or rebuilt once made, so the returned reference stays good after the
  // lock is released.
  static std::unordered_map<uint32_t, std::unique_ptr<TStopWordOrder>> Orders;
  {
    std::shared_lock Read(Lock);
    if (auto It = Orders.find(Collation); It != Orders.end()) return *It->second;
  }
  std::unique_lock Write(Lock);
  auto& Order = Orders[Collation];
  // Another thread may have built this order between the release of the shared lock and the taking
  // of the exclusive one.
  if (!Order) {
    auto Sorted = std::make_unique<TStopWordOrder>(StopWords.begin(), StopWords.end());
    // The arguments 0 and false match those in SearchStopWords; sorting by another comparison
    // would make the search miss words.
    std::stable_sort(Sorted->begin(), Sorted->end(), [Collation](std::string_view A, std::string_view B) {
      return CompareCollated(Collation, A, B, 0, false) < 0;
    });
    Order = std::move(Sorted);
  }
  return *Order;
}

// Binary search that ends whatever the comparison answers: every step moves
// one bound past the middle.
template <typename TWords>
bool SearchStopWords(const TWords& Words, uint32_t Collation, std::string_view Word) {
  // The bounds are signed because High drops to -1 when the word sorts before the first entry.
  // With 144 words the first probe is at 71, and at most 8 probes are needed.
  int32_t Low = 0, High = static_cast<int32_t>(Words.size()) - 1;
  while (Low <= High) {
    const int32_t Mid = Low + (High - Low) / 2;
    const int32_t C = CompareCollated(Collation, Words[static_cast<size_t>(Mid)], Word, 0, false);
    if (C == 0) return true;
    if (C > 0) {
      High = Mid - 1;
    } else {
      Low = Mid + 1;
    }
  }
  return false;
}

}  // namespace

bool IsStopWord(uint32_t Collation, std::string_view Word) {
  // Dropping the other bits lets collations that differ only in those bits share one stored order.
  Collation &= CollationLocaleMask | CollationFlagsMask;
  if ((Collation & CollationLocaleMask) == 0) return SearchStopWords(StopWords, Collation, Word);
  return SearchStopWords(StopWordsOrderedBy(Collation), Collation, Word);
}

std::string GetNextWord(uint32_t Collation, std::string_view Text, int32_t& Pos, bool AllowWildcards) {
  if (Pos < 1) Pos = 1;
  const int64_t Length = static_cast<int64_t>(Text.size());
  std::string Result, W;
  bool Wildcard = false;
  while (Result.empty() && Pos <= Length) {
    while (Pos <= Length) {
      const char C = Text[static_cast<size_t>(Pos - 1)];
      // A delimiter ends the run even when W is empty, so a series of delimiters costs one outer
      // pass each, and the length test below rejects the empty word.
      if (WordDelimiterChars.Contains(C) && (!AllowWildcards || C != '*')) {
        ++Pos;
        break;
      }
      if (WordChars.Contains(C)) {
        W.push_back(C);
      } else if (AllowWildcards && C == '*') {
        W.push_back(C);
        Wildcard = true;
      }
      ++Pos;
    }
    // Wildcard needs no reset: once it is set, W holds at least the "*", so Result is non-empty
    // and the outer loop ends.
    if (AllowWildcards && Wildcard) {
      Result = W;
    } else if (W.size() >= 3 && W.size() <= 30 && !IsStopWord(Collation, W)) {
      Result = W;
    } else {
      W.clear();
    }
  }
  return Result;
}

void TVXLWord::SetText(std::string_view Text) {
  Text_.assign(Text);
  const size_t Last = Text.find_last_not_of('*');  // npos: all "*" (or empty)
  // For 'd*ta*' Last is 3 and Prefix 4, so the part tested for an inner "*" is 'd*ta'. For '**'
  // Prefix is 0, which gives PrefixLength 0 and no wildcard mark.
  const size_t Prefix = Last == std::string_view::npos ? 0 : Last + 1;
  const bool EndsInWildcard = !Text.empty() && Text.back() == '*';
  PrefixLength_ = EndsInWildcard ? static_cast<int32_t>(Prefix) : 0;
  IsWildcard_ = Text.substr(0, Prefix).find('*') != std::string_view::npos;
  if (IsWildcard_) PrefixLength_ = 0;
}

// Capacity_ stays as it is, since clearing a vector keeps its storage.
void TVXLWordList::Clear() { Items_.clear(); }

int32_t TVXLWordList::Find(std::string_view Key, int32_t Length, int32_t& Index) const {
  Index = 0;
  if (Items_.empty()) return 1;
  int32_t Low = 0, High = Count() - 1, C = 1;
  while (Low <= High) {
    const int32_t Mid = Low + (High - Low) / 2;
    Index = Mid;
    C = CompareCollated(Collation_, Items_[static_cast<size_t>(Mid)]->Text(), Key, Length, false);
    // With Length > 0 several neighbouring words may match; Index is then the one probed first,
    // not necessarily the first in the list.
    if (C == 0) return 0;
    if (C > 0) {
      C = 1;
      High = Mid - 1;
    } else {
      C = -1;
      Low = Mid + 1;
    }
  }
  // Index is still the last probed position, and a key greater than that word belongs just after
  // it. In BAT, CAT, DOG in alphabetical order, COW probes 1 (less), then 2 (greater), and ends
  // with Index 2 and result 1.
  if (C < 0) ++Index;
  return C;
}

void TVXLWordList::Add(std::string_view Text) {
  int32_t Index;
  if (Find(Text, 0, Index) == 0) return;
  const int32_t Needed = Count() + 1;
  if (Needed > Capacity_) {
    // Rounds up in whole blocks: 1 to 64 words give 64, and 65 gives 128.
    Capacity_ = (Needed + 63) / 64 * 64;
    Items_.reserve(static_cast<size_t>(Capacity_));
  }
  // Only the owning pointers shift, so a reference obtained from Item survives later insertions.
  Items_.insert(Items_.begin() + Index, std::make_unique<TVXLWord>(Text));
}

bool TVXLWordList::Contains(std::string_view Key, int32_t Length) const {
  int32_t Index;
  return Find(Key, Length, Index) == 0;
}

// A plain prefix word such as 'data*' does not count here.
bool TVXLWordList::HasWildcards() const {
  return std::any_of(Items_.begin(), Items_.end(), [](const auto& W) { return W->IsWildcard(); });
}

std::unique_ptr<TVXLWordList> TVXLWordList::Difference(const TVXLWordList& Other) const {
  auto R = std::make_unique<TVXLWordList>(Collation_);
  for (const auto& W : Items_)
    if (!Other.Contains(W->Text(), 0)) R->Add(W->Text());
  return R;
}

}  // namespace vxl
