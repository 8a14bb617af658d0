#include "local/storage/vxlcommitjournal.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "foundation/vxlmemfilemgr.h"
#include "foundation/vxlosfilemgr.h"
#include "foundation/vxlstringlist.h"
#include "local/storage/vxlblobfile.h"
#include "local/storage/vxlrowset.h"
#include "local/storage/vxltablecheck.h"
#include "local/vxlstoragefixture.h"
#include "support/vxlfaultfilemgr.h"
#include "support/vxlspin.h"
#include "support/vxlwaitlimit.h"

namespace vxl {
// Sizes of the journal's record writes, and the size from which blocks
// written ahead stay out of a commit's records (defined beside the journal).
void SetJournalWriteSizes(size_t Spill, size_t Direct);
void SetAheadJournalLimit(int64_t Bytes);
}  // namespace vxl

namespace vxl::test {
namespace commitjournal_test {
namespace {

// One table (row file + BLOB file) of one session over a file manager, with
// the database's journal. Row k holds row id k and owns a BLOB value whose
// bytes depend on k and the value's generation.
class TTable {
 public:
  // SmallCache: the smallest caches the files take (256 rows, 64 BLOB
  // blocks), so that a few hundred rows outgrow them.
  // RowCacheBytes: the row file's cache in place of the fixture's (0).
  // Name: the table's, for several tables beside one journal.
  TTable(TVXLFileManager& FM, const std::string& Folder, bool Create, bool SmallCache = false,
         bool Encrypted = false, int32_t RowCacheBytes = 0, const char* Name = "T")
      : Journal(FM, Folder + "Commit.VXLJnl"), Owner(FM, Folder, Name, &Journal), Rows(Owner), Blobs(Owner),
        Nav(Rows) {
    if (SmallCache) Owner.MaxBuffers = {0, 0, 0, 0};
    if (RowCacheBytes > 0) Owner.MaxBuffers[0] = RowCacheBytes;
    Owner.Encrypted = Encrypted;
    Owner.Seeds = {0, 0};
    Owner.Files = {&Rows, &Blobs};
    if (Create) {
      Rows.CreateFile();
      Blobs.CreateFile();
    } else {
      Rows.OpenFile();
      Blobs.OpenFile();
    }
  }

  static void Value(TVXLMemoryStream& S, int32_t RowID, int32_t Generation) {
    const int32_t Size = 300 + (RowID * 131 + Generation * 17) % 900;
    S.SetSize(Size);
    for (int32_t I = 0; I < Size; ++I)
      S.GetBuffer()[static_cast<size_t>(I)] = static_cast<uint8_t>(RowID * 7 + Generation * 3 + I);
    S.SetPosition(0);
  }
  // Inserts row RowID with its BLOB (first block kept at data offset 6).
  void Insert(int32_t RowID) {
    TVXLMemoryStream S;
    Value(S, RowID, 0);
    int32_t First = 0;
    const int32_t Stamp = Rows.NextRowStamp();
    Blobs.WriteBlob(Stamp, First, S);
    std::vector<uint8_t> V(64 - 17, 0);
    V[0] = 1;
    std::memcpy(&V[1], &RowID, 4);
    V[5] = 1;
    std::memcpy(&V[6], &First, 4);
    int32_t RowNo = 0, Version = 0;
    Nav.InsertRow(Stamp, V.data(), RowNo, Version);
  }
  // Rewrites the BLOB of the row at RowNo (generation 1) and bumps its
  // version.
  void Update(int32_t RowNo) {
    TVXLRowsetRow* Row = Rows.ReadRow(RowNo, false, rdNone);
    int32_t First = 0;
    std::memcpy(&First, Row->GetValues() + 6, 4);
    const int32_t Stamp = Row->GetStamp();
    std::vector<uint8_t> V(Row->GetValues(), Row->GetValues() + Row->GetValuesSize());
    Rows.ReleaseRow(Row);
    TVXLMemoryStream S;
    Value(S, RowNo, 1);
    Blobs.WriteBlob(Stamp, First, S);
    int32_t Version = 0;
    Nav.UpdateRow(V.data(), RowNo, Version);
  }
  // Bumps the version of the row at RowNo: its row block alone changes (its
  // BLOB does not, so Check no longer holds for it).
  void Touch(int32_t RowNo) {
    TVXLRowsetRow* Row = Rows.ReadRow(RowNo, false, rdNone);
    std::vector<uint8_t> V(Row->GetValues(), Row->GetValues() + Row->GetValuesSize());
    Rows.ReleaseRow(Row);
    int32_t Version = 0;
    Nav.UpdateRow(V.data(), RowNo, Version);
  }
  void Commit(bool Force) { TVXLTableFileManager::FlushFiles({&Rows, &Blobs}, Force); }

  // Every live row: its id and its BLOB as some generation; the row count.
  // Returns "" when consistent, else what is wrong.
  std::string Check(int32_t& Count, int32_t& Updated) {
    Count = 0;
    Updated = 0;
    for (int32_t No = 1; No <= Rows.GetLastBlockNumber(); ++No) {
      TVXLRowsetRow* Row = Rows.ReadRow(No, false, rdNone);
      const bool Live = Row->GetStatus() == rsLive;
      const int32_t ID = Row->GetRowID(), Stamp = Row->GetStamp();
      int32_t First = 0;
      std::memcpy(&First, Row->GetValues() + 6, 4);
      const int32_t Version = Row->GetVersion();
      Rows.ReleaseRow(Row);
      if (!Live) continue;
      ++Count;
      if (ID != No) return "row " + std::to_string(No) + " holds id " + std::to_string(ID);
      TVXLMemoryStream Got, Want;
      Blobs.ReadBlob(Stamp, First, Got);
      const int32_t Generation = Version > 1 ? 1 : 0;
      Updated += Generation;
      Value(Want, ID, Generation);
      if (Got.GetSize() != Want.GetSize() ||
          !std::equal(Got.GetBuffer().begin(), Got.GetBuffer().begin() + Got.GetSize(), Want.GetBuffer().begin()))
        return "BLOB of row " + std::to_string(No) + " is wrong";
    }
    if (Count != Rows.RowCount) return "row count " + std::to_string(Rows.RowCount) + " for " + std::to_string(Count);
    // The free chains and the BLOB chains.
    for (const std::vector<std::string>& Problems : {CheckRowFile(Rows), CheckChainFile(Blobs)})
      if (!Problems.empty()) return Problems.front();
    return "";
  }

