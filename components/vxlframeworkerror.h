// The framework's own failures and the two hooks an application may install.
//
// EVXLDatabaseError is the database error of the component layer: its checks
// ("Cannot perform this operation on an open session", ...) raise it with a
// text and no engine code; EVXLError (vxlcomperror.h) derives from it and
// carries an engine code. EVXLSilentAbort stops the current operation
// without a message; handlers that report errors let it pass.
//
// Hooks (none by default), set by the application's main thread before it
// uses the components:
// - the exception handler is given the exceptions that have no caller to
//   go to, such as a failure while a loaded module connects its components;
// - the remote-login dialog asks for a user name and password when a
//   session logs in and has no OnLogin handler.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace vxl {

class EVXLDatabaseError : public std::exception {
 public:
  explicit EVXLDatabaseError(std::string Msg) : Message_(std::move(Msg)) {}
  const char* what() const noexcept override { return Message_.c_str(); }
  const std::string& Message() const noexcept { return Message_; }

 private:
  std::string Message_;
};

class EVXLSilentAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

// Raises EVXLDatabaseError with Msg.
[[noreturn]] void DatabaseError(const std::string& Msg);
// Raises EVXLSilentAbort.
[[noreturn]] void SilentAbort();

// Takes an exception that has no caller to go to; answers whether it was
// handled. Not installed: False.
using TVXLComponentExceptionHandler = std::function<void(std::exception_ptr Error)>;
void SetComponentExceptionHandler(TVXLComponentExceptionHandler Handler);
bool HandleComponentException(std::exception_ptr Error);

// Asks for UserName and Password (both may be changed); False cancels the
// login.
using TVXLRemoteLoginDialog = std::function<bool(std::string& UserName, std::string& Password)>;
void SetRemoteLoginDialog(TVXLRemoteLoginDialog Dialog);
// The installed dialog, or an empty function.
const TVXLRemoteLoginDialog& RemoteLoginDialog();

}  // namespace vxl
