#include "local/storage/vxlindexedcursor.h"

#include <algorithm>
#include <cstring>

#include "foundation/vxlerror.h"

namespace vxl {

TVXLIndexedLocalCursor::TVXLIndexedLocalCursor(TVXLTableManager& AManager, const std::string& Name, bool ReadOnly,
                                               bool Exclusive, TVXLCursorDescription Shape)
    : TVXLLocalCursor(AManager, Name, ReadOnly, Exclusive, Shape), KeyRow_(AManager.NewRowBuffer()) {
  Navigators_.resize(static_cast<size_t>(Manager.GetIndexManager()->GetIndexCount()));
  RangeFilter_ = static_cast<TVXLRangeFilter*>(&AppendFilter(std::make_unique<TVXLRangeFilter>(*this)));
  SequenceRangeFilter_ =
      static_cast<TVXLSequenceRangeFilter*>(&AppendFilter(std::make_unique<TVXLSequenceRangeFilter>(*this)));
  int32_t Primary = 0;
  for (int32_t I = 0; I < Indexes().Count(); ++I)
    if (Indexes().GetItem(I)->IndexType() == itPrimaryKey) {
      Primary = I;
      break;
    }
  TVXLCursor::SetActiveIndex(Primary);
  ActiveIndex_ = Primary;
  RangeStart_ = std::make_unique<TVXLContainedCursorKeyValues>(*this);
  RangeEnd_ = std::make_unique<TVXLContainedCursorKeyValues>(*this);
}

TVXLIndexedLocalCursor::~TVXLIndexedLocalCursor() {
  // The table is still open here (the base class closes it): the next
  // cursor of the file takes these navigators instead of making its own.
  if (TVXLIndexManager* Indexes = Manager.GetIndexManager())
    for (std::unique_ptr<TVXLIndexNavigator>& Nav : Navigators_) Indexes->GiveBackNavigator(std::move(Nav));
}

TVXLIndexNavigator& TVXLIndexedLocalCursor::NavigatorFor(int32_t IndexNo) const {
  std::unique_ptr<TVXLIndexNavigator>& Nav = Navigators_.at(static_cast<size_t>(IndexNo));
  if (!Nav) Nav = Manager.GetIndexManager()->TakeNavigator(IndexNo);
  return *Nav;
}

TVXLCursorRow& TVXLIndexedLocalCursor::CreateWorkRow() {
  WorkRow_ = CreateRow();
  return *WorkRow_;
}

// ---- Keys ----

TVXLKeyValues& TVXLIndexedLocalCursor::BuildIndexKey(TVXLValues& Values, int32_t IndexNo) {
  if (IndexNo < 0) IndexNo = ActiveIndex_;
  KeyRow_->Assign(Values);
  const TVXLIndexType Type = Indexes().GetItem(IndexNo)->IndexType();
  const bool WithRowID = Type == itNormal || Type == itForeignKey || Type == itUnique;
  Manager.BuildIndexKey(*KeyRow_, IndexNo, WithRowID);
  return Manager.GetIndexKeyValues(IndexNo);
}

bool TVXLIndexedLocalCursor::IndexRowAccepted() {
  TVXLIndexNavigator& Nav = IndexNavigator();
  return Nav.HasCurrent() && Nav.IsRowAccepted() && RowNumberInFilters(Nav.GetRowNo());
}

void TVXLIndexedLocalCursor::SkipRejectedRows(int32_t Direction, bool& Restart) {
  Restart = false;
  TVXLIndexNavigator& Nav = IndexNavigator();
  if (!Nav.HasCurrent() || IndexRowAccepted()) return;
  // Direction 2 looks backward first, the others forward first. When the
  // first way finds no accepted entry, the move ran into an end of what
  // the cursor shows: the nearest accepted entry the other way is where it
  // stands, with the flag of that end set (never a hidden entry, which the
  // physical navigator could not follow).
  const bool BackFirst = Direction == 2;
  for (int32_t Pass = 0; Pass < 2; ++Pass) {
    const bool Back = (Pass == 0) == BackFirst;
    while (!IndexRowAccepted())
      if (!(Back ? Nav.Prior(Restart) : Nav.Next(Restart)) || Restart) break;
    if (Restart) return;
    if (!IndexRowAccepted()) continue;
    if (Pass == 1) {
      if (Direction == 1) Nav.SetEof(true);
      if (Direction == 2) Nav.SetBof(true);
      if (Direction == 0) Nav.SetEof(false);
    }
    return;
  }
  Nav.Reset();
  Nav.SetBof(true);
  Nav.SetEof(true);
}

void TVXLIndexedLocalCursor::RestorePosition(int32_t RowNo) {
  GotoRowNumber(RowNo);
  Resync();
}

TVXLIndexedLocalCursor::TMoveRestarts::~TMoveRestarts() noexcept(false) {
  if (Locked_) C_.Manager.EndRead(Taken_);
}

void TVXLIndexedLocalCursor::TMoveRestarts::Count() {
  ++Rounds_;
  int32_t Most = MostMoveRestarts.load(std::memory_order_relaxed);
  while (Rounds_ > Most && !MostMoveRestarts.compare_exchange_weak(Most, Rounds_, std::memory_order_relaxed)) {
  }
  if (Rounds_ > MaxMoveRestarts)
    RaiseVXLError(600, "File manager error (%s)",
                  {"The index of the table " + C_.Manager.BaseTable.GetName() + " kept changing during a move"});
  if (!Locked_) {
    // Without the read lock another session may commit between any two
    // page reads; under it nothing changes once the lock's own refresh is
    // seen, so the next round's seek holds.
    Locked_ = true;
    Taken_ = C_.Manager.BeginRead(true);
    C_.CheckTableChanged();
  }
}

int32_t TVXLIndexedLocalCursor::ReseekEntry(bool& Restart) {
  Restart = false;
  TVXLIndexNavigator& Nav = IndexNavigator();
  TVXLIndexKey* Current = Nav.GetCurrentKey();
  if (!Current) return -1;
  if (!ReseekKey_ || ReseekIndex_ != ActiveIndex_) {
    ReseekKey_ = std::make_unique<TVXLContainedIndexKeyValues>(Nav.GetIndex());
    ReseekIndex_ = ActiveIndex_;
  }
  // Copied before the seek replaces the leaf the key lies in.
  ReseekKey_->Assign(*Current);
  const int32_t RowID = Nav.GetRowID();
  ReseekKey_->SetRowID(RowID);
  EntryReseeks.fetch_add(1, std::memory_order_relaxed);
  const int32_t R = Nav.FindKey(IndexFindNearest, ReseekKey_.get(), Restart);
  if (Restart || !Nav.HasCurrent()) return -1;
  if (R < 0) return -1;
  // Equal key columns with another row id: a later entry of the same key.
  return R == 0 && Nav.GetRowID() == RowID ? 0 : 1;
}

bool TVXLIndexedLocalCursor::StepAfterReseek(int32_t Found, int32_t Direction, bool Shown) {
  if (Direction == 1) return Shown ? Found <= 0 : Found < 0;
  return Shown ? Found >= 0 : Found > 0;
}

int32_t TVXLIndexedLocalCursor::SeekKey(TVXLKeyValues& Key, bool CaseInsensitive, int32_t PartialLength) {
  TMoveRestarts Restarts(*this);
  for (;;) {
    bool Restart = false;
    const int32_t R = IndexNavigator().FindKey(IndexFindKey, &Key, Restart, CaseInsensitive, PartialLength);
    if (!Restart) return R;
    CheckTableChanged();
    Restarts.Count();
  }
}

int32_t TVXLIndexedLocalCursor::SeekValues(TVXLIndexNavigator& Nav, TVXLValues& Values, bool CaseInsensitive,
                                           int32_t PartialLength) {
  TMoveRestarts Restarts(*this);
  for (;;) {
    bool Restart = false;
    const int32_t R = Nav.Find(IndexFindKey, &Values, Restart, CaseInsensitive, PartialLength);
    if (!Restart) return Nav.HasCurrent() ? R : 1;
    CheckTableChanged();
    Restarts.Count();
  }
}

bool TVXLIndexedLocalCursor::CurrentKeyEquals(TVXLIndexNavigator& Nav, TVXLValues& Values, bool CaseInsensitive,
                                              int32_t PartialLength) {
  TVXLIndexKey* Key = Nav.GetCurrentKey();
  if (!Key) return false;
  // Over the searched values only (the key may have more columns).
  return Key->Compare(Values, PartialLength, CaseInsensitive) == 0;
}

// ---- Active index and ranges ----

void TVXLIndexedLocalCursor::SetActiveIndex(int32_t Index) {
  KeyPositioned_ = false;
  Logged(200, [&] {
    if (Index != ActiveIndex_ && Index >= 0 && Index < static_cast<int32_t>(Navigators_.size())) {
      TVXLTableManager::TReadScope Read(Manager);
      CheckTableChanged();
      // A navigator not made yet has no range to clear.
      if (Navigators_[static_cast<size_t>(ActiveIndex_)]) IndexNavigator().ClearRange();
      // Held bounds are keys of the index left.
      WalkHeld_ = false;
      KeyFilter_ = nullptr;
      WalkStart_.reset();
      WalkEnd_.reset();
      TVXLCursor::SetActiveIndex(Index);
      ActiveIndex_ = Index;
      RangeStart_ = std::make_unique<TVXLContainedCursorKeyValues>(*this);
      RangeEnd_ = std::make_unique<TVXLContainedCursorKeyValues>(*this);
      Resync();
    }
    SkipFilteredRows(0);
  });
}

// Held bounds without a range of the user's inside them are the range.
TVXLValues* TVXLIndexedLocalCursor::GetRangeStart() {
  if (!IsRangeActive()) return nullptr;
  if (WalkHeld_ && !RangeFilter_->Active && !SequenceRangeFilter_->Active) return WalkStart_.get();
  return RangeStart_.get();
}
TVXLValues* TVXLIndexedLocalCursor::GetRangeEnd() {
  if (!IsRangeActive()) return nullptr;
  if (WalkHeld_ && !RangeFilter_->Active && !SequenceRangeFilter_->Active) return WalkEnd_.get();
  return RangeEnd_.get();
}

bool TVXLIndexedLocalCursor::RowInRange(TVXLCursorRow& Row) {
  if (!IsRangeActive()) return true;
  TVXLKeyValues& Key = BuildIndexKey(Row.RowValues(), -1);
  const int32_t RowID = Key.GetRowID();
  Key.SetRowID(0);
  bool In = IndexNavigator().RangeCompare(&Key) == 0;
  // The navigator keeps the held bounds: a range of the user's within them
  // is the range filter's own.
  if (In && WalkHeld_ && (RangeFilter_->Active || SequenceRangeFilter_->Active)) {
    TVXLIndexNavigator& Walk = RangeWalk();
    Walk.ClearRange();
    Walk.SetRange(*RangeStart_, *RangeEnd_);
    In = Walk.RangeCompare(&Key) == 0;
  }
  Key.SetRowID(RowID);
  return In;
}

TVXLIndexNavigator& TVXLIndexedLocalCursor::RangeWalk() {
  if (!RangeWalk_ || RangeWalkIndex_ != ActiveIndex_) {
    RangeWalk_ = std::make_unique<TVXLIndexNavigator>(*Manager.GetIndexManager(), ActiveIndex_);
    RangeWalkIndex_ = ActiveIndex_;
  }
  return *RangeWalk_;
}

void TVXLIndexedLocalCursor::RestoreWalkRange() {
  TVXLIndexNavigator& Nav = IndexNavigator();
  Nav.ClearRange();
  if (WalkHeld_) Nav.SetRange(*WalkStart_, *WalkEnd_);
}

void TVXLIndexedLocalCursor::MarkKeyRange(TVXLBitmap& Bitmap) {
  Bitmap.ClearAll();
  if (!IsRangeActive()) {
    Bitmap.SetAll();
    TVXLLocalCursor::MarkKeyRange(Bitmap);
    return;
  }
  TVXLIndexNavigator& Walk = RangeWalk();
  Walk.ClearRange();
  Walk.SetRange(*RangeStart_, *RangeEnd_);
  TMoveRestarts Restarts(*this);
  for (;;) {
    Bitmap.ClearAll();
    bool Restart = false;
    Walk.Find(IndexFindNearest, RangeStart_.get(), Restart);
    while (!Restart && Walk.HasCurrent() && !Walk.GetEof() && Walk.IsRowAccepted()) {
      Bitmap.SetBit(Walk.GetRowNo());
      if (!Walk.Next(Restart)) break;
    }
    if (!Restart) return;
    CheckTableChanged();
    Restarts.Count();
  }
}

void TVXLIndexedLocalCursor::MarkSequenceRange(TVXLBitmap& Bitmap) {
  if (!WalkHeld_) return MarkSequenceKeys(Bitmap);
  // The positions count over the whole index; the moves stay within the
  // held bounds, the filter narrowing them to the positions.
  try {
    MarkSequenceKeys(Bitmap);
  } catch (...) {
    RestoreWalkRange();
    throw;
  }
  RestoreWalkRange();
}

void TVXLIndexedLocalCursor::MarkSequenceKeys(TVXLBitmap& Bitmap) {
  KeyPositioned_ = false;
  TVXLIndexNavigator& Nav = IndexNavigator();
  TMoveRestarts Restarts(*this);
  for (;;) {
    Bitmap.ClearAll();
    Nav.ClearRange();
    bool Restart = false;
    Nav.GoToSequenceNo(SequenceRangeStart, Restart);
    if (Restart) {
      CheckTableChanged();
      Restarts.Count();
      continue;
    }
    if (!Nav.HasCurrent()) return;
    TVXLIndexKey* First = Nav.GetCurrentKey();
    RangeStart_->Assign(*First);
    RangeStart_->RowID = 0;
    for (int32_t Seq = SequenceRangeStart; Seq <= SequenceRangeEnd && !Nav.GetEof(); ++Seq) {
      Bitmap.SetBit(Nav.GetRowNo());
      if (Seq < SequenceRangeEnd && !Nav.Next(Restart)) break;
    }
    if (Restart) {
      CheckTableChanged();
      Restarts.Count();
      continue;
    }
    if (Nav.HasCurrent()) {
      RangeEnd_->Assign(*Nav.GetCurrentKey());
      RangeEnd_->RowID = 0;
      Nav.SetRange(*RangeStart_, *RangeEnd_);
    }
    return;
  }
}

void TVXLIndexedLocalCursor::SetRange(TVXLValues& StartKey, TVXLValues& EndKey) {
  KeyPositioned_ = false;
  Logged(220, [&] {
    RangeStart_->Assign(StartKey);
    RangeStart_->RowID = 0;
    RangeEnd_->Assign(EndKey);
    RangeEnd_->RowID = 0;
    IndexNavigator().ClearRange();
    IndexNavigator().SetRange(*RangeStart_, *RangeEnd_);
    // Held bounds stay the moves' bounds; the range filter narrows them.
    if (WalkHeld_) RestoreWalkRange();
    ActivateFilter(RangeFilter_);
  });
}

void TVXLIndexedLocalCursor::SetWalkRange(TVXLValues& StartKey, TVXLValues& EndKey) {
  KeyPositioned_ = false;
  Logged(220, [&] {
    if (!WalkStart_) {
      WalkStart_ = std::make_unique<TVXLContainedCursorKeyValues>(*this);
      WalkEnd_ = std::make_unique<TVXLContainedCursorKeyValues>(*this);
    }
    WalkStart_->Assign(StartKey);
    WalkStart_->RowID = 0;
    WalkEnd_->Assign(EndKey);
    WalkEnd_->RowID = 0;
    RangeStart_->Assign(StartKey);
    RangeStart_->RowID = 0;
    RangeEnd_->Assign(EndKey);
    RangeEnd_->RowID = 0;
    WalkHeld_ = true;
    RestoreWalkRange();
  });
}

void TVXLIndexedLocalCursor::ClearWalkRange() {
  KeyPositioned_ = false;
  if (!WalkHeld_) return;
  WalkHeld_ = false;
  RestoreWalkRange();
  if (RangeFilter_->Active) IndexNavigator().SetRange(*RangeStart_, *RangeEnd_);
}

void TVXLIndexedLocalCursor::CancelRange() {
  KeyPositioned_ = false;
  Logged(221, [&] {
    RestoreWalkRange();
    DeactivateFilter(RangeFilter_);
  });
}

void TVXLIndexedLocalCursor::SetSequenceRange(int32_t StartSeqNo, int32_t EndSeqNo) {
  KeyPositioned_ = false;
  Logged(226, [&] {
    SequenceRangeStart = StartSeqNo;
    SequenceRangeEnd = EndSeqNo;
    ActivateFilter(SequenceRangeFilter_);
  });
}

void TVXLIndexedLocalCursor::CancelSequenceRange() {
  KeyPositioned_ = false;
  Logged(227, [&] {
    RestoreWalkRange();
    DeactivateFilter(SequenceRangeFilter_);
  });
}

bool TVXLIndexedLocalCursor::ListFilterRows(TVXLExprFilter& Only, std::vector<int32_t>& Rows) {
  KeyPositioned_ = false;
  if (&Only != KeyFilter_ || !WalkHeld_ || RangeFilter_->Active || SequenceRangeFilter_->Active) return false;
  // The walk range is the key's entries: its first is the key's one row.
  TVXLIndexNavigator& Nav = IndexNavigator();
  bool Restart = false;
  const bool At = Nav.First(Restart);
  if (Restart) {
    // The filter's own listing, after the caller has seen the change.
    Nav.Reset();
    return false;
  }
  Rows.clear();
  if (At && Nav.HasCurrent() && Nav.IsRowAccepted() && Nav.GetRowNo() >= 1) Rows.push_back(Nav.GetRowNo());
  KeyPositioned_ = true;
  KeyRowRead_ = false;
  KeyPositionCount_ = Manager.GetChangeCount();
  KeyPositionStamp_ = Manager.GetIndexManager()->GetChangeStamp();
  return true;
}

bool TVXLIndexedLocalCursor::KeyPositionHeld() {
  return KeyPositioned_ && KeyFilter_ && ListedFilter() == KeyFilter_ && WalkHeld_ &&
         Manager.GetChangeCount() == KeyPositionCount_ &&
         Manager.GetIndexManager()->GetChangeStamp() == KeyPositionStamp_;
}

// ---- Moves ----

void TVXLIndexedLocalCursor::Resync() {
  TVXLIndexNavigator& Nav = IndexNavigator();
  TMoveRestarts Restarts(*this);
  for (;;) {
    bool Restart = false;
    const int32_t RowNo = Navigator().GetRowNo();
    bool Live = false;
    if (RowNo > 0) {
      bool R = false;
      Live = Navigator().GoToRowNo(RowNo, R) && !R && Navigator().GetCurrentRow().GetStatus() == rsLive;
      Restart = R;
    }
    if (!Restart && Live) {
      const TVXLRowsetRow& Block = Navigator().GetCurrentRow();
      KeyRow_->CommitModified(true);
      TVXLBytes& B = KeyRow_->RowStream().GetBuffer();
      std::memcpy(B.data(), Block.GetBytes(), std::min(B.size(), static_cast<size_t>(Block.GetSize())));
      KeyRow_->ComputeColumns();
    }
    if (!Restart) {
      if (Live) {
        KeyPositioned_ = false;
        const TVXLIndexType Type = Indexes().GetItem(ActiveIndex_)->IndexType();
        Manager.BuildIndexKey(*KeyRow_, ActiveIndex_, Type == itNormal || Type == itForeignKey || Type == itUnique);
        Nav.FindKey(IndexFindKey, &Manager.GetIndexKeyValues(ActiveIndex_), Restart);
      } else if (RowNo < 1 && KeyPositionHeld()) {
        // The key filter's listing has just placed the index navigator:
        // the row follows it, and the first move starts there.
      } else if (RowNo < 1) {
        // No row (an emptied table, a cursor before its first move): an
        // index position left from before would be stale and restart
        // every later move.
        Nav.Reset();
        Nav.SetBof(true);
        Nav.SetEof(true);
      } else {
        // The row is gone (deleted, moved, or beyond the end of a file
        // switched or generated anew): the order goes on from the entry
        // the index navigator stood on, sought in a fresh copy of the
        // index. Its leaf copy may be older than the index, and a step
        // from it would only ask for the restart again.
        KeyPositioned_ = false;
        ReseekEntry(Restart);
      }
      if (!Restart) SkipRejectedRows(0, Restart);
    }
    if (!Restart) break;
    CheckTableChanged();
    Restarts.Count();
  }
  FollowIndex();
  KeyRowRead_ = KeyPositionHeld();
}

void TVXLIndexedLocalCursor::Unposition() {
  TVXLLocalCursor::Unposition();
  KeyPositioned_ = false;
  KeyRowRead_ = false;
  TVXLIndexNavigator& Nav = IndexNavigator();
  Nav.Reset();
  Nav.SetBof(true);
  Nav.SetEof(true);
}

void TVXLIndexedLocalCursor::First() {
  Logged(210, [&] {
    {
      TVXLTableManager::TReadScope Read(Manager);
      CheckTableChanged();
      // The key filter's listing placed the index navigator on the key's
      // entry (or on none), and the Resync after it passed over a rejected
      // entry and read the row.
      bool Placed = KeyPositionHeld();
      const bool Settled = Placed && KeyRowRead_;
      TMoveRestarts Restarts(*this);
      for (;;) {
        bool Restart = false;
        if (!Placed) IndexNavigator().First(Restart);
        KeyPositioned_ = false;
        if (!Restart && !Settled) SkipRejectedRows(1, Restart);
        if (!Restart) break;
        Placed = false;
        CheckTableChanged();
        Restarts.Count();
      }
      // The first row through the cache: a walk that stops at one row (a
      // point look-up) reads no batch.
      Navigator().RestartBatches();
      if (!Settled) FollowIndex();
      KeyRowRead_ = false;
    }
    SkipFilteredRows(1);
  });
}

void TVXLIndexedLocalCursor::Last() {
  KeyPositioned_ = false;
  Logged(211, [&] {
    {
      TVXLTableManager::TReadScope Read(Manager);
      CheckTableChanged();
      TMoveRestarts Restarts(*this);
      for (;;) {
        bool Restart = false;
        IndexNavigator().Last(Restart);
        if (!Restart) SkipRejectedRows(2, Restart);
        if (!Restart) break;
        CheckTableChanged();
        Restarts.Count();
      }
      FollowIndex();
    }
    SkipFilteredRows(2);
  });
}

void TVXLIndexedLocalCursor::NextRow() {
  KeyPositioned_ = false;
  Logged(212, [&] { StepRow(1); });
}

void TVXLIndexedLocalCursor::PriorRow() {
  KeyPositioned_ = false;
  Logged(213, [&] { StepRow(2); });
}

void TVXLIndexedLocalCursor::StepRow(int32_t Direction) {
  const bool Forward = Direction == 1;
  TVXLTableManager::TReadScope Read(Manager);
  TVXLIndexNavigator& Nav = IndexNavigator();
  TMoveRestarts Restarts(*this);
  // The navigator still has to step off the entry it stands on.
  bool Step = true;
  // The entry the navigator stands on, sought again, and the step after it.
  const auto Reseek = [&](bool Shown) {
    for (;;) {
      bool Restart = false;
      const int32_t Found = ReseekEntry(Restart);
      if (!Restart) {
        Step = StepAfterReseek(Found, Direction, Shown);
        return;
      }
      CheckTableChanged();
      Restarts.Count();
    }
  };
  if (CheckTableChanged()) {
    // Another session committed since the last move. The walk goes on
    // from the entry it showed last, never from the row under the
    // physical navigator: that row may have moved or gone, and its number
    // may now hold another row of another key.
    if (Nav.HasCurrent())
      Reseek(true);
    else
      Resync();
  }
  for (;;) {
    bool Restart = false;
    if (Step) {
      if (Forward)
        Nav.Next(Restart);
      else
        Nav.Prior(Restart);
    }
    if (!Restart) SkipRejectedRows(Direction, Restart);
    // The entry sought again after a restart was shown or passed over.
    bool Shown = true;
    if (!Restart) {
      if (Forward)
        FollowIndexForward();
      else
        FollowIndex();
      // Reading the row can meet another session's commit: the entry then
      // stands for the index as it was, its row number perhaps for
      // another row now. Sought again it is still to be shown.
      if (!Nav.HasCurrent() || Nav.CopyFresh()) break;
      Shown = false;
    }
    CheckTableChanged();
    Restarts.Count();
    Reseek(Shown);
  }
}

void TVXLIndexedLocalCursor::SetRowNo(int32_t RowNo) {
  KeyPositioned_ = false;
  Logged(215, [&] {
    {
      TVXLTableManager::TReadScope Read(Manager);
      CheckTableChanged();
      GotoRowNumber(RowNo);
      Resync();
    }
    SkipFilteredRows(0);
  });
}

bool TVXLIndexedLocalCursor::SetToBookmark(TVXLValues& Bookmark) {
  KeyPositioned_ = false;
  return Logged(217, [&] {
    bool Found = false;
    {
      TVXLTableManager::TReadScope Read(Manager);
      CheckTableChanged();
      Found = SeekValues(IndexNavigator(), Bookmark, false, 0) == 0 && IndexRowAccepted();
      FollowIndex();
      Found = Found && Visible();
    }
    SkipFilteredRows(0);
    return Found;
  });
}

void TVXLIndexedLocalCursor::SetToSequenceNo(int32_t SeqNo) {
  KeyPositioned_ = false;
  Logged(214, [&] {
    {
      TVXLTableManager::TReadScope Read(Manager);
      CheckTableChanged();
      TMoveRestarts Restarts(*this);
      for (;;) {
        bool Restart = false;
        IndexNavigator().GoToSequenceNo(SeqNo, Restart);
        if (!Restart) SkipRejectedRows(0, Restart);
        if (!Restart) break;
        CheckTableChanged();
        Restarts.Count();
      }
      FollowIndex();
    }
    SkipFilteredRows(0);
  });
}

void TVXLIndexedLocalCursor::SetToRowValues(TVXLValues& Values) {
  KeyPositioned_ = false;
  Logged(216, [&] {
    {
      TVXLTableManager::TReadScope Read(Manager);
      TVXLKeyValues& Key = BuildIndexKey(Values, -1);
      CheckTableChanged();
      SeekKey(Key, false, 0);
      FollowIndex();
    }
    SkipFilteredRows(0);
  });
}

bool TVXLIndexedLocalCursor::Locate(TVXLMappedCursorColumns& Columns, TVXLValues& Values, int32_t PartialLength,
                                    bool CaseInsensitive) {
  KeyPositioned_ = false;
  TVXLIndex* Index = FindIndexForColumns(Columns, CaseInsensitive);
  if (!Index) {
    // The physical scan moves the physical navigator only: the index
    // order follows it to the row found, or both go back.
    const int32_t Start = Navigator().GetRowNo();
    bool Found = TVXLLocalCursor::Locate(Columns, Values, PartialLength, CaseInsensitive);
    Logged(218, [&] {
      {
        TVXLTableManager::TReadScope Read(Manager);
        CheckTableChanged();
        if (Found) {
          Resync();
          Found = Visible();
        }
        if (!Found) RestorePosition(Start);
      }
      SkipFilteredRows(0);
    });
    return Found;
  }
  return Logged(218, [&] {
    const int32_t IndexNo = Index->Index();
    TVXLIndexNavigator& Nav = NavigatorFor(IndexNo);
    bool Found = false;
    {
      TVXLTableManager::TReadScope Read(Manager);
      CheckTableChanged();
      const int32_t Start = Navigator().GetRowNo();
      TMoveRestarts Restarts(*this);
      for (;;) {
        Found = SeekValues(Nav, Values, CaseInsensitive, PartialLength) == 0;
        bool Restart = false;
        bool Shown = false;
        while (Found && !Restart) {
          GotoRowNumber(Nav.GetRowNo());
          Shown = Navigator().GetRowNo() == Nav.GetRowNo() && RowNumberInFilters(Nav.GetRowNo());
          if (Shown) break;
          if (!Nav.Next(Restart) || Restart) break;
          if (!CurrentKeyEquals(Nav, Values, CaseInsensitive, PartialLength)) break;
        }
        Found = Found && Shown;
        if (!Restart) break;
        CheckTableChanged();
        Restarts.Count();
      }
      if (Found) {
        Resync();
        Found = Visible();
      }
      if (!Found) RestorePosition(Start);
    }
    SkipFilteredRows(0);
    return Found;
  });
}

bool TVXLIndexedLocalCursor::FindKey(TVXLValues& Key, bool Nearest, bool CaseInsensitive) {
  KeyPositioned_ = false;
  return Logged(219, [&] {
    int32_t PartialLength = 0;
    if (Nearest && Key.GetCount() > 0) {
      TVXLIndex* Index = Indexes().GetItem(ActiveIndex_);
      const int32_t Last = Key.GetCount() - 1;
      if (Last < Index->Columns().Count()) {
        TVXLColumn* C = Index->Columns().GetItem(Last)->GetColumn();
        TVXLValue* V = Key.GetValue(Last);
        if (C && C->DataType() == DataTypeCharacter && !V->GetIsNull())
          PartialLength = static_cast<int32_t>(V->GetAsString().size());
      }
    }
    bool Visible2 = false;
    {
      TVXLTableManager::TReadScope Read(Manager);
      CheckTableChanged();
      TVXLIndexNavigator& Nav = IndexNavigator();
      const int32_t Start = Navigator().GetRowNo();
      TMoveRestarts Restarts(*this);
      for (;;) {
        const bool Found = SeekValues(Nav, Key, CaseInsensitive, PartialLength) == 0;
        bool Restart = false;
        Visible2 = false;
        // An exact search within a key range may land on the range's own
        // entries: only an entry of the key itself is found.
        const auto Accepted = [&] {
          return Visible() && IndexRowAccepted() &&
                 (Nearest || CurrentKeyEquals(Nav, Key, CaseInsensitive, PartialLength));
        };
        if (Found || (Nearest && Nav.HasCurrent())) {
          FollowIndex();
          Visible2 = Accepted();
          while (!Visible2 && !Nav.GetEof() && !Restart) {
            if (!Nearest && !CurrentKeyEquals(Nav, Key, CaseInsensitive, PartialLength)) break;
            if (!Nav.Next(Restart) || Restart) break;
            if (!Nearest && !CurrentKeyEquals(Nav, Key, CaseInsensitive, PartialLength)) break;
            FollowIndex();
            Visible2 = Accepted();
          }
        }
        if (!Restart) break;
        CheckTableChanged();
        Restarts.Count();
      }
      // A search that finds nothing leaves the cursor where it was.
      if (!Visible2) RestorePosition(Start);
    }
    SkipFilteredRows(0);
    return Visible2;
  });
}

void TVXLIndexedLocalCursor::GotoKeyPosition(TVXLValues& Key, bool Forward, bool Backward) {
  KeyPositioned_ = false;
  if (KeyPositionDone) return;
  {
    TVXLTableManager::TReadScope Read(Manager);
    CheckTableChanged();
    TVXLIndexNavigator& Nav = IndexNavigator();
    // Among duplicates of the key only the row id tells the rows apart: a
    // position that carries one goes to that very entry (or, when its row
    // is gone, the next one), not back to the key's first row.
    TVXLIndexKeyValues Search(Nav.GetIndex());
    Search.Assign(Key);
    const bool ByRowID = Search.GetRowID() != 0 && !Nav.GetIndex().PrimaryKey &&
                         Key.GetCount() >= Nav.GetIndex().ColumnCount() && Nav.RangeCompare(&Search) == 0;
    TMoveRestarts Restarts(*this);
    for (;;) {
      bool Restart = false;
      if (ByRowID) {
        Nav.FindKey(IndexFindNearest, &Search, Restart);
        if (Restart) {
          CheckTableChanged();
          Restarts.Count();
          continue;
        }
      } else {
        SeekValues(Nav, Key, false, 0);
      }
      Nav.UpdateBounds(Forward, Backward, Restart);
      if (!Restart && Forward && Backward) {
        // The Eof check steps forward and back, which clears the Bof just
        // decided: decide Bof again and keep the Eof found.
        const bool AtEof = Nav.GetEof();
        Nav.UpdateBounds(true, false, Restart);
        Nav.SetEof(AtEof);
      }
      if (!Restart) break;
      CheckTableChanged();
      Restarts.Count();
    }
    FollowIndex();
  }
  KeyPositionDone = true;
}

}  // namespace vxl
