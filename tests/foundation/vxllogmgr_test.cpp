/*
 * Checks the binary form of a log record, the ring-shaped log file built from such records, and
 * the sharing of that file between sessions. The record tests save events to a memory stream and
 * compare them with bytes assembled separately by TBytes. The file tests run sessions over one
 * scratch folder: a test may first plant a file with WriteLog or patch its header, then a session
 * opens it, appends, and ReadAll returns the ErrorCodes in reading order. Since Numbered puts a
 * record's number in its ErrorCode, that list shows which slots were read and in what order.
 */
#include "foundation/vxllogmgr.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "foundation/lockable_fixture.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlosfilemgr.h"

namespace vxl {
namespace logmgr_test {
namespace {

using test::ErrorCodeOf;
using test::TScratchFolder;
using test::TTestLockable;

namespace fs = std::filesystem;

// Little-endian bytes, built independently of the stream under test.
class TBytes {
 public:
  // Emits the lowest byte first: Int(600, 4) gives 58 02 00 00. The cast to unsigned keeps the
  // shift well defined for negative values, whose two's complement bytes come out unchanged.
  TBytes& Int(int64_t Value, int Size) {
    for (int I = 0; I < Size; ++I) Bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(Value) >> (8 * I)));
    return *this;
  }
  // A text is a 4-byte length followed by its characters, with no terminator, so an empty one
  // still takes 4 bytes.
  TBytes& Text(const std::string& Value) {
    Int(static_cast<int64_t>(Value.size()), 4);
    Bytes.insert(Bytes.end(), Value.begin(), Value.end());
    return *this;
  }
  TVXLBytes Bytes;
};

// Gives each field a value other than its neighbours', so that swapped or skipped fields change
// the bytes. LogTimeStamp exceeds 32 bits, which shows up a field written too narrow.
TVXLLogEvent SampleEvent() {
  TVXLLogEvent E;
  E.Category = lcWarning;
  E.Function = rcBackupDatabase;
  E.ErrorCode = 600;
  E.Description = "Backup of UDFTest";
  E.LogTimeStamp = 63'000'000'123LL;
  E.Version = 20200;
  E.Build = 6;
  E.ProductType = "Server";
  E.User = "Administrator";
  E.Process = "app";
  E.ThreadID = 4321;
  E.SessionID = 7;
  E.SessionName = "S7";
  E.SessionDescription = "nightly";
  E.IPAddress = "10.0.0.1";
  E.Encrypted = true;
  return E;
}

// The copy ends at GetSize(), so buffer space beyond the written data can't affect a comparison.
// Comparing two events through their saved bytes covers all stored fields at once.
TVXLBytes SavedBytes(const TVXLLogEvent& E) {
  TVXLMemoryStream S;
  E.SaveToStream(S);
  return TVXLBytes(S.GetBuffer().begin(), S.GetBuffer().begin() + S.GetSize());
}

// A record whose ErrorCode numbers it.
TVXLLogEvent Numbered(int32_t N) {
  TVXLLogEvent E;
  E.Function = rcOpenDatabase;
  E.ErrorCode = N;
  E.Description = "record " + std::to_string(N);
  return E;
}

TEST(LogRecord, RequestCodeNames) {
  int32_t Known = 0;
  std::string Name;
  // Walks past both ends of the code range, so the total catches a missing name as well as an
  // extra one; the samples below then pin individual texts.
  for (int32_t Code = -1; Code <= 10000; ++Code) Known += GetRequestCodeName(Code, Name) ? 1 : 0;
  EXPECT_EQ(Known, 158);
  const std::pair<int32_t, const char*> Samples[] = {
      {0, "None"},           {3, "Login to Session"},         {80, "Grant Privilege(s)"},
      {214, "Set to Sequence #"}, {303, "Get Server Date/Time"}, {412, "Delete File in Store"},
      {800, "Ping Server"},  {9999, "General Callback Response"},
  };
  for (const auto& [Code, Expected] : Samples) {
    EXPECT_TRUE(GetRequestCodeName(Code, Name));
    EXPECT_EQ(Name, Expected);
  }
  // An unknown code must return false and leave the caller's string as it was.
  Name = "unchanged";
  EXPECT_FALSE(GetRequestCodeName(9000, Name));
  EXPECT_EQ(Name, "unchanged");

  TVXLLogEvent E = SampleEvent();
  EXPECT_EQ(E.GetFunctionName(), "Backup Database");
  EXPECT_EQ(E.GetCategoryName(), "Warning");
  // A category without a name gives an empty text rather than an error.
  E.Category = 3;
  EXPECT_EQ(E.GetCategoryName(), "");
}

TEST(LogRecord, FieldsByteForByte) {
  const TVXLLogEvent E = SampleEvent();
  TBytes Expected;
  Expected.Int(1, 4).Int(51, 4).Int(600, 4).Text("Backup of UDFTest");
  Expected.Int(63'000'000'123LL, 8).Int(20200, 8).Int(6, 4);
  Expected.Text("Server").Text("Administrator").Text("app").Int(4321, 4).Int(7, 4);
  Expected.Text("S7").Text("nightly").Text("10.0.0.1").Int(1, 1);
  // The fields of this sample take 125 bytes; the other 387 of the 512-byte slot must be zero.
  Expected.Bytes.resize(LogRecordSize, 0);
  EXPECT_EQ(SavedBytes(E), Expected.Bytes);

  TVXLMemoryStream S;
  E.SaveToStream(S);
  S.SetPosition(0);
  TVXLLogEvent Back;
  Back.LoadFromStream(S);
  EXPECT_EQ(S.GetPosition(), LogRecordSize);
  // Saving the loaded event again compares every stored field without listing them.
  EXPECT_EQ(SavedBytes(Back), Expected.Bytes);
}

TEST(LogRecord, LongTextsAreCutToFitTheSlot) {
  TVXLLogEvent E = SampleEvent();
  E.Description = std::string(1000, 'd');
  TVXLLogEvent Back;
  {
    TVXLMemoryStream S;
    E.SaveToStream(S);
    S.SetPosition(0);
    Back.LoadFromStream(S);
  }
  // The other fields are short enough here that the 300-character limit alone does the cutting: 69
  // bytes of numbers and length prefixes, 300 of Description and 39 of other texts make 408.
  EXPECT_EQ(Back.Description, std::string(300, 'd'));

  // Every text at its maximum: 545 bytes of fields; the Description gives
  // way so that the last field still lies inside the 512.
  E.ProductType = std::string(20, 'p');
  E.User = std::string(40, 'u');
  E.Process = std::string(40, 'r');
  E.SessionName = std::string(40, 'n');
  E.SessionDescription = std::string(70, 's');
  E.IPAddress = std::string(20, 'i');
  TVXLMemoryStream S;
  E.SaveToStream(S);
  EXPECT_EQ(S.GetSize(), LogRecordSize);
  EXPECT_EQ(S.GetPosition(), LogRecordSize);
  EXPECT_EQ(S.GetBuffer()[LogRecordSize - 1], 1);  // Encrypted, the last byte
  S.SetPosition(0);
  Back.LoadFromStream(S);
  // The fields would need 545 bytes, 33 more than the slot has, so Description drops from 300 to
  // 267. The other texts are cut to their own limits only.
  EXPECT_EQ(Back.Description, std::string(267, 'd'));
  EXPECT_EQ(Back.ProductType, std::string(10, 'p'));
  EXPECT_EQ(Back.SessionDescription, std::string(60, 's'));
  EXPECT_EQ(Back.IPAddress, std::string(16, 'i'));
  EXPECT_TRUE(Back.Encrypted);

  // A short record written over it in the same buffer leaves zero filler.
  S.SetPosition(0);
  Numbered(1).SaveToStream(S);
  const TVXLBytes Short = SavedBytes(Numbered(1));
  EXPECT_EQ(TVXLBytes(S.GetBuffer().begin(), S.GetBuffer().begin() + LogRecordSize), Short);
}

TEST(LogRecord, ReaderStaysInsideItsSlot) {
  TVXLMemoryStream S;
  Numbered(1).SaveToStream(S);
  Numbered(2).SaveToStream(S);
  // The first record's Description claims far more than its slot holds.
  S.SetPosition(12);
  S.WriteInt32(100000);
  S.SetPosition(0);
  TVXLLogEvent E;
  E.LoadFromStream(S);
  // The three numbers and the length prefix use 16 bytes, which leaves 496 for the text however
  // large the claimed length is.
  EXPECT_EQ(E.Description.size(), size_t(LogRecordSize - 16));
  EXPECT_EQ(E.Description.find("record 2"), std::string::npos);
  EXPECT_EQ(E.LogTimeStamp, 0);  // nothing left in the slot for it
  EXPECT_EQ(S.GetPosition(), LogRecordSize);
  // The damaged record still advanced the stream by exactly one slot, so the next load starts on a
  // record boundary.
  E.LoadFromStream(S);
  EXPECT_EQ(E.ErrorCode, 2);
  EXPECT_EQ(E.Description, "record 2");
}

// A configuration folder with its lock file and the log of one session.
class LogFile : public ::testing::Test {
 protected:
  // One session with its own lock manager and log manager. Members are constructed in declaration
  // order, and each manager is built from those above it, so the order of the fields matters.
  struct TSession {
    TSession(TVXLFileManager& Files, const std::string& Dir)
        : Config(TTestLockable::Config()), LockManager(Config, Files), LogObject(TTestLockable::Log()),
          Log(LogObject, LockManager, Files, {Dir + "/VXLConfig.VXLLog", MinLogFileSize, 0x7}) {
      LockManager.SetLockFileName(Dir + "/VXLConfig.VXLLck");
      LockManager.Open();
      // Set before Open, so that a notification raised while opening would be counted too. The
      // callback captures this, so a session must stay at one address.
      Log.SetOnLog([this](TVXLLockableObject& Sender) {
        ++Changes;
        EXPECT_EQ(&Sender, &LogObject);
      });
      Log.Open();
    }
    // ErrorCodes of every record, oldest first.
    std::vector<int32_t> ReadAll() {
      // The loop is left by break, not by return, so EndRead runs even when the limit is hit. The
      // read count must then be back at 0, as a read left open would block later writers.
      std::vector<int32_t> Codes;
      Log.BeginRead();
      TVXLLogEvent E;
      for (bool Found = Log.FindFirstLogEvent(E); Found; Found = Log.FindNextLogEvent(E)) {
        Codes.push_back(E.ErrorCode);
        if (Codes.size() > 5000) break;  // a reader that never ends
      }
      Log.EndRead();
      EXPECT_EQ(Log.GetReadCount(), 0);
      return Codes;
    }

    TTestLockable Config;
    TVXLLockManager LockManager;
    TTestLockable LogObject;
    TVXLLogManager Log;
    int32_t Changes = 0;
  };

  // Constructs the session in place on the heap; the pointer may move, but the object its callback
  // points to doesn't.
  std::unique_ptr<TSession> NewSession() { return std::make_unique<TSession>(Files, Folder.Dir); }

  TVXLBytes DiskBytes() const {
    std::ifstream In(LogPath, std::ios::binary);
    return TVXLBytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
  // A log file of the records First .. Last (slot k holds record First + k
  // - 1) under the header value Next, and Tail stray bytes after them.
  void WriteLog(int32_t Next, int32_t First, int32_t Last, int32_t Tail = 0) const {
    // The whole file is replaced, so nothing from an earlier case remains behind the new records.
    TVXLMemoryStream S;
    S.WriteInt32(Next);
    for (int32_t N = First; N <= Last; ++N) Numbered(N).SaveToStream(S);
    for (int32_t I = 0; I < Tail; ++I) S.WriteByte(0x5A);
    std::ofstream Out(LogPath, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(S.GetBuffer().data()), S.GetSize());
  }
  void SetHeader(int32_t Next) const {
    // Opening for both input and output keeps the existing records; output alone would truncate
    // the file. Only the first 4 bytes are overwritten.
    std::fstream F(LogPath, std::ios::binary | std::ios::in | std::ios::out);
    TBytes B;
    B.Int(Next, 4);
    F.write(reinterpret_cast<const char*>(B.Bytes.data()), 4);
  }

  // Folder comes first because LogPath is computed from it. Files belongs to the fixture and so
  // outlives the sessions that tests hold in local variables.
  TScratchFolder Folder;
  std::string LogPath = Folder.Path("VXLConfig.VXLLog");
  TVXLOSFileManager Files;
};

TEST_F(LogFile, FirstAppendWritesHeaderAndRecordOne) {
  auto S = NewSession();
  EXPECT_TRUE(fs::exists(LogPath));
  EXPECT_TRUE(S->ReadAll().empty());
  const TVXLLogEvent E = SampleEvent();
  S->Log.WriteLogEvent(E);
  EXPECT_EQ(S->Changes, 1);
  // The header names the slot for the next append, counted from 1, so it is 2 after the first
  // record.
  EXPECT_EQ(S->Log.GetNextRecord(), 2);
  EXPECT_EQ(S->LogObject.HeldLocks, 0);
  EXPECT_EQ(S->LogObject.GetLockStateDepth(), 0);
  TBytes Expected;
  Expected.Int(2, 4);
  const TVXLBytes Record = SavedBytes(E);
  Expected.Bytes.insert(Expected.Bytes.end(), Record.begin(), Record.end());
  // Read through a separate stream while the session is still open, so the append must already
  // have reached the file.
  EXPECT_EQ(DiskBytes(), Expected.Bytes);  // 516 bytes
  S->Log.BeginRead();
  TVXLLogEvent Back;
  ASSERT_TRUE(S->Log.FindFirstLogEvent(Back));
  EXPECT_EQ(SavedBytes(Back), Record);
  EXPECT_FALSE(S->Log.FindNextLogEvent(Back));
  S->Log.EndRead();
}

TEST_F(LogFile, RingWrapsAtItsMaximumSize) {
  auto S = NewSession();
  // 511 records take 4 + 511 x 512 = 261,636 bytes, the most whole slots that fit under the limit.
  for (int32_t N = 1; N <= 511; ++N) S->Log.WriteLogEvent(Numbered(N));
  EXPECT_EQ(fs::file_size(LogPath), 4u + 511 * 512);
  S->Log.WriteLogEvent(Numbered(512));  // 4 + 512 x 512 would pass 262,144
  EXPECT_EQ(fs::file_size(LogPath), 4u + 511 * 512);
  // Record 512 went into slot 1, replacing record 1. Slot 2 now holds the oldest record, so
  // reading runs from slot 2 to 511 and ends with slot 1.
  EXPECT_EQ(S->Log.GetNextRecord(), 2);
  std::vector<int32_t> Expected;
  for (int32_t N = 2; N <= 512; ++N) Expected.push_back(N);
  EXPECT_EQ(S->ReadAll(), Expected);

  // Oldest records 10 slots before the end: those 10 first, then from slot 1.
  SetHeader(502);
  Expected.clear();
  for (int32_t N = 502; N <= 511; ++N) Expected.push_back(N);
  Expected.push_back(512);
  for (int32_t N = 2; N <= 501; ++N) Expected.push_back(N);
  EXPECT_EQ(S->ReadAll(), Expected);
}

// One planted header over three whole records. A usable header lies between 1 and 4, one past the
// last whole record; other values are loaded as 1. Stray tail bytes don't count as a record, so 5
// is out of range even with 511 of them.
struct THeaderCase {
  const char* Name;
  int32_t Header;
  int32_t Tail;  // stray bytes of a torn last record
  int32_t Next;  // NextRecord as loaded
  std::vector<int32_t> Order;
};

TEST_F(LogFile, DamagedHeadersAndTornRecords) {
  const THeaderCase Cases[] = {
      {"next after the last", 4, 0, 4, {1, 2, 3}},
      {"ring turned", 2, 0, 2, {2, 3, 1}},
      {"zero", 0, 0, 1, {1, 2, 3}},
      {"negative", -7, 0, 1, {1, 2, 3}},
      {"beyond the records", 5, 0, 1, {1, 2, 3}},
      {"huge", INT32_MAX, 0, 1, {1, 2, 3}},
      {"torn last record", 4, 100, 4, {1, 2, 3}},
      {"torn, ring turned", 2, 100, 2, {2, 3, 1}},
      {"torn, next beyond", 5, 511, 1, {1, 2, 3}},
  };
  for (const THeaderCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    WriteLog(C.Header, 1, 3, C.Tail);
    // Opened after the file is planted and destroyed at the end of each pass, before the next case
    // rewrites the file.
    auto S = NewSession();
    EXPECT_EQ(S->ReadAll(), C.Order);
    EXPECT_EQ(S->Log.GetNextRecord(), C.Next);
    // The next append goes to that slot; the file never grows past one
    // more record.
    S->Log.WriteLogEvent(Numbered(9));
    // With Next at 4 the append covers the torn bytes and ends the file at 2,052 bytes; with a
    // lower Next it replaces a whole record.
    EXPECT_LE(fs::file_size(LogPath), 4u + 4 * 512);
    EXPECT_EQ(S->Log.GetNextRecord(), C.Next + 1);
  }
}

TEST_F(LogFile, ReadOnlyLogRefusesWritesAndStillReads) {
  WriteLog(2, 1, 3);
  // The mode must change before the session opens the log, since ReadOnly is checked right after
  // opening.
  ASSERT_EQ(::chmod(LogPath.c_str(), 0444), 0);
  auto S = NewSession();
  EXPECT_TRUE(S->LogObject.ReadOnly);
  // Caught by hand because the message is checked along with the code.
  try {
    S->Log.WriteLogEvent(Numbered(4));
    ADD_FAILURE() << "no error";
  } catch (const EVXLException& E) {
    EXPECT_EQ(E.ErrorCode(), 101);
    EXPECT_EQ(E.ErrorMessage(), "There was an error updating the object Log (The file is read-only)");
  }
  EXPECT_EQ(S->LogObject.GetLockStateDepth(), 0);
  EXPECT_EQ(S->LogObject.HeldLocks, 0);
  EXPECT_EQ(S->ReadAll(), (std::vector<int32_t>{2, 3, 1}));
}

TEST_F(LogFile, SessionsShareTheLog) {
  auto A = NewSession();
  auto B = NewSession();
  A->Log.WriteLogEvent(Numbered(1));
  B->Log.WriteLogEvent(Numbered(2));  // B loads A's header first
  EXPECT_EQ(B->Log.GetNextRecord(), 3);
  // Refresh reports a change once: the first call picks up B's append, the second finds nothing
  // new.
  EXPECT_TRUE(A->Log.Refresh());
  EXPECT_EQ(A->Changes, 2);  // its own append and B's
  EXPECT_FALSE(A->Log.Refresh());
  EXPECT_EQ(A->ReadAll(), (std::vector<int32_t>{1, 2}));

  // A reader keeps writers out; a failed write leaves no lock behind.
  A->Log.BeginRead();
  // Reads nest: the first EndRead still leaves B locked out with error 300, and the second lets
  // its write through.
  A->Log.BeginRead();
  EXPECT_EQ(ErrorCodeOf([&] { B->Log.WriteLogEvent(Numbered(3)); }), 300);
  EXPECT_EQ(B->LogObject.HeldLocks, 0);
  EXPECT_EQ(B->LogObject.GetLockStateDepth(), 0);
  A->Log.EndRead();
  EXPECT_EQ(ErrorCodeOf([&] { B->Log.WriteLogEvent(Numbered(3)); }), 300);
  A->Log.EndRead();
  B->Log.WriteLogEvent(Numbered(3));
  EXPECT_EQ(A->ReadAll(), (std::vector<int32_t>{1, 2, 3}));

  // So does a writer's transaction lock for another writer.
  ASSERT_TRUE(A->LockManager.Lock(A->LogObject, ltTransaction));
  EXPECT_EQ(ErrorCodeOf([&] { B->Log.WriteLogEvent(Numbered(4)); }), 300);
  EXPECT_EQ(B->LogObject.GetLockStateDepth(), 0);
  A->LockManager.Unlock(A->LogObject, ltTransaction);
  B->Log.WriteLogEvent(Numbered(4));
  EXPECT_EQ(B->ReadAll(), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST(LogSettings, SizeFloorAndCategories) {
  TTestLockable Config = TTestLockable::Config();
  TTestLockable LogObject = TTestLockable::Log();
  TVXLFileManager Files;
  TVXLLockManager Locks(Config, Files);
  // The requested size of 100 is raised to the minimum. The mask 0x5 sets bits 0 and 2; lcWarning
  // is 1, so its bit is clear.
  TVXLLogManager Log(LogObject, Locks, Files, {"log", 100, 0x5});
  EXPECT_EQ(Log.GetMaxLogFileSize(), MinLogFileSize);
  Log.SetMaxLogFileSize(DefaultMaxLogFileSize);
  EXPECT_EQ(Log.GetMaxLogFileSize(), DefaultMaxLogFileSize);
  EXPECT_TRUE(Log.IsCategoryLogged(lcInformation));
  EXPECT_FALSE(Log.IsCategoryLogged(lcWarning));
  EXPECT_TRUE(Log.IsCategoryLogged(lcError));
  // A negative category has no bit in the mask and must be answered with false.
  EXPECT_FALSE(Log.IsCategoryLogged(-1));
}

}  // namespace
}  // namespace logmgr_test
}  // namespace vxl
