#include "sql/vxlvalues.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "sql/vxlcontainedvalue.h"
#include "vxlevaltest.h"
#include "vxlvaluetest.h"
#include "vxlvalidatetest.h"

// Counts the allocations of the current thread while Counting is set, so a
// test can show that a hot path allocates nothing, and the bytes they asked
// for, so a test can show that a value holds little memory.
namespace {
thread_local bool Counting = false;
thread_local int Allocations = 0;
thread_local std::size_t AllocatedBytes = 0;
}  // namespace

void* operator new(std::size_t Size) {
  if (Counting) {
    ++Allocations;
    AllocatedBytes += Size;
  }
  if (void* P = std::malloc(Size ? Size : 1)) return P;
  throw std::bad_alloc();
}
// The replaced operator new allocates with malloc, so free is its match; GCC
// cannot see that once it inlines the pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* P) noexcept { std::free(P); }
void operator delete(void* P, std::size_t) noexcept { std::free(P); }
#pragma GCC diagnostic pop

namespace vxl {
namespace values_test {
namespace {

using test::HexOf;
using test::MakeValue;

// A value that counts its destructions.
struct CountedValue : TVXLContainedValue {
  explicit CountedValue(std::vector<int>* Freed, int Id) : Freed(Freed), Id(Id) {
    SetDataType(DataTypeInteger);
    SetAsInteger(Id);
  }
  ~CountedValue() override { Freed->push_back(Id); }
  std::vector<int>* Freed;
  int Id;
};

TEST(ValueList, CapacityGrowsInEightsAndShrinkingFreesFromTheLast) {
  std::vector<int> Freed;
  {
    TVXLValues List;
    for (int I = 0; I < 9; ++I) List.Add(new CountedValue(&Freed, I));
    EXPECT_EQ(List.GetCount(), 9);
    EXPECT_EQ(List.GetCapacity(), 16);
    std::vector<TVXLValue*> Taken;
    for (int I = 0; I < 9; ++I) {
      Taken.push_back(List.GetValue(0));
      List.Delete(0);
    }
    EXPECT_EQ(List.GetCount(), 0);
    EXPECT_EQ(List.GetCapacity(), 16);
    EXPECT_TRUE(Freed.empty());  // deleting frees nothing
    for (TVXLValue* V : Taken) delete V;
  }
  Freed.clear();

  TVXLValues List;
  for (int I = 0; I < 12; ++I) List.Add(new CountedValue(&Freed, I));
  List.SetCapacity(3);
  EXPECT_EQ(Freed, (std::vector<int>{11, 10, 9, 8}));
  EXPECT_EQ(List.GetCount(), 8);
  EXPECT_EQ(List.GetCapacity(), 8);
  Freed.clear();
  List.FreeValues();
  EXPECT_EQ(Freed, (std::vector<int>{7, 6, 5, 4, 3, 2, 1, 0}));

  // A capacity that cannot be rounded within 32 bits is refused unchanged.
  EXPECT_THROW(List.SetCapacity(INT32_MAX), std::bad_alloc);
  EXPECT_EQ(List.GetCapacity(), 8);
}

TEST(ValueList, LoweredCountKeepsOwningUntilTheEntryIsReused) {
  std::vector<int> Freed;
  {
    TVXLValues List;
    for (int I = 0; I < 3; ++I) List.Add(new CountedValue(&Freed, I));
    List.SetCount(1);
    EXPECT_TRUE(Freed.empty());
    List.Add(new CountedValue(&Freed, 3));  // reuses entry 1
    EXPECT_EQ(Freed, (std::vector<int>{1}));
    List.Insert(0, new CountedValue(&Freed, 4));  // shifts into entry 2
    EXPECT_EQ(Freed, (std::vector<int>{1, 2}));
    TVXLValue* Kept = List.GetValue(2);
    List.SetCount(2);
    List.Add(Kept);  // the same value back into its own entry stays alive
    EXPECT_EQ(Freed, (std::vector<int>{1, 2}));
  }
  EXPECT_EQ(Freed.size(), 5u);
}

TEST(ValueList, InsertDeleteAndClearMoveReferencesOnly) {
  auto A = MakeValue(6), B = MakeValue(6), C = MakeValue(6);
  TVXLValues List(false);
  List.Add(A.get());
  List.Add(C.get());
  List.Insert(1, B.get());
  List.Insert(99, A.get());  // beyond the count: appended
  ASSERT_EQ(List.GetCount(), 4);
  EXPECT_EQ(List.GetValue(1), B.get());
  EXPECT_EQ(List.GetValue(2), C.get());
  EXPECT_EQ(List.GetValue(3), A.get());
  List.Delete(1);
  EXPECT_EQ(List.GetValue(1), C.get());
  EXPECT_EQ(List.GetValue(3), nullptr);
  List.Delete(7);  // outside the count: nothing
  EXPECT_EQ(List.GetCount(), 3);
  List.Clear();
  EXPECT_EQ(List.GetCount(), 0);
  EXPECT_EQ(List.GetValue(0), nullptr);
  EXPECT_EQ(List.GetCapacity(), 8);
}

TEST(ValueList, CompareEqualsAndAssign) {
  TVXLValues Two, Three;
  for (int I = 0; I < 3; ++I) {
    if (I < 2) {
      Two.Add(MakeValue(6).release());
      Two.GetValue(I)->SetAsInteger(I);
    }
    Three.Add(MakeValue(6).release());
    Three.GetValue(I)->SetAsInteger(I);
  }
  EXPECT_EQ(Two.Compare(Three, 0, false), 0);  // over the smaller count
  EXPECT_TRUE(Two.Equals(Three));
  Three.GetValue(1)->SetAsInteger(5);
  EXPECT_EQ(Two.Compare(Three, 0, false), -1);
  EXPECT_FALSE(Two.Equals(Three));
  TVXLValues Empty;
  EXPECT_EQ(Empty.Compare(Three, 0, false), 0);
  EXPECT_TRUE(Empty.Equals(Three));

  // An owning list converts into its own values; the count stays.
  TVXLValues Texts;
  Texts.Add(MakeValue(1, 0, 10).release());
  Texts.Assign(Three);
  EXPECT_EQ(Texts.GetCount(), 1);
  EXPECT_EQ(Texts.GetValue(0)->GetAsString(), "0");

  // A non-owning list takes the references.
  TVXLValues Refs(false);
  Refs.Add(Texts.GetValue(0));
  Refs.Assign(Three);
  EXPECT_EQ(Refs.GetCount(), 3);
  EXPECT_EQ(Refs.GetValue(2), Three.GetValue(2));
}

TEST(ValueList, StreamFormAndLoadingIntoEntries) {
  TVXLValues List;
  List.Add(MakeValue(6).release());
  List.GetValue(0)->SetAsInteger(5);
  List.Add(MakeValue(1, 0, 4).release());
  TVXLMemoryStream S;
  List.SaveToStream(S);
  EXPECT_EQ(HexOf(S), "02 00 00 00 00 05 00 00 00 01");

  // Loading fills existing values and drops (frees) the entries beyond.
  std::vector<int> Freed;
  TVXLValues Target;
  Target.Add(MakeValue(6).release());
  Target.Add(MakeValue(1, 0, 4).release());
  Target.Add(new CountedValue(&Freed, 7));
  S.SetPosition(0);
  Target.LoadFromStream(S);
  EXPECT_EQ(Target.GetCount(), 2);
  EXPECT_EQ(Freed, std::vector<int>{7});
  EXPECT_EQ(Target.GetValue(0)->GetAsInteger(), 5);
  EXPECT_TRUE(Target.GetValue(1)->GetIsNull());

  // A damaged count cannot make the list larger than the stream.
  TVXLMemoryStream Damaged;
  Damaged.WriteInt32(0x7FFFFFF0);
  Damaged.WriteBoolean(true);
  Damaged.SetPosition(0);
  struct MakingList : TVXLValues {
    TVXLValue* CreateValue(int32_t) override { return new TVXLContainedValue(); }
  } Made;
  Made.LoadFromStream(Damaged);
  EXPECT_EQ(Made.GetCount(), 1);
  EXPECT_TRUE(Made.GetValue(0)->GetIsNull());
}

// An index key over fixed columns.
class TestKey : public TVXLKeyValues {
 public:
  TestKey(std::vector<int32_t> Collations, std::vector<bool> Descending)
      : Collations_(std::move(Collations)), Descending_(std::move(Descending)) {}
  int32_t GetColumnCollation(int32_t I) override { return Collations_[static_cast<size_t>(I)]; }
  bool GetColumnDescending(int32_t I) override { return Descending_[static_cast<size_t>(I)]; }
  int32_t GetRowID() override { return RowID_; }
  void SetRowID(int32_t V) override { RowID_ = V; }

