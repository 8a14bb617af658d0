// An ordered list of strings that announces its changes: OnChanging before
// each change (it may raise to refuse the change, which then does not
// happen) and OnChange after it. The engine component uses it for the
// server's address lists and refuses edits while the engine runs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vxl {

class TVXLTextList {
 public:
  using TVXLNotify = std::function<void(TVXLTextList& Sender)>;

  TVXLTextList() = default;
  TVXLTextList(const TVXLTextList&) = delete;
  TVXLTextList& operator=(const TVXLTextList&) = delete;

  int32_t Count() const { return static_cast<int32_t>(Items_.size()); }
  // Item Index, 0 <= Index < Count (std::out_of_range otherwise).
  const std::string& Item(int32_t Index) const { return Items_.at(static_cast<size_t>(Index)); }
  const std::vector<std::string>& Items() const { return Items_; }
  // The first index of an item equal to S ignoring case; -1 when none.
  int32_t IndexOf(const std::string& S) const;

  void Add(const std::string& S);
  void Insert(int32_t Index, const std::string& S);
  void Delete(int32_t Index);
  void Clear();
  // The items of Source (one change). Assigning a list to itself does nothing.
  void Assign(const TVXLTextList& Source);
  void Assign(const std::vector<std::string>& Items);
  // The items, each ended by a line feed; SetText splits at line feeds
  // (a carriage return before one is dropped).
  std::string Text() const;
  void SetText(const std::string& Text);

  TVXLNotify OnChanging;
  TVXLNotify OnChange;

 private:
  void Changing();
  void Changed();

  std::vector<std::string> Items_;
};

}  // namespace vxl
