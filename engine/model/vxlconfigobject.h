// The object framework of the engine's metadata.
//
// Every piece of metadata (the configuration's users, roles, privileges,
// databases, jobs, stores, modules, filters; a catalog's schemas, tables,
// views, routines and their parts) is a TVXLConfigObject, and every list of
// them a TVXLConfigObjects. The framework gives each object an ID drawn from
// its root, a name, a description and flags; it reports changes to the root,
// validates names, writes and reads each object's record, merges a re-read
// stream into the objects already in memory (so that objects held elsewhere
// keep their identity), finds objects by name and ID, and is the lockable
// object through which the lock manager locks an object.
//
// Not thread-safe: one thread works on a configuration or catalog at a time
// under the file manager's read and update locks. The only shared state is
// the process-wide object counter (NextGlobalObjectNumber).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/vxllockable.h"
#include "foundation/vxlmemstream.h"

namespace vxl {

// ---- Word tables shared by the configuration and catalog objects ----

// "Select" .. "Execute", "All" (0..11).
extern const char* const PrivilegeWords[12];
// "Mon" .. "Sun" and "Monday" .. "Sunday" (0 = Monday).
extern const char* const ShortDayWords[7];
extern const char* const DayWords[7];
// "Jan" .. "Dec" and "January" .. "December" (0 = January).
extern const char* const ShortMonthWords[12];
extern const char* const MonthWords[12];
// "First", "Second", "Third", "Fourth", "Last" (0 = First).
extern const char* const OrdinalWords[5];

// The next value of the process-wide object counter (starts at 0, so the
// first answer is 1; 2147483647 is followed by 1). Safe from any thread:
// temporary names are drawn from it by every session.
int32_t NextGlobalObjectNumber();

// Bits of a 32-bit set; the bit number is taken modulo 32.
bool IsBitSet(uint32_t Bits, int32_t Bit);
void IncludeBit(uint32_t& Bits, int32_t Bit);

// Stream versions are 8-byte fixed point scaled by 10,000 (20200 = 2.02).
inline constexpr int64_t StreamVersion102 = 10200;
inline constexpr int64_t StreamVersion106 = 10600;
inline constexpr int64_t StreamVersion200 = 20000;
inline constexpr int64_t StreamVersion202 = 20200;
// The version this engine writes and the newest it reads.
inline constexpr int64_t CurrentStreamVersion = StreamVersion202;

class TVXLConfigObject;

// How many records of at least MinRecordSize bytes the rest of Stream can
// hold: the bound of every count read from a stream, so that a damaged count
// never makes a reader create more entries than the data could describe.
int32_t BoundedStreamCount(TVXLMemoryStream& Stream, int32_t MinRecordSize);

// Raises Obj's metadata error 100 with "Signature, password, character set
// (ANSI/Unicode), or version number mismatch" when Version is newer than the
// engine reads (raw value above 20200).
void CheckStreamVersion(TVXLConfigObject& Obj, int64_t Version);

// ---- Lock regions ----
//
// Byte ranges of the configuration lock file and of a database's lock file.
// Bytes 0 to 4095 of both files are the session slots; n is the object's
// number (user, job, store, table or view, routine), 1 to 4096, so no two
// regions overlap. A database's read/write region covers those of all its
// tables and its transaction region the transaction bytes of all its tables.
inline constexpr uint32_t MaxLockObjectNumber = 4096;
inline constexpr uint32_t LockRegionSize = 4096;

// Configuration lock file.
inline constexpr uint32_t ConfigReadWriteLockOffset = 4097;
inline constexpr uint32_t ConfigReadWriteLockLength = 4096;
inline constexpr uint32_t ConfigTransactionLockOffset = 4096;
inline constexpr uint32_t ConfigTransactionLockLength = 1;
inline constexpr uint32_t LogReadWriteLockOffset = 8194;
inline constexpr uint32_t LogReadWriteLockLength = 4096;
inline constexpr uint32_t LogTransactionLockOffset = 8193;
inline constexpr uint32_t LogTransactionLockLength = 1;
inline constexpr uint32_t UserLockBase = 12290;
inline constexpr uint32_t JobLockBase = 16789506;
inline constexpr uint32_t StoreLockBase = 33566722;

// Database lock file.
inline constexpr uint32_t DatabaseSharedLockOffset = 4096;
inline constexpr uint32_t DatabaseSharedLockLength = 4096;
inline constexpr uint32_t DatabaseReadWriteLockOffset = 16793601;
inline constexpr uint32_t DatabaseReadWriteLockLength = 16777216;
inline constexpr uint32_t DatabaseTransactionLockOffset = 16789505;
inline constexpr uint32_t DatabaseTransactionLockLength = 4096;
inline constexpr uint32_t CatalogReadWriteLockOffset = 8193;
inline constexpr uint32_t CatalogReadWriteLockLength = 4096;
inline constexpr uint32_t CatalogTransactionLockOffset = 8192;
inline constexpr uint32_t CatalogTransactionLockLength = 1;
inline constexpr uint32_t TableSharedLockBase = 12289;
inline constexpr uint32_t TableReadWriteLockBase = 16793601;
inline constexpr uint32_t TableTransactionLockBase = 16789504;  // + n, length 1
inline constexpr uint32_t RoutineLockBase = 33570817;

// Base + (Number - 1) * 4096: the region of object Number in a numbered
// series. Number must lie in 1..4096 (the callers check it).
constexpr uint32_t NumberedLockOffset(uint32_t Base, int32_t Number) {
  return Base + (static_cast<uint32_t>(Number) - 1u) * LockRegionSize;
}
constexpr bool IsValidLockObjectNumber(int32_t Number) {
  return Number >= 1 && static_cast<uint32_t>(Number) <= MaxLockObjectNumber;
}

// ---- Error codes of the framework ----
inline constexpr int32_t MetadataErrorCode = 100;
inline constexpr int32_t SystemObjectErrorCode = 200;
inline constexpr int32_t StillReferencedErrorCode = 201;
inline constexpr int32_t LockErrorCode = 300;
inline constexpr int32_t UnlockErrorCode = 301;
inline constexpr int32_t AlreadyExistsErrorCode = 400;
inline constexpr int32_t NotFoundErrorCode = 401;
inline constexpr int32_t MaxCountErrorCode = 405;
inline constexpr int32_t InvalidIdentifierErrorCode = 406;

// Names of objects are limited to this many characters, except for
// temporary objects and the engine's internal copies of tables.
inline constexpr size_t MaxObjectNameLength = 40;

// The base of every configuration and catalog object.
//
// Root is the configuration the object belongs to (catalog objects too); it
// is not owned and may be nil. The root answers NextID, DoObjectDropped,
// GetStreamVersion and the modified flag for its objects; a catalog
// overrides those for the objects of its database.
class TVXLConfigObject : public TVXLLockableObject {
 public:
  // ID 0, Index -1. HasName is what the class answers for HasName (taken
  // here once, as constructors cannot ask a virtual).
  explicit TVXLConfigObject(TVXLConfigObject* Root, bool HasName = true);
  ~TVXLConfigObject() override = default;
  TVXLConfigObject(const TVXLConfigObject&) = delete;
  TVXLConfigObject& operator=(const TVXLConfigObject&) = delete;

