// Views and derived tables.
//
// A view is a named query of a schema: a table or view with columns (the
// hidden "__RowID" first, then one per visible select column), indexes and
// triggers, plus its definition and the WITH CHECK OPTION and updateable
// flags. A derived table is the same object made while a statement's FROM
// sub-query is resolved: it is Temporary, lives in the schema's derived
// tables, is never saved and never marks the catalog modified, and its
// definition only refers to the statement's sub-query tree.
//
// Record: the table-or-view part (privileged record, columns, indexes,
// triggers, table number), the definition text, WithCheck, Updateable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "model/vxlcatalogexpr.h"
#include "model/vxltable.h"

namespace vxl {

class TVXLViewPrivileges : public TVXLPrivileges {
 public:
  using TVXLPrivileges::TVXLPrivileges;
  std::string GetInformationTableName() const override { return "ViewPrivileges"; }
};

class TVXLView : public TVXLVirtualTable {
 public:
  TVXLView(TVXLConfigObject* Root, TVXLCatalog* Catalog, TVXLUser* Creator = nullptr);
  ~TVXLView() override;

  TVXLViewDefinition& Definition() const { return *Definition_; }
  bool WithCheck() const { return WithCheck_; }
  bool Updateable() const { return Updateable_; }
  void SetWithCheck(bool Value) { SetField(WithCheck_, Value); }
  void SetUpdateable(bool Value) { SetField(Updateable_, Value); }
  bool IsUpdateableView() const override { return Updateable_; }

  // "view", or "derived table" when Temporary.
  std::string GetObjectTypeName() const override;
  void Assign(const TVXLConfigObject& Source) override;
  // The table-or-view test, WithCheck, Updateable and the definitions'
  // texts ignoring case.
  bool IsEqual(const TVXLConfigObject& Other) const override;
  void SaveToStream(TVXLMemoryStream& Stream) override;
  void LoadFromStream(TVXLMemoryStream& Stream) override;
  // A view prepares its definition again; a derived table checks the tree
  // it was given. Either way the stored columns are checked against it.
  void Compile() override;
  // A view releases its tree; a derived table leaves the statement's alone.
  void Uncompile() override;
  // Select, Insert, Update, Delete.
  void GrantAll(TVXLUser* Grantor, TVXLAuthorization* Grantee) override;
  void GrantBasic(TVXLUser* Grantor, TVXLAuthorization* Grantee) override;

 private:
  std::unique_ptr<TVXLViewDefinition> Definition_;
  bool WithCheck_ = false;
  bool Updateable_ = false;
};

// The views of a schema; changes rebuild its list of all tables and views.
// A name is unique across tables, temporary tables, views and derived
// tables (400).
class TVXLViews : public TVXLPrivilegedCatalogObjects {
 public:
  TVXLViews(TVXLConfigObject* Root, TVXLCatalog* Catalog) : TVXLPrivilegedCatalogObjects(Root, Catalog, true) {}
  TVXLView* GetItem(int32_t Index) const { return static_cast<TVXLView*>(Item(Index)); }
  std::string GetObjectTypeName() const override { return "view"; }
  TVXLConfigObject* NewItem() override { return new TVXLView(Root(), Catalog()); }
  TVXLPrivilegedConfigObject* NewPrivilegedItem(TVXLUser* Creator) override {
    return new TVXLView(Root(), Catalog(), Creator);
  }
  void CheckDuplicate(TVXLConfigObject* Item) override;
  void ItemsChanged() override;
  std::string GetInformationTableName() const { return "Views"; }

 private:
  bool Checking_ = false;
};

// The derived tables of a schema; changes never mark the catalog.
class TVXLTemporaryViews : public TVXLPrivilegedCatalogObjects {
 public:
  TVXLTemporaryViews(TVXLConfigObject* Root, TVXLCatalog* Catalog)
      : TVXLPrivilegedCatalogObjects(Root, Catalog, true) {}
  TVXLView* GetItem(int32_t Index) const { return static_cast<TVXLView*>(Item(Index)); }
  std::string GetObjectTypeName() const override { return "derived table"; }
  TVXLConfigObject* NewItem() override { return new TVXLView(Root(), Catalog()); }
  TVXLPrivilegedConfigObject* NewPrivilegedItem(TVXLUser* Creator) override {
    return new TVXLView(Root(), Catalog(), Creator);
  }
  void SetModified(bool) override {}
  void CheckDuplicate(TVXLConfigObject* Item) override;
  std::string GetInformationTableName() const { return "TemporaryViews"; }

 private:
  bool Checking_ = false;
};

}  // namespace vxl
