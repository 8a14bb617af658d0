/*
 * Builds and parses the header at the start of backup and update files. For writing,
 * WriteHeaderLead restarts a memory stream with the shared fields, the caller may append its own,
 * and WriteHeaderAt0 stores the length and the bytes. For reading, ReadHeaderAt0 loads the bytes,
 * and ReadHeaderLead checks the signature and leaves the reader at the first field after the lead.
 * A failed read stays recorded in Ok, so a caller can read several fields and test once.
 */
#include "local/management/vxltransferheader.h"

#include <algorithm>

#include "foundation/vxldigest.h"
#include "model/vxldatabase.h"
#include "model/vxluser.h"

namespace vxl {

const uint8_t* TVXLHeaderReader::Raw(size_t N) {
  // At_ never passes the size, so the subtraction cannot wrap, whereas At_ + N could for a huge N.
  // After one failure even a shorter read fails.
  if (!Ok || B_.size() - At_ < N) {
    Ok = false;
    return nullptr;
  }
  const uint8_t* P = B_.data() + At_;
  At_ += N;
  return P;
}

int64_t TVXLHeaderReader::Int(size_t N) {
  const uint8_t* P = Raw(N);
  if (!P) return 0;
  uint64_t V = 0;
  for (size_t I = N; I > 0; --I) V = (V << 8) | P[I - 1];
  // Four bytes FF give -1 through the Int32 cast, while a single byte FF stays 255.
  return N == 4 ? static_cast<int32_t>(static_cast<uint32_t>(V)) : static_cast<int64_t>(V);
}

std::string TVXLHeaderReader::String() {
  const int32_t N = Int32();
  if (N < 0) {
    Ok = false;
    return {};
  }
  const uint8_t* P = Raw(static_cast<size_t>(N));
  return P ? std::string(reinterpret_cast<const char*>(P), static_cast<size_t>(N)) : std::string();
}

std::string TrimmedFileName(const std::string& Name) {
  size_t B = 0, E = Name.size();
  while (B < E && static_cast<unsigned char>(Name[B]) <= ' ') ++B;
  while (E > B && static_cast<unsigned char>(Name[E - 1]) <= ' ') --E;
  return Name.substr(B, E - B);
}

void WriteHeaderLead(TVXLMemoryStream& H, const TVXLBytes& Digest, const std::string& Description,
                     const TVXLDatabaseContainer& Database, int64_t Time, const TVXLUser* User, int32_t Compression) {
  H.SetSize(0);
  H.SetPosition(0);
  H.WriteRaw(Digest.data(), static_cast<int32_t>(Digest.size()));
  H.WriteString(Description);
  H.WriteString(Database.Name());
  H.WriteString(Database.System() ? std::string() : Database.Path());
  H.WriteInt64(Time);
  H.WriteString(User ? User->GetName() : std::string());
  H.WriteInt32(Compression);
}

bool WriteHeaderAt0(TVXLStream& File, TVXLMemoryStream& Header) {
  const int32_t Length = static_cast<int32_t>(Header.GetSize());
  File.Seek(0, SeekFromStart);
  return File.WriteLongInt(Length) == 4 && File.WriteRaw(Header.GetBuffer().data(), Length) == Length;
}

bool ReadHeaderAt0(TVXLStream& File, int64_t FileSize, TVXLBytes& Header) {
  File.Seek(0, SeekFromStart);
  int32_t Length = 0;
  // The length is checked before the resize, so a damaged one cannot cause a huge allocation. The
  // 4 bytes subtracted are the length field itself.
  if (File.ReadLongInt(Length) != 4 || Length < TVXLDigest::DigestSize || static_cast<int64_t>(Length) > FileSize - 4)
    return false;
  Header.resize(static_cast<size_t>(Length));
  return File.ReadRaw(Header.data(), Length) == Length;
}

bool ReadHeaderLead(TVXLHeaderReader& H, const TVXLBytes& Digest, int32_t& Compression) {
  const uint8_t* Signature = H.Raw(TVXLDigest::DigestSize);
  if (!Signature || !std::equal(Digest.begin(), Digest.end(), Signature)) return false;
  H.String();  // description
  H.String();  // database name
  H.String();  // database path
  H.Int64();   // time
  H.String();  // user name
  Compression = H.Int32();
  return true;
}

}  // namespace vxl
