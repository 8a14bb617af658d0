/*
 * Exercises chained-block storage over an in-memory file manager: blob chains that belong to an
 * owner stamp, and a log of update records laid end to end. Patterned bytes go in through the
 * managers and come back through their read calls, while some tests also look at single blocks or
 * the raw file. Sizes are picked around block capacity, so the expected block numbers follow from
 * the header sizes. Where a test must prove that data reached the file, it flushes first and then
 * clears the cache before reading.
 */
#include "local/storage/vxlblobfile.h"

#include <gtest/gtest.h>

#include "foundation/vxlmemfilemgr.h"
#include "local/storage/vxlpublishfile.h"
#include "local/vxlstoragefixture.h"
#include "support/vxlerrorcode.h"

namespace vxl::test {
namespace blobfile_test {
namespace {

// Bytes step by 7 modulo 256, so the pattern repeats only after 256 bytes. Adjacent blob blocks
// hold 503 bytes, not a multiple of 256, so a swapped or repeated block shows up in a comparison.
void Fill(TVXLMemoryStream& S, int32_t Size, uint8_t Seed) {
  S.SetSize(Size);
  for (int32_t I = 0; I < Size; ++I) S.GetBuffer()[static_cast<size_t>(I)] = static_cast<uint8_t>(Seed + I * 7);
  S.SetPosition(0);
}

bool SameBytes(TVXLMemoryStream& A, TVXLMemoryStream& B) {
  // Sizes are compared first, so the range taken from A cannot run past B's contents.
  return A.GetSize() == B.GetSize() &&
         std::equal(A.GetBuffer().begin(), A.GetBuffer().begin() + A.GetSize(), B.GetBuffer().begin());
}

class BlobFileTest : public ::testing::Test {
 protected:
  TVXLMemoryFileManager FM;
  // Owner is built from FM, so FM has to be declared before it.
  TTestTableOwner Owner{FM, "db/", "T"};
  std::unique_ptr<TVXLBlobManager> Blobs;

