#include "local/storage/vxlrowrun.h"

#include <algorithm>

#include "foundation/vxlfilemgr.h"
#include "foundation/vxlmemstream.h"
#include "local/storage/vxlrowset.h"

namespace vxl {

TVXLRowRunReader::TVXLRowRunReader(TVXLRowsetManager& Manager) : Manager_(Manager) {}

bool TVXLRowRunReader::Usable() const {
  // A deferred file writes an ejected block in place without a flush: the
  // bytes read here could not tell.
  return Manager_.GetFile() != nullptr && !Manager_.Encrypted && Manager_.GetWriteMode() != wmDeferred &&
         Manager_.GetBlockSize() > 0;
}

bool TVXLRowRunReader::Cached(int32_t RowNo) const {
  // With no change waiting, every cached row holds what the file holds:
  // nothing needs the cache's copy, and no row costs a cache probe.
  return Manager_.GetDirtyCount() > 0 && Manager_.PeekCached(RowNo) != nullptr;
}

void TVXLRowRunReader::Clear() {
  Spans_.clear();
  Used_ = 0;
  Held_ = false;
}

void TVXLRowRunReader::Stamp() {
  ChangeCounter_ = Manager_.ChangeCounter;
  NextBlock_ = Manager_.NextBlock;
  SpillBatches_ = Manager_.GetSpillBatches();
  Epoch_ = Manager_.GetContentEpoch();
  Held_ = true;
}

bool TVXLRowRunReader::Valid() const {
  return Held_ && ChangeCounter_ == Manager_.ChangeCounter && NextBlock_ == Manager_.NextBlock &&
         SpillBatches_ == Manager_.GetSpillBatches() && Epoch_ == Manager_.GetContentEpoch() &&
         Manager_.GetWriteMode() != wmDeferred;
}

void TVXLRowRunReader::ReadSpan(int32_t First, int32_t Count) {
  const size_t At = Used_;
  // The buffer keeps its size from one batch to the next: only bytes it
  // never held are cleared before the read fills them.
  const int32_t Got = Manager_.ReadBlocks(First, Count, Bytes_, At);
  if (Got > 0) ++Reads_;
  // Blocks past the file's end live in the cache only.
  Used_ = At + static_cast<size_t>(std::max(Got, 0)) * static_cast<size_t>(Manager_.GetBlockSize());
  if (Got > 0) Spans_.push_back({First, Got, At});
}

void TVXLRowRunReader::ReadRun(int32_t First, int32_t Count) {
  Spans_.clear();
  Used_ = 0;
  ReadSpan(First, Count);
  Stamp();
}

void TVXLRowRunReader::ReadRows(const std::vector<int32_t>& RowNos) {
  Spans_.clear();
  Used_ = 0;
  const int32_t Size = Manager_.GetBlockSize();
  // Room for what the reads can hold up front (the rows' stretch, at most
  // the bound): spans appended one by one would grow the buffer by
  // doubling, past the bound when the block size does not divide it.
  if (RowNos.empty() || Size <= 0) return Stamp();
  const size_t Stretch = static_cast<size_t>(RowNos.back() - RowNos.front() + 1) * static_cast<size_t>(Size);
  const size_t Room = std::max(static_cast<size_t>(Size), std::min(Stretch, static_cast<size_t>(MaxHeldBytes)));
  if (Bytes_.capacity() > std::max(Room, static_cast<size_t>(MaxHeldBytes))) TVXLBytes().swap(Bytes_);
  Bytes_.reserve(Room);
  const int32_t MaxGap = std::max(0, MaxGapBytes / Size);
  const int32_t MaxRows = std::max(1, MaxReadBytes / Size);
  size_t I = 0;
  while (I < RowNos.size()) {
    if (Cached(RowNos[I])) {
      ++I;
      continue;
    }
    const int32_t First = RowNos[I];
    int32_t Last = First;
    for (++I; I < RowNos.size(); ++I) {
      const int32_t R = RowNos[I];
      if (Cached(R)) continue;
      if (R - Last - 1 > MaxGap || R - First + 1 > MaxRows) break;
      Last = R;
    }
    // The rows past the bound are read by the next batch: scattered rows
    // with their gaps read along would hold many times their own bytes.
    if (!Spans_.empty() && Used_ + static_cast<size_t>(Last - First + 1) * static_cast<size_t>(Size) >
                               static_cast<size_t>(MaxHeldBytes))
      break;
    ReadSpan(First, Last - First + 1);
  }
  Stamp();
}

const uint8_t* TVXLRowRunReader::Find(int32_t RowNo) const {
  // Spans ascend by their first row.
  auto It = std::upper_bound(Spans_.begin(), Spans_.end(), RowNo,
                             [](int32_t R, const TSpan& S) { return R < S.First; });
  if (It == Spans_.begin()) return nullptr;
  const TSpan& S = *(It - 1);
  if (RowNo >= S.First + S.Count) return nullptr;
  return Bytes_.data() + S.At + static_cast<size_t>(RowNo - S.First) * static_cast<size_t>(Manager_.GetBlockSize());
}

// ---- TVXLRowsInOrder ----

TVXLRowsInOrder::TVXLRowsInOrder(TVXLRowsetManager& Manager)
    : Manager_(Manager), Reader_(Manager), Row_(Manager.NewRow()), Usable_(Reader_.Usable()) {}

TVXLRowsInOrder::~TVXLRowsInOrder() { Release(); }

const TVXLRowsetRow* TVXLRowsInOrder::Get(int32_t RowNo) {
  Release();
  if (Usable_ && !Reader_.Cached(RowNo)) {
    const uint8_t* Bytes = Reader_.Valid() ? Reader_.Find(RowNo) : nullptr;
    if (!Bytes) {
      Reader_.ReadRun(RowNo, std::max(1, TVXLRowRunReader::MaxReadBytes / Manager_.GetBlockSize()));
      Bytes = Reader_.Find(RowNo);
    }
    if (Bytes) {
      std::copy(Bytes, Bytes + Manager_.GetBlockSize(), Row_->GetBytes());
      Row_->SetBlockNumber(RowNo);
      Row_->ReadHeader();
      return Row_.get();
    }
  }
  Cached_ = Manager_.ReadRow(RowNo, true, rdForward);
  return Cached_;
}

void TVXLRowsInOrder::Release() {
  if (Cached_) Manager_.ReleaseRow(Cached_);
  Cached_ = nullptr;
}

}  // namespace vxl
