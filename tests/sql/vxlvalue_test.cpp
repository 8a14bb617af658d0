/*
 * Checks how a value holds its bytes: what a declared size reserves, how text and byte strings are
 * padded, cut or refused, what a type change or a NULL does to the data, and how values are
 * streamed and copied. Typically a test builds a typed value with MakeValue, stores through a raw
 * setter and reads back through a different accessor, so the layout itself is pinned and not just
 * a round trip. Later tests put a forwarding value in front of such a value, write and reload the
 * byte form, and copy with AssignValue, which replaces the target's type as well as its data.
 */
#include "sql/vxlvalue.h"

#include <gtest/gtest.h>

#include "foundation/vxlmemstream.h"
#include "sql/vxlcontainedvalue.h"
#include "vxlvaluetest.h"

namespace vxl {
namespace value_test {
namespace {

using test::ErrorOf;
using test::HexOf;
using test::MakeValue;
using test::ValueError;

// A value that was never given a type reports type 0, and its text reader yields an empty string
// instead of raising.
TEST(ContainedValue, StartsNullWithoutType) {
  TVXLContainedValue V;
  EXPECT_TRUE(V.GetIsNull());
  EXPECT_EQ(V.GetDataType(), 0);
  EXPECT_EQ(V.GetLength(), 0);
  EXPECT_EQ(V.RawString(), "");
}

TEST(ContainedValue, DataFollowsTheContentAndStorageSizeTheDeclaredSize) {
  // Nothing is reserved for a declared size: the data is what the value
  // holds, and the storage size is what the layout takes at the declared size.
  struct Case {
    // DataSize and Length are read before a store, HeldDataSize after it. VarChar(20) starts with
    // 0 bytes, takes 4 + 20 = 24 at its declared size and holds 4 + 3 = 7 once "abc" is in, the 4
    // being the length prefix. Char(20) has no prefix, so the same text holds 3 bytes.
    int32_t DataType, SubType, Size, DataSize, StorageSize, Length;
    const char* Content;  // stored as text (bytes for byte types), nullptr: none
    int32_t HeldDataSize;
  } Cases[] = {
      {1, 0, 20, 0, 24, 0, "abc", 7},      // VarChar(20): prefix once
      {1, 130, 20, 0, 20, 20, "abc", 3},   // Char(20): padded when read
      {1, 140, 0, 0, 38, 38, nullptr, 0},  // GUID
      {2, 0, 8, 0, 12, 0, "ab", 6},        // VarByte(8)
      {2, 130, 8, 0, 8, 8, "ab", 2},       // Byte(8)
      {3, 0, 100, 0, 100, 0, "abc", 3},
      {6, 0, 0, 4, 4, 0, nullptr, 4},
      {9, 0, 0, 8, 8, 0, nullptr, 8},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::to_string(C.DataType) + "/" + std::to_string(C.SubType));
    auto V = MakeValue(C.DataType, C.SubType, C.Size);
    EXPECT_EQ(V->GetDataSize(), C.DataSize);
    EXPECT_EQ(V->GetStorageSize(), C.StorageSize);
    EXPECT_EQ(V->GetLength(), C.Length);
    // Cases without content read the same data size twice: 0 for the GUID, and the full width for
    // types 6 and 9, which have their 4 or 8 bytes before anything is stored.
    if (C.Content) {
      const std::string S = C.Content;
      if (C.DataType == 2)
        V->SetRawBytes(TVXLBytes(S.begin(), S.end()));
      else
        V->SetRawString(S);
    }
    EXPECT_EQ(V->GetDataSize(), C.HeldDataSize);
    EXPECT_EQ(V->GetStorageSize(), C.StorageSize);
  }
}

// The 4-byte prefix counts toward the limit: for a VarChar 2147483643 + 4 is exactly 2147483647
// and passes, while one more is refused. A negative size is refused too.
TEST(ContainedValue, DeclaredSizesWhoseStorageLeaves32BitsAreRefused) {
  struct Case {
    int32_t DataType, SubType, Size;
    bool Valid;
  } Cases[] = {
      {1, 0, 2147483647, false}, {1, 0, 2147483644, false}, {1, 0, 2147483643, true}, {1, 0, 1073741824, true},
      {2, 0, 2147483644, false}, {2, 130, 2147483643, true}, {3, 150, 2147483647, false}, {1, 0, -1, false},
      {6, 0, 2147483647, true},  // no declared size: the size is ignored
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::to_string(C.DataType) + "/" + std::to_string(C.SubType) + " " + std::to_string(C.Size));
    auto V = MakeValue(C.DataType, C.SubType, 5);
    // Taken at declared size 5, so that a refused SetSize can be shown to have left that size in
    // place.
    const int32_t StorageBefore = V->GetStorageSize();
    if (C.Valid) {
      V->SetSize(C.Size);
      EXPECT_EQ(V->GetDataSize(), C.DataType == 6 ? 4 : 0);  // nothing reserved
    } else {
      // The error quotes the refused size as its text and names the type whose range was left.
      EXPECT_EQ(ErrorOf([&] { V->SetSize(C.Size); }),
                ValueError(std::to_string(C.Size), test::Range(DataTypeName(C.DataType, C.SubType))));
      EXPECT_EQ(V->GetStorageSize(), StorageBefore);  // the declared size is unchanged
    }
  }
  // The largest size stores and reads a short text without holding more.
  auto Big = MakeValue(1, 0, 2147483643);
  Big->SetRawString("abc");
  EXPECT_EQ(Big->RawString(), "abc");
  EXPECT_EQ(Big->GetDataSize(), 7);
  // This is 2147483643 + 4, the largest number the 32-bit result can carry.
  EXPECT_EQ(Big->GetStorageSize(), 2147483647);
}

// Both values are made size-limited, yet a fixed-length type does not raise on an overlong store:
// it drops what lies past the declared size. Short stores read filled up, with blanks for text and
// zero bytes for byte strings.
TEST(ContainedValue, FixedLengthTextIsCutOrPaddedWithoutError) {
  auto Char5 = MakeValue(1, 130, 5, true);
  Char5->SetRawString("ab");
  EXPECT_EQ(Char5->RawString(), "ab   ");
  Char5->SetRawString("abcdefg");
  EXPECT_EQ(Char5->RawString(), "abcde");

  auto Byte3 = MakeValue(2, 130, 3, true);
  Byte3->SetRawBytes({1});
  EXPECT_EQ(Byte3->RawBytes(), (TVXLBytes{1, 0, 0}));
  Byte3->SetRawBytes({1, 2, 3, 4});
  EXPECT_EQ(Byte3->RawBytes(), (TVXLBytes{1, 2, 3}));
}

TEST(ContainedValue, FixedLengthReadsPaddedWhateverItHolds) {
  // A Char holds only what it is given; every reader sees it padded to the
  // declared size, and a shorter store leaves nothing of a longer one.
  auto Char5 = MakeValue(1, 130, 5);
  Char5->SetRawString("abcde");
  Char5->SetRawString("ab");
  EXPECT_EQ(Char5->GetDataSize(), 2);
  std::string Scratch;
  // The held form reports the text and its padding apart: 2 characters and 3 blanks make up the
  // declared 5.
  const TVXLValue::TVXLHeldText Held = Char5->GetRawTextHeld(Scratch);
  EXPECT_EQ(Held.Held, "ab");
  EXPECT_EQ(Held.Blanks, 3);
  EXPECT_EQ(Char5->RawString(), "ab   ");
  EXPECT_EQ(Char5->GetRawTextView(Scratch), "ab   ");
  EXPECT_EQ(Char5->GetRawTextView(Scratch), "ab   ");  // a second view reads the same
  EXPECT_EQ(Char5->GetRawTextHeld(Scratch).Blanks, 0);   // the view padded it in place
  // Growing adds blanks on reading, but shrinking cuts the held text itself. After SetSize(1) the
  // "b" is gone, which is why size 3 then reads as "a" with two blanks and not as "ab" with one.
  Char5->SetSize(8);
  EXPECT_EQ(Char5->RawString(), "ab      ");
  Char5->SetSize(1);
  EXPECT_EQ(Char5->RawString(), "a");
  Char5->SetSize(3);
  EXPECT_EQ(Char5->RawString(), "a  ");

  auto Byte4 = MakeValue(2, 130, 4);
  Byte4->SetRawBytes({1, 2});
  EXPECT_EQ(Byte4->GetDataSize(), 2);
  TVXLBytes BytesScratch;
  const std::span<const uint8_t> View = Byte4->GetRawBytesView(BytesScratch);
  EXPECT_EQ(TVXLBytes(View.begin(), View.end()), (TVXLBytes{1, 2, 0, 0}));
  EXPECT_EQ(Byte4->RawBytes(), (TVXLBytes{1, 2, 0, 0}));

  // Copies and the stream form carry the padded value.
  auto Copy = MakeValue(1, 0, 0);
  Char5->SetSize(5);
  // SetAsString also makes the value non-NULL, which the copies and the stream below depend on: a
  // NULL would be copied as NULL and streamed as the single byte 01.
  Char5->SetAsString("xy");
  Copy->AssignValue(*Char5, true);
  EXPECT_EQ(Copy->RawString(), "xy   ");
  auto Wider = MakeValue(1, 130, 7);
  // Assign keeps the target's own Char(7) and pads up to it.
  Wider->Assign(*Char5);
  EXPECT_EQ(Wider->RawString(), "xy     ");
  auto Vary = MakeValue(1, 0, 10);
  Vary->Assign(*Char5);
  EXPECT_EQ(Vary->RawString(), "xy   ");  // the padding is part of the text
  TVXLMemoryStream S;
  Char5->SetRawString("xy");
  Char5->SaveToStream(S);
  // 00 says not NULL, then comes the count 5 with its low byte first, then the text with three
  // blanks. The padded length is written, not the 2 characters last stored.
  EXPECT_EQ(HexOf(S), "00 05 00 00 00 78 79 20 20 20");
}

// The fourth argument of MakeValue limits the size, and SetCheckSize decides separately what a
// limited value does with an overlong store. With checking on, "abc" and four blanks gives up two
// blanks to fit into 5, whereas "abcdef" would lose a letter and raises.
TEST(ContainedValue, SizeLimitedVariableLengthChecksTheDeclaredSize) {
  auto Limited = MakeValue(1, 0, 5, true);
  Limited->SetRawString("abc    ");
  EXPECT_EQ(Limited->RawString(), "abc  ");  // only trailing blanks are cut
  EXPECT_EQ(ErrorOf([&] { Limited->SetRawString("abcdef"); }), ValueError("abcdef", test::Truncation));
  EXPECT_EQ(Limited->RawString(), "abc  ");  // nothing written

  Limited->SetCheckSize(false);
  Limited->SetRawString("abcdefgh");
  EXPECT_EQ(Limited->RawString(), "abcde");

  auto Free = MakeValue(1, 0, 5, false);
  const std::string Long(1000, 'x');
  Free->SetRawString(Long);
  // Without the limit, the declared size of 5 does not bound the content.
  EXPECT_EQ(Free->RawString(), Long);

  auto Bytes = MakeValue(2, 0, 2, true);
  EXPECT_EQ(ErrorOf([&] { Bytes->SetRawBytes({0x0A, 0xFF, 0x01}); }), ValueError("0AFF01", test::Truncation));
  Bytes->SetCheckSize(false);
  Bytes->SetRawBytes({0x0A, 0xFF, 0x01});
  // A limited byte string is not cut when checking is off, as text is: all three bytes stay in a
  // VarByte(2).
  EXPECT_EQ(Bytes->RawBytes(), (TVXLBytes{0x0A, 0xFF, 0x01}));
}

// A Clob's length and data size follow its content in both directions, so the short second store
// has to shrink it from 70000 to 2.
TEST(ContainedValue, LargeObjectsAndRawNumbers) {
  auto Clob = MakeValue(3, 150);
  Clob->SetRawString(std::string(70000, 'c'));
  EXPECT_EQ(Clob->GetLength(), 70000);
  EXPECT_EQ(Clob->GetDataSize(), 70000);
  Clob->SetRawString("ab");
  EXPECT_EQ(Clob->GetDataSize(), 2);

  // A raw number writes its width at offset 0 and never shortens the stream.
  auto VarChar = MakeValue(1, 0, 20);
  // 28 bytes leave room beyond the 4 that SetRawInteger writes. The 8-byte read then takes those 4
  // and four zero bytes, and still gives 7.
  VarChar->SetDataSize(28);
  VarChar->SetRawInteger(7);
  EXPECT_EQ(VarChar->GetDataSize(), 28);
  EXPECT_EQ(VarChar->GetRawInteger(), 7);
  EXPECT_EQ(VarChar->GetRawLargeInt(), 7);  // the bytes that follow are zero

  // A stream too short for the width reads as zero.
  auto Bool = MakeValue(4);
  Bool->SetDataSize(0);
  EXPECT_EQ(Bool->GetRawLargeInt(), 0);
  // A Boolean writes one byte, so the stream stays too short for the 8-byte read below, which
  // gives 0 and not 1.
  Bool->SetRawBoolean(true);
  EXPECT_TRUE(Bool->GetRawBoolean());
  EXPECT_EQ(Bool->GetRawLargeInt(), 0);
}

TEST(ContainedValue, TypeChangesKeepTheLayoutSized) {
  auto V = MakeValue(6);
  // The zero matters: seen as a VarChar, the Integer's four bytes become the length prefix, and a
  // prefix of 0 makes an empty text.
  V->SetRawInteger(0);
  V->SetDataType(1);  // an empty VarChar without declared size keeps its bytes
  EXPECT_EQ(V->GetDataSize(), 4);
  V->SetSize(10);
  EXPECT_EQ(V->GetDataSize(), 4);  // nothing reserved for the declared size
  V->SetSubType(140);
  EXPECT_EQ(V->GetLength(), 38);
  EXPECT_EQ(V->GetDataSize(), 4);  // a GUID reads padded, not held padded
  V->SetDataType(9);
  EXPECT_EQ(V->GetDataSize(), 8);
  V->SetScale(2);
  EXPECT_EQ(V->GetScale(), 2);
  // A scale of 7 is ignored without an error, and the earlier 2 stays.
  V->SetScale(7);
  EXPECT_EQ(V->GetScale(), 2);
  V->SetDataType(3);
  EXPECT_EQ(V->GetScale(), 0);
  EXPECT_EQ(V->GetDataSize(), 0);
}

// The data is cleared on the way to NULL, so a value made non-NULL again shows an empty text or 0,
// not its old content.
TEST(ContainedValue, SetNullResetsTheData) {
  auto V = MakeValue(1, 0, 10);
  V->SetNull(false);
  V->SetRawString("abc");
  V->SetNull(true);
  V->SetNull(false);
  EXPECT_FALSE(V->GetIsNull());
  EXPECT_EQ(V->RawString(), "");

  auto I = MakeValue(7);
  I->SetNull(false);
  I->SetRawLargeInt(-5);
  I->SetNull(true);
  EXPECT_EQ(I->GetRawLargeInt(), 0);
}

// Without a target, stores are dropped and reads give defaults, and even SetNull(false) leaves the
// value NULL. With a target, both directions pass through to it.
TEST(ReferencedValue, ForwardsOrReadsNull) {
  TVXLReferencedValue R;
  EXPECT_TRUE(R.GetIsNull());
  R.SetNull(false);
  R.SetRawInteger(5);
  R.SetRawString("x");
  EXPECT_TRUE(R.GetIsNull());
  EXPECT_EQ(R.GetRawInteger(), 0);
  EXPECT_EQ(R.GetDataStream(), nullptr);

  auto Target = MakeValue(1, 130, 4);
  Target->SetCollation(0x100000);
  // R is handed a plain pointer; Target keeps the ownership and has to live as long as R refers to
  // it.
  R.SetReferencedValue(Target.get());
  EXPECT_EQ(R.GetDataType(), 1);
  EXPECT_EQ(R.GetSubType(), 130);
  EXPECT_EQ(R.GetCollation(), 0x100000);
  R.SetNull(false);
  R.SetRawString("ab");
  EXPECT_FALSE(Target->GetIsNull());
  EXPECT_EQ(Target->RawString(), "ab  ");
  EXPECT_EQ(R.GetLength(), 4);

  // The type change reaches the target and also clears the collation set above.
  R.SetDataType(6);
  EXPECT_EQ(Target->GetDataType(), 6);
  EXPECT_EQ(Target->GetCollation(), 0);

  // Once detached, R still reports type 6 but reads as NULL.
  R.SetReferencedValue(nullptr);
  EXPECT_EQ(R.GetDataType(), 6);
  EXPECT_TRUE(R.GetIsNull());
}

// The first byte is the NULL flag, and nothing follows a 01. Numbers are written low byte first,
// so 258 (0x0102) starts with 02 01. Text, bytes and large objects put a 4-byte count before their
// content, and type 0 writes the flag alone.
TEST(ValueStream, ByteExactForms) {
  struct Case {
    int32_t DataType, SubType, Size;
    void (*Fill)(TVXLValue&);
    const char* Hex;
  } Cases[] = {
      {6, 0, 0, nullptr, "01"},
      {1, 0, 10, nullptr, "01"},
      {6, 0, 0, [](TVXLValue& V) { V.SetRawInteger(5); }, "00 05 00 00 00"},
      {1, 0, 10, [](TVXLValue& V) { V.SetRawString("ab"); }, "00 02 00 00 00 61 62"},
      {1, 130, 3, [](TVXLValue& V) { V.SetRawString("ab"); }, "00 03 00 00 00 61 62 20"},
      {3, 150, 0, [](TVXLValue& V) { V.SetRawString("ab"); }, "00 02 00 00 00 61 62"},
      {2, 0, 4, [](TVXLValue& V) { V.SetRawBytes({0xFF}); }, "00 01 00 00 00 FF"},
      {3, 0, 0, [](TVXLValue& V) { V.SetRawBytes({1, 2}); }, "00 02 00 00 00 01 02"},
      {4, 0, 0, [](TVXLValue& V) { V.SetRawBoolean(true); }, "00 01"},
      {5, 0, 0, [](TVXLValue& V) { V.SetRawSmallInt(-2); }, "00 FE FF"},
      {7, 0, 0, [](TVXLValue& V) { V.SetRawLargeInt(258); }, "00 02 01 00 00 00 00 00 00"},
      {8, 0, 0, [](TVXLValue& V) { V.SetRawFloat(1.0); }, "00 00 00 00 00 00 00 F0 3F"},
      {9, 0, 0, [](TVXLValue& V) { V.SetRawDecimal(15000); }, "00 98 3A 00 00 00 00 00 00"},
      {10, 0, 0, [](TVXLValue& V) { V.SetRawInteger(1); }, "00 01 00 00 00"},
      {12, 0, 0, [](TVXLValue& V) { V.SetRawLargeInt(86400000); }, "00 00 5C 26 05 00 00 00 00"},
      {13, 6, 0, [](TVXLValue& V) { V.SetRawInteger(-1); }, "00 FF FF FF FF"},
      {14, 248, 0, [](TVXLValue& V) { V.SetRawLargeInt(1); }, "00 01 00 00 00 00 00 00 00"},
      {0, 0, 0, [](TVXLValue&) {}, "00"},
  };
  for (const Case& C : Cases) {
    auto V = MakeValue(C.DataType, C.SubType, C.Size);
    // Loading rounds a Decimal to its scale, so both sides use scale 4. The 15000 in the table is
    // 1.5, which scale 0 would turn into 2.
    V->SetScale(4);
    if (C.Fill) {
      V->SetNull(false);
      C.Fill(*V);
    }
    TVXLMemoryStream S;
    V->SaveToStream(S);
    EXPECT_EQ(HexOf(S), C.Hex) << C.DataType << "/" << C.SubType;

    // The form reads back into a value of the same type and writes the same.
    auto Back = MakeValue(C.DataType, C.SubType, C.Size);
    Back->SetScale(4);
    S.SetPosition(0);
    Back->LoadFromStream(S);
    // A load has to consume the whole form and no more, or values written one after another would
    // be read out of step.
    EXPECT_EQ(S.GetPosition(), S.GetSize()) << C.DataType;
    TVXLMemoryStream Again;
    Back->SaveToStream(Again);
    EXPECT_EQ(HexOf(Again), C.Hex) << C.DataType << "/" << C.SubType;
  }
}

// Decimals count in units of 1/10000, so scale 2 keeps multiples of 100. 12346 goes down to 12300,
// while 12350 and -12350 lie halfway and move away from zero.
TEST(ValueStream, DecimalLoadsRoundedToTheScale) {
  struct Case {
    Decimal Stored, Loaded;
  } Cases[] = {{12346, 12300}, {12350, 12400}, {-12350, -12400}, {12349, 12300}};
  for (const Case& C : Cases) {
    TVXLMemoryStream S;
    S.WriteBoolean(false);
    S.WriteCurrency(C.Stored);
    auto V = MakeValue(9);
    V->SetScale(2);
    S.SetPosition(0);
    V->LoadFromStream(S);
    EXPECT_EQ(V->GetRawDecimal(), C.Loaded) << C.Stored;
  }
}

TEST(ValueStream, DamagedLargeObjectCountIsBounded) {
  TVXLMemoryStream S;
  S.WriteBoolean(false);
  // The count claims 1073741824 bytes, but only two follow. The load takes those two and ends at
  // the end of the stream without raising.
  S.WriteInt32(1 << 30);
  S.WriteByte('a');
  S.WriteByte('b');
  auto V = MakeValue(3, 150);
  S.SetPosition(0);
  V->LoadFromStream(S);
  EXPECT_EQ(V->RawString(), "ab");
  EXPECT_EQ(S.GetPosition(), S.GetSize());
}

TEST(AssignValue, ExactCopyWithType) {
  auto Clob = MakeValue(3, 150);
  Clob->SetCollation(0x100409);
  Clob->SetNull(false);
  const std::string Text(100000, 'q');
  Clob->SetRawString(Text);
  auto Target = MakeValue(6);
  Target->AssignValue(*Clob, true);
  EXPECT_EQ(Target->GetDataType(), 3);
  EXPECT_EQ(Target->GetSubType(), 150);
  EXPECT_EQ(Target->GetCollation(), 0x100409);
  EXPECT_FALSE(Target->GetIsNull());
  EXPECT_EQ(Target->RawString(), Text);

  auto NullBig = MakeValue(7);
  auto VarChar = MakeValue(1, 0, 10);
  VarChar->SetNull(false);
  VarChar->SetRawString("abc");
  // A NULL source still passes on its type: the VarChar ends as a NULL of type 7.
  VarChar->AssignValue(*NullBig, true);
  EXPECT_EQ(VarChar->GetDataType(), 7);
  EXPECT_TRUE(VarChar->GetIsNull());

  auto Dec = MakeValue(9);
  Dec->SetScale(4);
  Dec->SetNull(false);
  Dec->SetRawDecimal(12345);
  auto Char = MakeValue(1, 130, 5);
  // All 8 bytes of the Decimal arrive although the target was a Char(5), because the type changes
  // along with the data.
  Char->AssignValue(*Dec, true);
  EXPECT_EQ(Char->GetDataType(), 9);
  EXPECT_EQ(Char->GetRawDecimal(), 12345);
  EXPECT_EQ(Char->GetDataSize(), 8);

  auto Text5 = MakeValue(1, 130, 5);
  Text5->SetNull(false);
  Text5->SetRawString("hello");
  auto Other = MakeValue(1, 0, 2, true);
  Other->AssignValue(*Text5, true);
  EXPECT_EQ(Other->GetSubType(), 130);
}

// A fixed-length text or byte string holds exactly its declared size, so an
// exact copy must bring that size along or lose the data.
TEST(AssignValue, FixedLengthCopiesKeepTheirData) {
  auto Char5 = MakeValue(1, 130, 5);
  Char5->SetAsString("abcde");
  auto Byte4 = MakeValue(2, 130, 4);
  Byte4->SetAsBytes({1, 2, 3, 4});
  struct Case {
    const char* Name;
    // Borrowed from Char5 and Byte4 above, which own the sources, while each case owns its target.
    TVXLValue* Source;
    std::unique_ptr<TVXLContainedValue> Target;
  };
  Case Cases[] = {
      {"Char into an untyped value", Char5.get(), std::make_unique<TVXLContainedValue>()},
      {"Char into a VarChar", Char5.get(), MakeValue(1, 0, 10)},
      {"Char into a longer Char", Char5.get(), MakeValue(1, 130, 8)},
      {"Char into a size-limited VarChar", Char5.get(), MakeValue(1, 0, 2, true)},
      {"Byte into an Integer", Byte4.get(), MakeValue(6)},
  };
  for (Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Text targets start with content of their own, so that leftovers would show up in the
    // comparison.
    if (C.Target->GetDataType() == 1) C.Target->SetAsString("xy");
    C.Target->AssignValue(*C.Source, true);
    EXPECT_EQ(C.Target->GetLength(), C.Source->GetLength());
    if (C.Source == Char5.get())
      EXPECT_EQ(C.Target->GetAsString(), "abcde");
    else
      EXPECT_EQ(C.Target->GetAsBytes(), (TVXLBytes{1, 2, 3, 4}));
  }
}

}  // namespace
}  // namespace value_test
}  // namespace vxl
