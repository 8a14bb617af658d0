/*
 * Maps the case of single-byte text and compares it, either through two 256-entry tables built at
 * compile time or by the rules of a locale. The collated routines mask the locale out of the
 * collation number: locale 0 goes straight to the tables and CompareBinary, any other to
 * CompareUnderLocale or LocaleCaseMap. When a locale gives no answer, the table path is used
 * instead.
 */
#include "foundation/vxlcollation.h"

#include <array>

#include "foundation/vxlcharclass.h"
#include "foundation/vxlicu.h"
#include "foundation/vxlstring.h"

namespace vxl {

namespace {

using TCaseTable = std::array<unsigned char, 256>;

constexpr TCaseTable MakeUpperTable() {
  TCaseTable T{};
  for (unsigned C = 0; C < 256; ++C) {
    const auto Ch = static_cast<unsigned char>(C);
    // 224 becomes 192 here, while 247 is outside LowerCaseChars and so is not turned into 215.
    T[C] = LowerCaseChars.Contains(Ch) ? static_cast<unsigned char>(C - 32) : Ch;
  }
  // The Windows-1252 letters whose two cases are not 32 apart.
  T[154] = 138;
  T[156] = 140;
  T[158] = 142;
  // 255 is not in LowerCaseChars because 255 - 32 would be 223, sharp s.
  T[255] = 159;
  return T;
}

constexpr TCaseTable MakeLowerTable() {
  TCaseTable T{};
  for (unsigned C = 0; C < 256; ++C) {
    const auto Ch = static_cast<unsigned char>(C);
    T[C] = UpperCaseChars.Contains(Ch) ? static_cast<unsigned char>(C + 32) : Ch;
  }
  // The same four pairs as in MakeUpperTable, reversed; a pair changed in one table must change in
  // the other.
  T[138] = 154;
  T[140] = 156;
  T[142] = 158;
  T[159] = 255;
  return T;
}

constexpr TCaseTable UpperTable = MakeUpperTable();
constexpr TCaseTable LowerTable = MakeLowerTable();

std::string MapAll(std::string_view S, const TCaseTable& Table) {
  std::string R(S);
  // The cast keeps the index within 0 to 255 where char is signed: code 224 would otherwise index
  // at -32.
  for (char& C : R) C = static_cast<char>(Table[static_cast<unsigned char>(C)]);
  return R;
}

size_t LengthWithoutTrailingBlanks(std::string_view S) {
  size_t N = S.size();
  while (N > 0 && S[N - 1] == ' ') --N;
  return N;
}

}  // namespace

char UpperCaseChar(char C) { return static_cast<char>(UpperTable[static_cast<unsigned char>(C)]); }
char LowerCaseChar(char C) { return static_cast<char>(LowerTable[static_cast<unsigned char>(C)]); }

std::string UpperCaseAnsi(std::string_view S) { return MapAll(S, UpperTable); }
std::string LowerCaseAnsi(std::string_view S) { return MapAll(S, LowerTable); }

// CompareBinary(S1, S2, 0, true) == 0 without working out an order: the
// lengths without trailing blanks must agree before any character is
// compared (name look-ups compare many names that differ in length). Here
// rather than beside the other string functions, for the case table.
bool SameText(std::string_view S1, std::string_view S2) {
  const size_t N = LengthWithoutTrailingBlanks(S1);
  if (N != LengthWithoutTrailingBlanks(S2)) return false;
  const auto* P1 = reinterpret_cast<const unsigned char*>(S1.data());
  const auto* P2 = reinterpret_cast<const unsigned char*>(S2.data());
  for (size_t I = 0; I < N; ++I)
    if (P1[I] != P2[I] && UpperTable[P1[I]] != UpperTable[P2[I]]) return false;
  return true;
}

int32_t CompareBinary(std::string_view S1, std::string_view S2, int32_t MaxLength, bool IgnoreCase) {
  size_t L1, L2;
  if (MaxLength > 0) {
    L1 = S1.size();
    L2 = S2.size();
  } else {
    L1 = LengthWithoutTrailingBlanks(S1);
    L2 = LengthWithoutTrailingBlanks(S2);
  }
  size_t N = L1 < L2 ? L1 : L2;
  if (MaxLength > 0 && static_cast<size_t>(MaxLength) < N) N = static_cast<size_t>(MaxLength);

  const auto* P1 = reinterpret_cast<const unsigned char*>(S1.data());
  const auto* P2 = reinterpret_cast<const unsigned char*>(S2.data());
  if (IgnoreCase) {
    for (size_t I = 0; I < N; ++I) {
      // Folding to upper case affects the order too: "_" is 95, so "a" (97) sorts above it by
      // bytes but below it once folded to 65.
      const unsigned char C1 = UpperTable[P1[I]];
      const unsigned char C2 = UpperTable[P2[I]];
      if (C1 != C2) return C1 > C2 ? 1 : -1;
    }
  } else {
    for (size_t I = 0; I < N; ++I)
      if (P1[I] != P2[I]) return P1[I] > P2[I] ? 1 : -1;
  }

  // Both texts reached the limit without a difference, so what follows is not looked at. With "ab"
  // and "abc", MaxLength 2 gives N = 2 and the result 0; MaxLength 3 also gives N = 2 but goes on
  // to the lengths and returns -1.
  if (MaxLength > 0 && N == static_cast<size_t>(MaxLength)) return 0;
  if (L1 == L2) return 0;
  return L1 > L2 ? 1 : -1;
}

int32_t CompareCollated(uint32_t Collation, std::string_view S1, std::string_view S2, int32_t MaxLength,
                        bool IgnoreCase) {
  if (TestBit(Collation, CollationCaseInsensitiveBit)) IgnoreCase = true;
  const uint32_t Locale = Collation & CollationLocaleMask;
  if (Locale == 0) return CompareBinary(S1, S2, MaxLength, IgnoreCase);

  std::string_view A = S1, B = S2;
  // CompareUnderLocale takes no length, so the texts are cut first by the rule CompareBinary uses;
  // substr stops at the end of a shorter text.
  if (MaxLength > 0) {
    A = A.substr(0, static_cast<size_t>(MaxLength));
    B = B.substr(0, static_cast<size_t>(MaxLength));
  } else {
    A = A.substr(0, LengthWithoutTrailingBlanks(A));
    B = B.substr(0, LengthWithoutTrailingBlanks(B));
  }
  // Bits 24 to 31 are dropped. IgnoreCase asked for by the caller becomes the key's own flag:
  // 0x00000409 gives 0x00100409.
  uint32_t Key = Locale | (Collation & CollationFlagsMask);
  if (IgnoreCase) SetBit(Key, CollationCaseInsensitiveBit);
  bool Ok;
  const int32_t R = CompareUnderLocale(Key, A, B, Ok);
  return Ok ? R : CompareBinary(S1, S2, MaxLength, IgnoreCase);
}

namespace {

std::string MapCollated(uint32_t Collation, std::string_view S, bool Upper) {
  const uint32_t Locale = Collation & CollationLocaleMask;
  const TVXLLocaleCaseMap* Map = Locale == 0 ? nullptr : LocaleCaseMap(Locale);
  if (Map == nullptr) return MapAll(S, Upper ? UpperTable : LowerTable);
  return MapAll(S, Upper ? Map->Upper : Map->Lower);
}

// Copies S without Part in one pass. Part must not be empty, or a match would not advance I.
void RemoveIgnoringCase(std::string& S, std::string_view Part) {
  std::string R;
  size_t I = 0;
  while (I < S.size()) {
    bool Match = S.size() - I >= Part.size();
    for (size_t J = 0; Match && J < Part.size(); ++J) Match = UpperCaseChar(S[I + J]) == UpperCaseChar(Part[J]);
    if (Match) {
      I += Part.size();
    } else {
      R.push_back(S[I++]);
    }
  }
  S.swap(R);
}

}  // namespace

std::string UpperCaseCollated(uint32_t Collation, std::string_view S) { return MapCollated(Collation, S, true); }
std::string LowerCaseCollated(uint32_t Collation, std::string_view S) { return MapCollated(Collation, S, false); }

TVXLCollationName ParseCollationName(std::string_view Name) {
  TVXLCollationName R;
  R.BaseName.assign(Name);
  bool* const Flags[] = {&R.CaseInsensitive, &R.AccentInsensitive, &R.KanaInsensitive, &R.WidthInsensitive};
  const std::string_view Suffixes[] = {"_CI", "_AI", "_KI", "_WI"};
  // Flags and Suffixes run in step. 'ENU_ai_CI' loses "_CI" in the first pass and "_ai" in the
  // second, leaving ENU; only the searched copy is upper-cased, so BaseName keeps its case.
  for (size_t I = 0; I < 4; ++I) {
    if (UpperCaseAnsi(R.BaseName).find(Suffixes[I]) == std::string::npos) continue;
    RemoveIgnoringCase(R.BaseName, Suffixes[I]);
    *Flags[I] = true;
  }
  return R;
}

}  // namespace vxl
