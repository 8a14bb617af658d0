// A scan through a table component allocates nothing per row once its
// record-buffer window is full: the rows live in reused cursor row objects.
#include <gtest/gtest.h>


#include "components/vxldstest.h"

namespace {

// Counts the allocations of this thread while Counting is set, through the
// sanitizers' allocation hook (the test is skipped in a build without one).
thread_local bool Counting = false;
thread_local int64_t Allocations = 0;

void OnMalloc(const volatile void*, size_t) {
  if (Counting) ++Allocations;
}
void OnFree(const volatile void*) {}

}  // namespace

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));

namespace vxl::test {
namespace datasetscan_test {
namespace {

class DataSetScan : public DataSetTest {};

TEST_F(DataSetScan, NoAllocationPerRowOnceTheWindowIsFull) {
  if (!__sanitizer_install_malloc_and_free_hooks) GTEST_SKIP() << "no allocation hook in this build";
  static const bool Installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  if (!Installed) GTEST_SKIP() << "the allocation hook is taken";
  Exec("CREATE TABLE S (ID INTEGER PRIMARY KEY, B INTEGER, C VARCHAR(20))");
  Db->StartTransaction();
  auto Filler = NewTable("S");
  Filler->Open();
  for (int32_t I = 1; I <= 3000; ++I) {
    Filler->Append();
    Filler->FieldByName("ID").SetAsInteger(I);
    Filler->FieldByName("B").SetAsInteger(I * 3);
    Filler->FieldByName("C").SetAsString("row");
    Filler->Post();
  }
  Db->Commit();
  Filler.reset();
  auto T = NewTable("S");
  T->Open();
  TVXLField& B = T->FieldByName("B");
  TVXLField& C = T->FieldByName("C");
  int64_t Sum = 0;
  int32_t Rows = 0;
  std::string Scratch;
  // A first pass fills the table's block caches (the engine's, not the
  // dataset's); the second is measured past its first rows.
  for (T->First(); !T->Eof(); T->Next()) Sum += B.AsInteger();
  Sum = 0;
  T->First();
  for (; Rows < 200 && !T->Eof(); T->Next(), ++Rows) Sum += B.AsInteger();
  Counting = true;
  Allocations = 0;
  for (; !T->Eof(); T->Next(), ++Rows) {
    Sum += B.AsInteger();
    Sum += static_cast<int64_t>(C.CurrentValue()->GetRawTextView(Scratch).size());
  }
  Counting = false;
  EXPECT_EQ(Rows, 3000);
  EXPECT_GT(Sum, 0);
  EXPECT_EQ(Allocations, 0) << "allocations over 2800 rows";
}

}  // namespace
}  // namespace datasetscan_test
}  // namespace vxl::test
