// The configuration and catalog file manager.
//
// The configuration and each database's catalog live in memory as a tree of
// configuration objects and on disk as one file each. A
// TVXLConfigObjectManager keeps one such root object in step with its file
// across sessions and processes: it creates the file when it is missing,
// reads the object from it, reloads it (a merge-load, so objects held
// elsewhere keep their identity) when another writer changed it, writes it
// back after an update, keeps a copy of the previous file, and enciphers
// header and body with the password digest.
//
// File layout (little-endian):
//
//   offset  size     field
//   0       16       SignatureDigest: MD5 of the engine's signature
//   16      4        CharacterSet: 0 (ANSI), the only value accepted
//   20      1        Encrypted
//   21      16       PasswordDigest: MD5 of the encryption password
//   37      4        ChangeCounter: stepped on every header write (after
//                    2147483647 comes 1)
//   41      4        a second counter, kept as read (0 in a new file)
//   45      4        BodySize: bytes of the body, a multiple of 8
//   49      7        zero bytes up to the header size of 56
//   56      BodySize the root object's stream, then zero bytes up to a
//                    multiple of 8
//
// When Encrypted, the 56 header bytes are one Blowfish chain and the body
// another (key: the password digest; cipher-block chaining from a zero IV).
// A wrong password or encryption setting therefore shows as an invalid
// header: error 100.
//
// A missing file is created whole beside its name and then renamed to it,
// so that no reader ever finds it without its header. Rewrites survive a
// crash. Before each rewrite the whole file is copied to
// the backup file (the file name and ".Old") and that copy is made durable.
// Then the first 16 bytes of the file (the signature digest) are overwritten
// with zero bytes and made durable: the mark of a rewrite under way. Then the
// body is written and made durable, and last the new header in three steps,
// each made durable: bytes 16 to 55, bytes 1 to 15, byte 0. Whatever prefix
// of a write reaches the disk, the header then is the old one, the new one,
// or one whose first byte is zero and that is not valid. A session that
// reads such a header (or a valid one whose body would pass the end of the
// file) restores the file from the backup under the object's transaction
// and write locks and tells OnRecovered; it raises 100 instead when the
// backup is missing or not valid, or when the file is not a rewrite of the
// backup's content (another change counter or password). Creating a file
// empties a backup left from an earlier file of the name, so that only a
// rewrite ever leaves the mark beside a valid backup. The restore writes
// in the same order, so it can be cut short and run again. A root that is
// ReadOnly cannot restore and raises 100.
//
// Locks on the root object, through the folder's lock manager: ltRead for
// read brackets (the session's byte; nested brackets take it once),
// ltTransaction for a whole update bracket (one writer at a time), ltWrite
// (the whole read/write region) only while the file is written, so writers
// wait for readers to leave and readers for the write.
//
// Every rewrite of the file first advances the owner's change counter of
// the lock file (vxlchangecounters.h), under ltWrite. A read bracket that
// finds the counter where it was when the header was last read under
// ltRead knows that the file has not changed since: it takes no lock and
// reads nothing. Without a shared mapping of the counters every outermost
// bracket locks and reads the header as before.
//
// One thread uses a manager at a time (the thread running its session's
// request). The file object may be shared with other sessions of the
// process: every seek and transfer runs under the file's lock, which is
// never held while waiting for a lock of the lock manager.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/vxldigest.h"
#include "foundation/vxlfilemgr.h"
#include "foundation/vxllockmgr.h"
#include "foundation/vxlmemstream.h"
#include "model/vxlconfigobject.h"

