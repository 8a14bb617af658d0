// The index file of a table and the B-tree navigator over one of its
// indexes.
//
// TVXLIndexManager is the index file: a table file whose header carries one
// 20-byte record per index after the common fields (root page, branch
// pages, branch keys, leaf pages, leaf keys). It allocates and frees pages
// through the file's free chain and adds, empties and drops whole indexes.
//
// TVXLIndexNavigator works on one index: it descends from the root to a
// leaf, keeps its own copy of the leaf it stands on (no page stays pinned
// between calls), walks the leaf chain inside an optional key range, inserts
// and deletes keys with splits, joins and root changes, and estimates
// positions. Restart: when a page read finds that another session changed
// the table, the operation reports Restart, holds nothing, and the caller
// starts over from a known position.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vxlbulkalloc.h"
#include "foundation/vxlmemstream.h"
#include "local/storage/vxlindexpage.h"

namespace vxl {

// One index's header record.
struct TVXLIndexHeader {
  int32_t Root = 0;
  int32_t BranchPages = 0;
  int32_t BranchKeys = 0;
  int32_t LeafPages = 0;
  int32_t LeafKeys = 0;
  bool operator==(const TVXLIndexHeader&) const = default;
};
using TVXLIndexHeaders = std::vector<TVXLIndexHeader>;

inline constexpr int32_t IndexFileBaseHeaderSize = 54;
inline constexpr int32_t IndexHeaderRecordSize = 20;

class TVXLIndexNavigator;

class TVXLIndexManager : public TVXLTableFileManager, public TVXLIndexPageOwner {
 public:
  explicit TVXLIndexManager(TVXLTableFileOwner& AOwner);
  ~TVXLIndexManager() override;

  // ---- The file kind ----
  // 1024 for a system table, else 8192.
  int32_t GetHeaderAreaSize() const override;
  // 54 + 20 per index, rounded up to 8.
  int32_t GetHeaderSize() const override;
  std::string GetBlockKindName() const override { return "index page"; }
  std::unique_ptr<TVXLTableFileBuffer> CreateBuffer() override;
  TVXLTableFileBuffer* PlaceBuffer(void* At) override;
  size_t GetBufferObjectSize() const override { return sizeof(TVXLIndexPage); }
  // A page's working copy of its block lies on the block's bytes, with one
  // block of room after them: twice the block in all.
  size_t GetBufferRoomSize() const override;
  int64_t GetBufferExtraCost() const override;
  // max(MaxIndexBufferSize div GetBufferCost, 8).
  int32_t GetCacheCapacity() const override;
  int32_t GetCacheGrowthStep() const override { return 4; }
  int32_t GetProbeDepth() const override { return 4; }
  // Base header, then one zeroed record per index.
  void InitHeader() override;
  // Base fields, then five Int32 per index in order.
  void ReadHeaderFields(TVXLMemoryStream& Stream) override;
  void WriteHeaderFields(TVXLMemoryStream& Stream, bool IncrementCounter) override;
  void SaveMarkHeader(TVXLMarkHeader& Into) override;
  void RestoreMarkHeader(const TVXLMarkHeader& From) override;

  // ---- Index definitions and header records ----
  int32_t GetIndexCount() const { return static_cast<int32_t>(Indexes_.size()); }
  const TVXLIndexDesc& GetIndex(int32_t IndexNo) const { return *Indexes_[static_cast<size_t>(IndexNo)]; }
  int32_t GetCurrentIndex() const { return CurrentIndex_; }
  void SetCurrentIndex(int32_t IndexNo) { CurrentIndex_ = IndexNo; }
  const TVXLIndexDesc& CurrentDesc() const;
  const TVXLIndexHeaders& GetHeaders() const { return Headers_; }
  const TVXLIndexHeader& Header() const { return Headers_[static_cast<size_t>(CurrentIndex_)]; }

  // Defines the table's indexes before the file is created or opened (their
  // page size is the table's index page size). The records start zeroed.
  void DefineIndexes(std::vector<TVXLIndexDesc> Indexes);

