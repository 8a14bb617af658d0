// The database UDFTest of the test application: its tables, indexes and
// rows, and the seeding that builds it through the database components.
//
// Job holds the jobs 8001 to 8008; UserDefinedFields the user-defined fields
// of two client types; JobFields the values of some of those fields for the
// jobs 8004, 8005 and 8002. The application's queries join the fields of
// client type 2 with those values: the join with the derived table (the
// values of job 8004 only) gives five rows, two of them without a value; the
// plain join gives eight.
#pragma once

#include <string>
#include <vector>

#include "app/vxlappoptions.h"

namespace vxl {
class TVXLDatabase;
}

namespace vxl::app {

inline constexpr const char* UDFTestName = "UDFTest";

// CREATE TABLE and CREATE INDEX statements, in the order they run.
const std::vector<std::string>& UDFTestSchema();
// INSERT statements of every row.
const std::vector<std::string>& UDFTestRows();

// Runs SQL on an open database component.
void ExecuteSQL(TVXLDatabase& Database, const std::string& SQL);

// Builds UDFTest in the folder "UDFTest" of the configuration folder: the
// database entry through the Configuration database, then the tables and
// indexes, then the rows in one transaction. Nothing when the database
// exists whole, unless Reseed, which drops it first. A failure after the
// entry was made drops the entry again, so that the next run starts afresh,
// and passes on. When that drop failed too, or a run was cut short, the
// entry stays with a database that lacks tables or rows: the next run finds
// it incomplete, drops it and builds it afresh, and tells what it lacked in
// Incomplete (empty otherwise). Needs the components' globals
// (TVXLComponentsGuard); the engine's settings and the default session's
// login come from Options; the default session is disconnected and the
// engine stopped afterwards. True when it built the database.
bool SeedUDFTest(const TVXLAppOptions& Options, bool Reseed, std::string* Incomplete = nullptr);

// Sets the engine's configuration and temporary folders from Options (the
// engine must not be started).
void ApplyEngineOptions(const TVXLAppOptions& Options);

}  // namespace vxl::app
