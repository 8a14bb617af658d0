/*
 * Checks the bit set TVXLBitmap, whose members are numbered from 1 up to its size. Small tests
 * with fixed numbers pin down sizes, tails, searches, combining and resizing. A random test then
 * runs the set side by side with a plain vector of bools and compares the two after each
 * operation. The last test measures how many words the set really allocates. MakeMap builds the
 * inputs and SetBits lists the members, so that a test can compare whole sets at once.
 */
#include "foundation/vxlbitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace vxl {
namespace bitmap_test {
namespace {

// The size must be set before the bits, because a bit outside the current size is ignored.
TVXLBitmap MakeMap(int32_t Bits, std::initializer_list<int32_t> Set) {
  TVXLBitmap M;
  M.SetSize(Bits);
  for (int32_t B : Set) M.SetBit(B);
  return M;
}

// Asks for each bit singly with GetBit, so the list does not depend on FindNext or FindPrior.
std::vector<int32_t> SetBits(const TVXLBitmap& M) {
  std::vector<int32_t> R;
  for (int32_t I = 1; I <= M.BitCount(); ++I)
    if (M.GetBit(I)) R.push_back(I);
  return R;
}

// Words rounds the bit count up to 32-bit words, and Tail is what the last word holds when it is
// only partly used, else 0. Capacity counts words in steps of 256: 8192 bits fill 256 words
// exactly, while 8193 bits need 257 words and so a capacity of 512.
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
  // Bits 34 to 64 share the last word with bit 33 but are not members; if Invert turned them on,
  // the count would be 31 instead of 0.
  M.Invert();
  EXPECT_EQ(M.CountSetBits(), 0);

  TVXLBitmap E;
  E.SetSize(40);
  // The second word uses only 8 of its 32 bits, so the count must be 40 and not 64.
  E.Invert();
  EXPECT_EQ(E.CountSetBits(), 40);
  E.ClearAll();
  EXPECT_EQ(E.CountSetBits(), 0);

  // Full words are counted in one step, mixed ones bit by bit.
  TVXLBitmap F = MakeMap(96, {33, 40, 64});
  // Makes word 1 full, while word 2 holds three bits and word 3 none: 32 + 3 + 0 = 35.
  for (int32_t I = 1; I <= 32; ++I) F.SetBit(I);
  EXPECT_EQ(F.CountSetBits(), 35);
}

// Both searches exclude the starting index, so starting at 70 does not find bit 70. A start
// outside the set is allowed: -5 searches forward from bit 1, and 500 searches backward from bit
// 100. The largest int32_t is included because adding 1 to it would overflow.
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
    // Index is both start and result; a search that finds nothing must leave it as it was.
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
  // Each hit becomes the next start. Starting at 0 lets bit 1 be found, as the start itself is
  // skipped.
  for (int32_t I = 0; M.FindNext(I);) Forward.push_back(I);
  EXPECT_EQ(Forward, std::vector<int32_t>(Bits.begin(), Bits.end()));

  std::vector<int32_t> Backward;
  // Starts one past the end for the same reason, so that the last bit, 9001, is found too.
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
  // Bits 33 and 34 are the two lowest bits of the second word, 1 + 2 = 3, with nothing above them.
  EXPECT_EQ(A.Words()[1], 3u);

  // A whole-word map combines every word.
  TVXLBitmap C = MakeMap(64, {1, 64});
  // With 64 bits there is no tail, so the last word must be combined like the others.
  TVXLBitmap D = MakeMap(64, {64});
  C.AndWith(D);
  EXPECT_EQ(SetBits(C), (std::vector<int32_t>{64}));
}

// SetAll at size 10 must not leave bits 11 and up set in storage, or they would turn into members
// when the size grows to 5000.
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
  // Growing back to 40 would bring bits 11 to 40 to light again if shrinking had only lowered the
  // size.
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
  // Covers zero, a negative index, the first index past the end, and far larger ones; setting and
  // clearing them must have no effect.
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

// The target starts larger than the source, so its old bit 4000 and its old size must both go.
TEST(TVXLBitmap, AssignCopiesSizeAndBits) {
  TVXLBitmap Src = MakeMap(300, {3, 299});
  TVXLBitmap Dst = MakeMap(5000, {4000});
  Dst.Assign(Src);
  EXPECT_EQ(Dst.BitCount(), 300);
  EXPECT_EQ(SetBits(Dst), (std::vector<int32_t>{3, 299}));
}