  void SetUp() override {
    Blobs = std::make_unique<TVXLBlobManager>(Owner);
    // The owner holds a raw pointer, so it must be set again each time Blobs is replaced.
    Owner.Files = {Blobs.get()};
    Blobs->CreateFile();
  }
  int32_t Write(int32_t Stamp, int32_t First, int32_t Size, uint8_t Seed = 1) {
    TVXLMemoryStream S;
    Fill(S, Size, Seed);
    // First is updated by this call: 0 asks for a new chain and comes back as its first block
    // number, which the helper returns.
    Blobs->WriteBlob(Stamp, First, S);
    Blobs->Flush(false);
    return First;
  }
  // The caller must hand the block back with ReleaseBlock.
  TVXLChainBlock* Block(int32_t No) { return Blobs->ReadBlock(No, false, 0); }
};

TEST_F(BlobFileTest, EmptyValueTakesOneFirstBlock) {
  EXPECT_EQ(Write(9, 0, 0), 1);
  EXPECT_EQ(Blobs->GetLastBlockNumber(), 1);
  TVXLChainBlock* B = Block(1);
  EXPECT_EQ(B->BlockType, 1);
  EXPECT_EQ(B->OwnerStamp, 9);
  EXPECT_EQ(B->TotalLength, 0);
  EXPECT_EQ(B->DataLength, 0);
  Blobs->ReleaseBlock(B);
  TVXLMemoryStream Out;
  Blobs->ReadBlob(9, 1, Out);
  EXPECT_EQ(Out.GetSize(), 0);
}

// A first block holds 512 - 17 = 495 bytes, so 495 bytes fill block 1 alone, while 496 spill one
// byte from block 2 into block 3.
TEST_F(BlobFileTest, BlockBoundaryAndByteLayout) {
  EXPECT_EQ(Write(3, 0, 495), 1);
  EXPECT_EQ(Blobs->GetLastBlockNumber(), 1);
  EXPECT_EQ(Write(4, 0, 496), 2);
  EXPECT_EQ(Blobs->GetLastBlockNumber(), 3);
  TVXLChainBlock* B = Block(3);
  EXPECT_EQ(B->BlockType, 0);
  EXPECT_EQ(B->DataLength, 1);
  Blobs->ReleaseBlock(B);
  std::unique_ptr<TVXLFileStream> S = FM.OpenFile("db/T.VXLBlb", false, true, false);
  TVXLBytes F(static_cast<size_t>(S->GetSize()));
  S->ReadRaw(F.data(), static_cast<int32_t>(F.size()));
  // Stops the test on a wrong size, since the offsets below would otherwise index outside the
  // buffer.
  ASSERT_EQ(F.size(), 4096u + 3 * 512u);
  // Block n starts at 4096 + (n - 1) * 512, which puts blocks 2 and 3 here.
  const size_t First = 4096 + 512, Next = 4096 + 1024;
  EXPECT_EQ(Int32At(F, First), 3);  // link
  EXPECT_EQ(F[First + 4], 1);
  EXPECT_EQ(Int32At(F, First + 5), 4);     // owner
  EXPECT_EQ(Int32At(F, First + 9), 496);   // total
  EXPECT_EQ(Int32At(F, First + 13), 495);  // data length
  EXPECT_EQ(F[First + 17], 1);             // first data byte
  // A continuation block has a 9-byte header without owner or total: link 0 ends the chain, the
  // length is at 5 and data starts at 9.
  EXPECT_EQ(Int32At(F, Next), 0);
  EXPECT_EQ(F[Next + 4], 0);
  EXPECT_EQ(Int32At(F, Next + 5), 1);
  EXPECT_EQ(F[Next + 9], static_cast<uint8_t>(1 + 495 * 7));
}

TEST_F(BlobFileTest, ShorterRewriteKeepsTheChain) {
  // 2000 bytes need 495 + 3 * 503, so four blocks; the later 1900 bytes need four as well and fit
  // the kept chain exactly.
  const int32_t First = Write(5, 0, 2000);
  const int32_t Blocks = Blobs->GetLastBlockNumber();
  EXPECT_EQ(Write(5, First, 100, 50), First);
  EXPECT_EQ(Blobs->GetLastBlockNumber(), Blocks);
  TVXLMemoryStream Out, Want;
  Blobs->ReadBlob(5, First, Out);
  Fill(Want, 100, 50);
  EXPECT_TRUE(SameBytes(Out, Want));
  // Growing again reuses the chain behind the short value.
  EXPECT_EQ(Write(5, First, 1900, 9), First);
  EXPECT_EQ(Blobs->GetLastBlockNumber(), Blocks);
  Blobs->ReadBlob(5, First, Out);
  Fill(Want, 1900, 9);
  EXPECT_TRUE(SameBytes(Out, Want));
}

// A wrong stamp or a block number past the end gives an empty stream rather than an error, and the
// rightful owner can still read its 700 bytes afterwards.
TEST_F(BlobFileTest, ForeignOrMissingChainsReadEmpty) {
  const int32_t First = Write(5, 0, 700);
  TVXLMemoryStream Out;
  Blobs->ReadBlob(6, First, Out);
  EXPECT_EQ(Out.GetSize(), 0);
  Blobs->ReadBlob(5, 99, Out);
  EXPECT_EQ(Out.GetSize(), 0);
  Blobs->ReadBlob(5, First, Out);
  EXPECT_EQ(Out.GetSize(), 700);
}

TEST_F(BlobFileTest, DamagedChainsRaise601) {
  const int32_t First = Write(5, 0, 1200);
  struct Case {
    const char* Name;
    std::function<void(TVXLChainBlock*, TVXLChainBlock*)> Damage;
  };
  const Case Cases[] = {
      {"total beyond the file", [](TVXLChainBlock* F, TVXLChainBlock*) { F->SetTotalLength(0x7FFFFFF0); }},
      {"negative total", [](TVXLChainBlock* F, TVXLChainBlock*) { F->SetTotalLength(-5); }},
      {"continuation as first", [](TVXLChainBlock* F, TVXLChainBlock*) { F->SetBlockType(0); }},
      {"first as continuation", [](TVXLChainBlock*, TVXLChainBlock* N) { N->SetBlockType(1); }},
      {"chain ends early", [](TVXLChainBlock*, TVXLChainBlock* N) { N->SetLink(0); }},
  };
  for (const Case& C : Cases) {
    // Each case starts from a newly created file, so the chain begins at block 1 again and First
    // stays valid.
    SetUp();
    Write(5, 0, 1200);
    TVXLChainBlock* F = Block(First);
    TVXLChainBlock* N = Block(F->GetLink());
    C.Damage(F, N);
    Blobs->ReleaseBlock(N);
    Blobs->ReleaseBlock(F);
    Blobs->Flush(false);
    // Without this the read could be served from cached blocks instead of the damaged ones in the
    // file.
    Blobs->ClearCache(false);
    TVXLMemoryStream Out;
    EXPECT_EQ(ErrorCodeOf([&] { Blobs->ReadBlob(5, First, Out); }), 601) << C.Name;
    EXPECT_EQ(Blobs->GetDirtyCount(), 0) << C.Name;
  }
}

TEST_F(BlobFileTest, LargeValuesReadInRunsOfBlocks) {
  // A value of 1,000 blocks with a cache of 64: each run reads a quarter of
  // the cache, never everything left per miss.
  const int32_t Size = 1000 * 503;
  const int32_t First = Write(2, 0, Size);
  Blobs->ClearCache(false);
  Blobs->ResetStatistics();
  TVXLMemoryStream Out, Want;
  Blobs->ReadBlob(2, First, Out);
  Fill(Want, Size, 1);
  EXPECT_TRUE(SameBytes(Out, Want));
  // 503000 bytes occupy 1001 blocks; the limit of 512 bytes per block leaves no room for reading
  // blocks twice.
  EXPECT_LE(Blobs->BytesRead, static_cast<int64_t>(Blobs->GetLastBlockNumber()) * 512);
  // A quarter of 64 is 16 blocks per run, so about 63 runs are needed and the limit is 62 + 4 =
  // 66.
  EXPECT_LE(Blobs->Reads, 1000 / 16 + 4);
}

TEST(PublishedFileTest, RecordsFollowOneAnotherInTheLog) {
  TVXLMemoryFileManager FM;
  TTestTableOwner Owner(FM, "", "T");
  TVXLPublishedUpdatesManager Log(Owner);
  Owner.Files = {&Log};
  Log.CreateFile();
  TVXLMemoryStream Out;
  int32_t BlockNo = 1;
  // BlockNo is both input and output: it moves to the block after the record, or stays put when
  // there is nothing to read.
  Log.ReadUpdates(BlockNo, Out);
  EXPECT_EQ(Out.GetSize(), 0);
  EXPECT_EQ(BlockNo, 1);

  const int32_t Sizes[] = {100, 1000, 10, 499};
  for (int32_t Size : Sizes) {
    TVXLMemoryStream S;
    // The cast wraps, so 1000 gives seed 232; the expected stream below uses the same cast.
    Fill(S, Size, static_cast<uint8_t>(Size));
    Log.WriteUpdates(S);
  }
  Log.Flush(false);
  EXPECT_EQ(Log.GetLastBlockNumber(), 5);  // 1, 2-3, 4, 5: 499 bytes fit one block
  const int32_t After[] = {2, 4, 5, 6};
  Log.ClearCache(false);
  for (size_t I = 0; I < 4; ++I) {
    Log.ReadUpdates(BlockNo, Out);
    TVXLMemoryStream Want;
    Fill(Want, Sizes[I], static_cast<uint8_t>(Sizes[I]));
    EXPECT_TRUE(SameBytes(Out, Want)) << I;
    EXPECT_EQ(BlockNo, After[I]) << I;
  }
  // BlockNo is now 6, one past the last block, which reads as empty.
  Log.ReadUpdates(BlockNo, Out);
  EXPECT_EQ(Out.GetSize(), 0);
  // The header is 13 bytes: record 1's data starts at offset 13.
  TVXLChainBlock* B = Log.ReadBlock(1, false, 0);
  EXPECT_EQ(B->GetHeaderSize(), 13);
  EXPECT_EQ(B->TotalLength, 100);
  Log.ReleaseBlock(B);
}

}  // namespace
}  // namespace blobfile_test
}  // namespace vxl::test
