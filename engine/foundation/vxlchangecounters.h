// Change counters shared through a lock file.
//
// Every session of every process that opens one lock file maps the same
// counter area at the start of that file (the byte-range locks above it take
// no room in the file: the area is the file's only content). Counter n
// (1 .. SlotCount) belongs to the object whose lock number is n. A writer
// advances an object's counter, while holding the object's write lock,
// before the first byte of the object's files changes; a reader that finds
// the counter where it was when it last looked at the files under its read
// lock knows that no commit has touched them since, and reads its cache
// without a lock call or a header read. Taking an object's exclusive lock
// advances its counter as well: whatever replaces or rewrites its files
// (OPTIMIZE, REPAIR, ALTER, DROP) does so under that lock, so a counter that
// stood still also says that the files' names still lead to the same files.
// A replay of a dead writer's commit, which rewrites files under none of
// their objects' locks, advances every counter before it writes.
//
// The area is mapped only where every process sees the same pages: a local
// file system (network and user-space file systems keep no coherent shared
// mapping between machines), and a lock file that can be written. Readers
// without a mapping check the files as before; writers without one advance
// the counter through a read and a write of the file, so readers that have a
// mapping still see every commit.
//
// Past the objects' counters comes one more, OwnerNumber: that of the file
// of the folder's owner itself (the configuration file, a database's
// catalog file), advanced by whoever rewrites that file. The last one,
// JournalNumber, belongs to the commit journal of the folder: every holder
// of the journal's writer lock advances it as soon as it has the lock, so a
// writer that finds it where it left it knows the journal unchanged since.
//
// A counter only ever moves forward (64 bits never wrap in practice). Loads
// and increments are atomic on the shared memory.
#pragma once

#include <cstdint>
#include <memory>

namespace vxl {

class TVXLChangeCounters {
 public:
  // Counters 1 .. 4096 belong to the objects by lock number; OwnerNumber
  // to the owner's own file; JournalNumber to the folder's commit journal.
  static constexpr int32_t OwnerNumber = 4097;
  static constexpr int32_t JournalNumber = 4098;
  static constexpr int32_t SlotCount = JournalNumber;
  static constexpr int64_t AreaSize = int64_t{SlotCount} * 8;

  // Maps the area of the open, writable file Fd, first growing the file to
  // the area's size when it is shorter (never shrinking it) and reserving
  // the disk blocks of the whole area, whatever the file's length: a file of
  // that length may still have holes, and a store into a mapped hole that
  // finds the disk full is reported by nothing but a signal. nullptr when
  // the file lies on a file system without coherent shared mappings, when
  // the area cannot be reserved (NoRoomError, when given, is then set to
  // ENOSPC or EDQUOT if the disk or the quota is full, else to 0), or when
  // the mapping cannot be made. Where the file system cannot reserve blocks,
  // the area is mapped only when it has no hole.
  static std::unique_ptr<TVXLChangeCounters> Map(int Fd, int* NoRoomError = nullptr);
  // Advances counter Number of the file Fd without a mapping (a read and a
  // write of its eight bytes; the caller's write lock keeps other writers
  // of that counter out). Before: the value before. False when the file
  // cannot be read or written.
  static bool BumpInFile(int Fd, int32_t Number, uint64_t& Before);
  // Whether a file system of this statfs type keeps one shared page cache
  // for every process that maps a file.
  static bool IsCoherentFileSystem(int64_t Type);

  ~TVXLChangeCounters();
  TVXLChangeCounters(const TVXLChangeCounters&) = delete;
  TVXLChangeCounters& operator=(const TVXLChangeCounters&) = delete;

  // Counter Number (1 .. SlotCount), or 0 for any other number.
  uint64_t Load(int32_t Number) const;
  // Advances counter Number; answers its value before.
  uint64_t Bump(int32_t Number);
  static bool IsValidNumber(int32_t Number) { return Number >= 1 && Number <= SlotCount; }

 private:
  explicit TVXLChangeCounters(uint64_t* Area) : Area_(Area) {}
  uint64_t* Area_;
};

}  // namespace vxl
