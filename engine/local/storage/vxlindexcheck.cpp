/*
 * Walks the B-tree of an index depth first from its root, compares what it meets with the page
 * links, parent entries and header counters, and gathers the differences as text instead of
 * raising them. Walk fetches and copies a page, CheckPage judges the copy and calls Walk again for
 * the children. Because children are visited in entry order, leaves arrive in key order, and the
 * checker carries the previous leaf along to test links and order across pages. The check of a
 * whole file shares one set of reached marks among its indexes, then holds it against the free
 * chain.
 */
#include "local/storage/vxlindexcheck.h"

#include <memory>

#include "foundation/vxlerror.h"

namespace vxl {

namespace {

class TIndexChecker {
 public:
  TIndexChecker(TVXLIndexManager& Manager, std::vector<bool>& Reached)
      : Manager_(Manager), Reached_(Reached), Index_(Manager.CurrentDesc()),
        Prev_(Index_), Cur_(Index_), Child_(Index_) {
    PrevPage_ = Manager.NewPage();
  }

  void Run() {
    const int32_t Root = Manager_.GetRoot();
    // Root number 0 means no tree: nothing is walked, and the header comparison below then expects
    // four zeros.
    if (Root != 0) Walk(Root, 0, nullptr);
    if (LastLeaf_ != 0 && LastLeafLink_ != 0)
      Problem("the last leaf " + std::to_string(LastLeaf_) + " links to " + std::to_string(LastLeafLink_));
    const TVXLIndexHeader& H = Manager_.Header();
    if (H.BranchPages != BranchPages_ || H.BranchKeys != BranchKeys_ || H.LeafPages != LeafPages_ ||
        H.LeafKeys != LeafKeys_)
      Problem("header counters " + Counters(H.BranchPages, H.BranchKeys, H.LeafPages, H.LeafKeys) +
              " but the tree holds " + Counters(BranchPages_, BranchKeys_, LeafPages_, LeafKeys_));
  }

  std::vector<std::string> Problems;

 private:
  static std::string Counters(int32_t A, int32_t B, int32_t C, int32_t D) {
    return std::to_string(A) + "/" + std::to_string(B) + "/" + std::to_string(C) + "/" + std::to_string(D);
  }
  void Problem(const std::string& Text) {
    // The cap of 20 limits the list of one index, not the walk, which goes on.
    if (Problems.size() < 20) Problems.push_back("index " + Index_.Name + ": " + Text);
  }

  // (key, row id) order of two entries: -1, 0, 1.
  int32_t CompareEntries(TVXLIndexKey& A, TVXLIndexKey& B) {
    const int32_t C = A.Compare(B, 0, false);
    // In a primary key the key columns alone must tell entries apart, so row ids are not
    // consulted.
    if (C != 0 || Index_.PrimaryKey) return C;
    const int32_t RA = A.GetRowID(), RB = B.GetRowID();
    return RA < RB ? -1 : (RA > RB ? 1 : 0);
  }

  // Checks the subtree of PageNo at Depth; Expected is the parent's entry
  // naming it (nil for the root).
  void Walk(int32_t PageNo, int32_t Depth, TVXLIndexKey* Expected) {
    // Must come before the marks are indexed, since a damaged pointer may hold any number.
    if (PageNo < 1 || PageNo > Manager_.GetLastBlockNumber()) {
      Problem("a child number " + std::to_string(PageNo) + " outside the file");
      return;
    }
    if (Reached_[static_cast<size_t>(PageNo)]) {
      Problem("page " + std::to_string(PageNo) + " reached twice");
      return;
    }
    // Marked before the descent, so a child pointing back to an ancestor is reported as reached
    // twice instead of recursing forever.
    Reached_[static_cast<size_t>(PageNo)] = true;
    TVXLIndexPage* Page = nullptr;
    try {
      Page = Manager_.ReadPage(PageNo);
    } catch (const EVXLException& E) {
      Problem("page " + std::to_string(PageNo) + ": " + E.ErrorMessage());
      return;
    }
    // A private copy (one per depth, reused): the walk below reads other
    // pages through the cache.
    while (static_cast<int32_t>(Copies_.size()) <= Depth) {
      Copies_.push_back(Manager_.NewPage());
      Entries_.push_back(std::make_unique<TVXLIndexKey>(Index_));
    }
    TVXLIndexPage& Copy = *Copies_[static_cast<size_t>(Depth)];
    Copy.AssignPage(*Page);
    // Released before the children are visited, so the recursion holds no page of the cache
    // however deep it goes.
    Manager_.ReleasePage(Page);
    CheckPage(Copy, PageNo, Depth, Expected);
  }

