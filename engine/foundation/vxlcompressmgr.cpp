/*
 * Runs zlib deflate and inflate from one memory stream to another through a fixed 32768-byte
 * chunk. The constructor prepares both zlib states once; an operation resets its state, then loops
 * until zlib reports the end of the stream or a failure, writing the chunk to Dest as it goes, and
 * sets Source's position. SetLevel only records the level, which the next Compress passes to zlib.
 * The states and the chunk are shared by all operations of a manager, so two must not overlap.
 */
#include "foundation/vxlcompressmgr.h"

#include <zlib.h>

#include <cctype>
#include <new>

#include "foundation/vxlerror.h"

namespace vxl {

namespace {

// A positive value asks zlib for its own header and checksum; a negative one would mean raw
// deflate data.
constexpr int WindowBits = 15;
constexpr int MemoryLevel = 8;
constexpr uInt ChunkSize = 32768;

// zlib's reason with a capital first letter ("incorrect data check" becomes
// "Incorrect data check"); a fixed text where zlib gives none.
std::string ZlibReason(const z_stream& Z, int Result) {
  std::string Msg;
  if (Result == Z_NEED_DICT) {
    Msg = "Missing dictionary";
  } else if (Z.msg != nullptr) {
    Msg = Z.msg;
  } else if (Result == Z_MEM_ERROR) {
    Msg = "Insufficient memory";
  } else if (Result == Z_DATA_ERROR) {
    Msg = "Data error";
  } else {
    Msg = "Stream error";
  }
  if (!Msg.empty()) Msg[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(Msg[0])));
  return Msg;
}

}  // namespace

struct TVXLCompressionManager::TState {
  z_stream Deflater{};
  z_stream Inflater{};
  bool DeflaterReady = false;
  bool InflaterReady = false;
  int DeflaterLevel = VXLDefaultCompressionLevel;
  Bytef Chunk[ChunkSize];

  ~TState() {
    // If the constructor throws between the two inits, only the deflater is ended.
    if (DeflaterReady) deflateEnd(&Deflater);
    if (InflaterReady) inflateEnd(&Inflater);
  }
};