 private:
  std::vector<int32_t> Collations_;
  std::vector<bool> Descending_;
  int32_t RowID_ = 0;
};

constexpr int32_t CaseInsensitive = 1 << 20;

class KeyCompare : public ::testing::Test {
 protected:
  // A key (Name descending, case-insensitive; Id ascending).
  std::unique_ptr<TestKey> Key(const char* Name, int32_t Id, int32_t RowID) {
    Values_.push_back(MakeValue(1, 0, 20));
    Values_.back()->SetAsString(Name);
    auto K = std::make_unique<TestKey>(std::vector<int32_t>{CaseInsensitive, 0}, std::vector<bool>{true, false});
    K->Add(Values_.back().get());
    if (Id >= 0) {
      Values_.push_back(MakeValue(6));
      Values_.back()->SetAsInteger(Id);
      K->Add(Values_.back().get());
    }
    K->SetRowID(RowID);
    return K;
  }
  std::vector<std::unique_ptr<TVXLContainedValue>> Values_;
};

TEST_F(KeyCompare, ColumnsInTheirDirectionAndCollation) {
  struct Case {
    const char* NameA;
    int32_t IdA;
    const char* NameB;
    int32_t IdB;
    int32_t Partial;
    int32_t Expected;
  } Cases[] = {
      {"adams", 1, "baker", 1, 0, 1},    // descending Name
      {"baker", 1, "adams", 1, 0, -1},
      {"Baker", 1, "baker", 1, 0, 0},    // the column's collation ignores case
      {"baker", 1, "baker", 2, 0, -1},   // ascending Id
      {"baker", 9, "baker", -1, 0, 0},   // search key with only a Name
      {"bakery", 9, "bak", -1, 3, 0},    // partial length on the search key's last column
      {"bakery", 9, "bal", -1, 3, 1},
      {"bakery", 9, "bak", 1, 3, -1},    // partial length not applied to an earlier column
  };
  for (const Case& C : Cases) {
    auto A = Key(C.NameA, C.IdA, 1);
    auto B = Key(C.NameB, C.IdB, 2);
    EXPECT_EQ(A->Compare(*B, C.Partial, false), C.Expected) << C.NameA << C.IdA << " " << C.NameB << C.IdB;
  }
  // The row id takes no part: equal keys of different rows compare equal.
  EXPECT_EQ(Key("x", 1, 10)->Compare(*Key("x", 1, 20), 0, false), 0);
  TestKey Empty({}, {});
  EXPECT_EQ(Empty.Compare(*Key("x", 1, 1), 0, false), -1);
  // NULL is the lowest value, so it comes last in a descending column.
  auto Null = Key("x", 1, 1);
  Null->GetValue(0)->SetNull(true);
  EXPECT_EQ(Null->Compare(*Key("a", 1, 1), 0, false), 1);
}

TEST_F(KeyCompare, CarriesTheRowIdThroughAssignAndStream) {
  auto A = Key("name", 4, 77);
  auto B = std::make_unique<TestKey>(std::vector<int32_t>{0, 0}, std::vector<bool>{false, false});
  B->Assign(*A);
  EXPECT_EQ(B->GetRowID(), 77);
  EXPECT_EQ(B->GetValue(1), A->GetValue(1));  // references shared: keys do not own

  TVXLMemoryStream S;
  A->SaveToStream(S);
  EXPECT_EQ(HexOf(S), "02 00 00 00 00 04 00 00 00 6E 61 6D 65 00 04 00 00 00 4D 00 00 00");
  auto C = Key("other", 1, 0);
  S.SetPosition(0);
  C->LoadFromStream(S);
  EXPECT_EQ(C->GetRowID(), 77);
  EXPECT_EQ(C->GetValue(0)->GetAsString(), "name");
  EXPECT_EQ(C->GetValue(1)->GetAsInteger(), 4);
}

TEST_F(KeyCompare, AllocatesNothing) {
  auto A = Key("a long name beyond any small-string buffer", 1, 1);
  auto B = Key("a long name beyond any small-string buffer", 2, 2);
  auto Exact = Key("x", 1, 1);
  Counting = true;
  Allocations = 0;
  int32_t R = A->Compare(*B, 0, false);
  R += A->Compare(*B, 7, true);
  R += Exact->Compare(*A, 0, false);
  Counting = false;
  EXPECT_EQ(Allocations, 0);
  EXPECT_NE(R, 99);
}

// Bytes allocated while Action runs.
template <typename F>
std::size_t BytesAllocatedBy(F&& Action) {
  AllocatedBytes = 0;
  Counting = true;
  Action();
  Counting = false;
  return AllocatedBytes;
}

TEST(ValueMemory, ALargeDeclaredSizeWithShortContentHoldsLittle) {
  constexpr std::size_t Small = 64 * 1024;
  // A contained value sized and typed as a result, then given its content.
  for (int32_t SubType : {SubTypeVarChar, SubTypeCLOB}) {
    const int32_t DataType = SubType == SubTypeCLOB ? DataTypeLargeObject : DataTypeCharacter;
    std::unique_ptr<TVXLContainedValue> V;
    EXPECT_LT(BytesAllocatedBy([&] {
                V = MakeValue(DataType, SubType, 1000000000);
                V->SetNull(false);
                V->SetRawString("abc");
              }),
              Small)
        << SubType;
    EXPECT_EQ(V->RawString(), "abc");
  }
  auto Bytes = MakeValue(DataTypeBytes, SubTypeVarByte);
  EXPECT_LT(BytesAllocatedBy([&] {
              Bytes->SetSize(MaxDeclaredSize);
              Bytes->SetRawBytes({1, 2, 3});
            }),
            Small);

  // One evaluation of a three-character text under a declared size of 10^9.
  for (const char* Text : {"SUBSTRING(Name FROM 1 FOR 1000000000)", "LEFT(Name, 2147483643)",
                           "CAST(Name AS VARCHAR(1000000000)) || 'x'"}) {
    SCOPED_TRACE(Text);
    auto X = validatetest::Expr(Text);
    X->Prepare();
    test::TTestEvaluator E;
    E.AddColumn(DataTypeInteger);  // ID
    E.AddColumn(DataTypeCharacter).SetAsString("abc");  // Name
    std::string Result;
    EXPECT_LT(BytesAllocatedBy([&] { Result = test::EvalText(E, *X->Root()); }), Small);
    EXPECT_EQ(Result.substr(0, 3), "abc");
  }
}

TEST(ValueMemory, AFixedLengthTextHoldsWhatItWasGivenAndReadsPadded) {
  constexpr std::size_t Small = 64 * 1024;
  std::unique_ptr<TVXLContainedValue> V;
  EXPECT_LT(BytesAllocatedBy([&] {
              V = MakeValue(DataTypeCharacter, SubTypeChar, 1000000000);
              V->SetNull(false);
              V->SetRawString("abc");
            }),
            Small);
  std::string Scratch;
  const TVXLValue::TVXLHeldText Held = V->GetRawTextHeld(Scratch);
  EXPECT_EQ(Held.Held, "abc");
  EXPECT_EQ(Held.Blanks, 1000000000 - 3);
  EXPECT_EQ(V->GetLength(), 1000000000);

  // Evaluations over a Char(10) column holding "abc" that name a declared
  // length of 10^9 and read it no further than a comparison, a length or a
  // shorter sub-string: only the characters taken are spelled out, and the
  // results are those of the padded text.
  struct Case {
    const char* Text;
    const char* Expected;
  } Cases[] = {
      {"SUBSTRING(SUBSTRING(Code FROM 1 FOR 1000000000) FROM 1 FOR 12)", "abc         "},
      {"SUBSTRING(SUBSTRING(Code FROM 3 FOR 1000000000) FROM 1 FOR 12)", "c           "},
      {"SUBSTRING(Code FROM 1 FOR 1000000000) = 'abc'", "TRUE"},
      {"CHAR_LENGTH(SUBSTRING(Code FROM 1 FOR 1000000000))", "1000000000"},
      {"SUBSTRING(CAST(Code AS CHAR(1000000000)) FROM 2 FOR 4)", "bc  "},
      {"SUBSTRING(CAST(Code AS CHAR(1000000000)) FROM 999999999 FOR 5)", "     "},
      {"CHAR_LENGTH(CAST(Code AS CHAR(1000000000)))", "1000000000"},
      {"CAST(Code AS CHAR(1000000000)) = 'abc'", "TRUE"},
      {"CAST(Code AS CHAR(1000000000)) = CAST('abc  ' AS CHAR(2000000000))", "TRUE"},
      {"CAST(Code AS CHAR(1000000000)) > 'abc'", "FALSE"},
      {"CAST(Code AS CHAR(1000000000)) < 'abd'", "TRUE"},
      {"CAST(CAST(Code AS CHAR(1000000000)) AS CHAR(5))", "abc  "},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Text);
    auto X = validatetest::Expr(C.Text);
    X->Prepare();
    test::TTestEvaluator E;
    for (int32_t Type : {DataTypeInteger, DataTypeCharacter, DataTypeInteger, DataTypeDecimal, DataTypeDate,
                         DataTypeBoolean})
      E.AddColumn(Type);
    E.AddColumn(DataTypeLargeObject, SubTypeCLOB);
    TVXLContainedValue& Code = E.AddColumn(DataTypeCharacter, SubTypeChar);
    Code.SetSize(10);
    Code.SetAsString("abc");
    std::string Result;
    EXPECT_LT(BytesAllocatedBy([&] { Result = test::EvalText(E, *X->Root()); }), Small);
    EXPECT_EQ(Result, C.Expected);
  }
}

}  // namespace
}  // namespace values_test
}  // namespace vxl
