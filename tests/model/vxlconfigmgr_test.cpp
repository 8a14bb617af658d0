// The configuration file manager: the file's bytes, reading back, wrong
// settings, brackets and their locks, a second process.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "foundation/child_process.h"
#include "foundation/vxlmemfilemgr.h"
#include "foundation/vxlosfilemgr.h"
#include "model/vxlconfig.h"
#include "support/vxlfaultfilemgr.h"
#include "vxlconfigmgrtest.h"
#include "vxlfoldertest.h"

namespace vxl {
namespace configmgr_test {
namespace {

using test::ErrorOf;
using test::Plain;
using test::ReadFileBytes;
using test::TConfigSession;
using test::TSessionOptions;
using test::TTestConfig;
using test::TTestItem;

constexpr const char* Folder = "cfg";
const std::string FilePath = std::string(Folder) + "/" + test::ConfigFileName;
const std::string BackupPath = FilePath + ".Old";

// A root whose stream is Payload, raw.
class TPayloadRoot : public test::TTestConfig {
 public:
  void SaveToStream(TVXLMemoryStream& Stream) override { Stream.WriteRaw(Payload.data(), int32_t(Payload.size())); }
  void LoadFromStream(TVXLMemoryStream& Stream) override {
    Payload.assign(size_t(Stream.GetRemaining()), '\0');
    Stream.ReadRaw(Payload.data(), int32_t(Payload.size()));
  }
  void Validate() override {}
  std::string Payload = "Thirteen byte";
};

class ConfigFile : public ::testing::Test {
 protected:
  std::unique_ptr<TConfigSession> NewSession(const TSessionOptions& Options = TSessionOptions()) {
    return std::make_unique<TConfigSession>(Files, Files, Folder, Options);
  }
  std::unique_ptr<TConfigSession> Opened(const TSessionOptions& Options = TSessionOptions()) {
    auto S = NewSession(Options);
    S->Open();
    return S;
  }

