// Configuration objects that bind a name to an external module: text
// filters (a document type turned into plain text before a text index
// splits it into words), word generators (a replacement for the engine's own
// word splitter) and migrators (the import of a foreign database through a
// module that reports names and CREATE and INSERT statements).
//
// Each resolves its module by ModuleName among the configuration's modules
// on first use (401 "The module <name> does not exist" when there is none)
// and caches it until ClearReferences.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "model/vxlconfigobject.h"
#include "model/vxlmodule.h"
#include "model/vxlsystabledefiner.h"
#include "sql/vxlparam.h"

namespace vxl {

class TVXLStringsList;

// The part the three kinds share: the module's name and its cached object.
class TVXLModuleUser : public TVXLConfigObject {
 public:
  explicit TVXLModuleUser(TVXLConfigObject* Root) : TVXLConfigObject(Root) {}

  const std::string& ModuleName() const { return ModuleName_; }
  // Stores a name that differs ignoring case, forgets the cached module and
  // marks the object modified.
  void SetModuleName(const std::string& Value);
  // The configuration's module named ModuleName; cached.
  TVXLModule* GetModule();
  // Caches Module; when its name differs from ModuleName ignoring case, the
  // name is taken over and the object marked modified.
  void SetModule(TVXLModule* Module);

  // Forgets the cached module.
  void ClearReferences() override { Module_ = nullptr; }
  // The base fields, then ModuleName.
  void Assign(const TVXLConfigObject& Source) override;

 protected:
  // ModuleName equal ignoring case.
  bool SameModule(const TVXLConfigObject& Other) const;
  // The record's ModuleName: stored as read, the cached module forgotten.
  void SaveModuleName(TVXLMemoryStream& Stream) const { Stream.WriteString(ModuleName_); }
  void LoadModuleName(TVXLMemoryStream& Stream);

 private:
  std::string ModuleName_;
  TVXLModule* Module_ = nullptr;
};

// Record: the object record, FilterType, ModuleName.
class TVXLTextFilter : public TVXLModuleUser {
 public:
  explicit TVXLTextFilter(TVXLConfigObject* Root) : TVXLModuleUser(Root) {}
  std::string GetObjectTypeName() const override { return "text filter"; }

  // The type of document the filter handles.
  const std::string& FilterType() const { return FilterType_; }
  // Stores a text that differs ignoring case and marks the object modified.
  void SetFilterType(const std::string& Value) { SetTextField(FilterType_, Value); }

  void Assign(const TVXLConfigObject& Source) override;
  // FilterType equal with case and ModuleName ignoring case (neither ID nor
  // name is compared).
  bool IsEqual(const TVXLConfigObject& Other) const override;
  void SaveToStream(TVXLMemoryStream& Stream) override;
  void LoadFromStream(TVXLMemoryStream& Stream) override;

 private:
  std::string FilterType_;
};

// Record: the object record, ModuleName. A System generator (the built-in
// "Default") has no module: it stands for the engine's own word splitter.
class TVXLWordGenerator : public TVXLModuleUser {
 public:
  explicit TVXLWordGenerator(TVXLConfigObject* Root) : TVXLModuleUser(Root) {}
  std::string GetObjectTypeName() const override { return "word generator"; }
  // ModuleName equal ignoring case (neither ID nor name is compared).
  bool IsEqual(const TVXLConfigObject& Other) const override { return SameModule(Other); }
  void SaveToStream(TVXLMemoryStream& Stream) override;
  void LoadFromStream(TVXLMemoryStream& Stream) override;
};

// Record: the object record, ModuleName. Params and the open module session
// (ModuleHandle) are run-time state: neither streamed nor copied.
//
// A migration runs: LoadParams (True); the caller sets parameter values;
// StoreParams; the name lists and CREATE statements; per table
// GetRowsToInsert and that many GetInsertStatement calls; CloseModule, also
// when the migration fails.
class TVXLMigrator : public TVXLModuleUser {
 public:
  explicit TVXLMigrator(TVXLConfigObject* Root);
  // Closes a module session that is still open.
  ~TVXLMigrator() override;
  std::string GetObjectTypeName() const override { return "migrator"; }
  bool IsEqual(const TVXLConfigObject& Other) const override { return SameModule(Other); }
  void SaveToStream(TVXLMemoryStream& Stream) override;
  void LoadFromStream(TVXLMemoryStream& Stream) override;

