// Files of the stores that the mixed-session suites copy between: whole
// files read and written, folder listings and random contents.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/vxlfiletext.h"

namespace vxl::mixedtest {

using test::ReadAll;
using test::WriteAll;

// Count bytes of a fixed pseudo-random sequence.
inline std::string RandomBytes(size_t Count, uint32_t Seed = 7) {
  std::mt19937 Gen(Seed);
  std::string Data(Count, '\0');
  for (char& C : Data) C = static_cast<char>(Gen() & 0xFF);
  return Data;
}

// Names of a folder's entries that start with Prefix, sorted.
inline std::vector<std::string> Entries(const std::string& Folder, const std::string& Prefix = "") {
  std::vector<std::string> Names;
  std::error_code Ec;
  for (const auto& E : std::filesystem::directory_iterator(Folder, Ec)) {
    const std::string Name = E.path().filename().string();
    if (Name.rfind(Prefix, 0) == 0) Names.push_back(Name);
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

}  // namespace vxl::mixedtest
