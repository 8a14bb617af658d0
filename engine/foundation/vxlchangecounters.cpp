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

std::unique_ptr<TVXLChangeCounters> TVXLChangeCounters::Map(int Fd) {
  if (Fd < 0) return nullptr;
  struct statfs Fs {};
  if (::fstatfs(Fd, &Fs) != 0 || !IsCoherentFileSystem(static_cast<int64_t>(static_cast<uint32_t>(Fs.f_type))))
    return nullptr;
  struct stat St {};
  if (::fstat(Fd, &St) != 0) return nullptr;
  if (St.st_size < AreaSize) {
    // Allocated, not sparse: a store into a mapped hole could fail for want
    // of disk space, and a mapping reports that only by a signal.
    int Error = ::posix_fallocate(Fd, 0, AreaSize);
    if (Error == EOPNOTSUPP || Error == EINVAL) Error = ::ftruncate(Fd, AreaSize) == 0 ? 0 : errno;
    if (Error != 0) return nullptr;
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
