/*
 * Makes the benchmark's reproducible table data and holds the two lists the driver walks: the
 * workloads in run order and the registered engine sides. Each value comes from one mixing
 * function, so a row's columns are recomputed from its key on demand and only the two key orders
 * are stored. Sides are added through RegisterSide and found again by level and workload id
 * through FindSide. The row count must be at least 1, because it serves as a divisor.
 */
#include "workload.h"

#include <algorithm>
#include <numeric>

namespace vxl::bench {

namespace {

// A well-mixed 64-bit function of X: the data depends on nothing else, so
// it is the same on every platform and for every engine.
uint64_t Mix(uint64_t X) {
  // Without this addition an input of 0 would stay 0 through the shifts and multiplications below.
  // Overflow simply wraps, as the type is unsigned.
  X += 0x9E3779B97F4A7C15ull;
  X = (X ^ (X >> 30)) * 0xBF58476D1CE4E5B9ull;
  X = (X ^ (X >> 27)) * 0x94D049BB133111EBull;
  return X ^ (X >> 31);
}

// Keys 1..Rows shuffled by Fisher-Yates over Mix, from Seed.
std::vector<int64_t> Shuffled(int64_t Rows, uint64_t Seed) {
  std::vector<int64_t> Keys(static_cast<size_t>(Rows));
  std::iota(Keys.begin(), Keys.end(), int64_t{1});
  for (size_t I = Keys.size(); I > 1; --I) {
    // J falls in 0..I-1, so an element may stay where it is.
    const size_t J = static_cast<size_t>(Mix(Seed ^ I) % I);
    std::swap(Keys[I - 1], Keys[J]);
  }
  return Keys;
}

std::vector<TVXLBenchSide>& Sides() {
  // Built on first call, so a namespace-scope initialiser in another source file can register a
  // side whatever order the files are initialised in.
  static std::vector<TVXLBenchSide> List;
  return List;
}

}  // namespace

const std::vector<TVXLWorkload>& Workloads() {
  static const std::vector<TVXLWorkload> List = {
      {"W1", "inserts in scattered key order, one transaction", "rows", {SmallCache, LargeCache}},
      {"W2", "key lookups", "lookups", {SmallCache, LargeCache}},
      // Long: WHERE b > ScanBound (run), so that every run scans.
      {"W3", "scan summing b and the lengths of c (long: WHERE b > a bound new each run, every row passes)", "rows",
       {SmallCache}},
      {"W4a", "index on b", "rows", {SmallCache}},
      {"W4b", "2,000 ranges of b (~1,000 rows each)", "rows", {SmallCache}},
      {"W5", "durable one-row updates", "commits", {SmallCache}},
      {"W6", "4 processes x 500 durable inserts", "commits", {SmallCache}, true},
      // Before W7a, which leaves an index of c.
      {"W7c", "20 LIKE 'abc%' without an index of c, pattern written in, each a full scan", "rows", {SmallCache}},
      {"W7a", "2,000 LIKE 'abc%' on an index of c, pattern written in", "queries", {SmallCache}},
      {"W7b", "2,000 LIKE ? on an index of c, pattern bound to 'abc%'", "queries", {SmallCache}},
      {"J1", "fact table joined to a 1/20 dimension on its key, GROUP BY (median of 3)", "rows", {LargeCache}},
      {"J2", "the same join, no GROUP BY (median of 3)", "rows", {LargeCache}},
      {"J3a", "3 tables of 120-1,500 rows, no index, correlated EXISTS (median of 3)", "combinations", {LargeCache}},
      {"J3b", "the same with indexes on the join columns (median of 3)", "combinations", {LargeCache}},
      {"J5a", "8 tables of 10 rows joined by equalities in WHERE (median of 3)", "queries", {LargeCache}},
      {"J5b", "the same join written with JOIN ... ON (median of 3)", "queries", {LargeCache}},
      {"J4", "fact table alone, GROUP BY one of its columns (median of 3)", "rows", {LargeCache}},
      // Last: the index it leaves changes no earlier workload.
      {"W4c", "index on c (text)", "rows", {SmallCache}},
  };
  return List;
}

const std::vector<std::string>& VexalonLevels() {
  static const std::vector<std::string> List = {"storage", "navigator", "table", "cursor", "dataset", "database", "sql"};
  return List;
}

TVXLBenchData::TVXLBenchData(int64_t Rows)
    : Rows_(Rows), InsertOrder_(Shuffled(Rows, 1)), LookupOrder_(Shuffled(Rows, 2)) {}

std::string TVXLBenchData::Pattern(int32_t I) const {
  std::string Buffer;
  const int64_t Key = LookupOrder_[static_cast<size_t>(I) % LookupOrder_.size()];
  // C yields at least 8 letters, so three are there to take; they are copied before Buffer goes
  // away.
  return std::string(C(Key, Buffer).substr(0, 3)) + "%";
}

int64_t TVXLBenchData::B(int64_t Key) const {
  // B, C and RangeLow mix 3n+1, 3n+2 and 3n+3, so their inputs never coincide: for 5 they are 16,
  // 17 and 18.
  return static_cast<int64_t>(Mix(static_cast<uint64_t>(Key) * 3 + 1) % static_cast<uint64_t>(Rows_));
}

std::string_view TVXLBenchData::C(int64_t Key, std::string& Buffer) const {
  uint64_t Bits = Mix(static_cast<uint64_t>(Key) * 3 + 2);
  const size_t Length = 8 + Bits % 33;
  Buffer.resize(Length);
  for (size_t I = 0; I < Length; ++I) {
    // Fresh bits every 12 letters: the last shift is 55, which leaves 9 bits, while a 13th would
    // shift by 60 and leave 4, too few to reach all 26 letters.
    if (I % 12 == 0) Bits = Mix(Bits);
    Buffer[I] = static_cast<char>('a' + (Bits >> (5 * (I % 12))) % 26);
  }
  // The view points into Buffer and lasts only until the caller changes or reuses it.
  return Buffer;
}

int64_t TVXLBenchData::RangeWidth() const { return std::min(RowsPerRange, Rows_); }

int64_t TVXLBenchData::RangeLow(int32_t I) const {
  // Keeps each range inside 0..Rows-1: 1,000,000 rows give a span of 999,001, so the highest low
  // is 999,000 and its range ends at 999,999. With 1,000 rows or fewer the span is 1 and every
  // range starts at 0.
  const int64_t Span = Rows_ - RangeWidth() + 1;
  return static_cast<int64_t>(Mix(static_cast<uint64_t>(I) * 3 + 3) % static_cast<uint64_t>(Span));
}

int64_t TVXLBenchData::UpdateKey(int32_t I) const { return LookupOrder_[static_cast<size_t>(I % Rows_)]; }

bool HasLongLivedMode(const std::string& Level) { return Level == SQLiteLevel || Level == "sql"; }

bool RegisterSide(TVXLBenchSide Side) {
  Sides().push_back(std::move(Side));
  return true;
}

// The first side registered wins if two share a level and workload. The pointer refers into the
// list, so a later RegisterSide may invalidate it.
const TVXLBenchSide* FindSide(const std::string& Level, const std::string& Workload) {
  for (const TVXLBenchSide& Side : Sides())
    if (Side.Level == Level && Side.Workload == Workload) return &Side;
  return nullptr;
}

}  // namespace vxl::bench
