#include "model/vxlconfigmgr.h"

#include <algorithm>
#include <cerrno>

#include "foundation/vxlerror.h"
#include "foundation/vxlmath.h"

namespace vxl {

namespace {

// Raises for a write that fell short: the disk-full error when the system
// said so (it names the file), else the file manager's error.
void RaiseShortWrite(TVXLFileManager& FileManager, const std::string& Name, int Error) {
  if (Error == ENOSPC || Error == EDQUOT) RaiseWriteError(Name, Error);
  FileManager.RaiseError("Cannot write the file " + Name);
}

constexpr uint8_t ReadBit = LockTypeBit(ltRead);
constexpr int32_t DigestBytes = TVXLDigest::DigestSize;
constexpr int32_t CopyPieceSize = 65536;

// A file's critical section for one seek-and-transfer sequence.
class TStreamLock {
 public:
  explicit TStreamLock(TVXLFileStream& Stream) : Stream_(Stream) { Stream_.Lock(); }
  TStreamLock(const TStreamLock&) = delete;
  TStreamLock& operator=(const TStreamLock&) = delete;
  ~TStreamLock() { Stream_.Unlock(); }

 private:
  TVXLFileStream& Stream_;
};

// Empties the body image when the scope ends: it is not kept between saves.
struct TEmptyAfter {
  TVXLMemoryStream& Stream;
  ~TEmptyAfter() { Stream.Clear(); }
};

// Body made afresh by Save, padded to whole 8 bytes and encrypted when
// Encrypted; answers its size.
template <typename SaveFn>
int32_t EncodeBody(TVXLMemoryStream& Body, bool Encrypted, SaveFn Save) {
  Body.Clear();
  Save();
  Body.SetPosition(Body.GetSize());
  while (Body.GetSize() % 8 != 0) Body.WriteByte(0);
  if (Encrypted) {
    Body.SetPosition(0);
    Body.Encrypt(0);
  }
  return static_cast<int32_t>(Body.GetSize());
}

// The transaction lock for a scope. Every Lock (ltTransaction) saves the
// object's lock state and needs its Unlock, nested or not.
class TTransactionLock {
 public:
  TTransactionLock(TVXLLockManager& Manager, TVXLLockableObject& Obj) : Manager_(Manager), Obj_(Obj) {
    Manager_.Lock(Obj_, ltTransaction);
    Held_ = true;
  }
  TTransactionLock(const TTransactionLock&) = delete;
  TTransactionLock& operator=(const TTransactionLock&) = delete;
  ~TTransactionLock() {
    try {
      Release();
    } catch (...) {
    }
  }
  void Release() {
    if (!Held_) return;
    Held_ = false;
    Manager_.Unlock(Obj_, ltTransaction);
  }

 private:
  TVXLLockManager& Manager_;
  TVXLLockableObject& Obj_;
  bool Held_ = false;
};

// The write lock for a scope, taken by a session that holds the transaction
// lock. The write region covers the session's own read byte, so a read
// bracket of the same session is set aside first and taken back afterwards;
// with the transaction lock held no other writer can come between.
class TWriteLock {
 public:
  TWriteLock(TVXLLockManager& Manager, TVXLLockableObject& Obj) : Manager_(Manager), Obj_(Obj) {
    if ((Obj_.HeldLocks & ReadBit) != 0) {
      Manager_.Unlock(Obj_, ltRead);
      ReadSetAside_ = true;
    }
    try {
      Took_ = Manager_.Lock(Obj_, ltWrite);
    } catch (...) {
      RestoreRead();
      throw;
    }
  }
  TWriteLock(const TWriteLock&) = delete;
  TWriteLock& operator=(const TWriteLock&) = delete;
  ~TWriteLock() {
    try {
      Release();
    } catch (...) {
    }
  }
  void Release() {
    if (Took_) {
      Took_ = false;
      try {
        Manager_.Unlock(Obj_, ltWrite);
      } catch (...) {
        RestoreRead();
        throw;
      }
    }
    RestoreRead();
  }

