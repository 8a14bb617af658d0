/*
 * Builds the tree of configuration collections with its built-in users, roles and database entry,
 * and moves that tree to and from a stream. The constructor makes the collections first and then
 * the built-in objects, whose plain pointers it keeps for quick comparison while the collections
 * own them. Saving and loading delegate to the collections in one fixed order, which both sides
 * must share. Modified_ ties the steps together: handing out an ID or changing the version sets
 * it, and a completed save or load clears it.
 */
#include "model/vxlconfig.h"

#include "foundation/vxlcollation.h"
#include "foundation/vxlmath.h"
#include "model/vxldefaults.h"
#include "sql/vxltoken.h"

namespace vxl {

// Each collection gets the configuration twice, as constructor argument and as parent, so it can
// reach the root services from its first item on.
template <typename T>
std::unique_ptr<T> TVXLConfig::MakeCollection() {
  auto Collection = std::make_unique<T>(this);
  Collection->SetParent(this);
  return Collection;
}

TVXLConfig::TVXLConfig() : TVXLConfigObject(this, false) {
  SetID(1);
  DataTypes_ = MakeCollection<TVXLDataTypes>();
  Collations_ = MakeCollection<TVXLCollations>();
  Modules_ = MakeCollection<TVXLModules>();
  TextFilters_ = MakeCollection<TVXLTextFilters>();
  WordGenerators_ = MakeCollection<TVXLWordGenerators>();
  Migrators_ = MakeCollection<TVXLMigrators>();
  Authorizations_ = MakeCollection<TVXLAuthorizations>();
  Users_ = MakeCollection<TVXLUsers>();
  Roles_ = MakeCollection<TVXLRoles>();
  Databases_ = MakeCollection<TVXLDatabaseContainers>();
  Jobs_ = MakeCollection<TVXLJobs>();
  Stores_ = MakeCollection<TVXLStores>();

  std::unique_ptr<TVXLWordGenerator> Generator(static_cast<TVXLWordGenerator*>(WordGenerators_->CreateItem()));
  Generator->SetName("Default");
  Generator->SetDescription("Default Word Generator");
  Generator->SetSystem(true);
  DefaultWordGenerator_ = WordGenerators_->AddOwned(std::move(Generator));

  // System comes before the other users and the database entry: it is the grantor of the role and
  // the privileges below. It must also be in Users_ before the next NextUserNumber call, which
  // looks for the smallest number not in use; System thus gets 1 and Administrator 2.
  std::unique_ptr<TVXLUser> System(static_cast<TVXLUser*>(Users_->CreateItem()));
  System->SetName("System");
  System->SetDescription("System User");
  System->SetSystem(true);
  System->SetUserNumber(NextUserNumber());
  SystemUser_ = Users_->AddOwned(std::move(System));

  auto AddRole = [this](const char* Name, const char* Description) {
    std::unique_ptr<TVXLRole> Role(static_cast<TVXLRole*>(Roles_->CreateItem()));
    Role->SetName(Name);
    Role->SetDescription(Description);
    Role->SetSystem(true);
    return Roles_->AddOwned(std::move(Role));
  };
  AdministratorsRole_ = AddRole("Administrators", "Administrators Role");
  PublicRole_ = AddRole("Public", "Public Role");

  std::unique_ptr<TVXLUser> Administrator(static_cast<TVXLUser*>(Users_->CreateItem()));
  Administrator->SetName("Administrator");
  Administrator->SetDescription("Administrator User");
  Administrator->SetPassword(DefaultAdministratorPassword);
  Administrator->SetUserNumber(NextUserNumber());
  AdministratorUser_ = Users_->AddOwned(std::move(Administrator));
  // Needs both the System user and the Administrators role, hence the place after the two AddRole
  // calls.
  AdministratorUser_->GrantRole(SystemUser_, AdministratorsRole_);

  std::unique_ptr<TVXLPrivilegedConfigObject> Database(Databases_->CreatePrivilegedItem(SystemUser_));
  // Entry stays usable after the move below, since only the ownership passes to Databases_; the
  // grants are made once the entry is in its collection.
  auto* Entry = static_cast<TVXLDatabaseContainer*>(Database.get());
  Entry->SetName("Configuration");
  Entry->SetDescription("Configuration Database");
  Entry->SetSystem(true);
  Entry->SetReadOnly(true);
  Entry->SetSessionSpecific(true);
  Databases_->AddOwned(std::move(Database));
  Entry->GrantDefaultPrivileges();
  Entry->Grant(SystemUser_, PublicRole_, ptSelect);
  ConfigurationDatabase_ = Entry;
}

TVXLConfig::~TVXLConfig() {
  // The collections go in reverse creation order; none reports back here.
  Stores_.reset();
  Jobs_.reset();
  Databases_.reset();
  Roles_.reset();
  Users_.reset();
  Authorizations_.reset();
  Migrators_.reset();
  WordGenerators_.reset();
  TextFilters_.reset();
  Modules_.reset();
  Collations_.reset();
  DataTypes_.reset();
}

void TVXLConfig::SetVersion(int64_t Value) {
  if (Version_ != Value) {
    Version_ = Value;
    Modified_ = true;
  }
}

// System is matched by identity because the constructor grants it no role. A null user is no
// administrator.
bool TVXLConfig::IsAdministrator(const TVXLUser* User) const {
  return User && (User == SystemUser_ || User->HasRole(AdministratorsRole_));
}

void TVXLConfig::DoDatabaseEntered(TVXLDatabaseContainer* Database) {
  if (OnDatabaseEntered) OnDatabaseEntered(Database);
}

void TVXLConfig::DoDatabaseLeft(TVXLDatabaseContainer* Database) {
  if (OnDatabaseLeft) OnDatabaseLeft(Database);
}

// The ID is the locale's own, not one from NextID, so a collation has the same ID whenever the
// same locales are loaded, though collations are not in the stream.
void TVXLConfig::LoadCollations(const TVXLLocales& Locales) {
  for (const TVXLLocale& Locale : Locales) {
    auto* Collation = static_cast<TVXLCollation*>(Collations_->CreateItem());
    Collation->SetID(static_cast<int32_t>(Locale.Id));
    Collation->SetName(Locale.Abbreviation);
    Collation->SetDescription(Locale.Name);
    Collations_->Add(Collation);
  }
}

// The lookup result is used without a null test because a missing name raises. It is also the
// first step that touches the token, so a failed lookup leaves the token as it was.
void TVXLConfig::ResolveCollation(TVXLExprToken* Token) const {
  const TVXLCollationName Parsed = ParseCollationName(Token->Name);
  Token->Collation = Collations_->FindByName(Parsed.BaseName, true)->ID();
  Token->SetCaseInsensitive(Parsed.CaseInsensitive);
  Token->SetAccentInsensitive(Parsed.AccentInsensitive);
  Token->SetKanaInsensitive(Parsed.KanaInsensitive);
  Token->SetWidthInsensitive(Parsed.WidthInsensitive);
}

// Steps first and answers the new value: with LastID_ at 2 the next object gets 3. The modified
// flag makes the step reach the file, so that a later session does not hand out 3 again.
int32_t TVXLConfig::NextID() {
  LastID_ = AddWrapped(LastID_, 1);
  Modified_ = true;
  return LastID_;
}

void TVXLConfig::DoObjectDropped(TVXLConfigObject* Obj) {
  if (OnObjectDropped) OnObjectDropped(Obj);
}

void TVXLConfig::RebuildAuthorizations() {
  // Called from the users' and roles' own notifications, also while the
  // configuration is still creating its collections.
  if (!Authorizations_) return;
  Authorizations_->Clear();
  // Users_ and Roles_ are tested separately because Authorizations_ is created before either. Once
  // the constructor is done, a rebuild lists System, Administrator, Administrators and Public.
  if (Users_)
    for (int32_t I = 0; I < Users_->Count(); ++I) Authorizations_->Add(Users_->Item(I));
  if (Roles_)
    for (int32_t I = 0; I < Roles_->Count(); ++I) Authorizations_->Add(Roles_->Item(I));
}

void TVXLConfig::Assign(const TVXLConfigObject& Source) {
  TVXLConfigObject::Assign(Source);
  // Any other kind of source gives only the base fields. Version_ is set directly, without the
  // marking that SetVersion does, and LastID_ comes along so that new IDs continue after those of
  // the copied objects.
  if (const auto* Src = dynamic_cast<const TVXLConfig*>(&Source)) {
    Version_ = Src->Version_;
    LastID_ = Src->LastID_;
    TextFilters_->Assign(*Src->TextFilters_);
    WordGenerators_->Assign(*Src->WordGenerators_);
    Migrators_->Assign(*Src->Migrators_);
    Users_->Assign(*Src->Users_);
    Roles_->Assign(*Src->Roles_);
    Databases_->Assign(*Src->Databases_);
    Jobs_->Assign(*Src->Jobs_);
    Stores_->Assign(*Src->Stores_);
  }
}

void TVXLConfig::SaveToStream(TVXLMemoryStream& Stream) {
  // The records below take the form of the version the stream names, and
  // they are always written in the current form (migrators and stores
  // included). A new configuration (version 0) or one loaded from an older
  // file would otherwise name a version whose reader skips them.
  Version_ = CurrentStreamVersion;
  // No section is labelled here, so the order of these writes is the format: a change needs the
  // same change in LoadFromStream and, for older files, a version test there.
  Stream.WriteCurrency(Version_);
  Stream.WriteInt32(LastID_);
  TextFilters_->SaveToStream(Stream);
  WordGenerators_->SaveToStream(Stream);
  Migrators_->SaveToStream(Stream);
  Users_->SaveToStream(Stream);
  Roles_->SaveToStream(Stream);
  Databases_->SaveToStream(Stream);
  Jobs_->SaveToStream(Stream);
  Stores_->SaveToStream(Stream);
  // Cleared last, so a save that raises on the way leaves the configuration marked as modified.
  Modified_ = false;
}

// The version goes into Version_ before the records are read, as GetStreamVersion answers with it
// meanwhile. The built-in pointers are not looked up again afterwards, so the collections must
// keep those objects in place when they merge.
void TVXLConfig::LoadFromStream(TVXLMemoryStream& Stream) {
  Version_ = Stream.ReadCurrency();
  CheckStreamVersion(*this, Version_);
  LastID_ = Stream.ReadInt32();
  TextFilters_->LoadFromStream(Stream);
  WordGenerators_->LoadFromStream(Stream);
  // A 1.02 stream goes straight from word generators to users and ends after the jobs. Reading a
  // section it lacks would take the bytes of the next one; the collection skipped keeps its
  // present content.
  if (Version_ > StreamVersion102) Migrators_->LoadFromStream(Stream);
  Users_->LoadFromStream(Stream);
  Roles_->LoadFromStream(Stream);
  Databases_->LoadFromStream(Stream);
  Jobs_->LoadFromStream(Stream);
  if (Version_ >= StreamVersion200) Stores_->LoadFromStream(Stream);
  Modified_ = false;
}

// The manager calls this after the whole stream is loaded, so the checks see all collections in
// their new state.
void TVXLConfig::Validate() {
  TVXLConfigObject::Validate();
  Users_->Validate();
  Roles_->Validate();
  Databases_->Validate();
  Jobs_->Validate();
  Stores_->Validate();
}

// Read and write share one region, bytes 4097 to 8192, so a writer meets every reader. The
// transaction byte 4096 lies just before it, so a transaction can be held while others still read.
// Other lock types have no region and give 0.
uint32_t TVXLConfig::GetLockOffset(TVXLLockType LockType) const {
  if (LockType == ltRead || LockType == ltWrite) return ConfigReadWriteLockOffset;
  if (LockType == ltTransaction) return ConfigTransactionLockOffset;
  return 0;
}

// Must tell the same cases apart as GetLockOffset, since the two together describe one region.
uint32_t TVXLConfig::GetLockLength(TVXLLockType LockType) const {
  if (LockType == ltRead || LockType == ltWrite) return ConfigReadWriteLockLength;
  if (LockType == ltTransaction) return ConfigTransactionLockLength;
  return 0;
}

}  // namespace vxl
