/*
 * Checks the configuration object and the binary stream it is saved in: the contents of a new one,
 * the exact bytes written, reading older stream versions, and loading into a configuration that
 * already holds objects. The stream tests save or hand-write a stream, rewind it, load it into a
 * second TVXLConfig, and then compare counts, names or the bytes of another save. A load must end
 * exactly at the end of the stream, since a section that is skipped or wrongly expected shifts all
 * that follows.
 */
#include "model/vxlconfig.h"

#include <gtest/gtest.h>

#include "model/vxldefaults.h"
#include "model/vxlmodeltest.h"

namespace vxl::test {
namespace config_test {
namespace {

// Copies the whole stream from its start and then puts the position back, so a comparison does not
// disturb a later read.
TVXLBytes Bytes(TVXLMemoryStream& S) {
  TVXLBytes B(static_cast<size_t>(S.GetSize()));
  int64_t P = S.GetPosition();
  S.SetPosition(0);
  S.ReadRaw(B.data(), static_cast<int32_t>(B.size()));
  S.SetPosition(P);
  return B;
}

// Creates, names and adds an item, and returns the pointer that stays valid after the collection
// has taken ownership. T must be the class that the collection's CreateItem makes, as the cast is
// unchecked.
template <typename T, typename C>
T* AddNew(C& Collection, const std::string& Name) {
  std::unique_ptr<T> Item(static_cast<T*>(Collection.CreateItem()));
  Item->SetName(Name);
  return Collection.AddOwned(std::move(Item));
}

TEST(ConfigTest, NewConfigurationAndItsStream) {
  TVXLConfig Config;
  EXPECT_EQ(Config.ID(), 1);
  EXPECT_EQ(Config.Version(), 0);
  EXPECT_EQ(Config.WordGenerators().Count(), 1);
  EXPECT_EQ(Config.GetUsers()->Count(), 2);
  EXPECT_EQ(Config.GetRoles()->Count(), 2);
  EXPECT_EQ(Config.Databases().Count(), 1);
  // Two users and two roles make four; the list covers both kinds.
  EXPECT_EQ(Config.GetAuthorizations()->Count(), 4);
  TVXLUser* Admin = Config.AdministratorUser();
  EXPECT_EQ(Admin->ID(), 7);
  EXPECT_EQ(Config.GetSystemUser()->UserNumber(), 1);
  EXPECT_EQ(Admin->UserNumber(), 2);
  EXPECT_TRUE(Admin->CheckPassword(DefaultAdministratorPassword));
  EXPECT_TRUE(Config.IsAdministrator(Admin));
  EXPECT_TRUE(Config.IsAdministrator(Config.GetSystemUser()));
  EXPECT_TRUE(Config.DefaultWordGenerator()->System());
  // The Configuration database: read-only, per session, visible to Public.
  TVXLDatabaseContainer* ConfigDb = Config.ConfigurationDatabase();
  EXPECT_TRUE(ConfigDb->System() && ConfigDb->ReadOnly() && ConfigDb->SessionSpecific());
  EXPECT_EQ(ConfigDb->Privileges().Count(), 15);
  EXPECT_NO_THROW(Config.Validate());
  EXPECT_EQ(Config.GetLockOffset(ltWrite), 4097u);
  EXPECT_EQ(Config.GetLockLength(ltTransaction), 1u);
  EXPECT_EQ(Config.GetLockLength(ltShared), 0u);

  TVXLMemoryStream S;
  Config.SaveToStream(S);
  EXPECT_FALSE(Config.GetModified());
  // The stream names the version whose form it has: the current one.
  EXPECT_EQ(Config.Version(), CurrentStreamVersion);
  // The expected stream is written by hand, field by field, so a change in the order or width of a
  // field shows up even if saving and loading still agree with each other.
  TVXLMemoryStream E;
  E.WriteCurrency(CurrentStreamVersion);
  E.WriteInt32(Config.LastID());
  // The configuration holds one word generator, but it is a system object and is not written, so
  // the count is 0.
  for (int I = 0; I < 3; ++I) E.WriteInt32(0);  // text filters, word generators, migrators
  E.WriteInt32(1);                              // users: the Administrator alone
  E.WriteInt32(7);
  E.WriteString("Administrator");
  E.WriteString("Administrator User");
  E.WriteBoolean(false);
  E.WriteBoolean(false);
  E.WriteString(DefaultAdministratorPassword);
  E.WriteBoolean(false);
  E.WriteInt32(2);
  E.WriteInt32(4096);
  E.WriteInt32(1);  // its granted role
  E.WriteInt32(8);
  E.WriteBoolean(false);
  E.WriteBoolean(false);
  E.WriteInt32(5);  // Administrators
  E.WriteString("System");
  // Built-in roles and the Configuration database are left out in the same way, although the
  // counts above are 2 and 1.
  for (int I = 0; I < 4; ++I) E.WriteInt32(0);  // roles, databases, jobs, stores
  EXPECT_EQ(Bytes(S), Bytes(E));
  // The fixed offsets: LastID after the version, the user count at 24, the
  // Administrator's ID at 28 and name at 36.
  TVXLBytes B = Bytes(S);
  // The version takes 8 bytes, LastID 4 and the three empty counts 12, which puts the user count
  // at 24. Its 4 bytes lead to the ID at 28. The name's 13 characters run from 36 up to 49.
  EXPECT_EQ(B[8], 24);
  EXPECT_EQ(B[24], 1);
  EXPECT_EQ(B[28], 7);
  EXPECT_EQ(std::string(B.begin() + 36, B.begin() + 49), "Administrator");

  // A user holding the Public role can select from the Configuration
  // database, and nothing more.
  TVXLUser* Ann = AddNew<TVXLUser>(*Config.GetUsers(), "Ann");
  EXPECT_FALSE(ConfigDb->CanSee(Ann));
  Ann->GrantRole(Config.GetSystemUser(), Config.GetPublicRole());
  // CanSee has already answered for Ann before the role was granted, so the references are cleared
  // before it is asked again.
  ConfigDb->ClearReferences();
  EXPECT_TRUE(ConfigDb->CanSee(Ann));
  EXPECT_FALSE(ConfigDb->HasPrivilege(Ann, ptCreate));
}

TEST(ConfigTest, EveryRecordKindRoundTrips) {
  TVXLConfig Config;
  Config.SetVersion(CurrentStreamVersion);
  auto* Filter = AddNew<TVXLTextFilter>(Config.TextFilters(), "Html");
  Filter->SetFilterType("HTML");
  Filter->SetModuleName("htmlfilter");
  AddNew<TVXLWordGenerator>(Config.WordGenerators(), "Words")->SetModuleName("gen");
  AddNew<TVXLMigrator>(Config.Migrators(), "Mig")->SetModuleName("mig");
  TVXLRole* Role = AddNew<TVXLRole>(*Config.GetRoles(), "Readers");
  // AddNew would add the user at once; here the password and number are set while the item is
  // still outside the collection.
  std::unique_ptr<TVXLUser> U(static_cast<TVXLUser*>(Config.GetUsers()->CreateItem()));
  U->SetName("Ann");
  U->SetPassword("pw");
  U->SetUserNumber(Config.NextUserNumber());
  TVXLUser* Ann = Config.GetUsers()->AddOwned(std::move(U));
  Ann->GrantRole(Config.AdministratorUser(), Role);
  // The user passed here becomes the creator, whose name is read back below as CreatorName.
  std::unique_ptr<TVXLPrivilegedConfigObject> D(Config.Databases().CreatePrivilegedItem(Ann));
  D->SetName("UDFTest");
  static_cast<TVXLDatabaseContainer*>(D.get())->SetPath("/db");
  TVXLPrivilegedConfigObject* Db = Config.Databases().AddOwned(std::move(D));
  Db->GrantDefaultPrivileges();
  std::unique_ptr<TVXLJob> J(static_cast<TVXLJob*>(Config.Jobs().CreateItem()));
  J->SetName("Nightly");
  J->SetRunAsUser(Ann);
  J->SetJobNumber(Config.NextJobNumber());
  J->Body().SetText("DELETE FROM T");
  Config.Jobs().AddOwned(std::move(J));
  std::unique_ptr<TVXLPrivilegedConfigObject> St(Config.Stores().CreatePrivilegedItem(nullptr));
  St->SetName("Backups");
  static_cast<TVXLStore*>(St.get())->SetStoreNumber(Config.NextStoreNumber());
  Config.Stores().AddOwned(std::move(St))->GrantDefaultPrivileges();
  EXPECT_TRUE(Config.GetModified());

  TVXLMemoryStream S;
  Config.SaveToStream(S);
  TVXLConfig Back;
  // Saving leaves the position at the end, so the stream has to be rewound before it is loaded.
  S.SetPosition(0);
  Back.LoadFromStream(S);
  EXPECT_EQ(S.GetPosition(), S.GetSize());
  EXPECT_FALSE(Back.GetModified());
  EXPECT_NO_THROW(Back.Validate());
  TVXLMemoryStream Again;
  Back.SaveToStream(Again);
  // Equal bytes after a second save cover the fields that the single checks below do not look at.
  EXPECT_EQ(Bytes(Again), Bytes(S));
  EXPECT_EQ(Back.TextFilters().GetItem(0)->FilterType(), "HTML");
  EXPECT_EQ(Back.Jobs().GetItem(0)->Body().SQLText(), "DELETE FROM T");
  EXPECT_TRUE(Back.GetUsers()->FindUser("Ann", true)->HasRole(Back.GetRoles()->FindRole("Readers", true)));
  // Item 0 is the built-in Configuration database, so the added one comes at 1.
  EXPECT_EQ(Back.Databases().GetItem(1)->CreatorName(), "Ann");
  // Three users and three roles: the two built-in ones of each kind plus Ann and Readers.
  EXPECT_EQ(Back.GetAuthorizations()->Count(), 6);
}

// A stream of Version with one migrator and one store, written with or
// without their sections, as a writer of that version does.
void WriteVersionedStream(TVXLMemoryStream& S, int64_t Version, bool WithMigrators, bool WithStores) {
  TVXLConfig Source;
  Source.SetVersion(Version);
  // The source holds the migrator and the store in either case; the flags decide only whether
  // their sections are written.
  AddNew<TVXLMigrator>(Source.Migrators(), "Mig")->SetModuleName("m");
  AddNew<TVXLRole>(*Source.GetRoles(), "Readers");
  std::unique_ptr<TVXLPrivilegedConfigObject> St(Source.Stores().CreatePrivilegedItem(nullptr));
  St->SetName("Backups");
  static_cast<TVXLStore*>(St.get())->SetStoreNumber(1);
  Source.Stores().AddOwned(std::move(St));
  // The sections are written one by one, because saving the whole configuration would use the
  // current version. Their order is part of the format: migrators follow the word generators and
  // stores come last.
  S.WriteCurrency(Version);
  S.WriteInt32(Source.LastID());
  Source.TextFilters().SaveToStream(S);
  Source.WordGenerators().SaveToStream(S);
  if (WithMigrators) Source.Migrators().SaveToStream(S);
  Source.GetUsers()->SaveToStream(S);
  Source.GetRoles()->SaveToStream(S);
  Source.Databases().SaveToStream(S);
  Source.Jobs().SaveToStream(S);
  if (WithStores) Source.Stores().SaveToStream(S);
  S.SetPosition(0);
}

TEST(ConfigTest, StreamVersions) {
  const struct {
    int64_t Version;
    bool Migrators, Stores;
  } Cases[] = {{10200, false, false}, {10201, true, false}, {20000, true, true}, {20200, true, true}};
  for (const auto& C : Cases) {
    TVXLMemoryStream S;
    WriteVersionedStream(S, C.Version, C.Migrators, C.Stores);
    TVXLConfig Config;
    Config.LoadFromStream(S);
    EXPECT_EQ(S.GetPosition(), S.GetSize()) << C.Version;
    EXPECT_EQ(Config.Version(), C.Version);
    EXPECT_EQ(Config.Migrators().Count(), C.Migrators ? 1 : 0) << C.Version;
    EXPECT_EQ(Config.Stores().Count(), C.Stores ? 1 : 0) << C.Version;
    // Roles come after the place of the migrators, so a reader that got that section wrong would
    // not find this one intact.
    EXPECT_NE(Config.GetRoles()->FindByName("Readers", false), nullptr) << C.Version;
  }
  TVXLMemoryStream Newer;
  // This is one above the highest version accepted in the table, and it must be refused.
  WriteVersionedStream(Newer, 20201, true, true);
  TVXLConfig Config;
  const int32_t LastID = Config.LastID();
  ExpectVXLError(100, "There is an error in the metadata for the configuration  (Signature, password, character set "
                      "(ANSI/Unicode), or version number mismatch)",
                 [&] { Config.LoadFromStream(Newer); });
  EXPECT_EQ(Config.LastID(), LastID);
  // Only the 8 bytes of the version have been read, so the refusal comes before anything in the
  // configuration is replaced, as the unchanged LastID confirms.
  EXPECT_EQ(Newer.GetPosition(), 8);
}

// Whatever version a configuration was given or read in, the stream it
// writes reads back whole: a new one (version 0, never set) and one read
// from a 1.02 file that then gained a migrator, a store and a database
// created by a user.
TEST(ConfigTest, AStreamItWroteReadsBack) {
  TVXLMemoryStream Old;
  WriteVersionedStream(Old, 10200, false, false);
  for (bool FromOldFile : {false, true}) {
    SCOPED_TRACE(FromOldFile ? "read from 1.02" : "new");
    TVXLConfig Config;
    if (FromOldFile) {
      Old.SetPosition(0);
      Config.LoadFromStream(Old);
      // Loading keeps the version of the file; it is the save below that moves on to the current
      // one.
      EXPECT_EQ(Config.Version(), 10200);
    }
    AddNew<TVXLMigrator>(Config.Migrators(), "Mig2")->SetModuleName("m");
    std::unique_ptr<TVXLPrivilegedConfigObject> St(Config.Stores().CreatePrivilegedItem(nullptr));
    St->SetName("Backups2");
    static_cast<TVXLStore*>(St.get())->SetStoreNumber(Config.NextStoreNumber());
    Config.Stores().AddOwned(std::move(St));
    std::unique_ptr<TVXLPrivilegedConfigObject> D(
        Config.Databases().CreatePrivilegedItem(Config.AdministratorUser()));
    D->SetName("Sales");
    Config.Databases().AddOwned(std::move(D));

    TVXLMemoryStream S;
    // The 10200 form has no sections for migrators or stores, so saving in it would lose the two
    // objects just added.
    Config.SaveToStream(S);
    TVXLConfig Back;
    S.SetPosition(0);
    Back.LoadFromStream(S);
    EXPECT_EQ(S.GetPosition(), S.GetSize());
    EXPECT_EQ(Back.Version(), CurrentStreamVersion);
    EXPECT_EQ(Back.Migrators().Count(), Config.Migrators().Count());
    EXPECT_EQ(Back.Stores().Count(), Config.Stores().Count());
    EXPECT_EQ(static_cast<TVXLPrivilegedConfigObject*>(Back.Databases().FindByName("Sales", true))->CreatorName(),
              "Administrator");
    EXPECT_NO_THROW(Back.Validate());
    TVXLMemoryStream Again;
    Back.SaveToStream(Again);
    EXPECT_EQ(Bytes(Again), Bytes(S));
  }
}

TEST(ConfigTest, MergeLoadKeepsInstancesAndDropsVanishedObjects) {
  TVXLConfig Source;
  Source.SetVersion(CurrentStreamVersion);
  Source.AdministratorUser()->SetPassword("NewPassword");
  for (int I = 0; I < 10; ++I) Source.NextID();  // IDs apart from the target's
  AddNew<TVXLRole>(*Source.GetRoles(), "Arrived");
  TVXLMemoryStream S;
  Source.SaveToStream(S);

  TVXLConfig Target;
  // The pointers are taken before the load to show that existing users are updated in place and
  // that code holding them can go on doing so.
  TVXLUser* Admin = Target.AdministratorUser();
  TVXLUser* System = Target.GetSystemUser();
  AddNew<TVXLRole>(*Target.GetRoles(), "Vanished");
  std::vector<std::string> Dropped;
  Target.OnObjectDropped = [&](TVXLConfigObject* Obj) { Dropped.push_back(Obj->GetObjectTypeName() + " " + Obj->Name()); };
  S.SetPosition(0);
  Target.LoadFromStream(S);
  EXPECT_EQ(Target.AdministratorUser(), Admin);
  EXPECT_EQ(Target.GetUsers()->FindByName("Administrator", true), Admin);
  EXPECT_TRUE(Admin->CheckPassword("NewPassword"));
  // System users are not in the stream, yet the load must neither drop this one nor move it from
  // the first place.
  EXPECT_EQ(Target.GetUsers()->Item(0), System);
  // Only the added role is reported; the built-in objects that the stream leaves out do not count
  // as dropped.
  EXPECT_EQ(Dropped, std::vector<std::string>{"role Vanished"});
  EXPECT_NE(Target.GetRoles()->FindByName("Arrived", false), nullptr);
  // Two built-in roles plus Arrived make three, and with the two users that gives the five
  // authorizations below.
  EXPECT_EQ(Target.GetRoles()->Count(), 3);
  EXPECT_EQ(Target.GetAuthorizations()->Count(), 5);
  // New IDs must continue from the source's last one, ten or more ahead of where a new
  // configuration stands.
  EXPECT_EQ(Target.LastID(), Source.LastID());
  EXPECT_FALSE(Target.GetModified());
}

TEST(ConfigTest, NumbersAndVersionFlag) {
  TVXLConfig Config;
  std::unique_ptr<TVXLUser> U(static_cast<TVXLUser*>(Config.GetUsers()->CreateItem()));
  U->SetName("Third");
  U->SetUserNumber(3);
  Config.GetUsers()->AddOwned(std::move(U));
  // Numbers 1 and 2 belong to the built-in users and 3 to the new one, so 4 is the first free
  // number.
  EXPECT_EQ(Config.NextUserNumber(), 4);
  Config.AdministratorUser()->SetUserNumber(5);
  // Moving the Administrator to 5 leaves 1, 3 and 5 in use. The answer is the lowest gap, 2, and
  // not one more than the highest.
  EXPECT_EQ(Config.NextUserNumber(), 2);
  EXPECT_EQ(Config.NextJobNumber(), 1);
  EXPECT_EQ(Config.NextStoreNumber(), 1);

  Config.SetVersion(20200);
  Config.SetModified(false);
  // Setting the version it already has is no change and must leave the flag alone.
  Config.SetVersion(20200);
  EXPECT_FALSE(Config.GetModified());
  int32_t Before = Config.LastID();
  EXPECT_EQ(Config.NextID(), Before + 1);
  // Handing out an ID changes LastID, which is saved in the stream, so it counts as a
  // modification.
  EXPECT_TRUE(Config.GetModified());
}

}  // namespace
}  // namespace config_test
}  // namespace vxl::test
