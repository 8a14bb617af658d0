// The engine's exceptions and its message formatter.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vxl {

// Fills "%s" (or "%S") placeholders strictly left to right with Args. Inserted
// text is never scanned again; any other "%" stays as it is; arguments beyond
// the placeholders are ignored and placeholders beyond the arguments stay.
std::string FormatVXLMessage(std::string_view Text, std::initializer_list<std::string_view> Args);

// Every failure the engine reports: a code, the message without prefix and,
// for errors in SQL text, the 1-based line and column (0 when there is none).
// what() is the displayed message: codes up to 9999 are prefixed with
// "Vexalon Error #<code> ", codes from 10000 on show the message alone.
class EVXLException : public std::exception {
 public:
  EVXLException(int32_t ErrorCode, std::string ErrorMessage);
  EVXLException(int32_t ErrorCode, std::string ErrorMessage, int32_t ErrorLine, int32_t ErrorColumn);

  const char* what() const noexcept override { return Message_.c_str(); }
  const std::string& Message() const noexcept { return Message_; }

  int32_t ErrorCode() const noexcept { return ErrorCode_; }
  const std::string& ErrorMessage() const noexcept { return ErrorMessage_; }
  int32_t ErrorLine() const noexcept { return ErrorLine_; }
  int32_t ErrorColumn() const noexcept { return ErrorColumn_; }

 private:
  std::string Message_;
  int32_t ErrorCode_;
  std::string ErrorMessage_;
  int32_t ErrorLine_ = 0;
  int32_t ErrorColumn_ = 0;
};

// A silent abort of the current operation: a text and no code. It is not an
// EVXLException, so handlers that catch engine errors let it pass.
class EVXLAbortException : public std::exception {
 public:
  explicit EVXLAbortException(std::string Msg) : Message_(std::move(Msg)) {}
  const char* what() const noexcept override { return Message_.c_str(); }
  const std::string& Message() const noexcept { return Message_; }

 private:
  std::string Message_;
};

// A failure of an operating-system service below the engine's own objects:
// the system's message and no engine code.
class EVXLPlatformError : public std::exception {
 public:
  explicit EVXLPlatformError(std::string Msg) : Message_(std::move(Msg)) {}
  const char* what() const noexcept override { return Message_.c_str(); }
  const std::string& Message() const noexcept { return Message_; }

 private:
  std::string Message_;
};

// Raises an EVXLAbortException with the message Msg.
[[noreturn]] void RaiseAbortException(const std::string& Msg);

// Formats Wording with Args and raises an EVXLException with Code.
[[noreturn]] void RaiseVXLError(int32_t Code, std::string_view Wording,
                                std::initializer_list<std::string_view> Args = {});

}  // namespace vxl
