// Fixtures of the configuration file manager tests: a small configuration
// root (named items that keep their identity across merge-loads), a
// manager that takes its digests from engine settings, one session of a
// folder, and raw access to the files.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/vxldigest.h"
#include "foundation/vxlfilemgr.h"
#include "foundation/vxllockmgr.h"
#include "foundation/vxlmemstream.h"
#include "model/vxlconfigmgr.h"
#include "model/vxldefaults.h"
#include "model/vxlsettings.h"
#include "vxlmodeltest.h"

namespace vxl::test {

inline constexpr const char* ConfigFileName = "VXLConfig.VXLCfg";
inline constexpr const char* LockFileName = "VXLConfig.VXLLck";

// A configuration root: a list of items with a number each, the
// configuration's lock regions and quick retries, so that a conflict fails
// within milliseconds.
class TTestConfig : public TVXLConfigObject {
 public:
  TTestConfig() : TVXLConfigObject(nullptr), Items(this) {
    Items.SetParent(this);
    SetName("Config");
    Modified = false;
  }
  std::string GetObjectTypeName() const override { return "configuration"; }
  bool GetModified() const override { return Modified; }
  void SetModified(bool Value) override { Modified = Value; }
  int32_t NextID() override {
    Modified = true;
    return ++LastID;
  }
  void SaveToStream(TVXLMemoryStream& Stream) override {
    Stream.WriteInt32(LastID);
    Items.SaveToStream(Stream);
  }
  void LoadFromStream(TVXLMemoryStream& Stream) override {
    LastID = Stream.ReadInt32();
    Items.LoadFromStream(Stream);
    Modified = false;
  }
  void Validate() override { Items.Validate(); }

  uint32_t GetLockOffset(TVXLLockType LockType) const override {
    if (LockType == ltRead || LockType == ltWrite) return ConfigReadWriteLockOffset;
    return LockType == ltTransaction ? ConfigTransactionLockOffset : 0;
  }
  uint32_t GetLockLength(TVXLLockType LockType) const override {
    if (LockType == ltRead || LockType == ltWrite) return ConfigReadWriteLockLength;
    return LockType == ltTransaction ? ConfigTransactionLockLength : 0;
  }
  uint32_t GetLockRetryCount(TVXLLockType) const override { return 3; }
  uint32_t GetLockRetryWait(TVXLLockType) const override { return 1; }

  TTestItem* Add(const std::string& Name, int32_t Extra = 0) {
    TTestItem* Item = Items.AddNamed(Name);
    Item->Extra = Extra;
    return Item;
  }
  TTestItem* Find(const std::string& Name) { return static_cast<TTestItem*>(Items.FindByName(Name, false)); }
  // "name=extra" of every item, in order.
  std::vector<std::string> Content() const {
    std::vector<std::string> Result;
    for (int32_t I = 0; I < Items.Count(); ++I)
      Result.push_back(Items.GetItem(I)->Name() + "=" + std::to_string(Items.GetItem(I)->Extra));
    return Result;
  }

  bool Modified = false;
  int32_t LastID = 0;
  TTestItems Items;
};

// A manager as the session layer derives it: the folder and the file name,
// the digests from the settings.
class TTestConfigManager : public TVXLConfigObjectManager {
 public:
  TTestConfigManager(TVXLConfigObject& Config, TVXLFileManager& Files, TVXLLockManager& Locks,
                     const TVXLEngineManagerSettings& Settings, std::string Folder, bool Encrypted)
      : TVXLConfigObjectManager(Config, Files, Locks),
        Settings_(Settings),
        Folder_(std::move(Folder)),
        Encrypted_(Encrypted) {
    SetFileName(ConfigFileName);
    SetBackupFileName(std::string(ConfigFileName) + Settings.GetBackupSuffix());
  }
  std::string GetFileName() override { return Folder_ + "/" + FileNameValue(); }
  std::string GetBackupFileName() override { return Folder_ + "/" + BackupFileNameValue(); }
  TVXLDigest GetSignatureDigest() override { return Settings_.GetSignatureDigest(); }
  bool IsValidSignature(const TVXLDigest& Digest) override { return Settings_.IsValidSignature(Digest); }
  bool GetEncrypted() override { return Encrypted_; }
  TVXLDigest GetPasswordDigest() override { return Settings_.GetPasswordDigest(); }
  void BeforeInterruptedRewriteCheck() override {
    ++ChecksBefore;
    if (BeforeCheck) BeforeCheck();
  }

