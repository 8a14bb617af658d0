// The work tables keep for later statements (TVXLTableManager::KeepWork),
// in the session and across the sessions of the process.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "foundation/vxllockmgr.h"
#include "foundation/vxlosfilemgr.h"
#include "local/storage/vxltablemgr.h"

namespace vxl {

namespace {

struct TSharedEntry {
  uint64_t Counter = 0;
  std::shared_ptr<const TVXLTableWork> Work;
  size_t Bytes = 0;
  uint64_t Used = 0;
};

struct TSharedStore {
  std::mutex Mutex;
  std::unordered_map<std::string, TSharedEntry> Entries;
  size_t Bytes = 0;
  uint64_t Clock = 0;
};

TSharedStore& SharedStore() {
  static TSharedStore Store;
  return Store;
}

}  // namespace

std::shared_ptr<const TVXLTableWork> TVXLSharedTableWork::Find(const std::string& Key, uint64_t Counter) {
  TSharedStore& S = SharedStore();
  std::lock_guard<std::mutex> Guard(S.Mutex);
  auto It = S.Entries.find(Key);
  if (It == S.Entries.end()) return nullptr;
  if (It->second.Counter != Counter) {
    // A counter only moves forward: a piece made before the asker's view
    // of the table never serves again.
    if (It->second.Counter < Counter) {
      S.Bytes -= It->second.Bytes;
      S.Entries.erase(It);
    }
    return nullptr;
  }
  It->second.Used = ++S.Clock;
  return It->second.Work;
}

void TVXLSharedTableWork::Keep(const std::string& Key, uint64_t Counter, std::shared_ptr<const TVXLTableWork> Work,
                               size_t Budget) {
  if (!Work) return;
  const size_t Bytes = Work->GetBytes() + Key.size();
  TSharedStore& S = SharedStore();
  std::lock_guard<std::mutex> Guard(S.Mutex);
  if (auto It = S.Entries.find(Key); It != S.Entries.end()) {
    // A piece of a later view of the table stays.
    if (It->second.Counter > Counter) return;
    S.Bytes -= It->second.Bytes;
    S.Entries.erase(It);
  }
  if (Bytes > Budget) return;
  while (!S.Entries.empty() && S.Bytes + Bytes > Budget) {
    auto Oldest = S.Entries.begin();
    for (auto It = S.Entries.begin(); It != S.Entries.end(); ++It)
      if (It->second.Used < Oldest->second.Used) Oldest = It;
    S.Bytes -= Oldest->second.Bytes;
    S.Entries.erase(Oldest);
  }
  S.Entries.emplace(Key, TSharedEntry{Counter, std::move(Work), Bytes, ++S.Clock});
  S.Bytes += Bytes;
}

size_t TVXLSharedTableWork::Bytes() {
  TSharedStore& S = SharedStore();
  std::lock_guard<std::mutex> Guard(S.Mutex);
  return S.Bytes;
}

void TVXLSharedTableWork::Clear() {
  TSharedStore& S = SharedStore();
  std::lock_guard<std::mutex> Guard(S.Mutex);
  S.Entries.clear();
  S.Bytes = 0;
}

std::string TVXLTableManager::SharedWorkKey(const std::string& Key, uint64_t& Counter) {
  Counter = 0;
  // The session's view of the table must be the committed rows of the
  // counter it read last, and no commit may have come since.
  if (Key.empty() || InTransaction() || HoldsLock(ltExclusive) || HoldsLock(ltWrite) || HoldsLock(ltTransaction) ||
      !CounterUnchanged())
    return {};
  // The lock file's identity: its device, inode and birth time, so that a
  // lock file made anew under the same name (whose counters start again)
  // is another key, even on a reused inode.
  const TVXLFileStream* LockFile = DatabaseManager.GetLockManager().GetLockFile();
  const auto* OS = LockFile ? dynamic_cast<const TVXLOSFile*>(&LockFile->GetFile()) : nullptr;
  if (!OS || !OS->HasHandle()) return {};
  struct statx X {};
  if (::statx(OS->GetHandle(), "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &X) != 0 ||
      (X.stx_mask & (STATX_INO | STATX_BTIME)) != (STATX_INO | STATX_BTIME))
    return {};
  Counter = CheckedCounter_;
  std::string Shared = std::to_string(X.stx_dev_major) + ':' + std::to_string(X.stx_dev_minor) + ':' +
                       std::to_string(X.stx_ino) + ':' + std::to_string(X.stx_btime.tv_sec) + '.' +
                       std::to_string(X.stx_btime.tv_nsec) + ':' + std::to_string(ChangeCounterNumber()) + '|';
  Shared += Key;
  return Shared;
}

void TVXLTableManager::AddKeptWork(const std::string& Key, std::shared_ptr<const TVXLTableWork> Work) {
  std::erase_if(KeptWork_, [&Key](const TKeptWork& W) { return W.Key == Key; });
  if (!Work || !Managers) return;
  auto& Tables = static_cast<TVXLTableManagers&>(*Managers);
  const size_t Bytes = Work->GetBytes() + Key.size();
  if (Bytes > Tables.MaxKeptWorkBytes) return;
  // Room is made first, so that the new piece is not the one dropped.
  Tables.TrimKeptWork(Tables.MaxKeptWorkBytes - Bytes);
  KeptWork_.push_back({Key, std::move(Work), Tables.NextKeptWorkStamp(), CounterUnchanged() ? CheckedCounter_ : 0});
}

std::shared_ptr<const TVXLTableWork> TVXLTableManager::FindKeptWork(const std::string& Key, bool Shared) {
  TKeptWork* Own = nullptr;
  for (TKeptWork& W : KeptWork_)
    if (W.Key == Key) {
      if (Managers) W.Used = static_cast<TVXLTableManagers&>(*Managers).NextKeptWorkStamp();
      Own = &W;
      break;
    }
  // The session's own piece, when it was kept at the table's counter as
  // the session sees it now, needs no look among the shared ones.
  if (!Shared || !Managers || (Own && Own->Counter != 0 && Own->Counter == CheckedCounter_ && CounterUnchanged()))
    return Own ? Own->Work : nullptr;
  uint64_t Counter = 0;
  const std::string SharedKey = SharedWorkKey(Key, Counter);
  std::shared_ptr<const TVXLTableWork> Found = SharedKey.empty() ? nullptr : TVXLSharedTableWork::Find(SharedKey, Counter);
  if (!Found) return Own ? Own->Work : nullptr;
  ++static_cast<TVXLTableManagers&>(*Managers).SharedWorkFound;
  AddKeptWork(Key, Found);
  return Found;
}

void TVXLTableManager::KeepWork(const std::string& Key, std::shared_ptr<const TVXLTableWork> Work, bool Shared) {
  AddKeptWork(Key, Work);
  if (!Shared || !Work || !Managers) return;
  uint64_t Counter = 0;
  const std::string SharedKey = SharedWorkKey(Key, Counter);
  if (!SharedKey.empty())
    TVXLSharedTableWork::Keep(SharedKey, Counter, std::move(Work),
                              static_cast<TVXLTableManagers&>(*Managers).MaxKeptWorkBytes);
}

size_t TVXLTableManager::GetKeptWorkBytes() const {
  size_t Bytes = 0;
  for (const TKeptWork& W : KeptWork_) Bytes += W.Work->GetBytes() + W.Key.size();
  return Bytes;
}

void TVXLTableManagers::TrimKeptWork(size_t Budget) {
  for (;;) {
    size_t Bytes = 0;
    TVXLTableManager* Owner = nullptr;
    size_t Oldest = 0;
    for (int32_t I = 0; I < Count(); ++I) {
      TVXLTableManager* M = TableItem(I);
      for (size_t K = 0; K < M->KeptWork_.size(); ++K) {
        const auto& W = M->KeptWork_[K];
        Bytes += W.Work->GetBytes() + W.Key.size();
        if (!Owner || W.Used < Owner->KeptWork_[Oldest].Used) {
          Owner = M;
          Oldest = K;
        }
      }
    }
    if (!Owner || Bytes <= Budget) return;
    Owner->KeptWork_.erase(Owner->KeptWork_.begin() + static_cast<std::ptrdiff_t>(Oldest));
  }
}

size_t TVXLTableManagers::KeptWorkBytes() const {
  size_t Bytes = 0;
  for (int32_t I = 0; I < Count(); ++I) Bytes += TableItem(I)->GetKeptWorkBytes();
  return Bytes;
}

}  // namespace vxl
