// The engine's binary streams.
//
// TVXLStream is the abstract stream with 64-bit positions from which the memory
// stream and the file streams derive. TVXLMemoryStream is a growable buffer in
// memory whose typed readers and writers define the binary encoding of
// everything the engine stores or sends. Every record is a sequence of these
// fields, one after the other, without separators or alignment:
//   - integers of 1, 2, 4 and 8 bytes, little-endian;
//   - doubles as the 8 bytes of the IEEE-754 value, little-endian;
//   - decimals as a signed 64-bit integer holding the value times 10,000;
//   - Booleans as one byte: 1 for True, 0 for False; any non-zero byte reads True;
//   - strings and byte strings as a length prefix (signed 32-bit, or unsigned
//     16-bit for the "short" form) followed by the raw bytes, no terminator;
//   - fixed-length fields with no prefix, padded with blanks (strings) or
//     zero bytes (byte strings).
//
// Readers never raise and never read outside the content: a fixed-width field
// with too few bytes left (or a position outside the content) reads as zero,
// False or empty and consumes nothing; a prefixed string whose prefix promises
// more than remains is cut to the bytes that remain.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/vxldigest.h"
#include "foundation/vxltype.h"

namespace vxl {

static_assert(std::endian::native == std::endian::little,
              "the stream encodings are written as the little-endian machine's bytes");

// Origins of TVXLStream::Seek.
inline constexpr int32_t SeekFromStart = 0;
inline constexpr int32_t SeekFromCurrent = 1;
inline constexpr int32_t SeekFromEnd = 2;

// The abstract binary stream. One thread at a time.
class TVXLStream {
 public:
  TVXLStream() = default;
  TVXLStream(const TVXLStream&) = delete;
  TVXLStream& operator=(const TVXLStream&) = delete;
  virtual ~TVXLStream() = default;

  virtual int64_t GetPosition() = 0;
  virtual void SetPosition(int64_t Value) = 0;
  virtual int64_t GetSize() = 0;
  virtual void SetSize(int64_t Value) = 0;
  // Moves to Offset from the start (SeekFromStart), the current position
  // (SeekFromCurrent) or the end (SeekFromEnd); returns the new position.
  virtual int64_t Seek(int64_t Offset, int32_t Origin) = 0;

  // Copies up to Count bytes into Buffer[Offset..] and returns how many.
  // Buffer must hold Offset + Count bytes.
  virtual int32_t Read(TVXLBytes& Buffer, int32_t Offset, int32_t Count) = 0;
  // The same into plain memory of at least Count bytes.
  virtual int32_t ReadRaw(void* Buffer, int32_t Count) = 0;
  // Reads 4 bytes; Value is their little-endian integer when all 4 were read,
  // else 0. Returns the number of bytes read.
  virtual int32_t ReadLongInt(int32_t& Value);

  // Writes Count bytes from Buffer[Offset..] and returns how many.
  virtual int32_t Write(const TVXLBytes& Buffer, int32_t Offset, int32_t Count) = 0;
  // The same from plain memory.
  virtual int32_t WriteRaw(const void* Buffer, int32_t Count) = 0;
  // Writes the 4 little-endian bytes of Value; returns the count written.
  virtual int32_t WriteLongInt(int32_t Value);

