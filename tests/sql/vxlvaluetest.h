// Helpers shared by the value tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "foundation/vxlerror.h"
#include "foundation/vxlmemstream.h"
#include "sql/vxlcontainedvalue.h"

namespace vxl::test {

// A contained value of the given type, subtype and declared size, NULL.
inline std::unique_ptr<TVXLContainedValue> MakeValue(int32_t DataType, int32_t SubType = 0, int32_t Size = 0,
                                                     bool SizeLimited = false) {
  auto V = std::make_unique<TVXLContainedValue>(SizeLimited);
  V->SetDataType(DataType);
  V->SetSubType(SubType);
  if (Size != 0) V->SetSize(Size);
  return V;
}

// The content of a stream as "00 05 00 00 00".
inline std::string HexOf(TVXLMemoryStream& Stream) {
  std::string S;
  const auto& B = Stream.GetBuffer();
  for (int64_t I = 0; I < Stream.GetSize(); ++I) {
    char Text[4];
    std::snprintf(Text, sizeof Text, "%02X", B[static_cast<size_t>(I)]);
    if (!S.empty()) S += ' ';
    S += Text;
  }
  return S;
}

// The message (without prefix) of the EVXLException that Action raises;
// fails the test when it raises none or another code.
template <typename F>
std::string ErrorOf(F&& Action, int32_t Code = 1011) {
  try {
    Action();
  } catch (const EVXLException& E) {
    EXPECT_EQ(E.ErrorCode(), Code) << E.what();
    return E.ErrorMessage();
  }
  ADD_FAILURE() << "no exception";
  return {};
}

inline std::string ValueError(const std::string& Text, const std::string& Detail) {
  return "An error occurred with the value " + Text + " (" + Detail + ")";
}
inline const std::string Truncation = "The value would result in truncation";
inline const std::string Conversion = "A conversion error occurred";
inline std::string Range(const std::string& TypeName) {
  return "The value is out of the range of permissible values for the " + TypeName + " type";
}

}  // namespace vxl::test
