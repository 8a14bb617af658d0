#include "local/storage/vxltablefile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "foundation/vxlcompressmgr.h"
#include "foundation/vxlenv.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlmath.h"
#include "local/storage/vxlcommitjournal.h"

namespace vxl {

namespace {

const std::vector<TVXLIdentityColumn> NoIdentityColumns;

int32_t RoundUp(int32_t Value, int32_t Multiple) {
  if (Multiple <= 0) return Value;
  const int32_t Rest = Value % Multiple;
  return Rest == 0 ? Value : Value + Multiple - Rest;
}

// Spill files of one process get names of their own.
std::atomic<uint32_t> SpillSerial{0};

// A spill slot's bookkeeping after the block's bytes.
void PutSpillWord(uint8_t* P, int Index, uint32_t Value) {
  for (int K = 0; K < 4; ++K) P[Index * 4 + K] = static_cast<uint8_t>(Value >> (8 * K));
}
void PutSpillMeta(uint8_t* P, int32_t BlockNo, uint32_t DirtySeq, const TVXLMarkSeqs& SavedFor) {
  PutSpillWord(P, 0, static_cast<uint32_t>(BlockNo));
  PutSpillWord(P, 1, DirtySeq);
  for (size_t L = 0; L < SavedFor.size(); ++L) PutSpillWord(P, 2 + static_cast<int>(L), SavedFor[L]);
}
uint32_t SpillMetaWord(const uint8_t* P, int Index) {
  uint32_t U = 0;
  for (int K = 0; K < 4; ++K) U |= static_cast<uint32_t>(P[Index * 4 + K]) << (8 * K);
  return U;
}
// Bytes of spilled blocks a flush reads back at once.
constexpr int64_t SpillPiece = 1048576;

uint32_t HashBlock(int32_t BlockNo) {
  uint32_t H = static_cast<uint32_t>(BlockNo) * 0x9E3779B1u;
  return H ^ (H >> 15);
}

}  // namespace

const std::vector<TVXLIdentityColumn>& TVXLTableFileOwner::GetIdentityColumns() const {
  return NoIdentityColumns;
}

// ---------------------------------------------------------------------------
// TVXLTableFileBuffer

TVXLTableFileBuffer::TVXLTableFileBuffer(TVXLTableFileManager& AManager)
    : Manager(AManager), Bytes_(AManager.PlacingBytes_), BlockSize(AManager.GetBlockSize()) {
  if (Bytes_) {
    // A cache slot: whoever takes the buffer clears it (InitNew) or fills
    // every byte, so clearing it here would touch fresh memory twice.
    AManager.PlacingBytes_ = nullptr;
  } else {
    // Whole 8-byte units, as the cipher works on them.
    OwnBytes_ = std::make_unique<uint8_t[]>(static_cast<size_t>(BlockSize + 7) / 8 * 8);
    Bytes_ = OwnBytes_.get();
  }
}

TVXLTableFileBuffer::~TVXLTableFileBuffer() = default;

void TVXLPooledBufferDelete::operator()(TVXLTableFileBuffer* Buffer) const {
  if (!Buffer) return;
  if (Buffer->SlotSize_ == 0) {
    delete Buffer;
    return;
  }
  TVXLBlockPool& Pool = Buffer->Manager.BlockPool_;
  const size_t Size = Buffer->SlotSize_;
  const bool Reuse = Buffer->PinCount == 0;
  Buffer->~TVXLTableFileBuffer();
  Pool.Give(Buffer, Size, Reuse);
}

void TVXLTableFileBuffer::Assign(const TVXLTableFileBuffer& Source) {
  Modified = Source.Modified;
  BlockNumber = Source.BlockNumber;
  Link = Source.Link;
  const int32_t Count = std::min(BlockSize, Source.BlockSize);
  std::memcpy(GetBytes(), Source.GetBytes(), static_cast<size_t>(Count));
}

bool TVXLTableFileBuffer::IsSame(const TVXLTableFileBuffer& Other) const {
  return BlockNumber == Other.BlockNumber && Link == Other.Link;
}

void TVXLTableFileBuffer::WriteHeader() { WriteField(0, 4, static_cast<uint32_t>(Link)); }

void TVXLTableFileBuffer::ReadHeader() {
  Link = static_cast<int32_t>(ReadField(0, 4));
  Modified = false;
}

void TVXLTableFileBuffer::InitNew() {
  std::memset(GetBytes(), 0, static_cast<size_t>(BlockSize));
  Link = 0;
  Modified = false;
  // A cached block that is reused while queued stays queued once.
  if (!Cached) Queued = false;
  SkipNextLoad = false;
  HeaderRead = true;
}

// ---------------------------------------------------------------------------
// TVXLTableFileManager: construction, header

TVXLTableFileManager::TVXLTableFileManager(TVXLTableFileOwner& AOwner, TVXLTableFileKind AKind)
    : Owner(AOwner), Kind(AKind), FileName(AOwner.GetFileBaseName()) {}

TVXLTableFileManager::~TVXLTableFileManager() {
  Dirty_.clear();
  Pool_.clear();
  try {
    DropSpill();
  } catch (...) {
  }
  File.reset();
}

std::string TVXLTableFileManager::GetFullFileName() const { return Owner.GetFileFolder() + FileName; }

bool TVXLTableFileManager::UsesJournal() {
  return Owner.GetCommitJournal() != nullptr && !Owner.IsTemporary() && !Owner.IsSessionTemporary() &&
         !Owner.GetSchemaFileManager().IsInMemory();
}

std::string TVXLTableFileManager::KindDetail(const char* Format) const {
  return FormatVXLMessage(Format, {GetBlockKindName()});
}

void TVXLTableFileManager::RaiseCorrupt(const std::string& Detail) {
  RaiseVXLError(601, "The %s %s is corrupt (%s)", {Owner.GetTableKindWord(), Owner.GetTableName(), Detail});
}

void TVXLTableFileManager::InitHeader() {
  ++ContentEpoch_;
  MaxFileSizeSeen_ = 0;
  const std::string Ext = GetFileExtension();
  if (!File) FileName = Owner.GetFileBaseName() + Ext;
  FileExtension = Ext;
  Revision = Owner.GetRevision();
  SignatureDigest.Assign(Owner.GetSignatureDigest());
  Encrypted = Owner.GetEncrypted();
  PasswordDigest.Assign(Owner.GetPasswordDigest());
  CharacterSet = 0;
  if (Encrypted) {
    Cipher_.Initialize(PasswordDigest.Digest(), TVXLDigest::DigestSize);
    CipherKeyed_ = true;
  }
  NextBlock = 1;
  FreeChainHead = 0;
  TruncatePending = false;
  StoredNext_ = INT32_MAX;
  ResetWriteMode();
  ResetStatistics();
}

void TVXLTableFileManager::ResetStatistics() {
  Hits = Misses = Reads = BytesRead = Writes = BytesWritten = HeaderReads = PoolWalkSteps = 0;
  CacheSteps_ = 0;
  SizeCache();
}

void TVXLTableFileManager::ReadHeaderFields(TVXLMemoryStream& Stream) {
  Revision = Stream.ReadInt32();
  SignatureDigest.ReadFromStream(Stream);
  CharacterSet = Stream.ReadInt32();
  Encrypted = Stream.ReadBoolean();
  PasswordDigest.ReadFromStream(Stream);
  ChangeCounter = Stream.ReadInt32();
  FreeChainHead = Stream.ReadInt32();
  NextBlock = Stream.ReadInt32();
  WriteInProgress = Stream.ReadBoolean();
}

bool TVXLTableFileManager::IsHeaderValid() const {
  return Revision == Owner.GetRevision() && Owner.IsValidSignature(SignatureDigest) &&
         Encrypted == Owner.GetEncrypted() && PasswordDigest.IsEqual(Owner.GetPasswordDigest()) &&
         CharacterSet == 0;
}

void TVXLTableFileManager::WriteHeaderFields(TVXLMemoryStream& Stream, bool IncrementCounter) {
  Revision = Owner.GetRevision();
  if (IncrementCounter) ChangeCounter = AddWrapped(ChangeCounter, 1);
  Stream.WriteInt32(Revision);
  SignatureDigest.WriteToStream(Stream);
  Stream.WriteInt32(CharacterSet);
  Stream.WriteBoolean(Encrypted);
  PasswordDigest.WriteToStream(Stream);
  Stream.WriteInt32(ChangeCounter);
  Stream.WriteInt32(FreeChainHead);
  Stream.WriteInt32(NextBlock);
  HeaderFlagAt_ = Stream.GetPosition();
  Stream.WriteBoolean(WriteInProgress);
}

TVXLFileHeaderFields& TVXLFileHeaderFields::operator=(const TVXLFileHeaderFields& Other) {
  Revision = Other.Revision;
  SignatureDigest.Assign(Other.SignatureDigest);
  CharacterSet = Other.CharacterSet;
  Encrypted = Other.Encrypted;
  PasswordDigest.Assign(Other.PasswordDigest);
  NextBlock = Other.NextBlock;
  FreeChainHead = Other.FreeChainHead;
  ChangeCounter = Other.ChangeCounter;
  WriteInProgress = Other.WriteInProgress;
  return *this;
}

void TVXLTableFileManager::SaveMarkHeader(TVXLMarkHeader& Into) {
  Revision = Owner.GetRevision();
  Into.Fields = static_cast<const TVXLFileHeaderFields&>(*this);
  Into.Words.clear();
  Into.Wide = 0;
}

void TVXLTableFileManager::RestoreMarkHeader(const TVXLMarkHeader& From) {
  static_cast<TVXLFileHeaderFields&>(*this) = From.Fields;
}

void TVXLTableFileManager::EncipherBlocks(uint8_t* Bytes, int32_t Count, bool Encrypting) {
  CipherScratch_.assign(Bytes, Bytes + Count);
  EncipherBlocks(CipherScratch_, 0, Count, Encrypting);
  std::memcpy(Bytes, CipherScratch_.data(), static_cast<size_t>(Count));
}

void TVXLTableFileManager::EncipherBlocks(TVXLBytes& Bytes, int32_t Offset, int32_t Count, bool Encrypting) {
  // Each block is a chain of its own from the zero vector, so any block can
  // be read or written without its neighbours.
  Cipher_.ResetChain();
  for (int32_t P = Offset; P + 8 <= Offset + Count; P += 8) {
    if (Encrypting)
      Cipher_.EncryptCBC(Bytes, P);
    else
      Cipher_.DecryptCBC(Bytes, P);
  }
}

void TVXLTableFileManager::BuildPlanHeaders() {
  const bool SavedFlag = WriteInProgress;
  WriteInProgress = false;
  // Written over the stream's storage (every commit builds headers):
  // cutting it to 0 first would free it and grow it again, zeroed, write by
  // write. The header's bytes past the fields are zeros.
  HeaderStream_.SetPosition(0);
  HeaderFlagAt_ = -1;
  try {
    WriteHeaderFields(HeaderStream_, false);
  } catch (...) {
    WriteInProgress = SavedFlag;
    throw;
  }
  WriteInProgress = SavedFlag;
  const int32_t Size = GetHeaderSize();
  const int32_t Written = static_cast<int32_t>(std::min<int64_t>(HeaderStream_.GetPosition(), Size));
  PlanHeader_.assign(static_cast<size_t>(Size), 0);
  if (Written > 0) std::memcpy(PlanHeader_.data(), HeaderStream_.GetBuffer().data(), static_cast<size_t>(Written));
  PlanFlaggedHeader_.assign(PlanHeader_.begin(), PlanHeader_.end());
  if (HeaderFlagAt_ >= 0 && HeaderFlagAt_ < Written) PlanFlaggedHeader_[static_cast<size_t>(HeaderFlagAt_)] = 1;
  if (Encrypted) {
    EncipherBlocks(PlanHeader_, 0, Size, true);
    EncipherBlocks(PlanFlaggedHeader_, 0, Size, true);
  }
}

int32_t TVXLTableFileManager::ReadAt(int64_t Offset, uint8_t* Buffer, int32_t Count) {
  TVXLFileStream& S = *File;
  S.Lock();
  int32_t Done = 0;
  try {
    S.Seek(Offset, SeekFromStart);
    while (Done < Count) {
      errno = 0;
      const int32_t N = S.ReadRaw(Buffer + Done, Count - Done);
      // A failed read is no end of the file: taken for one, it would make
      // rows, keys or a whole table read as missing.
      if (N < 0) RaiseReadError(S.GetFileName(), errno);
      if (N == 0) break;
      Done += N;
    }
    // Short only where the file ends: bytes it holds that the read did not
    // give are a failed read too.
    if (Done < Count && S.GetSize() >= Offset + Count) RaiseShortRead(S.GetFileName(), Offset, Count, Done);
  } catch (...) {
    S.Unlock();
    throw;
  }
  S.Unlock();
  return Done;
}

void TVXLTableFileManager::WriteAt(int64_t Offset, const uint8_t* Buffer, int32_t Count) {
  ++ContentEpoch_;
  TVXLFileStream& S = *File;
  S.Lock();
  try {
    S.Seek(Offset, SeekFromStart);
    errno = 0;
    const int32_t N = S.WriteRaw(Buffer, Count);
    if (N != Count) RaiseWriteError(S.GetFileName(), errno);
  } catch (...) {
    S.Unlock();
    throw;
  }
  S.Unlock();
}

namespace {
// The header fields every table file starts with (TVXLFileHeaderFields):
// revision, signature, character set, encryption, password, change
// counter, free chain, next block and the write flag.
constexpr int32_t CommonHeaderSize = 54;
}  // namespace

bool TVXLTableFileManager::ReadSpanForWrite(int64_t Offset, int32_t Span) {
  // Only a saving of system calls: a span that cannot be read (past the
  // file's end, or a failing read) is written run by run, which needs no
  // read, instead of failing a commit that may be past its commit point.
  try {
    return ReadAt(Offset, PlanSpan_.data(), Span) == Span;
  } catch (const EVXLException&) {
    return false;
  }
}

void TVXLTableFileManager::LoadHeaderBytes() {
  const int32_t Size = GetHeaderSize();
  HeaderStream_.SetSize(Size);
  TVXLBytes& B = HeaderStream_.GetBuffer();
  const int32_t N = ReadAt(0, B.data(), Size);
  ++HeaderReads;
  KnownSize_ = -1;
  if (N < Size) {
    // A file without blocks holds its header as long as its layout was when
    // it was last written: the fields a later definition added (an index
    // created since) read as zeros. One that lacks the fields every file
    // has was cut short (every file is made with its header whole), and
    // read from zeros it would stand for an empty file.
    if (N < CommonHeaderSize) RaiseShortRead(File->GetFileName(), 0, Size, N);
    std::memset(B.data() + N, 0, static_cast<size_t>(Size - N));
  }
  if (Owner.GetEncrypted()) {
    if (!CipherKeyed_) {
      Cipher_.Initialize(Owner.GetPasswordDigest().Digest(), TVXLDigest::DigestSize);
      CipherKeyed_ = true;
    }
    EncipherBlocks(B, 0, Size, false);
  }
  HeaderStream_.SetPosition(0);
  ReadHeaderFields(HeaderStream_);
}

void TVXLTableFileManager::ReadHeader(bool Check) {
  LoadHeaderBytes();
  HeaderModified = false;
  HeaderStale_ = false;
  if (Check && !IsHeaderValid()) Owner.RaiseMetadataMismatch();
  if (WriteInProgress && !Owner.IsBeingRepaired()) {
    // A writer may be mid-commit, or may have died after its commit point:
    // wait for the journal and let it recover before judging the flag.
    TVXLCommitJournal* Journal = UsesJournal() ? Owner.GetCommitJournal() : nullptr;
    if (Journal && Journal->WaitAndRecover()) {
      LoadHeaderBytes();
      if (Check && !IsHeaderValid()) Owner.RaiseMetadataMismatch();
    }
    if (WriteInProgress) Owner.RaiseIncompleteWrite();
  }
  StoredNext_ = NextBlock;
}

void TVXLTableFileManager::TouchChangeCounter() {
  if (HeaderModified || !Dirty_.empty()) ChangeCounter = AddWrapped(ChangeCounter, 1);
}

void TVXLTableFileManager::IncrementNextBlock() {
  ++NextBlock;
  HeaderModified = true;
}

void TVXLTableFileManager::SetFreeChainHead(int32_t BlockNo) {
  if (BlockNo != FreeChainHead) {
    FreeChainHead = BlockNo;
    HeaderModified = true;
  }
}

void TVXLTableFileManager::CheckFileFull() {
  // Blocks still waiting in the cache count: the size the file will have.
  const int64_t Size = static_cast<int64_t>(GetHeaderAreaSize()) +
                       static_cast<int64_t>(NextBlock) * static_cast<int64_t>(GetBlockSize());
  // The bound is asked again only past its last answer: finding the file
  // manager goes by the schema's name, once per appended block otherwise.
  if (Size <= MaxFileSizeSeen_) return;
  MaxFileSizeSeen_ = Owner.GetSchemaFileManager().GetMaxFileSize();
  if (Size > MaxFileSizeSeen_)
    RaiseVXLError(407, "The %s %s is full (%s)", {Owner.GetTableKindWord(), Owner.GetTableName(), GetFullFileName()});
}

// ---------------------------------------------------------------------------
// Write modes and lifecycle

void TVXLTableFileManager::ResetWriteMode() {
  WriteMode = Owner.HoldsExclusiveLock() ? wmDeferred : wmWriteThrough;
}

void TVXLTableFileManager::BeforeAccess() {
  if (WriteMode == wmWriteThrough || HeaderStale_) RefreshIfChanged();
}

void TVXLTableFileManager::BeginBuffering(bool Refresh) {
  if (WriteMode == wmDeferred) {
    Flush(false);
    if (HeaderStale_) RefreshIfChanged();
  } else if (Refresh || HeaderStale_) {
    RefreshIfChanged();
  }
  WriteMode = wmBuffered;
}

void TVXLTableFileManager::CommitBuffering(bool ForceFlush) {
  ReleaseAllMarks();
  Flush(ForceFlush);
  ResetWriteMode();
}

void TVXLTableFileManager::RollbackBuffering() {
  ReleaseAllMarks();
  ReadHeaderAfterUndo();
  ClearCache(true);
  CutPlacedRoom();
  TruncatePending = false;
  ResetWriteMode();
}

void TVXLTableFileManager::DiscardChanges() {
  ReleaseAllMarks();
  ReadHeaderAfterUndo();
  ClearCache(true);
  CutPlacedRoom();
  TruncatePending = false;
}

void TVXLTableFileManager::ReadHeaderAfterUndo() {
  try {
    ReadHeader(false);
  } catch (...) {
    // The fields still hold the undone changes: never written (nothing
    // counts as modified), and read again before the file is used next,
    // whose read raises the failure if it lasts. The undo itself goes on:
    // an undo that stopped here would leave the changes in the cache.
    HeaderModified = false;
    HeaderStale_ = true;
  }
}

void TVXLTableFileManager::CutPlacedRoom() {
  const int64_t Placed = PlacedEnd_;
  PlacedEnd_ = 0;
  if (Placed == 0 || !File || StoredNext_ == INT32_MAX) return;
  // Past the stored end lies nothing any header counts, nor any commit of
  // the journal (each was written within the file as the header counts
  // it), so a cut there loses nothing. Failing, it leaves bytes that the
  // next blocks appended there overwrite.
  const int64_t End =
      static_cast<int64_t>(GetHeaderAreaSize()) + static_cast<int64_t>(StoredNext_ - 1) * GetBlockSize();
  // The cut changes no header, yet another session may know the file's
  // size (GetKnownSize) as longer: the table's change counter moves first,
  // so that it asks the file again.
  Owner.FilesChanging();
  File->Lock();
  try {
    if (File->GetSize() > End) File->SetSize(End);
  } catch (...) {
  }
  File->Unlock();
  KnownSize_ = -1;
  ++ContentEpoch_;
}

bool TVXLTableFileManager::RefreshIfChanged() {
  // Own changes waiting for a flush are never overwritten by the stored
  // header: the owner's locks keep other writers out meanwhile.
  if (!File || NeedsFlush()) return false;
  const int32_t Before = ChangeCounter;
  const bool Stale = HeaderStale_;
  // The size known goes with the header read (LoadHeaderBytes): the
  // header's counter stands still through a rollback that cut the file.
  ReadHeader(false);
  if (Stale || ChangeCounter != Before) {
    ClearCache(false);
    return true;
  }
  return false;
}

bool TVXLTableFileManager::RefreshFiles(const std::vector<TVXLTableFileManager*>& Files) {
  TVXLTableFileManager* First = Files.empty() ? nullptr : Files.front();
  bool Changed = false;
  TVXLTableFileManager* Done = nullptr;
  if (First && First->File && !First->NeedsFlush() && First->Owner.GetLeadFile() == First) {
    // Every commit of the table moved the lead's counter: unchanged, the
    // table is. Changed, the others are read as well. The sizes known are
    // forgotten either way: a rollback that cut a file moves no header.
    if (!First->RefreshIfChanged()) {
      for (TVXLTableFileManager* F : Files)
        if (F) F->KnownSize_ = -1;
      // An undo that could not read a header back left it to be read now.
      for (TVXLTableFileManager* F : Files)
        if (F && F != First && F->HeaderStale_) F->RefreshIfChanged();
      return false;
    }
    Changed = true;
    Done = First;
  }
  for (TVXLTableFileManager* F : Files)
    if (F && F != Done && F->RefreshIfChanged()) Changed = true;
  if (Changed)
    for (TVXLTableFileManager* F : Files) {
      if (!F) continue;
      // Every cache goes, so no block a caller still pins outlives the
      // Restart it receives. (Own pending changes cannot exist here: the
      // owner's locks keep other writers out while they do.)
      if (F->NeedsFlush()) {
        F->ClearCache(false);
        F->ReadHeader(false);
        F->TruncatePending = false;
      } else {
        F->ClearCache(false);
      }
    }
  return Changed;
}

bool TVXLTableFileManager::FileExists() {
  if (Owner.IsTemporary()) return false;
  return Owner.GetSchemaFileManager().FileExists(GetFullFileName(), false);
}

bool TVXLTableFileManager::OldCopyExists() {
  if (Owner.IsTemporary()) return false;
  return Owner.GetSchemaFileManager().FileExists(GetFullFileName() + Owner.GetOldCopySuffix(), false);
}

void TVXLTableFileManager::CreateFile() {
  InitHeader();
  TVXLFileManager& FM = Owner.GetSchemaFileManager();
  const bool Temporary = Owner.IsTemporary();
  const bool Private = Temporary || Owner.IsSessionTemporary();
  if (!Temporary && FM.FileExists(GetFullFileName(), false)) {
    OpenFile();
    return;
  }
  // The journal may still hold the delete or rename of an earlier file of
  // this name, and a replay of it would remove the new file with every
  // commit written to it since: bring those commits into place first.
  if (UsesJournal()) {
    Owner.GetCommitJournal()->Checkpoint();
    // A replayed file switch renames the new file in under this name: it is
    // the table's file now, never to be emptied by a create.
    if (FM.FileExists(GetFullFileName(), false)) {
      OpenFile();
      return;
    }
  }
  // A temporary table's folder is the session's, which need not exist yet.
  if (Private && !FM.IsInMemory()) {
    const std::string Folder = Owner.GetFileFolder();
    if (!Folder.empty() && !FM.DirectoryExists(Folder)) FM.ForceDirectories(Folder);
  }
  if (Private) {
    // No other session or process ever opens it, and it does not outlive
    // the session: made in place.
    File = FM.CreateFile(GetFullFileName(), Private, Temporary, false);
    InitHeader();
    HeaderModified = true;
    Flush(false);
    return;
  }
  CreateFileWhole(FM);
  OpenFile();
}

void TVXLTableFileManager::CreateFileWhole(TVXLFileManager& FM) {
  const std::string Full = GetFullFileName();
  const std::string Side = Full + NewTableFileSuffix;
  // Written as a flush of the new header would write it: the creation is
  // its first change.
  ChangeCounter = AddWrapped(ChangeCounter, 1);
  BuildPlanHeaders();
  const int32_t Size = static_cast<int32_t>(PlanHeader_.size());
  try {
    {
      std::unique_ptr<TVXLFileStream> S = FM.CreateFile(Side, false, false, false);
      S->Lock();
      try {
        S->Seek(0, SeekFromStart);
        errno = 0;
        if (S->WriteRaw(PlanHeader_.data(), Size) != Size) RaiseWriteError(S->GetFileName(), errno);
      } catch (...) {
        S->Unlock();
        throw;
      }
      S->Unlock();
      S->Flush();
    }
    // Sessions that looked for the files before see the change.
    Owner.FilesChanging();
    FM.RenameFile(Side, Full);
  } catch (...) {
    try {
      if (FM.FileExists(Side, false)) FM.DeleteFile(Side);
    } catch (...) {
      // Left for the next creation, which writes it afresh.
    }
    throw;
  }
  SyncFolder(FM, Owner.GetFileFolder());
}

void TVXLTableFileManager::OpenFile() {
  if (!File) {
    InitHeader();
    if (UsesJournal()) Owner.GetCommitJournal()->RecoverIfHot();
    const bool ReadOnly = Owner.IsReadOnly();
    File = Owner.GetSchemaFileManager().OpenFile(GetFullFileName(), false, ReadOnly, false);
    if (!ReadOnly && File->IsReadOnly()) Owner.SetReadOnly(true);
  }
  InitHeader();
  ReadHeader(true);
}

void TVXLTableFileManager::CloseFile() {
  try {
    if (File && WriteMode == wmDeferred) Flush(false);
  } catch (...) {
    ClearCache(false);
    File.reset();
    throw;
  }
  ClearCache(false);
  Spare_.clear();
  // A closed file's cache gives its memory back.
  if (Pool_.empty() && BlockPool_.GetTaken() == 0) BlockPool_.Release();
  File.reset();
  KnownSize_ = -1;
  PlacedEnd_ = 0;
}

void TVXLTableFileManager::Sleep() {
  if (File) File->Sleep();
}

bool TVXLTableFileManager::Wake(const TVXLWakeCheck* Check) { return File && File->Wake(Check); }

void TVXLTableFileManager::RenameFile(const std::string& NewName) {
  InitHeader();
  KnownSize_ = -1;
  const std::string Folder = Owner.GetFileFolder();
  Owner.GetSchemaFileManager().RenameFile(Folder + FileName, Folder + NewName + FileExtension);
}

void TVXLTableFileManager::SaveOldCopy() {
  InitHeader();
  TVXLFileManager& FM = Owner.GetSchemaFileManager();
  const std::string Full = GetFullFileName();
  const std::string Old = Full + Owner.GetOldCopySuffix();
  if (FM.FileExists(Old, false)) FM.DeleteFile(Old);
  if (FM.FileExists(Full, false)) FM.RenameFile(Full, Old);
}

void TVXLTableFileManager::RestoreOldCopy() {
  InitHeader();
  TVXLFileManager& FM = Owner.GetSchemaFileManager();
  const std::string Full = GetFullFileName();
  const std::string Old = Full + Owner.GetOldCopySuffix();
  if (FM.FileExists(Full, false)) FM.DeleteFile(Full);
  if (FM.FileExists(Old, false)) FM.RenameFile(Old, Full);
}

void TVXLTableFileManager::DeleteFile() {
  InitHeader();
  TVXLFileManager& FM = Owner.GetSchemaFileManager();
  if (FM.FileExists(GetFullFileName(), false)) FM.DeleteFile(GetFullFileName());
  // What a creation cut short left beside the name.
  const std::string Side = GetFullFileName() + NewTableFileSuffix;
  if (!Owner.IsTemporary() && FM.FileExists(Side, false)) FM.DeleteFile(Side);
}

void TVXLTableFileManager::Empty() {
  // Marks keep what the cache loses: the images of the queued blocks,
  // spilled ones included.
  if (MarkLevels_ > 0) {
    for (TVXLTableFileBuffer* B : Dirty_) SaveForMarks(B);
    if (SpillCount_ > 0) {
      std::unique_ptr<TVXLTableFileBuffer> Copy = CreateBuffer();
      ForEachSpilledRun(1 << 30, [&](int32_t First, int32_t Count) {
        for (int32_t N = First; N < First + Count; ++N) {
          ReadSpillSlot(N, Copy->GetBytes(), Copy->DirtySeq_, Copy->SavedFor_);
          Copy->BlockNumber = N;
          Copy->ReadHeader();
          Copy->HeaderRead = true;
          SaveForMarks(Copy.get());
        }
      });
    }
  }
  ClearCache(false);
  InitHeader();
  TruncatePending = true;
  HeaderModified = true;
}

// ---------------------------------------------------------------------------
// Flush

void TVXLTableFileManager::Flush(bool ForceOSFlush) {
  if (!NeedsFlush()) return;
  FlushFiles({this}, ForceOSFlush);
}

void TVXLTableFileManager::FlushFiles(const std::vector<TVXLTableFileManager*>& Files, bool ForceOSFlush) {
  TVXLCommitJournal* Journal = nullptr;
  for (TVXLTableFileManager* F : Files)
    if (F && F->UsesJournal()) {
      Journal = F->Owner.GetCommitJournal();
      break;
    }
  // Every commit that changes a table's file changes its lead file too,
  // which the change checks of other sessions read first.
  std::vector<TVXLTableFileManager*> Leads;
  for (TVXLTableFileManager* F : Files) {
    if (!F || !F->NeedsFlush()) continue;
    TVXLTableFileManager* Lead = F->Owner.GetLeadFile();
    if (!Lead || Lead == F || !Lead->File) continue;
    Lead->MarkHeaderModified();
    if (std::find(Files.begin(), Files.end(), Lead) == Files.end() &&
        std::find(Leads.begin(), Leads.end(), Lead) == Leads.end())
      Leads.push_back(Lead);
  }
  TVXLFileCommit Commit(Journal);
  for (TVXLTableFileManager* F : Files)
    if (F) Commit.AddFile(*F);
  for (TVXLTableFileManager* F : Leads) Commit.AddFile(*F);
  Commit.Execute(ForceOSFlush);
}

bool TVXLTableFileManager::PreparePlan(bool ForceOSFlush) {
  PlanRuns_.clear();
  PlanBuffers_.clear();
  PlanTruncateTo_ = -1;
  PlanAheadBlock_ = INT32_MAX;
  PlanAheadRun_ = 0;
  PlanAheadBytes_ = 0;
  PlanForce_ = ForceOSFlush;
  if (!NeedsFlush() || !File) return false;
  if (TruncatePending) PlanTruncateTo_ = GetHeaderAreaSize();

  std::sort(Dirty_.begin(), Dirty_.end(), [](const TVXLTableFileBuffer* A, const TVXLTableFileBuffer* B) {
    return A->BlockNumber < B->BlockNumber;
  });
  const int32_t BlockSize = GetBlockSize();
  const int64_t Area = GetHeaderAreaSize();
  PlanBuffers_.reserve(Dirty_.size());
  int32_t Previous = -1;
  for (TVXLTableFileBuffer* B : Dirty_) {
    if (B->PinCount > 0) {
      // Deferred mode leaves blocks in use queued for a later flush.
      if (WriteMode == wmDeferred) continue;
      RaiseCorrupt(KindDetail("Attempted to flush a %s from the cache while it is in use"));
    }
    if (PlanRuns_.empty() || B->BlockNumber != Previous + 1 || PlanRuns_.back().Length > VXLMaxWriteRun) {
      PlanRuns_.push_back({Area + static_cast<int64_t>(B->BlockNumber - 1) * BlockSize,
                           static_cast<int32_t>(PlanBuffers_.size()), 0});
    }
    // A block whose bytes were put back by a rollback and not parsed since
    // holds its state in its bytes alone.
    if (B->HeaderRead) B->WriteHeader();
    PlanRuns_.back().Length += BlockSize;
    PlanBuffers_.push_back(B);
    Previous = B->BlockNumber;
  }
  PlanAheadRun_ = PlanRuns_.size();
  if (MarkLevels_ > 0 && WriteMode == wmDeferred) SaveFileImagesForMarks();
  const int32_t SavedCounter = ChangeCounter;
  PlanCounter_ = AddWrapped(SavedCounter, 1);
  ChangeCounter = PlanCounter_;
  BuildPlanHeaders();
  ChangeCounter = SavedCounter;
  return true;
}

void TVXLTableFileManager::WriteFlaggedHeader() {
  WriteAt(0, PlanFlaggedHeader_.data(), static_cast<int32_t>(PlanFlaggedHeader_.size()));
}

void TVXLTableFileManager::WritePlanBody() {
  if (PlanTruncateTo_ >= 0) {
    File->Lock();
    try {
      File->SetSize(PlanTruncateTo_);
    } catch (...) {
      File->Unlock();
      throw;
    }
    File->Unlock();
    if (PlanRuns_.empty()) ++Writes;
  }
  const auto Write = [this](int64_t Offset, const uint8_t* Data, int32_t Length) {
    WriteAt(Offset, Data, Length);
    ++Writes;
    BytesWritten += Length;
  };
  // Changed rows scattered over the file (an UPDATE or DELETE of every tenth
  // row) make many short runs: one write each would cost a system call per
  // row. Runs close together are written as one span instead, the blocks
  // between them read from the file first. Those blocks are unchanged (or
  // are written again later by this plan), and the table's write lock is
  // held, so rewriting their bytes as they stand changes nothing. Blocks
  // written ahead are in place already.
  const size_t Runs = PlanAheadRun_;
  size_t I = 0;
  while (I < Runs) {
    size_t J = I + 1;
    while (J < Runs &&
           PlanRuns_[J].Offset + PlanRuns_[J].Length - PlanRuns_[I].Offset <= VXLGatheredWriteSpan)
      ++J;
    const int64_t SpanStart = PlanRuns_[I].Offset;
    const int32_t Span = static_cast<int32_t>(PlanRuns_[J - 1].Offset + PlanRuns_[J - 1].Length - SpanStart);
    if (J - I >= VXLGatheredWriteMinRuns) {
      if (PlanSpan_.size() < static_cast<size_t>(Span)) PlanSpan_.resize(static_cast<size_t>(Span));
      // A span reaching past the file's end (blocks this plan appends with
      // gaps between them) is written run by run as before.
      if (ReadSpanForWrite(SpanStart, Span)) {
        for (size_t K = I; K < J; ++K)
          GatherPlanRun(PlanRuns_[K], PlanSpan_.data() + (PlanRuns_[K].Offset - SpanStart));
        Write(SpanStart, PlanSpan_.data(), Span);
        I = J;
        continue;
      }
    }
    for (; I < J; ++I) {
      if (PlanBytes_.size() < static_cast<size_t>(PlanRuns_[I].Length))
        PlanBytes_.resize(static_cast<size_t>(PlanRuns_[I].Length));
      GatherPlanRun(PlanRuns_[I], PlanBytes_.data());
      Write(PlanRuns_[I].Offset, PlanBytes_.data(), PlanRuns_[I].Length);
    }
  }
  PlanSpan_.clear();
  ForEachSpilledPlanRun(Write, 1, PlanAheadBlock_);
}

void TVXLTableFileManager::GatherPlanRun(const TRun& R, uint8_t* Dest) {
  const int32_t BlockSize = GetBlockSize();
  const int32_t Count = R.Length / BlockSize;
  for (int32_t I = 0; I < Count; ++I)
    std::memcpy(Dest + static_cast<size_t>(I) * BlockSize, PlanBuffers_[static_cast<size_t>(R.Start + I)]->GetBytes(),
                static_cast<size_t>(BlockSize));
  // Each block is enciphered as a chain of its own.
  if (Encrypted)
    for (int32_t I = 0; I < Count; ++I) EncipherBlocks(Dest + static_cast<size_t>(I) * BlockSize, BlockSize, true);
}

void TVXLTableFileManager::ForEachPlanRun(const std::function<void(int64_t, const uint8_t*, int32_t)>& Fn,
                                          bool WithAhead) {
  const size_t Runs = WithAhead ? PlanRuns_.size() : PlanAheadRun_;
  for (size_t I = 0; I < Runs; ++I) {
    const TRun& R = PlanRuns_[I];
    // Grown only: resizing down and up again would clear the bytes each run.
    if (PlanBytes_.size() < static_cast<size_t>(R.Length)) PlanBytes_.resize(static_cast<size_t>(R.Length));
    GatherPlanRun(R, PlanBytes_.data());
    Fn(R.Offset, PlanBytes_.data(), R.Length);
  }
  ForEachSpilledPlanRun(Fn, 1, WithAhead ? INT32_MAX : PlanAheadBlock_, WithAhead);
}

void TVXLTableFileManager::SetPlanAhead(int64_t Size) {
  PlanAheadBlock_ = INT32_MAX;
  PlanAheadRun_ = PlanRuns_.size();
  PlanAheadBytes_ = 0;
  const int64_t Area = GetHeaderAreaSize();
  const int32_t BlockSize = GetBlockSize();
  if (PlanTruncateTo_ >= 0 || Size < 0 || BlockSize <= 0) return;
  // A block that only begins before the end lies partly past it: no block
  // a header counts does, so it is written ahead too. (A new file holds its
  // header alone, not the whole area reserved for it.)
  const int64_t First = Size <= Area ? 1 : (Size - Area) / BlockSize + 1;
  if (First >= INT32_MAX) return;
  PlanAheadBlock_ = static_cast<int32_t>(First);
  const int64_t Line = Area + (First - 1) * BlockSize;
  size_t I = 0;
  while (I < PlanRuns_.size() && PlanRuns_[I].Offset + PlanRuns_[I].Length <= Line) ++I;
  if (I < PlanRuns_.size() && PlanRuns_[I].Offset < Line) {
    // The run that crosses the line becomes two.
    TRun& R = PlanRuns_[I];
    const int32_t Below = static_cast<int32_t>(Line - R.Offset);
    const TRun After{Line, R.Start + Below / BlockSize, R.Length - Below};
    R.Length = Below;
    PlanRuns_.insert(PlanRuns_.begin() + static_cast<std::ptrdiff_t>(I) + 1, After);
    ++I;
  }
  PlanAheadRun_ = I;
  for (; I < PlanRuns_.size(); ++I) PlanAheadBytes_ += PlanRuns_[I].Length;
  if (SpillCount_ > 0)
    for (size_t W = static_cast<size_t>(First) >> 6; W < SpillBits_.size(); ++W) {
      uint64_t Bits = SpillBits_[W] & ~(W < PlacedBits_.size() ? PlacedBits_[W] : 0);
      if (W == static_cast<size_t>(First) >> 6) Bits &= ~uint64_t{0} << (First & 63);
      PlanAheadBytes_ += static_cast<int64_t>(__builtin_popcountll(Bits)) * BlockSize;
    }
}

void TVXLTableFileManager::WritePlanAhead(int64_t Size) {
  if (PlanAheadBytes_ == 0) return;
  const int32_t BlockSize = GetBlockSize();
  const int64_t Area = GetHeaderAreaSize();
  // The cached runs and the spilled ones, written in file order, zeros in
  // each gap past the file's end first: the file never holds a hole, also
  // when a write fails half-way, so a later write within it finds its room.
  struct TPart {
    int64_t Offset;
    int64_t End;
    size_t Run;  // in PlanRuns_; SIZE_MAX: spilled blocks
  };
  std::vector<TPart> Parts;
  for (size_t I = PlanAheadRun_; I < PlanRuns_.size(); ++I)
    Parts.push_back({PlanRuns_[I].Offset, PlanRuns_[I].Offset + PlanRuns_[I].Length, I});
  ForEachSpilledRun(1 << 30, [&](int32_t First, int32_t Count) {
    const int32_t From = std::max(First, PlanAheadBlock_);
    if (From < First + Count)
      Parts.push_back({Area + static_cast<int64_t>(From - 1) * BlockSize,
                       Area + static_cast<int64_t>(First + Count - 1) * BlockSize, SIZE_MAX});
  }, spInSpillFile);
  std::sort(Parts.begin(), Parts.end(), [](const TPart& A, const TPart& B) { return A.Offset < B.Offset; });
  static const uint8_t Zeros[65536] = {};
  const auto Write = [this](int64_t Offset, const uint8_t* Data, int32_t Length) {
    WriteAt(Offset, Data, Length);
    ++Writes;
    BytesWritten += Length;
  };
  int64_t Filled = Size;
  for (const TPart& Part : Parts) {
    for (int64_t P = Filled; P < Part.Offset;) {
      const int32_t N = static_cast<int32_t>(std::min<int64_t>(Part.Offset - P, sizeof(Zeros)));
      WriteAt(P, Zeros, N);
      P += N;
    }
    if (Part.Run != SIZE_MAX) {
      const TRun& R = PlanRuns_[Part.Run];
      if (PlanBytes_.size() < static_cast<size_t>(R.Length)) PlanBytes_.resize(static_cast<size_t>(R.Length));
      GatherPlanRun(R, PlanBytes_.data());
      Write(R.Offset, PlanBytes_.data(), R.Length);
    } else {
      ForEachSpilledPlanRun(Write, static_cast<int32_t>((Part.Offset - Area) / BlockSize) + 1,
                            static_cast<int32_t>((Part.End - Area) / BlockSize) + 1);
    }
    Filled = std::max(Filled, Part.End);
  }
}

void TVXLTableFileManager::ForEachSpilledPlanRun(const std::function<void(int64_t, const uint8_t*, int32_t)>& Fn,
                                                 int32_t From, int32_t To, bool WithPlaced) {
  if (SpillCount_ == 0 || From >= To) return;
  const int32_t BlockSize = GetBlockSize();
  const int64_t Area = GetHeaderAreaSize();
  // Only the part of a run from From to To; False when nothing of it is.
  auto Clamp = [From, To](int32_t& First, int32_t& Count) {
    const int32_t Last = std::min(First + Count, To);
    First = std::max(First, From);
    Count = Last - First;
    return Count > 0;
  };
  if (WithPlaced && PlacedCount_ > 0) {
    // Placed blocks as the table file holds them (enciphered when the table
    // is), in pieces of about SpillPiece.
    const int32_t MaxCount = static_cast<int32_t>(std::max<int64_t>(1, SpillPiece / BlockSize));
    ForEachSpilledRun(MaxCount, [&](int32_t First, int32_t Count) {
      if (!Clamp(First, Count)) return;
      const int32_t Length = Count * BlockSize;
      SpillRun_.resize(static_cast<size_t>(Length));
      const int64_t Offset = Area + static_cast<int64_t>(First - 1) * BlockSize;
      if (ReadAt(Offset, SpillRun_.data(), Length) < Length) RaiseCorrupt(KindDetail("Error reading %ss into cache"));
      ++SpillReads_;
      Fn(Offset, SpillRun_.data(), Length);
    }, spPlaced);
  }
  const int64_t Slot = SpillSlotSize();
  const int32_t MaxCount = static_cast<int32_t>(std::max<int64_t>(1, SpillPiece / Slot));
  ForEachSpilledRun(MaxCount, [&](int32_t First, int32_t Count) {
    if (!Clamp(First, Count)) return;
    const int64_t Want = Slot * Count;
    SpillIo_.resize(static_cast<size_t>(Want));
    if (ReadSpillBytes(static_cast<int64_t>(First - 1) * Slot, SpillIo_.data(), Want) < Want)
      RaiseCorrupt(KindDetail("Error reading %ss from the spill file"));
    SpillRun_.resize(static_cast<size_t>(BlockSize) * static_cast<size_t>(Count));
    for (int32_t I = 0; I < Count; ++I) {
      const uint8_t* P = SpillIo_.data() + static_cast<size_t>(I) * static_cast<size_t>(Slot);
      if (SpillMetaWord(P + BlockSize, 0) != static_cast<uint32_t>(First + I))
        RaiseCorrupt(KindDetail("Error reading %ss from the spill file"));
      std::memcpy(SpillRun_.data() + static_cast<size_t>(I) * BlockSize, P, static_cast<size_t>(BlockSize));
    }
    Fn(Area + static_cast<int64_t>(First - 1) * BlockSize, SpillRun_.data(), BlockSize * Count);
  }, spInSpillFile);
}

int64_t TVXLTableFileManager::GetPlanEnd() const {
  int64_t End = 0;
  for (const TRun& R : PlanRuns_) End = std::max(End, R.Offset + R.Length);
  for (size_t W = SpillBits_.size(); SpillCount_ > 0 && W-- > 0;)
    if (SpillBits_[W] != 0) {
      const int32_t Last = static_cast<int32_t>(W * 64 + 63 - static_cast<size_t>(__builtin_clzll(SpillBits_[W])));
      End = std::max(End, static_cast<int64_t>(GetHeaderAreaSize()) + static_cast<int64_t>(Last) * GetBlockSize());
      break;
    }
  return End;
}

void TVXLTableFileManager::WriteFinalHeader() {
  WriteAt(0, PlanHeader_.data(), static_cast<int32_t>(PlanHeader_.size()));
}

void TVXLTableFileManager::SyncFile() { File->Flush(); }

void TVXLTableFileManager::FinishPlan() {
  for (int32_t L = 0; L < MarkLevels_; ++L) Marks_[static_cast<size_t>(L)].Written = true;
  ChangeCounter = PlanCounter_;
  WriteInProgress = false;
  HeaderModified = false;
  if (PlanTruncateTo_ >= 0) TruncatePending = false;
  for (TVXLTableFileBuffer* B : PlanBuffers_) {
    B->Modified = false;
    B->Queued = false;
    if (ReadRunFirst_ != 0 && B->BlockNumber >= ReadRunFirst_ && B->BlockNumber <= ReadRunLast_) {
      B->SkipNextLoad = true;
      RunSkip_[static_cast<size_t>(B->BlockNumber - ReadRunFirst_)] = 1;
    }
  }
  // The header written counts every block up to NextBlock, placed ones
  // among them.
  StoredNext_ = NextBlock;
  PlacedEnd_ = 0;
  // The spilled blocks were written with the plan.
  if (SpillCount_ > 0) {
    try {
      DropSpill();
    } catch (...) {
    }
  }
  // Blocks left queued (in use in deferred mode) stay for a later flush.
  Dirty_.erase(std::remove_if(Dirty_.begin(), Dirty_.end(), [](const TVXLTableFileBuffer* B) { return !B->Queued; }),
               Dirty_.end());
  // Written blocks are clean again: parked ones go back to the LRU list.
  for (TVXLTableFileBuffer* B : PlanBuffers_)
    if (B->Cached && B->PinCount == 0 && !B->InLru_) LinkMostRecent(B);
  PlanBuffers_.clear();
  PlanRuns_.clear();
  // PlanBytes_ keeps its size: a scratch cut to 0 would be zeroed again
  // when the next commit grows it, every commit.
}

// ---------------------------------------------------------------------------
// Cache

void TVXLTableFileManager::SizeCache() {
  const int32_t Step = std::max(1, GetCacheGrowthStep());
  OwnCapacity_ = RoundUp(std::max(1, GetCacheCapacity()), Step);
  BufferCapacity = std::max<int32_t>(OwnCapacity_, BufferCount);
  // The hash grows with the buffers held, not with the capacity: a large
  // cache costs nothing until it fills.
  HashResize(BufferCount);
}

void TVXLTableFileManager::HashResize(int32_t MinEntries) {
  uint32_t Size = 16;
  while (Size < static_cast<uint32_t>(MinEntries) * 2u) Size <<= 1;
  if (Size <= Hash_.size()) return;
  std::vector<TVXLTableFileBuffer*> Old;
  Old.swap(Hash_);
  Hash_.assign(Size, nullptr);
  HashMask_ = Size - 1;
  for (TVXLTableFileBuffer* B : Old)
    if (B) HashInsert(B);
}

TVXLTableFileBuffer* TVXLTableFileManager::FindCached(int32_t BlockNo) const {
  // A block above every one the cache took in since it was last empty (an
  // append) is answered without a probe.
  if (Hash_.empty() || BlockNo > HashTop_) return nullptr;
  for (uint32_t I = HashBlock(BlockNo) & HashMask_;; I = (I + 1) & HashMask_) {
    ++CacheSteps_;
    TVXLTableFileBuffer* B = Hash_[I];
    if (!B) return nullptr;
    if (B->BlockNumber == BlockNo) return B;
  }
}

void TVXLTableFileManager::HashInsert(TVXLTableFileBuffer* Buffer) {
  uint32_t I = HashBlock(Buffer->BlockNumber) & HashMask_;
  for (++CacheSteps_; Hash_[I]; ++CacheSteps_) I = (I + 1) & HashMask_;
  Hash_[I] = Buffer;
  HashTop_ = std::max(HashTop_, Buffer->BlockNumber);
}

void TVXLTableFileManager::HashRemove(TVXLTableFileBuffer* Buffer) {
  uint32_t I = HashBlock(Buffer->BlockNumber) & HashMask_;
  for (++CacheSteps_; Hash_[I] != Buffer; ++CacheSteps_) {
    if (!Hash_[I]) return;
    I = (I + 1) & HashMask_;
  }
  // Backward-shift deletion keeps every probe chain unbroken.
  uint32_t J = I;
  for (;;) {
    Hash_[I] = nullptr;
    for (;;) {
      J = (J + 1) & HashMask_;
      ++CacheSteps_;
      if (!Hash_[J]) return;
      const uint32_t K = HashBlock(Hash_[J]->BlockNumber) & HashMask_;
      // Move Hash_[J] into the hole when its home K does not lie in (I, J].
      if (I <= J ? (I < K && K <= J) : (I < K || K <= J)) continue;
      break;
    }
    Hash_[I] = Hash_[J];
    I = J;
  }
}

void TVXLTableFileManager::LinkMostRecent(TVXLTableFileBuffer* Buffer) {
  Buffer->NextNewer = nullptr;
  Buffer->NextOlder = MostRecent_;
  if (MostRecent_) MostRecent_->NextNewer = Buffer;
  MostRecent_ = Buffer;
  if (!LeastRecent_) LeastRecent_ = Buffer;
  Buffer->InLru_ = true;
}

void TVXLTableFileManager::Unlink(TVXLTableFileBuffer* Buffer) {
  if (!Buffer->InLru_) return;
  if (Buffer->NextNewer)
    Buffer->NextNewer->NextOlder = Buffer->NextOlder;
  else
    MostRecent_ = Buffer->NextOlder;
  if (Buffer->NextOlder)
    Buffer->NextOlder->NextNewer = Buffer->NextNewer;
  else
    LeastRecent_ = Buffer->NextNewer;
  Buffer->NextNewer = Buffer->NextOlder = nullptr;
  Buffer->InLru_ = false;
}

void TVXLTableFileManager::TouchMostRecent(TVXLTableFileBuffer* Buffer) {
  if (!Buffer->InLru_) return;  // parked: returns when it becomes clean
  if (MostRecent_ == Buffer) return;
  Unlink(Buffer);
  LinkMostRecent(Buffer);
}

void TVXLTableFileManager::FreeBuffer(TVXLTableFileBuffer* Buffer) {
  ++ContentEpoch_;
  HashRemove(Buffer);
  Unlink(Buffer);
  const int32_t Index = Buffer->PoolIndex;
  const int32_t Last = static_cast<int32_t>(Pool_.size()) - 1;
  if (Index != Last) {
    std::swap(Pool_[Index], Pool_[Last]);
    Pool_[Index]->PoolIndex = Index;
  }
  LeavePool(Buffer);
  KeepSpare(std::move(Pool_.back()));
  Pool_.pop_back();
  --BufferCount;
}

void TVXLTableFileManager::KeepSpare(TVXLCachedBuffer Buffer) {
  // A pinned buffer is let go for good: a caller that still held it after
  // the Restart it was given must not find another block in it.
  if (!Buffer || Buffer->PinCount > 0 || Buffer->BlockSize != GetBlockSize() ||
      static_cast<int32_t>(Spare_.size()) >= BufferCapacity)
    return;
  TVXLTableFileBuffer& B = *Buffer;
  B.Modified = B.Queued = B.SkipNextLoad = B.HeaderRead = B.InLru_ = false;
  B.BlockNumber = 0;
  B.DirtySeq_ = 0;
  B.SavedFor_.fill(0);
  B.NextOlder = B.NextNewer = nullptr;
  B.PoolIndex = -1;
  Spare_.push_back(std::move(Buffer));
}

TVXLTableFileBuffer* TVXLTableFileManager::EjectBuffer() {
  // Blocks that ask to stay longer go back to the most recent end instead,
  // at most half the cache per ejection: a cache that holds little else
  // still ejects them.
  int32_t Spared = 0;
  const int32_t MaxSpared = BufferCount / 2;
  for (int32_t Pass = 0; Pass < 2; ++Pass) {
    TVXLTableFileBuffer* B = LeastRecent_;
    while (B) {
      ++CacheSteps_;
      TVXLTableFileBuffer* Newer = B->NextNewer;
      if (!B->Modified && !B->Queued && B->PinCount == 0) {
        if (Spared < MaxSpared && B->KeepLonger() && B != MostRecent_) {
          ++Spared;
          Unlink(B);
          LinkMostRecent(B);
          B = Newer;
          continue;
        }
        HashRemove(B);
        Unlink(B);
        return B;
      }
      // Modified or pinned buffers leave the LRU list until they are clean
      // and free again, so no later ejection walks past them.
      Unlink(B);
      B = Newer;
    }
    if (Pass == 0 && WriteMode == wmDeferred && !Dirty_.empty()) {
      Flush(false);
      continue;
    }
    break;
  }
  return nullptr;
}

TVXLCachedBuffer TVXLTableFileManager::NewCachedBuffer() {
  const size_t Object = GetBufferObjectSize();
  if (Object == 0) return TVXLCachedBuffer(CreateBuffer().release());
  const size_t Head = TVXLBlockPool::RoundUp(Object);
  const size_t Size = Head + TVXLBlockPool::RoundUp(static_cast<size_t>(GetBlockSize())) +
                      TVXLBlockPool::RoundUp(GetBufferRoomSize());
  void* Slot = BlockPool_.Take(Size, static_cast<size_t>(GrowRoom_));
  PlacingBytes_ = static_cast<uint8_t*>(Slot) + Head;
  TVXLTableFileBuffer* B = nullptr;
  try {
    B = PlaceBuffer(Slot);
  } catch (...) {
    PlacingBytes_ = nullptr;
    BlockPool_.Give(Slot, Size);
    throw;
  }
  PlacingBytes_ = nullptr;
  B->SlotSize_ = static_cast<uint32_t>(Size);
  return TVXLCachedBuffer(B);
}

int64_t TVXLTableFileManager::GetBufferCost() const {
  // Per buffer the cache keeps a pool entry, a dirty-queue and a plan
  // entry, and two to four hash slots.
  constexpr int64_t Bookkeeping = 8 + 8 + 8 + 4 * 8;
  // A buffer on the heap pays two heap headers (object and bytes).
  const size_t Object = GetBufferObjectSize();
  const int64_t Memory = Object != 0 ? static_cast<int64_t>(TVXLBlockPool::RoundUp(Object) +
                                                           TVXLBlockPool::RoundUp(static_cast<size_t>(GetBlockSize())) +
                                                           TVXLBlockPool::RoundUp(GetBufferRoomSize()))
                                     : 256 + GetBlockSize() + 32;
  return Memory + GetBufferExtraCost() + Bookkeeping;
}

int32_t TVXLTableFileManager::CacheLimit() {
  // The row cache asks only once it is full by its own setting (a run of
  // appended rows takes a buffer each); the others whenever they grow.
  if (Kind == TVXLTableFileKind::Rows && BufferCount < BufferCapacity) return BufferCapacity;
  const int64_t Loan = Owner.GetCacheLoan(Kind);
  if (Loan == 0) return BufferCapacity;
  const int64_t Buffers = Loan / GetBufferCost();
  if (Loan > 0) return static_cast<int32_t>(std::max<int64_t>(BufferCapacity, std::min<int64_t>(OwnCapacity_ + Buffers, INT32_MAX / 2)));
  // Never below a few buffers: a descent must hold its path.
  const int32_t Floor = std::min(OwnCapacity_, 8);
  return static_cast<int32_t>(std::max<int64_t>(Floor, std::min<int64_t>(BufferCapacity, OwnCapacity_ - (-Loan + GetBufferCost() - 1) / GetBufferCost())));
}

TVXLTableFileBuffer* TVXLTableFileManager::TakeFreeBuffer(int32_t BlockNo, bool Fresh) {
  TVXLTableFileBuffer* B = nullptr;
  const int32_t Limit = CacheLimit();
  GrowRoom_ = std::max(1, Limit - BufferCount);
  if (BufferCount >= Limit) {
    B = EjectBuffer();
    // Only changed or pinned blocks are left: changed ones go to the spill
    // store, and their buffers come back as spares.
    if (!B && CanSpill()) SpillDirty();
  }
  if (!B) {
    TVXLCachedBuffer New;
    if (!Spare_.empty() && Spare_.back()->BlockSize == GetBlockSize()) {
      New = std::move(Spare_.back());
      Spare_.pop_back();
    } else {
      New = NewCachedBuffer();
    }
    B = New.get();
    B->Cached = true;
    B->PoolIndex = static_cast<int32_t>(Pool_.size());
    Pool_.push_back(std::move(New));
    ++BufferCount;
    if (BufferCount > BufferCapacity) {
      // Past its own capacity on a loan: a pool chunk's worth at a time
      // (within the loan), so that the pool's chunks stay large.
      const int32_t Chunk = static_cast<int32_t>(TVXLBlockPool::MaxChunkBytes / static_cast<size_t>(GetBufferCost()));
      BufferCapacity = std::max(RoundUp(BufferCount, std::max(1, GetCacheGrowthStep())),
                                std::min(Limit, BufferCount + Chunk));
    }
    HashResize(BufferCount);
  }
  if (Fresh) {
    B->InitNew();
  } else {
    // The caller overwrites every byte and has the header parsed from them:
    // clearing the block (and a subclass's own copy) first would be wasted.
    // An ejected buffer is clean, unpinned and not queued already.
    B->Modified = false;
    B->SkipNextLoad = false;
    B->HeaderRead = false;
  }
  B->PinCount = 0;
  B->BlockNumber = BlockNo;
  HashInsert(B);
  LinkMostRecent(B);
  return B;
}

// ---------------------------------------------------------------------------
// Spill store

bool TVXLTableFileManager::CanSpill() const {
  return File != nullptr && WriteMode != wmDeferred && !Owner.GetSchemaFileManager().IsInMemory() &&
         GetBlockSize() > 0;
}

void TVXLTableFileManager::SetSpilled(int32_t BlockNo, bool Value, bool Placed) {
  const size_t Word = static_cast<size_t>(BlockNo) >> 6;
  const uint64_t Bit = uint64_t{1} << (BlockNo & 63);
  if (Value) {
    if (Word >= SpillBits_.size()) SpillBits_.resize(std::max(Word + 1, SpillBits_.size() * 2), 0);
    if ((SpillBits_[Word] & Bit) == 0) ++SpillCount_;
    SpillBits_[Word] |= Bit;
    if (Placed) {
      if (Word >= PlacedBits_.size()) PlacedBits_.resize(SpillBits_.size(), 0);
      if ((PlacedBits_[Word] & Bit) == 0) ++PlacedCount_;
      PlacedBits_[Word] |= Bit;
      return;
    }
  } else if (Word < SpillBits_.size() && (SpillBits_[Word] & Bit) != 0) {
    SpillBits_[Word] &= ~Bit;
    --SpillCount_;
  }
  if (Word < PlacedBits_.size() && (PlacedBits_[Word] & Bit) != 0) {
    PlacedBits_[Word] &= ~Bit;
    --PlacedCount_;
  }
}

bool TVXLTableFileManager::CanPlace(const TVXLTableFileBuffer& B) const {
  if (TruncatePending || B.BlockNumber < StoredNext_ || B.BlockNumber >= NextBlock) return false;
  for (int32_t L = 0; L < MarkLevels_; ++L) {
    const TMark& M = Marks_[static_cast<size_t>(L)];
    if (B.SavedFor_[static_cast<size_t>(L)] == M.Seq) return false;
    if ((B.DirtySeq_ >= M.Seq) != (B.BlockNumber >= M.NextBlock)) return false;
  }
  return true;
}

uint32_t TVXLTableFileManager::PlacedDirtySeq(int32_t BlockNo) const {
  // A block placed is new since a prefix of the marks (their sequence
  // numbers grow inward), exactly those whose block count it lies past.
  for (int32_t L = MarkLevels_ - 1; L >= 0; --L) {
    const TMark& M = Marks_[static_cast<size_t>(L)];
    if (BlockNo >= M.NextBlock) return M.Seq;
  }
  return 0;
}

template <typename F>
void TVXLTableFileManager::ForEachSpilledRun(int32_t MaxCount, F&& Fn, int Which) const {
  if (SpillCount_ == 0 || (Which == spPlaced && PlacedCount_ == 0)) return;
  int32_t First = 0, Count = 0;
  for (size_t W = 0; W < SpillBits_.size(); ++W) {
    uint64_t Bits = SpillBits_[W];
    const uint64_t Placed = W < PlacedBits_.size() ? PlacedBits_[W] : 0;
    if (Which == spInSpillFile) Bits &= ~Placed;
    if (Which == spPlaced) Bits &= Placed;
    while (Bits != 0) {
      const int32_t N = static_cast<int32_t>(W * 64 + static_cast<size_t>(__builtin_ctzll(Bits)));
      Bits &= Bits - 1;
      if (Count > 0 && N == First + Count && Count < MaxCount) {
        ++Count;
        continue;
      }
      if (Count > 0) Fn(First, Count);
      First = N;
      Count = 1;
    }
  }
  if (Count > 0) Fn(First, Count);
}

bool TVXLTableFileManager::SpillDirty(int32_t Most) {
  // The oldest queued blocks first: a block changed once and left (a new
  // row, a full index page) goes before the blocks still being worked on.
  std::vector<TVXLTableFileBuffer*>& Victims = SpillVictims_;
  Victims.clear();
  const size_t Batch = static_cast<size_t>(std::max<int32_t>(1, Most > 0 ? Most : BufferCapacity / 4));
  for (TVXLTableFileBuffer* B : Dirty_) {
    if (B->PinCount == 0 && B->Queued && B->Cached) Victims.push_back(B);
    if (Victims.size() >= Batch) break;
  }
  if (Victims.empty()) return false;
  std::sort(Victims.begin(), Victims.end(),
            [](const TVXLTableFileBuffer* A, const TVXLTableFileBuffer* B) { return A->BlockNumber < B->BlockNumber; });
  // Blocks that CanPlace allows go to their own place in the table file,
  // the others to the spill file.
  std::vector<uint8_t>& Place = SpillPlace_;
  Place.resize(Victims.size());
  bool AnySlot = false;
  for (size_t K = 0; K < Victims.size(); ++K) {
    Place[K] = CanPlace(*Victims[K]) ? 1 : 0;
    AnySlot = AnySlot || Place[K] == 0;
  }
  if (AnySlot && !Spill_) {
    TVXLFileManager& FM = Owner.GetSchemaFileManager();
    SpillName_ = GetFullFileName() + "." + std::to_string(TVXLEnvironment::GetProcessId()) + "-" +
                 std::to_string(SpillSerial.fetch_add(1, std::memory_order_relaxed)) + SpillExtension;
    Spill_ = FM.CreateFile(SpillName_, true, true, false);
  }
  const int32_t BlockSize = GetBlockSize();
  const int64_t Slot = SpillSlotSize();
  // Consecutive blocks go out in one write.
  size_t I = 0;
  while (I < Victims.size()) {
    size_t J = I + 1;
    const int64_t Step = Place[I] ? BlockSize : Slot;
    while (J < Victims.size() && Victims[J]->BlockNumber == Victims[J - 1]->BlockNumber + 1 &&
           Place[J] == Place[I] && static_cast<int64_t>(J - I) * Step < SpillPiece)
      ++J;
    if (Place[I]) {
      SpillIo_.resize(static_cast<size_t>(BlockSize) * (J - I));
      for (size_t K = I; K < J; ++K) {
        TVXLTableFileBuffer* B = Victims[K];
        if (B->HeaderRead) B->WriteHeader();
        std::memcpy(SpillIo_.data() + (K - I) * static_cast<size_t>(BlockSize), B->GetBytes(),
                    static_cast<size_t>(BlockSize));
      }
      if (Encrypted)
        for (size_t K = I; K < J; ++K)
          EncipherBlocks(SpillIo_, static_cast<int32_t>((K - I) * static_cast<size_t>(BlockSize)), BlockSize, true);
      const int64_t Offset = static_cast<int64_t>(GetHeaderAreaSize()) +
                             static_cast<int64_t>(Victims[I]->BlockNumber - 1) * BlockSize;
      // Counted before the write: a write that fails half-way leaves bytes
      // that a rollback cuts away as well.
      PlacedEnd_ = std::max(PlacedEnd_, Offset + static_cast<int64_t>(SpillIo_.size()));
      WriteAt(Offset, SpillIo_.data(), static_cast<int32_t>(SpillIo_.size()));
      ++Writes;
      BytesWritten += static_cast<int64_t>(SpillIo_.size());
      ++PlaceBatches_;
      I = J;
      continue;
    }
    SpillIo_.resize(static_cast<size_t>(Slot) * (J - I));
    for (size_t K = I; K < J; ++K) {
      TVXLTableFileBuffer* B = Victims[K];
      if (B->HeaderRead) B->WriteHeader();
      uint8_t* P = SpillIo_.data() + (K - I) * static_cast<size_t>(Slot);
      std::memcpy(P, B->GetBytes(), static_cast<size_t>(BlockSize));
      PutSpillMeta(P + BlockSize, B->BlockNumber, B->DirtySeq_, B->SavedFor_);
      std::memset(P + BlockSize + SpillMetaWords * 4, 0, static_cast<size_t>(SpillMetaSize - SpillMetaWords * 4));
      if (Encrypted) EncipherBlocks(SpillIo_, static_cast<int32_t>((K - I) * static_cast<size_t>(Slot)), BlockSize, true);
    }
    const int64_t Offset = static_cast<int64_t>(Victims[I]->BlockNumber - 1) * Slot;
    const int32_t Length = static_cast<int32_t>(SpillIo_.size());
    Spill_->Lock();
    try {
      Spill_->Seek(Offset, SeekFromStart);
      errno = 0;
      if (Spill_->WriteRaw(SpillIo_.data(), Length) != Length) RaiseWriteError(Spill_->GetFileName(), errno);
    } catch (...) {
      Spill_->Unlock();
      throw;
    }
    Spill_->Unlock();
    I = J;
  }
  // Every slot is written: the blocks leave the cache.
  for (size_t K = 0; K < Victims.size(); ++K) {
    TVXLTableFileBuffer* B = Victims[K];
    SetSpilled(B->BlockNumber, true, Place[K] != 0);
    B->Queued = false;
    B->Modified = false;
  }
  Dirty_.erase(std::remove_if(Dirty_.begin(), Dirty_.end(), [](const TVXLTableFileBuffer* B) { return !B->Queued; }),
               Dirty_.end());
  for (TVXLTableFileBuffer* B : Victims) FreeBuffer(B);
  Victims.clear();
  ++SpillBatches_;
  return true;
}

int64_t TVXLTableFileManager::ReadSpillBytes(int64_t Offset, uint8_t* Dest, int64_t Want) {
  Spill_->Lock();
  int64_t Got = 0;
  try {
    Spill_->Seek(Offset, SeekFromStart);
    while (Got < Want) {
      errno = 0;
      const int32_t N = Spill_->ReadRaw(Dest + Got, static_cast<int32_t>(Want - Got));
      if (N < 0) RaiseReadError(Spill_->GetFileName(), errno);
      if (N == 0) break;
      Got += N;
    }
  } catch (...) {
    Spill_->Unlock();
    throw;
  }
  Spill_->Unlock();
  ++SpillReads_;
  return Got;
}

void TVXLTableFileManager::ReadSpillSlot(int32_t BlockNo, uint8_t* Bytes, uint32_t& DirtySeq,
                                         TVXLMarkSeqs& SavedFor) {
  const int32_t BlockSize = GetBlockSize();
  if (IsPlaced(BlockNo)) {
    const int32_t Got = ReadAt(
        static_cast<int64_t>(GetHeaderAreaSize()) + static_cast<int64_t>(BlockNo - 1) * BlockSize, Bytes, BlockSize);
    ++SpillReads_;
    if (Got < BlockSize) RaiseCorrupt(KindDetail("Error reading %ss into cache"));
    if (Encrypted) EncipherBlocks(Bytes, BlockSize, false);
    DirtySeq = PlacedDirtySeq(BlockNo);
    SavedFor.fill(0);
    return;
  }
  const int64_t Slot = SpillSlotSize();
  SpillRun_.resize(static_cast<size_t>(Slot));
  const int64_t Got = ReadSpillBytes(static_cast<int64_t>(BlockNo - 1) * Slot, SpillRun_.data(), Slot);
  if (Got < Slot || SpillMetaWord(SpillRun_.data() + BlockSize, 0) != static_cast<uint32_t>(BlockNo))
    RaiseCorrupt(KindDetail("Error reading %ss from the spill file"));
  if (Encrypted) EncipherBlocks(SpillRun_, 0, BlockSize, false);
  std::memcpy(Bytes, SpillRun_.data(), static_cast<size_t>(BlockSize));
  DirtySeq = SpillMetaWord(SpillRun_.data() + BlockSize, 1);
  for (size_t L = 0; L < SavedFor.size(); ++L)
    SavedFor[L] = SpillMetaWord(SpillRun_.data() + BlockSize, 2 + static_cast<int>(L));
}

TVXLTableFileBuffer* TVXLTableFileManager::LoadSpilled(int32_t BlockNo) {
  // The buffer first: making room may spill other blocks, never this one.
  TVXLTableFileBuffer* B = TakeFreeBuffer(BlockNo, false);
  try {
    ReadSpillSlot(BlockNo, B->GetBytes(), B->DirtySeq_, B->SavedFor_);
  } catch (...) {
    FreeBuffer(B);
    throw;
  }
  SetSpilled(BlockNo, false);
  B->ReadHeader();
  B->HeaderRead = true;
  B->Queued = true;
  // Queued blocks stay out of the LRU list until they are written.
  Unlink(B);
  Dirty_.push_back(B);
  return B;
}

void TVXLTableFileManager::DropSpill() {
  if (SpillCount_ > 0) ++ContentEpoch_;
  SpillBits_.clear();
  SpillBits_.shrink_to_fit();
  SpillCount_ = 0;
  PlacedBits_.clear();
  PlacedBits_.shrink_to_fit();
  PlacedCount_ = 0;
  SpillIo_.clear();
  SpillIo_.shrink_to_fit();
  SpillRun_.clear();
  SpillRun_.shrink_to_fit();
  // A temporary file: deleted as its stream closes.
  Spill_.reset();
}

void TVXLTableFileManager::ReadRun(int32_t First, int32_t Count, int32_t BlockNo, int32_t Direction,
                                   const std::vector<uint8_t>* Wanted) {
  const int32_t BlockSize = GetBlockSize();
  const int32_t Want = Count * BlockSize;
  if (static_cast<int32_t>(RunBytes_.size()) < Want) RunBytes_.resize(static_cast<size_t>(Want));
  ReadRunFirst_ = First;
  ReadRunLast_ = First + Count - 1;
  RunSkip_.assign(static_cast<size_t>(Count), 0);
  int32_t Got = 0;
  try {
    Got = ReadAt(static_cast<int64_t>(GetHeaderAreaSize()) + static_cast<int64_t>(First - 1) * BlockSize,
                 RunBytes_.data(), Want);
  } catch (...) {
    ReadRunFirst_ = ReadRunLast_ = 0;
    throw;
  }
  ++Misses;
  ++Reads;
  BytesRead += Got;
  const int32_t K = Got / BlockSize;
  const bool Held = Owner.HoldsExclusiveLock() || Owner.HoldsTransactionLock();
  if (K == 0 || (Got < Want && !Held) || BlockNo - First >= K) {
    ReadRunFirst_ = ReadRunLast_ = 0;
    RaiseCorrupt(KindDetail("Error reading %ss into cache"));
  }
  if (Encrypted)
    for (int32_t I = 0; I < K; ++I) EncipherBlocks(RunBytes_, I * BlockSize, BlockSize, false);
  try {
    // The asked block is handled last so that it ends most recent.
    for (int32_t Step = 0; Step < K; ++Step) {
      const int32_t Index = (Direction == rdBackward) ? Step : (K - 1 - Step);
      const int32_t Number = First + Index;
      // A flush during the run (deferred ejection) wrote this block after
      // the run's bytes were read: those are older, never load them.
      if (RunSkip_[static_cast<size_t>(Index)]) continue;
      TVXLTableFileBuffer* B = FindCached(Number);
      // A spilled block is newer than the file: it comes from the spill
      // store when asked for.
      if (!B && IsSpilled(Number)) continue;
      if (!B && Wanted && !(*Wanted)[static_cast<size_t>(Index)]) continue;
      if (B) {
        if (B->PinCount == 0 && !B->Modified && !B->Queued && !B->SkipNextLoad) {
          std::memcpy(B->GetBytes(), RunBytes_.data() + static_cast<size_t>(Index) * BlockSize,
                      static_cast<size_t>(BlockSize));
          B->HeaderRead = false;
        }
        B->SkipNextLoad = false;
        TouchMostRecent(B);
        continue;
      }
      B = TakeFreeBuffer(Number, false);
      if (RunSkip_[static_cast<size_t>(Index)]) {
        // Written by the flush that made room: read it again when asked.
        FreeBuffer(B);
        continue;
      }
      std::memcpy(B->GetBytes(), RunBytes_.data() + static_cast<size_t>(Index) * BlockSize,
                  static_cast<size_t>(BlockSize));
      B->HeaderRead = false;
    }
  } catch (...) {
    ReadRunFirst_ = ReadRunLast_ = 0;
    throw;
  }
  ReadRunFirst_ = ReadRunLast_ = 0;
}

void TVXLTableFileManager::LoadBlocks(const std::vector<int32_t>& BlockNos, bool& Restart) {
  Restart = false;
  const int32_t BlockSize = GetBlockSize();
  if (!File || BlockSize <= 0 || BlockNos.empty()) return;
  const int32_t Last = GetLastBlockNumber();
  const int32_t MaxGap = std::max(0, LoadGapBytes / BlockSize);
  const int32_t MaxBlocks = std::max(1, LoadReadBytes / BlockSize);
  // Neither cached nor spilled: only the file holds it.
  const auto Missing = [&](int32_t N) { return N >= 1 && N <= Last && !FindCached(N) && !IsSpilled(N); };
  bool Checked = false;
  std::vector<uint8_t> Wanted;
  size_t I = 0;
  while (I < BlockNos.size()) {
    if (!Missing(BlockNos[I])) {
      ++I;
      continue;
    }
    const int32_t First = BlockNos[I];
    int32_t End = First;  // the last block of the run asked for
    int32_t Taken = 1;
    for (++I; I < BlockNos.size(); ++I) {
      const int32_t N = BlockNos[I];
      if (!Missing(N)) continue;
      if (N - End - 1 > MaxGap || N - First + 1 > MaxBlocks) break;
      End = N;
      ++Taken;
    }
    if (GetBufferCount() + Taken > GetBufferCapacity()) return;
    if (!Checked) {
      if (Owner.CheckForChanges(false)) {
        Restart = true;
        return;
      }
      Checked = true;
      // The blocks from here on come in one after another: the cache's table
      // and list of buffers grow once for them rather than by doubling on
      // the way, each doubling a fresh copy.
      const int64_t Coming = std::min<int64_t>(static_cast<int64_t>(BlockNos.size() - I) + Taken,
                                               int64_t{GetBufferCapacity()} - GetBufferCount());
      if (Coming > 0) {
        HashResize(static_cast<int32_t>(GetBufferCount() + Coming));
        Pool_.reserve(Pool_.size() + static_cast<size_t>(Coming));
      }
    }
    const int32_t Count = End - First + 1;
    Wanted.assign(static_cast<size_t>(Count), 0);
    for (size_t J = I; J-- > 0 && BlockNos[J] >= First;)
      if (BlockNos[J] <= End) Wanted[static_cast<size_t>(BlockNos[J] - First)] = 1;
    ReadRun(First, Count, First, rdForward, &Wanted);
  }
}

TVXLTableFileBuffer* TVXLTableFileManager::ReadOne(int32_t BlockNo) {
  // The buffer is taken first, so that a flush that makes room for it has
  // written its blocks before the read, and the block is read straight
  // into it.
  TVXLTableFileBuffer* B = TakeFreeBuffer(BlockNo, false);
  const int32_t BlockSize = GetBlockSize();
  int32_t Got = 0;
  try {
    Got = ReadAt(static_cast<int64_t>(GetHeaderAreaSize()) + static_cast<int64_t>(BlockNo - 1) * BlockSize,
                 B->GetBytes(), BlockSize);
  } catch (...) {
    FreeBuffer(B);
    throw;
  }
  ++Misses;
  ++Reads;
  BytesRead += Got;
  if (Got < BlockSize) {
    FreeBuffer(B);
    RaiseCorrupt(KindDetail("Error reading %ss into cache"));
  }
  if (Encrypted) EncipherBlocks(B->GetBytes(), BlockSize, false);
  B->HeaderRead = false;
  return B;
}

TVXLTableFileBuffer* TVXLTableFileManager::ReadOneWithoutLock(int32_t BlockNo) {
  TVXLTableFileBuffer* B = nullptr;
  try {
    B = ReadOne(BlockNo);
  } catch (...) {
    // A short read while a commit was under way is that commit's doing.
    if (Owner.ReadStillCurrent()) throw;
    return nullptr;
  }
  if (Owner.ReadStillCurrent()) return B;
  FreeBuffer(B);
  return nullptr;
}

TVXLTableFileBuffer* TVXLTableFileManager::GetBuffer(int32_t BlockNo, bool ReadAhead, int32_t Direction,
                                                     int32_t Count, bool& Restart) {
  if (BlockNo <= 0) RaiseCorrupt(KindDetail("Invalid %s number specified for retrieval from cache"));
  Restart = false;
  TVXLTableFileBuffer* B = nullptr;
  if (BlockNo == NextBlock) {
    CheckFileFull();
    // A writer that appends block after block would otherwise give each
    // new block fresh memory until the cache is full: the older half of a
    // small working set goes to the spill store instead, and its buffers
    // are reused while they are still in the processor's caches.
    const int32_t Working = GetAppendWorkingSet();
    if (Working > 0 && Working < BufferCapacity && static_cast<int32_t>(Dirty_.size()) >= Working && CanSpill())
      SpillDirty(Working / 2);
    B = FindCached(BlockNo);
    if (B) FreeBuffer(B);
    if (IsSpilled(BlockNo)) SetSpilled(BlockNo, false);
    B = TakeFreeBuffer(BlockNo);
    // A new block is always written, even when its user changes nothing, so
    // the file never ends before its last block.
    B->Modified = true;
    ++Hits;
    IncrementNextBlock();
  } else {
    B = FindCached(BlockNo);
    if (!B && IsSpilled(BlockNo)) B = LoadSpilled(BlockNo);
    if (B) {
      UseCached(B);
    } else {
      int32_t First = BlockNo, N = 1;
      if (ReadAhead && Direction == rdForward) {
        N = std::max(1, std::min(Count, NextBlock - BlockNo));
      } else if (ReadAhead && Direction == rdBackward) {
        N = std::max(1, std::min(Count, BlockNo));
        First = BlockNo - N + 1;
      }
      if (N == 1 && Owner.ReadWithoutLock()) B = ReadOneWithoutLock(BlockNo);
      if (!B) {
        if (Owner.CheckForChanges(false)) {
          Restart = true;
          return nullptr;
        }
        // The check may have moved the file's end.
        if (ReadAhead && Direction == rdForward) N = std::max(1, std::min(Count, NextBlock - BlockNo));
        if (N == 1)
          B = ReadOne(BlockNo);
        else {
          ReadRun(First, N, BlockNo, ReadAhead ? Direction : rdNone);
          B = FindCached(BlockNo);
        }
      }
    }
  }
  if (!B || B->BlockNumber != BlockNo) RaiseCorrupt(KindDetail("Cannot find %s during retrieval from cache"));
  Pin(B);
  if (!B->HeaderRead) {
    B->ReadHeader();
    B->HeaderRead = true;
  }
  return B;
}

void TVXLTableFileManager::UseCached(TVXLTableFileBuffer* B) {
  ++Hits;
  TouchMostRecent(B);
  if (MarkLevels_ > 0 && B->Queued && !ReadOnlyPins) SaveForMarks(B);
}

TVXLTableFileBuffer* TVXLTableFileManager::TakeCached(int32_t BlockNo) {
  if (BlockNo <= 0 || BlockNo == NextBlock) return nullptr;
  TVXLTableFileBuffer* B = FindCached(BlockNo);
  if (!B) return nullptr;
  UseCached(B);
  Pin(B);
  if (!B->HeaderRead) {
    B->ReadHeader();
    B->HeaderRead = true;
  }
  return B;
}

TVXLTableFileBuffer* TVXLTableFileManager::PlaceBlock(int32_t BlockNo, const uint8_t* Bytes) {
  if (BlockNo <= 0 || BlockNo >= NextBlock || FindCached(BlockNo) || IsSpilled(BlockNo)) return nullptr;
  TVXLTableFileBuffer* B = TakeFreeBuffer(BlockNo, false);
  std::memcpy(B->GetBytes(), Bytes, static_cast<size_t>(GetBlockSize()));
  ++Misses;
  Pin(B);
  B->ReadHeader();
  B->HeaderRead = true;
  return B;
}

void TVXLTableFileManager::ReleaseBuffer(TVXLTableFileBuffer* Buffer) {
  if (!Buffer) return;
  if (Buffer->PinCount > 0 && --Buffer->PinCount == 0 && Buffer->PoolIndex >= 0) --PinnedInPool_;
  if (Buffer->Modified && !Buffer->Queued) {
    Buffer->Queued = true;
    Buffer->DirtySeq_ = MarkSeq_;
    Buffer->SavedFor_.fill(0);
    Dirty_.push_back(Buffer);
  }
  if (Buffer->Cached && Buffer->PinCount == 0 && !Buffer->Queued && !Buffer->InLru_) LinkMostRecent(Buffer);
}

int32_t TVXLTableFileManager::ReadPastCache(int32_t First, int32_t Count, TVXLBytes& Out, bool& Restart) {
  Restart = false;
  const int32_t Last = GetLastBlockNumber();
  if (First <= 0 || First > Last || Count <= 0) return 0;
  if (Owner.CheckForChanges(false)) {
    Restart = true;
    return 0;
  }
  ++Misses;
  return ReadBlocks(First, Count, Out, 0);
}

int32_t TVXLTableFileManager::ReadBlocks(int32_t First, int32_t Count, TVXLBytes& Out, size_t At) {
  const int32_t BlockSize = GetBlockSize();
  // A change check may have moved the file's end.
  Count = std::min(Count, GetLastBlockNumber() - First + 1);
  if (First <= 0 || Count <= 0 || BlockSize <= 0) return 0;
  const size_t Want = static_cast<size_t>(Count) * static_cast<size_t>(BlockSize);
  if (Out.size() < At + Want) Out.resize(At + Want);
  return ReadBlocksTo(First, Count, Out.data() + At);
}

int32_t TVXLTableFileManager::ReadBlocksTo(int32_t First, int32_t Count, uint8_t* Dest) {
  const int32_t BlockSize = GetBlockSize();
  Count = std::min(Count, GetLastBlockNumber() - First + 1);
  if (First <= 0 || Count <= 0 || BlockSize <= 0) return 0;
  const size_t Want = static_cast<size_t>(Count) * static_cast<size_t>(BlockSize);
  const int32_t Got = ReadAt(static_cast<int64_t>(GetHeaderAreaSize()) + static_cast<int64_t>(First - 1) * BlockSize,
                             Dest, static_cast<int32_t>(Want));
  ++Reads;
  BytesRead += Got;
  const int32_t K = Got / BlockSize;
  if (Encrypted)
    for (int32_t I = 0; I < K; ++I) EncipherBlocks(Dest + static_cast<size_t>(I) * BlockSize, BlockSize, false);
  if (SpillCount_ > 0) ReadSpilledOver(First, K, Dest);
  return K;
}

void TVXLTableFileManager::ReadSpilledOver(int32_t First, int32_t Count, uint8_t* Dest) {
  const int32_t BlockSize = GetBlockSize();
  const int64_t Slot = SpillSlotSize();
  const int32_t MaxCount = static_cast<int32_t>(std::max<int64_t>(1, SpillPiece / Slot));
  // Placed blocks lie in the table file at their own place: the read of
  // the run brought them already.
  const auto InSpillFile = [&](int32_t N) { return IsSpilled(N) && !IsPlaced(N); };
  for (int32_t I = 0; I < Count;) {
    if (!InSpillFile(First + I)) {
      ++I;
      continue;
    }
    // The slots from this spilled block to the last one within a piece, in
    // one read: a transaction's changes scattered over the run cost one read
    // as well as a run of them does. The slots between them (of blocks not
    // spilled) are read along and left.
    int32_t N = 1;
    for (int32_t J = 1; I + J < Count && J < MaxCount; ++J)
      if (InSpillFile(First + I + J)) N = J + 1;
    const int64_t Want = Slot * N;
    SpillIo_.resize(static_cast<size_t>(Want));
    if (ReadSpillBytes(static_cast<int64_t>(First + I - 1) * Slot, SpillIo_.data(), Want) < Want)
      RaiseCorrupt(KindDetail("Error reading %ss from the spill file"));
    for (int32_t J = 0; J < N; ++J) {
      if (!InSpillFile(First + I + J)) continue;
      const uint8_t* P = SpillIo_.data() + static_cast<size_t>(J) * static_cast<size_t>(Slot);
      if (SpillMetaWord(P + BlockSize, 0) != static_cast<uint32_t>(First + I + J))
        RaiseCorrupt(KindDetail("Error reading %ss from the spill file"));
      uint8_t* To = Dest + static_cast<size_t>(I + J) * static_cast<size_t>(BlockSize);
      std::memcpy(To, P, static_cast<size_t>(BlockSize));
      if (Encrypted) EncipherBlocks(To, BlockSize, false);
    }
    I += N;
  }
}

void TVXLTableFileManager::ReadUncached(int32_t BlockNo, TVXLTableFileBuffer& Target) {
  if (BlockNo <= 0 || BlockNo > GetLastBlockNumber() || Target.GetSize() != GetBlockSize())
    RaiseCorrupt(KindDetail("Invalid %s number specified for retrieval from cache"));
  const int32_t BlockSize = GetBlockSize();
  const TVXLTableFileBuffer* Cached = FindCached(BlockNo);
  if (Cached && !Cached->HeaderRead && (Cached->Modified || Cached->Queued)) {
    // Put back by a rollback and not parsed since: its bytes are the
    // transaction's state of the block, the file's may be older.
    std::memcpy(Target.GetBytes(), Cached->GetBytes(), static_cast<size_t>(BlockSize));
  } else if (IsSpilled(BlockNo)) {
    uint32_t DirtySeq = 0;
    TVXLMarkSeqs SavedFor{};
    ReadSpillSlot(BlockNo, Target.GetBytes(), DirtySeq, SavedFor);
  } else {
    const int32_t Got = ReadAt(
        static_cast<int64_t>(GetHeaderAreaSize()) + static_cast<int64_t>(BlockNo - 1) * BlockSize, Target.GetBytes(),
        BlockSize);
    ++Reads;
    BytesRead += Got;
    if (Got < BlockSize) RaiseCorrupt(KindDetail("Error reading %ss into cache"));
    if (Encrypted) EncipherBlocks(Target.GetBytes(), BlockSize, false);
  }
  Target.BlockNumber = BlockNo;
  Target.HeaderRead = false;
  Target.ReadHeader();
  Target.HeaderRead = true;
}

void TVXLTableFileManager::Pin(TVXLTableFileBuffer* B) {
  if (B->PinCount++ == 0 && B->PoolIndex >= 0) ++PinnedInPool_;
}

void TVXLTableFileManager::LeavePool(TVXLTableFileBuffer* B) {
  // A buffer let go while pinned is no longer the cache's: its holder's
  // release must not count it again.
  if (B->PinCount > 0 && B->PoolIndex >= 0) --PinnedInPool_;
  B->PoolIndex = -1;
}

void TVXLTableFileManager::ClearCache(bool ModifiedOnly) {
  ++ContentEpoch_;
  // Spilled blocks are changed blocks: both kinds of clear drop them.
  if (SpillCount_ > 0 || Spill_) DropSpill();
  if (!ModifiedOnly) {
    // The buffers stay for the reads that follow (another session's commit
    // empties the cache of every reader of the table).
    PoolWalkSteps += static_cast<int64_t>(Pool_.size());
    for (auto& B : Pool_) {
      LeavePool(B.get());
      KeepSpare(std::move(B));
    }
    Pool_.clear();
    MostRecent_ = LeastRecent_ = nullptr;
    std::fill(Hash_.begin(), Hash_.end(), nullptr);
    HashTop_ = 0;
    BufferCount = 0;
  } else {
    PoolWalkSteps += static_cast<int64_t>(Pool_.size());
    for (int32_t I = static_cast<int32_t>(Pool_.size()) - 1; I >= 0; --I) {
      TVXLTableFileBuffer* B = Pool_[I].get();
      if (B->Modified || B->Queued) FreeBuffer(B);
    }
  }
  Dirty_.clear();
  SizeCache();
}

// ---------------------------------------------------------------------------
// Marks

void TVXLTableFileManager::SetMark() {
  if (MarkLevels_ > 0 && UnchangedSinceMark(Marks_[static_cast<size_t>(MarkLevels_ - 1)].Seq)) {
    ++Repeats_[static_cast<size_t>(MarkLevels_ - 1)];
    ++MarkRepeats_;
    return;
  }
  PushMarkLevel();
}

void TVXLTableFileManager::PushMarkLevel() {
  if (MarkLevels_ >= MaxMarkLevels)
    RaiseVXLError(1000, "An error occurred with the %s %s (%s)",
                  {Owner.GetTableKindWord(), Owner.GetTableName(),
                   FormatVXLMessage("More than %s nested statements or row writes changed it inside one another",
                                    {std::to_string(MaxMarkLevels)})});
  TMark& M = Marks_[static_cast<size_t>(MarkLevels_)];
  M.Seq = ++MarkSeq_;
  if (M.Seq == 0) M.Seq = ++MarkSeq_;  // 0 means "never saved"
  // Every statement inside a transaction sets a mark: the header is kept
  // as values, over the previous mark's storage.
  SaveMarkHeader(M.Header);
  M.HeaderModified = HeaderModified;
  M.TruncatePending = TruncatePending;
  M.ChangeCounter = ChangeCounter;
  M.DirtyCount = Dirty_.size() + static_cast<size_t>(SpillCount_);
  M.NextBlock = NextBlock;
  M.FreeChainHead = FreeChainHead;
  M.ImageCount = 0;
  M.Written = false;
  ++MarkLevels_;
}

bool TVXLTableFileManager::UnchangedSinceMark(uint32_t Seq) const {
  if (MarkLevels_ == 0 || Seq == 0) return false;
  const TMark& M = Marks_[static_cast<size_t>(MarkLevels_ - 1)];
  return M.Seq == Seq && M.ImageCount == 0 && !M.Written &&
         M.DirtyCount == Dirty_.size() + static_cast<size_t>(SpillCount_) && M.NextBlock == NextBlock &&
         M.FreeChainHead == FreeChainHead && M.HeaderModified == HeaderModified &&
         M.TruncatePending == TruncatePending && M.ChangeCounter == ChangeCounter;
}

void TVXLTableFileManager::SaveForMarks(TVXLTableFileBuffer* Buffer) {
  bool Written = false;
  for (int32_t L = 0; L < MarkLevels_; ++L) {
    TMark& M = Marks_[static_cast<size_t>(L)];
    // Blocks queued after the mark are simply dropped by a rollback.
    if (Buffer->DirtySeq_ >= M.Seq || Buffer->SavedFor_[static_cast<size_t>(L)] == M.Seq) continue;
    if (!Written) {
      if (Buffer->HeaderRead) Buffer->WriteHeader();
      Written = true;
    }
    if (M.ImageCount == static_cast<int32_t>(M.Images.size())) M.Images.emplace_back();
    TMarkImage& Image = M.Images[static_cast<size_t>(M.ImageCount++)];
    Image.BlockNo = Buffer->BlockNumber;
    // The block's zero tail is not copied: putting the image back clears it.
    const int32_t Size = std::clamp(Buffer->GetImageSize(), 0, Buffer->GetSize());
    Image.Bytes.assign(Buffer->GetBytes(), Buffer->GetBytes() + Size);
    Buffer->SavedFor_[static_cast<size_t>(L)] = M.Seq;
  }
}

bool TVXLTableFileManager::HasMarkImage(const TMark& Mark, int32_t BlockNo) const {
  for (int32_t I = 0; I < Mark.ImageCount; ++I)
    if (Mark.Images[static_cast<size_t>(I)].BlockNo == BlockNo) return true;
  return false;
}

void TVXLTableFileManager::SaveFileImagesForMarks() {
  const int32_t BlockSize = GetBlockSize();
  for (TVXLTableFileBuffer* B : PlanBuffers_) {
    for (int32_t L = 0; L < MarkLevels_; ++L) {
      TMark& M = Marks_[static_cast<size_t>(L)];
      // Queued before the mark: the cache holds the mark's bytes, or their
      // image was saved when the block was pinned again. Added after the
      // mark: the mark's header leaves it out.
      if (B->DirtySeq_ < M.Seq || B->SavedFor_[static_cast<size_t>(L)] == M.Seq) continue;
      if (B->BlockNumber >= M.NextBlock || HasMarkImage(M, B->BlockNumber)) continue;
      if (M.ImageCount == static_cast<int32_t>(M.Images.size())) M.Images.emplace_back();
      TMarkImage& Image = M.Images[static_cast<size_t>(M.ImageCount)];
      Image.BlockNo = B->BlockNumber;
      Image.Bytes.assign(static_cast<size_t>(BlockSize), 0);
      // Earlier write-outs under this mark saved what they overwrote, so the
      // file still holds the block as it was at the mark.
      const int32_t Got = ReadAt(static_cast<int64_t>(GetHeaderAreaSize()) +
                                     static_cast<int64_t>(B->BlockNumber - 1) * BlockSize,
                                 Image.Bytes.data(), BlockSize);
      ++Reads;
      BytesRead += Got;
      if (Encrypted && Got == BlockSize) EncipherBlocks(Image.Bytes, 0, BlockSize, false);
      ++M.ImageCount;
      B->SavedFor_[static_cast<size_t>(L)] = M.Seq;
    }
  }
}

void TVXLTableFileManager::RollbackToMark() {
  if (MarkLevels_ == 0) return;
  const size_t Top = static_cast<size_t>(MarkLevels_ - 1);
  if (Repeats_[Top] == 0) {
    RollbackLevel();
    return;
  }
  // The repeat goes; the marks it repeats stand for the same state, which
  // the file takes back.
  --Repeats_[Top];
  --MarkRepeats_;
  if (UnchangedSinceMark(Marks_[Top].Seq)) return;
  const int32_t Repeats = Repeats_[Top];
  Repeats_[Top] = 0;
  MarkRepeats_ -= Repeats;
  RollbackLevel();
  // A level of its own again, whatever the levels below hold.
  PushMarkLevel();
  Repeats_[Top] = Repeats;
  MarkRepeats_ += Repeats;
}

void TVXLTableFileManager::RollbackLevel() {
  ++ContentEpoch_;
  TMark& M = Marks_[static_cast<size_t>(MarkLevels_ - 1)];
  const size_t Level = static_cast<size_t>(MarkLevels_ - 1);
  // Blocks queued after the mark go (the file or an older image holds their
  // state at the mark); blocks saved for the mark get their image back.
  std::vector<TVXLTableFileBuffer*>& Drop = DropScratch_;
  Drop.clear();
  PoolWalkSteps += static_cast<int64_t>(Pool_.size());
  for (const auto& Owned : Pool_) {
    TVXLTableFileBuffer* B = Owned.get();
    if (!B->Modified && !B->Queued) continue;
    if (B->PinCount > 0) RaiseCorrupt(KindDetail("Attempted to roll back a %s from the cache while it is in use"));
    if (B->SavedFor_[Level] == M.Seq) continue;  // restored below
    if (B->DirtySeq_ >= M.Seq || !B->Queued) {
      B->Modified = false;
      B->Queued = false;
      Drop.push_back(B);
    }
  }
  Dirty_.erase(std::remove_if(Dirty_.begin(), Dirty_.end(), [](const TVXLTableFileBuffer* B) { return !B->Queued; }),
               Dirty_.end());
  for (TVXLTableFileBuffer* B : Drop) FreeBuffer(B);
  Drop.clear();
  if (SpillCount_ > 0) {
    // Spilled blocks by the same rules; those saved for the mark come back
    // from their images below.
    std::vector<int32_t> Gone;
    TVXLBytes Bytes(static_cast<size_t>(GetBlockSize()));
    ForEachSpilledRun(1 << 30, [&](int32_t First, int32_t Count) {
      for (int32_t N = First; N < First + Count; ++N) {
        if (IsPlaced(N)) {
          // Never saved for a mark; new since it exactly when past its count.
          if (PlacedDirtySeq(N) >= M.Seq) Gone.push_back(N);
          continue;
        }
        uint32_t DirtySeq = 0;
        TVXLMarkSeqs SavedFor{};
        ReadSpillSlot(N, Bytes.data(), DirtySeq, SavedFor);
        if (SavedFor[Level] == M.Seq || DirtySeq >= M.Seq) Gone.push_back(N);
      }
    });
    for (int32_t N : Gone) SetSpilled(N, false);
  }
  for (int32_t I = 0; I < M.ImageCount; ++I) {
    TMarkImage& Image = M.Images[static_cast<size_t>(I)];
    // Spilled again while the images above were put back: the image wins.
    if (IsSpilled(Image.BlockNo)) SetSpilled(Image.BlockNo, false);
    TVXLTableFileBuffer* B = FindCached(Image.BlockNo);
    if (!B) {
      B = TakeFreeBuffer(Image.BlockNo);
      B->DirtySeq_ = 0;
    }
    std::copy(Image.Bytes.begin(), Image.Bytes.end(), B->GetBytes());
    std::fill(B->GetBytes() + Image.Bytes.size(), B->GetBytes() + B->GetSize(), uint8_t{0});
    // Parsed at its next pin: only its user knows what the bytes hold (the
    // index a page belongs to), and a flush before that writes the bytes
    // as they are.
    B->HeaderRead = false;
    B->Modified = true;
    if (!B->Queued) {
      B->Queued = true;
      Unlink(B);
      Dirty_.push_back(B);
    }
    B->SavedFor_.fill(0);
  }
  if (M.Written) {
    // Blocks added after the mark and written out are past the file's end
    // again: their bytes stay in the file, unused, until a block of that
    // number is added anew.
    PoolWalkSteps += static_cast<int64_t>(Pool_.size());
    for (const auto& Owned : Pool_) {
      TVXLTableFileBuffer* B = Owned.get();
      if (B->BlockNumber >= M.NextBlock && B->PinCount == 0 && !B->Modified && !B->Queued) Drop.push_back(B);
    }
    for (TVXLTableFileBuffer* B : Drop) FreeBuffer(B);
    Drop.clear();
  }
  const int32_t Counter = ChangeCounter;
  RestoreMarkHeader(M.Header);
  TruncatePending = M.TruncatePending;
  if (M.Written) {
    // The stored header moved on since the mark: the mark's header goes
    // out with the next flush, under a counter that keeps moving forward.
    HeaderModified = true;
    ChangeCounter = Counter;
  } else {
    HeaderModified = M.HeaderModified;
    ChangeCounter = M.ChangeCounter;
  }
  M.ImageCount = 0;
  M.Written = false;
  --MarkLevels_;
}

void TVXLTableFileManager::ReleaseMark() {
  if (MarkLevels_ == 0) return;
  const size_t Top = static_cast<size_t>(MarkLevels_ - 1);
  if (Repeats_[Top] > 0) {
    // The images stay: the marks repeated stand for the same state.
    --Repeats_[Top];
    --MarkRepeats_;
    return;
  }
  Marks_[static_cast<size_t>(MarkLevels_ - 1)].ImageCount = 0;
  --MarkLevels_;
}

void TVXLTableFileManager::ReleaseAllMarks() {
  while (MarkLevels_ > 0) ReleaseMark();
}

// ---------------------------------------------------------------------------
// Backup and restore

bool TVXLTableFileManager::BackupToStream(TVXLStream& Dest, int64_t& BytesDone, int32_t Compression,
                                          int64_t TotalBytes) {
  const std::string Full = GetFullFileName();
  bool Stopped = false;
  TVXLMemoryStream Chunk, Packed;
  std::unique_ptr<TVXLCompressionManager> Compressor;
  try {
    if (Compression > 0) {
      Compressor = std::make_unique<TVXLCompressionManager>();
      Compressor->SetLevel(std::min(Compression, 9));
    }
    const int64_t Size = File->GetSize();
    for (int64_t Offset = 0; Offset < Size;) {
      const int32_t Want = static_cast<int32_t>(std::min<int64_t>(VXLBackupChunkSize, Size - Offset));
      Chunk.SetSize(Want);
      const int32_t Got = ReadAt(Offset, Chunk.GetBuffer().data(), Want);
      if (Got <= 0) Owner.RaiseBackupError(FormatVXLMessage("Error reading the file %s", {Full}));
      Chunk.SetSize(Got);
      Offset += Got;
      TVXLMemoryStream* Out = &Chunk;
      if (Compressor) {
        Packed.SetSize(0);
        Packed.SetPosition(0);
        Chunk.SetPosition(0);
        Compressor->Compress(Chunk, Packed);
        Out = &Packed;
      }
      const int32_t Length = static_cast<int32_t>(Out->GetSize());
      if (Dest.WriteLongInt(Length) != 4 || Dest.WriteRaw(Out->GetBuffer().data(), Length) != Length)
        Owner.RaiseBackupError(FormatVXLMessage("Error writing the file %s to the backup", {Full}));
      BytesDone += Got;
      const int32_t Percent =
          TotalBytes > 0 ? static_cast<int32_t>(std::lround(static_cast<double>(BytesDone) / TotalBytes * 100.0)) : 100;
      if (!Owner.UpdateProgress(Percent)) {
        Stopped = true;
        break;
      }
    }
    if (Dest.WriteLongInt(0) != 4)
      Owner.RaiseBackupError(FormatVXLMessage("Error writing the file %s to the backup", {Full}));
  } catch (const EVXLException&) {
    throw;
  } catch (const EVXLAbortException&) {
    throw;
  } catch (const std::exception& E) {
    Owner.RaiseBackupError(FormatVXLMessage("Unknown error occurred with the file %s (%s)", {Full, E.what()}));
  }
  return !Stopped;
}

bool CopyBackupChunks(TVXLStream& Source, TVXLStream& Out, int32_t Compression, int64_t& BytesDone,
                      int64_t TotalBytes, const std::string& FullName, const std::function<bool(int32_t)>& Progress,
                      const std::function<void(const std::string&)>& Raise) {
  const std::string ReadError = FormatVXLMessage("Error reading the file %s from the backup", {FullName});
  TVXLMemoryStream Chunk, Plain;
  std::unique_ptr<TVXLCompressionManager> Expander;
  if (Compression > 0) Expander = std::make_unique<TVXLCompressionManager>();
  const int32_t MaxLength = Expander ? VXLBackupMaxChunkLength : VXLBackupChunkSize;
  int64_t Written = 0;
  for (;;) {
    int32_t Length = 0;
    // The end of the backup where a length belongs is a cut backup, not the
    // end of the file.
    if (Source.ReadLongInt(Length) != 4) Raise(ReadError);
    if (Length == 0) break;
    if (Length < 0 || Length > MaxLength) Raise(ReadError);
    Chunk.SetSize(Length);
    if (Source.ReadRaw(Chunk.GetBuffer().data(), Length) != Length) Raise(ReadError);
    TVXLMemoryStream* Data = &Chunk;
    if (Expander) {
      Plain.SetSize(0);
      Plain.SetPosition(0);
      Chunk.SetPosition(0);
      try {
        Expander->Uncompress(Chunk, Plain, VXLBackupChunkSize);
      } catch (const EVXLException&) {
        Raise(ReadError);
      }
      Data = &Plain;
    }
    const int32_t N = static_cast<int32_t>(Data->GetSize());
    Out.Seek(Written, SeekFromStart);
    if (Out.WriteRaw(Data->GetBuffer().data(), N) != N)
      Raise(FormatVXLMessage("Error writing the backup to the file %s", {FullName}));
    Written += N;
    BytesDone += N;
    const int32_t Percent =
        TotalBytes > 0 ? static_cast<int32_t>(std::lround(static_cast<double>(BytesDone) / TotalBytes * 100.0)) : 100;
    if (!Progress(Percent)) return false;
  }
  return true;
}

bool TVXLTableFileManager::RestoreFromStream(TVXLStream& Source, int64_t& BytesDone, int32_t Compression,
                                             int64_t TotalBytes, bool KeepSideFile) {
  // The stream is read into a side file first; the file is replaced only
  // once the whole stream was read, so a short or damaged backup (or a stop)
  // leaves it as it was.
  TVXLFileManager& FM = Owner.GetSchemaFileManager();
  const std::string Full = GetFullFileName();
  const std::string Side = Full + ".Restore";
  bool Stopped = false;
  std::unique_ptr<TVXLFileStream> Out;
  try {
    Out = FM.CreateFile(Side, true, false, false);
    Stopped = !CopyBackupChunks(
        Source, *Out, Compression, BytesDone, TotalBytes, Full,
        [this](int32_t Percent) { return Owner.UpdateProgress(Percent); },
        [this](const std::string& Detail) { Owner.RaiseRestoreError(Detail); });
    if (Stopped) {
      Out.reset();
      FM.DeleteFile(Side);
    } else if (KeepSideFile) {
      Out->Flush();
      Out.reset();
    } else {
      Out->Flush();
      Out.reset();
      const bool WasOpen = File != nullptr;
      ClearCache(false);
      File.reset();
      if (FM.FileExists(Full, false)) FM.DeleteFile(Full);
      FM.RenameFile(Side, Full);
      if (!FM.IsInMemory()) SyncFolder(FM, Owner.GetFileFolder());
      if (WasOpen) File = FM.OpenFile(Full, false, Owner.IsReadOnly(), false);
    }
  } catch (const EVXLException&) {
    Out.reset();
    if (FM.FileExists(Side, false)) {
      try { FM.DeleteFile(Side); } catch (...) {}
    }
    throw;
  } catch (const EVXLAbortException&) {
    throw;
  } catch (const std::exception& E) {
    Out.reset();
    if (FM.FileExists(Side, false)) {
      try { FM.DeleteFile(Side); } catch (...) {}
    }
    Owner.RaiseRestoreError(FormatVXLMessage("Unknown error occurred with the file %s (%s)", {Full, E.what()}));
  }
  return !Stopped;
}

}  // namespace vxl