  TVXLCommitJournal Journal;
  TTestTableOwner Owner;
  TVXLRowsetManager Rows;
  TVXLBlobManager Blobs;
  TVXLRowsetNavigator Nav;
};

// How the journal stands when the commit under test comes.
struct TJournalCase {
  const char* Name;
  // Reset by a checkpoint over the longer records of an earlier generation
  // (ten commits of one row each), which the commit overwrites in part.
  bool Reused;
  // Commits per checkpoint (1: the commit under test checkpoints).
  int32_t CheckpointEvery;
  // The journal's records go out in writes of about this many bytes, block
  // runs from this size on straight from the flush (0: as shipped).
  size_t WriteSize = 0;
  // Rows the commit inserts; with Spilled, into the smallest caches, so
  // that the transaction outgrows them and its blocks go to the spill
  // store (whose writes are then faulted too).
  int32_t Inserted = 4;
  bool Spilled = false;
  // Rows 1, 3 and 7 updated too: the changed row blocks lie apart, so the
  // commit writes them as one span read from the file and written whole.
  bool Scattered = false;
  // The blocks the commit adds past the ends of the files, written there
  // before its records, stay out of the records however few they are (the
  // table files synced before the records instead).
  bool AheadOut = false;
  int32_t UpdatedRows() const { return Scattered ? 6 : 3; }
};
constexpr TJournalCase JournalCases[] = {{"fresh journal", false, 256},
                                         {"reused journal", true, 256},
                                         {"reused journal, checkpointing", true, 1},
                                         {"records written in many pieces", true, 256, 40},
                                         {"a transaction larger than the cache", false, 256, 0, 300, true},
                                         {"a transaction larger than the cache, checkpointing", true, 1, 0, 300, true},
                                         {"changed rows apart", false, 256, 0, 4, false, true},
                                         {"blocks written ahead kept out of the records", false, 256, 0, 4, false, false, true},
                                         {"a transaction larger than the cache, written ahead, checkpointing", true, 1, 0, 300,
                                          true, false, true}};

// The commit under test: 3 rows updated (their BLOBs rewritten, growing some
// chains) and Case.Inserted rows inserted, over two files.
void BigCommit(TTable& T, const TJournalCase& Case) {
  for (int32_t No : {2, 5, 9}) T.Update(No);
  if (Case.Scattered)
    for (int32_t No : {1, 3, 7}) T.Update(No);
  for (int32_t ID = 11; ID < 11 + Case.Inserted; ++ID) T.Insert(ID);
}

// Sets the journal's write sizes (and whether blocks written ahead stay
// out of the records) for one case, and puts them back.
class TWriteSizes {
 public:
  explicit TWriteSizes(size_t Size, bool AheadOut = false) {
    if (Size > 0) SetJournalWriteSizes(Size, Size);
    if (AheadOut) SetAheadJournalLimit(0);
  }
  ~TWriteSizes() {
    SetJournalWriteSizes(262144, 16384);
    SetAheadJournalLimit(1048576);
  }
};

// Ten rows, none updated.
void Prepare(TVXLFileManager& Disk, bool Reused = false, bool Encrypted = false) {
  TVXLFaultFileManager Faults(Disk);
  TTable T(Faults, "", true, false, Encrypted);
  for (int32_t ID = 1; ID <= 10; ++ID) {
    T.Insert(ID);
    if (Reused) T.Commit(true);
  }
  T.Commit(true);
  if (Reused) T.Journal.Checkpoint();
}

int64_t CleanCount(const TJournalCase& Case) {
  TWriteSizes Sizes(Case.WriteSize, Case.AheadOut);
  TVXLMemoryFileManager Disk;
  Prepare(Disk, Case.Reused);
  TVXLFaultFileManager Faults(Disk);
  TTable T(Faults, "", false, Case.Spilled);
  T.Journal.SetCheckpointLimits(Case.CheckpointEvery, 4 << 20);
  if (Case.Spilled) Faults.Mark();
  BigCommit(T, Case);
  if (Case.Spilled && T.Rows.GetSpilledCount() + T.Blobs.GetSpilledCount() == 0) return 0;
  if (!Case.Spilled) Faults.Mark();
  T.Commit(true);
  return Faults.GetCount(TVXLFaultOp::Any);
}

TVXLBytes ReadAll(TVXLFileManager& Disk, const std::string& Name) {
  std::unique_ptr<TVXLFileStream> S = Disk.OpenFile(Name, false, true, false);
  TVXLBytes B(static_cast<size_t>(S->GetSize()));
  if (!B.empty()) S->ReadRaw(B.data(), static_cast<int32_t>(B.size()));
  return B;
}

void WriteAll(TVXLFileManager& Disk, const std::string& Name, const TVXLBytes& B) {
  std::unique_ptr<TVXLFileStream> S = Disk.CreateFile(Name, false, false, false);
  if (!B.empty()) S->WriteRaw(B.data(), static_cast<int32_t>(B.size()));
}

// The journal's layout as its file comment gives it: a header of magic,
// salt and CRC, then records of type, length, payload and CRC, each CRC
// seeded with the crc32 of the salt.
constexpr size_t JournalHeader = 20;
constexpr uint8_t DoneRecord = 8, CommitRecord = 9;

struct TRawRecord {
  size_t Offset;
  uint8_t Type;
  size_t Size;  // the whole record
};

// The records from From on, walked by their lengths (checks ignored) while
// they look like records.
std::vector<TRawRecord> WalkRecords(const TVXLBytes& J, size_t From = JournalHeader) {
  std::vector<TRawRecord> Records;
  while (From + 9 <= J.size() && J[From] >= 1 && J[From] <= 9) {
    const size_t Size = 9 + static_cast<size_t>(static_cast<uint32_t>(Int32At(J, From + 1)));
    if (Size > J.size() - From) break;
    Records.push_back({From, J[From], Size});
    From += Size;
  }
  return Records;
}

// Recomputes the CRC of the record at Offset with Seed.
void Reseal(TVXLBytes& J, size_t Offset, uint32_t Seed) {
  const size_t Length = static_cast<uint32_t>(Int32At(J, Offset + 1));
  const uint32_t Crc = static_cast<uint32_t>(crc32(Seed, J.data() + Offset, static_cast<uInt>(5 + Length)));
  for (int I = 0; I < 4; ++I) J[Offset + 5 + Length + I] = static_cast<uint8_t>(Crc >> (8 * I));
}

// The table opened again after a fault, through Again (which must outlive
// it); null, with the failure recorded under Label, when it does not open.
std::unique_ptr<TTable> Reopen(TVXLFileManager& Again, const std::string& Label) {
  try {
    return std::make_unique<TTable>(Again, "", false);
  } catch (const std::exception& E) {
    ADD_FAILURE() << Label << ": reopen failed: " << E.what();
    return nullptr;
  }
}

// After a fault and a reopen, the table is wholly before (10 rows, none
// updated) or wholly after the commit (10 + Inserted rows, 3 updated), and
// the journal holds no commit.
void ExpectWhole(TVXLFileManager& Disk, const std::string& Label, bool* After = nullptr, int32_t Inserted = 4,
                 int32_t UpdatedRows = 3) {
  TVXLFaultFileManager Again(Disk);
  std::unique_ptr<TTable> T = Reopen(Again, Label);
  if (!T) return;
  int32_t Count = 0, Updated = 0;
  const std::string Problem = T->Check(Count, Updated);
  EXPECT_EQ(Problem, "") << Label;
  const bool IsBefore = Count == 10 && Updated == 0;
  const bool IsAfter = Count == 10 + Inserted && Updated == UpdatedRows;
  EXPECT_TRUE(IsBefore || IsAfter) << Label << ": " << Count << " rows, " << Updated << " updated";
  EXPECT_FALSE(T->Rows.WriteInProgress) << Label;
  EXPECT_EQ(T->Journal.CountCommits(), 0) << Label;
  // No spill file outlives its table's files.
  TVXLStringsList Left;
  Disk.FindFiles("*.Spill", true, Left);
  EXPECT_EQ(Left.Count(), 0) << Label;
  if (After) *After = IsAfter;
}

TEST(CommitJournal, EveryCutOrFailedWriteLeavesTheFilesWhollyBeforeOrAfter) {
  // A failed commit is retried by its session, or abandoned (the session
  // ends): raised, it must never come back through the journal.
  // In a transaction larger than the cache the faults begin with the
  // transaction: a failed or cut spill write is one more point of failure.
  // A failure there leaves the transaction half made: it is abandoned.
  enum TAction { Cut, FailRetry, FailAbandon };
  for (const TJournalCase& Case : JournalCases) {
    const int64_t Clean = CleanCount(Case);
    ASSERT_GT(Clean, 6) << Case.Name;
    for (TAction Action : {Cut, FailRetry, FailAbandon}) {
      static const char* const ActionNames[] = {"cut", "fail and retry", "fail and abandon"};
      int32_t Before = 0, After = 0;
      for (int64_t N = 1; N <= Clean; ++N) {
        const std::string Label =
            std::string(Case.Name) + ": " + ActionNames[Action] + " at operation " + std::to_string(N);
        TVXLMemoryFileManager Disk;
        Prepare(Disk, Case.Reused);
        TWriteSizes Sizes(Case.WriteSize, Case.AheadOut);
        bool Raised = false, InBody = true;
        {
          TVXLFaultFileManager Faults(Disk);
          TTable T(Faults, "", false, Case.Spilled);
          T.Journal.SetCheckpointLimits(Case.CheckpointEvery, 4 << 20);
          const auto Plan = [&] {
            Faults.Mark();
            if (Action == Cut)
              Faults.CutAt(TVXLFaultOp::Any, N);
            else
              Faults.FailAt(TVXLFaultOp::Any, N);
          };
          try {
            if (Case.Spilled) Plan();
            BigCommit(T, Case);
            InBody = false;
            if (!Case.Spilled) Plan();
            T.Commit(true);
          } catch (const EVXLException&) {
            Raised = true;
          } catch (const EVXLPlatformError&) {
            Raised = true;
          }
          if (Raised && InBody) {
            // A failed write: the session rolls back. A crash: nothing more.
            if (!Faults.IsCrashed()) {
              T.Rows.DiscardChanges();
              T.Blobs.DiscardChanges();
            }
          } else if (Raised && Action == FailRetry) {
            // A failure before the commit point changed nothing: the session
            // still holds its changes and commits them on a second try.
            T.Commit(true);
          }
        }
        bool IsAfter = false;
        ExpectWhole(Disk, Label, &IsAfter, Case.Inserted, Case.UpdatedRows());
        if (Raised && InBody) {
          EXPECT_FALSE(IsAfter) << Label;
        } else if (Action == FailRetry || (Action == FailAbandon && !Raised)) {
          EXPECT_TRUE(IsAfter) << Label;
        } else if (Action == FailAbandon) {
          EXPECT_FALSE(IsAfter) << Label;
        }
        (IsAfter ? After : Before)++;
      }
      if (Action != FailRetry) {
        EXPECT_GT(Before, 0) << Case.Name << ", " << ActionNames[Action];
        EXPECT_GT(After, 0) << Case.Name << ", " << ActionNames[Action];
      }
    }
  }
}

// A commit writes the blocks it adds past the ends of its files there
// before its records. A crash right after them (at the sync of the first
// table file, before any record) leaves them past what every header
// counts: the table opens as it was, and the next commit that adds blocks
// writes over them instead of growing the files further. Both with the
// blocks kept out of the records and with them in the records too (a crash
// at the journal's first write, after them).
TEST(CommitJournal, BlocksWrittenAheadOfACrashAreUnreachableAndTheirRoomReused) {
  struct TWindow {
    const char* Name;
    bool AheadOut;
    TVXLFaultOp Op;
    int64_t N;
  };
  // Kept out: the journal is synced, then the table files (the second
  // sync). In the records: one write ahead for each file (their new blocks
  // follow each other), then the journal's first.
  const TWindow Windows[] = {{"kept out of the records", true, TVXLFaultOp::Sync, 2},
                             {"in the records", false, TVXLFaultOp::Write, 3}};
  for (const TWindow& W : Windows) {
    TVXLMemoryFileManager Disk;
    Prepare(Disk);
    const TWriteSizes Sizes(0, W.AheadOut);
    const auto Ends = [&](TTable& T) {
      return std::make_pair(T.Rows.GetHeaderAreaSize() + int64_t{T.Rows.GetLastBlockNumber()} * T.Rows.GetBlockSize(),
                            T.Blobs.GetHeaderAreaSize() + int64_t{T.Blobs.GetLastBlockNumber()} * T.Blobs.GetBlockSize());
    };
    const auto FileSizes = [&] {
      return std::make_pair(static_cast<int64_t>(ReadAll(Disk, "T.VXLTbl").size()),
                            static_cast<int64_t>(ReadAll(Disk, "T.VXLBlb").size()));
    };
    std::pair<int64_t, int64_t> Before, Crashed;
    {
      TVXLFaultFileManager Faults(Disk);
      TTable T(Faults, "", false);
      Before = Ends(T);
      for (int32_t ID = 11; ID <= 14; ++ID) T.Insert(ID);
      Faults.Mark();
      Faults.CutAt(W.Op, W.N);
      try {
        T.Commit(true);
        ADD_FAILURE() << W.Name << ": the commit went through";
      } catch (const std::exception&) {
      }
      EXPECT_TRUE(Faults.IsCrashed()) << W.Name;
    }
    Crashed = FileSizes();
    {
      TVXLFaultFileManager Again(Disk);
      TTable T(Again, "", false);
      EXPECT_EQ(T.Journal.CountCommits(), 0) << W.Name;
      int32_t Count = 0, Updated = 0;
      EXPECT_EQ(T.Check(Count, Updated), "") << W.Name;
      EXPECT_EQ(Count, 10) << W.Name;
      // The files hold the new blocks past what their headers count.
      EXPECT_EQ(Ends(T), Before) << W.Name;
      EXPECT_GT(Crashed.first, Before.first) << W.Name;
      EXPECT_GT(Crashed.second, Before.second) << W.Name;
      for (int32_t ID = 11; ID <= 14; ++ID) T.Insert(ID);
      T.Commit(true);
    }
    TVXLFaultFileManager Again(Disk);
    TTable T(Again, "", false);
    int32_t Count = 0, Updated = 0;
    EXPECT_EQ(T.Check(Count, Updated), "") << W.Name;
    EXPECT_EQ(Count, 14) << W.Name;
    EXPECT_EQ(FileSizes(), Crashed) << W.Name << ": the files grew again";
  }
}

// A transaction that outgrows the caches keeps them at their capacity; its
// own reads see every block it changed (a spilled row read from the table
// file would be an older version, or lie past the file's end), it rolls
// back to a mark set in its middle exactly, and it commits whole.
TEST(CommitJournal, ATransactionLargerThanTheCacheSpillsAndReadsItsOwnBlocks) {
  for (bool Encrypted : {false, true}) {
    const std::string Label = Encrypted ? "enciphered" : "plain";
    TVXLMemoryFileManager Disk;
    Prepare(Disk, false, Encrypted);
    TVXLFaultFileManager FM(Disk);
    TTable T(FM, "", false, true, Encrypted);
    const int32_t RowCapacity = T.Rows.GetBufferCapacity(), BlobCapacity = T.Blobs.GetBufferCapacity();
    T.Update(2);
    for (int32_t ID = 11; ID <= 700; ++ID) T.Insert(ID);
    EXPECT_GT(T.Rows.GetSpilledCount(), 0) << Label;
    EXPECT_GT(T.Blobs.GetSpilledCount(), 0) << Label;
    // The mark: what follows it is undone, row 2's update (spilled before
    // the mark, changed again after it) comes back as it was.
    T.Rows.SetMark();
    T.Blobs.SetMark();
    for (int32_t ID = 701; ID <= 1000; ++ID) T.Insert(ID);
    T.Update(5);
    T.Update(2);
    int32_t Count = 0, Updated = 0;
    EXPECT_EQ(T.Check(Count, Updated), "") << Label;
    EXPECT_EQ(Count, 1000) << Label;
    EXPECT_EQ(Updated, 2) << Label;
    EXPECT_GT(T.Rows.GetSpillReads(), 0) << Label;
    T.Rows.RollbackToMark();
    T.Blobs.RollbackToMark();
    EXPECT_EQ(T.Check(Count, Updated), "") << Label;
    EXPECT_EQ(Count, 700) << Label;
    EXPECT_EQ(Updated, 1) << Label;
    TVXLRowsetRow* Row = T.Rows.ReadRow(2, false, rdNone);
    EXPECT_EQ(Row->GetVersion(), 2) << Label;
    T.Rows.ReleaseRow(Row);
    EXPECT_LE(T.Rows.GetBufferCount(), RowCapacity) << Label;
    EXPECT_LE(T.Blobs.GetBufferCount(), BlobCapacity) << Label;
    EXPECT_EQ(T.Rows.GetBufferCapacity(), RowCapacity) << Label;
    EXPECT_EQ(T.Blobs.GetBufferCapacity(), BlobCapacity) << Label;
    T.Commit(true);
    EXPECT_EQ(T.Rows.GetSpilledCount() + T.Blobs.GetSpilledCount(), 0) << Label;
    TVXLStringsList Left;
    Disk.FindFiles("*.Spill", true, Left);
    EXPECT_EQ(Left.Count(), 0) << Label;
    TVXLFaultFileManager Again(Disk);
    TTable R(Again, "", false, false, Encrypted);
    EXPECT_EQ(R.Check(Count, Updated), "") << Label;
    EXPECT_EQ(Count, 700) << Label;
    EXPECT_EQ(Updated, 1) << Label;
  }
}

// A long run of inserts into a cache with room for all of them still keeps
// only a small working set of row buffers: the older appended rows go to the
// spill store, and a mark, a rollback to it and the commit treat them as
// rows the cache holds.
TEST(CommitJournal, ALongRunOfInsertsKeepsASmallSetOfRowBuffers) {
  for (bool Encrypted : {false, true}) {
    const std::string Label = Encrypted ? "enciphered" : "plain";
    TVXLMemoryFileManager Disk;
    Prepare(Disk, false, Encrypted);
    TVXLFaultFileManager FM(Disk);
    TTable T(FM, "", false, false, Encrypted, 64 << 20);
    const int32_t Working = T.Rows.GetAppendWorkingSet();
    ASSERT_LT(4 * Working, T.Rows.GetBufferCapacity()) << Label;
    T.Update(2);
    int32_t Most = 0;
    const int32_t Kept = 10 + 2 * Working, Last = 10 + 3 * Working;
    for (int32_t ID = 11; ID <= Kept; ++ID) {
      T.Insert(ID);
      Most = std::max(Most, T.Rows.GetBufferCount());
    }
    T.Rows.SetMark();
    T.Blobs.SetMark();
    for (int32_t ID = Kept + 1; ID <= Last; ++ID) {
      T.Insert(ID);
      Most = std::max(Most, T.Rows.GetBufferCount());
    }
    // The working set and the few committed rows read along the way, not
    // one buffer per row inserted.
    EXPECT_LE(Most, Working + 16) << Label;
    EXPECT_GT(T.Rows.GetSpilledCount(), Working) << Label;
    int32_t Count = 0, Updated = 0;
    EXPECT_EQ(T.Check(Count, Updated), "") << Label;
    EXPECT_EQ(Count, Last) << Label;
    T.Rows.RollbackToMark();
    T.Blobs.RollbackToMark();
    EXPECT_EQ(T.Check(Count, Updated), "") << Label;
    EXPECT_EQ(Count, Kept) << Label;
    T.Commit(true);
    EXPECT_EQ(T.Rows.GetSpilledCount(), 0) << Label;
    TVXLFaultFileManager Again(Disk);
    TTable R(Again, "", false, false, Encrypted);
    EXPECT_EQ(R.Check(Count, Updated), "") << Label;
    EXPECT_EQ(Count, Kept) << Label;
    EXPECT_EQ(Updated, 1) << Label;
  }
}

// Rows changed apart from each other are written back in one span (the
// blocks between them read from the file and written again as they stand),
// enciphered block by block when the table is: one write where there was
// one per row, and every row as it should be when read again.
TEST(CommitJournal, RowsChangedApartAreWrittenInOneSpan) {
  for (bool Encrypted : {false, true}) {
    const std::string Label = Encrypted ? "enciphered" : "plain";
    TVXLMemoryFileManager Disk;
    {
      TVXLFaultFileManager FM(Disk);
      TTable T(FM, "", true, false, Encrypted);
      for (int32_t ID = 1; ID <= 40; ++ID) T.Insert(ID);
      T.Commit(true);
      for (int32_t No = 1; No <= 40; No += 3) T.Update(No);
      const int64_t Before = T.Rows.Writes;
      T.Commit(true);
      EXPECT_EQ(T.Rows.Writes - Before, 1) << Label;
    }
    TVXLFaultFileManager Again(Disk);
    TTable R(Again, "", false, false, Encrypted);
    int32_t Count = 0, Updated = 0;
    EXPECT_EQ(R.Check(Count, Updated), "") << Label;
    EXPECT_EQ(Count, 40) << Label;
    EXPECT_EQ(Updated, 14) << Label;
  }
}

// A rolled-back transaction larger than the cache leaves the files and the
// folder as they were: no row of it, and no spill file.
TEST(CommitJournal, ARolledBackTransactionLargerThanTheCacheLeavesNothing) {
  TVXLMemoryFileManager Disk;
  Prepare(Disk);
  TVXLFaultFileManager FM(Disk);
  {
    TTable T(FM, "", false, true);
    for (int32_t No : {2, 5}) T.Update(No);
    for (int32_t ID = 11; ID <= 600; ++ID) T.Insert(ID);
    ASSERT_GT(T.Rows.GetSpilledCount(), 0);
    FM.Mark();
    T.Rows.DiscardChanges();
    T.Blobs.DiscardChanges();
    EXPECT_EQ(FM.GetCount(TVXLFaultOp::Write), 0);
    EXPECT_EQ(T.Rows.GetDirtyCount() + T.Blobs.GetDirtyCount(), 0);
    int32_t Count = 0, Updated = 0;
    EXPECT_EQ(T.Check(Count, Updated), "");
    EXPECT_EQ(Count, 10);
    EXPECT_EQ(Updated, 0);
  }
  TVXLStringsList Left;
  Disk.FindFiles("*.Spill", true, Left);
  EXPECT_EQ(Left.Count(), 0);
}

// The rows a transaction appends past the stored end of a table file and
// that outgrow the cache are spilled to their own place in the table file
// (nothing counts them there yet) instead of a spill file. Whatever ends
// the transaction, the table holds exactly the rows it should, the room
// they took is used again instead of growing the file, and a commit takes
// them as they lie (neither read back nor written again when they stay out
// of the records).
TEST(CommitJournal, RowsSpilledToTheirPlaceAreUnreachableUntilCommittedAndTheirRoomReused) {
  const auto RowFileSize = [](TVXLFileManager& Disk) {
    return static_cast<int64_t>(ReadAll(Disk, "T.VXLTbl").size());
  };
  const auto Rows = [](TVXLFileManager& Disk, bool Encrypted, int32_t& Updated) {
    TVXLFaultFileManager Again(Disk);
    TTable R(Again, "", false, false, Encrypted);
    int32_t Count = 0;
    const std::string Problem = R.Check(Count, Updated);
    return Problem.empty() ? Count : -1;
  };
  struct TScenario {
    const char* Name;
    // Runs the transaction of 590 new rows (11 to 600) that ends as the
    // scenario says, with the blocks placed checked first.
    std::function<void(TVXLMemoryFileManager& Disk, bool Encrypted, const std::string& Label)> Run;
  };
  const auto InsertPlaced = [](TTable& T, int32_t From, int32_t To, const std::string& Label) {
    for (int32_t ID = From; ID <= To; ++ID) T.Insert(ID);
    EXPECT_GT(T.Rows.GetPlacedCount(), 0) << Label;
  };
  const TScenario Scenarios[] = {
      {"crash before the commit point, then the same rows again",
       [&](TVXLMemoryFileManager& Disk, bool Encrypted, const std::string& Label) {
         const int64_t Empty = RowFileSize(Disk);
         {
           TVXLFaultFileManager Faults(Disk);
           TTable T(Faults, "", false, true, Encrypted);
           InsertPlaced(T, 11, 600, Label);
           Faults.Mark();
           Faults.CutAt(TVXLFaultOp::Any, 1);
           EXPECT_ANY_THROW(T.Commit(true)) << Label;
           EXPECT_TRUE(Faults.IsCrashed()) << Label;
         }
         const int64_t Crashed = RowFileSize(Disk);
         EXPECT_GT(Crashed, Empty) << Label << ": nothing was placed";
         int32_t Updated = 0;
         EXPECT_EQ(Rows(Disk, Encrypted, Updated), 10) << Label;
         int64_t End = 0;
         {
           TVXLFaultFileManager FM(Disk);
           TTable T(FM, "", false, true, Encrypted);
           InsertPlaced(T, 11, 600, Label);
           T.Commit(true);
           End = T.Rows.GetHeaderAreaSize() + int64_t{T.Rows.GetLastBlockNumber()} * T.Rows.GetBlockSize();
         }
         EXPECT_EQ(Rows(Disk, Encrypted, Updated), 600) << Label;
         // The rows went over the room of the crashed ones, not after it.
         EXPECT_EQ(RowFileSize(Disk), End) << Label;
       }},
      {"transactions rolled back, then one committed",
       [&](TVXLMemoryFileManager& Disk, bool Encrypted, const std::string& Label) {
         const int64_t Empty = RowFileSize(Disk);
         TVXLFaultFileManager FM(Disk);
         TTable T(FM, "", false, true, Encrypted);
         for (int Round = 0; Round < 2; ++Round) {
           InsertPlaced(T, 11, 600, Label);
           T.Rows.DiscardChanges();
           T.Blobs.DiscardChanges();
           EXPECT_EQ(T.Rows.GetDirtyCount(), 0) << Label;
           int32_t Count = 0, Updated = 0;
           EXPECT_EQ(T.Check(Count, Updated), "") << Label;
           EXPECT_EQ(Count, 10) << Label;
           EXPECT_EQ(RowFileSize(Disk), Empty) << Label << ", round " << Round << ": the placed rows stayed";
         }
         InsertPlaced(T, 11, 600, Label);
         T.Commit(true);
         int32_t Updated = 0;
         EXPECT_EQ(Rows(Disk, Encrypted, Updated), 600) << Label;
       }},
      {"a statement rolled back inside the transaction, then a commit",
       [&](TVXLMemoryFileManager& Disk, bool Encrypted, const std::string& Label) {
         TVXLFaultFileManager FM(Disk);
         {
           TTable T(FM, "", false, true, Encrypted);
           InsertPlaced(T, 11, 300, Label);
           T.Rows.SetMark();
           T.Blobs.SetMark();
           // Rows placed before the mark and changed after it come back as
           // they were; rows added after it go.
           InsertPlaced(T, 301, 600, Label);
           T.Update(20);
           T.Update(150);
           T.Rows.RollbackToMark();
           T.Blobs.RollbackToMark();
           int32_t Count = 0, Updated = 0;
           EXPECT_EQ(T.Check(Count, Updated), "") << Label;
           EXPECT_EQ(Count, 300) << Label;
           EXPECT_EQ(Updated, 0) << Label;
           // Kept out of the records: the commit neither reads the placed
           // rows back nor writes them again, only the others.
           const TWriteSizes Sizes(0, true);
           const int64_t Reads = T.Rows.GetSpillReads();
           const int32_t Placed = T.Rows.GetPlacedCount();
           const int64_t Others = int64_t{T.Rows.GetDirtyCount() - Placed} * T.Rows.GetBlockSize();
           const int64_t Written = T.Rows.BytesWritten;
           ASSERT_GT(Placed, 0) << Label;
           T.Commit(true);
           EXPECT_EQ(T.Rows.GetSpillReads(), Reads) << Label;
           EXPECT_EQ(T.Rows.BytesWritten - Written, Others) << Label;
         }
         int32_t Updated = 0;
         EXPECT_EQ(Rows(Disk, Encrypted, Updated), 300) << Label;
         EXPECT_EQ(Updated, 0) << Label;
       }},
      {"the table emptied under a mark and the emptying rolled back, then a commit",
       [&](TVXLMemoryFileManager& Disk, bool Encrypted, const std::string& Label) {
         TVXLFaultFileManager FM(Disk);
         {
           TTable T(FM, "", false, true, Encrypted);
           InsertPlaced(T, 11, 600, Label);
           T.Rows.SetMark();
           T.Blobs.SetMark();
           T.Rows.Empty();
           T.Blobs.Empty();
           EXPECT_EQ(T.Rows.GetPlacedCount(), 0) << Label;
           T.Rows.RollbackToMark();
           T.Blobs.RollbackToMark();
           for (int32_t ID = 601; ID <= 700; ++ID) T.Insert(ID);
           T.Commit(true);
         }
         int32_t Updated = 0;
         EXPECT_EQ(Rows(Disk, Encrypted, Updated), 700) << Label;
       }},
  };
  for (const TScenario& S : Scenarios)
    for (bool Encrypted : {false, true}) {
      const std::string Label = std::string(S.Name) + (Encrypted ? ", enciphered" : ", plain");
      TVXLMemoryFileManager Disk;
      Prepare(Disk, false, Encrypted);
      S.Run(Disk, Encrypted, Label);
    }
}

// How the writes of a power-loss case reach the disk.
struct TPowerCase {
  TJournalCase Journal;
  bool Force;    // durable commits (else a commit may be lost, never torn)
  bool InOrder;  // the unsynced writes survive up to a point in time (else each at random)
};

TEST(CommitJournal, PowerLossLosesNoAcknowledgedCommit) {
  // As shipped, and with a checkpoint every three commits: the journal is
  // reset and overwritten several times while the power may go. Unforced,
  // the journal is not synced at commit, so a checkpoint must sync it
  // before the table files: a disk that writes back in order then holds
  // each commit whole in the journal or in the tables. (Writes kept at
  // random, unforced, can tear any commit: no promise there.)
  const TPowerCase Cases[] = {{JournalCases[0], true, false},
                              {{"reset every 3 commits", true, 3}, true, false},
                              {{"unforced, reset every 3 commits", true, 3}, false, true},
                              {{"unforced, reset every commit", true, 1}, false, true},
                              {{"written ahead, reset every 3 commits", true, 3, 0, 4, false, false, true}, true, false},
                              {{"unforced, written ahead, reset every 3 commits", true, 3, 0, 4, false, false, true},
                               false, true}};
  for (const TPowerCase& Power : Cases) {
  const TJournalCase& Case = Power.Journal;
  for (uint64_t Seed = 1; Seed <= 6; ++Seed) {
    for (int64_t N = 1; N <= 60; N += 3) {
      TVXLMemoryFileManager Disk;
      Prepare(Disk, Case.Reused);
      TWriteSizes Sizes(Case.WriteSize, Case.AheadOut);
      int32_t Acknowledged = 10;
      {
        TVXLFaultFileManager Faults(Disk);
        TTable T(Faults, "", false);
        T.Journal.SetCheckpointLimits(Case.CheckpointEvery, 4 << 20);
        Faults.SetPowerLoss(true, Seed * 1000 + static_cast<uint64_t>(N), Power.InOrder);
        Faults.Mark();
        Faults.CutAt(TVXLFaultOp::Any, N);
        try {
          for (int32_t ID = 11; ID <= 30; ++ID) {
            T.Insert(ID);
            T.Commit(Power.Force);
            if (Faults.IsCrashed()) break;  // completed by recovery, not acknowledged
            Acknowledged = ID;
          }
        } catch (const std::exception&) {
        }
      }
      TVXLFaultFileManager Again(Disk);
      TTable T(Again, "", false);
      int32_t Count = 0, Updated = 0;
      EXPECT_EQ(T.Check(Count, Updated), "") << Case.Name << " " << Seed << "/" << N;
      if (Power.Force) {
        EXPECT_GE(Count, Acknowledged) << Case.Name << " " << Seed << "/" << N;
      }
      EXPECT_GE(Count, 10) << Case.Name << " " << Seed << "/" << N;
      EXPECT_LE(Count, Acknowledged + 1) << Case.Name << " " << Seed << "/" << N;
    }
  }
  }
}

// A commit that empties the table (its files cut back) and inserts three
// rows, unforced, then a power loss on a file system that keeps the cut
// while it loses every unsynced write: the header that would count the new
// rows among them. The table opens wholly before or after the commit,
// never as a header counting blocks the cut took away; and so does a
// later forced commit of the same generation whose new blocks follow the
// cut.
TEST(CommitJournal, ACutKeptByAPowerLossWithoutItsWritesLeavesTheTableWhole) {
  for (const bool AheadOut : {false, true})
    for (const bool Later : {false, true}) {
      const std::string Label = std::string(AheadOut ? "written ahead out of the records" : "as shipped") +
                                (Later ? ", a commit after the cut" : "");
      TVXLMemoryFileManager Disk;
      Prepare(Disk);
      const TWriteSizes Sizes(0, AheadOut);
      {
        TVXLFaultFileManager Faults(Disk);
        TTable T(Faults, "", false);
        Faults.SetPowerLoss(true, 0, TVXLPowerLossOrder::SizesFirst);
        T.Rows.Empty();
        T.Blobs.Empty();
        for (int32_t ID = 1; ID <= 3; ++ID) T.Insert(ID);
        T.Commit(false);
        if (Later) {
          // Forced: its records survive, and a replay redoes the cut before
          // it.
          for (int32_t ID = 4; ID <= 12; ++ID) T.Insert(ID);
          T.Commit(true);
        }
        Faults.Crash();
      }
      TVXLFaultFileManager Again(Disk);
      std::unique_ptr<TTable> T = Reopen(Again, Label);
      if (!T) continue;
      int32_t Count = 0, Updated = 0;
      EXPECT_EQ(T->Check(Count, Updated), "") << Label;
      EXPECT_EQ(Count, Later ? 12 : 3) << Label;
    }
}

// A run of commits over two checkpoints whose generations outgrew the
// journal's kept size (each is cut back at its reset), then the last close:
// small commits (a row inserted, another rewritten) and large ones (100
// rows). States lists the table after each commit: its rows and its
// rewritten rows, from the ten rows of Prepare on. Acknowledged: the
// commits that returned.
struct TCheckpointRun {
  std::vector<std::pair<int32_t, int32_t>> States{{10, 0}};
  int32_t Acknowledged = 0;

