// The work tables keep for later statements (TVXLTableManager::KeepWork).
#include <algorithm>

#include "local/storage/vxltablemgr.h"

namespace vxl {

std::shared_ptr<const TVXLTableWork> TVXLTableManager::FindKeptWork(const std::string& Key) {
  for (TKeptWork& W : KeptWork_)
    if (W.Key == Key) {
      if (Managers) W.Used = static_cast<TVXLTableManagers&>(*Managers).NextKeptWorkStamp();
      return W.Work;
    }
  return nullptr;
}

void TVXLTableManager::KeepWork(const std::string& Key, std::shared_ptr<const TVXLTableWork> Work) {
  std::erase_if(KeptWork_, [&Key](const TKeptWork& W) { return W.Key == Key; });
  if (!Work || !Managers) return;
  auto& Tables = static_cast<TVXLTableManagers&>(*Managers);
  const size_t Bytes = Work->GetBytes() + Key.size();
  if (Bytes > Tables.MaxKeptWorkBytes) return;
  // Room is made first, so that the new piece is not the one dropped.
  Tables.TrimKeptWork(Tables.MaxKeptWorkBytes - Bytes);
  KeptWork_.push_back({Key, std::move(Work), Tables.NextKeptWorkStamp()});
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
