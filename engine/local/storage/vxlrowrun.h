// Rows of a row file read past its cache, for walks that know which rows
// they will want: a run of consecutive rows (an index build) or the rows of
// a batch of row numbers (a key range), the batch read in as few reads as
// the rows' positions allow.
//
// A read costs about as much for a few kilobytes as for one row, so rows
// close to each other come in one read (the gaps read along), and the
// cache is neither filled with rows read once nor emptied of the rows it
// holds. The bytes stand for a row only as the file held it at the read: a
// row the cache holds may be newer (a change of this session not yet
// flushed), so callers take a cached row from the cache (Cached), and keep
// the bytes only while nothing can write the file: under the table's lock,
// with no write of their own in between (Valid tells them apart).
//
// Encrypted files and tables without a file are not read here (Usable is
// False): their rows go through the cache as before.
//
// Ownership: the reader owns its buffer; the manager must outlive it. One
// thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/vxltype.h"

namespace vxl {

class TVXLRowsetManager;
class TVXLRowsetRow;

class TVXLRowRunReader {
 public:
  explicit TVXLRowRunReader(TVXLRowsetManager& Manager);
  TVXLRowRunReader(const TVXLRowRunReader&) = delete;
  TVXLRowRunReader& operator=(const TVXLRowRunReader&) = delete;

  // Reads may be made: an open file that is not enciphered.
  bool Usable() const;
  // The cache may hold a newer row RowNo than the file (it holds the row
  // and changes wait to be written): take it from there. A cache without
  // waiting changes holds what the file holds, so False without a probe.
  bool Cached(int32_t RowNo) const;

  // Reads rows First .. First + Count - 1 (bounded by the file's last block)
  // in one read; the rows held before are forgotten.
  void ReadRun(int32_t First, int32_t Count);
  // Reads the rows RowNos (ascending, no repeats) that the cache does not
  // hold, neighbours whose gap is at most MaxGapBytes in one read of at
  // most MaxReadBytes, until the reads hold MaxHeldBytes (the rows after
  // that are left out); the rows held before are forgotten.
  void ReadRows(const std::vector<int32_t>& RowNos);
  // Forgets the rows held.
  void Clear();

  // The bytes of block RowNo (the block size) as read by the last read;
  // nullptr when it read no such block.
  const uint8_t* Find(int32_t RowNo) const;
  // The rows held were read while the file's change counter, its content
  // epoch (TVXLTableFileManager::GetContentEpoch) and the manager's pending
  // writes were as they are now.
  bool Valid() const;
  // Reads made, and the bytes the reader keeps for the rows (for tests).
  int64_t ReadCount() const { return Reads_; }
  size_t HeldBytes() const { return Bytes_.capacity(); }

  static constexpr int32_t MaxGapBytes = 32768;
  static constexpr int32_t MaxReadBytes = 65536;
  static constexpr int32_t MaxHeldBytes = 2 * MaxReadBytes;

 private:
  struct TSpan {
    int32_t First;
    int32_t Count;
    size_t At;  // in Bytes_
  };
  // Appends the rows First .. First + Count - 1 (within the file) as a span
  // read in one read; a short read keeps the whole blocks it got.
  void ReadSpan(int32_t First, int32_t Count);
  void Stamp();

  TVXLRowsetManager& Manager_;
  std::vector<TSpan> Spans_;
  TVXLBytes Bytes_;
  // The bytes of Bytes_ the spans hold; the rest is room the next reads
  // fill without clearing it first.
  size_t Used_ = 0;
  int64_t Reads_ = 0;
  // What Valid compares.
  int32_t ChangeCounter_ = 0;
  int32_t NextBlock_ = 0;
  // A cached row that moved to the spill store since the read is no longer
  // told apart by Cached.
  int64_t SpillBatches_ = 0;
  // Any write of the file, a cleared or rolled back cache, a header reset.
  uint64_t Epoch_ = 0;
  bool Held_ = false;
};

// The rows of a walk in ascending row order that writes no row meanwhile
// (an index build): each through a run read past the cache where the reader
// can serve it, else (a cached row, an enciphered file) through the cache.
class TVXLRowsInOrder {
 public:
  explicit TVXLRowsInOrder(TVXLRowsetManager& Manager);
  ~TVXLRowsInOrder();
  TVXLRowsInOrder(const TVXLRowsInOrder&) = delete;
  TVXLRowsInOrder& operator=(const TVXLRowsInOrder&) = delete;
  // Row RowNo (1 .. the last block), header parsed; valid until Release or
  // the next Get.
  const TVXLRowsetRow* Get(int32_t RowNo);
  void Release();
  const TVXLRowRunReader& Reader() const { return Reader_; }

 private:
  TVXLRowsetManager& Manager_;
  TVXLRowRunReader Reader_;
  std::unique_ptr<TVXLRowsetRow> Row_;
  TVXLRowsetRow* Cached_ = nullptr;
  bool Usable_;
};

}  // namespace vxl
