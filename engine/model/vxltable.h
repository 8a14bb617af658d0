// Tables of a catalog and their lists.
//
// TVXLVirtualTable is what tables and views share (a "table or view"): the
// table number that places its regions in the database lock file. A
// TVXLBaseTable adds the storage parameters of the table files, encryption,
// its format version and structure revision and its publishing state.
//
// A schema keeps its tables in TVXLBaseTables, the tables of CREATE
// TEMPORARY TABLE in TVXLTemporaryTables and every table and view in
// TVXLVirtualTables. TVXLReferencedTables lists tables it does not own (the
// tables a foreign key links, the tables of a transaction).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "model/vxlcatalog.h"
#include "model/vxlcolumn.h"
#include "model/vxlconstraint.h"
#include "model/vxlindex.h"
#include "model/vxltrigger.h"
#include "model/vxlsystabledefiner.h"

namespace vxl {

class TVXLBaseTables;
class TVXLReferencedTables;

// The grants on a table.
class TVXLTablePrivileges : public TVXLPrivileges {
 public:
  using TVXLPrivileges::TVXLPrivileges;
  std::string GetInformationTableName() const override { return InformationTableOf<TVXLTablePrivileges>(); }
};

// A table or a view.
//
// Record (rows shared with views): the privileged record, the columns, the
// indexes, the triggers (streams newer than 1.02), the table number.
class TVXLVirtualTable : public TVXLPrivilegedSchemaObject {
 public:
  // Privileges: the grant list of the kind of object (a table's or a
  // view's), which names the system table that lists the grants.
  TVXLVirtualTable(TVXLConfigObject* Root, TVXLCatalog* Catalog, TVXLUser* Creator,
                   std::unique_ptr<TVXLPrivileges> Privileges);
  ~TVXLVirtualTable() override;

  TVXLColumns& Columns() const { return *Columns_; }
  // Filled and read by the SQL execution layer; never streamed.
  TVXLSelectedColumns& SelectedColumns() const { return *SelectedColumns_; }
  TVXLIndexes& Indexes() const { return *Indexes_; }
  TVXLTriggers& Triggers() const { return *Triggers_; }
  // Views answer whether they can be updated through; tables never.
  virtual bool IsUpdateableView() const { return false; }
  // A hidden Integer column "__RowID", added to the columns.
  TVXLColumn* AddRowIDColumn();

  int32_t TableNumber() const { return TableNumber_; }
  // Stores a different value and marks the object modified.
  void SetTableNumber(int32_t Value) { SetField(TableNumber_, Value); }
  int32_t GetLockNumber() const override { return TableNumber_; }