  // Adds Index as index IndexNo (later indexes move up) with a zeroed
  // record, then flushes.
  void AddIndex(int32_t IndexNo, TVXLIndexDesc Index);
  // Frees every page of the index (reporting progress) and zeroes its
  // record, then flushes. Returns False when progress asked to stop (the
  // pages freed so far stay free; the table manager rebuilds the index).
  bool EmptyIndex(int32_t IndexNo);
  // Frees the index's pages, removes its definition and record; flushes.
  void DropIndex(int32_t IndexNo);

  // ---- Pages (of the current index) ----
  // The cached page, pinned, parsed under the current index, never with
  // read-ahead; nil with Restart when the table changed under the caller. A
  // page number outside 1 .. last block raises 601.
  TVXLIndexPage* GetPage(int32_t PageNo, bool& Restart);
  // The same, for writers holding the table: a Restart here raises 601.
  TVXLIndexPage* ReadPage(int32_t PageNo);
  // A free-standing page outside the cache (not counted in the header).
  std::unique_ptr<TVXLIndexPage> NewPage();
  // A new page of PageType from the free chain or the end of the file,
  // counted, pinned.
  TVXLIndexPage* AllocatePage(uint8_t PageType);
  // Uncounts the page, empties it and puts it at the head of the free
  // chain. The caller still releases it.
  void FreePage(TVXLIndexPage* Page);
  void ReleasePage(TVXLIndexPage* Page) { ReleaseBuffer(Page); }

  int32_t GetRoot() const { return Header().Root; }
  void SetRoot(int32_t PageNo);
  int32_t GetAverageBranchKeys() const;
  int32_t GetAverageLeafKeys() const;
  // Leaf bytes that KeyCount keys take: one block up to the average leaf
  // keys, else ceil(KeyCount / average) blocks.
  int64_t GetLeafBytesFor(int64_t KeyCount) const;

  // Moves with every change a navigator's copy of a leaf could miss: a page
  // modified here, or the file's change counter (another session's flush
  // seen by a refresh, or this session's own flush).
  uint64_t GetChangeStamp() const {
    return (static_cast<uint64_t>(static_cast<uint32_t>(ChangeCounter)) << 32) + LocalChanges_;
  }
  void NoteChange() { ++LocalChanges_; }
  // The count of this session's changes to the tree's shape (pages taken
  // or freed, a root set, a rollback), without the file's counter, which
  // every write moves.
  uint32_t GetLocalChanges() const { return LocalChanges_; }
  // Searches from the root that navigators of this file began since it was
  // opened (a look-up's seeks, counted by tests).
  int64_t Seeks = 0;
  // Steps of those navigators to the next or prior entry (tests: the
  // entries a walk passes over).
  int64_t Steps = 0;

  // ---- Spare navigators ----
  // A navigator of index IndexNo in the state a new one starts in: one an
  // earlier reader of this file gave back (a freed cursor or filter), else
  // a new one. A statement prepared per query makes its cursors and filters
  // anew each time; a navigator's leaf copy and keys are the dearest part
  // of them.
  std::unique_ptr<TVXLIndexNavigator> TakeNavigator(int32_t IndexNo);
  // Keeps Nav, a navigator of this manager, for a later TakeNavigator (a few
  // of them in all), its pinned pages released; frees it otherwise. The
  // spares go whenever the index definitions change. Never raises.
  void GiveBackNavigator(std::unique_ptr<TVXLIndexNavigator> Nav) noexcept;
  // Navigators TakeNavigator had to make (tests: a spare taken is not one).
  int64_t NavigatorsMade = 0;

  // ---- TVXLIndexPageOwner ----
  void CountKeys(uint8_t PageType, int32_t Delta) override;
  void CountPages(uint8_t PageType, int32_t Delta) override;
  [[noreturn]] void RaiseCorrupt(const std::string& Detail) override;
  const TVXLIndexDesc& CurrentPageIndex() const override { return CurrentDesc(); }

