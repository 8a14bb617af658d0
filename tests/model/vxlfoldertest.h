// Helpers of the module and store tests: a fresh folder per test and a
// configuration folder holding copies of the test modules.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "foundation/vxlerror.h"

namespace vxl::test {

namespace fs = std::filesystem;

// A new empty folder under VXL_TEST_TMP (else the system's temporary
// folder), removed with the object.
class TempFolder {
 public:
  TempFolder() {
    const char* Base = std::getenv("VXL_TEST_TMP");
    const std::string Root = Base != nullptr && *Base != '\0' ? Base : fs::temp_directory_path().string();
    fs::create_directories(Root);
    std::string Template = Root + "/vxlmodel-XXXXXX";
    if (::mkdtemp(Template.data()) != nullptr) Path = Template;
  }
  ~TempFolder() {
    std::error_code Ignored;
    if (!Path.empty()) fs::remove_all(Path, Ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string Path;
};

// The folder the test modules are built into.
inline std::string TestModuleDir() { return VXL_TEST_MODULE_DIR; }

// Copies the three test modules ("vxltestfilter.so", "vxltestbare.so",
// "vxltestmigrator.so") into Folder.
inline void CopyTestModules(const std::string& Folder) {
  for (const char* Name : {"vxltestfilter.so", "vxltestbare.so", "vxltestmigrator.so"})
    fs::copy_file(TestModuleDir() + "/" + Name, Folder + "/" + Name, fs::copy_options::overwrite_existing);
}

// The engine error that Action raises; code 0 when it raises none.
inline EVXLException ErrorOf(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EVXLException& E) {
    return E;
  }
  return EVXLException(0, "");
}

}  // namespace vxl::test
