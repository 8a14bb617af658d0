// Constraints of base tables: primary keys, foreign keys, unique and check
// constraints.
//
// Key constraints name their columns and the index that enforces them; a
// foreign key also names its target table, the target's key constraint, the
// target columns and its actions; a primary key or unique constraint lists
// the foreign keys that reference it (its source constraints). Referenced
// objects are kept by ID and cached on demand; ClearReferences forgets the
// caches, so none outlives the object it points to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "model/vxlcatalog.h"

namespace vxl {

class TVXLBaseTable;
class TVXLColumn;
class TVXLCompiledExpr;
class TVXLConstraint;
class TVXLIndex;

using TVXLConstraintType = int32_t;
inline constexpr TVXLConstraintType ctPrimaryKey = 1;
inline constexpr TVXLConstraintType ctForeignKey = 2;
inline constexpr TVXLConstraintType ctUnique = 3;
inline constexpr TVXLConstraintType ctCheck = 4;

using TVXLReferentialAction = int32_t;
inline constexpr TVXLReferentialAction raNoAction = 0;
inline constexpr TVXLReferentialAction raCascade = 1;
inline constexpr TVXLReferentialAction raSetNull = 2;
inline constexpr TVXLReferentialAction raSetDefault = 3;
inline constexpr TVXLReferentialAction raRestrict = 4;

inline constexpr const char* PrimaryKeyOnRowIDName = "__PrimaryKey";

// A column of a key constraint (of its own table). Record: ID, Hidden,
// ReadOnly, column ID.
class TVXLConstraintColumn : public TVXLCatalogObject {
 public:
  TVXLConstraintColumn(TVXLConfigObject* Root, TVXLCatalog* Catalog) : TVXLCatalogObject(Root, Catalog, false) {}

  int32_t ColumnID() const { return ColumnID_; }
  TVXLConstraint* GetConstraint() const;
  // Cached, else the column with the ID in the constraint's table (401).
  virtual TVXLColumn* GetColumn();
  void SetColumn(TVXLColumn* Column);
  // 100 "The BLOB column %s cannot be used in a foreign key constraint".
  virtual void RaiseBlobInForeignKey();

  std::string GetObjectTypeName() const override { return "constraint column"; }
  void ClearReferences() override { Column_ = nullptr; }
  void Assign(const TVXLConfigObject& Source) override;
  bool IsEqual(const TVXLConfigObject& Other) const override;
  void SaveToStream(TVXLMemoryStream& Stream) override;
  void LoadFromStream(TVXLMemoryStream& Stream) override;
  // A large-object column is refused (in every kind of constraint).
  void Validate() override;
  bool References(TVXLConfigObject* Obj, TVXLConfigObject*& Referrer) override;

 protected:
  // The column list the ID is looked up in.
  virtual class TVXLColumns* GetColumnList() const;
  int32_t ColumnID_ = 0;
  TVXLColumn* Column_ = nullptr;
};

// A column of a foreign key's target table.
class TVXLTargetTableColumn : public TVXLConstraintColumn {
 public:
  using TVXLConstraintColumn::TVXLConstraintColumn;
  void Validate() override { TVXLCatalogObject::Validate(); }

 protected:
  TVXLColumns* GetColumnList() const override;
};

// A foreign key (table ID, constraint ID) that references the owning key
// constraint.
class TVXLSourceConstraint : public TVXLCatalogObject {
 public:
  TVXLSourceConstraint(TVXLConfigObject* Root, TVXLCatalog* Catalog) : TVXLCatalogObject(Root, Catalog, false) {}

  int32_t TableID() const { return TableID_; }
  int32_t ConstraintID() const { return ConstraintID_; }
  // The schema of the key constraint's table.
  TVXLSchema* GetSchema() const;
  // The base table with the ID in that schema (the work copy among the
  // temporary tables while the table is being altered); 401 when gone.
  TVXLBaseTable* GetTable();
  void SetTable(TVXLBaseTable* Table);
  void SetTableIDIfNone(int32_t ID);
  // The constraint with the ID among that table's constraints (401).
  TVXLConstraint* GetConstraint();
  void SetConstraint(TVXLConstraint* Constraint);

  std::string GetObjectTypeName() const override { return "source constraint"; }
  void ClearReferences() override;
  void Assign(const TVXLConfigObject& Source) override;
  bool IsEqual(const TVXLConfigObject& Other) const override;
  void SaveToStream(TVXLMemoryStream& Stream) override;
  void LoadFromStream(TVXLMemoryStream& Stream) override;
  // A base table whose ID is the table ID.
  bool References(TVXLConfigObject* Obj, TVXLConfigObject*& Referrer) override;

 private:
  int32_t TableID_ = 0;
  int32_t ConstraintID_ = 0;
  TVXLBaseTable* Table_ = nullptr;
  TVXLConstraint* Constraint_ = nullptr;
};

template <typename TItem>
class TVXLConstraintItems : public TVXLCatalogObjects {
 public:
  TVXLConstraintItems(TVXLConfigObject* Root, TVXLCatalog* Catalog, const char* Kind)
      : TVXLCatalogObjects(Root, Catalog, true), Kind_(Kind) {}
  TItem* GetItem(int32_t Index) const { return static_cast<TItem*>(Item(Index)); }
  std::string GetObjectTypeName() const override { return Kind_; }
  TVXLConfigObject* NewItem() override { return new TItem(Root(), Catalog()); }
  bool IsDuplicate(const TVXLConfigObject*, const TVXLConfigObject*) const override { return false; }

