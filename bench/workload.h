// The benchmark's workloads, their data and the registry of engine sides.
//
// Every workload runs over t(a INTEGER PRIMARY KEY, b INTEGER, c TEXT) with
// the same data on every engine: the keys, their order and the values come
// from TVXLBenchData, a deterministic function of the row count alone.
//
// An engine side runs one workload on one engine at one level (SQLite, or a
// layer of Vexalon: storage, navigator, table, cursor, database, sql). A side file
// registers its sides at start-up (RegisterSide in a namespace-scope
// initialiser); a workload with no Vexalon side at a level shows "n/a".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vxl::bench {

// ---- Workloads ----

struct TVXLWorkload {
  const char* Id;           // "W1" ... ; a selection by prefix picks "W4a" and "W4b" for "W4"
  const char* Title;
  const char* Unit;         // what Execute counts: "rows", "lookups", "commits", ...
  std::vector<int64_t> CacheSizes;  // bytes; the workload runs once at each
  bool ColdOnly = false;  // its runs execute once only: no long-lived figure
};

// In the order they run: W2 to W4 read the table W1 leaves (a side loads it
// when it is missing), W5 and W6 write to it.
const std::vector<TVXLWorkload>& Workloads();

inline constexpr int64_t DefaultRows = 1000000;
inline constexpr int64_t SmallCache = 2 << 20;
inline constexpr int64_t LargeCache = 256 << 20;
inline constexpr int32_t RangeCount = 2000;
inline constexpr int64_t RowsPerRange = 1000;
inline constexpr int32_t UpdateCount = 2000;
inline constexpr int32_t ProcessCount = 4;
inline constexpr int32_t InsertsPerProcess = 500;
inline constexpr int32_t PatternCount = 2000;
// W7c reads the whole table for each pattern.
inline constexpr int32_t ScanPatternCount = 20;
// W3 long's lower bound on b for its Run-th run (from 0): below every b, so
// every row passes, and new for each run, so that no run can be answered
// from an earlier run's result.
inline constexpr int64_t ScanBound(int64_t Run) { return -1 - Run; }

// ---- Data ----

class TVXLBenchData {
 public:
  explicit TVXLBenchData(int64_t Rows);

  int64_t Rows() const { return Rows_; }
  // Keys 1..Rows in W1's scattered insert order.
  const std::vector<int64_t>& InsertOrder() const { return InsertOrder_; }
  // Keys 1..Rows in another scattered order: W2's lookups, and W5's updates
  // (its first UpdateCount keys, repeating for a small table).
  const std::vector<int64_t>& LookupOrder() const { return LookupOrder_; }
  // Column b of a row: spread evenly over 0..Rows-1.
  int64_t B(int64_t Key) const;
  // Column c of a row: 8 to 40 lower-case letters, written into Buffer.
  std::string_view C(int64_t Key, std::string& Buffer) const;
  // W4's ranges of b: Low (I) .. Low (I) + RangeWidth () - 1, about
  // RowsPerRange rows each.
  int64_t RangeLow(int32_t I) const;
  int64_t RangeWidth() const;
  // W7's Ith pattern: the first three letters of a row's c, then "%".
  std::string Pattern(int32_t I) const;
  // W6's keys, above every key of the table.
  int64_t NewKey(int32_t Process, int32_t I) const { return Rows_ + Process * InsertsPerProcess + I + 1; }
  // W5's Ith key.
  int64_t UpdateKey(int32_t I) const;

 private:
  int64_t Rows_;
  std::vector<int64_t> InsertOrder_;
  std::vector<int64_t> LookupOrder_;
};

// ---- Engine sides ----

// How a side's runs meet the engine. Cold: each run opens a connection of
// its own and its first Execute prepares its statements and finds its
// tables as a fresh program would. LongLived: one run serves every repeat,
// as in a program that keeps its connection and prepared statements; an
// untimed Execute first, then the timed ones.
enum class TVXLBenchMode { Cold, LongLived };

// What a side is given: the data, a folder of its own (kept between the
// workloads of one level, so that W2 finds W1's table) and the cache size.
struct TVXLBenchContext {
  const TVXLBenchData& Data;
  std::string Folder;
  int64_t CacheBytes;
  TVXLBenchMode Mode = TVXLBenchMode::Cold;
};

// What a run did: how many units (the workload's Unit) and a check value
// that every engine must agree on (0 when the workload has none).
struct TVXLBenchResult {
  int64_t Count = 0;
  int64_t Check = 0;
  // When above 0, the time the run measured itself (e.g. the median of
  // repeats inside Execute), used in place of Execute's whole length.
  double Seconds = 0;
};

// One prepared run: built untimed (opening files, loading the table it
// needs), then Execute is timed.
class TVXLBenchRun {
 public:
  virtual ~TVXLBenchRun() = default;
  virtual TVXLBenchResult Execute() = 0;
};

// The levels that have a long-lived figure: the SQL ones, whose statements
// a program keeps prepared.
bool HasLongLivedMode(const std::string& Level);

inline constexpr const char* SQLiteLevel = "sqlite";
// Vexalon's levels, lowest first.
const std::vector<std::string>& VexalonLevels();

struct TVXLBenchSide {
  std::string Level;     // SQLiteLevel or one of VexalonLevels
  std::string Workload;  // a TVXLWorkload Id
  std::function<std::unique_ptr<TVXLBenchRun>(const TVXLBenchContext&)> Prepare;
};

// The remote pairs (remoteside.cpp): W2, W3, W5 and W2 from 4 clients, each
// through a local session and through a remote one to a server in a forked
// child, printed as a table of their own with the remote/local ratio.
// Chosen: workload prefixes, empty for all; Compression: the level the
// remote sessions ask for. False when a pair failed or the two sides
// disagreed (Notes say why).
inline constexpr const char* RemoteLevel = "remote";
bool RunRemotePairs(const TVXLBenchData& Data, const std::string& Folder, const std::vector<std::string>& Chosen,
                    int32_t Compression, std::vector<std::string>& Notes);

// The SQL write shapes (writeshapes.cpp): each of Shapes (all when empty)
// at each row count of Sizes, Vexalon beside SQLite, in Folder, with Cache
// bytes of cache on each side (0: 256 MB), Runs runs of each (the median
// printed). 0 when every run succeeded.
int RunWriteShapes(const std::string& Folder, const std::vector<int64_t>& Sizes,
                   const std::vector<std::string>& Shapes, int64_t Cache, int32_t Runs);

// Adds a side; returns True, for use in a namespace-scope initialiser.
bool RegisterSide(TVXLBenchSide Side);
// The side of Level for Workload, or nullptr.
const TVXLBenchSide* FindSide(const std::string& Level, const std::string& Workload);

}  // namespace vxl::bench