  void CheckPage(TVXLIndexPage& Page, int32_t PageNo, int32_t Depth, TVXLIndexKey* Expected) {
    const std::string Name = "page " + std::to_string(PageNo);
    const uint8_t Type = Page.GetPageType();
    const bool Root = Depth == 0;
    // The root has its own two page types, so a root type further down is as wrong as a plain one
    // at depth 0.
    if (Root ? (Type != IndexPageRootBranch && Type != IndexPageRootLeaf)
             : (Type != IndexPageBranch && Type != IndexPageLeaf))
      return Problem(Name + " has type " + std::to_string(Type) + " at depth " + std::to_string(Depth));
    if (Page.GetUsedSize() > Page.GetBlockSize()) return Problem(Name + " is longer than a block");
    if (Page.GetSlotCount() == 0) return Problem(Name + " has no entries");
    Cur_.SetPage(&Page);
    Cur_.First();
    if (Expected) {
      if (Expected->Compare(Cur_, 0, false) != 0 || (!Index_.PrimaryKey && Expected->GetRowID() != Cur_.GetRowID()))
        Problem(Name + ": its parent's entry is not its first key");
    }
    // Order inside the page; adjacent slots differ.
    for (int32_t S = 1; S < Page.GetSlotCount(); ++S) {
      Prev_.SetPage(&Page);
      Prev_.SetSlot(S - 1);
      Cur_.SetSlot(S);
      // Equal keys are refused too: within a page they belong in one slot as duplicates, whose row
      // ids are checked next.
      if (Prev_.Compare(Cur_, 0, false) >= 0) return Problem(Name + ": slot " + std::to_string(S) + " is out of order");
    }
    if (!Index_.PrimaryKey) {
      for (int32_t S = 0; S < Page.GetSlotCount(); ++S) {
        Cur_.SetSlot(S);
        for (int32_t D = 1; D < Page.SlotDupCount(S); ++D) {
          Prev_.SetPage(&Page);
          Prev_.SetPosition({S, D - 1});
          Cur_.SetPosition({S, D});
          if (Prev_.GetRowID() >= Cur_.GetRowID())
            return Problem(Name + ": the row ids of slot " + std::to_string(S) + " are out of order");
        }
      }
    }
    if (Page.IsLeaf()) {
      if (LeafDepth_ < 0) LeafDepth_ = Depth;
      else if (LeafDepth_ != Depth) Problem(Name + " is a leaf at another depth");
      ++LeafPages_;
      LeafKeys_ += Page.GetEntryCount();
      // LastLeaf_ is 0 at the first leaf, which must therefore name 0 as its prior. With leaves 5
      // and 9 in order, page 9 must name 5 here, and the link saved from 5 must be 9 below.
      if (Page.GetPriorLeaf() != LastLeaf_)
        Problem(Name + " names " + std::to_string(Page.GetPriorLeaf()) + " as prior leaf, not " +
                std::to_string(LastLeaf_));
      if (LastLeaf_ != 0 && LastLeafLink_ != PageNo)
        Problem("leaf " + std::to_string(LastLeaf_) + " links to " + std::to_string(LastLeafLink_) + ", not " +
                std::to_string(PageNo));
      if (LastLeaf_ != 0) {
        // Across leaves: the first entry above the previous leaf's last.
        Prev_.SetPage(PrevPage_.get());
        Prev_.Last();
        Cur_.SetPage(&Page);
        Cur_.First();
        // Row ids count here, since a key's duplicates may run on into the next leaf: key K with
        // row 7 followed by K with row 8 passes, K with row 7 again does not.
        if (CompareEntries(Prev_, Cur_) >= 0) Problem(Name + ": its first entry is not above the prior leaf's last");
      }
      PrevPage_->AssignPage(Page);
      LastLeaf_ = PageNo;
      LastLeafLink_ = Page.GetLink();
      return;
    }
    // A root branch is left out of both counters, so the header's branch figures must exclude it
    // too.
    if (Type == IndexPageBranch) {
      ++BranchPages_;
      BranchKeys_ += Page.GetEntryCount();
    }
    // Bounds the recursion. Leaves have returned already, so only a branch at depth 48 or more is
    // refused.
    if (Depth >= 48) return Problem(Name + " lies deeper than a tree can be");
    // Needs an object per depth: the recursion repositions Prev_ and Cur_, while this entry must
    // stay put as the child's Expected.
    TVXLIndexKey* Entry = Entries_[static_cast<size_t>(Depth)].get();
    Entry->SetPage(&Page);
    for (int32_t E = 0; E < Page.GetEntryCount(); ++E) {
      Entry->SetPosition(Page.LocateEntry(E));
      Walk(Entry->GetPointer(), Depth + 1, Entry);
    }
  }

