// The bridge to the Unicode library (ICU) behind the collations of every
// locale other than 0: locale identifiers to ICU locale names, cached
// collators and per-locale case maps, and the Windows-1252 to UTF-16
// conversion, done only here at the boundary. Used by vxlcollation and
// vxlenv; other modules call those instead.
//
// Everything here is safe to call from any thread. Collators and case maps
// are created once per collation or locale, on first use, and kept for the
// life of the process.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vxl {

// The UTF-16 code unit of each Windows-1252 byte. The five codes the code page
// leaves undefined (129, 141, 143, 144, 157) stand for the control characters
// of the same number, so every byte has a form and converting back is exact.
extern const std::array<char16_t, 256> Windows1252ToUTF16;

// The Windows-1252 byte of a UTF-16 code unit; false when it has none.
bool UTF16ToWindows1252(char16_t U, char& C);

// The ICU locale name of a Windows locale identifier (bits 0-19 of a
// collation: language id and sort id), e.g. 1033 "en_US" and 66567
// "de_DE@collation=phonebook"; false when ICU does not know the identifier.
bool ICULocaleName(uint32_t LocaleId, std::string& Name);

// Compares two texts under a locale: Collation holds the locale identifier
// (not 0) and the case-, accent-, kana- and width-insensitive flags. The texts
// are compared whole (the caller cuts them to the lengths to compare).
// Returns -1, 0 or 1 and sets Ok; Ok is false, and the result 0, when no
// collator can be had for the locale. Allocates nothing for texts of up to
// 256 characters once the collator exists.
int32_t CompareUnderLocale(uint32_t Collation, std::string_view S1, std::string_view S2, bool& Ok);

// The upper- and lower-case maps of one locale for single Windows-1252
// characters: each character mapped alone by the locale's rules (lower case
// with the locale's linguistic casing), kept as it is when the mapped form is
// not one Windows-1252 character (sharp s, dotted capital I, ...).
struct TVXLLocaleCaseMap {
  std::array<unsigned char, 256> Upper;
  std::array<unsigned char, 256> Lower;
};

// The case maps of a locale identifier (not 0); nullptr when ICU does not know
// it. The maps live as long as the process.
const TVXLLocaleCaseMap* LocaleCaseMap(uint32_t LocaleId);

}  // namespace vxl
