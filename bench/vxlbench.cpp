// vxl_bench: the workloads W1-W6 and J1-J5 on SQLite and on each level of Vexalon
// that has a side for them, in one run over the same data, printing units
// per second and Vexalon's ratio to SQLite (higher is better for Vexalon).
//
//   vxl_bench [--rows N] [--workloads W1,W4,...] [--levels sqlite,table,...] [--modes cold,long]
//             [--cache BYTES] [--dir FOLDER] [--keep] [--remote-compression N] [--repeat N]
//
// Each workload prints a row per mode: "cold", each run on a fresh
// connection that prepares its statements, and "long", one connection whose
// statements stay prepared across the runs (SQL levels only).
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "workload.h"

namespace vxl::bench {
namespace {

namespace fs = std::filesystem;

struct TOptions {
  int64_t Rows = DefaultRows;
  std::vector<std::string> Workloads;  // prefixes; empty for all
  std::vector<std::string> Levels;     // empty: SQLite and every Vexalon level with a side
  std::string Dir;
  int64_t Cache = 0;  // one cache size in place of each workload's own; 0 for theirs
  bool Keep = false;
  int32_t RemoteCompression = 0;
  // --write-shapes: the SQL write shapes beside SQLite in place of W1-W6.
  bool WriteShapes = false;
  std::vector<int64_t> ShapeSizes = {50000, 200000, 1000000};
  std::vector<std::string> Shapes;  // empty for all
  bool SizesGiven = false, ShapesGiven = false;
  int32_t Repeat = 3;  // runs of each side; the median is shown
  std::vector<TVXLBenchMode> Modes = {TVXLBenchMode::Cold, TVXLBenchMode::LongLived};
};

// A byte count with an optional K or M suffix; 0 when it does not parse.
int64_t ParseBytes(const std::string& Text) {
  char* End = nullptr;
  const long long N = std::strtoll(Text.c_str(), &End, 10);
  if (End == Text.c_str() || N < 1) return 0;
  const std::string Suffix = End;
  if (Suffix.empty()) return N;
  if (Suffix == "K" || Suffix == "k") return N << 10;
  if (Suffix == "M" || Suffix == "m") return N << 20;
  return 0;
}

std::vector<std::string> SplitList(const std::string& Text) {
  std::vector<std::string> Items;
  size_t Start = 0;
  while (Start <= Text.size()) {
    const size_t Comma = Text.find(',', Start);
    const size_t End = Comma == std::string::npos ? Text.size() : Comma;
    if (End > Start) Items.push_back(Text.substr(Start, End - Start));
    Start = End + 1;
  }
  return Items;
}

void Usage() {
  std::printf(
      "usage: vxl_bench [--rows N] [--workloads W1,W2,...] [--levels sqlite,storage,...] [--modes cold,long] "
      "[--dir FOLDER] [--cache BYTES] [--keep] [--remote-compression N] [--repeat N]\n"
      "  --rows       rows of the table (default 1000000; a small count for a smoke run)\n"
      "  --workloads  W1 W2 W3 W4 (W4a index build, W4b ranges, W4c text index build) W5 W6 W7 (W7a, W7b, W7c without an index)\n"
      "               J1 J2 J3 (J3a no index, J3b indexed) J4 J5 (J5a comma, J5b ON); default all\n"
      "  --levels     sqlite storage navigator table cursor dataset database sql remote; default sqlite, every level with a\n"
      "               side and remote (W2, W3, W5 and a 4-client W2, local against client/server)\n"
      "  --modes      cold: a connection per run, statements prepared in it; long: one connection for all\n"
      "               runs, statements kept prepared, an untimed run first (sqlite and sql only); default both\n"
      "  --cache      one cache size (e.g. 200K, 2M) in place of each workload's own, to scale a smaller run\n"
      "  --dir        folder for the databases (default $TMPDIR or /tmp)\n"
      "  --keep       keep the databases afterwards\n"
      "  --remote-compression  the level (0-9) the remote sessions ask for; default 0\n"
      "  --repeat     runs of each side (write shapes too), the median shown; default 3\n"
      "  --write-shapes  the SQL write shapes beside SQLite instead (insert update delete auto autosync four lookup cold range\n"
      "               live txjoin txexists inlist inkeys cexists cnotex cin cscalar cjoin cview cviewin cderiv, and each c...\n"
      "               with 2: the range as two comparisons; rjoin rjoinon rjoinz rjoinc: ranges joined to a small\n"
      "               keyed table; leftreq: a LEFT JOIN its WHERE requires),\n"
      "               with --sizes N,N,... (default 50000,200000,1000000) and --shapes NAME,...;\n"
      "               --cache sets both sides' cache (default 256M); each prints its cost per row, wall time and\n"
      "               instructions (the process's counter, or callgrind's when run under it)\n"
      "  --per-row    the write shapes insert, delete and lookup at 100000 and 1000000 rows (--sizes and --shapes\n"
      "               still apply), with how their cost per row grows\n");
}

// The options of the command line; false with Error naming the argument at
// fault (an unknown one, a missing or wrong value).
bool ParseOptions(int Argc, char** Argv, TOptions& Options, std::string& Error) {
  for (int I = 1; I < Argc; ++I) {
    const std::string Arg = Argv[I];
    static const char* const WithValue[] = {"--rows",   "--workloads",          "--levels", "--cache", "--dir",
                                            "--modes",  "--remote-compression", "--repeat", "--sizes", "--shapes"};
    const bool NeedsValue = std::find_if(std::begin(WithValue), std::end(WithValue),
                                         [&](const char* Name) { return Arg == Name; }) != std::end(WithValue);
    if (NeedsValue && I + 1 >= Argc) {
      Error = Arg + " needs a value";
      return false;
    }
    const std::string Value = NeedsValue ? Argv[++I] : "";
    auto Wrong = [&](const std::string& What) {
      Error = Arg + " " + Value + ": " + What;
      return false;
    };
    if (Arg == "--rows") {
      Options.Rows = std::strtoll(Value.c_str(), nullptr, 10);
      if (Options.Rows < 1) return Wrong("a count of 1 or more is expected");
    } else if (Arg == "--workloads") {
      Options.Workloads = SplitList(Value);
    } else if (Arg == "--levels") {
      Options.Levels = SplitList(Value);
      for (const std::string& L : Options.Levels)
        if (L != SQLiteLevel && L != RemoteLevel && std::find(VexalonLevels().begin(), VexalonLevels().end(), L) == VexalonLevels().end())
          return Wrong("no level is named " + L);
    } else if (Arg == "--cache") {
      Options.Cache = ParseBytes(Value);
      if (Options.Cache == 0) return Wrong("a byte count such as 200K or 2M is expected");
    } else if (Arg == "--dir") {
      Options.Dir = Value;
    } else if (Arg == "--remote-compression") {
      Options.RemoteCompression = static_cast<int32_t>(std::strtol(Value.c_str(), nullptr, 10));
      if (Options.RemoteCompression < 0 || Options.RemoteCompression > 9) return Wrong("a level of 0 to 9 is expected");
    } else if (Arg == "--repeat") {
      Options.Repeat = static_cast<int32_t>(std::strtol(Value.c_str(), nullptr, 10));
      if (Options.Repeat < 1 || Options.Repeat > 99) return Wrong("a count of 1 to 99 is expected");
    } else if (Arg == "--modes") {
      Options.Modes.clear();
      for (const std::string& M : SplitList(Value)) {
        if (M == "cold")
          Options.Modes.push_back(TVXLBenchMode::Cold);
        else if (M == "long")
          Options.Modes.push_back(TVXLBenchMode::LongLived);
        else
          return Wrong("no mode is named " + M + " (cold, long)");
      }
      if (Options.Modes.empty()) return Wrong("cold, long or both are expected");
    } else if (Arg == "--keep") {
      Options.Keep = true;
    } else if (Arg == "--write-shapes") {
      Options.WriteShapes = true;
    } else if (Arg == "--per-row") {
      // The write shapes whose cost per row should not grow with the table,
      // at a small and a large size, unless --sizes or --shapes say otherwise.
      Options.WriteShapes = true;
      if (!Options.SizesGiven) Options.ShapeSizes = {100000, 1000000};
      if (!Options.ShapesGiven) Options.Shapes = {"insert", "delete", "lookup"};
    } else if (Arg == "--sizes") {
      Options.ShapeSizes.clear();
      Options.SizesGiven = true;
      for (const std::string& N : SplitList(Value)) {
        Options.ShapeSizes.push_back(std::strtoll(N.c_str(), nullptr, 10));
        if (Options.ShapeSizes.back() < 1) return Wrong("counts of 1 or more are expected");
      }
    } else if (Arg == "--shapes") {
      Options.Shapes = SplitList(Value);
      Options.ShapesGiven = true;
    } else {
      Error = "unknown argument " + Arg;
      return false;
    }
  }
  return true;
}

// A misuse of the command line: what was wrong, on stderr, and status 2.
int Misuse(const std::string& Error) {
  std::fprintf(stderr, "vxl_bench: %s (vxl_bench --help lists the arguments)\n", Error.c_str());
  return 2;
}

bool Selected(const TVXLWorkload& W, const std::vector<std::string>& Prefixes) {
  if (Prefixes.empty()) return true;
  for (const std::string& P : Prefixes)
    if (std::string_view(W.Id).starts_with(P)) return true;
  return false;
}

// The Vexalon levels shown: those asked for, else those with a side for
// any chosen workload.
std::vector<std::string> VexalonColumns(const TOptions& Options, const std::vector<const TVXLWorkload*>& Chosen) {
  std::vector<std::string> Columns;
  for (const std::string& Level : VexalonLevels()) {
    bool Wanted = false;
    if (!Options.Levels.empty()) {
      for (const std::string& L : Options.Levels) Wanted = Wanted || L == Level;
    } else {
      for (const TVXLWorkload* W : Chosen) Wanted = Wanted || FindSide(Level, W->Id) != nullptr;
    }
    if (Wanted) Columns.push_back(Level);
  }
  return Columns;
}

bool WantsSQLite(const TOptions& Options) {
  if (Options.Levels.empty()) return true;
  for (const std::string& L : Options.Levels)
    if (L == SQLiteLevel) return true;
  return false;
}

struct TMeasure {
  bool Ran = false;
  double PerSecond = 0;
  int64_t Check = 0;
  std::string Error;
};

// Cold: prepares (untimed) and executes (timed) one side Repeat times.
// Long-lived: prepares once, executes once untimed, then Repeat times
// timed. The median rate counts (the machine may be shared: one slow run
// does not decide).
TMeasure Measure(const TVXLBenchSide& Side, const TVXLBenchContext& Context, int32_t Repeat) {
  TMeasure M;
  std::vector<double> Rates;
  const bool LongLived = Context.Mode == TVXLBenchMode::LongLived;
  try {
    std::unique_ptr<TVXLBenchRun> Kept;
    if (LongLived) {
      Kept = Side.Prepare(Context);
      Kept->Execute();
    }
    for (int32_t I = 0; I < Repeat; ++I) {
      std::unique_ptr<TVXLBenchRun> Fresh = LongLived ? nullptr : Side.Prepare(Context);
      TVXLBenchRun* Run = LongLived ? Kept.get() : Fresh.get();
      const auto Start = std::chrono::steady_clock::now();
      const TVXLBenchResult Result = Run->Execute();
      double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
      // A run that times only part of its work reports its own seconds.
      if (Result.Seconds > 0) Seconds = Result.Seconds;
      Rates.push_back(static_cast<double>(Result.Count) / (Seconds > 0 ? Seconds : 1e-9));
      M.Check = Result.Check;
    }
    std::sort(Rates.begin(), Rates.end());
    M.Ran = true;
    M.PerSecond = Rates[Rates.size() / 2];
  } catch (const std::exception& E) {
    M.Error = E.what();
  }
  return M;
}

std::string Figure(const TMeasure* M) {
  if (M == nullptr) return "n/a";
  if (!M->Ran) return "failed";
  // Whole units with thousands separators.
  const std::string Digits = std::to_string(static_cast<long long>(M->PerSecond + 0.5));
  std::string Text;
  for (size_t I = 0; I < Digits.size(); ++I) {
    if (I > 0 && (Digits.size() - I) % 3 == 0) Text += ',';
    Text += Digits[I];
  }
  return Text;
}

std::string FormatTarget(const char* Format, double Value, bool Met) {
  char Text[128];
  std::snprintf(Text, sizeof Text, Format, Value, Met ? "met" : "MISSED");
  return Text;
}

std::string CacheText(int64_t Bytes) {
  if (Bytes % (1 << 20) != 0) return std::to_string(Bytes >> 10) + " KB";
  return std::to_string(Bytes >> 20) + " MB";
}

int Main(int Argc, char** Argv) {
  // Help asked for is an answer, not a misuse: status 0, whatever else is
  // on the line.
  for (int I = 1; I < Argc; ++I)
    if (std::strcmp(Argv[I], "--help") == 0 || std::strcmp(Argv[I], "-h") == 0) {
      Usage();
      return 0;
    }
  TOptions Options;
  std::string Error;
  if (!ParseOptions(Argc, Argv, Options, Error)) return Misuse(Error);
  std::vector<const TVXLWorkload*> Chosen;
  for (const TVXLWorkload& W : Workloads())
    if (Selected(W, Options.Workloads)) Chosen.push_back(&W);
  if (Chosen.empty()) return Misuse("--workloads: no workload is named by any of the given prefixes");
  const bool SQLite = WantsSQLite(Options);
  const std::vector<std::string> Columns = VexalonColumns(Options, Chosen);

  std::string Root = Options.Dir;
  if (Root.empty()) {
    const char* Tmp = std::getenv("TMPDIR");
    Root = Tmp != nullptr && *Tmp != '\0' ? Tmp : "/tmp";
  }
  std::string Template = Root + "/vxlbench-XXXXXX";
  if (::mkdtemp(Template.data()) == nullptr) {
    std::fprintf(stderr, "cannot create a folder in %s\n", Root.c_str());
    return 1;
  }
  const std::string Folder = Template;
  if (Options.WriteShapes) {
    const int Code = RunWriteShapes(Folder, Options.ShapeSizes, Options.Shapes, Options.Cache, Options.Repeat);
    if (!Options.Keep) {
      std::error_code Ignored;
      fs::remove_all(Folder, Ignored);
    }
    return Code;
  }

  const TVXLBenchData Data(Options.Rows);
  std::printf("vxl_bench: %lld rows, databases in %s\n\n", static_cast<long long>(Options.Rows), Folder.c_str());
  // Only the remote pairs asked for: no table of the levels.
  const bool LevelTable = SQLite || !Columns.empty();
  if (LevelTable) {
    for (const TVXLWorkload* W : Chosen) std::printf("  %-4s %s (%s/s)\n", W->Id, W->Title, W->Unit);
    std::printf("\n%-5s %-7s %-5s %14s", "", "cache", "mode", "sqlite");
    for (const std::string& Level : Columns) std::printf(" %14s %6s", Level.c_str(), "ratio");
    if (Columns.empty()) std::printf(" %14s", "vexalon");
    std::printf("\n");
  }

  std::vector<std::string> Notes;
  bool Failed = false;
  for (const TVXLWorkload* W : Chosen) {
    if (!LevelTable) break;
    const std::vector<int64_t> Sizes = Options.Cache > 0 ? std::vector<int64_t>{Options.Cache} : W->CacheSizes;
    for (const int64_t Cache : Sizes) {
      for (const TVXLBenchMode Mode : Options.Modes) {
        const bool LongLived = Mode == TVXLBenchMode::LongLived;
        // The side of Level for this row: none where the mode does not apply.
        const auto SideOf = [&](const std::string& Level) -> const TVXLBenchSide* {
          return LongLived && (W->ColdOnly || !HasLongLivedMode(Level)) ? nullptr : FindSide(Level, W->Id);
        };
        bool AnySide = SideOf(SQLiteLevel) != nullptr;
        for (const std::string& Level : Columns) AnySide = AnySide || SideOf(Level) != nullptr;
        if (LongLived && !AnySide) continue;
        const auto Run = [&](const std::string& Level) -> TMeasure {
          const TVXLBenchSide* Side = SideOf(Level);
          if (Side == nullptr) return {};
          const std::string Sub = Folder + "/" + Level;
          fs::create_directories(Sub);
          TMeasure M = Measure(*Side, TVXLBenchContext{Data, Sub, Cache, Mode}, Options.Repeat);
          if (!M.Ran) {
            Failed = true;
            Notes.push_back(std::string(W->Id) + " " + Level + ": " + M.Error);
          }
          return M;
        };
        const TMeasure Base = SQLite ? Run(SQLiteLevel) : TMeasure{};
        const bool HasBase = SQLite && SideOf(SQLiteLevel) != nullptr;
        std::printf("%-5s %-7s %-5s %14s", W->Id, CacheText(Cache).c_str(), LongLived ? "long" : "cold",
                    Figure(HasBase ? &Base : nullptr).c_str());
        double TablePerSecond = 0, SQLPerSecond = 0;
        for (const std::string& Level : Columns) {
          const bool Has = SideOf(Level) != nullptr;
          const TMeasure M = Run(Level);
          if (Has && M.Ran && Level == "table") TablePerSecond = M.PerSecond;
          if (Has && M.Ran && Level == "sql") SQLPerSecond = M.PerSecond;
          std::string Ratio = "n/a";
          if (Has && M.Ran && HasBase && Base.Ran) {
            char Text[16];
            std::snprintf(Text, sizeof Text, "%.2f", M.PerSecond / Base.PerSecond);
            Ratio = Text;
            if (M.Check != Base.Check) {
              Failed = true;
              Notes.push_back(std::string(W->Id) + " " + Level + ": check " + std::to_string(M.Check) +
                              " where sqlite gives " + std::to_string(Base.Check));
            }
          }
          std::printf(" %14s %6s", Figure(Has ? &M : nullptr).c_str(), Ratio.c_str());
        }
        if (Columns.empty()) std::printf(" %14s", "n/a");
        std::printf("\n");
        // Concurrent writers through SQL should cost little beyond the
        // table level they reach.
        if (std::string_view(W->Id) == "W6" && !LongLived && TablePerSecond > 0 && SQLPerSecond > 0) {
          const double Share = SQLPerSecond / TablePerSecond;
          Notes.push_back(FormatTarget("W6 target: sql at least 0.9 of table: %.2f: %s", Share, Share >= 0.9));
        }
        std::fflush(stdout);
      }
    }
  }
  bool Remote = Options.Levels.empty();
  for (const std::string& L : Options.Levels) Remote = Remote || L == RemoteLevel;
  if (Remote && !RunRemotePairs(Data, Folder, Options.Workloads, Options.RemoteCompression, Notes)) Failed = true;
  for (const std::string& Note : Notes) std::printf("%s\n", Note.c_str());

  if (!Options.Keep) {
    std::error_code Ignored;
    fs::remove_all(Folder, Ignored);
  }
  return Failed ? 1 : 0;
}

}  // namespace
}  // namespace vxl::bench

int main(int Argc, char** Argv) { return vxl::bench::Main(Argc, Argv); }
