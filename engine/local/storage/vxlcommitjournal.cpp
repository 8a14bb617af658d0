#include "local/storage/vxlcommitjournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "foundation/vxlcrc32.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlosfilemgr.h"
#include "local/storage/vxltablefile.h"

namespace vxl {

namespace {

constexpr char JournalMagic[8] = {'V', 'X', 'L', 'J', 'N', 'L', '0', '1'};
constexpr uint8_t jrFile = 1, jrWrite = 2, jrSize = 3, jrImage = 4, jrDelete = 5, jrRename = 6, jrFlag = 7,
                  jrDone = 8, jrCommit = 9;
constexpr int32_t JournalWriteChunk = 1048576;

void PutInt32(TVXLBytes& B, int32_t V) {
  const uint32_t U = static_cast<uint32_t>(V);
  for (int I = 0; I < 4; ++I) B.push_back(static_cast<uint8_t>(U >> (8 * I)));
}
void PutInt64(TVXLBytes& B, int64_t V) {
  const uint64_t U = static_cast<uint64_t>(V);
  for (int I = 0; I < 8; ++I) B.push_back(static_cast<uint8_t>(U >> (8 * I)));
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

// Appends one record: type, payload length, payload (Parts in order), CRC.
class TRecordWriter {
 public:
  explicit TRecordWriter(TVXLBytes& ABytes) : Bytes(ABytes) {}
  void Begin(uint8_t Type) {
    Start = Bytes.size();
    Bytes.push_back(Type);
    PutInt32(Bytes, 0);
  }
  void End() {
    const int32_t Length = static_cast<int32_t>(Bytes.size() - Start - 5);
    for (int I = 0; I < 4; ++I) Bytes[Start + 1 + I] = static_cast<uint8_t>(static_cast<uint32_t>(Length) >> (8 * I));
    const uint32_t Crc = Crc32(0, Bytes.data() + Start, Bytes.size() - Start);
    PutInt32(Bytes, static_cast<int32_t>(Crc));
    ++Count;
  }
  void String(const std::string& S) {
    PutInt32(Bytes, static_cast<int32_t>(S.size()));
    Bytes.insert(Bytes.end(), S.begin(), S.end());
  }
  void Raw(const uint8_t* P, size_t N) { Bytes.insert(Bytes.end(), P, P + N); }
  TVXLBytes& Bytes;
  size_t Start = 0;
  int32_t Count = 0;
};

struct TRecord {
  uint8_t Type;
  const uint8_t* Payload;
  int32_t Length;
};

// Parses a journal image into its complete commits, in order: each the
// records before its commit record. Parsing stops at the first record that
// is torn or fails its check (the tail of a commit that never completed).
// Done records (a commit's in-place writes finished) are skipped.
void ParseJournal(const TVXLBytes& Bytes, size_t Size, std::vector<std::vector<TRecord>>& Groups) {
  Groups.clear();
  if (Size < sizeof(JournalMagic) || std::memcmp(Bytes.data(), JournalMagic, sizeof(JournalMagic)) != 0) return;
  std::vector<TRecord> Current;
  size_t P = sizeof(JournalMagic);
  while (P + 9 <= Size) {
    const uint8_t Type = Bytes[P];
    const int32_t Length = GetInt32(&Bytes[P + 1]);
    if (Length < 0 || static_cast<size_t>(Length) > Size - P - 9) return;
    const uint32_t Stored = static_cast<uint32_t>(GetInt32(&Bytes[P + 5 + Length]));
    const uint32_t Crc = Crc32(0, &Bytes[P], 5 + static_cast<size_t>(Length));
    if (Crc != Stored) return;
    if (Type == jrCommit) {
      if (Length < 4 || GetInt32(&Bytes[P + 5]) != static_cast<int32_t>(Current.size())) return;
      Groups.push_back(std::move(Current));
      Current.clear();
    } else if (Type != jrDone) {
      Current.push_back({Type, &Bytes[P + 5], Length});
    }
    P += 9 + static_cast<size_t>(Length);
  }
}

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
      if (S.WriteRaw(Data, Piece) != Piece)
        throw EVXLPlatformError(FormatVXLMessage("Cannot write to the file %s", {S.GetFileName()}));
      Data += Piece;
      Count -= Piece;
    }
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
  if (Path.empty()) Path = ".";
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) return;
  ::fsync(Fd);
  ::close(Fd);
}

// ---------------------------------------------------------------------------
// TVXLCommitJournal

TVXLCommitJournal::TVXLCommitJournal(TVXLFileManager& AFileManager, std::string AFileName)
    : FileManager_(AFileManager), FileName_(std::move(AFileName)) {}

TVXLCommitJournal::~TVXLCommitJournal() {
  // The empty journal file stays: deleting it could race with a writer of
  // another process that has just opened it.
  if (Locked_) Unlock();
  Stream_.reset();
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
  return Locked_;
}

