// The component framework: ownership, free notification, loading order,
// and the string list's change events.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "components/vxlframework.h"
#include "components/vxlframeworkerror.h"
#include "components/vxlframeworkstrings.h"

namespace vxl::test {
namespace framework_test {
namespace {

// A component that logs its Loaded calls and keeps a reference to another
// component, cleared when that one is freed.
class Probe : public TVXLComponent {
 public:
  // Log is borrowed and may be null, which silences the probe. The tests declare it before their
  // module, so it outlives the destructors that still write to it.
  Probe(TVXLComponent* Owner, std::string Tag, std::vector<std::string>* Log)
      : TVXLComponent(Owner), Tag_(std::move(Tag)), Log_(Log) {}
  // The entry is written before ReleaseComponent, while Tag_ is still alive, so an owner's line
  // comes ahead of the lines of the components it frees: module, then second, then sibling.
  ~Probe() override {
    BeginDestroy();
    if (Log_) Log_->push_back("free " + Tag_);
    ReleaseComponent();
  }
  // Ref does not own Other. The FreeNotification request is what brings the removal to
  // Notification even when the two components have different owners.
  void Refer(TVXLComponent* Other) {
    Ref = Other;
    FreeNotification(Other);
  }
  bool LoadingSeen = false;
  TVXLComponent* Ref = nullptr;
  std::function<void()> OnLoaded;

 protected:
  void Loaded() override {
    // Sampled before the inherited Loaded, so it records the state on entry; once EndLoading has
    // returned, Loading answers false.
    LoadingSeen = Loading();
    TVXLComponent::Loaded();
    if (Log_) Log_->push_back("loaded " + Tag_);
    // The hook runs after the log entry, so a hook that throws still leaves its "loaded" line
    // behind.
    if (OnLoaded) OnLoaded();
  }
  void Notification(TVXLComponent* Component, TVXLOperation Operation) override {
    TVXLComponent::Notification(Component, Operation);
    // Removals of other components arrive here too, so only the one Ref points to clears it.
    if (Operation == TVXLOperation::opRemove && Component == Ref) Ref = nullptr;
  }

