/*
 * Checks a table's files against each other and returns what does not fit as message texts,
 * repairing nothing. The row file is read first: its pass records each row's status and the BLOB
 * references, which the index and BLOB checks then rely on. BLOB and published-update files share
 * one chain check, whose block table goes on to the owner check or the log order check. Each entry
 * function uses a fresh checker, so no findings carry over between calls. Blocks are taken from
 * the cache where it has them, since those may be newer than the file.
 */
#include "local/storage/vxltablecheck.h"

#include <map>
#include <memory>

#include "local/storage/vxlblobfile.h"
#include "local/storage/vxlindexcheck.h"
#include "local/storage/vxlpublishfile.h"
#include "local/storage/vxlrowset.h"
#include "local/storage/vxltablemgr.h"
#include "model/vxlcolumn.h"
#include "model/vxlindex.h"

namespace vxl {

namespace {

// Findings beyond this number are dropped without a note, so a list of 40 may stand for more.
constexpr size_t MaxProblems = 40;

// Puts the number together from single bytes, lowest first, so it works at an unaligned address
// and on any byte order: 44, 1, 0, 0 gives 300.
int32_t ReadInt32At(const uint8_t* P) {
  return static_cast<int32_t>(static_cast<uint32_t>(P[0]) | static_cast<uint32_t>(P[1]) << 8 |
                              static_cast<uint32_t>(P[2]) << 16 | static_cast<uint32_t>(P[3]) << 24);
}

std::string Num(int64_t N) { return std::to_string(N); }

// A BLOB column of the rows: where its flag byte lies in a row block.
struct TBlobColumn {
  std::string Name;
  // A flag byte lies at this offset, the first block of the value at offset + 1 and the length at
  // offset + 5, four bytes each.
  int32_t Offset;
};

class TChecker {
 public:
  // CheckRows has to come first, because the later checks read Rows_ and BlobRefs_. The read scope
  // lasts until the return and so spans all the passes. Tables without BLOBs or without a log skip
  // those parts.
  std::vector<std::string> CheckTable(TVXLTableManager& M) {
    TVXLTableManager::TReadScope Read(M);
    std::vector<TBlobColumn> Blobs;
    TVXLSelectedColumns& List = M.BaseTable.Columns().BlobColumns();
    for (int32_t I = 0; I < List.Count(); ++I)
      Blobs.push_back({List.GetItem(I)->GetName(), List.GetItem(I)->RowOffset()});
    CheckRows(*M.RowsetManager, Blobs);
    CheckIndexes(M);
    if (M.BlobManager) CheckBlobOwners(CheckChains(*M.BlobManager, "BLOB block"), M.BlobManager->GetLastBlockNumber());
    if (M.PublishedUpdatesManager) {
      TVXLPublishedUpdatesManager& Log = *M.PublishedUpdatesManager;
      CheckLogOrder(CheckChains(Log, "published updates log block"), Log.GetLastBlockNumber());
    }
    // Moving avoids a copy of the list, which a plain return of a member would make. The checker
    // is not used again afterwards.
    return std::move(Problems_);
  }
  std::vector<std::string> CheckRowFile(TVXLRowsetManager& File) {
    // No columns are passed, so BLOB references are not collected and just the rows and the free
    // chain are checked.
    CheckRows(File, {});
    return std::move(Problems_);
  }
  std::vector<std::string> CheckChainFile(TVXLChainFileManager& File) {
    CheckChains(File, File.GetBlockKindName());
    return std::move(Problems_);
  }

 private:
  void Problem(const std::string& Text) {
    if (Problems_.size() < MaxProblems) Problems_.push_back(Text);
  }

  // A block as the manager sees it: cached (possibly newer than the file)
  // or read past the cache.
  void ReadCopy(TVXLTableFileManager& File, int32_t BlockNo, TVXLTableFileBuffer& Copy) {
    // A cached buffer counts only once its header has been read; otherwise the block is taken from
    // the file.
    TVXLTableFileBuffer* Cached = File.PeekCached(BlockNo);
    if (Cached && Cached->HeaderRead)
      Copy.Assign(*Cached);
    else
      File.ReadUncached(BlockNo, Copy);
  }

