/*
 * Supplies the shared behaviour of the configuration tree: single objects with an ID, a name and
 * flags, and collections that either own their items or only list them. Objects pass change marks,
 * requests for IDs and notices of drops straight to their root, so an edit deep in the tree marks
 * the whole tree as modified. Saving writes a count and then one record per item that is not a
 * system item; loading matches those records to existing items by ID, so pointers held elsewhere
 * stay valid, and deletes what the stream no longer has. Add, Insert and AddBack share one placing
 * routine that checks and completes an item before it enters the list.
 */
#include "model/vxlconfigobject.h"

#include <algorithm>
#include <mutex>

#include "foundation/vxlcharclass.h"
#include "foundation/vxlcommon.h"
#include "foundation/vxlconvert.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlmath.h"
#include "foundation/vxlstring.h"
#include "model/vxlconfigroot.h"

namespace vxl {

const char* const PrivilegeWords[12] = {"Select", "Insert", "Update",  "Delete",  "Create",  "Alter",
                                        "Drop",   "Maintain", "Backup", "Restore", "Execute", "All"};
// Index 0 is Monday, unlike the C library's tm_wday, where 0 is Sunday: a tm_wday of 0 belongs at
// index 6, a 1 at index 0.
const char* const ShortDayWords[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const DayWords[7] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
// Indexed from 0, so calendar month 3 is at index 2.
const char* const ShortMonthWords[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const MonthWords[12] = {"January", "February", "March",     "April",   "May",      "June",
                                    "July",    "August",   "September", "October", "November", "December"};
// Index 4 is "Last", not a fifth ordinal, so it cannot be read as a plain count.
const char* const OrdinalWords[5] = {"First", "Second", "Third", "Fourth", "Last"};

namespace {

// The lock is a local static, so it is constructed on first use and is ready even when a static
// initializer elsewhere asks for a number.
TVXLCriticalSection& ObjectCounterLock() {
  static TVXLCriticalSection Lock;
  return Lock;
}
int32_t ObjectCounter = 0;

// Every record starts with an ID and the two flags: no record is shorter.
constexpr int32_t MinObjectRecordSize = 6;

}  // namespace

// Numbers are shared by all threads of the process, and the value is returned while the lock is
// still held, so two callers never read the same step. AddWrapped stands in for ++ because signed
// overflow is undefined in C++.
int32_t NextGlobalObjectNumber() {
  std::lock_guard<TVXLCriticalSection> Guard(ObjectCounterLock());
  ObjectCounter = AddWrapped(ObjectCounter, 1);
  return ObjectCounter;
}

// The mask keeps the shift below 32, as a larger one would be undefined. Bits therefore repeat: 33
// tests bit 1, and -1 tests bit 31.
bool IsBitSet(uint32_t Bits, int32_t Bit) { return (Bits >> (static_cast<uint32_t>(Bit) & 31u)) & 1u; }

void IncludeBit(uint32_t& Bits, int32_t Bit) { Bits |= 1u << (static_cast<uint32_t>(Bit) & 31u); }

// The most records the rest of the stream can hold, used as a ceiling for a count read from it.
// With 20 bytes left and records of at least 6 bytes the answer is 3; at the end of the stream it
// is 0.
int32_t BoundedStreamCount(TVXLMemoryStream& Stream, int32_t MinRecordSize) {
  int64_t Remaining = Stream.GetSize() - Stream.GetPosition();
  if (Remaining <= 0 || MinRecordSize <= 0) return 0;
  return static_cast<int32_t>(Remaining / MinRecordSize);
}

// Only a version newer than this engine's is refused; older ones pass, and the loading code has to
// deal with their differences.
void CheckStreamVersion(TVXLConfigObject& Obj, int64_t Version) {
  if (Version > CurrentStreamVersion)
    Obj.RaiseMetadataError("Signature, password, character set (ANSI/Unicode), or version number mismatch", 0, 0);
}

// Answers null for a null object, for an object without a root, and for a root that is not a
// TVXLConfigRoot.
TVXLConfigRoot* GetConfigRoot(const TVXLConfigObject* Obj) {
  return Obj ? dynamic_cast<TVXLConfigRoot*>(Obj->Root()) : nullptr;
}

// ---------------------------------------------------------------------------
// TVXLConfigObject

TVXLConfigObject::TVXLConfigObject(TVXLConfigObject* Root, bool HasName) : Root_(Root), HasName_(HasName) {}

void TVXLConfigObject::SetID(int32_t Value) {
  if (ID_ != Value) {
    ID_ = Value;
    SetModified(true);
  }
}

void TVXLConfigObject::SetName(const std::string& Value) {
  if (Name_ != Value) {
    Name_ = Value;
    SetModified(true);
  }
}

void TVXLConfigObject::SetDescription(const std::string& Value) {
  if (Description_ != Value) {
    Description_ = Value;
    SetModified(true);
  }
}

// Compares with SameText where the other setters use !=, so a value SameText takes as equal leaves
// both the stored spelling and the modified mark as they were.
void TVXLConfigObject::SetTextField(std::string& Field, const std::string& Value) {
  if (!SameText(Field, Value)) {
    Field = Value;
    SetModified(true);
  }
}

void TVXLConfigObject::RaiseMetadataError(const std::string& Detail, int32_t Line, int32_t Column) {
  throw EVXLException(MetadataErrorCode,
                      FormatVXLMessage("There is an error in the metadata for the %s %s (%s)",
                                       {GetObjectTypeName(), Name_, Detail}),
                      Line, Column);
}

void TVXLConfigObject::RaiseInvalidIdentifier() {
  RaiseVXLError(InvalidIdentifierErrorCode, "Invalid %s identifier '%s'", {GetObjectTypeName(), Name_});
}

void TVXLConfigObject::RaiseSystemObjectError() {
  RaiseVXLError(SystemObjectErrorCode,
                "This operation cannot be performed on the system %s %s or any privileges granted to it",
                {GetObjectTypeName(), Name_});
}

// Referrer must not be null: its type and name go into the message.
void TVXLConfigObject::RaiseStillReferenced(TVXLConfigObject* Referrer) {
  RaiseVXLError(StillReferencedErrorCode, "The %s %s cannot be dropped because it is still referenced by the %s %s",
                {GetObjectTypeName(), Name_, Referrer->GetObjectTypeName(), Referrer->GetName()});
}

// No flag is kept here; the answer is the root's. The test against this stops a root from calling
// itself without end.
bool TVXLConfigObject::GetModified() const { return Root_ && Root_ != this ? Root_->GetModified() : false; }

// Only a change that belongs in the file reaches the root. An object without a parent is still
// being built, and system and temporary objects are not to cause a rewrite, so their changes stop
// here.
void TVXLConfigObject::SetModified(bool Value) {
  if (Root_ && Root_ != this && Parent_ && !System_ && !Temporary_ && !SessionTemporary_) Root_->SetModified(Value);
}

// An ID that is already set is kept, since loading matches objects by it; 0 means none has been
// given yet.
void TVXLConfigObject::AssignID() {
  if (Root_ && Root_ != this && ID_ == 0) ID_ = NextID();
}

int32_t TVXLConfigObject::NextID() { return Root_ && Root_ != this ? Root_->NextID() : 0; }

void TVXLConfigObject::DoObjectDropped(TVXLConfigObject* Obj) {
  if (Root_ && Root_ != this) Root_->DoObjectDropped(Obj);
}

int64_t TVXLConfigObject::GetStreamVersion() const {
  return Root_ && Root_ != this ? Root_->GetStreamVersion() : CurrentStreamVersion;
}

// Fields are copied directly and the change is marked once at the end. Parent, root, the system
// and temporary flags and OldName_ stay those of the target, while the ID is taken over.
// References are cleared because they were resolved for the earlier content.
void TVXLConfigObject::Assign(const TVXLConfigObject& Source) {
  Index_ = Source.Index_;
  ID_ = Source.ID_;
  Name_ = Source.Name_;
  Description_ = Source.Description_;
  Hidden_ = Source.Hidden_;
  ReadOnly_ = Source.ReadOnly_;
  SetModified(true);
  ClearReferences();
}

// Index, Hidden and ReadOnly take no part in the comparison, and the name is compared by SameText
// but the description exactly.
bool TVXLConfigObject::IsEqual(const TVXLConfigObject& Other) const {
  return ID_ == Other.ID_ && SameText(Name_, Other.Name_) && Description_ == Other.Description_;
}

// The order must match LoadFromStream field for field, and the ID must stay first because
// PeekObjectID reads it from the start of a record. Without a name the record is 4 + 1 + 1 = 6
// bytes, the value of MinObjectRecordSize.
void TVXLConfigObject::SaveToStream(TVXLMemoryStream& Stream) {
  Stream.WriteInt32(ID_);
  if (HasName_) {
    Stream.WriteString(Name_);
    Stream.WriteString(Description_);
  }
  Stream.WriteBoolean(Hidden_);
  Stream.WriteBoolean(ReadOnly_);
}

// Fields are set directly, not through the setters, so loading does not mark the root as modified
// here.
void TVXLConfigObject::LoadFromStream(TVXLMemoryStream& Stream) {
  ID_ = Stream.ReadInt32();
  if (HasName_) {
    Stream.ReadString(Name_);
    Stream.ReadString(Description_);
  }
  Hidden_ = Stream.ReadBoolean();
  ReadOnly_ = Stream.ReadBoolean();
  // OldName_ keeps the name as loaded, so it still shows the stored name after a later SetName.
  OldName_ = Name_;
  ClearReferences();
  // Tells the merge in TVXLConfigObjects::LoadFromStream that the stream contained this object;
  // one left unmarked is deleted there.
  Loaded_ = true;
}

// An object without a name of its own may leave it empty, but a name that is present must still be
// a valid identifier. Temporary objects and internal copies are exempt from the length limit only.
void TVXLConfigObject::Validate() {
  if (HasName_ && Name_.empty()) RaiseInvalidIdentifier();
  if (!Name_.empty()) {
    if (!IsValidIdentifier(Name_)) RaiseInvalidIdentifier();
    if (!Temporary_ && !InternalCopy_ && Name_.size() > MaxObjectNameLength) RaiseInvalidIdentifier();
  }
}

// Reads the ID and puts the position back, so the record can then be loaded from its start.
int32_t TVXLConfigObject::PeekObjectID(TVXLMemoryStream& Stream) {
  int64_t Position = Stream.GetPosition();
  int32_t Value = Stream.ReadInt32();
  Stream.SetPosition(Position);
  return Value;
}

void TVXLConfigObject::CheckNotSystem() {
  if (System_) RaiseSystemObjectError();
}

// A plain object refers to nothing. Referrer is still set to null so that a caller never sees the
// value of an earlier search.
bool TVXLConfigObject::References(TVXLConfigObject*, TVXLConfigObject*& Referrer) {
  Referrer = nullptr;
  return false;
}

uint32_t TVXLConfigObject::GetLockOffset(TVXLLockType) const { return 0; }

uint32_t TVXLConfigObject::GetLockLength(TVXLLockType) const { return 0; }

// With the wait of 3 from GetLockRetryWait, 256 tries add up to 768 and 32768 tries to 98304, so
// read, write and transaction locks hold out 128 times longer than shared and exclusive ones.
uint32_t TVXLConfigObject::GetLockRetryCount(TVXLLockType LockType) const {
  switch (LockType) {
    case ltShared:
    case ltExclusive:
      return 256;
    case ltRead:
    case ltWrite:
    case ltTransaction:
      return 32768;
    default:
      return 0;
  }
}

// The range test depends on the order of the enumerators. A lock type declared between these two
// would get the wait at once, but a retry count of 0 until GetLockRetryCount has a case for it.
uint32_t TVXLConfigObject::GetLockRetryWait(TVXLLockType LockType) const {
  return LockType >= ltShared && LockType <= ltTransaction ? 3 : 0;
}

void TVXLConfigObject::RaiseLockError(TVXLLockType LockType) {
  RaiseVXLError(LockErrorCode, "Cannot lock the %s %s for %s access",
                {GetObjectTypeName(), Name_, GetLockTypeWord(LockType)});
}

void TVXLConfigObject::RaiseUnlockError(TVXLLockType LockType) {
  RaiseVXLError(UnlockErrorCode, "Cannot unlock the %s %s for %s access",
                {GetObjectTypeName(), Name_, GetLockTypeWord(LockType)});
}

// ---------------------------------------------------------------------------
// TVXLConfigObjects

TVXLConfigObjects::TVXLConfigObjects(TVXLConfigObject* Root, bool OwnsItems)
    : TVXLConfigObject(Root, false), OwnsItems_(OwnsItems) {}

TVXLConfigObjects::~TVXLConfigObjects() {
  if (OwnsItems_)
    for (auto It = Items_.rbegin(); It != Items_.rend(); ++It) delete *It;
}

// Reaches the items present now; items that come later take the flag in CreateItem or PlaceItem.
void TVXLConfigObjects::SetSystem(bool Value) {
  TVXLConfigObject::SetSystem(Value);
  for (TVXLConfigObject* Item : Items_) Item->SetSystem(Value);
}

void TVXLConfigObjects::SetTemporary(bool Value) {
  TVXLConfigObject::SetTemporary(Value);
  for (TVXLConfigObject* Item : Items_) Item->SetTemporary(Value);
}

void TVXLConfigObjects::SetSessionTemporary(bool Value) {
  TVXLConfigObject::SetSessionTemporary(Value);
  for (TVXLConfigObject* Item : Items_) Item->SetSessionTemporary(Value);
}

// Reserves in steps of 8, so a need for 9 makes room for 16. Capacity_ is never lowered here.
void TVXLConfigObjects::Grow(int32_t NeededCount) {
  if (NeededCount > Capacity_) {
    Capacity_ = RoundUpToMultiple(NeededCount, 8);
    Items_.reserve(static_cast<size_t>(Capacity_));
  }
}

// Restores the rule that an item's index equals its position, for the items from From on. Entries
// must not be null.
void TVXLConfigObjects::Renumber(int32_t From) {
  for (int32_t I = From; I < Count(); ++I) Items_[static_cast<size_t>(I)]->SetIndex(I);
}

// Changes happen only at the end of the list, so the remaining items keep their indexes. A
// negative count is taken as 0.
void TVXLConfigObjects::SetCount(int32_t NewCount) {
  NewCount = std::max(NewCount, 0);
  int32_t OldCount = Count();
  if (NewCount == OldCount) return;
  if (OwnsItems_) {
    while (Count() > NewCount) {
      TVXLConfigObject* Last = Items_.back();
      Items_.pop_back();
      delete Last;
    }
    Grow(NewCount);
    while (Count() < NewCount) {
      std::unique_ptr<TVXLConfigObject> Item(CreateItem());
      Item->SetIndex(Count());
      // Grow has already reserved the room, so push_back does not have to allocate after release
      // has given up the pointer.
      Items_.push_back(Item.release());
    }
    SetModified(true);
  } else {
    Grow(NewCount);
    // A collection that only lists items gets null entries, which the caller must fill before
    // calling anything that visits the items; Assign does so straight away.
    Items_.resize(static_cast<size_t>(NewCount), nullptr);
  }
}

// An owning collection copies each item's content into an item of its own, while a listing one
// takes over the pointers and so shares the items with Source.
void TVXLConfigObjects::Assign(const TVXLConfigObject& Source) {
  const auto* Src = dynamic_cast<const TVXLConfigObjects*>(&Source);
  if (Src) {
    SetCount(Src->Count());
    for (int32_t I = 0; I < Count(); ++I) {
      if (OwnsItems_)
        Items_[static_cast<size_t>(I)]->Assign(*Src->Item(I));
      else
        Items_[static_cast<size_t>(I)] = Src->Item(I);
    }
  }
  ItemsChanged();
}

// Order counts: items are compared position by position, by content when owned and by identity
// when only listed.
bool TVXLConfigObjects::IsEqual(const TVXLConfigObject& Other) const {
  const auto* O = dynamic_cast<const TVXLConfigObjects*>(&Other);
  if (!O || O->Count() != Count()) return false;
  for (int32_t I = 0; I < Count(); ++I) {
    if (OwnsItems_) {
      if (!Item(I)->IsEqual(*O->Item(I))) return false;
    } else if (Item(I) != O->Item(I)) {
      return false;
    }
  }
  return true;
}

// System items are left out of both the count and the records, since the two must agree for
// loading. A listing collection writes nothing, and LoadFromStream likewise reads nothing for it.
void TVXLConfigObjects::SaveToStream(TVXLMemoryStream& Stream) {
  if (!OwnsItems_) return;
  int32_t Stored = 0;
  for (TVXLConfigObject* Item : Items_)
    if (!Item->System()) ++Stored;
  Stream.WriteInt32(Stored);
  for (TVXLConfigObject* Item : Items_)
    if (!Item->System()) Item->SaveToStream(Stream);
}

void TVXLConfigObjects::LoadFromStream(TVXLMemoryStream& Stream) {
  if (!OwnsItems_) return;
  int32_t N = Stream.ReadInt32();
  // A damaged count must not make us create millions of empty items.
  N = std::clamp(N, 0, BoundedStreamCount(Stream, MinObjectRecordSize));
  // With no items yet there is nothing to match, so the items are created in one go and filled in
  // stream order.
  if (N >= 1 && Count() == 0) {
    SetCount(N);
    for (int32_t I = 0; I < N; ++I) {
      TVXLConfigObject* Item = Items_[static_cast<size_t>(I)];
      Item->LoadFromStream(Stream);
      Item->SetIndex(I);
    }
  } else {
    // Merge by ID. Take system item 1 and items 5 and 7, with a stream of 7 and 9: 7 moves up
    // behind 1, 9 is created after it, and 5, never marked as loaded, is dropped, leaving 1, 7, 9.
    for (TVXLConfigObject* Item : Items_) Item->SetLoaded(false);
    // S is the position after the last system item. Loaded items are placed from there on, so
    // system items, which the stream does not hold, keep the front.
    int32_t S = 0;
    for (int32_t I = 0; I < Count(); ++I)
      if (Items_[static_cast<size_t>(I)]->System()) S = I + 1;
    for (int32_t I = 0; I < N; ++I) {
      int32_t Position = S + I;
      int32_t ID = PeekObjectID(Stream);
      TVXLConfigObject* Found = nullptr;
      // The search starts at Position because items before it are system items or already placed
      // from this stream.
      for (int32_t J = Position; J < Count(); ++J) {
        if (Items_[static_cast<size_t>(J)]->ID() == ID) {
          Found = Items_[static_cast<size_t>(J)];
          Items_.erase(Items_.begin() + J);
          break;
        }
      }
      // Owns a new item until it is in the list, so a failing allocation in Grow or insert does
      // not leak it.
      std::unique_ptr<TVXLConfigObject> Created;
      if (!Found) {
        Created.reset(CreateItem());
        Found = Created.get();
      }
      Grow(Count() + 1);
      Items_.insert(Items_.begin() + Position, Found);
      Created.release();
      Found->SetIndex(Position);
      Found->LoadFromStream(Stream);
    }
    // Runs backwards so that an erase does not shift items still to be visited. System items stay,
    // although the stream never marks them as loaded.
    for (int32_t I = Count() - 1; I >= 0; --I) {
      TVXLConfigObject* Item = Items_[static_cast<size_t>(I)];
      if (!Item->Loaded() && !Item->System()) {
        // The root is told while the object still exists, so that it can be inspected before the
        // delete.
        DoObjectDropped(Item);
        Items_.erase(Items_.begin() + I);
        delete Item;
      }
    }
    Renumber(0);
  }
  ItemsChanged();
}

void TVXLConfigObjects::Validate() {
  TVXLConfigObject::Validate();
  // A collection may come to hold exactly its maximum (Add refuses only
  // beyond it), so a full collection must pass, or a file saved full could
  // never be loaded again.
  if (Count() > GetMaxCount()) RaiseMaxCountReached();
  if (!OwnsItems_) return;
  // Each pair is compared once, so 4 items need 6 comparisons, and the error names the later item
  // of the pair.
  for (int32_t I = 0; I < Count(); ++I)
    for (int32_t J = I + 1; J < Count(); ++J)
      if (IsDuplicate(Item(I), Item(J))) RaiseAlreadyExists(Item(J));
  for (TVXLConfigObject* Item : Items_) Item->Validate();
}

void TVXLConfigObjects::Compile() {
  for (TVXLConfigObject* Item : Items_) Item->Compile();
}

void TVXLConfigObjects::Uncompile() {
  for (TVXLConfigObject* Item : Items_) Item->Uncompile();
}

// Stops at the first item that refers to Obj, leaving Referrer as that item set it.
bool TVXLConfigObjects::References(TVXLConfigObject* Obj, TVXLConfigObject*& Referrer) {
  for (TVXLConfigObject* Item : Items_)
    if (Item->References(Obj, Referrer)) return true;
  Referrer = nullptr;
  return false;
}

// An owning collection has to override this; CreateItem raises when it gets null.
TVXLConfigObject* TVXLConfigObjects::NewItem() { return nullptr; }

// Item itself is skipped, so the check also works for an item that is already in the list.
void TVXLConfigObjects::CheckDuplicate(TVXLConfigObject* Item) {
  for (TVXLConfigObject* Existing : Items_)
    if (Existing != Item && IsDuplicate(Item, Existing)) RaiseAlreadyExists(Existing);
}

bool TVXLConfigObjects::IsDuplicate(const TVXLConfigObject* A, const TVXLConfigObject* B) const {
  return SameText(A->GetName(), B->GetName());
}

void TVXLConfigObjects::RaiseAlreadyExists(const TVXLConfigObject* Item) {
  RaiseVXLError(AlreadyExistsErrorCode, "The %s %s already exists", {Item->GetObjectTypeName(), Item->GetName()});
}

void TVXLConfigObjects::RaiseNotFoundByID(int32_t ID) {
  RaiseVXLError(NotFoundErrorCode, "The %s %s does not exist", {GetObjectTypeName(), IntToStr(ID)});
}

void TVXLConfigObjects::RaiseNotFoundByName(const std::string& Name) {
  RaiseVXLError(NotFoundErrorCode, "The %s %s does not exist", {GetObjectTypeName(), Name});
}

// The format adds an "s" to the type name, so GetObjectTypeName of a collection has to give the
// singular, which the "does not exist" messages use too.
void TVXLConfigObjects::RaiseMaxCountReached() {
  RaiseVXLError(MaxCountErrorCode, "The maximum number of %ss has been reached (%s)",
                {GetObjectTypeName(), IntToStr(GetMaxCount())});
}

TVXLConfigObject* TVXLConfigObjects::FindByID(int32_t ID, bool RaiseIfMissing) {
  for (TVXLConfigObject* Item : Items_)
    if (Item->ID() == ID) return Item;
  if (RaiseIfMissing) RaiseNotFoundByID(ID);
  return nullptr;
}

bool TVXLConfigObject::NameIs(std::string_view Value) const { return SameText(Name_, Value); }

TVXLConfigObject* TVXLConfigObjects::FindByName(const std::string& Name, bool RaiseIfMissing) {
  for (TVXLConfigObject* Item : Items_)
    if (Item->NameIs(Name)) return Item;
  if (RaiseIfMissing) RaiseNotFoundByName(Name);
  return nullptr;
}

// Each item leaves the list before it is deleted, so the list never holds a pointer to a destroyed
// item.
void TVXLConfigObjects::Clear() {
  if (OwnsItems_) {
    while (!Items_.empty()) {
      TVXLConfigObject* Last = Items_.back();
      Items_.pop_back();
      delete Last;
    }
  }
  Items_.clear();
  ItemsChanged();
}

// The caller owns the returned item until it puts it in the list. The parent and the three flags
// are set first, so the item already follows this collection when it is loaded or changed.
TVXLConfigObject* TVXLConfigObjects::CreateItem() {
  TVXLConfigObject* Item = NewItem();
  if (!Item) throw EVXLPlatformError("The collection cannot create items");
  Item->SetParent(this);
  Item->SetSystem(System());
  Item->SetTemporary(Temporary());
  Item->SetSessionTemporary(SessionTemporary());
  return Item;
}

// Takes ownership only at the insert: when a check raises, the list is unchanged and the item is
// still the caller's, though its parent, flags and ID may already be set.
void TVXLConfigObjects::PlaceItem(int32_t Index, TVXLConfigObject* Item) {
  if (!OwnsItems_) {
    Grow(Count() + 1);
    Items_.insert(Items_.begin() + std::clamp(Index, 0, Count()), Item);
    ItemsChanged();
    return;
  }
  if (Count() >= GetMaxCount()) RaiseMaxCountReached();
  CheckDuplicate(Item);
  Item->SetParent(this);
  if (System() && !Item->System()) Item->SetSystem(true);
  if (Temporary() && !Item->Temporary()) Item->SetTemporary(true);
  // Temporary items are numbered by the collection's own counter and do not use up IDs of the
  // root. An item that already has an ID keeps it.
  if (Temporary()) {
    if (Item->ID() == 0) {
      LastTemporaryID_ = AddWrapped(LastTemporaryID_, 1);
      Item->SetID(LastTemporaryID_);
    }
  } else {
    Item->AssignID();
  }
  // AddBack skips the item's validation, but the limit on the count and the duplicate check above
  // still apply.
  if (!AddingBack_) Item->Validate();
  Index = std::clamp(Index, 0, Count());
  Grow(Count() + 1);
  Items_.insert(Items_.begin() + Index, Item);
  Renumber(Index);
  if (!Item->System() && !Item->Temporary()) SetModified(true);
  ItemsChanged();
}

void TVXLConfigObjects::Add(TVXLConfigObject* Item) { PlaceItem(Count(), Item); }

// The guard resets the flag even when Add raises; otherwise later additions would go in without
// validation.
void TVXLConfigObjects::AddBack(TVXLConfigObject* Item) {
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } Reset{AddingBack_};
  AddingBack_ = true;
  Add(Item);
}

void TVXLConfigObjects::Insert(int32_t Index, TVXLConfigObject* Item) { PlaceItem(Index, Item); }

// The item is left out of the comparison, so it can be given its own name in another spelling.
void TVXLConfigObjects::Rename(TVXLConfigObject* Item, const std::string& NewName) {
  if (OwnsItems_) {
    for (TVXLConfigObject* Other : Items_)
      if (Other != Item && SameText(Other->GetName(), NewName)) RaiseAlreadyExists(Other);
  }
  Item->SetName(NewName);
}

// Takes the item out of the list without freeing it, so an owned item passes to the caller. An
// index out of range is ignored.
void TVXLConfigObjects::Delete(int32_t Index) {
  if (Index < 0 || Index >= Count()) return;
  Items_.erase(Items_.begin() + Index);
  if (OwnsItems_) {
    Renumber(Index);
    SetModified(true);
  }
  ItemsChanged();
}

// The item's index is only a hint, because listing collections do not set it and Sort does not
// renumber. It is checked against the list first, and a search follows when it does not fit. An
// item that is not in the list is left alone.
void TVXLConfigObjects::Remove(TVXLConfigObject* Item) {
  int32_t Index = Item->Index();
  if (Index < 0 || Index >= Count() || Items_[static_cast<size_t>(Index)] != Item) {
    auto It = std::find(Items_.begin(), Items_.end(), Item);
    if (It == Items_.end()) return;
    Index = static_cast<int32_t>(It - Items_.begin());
  }
  Delete(Index);
  // Valid after Delete, which does not free the item.
  Item->MarkDropped();
}

void TVXLConfigObjects::Sort(const std::function<int(TVXLConfigObject*, TVXLConfigObject*)>& Compare) {
  if (Count() > 0) QuickSort(0, Count() - 1, Compare);
}

// Compare must be a consistent ordering, since the inner scans have no bounds check and rely on it
// to stop. The pivot is held as a pointer, so swaps cannot change it. The left part is sorted by
// recursion and the right by the loop. Equal items may change their order.
void TVXLConfigObjects::QuickSort(int32_t Lo, int32_t Hi,
                                  const std::function<int(TVXLConfigObject*, TVXLConfigObject*)>& Compare) {
  while (Lo < Hi) {
    int32_t I = Lo, J = Hi;
    TVXLConfigObject* Pivot = Items_[static_cast<size_t>((Lo + Hi) / 2)];
    do {
      while (Compare(Items_[static_cast<size_t>(I)], Pivot) < 0) ++I;
      while (Compare(Items_[static_cast<size_t>(J)], Pivot) > 0) --J;
      if (I <= J) {
        std::swap(Items_[static_cast<size_t>(I)], Items_[static_cast<size_t>(J)]);
        ++I;
        --J;
      }
    } while (I <= J);
    if (Lo < J) QuickSort(Lo, J, Compare);
    Lo = I;
  }
}

// Tries Prefix1, Prefix2 and so on, so a gap left by a removed item is used again. The last
// possible number is returned even when taken, as stepping past it would overflow.
std::string TVXLConfigObjects::GetUniqueName(const std::string& Prefix) const {
  std::string Name;
  for (int32_t N = 1;; ++N) {
    Name = Prefix + IntToStr(N);
    bool Taken = false;
    for (TVXLConfigObject* Item : Items_)
      if (SameText(Item->GetName(), Name)) {
        Taken = true;
        break;
      }
    if (!Taken || N == 2147483647) return Name;
  }
}

// Compares with OldName, the name as loaded, rather than the current name. A taken name is retried
// with the next global number.
std::string TVXLConfigObjects::GetUniqueTemporaryName(const std::string& Prefix) const {
  for (;;) {
    std::string Name = MakeValidIdentifier(Prefix + IntToStr(NextGlobalObjectNumber()));
    bool Taken = false;
    for (TVXLConfigObject* Item : Items_)
      if (SameText(Item->OldName(), Name)) {
        Taken = true;
        break;
      }
    if (!Taken) return Name;
  }
}

}  // namespace vxl
