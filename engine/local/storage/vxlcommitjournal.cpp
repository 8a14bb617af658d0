#include "local/storage/vxlcommitjournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include "foundation/vxlcrc32.h"
#include "foundation/vxlerror.h"
#include "foundation/vxllockmgr.h"
#include "foundation/vxlosfilemgr.h"
#include "local/storage/vxltablefile.h"

namespace vxl {

namespace {

constexpr char JournalMagic[8] = {'V', 'X', 'L', 'J', 'N', 'L', '0', '2'};
constexpr char OldJournalMagic[8] = {'V', 'X', 'L', 'J', 'N', 'L', '0', '1'};
constexpr int32_t JournalHeaderSize = 20;
constexpr uint8_t jrFile = 1, jrWrite = 2, jrSize = 3, jrImage = 4, jrDelete = 5, jrRename = 6, jrFlag = 7,
                  jrDone = 8, jrCommit = 9;
constexpr int32_t JournalWriteChunk = 1048576;
// A done record: type, length 4, Int32 sequence, CRC.
constexpr int32_t DoneRecordSize = 13;
// Reading ahead while scanning records; growth of the file ahead of need.
constexpr int32_t ScanWindow = 4096;
constexpr int64_t ReserveMin = 65536, ReserveMax = 1048576, ReserveRound = 4096;
// A reset cuts a file that grew beyond this back to it.
constexpr int64_t ShrinkSize = ReserveMin;
// The alive bytes: VXLLockAreaBase + 1 .. VXLLockAreaBase + AliveSlots.
constexpr int32_t AliveSlots = 4096;
// The open lock, the byte after the alive bytes.
constexpr int64_t OpenLockByte() { return VXLLockAreaBase + AliveSlots + 1; }

const uint8_t Zeros[65536] = {};

void PutInt32(TVXLBytes& B, int32_t V) {
  const uint32_t U = static_cast<uint32_t>(V);
  for (int I = 0; I < 4; ++I) B.push_back(static_cast<uint8_t>(U >> (8 * I)));
}
void PutInt64(TVXLBytes& B, int64_t V) {
  const uint64_t U = static_cast<uint64_t>(V);
  for (int I = 0; I < 8; ++I) B.push_back(static_cast<uint8_t>(U >> (8 * I)));
}
void StoreInt32(uint8_t* P, int32_t V) {
  const uint32_t U = static_cast<uint32_t>(V);
  for (int I = 0; I < 4; ++I) P[I] = static_cast<uint8_t>(U >> (8 * I));
}
int32_t GetInt32(const uint8_t* P) {
  uint32_t U = 0;
  for (int I = 0; I < 4; ++I) U |= static_cast<uint32_t>(P[I]) << (8 * I);
  return static_cast<int32_t>(U);
}
int64_t GetInt64(const uint8_t* P) {
  uint64_t U = 0;
  for (int I = 0; I < 8; ++I) U |= static_cast<uint64_t>(P[I]) << (8 * I);
  return static_cast<int64_t>(U);
}
uint32_t Crc(uint32_t Seed, const uint8_t* P, size_t N) { return Crc32(Seed, P, N); }
uint32_t SaltSeed(uint64_t Salt) {
  uint8_t B[8];
  for (int I = 0; I < 8; ++I) B[I] = static_cast<uint8_t>(Salt >> (8 * I));
  return Crc(0, B, 8);
}

// Appends one record: type, payload length, payload (Parts in order), CRC
// seeded with the generation's salt.
class TRecordWriter {
 public:
  TRecordWriter(TVXLBytes& ABytes, uint32_t ASeed) : Bytes(ABytes), Seed(ASeed) {}
  void Begin(uint8_t Type) {
    Start = Bytes.size();
    Bytes.push_back(Type);
    PutInt32(Bytes, 0);
  }
  void End() {
    const int32_t Length = static_cast<int32_t>(Bytes.size() - Start - 5);
    StoreInt32(&Bytes[Start + 1], Length);
    PutInt32(Bytes, static_cast<int32_t>(Crc(Seed, Bytes.data() + Start, Bytes.size() - Start)));
    ++Count;
  }
  void String(const std::string& S) {
    PutInt32(Bytes, static_cast<int32_t>(S.size()));
    Bytes.insert(Bytes.end(), S.begin(), S.end());
  }
  void Raw(const uint8_t* P, size_t N) { Bytes.insert(Bytes.end(), P, P + N); }
  TVXLBytes& Bytes;
  uint32_t Seed;
  size_t Start = 0;
  int32_t Count = 0;
};

void WriteAll(TVXLFileStream& S, int64_t Offset, const uint8_t* Data, int64_t Count);

// Writes records at consecutive offsets of S through the buffer Bytes
// (which a TRecordWriter fills with whole small records), written out once
// it holds SpillSize bytes. A block run or a whole-file image is written
// straight from the caller's memory.
// Buffer size, and the payload size from which a payload is not copied
// (SetJournalWriteSizes).
size_t SpillSize = 262144;
size_t DirectSize = 16384;
// From this many bytes of blocks written ahead on, a commit leaves them out
// of its records (SetAheadJournalLimit).
int64_t AheadJournalLimit = 1048576;

class TRecordOut {
 public:
  TRecordOut(TVXLFileStream& AS, TVXLBytes& ABytes, uint32_t ASeed, int64_t At) : S(AS), Bytes(ABytes), Seed(ASeed), Pos(At) {
    Bytes.clear();
    Bytes.reserve(SpillSize + DirectSize + 64);
  }
  // Writes what the buffer holds when it is full (or Force).
  void Spill(bool Force) {
    if (Bytes.empty() || (!Force && Bytes.size() < SpillSize)) return;
    WriteAll(S, Pos, Bytes.data(), static_cast<int64_t>(Bytes.size()));
    Pos += static_cast<int64_t>(Bytes.size());
    Bytes.clear();
  }
  // A write record: file FileNo, Offset, the Length bytes at Data.
  void WriteRecord(int32_t FileNo, int64_t Offset, const uint8_t* Data, int32_t Length) {
    uint8_t Head[17];
    Head[0] = jrWrite;
    StoreInt32(Head + 1, Length + 12);
    StoreInt32(Head + 5, FileNo);
    for (int I = 0; I < 8; ++I) Head[9 + I] = static_cast<uint8_t>(static_cast<uint64_t>(Offset) >> (8 * I));
    Payload(Head, sizeof(Head), Data, static_cast<size_t>(Length));
  }
  // A whole-image record: file FileNo, Size bytes at Data.
  void WriteImage(int32_t FileNo, const uint8_t* Data, size_t Size) {
    uint8_t Head[9];
    Head[0] = jrImage;
    StoreInt32(Head + 1, static_cast<int32_t>(Size + 4));
    StoreInt32(Head + 5, FileNo);
    Payload(Head, sizeof(Head), Data, Size);
  }
  // The offset after the last byte written (after a forced spill).
  int64_t End() const { return Pos + static_cast<int64_t>(Bytes.size()); }

 private:
  void Payload(const uint8_t* Head, size_t HeadSize, const uint8_t* Data, size_t Size) {
    uint32_t C = Crc(Seed, Head, HeadSize);
    C = Crc(C, Data, Size);
    Bytes.insert(Bytes.end(), Head, Head + HeadSize);
    if (Size >= DirectSize) {
      Spill(true);
      WriteAll(S, Pos, Data, static_cast<int64_t>(Size));
      Pos += static_cast<int64_t>(Size);
    } else {
      Bytes.insert(Bytes.end(), Data, Data + Size);
    }
    PutInt32(Bytes, static_cast<int32_t>(C));
    Spill(false);
  }

