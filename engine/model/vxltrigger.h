// Triggers of tables: SQL that the storage layer runs before or after an
// INSERT, UPDATE or DELETE of a row, or when such a change fails.
//
// A trigger list keeps nine derived lists, one per action type and time, so
// that the storage layer finds the triggers of a row change without
// scanning. Compiling a trigger collects the table columns its condition
// and body read through "OldRow" and "NewRow".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "model/vxlcolumn.h"

namespace vxl {

class TVXLCompiledExpr;
class TVXLExprToken;

using TVXLTriggerActionTime = int32_t;
inline constexpr TVXLTriggerActionTime atBefore = 1;
inline constexpr TVXLTriggerActionTime atAfter = 2;
inline constexpr TVXLTriggerActionTime atError = 3;

using TVXLTriggerActionType = int32_t;
inline constexpr TVXLTriggerActionType taInsert = 1;
inline constexpr TVXLTriggerActionType taUpdate = 2;
inline constexpr TVXLTriggerActionType taDelete = 3;

// A column of UPDATE OF. Record: ID, Hidden, ReadOnly, column ID.
class TVXLTriggerColumn : public TVXLCatalogObject {
 public:
  TVXLTriggerColumn(TVXLConfigObject* Root, TVXLCatalog* Catalog) : TVXLCatalogObject(Root, Catalog, false) {}

  int32_t ColumnID() const { return ColumnID_; }
  // Cached, else the column of the trigger's table with the ID (401).
  TVXLColumn* GetColumn();
  void SetColumn(TVXLColumn* Column);

  std::string GetObjectTypeName() const override { return "trigger column"; }
  void ClearReferences() override { Column_ = nullptr; }
  void Assign(const TVXLConfigObject& Source) override;
  // The same column ID (nothing else).
  bool IsEqual(const TVXLConfigObject& Other) const override;
  void SaveToStream(TVXLMemoryStream& Stream) override;
  void LoadFromStream(TVXLMemoryStream& Stream) override;
  bool References(TVXLConfigObject* Obj, TVXLConfigObject*& Referrer) override;

 private:
  int32_t ColumnID_ = 0;
  TVXLColumn* Column_ = nullptr;
};

class TVXLTriggerColumns : public TVXLCatalogObjects {
 public:
  TVXLTriggerColumns(TVXLConfigObject* Root, TVXLCatalog* Catalog) : TVXLCatalogObjects(Root, Catalog, true) {}
  TVXLTriggerColumn* GetItem(int32_t Index) const { return static_cast<TVXLTriggerColumn*>(Item(Index)); }
  std::string GetObjectTypeName() const override { return "trigger column"; }
  TVXLConfigObject* NewItem() override { return new TVXLTriggerColumn(Root(), Catalog()); }
  bool IsDuplicate(const TVXLConfigObject*, const TVXLConfigObject*) const override { return false; }
  std::string GetInformationTableName() const { return "TriggerColumns"; }
};

// The columns a trigger reads through a row qualifier; owns none.
class TVXLReferencedTriggerColumns : public TVXLSelectedColumns {
 public:
  using TVXLSelectedColumns::TVXLSelectedColumns;
  // A column whose ID is one of the listed columns' IDs.
  bool References(TVXLConfigObject* Obj, TVXLConfigObject*& Referrer) override;
};

// Record: the object record, action time, action type, the UPDATE OF
// columns (UPDATE triggers only), the condition (empty for none), the body.
class TVXLTrigger : public TVXLCatalogObject {
 public:
  TVXLTrigger(TVXLConfigObject* Root, TVXLCatalog* Catalog);
  ~TVXLTrigger() override;

