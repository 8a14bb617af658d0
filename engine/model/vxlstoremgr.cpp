/*
 * Describes the files of a store, streams those descriptions, and guards file operations by name.
 * A list owns its file records and copies or streams them one by one; each record's Kind decides
 * which fields follow it. The manager's public operations check every name they are given, then
 * hand over to the matching Do method, and ListFiles also checks the names that come back. Counts
 * read from a stream are bounded by the bytes left before they size anything.
 */
#include "model/vxlstoremgr.h"

#include <algorithm>

#include "foundation/vxlerror.h"
#include "model/vxlfilename.h"

namespace vxl {

namespace {

// The smallest record of a store file: its kind and its name's length.
constexpr int32_t MinStoreFileRecord = 8;
// A table name is at least its length.
constexpr int32_t MinTableNameRecord = 4;

// Count, bounded by how many records of at least MinRecord bytes the rest of
// Stream can hold; a negative count is 0.
int32_t BoundedCount(int32_t Count, const TVXLMemoryStream& Stream, int32_t MinRecord) {
  if (Count <= 0) return 0;
  // With 80 bytes left and records of at least 8, a count of 1000 becomes 10.
  return std::min(Count, Stream.GetRemaining() / MinRecord);
}

}  // namespace

// -------------------------------------------------------------- store file

void TVXLStoreFile::SetTableCount(int32_t Count) {
  // A negative count empties the list; growing adds empty names and shrinking drops the last ones.
  const size_t N = static_cast<size_t>(std::max(Count, 0));
  if (N != TableNames.size()) TableNames.resize(N);
}

void TVXLStoreFile::Assign(const TVXLStoreFile& Source) {
  if (&Source == this) return;
  *this = Source;
}

void TVXLStoreFile::SaveToStream(TVXLMemoryStream& Stream) const {
  // Kind goes first because the loader needs it to know the rest of the record. A kind other than
  // the three tested here is just Kind and Name.
  Stream.WriteInt32(Kind);
  Stream.WriteString(Name);
  if (Kind == sfPlain) {
    Stream.WriteInt64(CreatedOn);
    Stream.WriteInt64(Size);
    return;
  }
  if (Kind != sfBackup && Kind != sfUpdate) return;
  Stream.WriteString(DatabaseName);
  Stream.WriteString(DatabasePath);
  Stream.WriteInt64(CreatedOn);
  Stream.WriteString(MadeBy);
  Stream.WriteInt32(CompressionLevel);
  Stream.WriteInt64(Size);
  if (Kind == sfBackup) Stream.WriteBoolean(IncludesCatalog);
  Stream.WriteInt32(GetTableCount());
  for (const std::string& TableName : TableNames) Stream.WriteString(TableName);
}

// Mirrors SaveToStream field by field. Fields that the kind does not carry keep their former
// values, so a reused object may still hold those of an earlier record.
void TVXLStoreFile::LoadFromStream(TVXLMemoryStream& Stream) {
  Kind = Stream.ReadInt32();
  Stream.ReadString(Name);
  if (Kind == sfPlain) {
    CreatedOn = Stream.ReadInt64();
    Size = Stream.ReadInt64();
    return;
  }
  if (Kind != sfBackup && Kind != sfUpdate) return;
  Stream.ReadString(DatabaseName);
  Stream.ReadString(DatabasePath);
  CreatedOn = Stream.ReadInt64();
  Stream.ReadString(MadeBy);
  CompressionLevel = Stream.ReadInt32();
  Size = Stream.ReadInt64();
  if (Kind == sfBackup) IncludesCatalog = Stream.ReadBoolean();
  // The remaining bytes are measured inside BoundedCount, after the count itself has been read.
  SetTableCount(BoundedCount(Stream.ReadInt32(), Stream, MinTableNameRecord));
  for (std::string& TableName : TableNames) Stream.ReadString(TableName);
}

// ------------------------------------------------------- store files list

void TVXLStoreFilesList::Add(std::unique_ptr<TVXLStoreFile> StoreFile) {
  // Capacity grows in steps of 64: the first entry reserves 64, the 65th reserves 128. StoreFile
  // must not be null, since copying and saving dereference each entry.
  if (Items_.size() == Items_.capacity()) Items_.reserve((Items_.size() + 1 + 63) / 64 * 64);
  Items_.push_back(std::move(StoreFile));
}

void TVXLStoreFilesList::Clear() {
  while (!Items_.empty()) Items_.pop_back();
}

void TVXLStoreFilesList::Assign(const TVXLStoreFilesList& Source) {
  // Without this test, Clear would empty the source before it is copied.
  if (&Source == this) return;
  Clear();
  for (const auto& Entry : Source.Items_) {
    auto Copy = std::make_unique<TVXLStoreFile>();
    Copy->Assign(*Entry);
    Add(std::move(Copy));
  }
}

void TVXLStoreFilesList::SaveToStream(TVXLMemoryStream& Stream) const {
  Stream.WriteInt32(Count());
  for (const auto& Entry : Items_) Entry->SaveToStream(Stream);
}

void TVXLStoreFilesList::LoadFromStream(TVXLMemoryStream& Stream) {
  Clear();
  const int32_t N = BoundedCount(Stream.ReadInt32(), Stream, MinStoreFileRecord);
  for (int32_t I = 0; I < N; ++I) {
    auto Entry = std::make_unique<TVXLStoreFile>();
    // The reference stays valid after the move, because only the pointer changes hands and the
    // object stays where it is. As the entry is added first, a load that throws leaves it in the
    // list partly read.
    TVXLStoreFile& Loaded = *Entry;
    Add(std::move(Entry));
    Loaded.LoadFromStream(Stream);
  }
}

// ---------------------------------------------------------- store manager

TVXLStoreManager::TVXLStoreManager() : Files(std::make_unique<TVXLStoreFilesList>()) {}

TVXLStoreManager::~TVXLStoreManager() = default;

void TVXLStoreManager::Open(bool /*Exclusive*/) { Opened = true; }

void TVXLStoreManager::Close(bool /*Force*/) { Opened = false; }

void TVXLStoreManager::CheckFileName(const std::string& Name) {
  // Callers go straight on to their Do method after this check, so refusing a name depends on
  // RaiseVXLError not returning.
  if (!IsPlainFileName(Name))
    RaiseVXLError(600, "File manager error (%s)",
                  {FormatVXLMessage("The store file name '%s' is not a plain name", {Name})});
}

void TVXLStoreManager::ListFiles(const std::string& Mask) {
  CheckFileName(Mask);
  DoListFiles(Mask);
  for (int32_t I = 0; I < Files->Count(); ++I) {
    // A copy, not a reference: Clear destroys the entry, and the name is still needed for the
    // error message.
    const std::string Name = Files->Item(I).Name;
    if (IsPlainFileName(Name)) continue;
    Files->Clear();  // no name that was refused stays listed
    CheckFileName(Name);
  }
}

int64_t TVXLStoreManager::BeginReadFile(const std::string& Name) {
  CheckFileName(Name);
  return DoBeginReadFile(Name);
}

void TVXLStoreManager::BeginWriteFile(const std::string& Name) {
  CheckFileName(Name);
  DoBeginWriteFile(Name);
}

void TVXLStoreManager::CopyFile(const std::string& FromName, const std::string& ToName) {
  // Both names are checked before any work starts, so a bad target name cannot leave a copy half
  // done.
  CheckFileName(FromName);
  CheckFileName(ToName);
  DoCopyFile(FromName, ToName);
}

void TVXLStoreManager::RenameFile(const std::string& FromName, const std::string& ToName) {
  CheckFileName(FromName);
  CheckFileName(ToName);
  DoRenameFile(FromName, ToName);
}

void TVXLStoreManager::DeleteFile(const std::string& Name) {
  CheckFileName(Name);
  DoDeleteFile(Name);
}

}  // namespace vxl