  int32_t ChecksBefore = 0;
  std::function<void()> BeforeCheck;

 private:
  const TVXLEngineManagerSettings& Settings_;
  std::string Folder_;
  bool Encrypted_;
};

// What a session opens with.
struct TSessionOptions {
  bool Encrypted = true;
  std::string Password = DefaultEncryptionPassword;
  std::string Signature = DefaultEngineSignature;
};

// One session of a folder: its configuration, settings, lock manager and
// configuration file manager. The configuration file goes through Files,
// the lock file through LockFiles.
struct TConfigSession {
  TConfigSession(TVXLFileManager& Files, TVXLFileManager& LockFiles, const std::string& Folder,
                 const TSessionOptions& Options = TSessionOptions())
      : Locks(Config, LockFiles) {
    Settings.SetEncryptionPassword(Options.Password);
    Settings.SetSignature(Options.Signature);
    Manager = std::make_unique<TTestConfigManager>(Config, Files, Locks, Settings, Folder, Options.Encrypted);
    Manager->InitHeader();
    Manager->SetOnBeforeLoad([this](TVXLConfigObject&) { ++Loads; });
    Manager->SetOnBeforeSave([this](TVXLConfigObject&) { ++Saves; });
    Manager->SetOnRecovered([this](TVXLConfigObject&, const std::string& Message) { Recovered.push_back(Message); });
    Locks.SetLockFileName(Folder + "/" + LockFileName);
  }
  ~TConfigSession() { Manager.reset(); }

  // The lock manager, then the file (created when missing).
  void Open() {
    Locks.Open();
    Manager->Open();
  }
  // One update bracket around Change.
  void Update(const std::function<void(TTestConfig&)>& Change) {
    Manager->BeginUpdate();
    Change(Config);
    Manager->EndUpdate();
  }

  TTestConfig Config;
  TVXLEngineManagerSettings Settings;
  TVXLLockManager Locks;
  std::unique_ptr<TTestConfigManager> Manager;
  int32_t Loads = 0;
  int32_t Saves = 0;
  std::vector<std::string> Recovered;
};

// ---- Raw file access ----

inline TVXLBytes ReadFileBytes(TVXLFileManager& Files, const std::string& Name) {
  auto Stream = Files.OpenFile(Name, false, true, false);
  TVXLBytes Bytes(static_cast<size_t>(Stream->GetSize()));
  Stream->SetPosition(0);
  Stream->Read(Bytes, 0, static_cast<int32_t>(Bytes.size()));
  return Bytes;
}

inline void WriteFileBytes(TVXLFileManager& Files, const std::string& Name, int64_t Offset, const TVXLBytes& Bytes) {
  auto Stream = Files.OpenFile(Name, false, false, false);
  Stream->SetPosition(Offset);
  Stream->Write(Bytes, 0, static_cast<int32_t>(Bytes.size()));
}

inline void SetFileSize(TVXLFileManager& Files, const std::string& Name, int64_t Size) {
  auto Stream = Files.OpenFile(Name, false, false, false);
  Stream->SetSize(Size);
}

inline TVXLDigest DigestOf(const std::string& Text) {
  TVXLDigest Digest;
  Digest.DigestString(Text);
  return Digest;
}

// Bytes From .. From + Count - 1 of Bytes in a memory stream keyed with the
// digest of Password, deciphered as one chain when Encrypted.
inline std::unique_ptr<TVXLMemoryStream> Plain(const TVXLBytes& Bytes, int32_t From, int32_t Count, bool Encrypted,
                                               const std::string& Password = DefaultEncryptionPassword) {
  auto Stream = std::make_unique<TVXLMemoryStream>();
  Stream->SetKey(DigestOf(Password));
  Stream->Write(Bytes, From, Count);
  Stream->SetPosition(0);
  if (Encrypted) Stream->Decrypt(0);
  Stream->SetPosition(0);
  return Stream;
}

// The reverse of Plain: Stream's content enciphered (when Encrypted) into
// Bytes at From.
inline void Cipher(TVXLMemoryStream& Stream, bool Encrypted, TVXLBytes& Bytes, int32_t From) {
  Stream.SetPosition(0);
  if (Encrypted) Stream.Encrypt(0);
  std::copy_n(Stream.GetBuffer().begin(), Stream.GetSize(), Bytes.begin() + From);
}

}  // namespace vxl::test
