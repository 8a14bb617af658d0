// The local store manager: names kept inside the folder, listings of backup
// and update headers, writes that leave the old or the new file whole, copy
// and rename refusals, privileges of transfers, Drop and the shared open.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "local/management/vxllocalstoremgr.h"
#include "model/vxlprivilege.h"
#include "model/vxlstore.h"
#include "support/vxlfaultfilemgr.h"
#include "support/vxlfiletext.h"
#include "vxlsessiontest.h"

namespace vxl::test {
namespace storemgr_test {
namespace {

// Every path under Root with its contents (folders and links by kind).
std::map<std::string, std::string> Tree(const std::string& Root) {
  // A map makes two snapshots comparable with ==, whatever order the directory iterator returns
  // its entries in.
  std::map<std::string, std::string> Result;
  for (auto It = sfs::recursive_directory_iterator(Root); It != sfs::recursive_directory_iterator(); ++It) {
    const std::string P = It->path().string();
    // Links must be tested first, because is_directory and ReadAll both follow them. A link would
    // otherwise be recorded as its target's contents, and replacing it by a copy of the target
    // would go unnoticed.
    if (It->is_symlink())
      Result[P] = "link:" + sfs::read_symlink(It->path()).string();
    else if (It->is_directory())
      Result[P] = "dir";
    else
      Result[P] = ReadAll(P);
  }
  return Result;
}

// Each test starts with a store folder holding the file "a", the subfolder "sub" with a file in
// it, and the link "out" to a file in a sibling folder. Several tests rely on "a" being the only
// entry that a listing shows.
class StoreTest : public SessionTest {
 protected:
  void SetUp() override {
    S = AdminSession();
    StorePath = Folder.Path + "/store";
    Outside = Folder.Path + "/outside";
    sfs::create_directories(StorePath + "/sub");
    sfs::create_directories(Outside);
    WriteAll(Outside + "/secret", "secret");
    // Gives the absolute path among the bad names a real target, so that refusing to read it
    // cannot be explained by a missing file.
    WriteAll(Outside + "/x", "x outside");
    WriteAll(StorePath + "/sub/inner", "inner");
    sfs::create_symlink(Outside + "/secret", StorePath + "/out");
    WriteAll(StorePath + "/a", "file a");
    Store = AddStore(*S, "Files", StorePath);
  }

  // Each call gives a separate manager with its own shared open, so two of them can act as two
  // users of the store. Files may be a fault-injecting manager, and it must outlive the result.
  std::unique_ptr<TVXLLocalStoreManager> Manager(TVXLFileManager& Files) {
    auto M = std::make_unique<TVXLLocalStoreManager>(*Store, Files, *S);
    M->OpenLocked(ltShared);
    return M;
  }

  // Sends Data in pieces: 15000 bytes at the default size make three pieces of 4096 and one of
  // 2712. Empty data goes from begin to end without a WriteFile call. A failure after the begin
  // cancels the write and is passed on, while a failing BeginWriteFile leaves nothing to cancel.
  static void Write(TVXLStoreManager& M, const std::string& Name, const std::string& Data, int32_t Piece = 4096) {
    M.BeginWriteFile(Name);
    try {
      for (size_t Done = 0; Done < Data.size(); Done += size_t(Piece)) {
        TVXLMemoryStream Chunk;
        const std::string Part = Data.substr(Done, size_t(Piece));
        Chunk.WriteFixedLengthString(Part, int32_t(Part.size()));
        // Filling the chunk leaves its position at the end, and WriteFile has to find the piece
        // from the start.
        Chunk.SetPosition(0);
        // A short count becomes an exception so that it takes the same cancel path as a real
        // failure. It is no EVXLException, so tests that tolerate those still fail on it.
        if (M.WriteFile(Chunk, int32_t(Part.size())) != int32_t(Part.size())) throw std::runtime_error("short");
      }
      M.EndWriteFile();
    } catch (...) {
      M.CancelWriteFile();
      throw;
    }
  }

  // Reads up to 1000 bytes at a time until ReadFile returns 0, then compares the total with the
  // size announced by BeginReadFile. A difference fails the test, but the data read is still
  // returned.
  static std::string Read(TVXLStoreManager& M, const std::string& Name) {
    const int64_t Size = M.BeginReadFile(Name);
    TVXLMemoryStream Data;
    while (M.ReadFile(Data, 1000) > 0) {
    }
    M.EndReadFile();
    EXPECT_EQ(Data.GetSize(), Size);
    std::string Result;
    Data.SetPosition(0);
    Data.ReadFixedLengthString(Result, int32_t(Data.GetSize()));
    return Result;
  }

