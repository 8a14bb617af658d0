/*
 * Keeps an event log as a ring of fixed-size records in one file, whose header stores the number
 * of the next slot to write. Each write runs under the Owner's ltTransaction lock: the header is
 * loaded, one record goes to the next slot and the header is stored again, so sessions sharing the
 * file continue from each other's position. When a further record would pass the size limit, the
 * writing returns to slot 1. Reading is bracketed by BeginRead and EndRead and goes from the
 * oldest record to the newest, a block at a time. NextRecord_ is the state both sides share, and
 * it is only as fresh as the last LoadHeader, so a bracket has to be opened before the records are
 * searched.
 */
#include "foundation/vxllogmgr.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
#include <string_view>

#include "foundation/vxlerror.h"

namespace vxl {

// ---- Request codes ----

namespace {

// GetRequestCodeName searches the table of these by halving, so a new entry has to stand at its
// place by Code; out of order, it or its neighbours may not be found.
struct TRequestCodeName {
  int32_t Code;
  const char* Name;
};

// In ascending order of code.
constexpr TRequestCodeName RequestCodeNames[] = {
    {0, "None"},
    {1, "Open Session"},
    {2, "Connect Session"},
    {3, "Login to Session"},
    {4, "Logout from Session"},
    {5, "Reconnect Session"},
    {6, "Disconnect Session"},
    {7, "Close Session"},
    {30, "Create Database"},
    {31, "Alter Database"},
    {32, "Drop Database"},
    {33, "Open Database"},
    {34, "Close Database"},
    {35, "Create Store"},
    {36, "Alter Store"},
    {37, "Drop Store"},
    {38, "Open Store"},
    {39, "Close Store"},
    {40, "Start Transaction"},
    {41, "Commit Transaction"},
    {42, "Rollback Transaction"},
    {51, "Backup Database"},
    {52, "Set Backups Store"},
    {53, "Restore Database"},
    {54, "Migrate Database"},
    {55, "Publish Database"},
    {56, "Unpublish Database"},
    {57, "Save Database Updates"},
    {58, "Set Updates Store"},
    {59, "Load Database Updates"},
    {60, "Create User"},
    {61, "Alter User"},
    {62, "Drop User"},
    {70, "Create Role"},
    {71, "Alter Role"},
    {72, "Drop Role"},
    {80, "Grant Privilege(s)"},
    {81, "Revoke Privilege(s)"},
    {82, "Grant Role(s)"},
    {83, "Revoke Role(s)"},
    {90, "Create Job"},
    {91, "Alter Job"},
    {92, "Drop Job"},
    {93, "Execute Job"},
    {94, "Job Execution Start"},
    {95, "Job Execution End"},
    {100, "Create Text Filter"},
    {101, "Alter Text Filter"},
    {102, "Drop Text Filter"},
    {110, "Create Word Generator"},
    {111, "Alter Word Generator"},
    {112, "Drop Word Generator"},
    {113, "Create Migrator"},
    {114, "Alter Migrator"},
    {115, "Drop Migrator"},
    {120, "Create Table"},
    {121, "Alter Table"},
    {122, "Drop Table"},
    {123, "Open Table"},
    {124, "Repair Table"},
    {125, "Optimize Table"},
    {126, "Import Table from File"},
    {127, "Export Table to File"},
    {130, "Create View"},
    {131, "Alter View"},
    {132, "Drop View"},
    {133, "Open View"},
    {140, "Create Index"},
    {141, "Alter Index"},
    {142, "Drop Index"},
    {150, "Create Trigger"},
    {151, "Alter Trigger"},
    {152, "Drop Trigger"},
    {153, "Execute Trigger"},
    {160, "Create Function"},
    {161, "Alter Function"},
    {162, "Drop Function"},
    {170, "Create Procedure"},
    {171, "Alter Procedure"},
    {172, "Drop Procedure"},
    {180, "Refresh Cursor"},
    {181, "Flush Cursor"},
    {182, "Copy Cursor"},
    {183, "Empty Cursor"},
    {184, "Free Cursor"},
    {190, "Read BLOB"},
    {191, "Write BLOB"},
    {200, "Set Active Index"},
    {210, "First Row"},
    {211, "Last Row"},
    {212, "Next Row"},
    {213, "Prior Row"},
    {214, "Set to Sequence #"},
    {215, "Set to Row #"},
    {216, "Set to Row Values"},
    {217, "Set to Row Bookmark"},
    {218, "Locate Row"},
    {219, "Find Row by Key"},
    {220, "Set Range"},
    {221, "Cancel Range"},
    {222, "Create Filter"},
    {223, "Drop Filter"},
    {224, "Activate Filter"},
    {225, "Deactivate Filter"},
    {226, "Set Sequence Range"},
    {227, "Cancel Sequence Range"},
    {230, "Lock Row"},
    {231, "Unlock Row"},
    {232, "Unlock All Rows"},
    {233, "Initialize Row"},
    {234, "Get Current Row"},
    {235, "Insert Row"},
    {236, "Update Row"},
    {237, "Delete Row"},
    {238, "Cancel Row"},
    {240, "Load From Stream"},
    {241, "Save To Stream"},
    {250, "Prepare Statement"},
    {251, "Execute Statement"},
    {252, "Free Statement"},
    {260, "Prepare Procedure"},
    {261, "Execute Procedure"},
    {262, "Free Procedure"},
    {300, "Get Server Name"},
    {301, "Get Server Description"},
    {303, "Get Server Date/Time"},
    {304, "Get Server UTC Date/Time"},
    {360, "Prepare Script"},
    {361, "Execute Script"},
    {362, "Free Script"},
    {363, "Debug Script"},
    {364, "Get Script Cursor"},
    {365, "Set Script Breakpoint"},
    {366, "Script Breakpoint"},
    {367, "Remove Script Breakpoint"},
    {368, "Pause Script"},
    {369, "Step Over Script"},
    {370, "Step Into Script"},
    {371, "Resume Script"},
    {372, "Stop Script"},
    {373, "Get Script Variable Names"},
    {374, "Get Script Variable Data"},
    {400, "Set Files Store"},
    {401, "List Store Files"},
    {402, "Begin Reading File from Store"},
    {403, "Read File from Store"},
    {404, "Cancel Reading File from Store"},
    {405, "End Reading File from Store"},
    {406, "Begin Writing File to Store"},
    {407, "Write File to Store"},
    {408, "Cancel Writing File to Store"},
    {409, "End Writing File to Store"},
    {410, "Copy File in Store"},
    {411, "Rename File in Store"},
    {412, "Delete File in Store"},
    {800, "Ping Server"},
    {9998, "Login Callback Response"},
    {9999, "General Callback Response"},
};

}  // namespace

// Finds the first entry whose code is not below Code and accepts it only when the codes are equal.
// Code 43, for example, lands on entry 51 and gives False, and 10000 runs to the end of the table.
// Name is left untouched when False is returned.
bool GetRequestCodeName(int32_t Code, std::string& Name) {
  const auto* End = std::end(RequestCodeNames);
  const auto* It = std::lower_bound(std::begin(RequestCodeNames), End, Code,
                                    [](const TRequestCodeName& Entry, int32_t Value) { return Entry.Code < Value; });
  if (It == End || It->Code != Code) return false;
  Name = It->Name;
  return true;
}

// ---- TVXLLogEvent ----

namespace {

// The bytes of a record besides its texts: nine fixed-width fields (41
// bytes) and seven length prefixes (28 bytes).
constexpr int32_t FixedRecordBytes = 4 + 4 + 4 + 4 /* Description prefix */ + 8 + 8 + 4 + 4 /* ProductType */ +
                                     4 /* User */ + 4 /* Process */ + 4 + 4 + 4 /* SessionName */ +
                                     4 /* SessionDescription */ + 4 /* IPAddress */ + 1;
// SaveToStream works out the room for the Description from this sum. A field added to the record
// has to be counted here, written there and read at the same place in LoadFromStream.
static_assert(FixedRecordBytes == 69);

// The length in bytes, cut to Max. The smaller value is taken as size_t before the cast, so a text
// longer than an int32_t can count does not turn into a negative length. Max must not be negative.
int32_t Clipped(const std::string& Text, int32_t Max) {
  return static_cast<int32_t>(std::min<size_t>(Text.size(), static_cast<size_t>(Max)));
}

// The first Length bytes of Text with their prefix.
void WriteText(TVXLMemoryStream& Stream, const std::string& Text, int32_t Length) {
  Stream.WriteString(std::string_view(Text).substr(0, static_cast<size_t>(Length)));
}

// Reads fields from the bytes of one record slot with the rules of the
// memory stream's readers: a fixed-width field with too few bytes left reads
// as zero and consumes nothing; a text is cut to the bytes that remain.
class TSlotReader {
 public:
  // Data is not copied and must outlive the reader. Pos_ moves only by bytes known to be there, so
  // Size_ - Pos_ never falls below zero.
  TSlotReader(const uint8_t* Data, int32_t Size) : Data_(Data), Size_(Size) {}

