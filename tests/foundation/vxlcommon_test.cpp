/*
 * Tests the small shared helpers: byte comparison, rounding, array fills and copies, pointer
 * clearing, signed objects and the critical section. The cases are independent of one another, and
 * the threaded one joins each thread before it reads the result.
 */
#include "foundation/vxlcommon.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace vxl {
namespace common_test {
namespace {

// The first differing byte decides, before length does: {1, 3} beats {1, 2, 9}. Length counts only
// after a common prefix, and 0x80 above 0x7F shows that bytes compare unsigned.
TEST(CompareBytes, OrderTable) {
  struct Case {
    TVXLBytes A, B;
    int32_t Expected;
  } Cases[] = {
      {{1, 2}, {1, 2, 0}, -1}, {{}, {}, 0},       {{0x80}, {0x7F}, 1},
      {{1, 2, 0}, {1, 2}, 1},  {{1, 3}, {1, 2, 9}, 1}, {{5}, {5}, 0},
  };
  for (const auto& C : Cases) EXPECT_EQ(CompareBytes(C.A, C.B), C.Expected);
}

TEST(RoundUpToMultiple, Table) {
  const int32_t Cases[][3] = {{0, 8, 0}, {1, 8, 8}, {16, 8, 16}, {17, 8, 24}, {1, 256, 256}};
  for (const auto& C : Cases) EXPECT_EQ(RoundUpToMultiple(C[0], C[1]), C[2]);
}

TEST(ByteRoutines, ZeroAndCopy) {
  TVXLBytes Empty;
  ZeroBytes(Empty, 5, 100);  // nothing happens for an empty array
  EXPECT_TRUE(Empty.empty());

  TVXLBytes B = {1, 2, 3, 4, 5};
  ZeroBytes(B, 1, 3);
  EXPECT_EQ(B, (TVXLBytes{1, 0, 0, 0, 5}));
  const uint8_t Src[] = {9, 8, 7};
  // Takes two bytes from Src[1], the 8 and 7, and puts them at B[3].
  CopyBytes(Src, 1, B, 3, 2);
  EXPECT_EQ(B, (TVXLBytes{1, 0, 0, 8, 7}));

  TVXLWords W = {1, 2, 3};
  // Start and count are in elements, not bytes.
  ZeroWords(W, 2, 1);
  EXPECT_EQ(W, (TVXLWords{1, 2, 0}));
  TVXLLongWords L = {7, 7};
  ZeroLongWords(L, 0, 2);
  EXPECT_EQ(L, (TVXLLongWords{0, 0}));
}

TEST(FreeAndNil, ClearsVariable) {
  int* P = nullptr;
  FreeAndNil(P);
  EXPECT_EQ(P, nullptr);
  P = new int(3);
  FreeAndNil(P);
  EXPECT_EQ(P, nullptr);
}

class Derived : public TVXLSignedObject {
 public:
  int Payload = 42;
};

TEST(TVXLSignedObject, ValidOnlyWhileAlive) {
  EXPECT_FALSE(IsValidSignedObject(nullptr));
  auto* D = new Derived;
  // The cast to the base comes first because a void pointer loses the type, and the check needs
  // the base's address.
  const void* Handle = static_cast<TVXLSignedObject*>(D);
  EXPECT_TRUE(D->HasSignature());
  EXPECT_TRUE(IsValidSignedObject(Handle));
  delete D;
  EXPECT_FALSE(IsValidSignedObject(Handle));  // never reads the freed object

  int NotAnObject = 0;
  EXPECT_FALSE(IsValidSignedObject(&NotAnObject));
  EXPECT_FALSE(IsValidSignedObject(reinterpret_cast<const void*>(uintptr_t{0x10})));
}

TEST(TVXLCriticalSection, IsReentrantAndExcludesOtherThreads) {
  TVXLCriticalSection CS;
  CS.Enter();
  CS.Enter();
  bool OtherGotIt = true;
  // The attempt needs a second thread, since the owner could simply enter again. OtherGotIt starts
  // as true, so only a refused TryEnter can make it false.
  std::thread T([&] { OtherGotIt = CS.TryEnter(); });
  T.join();
  EXPECT_FALSE(OtherGotIt);
  CS.Leave();
  CS.Leave();
  std::thread T2([&] {
    OtherGotIt = CS.TryEnter();
    if (OtherGotIt) CS.Leave();
  });
  T2.join();
  EXPECT_TRUE(OtherGotIt);
}

}  // namespace
}  // namespace common_test
}  // namespace vxl
