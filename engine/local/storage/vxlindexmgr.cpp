#include "local/storage/vxlindexmgr.h"

#include <algorithm>
#include <cmath>

#include "foundation/vxlcollation.h"
#include "foundation/vxlerror.h"
#include "sql/vxldatatype.h"

namespace vxl {

namespace {

const char* const PageKindName = "index page";
// No tree of 32-bit page numbers is deeper: each level below the root at
// least doubles the pages that a root split created.
constexpr int32_t MaxTreeDepth = 48;

}  // namespace

// ---- TVXLIndexManager ----

TVXLIndexManager::TVXLIndexManager(TVXLTableFileOwner& AOwner)
    : TVXLTableFileManager(AOwner, TVXLTableFileKind::Indexes) {
  TVXLIndexColumnDesc Column;
  Column.DataType = 6;  // Integer
  Placeholder_.Name = "placeholder";
  Placeholder_.PrimaryKey = true;
  Placeholder_.Columns.push_back(Column);
  Placeholder_.PageSize = AOwner.GetBlockSize(TVXLTableFileKind::Indexes);
  Placeholder_.Prepare();
}

TVXLIndexManager::~TVXLIndexManager() = default;

namespace {
// Spare navigators a manager keeps: a few readers at a time per table.
constexpr size_t MaxSpareNavigators = 2;
}  // namespace

std::unique_ptr<TVXLIndexNavigator> TVXLIndexManager::TakeNavigator(int32_t IndexNo) {
  const TVXLIndexDesc* Desc = &GetIndex(IndexNo);
  for (auto It = SpareNavigators_.rbegin(); It != SpareNavigators_.rend(); ++It)
    if (&(*It)->GetIndex() == Desc) {
      std::unique_ptr<TVXLIndexNavigator> Nav = std::move(*It);
      SpareNavigators_.erase(std::next(It).base());
      Nav->Recycle(IndexNo);
      return Nav;
    }
  ++NavigatorsMade;
  return std::make_unique<TVXLIndexNavigator>(*this, IndexNo);
}

void TVXLIndexManager::GiveBackNavigator(std::unique_ptr<TVXLIndexNavigator> Nav) noexcept {
  if (!Nav || &Nav->GetManager() != this || SpareNavigators_.size() >= MaxSpareNavigators) return;
  try {
    SpareNavigators_.reserve(MaxSpareNavigators);
    Nav->Recycle(Nav->GetIndexNo());
  } catch (...) {
    return;
  }
  SpareNavigators_.push_back(std::move(Nav));
}

int32_t TVXLIndexManager::GetHeaderAreaSize() const { return Owner.IsSystemTable() ? 1024 : 8192; }

std::unique_ptr<TVXLTableFileBuffer> TVXLIndexManager::CreateBuffer() {
  return std::make_unique<TVXLIndexPage>(*this, this, CurrentDesc());
}

TVXLTableFileBuffer* TVXLIndexManager::PlaceBuffer(void* At) {
  // The page's working copy starts on the block's bytes and runs on into
  // the room after them: a page read from the file is parsed where it was
  // read and written from where it was changed, and a cold page touches
  // one block of fresh memory, not two.
  const size_t Block = TVXLBlockPool::RoundUp(static_cast<size_t>(GetBlockSize()));
  uint8_t* Room = static_cast<uint8_t*>(At) + TVXLBlockPool::RoundUp(sizeof(TVXLIndexPage));
  return new (At) TVXLIndexPage(*this, this, CurrentDesc(), Room, Block + TVXLBlockPool::RoundUp(GetBufferRoomSize()));
}

size_t TVXLIndexManager::GetBufferRoomSize() const {
  // The overflow room of the file's widest index: a page of any of them fits
  // its slot. (A page kept from before a wider index was added reallocates
  // its copy when it first serves that index.)
  int32_t Room = TVXLIndexPage::OverflowRoom(Placeholder_);
  for (const auto& Index : Indexes_) Room = std::max(Room, TVXLIndexPage::OverflowRoom(*Index));
  return static_cast<size_t>(Room);
}

int64_t TVXLIndexManager::GetBufferExtraCost() const {
  // A page keeps room for an entry start per slot: the smallest slot of the
  // file's indexes gives the most. (Its working copy of the block lies in
  // its cache slot, on the block and GetBufferRoomSize.)
  const int64_t Block = GetBlockSize();
  int64_t Starts = 0;
  for (const auto& Index : Indexes_)
    if (Index->SlotSize() > 0)
      Starts = std::max<int64_t>(Starts, (Block / Index->SlotSize() + 2 + 63) / 64 * 64 * 4 + 16);
  return 16 + Starts;
}

int32_t TVXLIndexManager::GetCacheCapacity() const {
  return static_cast<int32_t>(
      std::max<int64_t>(Owner.GetMaxBufferSize(TVXLTableFileKind::Indexes) / GetBufferCost(), 8));
}

void TVXLIndexManager::InitHeader() {
  TVXLTableFileManager::InitHeader();
  Headers_.assign(Indexes_.size(), TVXLIndexHeader{});
}

void TVXLIndexManager::ReadHeaderFields(TVXLMemoryStream& Stream) {
  TVXLTableFileManager::ReadHeaderFields(Stream);
  ReadHeaderRecords(Stream);
}

void TVXLIndexManager::WriteHeaderFields(TVXLMemoryStream& Stream, bool IncrementCounter) {
  TVXLTableFileManager::WriteHeaderFields(Stream, IncrementCounter);
  WriteHeaderRecords(Stream);
}

void TVXLIndexManager::SaveMarkHeader(TVXLMarkHeader& Into) {
  TVXLTableFileManager::SaveMarkHeader(Into);
  for (const TVXLIndexHeader& H : Headers_)
    Into.Words.insert(Into.Words.end(), {H.Root, H.BranchPages, H.BranchKeys, H.LeafPages, H.LeafKeys});
}

void TVXLIndexManager::RestoreMarkHeader(const TVXLMarkHeader& From) {
  TVXLTableFileManager::RestoreMarkHeader(From);
  size_t W = 0;
  for (TVXLIndexHeader& H : Headers_) {
    if (W + 5 > From.Words.size()) break;
    H = {From.Words[W], From.Words[W + 1], From.Words[W + 2], From.Words[W + 3], From.Words[W + 4]};
    W += 5;
  }
}

const TVXLIndexDesc& TVXLIndexManager::CurrentDesc() const {
  if (CurrentIndex_ >= 0 && CurrentIndex_ < GetIndexCount()) return GetIndex(CurrentIndex_);
  return Placeholder_;
}

void TVXLIndexManager::DefineIndexes(std::vector<TVXLIndexDesc> Indexes) {
  // Cached pages and spare navigators refer to the definitions they were
  // read under.
  ClearCache(false);
  SpareNavigators_.clear();
  Indexes_.clear();
  for (TVXLIndexDesc& D : Indexes) {
    D.PageSize = GetBlockSize();
    D.Prepare();
    Indexes_.push_back(std::make_unique<TVXLIndexDesc>(std::move(D)));
  }
  Headers_.assign(Indexes_.size(), TVXLIndexHeader{});
  CurrentIndex_ = 0;
}

int32_t TVXLIndexManager::GetHeaderSize() const {
  return (IndexFileBaseHeaderSize + IndexHeaderRecordSize * GetIndexCount() + 7) / 8 * 8;
}

void TVXLIndexManager::WriteHeaderRecords(TVXLMemoryStream& Stream) const {
  for (const TVXLIndexHeader& H : Headers_) {
    Stream.WriteInt32(H.Root);
    Stream.WriteInt32(H.BranchPages);
    Stream.WriteInt32(H.BranchKeys);
    Stream.WriteInt32(H.LeafPages);
    Stream.WriteInt32(H.LeafKeys);
  }
}

void TVXLIndexManager::ReadHeaderRecords(TVXLMemoryStream& Stream) {
  for (TVXLIndexHeader& H : Headers_) {
    H.Root = Stream.ReadInt32();
    H.BranchPages = Stream.ReadInt32();
    H.BranchKeys = Stream.ReadInt32();
    H.LeafPages = Stream.ReadInt32();
    H.LeafKeys = Stream.ReadInt32();
  }
}

void TVXLIndexManager::AddIndex(int32_t IndexNo, TVXLIndexDesc Index) {
  Index.PageSize = GetBlockSize();
  Index.Prepare();
  IndexNo = std::clamp(IndexNo, 0, GetIndexCount());
  // A spare's index number would name another index now.
  SpareNavigators_.clear();
  Indexes_.insert(Indexes_.begin() + IndexNo, std::make_unique<TVXLIndexDesc>(std::move(Index)));
  Headers_.insert(Headers_.begin() + IndexNo, TVXLIndexHeader{});
  CurrentIndex_ = IndexNo;
  MarkHeaderModified();
  Flush(true);
}

bool TVXLIndexManager::FreeTree(int32_t PageNo, int32_t Depth, int64_t& Done, int64_t Total) {
  if (Depth > MaxTreeDepth) RaiseCorrupt(FormatVXLMessage("The %s tree is deeper than it can be", {PageKindName}));
  TVXLIndexPage* Page = ReadPage(PageNo);
  bool Go = true;
  try {
    if (Page->IsLeaf()) {
      Done += Page->GetEntryCount();
    } else {
      TVXLIndexKey Child(CurrentDesc());
      Child.SetPage(Page);
      const int32_t Entries = Page->GetEntryCount();
      for (int32_t E = 0; E < Entries && Go; ++E) {
        Child.SetPosition(Page->LocateEntry(E));
        Go = FreeTree(Child.GetPointer(), Depth + 1, Done, Total);
        if (Go) Go = Owner.UpdateProgress(Total > 0 ? static_cast<int32_t>(std::lround(Done * 100.0 / Total)) : 100);
      }
    }
    if (Go) FreePage(Page);
  } catch (...) {
    ReleasePage(Page);
    throw;
  }
  ReleasePage(Page);
  return Go;
}

bool TVXLIndexManager::EmptyIndex(int32_t IndexNo) {
  CurrentIndex_ = IndexNo;
  if (GetRoot() != 0) {
    int64_t Done = 0;
    if (!FreeTree(GetRoot(), 0, Done, Header().LeafKeys)) {
      Flush(true);
      return false;
    }
  }
  Headers_[static_cast<size_t>(IndexNo)] = TVXLIndexHeader{};
  MarkHeaderModified();
  Flush(true);
  return true;
}

void TVXLIndexManager::DropIndex(int32_t IndexNo) {
  SpareNavigators_.clear();
  CurrentIndex_ = IndexNo;
  if (GetRoot() != 0) {
    int64_t Done = 0;
    FreeTree(GetRoot(), 0, Done, Header().LeafKeys);
  }
  SetRoot(0);
  Headers_.erase(Headers_.begin() + IndexNo);
  MarkHeaderModified();
  if (GetWriteMode() == wmBuffered) {
    // Inside an update the freed pages wait for its commit (or rollback)
    // with the rest: their definition stays alive meanwhile.
    Retired_.push_back(std::move(Indexes_[static_cast<size_t>(IndexNo)]));
  } else {
    Flush(true);
    // The freed pages still refer to the definition that goes now.
    ClearCache(false);
  }
  Indexes_.erase(Indexes_.begin() + IndexNo);
  CurrentIndex_ = 0;
}

TVXLIndexPage* TVXLIndexManager::GetPage(int32_t PageNo, bool& Restart) {
  Restart = false;
  if (PageNo < 1 || PageNo > GetLastBlockNumber())
    RaiseCorrupt(FormatVXLMessage("Invalid %s number specified for retrieval from cache", {PageKindName}));
  auto* Page = static_cast<TVXLIndexPage*>(GetBuffer(PageNo, false, rdNone, 1, Restart));
  if (Page && &Page->GetIndex() != &CurrentDesc()) {
    // Parsed for another index: a page that two indexes reach.
    ReleaseBuffer(Page);
    RaiseCorrupt(FormatVXLMessage("The %s %s belongs to another index", {"index page", std::to_string(PageNo)}));
  }
  return Page;
}

TVXLIndexPage* TVXLIndexManager::ReadPage(int32_t PageNo) {
  bool Restart = false;
  TVXLIndexPage* Page = GetPage(PageNo, Restart);
  if (!Page) RaiseCorrupt(FormatVXLMessage("Cannot find %s during retrieval from cache", {PageKindName}));
  return Page;
}

std::unique_ptr<TVXLIndexPage> TVXLIndexManager::NewPage() {
  auto Page = std::make_unique<TVXLIndexPage>(*this, this, CurrentDesc());
  Page->Counted = false;
  return Page;
}

TVXLIndexPage* TVXLIndexManager::AllocatePage(uint8_t PageType) {
  const int32_t PageNo = TakeFreeBlockNumber();
  // A block appended to the file comes from the cache cleared: it only
  // takes the layout of the current index, its bytes are not cleared again
  // (a result table emptied for every execution appends its pages anew).
  const bool Appended = PageNo == GetLastBlockNumber() + 1;
  bool Restart = false;
  auto* Page = static_cast<TVXLIndexPage*>(GetBuffer(PageNo, false, rdNone, 1, Restart));
  if (!Page) RaiseCorrupt(FormatVXLMessage("Cannot find %s during retrieval from cache", {PageKindName}));
  SetFreeChainHead(Page->Link);
  Page->SetIndex(CurrentDesc());
  if (Appended)
    Page->MakeEmpty();
  else
    Page->InitNew();
  Page->BlockNumber = PageNo;
  Page->Counted = false;
  Page->SetPageType(PageType);
  Page->Counted = true;
  CountPages(PageType, 1);
  Page->Modified = true;
  NoteChange();
  return Page;
}

void TVXLIndexManager::FreePage(TVXLIndexPage* Page) {
  CountPages(Page->GetPageType(), -1);
  CountKeys(Page->GetPageType(), -Page->GetEntryCount());
  const int32_t PageNo = Page->BlockNumber;
  Page->Counted = false;
  Page->InitNew();
  Page->Counted = true;
  Page->BlockNumber = PageNo;
  Page->SetLink(TakeFreeBlockNumber());
  Page->Modified = true;
  SetFreeChainHead(PageNo);
  NoteChange();
}

void TVXLIndexManager::SetRoot(int32_t PageNo) {
  TVXLIndexHeader& H = Headers_[static_cast<size_t>(CurrentIndex_)];
  if (H.Root == PageNo) return;
  H.Root = PageNo;
  MarkHeaderModified();
  NoteChange();
}

int32_t TVXLIndexManager::GetAverageBranchKeys() const {
  return Header().BranchPages > 0 ? Header().BranchKeys / Header().BranchPages : 0;
}

int32_t TVXLIndexManager::GetAverageLeafKeys() const {
  return Header().LeafPages > 0 ? Header().LeafKeys / Header().LeafPages : 0;
}

int64_t TVXLIndexManager::GetLeafBytesFor(int64_t KeyCount) const {
  const int64_t Block = GetBlockSize();
  const int64_t Average = GetAverageLeafKeys();
  if (KeyCount <= Average || Average <= 0) return Block;
  return (KeyCount + Average - 1) / Average * Block;
}

void TVXLIndexManager::CountKeys(uint8_t PageType, int32_t Delta) {
  if (Delta == 0 || PageType == IndexPageRootBranch) return;
  TVXLIndexHeader& H = Headers_[static_cast<size_t>(CurrentIndex_)];
  if (PageType == IndexPageBranch) H.BranchKeys += Delta; else H.LeafKeys += Delta;
  MarkHeaderModified();
}

void TVXLIndexManager::CountPages(uint8_t PageType, int32_t Delta) {
  if (Delta == 0 || PageType == IndexPageRootBranch) return;
  TVXLIndexHeader& H = Headers_[static_cast<size_t>(CurrentIndex_)];
  if (PageType == IndexPageBranch) H.BranchPages += Delta; else H.LeafPages += Delta;
  MarkHeaderModified();
}

void TVXLIndexManager::RaiseCorrupt(const std::string& Detail) { TVXLTableFileManager::RaiseCorrupt(Detail); }

// ---- TVXLIndexNavigator ----

TVXLIndexNavigator::TVXLIndexNavigator(TVXLIndexManager& Manager, int32_t IndexNo)
    : Manager_(Manager), IndexNo_(IndexNo), Index_(&Manager.GetIndex(IndexNo)) {
  CurrentPage_ = std::make_unique<TVXLIndexPage>(Manager, &Manager, *Index_);
  CurrentPage_->Counted = false;
  CurrentKey_ = std::make_unique<TVXLIndexKey>(*Index_);
  CurrentKey_->SetPage(CurrentPage_.get());
  SearchKey_ = std::make_unique<TVXLIndexKeyValues>(*Index_);
  Path_.reserve(8);
}

TVXLIndexKey& TVXLIndexNavigator::SpareKey(std::unique_ptr<TVXLIndexKey>& Key) const {
  if (!Key) Key = std::make_unique<TVXLIndexKey>(*Index_);
  return *Key;
}

TVXLIndexNavigator::PathLevel& TVXLIndexNavigator::RootScratch() {
  if (!RootScratch_.Found) {
    RootScratch_.Found = std::make_unique<TVXLIndexKey>(*Index_);
    RootScratch_.Insert = std::make_unique<TVXLIndexKey>(*Index_);
  }
  return RootScratch_;
}

TVXLIndexNavigator::~TVXLIndexNavigator() { ReleasePath(); }

void TVXLIndexNavigator::Reset() {
  HasCurrent_ = false;
  // No walk reads the copy while there is no current key; clearing its
  // whole block on every reset (each execution of a kept look-up) cost more
  // than the look-up's seek.
  CurrentPage_->MakeEmpty();
  CurrentKey_->SetPosition({0, 0});
}

void TVXLIndexNavigator::Recycle(int32_t IndexNo) {
  ReleasePath();
  IndexNo_ = IndexNo;
  AppendedLast_ = false;
  AppendHint_ = false;
  LastLeaf_ = 0;
  ClearRange();
  Bof_ = true;
  Eof_ = true;
  CopyStamp_ = 0;
  PagesPlacedAtEnd = 0;
  Reset();
}

TVXLIndexNavigator::PathLevel& TVXLIndexNavigator::EnsureLevel(int32_t Level) {
  while (static_cast<int32_t>(Path_.size()) <= Level) {
    PathLevel L;
    L.Found = std::make_unique<TVXLIndexKey>(*Index_);
    L.Insert = std::make_unique<TVXLIndexKey>(*Index_);
    Path_.push_back(std::move(L));
  }
  return Path_[static_cast<size_t>(Level)];
}

void TVXLIndexNavigator::ReleasePath() {
  for (PathLevel& L : Path_) {
    if (L.Page) Manager_.ReleasePage(L.Page);
    L.Page = nullptr;
  }
  Level_ = -1;
}

void TVXLIndexNavigator::DropPath() {
  for (PathLevel& L : Path_) L.Page = nullptr;
  Level_ = -1;
}

void TVXLIndexNavigator::TakeLeaf(TVXLIndexPage& Page, TVXLIndexPosition Pos) {
  CurrentPage_->AssignPage(Page);
  CurrentKey_->SetPage(CurrentPage_.get());
  CurrentKey_->SetPosition(Pos);
  HasCurrent_ = true;
  CopyStamp_ = Manager_.GetChangeStamp();
}

void TVXLIndexNavigator::CheckChild(int32_t PageNo, int32_t Depth) {
  if (Depth > MaxTreeDepth || Depth > Manager_.GetLastBlockNumber())
    Manager_.RaiseCorrupt(FormatVXLMessage("The %s tree is deeper than it can be", {PageKindName}));
  if (PageNo < 1 || PageNo > Manager_.GetLastBlockNumber())
    Manager_.RaiseCorrupt(FormatVXLMessage("Invalid %s number specified for retrieval from cache", {PageKindName}));
}

TVXLIndexPage* TVXLIndexNavigator::GetLeaf(int32_t PageNo, bool& Restart) {
  CheckChild(PageNo, 0);
  TVXLIndexPage* Page = Manager_.GetPage(PageNo, Restart);
  if (!Page) return nullptr;
  if (!Page->IsLeaf() || Page->GetSlotCount() == 0) {
    Manager_.ReleasePage(Page);
    Manager_.RaiseCorrupt(FormatVXLMessage("The %s %s is not a leaf of the index", {PageKindName, std::to_string(PageNo)}));
  }
  return Page;
}

int32_t TVXLIndexNavigator::Find(int32_t Mode, TVXLValues* Key, bool& Restart, bool CaseInsensitive,
                                 int32_t PartialLength) {
  if (Key) {
    SearchKey_->Assign(*Key);
  } else {
    SearchKey_->Clear();
  }
  SearchKey_->SetRowID(0);
  return FindKey(Mode, SearchKey_.get(), Restart, CaseInsensitive, PartialLength);
}

int32_t TVXLIndexNavigator::FindKey(int32_t Mode, TVXLKeyValues* Key, bool& Restart, bool CaseInsensitive,
                                    int32_t PartialLength) {
  Restart = false;
  MakeCurrentIndex();
  ReleasePath();
  ++Manager_.Seeks;
  const int32_t Root = Manager_.GetRoot();
  if (Root == 0) {
    if (Mode != IndexFindPath) {
      Reset();
      Bof_ = Eof_ = true;
    }
    return 1;
  }
  TVXLKeyValues* Target = Key;
  if (Mode == IndexFindKey && RangeActive_ && Key) {
    const int32_t R = RangeCompare(Key);
    if (R < 0) Mode = IndexFindFirst;
    else if (R > 0) Mode = IndexFindLast;
  }
  if (Mode == IndexFindFirst) Target = RangeActive_ ? RangeStart_.get() : nullptr;
  if (Mode == IndexFindLast) Target = RangeActive_ ? RangeEnd_.get() : nullptr;
  if ((Mode == IndexFindPath || Mode == IndexFindKey || Mode == IndexFindNearest) && !Target)
    Manager_.RaiseCorrupt("An index search was made without a key");
  const bool Exact = Mode == IndexFindPath;
  int32_t Result = 0;
  // The target's encoding is made once for every page of the descent.
  TVXLEncodedKey Encoded;
  try {
    int32_t PageNo = Root;
    int32_t Level = 0;
    for (;;) {
      if (Level > 0) CheckChild(PageNo, Level);
      TVXLIndexPage* Page = Manager_.GetPage(PageNo, Restart);
      if (!Page) {
        DropPath();
        return 0;
      }
      PathLevel& At = EnsureLevel(Level);
      At.Page = Page;
      Level_ = Level;
      const uint8_t Type = Page->GetPageType();
      const bool TypeFits = Level == 0 ? (Type == IndexPageRootBranch || Type == IndexPageRootLeaf)
                                       : (Type == IndexPageBranch || Type == IndexPageLeaf);
      if (!TypeFits)
        Manager_.RaiseCorrupt(FormatVXLMessage("The %s %s has a type that does not fit its level",
                                               {PageKindName, std::to_string(PageNo)}));
      TVXLIndexKey& Found = *At.Found;
      TVXLIndexKey& Insert = *At.Insert;
      if (Mode == IndexFindFirst && !Target) {
        if (Page->GetSlotCount() == 0) Manager_.RaiseCorrupt(FormatVXLMessage("The %s is empty", {PageKindName}));
        Found.SetPage(Page);
        Insert.SetPage(Page);
        Found.First();
        Insert.First();
        Result = 0;
      } else if (Mode == IndexFindLast) {
        if (Page->GetSlotCount() == 0) Manager_.RaiseCorrupt(FormatVXLMessage("The %s is empty", {PageKindName}));
        Found.SetPage(Page);
        Insert.SetPage(Page);
        Result = 0;
        if (Target) {
          // The last entry of the last slot not above the range end.
          Page->FindKey(*Target, 0, false, Insert, Found, false, false, &Encoded);
          const int32_t S = Insert.GetSlotNo();
          if (S > 0) {
            Found.SetPosition({S - 1, Page->SlotDupCount(S - 1) - 1});
          } else {
            Found.First();
            Result = 1;
          }
        } else {
          Found.Last();
        }
      } else if (Exact && AppendHint_ && Page->FindAboveLast(*Target, Insert, Found, Result, &Encoded)) {
        ++PagesPlacedAtEnd;
      } else {
        Result = Page->FindKey(*Target, PartialLength, false, Insert, Found, CaseInsensitive, Exact, &Encoded);
      }
      if (Page->IsLeaf()) break;
      PageNo = Found.GetPointer();
      ++Level;
    }
    if (Mode == IndexFindPath) return Result;

    PathLevel& Leaf = Path_[static_cast<size_t>(Level_)];
    TVXLIndexPage* LeafPage = Leaf.Page;
    TVXLIndexPosition Pos = Leaf.Found->GetPosition();
    TVXLIndexPage* Moved = nullptr;
    const bool SeekNext =
        (Mode == IndexFindKey || Mode == IndexFindNearest || Mode == IndexFindFirst) && Result < 0 &&
        (Mode != IndexFindKey || PartialLength > 0 || Target->GetCount() < Index_->ColumnCount() ||
         (!Index_->PrimaryKey && Target->GetRowID() == 0));
    if (SeekNext) {
      if (Leaf.Found->Next()) {
        Pos = Leaf.Found->GetPosition();
        Result = Leaf.Found->Compare(*Target, Mode == IndexFindFirst ? 0 : PartialLength,
                                     Mode == IndexFindFirst ? false : CaseInsensitive);
      } else if (LeafPage->Link != 0) {
        Moved = GetLeaf(LeafPage->Link, Restart);
        if (!Moved) {
          DropPath();
          return 0;
        }
        SpareKey(ProbeKey_).SetPage(Moved);
        SpareKey(ProbeKey_).First();
        Pos = {0, 0};
        Result = SpareKey(ProbeKey_).Compare(*Target, Mode == IndexFindFirst ? 0 : PartialLength,
                                    Mode == IndexFindFirst ? false : CaseInsensitive);
        LeafPage = Moved;
      }
    } else if (Mode == IndexFindLast && Result > 0 && LeafPage->GetPriorLeaf() != 0) {
      // Every entry of this leaf lies above the range end: the last entry
      // of the prior leaf is the one.
      Moved = GetLeaf(LeafPage->GetPriorLeaf(), Restart);
      if (!Moved) {
        DropPath();
        return 0;
      }
      SpareKey(ProbeKey_).SetPage(Moved);
      SpareKey(ProbeKey_).Last();
      Pos = SpareKey(ProbeKey_).GetPosition();
      Result = 0;
      LeafPage = Moved;
    }
    TakeLeaf(*LeafPage, Pos);
    if (Moved) Manager_.ReleasePage(Moved);
    ReleasePath();
  } catch (...) {
    ReleasePath();
    throw;
  }
  Bof_ = Mode == IndexFindFirst;
  Eof_ = Mode == IndexFindLast;
  if ((Mode == IndexFindFirst || Mode == IndexFindLast) && RangeActive_ && !InRange(*CurrentKey_)) {
    Bof_ = Eof_ = true;
    Result = 1;
  } else if (Mode == IndexFindFirst || Mode == IndexFindLast) {
    Result = 0;
  }
  return Result;
}

bool TVXLIndexNavigator::InRange(TVXLIndexKey& Key) const { return RangeCompare(&Key) == 0; }

int32_t TVXLIndexNavigator::RangeCompare(TVXLKeyValues* Key) const {
  if (!RangeActive_) return 0;
  if (!Key) return -1;
  if (Key->Compare(*RangeStart_, 0, false) < 0) return -1;
  if (Key->Compare(*RangeEnd_, 0, false) > 0) return 1;
  return 0;
}

bool TVXLIndexNavigator::IsRowAccepted() const {
  if (!RangeActive_) return true;
  return HasCurrent() && RangeCompare(CurrentKey_.get()) == 0;
}

void TVXLIndexNavigator::EnsureRangeKeys() {
  if (RangeStart_) return;
  RangeStart_ = std::make_unique<TVXLContainedIndexKeyValues>(*Index_);
  RangeEnd_ = std::make_unique<TVXLContainedIndexKeyValues>(*Index_);
}

void TVXLIndexNavigator::SetRange(TVXLValues& StartKey, TVXLValues& EndKey) {
  EnsureRangeKeys();
  RangeStart_->Assign(StartKey);
  RangeStart_->SetRowID(0);
  RangeEnd_->Assign(EndKey);
  RangeEnd_->SetRowID(0);
  RangeActive_ = true;
}

void TVXLIndexNavigator::ClearRange() {
  if (RangeStart_) {
    RangeStart_->SetAllNull();
    RangeEnd_->SetAllNull();
  }
  RangeActive_ = false;
}

bool TVXLIndexNavigator::Next(bool& Restart) { return Step(true, Restart); }

bool TVXLIndexNavigator::Prior(bool& Restart) { return Step(false, Restart); }

bool TVXLIndexNavigator::Step(bool Forward, bool& Restart) {
  // Ahead: the flag of the end moved towards; Behind: the one moved away from.
  bool& Ahead = Forward ? Eof_ : Bof_;
  bool& Behind = Forward ? Bof_ : Eof_;
  Restart = false;
  if (!HasCurrent()) {
    Ahead = true;
    return false;
  }
  if (CopyStamp_ != Manager_.GetChangeStamp()) {
    Restart = true;
    return false;
  }
  MakeCurrentIndex();
  ++Manager_.Steps;
  Behind = false;
  const TVXLIndexPosition Saved = CurrentKey_->GetPosition();
  if (Forward ? CurrentKey_->Next() : CurrentKey_->Prior()) {
    if (InRange(*CurrentKey_)) {
      Ahead = false;
      return true;
    }
    CurrentKey_->SetPosition(Saved);
    Ahead = true;
    return false;
  }
  const int32_t Neighbour = Forward ? CurrentPage_->Link : CurrentPage_->GetPriorLeaf();
  if (Neighbour == 0) {
    Ahead = true;
    return false;
  }
  TVXLIndexPage* Page = GetLeaf(Neighbour, Restart);
  if (!Page) return false;
  SpareKey(ProbeKey_).SetPage(Page);
  if (Forward)
    SpareKey(ProbeKey_).First();
  else
    SpareKey(ProbeKey_).Last();
  const bool Inside = InRange(SpareKey(ProbeKey_));
  if (Inside) TakeLeaf(*Page, Forward ? TVXLIndexPosition{0, 0} : SpareKey(ProbeKey_).GetPosition());
  Manager_.ReleasePage(Page);
  Ahead = !Inside;
  return Inside;
}

void TVXLIndexNavigator::GoToSequenceNo(int32_t SeqNo, bool& Restart) {
  const bool SavedRange = RangeActive_;
  RangeActive_ = false;
  MakeCurrentIndex();
  for (int32_t Round = 0;; ++Round) {
    Restart = false;
    const int32_t L = Manager_.Header().LeafKeys;
    if (Manager_.GetRoot() == 0) {
      Reset();
      Bof_ = Eof_ = true;
      break;
    }
    if (SeqNo > L) {
      Last(Restart);
    } else if (SeqNo > L / 2) {
      Last(Restart);
      Eof_ = false;
      for (int32_t I = 0; I < L - SeqNo && !Restart; ++I) Prior(Restart);
    } else {
      First(Restart);
      Bof_ = false;
      for (int32_t I = 0; I < SeqNo - 1 && !Restart; ++I) Next(Restart);
    }
    if (!Restart) break;
    if (Round > 16) Manager_.RaiseCorrupt("The index kept changing during a walk");
  }
  RangeActive_ = SavedRange;
}

int32_t TVXLIndexNavigator::GetRowNo() const { return HasCurrent() ? CurrentKey_->GetPointer() : 0; }

int32_t TVXLIndexNavigator::GetRowID() const { return HasCurrent() ? CurrentKey_->GetRowID() : 0; }

int32_t TVXLIndexNavigator::GetSkipCount(int32_t Direction, int32_t MaxCount) const {
  if (!HasCurrent() || Direction == 0) return 1;
  SpareKey(ScratchKey_).SetPage(CurrentPage_.get());
  SpareKey(ScratchKey_).AssignPosition(*CurrentKey_);
  return SpareKey(ScratchKey_).CountConsecutivePointers(Direction, MaxCount);
}

void TVXLIndexNavigator::UpdateBounds(bool CheckBof, bool CheckEof, bool& Restart) {
  Restart = false;
  if (Manager_.GetRoot() == 0 || !IsRowAccepted()) {
    Bof_ = Eof_ = true;
    return;
  }
  if (CheckBof && !Bof_) {
    if (Prior(Restart)) {
      Next(Restart);
      Bof_ = false;
    } else if (!Restart) {
      Bof_ = true;
    }
  } else if (!CheckBof) {
    Bof_ = false;
  }
  if (Restart) return;
  if (CheckEof && !Eof_) {
    if (Next(Restart)) {
      Prior(Restart);
      Eof_ = false;
    } else if (!Restart) {
      Eof_ = true;
    }
  } else if (!CheckEof) {
    Eof_ = false;
  }
}

int64_t TVXLIndexNavigator::DescendToKey(int32_t Mode, TVXLKeyValues* Key, bool& Restart, bool CaseInsensitive,
                                         int32_t PartialLength) {
  Restart = false;
  MakeCurrentIndex();
  const int64_t Keys = Manager_.Header().LeafKeys;
  if (Mode == IndexFindFirst) return 0;
  if (Mode == IndexFindLast) return Keys;
  if (Manager_.GetRoot() == 0 || !Key) return 0;
  ReleasePath();
  ++Manager_.Seeks;
  int64_t Estimate = 0;
  try {
    int32_t PageNo = Manager_.GetRoot();
    for (int32_t Level = 0;; ++Level) {
      if (Level > 0) CheckChild(PageNo, Level);
      TVXLIndexPage* Page = Manager_.GetPage(PageNo, Restart);
      if (!Page) {
        DropPath();
        return 0;
      }
      PathLevel& At = EnsureLevel(Level);
      At.Page = Page;
      Level_ = Level;
      const int32_t Result = Page->FindKey(*Key, PartialLength, false, *At.Insert, *At.Found, CaseInsensitive);
      int32_t EntryNo;
      if (Mode == IndexFindAfter) {
        const int32_t S = At.Insert->GetSlotNo();
        if (Page->IsLeaf()) {
          EntryNo = Page->EntryStart(S);
        } else {
          EntryNo = std::max(Page->EntryStart(S) - 1, 0);
          At.Found->SetPosition(Page->LocateEntry(EntryNo));
        }
      } else {
        EntryNo = At.Found->GetEntryNo();
        if (Page->IsLeaf() && Result < 0) EntryNo = Page->GetEntryCount();
      }
      const int64_t Average = Page->IsLeaf() ? Manager_.GetAverageLeafKeys() : Manager_.GetAverageBranchKeys();
      Estimate = Estimate + Estimate * Average + EntryNo;
      if (Page->IsLeaf()) break;
      PageNo = At.Found->GetPointer();
    }
  } catch (...) {
    ReleasePath();
    throw;
  }
  ReleasePath();
  return std::clamp<int64_t>(Estimate, 0, Keys);
}

// ---- Maintenance ----

void TVXLIndexNavigator::InsertKey(TVXLKeyValues& Key, int32_t Pointer) { Insert(Key, Pointer, false); }

bool TVXLIndexNavigator::InsertUniqueKey(TVXLKeyValues& Key, int32_t Pointer) { return Insert(Key, Pointer, true); }

bool TVXLIndexNavigator::EqualKeyBeside(PathLevel& Leaf, TVXLKeyValues& Key) {
  TVXLIndexPage& Page = *Leaf.Page;
  const TVXLIndexPosition At = Leaf.Insert->GetPosition();
  // Entries with equal key columns share a slot: inside one, or at its
  // start, the slot is the equal key; or the slot just before the place.
  SpareKey(ProbeKey_).SetPage(&Page);
  if (At.SlotNo < Page.GetSlotCount()) {
    if (At.DupNo > 0) return true;
    SpareKey(ProbeKey_).SetSlot(At.SlotNo);
    return SpareKey(ProbeKey_).Compare(Key, 0, false) == 0;
  }
  SpareKey(ProbeKey_).SetSlot(At.SlotNo - 1);
  if (SpareKey(ProbeKey_).Compare(Key, 0, false) == 0) return true;
  // The place ends the leaf: the next leaf's first key is the entry after
  // the path's at the lowest branch that has one (a branch entry holds its
  // child's first key), so no page beyond the path is read. (The place
  // never starts a leaf that has a previous one: the descent goes to the
  // last child whose first key is not above Key.)
  for (int32_t L = Level_ - 1; L >= 0; --L) {
    PathLevel& Up = Path_[static_cast<size_t>(L)];
    SpareKey(ProbeKey_).SetPage(Up.Page);
    SpareKey(ProbeKey_).SetPosition(Up.Found->GetPosition());
    if (SpareKey(ProbeKey_).Next()) return SpareKey(ProbeKey_).Compare(Key, 0, false) == 0;
  }
  return false;
}

void TVXLIndexNavigator::RememberLeaf(const TVXLIndexPage* Page) {
  if (!AppendHint_ || !Page || !Page->IsLeaf()) {
    LastLeaf_ = 0;
    return;
  }
  // A leaf the append split has the new last leaf next to it (whether that
  // is the last is checked when it is used).
  LastLeaf_ = Page->Link != 0 ? Page->Link : Page->BlockNumber;
  LastLeafStamp_ = Manager_.GetLocalChanges();
  LastLeafEpoch_ = Manager_.GetContentEpoch();
}

int32_t TVXLIndexNavigator::InsertAtRememberedLeaf(TVXLKeyValues& Key, int32_t Pointer, bool Unique) {
  // The remembered leaf skips the descent, trusting the cache's tree shape:
  // it holds while this file's local changes and content epoch stand still.
  // Any change of the file by another session or process reaches this one
  // only through a refresh that empties the cache (the epoch moves), and a
  // refresh follows every move of the table's change counter: commits,
  // file switches, cutting rollbacks and replays of a dead writer's commit
  // all move it (see TVXLTableManager::RefreshUnderLock).
  if (!AppendHint_ || LastLeaf_ == 0 || Manager_.GetRoot() == 0 || LastLeafStamp_ != Manager_.GetLocalChanges() ||
      LastLeafEpoch_ != Manager_.GetContentEpoch() || LastLeaf_ > Manager_.GetLastBlockNumber())
    return -1;
  bool Restart = false;
  // Pinned read-only as the descent pins it: the image for the marks is
  // saved only once the key is sure to go in.
  const bool Saved = Manager_.ReadOnlyPins;
  Manager_.ReadOnlyPins = true;
  TVXLIndexPage* Page = nullptr;
  try {
    Page = Manager_.GetPage(LastLeaf_, Restart);
  } catch (...) {
    Manager_.ReadOnlyPins = Saved;
    throw;
  }
  Manager_.ReadOnlyPins = Saved;
  if (!Page) return -1;
  int32_t Outcome = -1;
  try {
    PathLevel& At = EnsureLevel(0);
    int32_t Result = 0;
    // A new slot at the end: the whole slot, and outside a primary key its
    // entry, must fit the block (a split needs the path from the root).
    const int32_t Grows = Page->GetSlotSize() + (Index_->PrimaryKey ? 0 : 8);
    if (Page->IsLeaf() && Page->Link == 0 && Page->GetUsedSize() + Grows <= Page->GetBlockSize() &&
        Page->FindAboveLast(Key, *At.Insert, *At.Found, Result)) {
      if (Unique && !Index_->PrimaryKey) {
        // The equal key could only be the page's last slot: the leaf is the
        // last, so no later key lies in a branch above it.
        SpareKey(ProbeKey_).SetPage(Page);
        SpareKey(ProbeKey_).SetSlot(Page->GetSlotCount() - 1);
        if (SpareKey(ProbeKey_).Compare(Key, 0, false) == 0) Outcome = 0;
      }
      if (Outcome != 0) {
        Manager_.PrepareChange(Page);
        Page->InsertKey(Key, Pointer, *At.Insert, *At.Found);
        ++PagesPlacedAtEnd;
        ++InsertsAtRememberedLeaf;
        Outcome = 1;
      }
    }
  } catch (...) {
    Manager_.ReleasePage(Page);
    LastLeaf_ = 0;
    AppendHint_ = false;
    throw;
  }
  Manager_.ReleasePage(Page);
  if (Outcome == 0) {
    AppendHint_ = false;
    LastLeaf_ = 0;
  } else if (Outcome == 1) {
    // The tree's shape is as it was: the stamp the leaf was remembered
    // under still holds.
    LastLeafStamp_ = Manager_.GetLocalChanges();
    LastLeafEpoch_ = Manager_.GetContentEpoch();
  }
  return Outcome;
}

bool TVXLIndexNavigator::Insert(TVXLKeyValues& Key, int32_t Pointer, bool Unique) {
  MakeCurrentIndex();
  ReleasePath();
  if (const int32_t Short = InsertAtRememberedLeaf(Key, Pointer, Unique); Short >= 0) return Short == 1;
  LastLeaf_ = 0;
  if (Manager_.GetRoot() == 0) {
    TVXLIndexPage* Page = Manager_.AllocatePage(IndexPageRootLeaf);
    PathLevel& At = EnsureLevel(0);
    At.Page = Page;
    Level_ = 0;
    At.Insert->SetPage(Page);
    At.Insert->SetPosition({0, 0});
    try {
      Manager_.SetRoot(Page->BlockNumber);
      Page->InsertKey(Key, Pointer, *At.Insert, *At.Found);
    } catch (...) {
      ReleasePath();
      throw;
    }
    AppendHint_ = true;
    RememberLeaf(Page);
    ReleasePath();
    return true;
  }
  bool Restart = false;
  // The descent pins its pages read-only: of the path only the leaf surely
  // changes, and the pages above it are saved for the marks when (and only
  // when) the rebalance changes them, not copied for every key inserted.
  int32_t Result = 0;
  const bool Saved = Manager_.ReadOnlyPins;
  Manager_.ReadOnlyPins = true;
  try {
    Result = FindKey(IndexFindPath, &Key, Restart);
  } catch (...) {
    Manager_.ReadOnlyPins = Saved;
    throw;
  }
  Manager_.ReadOnlyPins = Saved;
  if (Restart) Manager_.RaiseCorrupt(FormatVXLMessage("Cannot find %s during retrieval from cache", {PageKindName}));
  try {
    PathLevel& Leaf = Path_[static_cast<size_t>(Level_)];
    if (Unique && (Result == 0 || (!Index_->PrimaryKey && EqualKeyBeside(Leaf, Key)))) {
      AppendHint_ = false;
      ReleasePath();
      return false;
    }
    if (Result == 0)
      Manager_.RaiseCorrupt(FormatVXLMessage("The unique index %s contains duplicate keys", {Index_->Name}));
    Manager_.PrepareChange(Leaf.Page);
    const int32_t EntryNo = Leaf.Page->InsertKey(Key, Pointer, *Leaf.Insert, *Leaf.Found);
    AppendedLast_ = Leaf.Page->Link == 0 && EntryNo == Leaf.Page->GetEntryCount() - 1;
    AppendHint_ = AppendedLast_;
    Rebalance(Level_, EntryNo == 0, false);
    RememberLeaf(Path_[static_cast<size_t>(Level_)].Page);
  } catch (...) {
    AppendHint_ = false;
    AppendedLast_ = false;
    LastLeaf_ = 0;
    ReleasePath();
    throw;
  }
  AppendedLast_ = false;
  ReleasePath();
  return true;
}

void TVXLIndexNavigator::DeleteKey(TVXLKeyValues& Key) {
  AppendHint_ = false;
  MakeCurrentIndex();
  ReleasePath();
  if (Manager_.GetRoot() == 0) {
    if (Index_->TextIndex) return;
    Manager_.RaiseCorrupt(FormatVXLMessage("Cannot find %s during retrieval from cache", {PageKindName}));
  }
  bool Restart = false;
  const int32_t Result = FindKey(IndexFindPath, &Key, Restart);
  if (Restart) Manager_.RaiseCorrupt(FormatVXLMessage("Cannot find %s during retrieval from cache", {PageKindName}));
  try {
    if (Result != 0) {
      ReleasePath();
      if (Index_->TextIndex) return;
      Manager_.RaiseCorrupt(FormatVXLMessage("Cannot find %s during retrieval from cache", {PageKindName}));
    }
    PathLevel& Leaf = Path_[static_cast<size_t>(Level_)];
    const TVXLIndexPosition Pos = Leaf.Found->GetPosition();
    Leaf.Page->DeleteKey(Pos);
    Rebalance(Level_, Pos == TVXLIndexPosition{0, 0} && Leaf.Page->GetEntryCount() > 0, true);
  } catch (...) {
    ReleasePath();
    throw;
  }
  ReleasePath();
}

void TVXLIndexNavigator::Rebalance(int32_t L, bool FirstChanged, bool Deleting) {
  for (;;) {
    TVXLIndexPage* Page = Path_[static_cast<size_t>(L)].Page;
    if (L == 0) {
      if (Page->IsOverfull()) {
        // The root splits: it and its new sibling go under a new root.
        Manager_.PrepareChange(Page);
        const bool Leaf = Page->IsLeaf();
        Page->SetPageType(Leaf ? IndexPageLeaf : IndexPageBranch);
        TVXLIndexPage* Sibling = Manager_.AllocatePage(Leaf ? IndexPageLeaf : IndexPageBranch);
        TVXLIndexPage* Root = nullptr;
        try {
          if (Leaf) LinkNewLeaf(*Page, *Sibling);
          Page->Split(*Sibling, Leaf && AppendedLast_);
          Root = Manager_.AllocatePage(IndexPageRootBranch);
          PathLevel& Scratch = RootScratch();
          SpareKey(FirstKey_).SetPage(Page);
          SpareKey(FirstKey_).First();
          Scratch.Insert->SetPage(Root);
          Scratch.Insert->SetPosition({0, 0});
          Root->InsertKey(SpareKey(FirstKey_), Page->BlockNumber, *Scratch.Insert, *Scratch.Found);
          InsertSeparator(Scratch, *Sibling);
          Scratch.Page = nullptr;
          Manager_.SetRoot(Root->BlockNumber);
        } catch (...) {
          Manager_.ReleasePage(Sibling);
          if (Root) Manager_.ReleasePage(Root);
          throw;
        }
        Manager_.ReleasePage(Sibling);
        Manager_.ReleasePage(Root);
      } else if (Deleting) {
        const int32_t Entries = Page->GetEntryCount();
        if (Entries == 0) {
          Manager_.FreePage(Page);
          Manager_.SetRoot(0);
        } else if (!Page->IsLeaf() && Entries == 1) {
          // A root branch with one child gives way to that child.
          SpareKey(ProbeKey_).SetPage(Page);
          SpareKey(ProbeKey_).First();
          const int32_t ChildNo = SpareKey(ProbeKey_).GetPointer();
          CheckChild(ChildNo, 1);
          TVXLIndexPage* Child = Manager_.ReadPage(ChildNo);
          Manager_.FreePage(Page);
          Child->SetPageType(Child->IsLeaf() ? IndexPageRootLeaf : IndexPageRootBranch);
          Child->SetLink(0);
          Child->SetPriorLeaf(0);
          Manager_.SetRoot(ChildNo);
          Manager_.ReleasePage(Child);
        }
      }
      return;
    }
    PathLevel& Up = Path_[static_cast<size_t>(L - 1)];
    if (Up.Found->GetPointer() != Page->BlockNumber)
      Manager_.RaiseCorrupt(FormatVXLMessage("The %s %s is not the child its parent names",
                                             {PageKindName, std::to_string(Page->BlockNumber)}));
    bool ParentFirstChanged = false;
    bool ParentTouched = false;
    if (Deleting && Page->GetEntryCount() == 0) {
      if (Page->IsLeaf()) UnlinkLeaf(*Page);
      Manager_.FreePage(Page);
      FirstChanged = RemoveParentEntry(L);
      --L;
      continue;
    }
    if (Deleting && Page->IsLeaf() && Page->IsUnderfull() && Page->GetPriorLeaf() != 0) {
      TVXLIndexPage* PriorPage = Manager_.ReadPage(Page->GetPriorLeaf());
      bool Joined = false;
      try {
        bool Same = false;
        if (!Index_->PrimaryKey && PriorPage->GetSlotCount() > 0) {
          SpareKey(ScratchKey_).SetPage(PriorPage);
          SpareKey(ScratchKey_).SetSlot(PriorPage->GetSlotCount() - 1);
          SpareKey(FirstKey_).SetPage(Page);
          SpareKey(FirstKey_).First();
          Same = SpareKey(ScratchKey_).Compare(SpareKey(FirstKey_), 0, false) == 0;
        }
        const int32_t Combined =
            PriorPage->GetUsedSize() + Page->GetUsedSize() - Page->GetHeaderSize() - (Same ? Page->GetSlotSize() : 0);
        if (Combined <= PriorPage->GetBlockSize()) {
          Page->Join(*PriorPage, Same);
          UnlinkLeaf(*Page);
          Manager_.FreePage(Page);
          Joined = true;
        }
      } catch (...) {
        Manager_.ReleasePage(PriorPage);
        throw;
      }
      Manager_.ReleasePage(PriorPage);
      if (Joined) {
        FirstChanged = RemoveParentEntry(L);
        --L;
        continue;
      }
    }
    if (FirstChanged) {
      ParentFirstChanged = ReplaceSeparator(L);
      ParentTouched = true;
    }
    if (Page->IsOverfull()) {
      SplitPage(L);
      ParentTouched = true;
    }
    if (!ParentTouched) return;
    FirstChanged = ParentFirstChanged;
    --L;
  }
}

bool TVXLIndexNavigator::RemoveParentEntry(int32_t L) {
  PathLevel& Up = Path_[static_cast<size_t>(L - 1)];
  Manager_.PrepareChange(Up.Page);
  const TVXLIndexPosition Pos = Up.Found->GetPosition();
  Up.Page->DeleteKey(Pos);
  return Pos == TVXLIndexPosition{0, 0} && Up.Page->GetEntryCount() > 0;
}

void TVXLIndexNavigator::InsertSeparator(PathLevel& At, TVXLIndexPage& Child) {
  SpareKey(SecondKey_).SetPage(&Child);
  SpareKey(SecondKey_).First();
  TVXLIndexPage* Parent = At.Insert->GetPage();
  if (Parent->GetSlotCount() == 0) {
    At.Insert->SetPosition({0, 0});
  } else {
    const int32_t R = Parent->FindKey(SpareKey(SecondKey_), 0, true, *At.Insert, *At.Found, false, true);
    if (R == 0)
      Manager_.RaiseCorrupt(FormatVXLMessage("The unique index %s contains duplicate keys", {Index_->Name}));
  }
  Parent->InsertKey(SpareKey(SecondKey_), Child.BlockNumber, *At.Insert, *At.Found);
}

bool TVXLIndexNavigator::ReplaceSeparator(int32_t L) {
  TVXLIndexPage* Page = Path_[static_cast<size_t>(L)].Page;
  PathLevel& Up = Path_[static_cast<size_t>(L - 1)];
  Manager_.PrepareChange(Up.Page);
  Up.Page->DeleteKey(Up.Found->GetPosition());
  Up.Insert->SetPage(Up.Page);
  InsertSeparator(Up, *Page);
  // Found is now on the new entry, which names Page again.
  return Up.Found->GetEntryNo() == 0;
}

void TVXLIndexNavigator::SplitPage(int32_t L) {
  TVXLIndexPage* Page = Path_[static_cast<size_t>(L)].Page;
  PathLevel& Up = Path_[static_cast<size_t>(L - 1)];
  Manager_.PrepareChange(Page);
  Manager_.PrepareChange(Up.Page);
  const bool Leaf = Page->IsLeaf();
  TVXLIndexPage* Sibling = Manager_.AllocatePage(Leaf ? IndexPageLeaf : IndexPageBranch);
  try {
    if (Leaf) LinkNewLeaf(*Page, *Sibling);
    Page->Split(*Sibling, Leaf && AppendedLast_);
    Up.Insert->SetPage(Up.Page);
    InsertSeparator(Up, *Sibling);
  } catch (...) {
    Manager_.ReleasePage(Sibling);
    throw;
  }
  Manager_.ReleasePage(Sibling);
}

void TVXLIndexNavigator::LinkNewLeaf(TVXLIndexPage& Page, TVXLIndexPage& Sibling) {
  Sibling.SetPriorLeaf(Page.BlockNumber);
  Sibling.SetLink(Page.Link);
  if (Page.Link != 0) {
    CheckChild(Page.Link, 0);
    TVXLIndexPage* Next = Manager_.ReadPage(Page.Link);
    Next->SetPriorLeaf(Sibling.BlockNumber);
    Manager_.ReleasePage(Next);
  }
  Page.SetLink(Sibling.BlockNumber);
}

void TVXLIndexNavigator::UnlinkLeaf(TVXLIndexPage& Page) {
  if (Page.GetPriorLeaf() != 0) {
    CheckChild(Page.GetPriorLeaf(), 0);
    TVXLIndexPage* PriorPage = Manager_.ReadPage(Page.GetPriorLeaf());
    PriorPage->SetLink(Page.Link);
    Manager_.ReleasePage(PriorPage);
  }
  if (Page.Link != 0) {
    CheckChild(Page.Link, 0);
    TVXLIndexPage* Next = Manager_.ReadPage(Page.Link);
    Next->SetPriorLeaf(Page.GetPriorLeaf());
    Manager_.ReleasePage(Next);
  }
}

}  // namespace vxl

