/*
 * Checks a growable byte stream in memory: its encodings, its handling of short or out-of-range
 * input, its storage growth, copies between streams and encryption in place. Reads and writes
 * share one position, so most tests write, rewind and then read. The storage is usually longer
 * than the content, and comparisons therefore go through a helper that cuts it to the stream's
 * size. Small subclasses override single methods to show which calls the base class routes through
 * its virtual methods. The encryption tests share a fixture that sets the key and rewinds before
 * each test.
 */
#include "foundation/vxlmemstream.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/vxlerror.h"

namespace vxl {
namespace memstream_test {
namespace {

// The content of a stream (its first Size bytes).
TVXLBytes Content(TVXLMemoryStream& S) {
  // The storage is as long as the capacity, which grows in eights: 9 bytes of content sit in 16
  // bytes of storage. Reading it directly leaves the position alone, so tests can still check the
  // position afterwards.
  const auto& B = S.GetBuffer();
  return TVXLBytes(B.begin(), B.begin() + S.GetSize());
}

// A stream holding exactly Bytes, positioned at 0.
std::unique_ptr<TVXLMemoryStream> StreamOf(const TVXLBytes& Bytes) {
  // Writing leaves the position at the end; without the rewind a reader would find nothing left.
  auto S = std::make_unique<TVXLMemoryStream>();
  S->Write(Bytes, 0, static_cast<int32_t>(Bytes.size()));
  S->SetPosition(0);
  return S;
}

// Numbers are stored low byte first, so 0x1234 becomes 34 12. Currency is a 64-bit count of
// ten-thousandths: 1.5 is 15000, or 0x3A98. Strings and byte arrays carry a 4-byte length, or a
// 2-byte one when the short flag is set. Fixed-length values carry none and are cut, or padded
// with blanks for strings and zeros for bytes.
TEST(TVXLMemoryStream, WritersEncodeByteExact) {
  struct Case {
    const char* Name;
    std::function<void(TVXLMemoryStream&)> Write;
    TVXLBytes Expected;
  } Cases[] = {
      {"byte", [](auto& S) { S.WriteByte(0xAB); }, {0xAB}},
      {"true", [](auto& S) { S.WriteBoolean(true); }, {0x01}},
      {"false", [](auto& S) { S.WriteBoolean(false); }, {0x00}},
      {"int16", [](auto& S) { S.WriteInt16(-2); }, {0xFE, 0xFF}},
      {"uint16", [](auto& S) { S.WriteUInt16(0x1234); }, {0x34, 0x12}},
      {"int32", [](auto& S) { S.WriteInt32(-0x12345678); }, {0x88, 0xA9, 0xCB, 0xED}},
      {"uint32", [](auto& S) { S.WriteUInt32(0xDEADBEEF); }, {0xEF, 0xBE, 0xAD, 0xDE}},
      {"int64", [](auto& S) { S.WriteInt64(0x0102030405060708); }, {8, 7, 6, 5, 4, 3, 2, 1}},
      {"float64", [](auto& S) { S.WriteFloat64(-1.5); }, {0, 0, 0, 0, 0, 0, 0xF8, 0xBF}},
      {"currency 1.5", [](auto& S) { S.WriteCurrency(15000); }, {0x98, 0x3A, 0, 0, 0, 0, 0, 0}},
      {"currency -0.0001", [](auto& S) { S.WriteCurrency(-1); }, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"string", [](auto& S) { S.WriteString("ab"); }, {2, 0, 0, 0, 0x61, 0x62}},
      {"short string", [](auto& S) { S.WriteString("ab", 0, true); }, {2, 0, 0x61, 0x62}},
      {"string prefix part", [](auto& S) { S.WriteString("abc", 2); }, {2, 0, 0, 0, 0x61, 0x62}},
      {"empty string", [](auto& S) { S.WriteString(""); }, {0, 0, 0, 0}},
      {"high characters", [](auto& S) { S.WriteString("\xE9\xFF", 0, true); }, {2, 0, 0xE9, 0xFF}},
      {"bytes", [](auto& S) { S.WriteBytes({0, 0xFF, 7}); }, {3, 0, 0, 0, 0, 0xFF, 7}},
      {"short bytes", [](auto& S) { S.WriteBytes({9}, 0, true); }, {1, 0, 9}},
      {"fixed string padded", [](auto& S) { S.WriteFixedLengthString("abc", 5); }, {0x61, 0x62, 0x63, 0x20, 0x20}},
      {"fixed string cut", [](auto& S) { S.WriteFixedLengthString("abcdef", 3); }, {0x61, 0x62, 0x63}},
      {"fixed string length 0", [](auto& S) { S.WriteFixedLengthString("abc", 0); }, {}},
      {"fixed bytes padded", [](auto& S) { S.WriteFixedLengthBytes({1, 2}, 4); }, {1, 2, 0, 0}},
      {"fixed bytes cut", [](auto& S) { S.WriteFixedLengthBytes({1, 2, 3}, 2); }, {1, 2}},
      {"long int", [](auto& S) { S.WriteLongInt(0x01020304); }, {4, 3, 2, 1}},
  };
  // A new stream for each case keeps one wrong encoding from shifting the bytes of the next.
  for (const auto& C : Cases) {
    TVXLMemoryStream S;
    C.Write(S);
    EXPECT_EQ(Content(S), C.Expected) << C.Name;
    // A writer must advance by exactly what it wrote, including not at all for the fixed string of
    // length 0.
    EXPECT_EQ(S.GetPosition(), S.GetSize()) << C.Name;
  }
}

// The stream holds no type marks, so the reads must follow the order and the prefix widths of the
// writes. The values sit where a wrong sign would show: 65000 taken as a signed 16-bit number
// would be -536.
TEST(TVXLMemoryStream, ReadersDecodeWhatWritersWrote) {
  TVXLMemoryStream S;
  S.WriteByte(200);
  S.WriteBoolean(true);
  S.WriteInt16(-300);
  S.WriteUInt16(65000);
  S.WriteInt32(INT32_MIN);
  S.WriteUInt32(4000000000u);
  S.WriteInt64(INT64_MIN + 1);
  S.WriteFloat64(0.1);
  S.WriteCurrency(-123456789);
  S.WriteString("caf\xE9");
  S.WriteString("x", 0, true);
  S.WriteBytes({1, 2, 3}, 0, true);
  S.WriteFixedLengthString("ab", 4);
  S.WriteFixedLengthBytes({5}, 3);
  S.SetPosition(0);

  EXPECT_EQ(S.ReadByte(), 200);
  EXPECT_TRUE(S.ReadBoolean());
  EXPECT_EQ(S.ReadInt16(), -300);
  EXPECT_EQ(S.ReadUInt16(), 65000);
  EXPECT_EQ(S.ReadInt32(), INT32_MIN);
  EXPECT_EQ(S.ReadUInt32(), 4000000000u);
  EXPECT_EQ(S.ReadInt64(), INT64_MIN + 1);
  // Exact comparison is right here even though 0.1 has no exact binary form, because the same 8
  // bytes come back.
  EXPECT_EQ(S.ReadFloat64(), 0.1);
  EXPECT_EQ(S.ReadCurrency(), -123456789);
  std::string Text;
  S.ReadString(Text);
  EXPECT_EQ(Text, "caf\xE9");
  // The short flag must match the writer's, or the reader would take two bytes of what follows as
  // part of the length.
  S.ReadString(Text, true);
  EXPECT_EQ(Text, "x");
  TVXLBytes Bytes;
  S.ReadBytes(Bytes, true);
  EXPECT_EQ(Bytes, (TVXLBytes{1, 2, 3}));
  // The length is not in the stream, so the reader has to supply the 4 that the writer used.
  S.ReadFixedLengthString(Text, 4);
  EXPECT_EQ(Text, "ab  ");  // blanks kept
  S.ReadFixedLengthBytes(Bytes, 3);
  EXPECT_EQ(Bytes, (TVXLBytes{5, 0, 0}));
  // All 61 bytes written must be used up; a reader of the wrong width would leave some over or run
  // short.
  EXPECT_EQ(S.GetRemaining(), 0);
}

// The writer stores only 0 or 1, but the reader accepts other non-zero bytes too.
TEST(TVXLMemoryStream, BooleanReadsAnyNonZeroByteAsTrue) {
  auto S = StreamOf({0x02, 0x00, 0xFF});
  EXPECT_TRUE(S->ReadBoolean());
  EXPECT_FALSE(S->ReadBoolean());
  EXPECT_TRUE(S->ReadBoolean());
}

// Every fixed-width reader with one byte too few: zero, and nothing consumed.
TEST(TVXLMemoryStream, ShortFixedWidthReadsGiveZeroAndConsumeNothing) {
  // Results are widened to int64_t so that one table serves all the readers; boolean and float64
  // are mapped to 1 for a non-zero value.
  struct Case {
    const char* Name;
    int32_t Width;
    std::function<int64_t(TVXLMemoryStream&)> Read;
  } Cases[] = {
      {"byte", 1, [](auto& S) { return S.ReadByte(); }},
      {"boolean", 1, [](auto& S) { return S.ReadBoolean() ? 1 : 0; }},
      {"int16", 2, [](auto& S) { return S.ReadInt16(); }},
      {"uint16", 2, [](auto& S) { return S.ReadUInt16(); }},
      {"int32", 4, [](auto& S) { return S.ReadInt32(); }},
      {"uint32", 4, [](auto& S) { return S.ReadUInt32(); }},
      {"int64", 8, [](auto& S) { return S.ReadInt64(); }},
      {"float64", 8, [](auto& S) { return S.ReadFloat64() != 0.0 ? 1 : 0; }},
      {"currency", 8, [](auto& S) { return S.ReadCurrency(); }},
  };
  for (const auto& C : Cases) {
    // One leading byte is skipped, so the stream holds exactly Width - 1 bytes after it.
    auto S = StreamOf(TVXLBytes(static_cast<size_t>(C.Width), 0x7F));
    // For Width 4 the stream is four bytes long and three remain. The 0x7F filler makes a partly
    // assembled value non-zero, so it could not pass for the expected 0.
    S->SetPosition(1);
    EXPECT_EQ(C.Read(*S), 0) << C.Name;
    EXPECT_EQ(S->GetPosition(), 1) << C.Name;
  }
}

// A length larger than the rest is cut to the rest, and a negative 4-byte length counts as zero,
// with its prefix consumed. An incomplete prefix also gives an empty value but consumes nothing.
// The 2-byte prefix is unsigned: FF FF means 65535, not -1, so the one byte present is returned.
TEST(TVXLMemoryStream, PrefixedReadsAreCutToWhatRemains) {
  struct Case {
    const char* Name;
    TVXLBytes Data;
    bool ShortLength;
    std::string Expected;
    int64_t EndPosition;
  } Cases[] = {
      {"prefix beyond the data", {5, 0, 0, 0, 0x41, 0x42}, false, "AB", 6},
      {"negative prefix", {0xFF, 0xFF, 0xFF, 0xFF, 0x41}, false, "", 4},
      {"prefix itself short", {2, 0, 0}, false, "", 0},
      {"short prefix", {2, 0, 0x41, 0x42, 0x43}, true, "AB", 4},
      {"short prefix is unsigned", {0xFF, 0xFF, 0x41}, true, "A", 3},
      {"short prefix itself short", {2}, true, "", 0},
      {"zero prefix", {0, 0, 0, 0, 0x41}, false, "", 4},
  };
  for (const auto& C : Cases) {
    auto S = StreamOf(C.Data);
    // The old text must be replaced even when nothing can be read.
    std::string Text = "old";
    S->ReadString(Text, C.ShortLength);
    EXPECT_EQ(Text, C.Expected) << C.Name;
    EXPECT_EQ(S->GetPosition(), C.EndPosition) << C.Name;

    // The same data goes through the byte-array reader, which must follow the same rules and stop
    // at the same position.
    S->SetPosition(0);
    TVXLBytes Bytes = {9, 9};
    S->ReadBytes(Bytes, C.ShortLength);
    EXPECT_EQ(Bytes, TVXLBytes(C.Expected.begin(), C.Expected.end())) << C.Name;
    EXPECT_EQ(S->GetPosition(), C.EndPosition) << C.Name;
  }
}

TEST(TVXLMemoryStream, FixedLengthReadsAreCutToWhatRemains) {
  auto S = StreamOf({0x61, 0x20, 0x20});
  std::string Text;
  // Ten bytes are asked for and three remain, so the result is shorter than requested and is not
  // padded.
  S->ReadFixedLengthString(Text, 10);
  EXPECT_EQ(Text, "a  ");
  EXPECT_EQ(S->GetPosition(), 3);
  S->SetPosition(1);
  TVXLBytes Bytes;
  // A negative length empties the result and leaves the position where it was.
  S->ReadFixedLengthBytes(Bytes, -4);
  EXPECT_TRUE(Bytes.empty());
  EXPECT_EQ(S->GetPosition(), 1);
}

// SetPosition keeps the position within 0 to the size, here 10. Seek may leave it anywhere, and
// later reads and writes have to cope with that.
TEST(TVXLMemoryStream, SetPositionClampsButSeekDoesNot) {
  auto S = StreamOf(TVXLBytes(10, 1));
  S->SetPosition(100);
  EXPECT_EQ(S->GetPosition(), 10);
  S->SetPosition(-5);
  EXPECT_EQ(S->GetPosition(), 0);

  EXPECT_EQ(S->Seek(100, SeekFromStart), 100);
  // Relative seeks start from the unclamped position: 100 - 4 is 96. From the end it is 10 - 3 =
  // 7.
  EXPECT_EQ(S->Seek(-4, SeekFromCurrent), 96);
  EXPECT_EQ(S->Seek(-3, SeekFromEnd), 7);
  EXPECT_EQ(S->Seek(50, 7), 7);  // unknown origin: unchanged
  // 64-bit offsets are taken modulo 2^32.
  EXPECT_EQ(S->Seek((int64_t{1} << 32) + 2, SeekFromStart), 2);
}

// A seek outside the content, before or after it, must never let a reader
// touch memory outside the buffer: every reader gives its zero value.
TEST(TVXLMemoryStream, ReadsOutsideTheContentReadNothing) {
  // Position 10 is exactly the end and 100 is well past it. INT32_MAX is there because adding a
  // reader's width to it would overflow 32 bits, so a bounds check written as position plus width
  // would go wrong.
  for (const int64_t Where : {int64_t{100}, int64_t{10}, int64_t{-1}, int64_t{-3}, int64_t{INT32_MIN}, int64_t{INT32_MAX}}) {
    auto S = StreamOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    S->Seek(Where, SeekFromStart);
    // The position is kept for the last check of the loop: a read that finds nothing must not move
    // it, not even back into the content.
    const int64_t Pos = S->GetPosition();
    EXPECT_EQ(S->GetRemaining(), 0) << Where;
    EXPECT_EQ(S->ReadByte(), 0) << Where;
    EXPECT_EQ(S->ReadInt32(), 0) << Where;
    EXPECT_EQ(S->ReadInt64(), 0) << Where;
    std::string Text = "old";
    S->ReadString(Text);
    EXPECT_EQ(Text, "") << Where;
    S->ReadFixedLengthString(Text, 4);
    EXPECT_EQ(Text, "") << Where;
    // The filler shows that a read returning 0 leaves the caller's buffer as it was.
    TVXLBytes Bytes(4, 0xEE);
    EXPECT_EQ(S->Read(Bytes, 0, 4), 0) << Where;
    EXPECT_EQ(S->ReadRaw(Bytes.data(), 4), 0) << Where;
    EXPECT_EQ(Bytes, TVXLBytes(4, 0xEE)) << Where;
    // Unlike the buffer reads, ReadLongInt sets its output to 0 when it finds nothing, so the 7
    // must not survive.
    int32_t Long = 7;
    EXPECT_EQ(S->ReadLongInt(Long), 0) << Where;
    EXPECT_EQ(Long, 0) << Where;
    EXPECT_EQ(S->GetPosition(), Pos) << Where;
  }
}

TEST(TVXLMemoryStream, WriteBeyondTheEndGrowsWithZeroGap) {
  auto S = StreamOf({1, 2});
  // Seek is needed here, as SetPosition would clamp 5 to the size of 2. The byte lands at index 5,
  // the size becomes 6, and indexes 2 to 4 are filled with zeros.
  S->Seek(5, SeekFromStart);
  S->WriteByte(9);
  EXPECT_EQ(Content(*S), (TVXLBytes{1, 2, 0, 0, 0, 9}));
}

// A negative position is refused before the first byte is stored. For WriteString this includes
// the length prefix, so no half-written value is left behind.
TEST(TVXLMemoryStream, WriteAtNegativePositionRaisesAndWritesNothing) {
  auto S = StreamOf({1, 2, 3});
  S->Seek(-2, SeekFromStart);
  const std::function<void()> Writes[] = {
      [&] { S->WriteInt32(5); },
      [&] { S->WriteString("abc"); },
      [&] { S->WriteFixedLengthString("abc", 3); },
      [&] { S->Write(TVXLBytes{1}, 0, 1); },
  };
  // The writes share one stream, so content or position changed by one of them would also show in
  // the checks after the next.
  for (const auto& W : Writes) {
    try {
      W();
      // Reached only when the write did not throw.
      ADD_FAILURE() << "no exception";
    } catch (const EVXLException& E) {
      EXPECT_EQ(E.ErrorCode(), 1011);
    }
    EXPECT_EQ(Content(*S), (TVXLBytes{1, 2, 3}));
    EXPECT_EQ(S->GetPosition(), -2);
  }
}

// A 2-byte prefix can hold at most 65535, so a longer value is refused rather than stored with a
// wrapped length; 65536 would wrap to 0.
TEST(TVXLMemoryStream, ShortStringLongerThan65535Raises) {
  TVXLMemoryStream S;
  S.WriteByte(0xAA);
  const std::string Long(65536, 'x');
  try {
    S.WriteString(Long, 0, true);
    ADD_FAILURE() << "no exception";
  } catch (const EVXLException& E) {
    EXPECT_EQ(E.ErrorCode(), 1011);
    EXPECT_NE(E.ErrorMessage().find("65536"), std::string::npos) << E.ErrorMessage();
  }
  EXPECT_THROW(S.WriteBytes(TVXLBytes(70000), 0, true), EVXLException);
  // The length has to be checked before the prefix goes out, otherwise the stream would hold more
  // than the first byte.
  EXPECT_EQ(Content(S), (TVXLBytes{0xAA}));  // nothing written by either

  // A longer value is fine when only 65,535 of its bytes are taken, and the
  // full length fits the 4-byte prefix.
  S.WriteString(Long, 65535, true);
  S.WriteString(Long);
  // Skips the single 0xAA byte to reach the first string.
  S.SetPosition(1);
  std::string Back;
  S.ReadString(Back, true);
  EXPECT_EQ(Back.size(), 65535u);
  S.ReadString(Back);
  EXPECT_EQ(Back, Long);
}

// A length of 0 stands for the whole value, as in the encoding table, so it must not be confused
// with -1, which writes an empty string. A length above the value's own is cut, here from 10 to 2.
TEST(TVXLMemoryStream, WriteStringLengthIsCutToTheValue) {
  TVXLMemoryStream S;
  S.WriteString("ab", 10);   // never reads past the value
  S.WriteString("ab", -1);   // nothing of the value, an empty string
  EXPECT_EQ(Content(S), (TVXLBytes{2, 0, 0, 0, 0x61, 0x62, 0, 0, 0, 0}));
}

TEST(TVXLMemoryStream, CapacityGrowsInEightsAndShrinksOnlyWhenAsked) {
  for (const bool Shrink : {false, true}) {
    TVXLMemoryStream S;
    S.SetShrinkCapacity(Shrink);
    EXPECT_EQ(S.GetCapacity(), 0);
    S.WriteFixedLengthBytes(TVXLBytes(9, 0xCC), 9);
    // 9 bytes round up to the next multiple of 8.
    EXPECT_EQ(S.GetCapacity(), 16);
    EXPECT_EQ(S.GetBuffer().size(), 16u);
    // The storage added by growth is zero.
    EXPECT_EQ(TVXLBytes(S.GetBuffer().begin() + 9, S.GetBuffer().end()), TVXLBytes(7, 0));

    S.SetSize(3);
    // With shrinking on, 3 bytes round up to a capacity of 8 and the rest of the storage is given
    // up; otherwise the 16 bytes stay.
    EXPECT_EQ(S.GetCapacity(), Shrink ? 8 : 16);
    EXPECT_EQ(S.GetPosition(), 3);  // moved back from beyond the new size
    // Growing again inside the capacity shows the old bytes; storage added
    // by growth is zero.
    S.SetSize(12);
    // The ninth byte tells the two cases apart. It was still in the kept storage of 16, but was
    // lost when the capacity fell to 8 and came back as zero.
    EXPECT_EQ(Content(S), Shrink ? (TVXLBytes{0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0, 0, 0, 0})
                                 : (TVXLBytes{0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0, 0, 0}));
    // Clear gives up the storage even when shrinking is off, unlike a smaller size.
    S.Clear();
    EXPECT_EQ(S.GetSize(), 0);
    EXPECT_EQ(S.GetCapacity(), 0);
    EXPECT_TRUE(S.GetBuffer().empty());
  }
}

TEST(TVXLMemoryStream, SizeOutOfRangeIsRefused) {
  TVXLMemoryStream S;
  EXPECT_THROW(S.SetSize(-1), EVXLException);
  // SetSize does not wrap as Seek does: cut to 32 bits, this value would be 0 and would pass as a
  // valid size.
  EXPECT_THROW(S.SetSize(int64_t{1} << 32), std::bad_alloc);
  // Seeking this far costs no storage. The 4-byte write would end at INT32_MAX + 2, so it has to
  // fail before the end position overflows.
  S.Seek(INT32_MAX - 2, SeekFromStart);
  EXPECT_THROW(S.WriteInt32(1), std::bad_alloc);
  EXPECT_EQ(S.GetSize(), 0);
}

// A subclass sees every growth through the virtual SetSize.
class TRecordingStream : public TVXLMemoryStream {
 public:
  // The requested sizes in call order, so a test sees both how often and how far the stream grew.
  std::vector<int64_t> Sizes;
  void SetSize(int64_t Value) override {
    Sizes.push_back(Value);
    // The base call does the actual resizing; without it the writes that follow would have no
    // room.
    TVXLMemoryStream::SetSize(Value);
  }
  // Flipping the same bit on reading and writing cancels out, yet leaves a trace in the stored
  // bytes: a length of 2 is kept as 0x102, or 02 01 00 00.
  int32_t ReadInt32() override { return TVXLMemoryStream::ReadInt32() ^ 0x100; }
  void WriteInt32(int32_t Value) override { TVXLMemoryStream::WriteInt32(Value ^ 0x100); }
};

TEST(TVXLMemoryStream, GrowthAndLengthPrefixesGoThroughTheVirtualSlots) {
  TRecordingStream S;
  S.WriteByte(1);
  S.WriteString("ab");
  S.SetPosition(0);
  S.WriteByte(2);  // inside the content: no growth
  // The byte needs size 1, the prefix 5 and the text 7. Prefix and text grow the stream
  // separately.
  EXPECT_EQ(S.Sizes, (std::vector<int64_t>{1, 5, 7}));
  // The prefix went through the overridden WriteInt32 and is read back through ReadInt32.
  EXPECT_EQ(Content(S), (TVXLBytes{2, 2, 1, 0, 0, 0x61, 0x62}));
  std::string Back;
  S.ReadString(Back);
  EXPECT_EQ(Back, "ab");
}

// Transfers are cut on both sides, to what the stream still holds and to the room in the caller's
// array after the offset. Counts of zero or less move nothing.
TEST(TVXLMemoryStream, BlockReadAndWrite) {
  TVXLMemoryStream S;
  const TVXLBytes Source = {1, 2, 3, 4, 5};
  EXPECT_EQ(S.Write(Source, 1, 3), 3);
  EXPECT_EQ(S.Write(Source, 0, 0), 0);
  EXPECT_EQ(S.Write(Source, 0, -4), 0);
  EXPECT_EQ(Content(S), (TVXLBytes{2, 3, 4}));
  S.SetPosition(1);
  TVXLBytes Dest(4, 0);
  EXPECT_EQ(S.Read(Dest, 1, 10), 2);  // cut to what remains
  EXPECT_EQ(Dest, (TVXLBytes{0, 3, 4, 0}));
  S.SetPosition(0);
  EXPECT_EQ(S.Read(Dest, 3, 3), 1);  // cut to the room in Dest
  EXPECT_EQ(Dest, (TVXLBytes{0, 3, 4, 2}));
  // Only the one byte that fitted counts as read, so the position moves by 1 and not by the 3
  // requested.
  EXPECT_EQ(S.GetPosition(), 1);
}

TEST(TVXLMemoryStream, WritesFromItsOwnStorageSurviveGrowth) {
  TVXLMemoryStream S;
  // Eight bytes fill the capacity exactly, so the next write has to grow the storage.
  S.WriteFixedLengthString("abcdefgh", 8);
  // Growth may move the storage and leave the source pointer dangling, so the stream must cope
  // with a source inside itself. Bytes 2 to 5 are "cdef", and the size becomes 12.
  S.WriteRaw(S.GetBuffer().data() + 2, 4);  // grows the storage while copying from it
  std::string_view Own(reinterpret_cast<const char*>(S.GetBuffer().data()), 3);
  // The prefix brings the size to 14, still within 16, and the text takes it to 17. The storage
  // therefore grows between the prefix and the copy of a text that lies in it.
  S.WriteString(Own, 0, true);
  EXPECT_EQ(Content(S), (TVXLBytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'c', 'd', 'e', 'f', 3, 0, 'a', 'b', 'c'}));
}

TEST(TVXLMemoryStream, InPlaceRangeOperations) {
  auto S = StreamOf({1, 2, 3, 4, 5, 6});
  S->SetPosition(1);
  // The bytes from position 1 up to end 6 move up by 2, into indexes 3 to 7. The gap itself is not
  // cleared: indexes 1 and 2 still hold 2 and 3.
  S->OpenGap(2, 6);  // storage is 8 bytes: room for 2 more
  EXPECT_EQ(TVXLBytes(S->GetBuffer().begin(), S->GetBuffer().begin() + 8), (TVXLBytes{1, 2, 3, 2, 3, 4, 5, 6}));
  // The reverse move: indexes 3 to 7 go back down to 1 to 5, and the two bytes freed before end 8
  // are zeroed.
  S->CloseGap(2, 8);
  EXPECT_EQ(TVXLBytes(S->GetBuffer().begin(), S->GetBuffer().begin() + 8), (TVXLBytes{1, 2, 3, 4, 5, 6, 0, 0}));
  S->OpenGap(100, 6);  // a range beyond the storage is cut, never overruns it
  S->CloseGap(100, 1000);

  S = StreamOf({1, 2, 3, 4, 5, 6});
  S->SetPosition(2);
  // Count 0 clears from the position to the end of the content and moves the position there; a
  // count of 1 moves it by one.
  S->ZeroFill(0);
  EXPECT_EQ(Content(*S), (TVXLBytes{1, 2, 0, 0, 0, 0}));
  EXPECT_EQ(S->GetPosition(), 6);
  S->SetPosition(0);
  S->ZeroFill(1);
  EXPECT_EQ(S->GetPosition(), 1);
  EXPECT_EQ(S->GetSize(), 6);

  auto From = StreamOf({7, 8, 9});
  auto To = StreamOf({0, 0, 0, 0});
  From->SetPosition(1);
  To->SetPosition(1);
  // Count 0 copies what remains after From's position, here 8 and 9, to To's position. Neither
  // position moves, so a caller that goes on from there must advance both itself.
  From->CopyBytesTo(*To, 0);
  EXPECT_EQ(Content(*To), (TVXLBytes{0, 8, 9, 0}));
  EXPECT_EQ(From->GetPosition(), 1);
  EXPECT_EQ(To->GetPosition(), 1);
  EXPECT_EQ(To->GetSize(), 4);
}

// Count 0 differs by method. CopyFrom, SaveToStream and LoadFromStream then take the whole source,
// wherever it stands, while CopyTo takes only what follows its position.
TEST(TVXLMemoryStream, TransfersBetweenStreams) {
  auto Source = StreamOf({1, 2, 3, 4, 5});
  TVXLMemoryStream Dest;

  Source->SetPosition(3);
  EXPECT_EQ(Dest.CopyFrom(*Source, 0), 5);  // all of Source from its start
  EXPECT_EQ(Content(Dest), (TVXLBytes{1, 2, 3, 4, 5}));

  Dest.Clear();
  Source->SetPosition(1);
  EXPECT_EQ(Source->CopyTo(Dest, 2), 2);
  EXPECT_EQ(Source->GetPosition(), 3);
  EXPECT_EQ(Source->CopyTo(Dest, 0), 2);
  EXPECT_EQ(Content(Dest), (TVXLBytes{2, 3, 4, 5}));

  Dest.Clear();
  EXPECT_EQ(Source->SaveToStream(Dest, 0), 5);
  EXPECT_EQ(Source->GetPosition(), 5);  // unchanged
  EXPECT_EQ(Content(Dest), (TVXLBytes{1, 2, 3, 4, 5}));

  auto Target = StreamOf({0, 0, 0});
  Target->SetPosition(1);
  Source->SetPosition(0);
  // FillFrom does not enlarge its target: two bytes are left after position 1, so only two of the
  // five are taken.
  EXPECT_EQ(Target->FillFrom(*Source, 0), 2);  // the smaller remainder
  EXPECT_EQ(Content(*Target), (TVXLBytes{0, 1, 2}));
  EXPECT_EQ(Target->GetSize(), 3);

  Source->SetPosition(2);
  EXPECT_EQ(Target->LoadFromStream(*Source, 0), 5);  // rewinds Source
  EXPECT_EQ(Content(*Target), (TVXLBytes{1, 2, 3, 4, 5}));
  // Loading writes from the target's start but leaves its position, which FillFrom had moved to 3.
  EXPECT_EQ(Target->GetPosition(), 3);
  Source->SetPosition(3);
  EXPECT_EQ(Target->LoadFromStream(*Source, 2), 2);  // from Source's position
  EXPECT_EQ(Content(*Target), (TVXLBytes{4, 5, 3, 4, 5}));  // a larger size is kept
}

// A source that hands out at most 3 bytes per read.
class TTrickleStream : public TVXLMemoryStream {
 public:
  // Only Read is overridden, so the limit takes effect only when the copying code reads through
  // this virtual method.
  int32_t Read(TVXLBytes& Buffer, int32_t Offset, int32_t Count) override {
    return TVXLMemoryStream::Read(Buffer, Offset, std::min(Count, 3));
  }
};

TEST(TVXLStream, CopyFromLoopsOverShortReadsAndStopsAtTheEnd) {
  TTrickleStream Source;
  TVXLBytes Data(70000);
  for (size_t I = 0; I < Data.size(); ++I) Data[I] = static_cast<uint8_t>(I * 7);
  Source.Write(Data, 0, static_cast<int32_t>(Data.size()));
  // Eight bytes from here arrive as 3, 3 and 2 and leave Source at 18. A copy that took a short
  // read for the end would stop after 3.
  Source.SetPosition(10);
  TVXLMemoryStream Dest;
  EXPECT_EQ(Dest.CopyFrom(Source, 8), 8);
  EXPECT_EQ(Content(Dest), TVXLBytes(Data.begin() + 10, Data.begin() + 18));
  Dest.Clear();
  EXPECT_EQ(Dest.CopyFrom(Source, 100000), 70000 - 18);  // stops when Source runs dry
  Dest.Clear();
  // Source stands at its end after the previous copy, yet count 0 copies it all again from the
  // start.
  EXPECT_EQ(Dest.CopyFrom(Source, 0), 70000);
  EXPECT_EQ(Content(Dest), Data);
}

TEST(TVXLStream, LongIntNeedsAllFourBytes) {
  auto S = StreamOf({0x78, 0x56, 0x34, 0x12, 0xAA, 0xBB});
  int32_t V = 0;
  EXPECT_EQ(S->ReadLongInt(V), 4);
  EXPECT_EQ(V, 0x12345678);
  // Two bytes are left. The call reports 2 and sets the value to 0 rather than building a number
  // from AA BB, so callers must compare the result with 4.
  EXPECT_EQ(S->ReadLongInt(V), 2);
  EXPECT_EQ(V, 0);
}

// ------------------------------------------------------------ encryption

class EncryptedStream : public ::testing::Test {
 protected:
  // The 20 bytes, 0x30 to 0x43, make two whole 8-byte blocks and 4 bytes over. The key is set
  // before a test encrypts, and the rewind matters because encryption starts at the position.
  void SetUp() override {
    Key.DigestString("secret");
    S.SetKey(Key);
    for (int I = 0; I < 20; ++I) Plain.push_back(static_cast<uint8_t>(0x30 + I));
    S.Write(Plain, 0, 20);
    S.SetPosition(0);
  }
  // Kept as a member so that tests can give other streams the same key.
  TVXLDigest Key;
  TVXLMemoryStream S;
  TVXLBytes Plain;
};

TEST_F(EncryptedStream, RoundTripLeavesTheTrailingPartialBlockPlain) {
  // Only whole blocks are processed: 20 bytes give 16, and the position stops there.
  S.Encrypt(20);
  EXPECT_EQ(S.GetPosition(), 16);
  const TVXLBytes Cipher = Content(S);
  // Each block is compared separately, since one changed block would be enough to make the whole
  // range differ.
  for (int I = 0; I < 16; I += 8) {
    EXPECT_NE(TVXLBytes(Cipher.begin() + I, Cipher.begin() + I + 8), TVXLBytes(Plain.begin() + I, Plain.begin() + I + 8));
  }
  EXPECT_EQ(TVXLBytes(Cipher.begin() + 16, Cipher.end()), TVXLBytes(Plain.begin() + 16, Plain.end()));

  S.SetPosition(0);
  S.Decrypt(20);
  EXPECT_EQ(S.GetPosition(), 16);
  EXPECT_EQ(Content(S), Plain);
}

TEST_F(EncryptedStream, CountZeroTakesWhatRemains) {
  S.SetPosition(7);  // 13 bytes remain: one whole block
  S.Encrypt(0);
  EXPECT_EQ(S.GetPosition(), 15);
  const TVXLBytes Cipher = Content(S);
  // Bytes before the position and after the last whole block stay plain.
  EXPECT_EQ(TVXLBytes(Cipher.begin(), Cipher.begin() + 7), TVXLBytes(Plain.begin(), Plain.begin() + 7));
  EXPECT_EQ(TVXLBytes(Cipher.begin() + 15, Cipher.end()), TVXLBytes(Plain.begin() + 15, Plain.end()));
  // Blocks are counted from the position and not from offset 0, so decryption has to start at the
  // same 7.
  S.SetPosition(7);
  S.Decrypt(0);
  EXPECT_EQ(Content(S), Plain);
}

// Within one call a block's result depends on the block before it. Splitting the data over two
// calls restarts that, so the first blocks agree and the second ones differ. Data must be
// decrypted in the same pieces in which it was encrypted.
TEST_F(EncryptedStream, EveryCallStartsANewChain) {
  S.Encrypt(16);
  const TVXLBytes OneCall = Content(S);

  auto T = StreamOf(Plain);
  T->SetKey(Key);
  T->Encrypt(8);
  T->Encrypt(8);
  const TVXLBytes TwoCalls = Content(*T);
  EXPECT_EQ(TVXLBytes(OneCall.begin(), OneCall.begin() + 8), TVXLBytes(TwoCalls.begin(), TwoCalls.begin() + 8));
  EXPECT_NE(TVXLBytes(OneCall.begin() + 8, OneCall.begin() + 16),
            TVXLBytes(TwoCalls.begin() + 8, TwoCalls.begin() + 16));

  // The second call's block is the first block's cipher of its own plaintext.
  auto U = StreamOf(TVXLBytes(Plain.begin() + 8, Plain.begin() + 16));
  U->SetKey(Key);
  U->Encrypt(8);
  EXPECT_EQ(Content(*U), TVXLBytes(TwoCalls.begin() + 8, TwoCalls.begin() + 16));

  // A reader that splits its calls as the writer did gets the plaintext back.
  T->SetPosition(0);
  T->Decrypt(8);
  T->Decrypt(8);
  EXPECT_EQ(Content(*T), Plain);
}

// Without chaining, equal plaintext blocks would give equal cipher blocks and reveal the
// repetition.
TEST_F(EncryptedStream, EqualBlocksInOneCallDiffer) {
  auto T = StreamOf(TVXLBytes(16, 0x41));
  T->SetKey(Key);
  T->Encrypt(0);
  const TVXLBytes C = Content(*T);
  EXPECT_NE(TVXLBytes(C.begin(), C.begin() + 8), TVXLBytes(C.begin() + 8, C.end()));
}

TEST_F(EncryptedStream, WrongKeyGivesOtherBytesNotAnError) {
  S.Encrypt(0);
  TVXLDigest Other;
  // Differs from the fixture's text only in the case of one letter.
  Other.DigestString("Secret");
  S.SetKey(Other);
  S.SetPosition(0);
  // A wrong key is not reported, so a caller that needs to notice one must check the decrypted
  // content itself.
  S.Decrypt(0);
  EXPECT_NE(Content(S), Plain);
}

TEST_F(EncryptedStream, OutsideTheContentNothingIsTouched) {
  // Sixteen bytes from -4 would overlap the content, but a start before it makes the whole call do
  // nothing. Seek is used because SetPosition would clamp.
  S.Seek(-4, SeekFromStart);
  S.Encrypt(16);
  S.Seek(40, SeekFromStart);
  S.Encrypt(0);
  S.Decrypt(64);
  S.SetPosition(16);
  S.Encrypt(100);  // the 4 bytes left are no whole block
  EXPECT_EQ(S.GetPosition(), 16);
  EXPECT_EQ(Content(S), Plain);
}

}  // namespace
}  // namespace memstream_test
}  // namespace vxl
