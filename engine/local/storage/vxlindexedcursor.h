// The local cursor in the order of an active index: key search, bookmarks,
// key ranges and sequence ranges.
//
// Two positions are kept in step: the active index's navigator gives the
// order, and the inherited physical navigator reads the row under the
// current key and applies the filter bitmaps. Every move works on the index
// navigator, skipping keys outside the key range and rows whose bits are
// clear in the cursor's row set; the physical navigator then follows to the
// same row number. A row is visible exactly when both stand on it.
//
// The key range and the sequence range are also filters (the first two of
// the cursor's list), so the row set, the row count and the physical
// navigator agree with the index navigator's range.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "local/storage/vxllocalcursor.h"

namespace vxl {

class TVXLIndexedLocalCursor : public TVXLLocalCursor {
 public:
  // Opens on the primary-key index.
  TVXLIndexedLocalCursor(TVXLTableManager& AManager, const std::string& Name, bool ReadOnly, bool Exclusive,
                         TVXLCursorDescription Shape = cdOwn);
  ~TVXLIndexedLocalCursor() override;

  int32_t SequenceRangeStart = 0;
  int32_t SequenceRangeEnd = 0;
  bool KeyPositionDone = true;

  TVXLRangeFilter& RangeFilter() const { return *RangeFilter_; }
  TVXLSequenceRangeFilter& SequenceRangeFilter() const { return *SequenceRangeFilter_; }
  TVXLIndexNavigator& IndexNavigator() const { return NavigatorFor(ActiveIndex_); }

  // A move whose position can no longer be trusted (its row gone, the index
  // navigator's leaf copy stale, the table's files switched) seeks again
  // from the index entry it last stood on, from a fresh copy of the leaf,
  // and goes on strictly after it. Each such round of a move is counted:
  // from the second on the move holds the table's read lock (no commit
  // lands between its seek and its step), and a move that would need more
  // than MaxMoveRestarts rounds fails with error 600 instead of spinning.
  static constexpr int32_t MaxMoveRestarts = 16;
  // Process-wide counts for tests: the fresh seeks from an entry, and the
  // most restart rounds one move has taken.
  static inline std::atomic<int64_t> EntryReseeks{0};
  static inline std::atomic<int32_t> MostMoveRestarts{0};

  // The index's key of Values (one value per table column) in its key
  // buffer; IndexNo -1: the active index.
  TVXLKeyValues& BuildIndexKey(TVXLValues& Values, int32_t IndexNo);
  // A row of the cursor kept for the server's cursor requests: made by
  // CreateWorkRow (each call replaces the one before), owned, freed with the
  // cursor; nil until then.
  TVXLCursorRow* WorkRow() const { return WorkRow_.get(); }
  TVXLCursorRow& CreateWorkRow();
  // Bounds the moves to the active index's keys from StartKey to EndKey
  // without the key range's filter: for a caller whose own active filter
  // rejects every row outside those keys (a query's condition on the key).
  // The row set and the row count stay the filters'; the moves never walk
  // the index beyond the keys, and no filter bitmap is built for the range.
  // The bounds hold until the next call or a change of the active index: a
  // key or sequence range of SetRange / SetSequenceRange narrows what the
  // cursor shows within them (its filter), and cancelling it goes back to
  // them, never to the whole index.
  void SetWalkRange(TVXLValues& StartKey, TVXLValues& EndKey);
  // Lets go of the held bounds: the moves walk the whole index again (or
  // the key range of SetRange while it is set).
  void ClearWalkRange();
  bool HoldsWalkRange() const { return WalkHeld_; }
  // Filter, one of this cursor's, accepts exactly the rows whose key equals
  // the held walk range's one key, the active index being the primary key
  // (a query's "key = ?"; its caller has checked that the range's key is
  // the value exactly). While it is the only active filter its row is
  // listed by a seek of the cursor's own index navigator, and the first
  // move after the listing starts from there instead of seeking again.
  // Nil: none. Holds until the next call or a change of the active index.
  void SetKeyFilter(TVXLExprFilter* Filter) {
    KeyFilter_ = Filter;
    KeyPositioned_ = false;
  }
  // Positions on Key and fixes Bof / Eof as a fresh position of the server's
  // cursor requests; only once after the flag was cleared.
  void GotoKeyPosition(TVXLValues& Key, bool Forward, bool Backward);

