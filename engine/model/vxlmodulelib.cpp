/*
 * Loads external modules, which are shared libraries with C entry points, and wraps their calls in
 * methods that turn a failure into an engine error. LoadLibrary opens the file and binds the
 * general entry points; Load also checks the kind and binds that kind's own. A caller then gets a
 * handle from OpenModule, passes it to the calls and gives it back to CloseModule. Results of
 * unknown size come through FetchText or FetchStream, which ask the module first for the size and
 * then for the data. Parameters and filtered text stay in buffers of the object, so a later call
 * can overwrite them.
 */
#include "model/vxlmodulelib.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "foundation/vxlenv.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlstring.h"
#include "foundation/vxlstringlist.h"
#include "model/vxlfilename.h"
#include "sql/vxlparam.h"

namespace vxl {

namespace {

// Ties an exported symbol to the kind of module that has it. mtNone marks the general entry
// points, which are bound whatever the kind.
struct TEntryPointInfo {
  const char* Name;
  TVXLModuleType Kind;
};

// Indexed by TVXLModuleEntryPoint, so the rows must stay in the order of that enumeration. A row
// left out would still compile, but it would shift the rows after it and leave the last element
// with a null Name.
constexpr TEntryPointInfo EntryPointInfos[epCount] = {
    {"ValidateVXLModule", mtNone},
    {"OpenVXLModule", mtNone},
    {"GetVXLModuleErrorMsg", mtNone},
    {"CloseVXLModule", mtNone},
    {"CallVXLRoutine", mtExternalRoutines},
    {"GetVXLOutputParams", mtExternalRoutines},
    {"CallVXLTextFilter", mtTextFilter},
    {"GetVXLOutputText", mtTextFilter},
    {"CallVXLWordGenerator", mtWordGenerator},
    {"GetVXLParams", mtMigrator},
    {"SetVXLParams", mtMigrator},
    {"GetVXLTableNames", mtMigrator},
    {"GetVXLViewNames", mtMigrator},
    {"GetVXLFunctionNames", mtMigrator},
    {"GetVXLProcedureNames", mtMigrator},
    {"GetVXLIndexNames", mtMigrator},
    {"GetVXLTriggerNames", mtMigrator},
    {"GetVXLCreateTableStatement", mtMigrator},
    {"GetVXLCreateViewStatement", mtMigrator},
    {"GetVXLCreateFunctionStatement", mtMigrator},
    {"GetVXLCreateProcedureStatement", mtMigrator},
    {"GetVXLInsertStatement", mtMigrator},
    {"GetVXLCreateIndexStatement", mtMigrator},
    {"GetVXLCreateTriggerStatement", mtMigrator},
    {"GetVXLRowsToInsert", mtMigrator},
};

// The order decides the answer of GetModuleType when a module accepts more than one kind.
constexpr TVXLModuleType ProbedKinds[] = {mtExternalRoutines, mtTextFilter, mtWordGenerator, mtMigrator};

// The pending dlerror() text, or empty when there is none.
std::string TakeDLError() {
  // Reading the text also clears it in the dl library. That is why Bind and LoadLibrary call this
  // before dlsym and dlopen and drop the result: an older error must not be taken for the new one.
  const char* Text = dlerror();
  return Text ? std::string(Text) : std::string();
}

// What a module's failing call left as the system's error: errno, cleared
// before the call, as a module sets it; empty when it set none.
std::string CallErrorText(int ErrorCode) { return ErrorCode != 0 ? OSErrorText(ErrorCode) : std::string(); }

// The size test comes first because the subtraction is unsigned and would wrap for an S shorter
// than Suffix. The comparison is case-sensitive: "a.so" ends with ".so", "a.SO" does not.
bool EndsWith(const std::string& S, const std::string& Suffix) {
  return S.size() >= Suffix.size() && S.compare(S.size() - Suffix.size(), Suffix.size(), Suffix) == 0;
}

// The largest content a memory stream can hold.
constexpr int32_t MaxStreamSize = std::numeric_limits<int32_t>::max() - 8;

// The module errors raised in this file all end here, so they share one code and one frame: the
// title "zip" gives "An error occurred with the module zip (...)", with Detail in the brackets.
[[noreturn]] void RaiseModuleDetail(const std::string& Title, const std::string& Detail) {
  RaiseVXLError(ModuleErrorCode, "An error occurred with the %s %s (%s)", {"module", Title, Detail});
}

std::string CallErrorDetail(const std::string& EntryPoint, const std::string& OSErrorText) {
  return FormatVXLMessage("An error occurred with the module call %s (OS Error: %s)", {EntryPoint, OSErrorText});
}

}  // namespace

const char* ModuleTypeName(TVXLModuleType Kind) {
  switch (Kind) {
    case mtExternalRoutines: return "External Routines";
    case mtTextFilter: return "Text Filter";
    case mtWordGenerator: return "Word Generator";
    case mtMigrator: return "Migrator";
    default: return "";
  }
}

const char* ModuleEntryPointName(TVXLModuleEntryPoint EntryPoint) {
  return EntryPoint >= 0 && EntryPoint < epCount ? EntryPointInfos[EntryPoint].Name : "";
}

// mtNone has two meanings here: a general entry point, or a value outside the table.
TVXLModuleType ModuleEntryPointKind(TVXLModuleEntryPoint EntryPoint) {
  return EntryPoint >= 0 && EntryPoint < epCount ? EntryPointInfos[EntryPoint].Kind : mtNone;
}

// Gives bare file names, not paths, and an empty list when the folder cannot be opened. An empty
// Folder stands for the current directory.
std::vector<std::string> ListModuleFiles(const std::string& Folder) {
  std::vector<std::string> Names;
  const std::string Dir = Folder.empty() ? std::string(".") : Folder;
  DIR* Handle = opendir(Dir.c_str());
  if (!Handle) return Names;
  const std::string Extension = ModuleFileExtension;
  while (const dirent* Entry = readdir(Handle)) {
    std::string Name = Entry->d_name;
    // Using <= also drops a file named just ".so", whose title would be empty.
    if (Name.size() <= Extension.size() || !EndsWith(Name, Extension)) continue;
    struct stat Info;
    // lstat: a link is not a module file, wherever it points.
    if (lstat((Dir + "/" + Name).c_str(), &Info) != 0 || !S_ISREG(Info.st_mode)) continue;
    Names.push_back(std::move(Name));
  }
  closedir(Handle);
  // readdir promises no order; sorting makes the list the same on each start.
  std::sort(Names.begin(), Names.end());
  return Names;
}

// ----------------------------------------------------------------- library

TVXLModuleLibrary::TVXLModuleLibrary() = default;

TVXLModuleLibrary::~TVXLModuleLibrary() { UnloadLibrary(); }

// "filter.so" gives "filter"; a name without the extension is returned whole. TVXLModule overrides
// this with its object name, so the error texts, which ask this method, then show that name.
std::string TVXLModuleLibrary::GetModuleTitle() const {
  const std::string Extension = ModuleFileExtension;
  return EndsWith(ModuleName_, Extension) ? ModuleName_.substr(0, ModuleName_.size() - Extension.size())
                                          : ModuleName_;
}

void TVXLModuleLibrary::GetModulePath(std::string& Path) { Path = ModulePath_; }

void TVXLModuleLibrary::RaiseModuleError(const std::string& Detail) { RaiseModuleDetail(GetModuleTitle(), Detail); }

void TVXLModuleLibrary::RaiseLoadError(const std::string& OSErrorText) {
  RaiseModuleDetail(GetModuleTitle(), FormatVXLMessage("The module could not be loaded (OS Error: %s)", {OSErrorText}));
}

void TVXLModuleLibrary::RaiseCallError(const std::string& EntryPoint, const std::string& OSErrorText) {
  RaiseModuleDetail(GetModuleTitle(), CallErrorDetail(EntryPoint, OSErrorText));
}

void TVXLModuleLibrary::RaiseInvalidModule() {
  RaiseModuleDetail(GetModuleTitle(),
                    "The module could not be loaded because it is not a valid Vexalon module or it is not the "
                    "correct type of Vexalon module");
}

void TVXLModuleLibrary::SetVersion(const std::string& Text) {
  if (SameText(Text, Version_)) return;
  Version_ = Text;
  ModuleChanged();
}

// The name is checked before anything changes, so a refused name leaves the current library
// loaded. An accepted new name unloads it first, since the handle and the bound addresses belong
// to the old file.
void TVXLModuleLibrary::SetModuleName(const std::string& Name) {
  if (!IsPlainFileName(Name))
    RaiseModuleError(FormatVXLMessage("The module file name '%s' is not a plain file name", {Name}));
  if (SameText(Name, ModuleName_)) return;
  UnloadLibrary();
  ModuleName_ = Name;
  ModuleChanged();
}

// The quiet form, used by Assign and by loading from a stream: no check and no ModuleChanged. A
// bad name can therefore be stored, and it is RefusalDetail that stops it before dlopen.
void TVXLModuleLibrary::StoreModuleName(const std::string& Name) {
  if (SameText(Name, ModuleName_)) return;
  UnloadLibrary();
  ModuleName_ = Name;
}

// The folder "/data" and the name "x.so" give "/data/x.so", and so does "/data/"; an empty folder
// gives "./x.so". GetModulePath is virtual, so a module object supplies its configuration's folder
// here.
std::string TVXLModuleLibrary::ModuleFileName() {
  std::string Path;
  GetModulePath(Path);
  // Never hand dlopen a bare name: it would search the system's library
  // folders instead of the configuration folder.
  if (Path.empty()) Path = '.';
  if (Path.back() != '/') Path += '/';
  return Path + ModuleName_;
}

// Says why the file must not be handed to dlopen; an empty text means no objection. lstat does not
// follow links, so a symbolic link counts as not regular and is refused even when its target is a
// module.
std::string TVXLModuleLibrary::RefusalDetail() {
  if (!IsPlainFileName(ModuleName_))
    return FormatVXLMessage("The module file name '%s' is not a plain file name", {ModuleName_});
  struct stat Info;
  const std::string FileName = ModuleFileName();
  if (lstat(FileName.c_str(), &Info) == 0 && !S_ISREG(Info.st_mode))
    return FormatVXLMessage("The module file %s is not a regular file", {FileName});
  return std::string();  // a missing file is dlopen's to report
}

// LibraryHandle_ must be set, because on Linux dlsym takes a null handle as a search through the
// global symbols. A symbol that is not found is stored as null and raises nothing here; EntryPoint
// reports it when a call needs it.
void* TVXLModuleLibrary::Bind(TVXLModuleEntryPoint EntryPoint) {
  TakeDLError();
  void* Address = dlsym(LibraryHandle_, EntryPointInfos[EntryPoint].Name);
  EntryPoints_[EntryPoint] = Address;
  return Address;
}

// Reports no failure to the caller by itself: a refused file goes to OnModuleError, a dlopen
// failure into LoadErrorText_, and both leave LibraryHandle_ null. Callers have to test the
// handle, or the addresses, afterwards.
void TVXLModuleLibrary::LoadLibrary() {
  if (LibraryHandle_) return;
  try {
    // Raised only to be caught below, so that the handler receives a complete exception object
    // with the usual message.
    if (const std::string Detail = RefusalDetail(); !Detail.empty()) RaiseModuleError(Detail);
  } catch (const EVXLException& E) {
    if (OnModuleError) OnModuleError(*this, E);
    return;
  }
  TakeDLError();
  // RTLD_NOW resolves the module's undefined functions here, so one that cannot be resolved fails
  // the load and not a later call. RTLD_LOCAL keeps its symbols out of the global scope; modules
  // export the same names and must not bind to each other's.
  LibraryHandle_ = dlopen(ModuleFileName().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!LibraryHandle_) {
    LoadErrorText_ = TakeDLError();
    return;
  }
  LoadErrorText_.clear();
  // Only the general entry points are bound now, since the kind is not known until
  // ValidateVXLModule has been asked.
  for (int32_t I = 0; I < epCount; ++I)
    if (EntryPointInfos[I].Kind == mtNone) Bind(static_cast<TVXLModuleEntryPoint>(I));
}

void TVXLModuleLibrary::UnloadLibrary() {
  // After dlclose these addresses would point into unmapped code. Null makes EntryPoint raise an
  // error where a stale address would crash.
  EntryPoints_.fill(nullptr);
  if (!LibraryHandle_) return;
  dlclose(LibraryHandle_);
  LibraryHandle_ = nullptr;
}

// Asks the module about each kind in ProbedKinds and stops at the first it accepts: one that
// accepts both text filter and migrator is reported as a text filter. The result is mtNone when
// the library does not load, lacks ValidateVXLModule or accepts none.
TVXLModuleType TVXLModuleLibrary::GetModuleType() {
  const bool WasLoaded = IsLoaded();
  LoadLibrary();
  TVXLModuleType Result = mtNone;
  if (auto Validate = reinterpret_cast<TValidateVXLModule>(EntryPoints_[epValidate])) {
    for (TVXLModuleType Kind : ProbedKinds)
      if (Validate(Kind)) {
        Result = Kind;
        break;
      }
  }
  // A library loaded just for this question is unloaded again; one that was in use before stays
  // loaded, because its handles and addresses are still needed.
  if (!WasLoaded) UnloadLibrary();
  return Result;
}

std::string TVXLModuleLibrary::GetModuleTypeName() { return ModuleTypeName(GetModuleType()); }

// Compares with the first accepted kind, which is stricter than the question Load asks. A module
// accepting text filter and migrator fails the check for mtMigrator, although it says yes to that
// kind.
void TVXLModuleLibrary::CheckModuleType(TVXLModuleType Kind) {
  if (GetModuleType() != Kind)
    RaiseModuleError(FormatVXLMessage("The module is not a %s module", {ModuleTypeName(Kind)}));
}

void TVXLModuleLibrary::Load(TVXLModuleType Kind) {
  if (LibraryHandle_) return;
  // LoadLibrary makes the same test but passes the refusal to OnModuleError and returns. Testing
  // here first gives the caller of Load an exception with the reason.
  if (const std::string Detail = RefusalDetail(); !Detail.empty()) RaiseModuleError(Detail);
  LoadLibrary();
  if (!LibraryHandle_) RaiseLoadError(LoadErrorText_);
  auto Validate = reinterpret_cast<TValidateVXLModule>(EntryPoints_[epValidate]);
  if (Validate && Validate(Kind)) {
    BindEntryPoints(Kind);
    return;
  }
  // Unloading before the error keeps a module of the wrong kind from staying behind as loaded, so
  // the next Load checks it afresh.
  UnloadLibrary();
  RaiseInvalidModule();
}

// mtNone is turned away because LoadLibrary has already bound the general entry points. Symbols
// the module does not export stay null.
void TVXLModuleLibrary::BindEntryPoints(TVXLModuleType Kind) {
  if (!LibraryHandle_ || Kind == mtNone) return;
  for (int32_t I = 0; I < epCount; ++I)
    if (EntryPointInfos[I].Kind == Kind) Bind(static_cast<TVXLModuleEntryPoint>(I));
}

template <typename T>
T TVXLModuleLibrary::EntryPoint(TVXLModuleEntryPoint EntryPoint) {
  // Turns a bound address into a typed function pointer and never returns null. With the library
  // loaded, a null address means the module lacks the symbol; otherwise the kept dlopen text
  // explains why there is no library.
  void* Address = EntryPoints_[EntryPoint];
  if (!Address)
    RaiseCallError(EntryPointInfos[EntryPoint].Name,
                   IsLoaded() ? "undefined symbol " + std::string(EntryPointInfos[EntryPoint].Name) : LoadErrorText_);
  return reinterpret_cast<T>(Address);
}

// ------------------------------------------------------------------- calls

TVXLModuleHandle TVXLModuleLibrary::OpenModule() {
  // A failure here can only be described by errno: without a handle, GetVXLModuleErrorMsg cannot
  // be asked for the module's own text.
  auto Open = EntryPoint<TOpenVXLModule>(epOpen);
  TVXLModuleHandle Handle = 0;
  // Successful calls need not reset errno, so without this an older value could be reported as the
  // module's error. The other module calls that report errno clear it in the same way.
  errno = 0;
  if (!Open(&Handle)) RaiseCallError("OpenVXLModule", CallErrorText(errno));
  return Handle;
}

void TVXLModuleLibrary::CloseModule(TVXLModuleHandle& Handle) {
  if (Handle == 0) return;
  const TVXLModuleHandle Closing = Handle;
  // The caller's handle is zeroed before the call, so it is never closed twice, even when closing
  // fails and raises. A zero handle counts as not open, and closing it does nothing.
  Handle = 0;
  auto Close = EntryPoint<TCloseVXLModule>(epClose);
  errno = 0;
  if (!Close(Closing)) RaiseCallError("CloseVXLModule", CallErrorText(errno));
}

// Returns only for a zero handle; otherwise it raises, with the module's text or with a call error
// when that text cannot be had. It repeats the two calls of FetchText and does not use it, because
// FetchText reports its failures through this method and a failing GetVXLModuleErrorMsg would
// recurse without end.
void TVXLModuleLibrary::RaiseModuleErrorFromHandle(TVXLModuleHandle Handle) {
  if (Handle == 0) return;
  auto GetErrorMsg = EntryPoint<TGetVXLModuleErrorMsg>(epGetErrorMsg);
  int32_t Size = 0;
  errno = 0;
  if (!GetErrorMsg(Handle, nullptr, &Size) || Size < 0)
    RaiseCallError("GetVXLModuleErrorMsg", CallErrorText(errno));
  std::string Text(static_cast<size_t>(Size), '\0');
  int32_t Written = Size;
  errno = 0;
  if (!GetErrorMsg(Handle, Text.data(), &Written) || Written < 0 || Written > Size)
    RaiseCallError("GetVXLModuleErrorMsg", CallErrorText(errno));
  Text.resize(static_cast<size_t>(Written));
  RaiseModuleError(Text);
}

namespace {

// Raised when a call failed: the module's own text, or, without a handle to
// ask, the call error (a failure never passes as success).
[[noreturn]] void CallFailed(TVXLModuleLibrary& Module, TVXLModuleHandle Handle, TVXLModuleEntryPoint EntryPoint,
                             int ErrorCode) {
  // ErrorCode was read from errno by the caller, because asking for the module's text clears
  // errno. The next line is reached only when Handle is zero.
  Module.RaiseModuleErrorFromHandle(Handle);
  RaiseModuleDetail(Module.GetModuleTitle(), CallErrorDetail(ModuleEntryPointName(EntryPoint), CallErrorText(ErrorCode)));
}

}  // namespace

// Runs the two-call protocol into a string. If the module first reports 20 bytes and then writes
// 18, Text is sized to 20, filled and cut to 18. Text is already overwritten by the second call,
// so it holds no usable value after an error there.
void TVXLModuleLibrary::FetchText(TVXLModuleHandle Handle, TVXLModuleEntryPoint EntryPoint, const TFetch& Fetch,
                                  std::string& Text) {
  int32_t Size = 0;
  errno = 0;
  if (!Fetch(nullptr, &Size)) CallFailed(*this, Handle, EntryPoint, errno);
  if (Size < 0) RaiseModuleError(FormatVXLMessage("The module reported the invalid size %s", {std::to_string(Size)}));
  Text.assign(static_cast<size_t>(Size), '\0');
  // Goes in as the room in the buffer and comes back as the bytes written. Size keeps the room, so
  // that a larger count can be detected below.
  int32_t Written = Size;
  errno = 0;
  if (!Fetch(Text.data(), &Written)) CallFailed(*this, Handle, EntryPoint, errno);
  if (Written < 0 || Written > Size)
    RaiseModuleError(FormatVXLMessage("The module reported the invalid size %s", {std::to_string(Written)}));
  Text.resize(static_cast<size_t>(Written));
}

// Like FetchText, but into ParamStream_, whose former content is lost. Sizes above MaxStreamSize
// are refused before the stream is resized: 2147483639 still passes, 2147483640 does not.
void TVXLModuleLibrary::FetchStream(TVXLModuleHandle Handle, TVXLModuleEntryPoint EntryPoint, const TFetch& Fetch) {
  int32_t Size = 0;
  errno = 0;
  if (!Fetch(nullptr, &Size)) CallFailed(*this, Handle, EntryPoint, errno);
  if (Size < 0 || Size > MaxStreamSize)
    RaiseModuleError(FormatVXLMessage("The module reported the invalid size %s", {std::to_string(Size)}));
  ParamStream_.SetSize(Size);
  int32_t Written = Size;
  errno = 0;
  if (!Fetch(Size > 0 ? ParamStream_.GetBuffer().data() : nullptr, &Written))
    CallFailed(*this, Handle, EntryPoint, errno);
  if (Written < 0 || Written > Size)
    RaiseModuleError(FormatVXLMessage("The module reported the invalid size %s", {std::to_string(Written)}));
  ParamStream_.SetSize(Written);
  // The callers read the stream straight after this, so it must stand at its start.
  ParamStream_.SetPosition(0);
}

void TVXLModuleLibrary::FetchNames(TVXLModuleHandle Handle, TVXLModuleEntryPoint EntryPoint, const TFetch& Fetch,
                                   TVXLStringsList& List) {
  std::string Text;
  FetchText(Handle, EntryPoint, Fetch, Text);
  List.SetCommaText(Text);
}

void TVXLModuleLibrary::CallRoutine(TVXLModuleHandle Handle, const std::string& RoutineName,
                                    TVXLParamValues& Params) {
  auto Call = EntryPoint<TCallVXLRoutine>(epCallRoutine);
  // The stream still holds the bytes of the last exchange, which must not be sent along with the
  // new parameters. The same stream then receives the output, so the input is gone once
  // GetOutputParams runs.
  ParamStream_.Clear();
  Params.SaveToStream(ParamStream_);
  errno = 0;
  if (!Call(Handle, RoutineName.c_str(), ParamStream_.GetBuffer().data(),
            static_cast<int32_t>(ParamStream_.GetSize())))
    CallFailed(*this, Handle, epCallRoutine, errno);
  GetOutputParams(Handle, Params);
}

void TVXLModuleLibrary::GetOutputParams(TVXLModuleHandle Handle, TVXLParamValues& Params) {
  auto Get = EntryPoint<TGetVXLOutputParams>(epGetOutputParams);
  FetchStream(Handle, epGetOutputParams, [&](void* Buffer, int32_t* Size) { return Get(Handle, Buffer, Size); });
  Params.LoadOutputFromStream(ParamStream_);
}

// The result is not returned: GetOutputText fetches it into OutputText_, where it stays until the
// next fetch.
void TVXLModuleLibrary::CallTextFilter(TVXLModuleHandle Handle, const std::string& FilterType,
                                       const std::string& Text) {
  auto Call = EntryPoint<TCallVXLTextFilter>(epCallTextFilter);
  errno = 0;
  // The length travels beside the text, so zero bytes within Text reach the module; FilterType has
  // no length and ends at its first zero.
  if (!Call(Handle, FilterType.c_str(), Text.c_str(), static_cast<int32_t>(Text.size())))
    CallFailed(*this, Handle, epCallTextFilter, errno);
  GetOutputText(Handle);
}

void TVXLModuleLibrary::GetOutputText(TVXLModuleHandle Handle) {
  auto Get = EntryPoint<TGetVXLOutputText>(epGetOutputText);
  FetchText(
      Handle, epGetOutputText,
      [&](void* Buffer, int32_t* Size) { return Get(Handle, static_cast<char*>(Buffer), Size); }, OutputText_);
}

void TVXLModuleLibrary::CallWordGenerator(TVXLModuleHandle Handle, int32_t Collation, const std::string& Text,
                                          int32_t& Position, std::string& Word, bool AllowWildcards) {
  auto Call = EntryPoint<TCallVXLWordGenerator>(epCallWordGenerator);
  // The module writes straight into Word, so it gets its full size first and is cut to WordLength
  // at the end. For "red car" a module may store "red" with length 3 and move Position on; the
  // caller repeats the call with the same Position variable until Word comes back empty.
  Word.assign(static_cast<size_t>(ModuleWordBufferSize), '\0');
  int32_t WordLength = 0;
  errno = 0;
  if (!Call(Handle, Collation, Text.c_str(), static_cast<int32_t>(Text.size()), Word.data(), ModuleWordBufferSize,
            &WordLength, &Position, AllowWildcards ? 1 : 0)) {
    // Without this the caller would be left with a buffer full of padding after the exception.
    Word.clear();
    CallFailed(*this, Handle, epCallWordGenerator, errno);
  }
  // The length is the module's word: never trust it beyond the buffer.
  if (WordLength < 0 || WordLength > ModuleWordBufferSize) {
    Word.clear();
    RaiseModuleError(FormatVXLMessage("The module reported the invalid word length %s", {std::to_string(WordLength)}));
  }
  Word.resize(static_cast<size_t>(WordLength));
}

void TVXLModuleLibrary::GetParams(TVXLModuleHandle Handle, TVXLParamValues& Params) {
  auto Get = EntryPoint<TGetVXLParams>(epGetParams);
  FetchStream(Handle, epGetParams, [&](void* Buffer, int32_t* Size) { return Get(Handle, Buffer, Size); });
  // Reads the full parameter list, where GetOutputParams takes only output values through
  // LoadOutputFromStream.
  Params.LoadFromStream(ParamStream_);
}

// Sends the parameters one way: unlike CallRoutine, nothing is fetched back afterwards.
void TVXLModuleLibrary::SetParams(TVXLModuleHandle Handle, TVXLParamValues& Params) {
  auto Set = EntryPoint<TSetVXLParams>(epSetParams);
  ParamStream_.Clear();
  Params.SaveToStream(ParamStream_);
  errno = 0;
  if (!Set(Handle, ParamStream_.GetBuffer().data(), static_cast<int32_t>(ParamStream_.GetSize())))
    CallFailed(*this, Handle, epSetParams, errno);
}

// The macros below generate methods that differ only in entry point and arguments. Each looks up
// its address before fetching, so a symbol the module lacks raises an error naming it. The lambda
// hides the C signature behind the common Buffer and Size form that FetchText expects.
#define VXL_NAMES_WRAPPER(Method, Ep)                                                                   \
  void TVXLModuleLibrary::Method(TVXLModuleHandle Handle, TVXLStringsList& List) {                      \
    auto Get = EntryPoint<TGetVXLNames>(Ep);                                                            \
    FetchNames(                                                                                         \
        Handle, Ep, [&](void* Buffer, int32_t* Size) { return Get(Handle, static_cast<char*>(Buffer), Size); }, \
        List);                                                                                          \
  }

VXL_NAMES_WRAPPER(GetTableNames, epGetTableNames)
VXL_NAMES_WRAPPER(GetViewNames, epGetViewNames)
VXL_NAMES_WRAPPER(GetFunctionNames, epGetFunctionNames)
VXL_NAMES_WRAPPER(GetProcedureNames, epGetProcedureNames)
#undef VXL_NAMES_WRAPPER

#define VXL_TABLE_NAMES_WRAPPER(Method, Ep)                                                                        \
  void TVXLModuleLibrary::Method(TVXLModuleHandle Handle, const std::string& TableName, TVXLStringsList& List) {  \
    auto Get = EntryPoint<TGetVXLTableItemNames>(Ep);                                                            \
    FetchNames(                                                                                                  \
        Handle, Ep,                                                                                              \
        [&](void* Buffer, int32_t* Size) { return Get(Handle, TableName.c_str(), static_cast<char*>(Buffer), Size); }, \
        List);                                                                                                   \
  }

VXL_TABLE_NAMES_WRAPPER(GetIndexNames, epGetIndexNames)
VXL_TABLE_NAMES_WRAPPER(GetTriggerNames, epGetTriggerNames)
#undef VXL_TABLE_NAMES_WRAPPER

#define VXL_STATEMENT_WRAPPER(Method, Ep)                                                                          \
  void TVXLModuleLibrary::Method(TVXLModuleHandle Handle, const std::string& Name, std::string& Statement) {     \
    auto Get = EntryPoint<TGetVXLStatement>(Ep);                                                                 \
    FetchText(                                                                                                   \
        Handle, Ep, [&](void* Buffer, int32_t* Size) { return Get(Handle, Name.c_str(), static_cast<char*>(Buffer), Size); }, \
        Statement);                                                                                              \
  }

VXL_STATEMENT_WRAPPER(GetCreateTableStatement, epGetCreateTableStatement)
VXL_STATEMENT_WRAPPER(GetCreateViewStatement, epGetCreateViewStatement)
VXL_STATEMENT_WRAPPER(GetCreateFunctionStatement, epGetCreateFunctionStatement)
VXL_STATEMENT_WRAPPER(GetCreateProcedureStatement, epGetCreateProcedureStatement)
VXL_STATEMENT_WRAPPER(GetInsertStatement, epGetInsertStatement)
#undef VXL_STATEMENT_WRAPPER

#define VXL_TABLE_STATEMENT_WRAPPER(Method, Ep)                                                                  \
  void TVXLModuleLibrary::Method(TVXLModuleHandle Handle, const std::string& TableName, const std::string& Name, \
                                 std::string& Statement) {                                                       \
    auto Get = EntryPoint<TGetVXLTableItemStatement>(Ep);                                                        \
    FetchText(                                                                                                   \
        Handle, Ep,                                                                                              \
        [&](void* Buffer, int32_t* Size) {                                                                       \
          return Get(Handle, TableName.c_str(), Name.c_str(), static_cast<char*>(Buffer), Size);                 \
        },                                                                                                       \
        Statement);                                                                                              \
  }

VXL_TABLE_STATEMENT_WRAPPER(GetCreateIndexStatement, epGetCreateIndexStatement)
VXL_TABLE_STATEMENT_WRAPPER(GetCreateTriggerStatement, epGetCreateTriggerStatement)
#undef VXL_TABLE_STATEMENT_WRAPPER

void TVXLModuleLibrary::GetRowsToInsert(TVXLModuleHandle Handle, const std::string& TableName, int32_t& RowCount) {
  // The count has a fixed size, so one call is enough and no buffer is needed. RowCount is zeroed
  // first, so a module that stores nothing yields 0 and not the caller's old value.
  auto Get = EntryPoint<TGetVXLRowsToInsert>(epGetRowsToInsert);
  RowCount = 0;
  errno = 0;
  if (!Get(Handle, TableName.c_str(), &RowCount)) CallFailed(*this, Handle, epGetRowsToInsert, errno);
}

}  // namespace vxl
