// External modules: shared libraries ("<name>.so") that users place in the
// configuration folder to extend the engine with external routines, a text
// filter, a word generator or a migrator. This is the library side of a
// module: finding the files, loading one with dlopen, probing its kind,
// binding its entry points (vxlmoduleapi.h) with dlsym and calling them.
//
// Only plain file names directly inside the configuration folder are ever
// loaded: a module name holding "/" (or empty, "." or "..") is refused, and
// only regular files (not links, folders or devices) are opened, so a module
// name can never make the engine load code from anywhere else. The platform
// texts of load and look-up failures are dlerror()'s.
//
// A module library is not safe for concurrent use: its callers serialise on
// the configuration it belongs to.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "foundation/vxlmemstream.h"
#include "model/vxlmoduleapi.h"

namespace vxl {

class TVXLParamValues;
class TVXLStringsList;

using TVXLModuleType = int32_t;
inline constexpr TVXLModuleType mtNone = 0;
inline constexpr TVXLModuleType mtExternalRoutines = 100;
inline constexpr TVXLModuleType mtTextFilter = 200;
inline constexpr TVXLModuleType mtWordGenerator = 300;
inline constexpr TVXLModuleType mtMigrator = 400;

// "External Routines", "Text Filter", "Word Generator", "Migrator"; empty for
// any other value.
const char* ModuleTypeName(TVXLModuleType Kind);

// The extension of module files.
inline constexpr const char* ModuleFileExtension = ".so";
// The word buffer handed to a word generator, in bytes.
inline constexpr int32_t ModuleWordBufferSize = 1024;
// The error code of every module error.
inline constexpr int32_t ModuleErrorCode = 202;

// The file names (extension included) of the regular files directly in
// Folder whose names end in ".so" and have at least one character before it,
// sorted by name. Links, sub-folders and other entries are left out; a
// missing or unreadable folder gives no names.
std::vector<std::string> ListModuleFiles(const std::string& Folder);

// Every entry point a module may export, the four bound on every load first.
enum TVXLModuleEntryPoint : int32_t {
  epValidate,           // ValidateVXLModule
  epOpen,               // OpenVXLModule
  epGetErrorMsg,        // GetVXLModuleErrorMsg
  epClose,              // CloseVXLModule
  epCallRoutine,        // 100
  epGetOutputParams,    // 100
  epCallTextFilter,     // 200
  epGetOutputText,      // 200
  epCallWordGenerator,  // 300
  epGetParams,          // 400 from here on
  epSetParams,
  epGetTableNames,
  epGetViewNames,
  epGetFunctionNames,
  epGetProcedureNames,
  epGetIndexNames,
  epGetTriggerNames,
  epGetCreateTableStatement,
  epGetCreateViewStatement,
  epGetCreateFunctionStatement,
  epGetCreateProcedureStatement,
  epGetInsertStatement,
  epGetCreateIndexStatement,
  epGetCreateTriggerStatement,
  epGetRowsToInsert,
  epCount
};

// The exported name of an entry point ("ValidateVXLModule", ...).
const char* ModuleEntryPointName(TVXLModuleEntryPoint EntryPoint);
// The kind whose load binds the entry point; mtNone for the four bound on
// every load.
TVXLModuleType ModuleEntryPointKind(TVXLModuleEntryPoint EntryPoint);

// One module library. It owns its dlopen handle (closed by UnloadLibrary and
// by the destructor) and its parameter and output buffers.
//
// Errors are EVXLException 202 "An error occurred with the module <title>
// (<detail>)", raised through the virtual raisers so that the configuration
// object built on this class can word them for its own name.
class TVXLModuleLibrary {
 public:
  // Sender is the module; E the exception a load refused with.
  using TModuleErrorEvent = std::function<void(TVXLModuleLibrary& Sender, const std::exception& E)>;

  TVXLModuleLibrary();
  TVXLModuleLibrary(const TVXLModuleLibrary&) = delete;
  TVXLModuleLibrary& operator=(const TVXLModuleLibrary&) = delete;
  virtual ~TVXLModuleLibrary();

  // --- Hooks for the object that carries the library.
  // The name in messages: here ModuleName without ".so".
  virtual std::string GetModuleTitle() const;
  // The folder the module file is loaded from: here the path given to
  // SetModulePath. An empty folder is the working folder.
  virtual void GetModulePath(std::string& Path);
  // Called after SetModuleName or SetVersion stored a new value.
  virtual void ModuleChanged() {}