  // Copies Count bytes from Source's position into this stream at its
  // position, in pieces of at most 64 KiB, until Count bytes are copied or
  // Source has no more. Count 0 copies all of Source from its start (Source is
  // rewound first). Returns the number of bytes written.
  virtual int64_t CopyFrom(TVXLStream& Source, int64_t Count);
};

// A growable stream in memory.
//
// Storage (Capacity bytes) is always a multiple of 8 bytes, so that any
// content can be enciphered in whole blocks in place. Growth zeroes the new
// storage. A smaller size keeps the storage and its old bytes (growing back
// inside the capacity shows them again) unless ShrinkCapacity is set.
// Sizes and positions are 32-bit: a stream cannot grow beyond 2^31 - 8 bytes
// (growing further raises std::bad_alloc, as running out of memory does).
//
// The position may stand outside the content after Seek. Readers then read
// nothing; a writer at a position beyond the content first grows the stream
// to it; a writer at a negative position raises EVXLException 1011 and writes
// nothing.
//
// Operations given an explicit range (ZeroFill, CopyBytesTo, OpenGap,
// CloseGap, FillFrom) work in place; the caller keeps the range inside what it
// means to touch. The stream only cuts the range to its storage, so that no
// operation ever touches memory outside it.
class TVXLMemoryStream : public TVXLStream {
 public:
  // An empty stream: size, position and capacity 0, ShrinkCapacity off.
  TVXLMemoryStream();
  ~TVXLMemoryStream() override;

  // --- Position and size.
  int64_t GetPosition() override { return Position_; }
  // Position = Value, held within 0 .. Size.
  void SetPosition(int64_t Value) override;
  int64_t GetSize() override { return Size_; }
  // When Value differs from the size: the capacity follows (see the class
  // comment), Size = Value, and a position beyond it moves back to it.
  // Value must lie in 0 .. 2^31 - 8.
  void SetSize(int64_t Value) override;
  // Position = Offset, Position + Offset or Size + Offset (by Origin, 32-bit
  // arithmetic that wraps); not clamped. Another origin changes nothing.
  int64_t Seek(int64_t Offset, int32_t Origin) override;
  // SetSize (0).
  void Clear();
  // Exchanges the content (storage, size and position) with Other's, copying
  // nothing; the key and ShrinkCapacity stay with each stream. For plain
  // memory streams (no subclass watches their growth).
  void SwapContent(TVXLMemoryStream& Other) noexcept;
  // The content bytes from the position on; 0 when the position stands
  // outside the content.
  int32_t GetRemaining() const { return Available(); }

  int32_t GetCapacity() const { return Capacity_; }
  bool GetShrinkCapacity() const { return ShrinkCapacity_; }
  // Set by an owner right after creation when a smaller size should also
  // release storage.
  void SetShrinkCapacity(bool Value) { ShrinkCapacity_ = Value; }
  // End of the write being performed (position + count), set by PrepareWrite.
  int32_t GetWriteEnd() const { return WriteEnd_; }

  // The storage: Capacity bytes, of which the first Size are the content.
  // Callers may read and change bytes in place but must not resize it.
  TVXLBytes& GetBuffer() { return Buffer_; }
  const TVXLBytes& GetBuffer() const { return Buffer_; }

