// Words for text indexes and CONTAINS searches: the default splitter of text
// into words, the stop words it drops, a word with its prefix and wildcard
// marks, and the sorted word list on which text-index searches are built.
// Words compare under a collation (CompareCollated).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vxl {

// The 144 stop words, upper case, in ascending byte order.
extern const std::array<std::string_view, 144> StopWords;

// True when Word equals a stop word under Collation (no length limit; case
// as the collation says, so under a case-sensitive collation only upper-case
// words are stop words). Safe from any thread.
bool IsStopWord(uint32_t Collation, std::string_view Word);

// The default word generator of text indexes: the next word of Text at or
// after the 1-based position Pos, which is left after the word; the empty
// string when the text is exhausted. A word is a run of WordChars (digits and
// other non-delimiters inside it are skipped: 'abc123def' gives 'abcdef')
// ended by a WordDelimiterChars character. Words of fewer than 3 or more than
// 30 characters, and stop words, are dropped whole. With AllowWildcards, "*"
// belongs to words, and a word holding one is returned whatever its length and
// even when it is a stop word. Words keep their case.
std::string GetNextWord(uint32_t Collation, std::string_view Text, int32_t& Pos, bool AllowWildcards);

// One word of a search or an index. Setting the text derives the marks: a
// text ending in "*" is a prefix word whose PrefixLength is the length without
// the trailing run of "*" ('data*' has 4); a "*" anywhere before that run (or
// anywhere in a text not ending in "*") makes a wildcard word ('da*ta',
// 'd*ta*') with PrefixLength 0.
class TVXLWord {
 public:
  TVXLWord() = default;
  explicit TVXLWord(std::string_view Text) { SetText(Text); }

  const std::string& Text() const { return Text_; }
  int32_t PrefixLength() const { return PrefixLength_; }
  bool IsWildcard() const { return IsWildcard_; }
  void SetText(std::string_view Text);

 private:
  std::string Text_;
  int32_t PrefixLength_ = 0;
  bool IsWildcard_ = false;
};

// A list of words kept sorted by CompareCollated under the list's collation,
// with no two words that compare equal. The list owns its words. It belongs to
// the thread that builds it.
class TVXLWordList {
 public:
  explicit TVXLWordList(uint32_t Collation) : Collation_(Collation) {}
  TVXLWordList(const TVXLWordList&) = delete;
  TVXLWordList& operator=(const TVXLWordList&) = delete;
  virtual ~TVXLWordList() = default;

  uint32_t Collation() const { return Collation_; }
  int32_t Count() const { return static_cast<int32_t>(Items_.size()); }
  // Grows to the needed count rounded up to a multiple of 64.
  int32_t Capacity() const { return Capacity_; }
  // Word Index, 0 <= Index < Count (std::out_of_range otherwise).
  const TVXLWord& Item(int32_t Index) const { return *Items_.at(static_cast<size_t>(Index)); }

  // Frees every word.
  void Clear();
  // Binary search for Key: 0 when a word compares equal to it, Index then
  // being that word's position. Otherwise -1 or 1, with Index the position at
  // which Key would be inserted; an empty list gives 1 and Index 0. Length 0
  // compares whole words; Length > 0 compares only the first Length
  // characters of each (a prefix search).
  int32_t Find(std::string_view Key, int32_t Length, int32_t& Index) const;
  // Inserts a new word with Text at its sorted place, unless a word that
  // compares equal to it is already there.
  void Add(std::string_view Text);
  bool Contains(std::string_view Key, int32_t Length) const;
  // True when any word is a wildcard word.
  bool HasWildcards() const;
  // A new list with the same collation holding every word of this list that
  // Other does not contain (whole words compared under Other's collation).
  std::unique_ptr<TVXLWordList> Difference(const TVXLWordList& Other) const;

 private:
  uint32_t Collation_;
  int32_t Capacity_ = 0;
  std::vector<std::unique_ptr<TVXLWord>> Items_;
};

}  // namespace vxl