  void SetSystem(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetSessionTemporary(bool Value) override;
  std::string GetObjectTypeName() const override { return "table or view"; }
  // Also the caches of the columns, indexes and triggers.
  void ClearReferences() override;
  void Validate() override;
  void Compile() override;
  void Uncompile() override;
  // The columns, the indexes or the triggers (asked in this order) refer to
  // Obj.
  bool References(TVXLConfigObject* Obj, TVXLConfigObject*& Referrer) override;
  void Assign(const TVXLConfigObject& Source) override;
  bool IsEqual(const TVXLConfigObject& Other) const override;
  void SaveToStream(TVXLMemoryStream& Stream) override;
  // A stored table number outside 1 .. 4096 is refused with 100: its lock
  // regions would be the database's own.
  void LoadFromStream(TVXLMemoryStream& Stream) override;
  // The table-or-view regions of the database lock file; none without a
  // valid table number.
  uint32_t GetLockOffset(TVXLLockType LockType) const override;
  uint32_t GetLockLength(TVXLLockType LockType) const override;
  // Clears the run-time state of ALTER TABLE and of the use count.
  virtual void ResetRuntimeState() {}
  // 201 when another table or view of the Default schema refers to this
  // one.
  void CheckNotReferenced() override;

 protected:
  // The privileged record and the parts of a table or view before the
  // table number (columns, indexes, triggers).
  virtual void SaveParts(TVXLMemoryStream& Stream);
  virtual void LoadParts(TVXLMemoryStream& Stream);

 private:
  std::unique_ptr<TVXLColumns> Columns_;
  std::unique_ptr<TVXLSelectedColumns> SelectedColumns_;
  std::unique_ptr<TVXLIndexes> Indexes_;
  std::unique_ptr<TVXLTriggers> Triggers_;
  int32_t TableNumber_ = 0;
};

// Storage parameters and their defaults.
inline constexpr int32_t DefaultIndexPageSize = 4096;
inline constexpr int32_t DefaultBlobBlockSize = 512;
inline constexpr int32_t DefaultPublishBlockSize = 512;
inline constexpr int32_t DefaultMaxRowBufferSize = 32768;
inline constexpr int32_t DefaultMaxIndexBufferSize = 65536;
inline constexpr int32_t DefaultMaxBlobBufferSize = 32768;
inline constexpr int32_t DefaultMaxPublishBufferSize = 32768;
inline constexpr int32_t MinIndexPageSize = 1024;
inline constexpr int32_t MinBlobBlockSize = 64;
inline constexpr int32_t MinPublishBlockSize = 64;
inline constexpr int32_t MinRowBufferSize = 4096;
inline constexpr int32_t MinIndexBufferSize = 8192;
inline constexpr int32_t MinBlobBufferSize = 4096;
inline constexpr int32_t MinPublishBufferSize = 4096;

// A stored table (or a temporary one). Its grants are TVXLTablePrivileges.
class TVXLBaseTable : public TVXLVirtualTable {
 public:
  TVXLBaseTable(TVXLConfigObject* Root, TVXLCatalog* Catalog, TVXLUser* Creator = nullptr);
  ~TVXLBaseTable() override;

  // The table's files are watched through the counter of its number.
  int32_t GetChangeCounterNumber() const override { return TableNumber(); }

  TVXLConstraints& Constraints() const { return *Constraints_; }
  // The tables this table's foreign keys link to and the tables whose
  // foreign keys link to it, sorted by table number; rebuilt, not streamed.
  TVXLReferencedTables& ReferencedTables() const { return *ReferencedTables_; }
  bool IsReferenced() const { return IsReferenced_; }
  int32_t Revision() const { return Revision_; }
  int64_t Version() const { return Version_; }
  bool Encrypted() const { return Encrypted_; }
  int32_t RowSize() const { return RowSize_; }
  int32_t IndexPageSize() const { return IndexPageSize_; }
  int32_t BlobBlockSize() const { return BlobBlockSize_; }
  int32_t PublishBlockSize() const { return PublishBlockSize_; }
  int32_t MaxRowBufferSize() const { return MaxRowBufferSize_; }
  int32_t MaxIndexBufferSize() const { return MaxIndexBufferSize_; }
  int32_t MaxBlobBufferSize() const { return MaxBlobBufferSize_; }
  int32_t MaxPublishBufferSize() const { return MaxPublishBufferSize_; }
  int32_t PublishCompression() const { return PublishCompression_; }
  bool Published() const { return Published_; }
  int64_t PublishedOn() const { return PublishedOn_; }
  const std::string& PublishID() const { return PublishID_; }

  // Setters store a different value (rounded up to a multiple of 8, or
  // raised to the minimum, as each says) and mark the table modified.
  void SetEncrypted(bool Value) { SetField(Encrypted_, Value); }
  // Only raises the version; a lower or equal one is ignored.
  void SetVersion(int64_t Value);
  void SetIndexPageSize(int32_t Value);
  void SetBlobBlockSize(int32_t Value);
  void SetPublishBlockSize(int32_t Value);
  void SetMaxRowBufferSize(int32_t Value);
  void SetMaxIndexBufferSize(int32_t Value);
  void SetMaxBlobBufferSize(int32_t Value);
  void SetMaxPublishBufferSize(int32_t Value);
  void SetPublishCompression(int32_t Value) { SetField(PublishCompression_, Value); }
  // On: the current timestamp and a new GUID; off: both cleared.
  void SetPublished(bool Value);
  void IncrementRevision();