  // ---- Row file

  struct TRowInfo {
    uint8_t Status = 0;
    int32_t Link = 0;
    int32_t Stamp = 0;
  };

  // Reads every row block once, filling Rows_ and BlobRefs_, then compares the live count with the
  // stored one and follows the free chain. An unreadable row is reported and the pass goes on with
  // the next.
  void CheckRows(TVXLRowsetManager& R, const std::vector<TBlobColumn>& Blobs) {
    const int32_t Last = R.GetLastBlockNumber();
    // One slot more than there are blocks lets the row number serve as the index; slot 0 stays
    // unused.
    Rows_.assign(static_cast<size_t>(Last) + 1, TRowInfo{});
    std::unique_ptr<TVXLRowsetRow> Row = R.NewRow();
    int32_t LiveCount = 0;
    for (int32_t No = 1; No <= Last; ++No) {
      try {
        // A cached row's parsed fields (status, stamp) may be newer than its
        // bytes: they are copied with it.
        TVXLTableFileBuffer* Cached = R.PeekCached(No);
        if (Cached && Cached->HeaderRead)
          Row->AssignRow(static_cast<const TVXLRowsetRow&>(*Cached));
        else
          ReadCopy(R, No, *Row);
      } catch (const std::exception& E) {
        Problem("row " + Num(No) + ": " + E.what());
        // Gives an unreadable row a status of its own, so that the later passes count it neither
        // as live nor as deleted.
        Rows_[static_cast<size_t>(No)].Status = 0xFF;
        continue;
      }
      TRowInfo& Info = Rows_[static_cast<size_t>(No)];
      Info.Status = Row->GetStatus();
      Info.Link = Row->GetLink();
      Info.Stamp = Row->GetStamp();
      if (Info.Status != rsLive && Info.Status != rsDeleted) {
        Problem("row " + Num(No) + " has the status " + Num(Info.Status));
        continue;
      }
      if (Info.Status != rsLive) continue;
      ++LiveCount;
      for (const TBlobColumn& C : Blobs) {
        // A reference takes 9 bytes: the flag, the block and the length. A column at offset 100
        // therefore needs a row of at least 109 bytes, and a shorter one is passed over.
        if (C.Offset + 9 > Row->GetSize()) continue;
        const uint8_t* At = Row->GetBytes() + C.Offset;
        const int32_t Reference = ReadInt32At(At + 1);
        // A NULL with a block number is recorded too, since it still holds its chain and can clash
        // with another row's claim.
        if (Reference >= 1) BlobRefs_.push_back({No, C.Name, At[0] != 0, Reference, ReadInt32At(At + 5), Info.Stamp});
      }
    }
    if (LiveCount != R.RowCount)
      Problem("the row count is " + Num(R.RowCount) + " for " + Num(LiveCount) + " live rows");
    // The free chain: deleted blocks only, each once, all of them.
    std::vector<bool> OnChain(static_cast<size_t>(Last) + 1, false);
    int32_t Steps = 0;
    // A freed block links to the block a new one would take next: the
    // chain ends at 0 or at the block after the last.
    for (int32_t No = R.FreeChainHead; No != 0 && No != Last + 1; No = Rows_[static_cast<size_t>(No)].Link) {
      // The range is tested before No is used as an index into OnChain and Rows_.
      if (No < 1 || No > Last) {
        Problem("the free chain of the row file leads to block " + Num(No) + " outside the file");
        break;
      }
      if (OnChain[static_cast<size_t>(No)] || ++Steps > Last) {
        Problem("row block " + Num(No) + " is on the free chain twice");
        break;
      }
      OnChain[static_cast<size_t>(No)] = true;
      if (Rows_[static_cast<size_t>(No)].Status == rsLive) {
        Problem("the live row " + Num(No) + " is on the free chain");
        break;
      }
    }
    // If the walk above broke off early, the deleted rows it did not reach are reported here as
    // well, so one bad link can bring several messages.
    for (int32_t No = 1; No <= Last; ++No)
      if (Rows_[static_cast<size_t>(No)].Status == rsDeleted && !OnChain[static_cast<size_t>(No)])
        Problem("the deleted row " + Num(No) + " is not on the free chain");
  }

