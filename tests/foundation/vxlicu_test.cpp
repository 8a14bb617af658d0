/*
 * Checks the conversion between Windows-1252 bytes and UTF-16 units, the lookup of ICU locale
 * names by numeric id, and the per-locale case tables indexed by byte.
 */
#include "foundation/vxlicu.h"

#include <gtest/gtest.h>

#include <string>

namespace vxl {
namespace icu_test {
namespace {

TEST(Windows1252, ConvertsBothWays) {
  struct Case {
    unsigned char Byte;
    char16_t Unit;
  } Cases[] = {
      {0x41, u'A'},     {0xE9, 0x00E9}, {0x80, 0x20AC}, {0x8A, 0x0160}, {0x9A, 0x0161},
      {0x8C, 0x0152},   {0x9C, 0x0153}, {0x8E, 0x017D}, {0x9E, 0x017E}, {0x9F, 0x0178},
      {0x83, 0x0192},   {0x96, 0x2013}, {0x99, 0x2122}, {0x81, 0x0081}, {0x9D, 0x009D},
      {0x00, 0x0000},   {0xFF, 0x00FF},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(Windows1252ToUTF16[C.Byte], C.Unit) << int(C.Byte);
    char Back = 0;
    ASSERT_TRUE(UTF16ToWindows1252(C.Unit, Back)) << int(C.Byte);
    EXPECT_EQ(static_cast<unsigned char>(Back), C.Byte);
  }
  // Every byte comes back as itself.
  for (int B = 0; B < 256; ++B) {
    char Back = 0;
    ASSERT_TRUE(UTF16ToWindows1252(Windows1252ToUTF16[static_cast<size_t>(B)], Back)) << B;
    EXPECT_EQ(static_cast<unsigned char>(Back), B);
  }
  // Units with no Windows-1252 form.
  char Unused = 'x';
  // Unit 0x0080 is refused because byte 0x80 stands for the euro sign, 0x20AC, while the
  // unassigned byte 0x81 maps to its own value.
  for (char16_t U : {char16_t{0x0080}, char16_t{0x0130}, char16_t{0x0131}, char16_t{0x039C}, char16_t{0x20AD}})
    EXPECT_FALSE(UTF16ToWindows1252(U, Unused)) << int(U);
}

TEST(ICULocaleName, FromLocaleIds) {
  struct Case {
    uint32_t Id;
    const char* Name;  // nullptr: unknown
  } Cases[] = {
      {1033, "en_US"}, {1031, "de_DE"}, {66567, "de_DE@collation=phonebook"}, {2057, "en_GB"},
      {0, nullptr},    {0x12345, nullptr}, {0x01000409, nullptr},
  };
  for (const auto& C : Cases) {
    std::string Name = "old";
    EXPECT_EQ(ICULocaleName(C.Id, Name), C.Name != nullptr) << C.Id;
    if (C.Name != nullptr) {
      EXPECT_EQ(Name, C.Name) << C.Id;
    }
  }
}

TEST(LocaleCaseMap, OnlyForKnownLocales) {
  EXPECT_EQ(LocaleCaseMap(0x12345), nullptr);
  const TVXLLocaleCaseMap* Map = LocaleCaseMap(1033);
  ASSERT_NE(Map, nullptr);
  EXPECT_EQ(LocaleCaseMap(1033), Map);  // made once
  EXPECT_EQ(Map->Upper['a'], 'A');
  // Byte 0xC9 is a capital E with acute, 0xE9 its small form.
  EXPECT_EQ(Map->Lower[0xC9], 0xE9);
  EXPECT_EQ(Map->Upper[0xDF], 0xDF);  // sharp s: "SS" is two characters
}

}  // namespace
}  // namespace icu_test
}  // namespace vxl
