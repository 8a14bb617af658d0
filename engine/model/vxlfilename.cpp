/*
 * Judges a name by its text alone, so the entry it names need not exist.
 */
#include "model/vxlfilename.h"

namespace vxl {

bool IsPlainFileName(std::string_view Name) {
  if (Name.empty() || Name == "." || Name == "..") return false;
  return Name.find('/') == std::string_view::npos && Name.find('\0') == std::string_view::npos;
}

}  // namespace vxl
