/*
 * Checks files kept in memory as fixed-size blocks, reached through streams that a manager creates
 * or opens by name. Each test builds its own manager, so no file carries over to the next test.
 * Content belongs to the name in the manager, while the position belongs to the stream. The tests
 * therefore read back through the writing stream, through a second one, or after the first is
 * gone.
 */
#include "foundation/vxlmemfilemgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "foundation/vxlerror.h"
#include "foundation/vxlmemstream.h"

namespace vxl {
namespace memfilemgr_test {
namespace {

// Bytes 0..Count-1 of a pattern that differs from block to block.
TVXLBytes Pattern(int32_t Count, uint8_t Seed = 1) {
  TVXLBytes Bytes(static_cast<size_t>(Count));
  // The I / 251 term tells blocks apart: 16384 is a multiple of 256, so I * 7 alone would repeat
  // in each block. With Seed 1, byte 0 is 1 and byte 16384 is 0 + 65 + 1 = 66.
  for (int32_t I = 0; I < Count; ++I) Bytes[static_cast<size_t>(I)] = static_cast<uint8_t>(I * 7 + I / 251 + Seed);
  return Bytes;
}

// Leaves the position at the end of the file, so a caller that reads on must set it again.
TVXLBytes ReadAll(TVXLFileStream& S) {
  TVXLBytes Bytes(static_cast<size_t>(S.GetSize()));
  S.SetPosition(0);
  EXPECT_EQ(S.Read(Bytes, 0, static_cast<int32_t>(Bytes.size())), static_cast<int32_t>(Bytes.size()));
  return Bytes;
}

TVXLMemoryFile& MemoryFile(TVXLFileStream& S) { return dynamic_cast<TVXLMemoryFile&>(S.GetFile()); }

TEST(TVXLMemoryFile, WriteBeyondTheEndAddsZeroedBlocks) {
  TVXLMemoryFileManager Manager;
  auto S = Manager.CreateFile("f", false, false, false);
  const TVXLBytes Data = Pattern(10);
  // The position may lie past the end of an empty file. The write then ends at 20010, which takes
  // two blocks of 16384 bytes, and the skipped 20000 bytes must read as zeros.
  S->SetPosition(20000);
  EXPECT_EQ(S->Write(Data, 0, 10), 10);
  EXPECT_EQ(S->GetSize(), 20010);
  EXPECT_EQ(MemoryFile(*S).GetBlockCount(), 2);
  EXPECT_EQ(MemoryFile(*S).GetAllocated(), 32768);
  const TVXLBytes All = ReadAll(*S);
  EXPECT_EQ(TVXLBytes(All.begin(), All.begin() + 20000), TVXLBytes(20000, 0));
  EXPECT_EQ(TVXLBytes(All.begin() + 20000, All.end()), Data);
}

TEST(TVXLMemoryFile, PiecesAcrossBlockBoundariesReadBack) {
  TVXLMemoryFileManager Manager;
  auto S = Manager.CreateFile("f", false, false, false);
  const TVXLBytes Data = Pattern(3 * TVXLMemoryFile::BlockSize + 123);
  // Odd piece sizes, so that pieces straddle block boundaries.
  for (size_t At = 0; At < Data.size(); At += 5001) {
    // Nine full pieces cover 45009 of the 49275 bytes, which leaves 4266 for the last. The piece
    // at 15003 is the first to cross a boundary, at 16384.
    const auto Count = static_cast<int32_t>(std::min<size_t>(5001, Data.size() - At));
    ASSERT_EQ(S->Write(Data, static_cast<int32_t>(At), Count), Count);
  }
  EXPECT_EQ(ReadAll(*S), Data);
  // One read straddling a boundary, into the middle of a buffer.
  TVXLBytes Buffer(100, 0xEE);
  S->SetPosition(TVXLMemoryFile::BlockSize - 30);
  EXPECT_EQ(S->Read(Buffer, 10, 60), 60);
  EXPECT_EQ(TVXLBytes(Buffer.begin() + 10, Buffer.begin() + 70),
            TVXLBytes(Data.begin() + TVXLMemoryFile::BlockSize - 30, Data.begin() + TVXLMemoryFile::BlockSize + 30));
  // The bytes on either side of the 60 requested must keep their filler.
  EXPECT_EQ(Buffer[9], 0xEE);
  EXPECT_EQ(Buffer[70], 0xEE);
}

TEST(TVXLMemoryFile, TransfersAreCutToTheBufferAndTheSize) {
  TVXLMemoryFileManager Manager;
  auto S = Manager.CreateFile("f", false, false, false);
  const TVXLBytes Data = Pattern(50);
  EXPECT_EQ(S->Write(Data, 40, 20), 10);  // only 10 bytes follow offset 40
  EXPECT_EQ(S->Write(Data, 60, 5), 0);
  EXPECT_EQ(S->GetSize(), 10);
  TVXLBytes Small(4);
  S->SetPosition(0);
  EXPECT_EQ(S->Read(Small, 1, 10), 3);
  EXPECT_EQ(S->GetPosition(), 3);
  S->SetPosition(8);
  TVXLBytes Big(10);
  EXPECT_EQ(S->Read(Big, 0, 10), 2);
  // File byte 8 came from Data[40 + 8], since the write began at offset 40.
  EXPECT_EQ(Big[0], Data[48]);
}

TEST(TVXLMemoryFile, StreamsKeepTheirOwnPositions) {
  TVXLMemoryFileManager Manager;
  auto A = Manager.CreateFile("f", false, false, false);
  auto B = Manager.OpenFile("f", false, false, false);
  A->WriteLongInt(11);
  A->WriteLongInt(22);
  EXPECT_EQ(A->GetPosition(), 8);
  EXPECT_EQ(B->GetPosition(), 0);
  int32_t Value = 0;
  EXPECT_EQ(B->ReadLongInt(Value), 4);
  EXPECT_EQ(Value, 11);
  EXPECT_EQ(A->GetPosition(), 8);
}

TEST(TVXLMemoryFile, ContentLivesUntilCreatedAgainOrDeleted) {
  TVXLMemoryFileManager Manager;
  const TVXLBytes Data = Pattern(20000);
  Manager.CreateFile("f", false, false, false)->Write(Data, 0, 20000);
  {
    auto S = Manager.OpenFile("f", false, true, false);
    EXPECT_EQ(ReadAll(*S), Data);
  }
  // Creating a name that exists empties it, blocks included, so the old pattern cannot show when
  // the file grows again.
  auto S = Manager.CreateFile("f", false, false, false);
  EXPECT_EQ(S->GetSize(), 0);
  EXPECT_EQ(MemoryFile(*S).GetBlockCount(), 0);
  S->SetSize(3);  // a new block reads as zeros
  EXPECT_EQ(ReadAll(*S), TVXLBytes(3, 0));
  S.reset();
  Manager.DeleteFile("f");
  EXPECT_FALSE(Manager.FileExists("f", false));
}

TEST(TVXLMemoryFile, SmallerSizeKeepsTheBlocks) {
  TVXLMemoryFileManager Manager;
  auto S = Manager.CreateFile("f", false, false, false);
  const TVXLBytes Data = Pattern(20000);
  S->Write(Data, 0, 20000);
  S->SetSize(5);
  EXPECT_EQ(MemoryFile(*S).GetBlockCount(), 2);
  EXPECT_EQ(ReadAll(*S), TVXLBytes(Data.begin(), Data.begin() + 5));
  S->SetSize(17000);  // within the blocks: what they held shows again
  EXPECT_EQ(ReadAll(*S), TVXLBytes(Data.begin(), Data.begin() + 17000));
  EXPECT_EQ(MemoryFile(*S).GetBlockCount(), 2);
  // Two blocks hold 32768 bytes, so 40000 needs a third.
  S->SetSize(40000);
  EXPECT_EQ(MemoryFile(*S).GetBlockCount(), 3);
}

TEST(TVXLMemoryFile, CopiesToAndFromMemoryStreams) {
  TVXLMemoryFileManager Manager;
  auto S = Manager.CreateFile("f", false, false, false);
  TVXLMemoryStream Source;
  const TVXLBytes Data = Pattern(100000, 9);
  Source.Write(Data, 0, static_cast<int32_t>(Data.size()));
  // Count 0 asks for the whole source from its start, although the write above left Source at its
  // end.
  EXPECT_EQ(S->CopyFrom(Source, 0), 100000);
  TVXLMemoryStream Back;
  EXPECT_EQ(Back.CopyFrom(*S, 0), 100000);
  EXPECT_EQ(TVXLBytes(Back.GetBuffer().begin(), Back.GetBuffer().begin() + 100000), Data);
}

TEST(TVXLMemoryFileManager, AnswersOfTheInMemoryKind) {
  TVXLMemoryFileManager Manager;
  EXPECT_TRUE(Manager.IsInMemory());
  EXPECT_TRUE(Manager.CaseSensitiveMasks());
  EXPECT_EQ(Manager.GetMaxFileSize(), 2000000000);
  // A folder counts as present without having been made, while a file must really have been
  // created.
  EXPECT_TRUE(Manager.DirectoryExists("/nowhere"));
  EXPECT_TRUE(Manager.ForceDirectories("/nowhere/at/all"));
  EXPECT_FALSE(Manager.FileExists("/nowhere/f", false));
}

}  // namespace
}  // namespace memfilemgr_test
}  // namespace vxl
