/*
 * Runs compression and expansion over memory streams, both through one reused manager and through
 * helpers that make a new one for each call. Fill rewinds a stream so that it is read from the
 * start, Content copies out what was written, and ExpandError turns a thrown error into its text
 * for comparison. The tests cover level limits, round trips from nonzero positions, several
 * streams packed back to back, malformed and truncated input, and the cap on expanded size.
 */
#include "foundation/vxlcompressmgr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/vxlerror.h"

namespace vxl {
namespace compressmgr_test {
namespace {

// 100,000 bytes, part text that compresses well and part noise that does
// not, so that both directions pass through several work buffers.
TVXLBytes SampleData() {
  TVXLBytes Data;
  const std::string Text = "SELECT JobName FROM Job WHERE ID = 8005 -- caf\xE9 ";
  uint32_t Seed = 12345;
  while (Data.size() < 100000) {
    for (char C : Text) Data.push_back(static_cast<uint8_t>(C));
    for (int I = 0; I < 40; ++I) {
      // The unsigned product wraps at 32 bits, and the fixed seed gives the same bytes on every
      // run. The top byte is taken because the low bits of such a generator repeat after short
      // periods.
      Seed = Seed * 1103515245u + 12345u;
      Data.push_back(static_cast<uint8_t>(Seed >> 24));
    }
  }
  // Each round adds 48 text and 40 noise bytes, so the loop ends at 1137 * 88 = 100,056 and the
  // last 56 are cut off.
  Data.resize(100000);
  return Data;
}

void Fill(TVXLMemoryStream& S, const TVXLBytes& Bytes) {
  S.Clear();
  if (!Bytes.empty()) S.WriteRaw(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  S.SetPosition(0);
}

TVXLBytes Content(TVXLMemoryStream& S, int32_t From = 0) {
  const auto& B = S.GetBuffer();
  // Bounded by the stream's size rather than the buffer's, and independent of the current
  // position.
  return TVXLBytes(B.begin() + From, B.begin() + static_cast<int32_t>(S.GetSize()));
}

TVXLBytes Compressed(const TVXLBytes& Data, int32_t Level = VXLDefaultCompressionLevel) {
  TVXLCompressionManager M;
  M.SetLevel(Level);
  TVXLMemoryStream Source, Dest;
  Fill(Source, Data);
  M.Compress(Source, Dest);
  return Content(Dest);
}

// Expands Input; returns the error's message, or "" on success.
std::string ExpandError(const TVXLBytes& Input, int32_t MaxCount = -1, TVXLMemoryStream* Out = nullptr) {
  TVXLCompressionManager M;
  TVXLMemoryStream Source, Dest;
  Fill(Source, Input);
  try {
    // A caller that passes Out can still look at what was written before the error.
    M.Uncompress(Source, Out ? *Out : Dest, MaxCount);
  } catch (const EVXLException& E) {
    EXPECT_EQ(E.ErrorCode(), 1201);
    return E.what();
  }
  return "";
}

std::string UncompressMessage(const std::string& Reason) {
  return "Vexalon Error #1201 An error occurred while uncompressing data (" + Reason + ")";
}

TEST(TVXLCompressionManager, LevelsOutsideZeroToNineAreRefused) {
  TVXLCompressionManager M;
  EXPECT_EQ(M.Level(), 6);
  // Level 9 differs from the default 6, so a refused call that reset the level would be noticed
  // below.
  M.SetLevel(9);
  for (int32_t Bad : {10, -1}) {
    try {
      M.SetLevel(Bad);
      FAIL() << Bad;
    } catch (const EVXLException& E) {
      EXPECT_EQ(E.ErrorCode(), 1200);
      EXPECT_STREQ(E.what(),
                   "Vexalon Error #1200 An error occurred while compressing data (Invalid compression level)");
    }
    EXPECT_EQ(M.Level(), 9);
  }
}

TEST(TVXLCompressionManager, RoundTripAtEveryLevelFromTheStreamPositions) {
  const TVXLBytes Data = SampleData();
  TVXLCompressionManager M;  // one manager reused for every level
  size_t StoredSize = 0, SmallestSize = 0;
  for (int32_t Level = 0; Level <= 9; ++Level) {
    M.SetLevel(Level);
    // Source is compressed from its position; Dest is appended to at its.
    TVXLMemoryStream Source, Packed, Unpacked;
    Fill(Source, TVXLBytes{1, 2, 3});
    // Fill left the position at 0; moving to 3 makes the data follow the three lead bytes, which
    // must not show up in the result.
    Source.SetPosition(3);
    Source.WriteRaw(Data.data(), static_cast<int32_t>(Data.size()));
    Source.SetPosition(3);
    Packed.WriteRaw("HDR", 3);
    M.Compress(Source, Packed);
    EXPECT_EQ(Source.GetPosition(), Source.GetSize());
    EXPECT_EQ(Packed.GetPosition(), Packed.GetSize());
    const TVXLBytes Stream = Content(Packed, 3);
    // Two header bytes and four checksum bytes are the least a zlib stream carries around its
    // data.
    ASSERT_GE(Stream.size(), 6u);
    EXPECT_EQ(Stream[0], 0x78);  // zlib header: deflate, 32 KB window
    // Both header bytes, read as one big-endian number, must divide by 31: 0x78 0x9C is 30,876, or
    // 996 * 31.
    EXPECT_EQ((Stream[0] * 256 + Stream[1]) % 31, 0);
    if (Level == 0) StoredSize = Stream.size();
    if (Level == 9) SmallestSize = Stream.size();

    Packed.SetPosition(3);
    Unpacked.WriteRaw("X", 1);
    M.Uncompress(Packed, Unpacked);
    EXPECT_EQ(Packed.GetPosition(), Packed.GetSize());
    EXPECT_EQ(Content(Unpacked, 1), Data) << Level;
  }
  EXPECT_GT(StoredSize, Data.size());  // stored blocks only add framing
  // Noise makes up 40 of every 88 bytes, about 45,000 in all, and hardly shrinks, so the bound of
  // 75,000 leaves ample room.
  EXPECT_LT(SmallestSize, Data.size() * 3 / 4);
}

TEST(TVXLCompressionManager, StreamsWrittenOneAfterTheOtherReadBackInOrder) {
  TVXLCompressionManager M;
  TVXLMemoryStream A, B, Packed, Out1, Out2, OutEmpty;
  Fill(A, TVXLBytes{'f', 'i', 'r', 's', 't'});
  Fill(B, TVXLBytes{});  // an empty source still makes a complete stream
  M.Compress(A, Packed);
  M.Compress(B, Packed);
  Fill(A, TVXLBytes{'s', 'e', 'c', 'o', 'n', 'd'});
  M.Compress(A, Packed);

  Packed.SetPosition(0);
  // Each call must leave Packed just past its own stream's checksum, however far ahead input was
  // read; otherwise the next call would start in the wrong place.
  M.Uncompress(Packed, Out1);
  M.Uncompress(Packed, OutEmpty);
  M.Uncompress(Packed, Out2);
  EXPECT_EQ(Content(Out1), (TVXLBytes{'f', 'i', 'r', 's', 't'}));
  EXPECT_EQ(OutEmpty.GetSize(), 0);
  EXPECT_EQ(Content(Out2), (TVXLBytes{'s', 'e', 'c', 'o', 'n', 'd'}));
  EXPECT_EQ(Packed.GetPosition(), Packed.GetSize());
}

// A two-byte zlib header with the given method/window byte and flag bits,
// its check bits made valid.
TVXLBytes Header(uint8_t CMF, uint8_t FlagBits) {
  uint8_t FLG = FlagBits & 0xE0;
  // Fills the low five bits so that the pair divides by 31. For 0x78 and 0x80 the number is 30,848
  // with remainder 3, so 28 is added and FLG becomes 0x9C. The outer modulo turns 31 into 0 when
  // nothing is needed.
  FLG = static_cast<uint8_t>(FLG + (31 - (CMF * 256 + FLG) % 31) % 31);
  return {CMF, FLG};
}

TEST(TVXLCompressionManager, MalformedInputIsAnErrorWithTheExpandersReason) {
  const TVXLBytes Good = Compressed(SampleData());
  auto With = [](TVXLBytes Head, std::initializer_list<uint8_t> Rest) {
    Head.insert(Head.end(), Rest);
    return Head;
  };
  TVXLBytes BadCheck = Good;
  BadCheck.back() ^= 0x01;  // Adler-32 mismatch
  TVXLBytes BadHeader = Good;
  // Changes the 16-bit header number by one, so it can no longer be a multiple of 31.
  BadHeader[1] ^= 0x01;

  // The built headers pass the check-bit test, so the later faults are reached. 0x77 names method
  // 7 where deflate is 8, 0x88 asks for a window above 32 KB, and 0x20 announces a preset
  // dictionary, whose four-byte id follows. Block byte 0x07 carries the reserved type 3; the
  // stored block gives length 5 but 0 where its complement belongs.
  struct Case {
    const char* Name;
    TVXLBytes Input;
    const char* Reason;
  } Cases[] = {
      {"checksum", BadCheck, "Incorrect data check"},
      {"header check", BadHeader, "Incorrect header check"},
      {"method", With(Header(0x77, 0), {0, 0, 0}), "Unknown compression method"},
      {"window", With(Header(0x88, 0), {0, 0, 0}), "Invalid window size"},
      {"dictionary", With(Header(0x78, 0x20), {0, 0, 0, 1, 0, 0}), "Missing dictionary"},
      {"block type", With(Header(0x78, 0x80), {0x07, 0, 0}), "Invalid block type"},
      {"stored lengths", With(Header(0x78, 0x80), {0x01, 0x05, 0x00, 0x00, 0x00}), "Invalid stored block lengths"},
  };
  for (const auto& C : Cases) EXPECT_EQ(ExpandError(C.Input), UncompressMessage(C.Reason)) << C.Name;
}

TEST(TVXLCompressionManager, TruncatedInputIsAnErrorNotSuccess) {
  const TVXLBytes Good = Compressed(SampleData());
  // Dropping four bytes removes just the checksum: all data is present, yet the stream must still
  // count as incomplete.
  for (size_t Keep : {size_t{0}, size_t{1}, size_t{2}, Good.size() / 2, Good.size() - 4, Good.size() - 1}) {
    const TVXLBytes Cut(Good.begin(), Good.begin() + static_cast<std::ptrdiff_t>(Keep));
    EXPECT_EQ(ExpandError(Cut), UncompressMessage("Unexpected end of compressed data")) << Keep;
  }
  EXPECT_EQ(ExpandError(Good), "");
}

TEST(TVXLCompressionManager, ExpansionStopsAtTheSizeTheCallerExpects) {
  // 1 MB of zeros packs into about a kilobyte: a small input must not make
  // the expander write more than the caller allows.
  const TVXLBytes Zeros(1 << 20, 0);
  const TVXLBytes Bomb = Compressed(Zeros, 9);
  ASSERT_LT(Bomb.size(), 4096u);

  TVXLMemoryStream Out;
  EXPECT_EQ(ExpandError(Bomb, 1000, &Out), UncompressMessage("Expanded data exceeds the expected size"));
  EXPECT_LE(Out.GetSize(), 1000);

  TVXLMemoryStream Exact;
  // A limit equal to the real size must succeed; only output beyond it is an error.
  EXPECT_EQ(ExpandError(Bomb, 1 << 20, &Exact), "");
  EXPECT_EQ(Exact.GetSize(), 1 << 20);
}

}  // namespace
}  // namespace compressmgr_test
}  // namespace vxl
