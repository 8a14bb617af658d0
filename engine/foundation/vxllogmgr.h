// The log: one circular file of fixed-size records per configuration folder.
//
// Every session and process that uses a configuration appends its events
// (logins, connections, backups, job runs, module failures, ...) to the
// same log file and reads them back, oldest first. The file is a 4-byte
// header and a ring of 512-byte records:
//
//   offset                 size  field
//   0                      4     NextRecord: 32-bit, the record slot (from 1)
//                                the next append writes
//   4 + (n - 1) x 512      512   record n, n = 1, 2, ...
//
// An empty file has no header yet (NextRecord 1). Once the file would grow
// beyond its maximum size the next append cuts it after the slot before
// NextRecord and starts again at slot 1, so NextRecord is then the oldest
// record and the slots before it are the newest.
//
// A record is a TVXLLogEvent in the stream encoding (little-endian, strings
// with a 4-byte length prefix), padded with zero bytes to 512. Its texts are
// cut to their maximum lengths, and the Description further, so that the
// whole record fits its slot.
//
// Appending holds the log object's transaction lock for the whole write and
// its write lock (the exclusive read/write region) while the record and the
// header are written; readers hold the read lock (their byte of that
// region). A manager is used by one thread at a time (its session's).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/vxlfilemgr.h"
#include "foundation/vxllockable.h"
#include "foundation/vxllockmgr.h"
#include "foundation/vxlmemstream.h"
#include "foundation/vxltype.h"