  TVXLMemoryFileManager Files;
};

TEST_F(ConfigFile, HeaderAndBodyByteForByte) {
  for (const bool Encrypted : {false, true}) {
    SCOPED_TRACE(Encrypted ? "encrypted" : "plain");
    TVXLMemoryFileManager Disk;
    TVXLEngineManagerSettings Settings;
    TPayloadRoot Root;
    TVXLLockManager Locks(Root, Disk);
    test::TTestConfigManager Manager(Root, Disk, Locks, Settings, Folder, Encrypted);
    Manager.InitHeader();
    Locks.Open();
    Manager.Open();  // creates the file

    const TVXLBytes Bytes = ReadFileBytes(Disk, FilePath);
    ASSERT_EQ(Bytes.size(), 56u + 16u);
    // Header and body are two chains: each deciphers on its own.
    auto Header = Plain(Bytes, 0, 56, Encrypted);
    auto Body = Plain(Bytes, 56, 16, Encrypted);
    TVXLDigest Digest;
    Digest.ReadFromStream(*Header);
    EXPECT_TRUE(Digest.IsEqual(test::DigestOf("VexalonEngine")));
    EXPECT_EQ(Header->GetPosition(), 16);
    EXPECT_EQ(Header->ReadInt32(), 0);  // character set
    EXPECT_EQ(Header->ReadByte(), Encrypted ? 1 : 0);
    Digest.ReadFromStream(*Header);
    EXPECT_TRUE(Digest.IsEqual(test::DigestOf("plumqorvent")));
    EXPECT_EQ(Header->GetPosition(), 37);
    EXPECT_EQ(Header->ReadInt32(), 1);  // change counter of a new file
    EXPECT_EQ(Header->ReadInt32(), 0);  // second counter
    EXPECT_EQ(Header->ReadInt32(), 16);  // body size: 13 bytes padded to 16
    EXPECT_EQ(Header->GetPosition(), 49);
    for (int I = 49; I < 56; ++I) EXPECT_EQ(Header->ReadByte(), 0) << I;
    const std::string Text(reinterpret_cast<const char*>(Body->GetBuffer().data()), 16);
    EXPECT_EQ(Text, std::string("Thirteen byte\0\0\0", 16));
    // Enciphered, the plain text is nowhere in the file.
    const std::string Raw(Bytes.begin(), Bytes.end());
    EXPECT_EQ(Raw.find("Thirteen") == std::string::npos, Encrypted);
    EXPECT_EQ(Manager.GetBodySize(), 16);

    // Read back: the padding comes along, as the stream's readers expect.
    TPayloadRoot Reader;
    TVXLLockManager ReaderLocks(Reader, Disk);
    test::TTestConfigManager ReaderManager(Reader, Disk, ReaderLocks, Settings, Folder, Encrypted);
    ReaderManager.InitHeader();
    ReaderLocks.Open();
    ReaderManager.Open();
    EXPECT_EQ(Reader.Payload, std::string("Thirteen byte\0\0\0", 16));
  }
}

TEST_F(ConfigFile, CountersOnEveryRewrite) {
  auto S = Opened();
  // The second counter is kept as read; the change counter wraps to 1.
  TVXLBytes Bytes = ReadFileBytes(Files, FilePath);
  auto Header = Plain(Bytes, 0, 56, true);
  Header->SetPosition(37);
  Header->WriteInt32(2147483647);
  Header->WriteInt32(77);
  test::Cipher(*Header, true, Bytes, 0);
  test::WriteFileBytes(Files, FilePath, 0, Bytes);

  S->Update([](TTestConfig& C) { C.Add("alpha"); });
  auto After = Plain(ReadFileBytes(Files, FilePath), 0, 56, true);
  After->SetPosition(37);
  EXPECT_EQ(After->ReadInt32(), 1);
  EXPECT_EQ(After->ReadInt32(), 77);
  EXPECT_EQ(S->Manager->GetChangeCounter(), 1);
}

TEST_F(ConfigFile, WrittenAndReadBack) {
  TVXLOSFileManager Disk;
  test::TempFolder Dir;
  auto Writer = std::make_unique<TConfigSession>(Disk, Disk, Dir.Path);
  Writer->Open();
  EXPECT_EQ(Writer->Manager->GetChangeCounter(), 1);
  Writer->Update([](TTestConfig& C) {
    C.Add("alpha", 1);
    C.Add("beta", 2);
  });
  EXPECT_EQ(Writer->Manager->GetChangeCounter(), 2);

  TConfigSession Reader(Disk, Disk, Dir.Path);
  Reader.Open();
  EXPECT_EQ(Reader.Config.Content(), (std::vector<std::string>{"alpha=1", "beta=2"}));
  EXPECT_EQ(Reader.Manager->GetChangeCounter(), 2);
  // The names are not in the file in plain text.
  const TVXLBytes Bytes = ReadFileBytes(Disk, Dir.Path + "/" + test::ConfigFileName);
  EXPECT_EQ(std::string(Bytes.begin(), Bytes.end()).find("alpha"), std::string::npos);
  // The backup holds the file as it was before the rewrite: no items.
  TConfigSession Old(Disk, Disk, Dir.Path);
  Old.Manager->SetFileName(std::string(test::ConfigFileName) + ".Old");
  Old.Open();
  EXPECT_TRUE(Old.Config.Content().empty());
  EXPECT_EQ(Old.Manager->GetChangeCounter(), 1);
}

TEST_F(ConfigFile, WrongSettingsRaise100) {
  Opened()->Update([](TTestConfig& C) { C.Add("alpha"); });
  struct TCase {
    const char* Name;
    TSessionOptions Options;
  };
  const TCase Cases[] = {
      {"another password", {true, "other", "VexalonEngine"}},
      {"not expecting encryption", {false, "plumqorvent", "VexalonEngine"}},
      {"another signature accepts the built-in one", {true, "plumqorvent", "Another"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto S = NewSession(C.Options);
    const EVXLException E = ErrorOf([&] { S->Open(); });
    if (std::string(C.Name).find("accepts") != std::string::npos) {
      EXPECT_EQ(E.ErrorCode(), 0);
      continue;
    }
    EXPECT_EQ(E.ErrorCode(), 100);
    EXPECT_EQ(E.ErrorMessage(),
              "There is an error in the metadata for the configuration Config (Signature, password, character set "
              "(ANSI/Unicode), or version number mismatch)");
    // Nothing stays open, and the next Open starts again.
    EXPECT_EQ(S->Manager->GetFile(), nullptr);
    EXPECT_EQ(S->Manager->GetChangeCounter(), 0);
    EXPECT_FALSE(S->Manager->IsOpened());
    EXPECT_EQ(S->Config.HeldLocks, 0);
  }
}

TEST_F(ConfigFile, DamagedBodySizeRaises100) {
  Opened()->Update([](TTestConfig& C) { C.Add("alpha"); });
  const TVXLBytes Good = ReadFileBytes(Files, FilePath);
  for (const int32_t BodySize : {-8, 12, 2147483640, int32_t(Good.size())}) {
    SCOPED_TRACE(BodySize);
    TVXLBytes Bytes = Good;
    auto Header = Plain(Bytes, 0, 56, true);
    Header->SetPosition(45);
    Header->WriteInt32(BodySize);
    test::Cipher(*Header, true, Bytes, 0);
    test::WriteFileBytes(Files, FilePath, 0, Bytes);
    // No backup in memory: nothing to restore from.
    auto S = NewSession();
    EXPECT_EQ(ErrorOf([&] { S->Open(); }).ErrorCode(), 100);
    EXPECT_EQ(S->Loads, 0);
  }
  // A file shorter than a header.
  test::SetFileSize(Files, FilePath, 40);
  EXPECT_EQ(ErrorOf([&] { NewSession()->Open(); }).ErrorCode(), 100);
}

TEST_F(ConfigFile, BracketsAndTheirLocks) {
  auto S = Opened();
  auto Other = Opened();
  TTestConfig& C = S->Config;
  const uint8_t Read = LockTypeBit(ltRead), Transaction = LockTypeBit(ltTransaction);

  // Nested reads take the read lock once and release it at the outermost end.
  S->Manager->BeginRead();
  S->Manager->BeginRead();
  EXPECT_EQ(C.HeldLocks, Read);
  EXPECT_EQ(S->Manager->GetReadCount(), 2);
  S->Manager->EndRead();
  EXPECT_EQ(C.HeldLocks, Read);
  // A reader keeps writers out.
  Other->Manager->BeginUpdate();
  Other->Config.Add("blocked");
  EXPECT_EQ(ErrorOf([&] { Other->Manager->EndUpdate(); }).ErrorCode(), 300);
  EXPECT_EQ(Other->Config.HeldLocks, 0);
  S->Manager->EndRead();
  EXPECT_EQ(C.HeldLocks, 0);

  // An update inside a read bracket of the same session writes: its own
  // read byte does not stand in the way.
  S->Manager->BeginRead();
  S->Manager->BeginUpdate();
  EXPECT_EQ(C.HeldLocks, Read | Transaction);
  C.Add("alpha");
  S->Manager->EndUpdate();
  EXPECT_EQ(C.HeldLocks, Read);
  S->Manager->EndRead();
  EXPECT_EQ(C.HeldLocks, 0);
  EXPECT_EQ(S->Manager->GetChangeCounter(), 2);

  // One writer at a time.
  S->Manager->BeginUpdate();
  EXPECT_EQ(ErrorOf([&] { Other->Manager->BeginUpdate(); }).ErrorCode(), 300);
  EXPECT_FALSE(Other->Manager->IsUpdating());
  // Without changes nothing is written.
  S->Manager->EndUpdate();
  EXPECT_EQ(S->Manager->GetChangeCounter(), 2);
  EXPECT_EQ(S->Saves, 2);  // the new file and the one update

  // CancelUpdate puts the file's content back.
  S->Manager->BeginUpdate();
  C.Find("alpha")->Extra = 9;
  C.Add("beta");
  S->Manager->CancelUpdate();
  EXPECT_EQ(C.Content(), (std::vector<std::string>{"alpha=0"}));
  EXPECT_EQ(C.HeldLocks, 0);

  // A read-only configuration cannot be updated and takes no lock.
  C.SetReadOnly(true);
  EXPECT_EQ(ErrorOf([&] { S->Manager->BeginUpdate(); }).ErrorMessage(),
            "There was an error updating the configuration Config (The file is read-only)");
  EXPECT_EQ(C.HeldLocks, 0);
}

TEST_F(ConfigFile, FailedWriteEndsTheBracketAndIsUndoneOnNextRead) {
  TVXLFaultFileManager Faults(Files);
  auto S = std::make_unique<TConfigSession>(Faults, Files, Folder);
  S->Open();
  S->Update([](TTestConfig& C) { C.Add("alpha"); });
  TTestItem* Alpha = S->Config.Find("alpha");

  Faults.Mark();
  Faults.FailAt(TVXLFaultOp::Write, 3);  // the body, after the backup and the mark
  S->Manager->BeginUpdate();
  S->Config.Add("beta");
  EXPECT_EQ(ErrorOf([&] { S->Manager->EndUpdate(); }).ErrorCode(), 600);
  EXPECT_FALSE(S->Manager->IsUpdating());
  EXPECT_EQ(S->Config.HeldLocks, 0);

  // The same session reads again: the file is restored from its backup and
  // the object loaded from it, keeping its instances.
  S->Manager->BeginRead();
  S->Manager->EndRead();
  EXPECT_EQ(S->Config.Content(), (std::vector<std::string>{"alpha=0"}));
  EXPECT_EQ(S->Config.Find("alpha"), Alpha);
  ASSERT_EQ(S->Recovered.size(), 1u);
  EXPECT_EQ(S->Recovered[0],
            "The configuration Config was restored from its backup copy cfg/VXLConfig.VXLCfg.Old after an "
            "interrupted rewrite");
  S->Update([](TTestConfig& C) { C.Add("gamma"); });
  EXPECT_EQ(Opened()->Config.Content(), (std::vector<std::string>{"alpha=0", "gamma=0"}));
}

TEST_F(ConfigFile, SecondProcessSeesTheChangeOnce) {
  TVXLOSFileManager Disk;
  test::TempFolder Dir;
  // The child starts before this process opens any file, so that it shares
  // no open file (and no lock) with it.
  test::TChild Child([&](test::TChild& Self) {
    if (!Self.Receive('G')) return 1;
    TVXLOSFileManager ChildFiles;
    TConfigSession S(ChildFiles, ChildFiles, Dir.Path);
    S.Open();
    // Opening an existing file reads it and writes nothing.
    if (S.Manager->GetChangeCounter() != 2 || S.Saves != 0) return 2;
    S.Update([](TTestConfig& C) {
      C.Find("alpha")->Extra = 5;
      C.Add("beta");
    });
    if (S.Manager->GetChangeCounter() != 3) return 3;
    Self.Send('W');
    return Self.Receive('D') ? 0 : 4;
  });
  ASSERT_TRUE(Child.Started());

  TConfigSession S(Disk, Disk, Dir.Path);
  int32_t Reloads = 0;
  S.Manager->SetOnObjectChanged([&](TVXLConfigObject&) { ++Reloads; });
  S.Open();
  S.Update([](TTestConfig& C) { C.Add("alpha"); });
  TTestItem* Alpha = S.Config.Find("alpha");
  Reloads = 0;
  Child.Send('G');
  ASSERT_TRUE(Child.Receive('W'));

  S.Manager->BeginRead();
  S.Manager->EndRead();
  EXPECT_EQ(Reloads, 1);
  EXPECT_EQ(S.Manager->GetChangeCounter(), 3);
  EXPECT_EQ(S.Config.Content(), (std::vector<std::string>{"alpha=5", "beta=0"}));
  EXPECT_EQ(S.Config.Find("alpha"), Alpha);  // merge-load: the same instance
  S.Manager->BeginRead();
  S.Manager->EndRead();
  S.Manager->Open();  // a second Open only refreshes
  EXPECT_EQ(Reloads, 1);
  Child.Send('D');
  EXPECT_EQ(Child.Wait(), 0);
}

TEST_F(ConfigFile, TheConfigurationRootWrittenAndReadBack) {
  struct TRootSession {
    explicit TRootSession(TVXLFileManager& Files)
        : Locks(Config, Files), Manager(Config, Files, Locks, Settings, Folder, true) {
      Manager.InitHeader();
      // As the session does: its own stream version before every write.
      Manager.SetOnBeforeSave([this](TVXLConfigObject&) { Config.SetVersion(CurrentStreamVersion); });
      Locks.SetLockFileName(std::string(Folder) + "/" + test::LockFileName);
      Locks.Open();
      Manager.Open();
    }
    TVXLConfig Config;
    TVXLEngineManagerSettings Settings;
    TVXLLockManager Locks;
    test::TTestConfigManager Manager;
  };
  TRootSession A(Files);
  TVXLUser* Administrator = A.Config.AdministratorUser();
  TRootSession B(Files);
  B.Manager.BeginUpdate();
  std::unique_ptr<TVXLUser> Alice(static_cast<TVXLUser*>(B.Config.GetUsers()->CreateItem()));
  Alice->SetName("Alice");
  Alice->SetPassword("secret");
  Alice->SetUserNumber(B.Config.NextUserNumber());
  B.Config.GetUsers()->AddOwned(std::move(Alice));
  B.Manager.EndUpdate();

  A.Manager.BeginRead();
  A.Manager.EndRead();
  EXPECT_NE(A.Config.GetUsers()->FindByName("Alice", false), nullptr);
  EXPECT_EQ(A.Config.GetUsers()->FindByName("Administrator", false), Administrator);
  EXPECT_EQ(A.Manager.GetChangeCounter(), 2);
}

}  // namespace
}  // namespace configmgr_test
}  // namespace vxl
