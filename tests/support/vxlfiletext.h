// Whole files as strings, for tests that lay out a folder's files or compare
// what a copy wrote, and the lines a child process wrote to a file.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vxl::test {

// The bytes of the file at Path; empty when it cannot be read.
inline std::string ReadAll(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

// Makes the file at Path hold exactly Data.
inline void WriteAll(const std::string& Path, const std::string& Data) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out << Data;
}

// The lines of the text file at Path, without their ends; none when it
// cannot be read.
inline std::vector<std::string> ReadLines(const std::string& Path) {
  std::ifstream In(Path);
  std::vector<std::string> Out;
  for (std::string Line; std::getline(In, Line);) Out.push_back(Line);
  return Out;
}

}  // namespace vxl::test
