/*
 * Exercises the grants held on a configuration object, who may see the object through them, and
 * the users and roles that receive them. Most of the work runs over a fresh TTestRoot with its
 * built-in users and roles. Grants enter the object's Privileges() list through Grant or
 * GrantDefaultPrivileges, and the Grants helper prints that list as text for comparison. CanSee
 * and HasPrivilege answer from a cache, so several tests ask once before a change to make a stale
 * answer show.
 */
#include "model/vxlprivilege.h"

#include <gtest/gtest.h>

#include "model/vxlmodeltest.h"
#include "model/vxluser.h"

namespace vxl::test {
namespace privilege_test {
namespace {

// Privileged objects with the grant sets of a table and of a procedure.
class TTestTable : public TVXLPrivilegedConfigObject {
 public:
  using TVXLPrivilegedConfigObject::TVXLPrivilegedConfigObject;
  void GrantAll(TVXLUser* Grantor, TVXLAuthorization* Grantee) override {
    GrantKinds(Grantor, Grantee, {0, 1, 2, 3, 4, 5, 6});
  }
};
class TTestProcedure : public TVXLPrivilegedConfigObject {
 public:
  using TVXLPrivilegedConfigObject::TVXLPrivilegedConfigObject;
  // Both sets are the one kind Execute (10). GrantBasic is overridden too, which is why Public
  // ends up with 10 on a procedure, while a table with the inherited GrantBasic gives Public
  // 0,1,2,3.
  void GrantAll(TVXLUser* Grantor, TVXLAuthorization* Grantee) override { Grant(Grantor, Grantee, ptExecute); }
  void GrantBasic(TVXLUser* Grantor, TVXLAuthorization* Grantee) override { Grant(Grantor, Grantee, ptExecute); }
};
class TTestTables : public TVXLPrivilegedConfigObjects {
 public:
  explicit TTestTables(TVXLConfigObject* Root) : TVXLPrivilegedConfigObjects(Root) {}
  TVXLConfigObject* NewItem() override { return new TTestTable(Root()); }
  TVXLPrivilegedConfigObject* NewPrivilegedItem(TVXLUser* Creator) override { return new TTestTable(Root(), Creator); }
  std::string GetObjectTypeName() const override { return "table"; }
};

// "grantee:kind,kind;..." of an object's grants, grantee order kept.
std::string Grants(TVXLPrivilegedConfigObject& Obj) {
  std::string Text, Last;
  for (int32_t I = 0; I < Obj.Privileges().Count(); ++I) {
    TVXLPrivilege* P = Obj.Privileges().GetItem(I);
    EXPECT_EQ(P->GrantorName(), "System");
    // Grants are grouped by runs of one grantee: kinds 0 and 1 for U, then 10 for Public, give
    // "U:0,1;Public:10". A grantee whose grants are not adjacent would show up twice, so the text
    // also pins the order of the list.
    if (P->GranteeName() != Last) {
      Text += (Text.empty() ? "" : ";") + P->GranteeName() + ":";
      Last = P->GranteeName();
    } else {
      Text += ",";
    }
    Text += std::to_string(P->PrivilegeType());
  }
  return Text;
}

// Lookup by name ignores case and answers -1 for an unknown name. Turning a code outside the range
// back into a name gives an empty text, so a -1 passed on does not fail.
TEST(PrivilegeTest, NamesOfKinds) {
  EXPECT_EQ(PrivilegeFromName("execute"), 10);
  EXPECT_EQ(PrivilegeFromName("ALL"), 11);
  EXPECT_EQ(PrivilegeFromName("Read"), -1);
  EXPECT_EQ(GetPrivilegeName(12), "");
  EXPECT_EQ(GetPrivilegeName(-1), "");
  EXPECT_EQ(GetPrivilegeName(7), "Maintain");
}

TEST(PrivilegeTest, DefaultGrants) {
  TTestRoot Root;
  TVXLUser* U = Root.AddUser("U");
  TTestTables Tables(&Root);
  Tables.SetParent(&Root);
  // The created item is not in the list yet, so the test owns it; AddOwned, used further down, is
  // what hands an item over.
  std::unique_ptr<TVXLPrivilegedConfigObject> Table(Tables.CreatePrivilegedItem(U));
  Table->SetName("T");
  EXPECT_EQ(Table->CreatorName(), "U");
  Table->GrantDefaultPrivileges();
  EXPECT_EQ(Grants(*Table), "System:0,1,2,3,4,5,6;Administrators:0,1,2,3,4,5,6;U:0,1,2,3,4,5,6;Public:0,1,2,3");

  TTestProcedure Proc(&Root, nullptr);
  Proc.SetName("P");
  EXPECT_EQ(Proc.CreatorName(), "System");
  Proc.GrantDefaultPrivileges();
  // The creator is System: no separate grant to System first.
  EXPECT_EQ(Grants(Proc), "Administrators:10;System:10;Public:10");

  TTestTable SystemTable(&Root, nullptr);
  SystemTable.SetSystem(true);
  SystemTable.GrantDefaultPrivileges();
  // System objects get no grant to Public, and the first grant is seen to carry the system mark as
  // well.
  EXPECT_EQ(Grants(SystemTable), "Administrators:0,1,2,3,4,5,6;System:0,1,2,3,4,5,6");
  EXPECT_TRUE(SystemTable.Privileges().GetItem(0)->System());
}

TEST(PrivilegeTest, GrantRevokeAndErrors) {
  TTestRoot Root;
  TVXLUser* U = Root.AddUser("U");
  TTestTable Table(&Root, nullptr);
  Table.SetName("T");
  Table.Grant(Root.System, U, ptSelect);
  ExpectVXLError(400, "The privilege Select already exists", [&] { Table.Grant(Root.System, U, ptSelect); });
  EXPECT_EQ(Table.Privileges().Count(), 1);
  // The last argument decides whether a missing grant is an error (true) or passes silently
  // (false).
  ExpectVXLError(401, "The privilege Insert does not exist", [&] { Table.Revoke(U, ptInsert, true); });
  EXPECT_NO_THROW(Table.Revoke(U, ptInsert, false));

  // Asked before the revoke on purpose: the answer is cached, and Revoke has to drop it for the
  // next question to come out false. Grant has to do the same below, where the cached answer is
  // already false.
  EXPECT_TRUE(Table.HasPrivilege(U, ptSelect));
  // A revoked right stops at once, without waiting for a reload.
  Table.Revoke(U, ptSelect, true);
  EXPECT_FALSE(Table.HasPrivilege(U, ptSelect));
  Table.Grant(Root.System, U, ptDelete);
  EXPECT_TRUE(Table.HasPrivilege(U, ptDelete));
  Table.Grant(Root.System, U, ptUpdate);
  Table.RevokeAll(U);
  EXPECT_EQ(Table.Privileges().Count(), 0);
  EXPECT_FALSE(Table.HasPrivilege(U, ptDelete));
}

TEST(PrivilegeTest, EffectivePrivilegesThroughRoles) {
  TTestRoot Root;
  TVXLUser* U = Root.AddUser("U");
  TVXLUser* Other = Root.AddUser("Other");
  TVXLRole* Readers = Root.AddRole("Readers");
  TVXLRole* Inner = Root.AddRole("Inner");
  U->GrantRole(Root.System, Readers);
  TTestTables Views(&Root);
  Views.SetParent(&Root);
  std::unique_ptr<TVXLPrivilegedConfigObject> ViewItem(Views.CreatePrivilegedItem(nullptr));
  ViewItem->SetName("V");
  TVXLPrivilegedConfigObject* View = Views.AddOwned(std::move(ViewItem));
  View->Grant(Root.System, Readers, ptSelect);
  View->Grant(Root.System, Inner, ptInsert);  // held by nobody directly

  // U has no grant of its own on V; Select reaches it through Readers. Insert belongs to Inner, a
  // role U was not given, so it must not count.
  EXPECT_TRUE(View->CanSee(U));
  EXPECT_FALSE(View->HasPrivilege(U, ptInsert));
  EXPECT_FALSE(View->CanSee(Other));
  EXPECT_FALSE(View->CanSee(nullptr));
  EXPECT_TRUE(U->HasRole(Readers));
  EXPECT_FALSE(U->HasRole(Inner));

  // An invisible object is reported exactly as a missing one.
  EXPECT_EQ(Views.FindByNameForUser("v", Other, false), View);
  ExpectVXLError(401, "The table V does not exist", [&] { Views.FindByNameForUser("V", Other, true); });
  ExpectVXLError(401, "The table " + std::to_string(View->ID()) + " does not exist",
                 [&] { Views.FindByIDForUser(View->ID(), Other, true); });
  EXPECT_EQ(Views.FindByNameForUser("V", U, true), View);

  // A grantee that no longer exists plays no part, and no reference to it
  // is left behind.
  View->Grant(Root.System, Other, ptDelete);
  Root.Users.Remove(Other);
  delete Other;
  // Index 2 is the third grant made, after those to Readers and Inner. It stays in the list when
  // its grantee is gone and answers null instead of a dangling pointer.
  EXPECT_EQ(View->Privileges().GetItem(2)->GetGrantee(), nullptr);
  View->ClearPrivilegeCache();
  EXPECT_TRUE(View->CanSee(U));
  U->RevokeRole(Readers);
  EXPECT_TRUE(View->CanSee(U));  // cached until the object's references are cleared
  View->ClearReferences();
  EXPECT_FALSE(View->CanSee(U));
}

TEST(PrivilegeTest, ListValidationAndModifiedFlag) {
  TTestRoot Root;
  TVXLUser* U = Root.AddUser("U");
  TTestTables Tables(&Root);
  Tables.SetParent(&Root);
  std::unique_ptr<TVXLPrivilegedConfigObject> Item(Tables.CreatePrivilegedItem(nullptr));
  Item->SetName("T");
  TVXLPrivilegedConfigObject* Table = Tables.AddOwned(std::move(Item));
  // Reset after the setup, so that Grant alone can account for the flag being set.
  Root.Modified = false;
  Table->Grant(Root.System, U, ptSelect);
  EXPECT_TRUE(Root.Modified);

  // The same grantee holding Select twice is refused by validation.
  Table->Privileges().SetCount(2);
  // SetCount adds a blank second entry without going through Grant, which would have refused the
  // duplicate at once; this way Validate is the one to find it.
  TVXLPrivilege* Second = Table->Privileges().GetItem(1);
  Second->SetPrivilegeType(ptSelect);
  Second->SetGrantee(U);
  ExpectVXLError(400, "The privilege Select already exists", [&] { Table->Validate(); });
}

TEST(PrivilegeTest, RecordsByStreamVersion) {
  TTestRoot Root;
  TVXLUser* U = Root.AddUser("U");
  // The root's version is set before the lists are built, and records written and read under
  // either value must give back the same creator and grants.
  for (int64_t Version : {int64_t(10600), int64_t(20000)}) {
    Root.Version = Version;
    TTestTables Tables(&Root);
    Tables.SetParent(&Root);
    std::unique_ptr<TVXLPrivilegedConfigObject> Item(Tables.CreatePrivilegedItem(U));
    Item->SetName("T");
    TVXLPrivilegedConfigObject* Table = Tables.AddOwned(std::move(Item));
    Table->GrantDefaultPrivileges();
    TVXLMemoryStream S;
    Tables.SaveToStream(S);
    TTestTables Back(&Root);
    Back.SetParent(&Root);
    S.SetPosition(0);
    Back.LoadFromStream(S);
    EXPECT_EQ(S.GetPosition(), S.GetSize());
    ASSERT_EQ(Back.Count(), 1);
    TVXLPrivilegedConfigObject* Read = Back.GetItem(0);
    EXPECT_EQ(Read->CreatorName(), "U") << Version;
    EXPECT_EQ(Read->GetCreator(), U);
    EXPECT_TRUE(Read->IsEqual(*Table));
    EXPECT_EQ(Grants(*Read), Grants(*Table));
    // A creator dropped: the System user takes its place.
    Read->CreatorDropped(U);
    EXPECT_EQ(Read->CreatorName(), "System");
    EXPECT_EQ(Read->GetCreator(), Root.System);
  }
}

// ---- Users and roles ----

TEST(UserTest, PasswordsAndRoles) {
  TTestRoot Root;
  ExpectVXLError(100, "There is an error in the metadata for the user Administrator (The user password cannot be blank)",
                 [&] { Root.Administrator->SetPassword(""); });
  Root.Administrator->SetPassword("Secret");
  EXPECT_TRUE(Root.Administrator->CheckPassword("Secret  "));
  EXPECT_FALSE(Root.Administrator->CheckPassword("secret"));
  // System cannot sign in with a password, not even with the one it stores.
  EXPECT_FALSE(Root.System->CheckPassword(Root.System->Password()));
  Root.Administrator->SetDisabled(true);
  EXPECT_FALSE(Root.Administrator->CheckPassword("Secret"));

  // Users and roles share one set of names, compared without case, and the error names the
  // existing object: adding a role ADMINISTRATOR reports the user Administrator.
  ExpectVXLError(400, "The user Administrator already exists", [&] { Root.AddRole("ADMINISTRATOR"); });
  ExpectVXLError(400, "The role Public already exists", [&] { Root.AddUser("public"); });
  ExpectVXLError(400, "The granted role Administrators already exists",
                 [&] { Root.Administrator->GrantRole(Root.System, Root.Administrators); });
  EXPECT_EQ(Root.Administrator->Roles().GetItem(0)->GetRoleGrantor(), Root.System);
  Root.Administrator->RevokeRole(Root.Administrators);
  EXPECT_FALSE(Root.Administrator->HasRole(Root.Administrators));
  Root.Administrator->RevokeRole(Root.Administrators);
  // Two users and two roles: the refused additions above left nothing behind.
  EXPECT_EQ(Root.Authorizations.Count(), 4);
  EXPECT_EQ(Root.Authorizations.Item(2)->Name(), "Administrators");
}

TEST(UserTest, UserNumbersAndLockRegions) {
  TTestRoot Root;
  EXPECT_EQ(Root.System->UserNumber(), 1);
  EXPECT_EQ(Root.Administrator->UserNumber(), 2);
  EXPECT_EQ(Root.System->GetLockOffset(ltShared), 12290u);
  EXPECT_EQ(Root.Administrator->GetLockOffset(ltExclusive), 16386u);
  EXPECT_EQ(Root.Administrator->GetLockLength(ltExclusive), 4096u);
  EXPECT_EQ(Root.Administrator->GetLockLength(ltWrite), 0u);
  TVXLUser* Four = Root.AddUser("Four");
  Four->SetUserNumber(4);
  // Numbers 1, 2 and 4 are taken, so the gap at 3 is filled before 5 is handed out.
  EXPECT_EQ(Root.Users.NextUserNumber(), 3);
  // A streamed number outside 1..4096 would lock another object's region.
  for (int32_t Bad : {0, 4097, -1}) {
    TVXLMemoryStream S;
    // Setter, save and load let a bad number pass; Validate is what refuses it. The lock length is
    // 0 as well, so such a user has no region to lock.
    Four->SetUserNumber(Bad);
    Four->SaveToStream(S);
    S.SetPosition(0);
    TVXLUser Read(&Root);
    Read.LoadFromStream(S);
    ExpectVXLError(100, "There is an error in the metadata for the user Four (User number must be between 1 and 4096)",
                   [&] { Read.Validate(); });
    EXPECT_EQ(Read.GetLockLength(ltShared), 0u);
  }
}

TEST(UserTest, NextUserNumberStopsAt4096) {
  TTestItems Items(nullptr);
  Items.SetCount(4096);
  for (int32_t I = 0; I < 4096; ++I) Items.GetItem(I)->Extra = I + 1;
  auto Number = [](const TVXLConfigObject* O) { return static_cast<const TTestItem*>(O)->Extra; };
  ExpectVXLError(405, "The maximum number of test items has been reached (2147483647)",
                 [&] { NextFreeObjectNumber(Items, Number); });
  // Item 100 held number 101. With 0, outside the range, it holds none, and 101 is free again.
  Items.GetItem(100)->Extra = 0;
  EXPECT_EQ(NextFreeObjectNumber(Items, Number), 101);
}

TEST(UserTest, RecordRoundTripKeepsReservedField) {
  TTestRoot Root;
  TVXLMemoryStream S;
  Root.Administrator->SaveToStream(S);
  S.SetPosition(0);
  TVXLUser Read(&Root);
  Read.SetParent(&Root.Users);
  Read.LoadFromStream(S);
  EXPECT_EQ(Read.Name(), "Administrator");
  EXPECT_EQ(Read.Password(), "pw");
  EXPECT_EQ(Read.UserNumber(), 2);
  EXPECT_EQ(Read.Reserved4096(), 4096);
  ASSERT_EQ(Read.Roles().Count(), 1);
  EXPECT_EQ(Read.Roles().GetItem(0)->GetName(), "Administrators");
  EXPECT_EQ(Read.Roles().GetItem(0)->RoleGrantorName(), "System");
  EXPECT_EQ(S.GetPosition(), S.GetSize());

  // Assign copies everything but the user's lock number.
  TVXLUser Copy(&Root);
  Copy.Assign(*Root.Administrator);
  // Number 0 is one that Validate refuses, so a copy needs a number of its own before it is valid.
  EXPECT_EQ(Copy.UserNumber(), 0);
  EXPECT_TRUE(Copy.HasRole(Root.Administrators));
}

TEST(UserTest, GrantedRoleOfADroppedRole) {
  TTestRoot Root;
  TVXLRole* R = Root.AddRole("Gone");
  TVXLUser* U = Root.AddUser("U");
  U->GrantRole(Root.System, R);
  // Kept aside before the role is deleted, since the error quotes the ID. GetRole raises an error
  // here, whereas GetGrantee of a privilege answers null for a deleted grantee.
  int32_t ID = R->ID();
  Root.Roles.Remove(R);
  delete R;
  ExpectVXLError(401, "The role " + std::to_string(ID) + " does not exist",
                 [&] { U->Roles().GetItem(0)->GetRole(); });
}

}  // namespace
}  // namespace privilege_test
}  // namespace vxl::test
