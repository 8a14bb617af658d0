/*
 * Runs file operations against a wrapped manager while counting them, and makes chosen ones fail
 * or end in a simulated crash. A changing operation on an open file checks for an earlier crash,
 * takes the file's critical section and then FaultLock_, and lets Count raise or ask for a cut.
 * With power loss on, writes and size changes are recorded before they reach the shared wrapped
 * stream. A cut ends in CrashAfterCut, where LosePower and Revert rebuild the files from those
 * records. Helpers lock FaultLock_ again while their callers hold it, so that lock has to be
 * re-entrant.
 */
#include "support/vxlfaultfilemgr.h"

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "foundation/vxlstring.h"

namespace vxl {

namespace {

using Guard = std::lock_guard<TVXLCriticalSection>;

const char* OpName(TVXLFaultOp Op) {
  switch (Op) {
    case TVXLFaultOp::Write: return "write";
    case TVXLFaultOp::Sync: return "sync";
    case TVXLFaultOp::Truncate: return "truncate";
    case TVXLFaultOp::Rename: return "rename";
    case TVXLFaultOp::Delete: return "delete";
    case TVXLFaultOp::Any: break;
  }
  return "operation";
}

// The enumerator's value is the index into Counts_, so the order of TVXLFaultOp and the array's
// size of six belong together. WriteRaw relies on Write being slot 0.
size_t Slot(TVXLFaultOp Op) { return static_cast<size_t>(Op); }

// Writes all of Bytes at Stream's position.
void WriteAll(TVXLFileStream& Stream, const std::vector<uint8_t>& Bytes) {
  if (!Bytes.empty()) Stream.WriteRaw(Bytes.data(), static_cast<int32_t>(Bytes.size()));
}

// Count bytes from Offset (within the file).
std::vector<uint8_t> ReadAt(TVXLFileStream& Stream, int64_t Offset, int64_t Count) {
  std::vector<uint8_t> Bytes(static_cast<size_t>(Count));
  if (Count < 1) return Bytes;
  // The wrapped stream may be shared by several streams of a file, so its position is put back
  // after the read.
  const int64_t Was = Stream.GetPosition();
  Stream.SetPosition(Offset);
  const int32_t Got = Stream.ReadRaw(Bytes.data(), static_cast<int32_t>(Count));
  // A failed read returns a negative count, which becomes an empty result; a short read shrinks
  // the result to the bytes that arrived.
  Bytes.resize(static_cast<size_t>(std::max(Got, 0)));
  Stream.SetPosition(Was);
  return Bytes;
}

// Grows the file to Size with zero bytes written out, so that no bytes the
// storage kept from before show through.
void ZeroFillTo(TVXLFileStream& Stream, int64_t Size) {
  int64_t At = Stream.GetSize();
  if (At >= Size) return;
  const std::vector<uint8_t> Zeros(65536, 0);
  Stream.SetPosition(At);
  // Works in blocks of at most 65536 bytes: growing from 100 to 70000 writes 65536 and then 4364.
  // The stream is left at the new end.
  while (At < Size) {
    const auto N = static_cast<int32_t>(std::min<int64_t>(Size - At, static_cast<int64_t>(Zeros.size())));
    Stream.WriteRaw(Zeros.data(), N);
    At += N;
  }
}

}  // namespace

// ---- TVXLFaultFileManager ----

bool TVXLFaultFileManager::TNameLess::operator()(const std::string& A, const std::string& B) const {
  // Pending_ and Open_ share this order, so two spellings that CompareText holds equal reach the
  // same entry in both maps.
  return CompareText(A, B) < 0;
}

TVXLFaultFileManager::TVXLFaultFileManager(TVXLFileManager& Inner) : Inner_(Inner) {}

TVXLFaultFileManager::~TVXLFaultFileManager() = default;

// Restarts the counters only. The plan, Fired_ and the pending changes stay, so a Fail or Cut plan
// that has already fired does not fire again after a new mark.
void TVXLFaultFileManager::Mark() {
  Guard F(FaultLock_);
  Counts_.fill(0);
  WritesAt_.clear();
  DiskFullWrites_ = 0;
  Reads_ = 0;
  FaultedReads_ = 0;
}

int64_t TVXLFaultFileManager::GetCount(TVXLFaultOp Op) const {
  Guard F(FaultLock_);
  return Counts_[Slot(Op)];
}

int64_t TVXLFaultFileManager::GetWritesAt(const std::string& FileName, int64_t Offset) const {
  Guard F(FaultLock_);
  int64_t Count = 0;
  // WritesAt_ orders its keys by plain string comparison, so one file may have entries under
  // several spellings. The scan adds them up.
  for (const auto& [At, N] : WritesAt_)
    if (At.second == Offset && CompareText(At.first, FileName) == 0) Count += N;
  return Count;
}

void TVXLFaultFileManager::FailAt(TVXLFaultOp Op, int64_t N) {
  Guard F(FaultLock_);
  PlanOp_ = Op;
  PlanAt_ = N;
  PlanAction_ = TVXLFaultAction::Fail;
  PlanKeepBytes_ = -1;
  Fired_ = false;
}

void TVXLFaultFileManager::FailFrom(TVXLFaultOp Op, int64_t N) {
  FailAt(Op, N);
  // FailAt has released the lock by now; only the action differs from the plan it stored.
  Guard F(FaultLock_);
  PlanAction_ = TVXLFaultAction::FailFrom;
}

void TVXLFaultFileManager::CutAt(TVXLFaultOp Op, int64_t N, int32_t KeepBytes) {
  Guard F(FaultLock_);
  PlanOp_ = Op;
  PlanAt_ = N;
  PlanAction_ = TVXLFaultAction::Cut;
  PlanKeepBytes_ = KeepBytes;
  Fired_ = false;
}

void TVXLFaultFileManager::ClearPlan() {
  Guard F(FaultLock_);
  PlanAt_ = 0;
  ReadFaultAt_ = 0;
  Fired_ = false;
}

bool TVXLFaultFileManager::HasFired() const {
  Guard F(FaultLock_);
  return Fired_;
}

void TVXLFaultFileManager::SetPowerLoss(bool On, uint64_t Seed, bool InOrder) {
  SetPowerLoss(On, Seed, InOrder ? TVXLPowerLossOrder::InOrder : TVXLPowerLossOrder::Random);
}

void TVXLFaultFileManager::SetPowerLoss(bool On, uint64_t Seed, TVXLPowerLossOrder Order) {
  Guard F(FaultLock_);
  PowerLoss_ = On;
  Order_ = Order;
  // Reseeding on each call makes the draws of a crash repeatable: the same seed and the same
  // pending changes give the same result.
  Random_.seed(Seed);
  if (!On) Pending_.clear();
}

bool TVXLFaultFileManager::GetPowerLoss() const {
  Guard F(FaultLock_);
  return PowerLoss_;
}

void TVXLFaultFileManager::Crash() {
  Guard F(FaultLock_);
  // A second crash must not run LosePower again, as that would reset the dropped and kept totals
  // of the first.
  if (Crashed_) return;
  Crashed_ = true;
  if (PowerLoss_) LosePower();
}

bool TVXLFaultFileManager::IsCrashed() const {
  Guard F(FaultLock_);
  return Crashed_;
}

int64_t TVXLFaultFileManager::GetPendingWrites() const {
  Guard F(FaultLock_);
  int64_t N = 0;
  for (const auto& [Name, Changes] : Pending_)
    N += std::count_if(Changes.begin(), Changes.end(), [](const TChange& C) { return C.IsWrite; });
  return N;
}

int64_t TVXLFaultFileManager::GetDroppedWrites() const {
  Guard F(FaultLock_);
  return Dropped_;
}

int64_t TVXLFaultFileManager::GetKeptWrites() const {
  Guard F(FaultLock_);
  return Kept_;
}

void TVXLFaultFileManager::SetDiskFullAt(int64_t N) {
  Guard F(FaultLock_);
  DiskFullAt_ = N;
}

int64_t TVXLFaultFileManager::GetDiskFullWrites() const {
  Guard F(FaultLock_);
  return DiskFullWrites_;
}

// Power-loss mode stays as it was set, so changes made after the reset are recorded again.
// Dropped_ and Kept_ also stay and can still be read.
void TVXLFaultFileManager::Reset() {
  Guard F(FaultLock_);
  DiskFullAt_ = 0;
  ReadFaultAt_ = 0;
  Reads_ = 0;
  FaultedReads_ = 0;
  Crashed_ = false;
  Fired_ = false;
  PlanAt_ = 0;
  Counts_.fill(0);
  Pending_.clear();
}

void TVXLFaultFileManager::FailReadsAt(int64_t N, int64_t Count, bool Short, const std::string& Suffix) {
  Guard F(FaultLock_);
  ReadFaultAt_ = N;
  ReadFaultCount_ = Count;
  ReadFaultShort_ = Short;
  ReadFaultSuffix_ = Suffix;
}

int64_t TVXLFaultFileManager::GetReads() const {
  Guard F(FaultLock_);
  return Reads_;
}

int64_t TVXLFaultFileManager::GetFaultedReads() const {
  Guard F(FaultLock_);
  return FaultedReads_;
}

int32_t TVXLFaultFileManager::CountRead(const std::string& FileName) {
  Guard F(FaultLock_);
  const size_t Length = ReadFaultSuffix_.size();
  // Reads of files whose names do not match the suffix return before the counter, so they do not
  // shift which read is the Nth.
  if (Length > 0 && (FileName.size() < Length ||
                     CompareText(FileName.substr(FileName.size() - Length), ReadFaultSuffix_) != 0))
    return 0;
  ++Reads_;
  // With N 3 and Count 2, reads 3 and 4 are faulted and read 5 passes, since 5 >= 3 + 2. A Count
  // of 0 leaves the range open at its end.
  if (ReadFaultAt_ < 1 || Reads_ < ReadFaultAt_ || (ReadFaultCount_ > 0 && Reads_ >= ReadFaultAt_ + ReadFaultCount_))
    return 0;
  ++FaultedReads_;
  return ReadFaultShort_ ? 2 : 1;
}

bool TVXLFaultFileManager::CaseSensitiveMasks() const { return Inner_.CaseSensitiveMasks(); }

int64_t TVXLFaultFileManager::GetMaxFileSize() const { return Inner_.GetMaxFileSize(); }

std::unique_ptr<TVXLFile> TVXLFaultFileManager::CreateFileObject() {
  return std::make_unique<TVXLFaultFile>(*this);
}

void TVXLFaultFileManager::FindFiles(const std::string& Mask, bool IncludeExtension, TVXLStringsList& List) {
  CheckAlive(Mask);
  Inner_.FindFiles(Mask, IncludeExtension, List);
}

bool TVXLFaultFileManager::FileExists(const std::string& FileName, bool Hidden) {
  CheckAlive(FileName);
  return Inner_.FileExists(FileName, Hidden);
}

int64_t TVXLFaultFileManager::GetFileCreatedOn(const std::string& FileName) {
  CheckAlive(FileName);
  return Inner_.GetFileCreatedOn(FileName);
}

bool TVXLFaultFileManager::DirectoryExists(const std::string& Path) {
  CheckAlive(Path);
  return Inner_.DirectoryExists(Path);
}

bool TVXLFaultFileManager::ForceDirectories(const std::string& Path) {
  CheckAlive(Path);
  return Inner_.ForceDirectories(Path);
}

// Called first by operations that must stop after a crash. The flag is copied under the lock,
// which is released before raising or going on to the wrapped manager.
void TVXLFaultFileManager::CheckAlive(const std::string& FileName) {
  bool Crashed = false;
  {
    Guard F(FaultLock_);
    Crashed = Crashed_;
  }
  if (Crashed) RaiseError(std::string(FaultCrashedMessage) + ": " + FileName);
}

bool TVXLFaultFileManager::Count(TVXLFaultOp Op, const std::string& FileName) {
  Guard F(FaultLock_);
  // Counting comes before the plan is checked, so the operation that is hit has number N itself.
  // Any has its own counter: a plan for Any at 3 hits the third operation of a write, a sync and a
  // write.
  ++Counts_[Slot(Op)];
  ++Counts_[Slot(TVXLFaultOp::Any)];
  if (PlanAt_ < 1 || (PlanOp_ != TVXLFaultOp::Any && PlanOp_ != Op)) return false;
  // FailFrom compares by threshold and ignores Fired_, so it keeps failing. The other actions need
  // the exact number and an unused plan.
  if (PlanAction_ == TVXLFaultAction::FailFrom ? Counts_[Slot(PlanOp_)] < PlanAt_
                                                : Fired_ || Counts_[Slot(PlanOp_)] != PlanAt_)
    return false;
  // Set before raising, so HasFired answers True once the failure has been caught. Callers count
  // before they touch the file, which is why a failure leaves it unchanged.
  Fired_ = true;
  if (PlanAction_ != TVXLFaultAction::Cut)
    RaiseError(std::string(FaultInjectedMessage) + ": " + OpName(Op) + " of " + FileName);
  return true;
}

// The caller must have applied and recorded its part first, because Crash rewrites the files from
// the records. OnCut then sees the files as they are after the crash, and runs while the caller
// still holds the file's critical section and FaultLock_.
void TVXLFaultFileManager::CrashAfterCut(const std::string& FileName) {
  Crash();
  if (OnCut) OnCut();
  TVXLFileManager::RaiseError(std::string(FaultCrashedMessage) + ": " + FileName);
}

int32_t TVXLFaultFileManager::CutBytes(int32_t Count) const {
  Guard F(FaultLock_);
  // By default a cut write of 7 bytes stores 3. With KeepBytes 10 it stores all 7, and with 0
  // none.
  return PlanKeepBytes_ < 0 ? Count / 2 : std::min(PlanKeepBytes_, Count);
}

TVXLFaultFileManager::TChanges* TVXLFaultFileManager::Pending(const std::string& FileName) {
  Guard F(FaultLock_);
  // Looking a name up creates its list, so an entry may be empty. The pointer stays valid while
  // the entry exists; callers hold FaultLock_ throughout its use.
  return PowerLoss_ ? &Pending_[FileName] : nullptr;
}

void TVXLFaultFileManager::LosePower() {
  Dropped_ = 0;
  Kept_ = 0;
  if (Order_ == TVXLPowerLossOrder::InOrder) {
    // High is one past the newest pending write, and stays 0 when there is none.
    uint64_t Low = NextOrder_, High = 0;
    for (const auto& [Name, Changes] : Pending_)
      for (const TChange& C : Changes)
        if (C.IsWrite) {
          Low = std::min(Low, C.Order);
          High = std::max(High, C.Order + 1);
        }
    // For pending orders 4, 5 and 6, Low is 4 and High is 7, so the draw gives 4 to 7: 4 drops
    // every write and 7 keeps them all. A single limit for all files keeps the order across them.
    KeepBelow_ = High > Low ? Low + Random_() % (High - Low + 1) : 0;
  }
  for (const auto& [Name, Changes] : Pending_) {
    // A list is empty when its only recorded write stored nothing and was taken out again.
    if (Changes.empty()) continue;
    const auto Open = Open_.find(Name);
    // An open file is rewritten through the stream it already holds, as a second open could
    // conflict with an exclusive one. A closed file is opened just for this.
    if (Open != Open_.end() && Open->second->GetInnerStream() != nullptr) {
      Revert(*Open->second->GetInnerStream(), Changes);
    } else {
      auto Stream = Inner_.OpenFile(Name, false, false, false);
      Revert(*Stream, Changes);
    }
  }
  Pending_.clear();
}

void TVXLFaultFileManager::Revert(TVXLFileStream& Stream, const TChanges& Changes) {
  // Back to the state of the last sync, change by change from the newest...
  for (auto C = Changes.rbegin(); C != Changes.rend(); ++C) {
    if (C->IsWrite) {
      Stream.SetPosition(C->Offset);
      WriteAll(Stream, C->Before);
      // A write of 20 bytes at 90 in a file of 100 has saved only 10 old bytes. They are put back,
      // and then the size goes from 110 to 100.
      if (Stream.GetSize() > C->SizeBefore) Stream.SetSize(C->SizeBefore);
    } else if (C->Offset < C->SizeBefore) {
      // Undoing a shrink needs the old length first, then the bytes that were cut off. Emptying a
      // file by creating it again is recorded the same way, with offset 0.
      Stream.SetSize(C->SizeBefore);
      Stream.SetPosition(C->Offset);
      WriteAll(Stream, C->Before);
    } else {
      Stream.SetSize(C->SizeBefore);
    }
  }
  // ...then forward again, each write kept or dropped.
  for (const TChange& C : Changes) {
    if (!C.IsWrite) {
      // Dropped writes can turn a shrink into growth. If a write from 100 to 200 is lost and the
      // file was then cut to 150, it now grows from 100 to 150, filled with zeros.
      if (C.Offset > Stream.GetSize())
        ZeroFillTo(Stream, C.Offset);
      else
        Stream.SetSize(C.Offset);
      continue;
    }
    // Random_ is used here only in random order, one draw for each write. The other orders decide
    // without drawing.
    const bool Drop = Order_ == TVXLPowerLossOrder::SizesFirst || (Order_ == TVXLPowerLossOrder::InOrder
                                                                     ? C.Order >= KeepBelow_
                                                                     : (Random_() & 1) == 0);
    if (Drop) {
      ++Dropped_;
      continue;
    }
    ++Kept_;
    // A kept write may start past the end when an earlier one was dropped; the gap is filled with
    // zeros first.
    ZeroFillTo(Stream, C.Offset);
    Stream.SetPosition(C.Offset);
    WriteAll(Stream, C.Data);
  }
}

// ---- TVXLFaultFile ----

TVXLFaultFile::TVXLFaultFile(TVXLFaultFileManager& Manager) : TVXLFile(Manager), Faults_(Manager) {}

TVXLFaultFile::~TVXLFaultFile() {
  if (Inner_ == nullptr) return;
  Guard F(Faults_.FaultLock_);
  const auto Entry = Faults_.Open_.find(Name_);
  // LosePower follows the pointers in Open_, so this object must leave the map before it goes. An
  // entry that belongs to another object of the same name is left alone.
  if (Entry != Faults_.Open_.end() && Entry->second == this) Faults_.Open_.erase(Entry);
  Inner_.reset();
}

// Name_ must be set already, as it becomes the key in Open_. The open flags are taken from the
// wrapped stream, so they show how the file was really opened.
void TVXLFaultFile::Attach(std::unique_ptr<TVXLFileStream> Inner) {
  Inner_ = std::move(Inner);
  Exclusive_ = Inner_->GetExclusive();
  OpenReadOnly_ = Inner_->IsReadOnly();
  ReadOnlyOnDisk_ = Inner_->GetFile().GetReadOnlyOnDisk();
  PerStreamPositions_ = Faults_.Inner_.IsInMemory();
  Guard F(Faults_.FaultLock_);
  Faults_.Open_[Name_] = this;
}

void TVXLFaultFile::ToPosition(TVXLFileStream& Stream) {
  // Over an in-memory manager, each stream's own position is loaded into the shared wrapped stream
  // before use and stored back by FromPosition. Otherwise the wrapped position is the common one
  // and both do nothing.
  if (PerStreamPositions_) Inner_->SetPosition(StreamPosition(Stream));
}

void TVXLFaultFile::FromPosition(TVXLFileStream& Stream) {
  if (PerStreamPositions_) StreamPosition(Stream) = Inner_->GetPosition();
}

int64_t TVXLFaultFile::GetSize() {
  Faults_.CheckAlive(Name_);
  Guard G(CriticalSection_);
  return Inner_ != nullptr ? Inner_->GetSize() : TVXLFile::GetSize();
}

void TVXLFaultFile::SetSize(int64_t Value) {
  Faults_.CheckAlive(Name_);
  Guard G(CriticalSection_);
  if (Inner_ == nullptr || Value < 0) {
    // A negative size is refused by the wrapped file, uncounted.
    if (Inner_ != nullptr) Inner_->SetSize(Value);
    TVXLFile::SetSize(Value);
    return;
  }
  Guard F(Faults_.FaultLock_);
  // An injected failure raises here, before anything is recorded or changed.
  const bool Cut = Faults_.Count(TVXLFaultOp::Truncate, Name_);
  if (TVXLFaultFileManager::TChanges* Pending = Faults_.Pending(Name_)) {
    TVXLFaultFileManager::TChange Change;
    Change.Offset = Value;
    Change.SizeBefore = Inner_->GetSize();
    // The bytes about to be cut off must be read before the wrapped file shrinks, or a crash could
    // not restore them.
    if (Value < Change.SizeBefore) Change.Before = ReadAt(*Inner_, Value, Change.SizeBefore - Value);
    Pending->push_back(std::move(Change));
  }
  Inner_->SetSize(Value);
  if (Cut) Faults_.CrashAfterCut(Name_);
}

int64_t TVXLFaultFile::GetCreatedOn() {
  Faults_.CheckAlive(Name_);
  Guard G(CriticalSection_);
  return Inner_ != nullptr ? Inner_->GetCreatedOn() : Faults_.Inner_.GetFileCreatedOn(Name_);
}

std::unique_ptr<TVXLFileStream> TVXLFaultFile::CreateStream() {
  Faults_.CheckAlive(Name_);
  Guard G(CriticalSection_);
  Guard F(Faults_.FaultLock_);
  TVXLFileManager& Inner = Faults_.Inner_;
  bool Cut = false;
  // Creating a file that exists empties it: a truncate.
  if (Inner.FileExists(Name_, Hidden_)) {
    Cut = Faults_.Count(TVXLFaultOp::Truncate, Name_);
    if (TVXLFaultFileManager::TChanges* Pending = Faults_.Pending(Name_)) {
      // This read-only stream closes at the end of the block, before CreateFile opens the same
      // name.
      auto Old = Inner.OpenFile(Name_, false, true, Hidden_);
      TVXLFaultFileManager::TChange Change;
      Change.SizeBefore = Old->GetSize();
      Change.Before = ReadAt(*Old, 0, Change.SizeBefore);
      Pending->push_back(std::move(Change));
    }
  }
  Attach(Inner.CreateFile(Name_, Exclusive_, Temporary_, Hidden_));
  if (Cut) {
    // The caller gets no stream to close after a cut, so the wrapped one is released here.
    // LosePower then opens the file by name.
    Faults_.Open_.erase(Name_);
    Inner_.reset();
    Faults_.CrashAfterCut(Name_);
  }
  return TVXLFile::CreateStream();
}

std::unique_ptr<TVXLFileStream> TVXLFaultFile::OpenStream(bool ReadOnly) {
  Faults_.CheckAlive(Name_);
  Guard G(CriticalSection_);
  // The wrapped stream can write whenever the file can: a later stream of
  // this file may need to.
  if (Inner_ == nullptr) Attach(Faults_.Inner_.OpenFile(Name_, Exclusive_, false, Hidden_));
  return TVXLFile::OpenStream(ReadOnly);
}

// Makes no crash check, so that streams can be freed after a crash. The pending changes stay,
// because closing is not a sync.
void TVXLFaultFile::CloseStream() {
  Guard G(CriticalSection_);
  TVXLFile::CloseStream();
  // The wrapped stream is shared and goes only when the base class counts no more open streams.
  if (OpenCount_ > 0 || Inner_ == nullptr) return;
  Guard F(Faults_.FaultLock_);
  Faults_.Open_.erase(Name_);
  Inner_.reset();
}

void TVXLFaultFile::Rename(const std::string& NewName) {
  Faults_.CheckAlive(Name_);
  Guard G(CriticalSection_);
  Guard F(Faults_.FaultLock_);
  const bool Cut = Faults_.Count(TVXLFaultOp::Rename, Name_);
  // The wrapped rename comes first: if it raises, the pending changes stay under the old name.
  Faults_.Inner_.RenameFile(Name_, NewName);
  // Moves the unsynced changes to the new name, so a later crash, including a cut of this rename,
  // finds the file where it now is.
  auto Moving = Faults_.Pending_.extract(Name_);
  if (!Moving.empty()) {
    Moving.key() = NewName;
    Faults_.Pending_.insert(std::move(Moving));
  }
  TVXLFile::Rename(NewName);
  if (Cut) Faults_.CrashAfterCut(NewName);
}

void TVXLFaultFile::Delete() {
  // A temporary file is deleted by the wrapped manager when its last stream
  // closes; that is not the caller's delete.
  if (Temporary_) {
    Guard F(Faults_.FaultLock_);
    Faults_.Pending_.erase(Name_);
    return;
  }
  Faults_.CheckAlive(Name_);
  Guard G(CriticalSection_);
  Guard F(Faults_.FaultLock_);
  const bool Cut = Faults_.Count(TVXLFaultOp::Delete, Name_);
  Faults_.Inner_.DeleteFile(Name_);
  // The records go before a possible crash, since LosePower would otherwise try to open the
  // deleted file.
  Faults_.Pending_.erase(Name_);
  if (Cut) Faults_.CrashAfterCut(Name_);
}

void TVXLFaultFile::Flush() {
  Faults_.CheckAlive(Name_);
  Guard G(CriticalSection_);
  if (Inner_ == nullptr) return;
  Guard F(Faults_.FaultLock_);
  // A cut sync ends before the wrapped flush and before the records are erased, so the unsynced
  // writes are still open to loss.
  if (Faults_.Count(TVXLFaultOp::Sync, Name_)) Faults_.CrashAfterCut(Name_);
  Inner_->Flush();
  // Reached only when the wrapped flush did not raise; after a failed one the changes remain
  // pending.
  Faults_.Pending_.erase(Name_);
}

int32_t TVXLFaultFile::ReadRaw(TVXLFileStream& Stream, void* Buffer, int32_t Count) {
  Faults_.CheckAlive(Name_);
  Guard G(CriticalSection_);
  if (Inner_ == nullptr) return TVXLFile::ReadRaw(Stream, Buffer, Count);
  if (Count > 0) {
    const int32_t Fault = Faults_.CountRead(Name_);
    if (Fault == 1) {
      errno = EIO;
      return -1;
    }
    // Half of 7 is 3, and a read of one byte becomes 0, which returns at once without moving the
    // position.
    if (Fault == 2) Count /= 2;
    if (Count == 0) return 0;
  }
  ToPosition(Stream);
  const int32_t Got = Inner_->ReadRaw(Buffer, Count);
  FromPosition(Stream);
  return Got;
}

int32_t TVXLFaultFile::WriteRaw(TVXLFileStream& Stream, const void* Buffer, int32_t Count) {
  Faults_.CheckAlive(Name_);
  Guard G(CriticalSection_);
  if (Inner_ == nullptr) return TVXLFile::WriteRaw(Stream, Buffer, Count);
  if (Count < 1) return 0;
  Guard F(Faults_.FaultLock_);
  const bool Cut = Faults_.Count(TVXLFaultOp::Write, Name_);
  const int32_t N = Cut ? Faults_.CutBytes(Count) : Count;
  ToPosition(Stream);
  // Keyed by the position this stream writes at, hence after ToPosition. A write refused for lack
  // of space is included; one failed by the plan has already raised.
  ++Faults_.WritesAt_[{Name_, Inner_->GetPosition()}];
  // Counts_[0] already includes this write. In a file of 100 bytes, 10 bytes at 90 pass and 11 are
  // refused. A cut takes precedence over a full disk.
  if (Faults_.DiskFullAt_ > 0 && Faults_.Counts_[0] >= Faults_.DiskFullAt_ && !Cut &&
      Inner_->GetPosition() + Count > Inner_->GetSize()) {
    ++Faults_.DiskFullWrites_;
    errno = ENOSPC;
    FromPosition(Stream);
    return -1;
  }
  TVXLFaultFileManager::TChanges* Pending = Faults_.Pending(Name_);
  if (Pending != nullptr && N > 0) {
    TVXLFaultFileManager::TChange Change;
    Change.IsWrite = true;
    Change.Offset = Inner_->GetPosition();
    Change.SizeBefore = Inner_->GetSize();
    // Only bytes inside the old file can be overwritten, so a write that starts at or past the end
    // saves none.
    if (Change.Offset >= 0 && Change.Offset < Change.SizeBefore)
      Change.Before = ReadAt(*Inner_, Change.Offset, std::min<int64_t>(N, Change.SizeBefore - Change.Offset));
    const auto* Bytes = static_cast<const uint8_t*>(Buffer);
    Change.Data.assign(Bytes, Bytes + N);
    // The number runs over all files, which lets the in-order mode compare writes to different
    // ones.
    Change.Order = Faults_.NextOrder_++;
    Pending->push_back(std::move(Change));
  }
  const int32_t Written = N > 0 ? Inner_->WriteRaw(Buffer, N) : 0;
  if (Pending != nullptr && N > 0) {
    // The record must match what was stored: a write that stored nothing is removed, and a short
    // one keeps only the bytes written.
    if (Written < 1)
      Pending->pop_back();
    else
      Pending->back().Data.resize(static_cast<size_t>(Written));
  }
  // The position is saved before the crash, because Revert moves the wrapped stream.
  FromPosition(Stream);
  if (Cut) Faults_.CrashAfterCut(Name_);
  return Written;
}

int64_t TVXLFaultFile::Seek(TVXLFileStream& Stream, int32_t Origin, int64_t Offset) {
  Faults_.CheckAlive(Name_);
  Guard G(CriticalSection_);
  if (Inner_ == nullptr || PerStreamPositions_) return TVXLFile::Seek(Stream, Origin, Offset);
  return Inner_->Seek(Offset, Origin);
}

bool TVXLFaultFile::LockRange(int64_t Offset, int64_t Length, const TVXLFileStream* Owner) {
  Faults_.CheckAlive(Name_);
  Guard G(CriticalSection_);
  if (!TVXLFile::LockRange(Offset, Length, Owner)) return false;
  if (Inner_ != nullptr && !Inner_->SetRangeLock(true, Offset, Length)) {
    // The wrapped file refused the range, so the lock just taken in this file is given back and
    // both agree again.
    TVXLFile::UnlockRange(Offset, Length, Owner);
    return false;
  }
  return true;
}

bool TVXLFaultFile::UnlockRange(int64_t Offset, int64_t Length, const TVXLFileStream* Owner) {
  // Never raises, even after a crash: a crashed process's locks go with it.
  Guard G(CriticalSection_);
  // The wrapped stream is shared, so ownership is checked here first. Otherwise one stream could
  // release a range that another stream holds.
  if (LockAt(Offset, Owner) == nullptr) return false;
  if (Inner_ != nullptr) Inner_->SetRangeLock(false, Offset, Length);
  return TVXLFile::UnlockRange(Offset, Length, Owner);
}

}  // namespace vxl
