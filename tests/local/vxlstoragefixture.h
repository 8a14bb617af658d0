// A stand-in for the table manager of one table: the settings, digests,
// locks and change check the table files ask of their owner, held in plain
// fields that tests set. Also a fresh folder per test and a bare block file
// kind for exercising the common file manager and its cache.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vxldigest.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlfilemgr.h"
#include "local/storage/vxlcommitjournal.h"
#include "local/storage/vxltablefile.h"

namespace vxl::test {

// Equal texts give equal digests, which is why Signature and DefaultSignature match until a test
// assigns one of them.
inline TVXLDigest DigestOf(const std::string& Text) {
  TVXLDigest D;
  D.DigestString(Text);
  return D;
}

// The virtual methods answer straight from public fields, so a test changes what the file managers
// see by assigning a field between two calls. The owner keeps the file manager by reference and
// the journal and files by plain pointer. It deletes none of them, so they must outlive their use
// through it.
class TTestTableOwner : public TVXLTableFileOwner {
 public:
  TTestTableOwner(TVXLFileManager& AFileManager, std::string AFolder, std::string AName,
                  TVXLCommitJournal* AJournal = nullptr)
      : FileManager(AFileManager), Folder(std::move(AFolder)), Name(std::move(AName)), Journal(AJournal) {
    // Both arrays are indexed by the numeric value of TVXLTableFileKind, in the same order as the
    // extensions in GetFileExtension. Slot 1, for example, pairs .VXLIdx with a block size of 4096
    // and a buffer limit of 65536, which is 16 blocks.
    BlockSizes = {64, 4096, 512, 512};
    MaxBuffers = {32768, 65536, 32768, 32768};
  }

  std::string GetTableName() const override { return Name; }
  TVXLFileManager& GetSchemaFileManager() override { return FileManager; }
  std::string GetFileFolder() const override { return Folder; }
  std::string GetFileExtension(TVXLTableFileKind Kind) const override {
    // The position in this array is the enum value, so a reordered or added kind needs a matching
    // change here and in BlockSizes and MaxBuffers.
    static const char* const Ext[] = {".VXLTbl", ".VXLIdx", ".VXLBlb", ".VXLPbl"};
    return Ext[static_cast<int>(Kind)];
  }
  const TVXLDigest& GetSignatureDigest() const override { return Signature; }
  // Two digests pass: the table's own and the default one. After a test changes Signature, a file
  // stamped with the default is still accepted, while one stamped with a third digest is not.
  bool IsValidSignature(const TVXLDigest& D) const override {
    return D.IsEqual(Signature) || D.IsEqual(DefaultSignature);
  }
  const TVXLDigest& GetPasswordDigest() const override { return Password; }
  int32_t GetRevision() const override { return Revision; }
  bool GetEncrypted() const override { return Encrypted; }
  bool IsSystemTable() const override { return System; }
  bool IsTemporary() const override { return Temporary; }
  bool IsSessionTemporary() const override { return SessionTemporary; }
  bool IsReadOnly() const override { return ReadOnly; }
  void SetReadOnly(bool Value) override { ReadOnly = Value; }
  bool IsBeingRepaired() const override { return BeingRepaired; }
  int32_t GetBlockSize(TVXLTableFileKind Kind) const override { return BlockSizes[static_cast<int>(Kind)]; }
  int32_t GetMaxBufferSize(TVXLTableFileKind Kind) const override { return MaxBuffers[static_cast<int>(Kind)]; }
  bool HoldsExclusiveLock() const override { return Exclusive; }
  bool HoldsTransactionLock() const override { return InTransaction; }
  // The argument is ignored. The call is counted before the refresh, so ChangeChecks also includes
  // checks that find nothing new or throw.
  bool CheckForChanges(bool) override {
    ++ChangeChecks;
    return TVXLTableFileManager::RefreshFiles(Files);
  }
  bool ReadWithoutLock() override { return CounterStands; }
  // Pairs with ReadWithoutLock, since both answer from CounterStands. A test whose hook clears
  // that field gets true at the start of a read and false at its end.
  bool ReadStillCurrent() override {
    ++UnlockedReads;
    // The hook must run before CounterStands is returned, so that a change made inside it decides
    // this very answer. The test for an empty hook matters because calling an empty std::function
    // throws.
    if (DuringUnlockedRead) DuringUnlockedRead();
    return CounterStands;
  }
  [[noreturn]] void RaiseMetadataMismatch() override {
    RaiseVXLError(100, "There is an error in the metadata for the %s %s (%s)",
                  {"table", Name, "Signature, password, character set (ANSI/Unicode), or version number mismatch"});
  }
  // Shares code 100 with RaiseMetadataMismatch, so a test that has to tell the two apart must look
  // at the text in parentheses.
  [[noreturn]] void RaiseIncompleteWrite() override {
    RaiseVXLError(100, "There is an error in the metadata for the %s %s (%s)",
                  {"table", Name, "A write operation did not complete and a repair is required"});
  }
  [[noreturn]] void RaiseBackupError(const std::string& Detail) override {
    RaiseVXLError(1300, "Error backing up the %s %s (%s)", {"table", Name, Detail});
  }
  [[noreturn]] void RaiseRestoreError(const std::string& Detail) override {
    RaiseVXLError(1301, "Error restoring the %s %s (%s)", {"table", Name, Detail});
  }
  bool UpdateProgress(int32_t Percent) override {
    LastPercent = Percent;
    // The budget is lowered before it is compared. A budget of 3 answers true, true, false, and a
    // budget of 1 stops at the first call. The default of -1 moves away from 0 and so lets the
    // work run on.
    return --ProgressBudget != 0;
  }
  TVXLCommitJournal* GetCommitJournal() override { return Journal; }

