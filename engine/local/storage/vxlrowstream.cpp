/*
 * Turns the rows a cursor shows into length-prefixed blocks in a memory stream and inserts such
 * blocks into another cursor. Writing collects the signature, the column names and then the rows
 * in one buffer, and FlushBlock empties that buffer into the stream block by block. Reading goes
 * through TStreamReader, which hands out one whole block at a time and keeps count of the bytes
 * used; the first two blocks must be taken before rows can be decoded, because they settle which
 * cursor column each value goes to. A separate pair of functions carries the large objects of a
 * single row, outside the block format.
 */
#include "local/storage/vxlrowstream.h"

#include <memory>
#include <vector>

#include "foundation/vxlerror.h"
#include "model/vxlcursor.h"
#include "sql/vxldatatype.h"

namespace vxl {

namespace {

const char* const TruncatedText = "The stream data is truncated or invalid";
const char* const WriteFailedText = "The stream data could not be written";

// Writes the block in Buffer with its length in front; Written counts the
// bytes of every block so far.
void FlushBlock(TVXLMemoryStream& Buffer, TVXLMemoryStream& Stream, int64_t& Written) {
  // The length goes in front, so a block can be written only once its content is complete.
  // Comparing the position before and after catches a short write: a block of 24 bytes must
  // advance the stream by 28. Clearing the buffer lets the caller start the next block in it.
  const int32_t Size = static_cast<int32_t>(Buffer.GetSize());
  const int64_t Before = Stream.GetPosition();
  Stream.WriteInt32(Size);
  if (Size > 0) Stream.WriteRaw(Buffer.GetBuffer().data(), Size);
  if (Stream.GetPosition() - Before != int64_t{4} + Size) RaiseCursorStreamError(WriteFailedText);
  Buffer.Clear();
  Written += int64_t{4} + Size;
}

// Steps over one streamed value of DataType inside Block; False when the
// value does not lie whole inside the block.
bool SkipValue(TVXLMemoryStream& Block, int32_t DataType) {
  // Every size is checked before the read that depends on it, so a damaged block gives False
  // instead of a read past its end. A NULL is its flag byte alone; a non-NULL integer is 1 + 4
  // bytes, and a 10-byte character value is 1 + 4 + 10.
  const int64_t Size = Block.GetSize();
  int64_t Pos = Block.GetPosition();
  if (Pos + 1 > Size) return false;
  const bool IsNull = Block.ReadBoolean();
  ++Pos;
  if (IsNull) return true;
  int64_t Data = 0;
  switch (DataType) {
    case DataTypeCharacter:
    case DataTypeBytes:
    case DataTypeLargeObject: {
      if (Pos + 4 > Size) return false;
      const int32_t N = Block.ReadInt32();
      if (N < 0) return false;
      Pos += 4;
      Data = N;
      break;
    }
    case DataTypeBoolean: Data = 1; break;
    case DataTypeSmallInt: Data = 2; break;
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeYearMonthInterval: Data = 4; break;
    // Any type not named above is taken as 8 bytes wide, so a new type of another width needs its
    // own case here, or the rows after it are read from the wrong place.
    default: Data = 8; break;
  }
  if (Pos + Data > Size) return false;
  Block.SetPosition(Pos + Data);
  return true;
}

// Hands out blocks from at most Count bytes of the stream. Consumed_ counts length words as well
// as content, which is the same sum the writer puts in the total length.
class TStreamReader {
 public:
  TStreamReader(TVXLMemoryStream& Stream, int64_t Count) : Stream_(Stream), Count_(Count) {}

  // The next block into Block; False when Count is used up. A block that
  // does not lie whole inside what remains raises 1003.
  bool ReadBlock(TVXLMemoryStream& Block) {
    Block.Clear();
    if (Consumed_ >= Count_) return false;
    const int64_t Remaining = Count_ - Consumed_;
    // Two limits hold at once: what is left of Count and what is left of the stream itself. With
    // 10 bytes left of Count, the length word may announce at most 6.
    if (Remaining < 4 || Stream_.GetSize() - Stream_.GetPosition() < 4) RaiseCursorStreamError(TruncatedText);
    const int32_t N = Stream_.ReadInt32();
    if (N < 0 || N > Remaining - 4 || N > Stream_.GetSize() - Stream_.GetPosition())
      RaiseCursorStreamError(TruncatedText);
    if (N > 0) {
      Block.SetSize(N);
      if (Stream_.ReadRaw(Block.GetBuffer().data(), N) != N) RaiseCursorStreamError(TruncatedText);
    }
    // Filling the buffer directly does not read it, so the position is set to the start for the
    // caller. A block of length 0 also answers True, with nothing in it.
    Block.SetPosition(0);
    Consumed_ += int64_t{4} + N;
    return true;
  }

