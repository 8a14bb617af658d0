// The class-level definers of the system tables, declared apart from their
// definitions (vxlsystables.h) so that the collection classes can answer
// their table's name through them: each table's name is written once, in
// its definer.
//
// A definer is the pair of operations TVXLSystemTableDefiner<Collection>
// offers without an instance:
//   GetInformationTableName: the table's name;
//   DefineInformationTable (Catalog, Table): fills the table's definition
//   (see vxlsystables.h).
// A collection instance answers the same name through its virtual
// GetInformationTableName (TVXLConfigObjects), so that an object's own
// list (the grants of a table or of a view, say) names its table.
#pragma once

#include <string>

namespace vxl {

class TVXLCatalog;
class TVXLBaseTable;

// The collections of the configuration.
class TVXLDataTypes;
class TVXLCollations;
class TVXLModules;
class TVXLTextFilters;
class TVXLWordGenerators;
class TVXLMigrators;
class TVXLMigratorParams;
class TVXLUsers;
class TVXLRoles;
class TVXLUserRoles;
class TVXLDatabaseContainers;
class TVXLDatabasePrivileges;
class TVXLJobs;
class TVXLStores;
class TVXLStoreFiles;
class TVXLStorePrivileges;
class TVXLAuthorizations;
// The collection classes that define tables but hold nothing.
class TVXLLogEvents;
class TVXLBackups;
class TVXLServerSessions;
class TVXLServerSessionLocks;
class TVXLServerStatistics;
class TVXLUpdates;
class TVXLViewColumns;
// The collections of a catalog.
class TVXLBaseTables;
class TVXLTemporaryTables;
class TVXLTablePrivileges;
class TVXLColumns;
class TVXLConstraints;
class TVXLConstraintColumn;
template <typename TItem>
class TVXLConstraintItems;
using TVXLConstraintColumns = TVXLConstraintItems<TVXLConstraintColumn>;
class TVXLIndexes;
class TVXLIndexColumns;
class TVXLTriggers;
class TVXLTriggerColumns;
class TVXLViews;
class TVXLTemporaryViews;
class TVXLViewPrivileges;
class TVXLProcedures;
class TVXLProcedurePrivileges;
class TVXLProcedureParams;
class TVXLFunctions;
class TVXLFunctionPrivileges;
class TVXLFunctionParams;
class TVXLSchemas;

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

// The name of Collection's table, for a collection's override of
// GetInformationTableName.
template <class Collection>
std::string InformationTableOf() {
  return TVXLSystemTableDefiner<Collection>::GetInformationTableName();
}

}  // namespace vxl
