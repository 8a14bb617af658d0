// The 22 system tables of a session's Configuration database.
//
// The tables are made in the session's in-memory Configuration database
// when it connects and are filled, as the System user, whenever one is read
// while not filled: after any load or save of the configuration, after new
// log records ("LogEvents"), after SET ... STORE for the file tables; the
// file and server tables are filled again at every forced read. The rows
// show what the reading user may see: an administrator sees everything,
// anyone else the databases and stores visible to him, only himself in
// "Users", his own roles and no jobs. No stored password is ever shown.
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "foundation/vxllogmgr.h"
#include "foundation/vxlstring.h"
#include "local/management/vxlconfiglist.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "local/management/vxllocalstoremgr.h"
#include "local/management/vxlsystemrows.h"
#include "local/storage/vxltablemgr.h"
#include "model/vxlcolumn.h"
#include "model/vxlconfig.h"
#include "model/vxljob.h"
#include "model/vxlschema.h"
#include "model/vxlstore.h"
#include "model/vxlsystables.h"
#include "model/vxltable.h"
#include "model/vxltextfilter.h"
#include "model/vxluser.h"
#include "sql/vxldatatype.h"
#include "sql/vxlparam.h"

namespace vxl {

namespace {

// What one refill hands to its filler. It holds references only and lives on the stack of the fill
// hook. While a filler runs, the session's current user is System, so row visibility has to be
// tested against User here, not against the session's current user.
struct TFill {
  TVXLLocalSessionManager& Session;
  TVXLConfig& Config;
  TVXLUser* User;  // the reader
  bool Administrator;
  TVXLRowWriter& Row;

