// Version information of module files. The program's own module carries the
// texts generated into the build (vxlbuildinfo.h); any other file has no
// version information on this platform, so its texts are empty.
#pragma once

#include <string>

namespace vxl {

// The full path of the program's own module file; empty when the system
// does not tell it.
std::string GetModuleFileName();

class TVXLVersionInfo {
 public:
  // The version texts of FileName: the build's own when FileName is the
  // program's module file (the same file, by device and inode), else empty.
  explicit TVXLVersionInfo(const std::string& FileName);
  virtual ~TVXLVersionInfo() = default;

  std::string FileName;
  std::string FileDescription;
  std::string FileVersion;
  std::string OriginalFileName;
  std::string CompanyName;
  std::string ProductName;
  std::string ProductVersion;
  std::string InternalName;
  std::string LegalCopyright;
};

// The version information of the program's own module, made once on first
// use and kept for the life of the process.
const TVXLVersionInfo& ProgramVersionInfo();

}  // namespace vxl