  // --- Raisers (202); they never return.
  [[noreturn]] virtual void RaiseModuleError(const std::string& Detail);
  // "The module could not be loaded (OS Error: <OSErrorText>)".
  [[noreturn]] virtual void RaiseLoadError(const std::string& OSErrorText);
  // "An error occurred with the module call <EntryPoint> (OS Error: <OSErrorText>)".
  [[noreturn]] virtual void RaiseCallError(const std::string& EntryPoint, const std::string& OSErrorText);
  // "The module could not be loaded because it is not a valid Vexalon module
  // or it is not the correct type of Vexalon module".
  [[noreturn]] virtual void RaiseInvalidModule();

  // --- Fields.
  const std::string& GetVersion() const { return Version_; }
  // Stores a text that differs ignoring case, then ModuleChanged.
  void SetVersion(const std::string& Text);
  const std::string& GetModuleName() const { return ModuleName_; }
  // The library's file name, extension included. A name that is not a plain
  // file name (see vxlfilename.h) raises 202 and changes nothing. A name that
  // differs ignoring case unloads the library, is stored, then ModuleChanged.
  void SetModuleName(const std::string& Name);
  void SetModulePath(std::string Path) { ModulePath_ = std::move(Path); }
  bool IsLoaded() const { return LibraryHandle_ != nullptr; }
  // True when the entry point is bound.
  bool IsBound(TVXLModuleEntryPoint EntryPoint) const { return EntryPoints_[EntryPoint] != nullptr; }
  TVXLMemoryStream& GetParamStream() { return ParamStream_; }
  // The text the last GetOutputText fetched.
  const std::string& OutputText() const { return OutputText_; }

  // Told of a refused load (a name or file that may not be loaded); the
  // refusal is not passed on. Unassigned: the refusal is only dropped.
  TModuleErrorEvent OnModuleError;

  // --- Loading.
  // When not loaded: checks the name and the file (a refusal goes to
  // OnModuleError and leaves the library unloaded), dlopens the file in the
  // module folder (a failure leaves it unloaded, raising nothing; the text
  // is kept for Load) and binds the four common entry points.
  void LoadLibrary();
  // dlclose when loaded; every entry point unbound.
  void UnloadLibrary();
  // The first of 100, 200, 300, 400 that "ValidateVXLModule" accepts; mtNone
  // when it accepts none, is not exported or the library does not load. A
  // library that was not loaded before is unloaded again.
  TVXLModuleType GetModuleType();
  // ModuleTypeName (GetModuleType).
  std::string GetModuleTypeName();
  // 202 "The module is not a <kind name> module" unless GetModuleType is Kind.
  void CheckModuleType(TVXLModuleType Kind);
  // Nothing when loaded. Otherwise: a name or file that may not be loaded
  // raises 202; LoadLibrary; no handle: RaiseLoadError with the platform's
  // text; "ValidateVXLModule" accepting Kind: BindEntryPoints (Kind); else
  // UnloadLibrary and RaiseInvalidModule.
  void Load(TVXLModuleType Kind);
  // Looks up the entry points of Kind (those missing stay unbound).
  void BindEntryPoints(TVXLModuleType Kind);

