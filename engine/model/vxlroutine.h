// Stored procedures and functions.
//
// A routine is a privileged object of a schema whose definition is either
// SQL (a procedural body compiled like every catalog expression) or a call
// into an external module of the configuration folder. Its parameters and,
// for a function, its result are derived from the prepared definition
// (BuildParams, BuildResult, BindModule) and streamed with it. The routine
// number places the routine's region in the database lock file.
//
// Record: the privileged record, Implementation, Reserved, the definition
// text, ModuleName, the parameters (collection), the result (one parameter
// record), RoutineNumber.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "model/vxlcatalog.h"
#include "model/vxlcatalogexpr.h"
#include "model/vxlmodulelib.h"
#include "sql/vxlparam.h"

namespace vxl {

class TVXLModule;
class TVXLParamValues;

using TVXLRoutineImplementation = int32_t;
inline constexpr TVXLRoutineImplementation riSQL = 0;
inline constexpr TVXLRoutineImplementation riExternal = 1;

// The parameter types (ptUnknown .. ptResult) are those of parameter values.

// One parameter (or the result) of a routine. Record: the object record,
// then ParamType, DataType, SubType, Length, DataSize, Scale, Collation.
class TVXLRoutineParam : public TVXLCatalogObject {
 public:
  TVXLRoutineParam(TVXLConfigObject* Root, TVXLCatalog* Catalog) : TVXLCatalogObject(Root, Catalog) {}

  TVXLParamType ParamType() const { return ParamType_; }
  int32_t DataType() const { return DataType_; }
  int32_t SubType() const { return SubType_; }
  int32_t Length() const { return Length_; }
  int32_t DataSize() const { return DataSize_; }
  int32_t Scale() const { return Scale_; }
  int32_t Collation() const { return Collation_; }
  // The type rules of the data types (a new type resets what depends on
  // it); each marks the parameter modified when anything changed.
  void SetParamType(TVXLParamType Value) { SetField(ParamType_, Value); }
  void SetDataType(int32_t Value);
  void SetSubType(int32_t Value);
  void SetLength(int32_t Value);
  void SetScale(int32_t Value);
  void SetCollation(int32_t Value);
  // Type, subtype, size, scale and collation of Token, in that order.
  void SetTypeFrom(const TVXLExprToken& Token);

  std::string GetObjectTypeName() const override { return "routine parameter"; }
  void Assign(const TVXLConfigObject& Source) override;
  // The seven fields only (name and description are not compared).
  bool IsEqual(const TVXLConfigObject& Other) const override;
  void SaveToStream(TVXLMemoryStream& Stream) override;
  void LoadFromStream(TVXLMemoryStream& Stream) override;

 private:
  template <typename F>
  void ChangeType(F&& Change);

  TVXLParamType ParamType_ = ptUnknown;
  int32_t DataType_ = 0;
  int32_t SubType_ = 0;
  int32_t Length_ = 0;
  int32_t DataSize_ = 0;
  int32_t Scale_ = 0;
  int32_t Collation_ = 0;
};

class TVXLRoutineParams : public TVXLCatalogObjects {
 public:
  TVXLRoutineParams(TVXLConfigObject* Root, TVXLCatalog* Catalog) : TVXLCatalogObjects(Root, Catalog, true) {}
  TVXLRoutineParam* GetItem(int32_t Index) const { return static_cast<TVXLRoutineParam*>(Item(Index)); }
  std::string GetObjectTypeName() const override { return "routine parameter"; }
  TVXLConfigObject* NewItem() override { return new TVXLRoutineParam(Root(), Catalog()); }
  virtual std::string GetInformationTableName() const { return ""; }
};

class TVXLProcedureParams : public TVXLRoutineParams {
 public:
  using TVXLRoutineParams::TVXLRoutineParams;
  std::string GetInformationTableName() const override { return "ProcedureParams"; }
};

class TVXLFunctionParams : public TVXLRoutineParams {
 public:
  using TVXLRoutineParams::TVXLRoutineParams;
  std::string GetInformationTableName() const override { return "FunctionParams"; }
};

class TVXLProcedurePrivileges : public TVXLPrivileges {
 public:
  using TVXLPrivileges::TVXLPrivileges;
  std::string GetInformationTableName() const override { return "ProcedurePrivileges"; }
};

class TVXLFunctionPrivileges : public TVXLPrivileges {
 public:
  using TVXLPrivileges::TVXLPrivileges;
  std::string GetInformationTableName() const override { return "FunctionPrivileges"; }
};

class TVXLRoutine : public TVXLPrivilegedSchemaObject {
 public:
  ~TVXLRoutine() override;

  TVXLRoutineImplementation Implementation() const { return Implementation_; }
  void SetImplementation(TVXLRoutineImplementation Value) { SetField(Implementation_, Value); }
  int32_t Reserved() const { return Reserved_; }
  TVXLCatalogRoutine& Body() const { return *Body_; }
  const std::string& ModuleName() const { return ModuleName_; }
  TVXLRoutineParams& Params() const { return *Params_; }
  TVXLRoutineParam& Result() const { return *Result_; }
  TVXLModuleHandle ModuleHandle() const { return ModuleHandle_; }
  int32_t RoutineNumber() const { return RoutineNumber_; }
  void SetRoutineNumber(int32_t Value) { SetField(RoutineNumber_, Value); }
  int32_t GetLockNumber() const override { return RoutineNumber_; }

  // The configuration's module named ModuleName, cached until
  // ClearReferences; 401 when there is none.
  TVXLModule* GetModule();
  // Caches Module and takes its name as ModuleName (marking the routine
  // modified when the name differs).
  void SetModule(TVXLModule* Module);