  // Sorted, so that expectations do not depend on the order in which the folder is listed.
  std::vector<std::string> Listed(TVXLStoreManager& M, const std::string& Mask = "*.*") {
    M.ListFiles(Mask);
    std::vector<std::string> Names;
    for (int32_t I = 0; I < M.GetFiles().Count(); ++I) Names.push_back(M.GetFiles().Item(I).Name);
    std::sort(Names.begin(), Names.end());
    return Names;
  }

  std::unique_ptr<TVXLLocalSessionManager> S;
  // Points at the definition AddStore returned. The fixture does not delete it.
  TVXLStore* Store = nullptr;
  std::string StorePath;
  std::string Outside;
};

// ------------------------------------------------------------ confinement

TEST_F(StoreTest, NamesThatLeaveTheFolderOrAreNotItsFilesAreRefusedEverywhere) {
  // The explicit length 3 keeps the zero byte inside the name, because a plain literal would end
  // there and become the valid name "a". The last three names are well formed but stand for a
  // link, a subfolder and a working file.
  const std::vector<std::string> BadNames = {"..",  "../x", Outside + "/x", "a/b", "", std::string("a\0b", 3),
                                             "out", "sub",  "~vxlold-a"};
  using TOp = std::function<void(TVXLStoreManager&, const std::string&)>;
  // Where an operation takes two names, the other one is acceptable, so only the name under test
  // can cause the refusal. Seven operations over nine names make 63 attempts.
  const std::vector<std::pair<const char*, TOp>> Ops = {
      {"read", [](TVXLStoreManager& M, const std::string& N) { Read(M, N); }},
      {"write", [](TVXLStoreManager& M, const std::string& N) { Write(M, N, "evil"); }},
      {"copy from", [](TVXLStoreManager& M, const std::string& N) { M.CopyFile(N, "copy"); }},
      {"copy to", [](TVXLStoreManager& M, const std::string& N) { M.CopyFile("a", N); }},
      {"rename from", [](TVXLStoreManager& M, const std::string& N) { M.RenameFile(N, "renamed"); }},
      {"rename to", [](TVXLStoreManager& M, const std::string& N) { M.RenameFile("a", N); }},
      {"delete", [](TVXLStoreManager& M, const std::string& N) { M.DeleteFile(N); }},
  };
  auto M = Manager(S->FileManager());
  // Both trees are compared after each attempt and not once at the end, so a stray change is
  // reported under the operation and name that made it.
  const auto Before = Tree(Folder.Path + "/outside");
  const auto StoreBefore = Tree(StorePath);
  for (const auto& [OpName, Op] : Ops) {
    for (const std::string& Name : BadNames) {
      SCOPED_TRACE(std::string(OpName) + " '" + Name + "'");
      EXPECT_THROW(Op(*M, Name), EVXLException);
      EXPECT_EQ(Tree(Folder.Path + "/outside"), Before);
      EXPECT_EQ(Tree(StorePath), StoreBefore);
    }
  }
  // Masks are names too; a listing leaves out links, subfolders and the
  // store's own working files.
  for (const std::string& Mask : {std::string(".."), std::string("../*"), std::string("a/*"), std::string("")})
    EXPECT_EQ(SessionErrorOf([&] { M->ListFiles(Mask); }).ErrorCode(), 600) << Mask;
  // Planted only after the loop, since the attempts are compared with a snapshot taken without it.
  WriteAll(StorePath + "/~vxlnew-1-a", "leftover");
  EXPECT_EQ(Listed(*M), std::vector<std::string>{"a"});
}

TEST_F(StoreTest, MasksIgnoreCaseAndStarDotStarIsEveryFile) {
  WriteAll(StorePath + "/README", "no extension");
  WriteAll(StorePath + "/t.CSV", "csv");
  auto M = Manager(S->FileManager());
  // README and "a" have no dot, yet this mask must find them. The expected order is by byte value,
  // with capitals before small letters.
  EXPECT_EQ(Listed(*M, "*.*"), (std::vector<std::string>{"README", "a", "t.CSV"}));
  EXPECT_EQ(Listed(*M, "*.csv"), std::vector<std::string>{"t.CSV"});
}

// ------------------------------------------------------------ listing kinds

TEST_F(StoreTest, ListingReadsBackupAndUpdateHeadersAndTreatsForeignOnesAsPlain) {
  const TVXLBytes& Digest = S->Settings().GetSignatureDigest().Digest();
  // Builds a whole file image: a length, the header it describes, then some table data. Foreign
  // spoils the digest, and LengthDelta makes the stored length differ from the real one while the
  // bytes stay the same.
  auto Header = [&](bool Backup, bool Foreign, int32_t LengthDelta) {
    TVXLMemoryStream H;
    // XOR with 0xFF changes each byte of the digest, so the foreign one differs from the session's
    // in every position.
    for (size_t I = 0; I < Digest.size(); ++I) H.WriteByte(uint8_t(Foreign ? Digest[I] ^ 0xFF : Digest[I]));
    H.WriteString("desc");
    H.WriteString("DB");
    H.WriteString("/db");
    H.WriteInt64(12345);
    H.WriteString("Administrator");
    H.WriteInt32(6);
    if (Backup) {
      H.WriteBoolean(true);
      // This count must equal the number of catalog bytes that follow, or the fields after the
      // catalog would be read from the wrong place.
      H.WriteInt32(5);
      H.WriteString("c", 1);  // five catalog bytes
    }
    H.WriteInt32(1);
    H.WriteString("T1");
    if (Backup) H.WriteInt32(7);
    H.WriteInt64(100);
    // Comes back behind the table name in the listing, as "T1", a tab and "42".
    H.WriteInt64(42);
    TVXLMemoryStream File;
    File.WriteInt32(int32_t(H.GetSize()) + LengthDelta);
    H.SetPosition(0);
    H.CopyTo(File, int32_t(H.GetSize()));
    File.WriteString("table data");
    std::string Bytes;
    File.SetPosition(0);
    File.ReadFixedLengthString(Bytes, int32_t(File.GetSize()));
    return Bytes;
  };
  const std::string BackupExt = S->Settings().GetBackupExtension();
  const std::string UpdateExt = S->Settings().GetUpdateExtension();
  // Removes the fixture's own file so that exactly the five files written below are listed.
  sfs::remove(StorePath + "/a");
  WriteAll(StorePath + "/b" + BackupExt, Header(true, false, 0));
  WriteAll(StorePath + "/u" + UpdateExt, Header(false, false, 0));
  WriteAll(StorePath + "/foreign" + BackupExt, Header(true, true, 0));
  // The header itself is sound, but its stored length claims 1073741824 bytes more than it has.
  // The listing must take the file as plain instead of trying to read that much.
  WriteAll(StorePath + "/huge" + UpdateExt, Header(false, false, 1 << 30));
  WriteAll(StorePath + "/plain.txt", "text");
  auto M = Manager(S->FileManager());
  M->ListFiles("*.*");
  std::map<std::string, const TVXLStoreFile*> ByName;
  // These pointers lead into M's own list, so M must not list again while ByName is in use.
  for (int32_t I = 0; I < M->GetFiles().Count(); ++I) ByName[M->GetFiles().Item(I).Name] = &M->GetFiles().Item(I);
  ASSERT_EQ(ByName.size(), 5u);
  const struct {
    std::string Name;
    TVXLStoreFileKind Kind;
  } Cases[] = {{"b" + BackupExt, sfBackup},
               {"u" + UpdateExt, sfUpdate},
               {"foreign" + BackupExt, sfPlain},
               {"huge" + UpdateExt, sfPlain},
               {"plain.txt", sfPlain}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TVXLStoreFile& F = *ByName.at(C.Name);
    EXPECT_EQ(F.Kind, C.Kind);
    // The size is that of the whole file, with the length field and the table data, not just of
    // the header.
    EXPECT_EQ(F.Size, int64_t(sfs::file_size(StorePath + "/" + C.Name)));
    if (C.Kind == sfPlain) {
      EXPECT_TRUE(F.DatabaseName.empty());
      EXPECT_EQ(F.GetTableCount(), 0);
    } else {
      EXPECT_EQ(F.Description, "desc");
      EXPECT_EQ(F.DatabaseName, "DB");
      EXPECT_EQ(F.CreatedOn, 12345);
      EXPECT_EQ(F.MadeBy, "Administrator");
      EXPECT_EQ(F.CompressionLevel, 6);
      EXPECT_EQ(F.IncludesCatalog, C.Kind == sfBackup);
      ASSERT_EQ(F.GetTableCount(), 1);
      EXPECT_EQ(F.GetTableNames()[0], "T1\t42");
    }
  }
}

// ------------------------------------------------------------ safe rewrite

TEST_F(StoreTest, ARewriteCutOrFailedAnywhereLeavesTheOldOrTheNewFileWhole) {
  // The two contents differ in both length and letter, so a mixture or a shortened file can equal
  // neither of them.
  const std::string Old(20000, 'o');
  const std::string New(15000, 'n');
  // The manager lives only inside the lambda, so the file operations of opening and closing the
  // store are counted and made to fail along with those of the write.
  auto Rewrite = [&](TVXLFileManager& Files) {
    auto M = Manager(Files);
    Write(*M, "data.bin", New);
  };
  TVXLFileManager& Disk = S->FileManager();
  WriteAll(StorePath + "/data.bin", Old);
  int64_t Clean = 0;
  {
    // A run without faults counts the file operations of one rewrite. That count is the upper
    // bound for N below, so each operation is failed once and cut once.
    TVXLFaultFileManager Faults(Disk);
    Faults.Mark();
    Rewrite(Faults);
    Clean = Faults.GetCount(TVXLFaultOp::Any);
  }
  ASSERT_EQ(ReadAll(StorePath + "/data.bin"), New);
  // With a count of 0 the loops below would not run, and the test would pass without having tried
  // anything.
  ASSERT_GT(Clean, 3);
  for (TVXLFaultAction Action : {TVXLFaultAction::Fail, TVXLFaultAction::Cut}) {
    for (int64_t N = 1; N <= Clean; ++N) {
      SCOPED_TRACE((Action == TVXLFaultAction::Cut ? "cut at " : "fail at ") + std::to_string(N));
      WriteAll(StorePath + "/data.bin", Old);
      {
        TVXLFaultFileManager Faults(Disk);
        Faults.Mark();
        if (Action == TVXLFaultAction::Cut)
          Faults.CutAt(TVXLFaultOp::Any, N);
        else
          Faults.FailAt(TVXLFaultOp::Any, N);
        // Whether the fault surfaces as an exception does not matter here. The test judges only
        // what the store holds afterwards.
        try {
          Rewrite(Faults);
        } catch (const EVXLException&) {
        }
        // Shows that operation N was really reached. Otherwise an undisturbed rewrite would pass
        // as a survived fault.
        EXPECT_TRUE(Faults.HasFired());
      }
      // The next life of the store.
      auto M = Manager(Disk);
      // Read through a newly opened manager and not straight from the disk, so whatever opening
      // and reading do after an interrupted rewrite is part of the check.
      const std::string Now = Read(*M, "data.bin");
      // Prints only the size on failure, not thousands of equal letters.
      EXPECT_TRUE(Now == Old || Now == New) << Now.size();
      EXPECT_EQ(Listed(*M), (std::vector<std::string>{"a", "data.bin"}));
    }
  }
}

TEST_F(StoreTest, ACancelledWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
  auto M = Manager(S->FileManager());
  M->BeginWriteFile("a");
  TVXLMemoryStream Chunk;
  Chunk.WriteFixedLengthString("partial", 7);
  Chunk.SetPosition(0);
  M->WriteFile(Chunk, 7);
  // Checked while the write is still open: bytes already handed over must not show under the
  // file's name before EndWriteFile.
  EXPECT_EQ(ReadAll(StorePath + "/a"), "file a");
  M->CancelWriteFile();
  EXPECT_EQ(ReadAll(StorePath + "/a"), "file a");
  M->BeginWriteFile("new");
  M->CancelWriteFile();
  EXPECT_FALSE(sfs::exists(StorePath + "/new"));
  size_t Count = 0;
  // Counts on the disk itself, because a listing hides the store's working files and would not
  // reveal a leftover. is_regular_file follows links, so "out" has to be excluded by hand, which
  // leaves only "a".
  for (auto& E : sfs::directory_iterator(StorePath)) Count += E.is_regular_file() && !E.is_symlink() ? 1 : 0;
  EXPECT_EQ(Count, 1u);
}

TEST_F(StoreTest, AFileThatSomeoneReadsIsNotReplaced) {
  auto Reader = Manager(S->FileManager());
  auto Writer = Manager(S->FileManager());
  Reader->BeginReadFile("a");
  // Goes through the Write helper, so the refusal may come at any step of the write, and a write
  // already begun is cancelled.
  EXPECT_THROW(Write(*Writer, "a", "replacement"), EVXLException);
  Reader->EndReadFile();
  EXPECT_EQ(ReadAll(StorePath + "/a"), "file a");
  // The same writer succeeds once the reader is done, so the refused attempt has left neither the
  // file nor the manager blocked.
  Write(*Writer, "a", "replacement");
  EXPECT_EQ(ReadAll(StorePath + "/a"), "replacement");
}

// ------------------------------------------------------------ copy and rename

TEST_F(StoreTest, CopyOntoItselfAndRenameOntoAnExistingNameFailAndKeepBothFiles) {
  WriteAll(StorePath + "/b", "file b");
  auto M = Manager(S->FileManager());
  EXPECT_EQ(SessionErrorOf([&] { M->CopyFile("a", "a"); }).ErrorCode(), 1306);
  EXPECT_THROW(M->RenameFile("a", "b"), EVXLException);
  EXPECT_EQ(ReadAll(StorePath + "/a"), "file a");
  EXPECT_EQ(ReadAll(StorePath + "/b"), "file b");
  M->CopyFile("a", "c");
  EXPECT_EQ(ReadAll(StorePath + "/c"), "file a");
  M->CopyFile("b", "c");  // a copy replaces its target whole
  EXPECT_EQ(ReadAll(StorePath + "/c"), "file b");
  // An empty source has no bytes to transfer, and the copy must still succeed.
  WriteAll(StorePath + "/empty", "");
  M->CopyFile("empty", "e2");
  EXPECT_EQ(ReadAll(StorePath + "/e2"), "");
}

TEST_F(StoreTest, AFailedCopyLeavesNoTarget) {
  WriteAll(StorePath + "/big", std::string(200000, 'x'));
  TVXLFaultFileManager Faults(S->FileManager());
  auto M = Manager(Faults);
  // Marked after the store is open, so that writes made while opening do not count towards the
  // second write.
  Faults.Mark();
  // Failing the second write lets the first one through, so the copy breaks off with part of the
  // data already written.
  Faults.FailAt(TVXLFaultOp::Write, 2);
  EXPECT_THROW(M->CopyFile("big", "target"), EVXLException);
  EXPECT_FALSE(sfs::exists(StorePath + "/target"));
  // M works through Faults and therefore has to be gone before it.
  M.reset();
}

// ------------------------------------------------------------ session

TEST_F(StoreTest, TwoSessionsShareAnOpenStoreAndDropWaitsForBoth) {
  auto T = AdminSession("T");
  TVXLStoreManager* First = S->OpenStore("Files", ltShared, true);
  TVXLStoreManager* Second = T->OpenStore("Files", ltShared, true);
  EXPECT_TRUE(First->GetOpened());
  EXPECT_TRUE(Second->GetOpened());
  auto Dropper = std::make_unique<TVXLLocalStoreManager>(*Store, S->FileManager(), *S);
  // Error 300 is expected while both sessions hold the store open. Both are closed before Drop is
  // tried again on the same manager.
  EXPECT_EQ(SessionErrorOf([&] { Dropper->Drop(false); }).ErrorCode(), 300);
  T->CloseStore(Second);
  S->CloseStore(First);
  // Shows that the refused Drop deleted nothing before it gave up.
  EXPECT_EQ(ReadAll(StorePath + "/a"), "file a");
  Dropper->Drop(false);
  EXPECT_FALSE(sfs::exists(StorePath + "/a"));
  // Links, what they point at and subfolders stay; so does the folder.
  EXPECT_TRUE(sfs::is_symlink(StorePath + "/out"));
  EXPECT_EQ(ReadAll(Outside + "/secret"), "secret");
  EXPECT_EQ(ReadAll(StorePath + "/sub/inner"), "inner");
}

TEST_F(StoreTest, DropKeepingContentsDeletesNothing) {
  auto Dropper = std::make_unique<TVXLLocalStoreManager>(*Store, S->FileManager(), *S);
  // The argument true keeps the contents. The test above passes false and sees "a" deleted.
  Dropper->Drop(true);
  EXPECT_EQ(ReadAll(StorePath + "/a"), "file a");
}

TEST_F(StoreTest, SelectOnlyRefusesWritingTransfersAndAllowsReading) {
  TVXLUser* Reader = AddUser(*S, "Reader", "pw");
  S->ConfigManager().BeginUpdate();
  // What the public role holds on the store is revoked first, so that the Select granted next is
  // the one privilege this test gives Reader.
  Store->RevokeAll(S->Configuration().GetPublicRole());
  Store->Grant(S->Configuration().GetSystemUser(), Reader, ptSelect);
  S->ConfigManager().EndUpdate();
  auto R = NewSession();
  R->Connect("host:1", "R", "");
  R->Login("Reader", "pw");
  // The second argument asks for a writing transfer, which is refused with 503. The same call with
  // false opens the store for reading.
  EXPECT_EQ(SessionErrorOf([&] { R->OpenStoreForTransfer("Files", true, true); }).ErrorCode(), 503);
  TVXLStoreManager* M = R->OpenStoreForTransfer("Files", false, true);
  EXPECT_EQ(Read(*M, "a"), "file a");
  R->CloseStore(M);
}

}  // namespace
}  // namespace storemgr_test
}  // namespace vxl::test
