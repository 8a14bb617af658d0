#include "remote/vxlserverstore.h"

#include <algorithm>

namespace vxl {

int32_t ReadStoreFileIntoReply(TVXLStoreManager& Store, TVXLMemoryStream& Reply, int32_t Count) {
  int32_t Total = 0;
  while (Total < Count) {
    const int32_t Piece = std::min(Count - Total, VXLStoreReadPiece);
    const int32_t N = Store.ReadFile(Reply, Piece);
    if (N <= 0) break;
    Total += N;
    // A short piece is the end of the file.
    if (N < Piece) break;
  }
  return Total;
}

}  // namespace vxl