  // The size of Seeds alone sets the column count, so a test must size Seeds even when the seed
  // values do not matter to it.
  int32_t GetColumnCount() const override { return static_cast<int32_t>(Seeds.size()); }
  int32_t GetIdentitySeed(int32_t Column) const override { return Seeds.at(static_cast<size_t>(Column)); }
  const std::vector<TVXLIdentityColumn>& GetIdentityColumns() const override { return Identity; }
  int32_t GetSourceColumn(int32_t Column) const override {
    // A column beyond the end of Sources answers -1, so a test may leave the vector empty or fill
    // only its first columns. Restart is treated the same way and answers false.
    return Column < static_cast<int32_t>(Sources.size()) ? Sources[static_cast<size_t>(Column)] : -1;
  }
  bool GetRestartIdentity(int32_t Column) const override {
    return Column < static_cast<int32_t>(Restart.size()) && Restart[static_cast<size_t>(Column)];
  }
  void IdentityCountersChanged() override { ++IdentityMarks; }

  TVXLFileManager& FileManager;
  std::string Folder;
  std::string Name;
  // Null unless the test passes a journal, and GetCommitJournal then hands out that null.
  TVXLCommitJournal* Journal;
  TVXLDigest Signature = DigestOf("VexalonEngine");
  TVXLDigest DefaultSignature = DigestOf("VexalonEngine");
  TVXLDigest Password = DigestOf("plumqorvent");
  int32_t Revision = 1;
  bool Encrypted = false, System = false, Temporary = false, SessionTemporary = false;
  bool ReadOnly = false, BeingRepaired = false, Exclusive = false, InTransaction = false;
  std::array<int32_t, 4> BlockSizes;
  std::array<int32_t, 4> MaxBuffers;
  // Filled after construction, because a file manager such as TTestBlockFile needs the owner in
  // its own constructor.
  std::vector<TVXLTableFileManager*> Files;  // the table's files, for the change check
  int32_t ChangeChecks = 0;
  // The change counter shows no commit since the last check: misses read
  // without the change check; DuringUnlockedRead runs as such a read ends
  // (another session's commit may begin there and clear CounterStands).
  bool CounterStands = false;
  std::function<void()> DuringUnlockedRead;
  int32_t UnlockedReads = 0;
  // Stays -1 until the first UpdateProgress call, which tells "not reported" from a report of 0
  // percent.
  int32_t LastPercent = -1;
  int32_t ProgressBudget = -1;  // progress answers False when it reaches 0
  std::vector<int32_t> Seeds;
  std::vector<TVXLIdentityColumn> Identity;
  std::vector<int32_t> Sources;
  std::vector<bool> Restart;
  int32_t IdentityMarks = 0;
};

// The bare file kind: base blocks (link word only) of the index kind's block
// size, header area 1024, a given cache capacity.
class TTestBlockFile : public TVXLTableFileManager {
 public:
  // Capacity and Step are set only after the base constructor has run, so the base can use the two
  // getters only once construction is over.
  TTestBlockFile(TVXLTableFileOwner& AOwner, int32_t ACapacity = 8, int32_t AStep = 4)
      : TVXLTableFileManager(AOwner, TVXLTableFileKind::Indexes), Capacity(ACapacity), Step(AStep) {}
  int32_t GetHeaderAreaSize() const override { return 1024; }
  std::string GetBlockKindName() const override { return "test block"; }
  std::unique_ptr<TVXLTableFileBuffer> CreateBuffer() override {
    return std::make_unique<TVXLTableFileBuffer>(*this);
  }
  int32_t GetCacheCapacity() const override { return Capacity; }
  int32_t GetCacheGrowthStep() const override { return Step; }