namespace vxl {

// ---- Request codes ----

// The operations of the client/server protocol; the same numbers name the
// operation of a log record.
enum TVXLRequestCode : int32_t {
  rcNone = 0,
  rcOpenSession = 1,
  rcConnectSession = 2,
  rcLoginToSession = 3,
  rcLogoutFromSession = 4,
  rcReconnectSession = 5,
  rcDisconnectSession = 6,
  rcCloseSession = 7,
  rcCreateDatabase = 30,
  rcAlterDatabase = 31,
  rcDropDatabase = 32,
  rcOpenDatabase = 33,
  rcCloseDatabase = 34,
  rcCreateStore = 35,
  rcAlterStore = 36,
  rcDropStore = 37,
  rcOpenStore = 38,
  rcCloseStore = 39,
  rcStartTransaction = 40,
  rcCommitTransaction = 41,
  rcRollbackTransaction = 42,
  rcBackupDatabase = 51,
  rcSetBackupsStore = 52,
  rcRestoreDatabase = 53,
  rcMigrateDatabase = 54,
  rcPublishDatabase = 55,
  rcUnpublishDatabase = 56,
  rcSaveDatabaseUpdates = 57,
  rcSetUpdatesStore = 58,
  rcLoadDatabaseUpdates = 59,
  rcCreateUser = 60,
  rcAlterUser = 61,
  rcDropUser = 62,
  rcCreateRole = 70,
  rcAlterRole = 71,
  rcDropRole = 72,
  rcGrantPrivileges = 80,
  rcRevokePrivileges = 81,
  rcGrantRoles = 82,
  rcRevokeRoles = 83,
  rcCreateJob = 90,
  rcAlterJob = 91,
  rcDropJob = 92,
  rcExecuteJob = 93,
  rcJobExecutionStart = 94,
  rcJobExecutionEnd = 95,
  rcCreateTextFilter = 100,
  rcAlterTextFilter = 101,
  rcDropTextFilter = 102,
  rcCreateWordGenerator = 110,
  rcAlterWordGenerator = 111,
  rcDropWordGenerator = 112,
  rcCreateMigrator = 113,
  rcAlterMigrator = 114,
  rcDropMigrator = 115,
  rcCreateTable = 120,
  rcAlterTable = 121,
  rcDropTable = 122,
  rcOpenTable = 123,
  rcRepairTable = 124,
  rcOptimizeTable = 125,
  rcImportTableFromFile = 126,
  rcExportTableToFile = 127,
  rcCreateView = 130,
  rcAlterView = 131,
  rcDropView = 132,
  rcOpenView = 133,
  rcCreateIndex = 140,
  rcAlterIndex = 141,
  rcDropIndex = 142,
  rcCreateTrigger = 150,
  rcAlterTrigger = 151,
  rcDropTrigger = 152,
  rcExecuteTrigger = 153,
  rcCreateFunction = 160,
  rcAlterFunction = 161,
  rcDropFunction = 162,
  rcCreateProcedure = 170,
  rcAlterProcedure = 171,
  rcDropProcedure = 172,
  rcRefreshCursor = 180,
  rcFlushCursor = 181,
  rcCopyCursor = 182,
  rcEmptyCursor = 183,
  rcFreeCursor = 184,
  rcReadBLOB = 190,
  rcWriteBLOB = 191,
  rcSetActiveIndex = 200,
  rcFirstRow = 210,
  rcLastRow = 211,
  rcNextRow = 212,
  rcPriorRow = 213,
  rcSetToSequenceNumber = 214,
  rcSetToRowNumber = 215,
  rcSetToRowValues = 216,
  rcSetToRowBookmark = 217,
  rcLocateRow = 218,
  rcFindRowByKey = 219,
  rcSetRange = 220,
  rcCancelRange = 221,
  rcCreateFilter = 222,
  rcDropFilter = 223,
  rcActivateFilter = 224,
  rcDeactivateFilter = 225,
  rcSetSequenceRange = 226,
  rcCancelSequenceRange = 227,
  rcLockRow = 230,
  rcUnlockRow = 231,
  rcUnlockAllRows = 232,
  rcInitializeRow = 233,
  rcGetCurrentRow = 234,
  rcInsertRow = 235,
  rcUpdateRow = 236,
  rcDeleteRow = 237,
  rcCancelRow = 238,
  rcLoadFromStream = 240,
  rcSaveToStream = 241,
  rcPrepareStatement = 250,
  rcExecuteStatement = 251,
  rcFreeStatement = 252,
  rcPrepareProcedure = 260,
  rcExecuteProcedure = 261,
  rcFreeProcedure = 262,
  rcGetServerName = 300,
  rcGetServerDescription = 301,
  rcGetServerDateTime = 303,
  rcGetServerUTCDateTime = 304,
  rcPrepareScript = 360,
  rcExecuteScript = 361,
  rcFreeScript = 362,
  rcDebugScript = 363,
  rcGetScriptCursor = 364,
  rcSetScriptBreakpoint = 365,
  rcScriptBreakpoint = 366,
  rcRemoveScriptBreakpoint = 367,
  rcPauseScript = 368,
  rcStepOverScript = 369,
  rcStepIntoScript = 370,
  rcResumeScript = 371,
  rcStopScript = 372,
  rcGetScriptVariableNames = 373,
  rcGetScriptVariableData = 374,
  rcSetFilesStore = 400,
  rcListStoreFiles = 401,
  rcBeginReadingFileFromStore = 402,
  rcReadFileFromStore = 403,
  rcCancelReadingFileFromStore = 404,
  rcEndReadingFileFromStore = 405,
  rcBeginWritingFileToStore = 406,
  rcWriteFileToStore = 407,
  rcCancelWritingFileToStore = 408,
  rcEndWritingFileToStore = 409,
  rcCopyFileInStore = 410,
  rcRenameFileInStore = 411,
  rcDeleteFileInStore = 412,
  rcPingServer = 800,
  rcLoginCallbackResponse = 9998,
  rcGeneralCallbackResponse = 9999,
};

// The display name of Code ("Ping Server" for 800) into Name; for a code
// that is not a request code Name is left as it was. True when Code is one.
bool GetRequestCodeName(int32_t Code, std::string& Name);

// ---- Log records ----

enum TVXLLogCategory : int32_t {
  lcInformation = 0,
  lcWarning = 1,
  lcError = 2,
};

inline constexpr int32_t LogHeaderSize = 4;
inline constexpr int32_t LogRecordSize = 512;
// Records read from the file at once.
inline constexpr int32_t LogReadBlockRecords = 63;
inline constexpr int32_t MinLogFileSize = 262144;
inline constexpr int32_t DefaultMaxLogFileSize = 1048576;

// One log record. Its stream form, from the record's first byte:
//   Category int32, Function int32, ErrorCode int32, Description string
//   (<= 300), LogTimeStamp int64 (milliseconds, the calendar's timestamp),
//   Version int64 (fixed point scaled by 10,000), Build int32, ProductType
//   string (<= 10), User string (<= 30), Process string (<= 30), ThreadID
//   int32, SessionID int32, SessionName string (<= 30), SessionDescription
//   string (<= 60), IPAddress string (<= 16), Encrypted byte;
// then zero bytes up to 512.
class TVXLLogEvent {
 public:
  static constexpr int32_t MaxDescription = 300;
  static constexpr int32_t MaxProductType = 10;
  static constexpr int32_t MaxUser = 30;
  static constexpr int32_t MaxProcess = 30;
  static constexpr int32_t MaxSessionName = 30;
  static constexpr int32_t MaxSessionDescription = 60;
  static constexpr int32_t MaxIPAddress = 16;

