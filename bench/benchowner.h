// The owner of a bare table file (row file or index file) for the sides that
// drive the storage classes without a table manager: table t of a writable,
// unencrypted, non-system database, one file kind per owner.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "foundation/vxldigest.h"
#include "foundation/vxlerror.h"
#include "local/storage/vxltablefile.h"

namespace vxl::bench {

// What differs between the files a side opens.
struct TVXLBenchFileShape {
  const char* Extension;    // ".VXLTbl", ".VXLIdx"
  int32_t BlockSize;
  bool ExclusiveLock;       // true: buffered until the flush at the end of the one transaction
  int32_t ColumnCount;      // 0 where the file has no column layout
};

class TVXLBenchFileOwner : public TVXLTableFileOwner {
 public:
  // FM and Journal must outlive the owner.
  TVXLBenchFileOwner(TVXLFileManager& AFM, std::string AFolder, TVXLCommitJournal* AJournal, int64_t CacheBytes,
                     const TVXLBenchFileShape& AShape)
      : FM(AFM), Folder(std::move(AFolder)), Journal(AJournal), Cache(static_cast<int32_t>(CacheBytes)),
        Shape(AShape) {
    Signature.DigestString("VexalonEngine");
    Password.DigestString("plumqorvent");
  }
  std::string GetTableName() const override { return "t"; }
  TVXLFileManager& GetSchemaFileManager() override { return FM; }
  std::string GetFileFolder() const override { return Folder; }
  std::string GetFileExtension(TVXLTableFileKind) const override { return Shape.Extension; }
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
  int32_t GetBlockSize(TVXLTableFileKind) const override { return Shape.BlockSize; }
  int32_t GetMaxBufferSize(TVXLTableFileKind) const override { return Cache; }
  bool HoldsExclusiveLock() const override { return Shape.ExclusiveLock; }
  bool HoldsTransactionLock() const override { return true; }
  bool CheckForChanges(bool) override { return false; }
  [[noreturn]] void RaiseMetadataMismatch() override { RaiseVXLError(100, "metadata mismatch"); }
  [[noreturn]] void RaiseIncompleteWrite() override { RaiseVXLError(100, "incomplete write"); }
  [[noreturn]] void RaiseBackupError(const std::string& D) override { RaiseVXLError(1300, D); }
  [[noreturn]] void RaiseRestoreError(const std::string& D) override { RaiseVXLError(1301, D); }
  TVXLCommitJournal* GetCommitJournal() override { return Journal; }
  int32_t GetColumnCount() const override { return Shape.ColumnCount; }

 private:
  TVXLFileManager& FM;
  std::string Folder;
  TVXLCommitJournal* Journal;
  int32_t Cache;
  TVXLBenchFileShape Shape;
  TVXLDigest Signature, Password;
};

}  // namespace vxl::bench