  template <typename T>
  T Fixed() {
    T Value{};
    // The bytes are copied rather than read through a pointer cast, because the texts before a
    // field have varying lengths and leave it at an unaligned position.
    if (Size_ - Pos_ >= static_cast<int32_t>(sizeof(T))) {
      std::memcpy(&Value, Data_ + Pos_, sizeof(T));
      Pos_ += static_cast<int32_t>(sizeof(T));
    }
    return Value;
  }
  void Text(std::string& Value) {
    const int32_t Prefix = Fixed<int32_t>();
    // A damaged prefix can neither go backwards nor leave the slot: with 6 bytes left after it, a
    // prefix of 500 gives 6 bytes and one of -1 gives an empty text.
    const int32_t N = std::clamp(Prefix, 0, Size_ - Pos_);
    Value.assign(reinterpret_cast<const char*>(Data_ + Pos_), static_cast<size_t>(N));
    Pos_ += N;
  }

 private:
  const uint8_t* Data_;
  int32_t Size_;
  int32_t Pos_ = 0;
};

}  // namespace

// A category loaded from a file can be any number, so one outside the three known gives an empty
// name rather than an error.
std::string TVXLLogEvent::GetCategoryName() const {
  switch (Category) {
    case lcInformation: return "Information";
    case lcWarning: return "Warning";
    case lcError: return "Error";
    default: return std::string();
  }
}

// The result of the search can be ignored: Name starts empty and stays so for an unknown code.
std::string TVXLLogEvent::GetFunctionName() const {
  std::string Name;
  GetRequestCodeName(Function, Name);
  return Name;
}

// Writes exactly LogRecordSize bytes from the stream's current position, whatever the texts hold,
// because RecordOffset finds a record by its number alone. Texts over their limits are cut by
// bytes, and the event itself is not changed.
void TVXLLogEvent::SaveToStream(TVXLMemoryStream& Stream) const {
  static constexpr uint8_t Zeros[LogRecordSize] = {};
  const int64_t Start = Stream.GetPosition();
  const int32_t ProductTypeLength = Clipped(ProductType, MaxProductType);
  const int32_t UserLength = Clipped(User, MaxUser);
  const int32_t ProcessLength = Clipped(Process, MaxProcess);
  const int32_t SessionNameLength = Clipped(SessionName, MaxSessionName);
  const int32_t SessionDescriptionLength = Clipped(SessionDescription, MaxSessionDescription);
  const int32_t IPAddressLength = Clipped(IPAddress, MaxIPAddress);
  // The other texts take at most 176 bytes, so the Description alone can
  // always make room: the record never passes its slot.
  const int32_t Room = LogRecordSize - FixedRecordBytes - ProductTypeLength - UserLength - ProcessLength -
                       SessionNameLength - SessionDescriptionLength - IPAddressLength;
  // With the other texts at their limits, 69 + 176 = 245 bytes are spoken for and the Description
  // gets at most LogRecordSize - 245. Shorter texts leave it more, up to MaxDescription.
  const int32_t DescriptionLength = std::min(Clipped(Description, MaxDescription), Room);

  Stream.WriteInt32(Category);
  Stream.WriteInt32(Function);
  Stream.WriteInt32(ErrorCode);
  WriteText(Stream, Description, DescriptionLength);
  Stream.WriteInt64(LogTimeStamp);
  Stream.WriteCurrency(Version);
  Stream.WriteInt32(Build);
  WriteText(Stream, ProductType, ProductTypeLength);
  WriteText(Stream, User, UserLength);
  WriteText(Stream, Process, ProcessLength);
  Stream.WriteInt32(ThreadID);
  Stream.WriteInt32(SessionID);
  WriteText(Stream, SessionName, SessionNameLength);
  WriteText(Stream, SessionDescription, SessionDescriptionLength);
  WriteText(Stream, IPAddress, IPAddressLength);
  Stream.WriteBoolean(Encrypted);
  // Zero filler: never what an earlier record left in a reused buffer.
  const int64_t Used = Stream.GetPosition() - Start;
  Stream.WriteRaw(Zeros, static_cast<int32_t>(LogRecordSize - Used));
}

// Reads the fields in the order SaveToStream writes them. The reader sees this one slot only, so a
// wrong length in a record spoils the rest of that record but takes nothing from the next one.
void TVXLLogEvent::LoadFromStream(TVXLMemoryStream& Stream) {
  const int64_t Start = Stream.GetPosition();
  const int64_t Available = std::clamp<int64_t>(Stream.GetSize() - Start, 0, LogRecordSize);
  // With nothing available, Start may lie beyond the buffer, so the pointer stays at its
  // beginning; the reader then has size 0 and every field comes out zero or empty.
  TSlotReader Reader(Stream.GetBuffer().data() + (Available > 0 ? Start : 0), static_cast<int32_t>(Available));
  Category = Reader.Fixed<int32_t>();
  Function = Reader.Fixed<int32_t>();
  ErrorCode = Reader.Fixed<int32_t>();
  Reader.Text(Description);
  LogTimeStamp = Reader.Fixed<int64_t>();
  Version = Reader.Fixed<int64_t>();
  Build = Reader.Fixed<int32_t>();
  Reader.Text(ProductType);
  Reader.Text(User);
  Reader.Text(Process);
  ThreadID = Reader.Fixed<int32_t>();
  SessionID = Reader.Fixed<int32_t>();
  Reader.Text(SessionName);
  Reader.Text(SessionDescription);
  Reader.Text(IPAddress);
  Encrypted = Reader.Fixed<uint8_t>() != 0;
  // The position moves on by a whole slot however many bytes the fields used. FindNextLogEvent
  // relies on this to meet the next record, and to see the end of the block.
  Stream.SetPosition(Start + LogRecordSize);
}

// ---- TVXLLogManager ----

namespace {

// Holds a file stream's lock (seek and transfer belong together).
class TStreamLock {
 public:
  explicit TStreamLock(TVXLFileStream& Stream) : Stream_(Stream) { Stream_.Lock(); }
  TStreamLock(const TStreamLock&) = delete;
  TStreamLock& operator=(const TStreamLock&) = delete;
  ~TStreamLock() { Stream_.Unlock(); }