  TVXLTriggerActionTime ActionTime() const { return ActionTime_; }
  TVXLTriggerActionType ActionType() const { return ActionType_; }
  void SetActionTime(TVXLTriggerActionTime Value) { SetField(ActionTime_, Value); }
  void SetActionType(TVXLTriggerActionType Value) { SetField(ActionType_, Value); }
  TVXLTriggerColumns& TriggerColumns() const { return *TriggerColumns_; }
  TVXLCompiledExpr& Condition() const { return *Condition_; }
  TVXLCompiledExpr& Body() const { return *Body_; }
  TVXLReferencedTriggerColumns& OldRowColumns() const { return *OldRowColumns_; }
  TVXLReferencedTriggerColumns& NewRowColumns() const { return *NewRowColumns_; }
  // The table or view whose trigger list holds the trigger.
  TVXLVirtualTable* GetTable() const;

  // A column reference qualified by a row name becomes a row column
  // reference, linked to the body's old-row or new-row declaration when
  // the trigger's kind has that row.
  void ResolveRowToken(TVXLExprToken& Token);
  // For a row column reference: the table column at the token's position
  // (401 when outside the column list), or for a computed or generated
  // column the columns its expression reads, into OldRowColumns or
  // NewRowColumns.
  void AddReferencedColumn(const TVXLExprToken& Token);

  virtual void RaiseInvalidActionTime();
  virtual void RaiseInvalidActionType();

  void SetSystem(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetSessionTemporary(bool Value) override;
  // "INSERT trigger", "UPDATE trigger", "DELETE trigger".
  std::string GetObjectTypeName() const override;
  // Empties the row column lists unless the table is in a transaction.
  void ClearReferences() override;
  void Assign(const TVXLConfigObject& Source) override;
  bool IsEqual(const TVXLConfigObject& Other) const override;
  void SaveToStream(TVXLMemoryStream& Stream) override;
  void LoadFromStream(TVXLMemoryStream& Stream) override;
  void Validate() override;
  void Compile() override;
  void Uncompile() override;
  // Compiles, then asks the UPDATE OF columns and both row column lists.
  bool References(TVXLConfigObject* Obj, TVXLConfigObject*& Referrer) override;

 private:
  void AddRowColumn(TVXLReferencedTriggerColumns& List, TVXLColumn* Column);

  TVXLTriggerActionTime ActionTime_ = 0;
  TVXLTriggerActionType ActionType_ = 0;
  std::unique_ptr<TVXLTriggerColumns> TriggerColumns_;
  std::unique_ptr<TVXLCompiledExpr> Condition_;
  std::unique_ptr<TVXLCompiledExpr> Body_;
  std::unique_ptr<TVXLReferencedTriggerColumns> OldRowColumns_;
  std::unique_ptr<TVXLReferencedTriggerColumns> NewRowColumns_;
};

// A list of triggers that owns none of them.
class TVXLReferencedTriggers : public TVXLCatalogObjects {
 public:
  TVXLReferencedTriggers(TVXLConfigObject* Root, TVXLCatalog* Catalog) : TVXLCatalogObjects(Root, Catalog, false) {}
  TVXLTrigger* GetItem(int32_t Index) const { return static_cast<TVXLTrigger*>(Item(Index)); }
  std::string GetObjectTypeName() const override { return "trigger"; }
  void SetModified(bool) override {}
};

class TVXLTriggers : public TVXLCatalogObjects {
 public:
  TVXLTriggers(TVXLConfigObject* Root, TVXLCatalog* Catalog);
  ~TVXLTriggers() override;

  TVXLTrigger* GetItem(int32_t Index) const { return static_cast<TVXLTrigger*>(Item(Index)); }
  // The triggers of one action type and time (each 1 .. 3), in list order.
  TVXLReferencedTriggers& GetTriggers(TVXLTriggerActionType Type, TVXLTriggerActionTime Time) const;
  void RebuildTriggerLists();

  std::string GetObjectTypeName() const override { return "trigger"; }
  TVXLConfigObject* NewItem() override { return new TVXLTrigger(Root(), Catalog()); }
  void ItemsChanged() override { RebuildTriggerLists(); }
  std::string GetInformationTableName() const { return "Triggers"; }

 private:
  std::unique_ptr<TVXLReferencedTriggers> Lists_[9];
};

}  // namespace vxl