 private:
  // Depth-first: frees every page under PageNo; False when progress asked
  // to stop.
  bool FreeTree(int32_t PageNo, int32_t Depth, int64_t& Done, int64_t Total);
  void WriteHeaderRecords(TVXLMemoryStream& Stream) const;
  void ReadHeaderRecords(TVXLMemoryStream& Stream);

  std::vector<std::unique_ptr<TVXLIndexDesc>> Indexes_;
  TVXLIndexHeaders Headers_;
  int32_t CurrentIndex_ = 0;
  uint32_t LocalChanges_ = 0;
  // Stands in while no index is defined, so that blocks can still be made.
  TVXLIndexDesc Placeholder_;
  // Definitions of indexes dropped inside a buffered update: the freed
  // pages in the cache still refer to them until the manager goes.
  std::vector<std::unique_ptr<TVXLIndexDesc>> Retired_;
  std::vector<std::unique_ptr<TVXLIndexNavigator>> SpareNavigators_;
};

// Find modes.
inline constexpr int32_t IndexFindPath = 0;     // fill the path for an insert or delete
inline constexpr int32_t IndexFindKey = 1;      // seek a key
inline constexpr int32_t IndexFindAfter = 2;    // estimates: just after the last equal key
inline constexpr int32_t IndexFindFirst = 3;
inline constexpr int32_t IndexFindLast = 6;
inline constexpr int32_t IndexFindNearest = 7;  // the nearest entry at or after the key

class TVXLIndexNavigator {
 public:
  TVXLIndexNavigator(TVXLIndexManager& Manager, int32_t IndexNo);
  TVXLIndexNavigator(const TVXLIndexNavigator&) = delete;
  TVXLIndexNavigator& operator=(const TVXLIndexNavigator&) = delete;
  virtual ~TVXLIndexNavigator();

  int32_t GetIndexNo() const { return IndexNo_; }
  void SetIndexNo(int32_t IndexNo) { IndexNo_ = IndexNo; }
  const TVXLIndexDesc& GetIndex() const { return *Index_; }
  void MakeCurrentIndex() { Manager_.SetCurrentIndex(IndexNo_); }

  bool GetBof() const { return Bof_; }
  bool GetEof() const { return Eof_; }
  void SetBof(bool V) { Bof_ = V; }
  void SetEof(bool V) { Eof_ = V; }
  // Forgets the current leaf: no current entry.
  void Reset();
  // Back to the state of a new navigator of index IndexNo (of the same
  // definition): no path, range, position or insertion hints.
  void Recycle(int32_t IndexNo);
  TVXLIndexManager& GetManager() const { return Manager_; }

  // Copies Key's values (row id 0) into the search key and calls FindKey;
  // Key may be nil for modes 3 and 6.
  int32_t Find(int32_t Mode, TVXLValues* Key, bool& Restart, bool CaseInsensitive = false,
               int32_t PartialLength = 0);
  // The comparison of the entry reached with Key (0 equal, -1 the entry is
  // below, 1 above); see the modes above. Mode 0 leaves the path pinned for
  // the insert or delete that called it; the others copy the leaf and
  // release the path.
  int32_t FindKey(int32_t Mode, TVXLKeyValues* Key, bool& Restart, bool CaseInsensitive = false,
                  int32_t PartialLength = 0);
  bool First(bool& Restart) { return Find(IndexFindFirst, nullptr, Restart) == 0 && !(Bof_ && Eof_); }
  bool Last(bool& Restart) { return Find(IndexFindLast, nullptr, Restart) == 0 && !(Bof_ && Eof_); }
  // One entry on in key order (across leaves), inside the range. False at
  // the end (Eof set, the position kept) or with Restart, which is also
  // reported when the index changed since the current leaf was copied.
  bool Next(bool& Restart);
  bool Prior(bool& Restart);
  // Positions in key order, counting from 1, bounded by the leaf key count.
  void GoToSequenceNo(int32_t SeqNo, bool& Restart);
  // Not supported by an index: False, no move.
  bool GoToRowNo(int32_t, bool& Restart) {
    Restart = false;
    return false;
  }
  // The row number of the current entry (0 without one).
  int32_t GetRowNo() const;
  // The row id of the current entry (0 without one or for a primary key).
  int32_t GetRowID() const;
  // The current entry's key (valid until the next move); nil without one.
  TVXLIndexKey* GetCurrentKey() const { return HasCurrent() ? CurrentKey_.get() : nullptr; }
  bool HasCurrent() const { return HasCurrent_ && CurrentPage_->GetSlotCount() > 0; }
  // The copy of the current leaf was taken under the index's present change
  // stamp: nothing the copy could miss has happened since. A stale copy
  // makes the next step report Restart until a seek takes a fresh one.
  bool CopyFresh() const { return CopyStamp_ == Manager_.GetChangeStamp(); }
  // Rows, from the current one, that lie in consecutive row blocks in the
  // direction of travel within the current leaf (1 without a current leaf
  // or direction).
  int32_t GetSkipCount(int32_t Direction, int32_t MaxCount) const;

