// A file manager that injects faults, for storage tests.
//
// TVXLFaultFileManager wraps another manager (in memory or of the operating
// system) and passes every file operation through to it, counting the
// operations that change files: writes, syncs (Flush), truncates (SetSize on
// a stream, and the emptying of an existing file by CreateFile), renames and
// deletes. Counts start at zero at the last Mark. A test plans one fault at
// the Nth operation of a kind (or of any kind) after the mark:
//
//   - Fail: the operation raises the file layer's error 600 and changes
//     nothing; later operations run normally.
//   - Fail from: that operation and every later one of its kind fail so
//     (a device that refuses one kind of change for good); the other kinds
//     run normally.
//   - Cut: the operation is cut short by a crash of the process. A write
//     stores a prefix of its bytes; a sync makes nothing durable; a truncate,
//     rename or delete takes effect. Then the operation raises 600 and so does
//     every later operation through this manager, until Reset. Freeing
//     streams still works (closing never raises).
//
// The usual loop counts the operations of a clean run, then cuts (or fails)
// each one in turn on a fresh copy of the files:
//
//   for (int64_t N = 1; N <= CleanCount; ++N) {
//     TVXLMemoryFileManager Disk; Prepare(Disk);
//     TVXLFaultFileManager Faults(Disk);
//     Faults.Mark(); Faults.CutAt(TVXLFaultOp::Write, N);
//     EXPECT_THROW(Rewrite(Faults), EVXLException);
//     ... reopen through Disk (or through Faults after Reset) and check ...
//   }
//
// Power-loss mode (SetPowerLoss) remembers, for each file, the writes and
// size changes not yet followed by a sync of that file, closed files
// included. At the crash (a Cut, or Crash called by the test) each such
// write is kept or dropped at random (a seeded, repeatable draw); size
// changes are kept. The files are rewritten at once, so what the wrapped
// manager holds afterwards is what a reopen after the power loss would see.
// Renames, deletes and the creation of files are durable at once. Bytes
// that a dropped write had added beyond the end of its file read as zeros
// when a later kept write passes them. In order (SetPowerLoss's InOrder),
// the unsynced writes reach the disk in the order they were made up to a
// random point, over every file: a sync of one file is a barrier for that
// file alone. Sizes first (TVXLPowerLossOrder::SizesFirst), the size
// changes reach the disk and no unsynced write does: a truncate made after a
// write to the same file survives while the write is lost, as on a file
// system that commits a file's size in its metadata journal before its data
// blocks. Nothing is drawn at random then.
//
// Disk full (SetDiskFullAt): from the Nth write after the mark on, every
// write that would grow its file stores nothing and fails as the system's
// does, returning -1 with errno ENOSPC, until the plan is cleared (0) or
// Reset; writes over bytes the file holds go on, as they need no new
// space, and nothing else fails.
//
// Read faults (FailReadsAt): reads are counted apart from the operations
// above, from the mark. From the Nth read on, Count reads (0: every later
// one, a device that went bad) fail as the system's do, returning -1 with
// errno EIO, or with Short come short: they return half of the bytes asked
// (rounded down), as a read at a file's end does. Only reads of files whose
// full name ends in Suffix (compared as names are; empty: every file) are
// counted and faulted. Nothing else changes.
//
// Faithful to the wrapped manager: every stream of a file through this
// manager shares one stream of the wrapped manager, so sharing, exclusive
// opens, read-only files, sizes and byte-range locks (the wrapped file's
// locks, and between processes the system's) behave as they do there.
// Positions are kept per stream over an in-memory manager and shared by the
// streams of a file over any other, as the wrapped files keep them.
//
// Deviations: this manager's table holds only the files open through it, so
// IsInMemory answers False whatever it wraps (ask GetInner); names are
// looked up in the wrapped manager (FileExists, FindFiles, GetFileCreatedOn,
// directories). A file open through this manager is also open in the
// wrapped one.
//
// Thread safety: the file operations may come from several threads, as on
// any manager; changes are serialised by one lock of this manager. Plans,
// marks and Reset belong to the test's thread, between operations.
//
// Lifetime: the wrapped manager must outlive this one, and every stream
// must be freed before this manager.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/vxlcommon.h"
#include "foundation/vxlfilemgr.h"

