/*
 * Checks how a row's values are kept in one byte buffer laid out by its columns. GetValue(0) is
 * __RowID, so the columns a test names start at 1, and setters write straight into the buffer,
 * where the tests read single bytes back. Large objects live outside the row behind a reference;
 * TMemoryRowValues holds them in a map and counts reads and writes. Computed columns take no room
 * and are evaluated from the other values of the row that asks. SaveBlobs stores changed large
 * objects, and CommitModified then clears the change marks.
 */
#include "model/vxlrow.h"

#include <gtest/gtest.h>

#include "foundation/vxlerror.h"
#include "model/vxlcolumn.h"
#include "sql/vxlcompiledexpr.h"
#include "sql/vxltokencodes.h"
#include "vxlmodeltest.h"
#include "vxlrowfixture.h"

namespace vxl {
namespace row_test {
namespace {

using test::AddColumn;
using test::ExpectVXLError;
using test::MakeColumns;
using test::TMemoryRowValues;

int32_t ReadInt32At(TVXLMemoryStream& S, int64_t Offset) {
  S.SetPosition(Offset);
  return S.ReadInt32();
}

uint16_t ReadUInt16At(TVXLMemoryStream& S, int64_t Offset) {
  S.SetPosition(Offset);
  return S.ReadUInt16();
}

uint8_t ReadByteAt(TVXLMemoryStream& S, int64_t Offset) {
  S.SetPosition(Offset);
  return S.ReadByte();
}

TEST(RowValues, BufferLayoutIsByteExact) {
  auto Columns = MakeColumns({{"I", DataTypeInteger},
                              {"V", DataTypeCharacter, SubTypeVarChar, 10},
                              {"C", DataTypeCharacter, SubTypeChar, 3},
                              {"L", DataTypeLargeObject, SubTypeCLOB},
                              {"S", DataTypeSmallInt},
                              {"D", DataTypeDecimal},
                              {"B", DataTypeBytes, SubTypeByte, 2}});
  // __RowID 17 (5), I 22 (5), V 27 (13), C 40 (4), L 44 (9), S 53 (3), D 56 (9), B 65 (3).
  TMemoryRowValues Row(*Columns);
  // The sizes in brackets include the leading flag byte: V is 1 flag + 2 length + 10 text = 13,
  // and L is 1 flag + 4 reference + 4 length = 9. The first column starts at 17, and 17 + 5 + 5 +
  // 13 + 4 + 9 + 3 + 9 + 3 = 68.
  ASSERT_EQ(Columns->RowSize(), 68);
  ASSERT_EQ(Row.Buffer().GetSize(), 68);
  for (int32_t I = 0; I < Row.GetCount(); ++I) EXPECT_TRUE(Row.GetValue(I)->GetIsNull()) << I;

  Row.GetValue(0)->SetAsInteger(7);
  Row.GetValue(1)->SetAsInteger(-2);
  Row.GetValue(2)->SetAsString("abc");
  Row.GetValue(3)->SetAsString("x");
  Row.GetValue(4)->SetAsString("clob text");
  Row.GetValue(5)->SetAsSmallInt(0x1234);
  Row.GetValue(6)->SetAsDecimal(30000);
  Row.GetValue(7)->SetAsBytes({0xAB});
  // Puts the large object into storage and its reference into the row; the checks at offsets 45
  // and 49 depend on it.
  Row.SaveBlobs(0);

  TVXLMemoryStream& B = Row.Buffer();
  EXPECT_EQ(B.GetSize(), 68);
  EXPECT_EQ(ReadByteAt(B, 17), 1);
  EXPECT_EQ(ReadInt32At(B, 18), 7);
  EXPECT_EQ(ReadByteAt(B, 22), 1);
  EXPECT_EQ(ReadInt32At(B, 23), -2);
  EXPECT_EQ(ReadByteAt(B, 27), 1);
  EXPECT_EQ(ReadUInt16At(B, 28), 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(B.GetBuffer().data()) + 30, 3), "abc");
  // A CHAR has no length field: its text starts right after the flag at 40 and is filled with
  // blanks up to 3.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(B.GetBuffer().data()) + 41, 3), "x  ");
  EXPECT_EQ(ReadByteAt(B, 44), 1);
  const int32_t Reference = ReadInt32At(B, 45);
  EXPECT_NE(Reference, 0);
  EXPECT_EQ(ReadInt32At(B, 49), 9);
  EXPECT_EQ(Row.Blobs[Reference].size(), 9u);
  EXPECT_EQ(ReadUInt16At(B, 54), 0x1234);
  B.SetPosition(57);
  EXPECT_EQ(B.ReadInt64(), 30000);
  EXPECT_EQ(ReadByteAt(B, 66), 0xAB);
  // One byte was given for a column of two; the rest is filled with zero.
  EXPECT_EQ(ReadByteAt(B, 67), 0);

