/*
 * Turns an error code and a wording into the text an exception carries. Wordings are filled in
 * first, and the constructor then puts the code in front for display, so an exception keeps both
 * the displayed and the bare message.
 */
#include "foundation/vxlerror.h"

#include <utility>

namespace vxl {

std::string FormatVXLMessage(std::string_view Text, std::initializer_list<std::string_view> Args) {
  std::string Result;
  Result.reserve(Text.size() + 16 * Args.size());
  auto Arg = Args.begin();
  for (size_t P = 0; P < Text.size(); ++P) {
    // A "%" that ends the text has no partner and is copied; once Args is used up, further "%s"
    // are copied too.
    if (Text[P] == '%' && P + 1 < Text.size() && (Text[P + 1] == 's' || Text[P + 1] == 'S') &&
        Arg != Args.end()) {
      Result.append(*Arg++);
      ++P;
    } else {
      Result.push_back(Text[P]);
    }
  }
  return Result;
}

namespace {

std::string DisplayedMessage(int32_t Code, const std::string& Msg) {
  if (Code > 9999) return Msg;
  return FormatVXLMessage("Vexalon Error #%s ", {std::to_string(Code)}) + Msg;
}

}  // namespace

// The displayed message is built before ErrorMessage is moved from, because members initialize in
// declaration order.
EVXLException::EVXLException(int32_t ErrorCode, std::string ErrorMessage)
    : Message_(DisplayedMessage(ErrorCode, ErrorMessage)),
      ErrorCode_(ErrorCode),
      ErrorMessage_(std::move(ErrorMessage)) {}

EVXLException::EVXLException(int32_t ErrorCode, std::string ErrorMessage, int32_t ErrorLine,
                             int32_t ErrorColumn)
    : EVXLException(ErrorCode, std::move(ErrorMessage)) {
  ErrorLine_ = ErrorLine;
  ErrorColumn_ = ErrorColumn;
}

void RaiseAbortException(const std::string& Msg) { throw EVXLAbortException(Msg); }

void RaiseVXLError(int32_t Code, std::string_view Wording,
                   std::initializer_list<std::string_view> Args) {
  throw EVXLException(Code, FormatVXLMessage(Wording, Args));
}

}  // namespace vxl