// The set against a plain vector of bools under seeded random sequences of
// every operation, over sizes around the page and word edges (bits that a
// full or empty page stands for, tails of partial pages and words, growth of
// a full last page, combining sets of other sizes).
TEST(TVXLBitmap, AgreesWithAPlainBitVectorUnderRandomOperations) {
  using TModel = std::vector<bool>;  // index 0 unused
  const auto Resize = [](TModel& M, int32_t Bits) { M.resize(static_cast<size_t>(Bits) + 1, false); };
  // Compares size, count, both search directions and the raw words, since each could go wrong
  // while the others still agree.
  const auto Check = [](const TVXLBitmap& B, const TModel& M, const std::string& Step) {
    const int32_t N = static_cast<int32_t>(M.size()) - 1;
    ASSERT_EQ(B.BitCount(), N) << Step;
    std::vector<int32_t> Want;
    for (int32_t I = 1; I <= N; ++I)
      if (M[static_cast<size_t>(I)]) Want.push_back(I);
    ASSERT_EQ(B.CountSetBits(), static_cast<int32_t>(Want.size())) << Step;
    std::vector<int32_t> Forward;
    for (int32_t I = 0; B.FindNext(I);) Forward.push_back(I);
    ASSERT_EQ(Forward, Want) << Step;
    std::vector<int32_t> Backward;
    for (int32_t I = N + 1; B.FindPrior(I);) Backward.push_back(I);
    std::reverse(Backward.begin(), Backward.end());
    ASSERT_EQ(Backward, Want) << Step;
    const TVXLLongWords& Words = B.Words();
    for (int32_t W = 0; W < B.WordCount(); ++W) {
      // Bits past N stay 0 in the expected word, so a stray bit in the tail fails here even if
      // searches and counts skip it.
      uint32_t Expected = 0;
      for (int32_t Bit = 0; Bit < 32; ++Bit) {
        const int32_t I = W * 32 + Bit + 1;
        if (I <= N && M[static_cast<size_t>(I)]) Expected |= 1u << Bit;
      }
      ASSERT_EQ(Words[static_cast<size_t>(W)], Expected) << Step << " word " << W;
      ASSERT_EQ(B.Word(W), Expected) << Step << " word " << W;
    }
  };
  // Pick(9) chooses from this list below, so its bound must follow the number of sizes.
  const int32_t Sizes[] = {1, 31, 33, 2047, 2048, 2049, 4096, 5000, 6177};
  std::mt19937 Random(20261214);
  // Gives 0 to N - 1. N must be above zero, as it is the divisor.
  const auto Pick = [&](int32_t N) { return static_cast<int32_t>(Random() % static_cast<uint32_t>(N)); };
  for (int32_t Round = 0; Round < 30; ++Round) {
    TVXLBitmap B, Other;
    TModel M, O;
    const auto Fill = [&](TVXLBitmap& Map, TModel& Model) {
      // Runs of set bits, whole pages and scattered bits.
      const int32_t N = Map.BitCount();
      if (N == 0) return;
      // Full only, full then changed, or changed only.
      const int32_t Mode = Pick(3);
      if (Mode < 2) {
        Map.SetAll();
        for (int32_t I = 1; I <= N; ++I) Model[static_cast<size_t>(I)] = true;
      }
      // Mode 0 makes no changes, so the map stays completely full. Mode 2 changes the map on top
      // of what it already holds.
      for (int32_t K = Mode == 0 ? 0 : Pick(40); K > 0; --K) {
        const int32_t I = 1 + Pick(N);
        const bool Set = Pick(2) == 0;
        // The limit is drawn again before each bit, and min keeps J inside the model, which has no
        // slot past N.
        for (int32_t J = I; J <= std::min(N, I + Pick(3) * Pick(700)); ++J) {
          if (Set) Map.SetBit(J);
          else Map.ClearBit(J);
          Model[static_cast<size_t>(J)] = Set;
        }
      }
    };
    const int32_t Size = Sizes[Pick(9)];
    B.SetSize(Size);
    Resize(M, Size);
    Fill(B, M);
    for (int32_t Step = 0; Step < 16; ++Step) {
      const int32_t Op = Pick(9);
      // Built before the operation runs, so the size in a failure message is the one the operation
      // started from.
      const std::string Name = "round " + std::to_string(Round) + " step " + std::to_string(Step) + " op " +
                               std::to_string(Op) + " size " + std::to_string(B.BitCount());
      const int32_t N = B.BitCount();
      switch (Op) {
        case 0: {  // grow or shrink; cut bits never come back
          const int32_t To = Sizes[Pick(9)];
          B.SetSize(To);
          // Starts all false and copies only the bits that fit both sizes: going from 2049 to 33
          // keeps bits 1 to 33, and growing later adds false ones.
          TModel Kept(static_cast<size_t>(To) + 1, false);
          for (int32_t I = 1; I <= std::min(N, To); ++I) Kept[static_cast<size_t>(I)] = M[static_cast<size_t>(I)];
          M.swap(Kept);
          break;
        }
        case 1: Fill(B, M); break;
        case 2:
          B.SetAll();
          for (int32_t I = 1; I <= N; ++I) M[static_cast<size_t>(I)] = true;
          break;
        case 3:
          B.ClearAll();
          for (int32_t I = 1; I <= N; ++I) M[static_cast<size_t>(I)] = false;
          break;
        case 4:
          B.Invert();
          for (int32_t I = 1; I <= N; ++I) M[static_cast<size_t>(I)] = !M[static_cast<size_t>(I)];
          break;
        case 5: case 6: case 7: {  // AND / OR with a set of this size or another
          const int32_t OtherSize = Pick(2) == 0 ? N : Sizes[Pick(9)];
          // Other lives for the whole round. Going through size 0 drops its earlier bits, which
          // plain growth would keep while the model O starts empty.
          Other.SetSize(0);
          Other.SetSize(OtherSize);
          O.assign(static_cast<size_t>(OtherSize) + 1, false);
          Fill(Other, O);
          // Bits past the other set's size count as not set: AND clears them in B and OR leaves
          // them alone. B keeps its own size in both cases; only Assign takes over the other size.
          const auto Theirs = [&](int32_t I) { return I <= OtherSize && O[static_cast<size_t>(I)]; };
          if (Op == 5) {
            B.AndWith(Other);
            for (int32_t I = 1; I <= N; ++I) M[static_cast<size_t>(I)] = M[static_cast<size_t>(I)] && Theirs(I);
          } else if (Op == 6) {
            B.OrWith(Other);
            for (int32_t I = 1; I <= N; ++I) M[static_cast<size_t>(I)] = M[static_cast<size_t>(I)] || Theirs(I);
          } else {
            B.Assign(Other);
            M = O;
          }
          break;
        }
        default: {  // a moved set is the same set
          // Moving out and back also checks that a moved-from map can be assigned to again.
          TVXLBitmap Moved(std::move(B));
          B = std::move(Moved);
          break;
        }
      }
      Check(B, M, Name);
      // A failed ASSERT inside Check leaves only the lambda, so the test has to stop itself here.
      if (HasFatalFailure()) return;
    }
  }
}

