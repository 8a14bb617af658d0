// Membership and removal of a configuration object in a list, for the
// definition steps that add an object before saving and take it out again
// when the save fails.
#pragma once

#include "model/vxlconfigobject.h"

namespace vxl {

// Item is the one at its Index in List.
inline bool IsMember(const TVXLConfigObjects& List, const TVXLConfigObject* Item) {
  if (!Item) return false;
  const int32_t Index = Item->Index();
  return Index >= 0 && Index < List.Count() && List.Item(Index) == Item;
}

// Takes Item out of List when it is there (without freeing it).
inline void TakeOut(TVXLConfigObjects& List, TVXLConfigObject* Item) {
  if (!IsMember(List, Item)) return;
  List.Delete(Item->Index());
  Item->SetIndex(-1);
}

}  // namespace vxl