  void Run(TTable& T, bool Force) {
    T.Journal.SetCheckpointLimits(4, int64_t{64} << 20);
    int32_t Rows = 10, Updated = 0;
    for (int32_t Commit = 1; Commit <= 6; ++Commit) {
      const bool Large = Commit == 2 || Commit == 5;
      for (int32_t I = 0; I < (Large ? 100 : 1); ++I) T.Insert(++Rows);
      if (!Large) T.Update(1 + ++Updated);
      States.emplace_back(Rows, Updated);
      T.Commit(Force);
      Acknowledged = Commit;
    }
    T.Journal.Close(true, 1000);
  }
};

// A power loss at every sync and every truncate of the commits, of the
// checkpoints (the journal synced, the table files synced, the journal
// reset and cut back) and of the last close, in both flush modes: the
// table opens wholly as it was after one of the commits, never older than
// the last forced one acknowledged. Sizes first is the file system that
// keeps a truncate while it loses the writes before it (the new header of
// a reset among them). Each mode runs twice: as shipped, and with every
// block written ahead kept out of the records (their files synced before
// the records, which adds steps to cut at).
TEST(CheckpointPowerLoss, EveryStepLeavesEachCommitWhole) {
  struct TMode {
    const char* Name;
    bool Force;
    TVXLPowerLossOrder Order;
    uint64_t Seed;
  };
  // Unforced with writes kept at random is left out: such a disk can tear
  // any unforced commit (see above).
  const TMode Modes[] = {{"forced, sizes first", true, TVXLPowerLossOrder::SizesFirst, 0},
                         {"forced, writes at random", true, TVXLPowerLossOrder::Random, 5},
                         {"unforced, sizes first", false, TVXLPowerLossOrder::SizesFirst, 0},
                         {"unforced, writes in order", false, TVXLPowerLossOrder::InOrder, 9}};
  for (const bool AheadOut : {false, true})
  for (const TMode& Mode : Modes) {
    const TWriteSizes Sizes(0, AheadOut);
    const std::string Name = std::string(Mode.Name) + (AheadOut ? ", written ahead" : "");
    // The clean run: how many syncs and truncates to cut at.
    int64_t Syncs = 0, Truncates = 0;
    {
      TVXLMemoryFileManager Disk;
      Prepare(Disk, true);
      TVXLFaultFileManager Faults(Disk);
      TTable T(Faults, "", false);
      Faults.Mark();
      TCheckpointRun().Run(T, Mode.Force);
      Syncs = Faults.GetCount(TVXLFaultOp::Sync);
      Truncates = Faults.GetCount(TVXLFaultOp::Truncate);
    }
    // Two checkpoints and the close each cut the journal back; with the
    // large commits' new blocks out of the records it never outgrows its
    // kept size.
    if (AheadOut)
      ASSERT_EQ(Truncates, 0) << Name;
    else
      ASSERT_GE(Truncates, 2) << Name;
    ASSERT_GT(Syncs, 6) << Name;
    for (TVXLFaultOp Op : {TVXLFaultOp::Sync, TVXLFaultOp::Truncate}) {
      const int64_t Count = Op == TVXLFaultOp::Sync ? Syncs : Truncates;
      for (int64_t N = 1; N <= Count; ++N) {
        const std::string Label = Name + ": power lost at " +
                                  (Op == TVXLFaultOp::Sync ? "sync " : "truncate ") + std::to_string(N);
        TVXLMemoryFileManager Disk;
        Prepare(Disk, true);
        TCheckpointRun Run;
        {
          TVXLFaultFileManager Faults(Disk);
          TTable T(Faults, "", false);
          Faults.SetPowerLoss(true, Mode.Seed + static_cast<uint64_t>(N), Mode.Order);
          Faults.Mark();
          Faults.CutAt(Op, N);
          try {
            Run.Run(T, Mode.Force);
          } catch (const std::exception&) {
          }
          EXPECT_TRUE(Faults.IsCrashed()) << Label;
        }
        TVXLFaultFileManager Again(Disk);
        std::unique_ptr<TTable> T = Reopen(Again, Label);
        if (!T) continue;
        int32_t Count = 0, Updated = 0;
        EXPECT_EQ(T->Check(Count, Updated), "") << Label;
        const auto Found = std::find(Run.States.begin(), Run.States.end(), std::make_pair(Count, Updated));
        EXPECT_TRUE(Found != Run.States.end()) << Label << ": " << Count << " rows, " << Updated << " rewritten";
        if (Mode.Force && Found != Run.States.end()) {
          EXPECT_GE(Found - Run.States.begin(), Run.Acknowledged) << Label;
        }
        EXPECT_EQ(T->Journal.CountCommits(), 0) << Label;
      }
    }
  }
}

// A checkpoint resets the journal over the records of its generation: X and
// Y, then X' shaped as X, ends exactly where Y's records begin, intact and
// with their sequence right. Only the salt tells them apart: a replay of Y
// would put back its older headers.
TEST(CommitJournal, RecordsOfAnEarlierGenerationAreNeverReplayed) {
  TVXLMemoryFileManager Disk;
  Prepare(Disk);
  TVXLBytes Stale, Reused;
  {
    TVXLFaultFileManager FM(Disk);
    TTable T(FM, "", false);
    T.Touch(3);
    T.Commit(true);
    T.Journal.Checkpoint();
    T.Touch(3);
    T.Commit(true);  // X
    BigCommit(T, JournalCases[0]);
    T.Commit(true);  // Y
    Stale = ReadAll(Disk, "Commit.VXLJnl");
    T.Journal.Checkpoint();
    T.Touch(3);
    T.Commit(true);  // X', the first of the new generation
    Reused = ReadAll(Disk, "Commit.VXLJnl");
  }
  std::map<std::string, TVXLBytes> Files;
  for (const char* Name : {"T.VXLTbl", "T.VXLBlb"}) Files[Name] = ReadAll(Disk, Name);

  const std::vector<TRawRecord> Old = WalkRecords(Stale), New = WalkRecords(Reused);
  auto EndOfFirstDone = [](const std::vector<TRawRecord>& R) -> size_t {
    for (const TRawRecord& X : R)
      if (X.Type == DoneRecord) return X.Offset + X.Size;
    return 0;
  };
  const size_t YStart = EndOfFirstDone(Old);
  ASSERT_GT(YStart, JournalHeader);
  ASSERT_EQ(EndOfFirstDone(New), YStart);
  size_t YEnd = 0;
  for (const TRawRecord& X : Old)
    if (X.Offset >= YStart && X.Type == CommitRecord && YEnd == 0) YEnd = X.Offset + X.Size;
  ASSERT_GT(YEnd, YStart);
  ASSERT_LE(YEnd, Reused.size());
  ASSERT_TRUE(std::equal(Stale.begin() + YStart, Stale.begin() + YEnd, Reused.begin() + YStart));
  ASSERT_FALSE(std::equal(Stale.begin() + 8, Stale.begin() + 16, Reused.begin() + 8)) << "the salt is new";

  // The hot journal holds X' alone.
  TVXLFaultFileManager Again(Disk);
  TTable T(Again, "", false);
  EXPECT_EQ(T.Journal.GetReplayCount(), 1);
  for (const auto& [Name, Bytes] : Files) EXPECT_EQ(ReadAll(Disk, Name), Bytes) << Name;
  EXPECT_EQ(T.Journal.CountCommits(), 0);
}

// The journal is overwritten in place: once it has room, commits and resets
// leave its size alone (a durable commit's sync then writes no size); a big
// commit grows it, and the reset after it gives the space back.
TEST(CommitJournal, TheJournalIsReusedWithoutChangingItsSize) {
  TVXLMemoryFileManager Disk;
  Prepare(Disk);
  TVXLFaultFileManager FM(Disk);
  TTable T(FM, "", false);
  constexpr int64_t Limit = 65536;
  T.Journal.SetCheckpointLimits(4, Limit);
  auto Size = [&] { return static_cast<int64_t>(ReadAll(Disk, "Commit.VXLJnl").size()); };
  T.Touch(1);
  T.Commit(true);
  const int64_t Room = Size();
  ASSERT_GT(Room, 0);
  for (int32_t I = 0; I < 13; ++I) {
    T.Touch(1 + I % 10);
    T.Commit(true);
    EXPECT_EQ(Size(), Room) << "commit " << I;
    EXPECT_EQ(T.Journal.CountCommits(), (I + 2) % 4) << "commit " << I;
  }
  // One commit of over twice the limit (150 rows with their BLOBs): the
  // file grows for it, its checkpoint cuts it back to the limit.
  for (int32_t ID = 11; ID <= 160; ++ID) T.Insert(ID);
  FM.Mark();
  T.Commit(true);
  EXPECT_EQ(FM.GetCount(TVXLFaultOp::Truncate), 1);
  EXPECT_EQ(Size(), Limit);
  EXPECT_EQ(T.Journal.CountCommits(), 0);
  T.Touch(1);
  T.Commit(true);
  EXPECT_EQ(Size(), Limit);
  TTable Again(FM, "", false);
  EXPECT_EQ(Again.Rows.RowCount, 160);
}

// A copy of a commit, checks intact, placed after it: its sequence repeats,
// so it ends the journal; renumbered as the next commit it is replayed.
TEST(CommitJournal, ACommitOutOfSequenceEndsTheJournal) {
  TVXLMemoryFileManager Disk;
  Prepare(Disk);
  TVXLBytes J;
  {
    TVXLFaultFileManager FM(Disk);
    TTable T(FM, "", false);
    T.Journal.Checkpoint();
    T.Touch(3);
    T.Commit(true);
    J = ReadAll(Disk, "Commit.VXLJnl");
  }
  const std::vector<TRawRecord> R = WalkRecords(J);
  size_t CommitAt = 0, DoneEnd = 0;
  for (const TRawRecord& X : R) {
    if (X.Type == CommitRecord && CommitAt == 0) CommitAt = X.Offset;
    if (X.Type == DoneRecord && DoneEnd == 0) DoneEnd = X.Offset + X.Size;
  }
  ASSERT_GT(CommitAt, JournalHeader);
  ASSERT_GT(DoneEnd, CommitAt);
  const size_t CommitEnd = CommitAt + 9 + 8;
  const uint32_t Seed = static_cast<uint32_t>(crc32(0, J.data() + 8, 8));
  for (int32_t Sequence : {1, 2}) {
    TVXLBytes Copy(J.begin(), J.begin() + static_cast<std::ptrdiff_t>(DoneEnd));
    Copy.insert(Copy.end(), J.begin() + JournalHeader, J.begin() + static_cast<std::ptrdiff_t>(CommitEnd));
    const size_t NewCommit = DoneEnd + (CommitAt - JournalHeader);
    if (Sequence != 1) {
      for (int I = 0; I < 4; ++I) Copy[NewCommit + 9 + I] = static_cast<uint8_t>(Sequence >> (8 * I));
      Reseal(Copy, NewCommit, Seed);
    }
    WriteAll(Disk, "Commit.VXLJnl", Copy);
    TVXLFaultFileManager Again(Disk);
    TTable T(Again, "", false);
    EXPECT_EQ(T.Journal.GetReplayCount(), Sequence == 1 ? 1 : 2) << "sequence " << Sequence;
  }
}

// A hot journal of the earlier form (no salt, no sequences), as an earlier
// build leaves it, is replayed.
TEST(CommitJournal, AJournalOfTheEarlierFormIsReplayed) {
  TVXLMemoryFileManager Disk;
  Prepare(Disk);
  const std::vector<std::string> Names = {"T.VXLTbl", "T.VXLBlb"};
  std::map<std::string, TVXLBytes> Before, After;
  TVXLBytes J;
  {
    TVXLFaultFileManager FM(Disk);
    TTable T(FM, "", false);
    T.Journal.Checkpoint();
    for (const std::string& Name : Names) Before[Name] = ReadAll(Disk, Name);
    BigCommit(T, JournalCases[0]);
    T.Commit(true);
    J = ReadAll(Disk, "Commit.VXLJnl");
  }
  for (const std::string& Name : Names) After[Name] = ReadAll(Disk, Name);
  ASSERT_NE(Before, After);

  // The same records under the old header, CRCs unseeded, the commit record
  // with its count alone.
  TVXLBytes Old = {'V', 'X', 'L', 'J', 'N', 'L', '0', '1'};
  for (const TRawRecord& X : WalkRecords(J)) {
    if (X.Type == DoneRecord) break;
    const size_t At = Old.size();
    if (X.Type == CommitRecord) {
      Old.insert(Old.end(), J.begin() + static_cast<std::ptrdiff_t>(X.Offset),
                 J.begin() + static_cast<std::ptrdiff_t>(X.Offset + 9));
      Old[At + 1] = 4;
      Old.insert(Old.end(), 4, 0);
    } else {
      Old.insert(Old.end(), J.begin() + static_cast<std::ptrdiff_t>(X.Offset),
                 J.begin() + static_cast<std::ptrdiff_t>(X.Offset + X.Size));
    }
    Reseal(Old, At, 0);
  }
  for (const std::string& Name : Names) WriteAll(Disk, Name, Before[Name]);
  WriteAll(Disk, "Commit.VXLJnl", Old);

  TVXLFaultFileManager Again(Disk);
  TTable T(Again, "", false);
  EXPECT_EQ(T.Journal.GetReplayCount(), 1);
  for (const std::string& Name : Names) EXPECT_EQ(ReadAll(Disk, Name), After[Name]) << Name;
  int32_t Count = 0, Updated = 0;
  EXPECT_EQ(T.Check(Count, Updated), "");
  EXPECT_EQ(Count, 14);
  EXPECT_EQ(T.Journal.CountCommits(), 0);
  // The next commit starts a journal of the current form.
  T.Insert(15);
  T.Commit(true);
  EXPECT_EQ(T.Journal.CountCommits(), 1);
  EXPECT_EQ(ReadAll(Disk, "Commit.VXLJnl")[7], '2');
}

// A journal object's first check replays the complete commits it finds (a
// power loss may have dropped their in-place writes); the commits another
// session makes after it were written in place by their live writers and
// are left to the checkpoint, but one whose writer died before its done
// record is still recovered.
TEST(CommitJournal, OnlyTheFirstCheckReplaysCompleteCommits) {
  TVXLMemoryFileManager Disk;
  Prepare(Disk);
  TVXLFaultFileManager FM(Disk);
  TTable A(FM, "", false);
  const int32_t Replayed = A.Journal.GetReplayCount();  // the table's creation and its rows
  ASSERT_GT(Replayed, 0);
  ASSERT_EQ(A.Journal.CountCommits(), 0);

  TVXLFaultFileManager Faults(Disk);
  {
    TTable B(Faults, "", false);
    B.Touch(3);
    Faults.Mark();
    B.Commit(true);
  }
  const int64_t Operations = Faults.GetCount(TVXLFaultOp::Any);
  ASSERT_EQ(A.Journal.CountCommits(), 1);
  EXPECT_FALSE(A.Journal.RecoverIfHot());
  EXPECT_EQ(A.Journal.GetReplayCount(), Replayed);
  EXPECT_EQ(A.Journal.CountCommits(), 1);

  {
    TTable B(Faults, "", false);  // its own first check replays the commit above
    B.Touch(4);
    Faults.Mark();
    Faults.CutAt(TVXLFaultOp::Any, Operations);  // dies before its done record
    try {
      B.Commit(true);
    } catch (const std::exception&) {
    }
    ASSERT_TRUE(Faults.IsCrashed());
  }
  EXPECT_TRUE(A.Journal.RecoverIfHot());
  EXPECT_EQ(A.Journal.GetReplayCount(), Replayed + 1);
  EXPECT_EQ(A.Journal.CountCommits(), 0);
}

// ---- The counter that spares a writer reading the journal

// The journal objects of a folder share one counter, as the sessions of a
// database share it through its lock file.
void ShareCounter(TVXLCommitJournal& Journal, std::atomic<uint64_t>& Counter) {
  Journal.AdvanceCounter = [&Counter](uint64_t& Before, uint64_t& Epoch) {
    Before = Counter.fetch_add(1);
    Epoch = 0;
    return true;
  };
}

TEST(CommitJournal, ACommitReadsTheJournalOnlyWhenAnotherObjectHeldItsLockSince) {
  // What the other object does before each commit of A.
  enum TOther { Nothing, OtherCommits, Looks, Checkpoints };
  struct TStep {
    const char* Name;
    TOther Other;
    bool Force;
    bool Reads;
  };
  constexpr TStep Steps[] = {{"alone, unforced", Nothing, false, false},
                             {"alone, forced", Nothing, true, false},
                             {"after another object's commit", OtherCommits, false, true},
                             {"alone again", Nothing, true, false},
                             {"after another object took the lock to look", Looks, false, true},
                             {"after another object's checkpoint", Checkpoints, false, true},
                             {"alone after the checkpoint", Nothing, false, false}};
  TVXLMemoryFileManager Disk;
  TVXLFaultFileManager FM(Disk);  // journalled, unlike the bare memory manager
  std::atomic<uint64_t> Counter{0};
  TTable A(FM, "", true, false, false, 0, "A");
  TTable B(FM, "", true, false, false, 0, "B");
  ShareCounter(A.Journal, Counter);
  ShareCounter(B.Journal, Counter);
  A.Insert(1);
  A.Commit(true);
  int32_t Commits = A.Journal.CountCommits(), RowsA = 1, RowsB = 0;
  for (const TStep& S : Steps) {
    if (S.Other == OtherCommits) {
      B.Insert(++RowsB);
      B.Commit(false);
      ++Commits;
    } else if (S.Other == Looks) {
      EXPECT_TRUE(B.Journal.WaitAndRecover());
    } else if (S.Other == Checkpoints) {
      B.Journal.Checkpoint();
      Commits = 0;
    }
    A.Insert(++RowsA);
    const int64_t Before = A.Journal.GetReadCount();
    A.Commit(S.Force);
    ++Commits;
    EXPECT_EQ(A.Journal.GetReadCount() > Before, S.Reads) << S.Name;
    // Written after every commit the journal holds, none overwritten.
    EXPECT_EQ(A.Journal.CountCommits(), Commits) << S.Name;
  }
  for (auto [T, Rows] : {std::pair{&A, RowsA}, std::pair{&B, RowsB}}) {
    int32_t Count = 0, Updated = 0;
    EXPECT_EQ(T->Check(Count, Updated), "");
    EXPECT_EQ(Count, Rows);
  }
}

TEST(CommitJournal, AnObjectThatDiesHoldingTheJournalMakesTheNextWriterReadIt) {
  // A writer that knows the journal commits after another object died at
  // each write of its commit: the dead one advanced the counter before its
  // first write, so the writer reads the journal, completes the other
  // commit when it passed its commit point, and writes after it.
  const auto Prepare = [](TVXLFileManager& Disk) {
    TVXLFaultFileManager FM(Disk);
    TTable A(FM, "", true, false, false, 0, "A");
    TTable B(FM, "", true, false, false, 0, "B");
    for (int32_t ID = 1; ID <= 3; ++ID) {
      A.Insert(ID);
      B.Insert(ID);
    }
    A.Commit(true);
    B.Commit(true);
  };
  // B's commit: a row inserted and one rewritten. Cut at CutAt (0: none);
  // answers the writes of the commit.
  const auto CommitB = [](TVXLFileManager& Disk, std::atomic<uint64_t>& Counter, int64_t CutAt) {
    TVXLFaultFileManager Faults(Disk);
    TTable B(Faults, "", false, false, false, 0, "B");
    ShareCounter(B.Journal, Counter);
    B.Insert(4);
    B.Update(2);
    Faults.Mark();
    if (CutAt > 0) Faults.CutAt(TVXLFaultOp::Any, CutAt);
    try {
      B.Commit(true);
    } catch (const EVXLException&) {
    }
    EXPECT_EQ(Faults.IsCrashed(), CutAt > 0) << "cut at " << CutAt;
    return Faults.GetCount(TVXLFaultOp::Any);
  };
  int64_t Clean = 0;
  {
    TVXLMemoryFileManager Disk;
    Prepare(Disk);
    std::atomic<uint64_t> Counter{0};
    Clean = CommitB(Disk, Counter, 0);
  }
  ASSERT_GT(Clean, 6);
  for (int64_t N = 1; N <= Clean; ++N) {
    const std::string Label = "cut at write " + std::to_string(N);
    TVXLMemoryFileManager Disk;
    Prepare(Disk);
    std::atomic<uint64_t> Counter{0};
    TVXLFaultFileManager FM(Disk);
    {
      TTable A(FM, "", false, false, false, 0, "A");
      ShareCounter(A.Journal, Counter);
      A.Insert(4);
      A.Commit(true);
      CommitB(Disk, Counter, N);
      A.Insert(5);
      const int64_t Before = A.Journal.GetReadCount();
      EXPECT_NO_THROW(A.Commit(true)) << Label;
      EXPECT_GT(A.Journal.GetReadCount(), Before) << Label;
    }
    TTable A(FM, "", false, false, false, 0, "A");
    TTable B(FM, "", false, false, false, 0, "B");
    int32_t Count = 0, Updated = 0;
    EXPECT_EQ(A.Check(Count, Updated), "") << Label;
    EXPECT_EQ(Count, 5) << Label;
    EXPECT_EQ(B.Check(Count, Updated), "") << Label;
    EXPECT_TRUE((Count == 3 && Updated == 0) || (Count == 4 && Updated == 1))
        << Label << ": " << Count << " rows, " << Updated << " updated";
  }
}

TEST(CommitJournal, FlagWithoutAHotJournalStillNeedsRepair) {
  TVXLMemoryFileManager Disk;
  Prepare(Disk);
  {
    // No journal to recover from (as after a checkpoint).
    Disk.OpenFile("Commit.VXLJnl", false, false, false)->SetSize(0);
    std::unique_ptr<TVXLFileStream> S = Disk.OpenFile("T.VXLTbl", false, false, false);
    const uint8_t One = 1;
    S->Seek(53, SeekFromStart);
    S->WriteRaw(&One, 1);
  }
  TVXLFaultFileManager Again(Disk);
  try {
    TTable T(Again, "", false);
    ADD_FAILURE() << "opened";
  } catch (const EVXLException& E) {
    EXPECT_EQ(E.ErrorCode(), 100);
    EXPECT_NE(E.ErrorMessage().find("A write operation did not complete"), std::string::npos);
  }
}

// ---- Several processes

class ProcessTest : public ::testing::Test {
 protected:
  TempFolder Dir;
  TVXLOSFileManager FM;
};

// Runs Body in a forked child; its result is the exit code (0 = success).
pid_t Fork(const std::function<int()>& Body) {
  const pid_t Pid = ::fork();
  if (Pid == 0) {
    int Result = 99;
    try {
      Result = Body();
    } catch (...) {
      Result = 98;
    }
    ::_exit(Result);
  }
  return Pid;
}

int Wait(pid_t Pid) {
  int Status = 0;
  ::waitpid(Pid, &Status, 0);
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 100 + WTERMSIG(Status);
}

bool ReadByte(int Fd, uint8_t& B, int TimeoutMs = test::WaitLimitSeconds * 1000) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (std::chrono::steady_clock::now() < Deadline) {
    const ssize_t N = ::read(Fd, &B, 1);
    if (N == 1) return true;
    if (N == 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST_F(ProcessTest, ASecondProcessSeesACommittedBlockThroughTheChangeCounter) {
  {
    TTable T(FM, Dir.Folder(), true);
    for (int32_t ID = 1; ID <= 3; ++ID) T.Insert(ID);
    T.Commit(true);
  }
  int ToChild[2], ToParent[2];
  ASSERT_EQ(::pipe(ToChild), 0);
  ASSERT_EQ(::pipe(ToParent), 0);
  const pid_t Child = Fork([&] {
    TVXLOSFileManager Own;
    TTable T(Own, Dir.Folder(), false);
    // Block 2 alone (a row jump would bring block 3 along).
    bool Missed = false;
    TVXLRowsetRow* Row = static_cast<TVXLRowsetRow*>(T.Rows.GetBuffer(2, false, rdNone, 1, Missed));
    if (Missed) return 6;
    const int32_t Before = Row->GetVersion();
    T.Rows.ReleaseRow(Row);
    uint8_t B = 1;
    if (::write(ToParent[1], &B, 1) != 1) return 1;
    if (::read(ToChild[0], &B, 1) != 1) return 2;
    // Block 2 is cached here; the parent's commit moved the counter. A miss
    // asks the table: Restart and an emptied cache; then the new block.
    bool Restart = false;
    if (T.Rows.GetRow(3, false, rdNone, Restart) != nullptr || !Restart) return 3;
    if (T.Rows.PeekCached(2) != nullptr) return 4;
    Row = T.Rows.ReadRow(2, false, rdNone);
    const bool Moved = Row->GetVersion() == Before + 1;
    T.Rows.ReleaseRow(Row);
    return Moved ? 0 : 5;
  });
  uint8_t B = 0;
  ASSERT_TRUE(ReadByte(ToParent[0], B));
  {
    TTable T(FM, Dir.Folder(), false);
    T.Update(2);
    T.Commit(true);
  }
  ASSERT_EQ(::write(ToChild[1], &B, 1), 1);
  EXPECT_EQ(Wait(Child), 0);
  for (int Fd : {ToChild[0], ToChild[1], ToParent[0], ToParent[1]}) ::close(Fd);
}

TEST_F(ProcessTest, RowLockBytesConflictBetweenProcesses) {
  TTable T(FM, Dir.Folder(), true);
  T.Insert(1);
  T.Commit(true);
  ASSERT_TRUE(T.Rows.LockRowByte(1));
  const pid_t Child = Fork([&] {
    TVXLOSFileManager Own;
    TTable Other(Own, Dir.Folder(), false);
    if (Other.Rows.LockRowByte(1)) return 1;
    if (!Other.Rows.LockRowByte(2)) return 2;
    return 0;
  });
  EXPECT_EQ(Wait(Child), 0);
  EXPECT_TRUE(T.Rows.UnlockRowByte(1));
  const pid_t Second = Fork([&] {
    TVXLOSFileManager Own;
    TTable Other(Own, Dir.Folder(), false);
    return Other.Rows.LockRowByte(1) ? 0 : 1;
  });
  EXPECT_EQ(Wait(Second), 0);
}

// A commit that finds the journal locked by another process or by another
// session of this one sleeps until the holder lets go: it makes a few lock
// calls however long the holder keeps it, and commits right after.
TEST_F(ProcessTest, ACommitWaitsForTheJournalLockAsleep) {
  TTable T(FM, Dir.Folder(), true);
  T.Insert(1);
  T.Commit(true);
  std::unique_ptr<TVXLFileStream> Probe = FM.OpenFile(T.Journal.GetFileName(), false, false, false);
  auto& File = dynamic_cast<TVXLOSFile&>(Probe->GetFile());
  // Held long enough for a polling waiter to make hundreds of attempts.
  constexpr auto Hold = std::chrono::milliseconds(400);

  // Another process holds it.
  int Held[2];
  ASSERT_EQ(::pipe(Held), 0);
  const pid_t Child = Fork([&] {
    const int Fd = ::open(T.Journal.GetFileName().c_str(), O_RDWR | O_CLOEXEC);
    struct flock L {};
    L.l_type = F_WRLCK;
    L.l_whence = SEEK_SET;
    L.l_start = VXLLockAreaBase;
    L.l_len = 1;
    if (Fd < 0 || ::fcntl(Fd, F_OFD_SETLK, &L) != 0) return 1;
    const uint8_t B = 1;
    if (::write(Held[1], &B, 1) != 1) return 2;
    std::this_thread::sleep_for(Hold);
    return 0;  // the lock goes with the process
  });
  uint8_t B = 0;
  ASSERT_TRUE(ReadByte(Held[0], B));
  int64_t Before = File.GetHandleLockCalls();
  T.Insert(2);
  T.Commit(true);
  EXPECT_LE(File.GetHandleLockCalls() - Before, 12) << "another process's hold";
  EXPECT_EQ(Wait(Child), 0);
  for (int Fd : Held) ::close(Fd);

  // Another session of this process holds it.
  std::atomic<bool> Locked{false};
  std::thread Holder([&] {
    std::unique_ptr<TVXLFileStream> Other = FM.OpenFile(T.Journal.GetFileName(), false, false, false);
    if (!Other->SetRangeLock(true, VXLLockAreaBase, 1)) return;
    Locked = true;
    std::this_thread::sleep_for(Hold);
    Other->SetRangeLock(false, VXLLockAreaBase, 1);
  });
  for (const auto Until = std::chrono::steady_clock::now() + test::WaitLimit;
       !Locked && std::chrono::steady_clock::now() < Until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(Locked);
  Before = File.GetHandleLockCalls();
  T.Insert(3);
  T.Commit(true);
  Holder.join();
  EXPECT_LE(File.GetHandleLockCalls() - Before, 12) << "another session's hold";
  int32_t Count = 0, Updated = 0;
  EXPECT_EQ(T.Check(Count, Updated), "");
  EXPECT_EQ(Count, 3);
}

// Reads one int32 from a blocking pipe; false when the writer is gone or
// said nothing for half a minute (a hang, not a slow machine).
bool ReadInt(int Fd, int32_t& Value) {
  pollfd P{Fd, POLLIN, 0};
  if (::poll(&P, 1, 30000) != 1) return false;
  return ::read(Fd, &Value, 4) == 4;
}

// The longest spin before a kill: some tens of milliseconds of an
// unoptimised build, a few commits of the writer.
constexpr uint32_t KillSpinSteps = 40000000;

// The parent's side of a kill round over ReadEnd, the pipe the writer
// reports on: the writer's ready word first when WaitReady, then up to
// Commits acknowledged rows, a busy loop of Steps while the writer runs on,
// the kill, and the rows the writer acknowledged before it died; the
// highest of them goes into Acknowledged. Fails when the writer went
// silent before the kill or died otherwise.
void KillWriter(pid_t Child, int ReadEnd, bool WaitReady, int32_t Commits, uint32_t Steps, int32_t Round,
                int32_t& Acknowledged) {
  int32_t ID = 0;
  bool Heard = !WaitReady || ReadInt(ReadEnd, ID);
  for (int32_t I = 0; I < Commits && Heard; ++I) {
    Heard = ReadInt(ReadEnd, ID);
    if (Heard) Acknowledged = std::max(Acknowledged, ID);
  }
  if (Heard) Spin(Steps);
  ::kill(Child, SIGKILL);
  ASSERT_EQ(Wait(Child), 100 + SIGKILL) << "round " << Round;
  ASSERT_TRUE(Heard) << "round " << Round << ": the writer went silent";
  ::fcntl(ReadEnd, F_SETFL, O_NONBLOCK);
  while (::read(ReadEnd, &ID, 4) == 4) Acknowledged = std::max(Acknowledged, ID);
  ::close(ReadEnd);
}

// A writer process commits one row (and its BLOB) per durable commit and
// reports each acknowledged row; it is killed at a varied moment. The files
// then open with every acknowledged row present and nothing corrupt.
// CheckpointEvery: commits per checkpoint in the writer (0: as shipped).
// FromReady: the kill point counts from when the writer has opened the
// table (its first commits reached in every round however slow the start),
// else from the fork (kills while it opens and recovers included).
// RowsPerCommit: rows each commit inserts (each with an older row
// rewritten); a few hundred outgrow the smallest caches, which the writer
// then takes, so every commit spills.
// The kill point of a round is drawn from a seeded generator and counted in
// work, never in time: the writer's acknowledged commits of the round (none
// to three), then a busy loop of the parent while the writer runs on, long
// enough on its own to reach into a commit or two. Rounds is fixed
// (VXL_SOAK_ROUNDS overrides it for a soak run).
void KillWriters(const TempFolder& Dir, TVXLOSFileManager& FM, int32_t CheckpointEvery, bool FromReady,
                 int32_t DefaultRounds, int32_t RowsPerCommit = 1) {
  const char* Soak = std::getenv("VXL_SOAK_ROUNDS");
  const int32_t Rounds = Soak ? std::atoi(Soak) : DefaultRounds;
  {
    TTable T(FM, Dir.Folder(), true);
    T.Commit(true);
  }
  std::mt19937 Random(12345);
  int32_t Acknowledged = 0;
  for (int32_t Round = 1; Round <= Rounds; ++Round) {
    int Pipe[2];
    ASSERT_EQ(::pipe(Pipe), 0);
    const pid_t Child = Fork([&] {
      ::close(Pipe[0]);
      TVXLOSFileManager Own;
      TTable T(Own, Dir.Folder(), false, RowsPerCommit > 1);
      if (CheckpointEvery > 0) T.Journal.SetCheckpointLimits(CheckpointEvery, 4 << 20);
      const int32_t Ready = 0;
      if (FromReady && ::write(Pipe[1], &Ready, 4) != 4) return 1;
      for (;;) {
        int32_t ID = 0;
        for (int32_t I = 0; I < RowsPerCommit; ++I) {
          ID = T.Rows.RowCount + 1;
          T.Insert(ID);
          if (ID > 3) T.Update(ID - 2);
        }
        if (RowsPerCommit > 1 && T.Rows.GetSpilledCount() == 0) return 2;
        T.Commit(true);
        if (::write(Pipe[1], &ID, 4) != 4) return 1;
      }
    });
    ::close(Pipe[1]);
    const int32_t Commits = static_cast<int32_t>(Random() % 4);
    // A large transaction takes longer: the kill spreads over several.
    const uint32_t Steps = Random() % (KillSpinSteps * static_cast<uint32_t>(std::max(1, RowsPerCommit / 30)));
    ASSERT_NO_FATAL_FAILURE(KillWriter(Child, Pipe[0], FromReady, Commits, Steps, Round, Acknowledged));
    TTable T(FM, Dir.Folder(), false);
    int32_t Count = 0, Updated = 0;
    ASSERT_EQ(T.Check(Count, Updated), "") << "round " << Round;
    ASSERT_GE(Count, Acknowledged) << "round " << Round;
    ASSERT_LE(Count, Acknowledged + RowsPerCommit) << "round " << Round;
    ASSERT_EQ((Count - Acknowledged) % RowsPerCommit, 0) << "round " << Round;
    Acknowledged = Count;
  }
  EXPECT_GT(Acknowledged, 10);
}

TEST_F(ProcessTest, KilledWritersLoseNoAcknowledgedCommit) { KillWriters(Dir, FM, 0, false, 120); }

// The same with a checkpoint every 5 commits, killed while committing:
// writers die while the journal is reset and overwritten in place.
TEST_F(ProcessTest, KilledWritersOfAReusedJournalLoseNoAcknowledgedCommit) {
  KillWriters(Dir, FM, 5, true, 60);
}

// Writers whose every transaction outgrows the cache, killed while they
// spill and while they commit.
TEST_F(ProcessTest, KilledWritersOfTransactionsLargerThanTheCacheLoseNoAcknowledgedCommit) {
  KillWriters(Dir, FM, 0, true, 12, 300);
}


// A writer that keeps the journal open beside writers of another table that
// are killed at varied points, their counter shared with it (a page every
// process maps, as the lock file's): after each kill the long-lived writer
// commits again, finding the journal changed however the other died, so
// that it completes or discards the dead one's commit and loses none of
// its own. Both tables open whole afterwards, beside it and alone.
TEST_F(ProcessTest, AWriterBesideKilledWritersReadsWhatTheyLeft) {
  void* Page = ::mmap(nullptr, sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(Page, MAP_FAILED);
  auto* Counter = new (Page) std::atomic<uint64_t>(0);
  {
    TTable A(FM, Dir.Folder(), true, false, false, 0, "A");
    TTable B(FM, Dir.Folder(), true, false, false, 0, "B");
    A.Commit(true);
    B.Commit(true);
  }
  std::mt19937 Random(54321);
  int32_t Acknowledged = 0, RowsA = 0;
  {
    TTable A(FM, Dir.Folder(), false, false, false, 0, "A");
    ShareCounter(A.Journal, *Counter);
    for (int32_t Round = 1; Round <= 40; ++Round) {
      int Pipe[2];
      ASSERT_EQ(::pipe(Pipe), 0);
      const pid_t Child = Fork([&] {
        ::close(Pipe[0]);
        TVXLOSFileManager Own;
        TTable B(Own, Dir.Folder(), false, false, false, 0, "B");
        ShareCounter(B.Journal, *Counter);
        const int32_t Ready = 0;
        if (::write(Pipe[1], &Ready, 4) != 4) return 1;
        for (;;) {
          const int32_t ID = B.Rows.RowCount + 1;
          B.Insert(ID);
          if (ID > 3) B.Update(ID - 2);
          B.Commit(true);
          if (::write(Pipe[1], &ID, 4) != 4) return 1;
        }
      });
      ::close(Pipe[1]);
      const int32_t Commits = static_cast<int32_t>(Random() % 3);
      const uint32_t Steps = Random() % KillSpinSteps;
      ASSERT_NO_FATAL_FAILURE(KillWriter(Child, Pipe[0], true, Commits, Steps, Round, Acknowledged));
      A.Insert(++RowsA);
      ASSERT_NO_THROW(A.Commit(true)) << "round " << Round;
      int32_t Count = 0, Updated = 0;
      ASSERT_EQ(A.Check(Count, Updated), "") << "round " << Round;
      ASSERT_EQ(Count, RowsA) << "round " << Round;
      TTable B(FM, Dir.Folder(), false, false, false, 0, "B");
      ASSERT_EQ(B.Check(Count, Updated), "") << "round " << Round;
      ASSERT_GE(Count, Acknowledged) << "round " << Round;
      ASSERT_LE(Count, Acknowledged + 1) << "round " << Round;
      Acknowledged = Count;
    }
  }
  // Alone: the opener replays the journal's commits over both tables.
  for (const char* Name : {"A", "B"}) {
    TTable T(FM, Dir.Folder(), false, false, false, 0, Name);
    int32_t Count = 0, Updated = 0;
    EXPECT_EQ(T.Check(Count, Updated), "") << Name;
    EXPECT_EQ(Count, *Name == 'A' ? RowsA : Acknowledged) << Name;
  }
  EXPECT_GT(Acknowledged, 10);
  ::munmap(Page, sizeof(std::atomic<uint64_t>));
}


// ---- Openers beside live writers

// The writer's loop of the tests below: one row inserted and an older one
// rewritten per commit, until Stop says so or MaxCommits; Acknowledge gets
// each committed row id. A writer done early keeps the table open (stays
// alive) until Stop.
constexpr int32_t MaxWriterCommits = 3000;

template <typename TStop, typename TAcknowledge>
void WriteRows(TTable& T, bool Force, TStop Stop, TAcknowledge Acknowledge) {
  for (int32_t I = 0; I < MaxWriterCommits && !Stop(); ++I) {
    const int32_t ID = T.Rows.RowCount + 1;
    T.Insert(ID);
    if (ID > 3) T.Update(ID - 2);
    T.Commit(Force);
    Acknowledge(ID);
  }
  for (int32_t I = 0; I < 600000 && !Stop(); ++I) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Opens the table Rounds times beside live writers, each time through a
// counting manager over FM, and reads every row; "" when no open wrote to
// any file or replayed a commit. An open or read that meets a commit in
// the middle may fail (and is simply repeated): what counts is that none
// writes.
std::string OpenBesideWriters(TVXLFileManager& FM, const std::string& Folder, int32_t Rounds, int32_t& Opened) {
  Opened = 0;
  for (int32_t Round = 0; Round < Rounds; ++Round) {
    TVXLFaultFileManager Counting(FM);
    Counting.Mark();
    int32_t Replayed = 0;
    try {
      TTable T(Counting, Folder, false);
      Replayed = T.Journal.GetReplayCount();
      if (!T.Journal.IsAlive()) return "no alive byte";
      for (int32_t No = 1; No <= T.Rows.GetLastBlockNumber(); ++No) T.Rows.ReleaseRow(T.Rows.ReadRow(No, false, rdNone));
      ++Opened;
    } catch (const EVXLException&) {
    } catch (const EVXLPlatformError&) {
    }
    if (Replayed != 0) return "replayed " + std::to_string(Replayed) + " commits in round " + std::to_string(Round);
    if (Counting.GetCount(TVXLFaultOp::Any) != 0)
      return std::to_string(Counting.GetCount(TVXLFaultOp::Any)) + " writes in round " + std::to_string(Round);
  }
  return "";
}

// After the writers: a lone opener replays what the journal holds, and the
// table holds every acknowledged row, consistent.
void ExpectAllAcknowledged(TVXLFileManager& FM, const std::string& Folder, int32_t Acknowledged,
                           const std::string& Label) {
  TTable T(FM, Folder, false);
  int32_t Count = 0, Updated = 0;
  EXPECT_EQ(T.Check(Count, Updated), "") << Label;
  EXPECT_EQ(Count, Acknowledged) << Label;
}

constexpr int32_t Openers = 4, OpenRounds = 25;

TEST_F(ProcessTest, ThreadsThatOpenBesideAWriterWriteNothingAndLoseNothing) {
  // One file manager for every thread, as the sessions of one process share
  // it: their locks must exclude each other as those of processes do.
  for (bool Force : {true, false}) {
    const std::string Label = Force ? "forced" : "unforced";
    const std::string Folder = Dir.Folder() + (Force ? "f" : "u") + "/";
    std::filesystem::create_directories(Folder);
    {
      TTable T(FM, Folder, true);
      T.Commit(true);
    }
    std::atomic<bool> Ready{false}, Stop{false};
    std::atomic<int32_t> Acknowledged{0};
    std::string WriterError;
    std::thread Writer([&] {
      try {
        TTable T(FM, Folder, false);
        Ready = true;
        WriteRows(T, Force, [&] { return Stop.load(); }, [&](int32_t ID) { Acknowledged = ID; });
      } catch (const std::exception& E) {
        WriterError = E.what();
      }
      Ready = true;
    });
    for (const auto Until = std::chrono::steady_clock::now() + test::WaitLimit;
         !Ready && std::chrono::steady_clock::now() < Until;)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    std::vector<std::string> Results(Openers);
    std::vector<int32_t> Opened(Openers);
    std::vector<std::thread> Threads;
    for (int32_t I = 0; I < Openers; ++I)
      Threads.emplace_back([&, I] { Results[I] = OpenBesideWriters(FM, Folder, OpenRounds, Opened[I]); });
    for (std::thread& T : Threads) T.join();
    Stop = true;
    Writer.join();
    EXPECT_EQ(WriterError, "") << Label;
    for (int32_t I = 0; I < Openers; ++I) {
      EXPECT_EQ(Results[I], "") << Label << ", opener " << I;
      EXPECT_GT(Opened[I], 0) << Label << ", opener " << I;
    }
    EXPECT_GT(Acknowledged.load(), 3) << Label;
    ExpectAllAcknowledged(FM, Folder, Acknowledged, Label);
  }
}

TEST_F(ProcessTest, ProcessesThatOpenBesideAWriterWriteNothingAndLoseNothing) {
  for (bool Force : {true, false}) {
    const std::string Label = Force ? "forced" : "unforced";
    const std::string Folder = Dir.Folder() + (Force ? "f" : "u") + "/";
    std::filesystem::create_directories(Folder);
    {
      TTable T(FM, Folder, true);
      T.Commit(true);
    }
    int Acks[2], Halt[2];
    ASSERT_EQ(::pipe(Acks), 0);
    ASSERT_EQ(::pipe(Halt), 0);
    // Exit code 0: every commit went through.
    const pid_t Writer = Fork([&] {
      ::close(Acks[0]);
      ::close(Halt[1]);
      ::fcntl(Halt[0], F_SETFL, O_NONBLOCK);
      TVXLOSFileManager Own;
      TTable T(Own, Folder, false);
      const int32_t Ready = 0;
      if (::write(Acks[1], &Ready, 4) != 4) return 1;
      uint8_t B = 0;
      try {
        WriteRows(T, Force, [&] { return ::read(Halt[0], &B, 1) != -1 || errno != EAGAIN; },
                  [&](int32_t ID) { (void)!::write(Acks[1], &ID, 4); });
      } catch (const std::exception& E) {
        std::fprintf(stderr, "writer: %s\n", E.what());
        return 3;
      }
      return 0;
    });
    ::close(Acks[1]);
    ::close(Halt[0]);
    int32_t ID = -1;
    ASSERT_EQ(::read(Acks[0], &ID, 4), 4) << Label;
    std::vector<pid_t> Children;
    for (int32_t I = 0; I < Openers; ++I)
      Children.push_back(Fork([&] {
        TVXLOSFileManager Own;
        int32_t Opened = 0;
        const std::string Problem = OpenBesideWriters(Own, Folder, OpenRounds, Opened);
        if (!Problem.empty()) std::fprintf(stderr, "opener: %s\n", Problem.c_str());
        if (!Problem.empty()) return 1;
        return Opened > 0 ? 0 : 2;
      }));
    for (pid_t Child : Children) EXPECT_EQ(Wait(Child), 0) << Label;
    ::close(Halt[1]);
    EXPECT_EQ(Wait(Writer), 0) << Label;
    int32_t Acknowledged = 0;
    while (::read(Acks[0], &ID, 4) == 4) Acknowledged = std::max(Acknowledged, ID);
    ::close(Acks[0]);
    EXPECT_GT(Acknowledged, 3) << Label;
    ExpectAllAcknowledged(FM, Folder, Acknowledged, Label);
  }
}

// ---- Openers at the same moment after a power loss

// The files a power loss leaves after forced commits made since the last
// checkpoint: the table files as that checkpoint synced them, and the
// journal, synced by every commit, holding all of them. Built without any
// fault: the table files are kept from the checkpoint, the journal from
// after the commits.
constexpr int32_t LostRows = 40;

std::map<std::string, TVXLBytes> ReadFolder(const std::string& Folder);

std::map<std::string, TVXLBytes> PowerLossImage(TVXLOSFileManager& FM, const std::string& Folder) {
  std::filesystem::create_directories(Folder);
  {
    TTable T(FM, Folder, true);
    for (int32_t ID = 1; ID <= 10; ++ID) T.Insert(ID);
    T.Commit(true);
    T.Journal.Checkpoint();
  }
  std::map<std::string, TVXLBytes> Image = ReadFolder(Folder);
  TTable T(FM, Folder, false);
  T.Journal.SetCheckpointLimits(1000000, int64_t{1} << 30);
  for (int32_t ID = 11; ID <= LostRows; ++ID) {
    T.Insert(ID);
    T.Update(ID - 2);
    T.Commit(true);
  }
  Image["Commit.VXLJnl"] = ReadFolder(Folder)["Commit.VXLJnl"];
  return Image;
}

void WriteFolder(const std::string& Folder, const std::map<std::string, TVXLBytes>& Files) {
  for (const auto& [Name, Bytes] : Files) {
    std::ofstream Out(Folder + Name, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  }
}

// One opener: opens the table (its first check), reads it whole and closes
// as a database does (a checkpoint). "" when it held every commit.
std::string OpenCheckAndClose(TVXLFileManager& FM, const std::string& Folder) {
  try {
    TTable T(FM, Folder, false);
    int32_t Count = 0, Updated = 0;
    std::string Problem = T.Check(Count, Updated);
    if (Problem.empty() && Count != LostRows) Problem = std::to_string(Count) + " rows";
    T.Journal.Close(true, 10000);
    return Problem;
  } catch (const std::exception& E) {
    return E.what();
  }
}

// Openers that start together after a power loss: exactly one replays, the
// others wait for it; no one closes (and so checkpoints) table files that
// lack the journal's commits. Every round, each opener and a last open
// afterwards find every acknowledged commit, consistent. Two and three
// processes, and two sessions of one process (threads sharing one file
// manager, as a server's sessions do).
// A suite of its own: ctest runs it beside the kill loops.
class SimultaneousOpen : public ProcessTest {};

TEST_F(SimultaneousOpen, OpenersStartingTogetherAfterAPowerLossLoseNoCommit) {
  const std::string Folder = Dir.Folder() + "p/";
  const std::map<std::string, TVXLBytes> Image = PowerLossImage(FM, Folder);
  constexpr int32_t Rounds = 8;
  for (int32_t Openers : {2, 3, 0}) {
    const bool Threads = Openers == 0;
    const std::string Label = Threads ? "two sessions" : std::to_string(Openers) + " processes";
    int32_t Bad = 0;
    for (int32_t Round = 0; Round < Rounds; ++Round) {
      WriteFolder(Folder, Image);
      std::vector<std::string> Problems;
      if (Threads) {
        std::atomic<bool> Go{false};
        Problems.resize(2);
        std::vector<std::thread> Sessions;
        for (std::string& Problem : Problems)
          Sessions.emplace_back([&] {
            while (!Go) std::this_thread::yield();
            Problem = OpenCheckAndClose(FM, Folder);
          });
        Go = true;
        for (std::thread& T : Sessions) T.join();
      } else {
        int Start[2];
        ASSERT_EQ(::pipe(Start), 0);
        std::vector<pid_t> Children;
        for (int32_t I = 0; I < Openers; ++I)
          Children.push_back(Fork([&] {
            ::close(Start[1]);
            uint8_t B = 0;
            if (::read(Start[0], &B, 1) != 1) return 2;
            TVXLOSFileManager Own;
            const std::string Problem = OpenCheckAndClose(Own, Folder);
            if (!Problem.empty()) std::fprintf(stderr, "opener: %s\n", Problem.c_str());
            return Problem.empty() ? 0 : 1;
          }));
        ::close(Start[0]);
        const std::vector<uint8_t> Go(static_cast<size_t>(Openers), 1);
        EXPECT_EQ(::write(Start[1], Go.data(), Go.size()), static_cast<ssize_t>(Go.size()));
        ::close(Start[1]);
        for (pid_t Child : Children) Problems.push_back(Wait(Child) == 0 ? "" : "failed");
      }
      // The files as the openers' closes left them.
      Problems.push_back(OpenCheckAndClose(FM, Folder));
      for (const std::string& Problem : Problems) EXPECT_EQ(Problem, "") << Label << ", round " << Round;
      Bad += std::any_of(Problems.begin(), Problems.end(), [](const std::string& P) { return !P.empty(); });
    }
    EXPECT_EQ(Bad, 0) << Label << ": bad rounds of " << Rounds;
  }
}

// ---- Copies of a folder

std::map<std::string, TVXLBytes> ReadFolder(const std::string& Folder) {
  std::map<std::string, TVXLBytes> Files;
  for (const auto& Entry : std::filesystem::directory_iterator(Folder)) {
    std::ifstream In(Entry.path(), std::ios::binary);
    Files[Entry.path().filename().string()] =
        TVXLBytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
  return Files;
}

// Copies the files of From into To, the journal last (a copy taken while a
// writer runs holds, in its journal, every commit its table files may show
// in part).
void CopyFolder(const std::string& From, const std::string& To) {
  std::filesystem::create_directories(To);
  std::vector<std::filesystem::path> Files;
  for (const auto& Entry : std::filesystem::directory_iterator(From)) Files.push_back(Entry.path());
  std::stable_partition(Files.begin(), Files.end(), [](const auto& P) { return P.extension() != ".VXLJnl"; });
  for (const auto& P : Files)
    std::filesystem::copy_file(P, To + P.filename().string(), std::filesystem::copy_options::overwrite_existing);
}

// A folder copied while its writer runs, or after the writer was killed:
// opening the copy recovers the copy (consistent, and after a kill with
// every acknowledged commit) and leaves the original byte for byte alone.
TEST_F(ProcessTest, OpeningACopiedFolderRecoversTheCopyAndLeavesTheOriginal) {
  for (bool CopyAfterKill : {false, true}) {
    const std::string Label = CopyAfterKill ? "copied after the kill" : "copied while written";
    const std::string Original = Dir.Folder() + (CopyAfterKill ? "a" : "w") + "/";
    const std::string Copy = Dir.Folder() + (CopyAfterKill ? "a" : "w") + "-copy/";
    std::filesystem::create_directories(Original);
    {
      TTable T(FM, Original, true);
      T.Commit(true);
    }
    int Acks[2];
    ASSERT_EQ(::pipe(Acks), 0);
    const pid_t Writer = Fork([&] {
      ::close(Acks[0]);
      TVXLOSFileManager Own;
      TTable T(Own, Original, false);
      // No checkpoint while the copy is taken: the journal holds every
      // commit since the writer began.
      T.Journal.SetCheckpointLimits(1000000, int64_t{1} << 30);
      WriteRows(T, true, [] { return false; }, [&](int32_t ID) { (void)!::write(Acks[1], &ID, 4); });
      return 0;
    });
    ::close(Acks[1]);
    int32_t ID = 0, Acknowledged = 0;
    for (int32_t I = 0; I < 30 && ::read(Acks[0], &ID, 4) == 4; ++I) Acknowledged = ID;
    if (!CopyAfterKill) CopyFolder(Original, Copy);
    ::kill(Writer, SIGKILL);
    ASSERT_EQ(Wait(Writer), 100 + SIGKILL) << Label;
    while (::read(Acks[0], &ID, 4) == 4) Acknowledged = std::max(Acknowledged, ID);
    ::close(Acks[0]);
    if (CopyAfterKill) CopyFolder(Original, Copy);
    const std::map<std::string, TVXLBytes> Before = ReadFolder(Original);
    {
      TTable T(FM, Copy, false);
      int32_t Count = 0, Updated = 0;
      EXPECT_EQ(T.Check(Count, Updated), "") << Label;
      EXPECT_GT(T.Journal.GetReplayCount(), 0) << Label;
      if (CopyAfterKill) {
        EXPECT_GE(Count, Acknowledged) << Label;
        EXPECT_LE(Count, Acknowledged + 1) << Label;
      }
    }
    EXPECT_TRUE(ReadFolder(Original) == Before) << Label << ": the original changed";
    // And the original, opened in its turn, holds every acknowledged commit.
    TTable T(FM, Original, false);
    int32_t Count = 0, Updated = 0;
    EXPECT_EQ(T.Check(Count, Updated), "") << Label;
    EXPECT_GE(Count, Acknowledged) << Label;
  }
}

// A journal of an earlier build names its files by full path: a commit
// naming files outside the journal's folder is never replayed, so a copy
// of such a folder cannot write into the original.
TEST(CommitJournal, AFullNameOutsideTheJournalsFolderIsNeverReplayed) {
  TempFolder Dir;
  TVXLOSFileManager FM;
  const std::string Original = Dir.Folder() + "o/", Copy = Dir.Folder() + "c/";
  std::filesystem::create_directories(Original);
  TVXLBytes J;
  {
    TTable T(FM, Original, true);
    for (int32_t ID = 1; ID <= 10; ++ID) T.Insert(ID);
    T.Commit(true);
    T.Journal.Checkpoint();
    BigCommit(T, JournalCases[0]);
    T.Commit(true);
    J = Dir.Read("o/Commit.VXLJnl");
  }
  // The commit's file records rewritten with the original's full names.
  TVXLBytes Full(J.begin(), J.begin() + static_cast<std::ptrdiff_t>(JournalHeader));
  const uint32_t Seed = static_cast<uint32_t>(crc32(0, J.data() + 8, 8));
  for (const TRawRecord& X : WalkRecords(J)) {
    const size_t At = Full.size();
    if (X.Type == 1) {
      const int32_t No = Int32At(J, X.Offset + 5);
      const int32_t Length = Int32At(J, X.Offset + 9);
      const std::string Name = Original + std::string(J.begin() + static_cast<std::ptrdiff_t>(X.Offset + 13),
                                                      J.begin() + static_cast<std::ptrdiff_t>(X.Offset + 13 + Length));
      TVXLBytes Record = {1, 0, 0, 0, 0};
      for (int32_t V : {No, static_cast<int32_t>(Name.size())})
        for (int I = 0; I < 4; ++I) Record.push_back(static_cast<uint8_t>(static_cast<uint32_t>(V) >> (8 * I)));
      Record.insert(Record.end(), Name.begin(), Name.end());
      Record[1] = static_cast<uint8_t>(Record.size() - 5);
      Record.insert(Record.end(), 4, 0);
      Full.insert(Full.end(), Record.begin(), Record.end());
    } else {
      Full.insert(Full.end(), J.begin() + static_cast<std::ptrdiff_t>(X.Offset),
                  J.begin() + static_cast<std::ptrdiff_t>(X.Offset + X.Size));
    }
    Reseal(Full, At, Seed);
    if (X.Type == CommitRecord) break;
  }
  CopyFolder(Original, Copy);
  Dir.Write("c/Commit.VXLJnl", Full);
  const std::map<std::string, TVXLBytes> Before = ReadFolder(Original);
  {
    TTable T(FM, Copy, false);
    EXPECT_EQ(T.Journal.GetReplayCount(), 0);
    int32_t Count = 0, Updated = 0;
    EXPECT_EQ(T.Check(Count, Updated), "");
  }
  EXPECT_TRUE(ReadFolder(Original) == Before);
  // The same journal in its own folder is replayed there.
  Dir.Write("o/Commit.VXLJnl", Full);
  TTable T(FM, Original, false);
  EXPECT_EQ(T.Journal.GetReplayCount(), 1);
}

// ---- A full disk

// The disk fills up at each write of a commit in turn: a commit that
// raises says so with the disk-full error naming a file, the table stays
// wholly before or after it, it opens (and writes nothing) while the disk
// is still full, and once there is room again the session's retry commits.
TEST(CommitJournal, AFullDiskRaisesItsOwnErrorAndLosesNothing) {
  for (const TJournalCase& Case : JournalCases) {
    const int64_t Clean = CleanCount(Case);
    int32_t Raised = 0, Through = 0;
    for (int64_t N = 1; N <= Clean; ++N) {
      const std::string Label = std::string(Case.Name) + ": full at write " + std::to_string(N);
      TVXLMemoryFileManager Disk;
      Prepare(Disk, Case.Reused);
      TWriteSizes Sizes(Case.WriteSize, Case.AheadOut);
      {
        TVXLFaultFileManager Faults(Disk);
        TTable T(Faults, "", false, Case.Spilled);
        T.Journal.SetCheckpointLimits(Case.CheckpointEvery, 4 << 20);
        BigCommit(T, Case);
        Faults.Mark();
        Faults.SetDiskFullAt(N);
        bool Failed = false;
        try {
          T.Commit(true);
        } catch (const EVXLException& E) {
          Failed = true;
          EXPECT_EQ(E.ErrorCode(), DiskFullErrorCode) << Label;
          EXPECT_NE(E.ErrorMessage().find("The disk is full"), std::string::npos) << Label << ": " << E.what();
          EXPECT_NE(E.ErrorMessage().find(".VXL"), std::string::npos) << Label << ": " << E.what();
        } catch (const std::exception& E) {
          Failed = true;
          ADD_FAILURE() << Label << ": " << E.what();
        }
        if (Faults.GetDiskFullWrites() == 0) continue;  // the commit needed no more room
        (Failed ? Raised : Through)++;
        {
          // Another session opens and reads while the disk is full.
          TVXLFaultFileManager Reader(Disk);
          Reader.SetDiskFullAt(1);
          Reader.Mark();
          try {
            TTable R(Reader, "", false);
            int32_t Count = 0, Updated = 0;
            EXPECT_EQ(R.Check(Count, Updated), "") << Label;
            EXPECT_TRUE((Count == 10 && Updated == 0) || (Count == 10 + Case.Inserted && Updated == Case.UpdatedRows()))
                << Label;
          } catch (const std::exception& E) {
            ADD_FAILURE() << Label << ": the open failed while the disk is full: " << E.what();
          }
          EXPECT_EQ(Reader.GetCount(TVXLFaultOp::Any), 0) << Label;
        }
        Faults.SetDiskFullAt(0);
        if (Failed) T.Commit(true);
      }
      bool IsAfter = false;
      ExpectWhole(Disk, Label, &IsAfter, Case.Inserted, Case.UpdatedRows());
      EXPECT_TRUE(IsAfter) << Label;
    }
    EXPECT_GT(Raised, 0) << Case.Name;
  }
}
}  // namespace
}  // namespace commitjournal_test
}  // namespace vxl::test
