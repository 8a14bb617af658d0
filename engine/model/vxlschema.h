// Schemas: the containers of a catalog's tables, views and routines.
//
// A schema owns its stored tables, views, procedures and functions (the
// only lists it streams, assigns, compares and validates, in that order),
// the temporary tables and derived tables of open sessions, three working
// lists of tables that the engine fills for its multi-table operations, and
// two derived lists: every table and view, every function and procedure.
// The derived lists are rebuilt after each change of their sources and limit
// a schema to 4095 tables and views and 4095 routines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "model/vxlcatalog.h"
#include "model/vxlroutine.h"
#include "model/vxlview.h"

namespace vxl {

class TVXLDatabaseContainer;

class TVXLSchema : public TVXLPrivilegedCatalogObject {
 public:
  TVXLSchema(TVXLConfigObject* Root, TVXLCatalog* Catalog, TVXLUser* Creator = nullptr);
  ~TVXLSchema() override;

  TVXLBaseTables& BaseTables() const { return *BaseTables_; }
  TVXLTemporaryTables& TemporaryTables() const { return *TemporaryTables_; }
  TVXLReferencedTables& SelectedTables() const { return *SelectedTables_; }
  TVXLReferencedTables& TransactionTables() const { return *TransactionTables_; }
  TVXLReferencedTables& PublishTables() const { return *PublishTables_; }
  TVXLViews& Views() const { return *Views_; }
  TVXLTemporaryViews& TemporaryViews() const { return *TemporaryViews_; }
  TVXLVirtualTables& VirtualTables() const { return *VirtualTables_; }
  TVXLProcedures& Procedures() const { return *Procedures_; }
  TVXLFunctions& Functions() const { return *Functions_; }
  TVXLRoutines& Routines() const { return *Routines_; }

  // Every base table then every view; 405 naming "table or view" when that
  // makes 4096 (a schema holds at most 4095).
  void RebuildVirtualTables();
  // Every function then every procedure; 405 naming "routine" when that
  // makes 4096.
  void RebuildRoutines();

  void SetSystem(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetSessionTemporary(bool Value) override;
  std::string GetObjectTypeName() const override { return "schema"; }
  // Also the cached references of every object of the schema, the
  // temporary ones included.
  void ClearReferences() override;
  void Assign(const TVXLConfigObject& Source) override;
  bool IsEqual(const TVXLConfigObject& Other) const override;
  // Privileged record, then base tables, views, procedures, functions.
  void SaveToStream(TVXLMemoryStream& Stream) override;
  void LoadFromStream(TVXLMemoryStream& Stream) override;
  void Validate() override;
  void Compile() override;
  void Uncompile() override;

 private:
  // Destroyed in the reverse of the order of creation.
  std::unique_ptr<TVXLVirtualTables> VirtualTables_;
  std::unique_ptr<TVXLBaseTables> BaseTables_;
  std::unique_ptr<TVXLTemporaryTables> TemporaryTables_;
  std::unique_ptr<TVXLReferencedTables> SelectedTables_;
  std::unique_ptr<TVXLReferencedTables> TransactionTables_;
  std::unique_ptr<TVXLReferencedTables> PublishTables_;
  std::unique_ptr<TVXLViews> Views_;
  std::unique_ptr<TVXLTemporaryViews> TemporaryViews_;
  std::unique_ptr<TVXLRoutines> Routines_;
  std::unique_ptr<TVXLProcedures> Procedures_;
  std::unique_ptr<TVXLFunctions> Functions_;
};

class TVXLSchemas : public TVXLPrivilegedCatalogObjects {
 public:
  TVXLSchemas(TVXLConfigObject* Root, TVXLCatalog* Catalog) : TVXLPrivilegedCatalogObjects(Root, Catalog, true) {}
  TVXLSchema* GetItem(int32_t Index) const { return static_cast<TVXLSchema*>(Item(Index)); }
  std::string GetObjectTypeName() const override { return "schema"; }
  TVXLConfigObject* NewItem() override;
  TVXLPrivilegedConfigObject* NewPrivilegedItem(TVXLUser* Creator) override;
  std::string GetInformationTableName() const { return "Schema"; }
};

// Connects an open database's entry and its catalog: the entry holds the
// catalog, the catalog's parent is the entry, and the entry passes its lock
// state on to the Default schema's transaction tables. A nil Catalog
// disconnects them again (before the catalog is freed).
void AttachCatalog(TVXLDatabaseContainer& Database, TVXLCatalog* Catalog);

}  // namespace vxl