 private:
  TVXLMemoryStream& Stream_;
  int64_t Count_;
  int64_t Consumed_ = 0;
};

}  // namespace

void RaiseCursorStreamError(const std::string& Msg) {
  RaiseVXLError(CursorStreamErrorCode, "An error occurred in the cursor stream (%s)", {Msg});
}

void WriteCursorRowStream(TVXLCursor& Cursor, TVXLMemoryStream& Stream, bool WithLength,
                          const TVXLDigest& Signature) {
  TVXLMemoryStream Buffer;
  int64_t Written = 0;
  int64_t LengthAt = -1;
  if (WithLength) {
    LengthAt = Stream.GetPosition();
    // A zero holds the place of the total, which is known only after the last block. The total
    // leaves out these 4 bytes themselves: for one streamed column named "ab" and no rows it is 28
    // + 14 = 42.
    Stream.WriteInt32(0);
    if (Stream.GetPosition() - LengthAt != 4) RaiseCursorStreamError(WriteFailedText);
  }
  Signature.WriteToStream(Buffer);
  Buffer.WriteInt64(RowStreamVersion);
  FlushBlock(Buffer, Stream, Written);

  TVXLColumns& Columns = Cursor.Columns();
  const int32_t ColumnCount = Columns.Count();
  Buffer.WriteInt32(ColumnCount - 1);
  for (int32_t I = 1; I < ColumnCount; ++I) Buffer.WriteString(Columns.GetItem(I)->GetName());
  FlushBlock(Buffer, Stream, Written);

  std::unique_ptr<TVXLCursorRow> Row = Cursor.CreateRow();
  Cursor.First();
  while (!Cursor.Eof()) {
    // The size is tested before a row is added, not after, so rows stay whole and a block may pass
    // the threshold by its last row. Rows of 40,000 bytes go two to a block: 40,000 still admits
    // another, 80,000 does not. An empty cursor writes no row block at all.
    while (Buffer.GetSize() <= RowStreamBlockThreshold && !Cursor.Eof()) {
      Cursor.GetCurrentRow(*Row, false);
      TVXLCursorRowValues& Values = Row->RowValues();
      for (int32_t I = 1; I < ColumnCount; ++I) Values.GetValue(I)->SaveToStream(Buffer);
      Cursor.Next();
    }
    FlushBlock(Buffer, Stream, Written);
  }

  if (WithLength) {
    const int64_t End = Stream.GetPosition();
    Stream.SetPosition(LengthAt);
    Stream.WriteInt32(static_cast<int32_t>(Written));
    const bool Complete = Stream.GetPosition() - LengthAt == 4;
    // The position returns to the end before the check can raise, so the stream is not left
    // standing in the middle of what was written.
    Stream.SetPosition(End);
    if (!Complete) RaiseCursorStreamError(WriteFailedText);
  }
}

void ReadCursorRowStream(TVXLCursor& Cursor, TVXLMemoryStream& Stream, int64_t Count,
                         const TVXLSignatureCheck& IsValidSignature) {
  const int64_t Available = Stream.GetSize() - Stream.GetPosition();
  // No total length is read here. For a stream written with one, the caller takes the Int32 off
  // first and can pass it as Count.
  if (Count <= 0 || Count > Available) Count = Available;
  Cursor.CheckNotReadOnly();
  TStreamReader Reader(Stream, Count);
  TVXLMemoryStream Block;

  // A first block longer than 24 bytes is accepted; the rest of it is dropped when the next block
  // is read.
  if (!Reader.ReadBlock(Block) || Block.GetSize() < RowStreamHeaderBlockSize) RaiseCursorStreamError(TruncatedText);
  TVXLDigest Digest;
  Digest.ReadFromStream(Block);
  // A missing check function refuses the stream just as a failed check does.
  if (!IsValidSignature || !IsValidSignature(Digest)) RaiseCursorStreamError("The stream signature is invalid");
  Block.ReadInt64();  // the format version is not checked

  if (!Reader.ReadBlock(Block) || Block.GetSize() < 4) RaiseCursorStreamError(TruncatedText);
  const int32_t StreamColumns = Block.ReadInt32();
  // Each name takes at least its 4-byte length.
  if (StreamColumns < 1 || StreamColumns > (Block.GetSize() - 4) / 4)
    RaiseCursorStreamError("The stream column count is invalid");
  TVXLColumns& Columns = Cursor.Columns();
  // The count was bounded by the block's size above, so a damaged count cannot ask for huge
  // vectors: a 24-byte block allows at most (24 - 4) / 4 = 5 names.
  std::vector<int32_t> Positions(static_cast<size_t>(StreamColumns));
  std::vector<int32_t> Types(static_cast<size_t>(StreamColumns));
  for (int32_t I = 0; I < StreamColumns; ++I) {
    if (Block.GetSize() - Block.GetPosition() < 4) RaiseCursorStreamError(TruncatedText);
    std::string Name;
    Block.ReadString(Name);
    TVXLConfigObject* Found = Columns.FindByName(Name, true);
    int32_t Position = 0;
    while (Position < Columns.Count() && Columns.GetItem(Position) != Found) ++Position;
    Positions[static_cast<size_t>(I)] = Position;
    // The stream carries names but no types, so SkipValue measures values by the types of the
    // receiving cursor's columns. Both cursors must agree on the streamed form of each column.
    Types[static_cast<size_t>(I)] = Columns.GetItem(Position)->DataType();
  }

  std::unique_ptr<TVXLCursorRow> Row = Cursor.CreateRow();
  while (Reader.ReadBlock(Block)) {
    while (Block.GetPosition() < Block.GetSize()) {
      // The whole row must lie in the block before any of it is taken.
      const int64_t RowStart = Block.GetPosition();
      for (int32_t I = 0; I < StreamColumns; ++I)
        if (!SkipValue(Block, Types[static_cast<size_t>(I)])) RaiseCursorStreamError(TruncatedText);
      Block.SetPosition(RowStart);
      // One row object serves all inserts, so it is cleared first; otherwise a column the stream
      // lacks would keep a value from the row before.
      Row->Clear();
      TVXLCursorRowValues& Values = Row->RowValues();
      for (int32_t I = 0; I < StreamColumns; ++I)
        Values.GetValue(Positions[static_cast<size_t>(I)])->LoadFromStream(Block);
      Cursor.InsertRow(*Row);
    }
  }
  Cursor.SkipFilteredRows(0);
}

void ReadCursorRowBlobs(TVXLCursorRow& Row, TVXLMemoryStream& Stream) {
  TVXLCursorRowValues& Values = Row.RowValues();
  const int32_t Count = Stream.ReadInt32();
  // Each entry takes at least 8 bytes for its index and size, so 20 remaining bytes allow a count
  // of 2 at most.
  if (Count < 0 || Count > Stream.GetRemaining() / 8) RaiseCursorStreamError(TruncatedText);
  for (int32_t I = 0; I < Count; ++I) {
    if (Stream.GetRemaining() < 8) RaiseCursorStreamError(TruncatedText);
    const int32_t Index = Stream.ReadInt32();
    const int32_t Size = Stream.ReadInt32();
    if (Index < 0 || Index >= Values.GetCount() || Values.GetValue(Index)->GetDataType() != DataTypeLargeObject ||
        Size < 0 || Size > Stream.GetRemaining())
      RaiseCursorStreamError(TruncatedText);
    const int64_t DataStart = Stream.GetPosition();
    Values.GetValue(Index)->SetRawStream(Stream, Size);
    // The next entry starts right after these Size bytes, wherever SetRawStream left the position.
    Stream.SetPosition(DataStart + Size);
  }
}

void WriteCursorRowBlobs(TVXLCursorRow& Row, TVXLMemoryStream& Stream) {
  TVXLCursorRowValues& Values = Row.RowValues();
  // The count stands in front of the entries, so the indexes are gathered first. A non-NULL large
  // object without a stream still gets an entry, with size 0, which keeps the count right.
  std::vector<int32_t> Blobs;
  for (int32_t I = 0; I < Values.GetCount(); ++I) {
    TVXLRowValue* V = Values.GetRowValue(I);
    if (V->GetDataType() == DataTypeLargeObject && !V->GetIsNull()) Blobs.push_back(I);
  }
  Stream.WriteInt32(static_cast<int32_t>(Blobs.size()));
  for (int32_t I : Blobs) {
    TVXLMemoryStream* Data = Values.GetRowValue(I)->GetBlobStream();
    const int32_t Size = Data ? static_cast<int32_t>(Data->GetSize()) : 0;
    Stream.WriteInt32(I);
    Stream.WriteInt32(Size);
    if (Size > 0) Data->SaveToStream(Stream, Size);
  }
}

}  // namespace vxl