namespace vxl {

// Offsets of the header fields.
inline constexpr int32_t ConfigHeaderSignatureOffset = 0;
inline constexpr int32_t ConfigHeaderCharacterSetOffset = 16;
inline constexpr int32_t ConfigHeaderEncryptedOffset = 20;
inline constexpr int32_t ConfigHeaderPasswordOffset = 21;
inline constexpr int32_t ConfigHeaderChangeCounterOffset = 37;
inline constexpr int32_t ConfigHeaderSecondCounterOffset = 41;
inline constexpr int32_t ConfigHeaderBodySizeOffset = 45;
inline constexpr int32_t ConfigHeaderFillerOffset = 49;
inline constexpr int32_t ConfigHeaderSize = 56;

// Error 101 of an update of a read-only object.
inline constexpr int32_t ReadOnlyUpdateErrorCode = 101;

// Appended to a file's name for the file its first content is written to
// before it takes the file's name.
inline constexpr const char* NewFileSuffix = ".New";

class TVXLConfigObjectManager {
 public:
  // Called with the managed root object.
  using TObjectEvent = std::function<void(TVXLConfigObject& Sender)>;
  // Called with the managed root object and a sentence for the log.
  using TRecoveryEvent = std::function<void(TVXLConfigObject& Sender, const std::string& Message)>;

  // The header fields as last read or written.
  struct THeader {
    TVXLDigest SignatureDigest;
    int32_t CharacterSet = 0;
    bool Encrypted = false;
    TVXLDigest PasswordDigest;
    int32_t ChangeCounter = 0;
    int32_t SecondCounter = 0;
    int32_t BodySize = 0;
  };

  // ConfigObject is the managed root; FileManager holds its file and its
  // backup; LockManager is the open lock manager of the root's folder. None
  // is owned; all must outlive the manager. The creator sets the file
  // names and callbacks, then calls InitHeader once, before Open.
  TVXLConfigObjectManager(TVXLConfigObject& ConfigObject, TVXLFileManager& FileManager,
                          TVXLLockManager& LockManager);
  TVXLConfigObjectManager(const TVXLConfigObjectManager&) = delete;
  TVXLConfigObjectManager& operator=(const TVXLConfigObjectManager&) = delete;
  // Releases the locks of brackets still open and closes the file (this
  // class's CloseFile). Never raises.
  virtual ~TVXLConfigObjectManager();

  // ---- Operations a subclass supplies or may replace.
  // Refresh: False for a Temporary root. Otherwise reads the header; when
  // its ChangeCounter differs from the one held, reads the body (loading
  // the root again) and answers True.
  virtual bool Refresh();
  // The file's path: here FileName; the session layer's managers prefix
  // their folder and "/".
  virtual std::string GetFileName();
  // The backup's path: here BackupFileName, prefixed likewise there.
  virtual std::string GetBackupFileName();
  // 100 "There is an error in the metadata for the %s %s (%s)" with the
  // root's kind word, its name and "Signature, password, character set
  // (ANSI/Unicode), or version number mismatch".
  [[noreturn]] virtual void RaiseMetadataError();
  // 101 "There was an error updating the %s %s (%s)" with the kind word,
  // the name and "The file is read-only".
  [[noreturn]] virtual void RaiseReadOnlyError();
  // Nothing for a Temporary root. An existing file is opened and read (the
  // root becomes ReadOnly when the file can only be read). A missing one is
  // created under the transaction lock (read instead when another session
  // created it meanwhile), the root written into it before it takes its
  // name (CreateBeside). A failure leaves no open file, no file where there
  // was none, and ChangeCounter 0, so the next Open starts again.
  virtual void OpenFile();
  virtual void CloseFile();
  virtual TVXLDigest GetSignatureDigest() = 0;
  // Whether a header's signature digest is acceptable.
  virtual bool IsValidSignature(const TVXLDigest& Digest) = 0;
  virtual bool GetEncrypted() = 0;
  // The password digest, also the cipher key.
  virtual TVXLDigest GetPasswordDigest() = 0;
  virtual void BeforeInterruptedRewriteCheck() {}
  // Called before the file is rewritten in place: a subclass whose file
  // another mechanism may also write (a replay of older images) brings that
  // up to date first, so the older image can never land over this one.
  virtual void BeforeWriteFile() {}

  // ---- Life cycle.
  // The header fields from the four answers above (CharacterSet 0), and
  // both memory streams keyed with the password digest.
  void InitHeader();
  // The first call opens (OpenFile); later calls only refresh (a read
  // bracket).
  void Open();
  // Closes the file when opened.
  void Close();
  // Unless the root is ReadOnly or Temporary: the backup copy, Close, and
  // the file deleted through the file manager.
  void DeleteFile();