TVXLCompressionManager::TVXLCompressionManager() : State_(std::make_unique<TState>()) {
  TState& S = *State_;
  if (deflateInit2(&S.Deflater, Level_, Z_DEFLATED, WindowBits, MemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::bad_alloc();
  S.DeflaterReady = true;
  S.DeflaterLevel = Level_;
  if (inflateInit2(&S.Inflater, WindowBits) != Z_OK) throw std::bad_alloc();
  S.InflaterReady = true;
}

TVXLCompressionManager::~TVXLCompressionManager() = default;

void TVXLCompressionManager::RaiseCompressError(const std::string& Msg) {
  RaiseVXLError(1200, "An error occurred while compressing data (%s)", {Msg});
}

void TVXLCompressionManager::RaiseUncompressError(const std::string& Msg) {
  RaiseVXLError(1201, "An error occurred while uncompressing data (%s)", {Msg});
}

void TVXLCompressionManager::SetLevel(int32_t Level) {
  if (Level < 0 || Level > 9) {
    RaiseCompressError("Invalid compression level");
    return;
  }
  Level_ = Level;
}

void TVXLCompressionManager::Compress(TVXLMemoryStream& Source, TVXLMemoryStream& Dest) {
  TState& S = *State_;
  z_stream& Z = S.Deflater;
  int Result = deflateReset(&Z);
  if (Result == Z_OK && S.DeflaterLevel != Level_) {
    // Nothing is pending right after the reset, so the change takes no data.
    Result = deflateParams(&Z, Level_, Z_DEFAULT_STRATEGY);
    // Recorded only on success, so a failed change is tried again by the next call.
    if (Result == Z_OK) S.DeflaterLevel = Level_;
  }
  if (Result != Z_OK) {
    RaiseCompressError(ZlibReason(Z, Result));
    return;
  }

  const int32_t Start = static_cast<int32_t>(Source.GetPosition());
  const int32_t Count = Source.GetRemaining();
  Z.next_in = Count > 0 ? Source.GetBuffer().data() + Start : nullptr;
  Z.avail_in = static_cast<uInt>(Count);
  do {
    Z.next_out = S.Chunk;
    Z.avail_out = ChunkSize;
    // All input is given at once, hence Z_FINISH from the first call. Z_OK then means the chunk is
    // full and more output waits; an empty Source still yields a complete stream.
    Result = deflate(&Z, Z_FINISH);
    if (Result != Z_OK && Result != Z_STREAM_END && Result != Z_BUF_ERROR) {
      Source.SetPosition(Start + (Count - static_cast<int32_t>(Z.avail_in)));
      RaiseCompressError(ZlibReason(Z, Result));
      return;
    }
    const uInt Produced = ChunkSize - Z.avail_out;
    if (Produced > 0) Dest.WriteRaw(S.Chunk, static_cast<int32_t>(Produced));
  } while (Result != Z_STREAM_END);
  Source.SetPosition(Source.GetSize());
}

void TVXLCompressionManager::Uncompress(TVXLMemoryStream& Source, TVXLMemoryStream& Dest, int32_t MaxCount) {
  Uncompress(Source, Dest, MaxCount, 0, nullptr);
}

void TVXLCompressionManager::Uncompress(TVXLMemoryStream& Source, TVXLMemoryStream& Dest, int32_t MaxCount,
                                        int32_t HeadCount, const TExpandedBound& Bound) {
  TState& S = *State_;
  const int64_t DestStart = Dest.GetPosition();
  // An empty Bound counts as already asked.
  bool Asked = !Bound;
  z_stream& Z = S.Inflater;
  int Result = inflateReset(&Z);
  if (Result != Z_OK) {
    RaiseUncompressError(ZlibReason(Z, Result));
    return;
  }

  const int32_t Start = static_cast<int32_t>(Source.GetPosition());
  const int32_t Count = Source.GetRemaining();
  // The most Dest can take from its position on, unless the caller expects less.
  int64_t Limit = int64_t{TVXLMemoryStream::MaxSize} - Dest.GetPosition();
  if (MaxCount >= 0 && MaxCount < Limit) Limit = MaxCount;
  int64_t Written = 0;

  Z.next_in = Count > 0 ? Source.GetBuffer().data() + Start : nullptr;
  Z.avail_in = static_cast<uInt>(Count);
  // Start 10, Count 100 and 30 bytes unread give 80.
  auto Consumed = [&] { return Start + (Count - static_cast<int32_t>(Z.avail_in)); };
  for (;;) {
    Z.next_out = S.Chunk;
    Z.avail_out = ChunkSize;
    Result = inflate(&Z, Z_NO_FLUSH);
    const uInt Produced = ChunkSize - Z.avail_out;
    if (Produced > 0) {
      // Checked before the write: with Limit 40000 the first full chunk is written, and a second,
      // which would make 65536, raises instead.
      if (Written + Produced > Limit) {
        Source.SetPosition(Consumed());
        RaiseUncompressError("Expanded data exceeds the expected size");
        return;
      }
      Dest.WriteRaw(S.Chunk, static_cast<int32_t>(Produced));
      Written += Produced;
      if (!Asked && Written >= HeadCount) {
        Asked = true;
        // Dest grows while it is written, so the pointer is fetched afresh and offset to where
        // this stream's output began.
        const int64_t Told = Bound(Dest.GetBuffer().data() + DestStart, HeadCount);
        if (Told >= 0 && Told < Limit) Limit = Told;
        // The chunk that completed the head may already hold more than Bound allows: with
        // HeadCount 8, a full first chunk and a bound of 1000, Written is 32768 and this raises.
        if (Written > Limit) {
          Source.SetPosition(Consumed());
          RaiseUncompressError("Expanded data exceeds the expected size");
          return;
        }
      }
    }
    if (Result == Z_STREAM_END) break;
    // Z_BUF_ERROR only means no progress was possible; the check below decides whether the input
    // ran out. Z_NEED_DICT ends here as an error.
    if (Result != Z_OK && Result != Z_BUF_ERROR) {
      Source.SetPosition(Consumed());
      RaiseUncompressError(ZlibReason(Z, Result));
      return;
    }
    // All input taken, room left for output, and still no end of stream:
    // the stream was cut short.
    if (Z.avail_in == 0 && Z.avail_out != 0) {
      Source.SetPosition(Consumed());
      RaiseUncompressError("Unexpected end of compressed data");
      return;
    }
  }
  // avail_in now counts the bytes after the checksum, which stay unread for the next call.
  Source.SetPosition(Consumed());
}

}  // namespace vxl
