/*
 * Finds the running program's path through /proc/self/exe and fills version texts from the build's
 * constants when a given file is that program.
 */
#include "model/vxlversion.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "model/vxlbuildinfo.h"

namespace vxl {

namespace {

// Comparing device and inode lets a symbolic link or another spelling of the path match. An empty
// path or a failed stat counts as different.
bool SameFile(const std::string& A, const std::string& B) {
  struct stat SA, SB;
  if (A.empty() || B.empty() || stat(A.c_str(), &SA) != 0 || stat(B.c_str(), &SB) != 0) return false;
  return SA.st_dev == SB.st_dev && SA.st_ino == SB.st_ino;
}

std::string BaseName(const std::string& Path) {
  const size_t Slash = Path.rfind('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

}  // namespace

std::string GetModuleFileName() {
  std::vector<char> Buffer(4096);
  const ssize_t N = readlink("/proc/self/exe", Buffer.data(), Buffer.size());
  // A completely filled buffer may hold a cut-off path, so it is treated as failure. readlink adds
  // no terminator, hence the explicit length below.
  if (N <= 0 || static_cast<size_t>(N) >= Buffer.size()) return std::string();
  return std::string(Buffer.data(), static_cast<size_t>(N));
}

TVXLVersionInfo::TVXLVersionInfo(const std::string& Name) : FileName(Name) {
  const std::string Program = GetModuleFileName();
  // FileName is already set here, even for a file that does not match.
  if (!SameFile(Name, Program)) return;
  FileDescription = VXL_FILE_DESCRIPTION;
  FileVersion = VXL_FILE_VERSION;
  OriginalFileName = BaseName(Program);
  CompanyName = VXL_COMPANY_NAME;
  ProductName = VXL_PRODUCT_NAME;
  ProductVersion = VXL_PRODUCT_VERSION;
  InternalName = BaseName(Program);
  LegalCopyright = VXL_LEGAL_COPYRIGHT;
}

const TVXLVersionInfo& ProgramVersionInfo() {
  static const TVXLVersionInfo Info(GetModuleFileName());
  return Info;
}

}  // namespace vxl
