#include "foundation/vxlworkfilemgr.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "foundation/vxlerror.h"
#include "foundation/vxlstring.h"

namespace vxl {

namespace {

using Guard = std::lock_guard<TVXLCriticalSection>;

int TryFlockOfWorkFile(int Fd, int Operation) {
  while (::flock(Fd, Operation | LOCK_NB) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

// Creates the folders of Path that are missing, parents first.
void MakeFolders(const std::string& Path) {
  for (size_t P = 1; P <= Path.size(); ++P) {
    if (P < Path.size() && Path[P] != PathDelimiter) continue;
    const std::string Part = Path.substr(0, P);
    if (::mkdir(Part.c_str(), 0777) != 0 && errno != EEXIST) return;
  }
}

bool WriteAll(int Fd, const uint8_t* Data, int64_t Count, int64_t At) {
  while (Count > 0) {
    const ssize_t N = ::pwrite(Fd, Data, static_cast<size_t>(Count), At);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) {
      if (N == 0) errno = ENOSPC;
      return false;
    }
    Data += N;
    At += N;
    Count -= N;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- the file

TVXLWorkFile::TVXLWorkFile(TVXLWorkFileManager& Manager) : TVXLFile(Manager), Memory_(Manager.Memory_) {}

TVXLWorkFile::~TVXLWorkFile() {
  ReleaseBlocks();
  CloseDiskFile(true);
}

void TVXLWorkFile::ReleaseBlocks() {
  Memory_->InUse -= GetAllocated();
  Blocks_.clear();
  Blocks_.shrink_to_fit();
}

void TVXLWorkFile::CloseDiskFile(bool Remove) noexcept {
  if (Handle_ < 0) return;
  // Unlinked while the flock is still held, so that no cleaner takes the
  // name for a file left behind.
  if (Remove) ::unlink(Name_.c_str());
  ::close(Handle_);
  Handle_ = -1;
}

void TVXLWorkFile::Reserve(int64_t Size) {
  if (Handle_ >= 0) return;
  if (Size < 1) {
    ReleaseBlocks();
    return;
  }
  const auto Wanted = static_cast<size_t>((Size - 1) / BlockSize + 1);
  if (Wanted <= Blocks_.size()) return;
  const int64_t More = static_cast<int64_t>(Wanted - Blocks_.size()) * BlockSize;
  if (Memory_->InUse + More > Memory_->Bound) {
    MoveToDisk();
    return;
  }
  Blocks_.reserve(Wanted);
  while (Blocks_.size() < Wanted) {
    Blocks_.push_back(std::make_unique<uint8_t[]>(BlockSize));
    Memory_->InUse += BlockSize;
  }
}

void TVXLWorkFile::MoveToDisk() {
  MakeFolders(ExtractFileDir(Name_));
  const int Fd = ::open(Name_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (Fd < 0) RaiseWriteError(Name_, errno);
  if (TryFlockOfWorkFile(Fd, LOCK_EX) == EWOULDBLOCK) {
    ::close(Fd);
    throw EVXLPlatformError(FormatVXLMessage("Cannot write to the file %s", {Name_}));
  }
  if (::ftruncate(Fd, 0) != 0) {
    const int Error = errno;
    ::close(Fd);
    RaiseWriteError(Name_, Error);
  }
  int64_t At = 0;
  for (const auto& Block : Blocks_) {
    if (At >= Size_) break;
    const int64_t Piece = std::min<int64_t>(BlockSize, Size_ - At);
    if (!WriteAll(Fd, Block.get(), Piece, At)) {
      const int Error = errno;
      ::unlink(Name_.c_str());
      ::close(Fd);
      RaiseWriteError(Name_, Error);
    }
    At += Piece;
  }
  if (At < Size_ && ::ftruncate(Fd, Size_) != 0) {
    const int Error = errno;
    ::unlink(Name_.c_str());
    ::close(Fd);
    RaiseWriteError(Name_, Error);
  }
  Handle_ = Fd;
  ReleaseBlocks();
  ++Memory_->Moves;
}

void TVXLWorkFile::SetSize(int64_t Value) {
  Guard G(CriticalSection_);
  if (Value >= 0) {
    if (Handle_ < 0) Reserve(Value);
    if (Handle_ >= 0 && ::ftruncate(Handle_, Value) != 0) RaiseWriteError(Name_, errno);
  }
  TVXLFile::SetSize(Value);
}

std::unique_ptr<TVXLFileStream> TVXLWorkFile::CreateStream() {
  Guard G(CriticalSection_);
  ReleaseBlocks();
  if (Handle_ >= 0 && ::ftruncate(Handle_, 0) != 0) RaiseWriteError(Name_, errno);
  return TVXLFile::CreateStream();
}

int32_t TVXLWorkFile::ReadRaw(TVXLFileStream& Stream, void* Buffer, int32_t Count) {
  Guard G(CriticalSection_);
  const int64_t Start = StreamPosition(Stream);
  const int32_t N = TVXLFile::ReadRaw(Stream, Buffer, Count);
  auto* Dest = static_cast<uint8_t*>(Buffer);
  if (N < 1) return N;
  if (Handle_ >= 0) {
    int32_t Done = 0;
    while (Done < N) {
      const ssize_t R = ::pread(Handle_, Dest + Done, static_cast<size_t>(N - Done), Start + Done);
      if (R < 0 && errno == EINTR) continue;
      if (R <= 0) break;
      Done += static_cast<int32_t>(R);
    }
    if (Done < N) std::memset(Dest + Done, 0, static_cast<size_t>(N - Done));
    return N;
  }
  ForEachPiece(Start, N, [&](size_t Block, int32_t InBlock, int32_t Done, int32_t Piece) {
    if (Block < Blocks_.size())
      std::memcpy(Dest + Done, Blocks_[Block].get() + InBlock, static_cast<size_t>(Piece));
    else
      std::memset(Dest + Done, 0, static_cast<size_t>(Piece));
  });
  return N;
}

int32_t TVXLWorkFile::WriteRaw(TVXLFileStream& Stream, const void* Buffer, int32_t Count) {
  Guard G(CriticalSection_);
  const int64_t Start = StreamPosition(Stream);
  const int64_t OldSize = Size_;
  const int32_t N = TVXLFile::WriteRaw(Stream, Buffer, Count);
  if (N < 1) return N;
  const int64_t End = StreamPosition(Stream);
  try {
    if (Handle_ < 0) {
      // The old size, not the new one, is what a move writes out.
      const int64_t NewSize = Size_;
      Size_ = OldSize;
      Reserve(End);
      Size_ = NewSize;
    }
    const auto* Source = static_cast<const uint8_t*>(Buffer);
    if (Handle_ >= 0) {
      if (!WriteAll(Handle_, Source, N, Start)) RaiseWriteError(Name_, errno);
      return N;
    }
    ForEachPiece(Start, N, [&](size_t Block, int32_t InBlock, int32_t Done, int32_t Piece) {
      std::memcpy(Blocks_[Block].get() + InBlock, Source + Done, static_cast<size_t>(Piece));
    });
    return N;
  } catch (...) {
    // The write did not happen.
    Size_ = OldSize;
    StreamPosition(Stream) = Start;
    throw;
  }
}

void TVXLWorkFile::Delete() {
  Guard G(CriticalSection_);
  ReleaseBlocks();
  CloseDiskFile(true);
}

// ------------------------------------------------------------- the manager

TVXLWorkFileManager::~TVXLWorkFileManager() = default;

std::unique_ptr<TVXLFile> TVXLWorkFileManager::CreateFileObject() { return std::make_unique<TVXLWorkFile>(*this); }

// ------------------------------------------------------------------ cleanup

int32_t RemoveAbandonedWorkFiles(const std::string& Folder, const std::string& Prefix,
                                 const std::vector<std::string>& Extensions) noexcept {
  int32_t Removed = 0;
  try {
    const std::string Dir = IncludeTrailingBackslash(Folder);
    DIR* D = ::opendir(Dir.empty() ? "." : Dir.c_str());
    if (!D) return 0;
    std::vector<std::string> Names;
    while (dirent* E = ::readdir(D)) {
      const std::string Name = E->d_name;
      if (Name.size() <= Prefix.size() || Name.compare(0, Prefix.size(), Prefix) != 0) continue;
      const std::string Ext = ExtractFileExtension(Name);
      if (std::none_of(Extensions.begin(), Extensions.end(),
                       [&](const std::string& X) { return !X.empty() && SameText(X, Ext); }))
        continue;
      Names.push_back(Name);
    }
    ::closedir(D);
    const pid_t Own = ::getpid();
    for (const std::string& Name : Names) {
      // The process id follows the prefix, ended by "_".
      size_t P = Prefix.size();
      int64_t Pid = 0;
      while (P < Name.size() && Name[P] >= '0' && Name[P] <= '9' && Pid < (int64_t{1} << 40))
        Pid = Pid * 10 + (Name[P++] - '0');
      if (P == Prefix.size() || P >= Name.size() || Name[P] != '_' || Pid <= 0) continue;
      if (Pid == Own) continue;
      if (::kill(static_cast<pid_t>(Pid), 0) == 0 || errno != ESRCH) continue;
      const std::string Path = Dir + Name;
      const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
      if (Fd < 0) continue;
      struct stat St {};
      if (::fstat(Fd, &St) == 0 && S_ISREG(St.st_mode) && TryFlockOfWorkFile(Fd, LOCK_EX) == 0 &&
          ::unlink(Path.c_str()) == 0)
        ++Removed;
      ::close(Fd);
    }
  } catch (...) {
  }
  return Removed;
}

}  // namespace vxl
