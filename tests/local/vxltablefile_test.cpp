#include "local/storage/vxltablefile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "foundation/vxlmemfilemgr.h"
#include "foundation/vxlosfilemgr.h"
#include "local/storage/vxlcommitjournal.h"
#include "local/vxlstoragefixture.h"

namespace vxl::test {
namespace tablefile_test {
namespace {

TVXLBytes ReadAll(TVXLFileManager& FM, const std::string& Name) {
  std::unique_ptr<TVXLFileStream> S = FM.OpenFile(Name, false, true, false);
  TVXLBytes B(static_cast<size_t>(S->GetSize()));
  S->Seek(0, SeekFromStart);
  if (!B.empty()) S->ReadRaw(B.data(), static_cast<int32_t>(B.size()));
  return B;
}

void WriteAll(TVXLFileManager& FM, const std::string& Name, int64_t Offset, const TVXLBytes& Bytes) {
  std::unique_ptr<TVXLFileStream> S = FM.OpenFile(Name, false, false, false);
  S->Seek(Offset, SeekFromStart);
  S->WriteRaw(Bytes.data(), static_cast<int32_t>(Bytes.size()));
}

int32_t ErrorCodeOf(const std::function<void()>& F, std::string* Message = nullptr) {
  try {
    F();
  } catch (const EVXLException& E) {
    if (Message) *Message = E.ErrorMessage();
    return E.ErrorCode();
  }
  return 0;
}

class TableFileTest : public ::testing::Test {
 protected:
  TVXLMemoryFileManager FM;
  TTestTableOwner Owner{FM, "db/", "T"};