  // Read back through the values.
  EXPECT_EQ(Row.GetValue(2)->GetAsString(), "abc");
  EXPECT_EQ(Row.GetValue(3)->GetAsString(), "x  ");
  EXPECT_EQ(Row.GetValue(3)->GetLength(), 3);
  EXPECT_EQ(Row.GetValue(6)->GetAsDecimal(), 30000);
  EXPECT_EQ(Row.GetValue(7)->GetAsBytes(), (TVXLBytes{0xAB, 0}));
  Row.GetValue(1)->SetNull(true);
  EXPECT_EQ(ReadByteAt(B, 22), 0);
  EXPECT_TRUE(Row.GetValue(1)->GetIsNull());
}

TEST(RowValues, VarCharAndVarByteTruncation) {
  auto Columns = MakeColumns({{"V", DataTypeCharacter, SubTypeVarChar, 4},
                              {"W", DataTypeBytes, SubTypeVarByte, 4},
                              {"N", DataTypeInteger}});
  TMemoryRowValues Row(*Columns);
  TVXLValue& V = *Row.GetValue(1);
  TVXLValue& W = *Row.GetValue(2);
  const int32_t VOffset = Columns->GetItem(1)->RowOffset();
  const int32_t WOffset = Columns->GetItem(2)->RowOffset();

  // Blanks beyond the length are dropped without an error: six characters become four. "abcde"
  // would lose a letter, so it is refused and the old value stays.
  V.SetAsString("abc   ");
  EXPECT_EQ(V.GetAsString(), "abc ");
  EXPECT_EQ(ReadUInt16At(Row.Buffer(), VOffset + 1), 4);
  ExpectVXLError(ValueErrorCode, "An error occurred with the value abcde (The value would result in truncation)",
                 [&] { V.SetAsString("abcde"); });
  EXPECT_EQ(V.GetAsString(), "abc ");

  const TVXLBytes Six{1, 2, 3, 4, 5, 0xAF};
  ExpectVXLError(ValueErrorCode, "An error occurred with the value 0102030405AF (The value would result in truncation)",
                 [&] { W.SetAsBytes(Six); });

  // With the check off, text and bytes are cut to the column's length, and the stored length is 4,
  // not the 5 or 6 given.
  Row.CheckTruncation = false;
  V.SetAsString("abcde");
  EXPECT_EQ(V.GetAsString(), "abcd");
  W.SetAsBytes(Six);
  EXPECT_EQ(W.GetAsBytes(), (TVXLBytes{1, 2, 3, 4}));
  EXPECT_EQ(ReadUInt16At(Row.Buffer(), WOffset + 1), 4);
  EXPECT_EQ(ReadByteAt(Row.Buffer(), Columns->GetItem(3)->RowOffset()), 0);  // the next column untouched
}

TEST(RowValues, DamagedLengthNeverReadsIntoTheNextColumn) {
  auto Columns = MakeColumns({{"V", DataTypeCharacter, SubTypeVarChar, 4},
                              {"W", DataTypeBytes, SubTypeVarByte, 4},
                              {"N", DataTypeCharacter, SubTypeVarChar, 4}});
  TMemoryRowValues Row(*Columns);
  Row.GetValue(1)->SetAsString("abcd");
  Row.GetValue(2)->SetAsBytes({1, 2, 3, 4});
  Row.GetValue(3)->SetAsString("next");
  // Overwrites the two length bytes after the flag with 65535. Reads have to limit that to the
  // declared 4, or they would run on into the next column's bytes.
  for (int32_t Index : {1, 2}) {
    TVXLMemoryStream& B = Row.Buffer();
    B.SetPosition(Columns->GetItem(Index)->RowOffset() + 1);
    B.WriteUInt16(0xFFFF);
  }
  EXPECT_EQ(Row.GetValue(1)->GetAsString(), "abcd");
  EXPECT_EQ(Row.GetValue(1)->GetLength(), 4);
  EXPECT_EQ(Row.GetValue(2)->GetAsBytes(), (TVXLBytes{1, 2, 3, 4}));
  std::string Scratch;
  EXPECT_EQ(Row.GetValue(1)->GetRawTextView(Scratch), "abcd");
  // A buffer cut short reads what it holds.
  Row.Buffer().SetSize(Columns->GetItem(3)->RowOffset() + 5);
  // The cut leaves 5 bytes of the column: 1 flag, 2 length and 2 of the 4 letters.
  EXPECT_EQ(Row.GetValue(3)->GetAsString(), "ne");
}

TEST(RowValues, ReadErrorsNameTheColumn) {
  auto Columns = MakeColumns({{"Code", DataTypeCharacter, SubTypeVarChar, 10}});
  TMemoryRowValues Row(*Columns);
  Row.GetValue(1)->SetAsString("abc");
  ExpectVXLError(ValueErrorCode, "An error occurred with the column Code (A conversion error occurred)",
                 [&] { Row.GetValue(1)->GetAsInteger(); });
}

TEST(RowValues, BlobsLoadOnFirstUseAndSaveOnlyWhenModified) {
  auto Columns = MakeColumns({{"L", DataTypeLargeObject, SubTypeCLOB}, {"B", DataTypeLargeObject, SubTypeBLOB}});
  TMemoryRowValues Row(*Columns);
  const int32_t P = Columns->GetItem(1)->RowOffset();
  TVXLMemoryStream& Buf = Row.Buffer();

  // Reference 0: an empty stream, ReadBlob never called.
  Buf.SetPosition(P);
  Buf.WriteByte(1);
  Buf.WriteInt32(0);
  // A length of 25 contradicts reference 0, and the reference decides: the value is empty.
  Buf.WriteInt32(25);
  EXPECT_EQ(Row.GetValue(1)->GetAsString(), "");
  EXPECT_EQ(Row.Reads, 0);

  // A stored reference is read once, on first use.
  Row.Blobs[42] = {'h', 'e', 'l', 'l', 'o'};
  // Releases the empty stream loaded above; otherwise it would still answer after the buffer is
  // pointed at reference 42.
  Row.CommitModified(true);
  Buf.SetPosition(P + 1);
  Buf.WriteInt32(42);
  Buf.WriteInt32(5);
  EXPECT_EQ(Row.GetValue(1)->GetDataSize(), 5);
  // The size comes from the length field in the row, so asking for it costs no read.
  EXPECT_EQ(Row.Reads, 0);
  EXPECT_EQ(Row.GetValue(1)->GetAsString(), "hello");
  EXPECT_EQ(Row.GetValue(1)->GetAsString(), "hello");
  EXPECT_EQ(Row.Reads, 1);
  // Loaded but not modified: not written.
  Row.SaveBlobs(0);
  EXPECT_EQ(Row.Writes, 0);

  // Writing through the stream marks the value modified and non-NULL.
  TVXLMemoryStream* Stream = Row.Static(2).GetBlobStream();
  ASSERT_NE(Stream, nullptr);
  // Fetching the stream is not a change yet; the write to it is what marks the value and the row.
  EXPECT_FALSE(Row.Static(2).IsModified());
  const uint8_t Data[3] = {9, 8, 7};
  Stream->WriteRaw(Data, 3);
  EXPECT_TRUE(Row.Static(2).IsModified());
  EXPECT_FALSE(Row.GetValue(2)->GetIsNull());
  EXPECT_TRUE(Row.RowModified);
  Row.SaveBlobs(0);
  EXPECT_EQ(Row.Writes, 1);
  const int32_t Q = Columns->GetItem(2)->RowOffset();
  const int32_t Reference = ReadInt32At(Buf, Q + 1);
  EXPECT_EQ(Row.Blobs[Reference], (TVXLBytes{9, 8, 7}));
  EXPECT_EQ(ReadInt32At(Buf, Q + 5), 3);

  // Released data is read again.
  Row.CommitModified(true);
  EXPECT_FALSE(Row.Static(1).BlobLoaded());
  EXPECT_EQ(Row.GetValue(2)->GetAsBytes(), (TVXLBytes{9, 8, 7}));
  EXPECT_EQ(Row.Reads, 2);
}

// C = A + B over the row's live values.
class ComputedRow : public ::testing::Test {
 protected:
  void SetUp() override {
    Columns = MakeColumns({{"A", DataTypeInteger}, {"B", DataTypeInteger}});
    std::unique_ptr<TVXLColumn> C(static_cast<TVXLColumn*>(Columns->CreateItem()));
    C->SetName("C");
    C->SetDataType(DataTypeInteger);
    C->SetComputed(true);
    C->SetID(10);
    Computed = Columns->AddOwned(std::move(C));
    auto Root = Operation(OperatorCode::Add);
    // Registers A and B as the columns C depends on; the tests below expect a change to A to mark
    // C as modified.
    Computed->AddReferencedColumn(*Root->Left);
    Computed->AddReferencedColumn(*Root->Right);
    // Root is freed when SetUp ends, so the tests reach the tree through ComputedExpr().Root().
    Computed->ComputedExpr().SetRoot(Root.get());
  }

