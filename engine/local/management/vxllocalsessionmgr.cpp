/*
 * Carries one local session through its life: Connect builds the engine parts through StartEngine
 * and opens the lock, configuration and log files, and Disconnect frees the managers, closes the
 * files and ends in StopEngine. A Connect that fails after the base connect unwinds through the
 * same helpers. In between, OpenDatabase and OpenStore look a name up for the current user inside
 * a configuration read, reuse or create a manager, and open it with the caller's lock type. The
 * session owns those managers: databases sit in a list sorted by name, stores in two parallel
 * lists searched by address.
 */
#include "local/management/vxllocalsessionmgr.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/vxlconvert.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlfilemgr.h"
#include "foundation/vxlstring.h"
#include "foundation/vxlstringlist.h"
#include "local/management/vxllocaldbmgr.h"
#include "model/vxlstore.h"
#include "local/management/vxllocalstoremgr.h"
#include "model/vxlprivilege.h"
#include "model/vxlversion.h"
#include "sql/vxlbuilder.h"
#include "sql/vxlparser.h"
#include "sql/vxlvalidate.h"

namespace vxl {

namespace {

// Database entries order by name ignoring case; for equal names a temporary
// entry sorts first.
int32_t CompareDatabaseEntries(const TVXLConfigObject& A, const TVXLConfigObject& B) {
  const int32_t R = CompareText(A.Name(), B.Name());
  if (R != 0) return R;
  // A temporary "sales" against a permanent "Sales" gives -1, and the reverse gives 1. Only the
  // same name with the same temporary flag gives 0, so both kinds can stand side by side in the
  // sorted list.
  if (A.Temporary() == B.Temporary()) return 0;
  return A.Temporary() ? -1 : 1;
}

// One row of the built-in type list. DataType and SubType are passed as plain integers to the
// TVXLDataType that LoadDataTypes makes from the row.
struct TDataTypeEntry {
  const char* Name;
  const char* Description;
  int32_t DataType;
  int32_t SubType;
};

// Rows with the same DataType are told apart by SubType. For the intervals the SubType is a sum of
// one bit per unit in the range: Day is 128, Hour 64 and Minute 32, so Day To Minute is 128 + 64 +
// 32 = 224. Year To Month follows the same pattern with 4 + 2 = 6.
constexpr TDataTypeEntry DataTypeEntries[] = {
    {"Char", "Fixed-length character type", 1, 130},
    {"VarChar", "Variable-length character type", 1, 0},
    {"GUID", "GUID type (character)", 1, 140},
    {"Byte", "Fixed-length binary type", 2, 130},
    {"VarByte", "Variable-length binary type", 2, 0},
    {"BLOB", "Large variable-length binary object type", 3, 0},
    {"CLOB", "Large variable-length character object type", 3, 150},
    {"Boolean", "Boolean type", 4, 0},
    {"SmallInt", "Signed 16-bit integer type", 5, 0},
    {"Integer", "Signed 32-bit integer type", 6, 0},
    {"BigInt", "Signed 64-bit integer type", 7, 0},
    {"Float", "Double-precision floating point type", 8, 0},
    {"Decimal", "Fixed-point numeric type with a maximum scale of 4", 9, 0},
    {"Date", "Date type", 10, 0},
    {"Time", "Time type", 11, 0},
    {"Timestamp", "Date and time type", 12, 0},
    {"Interval Year", "Interval between two dates in years", 13, 4},
    {"Interval Year To Month", "Interval between two dates in years and months", 13, 6},
    {"Interval Month", "Interval between two dates in months", 13, 2},
    {"Interval Day", "Interval between two dates in days", 14, 128},
    {"Interval Day To Hour", "Interval between two dates in days and hours", 14, 192},
    {"Interval Day To Minute", "Interval between two dates in days, hours, and minutes", 14, 224},
    {"Interval Day To Second", "Interval between two dates in days, hours, minutes, and seconds", 14, 240},
    {"Interval Day To MSecond", "Interval between two dates in days, hours, minutes, seconds, and milliseconds", 14,
     248},
    {"Interval Hour", "Interval between two dates and/or times in hours", 14, 64},
    {"Interval Hour To Minute", "Interval between two dates and/or times in hours and minutes", 14, 96},
    {"Interval Hour To Second", "Interval between two dates and/or times in hours, minutes, and seconds", 14, 112},
    {"Interval Hour To MSecond",
     "Interval between two dates and/or times in hours, minutes, seconds, and milliseconds", 14, 120},
    {"Interval Minute", "Interval between two dates and/or times in minutes", 14, 32},
    {"Interval Minute To Second", "Interval between two dates and/or times in minutes and seconds", 14, 48},
    {"Interval Minute To MSecond", "Interval between two dates and/or times in minutes, seconds, and milliseconds",
     14, 56},
    {"Interval Second", "Interval between two dates and/or times in seconds", 14, 16},
    {"Interval Second To MSecond", "Interval between two dates and/or times in seconds and milliseconds", 14, 24},
    {"Interval MSecond", "Interval between two dates and/or times in milliseconds", 14, 8},
};
// Adding or removing a row stops the build until this count is changed with it.
static_assert(std::size(DataTypeEntries) == 34);

// The suffix of the external module libraries in the configuration folder.
constexpr const char* ModuleExtension = ".so";

}  // namespace

// ------------------------------------------------------------ life cycle

TVXLLocalSessionManager::TVXLLocalSessionManager(TVXLEngineManager& EngineManager)
    : EngineManager_(EngineManager) {
  EngineManager_.AddSession(this);
  // The session works on its own settings object, filled from the engine's, so the later reads
  // through Settings_ go to this copy and not to the shared one.
  Settings_ = std::make_unique<TVXLLocalSessionEngineManagerSettings>(&EngineManager_, *this);
  Settings_->Assign(&EngineManager_.Settings());
  Evaluator_ = std::make_unique<TVXLLocalEvaluator>();
  // The evaluator is given the address of the session's own stop flag, not its value, so a flag
  // raised later is visible to it. The evaluator must therefore not outlive the session.
  Evaluator_->SetStopFlag(&StopFlag());
  EvaluatorContext_ = std::make_unique<TVXLEvaluatorContext>();
  // These callbacks capture this, which ties the context to the session's lifetime; the destructor
  // resets it explicitly.
  EvaluatorContext_->OnProgress = [this](int32_t PercentDone) { return ReportProgress(PercentDone); };
  EvaluatorContext_->OnStatusMessage = [this](const std::string& Msg) { StatusMessage(Msg, false); };
  EvaluatorContext_->OnLogMessage = [this](const std::string& Msg) { LogMessage(Msg); };
}

TVXLLocalSessionManager::~TVXLLocalSessionManager() {
  // The session stops counting as whole before any part of it is taken down. Disconnect does the
  // same, but only when the session is still connected.
  SetWhole(false);
  try {
    // In a destructor this call reaches the version of this class, even for a derived session,
    // whose own part is already gone. Exceptions are swallowed because one that left a destructor
    // would end the program.
    Disconnect();
  } catch (...) {
  }
  EngineManager_.RemoveSession(this);
  EvaluatorContext_.reset();
  Evaluator_.reset();
}

// The path is trimmed for the test, so one made only of blanks is refused as empty too.
// StartEngine calls this before it builds anything, so a refusal leaves nothing to undo.
void TVXLLocalSessionManager::CheckConfigPath() {
  if (TrimText(Settings_->GetConfigPath()).empty()) RaiseConfigurationError("The configuration path is empty");
}

void TVXLLocalSessionManager::RaiseConfigurationError(const std::string& Message) {
  throw EVXLException(ConfigurationErrorCode, Message);
}

// Ending another session is an administrator's step; a server's overrides
// call these first, so the check holds for them too.
bool TVXLLocalSessionManager::DisconnectSession(int32_t SessionID) {
  const std::string Text = FormatVXLMessage("DISCONNECT SESSION %s", {IntToStr(SessionID)});
  CheckLoggedIn(Text);
  CheckAdministrator(Text);
  // Only the checks happen here. No session is ended at this level, hence false; RemoveSession
  // answers the same way.
  return false;
}

bool TVXLLocalSessionManager::RemoveSession(int32_t SessionID) {
  const std::string Text = FormatVXLMessage("REMOVE SESSION %s", {IntToStr(SessionID)});
  CheckLoggedIn(Text);
  CheckAdministrator(Text);
  return false;
}

// Builds the parts in order of dependence: the configuration needs the parser, validater and
// builder, the lock manager needs the configuration and file manager, and the configuration and
// log managers need the lock manager. A second call returns at once, because Started_ is set as
// the last step. No configuration, lock or log file is opened here; Connect does that.
void TVXLLocalSessionManager::StartEngine() {
  if (Started_) return;
  CheckConfigPath();
  const std::string ConfigPath = Settings_->GetConfigPath();
  try {
    CompressionManager_ = std::make_unique<TVXLCompressionManager>();
    TableCompression_ = CompressionManager_.get();
    Parser_ = std::make_unique<TVXLExprParser>();
    Parser_->SetMaxNestingDepth(Settings_->GetMaxNestingDepth());
    Validater_ = std::make_unique<TVXLExprValidater>();
    Builder_ = std::make_unique<TVXLExprBuilder>();

    Configuration_ = std::make_unique<TVXLConfig>();
    TVXLConfig& Config = *Configuration_;
    Config.SetName(Settings_->GetConfigName());
    Config.SetConfigPath(ConfigPath);
    Config.Parser = Parser_.get();
    Config.Validater = Validater_.get();
    Config.Builder = Builder_.get();
    // Entering a database opens its manager, creating it if needed, and then begins a catalog
    // read. If the read cannot begin, the open is taken back before the exception goes on, so a
    // failed entry leaves no extra open behind.
    Config.OnDatabaseEntered = [this](TVXLDatabaseContainer* Database) {
      if (!Database) return;
      TVXLLocalDatabaseManager& Manager = GetDatabaseManager(*Database);
      Manager.Open(ltShared);
      try {
        Manager.CatalogManager().BeginRead();
      } catch (...) {
        Manager.Close(false);
        throw;
      }
    };
    // Undoes the entry in reverse order: the catalog read ends before the manager closes. It
    // searches with FindDatabaseManager and not GetDatabaseManager, so leaving a database whose
    // manager has already been removed does nothing instead of creating a new one.
    Config.OnDatabaseLeft = [this](TVXLDatabaseContainer* Database) {
      int32_t Index = 0;
      if (!Database || !FindDatabaseManager(*Database, Index)) return;
      TVXLLocalDatabaseManager& Manager = *DatabaseManagers_[size_t(Index)];
      Manager.CatalogManager().EndRead();
      Manager.Close(false);
    };
    // A dropped database or store loses its manager, so that no manager keeps serving a definition
    // that has gone. Another catalog object is passed only to the manager whose catalog is the
    // very one the object belongs to, compared by address.
    Config.OnObjectDropped = [this](TVXLConfigObject* Obj) {
      if (auto* Database = dynamic_cast<TVXLDatabaseContainer*>(Obj)) RemoveDatabaseManager(*Database);
      else if (auto* Store = dynamic_cast<TVXLStore*>(Obj)) RemoveStoreManager(*Store);
      else if (auto* Object = dynamic_cast<TVXLPrivilegedCatalogObject*>(Obj))
        for (const auto& Manager : DatabaseManagers_)
          if (&Manager->Catalog() == Object->Catalog()) Manager->ForgetDroppedObject(*Object);
    };
    Config.SetModified(false);

    // This must come before LoadModules, which searches the configuration folder through
    // FileManager_. The file manager belongs to the engine manager; the session only borrows the
    // pointer.
    FileManager_ = &EngineManager_.GetTempFileManager(false, Settings_->GetLargeFileSupport());
    LoadDataTypes();
    LoadCollations();
    LoadModules();

    ConfigLockManager_ = std::make_unique<TVXLConfigLockManager>(Config, *FileManager_, *this);
    ConfigLockManager_->StopFlag = &StopFlag();
    ConfigLockManager_->SetLockFileName(Settings_->GetConfigName() + Settings_->GetLockExtension());

    ConfigManager_ = std::make_unique<TVXLConfigManager>(Config, *ConfigLockManager_, *FileManager_, *this);
    const std::string ConfigFileName = Settings_->GetConfigName() + Settings_->GetConfigExtension();
    ConfigManager_->SetFileName(ConfigFileName);
    ConfigManager_->SetBackupFileName(ConfigFileName + Settings_->GetBackupSuffix());
    // Before a save the version is raised to the engine's but never lowered: a configuration at 5
    // saved by an engine at 4 stays at 5, and one at 3 becomes 4.
    ConfigManager_->SetOnBeforeSave(
        [this](TVXLConfigObject&) { Configuration_->SetVersion(std::max(Configuration_->Version(), EngineManager_.Version())); });
    ConfigManager_->InitHeader();

    Log_ = std::make_unique<TVXLLog>(&Config);
    LogManager_ = std::make_unique<TVXLLocalLogManager>(*Log_, *this, *FileManager_, *ConfigLockManager_);
    LogManager_->SetLogFileName(Settings_->GetConfigName() + Settings_->GetLogExtension());
    LogManager_->SetMaxLogFileSize(Settings_->GetMaxLogFileSize());
    LogManager_->SetLogCategories(Settings_->GetLogCategories());

    LogEvent_ = TVXLLogEvent();
    DatabaseManagers_.reserve(ManagerCapacityStep);
    StoreManagers_.reserve(ManagerCapacityStep);
    Started_ = true;
  } catch (...) {
    // StopEngine copes with a half-built engine, since resetting an empty pointer does nothing.
    // Started_ is still false here, so a later StartEngine builds from the beginning.
    StopEngine();
    throw;
  }
}

// Takes the parts down in reverse of their dependence: the managers go before the configuration
// they refer to, and the configuration before the parser, validater and builder it holds as raw
// pointers. The database and store managers are not freed here, so Disconnect and a failing
// Connect call FreeDatabaseManagers first.
void TVXLLocalSessionManager::StopEngine() {
  LogManager_.reset();
  Log_.reset();
  ConfigManager_.reset();
  ConfigLockManager_.reset();
  Configuration_.reset();
  Builder_.reset();
  Validater_.reset();
  Parser_.reset();
  // This is a second, non-owning pointer to the compression manager, so it is cleared before its
  // target is destroyed.
  TableCompression_ = nullptr;
  CompressionManager_.reset();
  FileManager_ = nullptr;
  CurrentUser_ = nullptr;
  UserStackCount_ = 0;
  PendingLogEvents_.clear();
  Started_ = false;
}

void TVXLLocalSessionManager::LoadDataTypes() {
  TVXLDataTypes& Types = Configuration_->DataTypes();
  for (const TDataTypeEntry& Entry : DataTypeEntries) {
    auto* Type = static_cast<TVXLDataType*>(Types.CreateItem());
    Type->SetName(Entry.Name);
    Type->SetDescription(Entry.Description);
    Type->SetDataType(Entry.DataType);
    Type->SetSubType(Entry.SubType);
    Types.Add(Type);
  }
}

void TVXLLocalSessionManager::LoadCollations() { Configuration_->LoadCollations(EngineManager_.Environment().Locales()); }

void TVXLLocalSessionManager::LoadModules() {
  const std::string Folder = IncludeTrailingBackslash(Settings_->GetConfigPath());
  TVXLStringsList Files;
  try {
    FileManager_->FindFiles(Folder + "*" + ModuleExtension, true, Files);
  } catch (const std::exception& E) {
    // A folder that cannot be searched costs the session its external modules but does not stop
    // the start: the error is logged and StartEngine goes on.
    LogException(E, rcOpenSession);
    return;
  }
  TVXLModules& Modules = *Configuration_->GetModules();
  for (int32_t I = 0; I < Files.Count(); ++I) {
    const std::string FileName = Files.Item(I);
    TVXLVersionInfo Version(Folder + FileName);
    // The unique_ptr keeps the new module until the list has taken it. A module that is rejected,
    // or whose setup throws, is destroyed at the end of this pass of the loop.
    std::unique_ptr<TVXLModule> Module(static_cast<TVXLModule*>(Modules.CreateItem()));
    try {
      Module->SetName(StripFileExtension(FileName, ModuleExtension));
      Module->SetDescription(Version.FileDescription);
      Module->SetVersion(Version.FileVersion);
      Module->SetModuleName(FileName);
      Module->OnModuleError = [this](TVXLModuleLibrary&, const std::exception& E) { LogException(E, rcOpenSession); };
      if (Module->GetModuleType() != mtNone) {
        // The module is added first and released afterwards, so an exception from Add still leaves
        // it with an owner.
        Modules.Add(Module.get());
        Module.release();
      } else {
        // Not loadable or of no known kind: the load's own error is logged.
        Module->Load(mtExternalRoutines);
      }
    } catch (const std::exception& E) {
      // A file that is no module at all: logged, skipped.
      LogException(E, rcOpenSession);
    }
  }
}

// Does nothing when already connected. The steps depend on one another: StartEngine creates the
// managers, the lock manager is opened before the two managers built on it, and the pending log
// events are written once the log is open. Any failure after the base connect frees the managers,
// closes the files, disconnects the base and stops the engine before the exception goes on.
void TVXLLocalSessionManager::Connect(const std::string& ClientIdent, const std::string& SessionName,
                                      const std::string& SessionDescription) {
  if (Connected()) return;
  StartEngine();
  TVXLSessionManager::Connect(ClientIdent, SessionName, SessionDescription);
  try {
    ConfigLockManager_->Open();
    ConfigManager_->Open();
    LogManager_->Open();
    WritePendingLogEvents();
    TVXLDatabaseContainer* ConfigDatabase = Configuration_->ConfigurationDatabase();
    // The path nests client, session ID and session name, then the database's own name: client
    // "App", session 7, name "Main" gives App, 7, Main and then that name. The ID keeps two
    // sessions with the same client and name apart. Disconnect reads this path back to find the
    // files to delete.
    ConfigDatabase->SetPath(IncludeTrailingBackslash(ClientIdent) + IncludeTrailingBackslash(std::to_string(SessionID())) +
                            IncludeTrailingBackslash(SessionName) + ConfigDatabase->Name());
    OpenConfigurationDatabase();
    CreateConfigSystemTables();
    RemoveAbandonedTemporaryFiles();
    // Set last, so the session counts as whole only after every step above has succeeded.
    SetWhole(true);
  } catch (...) {
    // The database managers made so far go too, as in Disconnect.
    FreeDatabaseManagers();
    CloseFiles();
    TVXLSessionManager::Disconnect();
    StopEngine();
    throw;
  }
}

// Looks in the temporary tables path for files with the prefix of temporary names and one of the
// five extensions used for tables, indexes, blobs, publishing and spills. A failure gives 0 and is
// otherwise ignored, so that clean-up cannot make Connect fail.
int32_t TVXLLocalSessionManager::RemoveAbandonedTemporaryFiles() noexcept {
  try {
    const auto& S = *Settings_;
    return RemoveAbandonedWorkFiles(S.GetTempTablesPath(), TVXLLocalDatabaseManager::TemporaryNamePrefix(),
                                    {S.GetTableExtension(), S.GetTableIndexExtension(), S.GetTableBlobExtension(),
                                     S.GetTablePublishExtension(), TVXLTableFileManager::SpillExtension});
  } catch (...) {
    return 0;
  }
}

void TVXLLocalSessionManager::Disconnect() {
  if (!Connected()) return;
  SetWhole(false);
  try {
    Logout();
  } catch (...) {
    // Logout logged its failure; the session still goes.
  }
  // Logout may itself have ended the connection, so the state is tested again before anything is
  // taken down.
  if (!Connected()) return;
  // The session's own Configuration database lives in a folder of its own
  // among the engine's in-memory files, which keep a closed file for ever:
  // its files go with the session, or the engine's memory grows with every
  // session it has served.
  std::string ConfigFolder;
  // The folder and its file manager are fetched now, while the configuration still exists, because
  // StopEngine destroys it. If the file manager cannot be had, the pointer stays null and the
  // deletion below is skipped.
  TVXLFileManager* ConfigFiles = nullptr;
  if (TVXLDatabaseContainer* Definition = Configuration_ ? Configuration_->ConfigurationDatabase() : nullptr) {
    ConfigFolder = Definition->Path();
    try {
      ConfigFiles = &EngineManager_.GetDatabaseFileManager(*Definition, false);
    } catch (...) {
    }
  }
  DropConfigSystemTables();
  FreeDatabaseManagers();
  CloseFiles();
  // This has to follow FreeDatabaseManagers, which closes the database whose files lie in the
  // folder.
  if (ConfigFiles && !ConfigFolder.empty()) DeleteFolderFiles(*ConfigFiles, ConfigFolder);
  TVXLSessionManager::Disconnect();
  StopEngine();
}

// Deletes the files one at a time, each in its own try, so one that cannot be deleted does not
// keep the rest. A failed search ends the whole step quietly, and Disconnect carries on either
// way.
void TVXLLocalSessionManager::DeleteFolderFiles(TVXLFileManager& Files, const std::string& Folder) noexcept {
  try {
    const std::string Prefix = IncludeTrailingBackslash(Folder);
    TVXLStringsList Names;
    Files.FindFiles(Prefix + "*", true, Names);
    for (int32_t I = 0; I < Names.Count(); ++I) {
      // Only names of this very folder: the mask may match others.
      const std::string Name = Prefix + Names.Item(I);
      try {
        if (Files.FileExists(Name, true)) Files.DeleteFile(Name);
      } catch (...) {
        // A file still open elsewhere stays.
      }
    }
  } catch (...) {
  }
}

// Works in two passes: first the managers are closed, databases and then stores, each from the
// last to the first, and only then is any of them destroyed. While one closes, the others
// therefore still exist. One that fails to close is destroyed all the same.
void TVXLLocalSessionManager::FreeDatabaseManagers() noexcept {
  for (size_t I = DatabaseManagers_.size(); I-- > 0;) {
    try {
      DatabaseManagers_[I]->Close(true);
    } catch (...) {
      // Logged by Close; the rest still close.
    }
  }
  for (size_t I = StoreManagers_.size(); I-- > 0;) {
    try {
      StoreManagers_[I]->Close(true);
    } catch (...) {
    }
  }
  // These two point into a manager that is about to be destroyed, so they are cleared first.
  ConfigurationDatabase_ = nullptr;
  ConfigurationSchema = nullptr;
  while (!DatabaseManagers_.empty()) {
    // Last is declared outside the locked block, so the lock covers only the change to the list;
    // the manager itself is destroyed after the lock is released, at the end of the pass.
    std::unique_ptr<TVXLLocalDatabaseManager> Last;
    {
      std::lock_guard<std::recursive_mutex> Guard(SnapshotLock_);
      Last = std::move(DatabaseManagers_.back());
      DatabaseManagers_.pop_back();
    }
  }
  while (!StoreManagers_.empty()) StoreManagers_.pop_back();
  StoreDefinitions_.clear();
}

// May be called after a Connect that failed half-way, so each manager is tested for null and
// closed in its own try. The lock manager is closed last because the configuration and log
// managers were built on it.
void TVXLLocalSessionManager::CloseFiles() noexcept {
  if (ConfigManager_) {
    try {
      ConfigManager_->Close();
    } catch (...) {
    }
  }
  if (LogManager_) {
    try {
      LogManager_->Close();
    } catch (...) {
    }
  }
  if (ConfigLockManager_) {
    try {
      ConfigLockManager_->Close();
    } catch (...) {
    }
  }
}

uint32_t TVXLLocalSessionManager::GetTickCount() { return TVXLEnvironment::GetTickCount(); }

int32_t TVXLLocalSessionManager::GetElapsedTime(uint32_t StartTime, uint32_t EndTime) {
  return static_cast<int32_t>(TVXLEnvironment::TickDifference(StartTime, EndTime));
}

std::string TVXLLocalSessionManager::GetCollationName(uint32_t Collation) {
  return EngineManager_.GetCollationName(Collation);
}

// ------------------------------------------------------------ databases

bool TVXLLocalSessionManager::FindDatabaseManager(const TVXLDatabaseContainer& Database, int32_t& Index) const {
  // A binary search by CompareDatabaseEntries, valid only while the list stays in that order. On a
  // miss, Index is the place where the entry belongs: with A, C and E in the list, D compares
  // after C (Low becomes 2) and before E (High becomes 1), so Index is 2. An empty list skips the
  // loop and gives 0.
  int32_t Low = 0;
  int32_t High = static_cast<int32_t>(DatabaseManagers_.size()) - 1;
  while (Low <= High) {
    const int32_t Middle = (Low + High) / 2;
    const int32_t R = CompareDatabaseEntries(DatabaseManagers_[size_t(Middle)]->Database(), Database);
    if (R == 0) {
      Index = Middle;
      return true;
    }
    if (R < 0)
      Low = Middle + 1;
    else
      High = Middle - 1;
  }
  Index = Low;
  return false;
}

// Returns the manager for the database, creating it on first use but not opening it. The list
// holds pointers, so the returned reference stays valid when later insertions move the entries,
// until the manager is removed or freed.
TVXLLocalDatabaseManager& TVXLLocalSessionManager::GetDatabaseManager(TVXLDatabaseContainer& Database) {
  int32_t Index = 0;
  if (FindDatabaseManager(Database, Index)) return *DatabaseManagers_[size_t(Index)];
  TVXLFileManager& Files = EngineManager_.GetDatabaseFileManager(Database, Settings_->GetLargeFileSupport());
  auto Manager = std::make_unique<TVXLLocalDatabaseManager>(Database, Files, *this);
  if (DatabaseManagers_.size() == DatabaseManagers_.capacity())
    DatabaseManagers_.reserve(size_t(RoundUpToMultiple(int32_t(DatabaseManagers_.size()) + 1, ManagerCapacityStep)));
  std::lock_guard<std::recursive_mutex> Guard(SnapshotLock_);
  // Inserting at the index from the failed search is what keeps the list sorted; appending instead
  // would break later searches.
  auto Position = DatabaseManagers_.insert(DatabaseManagers_.begin() + Index, std::move(Manager));
  return **Position;
}

void TVXLLocalSessionManager::RemoveDatabaseManager(const TVXLDatabaseContainer& Database) {
  int32_t Index = 0;
  if (!FindDatabaseManager(Database, Index)) return;
  // The manager is moved out under the lock and destroyed only when the method returns, so its
  // destructor runs without the lock, and its address can still be compared below.
  std::unique_ptr<TVXLLocalDatabaseManager> Manager;
  {
    std::lock_guard<std::recursive_mutex> Guard(SnapshotLock_);
    Manager = std::move(DatabaseManagers_[size_t(Index)]);
    DatabaseManagers_.erase(DatabaseManagers_.begin() + Index);
  }
  if (Manager.get() == ConfigurationDatabase_) {
    ConfigurationDatabase_ = nullptr;
    ConfigurationSchema = nullptr;
  }
}

// The shared open is kept for the whole session. Both the manager and its default schema are
// remembered here, and they must be cleared together when the manager goes.
void TVXLLocalSessionManager::OpenConfigurationDatabase() {
  ConfigurationDatabase_ = &GetDatabaseManager(*Configuration_->ConfigurationDatabase());
  ConfigurationDatabase_->Open(ltShared);
  ConfigurationSchema = ConfigurationDatabase_->Catalog().DefaultSchema();
}

void TVXLLocalSessionManager::CloseConfigurationDatabase() {
  if (ConfigurationDatabase_) ConfigurationDatabase_->Close(true);
}

TVXLDatabaseManager* TVXLLocalSessionManager::OpenDatabase(const std::string& Name, TVXLLockType LockType) {
  try {
    const std::string OperationText = FormatVXLMessage("OPEN DATABASE %s", {Name});
    CheckLoggedIn(OperationText);
    // The read spans the lookup and the opening, so the definition found is still the one in force
    // when its manager opens. Both ways out end the read exactly once, and a failure is then
    // logged and thrown on.
    ConfigManager_->BeginRead();
    TVXLLocalDatabaseManager* Manager = nullptr;
    try {
      auto* Database = static_cast<TVXLDatabaseContainer*>(
          Configuration_->Databases().FindByNameForUser(Name, CurrentUser_, true));
      Manager = &GetDatabaseManager(*Database);
      Manager->Open(LockType);
    } catch (...) {
      ConfigManager_->EndRead();
      throw;
    }
    ConfigManager_->EndRead();
    return Manager;
  } catch (const std::exception& E) {
    LogException(E, rcOpenDatabase);
    throw;
  }
}

void TVXLLocalSessionManager::CloseDatabase(TVXLDatabaseManager*& Database) {
  TVXLSessionManager::CloseDatabase(Database);
  // The caller's pointer is cleared so that it cannot be used after the close.
  Database = nullptr;
}

// ------------------------------------------------------------ stores

std::unique_ptr<TVXLStoreManager> TVXLLocalSessionManager::CreateStoreManager(TVXLStore& Store) {
  if (Store.StoreType() != srLocal)
    RaiseStoreFileError(Store, "Remote stores cannot be opened by this session");
  return std::make_unique<TVXLLocalStoreManager>(Store, *FileManager_, *this);
}

void TVXLLocalSessionManager::RaiseStoreError(TVXLStore& Store, const std::string& Message) {
  RaiseVXLError(1306, "Error with the %s %s (%s)", {Store.GetObjectTypeName(), Store.Name(), Message});
}

void TVXLLocalSessionManager::RaiseStoreFileError(TVXLStore& Store, const std::string& Message) {
  RaiseVXLError(1306, "Error with the %s %s (%s)", {Store.GetObjectTypeName(), Store.Name(), Message});
}

// The text is wrapped twice: for a file data.bin, "Error reading from the file data.bin" becomes
// the part in brackets of the store error, after the type and name of the store.
void TVXLLocalSessionManager::RaiseFileReadError(TVXLStore& Store, const std::string& FileName) {
  RaiseStoreFileError(Store, FormatVXLMessage("Error reading from the file %s", {FileName}));
  std::abort();  // an override that returns breaks its contract
}

void TVXLLocalSessionManager::RaiseFileWriteError(TVXLStore& Store, const std::string& FileName) {
  RaiseStoreFileError(Store, FormatVXLMessage("Error writing to the file %s", {FileName}));
  std::abort();  // an override that returns breaks its contract
}

void TVXLLocalSessionManager::RaiseRemoteStoreTarget(TVXLStore& Store) {
  RaiseStoreError(Store, "A remote store cannot be the target of a local operation");
  std::abort();  // an override that returns breaks its contract
}

TVXLStoreManager& TVXLLocalSessionManager::GetStoreManager(TVXLStore& Store) {
  // Stores are matched by the address of their definition, not by name. The position found serves
  // both lists, so StoreDefinitions_ and StoreManagers_ must always be changed together and in the
  // same order.
  auto Found = std::find(StoreDefinitions_.begin(), StoreDefinitions_.end(), &Store);
  if (Found != StoreDefinitions_.end()) {
    TVXLStoreManager& Kept = *StoreManagers_[size_t(Found - StoreDefinitions_.begin())];
    // ALTER STORE may have turned the store remote or back since the
    // manager was made: a closed manager of the wrong kind is made anew, so
    // that no open reaches the old folder or server.
    auto* Local = dynamic_cast<TVXLLocalStoreManager*>(&Kept);
    // An open manager is returned as it is, whatever its kind, since replacing it would pull it
    // away from its users. A closed local one is replaced only when the store type it serves
    // differs from the store's present type.
    if (Kept.GetOpened() || !Local || Local->ServedStoreType() == Store.StoreType()) return Kept;
    RemoveStoreManager(Store);
  }
  std::unique_ptr<TVXLStoreManager> Created = CreateStoreManager(Store);
  // A derived session may override CreateStoreManager and return null, which is reported as an
  // error on the store.
  if (!Created) RaiseStoreFileError(Store, "Stores cannot be opened by this session");
  StoreDefinitions_.reserve(StoreManagers_.capacity());
  StoreManagers_.push_back(std::move(Created));
  StoreDefinitions_.push_back(&Store);
  return *StoreManagers_.back();
}

void TVXLLocalSessionManager::RemoveStoreManager(const TVXLStore& Store) {
  auto Found = std::find(StoreDefinitions_.begin(), StoreDefinitions_.end(), &Store);
  if (Found == StoreDefinitions_.end()) return;
  const auto Index = Found - StoreDefinitions_.begin();
  // The manager leaves both lists before it is closed, so the lists already agree with each other
  // if Close fails or looks a store up. It is destroyed when the method returns.
  std::unique_ptr<TVXLStoreManager> Manager = std::move(StoreManagers_[size_t(Index)]);
  StoreManagers_.erase(StoreManagers_.begin() + Index);
  StoreDefinitions_.erase(Found);
  try {
    Manager->Close(true);
  } catch (...) {
    // logged by Close; the manager goes all the same
  }
}

TVXLStoreManager* TVXLLocalSessionManager::OpenStore(const std::string& Name, TVXLLockType LockType,
                                                     bool AsLocalTarget) {
  try {
    const std::string OperationText = FormatVXLMessage("OPEN STORE %s", {Name});
    CheckLoggedIn(OperationText);
    ConfigManager_->BeginRead();
    TVXLStoreManager* Manager = nullptr;
    try {
      auto* Store =
          static_cast<TVXLStore*>(Configuration_->Stores().FindByNameForUser(Name, CurrentUser_, true));
      // Tested before GetStoreManager, so a refused target causes no manager to be created or
      // opened.
      if (AsLocalTarget && Store->StoreType() == srRemote) RaiseRemoteStoreTarget(*Store);
      Manager = &GetStoreManager(*Store);
      // The caller's lock kind, not a yes/no: a shared open must stay shared.
      if (auto* Local = dynamic_cast<TVXLLocalStoreManager*>(Manager))
        Local->OpenLocked(LockType);
      else
        Manager->Open(LockType == ltExclusive);
    } catch (...) {
      ConfigManager_->EndRead();
      throw;
    }
    ConfigManager_->EndRead();
    return Manager;
  } catch (const std::exception& E) {
    LogException(E, rcOpenStore);
    throw;
  }
}

// Adds a privilege check in front of OpenStore: writing needs ptCreate on the store and reading
// needs ptSelect. The open is shared in both cases. The configuration read taken for the check
// ends before OpenStore begins its own.
TVXLStoreManager* TVXLLocalSessionManager::OpenStoreForTransfer(const std::string& Name, bool Writing,
                                                                bool AsLocalTarget) {
  const std::string OperationText = FormatVXLMessage("OPEN STORE %s", {Name});
  CheckLoggedIn(OperationText);
  ConfigManager_->BeginRead();
  try {
    auto* Store = static_cast<TVXLStore*>(Configuration_->Stores().FindByNameForUser(Name, CurrentUser_, true));
    CheckPrivilege(*Store, Writing ? ptCreate : ptSelect, OperationText);
  } catch (...) {
    ConfigManager_->EndRead();
    throw;
  }
  ConfigManager_->EndRead();
  return OpenStore(Name, ltShared, AsLocalTarget);
}

void TVXLLocalSessionManager::CloseStore(TVXLStoreManager*& Store) {
  TVXLSessionManager::CloseStore(Store);
  Store = nullptr;
}

}  // namespace vxl