  // --- Block transfer.
  // Copies min(Count, remaining) bytes to Buffer[Offset..] (cut to what
  // Buffer holds) and advances by that; 0 when Count < 1 or nothing remains.
  int32_t Read(TVXLBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t ReadRaw(void* Buffer, int32_t Count) override;
  // PrepareWrite (Count), copies Count bytes from Buffer[Offset..] (only what
  // Buffer holds), moves to the write end and returns Count (0 for Count < 0).
  int32_t Write(const TVXLBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t WriteRaw(const void* Buffer, int32_t Count) override;

  // WriteEnd = Position + Count; when it lies beyond the size, SetSize
  // (WriteEnd) through the virtual slot, so a subclass sees every growth.
  // Raises EVXLException 1011 at a negative position; std::bad_alloc when the
  // stream would pass its 32-bit limit.
  void PrepareWrite(int32_t Count) {
    if (Position_ < 0 || Count < 0 || Count > MaxSize - Position_) [[unlikely]] {
      PrepareUncommonWrite(Count);
      return;
    }
    WriteEnd_ = Position_ + Count;
    if (WriteEnd_ > Size_) SetSize(WriteEnd_);
  }

  // Sets Count bytes at the position to zero (0 = up to the size) and
  // advances by them; the size does not change.
  void ZeroFill(int32_t Count);
  // Copies Count bytes (0 = all that remain) from this stream at its position
  // into Dest's storage at Dest's position. Neither position moves; Dest's
  // size does not change.
  void CopyBytesTo(TVXLMemoryStream& Dest, int32_t Count);
  // When Count > 0, moves the bytes from the position up to DataEnd Count
  // bytes further (room for an insert; the gap keeps its old bytes).
  void OpenGap(int32_t Count, int32_t DataEnd);
  // When Count > 0, moves the bytes from position + Count up to DataEnd down
  // to the position, then zeroes the last Count bytes before DataEnd.
  void CloseGap(int32_t Count, int32_t DataEnd);
  // Dest.Write of Count bytes of content from the position (0 = all that
  // remain); the position advances by what Dest accepted. Returns that.
  int32_t CopyTo(TVXLStream& Dest, int32_t Count);
  // Dest.Write of the first Count bytes of content (0 = all); the position
  // does not move. Returns what Dest accepted.
  int32_t SaveToStream(TVXLStream& Dest, int32_t Count);
  // Source.Read of Count bytes into the storage at the position (0 = the
  // smaller of the two remainders); advances by what was read and returns it.
  // The size never grows.
  int32_t FillFrom(TVXLStream& Source, int32_t Count);
  // Source.Read of Count bytes from Source's position into the storage from
  // offset 0, growing the size to Count when smaller (a larger size is kept).
  // Count 0: Source is rewound and all of it is read. The position does not
  // move. Returns what was read.
  int32_t LoadFromStream(TVXLStream& Source, int32_t Count);

  // --- Key and cipher.
  // Keys the cipher with the 16 digest bytes and an all-zero IV.
  void SetKey(const TVXLDigest& Digest);
  // Enciphers (deciphers) in place, in cipher-block chaining, the whole
  // 8-byte blocks among Count bytes from the position (Count 0, or a Count
  // beyond the content: all that remain), advancing by 8 per block; then
  // resets the chain, so every call is a chain of its own from the zero IV.
  // The bytes of a trailing partial block are left as they are and the
  // position stops before them. An unkeyed stream uses the bare tables.
  void Encrypt(int32_t Count);
  void Decrypt(int32_t Count);

  // --- Typed readers: 0 / False / empty, consuming nothing, when short.
  uint8_t ReadByte() { return ReadFixed<uint8_t>(); }
  bool ReadBoolean() { return ReadFixed<uint8_t>() != 0; }
  int16_t ReadInt16() { return ReadFixed<int16_t>(); }
  uint16_t ReadUInt16() { return ReadFixed<uint16_t>(); }
  // Virtual: the 4-byte length prefixes are read through it.
  virtual int32_t ReadInt32();
  uint32_t ReadUInt32() { return ReadFixed<uint32_t>(); }
  int64_t ReadInt64() { return ReadFixed<int64_t>(); }
  double ReadFloat64() { return ReadFixed<double>(); }
  // A decimal: the value times 10,000.
  Decimal ReadCurrency() { return ReadFixed<int64_t>(); }

  // Prefix (ReadUInt16 when ShortLength, else ReadInt32), then that many
  // bytes, cut to 0 .. what remains. Value's storage is reused.
  void ReadString(std::string& Value, bool ShortLength = false);
  void ReadBytes(TVXLBytes& Value, bool ShortLength = false);
  // The next Length bytes exactly (blanks kept), cut to what remains.
  void ReadFixedLengthString(std::string& Value, int32_t Length);
  void ReadFixedLengthBytes(TVXLBytes& Value, int32_t Length);

  // --- Typed writers: the stream grows as needed.
  void WriteByte(uint8_t Value) { WriteFixed(Value); }
  void WriteBoolean(bool Value) { WriteFixed(static_cast<uint8_t>(Value ? 1 : 0)); }
  void WriteInt16(int16_t Value) { WriteFixed(Value); }
  void WriteUInt16(uint16_t Value) { WriteFixed(Value); }
  // Virtual: the 4-byte length prefixes are written through it.
  virtual void WriteInt32(int32_t Value);
  void WriteUInt32(uint32_t Value) { WriteFixed(Value); }
  void WriteInt64(int64_t Value) { WriteFixed(Value); }
  void WriteFloat64(double Value) { WriteFixed(Value); }
  void WriteCurrency(Decimal Value) { WriteFixed(static_cast<int64_t>(Value)); }

  // n = Length, or the whole of Value when Length is 0 (cut to 0 .. Value's
  // length); writes the prefix n (WriteUInt16 when ShortLength, else
  // WriteInt32), then the first n bytes. A short prefix cannot hold more than
  // 65,535: a longer value raises EVXLException 1011 and writes nothing.
  void WriteString(std::string_view Value, int32_t Length = 0, bool ShortLength = false);
  void WriteBytes(const TVXLBytes& Value, int32_t Length = 0, bool ShortLength = false);
  // Exactly Length bytes without prefix: Value cut to Length or padded with
  // blanks (strings) or zero bytes (byte strings). Length < 1 writes nothing.
  void WriteFixedLengthString(std::string_view Value, int32_t Length);
  void WriteFixedLengthBytes(const TVXLBytes& Value, int32_t Length);

  // The largest size a memory stream can take.
  static constexpr int32_t MaxSize = INT32_MAX - 7;

 private:
  // Content bytes from the position on; 0 when it stands outside 0 .. Size.
  int32_t Available() const { return Position_ >= 0 && Position_ < Size_ ? Size_ - Position_ : 0; }
  // Room in the storage from the position on; 0 outside 0 .. Capacity.
  int32_t StorageAvailable() const {
    return Position_ >= 0 && Position_ < Capacity_ ? Capacity_ - Position_ : 0;
  }

  template <typename T>
  T ReadFixed() {
    T Value{};
    // One test: a negative position turns into a huge unsigned one.
    if (static_cast<uint64_t>(static_cast<uint32_t>(Position_)) + sizeof(T) <= static_cast<uint64_t>(Size_)) {
      std::memcpy(&Value, Buffer_.data() + Position_, sizeof(T));
      Position_ += static_cast<int32_t>(sizeof(T));
    }
    return Value;
  }

  template <typename T>
  void WriteFixed(T Value) {
    WriteBlock(&Value, static_cast<int32_t>(sizeof(T)));
  }

  // PrepareWrite (Count), copies Count bytes from Data (never from this
  // stream's own storage) and moves to the write end.
  void WriteBlock(const void* Data, int32_t Count) {
    PrepareWrite(Count);
    if (Count > 0 && WriteEnd_ <= static_cast<int32_t>(Buffer_.size())) [[likely]]
      std::memcpy(Buffer_.data() + Position_, Data, static_cast<size_t>(Count));
    Position_ = WriteEnd_;
  }

  // Writes Count bytes from Data, which may lie in this stream's own storage.
  void WriteFrom(const void* Data, int32_t Count);
  bool InStorage(const void* Data) const;
  void PrepareUncommonWrite(int32_t Count);
  void SetCapacity(int32_t Value);
  void WriteLengthPrefix(size_t Length, bool ShortLength);
  void Cipher(int32_t Count, bool Encrypting);
  TVXLBlowfish& GetCipher();
  [[noreturn]] static void RaiseWriteError(std::string_view What, std::string_view Detail);

  TVXLBytes Buffer_;
  int32_t Size_ = 0;
  int32_t Position_ = 0;
  int32_t WriteEnd_ = 0;
  int32_t Capacity_ = 0;
  bool ShrinkCapacity_ = false;
  // Made on first use: most streams are never keyed, and the expanded key
  // tables are 4 KiB.
  std::unique_ptr<TVXLBlowfish> Cipher_;
};

}  // namespace vxl
