/*
 * Checks how engine errors are built, worded and raised. An exception keeps its code, bare message
 * and position apart from the displayed text, which gains a numbered prefix for some codes. The
 * raising helper fills the placeholders of a message first and then throws it with its code.
 */
#include "foundation/vxlerror.h"

#include <gtest/gtest.h>

namespace vxl {
namespace error_test {
namespace {

// The prefix depends on the code alone: 9999 and the lower codes tried here, zero and -1 included,
// get it, while 10000 shows the bare message. ErrorMessage stays without the prefix in both cases.
TEST(EVXLException, PrefixRuleByCode) {
  struct Case {
    int32_t Code;
    const char* Displayed;
  } Cases[] = {
      {401, "Vexalon Error #401 Parameter x not found"},
      {9999, "Vexalon Error #9999 Parameter x not found"},
      {0, "Vexalon Error #0 Parameter x not found"},
      {-1, "Vexalon Error #-1 Parameter x not found"},
      {10000, "Parameter x not found"},
  };
  for (const auto& C : Cases) {
    EVXLException E(C.Code, "Parameter x not found");
    EXPECT_STREQ(E.what(), C.Displayed) << C.Code;
    EXPECT_EQ(E.ErrorMessage(), "Parameter x not found");
    EXPECT_EQ(E.ErrorCode(), C.Code);
    EXPECT_EQ(E.ErrorLine(), 0);
    EXPECT_EQ(E.ErrorColumn(), 0);
  }
}

TEST(EVXLException, PositionIsKept) {
  EVXLException E(700, "bad", 3, 14);
  EXPECT_EQ(E.ErrorLine(), 3);
  EXPECT_EQ(E.ErrorColumn(), 14);
  EXPECT_STREQ(E.what(), "Vexalon Error #700 bad");
}

TEST(EVXLAbortException, IsNotAnEngineError) {
  bool CaughtAsEngineError = false;
  try {
    // The inner handler would catch the abort if its class derived from the engine error, so the
    // nesting tests the class relation.
    try {
      RaiseAbortException("Invalid update file");
    } catch (const EVXLException&) {
      CaughtAsEngineError = true;
    }
  } catch (const EVXLAbortException& A) {
    EXPECT_EQ(A.Message(), "Invalid update file");
  }
  EXPECT_FALSE(CaughtAsEngineError);
}

TEST(FormatVXLMessage, Placeholders) {
  struct Case {
    const char* Text;
    std::initializer_list<std::string_view> Args;
    const char* Expected;
  } Cases[] = {
      {"The %s %s already exists", {"table", "Job"}, "The table Job already exists"},
      {"%S and %s", {"a", "b"}, "a and b"},
      {"100%", {}, "100%"},
      {"%%s", {"x"}, "%x"},
      {"%s", {"%s"}, "%s"},
      {"a%sb", {""}, "ab"},
      {"%d %s%", {"x", "y"}, "%d x%"},
      {"%s", {"one", "two"}, "one"},
  };
  // Placeholders are filled in one pass from left to right, and inserted text is not scanned
  // again. In "%%s" the first percent sign is kept and the "%s" after it becomes "x", giving "%x".
  for (const auto& C : Cases) EXPECT_EQ(FormatVXLMessage(C.Text, C.Args), C.Expected) << C.Text;
}

TEST(RaiseVXLError, FormatsAndRaises) {
  try {
    RaiseVXLError(400, "The %s %s does not exist", {"table", "Job"});
    FAIL();
  } catch (const EVXLException& E) {
    EXPECT_EQ(E.ErrorCode(), 400);
    EXPECT_STREQ(E.what(), "Vexalon Error #400 The table Job does not exist");
  }
}

}  // namespace
}  // namespace error_test
}  // namespace vxl