  // Foreign keys without a target take this table; then the targets learn
  // the IDs of their sources.
  void CompleteForeignKeyIDs();
  void CompleteSourceConstraintIDs(TVXLBaseTable* Source);
  // Refills ReferencedTables and IsReferenced (cycles of foreign keys are
  // followed once).
  void RebuildReferencedTables();
  // The index page holds every index's key buffer (rounded up to 4096).
  void UpdateIndexPageSize();
  // The key index columns on Column take its collation.
  void UpdateIndexCollations(TVXLColumn* Column);
  // The hidden primary key "__PrimaryKey" on the first column, with its
  // index.
  void AddPrimaryKeyOnRowID();
  void RemovePrimaryKeyOnRowID();
  // The first primary key or unique constraint on the same columns (IDs and
  // types, in order) as TargetColumns; 100 when there is none.
  TVXLConstraint* FindCandidateKey(TVXLTargetTableColumns& TargetColumns);
  virtual void RaiseNoCandidateKey(TVXLTargetTableColumns& TargetColumns);

  // Run-time state (never streamed, assigned or compared).
  bool AlterInProgress() const { return AlterInProgress_; }
  void SetAlterInProgress(bool Value) { AlterInProgress_ = Value; }
  // On the work copy of ALTER TABLE, set by the statement handler: the rows
  // must be copied into a new structure / an identity column restarts.
  bool StructureChanged() const { return StructureChanged_; }
  void SetStructureChanged(bool Value) { StructureChanged_ = Value; }
  bool IdentityChanged() const { return IdentityChanged_; }
  void SetIdentityChanged(bool Value) { IdentityChanged_ = Value; }
  int32_t UseCount() const { return UseCount_; }
  void AddUse() { ++UseCount_; }
  void ReleaseUse() {
    if (UseCount_ > 0) --UseCount_;
  }
  bool LoadingUpdates() const { return LoadingUpdates_; }
  void SetLoadingUpdates(bool Value) { LoadingUpdates_ = Value; }
  // A foreign key started or stopped referencing this table (a definition
  // being built): its list of referenced tables is to be rebuilt.
  bool NewForeignKeyTarget() const { return NewForeignKeyTarget_; }
  void SetNewForeignKeyTarget(bool Value) { NewForeignKeyTarget_ = Value; }
  void ResetRuntimeState() override;

