/*
 * Works out which kinds of privilege a user holds on a configuration or catalog object, and keeps
 * the grants that decide it. A privileged object owns one list of grants; a grant stores its
 * grantee and grantor by name and looks them up through the configuration root when asked.
 * HasPrivilege and CanSee go through UpdatePrivilegeCache, which folds the grants that apply to
 * one user into a bit set. Code that changes the grants has to clear that set, as Grant, Revoke,
 * Assign and LoadFromStream do. Modified marks, new IDs and stream versions are passed from grant
 * to list to object, so the list needs its Parent.
 */
#include "model/vxlprivilege.h"

#include "foundation/vxlconvert.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlstring.h"
#include "model/vxlconfigroot.h"
#include "model/vxluser.h"

namespace vxl {

std::string GetPrivilegeName(TVXLPrivilegeType Kind) {
  // Kind is a plain integer, so the range is tested before the table is indexed; the -1 that
  // PrivilegeFromName answers for an unknown word gives an empty string here.
  return Kind >= 0 && Kind <= ptAll ? PrivilegeWords[Kind] : std::string();
}

TVXLPrivilegeType PrivilegeFromName(const std::string& Name) {
  // The loop includes ptAll, so its word is recognised as kind 11 although no grant of that kind
  // is made.
  for (TVXLPrivilegeType K = 0; K <= ptAll; ++K)
    if (SameText(PrivilegeWords[K], Name)) return K;
  return -1;
}

namespace {

TVXLUser* SystemUserOf(const TVXLConfigObject* Obj) {
  TVXLConfigRoot* Root = GetConfigRoot(Obj);
  // Null when the object is not under a configuration root; callers have to allow for that.
  return Root ? Root->GetSystemUser() : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// TVXLPrivilege

void TVXLPrivilege::SetGrantee(TVXLAuthorization* Value) {
  // A null Value keeps the earlier name. A name that differs only in case counts as the same, so
  // neither the stored spelling nor the modified mark changes.
  if (Value && !SameText(Value->Name(), GranteeName_)) {
    GranteeName_ = Value->Name();
    SetModified(true);
  }
}

void TVXLPrivilege::SetGrantor(TVXLUser* Value) {
  if (Value && !SameText(Value->Name(), GrantorName_)) {
    GrantorName_ = Value->Name();
    SetModified(true);
  }
}

TVXLAuthorization* TVXLPrivilege::GetGrantee() const {
  TVXLConfigRoot* Root = GetConfigRoot(this);
  if (!Root || !Root->GetAuthorizations()) return nullptr;
  return static_cast<TVXLAuthorization*>(Root->GetAuthorizations()->FindByName(GranteeName_, false));
}

TVXLUser* TVXLPrivilege::GetGrantor() const {
  TVXLConfigRoot* Root = GetConfigRoot(this);
  TVXLUser* Grantor = Root && Root->GetUsers() ? Root->GetUsers()->FindUser(GrantorName_, false) : nullptr;
  // Falls back to System when the grantor's name finds no user, so a grant outlives the user who
  // made it. The answer is still null without a configuration root.
  return Grantor ? Grantor : SystemUserOf(this);
}

std::string TVXLPrivilege::GetName() const { return GetPrivilegeName(PrivilegeType_); }

bool TVXLPrivilege::GetModified() const { return Parent() ? Parent()->GetModified() : false; }

void TVXLPrivilege::SetModified(bool Value) {
  // Grants flagged as system, temporary or session temporary do not mark the owner modified.
  if (Parent() && !System() && !Temporary() && !SessionTemporary()) Parent()->SetModified(Value);
}

int32_t TVXLPrivilege::NextID() { return Parent() ? Parent()->NextID() : TVXLConfigObject::NextID(); }

int64_t TVXLPrivilege::GetStreamVersion() const {
  return Parent() ? Parent()->GetStreamVersion() : TVXLConfigObject::GetStreamVersion();
}

void TVXLPrivilege::Assign(const TVXLConfigObject& Source) {
  TVXLConfigObject::Assign(Source);
  // A source of another class passes on only what the base class copies. The names are copied as
  // text, so the users and roles behind them need not exist.
  if (const auto* Src = dynamic_cast<const TVXLPrivilege*>(&Source)) {
    PrivilegeType_ = Src->PrivilegeType_;
    GranteeName_ = Src->GranteeName_;
    GrantorName_ = Src->GrantorName_;
  }
}

bool TVXLPrivilege::IsEqual(const TVXLConfigObject& Other) const {
  const auto* O = dynamic_cast<const TVXLPrivilege*>(&Other);
  return O && O->PrivilegeType_ == PrivilegeType_ && SameText(O->GranteeName_, GranteeName_) &&
         SameText(O->GrantorName_, GrantorName_);
}

void TVXLPrivilege::SaveToStream(TVXLMemoryStream& Stream) {
  TVXLConfigObject::SaveToStream(Stream);
  // LoadFromStream reads these three values in the same order; a change here has to be made there
  // too, or older streams become unreadable.
  Stream.WriteInt32(PrivilegeType_);
  Stream.WriteString(GranteeName_);
  Stream.WriteString(GrantorName_);
}

void TVXLPrivilege::LoadFromStream(TVXLMemoryStream& Stream) {
  TVXLConfigObject::LoadFromStream(Stream);
  PrivilegeType_ = Stream.ReadInt32();
  Stream.ReadString(GranteeName_);
  Stream.ReadString(GrantorName_);
}

// ---------------------------------------------------------------------------
// TVXLPrivileges

bool TVXLPrivileges::IsDuplicate(const TVXLConfigObject* A, const TVXLConfigObject* B) const {
  const auto* PA = static_cast<const TVXLPrivilege*>(A);
  const auto* PB = static_cast<const TVXLPrivilege*>(B);
  // The grantor is left out on purpose of the rule: Select granted to one role by two different
  // users is still a duplicate, and the second grant is refused.
  return PA->PrivilegeType() == PB->PrivilegeType() && SameText(PA->GranteeName(), PB->GranteeName());
}

bool TVXLPrivileges::GetModified() const { return Parent() ? Parent()->GetModified() : false; }

void TVXLPrivileges::SetModified(bool) {
  if (Parent()) Parent()->SetModified(true);
}

int32_t TVXLPrivileges::NextID() { return Parent() ? Parent()->NextID() : TVXLConfigObjects::NextID(); }

int64_t TVXLPrivileges::GetStreamVersion() const {
  return Parent() ? Parent()->GetStreamVersion() : TVXLConfigObjects::GetStreamVersion();
}

// ---------------------------------------------------------------------------
// TVXLPrivilegedConfigObject

TVXLPrivilegedConfigObject::TVXLPrivilegedConfigObject(TVXLConfigObject* Root, TVXLUser* Creator,
                                                       std::unique_ptr<TVXLPrivileges> Privileges, bool HasName)
    : TVXLConfigObject(Root, HasName),
      Privileges_(Privileges ? std::move(Privileges) : std::make_unique<TVXLPrivileges>(Root)) {
  if (Creator) CreatorName_ = Creator->Name();
  // The name is empty when no Creator was passed or the Creator has none; System then stands in.
  // Without a configuration root it stays empty and GetCreator goes by ID.
  if (CreatorName_.empty()) {
    if (TVXLUser* System = SystemUserOf(this)) CreatorName_ = System->Name();
  }
  // The list asks its Parent for the modified state, new IDs and the stream version, so it must be
  // tied to this object before grants are added or streamed.
  Privileges_->SetParent(this);
}

TVXLPrivilegedConfigObject::~TVXLPrivilegedConfigObject() = default;

TVXLUser* TVXLPrivilegedConfigObject::GetCreator() {
  TVXLConfigRoot* Root = GetConfigRoot(this);
  if (!Root || !Root->GetUsers()) return nullptr;
  // The name wins over the ID. This lookup raises when the user is gone, so a null answer from
  // GetCreator means that there is no root or no user list.
  if (!CreatorName_.empty()) return Root->GetUsers()->FindUser(CreatorName_, true);
  TVXLUser* Creator = static_cast<TVXLUser*>(Root->GetUsers()->FindByID(CreatorID_, true));
  // Creator needs no null test because the lookup by ID was asked to raise. Keeping the name sends
  // later calls down the name path.
  CreatorName_ = Creator->Name();
  return Creator;
}

void TVXLPrivilegedConfigObject::CreatorDropped(TVXLUser* User) {
  if (User && SameText(CreatorName_, User->Name())) {
    TVXLUser* System = SystemUserOf(this);
    // Without a System user the name becomes empty, and GetCreator then falls back on CreatorID_.
    CreatorName_ = System ? System->Name() : std::string();
    SetModified(true);
  }
}

void TVXLPrivilegedConfigObject::Grant(TVXLUser* Grantor, TVXLAuthorization* Grantee, TVXLPrivilegeType Kind) {
  auto Privilege = std::make_unique<TVXLPrivilege>(Root());
  Privilege->SetPrivilegeType(Kind);
  Privilege->SetGrantee(Grantee);
  Privilege->SetGrantor(Grantor);
  Privileges_->AddOwned(std::move(Privilege));
  // Reached only when the grant was added. If AddOwned raises for a duplicate, the grants are
  // unchanged and the cached bits still hold.
  ClearPrivilegeCache();
}

void TVXLPrivilegedConfigObject::GrantKinds(TVXLUser* Grantor, TVXLAuthorization* Grantee,
                                            std::initializer_list<TVXLPrivilegeType> Kinds) {
  for (TVXLPrivilegeType Kind : Kinds) Grant(Grantor, Grantee, Kind);
}

void TVXLPrivilegedConfigObject::GrantAll(TVXLUser* Grantor, TVXLAuthorization* Grantee) {
  // Runs through kinds 0 to 10, which makes eleven grants, and stops short of ptAll. Grant raises
  // on a kind that is already held, so the grantee should hold none of them beforehand.
  for (TVXLPrivilegeType Kind = ptSelect; Kind <= ptExecute; ++Kind) Grant(Grantor, Grantee, Kind);
}

void TVXLPrivilegedConfigObject::GrantBasic(TVXLUser* Grantor, TVXLAuthorization* Grantee) {
  GrantKinds(Grantor, Grantee, {ptSelect, ptInsert, ptUpdate, ptDelete});
}

void TVXLPrivilegedConfigObject::GrantDefaultPrivileges() {
  TVXLConfigRoot* Root = GetConfigRoot(this);
  if (!Root) return;
  TVXLUser* System = Root->GetSystemUser();
  TVXLUser* Creator = GetCreator();
  // When System is the creator, the creator's grant below covers it; granting here as well would
  // raise a duplicate. With a separate creator, an Administrators role and a Public role, an
  // ordinary object gets 11 + 11 + 11 + 4 = 37 grants, unless GrantAll or GrantBasic is
  // overridden.
  if (Creator != System && System) GrantAll(System, System);
  if (TVXLRole* Administrators = Root->GetAdministratorsRole()) GrantAll(System, Administrators);
  if (Creator) GrantAll(System, Creator);
  // The local variable System hides the method of that name, hence this->. The flag has to be set
  // on the object before this call to keep Public out.
  if (!this->System()) {
    if (TVXLRole* Public = Root->GetPublicRole()) GrantBasic(System, Public);
  }
}

void TVXLPrivilegedConfigObject::GrantCreatorPrivileges() {
  if (TVXLUser* Creator = GetCreator()) GrantAll(SystemUserOf(this), Creator);
}

void TVXLPrivilegedConfigObject::Revoke(TVXLAuthorization* Grantee, TVXLPrivilegeType Kind, bool RaiseIfMissing) {
  ClearPrivilegeCache();
  for (int32_t I = 0; I < Privileges_->Count(); ++I) {
    TVXLPrivilege* P = Privileges_->GetItem(I);
    // The grantor plays no part in the match. A null Grantee matches nothing, so the call ends as
    // if the grant were missing.
    if (P->PrivilegeType() == Kind && Grantee && SameText(P->GranteeName(), Grantee->Name())) {
      Privileges_->Delete(I);
      delete P;
      // The list holds one grant per kind and grantee, so the search can stop at the first hit.
      return;
    }
  }
  if (RaiseIfMissing) Privileges_->RaiseNotFoundByName(GetPrivilegeName(Kind));
}

void TVXLPrivilegedConfigObject::RevokeAll(TVXLAuthorization* Grantee) {
  // Passing false lets kinds the grantee does not hold go by without an error.
  for (TVXLPrivilegeType Kind = ptSelect; Kind <= ptExecute; ++Kind) Revoke(Grantee, Kind, false);
}

void TVXLPrivilegedConfigObject::UpdatePrivilegeCache(TVXLUser* User) {
  int32_t UserID = User ? User->ID() : 0;
  // The bits belong to one user ID and stay until they are cleared, so a change in the user's
  // roles shows after ClearReferences. Asking for two users in turn rebuilds them on each switch.
  if (PrivilegeCacheValid_ && PrivilegeCacheUserID_ == UserID) return;
  PrivilegeCacheValid_ = true;
  PrivilegeCacheUserID_ = UserID;
  PrivilegeCacheBits_ = 0;
  // A null user is cached under ID 0 with no bits set, so it holds no privilege.
  if (!User) return;
  for (int32_t I = 0; I < Privileges_->Count(); ++I) {
    TVXLPrivilege* P = Privileges_->GetItem(I);
    TVXLAuthorization* Grantee = P->GetGrantee();
    // A grant whose user or role no longer exists stays in the list but gives nothing.
    if (!Grantee) continue;
    bool Applies = false;
    if (auto* U = dynamic_cast<TVXLUser*>(Grantee))
      Applies = U->ID() == UserID;
    else if (auto* R = dynamic_cast<TVXLRole*>(Grantee))
      Applies = User->HasRole(R);
    // Grants to the user and to the user's roles add up: Select through a role and Execute granted
    // directly set bits 0 and 10.
    if (Applies) IncludeBit(PrivilegeCacheBits_, P->PrivilegeType());
  }
}

bool TVXLPrivilegedConfigObject::HasPrivilege(TVXLUser* User, TVXLPrivilegeType Kind) {
  UpdatePrivilegeCache(User);
  return IsBitSet(PrivilegeCacheBits_, Kind);
}

bool TVXLPrivilegedConfigObject::CanSee(TVXLUser* User) {
  UpdatePrivilegeCache(User);
  return IsBitSet(PrivilegeCacheBits_, ptSelect) || IsBitSet(PrivilegeCacheBits_, ptExecute);
}

void TVXLPrivilegedConfigObject::SetSystem(bool Value) {
  TVXLConfigObject::SetSystem(Value);
  Privileges_->SetSystem(Value);
}

void TVXLPrivilegedConfigObject::SetTemporary(bool Value) {
  TVXLConfigObject::SetTemporary(Value);
  Privileges_->SetTemporary(Value);
}

void TVXLPrivilegedConfigObject::SetSessionTemporary(bool Value) {
  TVXLConfigObject::SetSessionTemporary(Value);
  Privileges_->SetSessionTemporary(Value);
}

void TVXLPrivilegedConfigObject::ClearReferences() { ClearPrivilegeCache(); }

void TVXLPrivilegedConfigObject::Assign(const TVXLConfigObject& Source) {
  TVXLConfigObject::Assign(Source);
  if (const auto* Src = dynamic_cast<const TVXLPrivilegedConfigObject*>(&Source)) {
    CreatorName_ = Src->CreatorName_;
    Privileges_->Assign(*Src->Privileges_);
  }
  // The grants have just been replaced, so bits worked out from the earlier ones must go.
  ClearReferences();
}

bool TVXLPrivilegedConfigObject::IsEqual(const TVXLConfigObject& Other) const {
  if (!TVXLConfigObject::IsEqual(Other)) return false;
  const auto* O = dynamic_cast<const TVXLPrivilegedConfigObject*>(&Other);
  // Reached when the base data is equal. The creator is not compared, and an object without grants
  // of its own kind is judged by the base data alone.
  return !O || Privileges_->IsEqual(*O->Privileges_);
}

void TVXLPrivilegedConfigObject::SaveToStream(TVXLMemoryStream& Stream) {
  TVXLConfigObject::SaveToStream(Stream);
  // The layout follows the stream version, and LoadFromStream makes the same choice. The older
  // form needs an ID, so the creator is looked up by name first; CreatorID_ is written when there
  // is no user list to ask.
  if (GetStreamVersion() < StreamVersion200) {
    TVXLUser* Creator = GetCreator();
    Stream.WriteInt32(Creator ? Creator->ID() : CreatorID_);
  } else {
    if (CreatorName_.empty()) {
      if (TVXLUser* Creator = GetCreator()) CreatorName_ = Creator->Name();
    }
    Stream.WriteString(CreatorName_);
  }
  Privileges_->SaveToStream(Stream);
}

void TVXLPrivilegedConfigObject::LoadFromStream(TVXLMemoryStream& Stream) {
  TVXLConfigObject::LoadFromStream(Stream);
  if (GetStreamVersion() < StreamVersion200) {
    // Older streams name the creator by ID. The name the constructor gave
    // (the System user's) must not hide it, or every creator read from such
    // a stream would become System.
    CreatorID_ = Stream.ReadInt32();
    TVXLConfigRoot* Root = GetConfigRoot(this);
    TVXLConfigObject* Creator =
        Root && Root->GetUsers() ? Root->GetUsers()->FindByID(CreatorID_, false) : nullptr;
    // When the ID finds no user, a name already present is kept. With no name either, GetCreator
    // tries the ID again and raises, unless there is no user list.
    if (Creator)
      CreatorName_ = Creator->Name();
    else if (CreatorName_.empty())
      GetCreator();
  } else {
    Stream.ReadString(CreatorName_);
  }
  Privileges_->LoadFromStream(Stream);
  ClearReferences();
}

void TVXLPrivilegedConfigObject::Validate() {
  TVXLConfigObject::Validate();
  Privileges_->Validate();
}

// ---------------------------------------------------------------------------
// TVXLPrivilegedConfigObjects

TVXLPrivilegedConfigObject* TVXLPrivilegedConfigObjects::NewPrivilegedItem(TVXLUser*) { return nullptr; }

TVXLPrivilegedConfigObject* TVXLPrivilegedConfigObjects::CreatePrivilegedItem(TVXLUser* Creator) {
  TVXLPrivilegedConfigObject* Item = NewPrivilegedItem(Creator);
  // The base NewPrivilegedItem answers null, so a collection has to override it before items can
  // be created this way.
  if (!Item) throw EVXLPlatformError("The collection cannot create items");
  Item->SetParent(this);
  // The flags are set through the item's own setters, which hand them on to its list of grants.
  // The item is not added to the collection here.
  Item->SetSystem(System());
  Item->SetTemporary(Temporary());
  Item->SetSessionTemporary(SessionTemporary());
  return Item;
}

TVXLPrivilegedConfigObject* TVXLPrivilegedConfigObjects::FindByIDForUser(int32_t ID, TVXLUser* User,
                                                                         bool RaiseIfMissing) {
  auto* Item = static_cast<TVXLPrivilegedConfigObject*>(FindByID(ID, RaiseIfMissing));
  // A null User skips the visibility test, which suits lookups made by the engine itself.
  if (Item && User && RaiseIfMissing && !Item->CanSee(User)) RaiseNotFoundByID(ID);
  return Item;
}

TVXLPrivilegedConfigObject* TVXLPrivilegedConfigObjects::FindByNameForUser(const std::string& Name, TVXLUser* User,
                                                                           bool RaiseIfMissing) {
  auto* Item = static_cast<TVXLPrivilegedConfigObject*>(FindByName(Name, RaiseIfMissing));
  // Raises the same error as a name that is not found, as FindByIDForUser does for an ID.
  if (Item && User && RaiseIfMissing && !Item->CanSee(User)) RaiseNotFoundByName(Name);
  return Item;
}

}  // namespace vxl