namespace vxl {

class TVXLFaultFile;

// The kinds of counted operation; Any counts all of them.
enum class TVXLFaultOp : int32_t { Write, Sync, Truncate, Rename, Delete, Any };

enum class TVXLFaultAction : int32_t { Fail, FailFrom, Cut };

// Which unsynced changes a crash under power loss keeps (see above).
enum class TVXLPowerLossOrder : int32_t {
  Random,     // each write at random; every size change
  InOrder,    // the writes made before a random point; every size change
  SizesFirst  // every size change, no write
};

// The texts inside "File manager error (%s)" of an injected failure and of
// any operation after a crash.
inline constexpr const char* FaultInjectedMessage = "Injected fault";
inline constexpr const char* FaultCrashedMessage = "Simulated crash";

class TVXLFaultFileManager : public TVXLFileManager {
 public:
  explicit TVXLFaultFileManager(TVXLFileManager& Inner);
  ~TVXLFaultFileManager() override;

  TVXLFileManager& GetInner() const { return Inner_; }

  // ---- Counting and planning ----

  // Counts restart at zero; a planned fault counts from here.
  void Mark();
  // Operations of the kind (Any: of every kind) since the mark, the one a
  // fault hit included.
  int64_t GetCount(TVXLFaultOp Op) const;
  // Plans one fault at the Nth operation of the kind after the mark (N from
  // 1), replacing any earlier plan. A plan at or below the current count
  // never fires. KeepBytes: how many bytes a cut write stores (cut to its
  // count); -1 for half of them, rounded down.
  void FailAt(TVXLFaultOp Op, int64_t N);
  void FailFrom(TVXLFaultOp Op, int64_t N);
  void CutAt(TVXLFaultOp Op, int64_t N, int32_t KeepBytes = -1);
  void ClearPlan();
  // The planned fault has happened.
  bool HasFired() const;
  // Writes since the mark that began at byte Offset of the file FileName
  // (full name, compared as the manager compares names): a table file's
  // header writes are those at offset 0.
  int64_t GetWritesAt(const std::string& FileName, int64_t Offset) const;

  // ---- Crashes and power loss ----

  // From now on the writes and size changes of each file since its last
  // sync are remembered, and dropped at random (from Seed) by a crash.
  // Turning it off forgets them.
  void SetPowerLoss(bool On, uint64_t Seed = 0, bool InOrder = false);
  void SetPowerLoss(bool On, uint64_t Seed, TVXLPowerLossOrder Order);
  bool GetPowerLoss() const;
  // The process crashes here: with power loss, the unsynced writes are
  // dropped at random and the files rewritten; then every operation raises.
  void Crash();
  bool IsCrashed() const;
  // Called by a cut once the cut operation has done its part, before it
  // raises: a test may end the process there (a kill at a counted point,
  // with nothing unwound after it). Empty: the cut raises as described.
  std::function<void()> OnCut;
  // Writes (since a sync) waiting for a sync, over every file.
  int64_t GetPendingWrites() const;
  // Writes dropped and kept by the last crash.
  int64_t GetDroppedWrites() const;
  int64_t GetKeptWrites() const;
  // The disk fills up at the Nth write after the mark (0: never).
  void SetDiskFullAt(int64_t N);
  // Writes refused for want of space since the mark (counted writes).
  int64_t GetDiskFullWrites() const;
  // Reads fail (or come short) from the Nth counted read after the mark on,
  // Count of them (0: every later one); N 0 plans nothing. ClearPlan and
  // Reset end it too.
  void FailReadsAt(int64_t N, int64_t Count = 0, bool Short = false, const std::string& Suffix = "");
  // Counted reads since the mark, and the faulted ones among them.
  int64_t GetReads() const;
  int64_t GetFaultedReads() const;
  // A new life: no crash, no plan, counts at zero, nothing pending. The
  // files stay as they are; streams still open keep working.
  void Reset();

  // ---- The manager ----

  bool IsInMemory() const override { return false; }
  bool CaseSensitiveMasks() const override;
  int64_t GetMaxFileSize() const override;
  std::unique_ptr<TVXLFile> CreateFileObject() override;
  void FindFiles(const std::string& Mask, bool IncludeExtension, TVXLStringsList& List) override;
  bool FileExists(const std::string& FileName, bool Hidden) override;
  int64_t GetFileCreatedOn(const std::string& FileName) override;
  bool DirectoryExists(const std::string& Path) override;
  bool ForceDirectories(const std::string& Path) override;

 private:
  friend class TVXLFaultFile;

  // One remembered change of a file since its last sync.
  struct TChange {
    bool IsWrite = false;
    int64_t Offset = 0;      // a write's position; a size change's new size
    int64_t SizeBefore = 0;  // the file's size before the change
    std::vector<uint8_t> Data;    // the bytes written
    std::vector<uint8_t> Before;  // the bytes the change overwrote or cut off
    uint64_t Order = 0;           // when it was made, over every file
  };
  struct TNameLess {
    bool operator()(const std::string& A, const std::string& B) const;
  };
  using TChanges = std::vector<TChange>;