  // ---- Overrides ----
  int32_t GetActiveIndex() override { return ActiveIndex_; }
  void SetActiveIndex(int32_t Index) override;
  bool IsRangeActive() override { return IndexNavigator().GetRangeActive(); }
  TVXLValues* GetRangeStart() override;
  TVXLValues* GetRangeEnd() override;
  bool RowInRange(TVXLCursorRow& Row) override;
  bool GetBof() override { return IndexNavigator().GetBof(); }
  bool GetEof() override { return IndexNavigator().GetEof(); }
  int32_t GetRowNo() override { return IndexNavigator().GetRowNo(); }
  int32_t GetSkipCount(int32_t Direction, int32_t MaxCount) override {
    return IndexNavigator().GetSkipCount(Direction, MaxCount);
  }
  void Resync() override;
  // Both navigators on no row, at Bof and Eof, as before a first move.
  void Unposition() override;
  void First() override;
  void Last() override;
  void NextRow() override;
  void PriorRow() override;
  void SetRowNo(int32_t RowNo) override;
  bool SetToBookmark(TVXLValues& Bookmark) override;
  void SetToSequenceNo(int32_t SeqNo) override;
  void SetToRowValues(TVXLValues& Values) override;
  bool Locate(TVXLMappedCursorColumns& Columns, TVXLValues& Values, int32_t PartialLength,
              bool CaseInsensitive) override;
  bool FindKey(TVXLValues& Key, bool Nearest, bool CaseInsensitive) override;
  void SetRange(TVXLValues& StartKey, TVXLValues& EndKey) override;
  void CancelRange() override;
  void SetSequenceRange(int32_t StartSeqNo, int32_t EndSeqNo) override;
  void CancelSequenceRange() override;
  void MarkKeyRange(TVXLBitmap& Bitmap) override;
  void MarkSequenceRange(TVXLBitmap& Bitmap) override;

 protected:
  bool ListFilterRows(TVXLExprFilter& Only, std::vector<int32_t>& Rows) override;

 private:
  // The index navigator stands where the key filter's listing left it (the
  // first entry of the held key) and nothing has moved it since: First
  // starts there.
  bool KeyPositionHeld();
  // The index navigator's current entry is in the range and the row set.
  bool IndexRowAccepted();
  // From a rejected entry on in Direction (0: forward, then back).
  void SkipRejectedRows(int32_t Direction, bool& Restart);
  // The restart rounds of one move (see MaxMoveRestarts); the read lock it
  // took is the move's until it ends.
  class TMoveRestarts {
   public:
    explicit TMoveRestarts(TVXLIndexedLocalCursor& C) : C_(C) {}
    ~TMoveRestarts() noexcept(false);
    TMoveRestarts(const TMoveRestarts&) = delete;
    TMoveRestarts& operator=(const TMoveRestarts&) = delete;
    // One more round: after CheckTableChanged, before the move seeks again.
    void Count();

