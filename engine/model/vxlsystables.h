// Definers of the system tables: the read-only tables of the Configuration
// database (one per kind of configuration object, and a few more: the log,
// backups and updates in a store, files of a store, server sessions, their
// locks and buffer statistics, migrator parameters) and the Information
// tables of every database (one per kind of catalog object).
//
// A definer is a collection class's pair of class-level operations,
// reached through TVXLSystemTableDefiner<Collection> without an instance:
//   GetInformationTableName: the table's name;
//   DefineInformationTable (Catalog, Table): fills a table that holds only
//   the hidden "__RowID" column (and, when the engine builds it, the hidden
//   primary key on it) with buffer sizes (BLOB block 64, row buffer 4096,
//   index buffer 8192, BLOB buffer 4096), its columns and its indexes (each
//   a normal index on the one column of its name). Every VarChar column
//   ignores letter case except those the table lists as case-sensitive.
//   Catalog is not used by these definers.
// Building and filling the tables is the local engine's work.
//
// Passwords are never shown: "Users".Password, "Stores".Password and
// "Stores".EncryptionPassword keep their columns (SQL that names them still
// compiles), but the fillers write NULL there for every row.
#pragma once

#include <array>
#include <string>

#include "model/vxlcolumn.h"
#include "model/vxlconstraint.h"
#include "model/vxldatabase.h"
#include "model/vxlindex.h"
#include "model/vxljob.h"
#include "model/vxlmodule.h"
#include "model/vxlprivilege.h"
#include "model/vxlroutine.h"
#include "model/vxlschema.h"
#include "model/vxlstore.h"
#include "model/vxltable.h"
#include "model/vxltextfilter.h"
#include "model/vxltrigger.h"
#include "model/vxluser.h"
#include "model/vxlview.h"

namespace vxl {

class TVXLCatalog;
class TVXLBaseTable;

// The collection classes that define tables but hold nothing.
class TVXLLogEvents;
class TVXLBackups;
class TVXLServerSessions;
class TVXLServerSessionLocks;
class TVXLServerStatistics;
class TVXLUpdates;
class TVXLTablePrivileges;
class TVXLViewColumns;

// A definer as a value (what the engine stores with a table it built).
struct TVXLTableDefiner {
  std::string (*GetInformationTableName)() = nullptr;
  void (*DefineInformationTable)(TVXLCatalog* Catalog, TVXLBaseTable& Table) = nullptr;
};

// The class-level operations of Collection; specialised for each definer.
template <class Collection>
struct TVXLSystemTableDefiner;

#define VXL_SYSTEM_TABLE_DEFINER(Collection)                                    \
  template <>                                                                   \
  struct TVXLSystemTableDefiner<Collection> {                                   \
    static std::string GetInformationTableName();                               \
    static void DefineInformationTable(TVXLCatalog* Catalog, TVXLBaseTable& Table); \
    static constexpr TVXLTableDefiner Definer() {                               \
      return {&GetInformationTableName, &DefineInformationTable};               \
    }                                                                           \
  };

VXL_SYSTEM_TABLE_DEFINER(TVXLDataTypes)
VXL_SYSTEM_TABLE_DEFINER(TVXLCollations)
VXL_SYSTEM_TABLE_DEFINER(TVXLModules)
VXL_SYSTEM_TABLE_DEFINER(TVXLTextFilters)
VXL_SYSTEM_TABLE_DEFINER(TVXLWordGenerators)
VXL_SYSTEM_TABLE_DEFINER(TVXLMigrators)
VXL_SYSTEM_TABLE_DEFINER(TVXLMigratorParams)
VXL_SYSTEM_TABLE_DEFINER(TVXLLogEvents)
VXL_SYSTEM_TABLE_DEFINER(TVXLBackups)
VXL_SYSTEM_TABLE_DEFINER(TVXLServerSessions)
VXL_SYSTEM_TABLE_DEFINER(TVXLServerSessionLocks)
VXL_SYSTEM_TABLE_DEFINER(TVXLServerStatistics)
VXL_SYSTEM_TABLE_DEFINER(TVXLUpdates)
VXL_SYSTEM_TABLE_DEFINER(TVXLUsers)
VXL_SYSTEM_TABLE_DEFINER(TVXLRoles)
VXL_SYSTEM_TABLE_DEFINER(TVXLUserRoles)
VXL_SYSTEM_TABLE_DEFINER(TVXLDatabaseContainers)
VXL_SYSTEM_TABLE_DEFINER(TVXLDatabasePrivileges)
VXL_SYSTEM_TABLE_DEFINER(TVXLJobs)
VXL_SYSTEM_TABLE_DEFINER(TVXLStores)
VXL_SYSTEM_TABLE_DEFINER(TVXLStoreFiles)
VXL_SYSTEM_TABLE_DEFINER(TVXLStorePrivileges)
VXL_SYSTEM_TABLE_DEFINER(TVXLAuthorizations)
VXL_SYSTEM_TABLE_DEFINER(TVXLBaseTables)
VXL_SYSTEM_TABLE_DEFINER(TVXLTablePrivileges)
VXL_SYSTEM_TABLE_DEFINER(TVXLColumns)
VXL_SYSTEM_TABLE_DEFINER(TVXLConstraints)
VXL_SYSTEM_TABLE_DEFINER(TVXLConstraintColumns)
VXL_SYSTEM_TABLE_DEFINER(TVXLIndexes)
VXL_SYSTEM_TABLE_DEFINER(TVXLIndexColumns)
VXL_SYSTEM_TABLE_DEFINER(TVXLTriggers)
VXL_SYSTEM_TABLE_DEFINER(TVXLTriggerColumns)
VXL_SYSTEM_TABLE_DEFINER(TVXLViews)
VXL_SYSTEM_TABLE_DEFINER(TVXLViewPrivileges)
VXL_SYSTEM_TABLE_DEFINER(TVXLViewColumns)
VXL_SYSTEM_TABLE_DEFINER(TVXLProcedures)
VXL_SYSTEM_TABLE_DEFINER(TVXLProcedurePrivileges)
VXL_SYSTEM_TABLE_DEFINER(TVXLProcedureParams)
VXL_SYSTEM_TABLE_DEFINER(TVXLFunctions)
VXL_SYSTEM_TABLE_DEFINER(TVXLFunctionPrivileges)
VXL_SYSTEM_TABLE_DEFINER(TVXLFunctionParams)
VXL_SYSTEM_TABLE_DEFINER(TVXLTemporaryTables)
VXL_SYSTEM_TABLE_DEFINER(TVXLTemporaryViews)
VXL_SYSTEM_TABLE_DEFINER(TVXLSchemas)

#undef VXL_SYSTEM_TABLE_DEFINER

// One table of the Configuration database: its definer, whether Select is
// granted to the Public role, whether it is refilled on every open.
struct TVXLConfigSystemTable {
  TVXLTableDefiner Definer;
  bool Public;
  bool RefillOnOpen;
};

// The 22 tables in the order the engine creates them.
const std::array<TVXLConfigSystemTable, 22>& ConfigSystemTables();
// The definers of the 18 tables of every Information schema, in the order
// they are built (none is refilled on open). "TemporaryTables",
// "TemporaryViews" and "Schema" are defined but never built.
const std::array<TVXLTableDefiner, 18>& InformationTables();

}  // namespace vxl
