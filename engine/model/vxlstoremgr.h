// Store managers and store file lists.
//
// A store is a named place for files outside the databases (backups, update
// files, exported tables). A store manager lists a store's files and reads,
// writes, copies, renames and deletes them in pieces; the local engine
// implements it on a folder, the remote client by forwarding each operation
// to a server. A file list's stream form is the reply a server sends for a
// listing.
//
// Names are plain: every file name and mask a manager is given, and every
// name in a listing it produces (a received one included), is a plain file
// name (vxlfilename.h). The public operations check that in this base class
// and only then call the implementation, so that no name can reach outside
// the store, whichever manager serves it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vxlcommon.h"
#include "foundation/vxlmemstream.h"

namespace vxl {

using TVXLStoreFileKind = int32_t;
inline constexpr TVXLStoreFileKind sfPlain = 0;
inline constexpr TVXLStoreFileKind sfBackup = 1;
inline constexpr TVXLStoreFileKind sfUpdate = 2;

// One file of a store and, for backup and update files, the details of its
// header.
//
// Stream record (32-bit integers, 64-bit integers, strings with a 32-bit
// length, Booleans as one byte): Kind, Name; kind 0: CreatedOn, Size; kind 1:
// DatabaseName, DatabasePath, CreatedOn, MadeBy, CompressionLevel, Size,
// IncludesCatalog, TableCount, the table names; kind 2: as kind 1 without
// IncludesCatalog; any other kind: nothing more. Description is not in the
// record, so received lists carry empty descriptions.
class TVXLStoreFile {
 public:
  TVXLStoreFileKind Kind = sfPlain;
  std::string Name;
  std::string Description;
  std::string DatabaseName;
  std::string DatabasePath;
  int64_t CreatedOn = 0;  // timestamp: modification time (plain), creation time (backup, update)
  std::string MadeBy;
  int32_t CompressionLevel = 0;
  int64_t Size = 0;
  bool IncludesCatalog = false;

  int32_t GetTableCount() const { return static_cast<int32_t>(TableNames.size()); }
  // Sizes TableNames to Count (new names are empty); a negative Count is 0.
  void SetTableCount(int32_t Count);
  const std::vector<std::string>& GetTableNames() const { return TableNames; }
  std::string& TableName(int32_t Index) { return TableNames.at(static_cast<size_t>(Index)); }

  // Copies every field, the table names included.
  void Assign(const TVXLStoreFile& Source);
  void SaveToStream(TVXLMemoryStream& Stream) const;
  // Reads the record written by SaveToStream. The table count is trusted
  // only as far as the remaining bytes can back it (each name needs its
  // 4-byte length); a negative count reads as 0.
  void LoadFromStream(TVXLMemoryStream& Stream);

 private:
  std::vector<std::string> TableNames;
};

// An owning list of store files. Its capacity grows to the count rounded up
// to a multiple of 64 and never shrinks.
//
// Stream form: a 32-bit count, then each entry's record in order.
class TVXLStoreFilesList {
 public:
  TVXLStoreFilesList() = default;
  TVXLStoreFilesList(const TVXLStoreFilesList&) = delete;
  TVXLStoreFilesList& operator=(const TVXLStoreFilesList&) = delete;
  virtual ~TVXLStoreFilesList() = default;

  int32_t Count() const { return static_cast<int32_t>(Items_.size()); }
  int32_t Capacity() const { return static_cast<int32_t>(Items_.capacity()); }
  // The entry at Index, 0 <= Index < Count (std::out_of_range otherwise).
  TVXLStoreFile& Item(int32_t Index) const { return *Items_.at(static_cast<size_t>(Index)); }

