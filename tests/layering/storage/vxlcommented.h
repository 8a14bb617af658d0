// A storage header that only mentions upper headers, in comments and text:
// the layering check must not name it.
//   #include "local/management/vxllocalsessionmgr.h"
#pragma once

inline constexpr const char* UpperHeader = "local/execution/vxllocaleval.h";
