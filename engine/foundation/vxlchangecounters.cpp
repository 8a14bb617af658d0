#include "foundation/vxlchangecounters.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace vxl {

namespace {

// statfs types of the local file systems whose pages every process on the
// machine shares.
constexpr int64_t LocalFileSystems[] = {
    0xEF53,      // ext2, ext3, ext4
    0x01021994,  // tmpfs
    0x58465342,  // xfs
    0x9123683E,  // btrfs
    0x794C7630,  // overlayfs
    0xF2F52010,  // f2fs
    0x2FC12FC1,  // zfs
    0x3153464A,  // jfs
    0x52654973,  // reiserfs
    0x858458F6,  // ramfs
};

uint64_t* Slot(uint64_t* Area, int32_t Number) { return Area + (Number - 1); }

}  // namespace

bool TVXLChangeCounters::IsCoherentFileSystem(int64_t Type) {
  for (const int64_t T : LocalFileSystems)
    if (T == Type) return true;
  return false;
}

namespace {

// Reserves the blocks of the area of Fd: 0, or the system error. The
// system call itself, not the C library's posix_fallocate: where a file
// system cannot reserve, that one writes a zero byte into each block, which
// could undo a counter another process has just advanced through its
// mapping. There the file is only grown (ftruncate never overwrites a byte)
// and the area must then have no hole: EOPNOTSUPP answers that it has one.
int ReserveArea(int Fd, int64_t Size) {
  int Result = 0;
  do Result = ::fallocate(Fd, 0, 0, static_cast<off_t>(Size));
  while (Result != 0 && errno == EINTR);
  if (Result == 0) return 0;
  const int Error = errno;
  if (Error != EOPNOTSUPP && Error != ENOSYS) return Error;
  struct stat St {};
  if (::fstat(Fd, &St) != 0) return errno;
  if (St.st_size < Size && ::ftruncate(Fd, static_cast<off_t>(Size)) != 0) return errno;
  // The first hole at or after 0; a file system that does not tell holes
  // answers the end of the file.
  const off_t Hole = ::lseek(Fd, 0, SEEK_HOLE);
  if (Hole < 0) return errno == EINVAL ? 0 : errno;
  return Hole < Size ? EOPNOTSUPP : 0;
}

}  // namespace

std::unique_ptr<TVXLChangeCounters> TVXLChangeCounters::Map(int Fd, int* NoRoomError) {
  if (NoRoomError) *NoRoomError = 0;
  if (Fd < 0) return nullptr;
  struct statfs Fs {};
  if (::fstatfs(Fd, &Fs) != 0 || !IsCoherentFileSystem(static_cast<int64_t>(static_cast<uint32_t>(Fs.f_type))))
    return nullptr;
  if (const int Error = ReserveArea(Fd, AreaSize); Error != 0) {
    if (NoRoomError && (Error == ENOSPC || Error == EDQUOT)) *NoRoomError = Error;
    return nullptr;
  }
  void* P = ::mmap(nullptr, static_cast<size_t>(AreaSize), PROT_READ | PROT_WRITE, MAP_SHARED, Fd, 0);
  if (P == MAP_FAILED) return nullptr;
  return std::unique_ptr<TVXLChangeCounters>(new TVXLChangeCounters(static_cast<uint64_t*>(P)));
}

bool TVXLChangeCounters::BumpInFile(int Fd, int32_t Number, uint64_t& Before) {
  Before = 0;
  if (Fd < 0 || !IsValidNumber(Number)) return false;
  const off_t At = static_cast<off_t>(Number - 1) * 8;
  uint8_t Bytes[8] = {};
  const ssize_t Got = ::pread(Fd, Bytes, sizeof Bytes, At);
  if (Got < 0) return false;
  // A file shorter than the area reads as zeros there.
  std::memcpy(&Before, Bytes, sizeof Before);
  const uint64_t After = Before + 1;
  std::memcpy(Bytes, &After, sizeof After);
  return ::pwrite(Fd, Bytes, sizeof Bytes, At) == static_cast<ssize_t>(sizeof Bytes);
}

TVXLChangeCounters::~TVXLChangeCounters() { ::munmap(Area_, static_cast<size_t>(AreaSize)); }

uint64_t TVXLChangeCounters::Load(int32_t Number) const {
  if (!IsValidNumber(Number)) return 0;
  return std::atomic_ref<uint64_t>(*Slot(Area_, Number)).load(std::memory_order_acquire);
}

uint64_t TVXLChangeCounters::Bump(int32_t Number) {
  if (!IsValidNumber(Number)) return 0;
  return std::atomic_ref<uint64_t>(*Slot(Area_, Number)).fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace vxl
