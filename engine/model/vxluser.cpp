/*
 * Implements users, roles and the grants that tie them together. A grant stores only a role ID and
 * a grantor name, and both are resolved through the configuration root at each call, so role
 * checks see the current lists. User and role lists check names against each other and have the
 * root rebuild its authorizations when they change. A user's number picks its lock region, so it
 * has to be assigned and in range before locks are taken.
 */
#include "model/vxluser.h"

#include <vector>

#include "foundation/vxlconvert.h"
#include "foundation/vxlstring.h"
#include "model/vxlconfigroot.h"

namespace vxl {

// With 1, 2 and 4 in use, the second loop stops at 3. Nothing is reserved: until the result is
// stored in an item, another call returns the same number.
int32_t NextFreeObjectNumber(TVXLConfigObjects& Items, int32_t (*Number)(const TVXLConfigObject*)) {
  // The smallest number no item carries: one pass marking the numbers in
  // use instead of rescanning from the first item for every candidate.
  std::vector<bool> Used(MaxLockObjectNumber + 2, false);
  for (int32_t I = 0; I < Items.Count(); ++I) {
    int32_t N = Number(Items.Item(I));
    // Numbers out of range, such as the 0 of an item not yet numbered, are skipped; they take no
    // slot and must not index Used.
    if (IsValidLockObjectNumber(N)) Used[static_cast<size_t>(N)] = true;
  }
  for (int32_t Candidate = 1; IsValidLockObjectNumber(Candidate); ++Candidate)
    if (!Used[static_cast<size_t>(Candidate)]) return Candidate;
  Items.RaiseMaxCountReached();
  return 0;  // not reached
}

// ---------------------------------------------------------------------------
// TVXLUserRole

TVXLRole* TVXLUserRole::GetRole() const {
  TVXLConfigRoot* Root = GetConfigRoot(this);
  if (!Root || !Root->GetRoles()) return nullptr;
  return static_cast<TVXLRole*>(Root->GetRoles()->FindByID(RoleID_, true));
}

// A grantor who is no longer found by name is replaced by the System user without an error. The
// result is null only outside a configuration or when the root has no System user.
TVXLUser* TVXLUserRole::GetRoleGrantor() const {
  TVXLConfigRoot* Root = GetConfigRoot(this);
  if (!Root) return nullptr;
  TVXLUser* Grantor = Root->GetUsers() ? Root->GetUsers()->FindUser(RoleGrantorName_, false) : nullptr;
  return Grantor ? Grantor : Root->GetSystemUser();
}

// Null is ignored and the earlier role ID stays.
void TVXLUserRole::SetRole(TVXLRole* Value) {
  if (Value) SetField(RoleID_, Value->ID());
}

void TVXLUserRole::SetRoleGrantor(TVXLUser* Value) {
  if (Value && !SameText(Value->Name(), RoleGrantorName_)) {
    RoleGrantorName_ = Value->Name();
    SetModified(true);
  }
}

// The name is empty only when there is no configuration or role list to search; an ID missing from
// the list raises inside GetRole.
std::string TVXLUserRole::GetName() const {
  TVXLRole* Role = GetRole();
  return Role ? Role->Name() : std::string();
}

void TVXLUserRole::Assign(const TVXLConfigObject& Source) {
  TVXLConfigObject::Assign(Source);
  if (const auto* Src = dynamic_cast<const TVXLUserRole*>(&Source)) {
    RoleID_ = Src->RoleID_;
    RoleGrantorName_ = Src->RoleGrantorName_;
  }
}

void TVXLUserRole::SaveToStream(TVXLMemoryStream& Stream) {
  TVXLConfigObject::SaveToStream(Stream);
  Stream.WriteInt32(RoleID_);
  Stream.WriteString(RoleGrantorName_);
}

// Fields must be read in the order SaveToStream writes them.
void TVXLUserRole::LoadFromStream(TVXLMemoryStream& Stream) {
  TVXLConfigObject::LoadFromStream(Stream);
  RoleID_ = Stream.ReadInt32();
  Stream.ReadString(RoleGrantorName_);
}

bool TVXLUserRoles::IsDuplicate(const TVXLConfigObject* A, const TVXLConfigObject* B) const {
  return static_cast<const TVXLUserRole*>(A)->RoleID() == static_cast<const TVXLUserRole*>(B)->RoleID();
}

// ---------------------------------------------------------------------------
// TVXLUser

TVXLUser::TVXLUser(TVXLConfigObject* Root) : TVXLAuthorization(Root), Roles_(std::make_unique<TVXLUserRoles>(Root)) {
  Roles_->SetParent(this);
}

TVXLUser::~TVXLUser() = default;

void TVXLUser::SetPassword(const std::string& Value) {
  if (Value.empty()) RaiseMetadataError("The user password cannot be blank", 0, 0);
  SetField(Password_, Value);
}

bool TVXLUser::CheckPassword(const std::string& Value) {
  TVXLConfigRoot* Root = GetConfigRoot(this);
  if (Root && Root->GetSystemUser() == this) return false;
  if (Disabled_) return false;
  return SameStr(Value, Password_);
}

// Grants are matched by role name, not ID, so each comparison looks up the granted role in the
// configuration.
bool TVXLUser::HasRole(const TVXLRole* Role) const {
  if (!Role) return false;
  for (int32_t I = 0; I < Roles_->Count(); ++I)
    if (SameText(Roles_->GetItem(I)->GetName(), Role->Name())) return true;
  return false;
}

// The item is filled before it joins the list, because the list's duplicate test compares role
// IDs.
void TVXLUser::GrantRole(TVXLUser* Grantor, TVXLRole* Role) {
  auto Item = std::make_unique<TVXLUserRole>(Root());
  Item->SetRole(Role);
  Item->SetRoleGrantor(Grantor);
  Roles_->AddOwned(std::move(Item));
}

void TVXLUser::RevokeRole(const TVXLRole* Role) {
  if (!Role) return;
  TVXLConfigObject* Item = Roles_->FindByName(Role->Name(), false);
  if (Item) {
    // Removal needs the item's Index, so the item is freed only afterwards.
    Roles_->Delete(Item->Index());
    delete Item;
  }
}

// This setter and the two below pass the flag on to the grant list, which keeps it in step with
// its user.
void TVXLUser::SetSystem(bool Value) {
  TVXLAuthorization::SetSystem(Value);
  Roles_->SetSystem(Value);
}

void TVXLUser::SetTemporary(bool Value) {
  TVXLAuthorization::SetTemporary(Value);
  Roles_->SetTemporary(Value);
}

void TVXLUser::SetSessionTemporary(bool Value) {
  TVXLAuthorization::SetSessionTemporary(Value);
  Roles_->SetSessionTemporary(Value);
}

void TVXLUser::Assign(const TVXLConfigObject& Source) {
  TVXLAuthorization::Assign(Source);
  if (const auto* Src = dynamic_cast<const TVXLUser*>(&Source)) {
    Password_ = Src->Password_;
    Disabled_ = Src->Disabled_;
    Reserved4096_ = Src->Reserved4096_;
    Roles_->Assign(*Src->Roles_);
  }
}

void TVXLUser::SaveToStream(TVXLMemoryStream& Stream) {
  TVXLAuthorization::SaveToStream(Stream);
  Stream.WriteString(Password_);
  Stream.WriteBoolean(Disabled_);
  Stream.WriteInt32(UserNumber_);
  Stream.WriteInt32(Reserved4096_);
  Roles_->SaveToStream(Stream);
}

// The number is taken as stored; Validate is what rejects one out of range.
void TVXLUser::LoadFromStream(TVXLMemoryStream& Stream) {
  TVXLAuthorization::LoadFromStream(Stream);
  Stream.ReadString(Password_);
  Disabled_ = Stream.ReadBoolean();
  UserNumber_ = Stream.ReadInt32();
  Reserved4096_ = Stream.ReadInt32();
  Roles_->LoadFromStream(Stream);
}

void TVXLUser::Validate() {
  TVXLAuthorization::Validate();
  // Zero passes for a user that was not loaded, since it may not have a number yet, but fails for
  // a loaded one; -1 and 4097 fail for both.
  if (UserNumber_ < 0 || UserNumber_ > static_cast<int32_t>(MaxLockObjectNumber) || (Loaded() && UserNumber_ == 0))
    RaiseMetadataError("User number must be between 1 and 4096", 0, 0);
}

// Jobs are the only referrers asked here. Without a configuration or job list the check passes.
void TVXLUser::CheckNotReferenced() {
  TVXLConfigRoot* Root = GetConfigRoot(this);
  TVXLConfigObjects* Jobs = Root ? Root->GetJobs() : nullptr;
  TVXLConfigObject* Referrer = nullptr;
  if (Jobs && Jobs->References(this, Referrer)) RaiseStillReferenced(Referrer);
}

// An unnumbered user or another lock type gives 0. GetLockLength tests the same condition, so
// offset and length are either both set or both 0.
uint32_t TVXLUser::GetLockOffset(TVXLLockType LockType) const {
  if ((LockType == ltShared || LockType == ltExclusive) && IsValidLockObjectNumber(UserNumber_))
    return NumberedLockOffset(UserLockBase, UserNumber_);
  return 0;
}

uint32_t TVXLUser::GetLockLength(TVXLLockType LockType) const {
  if ((LockType == ltShared || LockType == ltExclusive) && IsValidLockObjectNumber(UserNumber_))
    return LockRegionSize;
  return 0;
}

// ---------------------------------------------------------------------------
// TVXLUsers and TVXLRoles

void TVXLUsers::CheckDuplicate(TVXLConfigObject* Item) {
  // The role list calls back into this method for the same item; the flag ends that mutual
  // recursion after each list has checked once.
  if (Checking_) return;
  Checking_ = true;
  try {
    TVXLConfigObjects::CheckDuplicate(Item);
    TVXLConfigRoot* Root = GetConfigRoot(this);
    if (Root && Root->GetRoles()) Root->GetRoles()->CheckDuplicate(Item);
  } catch (...) {
    // Left set, the flag would make every later duplicate check return without testing anything.
    Checking_ = false;
    throw;
  }
  Checking_ = false;
}

void TVXLUsers::ItemsChanged() {
  if (TVXLConfigRoot* Root = GetConfigRoot(this)) Root->RebuildAuthorizations();
}

// The cast relies on this list holding only TVXLUser items, as NewItem creates them.
int32_t TVXLUsers::NextUserNumber() {
  return NextFreeObjectNumber(
      *this, [](const TVXLConfigObject* Item) { return static_cast<const TVXLUser*>(Item)->UserNumber(); });
}

// Mirror of the users' check, with its own flag: whichever list starts, both are searched once.
void TVXLRoles::CheckDuplicate(TVXLConfigObject* Item) {
  if (Checking_) return;
  Checking_ = true;
  try {
    TVXLConfigObjects::CheckDuplicate(Item);
    TVXLConfigRoot* Root = GetConfigRoot(this);
    if (Root && Root->GetUsers()) Root->GetUsers()->CheckDuplicate(Item);
  } catch (...) {
    Checking_ = false;
    throw;
  }
  Checking_ = false;
}

void TVXLRoles::ItemsChanged() {
  if (TVXLConfigRoot* Root = GetConfigRoot(this)) Root->RebuildAuthorizations();
}

}  // namespace vxl
