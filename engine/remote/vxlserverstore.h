// Store-file work of the server that is more than a call: the read into a
// reply frame.
#pragma once

#include <cstdint>

#include "foundation/vxlmemstream.h"
#include "model/vxlstoremgr.h"

namespace vxl {

// The bytes of one read go into a reply this many at a time.
inline constexpr int32_t VXLStoreReadPiece = 16384;

// Appends up to Count bytes of the file Store is reading to Reply at its
// position, a piece at a time, so that Reply grows by the bytes read and
// never by what was asked; answers how many (0 at the end of the file or
// for Count 0 or less).
int32_t ReadStoreFileIntoReply(TVXLStoreManager& Store, TVXLMemoryStream& Reply, int32_t Count);

}  // namespace vxl
