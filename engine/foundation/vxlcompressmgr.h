// The engine's one entry to data compression: zlib streams (RFC 1950 framing
// around deflate data, with the Adler-32 checksum) from one memory stream into
// another.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/vxlmemstream.h"

namespace vxl {

inline constexpr int32_t VXLDefaultCompressionLevel = 6;

// Compresses and expands at a level of 0 (stored) .. 9 (smallest), 6 after
// construction, with a window of 2^15 bytes, memory level 8 and the default
// strategy. The working state is made once and reused; one operation at a
// time, on one thread at a time. The compressed form carries no length: the
// formats that hold compressed data store the lengths they need.
//
// Errors: EVXLException 1200 "An error occurred while compressing data (%s)"
// and 1201 "An error occurred while uncompressing data (%s)", raised through
// the virtual raisers so that a subclass can word or wrap them. After an
// error Dest keeps what was written and Source stands wherever the failure
// was noticed: the caller discards both.
class TVXLCompressionManager {
 public:
  TVXLCompressionManager();
  TVXLCompressionManager(const TVXLCompressionManager&) = delete;
  TVXLCompressionManager& operator=(const TVXLCompressionManager&) = delete;
  virtual ~TVXLCompressionManager();

  int32_t Level() const { return Level_; }
  // 0 .. 9; any other value raises 1200 "Invalid compression level" and
  // keeps the level.
  void SetLevel(int32_t Level);

  // Writes the bytes of Source from its position to its end as one complete
  // zlib stream into Dest at Dest's position (Dest grows, its position
  // advances). Source ends at its end. Source and Dest are distinct streams.
  void Compress(TVXLMemoryStream& Source, TVXLMemoryStream& Dest);

  // Reads one zlib stream from Source's position and writes the expanded
  // bytes into Dest at Dest's position; Source then stands just after the
  // stream's checksum, so streams written one after the other read back in
  // order. Raises 1201 when the data is malformed, when Source ends before
  // the stream does, or when the expanded bytes would exceed MaxCount
  // (a negative MaxCount: what Dest can hold from its position). Source and
  // Dest are distinct streams.
  void Uncompress(TVXLMemoryStream& Source, TVXLMemoryStream& Dest, int32_t MaxCount = -1);
  // The same; once the first HeadCount expanded bytes are there, Bound is
  // asked with them for the most the whole may expand to (negative: no
  // other bound than MaxCount), so that a body that tells its own size is
  // held to it while it expands. A stream that ends before HeadCount bytes
  // is not asked about.
  using TExpandedBound = std::function<int64_t(const uint8_t* Head, int32_t Count)>;
  void Uncompress(TVXLMemoryStream& Source, TVXLMemoryStream& Dest, int32_t MaxCount, int32_t HeadCount,
                  const TExpandedBound& Bound);

 protected:
  // Raise 1200 / 1201 with Msg as the reason. An override must raise too.
  virtual void RaiseCompressError(const std::string& Msg);
  virtual void RaiseUncompressError(const std::string& Msg);

 private:
  struct TState;
  int32_t Level_ = VXLDefaultCompressionLevel;
  std::unique_ptr<TState> State_;
};

}  // namespace vxl
