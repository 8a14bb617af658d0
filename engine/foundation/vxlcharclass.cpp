#include "foundation/vxlcharclass.h"

#include <langinfo.h>
#include <locale.h>

#include <cstring>

namespace vxl {

bool IsValidIdentifier(const std::string& S) {
  if (S.empty() || !IdentifierStartChars.Contains(S[0])) return false;
  for (size_t I = 1; I < S.size(); ++I)
    if (!IdentifierChars.Contains(S[I])) return false;
  return true;
}

std::string MakeValidIdentifier(const std::string& S) {
  std::string Result = S;
  if (Result.empty()) return Result;
  if (!IdentifierStartChars.Contains(Result[0])) Result[0] = '_';
  for (size_t I = 1; I < Result.size(); ++I)
    if (!IdentifierChars.Contains(Result[I])) Result[I] = '_';
  return Result;
}

namespace {

// The locale's separator as one Windows-1252 character: a single byte as it
// is (a locale with a single-byte code set), a two-byte UTF-8 sequence when it
// encodes a Latin-1 character (the same code in Windows-1252); empty otherwise.
std::string SingleByteForm(const char* Text) {
  if (Text == nullptr) return {};
  const size_t Len = std::strlen(Text);
  const auto* U = reinterpret_cast<const unsigned char*>(Text);
  if (Len == 1) return std::string(1, Text[0]);
  if (Len == 2 && (U[0] & 0xE0) == 0xC0 && (U[1] & 0xC0) == 0x80) {
    const unsigned Code = ((U[0] & 0x1Fu) << 6) | (U[1] & 0x3Fu);
    if (Code >= 0xA0 && Code <= 0xFF) return std::string(1, static_cast<char>(Code));
  }
  return {};
}

}  // namespace

std::string LocaleDecimalSeparator(const char* LocaleName, bool Monetary) {
  // A locale object of our own: the process's global locale stays untouched.
  const int Category = Monetary ? LC_MONETARY_MASK : LC_NUMERIC_MASK;
  std::string Result;
  locale_t Loc = newlocale(Category, LocaleName, static_cast<locale_t>(0));
  if (Loc != static_cast<locale_t>(0)) {
    Result = SingleByteForm(nl_langinfo_l(Monetary ? MON_DECIMAL_POINT : RADIXCHAR, Loc));
    freelocale(Loc);
  }
  // A locale without a currency separator (the C locale defines none) uses
  // the number separator.
  if (Result.empty() && Monetary) return LocaleDecimalSeparator(LocaleName, false);
  return Result.empty() ? std::string(".") : Result;
}

const std::string& FloatDecimalSeparator() {
  static const std::string Separator = LocaleDecimalSeparator("", false);
  return Separator;
}

const std::string& CurrencyDecimalSeparator() {
  static const std::string Separator = LocaleDecimalSeparator("", true);
  return Separator;
}

}  // namespace vxl
