// Vexalon's cursor level: the indexed local cursor of one session over t
// (with the index tb on b, built as the rows go in, untimed).
//
// W2: FindKey on the primary key per key in W2's order, summing b. W3:
// First / Next with GetRow over every row, summing b and the lengths of c.
// W4b: SetRange over tb per range, counting the rows and taking the
// greatest c. A scan and a range query each run as one walk (one read lock,
// as an SQLite statement holds its read for its whole run); a FindKey is an
// operation of its own.
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "benchdatabase.h"
#include "local/storage/vxlindexedcursor.h"
#include "local/storage/vxltablemgr.h"
#include "model/vxlcatalog.h"
#include "model/vxlconfig.h"
#include "model/vxlschema.h"
#include "model/vxltable.h"
#include "sql/vxldatatype.h"
#include "workload.h"

namespace vxl::bench {
namespace {

// The table loaded (untimed) and a cursor on it, ordered by IndexNo.
template <typename TBody>
std::unique_ptr<TVXLBenchRun> MakeRun(const TVXLBenchContext& Context, TBody Body) {
  auto Db = std::make_unique<TVXLBenchDatabase>(Context, "cursor", false, true);
  EnsureTable(*Db, Context.Data);
  return std::make_unique<TRun<TBody>>(std::move(Db), std::move(Body));
}

std::unique_ptr<TVXLBenchRun> PrepareW2(const TVXLBenchContext& Context) {
  const TVXLBenchData& Data = Context.Data;
  return MakeRun(Context, [&Data](TVXLBenchDatabase& Db) {
    TVXLIndexedLocalCursor C(Db.Open(), "t", true, false);
    TVXLContainedCursorKeyValues Key(C);
    auto Row = C.CreateRow();
    int64_t Sum = 0;
    for (const int64_t K : Data.LookupOrder()) {
      Key.GetValue(0)->SetAsInteger(static_cast<int32_t>(K));
      if (!C.FindKey(Key, false, false)) continue;
      C.GetRow(*Row);
      Sum += Row->RowValues().GetValue(2)->GetAsLargeInt();
    }
    return TVXLBenchResult{Data.Rows(), Sum};
  });
}

std::unique_ptr<TVXLBenchRun> PrepareW3(const TVXLBenchContext& Context) {
  const TVXLBenchData& Data = Context.Data;
  return MakeRun(Context, [&Data](TVXLBenchDatabase& Db) {
    TVXLLocalCursor C(Db.Open(), "t", true, false);
    auto Row = C.CreateRow();
    int64_t Sum = 0, Rows = 0;
    std::string Scratch;
    // One read lock for the scan, as SQLite's statement takes one.
    TVXLCursorWalk Walk(C);
    for (C.First(); !C.Eof(); C.Next()) {
      C.GetRow(*Row);
      Sum += Row->RowValues().GetValue(2)->GetAsLargeInt();
      Sum += static_cast<int64_t>(Row->RowValues().GetValue(3)->GetRawTextView(Scratch).size());
      ++Rows;
    }
    (void)Data;
    return TVXLBenchResult{Rows, Sum};
  });
}

std::unique_ptr<TVXLBenchRun> PrepareW4b(const TVXLBenchContext& Context) {
  const TVXLBenchData& Data = Context.Data;
  return MakeRun(Context, [&Data](TVXLBenchDatabase& Db) {
    TVXLIndexedLocalCursor C(Db.Open(), "t", true, false);
    C.SetActiveIndex(1);
    TVXLContainedCursorKeyValues Lo(C), Hi(C);
    auto Row = C.CreateRow();
    int64_t Rows = 0;
    std::string Greatest, Scratch;
    for (int32_t I = 0; I < RangeCount; ++I) {
      const int64_t Low = Data.RangeLow(I);
      Lo.GetValue(0)->SetAsLargeInt(Low);
      Hi.GetValue(0)->SetAsLargeInt(Low + Data.RangeWidth() - 1);
      // One read lock per range query, as SQLite's statement takes one.
      TVXLCursorWalk Walk(C);
      C.SetRange(Lo, Hi);
      Greatest.clear();
      for (C.First(); !C.Eof(); C.Next()) {
        C.GetRow(*Row);
        const std::string_view V = Row->RowValues().GetValue(3)->GetRawTextView(Scratch);
        if (V > Greatest) Greatest.assign(V);
        ++Rows;
      }
    }
    return TVXLBenchResult{Rows, Rows};
  });
}

const bool Registered = [] {
  RegisterSide({"cursor", "W2", PrepareW2});
  RegisterSide({"cursor", "W3", PrepareW3});
  RegisterSide({"cursor", "W4b", PrepareW4b});
  return true;
}();

}  // namespace
}  // namespace vxl::bench
