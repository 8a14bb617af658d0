// The rows of the Information tables of a local database.
//
// Every database has a read-only schema "Information" whose 18 tables
// describe the catalog's Default schema: tables, privileges, columns,
// constraints, indexes, triggers, views, procedures and functions. Their
// rows are not stored: they live in the session's own in-memory files and
// are rebuilt whole, as the System user, whenever a table is opened or
// refreshed while not filled (after every load or save of the catalog and
// after the table was closed).
//
// The rows show the catalog as the user whose request opened the table
// sees it: an administrator sees every object; any other user only the
// objects on which he or one of his roles holds Select or Execute, and of
// their grants only those to himself or to his roles. Definition texts of
// views, procedures and functions are shown to administrators and to the
// object's creator only.
#pragma once

#include <string>

namespace vxl {

class TVXLLocalDatabaseManager;
class TVXLTableManager;

// Empties Manager's Information table and inserts its rows, as the System
// user for the user that was current (pushed and popped around the fill,
// also on failure). A failing filler cancels the table-level update, so the
// table is left empty, and the error passes on. The manager is kept open
// afterwards, so that its in-memory rows live as long as the database is
// open. Manager must be a table of Database's Information schema.
void FillInformationTable(TVXLLocalDatabaseManager& Database, TVXLTableManager& Manager);

// True when Name is the name of one of the 18 Information tables (ignoring
// case).
bool IsInformationTableName(const std::string& Name);

}  // namespace vxl