  // ---- Fields ----
  TVXLConfigObject* Root() const { return Root_; }
  int32_t Index() const { return Index_; }
  void SetIndex(int32_t Value) { Index_ = Value; }
  bool Loaded() const { return Loaded_; }
  void SetLoaded(bool Value) { Loaded_ = Value; }
  int32_t ID() const { return ID_; }
  // Stores a different value and marks the object modified.
  void SetID(int32_t Value);
  // The collection that holds the object, or for a collection its owner.
  TVXLConfigObject* Parent() const { return Parent_; }
  void SetParent(TVXLConfigObject* Value) { Parent_ = Value; }
  bool HasName() const { return HasName_; }
  const std::string& Name() const { return Name_; }
  // Store a value that differs (with case) and mark the object modified.
  void SetName(const std::string& Value);
  void SetDescription(const std::string& Value);
  const std::string& Description() const { return Description_; }
  // The name as last read from the stream; the names of the object's files
  // follow it. The local engine also sets it for objects it names itself.
  const std::string& OldName() const { return OldName_; }
  void SetOldName(const std::string& Value) { OldName_ = Value; }
  bool Hidden() const { return Hidden_; }
  bool ReadOnly() const { return ReadOnly_; }
  bool System() const { return System_; }
  bool Temporary() const { return Temporary_; }
  bool SessionTemporary() const { return SessionTemporary_; }
  // The engine's hidden working copy of a table: no name length limit.
  bool InternalCopy() const { return InternalCopy_; }
  void SetInternalCopy(bool Value) { InternalCopy_ = Value; }
  // Bit 0 in a transaction, 1 changed in it, 2 being repaired, 3 dropped.
  uint8_t StateBits() const { return StateBits_; }
  bool IsStateBitSet(int Bit) const { return (StateBits_ >> Bit) & 1u; }

