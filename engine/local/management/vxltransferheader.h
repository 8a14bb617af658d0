// The header that backup and update files start with: an Int32 length,
// then the lead every such header shares (signature digest, description,
// database name and path, time, user name, compression), then the fields of
// the kind of file (its table entries). Numbers are little-endian; a text is
// an Int32 length and its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/vxlmemstream.h"

namespace vxl {

class TVXLDatabaseContainer;
class TVXLUser;

// Reads the fields of a header held in memory; any field that runs past the
// header's end clears Ok and reads as 0 or empty, allocating nothing beyond
// the header. The bytes stay the caller's and must outlive the reader.
class TVXLHeaderReader {
 public:
  explicit TVXLHeaderReader(const TVXLBytes& Bytes) : B_(Bytes) {}
  bool Ok = true;
  // The next N bytes, or nullptr when fewer are left.
  const uint8_t* Raw(size_t N);
  // The next N-byte number; a 4-byte one is signed.
  int64_t Int(size_t N);
  int32_t Int32() { return static_cast<int32_t>(Int(4)); }
  int64_t Int64() { return Int(8); }
  bool Boolean() { return Int(1) != 0; }
  std::string String();
  size_t Remaining() const { return Ok ? B_.size() - At_ : 0; }

 private:
  const TVXLBytes& B_;
  size_t At_ = 0;
};

// A file name as given, without the blanks and control characters around it.
std::string TrimmedFileName(const std::string& Name);

// Starts H afresh with the lead: Digest, Description, the database's name
// and path (no path for the system database), Time, the user's name (empty
// without one) and Compression.
void WriteHeaderLead(TVXLMemoryStream& H, const TVXLBytes& Digest, const std::string& Description,
                     const TVXLDatabaseContainer& Database, int64_t Time, const TVXLUser* User, int32_t Compression);

// Writes Header with its length at the start of File; false when a write
// falls short.
bool WriteHeaderAt0(TVXLStream& File, TVXLMemoryStream& Header);

// Reads the header at the start of File (FileSize bytes long) into Header:
// false when its length is smaller than a digest, runs past the file's end
// or its bytes cannot all be read.
bool ReadHeaderAt0(TVXLStream& File, int64_t FileSize, TVXLBytes& Header);

// Reads the lead through H: false when its signature is not Digest. The
// lead's other fields are passed over but for the compression, which
// Compression receives (H.Ok tells whether it could be read).
bool ReadHeaderLead(TVXLHeaderReader& H, const TVXLBytes& Digest, int32_t& Compression);

}  // namespace vxl
