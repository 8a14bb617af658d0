/*
 * Keeps a store as plain files in one folder and serves listing, chunked transfers, copy, rename
 * and delete on it. The first open takes the store lock, makes the folder and tidies what a cut
 * write left behind; the last close undoes this in reverse, giving the lock up at the end. Reads,
 * writes and copy targets share one stream, FileStream_, with Writing_ telling which direction it
 * serves, so beginning a transfer ends the one before it. A transfer runs begin, chunks, then end
 * or cancel, and chunk calls outside that order move nothing and return 0.
 */
#include "local/management/vxllocalstoremgr.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <exception>
#include <filesystem>
#include <system_error>

#include "foundation/vxlerror.h"
#include "foundation/vxllogmgr.h"
#include "foundation/vxlstringlist.h"
#include "local/management/vxllocalsessionmgr.h"
#include "local/management/vxlsessionfiles.h"
#include "model/vxlfilename.h"

namespace vxl {

namespace {

constexpr int32_t CopyBufferSize = 65536;
// Both prefixes must go on starting with StoreWorkPrefix: IsWorkName tests just that, and it is
// what hides these files from listings and refuses them as store names.
constexpr const char* NewFilePrefix = "~vxlnew-";
constexpr const char* OldFilePrefix = "~vxlold-";

bool IsWorkName(const std::string& Name) {
  const std::string Prefix = StoreWorkPrefix;
  return Name.size() >= Prefix.size() && Name.compare(0, Prefix.size(), Prefix) == 0;
}

bool SameTextChar(char A, char B) {
  // tolower is undefined for negative values, which a plain char holding a byte above 127 can be,
  // hence the casts.
  return std::tolower(static_cast<unsigned char>(A)) == std::tolower(static_cast<unsigned char>(B));
}

// "*" any run, "?" one character, letters ignore case; "*.*" is every name.
bool MatchesMask(const std::string& Name, const std::string& Mask) {
  // Without this shortcut "*.*" would demand a dot and miss a name such as "README".
  if (Mask == "*.*" || Mask == "*") return true;
  size_t N = 0, M = 0, StarM = std::string::npos, StarN = 0;
  while (N < Name.size()) {
    if (M < Mask.size() && (Mask[M] == '?' || SameTextChar(Mask[M], Name[N]))) {
      ++N;
      ++M;
    } else if (M < Mask.size() && Mask[M] == '*') {
      StarM = M++;
      StarN = N;
    } else if (StarM != std::string::npos) {
      // Mismatch after a star: let the star swallow one more character and retry the rest of the
      // mask. With "a*c" and "abcc" the star first takes nothing, then "b", then "bc", after which
      // the final "c" matches at the end of both.
      M = StarM + 1;
      N = ++StarN;
    } else {
      return false;
    }
  }
  while (M < Mask.size() && Mask[M] == '*') ++M;
  return M == Mask.size();
}

bool SameExtension(const std::string& Name, const std::string& Ext) {
  const std::string Own = ExtractFileExtension(Name);
  // A file without an extension matches nothing, even when the configured extension is empty.
  if (Own.empty() || Own.size() != Ext.size()) return false;
  for (size_t I = 0; I < Own.size(); ++I)
    if (!SameTextChar(Own[I], Ext[I])) return false;
  return true;
}

// The process id keeps processes apart and the atomic counter keeps threads of one process apart:
// in process 4711 the first two calls give "4711-1" and "4711-2".
std::string UniqueSuffix() {
  static std::atomic<uint64_t> Counter{0};
  return std::to_string(static_cast<long long>(::getpid())) + "-" + std::to_string(++Counter);
}

}  // namespace

TVXLLocalStoreManager::TVXLLocalStoreManager(TVXLStore& Store, TVXLFileManager& FileManager,
                                             TVXLLocalSessionManager& Session)
    : Session_(Session), Store_(Store), FileManager_(FileManager) {}

TVXLLocalStoreManager::~TVXLLocalStoreManager() {
  try {
    // A forced close ignores the open count. Exceptions are swallowed because one leaving a
    // destructor would end the process.
    Close(true);
  } catch (...) {
  }
  FreeFileStream();
}

std::string TVXLLocalStoreManager::GetFolder() const { return IncludeTrailingBackslash(Store_.Path()); }

void TVXLLocalStoreManager::RaiseNotOpen(const std::string& Op) {
  RaiseVXLError(402, "The %s %s must be open in order to perform this operation (%s)",
                {Store_.GetObjectTypeName(), Store_.Name(), Op});
}

void TVXLLocalStoreManager::RaiseReadOnly(const std::string& Op) {
  RaiseVXLError(403, "The %s %s is read-only and this operation cannot be performed (%s)",
                {Store_.GetObjectTypeName(), Store_.Name(), Op});
}

void TVXLLocalStoreManager::CheckOpen(const std::string& Op) {
  if (!Opened) RaiseNotOpen(Op);
}

void TVXLLocalStoreManager::EnsureFolder() {
  if (!FileManager_.DirectoryExists(ExcludeTrailingBackslash(Store_.Path())))
    FileManager_.ForceDirectories(ExcludeTrailingBackslash(Store_.Path()));
  RecoverParkedFiles();
}

void TVXLLocalStoreManager::FreeFileStream() noexcept {
  // The stream must be closed before its file is deleted, since deleting refuses an open file.
  // Clearing Writing_ ahead of the delete makes a second call harmless.
  FileStream_.reset();
  if (Writing_) {
    Writing_ = false;
    try {
      if (FileManager_.FileExists(TempName_, false)) FileManager_.DeleteFile(TempName_);
    } catch (...) {
    }
  }
}

bool TVXLLocalStoreManager::LockStore(TVXLLockType LockType) {
  if (LockType == ltNone) return false;
  return Session_.ConfigLockManager().Lock(Store_, LockType);
}

void TVXLLocalStoreManager::UnlockStore(TVXLLockType LockType) {
  if (LockType == ltNone) return;
  Session_.ConfigLockManager().Unlock(Store_, LockType);
}

std::string TVXLLocalStoreManager::FileName(const std::string& Name) const {
  CheckRegular(Name);
  return GetFolder() + Name;
}

void TVXLLocalStoreManager::CheckRegular(const std::string& Name) const {
  // The reserved name is tested first, so it is refused even when no such file exists.
  if (IsWorkName(Name))
    FileManager_.RaiseError(FormatVXLMessage("The store file name '%s' is reserved", {Name}));
  std::error_code Ec;
  // symlink_status looks at the entry itself; status would follow a link and report the type of
  // its target.
  const auto Status = std::filesystem::symlink_status(GetFolder() + Name, Ec);
  if (Ec || Status.type() == std::filesystem::file_type::not_found) return;
  if (Status.type() != std::filesystem::file_type::regular)
    FileManager_.RaiseError(FormatVXLMessage("The store file '%s' is not a regular file", {Name}));
}

// On POSIX systems a rename or delete is durable only once the directory itself is synced, so the
// operations that change names end here.
void TVXLLocalStoreManager::SyncFolder() const {
  const int Fd = ::open(ExcludeTrailingBackslash(Store_.Path()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) return;  // not a folder of the system (a store in memory)
  const int Rc = ::fsync(Fd);
  ::close(Fd);
  if (Rc != 0) FileManager_.RaiseError(FormatVXLMessage("Error syncing the folder %s", {Store_.Path()}));
}

// ------------------------------------------------------------ open and close

void TVXLLocalStoreManager::OpenLocked(TVXLLockType LockType) {
  // Locked remembers whether this call obtained a lock, so that a failed open gives back no more
  // than it took.
  const bool Locked = LockStore(LockType);
  if (!Opened) {
    try {
      EnsureFolder();
      TVXLStoreManager::Open(LockType == ltExclusive);
    } catch (...) {
      if (Locked) UnlockStore(LockType);
      throw;
    }
  }
  // Reached only on success: an open that threw is not counted and needs no Close. Later opens
  // skip the folder work and just count.
  ++OpenCount_;
}

void TVXLLocalStoreManager::Close(bool Force) {
  // Closing_ stops a nested call from running the teardown twice.
  if (Closing_ || !Opened) return;
  Closing_ = true;
  try {
    if (!Force && OpenCount_ > 0) --OpenCount_;
    if (Force || OpenCount_ == 0) {
      // The stream goes while the store lock is still held, so a temporary file is gone before
      // another session can get the exclusive lock.
      FreeFileStream();
      TVXLStoreManager::Close(Force);
      OpenCount_ = 0;
      // Close is not told which lock the open took, so it reads it from the store object; with
      // neither bit set nothing is unlocked.
      if (Store_.HeldLocks & LockTypeBit(ltExclusive))
        UnlockStore(ltExclusive);
      else if (Store_.HeldLocks & LockTypeBit(ltShared))
        UnlockStore(ltShared);
    }
  } catch (const std::exception& E) {
    // Reset here too, or every later Close would return at once and the store could not be closed
    // again.
    Closing_ = false;
    Session_.LogException(E, rcCloseStore);
    throw;
  }
  Closing_ = false;
}

void TVXLLocalStoreManager::RecoverParkedFiles() {
  TVXLStringsList Names;
  FileManager_.FindFiles(GetFolder() + OldFilePrefix + "*", true, Names);
  const size_t PrefixLength = std::string(OldFilePrefix).size();
  for (int32_t I = 0; I < Names.Count(); ++I) {
    const std::string Parked = Names.Item(I);
    // "~vxlold-data.bin" loses its 8 prefix characters and gives "data.bin". If that name is
    // missing, the write was cut between its two renames and the parked file is the only whole
    // one.
    const std::string Target = Parked.substr(PrefixLength);
    if (!IsPlainFileName(Target)) continue;
    try {
      if (FileManager_.FileExists(GetFolder() + Target, false))
        FileManager_.DeleteFile(GetFolder() + Parked);  // the new file took its place
      else
        FileManager_.RenameFile(GetFolder() + Parked, GetFolder() + Target);
    } catch (const EVXLException&) {
      // open elsewhere: the session that parked it is still replacing it
    }
  }
  // A new file whose writer died with its process (a server killed in the
  // middle of a transfer) is open nowhere: deleting refuses the ones still
  // being written.
  Names.Clear();
  FileManager_.FindFiles(GetFolder() + NewFilePrefix + "*", true, Names);
  for (int32_t I = 0; I < Names.Count(); ++I) {
    try {
      FileManager_.DeleteFile(GetFolder() + Names.Item(I));
    } catch (const EVXLException&) {
    }
  }
}

void TVXLLocalStoreManager::Drop(bool KeepContents) {
  if (Store_.StoreType() != srLocal) return;
  // The lock first, whatever the folder: a store open anywhere is not
  // dropped.
  const bool Locked = LockStore(ltExclusive);
  try {
    if (!KeepContents && FileManager_.DirectoryExists(ExcludeTrailingBackslash(Store_.Path()))) {
      DoListFiles("*.*");
      for (int32_t I = 0; I < Files->Count(); ++I) {
        const std::string Name = Files->Item(I).Name;
        // Checked again because the entry may have changed since it was listed. A refusal stops
        // the drop midway: files already deleted stay deleted, and the lock is released.
        CheckRegular(Name);
        FileManager_.DeleteFile(GetFolder() + Name);
      }
      Files->Clear();
    }
  } catch (...) {
    if (Locked) UnlockStore(ltExclusive);
    throw;
  }
  if (Locked) UnlockStore(ltExclusive);
}

// ------------------------------------------------------------ listing

void TVXLLocalStoreManager::DoListFiles(const std::string& Mask) {
  Files->Clear();
  TVXLStringsList Names;
  // Asks for all names and filters them here, so the mask follows the rules of MatchesMask and not
  // those of the file layer.
  FileManager_.FindFiles(GetFolder() + "*", true, Names);
  for (int32_t I = 0; I < Names.Count(); ++I) {
    const std::string& Name = Names.Item(I);
    if (!IsPlainFileName(Name) || IsWorkName(Name) || !MatchesMask(Name, Mask)) continue;
    std::error_code Ec;
    const auto Status = std::filesystem::symlink_status(GetFolder() + Name, Ec);
    if (!Ec && Status.type() != std::filesystem::file_type::regular &&
        Status.type() != std::filesystem::file_type::not_found)
      continue;  // links and subfolders are not the store's files
    auto Entry = std::make_unique<TVXLStoreFile>();
    Entry->Name = Name;
    // Taken before the move: Entry is null afterwards, while the object it pointed to stays where
    // it is, owned by the list.
    TVXLStoreFile& Added = *Entry;
    Files->Add(std::move(Entry));
    try {
      auto Stream = FileManager_.OpenFile(GetFolder() + Name, false, true, false);
      ReadFileInfo(Added, *Stream);
    } catch (const std::exception&) {
      // listed as far as it was read
    }
  }
}

bool TVXLLocalStoreManager::ReadFileInfo(TVXLStoreFile& Entry, TVXLFileStream& Stream) {
  const auto& Settings = Session_.Settings();
  bool Parsed = false;
  if (SameExtension(Entry.Name, Settings.GetBackupExtension()))
    Parsed = ParseHeader(Entry, Stream, true);
  else if (SameExtension(Entry.Name, Settings.GetUpdateExtension()))
    Parsed = ParseHeader(Entry, Stream, false);
  // ParseHeader may fail after filling some fields, so the entry is reset to its bare name before
  // the plain values go in.
  if (!Parsed) {
    const std::string Name = Entry.Name;
    TVXLStoreFile Plain;
    Plain.Name = Name;
    Entry.Assign(Plain);
    Entry.Kind = sfPlain;
    Entry.CreatedOn = Stream.GetCreatedOn();
    Entry.Size = Stream.GetSize();
  }
  return true;
}

bool TVXLLocalStoreManager::ParseHeader(TVXLStoreFile& Entry, TVXLFileStream& Stream, bool Backup) {
  const int64_t FileSize = Stream.GetSize();
  constexpr int32_t DigestSize = 16;
  Stream.SetPosition(0);
  int32_t HeaderLength = 0;
  if (Stream.ReadRaw(&HeaderLength, 4) != 4) return false;
  // A length the file cannot hold is foreign: nothing is allocated for it.
  if (HeaderLength < DigestSize || HeaderLength > FileSize - 4) return false;
  TVXLMemoryStream Header;
  Header.SetSize(HeaderLength);
  Header.SetPosition(0);
  if (Header.FillFrom(Stream, HeaderLength) != HeaderLength) return false;
  Header.SetPosition(0);
  // A digest that differs from the session's own signature digest makes the file foreign, and it
  // is then listed as a plain one.
  const TVXLBytes& Expected = Session_.Settings().GetSignatureDigest().Digest();
  for (int32_t I = 0; I < DigestSize; ++I)
    if (Expected.size() != size_t(DigestSize) || Header.ReadByte() != Expected[size_t(I)]) return false;
  Entry.Kind = Backup ? sfBackup : sfUpdate;
  Entry.Size = FileSize;
  Header.ReadString(Entry.Description);
  Header.ReadString(Entry.DatabaseName);
  Header.ReadString(Entry.DatabasePath);
  Entry.CreatedOn = Header.ReadInt64();
  Header.ReadString(Entry.MadeBy);
  Entry.CompressionLevel = Header.ReadInt32();
  if (Backup) {
    Entry.IncludesCatalog = Header.ReadBoolean();
    const int32_t CatalogSize = Header.ReadInt32();
    if (CatalogSize < 0 || CatalogSize > Header.GetSize() - Header.GetPosition()) return false;
    // The catalog is stepped over unread; the check above keeps the new position inside the
    // header.
    Header.SetPosition(Header.GetPosition() + CatalogSize);
  }
  const int32_t TableCount = Header.ReadInt32();
  // Each entry needs at least a name length, an offset and a size.
  const int64_t EntryMinimum = Backup ? 24 : 20;
  if (TableCount < 0 || TableCount > (Header.GetSize() - Header.GetPosition()) / EntryMinimum) return false;
  Entry.SetTableCount(TableCount);
  std::string Name;
  for (int32_t I = 0; I < TableCount; ++I) {
    Header.ReadString(Name);
    if (Backup) Header.ReadInt32();  // revision
    Header.ReadInt64();              // offset
    const int64_t Size = Header.ReadInt64();
    // Name and size share one string, split by a tab: "orders", a tab, "2048".
    Entry.TableName(I) = Name + "\t" + std::to_string(static_cast<long long>(Size));
  }
  return true;
}

// ------------------------------------------------------------ reading

int64_t TVXLLocalStoreManager::DoBeginReadFile(const std::string& Name) {
  CheckOpen("BeginReadFile");
  FreeFileStream();
  FileStream_ = FileManager_.OpenFile(FileName(Name), false, true, false);
  return FileStream_->GetSize();
}

int32_t TVXLLocalStoreManager::DoReadFile(TVXLMemoryStream& Stream, int32_t Count) {
  if (!FileStream_ || Writing_ || Count <= 0) return 0;
  const int64_t Start = Stream.GetPosition();
  // Room is made for the full Count, then cut to what arrived: at position 10 with Count 100 and
  // 30 bytes left in the file, the size goes to 110 and then to 40.
  if (Stream.GetSize() < Start + Count) Stream.SetSize(Start + Count);
  const int32_t Read = Stream.FillFrom(*FileStream_, Count);
  Stream.SetSize(Start + Read);
  return Read;
}

void TVXLLocalStoreManager::DoCancelReadFile() { FreeFileStream(); }

void TVXLLocalStoreManager::DoEndReadFile() { FreeFileStream(); }

// ------------------------------------------------------------ writing

void TVXLLocalStoreManager::DoBeginWriteFile(const std::string& Name) {
  CheckOpen("BeginWriteFile");
  FreeFileStream();
  // The target name is checked before the temporary file is made, so a refused name leaves nothing
  // behind.
  const std::string Target = FileName(Name);
  const std::string Temp = GetFolder() + NewFilePrefix + UniqueSuffix() + "-" + Name;
  FileStream_ = FileManager_.CreateFile(Temp, true, false, false);
  // Set only once the file exists; if creating it fails there is nothing to cancel.
  Writing_ = true;
  WriteName_ = Target;
  TempName_ = Temp;
}

int32_t TVXLLocalStoreManager::DoWriteFile(TVXLMemoryStream& Stream, int32_t Count) {
  if (!FileStream_ || !Writing_ || Count <= 0) return 0;
  return Stream.CopyTo(*FileStream_, Count);
}

void TVXLLocalStoreManager::DoCancelWriteFile() { FreeFileStream(); }

void TVXLLocalStoreManager::DoEndWriteFile() {
  if (!Writing_) {
    FreeFileStream();
    return;
  }
  try {
    // Contents are flushed before the rename, so the target name is not given to bytes still
    // waiting to be written.
    FileStream_->Flush();
    FileStream_.reset();
    const std::string Target = WriteName_;
    const std::string Parked = GetFolder() + OldFilePrefix + ExtractFileName(Target);
    // Repeated from the begin call, since a link or folder may have taken the name during the
    // transfer.
    CheckRegular(ExtractFileName(Target));
    const bool Replacing = FileManager_.FileExists(Target, false);
    // Parking refuses a file that anyone has open, so an open file is never
    // replaced under its reader.
    if (Replacing) FileManager_.RenameFile(Target, Parked);
    try {
      FileManager_.RenameFile(TempName_, Target);
    } catch (...) {
      if (Replacing) {
        try {
          // If putting the old file back fails as well, it stays parked and RecoverParkedFiles
          // restores it at a later first open.
          FileManager_.RenameFile(Parked, Target);
        } catch (...) {
        }
      }
      throw;
    }
    // The temporary name is gone from here on, so a failure below must not be treated as a
    // cancelled write. A parked file that cannot be deleted is left for the next recovery.
    Writing_ = false;
    if (Replacing) FileManager_.DeleteFile(Parked);
    SyncFolder();
  } catch (...) {
    FreeFileStream();
    throw;
  }
}

// ------------------------------------------------------------ copy, rename, delete

void TVXLLocalStoreManager::DoCopyFile(const std::string& FromName, const std::string& ToName) {
  CheckOpen("CopyFile");
  const std::string From = FileName(FromName);
  const std::string To = FileName(ToName);
  std::error_code Ec;
  // Comparing names is not enough: two names can lead to one file, as hard links do. When the
  // target does not exist yet, equivalent reports an error through Ec and returns false, and the
  // copy goes on.
  if (FromName == ToName || std::filesystem::equivalent(From, To, Ec))
    Session_.RaiseStoreFileError(Store_, FormatVXLMessage("The file %s cannot be copied onto itself", {FromName}));
  // Status 0 is reported before the copy, then 1 if it failed or 2 if it succeeded.
  Session_.ReportCopyFileStatus(0, Store_, FromName);
  try {
    // Held in a local because FileStream_ is about to become the target.
    auto Source = FileManager_.OpenFile(From, false, true, false);
    // Through the same writing path as any transfer: the target appears
    // whole or not at all.
    DoBeginWriteFile(ToName);
    try {
      TVXLMemoryStream Buffer;
      Buffer.SetSize(CopyBufferSize);
      const int64_t Total = Source->GetSize();
      int64_t Done = 0;
      Session_.BeginProgress();
      try {
        // An empty source skips the loop, which also avoids dividing by zero, and still produces
        // an empty target.
        while (Done < Total) {
          Buffer.SetPosition(0);
          const int32_t Read = Buffer.FillFrom(*Source, CopyBufferSize);
          // A source that became shorter during the copy would otherwise keep this loop running
          // forever.
          if (Read <= 0) Session_.RaiseFileReadError(Store_, FromName);
          Done += Read;
          // With a Total of 200000 the rounds report 32, 65, 98 and 100. The product is computed
          // in 64 bits and narrowed only as a percentage.
          const bool Continue = Session_.UpdateProgress(static_cast<int32_t>(Done * 100 / Total));
          Buffer.SetPosition(0);
          if (Buffer.CopyTo(*FileStream_, Read) != Read) Session_.RaiseFileWriteError(Store_, ToName);
          // Stopping raises, so it takes the same way out as an error: the temporary file is
          // deleted and an existing target stays untouched.
          if (!Continue) Session_.RaiseStoreFileError(Store_, "The copy was stopped");
        }
      } catch (...) {
        Session_.EndProgress();
        throw;
      }
      Session_.EndProgress();
      DoEndWriteFile();
    } catch (...) {
      FreeFileStream();
      throw;
    }
  } catch (...) {
    Session_.ReportCopyFileStatus(1, Store_, FromName);
    throw;
  }
  Session_.ReportCopyFileStatus(2, Store_, FromName);
}

void TVXLLocalStoreManager::DoRenameFile(const std::string& FromName, const std::string& ToName) {
  CheckOpen("RenameFile");
  // Both names pass the reserved-name, link and folder check before anything is renamed.
  FileManager_.RenameFile(FileName(FromName), FileName(ToName));
  SyncFolder();
}

void TVXLLocalStoreManager::DoDeleteFile(const std::string& Name) {
  CheckOpen("DeleteFile");
  FileManager_.DeleteFile(FileName(Name));
  SyncFolder();
}

}  // namespace vxl
