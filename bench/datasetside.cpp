// Vexalon's dataset level: the components' dataset over the local cursor of
// one session on t, scanned as an application scans a table component:
// First / Next over every row through the record-buffer window, reading b
// and c through the dataset's fields.
//
// W2: Locate by the primary key per key in W2's order, summing b. W3: the
// scan, summing b and the lengths of c. The fields are found once before
// the loop, as a program keeps its field objects.
#include <memory>
#include <string>
#include <vector>

#include "benchdatabase.h"
#include "components/vxldataset.h"
#include "local/storage/vxlindexedcursor.h"
#include "local/storage/vxllocalcursor.h"
#include "workload.h"

namespace vxl::bench {
namespace {

// A dataset over a cursor of the bench's table: in physical order, or
// Indexed in primary-key order.
class TBenchDataSet : public TVXLDataSet {
 public:
  TBenchDataSet(TVXLTableManager& Table, bool Indexed) : TVXLDataSet(nullptr), Table_(Table), Indexed_(Indexed) {}
  ~TBenchDataSet() override { Close(); }

 protected:
  TVXLCursor* CreateHandle() override {
    if (Indexed_) return new TVXLIndexedLocalCursor(Table_, "t", true, false);
    return new TVXLLocalCursor(Table_, "t", true, false);
  }

 private:
  TVXLTableManager& Table_;
  bool Indexed_;
};

std::unique_ptr<TVXLBenchRun> PrepareW2(const TVXLBenchContext& Context) {
  auto Db = std::make_unique<TVXLBenchDatabase>(Context, "dataset", false, false);
  EnsureTable(*Db, Context.Data);
  const TVXLBenchData& Data = Context.Data;
  return std::make_unique<TRun<std::function<TVXLBenchResult(TVXLBenchDatabase&)>>>(
      std::move(Db), [&Data](TVXLBenchDatabase& Db) {
        TBenchDataSet D(Db.Open(), true);
        D.Open();
        TVXLField& B = D.FieldByName("b");
        std::vector<TVXLVariant> Key(1);
        int64_t Sum = 0;
        for (const int64_t K : Data.LookupOrder()) {
          Key[0] = TVXLVariant::Integer(static_cast<int32_t>(K));
          if (D.Locate("a", Key, 0)) Sum += B.AsLargeInt();
        }
        return TVXLBenchResult{Data.Rows(), Sum};
      });
}

std::unique_ptr<TVXLBenchRun> PrepareW3(const TVXLBenchContext& Context) {
  auto Db = std::make_unique<TVXLBenchDatabase>(Context, "dataset", false, false);
  EnsureTable(*Db, Context.Data);
  return std::make_unique<TRun<std::function<TVXLBenchResult(TVXLBenchDatabase&)>>>(
      std::move(Db), [](TVXLBenchDatabase& Db) {
        TBenchDataSet D(Db.Open(), false);
        D.SetBlockReadSize(100);
        D.Open();
        TVXLField& B = D.FieldByName("b");
        TVXLField& C = D.FieldByName("c");
        int64_t Sum = 0, Rows = 0;
        std::string Scratch;
        for (D.First(); !D.Eof(); D.Next()) {
          Sum += B.AsLargeInt();
          if (TVXLValue* V = C.CurrentValue()) Sum += static_cast<int64_t>(V->GetRawTextView(Scratch).size());
          ++Rows;
        }
        return TVXLBenchResult{Rows, Sum};
      });
}

const bool Registered = [] {
  RegisterSide({"dataset", "W2", PrepareW2});
  RegisterSide({"dataset", "W3", PrepareW3});
  return true;
}();

}  // namespace
}  // namespace vxl::bench