  TVXLFileStream& S;
  TVXLBytes& Bytes;
  uint32_t Seed;
  int64_t Pos;
};

using TRecord = TVXLCommitJournal::TRecordAt;

std::string PayloadString(const uint8_t*& P, const uint8_t* End) {
  if (End - P < 4) return std::string();
  const int32_t N = GetInt32(P);
  P += 4;
  if (N < 0 || End - P < N) return std::string();
  std::string S(reinterpret_cast<const char*>(P), static_cast<size_t>(N));
  P += N;
  return S;
}

void WriteAll(TVXLFileStream& S, int64_t Offset, const uint8_t* Data, int64_t Count) {
  S.Lock();
  try {
    S.Seek(Offset, SeekFromStart);
    while (Count > 0) {
      const int32_t Piece = static_cast<int32_t>(std::min<int64_t>(Count, JournalWriteChunk));
      errno = 0;
      if (S.WriteRaw(Data, Piece) != Piece) RaiseWriteError(S.GetFileName(), errno);
      Data += Piece;
      Count -= Piece;
    }
  } catch (...) {
    S.Unlock();
    throw;
  }
  S.Unlock();
}

void SetStreamSize(TVXLFileStream& S, int64_t Size) {
  S.Lock();
  try {
    S.SetSize(Size);
  } catch (...) {
    S.Unlock();
    throw;
  }
  S.Unlock();
}

}  // namespace

void SyncFolder(TVXLFileManager& FileManager, const std::string& Folder) {
  if (FileManager.IsInMemory()) return;
  std::string Path = Folder;
  while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
  if (Path.empty()) Path.push_back('.');  // not `= "."`: a false GCC 12 -O2 warning
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) return;
  ::fsync(Fd);
  ::close(Fd);
}

