/*
 * Implements the helpers shared by all streams and a memory stream that keeps its content in one
 * byte vector. Writers call PrepareWrite, which sets WriteEnd_ and grows the stream through
 * SetSize and SetCapacity; they then copy and move the position to WriteEnd_. Readers are bounded
 * by the content, while operations on an explicit range are bounded only by the storage, which may
 * be up to the capacity. Growth can move the storage, so pointers into it must be taken after
 * PrepareWrite, and sources that may lie in the stream itself are handled apart.
 */
#include "foundation/vxlmemstream.h"

#include <algorithm>
#include <new>
#include <utility>

#include "foundation/vxlcommon.h"
#include "foundation/vxlerror.h"

namespace vxl {

namespace {

constexpr int64_t CopyPieceSize = 65536;

// The result fits 32 bits only because callers pass bounds that do; Low must not exceed High.
int32_t Clamp32(int64_t Value, int64_t Low, int64_t High) {
  return static_cast<int32_t>(std::clamp(Value, Low, High));
}

// Bytes of Buffer from Offset on; 0 when Offset lies outside it.
int32_t RoomFrom(const TVXLBytes& Buffer, int32_t Offset) {
  const int64_t Length = static_cast<int64_t>(Buffer.size());
  return Offset >= 0 && Offset < Length ? static_cast<int32_t>(Length - Offset) : 0;
}

}  // namespace

// ---------------------------------------------------------------- TVXLStream

int32_t TVXLStream::ReadLongInt(int32_t& Value) {
  uint8_t Bytes[4];
  const int32_t Done = ReadRaw(Bytes, 4);
  Value = 0;
  if (Done == 4) std::memcpy(&Value, Bytes, 4);
  return Done;
}

int32_t TVXLStream::WriteLongInt(int32_t Value) {
  uint8_t Bytes[4];
  std::memcpy(Bytes, &Value, 4);
  return WriteRaw(Bytes, 4);
}

int64_t TVXLStream::CopyFrom(TVXLStream& Source, int64_t Count) {
  if (Count == 0) {
    Source.SetPosition(0);
    Count = Source.GetSize();
  }
  if (Count <= 0) return 0;
  // The buffer is no larger than the copy itself. A Count of 150,000 moves pieces of 65,536,
  // 65,536 and 18,928 bytes.
  TVXLBytes Piece(static_cast<size_t>(std::min(Count, CopyPieceSize)));
  const int32_t PieceSize = static_cast<int32_t>(Piece.size());
  int64_t Copied = 0;
  while (Copied < Count) {
    // Limiting the last piece to what is still wanted keeps Source from being read past the
    // requested bytes.
    const int32_t Wanted = static_cast<int32_t>(std::min<int64_t>(PieceSize, Count - Copied));
    const int32_t Got = Source.Read(Piece, 0, Wanted);
    if (Got <= 0) break;
    Copied += Write(Piece, 0, Got);
  }
  return Copied;
}

// ---------------------------------------------------------- TVXLMemoryStream

TVXLMemoryStream::TVXLMemoryStream() = default;
TVXLMemoryStream::~TVXLMemoryStream() = default;

void TVXLMemoryStream::SetPosition(int64_t Value) { Position_ = Clamp32(Value, 0, Size_); }

void TVXLMemoryStream::SetSize(int64_t Value) {
  if (Value < 0) RaiseWriteError("size " + std::to_string(Value), "The size cannot be negative");
  if (Value > MaxSize) throw std::bad_alloc();
  const int32_t NewSize = static_cast<int32_t>(Value);
  if (NewSize == Size_) return;
  // The capacity comes first, so that a failed growth throws while size and position are still
  // unchanged.
  SetCapacity(NewSize);
  Size_ = NewSize;
  // Only a position beyond the new end moves; a negative one left by Seek stays negative.
  if (Position_ > NewSize) Position_ = NewSize;
}

void TVXLMemoryStream::SetCapacity(int32_t Value) {
  // A Value of 13 gives 16 bytes. MaxSize is itself a multiple of 8, so rounding up cannot pass
  // the 32-bit range.
  const int32_t NewCapacity = RoundUpToMultiple(Value, 8);
  if (NewCapacity < 1) {
    // Size 0 gives the storage back even when ShrinkCapacity_ is off. Swapping with an empty
    // vector frees the memory, which clear alone would not do.
    TVXLBytes().swap(Buffer_);
    Capacity_ = 0;
    Size_ = 0;
  } else if (NewCapacity > Capacity_) {
    Buffer_.resize(static_cast<size_t>(NewCapacity));  // the added bytes are zero
    Capacity_ = NewCapacity;
  } else if (ShrinkCapacity_ && NewCapacity < Capacity_) {
    Buffer_.resize(static_cast<size_t>(NewCapacity));
    Buffer_.shrink_to_fit();
    Capacity_ = NewCapacity;
    if (Size_ > Value) Size_ = Value;
  }
}

int64_t TVXLMemoryStream::Seek(int64_t Offset, int32_t Origin) {
  uint32_t Base;
  switch (Origin) {
    case SeekFromStart: Base = 0; break;
    case SeekFromCurrent: Base = static_cast<uint32_t>(Position_); break;
    case SeekFromEnd: Base = static_cast<uint32_t>(Size_); break;
    default: return Position_;
  }
  // The sum is unsigned so that wrapping is well defined. From position 10, an Offset of -20 gives
  // 4,294,967,286, which converts to -10. The upper 32 bits of Offset are dropped.
  Position_ = static_cast<int32_t>(Base + static_cast<uint32_t>(Offset));
  return Position_;
}

void TVXLMemoryStream::Clear() { SetSize(0); }

void TVXLMemoryStream::SwapContent(TVXLMemoryStream& Other) noexcept {
  Buffer_.swap(Other.Buffer_);
  std::swap(Size_, Other.Size_);
  std::swap(Position_, Other.Position_);
  std::swap(WriteEnd_, Other.WriteEnd_);
  // Capacity_ has to travel with Buffer_, since the bounds checks on the storage rely on it rather
  // than on the vector's size.
  std::swap(Capacity_, Other.Capacity_);
}

// ------------------------------------------------------------ block transfer

int32_t TVXLMemoryStream::Read(TVXLBytes& Buffer, int32_t Offset, int32_t Count) {
  const int32_t N = std::min({Count, Available(), RoomFrom(Buffer, Offset)});
  if (N < 1) return 0;
  // Buffer may be this stream's own storage, so the two ranges can overlap and memcpy would not
  // do.
  std::memmove(Buffer.data() + Offset, Buffer_.data() + Position_, static_cast<size_t>(N));
  Position_ += N;
  return N;
}

int32_t TVXLMemoryStream::ReadRaw(void* Buffer, int32_t Count) {
  const int32_t N = std::min(Count, Available());
  if (N < 1) return 0;
  std::memmove(Buffer, Buffer_.data() + Position_, static_cast<size_t>(N));
  Position_ += N;
  return N;
}

int32_t TVXLMemoryStream::Write(const TVXLBytes& Buffer, int32_t Offset, int32_t Count) {
  if (Count < 0) Count = 0;
  PrepareWrite(Count);
  // Buffer may be this stream's own storage: its data is taken after the growth.
  const int32_t N = std::min({Count, RoomFrom(Buffer, Offset), StorageAvailable()});
  if (N > 0) std::memmove(Buffer_.data() + Position_, Buffer.data() + Offset, static_cast<size_t>(N));
  // The position moves by the full Count even when Buffer held fewer bytes. With a 10-byte Buffer,
  // Offset 6 and Count 8, 4 bytes are copied and the position advances by 8; the other 4 keep what
  // the storage held.
  Position_ = WriteEnd_;
  return Count;
}

int32_t TVXLMemoryStream::WriteRaw(const void* Buffer, int32_t Count) {
  if (Count < 0) Count = 0;
  WriteFrom(Buffer, Count);
  return Count;
}

bool TVXLMemoryStream::InStorage(const void* Data) const {
  if (Buffer_.empty()) return false;
  // Integers are compared because ordering pointers into unrelated objects has no specified
  // result. The test covers the whole storage, including bytes beyond the size.
  const auto Address = reinterpret_cast<uintptr_t>(Data);
  const auto Start = reinterpret_cast<uintptr_t>(Buffer_.data());
  return Address >= Start && Address - Start < Buffer_.size();
}

void TVXLMemoryStream::WriteFrom(const void* Data, int32_t Count) {
  if (Count > 0 && InStorage(Data)) [[unlikely]] {
    // The source would move with a growth of the storage: keep its offset.
    const int32_t Offset = static_cast<int32_t>(static_cast<const uint8_t*>(Data) - Buffer_.data());
    PrepareWrite(Count);
    // The offset is applied to the storage as it stands after the growth, and the count is cut so
    // that the source range ends inside it.
    const int32_t N = std::min({Count, Capacity_ - Offset, StorageAvailable()});
    if (N > 0) std::memmove(Buffer_.data() + Position_, Buffer_.data() + Offset, static_cast<size_t>(N));
    Position_ = WriteEnd_;
    return;
  }
  // WriteBlock uses memcpy and a pointer taken before the growth, so only data outside the storage
  // may reach it.
  WriteBlock(Data, Count);
}

// Handles the cases that the inline PrepareWrite turns away: a negative position, a negative
// Count, or an end beyond MaxSize. A negative Count is treated as 0, which can still grow the
// stream up to a position beyond its size.
void TVXLMemoryStream::PrepareUncommonWrite(int32_t Count) {
  if (Position_ < 0) {
    RaiseWriteError("position " + std::to_string(Position_), "The position lies before the start of the stream");
  }
  if (Count < 0) Count = 0;
  // Subtracting avoids the overflow that Position_ + Count could cause. At position MaxSize a
  // Count of 0 passes and a Count of 1 throws. The negative positions were refused above, as they
  // would overflow this subtraction.
  if (Count > MaxSize - Position_) throw std::bad_alloc();
  WriteEnd_ = Position_ + Count;
  if (WriteEnd_ > Size_) SetSize(WriteEnd_);
}

void TVXLMemoryStream::RaiseWriteError(std::string_view What, std::string_view Detail) {
  RaiseVXLError(1011, "An error occurred with the %s %s (%s)", {"stream", What, Detail});
}

void TVXLMemoryStream::ZeroFill(int32_t Count) {
  if (Count < 0) return;
  // The two forms have different limits. With size 10, capacity 16 and position 4, Count 0 clears
  // 6 bytes, while Count 20 clears 12 and leaves the position at 16, beyond the size.
  const int32_t N = Count == 0 ? Available() : std::min(Count, StorageAvailable());
  if (N > 0) std::memset(Buffer_.data() + Position_, 0, static_cast<size_t>(N));
  Position_ += N;
}

void TVXLMemoryStream::CopyBytesTo(TVXLMemoryStream& Dest, int32_t Count) {
  if (Count < 0) return;
  const int32_t Wanted = Count == 0 ? Available() : Count;
  // Dest is not grown, so its storage must already have room or the copy is cut short. An explicit
  // Count may also take bytes beyond this stream's size.
  const int32_t N = std::min({Wanted, StorageAvailable(), Dest.StorageAvailable()});
  if (N > 0) {
    std::memmove(Dest.Buffer_.data() + Dest.Position_, Buffer_.data() + Position_, static_cast<size_t>(N));
  }
}

// With position 2, Count 3, DataEnd 10 and capacity 16, bytes 2 to 9 move to 5 to 12. The caller
// must grow the storage first: with DataEnd 8 and capacity 8, only bytes 2 to 4 move, and they
// overwrite bytes 5 to 7.
void TVXLMemoryStream::OpenGap(int32_t Count, int32_t DataEnd) {
  if (Count <= 0 || Position_ < 0) return;
  // The moved bytes end at DataEnd + Count, which must lie in the storage.
  const int64_t End = std::min<int64_t>(DataEnd, static_cast<int64_t>(Capacity_) - Count);
  if (End <= Position_) return;
  std::memmove(Buffer_.data() + Position_ + Count, Buffer_.data() + Position_,
               static_cast<size_t>(End - Position_));
}

// With position 2, Count 3 and DataEnd 10, bytes 5 to 9 move down to 2 to 6 and bytes 7 to 9
// become zero. A Count that reaches DataEnd or beyond moves nothing and clears everything from the
// position to DataEnd. The size stays as it was, so the caller shortens the stream if needed.
void TVXLMemoryStream::CloseGap(int32_t Count, int32_t DataEnd) {
  if (Count <= 0 || Position_ < 0) return;
  const int32_t End = std::min(DataEnd, Capacity_);
  if (End <= Position_) return;
  const int32_t Gap = std::min(Count, End - Position_);
  const int32_t Moved = End - Position_ - Gap;
  if (Moved > 0) {
    std::memmove(Buffer_.data() + Position_, Buffer_.data() + Position_ + Gap, static_cast<size_t>(Moved));
  }
  std::memset(Buffer_.data() + End - Gap, 0, static_cast<size_t>(Gap));
}

int32_t TVXLMemoryStream::CopyTo(TVXLStream& Dest, int32_t Count) {
  if (Count < 0) return 0;
  const int32_t N = Count == 0 ? Available() : std::min(Count, Available());
  if (N < 1) return 0;
  int32_t Done;
  if (&Dest == this) {
    // Writing into itself could grow and move the bytes being copied.
    const TVXLBytes Copy(Buffer_.begin() + Position_, Buffer_.begin() + Position_ + N);
    Done = Dest.Write(Copy, 0, N);
  } else {
    Done = Dest.Write(Buffer_, Position_, N);
  }
  Position_ += Done;
  return Done;
}

int32_t TVXLMemoryStream::SaveToStream(TVXLStream& Dest, int32_t Count) {
  if (Count < 0) return 0;
  const int32_t N = Count == 0 ? Size_ : std::min(Count, Size_);
  if (N < 1) return 0;
  return Dest.Write(Buffer_, 0, N);
}

int32_t TVXLMemoryStream::FillFrom(TVXLStream& Source, int32_t Count) {
  if (Count < 0) return 0;
  int32_t N;
  if (Count == 0) {
    const int64_t SourceRemaining = Source.GetSize() - Source.GetPosition();
    // A Source positioned past its end gives a negative remainder, which becomes 0. This form
    // stays inside the content, whereas an explicit Count may fill storage up to the capacity.
    N = Clamp32(SourceRemaining, 0, Available());
  } else {
    N = std::min(Count, StorageAvailable());
  }
  if (N < 1) return 0;
  const int32_t Got = Source.Read(Buffer_, Position_, N);
  if (Got > 0) Position_ += Got;
  return std::max(Got, 0);
}

int32_t TVXLMemoryStream::LoadFromStream(TVXLStream& Source, int32_t Count) {
  if (Count < 0) return 0;
  if (Count == 0) {
    Source.SetPosition(0);
    const int64_t SourceSize = Source.GetSize();
    // Checked in 64 bits before the cast, which would otherwise cut a larger size to a wrong
    // 32-bit value.
    if (SourceSize > MaxSize) throw std::bad_alloc();
    Count = static_cast<int32_t>(std::max<int64_t>(SourceSize, 0));
  }
  // The size grows before the read, so a Source that ends early still leaves it at Count. Callers
  // learn from the return value how many bytes are really new.
  if (Count > Size_) SetSize(Count);
  if (Count < 1) return 0;
  return Source.Read(Buffer_, 0, std::min(Count, Capacity_));
}

// ------------------------------------------------------------ key and cipher

TVXLBlowfish& TVXLMemoryStream::GetCipher() {
  if (!Cipher_) Cipher_ = std::make_unique<TVXLBlowfish>();
  return *Cipher_;
}

void TVXLMemoryStream::SetKey(const TVXLDigest& Digest) {
  GetCipher().Initialize(Digest.Digest(), TVXLDigest::DigestSize, nullptr);
}

void TVXLMemoryStream::Encrypt(int32_t Count) { Cipher(Count, true); }

void TVXLMemoryStream::Decrypt(int32_t Count) { Cipher(Count, false); }

void TVXLMemoryStream::Cipher(int32_t Count, bool Encrypting) {
  if (Count < 0) return;
  // Only content is enciphered: a count beyond it would take the trailing
  // partial block and bytes past the size into a block.
  const int32_t N = Count == 0 ? Available() : std::min(Count, Available());
  TVXLBlowfish& C = GetCipher();
  // With 21 bytes remaining, two blocks are processed, the position advances by 16 and the last 5
  // bytes stay unchanged.
  for (int32_t Blocks = N / TVXLBlowfish::BlockSize; Blocks > 0; --Blocks) {
    if (Encrypting) {
      C.EncryptCBC(Buffer_, Position_);
    } else {
      C.DecryptCBC(Buffer_, Position_);
    }
    Position_ += TVXLBlowfish::BlockSize;
  }
  // Because the chain restarts here, data must be deciphered with the same call boundaries it was
  // enciphered with: two calls of 8 bytes do not match one call of 16.
  C.ResetChain();
}

// ------------------------------------------------------------- typed fields

int32_t TVXLMemoryStream::ReadInt32() { return ReadFixed<int32_t>(); }

void TVXLMemoryStream::WriteInt32(int32_t Value) { WriteFixed(Value); }

void TVXLMemoryStream::ReadString(std::string& Value, bool ShortLength) {
  const int64_t Prefix = ShortLength ? ReadUInt16() : ReadInt32();
  // A negative prefix counts as 0, and a prefix of 100 with 6 bytes left yields those 6. The
  // prefix itself stays consumed in both cases.
  const int32_t N = Clamp32(Prefix, 0, Available());
  if (N < 1) {
    Value.clear();
    return;
  }
  Value.assign(reinterpret_cast<const char*>(Buffer_.data() + Position_), static_cast<size_t>(N));
  Position_ += N;
}

void TVXLMemoryStream::ReadBytes(TVXLBytes& Value, bool ShortLength) {
  const int64_t Prefix = ShortLength ? ReadUInt16() : ReadInt32();
  const int32_t N = Clamp32(Prefix, 0, Available());
  // When there is nothing to read, the position may lie outside the storage, and forming an
  // iterator there would be undefined even for an empty range.
  const auto From = Buffer_.begin() + (N < 1 ? 0 : Position_);
  Value.assign(From, From + N);
  Position_ += N;
}

void TVXLMemoryStream::ReadFixedLengthString(std::string& Value, int32_t Length) {
  const int32_t N = Clamp32(Length, 0, Available());
  if (N < 1) {
    Value.clear();
    return;
  }
  Value.assign(reinterpret_cast<const char*>(Buffer_.data() + Position_), static_cast<size_t>(N));
  Position_ += N;
}

void TVXLMemoryStream::ReadFixedLengthBytes(TVXLBytes& Value, int32_t Length) {
  const int32_t N = Clamp32(Length, 0, Available());
  // Uses the start of the storage for an empty result, for the same reason as ReadBytes.
  const auto From = Buffer_.begin() + (N < 1 ? 0 : Position_);
  Value.assign(From, From + N);
  Position_ += N;
}

// The length is checked before anything is written, so a refused value leaves the stream as it
// was. The short form accepts 65,535 and raises at 65,536.
void TVXLMemoryStream::WriteLengthPrefix(size_t Length, bool ShortLength) {
  if (ShortLength) {
    if (Length > UINT16_MAX) {
      RaiseWriteError("short string of " + std::to_string(Length) + " bytes",
                      "The value would result in truncation");
    }
    WriteUInt16(static_cast<uint16_t>(Length));
  } else {
    if (Length > static_cast<size_t>(MaxSize)) throw std::bad_alloc();
    WriteInt32(static_cast<int32_t>(Length));
  }
}

namespace {
// The number of bytes of a value of ValueLength bytes that a write of Length
// takes: all for 0, else Length cut to 0 .. ValueLength.
size_t TakenLength(size_t ValueLength, int32_t Length) {
  if (Length == 0) return ValueLength;
  if (Length < 0) return 0;
  return std::min(ValueLength, static_cast<size_t>(Length));
}
}  // namespace

void TVXLMemoryStream::WriteString(std::string_view Value, int32_t Length, bool ShortLength) {
  // Writing the prefix could also overwrite the viewed bytes without moving them. The copy lies
  // outside the storage, so the call goes only one level deeper.
  if (InStorage(Value.data())) [[unlikely]] {
    WriteString(std::string(Value), Length, ShortLength);  // the prefix could move it
    return;
  }
  // A 7-byte Value with Length 3 takes 3 bytes, so the field occupies 7 bytes with the long prefix
  // and 5 with the short one.
  const size_t N = TakenLength(Value.size(), Length);
  WriteLengthPrefix(N, ShortLength);
  // The cast cannot lose anything, since WriteLengthPrefix has already refused lengths that do not
  // fit.
  WriteFrom(Value.data(), static_cast<int32_t>(N));
}

void TVXLMemoryStream::WriteBytes(const TVXLBytes& Value, int32_t Length, bool ShortLength) {
  const size_t N = TakenLength(Value.size(), Length);
  WriteLengthPrefix(N, ShortLength);
  WriteFrom(Value.data(), static_cast<int32_t>(N));
}

void TVXLMemoryStream::WriteFixedLengthString(std::string_view Value, int32_t Length) {
  if (Length < 1) return;
  if (InStorage(Value.data())) [[unlikely]] {
    WriteFixedLengthString(std::string(Value), Length);  // the growth could move it
    return;
  }
  PrepareWrite(Length);
  const int32_t Room = std::min(Length, StorageAvailable());
  // Value "abc" with Length 5 copies 3 bytes and adds 2 blanks; with Length 2 it copies "ab" and
  // adds none. The minimum is taken as size_t so that a very long Value is cut before the cast.
  const int32_t Copied = static_cast<int32_t>(std::min(Value.size(), static_cast<size_t>(Room)));
  if (Copied > 0) std::memmove(Buffer_.data() + Position_, Value.data(), static_cast<size_t>(Copied));
  if (Room > Copied) std::memset(Buffer_.data() + Position_ + Copied, ' ', static_cast<size_t>(Room - Copied));
  Position_ = WriteEnd_;
}

void TVXLMemoryStream::WriteFixedLengthBytes(const TVXLBytes& Value, int32_t Length) {
  if (Length < 1) return;
  // A vector owns its bytes, so comparing the objects is enough here, where a string view needs
  // InStorage. Without the copy, Value would grow along with the stream and its new size would be
  // taken as data length.
  if (&Value == &Buffer_) [[unlikely]] {
    WriteFixedLengthBytes(TVXLBytes(Value), Length);  // the growth could move it
    return;
  }
  PrepareWrite(Length);
  const int32_t Room = std::min(Length, StorageAvailable());
  const int32_t Copied = static_cast<int32_t>(std::min(Value.size(), static_cast<size_t>(Room)));
  if (Copied > 0) std::memmove(Buffer_.data() + Position_, Value.data(), static_cast<size_t>(Copied));
  // Padding is written explicitly because the field may cover existing content or storage kept
  // from a larger size, neither of which need be zero.
  if (Room > Copied) std::memset(Buffer_.data() + Position_ + Copied, 0, static_cast<size_t>(Room - Copied));
  Position_ = WriteEnd_;
}

}  // namespace vxl
