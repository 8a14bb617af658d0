/*
 * Stores a session's work files in 16384-byte memory blocks and shifts a file to disk when its
 * growth would pass the bound that all files of one manager share. Writes and size changes go
 * through Reserve, which either adds blocks or calls MoveToDisk; from then on Handle_ is set, the
 * blocks are gone and I/O goes to the descriptor. The base class keeps size and stream position,
 * while the overrides here move the bytes. The cleanup functions at the end parse a process id out
 * of each file name and use the same flock to tell abandoned files from held ones.
 */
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
#include <functional>
#include <mutex>
#include <utility>

#include "foundation/vxlerror.h"
#include "foundation/vxlstring.h"

namespace vxl {

namespace {

using Guard = std::lock_guard<TVXLCriticalSection>;

// Answers 0 or the errno. LOCK_NB makes a lock held elsewhere come back as EWOULDBLOCK instead of
// waiting.
int TryFlockOfWorkFile(int Fd, int Operation) {
  while (::flock(Fd, Operation | LOCK_NB) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

// Creates the folders of Path that are missing, parents first.
void MakeFolders(const std::string& Path) {
  // Starting at 1 keeps a leading delimiter from giving an empty part: "/a/b" makes "/a", then
  // "/a/b". A failure is not reported here; the open in MoveToDisk then fails and raises.
  for (size_t P = 1; P <= Path.size(); ++P) {
    if (P < Path.size() && Path[P] != PathDelimiter) continue;
    const std::string Part = Path.substr(0, P);
    if (::mkdir(Part.c_str(), 0777) != 0 && errno != EEXIST) return;
  }
}

// pwrite may take fewer bytes than asked, so the loop advances by what was written. On false,
// errno holds the reason, which callers pass to RaiseWriteError; a zero return sets no errno, so
// one is supplied.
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
  // Must come before the clear, since GetAllocated is computed from the number of blocks.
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
  // Makes a second call do nothing, as when the destructor follows Delete.
  Handle_ = -1;
}

// On return either the blocks cover Size or the file is on disk, so callers must test Handle_
// again afterwards.
void TVXLWorkFile::Reserve(int64_t Size) {
  if (Handle_ >= 0) return;
  if (Size < 1) {
    ReleaseBlocks();
    return;
  }
  // Rounds up without overflowing near the maximum: 16384 bytes want 1 block, 16385 want 2.
  const auto Wanted = static_cast<size_t>((Size - 1) / BlockSize + 1);
  if (Wanted <= Blocks_.size()) return;
  const int64_t More = static_cast<int64_t>(Wanted - Blocks_.size()) * BlockSize;
  // InUse counts every file of the manager, but only the file that is growing moves. With a bound
  // of 32768 already used up by others, the first byte written here sends this file to disk.
  if (Memory_->InUse + More > Memory_->Bound) {
    MoveToDisk();
    return;
  }
  Blocks_.reserve(Wanted);
  // InUse rises block by block, so it still matches Blocks_ if an allocation throws midway.
  // make_unique zeroes each new block.
  while (Blocks_.size() < Wanted) {
    Blocks_.push_back(std::make_unique<uint8_t[]>(BlockSize));
    Memory_->InUse += BlockSize;
  }
}

void TVXLWorkFile::MoveToDisk() {
  MakeFolders(ExtractFileDir(Name_));
  // Opened without O_TRUNC: the content may be cut only once the flock is had, or a file another
  // process holds would be emptied.
  const int Fd = ::open(Name_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (Fd < 0) RaiseWriteError(Name_, errno);
  if (TryFlockOfWorkFile(Fd, LOCK_EX) == EWOULDBLOCK) {
    ::close(Fd);
    throw EVXLPlatformError(FormatVXLMessage("Cannot write to the file %s", {Name_}));
  }
  if (::ftruncate(Fd, 0) != 0) {
    // Saved first, because close may change errno.
    const int Error = errno;
    ::close(Fd);
    RaiseWriteError(Name_, Error);
  }
  int64_t At = 0;
  for (const auto& Block : Blocks_) {
    if (At >= Size_) break;
    // The last block is written only up to Size_: for 20000 bytes the pieces are 16384 and 3616.
    const int64_t Piece = std::min<int64_t>(BlockSize, Size_ - At);
    if (!WriteAll(Fd, Block.get(), Piece, At)) {
      const int Error = errno;
      ::unlink(Name_.c_str());
      ::close(Fd);
      RaiseWriteError(Name_, Error);
    }
    At += Piece;
  }
  // Where Size_ reaches past the blocks, extending the file supplies the rest as zeros, matching
  // what ReadRaw gives for absent blocks.
  if (At < Size_ && ::ftruncate(Fd, Size_) != 0) {
    const int Error = errno;
    ::unlink(Name_.c_str());
    ::close(Fd);
    RaiseWriteError(Name_, Error);
  }
  // Set only after the whole copy succeeded; a throw before this leaves the blocks in place and
  // the file still in memory.
  Handle_ = Fd;
  ReleaseBlocks();
  ++Memory_->Moves;
}

void TVXLWorkFile::SetSize(int64_t Value) {
  Guard G(CriticalSection_);
  if (Value >= 0) {
    if (Handle_ < 0) Reserve(Value);
    // Tested again because Reserve may just have moved the file, written at its old size. The base
    // size changes last, so a failure here leaves it as it was.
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
  // Taken before the base call, which may advance the position.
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
    // Bytes that pread did not deliver read as zeros, and the count from the base class still
    // stands.
    if (Done < N) std::memset(Dest + Done, 0, static_cast<size_t>(N - Done));
    return N;
  }
  // Ten bytes from offset 16380 come as two pieces: 4 at the end of block 0 and 6 at the start of
  // block 1.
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
  // The base call advances position and size before any byte is stored, which is why the catch
  // block has to put both back.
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
    // Reserve(End) has made every block indexed here.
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

namespace {

// Removes the regular files of Folder for which OwnerOf answers the id of
// another process that holds them no more: an exclusive flock can be had
// (every owner holds one for as long as the file is its own). With
// PidKeeps a file whose process still runs stays as well.
int32_t RemoveUnheldFiles(const std::string& Folder, const std::function<int64_t(const std::string&)>& OwnerOf,
                          bool PidKeeps) noexcept {
  int32_t Removed = 0;
  try {
    const std::string Dir = IncludeTrailingBackslash(Folder);
    DIR* D = ::opendir(Dir.empty() ? "." : Dir.c_str());
    if (!D) return 0;
    // Names are gathered and the folder closed before anything is unlinked, so removals cannot
    // disturb the listing.
    std::vector<std::pair<std::string, int64_t>> Found;
    while (dirent* E = ::readdir(D)) {
      const std::string Name = E->d_name;
      const int64_t Pid = OwnerOf(Name);
      if (Pid > 0) Found.emplace_back(Name, Pid);
    }
    ::closedir(D);
    const pid_t Own = ::getpid();
    for (const auto& [Name, Pid] : Found) {
      if (Pid == Own) continue;
      // Signal 0 only asks whether the process exists. An error other than ESRCH, such as EPERM,
      // still means that it does.
      if (PidKeeps && (::kill(static_cast<pid_t>(Pid), 0) == 0 || errno != ESRCH)) continue;
      const std::string Path = Dir + Name;
      // O_NONBLOCK keeps the open of a FIFO from hanging; the S_ISREG test then rejects it.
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

// The digits of Name from At (below 2^40), 0 for none; At moves past them.
int64_t DigitsAt(const std::string& Name, size_t& At) {
  const size_t Start = At;
  int64_t Value = 0;
  // The limit is tested before each digit, so Value cannot overflow. An overlong run stops with At
  // on a digit, which the callers' separator checks refuse.
  while (At < Name.size() && Name[At] >= '0' && Name[At] <= '9' && Value < (int64_t{1} << 40))
    Value = Value * 10 + (Name[At++] - '0');
  return At == Start ? 0 : Value;
}

}  // namespace

int32_t RemoveAbandonedWorkFiles(const std::string& Folder, const std::string& Prefix,
                                 const std::vector<std::string>& Extensions) noexcept {
  return RemoveUnheldFiles(
      Folder,
      [&](const std::string& Name) -> int64_t {
        if (Name.size() <= Prefix.size() || Name.compare(0, Prefix.size(), Prefix) != 0) return 0;
        const std::string Ext = ExtractFileExtension(Name);
        if (std::none_of(Extensions.begin(), Extensions.end(),
                         [&](const std::string& X) { return !X.empty() && SameText(X, Ext); }))
          return 0;
        // The process id follows the prefix, ended by "_".
        size_t P = Prefix.size();
        // With prefix "wk", "wk123_5.tmp" gives 123 and leaves P on the "_"; without that "_" the
        // name is not taken.
        const int64_t Pid = DigitsAt(Name, P);
        return P < Name.size() && Name[P] == '_' ? Pid : 0;
      },
      true);
}

int32_t RemoveAbandonedSideFiles(const std::string& Folder, const std::string& Extension) noexcept {
  return RemoveUnheldFiles(
      Folder,
      [&](const std::string& Name) -> int64_t {
        // <name>.<pid>-<serial><Extension>
        if (Name.size() <= Extension.size() ||
            !SameText(Name.substr(Name.size() - Extension.size()), Extension))
          return 0;
        const std::string Stem = Name.substr(0, Name.size() - Extension.size());
        // The last dot counts, so the name itself may hold dots: with extension ".tmp",
        // "t.dat.123-4.tmp" gives process id 123.
        const size_t Dot = Stem.rfind('.');
        if (Dot == std::string::npos || Dot == 0) return 0;
        size_t P = Dot + 1;
        const int64_t Pid = DigitsAt(Stem, P);
        if (P >= Stem.size() || Stem[P] != '-') return 0;
        ++P;
        if (P >= Stem.size()) return 0;
        // Called only to move P over the serial; anything left after its digits rejects the name.
        DigitsAt(Stem, P);
        return P == Stem.size() ? Pid : 0;
      },
      false);
}

}  // namespace vxl
