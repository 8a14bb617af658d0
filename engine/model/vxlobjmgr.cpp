#include "model/vxlobjmgr.h"

#include <algorithm>
#include <stdexcept>

namespace vxl {

TVXLDatabaseObjectsManager::TVXLDatabaseObjectsManager(int32_t InitialCapacity, int32_t CapacityIncrement)
    : InitialCapacity_(InitialCapacity), CapacityIncrement_(CapacityIncrement) {
  SetCapacity(InitialCapacity_);
}

TVXLDatabaseObjectsManager::~TVXLDatabaseObjectsManager() { FreeAll(); }

TVXLSignedObject* TVXLDatabaseObjectsManager::Item(int32_t Index) const {
  if (Index < 0 || Index >= Count_) throw std::out_of_range("database object index");
  return Items_[static_cast<size_t>(Index)];
}

void TVXLDatabaseObjectsManager::SetCapacity(int32_t N) {
  const int32_t Rounded = RoundUpToMultiple(std::max(N, 0), CapacityIncrement_);
  if (Rounded > Capacity()) Items_.resize(static_cast<size_t>(Rounded), nullptr);
}

int32_t TVXLDatabaseObjectsManager::IndexOf(const TVXLSignedObject* Obj) const {
  for (int32_t I = 0; I < Count_; ++I) {
    if (Items_[static_cast<size_t>(I)] == Obj) return I;
  }
  return -1;
}

bool TVXLDatabaseObjectsManager::Add(TVXLSignedObject* Obj) {
  // A second registration would make FreeAll free the object twice.
  if (Obj == nullptr || IndexOf(Obj) >= 0) return false;
  SetCapacity(Count_ + 1);
  Items_[static_cast<size_t>(Count_)] = Obj;
  ++Count_;
  return true;
}

bool TVXLDatabaseObjectsManager::Remove(const TVXLSignedObject* Obj) {
  const int32_t Index = Obj == nullptr ? -1 : IndexOf(Obj);
  if (Index < 0) return false;
  const auto First = Items_.begin() + Index;
  std::move(First + 1, Items_.begin() + Count_, First);
  --Count_;
  Items_[static_cast<size_t>(Count_)] = nullptr;
  return true;
}

void TVXLDatabaseObjectsManager::FreeAll() {
  // Destructors do not throw, so the flag is always restored.
  const bool WasFreeing = Freeing_;
  Freeing_ = true;
  // The entry leaves the list before its object is freed: a destructor that
  // unregisters itself, or frees another registered object, finds the list
  // consistent, and nothing is freed twice.
  while (Count_ > 0) {
    --Count_;
    TVXLSignedObject* Obj = Items_[static_cast<size_t>(Count_)];
    Items_[static_cast<size_t>(Count_)] = nullptr;
    delete Obj;
  }
  Freeing_ = WasFreeing;
}

}  // namespace vxl
