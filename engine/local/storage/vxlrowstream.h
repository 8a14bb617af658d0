// The cursor row stream: the rows a cursor shows, written to a memory stream
// so that another cursor (of this process or of a client) can insert them.
//
// Layout, every integer little-endian:
//   [Int32 total length]        only when the writer is asked for it: the
//                               sum over all blocks of 4 + block length
//   block := Int32 n, n bytes
//   block 1 (n = 24): the 16-byte digest of the engine signature, then the
//                     Int64 format version 20200 (2.02 as fixed point x 10^4)
//   block 2:          Int32 c (the cursor's column count minus 1: the row id
//                     column is not streamed), then c names, each an Int32
//                     length and its bytes, from the second column on
//   blocks 3..:       rows, one after the other; a row is its c values in
//                     block-2 order in the value stream form (NULL flag
//                     byte, then the data by type; large objects whole)
//
// A row never spans two blocks. The writer closes a block as soon as it
// holds more than 65,536 bytes, so a block holds at least one row. A row of
// more bytes than that (large objects) makes a block of its own size: the
// reader accepts any block that lies whole inside the bytes it was given,
// and raises 1003 for a block cut short, longer than what remains, or whose
// rows run past its end. Nothing is ever dropped without an error.
//
// Both operations work through the abstract cursor: the writer walks the
// visible rows (First, Next, GetCurrentRow without lock), the reader inserts
// through InsertRow, so filters, constraints, triggers and privileges apply
// as for any other write. Rows inserted before a failure stay.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/vxldigest.h"
#include "foundation/vxlmemstream.h"

namespace vxl {

class TVXLCursor;
class TVXLCursorRow;

inline constexpr int32_t CursorStreamErrorCode = 1003;
// The writer closes a row block once its buffer exceeds this many bytes.
inline constexpr int32_t RowStreamBlockThreshold = 0x10000;
inline constexpr int64_t RowStreamVersion = 20200;
inline constexpr int32_t RowStreamHeaderBlockSize = 24;

// 1003 "An error occurred in the cursor stream (<Msg>)".
[[noreturn]] void RaiseCursorStreamError(const std::string& Msg);

// Writes the visible rows of Cursor, in its order, at Stream's position;
// with WithLength an Int32 total length first. Signature is the digest of
// the session's engine signature. The cursor ends after its last row.
void WriteCursorRowStream(TVXLCursor& Cursor, TVXLMemoryStream& Stream, bool WithLength,
                          const TVXLDigest& Signature);

// Whether the session's settings accept a stream's signature digest.
using TVXLSignatureCheck = std::function<bool(const TVXLDigest&)>;

// Reads Count bytes of blocks from Stream's position (Count 0: up to the
// end of the stream; a Count beyond the end counts as the end) and inserts
// every row through Cursor.InsertRow. Raises 1000 for a read-only cursor,
// 1003 for a damaged stream or a signature IsValidSignature refuses, 401
// for a column name the cursor lacks (before any row is inserted). Columns
// not in the stream stay NULL in each inserted row, so defaults apply.
void ReadCursorRowStream(TVXLCursor& Cursor, TVXLMemoryStream& Stream, int64_t Count,
                         const TVXLSignatureCheck& IsValidSignature);

// The BLOB section that follows a streamed cursor row of a local cursor:
// Int32 count, then per large object Int32 value index in the row, Int32
// byte count and the bytes. Each value's data becomes those bytes (marked
// loaded, position 0). An index that is not a large-object value of the row
// or a byte count beyond the stream raises 1003 and changes nothing more.
void ReadCursorRowBlobs(TVXLCursorRow& Row, TVXLMemoryStream& Stream);
// Writes the section for the row's loaded large-object values.
void WriteCursorRowBlobs(TVXLCursorRow& Row, TVXLMemoryStream& Stream);

}  // namespace vxl
