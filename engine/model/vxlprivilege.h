// Privileges and the objects they are granted on.
//
// Users and roles (authorizations) receive privileges on databases and stores
// of the configuration and on schemas, tables, views and routines of a
// catalog. Each such privileged object records its creator and its grants;
// a user's effective privileges on it are the grants to the user and to the
// roles the user holds (roles do not nest). An object on which a user holds
// neither Select nor Execute does not exist for that user.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/vxlstring.h"
#include "model/vxlconfigobject.h"
#include "model/vxlsystabledefiner.h"

namespace vxl {

class TVXLUser;

using TVXLPrivilegeType = int32_t;

inline constexpr TVXLPrivilegeType ptSelect = 0;
inline constexpr TVXLPrivilegeType ptInsert = 1;
inline constexpr TVXLPrivilegeType ptUpdate = 2;
inline constexpr TVXLPrivilegeType ptDelete = 3;
inline constexpr TVXLPrivilegeType ptCreate = 4;
inline constexpr TVXLPrivilegeType ptAlter = 5;
inline constexpr TVXLPrivilegeType ptDrop = 6;
inline constexpr TVXLPrivilegeType ptMaintain = 7;
inline constexpr TVXLPrivilegeType ptBackup = 8;
inline constexpr TVXLPrivilegeType ptRestore = 9;
inline constexpr TVXLPrivilegeType ptExecute = 10;
inline constexpr TVXLPrivilegeType ptAll = 11;  // a name only; never granted

// The word of kinds 0..11; empty for any other value.
std::string GetPrivilegeName(TVXLPrivilegeType Kind);
// The first kind whose word equals Name ignoring case; -1 when none does.
TVXLPrivilegeType PrivilegeFromName(const std::string& Name);

// A user or a role.
class TVXLAuthorization : public TVXLConfigObject {
 public:
  using TVXLConfigObject::TVXLConfigObject;
  std::string GetObjectTypeName() const override { return "authorization"; }
};

// Every user followed by every role; does not own them. Grantees are looked
// up here by name.
class TVXLAuthorizations : public TVXLConfigObjects {
 public:
  explicit TVXLAuthorizations(TVXLConfigObject* Root) : TVXLConfigObjects(Root, false) {}
  std::string GetObjectTypeName() const override { return "authorization"; }
  TVXLAuthorization* GetItem(int32_t Index) const { return static_cast<TVXLAuthorization*>(Item(Index)); }
  std::string GetInformationTableName() const override { return InformationTableOf<TVXLAuthorizations>(); }
};

// One grant: a kind, the grantee (user or role) and the user who granted it.
// Its record is the object record without name (ID, Hidden, ReadOnly), then
// the kind, the grantee's name and the grantor's name.
//
// A privilege reports changes, draws its ID and reads its stream version
// through its list, so the grants on a catalog object mark that catalog
// modified, not the configuration.
class TVXLPrivilege : public TVXLConfigObject {
 public:
  explicit TVXLPrivilege(TVXLConfigObject* Root) : TVXLConfigObject(Root, false) {}

  TVXLPrivilegeType PrivilegeType() const { return PrivilegeType_; }
  const std::string& GranteeName() const { return GranteeName_; }
  const std::string& GrantorName() const { return GrantorName_; }
  void SetPrivilegeType(TVXLPrivilegeType Value) { SetField(PrivilegeType_, Value); }
  // Store the name when it differs ignoring case.
  void SetGrantee(TVXLAuthorization* Value);
  void SetGrantor(TVXLUser* Value);
  // The authorization named GranteeName; nil when it no longer exists.
  // Looked up on each call, never kept: a reload may drop the object.
  TVXLAuthorization* GetGrantee() const;
  // The user named GrantorName, else the System user.
  TVXLUser* GetGrantor() const;

  // The privilege word of the kind.
  std::string GetName() const override;
  bool NameIs(std::string_view Value) const override { return SameText(GetName(), Value); }
  std::string GetObjectTypeName() const override { return "privilege"; }
  bool GetModified() const override;
  void SetModified(bool Value) override;
  int32_t NextID() override;
  int64_t GetStreamVersion() const override;
  void Assign(const TVXLConfigObject& Source) override;
  // Same kind, grantee and grantor names equal ignoring case (not the ID).
  bool IsEqual(const TVXLConfigObject& Other) const override;
  void SaveToStream(TVXLMemoryStream& Stream) override;
  void LoadFromStream(TVXLMemoryStream& Stream) override;

 private:
  TVXLPrivilegeType PrivilegeType_ = 0;
  std::string GranteeName_;
  std::string GrantorName_;
};

// The grants on one object (its Parent). One grant per kind and grantee.
// Changes mark the owner modified exactly as a change of the owner would.
class TVXLPrivileges : public TVXLConfigObjects {
 public:
  explicit TVXLPrivileges(TVXLConfigObject* Root) : TVXLConfigObjects(Root, true) {}