TEST(TVXLBitmap, FewMembersOfALargeSetHoldOnePage) {
  // A million rows with one member: filling, clearing and combining touch
  // pages, not words, and only the mixed page holds memory.
  TVXLBitmap All, One;
  All.SetSize(1000000);
  All.SetAll();
  // Completely full pages need no words of their own, and neither do empty ones.
  EXPECT_EQ(All.AllocatedWords(), 0);
  EXPECT_EQ(All.CountSetBits(), 1000000);
  One.SetSize(1000000);
  One.SetAll();
  One.ClearAll();
  One.SetBit(700001);
  EXPECT_EQ(One.AllocatedWords(), TVXLBitmap::PageWords);
  // All has no allocated page before this; the AND empties the pages where One has no member and
  // gives All one mixed page for bit 700001.
  All.AndWith(One);
  EXPECT_EQ(All.AllocatedWords(), TVXLBitmap::PageWords);
  EXPECT_EQ(All.CountSetBits(), 1);
  int32_t I = 0;
  ASSERT_TRUE(All.FindNext(I));
  EXPECT_EQ(I, 700001);
  All.ClearBit(700001);
  EXPECT_EQ(All.AllocatedWords(), TVXLBitmap::PageWords) << "a page emptied bit by bit is kept until cleared";
  All.ClearAll();
  EXPECT_EQ(All.AllocatedWords(), 0);
}

}  // namespace
}  // namespace bitmap_test
}  // namespace vxl