  std::unique_ptr<TTestBlockFile> NewFile(int32_t Capacity = 8, int32_t Step = 4) {
    auto F = std::make_unique<TTestBlockFile>(Owner, Capacity, Step);
    Owner.Files = {F.get()};
    return F;
  }
  // Appends Count blocks whose link words are 100 + block number; flushes.
  void Fill(TTestBlockFile& F, int32_t Count) {
    for (int32_t I = 0; I < Count; ++I) {
      TVXLTableFileBuffer* B = F.Get(F.NextBlock);
      B->SetLink(100 + B->GetBlockNumber());
      F.ReleaseBuffer(B);
    }
    F.Flush(false);
  }
};

TEST_F(TableFileTest, HeaderLayoutByteForByte) {
  auto F = NewFile();
  F->CreateFile();
  Fill(*F, 2);
  const TVXLBytes B = ReadAll(FM, "db/T.VXLIdx");
  ASSERT_EQ(B.size(), 1024u + 2 * 4096u);
  EXPECT_EQ(Int32At(B, 0), 1);  // revision
  EXPECT_EQ(0, std::memcmp(&B[4], Owner.Signature.Digest().data(), 16));
  EXPECT_EQ(Int32At(B, 20), 0);  // character set
  EXPECT_EQ(B[24], 0);           // not encrypted
  EXPECT_EQ(0, std::memcmp(&B[25], Owner.Password.Digest().data(), 16));
  EXPECT_EQ(Int32At(B, 41), 2);  // created (1), one flush (2)
  EXPECT_EQ(Int32At(B, 45), 0);  // free chain
  EXPECT_EQ(Int32At(B, 49), 3);  // next block
  EXPECT_EQ(B[53], 0);           // write-in-progress
  for (size_t I = 54; I < 1024; ++I) ASSERT_EQ(B[I], 0) << I;
  EXPECT_EQ(Int32At(B, 1024), 101);  // block 1's link word
  EXPECT_EQ(Int32At(B, 1024 + 4096), 102);
}

TEST_F(TableFileTest, NewBlockIsAppendedWithoutReading) {
  auto F = NewFile();
  F->CreateFile();
  EXPECT_EQ(F->NextBlock, 1);
  TVXLTableFileBuffer* B = F->Get(1);
  EXPECT_EQ(B->GetBlockNumber(), 1);
  EXPECT_EQ(F->Reads, 0);
  EXPECT_EQ(F->Hits, 1);
  EXPECT_EQ(F->NextBlock, 2);
  F->ReleaseBuffer(B);
  F->Flush(false);
  EXPECT_EQ(ReadAll(FM, "db/T.VXLIdx").size(), 1024u + 4096u);
}

TEST_F(TableFileTest, FreeChainReusesBlocksBeforeGrowing) {
  auto F = NewFile();
  F->CreateFile();
  // A block freed while the chain is empty links to NextBlock.
  TVXLTableFileBuffer* B = F->Get(1);
  B->SetLink(F->TakeFreeBlockNumber());
  F->SetFreeChainHead(1);
  EXPECT_EQ(B->GetLink(), 2);
  F->ReleaseBuffer(B);
  // Allocating it makes the head NextBlock; the next allocation appends.
  EXPECT_EQ(F->TakeFreeBlockNumber(), 1);
  B = F->Get(1);
  F->SetFreeChainHead(B->GetLink());
  F->ReleaseBuffer(B);
  EXPECT_EQ(F->FreeChainHead, F->NextBlock);
  EXPECT_EQ(F->TakeFreeBlockNumber(), 2);
  B = F->Get(2);
  F->SetFreeChainHead(B->GetLink());
  F->ReleaseBuffer(B);
  EXPECT_EQ(F->FreeChainHead, 0);
  EXPECT_EQ(F->NextBlock, 3);
}

TEST_F(TableFileTest, ChangeCounterWrapsToOne) {
  auto F = NewFile();
  F->CreateFile();
  F->ChangeCounter = 2147483647;
  F->MarkHeaderModified();
  F->Flush(false);
  EXPECT_EQ(F->ChangeCounter, 1);
  EXPECT_EQ(Int32At(ReadAll(FM, "db/T.VXLIdx"), 41), 1);
  F->ChangeCounter = 2147483647;
  F->MarkHeaderModified();
  F->TouchChangeCounter();
  EXPECT_EQ(F->ChangeCounter, 1);
}

TEST_F(TableFileTest, HeaderMismatchesRaise100) {
  struct Case {
    const char* Name;
    std::function<void(TTestTableOwner&)> Change;
  };
  const Case Cases[] = {
      {"signature", [](TTestTableOwner& O) { O.Signature = O.DefaultSignature = DigestOf("Other"); }},
      {"password", [](TTestTableOwner& O) { O.Password = DigestOf("secret"); }},
      {"encrypted", [](TTestTableOwner& O) { O.Encrypted = true; }},
      {"revision", [](TTestTableOwner& O) { O.Revision = 2; }},
  };
  for (const Case& C : Cases) {
    TVXLMemoryFileManager Files;
    TTestTableOwner Writer(Files, "", "T");
    TTestBlockFile(Writer).CreateFile();
    TTestTableOwner Reader(Files, "", "T");
    C.Change(Reader);
    TTestBlockFile F(Reader);
    std::string Msg;
    EXPECT_EQ(ErrorCodeOf([&] { F.OpenFile(); }, &Msg), 100) << C.Name;
    EXPECT_NE(Msg.find("version number mismatch"), std::string::npos) << C.Name;
  }
  // The built-in default signature is accepted beside the current one.
  TVXLMemoryFileManager Files;
  TTestTableOwner Writer(Files, "", "T");
  TTestBlockFile(Writer).CreateFile();
  TTestTableOwner Reader(Files, "", "T");
  Reader.Signature = DigestOf("Mine");
  TTestBlockFile F(Reader);
  EXPECT_EQ(ErrorCodeOf([&] { F.OpenFile(); }), 0);
}

TEST_F(TableFileTest, WriteInProgressFlagNeedsRepair) {
  auto F = NewFile();
  F->CreateFile();
  F->CloseFile();
  WriteAll(FM, "db/T.VXLIdx", 53, {1});
  std::string Msg;
  EXPECT_EQ(ErrorCodeOf([&] { F->OpenFile(); }, &Msg), 100);
  EXPECT_NE(Msg.find("A write operation did not complete"), std::string::npos);
  Owner.BeingRepaired = true;
  EXPECT_EQ(ErrorCodeOf([&] { F->OpenFile(); }), 0);
}

TEST_F(TableFileTest, EmptyCutsTheFileBackToItsHeaderArea) {
  auto F = NewFile();
  F->CreateFile();
  Fill(*F, 3);
  F->Empty();
  EXPECT_EQ(F->NextBlock, 1);
  F->Flush(false);
  const TVXLBytes B = ReadAll(FM, "db/T.VXLIdx");
  EXPECT_EQ(B.size(), 1024u);
  EXPECT_EQ(Int32At(B, 49), 1);
}

TEST_F(TableFileTest, EncryptedBlocksAndHeaderRoundTrip) {
  Owner.Encrypted = true;
  auto F = NewFile();
  F->CreateFile();
  Fill(*F, 3);
  const TVXLBytes Raw = ReadAll(FM, "db/T.VXLIdx");
  EXPECT_NE(Int32At(Raw, 0), 1);  // the header is enciphered
  EXPECT_NE(Int32At(Raw, 1024 + 4096), 102);
  F->CloseFile();
  F->OpenFile();
  EXPECT_EQ(F->NextBlock, 4);
  TVXLTableFileBuffer* B = F->Get(2);
  EXPECT_EQ(B->GetLink(), 102);
  F->ReleaseBuffer(B);
  // Each block is its own chain: block 2's bytes decipher alone.
  EXPECT_EQ(F->Reads, 1);
}

TEST_F(TableFileTest, FileFullCountsBlocksStillInTheCache) {
  Owner.BlockSizes[1] = 1 << 20;
  auto F = NewFile(4, 4);
  F->CreateFile();
  // 2,000,000,000 bytes hold the header area and 1907 blocks of 1 MiB. The
  // file itself is still empty: only the cache holds the new blocks.
  F->NextBlock = 1900;
  std::string Msg;
  const int32_t Code = ErrorCodeOf(
      [&] {
        for (int32_t I = 0; I < 20; ++I) F->ReleaseBuffer(F->Get(F->NextBlock));
      },
      &Msg);
  EXPECT_EQ(Code, 407);
  EXPECT_EQ(F->NextBlock, 1908);
  EXPECT_EQ(Msg, "The table T is full (db/T.VXLIdx)");
}

TEST_F(TableFileTest, BackupAndRestoreChunks) {
  auto F = NewFile();
  F->CreateFile();
  Fill(*F, 15);  // 1024 + 15 * 4096 = 62,464 bytes
  {
    // A file of exactly 65,536 bytes: one chunk and the terminator.
    std::unique_ptr<TVXLFileStream> S = FM.OpenFile("db/T.VXLIdx", false, false, false);
    S->SetSize(65536);
  }
  TVXLMemoryStream Backup;
  int64_t Done = 0;
  EXPECT_TRUE(F->BackupToStream(Backup, Done, 0, 65536));
  EXPECT_EQ(Done, 65536);
  EXPECT_EQ(Backup.GetSize(), 4 + 65536 + 4);
  EXPECT_EQ(Int32At(Backup.GetBuffer(), 0), 65536);
  EXPECT_EQ(Int32At(Backup.GetBuffer(), 65540), 0);
  EXPECT_EQ(Owner.LastPercent, 100);

  // Compressed, then restored into another table's file.
  TVXLMemoryStream Packed;
  Done = 0;
  EXPECT_TRUE(F->BackupToStream(Packed, Done, 6, 65536));
  EXPECT_LT(Packed.GetSize(), 65536);
  TTestTableOwner Other(FM, "db/", "U");
  TTestBlockFile G(Other);
  G.CreateFile();
  Packed.SetPosition(0);
  Done = 0;
  EXPECT_TRUE(G.RestoreFromStream(Packed, Done, 6, 65536));
  EXPECT_EQ(ReadAll(FM, "db/U.VXLIdx"), ReadAll(FM, "db/T.VXLIdx"));

  // A stream whose first Int32 is 0 leaves an empty file.
  TVXLMemoryStream Nothing;
  Nothing.WriteInt32(0);
  Nothing.SetPosition(0);
  EXPECT_TRUE(G.RestoreFromStream(Nothing, Done, 0, 1));
  EXPECT_EQ(ReadAll(FM, "db/U.VXLIdx").size(), 0u);
}

TEST_F(TableFileTest, RestoreOfABrokenStreamLeavesTheFileAsItWas) {
  auto F = NewFile();
  F->CreateFile();
  Fill(*F, 2);
  const TVXLBytes Before = ReadAll(FM, "db/T.VXLIdx");
  struct Case {
    const char* Name;
    TVXLBytes Stream;
    int32_t Budget;
    int32_t Code;
  };
  TVXLMemoryStream Good;
  int64_t Done = 0;
  F->BackupToStream(Good, Done, 0, 1);
  TVXLBytes Truncated(Good.GetBuffer().begin(), Good.GetBuffer().begin() + 100);
  TVXLBytes Huge = {0xFF, 0xFF, 0xFF, 0x7F};
  const Case Cases[] = {{"short chunk", Truncated, -1, 1301},
                        {"impossible length", Huge, -1, 1301},
                        {"stopped by progress", TVXLBytes(Good.GetBuffer().begin(), Good.GetBuffer().begin() + Good.GetSize()),
                         1, 0}};
  for (const Case& C : Cases) {
    TVXLMemoryStream S;
    S.WriteRaw(C.Stream.data(), static_cast<int32_t>(C.Stream.size()));
    S.SetPosition(0);
    Owner.ProgressBudget = C.Budget;
    bool Result = true;
    EXPECT_EQ(ErrorCodeOf([&] { Result = F->RestoreFromStream(S, Done, 0, 1); }), C.Code) << C.Name;
    if (C.Code == 0) {
      EXPECT_FALSE(Result) << C.Name;
    }
    EXPECT_EQ(ReadAll(FM, "db/T.VXLIdx"), Before) << C.Name;
    EXPECT_FALSE(FM.FileExists("db/T.VXLIdx.Restore", false)) << C.Name;
  }
}

// ---- Cache

TEST_F(TableFileTest, BackwardReadAheadEndsWithTheAskedBlockMostRecent) {
  auto F = NewFile(16, 4);
  F->CreateFile();
  Fill(*F, 6);
  F->ClearCache(false);
  F->ResetStatistics();
  TVXLTableFileBuffer* B = F->Get(3, true, rdBackward, 10);
  EXPECT_EQ(B->GetLink(), 103);
  F->ReleaseBuffer(B);
  EXPECT_EQ(F->Reads, 1);
  EXPECT_EQ(F->BytesRead, 3 * 4096);
  EXPECT_EQ(F->GetBufferCount(), 3);
  for (int32_t N = 1; N <= 3; ++N) EXPECT_NE(F->PeekCached(N), nullptr);
  // Forward read-ahead near the end returns fewer blocks than asked.
  B = F->Get(5, true, rdForward, 10);
  F->ReleaseBuffer(B);
  EXPECT_EQ(F->BytesRead, 5 * 4096);
  EXPECT_EQ(F->Misses, 2);
}

TEST_F(TableFileTest, ShortReadIsCorruptUnlessALockIsHeld) {
  auto F = NewFile();
  F->CreateFile();
  Fill(*F, 2);
  F->ClearCache(false);
  {
    // Block 2 is cut short on disk.
    std::unique_ptr<TVXLFileStream> S = FM.OpenFile("db/T.VXLIdx", false, false, false);
    S->SetSize(1024 + 4096 + 100);
  }
  bool Restart = false;
  std::string Msg;
  EXPECT_EQ(ErrorCodeOf([&] { F->GetBuffer(1, true, rdForward, 4, Restart); }, &Msg), 601);
  EXPECT_EQ(Msg, "The table T is corrupt (Error reading test blocks into cache)");
  Owner.InTransaction = true;
  TVXLTableFileBuffer* B = F->Get(1, true, rdForward, 4);
  EXPECT_EQ(B->GetLink(), 101);
  F->ReleaseBuffer(B);
  EXPECT_EQ(ErrorCodeOf([&] { F->GetBuffer(0, false, rdNone, 0, Restart); }, &Msg), 601);
  EXPECT_EQ(Msg, "The table T is corrupt (Invalid test block number specified for retrieval from cache)");
}

TEST_F(TableFileTest, EveryBufferPinnedGrowsTheCacheByItsStep) {
  auto F = NewFile(4, 4);
  F->CreateFile();
  std::vector<TVXLTableFileBuffer*> Held;
  for (int32_t I = 0; I < 5; ++I) Held.push_back(F->Get(F->NextBlock));
  EXPECT_EQ(F->GetBufferCount(), 5);
  EXPECT_EQ(F->GetBufferCapacity(), 8);
  for (TVXLTableFileBuffer* B : Held) F->ReleaseBuffer(B);
  F->Flush(false);
  EXPECT_EQ(F->GetDirtyCount(), 0);
}

TEST_F(TableFileTest, DeferredModeFlushesOnceWhenEveryBufferIsModified) {
  Owner.Exclusive = true;
  auto F = NewFile(4, 4);
  F->CreateFile();
  EXPECT_EQ(F->GetWriteMode(), wmDeferred);
  const int32_t Counter = F->ChangeCounter;
  for (int32_t I = 0; I < 4; ++I) F->ReleaseBuffer(F->Get(F->NextBlock));
  EXPECT_EQ(F->ChangeCounter, Counter);  // nothing written yet
  F->ReleaseBuffer(F->Get(F->NextBlock));  // the fifth ejects after one flush
  EXPECT_EQ(F->ChangeCounter, Counter + 1);
  EXPECT_EQ(F->GetBufferCount(), 4);
  EXPECT_EQ(ReadAll(FM, "db/T.VXLIdx").size(), 1024u + 4 * 4096u);
  F->CloseFile();  // deferred: the close flushes the fifth block
  EXPECT_EQ(ReadAll(FM, "db/T.VXLIdx").size(), 1024u + 5 * 4096u);
}

TEST_F(TableFileTest, PinnedBlockCannotBeFlushedInWriteThroughMode) {
  auto F = NewFile();
  F->CreateFile();
  TVXLTableFileBuffer* B = F->Get(1);
  F->ReleaseBuffer(B);
  ++B->PinCount;  // a second user still holds it
  std::string Msg;
  EXPECT_EQ(ErrorCodeOf([&] { F->Flush(false); }, &Msg), 601);
  EXPECT_EQ(Msg, "The table T is corrupt (Attempted to flush a test block from the cache while it is in use)");
  --B->PinCount;
  F->Flush(false);
}

TEST_F(TableFileTest, RollbackDropsModifiedBlocksAndRereadsTheHeader) {
  auto F = NewFile();
  F->CreateFile();
  Fill(*F, 2);
  F->BeginBuffering();
  TVXLTableFileBuffer* B = F->Get(1);
  B->SetLink(7);
  F->ReleaseBuffer(B);
  F->ReleaseBuffer(F->Get(F->NextBlock));
  EXPECT_EQ(F->NextBlock, 4);
  F->RollbackBuffering();
  EXPECT_EQ(F->NextBlock, 3);
  B = F->Get(1);
  EXPECT_EQ(B->GetLink(), 101);
  F->ReleaseBuffer(B);
}

TEST_F(TableFileTest, ASecondSessionSeesAFlushThroughTheChangeCounter) {
  auto F = NewFile();
  F->CreateFile();
  Fill(*F, 2);
  TTestTableOwner Other(FM, "db/", "T");
  TTestBlockFile G(Other);
  Other.Files = {&G};
  G.OpenFile();
  TVXLTableFileBuffer* B = G.Get(1);
  EXPECT_EQ(B->GetLink(), 101);
  G.ReleaseBuffer(B);

  B = F->Get(2);
  B->SetLink(55);
  F->ReleaseBuffer(B);
  F->Flush(false);

  // A miss asks the owner, which finds the moved counter: Restart, cache
  // emptied; the next try reads the new block.
  bool Restart = false;
  EXPECT_EQ(G.GetBuffer(2, false, rdNone, 0, Restart), nullptr);
  EXPECT_TRUE(Restart);
  EXPECT_EQ(G.GetBufferCount(), 0);
  B = G.Get(2);
  EXPECT_EQ(B->GetLink(), 55);
  G.ReleaseBuffer(B);
}

// While the change counter stands, a miss reads its block without the change
// check; a commit that begins during that read sends the reader through the
// check instead, and the block read meanwhile is never kept.
TEST_F(TableFileTest, AMissWithoutTheChangeCheckKeepsNoBlockReadDuringACommit) {
  struct TCase {
    const char* Name;
    bool CounterStands;
    bool CommitDuringRead;
    bool Restart;        // the first GetBuffer answers Restart
    int32_t Checks;      // change checks of the reader, the retry's included
    int32_t Link;        // block 2's link word as read at last
  };
  const TCase Cases[] = {
      {"counter stands", true, false, false, 0, 102},
      {"commit begins during the read", true, true, true, 2, 55},
      {"counter moved before the read", false, false, false, 1, 102},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TVXLMemoryFileManager Files;
    TTestTableOwner Writer(Files, "db/", "T");
    TTestBlockFile F(Writer);
    Writer.Files = {&F};
    F.CreateFile();
    Fill(F, 3);
    TTestTableOwner Reader(Files, "db/", "T");
    TTestBlockFile G(Reader);
    Reader.Files = {&G};
    G.OpenFile();
    Reader.CounterStands = C.CounterStands;
    Reader.DuringUnlockedRead = [&] {
      if (!C.CommitDuringRead) return;
      TVXLTableFileBuffer* W = F.Get(2);
      W->SetLink(55);
      F.ReleaseBuffer(W);
      F.Flush(false);
      Reader.CounterStands = false;
    };
    bool Restart = false;
    TVXLTableFileBuffer* B = G.GetBuffer(2, false, rdNone, 0, Restart);
    EXPECT_EQ(Restart, C.Restart);
    if (Restart) {
      EXPECT_EQ(B, nullptr);
      EXPECT_EQ(G.PeekCached(2), nullptr) << "the block read during the commit stays out of the cache";
      B = G.Get(2);
    }
    ASSERT_NE(B, nullptr);
    EXPECT_EQ(B->GetLink(), C.Link);
    G.ReleaseBuffer(B);
    EXPECT_EQ(Reader.ChangeChecks, C.Checks);
    EXPECT_EQ(Reader.UnlockedReads, C.CounterStands ? 1 : 0);
  }
}

// Another session's commit empties a reader's cache: the reads that follow
// refill it from the buffers it had (no allocation), and each reused buffer
// holds its new block, header parsed anew, never the block it held before.
TEST_F(TableFileTest, ACacheEmptiedByAChangeRefillsFromItsOwnBuffers) {
  auto F = NewFile(16, 4);
  F->CreateFile();
  Fill(*F, 6);
  TTestTableOwner Other(FM, "db/", "T");
  TTestBlockFile G(Other, 16, 4);
  Other.Files = {&G};
  G.OpenFile();
  std::set<const TVXLTableFileBuffer*> Held;
  for (int32_t N = 1; N <= 5; ++N) {
    TVXLTableFileBuffer* B = G.Get(N);
    Held.insert(B);
    G.ReleaseBuffer(B);
  }
  for (int32_t N = 1; N <= 6; ++N) {
    TVXLTableFileBuffer* B = F->Get(N);
    B->SetLink(200 + N);
    F->ReleaseBuffer(B);
  }
  F->Flush(false);
  bool Restart = false;
  EXPECT_EQ(G.GetBuffer(6, false, rdNone, 0, Restart), nullptr);
  ASSERT_TRUE(Restart);
  EXPECT_EQ(G.GetBufferCount(), 0);
  // Backwards, so that buffers come back under other block numbers.
  for (int32_t N = 5; N >= 1; --N) {
    TVXLTableFileBuffer* B = G.Get(N);
    EXPECT_EQ(B->GetBlockNumber(), N);
    EXPECT_EQ(B->GetLink(), 200 + N) << "block " << N;
    EXPECT_TRUE(Held.count(B)) << "block " << N << " was read into a new buffer";
    G.ReleaseBuffer(B);
  }
}

// Look-ups must not grow with the cache: a large cache does about the work
// of a small one per access, whether the block is cached or must be read.
TEST_F(TableFileTest, LookupCostDoesNotGrowWithTheCache) {
  struct TCost {
    double HitSteps = 0, MissSteps = 0;  // per access
  };
  constexpr int32_t Accesses = 100000;
  auto Measure = [&](int32_t Capacity) {
    TVXLMemoryFileManager Files;
    TTestTableOwner O(Files, "", "T");
    O.BlockSizes[1] = 64;
    TTestBlockFile F(O, Capacity, 64);
    O.Files = {&F};
    F.CreateFile();
    // Twice as many blocks as the cache holds, flushed as they go so that
    // the cache ejects instead of growing.
    const int32_t Blocks = Capacity * 2;
    for (int32_t I = 0; I < Blocks; ++I) {
      F.ReleaseBuffer(F.Get(F.NextBlock));
      if (I % 64 == 63) F.Flush(false);
    }
    F.Flush(false);
    EXPECT_EQ(F.GetBufferCapacity(), Capacity);
    TCost Cost;
    uint32_t X = 1;
    auto Next = [&X](int32_t Range) {
      X = X * 1103515245u + 12345u;
      return static_cast<int32_t>((X >> 8) % static_cast<uint32_t>(Range));
    };
    // The newest half of the cache: every access a hit.
    F.ResetStatistics();
    for (int32_t I = 0; I < Accesses; ++I) F.ReleaseBuffer(F.Get(Blocks - Next(Capacity / 2)));
    EXPECT_EQ(F.Misses, 0) << Capacity;
    Cost.HitSteps = static_cast<double>(F.GetCacheSteps()) / Accesses;
    // The whole file: about half the accesses miss, each one read.
    F.ResetStatistics();
    for (int32_t I = 0; I < Accesses; ++I) F.ReleaseBuffer(F.Get(Next(Blocks) + 1));
    EXPECT_GT(F.Misses, Accesses / 4) << Capacity;
    EXPECT_EQ(F.Reads, F.Misses) << Capacity;
    EXPECT_EQ(F.GetBufferCount(), Capacity);
    Cost.MissSteps = static_cast<double>(F.GetCacheSteps()) / Accesses;
    return Cost;
  };
  const TCost Small = Measure(256);
  const TCost Large = Measure(65536);
  EXPECT_LT(Large.HitSteps, Small.HitSteps * 1.5 + 1) << Small.HitSteps << " " << Large.HitSteps;
  EXPECT_LT(Large.MissSteps, Small.MissSteps * 1.5 + 1) << Small.MissSteps << " " << Large.MissSteps;
  // A hit is a probe or two of the hash; a miss adds an ejection, a removal
  // and an insertion.
  EXPECT_LT(Large.HitSteps, 3.0);
  EXPECT_LT(Large.MissSteps, 10.0);
}

}  // namespace
}  // namespace tablefile_test
}  // namespace vxl::test
