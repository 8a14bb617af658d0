// The cursor row stream: its layout, round trips with large rows and with
// the length prefix, column subsets, and damaged streams.
#include "local/storage/vxlrowstream.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/vxlerror.h"
#include "local/vxlmemcursor.h"
#include "local/vxlstoragefixture.h"
#include "support/vxlerrorcode.h"

namespace vxl::test {
namespace rowstream_test {
namespace {

// Each test writes a cursor out with Write, optionally damages or extends the bytes (BytesOf takes
// a copy, Bytes wraps a changed copy as a new stream), reads the result into a fresh cursor and
// compares through Show or Count. A fresh target matters because loading inserts rows, so a reused
// one would still hold those of an earlier load.
class RowStreamTest : public ::testing::Test {
 protected:
  TVXLDigest Signature = DigestOf("VexalonEngine");
  // Captures the fixture and compares with the same digest that Write puts in the header, so only
  // a stream whose digest bytes changed is refused.
  TVXLSignatureCheck Accept = [this](const TVXLDigest& D) { return D.IsEqual(Signature); };

  static std::unique_ptr<TMemoryCursor> NewCursor(bool ReadOnly = false) {
    return std::make_unique<TMemoryCursor>(std::initializer_list<TColumnSpec>{
        {"Name", DataTypeCharacter, SubTypeVarChar, 20}, {"Qty", DataTypeInteger}, {"Doc", DataTypeLargeObject, SubTypeCLOB}},
        ReadOnly);
  }
  // Value 0 belongs to the row id, so Name, Qty and Doc are values 1 to 3. An empty Doc is not set
  // at all and stays NULL, and QtyNull makes the Qty argument irrelevant.
  static void Add(TMemoryCursor& C, const std::string& Name, int32_t Qty, const std::string& Doc = "",
                  bool QtyNull = false) {
    std::unique_ptr<TVXLCursorRow> Row = C.CreateRow();
    Row->RowValues().GetValue(1)->SetAsString(Name);
    if (QtyNull) Row->RowValues().GetValue(2)->SetNull(true);
    else Row->RowValues().GetValue(2)->SetAsInteger(Qty);
    if (!Doc.empty()) Row->RowValues().GetValue(3)->SetAsString(Doc);
    C.InsertRow(*Row);
  }
  // Name|Qty|Doc length|Doc's first and last character per row.
  static std::vector<std::string> Show(TMemoryCursor& C) {
    std::vector<std::string> Out;
    std::unique_ptr<TVXLCursorRow> Row = C.CreateRow();
    for (C.First(); !C.Eof(); C.Next()) {
      C.GetCurrentRow(*Row, false);
      TVXLCursorRowValues& V = Row->RowValues();
      std::string S = V.GetValue(1)->GetIsNull() ? "null" : V.GetValue(1)->GetAsString();
      S += "|" + (V.GetValue(2)->GetIsNull() ? std::string("null") : std::to_string(V.GetValue(2)->GetAsInteger()));
      // The count includes the row id, so it exceeds 3 only when a third column exists. A NULL Doc
      // and an empty one both show as length 0, while Name and Qty show NULL as the word null: a
      // row ("a", 1, no Doc) gives "a|1|0".
      if (V.GetCount() > 3) {
        const std::string Doc = V.GetValue(3)->GetIsNull() ? "" : V.GetValue(3)->GetAsString();
        S += "|" + std::to_string(Doc.size());
        if (!Doc.empty()) S += std::string("|") + Doc.front() + Doc.back();
      }
      Out.push_back(S);
    }
    return Out;
  }
  using TStreamPtr = std::unique_ptr<TVXLMemoryStream>;
  // The stream comes back rewound, ready for reading. With WithLength its first four bytes are the
  // total length, which moves every later offset up by 4.
  TStreamPtr Write(TMemoryCursor& C, bool WithLength = false) {
    auto S = std::make_unique<TVXLMemoryStream>();
    WriteCursorRowStream(C, *S, WithLength, Signature);
    S->SetPosition(0);
    return S;
  }
  static TStreamPtr Bytes(const TVXLBytes& B) {
    auto S = std::make_unique<TVXLMemoryStream>();
    if (!B.empty()) S->WriteRaw(B.data(), static_cast<int32_t>(B.size()));
    S->SetPosition(0);
    return S;
  }
  // Cut at GetSize, so that buffer space beyond the stream's end never counts as stream data.
  static TVXLBytes BytesOf(TVXLMemoryStream& S) {
    return TVXLBytes(S.GetBuffer().begin(), S.GetBuffer().begin() + S.GetSize());
  }
};

TEST_F(RowStreamTest, HeaderAndColumnBlocksHaveTheirLayout) {
  auto Source = NewCursor();
  Add(*Source, "a", 1);
  TStreamPtr SPtr = Write(*Source, true);
  TVXLMemoryStream& S = *SPtr;
  const TVXLBytes B = BytesOf(S);
  EXPECT_EQ(Int32At(B, 0), static_cast<int32_t>(B.size()) - 4);  // the total length
  // The header block's length counts its content only: 16 digest bytes at 8 and an 8-byte integer
  // at 24, which puts the column block's length at 32.
  EXPECT_EQ(Int32At(B, 4), 24);
  EXPECT_EQ(TVXLBytes(B.begin() + 8, B.begin() + 24), Signature.Digest());
  EXPECT_EQ(Int64At(B, 24), 20200);
  const int32_t ColumnBlock = Int32At(B, 32);
  // The column count takes 4 bytes, then each name has a 4-byte length before its characters: 4 +
  // 8 + 7 + 7 = 26. The first row block's length therefore stands at 36 + 26 = 62.
  EXPECT_EQ(ColumnBlock, 4 + (4 + 4) + (4 + 3) + (4 + 3));
  EXPECT_EQ(Int32At(B, 36), 3);  // the row id column is not streamed
  EXPECT_EQ(std::string(B.begin() + 44, B.begin() + 48), "Name");
  // One row: Name (flag, length, 1 byte), Qty (flag, 4), Doc NULL (flag).
  EXPECT_EQ(Int32At(B, 36 + ColumnBlock), 1 + 4 + 1 + 1 + 4 + 1);
}

TEST_F(RowStreamTest, RoundTripKeepsLargeRowsAndEveryRowAfterThem) {
  auto Source = NewCursor();
  // Larger than the 64 KB blocks by itself: with its two end marks the Doc shows as "307202|hz".
  // The small rows placed after each large one show whether the reader still stands at a row's
  // start afterwards.
  const std::string Huge(300 * 1024, 'x');
  const std::string Big = "b" + std::string(200 * 1024, 'y') + "e";
  for (int32_t I = 0; I < 3000; ++I) Add(*Source, "r" + std::to_string(I), I);  // several 64 KB blocks
  Add(*Source, "huge", -1, "h" + Huge + "z");
  Add(*Source, "after", 7, "", true);
  Add(*Source, "big", 8, Big);
  Add(*Source, "last", 9);
  const std::vector<std::string> Expected = Show(*Source);

  // Read with Count 0 from a stream without the prefix.
  TStreamPtr PlainPtr = Write(*Source);
  TVXLMemoryStream& Plain = *PlainPtr;
  auto Target = NewCursor();
  ReadCursorRowStream(*Target, Plain, 0, Accept);
  EXPECT_EQ(Show(*Target), Expected);

  // Read with Count = the prefix value, just after the prefix; the bytes
  // after the counted ones are not touched.
  TStreamPtr PrefixedPtr = Write(*Source, true);
  TVXLMemoryStream& Prefixed = *PrefixedPtr;
  // Reading the prefix leaves the position at 4, the start of the header block. The prefix does
  // not count itself, so its value equals the size of the same stream written without it.
  const int32_t Count = Prefixed.ReadInt32();
  EXPECT_EQ(Count, Plain.GetSize());
  // The extra integer goes right behind the counted bytes. A reader that ran past Count would take
  // it for a block length, and the position check at the end would no longer hold.
  Prefixed.SetPosition(Prefixed.GetSize());
  Prefixed.WriteInt32(12345);
  Prefixed.SetPosition(4);
  auto Target2 = NewCursor();
  ReadCursorRowStream(*Target2, Prefixed, Count, Accept);
  EXPECT_EQ(Show(*Target2), Expected);
  EXPECT_EQ(Prefixed.GetPosition(), 4 + Count);
}

TEST_F(RowStreamTest, EmptyCursorWritesTwoBlocksAndLoadsNothing) {
  auto Source = NewCursor();
  TStreamPtr SPtr = Write(*Source);
  TVXLMemoryStream& S = *SPtr;
  const TVXLBytes B = BytesOf(S);
  // Header block (4 + 24) and column block (4 + its length) make up the whole stream, with no row
  // block after them. Without the prefix the column block's length is at 28 instead of 32.
  EXPECT_EQ(static_cast<int32_t>(B.size()), 4 + 24 + 4 + Int32At(B, 28));
  auto Target = NewCursor();
  ReadCursorRowStream(*Target, S, 0, Accept);
  EXPECT_EQ(Target->Count(), 0);
}

TEST_F(RowStreamTest, ColumnSubsetsLoadAndUnknownColumnsFailFirst) {
  TMemoryCursor Narrow({{"qty", DataTypeInteger}});  // names match without case
  std::unique_ptr<TVXLCursorRow> Row = Narrow.CreateRow();
  Row->RowValues().GetValue(1)->SetAsInteger(42);
  Narrow.InsertRow(*Row);
  TStreamPtr SPtr = Write(Narrow);
  TVXLMemoryStream& S = *SPtr;
  auto Wide = NewCursor();
  ReadCursorRowStream(*Wide, S, 0, Accept);
  // Columns of the target that the stream lacks stay NULL in the loaded row.
  EXPECT_EQ(Show(*Wide), std::vector<std::string>{"null|42|0"});

  // Qty is known to the target and Colour is not. The unknown name fails the load with 401 before
  // a row goes in, so the matching column is not loaded on its own.
  TMemoryCursor Other({{"Qty", DataTypeInteger}, {"Colour", DataTypeCharacter, SubTypeVarChar, 8}});
  Row = Other.CreateRow();
  Row->RowValues().GetValue(1)->SetAsInteger(1);
  Other.InsertRow(*Row);
  TStreamPtr S2Ptr = Write(Other);
  TVXLMemoryStream& S2 = *S2Ptr;
  auto Target = NewCursor();
  EXPECT_EQ(ErrorCodeOf([&] { ReadCursorRowStream(*Target, S2, 0, Accept); }), 401);
  EXPECT_EQ(Target->Count(), 0);
}

TEST_F(RowStreamTest, DamagedStreamsRaise1003AndKeepEarlierRows) {
  auto Source = NewCursor();
  for (int32_t I = 0; I < 10000; ++I) Add(*Source, "r" + std::to_string(I), I);
  TStreamPtr GoodPtr = Write(*Source);
  TVXLMemoryStream& Good = *GoodPtr;
  const TVXLBytes B = BytesOf(Good);
  // Offset of the first row block's length field: 4 + 24 + 4 + 26 = 58 for these columns. The
  // first row starts at Rows1 + 4 with Name's flag, Name's length is at Rows1 + 5, and the next
  // block's length field is at Rows1 + 4 + Block1.
  const size_t Rows1 = 4 + 24 + 4 + static_cast<size_t>(Int32At(B, 28));  // first row block
  const int32_t Block1 = Int32At(B, Rows1);
  ASSERT_LT(Rows1 + 4 + static_cast<size_t>(Block1), B.size());  // a second row block exists
  // Stores the integer low byte first, the order in which the stream keeps its lengths.
  auto SetInt = [](TVXLBytes& X, size_t At, int32_t V) {
    for (int I = 0; I < 4; ++I) X[At + static_cast<size_t>(I)] = static_cast<uint8_t>(static_cast<uint32_t>(V) >> (8 * I));
  };

  struct TCase {
    const char* Name;
    std::function<void(TVXLBytes&)> Damage;
    const char* Detail;
    bool RowsBefore;  // rows of the first block stay
  };
  // Without the prefix, offset 0 is the header block's length, 4 to 19 the digest, 28 the column
  // block's length and 32 the column count. RowsBefore is true where the damage lies behind the
  // first row block, which has been loaded by then.
  const std::vector<TCase> Cases = {
      {"second row block cut short", [&](TVXLBytes& X) { X.resize(X.size() - 10); },
       "The stream data is truncated or invalid", true},
      {"row block longer than the rest", [&](TVXLBytes& X) { SetInt(X, Rows1 + 4 + Block1, 1 << 30); },
       "The stream data is truncated or invalid", true},
      {"negative block length", [&](TVXLBytes& X) { SetInt(X, Rows1 + 4 + Block1, -5); },
       "The stream data is truncated or invalid", true},
      {"row runs past its block", [&](TVXLBytes& X) {
         // The first row's Name length now reaches beyond the block.
         SetInt(X, Rows1 + 5, Block1);
       }, "The stream data is truncated or invalid", false},
      {"length field cut", [&](TVXLBytes& X) { X.resize(Rows1 + 4 + static_cast<size_t>(Block1) + 2); },
       "The stream data is truncated or invalid", true},
      {"header block short", [&](TVXLBytes& X) { SetInt(X, 0, 20); }, "The stream data is truncated or invalid", false},
      {"missing column block", [&](TVXLBytes& X) { X.resize(28); }, "The stream data is truncated or invalid", false},
      {"bad signature", [&](TVXLBytes& X) { X[5] ^= 0xFF; }, "The stream signature is invalid", false},
      {"no columns", [&](TVXLBytes& X) { SetInt(X, 32, 0); }, "The stream column count is invalid", false},
      {"column count beyond the block", [&](TVXLBytes& X) { SetInt(X, 32, 1 << 28); },
       "The stream column count is invalid", false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TVXLBytes X = B;
    C.Damage(X);
    TStreamPtr SPtr = Bytes(X);
  TVXLMemoryStream& S = *SPtr;
    auto Target = NewCursor();
    std::string Message;
    EXPECT_EQ(ErrorCodeOf([&] { ReadCursorRowStream(*Target, S, 0, Accept); }, &Message), 1003);
    EXPECT_EQ(Message, std::string("An error occurred in the cursor stream (") + C.Detail + ")");
    // Only the presence of rows is checked, since how many fit into the first block depends on the
    // block size.
    if (C.RowsBefore) EXPECT_GT(Target->Count(), 0);
    else EXPECT_EQ(Target->Count(), 0);
  }

  // A Count that ends inside a block is a cut-short block too.
  TStreamPtr SPtr = Bytes(B);
  TVXLMemoryStream& S = *SPtr;
  auto Target = NewCursor();
  // The bytes themselves are intact here. Count alone ends the data 10 bytes into the row block:
  // its 4-byte length and 6 bytes of rows.
  EXPECT_EQ(ErrorCodeOf([&] { ReadCursorRowStream(*Target, S, static_cast<int64_t>(Rows1) + 10, Accept); }), 1003);
  EXPECT_EQ(Target->Count(), 0);
}

TEST_F(RowStreamTest, EmptyRowBlockIsSkippedAndReadOnlyTargetRefuses) {
  auto Source = NewCursor();
  Add(*Source, "a", 1);
  TStreamPtr SPtr = Write(*Source);
  TVXLMemoryStream& S = *SPtr;
  S.SetPosition(S.GetSize());
  S.WriteInt32(0);  // a block of nothing, then one more row block
  TStreamPtr ExtraPtr = Write(*Source);
  TVXLMemoryStream& Extra = *ExtraPtr;
  const TVXLBytes E = BytesOf(Extra);
  const size_t Rows1 = 4 + 24 + 4 + static_cast<size_t>(Int32At(E, 28));
  // Only the row blocks are appended, without the header and column blocks before Rows1, so the
  // stream stays one header followed by three blocks, the middle one empty.
  S.WriteRaw(E.data() + Rows1, static_cast<int32_t>(E.size() - Rows1));
  S.SetPosition(0);
  auto Target = NewCursor();
  ReadCursorRowStream(*Target, S, 0, Accept);
  EXPECT_EQ(Show(*Target), (std::vector<std::string>{"a|1|0", "a|1|0"}));

  S.SetPosition(0);
  auto ReadOnly = NewCursor(true);
  // The stream is rewound and already loaded once without error, so the 1000 comes from the
  // read-only target.
  EXPECT_EQ(ErrorCodeOf([&] { ReadCursorRowStream(*ReadOnly, S, 0, Accept); }), 1000);
}

TEST_F(RowStreamTest, InsertErrorsPassOutAfterEarlierRows) {
  auto Source = NewCursor();
  for (int32_t I = 1; I <= 5; ++I) Add(*Source, "r", I);
  TStreamPtr SPtr = Write(*Source);
  TVXLMemoryStream& S = *SPtr;
  auto Target = NewCursor();
  // Refuses the fourth row. Rows 1 to 3 stay in the target, row 5 is never reached, and the hook's
  // own 1009 comes out rather than the stream error 1003.
  Target->BeforeInsert = [](TVXLCursorRow& Row) {
    if (Row.RowValues().GetValue(2)->GetAsInteger() == 4) RaiseVXLError(1009, "refused", {});
  };
  EXPECT_EQ(ErrorCodeOf([&] { ReadCursorRowStream(*Target, S, 0, Accept); }), 1009);
  EXPECT_EQ(Target->Count(), 3);
}

TEST_F(RowStreamTest, BlobSectionIsCheckedBeforeItIsTaken) {
  // Serves only to create rows of the right shape; no row is inserted into it.
  auto C = NewCursor();
  std::unique_ptr<TVXLCursorRow> Row = C->CreateRow();
  Row->RowValues().GetValue(3)->SetAsString("hello");
  TVXLMemoryStream Section;
  WriteCursorRowBlobs(*Row, Section);
  Section.SetPosition(0);
  std::unique_ptr<TVXLCursorRow> Copy = C->CreateRow();
  ReadCursorRowBlobs(*Copy, Section);
  EXPECT_EQ(Copy->RowValues().GetValue(3)->GetAsString(), "hello");

  struct TCase {
    const char* Name;
    std::vector<int32_t> Ints;  // count, index, size, ...
    int32_t DataBytes;
  };
  // A section that fits would be {1, 3, 2} with two data bytes: one entry, for value 3 (Doc), of 2
  // bytes. Each case changes one of these numbers; index 1 is Name, a VARCHAR.
  const std::vector<TCase> Cases = {
      {"index beyond the row", {1, 99, 2}, 2},
      {"negative index", {1, -1, 2}, 2},
      {"index of a value that is no large object", {1, 1, 2}, 2},
      {"byte count beyond the stream", {1, 3, 1000}, 2},
      {"negative byte count", {1, 3, -4}, 2},
      {"count beyond the stream", {1000000, 3, 2}, 2},
  };
  for (const TCase& T : Cases) {
    SCOPED_TRACE(T.Name);
    TVXLMemoryStream S;
    for (int32_t I : T.Ints) S.WriteInt32(I);
    for (int32_t I = 0; I < T.DataBytes; ++I) S.WriteByte('q');
    S.SetPosition(0);
    std::unique_ptr<TVXLCursorRow> Target = C->CreateRow();
    EXPECT_EQ(ErrorCodeOf([&] { ReadCursorRowBlobs(*Target, S); }), 1003);
    // Doc must still be NULL after the error. In the last case the first entry is sound by itself,
    // so the count has to be refused before that entry is stored.
    EXPECT_TRUE(Target->RowValues().GetValue(3)->GetIsNull());
  }
}

}  // namespace
}  // namespace rowstream_test
}  // namespace vxl::test