namespace {

// The header's verdict: the format, salt and first record of the journal
// whose first N bytes are H (fewer than a header: no journal).
template <typename TScan>
void ReadHeaderBytes(const uint8_t* H, int64_t N, TScan& Scan) {
  Scan = TScan();
  if (N >= JournalHeaderSize && std::memcmp(H, JournalMagic, sizeof(JournalMagic)) == 0 &&
      Crc(0, H, 16) == static_cast<uint32_t>(GetInt32(H + 16))) {
    Scan.Format = 2;
    Scan.Salt = static_cast<uint64_t>(GetInt64(H + 8));
    Scan.Seed = SaltSeed(Scan.Salt);
    Scan.Start = JournalHeaderSize;
  } else if (N >= static_cast<int64_t>(sizeof(OldJournalMagic)) &&
             std::memcmp(H, OldJournalMagic, sizeof(OldJournalMagic)) == 0) {
    Scan.Format = 1;
    Scan.Start = sizeof(OldJournalMagic);
  }
  Scan.End = Scan.Start;
}

// Parses records from Scan.End on, taking Scan's commits and sequence so
// far, until the first record that is torn, fails its check or breaks the
// order (the end of the journal: beyond it lie a commit that never
// completed, zeros, or records of an earlier generation). Scan.End ends
// after the last complete commit and its done record. Groups, when given,
// receives the records of each complete commit (where their payloads lie).
template <typename TScan, typename TAt>
void ParseRecords(TAt& At, TScan& Scan, std::vector<std::vector<TRecord>>* Groups) {
  if (Scan.Format == 0) return;
  const bool Sequenced = Scan.Format == 2;
  std::vector<TRecord> Current;
  int32_t Pending = 0;
  int64_t P = Scan.End;
  for (;;) {
    const uint8_t* H = At(P, 5);
    if (!H) break;
    const uint8_t Type = H[0];
    const int32_t Length = GetInt32(H + 1);
    if (Type < jrFile || Type > jrCommit || Length < 0 || Length > std::numeric_limits<int32_t>::max() - 16) break;
    const uint8_t* R = At(P, 9 + static_cast<int64_t>(Length));
    if (!R) break;
    if (Crc(Scan.Seed, R, 5 + static_cast<size_t>(Length)) != static_cast<uint32_t>(GetInt32(R + 5 + Length))) break;
    P += 9 + static_cast<int64_t>(Length);
    if (Type == jrCommit) {
      if (Sequenced ? Length != 8 : Length < 4) break;
      if (GetInt32(R + 5) != Pending) break;
      if (Sequenced && GetInt32(R + 9) != Scan.Seq + 1) break;
      ++Scan.Seq;
      ++Scan.Records;
      Scan.LastDone = false;
      Scan.End = P;
      Pending = 0;
      if (Groups) {
        Groups->push_back(std::move(Current));
        Current.clear();
      }
    } else if (Type == jrDone) {
      if (Pending != 0 || Scan.Seq == 0 || Scan.LastDone || Length != 4) break;
      if (Sequenced && GetInt32(R + 5) != Scan.Seq) break;
      ++Scan.Records;
      Scan.LastDone = true;
      Scan.End = P;
    } else {
      ++Pending;
      ++Scan.Records;
      if (Type == jrSize || Type == jrDelete || Type == jrRename) Scan.Replaced = true;
      if (Groups) Current.push_back({Type, P - 4 - static_cast<int64_t>(Length), Length});
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TVXLCommitJournal

TVXLCommitJournal::TVXLCommitJournal(TVXLFileManager& AFileManager, std::string AFileName)
    : FileManager_(AFileManager), FileName_(std::move(AFileName)) {
  const size_t Slash = FileName_.rfind(PathDelimiter);
  if (Slash != std::string::npos) Folder_ = FileName_.substr(0, Slash + 1);
  std::random_device Device;
  SaltState_ = (static_cast<uint64_t>(Device()) << 32) ^ Device() ^
               static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (static_cast<uint64_t>(::getpid()) << 16);
}

TVXLCommitJournal::~TVXLCommitJournal() {
  if (Locked_) Unlock();
  // Freeing the stream releases its alive byte with every other range.
  AliveSlot_ = 0;
  Stream_.reset();
}

void TVXLCommitJournal::Close(bool CheckpointFirst, int32_t TimeoutMs) {
  // The checkpoint takes the steps of CheckpointLocked (a power loss at any
  // of them finds every commit in the journal or durable in its files).
  // Only then does the alive byte go, with the stream: an opener that comes
  // after finds no one alive and replays whatever a failed or skipped
  // checkpoint left in the journal; one that came before saw this object
  // alive, and this object's commits in place.
  if (CheckpointFirst && Stream_) {
    try {
      Checkpoint(TimeoutMs);
    } catch (...) {
    }
  }
  if (Locked_) Unlock();
  AliveSlot_ = 0;
  Stream_.reset();
  Checked_ = false;
  Known_ = false;
}

void TVXLCommitJournal::TakeAlive() {
  // A journal that can only be read takes no lock (and has no writer here).
  if (AliveSlot_ > 0 || !Stream_ || Stream_->GetReadOnly()) return;
  for (int32_t Slot = 1; Slot <= AliveSlots; ++Slot)
    if (Stream_->SetRangeLock(true, VXLLockAreaBase + Slot, 1)) {
      AliveSlot_ = Slot;
      return;
    }
}

bool TVXLCommitJournal::OthersAlive() {
  // Every alive byte but this object's own, in the two ranges around it;
  // taken only to see that no one holds any, and let go at once.
  const int64_t Base = VXLLockAreaBase + 1;
  const int64_t Own = AliveSlot_ > 0 ? AliveSlot_ - 1 : AliveSlots;
  const int64_t Offsets[2] = {Base, Base + Own + 1};
  const int64_t Lengths[2] = {Own, std::max<int64_t>(0, AliveSlots - Own - 1)};
  bool Held[2] = {false, false};
  bool Others = false;
  for (int I = 0; I < 2 && !Others; ++I)
    if (Lengths[I] > 0) {
      Held[I] = Stream_->SetRangeLock(true, Offsets[I], Lengths[I]);
      Others = !Held[I];
    }
  for (int I = 0; I < 2; ++I)
    if (Held[I]) Stream_->SetRangeLock(false, Offsets[I], Lengths[I]);
  return Others;
}

std::string TVXLCommitJournal::StoredName(const std::string& FullName) const {
  if (!Folder_.empty() && FullName.size() > Folder_.size() && FullName.compare(0, Folder_.size(), Folder_) == 0)
    return FullName.substr(Folder_.size());
  return FullName;
}

std::string TVXLCommitJournal::ReplayName(const std::string& Stored) const {
  if (Stored.empty()) return std::string();
  if (Stored[0] == PathDelimiter) {
    // The earlier form's full name: only one inside this folder is ours.
    const bool Inside = !Folder_.empty() && Stored.size() > Folder_.size() &&
                        Stored.compare(0, Folder_.size(), Folder_) == 0;
    return Inside && Stored.find("/../", Folder_.size() - 1) == std::string::npos ? Stored : std::string();
  }
  const std::string Slashed = "/" + Stored + "/";
  if (Slashed.find("/../") != std::string::npos) return std::string();
  return Folder_ + Stored;
}

void TVXLCommitJournal::SetCheckpointLimits(int32_t Commits, int64_t Bytes) {
  CheckpointCommits_ = std::max(1, Commits);
  CheckpointBytes_ = std::max<int64_t>(JournalHeaderSize, Bytes);
}

bool TVXLCommitJournal::OpenStream(bool Create, bool Sync) {
  if (Stream_) return true;
  if (!FileManager_.FileExists(FileName_, false)) {
    if (!Create) return false;
    if (!dynamic_cast<TVXLOSFileManager*>(&FileManager_)) {
      Stream_ = FileManager_.CreateFile(FileName_, false, false, false);
      return true;
    }
    // Created without ever emptying a journal that another process made
    // meanwhile.
    const int Fd = ::open(FileName_.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (Fd >= 0) ::close(Fd);
    if (Sync) SyncFolder(FileManager_, ExtractFileDir(FileName_));
  }
  Stream_ = FileManager_.OpenFile(FileName_, false, false, false);
  return true;
}

bool TVXLCommitJournal::TryLock() {
  if (Locked_) return true;
  Locked_ = Stream_->SetRangeLock(true, VXLLockAreaBase, 1);
  if (Locked_) NoteLocked();
  return Locked_;
}

void TVXLCommitJournal::Unlock() {
  if (!Locked_) return;
  Locked_ = false;
  // What this object knows of the file holds only while it keeps others out;
  // the shared counter tells next time whether anyone held the lock since,
  // or else the salt and end it remembers are checked against the file.
  Stream_->SetRangeLock(false, VXLLockAreaBase, 1);
}

bool TVXLCommitJournal::LockWithTimeout(int32_t TimeoutMs) {
  if (TryLock()) return true;
  if (TimeoutMs <= 0) return false;
  // Asleep until the holder lets go (a blocking lock across processes, a
  // release notice within this one): a writer's turn is about one sync
  // long, and the next writer follows it at once without trying meanwhile.
  Locked_ = Stream_->WaitRangeLock(VXLLockAreaBase, 1, TimeoutMs);
  if (Locked_) NoteLocked();
  return Locked_;
}

void TVXLCommitJournal::NoteLocked() {
  // Advanced before anything of the journal changes, by every holder: a
  // holder that dies at any point afterwards has moved the counter already,
  // so the next one reads the file. Advanced also by a holder that changes
  // nothing (it only costs the next holder a read).
  Untouched_ = false;
  uint64_t Before = 0, Epoch = 0;
  bool Counted = false;
  try {
    Counted = AdvanceCounter && AdvanceCounter(Before, Epoch);
  } catch (...) {
    Counted = false;
  }
  Untouched_ = Counted && CounterSeen_ && Epoch == CounterEpoch_ && Before == CounterValue_;
  CounterSeen_ = Counted;
  CounterValue_ = Before + 1;
  CounterEpoch_ = Epoch;
}

namespace {
// Releases the journal's lock when a call leaves (a lambda capturing only
// the journal: no allocation).
template <typename F>
struct TScopeExit {
  F Fn;
  ~TScopeExit() { Fn(); }
};
template <typename F>
TScopeExit(F) -> TScopeExit<F>;
}  // namespace

int32_t TVXLCommitJournal::ReadAt(int64_t Offset, uint8_t* Out, int32_t Count) {
  ++ReadCount_;
  Stream_->Lock();
  int32_t Done = 0;
  try {
    Stream_->Seek(Offset, SeekFromStart);
    while (Done < Count) {
      errno = 0;
      const int32_t N = Stream_->ReadRaw(Out + Done, Count - Done);
      // A failed read is no end of the journal: records past it would be
      // taken for missing, and their commits for never made.
      if (N < 0) RaiseReadError(Stream_->GetFileName(), errno);
      if (N == 0) break;
      Done += N;
    }
    if (Done < Count && Stream_->GetSize() >= Offset + Count)
      RaiseShortRead(Stream_->GetFileName(), Offset, Count, Done);
  } catch (...) {
    Stream_->Unlock();
    throw;
  }
  Stream_->Unlock();
  return Done;
}

void TVXLCommitJournal::ScanFile(TScan& Scan, bool FromKnownEnd, TGroups* Groups) {
  uint8_t H[JournalHeaderSize];
  const int32_t N = ReadAt(0, H, JournalHeaderSize);
  TScan Fresh;
  ReadHeaderBytes(H, N, Fresh);
  if (!(FromKnownEnd && Fresh.Format == 2 && Scan.Format == 2 && Scan.Salt == Fresh.Salt)) Scan = Fresh;
  // Records are read through a window that starts small (the usual case: no
  // record after the known end) and grows while a scan goes on.
  int64_t WindowStart = 0, WindowLength = 0;
  // Continuing from the known end, usually nothing follows it: a record's
  // head is all the first read needs; unless the shared counter says that
  // other objects held the lock meanwhile: their commits, usually small,
  // then come in one read.
  const bool Continuing = FromKnownEnd && Scan.End > Scan.Start;
  int32_t ReadSize = !Continuing ? ScanWindow : CounterSeen_ ? 8 * ScanWindow : 64;
  auto At = [&](int64_t Pos, int64_t Count) -> const uint8_t* {
    if (Pos >= WindowStart && Count <= WindowStart + WindowLength - Pos) return Window_.data() + (Pos - WindowStart);
    if (Count > ReserveMax && Count > Stream_->GetSize() - Pos) return nullptr;
    const int64_t Want = std::max<int64_t>(Count, ReadSize);
    if (Want >= (int64_t{1} << 31)) return nullptr;
    ReadSize = std::min<int32_t>(ReadSize * 2, JournalWriteChunk);
    if (static_cast<int64_t>(Window_.size()) < Want) Window_.resize(static_cast<size_t>(Want));
    WindowStart = Pos;
    WindowLength = ReadAt(Pos, Window_.data(), static_cast<int32_t>(Want));
    return WindowLength >= Count ? Window_.data() : nullptr;
  };
  ParseRecords(At, Scan, Groups);
}

void TVXLCommitJournal::Refresh() {
  if (DeadCommitAt_ >= 0) {
    uint8_t H[JournalHeaderSize];
    TScan Header;
    ReadHeaderBytes(H, ReadAt(0, H, JournalHeaderSize), Header);
    if (Header.Format == 2 && Header.Salt == DeadCommitSalt_) WriteAll(*Stream_, DeadCommitAt_, Zeros, 1);
    DeadCommitAt_ = -1;
  } else if (Known_ && Untouched_) {
    // No one took the lock since this object let it go: the file is as it
    // left it.
    return;
  }
  const bool Continue = Known_;
  const uint64_t Salt = State_.Salt;
  const int32_t Seq = State_.Seq;
  Known_ = false;
  ScanFile(State_, Continue);
  // A commit this object did not write: the next checkpoint asks the file
  // which files the generation touched. A generation without commits has
  // none but those this object adds.
  if (State_.Format == 2 && State_.Seq == 0) {
    OwnGeneration_ = true;
    OwnNames_.clear();
    OwnFolderChanged_ = false;
  } else if (!Continue || State_.Format != 2 || State_.Salt != Salt || State_.Seq != Seq) {
    OwnGeneration_ = false;
  }
  if (!Continue || State_.Format != 2 || State_.Salt != Salt) {
    FileSize_ = Stream_->GetSize();
    // A generation this object did not start may not be durable yet: the
    // next unforced commit syncs its header first.
    EmptyPending_ = true;
  }
  Known_ = true;
}

void TVXLCommitJournal::ResetLocked() {
  Known_ = false;
  uint64_t Salt = 0;
  do {
    // splitmix64 over the state seeded at construction.
    SaltState_ += 0x9E3779B97F4A7C15ull;
    uint64_t Z = SaltState_;
    Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ull;
    Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBull;
    Salt = Z ^ (Z >> 31);
  } while (Salt == State_.Salt);
  uint8_t H[JournalHeaderSize];
  std::memcpy(H, JournalMagic, sizeof(JournalMagic));
  for (int I = 0; I < 8; ++I) H[8 + I] = static_cast<uint8_t>(Salt >> (8 * I));
  StoreInt32(H + 16, static_cast<int32_t>(Crc(0, H, 16)));
  // The new header, not synced here. Assumed: every commit of the old
  // generation is durable in its files (a checkpoint synced them, or a
  // replay did), so the old generation surviving a power loss is harmless:
  // replayed again, it writes what the files hold. No commit of the new
  // generation is written in place before this header is durable (a forced
  // commit syncs the journal first; an unforced one syncs it first while
  // EmptyPending_ is set), so the old generation can never be replayed over
  // newer table files.
  WriteAll(*Stream_, 0, H, JournalHeaderSize);
  ReadHeaderBytes(H, JournalHeaderSize, State_);
  Known_ = true;
  OwnGeneration_ = true;
  OwnNames_.clear();
  OwnFolderChanged_ = false;
  EmptyPending_ = true;
  // A generation that grew gives the space back, so the journal never keeps
  // more than one generation's worth. The new header is made durable before
  // the file is cut: a file system may make a size change durable before an
  // earlier unsynced write of the same file, and a cut file that kept its
  // old header would hold the first records of the old generation intact,
  // to be replayed over table files that already hold every later commit.
  // Once the header is durable the cut needs no sync: whether or not it
  // survives a power loss, what lies beyond the header fails its check
  // under the new salt.
  FileSize_ = Stream_->GetSize();
  if (FileSize_ > ShrinkSize) {
    Stream_->Flush();
    EmptyPending_ = false;
    SetStreamSize(*Stream_, ShrinkSize);
    FileSize_ = ShrinkSize;
  }
}

void TVXLCommitJournal::Reserve(int64_t From, int64_t Size) {
  if (Size <= FileSize_) return;
  const int64_t Step = std::clamp<int64_t>(FileSize_, ReserveMin, ReserveMax);
  int64_t Target = std::max(Size, FileSize_ + Step);
  Target = (Target + ReserveRound - 1) / ReserveRound * ReserveRound;
  for (int64_t P = std::max(FileSize_, From); P < Target;) {
    const int64_t N = std::min<int64_t>(Target - P, sizeof(Zeros));
    WriteAll(*Stream_, P, Zeros, N);
    P += N;
  }
  FileSize_ = Target;
}

bool TVXLCommitJournal::RecoverIfHot(bool WaitForWriter) {
  if (!Stream_) {
    // The first check creates a missing journal (an empty file), so that
    // the alive byte can be held; a folder where it cannot be made has no
    // writer and nothing to recover.
    try {
      if (!OpenStream(!Checked_, false)) return false;
    } catch (const EVXLPlatformError&) {
      return false;
    } catch (const EVXLException&) {
      return false;
    }
  }
  if (!Checked_) {
    bool Replayed = false;
    if (!FirstCheck(LockTimeoutMs_, Replayed))
      RaiseVXLError(600, "File manager error (%s)", {"Cannot lock the commit journal " + FileName_});
    return Replayed;
  }
  // A journal that can only be read has no writer here to wait for.
  if (WaitForWriter && Stream_->GetReadOnly()) return false;
  if (WaitForWriter ? !LockWithTimeout(LockTimeoutMs_) : !TryLock()) {
    if (!WaitForWriter) return false;  // its writer is alive
    RaiseVXLError(600, "File manager error (%s)", {"Cannot lock the commit journal " + FileName_});
  }
  TScopeExit Guard{[this] { Unlock(); }};
  try {
    return RecoverTornLocked();
  } catch (...) {
    Known_ = false;
    throw;
  }
}

bool TVXLCommitJournal::FirstCheck(int32_t TimeoutMs, bool& Replayed) {
  Replayed = false;
  // A journal that can only be read takes no lock (and has no writer here):
  // it is looked at, and replayed only when its lock could be had.
  const bool Lockable = !Stream_->GetReadOnly();
  // The open lock: whether anyone else has the journal open is decided, and
  // this object's alive byte taken, by one first check at a time; and a
  // lone recoverer keeps it until its replay is over, so that every opener
  // after it waits for the replay instead of reading the files beneath it.
  // Deciding and taking apart would let two openers that start together
  // each see the other alive, and neither replay after a power loss.
  if (Lockable && !Stream_->WaitRangeLock(OpenLockByte(), 1, std::max(TimeoutMs, 0))) return false;
  bool OpenLocked = Lockable;
  TScopeExit Release{[&] {
    if (OpenLocked) Stream_->SetRangeLock(false, OpenLockByte(), 1);
  }};
  bool Others = false;
  // A lone recoverer that could not replay lets go of its alive byte: held,
  // it would tell the next opener that the commits are in place.
  const auto Abandon = [&] {
    if (!Others && AliveSlot_ > 0) {
      Stream_->SetRangeLock(false, VXLLockAreaBase + AliveSlot_, 1);
      AliveSlot_ = 0;
    }
  };
  try {
    Others = Lockable && OthersAlive();
    // Alive before looking: from here on a lone recoverer waits for this
    // object instead of replaying under its reads.
    TakeAlive();
    // A look without the writer lock: only a journal holding a complete
    // commit of its generation is worth taking (a torn last commit without
    // its commit record was never written in place; the next writer
    // overwrites it). Beside live objects, only a last commit without its
    // done record is.
    TScan Probe;
    ScanFile(Probe, false);
    if (Probe.Seq == 0 || (Others && Probe.LastDone && Probe.Format == 2)) {
      Checked_ = true;
      return true;
    }
    // Beside live objects the decision is made: later openers need not
    // wait for a writer's commit to end.
    if (Others) {
      Stream_->SetRangeLock(false, OpenLockByte(), 1);
      OpenLocked = false;
    }
    if (!LockWithTimeout(TimeoutMs)) {
      Abandon();
      return false;
    }
    TScopeExit Guard{[this] { Unlock(); }};
    Refresh();
    if (State_.Seq > 0) Replayed = Others ? RecoverTornLocked() : RecoverLocked();
    Checked_ = true;
    return true;
  } catch (...) {
    Known_ = false;
    Abandon();
    throw;
  }
}

bool TVXLCommitJournal::RecoverTornLocked() {
  Refresh();
  return State_.Seq > 0 && (!State_.LastDone || State_.Format != 2) && RecoverLocked(State_.Format == 2);
}

bool TVXLCommitJournal::WaitAndRecover(int32_t TimeoutMs) {
  if (!Stream_ && !OpenStream(false, false)) return true;
  if (!Checked_) {
    bool Replayed = false;
    return FirstCheck(TimeoutMs, Replayed);
  }
  if (!LockWithTimeout(TimeoutMs)) return false;
  TScopeExit Guard{[this] { Unlock(); }};
  try {
    RecoverTornLocked();
  } catch (...) {
    Known_ = false;
    throw;
  }
  return true;
}

void TVXLCommitJournal::Checkpoint(int32_t TimeoutMs) {
  if (!Stream_ && !OpenStream(false, false)) return;
  const int32_t Wait = TimeoutMs < 0 ? LockTimeoutMs_ : TimeoutMs;
  bool Replayed = false;
  if ((!Checked_ && !FirstCheck(Wait, Replayed)) || !LockWithTimeout(Wait))
    RaiseVXLError(600, "File manager error (%s)", {"Cannot lock the commit journal " + FileName_});
  TScopeExit Guard{[this] { Unlock(); }};
  try {
    Refresh();
    if (State_.Seq == 0) return;
    if (State_.LastDone && State_.Format == 2)
      CheckpointLocked();
    else
      RecoverLocked(State_.Format == 2);
  } catch (...) {
    Known_ = false;
    throw;
  }
}

int32_t TVXLCommitJournal::CountCommits() {
  if (!Stream_ && !OpenStream(false, false)) return 0;
  TScan Scan;
  ScanFile(Scan, false);
  return Scan.Seq;
}

const uint8_t* TVXLCommitJournal::ReadPayload(const TRecordAt& R) {
  Buffer_.resize(static_cast<size_t>(R.Length) + 1);
  if (ReadAt(R.Pos, Buffer_.data(), R.Length) != R.Length)
    RaiseVXLError(600, "File manager error (%s)", {"Cannot read the commit journal " + FileName_});
  return Buffer_.data();
}

namespace {

// The names of one commit's files (in their file numbers) and the files it
// leaves behind (those it writes, renames to or images), resolved through
// Resolve; Foreign is set when one of them lies outside the journal's
// folder.
template <typename TResolve, typename TLoad>
void CommitNames(const std::vector<TRecord>& Records, TResolve Resolve, TLoad Load, std::vector<std::string>& Numbered,
                 std::vector<std::string>& Touched, bool& Foreign) {
  auto Add = [&](const std::string& Stored) {
    std::string Name = Resolve(Stored);
    if (Name.empty()) {
      Foreign = true;
      return Name;
    }
    if (std::find(Touched.begin(), Touched.end(), Name) == Touched.end()) Touched.push_back(Name);
    return Name;
  };
  for (const TRecord& R : Records) {
    if (R.Type != jrFile && R.Type != jrDelete && R.Type != jrRename) continue;
    const uint8_t* P = Load(R);
    const uint8_t* End = P + R.Length;
    if (R.Type == jrFile && R.Length >= 4) {
      const int32_t No = GetInt32(P);
      P += 4;
      if (No < 0 || No > 1000000) continue;
      if (No >= static_cast<int32_t>(Numbered.size())) Numbered.resize(static_cast<size_t>(No) + 1);
      Numbered[static_cast<size_t>(No)] = Add(PayloadString(P, End));
    } else if (R.Type == jrDelete) {
      if (Resolve(PayloadString(P, End)).empty()) Foreign = true;
    } else if (R.Type == jrRename) {
      if (Resolve(PayloadString(P, End)).empty()) Foreign = true;
      Add(PayloadString(P, End));
    }
  }
}

}  // namespace

void TVXLCommitJournal::SyncNamedFiles(const std::vector<std::string>& Names) {
  // The journal first: until the table files are durable it is what holds
  // their commits, also when an unforced commit did not sync it.
  Stream_->Flush();
  for (const std::string& Name : Names)
    if (FileManager_.FileExists(Name, false)) FileManager_.OpenFile(Name, false, false, false)->Flush();
}

bool TVXLCommitJournal::ExistsOnDisk(const std::string& Name) {
  if (!dynamic_cast<TVXLOSFileManager*>(&FileManager_)) return FileManager_.FileExists(Name, false);
  struct stat St {};
  return ::lstat(Name.c_str(), &St) == 0;
}

bool TVXLCommitJournal::RecoverLocked(bool LastOnly) {
  Known_ = false;
  // The records up to the end of the last complete commit only: a file that
  // an earlier, larger generation grew holds nothing beyond it to replay.
  // Their payloads are read one at a time as they are applied.
  ReplayedNames_.clear();
  TGroups Groups;
  TScan Found;
  ScanFile(Found, false, &Groups);
  const auto Load = [this](const TRecord& R) { return ReadPayload(R); };
  // The journal is made durable before the replay writes in place: an
  // unforced writer that died left it unsynced, and a power loss in the
  // middle of the replay must find it again.
  if (!Groups.empty()) {
    Stream_->Flush();
    if (OnReplay) OnReplay();
  }

  // Redo every complete commit in order (a torn last one never reached its
  // commit point: nothing of it was written in place). Files that no longer
  // exist were deleted or renamed later by an earlier, interrupted replay:
  // their writes are moot.
  const auto Resolve = [this](const std::string& Stored) { return ReplayName(Stored); };
  bool FolderChanged = false;
  int32_t Replayed = 0;
  std::vector<std::string> Touched;
  const size_t First = LastOnly && !Groups.empty() ? Groups.size() - 1 : 0;
  for (size_t G = 0; G < Groups.size(); ++G) {
    const std::vector<TRecord>& Records = Groups[G];
    std::vector<std::string> Names;
    bool Foreign = false;
    CommitNames(Records, Resolve, Load, Names, Touched, Foreign);
    // A commit of files outside this folder belongs to the folder it was
    // copied from: never written from here.
    if (G < First || Foreign) continue;
    ++Replayed;
    for (const std::string& Name : Names)
      if (!Name.empty()) ReplayedNames_.push_back(Name);
    std::vector<std::unique_ptr<TVXLFileStream>> Streams(Names.size());
    auto Target = [&](int32_t No, bool CreateMissing) -> TVXLFileStream* {
      if (No < 0 || No >= static_cast<int32_t>(Names.size()) || Names[No].empty()) return nullptr;
      if (!Streams[No]) {
        if (FileManager_.FileExists(Names[No], false))
          Streams[No] = FileManager_.OpenFile(Names[No], false, false, false);
        else if (CreateMissing) {
          Streams[No] = FileManager_.CreateFile(Names[No], false, false, false);
          FolderChanged = true;
        }
      }
      return Streams[No].get();
    };
    auto CloseNamed = [&](const std::string& Name) {
      for (size_t I = 0; I < Names.size(); ++I)
        if (Streams[I] && Names[I] == Name) {
          Streams[I]->Flush();
          Streams[I].reset();
        }
    };
    // The commit its writer died in (no done record after it), and the
    // names its renames and deletions have taken away so far.
    const bool Torn = G + 1 == Groups.size() && Found.Format == 2 && !Found.LastDone;
    std::vector<std::string> Vacated;
    // The flags first, so readers wait for the journal while blocks move.
    for (const TRecord& R : Records)
      if (R.Type == jrFlag && R.Length >= 4) {
        const uint8_t* P = Load(R);
        if (TVXLFileStream* S = Target(GetInt32(P), false)) WriteAll(*S, 0, P + 4, R.Length - 4);
      }
    for (const TRecord& R : Records) {
      if (R.Type == jrFlag || R.Type == jrFile) continue;
      const uint8_t* P = Load(R);
      const uint8_t* End = P + R.Length;
      switch (R.Type) {
        case jrWrite:
          if (R.Length >= 12)
            if (TVXLFileStream* S = Target(GetInt32(P), false)) WriteAll(*S, GetInt64(P + 4), P + 12, R.Length - 12);
          break;
        case jrSize:
          if (R.Length >= 12)
            if (TVXLFileStream* S = Target(GetInt32(P), false)) SetStreamSize(*S, GetInt64(P + 4));
          break;
        case jrImage:
          if (R.Length >= 4)
            if (TVXLFileStream* S = Target(GetInt32(P), true)) {
              SetStreamSize(*S, 0);
              WriteAll(*S, 0, P + 4, R.Length - 4);
            }
          break;
        case jrDelete: {
          const std::string Name = ReplayName(PayloadString(P, End));
          CloseNamed(Name);
          Vacated.push_back(Name);
          if (ExistsOnDisk(Name)) {
            FileManager_.DeleteFile(Name);
            FolderChanged = true;
          }
          break;
        }
        case jrRename: {
          const std::string Old = ReplayName(PayloadString(P, End));
          const std::string New = ReplayName(PayloadString(P, End));
          CloseNamed(Old);
          // A rename whose source is gone was made before. One whose target
          // exists was made too (the file under the target's name is the
          // renamed one), except in the commit its writer died in, when an
          // earlier record of that commit took the target's name away (a
          // file switch renames the table's files aside before the new ones
          // take their names): the source still exists because this rename
          // never ran, and whatever holds the name now was made after the
          // death (an empty file of an open that looked too early). A
          // commit with its done record never has this: its renames all
          // ran, and a later file of the source's name is not the switch's.
          if (ExistsOnDisk(Old)) {
            bool Taken = ExistsOnDisk(New);
            if (Taken && Torn && std::find(Vacated.begin(), Vacated.end(), New) != Vacated.end()) {
              CloseNamed(New);
              FileManager_.DeleteFile(New);
              Taken = false;
            }
            if (!Taken) {
              FileManager_.RenameFile(Old, New);
              FolderChanged = true;
            }
          }
          Vacated.push_back(Old);
          break;
        }
        default:
          break;
      }
    }
    for (auto& S : Streams)
      if (S) S->Flush();
  }
  // The commits left in place by their writers are made durable too before
  // the journal lets them go.
  if (First > 0) SyncNamedFiles(Touched);
  if (FolderChanged || First > 0) SyncFolder(FileManager_, ExtractFileDir(FileName_));
  ResetLocked();
  ReplayCount_ += Replayed;
  return Replayed > 0;
}

void TVXLCommitJournal::CheckpointLocked() {
  // The commits since the last checkpoint were written in place without a
  // sync: make their files durable (the journal first), then the journal
  // may be reset. Each step, and what a power loss right after it finds:
  //   1. the journal synced (SyncNamedFiles): until then an unforced commit
  //      may be lost whole with its records, never kept in part, on a disk
  //      that writes back in order; a forced one is durable already;
  //   2. each table file synced: the journal is durable, so a power loss
  //      before any of these syncs finds every commit of the generation to
  //      replay over whatever part of the in-place writes survived;
  //   3. the folder synced when the generation created, renamed or deleted
  //      files: the journal still holds those commits, and a replay redoes
  //      what the folder lost;
  //   4. the reset (ResetLocked): every commit is durable in its files now,
  //      so the old generation may survive or go.
  std::vector<std::string> Touched;
  bool FolderChanged = false;
  if (OwnGeneration_ && Known_) {
    // Every commit of the generation is this object's: the names it
    // wrote are the files to sync, without reading the records back.
    for (const std::string& Stored : OwnNames_) {
      std::string Name = ReplayName(Stored);
      if (!Name.empty()) Touched.push_back(std::move(Name));
    }
    SyncNamedFiles(Touched);
    if (OwnFolderChanged_) SyncFolder(FileManager_, ExtractFileDir(FileName_));
    ResetLocked();
    return;
  }
  TGroups Groups;
  TScan Scan;
  ScanFile(Scan, false, &Groups);
  for (const std::vector<TRecord>& Records : Groups) {
    std::vector<std::string> Numbered;
    bool Foreign = false;
    CommitNames(
        Records, [this](const std::string& Stored) { return ReplayName(Stored); },
        [this](const TRecord& R) { return ReadPayload(R); }, Numbered, Touched, Foreign);
    for (const TRecord& R : Records)
      if (R.Type == jrImage || R.Type == jrDelete || R.Type == jrRename) FolderChanged = true;
  }
  SyncNamedFiles(Touched);
  // Renamings, deletions and new images were made without a sync of the
  // folder.
  if (FolderChanged) SyncFolder(FileManager_, ExtractFileDir(FileName_));
  ResetLocked();
}

void TVXLCommitJournal::Execute(TVXLFileCommit& Commit, bool ForceOSFlush) {
  OpenStream(true, ForceOSFlush);
  // The first check before the writer lock: it takes the open lock first,
  // as every first check does (one order of the two, no deadlock).
  bool Replayed = false;
  if ((!Checked_ && !FirstCheck(LockTimeoutMs_, Replayed)) || !LockWithTimeout(LockTimeoutMs_))
    RaiseVXLError(600, "File manager error (%s)", {"Cannot lock the commit journal " + FileName_});
  TScopeExit Guard{[this] { Unlock(); }};

  // 1. The after-images and the commit record, written after the last
  // complete commit of the generation; the commit point.
  int64_t At = -1;
  try {
    Refresh();
    if (State_.Format != 2) {
      // No journal yet, or one of the earlier form: a generation of our own
      // (after replaying what the old one holds).
      if (State_.Seq > 0)
        RecoverLocked();
      else
        ResetLocked();
    } else if (State_.Seq > 0 && !State_.LastDone) {
      // The last commit lacks its done record: its writer died mid-way (or
      // this object could not finish it). Complete it first.
      // Left so by this object (its own commit, which its caches hold)?
      const bool Own = State_.Salt == OwnTornSalt_ && State_.Seq == OwnTornSeq_;
      RecoverLocked(true);
      // A dead writer's commit to a file of this one: this commit's blocks
      // were built from the file as it was before (its owner refreshed
      // without completing it), and writing them would undo it. Nothing of
      // this commit is written; the replay moved every change counter, so
      // the next statement reads the files as they are now. (The owners'
      // refreshes complete such a commit first: this does not happen.)
      for (TVXLTableFileManager* F : Commit.Files_)
        if (!Own &&
            std::find(ReplayedNames_.begin(), ReplayedNames_.end(), F->GetFullFileName()) != ReplayedNames_.end())
          RaiseVXLError(600, "File manager error (%s)",
                        {"A commit of another writer to " + F->GetFullFileName() + " was completed first"});
    }
    bool Cuts = false;
    for (TVXLTableFileManager* F : Commit.Files_) Cuts = Cuts || F->PlanTruncateTo_ >= 0;
    // A reset whose header may not have reached the disk must not let older
    // commits resurface behind a commit written in place unsynced.
    if (!ForceOSFlush && EmptyPending_) {
      Stream_->Flush();
      EmptyPending_ = false;
    }
    // Room first, so that a full disk fails the commit whole here and the
    // writes in place after the commit point only overwrite. The blocks a
    // commit adds past the end of a table file hold nothing that any header
    // counts until the commit point: they are written ahead, in place and
    // now, with their real contents (no zeros reserve their room, and no
    // write after the commit point repeats them). A crash or a failure
    // before the commit point leaves them past every header's count,
    // unreachable, to be overwritten by the next commit that adds blocks
    // there. Nothing committed lies there either: every complete commit of
    // the generation was written within the file as it is now (a file only
    // shrinks by a cut, and a generation holding one writes nothing ahead
    // of its records), so no replay of an earlier commit writes over them.
    std::vector<int64_t>& Sizes = AheadSizes_;
    Sizes.assign(Commit.Files_.size(), -1);
    int64_t AheadBytes = 0;
    for (size_t I = 0; I < Commit.Files_.size(); ++I) {
      TVXLTableFileManager* F = Commit.Files_[I];
      const int64_t End = F->GetPlanEnd();
      if (F->PlanTruncateTo_ >= 0) {
        // A cut leaves the file shorter: its room is zeros, as its blocks
        // are written after the cut, and its size is looked at again.
        F->SetKnownSize(-1);
        const int64_t Size = F->File->GetSize();
        for (int64_t P = Size; P < End;) {
          const int64_t N = std::min<int64_t>(End - P, sizeof(Zeros));
          WriteAll(*F->File, P, Zeros, N);
          P += N;
        }
        continue;
      }
      if (End <= F->GetKnownSize()) continue;
      // The size the last commit left serves without a look at the file
      // (a commit that appends asks for it no more): the file may only be
      // longer, by blocks past every header's count that a failed commit or
      // a rollback left there, and zeros written over those harm nothing.
      // Trusted only while the table's change counter stood still since:
      // any other change (a commit, a replay, a rollback that cut placed
      // blocks off) moves it, and the refresh that follows forgets the
      // size (TVXLTableFileManager::RefreshFiles).
      // Blocks placed by this transaction lie there too and must stay: with
      // any of them the file is asked.
      Sizes[I] = F->GetKnownSize() >= 0 && F->GetPlacedCount() == 0 ? F->GetKnownSize() : F->File->GetSize();
      F->SetPlanAhead(Sizes[I]);
      AheadBytes += F->GetPlanAheadBytes();
    }
    // Blocks a transaction spilled to their own place past the stored end
    // (vxltablefile.h) were written ahead already, before this commit began,
    // and the same reasoning holds for them: no header counts them and no
    // commit of the generation lies there (the stored end they lie past
    // covers every commit, as the table's write lock kept other writers
    // out since). They count with the blocks written ahead here and stay
    // out of the records on the same terms: their file is then synced with
    // the others below, before any record, so that the commit record is
    // never durable before them. Otherwise they are read back from their
    // file into the records, and a replay writes them again. A crash
    // before the commit point leaves them past every header's count, where
    // the next blocks appended overwrite them.
    for (TVXLTableFileManager* F : Commit.Files_) AheadBytes += F->GetPlacedBytes();
    // Many blocks written ahead stay out of the records as well: the journal
    // need not hold what nothing committed can be harmed by. Their file is
    // synced before the records are written, so that no record of the
    // commit (its commit record above all) can be durable before its blocks
    // are; and the journal is synced before that file, so that the sync
    // makes no earlier unforced commit durable in place while its records
    // might still be lost (a replay of an older prefix of the journal would
    // then turn parts of the file back). A power loss at any point finds:
    // before the records, the blocks past every header's count; after them,
    // the blocks durable beside the records that count them. A few blocks
    // go into the records too (they cost less there than a sync), and so
    // does every block of a commit that cuts, deletes or renames a file, or
    // follows such a commit in the generation: a replay of those could take
    // away bytes written ahead. (A whole-file image replaces a catalog,
    // never a table file.)
    bool Replaces = Cuts;
    for (const auto& E : Commit.Extras_) Replaces = Replaces || E.Type != jrImage;
    const bool AheadOut = AheadBytes > 0 && AheadBytes >= AheadJournalLimit && !Replaces && !State_.Replaced;
    if (AheadOut) {
      Stream_->Flush();
      EmptyPending_ = false;
    }
    for (size_t I = 0; I < Commit.Files_.size(); ++I) {
      TVXLTableFileManager* F = Commit.Files_[I];
      if (Sizes[I] < 0) continue;
      F->WritePlanAhead(Sizes[I]);
      F->SetKnownSize(std::max(Sizes[I], F->GetPlanEnd()));
    }
    if (AheadOut)
      for (TVXLTableFileManager* F : Commit.Files_)
        if (F->GetPlanAheadBytes() > 0 || F->GetPlacedCount() > 0) F->SyncFile();
    // The records go out through a bounded buffer; the block runs of the
    // plans are written from the plans themselves (no copy of a large
    // commit in memory), their CRCs computed on the way.
    // The files of this commit, for a checkpoint of a generation that
    // holds only this object's commits (a superset does no harm: a commit
    // that fails syncs a file more).
    // Each file's stored name is made once, for this list and its file
    // record below.
    auto Own = [this](const std::string& Stored) {
      if (std::find(OwnNames_.begin(), OwnNames_.end(), Stored) == OwnNames_.end()) OwnNames_.push_back(Stored);
    };
    std::vector<std::string>& Names = CommitNames_;
    Names.resize(Commit.Files_.size());
    for (size_t I = 0; I < Commit.Files_.size(); ++I) {
      Names[I] = StoredName(Commit.Files_[I]->GetFullFileName());
      Own(Names[I]);
    }
    for (const auto& E : Commit.Extras_) {
      OwnFolderChanged_ = true;
      if (E.Type == jrImage) Own(StoredName(E.Name));
      if (E.Type == jrRename) Own(StoredName(E.NewName));
    }
    At = State_.End;
    TRecordOut Out(*Stream_, Buffer_, State_.Seed, At);
    TRecordWriter W(Buffer_, State_.Seed);
    auto EndRecord = [&] {
      W.End();
      Out.Spill(false);
    };
    int32_t FileNo = 0;
    for (TVXLTableFileManager* F : Commit.Files_) {
      W.Begin(jrFile);
      PutInt32(Buffer_, FileNo);
      W.String(Names[static_cast<size_t>(FileNo)]);
      EndRecord();
      W.Begin(jrFlag);
      PutInt32(Buffer_, FileNo);
      W.Raw(F->PlanFlaggedHeader_.data(), F->PlanFlaggedHeader_.size());
      EndRecord();
      if (F->PlanTruncateTo_ >= 0) {
        W.Begin(jrSize);
        PutInt32(Buffer_, FileNo);
        PutInt64(Buffer_, F->PlanTruncateTo_);
        EndRecord();
      }
      F->ForEachPlanRun(
          [&](int64_t Offset, const uint8_t* Data, int32_t Length) {
            Out.WriteRecord(FileNo, Offset, Data, Length);
            ++W.Count;
          },
          !AheadOut);
      W.Begin(jrWrite);
      PutInt32(Buffer_, FileNo);
      PutInt64(Buffer_, 0);
      W.Raw(F->PlanHeader_.data(), F->PlanHeader_.size());
      EndRecord();
      ++FileNo;
    }
    for (const auto& E : Commit.Extras_) {
      if (E.Type == jrImage) {
        W.Begin(jrFile);
        PutInt32(Buffer_, FileNo);
        W.String(StoredName(E.Name));
        EndRecord();
        Out.WriteImage(FileNo, E.Content.data(), E.Content.size());
        ++W.Count;
        ++FileNo;
      } else {
        W.Begin(E.Type);
        W.String(StoredName(E.Name));
        if (E.Type == jrRename) W.String(StoredName(E.NewName));
        EndRecord();
      }
    }
    const int32_t Count = W.Count;
    W.Begin(jrCommit);
    PutInt32(Buffer_, Count);
    PutInt32(Buffer_, State_.Seq + 1);
    W.End();
    Out.Spill(true);
    const int64_t RecordsEnd = Out.End();
    // Room for the done record and the commits after it, so that their
    // syncs change no file size.
    Reserve(RecordsEnd, RecordsEnd + DoneRecordSize);
    // A commit that cuts a file syncs its records whether it is forced or
    // not: a file system may keep a cut made in place while it loses the
    // unsynced records that replay it (and the header written after it),
    // leaving a header that counts blocks the file no longer holds.
    if (ForceOSFlush || Cuts) Stream_->Flush();
    EmptyPending_ = false;
    State_.End = RecordsEnd;
    ++State_.Seq;
    ++State_.Records;
    State_.LastDone = false;
    if (Replaces) State_.Replaced = true;
  } catch (...) {
    if (At < 0) {
      Known_ = false;
    } else {
      // Nothing of this commit was written in place: overwrite its first
      // record so it can never be replayed, and report the failure.
      try {
        WriteAll(*Stream_, At, Zeros, 1);
        if (ForceOSFlush) Stream_->Flush();
      } catch (...) {
        DeadCommitAt_ = At;
        DeadCommitSalt_ = State_.Salt;
      }
    }
    throw;
  }

  // 2. In place, unsynced: the journal holds the commit until the next
  // checkpoint syncs the files. From here on the commit completes, now or
  // by recovery. Each header is written once, after its file's blocks:
  // no reader trusts the files of a commit that lacks its done record
  // without recovering it first, so the header's write-in-progress flag
  // need not announce the writes. Every reader of another session learns
  // of the commit from the table's change counter, moved before anything
  // here (FilesChanging), and completes a dead or failed writer's commit
  // before it reads the files again (RecoverIfHot); an opener's first
  // check does the same; the next writer completes it before its own.
  bool Done = false;
  try {
    Commit.WriteInPlace(false, false);
    Commit.ApplyExtras(false);
    Done = true;
  } catch (...) {
  }
  if (!Done) {
    // A write failed, and this process lives on: the headers say so first,
    // as far as they can still be written, so that a header read before
    // the replay below (or the next one, should it fail too) sends its
    // reader to the journal.
    for (TVXLTableFileManager* F : Commit.Files_) {
      try {
        F->WriteFlaggedHeader();
      } catch (...) {
      }
    }
    try {
      RecoverLocked(true);  // replays this commit, syncs and resets the journal
    } catch (...) {
      Known_ = false;
      OwnTornSalt_ = State_.Salt;
      OwnTornSeq_ = State_.Seq;
    }
  } else {
    // 3. The done record: other writers need not replay this commit.
    try {
      uint8_t Record[DoneRecordSize];
      Record[0] = jrDone;
      StoreInt32(Record + 1, 4);
      StoreInt32(Record + 5, State_.Seq);
      StoreInt32(Record + 9, static_cast<int32_t>(Crc(State_.Seed, Record, 9)));
      WriteAll(*Stream_, State_.End, Record, DoneRecordSize);
      State_.End += DoneRecordSize;
      ++State_.Records;
      State_.LastDone = true;
      if (State_.End >= CheckpointBytes_ || State_.Seq >= CheckpointCommits_) CheckpointLocked();
    } catch (...) {
      Known_ = false;  // left hot: the next open or writer replays it
      OwnTornSalt_ = State_.Salt;
      OwnTornSeq_ = State_.Seq;
    }
  }
  Commit.Finish();
}

// Tests make the journal's writes small, so that a small commit goes out in
// many writes (each one a point of failure). Not declared in the header.
void SetJournalWriteSizes(size_t Spill, size_t Direct) {
  SpillSize = Spill;
  DirectSize = Direct;
}

// Tests move the size from which blocks written ahead stay out of a
// commit's records (0: always). Not declared in the header.
void SetAheadJournalLimit(int64_t Bytes) { AheadJournalLimit = Bytes; }

// ---------------------------------------------------------------------------
// TVXLFileCommit

void TVXLFileCommit::AddFile(TVXLTableFileManager& File) {
  if (std::find(Files_.begin(), Files_.end(), &File) == Files_.end()) Files_.push_back(&File);
}

void TVXLFileCommit::AddWholeFile(const std::string& FullName, const TVXLBytes& Content) {
  Extras_.push_back({jrImage, FullName, std::string(), Content});
}

void TVXLFileCommit::AddDelete(const std::string& FullName) {
  Extras_.push_back({jrDelete, FullName, std::string(), {}});
}

void TVXLFileCommit::AddRename(const std::string& OldName, const std::string& NewName) {
  Extras_.push_back({jrRename, OldName, NewName, {}});
}

void TVXLFileCommit::Execute(bool ForceOSFlush) {
  std::erase_if(Files_, [ForceOSFlush](TVXLTableFileManager* F) { return !F->PreparePlan(ForceOSFlush); });
  if (Files_.empty() && Extras_.empty()) return;
  for (size_t I = 0; I < Files_.size(); ++I) {
    TVXLTableFileOwner& Owner = Files_[I]->GetOwner();
    bool Announced = false;
    for (size_t J = 0; J < I && !Announced; ++J) Announced = &Files_[J]->GetOwner() == &Owner;
    if (!Announced) Owner.FilesChanging();
  }
  if (Journal_) {
    Journal_->Execute(*this, ForceOSFlush);
    return;
  }
  WriteInPlace(ForceOSFlush, true);
  ApplyExtras(ForceOSFlush);
  Finish();
}

void TVXLFileCommit::WriteInPlace(bool ForceOSFlush, bool Flagged) {
  if (Flagged)
    for (TVXLTableFileManager* F : Files_) F->WriteFlaggedHeader();
  for (TVXLTableFileManager* F : Files_) F->WritePlanBody();
  for (TVXLTableFileManager* F : Files_) F->WriteFinalHeader();
  if (ForceOSFlush)
    for (TVXLTableFileManager* F : Files_) F->SyncFile();
}

void TVXLFileCommit::ApplyExtras(bool ForceOSFlush) {
  if (Extras_.empty()) return;
  TVXLFileManager* FM = Journal_ ? &Journal_->GetFileManager() : ExtrasManager_;
  if (!FM) return;
  std::string Folder;
  for (const TExtra& E : Extras_) {
    Folder = ExtractFileDir(E.Name);
    switch (E.Type) {
      case jrImage: {
        std::unique_ptr<TVXLFileStream> S = FM->FileExists(E.Name, false)
                                                ? FM->OpenFile(E.Name, false, false, false)
                                                : FM->CreateFile(E.Name, false, false, false);
        S->Lock();
        try {
          S->SetSize(0);
        } catch (...) {
          S->Unlock();
          throw;
        }
        S->Unlock();
        WriteAll(*S, 0, E.Content.data(), static_cast<int64_t>(E.Content.size()));
        if (ForceOSFlush) S->Flush();
        break;
      }
      case jrDelete:
        if (FM->FileExists(E.Name, false)) FM->DeleteFile(E.Name);
        break;
      case jrRename:
        if (FM->FileExists(E.Name, false) && !FM->FileExists(E.NewName, false)) FM->RenameFile(E.Name, E.NewName);
        break;
      default:
        break;
    }
  }
  if (ForceOSFlush) SyncFolder(*FM, Folder);
}

void TVXLFileCommit::Finish() {
  for (TVXLTableFileManager* F : Files_) F->FinishPlan();
}

}  // namespace vxl
