/*
 * Links components into trees and keeps the two ends of a link in step: owner with owned list,
 * free-notification pairs, loading root with loading list. The constructor makes the owner and
 * loading links, FreeNotification adds the pairs, and ReleaseComponent takes them down, telling
 * the other parties on the way. EndLoading first marks reading as over for the module and its
 * whole list, and only then calls Loaded one by one.
 */
#include "components/vxlframework.h"

#include <algorithm>

#include "components/vxlframeworkerror.h"
#include "foundation/vxlstring.h"

namespace vxl {

namespace {

void Erase(std::vector<TVXLComponent*>& List, TVXLComponent* Item) {
  List.erase(std::remove(List.begin(), List.end(), Item), List.end());
}

}  // namespace

TVXLComponent::TVXLComponent(TVXLComponent* Owner) {
  if (Owner) {
    if (Owner->Loading_) {
      // Made while its module loads: loaded with it, in creation order.
      Loading_ = true;
      // Loading lists are flat: with module M loading, A owned by M and B owned by A, B lands on
      // M's list and not on A's.
      LoadingRoot_ = Owner->LoadingRoot();
      LoadingRoot_->LoadingList_.push_back(this);
    }
    Owner->InsertComponent(this);
  }
}

TVXLComponent::~TVXLComponent() {
  BeginDestroy();
  ReleaseComponent();
}

void TVXLComponent::SetName(const std::string& Value) { Name_ = Value; }

TVXLComponent* TVXLComponent::FindComponent(const std::string& Name) const {
  // Components without a name hold an empty string, so an empty search would return the first of
  // them.
  if (Name.empty()) return nullptr;
  for (TVXLComponent* C : Components_)
    if (SameText(C->Name_, Name)) return C;
  return nullptr;
}

TVXLComponent* TVXLComponent::LoadingRoot() { return LoadingRoot_ ? LoadingRoot_ : this; }

void TVXLComponent::BeginLoading() {
  if (Loading_) return;
  Loading_ = true;
  LoadingRoot_ = nullptr;
}

bool TVXLComponent::Reading() const {
  if (!Loading_) return false;
  // Before its turn in EndLoading a component asks its root; once that pointer is cut it relies on
  // its own ReadDone_, without which it would count as reading again inside Loaded.
  return !(LoadingRoot_ ? LoadingRoot_->ReadDone_ : ReadDone_);
}

void TVXLComponent::EndLoading() {
  if (!Loading_ || LoadingRoot_ || ReadDone_) return;
  ReadDone_ = true;
  for (TVXLComponent* C : LoadingList_) C->ReadDone_ = true;
  std::exception_ptr First;
  // Loaded may free components of the list (they then leave it) or make new
  // ones (not loading any more by then): walk by index over what is left.
  for (size_t I = 0; I < LoadingList_.size(); ++I) {
    TVXLComponent* C = LoadingList_[I];
    C->LoadingRoot_ = nullptr;
    try {
      C->Loaded();
    } catch (...) {
      if (!HandleComponentException(std::current_exception()) && !First) First = std::current_exception();
    }
  }
  LoadingList_.clear();
  try {
    Loaded();
  } catch (...) {
    if (!HandleComponentException(std::current_exception()) && !First) First = std::current_exception();
  }
  ReadDone_ = false;
  if (First) std::rethrow_exception(First);
}

// An override must call this, or Loading() stays True.
void TVXLComponent::Loaded() { Loading_ = false; }

void TVXLComponent::FreeNotification(TVXLComponent* Other) {
  if (!Other || Other == this) return;
  if (std::find(FreeNotifies_.begin(), FreeNotifies_.end(), Other) == FreeNotifies_.end())
    FreeNotifies_.push_back(Other);
  if (std::find(Other->FreeNotifies_.begin(), Other->FreeNotifies_.end(), this) == Other->FreeNotifies_.end())
    Other->FreeNotifies_.push_back(this);
}

void TVXLComponent::RemoveFreeNotification(TVXLComponent* Other) {
  if (!Other) return;
  Erase(FreeNotifies_, Other);
  Erase(Other->FreeNotifies_, this);
}

void TVXLComponent::Notification(TVXLComponent* Component, TVXLOperation Operation) {
  if (Operation == TVXLOperation::opRemove && Component) Erase(FreeNotifies_, Component);
  for (size_t I = Components_.size(); I-- > 0;) {
    if (I >= Components_.size()) continue;  // a receiver freed others
    if (Components_[I] != Component) Components_[I]->Notification(Component, Operation);
  }
}

void TVXLComponent::InsertComponent(TVXLComponent* Component) {
  Component->Owner_ = this;
  Components_.push_back(Component);
  Notification(Component, TVXLOperation::opInsert);
}

void TVXLComponent::RemoveComponent(TVXLComponent* Component) {
  Erase(Components_, Component);
  Component->Owner_ = nullptr;
  Notification(Component, TVXLOperation::opRemove);
}

void TVXLComponent::ReleaseComponent() {
  if (Released_) return;
  Released_ = true;
  Destroying_ = true;
  // Subscribers first, while this component still stands.
  while (!FreeNotifies_.empty()) {
    TVXLComponent* Other = FreeNotifies_.back();
    // Both halves of the pair go before Other is told, so a handler that calls
    // RemoveFreeNotification finds nothing left to remove.
    FreeNotifies_.pop_back();
    Erase(Other->FreeNotifies_, this);
    Other->Notification(this, TVXLOperation::opRemove);
  }
  // Owned components, the last made first.
  while (!Components_.empty()) {
    TVXLComponent* C = Components_.back();
    delete C;  // leaves Components_ through RemoveComponent
    if (!Components_.empty() && Components_.back() == C) Components_.pop_back();
  }
  if (LoadingRoot_) Erase(LoadingRoot_->LoadingList_, this);
  for (TVXLComponent* C : LoadingList_) C->LoadingRoot_ = nullptr;
  LoadingList_.clear();
  if (Owner_) Owner_->RemoveComponent(this);
}

}  // namespace vxl
