/*
 * Drives a connection through its state change and tells its clients. The state itself comes from
 * the subclass through GetConnected; this code fixes only the order of events around DoConnect and
 * DoDisconnect.
 */
#include "components/vxlframeworkconn.h"

#include <algorithm>

namespace vxl {

TVXLConnection::~TVXLConnection() { Clients_.clear(); }

void TVXLConnection::SetConnected(bool Value) {
  if (Reading()) {
    StreamedConnected_ = Value;
    return;
  }
  if (Value == GetConnected()) return;
  if (Value) {
    if (BeforeConnect) BeforeConnect(this);
    // An exception here or in BeforeConnect leaves at once, so clients hear only of a connect that
    // went through.
    DoConnect();
    SendConnectEvent(true);
    if (AfterConnect) AfterConnect(this);
  } else {
    if (BeforeDisconnect) BeforeDisconnect(this);
    SendConnectEvent(false);
    DoDisconnect();
    if (AfterDisconnect) AfterDisconnect(this);
  }
}

void TVXLConnection::Loaded() {
  TVXLComponent::Loaded();
  if (StreamedConnected_) {
    // Cleared before connecting, so a failed attempt does not leave the request pending.
    StreamedConnected_ = false;
    SetConnected(true);
  }
}

void TVXLConnection::RegisterClient(TVXLComponent* Client, TVXLConnectChangeEvent Event) {
  if (!Client) return;
  // Registering again replaces the event and keeps the client's place, so a client is never listed
  // twice.
  for (TClient& C : Clients_)
    if (C.Client == Client) {
      C.Event = std::move(Event);
      return;
    }
  Clients_.push_back({Client, std::move(Event)});
}

void TVXLConnection::UnRegisterClient(TVXLComponent* Client) {
  Clients_.erase(std::remove_if(Clients_.begin(), Clients_.end(), [&](const TClient& C) { return C.Client == Client; }),
                 Clients_.end());
}

void TVXLConnection::SendConnectEvent(bool Connecting) {
  // A client's event may unregister clients: walk a copy.
  const std::vector<TClient> Copy = Clients_;
  for (const TClient& C : Copy)
    if (C.Event) C.Event(*this, Connecting);
}

}  // namespace vxl