  // Appends StoreFile; the list takes it over.
  void Add(std::unique_ptr<TVXLStoreFile> StoreFile);
  // Frees every entry, from the last to the first.
  void Clear();
  // Clear, then a copy of each of Source's entries.
  void Assign(const TVXLStoreFilesList& Source);
  void SaveToStream(TVXLMemoryStream& Stream) const;
  // Clear, then the count and that many entries. The count is trusted only
  // as far as the remaining bytes can back it (each entry needs at least
  // its kind and its name's length); a negative count reads as 0.
  void LoadFromStream(TVXLMemoryStream& Stream);

 private:
  std::vector<std::unique_ptr<TVXLStoreFile>> Items_;
};

// The interface of a store's manager. Use: Open, then any of the file
// operations, then Close. One file is read or written at a time: BeginReadFile,
// ReadFile repeated, then EndReadFile or CancelReadFile; BeginWriteFile,
// WriteFile repeated, then EndWriteFile or CancelWriteFile.
//
// Every name and mask passed in is checked first: one that is not a plain
// file name raises EVXLException 600 "File manager error (The store file
// name '<name>' is not a plain name)" and the implementation is not called.
class TVXLStoreManager : public TVXLSignedObject {
 public:
  TVXLStoreManager();
  ~TVXLStoreManager() override;

  bool GetOpened() const { return Opened; }
  // The last listing.
  TVXLStoreFilesList& GetFiles() { return *Files; }

  // Acquire and release the store. The base sets and clears Opened; an
  // implementation acquires first and then calls the base, and without Force
  // a nested open only counts down.
  virtual void Open(bool Exclusive);
  virtual void Close(bool Force);

  // Fills Files with the store's files matching Mask (a wildcard pattern),
  // then checks every listed name: a listing, a received one included, never
  // holds a name that is not plain (600, with Files emptied).
  void ListFiles(const std::string& Mask);
  // Opens Name for reading and answers its size.
  int64_t BeginReadFile(const std::string& Name);
  // Appends up to Count further bytes to Stream; answers how many (0 at the end).
  int32_t ReadFile(TVXLMemoryStream& Stream, int32_t Count) { return DoReadFile(Stream, Count); }
  void CancelReadFile() { DoCancelReadFile(); }
  void EndReadFile() { DoEndReadFile(); }
  // Creates or replaces Name for writing.
  void BeginWriteFile(const std::string& Name);
  // Writes Count bytes from Stream's position; answers how many.
  int32_t WriteFile(TVXLMemoryStream& Stream, int32_t Count) { return DoWriteFile(Stream, Count); }
  // Closes the file and deletes what was partly written.
  void CancelWriteFile() { DoCancelWriteFile(); }
  void EndWriteFile() { DoEndWriteFile(); }
  void CopyFile(const std::string& FromName, const std::string& ToName);
  void RenameFile(const std::string& FromName, const std::string& ToName);
  void DeleteFile(const std::string& Name);

  // The one check of names: 600 unless Name is a plain file name.
  static void CheckFileName(const std::string& Name);

 protected:
  // What an implementation does; called only with names that passed the check.
  virtual void DoListFiles(const std::string& Mask) = 0;
  virtual int64_t DoBeginReadFile(const std::string& Name) = 0;
  virtual int32_t DoReadFile(TVXLMemoryStream& Stream, int32_t Count) = 0;
  virtual void DoCancelReadFile() = 0;
  virtual void DoEndReadFile() = 0;
  virtual void DoBeginWriteFile(const std::string& Name) = 0;
  virtual int32_t DoWriteFile(TVXLMemoryStream& Stream, int32_t Count) = 0;
  virtual void DoCancelWriteFile() = 0;
  virtual void DoEndWriteFile() = 0;
  virtual void DoCopyFile(const std::string& FromName, const std::string& ToName) = 0;
  virtual void DoRenameFile(const std::string& FromName, const std::string& ToName) = 0;
  virtual void DoDeleteFile(const std::string& Name) = 0;

  bool Opened = false;
  std::unique_ptr<TVXLStoreFilesList> Files;
};

}  // namespace vxl
