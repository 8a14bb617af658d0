// The component base of the dataset components: ownership, names, free
// notification and the loading state of a module built in code.
//
// Ownership: a component made with an owner belongs to it and is freed by it
// (the last made first) unless it is freed earlier, in which case it leaves
// its owner's list. A component without owner belongs to whoever made it.
// Components are made with new and freed with delete.
//
// Notification: when a component joins an owner, the owner and every
// component the owner holds are told (opInsert). When a component is freed,
// every component that asked for its free notification is told (opRemove),
// and then its owner and the owner's other components. A component that
// keeps a pointer to another asks for that one's free notification and
// clears the pointer when told; free notification works both ways.
//
// Destruction: a concrete component's destructor first calls BeginDestroy
// (Destroying() answers True from then on), does its own teardown while it is
// still whole, and ends with ReleaseComponent, which frees the components it
// owns, tells the others and leaves the owner. The base destructor does both
// for classes that do not, so a component is never left registered.
//
// Loading: BeginLoading on a component (the module) puts it in the loading
// state; every component made with it as owner while it loads starts in the
// loading state too. EndLoading calls Loaded on each of them in the order
// they were made (components freed meanwhile are skipped), then on the
// module itself. A component freed during loading leaves the list.
//
// Threads: components belong to the application's main thread.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace vxl {

enum class TVXLOperation : uint8_t { opInsert, opRemove };

class TVXLComponent {
 public:
  explicit TVXLComponent(TVXLComponent* Owner);
  TVXLComponent(const TVXLComponent&) = delete;
  TVXLComponent& operator=(const TVXLComponent&) = delete;
  virtual ~TVXLComponent();

  TVXLComponent* Owner() const { return Owner_; }
  const std::string& Name() const { return Name_; }
  // Stores the name; subclasses may react to it.
  virtual void SetName(const std::string& Value);

  int32_t ComponentCount() const { return static_cast<int32_t>(Components_.size()); }
  TVXLComponent* Component(int32_t Index) const { return Components_.at(static_cast<size_t>(Index)); }
  // The first owned component of that name (ignoring case), or nil.
  TVXLComponent* FindComponent(const std::string& Name) const;

  bool Loading() const { return Loading_; }
  // While its module is being built: loading, and the module's EndLoading
  // not yet begun. A connection stores Connected for Loaded only while
  // reading; once the module's components are being told that loading
  // ended, one whose Loaded comes later still connects when an earlier one
  // needs it (a table opening its database).
  bool Reading() const;
  bool Destroying() const { return Destroying_; }

  // Puts this component in the loading state (see the file comment).
  void BeginLoading();
  // Loaded for every component made while this one loaded, in creation
  // order, then for this one. An exception from one Loaded goes to the
  // component exception handler when one is installed; without one the
  // others still finish loading and the first exception passes on.
  void EndLoading();

  // This component and Other tell each other when they are freed.
  void FreeNotification(TVXLComponent* Other);
  void RemoveFreeNotification(TVXLComponent* Other);

 protected:
  // Leaves the loading state.
  virtual void Loaded();
  // Base: forgets a removed component's free notification, then passes the
  // news on to every owned component (the last first).
  virtual void Notification(TVXLComponent* Component, TVXLOperation Operation);

  void BeginDestroy() { Destroying_ = true; }
  // Frees the owned components, tells the free-notification subscribers and
  // leaves the owner. Runs once.
  void ReleaseComponent();

 private:
  void InsertComponent(TVXLComponent* Component);
  void RemoveComponent(TVXLComponent* Component);
  TVXLComponent* LoadingRoot();

  TVXLComponent* Owner_ = nullptr;
  std::string Name_;
  std::vector<TVXLComponent*> Components_;
  std::vector<TVXLComponent*> FreeNotifies_;
  // The module that loads this one, and what it loads in creation order.
  TVXLComponent* LoadingRoot_ = nullptr;
  std::vector<TVXLComponent*> LoadingList_;
  bool Loading_ = false;
  // Set on a module and its components when its EndLoading begins.
  bool ReadDone_ = false;
  bool Destroying_ = false;
  bool Released_ = false;
};

}  // namespace vxl
