#include "components/vxlcompseams.h"

#include "foundation/vxlerror.h"
#include "local/management/vxlmixedsessionmgr.h"

namespace vxl {

namespace {

TVXLServerEngineFactory& ServerFactory() {
  static TVXLServerEngineFactory Factory;
  return Factory;
}

TVXLRemoteSessionFactory& RemoteFactory() {
  static TVXLRemoteSessionFactory Factory;
  return Factory;
}

}  // namespace

void RaiseNotAvailable(const std::string& What) {
  RaiseVXLError(NotAvailableErrorCode, "The %s is not available in this context", {What});
}

void SetServerEngineFactory(TVXLServerEngineFactory Factory) { ServerFactory() = std::move(Factory); }

std::unique_ptr<TVXLServerEngine> CreateServerEngine() {
  if (ServerFactory()) return ServerFactory()();
  return std::make_unique<TVXLServerEngineStandIn>();
}

TVXLServerEngineStandIn::~TVXLServerEngineStandIn() { Close(); }

void TVXLServerEngineStandIn::Start() { RaiseNotAvailable("server engine manager"); }

void TVXLServerEngineStandIn::DoSessionEvent(TVXLServerSessionEventType EventType, TVXLServerSessionSource& Session) {
  if (Handler_) Handler_(EventType, Session);
}

void SetRemoteSessionFactory(TVXLRemoteSessionFactory Factory) { RemoteFactory() = std::move(Factory); }

std::unique_ptr<TVXLRemoteSessionControl> CreateRemoteSession(TVXLEngineManager& EngineManager) {
  if (!RemoteFactory()) RaiseNotAvailable("remote session manager");
  return RemoteFactory()(EngineManager);
}

std::unique_ptr<TVXLLocalSessionManager> CreateLocalSession(TVXLEngineManager& EngineManager) {
  return std::make_unique<TVXLMixedSessionManager>(EngineManager);
}

}  // namespace vxl
