// Integers, hexadecimal, Booleans, character codes, floating point and
// DECIMAL; the calendar forms are in vxlconvertdate.cpp.
#include "foundation/vxlconvert.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "foundation/vxlcharclass.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlstring.h"

namespace vxl {

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";
constexpr uint64_t Int64MaxMagnitude = uint64_t{1} << 63;  // of INT64_MIN

[[noreturn]] void RaiseConversionError(const std::string& Text, const char* Kind) {
  throw EVXLPlatformError("'" + Text + "' is not a valid " + Kind + " value");
}

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return -1;
}

// Digits only, at least one; the magnitude accumulated without overflow.
// False when a character is no digit or the magnitude exceeds Limit.
bool ReadMagnitude(std::string_view Digits, uint64_t Limit, uint64_t& Magnitude) {
  Magnitude = 0;
  if (Digits.empty()) return false;
  for (char C : Digits) {
    if (!IsDigit(C)) return false;
    const auto D = static_cast<uint64_t>(C - '0');
    if (Magnitude > (Limit - D) / 10) return false;
    Magnitude = Magnitude * 10 + D;
  }
  return true;
}

// Magnitude with its sign, as a 64-bit value; false when it does not fit.
bool SignedFromMagnitude(uint64_t Magnitude, bool Negative, int64_t& Value) {
  if (Negative) {
    if (Magnitude > Int64MaxMagnitude) return false;
    Value = static_cast<int64_t>(0 - Magnitude);  // two's complement, no overflow
  } else {
    if (Magnitude > Int64MaxMagnitude - 1) return false;
    Value = static_cast<int64_t>(Magnitude);
  }
  return true;
}

std::string_view TrimBlanks(std::string_view S) {
  while (!S.empty() && S.front() == ' ') S.remove_prefix(1);
  while (!S.empty() && S.back() == ' ') S.remove_suffix(1);
  return S;
}

// The platform form of integers: blanks around, an optional sign, digits.
int64_t PlatformStrToInt(const std::string& Text, int64_t Low, int64_t High) {
  std::string_view S = TrimBlanks(Text);
  bool Negative = false;
  if (!S.empty() && (S.front() == '+' || S.front() == '-')) {
    Negative = S.front() == '-';
    S.remove_prefix(1);
  }
  uint64_t Magnitude = 0;
  int64_t Value = 0;
  if (!ReadMagnitude(S, Int64MaxMagnitude, Magnitude) || !SignedFromMagnitude(Magnitude, Negative, Value) ||
      Value < Low || Value > High)
    RaiseConversionError(Text, "integer");
  return Value;
}

// Rough decimal magnitude of a number text that passed the strict float
// check: the power of ten of its first significant digit plus one. Only its
// sign matters (to tell underflow from overflow), so the exponent saturates.
int64_t DecimalMagnitude(std::string_view S) {
  if (!S.empty() && S.front() == '-') S.remove_prefix(1);
  const size_t ExponentAt = S.find_first_of("Ee");
  const std::string_view Mantissa = S.substr(0, ExponentAt);
  int64_t Exponent = 0;
  if (ExponentAt != std::string_view::npos) {
    std::string_view E = S.substr(ExponentAt + 1);
    bool Negative = false;
    if (!E.empty() && (E.front() == '+' || E.front() == '-')) {
      Negative = E.front() == '-';
      E.remove_prefix(1);
    }
    for (char C : E) Exponent = std::min<int64_t>(Exponent * 10 + (C - '0'), 1000000000);
    if (Negative) Exponent = -Exponent;
  }
  const size_t Point = std::min(Mantissa.find('.'), Mantissa.size());
  const size_t First = Mantissa.find_first_of("123456789");
  if (First == std::string_view::npos) return std::numeric_limits<int64_t>::min();  // zero
  const int64_t Position = First < Point ? static_cast<int64_t>(Point - First)
                                         : -static_cast<int64_t>(First - Point - 1);
  return Position + Exponent;
}

