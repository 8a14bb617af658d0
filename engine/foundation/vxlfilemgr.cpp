/*
 * Keeps a table of files sorted by name and hands out streams on them. A stream passes its reads,
 * writes, seeks and range locks to its file, whose code here tracks sizes, positions and locks but
 * moves no bytes. Closing a stream goes back through the manager, which may drop the file from the
 * table. When all streams of a file sleep it stops sharing itself, and one that cannot resume is
 * detached until its last stream closes. Where both critical sections are held, the manager's
 * comes before the file's, and a thread may enter one it already holds.
 */
#include "foundation/vxlfilemgr.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <algorithm>
#include <limits>
#include <mutex>

#include "foundation/vxldatetime.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlfinally.h"
#include "foundation/vxlpattern.h"
#include "foundation/vxlstring.h"
#include "foundation/vxlstringlist.h"
#include "foundation/vxlthread.h"

namespace vxl {

namespace {

// Binary search of a sorted table by Compare(item) (the item against the key:
// -1, 0 or 1). Index is the match, or where the key would be inserted.
template <typename TTable, typename TCompare>
bool SearchSorted(const TTable& Table, int32_t& Index, TCompare Compare) {
  int32_t Low = 0;
  int32_t High = static_cast<int32_t>(Table.size()) - 1;
  while (Low <= High) {
    // With keys 10, 20, 30 and the key 25, Mid is 1, then 2, and the search ends with Low at 2,
    // the place before 30. An empty table starts with High at -1 and gives Index 0.
    const int32_t Mid = Low + (High - Low) / 2;
    const int32_t C = Compare(Table[static_cast<size_t>(Mid)]);
    if (C == 0) {
      Index = Mid;
      return true;
    }
    if (C < 0)
      Low = Mid + 1;
    else
      High = Mid - 1;
  }
  Index = Low;
  return false;
}

}  // namespace

namespace {

using Guard = std::lock_guard<TVXLCriticalSection>;

constexpr size_t InitialLockCapacity = 2048;
constexpr size_t LockCapacityStep = 1024;
constexpr size_t InitialFileCapacity = 512;
// The file table grows by this fixed step, while the lock list doubles and uses its own step only
// as a minimum.
constexpr size_t FileCapacityStep = 128;

// Position of the last C in S, or npos.
size_t LastOf(const std::string& S, char C) { return S.rfind(C); }

// Count cut to what Buffer holds from Offset on; 0 for an Offset outside it.
int32_t ClipToBuffer(size_t BufferSize, int32_t Offset, int32_t Count) {
  // An Offset equal to the size passes and leaves no room. With a buffer of 10 bytes, an Offset of
  // 8 and a Count of 5, the result is 2.
  if (Count < 1 || Offset < 0 || static_cast<size_t>(Offset) > BufferSize) return 0;
  const size_t Room = BufferSize - static_cast<size_t>(Offset);
  return static_cast<size_t>(Count) > Room ? static_cast<int32_t>(Room) : Count;
}

// The safety net behind a raiser that a subclass overrode without raising:
// the caller still gets a file-manager error about Subject.
[[noreturn]] void RaiserReturned(const std::string& Subject) {
  RaiseVXLError(600, "File manager error (%s)", {Subject});
}

}  // namespace

// ---- Path routines ----

void RaiseWriteError(const std::string& FileName, int SystemError) {
  // A full disk, a used-up quota and a file size limit share one code, so a caller can tell them
  // from other write failures by the code alone.
  if (SystemError == ENOSPC || SystemError == EDQUOT)
    RaiseVXLError(DiskFullErrorCode, "The disk is full: cannot write to the file %s", {FileName});
  if (SystemError == EFBIG)
    RaiseVXLError(DiskFullErrorCode, "The file size limit is reached: cannot write to the file %s", {FileName});
  std::string Detail = FormatVXLMessage("Cannot write to the file %s", {FileName});
  // Zero means that no system error is known, so the message ends at the file name.
  if (SystemError != 0) Detail += ": " + SystemErrorMessage(SystemError);
  RaiseVXLError(600, "File manager error (%s)", {Detail});
}

void RaiseReadError(const std::string& FileName, int SystemError) {
  std::string Detail = FormatVXLMessage("Cannot read the file %s", {FileName});
  // Unlike a write error, a read error without a system code is shown as EIO, so the message has a
  // system text in either case.
  Detail += ": " + SystemErrorMessage(SystemError != 0 ? SystemError : EIO);
  RaiseVXLError(600, "File manager error (%s)", {Detail});
}

void RaiseShortRead(const std::string& FileName, int64_t Offset, int32_t Wanted, int32_t Got) {
  const std::string Detail =
      FormatVXLMessage("Cannot read the file %s: the file ends after %s of the %s bytes at %s",
                       {FileName, std::to_string(Got), std::to_string(Wanted), std::to_string(Offset)});
  RaiseVXLError(600, "File manager error (%s)", {Detail});
}

// The delimiter itself is dropped. A path without one comes back whole, not empty.
std::string ExtractFileDir(const std::string& Path) {
  const size_t P = LastOf(Path, PathDelimiter);
  return P == std::string::npos ? Path : Path.substr(0, P);
}

std::string ExtractFileName(const std::string& Path) {
  const size_t P = LastOf(Path, PathDelimiter);
  return P == std::string::npos ? Path : Path.substr(P + 1);
}

// The result starts with the dot: "a.b.dat" gives ".dat", and a name without a dot gives an empty
// string.
std::string ExtractFileExtension(const std::string& FileName) {
  const size_t P = LastOf(FileName, '.');
  return P == std::string::npos ? std::string() : FileName.substr(P);
}

std::string StripFileExtension(const std::string& FileName, const std::string& Extension) {
  const size_t Dot = LastOf(FileName, '.');
  if (Dot == std::string::npos) return FileName;
  const size_t Slash = LastOf(FileName, PathDelimiter);
  // A dot before the last delimiter belongs to a directory, so a file without an extension below a
  // directory "v1.2" stays as it is.
  if (Slash != std::string::npos && Slash > Dot) return FileName;
  // An empty Extension strips whatever follows the last dot; otherwise only a matching extension
  // goes.
  if (Extension.empty() || SameText(FileName.substr(Dot), Extension)) return FileName.substr(0, Dot);
  return FileName;
}

// NewExt has to bring its own dot. A name without an extension is returned unchanged, so nothing
// is appended here.
std::string ChangeFileExtension(const std::string& FileName, const std::string& NewExt) {
  const size_t Dot = LastOf(FileName, '.');
  return Dot == std::string::npos ? FileName : FileName.substr(0, Dot) + NewExt;
}

// Appends where ChangeFileExtension would not: with OldExt ".dat" and NewExt ".bak", "orders.dat"
// becomes "orders.bak", but "orders.v2" becomes "orders.v2.bak". An empty OldExt leads to
// appending as well.
std::string ReplaceFileExtension(const std::string& FileName, const std::string& OldExt,
                                 const std::string& NewExt) {
  const std::string Trimmed = TrimText(FileName);
  if (!OldExt.empty() && SameText(ExtractFileExtension(FileName), OldExt))
    return ChangeFileExtension(Trimmed, NewExt);
  return Trimmed + NewExt;
}

std::string IncludeTrailingBackslash(const std::string& Path) {
  std::string Result = TrimText(Path);
  // An empty path stays empty; a delimiter added to it would turn it into the root directory.
  if (!Result.empty() && Result.back() != PathDelimiter) Result += PathDelimiter;
  return Result;
}

std::string ExcludeTrailingBackslash(const std::string& Path) {
  std::string Result = TrimText(Path);
  // Only one delimiter is taken off, and a path made of nothing else becomes empty.
  if (!Result.empty() && Result.back() == PathDelimiter) Result.pop_back();
  return Result;
}

// ---- TVXLFile ----

TVXLFile::TVXLFile(TVXLFileManager& Manager) : Manager_(Manager), CreatedOn_(VXLClock().Now(false)) {
  Locks_.reserve(InitialLockCapacity);
}

TVXLFile::~TVXLFile() = default;

int64_t TVXLFile::GetSize() {
  Guard G(CriticalSection_);
  return Size_;
}

void TVXLFile::SetSize(int64_t Value) {
  if (Value < 0) throw EVXLPlatformError(std::strerror(EINVAL));
  Guard G(CriticalSection_);
  Size_ = Value;
}

int64_t TVXLFile::GetCreatedOn() {
  Guard G(CriticalSection_);
  return CreatedOn_;
}

std::unique_ptr<TVXLFileStream> TVXLFile::NewStream(bool ReadOnly) {
  return std::make_unique<TVXLFileStream>(*this, ReadOnly);
}

int64_t& TVXLFile::StreamPosition(TVXLFileStream& Stream) { return Stream.Position_; }

std::unique_ptr<TVXLFileStream> TVXLFile::CreateStream() {
  Guard G(CriticalSection_);
  // The stream is made before the count and size change, so a failure here leaves both as they
  // were.
  auto Stream = NewStream(false);
  ++OpenCount_;
  Size_ = 0;
  return Stream;
}

std::unique_ptr<TVXLFileStream> TVXLFile::OpenStream(bool ReadOnly) {
  Guard G(CriticalSection_);
  // A file that is read-only itself overrides the caller's wish to write.
  auto Stream = NewStream(ReadOnly || IsReadOnly());
  ++OpenCount_;
  return Stream;
}

void TVXLFile::CloseStream() {
  Guard G(CriticalSection_);
  if (OpenCount_ > 0) --OpenCount_;
}

void TVXLFile::Rename(const std::string& NewName) {
  Guard G(CriticalSection_);
  Name_ = NewName;
}

// There is no storage behind the file at this level, so neither deleting nor flushing has anything
// to do.
void TVXLFile::Delete() {}

void TVXLFile::Flush() {}

int32_t TVXLFile::Read(TVXLFileStream& Stream, TVXLBytes& Buffer, int32_t Offset, int32_t Count) {
  // A clipped count of 0 goes on with a null pointer, so ReadRaw has to test Count before it
  // touches the buffer. The same holds for Write and WriteRaw.
  const int32_t N = ClipToBuffer(Buffer.size(), Offset, Count);
  return ReadRaw(Stream, N > 0 ? Buffer.data() + Offset : nullptr, N);
}

// Only moves the position and reports how many bytes lie there; the buffer is not filled. With a
// size of 100 and the position at 90, a Count of 20 returns 10 and leaves the position at 100.
int32_t TVXLFile::ReadRaw(TVXLFileStream& Stream, void*, int32_t Count) {
  Guard G(CriticalSection_);
  int64_t& Position = Stream.Position_;
  if (Count < 1 || Position < 0 || Position >= Size_) return 0;
  const int64_t Remaining = Size_ - Position;
  const int32_t N = Count <= Remaining ? Count : static_cast<int32_t>(Remaining);
  Position += N;
  return N;
}

int32_t TVXLFile::Write(TVXLFileStream& Stream, const TVXLBytes& Buffer, int32_t Offset, int32_t Count) {
  const int32_t N = ClipToBuffer(Buffer.size(), Offset, Count);
  return WriteRaw(Stream, N > 0 ? Buffer.data() + Offset : nullptr, N);
}

int32_t TVXLFile::WriteRaw(TVXLFileStream& Stream, const void*, int32_t Count) {
  Guard G(CriticalSection_);
  int64_t& Position = Stream.Position_;
  if (Count < 1) return 0;
  // Seek can leave a negative position, which is refused with -1 here, as is an end past the
  // 64-bit range. A Count below 1 is no failure and gives 0.
  if (Position < 0 || Position > std::numeric_limits<int64_t>::max() - Count) return -1;
  Position += Count;
  // Writing beyond the end takes the gap into the size: 10 bytes at position 150 of a 100-byte
  // file make it 160.
  if (Position > Size_) Size_ = Position;
  return Count;
}

int64_t TVXLFile::Seek(TVXLFileStream& Stream, int32_t Origin, int64_t Offset) {
  Guard G(CriticalSection_);
  int64_t& Position = Stream.Position_;
  // Not clamped; a sum past the 64-bit range wraps instead of overflowing.
  const auto Add = [](int64_t A, int64_t B) {
    return static_cast<int64_t>(static_cast<uint64_t>(A) + static_cast<uint64_t>(B));
  };
  // An unknown Origin leaves the position alone and returns it. From the end of a 100-byte file,
  // an Offset of -10 leads to 90.
  switch (Origin) {
    case SeekFromStart: Position = Offset; break;
    case SeekFromCurrent: Position = Add(Position, Offset); break;
    case SeekFromEnd: Position = Add(GetSize(), Offset); break;
    default: break;
  }
  return Position;
}

// On a miss Index is still useful: it is the place where LockRange and InsertLock put a new range
// to keep the list sorted.
bool TVXLFile::FindLock(int64_t Offset, int32_t& Index) const {
  return SearchSorted(Locks_, Index, [Offset](const TVXLFileLock& L) { return L.CompareOffset(Offset); });
}

// The result points into Locks_, so the next insert or removal can invalidate it. No critical
// section is entered here; the caller must hold it for as long as the pointer is used.
const TVXLFileLock* TVXLFile::LockAt(int64_t Offset, const TVXLFileStream* Owner) const {
  int32_t Index = 0;
  if (!FindLock(Offset, Index)) return nullptr;
  const TVXLFileLock& Found = Locks_[static_cast<size_t>(Index)];
  return Found.Owner == Owner ? &Found : nullptr;
}

bool TVXLFile::LockRange(int64_t Offset, int64_t Length, const TVXLFileStream* Owner) {
  // The test is turned round so that it cannot overflow itself: at the highest offset a Length of
  // 1 is accepted and a Length of 2 is refused.
  if (Offset < 0 || Length < 1 || Offset > std::numeric_limits<int64_t>::max() - (Length - 1)) return false;
  Guard G(CriticalSection_);
  const int64_t LastByte = Offset + (Length - 1);
  int32_t Index = 0;
  if (FindLock(Offset, Index)) return false;
  const auto At = static_cast<size_t>(Index);
  // In a sorted list without overlaps only the two neighbours can collide. With 10..19 and 30..39
  // held, 10 bytes at 20 end at 29 and fit, while 11 bytes reach 30 and are refused. The owner is
  // not compared, so a stream also collides with its own ranges.
  if (At > 0 && Locks_[At - 1].LastByte >= Offset) return false;
  if (At < Locks_.size() && Locks_[At].Offset <= LastByte) return false;
  // Doubling: a transaction holding a lock byte for each of a million new
  // rows must not copy the whole list every LockCapacityStep locks.
  if (Locks_.size() == Locks_.capacity()) Locks_.reserve(std::max(Locks_.capacity() * 2, LockCapacityStep));
  Locks_.insert(Locks_.begin() + Index, TVXLFileLock{Offset, LastByte, Length, Owner});
  return true;
}

// Makes no overlap test. The caller must hold the critical section and know the range to be free,
// or the searches by last byte stop working.
void TVXLFile::InsertLock(int64_t Offset, int64_t Length, const TVXLFileStream* Owner) {
  int32_t Index = 0;
  FindLock(Offset, Index);
  if (Locks_.size() == Locks_.capacity()) Locks_.reserve(std::max(Locks_.capacity() * 2, LockCapacityStep));
  Locks_.insert(Locks_.begin() + Index, TVXLFileLock{Offset, Offset + (Length - 1), Length, Owner});
}

bool TVXLFile::AnyLockIn(int64_t First, int64_t Last) const {
  // Sorted without overlaps, the last bytes ascend too.
  auto It = std::lower_bound(Locks_.begin(), Locks_.end(), First,
                             [](const TVXLFileLock& L, int64_t P) { return L.LastByte < P; });
  // The entry found is the first that ends at or after First, so it alone decides. Both bounds are
  // inclusive, and the owner plays no part.
  return It != Locks_.end() && It->Offset <= Last;
}

// Collects the gaps between the listed ranges as pairs of first and last byte. With 10..19 and
// 30..39 listed, asking for 5..35 gives 5..9 and 20..29.
void TVXLFile::AppendUnlisted(int64_t First, int64_t Last, std::vector<std::pair<int64_t, int64_t>>& Parts) const {
  auto It = std::lower_bound(Locks_.begin(), Locks_.end(), First,
                             [](const TVXLFileLock& L, int64_t P) { return L.LastByte < P; });
  int64_t Pos = First;
  for (; It != Locks_.end() && It->Offset <= Last && Pos <= Last; ++It) {
    if (It->Offset > Pos) Parts.emplace_back(Pos, It->Offset - 1);
    // Leaving here also keeps the addition below from overflowing, since LastByte is then smaller
    // than Last.
    if (It->LastByte >= Last) return;
    Pos = It->LastByte + 1;
  }
  if (Pos <= Last) Parts.emplace_back(Pos, Last);
}

void TVXLFile::TakeFreeRange(int64_t First, int64_t Last, const TVXLFileStream* Owner,
                             std::vector<std::pair<int64_t, int64_t>>& Taken) {
  InsertLock(First, Last - First + 1, Owner);
  // Taken holds offset and length, unlike the first and last bytes that AppendUnlisted delivers.
  Taken.emplace_back(First, Last - First + 1);
}

// Locks what is free in the range and steps over what is held, whoever holds it. With 10..19 held,
// 20 bytes at 5 cover 5..24 and add the pairs (5, 5) and (20, 5) to Taken. Taken is added to, not
// cleared, so the caller can release exactly what was won.
void TVXLFile::LockFreeRanges(int64_t Offset, int64_t Length, const TVXLFileStream* Owner,
                              std::vector<std::pair<int64_t, int64_t>>& Taken) {
  if (Offset < 0 || Length < 1 || Offset > std::numeric_limits<int64_t>::max() - (Length - 1)) return;
  Guard G(CriticalSection_);
  const int64_t Last = Offset + (Length - 1);
  int64_t Pos = Offset;
  // The list is sorted and without overlaps, so the last bytes ascend too:
  // the first range that reaches Pos is found by bisection.
  auto It = std::lower_bound(Locks_.begin(), Locks_.end(), Pos,
                             [](const TVXLFileLock& L, int64_t P) { return L.LastByte < P; });
  size_t Index = static_cast<size_t>(It - Locks_.begin());
  while (Pos <= Last) {
    // Pos lies inside a held range, so the walk goes on behind it, or ends when that range covers
    // the rest.
    if (Index < Locks_.size() && Locks_[Index].Offset <= Pos) {
      if (Locks_[Index].LastByte >= Last) break;
      Pos = Locks_[Index].LastByte + 1;
      ++Index;
      continue;
    }
    const bool HeldAhead = Index < Locks_.size() && Locks_[Index].Offset <= Last;
    // The gap ends just before the next held range or, when none begins within the request, at its
    // last byte.
    const int64_t GapEnd = HeldAhead ? Locks_[Index].Offset - 1 : Last;
    const size_t Before = Locks_.size();
    TakeFreeRange(Pos, GapEnd, Owner, Taken);
    // Whatever was listed lies in the gap, before the range at Index.
    Index += Locks_.size() - Before;
    if (!HeldAhead) break;
    Pos = GapEnd + 1;
  }
}

// A lock is found by its offset and owner, and the length is not looked at: the entry goes as a
// whole, so part of a range cannot be released.
bool TVXLFile::UnlockRange(int64_t Offset, int64_t, const TVXLFileStream* Owner) {
  Guard G(CriticalSection_);
  int32_t Index = 0;
  if (!FindLock(Offset, Index) || Locks_[static_cast<size_t>(Index)].Owner != Owner) return false;
  Locks_.erase(Locks_.begin() + Index);
  NoteRelease();
  return true;
}

uint64_t TVXLFile::ReleaseSequence() {
  std::lock_guard<std::mutex> L(WaitMutex_);
  return Releases_;
}

// Returns true once the release count differs from Sequence, and false at the deadline or at a
// stop request without a release.
bool TVXLFile::WaitForRelease(uint64_t Sequence, TWaitClock::time_point Deadline, const std::atomic<bool>* Stop) {
  std::unique_lock<std::mutex> L(WaitMutex_);
  auto Released = [&] { return Releases_ != Sequence; };
  if (Stop == nullptr) return WaitChanged_.wait_until(L, Deadline, Released);
  // Nothing wakes the sleeper at a stop request: it looks between naps.
  for (;;) {
    // A release that was already counted still wins over the stop request, so the caller learns of
    // it.
    if (Stop->load(std::memory_order_acquire)) return Released();
    // A nap never runs past the deadline, so the last one may be shorter than StopPollInterval.
    const TWaitClock::time_point Nap = std::min(Deadline, TWaitClock::now() + StopPollInterval);
    if (WaitChanged_.wait_until(L, Nap, Released)) return true;
    if (Nap >= Deadline) return false;
  }
}

void TVXLFile::NoteRelease() {
  // Without sleepers a release costs one atomic read.
  if (Waiters_.load() == 0) return;
  {
    // The count changes under the mutex that sleepers hold while they test it. Otherwise the
    // notification could fall between a sleeper's test and its sleep and be lost.
    std::lock_guard<std::mutex> L(WaitMutex_);
    ++Releases_;
  }
  WaitChanged_.notify_all();
}

bool TVXLFile::LockRangeWait(int64_t Offset, int64_t Length, const TVXLFileStream* Owner,
                             TWaitClock::time_point Deadline, const std::atomic<bool>* Stop) {
  if (Offset < 0 || Length < 1 || Offset > std::numeric_limits<int64_t>::max() - (Length - 1)) return false;
  // This has to stand before the first ReleaseSequence: NoteRelease counts nothing while Waiters_
  // is zero, and a release would then go unseen.
  TWaiter Counted(*this);
  for (;;) {
    // The count is read before the attempt. If it is 7, the attempt fails and the holder then lets
    // go, the count becomes 8 and the wait returns at once; read after the attempt, it would
    // already be 8 and the release would be slept through.
    const uint64_t Sequence = ReleaseSequence();
    if (LockRange(Offset, Length, Owner)) return true;
    // After a timeout or a stop request the range is tried once more, so a range that came free at
    // the last moment is still taken.
    if (!WaitForRelease(Sequence, Deadline, Stop)) return LockRange(Offset, Length, Owner);
  }
}

void TVXLFile::ReleaseLocks(const TVXLFileStream* Owner) {
  Guard G(CriticalSection_);
  // From the end, so that each removal leaves the entries still to visit in
  // place.
  for (size_t I = Locks_.size(); I-- > 0;)
    if (Locks_[I].Owner == Owner) UnlockRange(Locks_[I].Offset, Locks_[I].Length, Owner);
  // A range the storage would not release stays held there until the file
  // closes, but no entry may keep the address of a stream that is gone.
  std::erase_if(Locks_, [Owner](const TVXLFileLock& L) { return L.Owner == Owner; });
  // Entries dropped by the line above did not pass through UnlockRange's own notice, so waiting
  // streams are told here.
  NoteRelease();
}

// FindFile searches by this comparison, so it also sets the order of the manager's table. An order
// that differs between calls would make files impossible to find.
int32_t TVXLFile::CompareName(const std::string& AName) const { return CompareText(Name_, AName); }

void TVXLFile::RaiseCreateError(const std::string& OSMessage) {
  Manager_.RaiseCreateError(Name_, OSMessage);
  RaiserReturned(Name_);
}

void TVXLFile::RaiseOpenError(const std::string& OSMessage) {
  Manager_.RaiseOpenError(Name_, OSMessage);
  RaiserReturned(Name_);
}

void TVXLFile::RaiseAccessDenied() {
  Manager_.RaiseAccessDenied(Name_);
  RaiserReturned(Name_);
}

void TVXLFile::RaiseRenameError(const std::string& NewName, const std::string& OSMessage) {
  Manager_.RaiseRenameError(Name_, NewName, OSMessage);
  RaiserReturned(Name_);
}

void TVXLFile::RaiseDeleteError(const std::string& OSMessage) {
  Manager_.RaiseDeleteError(Name_, OSMessage);
  RaiserReturned(Name_);
}

// ---- TVXLFileStream ----

TVXLFileStream::TVXLFileStream(TVXLFile& AFile, bool ReadOnly)
    : File_(&AFile), Exclusive_(AFile.Exclusive_), ReadOnly_(ReadOnly) {}

TVXLFileStream::~TVXLFileStream() {
  // Nothing can leave a destructor: failures are dropped, and the file
  // leaves the table all the same.
  TVXLFile* Closing = File_;
  File_ = nullptr;
  try {
    // Releases held back in a batch reach the storage before the stream
    // goes; what the stream still holds is released at once.
    if (UnlockBatch_ > 0) {
      UnlockBatch_ = 0;
      Closing->FlushUnlocks(this);
    }
    Closing->ReleaseLocks(this);
  } catch (...) {
  }
  TVXLFileManager& Manager = Closing->GetManager();
  // One hold of the manager over the count of sleepers and the close, so
  // that no waking stream sees the one in between.
  Guard ManagerGuard(Manager.CriticalSection_);
  if (Dormant_) {
    Guard FileGuard(Closing->CriticalSection_);
    // The sleeper leaves the count before the close lowers OpenCount_, so sleepers never outnumber
    // open streams: 3 of 3 becomes 2 of 2, not 3 of 2.
    --Closing->DormantCount_;
  }
  try {
    // This can free the file, and its critical section with it, which is why the file guard above
    // ends with its own block first.
    Manager.CloseFile(Closing);
  } catch (...) {
  }
}

// Range locks are given up and not restored by Wake, so a caller that needs them has to take them
// again.
void TVXLFileStream::Sleep() {
  TVXLFileManager& Manager = File_->GetManager();
  Guard ManagerGuard(Manager.CriticalSection_);
  Guard FileGuard(File_->CriticalSection_);
  if (Dormant_) return;
  // As a close would: a sleeper holds no range.
  File_->ReleaseLocks(this);
  Dormant_ = true;
  // Only the last stream to fall asleep stops the sharing: of three open streams, the third call
  // makes the counts equal.
  if (++File_->DormantCount_ == File_->OpenCount_ && !File_->Detached_) File_->SuspendSharing();
}

// On false the stream stays dormant and its file is detached, so further calls fail as well.
bool TVXLFileStream::Wake(const TVXLWakeCheck* Check) {
  TVXLFileManager& Manager = File_->GetManager();
  Guard ManagerGuard(Manager.CriticalSection_);
  if (!Dormant_) return true;
  if (File_->Detached_) return false;
  {
    Guard FileGuard(File_->CriticalSection_);
    // While another stream is awake the sharing was never suspended, so nothing is resumed and
    // Check is not consulted.
    if (File_->DormantCount_ < File_->OpenCount_ || File_->ResumeSharing(Check)) {
      Dormant_ = false;
      --File_->DormantCount_;
      return true;
    }
  }
  // Replaced or taken exclusively meanwhile: the other sleepers of the file
  // find it detached, and an open of the name makes a new file.
  Manager.Detach(*File_);
  return false;
}

int64_t TVXLFileStream::GetPosition() { return File_->Seek(*this, SeekFromCurrent, 0); }

void TVXLFileStream::SetPosition(int64_t Value) { File_->Seek(*this, SeekFromStart, Value); }

int64_t TVXLFileStream::GetSize() { return File_->GetSize(); }

void TVXLFileStream::SetSize(int64_t Value) {
  CheckWritable();
  // Held over both steps, so no other thread uses the position between the cut and its correction.
  // Cutting to 40 moves a position of 70 to 40; other streams keep theirs and read nothing beyond
  // the end.
  Guard G(File_->CriticalSection_);
  File_->SetSize(Value);
  if (Position_ > Value) Position_ = Value;
}

int64_t TVXLFileStream::Seek(int64_t Offset, int32_t Origin) { return File_->Seek(*this, Origin, Offset); }

int32_t TVXLFileStream::Read(TVXLBytes& Buffer, int32_t Offset, int32_t Count) {
  return File_->Read(*this, Buffer, Offset, Count);
}

int32_t TVXLFileStream::ReadRaw(void* Buffer, int32_t Count) { return File_->ReadRaw(*this, Buffer, Count); }

int32_t TVXLFileStream::Write(const TVXLBytes& Buffer, int32_t Offset, int32_t Count) {
  CheckWritable();
  return File_->Write(*this, Buffer, Offset, Count);
}

int32_t TVXLFileStream::WriteRaw(const void* Buffer, int32_t Count) {
  CheckWritable();
  return File_->WriteRaw(*this, Buffer, Count);
}

void TVXLFileStream::CheckWritable() {
  if (ReadOnly_) File_->RaiseAccessDenied();
}

std::string TVXLFileStream::GetFileName() {
  Guard G(File_->CriticalSection_);
  return File_->Name_;
}

bool TVXLFileStream::IsReadOnly() {
  Guard G(File_->CriticalSection_);
  return File_->IsReadOnly();
}

int64_t TVXLFileStream::GetCreatedOn() { return File_->GetCreatedOn(); }

// Does not wait: a range that collides gives false at once, and WaitRangeLock is the way to wait
// for it.
bool TVXLFileStream::SetRangeLock(bool Locked, int64_t Offset, int64_t Length) {
  return Locked ? File_->LockRange(Offset, Length, this) : File_->UnlockRange(Offset, Length, this);
}

void TVXLFileStream::EndUnlockBatch() {
  // Batches nest, and only the end of the outermost one flushes: from 2 the first call leaves 1
  // and returns, the second reaches 0. A call without an open batch does nothing.
  if (UnlockBatch_ == 0 || --UnlockBatch_ > 0) return;
  File_->FlushUnlocks(this);
}

bool TVXLFileStream::WaitRangeLock(int64_t Offset, int64_t Length, int64_t TimeoutMs,
                                   const std::atomic<bool>* Stop) {
  // The deadline is fixed once, so repeated wake-ups do not lengthen the wait. A negative timeout
  // counts as 0.
  const auto Deadline = TVXLFile::TWaitClock::now() + std::chrono::milliseconds(std::max<int64_t>(0, TimeoutMs));
  // No one may wait on ranges this stream let go while it waits itself.
  if (UnlockBatch_ > 0) File_->FlushUnlocks(this);
  return File_->LockRangeWait(Offset, Length, this, Deadline, Stop);
}

void TVXLFileStream::LockFreeRanges(int64_t Offset, int64_t Length, std::vector<std::pair<int64_t, int64_t>>& Taken) {
  File_->LockFreeRanges(Offset, Length, this, Taken);
}

void TVXLFileStream::Flush() { File_->Flush(); }

void TVXLFileStream::Lock() { File_->Lock(); }

void TVXLFileStream::Unlock() { File_->Unlock(); }

// ---- TVXLFileManager ----

TVXLFileManager::TVXLFileManager(void* Owner) : Owner_(Owner) { Files_.reserve(InitialFileCapacity); }

TVXLFileManager::~TVXLFileManager() = default;

std::unique_ptr<TVXLFile> TVXLFileManager::CreateFileObject() { return std::make_unique<TVXLFile>(*this); }

void TVXLFileManager::RaiseError(const std::string& Msg) { RaiseVXLError(600, "File manager error (%s)", {Msg}); }

void TVXLFileManager::RaiseCreateError(const std::string& FileName, const std::string& OSMessage) {
  const std::string Msg = FormatVXLMessage("Cannot create file %s (OS Error: %s)", {FileName, OSMessage});
  RaiseError(Msg);
  RaiserReturned(Msg);
}

void TVXLFileManager::RaiseOpenError(const std::string& FileName, const std::string& OSMessage) {
  const std::string Msg = FormatVXLMessage("Cannot open file %s (OS Error: %s)", {FileName, OSMessage});
  RaiseError(Msg);
  RaiserReturned(Msg);
}

void TVXLFileManager::RaiseAccessDenied(const std::string& FileName) {
  const std::string Msg = FormatVXLMessage("Access denied to the file %s", {FileName});
  RaiseError(Msg);
  RaiserReturned(Msg);
}

void TVXLFileManager::RaiseNotFound(const std::string& FileName) {
  const std::string Msg = FormatVXLMessage("File %s not found", {FileName});
  RaiseError(Msg);
  RaiserReturned(Msg);
}

void TVXLFileManager::RaiseRenameError(const std::string& OldName, const std::string& NewName,
                                       const std::string& OSMessage) {
  const std::string Msg =
      FormatVXLMessage("Cannot rename the file %s to %s (OS Error: %s)", {OldName, NewName, OSMessage});
  RaiseError(Msg);
  RaiserReturned(Msg);
}

void TVXLFileManager::RaiseDeleteError(const std::string& FileName, const std::string& OSMessage) {
  const std::string Msg = FormatVXLMessage("Cannot delete the file %s (OS Error: %s)", {FileName, OSMessage});
  RaiseError(Msg);
  RaiserReturned(Msg);
}

void TVXLFileManager::FindFiles(const std::string& Mask, bool IncludeExtension, TVXLStringsList& List) {
  Guard G(CriticalSection_);
  const bool CaseSensitive = CaseSensitiveMasks();
  for (const auto& File : Files_) {
    // The mask is compared with the name as stored, including any directory, while the list
    // receives the name without it.
    if (!WildcardMatch(File->GetName(), Mask, std::nullopt, CaseSensitive)) continue;
    const std::string Name = ExtractFileName(File->GetName());
    List.Add(IncludeExtension ? Name : StripFileExtension(Name, std::string()));
  }
}

// Only the table is consulted, and the second argument has no effect here.
bool TVXLFileManager::FileExists(const std::string& FileName, bool) {
  Guard G(CriticalSection_);
  int32_t Index = 0;
  return FindFile(FileName, Index);
}

int64_t TVXLFileManager::GetFileCreatedOn(const std::string& FileName) {
  Guard G(CriticalSection_);
  int32_t Index = 0;
  return FindFile(FileName, Index) ? Files_[static_cast<size_t>(Index)]->GetCreatedOn() : 0;
}

// The table knows no directories, so any path counts as present, can be "created" and is writable.
bool TVXLFileManager::DirectoryExists(const std::string&) { return true; }

bool TVXLFileManager::ForceDirectories(const std::string&) { return true; }

bool TVXLFileManager::IsDirectoryReadOnly(const std::string&) { return false; }

// Index stays valid only as long as the table does not change, so callers hold the manager's
// critical section from the search to the use.
bool TVXLFileManager::FindFile(const std::string& FileName, int32_t& Index) {
  Guard G(CriticalSection_);
  return SearchSorted(Files_, Index, [&FileName](const auto& F) { return F->CompareName(FileName); });
}

void TVXLFileManager::ReserveEntry() {
  if (Files_.size() == Files_.capacity()) Files_.reserve(Files_.capacity() + FileCapacityStep);
}

// Destroys the file unless its pointer was moved out first, as Detach and RenameFile do.
void TVXLFileManager::Remove(int32_t Index) { Files_.erase(Files_.begin() + Index); }

void TVXLFileManager::Detach(TVXLFile& File) {
  Guard G(CriticalSection_);
  for (size_t I = 0; I < Files_.size(); ++I)
    if (Files_[I].get() == &File) {
      File.Detached_ = true;
      // Only the owning pointer moves. The file keeps its address, which its streams still hold.
      Detached_.push_back(std::move(Files_[I]));
      Remove(static_cast<int32_t>(I));
      return;
    }
}

// Returns true when the entry has left the table; Index is then the place where a new file of the
// same name belongs. With Keep, a file that can share itself again stays.
bool TVXLFileManager::DetachIfDormant(int32_t Index, bool Keep) {
  TVXLFile& File = *Files_[static_cast<size_t>(Index)];
  if (IsInMemory()) return false;
  {
    Guard FileGuard(File.CriticalSection_);
    // Without the test for zero, a file that nobody has open would pass as one whose streams all
    // sleep.
    if (File.OpenCount_ == 0 || File.DormantCount_ < File.OpenCount_) return false;
    if (Keep && File.ResumeSharing()) return false;
  }
  Detach(File);
  return true;
}

int32_t TVXLFileManager::GetDetachedCount() {
  Guard G(CriticalSection_);
  return static_cast<int32_t>(Detached_.size());
}

std::unique_ptr<TVXLFileStream> TVXLFileManager::CreateFile(const std::string& FileName, bool Exclusive,
                                                            bool Temporary, bool Hidden, bool KeepContent) {
  Guard G(CriticalSection_);
  int32_t Index = 0;
  if (FindFile(FileName, Index) && !DetachIfDormant(Index, false)) {
    TVXLFile& File = *Files_[static_cast<size_t>(Index)];
    Guard FileGuard(File.CriticalSection_);
    // A listed file that is not open is reused: its settings are replaced and CreateStream sets
    // its size to 0.
    if (File.OpenCount_ > 0) RaiseAccessDenied(FileName);
    File.Exclusive_ = Exclusive;
    File.Temporary_ = Temporary;
    File.Hidden_ = Hidden;
    File.KeepContent_ = KeepContent;
    // KeepContent_ applies to this one creation only and is cleared on failure too.
    TVXLFinally Reset{[&File] { File.KeepContent_ = false; }};
    return File.CreateStream();
  }
  // Room is made before the file is created, so the insert at the end need not allocate and cannot
  // fail once the stream exists.
  ReserveEntry();
  std::unique_ptr<TVXLFile> File = CreateFileObject();
  File->Name_ = FileName;
  File->Exclusive_ = Exclusive;
  File->Temporary_ = Temporary;
  File->Hidden_ = Hidden;
  File->KeepContent_ = KeepContent;
  std::unique_ptr<TVXLFileStream> Stream;
  {
    // The block ends before File is moved into the table; run later, the reset would follow an
    // empty pointer.
    TVXLFinally Reset{[&File] { File->KeepContent_ = false; }};
    Stream = File->CreateStream();
  }
  Files_.insert(Files_.begin() + Index, std::move(File));
  return Stream;
}

std::unique_ptr<TVXLFileStream> TVXLFileManager::OpenFile(const std::string& FileName, bool Exclusive,
                                                          bool ReadOnly, bool Hidden) {
  Guard G(CriticalSection_);
  int32_t Index = 0;
  // Sleeping streams are kept only when neither the earlier opening nor this one is exclusive.
  // Otherwise their file is detached and the name is opened anew.
  if (FindFile(FileName, Index) &&
      !DetachIfDormant(Index, !(Files_[static_cast<size_t>(Index)]->Exclusive_ || Exclusive))) {
    TVXLFile& File = *Files_[static_cast<size_t>(Index)];
    Guard FileGuard(File.CriticalSection_);
    if (File.OpenCount_ > 0) {
      // Sharing needs both sides: one exclusive opening, earlier or now, shuts out the other.
      if (File.Exclusive_ || Exclusive) RaiseAccessDenied(FileName);
      // A file whose streams all slept shares itself again (above) for the
      // new stream; it stops when the stream cannot be had.
      try {
        return File.OpenStream(ReadOnly);
      } catch (...) {
        if (File.DormantCount_ == File.OpenCount_) File.SuspendSharing();
        throw;
      }
    }
    // The file is listed but not open, so the earlier opening's settings no longer bind.
    // Temporary_ stays as it was set at creation.
    File.Exclusive_ = Exclusive;
    File.Hidden_ = Hidden;
    return File.OpenStream(ReadOnly);
  }
  // In memory the table is all there is, so an unlisted name does not exist. Otherwise the new
  // file object has to find it.
  if (IsInMemory()) RaiseNotFound(FileName);
  ReserveEntry();
  std::unique_ptr<TVXLFile> File = CreateFileObject();
  File->Name_ = FileName;
  File->Exclusive_ = Exclusive;
  File->Hidden_ = Hidden;
  auto Stream = File->OpenStream(ReadOnly);
  Files_.insert(Files_.begin() + Index, std::move(File));
  return Stream;
}

void TVXLFileManager::CloseFile(TVXLFile*& AFile) {
  Guard G(CriticalSection_);
  if (AFile != nullptr && AFile->Detached_) {
    // A file that left the table: freed with its last stream.
    auto It = std::find_if(Detached_.begin(), Detached_.end(), [AFile](const auto& F) { return F.get() == AFile; });
    if (It == Detached_.end()) return;
    // A failure is held back until the counts and the table are in order, then passed on.
    std::exception_ptr Failure;
    {
      Guard FileGuard(AFile->CriticalSection_);
      try {
        AFile->CloseStream();
      } catch (...) {
        Failure = std::current_exception();
      }
    }
    // Tested after the guard's block, because erasing the entry destroys the critical section the
    // guard would still have to leave.
    if (AFile->OpenCount_ == 0) {
      Detached_.erase(It);
      AFile = nullptr;
    }
    if (Failure) std::rethrow_exception(Failure);
    return;
  }
  int32_t Index = 0;
  // The name alone is not enough, since the entry may belong to another object; a file that is not
  // listed is left alone.
  if (AFile == nullptr || !FindFile(AFile->GetName(), Index) || Files_[static_cast<size_t>(Index)].get() != AFile)
    return;
  std::exception_ptr Failure;
  {
    Guard FileGuard(AFile->CriticalSection_);
    if (AFile->OpenCount_ < 1) return;
    try {
      AFile->CloseStream();
    } catch (...) {
      Failure = std::current_exception();
    }
    // The last stream in use closed beside sleeping ones: the file stops
    // sharing itself.
    if (AFile->OpenCount_ > 0 && AFile->DormantCount_ == AFile->OpenCount_) {
      try {
        AFile->SuspendSharing();
      } catch (...) {
      }
    }
    // The entry stays while streams remain. In memory it also stays after the last close, unless
    // temporary, because it holds the only record of the file.
    if (AFile->OpenCount_ > 0 || (!AFile->Temporary_ && IsInMemory())) {
      if (Failure) std::rethrow_exception(Failure);
      return;
    }
    if (AFile->Temporary_) {
      try {
        AFile->Delete();
      } catch (...) {
        // The first failure is the one reported; one from the close is not replaced by one from
        // the delete.
        if (!Failure) Failure = std::current_exception();
      }
    }
  }
  // The entry goes even when closing or deleting failed, and only after the file guard has ended.
  Remove(Index);
  AFile = nullptr;
  if (Failure) std::rethrow_exception(Failure);
}

void TVXLFileManager::RenameFile(const std::string& OldName, const std::string& NewName) {
  Guard G(CriticalSection_);
  int32_t Index = 0;
  // Any entry that remains under the new name blocks the rename, open or not, so two entries never
  // share a name.
  if (FindFile(NewName, Index) && !DetachIfDormant(Index, false)) RaiseAccessDenied(NewName);
  if (!FindFile(OldName, Index) || DetachIfDormant(Index, false)) {
    if (IsInMemory()) RaiseNotFound(OldName);
    // A file outside the table is renamed through an object that serves this call only and is
    // never listed.
    std::unique_ptr<TVXLFile> File = CreateFileObject();
    File->Name_ = OldName;
    File->Rename(NewName);
    return;
  }
  TVXLFile& File = *Files_[static_cast<size_t>(Index)];
  {
    Guard FileGuard(File.CriticalSection_);
    if (File.OpenCount_ > 0) RaiseAccessDenied(OldName);
    File.Rename(NewName);
  }
  // The file already bears its new name but still stands at the old place, so the table is out of
  // order until it is taken out. No search may run before that.
  std::unique_ptr<TVXLFile> Moving = std::move(Files_[static_cast<size_t>(Index)]);
  Remove(Index);
  // Searched afresh, since the removal shifted the entries and the new name may sort elsewhere.
  // The room freed by the removal is enough for the insert.
  FindFile(NewName, Index);
  Files_.insert(Files_.begin() + Index, std::move(Moving));
}

void TVXLFileManager::DeleteFile(const std::string& FileName) {
  Guard G(CriticalSection_);
  int32_t Index = 0;
  // When all streams of the file sleep, it is detached first and a fresh object does the deleting;
  // the sleepers find out when they wake.
  if (!FindFile(FileName, Index) || DetachIfDormant(Index, false)) {
    if (IsInMemory()) RaiseNotFound(FileName);
    std::unique_ptr<TVXLFile> File = CreateFileObject();
    File->Name_ = FileName;
    File->Delete();
    return;
  }
  TVXLFile& File = *Files_[static_cast<size_t>(Index)];
  {
    Guard FileGuard(File.CriticalSection_);
    if (File.OpenCount_ > 0) RaiseAccessDenied(FileName);
    File.Delete();
  }
  // Reached only when Delete did not throw, so a file that could not be deleted stays listed.
  Remove(Index);
}

int32_t TVXLFileManager::GetFileCount() {
  Guard G(CriticalSection_);
  return static_cast<int32_t>(Files_.size());
}

int32_t TVXLFileManager::GetFileCapacity() {
  Guard G(CriticalSection_);
  return static_cast<int32_t>(Files_.capacity());
}

}  // namespace vxl