  // ---- Brackets.
  // Read brackets nest; the outermost takes ltRead and, when it took it,
  // refreshes. The root's modified flag is cleared. A failure undoes the
  // bracket (nothing held) and passes on.
  void BeginRead();
  void EndRead();
  // A ReadOnly root raises 101, taking nothing. Otherwise, unless already
  // updating: ltTransaction, Refresh, the modified flag cleared. A failure
  // releases the transaction lock and passes on.
  void BeginUpdate();
  // When the root reports itself modified and is not Temporary: the backup
  // copy, then the rewrite under ltWrite (see the file comment). Then the
  // transaction lock is released. A failure also ends the bracket (nothing
  // held) and sets ChangeCounter to 0, so that the next bracket loads the
  // file again (restoring it first when the rewrite was cut short).
  void EndUpdate();
  // EndUpdate whose rewrite is handed to Write, so that the caller can make
  // it one commit with changes of other files (a database's table files
  // through its commit journal). Write gets the file's name and its whole
  // new content (header and body, enciphered as the file is), or nil when
  // the root is not modified or is Temporary; it is called exactly once
  // while the bracket is held, after the backup copy and under ltWrite, and
  // must write the content completely or raise with the file untouched. A
  // failure ends the bracket exactly as EndUpdate's does.
  using TImageWriter = std::function<void(const std::string& FileName, const TVXLBytes* Image)>;
  void EndUpdate(const TImageWriter& Write);
  // When the root is modified and not Temporary, the file's content
  // replaces the changes in memory; then the transaction lock is released.
  void CancelUpdate();

  // ---- Settings and state.
  void SetFileName(const std::string& Value) { FileName_ = Value; }
  const std::string& FileNameValue() const { return FileName_; }
  void SetBackupFileName(const std::string& Value) { BackupFileName_ = Value; }
  const std::string& BackupFileNameValue() const { return BackupFileName_; }
  void SetOnObjectChanged(TObjectEvent Handler) { OnObjectChanged_ = std::move(Handler); }
  void SetOnBeforeLoad(TObjectEvent Handler) { OnBeforeLoad_ = std::move(Handler); }
  void SetOnBeforeSave(TObjectEvent Handler) { OnBeforeSave_ = std::move(Handler); }
  // Called after an interrupted rewrite was undone from the backup.
  void SetOnRecovered(TRecoveryEvent Handler) { OnRecovered_ = std::move(Handler); }

  TVXLConfigObject& GetConfigObject() const { return ConfigObject_; }
  TVXLFileManager& GetFileManager() const { return FileManager_; }
  TVXLLockManager& GetLockManager() const { return LockManager_; }
  TVXLFileStream* GetFile() const { return File_.get(); }
  const THeader& GetHeader() const { return Header_; }
  int32_t GetChangeCounter() const { return Header_.ChangeCounter; }
  int32_t GetBodySize() const { return Header_.BodySize; }
  bool IsOpened() const { return Opened_; }
  bool IsUpdating() const { return Updating_; }
  int32_t GetReadCount() const { return ReadCount_; }
  // Inside a read bracket that the counter answered without a lock (see
  // BeginRead): True when the file was rewritten since the bracket began,
  // so that the definitions it reads may be older than the file and than
  // the files of the objects they describe (another process's ALTER TABLE
  // committed the new definition and the table's new files together). The
  // outermost bracket may end and begin again: it then reads the new
  // definitions.
  bool ReadMayBeStale() const { return ReadCount_ > 0 && !ReadLocked_ && !CounterUnchanged(); }
  // Headers read from the file so far (tests count them).
  int64_t HeaderReads = 0;

 protected:
  // Reads and checks the header (see the file comment); an interrupted
  // rewrite is restored from the backup first.
  void ReadHeader();
  // Reads BodySize bytes from offset 56, deciphers them and loads the root.
  void ReadBody();
  // The rewrite: the mark, the body, the header, each made durable. The
  // caller holds ltWrite.
  void WriteFile();
  // The first content of the missing file Name: written whole and made
  // durable beside it (Name and NewFileSuffix), then renamed to Name, so
  // that a creation that fails (a full disk) or is cut short never leaves a
  // file that cannot be read: either none or a whole one. The caller holds
  // ltWrite; File_ is not opened here.
  void CreateBeside(const std::string& Name);
  // The copy of the whole file into the backup, made durable; nothing for
  // a file manager in memory or an empty file.
  void MakeBackupCopy();
  void LoadObject();
  void SaveObject();