  // --- Calls. Each first checks that its entry point is bound (else
  // RaiseCallError with its name); a False result raises the module's own
  // text through RaiseModuleErrorFromHandle.
  // "OpenVXLModule"; a missing entry point or False: RaiseCallError.
  TVXLModuleHandle OpenModule();
  // Nothing for Handle 0; else "CloseVXLModule" (missing or False:
  // RaiseCallError); Handle is 0 afterwards in every case.
  void CloseModule(TVXLModuleHandle& Handle);
  // The whole parameter list goes out; the output, input-output and result
  // parameters come back in list order.
  void CallRoutine(TVXLModuleHandle Handle, const std::string& RoutineName, TVXLParamValues& Params);
  void GetOutputParams(TVXLModuleHandle Handle, TVXLParamValues& Params);
  // Filters Text and fetches the result into OutputText.
  void CallTextFilter(TVXLModuleHandle Handle, const std::string& FilterType, const std::string& Text);
  void GetOutputText(TVXLModuleHandle Handle);
  // The next word from Position (1-based; the module advances it) into
  // Word, cut to the length the module reports. A length outside 0 .. 1024
  // (the word buffer) raises 202. An empty word ends the text.
  void CallWordGenerator(TVXLModuleHandle Handle, int32_t Collation, const std::string& Text, int32_t& Position,
                         std::string& Word, bool AllowWildcards);
  // The migrator's parameters (the whole list, replacing Params' values).
  void GetParams(TVXLModuleHandle Handle, TVXLParamValues& Params);
  void SetParams(TVXLModuleHandle Handle, TVXLParamValues& Params);
  // Name lists (comma text loaded into List) and statements.
  void GetTableNames(TVXLModuleHandle Handle, TVXLStringsList& List);
  void GetViewNames(TVXLModuleHandle Handle, TVXLStringsList& List);
  void GetFunctionNames(TVXLModuleHandle Handle, TVXLStringsList& List);
  void GetProcedureNames(TVXLModuleHandle Handle, TVXLStringsList& List);
  void GetIndexNames(TVXLModuleHandle Handle, const std::string& TableName, TVXLStringsList& List);
  void GetTriggerNames(TVXLModuleHandle Handle, const std::string& TableName, TVXLStringsList& List);
  void GetCreateTableStatement(TVXLModuleHandle Handle, const std::string& TableName, std::string& Statement);
  void GetCreateViewStatement(TVXLModuleHandle Handle, const std::string& ViewName, std::string& Statement);
  void GetCreateFunctionStatement(TVXLModuleHandle Handle, const std::string& FunctionName, std::string& Statement);
  void GetCreateProcedureStatement(TVXLModuleHandle Handle, const std::string& ProcedureName,
                                   std::string& Statement);
  void GetInsertStatement(TVXLModuleHandle Handle, const std::string& TableName, std::string& Statement);
  void GetCreateIndexStatement(TVXLModuleHandle Handle, const std::string& TableName, const std::string& IndexName,
                               std::string& Statement);
  void GetCreateTriggerStatement(TVXLModuleHandle Handle, const std::string& TableName,
                                 const std::string& TriggerName, std::string& Statement);
  void GetRowsToInsert(TVXLModuleHandle Handle, const std::string& TableName, int32_t& RowCount);

  // Nothing for Handle 0. Otherwise fetches "GetVXLModuleErrorMsg" (missing
  // or failing: RaiseCallError) and raises it through RaiseModuleError.
  void RaiseModuleErrorFromHandle(TVXLModuleHandle Handle);

 protected:
  // Stores Name as it is (a name read from a stream): when it differs
  // ignoring case the library is unloaded first. A name that is not plain is
  // kept but never loaded (LoadLibrary refuses it, Load raises 202).
  void StoreModuleName(const std::string& Name);

 private:
  // The full file name to load: the module folder, "/", ModuleName.
  std::string ModuleFileName();
  // Empty when the name and the file may be loaded; otherwise why not.
  std::string RefusalDetail();
  void* Bind(TVXLModuleEntryPoint EntryPoint);
  // The entry point, or RaiseCallError when it is unbound.
  template <typename T>
  T EntryPoint(TVXLModuleEntryPoint EntryPoint);
  // The two-call protocol of EntryPoint into Text / into ParamStream
  // (positioned at 0). Fetch calls it with (Buffer, &Size) and answers its
  // Boolean. A size below 0, or a second answer above the first, raises 202.
  using TFetch = std::function<TVXLModuleBool(void* Buffer, int32_t* Size)>;
  void FetchText(TVXLModuleHandle Handle, TVXLModuleEntryPoint EntryPoint, const TFetch& Fetch, std::string& Text);
  void FetchStream(TVXLModuleHandle Handle, TVXLModuleEntryPoint EntryPoint, const TFetch& Fetch);
  void FetchNames(TVXLModuleHandle Handle, TVXLModuleEntryPoint EntryPoint, const TFetch& Fetch,
                  TVXLStringsList& List);

  std::string Version_;
  std::string ModuleName_;
  std::string ModulePath_;
  void* LibraryHandle_ = nullptr;
  std::string LoadErrorText_;
  std::array<void*, epCount> EntryPoints_{};
  TVXLMemoryStream ParamStream_;
  std::string OutputText_;
};

}  // namespace vxl