  // A Code B, integers.
  static std::unique_ptr<TVXLExprToken> Operation(uint8_t Code) {
    auto T = std::make_unique<TVXLExprToken>();
    T->Kind = TokenKind::BinaryOperator;
    T->Code = Code;
    T->DataType = DataTypeInteger;
    // Positions count from __RowID at 0, which puts A at 1 and B at 2.
    T->Left = ColumnRef(1, "A");
    T->Right = ColumnRef(2, "B");
    return T;
  }
  static std::unique_ptr<TVXLExprToken> ColumnRef(int32_t Position, const char* Name) {
    auto T = std::make_unique<TVXLExprToken>();
    T->Kind = TokenKind::ColumnReference;
    T->DataType = DataTypeInteger;
    T->SetColumnNo(Position);
    T->Name = Name;
    return T;
  }

  std::unique_ptr<TVXLColumns> Columns;
  TVXLColumn* Computed = nullptr;
};

TEST_F(ComputedRow, EvaluatedOnceBetweenChanges) {
  TMemoryRowValues Row(*Columns);
  auto& C = *static_cast<TVXLComputedRowValue*>(Row.GetValue(3));
  // The 32 bytes are the 17 ahead of the first column plus 5 each for __RowID, A and B.
  EXPECT_EQ(Columns->RowSize(), 32);  // C takes no room in the row
  Row.GetValue(1)->SetAsInteger(2);
  Row.GetValue(2)->SetAsInteger(3);
  Row.CommitModified(false);
  Row.RowModified = false;
  // Counted from here, since filling the row may already have evaluated C.
  const int32_t Before = C.EvaluationCount();
  EXPECT_EQ(C.GetAsInteger(), 5);
  EXPECT_EQ(C.GetAsInteger(), 5);
  EXPECT_EQ(C.EvaluationCount(), Before + 1);
  EXPECT_FALSE(C.IsModified());

  Row.GetValue(1)->SetAsInteger(10);
  EXPECT_TRUE(Row.RowModified);
  EXPECT_TRUE(C.IsModified());
  EXPECT_EQ(C.GetAsInteger(), 13);
  EXPECT_EQ(C.EvaluationCount(), Before + 2);
  Row.CommitModified(false);
  EXPECT_FALSE(C.IsModified());

  // Writes to a computed value do nothing.
  C.SetAsInteger(99);
  EXPECT_EQ(C.GetAsInteger(), 13);
  Row.GetValue(2)->SetNull(true);
  EXPECT_TRUE(C.GetIsNull());
}

// The rows of a column evaluate its one tree in turn: each reads its own
// values, also once another row has gone, and a tree the column compiles
// anew is the one its rows evaluate from then on.
TEST_F(ComputedRow, RowsOfAColumnEvaluateItsTreeInTurn) {
  TMemoryRowValues First(*Columns);
  // Both rows use the same column, so one tree serves both and has to be turned to the row that
  // asks. Second is on the heap so that it can be destroyed before First.
  auto Second = std::make_unique<TMemoryRowValues>(*Columns);
  auto Set = [](TVXLRowValues& Row, int32_t A, int32_t B) {
    Row.GetValue(1)->SetAsInteger(A);
    Row.GetValue(2)->SetAsInteger(B);
  };
  auto C = [](TVXLRowValues& Row) { return Row.GetValue(3)->GetAsInteger(); };
  Set(First, 1, 2);
  Set(*Second, 10, 20);
  EXPECT_EQ(C(First), 3);
  EXPECT_EQ(C(*Second), 30);
  Set(First, 4, 5);
  EXPECT_EQ(C(First), 9);
  EXPECT_EQ(C(*Second), 30);
  Set(*Second, 100, 200);
  EXPECT_EQ(C(*Second), 300);
  // The tree last read the second row's values.
  Second.reset();
  // The tree must switch back to First without touching the row that is gone: 6 + 7 = 13.
  Set(First, 6, 7);
  EXPECT_EQ(C(First), 13);

  // First was built before the new tree, yet must use it: 8 - 3 gives 5, where the old sum would
  // give 11.
  Computed->ComputedExpr().SetRoot(Operation(OperatorCode::Subtract).get());
  Set(First, 8, 3);
  EXPECT_EQ(C(First), 5);
}

TEST_F(ComputedRow, FunctionsMakeItAlwaysModified) {
  Computed->SetUsesFunctions();
  TMemoryRowValues Row(*Columns);
  // Commit clears the mark of a plain computed column, but a function may answer differently with
  // A and B unchanged, so this one stays modified.
  Row.CommitModified(false);
  EXPECT_TRUE(static_cast<TVXLRowValue*>(Row.GetValue(3))->IsModified());
}

TEST_F(ComputedRow, ColumnPositionOutsideTheRowIsABindingError) {
  // The row has positions 0 to 3. Setting 7 or -1 and building the row both pass; the error comes
  // when the value is read, and asking whether it is NULL evaluates it too.
  Computed->ComputedExpr().Root()->Right->SetColumnNo(7);
  TMemoryRowValues Row(*Columns);
  ExpectVXLError(RowBindingErrorCode, "A row binding error occurred", [&] { Row.GetValue(3)->GetAsInteger(); });
  Computed->ComputedExpr().Root()->Right->SetColumnNo(-1);
  TMemoryRowValues Other(*Columns);
  ExpectVXLError(RowBindingErrorCode, "", [&] { Other.GetValue(3)->GetIsNull(); });
}

TEST(RowValues, StreamWithFlagsRestoresBytesAndFlags) {
  auto Columns = MakeColumns({{"A", DataTypeInteger}, {"V", DataTypeCharacter, SubTypeVarChar, 5}});
  TMemoryRowValues Row(*Columns);
  Row.GetValue(0)->SetAsInteger(1);
  Row.GetValue(2)->SetAsString("xy");
  Row.CommitModified(false);
  // The one change after the commit, so the flags saved are 0, 1, 0 for __RowID, A and V.
  Row.GetValue(1)->SetAsInteger(77);
  TVXLMemoryStream S;
  Row.SaveToStream(S, true);
  const int32_t RowBytes = Columns->RowSize();
  // One flag byte for each value follows the row: 17 + 5 + 5 + 8 = 35 bytes, then 3 flags.
  ASSERT_EQ(S.GetSize(), RowBytes + 3);
  EXPECT_EQ(ReadByteAt(S, RowBytes), 0);
  EXPECT_EQ(ReadByteAt(S, RowBytes + 1), 1);
  EXPECT_EQ(ReadByteAt(S, RowBytes + 2), 0);

  TMemoryRowValues Copy(*Columns);
  S.SetPosition(0);
  Copy.LoadFromStream(S, true);
  EXPECT_EQ(S.GetPosition(), S.GetSize());
  EXPECT_EQ(Copy.GetValue(1)->GetAsInteger(), 77);
  EXPECT_EQ(Copy.GetValue(2)->GetAsString(), "xy");
  EXPECT_FALSE(Copy.Static(0).IsModified());
  EXPECT_TRUE(Copy.Static(1).IsModified());
  EXPECT_EQ(Copy.Compare(Row, 0, false), 0);

  // Assign copies the bytes; SetAllNull clears the whole buffer.
  TMemoryRowValues Third(*Columns);
  Third.Assign(Row);
  EXPECT_EQ(Third.GetValue(2)->GetAsString(), "xy");
  Third.SetAllNull();
  for (uint8_t Byte : Third.Buffer().GetBuffer()) EXPECT_EQ(Byte, 0);
  EXPECT_LT(Third.Compare(Row, 0, false), 0);
}

TEST(RowValues, CompareSkipsHiddenColumnsAndUsesCollation) {
  auto Columns = MakeColumns({{"Name", DataTypeCharacter, SubTypeVarChar, 10, true}});
  TMemoryRowValues A(*Columns), B(*Columns);
  A.GetValue(0)->SetAsInteger(1);
  B.GetValue(0)->SetAsInteger(2);
  A.GetValue(1)->SetAsString("abc");
  B.GetValue(1)->SetAsString("ABD");
  // Name compares without case, so c against D decides. By plain bytes the answer would be the
  // other way round, as a small a is greater than a capital A.
  EXPECT_LT(A.Compare(B, 0, false), 0);
  EXPECT_EQ(A.Compare(B, 2, false), 0);  // partial length on the last position
  B.GetValue(1)->SetAsString("ABC");
  EXPECT_EQ(A.Compare(B, 0, false), 0);  // the row ID is hidden
}

}  // namespace
}  // namespace row_test
}  // namespace vxl
