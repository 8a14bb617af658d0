// The engine's settings: every setting with its default, and the digests of
// the signature and of the encryption password.
//
// One set belongs to the engine manager; each session keeps its own copy,
// taken with Assign when the session is created. A setting can change only
// while its engine is not active: a setter given a value that differs from
// the stored one checks CheckEngineNotActive ("MODIFY ENGINE", error 408)
// first; an unchanged value is accepted at any time. Texts compare ignoring
// case and trailing blanks, except the signature and the encryption password,
// which compare with case (trailing blanks still ignored); other values
// compare exactly.
//
// Settings are changed only while the engine is inactive, so readers need no
// lock; a session reads its own copy.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/vxldigest.h"
#include "foundation/vxllogmgr.h"

namespace vxl {

// Bit Bit (taken modulo 32) of a 32-bit set.
constexpr bool InSet(uint32_t SetBits, int32_t Bit) { return (SetBits >> (static_cast<uint32_t>(Bit) & 31u)) & 1u; }
constexpr void IncludeInSet(uint32_t& SetBits, int32_t Bit) { SetBits |= 1u << (static_cast<uint32_t>(Bit) & 31u); }

// Log categories are the bit numbers of LogCategories (TVXLLogCategory: the
// log's own, so that the settings and the log can be used together).
inline constexpr uint32_t AllLogCategories = 7;

// What the settings ask of the engine that owns them.
class TVXLEngineState {
 public:
  virtual ~TVXLEngineState() = default;
  virtual bool GetActive() const = 0;
};

class TVXLEngineManagerSettings {
 public:
  static constexpr int32_t MinLogFileSize = 262144;

  // Every default; the signature and password digests computed. Owner may
  // be nil: the settings of no engine are never locked.
  explicit TVXLEngineManagerSettings(const TVXLEngineState* Owner = nullptr);
  TVXLEngineManagerSettings(const TVXLEngineManagerSettings&) = delete;
  TVXLEngineManagerSettings& operator=(const TVXLEngineManagerSettings&) = delete;
  virtual ~TVXLEngineManagerSettings() = default;

  // EVXLException 408 "The Vexalon engine cannot be open when performing
  // this operation (<Operation>)".
  [[noreturn]] virtual void RaiseEngineActiveError(const std::string& Operation);
  // RaiseEngineActiveError (Operation) when the owning engine is active.
  // The per-session copies override it to ask their session instead.
  virtual void CheckEngineNotActive(const std::string& Operation);

  // True when Digest is that of the current or of the built-in signature.
  bool IsValidSignature(const TVXLDigest& Digest) const;
  // Nothing for nil; otherwise CheckEngineNotActive ("MODIFY ENGINE") and a
  // copy of every setting and digest (not of the owner).
  void Assign(const TVXLEngineManagerSettings* Source);

  const TVXLEngineState* GetOwner() const { return Owner_; }

  bool GetLargeFileSupport() const { return LargeFileSupport_; }
  const std::string& GetSignature() const { return Signature_; }
  const TVXLDigest& GetSignatureDigest() const { return SignatureDigest_; }
  const TVXLDigest& GetDefaultSignatureDigest() const { return DefaultSignatureDigest_; }
  const std::string& GetEncryptionPassword() const { return EncryptionPassword_; }
  const TVXLDigest& GetPasswordDigest() const { return PasswordDigest_; }
  bool GetTempFilesInMemory() const { return TempFilesInMemory_; }
  const std::string& GetConfigPath() const { return ConfigPath_; }
  const std::string& GetConfigName() const { return ConfigName_; }
  const std::string& GetConfigExtension() const { return ConfigExtension_; }
  const std::string& GetLockExtension() const { return LockExtension_; }
  const std::string& GetLogExtension() const { return LogExtension_; }
  int32_t GetMaxLogFileSize() const { return MaxLogFileSize_; }
  uint32_t GetLogCategories() const { return LogCategories_; }
  const std::string& GetCatalogName() const { return CatalogName_; }
  const std::string& GetCatalogExtension() const { return CatalogExtension_; }
  const std::string& GetTableExtension() const { return TableExtension_; }
  const std::string& GetTableIndexExtension() const { return TableIndexExtension_; }
  const std::string& GetTableBlobExtension() const { return TableBlobExtension_; }
  const std::string& GetTablePublishExtension() const { return TablePublishExtension_; }
  // Appended to a file's name for the copy kept before it is rewritten.
  const std::string& GetBackupSuffix() const { return BackupSuffix_; }
  const std::string& GetBackupExtension() const { return BackupExtension_; }
  const std::string& GetUpdateExtension() const { return UpdateExtension_; }
  const std::string& GetTempTablesPath() const { return TempTablesPath_; }
  // The bytes a session's query results and work tables may hold in memory
  // together; past it they move to files in TempTablesPath.
  int64_t GetWorkTableMemory() const { return WorkTableMemory_; }
  // The deepest nesting of SQL text the engine's parser accepts (see
  // sql/vxlparser.h); deeper text is refused with a compile error instead of
  // running the engine's threads out of stack.
  int32_t GetMaxNestingDepth() const { return MaxNestingDepth_; }

