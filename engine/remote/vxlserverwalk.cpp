// The walk over a server's client sessions for the server tables of the
// Configuration database ("ServerSessions", "ServerSessionLocks",
// "ServerSessionStatistics").
#include <mutex>
#include <unordered_set>

#include "remote/vxlserverengine.h"

namespace vxl {

void TVXLServerEngineManager::WalkServerSessions(const TVXLServerSessionVisitor& Visit) {
  std::lock_guard<TVXLCriticalSection> L(SessionsLock());
  // A registered session that is not in the map (a job's, a store's private
  // session, one being made or freed) is never read, not even its id: only
  // the map's members are known to be whole server sessions of clients.
  std::unordered_set<const TVXLSessionManager*> Served;
  Served.reserve(ServerSessions_.size());
  for (const auto& Entry : ServerSessions_) Served.insert(Entry.second.get());
  for (int32_t I = 0; I < SessionCount(); ++I) {
    TVXLSessionManager* Registered = Session(I);
    if (Served.count(Registered) == 0) continue;
    auto& S = static_cast<TVXLServerSessionManager&>(*Registered);
    TVXLServerSessionInfo Info;
    Info.Created = S.Created();
    Info.LastConnected = S.LastConnected();
    Info.Connected = S.IsAttached();
    Info.Encrypted = S.Encrypted();
    Info.IPAddress = S.IPAddress();
    Visit(S, Info);
  }
}

}  // namespace vxl