  bool IsLive(int32_t No) const {
    // Row numbers from index entries may be out of range, so the bounds are tested before the
    // lookup.
    return No >= 1 && No < static_cast<int32_t>(Rows_.size()) && Rows_[static_cast<size_t>(No)].Status == rsLive;
  }

  // ---- Index file

  void CheckIndexes(TVXLTableManager& M) {
    // The findings about the index file's own structure go through Problem as well, so they count
    // towards the same limit.
    for (const std::string& P : CheckIndexFile(*M.IndexManager)) Problem(P);
    TVXLIndexes& Indexes = M.BaseTable.Indexes();
    std::unique_ptr<TVXLTableRow> Row = M.NewRowBuffer();
    int32_t Live = 0;
    for (size_t No = 1; No < Rows_.size(); ++No)
      if (Rows_[No].Status == rsLive) ++Live;
    for (int32_t I = 0; I < Indexes.Count() && I < static_cast<int32_t>(M.IndexNavigators.size()); ++I) {
      TVXLIndex& Index = *Indexes.GetItem(I);
      const std::string Name = "index " + Index.GetName() + ": ";
      // A text index is not held to one entry per row. For it the entries are only tested for
      // naming live rows; the key, duplicate and completeness checks are skipped.
      const bool Text = Index.IndexType() == itText;
      // For these index types the row ID stored in the entry must match the row's as well.
      const bool WithRowID =
          Index.IndexType() == itNormal || Index.IndexType() == itForeignKey || Index.IndexType() == itUnique;
      TVXLIndexNavigator& N = *M.IndexNavigators[static_cast<size_t>(I)];
      N.MakeCurrentIndex();
      std::vector<int32_t> Seen(Rows_.size(), 0);
      int32_t Entries = 0;
      bool Restart = false;
      for (bool Ok = N.First(Restart); Ok; Ok = N.Next(Restart)) {
        const int32_t RowNo = N.GetRowNo();
        // Stops a walk that does not end. Rows_ has one slot more than there are rows, so with 100
        // row blocks the 102nd entry is the one that breaks off.
        if (++Entries > (Text ? INT32_MAX : static_cast<int32_t>(Rows_.size()))) {
          Problem(Name + "more entries than rows");
          break;
        }
        if (!IsLive(RowNo)) {
          Problem(Name + "an entry names the row " + Num(RowNo) + ", which is not live");
          continue;
        }
        ++Seen[static_cast<size_t>(RowNo)];
        if (Text) continue;
        if (!M.LoadRow(RowNo, *Row)) {
          Problem(Name + "the row " + Num(RowNo) + " cannot be read");
          continue;
        }
        // Builds the key again from the row's present values, to be compared with the key the
        // index entry holds.
        M.BuildIndexKey(*Row, I, true);
        TVXLKeyValues& Key = M.GetIndexKeyValues(I);
        TVXLIndexKey* Entry = N.GetCurrentKey();
        // Makes this index current again before the walk moves on, in case loading the row or
        // building the key left another one current.
        N.MakeCurrentIndex();
        if (!Entry || Entry->Compare(Key, 0, false) != 0 || (WithRowID && Entry->GetRowID() != Key.GetRowID()))
          Problem(Name + "the entry of row " + Num(RowNo) + " does not hold the row's key");
      }
      if (Restart) Problem(Name + "the table changed while it was checked");
      if (Text) continue;
      int32_t Listed = 0;
      for (size_t No = 1; No < Seen.size(); ++No) {
        if (Seen[No] > 1)
          Problem(Name + "the row " + Num(static_cast<int64_t>(No)) + " is listed " + Num(Seen[No]) + " times");
        // Counts rows, not entries. With five live rows, one listed twice and one missing, there
        // are five entries but Listed is 4, so the gap still shows.
        if (Seen[No] > 0) ++Listed;
      }
      if (Listed != Live) Problem(Name + "lists " + Num(Listed) + " of " + Num(Live) + " live rows");
    }
  }

  // ---- Chained files