  // Pinned block or a failure of the test.
  TVXLTableFileBuffer* Get(int32_t BlockNo, bool ReadAhead = false, int32_t Direction = rdNone, int32_t Count = 0) {
    // Restart is an output of GetBuffer. A raised flag fails the test without ending it, and the
    // pointer is still returned, because the fatal ASSERT forms cannot be used in a function that
    // returns a value.
    bool Restart = false;
    TVXLTableFileBuffer* B = GetBuffer(BlockNo, ReadAhead, Direction, Count, Restart);
    EXPECT_FALSE(Restart);
    return B;
  }

  int32_t Capacity;
  int32_t Step;
};

// A fresh folder per test (under VXL_TEST_TMP), removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    const char* Base = std::getenv("VXL_TEST_TMP");
    // An unset variable and an empty one are treated alike, and both fall back to the system's
    // temporary folder.
    const std::string Root =
        Base != nullptr && *Base != '\0' ? Base : std::filesystem::temp_directory_path().string();
    std::filesystem::create_directories(Root);
    std::string Template = Root + "/vxlstorage-XXXXXX";
    // mkdtemp replaces the six X characters inside the string's own buffer, so Template holds the
    // real name afterwards. On failure Dir stays empty, and the destructor then removes nothing.
    if (::mkdtemp(Template.data()) != nullptr) Dir = Template;
  }
  ~TempFolder() {
    // With an error_code, a failed removal is recorded here and dropped instead of being thrown
    // out of a destructor.
    std::error_code Ignored;
    if (!Dir.empty()) std::filesystem::remove_all(Dir, Ignored);
  }
  std::string Folder() const { return Dir + "/"; }
  std::string Path(const std::string& Name) const { return Dir + "/" + Name; }
  // A file that cannot be opened reads as empty, so a test that cares about the difference must
  // check for existence itself.
  TVXLBytes Read(const std::string& Name) const {
    std::ifstream In(Path(Name), std::ios::binary);
    return TVXLBytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
  void Write(const std::string& Name, const TVXLBytes& Bytes) const {
    std::ofstream Out(Path(Name), std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  }
  std::string Dir;
};

// Reads four bytes with the lowest first: 01 02 00 00 gives 513. The bytes are widened to unsigned
// before shifting so that a high top byte does not overflow a signed int. An offset too near the
// end throws from at().
inline int32_t Int32At(const TVXLBytes& B, size_t Offset) {
  return static_cast<int32_t>(uint32_t(B.at(Offset)) | uint32_t(B.at(Offset + 1)) << 8 |
                              uint32_t(B.at(Offset + 2)) << 16 | uint32_t(B.at(Offset + 3)) << 24);
}
// The low half passes through uint32_t so that its sign does not spread into the high half. FF FF
// FF FF 00 00 00 00 gives 4294967295, not -1.
inline int64_t Int64At(const TVXLBytes& B, size_t Offset) {
  return static_cast<int64_t>(uint64_t(uint32_t(Int32At(B, Offset))) |
                              uint64_t(uint32_t(Int32At(B, Offset + 4))) << 32);
}

}  // namespace vxl::test