  // ---- Errors (never return) ----
  // 100 "There is an error in the metadata for the %s %s (%s)" with the kind
  // word, Name and Detail, carrying Line and Column.
  [[noreturn]] virtual void RaiseMetadataError(const std::string& Detail, int32_t Line = 0, int32_t Column = 0);
  // 406 "Invalid %s identifier '%s'".
  [[noreturn]] virtual void RaiseInvalidIdentifier();
  // 200 "This operation cannot be performed on the system %s %s or any
  // privileges granted to it".
  [[noreturn]] virtual void RaiseSystemObjectError();
  // 201 "The %s %s cannot be dropped because it is still referenced by the
  // %s %s".
  [[noreturn]] virtual void RaiseStillReferenced(TVXLConfigObject* Referrer);

  // ---- Change reporting ----
  // The root's flag; False without a root.
  virtual bool GetModified() const;
  // Passed to the root only when the object has a root and a parent and is
  // neither System, Temporary nor SessionTemporary.
  virtual void SetModified(bool Value);

  // ---- Flags (store the flag; collections pass it on to their items) ----
  virtual void SetHidden(bool Value) { Hidden_ = Value; }
  virtual void SetReadOnly(bool Value) { ReadOnly_ = Value; }
  virtual void SetSystem(bool Value) { System_ = Value; }
  virtual void SetTemporary(bool Value) { Temporary_ = Value; }
  virtual void SetSessionTemporary(bool Value) { SessionTemporary_ = Value; }

  // ---- Identity ----
  // The Name field; privileges answer their privilege word, granted roles
  // the role's name.
  virtual std::string GetName() const { return Name_; }
  // SameText(GetName(), Value), without copying the name where GetName
  // answers the field: a class that answers another name for GetName
  // answers it here too.
  virtual bool NameIs(std::string_view Value) const;
  // The kind word of messages: "object" here.
  virtual std::string GetObjectTypeName() const { return "object"; }
  // When the object has a root and its ID is 0: ID := NextID.
  virtual void AssignID();
  // Forgets references resolved by ID or name and caches; called after
  // Assign and LoadFromStream so that they are resolved again on demand.
  virtual void ClearReferences() {}

  // ---- Root services ----
  // Answered by the roots; every other object passes them on to its root
  // (catalog objects to their catalog, the parts of an object to it).
  // Steps the root's last ID and answers it; objects without a root get 0.
  virtual int32_t NextID();
  // Reports an object that a merge-load dropped (before it is freed).
  virtual void DoObjectDropped(TVXLConfigObject* Obj);
  // Version of the stream being read or written.
  virtual int64_t GetStreamVersion() const;

  // ---- Copy, compare, stream, check ----
  // Copies Index, ID, Name, Description, Hidden and ReadOnly, then
  // SetModified (True) and ClearReferences.
  virtual void Assign(const TVXLConfigObject& Source);
  // Same ID, names equal ignoring case, descriptions equal with case.
  virtual bool IsEqual(const TVXLConfigObject& Other) const;
  // The object record: ID, then (with a name) Name and Description, then
  // Hidden and ReadOnly. Subclasses append their fields after it.
  virtual void SaveToStream(TVXLMemoryStream& Stream);
  // Reads the record, copies the name into OldName, ClearReferences, sets
  // Loaded.
  virtual void LoadFromStream(TVXLMemoryStream& Stream);
  // A named object needs a valid identifier of at most 40 characters (no
  // limit for Temporary and InternalCopy objects): else 406.
  virtual void Validate();
  virtual void Compile() {}
  virtual void Uncompile() {}
  // Reads the next 32-bit integer and puts the position back.
  static int32_t PeekObjectID(TVXLMemoryStream& Stream);

  // ---- State bits ----
  virtual void SetInTransaction() { StateBits_ |= 1u; }
  virtual void ClearInTransaction() { StateBits_ &= ~1u; }
  virtual void SetTransactionChanged() { StateBits_ |= 2u; }
  virtual void ClearTransactionChanged() { StateBits_ &= ~2u; }
  virtual void SetStateBit2() { StateBits_ |= 4u; }
  virtual void ClearStateBit2() { StateBits_ &= ~4u; }
  // The object was taken out of its collection; whoever holds it frees it.
  virtual void MarkDropped() { StateBits_ |= 8u; }

  // ---- References ----
  // RaiseSystemObjectError when System.
  virtual void CheckNotSystem();
  // Raises 201 when another object still refers to this one; nothing here.
  virtual void CheckNotReferenced() {}
  // True when this object (or a part of it) refers to Obj, with the
  // referring part in Referrer; False here.
  virtual bool References(TVXLConfigObject* Obj, TVXLConfigObject*& Referrer);