  TVXLPrivilege* GetItem(int32_t Index) const { return static_cast<TVXLPrivilege*>(Item(Index)); }
  TVXLConfigObject* NewItem() override { return new TVXLPrivilege(Root()); }
  std::string GetObjectTypeName() const override { return "privilege"; }
  // Same kind and grantee names equal ignoring case.
  bool IsDuplicate(const TVXLConfigObject* A, const TVXLConfigObject* B) const override;
  bool GetModified() const override;
  void SetModified(bool Value) override;
  int32_t NextID() override;
  int64_t GetStreamVersion() const override;
};

// An object with a creator and grants: databases and stores of the
// configuration, schemas, tables, views and routines of a catalog.
//
// Record: the object record; then, in streams older than 2.00, the
// creator's ID, else the creator's name; then the grants as a collection.
class TVXLPrivilegedConfigObject : public TVXLConfigObject {
 public:
  // Creator nil: the creator is the configuration's System user (by name).
  // Privileges nil: a plain TVXLPrivileges list. The list's Parent is the
  // object.
  explicit TVXLPrivilegedConfigObject(TVXLConfigObject* Root, TVXLUser* Creator = nullptr,
                                      std::unique_ptr<TVXLPrivileges> Privileges = nullptr, bool HasName = true);
  ~TVXLPrivilegedConfigObject() override;

  TVXLPrivileges& Privileges() const { return *Privileges_; }
  const std::string& CreatorName() const { return CreatorName_; }
  int32_t CreatorID() const { return CreatorID_; }

  // The user named CreatorName, else the user with CreatorID (whose name is
  // then kept); 401 when that user is gone. Looked up on each call: users
  // dropped by a reload of the configuration leave no stale reference.
  TVXLUser* GetCreator();
  // When the dropped user is the creator, the System user becomes it.
  void CreatorDropped(TVXLUser* User);

  // Adds a grant; 400 (nothing changes) when Grantee already holds Kind.
  void Grant(TVXLUser* Grantor, TVXLAuthorization* Grantee, TVXLPrivilegeType Kind);
  // Every kind of the object's kind, and the kinds Public gets on a new one.
  virtual void GrantAll(TVXLUser* Grantor, TVXLAuthorization* Grantee);
  virtual void GrantBasic(TVXLUser* Grantor, TVXLAuthorization* Grantee);
  // All kinds to System (unless it is the creator), to Administrators and to
  // the creator, then (unless the object is System) the basic kinds to
  // Public; every grantor is System.
  void GrantDefaultPrivileges();
  void GrantCreatorPrivileges();
  // Removes the grant of Kind to Grantee; 401 when there is none and
  // RaiseIfMissing.
  void Revoke(TVXLAuthorization* Grantee, TVXLPrivilegeType Kind, bool RaiseIfMissing);
  // Revokes kinds 0 to 10 without raising.
  void RevokeAll(TVXLAuthorization* Grantee);

  // The effective privileges of User, cached (as bits) for one user at a
  // time. Grant, Revoke and RevokeAll clear the cache, so a change takes
  // effect at once; otherwise it is cleared by ClearReferences.
  void UpdatePrivilegeCache(TVXLUser* User);
  void ClearPrivilegeCache() { PrivilegeCacheValid_ = false; }
  bool HasPrivilege(TVXLUser* User, TVXLPrivilegeType Kind);
  // Select or Execute.
  bool CanSee(TVXLUser* User);

  std::string GetObjectTypeName() const override { return "privileged object"; }
  void SetSystem(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetSessionTemporary(bool Value) override;
  void ClearReferences() override;
  void Assign(const TVXLConfigObject& Source) override;
  bool IsEqual(const TVXLConfigObject& Other) const override;
  void SaveToStream(TVXLMemoryStream& Stream) override;
  void LoadFromStream(TVXLMemoryStream& Stream) override;
  void Validate() override;

 protected:
  // Grants each kind in Kinds.
  void GrantKinds(TVXLUser* Grantor, TVXLAuthorization* Grantee, std::initializer_list<TVXLPrivilegeType> Kinds);

 private:
  int32_t CreatorID_ = 0;
  std::string CreatorName_;
  std::unique_ptr<TVXLPrivileges> Privileges_;
  int32_t PrivilegeCacheUserID_ = 0;
  bool PrivilegeCacheValid_ = false;
  uint32_t PrivilegeCacheBits_ = 0;
};

// A collection of privileged objects.
class TVXLPrivilegedConfigObjects : public TVXLConfigObjects {
 public:
  using TVXLConfigObjects::TVXLConfigObjects;

  TVXLPrivilegedConfigObject* GetItem(int32_t Index) const {
    return static_cast<TVXLPrivilegedConfigObject*>(Item(Index));
  }
  // A new item created by Creator (nil here). The caller owns it.
  virtual TVXLPrivilegedConfigObject* NewPrivilegedItem(TVXLUser* Creator);
  // NewPrivilegedItem with Parent and the collection's flags, as CreateItem.
  TVXLPrivilegedConfigObject* CreatePrivilegedItem(TVXLUser* Creator);
  // FindByID / FindByName; with a User and RaiseIfMissing, an object the
  // user cannot see raises 401 exactly as a missing one, so its existence
  // is not revealed. Without RaiseIfMissing an invisible object is answered.
  TVXLPrivilegedConfigObject* FindByIDForUser(int32_t ID, TVXLUser* User, bool RaiseIfMissing);
  TVXLPrivilegedConfigObject* FindByNameForUser(const std::string& Name, TVXLUser* User, bool RaiseIfMissing);
};

}  // namespace vxl
