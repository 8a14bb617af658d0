// The server's handle table: a handle names one object of one kind for one
// session, and nothing else.
#include <gtest/gtest.h>

#include "foundation/vxlcommon.h"
#include "remote/vxlhandles.h"

namespace vxl {
namespace handles_test {
namespace {

// Drives TVXLHandleTable directly, with empty signed objects as entries and the addresses of local
// ints as sessions, since a session is passed as a plain pointer. Each test builds its own table,
// so no handle or count carries over.
struct TObject : TVXLSignedObject {};

TEST(HandleTable, LookUpsNameTheKindAndTheSession) {
  TVXLHandleTable Table;
  TObject A, B;
  int SessionX = 0, SessionY = 0;
  const int32_t HA = Table.Add(&A, hkDatabase, &SessionX);
  const int32_t HB = Table.Add(&B, hkStore, &SessionY);
  EXPECT_GT(HA, 0);
  EXPECT_NE(HA, HB);
  struct Case {
    int32_t Handle;
    TVXLHandleKind Kind;
    const void* Session;
    TVXLSignedObject* Expected;
  };
  // Zero, a negative number and HB + 1, which no Add here returned, must find nullptr.
  const Case Cases[] = {
      {HA, hkDatabase, &SessionX, &A},
      {HA, hkStore, &SessionX, nullptr},     // another kind
      {HA, hkDatabase, &SessionY, nullptr},  // another session
      {HB, hkStore, &SessionY, &B},
      {0, hkDatabase, &SessionX, nullptr},
      {-1, hkDatabase, &SessionX, nullptr},
      {HB + 1, hkStore, &SessionY, nullptr},
  };
  for (const Case& K : Cases) EXPECT_EQ(Table.Find(K.Handle, K.Kind, K.Session), K.Expected) << K.Handle;
}

TEST(HandleTable, HandlesAreNeverGivenOutTwice) {
  TVXLHandleTable Table;
  TObject A;
  int Session = 0;
  const int32_t First = Table.Add(&A, hkCursor, &Session);
  EXPECT_TRUE(Table.Remove(First));
  EXPECT_FALSE(Table.Remove(First));
  // Same object, kind and session as before, so only a fresh number keeps the stale handle from
  // finding this new entry.
  const int32_t Second = Table.Add(&A, hkCursor, &Session);
  EXPECT_NE(Second, First);
  EXPECT_EQ(Table.Find(First, hkCursor, &Session), nullptr);
}

TEST(HandleTable, ObjectsAndSessionsLeaveWhole) {
  TVXLHandleTable Table;
  TObject A, B;
  int X = 0, Y = 0;
  Table.Add(&A, hkDatabase, &X);
  Table.Add(&A, hkDatabase, &X);  // opened twice
  Table.Add(&B, hkStore, &X);
  const int32_t HY = Table.Add(&B, hkStore, &Y);
  EXPECT_EQ(Table.RemoveObject(&A), 2);
  // Of four entries, A's two are already gone, so X has only its B left to remove: 4 - 2 - 1
  // leaves 1.
  EXPECT_EQ(Table.RemoveSession(&X), 1);
  EXPECT_EQ(Table.Count(), 1);
  // B stays reachable through Y, although its entry under X was removed.
  EXPECT_EQ(Table.Find(HY, hkStore, &Y), &B);
}

}  // namespace
}  // namespace handles_test
}  // namespace vxl
