// Vexalon's storage level: the row file and its commit journal alone.
//
// W5: durable commits of one row block each: the row of each update key is
// read, its b column incremented, and the row file committed with a forced
// flush, as a one-row UPDATE in its own transaction would do beneath the
// table layer: one sync of the journal (overwritten in place, so the sync
// writes no file size), the in-place writes synced at the journal's
// checkpoints.
#include <cstring>
#include <filesystem>
#include <memory>

#include "foundation/vxlosfilemgr.h"
#include "local/storage/vxlcommitjournal.h"
#include "local/storage/vxlrowset.h"
#include "benchowner.h"
#include "workload.h"

namespace vxl::bench {
namespace {

// Row layout of t: row id (a) Integer, b BigInt, c left out at this level.
constexpr int32_t BenchRowSize = 32;

constexpr TVXLBenchFileShape RowShape{".VXLTbl", BenchRowSize, false, 2};

class TW5Run : public TVXLBenchRun {
 public:
  explicit TW5Run(const TVXLBenchContext& Context)
      : Data_(Context.Data),
        Folder_(Context.Folder + "/storage-w5/"),
        Journal_(FM_, Folder_ + "Commit.VXLJnl"),
        Owner_(FM_, Folder_, &Journal_, Context.CacheBytes, RowShape),
        Rows_(Owner_),
        Nav_(Rows_) {
    std::filesystem::create_directories(Folder_);
    if (FM_.FileExists(Folder_ + "t.VXLTbl", false)) {
      Rows_.OpenFile();
    } else {
      Rows_.CreateFile();
      uint8_t Values[BenchRowSize - RowHeaderSize] = {};
      for (int64_t Key = 1; Key <= Data_.Rows(); ++Key) {
        const int32_t ID = static_cast<int32_t>(Key);
        const int64_t B = Data_.B(Key);
        Values[0] = 1;
        std::memcpy(&Values[1], &ID, 4);
        Values[5] = 1;
        std::memcpy(&Values[6], &B, 8);
        int32_t RowNo = 0, Version = 0;
        Nav_.InsertRow(Rows_.NextRowStamp(), Values, RowNo, Version);
      }
      Rows_.Flush(true);
    }
  }

  TVXLBenchResult Execute() override {
    uint8_t Values[BenchRowSize - RowHeaderSize];
    for (int32_t I = 0; I < UpdateCount; ++I) {
      const int32_t RowNo = static_cast<int32_t>(Data_.UpdateKey(I));
      TVXLRowsetRow* Row = Rows_.ReadRow(RowNo, false, rdNone);
      std::memcpy(Values, Row->GetValues(), sizeof(Values));
      Rows_.ReleaseRow(Row);
      int64_t B = 0;
      std::memcpy(&B, &Values[6], 8);
      ++B;
      std::memcpy(&Values[6], &B, 8);
      int32_t Version = 0;
      Nav_.UpdateRow(Values, RowNo, Version);
      Rows_.Flush(true);
    }
    return TVXLBenchResult{UpdateCount, 0};
  }

 private:
  const TVXLBenchData& Data_;
  std::string Folder_;
  TVXLOSFileManager FM_;
  TVXLCommitJournal Journal_;
  TVXLBenchFileOwner Owner_;
  TVXLRowsetManager Rows_;
  TVXLRowsetNavigator Nav_;
};

const bool Registered = [] {
  RegisterSide({"storage", "W5", [](const TVXLBenchContext& C) { return std::make_unique<TW5Run>(C); }});
  return true;
}();

}  // namespace
}  // namespace vxl::bench
