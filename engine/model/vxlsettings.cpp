/*
 * Holds the engine's settings and guards their changes. The setters compare first, then ask
 * CheckEngineNotActive, and store last, so a refused change leaves the old value in place.
 * Signature and password each travel with a digest that must be renewed or copied together with
 * the text. Assign copies a whole set under a single check.
 */
#include "model/vxlsettings.h"

#include "foundation/vxlenv.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlstring.h"
#include "model/vxldefaults.h"
#include "sql/vxlparser.h"

namespace vxl {

namespace {

constexpr const char* ModifyEngine = "MODIFY ENGINE";

}  // namespace

TVXLEngineManagerSettings::TVXLEngineManagerSettings(const TVXLEngineState* Owner)
    : Owner_(Owner),
      Signature_(DefaultEngineSignature),
      EncryptionPassword_(DefaultEncryptionPassword),
      MaxNestingDepth_(TVXLExprParser::DefaultMaxNestingDepth),
      TempTablesPath_(TVXLEnvironment::GetTempPath()) {
  // The digests are taken from the texts initialised above. Both signature digests start from the
  // same text; later only SignatureDigest_ follows SetSignature, while the default one stays.
  SignatureDigest_.DigestString(Signature_);
  DefaultSignatureDigest_.DigestString(DefaultEngineSignature);
  PasswordDigest_.DigestString(EncryptionPassword_);
}

void TVXLEngineManagerSettings::RaiseEngineActiveError(const std::string& Operation) {
  RaiseVXLError(408, "The %s %s cannot be open when performing this operation (%s)",
                {"Vexalon", "engine", Operation});
}

void TVXLEngineManagerSettings::CheckEngineNotActive(const std::string& Operation) {
  if (Owner_ && Owner_->GetActive()) RaiseEngineActiveError(Operation);
}

// After SetSignature("X") the digest of "X" and that of the built-in signature both pass; the
// digest of the signature set before "X" no longer does, unless that was the built-in one.
bool TVXLEngineManagerSettings::IsValidSignature(const TVXLDigest& Digest) const {
  return Digest.IsEqual(SignatureDigest_) || Digest.IsEqual(DefaultSignatureDigest_);
}

// Unlike the setters, this does not compare values: a copy of identical settings is still refused
// while the engine is active. Nil and self-assignment return before the check. The list is written
// by hand, so a new setting must be added here, or session copies would keep their own default for
// it.
void TVXLEngineManagerSettings::Assign(const TVXLEngineManagerSettings* Source) {
  if (!Source || Source == this) return;
  CheckEngineNotActive(ModifyEngine);
  LargeFileSupport_ = Source->LargeFileSupport_;
  Signature_ = Source->Signature_;
  // Digests are copied, not recomputed, and so stay paired with the texts copied beside them.
  SignatureDigest_.Assign(Source->SignatureDigest_);
  DefaultSignatureDigest_.Assign(Source->DefaultSignatureDigest_);
  EncryptionPassword_ = Source->EncryptionPassword_;
  PasswordDigest_.Assign(Source->PasswordDigest_);
  TempFilesInMemory_ = Source->TempFilesInMemory_;
  ConfigPath_ = Source->ConfigPath_;
  ConfigName_ = Source->ConfigName_;
  ConfigExtension_ = Source->ConfigExtension_;
  LockExtension_ = Source->LockExtension_;
  LogExtension_ = Source->LogExtension_;
  MaxLogFileSize_ = Source->MaxLogFileSize_;
  LogCategories_ = Source->LogCategories_;
  MaxNestingDepth_ = Source->MaxNestingDepth_;
  CatalogName_ = Source->CatalogName_;
  CatalogExtension_ = Source->CatalogExtension_;
  TableExtension_ = Source->TableExtension_;
  TableIndexExtension_ = Source->TableIndexExtension_;
  TableBlobExtension_ = Source->TableBlobExtension_;
  TablePublishExtension_ = Source->TablePublishExtension_;
  BackupSuffix_ = Source->BackupSuffix_;
  BackupExtension_ = Source->BackupExtension_;
  UpdateExtension_ = Source->UpdateExtension_;
  TempTablesPath_ = Source->TempTablesPath_;
  WorkTableMemory_ = Source->WorkTableMemory_;
}

// A value that differs only in case counts as unchanged: ".vxltbl" given over ".VXLTbl" is
// accepted even while the engine is active, and the stored spelling stays ".VXLTbl".
void TVXLEngineManagerSettings::SetText(std::string& Field, const std::string& Value) {
  if (SameText(Field, Value)) return;
  CheckEngineNotActive(ModifyEngine);
  Field = Value;
}

// Field and Value must deduce the same T, so callers pass the field's exact type.
template <typename T>
void TVXLEngineManagerSettings::SetValue(T& Field, T Value) {
  if (Field == Value) return;
  CheckEngineNotActive(ModifyEngine);
  Field = Value;
}

void TVXLEngineManagerSettings::SetLargeFileSupport(bool Value) { SetValue(LargeFileSupport_, Value); }

// The digest is renewed right after the text because IsValidSignature looks at digests alone; a
// stale one would keep accepting the former signature.
void TVXLEngineManagerSettings::SetSignature(const std::string& Value) {
  if (SameStr(Signature_, Value)) return;
  CheckEngineNotActive(ModifyEngine);
  Signature_ = Value;
  SignatureDigest_.DigestString(Signature_);
}

void TVXLEngineManagerSettings::SetEncryptionPassword(const std::string& Value) {
  if (SameStr(EncryptionPassword_, Value)) return;
  CheckEngineNotActive(ModifyEngine);
  EncryptionPassword_ = Value;
  PasswordDigest_.DigestString(EncryptionPassword_);
}

void TVXLEngineManagerSettings::SetConfigPath(const std::string& Value) { SetText(ConfigPath_, Value); }
void TVXLEngineManagerSettings::SetConfigName(const std::string& Value) { SetText(ConfigName_, Value); }
void TVXLEngineManagerSettings::SetConfigExtension(const std::string& Value) { SetText(ConfigExtension_, Value); }
void TVXLEngineManagerSettings::SetLockExtension(const std::string& Value) { SetText(LockExtension_, Value); }
void TVXLEngineManagerSettings::SetLogExtension(const std::string& Value) { SetText(LogExtension_, Value); }

// The minimum is applied before the comparison: 1000 becomes 262144, and if 262144 is already
// stored, the call changes nothing and passes even while the engine is active.
void TVXLEngineManagerSettings::SetMaxLogFileSize(int32_t Value) {
  SetValue(MaxLogFileSize_, Value < MinLogFileSize ? MinLogFileSize : Value);
}

// Raised before comparing as well: 0 and -5 both count as 1.
void TVXLEngineManagerSettings::SetMaxNestingDepth(int32_t Value) { SetValue(MaxNestingDepth_, Value < 1 ? 1 : Value); }
void TVXLEngineManagerSettings::SetLogCategories(uint32_t Value) { SetValue(LogCategories_, Value); }
void TVXLEngineManagerSettings::SetCatalogName(const std::string& Value) { SetText(CatalogName_, Value); }
void TVXLEngineManagerSettings::SetCatalogExtension(const std::string& Value) { SetText(CatalogExtension_, Value); }
void TVXLEngineManagerSettings::SetTableExtension(const std::string& Value) { SetText(TableExtension_, Value); }
void TVXLEngineManagerSettings::SetTableIndexExtension(const std::string& Value) {
  SetText(TableIndexExtension_, Value);
}
void TVXLEngineManagerSettings::SetTableBlobExtension(const std::string& Value) {
  SetText(TableBlobExtension_, Value);
}
void TVXLEngineManagerSettings::SetTablePublishExtension(const std::string& Value) {
  SetText(TablePublishExtension_, Value);
}
void TVXLEngineManagerSettings::SetBackupExtension(const std::string& Value) { SetText(BackupExtension_, Value); }
void TVXLEngineManagerSettings::SetUpdateExtension(const std::string& Value) { SetText(UpdateExtension_, Value); }
// Replaces the path the constructor took from the environment; the text is stored as given,
// without a test that the directory exists.
void TVXLEngineManagerSettings::SetTempTablesPath(const std::string& Value) { SetText(TempTablesPath_, Value); }

}  // namespace vxl
