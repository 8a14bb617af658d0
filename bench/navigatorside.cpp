// Vexalon's navigator level: the primary-key index of t alone, through the
// index file and its navigator (no rows, no table manager).
//
// W1: the keys inserted in W1's order, then one durable flush (one
// transaction). Each entry carries the row's b value where a row number
// would stand, so that W2, one seek per key in W2's order, sums the same
// check value as SELECT b FROM t WHERE a = ?.
#include <filesystem>
#include <memory>

#include "foundation/vxlosfilemgr.h"
#include "local/storage/vxlcommitjournal.h"
#include "local/storage/vxlindexmgr.h"
#include "benchowner.h"
#include "workload.h"

namespace vxl::bench {
namespace {

// One transaction: the index file is buffered until the flush at its end.
constexpr TVXLBenchFileShape IndexShape{".VXLIdx", 4096, true, 0};

// The primary key of t: column a, Integer.
TVXLIndexDesc PrimaryKey() {
  TVXLIndexDesc D;
  D.Name = "PK";
  D.PrimaryKey = true;
  TVXLIndexColumnDesc A;
  A.DataType = 6;  // Integer
  D.Columns.push_back(A);
  return D;
}

class TIndexRun : public TVXLBenchRun {
 public:
  TIndexRun(const TVXLBenchContext& Context, bool Load)
      : Data_(Context.Data),
        Folder_(Context.Folder + "/navigator/"),
        Journal_(FM_, Folder_ + "Commit.VXLJnl"),
        Owner_(FM_, Folder_, &Journal_, Context.CacheBytes, IndexShape),
        Manager_(Owner_) {
    std::filesystem::create_directories(Folder_);
    Manager_.DefineIndexes({PrimaryKey()});
    const bool Exists = FM_.FileExists(Folder_ + "t.VXLIdx", false);
    if (Load && Exists) FM_.DeleteFile(Folder_ + "t.VXLIdx");
    if (Load || !Exists) Manager_.CreateFile(); else Manager_.OpenFile();
    Nav_ = std::make_unique<TVXLIndexNavigator>(Manager_, 0);
    Key_ = std::make_unique<TVXLContainedIndexKeyValues>(Nav_->GetIndex());
    if (!Load && !Exists) Insert();
  }

  int64_t Insert() {
    for (int64_t K : Data_.InsertOrder()) {
      Key_->Value(0).SetAsInteger(static_cast<int32_t>(K));
      Nav_->InsertKey(*Key_, static_cast<int32_t>(Data_.B(K)));
    }
    Manager_.Flush(true);
    return static_cast<int64_t>(Data_.InsertOrder().size());
  }

  int64_t Seek(int64_t& Check) {
    bool Restart = false;
    for (int64_t K : Data_.LookupOrder()) {
      Key_->Value(0).SetAsInteger(static_cast<int32_t>(K));
      if (Nav_->FindKey(IndexFindKey, Key_.get(), Restart) == 0) Check += Nav_->GetRowNo();
    }
    return static_cast<int64_t>(Data_.LookupOrder().size());
  }

 protected:
  const TVXLBenchData& Data_;
  std::string Folder_;
  TVXLOSFileManager FM_;
  TVXLCommitJournal Journal_;
  TVXLBenchFileOwner Owner_;
  TVXLIndexManager Manager_;
  std::unique_ptr<TVXLIndexNavigator> Nav_;
  std::unique_ptr<TVXLContainedIndexKeyValues> Key_;
};

class TW1Run : public TIndexRun {
 public:
  explicit TW1Run(const TVXLBenchContext& C) : TIndexRun(C, true) {}
  TVXLBenchResult Execute() override { return {Insert(), 0}; }
};

class TW2Run : public TIndexRun {
 public:
  explicit TW2Run(const TVXLBenchContext& C) : TIndexRun(C, false) {}
  TVXLBenchResult Execute() override {
    int64_t Check = 0;
    const int64_t Count = Seek(Check);
    return {Count, Check};
  }
};

const bool Registered = [] {
  RegisterSide({"navigator", "W1", [](const TVXLBenchContext& C) { return std::make_unique<TW1Run>(C); }});
  RegisterSide({"navigator", "W2", [](const TVXLBenchContext& C) { return std::make_unique<TW2Run>(C); }});
  return true;
}();

}  // namespace
}  // namespace vxl::bench