  // "table", or "temporary table" for a temporary or session table.
  std::string GetObjectTypeName() const override;
  void SetSystem(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetSessionTemporary(bool Value) override;
  // Also the constraints' caches and the referenced tables.
  void ClearReferences() override;
  void Assign(const TVXLConfigObject& Source) override;
  bool IsEqual(const TVXLConfigObject& Other) const override;
  void SaveToStream(TVXLMemoryStream& Stream) override;
  void LoadFromStream(TVXLMemoryStream& Stream) override;
  // The table and its parts, the foreign key IDs, the row size, then the
  // storage parameters in order (100 with the first that fails).
  void Validate() override;
  void Compile() override;
  void Uncompile() override;
  // Columns, indexes, constraints (not when Obj is the table itself),
  // triggers; during ALTER TABLE the work copy answers.
  bool References(TVXLConfigObject* Obj, TVXLConfigObject*& Referrer) override;
  // Select, Insert, Update, Delete, Create, Alter, Drop; basic: the first
  // four.
  void GrantAll(TVXLUser* Grantor, TVXLAuthorization* Grantee) override;
  void GrantBasic(TVXLUser* Grantor, TVXLAuthorization* Grantee) override;
  // 100 "The compression %s is invalid".
  virtual void RaiseInvalidPublishCompression();

 private:
  std::unique_ptr<TVXLConstraints> Constraints_;
  std::unique_ptr<TVXLReferencedTables> ReferencedTables_;
  bool IsReferenced_ = false;
  bool RebuildingReferences_ = false;
  int32_t Revision_ = 1;
  int64_t Version_ = 10000;
  bool Encrypted_ = false;
  int32_t RowSize_ = 0;
  int32_t IndexPageSize_ = DefaultIndexPageSize;
  int32_t BlobBlockSize_ = DefaultBlobBlockSize;
  int32_t PublishBlockSize_ = DefaultPublishBlockSize;
  int32_t MaxRowBufferSize_ = DefaultMaxRowBufferSize;
  int32_t MaxIndexBufferSize_ = DefaultMaxIndexBufferSize;
  int32_t MaxBlobBufferSize_ = DefaultMaxBlobBufferSize;
  int32_t MaxPublishBufferSize_ = DefaultMaxPublishBufferSize;
  int32_t PublishCompression_ = 0;
  bool Published_ = false;
  int64_t PublishedOn_ = 0;
  std::string PublishID_;

  bool AlterInProgress_ = false;
  bool StructureChanged_ = false;
  bool IdentityChanged_ = false;
  int32_t UseCount_ = 0;
  bool LoadingUpdates_ = false;
  bool NewForeignKeyTarget_ = false;
};

// Every table then every view of a schema; owns nothing. The schema's
// rebuild refuses the 4096th entry.
class TVXLVirtualTables : public TVXLPrivilegedCatalogObjects {
 public:
  TVXLVirtualTables(TVXLConfigObject* Root, TVXLCatalog* Catalog)
      : TVXLPrivilegedCatalogObjects(Root, Catalog, false) {}
  TVXLVirtualTable* GetItem(int32_t Index) const { return static_cast<TVXLVirtualTable*>(Item(Index)); }
  std::string GetObjectTypeName() const override { return "table or view"; }
  int32_t GetMaxCount() const override { return MaxTableNumber; }
  void SetModified(bool) override {}
};

// The tables of a schema. Whether the list owns its tables is decided by
// its class (TVXLReferencedTables owns none) and given to the constructor.
class TVXLBaseTables : public TVXLPrivilegedCatalogObjects {
 public:
  TVXLBaseTables(TVXLConfigObject* Root, TVXLCatalog* Catalog, bool OwnsItems = true)
      : TVXLPrivilegedCatalogObjects(Root, Catalog, OwnsItems) {}
  TVXLBaseTable* GetItem(int32_t Index) const { return static_cast<TVXLBaseTable*>(Item(Index)); }
  std::string GetObjectTypeName() const override { return "table"; }
  TVXLConfigObject* NewItem() override;
  TVXLPrivilegedConfigObject* NewPrivilegedItem(TVXLUser* Creator) override;
  // Unique among the schema's tables, temporary tables, views and derived
  // tables (400).
  void CheckDuplicate(TVXLConfigObject* Item) override;
  // The schema rebuilds its list of all tables and views.
  void ItemsChanged() override;
  std::string GetInformationTableName() const override { return InformationTableOf<TVXLBaseTables>(); }

 protected:
  // The other lists of the schema that share the name space.
  void CheckOtherLists(TVXLConfigObject* Item, const TVXLConfigObjects* Except);
  bool CheckingDuplicate_ = false;
};

// The tables of CREATE TEMPORARY TABLE; changes never mark the catalog.
class TVXLTemporaryTables : public TVXLBaseTables {
 public:
  TVXLTemporaryTables(TVXLConfigObject* Root, TVXLCatalog* Catalog) : TVXLBaseTables(Root, Catalog, true) {}
  std::string GetObjectTypeName() const override { return "temporary table"; }
  std::string GetInformationTableName() const override { return InformationTableOf<TVXLTemporaryTables>(); }
  void SetModified(bool) override {}
  void CheckDuplicate(TVXLConfigObject* Item) override;
  void ItemsChanged() override {}
};

// Tables listed without being owned.
class TVXLReferencedTables : public TVXLBaseTables {
 public:
  TVXLReferencedTables(TVXLConfigObject* Root, TVXLCatalog* Catalog) : TVXLBaseTables(Root, Catalog, false) {}
  std::string GetObjectTypeName() const override { return "referenced table"; }
  void SetModified(bool) override {}
  void ItemsChanged() override {}
  void CheckDuplicate(TVXLConfigObject*) override {}
  void SortByTableNumber();
  void SortByObjectID();
  // From the end towards the start, an item whose ID equals that of the
  // item before it is taken out (not freed).
  void RemoveDuplicates();
};

}  // namespace vxl
