// The local cursor's sparse walks read ahead in batches: the rows a walk
// will want next (the set bits of its filter bitmap, the entries of its key
// range) read past the row cache in as few reads as their positions allow.
//
// A batch stands for the table only while the cursor's walk holds the read
// lock (no other writer), the table's change count is the one the batch
// was read under and the row file has not been written since
// (TVXLRowRunReader::Valid); a row the cache holds while changes wait to be
// written is always taken from the cache, which may hold a newer version
// than the file.
#include <algorithm>

#include "local/storage/vxlindexedcursor.h"
#include "local/storage/vxllocalcursor.h"
#include "local/storage/vxlrowrun.h"

namespace vxl {

bool TVXLCursorRowsetNavigator::TakeBatched(int32_t RowNo) {
  if (!Batch_ || !CurrentRow || !Cursor.InWalk() || BatchChangeCount_ != Cursor.Manager.GetChangeCount() || !Batch_->Valid())
    return false;
  const uint8_t* Bytes = Batch_->Find(RowNo);
  if (!Bytes || CurrentRow->GetSize() != Manager.GetBlockSize()) return false;
  CurrentRow->PlaceRead(RowNo, Bytes);
  Bof = Eof = false;
  return true;
}

void TVXLCursorRowsetNavigator::LoadBatch(const std::vector<int32_t>& RowNos) {
  if (!Batch_) Batch_ = std::make_unique<TVXLRowRunReader>(Manager);
  Batch_->Clear();
  if (!Batch_->Usable() || !Cursor.InWalk()) return;
  BatchChangeCount_ = Cursor.Manager.GetChangeCount();
  Batch_->ReadRows(RowNos);
}

int32_t TVXLCursorRowsetNavigator::NextBatchSize() {
  BatchSize_ = BatchSize_ < FirstBatchRows ? FirstBatchRows : std::min(BatchSize_ * 2, MaxBatchRows);
  return BatchSize_;
}

bool TVXLCursorRowsetNavigator::StepBatched(int32_t N, bool Forward) {
  // Only a row changed in the cache and not yet written must come from the
  // cache; clean cached rows are read along in the batch like any other.
  if (!Forward || !Cursor.InWalk() || (Manager.GetDirtyCount() > 0 && Manager.PeekCached(N))) return false;
  if (TakeBatched(N)) return true;
  // A walk that starts over (First) starts with a small batch again.
  const int32_t At = CurrentRow ? GetRowNo() : 0;
  if (At < 1 || At >= N) RestartBatches();
  const int32_t Size = NextBatchSize();
  BatchRows_.clear();
  if (Cursor.RowSetListed()) {
    const std::vector<int32_t>& L = Cursor.ListedRows();
    for (auto It = std::lower_bound(L.begin(), L.end(), N);
         It != L.end() && static_cast<int32_t>(BatchRows_.size()) < Size; ++It)
      BatchRows_.push_back(*It);
  } else {
    const TVXLBitmap& B = Cursor.Bitmap();
    for (int32_t R = N; static_cast<int32_t>(BatchRows_.size()) < Size;) {
      BatchRows_.push_back(R);
      if (!B.FindNext(R)) break;
    }
  }
  // One row alone gains nothing over the cache's own read.
  if (BatchRows_.size() < 2) return false;
  LoadBatch(BatchRows_);
  return TakeBatched(N);
}

bool TVXLCursorRowsetNavigator::TakeListedAhead(const int32_t* List, size_t Count, size_t At) {
  const int32_t RowNo = List[At];
  // A short list (a key's rows) reads through the cache, which keeps the
  // rows looked up again and again; a cached row is taken from there.
  if (Count < static_cast<size_t>(FirstBatchRows) || !Cursor.InWalk() || RowNo < 1 || Manager.PeekCached(RowNo))
    return false;
  // A list walked from its start starts with a small batch.
  if (At == 0) RestartBatches();
  if (TakeBatched(RowNo)) return true;
  const size_t Size = std::min(Count - At, static_cast<size_t>(NextBatchSize()));
  BatchRows_.assign(List + At, List + At + Size);
  if (!std::is_sorted(BatchRows_.begin(), BatchRows_.end())) std::sort(BatchRows_.begin(), BatchRows_.end());
  BatchRows_.erase(std::unique(BatchRows_.begin(), BatchRows_.end()), BatchRows_.end());
  if (BatchRows_.size() < 2) return false;
  LoadBatch(BatchRows_);
  return TakeBatched(RowNo);
}

bool TVXLCursorRowsetNavigator::ReadPastFullCache(int32_t N, bool& Restart) {
  Restart = false;
  // A deferred file writes ejected blocks in place without a flush; a
  // cached row may be newer than the file (a spilled one is read from the
  // spill store by the read itself).
  if (!Manager.GetFile() || Manager.GetWriteMode() == wmDeferred || CurrentRow->GetSize() != Manager.GetBlockSize() ||
      Manager.GetBufferCount() < Manager.GetBufferCapacity() || Manager.PeekCached(N))
    return false;
  if (Manager.ReadPastCache(N, 1, Single_, Restart) < 1) return false;
  CurrentRow->PlaceRead(N, Single_.data());
  Bof = Eof = false;
  return true;
}

// ---- The indexed cursor's key ranges ----

bool TVXLIndexedLocalCursor::LoadRangeBatch() {
  TVXLIndexNavigator& Nav = IndexNavigator();
  TVXLIndexKey* Current = Nav.GetCurrentKey();
  if (!Current) return false;
  if (!BatchWalk_ || BatchWalkIndex_ != ActiveIndex_) {
    BatchWalk_ = std::make_unique<TVXLIndexNavigator>(*Manager.GetIndexManager(), ActiveIndex_);
    BatchWalkIndex_ = ActiveIndex_;
  }
  TVXLIndexNavigator& Walk = *BatchWalk_;
  Walk.ClearRange();
  Walk.SetRange(*RangeStart_, *RangeEnd_);
  // From the cursor's own entry (its row id tells duplicates apart).
  TVXLIndexKeyValues Search(Nav.GetIndex());
  Search.Assign(*Current);
  Search.SetRowID(Nav.GetRowID());
  bool Restart = false;
  Walk.FindKey(IndexFindNearest, &Search, Restart);
  if (Restart) return false;
  std::vector<int32_t> Rows;
  const int32_t Size = Navigator().NextBatchSize();
  Rows.reserve(static_cast<size_t>(Size));
  while (static_cast<int32_t>(Rows.size()) < Size && Walk.HasCurrent() && !Walk.GetEof() && Walk.IsRowAccepted()) {
    Rows.push_back(Walk.GetRowNo());
    if (!Walk.Next(Restart) || Restart) break;
  }
  if (Restart || Rows.size() < 2) return false;
  std::sort(Rows.begin(), Rows.end());
  Rows.erase(std::unique(Rows.begin(), Rows.end()), Rows.end());
  Navigator().LoadBatch(Rows);
  return true;
}

void TVXLIndexedLocalCursor::FollowIndexForward() {
  TVXLIndexNavigator& Nav = IndexNavigator();
  const int32_t RowNo = Nav.HasCurrent() ? Nav.GetRowNo() : 0;
  if (RowNo > 0 && !Nav.GetEof() && InWalk() && IsRangeActive() && !Manager.GetRowsetManager()->PeekCached(RowNo)) {
    TVXLCursorRowsetNavigator& Rows = Navigator();
    bool Taken = Rows.TakeBatched(RowNo);
    if (!Taken && LoadRangeBatch()) Taken = Rows.TakeBatched(RowNo);
    // A row the filters reject is left to the general way, which skips it.
    if (Taken && Rows.GetCurrentRow().GetStatus() == rsLive && RowNumberInFilters(RowNo)) {
      Rows.SetFlags(false, false);
      return;
    }
  }
  FollowIndex();
}

}  // namespace vxl