 private:
  enum class THeaderState { Valid, Interrupted };

  // The first 56 bytes of Stream into Raw; False for a shorter file.
  bool ReadRawHeader(TVXLFileStream& Stream, TVXLBytes& Raw, int64_t& FileSize);
  // Deciphers Raw (when Encrypted) and reads its fields into Header; True
  // when they are valid here: signature, encryption, password, character
  // set, and a BodySize that is not negative and a multiple of 8.
  bool DecodeHeader(const TVXLBytes& Raw, THeader& Header);
  // Reads and checks the header of Stream into Header (its raw bytes stay in
  // RawHeader_). Interrupted for a header that a rewrite left (the first
  // byte zero and the header not valid) and for a body beyond the file's
  // end. Raises 100 for a file shorter than a header and any other invalid
  // header, before anything else is allocated.
  THeaderState ReadHeaderOf(TVXLFileStream& Stream, THeader& Header);
  // Raw is the header of a rewrite of Previous that was cut after its
  // header's tail was written: this password and the next change counter.
  bool IsRewriteOf(const TVXLBytes& Raw, const THeader& Previous);
  // Holding ltTransaction and ltWrite (taken here), restores the file from
  // its backup when it is still interrupted.
  void RecoverInterruptedRewrite();
  void RestoreFromBackup();
  // A backup left by a file that no longer exists is emptied before the
  // file is created again, so that a creation cut short is never taken for
  // a rewrite of it.
  void DiscardStaleBackup();
  // The header fields into HeaderStream_, enciphered when Encrypted.
  void EncodeHeader();
  // The root saved and encoded as the file's next content, header and body:
  // Header_ takes the body's size and the next change counter.
  TVXLBytes EncodeNextImage();
  void ReadExactly(TVXLFileStream& Stream, int64_t Offset, TVXLBytes& Buffer, int32_t Count);
  void WriteExactly(TVXLFileStream& Stream, int64_t Offset, const TVXLBytes& Buffer, int32_t From, int32_t Count);
  // Holding File_'s lock: the 16 zero bytes of the mark, made durable.
  void WriteMark();
  // Holding File_'s lock: Header over the mark, bytes 16 to 55, then 1 to
  // 15, then 0, each made durable.
  void WriteHeaderLast(const TVXLBytes& Header);
  [[noreturn]] void RaiseNoFile();
  void ReleaseBracketsQuietly();
  // The owner's change counter, when the lock manager maps the counters and
  // the root is kept in a file; nullptr otherwise.
  const TVXLChangeCounters* Counters() const;
  // The file has not been rewritten since its header was last read under
  // ltRead (or written by this manager).
  bool CounterUnchanged() const;
  // Before the file changes (ltWrite held): advances the owner's counter,
  // and keeps the check valid when no other rewrite came in between.
  void AnnounceRewrite();
  // The next bracket reads the header again.
  void ForgetHeader() {
    Header_.ChangeCounter = 0;
    CounterChecked_ = false;
  }

  TVXLConfigObject& ConfigObject_;
  TVXLFileManager& FileManager_;
  TVXLLockManager& LockManager_;
  std::string FileName_;
  std::unique_ptr<TVXLFileStream> File_;
  std::string BackupFileName_;
  TVXLMemoryStream HeaderStream_;
  TVXLBytes RawHeader_;
  TVXLMemoryStream BodyStream_;
  THeader Header_;
  bool Opened_ = false;
  int32_t ReadCount_ = 0;
  // The outermost read bracket took ltRead (one that the counter answered
  // took none).
  bool ReadLocked_ = false;
  bool Updating_ = false;
  bool CounterChecked_ = false;
  uint64_t CheckedCounter_ = 0;
  TObjectEvent OnObjectChanged_;
  TObjectEvent OnBeforeLoad_;
  TObjectEvent OnBeforeSave_;
  TRecoveryEvent OnRecovered_;
};

}  // namespace vxl