  // ---- Lockable object ----
  // Offset 0 and length 0 here (no region).
  uint32_t GetLockOffset(TVXLLockType LockType) const override;
  uint32_t GetLockLength(TVXLLockType LockType) const override;
  // 256 for shared and exclusive, 32768 for read, write and transaction.
  uint32_t GetLockRetryCount(TVXLLockType LockType) const override;
  // 3 ms for kinds 1 to 5.
  uint32_t GetLockRetryWait(TVXLLockType LockType) const override;
  // 300 "Cannot lock the %s %s for %s access" / 301 "Cannot unlock ...".
  [[noreturn]] void RaiseLockError(TVXLLockType LockType) override;
  [[noreturn]] void RaiseUnlockError(TVXLLockType LockType) override;
  bool IsLockReadOnly() const override { return ReadOnly_; }
  void SetLockReadOnly(bool Value) override { SetReadOnly(Value); }
  bool IsLockTemporary() const override { return Temporary_; }
  bool IsLockSessionTemporary() const override { return SessionTemporary_; }
  std::string GetLockObjectKind() const override { return GetObjectTypeName(); }
  std::string GetLockObjectName() const override { return GetName(); }

 protected:
  // Stores Value into Field when it differs and marks the object modified:
  // the common form of the setters of the subclasses.
  template <typename T>
  void SetField(T& Field, const T& Value) {
    if (Field != Value) {
      Field = Value;
      SetModified(true);
    }
  }
  // For strings compared ignoring case (SameText).
  void SetTextField(std::string& Field, const std::string& Value);

 private:
  TVXLConfigObject* Root_;
  int32_t Index_ = -1;
  bool Loaded_ = false;
  int32_t ID_ = 0;
  TVXLConfigObject* Parent_ = nullptr;
  bool HasName_;
  std::string Name_;
  std::string OldName_;
  std::string Description_;
  bool Hidden_ = false;
  bool ReadOnly_ = false;
  bool System_ = false;
  bool Temporary_ = false;
  bool SessionTemporary_ = false;
  bool InternalCopy_ = false;
  uint8_t StateBits_ = 0;
};

// The base of every collection of configuration and catalog objects.
//
// An owning collection creates, frees, streams and validates its items and
// checks their count and uniqueness. A non-owning collection (the list of all
// users and roles, lists of referenced tables) only holds pointers: adding,
// inserting and deleting change nothing but the array, the stream operations
// do nothing and Clear only empties the array.
//
// Items are handed in as raw pointers. Add and Insert on an owning
// collection take ownership only when they succeed; when they raise, the
// caller still owns the item (AddOwned does this with a unique_ptr). Delete
// and Remove hand the item back to the caller, who frees it.
class TVXLConfigObjects : public TVXLConfigObject {
 public:
  // OwnsItems is what the class answers for GetOwnsItems.
  explicit TVXLConfigObjects(TVXLConfigObject* Root, bool OwnsItems = true);
  // Frees the items when the collection owns them.
  ~TVXLConfigObjects() override;

  int32_t Count() const { return static_cast<int32_t>(Items_.size()); }
  int32_t Capacity() const { return Capacity_; }
  bool OwnsItems() const { return OwnsItems_; }
  // Item Index, 0 <= Index < Count.
  TVXLConfigObject* Item(int32_t Index) const { return Items_[static_cast<size_t>(Index)]; }

