// Plain file names: the names by which modules in the configuration folder
// and files of a store are addressed. A plain name names an entry directly
// inside one folder; it can never reach another folder.
#pragma once

#include <string_view>

namespace vxl {

// True when Name is not empty, is neither "." nor "..", and holds no "/" and
// no NUL character.
bool IsPlainFileName(std::string_view Name);

}  // namespace vxl
