/*
 * Checks the engine settings: their defaults, which values count as a change, and the rule that a
 * change is refused with error 408 while the owning engine is active. The owner is a small
 * stand-alone state object whose flag the tests switch. Signature and password are also held as
 * digests that must follow their texts, and Assign is tested for copying values under the same
 * rule. A last test covers the bit set helpers.
 */
#include "model/vxlsettings.h"

#include <gtest/gtest.h>

#include <functional>

#include "foundation/vxlenv.h"
#include "vxlfoldertest.h"

namespace vxl {
namespace settings_test {
namespace {

using test::ErrorOf;

// Writes each byte as two digits, high half first, so that a digest can be compared with readable
// text: byte 0x4E gives "4E".
std::string HexOf(const TVXLDigest& D) {
  static const char* Digits = "0123456789ABCDEF";
  std::string Hex;
  for (uint8_t B : D.Digest()) {
    Hex += Digits[B >> 4];
    Hex += Digits[B & 15];
  }
  return Hex;
}

// The settings ask this object whether changes are allowed, so setting Active between two calls
// changes the answer at once.
struct Engine : TVXLEngineState {
  bool Active = false;
  bool GetActive() const override { return Active; }
};

class Settings : public ::testing::Test {
 protected:
  // Declared before S because members are built in this order and destroyed in reverse, so the
  // pointer held by S stays valid for as long as S lives.
  Engine Owner;
  TVXLEngineManagerSettings S{&Owner};
};

TEST_F(Settings, Defaults) {
  EXPECT_FALSE(S.GetLargeFileSupport());
  EXPECT_EQ(S.GetSignature(), "VexalonEngine");
  EXPECT_EQ(S.GetSignature().size(), 13u);
  EXPECT_EQ(S.GetEncryptionPassword(), "plumqorvent");
  EXPECT_FALSE(S.GetTempFilesInMemory());
  EXPECT_EQ(S.GetConfigPath(), "");
  EXPECT_EQ(S.GetConfigName(), "VXLConfig");
  EXPECT_EQ(S.GetConfigExtension(), ".VXLCfg");
  EXPECT_EQ(S.GetLockExtension(), ".VXLLck");
  EXPECT_EQ(S.GetLogExtension(), ".VXLLog");
  EXPECT_EQ(S.GetMaxLogFileSize(), 1048576);
  EXPECT_EQ(S.GetLogCategories(), 7u);
  EXPECT_EQ(S.GetCatalogName(), "VXLDatabase");
  EXPECT_EQ(S.GetCatalogExtension(), ".VXLCat");
  EXPECT_EQ(S.GetTableExtension(), ".VXLTbl");
  EXPECT_EQ(S.GetTableIndexExtension(), ".VXLIdx");
  EXPECT_EQ(S.GetTableBlobExtension(), ".VXLBlb");
  EXPECT_EQ(S.GetTablePublishExtension(), ".VXLPbl");
  EXPECT_EQ(S.GetBackupSuffix(), ".Old");
  EXPECT_EQ(S.GetBackupExtension(), ".VXLBkp");
  EXPECT_EQ(S.GetUpdateExtension(), ".VXLUpd");
  EXPECT_EQ(S.GetTempTablesPath(), TVXLEnvironment::GetTempPath());
  EXPECT_EQ(HexOf(S.GetSignatureDigest()), "435D6CF3B3A0224DE217868C8B39F0A9");
  // Both signature digests are equal as long as the signature has its default text.
  EXPECT_EQ(HexOf(S.GetDefaultSignatureDigest()), "435D6CF3B3A0224DE217868C8B39F0A9");
  EXPECT_EQ(HexOf(S.GetPasswordDigest()), "4E9409B4D54F689C0CFEEFB21326DEEB");
}

TEST_F(Settings, ChangesWhileTheEngineIsActive) {
  // Each setter with a value it takes as unchanged and one it takes as a
  // change: texts ignore case and trailing blanks, the signature and the
  // password only trailing blanks.
  struct Case {
    const char* Setting;
    std::function<void()> Same, Changed;
    std::function<bool()> IsChanged;
  } Cases[] = {
      {"ConfigName", [&] { S.SetConfigName("vxlconfig  "); }, [&] { S.SetConfigName("Other"); },
       [&] { return S.GetConfigName() == "Other"; }},
      {"TableExtension", [&] { S.SetTableExtension(".vxltbl"); }, [&] { S.SetTableExtension(".tbl"); },
       [&] { return S.GetTableExtension() == ".tbl"; }},
      {"Signature", [&] { S.SetSignature("VexalonEngine "); }, [&] { S.SetSignature("VEXALONENGINE"); },
       [&] { return S.GetSignature() == "VEXALONENGINE"; }},
      {"EncryptionPassword", [&] { S.SetEncryptionPassword("plumqorvent"); },
       [&] { S.SetEncryptionPassword("Plumqorvent"); }, [&] { return S.GetEncryptionPassword() == "Plumqorvent"; }},
      {"MaxLogFileSize", [&] { S.SetMaxLogFileSize(1048576); }, [&] { S.SetMaxLogFileSize(2000000); },
       [&] { return S.GetMaxLogFileSize() == 2000000; }},
      {"LogCategories", [&] { S.SetLogCategories(7); }, [&] { S.SetLogCategories(4); },
       [&] { return S.GetLogCategories() == 4u; }},
      {"LargeFileSupport", [&] { S.SetLargeFileSupport(false); }, [&] { S.SetLargeFileSupport(true); },
       [&] { return S.GetLargeFileSupport(); }},
  };
  for (Case& C : Cases) {
    Owner.Active = true;
    // Must run before Changed, as it relies on the default still being stored: "vxlconfig  "
    // equals "VXLConfig" when case and trailing blanks are ignored.
    C.Same();  // accepted while active
    EXPECT_FALSE(C.IsChanged()) << C.Setting;
    const EVXLException E = ErrorOf(C.Changed);
    EXPECT_EQ(E.ErrorCode(), 408) << C.Setting;
    EXPECT_EQ(E.ErrorMessage(),
              "The Vexalon engine cannot be open when performing this operation (MODIFY ENGINE)");
    // The refusal has to come before the value is stored, so the old setting survives the
    // exception.
    EXPECT_FALSE(C.IsChanged()) << C.Setting;
    Owner.Active = false;
    // The same call succeeds once the engine is inactive, which ties the error to the active state
    // and not to the value.
    C.Changed();
    EXPECT_TRUE(C.IsChanged()) << C.Setting;
  }
}

TEST_F(Settings, LogFileSizeNeverBelowItsMinimum) {
  S.SetMaxLogFileSize(100);
  EXPECT_EQ(S.GetMaxLogFileSize(), 262144);
  // The minimum is applied before the comparison with the stored value. So -5 becomes 262144,
  // equals what is stored and is no change, even with the engine active.
  Owner.Active = true;
  S.SetMaxLogFileSize(262144);  // unchanged: no 408
  S.SetMaxLogFileSize(-5);      // raised to the same minimum: no 408
  EXPECT_EQ(S.GetMaxLogFileSize(), 262144);
}

TEST_F(Settings, BothSignaturesStayValid) {
  S.SetSignature("Other");
  EXPECT_EQ(HexOf(S.GetSignatureDigest()), "6311AE17C1EE52B36E68AAF4AD066387");
  TVXLDigest Builtin, Current, Foreign;
  Builtin.DigestString("VexalonEngine");
  Current.DigestString("Other");
  Foreign.DigestString("Another");
  // The built-in signature is still accepted after the setting was replaced; IsValidSignature
  // takes either digest and refuses others.
  EXPECT_TRUE(S.IsValidSignature(Builtin));
  EXPECT_TRUE(S.IsValidSignature(Current));
  EXPECT_FALSE(S.IsValidSignature(Foreign));
  S.SetEncryptionPassword("secret");
  TVXLDigest Password;
  Password.DigestString("secret");
  EXPECT_TRUE(S.GetPasswordDigest().IsEqual(Password));
}

TEST_F(Settings, AssignCopiesEverySettingUnlessActive) {
  // Made without an owner, so no engine can block the setters used to fill it.
  TVXLEngineManagerSettings Source;
  Source.SetSignature("Other");
  Source.SetEncryptionPassword("secret");
  Source.SetConfigPath("/srv/vxl");
  Source.SetMaxLogFileSize(300000);
  Source.SetTempFilesInMemory(true);
  Source.SetTempTablesPath("/scratch/");
  Owner.Active = true;
  EXPECT_EQ(ErrorOf([&] { S.Assign(&Source); }).ErrorCode(), 408);
  S.Assign(nullptr);  // nothing, not even the check
  // Holds after both calls: the refused Assign copied nothing, and the null source was ignored.
  EXPECT_EQ(S.GetSignature(), "VexalonEngine");
  Owner.Active = false;
  S.Assign(&Source);
  EXPECT_EQ(S.GetSignature(), "Other");
  EXPECT_TRUE(S.GetSignatureDigest().IsEqual(Source.GetSignatureDigest()));
  EXPECT_TRUE(S.GetPasswordDigest().IsEqual(Source.GetPasswordDigest()));
  EXPECT_EQ(S.GetConfigPath(), "/srv/vxl");
  EXPECT_EQ(S.GetMaxLogFileSize(), 300000);
  EXPECT_TRUE(S.GetTempFilesInMemory());
  EXPECT_EQ(S.GetTempTablesPath(), "/scratch/");
  // Assign copies the values but not the owner, so S keeps asking its own engine.
  EXPECT_EQ(S.GetOwner(), &Owner);
}

TEST(SettingsSets, BitsAreTakenModulo32) {
  uint32_t Bits = 0;
  // 33 modulo 32 is 1, and bit 1 has the value 2.
  IncludeInSet(Bits, 33);
  EXPECT_EQ(Bits, 2u);
  EXPECT_TRUE(InSet(Bits, 1));
  // Negative numbers wrap as well: -31 + 32 is 1, the bit set above. A plain C++ remainder would
  // give -31 here.
  EXPECT_TRUE(InSet(Bits, -31));
  EXPECT_FALSE(InSet(Bits, 0));
  IncludeInSet(Bits, 31);
  EXPECT_EQ(Bits, 0x80000002u);
}

}  // namespace
}  // namespace settings_test
}  // namespace vxl
