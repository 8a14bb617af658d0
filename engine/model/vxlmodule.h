// The configuration's lists that are built at engine start and never stored
// in the configuration file: the SQL data types, the collations, and the
// external modules found in the configuration folder. They exist to be
// listed in the configuration's system tables and, for modules, to be called
// by text filters, word generators, migrators and external routines.
#pragma once

#include <cstdint>
#include <string>

#include "model/vxlconfigobject.h"
#include "model/vxlmodulelib.h"
#include "model/vxlsystabledefiner.h"

namespace vxl {

class TVXLModules;

// What modules, and the objects that name a module, need of their
// configuration: the folder modules are loaded from and the list of modules.
// The configuration implements it beside its other root services.
class TVXLModuleRoot {
 public:
  virtual ~TVXLModuleRoot() = default;
  // The configuration folder.
  virtual std::string GetModuleFolder() const = 0;
  // The configuration's modules; nil while it has none.
  virtual TVXLModules* GetModules() const = 0;
};

// Obj's root as a module root; nil when it has none or the root is none.
TVXLModuleRoot* GetModuleRoot(const TVXLConfigObject* Obj);

// One SQL type name: its description, type and subtype ("Char", "Fixed-length
// character type", 1, 130). Drawn no ID.
class TVXLDataType : public TVXLConfigObject {
 public:
  explicit TVXLDataType(TVXLConfigObject* Root) : TVXLConfigObject(Root) {}
  std::string GetObjectTypeName() const override { return "data type"; }
  void AssignID() override {}
  // The base fields, then DataType and SubType.
  void Assign(const TVXLConfigObject& Source) override;

  int32_t DataType() const { return DataType_; }
  int32_t SubType() const { return SubType_; }
  void SetDataType(int32_t Value) { SetField(DataType_, Value); }
  void SetSubType(int32_t Value) { SetField(SubType_, Value); }

 private:
  int32_t DataType_ = 0;
  int32_t SubType_ = 0;
};

// One locale of the environment as a collation: ID is the locale's id.
class TVXLCollation : public TVXLConfigObject {
 public:
  explicit TVXLCollation(TVXLConfigObject* Root) : TVXLConfigObject(Root) {}
  std::string GetObjectTypeName() const override { return "collation"; }
  void AssignID() override {}
};

// One module library in the configuration folder, as a configuration
// object: its Name is the file name without ".so" and names it in messages;
// the library is loaded from the configuration's folder (the module root's
// GetModuleFolder; without one, the folder given to SetModulePath).
//
// Record: the object record, then ModuleName.
class TVXLModule : public TVXLConfigObject, public TVXLModuleLibrary {
 public:
  explicit TVXLModule(TVXLConfigObject* Root) : TVXLConfigObject(Root) {}

  std::string GetObjectTypeName() const override { return "module"; }
  void AssignID() override {}
  // Unloads the library.
  void ClearReferences() override;
  // The base fields, then ModuleName.
  void Assign(const TVXLConfigObject& Source) override;
  void SaveToStream(TVXLMemoryStream& Stream) override;
  void LoadFromStream(TVXLMemoryStream& Stream) override;

  std::string GetModuleTitle() const override { return Name(); }
  void GetModulePath(std::string& Path) override;
  void ModuleChanged() override { SetModified(true); }
};

class TVXLDataTypes : public TVXLConfigObjects {
 public:
  explicit TVXLDataTypes(TVXLConfigObject* Root) : TVXLConfigObjects(Root, true) {}
  TVXLConfigObject* NewItem() override { return new TVXLDataType(Root()); }
  std::string GetObjectTypeName() const override { return "data type"; }
  TVXLDataType* GetItem(int32_t Index) const { return static_cast<TVXLDataType*>(Item(Index)); }
  std::string GetInformationTableName() const override { return InformationTableOf<TVXLDataTypes>(); }
};

class TVXLCollations : public TVXLConfigObjects {
 public:
  explicit TVXLCollations(TVXLConfigObject* Root) : TVXLConfigObjects(Root, true) {}
  TVXLConfigObject* NewItem() override { return new TVXLCollation(Root()); }
  std::string GetObjectTypeName() const override { return "collation"; }
  TVXLCollation* GetItem(int32_t Index) const { return static_cast<TVXLCollation*>(Item(Index)); }
  std::string GetInformationTableName() const override { return InformationTableOf<TVXLCollations>(); }
};

class TVXLModules : public TVXLConfigObjects {
 public:
  explicit TVXLModules(TVXLConfigObject* Root) : TVXLConfigObjects(Root, true) {}
  TVXLConfigObject* NewItem() override { return new TVXLModule(Root()); }
  std::string GetObjectTypeName() const override { return "module"; }
  TVXLModule* GetItem(int32_t Index) const { return static_cast<TVXLModule*>(Item(Index)); }
  std::string GetInformationTableName() const override { return InformationTableOf<TVXLModules>(); }
};

}  // namespace vxl
