// Text routines under the engine's own byte order and case mapping (the
// "ANSI" order of collation 0): single-byte Windows-1252 texts, where
// trailing blanks do not count.
#pragma once

#include <string>

namespace vxl {

// The engine's upper-case mapping of one character: the lower-case letters
// (a-z, 224-246, 248-254) move down by 32, and 154, 156, 158 and 255 become
// 138, 140, 142 and 159; every other character, 223 and 247 among them,
// stays as it is.
char UpperCaseChar(char C);

// True when S1 and S2 are equal ignoring case under the engine's mapping, and
// ignoring trailing blanks (code 32 only).
bool SameText(const std::string& S1, const std::string& S2);

}  // namespace vxl