   private:
    TVXLIndexedLocalCursor& C_;
    int32_t Rounds_ = 0;
    bool Locked_ = false;
    bool Taken_ = false;
  };
  // Seeks the index navigator's current entry (its key and row id) again,
  // from a fresh copy of its leaf: the nearest entry at or after it. The
  // answer compares the entry reached with the one sought: 0 the same
  // entry, 1 a later one, -1 none at or after it (the navigator stands on
  // an earlier entry, or on none when the index is empty). Without a
  // current entry nothing is sought (-1).
  int32_t ReseekEntry(bool& Restart);
  // Where a step of Direction (1 forward, 2 back) goes on after a ReseekEntry
  // that answered Found: True when the navigator must still step to stand
  // strictly beyond the entry sought (Shown: that entry was already shown;
  // else it is still to be shown and may be stood on).
  static bool StepAfterReseek(int32_t Found, int32_t Direction, bool Shown);
  // NextRow (1) and PriorRow (2).
  void StepRow(int32_t Direction);
  // Both navigators back to physical row RowNo (0: no row), after a search
  // that found nothing.
  void RestorePosition(int32_t RowNo);
  // The physical navigator to the index navigator's row.
  void FollowIndex() { TVXLLocalCursor::Resync(); }
  // The same for a step forward inside a walk over a key range: the rows
  // of the next entries of the range are read ahead in a batch.
  void FollowIndexForward();
  // Loads the batch from the current entry on; False when nothing could be
  // read (a Restart: the moves find out).
  bool LoadRangeBatch();
  bool Visible() { return Navigator().GetRowNo() == IndexNavigator().GetRowNo() && IndexNavigator().GetRowNo() > 0; }
  // Exact seek of Key on the active index, repeated on restart.
  int32_t SeekKey(TVXLKeyValues& Key, bool CaseInsensitive, int32_t PartialLength);
  int32_t SeekValues(TVXLIndexNavigator& Nav, TVXLValues& Values, bool CaseInsensitive, int32_t PartialLength);
  // The current key of Nav compares equal to Values.
  bool CurrentKeyEquals(TVXLIndexNavigator& Nav, TVXLValues& Values, bool CaseInsensitive, int32_t PartialLength);
  // The active index's navigator bounded to the held walk range again, or
  // unbounded when none is held.
  void RestoreWalkRange();
  // The navigator of the key range's filter builds, made for the active
  // index when needed.
  TVXLIndexNavigator& RangeWalk();
  // The sequence range's rows and its first and last keys, the navigator
  // bounded to them (when there are any).
  void MarkSequenceKeys(TVXLBitmap& Bitmap);

  // The navigator of index IndexNo, made on first use: a cursor opened for
  // one query execution moves on one index at most.
  TVXLIndexNavigator& NavigatorFor(int32_t IndexNo) const;

  int32_t ActiveIndex_ = -1;
  mutable std::vector<std::unique_ptr<TVXLIndexNavigator>> Navigators_;
  std::unique_ptr<TVXLTableRow> KeyRow_;
  std::unique_ptr<TVXLCursorRow> WorkRow_;
  std::unique_ptr<TVXLContainedCursorKeyValues> RangeStart_, RangeEnd_;
  // The bounds of SetWalkRange while they hold.
  std::unique_ptr<TVXLContainedCursorKeyValues> WalkStart_, WalkEnd_;
  bool WalkHeld_ = false;
  // The navigator of the key range's filter builds, kept for the index it
  // was made for.
  std::unique_ptr<TVXLIndexNavigator> RangeWalk_;
  int32_t RangeWalkIndex_ = -1;
  // The navigator that walks ahead of the cursor to collect a batch's
  // rows, kept for the index it was made for.
  std::unique_ptr<TVXLIndexNavigator> BatchWalk_;
  int32_t BatchWalkIndex_ = -1;
  // The key ReseekEntry seeks, kept for the index it was made for.
  std::unique_ptr<TVXLContainedIndexKeyValues> ReseekKey_;
  int32_t ReseekIndex_ = -1;
  TVXLRangeFilter* RangeFilter_ = nullptr;
  TVXLSequenceRangeFilter* SequenceRangeFilter_ = nullptr;
  TVXLExprFilter* KeyFilter_ = nullptr;
  // Set by the key filter's listing; cleared by every other move of the
  // index navigator. Valid while the table's change count and the index
  // file's change stamp are those of the listing.
  bool KeyPositioned_ = false;
  int32_t KeyPositionCount_ = 0;
  uint64_t KeyPositionStamp_ = 0;
  // The physical navigator has read the listed row since the listing.
  bool KeyRowRead_ = false;
};

}  // namespace vxl