  // An administrator passes without the object being asked; for anyone else the object decides for
  // the reader.
  bool Visible(TVXLPrivilegedConfigObject& Object) const { return Administrator || Object.CanSee(User); }
  bool Shows(TVXLPrivilege& Privilege) const { return ShowsGrant(Privilege, User, Administrator); }
};

// Writes into the row in progress, so it belongs between Begin and Insert.
void NameDescription(TFill& F, TVXLConfigObject& Object) {
  F.Row.Text("Name", Object.Name());
  F.Row.TextIfAny("Description", Object.Description());
}

// Calls B for the items in list order. Items are dereferenced unchecked, so a list passed here
// must not hold null entries. A return inside the body skips just that item, which the fillers use
// as their filter. Count is read again on every pass, so a body must not add or remove items.
template <typename TList, typename Body>
void EachItem(TList& List, Body&& B) {
  for (int32_t I = 0; I < List.Count(); ++I) B(*List.GetItem(I));
}

void FillDataTypes(TFill& F) {
  EachItem(F.Config.DataTypes(), [&](TVXLDataType& T) {
    F.Row.Begin();
    NameDescription(F, T);
    F.Row.Insert();
  });
}

void FillCollations(TFill& F) {
  TVXLCollations& List = F.Config.Collations();
  for (int32_t I = 0; I < List.Count(); ++I) {
    F.Row.Begin();
    NameDescription(F, *List.Item(I));
    F.Row.Insert();
  }
}

void FillModules(TFill& F) {
  TVXLModules* List = F.Config.GetModules();
  // A configuration without a module list gives an empty table, not an error.
  if (!List) return;
  for (int32_t I = 0; I < List->Count(); ++I) {
    // The cast is unchecked: every entry of this list has to be a TVXLModule.
    auto& M = *static_cast<TVXLModule*>(List->Item(I));
    F.Row.Begin();
    NameDescription(F, M);
    F.Row.TextIfAny("Version", M.GetVersion());
    F.Row.TextIfAny("ModuleName", M.GetModuleName());
    F.Row.TextIfAny("Type", M.GetModuleTypeName());
    F.Row.Insert();
  }
}

void FillTextFilters(TFill& F) {
  EachItem(F.Config.TextFilters(), [&](TVXLTextFilter& T) {
    F.Row.Begin();
    NameDescription(F, T);
    F.Row.TextIfAny("Type", T.FilterType());
    F.Row.TextIfAny("ModuleName", T.ModuleName());
    F.Row.Insert();
  });
}

// Shared by word generators and migrators. For a system entry the ModuleName column is left
// unwritten, and so stays NULL.
void FillModuleUser(TFill& F, TVXLModuleUser& M) {
  F.Row.Begin();
  NameDescription(F, M);
  if (!M.System()) F.Row.TextIfAny("ModuleName", M.ModuleName());
  F.Row.Insert();
}

void FillWordGenerators(TFill& F) {
  EachItem(F.Config.WordGenerators(), [&](TVXLWordGenerator& G) { FillModuleUser(F, G); });
}

void FillMigrators(TFill& F) {
  EachItem(F.Config.Migrators(), [&](TVXLMigrator& M) { FillModuleUser(F, M); });
}

void FillMigratorParams(TFill& F) {
  static const char* const Modes[] = {"Unknown", "In", "Out", "InOut"};
  EachItem(F.Config.Migrators(), [&](TVXLMigrator& M) {
    // The parameters have to be loaded before Params() is read, since the loop below takes its
    // count from that list.
    M.LoadParams(false);
    TVXLParamValues& Params = M.Params();
    for (int32_t I = 0; I < Params.GetCount(); ++I) {
      TVXLParamValue* P = Params.GetParam(I);
      if (!P) continue;
      TVXLRowWriter& R = F.Row;
      R.Begin();
      R.Text("MigratorName", M.Name());
      R.Text("Name", P->GetName());
      const int32_t Mode = P->GetParamType();
      // The parameter type is used as an index into Modes, so it is bounded first: 3 gives
      // "InOut", while -1 or 7 falls back to entry 0, "Unknown".
      R.Text("Mode", Modes[Mode >= 0 && Mode <= 3 ? Mode : 0]);
      const int32_t Type = P->GetDataType(), Sub = P->GetSubType();
      R.Text("Type", DataTypeName(Type, Sub));
      // Collation is written for character data and for large objects of the CLOB subtype; other
      // types leave it NULL.
      if (Type == DataTypeCharacter || (Type == DataTypeLargeObject && Sub == SubTypeCLOB))
        R.Text("Collation", F.Session.GetCollationName(static_cast<uint32_t>(P->GetCollation())));
      // Each type fills only the size columns that apply to it. A decimal with scale 4 gives
      // Precision 19 and Scale 4, a float gives Precision 16 and no Scale, and a type not listed
      // leaves Length, Precision and Scale NULL.
      switch (Type) {
        case DataTypeCharacter:
        case DataTypeBytes:
          R.Integer("Length", P->GetLength());
          break;
        case DataTypeSmallInt:
        case DataTypeInteger:
        case DataTypeBigInt:
          R.Integer("Scale", P->GetScale());
          break;
        case DataTypeFloat:
          R.Integer("Precision", 16);
          break;
        case DataTypeDecimal:
          R.Integer("Precision", 19);
          R.Integer("Scale", P->GetScale());
          break;
        default:
          break;
      }
      // A null default is left unwritten, which keeps it distinct from a default that is an empty
      // string.
      if (!P->GetIsNull()) R.Text("DefaultValue", P->GetAsString());
      // The position is the zero-based loop index, not a count of rows written. If entry 1 of
      // three is null and skipped, the rows carry 0 and 2.
      R.Integer("OrdinalPos", I);
      R.Insert();
    }
  });
}

void FillLogEvents(TFill& F) {
  TVXLLocalLogManager& Log = F.Session.LogManager();
  // The log stays in its read section for the whole walk, because the find-first and find-next
  // calls continue from one another. Both the normal and the failing path below must reach EndRead
  // exactly once.
  Log.BeginRead();
  try {
    TVXLLogEvent E;
    for (bool Found = Log.FindFirstLogEvent(E); Found; Found = Log.FindNextLogEvent(E)) {
      TVXLRowWriter& R = F.Row;
      R.Begin();
      R.TextIfAny("Category", E.GetCategoryName());
      R.TextIfAny("Function", E.GetFunctionName());
      R.Integer("ErrorCode", E.ErrorCode);
      R.TextIfAny("Description", E.Description);
      R.Timestamp("LogTimeStamp", E.LogTimeStamp);
      R.Column("Version").SetAsDecimal(E.Version);
      R.Integer("Build", E.Build);
      R.TextIfAny("ProductType", E.ProductType);
      R.TextIfAny("User", E.User);
      R.TextIfAny("Process", E.Process);
      R.Integer("ThreadID", E.ThreadID);
      R.Integer("SessionID", E.SessionID);
      R.TextIfAny("SessionName", E.SessionName);
      R.TextIfAny("SessionDescription", E.SessionDescription);
      R.TextIfAny("IPAddress", E.IPAddress);
      R.Boolean("Encrypted", E.Encrypted);
      R.Insert();
    }
  } catch (...) {
    Log.EndRead();
    throw;
  }
  Log.EndRead();
}

// The files of StoreName matching Mask, as the reader may see the store
// (401 otherwise); the listing itself runs as System.
template <typename Body>
void ListStore(TFill& F, const std::string& StoreName, const std::string& Mask, Body&& B) {
  // A blank store name means no store is set for this table: it comes out empty instead of
  // failing.
  if (TrimText(StoreName).empty()) return;
  // Called for its exception, not its result. It must stay ahead of OpenStore: the open and the
  // listing run as System, so this is the one place where the reader's own rights to the store are
  // tested.
  F.Config.Stores().FindByNameForUser(StoreName, F.User, true);
  // From here on the store has to be closed on every path, including when the body B throws while
  // writing a row.
  TVXLStoreManager* Store = F.Session.OpenStore(StoreName, ltShared, false);
  try {
    Store->ListFiles(Mask);
    TVXLStoreFilesList& Files = Store->GetFiles();
    for (int32_t I = 0; I < Files.Count(); ++I) B(Files.Item(I));
  } catch (...) {
    // A failure to close is swallowed here so that the error which stopped the listing is the one
    // that reaches the caller.
    try {
      F.Session.CloseStore(Store);
    } catch (...) {
    }
    throw;
  }
  // With no earlier error to protect, a failure to close is allowed through and fails the refill.
  F.Session.CloseStore(Store);
}

// Backups and updates share this body. They differ in store, extension and the Backups flag, which
// decides whether IncludesCatalog is written.
void FillBackupFiles(TFill& F, const std::string& StoreName, const std::string& Extension, bool Backups) {
  ListStore(F, StoreName, "*" + Extension, [&](TVXLStoreFile& File) {
    TVXLRowWriter& R = F.Row;
    R.Begin();
    std::string Name = File.Name;
    // Cuts the extension off the shown name: with ".xyz", "Sales.xyz" has 9 characters, the last 4
    // match, and "Sales" remains. The length test comes first because the sizes are unsigned, and
    // a shorter name would make the subtraction wrap round.
    if (Name.size() >= Extension.size() && SameText(Name.substr(Name.size() - Extension.size()), Extension))
      Name.resize(Name.size() - Extension.size());
    R.Text("Name", Name);
    R.TextIfAny("Description", File.Description);
    R.TextIfAny("DatabaseName", File.DatabaseName);
    R.TextIfAny("DatabasePath", File.DatabasePath);
    R.Timestamp("CreatedOn", File.CreatedOn);
    R.TextIfAny("CreatedBy", File.MadeBy);
    R.Integer("CompressionLevel", File.CompressionLevel);
    R.BigInt("Size", File.Size);
    if (Backups) R.Boolean("IncludesCatalog", File.IncludesCatalog);
    R.Integer("NumTables", File.GetTableCount());
    std::string Tables;
    // The line break goes in front of every name but the first, so two tables give two lines with
    // no break at the end, and no tables give an empty string.
    for (const std::string& T : File.GetTableNames()) Tables += (Tables.empty() ? "" : "\r\n") + T;
    R.TextIfAny("Tables", Tables);
    R.Insert();
  });
}

void FillBackups(TFill& F) {
  FillBackupFiles(F, F.Session.BackupsStoreName(), F.Session.Settings().GetBackupExtension(), true);
}

void FillUpdates(TFill& F) {
  FillBackupFiles(F, F.Session.UpdatesStoreName(), F.Session.Settings().GetUpdateExtension(), false);
}

// Unlike the backup and update tables, the names keep their extension here.
void FillFiles(TFill& F) {
  ListStore(F, F.Session.FilesStoreName(), "*.*", [&](TVXLStoreFile& File) {
    F.Row.Begin();
    F.Row.Text("Name", File.Name);
    F.Row.Timestamp("CreatedOn", File.CreatedOn);
    F.Row.BigInt("Size", File.Size);
    F.Row.Insert();
  });
}

// The server tables list a server's sessions; a session of a client engine
// has none to show.

bool ListsUser(TFill& F, TVXLUser& U) { return F.Administrator || &U == F.User; }

void FillUsers(TFill& F) {
  EachItem(*F.Config.GetUsers(), [&](TVXLUser& U) {
    // Leaves the lambda only, so the walk goes on with the next user.
    if (!ListsUser(F, U)) return;
    F.Row.Begin();
    // Password stays NULL: a stored password is never shown.
    NameDescription(F, U);
    F.Row.Insert();
  });
}

void FillRoles(TFill& F) {
  EachItem(*F.Config.GetRoles(), [&](TVXLRole& Role) {
    // The null test on User matters: a reader without a user object who is not an administrator
    // gets no roles.
    if (!F.Administrator && !(F.User && F.User->HasRole(&Role))) return;
    F.Row.Begin();
    NameDescription(F, Role);
    F.Row.Insert();
  });
}

void FillUserRoles(TFill& F) {
  EachItem(*F.Config.GetUsers(), [&](TVXLUser& U) {
    if (!ListsUser(F, U)) return;
    EachItem(U.Roles(), [&](TVXLUserRole& Granted) {
      TVXLRole* Role = nullptr;
      // Looking up the granted role can throw. Catching it per grant drops just that row, while an
      // exception of another kind still ends the whole refill.
      try {
        Role = Granted.GetRole();
      } catch (const EVXLException&) {
        return;  // a role that is gone
      }
      F.Row.Begin();
      F.Row.Text("Name", Role->Name());
      F.Row.Text("GrantedTo", U.Name());
      TVXLUser* Grantor = Granted.GetRoleGrantor();
      // A grant without a grantor is shown as given by the System user, so GrantedBy is always
      // written.
      F.Row.Text("GrantedBy", Grantor ? Grantor->Name() : F.Session.GetSystemUser()->Name());
      F.Row.Insert();
    });
  });
}

// Filters the single grants but not the object itself: callers test Visible on the object first,
// or a reader could learn the name of a database or store hidden from him.
void FillPrivileges(TFill& F, TVXLPrivilegedConfigObject& Object) {
  TVXLPrivileges& List = Object.Privileges();
  for (int32_t I = 0; I < List.Count(); ++I) {
    TVXLPrivilege& P = *List.GetItem(I);
    if (!F.Shows(P)) continue;
    F.Row.Begin();
    F.Row.Text("Name", Object.Name());
    F.Row.Text("Privilege", GetPrivilegeName(P.PrivilegeType()));
    F.Row.Text("GrantedTo", P.GetGrantee()->Name());
    TVXLUser* Grantor = P.GetGrantor();
    F.Row.Text("GrantedBy", Grantor ? Grantor->Name() : F.Session.GetSystemUser()->Name());
    F.Row.Insert();
  }
}

void FillDatabases(TFill& F) {
  EachItem(F.Config.Databases(), [&](TVXLDatabaseContainer& D) {
    if (!F.Visible(D)) return;
    F.Row.Begin();
    NameDescription(F, D);
    // The path of a system database is withheld from every reader, administrators included.
    if (!D.System()) F.Row.TextIfAny("Path", D.Path());
    F.Row.Boolean("InMemory", D.InMemory());
    F.Row.Boolean("EncryptedCatalog", D.EncryptedCatalog());
    F.Row.Insert();
  });
}

void FillDatabasePrivileges(TFill& F) {
  EachItem(F.Config.Databases(), [&](TVXLDatabaseContainer& D) {
    if (F.Visible(D)) FillPrivileges(F, D);
  });
}

void FillJobs(TFill& F) {
  // Others get an empty table, not an error.
  if (!F.Administrator) return;
  EachItem(F.Config.Jobs(), [&](TVXLJob& J) {
    TVXLRowWriter& R = F.Row;
    R.Begin();
    NameDescription(F, J);
    R.TextIfAny("Category", J.Category());
    // A job without a run-as name is listed under the System user's name.
    R.Text("UserName", J.RunAsUserName().empty() ? F.Session.GetSystemUser()->Name() : J.RunAsUserName());
    R.Column("StartDate").CarryDate(J.StartDate());
    R.Column("EndDate").CarryDate(J.EndDate());
    R.Text("Type", GetJobTypeName(J.ScheduleType()));
    // Only the columns that belong to the schedule type are written. A weekly job gets Days; one
    // that runs every 2 weeks gets Interval 2 and Days; a type not listed gets none of these
    // columns.
    switch (J.ScheduleType()) {
      case jtWeekly:
        R.Text("Days", J.GetDaysText());
        break;
      case jtMonthly:
        // A monthly job is set either by a weekday position or by a plain day number, so exactly
        // one of DayOfMonth and DayNumber is written. Months is written in both cases.
        if (J.WeekOrdinal() != woNone)
          R.Text("DayOfMonth", J.GetDayOfMonthText());
        else
          R.Integer("DayNumber", J.DayNumber());
        R.Text("Months", J.GetMonthsText());
        break;
      case jtEveryXDays:
      case jtEveryXHours:
        R.Integer("Interval", J.Interval());
        break;
      case jtEveryXWeeks:
        R.Integer("Interval", J.Interval());
        R.Text("Days", J.GetDaysText());
        break;
      default:
        break;
    }
    R.Column("StartTime").CarryTime(J.StartTime());
    R.Column("EndTime").CarryTime(J.EndTime());
    R.TextIfAny("Definition", J.Body().SQLText());
    // Zero stands for no last run and leaves the column NULL.
    if (J.LastRun() != 0) R.Timestamp("LastRun", J.LastRun());
    R.Insert();
  });
}

void FillStores(TFill& F) {
  EachItem(F.Config.Stores(), [&](TVXLStore& S) {
    if (!F.Visible(S)) return;
    TVXLRowWriter& R = F.Row;
    R.Begin();
    NameDescription(F, S);
    R.TextIfAny("Type", GetStoreTypeName(S.StoreType()));
    // Local and remote stores fill separate sets of columns. A store of another type gets just its
    // name, description and type.
    if (S.StoreType() == srLocal) {
      if (!S.System()) R.TextIfAny("Path", S.Path());
    } else if (S.StoreType() == srRemote) {
      // Password and EncryptionPassword stay NULL.
      R.TextIfAny("Address", S.Address());
      R.TextIfAny("Host", S.Host());
      R.Integer("Port", S.Port());
      R.TextIfAny("Service", S.Service());
      R.TextIfAny("UserName", S.UserName());
      R.TextIfAny("RemoteStore", S.RemoteStore());
      R.TextIfAny("Signature", S.Signature());
      R.Boolean("Encrypted", S.Encrypted());
      R.Integer("Compression", S.Compression());
      R.Integer("Timeout", S.Timeout());
      R.Boolean("Ping", S.Ping());
      R.Integer("PingInterval", S.PingInterval());
    }
    R.Insert();
  });
}

void FillStorePrivileges(TFill& F) {
  EachItem(F.Config.Stores(), [&](TVXLStore& S) {
    if (F.Visible(S)) FillPrivileges(F, S);
  });
}

// ---- Server tables: every client session of a server (empty elsewhere) ----

// The engine's walk over its server sessions; only sessions that are whole
// are described, each under its own snapshot lock (taken after the
// registry lock, never a request lock).
void EachServerSession(TFill& F, const std::function<void(TVXLLocalSessionManager&, const TVXLServerSessionInfo&,
                                                          const TVXLSessionIdentity&)>& Row) {
  F.Session.EngineManager().WalkServerSessions([&](TVXLSessionManager& Session, const TVXLServerSessionInfo& Info) {
    auto* Local = dynamic_cast<TVXLLocalSessionManager*>(&Session);
    TVXLSessionIdentity Identity;
    // Sessions of another class, and those whose identity snapshot is refused, are passed over
    // without an error. Row runs inside the engine's walk, so it should stay short and must not
    // start another walk.
    if (Local && Local->TakeIdentitySnapshot(Identity)) Row(*Local, Info, Identity);
  });
}

// Each row joins two sources: the name, user and process come from the session's identity
// snapshot, the times, connection state and address from the engine's record of it.
void FillServerSessions(TFill& F) {
  EachServerSession(F, [&](TVXLLocalSessionManager&, const TVXLServerSessionInfo& Info, const TVXLSessionIdentity& Id) {
    TVXLRowWriter& R = F.Row;
    R.Begin();
    R.Integer("ID", Id.ID);
    R.Text("Name", Id.Name);
    R.TextIfAny("Description", Id.Description);
    R.Timestamp("Created", Info.Created);
    R.Timestamp("LastConnected", Info.LastConnected);
    R.Boolean("Connected", Info.Connected);
    R.Boolean("Encrypted", Info.Encrypted);
    R.TextIfAny("IPAddress", Info.IPAddress);
    R.TextIfAny("User", Id.User);
    R.TextIfAny("Process", Id.Process);
    R.Insert();
  });
}

// Frees the described session's snapshot on every path.
template <void (TVXLLocalSessionManager::*Free)()>
struct TSnapshotScope {
  TVXLLocalSessionManager& Session;
  // Runs the member function given as the template argument, also when a row insert throws.
  ~TSnapshotScope() { (Session.*Free)(); }
};

void FillServerSessionLocks(TFill& F) {
  EachServerSession(F, [&](TVXLLocalSessionManager& S, const TVXLServerSessionInfo&, const TVXLSessionIdentity& Id) {
    // Declared before the snapshot is taken, so the snapshot is freed even when taking it returns
    // false and the session is skipped.
    TSnapshotScope<&TVXLLocalSessionManager::FreeLockSnapshot> Scope{S};
    if (!S.TakeLockSnapshot()) return;
    for (const TVXLLock& L : S.LockSnapshot()) {
      TVXLRowWriter& R = F.Row;
      R.Begin();
      R.Integer("SessionID", Id.ID);
      R.Text("SessionName", Id.Name);
      R.Text("DatabaseName", L.DatabaseName);
      R.Text("ObjectName", L.ObjectName);
      R.Text("ObjectType", L.ObjectType);
      R.Text("LockType", GetSnapshotLockTypeName(L.LockType));
      // Number is written for lock type 6 alone; for other types it stays NULL.
      if (L.LockType == 6) R.Integer("Number", L.Number);
      R.Insert();
    }
  });
}

void FillServerStatistics(TFill& F) {
  EachServerSession(F, [&](TVXLLocalSessionManager& S, const TVXLServerSessionInfo&, const TVXLSessionIdentity& Id) {
    TSnapshotScope<&TVXLLocalSessionManager::FreeStatisticsSnapshot> Scope{S};
    if (!S.TakeStatisticsSnapshot()) return;
    for (const TVXLStatistics& St : S.StatisticsSnapshot()) {
      TVXLRowWriter& R = F.Row;
      R.Begin();
      R.Integer("SessionID", Id.ID);
      R.Text("SessionName", Id.Name);
      R.Text("DatabaseName", St.DatabaseName);
      R.Text("TableName", St.TableName);
      R.Text("BufferMgr", St.BufferMgr);
      R.Integer("MaxBufferSize", St.MaxBufferSize);
      R.Integer("CurrentBufferSize", St.CurrentBufferSize);
      R.BigInt("Hits", St.Hits);
      R.BigInt("Misses", St.Misses);
      R.Column("HitRatio").SetAsDecimal(St.HitRatio);
      R.BigInt("Reads", St.Reads);
      R.BigInt("BytesRead", St.BytesRead);
      R.BigInt("Writes", St.Writes);
      R.BigInt("BytesWritten", St.BytesWritten);
      R.Insert();
    }
  });
}

using TFiller = void (*)(TFill&);

// In the order of ConfigSystemTables.
constexpr TFiller Fillers[22] = {
    FillDataTypes, FillCollations, FillModules,    FillTextFilters,   FillWordGenerators, FillMigrators,
    FillMigratorParams, FillLogEvents, FillBackups, FillServerSessions, FillServerSessionLocks, FillServerStatistics,
    FillUpdates,   FillUsers,      FillRoles,      FillUserRoles,     FillDatabases,      FillDatabasePrivileges,
    FillJobs,      FillStores,     FillFiles,      FillStorePrivileges,
};

// The position returned also indexes Fillers, so both tables must keep the same order and length:
// an entry added to ConfigSystemTables needs its filler at the same place. Returns -1 for a name
// that is not a system table.
int32_t FindConfigTable(const std::string& Name) {
  const auto& Tables = ConfigSystemTables();
  for (size_t I = 0; I < Tables.size(); ++I)
    if (SameText(Tables[I].Definer.GetInformationTableName(), Name)) return static_cast<int32_t>(I);
  return -1;
}

}  // namespace

// Builds the tables that are still absent, then installs the fill hook and the two change
// listeners. Configuration_ and ConfigurationDatabase_ must be set by then. The callbacks capture
// this session, and DropConfigSystemTables takes them off again.
void TVXLLocalSessionManager::CreateConfigSystemTables() {
  TVXLLocalDatabaseManager& Database = *ConfigurationDatabase_;
  TVXLDatabaseContainer& Definition = *Configuration_->ConfigurationDatabase();
  TVXLSchema& Schema = *Database.Catalog().DefaultSchema();
  // While this is set the fill hook returns at once, so a table touched during creation is not
  // filled half-defined. It is cleared on both ways out.
  CreatingSystemTables_ = true;
  TVXLSystemUserScope AsSystem(*this);
  // The definition is writable only while the tables are made; both the failing and the normal
  // path make it read-only again.
  Definition.SetReadOnly(false);
  try {
    for (const TVXLConfigSystemTable& Entry : ConfigSystemTables()) {
      // Tables an earlier connection of this session left in memory stay.
      if (Schema.BaseTables().FindByName(Entry.Definer.GetInformationTableName(), false)) continue;
      TVXLCatalogManager& Catalog = Database.CatalogManager();
      // Each table has its own catalog update, so a failure cancels just the table being made.
      // Those completed earlier stay, and the name test above skips them at the next attempt.
      Catalog.BeginUpdate();
      auto* Table = static_cast<TVXLBaseTable*>(Schema.BaseTables().CreatePrivilegedItem(GetSystemUser()));
      try {
        Table->SetSystem(true);
        Table->SetReadOnly(true);
        const std::string Name = Entry.Definer.GetInformationTableName();
        Table->SetName(Name);
        Table->SetOldName(Name);
        Table->SetTableNumber(Database.Catalog().NextTableNumber());
        // The row ID column has to exist before the primary key that is built on it.
        Table->AddRowIDColumn();
        Table->AddPrimaryKeyOnRowID();
        Table->GrantDefaultPrivileges();
        // Tables not marked Public get no grant to the public role here, just the default
        // privileges.
        if (Entry.Public) Table->Grant(GetSystemUser(), Configuration_->GetPublicRole(), ptSelect);
        Entry.Definer.DefineInformationTable(&Database.Catalog(), *Table);
        Schema.BaseTables().Add(Table);
      } catch (...) {
        // Once Add has put the table in the list, the list holds the pointer and deleting it here
        // would leave that entry dangling. Before that point nothing else frees it.
        if (!IsMember(Schema.BaseTables(), Table)) delete Table;
        Catalog.CancelUpdate();
        throw;
      }
      Catalog.EndUpdate();
    }
  } catch (...) {
    Definition.SetReadOnly(true);
    CreatingSystemTables_ = false;
    throw;
  }
  Definition.SetReadOnly(true);
  CreatingSystemTables_ = false;
  // Fills one table on demand, in this order: note the reader, switch to System, refill inside a
  // configuration read section, then restore the user and the flag whatever happened.
  FillConfigSystemTable = [this](TVXLTableManager& Manager) {
    // Filling a table may itself read system tables; without the second flag such a read would
    // start a refill within the refill.
    if (CreatingSystemTables_ || FillingSystemTable_) return;
    const int32_t Index = FindConfigTable(Manager.BaseTable.GetName());
    FillingSystemTable_ = true;
    // The push must come before the switch to System, since the reader is then taken from the
    // pushed entry. Taken after the switch from the current user, it would be System, and every
    // reader would see all rows.
    PushCurrentUser();
    TVXLUser* Reader = GetPushedUser();
    if (!Reader) Reader = GetSystemUser();
    SetCurrentUser(GetSystemUser());
    // The error is kept rather than thrown on at once, so that the user is popped and the flag
    // cleared first. Otherwise the session would go on as System and fill no system table again.
    std::exception_ptr Failure;
    try {
      if (Index >= 0) Manager.RefillOnRead = ConfigSystemTables()[size_t(Index)].RefillOnOpen;
      ConfigManager_->BeginRead();
      try {
        RefillSystemTable(Manager, [&] {
          // A table without a filler still goes through the refill, but no rows are written to it.
          if (Index < 0) return;
          TVXLRowWriter Row(Manager);
          // Administrator rights are worked out for the reader, not for the System user in force
          // at this moment.
          TFill Fill{*this, *Configuration_, Reader, IsAdministrator(Reader), Row};
          Fillers[Index](Fill);
        });
      } catch (...) {
        ConfigManager_->EndRead();
        throw;
      }
      ConfigManager_->EndRead();
    } catch (...) {
      Failure = std::current_exception();
    }
    PopCurrentUser();
    FillingSystemTable_ = false;
    if (Failure) std::rethrow_exception(Failure);
  };
  // Changes made while nobody is logged in do not mark the tables. Afterwards any changed object
  // marks all of them, because one change can alter the rows of several tables.
  ConfigManager_->SetOnObjectChanged([this](TVXLConfigObject&) {
    if (IsLoggedIn()) ConfigTablesChanged();
  });
  LogManager_->SetOnLog([this](TVXLLockableObject&) { ConfigTablesChanged("LogEvents"); });
}

// Only marks tables as not filled; the rows are made again at the next read, so a run of changes
// costs one refill. An empty Name marks every table of the configuration schema.
void TVXLLocalSessionManager::ConfigTablesChanged(const std::string& Name) {
  if (!ConfigurationDatabase_ || !ConfigurationSchema) return;
  TVXLTableManagers& Managers = ConfigurationDatabase_->GetTableManagers();
  for (int32_t I = 0; I < Managers.Count(); ++I) {
    TVXLTableManager* Manager = Managers.TableItem(I);
    // The schema test leaves tables of other schemas alone, even one that shares its name with a
    // system table.
    if (!Manager || GetObjectSchema(&Manager->BaseTable) != ConfigurationSchema) continue;
    if (Name.empty() || SameText(Manager->BaseTable.GetName(), Name)) Manager->Filled = false;
  }
}

// Undoes CreateConfigSystemTables and tests each pointer first, so it also works for a connection
// that got only part of the way.
void TVXLLocalSessionManager::DropConfigSystemTables() noexcept {
  // The hook and both listeners go first, so that dropping the database cannot start a refill or
  // mark tables that are being removed.
  FillConfigSystemTable = nullptr;
  if (ConfigManager_) ConfigManager_->SetOnObjectChanged(nullptr);
  if (LogManager_) LogManager_->SetOnLog(nullptr);
  if (!ConfigurationDatabase_ || !Configuration_) return;
  // The in-memory tables and catalog go with the session.
  TVXLDatabaseContainer& Definition = *Configuration_->ConfigurationDatabase();
  // The method is noexcept, so an exception that got out of the drop would end the process.
  try {
    TVXLSystemUserScope AsSystem(*this);
    Definition.SetReadOnly(false);
    ConfigurationDatabase_->Drop(false);
  } catch (...) {
    // Disconnect goes on; the memory is the session's own.
  }
  // Reached after a failed drop as well, so the definition does not stay writable.
  Definition.SetReadOnly(true);
}

}  // namespace vxl
