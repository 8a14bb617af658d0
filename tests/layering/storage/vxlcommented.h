// A storage header that only mentions upper headers and classes, in comments
// and text, and declares ahead a class of its own layer:
// the layering check must not name it.
//   #include "local/management/vxllocalsessionmgr.h"
//   class TVXLLocalSessionManager;
#pragma once

namespace vxl {
// Storage's own interface, declared ahead.
class TVXLTableDatabase;
}  // namespace vxl

inline constexpr const char* UpperHeader = "local/execution/vxllocaleval.h";
