/*
 * Checks how a value object exchanges its contents with a raw field buffer in both directions,
 * through GetFieldData and SetFieldData. The write test runs a table of cases against a guarded
 * buffer and compares it as hex, so both the bytes written and those left alone count. The read
 * test feeds short, unterminated and out-of-range buffers. The last test sends decimals through a
 * BCD record and back, then calls the conversion functions directly with hand-built digits. The
 * expected hex assumes little-endian byte order.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "foundation/vxlconvert.h"
#include "sql/vxlbcd.h"
#include "sql/vxlcontainedvalue.h"
#include "vxlvaluetest.h"

namespace vxl {
namespace fielddata_test {
namespace {

using test::MakeValue;

// A guarded field buffer: Size usable bytes followed by guard bytes that a
// write must never touch.
struct Field {
  // Size must stay below 64, the capacity of Bytes, or no guard bytes remain to check. The 0xEE
  // fill also marks unwritten bytes inside the usable part, which is how Hex shows a short write.
  explicit Field(int32_t Size) : Size(Size) { Bytes.fill(0xEE); }
  uint8_t* Data() { return Bytes.data(); }
  std::string Hex() const {
    std::string S;
    for (int32_t I = 0; I < Size; ++I) S += ByteToHex(Bytes[static_cast<size_t>(I)]);
    return S;
  }
  bool GuardIntact() const {
    for (size_t I = static_cast<size_t>(Size); I < Bytes.size(); ++I)
      if (Bytes[I] != 0xEE) return false;
    return true;
  }
  int32_t Size;
  std::array<uint8_t, 64> Bytes{};
};

TEST(FieldData, WritesTheComponentsLayoutWithinTheBuffer) {
  struct Case {
    const char* What;
    int32_t DataType, SubType, DeclaredSize, Scale;
    // Takes a plain function pointer, so the lambdas in the table must not capture anything.
    void (*Fill)(TVXLValue&);
    bool Native;
    // Some sizes are too small on purpose: text is cut to leave room for its 0 byte (eight
    // characters in 4 bytes give "abc" plus 0), while an integer offered 3 bytes writes nothing
    // and the call still returns true.
    int32_t BufferSize;
    const char* Hex;  // the buffer afterwards (EE where nothing was written)
  } Cases[] = {
      {"varchar", 1, 0, 10, 0, [](TVXLValue& V) { V.SetRawString("abc"); }, false, 5, "61626300EE"},
      {"varchar longer than its field", 1, 0, 0, 0, [](TVXLValue& V) { V.SetRawString("abcdefgh"); }, false, 4,
       "61626300"},
      {"char", 1, 130, 3, 0, [](TVXLValue& V) { V.SetRawString("a"); }, false, 4, "61202000"},
      {"varbyte", 2, 0, 4, 0, [](TVXLValue& V) { V.SetRawBytes({1, 2, 3}); }, false, 4, "010203EE"},
      {"varbyte cut", 2, 0, 0, 0, [](TVXLValue& V) { V.SetRawBytes({1, 2, 3}); }, false, 2, "0102"},
      {"boolean", 4, 0, 0, 0, [](TVXLValue& V) { V.SetRawBoolean(true); }, false, 2, "01EE"},
      {"boolean native", 4, 0, 0, 0, [](TVXLValue& V) { V.SetRawBoolean(true); }, true, 2, "FFFF"},
      {"smallint", 5, 0, 0, 0, [](TVXLValue& V) { V.SetRawSmallInt(-2); }, false, 2, "FEFF"},
      {"integer in a short buffer", 6, 0, 0, 0, [](TVXLValue& V) { V.SetRawInteger(7); }, false, 3, "EEEEEE"},
      {"date", 10, 0, 0, 0, [](TVXLValue& V) { V.SetRawInteger(1); }, true, 4, "01000000"},
      {"decimal", 9, 0, 0, 2, [](TVXLValue& V) { V.SetRawDecimal(-15000); }, false, 8, "68C5FFFFFFFFFFFF"},
      {"timestamp", 12, 0, 0, 0, [](TVXLValue& V) { V.SetRawLargeInt(2); }, false, 8, "0200000000000000"},
      {"timestamp native", 12, 0, 0, 0, [](TVXLValue& V) { V.SetRawLargeInt(2); }, true, 8, "0000000000000040"},
      {"clob", 3, 150, 0, 0, [](TVXLValue& V) { V.SetRawString("abc"); }, false, 4, "EEEEEEEE"},
  };
  for (const Case& C : Cases) {
    auto V = MakeValue(C.DataType, C.SubType, C.DeclaredSize);
    V->SetScale(C.Scale);
    // MakeValue yields a NULL value, for which GetFieldData returns false, as the check after the
    // loop shows.
    V->SetNull(false);
    C.Fill(*V);
    Field F(C.BufferSize);
    EXPECT_TRUE(V->GetFieldData(F.Data(), F.Size, C.Native)) << C.What;
    EXPECT_EQ(F.Hex(), C.Hex) << C.What;
    EXPECT_TRUE(F.GuardIntact()) << C.What;
    // Without a buffer the call only answers whether the value is non-NULL.
    EXPECT_TRUE(V->GetFieldData(nullptr, 0, C.Native)) << C.What;
  }

  auto Null = MakeValue(6);
  Field F(4);
  EXPECT_FALSE(Null->GetFieldData(F.Data(), F.Size, false));
  EXPECT_EQ(F.Hex(), "EEEEEEEE");
}

TEST(FieldData, ReadsTheComponentsLayoutWithinTheBuffer) {
  auto Text = MakeValue(1, 0, 20);
  const char Unterminated[] = {'a', 'b', 'c', 'd'};
  Text->SetFieldData(Unterminated, 3, false);  // no 0 byte within the buffer
  EXPECT_EQ(Text->RawString(), "abc");
  Text->SetFieldData("xy\0z", 4, false);
  EXPECT_EQ(Text->RawString(), "xy");

  auto VarByte = MakeValue(2, 0, 10);
  const uint8_t Prefixed[] = {5, 0, 9, 8};  // the length claims more than the buffer holds
  VarByte->SetFieldData(Prefixed, 4, false);
  EXPECT_EQ(VarByte->RawBytes(), (TVXLBytes{9, 8}));
  auto Byte = MakeValue(2, 130, 3);
  // The same four bytes read differently under subtype 130: no length prefix is taken off, and the
  // declared size of 3 limits the result.
  Byte->SetFieldData(Prefixed, 4, false);
  EXPECT_EQ(Byte->RawBytes(), (TVXLBytes{5, 0, 9}));

  auto Bool = MakeValue(4);
  // In memory this is 00 01, so a reader that looked only at the first byte would get false.
  const uint16_t NativeTrue = 0x0100;
  Bool->SetFieldData(&NativeTrue, 2, true);
  EXPECT_TRUE(Bool->GetRawBoolean());

  auto Stamp = MakeValue(12);
  const double Millis = -1234.9;
  Stamp->SetFieldData(&Millis, 8, true);
  // The fraction is dropped towards zero; rounding down would give -1235.
  EXPECT_EQ(Stamp->GetRawLargeInt(), -1234);
  const double Huge = 1e30;
  EXPECT_EQ(test::ErrorOf([&] { Stamp->SetFieldData(&Huge, 8, true); }),
            test::ValueError("1E30", test::Range("Timestamp")));

  // A nil buffer makes any value NULL; any other makes it non-NULL.
  auto Clob = MakeValue(3, 150);
  Clob->SetFieldData(&Millis, 8, false);
  EXPECT_FALSE(Clob->GetIsNull());
  Clob->SetFieldData(nullptr, 0, false);
  EXPECT_TRUE(Clob->GetIsNull());
}

TEST(FieldData, NativeDecimalsRoundTripThroughTheBcdRecord) {
  struct Case {
    Decimal Value;
    int32_t Scale;
    Decimal Back;
  } Cases[] = {
      {15000, 2, 15000}, {-12345, 4, -12345}, {0, 0, 0}, {INT64_MAX, 4, INT64_MAX}, {INT64_MIN, 4, INT64_MIN},
      {12355, 3, 12360},  // the record holds the value at the field's scale
  };
  for (const Case& C : Cases) {
    auto V = MakeValue(9);
    V->SetScale(C.Scale);
    V->SetNull(false);
    V->SetRawDecimal(C.Value);
    TVXLBcd Bcd;
    ASSERT_TRUE(V->GetFieldData(&Bcd, sizeof Bcd, true));
    EXPECT_EQ(Bcd.Precision, 32);
    // The mask removes the sign bit 0x80, which the negative rows set, and leaves the number of
    // decimal places.
    EXPECT_EQ(Bcd.SignSpecialPlaces & 0x3F, C.Scale);
    auto Back = MakeValue(9);
    Back->SetScale(4);
    Back->SetFieldData(&Bcd, sizeof Bcd, true);
    EXPECT_EQ(Back->GetRawDecimal(), C.Back) << C.Value;
  }

  // 1.5 at two places: digits ...0150, places 2, positive.
  const TVXLBcd OneAndHalf = CurrToBCD(15000, 32, 2);
  EXPECT_EQ(OneAndHalf.Fraction[14], 0x01);
  EXPECT_EQ(OneAndHalf.Fraction[15], 0x50);
  EXPECT_EQ(OneAndHalf.SignSpecialPlaces, 2);

  // Extra places round half away from zero; malformed records fail.
  TVXLBcd Six;
  Six.Precision = 6;
  Six.SignSpecialPlaces = 0x80 | 5;
  Six.Fraction[0] = 0x11;
  Six.Fraction[1] = 0x23;
  Six.Fraction[2] = 0x45;  // -1.12345
  Decimal D = 0;
  ASSERT_TRUE(BCDToCurr(Six, D));
  // Raw decimals count ten-thousandths, so -1.12345 loses its fifth place and becomes -1.1235.
  EXPECT_EQ(D, -11235);
  // The low half of this byte is now A, which is not a decimal digit.
  Six.Fraction[2] = 0x4A;
  EXPECT_FALSE(BCDToCurr(Six, D));
  TVXLBcd TooBig = CurrToBCD(INT64_MAX, 32, 4);
  // Puts a 1 in the first of 32 digits, far above what 64 bits can hold. The SetFieldData check at
  // the end reuses this altered record.
  TooBig.Fraction[0] = 0x10;
  EXPECT_FALSE(BCDToCurr(TooBig, D));

  auto V = MakeValue(9);
  EXPECT_EQ(test::ErrorOf([&] { V->SetFieldData(&TooBig, sizeof TooBig, true); }),
            test::ValueError("", test::Conversion));
}

}  // namespace
}  // namespace fielddata_test
}  // namespace vxl