 private:
  // Lock (ltRead) takes nothing while the transaction lock is held, so the
  // byte is taken directly.
  void RestoreRead() {
    if (!ReadSetAside_) return;
    ReadSetAside_ = false;
    if (Manager_.LockShared(Obj_, ltRead)) Obj_.SetLockHeld(ltRead);
  }

  TVXLLockManager& Manager_;
  TVXLLockableObject& Obj_;
  bool Took_ = false;
  bool ReadSetAside_ = false;
};

void UnlockQuietly(TVXLLockManager& Manager, TVXLLockableObject& Obj, TVXLLockType LockType) {
  try {
    Manager.Unlock(Obj, LockType);
  } catch (...) {
  }
}

}  // namespace

TVXLConfigObjectManager::TVXLConfigObjectManager(TVXLConfigObject& ConfigObject, TVXLFileManager& FileManager,
                                                 TVXLLockManager& LockManager)
    : ConfigObject_(ConfigObject), FileManager_(FileManager), LockManager_(LockManager) {
  BodyStream_.SetShrinkCapacity(true);
}

TVXLConfigObjectManager::~TVXLConfigObjectManager() {
  ReleaseBracketsQuietly();
  File_.reset();
}

void TVXLConfigObjectManager::ReleaseBracketsQuietly() {
  if (Updating_) {
    Updating_ = false;
    UnlockQuietly(LockManager_, ConfigObject_, ltTransaction);
  }
  if (ReadCount_ > 0) {
    ReadCount_ = 0;
    if (ReadLocked_) UnlockQuietly(LockManager_, ConfigObject_, ltRead);
    ReadLocked_ = false;
  }
}

// ---- Virtual operations ----

bool TVXLConfigObjectManager::Refresh() {
  if (ConfigObject_.Temporary()) return false;
  const int32_t Before = Header_.ChangeCounter;
  // A counter read while no rewrite can be under way (this session holds
  // the read or the transaction lock) stands for the file as it is read now.
  const TVXLChangeCounters* Shared = Counters();
  const bool WritersOut =
      (ConfigObject_.HeldLocks & (LockTypeBit(ltRead) | LockTypeBit(ltWrite) | LockTypeBit(ltTransaction))) != 0;
  const uint64_t Now = Shared && WritersOut ? Shared->Load(TVXLChangeCounters::OwnerNumber) : 0;
  CounterChecked_ = false;
  ReadHeader();
  if (Header_.ChangeCounter != Before) {
    try {
      ReadBody();
    } catch (...) {
      // Not loaded: the next refresh tries again.
      ForgetHeader();
      throw;
    }
  }
  if (Shared && WritersOut) {
    CheckedCounter_ = Now;
    CounterChecked_ = true;
  }
  return Header_.ChangeCounter != Before;
}

std::string TVXLConfigObjectManager::GetFileName() { return FileName_; }

std::string TVXLConfigObjectManager::GetBackupFileName() { return BackupFileName_; }

void TVXLConfigObjectManager::RaiseMetadataError() {
  static constexpr const char* Detail =
      "Signature, password, character set (ANSI/Unicode), or version number mismatch";
  ConfigObject_.RaiseMetadataError(Detail);
  // Only an override that forgot to raise comes here.
  RaiseVXLError(MetadataErrorCode, "There is an error in the metadata for the %s %s (%s)",
                {ConfigObject_.GetObjectTypeName(), ConfigObject_.Name(), Detail});
}

void TVXLConfigObjectManager::RaiseReadOnlyError() {
  RaiseVXLError(ReadOnlyUpdateErrorCode, "There was an error updating the %s %s (%s)",
                {ConfigObject_.GetObjectTypeName(), ConfigObject_.Name(), "The file is read-only"});
}

void TVXLConfigObjectManager::OpenFile() {
  if (ConfigObject_.Temporary()) return;
  const std::string Name = GetFileName();
  const auto OpenExisting = [&] {
    File_ = FileManager_.OpenFile(Name, false, false, false);
    if (!ConfigObject_.ReadOnly() && File_->IsReadOnly()) ConfigObject_.SetReadOnly(true);
  };
  const auto Forget = [&] {
    File_.reset();
    ForgetHeader();
  };

  if (FileManager_.FileExists(Name, true)) {
    try {
      OpenExisting();
      BeginRead();
      try {
        // A read-only root takes no read lock, so the bracket did not read.
        if (Header_.ChangeCounter == 0) Refresh();
      } catch (...) {
        EndRead();
        throw;
      }
      EndRead();
    } catch (...) {
      Forget();
      throw;
    }
    return;
  }

  TTransactionLock Transaction(LockManager_, ConfigObject_);
  try {
    if (FileManager_.FileExists(Name, true)) {
      // Another session created it meanwhile.
      OpenExisting();
      ReadHeader();
      ReadBody();
    } else {
      TWriteLock Write(LockManager_, ConfigObject_);
      DiscardStaleBackup();
      CreateBeside(Name);
      OpenExisting();
      Write.Release();
    }
  } catch (...) {
    Forget();
    throw;
  }
  Transaction.Release();
}

void TVXLConfigObjectManager::CloseFile() { File_.reset(); }

// ---- Life cycle ----

void TVXLConfigObjectManager::InitHeader() {
  CounterChecked_ = false;
  Header_.SignatureDigest = GetSignatureDigest();
  Header_.CharacterSet = 0;
  Header_.PasswordDigest = GetPasswordDigest();
  Header_.Encrypted = GetEncrypted();
  HeaderStream_.SetSize(ConfigHeaderSize);
  HeaderStream_.SetKey(Header_.PasswordDigest);
  BodyStream_.SetKey(Header_.PasswordDigest);
}

void TVXLConfigObjectManager::Open() {
  if (Opened_) {
    BeginRead();
    EndRead();
    return;
  }
  OpenFile();
  Opened_ = true;
}

void TVXLConfigObjectManager::Close() {
  if (Opened_) CloseFile();
  Opened_ = false;
  CounterChecked_ = false;
}

void TVXLConfigObjectManager::DeleteFile() {
  if (ConfigObject_.ReadOnly() || ConfigObject_.Temporary()) return;
  MakeBackupCopy();
  Close();
  FileManager_.DeleteFile(GetFileName());
}

// ---- Brackets ----

const TVXLChangeCounters* TVXLConfigObjectManager::Counters() const {
  if (ConfigObject_.Temporary()) return nullptr;
  return LockManager_.GetChangeCounters();
}

bool TVXLConfigObjectManager::CounterUnchanged() const {
  if (!CounterChecked_ || !File_) return false;
  const TVXLChangeCounters* Shared = Counters();
  return Shared && Shared->Load(TVXLChangeCounters::OwnerNumber) == CheckedCounter_;
}

void TVXLConfigObjectManager::AnnounceRewrite() {
  if (ConfigObject_.Temporary()) return;
  uint64_t Before = 0;
  if (!LockManager_.BumpChangeCounter(TVXLChangeCounters::OwnerNumber, Before)) {
    CounterChecked_ = false;
    return;
  }
  // No other rewrite came between the last check and this one (ltWrite
  // keeps them out now): what this manager writes is what the file holds.
  if (CounterChecked_ && Before == CheckedCounter_)
    CheckedCounter_ = Before + 1;
  else
    CounterChecked_ = false;
}

void TVXLConfigObjectManager::BeginRead() {
  if (ReadCount_ > 0 && !ReadLocked_) {
    // Inside a bracket the counter answered: the file stood unchanged.
    ++ReadCount_;
    ConfigObject_.SetModified(false);
    return;
  }
  if (ReadCount_ == 0 && !Updating_ && CounterUnchanged()) {
    ++ReadCount_;
    ReadLocked_ = false;
    ConfigObject_.SetModified(false);
    return;
  }
  const bool Took = LockManager_.Lock(ConfigObject_, ltRead);
  ++ReadCount_;
  ReadLocked_ = true;
  if (Took) {
    try {
      Refresh();
    } catch (...) {
      --ReadCount_;
      UnlockQuietly(LockManager_, ConfigObject_, ltRead);
      throw;
    }
  }
  ConfigObject_.SetModified(false);
}

void TVXLConfigObjectManager::EndRead() {
  if (ReadCount_ <= 0) return;
  if (--ReadCount_ > 0 || !ReadLocked_) return;
  ReadLocked_ = false;
  LockManager_.Unlock(ConfigObject_, ltRead);
}

void TVXLConfigObjectManager::BeginUpdate() {
  if (ConfigObject_.ReadOnly()) RaiseReadOnlyError();
  if (Updating_) return;
  LockManager_.Lock(ConfigObject_, ltTransaction);
  try {
    Refresh();
  } catch (...) {
    UnlockQuietly(LockManager_, ConfigObject_, ltTransaction);
    throw;
  }
  ConfigObject_.SetModified(false);
  Updating_ = true;
}

void TVXLConfigObjectManager::EndUpdate() {
  if (!Updating_) return;
  try {
    if (ConfigObject_.GetModified() && !ConfigObject_.Temporary()) {
      MakeBackupCopy();
      TWriteLock Write(LockManager_, ConfigObject_);
      WriteFile();
      Write.Release();
    }
  } catch (...) {
    // The file may hold the previous content or a cut rewrite: load it
    // again at the next bracket.
    ForgetHeader();
    Updating_ = false;
    UnlockQuietly(LockManager_, ConfigObject_, ltTransaction);
    throw;
  }
  Updating_ = false;
  LockManager_.Unlock(ConfigObject_, ltTransaction);
}

void TVXLConfigObjectManager::EndUpdate(const TImageWriter& Write) {
  if (!Updating_) {
    Write(GetFileName(), nullptr);
    return;
  }
  try {
    if (ConfigObject_.GetModified() && !ConfigObject_.Temporary()) {
      if (!File_) RaiseNoFile();
      MakeBackupCopy();
      TWriteLock Lock(LockManager_, ConfigObject_);
      const THeader Previous = Header_;
      const TVXLBytes Image = EncodeNextImage();
      try {
        AnnounceRewrite();
        Write(GetFileName(), &Image);
      } catch (...) {
        Header_ = Previous;
        throw;
      }
      Lock.Release();
    } else {
      Write(GetFileName(), nullptr);
    }
  } catch (...) {
    ForgetHeader();
    Updating_ = false;
    UnlockQuietly(LockManager_, ConfigObject_, ltTransaction);
    throw;
  }
  Updating_ = false;
  LockManager_.Unlock(ConfigObject_, ltTransaction);
}

void TVXLConfigObjectManager::CancelUpdate() {
  if (!Updating_) return;
  try {
    if (ConfigObject_.GetModified() && !ConfigObject_.Temporary()) {
      ReadHeader();
      ReadBody();
    }
  } catch (...) {
    ForgetHeader();
    Updating_ = false;
    UnlockQuietly(LockManager_, ConfigObject_, ltTransaction);
    throw;
  }
  Updating_ = false;
  LockManager_.Unlock(ConfigObject_, ltTransaction);
}

// ---- Reading ----

bool TVXLConfigObjectManager::ReadRawHeader(TVXLFileStream& Stream, TVXLBytes& Raw, int64_t& FileSize) {
  ++HeaderReads;
  Raw.resize(ConfigHeaderSize);
  TStreamLock Guard(Stream);
  FileSize = Stream.GetSize();
  if (FileSize < ConfigHeaderSize) return false;
  ReadExactly(Stream, 0, Raw, ConfigHeaderSize);
  return true;
}

bool TVXLConfigObjectManager::DecodeHeader(const TVXLBytes& Raw, THeader& Header) {
  HeaderStream_.SetSize(ConfigHeaderSize);
  std::copy_n(Raw.begin(), ConfigHeaderSize, HeaderStream_.GetBuffer().begin());
  if (Header_.Encrypted) {
    HeaderStream_.SetPosition(0);
    HeaderStream_.Decrypt(ConfigHeaderSize);
  }
  HeaderStream_.SetPosition(0);
  Header.SignatureDigest.ReadFromStream(HeaderStream_);
  Header.CharacterSet = HeaderStream_.ReadInt32();
  Header.Encrypted = HeaderStream_.ReadBoolean();
  Header.PasswordDigest.ReadFromStream(HeaderStream_);
  Header.ChangeCounter = HeaderStream_.ReadInt32();
  Header.SecondCounter = HeaderStream_.ReadInt32();
  Header.BodySize = HeaderStream_.ReadInt32();
  return IsValidSignature(Header.SignatureDigest) && Header.Encrypted == GetEncrypted() &&
         Header.PasswordDigest.IsEqual(GetPasswordDigest()) && Header.CharacterSet == 0 && Header.BodySize >= 0 &&
         Header.BodySize % 8 == 0;
}

TVXLConfigObjectManager::THeaderState TVXLConfigObjectManager::ReadHeaderOf(TVXLFileStream& Stream, THeader& Header) {
  int64_t FileSize = 0;
  if (!ReadRawHeader(Stream, RawHeader_, FileSize)) RaiseMetadataError();
  const bool Valid = DecodeHeader(RawHeader_, Header);
  const bool Fits = Valid && ConfigHeaderSize + int64_t{Header.BodySize} <= FileSize;
  // A rewrite clears the first byte before anything else and sets it last,
  // so an invalid header that starts with a zero byte is one under way.
  if (RawHeader_[0] == 0) return Fits ? THeaderState::Valid : THeaderState::Interrupted;
  if (!Valid) RaiseMetadataError();
  return Fits ? THeaderState::Valid : THeaderState::Interrupted;
}

bool TVXLConfigObjectManager::IsRewriteOf(const TVXLBytes& Raw, const THeader& Previous) {
  // Blocks from the fourth on decipher without the first two, which a cut
  // rewrite may have left half written.
  HeaderStream_.SetSize(ConfigHeaderSize);
  std::copy_n(Raw.begin(), ConfigHeaderSize, HeaderStream_.GetBuffer().begin());
  if (Header_.Encrypted) {
    HeaderStream_.SetPosition(ConfigHeaderCharacterSetOffset);
    HeaderStream_.Decrypt(ConfigHeaderSize - ConfigHeaderCharacterSetOffset);
  }
  constexpr int32_t From = 24;
  const TVXLDigest PasswordDigest = GetPasswordDigest();
  const TVXLBytes& Password = PasswordDigest.Digest();
  if (!std::equal(HeaderStream_.GetBuffer().begin() + From,
                  HeaderStream_.GetBuffer().begin() + ConfigHeaderChangeCounterOffset,
                  Password.begin() + (From - ConfigHeaderPasswordOffset)))
    return false;
  HeaderStream_.SetPosition(ConfigHeaderChangeCounterOffset);
  return HeaderStream_.ReadInt32() == AddWrapped(Previous.ChangeCounter, 1);
}

void TVXLConfigObjectManager::ReadHeader() {
  if (!File_) RaiseNoFile();
  BeforeInterruptedRewriteCheck();
  THeader Header;
  if (ReadHeaderOf(*File_, Header) == THeaderState::Interrupted) {
    RecoverInterruptedRewrite();
    if (ReadHeaderOf(*File_, Header) == THeaderState::Interrupted) RaiseMetadataError();
  }
  Header_ = Header;
}

void TVXLConfigObjectManager::ReadBody() {
  if (!File_) RaiseNoFile();
  struct TEmptyAfter {
    TVXLMemoryStream& Stream;
    ~TEmptyAfter() { Stream.Clear(); }
  } EmptyAfter{BodyStream_};
  BodyStream_.Clear();
  BodyStream_.SetSize(Header_.BodySize);
  {
    TStreamLock Guard(*File_);
    ReadExactly(*File_, ConfigHeaderSize, BodyStream_.GetBuffer(), Header_.BodySize);
  }
  if (Header_.Encrypted) {
    BodyStream_.SetPosition(0);
    BodyStream_.Decrypt(0);
  }
  BodyStream_.SetPosition(0);
  LoadObject();
}

void TVXLConfigObjectManager::LoadObject() {
  if (OnBeforeLoad_) OnBeforeLoad_(ConfigObject_);
  ConfigObject_.LoadFromStream(BodyStream_);
  ConfigObject_.Validate();
  ConfigObject_.SetLoaded(true);
  if (OnObjectChanged_) OnObjectChanged_(ConfigObject_);
}

// ---- Writing ----

void TVXLConfigObjectManager::SaveObject() {
  if (OnBeforeSave_) OnBeforeSave_(ConfigObject_);
  ConfigObject_.SaveToStream(BodyStream_);
  if (OnObjectChanged_) OnObjectChanged_(ConfigObject_);
}

void TVXLConfigObjectManager::EncodeHeader() {
  HeaderStream_.SetSize(ConfigHeaderSize);
  HeaderStream_.SetPosition(0);
  Header_.SignatureDigest.WriteToStream(HeaderStream_);
  HeaderStream_.WriteInt32(Header_.CharacterSet);
  HeaderStream_.WriteBoolean(Header_.Encrypted);
  Header_.PasswordDigest.WriteToStream(HeaderStream_);
  HeaderStream_.WriteInt32(Header_.ChangeCounter);
  HeaderStream_.WriteInt32(Header_.SecondCounter);
  HeaderStream_.WriteInt32(Header_.BodySize);
  while (HeaderStream_.GetPosition() < ConfigHeaderSize) HeaderStream_.WriteByte(0);
  if (Header_.Encrypted) {
    HeaderStream_.SetPosition(0);
    HeaderStream_.Encrypt(ConfigHeaderSize);
  }
}

TVXLBytes TVXLConfigObjectManager::EncodeNextImage() {
  TEmptyAfter EmptyAfter{BodyStream_};
  const int32_t BodySize = EncodeBody(BodyStream_, Header_.Encrypted, [this] { SaveObject(); });
  Header_.BodySize = BodySize;
  Header_.ChangeCounter = AddWrapped(Header_.ChangeCounter, 1);
  EncodeHeader();
  TVXLBytes Image(static_cast<size_t>(ConfigHeaderSize) + static_cast<size_t>(BodySize));
  std::copy_n(HeaderStream_.GetBuffer().begin(), ConfigHeaderSize, Image.begin());
  std::copy_n(BodyStream_.GetBuffer().begin(), BodySize, Image.begin() + ConfigHeaderSize);
  return Image;
}

void TVXLConfigObjectManager::WriteFile() {
  if (!File_) RaiseNoFile();
  BeforeWriteFile();
  TEmptyAfter EmptyAfter{BodyStream_};
  const int32_t BodySize = EncodeBody(BodyStream_, Header_.Encrypted, [this] { SaveObject(); });

  AnnounceRewrite();
  TStreamLock Guard(*File_);
  WriteMark();
  File_->SetSize(ConfigHeaderSize);
  WriteExactly(*File_, ConfigHeaderSize, BodyStream_.GetBuffer(), 0, BodySize);
  File_->Flush();
  Header_.BodySize = BodySize;
  Header_.ChangeCounter = AddWrapped(Header_.ChangeCounter, 1);
  EncodeHeader();
  WriteHeaderLast(HeaderStream_.GetBuffer());
}

void TVXLConfigObjectManager::CreateBeside(const std::string& Name) {
  BeforeWriteFile();
  const THeader Previous = Header_;
  const TVXLBytes Image = EncodeNextImage();
  const std::string Side = Name + NewFileSuffix;
  try {
    {
      std::unique_ptr<TVXLFileStream> Stream = FileManager_.CreateFile(Side, false, false, false);
      TStreamLock Guard(*Stream);
      WriteExactly(*Stream, 0, Image, 0, static_cast<int32_t>(Image.size()));
      Stream->Flush();
    }
    AnnounceRewrite();
    FileManager_.RenameFile(Side, Name);
  } catch (...) {
    Header_ = Previous;
    try {
      if (FileManager_.FileExists(Side, true)) FileManager_.DeleteFile(Side);
    } catch (...) {
      // Left for the next creation, which writes it afresh.
    }
    throw;
  }
}

void TVXLConfigObjectManager::WriteMark() {
  static const TVXLBytes Mark(DigestBytes, 0);
  WriteExactly(*File_, 0, Mark, 0, DigestBytes);
  File_->Flush();
}

void TVXLConfigObjectManager::WriteHeaderLast(const TVXLBytes& Header) {
  // Every state on the way is either the mark or a header whose first byte
  // is still zero, whatever prefix of a write reaches the disk.
  WriteExactly(*File_, DigestBytes, Header, DigestBytes, ConfigHeaderSize - DigestBytes);
  File_->Flush();
  WriteExactly(*File_, 1, Header, 1, DigestBytes - 1);
  File_->Flush();
  WriteExactly(*File_, 0, Header, 0, 1);
  File_->Flush();
}

void TVXLConfigObjectManager::MakeBackupCopy() {
  if (FileManager_.IsInMemory() || !File_) return;
  {
    TStreamLock Guard(*File_);
    if (File_->GetSize() == 0) return;
  }
  const std::string Name = GetBackupFileName();
  std::unique_ptr<TVXLFileStream> Backup = FileManager_.FileExists(Name, true)
                                               ? FileManager_.OpenFile(Name, false, false, false)
                                               : FileManager_.CreateFile(Name, false, false, false);
  TStreamLock Guard(*File_);
  TStreamLock BackupGuard(*Backup);
  const int64_t Size = File_->GetSize();
  Backup->SetPosition(0);
  errno = 0;
  if (Backup->CopyFrom(*File_, 0) != Size) RaiseShortWrite(FileManager_, Name, errno);
  Backup->Flush();
}

// ---- An interrupted rewrite ----

void TVXLConfigObjectManager::DiscardStaleBackup() {
  const std::string Name = GetBackupFileName();
  if (FileManager_.IsInMemory() || !FileManager_.FileExists(Name, true)) return;
  std::unique_ptr<TVXLFileStream> Backup = FileManager_.OpenFile(Name, false, false, false);
  TStreamLock Guard(*Backup);
  Backup->SetSize(0);
  Backup->Flush();
}

void TVXLConfigObjectManager::RecoverInterruptedRewrite() {
  // A root that cannot write cannot restore its file either.
  if (ConfigObject_.ReadOnly() || ConfigObject_.Temporary()) RaiseMetadataError();
  bool Restored = false;
  {
    TTransactionLock Transaction(LockManager_, ConfigObject_);
    TWriteLock Write(LockManager_, ConfigObject_);
    // Under both locks no rewrite can be under way: the state seen now is
    // that of a rewrite that was cut short.
    THeader Current;
    if (ReadHeaderOf(*File_, Current) == THeaderState::Interrupted) {
      RestoreFromBackup();
      Restored = true;
    }
    Write.Release();
    Transaction.Release();
  }
  if (Restored && OnRecovered_)
    OnRecovered_(ConfigObject_,
                 FormatVXLMessage("The %s %s was restored from its backup copy %s after an interrupted rewrite",
                                  {ConfigObject_.GetObjectTypeName(), ConfigObject_.Name(), GetBackupFileName()}));
}

void TVXLConfigObjectManager::RestoreFromBackup() {
  const std::string Name = GetBackupFileName();
  if (FileManager_.IsInMemory() || !FileManager_.FileExists(Name, true)) RaiseMetadataError();
  std::unique_ptr<TVXLFileStream> Backup = FileManager_.OpenFile(Name, false, true, false);
  THeader Saved;
  if (ReadHeaderOf(*Backup, Saved) != THeaderState::Valid) RaiseMetadataError();
  const TVXLBytes SavedRaw = RawHeader_;

  // The file must be a rewrite of the backup's content. The mark itself
  // says so (a new file empties a backup left from before it); a header cut
  // later in its rewrite has this password and the next change counter; a
  // cut at the mark's own write leaves the rest of the old header; a whole
  // header over a body cut short has the backup's or the next counter.
  // Anything else (a file of another password whose first byte is zero) is
  // not restored over.
  TVXLBytes Raw;
  int64_t FileSize = 0;
  if (!ReadRawHeader(*File_, Raw, FileSize)) RaiseMetadataError();
  THeader Current;
  bool Matches = false;
  if (std::all_of(Raw.begin(), Raw.begin() + DigestBytes, [](uint8_t B) { return B == 0; }))
    Matches = true;
  else if (DecodeHeader(Raw, Current))
    Matches = Current.ChangeCounter == Saved.ChangeCounter ||
              Current.ChangeCounter == AddWrapped(Saved.ChangeCounter, 1);
  else
    Matches = std::equal(Raw.begin() + DigestBytes, Raw.end(), SavedRaw.begin() + DigestBytes) ||
              IsRewriteOf(Raw, Saved);
  if (!Matches) RaiseMetadataError();

  TVXLBytes Piece(static_cast<size_t>(std::min(CopyPieceSize, std::max(Saved.BodySize, 8))));
  // The same order as a rewrite, so that a restore cut short is found and
  // run again.
  AnnounceRewrite();
  {
    TStreamLock Guard(*File_);
    WriteMark();
  }
  for (int32_t Done = 0; Done < Saved.BodySize;) {
    const int32_t Count = std::min(CopyPieceSize, Saved.BodySize - Done);
    {
      TStreamLock Guard(*Backup);
      ReadExactly(*Backup, ConfigHeaderSize + int64_t{Done}, Piece, Count);
    }
    TStreamLock Guard(*File_);
    WriteExactly(*File_, ConfigHeaderSize + int64_t{Done}, Piece, 0, Count);
    Done += Count;
  }
  TStreamLock Guard(*File_);
  File_->SetSize(ConfigHeaderSize + int64_t{Saved.BodySize});
  File_->Flush();
  WriteHeaderLast(SavedRaw);
}

// ---- File transfers ----

void TVXLConfigObjectManager::ReadExactly(TVXLFileStream& Stream, int64_t Offset, TVXLBytes& Buffer, int32_t Count) {
  if (Count <= 0) return;
  Stream.SetPosition(Offset);
  int32_t Read = 0;
  while (Read < Count) {
    errno = 0;
    const int32_t N = Stream.Read(Buffer, Read, Count - Read);
    if (N < 0) RaiseReadError(Stream.GetFileName(), errno);
    if (N == 0) break;
    Read += N;
  }
  if (Read == Count) return;
  // Bytes the file holds that the read did not give are a failed read.
  if (Stream.GetSize() >= Offset + Count) RaiseShortRead(Stream.GetFileName(), Offset, Count, Read);
  // The file ended early: it changed under a reader that holds no lock.
  RaiseMetadataError();
}

void TVXLConfigObjectManager::WriteExactly(TVXLFileStream& Stream, int64_t Offset, const TVXLBytes& Buffer,
                                           int32_t From, int32_t Count) {
  if (Count <= 0) return;
  Stream.SetPosition(Offset);
  errno = 0;
  if (Stream.Write(Buffer, From, Count) != Count) RaiseShortWrite(FileManager_, Stream.GetFileName(), errno);
}

void TVXLConfigObjectManager::RaiseNoFile() {
  FileManager_.RaiseNotFound(GetFileName());
  FileManager_.TVXLFileManager::RaiseNotFound(GetFileName());
}

}  // namespace vxl