  // Raises after a crash.
  void CheckAlive(const std::string& FileName);
  // Counts one operation on FileName and applies the plan: raises for a
  // failure; True when the operation is to be cut (the caller does its
  // part, then calls CrashAfterCut).
  bool Count(TVXLFaultOp Op, const std::string& FileName);
  // Counts one read of FileName: 0 to pass it, 1 to fail it, 2 to cut it
  // short.
  int32_t CountRead(const std::string& FileName);
  // Crash, then raise the crash error.
  [[noreturn]] void CrashAfterCut(const std::string& FileName);
  // The bytes a cut write of Count bytes stores.
  int32_t CutBytes(int32_t Count) const;
  // Remembered changes (power loss on).
  TChanges* Pending(const std::string& FileName);
  // Rewrites every file with pending changes, each write kept or dropped.
  void LosePower();
  void Revert(TVXLFileStream& Stream, const TChanges& Changes);

  TVXLFileManager& Inner_;
  // Serialises the changes, the counts and the plan (after a file's own
  // critical section, before the wrapped manager's).
  mutable TVXLCriticalSection FaultLock_;
  std::array<int64_t, 6> Counts_{};
  // The writes since the mark by file and offset (GetWritesAt).
  std::map<std::pair<std::string, int64_t>, int64_t> WritesAt_;
  TVXLFaultOp PlanOp_ = TVXLFaultOp::Any;
  int64_t PlanAt_ = 0;  // 0: no plan
  TVXLFaultAction PlanAction_ = TVXLFaultAction::Fail;
  int32_t PlanKeepBytes_ = -1;
  bool Fired_ = false;
  bool Crashed_ = false;
  bool PowerLoss_ = false;
  TVXLPowerLossOrder Order_ = TVXLPowerLossOrder::Random;
  uint64_t NextOrder_ = 0;
  // In order: the crash keeps the writes made before this one.
  uint64_t KeepBelow_ = 0;
  int64_t DiskFullAt_ = 0;
  int64_t ReadFaultAt_ = 0;  // 0: no read faults
  int64_t ReadFaultCount_ = 0;
  bool ReadFaultShort_ = false;
  std::string ReadFaultSuffix_;
  int64_t Reads_ = 0;
  int64_t FaultedReads_ = 0;
  int64_t DiskFullWrites_ = 0;
  std::mt19937_64 Random_;
  int64_t Dropped_ = 0;
  int64_t Kept_ = 0;
  std::map<std::string, TChanges, TNameLess> Pending_;
  // The files that hold a stream of the wrapped manager, by name.
  std::map<std::string, TVXLFaultFile*, TNameLess> Open_;
};

// A file of the fault-injecting manager: one stream of the wrapped manager
// from its first stream to its last.
class TVXLFaultFile : public TVXLFile {
 public:
  explicit TVXLFaultFile(TVXLFaultFileManager& Manager);
  ~TVXLFaultFile() override;

  int64_t GetSize() override;
  void SetSize(int64_t Value) override;
  int64_t GetCreatedOn() override;
  std::unique_ptr<TVXLFileStream> CreateStream() override;
  std::unique_ptr<TVXLFileStream> OpenStream(bool ReadOnly) override;
  void CloseStream() override;
  void Rename(const std::string& NewName) override;
  void Delete() override;
  void Flush() override;
  // The wrapped file while open (so a lock file's counters are mapped
  // through its system handle), else this one.
  const TVXLFile& GetStorageFile() const override {
    if (Inner_) return Inner_->GetFile();
    return *this;
  }
  int32_t ReadRaw(TVXLFileStream& Stream, void* Buffer, int32_t Count) override;
  int32_t WriteRaw(TVXLFileStream& Stream, const void* Buffer, int32_t Count) override;
  int64_t Seek(TVXLFileStream& Stream, int32_t Origin, int64_t Offset) override;
  bool LockRange(int64_t Offset, int64_t Length, const TVXLFileStream* Owner) override;
  bool UnlockRange(int64_t Offset, int64_t Length, const TVXLFileStream* Owner) override;

  // The wrapped manager's stream while the file is open, else nullptr.
  TVXLFileStream* GetInnerStream() const { return Inner_.get(); }

 private:
  // Takes the wrapped stream and this file's state from it.
  void Attach(std::unique_ptr<TVXLFileStream> Inner);
  // Moves the wrapped stream to Stream's position (positions per stream).
  void ToPosition(TVXLFileStream& Stream);
  void FromPosition(TVXLFileStream& Stream);

  TVXLFaultFileManager& Faults_;
  std::unique_ptr<TVXLFileStream> Inner_;
  bool PerStreamPositions_ = false;
};

}  // namespace vxl
