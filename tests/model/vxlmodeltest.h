// Small fixtures shared by the configuration model tests: a named item and
// its collection, and a root that answers what the objects ask of their
// configuration (IDs, the modified flag, dropped objects, the built-in
// authorizations).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/vxlerror.h"
#include "foundation/vxlmemstream.h"
#include "model/vxlconfigobject.h"
#include "model/vxlconfigroot.h"
#include "model/vxluser.h"

namespace vxl::test {

// Runs Body and expects an EVXLException with Code whose message (without
// the "Vexalon Error #" prefix) is Message; an empty Message is not checked.
inline void ExpectVXLError(int32_t Code, const std::string& Message, const std::function<void()>& Body) {
  try {
    Body();
    // Reached only when Body returned without throwing. The failure is recorded but does not stop
    // the calling test. An exception that is no EVXLException passes the catch below and leaves
    // the helper.
    ADD_FAILURE() << "expected error " << Code;
  } catch (const EVXLException& E) {
    EXPECT_EQ(E.ErrorCode(), Code) << E.what();
    if (!Message.empty()) {
      EXPECT_EQ(E.ErrorMessage(), Message);
    }
  }
}

// Adds one field of its own to the base object, so a test can see that a subclass's data survives
// saving and loading.
class TTestItem : public TVXLConfigObject {
 public:
  explicit TTestItem(TVXLConfigObject* Root) : TVXLConfigObject(Root) {}
  std::string GetObjectTypeName() const override { return "test item"; }
  int32_t Extra = 0;
  void SaveToStream(TVXLMemoryStream& S) override {
    // The base part goes first and Extra behind it. LoadFromStream has to read in the same order,
    // or Extra would be taken from the base object's bytes.
    TVXLConfigObject::SaveToStream(S);
    S.WriteInt32(Extra);
  }
  void LoadFromStream(TVXLMemoryStream& S) override {
    TVXLConfigObject::LoadFromStream(S);
    Extra = S.ReadInt32();
  }
};

class TTestItems : public TVXLConfigObjects {
 public:
  // The default MaxCount is the largest int32_t, which in practice means no limit; a test passes a
  // small number to reach the limit.
  explicit TTestItems(TVXLConfigObject* Root, bool Owns = true, int32_t MaxCount = 2147483647)
      : TVXLConfigObjects(Root, Owns), MaxCount_(MaxCount) {}
  TVXLConfigObject* NewItem() override { return new TTestItem(Root()); }
  std::string GetObjectTypeName() const override { return "test item"; }
  int32_t GetMaxCount() const override { return MaxCount_; }
  // The cast is unchecked. It holds as long as the collection contains only what NewItem makes, so
  // an item of another class must not be added.
  TTestItem* GetItem(int32_t I) const { return static_cast<TTestItem*>(Item(I)); }
  // Creates, names and adds an item.
  TTestItem* AddNamed(const std::string& Name, bool System = false) {
    // The unique_ptr owns the item until AddOwned takes it over, so an exception from a setter
    // leaks nothing.
    std::unique_ptr<TTestItem> Item(static_cast<TTestItem*>(CreateItem()));
    Item->SetName(Name);
    if (System) Item->SetSystem(true);
    return AddOwned(std::move(Item));
  }

 private:
  int32_t MaxCount_;
};

// A root with users, roles and the built-in authorizations, as the
// configuration holds them: System (user 1), Administrators, Public and
// Administrator (user 2, holding Administrators).
class TTestRoot : public TVXLConfigObject, public TVXLConfigRoot {
 public:
  // System is created first because the grant at the end needs it as the grantor, and
  // Administrators has to exist before it can be granted. Modified is cleared last, so a test
  // starts with a clean flag whatever these steps reported.
  TTestRoot() : TVXLConfigObject(nullptr, false), Users(this), Roles(this), Authorizations(this) {
    Users.SetParent(this);
    Roles.SetParent(this);
    Authorizations.SetParent(this);
    System = AddUser("System", true);
    Administrators = AddRole("Administrators", true);
    Public = AddRole("Public", true);
    Administrator = AddUser("Administrator");
    Administrator->GrantRole(System, Administrators);
    Modified = false;
  }

  TVXLUser* AddUser(const std::string& Name, bool IsSystem = false) {
    std::unique_ptr<TVXLUser> U(static_cast<TVXLUser*>(Users.CreateItem()));
    U->SetName(Name);
    U->SetSystem(IsSystem);
    U->SetPassword("pw");
    // Taken while U is still outside the collection, so the order of the AddUser calls decides the
    // numbers.
    U->SetUserNumber(Users.NextUserNumber());
    return Users.AddOwned(std::move(U));
  }
  TVXLRole* AddRole(const std::string& Name, bool IsSystem = false) {
    std::unique_ptr<TVXLRole> R(static_cast<TVXLRole*>(Roles.CreateItem()));
    R->SetName(Name);
    R->SetSystem(IsSystem);
    return Roles.AddOwned(std::move(R));
  }

  bool GetModified() const override { return Modified; }
  void SetModified(bool Value) override { Modified = Value; }
  // Increments before returning: with LastID starting at 2, the first call gives 3. IDs are not
  // reused.
  int32_t NextID() override { return ++LastID; }
  // Keeps the name rather than the pointer, so the record stays readable after the object is
  // destroyed.
  void DoObjectDropped(TVXLConfigObject* Obj) override { Dropped.push_back(Obj->GetName()); }
  int64_t GetStreamVersion() const override { return Version; }

  TVXLUser* GetSystemUser() const override { return System; }
  TVXLRole* GetAdministratorsRole() const override { return Administrators; }
  TVXLRole* GetPublicRole() const override { return Public; }
  // The interface hands out a changeable collection from a const method, hence the cast here and
  // in the two getters below.
  TVXLUsers* GetUsers() const override { return const_cast<TVXLUsers*>(&Users); }
  TVXLRoles* GetRoles() const override { return const_cast<TVXLRoles*>(&Roles); }
  TVXLAuthorizations* GetAuthorizations() const override { return const_cast<TVXLAuthorizations*>(&Authorizations); }
  TVXLConfigObjects* GetJobs() const override { return Jobs; }
  void RebuildAuthorizations() override {
    // Starts from an empty list, so a user or role dropped since the last rebuild does not linger.
    // Users come before roles.
    Authorizations.Clear();
    for (int32_t I = 0; I < Users.Count(); ++I) Authorizations.Add(Users.Item(I));
    for (int32_t I = 0; I < Roles.Count(); ++I) Authorizations.Add(Roles.Item(I));
  }

  // These plain members stand ahead of the collections, so they are initialised before them and
  // destroyed after them; a call back into the root from a collection finds them alive.
  bool Modified = false;
  int32_t LastID = 2;
  int64_t Version = CurrentStreamVersion;
  std::vector<std::string> Dropped;
  // Stays null, and GetJobs returns null, until a test assigns a collection.
  TVXLConfigObjects* Jobs = nullptr;
  TVXLUsers Users;
  TVXLRoles Roles;
  TVXLAuthorizations Authorizations;
  TVXLUser* System = nullptr;
  TVXLRole* Administrators = nullptr;
  TVXLRole* Public = nullptr;
  TVXLUser* Administrator = nullptr;
};

}  // namespace vxl::test