  // ---- Ranges ----
  void SetRange(TVXLValues& StartKey, TVXLValues& EndKey);
  void ClearRange();
  void SetRangeActive(bool Value) {
    if (Value) EnsureRangeKeys();
    RangeActive_ = Value;
  }
  bool GetRangeActive() const { return RangeActive_; }
  // 0 inside (or without a range), -1 below the start (or nil), 1 above
  // the end.
  int32_t RangeCompare(TVXLKeyValues* Key) const;
  bool IsRowAccepted() const;
  void UpdateBounds(bool CheckBof, bool CheckEof, bool& Restart);

  // Ordinal estimate of Key's position (modes 1, 2, 3, 6), from the header
  // averages and one root-to-leaf walk; within 0 .. the leaf key count.
  int64_t DescendToKey(int32_t Mode, TVXLKeyValues* Key, bool& Restart, bool CaseInsensitive = false,
                       int32_t PartialLength = 0);

  // ---- Maintenance (the caller holds the table for writing) ----
  // Key carries its row id. A key already present (with the same row id)
  // raises 601 "The unique index %s contains duplicate keys".
  void InsertKey(TVXLKeyValues& Key, int32_t Pointer);
  // The same for a key that must be unique in its columns: when the index
  // holds an entry whose key columns equal Key's (whatever its row id),
  // nothing changes and the answer is False. The check reads no page
  // beyond the insertion's own descent: the equal entry can only lie next
  // to the place it finds, in its leaf, or first in the next leaf when that
  // place ends the leaf, and that key is in a branch of the path.
  bool InsertUniqueKey(TVXLKeyValues& Key, int32_t Pointer);
  // A missing key raises 601, except in a text index (nothing happens).
  void DeleteKey(TVXLKeyValues& Key);
  // Pages whose place for an inserted key was found with one comparison
  // (the key above the page's last), rather than a search of the page; for
  // tests of the work an insertion does.
  int64_t PagesPlacedAtEnd = 0;
  // Insertions placed at the end of the leaf the previous one went to,
  // without a descent from the root (keys arriving in ascending order); for
  // tests of the work an insertion does.
  int64_t InsertsAtRememberedLeaf = 0;

 private:
  struct PathLevel {
    TVXLIndexPage* Page = nullptr;
    std::unique_ptr<TVXLIndexKey> Found;
    std::unique_ptr<TVXLIndexKey> Insert;
  };