 private:
  TVXLFileStream& Stream_;
};

constexpr int32_t ReadBlockBytes = LogReadBlockRecords * LogRecordSize;

// Records count from 1: record 1 starts right after the header and record 3 two record sizes
// later. RecordOffset(Record + 1) is therefore also the end of Record. The arithmetic is done in
// 64 bits.
int64_t RecordOffset(int64_t Record) { return LogHeaderSize + (Record - 1) * LogRecordSize; }

}  // namespace

TVXLLogManager::TVXLLogManager(TVXLLockableObject& Owner, TVXLLockManager& LockManager, TVXLFileManager& FileManager,
                               const TVXLLogSettings& Settings)
    : Owner_(Owner), LockManager_(LockManager), FileManager_(FileManager), Settings_(Settings) {
  // Settings_ already holds the size as given; this call raises it to MinLogFileSize when it is
  // smaller.
  SetMaxLogFileSize(Settings.MaxLogFileSize);
  // The buffers take their full storage once.
  HeaderBuffer_.SetSize(LogHeaderSize);
  ReadBuffer_.SetSize(ReadBlockBytes);
  // An empty buffer counts as used up, which makes FindNextLogEvent fetch a block before it takes
  // a record.
  ReadBuffer_.SetSize(0);
  RecordBuffer_.SetSize(LogRecordSize);
}

TVXLLogManager::~TVXLLogManager() {
  // An exception that left a destructor would end the process.
  try {
    Close();
  } catch (const std::exception&) {
    // Freeing the stream reports nothing; nothing to be done here.
  }
}

std::string TVXLLogManager::GetLogFileName() { return Settings_.LogFileName; }

void TVXLLogManager::RaiseReadOnlyError() {
  RaiseVXLError(101, "There was an error updating the %s %s (%s)",
                {Owner_.GetLockObjectKind(), Owner_.GetLockObjectName(), "The file is read-only"});
}

// A file that can only be read makes the Owner read-only as well, and BeginWrite then refuses with
// error 101 before it takes a lock. An Owner that is read-only already stays so even when the file
// could be written.
void TVXLLogManager::OpenExistingFile(const std::string& Name) {
  LogFile_ = FileManager_.OpenFile(Name, false, false, false);
  if (!Owner_.IsLockReadOnly() && LogFile_->IsReadOnly()) Owner_.SetLockReadOnly(true);
}

void TVXLLogManager::OpenLogFile() {
  const std::string Name = GetLogFileName();
  // The usual case, an existing file, is settled without a lock.
  if (FileManager_.FileExists(Name, true)) {
    OpenExistingFile(Name);
    return;
  }
  // Creating a file empties one that exists: decide and create under the
  // transaction lock that every writer holds.
  LockManager_.Lock(Owner_, ltTransaction);
  try {
    // Asked again because another session may have created the file between the first look and the
    // lock; creating it once more would drop the records written since.
    if (FileManager_.FileExists(Name, true))
      OpenExistingFile(Name);
    else
      LogFile_ = FileManager_.CreateFile(Name, false, false, false);
  } catch (...) {
    LockManager_.Unlock(Owner_, ltTransaction);
    throw;
  }
  LockManager_.Unlock(Owner_, ltTransaction);
}

void TVXLLogManager::CloseLogFile() { LogFile_.reset(); }

void TVXLLogManager::Open() {
  if (Opened_) return;
  OpenLogFile();
  // Set only after the file was opened, so an Open that raised can simply be called again.
  Opened_ = true;
}

void TVXLLogManager::Close() {
  if (!Opened_) return;
  CloseLogFile();
  Opened_ = false;
}

void TVXLLogManager::SetMaxLogFileSize(int32_t Value) { Settings_.MaxLogFileSize = std::max(Value, MinLogFileSize); }

// Category n is bit n of LogCategories: category 2 tests the value 4. The range is checked first
// because shifting a 32-bit value by a negative count or by 32 and more is undefined.
// WriteLogEvent does not ask this itself; the choice is left to its caller.
bool TVXLLogManager::IsCategoryLogged(int32_t Category) const {
  return Category >= 0 && Category < 32 && (Settings_.LogCategories & (1u << Category)) != 0;
}

void TVXLLogManager::RaiseWriteError() {
  throw EVXLPlatformError("Cannot write to the log file " + (LogFile_ ? LogFile_->GetFileName() : GetLogFileName()));
}

void TVXLLogManager::DoLog() {
  if (OnLog_) OnLog_(Owner_);
}

// Sets NextRecord_ from the file. Without a file, or with one of no bytes, which has no header
// yet, NextRecord_ keeps its value.
void TVXLLogManager::LoadHeader() {
  if (LogFile_ == nullptr) return;
  TStreamLock Guard(*LogFile_);
  const int64_t Size = LogFile_->GetSize();
  if (Size == 0) return;
  HeaderBuffer_.SetSize(LogHeaderSize);
  LogFile_->SetPosition(0);
  const int32_t Read = LogFile_->Read(HeaderBuffer_.GetBuffer(), 0, LogHeaderSize);
  HeaderBuffer_.SetPosition(0);
  // A header that could not be read whole counts as 0, which the range check below turns into 1.
  const int64_t Stored = Read == LogHeaderSize ? HeaderBuffer_.ReadInt32() : 0;
  // Only a slot the file holds, or the one just after its last whole record,
  // can be next; anything else is a damaged header and starts over at 1.
  const int64_t Records = Size > LogHeaderSize ? (Size - LogHeaderSize) / LogRecordSize : 0;
  // With 10 whole records in the file, 1 to 11 are accepted and 12 becomes 1. The division ignores
  // a torn record at the end, so its slot is the one written next.
  NextRecord_ = Stored < 1 || Stored > Records + 1 ? 1 : static_cast<int32_t>(Stored);
}

// Only the number at the start is set here; the rest of a header that LoadHeader read is written
// back as it was.
void TVXLLogManager::SaveHeader() {
  TStreamLock Guard(*LogFile_);
  HeaderBuffer_.SetPosition(0);
  HeaderBuffer_.WriteInt32(NextRecord_);
  LogFile_->SetPosition(0);
  if (LogFile_->Write(HeaderBuffer_.GetBuffer(), 0, LogHeaderSize) != LogHeaderSize) RaiseWriteError();
  LogFile_->Flush();
}

void TVXLLogManager::AppendRecord() {
  TStreamLock Guard(*LogFile_);
  int64_t Record = NextRecord_;
  // The test is whether the end of this record would pass the limit, so a record that ends exactly
  // on it still fits.
  if (RecordOffset(Record + 1) > Settings_.MaxLogFileSize) {
    // The ring turns: the slots from here on are dropped.
    LogFile_->SetSize(RecordOffset(Record));
    Record = 1;
  }
  LogFile_->SetPosition(RecordOffset(Record));
  if (LogFile_->Write(RecordBuffer_.GetBuffer(), 0, LogRecordSize) != LogRecordSize) RaiseWriteError();
  // Advanced in memory only; SaveHeader has to follow to make it known to other sessions. DoLog
  // runs before that and with the stream's lock held, and an exception from its handler keeps the
  // header from being stored.
  NextRecord_ = static_cast<int32_t>(Record + 1);
  DoLog();
}

// Takes the lock that keeps other writers out until EndWrite or CancelWrite. The header is loaded
// after the lock, since another session may have moved the next slot before. A second call while
// writing changes nothing, so one EndWrite closes the bracket.
void TVXLLogManager::BeginWrite() {
  if (Owner_.IsLockReadOnly()) RaiseReadOnlyError();
  if (Writing_) return;
  LockManager_.Lock(Owner_, ltTransaction);
  try {
    LoadHeader();
  } catch (...) {
    LockManager_.Unlock(Owner_, ltTransaction);
    throw;
  }
  Writing_ = true;
}

// The record goes out before the header that counts it. If the header is not stored, the old one
// still names this slot, and the next writer uses it again. On an error Writing_ stays set and the
// transaction lock stays held, so the caller has to call CancelWrite.
void TVXLLogManager::EndWrite() {
  if (!Writing_) return;
  // False when the lock is already covered; it is then left for whoever took it to release.
  const bool TookWrite = LockManager_.Lock(Owner_, ltWrite);
  try {
    AppendRecord();
    SaveHeader();
  } catch (...) {
    if (TookWrite) LockManager_.Unlock(Owner_, ltWrite);
    throw;
  }
  if (TookWrite) LockManager_.Unlock(Owner_, ltWrite);
  LockManager_.Unlock(Owner_, ltTransaction);
  Writing_ = false;
}

void TVXLLogManager::CancelWrite() {
  if (!Writing_) return;
  // Cleared before the unlock, so an unlock that raises does not leave the manager in the writing
  // state.
  Writing_ = false;
  LockManager_.Unlock(Owner_, ltTransaction);
}

void TVXLLogManager::WriteLogEvent(const TVXLLogEvent& Event) {
  // Stands outside the try block because a BeginWrite that fails has released its own lock.
  BeginWrite();
  try {
    RecordBuffer_.SetPosition(0);
    Event.SaveToStream(RecordBuffer_);
    RecordBuffer_.SetPosition(0);
    EndWrite();
  } catch (...) {
    // Releases the transaction lock that a failed EndWrite leaves held.
    CancelWrite();
    throw;
  }
}

// Brackets may be nested; the count lets only the last EndRead release the lock. It is raised
// after Lock, so a lock that could not be had leaves nothing to undo.
void TVXLLogManager::BeginRead() {
  const bool Took = LockManager_.Lock(Owner_, ltRead);
  ++ReadCount_;
  // The outermost bracket loads the header even when no lock was needed (a
  // read-only log), so that reading starts at the oldest record.
  if (!Took && ReadCount_ > 1) return;
  try {
    Refresh();
  } catch (...) {
    --ReadCount_;
    if (Took) LockManager_.Unlock(Owner_, ltRead);
    throw;
  }
}

void TVXLLogManager::EndRead() {
  // An EndRead without an open bracket does nothing.
  if (ReadCount_ == 0) return;
  if (--ReadCount_ == 0) LockManager_.Unlock(Owner_, ltRead);
}

// True when the header names another next slot than the one known before; the handler is told
// then, after the stream's lock has been let go.
bool TVXLLogManager::Refresh() {
  const int32_t Old = NextRecord_;
  LoadHeader();
  if (NextRecord_ == Old) return false;
  DoLog();
  return true;
}

// Reads the records from ReadRecord on, at most a block of 63: before the
// ring turns (not Wrapped) up to the end of the file, after it up to the slot
// before NextRecord. Only whole records count: a torn one at the end of the
// file ends the first pass like the end of the file does. When the first
// pass finds nothing, reading turns to slot 1 (Wrapped) once. True when a
// record was read; the read buffer then holds the whole records, from its
// start, and ReadRecord has moved past them.
bool TVXLLogManager::ReadNextBlock() {
  if (LogFile_ == nullptr) return false;
  for (;;) {
    int64_t Limit = ReadBlockBytes;
    // After the turn the slots from ReadRecord_ to NextRecord_ - 1 are left: with ReadRecord_ 1
    // and NextRecord_ 5, four records. At NextRecord_ 1 the limit is 0 and nothing is read.
    if (Wrapped_) Limit = std::min<int64_t>((int64_t{NextRecord_} - ReadRecord_) * LogRecordSize, ReadBlockBytes);
    int32_t Count = 0;
    if (Limit >= LogRecordSize) {
      ReadBuffer_.SetSize(Limit);
      LogFile_->SetPosition(RecordOffset(ReadRecord_));
      // A negative result counts as no bytes, so a failed read ends the pass like the end of the
      // file.
      Count = std::max(LogFile_->Read(ReadBuffer_.GetBuffer(), 0, static_cast<int32_t>(Limit)), 0);
      Count -= Count % LogRecordSize;
    }
    // A block never mixes the two passes. With 10 records and NextRecord_ 4, the first block holds
    // 4 to 10 and the next one 1 to 3. In a ring that has not turned yet, NextRecord_ lies past
    // the end, so the first pass is empty and reading starts at 1 at once.
    if (Count == 0 && !Wrapped_) {
      ReadRecord_ = 1;
      Wrapped_ = true;
      continue;
    }
    ReadBuffer_.SetSize(Count);
    ReadBuffer_.SetPosition(0);
    ReadRecord_ += Count / LogRecordSize;
    return Count > 0;
  }
}

bool TVXLLogManager::FindFirstLogEvent(TVXLLogEvent& Event) {
  if (LogFile_ == nullptr) return false;
  TStreamLock Guard(*LogFile_);
  Wrapped_ = false;
  // The next slot to be overwritten holds the oldest record once the ring has turned.
  ReadRecord_ = NextRecord_;
  if (!ReadNextBlock()) return false;
  Event.LoadFromStream(ReadBuffer_);
  return true;
}

bool TVXLLogManager::FindNextLogEvent(TVXLLogEvent& Event) {
  if (LogFile_ == nullptr) return false;
  TStreamLock Guard(*LogFile_);
  // A new block is read only when the records of the last one are used up; after the last record
  // each further call gives False as long as NextRecord_ stays the same.
  if (ReadBuffer_.GetPosition() >= ReadBuffer_.GetSize() && !ReadNextBlock()) return false;
  Event.LoadFromStream(ReadBuffer_);
  return true;
}

}  // namespace vxl