// Scaled DECIMAL from a text of digits with at most one "." and at least one
// digit, rounded to four places, ties to even; false beyond the range. Rest
// is the sign of the exact value less the one kept.
bool ReadCurrencyDigits(std::string_view S, bool Negative, Decimal& Value, int32_t& Rest) {
  const size_t Point = S.find('.');
  const std::string_view Whole = S.substr(0, Point);
  const std::string_view Fraction = Point == std::string_view::npos ? std::string_view() : S.substr(Point + 1);
  if (Whole.empty() && Fraction.empty()) return false;
  if (Fraction.find('.') != std::string_view::npos) return false;
  const uint64_t Limit = Negative ? Int64MaxMagnitude : Int64MaxMagnitude - 1;

  uint64_t Units = 0;
  if (!Whole.empty() && !ReadMagnitude(Whole, Limit / DecimalScale, Units)) return false;
  uint64_t Raw = Units * DecimalScale;
  uint64_t Places = 0;
  for (size_t I = 0; I < 4; ++I) {
    const char C = I < Fraction.size() ? Fraction[I] : '0';
    if (!IsDigit(C)) return false;
    Places = Places * 10 + static_cast<uint64_t>(C - '0');
  }
  int RoundDigit = 0;
  bool Sticky = false;
  for (size_t I = 4; I < Fraction.size(); ++I) {
    if (!IsDigit(Fraction[I])) return false;
    if (I == 4)
      RoundDigit = Fraction[I] - '0';
    else if (Fraction[I] != '0')
      Sticky = true;
  }
  if (Raw > Limit - Places) return false;
  Raw += Places;
  // The magnitude's side: above the kept one when digits were dropped,
  // below it when it was rounded up.
  int32_t Side = RoundDigit != 0 || Sticky ? 1 : 0;
  if (RoundDigit > 5 || (RoundDigit == 5 && (Sticky || (Raw & 1) != 0))) {
    if (Raw == Limit) return false;
    ++Raw;
    Side = -1;
  }
  int64_t Signed = 0;
  if (!SignedFromMagnitude(Raw, Negative, Signed)) return false;
  Value = Signed;
  Rest = Negative ? -Side : Side;
  return true;
}

// Replaces the first "." of Text, when there is one, by Separator.
std::string WithSeparator(std::string Text, char Separator) {
  const size_t Point = Text.find('.');
  if (Point != std::string::npos) Text[Point] = Separator;
  return Text;
}

// The platform number form mapped onto the strict canonical one: blanks
// around dropped, a leading "+" dropped, Separator becomes "."; a "." that is
// not the separator makes the text invalid ('\x01' never passes the strict
// checks). Exponents kept when Exponent is set.
std::string CanonicalFromLocal(const std::string& Text, char Separator, bool Exponent) {
  std::string_view S = TrimBlanks(Text);
  std::string Out;
  if (!S.empty() && S.front() == '+') {
    S.remove_prefix(1);
    if (!S.empty() && S.front() == '-') return "\x01";  // a second sign
  }
  Out.reserve(S.size());
  for (char C : S) {
    if (C == Separator)
      Out += '.';
    else if (C == '.' || (!Exponent && IsExponentChar(C)))
      Out += '\x01';
    else
      Out += C;
  }
  return Out;
}

}  // namespace

// ---- Integers ----

void AppendInt(std::string& Out, int64_t Value, int32_t MinDigits) {
  char Buffer[24];
  uint64_t Magnitude = Value < 0 ? 0 - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
  const auto Result = std::to_chars(Buffer, Buffer + sizeof Buffer, Magnitude);
  const auto Digits = static_cast<int32_t>(Result.ptr - Buffer);
  if (Value < 0) Out += '-';
  if (MinDigits > Digits) Out.append(static_cast<size_t>(MinDigits - Digits), '0');
  Out.append(Buffer, Result.ptr);
}

std::string IntToStr(int32_t Value) { return Int64ToStr(Value); }

std::string Int64ToStr(int64_t Value) {
  std::string S;
  AppendInt(S, Value);
  return S;
}