  struct TChainInfo {
    // A 1 marks the first block of a chain and a 0 a continuation block.
    uint8_t Type = 0;
    int32_t Link = 0;
    int32_t Owner = 0;
    int32_t Total = 0;
    bool Free = false;
    int32_t Head = 0;  // the first block of the chain it is in (itself for a first block)
  };

  // Reads the blocks, walks the free chain and every chain from its first
  // block. What names the file in messages: Kind.
  std::vector<TChainInfo> CheckChains(TVXLChainFileManager& File, const std::string& Kind) {
    const int32_t Last = File.GetLastBlockNumber();
    std::vector<TChainInfo> Blocks(static_cast<size_t>(Last) + 1);
    std::unique_ptr<TVXLChainBlock> Block = File.NewBlock();
    // Kept apart from the block table because an unread block keeps the defaults there, type 0 and
    // link 0, and would pass for the last block of a chain.
    std::vector<bool> Unread(static_cast<size_t>(Last) + 1, false);
    for (int32_t No = 1; No <= Last; ++No) {
      try {
        ReadCopy(File, No, *Block);
      } catch (const std::exception& E) {
        Problem(Kind + " " + Num(No) + ": " + E.what());
        Unread[static_cast<size_t>(No)] = true;
        continue;
      }
      TChainInfo& B = Blocks[static_cast<size_t>(No)];
      B.Type = Block->BlockType;
      B.Link = Block->GetLink();
      B.Owner = Block->OwnerStamp;
      B.Total = Block->TotalLength;
    }
    int32_t Steps = 0;
    // The free chain is followed before the others, so that the walks below can tell when a chain
    // runs into a free block.
    for (int32_t No = File.FreeChainHead; No != 0 && No != Last + 1; No = Blocks[static_cast<size_t>(No)].Link) {
      if (No < 1 || No > Last) {
        Problem("the free chain of the " + Kind + "s leads to block " + Num(No) + " outside the file");
        break;
      }
      if (Blocks[static_cast<size_t>(No)].Free || ++Steps > Last) {
        Problem(Kind + " " + Num(No) + " is on the free chain twice");
        break;
      }
      Blocks[static_cast<size_t>(No)].Free = true;
    }
    for (int32_t First = 1; First <= Last; ++First) {
      TChainInfo& H = Blocks[static_cast<size_t>(First)];
      if (H.Free || H.Type != 1 || Unread[static_cast<size_t>(First)]) continue;
      if (H.Head != 0) {
        Problem(Kind + " " + Num(First) + " is a first block inside the chain of block " + Num(H.Head));
        continue;
      }
      // The first block is marked with its own number before the walk, so a link back to it counts
      // as a loop: with 3 linking to 5 and 5 to 3, the walk stops when it meets 3 again.
      H.Head = First;
      for (int32_t No = H.Link; No != 0;) {
        if (No < 1 || No > Last) {
          Problem("the chain of " + Kind + " " + Num(First) + " leads to block " + Num(No) + " outside the file");
          break;
        }
        TChainInfo& B = Blocks[static_cast<size_t>(No)];
        if (B.Free) {
          Problem(Kind + " " + Num(No) + " is free and in the chain of block " + Num(First));
          break;
        }
        if (B.Head == First) {
          Problem("the chain of " + Kind + " " + Num(First) + " loops at block " + Num(No));
          break;
        }
        // A block already marked by an earlier chain belongs to two. If block 2 links to the first
        // block 6, however, 6 has no mark yet and the type test below reports it.
        if (B.Head != 0) {
          Problem(Kind + " " + Num(No) + " is in the chains of blocks " + Num(B.Head) + " and " + Num(First));
          break;
        }
        if (B.Type != 0) {
          Problem("the chain of " + Kind + " " + Num(First) + " leads to block " + Num(No) +
                  ", which is not a continuation block");
          break;
        }
        B.Head = First;
        No = B.Link;
      }
    }
    for (int32_t No = 1; No <= Last; ++No) {
      const TChainInfo& B = Blocks[static_cast<size_t>(No)];
      // Unreadable blocks were reported when they were read, so they are left out here. The blocks
      // behind the point where a chain broke off do appear.
      if (!B.Free && B.Head == 0 && !Unread[static_cast<size_t>(No)])
        Problem(Kind + " " + Num(No) + " is neither free nor in any chain");
    }
    return Blocks;
  }