  // "Information", "Warning", "Error"; empty for another Category.
  std::string GetCategoryName() const;
  // GetRequestCodeName of Function; empty for an unknown code.
  std::string GetFunctionName() const;

  // Writes the record at Stream's position: the fields with every text cut
  // to its maximum and the Description cut further when the record would
  // pass 512 bytes (with every other text at its maximum it keeps 267), then
  // zero bytes, so that exactly 512 bytes are written and the position ends
  // 512 bytes on.
  void SaveToStream(TVXLMemoryStream& Stream) const;
  // Reads a record at Stream's position, only from the 512 bytes of its slot
  // (fewer when the content ends sooner): a field that passes the slot's end
  // is cut (texts) or reads as zero, never from the next record. The
  // position moves 512 bytes on (at most to the end of the content).
  void LoadFromStream(TVXLMemoryStream& Stream);

  int32_t Category = lcInformation;
  int32_t Function = rcNone;
  int32_t ErrorCode = 0;
  std::string Description;
  int64_t LogTimeStamp = 0;
  Decimal Version = 0;
  int32_t Build = 0;
  std::string ProductType;
  std::string User;
  std::string Process;
  int32_t ThreadID = 0;
  int32_t SessionID = 0;
  std::string SessionName;
  std::string SessionDescription;
  std::string IPAddress;
  bool Encrypted = false;
};

// ---- The log manager ----

// What the engine settings decide about the log.
struct TVXLLogSettings {
  // The log file's name (the configuration's name and the log extension).
  std::string LogFileName = "VXLConfig.VXLLog";
  // Bytes; values below MinLogFileSize count as MinLogFileSize.
  int32_t MaxLogFileSize = DefaultMaxLogFileSize;
  // Bit n set: category n is written to the log.
  uint32_t LogCategories = 0x7;
};

class TVXLLogManager {
 public:
  // Called with the log object after every append, and when Refresh sees
  // that another session appended.
  using TLogChanged = std::function<void(TVXLLockableObject& Sender)>;

  // Owner is the log object (its regions lie in the configuration's lock
  // file), LockManager the configuration's, which must be open while the
  // log is used. None of the three is owned; all must outlive the manager.
  TVXLLogManager(TVXLLockableObject& Owner, TVXLLockManager& LockManager, TVXLFileManager& FileManager,
                 const TVXLLogSettings& Settings = TVXLLogSettings());
  TVXLLogManager(const TVXLLogManager&) = delete;
  TVXLLogManager& operator=(const TVXLLogManager&) = delete;
  // Close (this class's CloseLogFile).
  virtual ~TVXLLogManager();

