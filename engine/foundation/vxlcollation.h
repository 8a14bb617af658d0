// Collations: the 32-bit number that names a locale and four comparison
// options, the engine's own byte order and case mapping used for locale 0
// ("ANSI"), and the comparison and case mapping under every other locale.
//
// A collation number holds the locale identifier (language id in bits 0-15,
// sort id in bits 16-19; 0 is the engine's byte order) and the flags
// case-insensitive (bit 20, "_CI"), accent-insensitive (bit 21, "_AI"),
// kana-insensitive (bit 22, "_KI") and width-insensitive (bit 23, "_WI").
// Texts are single-byte Windows-1252. Every routine here is safe to call
// from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vxl {

inline constexpr int CollationCaseInsensitiveBit = 20;
inline constexpr int CollationAccentInsensitiveBit = 21;
inline constexpr int CollationKanaInsensitiveBit = 22;
inline constexpr int CollationWidthInsensitiveBit = 23;
// Bits 0-19: the locale identifier; bits 20-23: the four flags.
inline constexpr uint32_t CollationLocaleMask = 0x000FFFFFu;
inline constexpr uint32_t CollationFlagsMask = 0x00F00000u;

// Windows-style language and locale identifiers: language id = sub-language
// << 10 | primary language; locale id = sort id << 16 | language id.
constexpr uint16_t MakeLanguageId(uint16_t PrimaryLanguage, uint16_t SubLanguage) {
  return static_cast<uint16_t>((static_cast<uint32_t>(SubLanguage) << 10) | PrimaryLanguage);
}
constexpr uint32_t MakeLocaleId(uint16_t LanguageId, uint16_t SortId) {
  return (static_cast<uint32_t>(SortId) << 16) | LanguageId;
}
constexpr uint16_t PrimaryLanguageId(uint32_t LanguageId) { return static_cast<uint16_t>(LanguageId & 0x3FFu); }
constexpr uint16_t SubLanguageId(uint32_t LanguageId) { return static_cast<uint16_t>((LanguageId & 0xFFFFu) >> 10); }

// Bit helpers on a 32-bit flag word; N is taken modulo 32.
constexpr bool TestBit(uint32_t Value, int N) { return ((Value >> (static_cast<unsigned>(N) & 31u)) & 1u) != 0; }
constexpr void SetBit(uint32_t& Value, int N) { Value |= uint32_t{1} << (static_cast<unsigned>(N) & 31u); }
constexpr void ClearBit(uint32_t& Value, int N) { Value &= ~(uint32_t{1} << (static_cast<unsigned>(N) & 31u)); }
// Clears the four flags (bits 20-23), leaving the locale identifier and any
// higher bits.
constexpr void StripCollationFlags(uint32_t& Collation) { Collation &= ~CollationFlagsMask; }

// The engine's own case mapping of single Windows-1252 characters: the
// lower-case letters a-z, 224-246 and 248-254 move down by 32 and 154, 156,
// 158, 255 become 138, 140, 142, 159 (upper case); LowerCaseChar is the
// reverse. Every other character, 223 (sharp s) and 247 among them, stays.
char UpperCaseChar(char C);
char LowerCaseChar(char C);
// Every character of S through UpperCaseChar / LowerCaseChar; the length is
// kept.
std::string UpperCaseAnsi(std::string_view S);
std::string LowerCaseAnsi(std::string_view S);

// The locale-0 comparison: -1, 0 or 1 as S1 is below, equal to or above S2,
// characters compared as unsigned bytes (both through UpperCaseChar when
// IgnoreCase). MaxLength > 0 compares at most the first MaxLength characters
// of each (trailing blanks then count); MaxLength 0 (or below) compares the
// whole texts ignoring trailing blanks (code 32 only). Allocates nothing.
int32_t CompareBinary(std::string_view S1, std::string_view S2, int32_t MaxLength, bool IgnoreCase);

// Compares S1 and S2 under Collation: -1, 0 or 1 as S1 is below, equal to or
// above S2. MaxLength as for CompareBinary. Case is ignored when IgnoreCase is
// set or the collation is case-insensitive. Locale 0 is CompareBinary (the
// accent, kana and width flags have no effect there); any other locale
// compares by that locale's rules with the collation's flags, punctuation
// counting (a string sort). A locale that cannot be compared by (one unknown
// to the system) falls back to the locale-0 order, so the result is always
// one of the three values and an ordering callers can search by.
int32_t CompareCollated(uint32_t Collation, std::string_view S1, std::string_view S2, int32_t MaxLength,
                        bool IgnoreCase);

// Case mapping under a collation (its flags play no part): locale 0 maps with
// UpperCaseAnsi / LowerCaseAnsi; any other locale maps each character by the
// locale's rules (lower case with its linguistic casing), keeping a character
// whose mapped form is not one Windows-1252 character, so the result has the
// length of S. A locale unknown to the system maps as locale 0.
std::string UpperCaseCollated(uint32_t Collation, std::string_view S);
std::string LowerCaseCollated(uint32_t Collation, std::string_view S);

// A collation name split into the locale's abbreviation and the four options.
struct TVXLCollationName {
  std::string BaseName;
  bool CaseInsensitive = false;
  bool AccentInsensitive = false;
  bool KanaInsensitive = false;
  bool WidthInsensitive = false;
};

// Splits a collation name: for each of "_CI", "_AI", "_KI", "_WI" in turn
// found anywhere in the name (ignoring case), every occurrence is removed and
// the matching option set. 'ENU_ai_CI' gives ENU, accent- and
// case-insensitive; 'ANSI' gives ANSI with no option.
TVXLCollationName ParseCollationName(std::string_view Name);

}  // namespace vxl
