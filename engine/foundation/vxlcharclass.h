// The fixed character classes of the engine's single-byte (Windows-1252)
// text, the predicates built on them and the identifier rules. They decide
// what counts as a letter, digit, blank, identifier or word character
// everywhere in the engine.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vxl {

// A set of character codes 0 to 255 as a 256-bit table. Each character is a
// member of its own: the set holds exactly the characters put into it.
// Usable in constant expressions, so the global classes below are built at
// compile time and membership is one table look-up.
class TVXLCharSet {
 public:
  constexpr TVXLCharSet() = default;

  constexpr TVXLCharSet& Include(unsigned char C) {
    Bits_[C >> 5] |= uint32_t{1} << (C & 31);
    return *this;
  }
  // Low to High inclusive; nothing when Low > High.
  constexpr TVXLCharSet& IncludeRange(unsigned char Low, unsigned char High) {
    for (unsigned C = Low; C <= High; ++C) Include(static_cast<unsigned char>(C));
    return *this;
  }
  // Every character of Chars (a convenience for building the classes).
  constexpr TVXLCharSet& IncludeAll(const char* Chars) {
    for (; *Chars != '\0'; ++Chars) Include(static_cast<unsigned char>(*Chars));
    return *this;
  }

  constexpr bool Contains(unsigned char C) const { return (Bits_[C >> 5] >> (C & 31)) & 1u; }
  constexpr bool Contains(char C) const { return Contains(static_cast<unsigned char>(C)); }

 private:
  std::array<uint32_t, 8> Bits_{};
};

namespace charclass_detail {

// The letters of the identifier and word classes beyond ASCII: the
// Windows-1252 letters among 128..159 and the Latin-1 letters (not the
// multiplication and division signs 215 and 247).
constexpr TVXLCharSet& IncludeHighLetters(TVXLCharSet& S) {
  for (unsigned char C : {131, 138, 140, 142, 154, 156, 158, 159}) S.Include(C);
  return S.IncludeRange(192, 214).IncludeRange(216, 246).IncludeRange(248, 255);
}

constexpr TVXLCharSet MakeWordChars() {
  TVXLCharSet S;
  S.IncludeRange('A', 'Z').IncludeRange('a', 'z');
  return IncludeHighLetters(S);
}

constexpr TVXLCharSet MakeIdentifierStartChars() {
  TVXLCharSet S = MakeWordChars();
  return S.Include('_');
}

constexpr TVXLCharSet MakeIdentifierChars() {
  TVXLCharSet S = MakeIdentifierStartChars();
  return S.Include(' ').Include('-').IncludeRange('0', '9');
}

constexpr TVXLCharSet MakeWordDelimiterChars() {
  TVXLCharSet S;
  S.IncludeRange(0, 47).IncludeRange(58, 64).IncludeRange(91, 96).IncludeRange(123, 130);
  S.IncludeRange(132, 137).Include(139).Include(141).IncludeRange(143, 153);
  return S.Include(155).Include(157).IncludeRange(160, 191).Include(215).Include(247);
}

}  // namespace charclass_detail

// The eighteen global classes: constant, built before any code runs, safe to
// read from any thread.
inline constexpr TVXLCharSet DateFormatChars = TVXLCharSet().IncludeAll("dDmMyY");
inline constexpr TVXLCharSet TimeFormatChars = TVXLCharSet().IncludeAll("hHmMsSzZnN");
inline constexpr TVXLCharSet AmPmChars = TVXLCharSet().IncludeAll("aAmMpP");
inline constexpr TVXLCharSet PrintableChars = TVXLCharSet().IncludeRange(33, 255);
// Identifiers may hold blanks and hyphens (SQL writes them in double quotes)
// but never start with a digit.
inline constexpr TVXLCharSet IdentifierChars = charclass_detail::MakeIdentifierChars();
inline constexpr TVXLCharSet IdentifierStartChars = charclass_detail::MakeIdentifierStartChars();
// The two halves of the engine's own case mapping.
inline constexpr TVXLCharSet LowerCaseChars =
    TVXLCharSet().IncludeRange('a', 'z').IncludeRange(224, 246).IncludeRange(248, 254);
inline constexpr TVXLCharSet UpperCaseChars =
    TVXLCharSet().IncludeRange('A', 'Z').IncludeRange(192, 214).IncludeRange(216, 222);
inline constexpr TVXLCharSet AlphaNumericChars =
    TVXLCharSet().IncludeRange('0', '9').IncludeRange('A', 'Z').IncludeRange('a', 'z');
inline constexpr TVXLCharSet DigitChars = TVXLCharSet().IncludeRange('0', '9');
// Digits are neither word characters nor word delimiters.
inline constexpr TVXLCharSet WordChars = charclass_detail::MakeWordChars();
inline constexpr TVXLCharSet WordDelimiterChars = charclass_detail::MakeWordDelimiterChars();
inline constexpr TVXLCharSet LineBreakChars = TVXLCharSet().Include(10).Include(13);
inline constexpr TVXLCharSet QuoteChars = TVXLCharSet().IncludeAll("\"'");
inline constexpr TVXLCharSet ExponentChars = TVXLCharSet().IncludeAll("Ee");
inline constexpr TVXLCharSet SignChars = TVXLCharSet().IncludeAll("+-");
// The letter after "%" in the engine's message formats.
inline constexpr TVXLCharSet FormatSpecifierChars = TVXLCharSet().IncludeAll("sS");
// Characters that make a string-list item need quotes in comma text.
inline constexpr TVXLCharSet CommaQuotingChars = TVXLCharSet().IncludeRange(0, 32).Include(',');

// The predicates other modules use rather than the classes.
inline bool IsIdentifierStartChar(char C) { return IdentifierStartChars.Contains(C); }
inline bool IsDigitChar(char C) { return DigitChars.Contains(C); }
inline bool IsIdentifierStartOrDigitChar(char C) {
  return IdentifierStartChars.Contains(C) || DigitChars.Contains(C);
}
inline bool IsPrintableChar(char C) { return PrintableChars.Contains(C); }
inline bool IsLineBreakChar(char C) { return LineBreakChars.Contains(C); }
inline bool IsSignChar(char C) { return SignChars.Contains(C); }
inline bool IsExponentChar(char C) { return ExponentChars.Contains(C); }

// True when S starts with an identifier-start character and every further
// character is an identifier character. The empty text is not an identifier.
bool IsValidIdentifier(const std::string& S);

// A copy of S with a first character outside IdentifierStartChars, and every
// later character outside IdentifierChars, replaced by "_"; empty stays empty.
std::string MakeValidIdentifier(const std::string& S);

// The decimal separator of the environment's locale (the locale that LC_ALL,
// LC_NUMERIC or LANG name), for numbers and for currency amounts, captured
// once on first use and read-only afterwards. The process's global locale is
// neither read nor changed. Each is one Windows-1252 character; "." when the
// locale is unknown or its separator has no single-byte form.
const std::string& FloatDecimalSeparator();
const std::string& CurrencyDecimalSeparator();

// The decimal separator of the named locale ("" names the environment's), for
// currency when Monetary (falling back to the numeric one when the locale
// defines none); the rules and fallback of the two above.
std::string LocaleDecimalSeparator(const char* LocaleName, bool Monetary);

}  // namespace vxl
