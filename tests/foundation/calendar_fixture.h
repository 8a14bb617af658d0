// Test shorthands for calendar values; each expects its fields to encode.
#pragma once

#include <gtest/gtest.h>

#include "foundation/vxldatetime.h"

namespace vxl::fixture {

inline int32_t D(int32_t Y, int32_t M, int32_t Dd) {
  int32_t N = 0;
  // EXPECT is used because the ASSERT macros of GoogleTest return without a value and so need a
  // void function; after a failed encode the helper still returns N.
  EXPECT_TRUE(EncodeDate({Y, M, Dd}, N)) << Y << "-" << M << "-" << Dd;
  return N;
}

inline int32_t T(int32_t H, int32_t M, int32_t S = 0, int32_t Ms = 0) {
  int32_t N = 0;
  EXPECT_TRUE(EncodeTime({H, M, S, Ms}, N)) << H << ":" << M << ":" << S << "." << Ms;
  return N;
}

// Leaving out the time fields gives midnight, the first millisecond of that day.
inline int64_t TS(int32_t Y, int32_t M, int32_t Dd, int32_t H = 0, int32_t Mi = 0, int32_t S = 0,
                  int32_t Ms = 0) {
  int64_t N = 0;
  EXPECT_TRUE(EncodeTimeStamp({Y, M, Dd, H, Mi, S, Ms}, N));
  return N;
}

}  // namespace vxl::fixture
