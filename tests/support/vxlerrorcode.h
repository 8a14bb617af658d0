// The error code of what a call raises, for tests that expect a call to fail
// with one code and need nothing else of the exception.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/vxlerror.h"

namespace vxl::test {

// The code of the EVXLException that Action raises (its message in
// *Message when given); 0 when it raises none. Other exceptions pass on.
inline int32_t ErrorCodeOf(const std::function<void()>& Action, std::string* Message = nullptr) {
  try {
    Action();
  } catch (const EVXLException& E) {
    if (Message) *Message = E.ErrorMessage();
    return E.ErrorCode();
  }
  return 0;
}

}  // namespace vxl::test