  PathLevel& EnsureLevel(int32_t Level);
  // The spare keys and the root-filling cursors are made on first use: a
  // navigator that only seeks and reads (one per query execution) never
  // needs most of them.
  TVXLIndexKey& SpareKey(std::unique_ptr<TVXLIndexKey>& Key) const;
  PathLevel& RootScratch();
  // InsertKey; with Unique, InsertUniqueKey.
  bool Insert(TVXLKeyValues& Key, int32_t Pointer, bool Unique);
  // An entry with Key's key columns next to Leaf's insertion place (see
  // InsertUniqueKey), from the pages of the path.
  bool EqualKeyBeside(PathLevel& Leaf, TVXLKeyValues& Key);
  // Insert's short way for a key above every key of the index: into the
  // remembered last leaf when nothing has changed the tree's shape since it
  // was remembered and the key fits without a split. 1 inserted, 0 a
  // duplicate (Unique), -1 not taken (the descent decides).
  int32_t InsertAtRememberedLeaf(TVXLKeyValues& Key, int32_t Pointer, bool Unique);
  // Remembers Page (or the leaf after it, when the insertion split it) as
  // the last leaf when the insertion just made went after every key of the
  // index; forgets it otherwise.
  void RememberLeaf(const TVXLIndexPage* Page);
  void ReleasePath();
  // After a Restart the pinned pages are gone with the cache: forget them.
  void DropPath();
  // Copies Page to the current leaf at Pos.
  void TakeLeaf(TVXLIndexPage& Page, TVXLIndexPosition Pos);
  bool InRange(TVXLIndexKey& Key) const;
  // Next (Forward) or Prior.
  bool Step(bool Forward, bool& Restart);
  // Reads the leaf PageNo during a walk, checked to be a leaf with entries.
  TVXLIndexPage* GetLeaf(int32_t PageNo, bool& Restart);
  void CheckChild(int32_t PageNo, int32_t Depth);
  // Restores the tree after an entry was added or removed at level L.
  void Rebalance(int32_t L, bool FirstChanged, bool Deleting);
  bool ReplaceSeparator(int32_t L);
  bool RemoveParentEntry(int32_t L);
  void InsertSeparator(PathLevel& At, TVXLIndexPage& Child);
  void SplitPage(int32_t L);
  void LinkNewLeaf(TVXLIndexPage& Page, TVXLIndexPage& Sibling);
  void UnlinkLeaf(TVXLIndexPage& Page);

  TVXLIndexManager& Manager_;
  int32_t IndexNo_;
  const TVXLIndexDesc* Index_;
  std::unique_ptr<TVXLIndexPage> CurrentPage_;
  std::unique_ptr<TVXLIndexKey> CurrentKey_;
  mutable std::unique_ptr<TVXLIndexKey> ProbeKey_;
  mutable std::unique_ptr<TVXLIndexKey> ScratchKey_;
  mutable std::unique_ptr<TVXLIndexKey> FirstKey_;
  mutable std::unique_ptr<TVXLIndexKey> SecondKey_;
  int32_t Level_ = -1;
  // The key being inserted went after every key of the last leaf: a split
  // of that leaf moves only it (ascending keys fill their leaves).
  bool AppendedLast_ = false;
  // The last insertion went after every key of the index: the next one
  // (keys arriving in order) first tries the end of each page of its
  // descent. Only the cost depends on it; the place found is the same.
  bool AppendHint_ = false;
  // The last leaf the previous insertion appended to (0: none), valid while
  // the file's local change count and content epoch are those noted with
  // it: no page allocated or freed, no root set, no flush, refresh of
  // another session's changes or rollback since, so the page is still the
  // index's last leaf unless it has gained a next one.
  int32_t LastLeaf_ = 0;
  uint32_t LastLeafStamp_ = 0;
  uint64_t LastLeafEpoch_ = 0;
  std::vector<PathLevel> Path_;
  // Cursors for filling a new root.
  PathLevel RootScratch_;
  std::unique_ptr<TVXLIndexKeyValues> SearchKey_;
  bool RangeActive_ = false;
  // Made by the first range (EnsureRangeKeys): most navigators get none.
  void EnsureRangeKeys();
  std::unique_ptr<TVXLContainedIndexKeyValues> RangeStart_;
  std::unique_ptr<TVXLContainedIndexKeyValues> RangeEnd_;
  bool Bof_ = true;
  bool Eof_ = true;
  bool HasCurrent_ = false;
  uint64_t CopyStamp_ = 0;
};

// Builds an empty index (Supports) from its keys given in any order: Add
// collects them, Load sorts them in the index's order (key, then row id
// outside a primary key) and fills the tree bottom-up, each page as full as
// a block allows: the leaves left to right, then each branch level over the
// one below, the root last. The tree holds what inserting the keys one at a
// time, in the order of their row numbers, gives (same page layout, entries,
// links and header counters; keys that compare equal under their collation
// share the stored bytes of the one with the lowest row number, which an
// insertion would have stored first); only its pages are fuller. The caller
// holds the table for writing and makes no other change to the index in
// between.
class TVXLIndexLoader {
 public:
  TVXLIndexLoader(TVXLIndexManager& Manager, int32_t IndexNo);
  TVXLIndexLoader(const TVXLIndexLoader&) = delete;
  TVXLIndexLoader& operator=(const TVXLIndexLoader&) = delete;
  ~TVXLIndexLoader();