 private:
  const char* Kind_;
};

using TVXLConstraintColumns = TVXLConstraintItems<TVXLConstraintColumn>;
using TVXLTargetTableColumns = TVXLConstraintItems<TVXLTargetTableColumn>;
using TVXLSourceConstraints = TVXLConstraintItems<TVXLSourceConstraint>;

// Record: the object record, the type, then by type: key constraints their
// columns, enforcing index ID and source constraints; foreign keys their
// columns, enforcing index ID, target table ID, target columns, target
// constraint ID and both actions; check constraints their condition.
class TVXLConstraint : public TVXLCatalogObject {
 public:
  TVXLConstraint(TVXLConfigObject* Root, TVXLCatalog* Catalog);
  ~TVXLConstraint() override;

  TVXLConstraintType ConstraintType() const { return ConstraintType_; }
  void SetConstraintType(TVXLConstraintType Value) { SetField(ConstraintType_, Value); }
  TVXLConstraintColumns& Columns() const { return *Columns_; }
  TVXLTargetTableColumns& TargetColumns() const { return *TargetColumns_; }
  TVXLSourceConstraints& SourceConstraints() const { return *SourceConstraints_; }
  TVXLCompiledExpr& CheckExpr() const { return *CheckExpr_; }
  int32_t EnforcingIndexID() const { return EnforcingIndexID_; }
  int32_t TargetTableID() const { return TargetTableID_; }
  int32_t TargetConstraintID() const { return TargetConstraintID_; }
  TVXLReferentialAction UpdateAction() const { return UpdateAction_; }
  TVXLReferentialAction DeleteAction() const { return DeleteAction_; }
  void SetUpdateAction(TVXLReferentialAction Value) { SetField(UpdateAction_, Value); }
  void SetDeleteAction(TVXLReferentialAction Value) { SetField(DeleteAction_, Value); }

  // The table that holds the constraint and its schema.
  TVXLBaseTable* GetTable() const;
  TVXLSchema* GetSchema() const;
  // Cached objects, else looked up by ID (401 when gone).
  TVXLIndex* GetEnforcingIndex();
  void SetEnforcingIndex(TVXLIndex* Index);
  TVXLBaseTable* GetTargetTable();
  void SetTargetTable(TVXLBaseTable* Table);
  // Stores the ID only when none is set yet.
  void SetTargetTableID(int32_t ID);
  TVXLConstraint* GetTargetConstraint();
  void SetTargetConstraint(TVXLConstraint* Constraint);
  // Frees the first source constraint naming ForeignKey; nothing when none.
  void RemoveSourceConstraint(TVXLConstraint* ForeignKey);
  // Type, columns, target, actions or check text differ (not the index).
  bool DefinitionDiffers(const TVXLConstraint& Other) const;

  virtual void RaiseInvalidType();
  virtual void RaiseInvalidAction();

  void SetHidden(bool Value) override;
  void SetSystem(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetSessionTemporary(bool Value) override;
  // By type; empty for an unknown type.
  std::string GetObjectTypeName() const override;
  void ClearReferences() override;
  void Assign(const TVXLConfigObject& Source) override;
  bool IsEqual(const TVXLConfigObject& Other) const override;
  void SaveToStream(TVXLMemoryStream& Stream) override;
  void LoadFromStream(TVXLMemoryStream& Stream) override;
  void Validate() override;
  void Compile() override;
  void Uncompile() override;
  void CheckNotReferenced() override;
  bool References(TVXLConfigObject* Obj, TVXLConfigObject*& Referrer) override;

 private:
  TVXLConstraintType ConstraintType_ = 0;
  std::unique_ptr<TVXLConstraintColumns> Columns_;
  int32_t EnforcingIndexID_ = 0;
  TVXLIndex* EnforcingIndex_ = nullptr;
  int32_t TargetTableID_ = 0;
  TVXLBaseTable* TargetTable_ = nullptr;
  std::unique_ptr<TVXLTargetTableColumns> TargetColumns_;
  int32_t TargetConstraintID_ = 0;
  TVXLConstraint* TargetConstraint_ = nullptr;
  std::unique_ptr<TVXLSourceConstraints> SourceConstraints_;
  TVXLReferentialAction UpdateAction_ = raNoAction;
  TVXLReferentialAction DeleteAction_ = raNoAction;
  std::unique_ptr<TVXLCompiledExpr> CheckExpr_;
};

// The constraints of one base table: unique names, at most one primary key.
class TVXLConstraints : public TVXLCatalogObjects {
 public:
  TVXLConstraints(TVXLConfigObject* Root, TVXLCatalog* Catalog) : TVXLCatalogObjects(Root, Catalog, true) {}
  TVXLConstraint* GetItem(int32_t Index) const { return static_cast<TVXLConstraint*>(Item(Index)); }
  std::string GetObjectTypeName() const override { return "constraint"; }
  TVXLConfigObject* NewItem() override { return new TVXLConstraint(Root(), Catalog()); }
  bool IsDuplicate(const TVXLConfigObject* A, const TVXLConfigObject* B) const override;
  std::string GetInformationTableName() const { return "Constraints"; }
};

}  // namespace vxl