void TVXLCommitJournal::Unlock() {
  if (!Locked_) return;
  Locked_ = false;
  Stream_->SetRangeLock(false, VXLLockAreaBase, 1);
}

bool TVXLCommitJournal::LockWithTimeout(int32_t TimeoutMs) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  int32_t Wait = 1;
  while (!TryLock()) {
    if (std::chrono::steady_clock::now() >= Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(Wait));
    Wait = std::min(Wait * 2, 10);
  }
  return true;
}

namespace {
struct TUnlockGuard {
  std::function<void()> F;
  ~TUnlockGuard() { F(); }
};
}  // namespace

bool TVXLCommitJournal::RecoverIfHot() {
  if (!Stream_ && !OpenStream(false, false)) return false;
  if (Stream_->GetSize() == 0) return false;
  if (!TryLock()) return false;  // its writer is alive
  bool Replayed = false;
  try {
    Replayed = RecoverLocked();
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
  return Replayed;
}

bool TVXLCommitJournal::WaitAndRecover(int32_t TimeoutMs) {
  if (!Stream_ && !OpenStream(false, false)) return true;
  if (!LockWithTimeout(TimeoutMs)) return false;
  try {
    const int64_t Size = Stream_->GetSize();
    if (Size > 0 && !TailIsDone(Size)) RecoverLocked();
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
  return true;
}

void TVXLCommitJournal::Empty() {
  Stream_->Lock();
  try {
    Stream_->SetSize(0);
  } catch (...) {
    Stream_->Unlock();
    throw;
  }
  Stream_->Unlock();
  EmptyPending_ = true;
}

bool TVXLCommitJournal::ReadJournal(int64_t Size) {
  if (Size <= 0 || Size >= (int64_t{1} << 31) - 8) return false;
  Buffer_.resize(static_cast<size_t>(Size));
  Stream_->Lock();
  int64_t Done = 0;
  try {
    Stream_->Seek(0, SeekFromStart);
    while (Done < Size) {
      const int32_t N = Stream_->ReadRaw(Buffer_.data() + Done,
                                         static_cast<int32_t>(std::min<int64_t>(Size - Done, JournalWriteChunk)));
      if (N <= 0) break;
      Done += N;
    }
  } catch (...) {
    Stream_->Unlock();
    throw;
  }
  Stream_->Unlock();
  Buffer_.resize(static_cast<size_t>(Done));
  return true;
}

bool TVXLCommitJournal::TailIsDone(int64_t Size) {
  // A done record: type, length 4, Int32 0, CRC.
  if (Size < static_cast<int64_t>(sizeof(JournalMagic)) + 13) return false;
  uint8_t Tail[13];
  Stream_->Lock();
  int32_t N = 0;
  try {
    Stream_->Seek(Size - 13, SeekFromStart);
    N = Stream_->ReadRaw(Tail, 13);
  } catch (...) {
    Stream_->Unlock();
    throw;
  }
  Stream_->Unlock();
  if (N != 13 || Tail[0] != jrDone || GetInt32(Tail + 1) != 4) return false;
  return Crc32(0, Tail, 9) == static_cast<uint32_t>(GetInt32(Tail + 9));
}

bool TVXLCommitJournal::RecoverLocked() {
  const int64_t Size = Stream_->GetSize();
  if (Size <= 0) return false;
  std::vector<std::vector<TRecord>> Groups;
  if (ReadJournal(Size)) ParseJournal(Buffer_, Buffer_.size(), Groups);

  // Redo every complete commit in order (a torn last one never reached its
  // commit point: nothing of it was written in place). Files that no longer
  // exist were deleted or renamed later by an earlier, interrupted replay:
  // their writes are moot.
  std::vector<std::string> AllNames;
  bool FolderChanged = false;
  for (const std::vector<TRecord>& Records : Groups) {
    std::vector<std::string> Names;
    std::vector<std::unique_ptr<TVXLFileStream>> Streams;
    auto Target = [&](int32_t No, bool CreateMissing) -> TVXLFileStream* {
      if (No < 0 || No >= static_cast<int32_t>(Names.size())) return nullptr;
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
    for (const TRecord& R : Records)
      if (R.Type == jrFile && R.Length >= 4) {
        const uint8_t* P = R.Payload + 4;
        const int32_t No = GetInt32(R.Payload);
        if (No < 0 || No > 1000000) continue;
        if (No >= static_cast<int32_t>(Names.size())) {
          Names.resize(static_cast<size_t>(No) + 1);
          Streams.resize(static_cast<size_t>(No) + 1);
        }
        Names[No] = PayloadString(P, R.Payload + R.Length);
        AllNames.push_back(Names[No]);
      }
    // The flags first, so readers wait for the journal while blocks move.
    for (const TRecord& R : Records)
      if (R.Type == jrFlag && R.Length >= 4)
        if (TVXLFileStream* S = Target(GetInt32(R.Payload), false)) WriteAll(*S, 0, R.Payload + 4, R.Length - 4);
    for (const TRecord& R : Records) {
      const uint8_t* P = R.Payload;
      const uint8_t* End = R.Payload + R.Length;
      switch (R.Type) {
        case jrWrite:
          if (R.Length >= 12)
            if (TVXLFileStream* S = Target(GetInt32(P), false)) WriteAll(*S, GetInt64(P + 4), P + 12, R.Length - 12);
          break;
        case jrSize:
          if (R.Length >= 12)
            if (TVXLFileStream* S = Target(GetInt32(P), false)) {
              S->Lock();
              try {
                S->SetSize(GetInt64(P + 4));
              } catch (...) {
                S->Unlock();
                throw;
              }
              S->Unlock();
            }
          break;
        case jrImage:
          if (R.Length >= 4)
            if (TVXLFileStream* S = Target(GetInt32(P), true)) {
              S->Lock();
              try {
                S->SetSize(0);
              } catch (...) {
                S->Unlock();
                throw;
              }
              S->Unlock();
              WriteAll(*S, 0, P + 4, R.Length - 4);
            }
          break;
        case jrDelete: {
          const std::string Name = PayloadString(P, End);
          CloseNamed(Name);
          if (FileManager_.FileExists(Name, false)) {
            FileManager_.DeleteFile(Name);
            FolderChanged = true;
          }
          break;
        }
        case jrRename: {
          const std::string Old = PayloadString(P, End);
          const std::string New = PayloadString(P, End);
          CloseNamed(Old);
          if (FileManager_.FileExists(Old, false) && !FileManager_.FileExists(New, false)) {
            FileManager_.RenameFile(Old, New);
            FolderChanged = true;
          }
          break;
        }
        default:
          break;
      }
    }
    for (auto& S : Streams)
      if (S) S->Flush();
  }
  if (FolderChanged) SyncFolder(FileManager_, ExtractFileDir(FileName_));
  Empty();
  if (!Groups.empty()) ++ReplayCount_;
  return !Groups.empty();
}

void TVXLCommitJournal::Checkpoint() {
  // The commits since the last checkpoint were written in place without a
  // sync: make their files durable, then the journal may go. When this
  // object wrote everything the journal holds it knows the files already;
  // otherwise they are read back from the journal.
  std::vector<std::string> Names;
  if (NamesKnown_ && KnownSize_ >= 0 && KnownSize_ == Stream_->GetSize()) {
    Names = Written_;
  } else {
    std::vector<std::vector<TRecord>> Groups;
    if (ReadJournal(Stream_->GetSize())) ParseJournal(Buffer_, Buffer_.size(), Groups);
    for (const std::vector<TRecord>& Records : Groups)
      for (const TRecord& R : Records)
        if (R.Type == jrFile && R.Length >= 4) {
          const uint8_t* P = R.Payload + 4;
          std::string Name = PayloadString(P, R.Payload + R.Length);
          if (std::find(Names.begin(), Names.end(), Name) == Names.end()) Names.push_back(std::move(Name));
        }
  }
  for (const std::string& Name : Names)
    if (FileManager_.FileExists(Name, false)) FileManager_.OpenFile(Name, false, false, false)->Flush();
  Empty();
}

void TVXLCommitJournal::NoteWritten(const std::string& Name) {
  if (std::find(Written_.begin(), Written_.end(), Name) == Written_.end()) Written_.push_back(Name);
}

void TVXLCommitJournal::Execute(TVXLFileCommit& Commit, bool ForceOSFlush) {
  OpenStream(true, ForceOSFlush);
  if (!LockWithTimeout(LockTimeoutMs_))
    RaiseVXLError(600, "File manager error (%s)", {"Cannot lock the commit journal " + FileName_});
  TUnlockGuard Guard{[this] { Unlock(); }};

  // 1. The after-images and the commit record, appended; the commit point.
  int64_t At = 0;
  try {
    At = Stream_->GetSize();
    // Content this object did not write last and whose last commit lacks
    // its done record belongs to a writer that died: complete it first.
    if (At > 0 && At != KnownSize_ && !TailIsDone(At)) {
      RecoverLocked();
      At = 0;
    }
    // An emptied journal whose emptying may not have reached the disk must
    // not resurface behind a commit written in place unsynced.
    if (At == 0 && !ForceOSFlush && EmptyPending_) {
      Stream_->Flush();
      EmptyPending_ = false;
    }
    // The files named since the journal was last empty, while this object
    // alone wrote it (for the checkpoint).
    if (At == 0) {
      Written_.clear();
      NamesKnown_ = true;
    } else if (At != KnownSize_) {
      NamesKnown_ = false;
    }
    Buffer_.clear();
    if (At == 0) Buffer_.insert(Buffer_.end(), JournalMagic, JournalMagic + sizeof(JournalMagic));
    TRecordWriter W(Buffer_);
    int32_t FileNo = 0;
    for (TVXLTableFileManager* F : Commit.Files_) {
      W.Begin(jrFile);
      PutInt32(Buffer_, FileNo);
      const std::string Name = F->GetFullFileName();
      W.String(Name);
      W.End();
      NoteWritten(Name);
      W.Begin(jrFlag);
      PutInt32(Buffer_, FileNo);
      W.Raw(F->PlanFlaggedHeader_.data(), F->PlanFlaggedHeader_.size());
      W.End();
      if (F->PlanTruncateTo_ >= 0) {
        W.Begin(jrSize);
        PutInt32(Buffer_, FileNo);
        PutInt64(Buffer_, F->PlanTruncateTo_);
        W.End();
      }
      for (const auto& R : F->PlanRuns_) {
        W.Begin(jrWrite);
        PutInt32(Buffer_, FileNo);
        PutInt64(Buffer_, R.Offset);
        W.Raw(F->PlanBytes_.data() + R.Start, static_cast<size_t>(R.Length));
        W.End();
      }
      W.Begin(jrWrite);
      PutInt32(Buffer_, FileNo);
      PutInt64(Buffer_, 0);
      W.Raw(F->PlanHeader_.data(), F->PlanHeader_.size());
      W.End();
      ++FileNo;
    }
    for (const auto& E : Commit.Extras_) {
      if (E.Type == jrImage) {
        W.Begin(jrFile);
        PutInt32(Buffer_, FileNo);
        W.String(E.Name);
        W.End();
        NoteWritten(E.Name);
        W.Begin(jrImage);
        PutInt32(Buffer_, FileNo);
        W.Raw(E.Content.data(), E.Content.size());
        W.End();
        ++FileNo;
      } else {
        W.Begin(E.Type);
        W.String(E.Name);
        if (E.Type == jrRename) W.String(E.NewName);
        W.End();
      }
    }
    const int32_t Count = W.Count;
    W.Begin(jrCommit);
    PutInt32(Buffer_, Count);
    W.End();
    WriteAll(*Stream_, At, Buffer_.data(), static_cast<int64_t>(Buffer_.size()));
    if (ForceOSFlush) Stream_->Flush();
    EmptyPending_ = false;
    KnownSize_ = At + static_cast<int64_t>(Buffer_.size());
  } catch (...) {
    // Nothing of this commit was written in place: cut it off the journal
    // so it can never be replayed, and report the failure.
    KnownSize_ = -1;
    try {
      Stream_->Lock();
      try {
        Stream_->SetSize(At);
      } catch (...) {
        Stream_->Unlock();
        throw;
      }
      Stream_->Unlock();
      KnownSize_ = At;
    } catch (...) {
    }
    throw;
  }

  // 2. In place, unsynced: the journal holds the commit until the next
  // checkpoint syncs the files. From here on the commit completes, now or
  // by recovery.
  bool Done = false;
  try {
    Commit.WriteInPlace(false);
    Commit.ApplyExtras(false);
    Done = true;
  } catch (...) {
  }
  if (!Done) {
    try {
      Done = RecoverLocked();  // replays, syncs and empties the journal
      KnownSize_ = 0;
    } catch (...) {
      KnownSize_ = -1;
    }
  } else {
    // 3. The done record: other writers need not replay this commit.
    try {
      TVXLBytes Record;
      TRecordWriter D(Record);
      D.Begin(jrDone);
      PutInt32(Record, 0);
      D.End();
      WriteAll(*Stream_, KnownSize_, Record.data(), static_cast<int64_t>(Record.size()));
      KnownSize_ += static_cast<int64_t>(Record.size());
      if (KnownSize_ >= CheckpointBytes_ || ++CommitsSinceCheckpoint_ >= CheckpointCommits_) {
        CommitsSinceCheckpoint_ = 0;
        Checkpoint();
        KnownSize_ = 0;
      }
    } catch (...) {
      KnownSize_ = -1;  // left hot: the next open or writer replays it
    }
  }
  Commit.Finish();
}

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
  std::vector<TVXLTableFileManager*> Active;
  for (TVXLTableFileManager* F : Files_)
    if (F->PreparePlan(ForceOSFlush)) Active.push_back(F);
  Files_.swap(Active);
  if (Files_.empty() && Extras_.empty()) return;
  if (Journal_) {
    Journal_->Execute(*this, ForceOSFlush);
    return;
  }
  WriteInPlace(ForceOSFlush);
  ApplyExtras(ForceOSFlush);
  Finish();
}

void TVXLFileCommit::WriteInPlace(bool ForceOSFlush) {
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
