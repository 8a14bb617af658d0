// Users and roles.
//
// Users log in; roles group privileges; a user holds any number of roles,
// each granted by some user. Users and roles share one name space: a user may
// not be named like a role, nor a role like a user. The configuration owns
// both lists and the built-in System and Administrator users and the
// Administrators and Public roles.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "model/vxlprivilege.h"
#include "model/vxlsystabledefiner.h"

namespace vxl {

class TVXLRole;
class TVXLUserRoles;

// A role granted to a user. Its record is the object record without name,
// then the role's ID and the grantor's name. Its name is the role's name.
class TVXLUserRole : public TVXLConfigObject {
 public:
  explicit TVXLUserRole(TVXLConfigObject* Root) : TVXLConfigObject(Root, false) {}

  int32_t RoleID() const { return RoleID_; }
  const std::string& RoleGrantorName() const { return RoleGrantorName_; }
  // The configuration's role with RoleID; 401 when it is gone. Looked up
  // on each call, never kept: a reload may drop the role.
  TVXLRole* GetRole() const;
  // The user named RoleGrantorName, else the System user.
  TVXLUser* GetRoleGrantor() const;
  void SetRole(TVXLRole* Value);
  void SetRoleGrantor(TVXLUser* Value);

  // The role's name (401 when the role is gone).
  std::string GetName() const override;
  bool NameIs(std::string_view Value) const override { return SameText(GetName(), Value); }
  std::string GetObjectTypeName() const override { return "granted role"; }
  void Assign(const TVXLConfigObject& Source) override;
  void SaveToStream(TVXLMemoryStream& Stream) override;
  void LoadFromStream(TVXLMemoryStream& Stream) override;

 private:
  int32_t RoleID_ = 0;
  std::string RoleGrantorName_;
};

// The roles of one user (its Parent). One grant per role.
class TVXLUserRoles : public TVXLConfigObjects {
 public:
  explicit TVXLUserRoles(TVXLConfigObject* Root) : TVXLConfigObjects(Root, true) {}
  TVXLUserRole* GetItem(int32_t Index) const { return static_cast<TVXLUserRole*>(Item(Index)); }
  TVXLConfigObject* NewItem() override { return new TVXLUserRole(Root()); }
  std::string GetObjectTypeName() const override { return "granted role"; }
  // The same role ID.
  bool IsDuplicate(const TVXLConfigObject* A, const TVXLConfigObject* B) const override;
  std::string GetInformationTableName() const override { return InformationTableOf<TVXLUserRoles>(); }
};

// A user. Record: the object record, Password, Disabled, UserNumber, the
// reserved field (4096), then the granted roles as a collection.
class TVXLUser : public TVXLAuthorization {
 public:
  explicit TVXLUser(TVXLConfigObject* Root);
  ~TVXLUser() override;

  const std::string& Password() const { return Password_; }
  bool Disabled() const { return Disabled_; }
  void SetDisabled(bool Value) { SetField(Disabled_, Value); }
  // Number of the user's lock region, 1..4096.
  int32_t UserNumber() const { return UserNumber_; }
  int32_t Reserved4096() const { return Reserved4096_; }
  TVXLUserRoles& Roles() const { return *Roles_; }

  // 100 "The user password cannot be blank" for an empty password.
  void SetPassword(const std::string& Value);
  void SetUserNumber(int32_t Value) { SetField(UserNumber_, Value); }
  // False for the System user and a disabled user; otherwise the passwords
  // compared with case, trailing blanks ignored.
  virtual bool CheckPassword(const std::string& Value);
  // The user holds a role of Role's name (directly; roles do not nest).
  bool HasRole(const TVXLRole* Role) const;
  // 400 "granted role" when the user already holds it.
  void GrantRole(TVXLUser* Grantor, TVXLRole* Role);
  // Nothing when the user does not hold the role.
  void RevokeRole(const TVXLRole* Role);

  std::string GetObjectTypeName() const override { return "user"; }
  void SetSystem(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetSessionTemporary(bool Value) override;
  // Copies Password, Disabled, the reserved field and the roles; not the
  // user number, which belongs to the object.
  void Assign(const TVXLConfigObject& Source) override;
  void SaveToStream(TVXLMemoryStream& Stream) override;
  void LoadFromStream(TVXLMemoryStream& Stream) override;
  // The base checks; a number read from a stream must lie in 1..4096 (a
  // number outside would lock another object's region).
  void Validate() override;
  // 201 naming the job that runs as this user.
  void CheckNotReferenced() override;
  // Shared and exclusive: 12290 + (UserNumber - 1) * 4096, length 4096.
  uint32_t GetLockOffset(TVXLLockType LockType) const override;
  uint32_t GetLockLength(TVXLLockType LockType) const override;

 private:
  std::string Password_;
  bool Disabled_ = false;
  int32_t UserNumber_ = 0;
  int32_t Reserved4096_ = 4096;
  std::unique_ptr<TVXLUserRoles> Roles_;
};

// A role: the plain object record.
class TVXLRole : public TVXLAuthorization {
 public:
  explicit TVXLRole(TVXLConfigObject* Root) : TVXLAuthorization(Root) {}
  std::string GetObjectTypeName() const override { return "role"; }
};

// The users of the configuration (at most 4096: one lock region each).
class TVXLUsers : public TVXLConfigObjects {
 public:
  explicit TVXLUsers(TVXLConfigObject* Root) : TVXLConfigObjects(Root, true) {}
  TVXLUser* GetItem(int32_t Index) const { return static_cast<TVXLUser*>(Item(Index)); }
  TVXLUser* FindUser(const std::string& Name, bool RaiseIfMissing) {
    return static_cast<TVXLUser*>(FindByName(Name, RaiseIfMissing));
  }
  TVXLConfigObject* NewItem() override { return new TVXLUser(Root()); }
  std::string GetObjectTypeName() const override { return "user"; }
  int32_t GetMaxCount() const override { return static_cast<int32_t>(MaxLockObjectNumber); }
  // Also refuses a name taken by a role.
  void CheckDuplicate(TVXLConfigObject* Item) override;
  // Rebuilds the configuration's authorizations.
  void ItemsChanged() override;
  // The smallest positive number no user carries; 405 when all 4096 are
  // taken.
  int32_t NextUserNumber();
  std::string GetInformationTableName() const override { return InformationTableOf<TVXLUsers>(); }

 private:
  bool Checking_ = false;
};

class TVXLRoles : public TVXLConfigObjects {
 public:
  explicit TVXLRoles(TVXLConfigObject* Root) : TVXLConfigObjects(Root, true) {}
  TVXLRole* GetItem(int32_t Index) const { return static_cast<TVXLRole*>(Item(Index)); }
  TVXLRole* FindRole(const std::string& Name, bool RaiseIfMissing) {
    return static_cast<TVXLRole*>(FindByName(Name, RaiseIfMissing));
  }
  TVXLConfigObject* NewItem() override { return new TVXLRole(Root()); }
  std::string GetObjectTypeName() const override { return "role"; }
  // Also refuses a name taken by a user.
  void CheckDuplicate(TVXLConfigObject* Item) override;
  void ItemsChanged() override;
  std::string GetInformationTableName() const override { return InformationTableOf<TVXLRoles>(); }

 private:
  bool Checking_ = false;
};

// The smallest positive number that Number(item) gives for no item of
// Items, searched from 1; 405 through Items when all of 1..4096 are taken.
int32_t NextFreeObjectNumber(TVXLConfigObjects& Items, int32_t (*Number)(const TVXLConfigObject*));

}  // namespace vxl
