#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "sql/vxlevalarith.h"

namespace vxl {
namespace {

// ---- RAND's generator ----

TEST(EvalRandomTest, SequenceStartsFromSeedZero) {
  TVXLRandomGenerator::ResetForTests();
  EXPECT_EQ(TVXLRandomGenerator::NextFloat(), 1.0 / 4294967296.0);
  TVXLRandomGenerator::ResetForTests();
  EXPECT_EQ(TVXLRandomGenerator::NextInteger(10), 0);
  // seed 1 -> 134775814: (134775814 * 10) >> 32 = 0; the next step is
  // 134775814 * 134775813 + 1 mod 2^32.
  const uint32_t Third = 134775814u * 134775813u + 1u;
  EXPECT_EQ(TVXLRandomGenerator::NextSeed(), 134775814u);
  EXPECT_EQ(TVXLRandomGenerator::NextInteger(1000),
            static_cast<int32_t>((uint64_t{Third} * 1000u) >> 32));
  EXPECT_EQ(TVXLRandomGenerator::NextInteger(0), 0);
  EXPECT_EQ(TVXLRandomGenerator::NextInteger(-5), 0);
}

TEST(EvalRandomTest, ThreadsShareOneSequenceWithoutLosingSteps) {
  // Every draw is one step of the single sequence: draws from several
  // threads together are exactly the first N seeds, each seen once.
  TVXLRandomGenerator::ResetForTests();
  constexpr int Threads = 4;
  constexpr int PerThread = 5000;
  std::vector<std::vector<uint32_t>> Seen(Threads);
  std::vector<std::thread> Workers;
  for (int T = 0; T < Threads; ++T)
    Workers.emplace_back([&Seen, T] {
      for (int I = 0; I < PerThread; ++I) Seen[T].push_back(TVXLRandomGenerator::NextSeed());
    });
  for (auto& W : Workers) W.join();
  std::set<uint32_t> All;
  for (const auto& S : Seen) All.insert(S.begin(), S.end());
  std::set<uint32_t> Expected;
  uint32_t Seed = 0;
  for (int I = 0; I < Threads * PerThread; ++I) Expected.insert(Seed = Seed * 134775813u + 1u);
  EXPECT_EQ(All, Expected);
}

}  // namespace
}  // namespace vxl