  void SetLargeFileSupport(bool Value);
  // A value below 1 is raised to 1; the engine takes it when it starts.
  void SetMaxNestingDepth(int32_t Value);
  // Also recompute their digest.
  void SetSignature(const std::string& Value);
  void SetEncryptionPassword(const std::string& Value);
  // Stored as it is, without the engine check: the engine decides it once
  // when it creates its file managers.
  void SetTempFilesInMemory(bool Value) { TempFilesInMemory_ = Value; }
  // Stored as it is (a negative value as 0), without the engine check: it
  // applies to the growth of work tables from then on.
  void SetWorkTableMemory(int64_t Value) { WorkTableMemory_ = Value < 0 ? 0 : Value; }
  void SetConfigPath(const std::string& Value);
  void SetConfigName(const std::string& Value);
  void SetConfigExtension(const std::string& Value);
  void SetLockExtension(const std::string& Value);
  void SetLogExtension(const std::string& Value);
  // A value below MinLogFileSize is raised to it.
  void SetMaxLogFileSize(int32_t Value);
  void SetLogCategories(uint32_t Value);
  void SetCatalogName(const std::string& Value);
  void SetCatalogExtension(const std::string& Value);
  void SetTableExtension(const std::string& Value);
  void SetTableIndexExtension(const std::string& Value);
  void SetTableBlobExtension(const std::string& Value);
  void SetTablePublishExtension(const std::string& Value);
  void SetBackupExtension(const std::string& Value);
  void SetUpdateExtension(const std::string& Value);
  void SetTempTablesPath(const std::string& Value);

 private:
  // Stores Value in Field unless equal ignoring case and trailing blanks.
  void SetText(std::string& Field, const std::string& Value);
  template <typename T>
  void SetValue(T& Field, T Value);

  const TVXLEngineState* Owner_;
  bool LargeFileSupport_ = false;
  std::string Signature_;
  TVXLDigest SignatureDigest_;
  TVXLDigest DefaultSignatureDigest_;
  std::string EncryptionPassword_;
  TVXLDigest PasswordDigest_;
  bool TempFilesInMemory_ = false;
  std::string ConfigPath_;
  std::string ConfigName_ = "VXLConfig";
  std::string ConfigExtension_ = ".VXLCfg";
  std::string LockExtension_ = ".VXLLck";
  std::string LogExtension_ = ".VXLLog";
  int32_t MaxLogFileSize_ = 1048576;
  uint32_t LogCategories_ = AllLogCategories;
  int32_t MaxNestingDepth_;
  std::string CatalogName_ = "VXLDatabase";
  std::string CatalogExtension_ = ".VXLCat";
  std::string TableExtension_ = ".VXLTbl";
  std::string TableIndexExtension_ = ".VXLIdx";
  std::string TableBlobExtension_ = ".VXLBlb";
  std::string TablePublishExtension_ = ".VXLPbl";
  std::string BackupSuffix_ = ".Old";
  std::string BackupExtension_ = ".VXLBkp";
  std::string UpdateExtension_ = ".VXLUpd";
  std::string TempTablesPath_;
  int64_t WorkTableMemory_ = int64_t{64} * 1024 * 1024;
};

}  // namespace vxl
