// What a server tells its host about the life of a server session, in the
// order a typical session sees them: opened, connected, logged in, then a
// disconnect and a connect for every connection it loses and takes back,
// logged out, disconnected, closed.
//
// The server engine manager and the engine component of the host both name
// events with this type.
#pragma once

#include <cstdint>

namespace vxl {

enum TVXLServerSessionEventType : int32_t {
  seOpen = 0,
  seConnect = 1,
  seLogin = 2,
  seLogout = 3,
  seDisconnect = 4,
  seClose = 5,
};

}  // namespace vxl