namespace vxl {

// ---- TVXLIndexLoader ----

TVXLIndexLoader::TVXLIndexLoader(TVXLIndexManager& Manager, int32_t IndexNo) : Manager_(Manager), IndexNo_(IndexNo) {}

TVXLIndexLoader::~TVXLIndexLoader() = default;

namespace {

bool IsNumericKeyColumn(const TVXLIndexColumnDesc& C) {
  return C.DataType >= DataTypeBoolean && C.DataType <= DataTypeDayTimeInterval;
}
bool IsCharacterKeyColumn(const TVXLIndexColumnDesc& C) {
  return C.DataType == DataTypeCharacter && IsTextType(C.DataType, C.SubType);
}

// The text a character key field holds, as the key's values read it.
std::string_view FieldText(const TVXLIndexColumnDesc& C, const uint8_t* Data, int32_t DataSize) {
  if (C.SubType != 0) return {reinterpret_cast<const char*>(Data), static_cast<size_t>(DataSize)};
  const size_t N = std::min<size_t>(ReadLE<uint16_t>(Data), static_cast<size_t>(DataSize - 2));
  return {reinterpret_cast<const char*>(Data + 2), N};
}

template <typename T>
int32_t Ordered(T A, T B) {
  return A < B ? -1 : (A > B ? 1 : 0);
}

}  // namespace

bool TVXLIndexLoader::Supports(const TVXLIndexDesc& Index) {
  if (Index.TextIndex) return false;
  if (Index.FixedKey) return true;
  for (const TVXLIndexColumnDesc& C : Index.Columns)
    if (!IsNumericKeyColumn(C) && !IsCharacterKeyColumn(C)) return false;
  return true;
}

int32_t TVXLIndexLoader::CompareKeys(const TVXLIndexDesc& Index, const uint8_t* A, const uint8_t* B) {
  const size_t N = Index.Columns.size();
  for (size_t I = 0; I < N; ++I) {
    const TVXLIndexColumnDesc& C = Index.Columns[I];
    const uint8_t* FA = A + Index.FieldOffsets[I];
    const uint8_t* FB = B + Index.FieldOffsets[I];
    const bool NullA = FA[0] == 0, NullB = FB[0] == 0;
    int32_t R;
    if (NullA || NullB) {
      R = Ordered(!NullA, !NullB);
    } else if (IsCharacterKeyColumn(C)) {
      const int32_t Size = Index.DataSizes[I];
      R = CompareCollated(static_cast<uint32_t>(C.Collation), FieldText(C, FA + 1, Size), FieldText(C, FB + 1, Size),
                          0, false);
    } else {
      switch (C.DataType) {
        case DataTypeBoolean: R = Ordered(FA[1] != 0, FB[1] != 0); break;
        case DataTypeSmallInt: R = Ordered(ReadLE<int16_t>(FA + 1), ReadLE<int16_t>(FB + 1)); break;
        case DataTypeInteger:
        case DataTypeDate:
        case DataTypeTime:
        case DataTypeYearMonthInterval: R = Ordered(ReadLE<int32_t>(FA + 1), ReadLE<int32_t>(FB + 1)); break;
        case DataTypeFloat: R = Ordered(ReadLE<double>(FA + 1), ReadLE<double>(FB + 1)); break;
        default: R = Ordered(ReadLE<int64_t>(FA + 1), ReadLE<int64_t>(FB + 1)); break;
      }
    }
    if (R != 0) return C.Descending ? -R : R;
  }
  return 0;
}

uint64_t TVXLIndexLoader::OrderPrefix(const TVXLIndexDesc& Index, const uint8_t* Key) {
  const TVXLIndexColumnDesc& C = Index.Columns.front();
  const uint8_t* F = Key + Index.FieldOffsets.front();
  if (IsCharacterKeyColumn(C)) {
    // Binary order without case folding: the text's first seven bytes
    // (trailing blanks do not count) after a has-value byte, as a big-endian
    // number; a shorter text is padded with zeros and orders first, as in
    // the full compare. NULL is 0.
    if ((static_cast<uint32_t>(C.Collation) & CollationLocaleMask) != 0 ||
        (static_cast<uint32_t>(C.Collation) & (1u << CollationCaseInsensitiveBit)) != 0)
      return 0;
    uint64_t P = 0;
    if (F[0] != 0) {
      std::string_view T = FieldText(C, F + 1, Index.DataSizes.front());
      while (!T.empty() && T.back() == ' ') T.remove_suffix(1);
      P = uint64_t{1} << 56;
      for (size_t I = 0; I < 7 && I < T.size(); ++I)
        P |= static_cast<uint64_t>(static_cast<unsigned char>(T[I])) << (8 * (6 - I));
    }
    return C.Descending ? ~P : P;
  }
  // NULL first; a value's bits with the sign flipped order as unsigned
  // numbers as the signed values do. The smallest value and NULL share 0,
  // which the full compare then tells apart. Fractional numbers order
  // through the full compare (minus zero equals zero there).
  uint64_t P = 0;
  if (F[0] != 0) {
    constexpr uint64_t Sign = uint64_t{1} << 63;
    switch (C.DataType) {
      case DataTypeBoolean: P = Sign + (F[1] != 0 ? 1 : 0); break;
      case DataTypeSmallInt: P = static_cast<uint64_t>(static_cast<int64_t>(ReadLE<int16_t>(F + 1))) ^ Sign; break;
      case DataTypeInteger:
      case DataTypeDate:
      case DataTypeTime:
      case DataTypeYearMonthInterval:
        P = static_cast<uint64_t>(static_cast<int64_t>(ReadLE<int32_t>(F + 1))) ^ Sign;
        break;
      case DataTypeFloat: return 0;
      default: P = static_cast<uint64_t>(ReadLE<int64_t>(F + 1)) ^ Sign; break;
    }
  }
  return C.Descending ? ~P : P;
}

void TVXLIndexLoader::Reserve(size_t Count) {
  Manager_.SetCurrentIndex(IndexNo_);
  Keys_.reserve(Count * static_cast<size_t>(Manager_.GetIndex(IndexNo_).KeySize));
  Pointers_.reserve(Count);
  Sorted_.reserve(Count);
}

void TVXLIndexLoader::Add(TVXLKeyValues& Key, int32_t Pointer) {
  if (!Scratch_) {
    // The key bytes come from the page's own key writer: exactly what an
    // insertion stores. A free-standing page with one slot serves.
    Manager_.SetCurrentIndex(IndexNo_);
    Scratch_ = Manager_.NewPage();
    Cursor_ = std::make_unique<TVXLIndexKey>(Scratch_->GetIndex());
    Place_ = std::make_unique<TVXLIndexKey>(Scratch_->GetIndex());
    Place_->SetPage(Scratch_.get());
    Place_->SetPosition({0, 0});
    Scratch_->InsertKey(Key, 0, *Place_, *Cursor_);
  }
  Cursor_->SetPage(Scratch_.get());
  Cursor_->SetPosition({0, 0});
  Cursor_->WriteKey(Key);
  const TVXLIndexDesc& Index = Scratch_->GetIndex();
  const uint8_t* Bytes = Cursor_->SlotData();
  Keys_.insert(Keys_.end(), Bytes, Bytes + Index.KeySize);
  Sorted_.push_back(
      {OrderPrefix(Index, Bytes), Index.PrimaryKey ? 0 : Key.GetRowID(), static_cast<uint32_t>(Pointers_.size())});
  Pointers_.push_back(Pointer);
}

int32_t TVXLIndexLoader::Compare(const uint8_t* A, const uint8_t* B) const {
  const TVXLIndexDesc& Index = Scratch_->GetIndex();
  return Index.FixedKey ? Scratch_->CompareFixed(A, B) : CompareKeys(Index, A, B);
}

void TVXLIndexLoader::Sort() {
  const size_t N = Sorted_.size();
  if (N < 2) return;
  // Each key's first column as an unsigned number in index order decides
  // most of the order without decoding the keys: a stable radix sort by it,
  // a byte at a time from the lowest, passing over the bytes that every
  // prefix shares, leaves equal prefixes in the order of Add.
  size_t Counts[8][256] = {};
  for (const TSortItem& It : Sorted_)
    for (int B = 0; B < 8; ++B) ++Counts[B][(It.Prefix >> (8 * B)) & 0xFF];
  TVXLBulkVector<TSortItem> Other;
  for (int B = 0; B < 8; ++B) {
    const size_t* Count = Counts[B];
    if (Count[(Sorted_.front().Prefix >> (8 * B)) & 0xFF] == N) continue;
    if (Other.empty()) Other.resize(N);
    size_t Next[256];
    size_t At = 0;
    for (int V = 0; V < 256; ++V) {
      Next[V] = At;
      At += Count[V];
    }
    for (const TSortItem& It : Sorted_) Other[Next[(It.Prefix >> (8 * B)) & 0xFF]++] = It;
    Sorted_.swap(Other);
  }
  // Equal prefixes (equal first columns, or a first column the prefix
  // cannot order) compare in full, then by row id and order of Add; keys
  // that an equal prefix shows equal need only the second part.
  const size_t K = static_cast<size_t>(Scratch_->GetIndex().KeySize);
  const auto ByRow = [](const TSortItem& A, const TSortItem& B) {
    return A.RowID != B.RowID ? A.RowID < B.RowID : A.At < B.At;
  };
  for (size_t First = 0; First < N;) {
    size_t End = First + 1;
    while (End < N && Sorted_[End].Prefix == Sorted_[First].Prefix) ++End;
    const auto From = Sorted_.begin() + static_cast<ptrdiff_t>(First);
    const auto To = Sorted_.begin() + static_cast<ptrdiff_t>(End);
    if (End - First < 2) {
      // One key: in place.
    } else if (PrefixDecides(Sorted_[First].Prefix)) {
      if (!std::is_sorted(From, To, ByRow)) std::sort(From, To, ByRow);
    } else {
      std::sort(From, To, [&](const TSortItem& A, const TSortItem& B) {
        const int32_t C = Compare(Keys_.data() + A.At * K, Keys_.data() + B.At * K);
        return C != 0 ? C < 0 : ByRow(A, B);
      });
    }
    First = End;
  }
}

bool TVXLIndexLoader::PrefixDecides(uint64_t Prefix) const {
  // A key of one whole-number column is its prefix, except that NULL and
  // the smallest value share one.
  const TVXLIndexDesc& Index = Scratch_->GetIndex();
  if (Index.Columns.size() != 1) return false;
  const TVXLIndexColumnDesc& C = Index.Columns.front();
  if (!IsNumericKeyColumn(C) || C.DataType == DataTypeFloat || C.DataType == DataTypeBoolean) return false;
  return Prefix != (C.Descending ? ~uint64_t{0} : 0);
}

void TVXLIndexLoader::Load() {
  Manager_.SetCurrentIndex(IndexNo_);
  if (Manager_.GetRoot() != 0) Manager_.RaiseCorrupt("An index was loaded that is not empty");
  if (Pointers_.empty()) return;
  const TVXLIndexDesc& Index = Scratch_->GetIndex();
  const size_t K = static_cast<size_t>(Index.KeySize);
  Sort();
  // Each key is compared with the one before it once: the page fill and
  // the checks below read the answer. Different prefixes are different
  // keys without a full compare.
  const size_t N = Sorted_.size();
  std::vector<bool> Same(N, false);
  for (size_t I = 1; I < N; ++I)
    Same[I] = Sorted_[I - 1].Prefix == Sorted_[I].Prefix &&
              (PrefixDecides(Sorted_[I].Prefix) ||
               Compare(Keys_.data() + Sorted_[I - 1].At * K, Keys_.data() + Sorted_[I].At * K) == 0);
  for (size_t I = 1; I < N; ++I)
    if (Same[I] && (Index.PrimaryKey || Sorted_[I - 1].RowID == Sorted_[I].RowID))
      Manager_.RaiseCorrupt(FormatVXLMessage("The unique index %s contains duplicate keys", {Index.Name}));
  if (!Index.FixedKey) {
    // Keys equal under their collation may differ in their bytes: each run
    // of them keeps the bytes of its lowest row number, the key an
    // insertion in row order would have stored for all of them.
    for (size_t First = 0; First < N;) {
      size_t End = First + 1, Lowest = First;
      for (; End < N && Same[End]; ++End)
        if (Pointers_[Sorted_[End].At] < Pointers_[Sorted_[Lowest].At]) Lowest = End;
      const uint8_t* Kept = Keys_.data() + Sorted_[Lowest].At * K;
      for (size_t I = First; I < End; ++I)
        if (I != Lowest) std::copy(Kept, Kept + K, Keys_.data() + Sorted_[I].At * K);
      First = End;
    }
  }
  std::vector<TItem> Items = LoadLevel(
      N,
      [&](size_t I) {
        // The keys are read in sort order, scattered over the key store:
        // the ones a few steps ahead are asked for early.
        if (I + LoadAhead < N) {
          const uint32_t Ahead = Sorted_[I + LoadAhead].At;
          __builtin_prefetch(Keys_.data() + Ahead * K);
          __builtin_prefetch(Pointers_.data() + Ahead);
        }
        const TSortItem& S = Sorted_[I];
        return TItem{Keys_.data() + S.At * K, S.RowID, Pointers_[S.At], Same[I]};
      },
      true);
  while (Items.size() > 1) {
    std::vector<TItem> Above = LoadLevel(Items.size(), [&](size_t I) { return Items[I]; }, false);
    Items.swap(Above);
  }
  Manager_.SetRoot(Items.front().Pointer);
}

template <typename TItemAt>
std::vector<TVXLIndexLoader::TItem> TVXLIndexLoader::LoadLevel(size_t Count, const TItemAt& ItemAt, bool Leaf) {
  const TVXLIndexDesc& Index = Scratch_->GetIndex();
  const bool PK = Index.PrimaryKey;
  const int32_t K = Index.KeySize;
  const int32_t S = Index.SlotSize();
  const int32_t Block = Scratch_->GetBlockSize();
  const int32_t Header = TVXLIndexPage::HeaderSizeOf(Leaf ? IndexPageLeaf : IndexPageBranch);
  // Where each page starts: as many items as a block holds (equal keys share
  // a slot outside a primary key).
  std::vector<size_t> Starts;
  for (size_t I = 0; I < Count;) {
    Starts.push_back(I);
    int32_t Used = Header;
    for (size_t First = I; I < Count; ++I) {
      const bool NewSlot = PK || I == First || !ItemAt(I).SameAsPrior;
      const int32_t Need = PK ? S : (NewSlot ? S + 8 : 8);
      if (Used + Need > Block) break;
      Used += Need;
    }
    if (I == Starts.back()) Manager_.RaiseCorrupt("An index key does not fit in a page");
  }
  Starts.push_back(Count);
  const size_t Pages = Starts.size() - 1;
  const uint8_t Type = Leaf ? (Pages == 1 ? IndexPageRootLeaf : IndexPageLeaf)
                            : (Pages == 1 ? IndexPageRootBranch : IndexPageBranch);
  std::vector<TItem> Above;
  Above.reserve(Pages);
  TVXLIndexPage* Prior = nullptr;
  try {
    for (size_t P = 0; P < Pages; ++P) {
      SlotBytes_.clear();
      EntryBytes_.clear();
      int32_t Slots = 0;
      size_t CountAt = 0;
      for (size_t I = Starts[P]; I < Starts[P + 1]; ++I) {
        const TItem It = ItemAt(I);
        const bool NewSlot = PK || I == Starts[P] || !It.SameAsPrior;
        if (NewSlot) {
          SlotBytes_.insert(SlotBytes_.end(), It.Key, It.Key + K);
          CountAt = SlotBytes_.size();
          SlotBytes_.resize(SlotBytes_.size() + static_cast<size_t>(S - K), 0);
          ++Slots;
        }
        if (PK) {
          WriteLE(SlotBytes_.data() + CountAt, It.Pointer);
        } else {
          WriteLE(SlotBytes_.data() + CountAt,
                  static_cast<uint16_t>(ReadLE<uint16_t>(SlotBytes_.data() + CountAt) + 1));
          const size_t E = EntryBytes_.size();
          EntryBytes_.resize(E + 8);
          WriteLE(EntryBytes_.data() + E, It.RowID);
          WriteLE(EntryBytes_.data() + E + 4, It.Pointer);
        }
      }
      TVXLIndexPage* Page = Manager_.AllocatePage(Type);
      try {
        Page->Load(SlotBytes_.data(), Slots, EntryBytes_.data(),
                   static_cast<int32_t>(Starts[P + 1] - Starts[P]));
        if (Leaf && Prior) {
          Page->SetPriorLeaf(Prior->BlockNumber);
          Prior->SetLink(Page->BlockNumber);
        }
      } catch (...) {
        Manager_.ReleasePage(Page);
        throw;
      }
      const TItem First = ItemAt(Starts[P]);
      const bool Same = !Above.empty() && Compare(Above.back().Key, First.Key) == 0;
      Above.push_back({First.Key, First.RowID, Page->BlockNumber, Same});
      if (Prior) Manager_.ReleasePage(Prior);
      Prior = Page;
    }
  } catch (...) {
    if (Prior) Manager_.ReleasePage(Prior);
    throw;
  }
  if (Prior) Manager_.ReleasePage(Prior);
  return Above;
}

}  // namespace vxl
