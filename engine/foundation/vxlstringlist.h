// A small list of strings with a comma-text reader and a stream form; the
// client/server layer and the external-module wrappers exchange names with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/vxltype.h"

namespace vxl {

class TVXLMemoryStream;

class TVXLStringsList {
 public:
  TVXLStringsList() = default;
  TVXLStringsList(const TVXLStringsList&) = delete;
  TVXLStringsList& operator=(const TVXLStringsList&) = delete;
  virtual ~TVXLStringsList() = default;

  int32_t Count() const { return Count_; }
  int32_t Capacity() const { return static_cast<int32_t>(Items_.size()); }
  // Item Index, 0 <= Index < Count (std::out_of_range otherwise).
  const std::string& Item(int32_t Index) const;
  std::string& Item(int32_t Index);

  // Items are added in steps of this many slots.
  virtual int32_t GetGrowDelta() const { return 16; }
  // Equal ignoring case and trailing blanks (SameText).
  virtual bool SameItem(const std::string& S1, const std::string& S2) const;
  // S as it stands in comma text: every double quote doubled, and the whole
  // enclosed in double quotes when S holds a double quote, a comma or a
  // character of code 32 or below; the empty string stays empty.
  virtual std::string QuoteItem(const std::string& S) const;
  // The text before / after the first "="; empty when there is none.
  virtual std::string ExtractName(const std::string& S) const;
  virtual std::string ExtractValue(const std::string& S) const;
  // Called after every change made by Add, Clear, AssignStrings and
  // SetCommaText (not by LoadFromStream); does nothing here.
  virtual void Changed() {}

  // Appends a copy of S, then Changed.
  void Add(const std::string& S);
  // The first index whose item is SameItem-equal to S; -1 when none.
  int32_t IndexOf(const std::string& S) const;
  // Empties every item and sets Count to 0 (the capacity stays), then Changed.
  void Clear();
  // Clear, then each of Strings added, then Changed.
  void AssignStrings(const std::vector<std::string>& Strings);
  void Assign(const TVXLStringsList& Source);
  // Clear, then the items of Text added. An item in double quotes runs to
  // the closing quote (a doubled quote inside stands for one) and a comma
  // right after it is skipped; any other item runs to the next comma, blanks
  // included. Every item read then has each doubled double quote collapsed
  // into one. A trailing comma adds no item; an empty Text gives no item.
  void SetCommaText(const std::string& Text);

  // Stream form: a signed 32-bit count, then each item as a string with a
  // 32-bit length prefix.
  void SaveToStream(TVXLMemoryStream& Stream) const;
  // Reads the count and that many strings over the first items, setting
  // Count; does not clear first and does not call Changed. A count from a
  // damaged stream is trusted only as far as the stream can back it: a
  // negative count reads as 0, and no more items are read than the remaining
  // bytes could hold (each needs at least its 4-byte prefix).
  void LoadFromStream(TVXLMemoryStream& Stream);

 private:
  void Grow(int32_t Needed);

  TVXLStringsArray Items_;
  int32_t Count_ = 0;
};

}  // namespace vxl
