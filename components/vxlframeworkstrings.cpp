/*
 * Edits an ordered string list in a fixed order: index check, Changing, the edit, Changed. An
 * exception from the OnChanging handler therefore leaves the items untouched. SetText and the list
 * form of Assign both end in the vector form, so replacing the whole content announces one change.
 */
#include "components/vxlframeworkstrings.h"

#include <stdexcept>

#include "foundation/vxlstring.h"

namespace vxl {

int32_t TVXLTextList::IndexOf(const std::string& S) const {
  for (size_t I = 0; I < Items_.size(); ++I)
    if (SameText(Items_[I], S)) return static_cast<int32_t>(I);
  return -1;
}

void TVXLTextList::Changing() {
  if (OnChanging) OnChanging(*this);
}

void TVXLTextList::Changed() {
  if (OnChange) OnChange(*this);
}

void TVXLTextList::Add(const std::string& S) {
  Changing();
  Items_.push_back(S);
  Changed();
}

void TVXLTextList::Insert(int32_t Index, const std::string& S) {
  // Index may equal Count, which appends.
  if (Index < 0 || Index > Count()) throw std::out_of_range("TVXLTextList::Insert");
  Changing();
  Items_.insert(Items_.begin() + Index, S);
  Changed();
}

void TVXLTextList::Delete(int32_t Index) {
  if (Index < 0 || Index >= Count()) throw std::out_of_range("TVXLTextList::Delete");
  Changing();
  Items_.erase(Items_.begin() + Index);
  Changed();
}

void TVXLTextList::Clear() {
  // Clearing an empty list announces nothing.
  if (Items_.empty()) return;
  Changing();
  Items_.clear();
  Changed();
}

void TVXLTextList::Assign(const TVXLTextList& Source) {
  if (&Source == this) return;
  Assign(Source.Items_);
}

void TVXLTextList::Assign(const std::vector<std::string>& Items) {
  Changing();
  Items_ = Items;
  Changed();
}

std::string TVXLTextList::Text() const {
  std::string Out;
  for (const std::string& S : Items_) {
    Out += S;
    Out += '\n';
  }
  return Out;
}

void TVXLTextList::SetText(const std::string& Text) {
  std::vector<std::string> Lines;
  size_t Start = 0;
  // A final line feed adds no empty item, so SetText(Text()) restores items that hold no line
  // breaks. "a\r\n\nb" gives "a", "" and "b", and an empty text gives no items.
  while (Start < Text.size()) {
    size_t End = Text.find('\n', Start);
    if (End == std::string::npos) End = Text.size();
    size_t Stop = End;
    if (Stop > Start && Text[Stop - 1] == '\r') --Stop;
    Lines.emplace_back(Text, Start, Stop - Start);
    Start = End + 1;
  }
  Assign(Lines);
}

}  // namespace vxl
