// Vexalon's navigator level: the primary-key index of t alone, through the
// index file and its navigator (no rows, no table manager).
//
// W1: the keys inserted in W1's order, then one durable flush (one
// transaction). Each entry carries the row's b value where a row number
// would stand, so that W2, one seek per key in W2's order, sums the same
// check value as SELECT b FROM t WHERE a = ?.
#include <filesystem>
#include <memory>

#include "foundation/vxldigest.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlosfilemgr.h"
#include "local/storage/vxlcommitjournal.h"
#include "local/storage/vxlindexmgr.h"
#include "workload.h"

namespace vxl::bench {
namespace {

class TIndexOwner : public TVXLTableFileOwner {
 public:
  TIndexOwner(TVXLFileManager& AFM, std::string AFolder, TVXLCommitJournal* AJournal, int64_t CacheBytes)
      : FM(AFM), Folder(std::move(AFolder)), Journal(AJournal), Cache(static_cast<int32_t>(CacheBytes)) {
    Signature.DigestString("VexalonEngine");
    Password.DigestString("plumqorvent");
  }
  std::string GetTableName() const override { return "t"; }
  TVXLFileManager& GetSchemaFileManager() override { return FM; }
  std::string GetFileFolder() const override { return Folder; }
  std::string GetFileExtension(TVXLTableFileKind) const override { return ".VXLIdx"; }
  const TVXLDigest& GetSignatureDigest() const override { return Signature; }
  bool IsValidSignature(const TVXLDigest& D) const override { return D.IsEqual(Signature); }
  const TVXLDigest& GetPasswordDigest() const override { return Password; }
  int32_t GetRevision() const override { return 1; }
  bool GetEncrypted() const override { return false; }
  bool IsSystemTable() const override { return false; }
  bool IsTemporary() const override { return false; }
  bool IsSessionTemporary() const override { return false; }
  bool IsReadOnly() const override { return false; }
  void SetReadOnly(bool) override {}
  bool IsBeingRepaired() const override { return false; }
  int32_t GetBlockSize(TVXLTableFileKind) const override { return 4096; }
  int32_t GetMaxBufferSize(TVXLTableFileKind) const override { return Cache; }
  // One transaction: the file is buffered until the flush at its end.
  bool HoldsExclusiveLock() const override { return true; }
  bool HoldsTransactionLock() const override { return true; }
  bool CheckForChanges(bool) override { return false; }
  [[noreturn]] void RaiseMetadataMismatch() override { RaiseVXLError(100, "metadata mismatch"); }
  [[noreturn]] void RaiseIncompleteWrite() override { RaiseVXLError(100, "incomplete write"); }
  [[noreturn]] void RaiseBackupError(const std::string& D) override { RaiseVXLError(1300, D); }
  [[noreturn]] void RaiseRestoreError(const std::string& D) override { RaiseVXLError(1301, D); }
  TVXLCommitJournal* GetCommitJournal() override { return Journal; }

  TVXLFileManager& FM;
  std::string Folder;
  TVXLCommitJournal* Journal;
  int32_t Cache;
  TVXLDigest Signature, Password;
};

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
        Owner_(FM_, Folder_, &Journal_, Context.CacheBytes),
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
  TIndexOwner Owner_;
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
