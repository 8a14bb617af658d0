/*
 * Converts between a raw Decimal, a signed 64-bit count of ten-thousandths, and the packed decimal
 * record. Both directions work on the unsigned magnitude and handle the sign apart, so that the
 * minimum, whose magnitude has no positive counterpart, converts too. Digits are numbered from the
 * most significant, and both conversions reach the nibbles through the same two helpers.
 */
#include "sql/vxlbcd.h"

#include <algorithm>

#include "foundation/vxlmath.h"

namespace vxl {

namespace {

uint8_t Digit(const TVXLBcd& Bcd, int32_t I) {
  const uint8_t Byte = Bcd.Fraction[I / 2];
  return I % 2 == 0 ? static_cast<uint8_t>(Byte >> 4) : static_cast<uint8_t>(Byte & 0x0F);
}

void SetDigit(TVXLBcd& Bcd, int32_t I, uint8_t D) {
  uint8_t& Byte = Bcd.Fraction[I / 2];
  Byte = I % 2 == 0 ? static_cast<uint8_t>((Byte & 0x0F) | (D << 4)) : static_cast<uint8_t>((Byte & 0xF0) | D);
}

}  // namespace

TVXLBcd CurrToBCD(Decimal V, int32_t Precision, int32_t Decimals) {
  Decimals = std::clamp(Decimals, 0, 4);
  const Decimal Rounded = RoundCurrency(Decimals, V);
  // The magnitude in units of the last place, without overflow at the minimum.
  uint64_t Magnitude = Rounded < 0 ? 0 - static_cast<uint64_t>(Rounded) : static_cast<uint64_t>(Rounded);
  // With Decimals 2, 12.5 is raw 125000 and becomes 1250; the rounding above has already made the
  // dropped digits zero.
  for (int32_t I = Decimals; I < 4; ++I) Magnitude /= 10;

  uint8_t Digits[20];
  int32_t Count = 0;
  do {
    Digits[Count++] = static_cast<uint8_t>(Magnitude % 10);
    Magnitude /= 10;
  } while (Magnitude != 0);

  TVXLBcd Bcd;
  // The precision grows to hold every digit and at least one before the point: 0.05 with Decimals
  // 2 needs three digits, 005.
  Precision = std::clamp(std::max(Precision, std::max(Count, Decimals + 1)), 1, BcdMaxDigits);
  Bcd.Precision = static_cast<uint8_t>(Precision);
  Bcd.SignSpecialPlaces = static_cast<uint8_t>(Decimals | (Rounded < 0 ? 0x80 : 0));
  for (int32_t I = 0; I < Count; ++I) SetDigit(Bcd, Precision - 1 - I, Digits[I]);
  return Bcd;
}

bool BCDToCurr(const TVXLBcd& Bcd, Decimal& V) {
  V = 0;
  const int32_t Precision = Bcd.Precision;
  const int32_t Places = Bcd.SignSpecialPlaces & 0x3F;
  if (Precision > BcdMaxDigits || Places > Precision) return false;
  for (int32_t I = 0; I < Precision; ++I)
    if (Digit(Bcd, I) > 9) return false;

  // Whole units, then the first four places, then the fifth for rounding.
  constexpr uint64_t Limit = uint64_t{1} << 63;  // magnitude of the minimum
  uint64_t Units = 0;
  for (int32_t I = 0; I < Precision - Places; ++I) {
    Units = Units * 10 + Digit(Bcd, I);
    // Checking after each digit keeps Units small enough that neither the next step nor the four
    // scaling steps below can wrap around 64 bits.
    if (Units > Limit / DecimalScale) return false;
  }
  uint64_t Scaled = Units;
  for (int32_t I = 0; I < 4; ++I) {
    const int32_t At = Precision - Places + I;
    Scaled = Scaled * 10 + (I < Places ? Digit(Bcd, At) : 0);
  }
  if (Places > 4 && Digit(Bcd, Precision - Places + 4) >= 5) ++Scaled;

  const bool Negative = (Bcd.SignSpecialPlaces & 0x80) != 0;
  if (Scaled > (Negative ? Limit : Limit - 1)) return false;
  V = Negative ? static_cast<Decimal>(0 - Scaled) : static_cast<Decimal>(Scaled);
  return true;
}

}  // namespace vxl