  TVXLIndexManager& Manager_;
  std::vector<bool>& Reached_;
  const TVXLIndexDesc& Index_;
  TVXLIndexKey Prev_, Cur_, Child_;
  std::unique_ptr<TVXLIndexPage> PrevPage_;
  std::vector<std::unique_ptr<TVXLIndexPage>> Copies_;
  // Held by pointer, like Copies_, because deeper levels grow the vectors while callers still use
  // their own elements.
  std::vector<std::unique_ptr<TVXLIndexKey>> Entries_;
  int32_t LastLeaf_ = 0;
  int32_t LastLeafLink_ = 0;
  int32_t LeafDepth_ = -1;
  int32_t BranchPages_ = 0, BranchKeys_ = 0, LeafPages_ = 0, LeafKeys_ = 0;
};

}  // namespace

std::vector<std::string> CheckIndex(TVXLIndexManager& Manager, int32_t IndexNo, std::vector<bool>* Reached) {
  const int32_t Saved = Manager.GetCurrentIndex();
  Manager.SetCurrentIndex(IndexNo);
  std::vector<bool> Own;
  // A caller's marks are only extended, never cleared, so a page that an earlier index reached is
  // reported when this one reaches it again.
  std::vector<bool>& Marks = Reached ? *Reached : Own;
  if (Marks.size() < static_cast<size_t>(Manager.GetLastBlockNumber()) + 1)
    Marks.resize(static_cast<size_t>(Manager.GetLastBlockNumber()) + 1, false);
  // Built only after the switch above, as the constructor takes the description of the current
  // index.
  TIndexChecker Checker(Manager, Marks);
  Checker.Run();
  Manager.SetCurrentIndex(Saved);
  // A member of a local is not moved implicitly; without the move the list would be copied.
  return std::move(Checker.Problems);
}

std::vector<std::string> CheckIndexFile(TVXLIndexManager& Manager) {
  std::vector<std::string> Problems;
  // One element more than the last block number, so block numbers index it directly.
  std::vector<bool> Reached(static_cast<size_t>(Manager.GetLastBlockNumber()) + 1, false);
  for (int32_t I = 0; I < Manager.GetIndexCount(); ++I) {
    std::vector<std::string> P = CheckIndex(Manager, I, &Reached);
    Problems.insert(Problems.end(), P.begin(), P.end());
  }
  std::vector<bool> Free(Reached.size(), false);
  const int32_t Saved = Manager.GetCurrentIndex();
  // The chain ends at 0 or at the next block number (a block freed while
  // the chain was empty links to the block that would be appended next).
  for (int32_t B = Manager.FreeChainHead; B != 0 && B != Manager.NextBlock;) {
    if (B < 1 || B > Manager.GetLastBlockNumber()) {
      Problems.push_back("free chain: block " + std::to_string(B) + " outside the file");
      break;
    }
    // Also ends a looping chain: with 4 to 7 to 4, the second visit to 4 stops here.
    if (Free[static_cast<size_t>(B)]) {
      Problems.push_back("free chain: block " + std::to_string(B) + " twice");
      break;
    }
    if (Reached[static_cast<size_t>(B)]) Problems.push_back("free chain: block " + std::to_string(B) + " is in a tree");
    Free[static_cast<size_t>(B)] = true;
    bool Restart = false;
    TVXLTableFileBuffer* Block = Manager.GetBuffer(B, false, rdNone, 1, Restart);
    if (!Block) break;
    // Read while the buffer is still held.
    const int32_t Next = Block->GetLink();
    Manager.ReleaseBuffer(Block);
    B = Next;
  }
  // Blocks below a page the walk gave up on were never marked, so one damaged page can bring many
  // reports here.
  for (int32_t B = 1; B <= Manager.GetLastBlockNumber(); ++B)
    if (!Reached[static_cast<size_t>(B)] && !Free[static_cast<size_t>(B)])
      Problems.push_back("block " + std::to_string(B) + " is neither in a tree nor free");
  Manager.SetCurrentIndex(Saved);
  return Problems;
}

}  // namespace vxl
