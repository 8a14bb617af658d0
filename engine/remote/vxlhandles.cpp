/*
 * Maps client handles to objects and keeps beside that map a tally per session and kind, which
 * CountOf reads without a walk. Add, Remove and RemoveObject adjust the tally through Counted in
 * the same locked step as the map, so the two agree.
 */
#include "remote/vxlhandles.h"

#include <limits>

#include "foundation/vxlerror.h"

namespace vxl {

int32_t TVXLHandleTable::Add(TVXLSignedObject* Object, TVXLHandleKind Kind, const void* Session) {
  std::lock_guard<std::mutex> L(Lock_);
  // Tested before anything changes: 2147483647 itself is still given out, and the next call raises
  // here instead of overflowing the counter.
  if (LastHandle_ == std::numeric_limits<int32_t>::max())
    RaiseVXLError(1103, "An invalid or unknown request was sent to the server");
  const int32_t Handle = ++LastHandle_;
  Entries_.emplace(Handle, TEntry{Object, Kind, Session});
  Counted(Session, Kind, 1);
  return Handle;
}

TVXLSignedObject* TVXLHandleTable::Find(int32_t Handle, TVXLHandleKind Kind, const void* Session) const {
  std::lock_guard<std::mutex> L(Lock_);
  auto It = Entries_.find(Handle);
  if (It == Entries_.end() || It->second.Kind != Kind || It->second.Session != Session) return nullptr;
  return It->second.Object;
}

bool TVXLHandleTable::Remove(int32_t Handle) {
  std::lock_guard<std::mutex> L(Lock_);
  auto It = Entries_.find(Handle);
  if (It == Entries_.end()) return false;
  // Reads the entry's session and kind, so it has to come before the erase destroys them.
  Counted(It->second.Session, It->second.Kind, -1);
  Entries_.erase(It);
  return true;
}

int32_t TVXLHandleTable::RemoveObject(const TVXLSignedObject* Object) {
  std::lock_guard<std::mutex> L(Lock_);
  int32_t Removed = 0;
  for (auto It = Entries_.begin(); It != Entries_.end();) {
    if (It->second.Object == Object) {
      Counted(It->second.Session, It->second.Kind, -1);
      It = Entries_.erase(It);
      ++Removed;
    } else {
      ++It;
    }
  }
  return Removed;
}

int32_t TVXLHandleTable::RemoveSession(const void* Session) {
  std::lock_guard<std::mutex> L(Lock_);
  int32_t Removed = 0;
  for (auto It = Entries_.begin(); It != Entries_.end();) {
    if (It->second.Session == Session) {
      It = Entries_.erase(It);
      ++Removed;
    } else {
      ++It;
    }
  }
  // The session's tally goes as a whole, so the loop above needs no Counted call per entry.
  Counts_.erase(Session);
  return Removed;
}

// The caller already holds Lock_, which is not recursive, so taking it here would deadlock. The
// kind indexes the array directly (hkFilter is slot 7), and a session whose slots are all back at
// zero loses its row.
void TVXLHandleTable::Counted(const void* Session, TVXLHandleKind Kind, int32_t Delta) {
  const auto Index = static_cast<size_t>(Kind);
  if (Index >= 8) return;
  auto It = Counts_.try_emplace(Session).first;
  It->second[Index] += Delta;
  bool Empty = true;
  for (int32_t N : It->second) Empty = Empty && N == 0;
  if (Empty) Counts_.erase(It);
}

int32_t TVXLHandleTable::CountOf(const void* Session, TVXLHandleKind Kind) const {
  std::lock_guard<std::mutex> L(Lock_);
  const auto Index = static_cast<size_t>(Kind);
  auto It = Counts_.find(Session);
  return It == Counts_.end() || Index >= 8 ? 0 : It->second[Index];
}

int32_t TVXLHandleTable::Count() const {
  std::lock_guard<std::mutex> L(Lock_);
  return static_cast<int32_t>(Entries_.size());
}

int32_t TVXLHandleTable::CountObject(const TVXLSignedObject* Object) const {
  std::lock_guard<std::mutex> L(Lock_);
  int32_t N = 0;
  for (const auto& [Handle, Entry] : Entries_)
    if (Entry.Object == Object) ++N;
  return N;
}

}  // namespace vxl