int32_t StrToInt(const std::string& Text) {
  return static_cast<int32_t>(
      PlatformStrToInt(Text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int64_t StrToInt64(const std::string& Text) {
  return PlatformStrToInt(Text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
}

bool TryStrToInt64(std::string_view Text, int64_t& Value) {
  Value = 0;
  const bool Negative = !Text.empty() && Text.front() == '-';
  if (Negative) Text.remove_prefix(1);
  uint64_t Magnitude = 0;
  int64_t Result = 0;
  if (!ReadMagnitude(Text, Int64MaxMagnitude, Magnitude) || !SignedFromMagnitude(Magnitude, Negative, Result))
    return false;
  Value = Result;
  return true;
}

bool IsInt64(std::string_view Text) {
  int64_t Value = 0;
  return TryStrToInt64(Text, Value);
}

bool IsInteger(std::string_view Text, bool AllowNegative) {
  int64_t Value = 0;
  if (!TryStrToInt64(Text, Value)) return false;
  if (Value < 0 && !AllowNegative) return false;
  return Value >= std::numeric_limits<int32_t>::min() && Value <= std::numeric_limits<int32_t>::max();
}

// ---- Hexadecimal, Booleans, character codes ----

std::string ByteToHex(uint8_t Value) { return {HexDigits[Value >> 4], HexDigits[Value & 15]}; }

std::string IntToHex8(uint32_t Value) {
  std::string S(8, '0');
  for (int I = 7; I >= 0; --I, Value >>= 4) S[static_cast<size_t>(I)] = HexDigits[Value & 15];
  return S;
}

std::string BytesToHex(const TVXLBytes& Bytes) {
  std::string S;
  S.reserve(Bytes.size() * 2);
  for (uint8_t B : Bytes) {
    S += HexDigits[B >> 4];
    S += HexDigits[B & 15];
  }
  return S;
}

bool HexToBytes(const std::string& Text, TVXLBytes& Bytes) {
  Bytes.clear();
  if (Text.size() % 2 != 0) return false;
  TVXLBytes Result(Text.size() / 2);
  for (size_t I = 0; I < Result.size(); ++I) {
    const int High = HexValue(Text[2 * I]), Low = HexValue(Text[2 * I + 1]);
    if (High < 0 || Low < 0) return false;
    Result[I] = static_cast<uint8_t>(High * 16 + Low);
  }
  Bytes = std::move(Result);
  return true;
}

std::string BoolToStr(bool Value) { return Value ? "TRUE" : "FALSE"; }

bool StrToBool(const std::string& Text, bool& Value) {
  Value = false;
  if (SameText(Text, "TRUE")) {
    Value = true;
    return true;
  }
  return SameText(Text, "FALSE");
}

bool StrToCharCode(const std::string& Text, uint8_t& Value) {
  Value = 0;
  int64_t Number = 0;
  if (Text.empty() || Text.front() != '#' || !TryStrToInt64(std::string_view(Text).substr(1), Number)) return false;
  Value = static_cast<uint8_t>(static_cast<uint64_t>(Number) & 0xFF);
  return true;
}

bool IsCharCode(const std::string& Text) {
  std::string_view S = Text;
  if (!S.empty() && S.front() == '#') S.remove_prefix(1);
  int64_t Number = 0;
  return TryStrToInt64(S, Number) && Number >= 0 && Number <= 255;
}

// ---- Floating point and DECIMAL ----

std::string FloatToStr(double Value) {
  if (std::isnan(Value)) return "NAN";
  if (std::isinf(Value)) return Value < 0 ? "-INF" : "INF";
  if (Value == 0) return "0";

  // d.dddddddddddddde[+-]x: 15 significant digits, correctly rounded.
  char Buffer[40];
  const auto Result = std::to_chars(Buffer, Buffer + sizeof Buffer, Value, std::chars_format::scientific, 14);
  std::string_view S(Buffer, static_cast<size_t>(Result.ptr - Buffer));
  const bool Negative = S.front() == '-';
  if (Negative) S.remove_prefix(1);
  const size_t ExponentAt = S.find('e');
  int Exponent = 0;
  std::from_chars(S.data() + ExponentAt + (S[ExponentAt + 1] == '+' ? 2 : 1), S.data() + S.size(), Exponent);
  std::string Digits;
  Digits += S[0];
  Digits.append(S.substr(2, ExponentAt - 2));
  while (Digits.size() > 1 && Digits.back() == '0') Digits.pop_back();
  const auto Count = static_cast<int>(Digits.size());

  std::string Out;
  if (Negative) Out += '-';
  if (Exponent >= -5 && Exponent <= 14) {
    if (Exponent >= 0) {
      const int Whole = Exponent + 1;
      Out.append(Digits, 0, static_cast<size_t>(std::min(Whole, Count)));
      if (Count < Whole) Out.append(static_cast<size_t>(Whole - Count), '0');
      if (Count > Whole) Out.append(".").append(Digits, static_cast<size_t>(Whole));
    } else {
      Out.append("0.").append(static_cast<size_t>(-Exponent - 1), '0').append(Digits);
    }
  } else {
    Out += Digits[0];
    if (Count > 1) Out.append(".").append(Digits, 1);
    Out += 'E';
    AppendInt(Out, Exponent);
  }
  return Out;
}

bool StrToFloat(const std::string& Text, double& Value) {
  Value = 0;
  if (Text.empty()) return false;
  bool Point = false, ExponentLetter = false, ExponentSign = false;
  for (size_t I = Text[0] == '-' ? 1 : 0; I < Text.size(); ++I) {
    const char C = Text[I];
    if (IsDigit(C)) continue;
    if (C == '.' && !Point) {
      Point = true;
    } else if (IsExponentChar(C) && !ExponentLetter) {
      ExponentLetter = true;
    } else if (IsSignChar(C) && ExponentLetter && !ExponentSign) {
      ExponentSign = true;
    } else {
      return false;
    }
  }
  // The characters are those of a decimal number, so the conversion reads
  // neither infinities, NaN nor hexadecimal; it must take the whole text.
  double Result = 0;
  const char* End = Text.data() + Text.size();
  const auto [Ptr, Error] = std::from_chars(Text.data(), End, Result, std::chars_format::general);
  if (Ptr != End) return false;
  if (Error == std::errc::result_out_of_range) {
    if (DecimalMagnitude(Text) > 0) return false;  // beyond the largest double
    Result = Text[0] == '-' ? -0.0 : 0.0;          // below the smallest: zero
  } else if (Error != std::errc()) {
    return false;
  }
  Value = Result;
  return true;
}

bool IsFloat(const std::string& Text) {
  double Value = 0;
  return StrToFloat(Text, Value);
}

std::string CurrencyToStr(Decimal Value) {
  const uint64_t Magnitude = Value < 0 ? 0 - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
  std::string Out;
  if (Value < 0) Out += '-';
  char Buffer[24];
  Out.append(Buffer, std::to_chars(Buffer, Buffer + sizeof Buffer, Magnitude / DecimalScale).ptr);
  uint64_t Places = Magnitude % DecimalScale;
  if (Places != 0) {
    int Count = 4;
    while (Places % 10 == 0) {
      Places /= 10;
      --Count;
    }
    Out += '.';
    const auto Digits = std::to_chars(Buffer, Buffer + sizeof Buffer, Places).ptr - Buffer;
    Out.append(static_cast<size_t>(Count - Digits), '0').append(Buffer, static_cast<size_t>(Digits));
  }
  return Out;
}


bool StrToCurrencyRest(const std::string& Text, Decimal& Value, int32_t& Rest) {
  Value = 0;
  Rest = 0;
  std::string_view S = Text;
  const bool Negative = !S.empty() && S.front() == '-';
  if (Negative) S.remove_prefix(1);
  Decimal Result = 0;
  int32_t Side = 0;
  if (!ReadCurrencyDigits(S, Negative, Result, Side)) return false;
  Value = Result;
  Rest = Side;
  return true;
}

bool StrToCurrency(const std::string& Text, Decimal& Value) {
  int32_t Rest = 0;
  return StrToCurrencyRest(Text, Value, Rest);
}

bool FloatToCurrencyRest(double V, Decimal& Value, int32_t& Rest) {
  Value = 0;
  Rest = 0;
  if (!std::isfinite(V)) return false;
  // The shortest digits that read back as V, in full: the decimal value V
  // stands for (the literal 2.345, not the double just below it). The
  // largest double spells 309 whole digits, the least 5e-324 has 324
  // places after "0.".
  char Buffer[400];
  const std::to_chars_result R = std::to_chars(Buffer, Buffer + sizeof Buffer, V, std::chars_format::fixed);
  if (R.ec != std::errc()) return false;
  std::string_view S(Buffer, static_cast<size_t>(R.ptr - Buffer));
  const bool Negative = !S.empty() && S.front() == '-';
  if (Negative) S.remove_prefix(1);
  Decimal Result = 0;
  int32_t Side = 0;
  if (!ReadCurrencyDigits(S, Negative, Result, Side)) return false;
  Value = Result;
  Rest = Side;
  return true;
}

// ---- Locale-dependent number forms ----

std::string FloatToStrSeparated(char Separator, double Value) { return WithSeparator(FloatToStr(Value), Separator); }

std::string CurrencyToStrSeparated(char Separator, Decimal Value) {
  return WithSeparator(CurrencyToStr(Value), Separator);
}

double StrToFloatSeparated(const std::string& Text, char Separator) {
  double Value = 0;
  if (!StrToFloat(CanonicalFromLocal(Text, Separator, true), Value)) RaiseConversionError(Text, "floating point");
  return Value;
}

Decimal StrToCurrencySeparated(const std::string& Text, char Separator) {
  Decimal Value = 0;
  if (!StrToCurrency(CanonicalFromLocal(Text, Separator, false), Value)) RaiseConversionError(Text, "currency");
  return Value;
}

std::string FloatToStrLocal(double Value) { return FloatToStrSeparated(FloatDecimalSeparator()[0], Value); }

std::string CurrencyToStrLocal(Decimal Value) {
  return CurrencyToStrSeparated(CurrencyDecimalSeparator()[0], Value);
}

double StrToFloatLocal(const std::string& Text) { return StrToFloatSeparated(Text, FloatDecimalSeparator()[0]); }

Decimal StrToCurrencyLocal(const std::string& Text) {
  return StrToCurrencySeparated(Text, CurrencyDecimalSeparator()[0]);
}

}  // namespace vxl