  TVXLModuleHandle ModuleHandle() const { return ModuleHandle_; }
  TVXLParamValues& Params() { return *Params_; }

  // Loads the module as a migrator (202 when it is none), opens a module
  // session when none is open, refills Params from the module and closes
  // the session again when it opened it and KeepOpen is False (also when
  // the refill fails).
  void LoadParams(bool KeepOpen);
  // Passes Params to the open session.
  void StoreParams();
  // Closes the session; ModuleHandle is 0 afterwards.
  void CloseModule();

  void GetTableNames(TVXLStringsList& List);
  void GetCreateTableStatement(const std::string& TableName, std::string& Statement);
  void GetIndexNames(const std::string& TableName, TVXLStringsList& List);
  void GetCreateIndexStatement(const std::string& TableName, const std::string& IndexName, std::string& Statement);
  void GetTriggerNames(const std::string& TableName, TVXLStringsList& List);
  void GetCreateTriggerStatement(const std::string& TableName, const std::string& TriggerName,
                                 std::string& Statement);
  void GetViewNames(TVXLStringsList& List);
  void GetCreateViewStatement(const std::string& ViewName, std::string& Statement);
  void GetFunctionNames(TVXLStringsList& List);
  void GetCreateFunctionStatement(const std::string& FunctionName, std::string& Statement);
  void GetProcedureNames(TVXLStringsList& List);
  void GetCreateProcedureStatement(const std::string& ProcedureName, std::string& Statement);
  void GetRowsToInsert(const std::string& TableName, int32_t& RowCount);
  void GetInsertStatement(const std::string& TableName, std::string& Statement);

 private:
  TVXLModuleHandle ModuleHandle_ = 0;
  std::unique_ptr<TVXLParamValues> Params_;
};

class TVXLTextFilters : public TVXLConfigObjects {
 public:
  explicit TVXLTextFilters(TVXLConfigObject* Root) : TVXLConfigObjects(Root, true) {}
  TVXLConfigObject* NewItem() override { return new TVXLTextFilter(Root()); }
  std::string GetObjectTypeName() const override { return "text filter"; }
  TVXLTextFilter* GetItem(int32_t Index) const { return static_cast<TVXLTextFilter*>(Item(Index)); }
  std::string GetInformationTableName() const override { return InformationTableOf<TVXLTextFilters>(); }
  // Two filters may share a name when their filter types differ: duplicates
  // have both equal ignoring case.
  bool IsDuplicate(const TVXLConfigObject* A, const TVXLConfigObject* B) const override;
  // The first filter whose FilterType equals FilterType ignoring case; nil
  // when none.
  TVXLTextFilter* FindByFilterType(const std::string& FilterType) const;
};

class TVXLWordGenerators : public TVXLConfigObjects {
 public:
  explicit TVXLWordGenerators(TVXLConfigObject* Root) : TVXLConfigObjects(Root, true) {}
  TVXLConfigObject* NewItem() override { return new TVXLWordGenerator(Root()); }
  std::string GetObjectTypeName() const override { return "word generator"; }
  TVXLWordGenerator* GetItem(int32_t Index) const { return static_cast<TVXLWordGenerator*>(Item(Index)); }
  std::string GetInformationTableName() const override { return InformationTableOf<TVXLWordGenerators>(); }
};

class TVXLMigrators : public TVXLConfigObjects {
 public:
  explicit TVXLMigrators(TVXLConfigObject* Root) : TVXLConfigObjects(Root, true) {}
  TVXLConfigObject* NewItem() override { return new TVXLMigrator(Root()); }
  std::string GetObjectTypeName() const override { return "migrator"; }
  TVXLMigrator* GetItem(int32_t Index) const { return static_cast<TVXLMigrator*>(Item(Index)); }
  std::string GetInformationTableName() const override { return InformationTableOf<TVXLMigrators>(); }
};

// Holds no items: it only names the system table that lists the parameters
// of the migrators.
class TVXLMigratorParams : public TVXLConfigObjects {
 public:
  explicit TVXLMigratorParams(TVXLConfigObject* Root) : TVXLConfigObjects(Root, true) {}
  std::string GetObjectTypeName() const override { return "migrator"; }
  std::string GetInformationTableName() const override { return InformationTableOf<TVXLMigratorParams>(); }
};

}  // namespace vxl
