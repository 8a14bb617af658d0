// A module's components told in creation order that loading ended: one
// whose Loaded needs a later one connected finds it connecting at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/vxlframework.h"
#include "components/vxlframeworkconn.h"

namespace vxl::test {
namespace loadorder_test {
namespace {

class TProbeConnection : public TVXLConnection {
 public:
  using TVXLConnection::TVXLConnection;
  bool Up = false;
  int32_t Connects = 0;

 protected:
  bool GetConnected() override { return Up; }
  void DoConnect() override {
    Up = true;
    ++Connects;
  }
  void DoDisconnect() override { Up = false; }
};

class TUser : public TVXLComponent {
 public:
  using TVXLComponent::TVXLComponent;
  TProbeConnection* Needs = nullptr;
  bool SawReading = true;

 protected:
  void Loaded() override {
    TVXLComponent::Loaded();
    SawReading = Needs->Reading();
    Needs->SetConnected(true);
  }
};

TEST(ComponentLoading, ALaterConnectionOpensForAnEarlierLoadedAndOnlyOnce) {
  TVXLComponent Module(nullptr);
  Module.BeginLoading();
  auto* User = new TUser(&Module);
  auto* Connection = new TProbeConnection(&Module);
  User->Needs = Connection;
  // While the module is built, Connected is kept for Loaded.
  Connection->SetConnected(true);
  EXPECT_TRUE(Connection->Reading());
  EXPECT_EQ(Connection->Connects, 0);
  Module.EndLoading();
  EXPECT_FALSE(User->SawReading);
  EXPECT_TRUE(Connection->Up);
  EXPECT_EQ(Connection->Connects, 1);
  EXPECT_FALSE(Connection->Loading());
  EXPECT_FALSE(Connection->Reading());
}

}  // namespace
}  // namespace loadorder_test
}  // namespace vxl::test