  // Keys whose columns are all numbers, dates, times, intervals, Booleans
  // or character data (ordered by their collation); never a text index.
  static bool Supports(const TVXLIndexDesc& Index);
  // A number whose unsigned order agrees with the index order of the first
  // column of Key (equal numbers: the keys compare in full). Character data
  // under the binary collation gives its first bytes; other collations
  // give 0 (every compare then goes in full).
  static uint64_t OrderPrefix(const TVXLIndexDesc& Index, const uint8_t* Key);
  // The order of the stored keys A and B in Index, as the comparison of
  // their values gives it (Supports must hold).
  static int32_t CompareKeys(const TVXLIndexDesc& Index, const uint8_t* A, const uint8_t* B);
  // Room for Count keys, so that adding them copies no key twice.
  void Reserve(size_t Count);
  // Key (with its row id outside a primary key) and its row number.
  void Add(TVXLKeyValues& Key, int32_t Pointer);
  // Builds the tree; the index must be empty. Two equal keys of a primary
  // key raise 601 "The unique index %s contains duplicate keys" before any
  // page is written.
  void Load();

 private:
  struct TItem {
    const uint8_t* Key;
    int32_t RowID;
    int32_t Pointer;
    // Key compares equal to the key of the item before it.
    bool SameAsPrior;
  };
  // A key in the sort: its first column as OrderPrefix gives it, its row id
  // and its number in the order of Add.
  struct TSortItem {
    uint64_t Prefix;
    int32_t RowID;
    uint32_t At;
  };
  // Fills one level's pages from Count items in order (ItemAt (I) gives item
  // I as a TItem) and returns the level above: one item per page (its first
  // key and row id, the page number).
  template <typename TItemAt>
  std::vector<TItem> LoadLevel(size_t Count, const TItemAt& ItemAt, bool Leaf);
  // Sorts Sorted_ in the index order: by prefix, then keys with equal
  // prefixes in full, then by row id and order of Add.
  void Sort();
  // Equal prefixes Prefix mean equal keys.
  bool PrefixDecides(uint64_t Prefix) const;
  // The index order of two stored keys.
  int32_t Compare(const uint8_t* A, const uint8_t* B) const;
  // How many items ahead the page fill asks for a key to be read.
  static constexpr size_t LoadAhead = 16;

  TVXLIndexManager& Manager_;
  int32_t IndexNo_;
  std::unique_ptr<TVXLIndexPage> Scratch_;
  std::unique_ptr<TVXLIndexKey> Cursor_;
  std::unique_ptr<TVXLIndexKey> Place_;
  // Key i's bytes at i * key size and its pointer, i its number in the
  // order of Add; the sort items of the keys, in the order of Add until Load
  // sorts them.
  TVXLBulkVector<uint8_t> Keys_;
  TVXLBulkVector<int32_t> Pointers_;
  TVXLBulkVector<TSortItem> Sorted_;
  TVXLBytes SlotBytes_;
  TVXLBytes EntryBytes_;
};

}  // namespace vxl
