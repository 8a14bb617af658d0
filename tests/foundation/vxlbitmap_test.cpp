#include "foundation/vxlbitmap.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace vxl {
namespace {

TVXLBitmap MakeMap(int32_t Bits, std::initializer_list<int32_t> Set) {
  TVXLBitmap M;
  M.SetSize(Bits);
  for (int32_t B : Set) M.SetBit(B);
  return M;
}

std::vector<int32_t> SetBits(const TVXLBitmap& M) {
  std::vector<int32_t> R;
  for (int32_t I = 1; I <= M.BitCount(); ++I)
    if (M.GetBit(I)) R.push_back(I);
  return R;
}

TEST(TVXLBitmap, SizeFields) {
  struct Case {
    int32_t Bits, Words, Tail;
    int64_t Whole;
    int32_t Capacity;
  } Cases[] = {
      {0, 0, 0, 0, 0}, {1, 1, 1, 32, 256}, {32, 1, 0, 32, 256}, {33, 2, 1, 64, 256},
      {8192, 256, 0, 8192, 256}, {8193, 257, 1, 8224, 512},
  };
  for (const auto& C : Cases) {
    TVXLBitmap M;
    M.SetSize(C.Bits);
    EXPECT_EQ(M.WordCount(), C.Words) << C.Bits;
    EXPECT_EQ(M.TailBits(), C.Tail) << C.Bits;
    EXPECT_EQ(M.WholeWordBits(), C.Whole) << C.Bits;
    EXPECT_EQ(M.Capacity(), C.Capacity) << C.Bits;
    EXPECT_EQ(static_cast<int32_t>(M.Words().size()), C.Capacity) << C.Bits;
  }
}

TEST(TVXLBitmap, FillInvertAndCountRespectTheTail) {
  TVXLBitmap M;
  M.SetSize(33);
  M.SetAll();
  EXPECT_EQ(M.CountSetBits(), 33);
  EXPECT_EQ(M.Words()[1], 1u);  // nothing above bit 33 in the last word
  M.Invert();
  EXPECT_EQ(M.CountSetBits(), 0);

  TVXLBitmap E;
  E.SetSize(40);
  E.Invert();
  EXPECT_EQ(E.CountSetBits(), 40);
  E.ClearAll();
  EXPECT_EQ(E.CountSetBits(), 0);

  // Full words are counted in one step, mixed ones bit by bit.
  TVXLBitmap F = MakeMap(96, {33, 40, 64});
  for (int32_t I = 1; I <= 32; ++I) F.SetBit(I);
  EXPECT_EQ(F.CountSetBits(), 35);
}

TEST(TVXLBitmap, FindNextAndPrior) {
  TVXLBitmap M = MakeMap(100, {70});
  struct Case {
    bool Next;
    int32_t From;
    bool Found;
    int32_t Result;
  } Cases[] = {
      {true, 0, true, 70},     {true, 69, true, 70},   {true, 70, false, 70},
      {true, 100, false, 100}, {true, -5, true, 70},   {true, 2147483647, false, 2147483647},
      {false, 1, false, 1},    {false, 71, true, 70},  {false, 70, false, 70},
      {false, 500, true, 70},  {false, -3, false, -3},
  };
  for (const auto& C : Cases) {
    int32_t Index = C.From;
    const bool Found = C.Next ? M.FindNext(Index) : M.FindPrior(Index);
    EXPECT_EQ(Found, C.Found) << (C.Next ? "next " : "prior ") << C.From;
    EXPECT_EQ(Index, C.Result) << (C.Next ? "next " : "prior ") << C.From;
  }
}

TEST(TVXLBitmap, WalkMatchesEveryBitAcrossWords) {
  const std::set<int32_t> Bits = {1, 2, 31, 32, 33, 64, 65, 200, 1000, 9000, 9001};
  TVXLBitmap M;
  M.SetSize(9001);
  for (int32_t B : Bits) M.SetBit(B);

  std::vector<int32_t> Forward;
  for (int32_t I = 0; M.FindNext(I);) Forward.push_back(I);
  EXPECT_EQ(Forward, std::vector<int32_t>(Bits.begin(), Bits.end()));

  std::vector<int32_t> Backward;
  for (int32_t I = M.BitCount() + 1; M.FindPrior(I);) Backward.push_back(I);
  EXPECT_EQ(Backward, std::vector<int32_t>(Bits.rbegin(), Bits.rend()));
  EXPECT_EQ(M.CountSetBits(), static_cast<int32_t>(Bits.size()));
}

TEST(TVXLBitmap, AndOrCombineOnlyBitsOfTheSet) {
  TVXLBitmap A = MakeMap(34, {1, 5, 33});
  TVXLBitmap B = MakeMap(34, {5, 33, 34});
  TVXLBitmap And;
  And.Assign(A);
  And.AndWith(B);
  EXPECT_EQ(SetBits(And), (std::vector<int32_t>{5, 33}));
  A.OrWith(B);
  EXPECT_EQ(SetBits(A), (std::vector<int32_t>{1, 5, 33, 34}));
  EXPECT_EQ(A.Words()[1], 3u);

  // A whole-word map combines every word.
  TVXLBitmap C = MakeMap(64, {1, 64});
  TVXLBitmap D = MakeMap(64, {64});
  C.AndWith(D);
  EXPECT_EQ(SetBits(C), (std::vector<int32_t>{64}));
}

TEST(TVXLBitmap, GrowingKeepsBitsAndClearsNewOnes) {
  TVXLBitmap M;
  M.SetSize(10);
  M.SetAll();
  M.SetSize(5000);
  EXPECT_EQ(M.CountSetBits(), 10);
  int32_t I = 10;
  EXPECT_FALSE(M.FindNext(I));
  for (int32_t B = 1; B <= 10; ++B) EXPECT_TRUE(M.GetBit(B));
}

TEST(TVXLBitmap, ShrinkingDropsCutBitsForGood) {
  // Bits cut off by a smaller size stay cleared when the map grows again and
  // are never found or counted meanwhile.
  TVXLBitmap M;
  M.SetSize(40);
  M.SetAll();
  M.SetSize(10);
  EXPECT_EQ(M.CountSetBits(), 10);
  int32_t I = 10;
  EXPECT_FALSE(M.FindNext(I));
  M.SetSize(40);
  EXPECT_EQ(SetBits(M), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

  M.SetSize(0);
  EXPECT_EQ(M.WordCount(), 0);
  EXPECT_EQ(M.Capacity(), 0);
  EXPECT_TRUE(M.Words().empty());
}

TEST(TVXLBitmap, BitsOutsideTheSetAreNotMembers) {
  TVXLBitmap M;
  M.SetSize(10);
  for (int32_t Index : {0, -1, 11, 8192, 2147483647}) {
    M.SetBit(Index);
    EXPECT_FALSE(M.GetBit(Index)) << Index;
    M.ClearBit(Index);
  }
  EXPECT_EQ(M.CountSetBits(), 0);
  M.SetBit(10);
  M.ClearBit(10);
  EXPECT_FALSE(M.GetBit(10));
}

TEST(TVXLBitmap, AssignCopiesSizeAndBits) {
  TVXLBitmap Src = MakeMap(300, {3, 299});
  TVXLBitmap Dst = MakeMap(5000, {4000});
  Dst.Assign(Src);
  EXPECT_EQ(Dst.BitCount(), 300);
  EXPECT_EQ(SetBits(Dst), (std::vector<int32_t>{3, 299}));
}

}  // namespace
}  // namespace vxl