  // ---- Overrides of the object ----
  void SetSystem(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetSessionTemporary(bool Value) override;
  void AssignID() override {}
  // SetCount (Source's count); an owning collection assigns item by item, a
  // non-owning one copies the pointers; ItemsChanged. Only ItemsChanged when
  // Source is not a collection.
  void Assign(const TVXLConfigObject& Source) override;
  // Same count; then item by item (IsEqual, or the pointers when not owning).
  bool IsEqual(const TVXLConfigObject& Other) const override;
  // Count of the items that are not System, then each such item's record.
  // Nothing for a non-owning collection.
  void SaveToStream(TVXLMemoryStream& Stream) override;
  // Fresh load into an empty collection, else the merge-load that keeps the
  // items whose IDs the stream carries and drops (reporting them to the
  // root's DoObjectDropped) those it no longer carries; System items stay.
  // The count read is trusted only as far as the remaining bytes can hold
  // that many records.
  void LoadFromStream(TVXLMemoryStream& Stream) override;
  // Count (405 above GetMaxCount), duplicates (400 naming the later item),
  // then each item's Validate.
  void Validate() override;
  void Compile() override;
  void Uncompile() override;
  // Asks every item in order; the first True answers.
  bool References(TVXLConfigObject* Obj, TVXLConfigObject*& Referrer) override;

  // ---- Collection operations ----
  // A new item of the collection's class for the root (nil here). The caller
  // owns it.
  virtual TVXLConfigObject* NewItem();
  // RaiseAlreadyExists (the existing item) when IsDuplicate (Item, existing)
  // holds for an item other than Item itself.
  virtual void CheckDuplicate(TVXLConfigObject* Item);
  // The names (GetName) are equal ignoring case.
  virtual bool IsDuplicate(const TVXLConfigObject* A, const TVXLConfigObject* B) const;
  // 400 "The %s %s already exists" with Item's kind and name.
  [[noreturn]] virtual void RaiseAlreadyExists(const TVXLConfigObject* Item);
  // 401 "The %s %s does not exist" with the collection's kind and the ID or
  // name.
  [[noreturn]] virtual void RaiseNotFoundByID(int32_t ID);
  [[noreturn]] virtual void RaiseNotFoundByName(const std::string& Name);
  // 405 "The maximum number of %ss has been reached (%s)".
  [[noreturn]] virtual void RaiseMaxCountReached();
  virtual int32_t GetMaxCount() const { return 2147483647; }
  // The name of the system table that lists the collection's items: what
  // the collection's class definer answers (vxlsystabledefiner.h); empty
  // for a collection without a table.
  virtual std::string GetInformationTableName() const { return std::string(); }
  // After every add, insert, delete, clear, load and assign.
  virtual void ItemsChanged() {}
  // Linear scans in collection order; nil, or 401 when RaiseIfMissing.
  // FindByName compares GetName ignoring case and trailing blanks.
  virtual TVXLConfigObject* FindByID(int32_t ID, bool RaiseIfMissing);
  virtual TVXLConfigObject* FindByName(const std::string& Name, bool RaiseIfMissing);
  // Frees (owning) or forgets (non-owning) every item; ItemsChanged.
  virtual void Clear();
  // NewItem with Parent := the collection and the collection's System,
  // Temporary and SessionTemporary flags. The caller owns it.
  virtual TVXLConfigObject* CreateItem();
  virtual void Add(TVXLConfigObject* Item);
  virtual void Insert(int32_t Index, TVXLConfigObject* Item);
  // Add of an item this collection held and validated before, unchanged in
  // its own definition since Delete took it out: it is not validated again.
  void AddBack(TVXLConfigObject* Item);
  // 400 naming the other item whose name equals NewName ignoring case;
  // otherwise Item's SetName (NewName).
  virtual void Rename(TVXLConfigObject* Item, const std::string& NewName);
  // Takes the item out without freeing it (the caller owns it now).
  virtual void Delete(int32_t Index);

  // Delete at the item's Index, then its MarkDropped. The caller frees it.
  void Remove(TVXLConfigObject* Item);
  // Add, and on success the collection owns the item; on failure the
  // unique_ptr frees it and the error passes on.
  template <typename T>
  T* AddOwned(std::unique_ptr<T> Item) {
    Add(Item.get());
    return OwnsItems_ ? Item.release() : Item.get();
  }
  // Resizes: an owning collection frees the surplus items from the end or
  // creates the missing ones with CreateItem (each given its Index); marks
  // the collection modified when an owning collection's count changed.
  void SetCount(int32_t NewCount);
  // Sorts the whole collection (Index fields are not updated).
  void Sort(const std::function<int(TVXLConfigObject*, TVXLConfigObject*)>& Compare);
  // Prefix followed by the first N = 1, 2, ... that no item's name matches
  // ignoring case.
  std::string GetUniqueName(const std::string& Prefix) const;
  // A valid identifier of Prefix and the next global object number that no
  // item carries as its OldName (the names of existing files).
  std::string GetUniqueTemporaryName(const std::string& Prefix) const;

 protected:
  // Ownership check, placing and renumbering shared by Add and Insert.
  void PlaceItem(int32_t Index, TVXLConfigObject* Item);
  void Grow(int32_t NeededCount);
  void Renumber(int32_t From);

 private:
  void QuickSort(int32_t Lo, int32_t Hi, const std::function<int(TVXLConfigObject*, TVXLConfigObject*)>& Compare);

  std::vector<TVXLConfigObject*> Items_;
  int32_t Capacity_ = 0;
  bool OwnsItems_;
  // Set during AddBack: PlaceItem skips the item's Validate.
  bool AddingBack_ = false;
  int32_t LastTemporaryID_ = 0;
};

}  // namespace vxl