  // ---- Operations a subclass may replace.
  // The log file's path: here the bare LogFileName; the session layer's
  // manager gives the configuration folder, "/" and LogFileName.
  virtual std::string GetLogFileName();
  // Error 101 "There was an error updating the %s %s (%s)" with the Owner's
  // kind word, its name and "The file is read-only".
  [[noreturn]] virtual void RaiseReadOnlyError();
  // Opens the log file, or creates it when missing (under the log's
  // transaction lock, so that two sessions do not both create it and empty
  // what the other wrote). The Owner becomes read-only when the existing
  // file can only be read. Errors of the file layer (600) and of the lock
  // (300) pass on.
  virtual void OpenLogFile();
  virtual void CloseLogFile();

  // ---- Life cycle.
  void Open();
  void Close();
  bool IsOpened() const { return Opened_; }

  // ---- Writing.
  // Appends Event as one record (see the file comment). A read-only Owner
  // raises 101 before any lock is taken; lock failures raise 300 and file
  // failures pass on, each leaving no lock behind.
  void WriteLogEvent(const TVXLLogEvent& Event);
  // The settings' categories include Category.
  bool IsCategoryLogged(int32_t Category) const;

  // ---- Reading, oldest record first.
  // Read brackets nest; the outermost takes the read lock and loads the
  // header. A failure undoes the bracket and passes on.
  void BeginRead();
  void EndRead();
  // The oldest record into Event; False for an empty log.
  bool FindFirstLogEvent(TVXLLogEvent& Event);
  // The next record into Event; False after the newest. Records are read in
  // blocks of up to 63; a torn record at the end of the file (one that was
  // never written whole) is not returned.
  bool FindNextLogEvent(TVXLLogEvent& Event);
  // Loads the header; True (and OnLog) when NextRecord changed.
  bool Refresh();

  // ---- Settings and state.
  void SetLogFileName(const std::string& Name) { Settings_.LogFileName = Name; }
  const std::string& GetLogFileNameSetting() const { return Settings_.LogFileName; }
  // Values below MinLogFileSize store MinLogFileSize.
  void SetMaxLogFileSize(int32_t Value);
  int32_t GetMaxLogFileSize() const { return Settings_.MaxLogFileSize; }
  void SetLogCategories(uint32_t Value) { Settings_.LogCategories = Value; }
  void SetOnLog(TLogChanged Handler) { OnLog_ = std::move(Handler); }
  int32_t GetNextRecord() const { return NextRecord_; }
  int32_t GetReadCount() const { return ReadCount_; }
  TVXLLockableObject& GetOwner() const { return Owner_; }
  TVXLFileStream* GetLogFile() const { return LogFile_.get(); }

 protected:
  void BeginWrite();
  void EndWrite();
  void CancelWrite();
  // NextRecord from the header. A value below 1 or beyond the records the
  // file holds + 1 (a damaged header) is taken as 1. An empty file changes
  // nothing.
  void LoadHeader();
  void SaveHeader();
  // Writes the record buffer at NextRecord (wrapping first when the file
  // would pass its maximum) and advances NextRecord.
  void AppendRecord();
  // The next block of whole records into the read buffer; see the .cpp.
  bool ReadNextBlock();
  void DoLog();

 private:
  void OpenExistingFile(const std::string& Name);
  [[noreturn]] void RaiseWriteError();

  TVXLLockableObject& Owner_;
  TVXLLockManager& LockManager_;
  TVXLFileManager& FileManager_;
  TVXLLogSettings Settings_;
  std::unique_ptr<TVXLFileStream> LogFile_;
  int32_t NextRecord_ = 1;
  int32_t ReadRecord_ = 1;
  bool Wrapped_ = false;
  TVXLMemoryStream HeaderBuffer_;
  TVXLMemoryStream ReadBuffer_;
  TVXLMemoryStream RecordBuffer_;
  bool Opened_ = false;
  bool Writing_ = false;
  int32_t ReadCount_ = 0;
  TLogChanged OnLog_;
};

}  // namespace vxl
