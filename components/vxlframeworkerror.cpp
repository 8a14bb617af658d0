/*
 * Raises the component layer's two exceptions and keeps the application's two hooks in
 * process-wide slots, each empty until its setter fills it.
 */
#include "components/vxlframeworkerror.h"

namespace vxl {

namespace {

// Built on the first call, so a hook can be set even while other globals are still being
// constructed.
TVXLComponentExceptionHandler& ExceptionHandler() {
  static TVXLComponentExceptionHandler Handler;
  return Handler;
}

TVXLRemoteLoginDialog& LoginDialog() {
  static TVXLRemoteLoginDialog Dialog;
  return Dialog;
}

}  // namespace

void DatabaseError(const std::string& Msg) { throw EVXLDatabaseError(Msg); }

void SilentAbort() { throw EVXLSilentAbort(); }

void SetComponentExceptionHandler(TVXLComponentExceptionHandler Handler) { ExceptionHandler() = std::move(Handler); }

bool HandleComponentException(std::exception_ptr Error) {
  if (!ExceptionHandler()) return false;
  ExceptionHandler()(Error);
  return true;
}

void SetRemoteLoginDialog(TVXLRemoteLoginDialog Dialog) { LoginDialog() = std::move(Dialog); }

const TVXLRemoteLoginDialog& RemoteLoginDialog() { return LoginDialog(); }

}  // namespace vxl