 private:
  std::string Tag_;
  std::vector<std::string>* Log_;
};

// The order is that of creation, not of the ownership tree: a.inner belongs to a but was made
// after b, so it follows b. The module itself comes last, even after a component made during the
// loading.
TEST(ComponentFramework, ComponentsMadeWhileLoadingGetLoadedInCreationOrder) {
  std::vector<std::string> Log;
  Probe Module(nullptr, "module", &Log);
  Module.BeginLoading();
  auto* A = new Probe(&Module, "a", &Log);
  auto* B = new Probe(&Module, "b", &Log);
  auto* Inner = new Probe(A, "a.inner", &Log);
  auto* C = new Probe(&Module, "c", &Log);
  auto* Gone = new Probe(&Module, "gone", &Log);
  EXPECT_TRUE(A->Loading());
  EXPECT_TRUE(Inner->Loading());
  delete Gone;  // freed while loading: leaves the list
  // What one Loaded makes on the module is loaded with the others.
  Probe* Late = nullptr;
  B->OnLoaded = [&] { Late = new Probe(&Module, "late", &Log); };
  // Drops the "free gone" entry, so the comparison below sees nothing but Loaded calls.
  Log.clear();
  Module.EndLoading();
  EXPECT_EQ(Log, (std::vector<std::string>{"loaded a", "loaded b", "loaded a.inner", "loaded c", "loaded late",
                                           "loaded module"}));
  for (Probe* P : {A, B, Inner, C}) {
    EXPECT_TRUE(P->LoadingSeen);
    EXPECT_FALSE(P->Loading());
  }
  ASSERT_NE(Late, nullptr);
  EXPECT_FALSE(Late->Loading());
  EXPECT_FALSE(Module.Loading());
}

TEST(ComponentFramework, ALoadedFailureGoesToTheHandlerOrPassesOnAfterTheOthers) {
  for (bool WithHandler : {false, true}) {
    SCOPED_TRACE(WithHandler ? "handler" : "no handler");
    std::vector<std::string> Log;
    int Handled = 0;
    if (WithHandler) SetComponentExceptionHandler([&](std::exception_ptr) { ++Handled; });
    // The module has no log, so the expected entries are those of a and b alone. That b is there
    // shows the failure of a did not cut the loading short.
    Probe Module(nullptr, "module", nullptr);
    Module.BeginLoading();
    auto* A = new Probe(&Module, "a", &Log);
    new Probe(&Module, "b", &Log);
    A->OnLoaded = [] { throw std::runtime_error("cannot connect"); };
    if (WithHandler)
      EXPECT_NO_THROW(Module.EndLoading());
    else
      EXPECT_THROW(Module.EndLoading(), std::runtime_error);
    EXPECT_EQ(Log, (std::vector<std::string>{"loaded a", "loaded b"}));
    EXPECT_EQ(Handled, WithHandler ? 1 : 0);
    // The handler holds a reference to Handled, which ends with this pass of the loop, so it must
    // be removed before then.
    SetComponentExceptionHandler(nullptr);
  }
}

TEST(ComponentFramework, AComponentFreedElsewhereLeavesItsOwnerAndEveryReference) {
  std::vector<std::string> Log;
  auto Module = std::make_unique<Probe>(nullptr, "module", &Log);
  auto* Target = new Probe(Module.get(), "target", &Log);
  auto* Sibling = new Probe(Module.get(), "sibling", &Log);
  Sibling->SetName("Sibling");
  Probe Outside(nullptr, "outside", nullptr);
  Sibling->Refer(Target);
  Outside.Refer(Target);
  // Target and Outside now refer to each other, so freeing Target has to undo a link in both
  // directions.
  Target->Refer(&Outside);
  EXPECT_EQ(Module->ComponentCount(), 2);
  // The name was set as "Sibling": the lookup ignores case.
  EXPECT_EQ(Module->FindComponent("sibling"), Sibling);

  delete Target;
  EXPECT_EQ(Module->ComponentCount(), 1);
  EXPECT_EQ(Module->Component(0), Sibling);
  EXPECT_EQ(Sibling->Ref, nullptr);
  EXPECT_EQ(Outside.Ref, nullptr);

  // An outside component referring to an owned one is told when the owner
  // frees it; the owner frees the last made first.
  auto* Second = new Probe(Module.get(), "second", &Log);
  Outside.Refer(Second);
  Log.clear();
  Module.reset();
  EXPECT_EQ(Log, (std::vector<std::string>{"free module", "free second", "free sibling"}));
  EXPECT_EQ(Outside.Ref, nullptr);
}

// OnChanging runs before the items are touched, so an exception thrown there stops the change and
// reaches the caller. OnChange follows a change that was made.
TEST(ComponentFramework, StringListAnnouncesChangesAndARefusalKeepsTheItems) {
  TVXLTextList L;
  int Changes = 0;
  bool Refuse = false;
  L.OnChanging = [&](TVXLTextList&) {
    if (Refuse) DatabaseError("refused");
  };
  L.OnChange = [&](TVXLTextList&) { ++Changes; };
  L.Add("*");
  L.SetText("10.0.0.1\r\n10.0.0.2\n");
  EXPECT_EQ(L.Items(), (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  // Either line ending is accepted on the way in; Text writes a plain newline after each item, the
  // last one included.
  EXPECT_EQ(L.Text(), "10.0.0.1\n10.0.0.2\n");
  EXPECT_EQ(L.IndexOf("10.0.0.2"), 1);
  L.Delete(0);
  // One each for Add, SetText and Delete: SetText counts once although it replaced one item with
  // two.
  EXPECT_EQ(Changes, 3);
  Refuse = true;
  EXPECT_THROW(L.Add("x"), EVXLDatabaseError);
  EXPECT_THROW(L.Clear(), EVXLDatabaseError);
  EXPECT_EQ(L.Items(), std::vector<std::string>{"10.0.0.2"});
  EXPECT_EQ(Changes, 3);
}

}  // namespace
}  // namespace framework_test
}  // namespace vxl::test
