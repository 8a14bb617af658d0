/*
 * Checks that version information read for the running program matches the build's constants, and
 * that a file without such texts gives empty fields instead of an error.
 */
#include "model/vxlversion.h"

#include <gtest/gtest.h>

#include "model/vxlbuildinfo.h"
#include "vxlfoldertest.h"

namespace vxl {
namespace version_test {
namespace {

TEST(VersionInfo, TheProgramCarriesTheBuildsTexts) {
  const std::string Program = GetModuleFileName();
  ASSERT_FALSE(Program.empty());
  const TVXLVersionInfo& Info = ProgramVersionInfo();
  EXPECT_EQ(Info.FileName, Program);
  EXPECT_EQ(Info.ProductName, "Vexalon");
  EXPECT_EQ(Info.FileDescription, "Vexalon Engine");
  EXPECT_EQ(Info.FileVersion, VXL_FILE_VERSION);
  EXPECT_FALSE(Info.FileVersion.empty());
  EXPECT_EQ(Info.ProductVersion, VXL_PRODUCT_VERSION);
  // Takes the part after the last slash. With no slash, rfind gives npos, adding one wraps to
  // zero, and the whole name is kept.
  EXPECT_EQ(Info.OriginalFileName, Program.substr(Program.rfind('/') + 1));
}

TEST(VersionInfo, OtherFilesHaveNone) {
  // Covers an existing library, a missing path and an empty name; each keeps the given file name.
  for (const std::string& FileName :
       {test::TestModuleDir() + "/vxltestfilter.so", std::string("/no/such/file"), std::string()}) {
    const TVXLVersionInfo Info(FileName);
    EXPECT_EQ(Info.FileName, FileName);
    for (const std::string* Text : {&Info.FileDescription, &Info.FileVersion, &Info.OriginalFileName,
                                    &Info.CompanyName, &Info.ProductName, &Info.ProductVersion, &Info.InternalName,
                                    &Info.LegalCopyright})
      EXPECT_TRUE(Text->empty()) << FileName;
  }
}

}  // namespace
}  // namespace version_test
}  // namespace vxl
