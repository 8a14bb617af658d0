// Vexalon's database level: the session and database API as the dataset
// components and the server use it (OpenTable, StartTransaction, Commit).
//
// W5: a cursor from OpenTable on t, ordered by the primary key; per update
// key its own transaction: FindKey, the row locked and read, b + 1 written
// through the cursor, then a durable Commit.
#include <functional>
#include <memory>
#include <stdexcept>

#include "benchdatabase.h"
#include "local/storage/vxlindexedcursor.h"
#include "model/vxlcursor.h"
#include "workload.h"

namespace vxl::bench {
namespace {

std::unique_ptr<TVXLBenchRun> PrepareW5(const TVXLBenchContext& Context) {
  auto Db = std::make_unique<TVXLBenchDatabase>(Context, "database", true, false);
  EnsureTable(*Db, Context.Data);
  const TVXLBenchData& Data = Context.Data;
  return std::make_unique<TRun<std::function<TVXLBenchResult(TVXLBenchDatabase&)>>>(
      std::move(Db), [&Data](TVXLBenchDatabase& Db) {
        TVXLLocalDatabaseManager& D = Db.DB();
        std::unique_ptr<TVXLCursor> C(D.OpenTable("", "t", false, false));
        TVXLContainedCursorKeyValues Key(*C);
        auto Row = C->CreateRow();
        for (int32_t I = 0; I < UpdateCount; ++I) {
          D.StartTransaction({});
          Key.GetValue(0)->SetAsInteger(static_cast<int32_t>(Data.UpdateKey(I)));
          if (!C->FindKey(Key, false, false)) throw std::runtime_error("W5: a key is missing");
          C->GetCurrentRow(*Row, true);
          TVXLValue* B = Row->RowValues().GetValue(2);
          B->SetAsLargeInt(B->GetAsLargeInt() + 1);
          C->UpdateRow(*Row);
          D.Commit(false, false);
        }
        return TVXLBenchResult{UpdateCount, 0};
      });
}

const bool Registered = [] {
  RegisterSide({"database", "W5", PrepareW5});
  return true;
}();

}  // namespace
}  // namespace vxl::bench
