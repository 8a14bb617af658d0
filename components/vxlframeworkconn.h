// A connection component: something that is connected or not (a session's
// database), with the four notify events around the change and a list of
// client components (the datasets that use it) told of each change.
//
// While loading, Connected is only remembered; Loaded applies it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "components/vxlframework.h"

namespace vxl {

class TVXLConnection;

// An event that names the component it comes from.
using TVXLNotifyEvent = std::function<void(TVXLComponent* Sender)>;
// A client is told that its connection connected (True) or is about to
// disconnect (False).
using TVXLConnectChangeEvent = std::function<void(TVXLConnection& Connection, bool Connecting)>;

class TVXLConnection : public TVXLComponent {
 public:
  explicit TVXLConnection(TVXLComponent* Owner) : TVXLComponent(Owner) {}
  ~TVXLConnection() override;

  bool Connected() { return GetConnected(); }
  // Loading: remembered. Otherwise, when Value differs from the state:
  // connecting fires BeforeConnect, DoConnect, tells the clients, fires
  // AfterConnect; disconnecting fires BeforeDisconnect, tells the clients,
  // DoDisconnect, fires AfterDisconnect.
  void SetConnected(bool Value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }
  bool StreamedConnected() const { return StreamedConnected_; }

  virtual void RegisterClient(TVXLComponent* Client, TVXLConnectChangeEvent Event = {});
  virtual void UnRegisterClient(TVXLComponent* Client);
  int32_t ClientCount() const { return static_cast<int32_t>(Clients_.size()); }
  TVXLComponent* Client(int32_t Index) const { return Clients_.at(static_cast<size_t>(Index)).Client; }

  TVXLNotifyEvent BeforeConnect;
  TVXLNotifyEvent AfterConnect;
  TVXLNotifyEvent BeforeDisconnect;
  TVXLNotifyEvent AfterDisconnect;

 protected:
  virtual bool GetConnected() = 0;
  virtual void DoConnect() {}
  virtual void DoDisconnect() {}
  // Connects when Connected was loaded as True.
  void Loaded() override;
  void SetStreamedConnected(bool Value) { StreamedConnected_ = Value; }

 private:
  struct TClient {
    TVXLComponent* Client;
    TVXLConnectChangeEvent Event;
  };
  void SendConnectEvent(bool Connecting);

  std::vector<TClient> Clients_;
  bool StreamedConnected_ = false;
};

}  // namespace vxl
