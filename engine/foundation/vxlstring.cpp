#include "foundation/vxlstring.h"

#include <array>

#include "foundation/vxlcharclass.h"

namespace vxl {

namespace {

constexpr std::array<unsigned char, 256> MakeUpperTable() {
  std::array<unsigned char, 256> T{};
  for (unsigned C = 0; C < 256; ++C) {
    const auto Ch = static_cast<unsigned char>(C);
    T[C] = LowerCaseChars.Contains(Ch) ? static_cast<unsigned char>(C - 32) : Ch;
  }
  // The Windows-1252 letters whose cases are not 32 apart.
  T[154] = 138;
  T[156] = 140;
  T[158] = 142;
  T[255] = 159;
  return T;
}

constexpr std::array<unsigned char, 256> UpperTable = MakeUpperTable();

size_t LengthWithoutTrailingBlanks(const std::string& S) {
  size_t N = S.size();
  while (N > 0 && S[N - 1] == ' ') --N;
  return N;
}

}  // namespace

char UpperCaseChar(char C) { return static_cast<char>(UpperTable[static_cast<unsigned char>(C)]); }

bool SameText(const std::string& S1, const std::string& S2) {
  const size_t N = LengthWithoutTrailingBlanks(S1);
  if (N != LengthWithoutTrailingBlanks(S2)) return false;
  for (size_t I = 0; I < N; ++I)
    if (UpperTable[static_cast<unsigned char>(S1[I])] != UpperTable[static_cast<unsigned char>(S2[I])])
      return false;
  return true;
}

}  // namespace vxl