  // Every live row's values against the chains of the BLOB file.
  void CheckBlobOwners(const std::vector<TChainInfo>& Blocks, int32_t Last) {
    std::map<int32_t, int32_t> ClaimedBy;
    for (const TBlobRef& R : BlobRefs_) {
      const std::string Value = "the value of " + R.Column + " in row " + Num(R.RowNo);
      // The first row to claim a block stays in the map, so a third claimant is reported against
      // the first one. This happens before the NULL test, because a NULL keeps its claim too.
      const auto [It, Added] = ClaimedBy.emplace(R.Reference, R.RowNo);
      if (!Added) {
        Problem("BLOB block " + Num(R.Reference) + " is claimed by the rows " + Num(It->second) + " and " +
                Num(R.RowNo));
        continue;
      }
      // A NULL keeps its chain for the next value; only a value is read.
      if (!R.HasValue) continue;
      // CheckRows kept just references from 1 up, so the upper bound is all that is left to test
      // before the lookup.
      if (R.Reference > Last) {
        Problem(Value + " starts at block " + Num(R.Reference) + " outside the file");
        continue;
      }
      const TChainInfo& B = Blocks[static_cast<size_t>(R.Reference)];
      // A first block that was walked has its own number as Head. An unreadable block still has
      // type 0 and ends up here too.
      if (B.Free || B.Type != 1 || B.Head != R.Reference) {
        Problem(Value + " starts at block " + Num(R.Reference) + ", which is not a first block");
        continue;
      }
      // The length is compared only when the owner matches, as another owner's chain says nothing
      // about this value.
      if (B.Owner != R.Stamp)
        Problem(Value + " starts at block " + Num(R.Reference) + ", owned by the stamp " + Num(B.Owner) +
                ", not the row's " + Num(R.Stamp));
      else if (B.Total != R.Length)
        Problem(Value + " is stored with the length " + Num(R.Length) + " but its chain holds " + Num(B.Total));
    }
  }

  // The log's records follow one another: each record's chain ends just
  // before the next record's first block, which is how the log is read.
  void CheckLogOrder(const std::vector<TChainInfo>& Blocks, int32_t Last) {
    for (int32_t First = 1; First <= Last;) {
      const TChainInfo& H = Blocks[static_cast<size_t>(First)];
      // The records are expected to fill the log from block 1 without gaps, so the first free
      // block ends the check.
      if (H.Free) break;
      if (H.Type != 1 || H.Head != First) {
        Problem("the published updates log block " + Num(First) + " does not start a record");
        break;
      }
      // Follows the links as long as each names the very next block. Blocks 4, 5, 6 with links 5,
      // 6, 0 end at 6, and the next record must start at 7. If 5 linked to 9, End would stay at 5
      // with a link other than 0, and the record would be reported.
      int32_t End = First;
      while (End < Last && Blocks[static_cast<size_t>(End)].Link == End + 1) ++End;
      if (Blocks[static_cast<size_t>(End)].Link != 0) {
        Problem("the record at the published updates log block " + Num(First) + " is not contiguous");
        break;
      }
      First = End + 1;
    }
  }

  // One BLOB reference found in a live row, gathered by CheckRows and compared with the chains in
  // CheckBlobOwners. Length and Stamp are the row's side of that comparison.
  struct TBlobRef {
    int32_t RowNo;
    std::string Column;
    bool HasValue;
    int32_t Reference;
    int32_t Length;
    int32_t Stamp;
  };

  std::vector<std::string> Problems_;
  std::vector<TRowInfo> Rows_;
  std::vector<TBlobRef> BlobRefs_;
};

}  // namespace

std::vector<std::string> CheckTableFiles(TVXLTableManager& Manager) { return TChecker().CheckTable(Manager); }

std::vector<std::string> CheckRowFile(TVXLRowsetManager& File) { return TChecker().CheckRowFile(File); }

std::vector<std::string> CheckChainFile(TVXLChainFileManager& File) { return TChecker().CheckChainFile(File); }

}  // namespace vxl
