/*
 * Turns short literal lists of columns and indexes into complete table definitions, one pair of
 * functions (name and definition) for each system table. Control runs from a table's
 * DefineInformationTable, directly or through a helper for tables with the same columns, into
 * Define, which sets the buffer sizes, adds the columns and then adds the indexes. That order
 * matters, because an index finds its column by name in the table being built. The two functions
 * at the end collect the definers into fixed, ordered arrays through which a caller can go over
 * the tables without naming their collection classes. Nothing here reads or writes rows.
 */
#include "model/vxlsystables.h"

#include <cstdlib>
#include <initializer_list>
#include <memory>

#include "model/vxlcolumn.h"
#include "model/vxlindex.h"
#include "model/vxltable.h"
#include "sql/vxldatatype.h"

namespace vxl {

namespace {

// A column in the notation of the table lists: "V40" VarChar(40) ignoring
// case, "S40" VarChar(40) case-sensitive, "C" CLOB, "B" Boolean, "I"
// Integer, "L" BigInt, "D" Date, "T" Time, "TS" Timestamp, "M" Decimal(2).
struct TColumnDef {
  // Held as a plain pointer and not copied here, so it must outlive the Define call; the callers
  // pass string literals.
  const char* Name;
  // For V and S the digits after the letter are the length; the other kinds are compared as whole
  // strings.
  const char* Kind;
};

// Creates the column through the table's own collection, sets it up while it is still held
// locally, and hands it over last. A Kind that matches no branch raises no error: the column is
// still added, with the data type CreateItem gave it, so a new kind needs its branch here before a
// list uses it.
void AddColumn(TVXLBaseTable& Table, const TColumnDef& Def) {
  std::unique_ptr<TVXLColumn> Column(static_cast<TVXLColumn*>(Table.Columns().CreateItem()));
  Column->SetName(Def.Name);
  const std::string Kind = Def.Kind;
  // Only the first letter is tested, so a new kind that starts with V or S would be taken for a
  // VarChar. An empty Kind is harmless at this test, since index 0 of an empty std::string reads
  // as the null character.
  if (Kind[0] == 'V' || Kind[0] == 'S') {
    Column->SetDataType(DataTypeCharacter);
    Column->SetSubType(SubTypeVarChar);
    // Skips the letter and converts the rest: "V255" gives "255" and so length 255. A kind without
    // digits, such as "V", would give 0, because atoi reports no error.
    Column->SetLength(std::atoi(Kind.c_str() + 1));
    // For S the flag is not touched, so those columns keep the setting that CreateItem left.
    if (Kind[0] == 'V') Column->SetCaseInsensitive(true);
  } else if (Kind == "C") {
    Column->SetDataType(DataTypeLargeObject);
    Column->SetSubType(SubTypeCLOB);
  } else if (Kind == "B") {
    Column->SetDataType(DataTypeBoolean);
  } else if (Kind == "I") {
    Column->SetDataType(DataTypeInteger);
  } else if (Kind == "L") {
    Column->SetDataType(DataTypeBigInt);
  } else if (Kind == "D") {
    Column->SetDataType(DataTypeDate);
  } else if (Kind == "T") {
    Column->SetDataType(DataTypeTime);
  } else if (Kind == "TS") {
    // Kept apart from "T" by comparing the whole string; a test of the first letter, as for V and
    // S, would make every timestamp a time.
    Column->SetDataType(DataTypeTimestamp);
  } else if (Kind == "M") {
    Column->SetDataType(DataTypeDecimal);
    // Two digits after the decimal point, as in 12.34.
    Column->SetScale(2);
  }
  // Ownership passes to the table's collection and Column is empty afterwards, so every setting
  // has to be made above this line.
  Table.Columns().AddOwned(std::move(Column));
}

// An index named after its one column, of index type 0.
void AddIndex(TVXLBaseTable& Table, const char* ColumnName) {
  // Held locally until it is complete, so an exception on the way frees the unfinished index
  // instead of leaving it in the table.
  std::unique_ptr<TVXLIndex> Index(static_cast<TVXLIndex*>(Table.Indexes().CreateItem()));
  Index->SetName(ColumnName);
  Index->SetIndexType(itNormal);
  std::unique_ptr<TVXLIndexColumn> Part(static_cast<TVXLIndexColumn*>(Index->Columns().CreateItem()));
  // The column is searched for in the table itself, not in the list given to Define, so it must
  // already have been added. The name in an index list has to be that of a column in the same
  // definition.
  Part->SetColumn(static_cast<TVXLColumn*>(Table.Columns().FindByName(ColumnName, true)));
  // The part goes into the index before the index goes into the table, because the next line
  // empties Index and it can no longer be reached through that pointer.
  Index->Columns().AddOwned(std::move(Part));
  Table.Indexes().AddOwned(std::move(Index));
}

// The one path by which the definers here fill a table. The braced lists a caller writes last only
// until the call returns, so nothing may keep a reference to them. Calling it twice on one table
// would add each column and index a second time, since nothing is cleared first.
void Define(TVXLBaseTable& Table, std::initializer_list<TColumnDef> Columns,
            std::initializer_list<const char*> Indexes) {
  Table.SetBlobBlockSize(64);
  Table.SetMaxRowBufferSize(4096);
  Table.SetMaxIndexBufferSize(8192);
  Table.SetMaxBlobBufferSize(4096);
  // Columns are added in list order, so moving an entry in a list changes the order in which the
  // collection receives it.
  for (const TColumnDef& Def : Columns) AddColumn(Table, Def);
  // Runs after all the columns are in place, since AddIndex looks each one up by name.
  for (const char* Name : Indexes) AddIndex(Table, Name);
}

// Tables that share their columns.
void DefineNameDescription(TVXLBaseTable& Table) { Define(Table, {{"Name", "V40"}, {"Description", "C"}}, {"Name"}); }

// Shared by the six privilege tables: databases, stores, tables, views, procedures and functions.
// A column changed here changes in all of them. The two indexes cover a search by the object's
// name and one by the grantee.
void DefinePrivileges(TVXLBaseTable& Table) {
  Define(Table, {{"Name", "V40"}, {"Privilege", "V15"}, {"GrantedTo", "V40"}, {"GrantedBy", "V40"}},
         {"Name", "GrantedTo"});
}

// Used by the word generators and the migrators. Text filters have a Type column as well and so
// keep their own list.
void DefineModuleObjects(TVXLBaseTable& Table) {
  Define(Table, {{"Name", "V40"}, {"Description", "C"}, {"ModuleName", "V255"}}, {"Name"});
}

// The two lists differ only in IncludesCatalog, which stands between Size and NumTables. Any other
// change to a column has to be made in both branches to keep the two tables alike.
void DefineBackupFiles(TVXLBaseTable& Table, bool IncludesCatalog) {
  // The flag decides whether the table has the column at all, not what value the column holds. It
  // follows the store file record, where update files carry no such field.
  if (IncludesCatalog)
    Define(Table,
           {{"Name", "V255"}, {"Description", "C"}, {"DatabaseName", "V40"}, {"DatabasePath", "V255"},
            {"CreatedOn", "TS"}, {"CreatedBy", "S40"}, {"CompressionLevel", "I"}, {"Size", "L"},
            {"IncludesCatalog", "B"}, {"NumTables", "I"}, {"Tables", "C"}},
           {"Name", "CreatedOn"});
  else
    Define(Table,
           {{"Name", "V255"}, {"Description", "C"}, {"DatabaseName", "V40"}, {"DatabasePath", "V255"},
            {"CreatedOn", "TS"}, {"CreatedBy", "S40"}, {"CompressionLevel", "I"}, {"Size", "L"},
            {"NumTables", "I"}, {"Tables", "C"}},
           {"Name", "CreatedOn"});
}

// OwnerColumn names both the first column and the first index. With "ProcedureName" the table
// starts ProcedureName, Name, Description and is indexed on ProcedureName and on Name. The same
// pointer serves both lists, so the index is sure to find its column.
void DefineRoutineParams(TVXLBaseTable& Table, const char* OwnerColumn) {
  Define(Table,
         {{OwnerColumn, "V40"}, {"Name", "V40"}, {"Description", "C"}, {"Mode", "V15"}, {"Type", "V30"},
          {"Collation", "V40"}, {"Length", "I"}, {"Precision", "I"}, {"Scale", "I"}, {"OrdinalPos", "I"}},
         {OwnerColumn, "Name"});
}

// Gives ordinary and temporary views the same columns, so a change here reaches both tables.
void DefineViews(TVXLBaseTable& Table) {
  Define(Table,
         {{"Name", "V40"}, {"Description", "C"}, {"Definition", "C"}, {"Updateable", "B"}, {"WithCheck", "B"}},
         {"Name"});
}

}  // namespace

// Expands to two member definitions and leaves the second without a body, so the braces after each
// use become the body of DefineInformationTable. Those bodies can use the parameter Table because
// the macro names it; the catalog parameter has no name and cannot be used there. TableName is the
// only place where the table's name is written.
#define VXL_DEFINER(Collection, TableName)                                                   \
  std::string TVXLSystemTableDefiner<Collection>::GetInformationTableName() { return TableName; } \
  void TVXLSystemTableDefiner<Collection>::DefineInformationTable(TVXLCatalog*, TVXLBaseTable& Table)

// ---- Configuration tables ----

VXL_DEFINER(TVXLDataTypes, "DataTypes") { DefineNameDescription(Table); }
VXL_DEFINER(TVXLCollations, "Collations") { DefineNameDescription(Table); }
VXL_DEFINER(TVXLRoles, "Roles") { DefineNameDescription(Table); }
VXL_DEFINER(TVXLAuthorizations, "Authorizations") { DefineNameDescription(Table); }

VXL_DEFINER(TVXLUsers, "Users") {
  // The filler writes NULL into Password: no stored password is shown.
  Define(Table, {{"Name", "V40"}, {"Password", "S40"}, {"Description", "C"}}, {"Name"});
}

// The columns of the privilege tables without Privilege, so it cannot use DefinePrivileges.
VXL_DEFINER(TVXLUserRoles, "UserRoles") {
  Define(Table, {{"Name", "V40"}, {"GrantedTo", "V40"}, {"GrantedBy", "V40"}}, {"Name", "GrantedTo"});
}

VXL_DEFINER(TVXLModules, "Modules") {
  Define(Table,
         {{"Name", "V40"}, {"Description", "C"}, {"Version", "V15"}, {"ModuleName", "V255"}, {"Type", "V30"}},
         {"Name"});
}

VXL_DEFINER(TVXLTextFilters, "TextFilters") {
  Define(Table, {{"Name", "V40"}, {"Description", "C"}, {"Type", "V15"}, {"ModuleName", "V255"}}, {"Name"});
}

VXL_DEFINER(TVXLWordGenerators, "WordGenerators") { DefineModuleObjects(Table); }
VXL_DEFINER(TVXLMigrators, "Migrators") { DefineModuleObjects(Table); }

// Close to DefineRoutineParams but with a DefaultValue and no Description, hence its own list.
// DefaultValue is of kind S, so letter case counts when its values are compared.
VXL_DEFINER(TVXLMigratorParams, "MigratorParams") {
  Define(Table,
         {{"MigratorName", "V40"}, {"Name", "V40"}, {"Mode", "V15"}, {"Type", "V30"}, {"Collation", "V40"},
          {"Length", "I"}, {"Precision", "I"}, {"Scale", "I"}, {"DefaultValue", "S60"}, {"OrdinalPos", "I"}},
         {"MigratorName", "Name"});
}

// The table's name differs from the collection's: SQL sees "Databases".
VXL_DEFINER(TVXLDatabaseContainers, "Databases") {
  Define(Table,
         {{"Name", "V40"}, {"Description", "C"}, {"Path", "V255"}, {"InMemory", "B"}, {"EncryptedCatalog", "B"}},
         {"Name"});
}

VXL_DEFINER(TVXLDatabasePrivileges, "DatabasePrivileges") { DefinePrivileges(Table); }
VXL_DEFINER(TVXLStorePrivileges, "StorePrivileges") { DefinePrivileges(Table); }

VXL_DEFINER(TVXLJobs, "Jobs") {
  Define(Table,
         {{"Name", "V40"}, {"Description", "C"}, {"Category", "V15"}, {"UserName", "V40"}, {"StartDate", "D"},
          {"EndDate", "D"}, {"Type", "V15"}, {"Interval", "I"}, {"Days", "V60"}, {"DayNumber", "I"},
          {"DayOfMonth", "V15"}, {"Months", "V60"}, {"StartTime", "T"}, {"EndTime", "T"}, {"Definition", "C"},
          {"LastRun", "TS"}},
         {"Name"});
}

VXL_DEFINER(TVXLStores, "Stores") {
  // The filler writes NULL into Password and EncryptionPassword.
  Define(Table,
         {{"Name", "V40"}, {"Description", "C"}, {"Type", "V15"}, {"Path", "V255"}, {"Address", "V16"},
          {"Host", "V60"}, {"Port", "I"}, {"Service", "V60"}, {"UserName", "V40"}, {"Password", "S60"},
          {"RemoteStore", "V40"}, {"Signature", "S60"}, {"Encrypted", "B"}, {"EncryptionPassword", "S60"},
          {"Compression", "I"}, {"Timeout", "I"}, {"Ping", "B"}, {"PingInterval", "I"}},
         {"Name"});
}

// The columns are the fields that a plain file's stream record carries after its kind. Name has
// room for 255 characters, against 40 for the names of most configured objects.
VXL_DEFINER(TVXLStoreFiles, "Files") {
  Define(Table, {{"Name", "V255"}, {"CreatedOn", "TS"}, {"Size", "L"}}, {"Name", "CreatedOn"});
}

// There is no Name column, so the indexes are on Category, Version, User and Process instead.
VXL_DEFINER(TVXLLogEvents, "LogEvents") {
  Define(Table,
         {{"Category", "V15"}, {"Function", "V40"}, {"ErrorCode", "I"}, {"Description", "C"},
          {"LogTimeStamp", "TS"}, {"Version", "M"}, {"Build", "I"}, {"ProductType", "V40"}, {"User", "V40"},
          {"Process", "V40"}, {"ThreadID", "I"}, {"SessionID", "I"}, {"SessionName", "V40"},
          {"SessionDescription", "C"}, {"IPAddress", "V16"}, {"Encrypted", "B"}},
         {"Category", "Version", "User", "Process"});
}

VXL_DEFINER(TVXLBackups, "Backups") { DefineBackupFiles(Table, true); }
VXL_DEFINER(TVXLUpdates, "Updates") { DefineBackupFiles(Table, false); }

VXL_DEFINER(TVXLServerSessions, "ServerSessions") {
  Define(Table,
         {{"ID", "I"}, {"Name", "V40"}, {"Description", "C"}, {"Created", "TS"}, {"LastConnected", "TS"},
          {"Connected", "B"}, {"Encrypted", "B"}, {"IPAddress", "V16"}, {"User", "V40"}, {"Process", "V40"}},
         {"ID", "Name"});
}

VXL_DEFINER(TVXLServerSessionLocks, "ServerSessionLocks") {
  Define(Table,
         {{"SessionID", "I"}, {"SessionName", "V40"}, {"DatabaseName", "V40"}, {"ObjectName", "V40"},
          {"ObjectType", "V15"}, {"LockType", "V15"}, {"Number", "I"}},
         {"SessionID", "SessionName", "DatabaseName"});
}

// The table is called "ServerSessionStatistics", longer than the collection's name suggests. The
// counters are BigInt while the buffer sizes are Integer, and HitRatio keeps two decimals.
VXL_DEFINER(TVXLServerStatistics, "ServerSessionStatistics") {
  Define(Table,
         {{"SessionID", "I"}, {"SessionName", "V40"}, {"DatabaseName", "V40"}, {"TableName", "V40"},
          {"BufferMgr", "V40"}, {"MaxBufferSize", "I"}, {"CurrentBufferSize", "I"}, {"Hits", "L"}, {"Misses", "L"},
          {"HitRatio", "M"}, {"Reads", "L"}, {"BytesRead", "L"}, {"Writes", "L"}, {"BytesWritten", "L"}},
         {"SessionID", "SessionName", "DatabaseName", "TableName"});
}

// ---- Information tables ----

VXL_DEFINER(TVXLBaseTables, "Tables") {
  // The size columns describe the table that a row stands for. They are separate from this system
  // table's own buffer sizes, which Define sets.
  Define(Table,
         {{"Name", "V40"}, {"Description", "C"}, {"Version", "M"}, {"Encrypted", "B"}, {"RowSize", "I"},
          {"IndexPageSize", "I"}, {"BlobBlockSize", "I"}, {"PublishBlockSize", "I"}, {"PublishCompression", "I"},
          {"MaxRowBufferSize", "I"}, {"MaxIndexBufferSize", "I"}, {"MaxBlobBufferSize", "I"},
          {"MaxPublishBufferSize", "I"}, {"Published", "B"}, {"PublishedOn", "TS"}, {"PublishID", "V60"}},
         {"Name"});
}

// The list of "Tables" without its six publishing columns, which leaves ten. A column added to one
// list does not appear in the other.
VXL_DEFINER(TVXLTemporaryTables, "TemporaryTables") {
  Define(Table,
         {{"Name", "V40"}, {"Description", "C"}, {"Version", "M"}, {"Encrypted", "B"}, {"RowSize", "I"},
          {"IndexPageSize", "I"}, {"BlobBlockSize", "I"}, {"MaxRowBufferSize", "I"}, {"MaxIndexBufferSize", "I"},
          {"MaxBlobBufferSize", "I"}},
         {"Name"});
}

VXL_DEFINER(TVXLTablePrivileges, "TablePrivileges") { DefinePrivileges(Table); }
VXL_DEFINER(TVXLViewPrivileges, "ViewPrivileges") { DefinePrivileges(Table); }
VXL_DEFINER(TVXLProcedurePrivileges, "ProcedurePrivileges") { DefinePrivileges(Table); }
VXL_DEFINER(TVXLFunctionPrivileges, "FunctionPrivileges") { DefinePrivileges(Table); }

// Named "TableColumns", beside "ViewColumns" for the columns of views. A column name can occur in
// many tables, so a row is told apart by TableName and Name together, and each of the two has its
// own index.
VXL_DEFINER(TVXLColumns, "TableColumns") {
  Define(Table,
         {{"TableName", "V40"}, {"Name", "V40"}, {"Description", "C"}, {"Type", "V30"}, {"Collation", "V40"},
          {"Length", "I"}, {"Precision", "I"}, {"Scale", "I"}, {"BlobCompression", "I"}, {"Nullable", "B"},
          {"Generated", "B"}, {"GeneratedWhen", "V15"}, {"GenerateExpr", "C"}, {"Identity", "B"},
          {"IdentitySeed", "I"}, {"IdentityIncrement", "I"}, {"Computed", "B"}, {"ComputeExpr", "C"},
          {"DefaultExpr", "C"}, {"OrdinalPos", "I"}},
         {"TableName", "Name"});
}

VXL_DEFINER(TVXLConstraints, "Constraints") {
  Define(Table,
         {{"TableName", "V40"}, {"Name", "V40"}, {"Description", "C"}, {"Type", "V15"}, {"EnforcingIndex", "V40"},
          {"TargetTable", "V40"}, {"TargetTableConstraint", "V40"}, {"UpdateAction", "V15"},
          {"DeleteAction", "V15"}, {"CheckExpr", "C"}},
         {"TableName", "Name", "Type", "TargetTable"});
}

// One row ties one column to one constraint, with OrdinalPos for its place. The three names are
// indexed separately; there is no combined index, because AddIndex makes indexes of a single
// column.
VXL_DEFINER(TVXLConstraintColumns, "ConstraintColumns") {
  Define(Table, {{"TableName", "V40"}, {"ConstraintName", "V40"}, {"ColumnName", "V40"}, {"OrdinalPos", "I"}},
         {"TableName", "ConstraintName", "ColumnName"});
}

VXL_DEFINER(TVXLIndexes, "Indexes") {
  Define(Table,
         {{"TableName", "V40"}, {"Name", "V40"}, {"Description", "C"}, {"Type", "V15"}, {"OwnerConstraint", "V40"},
          {"IndexedWordLength", "I"}, {"FilterTypeColumn", "V40"}, {"WordGenerator", "V40"}},
         {"TableName", "Name", "Type"});
}

VXL_DEFINER(TVXLIndexColumns, "IndexColumns") {
  Define(Table,
         {{"TableName", "V40"}, {"IndexName", "V40"}, {"ColumnName", "V40"}, {"Descending", "B"},
          {"Collation", "V40"}, {"OrdinalPos", "I"}},
         {"TableName", "IndexName", "ColumnName"});
}

VXL_DEFINER(TVXLTriggers, "Triggers") {
  Define(Table,
         {{"TableName", "V40"}, {"Name", "V40"}, {"Description", "C"}, {"ActionTime", "V15"}, {"ActionType", "V15"},
          {"Condition", "C"}, {"Definition", "C"}, {"OrdinalPos", "I"}},
         {"TableName", "Name"});
}

VXL_DEFINER(TVXLTriggerColumns, "TriggerColumns") {
  Define(Table, {{"TableName", "V40"}, {"TriggerName", "V40"}, {"ColumnName", "V40"}, {"OrdinalPos", "I"}},
         {"TableName", "TriggerName", "ColumnName"});
}

VXL_DEFINER(TVXLViews, "Views") { DefineViews(Table); }
VXL_DEFINER(TVXLTemporaryViews, "TemporaryViews") { DefineViews(Table); }

VXL_DEFINER(TVXLViewColumns, "ViewColumns") {
  Define(Table,
         {{"ViewName", "V40"}, {"Name", "V40"}, {"Origin", "V120"}, {"Type", "V30"}, {"Collation", "V40"},
          {"Length", "I"}, {"Precision", "I"}, {"Scale", "I"}, {"OrdinalPos", "I"}},
         {"ViewName", "Name"});
}

VXL_DEFINER(TVXLProcedures, "Procedures") {
  Define(Table,
         {{"Name", "V40"}, {"Description", "C"}, {"Implementation", "V15"}, {"Definition", "C"},
          {"ModuleName", "V60"}, {"NumParams", "I"}},
         {"Name"});
}

// The columns of "Procedures" followed by five that describe a data type: Type, Collation, Length,
// Precision and Scale.
VXL_DEFINER(TVXLFunctions, "Functions") {
  Define(Table,
         {{"Name", "V40"}, {"Description", "C"}, {"Implementation", "V15"}, {"Definition", "C"},
          {"ModuleName", "V60"}, {"NumParams", "I"}, {"Type", "V30"}, {"Collation", "V40"}, {"Length", "I"},
          {"Precision", "I"}, {"Scale", "I"}},
         {"Name"});
}

VXL_DEFINER(TVXLProcedureParams, "ProcedureParams") { DefineRoutineParams(Table, "ProcedureName"); }
VXL_DEFINER(TVXLFunctionParams, "FunctionParams") { DefineRoutineParams(Table, "FunctionName"); }
VXL_DEFINER(TVXLSchemas, "Schema") { DefineNameDescription(Table); }

#undef VXL_DEFINER

// The array is built on the first call and lives until the program ends, so callers may keep the
// reference. C++ makes this first construction safe when several threads call at once.
const std::array<TVXLConfigSystemTable, 22>& ConfigSystemTables() {
  // In each entry the first flag is Public and the second RefillOnOpen: "Backups" has both,
  // "LogEvents" neither, and "ServerSessions" is refilled but not public. Both are plain bools, so
  // swapping them still compiles. The size has to match the entries: a surplus entry does not
  // compile, but with 21 entries the last element would silently hold null function pointers.
  static const std::array<TVXLConfigSystemTable, 22> Tables = {{
      {TVXLSystemTableDefiner<TVXLDataTypes>::Definer(), true, false},
      {TVXLSystemTableDefiner<TVXLCollations>::Definer(), true, false},
      {TVXLSystemTableDefiner<TVXLModules>::Definer(), true, false},
      {TVXLSystemTableDefiner<TVXLTextFilters>::Definer(), true, false},
      {TVXLSystemTableDefiner<TVXLWordGenerators>::Definer(), true, false},
      {TVXLSystemTableDefiner<TVXLMigrators>::Definer(), true, false},
      {TVXLSystemTableDefiner<TVXLMigratorParams>::Definer(), true, false},
      {TVXLSystemTableDefiner<TVXLLogEvents>::Definer(), false, false},
      {TVXLSystemTableDefiner<TVXLBackups>::Definer(), true, true},
      {TVXLSystemTableDefiner<TVXLServerSessions>::Definer(), false, true},
      {TVXLSystemTableDefiner<TVXLServerSessionLocks>::Definer(), false, true},
      {TVXLSystemTableDefiner<TVXLServerStatistics>::Definer(), false, true},
      {TVXLSystemTableDefiner<TVXLUpdates>::Definer(), true, true},
      {TVXLSystemTableDefiner<TVXLUsers>::Definer(), true, false},
      {TVXLSystemTableDefiner<TVXLRoles>::Definer(), true, false},
      {TVXLSystemTableDefiner<TVXLUserRoles>::Definer(), true, false},
      {TVXLSystemTableDefiner<TVXLDatabaseContainers>::Definer(), true, false},
      {TVXLSystemTableDefiner<TVXLDatabasePrivileges>::Definer(), true, false},
      {TVXLSystemTableDefiner<TVXLJobs>::Definer(), false, false},
      {TVXLSystemTableDefiner<TVXLStores>::Definer(), true, false},
      {TVXLSystemTableDefiner<TVXLStoreFiles>::Definer(), true, true},
      {TVXLSystemTableDefiner<TVXLStorePrivileges>::Definer(), true, false},
  }};
  return Tables;
}

// Holds bare definers without flags, unlike the configuration list. It too is built once, on the
// first call, and shared by all callers.
const std::array<TVXLTableDefiner, 18>& InformationTables() {
  // The order is part of the contract, so a new table's place matters. Adding one means raising 18
  // here, in the signature and in the header; raising the number without adding an entry would
  // leave a null definer at the end.
  static const std::array<TVXLTableDefiner, 18> Tables = {{
      TVXLSystemTableDefiner<TVXLBaseTables>::Definer(),
      TVXLSystemTableDefiner<TVXLTablePrivileges>::Definer(),
      TVXLSystemTableDefiner<TVXLColumns>::Definer(),
      TVXLSystemTableDefiner<TVXLConstraints>::Definer(),
      TVXLSystemTableDefiner<TVXLConstraintColumns>::Definer(),
      TVXLSystemTableDefiner<TVXLIndexes>::Definer(),
      TVXLSystemTableDefiner<TVXLIndexColumns>::Definer(),
      TVXLSystemTableDefiner<TVXLTriggers>::Definer(),
      TVXLSystemTableDefiner<TVXLTriggerColumns>::Definer(),
      TVXLSystemTableDefiner<TVXLViews>::Definer(),
      TVXLSystemTableDefiner<TVXLViewPrivileges>::Definer(),
      TVXLSystemTableDefiner<TVXLViewColumns>::Definer(),
      TVXLSystemTableDefiner<TVXLProcedures>::Definer(),
      TVXLSystemTableDefiner<TVXLProcedurePrivileges>::Definer(),
      TVXLSystemTableDefiner<TVXLProcedureParams>::Definer(),
      TVXLSystemTableDefiner<TVXLFunctions>::Definer(),
      TVXLSystemTableDefiner<TVXLFunctionPrivileges>::Definer(),
      TVXLSystemTableDefiner<TVXLFunctionParams>::Definer(),
  }};
  return Tables;
}

}  // namespace vxl