  // From the prepared definition: the parameters (first argument of its
  // root), the result (third) and the external module (fifth).
  void BuildParams();
  void BuildResult();
  // External: the module must exist (401) and be a routine module.
  void BindModule();
  // External routines only: load the module as a routine module and keep
  // the handle its open call returns; close it again.
  void OpenModule();
  void CloseModule();
  // The module's routine entry with the handle, the routine's name and
  // Params (which also receive the output values).
  void CallExternal(TVXLParamValues& Params);

  void SetSystem(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetSessionTemporary(bool Value) override;
  std::string GetObjectTypeName() const override { return "routine"; }
  void ClearReferences() override;
  void Assign(const TVXLConfigObject& Source) override;
  // Implementation, Reserved, the definition text (ignoring case), the
  // module name, the parameters and the result; not name nor ID.
  bool IsEqual(const TVXLConfigObject& Other) const override;
  void SaveToStream(TVXLMemoryStream& Stream) override;
  // A routine number outside 1 .. 4096 is refused with 100.
  void LoadFromStream(TVXLMemoryStream& Stream) override;
  void Compile() override;
  void Uncompile() override;
  // Shared and exclusive: the routine's region of the database lock file.
  uint32_t GetLockOffset(TVXLLockType LockType) const override;
  uint32_t GetLockLength(TVXLLockType LockType) const override;
  // 201 when a table or view of the Default schema refers to the routine.
  void CheckNotReferenced() override;
  // Execute only.
  void GrantAll(TVXLUser* Grantor, TVXLAuthorization* Grantee) override;
  void GrantBasic(TVXLUser* Grantor, TVXLAuthorization* Grantee) override;

 protected:
  TVXLRoutine(TVXLConfigObject* Root, TVXLCatalog* Catalog, TVXLUser* Creator,
              std::unique_ptr<TVXLPrivileges> Privileges, std::unique_ptr<TVXLRoutineParams> Params);
  // The second phase of construction: the body (owned, given the catalog).
  void SetBody(std::unique_ptr<TVXLCatalogRoutine> Body);

 private:
  TVXLRoutineImplementation Implementation_ = riSQL;
  int32_t Reserved_ = 0;
  std::unique_ptr<TVXLCatalogRoutine> Body_;
  std::string ModuleName_;
  TVXLModule* Module_ = nullptr;
  std::unique_ptr<TVXLRoutineParams> Params_;
  std::unique_ptr<TVXLRoutineParam> Result_;
  TVXLModuleHandle ModuleHandle_ = 0;
  int32_t RoutineNumber_ = 0;
};

class TVXLProcedure : public TVXLRoutine {
 public:
  TVXLProcedure(TVXLConfigObject* Root, TVXLCatalog* Catalog, TVXLUser* Creator = nullptr);
  std::string GetObjectTypeName() const override { return "procedure"; }
};

class TVXLFunction : public TVXLRoutine {
 public:
  TVXLFunction(TVXLConfigObject* Root, TVXLCatalog* Catalog, TVXLUser* Creator = nullptr);
  std::string GetObjectTypeName() const override { return "function"; }
};

// The procedures (functions) of a schema. A name is unique across both
// lists (400); every change rebuilds the schema's list of all routines.
class TVXLProcedures : public TVXLPrivilegedCatalogObjects {
 public:
  TVXLProcedures(TVXLConfigObject* Root, TVXLCatalog* Catalog) : TVXLPrivilegedCatalogObjects(Root, Catalog, true) {}
  TVXLProcedure* GetItem(int32_t Index) const { return static_cast<TVXLProcedure*>(Item(Index)); }
  std::string GetObjectTypeName() const override { return "procedure"; }
  TVXLConfigObject* NewItem() override { return new TVXLProcedure(Root(), Catalog()); }
  TVXLPrivilegedConfigObject* NewPrivilegedItem(TVXLUser* Creator) override {
    return new TVXLProcedure(Root(), Catalog(), Creator);
  }
  void CheckDuplicate(TVXLConfigObject* Item) override;
  void ItemsChanged() override;
  std::string GetInformationTableName() const { return "Procedures"; }

 private:
  bool Checking_ = false;
};

class TVXLFunctions : public TVXLPrivilegedCatalogObjects {
 public:
  TVXLFunctions(TVXLConfigObject* Root, TVXLCatalog* Catalog) : TVXLPrivilegedCatalogObjects(Root, Catalog, true) {}
  TVXLFunction* GetItem(int32_t Index) const { return static_cast<TVXLFunction*>(Item(Index)); }
  std::string GetObjectTypeName() const override { return "function"; }
  TVXLConfigObject* NewItem() override { return new TVXLFunction(Root(), Catalog()); }
  TVXLPrivilegedConfigObject* NewPrivilegedItem(TVXLUser* Creator) override {
    return new TVXLFunction(Root(), Catalog(), Creator);
  }
  void CheckDuplicate(TVXLConfigObject* Item) override;
  void ItemsChanged() override;
  std::string GetInformationTableName() const { return "Functions"; }

 private:
  bool Checking_ = false;
};

// Every function then every procedure of a schema; owns nothing. The
// schema's rebuild refuses the 4096th entry.
class TVXLRoutines : public TVXLPrivilegedCatalogObjects {
 public:
  TVXLRoutines(TVXLConfigObject* Root, TVXLCatalog* Catalog) : TVXLPrivilegedCatalogObjects(Root, Catalog, false) {}
  TVXLRoutine* GetItem(int32_t Index) const { return static_cast<TVXLRoutine*>(Item(Index)); }
  std::string GetObjectTypeName() const override { return "routine"; }
  int32_t GetMaxCount() const override { return MaxRoutineNumber; }
  void SetModified(bool) override {}
};

}  // namespace vxl
